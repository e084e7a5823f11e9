// Arrays: growth with front space, element fetch and store with negative
// indices and ties, push/pop/shift/unshift, fill, delete, reify, and the
// auxiliary magic that carries $#array and the each() index.
#include "value/av.h"
#include "value/av_blocks.h"

#include <cstdint>
#include <cstring>

#include "value/hv.h"
#include "value/cv.h"
#include "value/gv.h"
#include "interp/interp.h"
#include "value/mg.h"
#include "value/mro.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "value/sv_conv.h"
#include "value/sv_release.h"
#include "value/utf8.h"
#include "base/util.h"

namespace {

constexpr SSize_t FRONT_SPACE_SLACK = 10;  // front space reused only with this much to spare
constexpr size_t ALLOC_OVERHEAD = 16;      // bytes the allocator adds to a block
constexpr SSize_t NICE_CHUNK_MIN_MAX = 64;

SV* undef_sv() { return &ZN_sv_undef; }

// Drops a reference; the last one goes straight to the value's release,
// a leaf's in line.
[[gnu::always_inline]] inline void release(SV* sv) {
    if (sv && sv->sv_refcnt == 1) {
        sv->sv_refcnt = 0;
        if (!sv_free_leaf(sv)) Zarn_sv_free2(sv);
        return;
    }
    SvREFCNT_dec(sv);
}

[[noreturn]] void refuse_readonly() { Zarn_croak("%s", ZN_no_modify); }

void check_writable(AV* av) {
    if (SvREADONLY(av)) refuse_readonly();
}

MAGIC* tied_magic(AV* av) { return SvRMAGICAL(av) ? Zarn_mg_find(av, 'P') : nullptr; }

// 'P' (tied) or 'D' (regdata) magic: elements are reached through proxies.
MAGIC* proxied_magic(AV* av, bool* tied) {
    if (!SvRMAGICAL(av)) return nullptr;
    if (MAGIC* mg = Zarn_mg_find(av, 'P')) {
        *tied = true;
        return mg;
    }
    *tied = false;
    return Zarn_mg_find(av, 'D');
}

SSize_t highest_index(AV* av) { return SvRMAGICAL(av) ? Zarn_mg_size(av) : AvFILLp(av); }

// Negative index: counted from the end.  Returns false when it stays negative.
bool adjust_negative(AV* av, I32* key) {
    const I64 k = static_cast<I64>(*key) + highest_index(av) + 1;
    if (k < 0) return false;
    *key = static_cast<I32>(k);
    return true;
}

// A tie class that sets $NEGATIVE_INDICES true receives negative indices as they are.
bool tie_takes_negative(AV* av, MAGIC* mg) {
    SV* referent = mg->mg_obj ? (SvROK(mg->mg_obj) ? SvRV(mg->mg_obj) : nullptr) : av;
    if (!referent || !SvOBJECT(referent) || !SvSTASH(referent)) return false;
    SV** svp = hv_fetch(SvSTASH(referent), "NEGATIVE_INDICES", 16, false);
    if (!svp || !*svp || !isGV_with_GP(*svp) || !GvGP(*svp)) return false;
    SV* flag = GvGP(*svp)->gp_sv;
    return flag && Zarn_sv_true(flag);
}

bool adjust_proxied_negative(AV* av, MAGIC* mg, bool tied, I32* key) {
    if (tied && tie_takes_negative(av, mg)) return true;
    return adjust_negative(av, key);
}

// ---------------------------------------------------------------- tie methods
enum class bracket { scope_and_temps, scope_only };

// Calls a method of the tie object on a fresh stack segment.  With G_SCALAR
// the result is a new copy of the returned value, or ZN_sv_undef.
SV* call_tie_method(AV* av, MAGIC* mg, const char* method, I32 flags, bracket how, SV* const* args,
                    SSize_t nargs, SV* repeat = nullptr, SSize_t nrepeat = 0) {
    SV* obj = mg->mg_obj ? mg->mg_obj : Zarn_sv_2mortal(Zarn_newRV(av));
    if (how == bracket::scope_and_temps) {
        Zarn_push_scope();
        save_tmps();
    }
    push_stackinfo(ZARNSI_MAGIC);
    if (how == bracket::scope_only) Zarn_push_scope();
    SV** sp = ZN_stack_sp;
    push_mark(sp);
    sp = stack_extend(sp, 1 + nargs + nrepeat);
    *++sp = obj;
    for (SSize_t i = 0; i < nargs; ++i) *++sp = args[i];
    for (SSize_t i = 0; i < nrepeat; ++i) *++sp = repeat;
    ZN_stack_sp = sp;
    const I32 count = Zarn_call_method(method, flags);
    SV* result = nullptr;
    if (flags == G_SCALAR) {
        if (count > 0) {
            result = Zarn_newSVsv(*ZN_stack_sp);
            --ZN_stack_sp;
        } else {
            result = undef_sv();
        }
    }
    if (how == bracket::scope_only) Zarn_pop_scope();
    pop_stackinfo();
    if (how == bracket::scope_and_temps) {
        free_tmps();
        Zarn_pop_scope();
    }
    return result;
}

void tie_call_with_count(AV* av, MAGIC* mg, const char* method, IV count) {
    SV* arg = Zarn_sv_2mortal(Zarn_newSViv(count));
    call_tie_method(av, mg, method, G_SCALAR | G_DISCARD, bracket::scope_and_temps, &arg, 1);
}

// ---------------------------------------------------------------- spare blocks
}  // namespace

