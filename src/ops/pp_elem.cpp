// Elements, whole containers behind references, slices, the anonymous
// constructors, each/keys/values on arrays, each on hashes, delete, exists
// and the boolean test of a hash.
#include <algorithm>

#include "value/av.h"
#include "compile/cop.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "value/hv_quick.h"
#include "value/mg.h"
#include "ops/pp.h"
#include "ops/pp_fast.h"
#include "compile/op.h"
#include "value/overload.h"
#include "compile/pad.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "base/util.h"

// ---------------------------------------------------------------- shared helpers
bool runa::pp_can_preserve_existence(SV* container, bool is_hash) {
    if (!SvRMAGICAL(container)) return true;
    if (MAGIC* mg = Zarn_mg_find(container, ZARN_MAGIC_tied)) {
        SV* obj = mg->mg_obj ? mg->mg_obj : Zarn_sv_2mortal(Zarn_newRV(container));
        SV* target = SvROK(obj) ? SvRV(obj) : nullptr;
        HV* stash = target && SvOBJECT(target) ? SvSTASH(target) : nullptr;
        return stash && Zarn_gv_fetchmethod_autoload(stash, "EXISTS", 1) &&
               Zarn_gv_fetchmethod_autoload(stash, "DELETE", 1);
    }
    return is_hash && Zarn_mg_find(container, ZARN_MAGIC_env);
}

namespace {

constexpr char OUT_OF_MEMORY_EXTEND[] = "Out of memory during array extend";

inline OP* set_top(SV** sp, SV* result) {
    *sp = result;
    ZN_stack_sp = sp;
    return ZN_op->next;
}

inline SV* value_or_undef(SV** svp) { return svp && *svp ? *svp : &ZN_sv_undef; }

// An rvalue element: a magical one is copied, so that a later local of the
// same element cannot change the value already taken.
inline SV* rvalue_element(SV** svp) {
    SV* sv = value_or_undef(svp);
    return SvGMAGICAL(sv) ? Zarn_sv_mortalcopy(sv) : sv;
}

inline bool op_is_lvalue(const OP* o) {
    return (o->flags & OPf_MOD) || ((o->op_private & OPpMAYBE_LVSUB) && Zarn_is_lvalue_sub());
}

// The slot of a hash entry, or null.
inline SV** hash_slot(HV* hv, SV* key, int action, U32 hash) {
    HE* he = static_cast<HE*>(Zarn_hv_common(hv, key, nullptr, 0, 0, action, nullptr, hash));
    return he ? &HeVAL(he) : nullptr;
}

inline bool hash_exists(HV* hv, SV* key, U32 hash = 0) {
    return Zarn_hv_common(hv, key, nullptr, 0, 0, ACT_EXISTS, nullptr, hash) != nullptr;
}

// A placeholder for an element that does not exist yet: created only when
// it is assigned through or referenced.
SV* new_deferred_element(SV* container, I32 index, SV* key) {
    SV* lv = Zarn_sv_2mortal(Zarn_newSV_type(SVt_PVLV));
    SV* keycopy = key ? Zarn_newSVsv(key) : nullptr;
    Zarn_sv_magic(lv, keycopy, ZARN_MAGIC_defelem, nullptr, 0);
    SvREFCNT_dec(keycopy);
    LvTYPE(lv) = ZARN_MAGIC_defelem;
    LvTARG(lv) = SvREFCNT_inc(container);
    SvLVBODY(lv)->xlv_targoff = static_cast<STRLEN>(index);
    SvLVBODY(lv)->xlv_targlen = 1;
    return lv;
}

// Subscript of an lvalue element: croaks when it can never be allocated or
// lies before the array's start.
I32 lvalue_index(IV ix) {
    I32 idx;
    if (pp_index_i32(ix, idx)) return idx;
    if (ix > 0) Zarn_croak("%s", OUT_OF_MEMORY_EXTEND);
    Zarn_croak(ZN_no_aelem, static_cast<int>(I32_MIN));
}

// local on a hash element: a glob of a package is localised as a glob.
void localize_hash_elem(const OP* o, HV* hv, SV* key, SV** svp, bool existed) {
    if (HvNAME_get(hv) && isGV_with_GP(*svp))
        Zarn_save_gp(*svp, !(o->flags & OPf_SPECIAL));
    else if (existed)
        Zarn_save_helem_flags(hv, key, svp, (o->flags & OPf_SPECIAL) ? 0 : SAVEf_SETMAGIC);
    else
        Zarn_save_hdelete(hv, key);
}

void localize_array_elem(AV* av, I32 idx, SV** svp, bool existed) {
    if (existed)
        Zarn_save_aelem_flags(av, idx, svp, SAVEf_SETMAGIC);
    else
        Zarn_save_adelete(av, idx);
}

// The precomputed hash of a shared-key string, else 0.
inline U32 shared_key_hash(SV* key) {
    return sv_is_shared_key(key) ? HEK_HASH(hek_from_key_buffer(SvPVX(key))) : 0;
}

}  // namespace

