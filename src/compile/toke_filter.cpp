// Source filters between the source handle and the lexer, and the start of
// a script: byte-order marks and the UTF-16 decoding filter.
#include <cstring>

#include "value/av.h"
#include "io/io.h"
#include "value/sv_conv.h"
#include "compile/toke_internal.h"
#include "value/utf8.h"
#include "io/zarnio.h"

using namespace toke;

// ---------------------------------------------------------------------------
// The filter chain: index 0 is the filter added last; the highest index
// reads straight from the source handle.

namespace {

filter_t S_filter_callback(SV* filter) {
    return reinterpret_cast<filter_t>(IoBODY(filter)->xio_dirpu.any);
}

}  // namespace

// Puts the filter in front of the chain, so it is the one the lexer calls first. The callback is
// stored in datasv, or in a new value if none was given. The chain takes over that reference, so
// the returned pointer is borrowed.
extern "C" SV* Zarn_filter_add(filter_t funcp, SV* datasv) {
    if (!funcp || !ZN_parser) return nullptr;
    parser_state* p = ZN_parser;
    if (!p->filters) p->filters = Zarn_newAV();
    if (!datasv) datasv = Zarn_newSV(0);
    if (SvTYPE(datasv) < SVt_PVIO) Zarn_sv_upgrade(datasv, SVt_PVIO);
    IoBODY(datasv)->xio_dirpu.any = reinterpret_cast<void*>(funcp);
    IoFLAGS(datasv) |= IOf_FAKE_DIRP;
    Zarn_av_unshift(p->filters, 1);
    Zarn_av_store(p->filters, 0, datasv);
    return datasv;
}

extern "C" void Zarn_filter_del(filter_t funcp) {
    parser_state* p = ZN_parser;
    if (!p || !p->filters || AvFILLp(p->filters) < 0) return;
    SV* last = AvARRAY(p->filters)[AvFILLp(p->filters)];
    if (last && SvTYPE(last) == SVt_PVIO && S_filter_callback(last) == funcp) {
        IoFLAGS(last) &= static_cast<U8>(~IOf_FAKE_DIRP);
        IoBODY(last)->xio_dirpu.any = nullptr;
        SvREFCNT_dec(Zarn_av_pop(p->filters));
        return;
    }
    Zarn_croak("filter_del can only delete in reverse order (currently)");
}

// A filter calls this again with idx + 1 to get its own input, so a request works its way to the
// source handle. A maxlen of 0 asks for a line, a positive one for a block.
extern "C" I32 Zarn_filter_read(int idx, SV* buf_sv, int maxlen) {
    parser_state* p = ZN_parser;
    if (!p || !p->filters) return -1;
    if (maxlen < 0) maxlen = 0x7FFFFFFF;
    AV* chain = p->filters;
    while (idx <= AvFILLp(chain) && AvARRAY(chain)[idx] == &ZN_sv_undef) idx++;
    if (idx >= 0 && idx <= AvFILLp(chain)) {
        SV* filter = AvARRAY(chain)[idx];
        if (filter && SvTYPE(filter) == SVt_PVIO && S_filter_callback(filter))
            return S_filter_callback(filter)(idx, buf_sv, maxlen);
        return -1;
    }
    ZarnIO* handle = p->source_handle;
    if (!handle) return 0;
    if (!SvPOK(buf_sv)) Zarn_sv_setpvn(buf_sv, "", 0);
    if (maxlen > 0) {
        const STRLEN old = SvCUR(buf_sv);
        char* at = Zarn_sv_grow(buf_sv, old + maxlen + 1) + old;
        SSize_t n = Zarn_ZarnIO_read(handle, at, maxlen);
        if (n <= 0) return Zarn_ZarnIO_error(handle) ? -1 : 0;
        SvCUR(buf_sv) = old + n;
        SvPVX(buf_sv)[SvCUR(buf_sv)] = '\0';
        // The result is the total length, not the amount added: a value of 10 bytes that gains 5
        // returns 15.
        return static_cast<I32>(SvCUR(buf_sv));
    }
    if (!Zarn_sv_gets(buf_sv, handle, static_cast<I32>(SvCUR(buf_sv))))
        return Zarn_ZarnIO_error(handle) ? -1 : 0;
    return static_cast<I32>(SvCUR(buf_sv));
}