namespace av_blocks {
void* spare_blocks[SPARE_BLOCK_SLOTS + 1];
size_t spare_slots = 0;
}  // namespace av_blocks

namespace {

using av_blocks::give_up_block;
using av_blocks::keeps_spare_blocks;
using av_blocks::spare_blocks;
using av_blocks::spare_slots;
using av_blocks::SPARE_BLOCK_SLOTS;

SV** take_spare_block(SSize_t slots) {
    if (!keeps_spare_blocks() || slots < 1 || slots > SPARE_BLOCK_SLOTS) return nullptr;
    void* block = spare_blocks[slots];
    if (block) {
        spare_blocks[slots] = *static_cast<void**>(block);
        spare_slots -= static_cast<size_t>(slots);
    }
    return static_cast<SV**>(block);
}

// ---------------------------------------------------------------- storage
SV** new_block(SSize_t slots) {
    if (SV** block = take_spare_block(slots)) {
        std::memset(block, 0, static_cast<size_t>(slots) * sizeof(SV*));
        return block;
    }
    return static_cast<SV**>(Zarn_safesyscalloc(static_cast<size_t>(slots), sizeof(SV*)));
}

// A block whose every slot the caller fills at once: no need to clear it.
SV** new_filled_block(SSize_t slots) {
    if (SV** block = take_spare_block(slots)) return block;
    if (static_cast<size_t>(slots) > SIZE_MAX / sizeof(SV*)) Zarn_croak("%s", ZN_memory_wrap);
    return static_cast<SV**>(Zarn_safesysmalloc(static_cast<size_t>(slots) * sizeof(SV*)));
}

// Block size such that the block plus the allocator's overhead is a power of two.
SSize_t rounded_max(SSize_t newmax) {
    const size_t bytes = static_cast<size_t>(newmax + 1) * sizeof(SV*);
    size_t s = ALLOC_OVERHEAD;
    while (s - ALLOC_OVERHEAD < bytes) s *= 2;
    return static_cast<SSize_t>((s - ALLOC_OVERHEAD) / sizeof(SV*)) - 1;
}

void fill_undef(SV** from, SV** to) {
    for (SV** p = from; p < to; ++p) *p = undef_sv();
}

void resize(AV* av, SSize_t newmax) {
    const I32 as32 = static_cast<I32>(newmax);
    if (static_cast<I32>(static_cast<U32>(as32) + 1U) < 0) Zarn_croak("%s", "Out of memory during array extend");
    newmax = rounded_max(as32);
    const SSize_t oldmax = AvMAX(av);
    SV** old = AvALLOC(av);
    SV** block = new_block(newmax + 1);
    std::memcpy(block, old, static_cast<size_t>(oldmax + 1) * sizeof(SV*));
    const bool is_stack = av == ZN_curstack;
    const SSize_t sp_offset = is_stack ? ZN_stack_sp - ZN_stack_base : 0;
    if (oldmax > NICE_CHUNK_MIN_MAX)
        Zarn_offer_nice_chunk(old, static_cast<U32>((oldmax + 1) * sizeof(SV*)));
    else
        give_up_block(old, oldmax + 1);
    AvALLOC(av) = block;
    if (is_stack) {
        ZN_stack_base = block;
        ZN_stack_sp = block + sp_offset;
        ZN_stack_max = block + newmax;
    }
    if (AvREAL(av)) fill_undef(block + oldmax + 1, block + newmax + 1);
    AvARRAY(av) = block;
    AvMAX(av) = newmax;
}

}  // namespace

