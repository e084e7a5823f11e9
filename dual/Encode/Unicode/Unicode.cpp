// Encode::Unicode: UTF-16, UCS-2 and UTF-32 in either byte order, or with
// the order taken from a byte-order mark.  The encoding objects are hashes
// made by the script half: "Name", "size" (2 or 4), "endian" ("n", "N",
// "v", "V", or empty for BOM-driven), "ucs2", and "renewed" for an object a
// layer owns, which keeps the byte order it settles on under "endian".
#include <cstdint>
#include <cstring>

#include "zarn.h"
#include "xsub.h"
#include "../utf8_scan.h"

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

// Units of one width and byte order, read in place: the fast path for an
// object whose size agrees with its endian letter.
struct UnitCodec {
    STRLEN width;  // 2 or 4; 0 when the object takes the general path
    bool big;

    static UnitCodec of(STRLEN size, char endian) {
        const STRLEN width = unit_width(endian);
        return {width == size ? width : 0, endian == 'n' || endian == 'N'};
    }
    UV read(const U8* s) const {
        if (width == 2) return big ? (UV{s[0]} << 8) | s[1] : (UV{s[1]} << 8) | s[0];
        return big ? (UV{s[0]} << 24) | (UV{s[1]} << 16) | (UV{s[2]} << 8) | s[3]
                   : (UV{s[3]} << 24) | (UV{s[2]} << 16) | (UV{s[1]} << 8) | s[0];
    }
};

// Writes a character below U+10000 in UTF-8.
U8* put_bmp_utf8(U8* d, UV ch) {
    if (ch < 0x80) {
        *d++ = static_cast<U8>(ch);
    } else if (ch < 0x800) {
        *d++ = static_cast<U8>(0xC0 | (ch >> 6));
        *d++ = static_cast<U8>(0x80 | (ch & 0x3F));
    } else {
        *d++ = static_cast<U8>(0xE0 | (ch >> 12));
        *d++ = static_cast<U8>(0x80 | ((ch >> 6) & 0x3F));
        *d++ = static_cast<U8>(0x80 | (ch & 0x3F));
    }
    return d;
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

// Appends the characters of the run of 2-byte units at s that need no
// judgement (no surrogate, nothing illegal), while the room reserved keeps
// the margin of 14 bytes past each character; returns where the run ends.
// Eight units below 0x80 are written at a time, as eight bytes written
// whole before the first unit that is not ASCII is known.
template <bool BIG>
const U8* decode_plain_units(SV* result, const U8* s, const U8* e, STRLEN room) {
    U8* const base = reinterpret_cast<U8*>(SvPVX(result));
    U8* d = base + SvCUR(result);
    U8* const limit = room > 14 + 8 ? base + (room - 14 - 8) : base;
    while (e - s >= 2 && d < limit) {
#if ENCODE_SCAN_SSE2
        if (e - s >= 16) {
            __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            if (BIG) units = _mm_or_si128(_mm_slli_epi16(units, 8), _mm_srli_epi16(units, 8));
            const __m128i wide = _mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xFF80)));
            const int narrow = _mm_movemask_epi8(_mm_cmpeq_epi16(wide, _mm_setzero_si128()));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(units, units));
            const int ascii = narrow == 0xFFFF ? 8 : __builtin_ctz(static_cast<unsigned>(~narrow)) / 2;
            s += 2 * ascii;
            d += ascii;
            if (ascii == 8) continue;
        }
#endif
        const UV u = BIG ? (UV{s[0]} << 8) | s[1] : (UV{s[1]} << 8) | s[0];
        if (u >= 0xD800 && (u <= 0xDFFF || is_illegal(u))) break;
        d = put_bmp_utf8(d, u);
        s += 2;
    }
    SvCUR(result) = static_cast<STRLEN>(d - base);
    return s;
}

// Writes one unit of width W in the byte order BIG.
template <STRLEN W, bool BIG>
inline U8* put_unit(U8* d, UV v) {
    for (STRLEN i = 0; i < W; ++i) d[i] = static_cast<U8>((v >> (8 * (BIG ? W - 1 - i : i))) & 0xFF);
    return d + W;
}

// Writes the units of the ASCII bytes from s to run (all below 0x80).
template <STRLEN W, bool BIG>
inline U8* put_ascii_units(U8* d, const U8* s, const U8* run) {
    while (s < run) d = put_unit<W, BIG>(d, *s++);
    return d;
}

