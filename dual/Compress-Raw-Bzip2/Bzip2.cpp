// Compress::Raw::Bzip2: bzip2's block-sorting compression as two classes,
// Compress::Raw::Bzip2 (compresses) and Compress::Raw::Bunzip2
// (decompresses), with the library's named constants and version.
#include <bzlib.h>

#include <cstdio>
#include <cstring>
#include <iterator>

#include "buffer_args.h"
#include "xs_name_lookup.h"

// The callback a bzip2 library built without its file layer calls when its
// own consistency check fails.
extern "C" void bz_internal_error(int errcode) { Zarn_croak("bz_internal_error %d\n", errcode); }

namespace {

using compress_args::InputFeed;
using compress_args::LibraryWindows;
using compress_args::OutputBuffer;

constexpr char MODULE_FILE[] = "Bzip2";
constexpr char MODULE_VERSION[] = "2.024";
constexpr char PACKAGE[] = "Compress::Raw::Bzip2";
// The compressing class has the same name as the module's package, so constant and bzlibversion
// stand beside the compress methods, while the decompressing class has a package of its own.
constexpr char COMPRESS_CLASS[] = "Compress::Raw::Bzip2";
constexpr char DECOMPRESS_CLASS[] = "Compress::Raw::Bunzip2";

// These are bits of Bzip2Stream::flags. They are joined with | and tested with &, so a new flag
// needs a bit that none of them uses.
constexpr int32_t FLAG_APPEND = 1;
constexpr int32_t FLAG_CONSUME = 8;
constexpr int32_t FLAG_LIMIT = 16;
constexpr uint32_t OUTPUT_STEP = 16384;

// The kind goes into the register with a record's address and is asked for again at each lookup.
// It is also the alias value of the DispStream and DESTROY rows, which lets one function serve
// both classes.
enum StreamKind { KIND_COMPRESS = 1, KIND_DECOMPRESS = 2 };

// The record behind a script object, which holds its address. It is raw memory, zeroed by
// InitStream and released without a destructor, so its members must stay plain data. It must also
// stay where it was allocated, because bzip2 keeps a pointer back to the bz_stream inside it and
// refuses a moved one.
struct Bzip2Stream {
    int32_t flags;
    bz_stream stream;
    uint32_t bufsize;
    // The library's answer to the latest operation. For decompression a negative value is final:
    // bzinflate repeats it without calling the library.
    int32_t lastStatus;
    // Bytes produced by the latest bzinflate call alone. It is set to zero at the start of each
    // call, so a failed call leaves zero here.
    uint64_t inflateCount;
    // Running totals over the life of the stream. When compressing, the output counts as
    // compressed bytes; when decompressing, the input does.
    uint64_t compressedBytes;
    uint64_t uncompressedBytes;
};

// ---------------------------------------------------------------- records and status
Bzip2Stream* InitStream() {
    // The zero fill is needed before the library's init call: null allocator members make bzip2
    // use its own default allocation. The totals also get their starting value from it, since
    // PostInitStream does not set them.
    auto* s = static_cast<Bzip2Stream*>(Zarn_safesysmalloc(sizeof(Bzip2Stream)));
    if (s) std::memset(s, 0, sizeof *s);
    return s;
}

// Runs only once the library's init call has succeeded; a record that failed there is freed
// instead.
void PostInitStream(Bzip2Stream* s, int32_t flags) {
    s->bufsize = OUTPUT_STEP;
    s->lastStatus = BZ_OK;
    s->flags = flags;
}

// Texts of the status codes 4 down to -10, indexed by 4 minus the code.
constexpr char my_z_errmsg[15][32] = {
    "End of Stream", "Finish OK", "Flush OK", "Run OK", "", "Sequence Error", "Param Error",
    "Memory Error", "Data Error", "Magic Error", "IO Error", "Unexpected EOF", "Output Buffer Full",
    "Config Error", "",
};

// The range test must come first, as it keeps the index within 0 to 14. Code 4 reads entry 0,
// \"End of Stream\", code 0 reads entry 4, which is empty, and code -5 reads entry 9, \"Magic
// Error\".
const char* GetErrorString(int code) {
    if (code > 4 || code < -10) return "";
    return my_z_errmsg[4 - code];
}

// The constructors and the stream operations answer with this value made of code and text. The
// status accessor does not: it returns the bare number.
SV* bzip2_status(int code) { return compress_args::status_value(code, GetErrorString(code)); }

const char* class_of_kind(int kind) { return kind == KIND_COMPRESS ? COMPRESS_CLASS : DECOMPRESS_CLASS; }

Bzip2Stream* stream_of(SV* obj, int kind, const char* method) {
    // The lookup returns an address without a type. The cast relies on return_stream having
    // registered a Bzip2Stream under the same kind.
    return static_cast<Bzip2Stream*>(compress_args::object_record(obj, kind, method, "s", class_of_kind(kind)));
}

// Pushes the new object (undef for none) and, in list context, the status.
void return_stream(const XsArgs& args, const char* klass, Bzip2Stream* s, int kind, int status) {
    const bool list = compress_args::want_list();
    SV* obj = Zarn_sv_newmortal();
    Zarn_sv_setref_pv(obj, klass, s);
    // Only a real record is registered. Later method calls find the stream through this entry, and
    // DESTROY removes it before the memory is freed.
    if (s) compress_args::register_record(s, kind);
    XsResults out(args);
    out.push(obj);
    if (list) out.push(bzip2_status(status));
    out.done();
}

// The class name argument of a constructor: its bytes, or none when undefined.
const char* class_name(SV* sv) {
    if (!SvOK(sv)) return nullptr;
    STRLEN len = 0;
    // The pointer leads into the argument's own buffer, so it is good only while that scalar stays
    // alive and unchanged. The constructors use it up before they return.
    return Zarn_sv_2pvbyte(sv, &len);
}

int int_arg(const XsArgs& args, I32 index, int fallback) {
    // The fallback stands in for a missing argument only. With three items, index 2 is read and
    // index 3 falls back; an undef passed explicitly goes through SvIV and counts as 0, so
    // new(class, undef) turns appendOut off although its default is 1.
    return args.items > index ? static_cast<int>(SvIV(args[index])) : fallback;
}

// ---------------------------------------------------------------- module functions
constexpr XsNamedConstant BZIP2_NAME_ROWS[] = {
    xs_iv_constant("BZ_OK", BZ_OK),
    xs_iv_constant("BZ_RUN", BZ_RUN),
    xs_iv_constant("BZ_FLUSH", BZ_FLUSH),
    xs_iv_constant("BZ_FINISH", BZ_FINISH),
    xs_iv_constant("BZ_RUN_OK", BZ_RUN_OK),
    xs_iv_constant("BZ_FLUSH_OK", BZ_FLUSH_OK),
    xs_iv_constant("BZ_IO_ERROR", BZ_IO_ERROR),
    xs_iv_constant("BZ_MEM_ERROR", BZ_MEM_ERROR),
    xs_iv_constant("BZ_FINISH_OK", BZ_FINISH_OK),
    xs_iv_constant("BZ_STREAM_END", BZ_STREAM_END),
    xs_iv_constant("BZ_DATA_ERROR", BZ_DATA_ERROR),
    xs_iv_constant("BZ_PARAM_ERROR", BZ_PARAM_ERROR),
    xs_iv_constant("BZ_OUTBUFF_FULL", BZ_OUTBUFF_FULL),
    xs_iv_constant("BZ_CONFIG_ERROR", BZ_CONFIG_ERROR),
    xs_iv_constant("BZ_UNEXPECTED_EOF", BZ_UNEXPECTED_EOF),
    xs_iv_constant("BZ_SEQUENCE_ERROR", BZ_SEQUENCE_ERROR),
    xs_iv_constant("BZ_DATA_ERROR_MAGIC", BZ_DATA_ERROR_MAGIC),
};
constexpr XsNameTable<std::size(BZIP2_NAME_ROWS)> BZIP2_NAMES(BZIP2_NAME_ROWS);
// A new name has to go among the names of its own length or the build stops here. One of nine
// characters, for instance, belongs beside BZ_FINISH and BZ_RUN_OK.
static_assert(BZIP2_NAMES.sound(), "names grouped by length, none twice");

void XS_Compress__Raw__Bzip2_constant(CV*) { xs_name_constant_reply(BZIP2_NAMES, "Bzip2"); }

void XS_Compress__Raw__Bzip2_bzlibversion(CV*) { compress_args::return_library_version(BZ2_bzlibVersion()); }

// new(className, appendOut=1, blockSize100k=1, workfactor=0, verbosity=0)
void XS_Compress__Raw__Bzip2_new(CV*) {
    const XsArgs args = xs_begin();
    const char* klass = class_name(args[0]);
    const int appendOut = int_arg(args, 1, 1);
    const int blockSize100k = int_arg(args, 2, 1);
    const int workfactor = int_arg(args, 3, 0);
    const int verbosity = int_arg(args, 4, 0);
    // Preset for the case that no record could be allocated: the library is then never asked, and
    // the caller gets undef with this status.
    int status = BZ_MEM_ERROR;
    Bzip2Stream* s = InitStream();
    if (s) {
        // The library takes verbosity before the work factor, the reverse of the script's argument
        // order. Values it does not accept, such as a block size outside 1 to 9, come back as a
        // status and not as an exception.
        status = BZ2_bzCompressInit(&s->stream, blockSize100k, verbosity, workfactor);
        if (status == BZ_OK) {
            PostInitStream(s, appendOut ? FLAG_APPEND : 0);
        } else {
            // A failed init leaves no library state to end, so freeing the record is enough. The
            // null pointer then makes return_stream hand out undef.
            Zarn_safesysfree(s);
            s = nullptr;
        }
    }
    return_stream(args, klass, s, KIND_COMPRESS, status);
}

// Compress::Raw::Bunzip2::new(className, appendOut=1, consume=1, small=0,
// verbosity=0, limitOutput=0)
void XS_Compress__Raw__Bunzip2_new(CV*) {
    const XsArgs args = xs_begin();
    const char* klass = class_name(args[0]);
    const int appendOut = int_arg(args, 1, 1);
    const int consume = int_arg(args, 2, 1);
    const int small = int_arg(args, 3, 0);
    const int verbosity = int_arg(args, 4, 0);
    const int limitOutput = int_arg(args, 5, 0);
    int status = BZ_MEM_ERROR;
    Bzip2Stream* s = InitStream();
    if (s) {
        // Here too the order differs from the script's: verbosity goes before small.
        status = BZ2_bzDecompressInit(&s->stream, verbosity, small);
        if (status == BZ_OK) {
            int32_t flags = 0;
            if (appendOut) flags |= FLAG_APPEND;
            if (consume) flags |= FLAG_CONSUME;
            // Limiting the output implies consuming the input, because a limited call may stop
            // with input left over and the caller must be able to go on from there. With
            // appendOut=1, consume=0 and limitOutput=1 the flags become 1 | 16 | 8 = 25.
            if (limitOutput) flags |= FLAG_LIMIT | FLAG_CONSUME;
            PostInitStream(s, flags);
        } else {
            Zarn_safesysfree(s);
            s = nullptr;
        }
    }
    return_stream(args, klass, s, KIND_DECOMPRESS, status);
}

// ---------------------------------------------------------------- compression
// bzdeflate(s, buf, output)
void XS_Compress__Raw__Bzip2_bzdeflate(CV*) {
    const XsArgs args = xs_begin();
    Bzip2Stream* s = stream_of(args[0], KIND_COMPRESS, "Compress::Raw::Bzip2::bzdeflate");
    SV* buf = compress_args::stream_input_arg(args[1], args[2], "deflate",
                                              "Wide character in Compress::Raw::Bzip2::bzdeflate input parameter");
    STRLEN len = 0;
    const char* bytes = compress_args::input_bytes(buf, len);
    SV* out = compress_args::stream_output_arg(args[2], "deflate", (s->flags & FLAG_APPEND) != 0);
    OutputBuffer output(out, s->bufsize);
    bz_stream& z = s->stream;
    const LibraryWindows windows(z);
    InputFeed input(bytes, len);
    // Stays BZ_OK when the input is empty, since the loop then ends before any library call. That
    // differs from BZ_RUN_OK, so the closing steps on the output are passed over too.
    int status = BZ_OK;
    for (;;) {
        input.refill(z.next_in, z.avail_in);
        // The test has to stand between refill and the library call: bzip2 answers BZ_RUN without
        // any progress with BZ_PARAM_ERROR, so a call with no input would turn a normal end into a
        // failure.
        if (z.avail_in == 0) break;
        output.expose(z.next_out, z.avail_out);
        status = BZ2_bzCompress(&z, BZ_RUN);
        // The library has moved next_out past what it wrote. The buffer must learn this before it
        // exposes the next window, or that output would be written over.
        output.advance(z.next_out);
        if (status != BZ_RUN_OK) break;
    }
    // The totals and lastStatus are brought up to date even when the library failed, whereas the
    // output scalar is completed only on success.
    s->compressedBytes += output.produced();
    s->uncompressedBytes += input.consumed(z.avail_in);
    s->lastStatus = status;
    if (status == BZ_RUN_OK) {
        output.finish();
        SvSETMAGIC(out);
    }
    xs_return_one(args, bzip2_status(status));
}

// bzflush(s, output) and bzclose(s, output); the alias index is the action.
void XS_Compress__Raw__Bzip2_bzflush(CV* cv) {
    const XsArgs args = xs_begin();
    const int action = static_cast<int>(CvXSUBANY(cv).any_iv);
    Bzip2Stream* s = stream_of(args[0], KIND_COMPRESS,
                               action == BZ_FINISH ? "Compress::Raw::Bzip2::bzclose" : "Compress::Raw::Bzip2::bzflush");
    // The library ends a finish with BZ_STREAM_END and a flush with BZ_RUN_OK. BZ_FINISH_OK and
    // BZ_FLUSH_OK mean that output is still waiting, so they lead to another round.
    const int success = action == BZ_FINISH ? BZ_STREAM_END : BZ_RUN_OK;
    bz_stream& z = s->stream;
    const LibraryWindows windows(z);
    SV* out = compress_args::stream_output_arg(args[1], "close", (s->flags & FLAG_APPEND) != 0);
    OutputBuffer output(out, s->bufsize);
    int status;
    for (;;) {
        // No input is supplied here and avail_in is left alone between rounds: bzip2 answers
        // BZ_SEQUENCE_ERROR if it changes before a flush or finish is complete. This is also why
        // uncompressedBytes is not touched.
        output.expose(z.next_out, z.avail_out);
        status = BZ2_bzCompress(&z, action);
        output.advance(z.next_out);
        // For bzclose, status 3 (BZ_FINISH_OK) is neither negative nor the awaited 4, so a fresh
        // window is exposed; 4 ends the loop, as does any error.
        if (status < 0 || status == success) break;
    }
    s->lastStatus = status;
    s->compressedBytes += output.produced();
    if (status == success) {
        output.finish();
        SvSETMAGIC(out);
    }
    xs_return_one(args, bzip2_status(status));
}

// ---------------------------------------------------------------- decompression
// bzinflate(s, buf, output)
void XS_Compress__Raw__Bunzip2_bzinflate(CV*) {
    const XsArgs args = xs_begin();
    Bzip2Stream* s = stream_of(args[0], KIND_DECOMPRESS, "Compress::Raw::Bunzip2::bzinflate");
    // Either flag means that the input scalar will be altered. Only then is the read-only message
    // below handed over; otherwise a null pointer takes its place.
    const bool give_back = (s->flags & (FLAG_CONSUME | FLAG_LIMIT)) != 0;
    const compress_args::DecompressInput in = compress_args::decompress_input_arg(
        args[1], args[2], "bzinflate", "Wide character in Compress::Raw::Bunzip2::bzinflate input parameter",
        give_back ? "Compress::Raw::Bunzip2::bzinflate input parameter cannot be read-only when ConsumeInput is "
                    "specified"
                  : nullptr);
    SV* out = compress_args::stream_output_arg(args[2], "bzinflate", (s->flags & FLAG_APPEND) != 0);
    OutputBuffer output(out, s->bufsize);
    // A limited call runs the library just once, so the room has to be there beforehand and cannot
    // be gained by going round the loop.
    if (s->flags & FLAG_LIMIT) output.ensure_room(s->bufsize);
    s->inflateCount = 0;
    bz_stream& z = s->stream;
    const LibraryWindows windows(z);
    InputFeed input(in.bytes, in.len);
    // The library must not be called again once it has failed: its state
    // is then inconsistent, and going on can overrun its own memory.  The
    // failure stays the answer.
    int status = s->lastStatus < 0 ? s->lastStatus : BZ_OK;
    // Unlike bzdeflate, this loop calls the library even without new input, as it may still hold
    // output. After BZ_STREAM_END, which is not negative, a further bzinflate call does reach the
    // library; it answers BZ_SEQUENCE_ERROR, which then becomes the lasting status.
    while (status == BZ_OK) {
        input.refill(z.next_in, z.avail_in);
        output.expose(z.next_out, z.avail_out);
        // Both positions are noted before the call so that the last test of the loop can tell
        // whether anything moved.
        const STRLEN before_in = input.consumed(z.avail_in);
        const STRLEN before_out = output.length();
        status = BZ2_bzDecompress(&z);
        output.advance(z.next_out);
        if (status != BZ_OK || (s->flags & FLAG_LIMIT)) break;
        // A full window suggests that more output is waiting. This must be tested before the
        // input, because the library can still have data to deliver after taking the last input
        // byte.
        if (z.avail_out == 0) continue;
        if (input.exhausted(z.avail_in)) break;
        // A call that moved nothing would be repeated for ever.
        if (input.consumed(z.avail_in) == before_in && output.length() == before_out) break;
    }
    s->lastStatus = status;
    // After a failure the output is not finished, the input is not cut and the totals stay as they
    // were; only lastStatus records the call.
    if (status == BZ_OK || status == BZ_STREAM_END) {
        s->inflateCount = output.produced();
        s->uncompressedBytes += s->inflateCount;
        // The stream may end before the input does. If it ends after 60 of 100 bytes,
        // compressedBytes grows by 60 and the other 40 are passed on as unconsumed.
        const STRLEN consumed = input.consumed(z.avail_in);
        s->compressedBytes += consumed;
        output.finish();
        compress_args::finish_decompress_buffers(out, in.buf, give_back && in.writable, consumed,
                                                 input.unconsumed(z.avail_in));
    }
    xs_return_one(args, bzip2_status(status));
}

// ---------------------------------------------------------------- accessors, dump, DESTROY
enum Field { FIELD_TOTAL_IN, FIELD_TOTAL_OUT, FIELD_COMPRESSED, FIELD_UNCOMPRESSED, FIELD_INFLATE_COUNT, FIELD_STATUS };

// One row describes one read-only method: the name and kind used for looking up the object, and
// the value to return.
struct Accessor {
    const char* name;
    int kind;
    Field field;
};

// The rows must keep the order of AccessorRow, whose values index this table. ROW_BUNZIP2_STATUS
// is 5, and row 5 is the decompressor's status.
constexpr Accessor ACCESSORS[] = {
    {"Compress::Raw::Bzip2::total_in_lo32", KIND_COMPRESS, FIELD_TOTAL_IN},
    {"Compress::Raw::Bzip2::total_out_lo32", KIND_COMPRESS, FIELD_TOTAL_OUT},
    {"Compress::Raw::Bzip2::compressedBytes", KIND_COMPRESS, FIELD_COMPRESSED},
    {"Compress::Raw::Bzip2::uncompressedBytes", KIND_COMPRESS, FIELD_UNCOMPRESSED},
    {"Compress::Raw::Bunzip2::inflateCount", KIND_DECOMPRESS, FIELD_INFLATE_COUNT},
    {"Compress::Raw::Bunzip2::status", KIND_DECOMPRESS, FIELD_STATUS},
    {"Compress::Raw::Bunzip2::total_in_lo32", KIND_DECOMPRESS, FIELD_TOTAL_IN},
    {"Compress::Raw::Bunzip2::total_out_lo32", KIND_DECOMPRESS, FIELD_TOTAL_OUT},
    {"Compress::Raw::Bunzip2::compressedBytes", KIND_DECOMPRESS, FIELD_COMPRESSED},
    {"Compress::Raw::Bunzip2::uncompressedBytes", KIND_DECOMPRESS, FIELD_UNCOMPRESSED},
};

enum AccessorRow {
    ROW_BZIP2_TOTAL_IN, ROW_BZIP2_TOTAL_OUT, ROW_BZIP2_COMPRESSED, ROW_BZIP2_UNCOMPRESSED,
    ROW_BUNZIP2_INFLATE_COUNT, ROW_BUNZIP2_STATUS, ROW_BUNZIP2_TOTAL_IN, ROW_BUNZIP2_TOTAL_OUT,
    ROW_BUNZIP2_COMPRESSED, ROW_BUNZIP2_UNCOMPRESSED,
};

void XS_stream_accessor(CV* cv) {
    const XsArgs args = xs_begin();
    // The alias of the called sub picks the row, so this one function serves all the accessor
    // subs.
    const Accessor& a = ACCESSORS[CvXSUBANY(cv).any_iv];
    const Bzip2Stream* s = stream_of(args[0], a.kind, a.name);
    SV* result = nullptr;
    switch (a.field) {
        // This is only the low half of the library's 64-bit count: after 4294967301 bytes it reads
        // 5. The compressedBytes and uncompressedBytes fields are 64 bits wide and do not wrap
        // there.
        case FIELD_TOTAL_IN: result = compress_args::unsigned_result(s->stream.total_in_lo32); break;
        case FIELD_TOTAL_OUT: result = compress_args::unsigned_result(s->stream.total_out_lo32); break;
        case FIELD_COMPRESSED: result = compress_args::unsigned_result(s->compressedBytes); break;
        case FIELD_UNCOMPRESSED: result = compress_args::unsigned_result(s->uncompressedBytes); break;
        case FIELD_INFLATE_COUNT: result = compress_args::unsigned_result(s->inflateCount); break;
        // Read as signed because failures are negative; the other fields are counts.
        case FIELD_STATUS: result = compress_args::signed_result(s->lastStatus); break;
    }
    xs_return_one(args, result);
}

void DispStream(const Bzip2Stream* s, const char* message) {
    // The stream may be null here. The reads below depend on DispHeading answering false in that
    // case.
    if (!compress_args::DispHeading(s, message, " - ")) return;
    const bz_stream& z = s->stream;
    std::printf("    stream           0x%lx\n", compress_args::address(&z));
    std::printf("           opaque    0x%lx\n", compress_args::address(z.opaque));
    std::printf("           state     0x%lx\n", compress_args::address(z.state));
    compress_args::DispWindows(z.next_in, z.next_out, z.avail_in, z.avail_out);
    std::printf("    bufsize          %lu\n", static_cast<unsigned long>(s->bufsize));
    std::printf("      total_in_lo32  %u\n", z.total_in_lo32);
    std::printf("      total_in_hi32  %u\n", z.total_in_hi32);
    std::printf("      total_out_lo32 %u\n", z.total_out_lo32);
    std::printf("      total_out_hi32 %u\n", z.total_out_hi32);
    std::printf("    flags            0x%x\n", static_cast<unsigned>(s->flags));
    compress_args::DispFlag("APPEND    ", s->flags, FLAG_APPEND);
    compress_args::DispFlag("CONSUME   ", s->flags, FLAG_CONSUME);
    compress_args::DispFlag("LIMIT     ", s->flags, FLAG_LIMIT);
    std::printf("\n");
}

void XS_stream_DispStream(CV* cv) {
    const XsArgs args = xs_begin();
    const int kind = static_cast<int>(CvXSUBANY(cv).any_iv);
    SV* obj = args[0];
    const Bzip2Stream* s = nullptr;
    // A reference to a null address is shown as such; any other object
    // must name a live stream.
    if (!compress_args::is_null_object(obj, class_of_kind(kind)))
        s = stream_of(obj, kind,
                      kind == KIND_COMPRESS ? "Compress::Raw::Bzip2::DispStream" : "Compress::Raw::Bunzip2::DispStream");
    DispStream(s, compress_args::optional_message(args, 1));
    // The dump was written through C's stdio, so it is pushed out before control returns to the
    // script.
    std::fflush(stdout);
    xs_return_empty(args);
}

void XS_stream_DESTROY(CV* cv) {
    const XsArgs args = xs_begin();
    const int kind = static_cast<int>(CvXSUBANY(cv).any_iv);
    auto* s = static_cast<Bzip2Stream*>(compress_args::destroy_record(
        args[0], kind, kind == KIND_COMPRESS ? "Compress::Raw::Bzip2::DESTROY" : "Compress::Raw::Bunzip2::DESTROY"));
    if (s) {
        // The address leaves the register before the memory is released, since the allocator may
        // give the same address to a later record.
        compress_args::forget_record(s);
        // The end call must match the init call that built the state. It has to precede the free,
        // because the bz_stream lies inside the record.
        if (kind == KIND_COMPRESS)
            BZ2_bzCompressEnd(&s->stream);
        else
            BZ2_bzDecompressEnd(&s->stream);
        Zarn_safesysfree(s);
    }
    xs_return_empty(args);
}

// Every native sub, in the order the module registers them.
constexpr XsSub BZIP2_SUBS[] = {
    {"Compress::Raw::Bzip2::constant", XS_Compress__Raw__Bzip2_constant, nullptr, {1, 1, "sv"}},
    {"Compress::Raw::Bzip2::bzlibversion", XS_Compress__Raw__Bzip2_bzlibversion, nullptr, {0, 0, ""}},
    {"Compress::Raw::Bzip2::new", XS_Compress__Raw__Bzip2_new, nullptr,
     {1, 5, "className, appendOut=1, blockSize100k=1, workfactor=0, verbosity=0"}},
    {"Compress::Raw::Bunzip2::new", XS_Compress__Raw__Bunzip2_new, nullptr,
     {1, 6, "className, appendOut=1, consume=1, small=0, verbosity=0, limitOutput=0"}},
    {"Compress::Raw::Bzip2::DispStream", XS_stream_DispStream, nullptr, {1, 2, "s, message=NULL"}, KIND_COMPRESS},
    {"Compress::Raw::Bzip2::bzdeflate", XS_Compress__Raw__Bzip2_bzdeflate, nullptr, {3, 3, "s, buf, output"}},
    {"Compress::Raw::Bzip2::DESTROY", XS_stream_DESTROY, nullptr, {1, 1, "s"}, KIND_COMPRESS},
    {"Compress::Raw::Bzip2::bzclose", XS_Compress__Raw__Bzip2_bzflush, nullptr, {2, 2, "s, output"}, BZ_FINISH},
    {"Compress::Raw::Bzip2::bzflush", XS_Compress__Raw__Bzip2_bzflush, nullptr, {2, 2, "s, output"}, BZ_FLUSH},
    {"Compress::Raw::Bzip2::total_in_lo32", XS_stream_accessor, nullptr, {1, 1, "s"}, ROW_BZIP2_TOTAL_IN},
    {"Compress::Raw::Bzip2::total_out_lo32", XS_stream_accessor, nullptr, {1, 1, "s"}, ROW_BZIP2_TOTAL_OUT},
    {"Compress::Raw::Bzip2::compressedBytes", XS_stream_accessor, nullptr, {1, 1, "s"}, ROW_BZIP2_COMPRESSED},
    {"Compress::Raw::Bzip2::uncompressedBytes", XS_stream_accessor, nullptr, {1, 1, "s"}, ROW_BZIP2_UNCOMPRESSED},
    {"Compress::Raw::Bunzip2::DispStream", XS_stream_DispStream, nullptr, {1, 2, "s, message=NULL"}, KIND_DECOMPRESS},
    {"Compress::Raw::Bunzip2::bzinflate", XS_Compress__Raw__Bunzip2_bzinflate, nullptr, {3, 3, "s, buf, output"}},
    {"Compress::Raw::Bunzip2::inflateCount", XS_stream_accessor, nullptr, {1, 1, "s"}, ROW_BUNZIP2_INFLATE_COUNT},
    {"Compress::Raw::Bunzip2::DESTROY", XS_stream_DESTROY, nullptr, {1, 1, "s"}, KIND_DECOMPRESS},
    {"Compress::Raw::Bunzip2::status", XS_stream_accessor, nullptr, {1, 1, "s"}, ROW_BUNZIP2_STATUS},
    {"Compress::Raw::Bunzip2::total_in_lo32", XS_stream_accessor, nullptr, {1, 1, "s"}, ROW_BUNZIP2_TOTAL_IN},
    {"Compress::Raw::Bunzip2::total_out_lo32", XS_stream_accessor, nullptr, {1, 1, "s"}, ROW_BUNZIP2_TOTAL_OUT},
    {"Compress::Raw::Bunzip2::compressedBytes", XS_stream_accessor, nullptr, {1, 1, "s"}, ROW_BUNZIP2_COMPRESSED},
    {"Compress::Raw::Bunzip2::uncompressedBytes", XS_stream_accessor, nullptr, {1, 1, "s"}, ROW_BUNZIP2_UNCOMPRESSED},
};

}  // namespace

extern "C" void boot_Compress__Raw__Bzip2(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<BZIP2_SUBS>(MODULE_FILE);
    // Only the first character of the library's version text is compared, which is its major
    // number. The croak does not return, so the boot is not completed with another major version.
    if (BZ2_bzlibVersion()[0] != '1')
        Zarn_croak("Compress::Raw::Bzip2 needs bzip2 version 1.x, you have %s\n", BZ2_bzlibVersion());
    xs_boot_end(args);
}
