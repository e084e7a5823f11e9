// Character and case operators: sprintf, ord, chr, crypt, ucfirst and
// lcfirst, uc, lc and quotemeta.
//
// Byte strings follow one of three rule sets chosen by the statement's
// hints: the locale's toupper/tolower (result tainted), Latin-1 (bytes
// 0x80-0xFF are characters), or ASCII only.  UTF-8 strings use the Unicode
// case mappings.
#include <array>
#include <cctype>
#include <cstring>

#include <crypt.h>

#include "ops/pp.h"
#include "value/taint.h"
#include "value/unicode.h"
#include "value/utf8.h"
#include "base/util.h"

using namespace ppb;

namespace {

// Built at compile time. A-Z and 0xC0-0xDE move up by 0x20, so 0xC9 becomes 0xE9, while 0xD7, the
// multiplication sign, has no case and stays.
constexpr std::array<U8, 256> S_make_latin1_lc() {
    std::array<U8, 256> t{};
    for (int c = 0; c < 256; ++c) {
        const bool upper = (c >= 0x41 && c <= 0x5A) || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
        t[c] = static_cast<U8>(upper ? c + 0x20 : c);
    }
    return t;
}

// The reverse of the lower-case table, leaving out 0xF7, the division sign. An entry of 0xFF is
// not a result but a marker: the upper case does not fit in one byte, and the caller must look at
// the source byte to choose it.
constexpr std::array<U8, 256> S_make_mod_latin1_uc() {
    std::array<U8, 256> t{};
    for (int c = 0; c < 256; ++c) {
        const bool lower = (c >= 0x61 && c <= 0x7A) || (c >= 0xE0 && c <= 0xFE && c != 0xF7);
        t[c] = static_cast<U8>(lower ? c - 0x20 : c);
    }
    t[0xB5] = 0xFF;  // micro sign: upper case U+039C
    t[0xDF] = 0xFF;  // sharp s: upper case "SS"
    return t;        // 0xFF itself (upper case U+0178) maps to the marker too
}

constexpr auto S_latin1_lc = S_make_latin1_lc();
constexpr auto S_mod_latin1_uc = S_make_mod_latin1_uc();

}  // namespace

extern "C" {
// Copies the compile-time table into a plain array with C linkage, four entries per ROW and
// sixteen per ROW16.
const U8 ZN_latin1_lc[256] = {
#define ROW(i) S_latin1_lc[i], S_latin1_lc[i + 1], S_latin1_lc[i + 2], S_latin1_lc[i + 3]
#define ROW16(i) ROW(i), ROW(i + 4), ROW(i + 8), ROW(i + 12)
    ROW16(0),   ROW16(16),  ROW16(32),  ROW16(48),  ROW16(64),  ROW16(80),  ROW16(96),  ROW16(112),
    ROW16(128), ROW16(144), ROW16(160), ROW16(176), ROW16(192), ROW16(208), ROW16(224), ROW16(240),
#undef ROW
#undef ROW16
};
const U8 ZN_mod_latin1_uc[256] = {
#define ROW(i) S_mod_latin1_uc[i], S_mod_latin1_uc[i + 1], S_mod_latin1_uc[i + 2], S_mod_latin1_uc[i + 3]
#define ROW16(i) ROW(i), ROW(i + 4), ROW(i + 8), ROW(i + 12)
    ROW16(0),   ROW16(16),  ROW16(32),  ROW16(48),  ROW16(64),  ROW16(80),  ROW16(96),  ROW16(112),
    ROW16(128), ROW16(144), ROW16(160), ROW16(176), ROW16(192), ROW16(208), ROW16(224), ROW16(240),
#undef ROW
#undef ROW16
};
}

