// Inflate streams of Compress::Raw::Zlib: the constructor (which also makes
// scan streams), inflate, reset, sync and the append switch.
#include "zlib_stream.h"

namespace zlib_binding {

using compress_args::InputFeed;
using compress_args::OutputBuffer;

namespace {

// The bytes of a dictionary: its buffer when it is a plain byte string,
// else its bytes as the interpreter converts them (croaking for a
// character above 0xFF).  zlib takes a 32-bit length; past that it is given
// the end, the part its window can use.
const char* dictionary_bytes(SV* dictionary, uInt& len) {
    STRLEN full = 0;
    const char* bytes = (SvPOK(dictionary) && !SvUTF8(dictionary)) ? (full = SvCUR(dictionary), SvPVX(dictionary))
                                                                   : Zarn_sv_2pvbyte(dictionary, &full);
    if (full > compress_args::LIBRARY_CHUNK) {
        bytes += full - compress_args::LIBRARY_CHUNK;
        full = compress_args::LIBRARY_CHUNK;
    }
    len = static_cast<uInt>(full);
    return bytes;
}

bool ends_inflate(int status) {
    return status == Z_STREAM_ERROR || status == Z_MEM_ERROR || status == Z_DATA_ERROR || status == Z_STREAM_END;
}

}  // namespace

// _inflateInit(flags, windowBits, bufsize, dictionary), also registered as
// _inflateScanInit with index 1, which makes a scan stream.
void XS_Compress__Raw__Zlib__inflateInit(CV* cv) {
    const XsArgs args = xs_begin();
    const bool scan = CvXSUBANY(cv).any_iv == 1;
    const int flags = static_cast<int>(SvIV(args[0]));
    const int windowBits = static_cast<int>(SvIV(args[1]));
    const uint64_t bufsize = SvUV(args[2]);
    SV* dictionary = args[3];
    STRLEN dict_len = 0;
    SvPV(dictionary, dict_len);
    uInt raw_dict_len = 0;
    const char* raw_dict = nullptr;
    if (dict_len != 0 && windowBits < 0) raw_dict = dictionary_bytes(dictionary, raw_dict_len);
    else if (dict_len != 0) dictionary_bytes(dictionary, raw_dict_len);  // refuses wide characters now

    int status = Z_OK;
    ZlibStream* s = InitStream();
    if (!s) status = Z_MEM_ERROR;
    if (s) {
        s->windowBits = windowBits;
        status = inflateInit2_(&s->stream, windowBits, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
        if (status != Z_OK) {
            free_unowned(s);
            s = nullptr;
        }
    }
    if (s && dict_len != 0) {
        if (windowBits < 0) {
            status = inflateSetDictionary(&s->stream, reinterpret_cast<const Bytef*>(raw_dict), raw_dict_len);
            if (status != Z_OK) {
                inflateEnd(&s->stream);
                free_unowned(s);
                s = nullptr;
            }
        } else {
            s->dictionary = Zarn_newSVsv(dictionary);
        }
    }
    if (s) {
        PostInitStream(s, flags, bufsize, windowBits);
        if (scan) s->window = static_cast<uint8_t*>(Zarn_safesysmalloc(WINDOW_SIZE));
    }
    if (scan)
        return_stream(args, SCAN_CLASS, s, KIND_SCAN, status);
    else
        return_stream(args, INFLATE_CLASS, s, KIND_INFLATE, status);
}

// inflateReset(s) of both inflate classes; the alias index is the kind.
void XS_Compress__Raw__Zlib__inflateStream_inflateReset(CV* cv) {
    const XsArgs args = xs_begin();
    const bool scan = CvXSUBANY(cv).any_iv == KIND_SCAN;
    ZlibStream* s = scan ? stream_of(args[0], KIND_SCAN, "Compress::Raw::Zlib::inflateScanStream::inflateReset")
                         : stream_of(args[0], KIND_INFLATE, "Compress::Raw::Zlib::inflateStream::inflateReset");
    const int status = inflateReset(&s->stream);
    if (status == Z_OK) PostInitStream(s, s->flags, s->bufsize, s->windowBits);
    xs_return_one(args, zlib_status(status));
}

void XS_Compress__Raw__Zlib__inflateScanStream_inflateReset(CV* cv) {
    XS_Compress__Raw__Zlib__inflateStream_inflateReset(cv);
}

// inflate(s, buf, output, eof=FALSE): decompresses what buf holds; the eof
// argument changes nothing.
void XS_Compress__Raw__Zlib__inflateStream_inflate(CV*) {
    const XsArgs args = xs_begin();
    ZlibStream* s = stream_of(args[0], KIND_INFLATE, "Compress::Raw::Zlib::inflateStream::inflate");
    const bool give_back = (s->flags & (FLAG_CONSUME | FLAG_LIMIT)) != 0;
    const compress_args::DecompressInput in = compress_args::decompress_input_arg(
        args[1], args[2], "inflate", "Wide character in Compress::Raw::Zlib::Inflate::inflate input parameter",
        give_back ? "Compress::Raw::Zlib::Inflate::inflate input parameter cannot be read-only when ConsumeInput is "
                    "specified"
                  : nullptr);

    SV* out = compress_args::stream_output_arg(args[2], "inflate", (s->flags & FLAG_APPEND) != 0);
    OutputBuffer output(out, s->bufsize);
    if (s->flags & FLAG_LIMIT) output.ensure_room(s->bufsize ? s->bufsize : 1);
    s->inflateCount = 0;

    z_stream& z = s->stream;
    const LibraryWindows windows(z);
    InputFeed input(in.bytes, in.len);
    int status = Z_OK;
    while (status == Z_OK) {
        input.refill(z.next_in, z.avail_in);
        output.expose(z.next_out, z.avail_out);
        status = ::inflate(&z, Z_SYNC_FLUSH);
        output.advance(z.next_out);
        if (status == Z_NEED_DICT && s->dictionary) {
            s->dict_adler = z.adler;
            uInt dict_len = 0;
            const char* dict = dictionary_bytes(s->dictionary, dict_len);
            status = inflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dict), dict_len);
            if (status == Z_OK) continue;
        }
        if ((s->flags & FLAG_LIMIT) && (status == Z_OK || status == Z_BUF_ERROR)) break;
        if (ends_inflate(status)) break;
        if (status == Z_BUF_ERROR) {
            if (input.exhausted(z.avail_in) && z.avail_out != 0) status = Z_OK;
            break;
        }
    }
    s->lastStatus = status;
    if (status == Z_OK || status == Z_STREAM_END || status == Z_BUF_ERROR || status == Z_DATA_ERROR) {
        s->inflateCount = output.produced();
        s->uncompressedBytes += s->inflateCount;
        const STRLEN consumed = input.consumed(z.avail_in);
        s->compressedBytes += consumed;
        output.finish();
        const char* fresh = SvPVX(out) + output.prefix();
        if (s->flags & FLAG_CRC32) s->crc32 = crc32_over(static_cast<uLong>(s->crc32), fresh, output.produced());
        if (s->flags & FLAG_ADLER32)
            s->adler32 = adler32_over(static_cast<uLong>(s->adler32), fresh, output.produced());
        compress_args::finish_decompress_buffers(out, in.buf, give_back && in.writable, consumed,
                                                 input.unconsumed(z.avail_in));
    }
    xs_return_one(args, zlib_status(status));
}