// ---------------------------------------------------------------- single elements
namespace {

// The autovivification of an lvalue element or variable that is to be
// dereferenced: a defined value without get-magic needs no call.
inline void vivify_if_undefined(SV* sv, U32 deref) {
    if (SvOK(sv) && !SvGMAGICAL(sv) && SvTYPE(sv) != SVt_BIND) return;
    Zarn_vivify_ref(sv, deref);
}

[[gnu::noinline]] OP* S_aelem_general(const OP* o, SV** sp, SV* elemsv, AV* av);

}  // namespace

extern "C" OP* Zarn_pp_aelem(void) {
    const OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    SV* elemsv = *sp--;
    AV* av = *sp;
    SV* present = pp_present_plain_element(o, av, elemsv);
    if (!present) return S_aelem_general(o, sp, elemsv, av);
    if ((o->flags & OPf_MOD) && (o->op_private & OPpDEREF)) vivify_if_undefined(present, o->op_private & OPpDEREF);
    return set_top(sp, present);
}

// `$r->[CONST]` read, chosen by the optimiser for the lexical's push when
// the reference's dereference, the constant and the element read follow it
// each on its own run function: a present element of a plain array behind
// a plain array reference is pushed at once.  Anything else, and a run
// traced by -D, takes the ops one by one from the lexical's push on.
extern "C" OP* Zarn_pp_padsv_aelem_const(void) {
    const OP* pad_op = ZN_op;
    const OP* const_op = pad_op->next->next;
    const OP* elem_op = const_op->next;
    SV** sp = ZN_stack_sp;
    if (ZN_debug || ZN_stack_max - sp < 1) return Zarn_pp_padsv();
    SV* present = pp_lexical_ref_constant_element(pad_op, const_op, elem_op);
    if (!present) return Zarn_pp_padsv();
    sp[1] = present;
    ZN_stack_sp = sp + 1;
    return elem_op->next;
}

// `$a[$i]` of a lexical array at a lexical subscript, chosen by the
// optimiser for the array's push when the subscript's push and the element
// op follow it each on its own run function: a present element of a plain
// array is pushed at once.  Anything else, and a run traced by -D, takes
// the ops one by one from the array's push on.
extern "C" OP* Zarn_pp_padav_padsv_aelem(void) {
    const OP* array_op = ZN_op;
    const OP* index_op = array_op->next;
    const OP* aelem_op = index_op->next;
    SV** sp = ZN_stack_sp;
    if (ZN_debug || ZN_stack_max - sp < 1) return Zarn_pp_padav();
    SV* present = pp_present_plain_element(aelem_op, ZN_curpad[array_op->targ], ZN_curpad[index_op->targ]);
    if (!present) return Zarn_pp_padav();
    if ((aelem_op->flags & OPf_MOD) && (aelem_op->op_private & OPpDEREF))
        vivify_if_undefined(present, aelem_op->op_private & OPpDEREF);
    sp[1] = present;
    ZN_stack_sp = sp + 1;
    return aelem_op->next;
}

namespace {

OP* S_aelem_general(const OP* o, SV** sp, SV* elemsv, AV* av) {
    IV elem = SvIOK(elemsv) ? SvIVX(elemsv) : Zarn_sv_2iv_flags(elemsv, SV_GMAGIC);
    const bool lval = op_is_lvalue(o);
    const bool localizing = (o->op_private & OPpLVAL_INTRO) != 0;
    if (SvROK(elemsv) && !SvGMAGICAL(elemsv) && !SvAMAGIC(elemsv) && Zarn_ckwarn(packWARN(WARN_MISC)))
        Zarn_warner(packWARN(WARN_MISC), "Use of reference \"%-p\" as array index", elemsv);
    if (elem > 0 && ZN_curcop && (ZN_curcop->hints & HINT_ARYBASE)) elem = pp_iv_sub(elem, pp_array_base());
    if (SvTYPE(av) != SVt_PVAV) return set_top(sp, &ZN_sv_undef);

    I32 idx;
    if (!lval) {
        if (!pp_index_i32(elem, idx)) return set_top(sp, &ZN_sv_undef);
        // A present element of a plain array, read directly.
        if (!SvMAGICAL(av) && idx >= 0 && idx <= AvFILLp(av)) {
            SV* sv = AvARRAY(av)[idx];
            if (sv && sv != &ZN_sv_undef && SvTYPE(sv) != SVTYPEMASK && !SvGMAGICAL(sv)) return set_top(sp, sv);
        }
        return set_top(sp, rvalue_element(Zarn_av_fetch(av, idx, 0)));
    }
    if (SvIsUV(elemsv) && SvIOK(elemsv) && SvUVX(elemsv) > static_cast<UV>(IV_MAX))
        Zarn_croak("%s", OUT_OF_MEMORY_EXTEND);
    idx = lvalue_index(elem);
    const bool defer = (o->op_private & OPpLVAL_DEFER) && idx > Zarn_av_len(av);
    const bool existed = !(localizing && pp_can_preserve_existence(av, false)) || Zarn_av_exists(av, idx);
    SV** svp = Zarn_av_fetch(av, idx, !defer);
    if (!svp || !*svp || *svp == &ZN_sv_undef) {
        if (!defer) Zarn_croak(ZN_no_aelem, static_cast<int>(idx));
        return set_top(sp, new_deferred_element(av, idx, nullptr));
    }
    if (localizing)
        localize_array_elem(av, idx, svp, existed);
    else if (o->op_private & OPpDEREF)
        vivify_if_undefined(*svp, o->op_private & OPpDEREF);
    return set_top(sp, *svp);
}

// A read of an element under a shared-key string that the search by its
// record left open, out of the element op's line.
[[gnu::noinline]] HE* S_fetch_element(HV* hv, SV* keysv) { return hv_fetch_element(hv, keysv, 0); }

// The entry of an element read: a shared-key string's record searched in
// line, the rest of its lookup out of line; any other key by its bytes.
[[gnu::always_inline]] inline HE* S_entry_to_read(HV* hv, SV* keysv) {
    if (sv_is_shared_byte_key(keysv)) {
        const hv_quick_found found = hv_quick_fetch_by_record(hv, keysv);
        return __builtin_expect(found.final, 1) ? static_cast<HE*>(found.result) : S_fetch_element(hv, keysv);
    }
    return hv_fetch_element_by_bytes(hv, keysv, 0);
}

}  // namespace