namespace {

// The three rule sets for byte strings.
enum class case_rules { ascii, latin1, locale };

// The order matters: the locale hint wins over the others, and the bytes hint turns the Latin-1
// rules off again, leaving ASCII.
case_rules S_byte_rules() {
    const U32 hints = curcop_hints();
    if (hints & HINT_LOCALE) return case_rules::locale;
    if ((hints & HINT_UNI_8_BIT) && !(hints & HINT_BYTES)) return case_rules::latin1;
    return case_rules::ascii;
}

U8 S_ascii_upper(U8 c) { return (c >= 'a' && c <= 'z') ? static_cast<U8>(c - 32) : c; }
U8 S_ascii_lower(U8 c) { return (c >= 'A' && c <= 'Z') ? static_cast<U8>(c + 32) : c; }

// The parameter is unsigned, as std::tolower needs: a negative char value would be undefined
// there.
U8 S_lower_byte(U8 c, case_rules rules) {
    switch (rules) {
        case case_rules::locale: return static_cast<U8>(std::tolower(c));
        case case_rules::latin1: return ZN_latin1_lc[c];
        default: return S_ascii_lower(c);
    }
}

// A result built from tainted data is tainted, as for every string
// operation; a clean result loses the mark an earlier one left in the target.
void S_taint_result(SV* dest) {
    if (!ZN_tainting) return;
    // Reads the global flag, so whatever taints the expression must do so before this call.
    if (ZN_tainted)
        Zarn_sv_magic(dest, nullptr, ZARN_MAGIC_taint, nullptr, 0);
    else if (SvMAGICAL(dest))
        Zarn_sv_untaint(dest);
}

// Locale results depend on outside data: the expression is tainted, and so
// the result is when the operator ends (S_taint_result).
void S_taint_locale_result() { ZN_tainted = true; }

// A case operator's source: get-magic, then the string; an undefined
// operand warns once and reads as the empty string.
const U8* S_case_source(SV* source, STRLEN& len) {
    if (SvOK(source)) return reinterpret_cast<const U8*>(SvPV_flags(source, len, SV_CONST_RETURN));
    if (Zarn_ckwarn(WARN_UNINITIALIZED)) Zarn_report_uninit(source);
    len = 0;
    return reinterpret_cast<const U8*>("");
}

// True only for a value that is both a pad temporary and a mortal and is not read-only. The case
// operators then change it in place instead of copying it.
bool S_mortal_pad_temp(const SV* sv) {
    return (sv->sv_flags & (SVs_PADTMP | SVs_TEMP | SVf_READONLY)) == (SVs_PADTMP | SVs_TEMP);
}

// The target as a plain string of at least need bytes; returns its buffer.
U8* S_string_target(SV* targ, STRLEN need) {
    if (SvTYPE(targ) < SVt_PV) Zarn_sv_upgrade(targ, SVt_PV);
    U8* d = reinterpret_cast<U8*>(Zarn_sv_grow(targ, need));
    string_only(targ, false);
    return d;
}

// Makes sure the destination's buffer holds need bytes; d is kept at the
// same offset.
void S_ensure(SV* dest, U8*& d, STRLEN need) {
    // need is the size of the whole buffer with its NUL, not the extra room wanted. d is passed by
    // reference because growing can move the buffer.
    if (SvLEN(dest) >= need) return;
    const STRLEN at = static_cast<STRLEN>(d - reinterpret_cast<U8*>(SvPVX(dest)));
    d = reinterpret_cast<U8*>(Zarn_sv_grow(dest, need)) + at;
}

}  // namespace

// ---------------------------------------------------------------- sprintf, ord, chr, crypt

extern "C" OP* Zarn_pp_sprintf(void) {
    OP* o = ZN_op;
    const I32 mark = pop_mark();
    SV** base = ZN_stack_base + mark;
    SV* targ = pad_target(o);
    // The format is the first item above the mark and its arguments follow. The count given to
    // Zarn_do_sprintf includes the format.
    SV* format = base[1];
    if (ZN_tainting && SvMAGICAL(format) && Zarn_sv_tainted(format)) {
        ZN_tainted = true;  // the format is tainted data: the check must see it
        Zarn_taint_proper(nullptr, "sprintf");
    }
    Zarn_do_sprintf(targ, static_cast<I32>(ZN_stack_sp - base), base + 1);
    // Passes taint found on the result on to the whole expression.
    if (ZN_tainting && SvMAGICAL(targ) && Zarn_sv_tainted(targ)) ZN_tainted = true;
    SvSETMAGIC(targ);
    // Worked out again from the mark's index, which holds even if the stack moved while
    // formatting. The one result replaces the format and its arguments.
    SV** sp = ZN_stack_base + mark;
    *++sp = targ;
    ZN_stack_sp = sp;
    return o->next;
}