extern "C" void Zarn_av_extend(AV* av, I32 key) {
    if (MAGIC* mg = tied_magic(av)) {
        tie_call_with_count(av, mg, "EXTEND", static_cast<IV>(key) + 1);
        return;
    }
    if (key <= AvMAX(av)) return;
    SSize_t newmax;
    if (AvALLOC(av) && AvFRONT(av) > 0) {
        const SSize_t front = AvFRONT(av);
        const SSize_t fill = AvFILLp(av);
        std::memmove(AvALLOC(av), AvARRAY(av), static_cast<size_t>(fill + 1) * sizeof(SV*));
        AvMAX(av) += front;
        AvARRAY(av) = AvALLOC(av);
        if (AvREAL(av)) fill_undef(AvARRAY(av) + fill + 1, AvARRAY(av) + fill + 1 + front);
        if (key <= AvMAX(av) - FRONT_SPACE_SLACK) return;
        newmax = key + AvMAX(av);
    } else if (!AvALLOC(av)) {
        newmax = key < 3 ? 3 : key;
        SV** block = AvREAL(av) ? new_filled_block(newmax + 1) : new_block(newmax + 1);
        block[0] = undef_sv();
        if (AvREAL(av)) fill_undef(block + 1, block + newmax + 1);
        AvALLOC(av) = AvARRAY(av) = block;
        AvMAX(av) = newmax;
        return;
    } else {
        newmax = key + AvMAX(av) / 5;
    }
    resize(av, newmax);
}

namespace {

// Every fetch but that of a present element of a plain array.
[[gnu::noinline]] SV** S_fetch_general(AV* av, I32 key, I32 lval) {
    bool tied = false;
    if (MAGIC* mg = proxied_magic(av, &tied)) {
        if (key < 0 && !adjust_proxied_negative(av, mg, tied, &key)) return nullptr;
        SV* proxy = Zarn_sv_newmortal();
        Zarn_sv_upgrade(proxy, SVt_PVLV);
        Zarn_mg_copy(av, proxy, nullptr, key);
        LvTYPE(proxy) = 't';
        LvTARG(proxy) = proxy;
        return &LvTARG(proxy);
    }
    if (key < 0 && !adjust_negative(av, &key)) return nullptr;
    if (key <= AvFILLp(av)) {
        SV** slot = &AvARRAY(av)[key];
        SV* sv = *slot;
        bool absent = sv == undef_sv();
        if (!absent && AvREIFY(av) && (!sv || SvFLAGS(sv) == SVTYPEMASK)) {
            if (sv) *slot = undef_sv();
            absent = true;
        }
        if (!absent) return slot;
    }
    return lval ? Zarn_av_store(av, key, Zarn_newSV(0)) : nullptr;
}

}  // namespace

extern "C" SV** Zarn_av_fetch(AV* av, I32 key, I32 lval) {
    if (!SvRMAGICAL(av) && key >= 0 && key <= AvFILLp(av)) {
        SV** slot = &AvARRAY(av)[key];
        SV* sv = *slot;
        if (sv != undef_sv() && (!AvREIFY(av) || (sv && SvFLAGS(sv) != SVTYPEMASK))) return slot;
    }
    return S_fetch_general(av, key, lval);
}

