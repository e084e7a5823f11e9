// The extended UTF-8 codec.
#include "value/utf8.h"

#include <array>
#include <bit>
#include <cstdio>
#include <cstring>

#include "compile/cop.h"
#include "base/util.h"
#include "vm/run.h"

// ---------------------------------------------------------------- tables
namespace {

// Encodes code points as UTF-8 of up to 13 bytes, decodes and validates it, counts and steps over
// characters, and converts to and from single bytes and UTF-16. The encoding wrappers end in
// Zarn_uvuni_to_utf8_flags and the decoding ones in Zarn_utf8n_to_uvuni, so a rule changed there
// changes for them all. Decoding follows the caller's flags and warns through S_utf8_warn, while
// the validity tests use the separate, silent S_valid_char_len. Functions without a length or end
// argument trust the caller that whole characters are there to read.
constexpr std::array<U8, 256> make_utf8skip() {
    std::array<U8, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : c < 0xFC ? 5 : c < 0xFE ? 6
             : c == 0xFE ? 7 : 13;
    return t;
}
constexpr std::array<U8, 256> utf8skip_table = make_utf8skip();

}  // namespace

extern "C" {
// Indexed by the first byte of a character. Continuation bytes count as 1 and no entry is 0, so a
// loop stepping by this table moves on even from a stray byte. The values must agree with the
// ranges in make_utf8skip.
const U8 ZN_utf8skip[256] = {
#define ROW16(v) v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v
    ROW16(1), ROW16(1), ROW16(1), ROW16(1), ROW16(1), ROW16(1), ROW16(1), ROW16(1),
    ROW16(1), ROW16(1), ROW16(1), ROW16(1),
    ROW16(2), ROW16(2),
    ROW16(3),
    4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 7, 13,
#undef ROW16
};
}

static_assert(utf8skip_table[0xBF] == 1 && utf8skip_table[0xC0] == 2 && utf8skip_table[0xFF] == 13);

// ---------------------------------------------------------------- warnings
// Emits a UTF-8 warning, naming the running op when there is one.
namespace {

// With checked_default the warning call itself tests whether the category is on; false is for a
// caller that has already asked, as the decoder does with Zarn_ckwarn_d.
void S_utf8_warn(const char* text, bool checked_default) {
    if (ZN_op) {
        if (checked_default)
            Zarn_ck_warner_d(WARN_UTF8, "%s in %s", text, OP_DESC(ZN_op));
        else
            Zarn_warner(WARN_UTF8, "%s in %s", text, OP_DESC(ZN_op));
    } else {
        if (checked_default)
            Zarn_ck_warner_d(WARN_UTF8, "%s", text);
        else
            Zarn_warner(WARN_UTF8, "%s", text);
    }
}

}  // namespace