extern "C" OP* Zarn_pp_ord(void) {
    OP* o = ZN_op;
    SV* argsv = *ZN_stack_sp;
    SV* targ = pad_target(o);
    STRLEN len;
    const U8* s = reinterpret_cast<const U8*>(SvPOK(argsv) ? (len = SvCUR(argsv), SvPVX(argsv))
                                                          : Zarn_sv_2pv_flags(argsv, &len, PV_GET_CONST));
    if (ZN_encoding && SvPOK(argsv) && !is_utf8_text(argsv)) {
        // Recoding changes the string it is given, so it works on a mortal copy and the operand
        // stays as it was. argsv then points to the copy, so the UTF-8 test below looks at the
        // recoded string.
        SV* copy = Zarn_sv_2mortal(Zarn_newSVpvn(reinterpret_cast<const char*>(s), len));
        s = reinterpret_cast<const U8*>(Zarn_sv_recode_to_utf8(copy, ZN_encoding));
        len = SvCUR(copy);
        argsv = copy;
    }
    // An empty string gives 0. Otherwise only the first character counts: the UTF-8 bytes C3 A9
    // give 233, while the same two as a byte string give 195. The length passed on stops the
    // decoder from reading past the string.
    UV code = 0;
    if (len) {
        code = is_utf8_text(argsv)
                   ? Zarn_utf8n_to_uvuni(s, len < UTF8_MAXBYTES ? len : UTF8_MAXBYTES, nullptr,
                                         UTF8_ACCEPT_ANY_VALUE)
                   : *s;
    }
    store_uv(targ, code);
    return unary_result(o, targ);
}

extern "C" OP* Zarn_pp_chr(void) {
    OP* o = ZN_op;
    SV* sv = *ZN_stack_sp;
    SV* targ = pad_target(o);
    const bool bytes = IN_BYTES();
    // The IV test leaves out values flagged as unsigned, whose top bit is not a sign.
    const bool negative = (SvIOK(sv) && !SvIsUV(sv) && SvIVX(sv) < 0) || (SvNOK(sv) && SvNVX(sv) < 0.0);
    UV value;
    if (negative)
        value = bytes ? uv_of(sv) : 0xFFFD;  // the replacement character
    else
        value = uv_of(sv);

    // Under the bytes hint a large value falls to the other branch and keeps its low 8 bits: 300
    // becomes 44. Without the hint 300 becomes the UTF-8 bytes C4 AC.
    if (value > 255 && !bytes) {
        U8* d = S_string_target(targ, UNISKIP(value) + 1);
        U8* end = Zarn_uvchr_to_utf8_flags(d, value, 0);
        *end = '\0';
        SvCUR(targ) = static_cast<STRLEN>(end - d);
        SvUTF8_on(targ);
    } else {
        const char byte = static_cast<char>(value & 0xFF);
        U8* d = S_string_target(targ, 2);
        d[0] = static_cast<U8>(byte);
        d[1] = '\0';
        SvCUR(targ) = 1;
        if (ZN_encoding && !bytes) {
            Zarn_sv_recode_to_utf8(targ, ZN_encoding);
            STRLEN len;
            const U8* s = reinterpret_cast<const U8*>(SvPV(targ, len));
            // Recoding counts as failed if it leaves nothing, malformed UTF-8 or the replacement
            // character, and the plain byte is put back. The validity test must come before the
            // decoding.
            if (len == 0 || !Zarn_is_utf8_string(s, len) || Zarn_utf8_to_uvchr(s, nullptr) == 0xFFFD) {
                Zarn_sv_setpvn(targ, &byte, 1);
                SvUTF8_off(targ);
            }
        }
    }
    S_taint_result(targ);
    return unary_result(o, targ);
}

