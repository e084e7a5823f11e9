// Encode::Unicode: UTF-16, UCS-2 and UTF-32 in either byte order, or with
// the order taken from a byte-order mark.  The encoding objects are hashes
// made by the script half: "Name", "size" (2 or 4), "endian" ("n", "N",
// "v", "V", or empty for BOM-driven), "ucs2", and "renewed" for an object a
// layer owns, which keeps the byte order it settles on under "endian".
#include <cstring>

#include "zarn.h"
#include "xsub.h"

namespace {

constexpr char MODULE_FILE[] = "Unicode.cpp";
constexpr char MODULE_VERSION[] = "2.07";
constexpr char PACKAGE[] = "Encode::Unicode";

constexpr int CHECK_DIE_ON_ERR = 0x1;
constexpr int CHECK_WARN_ON_ERR = 0x2;
constexpr int CHECK_LEAVE_SRC = 0x8;
constexpr STRLEN LAYER_CALL_LENGTH = 1024;  // the :encoding layer's buffer size
constexpr UV BOM = 0xFEFF;
constexpr UV REPLACEMENT = 0xFFFD;
// Surrogates and U+FFFF come through as code points, for the unit rules
// below to judge; malformed sequences are reported by the decoder.
constexpr U32 ENCODE_DECODER_FLAGS = UTF8_ACCEPT_SURROGATE | UTF8_ACCEPT_FFFF;
constexpr U32 QUIET_ENCODE = UNICODE_ACCEPT_SURROGATE | UNICODE_ACCEPT_FDD0 | UNICODE_ACCEPT_FFFF |
                             UNICODE_ACCEPT_SUPER;

bool is_surrogate(UV u) { return u >= 0xD800 && u <= 0xDFFF; }
bool is_low_surrogate(UV u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Bytes of one unit for an endian letter, 0 for an unknown letter.
STRLEN unit_width(char endian) {
    switch (endian) {
    case 'n': case 'v': return 2;
    case 'N': case 'V': return 4;
    default: return 0;
    }
}

// Reads one unit at *cur and advances past it.
UV enc_unpack(const U8** cur, const U8* end, STRLEN size, char endian) {
    const STRLEN width = unit_width(endian);
    const STRLEN left = static_cast<STRLEN>(end - *cur);
    if (left < size || (width && left < width)) Zarn_croak("Partial character %c", endian ? endian : '?');
    const U8* s = *cur;
    UV v;
    switch (endian) {
    case 'n': v = (UV{s[0]} << 8) | s[1]; break;
    case 'N': v = (UV{s[0]} << 24) | (UV{s[1]} << 16) | (UV{s[2]} << 8) | s[3]; break;
    case 'v': v = (UV{s[1]} << 8) | s[0]; break;
    case 'V': v = (UV{s[3]} << 24) | (UV{s[2]} << 16) | (UV{s[1]} << 8) | s[0]; break;
    default: Zarn_croak("Unknown endian %c", endian ? endian : '?');
    }
    *cur = s + width;
    return v;
}

}  // namespace

// Appends one unit of `value` to the result in the order of the letter.
extern "C" void enc_pack(SV* result, STRLEN size, char endian, UV value) {
    const STRLEN width = unit_width(endian);
    if (!width) Zarn_croak("Unknown endian %c", endian ? endian : '?');
    (void)size;
    // Room is reserved by the callers; an object whose size and letter
    // disagree must still not write past the buffer.
    if (SvCUR(result) + width + 1 > SvLEN(result)) Zarn_sv_grow(result, SvCUR(result) + width + 1);
    U8* d = reinterpret_cast<U8*>(SvPVX(result)) + SvCUR(result);
    for (STRLEN i = 0; i < width; ++i) {
        const STRLEN shift = 8 * (endian == 'n' || endian == 'N' ? width - 1 - i : i);
        d[i] = static_cast<U8>((value >> shift) & 0xFF);
    }
    SvCUR(result) += width;
    d[width] = '\0';
}

namespace {

bool big_endian(char endian) { return endian == 'n' || endian == 'N'; }

// Writes the run of ASCII characters starting at *s as units of width bytes
// (2 or 4) in the byte order of the letter, and advances *s past it.
void pack_ascii_run(SV* result, const U8** s, const U8* e, STRLEN width, char endian) {
    const U8* r = *s;
    while (r < e && *r < 0x80) ++r;
    const STRLEN n = static_cast<STRLEN>(r - *s);
    if (SvCUR(result) + n * width + 1 > SvLEN(result)) Zarn_sv_grow(result, SvCUR(result) + n * width + 1);
    U8* d = reinterpret_cast<U8*>(SvPVX(result)) + SvCUR(result);
    std::memset(d, 0, n * width);
    const STRLEN at = big_endian(endian) ? width - 1 : 0;
    for (const U8* p = *s; p < r; ++p, d += width) d[at] = *p;
    *d = '\0';
    SvCUR(result) += n * width;
    *s = r;
}

// The number of units of width bytes at s, in the byte order of the letter,
// that hold ASCII characters.
STRLEN ascii_units(const U8* s, const U8* e, STRLEN width, char endian) {
    const STRLEN at = big_endian(endian) ? width - 1 : 0;
    STRLEN n = 0;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (width == 2) {  // four units a step: each its ASCII byte and a zero byte
        const uint64_t not_ascii = at ? 0x80FF80FF80FF80FFULL : 0xFF80FF80FF80FF80ULL;
        for (uint64_t word; e - s >= 8; s += 8, n += 4) {
            std::memcpy(&word, s, 8);
            if (word & not_ascii) break;
        }
    }
#endif
    for (; static_cast<STRLEN>(e - s) >= width; s += width, ++n) {
        if (s[at] >= 0x80) break;
        for (STRLEN i = 0; i < width; ++i)
            if (i != at && s[i]) return n;
    }
    return n;
}

// The entries of an encoding object.
struct UnicodeObject {
    HV* hv;
    SV* name;
    STRLEN size;    // bytes per unit as given (may be 0)
    STRLEN usize;   // at least 1, for sizing
    char endian;    // 0: from the BOM
    bool renewed;

