// What the arithmetic, comparison, bit, case, string and numeric-function
// operators use that no header declares yet, plus the small steps these
// operator files share among themselves.
//
// Part one: services of other components (each entry names its owner).
// Part two: helpers shared by pp_arith, pp_cmp, pp_bit, pp_case,
// pp_string and pp_numfn (C++ linkage, not exported).
#ifndef ZARN_NEEDS_RUNB_H
#define ZARN_NEEDS_RUNB_H

#include "zarn_types.h"
#include "sv.h"
#include "sv_conv.h"
#include "mg.h"
#include "op.h"
#include "cop.h"
#include "hv.h"
#include "pad.h"
#include "scope.h"
#include "interp.h"
#include "overload.h"
#include "numeric.h"
#include "run.h"

// ============================================================ other components
extern "C" {
// ---------------------------------------------------------------- string operators (sortpack, doop)
void Zarn_do_join(SV* sv, SV* delim, SV** mark, SV** sp);
void Zarn_do_sprintf(SV* sv, I32 len, SV** sarg);
I32 Zarn_do_trans(SV* sv);
void Zarn_do_chop(SV* astr, SV* sv);
I32 Zarn_do_chomp(SV* sv);
UV Zarn_do_vecget(SV* sv, I32 offset, I32 size);
void Zarn_do_vop(I32 optype, SV* sv, SV* left, SV* right);

// ---------------------------------------------------------------- values (source encoding)
extern SV* ZN_encoding;  // ${^ENCODING}, or null
}

// ---------------------------------------------------------------- defined in pp_case.cpp (belong in a run-time header)
extern "C" {
extern const U8 ZN_latin1_lc[256];      // lower case under the Latin-1 rules
extern const U8 ZN_mod_latin1_uc[256];  // upper case under the Latin-1 rules; 0xFF marks the special bytes
}

// ============================================================ shared by the operator files
namespace ppb {

// Flags words of the value functions as the operators pass them.
constexpr I32 COPY_ORDINARY = 0x602;   // get-magic on the source, shared keys may be shared
constexpr I32 COPY_NOMAGIC = 0x600;    // the same without get-magic
constexpr I32 PV_GET_CONST = SV_GMAGIC | SV_CONST_RETURN;  // 0x22

// The op's pad target.
inline SV* pad_target(const OP* o) { return ZN_curpad[o->targ]; }

// Target of a two-operand operator: the left operand itself in the
// assignment form (+=, .=, x= ...), else the pad target.
inline SV* binary_target(const OP* o, SV* left) {
    return (o->flags & OPf_STACKED) ? left : ZN_curpad[o->targ];
}

// A value counts as UTF-8 text: UTF8 flag set and the statement's bytes hint clear.
inline bool is_utf8_text(const SV* sv) { return SvUTF8(sv) && !IN_BYTES(); }

// The value of $[ for the current statement.
IV array_base();

// Overload steps.  On a method result the operands are replaced by it (by
// the target when the target rule applies) and true is returned; the caller
// then returns the op's next.  The stack is reread from ZN_stack_sp.
bool amagic_binary(int slot, bool target_rule);
bool amagic_unary(int slot, bool target_rule);

// Integer probe: caches the integer form of a number or string that does
// not have one yet; true when the value now holds an exact integer.
inline bool integer_probe(SV* sv) {
    const U32 f = SvFLAGS(sv);
    if (!(f & (SVp_IOK | SVf_IOK)) && (f & (SVf_NOK | SVf_POK))) Zarn_sv_2iv_flags(sv, SV_GMAGIC);
    return SvIOK(sv);
}

// Sign and magnitude of an integer value.
struct signmag {
    bool neg;
    UV mag;
};
inline signmag sign_magnitude(SV* sv) {
    if (SvIsUV(sv)) return {false, SvUVX(sv)};
    const IV v = SvIVX(sv);
    if (v >= 0) return {false, static_cast<UV>(v)};
    return {true, UV(0) - static_cast<UV>(v)};
}

// Double form of a value (its NV slot when public).
inline NV float_of(SV* sv) { return SvNOK(sv) ? SvNVX(sv) : Zarn_sv_2nv(sv); }

// Signed and unsigned integer forms, with get-magic for a value without a
// public integer.
inline IV iv_of(SV* sv) { return SvIOK(sv) ? SvIVX(sv) : Zarn_sv_2iv_flags(sv, SV_GMAGIC); }
inline UV uv_of(SV* sv) { return SvIOK(sv) ? SvUVX(sv) : Zarn_sv_2uv_flags(sv, SV_GMAGIC); }

// Undefined-left rule: in the assignment form an undefined left operand
// without get-magic counts as 0 and is not read.
inline bool left_is_read(const OP* o, const SV* left) {
    return !((o->flags & OPf_STACKED) && !SvOK(left) && !SvGMAGICAL(left));
}

// Result stores: set the target, run its set-magic.
inline void store_iv(SV* targ, IV v) {
    Zarn_sv_setiv(targ, v);
    SvSETMAGIC(targ);
}
inline void store_uv(SV* targ, UV v) {
    Zarn_sv_setuv(targ, v);
    SvSETMAGIC(targ);
}
inline void store_nv(SV* targ, NV v) {
    Zarn_sv_setnv(targ, v);
    SvSETMAGIC(targ);
}
constexpr UV UV_2_63 = UV(1) << 63;
// Negative result of magnitude m: an integer down to -2^63, a double below.
inline void store_negative(SV* targ, UV m) {
    if (m <= UV_2_63)
        store_iv(targ, static_cast<IV>(UV(0) - m));
    else
        store_nv(targ, -static_cast<NV>(m));
}
inline void store_signed_magnitude(SV* targ, bool neg, UV m) {
    if (neg)
        store_negative(targ, m);
    else
        store_uv(targ, m);
}

// Stack endings of the run functions: a two-operand operator leaves its
// result in the left operand's slot, a unary one in its operand's slot.
inline OP* binary_result(const OP* o, SV* result) {
    SV** sp = ZN_stack_sp - 1;
    *sp = result;
    ZN_stack_sp = sp;
    return o->next;
}
inline OP* unary_result(const OP* o, SV* result) {
    *ZN_stack_sp = result;
    return o->next;
}

// Leaves only the string flags on a value, keeping its UTF8 flag when asked.
inline void string_only(SV* sv, bool utf8) {
    SvFLAGS(sv) &= ~(SVf_OK | SVf_IVisUV | SVf_UTF8);
    SvPOK_on(sv);
    if (utf8) SvUTF8_on(sv);
}

// Makes the value undefined.
inline void make_undef(SV* sv) { Zarn_sv_setsv_flags(sv, &ZN_sv_undef, 0); }

}  // namespace ppb

#endif
