// Unicode classification and case mapping of characters beyond the byte
// range, the printable display of UTF-8 strings, and the case-insensitive
// comparison of strings either of which may be UTF-8.
#include "value/unicode.h"

#include <cstdio>
#include <cstring>

#include "value/hv.h"
#include "interp/interp.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "base/util.h"

extern "C" {
// Each slot starts null and is filled by the first test or mapping that needs it, then reused by
// later calls, so a table is built at most once per slot unless the build croaks.
SV* ZN_utf8_alnum = nullptr;
SV* ZN_utf8_idstart = nullptr;
SV* ZN_utf8_idcont = nullptr;
SV* ZN_utf8_alpha = nullptr;
SV* ZN_utf8_ascii = nullptr;
SV* ZN_utf8_space = nullptr;
SV* ZN_utf8_zarn_space = nullptr;
SV* ZN_utf8_zarn_word = nullptr;
SV* ZN_utf8_digit = nullptr;
SV* ZN_utf8_posix_digit = nullptr;
SV* ZN_utf8_upper = nullptr;
SV* ZN_utf8_lower = nullptr;
SV* ZN_utf8_cntrl = nullptr;
SV* ZN_utf8_graph = nullptr;
SV* ZN_utf8_print = nullptr;
SV* ZN_utf8_punct = nullptr;
SV* ZN_utf8_xdigit = nullptr;
SV* ZN_utf8_mark = nullptr;
SV* ZN_utf8_X_begin = nullptr;
SV* ZN_utf8_X_extend = nullptr;
SV* ZN_utf8_X_prepend = nullptr;
SV* ZN_utf8_X_non_hangul = nullptr;
SV* ZN_utf8_X_L = nullptr;
SV* ZN_utf8_X_LV = nullptr;
SV* ZN_utf8_X_LVT = nullptr;
SV* ZN_utf8_X_T = nullptr;
SV* ZN_utf8_X_V = nullptr;
SV* ZN_utf8_X_LV_LVT_V = nullptr;
// The mapping slots hold tables whose entries are code points, not bits, so they can't be shared
// with the property slots above.
SV* ZN_utf8_toupper = nullptr;
SV* ZN_utf8_totitle = nullptr;
SV* ZN_utf8_tolower = nullptr;
SV* ZN_utf8_tofold = nullptr;
}

// Internal re-encodings of a character that was already decoded: the
// decoder has warned about it if there was anything to say.
constexpr UV ENCODE_QUIETLY =
    UNICODE_ACCEPT_SURROGATE | UNICODE_ACCEPT_FDD0 | UNICODE_ACCEPT_FFFF | UNICODE_ACCEPT_SUPER;

// ---------------------------------------------------------------- property tests
namespace {

// Takes no length, so the caller must have a whole character at p. A zero from the validator means
// no match and returns before any table is loaded.
bool S_is_utf8_common(const U8* p, SV** swash, const char* name) {
    if (!Zarn_is_utf8_char(p)) return false;
    // May load a module and run script code. Zarn_swash_init croaks rather than return anything
    // but a hash reference, so a failed build leaves the slot null and the next call tries again.
    if (!*swash) *swash = Zarn_swash_init("utf8", name, &ZN_sv_undef, 1, 0);
    return Zarn_swash_fetch(*swash, p, true) != 0;
}

}  // namespace

// The slot goes in by address so that the shared helper can fill it on first use.
#define ZARN_UTF8_TEST(fn, slot, name) \
    extern "C" bool Zarn_is_utf8_##fn(const U8* p) { return S_is_utf8_common(p, &slot, name); }

