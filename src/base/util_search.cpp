// Fixed-string search: plain first/last occurrence, delimiter-aware copy and
// case-insensitive byte comparison (the compiled search string of a value is
// in value/fbm.cpp).
#include <cstring>

#include "base/util.h"
#include "base/util_rt.h"

// ---------------------------------------------------------------- tables
extern "C" const U8 ZN_freq[256] = {
    1,   2,   84,  151, 154, 155, 156, 157, 165, 246, 250, 3,   158, 7,   18,  29,
    40,  51,  62,  73,  85,  96,  107, 118, 129, 140, 147, 148, 149, 150, 152, 153,
    255, 182, 224, 205, 174, 176, 180, 217, 233, 232, 236, 187, 235, 228, 234, 226,
    222, 219, 211, 195, 188, 193, 185, 184, 191, 183, 201, 229, 181, 220, 194, 162,
    163, 208, 186, 202, 200, 218, 198, 179, 178, 214, 166, 170, 207, 199, 209, 206,
    204, 160, 212, 216, 215, 192, 175, 173, 243, 172, 161, 190, 203, 189, 164, 230,
    167, 248, 227, 244, 242, 255, 241, 231, 240, 253, 169, 210, 245, 237, 249, 247,
    239, 168, 252, 251, 254, 238, 223, 221, 213, 225, 177, 197, 171, 196, 159, 4,
    5,   6,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,  19,  20,  21,  22,
    23,  24,  25,  26,  27,  28,  30,  31,  32,  33,  34,  35,  36,  37,  38,  39,
    41,  42,  43,  44,  45,  46,  47,  48,  49,  50,  52,  53,  54,  55,  56,  57,
    58,  59,  60,  61,  63,  64,  65,  66,  67,  68,  69,  70,  71,  72,  74,  75,
    76,  77,  78,  79,  80,  81,  82,  83,  86,  87,  88,  89,  90,  91,  92,  93,
    94,  95,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 108, 109, 110, 111,
    112, 113, 114, 115, 116, 117, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128,
    130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 141, 142, 143, 144, 145, 146,
};

// ASCII letters map to the other case, every other byte to itself.
extern "C" const U8 ZN_fold[256] = {
      0,   1,   2,   3,   4,   5,   6,   7,   8,   9,  10,  11,  12,  13,  14,  15,
     16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,
     32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,
     48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,
     64,  97,  98,  99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122,  91,  92,  93,  94,  95,
     96,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,
     80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90, 123, 124, 125, 126, 127,
    128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143,
    144, 145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159,
    160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175,
    176, 177, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191,
    192, 193, 194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207,
    208, 209, 210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 223,
    224, 225, 226, 227, 228, 229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239,
    240, 241, 242, 243, 244, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254, 255,
};

// ---------------------------------------------------------------- copying and plain search
extern "C" char* Zarn_delimcpy(char* to, const char* toend, const char* from, const char* fromend,
                               int delim, I32* retlen) {
    // Both sides of each delimiter test are narrowed to signed char, so a high byte matches
    // whether the caller passes it as 200 or as -56; a plain int comparison would miss one of the
    // two.
    const signed char d = static_cast<signed char>(delim);
    // Counts the bytes the whole result needs, including those dropped once the buffer is full, so
    // a caller sees truncation when the count reaches the buffer size.
    I32 tolen = 0;
    for (; from < fromend; ++from, ++tolen) {
        if (*from == '\\') {
            // A backslash before the delimiter is dropped and the delimiter copied as text. Before
            // another byte both are kept, and that byte is stepped over unexamined, so of two
            // backslashes the second cannot escape what follows. With ':' as delimiter, a\:b:c
            // yields a:b, a count of 3 and a pointer to the second colon.
            if (from + 1 < fromend) {
                if (static_cast<signed char>(from[1]) != d) {
                    if (to < toend) *to++ = *from;
                    ++tolen;
                }
                ++from;
            }
            // A backslash that ends the range is an ordinary byte.
        } else if (static_cast<signed char>(*from) == d) {
            // The result points at the delimiter itself, or equals fromend when none was found;
            // the caller steps over it.
            break;
        }
        if (to < toend) *to++ = *from;
    }
    // The terminator is left out when the text fills the buffer exactly, and it is never part of
    // the count.
    if (to < toend) *to = '\0';
    *retlen = tolen;
    return const_cast<char*>(from);
}