extern "C" OP* Zarn_pp_helem(void) {
    const OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    SV* keysv = *sp--;
    HV* hv = *sp;
    const bool lval = op_is_lvalue(o);
    const bool defer = (o->op_private & OPpLVAL_DEFER) != 0;
    const bool localizing = (o->op_private & OPpLVAL_INTRO) != 0;
    if (SvTYPE(hv) != SVt_PVHV) return set_top(sp, &ZN_sv_undef);
    if (!lval) {
        HE* he = S_entry_to_read(hv, keysv);
        return set_top(sp, rvalue_element(he ? &HeVAL(he) : nullptr));
    }
    const U32 hash = shared_key_hash(keysv);

    const bool existed = !(localizing && pp_can_preserve_existence(hv, true)) || hash_exists(hv, keysv, hash);
    SV** svp = hash_slot(hv, keysv, defer ? 0 : ACT_LVALUE, hash);
    if (!svp || !*svp || *svp == &ZN_sv_undef) {
        if (!defer) Zarn_croak(ZN_no_helem_sv, keysv);
        return set_top(sp, new_deferred_element(hv, 0, keysv));
    }
    if (localizing)
        localize_hash_elem(o, hv, keysv, svp, existed);
    else if (o->op_private & OPpDEREF)
        Zarn_vivify_ref(*svp, o->op_private & OPpDEREF);
    return set_top(sp, *svp);
}

// ---------------------------------------------------------------- whole containers
// Pushes the n elements of an array in place of the top item.
namespace {

SV** S_flatten_array(SV** sp, AV* av) {
    const SSize_t n = pp_walk_count(av);
    --sp;
    if (n <= 0) return sp;
    sp = stack_extend(sp, n);
    if (SvRMAGICAL(av)) {
        for (SSize_t i = 0; i < n; ++i) sp[i + 1] = rvalue_element(Zarn_av_fetch(av, static_cast<I32>(i), 0));
    } else {
        __builtin_memcpy(sp + 1, AvARRAY(av), static_cast<size_t>(n) * sizeof(SV*));
    }
    return sp + n;
}

}  // namespace

namespace {

[[gnu::noinline]] OP* S_rv2av_general(const OP* o, SV** sp, SV* sv);

}  // namespace

extern "C" OP* Zarn_pp_rv2av(void) {
    const OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    SV* sv = *sp;
    // The container itself wanted (an element, a slice or an array
    // function follows): from a reference to the right kind of container,
    // or from a glob that has one, handed out at once.
    if ((o->flags & OPf_REF) && !(o->op_private & (OPpMAYBE_LVSUB | OPpLVAL_INTRO))) {
        const bool is_hash = OpTYPE(o) == OP_RV2HV;
        if (SvROK(sv)) {
            SV* container = SvRV(sv);
            if (!SvAMAGIC(sv) && SvTYPE(container) == (is_hash ? SVt_PVHV : SVt_PVAV)) return set_top(sp, container);
        } else if (isGV_with_GP(sv)) {
            if (SV* container = is_hash ? GvHV(sv) : GvAV(sv)) return set_top(sp, container);
        }
    }
    return S_rv2av_general(o, sp, sv);
}

