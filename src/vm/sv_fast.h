// Inline copies of plain numbers for the hottest assignments and returns.
#ifndef ZARN_SV_FAST_H
#define ZARN_SV_FAST_H

#ifndef ZARN_CORE
#error "an internal header of the interpreter: extension modules include zarn.h and xsub.h"
#endif

#include "value/sv.h"

// Copies a bodyless integer or a float-only value into a target that has
// the slot already and needs no special handling (no magic, not read-only,
// no reference, no shared or offset string).  The outcome is that of the
// general copy; false leaves both untouched for the general copy.
[[gnu::always_inline]] inline bool sv_copy_plain_number(SV* dsv, SV* ssv) {
    const U32 s = SvFLAGS(ssv);
    const U32 d = SvFLAGS(dsv);
    if (d & (SV_CHECK_THINKFIRST_MASK | SVs_MAGIC_MASK | SVf_OOK)) return false;
    const U32 dtype = d & SVTYPEMASK;
    const U32 kept = d & ~(SVf_OK | SVf_IVisUV | SVf_UTF8);
    if ((s & (SVTYPEMASK | SVf_IOK)) == (SVt_IV | SVf_IOK)) {
        if (dtype != SVt_IV && dtype != SVt_PVIV && dtype != SVt_PVNV) return false;
        SvIVX(dsv) = SvIVX(ssv);
        SvFLAGS(dsv) = kept | SVf_IOK | SVp_IOK | (s & SVf_IVisUV);
        return true;
    }
    if ((s & (SVTYPEMASK | SVf_NOK)) == (SVt_NV | SVf_NOK)) {
        if (dtype != SVt_NV && dtype != SVt_PVNV) return false;
        SvNVX(dsv) = SvNVX(ssv);
        SvFLAGS(dsv) = kept | SVf_NOK | SVp_NOK;
        return true;
    }
    return false;
}

// A number with a full body (float and integer slots, no string) copied
// into a target of the same body that needs no special handling: the
// numeric flags and the slots they cover, as the general copy does it.
inline bool sv_copy_numeric_body(SV* target, SV* value) {
    constexpr U32 SOURCE_BLOCKERS = SVTYPEMASK | SVp_POK | SVf_ROK | SVs_MAGIC_MASK;
    const U32 s = SvFLAGS(value);
    const U32 d = SvFLAGS(target);
    if ((s & SOURCE_BLOCKERS) != SVt_PVNV || !(s & (SVp_IOK | SVp_NOK))) return false;
    if ((d & (SVTYPEMASK | SV_CHECK_THINKFIRST_MASK | SVs_MAGIC_MASK | SVf_OOK)) != SVt_PVNV) return false;
    if (s & SVp_IOK) SvIVX(target) = SvIVX(value);
    if (s & SVp_NOK) SvNVX(target) = SvNVX(value);
    SvFLAGS(target) = (d & ~(SVf_OK | SVf_IVisUV | SVf_UTF8)) |
                      (s & (SVf_IOK | SVp_IOK | SVf_IVisUV | SVf_NOK | SVp_NOK));
    return true;
}

#endif