namespace toke {

// Text is added at the end of sv, so append has to be 0 or the current length. An error and the
// end of input both come back as null.
char* S_filter_gets(SV* sv, STRLEN append) {
    parser_state* p = PS();
    if (p->filters) {
        if (!append && SvPOK(sv)) SvCUR(sv) = 0;
        if (Zarn_filter_read(0, sv, 0) > 0) return SvPVX(sv);
        return nullptr;
    }
    return Zarn_sv_gets(sv, p->source_handle, static_cast<I32>(append));
}

}  // namespace toke

// ---------------------------------------------------------------------------
// UTF-16 source.  The filter value's own string holds decoded text not yet
// handed out; its top-of-page glob slot the undecoded bytes; its page slot
// the read status; the low byte of its lines slot the byte order.

namespace {

SV*& S_utf16_pending(SV* filter) { return *reinterpret_cast<SV**>(&IoTOP_GV(filter)); }

I32 S_utf16_textfilter(int idx, SV* sv, int maxlen) {
    SV* filter = AvARRAY(PS()->filters)[idx];
    SV* utf16 = S_utf16_pending(filter);
    const bool little_endian = (IoLINES(filter) & 0xFF) != 0;
    if (maxlen)
        Zarn_croak("panic: utf16_textfilter called in block mode (for %d characters)", maxlen);
    if (IoPAGE(filter) < 0)
        Zarn_croak("panic: utf16_textfilter called after error (status=%ld)",
                   static_cast<long>(IoPAGE(filter)));
    for (;;) {
        char* text = SvPVX(filter);
        char* nl = static_cast<char*>(std::memchr(text, '\n', SvCUR(filter)));
        // Hands out one line per call. Once the status is 0 no more input will come, so the rest
        // goes out without a newline, and an empty rest means the end.
        if (nl || IoPAGE(filter) == 0) {
            const STRLEN take = nl ? STRLEN(nl + 1 - text) : SvCUR(filter);
            if (!take) return 0;
            Zarn_sv_catpvn_flags(sv, text, take, 0);
            std::memmove(text, text + take, SvCUR(filter) - take + 1);
            SvCUR(filter) -= take;
            return 1;
        }
        // Reads until the last complete unit is not a high surrogate (0xD800 to 0xDBFF), so that a
        // pair is not split between two conversions. With 5 bytes held, last is 4 - 2 = 2, the
        // unit in bytes 2 and 3; byte 4 is half a unit.
        while (IoPAGE(filter) > 0) {
            const STRLEN have = SvCUR(utf16);
            if (have >= 2) {
                const U8* u = reinterpret_cast<const U8*>(SvPVX(utf16));
                const STRLEN last = (have & ~STRLEN(1)) - 2;
                const U8 high = little_endian ? u[last + 1] : u[last];
                if (high < 0xD8 || high > 0xDB) break;
            }
            // A held odd byte makes the request 161, which brings the total to an even count if
            // the block arrives in full.
            const I32 got = Zarn_filter_read(idx + 1, utf16, 160 + static_cast<int>(have & 1));
            if (got < 0) {
                IoPAGE(filter) = got;
                return got;
            }
            if (got == 0) IoPAGE(filter) = 0;
        }
        const STRLEN units = SvCUR(utf16) / 2;
        if (units) {
            const STRLEN old = SvCUR(filter);
            // One unit needs at most 3 bytes in UTF-8, and a surrogate pair needs 4 for its two
            // units. The extra byte is for the NUL.
            U8* d = reinterpret_cast<U8*>(Zarn_sv_grow(filter, old + 3 * units + 1)) + old;
            U8* src = reinterpret_cast<U8*>(SvPVX(utf16));
            I32 newlen = 0;
            if (little_endian)
                Zarn_utf16_to_utf8_reversed(src, d, static_cast<I32>(2 * units), &newlen);
            else
                Zarn_utf16_to_utf8(src, d, static_cast<I32>(2 * units), &newlen);
            SvCUR(filter) = old + newlen;
            SvPVX(filter)[SvCUR(filter)] = '\0';
        }
        // Half a unit is carried to the front for the next round. Reading little-endian text by
        // lines causes this: "a" and a newline are 61 00 0A 00, and the line read stops after 0A.
        if (SvCUR(utf16) & 1) {
            SvPVX(utf16)[0] = SvPVX(utf16)[SvCUR(utf16) - 1];
            SvCUR(utf16) = 1;
        } else {
            SvCUR(utf16) = 0;
        }
    }
}

// Replaces the raw text in the line buffer with its first decoded line. The bytes from s on are
// copied to the filter before the buffer is emptied. s is stale afterwards, so callers go on with
// the returned pointer; later lines come through the filter chain.
char* S_add_utf16_textfilter(char* s, bool little_endian) {
    parser_state* p = PS();
    SV* filter = Zarn_filter_add(S_utf16_textfilter, nullptr);
    S_utf16_pending(filter) = Zarn_newSVpvn(s, p->buffer_end - s);
    Zarn_sv_setpvn(filter, "", 0);
    IoLINES(filter) = little_endian ? 1 : 0;
    IoPAGE(filter) = 1;
    SV* buf = p->line_buffer;
    SvCUR(buf) = 0;
    SvPVX(buf)[0] = '\0';
    Zarn_filter_read(0, buf, 0);
    SvUTF8_on(buf);
    p->buffer_end = SvPVX(buf) + SvCUR(buf);
    return SvPVX(buf);
}

}  // namespace