namespace {

OP* S_rv2av_general(const OP* o, SV** sp, SV* sv) {
    const bool is_hash = OpTYPE(o) == OP_RV2HV;
    const svtype type = is_hash ? SVt_PVHV : SVt_PVAV;
    const char* noun = is_hash ? "a HASH" : "an ARRAY";
    const bool lvsub = (o->op_private & OPpMAYBE_LVSUB) && Zarn_is_lvalue_sub();

    if (!SvROK(sv) && SvTYPE(sv) != type && !isGV_with_GP(sv)) SvGETMAGIC(sv);
    SV* container;
    bool from_reference = false;
    if (SvROK(sv)) {
        container = SvRV(SvAMAGIC(sv) ? pp_deref_overload(sv, is_hash ? AMG_DEREF_HV : AMG_DEREF_AV) : sv);
        if (SvTYPE(container) != type) Zarn_croak("Not %s reference", noun);
        from_reference = true;
    } else if (SvTYPE(sv) == type) {
        container = sv;
    } else {
        GV* gv = isGV_with_GP(sv) ? sv : Zarn_softref2xv(sv, noun, type, &sp);
        if (!gv) {
            ZN_stack_sp = sp;
            return o->next;
        }
        SV*& slot = is_hash ? GvHV(gv) : GvAV(gv);
        if (!slot) Zarn_gv_add_by_type(gv, type);
        container = slot;
        if (o->op_private & OPpLVAL_INTRO) container = is_hash ? Zarn_save_hash(gv) : Zarn_save_ary(gv);
    }
    // Checked before the container is handed out by reference (local @$r =
    // ... passes it that way), or the assignment would change it for good.
    if (from_reference && (o->flags & OPf_MOD) && (o->op_private & OPpLVAL_INTRO))
        Zarn_croak("%s", ZN_no_localize_ref);
    if ((o->flags & OPf_REF) || lvsub) {
        if (lvsub && !(o->flags & OPf_REF) && pp_gimme_block() != G_ARRAY)
            Zarn_croak("Can't return %s to lvalue scalar context", is_hash ? "hash" : "array");
        return set_top(sp, container);
    }

    const I32 gimme = pp_gimme_block();
    if (is_hash) {
        if (gimme == G_ARRAY) {
            *sp = container;
            ZN_stack_sp = sp;
            return Zarn_do_kv();
        }
        if (gimme == G_SCALAR) {
            SV* usage = Zarn_hv_scalar(container);
            SvSETMAGIC(usage);
            return set_top(sp, usage);
        }
        ZN_stack_sp = sp;
        return o->next;
    }
    if (gimme == G_ARRAY) {
        ZN_stack_sp = S_flatten_array(sp, container);
        return o->next;
    }
    if (gimme == G_SCALAR) {
        SV* targ = ZN_curpad[o->targ];
        Zarn_sv_setiv(targ, pp_array_count(container));
        SvSETMAGIC(targ);
        return set_top(sp, targ);
    }
    ZN_stack_sp = sp;
    return o->next;
}

}  // namespace

// ---------------------------------------------------------------- lists and slices
extern "C" OP* Zarn_pp_list(void) {
    SV** sp = ZN_stack_sp;
    const I32 markix = pop_mark();
    if (pp_gimme_want() != G_ARRAY) sp = pp_last_item(sp, markix);
    ZN_stack_sp = sp;
    return ZN_op->next;
}

namespace {

// A slice of a plain array under no $[, outside local, takes each present
// element at a plain integer subscript directly (as rvalue and as lvalue
// the element itself); false at the first item that needs the general
// rules, from which on the general loop continues.
bool S_take_plain_slice(AV* av, SV**& p, SV** last) {
    if (SvMAGICAL(av) || (ZN_curcop && (ZN_curcop->hints & HINT_ARYBASE))) return false;
    const IV fill = AvFILLp(av);
    SV** elements = AvARRAY(av);
    for (; p <= last; ++p) {
        SV* item = *p;
        if (!item || !ppfast::plain_integer(item)) return false;
        IV elem = SvIVX(item);
        if (elem < 0) elem += fill + 1;
        if (elem < 0 || elem > fill) return false;
        SV* sv = elements[elem];
        if (!sv || sv == &ZN_sv_undef || SvTYPE(sv) == SVTYPEMASK) return false;
        *p = sv;
    }
    return true;
}

void S_slice_array(const OP* o, AV* av, SV** first, SV** last) {
    const bool lval = op_is_lvalue(o);
    const bool localizing = (o->op_private & OPpLVAL_INTRO) != 0;
    if (!(lval && localizing) && S_take_plain_slice(av, first, last)) return;
    const bool preserve = localizing && pp_can_preserve_existence(av, false);
    if (lval && localizing) {
        IV max = -1;
        for (SV** p = first; p <= last; ++p) max = std::max(max, pp_item_iv(*p));
        if (max > AvMAX(av)) Zarn_av_extend(av, lvalue_index(max));
    }
    const IV base = pp_array_base();
    for (SV** p = first; p <= last; ++p) {
        IV elem = pp_item_iv(*p);
        if (elem > 0) elem = pp_iv_sub(elem, base);
        I32 idx;
        if (!lval) {
            *p = pp_index_i32(elem, idx) ? value_or_undef(Zarn_av_fetch(av, idx, 0)) : &ZN_sv_undef;
            continue;
        }
        idx = lvalue_index(elem);
        const bool existed = !preserve || Zarn_av_exists(av, idx);
        SV** svp = Zarn_av_fetch(av, idx, 1);
        if (!svp || !*svp || *svp == &ZN_sv_undef) Zarn_croak(ZN_no_aelem, static_cast<int>(idx));
        if (localizing) localize_array_elem(av, idx, svp, existed);
        *p = *svp;
    }
}

}  // namespace

