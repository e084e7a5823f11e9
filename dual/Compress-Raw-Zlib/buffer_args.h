// What the zlib and bzip2 bindings share: resolving the buffer arguments of
// their stream methods, the status value they return, the output buffer
// that grows while a library fills it, input fed to a library whose counts
// are 32 bits wide, the library windows cleared around a call, the records
// their objects may name, and the hex dump.
// Each module compiles its own copy of buffer_args.cpp.
#ifndef COMPRESS_BUFFER_ARGS_H
#define COMPRESS_BUFFER_ARGS_H

#include <climits>
#include <cstdint>

#include "zarn.h"
#include "xsub.h"

namespace compress_args {

// The most bytes one library call is given or may fill: its counts are
// unsigned int.
constexpr STRLEN LIBRARY_CHUNK = UINT_MAX;

// ---------------------------------------------------------------- arguments
// An input buffer argument: the value itself (a reference is followed once),
// or a temporary empty string for an undefined one.  `name` names the
// operation in the messages.
SV* deRef(SV* sv, const char* name);

// An output buffer argument, made a plain string that keeps its bytes.
SV* deRef_l(SV* sv, const char* name);

// Whether an output argument names the resolved input buffer: the input is
// then read from a copy, since the output may be reallocated while the
// library still reads.
bool same_buffer(SV* input, SV* output_arg);

// Turns a UTF-8 input into bytes in place unless the statement is under the
// bytes hint; croaks with `wide_message` for a character above 0xFF.
void downgrade_input(SV* buf, const char* wide_message);

// The bytes of an input buffer.
const char* input_bytes(SV* buf, STRLEN& len);

// The input buffer argument of a stream call with output argument
// `output_arg` (null for none): resolved (deRef with `name`), read from a
// copy when the output names it, and downgraded (`wide_message`).  With a
// `read_only_message`, a read-only input croaks with it first.
SV* stream_input_arg(SV* arg, SV* output_arg, const char* name, const char* wide_message,
                     const char* read_only_message = nullptr);

// The input bytes of a decompressing call: the buffer itself when it is a
// plain writable byte string, else the value made one in place; a read-only
// value is only read.  `writable` tells whether the unconsumed rest may be
// given back to the value.
const char* decompress_input(SV* buf, STRLEN& len, bool& writable);

// The input of a decompressing call: the resolved argument (as
// stream_input_arg gives it) and its bytes (as decompress_input gives them).
struct DecompressInput {
    SV* buf;
    const char* bytes;
    STRLEN len;
    bool writable;
};
DecompressInput decompress_input_arg(SV* arg, SV* output_arg, const char* name, const char* wide_message,
                                     const char* read_only_message = nullptr);

// The output buffer argument of a stream call (deRef_l with `name`),
// emptied first unless the stream appends.
SV* stream_output_arg(SV* arg, const char* name, bool append);

// Ends a decompressing call that succeeded: with `keep`, the input keeps
// only the `left` bytes after the `consumed` ones; then the set-magic of the
// output and of a changed input run.
void finish_decompress_buffers(SV* out, SV* buf, bool keep, STRLEN consumed, STRLEN left);

// Whether a value may not be written, shared key strings aside (they are
// given a private copy when written).
bool is_read_only(SV* sv);

// A new mortal that is `code` as a number and `text` ("" for 0) as a string.
SV* status_value(int code, const char* text);

// Whether the calling op wants a list.
bool want_list();

// One unsigned or signed result in the calling op's target.
SV* unsigned_result(UV value);
SV* signed_result(IV value);

// The first argument as a byte string when it is given and defined, else null.
const char* optional_message(const XsArgs& args, I32 index);

// An address as the dump prints it (with "0x%lx").
template <typename T>
unsigned long address(T* p) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

// The body of a library-version sub: no arguments, the version string.
void return_library_version(const char* version);

// Writes " %02x" for each of the first `count` bytes to standard output.
void DispHex(const void* bytes, long count);

// The dump's first line: the record's address and, after `separator`, the
// message; then, for no record, the note that says so.  Gives whether there
// is a record to show.
bool DispHeading(const void* record, const char* message, const char* separator);

// A dump line telling whether the option bit `bit` of `flags` is set;
// `label` is the option's name padded to ten columns.
void DispFlag(const char* label, int32_t flags, int32_t bit);

// Whether a DispStream object is a reference of `klass` to the null
// address, which the dump shows as no record.
bool is_null_object(SV* obj, const char* klass);

// The dump's lines of a stream's input and output windows: each window's
// address (with its first four bytes when it has one), then both counts.
void DispWindows(const void* next_in, const void* next_out, unsigned long avail_in, unsigned long avail_out);

// Clears a library's input and output windows when an operation ends (also
// when it croaks), so that the stream record never points into a buffer that
// may be gone by its next use.
template <typename Stream>
struct LibraryWindows {
    explicit LibraryWindows(Stream& z) : z_(z) { clear(); }
    ~LibraryWindows() { clear(); }
    LibraryWindows(const LibraryWindows&) = delete;
    LibraryWindows& operator=(const LibraryWindows&) = delete;
    void clear() {
        z_.next_in = nullptr;
        z_.avail_in = 0;
        z_.next_out = nullptr;
        z_.avail_out = 0;
    }
    Stream& z_;
};

// ---------------------------------------------------------------- records
// The native records that objects may name: an object's integer is only
// followed when it is the address of a live record of the expected kind, so
// that a forged or already destroyed object never reaches freed memory.
void register_record(const void* record, int kind);
void forget_record(const void* record);
bool is_live_record(const void* record, int kind);

// The record behind a method's object argument: a reference for which the
// class is derived from `klass`, holding the address of a live record of
// `kind`; otherwise croaks "%s: %s is not of type %s".
void* object_record(SV* obj, int kind, const char* method, const char* param, const char* klass);

// The address an object holds, for DESTROY: null unless it is a live record
// of `kind`.  Croaks when `obj` is no reference.
void* destroy_record(SV* obj, int kind, const char* method);

// ---------------------------------------------------------------- output
// An output value that a library fills: its bytes after `prefix` are new.
// The growth step starts at the stream's buffer size and doubles with each
// growth; one byte always stays free for the terminating zero.
class OutputBuffer {
public:
    OutputBuffer(SV* out, uint64_t first_step);