    SV* entry(const char* key) const {
        if (!hv) return nullptr;
        SV** slot = hv_fetch(hv, key, static_cast<I32>(strlen(key)), false);
        return slot ? *slot : nullptr;
    }
    bool ucs2() const {
        SV* v = entry("ucs2");
        return v && Zarn_sv_true(v);
    }
    // Keeps the byte order chosen for a layer's stream.
    void settle(char letter) {
        endian = letter;
        if (renewed && hv) hv_store(hv, "endian", 6, Zarn_newSVpvn(&letter, 1), 0);
    }
};

UnicodeObject read_object(SV* obj) {
    UnicodeObject o{};
    if (SvROK(obj) && SvTYPE(SvRV(obj)) == SVt_PVHV) o.hv = reinterpret_cast<HV*>(SvRV(obj));
    SV* name = o.entry("Name");
    o.name = name ? name : Zarn_sv_2mortal(Zarn_newSVpvn("", 0));
    SV* size = o.entry("size");
    const IV given = size ? SvIV(size) : 0;
    o.size = given > 0 ? static_cast<STRLEN>(given) : 0;
    o.usize = o.size ? o.size : 1;
    SV* endian = o.entry("endian");
    if (endian && SvOK(endian)) {
        STRLEN len = 0;
        const char* s = SvPV(endian, len);
        o.endian = len ? s[0] : 0;
    }
    SV* renewed = o.entry("renewed");
    o.renewed = renewed && Zarn_sv_true(renewed);
    return o;
}

// A character not allowed in interchange: xxFFFE, xxFFFF, U+FDD0-U+FDEF.
bool is_illegal(UV ch) { return (ch & 0xFFFE) == 0xFFFE || (ch >= 0xFDD0 && ch <= 0xFDEF); }

// Gives back slack above 42 bytes of a result that the caller keeps.
void shrink(SV* result) {
    if (SvOOK(result) || !SvLEN(result) || SvLEN(result) - SvCUR(result) <= 42) return;
    SvPVX(result) = static_cast<char*>(Zarn_safesysrealloc(SvPVX(result), SvCUR(result) + 1));
    SvLEN(result) = SvCUR(result) + 1;
}

// The immortal undefined value stands for an empty string that may change.
SV* source_value(SV* sv) { return sv == &ZN_sv_undef ? Zarn_sv_2mortal(Zarn_newSVpvn("", 0)) : sv; }

STRLEN check_of(const XsArgs& args) { return args.items > 2 ? static_cast<STRLEN>(SvIV(args[2])) : 0; }

void XS_Encode__Unicode_decode_xs(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items < 2 || args.items > 3) Zarn_croak_xs_usage(cv, "obj, str, check = 0");
    UnicodeObject o = read_object(args[0]);
    SV* str = source_value(args[1]);
    const IV check = static_cast<IV>(check_of(args));
    SV* result = Zarn_sv_2mortal(Zarn_newSVpvn("", 0));
    SvUTF8_on(result);
    STRLEN ulen = 0;
    const U8* s = reinterpret_cast<const U8*>(SvPOK(str) && !SvUTF8(str) ? SvPV(str, ulen)
                                                                          : Zarn_sv_2pvbyte(str, &ulen));
    const U8* const e = s + ulen;
    const bool layer_call = ulen == LAYER_CALL_LENGTH;

