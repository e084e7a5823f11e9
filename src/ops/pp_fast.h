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
        if ((t != SVt_PVNV && t != SVt_PVMG) || !(nv > -LIMIT && nv < LIMIT)) return false;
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

}  // namespace ppfast

#endif