extern "C" OP* Zarn_pp_crypt(void) {
    OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    SV* salt_sv = sp[0];
    SV* text_sv = sp[-1];
    SV* targ = pad_target(o);
    STRLEN len;
    const char* text = SvPV(text_sv, len);
    if (is_utf8_text(text_sv)) {
        // crypt works on bytes, so UTF-8 text is first turned into one byte per character. That is
        // done on a mortal copy, leaving the operand's own form alone. crypt reads both arguments
        // as C strings and stops at the first NUL.
        SV* copy = Zarn_sv_2mortal(Zarn_newSVpvn(text, len));
        SvUTF8_on(copy);
        Zarn_sv_utf8_downgrade(copy, false);  // dies on a character above 0xFF
        text = SvPV(copy, len);
    }
    STRLEN slen;
    const char* salt = SvPV(salt_sv, slen);
    Zarn_sv_setpv(targ, crypt(text, salt));
    SvSETMAGIC(targ);
    return binary_result(o, targ);
}

// ---------------------------------------------------------------- ucfirst and lcfirst

extern "C" OP* Zarn_pp_ucfirst(void) {
    // Works in three stages: map the first character into tmpbuf, choose between changing the
    // source and filling the pad target, then write the new first character and the unchanged
    // rest.
    OP* o = ZN_op;
    const bool lower = OpTYPE(o) == OP_LCFIRST;
    SV* source = *ZN_stack_sp;
    SvGETMAGIC(source);
    STRLEN slen;
    const U8* s = S_case_source(source, slen);
    // Only a first answer: the mapping below withdraws it when the new first character does not
    // fit exactly over the old one.
    bool inplace = S_mortal_pad_temp(source);
    const bool utf8 = is_utf8_text(source);
    const case_rules rules = S_byte_rules();

    U8 tmpbuf[UTF8_MAXBYTES_CASE + 1];
    // ulen is the byte length of the first character in the source, tlen that of its replacement,
    // and need the size of the whole result with its NUL.
    STRLEN ulen = 0, tlen = 0, need = 1;
    bool becomes_utf8 = false;
    if (slen == 0) {
        need = 1;
    } else if (utf8) {
        Zarn_utf8_to_uvchr(s, &ulen);
        // A malformed first character counts as one byte, so slen - ulen cannot wrap below zero.
        if (ulen == 0 || ulen > slen) ulen = 1;
        if (lower)
            Zarn_to_utf8_lower(s, tmpbuf, &tlen);
        else
            Zarn_to_utf8_title(s, tmpbuf, &tlen);
        if (tlen != ulen) inplace = false;
        // Swapping a 2-byte first character for a 3-byte one in a 5-byte string needs 5 + 1 - 2 +
        // 3 = 7 bytes.
        need = slen + 1 - ulen + tlen;
    } else {
        tlen = 1;
        need = slen + 1;
        const U8 c = *s;
        if (lower) {
            tmpbuf[0] = S_lower_byte(c, rules);
        } else if (rules == case_rules::locale) {
            tmpbuf[0] = static_cast<U8>(std::toupper(c));
        } else if (rules == case_rules::ascii) {
            tmpbuf[0] = S_ascii_upper(c);
        } else if ((tmpbuf[0] = ZN_mod_latin1_uc[c]) == 0xFF) {
            inplace = false;
            if (c == 0xDF) {  // sharp s: title case "Ss", still bytes
                tmpbuf[0] = 'S', tmpbuf[1] = 's', tlen = 2, need = slen + 2;
            } else {  // 0xFF and the micro sign lie outside Latin-1
                tmpbuf[0] = c == 0xFF ? 0xC5 : 0xCE;
                tmpbuf[1] = c == 0xFF ? 0xB8 : 0x9C;
                tlen = 2;
                becomes_utf8 = true;
                // The whole string turns into UTF-8, where a byte takes at most two bytes, plus
                // the NUL.
                need = 2 * slen + 1;
            }
        }
    }

    SV* dest;
    U8* d;
    if (inplace) {
        dest = source;
        STRLEN l;
        // Forcing a string can give the value a different buffer, so s is set again from the
        // result.
        d = reinterpret_cast<U8*>(Zarn_sv_pvn_force_flags(source, &l, 0));
        s = d;
    } else {
        dest = pad_target(o);
        d = S_string_target(dest, need);
        *ZN_stack_sp = dest;
    }

    if (slen == 0) {
        if (!inplace) {
            *d = '\0';
            SvCUR(dest) = 0;
            // S_string_target cleared the flag, so an empty UTF-8 source has to hand it on here.
            if (SvUTF8(source)) SvUTF8_on(dest);
        }
    } else if (utf8) {
        if (inplace) {
            std::memcpy(d, tmpbuf, tlen);
        } else {
            // Here s still points into the source, so the rest is appended from there, skipping
            // the ulen bytes of the old first character.
            Zarn_sv_setpvn(dest, reinterpret_cast<const char*>(tmpbuf), tlen);
            Zarn_sv_catpvn_flags(dest, reinterpret_cast<const char*>(s) + ulen, slen - ulen, SV_GMAGIC);
            SvUTF8_on(dest);
        }
    } else if (becomes_utf8) {
        U8* p = d;
        *p++ = tmpbuf[0];
        *p++ = tmpbuf[1];
        // Starts at 1 because the first byte's replacement is already written. Bytes from 0x80 up
        // must be encoded one by one, since the source is a byte string and the result is UTF-8.
        for (STRLEN i = 1; i < slen; ++i) p = Zarn_uvuni_to_utf8_flags(p, s[i], 0);
        *p = '\0';
        SvCUR(dest) = static_cast<STRLEN>(p - d);
        SvUTF8_on(dest);
    } else {
        // Has to come before S_taint_result below, which marks the result only if the expression
        // is already tainted.
        if (rules == case_rules::locale) S_taint_locale_result();
        if (inplace) {
            *d = tmpbuf[0];
        } else {
            std::memcpy(d, tmpbuf, tlen);
            // Copying slen bytes from s + 1 takes the slen - 1 remaining bytes and the terminator,
            // so the source must end in a NUL.
            std::memcpy(d + tlen, s + 1, slen);  // the rest with its NUL
            SvCUR(dest) = need - 1;
            if (SvUTF8(source)) SvUTF8_on(dest);
        }
    }
    S_taint_result(dest);
    SvSETMAGIC(dest);
    return o->next;
}

