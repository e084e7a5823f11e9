// The guards of the fast paths on values, and the inline copies of plain
// numbers for the hottest assignments and returns.  Each guard is the one
// test of its kind: a fast path that makes that test calls it, and what it
// refuses takes the general path, which defines the outcome.
#ifndef ZARN_SV_FAST_H
#define ZARN_SV_FAST_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include "interp/interp.h"
#include "value/sv.h"

// A number may be stored into this target in place: no magic, not
// read-only, no reference, no shared or offset string, and a body that has
// the slot (an integer: IV, PVIV, PVNV, PVMG; a float: NV, PVNV, PVMG).
// A blessed target keeps its class, as the general setters keep it.
[[gnu::always_inline]] inline bool sv_takes_number_in_place(const SV* targ, bool integer) {
    constexpr U32 blockers = SV_CHECK_THINKFIRST_MASK | SVs_MAGIC_MASK | SVf_OOK;
    constexpr uint64_t integer_bodies = (uint64_t(1) << SVt_IV) | (uint64_t(1) << SVt_PVIV) |
                                        (uint64_t(1) << SVt_PVNV) | (uint64_t(1) << SVt_PVMG);
    constexpr uint64_t float_bodies = (uint64_t(1) << SVt_NV) | (uint64_t(1) << SVt_PVNV) | (uint64_t(1) << SVt_PVMG);
    const U32 f = targ->sv_flags;
    return !(f & blockers) && (((integer ? integer_bodies : float_bodies) >> (f & 63)) & 1);
}

// An operator's numeric result may be stored into its target in place: the
// target takes the number and the result is not to be tainted (the general
// setters taint what they store while a tainted value is in the statement).
[[gnu::always_inline]] inline bool sv_takes_result_in_place(const SV* targ, bool integer) {
    return sv_takes_number_in_place(targ, integer) && !(ZN_tainting && ZN_tainted);
}

// Puts a number into a target that takes it in place: its slot, and its
// numeric flag as the only value it holds (the target's flags read once).
[[gnu::always_inline]] inline void sv_put_integer_in_place(SV* targ, IV v) {
    const U32 f = SvFLAGS(targ);
    SvIVX(targ) = v;
    SvFLAGS(targ) = (f & ~(SVf_OK | SVf_IVisUV | SVf_UTF8)) | SVf_IOK | SVp_IOK;
}
[[gnu::always_inline]] inline void sv_put_float_in_place(SV* targ, NV v) {
    const U32 f = SvFLAGS(targ);
    SvNVX(targ) = v;
    SvFLAGS(targ) = (f & ~(SVf_OK | SVf_IVisUV | SVf_UTF8)) | SVf_NOK | SVp_NOK;
}

// A string value whose buffer may be changed in place: a scalar body with
// a string slot, no magic, not read-only, no reference, no shared or
// offset string.
[[gnu::always_inline]] inline bool sv_takes_string_in_place(const SV* sv) {
    constexpr U32 blockers = SV_CHECK_THINKFIRST_MASK | SVs_MAGIC_MASK | SVf_OOK;
    return SvTYPE(sv) >= SVt_PV && SvTYPE(sv) <= SVt_PVMG && !(sv->sv_flags & blockers);
}

// A string value whose buffer is a shared key record (read-only, fake, no
// buffer of its own) and that reads as it stands (a public string without
// magic, and without any flag of also_clear): the record carries the
// key's hash and flags.
[[gnu::always_inline]] inline bool sv_is_shared_key(SV* sv, U32 also_clear = 0) {
    constexpr U32 marks = SVf_READONLY | SVf_FAKE | SVf_POK | SVp_POK;
    return (SvFLAGS(sv) & (marks | SVs_MAGIC_MASK | also_clear)) == marks && SvTYPE(sv) >= SVt_PV &&
           SvLEN(sv) == 0 && SvPVX(sv) != nullptr;
}

// A shared-key string of a byte string (not UTF-8).
[[gnu::always_inline]] inline bool sv_is_shared_byte_key(SV* sv) { return sv_is_shared_key(sv, SVf_UTF8); }

// Copies a bodyless integer or a float-only value into a target that takes
// the number in place.  The outcome is that of the general copy; false
// leaves both untouched for the general copy.
[[gnu::always_inline]] inline bool sv_copy_plain_number(SV* dsv, SV* ssv) {
    const U32 s = SvFLAGS(ssv);
    if ((s & (SVTYPEMASK | SVf_IOK)) == (SVt_IV | SVf_IOK)) {
        if (!sv_takes_number_in_place(dsv, true)) return false;
        SvIVX(dsv) = SvIVX(ssv);
        SvFLAGS(dsv) = (SvFLAGS(dsv) & ~(SVf_OK | SVf_IVisUV | SVf_UTF8)) | SVf_IOK | SVp_IOK | (s & SVf_IVisUV);
        return true;
    }
    if ((s & (SVTYPEMASK | SVf_NOK)) == (SVt_NV | SVf_NOK)) {
        if (!sv_takes_number_in_place(dsv, false)) return false;
        SvNVX(dsv) = SvNVX(ssv);
        SvFLAGS(dsv) = (SvFLAGS(dsv) & ~(SVf_OK | SVf_IVisUV | SVf_UTF8)) | SVf_NOK | SVp_NOK;
        return true;
    }
    return false;
}

// A number with a full body (float and integer slots, no string) copied
// into a target of the same body that takes a number in place: the
// numeric flags and the slots they cover, as the general copy does it.
inline bool sv_copy_numeric_body(SV* target, SV* value) {
    constexpr U32 SOURCE_BLOCKERS = SVTYPEMASK | SVp_POK | SVf_ROK | SVs_MAGIC_MASK;
    const U32 s = SvFLAGS(value);
    if ((s & SOURCE_BLOCKERS) != SVt_PVNV || !(s & (SVp_IOK | SVp_NOK))) return false;
    if (SvTYPE(target) != SVt_PVNV || !sv_takes_number_in_place(target, true)) return false;
    const U32 d = SvFLAGS(target);
    if (s & SVp_IOK) SvIVX(target) = SvIVX(value);
    if (s & SVp_NOK) SvNVX(target) = SvNVX(value);
    SvFLAGS(target) = (d & ~(SVf_OK | SVf_IVisUV | SVf_UTF8)) |
                      (s & (SVf_IOK | SVp_IOK | SVf_IVisUV | SVf_NOK | SVp_NOK));
    return true;
}

#endif
