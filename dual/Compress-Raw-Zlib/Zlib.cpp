// Compress::Raw::Zlib: zlib's deflate and inflate streams as objects, its
// checksums, version queries and named constants.  This file holds the
// stream record, the status value, the accessors and dump shared by the
// three stream classes, the module functions and the entry function; the
// classes' own operations are in deflate.cpp, inflate.cpp and scan.cpp.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

#include "zlib_stream.h"

namespace zlib_binding {

using compress_args::LIBRARY_CHUNK;

namespace {

constexpr char MODULE_FILE[] = "Zlib";
constexpr char MODULE_VERSION[] = "2.024";
constexpr char PACKAGE[] = "Compress::Raw::Zlib";
// The operating-system code the script half writes into gzip headers.
constexpr IV GZIP_OS_CODE = 3;

// Texts of the status codes 2 down to -7, indexed by 2 minus the code.
constexpr char my_z_errmsg[10][32] = {
    "need dictionary", "stream end", "", "file error", "stream error",
    "data error", "insufficient memory", "buffer error", "incompatible version", "",
};

// Maps a stream's address to compressed bytes that wait for a later call's output. They live
// outside the record because the record is raw zeroed memory, freed without a destructor, where a
// std::string member would be neither constructed nor destroyed. An entry must go before its
// record is freed, or a new stream at the same address would inherit the bytes.
std::unordered_map<const ZlibStream*, std::string>& held_outputs() {
    // Never destroyed: objects may still be freed while the process exits.
    static auto* held = new std::unordered_map<const ZlibStream*, std::string>;
    return *held;
}

}  // namespace

// ---------------------------------------------------------------- records
ZlibStream* InitStream() {
    // The zero fill matters twice. Null allocator members make zlib use its default allocation,
    // and null dictionary and window pointers let free_unowned work on a record that was only
    // partly set up.
    auto* s = static_cast<ZlibStream*>(Zarn_safesysmalloc(sizeof(ZlibStream)));
    if (s) std::memset(s, 0, sizeof *s);
    return s;
}

// Replaces the flags as a whole and restarts the totals and the status. The level, strategy,
// dictionary and window are not set here.
void PostInitStream(ZlibStream* s, int32_t flags, uint64_t bufsize, int32_t windowBits) {
    s->flags = flags;
    s->lastStatus = Z_OK;
    s->bufsize = bufsize;
    s->compressedBytes = 0;
    s->uncompressedBytes = 0;
    // A negative windowBits is zlib's way of asking for raw data without header or trailer: -15
    // sets zip_mode to 1, while 15 or 31 leaves it 0.
    s->zip_mode = windowBits < 0;
    // Called with a null buffer, the library returns the starting value of a checksum: 0 for
    // CRC-32 and 1 for Adler-32. Without the flag the field is left as it is.
    if (flags & FLAG_CRC32) s->crc32 = ::crc32(0L, Z_NULL, 0);
    if (flags & FLAG_ADLER32) s->adler32 = ::adler32(0L, Z_NULL, 0);
}

// Releases what the record itself holds, but neither ends the zlib stream nor drops held output.
// The caller must have done both where they apply, as XS_stream_DESTROY does. Null is accepted.
void free_unowned(ZlibStream* s) {
    if (!s) return;
    // The record owns one reference to the dictionary scalar and gives it up here.
    if (s->dictionary) SvREFCNT_dec(s->dictionary);
    if (s->window) Zarn_safesysfree(s->window);
    Zarn_safesysfree(s);
}

SV* new_stream_object(const char* klass, ZlibStream* s, int kind) {
    SV* obj = Zarn_sv_newmortal();
    Zarn_sv_setref_pv(obj, klass, s);
    // A null stream gives an undef object and is not registered. For a real one this entry is what
    // stream_of later finds, so an object made without it would be unusable.
    if (s) compress_args::register_record(s, kind);
    return obj;
}

namespace {

const char* class_of_kind(int kind) {
    // Any kind other than deflate or inflate ends up as the scan class, so a further kind needs a
    // case of its own.
    switch (kind) {
        case KIND_DEFLATE: return DEFLATE_CLASS;
        case KIND_INFLATE: return INFLATE_CLASS;
        default: return SCAN_CLASS;
    }
}

}  // namespace

ZlibStream* stream_of(SV* obj, int kind, const char* method) {
    // The kind decides both which record is accepted and which class name goes into the lookup.
    // The cast relies on only ZlibStream addresses being registered under these kinds.
    return static_cast<ZlibStream*>(compress_args::object_record(obj, kind, method, "s", class_of_kind(kind)));
}

// ---------------------------------------------------------------- status
const char* GetErrorString(int code) {
    // For Z_ERRNO the text comes from errno as it stands now, so the status has to be built before
    // another system call can change it. The table's own entry for -1, \"file error\", is
    // therefore not reached from here.
    if (code == Z_ERRNO) return std::strerror(errno);
    // Keeps the index within 0 to 9. Code 2 reads entry 0, \"need dictionary\", code 0 reads the
    // empty entry 2, and code -3 reads entry 5, \"data error\".
    if (code > 2 || code < -7) return "";
    return my_z_errmsg[2 - code];
}

// Pairs the number with its text. Among the accessors only the scan stream's status goes through
// this; the other two classes return the plain number.
SV* zlib_status(int code) { return compress_args::status_value(code, GetErrorString(code)); }

// ---------------------------------------------------------------- checksums
uLong crc32_over(uLong crc, const char* bytes, STRLEN len) {
    const auto* p = reinterpret_cast<const Bytef*>(bytes);
    // The body runs at least once, so an empty input makes one call with length 0, which leaves
    // the checksum of a non-null buffer unchanged.
    do {
        // The library takes its length as a uInt, which can be narrower than STRLEN. A longer
        // buffer is therefore fed in pieces: LIBRARY_CHUNK + 5 bytes take two calls, the second
        // with 5.
        const STRLEN n = len < LIBRARY_CHUNK ? len : LIBRARY_CHUNK;
        // Each piece continues from the previous result, so the outcome equals one pass over the
        // whole buffer.
        crc = ::crc32(crc, p, static_cast<uInt>(n));
        p += n;
        len -= n;
    } while (len > 0);
    return crc;
}

uLong adler32_over(uLong adler, const char* bytes, STRLEN len) {
    const auto* p = reinterpret_cast<const Bytef*>(bytes);
    // Works piece by piece like crc32_over, with the running sum carried from call to call. An
    // empty non-null buffer gives back the value passed in.
    do {
        const STRLEN n = len < LIBRARY_CHUNK ? len : LIBRARY_CHUNK;
        adler = ::adler32(adler, p, static_cast<uInt>(n));
        p += n;
        len -= n;
    } while (len > 0);
    return adler;
}

// ---------------------------------------------------------------- held output
void hold_output(ZlibStream* s, const char* bytes, STRLEN len) {
    // Leaving early matters, because the map lookup below would create an entry, and held[0] needs
    // at least one byte.
    if (len == 0) return;
    std::string& held = held_outputs()[s];
    // Repeated holds add up in order. Holding \"ab\" and then \"c\" keeps \"abc\", and pendingByte
    // stays 'a'.
    held.append(bytes, len);
    // This flag mirrors the presence of a map entry. The three functions here change both
    // together, so that deliver_held_output can skip the lookup when nothing waits.
    s->pendingByteValid = 1;
    s->pendingByte = static_cast<uint8_t>(held[0]);
}

void deliver_held_output(ZlibStream* s, compress_args::OutputBuffer& out) {
    // The usual case: nothing is held, and the output buffer is left untouched.
    if (!s->pendingByteValid) return;
    const auto found = held_outputs().find(s);
    if (found != held_outputs().end()) {
        // The bytes must be copied out before the erase, which destroys the string they lie in.
        // Erasing also ensures that they are delivered only once.
        out.append(found->second.data(), found->second.size());
        held_outputs().erase(found);
    }
    s->pendingByteValid = 0;
}

void drop_held_output(ZlibStream* s) {
    // Erasing an absent key does nothing, so this may be called whether or not output is held.
    held_outputs().erase(s);
    s->pendingByteValid = 0;
}

namespace {

// ---------------------------------------------------------------- accessors
enum Field {
    // FIELD_STATUS and FIELD_STATUS_VALUE read the same member; the first returns it as a number,
    // the second as the value built by zlib_status.
    FIELD_LEVEL, FIELD_STRATEGY, FIELD_BUFSIZE, FIELD_STATUS, FIELD_STATUS_VALUE, FIELD_CRC32,
    FIELD_ADLER32, FIELD_DICT_ADLER, FIELD_COMPRESSED, FIELD_UNCOMPRESSED, FIELD_TOTAL_IN,
    FIELD_TOTAL_OUT, FIELD_MSG, FIELD_INFLATE_COUNT, FIELD_END_OFFSET, FIELD_LAST_BLOCK_OFFSET,
    FIELD_LAST_BUFFER_OFFSET,
};

// One row ties a read-only method to its class and to the field it returns. The name must be the
// full registered one, since accessor_rows_match compares it with the row in STREAM_SUBS.
struct Accessor {
    const char* name;  // full name of the method
    int kind;
    Field field;
};

// STREAM_SUBS refers to these rows by literal number: 0 to 11 for deflate, 12 to 22 for inflate
// and 23 to 31 for scan. A row put in the middle shifts all later numbers, so add it at the end or
// renumber the aliases.
constexpr Accessor ACCESSORS[] = {
    {"Compress::Raw::Zlib::deflateStream::get_Level", KIND_DEFLATE, FIELD_LEVEL},
    {"Compress::Raw::Zlib::deflateStream::get_Strategy", KIND_DEFLATE, FIELD_STRATEGY},
    {"Compress::Raw::Zlib::deflateStream::get_Bufsize", KIND_DEFLATE, FIELD_BUFSIZE},
    {"Compress::Raw::Zlib::deflateStream::status", KIND_DEFLATE, FIELD_STATUS},
    {"Compress::Raw::Zlib::deflateStream::crc32", KIND_DEFLATE, FIELD_CRC32},
    {"Compress::Raw::Zlib::deflateStream::dict_adler", KIND_DEFLATE, FIELD_DICT_ADLER},
    {"Compress::Raw::Zlib::deflateStream::adler32", KIND_DEFLATE, FIELD_ADLER32},
    {"Compress::Raw::Zlib::deflateStream::compressedBytes", KIND_DEFLATE, FIELD_COMPRESSED},
    {"Compress::Raw::Zlib::deflateStream::uncompressedBytes", KIND_DEFLATE, FIELD_UNCOMPRESSED},
    {"Compress::Raw::Zlib::deflateStream::total_in", KIND_DEFLATE, FIELD_TOTAL_IN},
    {"Compress::Raw::Zlib::deflateStream::total_out", KIND_DEFLATE, FIELD_TOTAL_OUT},
    {"Compress::Raw::Zlib::deflateStream::msg", KIND_DEFLATE, FIELD_MSG},
    {"Compress::Raw::Zlib::inflateStream::inflateCount", KIND_INFLATE, FIELD_INFLATE_COUNT},
    {"Compress::Raw::Zlib::inflateStream::compressedBytes", KIND_INFLATE, FIELD_COMPRESSED},
    {"Compress::Raw::Zlib::inflateStream::uncompressedBytes", KIND_INFLATE, FIELD_UNCOMPRESSED},
    {"Compress::Raw::Zlib::inflateStream::status", KIND_INFLATE, FIELD_STATUS},
    {"Compress::Raw::Zlib::inflateStream::crc32", KIND_INFLATE, FIELD_CRC32},
    {"Compress::Raw::Zlib::inflateStream::dict_adler", KIND_INFLATE, FIELD_DICT_ADLER},
    {"Compress::Raw::Zlib::inflateStream::total_in", KIND_INFLATE, FIELD_TOTAL_IN},
    {"Compress::Raw::Zlib::inflateStream::adler32", KIND_INFLATE, FIELD_ADLER32},
    {"Compress::Raw::Zlib::inflateStream::total_out", KIND_INFLATE, FIELD_TOTAL_OUT},
    {"Compress::Raw::Zlib::inflateStream::msg", KIND_INFLATE, FIELD_MSG},
    {"Compress::Raw::Zlib::inflateStream::get_Bufsize", KIND_INFLATE, FIELD_BUFSIZE},
    {"Compress::Raw::Zlib::inflateScanStream::getEndOffset", KIND_SCAN, FIELD_END_OFFSET},
    {"Compress::Raw::Zlib::inflateScanStream::inflateCount", KIND_SCAN, FIELD_INFLATE_COUNT},
    {"Compress::Raw::Zlib::inflateScanStream::compressedBytes", KIND_SCAN, FIELD_COMPRESSED},
    {"Compress::Raw::Zlib::inflateScanStream::uncompressedBytes", KIND_SCAN, FIELD_UNCOMPRESSED},
    {"Compress::Raw::Zlib::inflateScanStream::getLastBlockOffset", KIND_SCAN, FIELD_LAST_BLOCK_OFFSET},
    {"Compress::Raw::Zlib::inflateScanStream::getLastBufferOffset", KIND_SCAN, FIELD_LAST_BUFFER_OFFSET},
    {"Compress::Raw::Zlib::inflateScanStream::status", KIND_SCAN, FIELD_STATUS_VALUE},
    {"Compress::Raw::Zlib::inflateScanStream::crc32", KIND_SCAN, FIELD_CRC32},
    {"Compress::Raw::Zlib::inflateScanStream::adler32", KIND_SCAN, FIELD_ADLER32},
};

// The result is a scalar ready to be returned. Codes and settings that can be negative, such as a
// level of -1, go through signed_result, while counts, offsets and checksums go through
// unsigned_result.
SV* field_value(const ZlibStream* s, Field field) {
    using compress_args::signed_result;
    using compress_args::unsigned_result;
    switch (field) {
        case FIELD_LEVEL: return signed_result(s->level);
        case FIELD_STRATEGY: return signed_result(s->strategy);
        case FIELD_BUFSIZE: return unsigned_result(s->bufsize);
        case FIELD_STATUS: return signed_result(s->lastStatus);
        case FIELD_STATUS_VALUE: return zlib_status(s->lastStatus);
        case FIELD_CRC32: return unsigned_result(s->crc32);
        case FIELD_ADLER32: return unsigned_result(s->adler32);
        case FIELD_DICT_ADLER: return unsigned_result(s->dict_adler);
        case FIELD_COMPRESSED: return unsigned_result(s->compressedBytes);
        case FIELD_UNCOMPRESSED: return unsigned_result(s->uncompressedBytes);
        // The two totals come from zlib's own stream and have the type uLong, which is 32 bits
        // wide on some platforms. The compressedBytes and uncompressedBytes counts are kept by
        // this module instead.
        case FIELD_TOTAL_IN: return unsigned_result(s->stream.total_in);
        case FIELD_TOTAL_OUT: return unsigned_result(s->stream.total_out);
        case FIELD_MSG: {
            SV* target = xs_target();
            // zlib leaves msg null while it has nothing to report, and the script then gets undef
            // rather than an empty string.
            if (s->stream.msg)
                Zarn_sv_setpv(target, s->stream.msg);
            else
                Zarn_sv_setsv(target, &ZN_sv_undef);
            // The target is written directly, so its set magic has to be triggered by hand after
            // either assignment.
            SvSETMAGIC(target);
            return target;
        }
        case FIELD_INFLATE_COUNT: return unsigned_result(s->inflateCount);
        case FIELD_END_OFFSET: return unsigned_result(static_cast<UV>(s->endOffset));
        case FIELD_LAST_BLOCK_OFFSET:
            // When windowLastBit is not zero, the reported offset is one lower than the stored
            // one. A stored 120 is returned as 119 with bit 3, and as 120 with bit 0.
            return unsigned_result(s->windowLastBit != 0 ? s->lastBlockOffset - 1 : s->lastBlockOffset);
        case FIELD_LAST_BUFFER_OFFSET: return unsigned_result(static_cast<UV>(s->lastBufferOffset));
    }
    // Each enumerator has its own case, so this is reached only by a value outside the enum.
    return &ZN_sv_undef;
}

void XS_stream_accessor(CV* cv) {
    const XsArgs args = xs_begin();
    // The alias is the row number. It yields the kind and name for the lookup as well as the
    // field, so an object of another class is not read as this one.
    const Accessor& a = ACCESSORS[CvXSUBANY(cv).any_iv];
    const ZlibStream* s = stream_of(args[0], a.kind, a.name);
    xs_return_one(args, field_value(s, a.field));
}

// ---------------------------------------------------------------- dump and DESTROY
void DispStream(const ZlibStream* s, const char* message) {
    // The stream may be null. Everything below reads it, so this function depends on DispHeading
    // answering false for null.
    if (!compress_args::DispHeading(s, message, "- ")) return;
    const z_stream& z = s->stream;
    std::printf("    stream           0x%lx\n", compress_args::address(&z));
    std::printf("           zalloc    0x%lx\n", compress_args::address(z.zalloc));
    std::printf("           zfree     0x%lx\n", compress_args::address(z.zfree));
    std::printf("           opaque    0x%lx\n", compress_args::address(z.opaque));
    // printf must not be given a null pointer for %s, hence the empty string when the library has
    // no message.
    std::printf("           msg       %s\n", z.msg ? z.msg : "");
    compress_args::DispWindows(z.next_in, z.next_out, z.avail_in, z.avail_out);
    std::printf("           total_in  %ld\n", static_cast<long>(z.total_in));
    std::printf("           total_out %ld\n", static_cast<long>(z.total_out));
    std::printf("           adler     %ld\n", static_cast<long>(z.adler));
    std::printf("    bufsize          %ld\n", static_cast<long>(s->bufsize));
    std::printf("    dictionary       0x%lx\n", compress_args::address(s->dictionary));
    std::printf("    dict_adler       0x%ld\n", static_cast<long>(s->dict_adler));
    std::printf("    zip_mode         %d\n", s->zip_mode);
    std::printf("    crc32            0x%x\n", static_cast<unsigned>(s->crc32));
    std::printf("    adler32          0x%x\n", static_cast<unsigned>(s->adler32));
    std::printf("    flags            0x%x\n", static_cast<unsigned>(s->flags));
    compress_args::DispFlag("APPEND    ", s->flags, FLAG_APPEND);
    compress_args::DispFlag("CRC32     ", s->flags, FLAG_CRC32);
    compress_args::DispFlag("ADLER32   ", s->flags, FLAG_ADLER32);
    compress_args::DispFlag("CONSUME   ", s->flags, FLAG_CONSUME);
    compress_args::DispFlag("LIMIT     ", s->flags, FLAG_LIMIT);
    std::printf("    window           0x%lx\n", compress_args::address(s->window));
    std::printf("\n");
}

// Full method names of DispStream and DESTROY, by kind.
std::string method_name(int kind, const char* method) { return std::string(class_of_kind(kind)) + "::" + method; }

void XS_stream_DispStream(CV* cv) {
    const XsArgs args = xs_begin();
    const int kind = static_cast<int>(CvXSUBANY(cv).any_iv);
    // Kept in a named variable because stream_of receives a pointer into it; the text has to
    // outlive that call.
    const std::string name = method_name(kind, "DispStream");
    // A reference to a null address is shown as such; any other object
    // must name a live stream.
    SV* obj = args[0];
    const ZlibStream* s = nullptr;
    if (!compress_args::is_null_object(obj, class_of_kind(kind)))
        s = stream_of(obj, kind, name.c_str());
    DispStream(s, compress_args::optional_message(args, 1));
    // The lines went through C's stdio buffer and are flushed here so that they appear before the
    // script goes on.
    std::fflush(stdout);
    xs_return_empty(args);
}

void XS_stream_DESTROY(CV* cv) {
    const XsArgs args = xs_begin();
    const int kind = static_cast<int>(CvXSUBANY(cv).any_iv);
    const std::string name = method_name(kind, "DESTROY");
    auto* s = static_cast<ZlibStream*>(compress_args::destroy_record(args[0], kind, name.c_str()));
    // With no record returned there is nothing to release, and the method ends quietly.
    if (s) {
        // Unregistering comes first, so that the address cannot be looked up once the memory is
        // gone or has been given to another record.
        compress_args::forget_record(s);
        // The end call has to fit the way the stream was begun. Inflate and scan streams are both
        // ended with inflateEnd.
        if (kind == KIND_DEFLATE) {
            deflateEnd(&s->stream);
            // Must happen while the address still belongs to this stream, as it is the key of the
            // held bytes. Output that was never delivered is discarded here.
            drop_held_output(s);
        } else {
            inflateEnd(&s->stream);
        }
        // Last, because the z_stream that the end calls work on lies inside the record.
        free_unowned(s);
    }
    xs_return_empty(args);
}

// ---------------------------------------------------------------- module functions
struct NamedConstant {
    const char* name;
    enum { INTEGER, STRING, NOT_DEFINED } kind;
    IV value;
};

// The names by length; within a length the separating byte is the one at
// the position noted.
constexpr NamedConstant ZLIB_CONSTANTS[] = {
    {"Z_OK", NamedConstant::INTEGER, Z_OK},
    {"Z_RLE", NamedConstant::INTEGER, Z_RLE},
    {"Z_NULL", NamedConstant::INTEGER, Z_NULL},
    // 7: position 6
    {"Z_FIXED", NamedConstant::INTEGER, Z_FIXED},
    {"OS_CODE", NamedConstant::INTEGER, GZIP_OS_CODE},
    {"Z_ASCII", NamedConstant::INTEGER, Z_ASCII},
    {"Z_BLOCK", NamedConstant::INTEGER, Z_BLOCK},
    {"Z_ERRNO", NamedConstant::INTEGER, Z_ERRNO},
    // 8: position 6
    {"Z_BINARY", NamedConstant::INTEGER, Z_BINARY},
    {"Z_FINISH", NamedConstant::INTEGER, Z_FINISH},
    // 9: position 2
    {"DEF_WBITS", NamedConstant::NOT_DEFINED, 0},
    {"Z_UNKNOWN", NamedConstant::INTEGER, Z_UNKNOWN},
    {"MAX_WBITS", NamedConstant::INTEGER, MAX_WBITS},
    // 10: position 7
    {"Z_FILTERED", NamedConstant::INTEGER, Z_FILTERED},
    {"Z_DEFLATED", NamedConstant::INTEGER, Z_DEFLATED},
    {"Z_NO_FLUSH", NamedConstant::INTEGER, Z_NO_FLUSH},
    // 11: position 4
    {"Z_NEED_DICT", NamedConstant::INTEGER, Z_NEED_DICT},
    {"Z_BUF_ERROR", NamedConstant::INTEGER, Z_BUF_ERROR},
    {"Z_MEM_ERROR", NamedConstant::INTEGER, Z_MEM_ERROR},
    // 12: position 4
    {"Z_FULL_FLUSH", NamedConstant::INTEGER, Z_FULL_FLUSH},
    {"Z_SYNC_FLUSH", NamedConstant::INTEGER, Z_SYNC_FLUSH},
    {"Z_STREAM_END", NamedConstant::INTEGER, Z_STREAM_END},
    {"Z_BEST_SPEED", NamedConstant::INTEGER, Z_BEST_SPEED},
    {"Z_DATA_ERROR", NamedConstant::INTEGER, Z_DATA_ERROR},
    {"ZLIB_VERSION", NamedConstant::STRING, 0},
    {"MAX_MEM_LEVEL", NamedConstant::INTEGER, MAX_MEM_LEVEL},
    // 14: position 3
    {"Z_STREAM_ERROR", NamedConstant::INTEGER, Z_STREAM_ERROR},
    {"Z_HUFFMAN_ONLY", NamedConstant::INTEGER, Z_HUFFMAN_ONLY},
    // 15: position 5
    {"Z_VERSION_ERROR", NamedConstant::INTEGER, Z_VERSION_ERROR},
    {"Z_PARTIAL_FLUSH", NamedConstant::INTEGER, Z_PARTIAL_FLUSH},
    {"Z_NO_COMPRESSION", NamedConstant::INTEGER, Z_NO_COMPRESSION},
    // 18: position 14
    {"Z_BEST_COMPRESSION", NamedConstant::INTEGER, Z_BEST_COMPRESSION},
    {"Z_DEFAULT_STRATEGY", NamedConstant::INTEGER, Z_DEFAULT_STRATEGY},
    {"Z_DEFAULT_COMPRESSION", NamedConstant::INTEGER, Z_DEFAULT_COMPRESSION},
};

// The byte that tells apart the names of one length (-1: a single name).
int separating_position(STRLEN len) {
    // Each position must lie within names of its length and should hold a different byte in each
    // of them. For length 7, position 6 gives D, E, I, K and O. Lengths with a single name, such
    // as 13 or 16, need no entry and fall to -1.
    switch (len) {
        case 7: case 8: return 6;
        case 9: return 2;
        case 10: return 7;
        case 11: case 12: return 4;
        case 14: return 3;
        case 15: return 5;
        case 18: return 14;
        default: return -1;
    }
}

const NamedConstant* find_constant(const char* name, STRLEN len) {
    const int at = separating_position(len);
    for (const NamedConstant& c : ZLIB_CONSTANTS) {
        // Comparing lengths first keeps the byte test and memcmp below within both names.
        if (std::strlen(c.name) != len) continue;
        // A cheap filter before the full comparison. For \"Z_FIXED\" only the row ending in D
        // passes among the names of seven characters.
        if (at >= 0 && c.name[at] != name[at]) continue;
        // The full comparison is still needed: \"X_FIXED\" has the right length and the right last
        // byte, yet is no constant.
        if (std::memcmp(c.name, name, len) == 0) return &c;
    }
    return nullptr;
}

void XS_Compress__Raw__Zlib_constant(CV*) {
    const XsArgs args = xs_begin();
    STRLEN len = 0;
    const char* name = SvPV(args[0], len);
    const NamedConstant* c = find_constant(name, len);
    if (!c) {
        // The number of returned values tells the outcome: a single value is an error message,
        // while success gives undef followed by the constant.
        xs_return_one(args, Zarn_sv_2mortal(Zarn_newSVpvf("%s is not a valid Zlib macro", name)));
        return;
    }
    // Among the rows above this concerns DEF_WBITS, a name that is known but has no value to give.
    if (c->kind == NamedConstant::NOT_DEFINED) {
        xs_return_one(args, Zarn_sv_2mortal(Zarn_newSVpvf("Your vendor has not defined Zlib macro %s, used", name)));
        return;
    }
    SV* target = xs_target();
    if (c->kind == NamedConstant::STRING)
        Zarn_sv_setpv(target, ZLIB_VERSION);
    else
        Zarn_sv_setiv(target, c->value);
    SvSETMAGIC(target);
    // The call came with one argument but returns two values, so there must be room for the second
    // before it is stored.
    xs_room(args, 2);
    // This overwrites the slot of the name argument, which is no longer needed by now. The undef
    // in first place means that there was no error.
    args[0] = &ZN_sv_undef;
    args[1] = target;
    xs_return(args, 2);
}

void XS_Compress__Raw__Zlib_zlib_version(CV*) { compress_args::return_library_version(zlibVersion()); }

void XS_Compress__Raw__Zlib_ZLIB_VERNUM(CV*) {
    const XsArgs args = xs_begin();
    // This number is fixed by the header at compile time, whereas zlib_version asks the library
    // that is actually linked, so the two can differ.
    xs_return_one(args, compress_args::unsigned_result(ZLIB_VERNUM));
}

// crc32(buf, crc=crcInitial) and adler32(buf, adler=adlerInitial); the
// alias index tells them apart.
enum ChecksumKind { CHECKSUM_ADLER32 = 0, CHECKSUM_CRC32 = 1 };

void XS_Compress__Raw__Zlib_checksum(CV* cv) {
    const XsArgs args = xs_begin();
    // Both tables that use this alias pass one of the two ChecksumKind values; anything but
    // CHECKSUM_CRC32 would count as Adler-32.
    const bool crc = CvXSUBANY(cv).any_iv == CHECKSUM_CRC32;
    SV* buf = compress_args::deRef(args[0], crc ? "crc32" : "adler32");
    // Has to come before the bytes are fetched, since the checksum is taken over bytes and not
    // over characters. The message names the function that was called.
    compress_args::downgrade_input(buf, crc ? "Wide character in Compress::Raw::Zlib::crc32"
                                            : "Wide character in Compress::Raw::Zlib::adler32");
    STRLEN len = 0;
    const char* bytes = compress_args::input_bytes(buf, len);
    // The library's own starting value, 0 for CRC-32 and 1 for Adler-32, serves a call without a
    // second argument.
    uLong start = crc ? ::crc32(0L, Z_NULL, 0) : ::adler32(0L, Z_NULL, 0);
    // An undef second argument counts as missing. Passing an earlier result continues it:
    // crc32(\"b\", crc32(\"a\")) equals crc32(\"ab\").
    if (args.items == 2 && SvOK(args[1])) start = static_cast<uLong>(SvUV(args[1]));
    const uLong sum = crc ? crc32_over(start, bytes, len) : adler32_over(start, bytes, len);
    xs_return_one(args, compress_args::unsigned_result(sum));
}

// crc32_combine(crc1, crc2, len2) and adler32_combine(adler1, adler2, len2).
// len2 must fit the library's offset type: a negative length (which comes
// out of SvUV above the largest offset), a huge one or one beyond 2**63 - 1
// croaks, where the library would loop without end.
void XS_Compress__Raw__Zlib_combine(CV* cv) {
    const XsArgs args = xs_begin();
    const bool crc = CvXSUBANY(cv).any_iv == CHECKSUM_CRC32;
    const uLong first = static_cast<uLong>(SvUV(args[0]));
    const uLong second = static_cast<uLong>(SvUV(args[1]));
    // Read as unsigned on purpose, so that one comparison catches negative and oversized lengths
    // alike. With a 64-bit UV, -1 arrives as 18446744073709551615 and exceeds any z_off_t.
    const UV length = SvUV(args[2]);
    if (length > static_cast<UV>(std::numeric_limits<z_off_t>::max()))
        Zarn_croak("%s: len2 is out of range", crc ? "Compress::Raw::Zlib::crc32_combine"
                                                   : "Compress::Raw::Zlib::adler32_combine");
    // Cannot change the value, because the test above has limited it to the range of z_off_t.
    const z_off_t len2 = static_cast<z_off_t>(length);
    // Gives the checksum of two blocks joined together without reading them again. The order of
    // the arguments matters: len2 is the length of the block that second belongs to.
    const uLong sum = crc ? crc32_combine(first, second, len2) : adler32_combine(first, second, len2);
    xs_return_one(args, compress_args::unsigned_result(sum));
}

// The module functions, in the order the module registers them.
constexpr XsSub MODULE_SUBS[] = {
    {"Compress::Raw::Zlib::constant", XS_Compress__Raw__Zlib_constant, nullptr, {1, 1, "sv"}},
    {"Compress::Raw::Zlib::zlib_version", XS_Compress__Raw__Zlib_zlib_version, nullptr, {0, 0, ""}},
    {"Compress::Raw::Zlib::ZLIB_VERNUM", XS_Compress__Raw__Zlib_ZLIB_VERNUM, nullptr, {0, 0, ""}},
    {"Compress::Raw::Zlib::adler32", XS_Compress__Raw__Zlib_checksum, nullptr, {1, 2, "buf, adler=adlerInitial"},
     CHECKSUM_ADLER32},
    {"Compress::Raw::Zlib::crc32", XS_Compress__Raw__Zlib_checksum, nullptr, {1, 2, "buf, crc=crcInitial"},
     CHECKSUM_CRC32},
    {"Compress::Raw::Zlib::crc32_combine", XS_Compress__Raw__Zlib_combine, nullptr, {3, 3, "crc1, crc2, len2"},
     CHECKSUM_CRC32},
    {"Compress::Raw::Zlib::adler32_combine", XS_Compress__Raw__Zlib_combine, nullptr, {3, 3, "adler1, adler2, len2"},
     CHECKSUM_ADLER32},
    {"Compress::Raw::Zlib::_deflateInit", XS_Compress__Raw__Zlib__deflateInit, nullptr,
     {8, 8, "flags, level, method, windowBits, memLevel, strategy, bufsize, dictionary"}},
    {"Compress::Raw::Zlib::_inflateScanInit", XS_Compress__Raw__Zlib__inflateInit, nullptr,
     {4, 4, "flags, windowBits, bufsize, dictionary"}, 1},
    {"Compress::Raw::Zlib::_inflateInit", XS_Compress__Raw__Zlib__inflateInit, nullptr,
     {4, 4, "flags, windowBits, bufsize, dictionary"}, 0},
};

// The methods of the three classes, in the order the module registers them.
// Accessors carry their row of ACCESSORS, the others their class's kind.
constexpr XsSub STREAM_SUBS[] = {
    {"Compress::Raw::Zlib::deflateStream::DispStream", XS_stream_DispStream, nullptr, {1, 2, "s, message=NULL"},
     KIND_DEFLATE},
    {"Compress::Raw::Zlib::deflateStream::deflateReset", XS_Compress__Raw__Zlib__deflateStream_deflateReset, nullptr,
     {1, 1, "s"}, KIND_DEFLATE},
    {"Compress::Raw::Zlib::deflateStream::deflate", XS_Compress__Raw__Zlib__deflateStream_deflate, nullptr,
     {3, 3, "s, buf, output"}, KIND_DEFLATE},
    {"Compress::Raw::Zlib::deflateStream::DESTROY", XS_stream_DESTROY, nullptr, {1, 1, "s"}, KIND_DEFLATE},
    {"Compress::Raw::Zlib::deflateStream::flush", XS_Compress__Raw__Zlib__deflateStream_flush, nullptr,
     {2, 3, "s, output, f=Z_FINISH"}, KIND_DEFLATE},
    {"Compress::Raw::Zlib::deflateStream::_deflateParams", XS_Compress__Raw__Zlib__deflateStream__deflateParams,
     nullptr, {5, 5, "s, flags, level, strategy, bufsize"}, KIND_DEFLATE},
    {"Compress::Raw::Zlib::deflateStream::get_Level", XS_stream_accessor, nullptr, {1, 1, "s"}, 0},
    {"Compress::Raw::Zlib::deflateStream::get_Strategy", XS_stream_accessor, nullptr, {1, 1, "s"}, 1},
    {"Compress::Raw::Zlib::deflateStream::get_Bufsize", XS_stream_accessor, nullptr, {1, 1, "s"}, 2},
    {"Compress::Raw::Zlib::deflateStream::status", XS_stream_accessor, nullptr, {1, 1, "s"}, 3},
    {"Compress::Raw::Zlib::deflateStream::crc32", XS_stream_accessor, nullptr, {1, 1, "s"}, 4},
    {"Compress::Raw::Zlib::deflateStream::dict_adler", XS_stream_accessor, nullptr, {1, 1, "s"}, 5},
    {"Compress::Raw::Zlib::deflateStream::adler32", XS_stream_accessor, nullptr, {1, 1, "s"}, 6},
    {"Compress::Raw::Zlib::deflateStream::compressedBytes", XS_stream_accessor, nullptr, {1, 1, "s"}, 7},
    {"Compress::Raw::Zlib::deflateStream::uncompressedBytes", XS_stream_accessor, nullptr, {1, 1, "s"}, 8},
    {"Compress::Raw::Zlib::deflateStream::total_in", XS_stream_accessor, nullptr, {1, 1, "s"}, 9},
    {"Compress::Raw::Zlib::deflateStream::total_out", XS_stream_accessor, nullptr, {1, 1, "s"}, 10},
    {"Compress::Raw::Zlib::deflateStream::msg", XS_stream_accessor, nullptr, {1, 1, "s"}, 11},
    {"Compress::Raw::Zlib::deflateStream::deflateTune", XS_Compress__Raw__Zlib__deflateStream_deflateTune, nullptr,
     {5, 5, "s, good_length, max_lazy, nice_length, max_chain"}, KIND_DEFLATE},
    {"Compress::Raw::Zlib::inflateStream::DispStream", XS_stream_DispStream, nullptr, {1, 2, "s, message=NULL"},
     KIND_INFLATE},
    {"Compress::Raw::Zlib::inflateStream::inflateReset", XS_Compress__Raw__Zlib__inflateStream_inflateReset, nullptr,
     {1, 1, "s"}, KIND_INFLATE},
    {"Compress::Raw::Zlib::inflateStream::inflate", XS_Compress__Raw__Zlib__inflateStream_inflate, nullptr,
     {3, 4, "s, buf, output, eof=FALSE"}, KIND_INFLATE},
    {"Compress::Raw::Zlib::inflateStream::inflateCount", XS_stream_accessor, nullptr, {1, 1, "s"}, 12},
    {"Compress::Raw::Zlib::inflateStream::compressedBytes", XS_stream_accessor, nullptr, {1, 1, "s"}, 13},
    {"Compress::Raw::Zlib::inflateStream::uncompressedBytes", XS_stream_accessor, nullptr, {1, 1, "s"}, 14},
    {"Compress::Raw::Zlib::inflateStream::inflateSync", XS_Compress__Raw__Zlib__inflateStream_inflateSync, nullptr,
     {2, 2, "s, buf"}, KIND_INFLATE},
    {"Compress::Raw::Zlib::inflateStream::DESTROY", XS_stream_DESTROY, nullptr, {1, 1, "s"}, KIND_INFLATE},
    {"Compress::Raw::Zlib::inflateStream::status", XS_stream_accessor, nullptr, {1, 1, "s"}, 15},
    {"Compress::Raw::Zlib::inflateStream::crc32", XS_stream_accessor, nullptr, {1, 1, "s"}, 16},
    {"Compress::Raw::Zlib::inflateStream::dict_adler", XS_stream_accessor, nullptr, {1, 1, "s"}, 17},
    {"Compress::Raw::Zlib::inflateStream::total_in", XS_stream_accessor, nullptr, {1, 1, "s"}, 18},
    {"Compress::Raw::Zlib::inflateStream::adler32", XS_stream_accessor, nullptr, {1, 1, "s"}, 19},
    {"Compress::Raw::Zlib::inflateStream::total_out", XS_stream_accessor, nullptr, {1, 1, "s"}, 20},
    {"Compress::Raw::Zlib::inflateStream::msg", XS_stream_accessor, nullptr, {1, 1, "s"}, 21},
    {"Compress::Raw::Zlib::inflateStream::get_Bufsize", XS_stream_accessor, nullptr, {1, 1, "s"}, 22},
    {"Compress::Raw::Zlib::inflateStream::set_Append", XS_Compress__Raw__Zlib__inflateStream_set_Append, nullptr,
     {2, 2, "s, mode"}, KIND_INFLATE},
    {"Compress::Raw::Zlib::inflateScanStream::DESTROY", XS_stream_DESTROY, nullptr, {1, 1, "s"}, KIND_SCAN},
    {"Compress::Raw::Zlib::inflateScanStream::DispStream", XS_stream_DispStream, nullptr, {1, 2, "s, message=NULL"},
     KIND_SCAN},
    {"Compress::Raw::Zlib::inflateScanStream::inflateReset", XS_Compress__Raw__Zlib__inflateScanStream_inflateReset,
     nullptr, {1, 1, "s"}, KIND_SCAN},
    {"Compress::Raw::Zlib::inflateScanStream::scan", XS_Compress__Raw__Zlib__inflateScanStream_scan, nullptr,
     {2, 4, "s, buf, out=NULL, eof=FALSE"}, KIND_SCAN},
    {"Compress::Raw::Zlib::inflateScanStream::getEndOffset", XS_stream_accessor, nullptr, {1, 1, "s"}, 23},
    {"Compress::Raw::Zlib::inflateScanStream::inflateCount", XS_stream_accessor, nullptr, {1, 1, "s"}, 24},
    {"Compress::Raw::Zlib::inflateScanStream::compressedBytes", XS_stream_accessor, nullptr, {1, 1, "s"}, 25},
    {"Compress::Raw::Zlib::inflateScanStream::uncompressedBytes", XS_stream_accessor, nullptr, {1, 1, "s"}, 26},
    {"Compress::Raw::Zlib::inflateScanStream::getLastBlockOffset", XS_stream_accessor, nullptr, {1, 1, "s"}, 27},
    {"Compress::Raw::Zlib::inflateScanStream::getLastBufferOffset", XS_stream_accessor, nullptr, {1, 1, "s"}, 28},
    {"Compress::Raw::Zlib::inflateScanStream::resetLastBlockByte",
     XS_Compress__Raw__Zlib__inflateScanStream_resetLastBlockByte, nullptr, {2, 2, "s, byte"}, KIND_SCAN},
    {"Compress::Raw::Zlib::inflateScanStream::_createDeflateStream",
     XS_Compress__Raw__Zlib__inflateScanStream__createDeflateStream, nullptr,
     {8, 8, "inf_s, flags, level, method, windowBits, memLevel, strategy, bufsize"}, KIND_SCAN},
    {"Compress::Raw::Zlib::inflateScanStream::status", XS_stream_accessor, nullptr, {1, 1, "s"}, 29},
    {"Compress::Raw::Zlib::inflateScanStream::crc32", XS_stream_accessor, nullptr, {1, 1, "s"}, 30},
    {"Compress::Raw::Zlib::inflateScanStream::adler32", XS_stream_accessor, nullptr, {1, 1, "s"}, 31},
};

// Each accessor row's alias is the row of ACCESSORS with its name.
constexpr bool accessor_rows_match() {
    // Rows with another function are passed over, because their alias is a kind and not a row
    // number. For accessors the texts are compared: alias 12 must lead to the name ending in
    // inflateStream::inflateCount. An alias beyond the table also stops the build, as a constant
    // expression may not index out of bounds.
    for (const XsSub& sub : STREAM_SUBS)
        if (sub.fn == XS_stream_accessor && std::string_view(ACCESSORS[sub.alias].name) != sub.name) return false;
    return true;
}
// Checked at compile time, so a wrong literal alias cannot make a method return some other field
// or expect another class.
static_assert(accessor_rows_match(), "an accessor row names its row of ACCESSORS");

}  // namespace

}  // namespace zlib_binding

extern "C" void boot_Compress__Raw__Zlib(CV* cv) {
    using namespace zlib_binding;
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<MODULE_SUBS>(MODULE_FILE);
    // Both tables must be installed: the first holds the constructors and module functions, the
    // second the methods of the objects they create.
    xs_install<STREAM_SUBS>(MODULE_FILE);
    // Only the major digit of the linked library is compared. The croak leaves the function, so
    // neither the variable below nor the end of the boot is reached with another major version.
    if (zlibVersion()[0] != '1') Zarn_croak("Compress::Raw::Zlib needs zlib version 1.x\n");
    // Creates the package variable if the script half has not done so yet; GV_ADDMULTI keeps the
    // interpreter from warning that it is used only once.
    SV* os_code = Zarn_get_sv("Compress::Raw::Zlib::gzip_os_code", GV_ADD | GV_ADDMULTI);
    // The same number is returned for the OS_CODE constant, so both ways of asking agree as long
    // as they share GZIP_OS_CODE.
    Zarn_sv_setiv(os_code, GZIP_OS_CODE);
    xs_boot_end(args);
}