// ---------------------------------------------------------------- encoding
extern "C" U8* Zarn_uvuni_to_utf8_flags(U8* d, UV uv, UV flags) {
    // Picks out surrogates, 0xFDD0 to 0xFDEF, and the last two code points of every plane, such as
    // 0x1FFFE, so that ordinary characters skip the warning lookup. The warnings do not change the
    // bytes written: the value is encoded below in either case.
    const bool may_warn = (uv >= 0xD800 && uv <= 0xDFFF) || (uv >= 0xFDD0 && uv <= 0xFDEF) || (uv & 0xFFFE) == 0xFFFE;
    if (may_warn && Zarn_ckwarn(WARN_UTF8)) {
        if (uv >= 0xD800 && uv <= 0xDFFF) {
            if (!(flags & UNICODE_ACCEPT_SURROGATE))
                Zarn_warner(WARN_UTF8, "UTF-16 surrogate 0x%04lx", static_cast<unsigned long>(uv));
        } else if (((uv >= 0xFDD0 && uv <= 0xFDEF && !(flags & UNICODE_ACCEPT_FDD0)) ||
                    ((uv & 0xFFFE) == 0xFFFE && !(flags & UNICODE_ACCEPT_FFFF))) &&
                   !(uv > 0x10FFFF && (flags & UNICODE_ACCEPT_SUPER))) {
            Zarn_warner(WARN_UTF8, "Unicode non-character 0x%04lx is illegal for interchange",
                        static_cast<unsigned long>(uv));
        }
    }

    // Takes six bits of v and marks them as a continuation byte. For 0x20AC the three-byte branch
    // writes 0xE2, then 0x82 from shift 6 and 0xAC from shift 0.
    auto cont = [](UV v, int shift) { return static_cast<U8>(0x80 | ((v >> shift) & 0x3F)); };
    if (uv < 0x80) {
        *d++ = static_cast<U8>(uv);
    } else if (uv < 0x800) {
        *d++ = static_cast<U8>(0xC0 | (uv >> 6));
        *d++ = cont(uv, 0);
    } else if (uv < 0x10000) {
        *d++ = static_cast<U8>(0xE0 | (uv >> 12));
        *d++ = cont(uv, 6);
        *d++ = cont(uv, 0);
    } else if (uv < 0x200000) {
        *d++ = static_cast<U8>(0xF0 | (uv >> 18));
        for (int s = 12; s >= 0; s -= 6) *d++ = cont(uv, s);
    } else if (uv < 0x4000000) {
        *d++ = static_cast<U8>(0xF8 | (uv >> 24));
        for (int s = 18; s >= 0; s -= 6) *d++ = cont(uv, s);
    } else if (uv < 0x80000000) {
        *d++ = static_cast<U8>(0xFC | (uv >> 30));
        for (int s = 24; s >= 0; s -= 6) *d++ = cont(uv, s);
    } else if (uv < 0x1000000000) {
        *d++ = 0xFE;
        // The 0xFE start byte carries no data, so six continuation bytes hold all 36 bits.
        for (int s = 30; s >= 0; s -= 6) *d++ = cont(uv, s);
    } else {
        *d++ = 0xFF;
        *d++ = 0x80;
        *d++ = static_cast<U8>(0x80 | (uv >> 60));
        // The two bytes after 0xFF are a fixed 0x80 and the top four bits of a 64-bit value; these
        // ten carry the other 60 bits, which makes 13 in all.
        for (int s = 54; s >= 0; s -= 6) *d++ = cont(uv, s);
    }
    // Points just past the last byte written, so calls can be chained. No terminating null is
    // added, and d needs room for up to 13 bytes.
    return d;
}

extern "C" U8* Zarn_uvuni_to_utf8(U8* d, UV uv) { return Zarn_uvuni_to_utf8_flags(d, uv, 0); }
extern "C" U8* Zarn_uvchr_to_utf8(U8* d, UV uv) { return Zarn_uvuni_to_utf8_flags(d, uv, 0); }
extern "C" U8* Zarn_uvchr_to_utf8_flags(U8* d, UV uv, UV flags) {
    return Zarn_uvuni_to_utf8_flags(d, uv, flags);
}

