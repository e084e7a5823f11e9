// Fixed-string search: plain first/last occurrence, delimiter-aware copy,
// case-insensitive byte comparison, the Boyer-Moore search over a compiled
// search string and the search over the study index of one subject.
#include <cstring>

#include "vm/run.h"
#include "value/sv_conv.h"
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
    const signed char d = static_cast<signed char>(delim);
    I32 tolen = 0;
    for (; from < fromend; ++from, ++tolen) {
        if (*from == '\\') {
            if (from + 1 < fromend) {
                if (static_cast<signed char>(from[1]) != d) {
                    if (to < toend) *to++ = *from;
                    ++tolen;
                }
                ++from;
            }
            // A backslash that ends the range is an ordinary byte.
        } else if (static_cast<signed char>(*from) == d) {
            break;
        }
        if (to < toend) *to++ = *from;
    }
    if (to < toend) *to = '\0';
    *retlen = tolen;
    return const_cast<char*>(from);
}

extern "C" char* Zarn_instr(const char* big, const char* little) {
    if (!little || !*little) return const_cast<char*>(big);
    const char first = *little++;
    while (*big) {
        if (*big++ != first) continue;
        const char* s = big;
        const char* x = little;
        for (;;) {
            if (!*x) return const_cast<char*>(big - 1);
            if (!*s) return nullptr;  // the subject ends inside a candidate
            if (*s++ != *x++) break;
        }
    }
    return nullptr;
}

extern "C" char* Zarn_ninstr(const char* big, const char* bigend, const char* little, const char* lend) {
    if (little >= lend) return const_cast<char*>(big);
    const size_t n = static_cast<size_t>(lend - little);
    if (bigend <= big || static_cast<size_t>(bigend - big) < n) return nullptr;
    return static_cast<char*>(memmem(big, static_cast<size_t>(bigend - big), little, n));
}

extern "C" char* Zarn_rninstr(const char* big, const char* bigend, const char* little, const char* lend) {
    if (little >= lend) return const_cast<char*>(bigend);
    const size_t n = static_cast<size_t>(lend - little);
    if (bigend <= big || static_cast<size_t>(bigend - big) < n) return nullptr;
    const char first = *little;
    for (const char* p = bigend - n;; --p) {
        if (*p == first && memcmp(p, little, n) == 0) return const_cast<char*>(p);
        if (p == big) return nullptr;
    }
}

// ---------------------------------------------------------------- compiled search string
namespace {

// Appends the newline of a tail literal, keeping a cached character length
// of a UTF-8 value in step.
void S_append_tail_newline(SV* sv) {
    MAGIC* cache = nullptr;
    if (SvUTF8(sv) && SvTYPE(sv) >= SVt_PVMG && SvMAGIC(sv)) cache = Zarn_mg_find(sv, ZARN_MAGIC_utf8);
    Zarn_sv_catpvn_flags(sv, "\n", 1, SV_GMAGIC);
    if (cache && cache->mg_len >= 0) ++cache->mg_len;
}

// The skip table of the last min(n, 255) bytes: distance from the end of
// each byte's last occurrence; absent bytes get the window size.
void S_build_skip_table(const U8* text, STRLEN len, U8* table) {
    const U8 window = static_cast<U8>(len > 255 ? 255 : len);
    memset(table, window, 256);
    const U8* s = text + len - 1;
    for (U8 i = 0; i < window; ++i, --s)
        if (table[*s] == window) table[*s] = i;
}

// Position of the byte with the smallest frequency rank; the earliest wins.
STRLEN S_rarest_position(const U8* text, STRLEN len) {
    STRLEN best = 0;
    for (STRLEN i = 1; i < len; ++i)
        if (ZN_freq[text[i]] < ZN_freq[text[best]]) best = i;
    return best;
}

}  // namespace