extern "C" OP* Zarn_pp_aslice(void) {
    const OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    SV* av = *sp--;
    const I32 markix = pop_mark();
    if (SvTYPE(av) == SVt_PVAV) S_slice_array(o, av, ZN_stack_base + markix + 1, sp);
    if (pp_gimme_want() != G_ARRAY) sp = pp_last_item(sp, markix);
    ZN_stack_sp = sp;
    return o->next;
}

namespace {

// An end of an integer range that needs no conversion: a plain signed
// integer without get-magic.
inline bool plain_range_end(const SV* end) {
    return (end->sv_flags & (SVf_IOK | SVf_IVisUV | SVf_ROK | SVs_GMG)) == SVf_IOK;
}

// Puts the elements lo .. hi of a plain array under no $[ (a negative
// subscript counting from the end) on the stack above `at`, when every one
// of them is present: a slice over that range is those elements
// themselves.  Returns the new top, or null when the general rules are
// needed (the stack above the current top may then have been written).
SV** S_push_range_elements(SV** at, AV* av, IV lo, IV hi) {
    if ((SvFLAGS(av) & (SVTYPEMASK | SVs_MAGIC_MASK)) != SVt_PVAV) return nullptr;
    if (ZN_curcop && (ZN_curcop->hints & HINT_ARYBASE)) return nullptr;
    if (hi < lo) return at;
    const IV fill = AvFILLp(av);
    if (hi > fill || lo < -(fill + 1)) return nullptr;
    const SSize_t offset = at - ZN_stack_base;
    ZN_stack_sp = stack_extend(ZN_stack_sp, hi - lo + 1);
    SV** out = ZN_stack_base + offset;
    SV** elements = AvARRAY(av);
    for (IV i = lo; i <= hi; ++i) {
        SV* sv = elements[i < 0 ? i + fill + 1 : i];
        if (!sv || sv == &ZN_sv_undef || SvTYPE(sv) == SVTYPEMASK) return nullptr;
        *++out = sv;
    }
    return out;
}

// The end of a range slice whose elements are pushed up to top: the slice's
// mark goes and the run goes on past the slice.
OP* S_finish_range_slice(SV** top, const OP* array_op) {
    pop_mark();
    ZN_stack_sp = top;
    return array_op->next->next;
}

}  // namespace

// `@a[X .. Y]` of a lexical array in list context, chosen by the optimiser
// for the range's end when the array and the slice follow it each on its own
// run function: a range of plain integers over present elements of a plain
// array pushes the elements at once, with no list of subscripts made first.
// Anything else, and a run traced by -D, takes the ops one by one from the
// range's end on.
extern "C" OP* Zarn_pp_flop_aslice(void) {
    const OP* array_op = ZN_op->next;
    SV** sp = ZN_stack_sp;
    SV* left = sp[-1];
    SV* right = sp[0];
    if (ZN_debug || !plain_range_end(left) || !plain_range_end(right) || top_mark() != sp - 2 - ZN_stack_base)
        return Zarn_pp_flop();
    if (SV** top = S_push_range_elements(sp - 2, ZN_curpad[array_op->targ], SvIVX(left), SvIVX(right)))
        return S_finish_range_slice(top, array_op);
    ZN_stack_sp[-1] = left;
    ZN_stack_sp[0] = right;
    return Zarn_pp_flop();
}

// The same slice, chosen for the range's entry when both ends are a
// constant or a lexical read, each on its own run function: the ends are
// read where they are, without running their ops.  Anything else takes the
// ops one by one from the range's entry on.
extern "C" OP* Zarn_pp_range_aslice(void) {
    const OP* left_op = static_cast<const LOGOP*>(ZN_op)->first;
    const OP* right_op = left_op->sibling;
    const OP* array_op = right_op->next->next;
    SV* left = pp_constant_or_lexical(left_op);
    SV* right = pp_constant_or_lexical(right_op);
    SV** sp = ZN_stack_sp;
    if (ZN_debug || !plain_range_end(left) || !plain_range_end(right) || top_mark() != sp - ZN_stack_base)
        return Zarn_pp_range();
    if (SV** top = S_push_range_elements(sp, ZN_curpad[array_op->targ], SvIVX(left), SvIVX(right)))
        return S_finish_range_slice(top, array_op);
    return Zarn_pp_range();
}

