// The record behind every stream object of Compress::Raw::Zlib, and what its
// three stream classes share.
#ifndef COMPRESS_ZLIB_STREAM_H
#define COMPRESS_ZLIB_STREAM_H

#include <zlib.h>

#include <cstdint>

#include "buffer_args.h"

namespace zlib_binding {

// Option bits of ZlibStream::flags, built by the script half.
constexpr int32_t FLAG_APPEND = 1;
constexpr int32_t FLAG_CRC32 = 2;
constexpr int32_t FLAG_ADLER32 = 4;
constexpr int32_t FLAG_CONSUME = 8;
constexpr int32_t FLAG_LIMIT = 16;

constexpr uint32_t WINDOW_SIZE = 32768;

struct ZlibStream {
    int32_t flags;
    uint64_t crc32;
    uint64_t adler32;
    z_stream stream;
    uint64_t bufsize;
    SV* dictionary;
    uint64_t dict_adler;
    int32_t lastStatus;
    uint8_t zip_mode;
    uint8_t pendingByteValid;
    uint8_t pendingByte;
    int32_t level;
    int32_t method;
    int32_t windowBits;
    int32_t memLevel;
    int32_t strategy;
    uint64_t inflateCount;
    uint64_t compressedBytes;
    uint64_t uncompressedBytes;
    uint8_t* window;
    int32_t windowLastBit;
    int32_t windowLeft;
    int32_t windowFull;
    uint32_t windowHave;
    int64_t lastBufferOffset;
    int64_t endOffset;
    uint64_t lastBlockOffset;
    uint8_t lastByte;
};

// The kinds of record, one per class.
enum StreamKind { KIND_DEFLATE = 1, KIND_INFLATE = 2, KIND_SCAN = 3 };

constexpr char DEFLATE_CLASS[] = "Compress::Raw::Zlib::deflateStream";
constexpr char INFLATE_CLASS[] = "Compress::Raw::Zlib::inflateStream";
constexpr char SCAN_CLASS[] = "Compress::Raw::Zlib::inflateScanStream";

// ---------------------------------------------------------------- records
ZlibStream* InitStream();
void PostInitStream(ZlibStream* s, int32_t flags, uint64_t bufsize, int32_t windowBits);
// Frees a record that was never handed to an object.
void free_unowned(ZlibStream* s);
// A new mortal object of `klass` for the record (undef for none); the
// record is registered as live under `kind`.
SV* new_stream_object(const char* klass, ZlibStream* s, int kind);

// The record of a method's object argument `s`.
ZlibStream* stream_of(SV* obj, int kind, const char* method);

using compress_args::LibraryWindows;

// A new deflate stream with the given parameters, not yet owned by an
// object; null with the status in `status` when zlib refuses them.
ZlibStream* open_deflate(int level, int method, int windowBits, int memLevel, int strategy, int& status);
void close_unowned_deflate(ZlibStream* s);

// Returns the new stream object and, in list context, the status value.
void return_stream(const XsArgs& args, const char* klass, ZlibStream* s, int kind, int status);

// ---------------------------------------------------------------- status
const char* GetErrorString(int code);
SV* zlib_status(int code);

// ---------------------------------------------------------------- checksums
// Running checksums over any number of bytes (zlib takes 32-bit counts).
uLong crc32_over(uLong crc, const char* bytes, STRLEN len);
uLong adler32_over(uLong adler, const char* bytes, STRLEN len);

// Compressed output a deflate stream produced between two data calls, to be
// delivered first by the next deflate or flush.
void hold_output(ZlibStream* s, const char* bytes, STRLEN len);
void deliver_held_output(ZlibStream* s, compress_args::OutputBuffer& out);
void drop_held_output(ZlibStream* s);

// ---------------------------------------------------------------- native subs
// deflate.cpp
void XS_Compress__Raw__Zlib__deflateInit(CV* cv);
void XS_Compress__Raw__Zlib__deflateStream_deflateReset(CV* cv);
void XS_Compress__Raw__Zlib__deflateStream_deflate(CV* cv);
void XS_Compress__Raw__Zlib__deflateStream_flush(CV* cv);
void XS_Compress__Raw__Zlib__deflateStream__deflateParams(CV* cv);
void XS_Compress__Raw__Zlib__deflateStream_deflateTune(CV* cv);
// inflate.cpp
void XS_Compress__Raw__Zlib__inflateInit(CV* cv);
void XS_Compress__Raw__Zlib__inflateStream_inflateReset(CV* cv);
void XS_Compress__Raw__Zlib__inflateStream_inflate(CV* cv);
void XS_Compress__Raw__Zlib__inflateStream_inflateSync(CV* cv);
void XS_Compress__Raw__Zlib__inflateStream_set_Append(CV* cv);
// scan.cpp
void XS_Compress__Raw__Zlib__inflateScanStream_inflateReset(CV* cv);
void XS_Compress__Raw__Zlib__inflateScanStream_scan(CV* cv);
void XS_Compress__Raw__Zlib__inflateScanStream_resetLastBlockByte(CV* cv);
void XS_Compress__Raw__Zlib__inflateScanStream__createDeflateStream(CV* cv);

}  // namespace zlib_binding

#endif