    if (!o.endian && ulen >= o.size && o.size) {
        const UV bom = enc_unpack(&s, e, o.size, o.size == 4 ? 'N' : 'n');
        if (bom == BOM)
            o.settle(o.size == 4 ? 'N' : 'n');
        else if ((o.size == 2 && bom == 0xFFFE) || (o.size == 4 && bom == 0xFFFE0000))
            o.settle(o.size == 4 ? 'V' : 'v');
        else
            Zarn_croak("%-p:Unrecognised BOM %lx", o.name, static_cast<unsigned long>(bom));
    }

    STRLEN room = layer_call ? ulen / o.usize * 13 + 1 : ulen / o.usize + 14;
    Zarn_sv_grow(result, room);
    bool ucs2_known = false, ucs2 = false;
    auto is_ucs2 = [&] {
        if (!ucs2_known) ucs2 = o.ucs2(), ucs2_known = true;
        return ucs2;
    };
    const STRLEN width = unit_width(o.endian);
    while (static_cast<STRLEN>(e - s) >= o.usize && (o.size || s < e)) {
        if (width && width == o.size) {
            if (const STRLEN n = ascii_units(s, e, width, o.endian)) {
                if (SvCUR(result) + n + 15 > SvLEN(result)) Zarn_sv_grow(result, SvCUR(result) + n + 15);
                room = SvLEN(result);
                char* d = SvPVX(result) + SvCUR(result);
                const STRLEN at = big_endian(o.endian) ? width - 1 : 0;
                for (STRLEN i = 0; i < n; ++i, s += width) d[i] = static_cast<char>(s[at]);
                SvCUR(result) += n;
                continue;
            }
        }
        const U8* const unit_start = s;
        const UV u = enc_unpack(&s, e, o.size, o.endian);
        UV ch = u;
        bool replaced = false;
        if (is_surrogate(u)) {
            if (o.size == 4 || is_ucs2()) {
                if (check) Zarn_croak("%-p:no surrogates allowed %lx", o.name, static_cast<unsigned long>(u));
                if (static_cast<STRLEN>(e - s) >= o.usize) enc_unpack(&s, e, o.size, o.endian);
                ch = REPLACEMENT;
                replaced = true;
            } else if (is_low_surrogate(u)) {
                if (check) Zarn_croak("%-p:Malformed HI surrogate %lx", o.name, static_cast<unsigned long>(u));
                ch = REPLACEMENT;
                replaced = true;
            } else if (static_cast<STRLEN>(e - s) < o.usize || static_cast<STRLEN>(e - s) < unit_width(o.endian)) {
                s = unit_start;  // the pair's second half has not arrived yet
                break;
            } else {
                const UV lo = enc_unpack(&s, e, o.size, o.endian);
                if (is_low_surrogate(lo)) {
                    ch = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                } else {
                    if (check) Zarn_croak("%-p:Malformed LO surrogate %lx", o.name, static_cast<unsigned long>(u));
                    ch = REPLACEMENT;
                    replaced = true;
                }
            }
        }
        if (!replaced && is_illegal(ch)) {
            if (check) Zarn_croak("%-p:Unicode character %lx is illegal", o.name, static_cast<unsigned long>(ch));
            ch = REPLACEMENT;
        }
        if (room < SvCUR(result) + 14) {
            const STRLEN units = static_cast<STRLEN>(e - s) / o.usize;
            const STRLEN more = units * 13 < units + 8388608 ? units * 13 : units + 8388608;
            Zarn_sv_grow(result, SvLEN(result) + more + UTF8_MAXBYTES + 1);
            room = SvLEN(result);
        }
        U8* d = reinterpret_cast<U8*>(SvPVX(result)) + SvCUR(result);
        U8* after = Zarn_uvuni_to_utf8_flags(d, ch, QUIET_ENCODE);
        SvCUR(result) += static_cast<STRLEN>(after - d);
    }
    *SvEND(result) = '\0';
    if (s < e && (check & CHECK_WARN_ON_ERR)) Zarn_warner(packWARN(WARN_UTF8), "%-p:Partial character", o.name);
    if (check && !(check & CHECK_LEAVE_SRC)) {
        const STRLEN rest = static_cast<STRLEN>(e - s);
        if (rest) {
            Zarn_sv_setpvn(str, reinterpret_cast<const char*>(s), rest);
        } else if (SvPOK(str)) {
            SvCUR(str) = 0;
            *SvPVX(str) = '\0';
        } else {
            Zarn_sv_setpvn(str, "", 0);
        }
        SvSETMAGIC(str);
    }
    if (!layer_call) shrink(result);
    xs_return_one(args, result);
}

void XS_Encode__Unicode_encode_xs(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items < 2 || args.items > 3) Zarn_croak_xs_usage(cv, "obj, utf8, check = 0");
    UnicodeObject o = read_object(args[0]);
    SV* utf8 = source_value(args[1]);
    const IV check = static_cast<IV>(check_of(args));
    SV* result = Zarn_sv_2mortal(Zarn_newSVpvn("", 0));
    STRLEN ulen = 0;
    const U8* s = reinterpret_cast<const U8*>(Zarn_sv_2pvutf8(utf8, &ulen));
    const U8* const e = s + ulen;
    const bool layer_call = ulen == LAYER_CALL_LENGTH;
    if (ulen >= SIZE_MAX / 8 - 1) Zarn_croak("%s", ZN_memory_wrap);
    Zarn_sv_grow(result, (ulen + 1) * (o.usize > 4 ? o.usize : 4) + 1);