extern "C" OP* Zarn_pp_hslice(void) {
    const OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    SV* hv = *sp--;
    const I32 markix = pop_mark();
    if (SvTYPE(hv) == SVt_PVHV) {
        const bool lval = op_is_lvalue(o);
        const bool localizing = (o->op_private & OPpLVAL_INTRO) != 0;
        const bool preserve = localizing && pp_can_preserve_existence(hv, true);
        for (SV** p = ZN_stack_base + markix + 1; p <= sp; ++p) {
            SV* key = *p ? *p : &ZN_sv_undef;
            const bool existed = !preserve || hash_exists(hv, key);
            SV** svp = hash_slot(hv, key, lval ? ACT_LVALUE : 0, 0);
            if (lval) {
                if (!svp || !*svp || *svp == &ZN_sv_undef) Zarn_croak(ZN_no_helem_sv, key);
                if (localizing) localize_hash_elem(o, hv, key, svp, existed);
            }
            *p = value_or_undef(svp);
        }
    }
    if (pp_gimme_want() != G_ARRAY) sp = pp_last_item(sp, markix);
    ZN_stack_sp = sp;
    return o->next;
}

// Position in a list of n items that a subscript names, or -1.
namespace {

SSize_t S_list_position(SV* subscript, SSize_t n, IV base) {
    IV ix = pp_item_iv(subscript);
    ix = ix < 0 ? pp_iv_add(ix, n) : pp_iv_sub(ix, base);
    return ix >= 0 && ix < n ? static_cast<SSize_t>(ix) : -1;
}

}  // namespace

extern "C" OP* Zarn_pp_lslice(void) {
    SV** sp = ZN_stack_sp;
    SV** const firstrelem = ZN_stack_base + pop_mark() + 1;
    const I32 lmark = pop_mark();
    SV** firstlelem = ZN_stack_base + lmark + 1;
    SV** const lastlelem = firstrelem - 1;
    const SSize_t n = sp - lastlelem;
    const IV base = pp_array_base();

    if (pp_gimme_want() != G_ARRAY) {
        SV* result = &ZN_sv_undef;
        if (firstlelem <= lastlelem) {
            const SSize_t pos = S_list_position(*lastlelem, n, base);
            if (pos >= 0 && firstrelem[pos]) result = firstrelem[pos];
        } else {
            sp = stack_extend(sp, 1);
            firstlelem = ZN_stack_base + lmark + 1;
        }
        *firstlelem = result;
        ZN_stack_sp = firstlelem;
        return ZN_op->next;
    }
    bool any = false;
    if (n > 0) {
        for (SV** p = firstlelem; p <= lastlelem; ++p) {
            const SSize_t pos = S_list_position(*p, n, base);
            if (pos < 0) {
                *p = &ZN_sv_undef;
                continue;
            }
            any = true;
            *p = firstrelem[pos] ? firstrelem[pos] : &ZN_sv_undef;
        }
    }
    ZN_stack_sp = any ? lastlelem : firstlelem - 1;
    return ZN_op->next;
}

// ---------------------------------------------------------------- anonymous constructors
namespace {

OP* S_push_constructed(SV** sp, I32 markix, SV* container) {
    SV* result = (ZN_op->flags & OPf_SPECIAL) ? Zarn_newRV_noinc_mortal(container) : Zarn_sv_2mortal(container);
    SV** first = ZN_stack_base + markix + 1;
    if (first > sp) {
        sp = stack_extend(sp, 1);
        first = ZN_stack_base + markix + 1;
    }
    *first = result;
    ZN_stack_sp = first;
    return ZN_op->next;
}

}  // namespace

extern "C" OP* Zarn_pp_anonlist(void) {
    SV** sp = ZN_stack_sp;
    const I32 markix = pop_mark();
    SV** first = ZN_stack_base + markix + 1;
    const SSize_t n = sp - first + 1;
    AV* av = Zarn_av_make_taking(static_cast<I32>(n), first);
    return S_push_constructed(sp, markix, av);
}

extern "C" OP* Zarn_pp_anonhash(void) {
    SV** sp = ZN_stack_sp;
    const I32 markix = pop_mark();
    HV* hv = Zarn_newHV();
    for (SV** p = ZN_stack_base + markix + 1; p <= sp;) {
        SV* key = *p ? *p : &ZN_sv_undef;
        ++p;
        SV* val;
        if (p <= sp) {
            if (!*p)
                val = Zarn_newSV(0);
            else
                val = SvTAKEABLE_MORTAL(*p) ? SvTAKE_MORTAL(*p) : Zarn_sv_fresh_copy(*p, SV_COPY_STD);
            ++p;
        } else {
            val = Zarn_newSV(0);
            Zarn_ck_warner(packWARN(WARN_MISC), "Odd number of elements in anonymous hash");
        }
        hv_store_keysv(hv, key, val);
    }
    return S_push_constructed(sp, markix, hv);
}