// The third argument decides what is tested, and it doesn't always follow the function name: alnum
// asks for IsWord, and space and zarn_space use two different tables.
ZARN_UTF8_TEST(alnum, ZN_utf8_alnum, "IsWord")
ZARN_UTF8_TEST(alpha, ZN_utf8_alpha, "IsAlpha")
ZARN_UTF8_TEST(ascii, ZN_utf8_ascii, "IsAscii")
ZARN_UTF8_TEST(space, ZN_utf8_space, "IsSpaceZarn")
ZARN_UTF8_TEST(zarn_space, ZN_utf8_zarn_space, "IsZarnSpace")
ZARN_UTF8_TEST(zarn_word, ZN_utf8_zarn_word, "IsZarnWord")
ZARN_UTF8_TEST(digit, ZN_utf8_digit, "IsDigit")
ZARN_UTF8_TEST(posix_digit, ZN_utf8_posix_digit, "IsPosixDigit")
ZARN_UTF8_TEST(upper, ZN_utf8_upper, "IsUppercase")
ZARN_UTF8_TEST(lower, ZN_utf8_lower, "IsLowercase")
ZARN_UTF8_TEST(cntrl, ZN_utf8_cntrl, "IsCntrl")
ZARN_UTF8_TEST(graph, ZN_utf8_graph, "IsGraph")
ZARN_UTF8_TEST(print, ZN_utf8_print, "IsPrint")
ZARN_UTF8_TEST(punct, ZN_utf8_punct, "IsPunct")
ZARN_UTF8_TEST(xdigit, ZN_utf8_xdigit, "IsXDigit")
ZARN_UTF8_TEST(mark, ZN_utf8_mark, "IsM")
ZARN_UTF8_TEST(X_begin, ZN_utf8_X_begin, "_X_Begin")
ZARN_UTF8_TEST(X_extend, ZN_utf8_X_extend, "_X_Extend")
ZARN_UTF8_TEST(X_prepend, ZN_utf8_X_prepend, "GCB=Prepend")
ZARN_UTF8_TEST(X_non_hangul, ZN_utf8_X_non_hangul, "HST=Not_Applicable")
ZARN_UTF8_TEST(X_L, ZN_utf8_X_L, "GCB=L")
ZARN_UTF8_TEST(X_LV, ZN_utf8_X_LV, "GCB=LV")
ZARN_UTF8_TEST(X_LVT, ZN_utf8_X_LVT, "GCB=LVT")
ZARN_UTF8_TEST(X_T, ZN_utf8_X_T, "GCB=T")
ZARN_UTF8_TEST(X_V, ZN_utf8_X_V, "GCB=V")
ZARN_UTF8_TEST(X_LV_LVT_V, ZN_utf8_X_LV_LVT_V, "_X_LV_LVT_V")
#undef ZARN_UTF8_TEST

// "_" is an identifier character whatever the tables say.
extern "C" bool Zarn_is_utf8_idfirst(const U8* p) {
    // The underscore is checked first, so it never causes a table to be built.
    return *p == '_' || S_is_utf8_common(p, &ZN_utf8_idstart, "IdStart");
}
extern "C" bool Zarn_is_utf8_idcont(const U8* p) {
    return *p == '_' || S_is_utf8_common(p, &ZN_utf8_idcont, "IdContinue");
}

// Code-point forms: encode with the encoder's warnings, then test.
#define ZARN_UNI_TEST(fn)                                  \
    extern "C" bool Zarn_is_uni_##fn(UV c) {               \
        U8 tmp[UTF8_MAXBYTES + 1];                         \
        Zarn_uvchr_to_utf8(tmp, c);                        \
        return Zarn_is_utf8_##fn(tmp);                     \
    }                                                      \
    extern "C" bool Zarn_is_uni_##fn##_lc(UV c) { return Zarn_is_uni_##fn(c); }

// The _lc twins call the plain forms and consult no locale.
ZARN_UNI_TEST(alnum)
ZARN_UNI_TEST(idfirst)
ZARN_UNI_TEST(alpha)
ZARN_UNI_TEST(ascii)
ZARN_UNI_TEST(space)
ZARN_UNI_TEST(digit)
ZARN_UNI_TEST(upper)
ZARN_UNI_TEST(lower)
ZARN_UNI_TEST(cntrl)
ZARN_UNI_TEST(graph)
ZARN_UNI_TEST(print)
ZARN_UNI_TEST(punct)
ZARN_UNI_TEST(xdigit)
#undef ZARN_UNI_TEST

// ---------------------------------------------------------------- case mapping
// The special-casing replacement for the encoded character key, written at
// ustrp; 0 when the special hash has none.
namespace {

// Returns the byte length written, where 0 sends the caller on to the plain mapping table. Values
// longer than one byte are copied as they stand, so they must already be encoded; they may hold
// several characters.
STRLEN S_special_case(const char* special, const U8* key, STRLEN keylen, U8* ustrp) {
    HV* hv = Zarn_get_hv(special, 0);
    if (!hv) return 0;
    SV** svp = hv_fetch(hv, reinterpret_cast<const char*>(key), static_cast<I32>(keylen), false);
    if (!svp) return 0;
    STRLEN vlen;
    const char* v = SvPV(*svp, vlen);
    if (!v || vlen == 0) return 0;
    // A single byte is a code point, not encoded text: 0xE9 becomes the two bytes C3 A9. The cast
    // to U8 keeps a signed char from widening into a huge value.
    if (vlen == 1) return static_cast<STRLEN>(Zarn_uvchr_to_utf8(ustrp, static_cast<U8>(v[0])) - ustrp);
    // The hashes are ordinary script data: never copy more than the buffer holds.
    if (vlen > UTF8_MAXBYTES_CASE) Zarn_croak("panic: case mapping too long");
    std::memcpy(ustrp, v, vlen);
    return vlen;
}

}  // namespace

