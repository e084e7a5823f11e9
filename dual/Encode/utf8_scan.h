// Scanning UTF-8 text quickly, for the codecs of Encode and Encode::Unicode:
// the end of a run of ASCII bytes, found sixteen or eight bytes a step, and
// the value of one character that every checker of the codecs accepts as
// it is.  Anything these helpers do not take is left to the codecs' own
// judgement.
#ifndef ZARN_ENCODE_UTF8_SCAN_H
#define ZARN_ENCODE_UTF8_SCAN_H

#include <cstdint>
#include <cstring>

#include "zarn.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define ENCODE_SCAN_SSE2 1
#endif

namespace encode_scan {

constexpr uint64_t HIGH_BITS = 0x8080808080808080ULL;

// The first byte from p on (before end) that is not ASCII, or end.
inline const U8* ascii_run_end(const U8* p, const U8* end) {
#if ENCODE_SCAN_SSE2
    while (end - p >= 16) {
        const int mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        if (mask) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (end - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        if (word & HIGH_BITS) break;
        p += 8;
    }
    while (p < end && *p < 0x80) ++p;
    return p;
}

inline bool is_continuation(U8 b) { return (b & 0xC0) == 0x80; }

// The length of the well-formed character at s (before e) whose value is a
// scalar value (no surrogate, at most U+10FFFF) written in its shortest
// form, with the value in *cp; 0 for anything else.
inline STRLEN scalar_utf8(const U8* s, const U8* e, UV* cp) {
    const U8 b = s[0];
    const STRLEN left = static_cast<STRLEN>(e - s);
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    if (b < 0xC2) return 0;
    if (b < 0xE0) {
        if (left < 2 || !is_continuation(s[1])) return 0;
        *cp = (UV{b & 0x1Fu} << 6) | (s[1] & 0x3Fu);
        return 2;
    }
    if (b < 0xF0) {
        if (left < 3 || !is_continuation(s[1]) || !is_continuation(s[2])) return 0;
        const UV v = (UV{b & 0x0Fu} << 12) | (UV{s[1] & 0x3Fu} << 6) | (s[2] & 0x3Fu);
        if (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF)) return 0;
        *cp = v;
        return 3;
    }
    if (b < 0xF5) {
        if (left < 4 || !is_continuation(s[1]) || !is_continuation(s[2]) || !is_continuation(s[3])) return 0;
        const UV v = (UV{b & 0x07u} << 18) | (UV{s[1] & 0x3Fu} << 12) | (UV{s[2] & 0x3Fu} << 6) | (s[3] & 0x3Fu);
        if (v < 0x10000 || v > 0x10FFFF) return 0;
        *cp = v;
        return 4;
    }
    return 0;
}

}  // namespace encode_scan

#endif
