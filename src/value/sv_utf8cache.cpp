// Character and byte offsets of UTF-8 strings, with a per-value cache.
//
// A value of type PVMG or higher may carry a 'w' magic record that
// remembers its character length (mg_len, -1 when unknown) and up to two
// (character offset, byte offset) pairs (mg_ptr: four STRLENs, pair A the
// later position).  Every conversion starts its walk from the nearest known
// point and walks backwards when that is shorter.  Set magic drops the
// cache when the value is written.  ZN_utf8cache 0 turns the cache off;
// a negative value checks every cached answer against a full walk.
#include <cstring>

#include "interp/interp.h"
#include "value/mg.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/utf8.h"
#include "base/util.h"

namespace {

// Slots of the pair array: the two known points the split rule keeps, and
// the point found last, from which a scan through the string goes on.
constexpr int CACHE_CHAR_A = 0;
constexpr int CACHE_BYTE_A = 1;
constexpr int CACHE_CHAR_B = 2;
constexpr int CACHE_BYTE_B = 3;
constexpr int CACHE_CHAR_LAST = 4;
constexpr int CACHE_BYTE_LAST = 5;
constexpr int CACHE_SLOTS = 6;
constexpr int CACHE_POINT_SLOTS[] = {CACHE_CHAR_A, CACHE_CHAR_B, CACHE_CHAR_LAST};

constexpr I32 LENGTH_UNKNOWN = -1;

// Below this many bytes a walk costs less than a cache record: such a plain
// value is not upgraded to hold one.
constexpr STRLEN CACHE_WORTH_BYTES = 256;

inline STRLEN* S_pairs(const MAGIC* mg) { return reinterpret_cast<STRLEN*>(mg->mg_ptr); }
inline bool S_length_known(const MAGIC* mg) { return mg->mg_len != LENGTH_UNKNOWN; }
inline STRLEN S_known_length(const MAGIC* mg) { return static_cast<STRLEN>(mg->mg_len); }

// A value that may hold (or be given) a cache record.  A value with get
// magic is not one: each read may give it a new string without set magic
// (and a new record would hide its string flags behind the magic).
inline bool S_takes_cache(const SV* sv) {
    return !SvREADONLY(sv) && !SvGMAGICAL(sv) && SvTYPE(sv) >= SVt_PVMG;
}
inline bool S_cacheable(const SV* sv) { return ZN_utf8cache && S_takes_cache(sv); }

// A long writable UTF-8 string of a plain type, indexed by characters, is
// given the type that can hold the cache, so that repeated conversions
// need not walk from its start.  Temporaries are left alone: they are
// rewritten without set magic and live only briefly.
void S_give_cache_home(SV* sv) {
    if (!ZN_utf8cache || SvTYPE(sv) >= SVt_PVMG || !SvPOK(sv) || !SvUTF8(sv)) return;
    if (SvFLAGS(sv) & (SVf_READONLY | SVs_PADTMP | SVs_TEMP)) return;
    if (SvCUR(sv) < CACHE_WORTH_BYTES) return;
    Zarn_sv_upgrade(sv, SVt_PVMG);
}

// The value's 'w' record, looked up once per conversion.
MAGIC* S_find_cache(SV* sv, MAGIC** mgp) {
    if (!*mgp && SvTYPE(sv) >= SVt_PVMG) *mgp = Zarn_mg_find(sv, ZARN_MAGIC_utf8);
    return *mgp;
}

MAGIC* S_add_cache(SV* sv) {
    MAGIC* mg = Zarn_sv_magicext(sv, nullptr, ZARN_MAGIC_utf8, &ZN_vtbl_utf8, nullptr, 0);
    mg->mg_len = LENGTH_UNKNOWN;
    return mg;
}

// Verification found a wrong cached answer: switch the cache off for the
// rest of the enclosing scope, so that reporting cannot come back here.
[[noreturn]] void S_cache_mismatch(const char* pat, STRLEN cached, STRLEN real, SV* sv) {
    Zarn_save_I8(&ZN_utf8cache);
    ZN_utf8cache = 0;
    Zarn_croak(pat, static_cast<unsigned long>(cached), static_cast<unsigned long>(real), sv);
}

// The value's string, without a conversion when it already is one.
const U8* S_string(SV* sv, STRLEN& len, U32 flags) {
    if (SvPOK(sv)) {
        len = SvCUR(sv);
        return reinterpret_cast<const U8*>(SvPVX(sv));
    }
    return reinterpret_cast<const U8*>(Zarn_sv_2pv_flags(sv, &len, static_cast<I32>(flags)));
}

// Bytes taken by the next `uoffset` characters from start, stopping at end.
STRLEN S_sv_pos_u2b_forwards(const U8* start, const U8* send, STRLEN uoffset) {
    const U8* s = start;
    while (s < send && uoffset) {
        s += UTF8SKIP(s);
        --uoffset;
    }
    if (s > send) s = send;
    return static_cast<STRLEN>(s - start);
}

// Bytes taken by the first `uoffset` characters, knowing that send is
// `uend` characters from start: walks from whichever end is nearer.
STRLEN S_sv_pos_u2b_midway(const U8* start, const U8* send, STRLEN uoffset, STRLEN uend) {
    if (uoffset >= uend) return static_cast<STRLEN>(send - start);
    STRLEN backw = uend - uoffset;
    if (uoffset < 2 * backw) return S_sv_pos_u2b_forwards(start, send, uoffset);
    while (backw-- && send > start) {
        --send;
        while (send > start && UTF8_IS_CONTINUATION(*send)) --send;
    }
    return static_cast<STRLEN>(send - start);
}

// Characters between start and target, knowing that send is `endu`
// characters from start.
STRLEN S_sv_pos_b2u_midway(const U8* start, const U8* target, const U8* send, STRLEN endu) {
    if (static_cast<STRLEN>(target - start) < 2 * static_cast<STRLEN>(send - target))
        return Zarn_utf8_length(start, target);
    while (target < send) {
        --send;
        while (send > target && UTF8_IS_CONTINUATION(*send)) --send;
        --endu;
    }
    return endu;
}

// A known (character offset, byte offset) point of the string.
struct known_point {
    STRLEN chars;
    STRLEN bytes;
};

// The known points nearest to a wanted offset: the last at or before it
// (at least `lower` as given) and the first after it, when there is one.
struct bracket {
    known_point lower;
    known_point upper;
    bool has_upper = false;
    bool exact = false;  // lower is the wanted offset itself
};

inline known_point S_point(const STRLEN* pairs, int slot) { return {pairs[slot], pairs[slot + 1]}; }

// Brackets an offset (a character offset when `Key` is &known_point::chars,
// a byte offset when it is &known_point::bytes) among the recorded points
// and the end of the string, when its length is known, starting from `from`.
template <STRLEN known_point::*Key>
[[gnu::always_inline]] inline bracket S_bracket(const MAGIC* mg, STRLEN blen, STRLEN want, known_point from) {
    bracket br{from, {}, false, false};
    if (S_length_known(mg)) {
        br.upper = {S_known_length(mg), blen};
        br.has_upper = true;
    }
    const STRLEN* pairs = S_pairs(mg);
    if (!pairs) return br;
    for (int slot : CACHE_POINT_SLOTS) {
        const known_point p = S_point(pairs, slot);
        if (!p.bytes) continue;  // an empty slot
        if (p.*Key == want) {
            br.lower = p;
            br.exact = true;
            return br;
        }
        if (p.*Key < want) {
            if (p.*Key > br.lower.*Key) br.lower = p;
        } else if (!br.has_upper || p.*Key < br.upper.*Key) {
            br.upper = p;
            br.has_upper = true;
        }
    }
    return br;
}

// Cost of keeping the known points at byte offsets x <= y of a string of
// `len` bytes: the more evenly they divide it, the lower.
float S_split_cost(STRLEN x, STRLEN y, STRLEN len) {
    const float a = static_cast<float>(x);
    const float b = static_cast<float>(y - x);
    const float c = static_cast<float>(len - y);
    return a * a + b * b + c * c;
}

inline void S_set_pair(STRLEN* pairs, int char_slot, STRLEN utf8, STRLEN byte) {
    pairs[char_slot] = utf8;
    pairs[char_slot + 1] = byte;
}
inline void S_copy_pair(STRLEN* pairs, int to, int from) {
    pairs[to] = pairs[from];
    pairs[to + 1] = pairs[from + 1];
}

// Keeps the two of the known points A, B and the new one that divide a
// string of `blen` bytes best.
[[gnu::always_inline]] inline void S_keep_best_pairs(STRLEN* pairs, STRLEN byte, STRLEN utf8, STRLEN blen) {
    if (!pairs[CACHE_BYTE_A]) {
        S_set_pair(pairs, CACHE_CHAR_A, utf8, byte);
        return;
    }
    if (!pairs[CACHE_BYTE_B]) {
        if (byte > pairs[CACHE_BYTE_A]) {
            S_copy_pair(pairs, CACHE_CHAR_B, CACHE_CHAR_A);
            S_set_pair(pairs, CACHE_CHAR_A, utf8, byte);
        } else {
            S_set_pair(pairs, CACHE_CHAR_B, utf8, byte);
        }
        return;
    }

    const STRLEN byte_a = pairs[CACHE_BYTE_A];
    const STRLEN byte_b = pairs[CACHE_BYTE_B];
    const float existing = S_split_cost(byte_b, byte_a, blen);
    if (byte > byte_a) {
        const float keep_earlier = S_split_cost(byte_b, byte, blen);
        const float keep_later = S_split_cost(byte_a, byte, blen);
        if (keep_later < keep_earlier) {
            if (keep_later < existing) {
                S_copy_pair(pairs, CACHE_CHAR_B, CACHE_CHAR_A);
                S_set_pair(pairs, CACHE_CHAR_A, utf8, byte);
            }
        } else if (keep_earlier < existing) {
            S_set_pair(pairs, CACHE_CHAR_A, utf8, byte);
        }
    } else if (byte > byte_b) {
        const float keep_earlier = S_split_cost(byte_b, byte, blen);
        const float keep_later = S_split_cost(byte, byte_a, blen);
        if (keep_later < keep_earlier && keep_later < existing)
            S_set_pair(pairs, CACHE_CHAR_B, utf8, byte);
        else if (keep_earlier < existing)
            S_set_pair(pairs, CACHE_CHAR_A, utf8, byte);
    } else {
        const float keep_earlier = S_split_cost(byte, byte_b, blen);
        const float keep_later = S_split_cost(byte, byte_a, blen);
        if (keep_later < keep_earlier && keep_later < existing) {
            S_set_pair(pairs, CACHE_CHAR_B, utf8, byte);
        } else if (keep_earlier < existing) {
            S_copy_pair(pairs, CACHE_CHAR_A, CACHE_CHAR_B);
            S_set_pair(pairs, CACHE_CHAR_B, utf8, byte);
        }
    }
}

// Records that character offset `utf8` is at byte offset `byte` of a string
// of `blen` bytes in a record's pair array: as the last point found, and
// among the two kept points when it divides the string better.
inline void S_record_point(STRLEN* pairs, STRLEN byte, STRLEN utf8, STRLEN blen) {
    S_keep_best_pairs(pairs, byte, utf8, blen);
    S_set_pair(pairs, CACHE_CHAR_LAST, utf8, byte);
}

// Records a point of the value's string, giving the value its record (and
// the record its pair array) when it has none; checks the point first when
// cached answers are being verified.
void S_utf8_mg_pos_cache_update(SV* sv, MAGIC** mgp, STRLEN byte, STRLEN utf8, STRLEN blen) {
    if (!S_takes_cache(sv)) return;
    MAGIC* mg = S_find_cache(sv, mgp);
    if (!mg) mg = *mgp = S_add_cache(sv);
    STRLEN* pairs = S_pairs(mg);
    if (!pairs) {
        pairs = zarn_new_zeroed_array<STRLEN>(CACHE_SLOTS);
        mg->mg_ptr = reinterpret_cast<char*>(pairs);
    }

    if (ZN_utf8cache < 0 && SvPOKp(sv)) {
        const U8* start = reinterpret_cast<const U8*>(SvPVX(sv));
        const STRLEN real = Zarn_utf8_length(start, start + byte);
        if (real != utf8)
            S_cache_mismatch("panic: utf8_mg_pos_cache_update cache %lu real %lu for %-p", utf8,
                             real, sv);
    }
    S_record_point(pairs, byte, utf8, blen);
}

// Byte offset of character offset `uoffset` of the string start..send, found
// from the known points bracketing it.
[[gnu::always_inline]] inline STRLEN S_u2b_within(const U8* start, const U8* send, const bracket& br,
                                                  STRLEN uoffset) {
    if (br.exact) return br.lower.bytes;
    const U8* from = start + br.lower.bytes;
    const STRLEN want = uoffset - br.lower.chars;
    if (br.has_upper)
        return br.lower.bytes +
               S_sv_pos_u2b_midway(from, start + br.upper.bytes, want, br.upper.chars - br.lower.chars);
    return br.lower.bytes + S_sv_pos_u2b_forwards(from, send, want);
}

// An offset past the end is clamped to the byte length; such a pair is not
// a real position and is not recorded.
inline bool S_worth_recording(const MAGIC* mg, STRLEN boffset, STRLEN blen, STRLEN uoffset) {
    return boffset < blen || (mg && S_length_known(mg) && S_known_length(mg) == uoffset);
}

// The general case of the conversion below: no record or no points yet, or
// cached answers being verified.
[[gnu::noinline]] STRLEN S_u2b_general(SV* sv, MAGIC** mgp, MAGIC* mg, const U8* start, const U8* send,
                                       STRLEN uoffset, STRLEN uoffset0, STRLEN boffset0) {
    const STRLEN blen = static_cast<STRLEN>(send - start);
    bool found = false;
    STRLEN boffset = 0;
    if (mg && (S_pairs(mg) || S_length_known(mg))) {
        const bracket br = S_bracket<&known_point::chars>(mg, blen, uoffset, {uoffset0, boffset0});
        boffset = S_u2b_within(start, send, br, uoffset);
        found = true;
    }

    if (!found || ZN_utf8cache < 0) {
        const STRLEN real = boffset0 + S_sv_pos_u2b_forwards(start + boffset0, send, uoffset - uoffset0);
        if (found && real != boffset)
            S_cache_mismatch("panic: sv_pos_u2b_cache cache %lu real %lu for %-p", boffset, real, sv);
        boffset = real;
    }

    if (ZN_utf8cache && S_worth_recording(mg, boffset, blen, uoffset))
        S_utf8_mg_pos_cache_update(sv, mgp, boffset, uoffset, blen);
    return boffset;
}

// Byte offset of character offset `uoffset`, given that character offset
// uoffset0 (<= uoffset) is at byte offset boffset0.
inline STRLEN S_sv_pos_u2b_cached(SV* sv, MAGIC** mgp, const U8* start, const U8* send, STRLEN uoffset,
                                  STRLEN uoffset0, STRLEN boffset0) {
    MAGIC* mg = S_cacheable(sv) ? S_find_cache(sv, mgp) : nullptr;
    STRLEN* pairs = mg ? S_pairs(mg) : nullptr;
    if (!pairs || ZN_utf8cache < 0)
        return S_u2b_general(sv, mgp, mg, start, send, uoffset, uoffset0, boffset0);

    // The usual case, a record with points and no verification: the value
    // needs no further checks before its point is recorded.
    const STRLEN blen = static_cast<STRLEN>(send - start);
    const bracket br = S_bracket<&known_point::chars>(mg, blen, uoffset, {uoffset0, boffset0});
    const STRLEN boffset = S_u2b_within(start, send, br, uoffset);
    if (S_worth_recording(mg, boffset, blen, uoffset)) S_record_point(pairs, boffset, uoffset, blen);
    return boffset;
}

// Character offset of byte offset `byte` of the string at s, counted from
// the known points bracketing it.
[[gnu::always_inline]] inline STRLEN S_b2u_within(const U8* s, const bracket& br, STRLEN byte) {
    if (br.exact) return br.lower.chars;
    const U8* target = s + byte;
    if (br.has_upper)
        return br.lower.chars + S_sv_pos_b2u_midway(s + br.lower.bytes, target, s + br.upper.bytes,
                                                    br.upper.chars - br.lower.chars);
    return br.lower.chars + Zarn_utf8_length(s + br.lower.bytes, target);
}

// The general case of the byte to character conversion: no record or no
// points yet, or cached answers being verified.
[[gnu::noinline]] STRLEN S_b2u_general(SV* sv, MAGIC* mg, const U8* s, STRLEN blen, STRLEN byte) {
    bool found = false;
    STRLEN len = 0;
    if (mg && (S_pairs(mg) || S_length_known(mg))) {
        len = S_b2u_within(s, S_bracket<&known_point::bytes>(mg, blen, byte, {0, 0}), byte);
        found = true;
    }

    if (!found) {
        len = Zarn_utf8_length(s, s + byte);
    } else if (ZN_utf8cache < 0) {
        const STRLEN real = Zarn_utf8_length(s, s + byte);
        if (real != len) S_cache_mismatch("panic: sv_pos_b2u cache %lu real %lu for %-p", len, real, sv);
    }

    if (ZN_utf8cache) S_utf8_mg_pos_cache_update(sv, &mg, byte, len, blen);
    return len;
}

}  // namespace