extern "C" void Zarn_fbm_compile(SV* sv, U32 flags) {
    if (flags & FBMcf_TAIL) S_append_tail_newline(sv);

    STRLEN len = 0;
    if (SvPOK(sv) && !SvTHINKFIRST(sv))
        len = SvCUR(sv);
    else
        Zarn_sv_pvn_force_flags(sv, &len, SV_GMAGIC);
    if (len == 0) return;

    if (SvTYPE(sv) < SVt_PVGV) Zarn_sv_upgrade(sv, SVt_PVGV);
    SvFLAG_off(sv, SVf_IOK | SVf_NOK | SVp_IOK | SVp_NOK | SVf_IVisUV | SVpbm_TAIL);
    SvFLAG_on(sv, SVpbm_VALID);

    if (len > 2) {
        Zarn_sv_grow(sv, len + 257);
        const U8* text = reinterpret_cast<const U8*>(SvPVX(sv));
        S_build_skip_table(text, len, reinterpret_cast<U8*>(SvPVX(sv)) + len + 1);
    } else {
        Zarn_sv_grow(sv, len + 1);
    }
    Zarn_sv_magic(sv, nullptr, ZARN_MAGIC_bm, nullptr, 0);

    const U8* text = reinterpret_cast<const U8*>(SvPVX(sv));
    const STRLEN rare = S_rarest_position(text, len);
    BmRARE(sv) = text[rare];
    BmPREVIOUS(sv) = static_cast<U32>(rare);
    BmFLAGS(sv) = static_cast<U8>(flags);
    BmUSEFUL(sv) = BM_USEFUL_START;
    if (flags & FBMcf_TAIL) SvFLAG_on(sv, SVpbm_TAIL);
}

namespace {

// First occurrence of a byte pair; the step is two bytes and the neighbour
// is checked only on a hit.
const U8* S_find_pair(const U8* big, const U8* bigend, U8 c1, U8 c2) {
    const STRLEN len = static_cast<STRLEN>(bigend - big);
    for (STRLEN i = 1; i < len; i += 2) {
        const U8 c = big[i];
        if (c == c2 && big[i - 1] == c1) return big + i - 1;
        if (c == c1 && i + 1 < len && big[i + 1] == c2) return big + i;
    }
    return nullptr;
}

inline char* S_pv(const U8* p) { return reinterpret_cast<char*>(const_cast<U8*>(p)); }

}  // namespace

extern "C" char* Zarn_fbm_instr(unsigned char* big, unsigned char* bigend, SV* littlestr, U32 flags) {
    STRLEN n = 0;
    const U8* little = reinterpret_cast<const U8*>(SvPV(littlestr, n));
    const bool tail = SvTAIL(littlestr);
    const bool multiline = (flags & FBMrf_MULTILINE) != 0;
    const STRLEN range = bigend > big ? static_cast<STRLEN>(bigend - big) : 0;

    if (range < n) {
        // Only a tail literal without its newline can still match.
        if (tail && range == n - 1 && (n == 1 || memcmp(big, little, n - 1) == 0)) return S_pv(big);
        return nullptr;
    }
    if (n == 0) return S_pv(big);

    if (n == 1) {
        if (tail && !multiline) return S_pv(bigend[-1] == '\n' ? bigend - 1 : bigend);
        if (const void* s = memchr(big, *little, range)) return S_pv(static_cast<const U8*>(s));
        return tail ? S_pv(bigend) : nullptr;
    }

    if (tail && !multiline) {
        // The literal (with or without its newline) can only end the subject.
        if (bigend[-1] == '\n' && memcmp(bigend - n, little, n - 1) == 0) return S_pv(bigend - n);
        if (memcmp(bigend - (n - 1), little, n - 1) == 0) return S_pv(bigend - (n - 1));
        return nullptr;
    }

    if (n == 2) {
        if (const U8* s = S_find_pair(big, bigend, little[0], little[1])) return S_pv(s);
        if (tail && bigend[-1] == little[0]) return S_pv(bigend - 1);
        return nullptr;
    }

    if (!SvVALID(littlestr))
        return Zarn_ninstr(S_pv(big), S_pv(bigend), S_pv(little), S_pv(little + n));

    // Boyer-Moore over positions, so that a skip never forms a pointer past the end.
    const U8* table = little + n + 1;
    const U8 last = little[n - 1];
    STRLEN pos = n - 1;  // subject position aligned with the literal's last byte
    while (pos < range) {
        const U8 skip = table[big[pos]];
        if (skip) {
            pos += skip;
            continue;
        }
        if (big[pos] == last && memcmp(big + pos - (n - 1), little, n - 1) == 0)
            return S_pv(big + pos - (n - 1));
        ++pos;
    }
    if (pos == range && (BmFLAGS(littlestr) & FBMcf_TAIL) &&
        memcmp(bigend - (n - 1), little, n - 1) == 0)
        return S_pv(bigend - (n - 1));
    return nullptr;
}

