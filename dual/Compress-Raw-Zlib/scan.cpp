// Scan streams of Compress::Raw::Zlib: they decompress block by block into
// a sliding window without keeping the data, note where the blocks begin
// and where the data ends, and make a deflate stream that continues it.
#include <algorithm>

#include "zlib_stream.h"

namespace zlib_binding {

using compress_args::InputFeed;

namespace {

// Bits of the data_type zlib reports after an inflate with Z_BLOCK.
constexpr int DATA_TYPE_UNUSED_BITS = 0x1f;
constexpr int DATA_TYPE_LAST_BLOCK = 64;
constexpr int DATA_TYPE_BLOCK_BOUNDARY = 128;

// Each byte i of buf takes the byte that was at (i + n) mod len.
void rotate(uint8_t* buf, uint32_t len, uint32_t n) {
    if (len < 2 || n % len == 0) return;
    std::rotate(buf, buf + n % len, buf + len);
}

// One pass of inflate with Z_BLOCK into the free part of the window.
// `stuck` tells a pass that had room and still moved nothing: repeating it
// would loop for ever, since zlib can make no progress with this input.
int scan_pass(ZlibStream* s, bool& stuck) {
    z_stream& z = s->stream;
    z.avail_out = WINDOW_SIZE - s->windowHave;
    z.next_out = s->window + s->windowHave;
    const uInt room = z.avail_out;
    const Bytef* pass_start = z.next_in;
    int status = ::inflate(&z, Z_BLOCK);
    const bool consumed = z.next_in != pass_start;
    stuck = false;
    // The last byte zlib took, for priming a deflate stream that continues
    // inside it: recorded whenever the pass took any input, so that a final
    // chunk of one byte is not missed.
    if (consumed) s->lastByte = z.next_in[-1];
    if (status == Z_STREAM_ERROR || status == Z_MEM_ERROR || status == Z_DATA_ERROR) return status;
    const uInt produced = room - z.avail_out;
    const char* fresh = reinterpret_cast<const char*>(s->window + s->windowHave);
    if (s->flags & FLAG_CRC32) s->crc32 = crc32_over(static_cast<uLong>(s->crc32), fresh, produced);
    if (s->flags & FLAG_ADLER32) s->adler32 = adler32_over(static_cast<uLong>(s->adler32), fresh, produced);
    s->inflateCount += produced;
    s->uncompressedBytes = s->inflateCount;
    if (z.avail_out != 0) {
        s->windowHave = WINDOW_SIZE - z.avail_out;
    } else {
        s->windowHave = 0;
        s->windowFull = 1;
    }
    if (z.data_type & DATA_TYPE_BLOCK_BOUNDARY) {
        if (z.data_type & DATA_TYPE_LAST_BLOCK) {
            s->windowLeft = z.data_type & DATA_TYPE_UNUSED_BITS;
        } else {
            s->windowLastBit = z.data_type & DATA_TYPE_UNUSED_BITS;
            s->lastBlockOffset = z.total_in;
        }
    }
    stuck = status == Z_BUF_ERROR && room != 0 && produced == 0 && !consumed;
    return status;
}

}  // namespace

// scan(s, buf, out=NULL, eof=FALSE)
void XS_Compress__Raw__Zlib__inflateScanStream_scan(CV*) {
    const XsArgs args = xs_begin();
    ZlibStream* s = stream_of(args[0], KIND_SCAN, "Compress::Raw::Zlib::inflateScanStream::scan");
    const compress_args::DecompressInput in = compress_args::decompress_input_arg(
        args[1], nullptr, "inflateScan", "Wide character in Compress::Raw::Zlib::InflateScan::scan input parameter");
    z_stream& z = s->stream;
    const LibraryWindows windows(z);
    InputFeed input(in.bytes, in.len);
    s->inflateCount = 0;
    int status = Z_OK;
    for (;;) {
        input.refill(z.next_in, z.avail_in);
        // With the input used up, zlib still ends raw deflate data that
        // stops right after its last block: it stopped at that boundary and
        // reports the end on a call with no input.
        const bool last_block_done = (z.data_type & (DATA_TYPE_LAST_BLOCK | DATA_TYPE_BLOCK_BOUNDARY)) ==
                                     (DATA_TYPE_LAST_BLOCK | DATA_TYPE_BLOCK_BOUNDARY);
        if (z.avail_in == 0 && !last_block_done) {
            status = Z_OK;
            break;
        }
        const bool probe = z.avail_in == 0;
        bool stuck = false;
        status = scan_pass(s, stuck);
        if (probe) {
            // Not the end yet (a trailer is still to come): as with no input.
            if (status == Z_BUF_ERROR) status = Z_OK;
            break;
        }
        if (stuck || (status != Z_OK && status != Z_BUF_ERROR)) break;
    }
    s->lastStatus = status;
    s->lastBufferOffset = static_cast<int64_t>(z.total_in);
    const STRLEN consumed = input.consumed(z.avail_in);
    s->compressedBytes += consumed;
    if (status == Z_STREAM_END) {
        s->endOffset = static_cast<int64_t>(z.total_in) - (s->windowLeft ? 1 : 0);
        if (s->windowFull) {
            rotate(s->window, WINDOW_SIZE, s->windowHave);
            s->windowHave = WINDOW_SIZE;
        }
        if (in.writable) {
            compress_args::keep_unconsumed(in.buf, consumed, input.unconsumed(z.avail_in));
            SvSETMAGIC(in.buf);
        }
    }
    xs_return_one(args, zlib_status(status));
}

// resetLastBlockByte(s, byte): flips, in the first byte of `byte`, the
// last-block bit of the block header at the last block boundary.
void XS_Compress__Raw__Zlib__inflateScanStream_resetLastBlockByte(CV*) {
    const XsArgs args = xs_begin();
    const ZlibStream* s =
        stream_of(args[0], KIND_SCAN, "Compress::Raw::Zlib::inflateScanStream::resetLastBlockByte");
    SV* byte = args[1];
    if (SvOK(byte)) {
        STRLEN len = 0;
        char* p = Zarn_sv_pvbyten_force(byte, &len);
        if (p && len > 0) {
            p[0] = static_cast<char>(p[0] ^ (1 << ((8 - s->windowLastBit) & 7)));
            SvSETMAGIC(byte);
        }
    }
    xs_return_empty(args);
}

// _createDeflateStream(inf_s, flags, level, method, windowBits, memLevel,
// strategy, bufsize): a deflate stream primed with the scanned window and
// the unused bits of the last byte.
void XS_Compress__Raw__Zlib__inflateScanStream__createDeflateStream(CV*) {
    const XsArgs args = xs_begin();
    const int flags = static_cast<int>(SvIV(args[1]));
    const int level = static_cast<int>(SvIV(args[2]));
    const int method = static_cast<int>(SvIV(args[3]));
    const int windowBits = static_cast<int>(SvIV(args[4]));
    const int memLevel = static_cast<int>(SvIV(args[5]));
    const int strategy = static_cast<int>(SvIV(args[6]));
    const uint64_t bufsize = SvUV(args[7]);
    const auto* inf = static_cast<const ZlibStream*>(compress_args::object_record(
        args[0], KIND_SCAN, "Compress::Raw::Zlib::inflateScanStream::_createDeflateStream", "inf_s", SCAN_CLASS));
    int status = Z_OK;
    ZlibStream* s = open_deflate(level, method, windowBits, memLevel, strategy, status);
    if (s) {
        status = deflateSetDictionary(&s->stream, inf->window, inf->windowHave);
        s->dict_adler = s->stream.adler;
        if (status == Z_OK && inf->windowLeft) status = deflatePrime(&s->stream, 8 - inf->windowLeft, inf->lastByte);
        if (status != Z_OK) {
            close_unowned_deflate(s);
            s = nullptr;
        }
    }
    if (s) {
        PostInitStream(s, flags, bufsize, windowBits);
        s->crc32 = inf->crc32;
        s->adler32 = inf->adler32;
        s->stream.adler = inf->stream.adler;
        s->stream.total_in = inf->stream.total_out;
    }
    return_stream(args, DEFLATE_CLASS, s, KIND_DEFLATE, status);
}

}  // namespace zlib_binding