// Tries the special hash, then the mapping table, and finally the character itself. ustrp receives
// the whole result and *lenp its byte length, but the return value is only the first code point:
// if the special hash maps U+00DF to "SS", *lenp is 2 and the result is 0x53.
extern "C" UV Zarn_to_utf8_case(const U8* p, U8* ustrp, STRLEN* lenp, SV** swashp, const char* normal,
                                const char* special) {
    // The input is decoded and re-encoded into this local before ustrp is written, which is what
    // lets callers pass the same buffer as p and ustrp.
    U8 key[UTF8_MAXBYTES + 1];
    const UV uv0 = Zarn_utf8_to_uvchr(p, nullptr);
    const STRLEN keylen = static_cast<STRLEN>(Zarn_uvuni_to_utf8_flags(key, uv0, ENCODE_QUIETLY) - key);

    // The 4 is only a minimum width, since S_swash_get refuses anything but 1, 8, 16 or 32 bits.
    // With none given as 0, code points without a mapping read back as 0.
    if (!*swashp) *swashp = Zarn_swash_init("utf8", normal, &ZN_sv_undef, 4, 0);

    STRLEN len = 0;
    // Below 0x100 only U+00DF consults the special hash; an entry there for, say, U+00E9 would be
    // ignored.
    if (special && (uv0 == 0xDF || uv0 > 0xFF)) len = S_special_case(special, key, keylen, ustrp);
    if (!len && *swashp) {
        const UV mapped = Zarn_swash_fetch(*swashp, key, true);
        if (mapped)
            len = static_cast<STRLEN>(Zarn_uvuni_to_utf8_flags(ustrp, mapped, ENCODE_QUIETLY) - ustrp);
    }
    // Without a mapping the character maps to itself, so ustrp holds a character for the final
    // decode.
    if (!len) len = static_cast<STRLEN>(Zarn_uvuni_to_utf8_flags(ustrp, uv0, ENCODE_QUIETLY) - ustrp);

    if (lenp) *lenp = len;
    return Zarn_utf8_to_uvchr(ustrp, nullptr);
}

extern "C" UV Zarn_to_utf8_upper(const U8* p, U8* ustrp, STRLEN* lenp) {
    return Zarn_to_utf8_case(p, ustrp, lenp, &ZN_utf8_toupper, "ToUpper", "utf8::ToSpecUpper");
}
extern "C" UV Zarn_to_utf8_title(const U8* p, U8* ustrp, STRLEN* lenp) {
    return Zarn_to_utf8_case(p, ustrp, lenp, &ZN_utf8_totitle, "ToTitle", "utf8::ToSpecTitle");
}
extern "C" UV Zarn_to_utf8_lower(const U8* p, U8* ustrp, STRLEN* lenp) {
    return Zarn_to_utf8_case(p, ustrp, lenp, &ZN_utf8_tolower, "ToLower", "utf8::ToSpecLower");
}
extern "C" UV Zarn_to_utf8_fold(const U8* p, U8* ustrp, STRLEN* lenp) {
    return Zarn_to_utf8_case(p, ustrp, lenp, &ZN_utf8_tofold, "ToFold", "utf8::ToSpecFold");
}

// The result buffer first receives the encoded input, then its mapping.
extern "C" UV Zarn_to_uni_upper(UV c, U8* p, STRLEN* lenp) {
    Zarn_uvchr_to_utf8(p, c);
    return Zarn_to_utf8_upper(p, p, lenp);
}
extern "C" UV Zarn_to_uni_title(UV c, U8* p, STRLEN* lenp) {
    Zarn_uvchr_to_utf8(p, c);
    return Zarn_to_utf8_title(p, p, lenp);
}
extern "C" UV Zarn_to_uni_lower(UV c, U8* p, STRLEN* lenp) {
    Zarn_uvchr_to_utf8(p, c);
    return Zarn_to_utf8_lower(p, p, lenp);
}
extern "C" UV Zarn_to_uni_fold(UV c, U8* p, STRLEN* lenp) {
    Zarn_uvchr_to_utf8(p, c);
    return Zarn_to_utf8_fold(p, p, lenp);
}