extern "C" char* Zarn_instr(const char* big, const char* little) {
    // A null or empty needle matches at the start of the subject.
    if (!little || !*little) return const_cast<char*>(big);
    const char first = *little++;
    while (*big) {
        // The subject pointer is already past the tested byte, so a candidate starts at big - 1
        // and a failed one resumes at the very next byte. That finds overlapping starts, such as
        // "aab" in "aaab".
        if (*big++ != first) continue;
        const char* s = big;
        const char* x = little;
        for (;;) {
            // The end of the needle is tested before the end of the subject, so a match that
            // finishes the subject still counts.
            if (!*x) return const_cast<char*>(big - 1);
            if (!*s) return nullptr;  // the subject ends inside a candidate
            if (*s++ != *x++) break;
        }
    }
    return nullptr;
}

// Works on byte ranges, so NUL bytes are ordinary data on both sides and neither range needs a
// terminator.
extern "C" char* Zarn_ninstr(const char* big, const char* bigend, const char* little, const char* lend) {
    if (little >= lend) return const_cast<char*>(big);
    const size_t n = static_cast<size_t>(lend - little);
    // The pointer order is tested first, because a negative difference cast to size_t would look
    // like a huge length.
    if (bigend <= big || static_cast<size_t>(bigend - big) < n) return nullptr;
    return static_cast<char*>(memmem(big, static_cast<size_t>(bigend - big), little, n));
}

extern "C" char* Zarn_rninstr(const char* big, const char* bigend, const char* little, const char* lend) {
    // An empty needle matches at the last possible place, the end, where the forward search gives
    // the start.
    if (little >= lend) return const_cast<char*>(bigend);
    const size_t n = static_cast<size_t>(lend - little);
    if (bigend <= big || static_cast<size_t>(bigend - big) < n) return nullptr;
    const char first = *little;
    // Begins at the last offset where the needle fits and walks down. For "ab" in "abcab" that is
    // offset 3, which matches at once. The length test above keeps this start inside the range.
    for (const char* p = bigend - n;; --p) {
        if (*p == first && memcmp(p, little, n) == 0) return const_cast<char*>(p);
        // Tested before the decrement, so the pointer never moves below the start of the range.
        if (p == big) return nullptr;
    }
}

// ---------------------------------------------------------------- case-insensitive comparison
namespace {

// Gives 0 for equal and 1 for different, with no ordering. The table maps a letter to its other
// case rather than to a common one, so two tests are needed: identical bytes, or a equal to the
// other case of b. For 'a' (97) against 'A' (65), fold[65] is 97 and they match. A length of zero
// or less compares equal.
inline I32 S_ibcmp(const U8* a, const U8* b, I32 len, const U8* fold) {
    for (I32 i = 0; i < len; ++i)
        if (a[i] != b[i] && a[i] != fold[b[i]]) return 1;
    return 0;
}

}  // namespace

// With the fixed ASCII table, a byte above 127 matches only itself.
extern "C" I32 Zarn_ibcmp(const char* a, const char* b, I32 len) {
    return S_ibcmp(reinterpret_cast<const U8*>(a), reinterpret_cast<const U8*>(b), len, ZN_fold);
}

// The answer depends on what ZN_fold_locale holds at the time of the call, so bytes above 127 can
// match each other if that table pairs them.
extern "C" I32 Zarn_ibcmp_locale(const char* a, const char* b, I32 len) {
    return S_ibcmp(reinterpret_cast<const U8*>(a), reinterpret_cast<const U8*>(b), len, ZN_fold_locale);
}