// ---------------------------------------------------------------- decoding
namespace {

// Why a sequence was refused; each kind selects one message in report_malformation.
enum class malformation {
    none,
    empty,
    unexpected_continuation,
    non_continuation_first,  // right after the start byte
    non_continuation_later,
    first_byte,
    too_short,
    overflow,
    surrogate,
    overlong,
    non_character,
};

// Facts gathered while decoding, so that text is formatted only if a warning will be given. Which
// fields are meaningful depends on kind: offending, for example, is set only for the
// non-continuation and overflow kinds.
struct decode_failure {
    malformation kind = malformation::none;
    U8 first = 0;
    U8 offending = 0;
    int accepted = 0;  // continuation bytes accepted before the offending one
    UV value = 0;      // value before the offending byte, or the result
};

// curlen is the number of bytes the caller offered and expected the number the start byte
// announced. The bytes 0xE2 0x82 with curlen 2 give "(2 bytes, need 3, after start byte 0xe2)".
void report_malformation(const decode_failure& f, STRLEN curlen, STRLEN expected) {
    char reason[200];
    const unsigned long first = f.first;
    switch (f.kind) {
    case malformation::empty: std::snprintf(reason, sizeof reason, "(empty string)"); break;
    case malformation::unexpected_continuation:
        std::snprintf(reason, sizeof reason,
                      "(unexpected continuation byte 0x%02lx, with no preceding start byte)", first);
        break;
    case malformation::non_continuation_first:
        std::snprintf(reason, sizeof reason,
                      "(unexpected non-continuation byte 0x%02lx, immediately after start byte 0x%02lx)",
                      static_cast<unsigned long>(f.offending), first);
        break;
    case malformation::non_continuation_later:
        std::snprintf(reason, sizeof reason,
                      "(unexpected non-continuation byte 0x%02lx, %d byte%s after start byte 0x%02lx, "
                      "expected %d bytes)",
                      static_cast<unsigned long>(f.offending), f.accepted, f.accepted > 1 ? "s" : "",
                      first, static_cast<int>(expected));
        break;
    case malformation::first_byte: std::snprintf(reason, sizeof reason, "(byte 0x%02lx)", first); break;
    case malformation::too_short:
        std::snprintf(reason, sizeof reason, "(%d byte%s, need %d, after start byte 0x%02lx)",
                      static_cast<int>(curlen), curlen == 1 ? "" : "s", static_cast<int>(expected), first);
        break;
    case malformation::overflow:
        std::snprintf(reason, sizeof reason, "(overflow at 0x%lx, byte 0x%02x, after start byte 0x%02lx)",
                      static_cast<unsigned long>(f.value), static_cast<unsigned>(f.offending), first);
        break;
    case malformation::surrogate:
        std::snprintf(reason, sizeof reason, "(UTF-16 surrogate 0x%04lx)", static_cast<unsigned long>(f.value));
        break;
    // Here the announced length is the one found, and the need is computed from the value: 0xC1
    // 0x81 decodes to 0x41 and reports 2 bytes, need 1.
    case malformation::overlong:
        std::snprintf(reason, sizeof reason, "(%d byte%s, need %d, after start byte 0x%02lx)",
                      static_cast<int>(expected), expected == 1 ? "" : "s",
                      static_cast<int>(UNISKIP(f.value)), first);
        break;
    // Leaves reason unfilled, because the text for a non-character is built without it.
    case malformation::non_character:
    case malformation::none: break;
    }
    char text[260];
    if (f.kind == malformation::non_character)
        std::snprintf(text, sizeof text, "Unicode non-character 0x%04lx is illegal for interchange",
                      static_cast<unsigned long>(f.value));
    else
        std::snprintf(text, sizeof text, "Malformed UTF-8 character %s", reason);
    S_utf8_warn(text, false);
}

// Length and leading data bits announced by a first byte of 0xC0 and up.
void start_byte_shape(U8 b, STRLEN* len, UV* bits) {
    // The first clear bit below the top two ends the length mark, and the bits under it are data:
    // 0xE2 has 0x20 set and 0x10 clear, so the length is 3 and the data 2. 0xFE and 0xFF have no
    // data bits left.
    if (!(b & 0x20)) { *len = 2; *bits = b & 0x1F; }
    else if (!(b & 0x10)) { *len = 3; *bits = b & 0x0F; }
    else if (!(b & 0x08)) { *len = 4; *bits = b & 0x07; }
    else if (!(b & 0x04)) { *len = 5; *bits = b & 0x03; }
    else if (!(b & 0x02)) { *len = 6; *bits = b & 0x01; }
    else if (!(b & 0x01)) { *len = 7; *bits = 0; }
    else { *len = 13; *bits = 0; }
}

}  // namespace