// ---------------------------------------------------------------- uc and lc

namespace {

// Common shape of the upper and lower mappings: source, output buffer, output length. It lets one
// loop serve both uc and lc.
typedef UV (*utf8_case_fn)(const U8*, U8*, STRLEN*);

// Maps a UTF-8 source into the destination character by character; the
// buffer grows only when a mapping is longer than its source character.
void S_case_utf8(SV* dest, const U8* s, STRLEN len, utf8_case_fn map) {
    const U8* const send = s + len;
    U8* d = reinterpret_cast<U8*>(SvPVX(dest));
    // Starts by assuming that every mapping keeps its length. Longer ones add the difference and
    // shorter ones take nothing off, so need is never too small for what is still to be written.
    STRLEN need = len + 1;
    U8 tmpbuf[UTF8_MAXBYTES_CASE + 1];
    while (s < send) {
        STRLEN u = UTF8SKIP(s);
        // A character cut off at the end of the string must not carry s past send.
        if (u > static_cast<STRLEN>(send - s)) u = static_cast<STRLEN>(send - s);
        STRLEN m = 0;
        map(s, tmpbuf, &m);
        if (m > u) {
            need += m - u;
            // Grows before the copy. d may come back pointing into a new buffer, at the same
            // offset.
            S_ensure(dest, d, need);
        }
        std::memcpy(d, tmpbuf, m);
        d += m;
        s += u;
    }
    *d = '\0';
    SvCUR(dest) = static_cast<STRLEN>(d - reinterpret_cast<U8*>(SvPVX(dest)));
    SvUTF8_on(dest);
}

// Upper case of a byte string under the Latin-1 rules; the three bytes whose
// upper case is special leave the table loop.  Returns the end of the output.
U8* S_uc_latin1(SV* dest, U8* d, const U8* s, const U8* send) {
    for (; s < send; ++s) {
        const U8 c = ZN_mod_latin1_uc[*s];
        if (c != 0xFF) {
            *d++ = c;
            continue;
        }
        if (*s == 0xDF) {
            // Room for the bytes written, the bytes left, one extra for the second S and the NUL.
            // For 'a', 0xDF, 'b' that is 1 + 2 + 2 = 5, just enough for "ASSB" and its NUL.
            S_ensure(dest, d, static_cast<STRLEN>(d - reinterpret_cast<U8*>(SvPVX(dest))) +
                                  static_cast<STRLEN>(send - s) + 2);
            *d++ = 'S';
            *d++ = 'S';
            continue;
        }
        // 0xB5 or 0xFF: the rest of the work is done in UTF-8.
        *d = '\0';
        // The upgrade converts what the target holds so far, so its length must be right before
        // the call.
        SvCUR(dest) = static_cast<STRLEN>(d - reinterpret_cast<U8*>(SvPVX(dest)));
        // The extra room is two bytes for each source byte left, the most that one can produce
        // below, plus the NUL.
        Zarn_sv_utf8_upgrade_flags_grow(dest, SV_FORCE_UTF8_UPGRADE | SV_GMAGIC,
                                        2 * static_cast<STRLEN>(send - s) + 1);
        // The upgrade can move the buffer and lengthen the text, since earlier bytes from 0x80 up
        // now take two bytes each. The old d is no longer valid.
        d = reinterpret_cast<U8*>(SvPVX(dest)) + SvCUR(dest);
        // s has not moved past the byte that caused the switch, so this loop handles it first.
        for (; s < send; ++s) {
            const U8 m = ZN_mod_latin1_uc[*s];
            if (m < 0x80) {
                *d++ = m;
            } else if (m != 0xFF) {
                d = Zarn_uvuni_to_utf8_flags(d, m, 0);
            } else if (*s == 0xDF) {
                *d++ = 'S', *d++ = 'S';
            } else if (*s == 0xFF) {
                *d++ = 0xC5, *d++ = 0xB8;  // U+0178
            } else {
                *d++ = 0xCE, *d++ = 0x9C;  // U+039C
            }
        }
        // The inner loop has used up the source.
        break;
    }
    return d;
}

OP* S_change_case(bool upper) {
    OP* o = ZN_op;
    SV* source = *ZN_stack_sp;
    SvGETMAGIC(source);
    const case_rules rules = S_byte_rules();
    const bool utf8 = is_utf8_text(source);
    // Changing in place needs a result of the same length. UTF-8 mappings can differ in length,
    // and so can upper case under Latin-1, where 0xDF becomes "SS". Lower case under Latin-1 maps
    // byte to byte and may stay in place.
    const bool inplace = S_mortal_pad_temp(source) && !SvAMAGIC(source) && !utf8 &&
                         !(upper && rules == case_rules::latin1);
    SV* dest;
    const U8* s;
    U8* d;
    STRLEN len;
    if (inplace) {
        dest = source;
        d = reinterpret_cast<U8*>(Zarn_sv_pvn_force_flags(source, &len, 0));
        s = d;
    } else {
        s = S_case_source(source, len);
        dest = pad_target(o);
        // This clears the UTF-8 flag; S_case_utf8 and the upgrade in S_uc_latin1 are what set it
        // again. The room is for a result of equal length, and those two grow the buffer if they
        // need more.
        d = S_string_target(dest, len + 1);
        *ZN_stack_sp = dest;
    }

    if (utf8) {
        S_case_utf8(dest, s, len, upper ? Zarn_to_utf8_upper : Zarn_to_utf8_lower);
    } else if (len) {
        const U8* const send = s + len;
        U8* out = d;
        if (rules == case_rules::locale) {
            // Set before S_taint_result runs at the end, so that this result gets marked.
            S_taint_locale_result();
            for (; s < send; ++s)
                *out++ = static_cast<U8>(upper ? std::toupper(*s) : std::tolower(*s));
        } else if (rules == case_rules::ascii) {
            for (; s < send; ++s) *out++ = upper ? S_ascii_upper(*s) : S_ascii_lower(*s);
        } else if (upper) {
            out = S_uc_latin1(dest, out, s, send);
        } else {
            for (; s < send; ++s) *out++ = ZN_latin1_lc[*s];
        }
        // In place, the length and the final NUL are already right.
        if (dest != source) {
            *out = '\0';
            // Measured from the current buffer and not from d, because S_uc_latin1 may have moved
            // it.
            SvCUR(dest) = static_cast<STRLEN>(out - reinterpret_cast<U8*>(SvPVX(dest)));
        }
    } else if (dest != source) {
        *d = '\0';
        SvCUR(dest) = 0;
    }
    S_taint_result(dest);
    SvSETMAGIC(dest);
    return o->next;
}

}  // namespace