    STRLEN prefix() const { return prefix_; }
    // Bytes of the value so far: the prefix and what was produced.
    STRLEN length() const { return pos_; }
    STRLEN produced() const { return pos_ - prefix_; }

    // Grows the value so that at least `want` bytes are free.
    void ensure_room(uint64_t want);
    // Enlarges the value by the current step, which then doubles.
    void grow();
    // Appends bytes produced outside a library call, growing as needed.
    void append(const char* bytes, STRLEN len);

    // Points the library's output window at the free room (at most
    // LIBRARY_CHUNK bytes of it); grows first when there is none.
    template <typename Byte>
    void expose(Byte*& next_out, unsigned& avail_out) {
        if (room() == 0) grow();
        const STRLEN give = room() < LIBRARY_CHUNK ? room() : LIBRARY_CHUNK;
        next_out = reinterpret_cast<Byte*>(SvPVX(out_) + pos_);
        avail_out = static_cast<unsigned>(give);
    }
    // Takes note of what the library wrote through the window.
    template <typename Byte>
    void advance(Byte* next_out) {
        pos_ = static_cast<STRLEN>(reinterpret_cast<char*>(next_out) - SvPVX(out_));
    }
    // Whether the free room is used up.
    bool full() const { return room() == 0; }

    // Makes the value a plain string of length() bytes, zero-terminated.
    // Its set-magic is left to the caller (SvSETMAGIC), to run once the
    // stream is done with every buffer.
    void finish();

private:
    STRLEN room() const { return SvLEN(out_) > pos_ + 1 ? SvLEN(out_) - pos_ - 1 : 0; }

    SV* out_;
    STRLEN prefix_;
    STRLEN pos_;
    uint64_t step_;
};

// Input handed to a library in pieces of at most LIBRARY_CHUNK bytes.
class InputFeed {
public:
    InputFeed(const char* bytes, STRLEN len) : base_(bytes), len_(len), given_(0) {}

    // Refills the library's input window when it is empty and input is left.
    template <typename Byte>
    void refill(Byte*& next_in, unsigned& avail_in) {
        if (avail_in != 0 || given_ == len_) return;
        const STRLEN give = len_ - given_ < LIBRARY_CHUNK ? len_ - given_ : LIBRARY_CHUNK;
        next_in = reinterpret_cast<Byte*>(const_cast<char*>(base_ + given_));
        avail_in = static_cast<unsigned>(give);
        given_ += give;
    }
    // Bytes not yet consumed by the library.
    STRLEN unconsumed(unsigned avail_in) const { return len_ - given_ + avail_in; }
    STRLEN consumed(unsigned avail_in) const { return len_ - unconsumed(avail_in); }
    bool exhausted(unsigned avail_in) const { return unconsumed(avail_in) == 0; }

private:
    const char* base_;
    STRLEN len_;
    STRLEN given_;
};

// Keeps only the `left` bytes at `offset` of an input value, moved to its
// start and zero-terminated; set-magic is left to the caller.
void keep_unconsumed(SV* buf, STRLEN offset, STRLEN left);

}  // namespace compress_args

#endif