// Returns the code point and puts its byte length in *retlen, which may be null. A refusal returns
// 0, which is also the value of a null byte, so the result alone does not show failure. With
// UTF8_QUIET_CHECK a refusal is silent and marked by UTF8_BAD_LENGTH in *retlen; otherwise *retlen
// gets a length to step over.
extern "C" UV Zarn_utf8n_to_uvuni(const U8* s, STRLEN curlen, STRLEN* retlen, U32 flags) {
    decode_failure f;
    STRLEN expected = 1;
    STRLEN len_result = 1;  // what retlen gets on failure
    UV uv = 0;

    auto fail = [&](malformation kind) {
        f.kind = kind;
        return !(flags & UTF8_QUIET_CHECK);
    };

    if (curlen == 0) {
        if (!(flags & UTF8_ACCEPT_EMPTY)) {
            fail(malformation::empty);
            goto refused;
        }
        if (retlen) *retlen = 0;
        return 0;
    }
    {
        // This block confines the variables declared in it: C++ does not let the earlier goto jump
        // over their initialization within one scope.
        const U8 b = s[0];
        f.first = b;
        if (UTF8_IS_INVARIANT(b)) {
            if (retlen) *retlen = 1;
            return b;
        }
        if (UTF8_IS_CONTINUATION(b)) {
            if (!(flags & UTF8_ACCEPT_CONTINUATION)) {
                fail(malformation::unexpected_continuation);
                goto refused;
            }
            if (retlen) *retlen = 1;
            return b;
        }
        // Tested before the length is taken from the start byte, so the refusal still reports
        // length 1 and the caller can resume at the offending byte, which may begin a good
        // character.
        if (UTF8_IS_START(b) && curlen > 1 && !UTF8_IS_CONTINUATION(s[1]) &&
            !(flags & UTF8_ACCEPT_NON_CONTINUATION)) {
            f.offending = s[1];
            fail(malformation::non_continuation_first);
            goto refused;
        }
        if (b >= 0xFE && !(flags & UTF8_ACCEPT_FE_FF)) {
            fail(malformation::first_byte);
            goto refused;
        }

        start_byte_shape(b, &expected, &uv);
        if (retlen) *retlen = expected;
        // From here on a refusal reports the whole announced length, except that a short buffer
        // cuts it to curlen.
        len_result = expected;

        STRLEN avail = expected;
        if (curlen < expected) {
            if (!(flags & UTF8_ACCEPT_SHORT)) {
                len_result = curlen;
                fail(malformation::too_short);
                goto refused;
            }
            // Only the bytes present are decoded, while *retlen keeps the announced length and so
            // exceeds curlen.
            avail = curlen;
        }

        for (STRLEN i = 1; i < avail; ++i) {
            const U8 c = s[i];
            if (!UTF8_IS_CONTINUATION(c) && !(flags & UTF8_ACCEPT_NON_CONTINUATION)) {
                f.offending = c;
                f.accepted = static_cast<int>(i - 1);
                fail(malformation::non_continuation_later);
                goto refused;
            }
            const UV next = (uv << 6) + (c & 0x3F);
            if (next < uv) {
                f.value = uv;
                f.offending = c;
                fail(malformation::overflow);
                goto refused;
            }
            // The value stays the same only while it is 0 and the byte adds no bits, so the
            // sequence has a needless leading byte, as in 0xE0 0x80. The 13-byte form is exempt
            // because the encoder always puts 0x80 after 0xFF.
            if (next == uv && expected != 13 && !(flags & UTF8_ACCEPT_LONG)) {
                f.value = next;
                fail(malformation::overlong);
                goto refused;
            }
            uv = next;
        }

        if (uv >= 0xD800 && uv <= 0xDFFF && !(flags & UTF8_ACCEPT_SURROGATE)) {
            f.value = uv;
            fail(malformation::surrogate);
            goto refused;
        }
        // Catches the overlong forms that the loop lets through: 0xE0 0x82 0xAC gives 0xAC, which
        // needs two bytes, not three.
        if (expected > UNISKIP(uv) && !(flags & UTF8_ACCEPT_LONG)) {
            f.value = uv;
            fail(malformation::overlong);
            goto refused;
        }
        // Of the non-characters only 0xFFFF is refused here, though the encoder warns about others
        // too.
        if (uv == 0xFFFF && !(flags & UTF8_ACCEPT_FFFF)) {
            f.value = uv;
            fail(malformation::non_character);
            goto refused;
        }
        return uv;
    }

// Every refusal ends here with f filled in. The quiet exit must come first, since it promises no
// warning.
refused:
    if (flags & UTF8_QUIET_CHECK) {
        if (retlen) *retlen = UTF8_BAD_LENGTH;
        return 0;
    }
    if (Zarn_ckwarn_d(WARN_UTF8)) report_malformation(f, curlen, expected);
    if (retlen) *retlen = len_result;
    return 0;
}