// ---------------------------------------------------------------- iteration
extern "C" OP* Zarn_pp_aeach(void) {
    SV** sp = ZN_stack_sp;
    AV* av = *sp--;
    const I32 gimme = pp_gimme_block();
    IV* iterp = Zarn_av_iter_p(av);
    const IV pos = *iterp;
    *iterp = pp_iv_add(pos, 1);
    sp = stack_extend(sp, 2);
    if (pos < 0 || pos > Zarn_av_len(av)) {
        *iterp = 0;
        if (gimme == G_SCALAR) *++sp = &ZN_sv_undef;
    } else {
        *++sp = Zarn_sv_2mortal(Zarn_newSViv(pp_iv_add(pos, pp_array_base())));
        if (gimme == G_ARRAY) *++sp = value_or_undef(Zarn_av_fetch(av, static_cast<I32>(pos), 0));
    }
    ZN_stack_sp = sp;
    return ZN_op->next;
}

extern "C" OP* Zarn_pp_akeys(void) {
    const OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    AV* av = *sp--;
    const I32 gimme = pp_gimme_block();
    *Zarn_av_iter_p(av) = 0;
    const I32 last = Zarn_av_len(av);
    if (gimme == G_SCALAR) {
        SV* targ = ZN_curpad[o->targ];
        Zarn_sv_setiv(targ, static_cast<IV>(last) + 1);
        SvSETMAGIC(targ);
        sp = stack_extend(sp, 1);
        *++sp = targ;
    } else if (gimme == G_ARRAY && last >= 0) {
        sp = stack_extend(sp, static_cast<SSize_t>(last) + 1);
        if (OpTYPE(o) == OP_AKEYS) {
            const IV base = pp_array_base();
            for (I32 i = 0; i <= last; ++i) *++sp = Zarn_sv_2mortal(Zarn_newSViv(pp_iv_add(i, base)));
        } else {
            for (I32 i = 0; i <= last; ++i) *++sp = value_or_undef(Zarn_av_fetch(av, i, 0));
        }
    }
    ZN_stack_sp = sp;
    return o->next;
}

extern "C" OP* Zarn_pp_each(void) {
    SV** sp = ZN_stack_sp;
    HV* hv = *sp--;
    const I32 gimme = pp_gimme_block();
    HE* entry = Zarn_hv_iternext_flags(hv, 0);
    sp = stack_extend(sp, 2);
    if (entry) {
        *++sp = Zarn_hv_iterkeysv(entry);
        if (gimme == G_ARRAY) *++sp = Zarn_hv_iterval(hv, entry);
    } else if (gimme == G_SCALAR) {
        *++sp = &ZN_sv_undef;
    }
    ZN_stack_sp = sp;
    return ZN_op->next;
}

// ---------------------------------------------------------------- delete and exists
namespace {

[[noreturn]] void croak_not_hash() { Zarn_croak("Not a HASH reference"); }

SV* delete_from_array(AV* av, SV* subscript, I32 discard) {
    I32 idx;
    if (!pp_index_i32(pp_item_iv(subscript), idx)) return nullptr;
    return Zarn_av_delete(av, idx, discard);
}

SV* delete_from_hash(HV* hv, SV* key, I32 discard) {
    return static_cast<SV*>(Zarn_hv_common(hv, key ? key : &ZN_sv_undef, nullptr, 0, 0, ACT_DELETE | discard, nullptr, 0));
}

// Results of a slice form: nothing in void context, the last one in scalar.
SV** slice_result(SV** sp, I32 markix, I32 gimme) {
    if (gimme == G_VOID) return ZN_stack_base + markix;
    if (gimme == G_SCALAR) return pp_last_item(sp, markix);
    return sp;
}

// delete local of one element: removed now, put back at scope exit.
SV* delete_local_one(SV* container, SV* key, bool is_hash, bool tied, bool preservable) {
    I32 idx = 0;
    if (!is_hash && !pp_index_i32(pp_item_iv(key), idx)) return &ZN_sv_undef;
    if (is_hash && !key) key = &ZN_sv_undef;
    bool existed = !preservable || (is_hash ? hash_exists(container, key) : Zarn_av_exists(container, idx));
    SV* value = nullptr;
    if (tied) {
        SV** svp = is_hash ? hash_slot(container, key, ACT_LVALUE, 0) : Zarn_av_fetch(container, idx, 1);
        value = svp ? *svp : nullptr;
        if (!value) existed = false;
    } else if (existed) {
        value = is_hash ? delete_from_hash(container, key, 0) : Zarn_av_delete(container, idx, 0);
        // The deleted value is only mortal now: the save stack takes a
        // count of it, which the element holds again at scope exit.
        if (value)
            SvREFCNT_inc(value);
        else
            existed = false;
    }
    if (!existed) {
        if (is_hash)
            Zarn_save_hdelete(container, key);
        else
            Zarn_save_adelete(container, idx);
        return &ZN_sv_undef;
    }
    if (is_hash)
        Zarn_save_helem_flags(container, key, &value, SAVEf_KEEPOLDELEM);
    else
        Zarn_save_aelem_flags(container, idx, &value, SAVEf_KEEPOLDELEM);
    if (!tied) return value;
    SV* copy = Zarn_sv_mortalcopy(value);
    Zarn_mg_clear(value);
    return copy;
}

}  // namespace

