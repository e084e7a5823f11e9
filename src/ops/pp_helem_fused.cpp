// Fused run functions for an element of a lexical hash at a key that is a
// lexical, a package scalar or a constant (`$h{$k}`, `$h{$_}`, `$h{word}`),
// read or fetched for change, and the same element counted up by `++`;
// and for an element at a constant key of the hash behind a reference in a
// lexical or in an element of a package array (`$self->{k}`, `$_[0]{k}`).
// Each is chosen by the peephole optimiser for the first op when the ops
// after it follow each on its own run function; it does at once what those
// ops do, in the order they do it.  A run traced by -D, or a stack without
// room, takes the ops one by one from the first on.
#include "compile/op.h"
#include "compile/pad.h"
#include "interp/interp.h"
#include "ops/pp.h"
#include "value/gv.h"
#include "value/hv.h"
#include "value/sv.h"
#include "vm/run.h"
#include "vm/scope.h"

namespace {

// The key the key op would push, or null when its push has more to do
// (a package scalar not created yet).
inline SV* key_of(const OP* key_op) {
    switch (OpTYPE(key_op)) {
    case OP_PADSV:
        return ZN_curpad[key_op->targ];
    case OP_GVSV:
        return GvSV(static_cast<GV*>(static_cast<const SVOP*>(key_op)->sv));
    default:
        return static_cast<const SVOP*>(key_op)->sv;
    }
}

// The element op on the hash and key just pushed at sp: the value, or the
// element ready for change; null hands the element op over to its own run
// function (an element that cannot be created, for its message).
SV* element_of(const OP* elem_op, SV** sp) {
    HV* hv = sp[1];
    SV* key = sp[2];
    if (!(elem_op->flags & OPf_MOD)) {
        HE* he = static_cast<HE*>(Zarn_hv_fetch_element(hv, key, 0));
        SV* sv = he && HeVAL(he) ? HeVAL(he) : &ZN_sv_undef;
        // A magical value is copied, so that a later local of the same
        // element cannot change the value already taken.
        return SvGMAGICAL(sv) ? Zarn_sv_mortalcopy(sv) : sv;
    }
    HE* he = static_cast<HE*>(Zarn_hv_fetch_element(hv, key, ACT_LVALUE));
    SV* sv = he ? HeVAL(he) : nullptr;
    return sv && sv != &ZN_sv_undef ? sv : nullptr;
}

// Pushes the hash and the key (room for both checked) and finds the
// element, with the element op current as it is when the ops run one by
// one.  Null: run the element op (*fallback set).
SV* pushed_element(HV* hv, SV* key, const OP* elem_op, OP*& fallback) {
    SV** sp = ZN_stack_sp;
    sp[1] = hv;
    sp[2] = key;
    ZN_stack_sp = sp + 2;
    ZN_op = const_cast<OP*>(elem_op);
    SV* sv = element_of(elem_op, sp);
    if (!sv) {
        fallback = elem_op->ppaddr();
        return nullptr;
    }
    sp[1] = sv;
    ZN_stack_sp = sp + 1;
    return sv;
}

// Pushes the hash and the key and finds the element.  Null: run the ops
// from the hash's push (nothing done yet), or the element op (*fallback
// set).
SV* fused_element(const OP* hv_op, const OP*& elem_op, OP*& fallback) {
    const OP* key_op = hv_op->next;
    SV* key = key_of(key_op);
    if (ZN_debug || !key || ZN_stack_max - ZN_stack_sp < 2) {
        fallback = Zarn_pp_padhv();
        return nullptr;
    }
    elem_op = key_op->next;
    return pushed_element(ZN_curpad[hv_op->targ], key, elem_op, fallback);
}

// An integer that `++` steps in its slot: public integer only, signed, no
// magic, writable, a plain scalar, below the top of the range.
inline bool plain_countable(SV* sv) {
    constexpr U32 mask = SVf_IOK | SVf_IVisUV | SVf_READONLY | SVf_NOK | SVf_POK | SVs_GMG | SVs_SMG | SVs_RMG;
    return (SvFLAGS(sv) & mask) == SVf_IOK && SvTYPE(sv) <= SVt_PVMG && SvIVX(sv) != IV_MAX;
}

}  // namespace

extern "C" OP* Zarn_pp_padhv_key_helem(void) {
    const OP* elem_op = nullptr;
    OP* fallback = nullptr;
    if (!fused_element(ZN_op, elem_op, fallback)) return fallback;
    return elem_op->next;
}

extern "C" OP* Zarn_pp_padhv_key_helem_preinc(void) {
    const OP* elem_op = nullptr;
    OP* fallback = nullptr;
    SV* sv = fused_element(ZN_op, elem_op, fallback);
    if (!sv) return fallback;
    OP* inc_op = elem_op->next;
    if (inc_op->ppaddr != Zarn_pp_preinc) return inc_op;
    if (!plain_countable(sv)) {
        ZN_op = inc_op;
        return Zarn_pp_preinc();
    }
    SvIVX(sv) += 1;
    SvFLAGS(sv) &= ~(SVp_NOK | SVp_POK);
    return inc_op->next;
}

// `$r->{CONST}` through a lexical reference and `$_[0]{CONST}` through a
// constant subscript of a package array, read or fetched for change: the
// ops that push the reference, its dereference, the constant key and the
// element op in a row, each on its own run function.  A plain hash
// reference takes the hash and the element at once; anything else (no
// reference yet, overloaded or magical, not a hash, no such array element)
// takes the ops one by one from the first, which gives the same element or
// the same error.
namespace {

// The element at the key key_op pushes, in the hash behind ref; the
// reference's dereference runs just before key_op, the element op just
// after it.  first_op runs the ops one by one instead.
OP* S_element_at_constant_key(SV* ref, const OP* key_op, OP* (*first_op)()) {
    if (ZN_debug || !ref || ZN_stack_max - ZN_stack_sp < 2) return first_op();
    HV* hv = pp_plain_hash_behind(ref);
    if (!hv) return first_op();
    const OP* elem_op = key_op->next;
    OP* fallback = nullptr;
    if (!pushed_element(hv, static_cast<const SVOP*>(key_op)->sv, elem_op, fallback)) return fallback;
    return elem_op->next;
}

// The element `$NAME[CONST]` gives from the glob op of its array on, when
// the array exists and the element needs nothing but to be found; else
// null.
inline SV* present_glob_array_element(const OP* gv_op) {
    GV* gv = reinterpret_cast<GV*>(static_cast<const SVOP*>(gv_op)->sv);
    if (!isGV_with_GP(gv) || !GvAV(gv)) return nullptr;
    const OP* index_op = gv_op->next->next;
    return pp_present_plain_element(index_op->next, GvAV(gv), static_cast<const SVOP*>(index_op)->sv);
}

}  // namespace

extern "C" OP* Zarn_pp_padsv_helem_const(void) {
    const OP* pad_op = ZN_op;
    return S_element_at_constant_key(ZN_curpad[pad_op->targ], pad_op->next->next, Zarn_pp_padsv);
}

extern "C" OP* Zarn_pp_gv_aelem_helem_const(void) {
    const OP* gv_op = ZN_op;
    // gv, rv2av, the subscript, aelem, rv2hv, then the key.
    const OP* key_op = gv_op->next->next->next->next->next;
    return S_element_at_constant_key(present_glob_array_element(gv_op), key_op, Zarn_pp_gv);
}
