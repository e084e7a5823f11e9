// Deflate streams of Compress::Raw::Zlib: the constructor, deflate, flush,
// reset and the changes of parameters between data calls.
#include "zlib_stream.h"

namespace zlib_binding {

using compress_args::InputFeed;
using compress_args::OutputBuffer;

namespace {

// Room for the output a parameter change flushes.
constexpr size_t PARAMS_FLUSH_ROOM = 4096;

}  // namespace

ZlibStream* open_deflate(int level, int method, int windowBits, int memLevel, int strategy, int& status) {
    ZlibStream* s = InitStream();
    if (!s) {
        status = Z_MEM_ERROR;
        return nullptr;
    }
    s->level = level;
    s->method = method;
    s->windowBits = windowBits;
    s->memLevel = memLevel;
    s->strategy = strategy;
    status = deflateInit2_(&s->stream, level, method, windowBits, memLevel, strategy, ZLIB_VERSION,
                           static_cast<int>(sizeof(z_stream)));
    if (status != Z_OK) {
        free_unowned(s);
        return nullptr;
    }
    return s;
}

void close_unowned_deflate(ZlibStream* s) {
    deflateEnd(&s->stream);
    free_unowned(s);
}

void return_stream(const XsArgs& args, const char* klass, ZlibStream* s, int kind, int status) {
    const bool list = compress_args::want_list();
    XsResults out(args);
    out.push(new_stream_object(klass, s, kind));
    if (list) out.push(zlib_status(status));
    out.done();
}

namespace {

// The output buffer prepared for new compressed data: emptied unless the
// stream appends, with the output held back from a parameter change first.
OutputBuffer prepare_output(ZlibStream* s, SV* out) {
    if (!(s->flags & FLAG_APPEND)) SvCUR(out) = 0;
    OutputBuffer buffer(out, s->bufsize);
    deliver_held_output(s, buffer);
    return buffer;
}

}  // namespace

// _deflateInit(flags, level, method, windowBits, memLevel, strategy, bufsize, dictionary)
void XS_Compress__Raw__Zlib__deflateInit(CV*) {
    const XsArgs args = xs_begin();
    const int flags = static_cast<int>(SvIV(args[0]));
    const int level = static_cast<int>(SvIV(args[1]));
    const int method = static_cast<int>(SvIV(args[2]));
    const int windowBits = static_cast<int>(SvIV(args[3]));
    const int memLevel = static_cast<int>(SvIV(args[4]));
    const int strategy = static_cast<int>(SvIV(args[5]));
    const uint64_t bufsize = SvUV(args[6]);
    SV* dictionary = args[7];
    int status = Z_OK;
    ZlibStream* s = open_deflate(level, method, windowBits, memLevel, strategy, status);
    if (s) {
        STRLEN dict_len = 0;
        SvPV(dictionary, dict_len);
        if (dict_len != 0) {
            if (SvUTF8(dictionary) && !IN_BYTES() && !Zarn_sv_utf8_downgrade(dictionary, true)) {
                close_unowned_deflate(s);
                Zarn_croak("Wide character in Compress::Raw::Zlib::Deflate::new dicrionary parameter");
            }
            const char* dict = compress_args::input_bytes(dictionary, dict_len);
            // zlib takes a 32-bit length; it uses no more than its window of a
            // dictionary anyway, which is the end of the dictionary.
            if (dict_len > compress_args::LIBRARY_CHUNK) {
                dict += dict_len - compress_args::LIBRARY_CHUNK;
                dict_len = compress_args::LIBRARY_CHUNK;
            }
            status = deflateSetDictionary(&s->stream, reinterpret_cast<const Bytef*>(dict),
                                          static_cast<uInt>(dict_len));
            s->dict_adler = s->stream.adler;
        }
        if (status == Z_OK) {
            PostInitStream(s, flags, bufsize, windowBits);
        } else {
            close_unowned_deflate(s);
            s = nullptr;
        }
    }
    return_stream(args, DEFLATE_CLASS, s, KIND_DEFLATE, status);
}

// deflateReset(s)
void XS_Compress__Raw__Zlib__deflateStream_deflateReset(CV*) {
    const XsArgs args = xs_begin();
    ZlibStream* s = stream_of(args[0], KIND_DEFLATE, "Compress::Raw::Zlib::deflateStream::deflateReset");
    const int status = deflateReset(&s->stream);
    if (status == Z_OK) {
        drop_held_output(s);
        PostInitStream(s, s->flags, s->bufsize, s->windowBits);
    }
    xs_return_one(args, zlib_status(status));
}

// deflate(s, buf, output): compresses all of buf.
void XS_Compress__Raw__Zlib__deflateStream_deflate(CV*) {
    const XsArgs args = xs_begin();
    ZlibStream* s = stream_of(args[0], KIND_DEFLATE, "Compress::Raw::Zlib::deflateStream::deflate");
    SV* buf = compress_args::stream_input_arg(args[1], args[2], "deflate",
                                              "Wide character in Compress::Raw::Zlib::Deflate::deflate input parameter");
    STRLEN len = 0;
    const char* bytes = compress_args::input_bytes(buf, len);
    if (s->flags & FLAG_CRC32) s->crc32 = crc32_over(static_cast<uLong>(s->crc32), bytes, len);
    if (s->flags & FLAG_ADLER32) s->adler32 = adler32_over(static_cast<uLong>(s->adler32), bytes, len);
    SV* out = compress_args::deRef_l(args[2], "deflate");
    OutputBuffer output = prepare_output(s, out);
    z_stream& z = s->stream;
    const LibraryWindows windows(z);
    InputFeed input(bytes, len);
    z.avail_in = 0;
    z.avail_out = 0;
    int status = Z_OK;
    for (;;) {
        input.refill(z.next_in, z.avail_in);
        if (z.avail_in == 0) break;
        output.expose(z.next_out, z.avail_out);
        status = ::deflate(&z, Z_NO_FLUSH);
        output.advance(z.next_out);
        if (status != Z_OK) break;
    }
    s->compressedBytes += output.produced();
    s->uncompressedBytes += input.consumed(z.avail_in);
    s->lastStatus = status;
    if (status == Z_OK) {
        output.finish();
        SvSETMAGIC(out);
    }
    xs_return_one(args, zlib_status(status));
}

// flush(s, output, f=Z_FINISH)
void XS_Compress__Raw__Zlib__deflateStream_flush(CV*) {
    const XsArgs args = xs_begin();
    ZlibStream* s = stream_of(args[0], KIND_DEFLATE, "Compress::Raw::Zlib::deflateStream::flush");
    const int f = args.items < 3 ? Z_FINISH : static_cast<int>(SvIV(args[2]));
    z_stream& z = s->stream;
    const LibraryWindows windows(z);
    SV* out = compress_args::deRef_l(args[1], "flush");
    OutputBuffer output = prepare_output(s, out);
    int status = Z_OK;
    for (;;) {
        output.expose(z.next_out, z.avail_out);
        status = ::deflate(&z, f);
        output.advance(z.next_out);
        if (z.avail_out != 0 || status != Z_OK) break;
    }
    if (status == Z_STREAM_END) status = Z_OK;
    s->lastStatus = status;
    s->compressedBytes += output.produced();
    if (status == Z_OK) {
        output.finish();
        SvSETMAGIC(out);
    }
    xs_return_one(args, zlib_status(status));
}

// _deflateParams(s, flags, level, strategy, bufsize): bit 1 of flags
// changes the level, bit 2 the strategy, bit 4 the growth step.
void XS_Compress__Raw__Zlib__deflateStream__deflateParams(CV*) {
    const XsArgs args = xs_begin();
    const IV change = SvIV(args[1]);
    const int level = static_cast<int>(SvIV(args[2]));
    const int strategy = static_cast<int>(SvIV(args[3]));
    const uint64_t bufsize = SvUV(args[4]);
    ZlibStream* s = stream_of(args[0], KIND_DEFLATE, "Compress::Raw::Zlib::deflateStream::_deflateParams");
    if (change & 1) s->level = level;
    if (change & 2) s->strategy = strategy;
    if (change & 4) s->bufsize = bufsize;
    // zlib flushes the data it holds with the old parameters first.  It
    // leaves the parameters unchanged with Z_BUF_ERROR while that output
    // does not fit the room given, so the call is repeated, each time with
    // fresh room, until the flush is complete; the output is delivered by
    // the next deflate or flush.
    z_stream& z = s->stream;
    const LibraryWindows windows(z);
    Bytef room[PARAMS_FLUSH_ROOM];
    int status;
    for (;;) {
        z.next_out = room;
        z.avail_out = sizeof room;
        status = deflateParams(&z, s->level, s->strategy);
        const STRLEN produced = sizeof room - z.avail_out;
        hold_output(s, reinterpret_cast<const char*>(room), produced);
        if (status != Z_BUF_ERROR || produced == 0) break;
    }
    xs_return_one(args, zlib_status(status));
}

// deflateTune(s, good_length, max_lazy, nice_length, max_chain): zlib's
// result as a plain integer.
void XS_Compress__Raw__Zlib__deflateStream_deflateTune(CV*) {
    const XsArgs args = xs_begin();
    ZlibStream* s = stream_of(args[0], KIND_DEFLATE, "Compress::Raw::Zlib::deflateStream::deflateTune");
    const int good_length = static_cast<int>(SvIV(args[1]));
    const int max_lazy = static_cast<int>(SvIV(args[2]));
    const int nice_length = static_cast<int>(SvIV(args[3]));
    const int max_chain = static_cast<int>(SvIV(args[4]));
    xs_return_one(args, compress_args::signed_result(deflateTune(&s->stream, good_length, max_lazy, nice_length, max_chain)));
}

}  // namespace zlib_binding