namespace {

OP* S_do_delete_local(void) {
    const OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    const I32 gimme = pp_gimme_block();
    const bool slice = (o->op_private & OPpSLICE) != 0;
    SV* container = slice ? *sp-- : sp[-1];
    const I32 markix = slice ? pop_mark() : 0;
    const bool is_hash = SvTYPE(container) == SVt_PVHV;
    if (!is_hash && SvTYPE(container) != SVt_PVAV) croak_not_hash();
    if (!is_hash && !(o->flags & OPf_SPECIAL)) Zarn_croak("panic: avhv_delete no longer supported");
    const bool tied = SvRMAGICAL(container) && Zarn_mg_find(container, ZARN_MAGIC_tied);
    const bool preservable = pp_can_preserve_existence(container, is_hash);
    if (slice) {
        for (SV** p = ZN_stack_base + markix + 1; p <= sp; ++p)
            *p = delete_local_one(container, *p, is_hash, tied, preservable);
        ZN_stack_sp = slice_result(sp, markix, gimme);
        return o->next;
    }
    SV* result = delete_local_one(container, *sp, is_hash, tied, preservable);
    sp -= 2;
    if (gimme != G_VOID) *++sp = result;
    ZN_stack_sp = sp;
    return o->next;
}

}  // namespace

extern "C" OP* Zarn_pp_delete(void) {
    const OP* o = ZN_op;
    if (o->op_private & OPpLVAL_INTRO) return S_do_delete_local();
    SV** sp = ZN_stack_sp;
    const I32 gimme = pp_gimme_block();
    const I32 discard = gimme == G_VOID ? ACT_DISCARD : 0;
    if (o->op_private & OPpSLICE) {
        SV* container = *sp--;
        const I32 markix = pop_mark();
        SV** first = ZN_stack_base + markix + 1;
        if (SvTYPE(container) == SVt_PVHV) {
            for (SV** p = first; p <= sp; ++p) {
                SV* v = delete_from_hash(container, *p, discard);
                *p = v ? v : &ZN_sv_undef;
            }
        } else if (SvTYPE(container) == SVt_PVAV && (o->flags & OPf_SPECIAL)) {
            for (SV** p = first; p <= sp; ++p) {
                SV* v = delete_from_array(container, *p, discard);
                *p = v ? v : &ZN_sv_undef;
            }
        } else {
            croak_not_hash();
        }
        ZN_stack_sp = slice_result(sp, markix, gimme);
        return o->next;
    }
    SV* key = *sp--;
    SV* container = *sp--;
    SV* v;
    if (SvTYPE(container) == SVt_PVHV) {
        v = delete_from_hash(container, key, discard);
    } else if (SvTYPE(container) == SVt_PVAV) {
        if (!(o->flags & OPf_SPECIAL)) Zarn_croak("panic: avhv_delete no longer supported");
        v = delete_from_array(container, key, discard);
    } else {
        croak_not_hash();
    }
    if (gimme != G_VOID) *++sp = v ? v : &ZN_sv_undef;
    ZN_stack_sp = sp;
    return o->next;
}

extern "C" OP* Zarn_pp_exists(void) {
    const OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    if (o->op_private & OPpEXISTS_SUB) {
        HV* stash = nullptr;
        GV* gv = nullptr;
        CV* cv = Zarn_sv_2cv(*sp, &stash, &gv, 0);
        const bool declared = cv || (gv && isGV_with_GP(gv) && GvCVu(gv));
        return set_top(sp, declared ? &ZN_sv_yes : &ZN_sv_no);
    }
    SV* key = *sp--;
    SV* container = *sp;
    bool found;
    if (SvTYPE(container) == SVt_PVHV) {
        found = hash_exists(container, key ? key : &ZN_sv_undef);
    } else if (SvTYPE(container) == SVt_PVAV) {
        I32 idx;
        found = (o->flags & OPf_SPECIAL) && pp_index_i32(pp_item_iv(key), idx) && Zarn_av_exists(container, idx);
    } else {
        croak_not_hash();
    }
    return set_top(sp, found ? &ZN_sv_yes : &ZN_sv_no);
}

extern "C" OP* Zarn_pp_boolkeys(void) {
    SV** sp = ZN_stack_sp;
    HV* hv = *sp;
    if (SvRMAGICAL(hv)) {
        if (MAGIC* mg = Zarn_mg_find(hv, ZARN_MAGIC_tied)) return set_top(sp, Zarn_magic_scalarpack(hv, mg));
    }
    STRLEN keys = HvKEYS_total(hv);
    if (SvMAGICAL(hv)) {
        const STRLEN placeholders = static_cast<STRLEN>(Zarn_hv_placeholders_get(hv));
        keys = keys > placeholders ? keys - placeholders : 0;
    }
    return set_top(sp, keys ? &ZN_sv_yes : &ZN_sv_no);
}