extern "C" SV** Zarn_av_store(AV* av, I32 key, SV* val) {
    if (!val) val = undef_sv();
    constexpr U32 plain_mask = SVf_READONLY | SVs_MAGIC_MASK | SVpav_REAL | SVpav_REIFY;
    if ((SvFLAGS(av) & plain_mask) == SVpav_REAL && key >= 0 && key <= AvMAX(av)) {
        // a plain array with room: the slots past the end already hold undef
        SV** slot = &AvARRAY(av)[key];
        if (key > AvFILLp(av)) {
            AvFILLp(av) = key;
            *slot = val;
        } else {
            SV* old = *slot;
            *slot = val;
            release(old);
        }
        return slot;
    }
    if (MAGIC* mg = tied_magic(av)) {
        if (key < 0 && !adjust_proxied_negative(av, mg, true, &key)) return nullptr;
        if (val != undef_sv()) Zarn_mg_copy(av, val, nullptr, key);
        return nullptr;
    }
    if (key < 0 && !adjust_negative(av, &key)) return nullptr;
    if (SvREADONLY(av) && key >= highest_index(av)) refuse_readonly();
    if (AvREIFY(av) && !AvREAL(av)) Zarn_av_reify(av);
    if (key > AvMAX(av)) Zarn_av_extend(av, key);
    SV** ary = AvARRAY(av);
    SV* old = nullptr;
    if (AvFILLp(av) < key) {
        if (!AvREAL(av)) {
            if (av == ZN_curstack && key > ZN_stack_sp - ZN_stack_base) ZN_stack_sp = ZN_stack_base + key;
            for (SSize_t i = AvFILLp(av) + 1; i <= key; ++i) ary[i] = undef_sv();
        }
        AvFILLp(av) = key;
    } else if (AvREAL(av)) {
        old = ary[key];
    }
    ary[key] = val;
    release(old);
    if (SvSMAGICAL(av)) {
        MAGIC* mg = SvMAGIC(av);
        if (val != undef_sv()) {
            char letter = mg->mg_type;
            if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
            Zarn_sv_magic(val, av, letter, nullptr, key);
        }
        if (ZN_delaymagic && mg->mg_type == 'I')
            ZN_delaymagic |= DM_DELAY;
        else
            Zarn_mg_set(av);
    }
    return &AvARRAY(av)[key];
}

namespace {

// Copies an item of Zarn_av_make into its new element.  Get-magic may run
// code that dies: the array, which nothing else holds yet, then goes with
// the statement, as its finished elements do.
void copy_into_element(AV* av, SV* element, SV* item) {
    try {
        Zarn_sv_setsv_flags(element, item, CONV_GET_MAGIC | COPY_NO_STEAL | COPY_SHARE_KEYS | 0x400);
    } catch (...) {
        Zarn_sv_2mortal(av);
        throw;
    }
}

// The array of Zarn_av_make.  With taking, a mortal that nothing else holds
// becomes the element itself (the bracketed constructor's items mostly die
// with the statement), and a null item stands for undef.
template <bool taking>
AV* make_array(I32 size, SV** strp) {
    if (size < 0) Zarn_croak("%s", ZN_memory_wrap);
    AV* av = Zarn_newAV();
    if (size == 0) return av;
    SV** block = new_filled_block(size);
    AvALLOC(av) = AvARRAY(av) = block;
    for (I32 i = 0; i < size; ++i) {
        SV* item = strp[i];
        if (taking && !item) item = undef_sv();
        if (item == undef_sv()) {  // a new value is undefined already
            block[i] = Zarn_newSV(0);
            continue;
        }
        if (taking && SvTAKEABLE_MORTAL(item)) {
            block[i] = SvTAKE_MORTAL(item);
            continue;
        }
        SV* sv = Zarn_newSV(0);
        block[i] = sv;
        // a copy may run code that dies: the array then holds the slots
        // filled so far and no unset one
        AvMAX(av) = AvFILLp(av) = i;
        copy_into_element(av, sv, item);
    }
    AvMAX(av) = AvFILLp(av) = size - 1;
    return av;
}

}  // namespace

extern "C" AV* Zarn_av_make(I32 size, SV** strp) { return make_array<false>(size, strp); }

// As Zarn_av_make, but a mortal that nothing else holds becomes the element,
// and a null item is undef.
extern "C" AV* Zarn_av_make_taking(I32 size, SV** strp) { return make_array<true>(size, strp); }