// The _lc forms drop the buffer and length, so a mapping that expands to several characters is
// reduced to its first.
extern "C" U32 Zarn_to_uni_upper_lc(U32 c) {
    U8 tmp[UTF8_MAXBYTES_CASE + 1];
    STRLEN len;
    return static_cast<U32>(Zarn_to_uni_upper(c, tmp, &len));
}
extern "C" U32 Zarn_to_uni_title_lc(U32 c) {
    U8 tmp[UTF8_MAXBYTES_CASE + 1];
    STRLEN len;
    return static_cast<U32>(Zarn_to_uni_title(c, tmp, &len));
}
extern "C" U32 Zarn_to_uni_lower_lc(U32 c) {
    U8 tmp[UTF8_MAXBYTES_CASE + 1];
    STRLEN len;
    return static_cast<U32>(Zarn_to_uni_lower(c, tmp, &len));
}

// ---------------------------------------------------------------- display
namespace {

// Returns 0 for characters without a letter form; NUL, backspace and vertical tab are among them
// and are left to the caller's other formats.
char S_backslash_letter(U8 c) {
    switch (c) {
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    case '\f': return 'f';
    case '\a': return 'a';
    case '\\': return '\\';
    default: return 0;
    }
}

}  // namespace

// Replaces the content of dsv and returns its buffer, which dsv still owns. With both display
// flags set, "a", a newline and U+263A come out as a\n\x{263a}.
extern "C" char* Zarn_pv_uni_display(SV* dsv, const U8* spv, STRLEN len, STRLEN pvlim, UV flags) {
    Zarn_sv_setpvn(dsv, "", 0);
    // Everything appended below is ASCII, even for wide characters.
    SvUTF8_off(dsv);
    const U32 decode_flags = Zarn_ckwarn(WARN_UTF8) ? 0 : UTF8_ACCEPT_ANY;
    bool truncated = false;
    const U8* const e = spv + len;
    for (const U8* s = spv; s < e; s += UTF8SKIP(s)) {
        // The limit is tested before each character, so output can exceed it: with pvlim 5 and 4
        // bytes written, \x{263a} is still added whole, giving 12, and the dots make 15. A pvlim
        // of 0 means no limit.
        if (pvlim && SvCUR(dsv) >= pvlim) {
            truncated = true;
            break;
        }
        // Bounded by the buffer: a character cut off at its end is not read past it.
        const UV u = Zarn_utf8n_to_uvuni(s, static_cast<STRLEN>(e - s), nullptr, decode_flags);
        if (u < 256) {
            const U8 c = static_cast<U8>(u);
            // Runs before the printable test so that a backslash is doubled when this flag is set;
            // with only the printable flag it appears bare.
            const char letter = (flags & UNI_DISPLAY_BACKSLASH) ? S_backslash_letter(c) : 0;
            if (letter) {
                const char text[2] = {'\\', letter};
                Zarn_sv_catpvn(dsv, text, 2);
                continue;
            }
            if ((flags & UNI_DISPLAY_ISPRINT) && c >= 0x20 && c < 0x7F) {
                Zarn_sv_catpvn(dsv, reinterpret_cast<const char*>(&c), 1);
                continue;
            }
        }
        // Sixteen hex digits, the four characters around them and the terminator need 21 bytes, so
        // n is the full length written.
        char hex[32];
        const int n = std::snprintf(hex, sizeof hex, "\\x{%lx}", static_cast<unsigned long>(u));
        Zarn_sv_catpvn(dsv, hex, static_cast<STRLEN>(n));
    }
    if (truncated) Zarn_sv_catpvn(dsv, "...", 3);
    return SvPVX(dsv);
}

// Reads the existing buffer and never converts: a scalar holding only a number displays as empty.
// The bytes are decoded as UTF-8 whatever ssv's own flag says. dsv must be a different scalar,
// because it is emptied before the source is read.
extern "C" char* Zarn_sv_uni_display(SV* dsv, SV* ssv, STRLEN pvlim, UV flags) {
    const bool has_buffer = SvTYPE(ssv) >= SVt_PV && SvPVX(ssv);
    return Zarn_pv_uni_display(dsv, has_buffer ? reinterpret_cast<const U8*>(SvPVX(ssv)) : nullptr,
                               has_buffer ? SvCUR(ssv) : 0, pvlim, flags);
}