extern "C" UV Zarn_utf8n_to_uvchr(const U8* s, STRLEN curlen, STRLEN* retlen, U32 flags) {
    return Zarn_utf8n_to_uvuni(s, curlen, retlen, flags);
}

extern "C" UV Zarn_utf8_to_uvchr(const U8* s, STRLEN* retlen) {
    // No real length is known, so the maximum is passed and the caller must make sure that the
    // whole character is readable. With UTF-8 warnings off, decoding switches to UTF8_ACCEPT_ANY
    // instead of refusing under the strict rules.
    return Zarn_utf8n_to_uvuni(s, UTF8_MAXBYTES, retlen, Zarn_ckwarn(WARN_UTF8) ? 0 : UTF8_ACCEPT_ANY);
}

extern "C" UV Zarn_utf8_to_uvuni(const U8* s, STRLEN* retlen) { return Zarn_utf8_to_uvchr(s, retlen); }

// ---------------------------------------------------------------- validity
extern "C" bool Zarn_is_ascii_string(const U8* s, STRLEN len) {
    // A length of 0 means a null-terminated string, so even an empty buffer must hold a
    // terminator.
    if (len == 0) len = std::strlen(reinterpret_cast<const char*>(s));
    for (STRLEN i = 0; i < len; ++i)
        if (s[i] & 0x80) return false;
    return true;
}

// Length of the valid character at s when at most `avail` bytes may be read; 0 if invalid.
namespace {

// Needs at least one readable byte, and tests the announced length before it touches the rest. It
// is not the decoder's rule set: surrogates pass here, and the forms that start with 0xFE or 0xFF
// do not.
STRLEN S_valid_char_len(const U8* s, STRLEN avail) {
    const U8 b = s[0];
    const STRLEN len = ZN_utf8skip[b];
    if (len > avail) return 0;
    switch (len) {
    // Continuation bytes also have table length 1, so they must be turned away here.
    case 1: return UTF8_IS_INVARIANT(b) ? 1 : 0;
    // 0xC0 and 0xC1 could only encode values below 0x80, which fit in one byte.
    case 2: return b >= 0xC2 && UTF8_IS_CONTINUATION(s[1]) ? 2 : 0;
    case 3:
        // After 0xE0 a second byte below 0xA0 would give a value below 0x800, an overlong form;
        // 0xF0 with a second byte below 0x90 is the same case for four bytes.
        if (b == 0xE0 ? !(s[1] >= 0xA0 && s[1] <= 0xBF) : !UTF8_IS_CONTINUATION(s[1])) return 0;
        return UTF8_IS_CONTINUATION(s[2]) ? 3 : 0;
    case 4:
        if (b >= 0xF5) return 0;
        if (b == 0xF0 ? !(s[1] >= 0x90 && s[1] <= 0xBF) : !UTF8_IS_CONTINUATION(s[1])) return 0;
        return UTF8_IS_CONTINUATION(s[2]) && UTF8_IS_CONTINUATION(s[3]) ? 4 : 0;
    case 5:
    case 6: {
        UV uv = b & (len == 5 ? 0x03 : 0x01);
        for (STRLEN i = 1; i < len; ++i) {
            if (!UTF8_IS_CONTINUATION(s[i])) return 0;
            const UV next = (uv << 6) | (s[i] & 0x3F);
            // A value that does not grow means leading zero bits, hence an overlong form. The
            // length test after the loop catches the rest, such as 0xF8 0x87 and three more bytes,
            // which stays below 0x200000.
            if (next <= uv) return 0;
            uv = next;
        }
        return UNISKIP(uv) >= len ? len : 0;
    }
    default: return 0;  // the 7- and 13-byte forms never validate
    }
}

}  // namespace