namespace {

// Releases the elements of a REAL array above index `floor` from the top
// down, emptying each slot first (a destructor may look at the array).
void release_elements(AV* av, SSize_t floor = -1) {
    for (SSize_t i = AvFILLp(av); i > floor; --i) {
        if (i > AvFILLp(av)) continue;
        SV* sv = AvARRAY(av)[i];
        AvARRAY(av)[i] = undef_sv();
        release(sv);
    }
}

// The fill of an array whose elements above `floor` were just released.
// What destructors stored above it meanwhile stays, moved down in order to
// follow index `floor` (as if stored after the release); a destructor that
// shrank the array below `floor` leaves the fill it made.
SSize_t fill_after_release(AV* av, SSize_t floor) {
    const SSize_t fill = AvFILLp(av);
    if (fill <= floor) return fill;
    SV** const ary = AvARRAY(av);
    // The common case, nothing stored, in one pass without a branch a slot.
    uintptr_t stored = 0;
    for (SSize_t i = floor + 1; i <= fill; ++i)
        stored |= reinterpret_cast<uintptr_t>(ary[i]) ^ reinterpret_cast<uintptr_t>(undef_sv());
    if (!stored) return floor;
    SSize_t top = floor;
    for (SSize_t i = floor + 1; i <= fill; ++i) {
        SV* const sv = ary[i];
        if (!sv || sv == undef_sv()) continue;
        ary[i] = undef_sv();
        ary[++top] = sv;
    }
    return top;
}

// Releases the elements of a REAL array above `floor` (release_elements)
// and returns its fill after (fill_after_release).  One of them may hold
// the array's last reference: the array is held meanwhile, and when nothing
// else holds it after, it goes at the end of the statement (the caller may
// still fill it, as a list assignment does).  An array being freed (count
// 0) has no reference left to lose.
SSize_t release_elements_held(AV* av, SSize_t floor = -1) {
    if (av->sv_refcnt == 0) {
        release_elements(av, floor);
        return fill_after_release(av, floor);
    }
    ++av->sv_refcnt;
    release_elements(av, floor);
    const SSize_t fill = fill_after_release(av, floor);
    if (av->sv_refcnt == 1)
        Zarn_sv_2mortal(av);
    else
        --av->sv_refcnt;
    return fill;
}

}  // namespace

extern "C" void Zarn_av_clear(AV* av) {
    check_writable(av);
    if (SvRMAGICAL(av)) {
        if (ZN_delaymagic && SvMAGIC(av) && SvMAGIC(av)->mg_type == 'I')
            ZN_delaymagic |= DM_DELAY;
        else
            Zarn_mg_clear(av);
    }
    if (AvMAX(av) < 0) return;
    if (AvREAL(av)) {
        AvFILLp(av) = release_elements_held(av);
        if (AvFILLp(av) >= 0) return;  // a destructor stored into the array: that stays
    }
    if (const SSize_t front = AvFRONT(av)) {
        AvMAX(av) += front;
        AvARRAY(av) = AvALLOC(av);
    }
    AvFILLp(av) = -1;
}

extern "C" void Zarn_av_give_up_block(AV* av) { av_blocks::give_up_array_block(av); }

extern "C" void Zarn_av_undef(AV* av) {
    if (tied_magic(av)) Zarn_av_fill(av, -1);
    if (AvREAL(av)) AvFILLp(av) = release_elements_held(av);
    // What a destructor stored into the array meanwhile stays, and the block with it.
    if (!AvREAL(av) || AvFILLp(av) < 0) Zarn_av_give_up_block(av);
    if (SvRMAGICAL(av)) Zarn_mg_clear(av);
}

extern "C" void Zarn_av_push(AV* av, SV* val) {
    check_writable(av);
    if (MAGIC* mg = tied_magic(av)) {
        call_tie_method(av, mg, "PUSH", G_SCALAR | G_DISCARD, bracket::scope_only, &val, 1);
        return;
    }
    Zarn_av_store(av, static_cast<I32>(AvFILLp(av) + 1), val);
}