namespace toke {

char* S_swallow_bom(char* s) {
    parser_state* p = PS();
    const U8* u = reinterpret_cast<const U8*>(s);
    STRLEN len = SvCUR(p->line_buffer);
    bool check_le = false;
    switch (u[0]) {
    case 0xFF:
        if (u[1] == 0xFE) {
            if (len >= 4 && u[2] == 0 && u[3] == 0) Zarn_croak("Unsupported script encoding UTF-32LE");
            s += 2;
            // A byte-order mark with nothing after it is skipped without adding a filter.
            if (p->buffer_end > s) s = S_add_utf16_textfilter(s, true);
        }
        return s;
    case 0xFE:
        if (u[1] == 0xFF) {
            s += 2;
            if (p->buffer_end > s) s = S_add_utf16_textfilter(s, false);
        }
        return s;
    case 0xEF:
        if (len >= 3 && u[1] == 0xBB && u[2] == 0xBF) s += 3;
        return s;
    case 0:
        if (len < 4) return s;
        if (u[1] == 0) {
            if (u[2] == 0xFE && u[3] == 0xFF) Zarn_croak("Unsupported script encoding UTF-32BE");
            check_le = true;
        } else if (u[2] == 0 && u[3] != 0) {
            // There is no mark, but zero bytes alternating with others, as in 00 61 00 62 for
            // "ab", point to big-endian text. u and len are reloaded because the buffer now holds
            // decoded text.
            s = S_add_utf16_textfilter(s, false);
            u = reinterpret_cast<const U8*>(s);
            len = SvCUR(p->line_buffer);
            check_le = true;
        }
        break;
    default:
        check_le = len >= 4;
        break;
    }
    // The mirror case: 61 00 62 00 is taken as little-endian "ab".
    if (check_le && len >= 4 && u[1] == 0 && u[2] != 0 && u[3] == 0)
        s = S_add_utf16_textfilter(s, true);
    return s;
}

}  // namespace toke