// Writes the run of characters at s that need no judgement straight into
// the result, one unit each: well-formed scalar values, below U+10000 for
// 2-byte units.  Returns where the run ends.  The result holds room for four
// bytes per input byte, which no character here exceeds.  With 2-byte units
// the units of sixteen bytes are written whole before it is known where the
// ASCII among them ends: at most two bytes per input byte are written before
// them, so their 32 bytes stay inside that room.
template <STRLEN W, bool BIG>
const U8* encode_plain_run_of(SV* result, const U8* s, const U8* e) {
    U8* d = reinterpret_cast<U8*>(SvPVX(result)) + SvCUR(result);
    while (s < e) {
#if ENCODE_SCAN_SSE2
        if (W == 2 && e - s >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            const __m128i zero = _mm_setzero_si128();
            __m128i* out = reinterpret_cast<__m128i*>(d);
            _mm_storeu_si128(out, BIG ? _mm_unpacklo_epi8(zero, bytes) : _mm_unpacklo_epi8(bytes, zero));
            _mm_storeu_si128(out + 1, BIG ? _mm_unpackhi_epi8(zero, bytes) : _mm_unpackhi_epi8(bytes, zero));
            const int high = _mm_movemask_epi8(bytes);
            const int ascii = high ? __builtin_ctz(static_cast<unsigned>(high)) : 16;
            s += ascii;
            d += 2 * ascii;
            if (ascii == 16) continue;
        }
#endif
        if (*s < 0x80) {
            const U8* run = encode_scan::ascii_run_end(s + 1, e);
            d = put_ascii_units<W, BIG>(d, s, run);
            s = run;
            continue;
        }
        UV cp = 0;
        const STRLEN len = encode_scan::scalar_utf8(s, e, &cp);
        if (!len || (W == 2 && cp > 0xFFFF)) break;
        d = put_unit<W, BIG>(d, cp);
        s += len;
    }
    SvCUR(result) = static_cast<STRLEN>(d - reinterpret_cast<U8*>(SvPVX(result)));
    return s;
}

const U8* encode_plain_run(SV* result, const U8* s, const U8* e, const UnitCodec& fast) {
    if (fast.width == 2)
        return fast.big ? encode_plain_run_of<2, true>(result, s, e) : encode_plain_run_of<2, false>(result, s, e);
    return fast.big ? encode_plain_run_of<4, true>(result, s, e) : encode_plain_run_of<4, false>(result, s, e);
}

// Gives back slack above 42 bytes of a result that the caller keeps.
void shrink(SV* result) {
    if (SvOOK(result) || !SvLEN(result) || SvLEN(result) - SvCUR(result) <= 42) return;
    SvPVX(result) = static_cast<char*>(Zarn_safesysrealloc(SvPVX(result), SvCUR(result) + 1));
    SvLEN(result) = SvCUR(result) + 1;
}

// The immortal undefined value stands for an empty string that may change.
SV* source_value(SV* sv) { return sv == &ZN_sv_undef ? Zarn_sv_2mortal(Zarn_newSVpvn("", 0)) : sv; }

STRLEN check_of(const XsArgs& args) { return args.items > 2 ? static_cast<STRLEN>(SvIV(args[2])) : 0; }

void XS_Encode__Unicode_decode_xs(CV*) {
    const XsArgs args = xs_begin();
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
    const UnitCodec fast = UnitCodec::of(o.size, o.endian);
    auto next_unit = [&] {
        if (!fast.width) return enc_unpack(&s, e, o.size, o.endian);
        s += fast.width;
        return fast.read(s - fast.width);
    };
    while (static_cast<STRLEN>(e - s) >= o.usize && (o.size || s < e)) {
        if (fast.width == 2) {
            s = fast.big ? decode_plain_units<true>(result, s, e, room) : decode_plain_units<false>(result, s, e, room);
            if (static_cast<STRLEN>(e - s) < o.usize) break;
        }
        const U8* const unit_start = s;
        const UV u = next_unit();
        UV ch = u;
        bool replaced = false;
        if (is_surrogate(u)) {
            if (o.size == 4 || is_ucs2()) {
                if (check) Zarn_croak("%-p:no surrogates allowed %lx", o.name, static_cast<unsigned long>(u));
                if (static_cast<STRLEN>(e - s) >= o.usize) next_unit();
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
                const UV lo = next_unit();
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
        U8* after = ch < 0x10000 ? put_bmp_utf8(d, ch) : Zarn_uvuni_to_utf8_flags(d, ch, QUIET_ENCODE);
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

void XS_Encode__Unicode_encode_xs(CV*) {
    const XsArgs args = xs_begin();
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
    const UnitCodec fast = UnitCodec::of(o.size, o.endian);
    while (s < e && UTF8SKIP(s) <= static_cast<STRLEN>(e - s)) {
        if (fast.width) {
            s = encode_plain_run(result, s, e, fast);
            if (s == e || UTF8SKIP(s) > static_cast<STRLEN>(e - s)) break;
        }
        UV cp = 0;
        STRLEN len = fast.width ? encode_scan::scalar_utf8(s, e, &cp) : 0;
        if (!len) {
            cp = Zarn_utf8n_to_uvuni(s, static_cast<STRLEN>(e - s), &len, ENCODE_DECODER_FLAGS);
            if (!len || len == UTF8_BAD_LENGTH) len = 1;
        }
        s += len;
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
    *SvEND(result) = '\0';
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

constexpr XsSub SUBS[] = {
    {"Encode::Unicode::decode_xs", XS_Encode__Unicode_decode_xs, nullptr, {2, 3, "obj, str, check = 0"}},
    {"Encode::Unicode::encode_xs", XS_Encode__Unicode_encode_xs, nullptr, {2, 3, "obj, utf8, check = 0"}},
};

extern "C" void boot_Encode__Unicode(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<SUBS>(MODULE_FILE);
    xs_boot_end(args);
}