extern "C" SV* Zarn_av_pop(AV* av) {
    check_writable(av);
    if (MAGIC* mg = tied_magic(av)) return call_tie_method(av, mg, "POP", G_SCALAR, bracket::scope_only, nullptr, 0);
    if (highest_index(av) < 0) return undef_sv();
    SV* sv = AvARRAY(av)[AvFILLp(av)];
    AvARRAY(av)[AvFILLp(av)] = undef_sv();
    --AvFILLp(av);
    if (SvSMAGICAL(av)) Zarn_mg_set(av);
    return sv;
}

extern "C" SV* Zarn_av_shift(AV* av) {
    if (!(SvFLAGS(av) & (SVf_READONLY | SVs_MAGIC_MASK)) && AvFILLp(av) >= 0) {
        SV** first = AvARRAY(av);
        SV* sv = *first;
        if (AvREAL(av)) *first = undef_sv();
        AvARRAY(av) = first + 1;
        --AvMAX(av);
        --AvFILLp(av);
        return sv;
    }
    check_writable(av);
    if (MAGIC* mg = tied_magic(av))
        return call_tie_method(av, mg, "SHIFT", G_SCALAR, bracket::scope_only, nullptr, 0);
    if (highest_index(av) < 0) return undef_sv();
    SV* sv = AvARRAY(av)[0];
    if (AvREAL(av)) AvARRAY(av)[0] = undef_sv();
    ++AvARRAY(av);
    --AvMAX(av);
    --AvFILLp(av);
    if (SvSMAGICAL(av)) Zarn_mg_set(av);
    return sv;
}

extern "C" void Zarn_av_unshift(AV* av, I32 num) {
    check_writable(av);
    if (MAGIC* mg = tied_magic(av)) {
        call_tie_method(av, mg, "UNSHIFT", G_SCALAR | G_DISCARD, bracket::scope_only, nullptr, 0, undef_sv(),
                        num > 0 ? num : 0);
        return;
    }
    if (num <= 0) return;
    if (AvREIFY(av) && !AvREAL(av)) Zarn_av_reify(av);
    SSize_t n = num;
    if (const SSize_t front = AvFRONT(av)) {
        const SSize_t m = front < n ? front : n;
        AvARRAY(av) -= m;
        AvMAX(av) += m;
        AvFILLp(av) += m;
        n -= m;
    }
    if (n > 0) {
        const SSize_t fill = AvFILLp(av);
        const SSize_t slide = fill > 0 ? fill : 0;
        Zarn_av_extend(av, static_cast<I32>(fill + n + slide));
        SV** ary = AvARRAY(av);
        std::memmove(ary + n + slide, ary, static_cast<size_t>(fill + 1) * sizeof(SV*));
        fill_undef(ary, ary + n + slide);
        AvARRAY(av) += slide;
        AvMAX(av) -= slide;
        AvFILLp(av) = fill + n;
    }
}

extern "C" void Zarn_av_create_and_push(AV** avp, SV* val) {
    if (!*avp) *avp = Zarn_newAV();
    Zarn_av_push(*avp, val);
}

extern "C" SV** Zarn_av_create_and_unshift_one(AV** avp, SV* val) {
    if (!*avp) *avp = Zarn_newAV();
    Zarn_av_unshift(*avp, 1);
    return Zarn_av_store(*avp, 0, val);
}

extern "C" I32 Zarn_av_len(AV* av) { return static_cast<I32>(highest_index(av)); }

extern "C" void Zarn_av_fill(AV* av, I32 fill) {
    if (fill < 0) fill = -1;
    if (MAGIC* mg = tied_magic(av)) {
        tie_call_with_count(av, mg, "STORESIZE", static_cast<IV>(fill) + 1);
        return;
    }
    if (fill > AvMAX(av)) {
        Zarn_av_store(av, fill, undef_sv());
        return;
    }
    if (AvREAL(av)) {
        const SSize_t kept = release_elements_held(av, fill);
        if (fill > AvMAX(av)) Zarn_av_extend(av, fill);  // a destructor took the block
        if (kept > fill) fill = static_cast<I32>(kept);
    } else {
        for (SSize_t key = AvFILLp(av) + 1; key <= fill; ++key) AvARRAY(av)[key] = undef_sv();
    }
    AvFILLp(av) = fill;
    if (SvSMAGICAL(av)) Zarn_mg_set(av);
}

