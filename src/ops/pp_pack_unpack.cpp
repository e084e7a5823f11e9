// The unpack engine: one handler per group of template letters, chosen
// through a table by the dispatch loop of S_unpack_rec.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "ops/pp_pack_internal.h"
#include "interp/interp.h"
#include "value/numeric.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/sv_format.h"
#include "value/unicode.h"
#include "value/utf8.h"
#include "vm/scope.h"
#include "base/util.h"

namespace pack {

namespace {

// ================================================================ reading the data in character mode

// A character taken as a byte: above 255 it wraps, with a warning.
U8 uni_to_byte(const char** s, const char* end, I32 datumtype) {
    UV val;
    STRLEN retlen;
    if (!decode_one(*s, end, char_mode_decode_flags(), val, retlen))
        Zarn_croak("Malformed UTF-8 string in '%c' format in unpack", letter_of(datumtype));
    if (val >= 0x100) {
        Zarn_ck_warner(packWARN(WARN_UNPACK), "Character in '%c' format wrapped in unpack", letter_of(datumtype));
        val &= 0xff;
    }
    *s += retlen;
    return static_cast<U8>(val);
}

// The 6-bit value of the next uuencoded character; false (0, nothing read)
// at one that is not.
bool next_uni_uu(const char** s, const char* end, I32* out) {
    UV val;
    STRLEN retlen;
    if (*s < end && decode_one(*s, end, UTF8_QUIET_CHECK | (Zarn_ckwarn(packWARN(WARN_UTF8)) ? 0 : UTF8_ACCEPT_ANY), val, retlen) &&
        val < 0x100 && val >= ' ' && val <= '`') {
        *out = ZN_uudmap[val] & 077;
        *s += retlen;
        return true;
    }
    *out = 0;
    return false;
}

// The signed value of an integer field of size bytes.
inline IV sign_extend(U64 v, unsigned size) {
    if (size < 8) {
        const U64 sign = U64(1) << (8 * size - 1);
        if (v & sign) v |= ~((sign << 1) - 1);
    }
    return static_cast<IV>(v);
}

// ================================================================ BER beyond 64 bits

// Decimal text times 128 plus m (the value may be replaced by a longer one).
SV* S_mul128(SV* sv, U8 m) {
    STRLEN len;
    char* s = SvPV(sv, len);
    if (len < 4 || std::memcmp(s, "0000", 4) != 0) {
        SV* fresh = Zarn_newSVpvn("0000000000", 10);
        Zarn_sv_catsv_flags(fresh, sv, 0);
        Zarn_sv_free(sv);
        sv = fresh;
        s = SvPV(sv, len);
    }
    char* t = s + len - 1;
    while (t > s && !*t) --t;  // a recorded trailing NUL
    unsigned carry = m;
    while (t > s) {
        const unsigned i = static_cast<unsigned>(*t - '0') * 128 + carry;
        *t-- = static_cast<char>('0' + i % 10);
        carry = i / 10;
    }
    return sv;
}

inline bool is_uu_char(U8 c) { return c >= ' ' && c <= '`'; }

// ================================================================ values and checksums

inline void push_value(SV* sv) {
    SV** sp = stack_extend(ZN_stack_sp, 1);
    *++sp = Zarn_sv_2mortal(sv);
    ZN_stack_sp = sp;
}

struct Checksum {
    I32 bits = 0;  // 0: no checksum active
    UV iv = 0;
    NV nv = 0;
    void add_signed(IV v) {
        if (bits > 64)
            nv += static_cast<NV>(v);
        else
            iv += static_cast<UV>(v);
    }
    void add_unsigned(UV v) {
        if (bits > 64)
            nv += static_cast<NV>(v);
        else
            iv += v;
    }
};

// Pushes the checksum of the letter just read and ends it.
void push_checksum(Checksum& ck, I32 datumtype) {
    const U8 letter = letter_of(datumtype);
    const bool as_float = std::strchr("fFdD", letter) != nullptr ||
                          (ck.bits > 64 && std::strchr("cCsSiIlLnNUWvVqQjJaAZ", letter) != nullptr);
    if (as_float) {
        NV m = static_cast<NV>(1u << (ck.bits & 15));
        for (I32 w = ck.bits; w >= 16; w -= 16) m *= 65536.0;
        NV sum = ck.nv;
        if (std::isfinite(sum) && std::isfinite(m)) {
            // Reduce first: adding m to a huge negative sum would never end.
            sum = std::fmod(sum, m);
            if (sum < 0) sum += m;
            NV whole;
            sum = std::modf(sum / m, &whole) * m;
        }
        push_value(Zarn_newSVnv(sum));
    } else {
        UV v = ck.iv;
        if (ck.bits < 64) v &= (UV(1) << ck.bits) - 1;
        push_value(Zarn_newSVuv(v));
    }
    ck.bits = 0;
}

// ================================================================ the state of a pass

// One pass over a template (or one repetition of a group), as the letter
// handlers see it.
struct Unpacker {
    TemplateCursor* symptr;
    const char* s;  // read position
    const char* strbeg;
    const char* strend;
    bool utf8;  // the data is read as characters
    U32 decode_flags;
    Checksum ck;
    I32 datumtype;         // the symbol's code
    int howlen;            // count kind of the symbol as written (a '/' keeps it)
    I64 len;               // its count
    bool explicit_length;  // false when a '/' gave the count
};

// The next character (in character mode) or byte.
inline UV read_char(const Unpacker& u, const char*& s) {
    if (!u.utf8) return static_cast<U8>(*s++);
    UV val;
    STRLEN retlen;
    if (!decode_one(s, u.strend, u.decode_flags, val, retlen)) Zarn_croak("Malformed UTF-8 string in unpack");
    s += retlen;
    return val;
}

// The next byte; in character mode a character taken as a byte.
inline U8 read_byte(const Unpacker& u, const char*& s) {
    return u.utf8 ? uni_to_byte(&s, u.strend, u.datumtype) : static_cast<U8>(*s++);
}

// The next n bytes into buf; false (nothing read) when fewer remain.
inline bool read_bytes(const Unpacker& u, const char*& s, U8* buf, size_t n) {
    if (u.utf8) return uni_to_bytes(&s, u.strend, buf, n, u.datumtype);
    if (u.strend - s < static_cast<ptrdiff_t>(n)) return false;
    std::memcpy(buf, s, n);
    s += n;
    return true;
}

// A value read: summed under a checksum, else pushed.
inline void take_unsigned(Unpacker& u, UV v) {
    if (u.ck.bits)
        u.ck.add_unsigned(v);
    else
        push_value(Zarn_newSVuv(v));
}
inline void take_signed(Unpacker& u, IV v) {
    if (u.ck.bits)
        u.ck.add_signed(v);
    else
        push_value(Zarn_newSViv(v));
}
inline void take_float(Unpacker& u, NV v) {
    if (u.ck.bits)
        u.ck.nv += v;
    else
        push_value(Zarn_newSVnv(v));
}

// Clamps the count of a fixed-size letter to the data left and makes room
// for the values it will push.
void reserve_for_values(Unpacker& u) {
    const U8 props = props_of(u.datumtype);
    if (!props) return;
    const I64 size = props & PROP_SIZE_MASK;
    const I64 howmany = (u.strend - u.s) / size;
    if (u.len > howmany) u.len = howmany;
    if (!u.ck.bits || (props & PROP_NO_CHECKSUM)) {
        if (u.len && (u.symptr->flags & TF_ONE_ITEM)) u.len = 1;
        ZN_stack_sp = stack_extend(ZN_stack_sp, u.len);
        Zarn_tmps_grow(static_cast<I32>(u.len));
    }
}

// '%': the next letter's values are summed instead of pushed.
void start_checksum(Unpacker& u) {
    // Past 1024 bits the modulus is no longer a finite float, so a larger
    // count (up to what a '/' takes from the data) gives the same checksum.
    u.ck.bits = u.howlen == COUNT_NONE ? 16 : static_cast<I32>(std::min<I64>(u.len, 2048));
    u.ck.iv = 0;
    u.ck.nv = 0;
}

// ================================================================ groups and positions

// '(': the group's template, count times (at most once for a scalar result).
// A '*' count, and a count that a '/' took from the data, stop the
// repetitions once one ends at the end of the string, as a counted item
// stops at the end of its data; a count from the data is at most the
// string's length, as a '*' count is.  A repetition that leaves the
// position where it was and pushes nothing ends them too: every later one
// would do the same nothing.
void unpack_group(Unpacker& u) {
    TemplateCursor* const symptr = u.symptr;
    TemplateCursor saved = *symptr;
    const U32 group_modifiers = static_cast<U32>(u.datumtype & MOD_BYTEORDER) & ~symptr->flags;
    symptr->flags |= group_modifiers;
    symptr->limit = saved.group_last;
    I64 len = u.len;
    if (!u.explicit_length) len = std::min<I64>(len, u.strend - u.strbeg);
    if (symptr->flags & TF_ONE_ITEM) len = len ? 1 : 0;
    ++symptr->depth;
    symptr->outer = &saved;
    while (len-- > 0) {
        symptr->cursor = saved.group_first;
        if (u.utf8)
            symptr->flags |= TF_CHAR_MODE;
        else
            symptr->flags &= ~TF_CHAR_MODE;
        const char* const from = u.s;
        const I32 pushed = S_unpack_rec(symptr, u.s, u.strbeg, u.strend, &u.s);
        if (u.s >= u.strend && (saved.count_kind == COUNT_STAR || !u.explicit_length)) break;
        if (u.s == from && pushed == 0) break;
    }
    saved.flags = symptr->flags & ~group_modifiers;
    *symptr = saved;
}

[[noreturn]] void unpack_lone_slash(Unpacker&) { Zarn_croak("'/' must follow a numeric type in unpack"); }

// '@': to an offset from the start of the innermost group.
void unpack_at(Unpacker& u) {
    const char* s = u.strbeg + u.symptr->group_offset;
    I64 len = u.len;
    if (u.utf8 && !(u.datumtype & MOD_SHRIEK)) {
        while (len > 0) {
            if (s >= u.strend) Zarn_croak("'@' outside of string in unpack");
            s += UTF8SKIP(reinterpret_cast<const U8*>(s));
            --len;
        }
        if (s > u.strend) Zarn_croak("'@' outside of string with malformed UTF-8 in unpack");
    } else {
        if (u.strend - s < len) Zarn_croak("'@' outside of string in unpack");
        s += len;
    }
    u.s = s;
}

// '.': pushes the offset from the start of a group (or of the string).
void unpack_offset(Unpacker& u) {
    const char* const s = u.s;
    const char* from;
    I64 len = u.len;
    if (u.howlen == COUNT_STAR) {
        from = u.strbeg;
    } else if (len <= 0) {
        from = s;
    } else {
        TemplateCursor* group = u.symptr;
        while (--len && group) group = group->outer;
        from = group ? u.strbeg + group->group_offset : u.strbeg;
    }
    const bool chars = u.utf8 && !(u.datumtype & MOD_SHRIEK);
    if (from <= s) {
        const UV d = chars ? utf8_chars(from, s) : static_cast<UV>(s - from);
        push_value(Zarn_newSVuv(d));
    } else {
        const UV d = chars ? utf8_chars(s, from) : static_cast<UV>(from - s);
        push_value(Zarn_newSViv(-static_cast<IV>(d)));
    }
}

// 'x': skips count bytes (characters in character mode).
void unpack_skip(Unpacker& u) {
    const char* s = u.s;
    I64 len = u.len;
    if (u.utf8) {
        while (len > 0) {
            if (s >= u.strend) Zarn_croak("'x' outside of string in unpack");
            s += UTF8SKIP(reinterpret_cast<const U8*>(s));
            --len;
        }
        // A character cut short by the end: the position must not pass it.
        if (s > u.strend) Zarn_croak("'x' outside of string in unpack");
    } else {
        if (len > u.strend - s) Zarn_croak("'x' outside of string in unpack");
        s += len;
    }
    u.s = s;
}

// 'x!': skips forward to a multiple of count.
void unpack_align_forward(Unpacker& u) {
    if (u.len <= 0) return;
    const size_t done = u.utf8 ? utf8_chars(u.strbeg, u.s) : static_cast<size_t>(u.s - u.strbeg);
    const I64 r = static_cast<I64>(done % static_cast<size_t>(u.len));
    if (r == 0) return;
    u.len -= r;
    unpack_skip(u);
}

// 'X': backs up count bytes (characters in character mode).
void unpack_back(Unpacker& u) {
    const char* s = u.s;
    I64 len = u.len;
    if (u.utf8) {
        while (len > 0) {
            if (s <= u.strbeg) Zarn_croak("'X' outside of string in unpack");
            --s;
            while (s > u.strbeg && UTF8_IS_CONTINUATION(static_cast<U8>(*s))) --s;
            --len;
        }
    } else {
        if (len > s - u.strbeg) Zarn_croak("'X' outside of string in unpack");
        s -= len;
    }
    u.s = s;
}

// 'X!': backs up to a multiple of count.
void unpack_align_back(Unpacker& u) {
    if (u.len <= 0) return;
    if (u.utf8) {
        const char* hop = u.strbeg;
        const char* last = u.strbeg;
        I64 n = 0;
        while (hop < u.s) {
            hop += UTF8SKIP(reinterpret_cast<const U8*>(hop));
            if (++n == u.len) {
                n = 0;
                last = hop;
            }
        }
        if (last > u.s) Zarn_croak("Malformed UTF-8 string in unpack");
        u.s = last;
        return;
    }
    u.len = (u.s - u.strbeg) % u.len;
    unpack_back(u);
}

// ================================================================ characters

// Reads up to count characters (bytes in byte mode), handing each to take.
template <typename Take>
void each_char(Unpacker& u, Take take) {
    const char* s = u.s;
    I64 len = u.len;
    while (len-- > 0 && s < u.strend) take(read_char(u, s));
    u.s = s;
}

// 'W' (and 'C' with a count): character numbers, or bytes in byte mode.
void unpack_chars(Unpacker& u) {
    each_char(u, [&u](UV val) { take_unsigned(u, val); });
}

// 'c': signed bytes; a character above 255 keeps its number less 256.
void unpack_signed_chars(Unpacker& u) {
    each_char(u, [&u](UV val) { take_signed(u, val >= 128 ? static_cast<IV>(val) - 256 : static_cast<IV>(val)); });
}

// 'C': octets; 'C0' switches to character mode on UTF-8 data.
void unpack_octets(Unpacker& u) {
    if (u.len == 0) {
        if (u.explicit_length && u.howlen != COUNT_STAR) u.utf8 = (u.symptr->flags & TF_STRING_UTF8) != 0;
        return;
    }
    unpack_chars(u);
}

// 'U': Unicode characters read as UTF-8; 'U0' switches to byte mode.
void unpack_unicode(Unpacker& u) {
    if (u.len == 0) {
        if (u.explicit_length && u.howlen != COUNT_STAR) {
            if (!(u.symptr->flags & TF_STRING_UTF8)) Zarn_croak("U0 mode on a byte string");
            u.utf8 = false;
        }
        return;
    }
    const char* s = u.s;
    const char* const strend = u.strend;
    I64 len = u.len;
    const U32 uflags = Zarn_ckwarn(packWARN(WARN_UTF8)) ? 0 : UTF8_ACCEPT_ANY_VALUE;
    while (len-- > 0 && s < strend) {
        UV auv;
        STRLEN retlen;
        if (u.utf8) {
            U8 result[UTF8_MAXBYTES + 1];
            const char* ptr = s;
            if (!uni_to_bytes(&ptr, strend, result, 1, 'U')) break;
            const size_t need = UTF8SKIP(result);
            if (need > 1 && !uni_to_bytes(&ptr, strend, result + 1, need - 1, 'U')) break;
            if (!decode_one(reinterpret_cast<const char*>(result), reinterpret_cast<const char*>(result) + need,
                            uflags, auv, retlen))
                Zarn_croak("Malformed UTF-8 string in unpack");
            s = ptr;
        } else {
            if (!decode_one(s, strend, uflags, auv, retlen)) Zarn_croak("Malformed UTF-8 string in unpack");
            s += retlen;
        }
        take_unsigned(u, auv);
    }
    u.s = s;
}

// ================================================================ strings

// 'a', 'A' and 'Z'.
void unpack_string(Unpacker& u) {
    const char* const s = u.s;
    const char* const strend = u.strend;
    I64 len = u.len;
    if (u.ck.bits) {
        // Summed as the character numbers of the field.
        if (len > strend - s) u.len = strend - s;
        unpack_chars(u);
        return;
    }
    const bool utf8 = u.utf8;
    if (utf8) {
        const char* hop = s;
        I64 l = len;
        while (l > 0 && hop < strend) {
            hop += UTF8SKIP(reinterpret_cast<const U8*>(hop));
            --l;
        }
        if (hop > strend) Zarn_croak("Malformed UTF-8 string in unpack");
        len = hop - s;
    } else if (len > strend - s) {
        len = strend - s;
    }
    const U8 letter = letter_of(u.datumtype);
    const U32 flags = u.symptr->flags;
    SV* sv;
    if (letter == 'Z') {
        const char* ptr = s;
        const char* const end = s + len;
        while (ptr < end && *ptr) ++ptr;
        sv = Zarn_newSVpvn(s, static_cast<STRLEN>(ptr - s));
        if (u.howlen == COUNT_STAR) len = (ptr - s) + (ptr < strend ? 1 : 0);
    } else if (letter == 'A') {
        I64 keep = len;
        if (utf8 && (flags & TF_WAS_UTF8)) {
            I64 i = len - 1;
            for (; i >= 0; --i) {
                const U8 c = static_cast<U8>(s[i]);
                if (c == 0 || UTF8_IS_CONTINUATION(c)) continue;
                if (!Zarn_is_utf8_space(reinterpret_cast<const U8*>(s + i))) break;
            }
            keep = i >= 0 ? i + static_cast<I64>(UTF8SKIP(reinterpret_cast<const U8*>(s + i))) : 0;
            if (keep > len) Zarn_croak("Malformed UTF-8 string in unpack");
        } else {
            while (keep > 0 && (s[keep - 1] == 0 || is_blank(s[keep - 1]))) --keep;
        }
        sv = Zarn_newSVpvn(s, static_cast<STRLEN>(keep));
    } else {
        sv = Zarn_newSVpvn(s, static_cast<STRLEN>(len));
    }
    if (utf8) {
        SvUTF8_on(sv);
        if (!(flags & TF_WAS_UTF8)) (void)Zarn_sv_utf8_downgrade(sv, false);
    }
    push_value(sv);
    u.s = s + len;
}

// A new string value with room for the digits of a bit or hex string.
SV* new_digits(I64 len) {
    SV* sv = Zarn_newSV(static_cast<STRLEN>(len ? len : 1));
    SvPOK_on(sv);
    return sv;
}

// Ends the digits at str and pushes their string.
void push_digits(SV* sv, char* str) {
    *str = '\0';
    SvCUR(sv) = static_cast<STRLEN>(str - SvPVX(sv));
    push_value(sv);
}

// Walks len digits of the data, per_byte (a power of two) to each byte,
// handing take the byte and the digit's place in it; character data may
// end early.
template <typename Take>
void each_digit(const Unpacker& u, const char*& s, I64 len, unsigned per_byte, Take take) {
    U8 byte = 0;
    for (I64 i = 0; i < len; ++i) {
        const unsigned at = static_cast<unsigned>(i) & (per_byte - 1);
        if (at == 0) {
            if (u.utf8 && s >= u.strend) break;
            byte = read_byte(u, s);
        }
        take(byte, at);
    }
}

// 'b' and 'B': bit strings; under a checksum the bits set are counted.
void unpack_bits(Unpacker& u) {
    const char* s = u.s;
    const char* const strend = u.strend;
    I64 len = u.len;
    if (u.howlen == COUNT_STAR || len > (strend - s) * 8) len = (strend - s) * 8;
    const bool low_first = letter_of(u.datumtype) == 'b';
    if (u.ck.bits) {
        while (len >= 8 && s < strend) {
            u.ck.iv += static_cast<U8>(ZN_bitcount[read_byte(u, s)]);
            len -= 8;
        }
        if (len > 0 && s < strend) {
            U8 bits = read_byte(u, s);
            while (len-- > 0) {
                if (low_first) {
                    if (bits & 1) ++u.ck.iv;
                    bits >>= 1;
                } else {
                    if (bits & 0x80) ++u.ck.iv;
                    bits = static_cast<U8>(bits << 1);
                }
            }
        }
        u.s = s;
        return;
    }
    SV* sv = new_digits(len);
    char* str = SvPVX(sv);
    each_digit(u, s, len, 8, [&str, low_first](U8 byte, unsigned at) {
        *str++ = ((low_first ? byte >> at : byte >> (7 - at)) & 1) ? '1' : '0';
    });
    push_digits(sv, str);
    u.s = s;
}

// 'h' and 'H': hex strings; a checksum only skips them.
void unpack_hex(Unpacker& u) {
    const char* s = u.s;
    const char* const strend = u.strend;
    I64 len = u.len;
    if (u.howlen == COUNT_STAR || len > (strend - s) * 2) len = (strend - s) * 2;
    const bool low_first = letter_of(u.datumtype) == 'h';
    SV* sv = u.ck.bits ? nullptr : new_digits(len);
    char* str = sv ? SvPVX(sv) : nullptr;
    each_digit(u, s, len, 2, [&str, low_first](U8 byte, unsigned at) {
        const bool low_nybble = low_first ? at == 0 : at == 1;
        if (str) *str++ = ZN_hexdigit[(low_nybble ? byte : byte >> 4) & 15];
    });
    if (sv) push_digits(sv, str);
    u.s = s;
}

// 'u': uudecoding; a checksum decodes and discards.
void unpack_uu(Unpacker& u) {
    const char* s = u.s;
    const char* const strend = u.strend;
    SV* sv = nullptr;
    if (!u.ck.bits) {
        const STRLEN room = static_cast<STRLEN>(strend - s) * 3 / 4;
        sv = Zarn_newSV(room);
        // An empty string all the same: terminated, so that a '/'
        // reading its count never runs past the buffer.
        Zarn_sv_setpvn(sv, "", 0);
    }
    auto append = [&](const U8* hunk, I32 n) {
        if (sv) Zarn_sv_catpvn_flags(sv, reinterpret_cast<const char*>(hunk), static_cast<STRLEN>(n), 0);
    };
    if (u.utf8) {
        I32 L;
        while (next_uni_uu(&s, strend, &L)) {
            while (L > 0) {
                I32 a, b, c, d;
                next_uni_uu(&s, strend, &a);
                next_uni_uu(&s, strend, &b);
                next_uni_uu(&s, strend, &c);
                next_uni_uu(&s, strend, &d);
                const U8 hunk[3] = {static_cast<U8>((a << 2) | (b >> 4)), static_cast<U8>((b << 4) | (c >> 2)),
                                    static_cast<U8>((c << 6) | d)};
                append(hunk, L > 3 ? 3 : L);
                L -= 3;
            }
            if (s < strend && *s == '\n') {
                ++s;
            } else if (s < strend) {
                const char* ptr = s + UTF8SKIP(reinterpret_cast<const U8*>(s));
                if (ptr < strend && *ptr == '\n') s = ptr + 1;
            }
        }
    } else {
        auto next6 = [&]() -> I32 {
            if (s < strend && is_uu_char(static_cast<U8>(*s))) return ZN_uudmap[static_cast<U8>(*s++)] & 077;
            return 0;
        };
        while (s < strend && static_cast<U8>(*s) > ' ' && static_cast<U8>(*s) <= '`') {
            I32 L = ZN_uudmap[static_cast<U8>(*s++)] & 077;
            while (L > 0) {
                const I32 a = next6(), b = next6(), c = next6(), d = next6();
                const U8 hunk[3] = {static_cast<U8>((a << 2) | (b >> 4)), static_cast<U8>((b << 4) | (c >> 2)),
                                    static_cast<U8>((c << 6) | d)};
                append(hunk, L > 3 ? 3 : L);
                L -= 3;
            }
            if (s < strend && *s == '\n')
                ++s;
            else if (s + 1 < strend && s[1] == '\n')
                s += 2;
        }
    }
    if (sv) push_value(sv);
    u.s = s;
}

// ================================================================ numbers

// Reads up to count fields of a numeric letter, handing the bits of each
// to take.
template <typename Take>
void each_field(Unpacker& u, Take take) {
    const NumericKind nk = numeric_kind(u.datumtype);
    const bool big = is_big_endian(u.datumtype);
    const char* s = u.s;
    I64 len = u.len;
    while (len-- > 0) {
        U8 buf[8];
        if (!read_bytes(u, s, buf, nk.size)) break;
        take(nk, load_uint(buf, nk.size, big));
    }
    u.s = s;
}

// The integer letters s S i I l L q Q j J n N v V.
void unpack_integer(Unpacker& u) {
    each_field(u, [&u](const NumericKind& nk, U64 bits) {
        if (nk.is_signed)
            take_signed(u, sign_extend(bits, nk.size));
        else
            take_unsigned(u, bits);
    });
}

// The floating letters f d F.
void unpack_float(Unpacker& u) {
    each_field(u, [&u](const NumericKind& nk, U64 bits) {
        NV v;
        if (nk.size == 4) {
            const U32 b32 = static_cast<U32>(bits);
            float f;
            std::memcpy(&f, &b32, 4);
            v = f;
        } else {
            std::memcpy(&v, &bits, 8);
        }
        take_float(u, v);
    });
}

// 'w': BER compressed integers; beyond 64 bits they go on in decimal text.
void unpack_ber(Unpacker& u) {
    const char* s = u.s;
    const char* const strend = u.strend;
    I64 len = u.len;
    UV auv = 0;
    U32 bytes = 0;
    while (len > 0 && s < strend) {
        U8 ch = read_byte(u, s);
        auv = (auv << 7) | (ch & 0x7f);
        if (ch < 0x80) {
            bytes = 0;
            push_value(Zarn_newSVuv(auv));
            --len;
            auv = 0;
            continue;
        }
        if (++bytes >= 8) {
            SV* sv = Zarn_newSVpvf("%.*lu", 20, static_cast<unsigned long>(auv));
            while (s < strend) {
                ch = read_byte(u, s);
                sv = S_mul128(sv, ch & 0x7f);
                if (!(ch & 0x80)) {
                    bytes = 0;
                    break;
                }
            }
            const char* t = SvPVX(sv);
            while (*t == '0' && t[1]) ++t;
            Zarn_sv_chop(sv, t);
            push_value(sv);
            --len;
            auv = 0;
        }
    }
    if (s >= strend && bytes) Zarn_croak("Unterminated compressed integer in unpack");
    u.s = s;
}

// ================================================================ pointers

// The address that eight bytes of the data hold.
const char* read_address(const Unpacker& u, const U8* buf) {
    return reinterpret_cast<const char*>(static_cast<uintptr_t>(load_uint(buf, 8, is_big_endian(u.datumtype))));
}

// 'p': NUL-terminated strings behind addresses pack handed out (undef for
// any other address).
void unpack_pointer(Unpacker& u) {
    const char* s = u.s;
    I64 len = u.len;
    while (len-- > 0) {
        U8 buf[8];
        if (!read_bytes(u, s, buf, 8)) break;
        const char* addr = read_address(u, buf);
        SV* owner = registered_buffer(addr, 1);
        push_value(owner ? Zarn_newSVpvn(addr, std::strlen(addr)) : Zarn_newSV(0));
    }
    u.s = s;
}

// 'P': a block of count bytes.
void unpack_block_pointer(Unpacker& u) {
    if (u.howlen == COUNT_STAR) Zarn_croak("'P' must have an explicit size in unpack");
    U8 buf[8];
    if (!read_bytes(u, u.s, buf, 8)) return;
    const char* addr = read_address(u, buf);
    SV* owner = registered_buffer(addr, static_cast<STRLEN>(u.len));
    push_value(owner ? Zarn_newSVpvn(addr, static_cast<STRLEN>(u.len)) : Zarn_newSV(0));
}

[[noreturn]] void unpack_invalid(Unpacker& u) {
    Zarn_croak("Invalid type '%c' in unpack", letter_of(u.datumtype));
}

// ================================================================ the letter table

using UnpackHandler = void (*)(Unpacker&);

constexpr std::array<UnpackHandler, LETTER_SLOTS> make_unpack_table() {
    std::array<UnpackHandler, LETTER_SLOTS> t{};
    t.fill(unpack_invalid);
#define UNPACK_COLUMN(letters, base, props, pack_fn, unpack_fn) set_letters(t, letters, base, unpack_fn);
    PACK_LETTER_ROWS(UNPACK_COLUMN)
#undef UNPACK_COLUMN
    return t;
}
constexpr std::array<UnpackHandler, LETTER_SLOTS> UNPACK_HANDLERS = make_unpack_table();

// After a letter followed by '/': its last value becomes the count of the
// next symbol, which is read into the cursor.
void take_length_count(Unpacker& u, bool was_beyond, I32 values_pushed) {
    TemplateCursor* const symptr = u.symptr;
    if (values_pushed <= 0) Zarn_croak("'/' must follow a numeric type in unpack");
    if (!S_next_symbol(symptr)) Zarn_croak("Code missing after '/' in unpack");
    if (symptr->count_kind == COUNT_NUMBER) Zarn_croak("Count after length/code in unpack");
    if (was_beyond) Zarn_croak("length/code after end of string in unpack");
    SV* top = *ZN_stack_sp--;
    const IV count = SvIV(top);
    if (count < 0) Zarn_croak("Negative '/' count in unpack");
    u.datumtype = symptr->code;
    u.len = count;
    u.explicit_length = false;
    if (letter_of(u.datumtype) == 'P' && symptr->count_kind == COUNT_STAR)
        Zarn_croak("'P' must have an explicit size in unpack");
}

}  // namespace

I32 S_unpack_rec(TemplateCursor* symptr, const char* s, const char* strbeg, const char* strend, const char** new_s) {
    const I32 start_sp = static_cast<I32>(ZN_stack_sp - ZN_stack_base);
    auto pushed = [start_sp]() { return static_cast<I32>(ZN_stack_sp - ZN_stack_base) - start_sp; };
    Unpacker u;  // the symbol's fields are set for each symbol
    u.symptr = symptr;
    u.s = s;
    u.strbeg = strbeg;
    u.strend = strend;
    u.utf8 = (symptr->flags & TF_CHAR_MODE) != 0;
    u.decode_flags = char_mode_decode_flags();
    symptr->group_offset = static_cast<size_t>(s - strbeg);

    while (S_next_symbol(symptr)) {
        u.datumtype = symptr->code;
        if ((symptr->flags & TF_ONE_ITEM) && pushed() == 1 && letter_of(u.datumtype) != '/') break;
        u.howlen = symptr->count_kind;
        u.len = u.howlen == COUNT_STAR ? static_cast<I64>(strend - strbeg) : symptr->count;
        u.explicit_length = true;
        // Once for the symbol, and once more for each '/' that gives the
        // next symbol its count.
        for (;;) {
            const bool beyond = u.s >= strend;
            reserve_for_values(u);
            const size_t slot = letter_slot(u.datumtype);
            if (slot == '%') {
                start_checksum(u);
                break;
            }
            UNPACK_HANDLERS[slot](u);
            if (u.ck.bits) push_checksum(u.ck, u.datumtype);
            if (!(symptr->flags & TF_SLASH)) break;
            take_length_count(u, beyond, pushed());
        }
    }
    if (new_s) *new_s = u.s;
    return pushed();
}

}  // namespace pack
