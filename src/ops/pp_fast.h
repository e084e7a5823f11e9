// Operand tests of the arithmetic and comparison fast paths.  Each takes
// only operands for which the general path would do exactly the same work
// (no overloading, no magic, no reference to convert); anything else goes
// the general way.
#ifndef ZARN_PP_FAST_H
#define ZARN_PP_FAST_H

#ifndef ZARN_CORE
#error "an internal header of the interpreter: extension modules include zarn.h and xsub.h"
#endif

#include "value/sv.h"
#include "value/sv_fast.h"
#include "ops/pp.h"

namespace ppfast {

// A signed integer with its public integer flag: the integer probe leaves
// it alone and its sign and magnitude come straight from the IV slot.
inline bool plain_integer(const SV* sv) {
    return (sv->sv_flags & (SVf_IOK | SVf_IVisUV | SVf_ROK)) == SVf_IOK;
}

// A float that is no exact integer, as the integer probe leaves it: a
// value with a public float, no public integer and no magic, reference or
// fake flag.  A value not probed yet is probed here just as the general
// probe does it (the truncated integer cached, public when it equals the
// float, for a body with an integer slot and a magnitude below 2^53).  On
// true, out holds the float; false means the general path (and a value
// the probe has just found to be an integer is one for it).
inline bool probed_inexact_float(SV* sv, NV& out) {
    const U32 f = sv->sv_flags;
    if ((f & (SVf_NOK | SVf_IOK | SVs_GMG | SVf_ROK | SVf_FAKE)) != SVf_NOK) return false;
    const NV nv = SvNVX(sv);
    if (!(f & SVp_IOK)) {
        constexpr NV LIMIT = 9007199254740992.0;  // 2^53
        const svtype t = SvTYPE(sv);
        if ((t != SVt_PVNV && t != SVt_PVMG) || !(__builtin_fabs(nv) < LIMIT)) return false;
        const IV iv = static_cast<IV>(nv);
        SvIVX(sv) = iv;
        if (static_cast<NV>(iv) == nv) {
            sv->sv_flags = f | SVf_IOK | SVp_IOK;
            return false;
        }
        sv->sv_flags = f | SVp_IOK;
    }
    out = nv;
    return true;
}

// A float read as it stands: a public float without magic or reference.
inline bool plain_float(const SV* sv) { return (sv->sv_flags & (SVf_NOK | SVs_GMG | SVf_ROK)) == SVf_NOK; }

// The float operators with a fast path.
enum class float_op { add, subtract, multiply, divide };

// The fast float path of + - * /: a float right operand that is no integer
// (probed as the integer probe does it) with a plain float left one; on
// true, out holds the result, computed as the general path computes it.  A
// float divisor that is no integer is never zero.  False leaves the work
// to the operator (after a probe the general path would have made too).
inline bool float_result(float_op op, SV* left, SV* right, NV& out) {
    NV r;
    if (!probed_inexact_float(right, r) || !plain_float(left)) return false;
    const NV l = SvNVX(left);
    // Of two NaN operands a sum or product here has always carried the
    // right one (the machine keeps its first operand's, and the right one
    // came first); the compiler may order the operands of + and * either
    // way, so a NaN on the right is taken as it is.
    const bool right_nan = __builtin_isnan(r);
    switch (op) {
    case float_op::add: out = right_nan ? r + r : l + r; break;
    case float_op::subtract: out = l - r; break;
    case float_op::multiply: out = right_nan ? r + r : l * r; break;
    case float_op::divide: out = l / r; break;
    }
    return true;
}

// An integer result stored in an operator's target that takes it in place
// (sv_takes_result_in_place), as the operators' integer store does it.
// False leaves the target untouched for the general store.
inline bool store_integer_in_place(SV* targ, IV v) {
    if (!sv_takes_result_in_place(targ, true)) return false;
    sv_put_integer_in_place(targ, v);
    return true;
}

// `$x OP CONST` (or `$x OP $y`, second_lexical) where both operands are
// signed integers with their public integer flag: the two integers and
// the op they feed.  False for any other operands, a run traced by -D or
// a stack without room for the result: the reads then go the general way.
struct integer_operands {
    IV left;
    IV right;
    OP* binop;
};
template <bool second_lexical = false>
inline bool integer_lexical_and_second(integer_operands& in) {
    const OP* pad = ZN_op;
    SV* left = ZN_curpad[pad->targ];
    const OP* second = pad->next;
    SV* right = second_lexical ? ZN_curpad[second->targ] : static_cast<const SVOP*>(second)->sv;
    if (!plain_integer(left) || !plain_integer(right) || ZN_debug || ZN_stack_max == ZN_stack_sp) return false;
    in = {SvIVX(left), SvIVX(right), second->next};
    return true;
}

}  // namespace ppfast

#endif
