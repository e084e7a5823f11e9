// MIME::Base64 and MIME::QuotedPrint: Base64 and quoted-printable coding of
// byte strings as MIME mail uses them.  Every function takes one string and
// returns a new mortal byte string; nothing is kept between calls.
#include <cstring>

#include "zarn.h"
#include "xsub.h"

namespace {

constexpr char MODULE_FILE[] = "Base64.cpp";
constexpr char MODULE_VERSION[] = "3.08";
constexpr char PACKAGE[] = "MIME::Base64";

bool minus_w() { return (ZN_dowarn & DOWARN_SWITCH) != 0; }

// A new empty byte string with room for at least len bytes and its NUL.
SV* new_result(STRLEN len) {
    SV* out = Zarn_newSVpvn("", 0);
    Zarn_sv_grow(out, len + 1);
    return out;
}

// Closes a result written directly into its buffer up to end.
SV* finish_result(SV* out, const char* end) {
    SvCUR(out) = static_cast<STRLEN>(end - SvPVX(out));
    *SvEND(out) = '\0';
    return Zarn_sv_2mortal(out);
}

// The line end of an encoder: the defined argument at index i, else "\n".
const char* line_end(const XsArgs& args, I32 i, STRLEN& len) {
    if (args.items > i && SvOK(args[i])) return SvPV(args[i], len);
    len = 1;
    return "\n";
}

// ---------------------------------------------------------------- Base64
constexpr char basis_64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr U8 XX = 255;  // not part of the alphabet: skipped
constexpr U8 EQ = 254;  // the padding mark "="
constexpr STRLEN B64_LINE_GROUPS = 19;  // 76 characters per line

struct Index64 {
    U8 value[256];
};

constexpr Index64 make_index_64() {
    Index64 t{};
    for (U8& v : t.value) v = XX;
    for (U8 i = 0; i < 64; ++i) t.value[static_cast<U8>(basis_64[i])] = i;
    t.value[static_cast<U8>('=')] = EQ;
    return t;
}
constexpr Index64 index_64 = make_index_64();

// Exact length of an encoding: 4 characters per started group of 3 bytes,
// plus one line end per started line of 76 characters.
STRLEN encoded_length(STRLEN len, STRLEN eollen) {
    const STRLEN groups = len / 3 + (len % 3 != 0);
    if (groups > (SIZE_MAX - 1) / 4) Zarn_croak("%s", ZN_memory_wrap);
    const STRLEN chars = groups * 4;
    if (chars == 0) return 0;
    const STRLEN lines = (chars - 1) / 76 + 1;
    if (eollen && lines > (SIZE_MAX - 1 - chars) / eollen) Zarn_croak("%s", ZN_memory_wrap);
    return chars + lines * eollen;
}

// encode_base64(sv, eol)
void XS_MIME__Base64_encode_base64(CV*) {
    const XsArgs args = xs_begin();
    SV* sv = args[0];
    Zarn_sv_utf8_downgrade(sv, false);
    STRLEN len = 0;
    const U8* str = reinterpret_cast<const U8*>(SvPV(sv, len));
    STRLEN eollen = 0;
    const char* eol = line_end(args, 1, eollen);

    SV* out = new_result(encoded_length(len, eollen));
    char* r = SvPVX(out);
    STRLEN groups_on_line = 0;
    while (len > 0) {
        if (groups_on_line == B64_LINE_GROUPS) {
            std::memcpy(r, eol, eollen);
            r += eollen;
            groups_on_line = 0;
        }
        const STRLEN take = len < 3 ? len : 3;
        const U8 c1 = str[0];
        const U8 c2 = take > 1 ? str[1] : 0;
        const U8 c3 = take > 2 ? str[2] : 0;
        *r++ = basis_64[c1 >> 2];
        *r++ = basis_64[((c1 & 0x3) << 4) | (c2 >> 4)];
        *r++ = take > 1 ? basis_64[((c2 & 0xF) << 2) | (c3 >> 6)] : '=';
        *r++ = take > 2 ? basis_64[c3 & 0x3F] : '=';
        str += take;
        len -= take;
        ++groups_on_line;
    }
    if (r != SvPVX(out)) {
        std::memcpy(r, eol, eollen);
        r += eollen;
    }
    xs_return_one(args, finish_result(out, r));
}

// decode_base64(sv)
void XS_MIME__Base64_decode_base64(CV*) {
    const XsArgs args = xs_begin();
    STRLEN len = 0;
    const U8* str = reinterpret_cast<const U8*>(Zarn_sv_2pvbyte(args[0], &len));
    const U8* const end = str + len;
    const STRLEN most = len / 4 * 3 + len % 4 * 3 / 4;

    SV* out = new_result(most ? most : 1);
    char* r = SvPVX(out);
    while (str < end) {
        U8 c[4];
        int n = 0;
        do {
            const U8 v = index_64.value[*str++];
            if (v != XX) c[n++] = v;
        } while (n < 4 && str < end);
        if (n < 4) {
            if (n && minus_w()) Zarn_warn("Premature end of base64 data");
            if (n < 2) break;
            if (n == 2) c[2] = EQ;
            c[3] = EQ;
        }
        if (c[0] == EQ || c[1] == EQ) {
            if (minus_w()) Zarn_warn("Premature padding of base64 data");
            break;
        }
        *r++ = static_cast<char>((c[0] << 2) | ((c[1] & 0x30) >> 4));
        if (c[2] == EQ) break;
        *r++ = static_cast<char>(((c[1] & 0x0F) << 4) | ((c[2] & 0x3C) >> 2));
        if (c[3] == EQ) break;
        *r++ = static_cast<char>(((c[2] & 0x03) << 6) | c[3]);
    }
    xs_return_one(args, finish_result(out, r));
}

// ---------------------------------------------------------------- quoted-printable
constexpr STRLEN QP_SOFT_BREAK_AT = 75;  // characters before the "=" of a soft break
constexpr STRLEN QP_ESCAPE_ROOM = 72;    // an escape after this column breaks first

// Tab and the printable bytes from space to "~" other than "=".
constexpr bool qp_plain(U8 c) { return c == '\t' || (c >= ' ' && c <= '~' && c != '='); }
constexpr bool is_blank(U8 c) { return c == ' ' || c == '\t'; }

// The quoted-printable result under construction.
class QpWriter {
public:
    QpWriter(STRLEN inlen, const char* eol, STRLEN eollen)
        : out_(new_result(inlen)), inlen_(inlen), eol_(eol), eollen_(eollen) {}