// ---------------------------------------------------------------- search over the study index
namespace {

// A tail literal may still match at the very end, without its newline.
char* S_scream_tail(SV* bigstr, SV* littlestr, I32 end_shift) {
    if (!SvTAIL(littlestr) || end_shift > 0) return nullptr;
    const STRLEN k = SvCUR(littlestr) - 1;
    char* big = SvPVX(bigstr);
    const STRLEN bigcur = SvCUR(bigstr);
    if (k == 0) return big + bigcur;
    if (bigcur >= k && memcmp(big + bigcur - k, SvPVX(littlestr), k) == 0) return big + bigcur - k;
    return nullptr;
}

}  // namespace

extern "C" char* Zarn_screaminstr(SV* bigstr, SV* littlestr, I32 start_shift, I32 end_shift,
                                  I32* old_posp, I32 last) {
    const I64 previous = BmPREVIOUS(littlestr);
    const U8 rare = BmRARE(littlestr);
    const I64 n = static_cast<I64>(SvCUR(littlestr));
    const I64 bigcur = static_cast<I64>(SvCUR(bigstr));
    const bool rare_is_tail_newline = rare == '\n' && previous == n - 1;

    I64 pos;
    if (*old_posp == -1) {
        pos = ZN_screamfirst[rare];
        if (pos < 0) return rare_is_tail_newline ? S_scream_tail(bigstr, littlestr, end_shift) : nullptr;
    } else {
        pos = *old_posp + ZN_screamnext[*old_posp];
        if (pos == 0) return rare_is_tail_newline ? S_scream_tail(bigstr, littlestr, end_shift) : nullptr;
    }

    const I64 lowest = previous + start_shift;
    const I64 stop = previous + bigcur - end_shift - n + 1;
    if (lowest > stop) return nullptr;

    while (pos < lowest) {
        pos += ZN_screamnext[pos];
        if (pos == 0) return rare_is_tail_newline ? S_scream_tail(bigstr, littlestr, end_shift) : nullptr;
    }

    const char* big = SvPVX(bigstr);
    const char* little = SvPVX(littlestr);
    const char* found = nullptr;
    while (pos < stop) {
        const I64 start = pos - previous;
        if (start >= 0 && start + n <= bigcur && big[start] == little[0] &&
            memcmp(big + start + 1, little + 1, static_cast<size_t>(n - 1)) == 0) {
            *old_posp = static_cast<I32>(pos);
            if (!last) return const_cast<char*>(big + start);
            found = big + start;
        }
        pos += ZN_screamnext[pos];
        if (pos == 0) break;
    }
    if (last && found) return const_cast<char*>(found);
    return S_scream_tail(bigstr, littlestr, end_shift);
}

// ---------------------------------------------------------------- case-insensitive comparison
namespace {

inline I32 S_ibcmp(const U8* a, const U8* b, I32 len, const U8* fold) {
    for (I32 i = 0; i < len; ++i)
        if (a[i] != b[i] && a[i] != fold[b[i]]) return 1;
    return 0;
}

}  // namespace

extern "C" I32 Zarn_ibcmp(const char* a, const char* b, I32 len) {
    return S_ibcmp(reinterpret_cast<const U8*>(a), reinterpret_cast<const U8*>(b), len, ZN_fold);
}

extern "C" I32 Zarn_ibcmp_locale(const char* a, const char* b, I32 len) {
    return S_ibcmp(reinterpret_cast<const U8*>(a), reinterpret_cast<const U8*>(b), len, ZN_fold_locale);
}