extern "C" STRLEN Zarn_is_utf8_char(const U8* s) { return S_valid_char_len(s, UTF8_MAXBYTES); }

// *ep receives the first bad position, or the end if all is valid, and *el the number of
// characters before it. For 'a', 0xC3, 0xA9, 0xFF they are s + 3 and 2. Either pointer may be
// null, and a len of 0 means a null-terminated string.
extern "C" bool Zarn_is_utf8_string_loclen(const U8* s, STRLEN len, const U8** ep, STRLEN* el) {
    if (len == 0) len = std::strlen(reinterpret_cast<const char*>(s));
    const U8* p = s;
    const U8* const e = s + len;
    STRLEN chars = 0;
    bool ok = true;
    while (p < e) {
        if (UTF8_IS_INVARIANT(*p)) {
            ++p;
        } else {
            // The limit is what remains before e, so a character cut off by the end counts as
            // invalid.
            const STRLEN n = S_valid_char_len(p, static_cast<STRLEN>(e - p));
            if (!n) {
                ok = false;
                break;
            }
            p += n;
        }
        ++chars;
    }
    if (ep) *ep = p;
    if (el) *el = chars;
    return ok;
}

extern "C" bool Zarn_is_utf8_string(const U8* s, STRLEN len) {
    return Zarn_is_utf8_string_loclen(s, len, nullptr, nullptr);
}

// ---------------------------------------------------------------- counting and stepping
namespace {

void S_warn_unexpected_end() {
    S_utf8_warn("Malformed UTF-8 character (unexpected end of string)", true);
}

// ASCII bytes at s, up to eight, of which s itself must be one.
inline STRLEN S_ascii_run(const U8* s) {
    // Copied with memcpy because s may be unaligned. Eight bytes must be readable, which the
    // caller checks.
    U64 word;
    std::memcpy(&word, s, sizeof word);
    // Keeps the top bit of each byte, which is clear for ASCII. For "ab" followed by 0xC3 on a
    // little-endian machine the lowest bit left is bit 23, and 23 / 8 gives a run of 2.
    const U64 high = word & 0x8080808080808080ULL;
    if (!high) return sizeof word;
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<STRLEN>(std::countr_zero(high)) / 8;
    else
        return static_cast<STRLEN>(std::countl_zero(high)) / 8;
}

}  // namespace

// Counts characters by their start bytes without checking the bytes that follow. When e lies
// before s it warns and returns 0.
extern "C" STRLEN Zarn_utf8_length(const U8* s, const U8* e) {
    if (e < s) {
        S_warn_unexpected_end();
        return 0;
    }
    STRLEN count = 0;
    while (s < e) {
        // Runs of ASCII are counted eight bytes at a time.
        if (UTF8_IS_INVARIANT(*s) && static_cast<STRLEN>(e - s) >= sizeof(U64)) {
            // At least 1, because *s was just seen to be ASCII, so the loop cannot stall.
            const STRLEN run = S_ascii_run(s);
            s += run;
            count += run;
            continue;
        }
        const STRLEN step = UTF8SKIP(s);
        // A last character that runs past e is warned about and left out of the count.
        if (static_cast<STRLEN>(e - s) < step) {
            S_warn_unexpected_end();
            break;
        }
        s += step;
        ++count;
    }
    return count;
}