extern "C" STRLEN Zarn_sv_len_utf8(SV* sv) {
    if (!sv) return 0;
    if (SvGMAGICAL(sv)) return Zarn_mg_length(sv);

    STRLEN len;
    const U8* s = S_string(sv, len, CONV_GET_MAGIC);
    if (!ZN_utf8cache) return Zarn_utf8_length(s, s + len);
    S_give_cache_home(sv);

    MAGIC* mg = nullptr;
    if (S_find_cache(sv, &mg) && S_length_known(mg)) {
        const STRLEN cached = S_known_length(mg);
        if (ZN_utf8cache < 0) {
            const STRLEN real = Zarn_utf8_length(s, s + len);
            if (real != cached)
                S_cache_mismatch("panic: sv_len_utf8 cache %lu real %lu for %-p", cached, real, sv);
        }
        return cached;
    }

    const STRLEN ulen = Zarn_utf8_length(s, s + len);
    if (S_takes_cache(sv)) {
        if (!mg) mg = S_add_cache(sv);
        mg->mg_len = ulen <= static_cast<STRLEN>(I32_MAX) ? static_cast<I32>(ulen) : LENGTH_UNKNOWN;
    }
    return ulen;
}

extern "C" void Zarn_sv_utf8_length_known(SV* sv, STRLEN chars) {
    if (!ZN_utf8cache || !S_takes_cache(sv) || !SvUTF8(sv)) return;
    MAGIC* mg = nullptr;
    if (!S_find_cache(sv, &mg) || S_pairs(mg)) return;  // only a record just emptied by the write
    mg->mg_len = chars <= static_cast<STRLEN>(I32_MAX) ? static_cast<I32>(chars) : LENGTH_UNKNOWN;
}