extern "C" OP* Zarn_pp_uc(void) { return S_change_case(true); }
extern "C" OP* Zarn_pp_lc(void) { return S_change_case(false); }

// ---------------------------------------------------------------- quotemeta

namespace {

bool S_is_word_byte(U8 c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

extern "C" OP* Zarn_pp_quotemeta(void) {
    OP* o = ZN_op;
    SV* sv = *ZN_stack_sp;
    SV* targ = pad_target(o);
    STRLEN len;
    const U8* s = reinterpret_cast<const U8*>(SvPOK(sv) ? (len = SvCUR(sv), SvPVX(sv))
                                                       : Zarn_sv_2pv_flags(sv, &len, PV_GET_CONST));
    const bool utf8 = is_utf8_text(sv);
    // Clears what an earlier result left on the target. The empty case relies on this, while the
    // other branch sets the flag through string_only.
    SvUTF8_off(targ);
    if (len == 0) {
        Zarn_sv_setpvn(targ, "", 0);
    } else {
        // Keeps 2 * len + 1 from wrapping, which would give a buffer far too small.
        if (len > (SIZE_MAX - 1) / 2) Zarn_croak("%s", ZN_memory_wrap);
        // Sized for the worst case, a backslash before every byte. "a.b" gets 7 bytes and uses 5,
        // "a\.b" and its NUL.
        U8* const start = S_string_target(targ, 2 * len + 1);
        U8* d = start;
        const U8* const send = s + len;
        while (s < send) {
            if (utf8 && *s >= 0x80) {  // a multi-byte character is copied unchanged
                STRLEN u = UTF8SKIP(s);
                // A character cut short at the end copies only the bytes that are there.
                if (u > static_cast<STRLEN>(send - s)) u = static_cast<STRLEN>(send - s);
                std::memcpy(d, s, u);
                d += u, s += u;
                continue;
            }
            // In a byte string, bytes from 0x80 up are not word bytes either, so they get a
            // backslash. Only in UTF-8 strings are they passed over above.
            if (!S_is_word_byte(*s)) *d++ = '\\';
            *d++ = *s++;
        }
        *d = '\0';
        SvCUR(targ) = static_cast<STRLEN>(d - start);
        // Comes after the loop because S_string_target left the target marked as bytes. The result
        // is of the same kind as the source.
        string_only(targ, utf8);
    }
    S_taint_result(targ);
    SvSETMAGIC(targ);
    return unary_result(o, targ);
}