    void plain(const U8* s, STRLEN n) {
        Zarn_sv_catpvn_flags(out_, reinterpret_cast<const char*>(s), n, 0);
        linelen_ += n;
    }
    void newline() {
        Zarn_sv_catpvn_flags(out_, eol_, eollen_, 0);
        linelen_ = 0;
    }
    void soft_break() {
        Zarn_sv_catpvn_flags(out_, "=", 1, 0);
        newline();
    }
    void escape(U8 c) {
        static constexpr char hex[] = "0123456789ABCDEF";
        const char code[3] = {'=', hex[c >> 4], hex[c & 0xF]};
        Zarn_sv_catpvn_flags(out_, code, 3, 0);
        linelen_ += 3;
    }
    STRLEN linelen() const { return linelen_; }
    bool empty() const { return SvCUR(out_) == 0; }

    // Grows the buffer to the expected final size once it runs nearly full.
    void reserve(STRLEN consumed) {
        if (SvLEN(out_) <= 80 || SvLEN(out_) - SvCUR(out_) >= 3 || consumed == 0) return;
        const unsigned __int128 expected =
            static_cast<unsigned __int128>(SvCUR(out_)) * inlen_ / consumed;
        if (expected < SIZE_MAX) Zarn_sv_grow(out_, static_cast<STRLEN>(expected) + 1);
    }
    SV* result() { return Zarn_sv_2mortal(out_); }

private:
    SV* out_;
    STRLEN inlen_;
    const char* eol_;
    STRLEN eollen_;
    STRLEN linelen_ = 0;
};

// encode_qp(sv, eol, binmode)
void XS_MIME__QuotedPrint_encode_qp(CV*) {
    const XsArgs args = xs_begin();
    SV* sv = args[0];
    Zarn_sv_utf8_downgrade(sv, false);
    STRLEN len = 0;
    const U8* const beg = reinterpret_cast<const U8*>(SvPV(sv, len));
    const U8* const end = beg + len;
    STRLEN eollen = 0;
    const char* eol = line_end(args, 1, eollen);
    const bool binmode = args.items > 2 && Zarn_sv_true(args[2]);

    QpWriter w(len, eol, eollen);
    const U8* p = beg;
    for (;;) {
        const U8* run = p;
        while (p < end && qp_plain(*p)) ++p;
        if (p == end || *p == '\n')
            while (p > run && is_blank(p[-1])) --p;  // trailing blanks get escaped
        STRLEN runlen = static_cast<STRLEN>(p - run);
        if (runlen && eollen) {
            // Room left for what follows the run on this line: nothing
            // before a line end; the "=" of the closing soft break at the end
            // of input; an escape (and perhaps its soft break) otherwise.
            const bool line_ends = p < end && *p == '\n' && !binmode;
            const STRLEN limit = line_ends                          ? 76
                                 : p == end                         ? 75
                                 : (p + 1 == end || p[1] == '\n') ? 73
                                                                    : 72;
            while (w.linelen() + runlen > limit) {
                STRLEN part = w.linelen() < QP_SOFT_BREAK_AT ? QP_SOFT_BREAK_AT - w.linelen() : 0;
                if (part > runlen) part = runlen;
                w.plain(run, part);
                run += part;
                runlen -= part;
                w.soft_break();
            }
        }
        if (runlen) w.plain(run, runlen);

        if (p == end) break;
        if (*p == '\n' && eollen && !binmode) {
            w.newline();
        } else {
            if (eollen && w.linelen() > QP_ESCAPE_ROOM) w.soft_break();
            w.escape(*p);
        }
        ++p;
        w.reserve(static_cast<STRLEN>(p - beg));
    }
    if (!w.empty() && eollen && w.linelen() > 0) w.soft_break();
    xs_return_one(args, w.result());
}

int hex_value(U8 c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// decode_qp(sv)
void XS_MIME__QuotedPrint_decode_qp(CV*) {
    const XsArgs args = xs_begin();
    STRLEN len = 0;
    const U8* str = reinterpret_cast<const U8*>(Zarn_sv_2pvbyte(args[0], &len));
    const U8* const end = str + len;

    SV* out = new_result(len ? len : 1);
    char* r = SvPVX(out);
    const U8* blanks = nullptr;  // start of a pending run of spaces and tabs
    auto flush_blanks = [&](const U8* upto) {
        if (!blanks) return;
        std::memcpy(r, blanks, static_cast<size_t>(upto - blanks));
        r += upto - blanks;
        blanks = nullptr;
    };
    while (str < end) {
        const U8 c = *str;
        if (is_blank(c)) {
            if (!blanks) blanks = str;
            ++str;
        } else if (c == '\r' && str + 1 < end && str[1] == '\n') {
            ++str;
        } else if (c == '\n') {
            blanks = nullptr;
            *r++ = static_cast<char>(*str++);
        } else {
            flush_blanks(str);
            if (c != '=') {
                *r++ = static_cast<char>(*str++);
                continue;
            }
            if (str + 2 < end && hex_value(str[1]) >= 0 && hex_value(str[2]) >= 0) {
                *r++ = static_cast<char>(hex_value(str[1]) << 4 | hex_value(str[2]));
                str += 3;
                continue;
            }
            const U8* q = str + 1;
            while (q < end && is_blank(*q)) ++q;
            if (q < end && *q == '\n')
                str = q + 1;
            else if (q + 1 < end && q[0] == '\r' && q[1] == '\n')
                str = q + 2;
            else
                *r++ = static_cast<char>(*str++);
        }
    }
    flush_blanks(end);
    xs_return_one(args, finish_result(out, r));
}



constexpr XsSub NATIVE_SUBS[] = {
    {"MIME::Base64::encode_base64", XS_MIME__Base64_encode_base64, "$;$", {1, XS_UNBOUNDED, "sv, ..."}},
    {"MIME::Base64::decode_base64", XS_MIME__Base64_decode_base64, "$", {1, 1, "sv"}},
    {"MIME::QuotedPrint::encode_qp", XS_MIME__QuotedPrint_encode_qp, "$;$$", {1, XS_UNBOUNDED, "sv, ..."}},
    {"MIME::QuotedPrint::decode_qp", XS_MIME__QuotedPrint_decode_qp, "$", {1, 1, "sv"}},
};

}  // namespace

extern "C" void boot_MIME__Base64(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<NATIVE_SUBS>(MODULE_FILE);
    xs_boot_end(args);
}