// inflateSync(s, buf): skips input up to the next full-flush point; the
// input keeps what was not skipped.  A read-only input is left as it is.
void XS_Compress__Raw__Zlib__inflateStream_inflateSync(CV*) {
    const XsArgs args = xs_begin();
    ZlibStream* s = stream_of(args[0], KIND_INFLATE, "Compress::Raw::Zlib::inflateStream::inflateSync");
    const compress_args::DecompressInput in = compress_args::decompress_input_arg(
        args[1], nullptr, "inflateSync", "Wide character in Compress::Raw::Zlib::Inflate::inflateSync");
    z_stream& z = s->stream;
    const LibraryWindows windows(z);
    InputFeed input(in.bytes, in.len);
    input.refill(z.next_in, z.avail_in);
    int status = ::inflateSync(&z);
    // zlib remembers a partly seen marker between calls, so a long input
    // is searched piece after piece.
    while (status == Z_DATA_ERROR && !input.exhausted(z.avail_in)) {
        input.refill(z.next_in, z.avail_in);
        status = ::inflateSync(&z);
    }
    s->lastStatus = status;
    if (in.writable) {
        compress_args::keep_unconsumed(in.buf, input.consumed(z.avail_in), input.unconsumed(z.avail_in));
        SvSETMAGIC(in.buf);
    }
    xs_return_one(args, zlib_status(status));
}

// set_Append(s, mode): sets or clears APPEND; returns its previous state.
void XS_Compress__Raw__Zlib__inflateStream_set_Append(CV*) {
    const XsArgs args = xs_begin();
    ZlibStream* s = stream_of(args[0], KIND_INFLATE, "Compress::Raw::Zlib::inflateStream::set_Append");
    const bool was = (s->flags & FLAG_APPEND) != 0;
    if (Zarn_sv_true(args[1]))
        s->flags |= FLAG_APPEND;
    else
        s->flags &= ~FLAG_APPEND;
    xs_return_one(args, was ? &ZN_sv_yes : &ZN_sv_no);
}

}  // namespace zlib_binding