extern "C" STRLEN Zarn_sv_pos_u2b_flags(SV* sv, STRLEN uoffset, STRLEN* lenp, U32 flags) {
    STRLEN blen;
    const U8* start = S_string(sv, blen, flags);
    if (!blen) {
        if (lenp) *lenp = 0;
        return 0;
    }
    const U8* send = start + blen;
    S_give_cache_home(sv);
    MAGIC* mg = nullptr;
    const STRLEN boffset = S_sv_pos_u2b_cached(sv, &mg, start, send, uoffset, 0, 0);
    if (lenp) {
        const STRLEN uend = *lenp > ~STRLEN(0) - uoffset ? ~STRLEN(0) : uoffset + *lenp;
        *lenp = S_sv_pos_u2b_cached(sv, &mg, start, send, uend, uoffset, boffset) - boffset;
    }
    return boffset;
}

extern "C" void Zarn_sv_pos_u2b(SV* sv, I32* offsetp, I32* lenp) {
    if (!sv) return;
    const U32 flags = CONV_GET_MAGIC | SV_CONST_RETURN;
    const STRLEN uoffset = static_cast<STRLEN>(*offsetp);
    if (lenp) {
        STRLEN ulen = static_cast<STRLEN>(*lenp);
        *offsetp = static_cast<I32>(Zarn_sv_pos_u2b_flags(sv, uoffset, &ulen, flags));
        *lenp = static_cast<I32>(ulen);
    } else {
        *offsetp = static_cast<I32>(Zarn_sv_pos_u2b_flags(sv, uoffset, nullptr, flags));
    }
}

extern "C" STRLEN Zarn_sv_pos_b2u_flags(SV* sv, STRLEN byte, U32 flags) {
    STRLEN blen;
    const U8* s = S_string(sv, blen, flags);
    if (byte > blen) Zarn_croak("panic: sv_pos_b2u: bad byte offset");
    S_give_cache_home(sv);
    MAGIC* mg = nullptr;
    if (S_cacheable(sv)) S_find_cache(sv, &mg);
    STRLEN* pairs = mg ? S_pairs(mg) : nullptr;
    if (!pairs || ZN_utf8cache < 0) return S_b2u_general(sv, mg, s, blen, byte);

    // The usual case, a record with points and no verification: nothing to
    // check before the point is recorded.
    const STRLEN len = S_b2u_within(s, S_bracket<&known_point::bytes>(mg, blen, byte, {0, 0}), byte);
    S_record_point(pairs, byte, len, blen);
    return len;
}

extern "C" void Zarn_sv_pos_b2u(SV* sv, I32* offsetp) {
    if (!sv) return;
    // A negative offset is out of range too.
    *offsetp = static_cast<I32>(Zarn_sv_pos_b2u_flags(sv, static_cast<STRLEN>(*offsetp), CONV_GET_MAGIC));
}