extern "C" SV* Zarn_av_delete(AV* av, I32 key, I32 flags) {
    check_writable(av);
    bool tied = false;
    if (MAGIC* mg = proxied_magic(av, &tied)) {
        if (key < 0 && !adjust_proxied_negative(av, mg, tied, &key)) return nullptr;
        if (SV** svp = Zarn_av_fetch(av, key, true)) {
            SV* sv = *svp;
            Zarn_mg_clear(sv);
            if (Zarn_mg_find(sv, 'p')) {
                Zarn_sv_unmagic(sv, 'p');
                return sv;
            }
            return nullptr;
        }
    }
    if (key < 0 && !adjust_negative(av, &key)) return nullptr;
    if (key > AvFILLp(av)) return nullptr;
    if (AvREIFY(av) && !AvREAL(av)) Zarn_av_reify(av);
    SV* sv = AvARRAY(av)[key];
    AvARRAY(av)[key] = undef_sv();
    if (key == AvFILLp(av)) {
        do {
            --AvFILLp(av);
        } while (AvFILLp(av) >= 0 && AvARRAY(av)[AvFILLp(av)] == undef_sv());
    }
    if (SvSMAGICAL(av)) Zarn_mg_set(av);
    // A borrowing array hands its element back without having owned it.
    if (flags & G_DISCARD) {
        if (AvREAL(av)) release(sv);
        return nullptr;
    }
    return AvREAL(av) ? Zarn_sv_2mortal(sv) : sv;
}

extern "C" bool Zarn_av_exists(AV* av, I32 key) {
    bool tied = false;
    if (MAGIC* mg = proxied_magic(av, &tied)) {
        SV* proxy = Zarn_sv_newmortal();
        if (key < 0 && !adjust_proxied_negative(av, mg, tied, &key)) return false;
        Zarn_mg_copy(av, proxy, nullptr, key);
        if (MAGIC* elem = SvTYPE(proxy) >= SVt_PVMG ? Zarn_mg_find(proxy, 'p') : nullptr) {
            // The answer goes into a value of its own: reading the proxy would FETCH.
            SV* result = Zarn_sv_newmortal();
            Zarn_magic_existspack(result, elem);
            return Zarn_sv_2bool(result);
        }
    }
    if (key < 0 && !adjust_negative(av, &key)) return false;
    if (key > AvFILLp(av)) return false;
    SV* sv = AvARRAY(av)[key];
    return sv && sv != undef_sv();
}

extern "C" void Zarn_av_reify(AV* av) {
    if (AvREAL(av)) return;
    SSize_t key = AvMAX(av);
    SV** ary = AvARRAY(av);
    for (; key > AvFILLp(av); --key) ary[key] = undef_sv();
    for (; key >= 0; --key)
        if (ary[key] != undef_sv()) SvREFCNT_inc(ary[key]);
    if (AvALLOC(av)) fill_undef(AvALLOC(av), AvARRAY(av));
    SvFLAG_off(av, SVpav_REIFY);
    SvFLAG_on(av, SVpav_REAL);
}

namespace {

MAGIC* get_aux_mg(AV* av) {
    MAGIC* mg = SvMAGIC(av) ? Zarn_mg_find(av, '@') : nullptr;
    if (!mg) {
        mg = Zarn_sv_magicext(av, nullptr, '@', &ZN_vtbl_arylen_p, nullptr, 0);
        mg->mg_flags |= MGf_REFCOUNTED;
    }
    return mg;
}

}  // namespace

extern "C" SV** Zarn_av_arylen_p(AV* av) { return &get_aux_mg(av)->mg_obj; }

extern "C" IV* Zarn_av_iter_p(AV* av) {
    MAGIC* mg = get_aux_mg(av);
    if (!mg->mg_ptr) {
        mg->mg_len = static_cast<I32>(sizeof(IV));
        mg->mg_ptr = static_cast<char*>(Zarn_safesyscalloc(1, sizeof(IV)));
    }
    return reinterpret_cast<IV*>(mg->mg_ptr);
}

extern "C" void Zarn_av_free_spare_blocks(void) {
    for (void*& list : spare_blocks) {
        while (void* block = list) {
            list = *static_cast<void**>(block);
            Zarn_safesysfree(block);
        }
    }
    spare_slots = 0;
}