extern "C" IV Zarn_utf8_distance(const U8* a, const U8* b) {
    // Negative when a comes before b. The arguments are swapped so that the count always runs
    // forward.
    return a < b ? -static_cast<IV>(Zarn_utf8_length(a, b)) : static_cast<IV>(Zarn_utf8_length(b, a));
}

// Moves by off characters with no bounds check, so the caller must know that many exist in that
// direction. Moving forward, s must stand at the start of a character.
extern "C" U8* Zarn_utf8_hop(const U8* s, I32 off) {
    if (off >= 0) {
        while (off--) s += UTF8SKIP(s);
    } else {
        while (off++) {
            // Steps back one byte, then over continuation bytes to the start: from the end of 0xC3
            // 0xA9 it lands on 0xC3.
            --s;
            while (UTF8_IS_CONTINUATION(*s)) --s;
        }
    }
    return const_cast<U8*>(s);
}

// ---------------------------------------------------------------- conversions
// Counts the two-byte characters of a buffer whose characters all fit in a
// byte; false when some character does not.
namespace {

bool S_all_chars_fit_a_byte(const U8* s, STRLEN len, STRLEN* two_byte) {
    STRLEN count = 0;
    for (const U8 *p = s, *e = s + len; p < e; ++p) {
        if (UTF8_IS_INVARIANT(*p)) continue;
        // 0xC3 0xBF is 0xFF, the largest value that fits in a byte, so a start byte above 0xC3
        // rules the buffer out. A pair cut off by the end fails too.
        if (*p < 0xC0 || *p > 0xC3 || p + 1 >= e || !UTF8_IS_CONTINUATION(p[1])) return false;
        ++p;
        ++count;
    }
    *two_byte = count;
    return true;
}

}  // namespace

// Converts in place and writes a terminating null, so the buffer needs a byte beyond *len when the
// text is all ASCII. Everything is checked before the first write: on failure the buffer is
// unchanged, null is returned and *len becomes UTF8_BAD_LENGTH.
extern "C" U8* Zarn_utf8_to_bytes(U8* s, STRLEN* len) {
    STRLEN two_byte;
    if (!S_all_chars_fit_a_byte(s, *len, &two_byte)) {
        *len = UTF8_BAD_LENGTH;
        return nullptr;
    }
    // Writing over the input works because each character yields one byte and takes up at least
    // one, so d never passes p.
    U8* d = s;
    for (const U8 *p = s, *e = s + *len; p < e;) {
        STRLEN step;
        const UV c = Zarn_utf8_to_uvchr(p, &step);
        *d++ = static_cast<U8>(c & 0xFF);
        p += step ? step : 1;
    }
    *d = 0;
    *len = static_cast<STRLEN>(d - s);
    return s;
}

// Returns s itself, with *len and *is_utf8 untouched, when there is nothing to convert or some
// character does not fit in a byte. Otherwise the result is a new null-terminated buffer, so the
// caller must compare pointers to know whether there is one to release.
extern "C" U8* Zarn_bytes_from_utf8(const U8* s, STRLEN* len, bool* is_utf8) {
    if (!*is_utf8) return const_cast<U8*>(s);
    STRLEN two_byte;
    if (!S_all_chars_fit_a_byte(s, *len, &two_byte)) return const_cast<U8*>(s);
    U8* out = static_cast<U8*>(Zarn_safesysmalloc(*len - two_byte + 1));
    U8* d = out;
    for (const U8 *p = s, *e = s + *len; p < e; ++p) {
        // In the two-byte case the cast drops the start byte's mark bits: 0xC3 0xA9 gives 0x30C0 +
        // 0x29 = 0x30E9, stored as 0xE9.
        if (UTF8_IS_INVARIANT(*p)) {
            *d++ = *p;
        } else {
            *d++ = static_cast<U8>((p[0] << 6) + (p[1] & 0x3F));
            ++p;
        }
    }
    *d = 0;
    *len = static_cast<STRLEN>(d - out);
    *is_utf8 = false;
    return out;
}