    if (!o.endian) {
        o.settle(o.size == 4 ? 'N' : 'n');
        enc_pack(result, o.size, o.endian, BOM);
    }
    bool ucs2_known = false, ucs2 = false;
    auto is_ucs2 = [&] {
        if (!ucs2_known) ucs2 = o.ucs2(), ucs2_known = true;
        return ucs2;
    };
    const STRLEN width = unit_width(o.endian);
    while (s < e && UTF8SKIP(s) <= static_cast<STRLEN>(e - s)) {
        if (*s < 0x80 && width) {
            pack_ascii_run(result, &s, e, width, o.endian);
            continue;
        }
        STRLEN len = 0;
        const UV cp = Zarn_utf8n_to_uvuni(s, static_cast<STRLEN>(e - s), &len, ENCODE_DECODER_FLAGS);
        s += len && len != UTF8_BAD_LENGTH ? len : 1;
        if (o.size != 4) {
            if (is_surrogate(cp)) {
                enc_pack(result, o.size, o.endian, REPLACEMENT);
            } else if ((cp > 0xFFFF && is_ucs2()) || cp > 0x10FFFF) {
                if (check)
                    Zarn_croak("%-p:code point \"\\x{%lx}\" too high", o.name, static_cast<unsigned long>(cp));
                enc_pack(result, o.size, o.endian, REPLACEMENT);
            } else if (cp > 0xFFFF) {
                enc_pack(result, o.size, o.endian, ((cp - 0x10000) >> 10) + 0xD800);
                enc_pack(result, o.size, o.endian, (cp & 0x3FF) + 0xDC00);
            } else {
                enc_pack(result, o.size, o.endian, cp);
            }
        } else {
            enc_pack(result, o.size, o.endian, cp);
        }
    }
    if (s < e) {
        if (check & (CHECK_DIE_ON_ERR | CHECK_LEAVE_SRC))
            Zarn_croak("%-p:partial character is not allowed when CHECK = 0x%lu", o.name,
                       static_cast<unsigned long>(check));
        if (check) {
            Zarn_sv_setpvn(utf8, reinterpret_cast<const char*>(s), static_cast<STRLEN>(e - s));
            SvUTF8_on(utf8);
        }
    } else if (check && !(check & CHECK_LEAVE_SRC)) {
        if (SvPOK(utf8) && SvPVX(utf8)) {
            SvCUR(utf8) = 0;
            *SvPVX(utf8) = '\0';
        } else {
            Zarn_sv_setpvn(utf8, "", 0);
        }
    }
    if (!layer_call) shrink(result);
    SvSETMAGIC(utf8);
    xs_return_one(args, result);
}

}  // namespace

extern "C" void boot_Encode__Unicode(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    Zarn_newXS("Encode::Unicode::decode_xs", XS_Encode__Unicode_decode_xs, MODULE_FILE);
    Zarn_newXS("Encode::Unicode::encode_xs", XS_Encode__Unicode_encode_xs, MODULE_FILE);
    xs_boot_end(args);
}