// ---------------------------------------------------------------- case-insensitive comparison
namespace {

// One side of the comparison: its position, its bounds and the rest of the
// fold of its current character.
struct fold_side {
    const U8* p;
    const U8* end;   // end pointer, or null
    const U8* goal;  // byte goal, or null
    bool utf8;
    U8 buf[UTF8_MAXBYTES_CASE + 1];
    // Points into this object's own buf, so a copied fold_side would read the original's buffer.
    const U8* q = nullptr;  // unread part of buf
    // Stays non-zero across rounds when the other side's fold was shorter; zero means the next
    // character has to be folded.
    STRLEN left = 0;        // its length

    fold_side(const char* s, char** pe, UV l, bool u)
        : p(reinterpret_cast<const U8*>(s)),
          end(pe && *pe ? reinterpret_cast<const U8*>(*pe) : nullptr),
          goal(nullptr),
          utf8(u) {
        // Without an end, l alone sets the bound, and 0 means an empty string. With an end 10
        // bytes away, l = 4 sets a goal at 4, while l = 0 or 20 leaves only the end.
        if (!end || (l && l < static_cast<UV>(end - p))) goal = p + l;
    }
    bool more() const { return (!end || p < end) && (!goal || p < goal); }
    // Folds the character at p without moving p; the move waits until the fold is used up.
    void fold_next() {
        STRLEN len;
        if (utf8) {
            Zarn_to_utf8_fold(p, buf, &len);
        } else {
            // A plain byte is encoded first so that both sides fold by the same tables: 0xC9
            // becomes C3 89 and can then match a UTF-8 string.
            U8 one[UTF8_MAXBYTES + 1];
            Zarn_uvchr_to_utf8(one, *p);
            Zarn_to_utf8_fold(one, buf, &len);
        }
        q = buf;
        left = len;
    }
    void advance() { p += utf8 ? UTF8SKIP(p) : 1; }
};

}  // namespace

// Returns 0 for a match and 1 otherwise, never an ordering. A non-null *pe bounds its string on
// entry. Folds may differ in length: if U+00DF folds to "ss", it matches two separate s
// characters, staying current for two rounds while the other side advances.
extern "C" I32 Zarn_ibcmp_utf8(const char* s1, char** pe1, UV l1, bool u1, const char* s2, char** pe2, UV l2,
                               bool u2) {
    fold_side a(s1, pe1, l1, u1);
    fold_side b(s2, pe2, l2, u2);
    // At least one side needs a goal; with two mere end pointers nothing says how much has to
    // match.
    if ((!a.end && !a.goal) || (!b.end && !b.goal) || (!a.goal && !b.goal)) return 1;

    while (a.more() && b.more()) {
        if (!a.left) a.fold_next();
        if (!b.left) b.fold_next();
        while (a.left && b.left) {
            const STRLEN ka = UTF8SKIP(a.q);
            const STRLEN kb = UTF8SKIP(b.q);
            // Fold text can come from script-supplied hashes, so a character claiming more bytes
            // than remain is refused before memcmp reads it.
            if (ka != kb || ka > a.left || kb > b.left || std::memcmp(a.q, b.q, ka) != 0) return 1;
            a.q += ka;
            a.left -= ka;
            b.q += kb;
            b.left -= kb;
        }
        if (!a.left) a.advance();
        if (!b.left) b.advance();
    }

    // One string ran out in the middle of the other's fold, as when U+00DF, folded to "ss", meets
    // a single s.
    if (a.left || b.left) return 1;
    // A goal must be hit exactly; stopping short or stepping over it in mid-character both fail. A
    // side with only an end may stop early, so "abc" with a goal matches the start of "abcdef".
    if ((a.goal && a.p != a.goal) || (b.goal && b.p != b.goal)) return 1;
    // Written only on success, giving the position just after the matched text. A pointer to null
    // sets no bound on entry but still receives this.
    if (pe1) *pe1 = const_cast<char*>(reinterpret_cast<const char*>(a.p));
    if (pe2) *pe2 = const_cast<char*>(reinterpret_cast<const char*>(b.p));
    return 0;
}