extern "C" U8* Zarn_bytes_to_utf8(const U8* s, STRLEN* len) {
    // Room for the worst case, in which every byte becomes two, plus the null. The buffer is new
    // even for empty input and belongs to the caller.
    U8* out = static_cast<U8*>(Zarn_safesysmalloc(*len * 2 + 1));
    U8* d = out;
    for (const U8 *p = s, *e = s + *len; p < e; ++p) {
        if (UTF8_IS_INVARIANT(*p)) {
            *d++ = *p;
        } else {
            *d++ = static_cast<U8>(0xC0 + (*p >> 6));
            *d++ = static_cast<U8>(0x80 + (*p & 0x3F));
        }
    }
    *d = 0;
    *len = static_cast<STRLEN>(d - out);
    return out;
}

// Reads big-endian units and returns the end of the output, with its size in *newlen and no
// terminating null. A unit of two bytes can become three, so d needs room for one and a half times
// bytelen.
extern "C" U8* Zarn_utf16_to_utf8(U8* p, U8* d, I32 bytelen, I32* newlen) {
    if (bytelen & 1)
        Zarn_croak("panic: utf16_to_utf8: odd bytelen %lu", static_cast<unsigned long>(bytelen));
    U8* const start = d;
    const U8* const end = p + bytelen;
    while (p < end) {
        UV uv = (static_cast<UV>(p[0]) << 8) | p[1];
        p += 2;
        if (uv < 0x80) {
            *d++ = static_cast<U8>(uv);
            continue;
        }
        if (uv < 0x800) {
            *d++ = static_cast<U8>(0xC0 | (uv >> 6));
            *d++ = static_cast<U8>(0x80 | (uv & 0x3F));
            continue;
        }
        if (uv >= 0xD800 && uv <= 0xDBFF) {
            // A high surrogate in the last unit must croak before its partner is read past the
            // end.
            if (p >= end) Zarn_croak("Malformed UTF-16 surrogate");
            const UV low = (static_cast<UV>(p[0]) << 8) | p[1];
            if (low < 0xDC00 || low > 0xDFFF) Zarn_croak("Malformed UTF-16 surrogate");
            p += 2;
            // Each half supplies ten bits: 0xD83D 0xDE00 gives 0xF400 + 0x200 + 0x10000 = 0x1F600.
            uv = ((uv - 0xD800) << 10) + (low - 0xDC00) + 0x10000;
        } else if (uv >= 0xDC00 && uv <= 0xDFFF) {
            Zarn_croak("Malformed UTF-16 surrogate");
        }
        if (uv < 0x10000) {
            *d++ = static_cast<U8>(0xE0 | (uv >> 12));
            *d++ = static_cast<U8>(0x80 | ((uv >> 6) & 0x3F));
            *d++ = static_cast<U8>(0x80 | (uv & 0x3F));
        } else {
            *d++ = static_cast<U8>(0xF0 | (uv >> 18));
            *d++ = static_cast<U8>(0x80 | ((uv >> 12) & 0x3F));
            *d++ = static_cast<U8>(0x80 | ((uv >> 6) & 0x3F));
            *d++ = static_cast<U8>(0x80 | (uv & 0x3F));
        }
    }
    *newlen = static_cast<I32>(d - start);
    return d;
}

extern "C" U8* Zarn_utf16_to_utf8_reversed(U8* p, U8* d, I32 bytelen, I32* newlen) {
    if (bytelen & 1)
        Zarn_croak("panic: utf16_to_utf8_reversed: odd bytelen %lu", static_cast<unsigned long>(bytelen));
    // Swaps the caller's own buffer to big-endian order and leaves it so; a second call on the
    // same buffer would swap it back and misread it.
    for (I32 i = 0; i < bytelen; i += 2) {
        const U8 t = p[i];
        p[i] = p[i + 1];
        p[i + 1] = t;
    }
    return Zarn_utf16_to_utf8(p, d, bytelen, newlen);
}
