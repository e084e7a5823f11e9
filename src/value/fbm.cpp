// The compiled search string: Boyer-Moore search over a string value
// compiled in place, and the search over the study index of one subject.
#include "value/fbm.h"

#include <cstring>

#include "vm/run.h"
#include "value/mg.h"
#include "value/sv_conv.h"
#include "base/util.h"
#include "base/util_rt.h"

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
