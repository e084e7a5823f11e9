// Fused run functions for an element of a lexical hash at a key that is a
// lexical, a package scalar or a constant (`$h{$k}`, `$h{$_}`, `$h{word}`),
// read or fetched for change, and the same element counted up by `++`.
// Each is chosen by the peephole optimiser for the hash's push when the
// key's push and the element op (and the increment) follow it each on its
// own run function; it does at once what those ops do, in the order they
// do it.  A run traced by -D, or a stack without room, takes the ops one by
// one from the hash's push on.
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

// Pushes the hash and the key and finds the element, with the element op
// current as it is when the three run one by one.  Null: run the ops from
// the hash's push (nothing done yet), or the element op (*fallback set).
SV* fused_element(const OP* hv_op, const OP*& elem_op, OP*& fallback) {
    const OP* key_op = hv_op->next;
    SV** sp = ZN_stack_sp;
    SV* key = key_of(key_op);
    if (ZN_debug || !key || ZN_stack_max - sp < 2) {
        fallback = Zarn_pp_padhv();
        return nullptr;
    }
    elem_op = key_op->next;
    sp[1] = ZN_curpad[hv_op->targ];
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
