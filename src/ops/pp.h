// The helpers the operator files share among themselves.
#ifndef ZARN_PP_H
#define ZARN_PP_H

#ifndef ZARN_CORE
#error "an internal header of the interpreter: extension modules include zarn.h and xsub.h"
#endif

#include "base/zarn_types.h"
#include "value/sv.h"
#include "compile/op.h"
#include "vm/context.h"
#include "interp/interp.h"
#include "value/sv_conv.h"
#include "value/sv_fast.h"
#include "value/sv_utf8cache.h"
#include "value/sv_uninit.h"
#include "value/sv_recode.h"
#include "value/sv_format.h"
#include "compat/mathoms.h"
#include "vm/run.h"
#include "value/mg.h"
#include "vm/scope.h"
#include "value/unicode.h"
#include "value/numeric.h"
#include "value/overload.h"
#include "compile/pad.h"
#include "value/hv.h"
#include "compile/cop.h"

#include "interp/dump.h"

#include "ops/doop.h"

// Shared by the files of this component only: never exported.
#pragma GCC visibility push(hidden)


// ---------------------------------------------------------------- shared by the operator files
namespace runa {

// Undefined in the sense of the dereference rules: no OK flag, looking
// through a bound value to the value it stands for.
inline bool pp_sv_undefined(SV* sv) {
    if (SvTYPE(sv) == SVt_BIND && SvRV(sv)) sv = SvRV(sv);
    return !SvOK(sv);
}

// Readies a value to hold a reference: its string buffer is released and
// its other forms dropped; the body is at least IV (pp_ref.cpp).
void pp_prepare_for_reference(SV* sv);
// Element count of an array: FETCHSIZE for a tied one.
inline SSize_t pp_array_count(AV* av) {
    return SvRMAGICAL(av) ? static_cast<SSize_t>(Zarn_mg_size(av)) + 1 : AvFILLp(av) + 1;
}

// Element count of an array about to be walked whole.  A FETCHSIZE that
// unties the array leaves it plain: then its own elements are the ones
// walked, however many FETCHSIZE reported.
inline SSize_t pp_walk_count(AV* av) {
    const SSize_t n = pp_array_count(av);
    return SvRMAGICAL(av) ? n : AvFILLp(av) + 1;
}

// IV arithmetic that wraps instead of overflowing.
inline IV pp_iv_add(IV a, IV b) { return static_cast<IV>(static_cast<UV>(a) + static_cast<UV>(b)); }
inline IV pp_iv_sub(IV a, IV b) { return static_cast<IV>(static_cast<UV>(a) - static_cast<UV>(b)); }

// A subscript as the array functions take it; false when out of their range.
inline bool pp_index_i32(IV ix, I32& out) {
    if (ix < I32_MIN || ix > I32_MAX) return false;
    out = static_cast<I32>(ix);
    return true;
}

// Integer value of a stack item; a null item (a hole) counts as 0.
inline IV pp_item_iv(SV* sv) { return sv ? SvIV(sv) : 0; }

// Result of a list operator outside list context: the last item of the
// list above the mark, or undef, at mark + 1.  Returns the new top.
inline SV** pp_last_item(SV** sp, I32 markix) {
    SV** first = ZN_stack_base + markix + 1;
    if (first <= sp) {
        *first = *sp;
        return first;
    }
    sp = stack_extend(sp, 1);
    first = ZN_stack_base + markix + 1;
    *first = &ZN_sv_undef;
    return first;
}

// $[ for the current statement (pp_var.cpp).
IV pp_array_base();
// Follows overloaded dereference of slot k (1 scalar, 2 array, 3 hash, 4
// glob) until it settles; returns the reference to dereference (pp_var.cpp).
SV* pp_deref_overload(SV* sv, int slot);
// Whether `local` on an element of the container can keep the element's
// existence (pp_elem.cpp).
bool pp_can_preserve_existence(SV* container, bool is_hash);

// A subscript that needs nothing but to be read, for an element op o
// outside local and the lvalue-sub question: a plain integer.
inline bool pp_plain_subscript(const OP* o, SV* elemsv) {
    return (SvFLAGS(elemsv) & (SVf_IOK | SVf_IVisUV | SVs_GMG | SVf_ROK)) == SVf_IOK &&
           !(o->op_private & (OPpLVAL_INTRO | OPpMAYBE_LVSUB));
}

// The element at subscript elem of an array without magic, when it exists
// and has no get-magic; null otherwise, and under a nonzero $[.
inline SV* pp_present_element_at(SV* av, IV elem) {
    const IV fill = AvFILLp(av);
    if (elem < 0) {
        elem += fill + 1;
        if (elem < 0) return nullptr;
    } else if (elem > fill || (elem > 0 && ZN_curcop && (ZN_curcop->hints & HINT_ARYBASE))) {
        return nullptr;
    }
    SV* sv = AvARRAY(av)[elem];
    if (!sv || sv == &ZN_sv_undef || SvTYPE(sv) == SVTYPEMASK || SvGMAGICAL(sv)) return nullptr;
    return sv;
}

// An element that needs nothing but to be found: a plain integer subscript
// inside a plain array whose element exists and has no get-magic, outside
// local and the lvalue-sub question (o is the element op).  Null sends the
// caller down the general path, which gives the same element for
// everything taken here.
inline SV* pp_present_plain_element(const OP* o, SV* av, SV* elemsv) {
    if (!pp_plain_subscript(o, elemsv)) return nullptr;
    if ((SvFLAGS(av) & (SVTYPEMASK | SVs_MAGIC_MASK)) != SVt_PVAV) return nullptr;
    return pp_present_element_at(av, SvIVX(elemsv));
}

// `$r->[CONST]` as the ops from the lexical's push on read it (the push,
// the dereference, the constant const_op, the element elem_op): the
// element when it needs nothing but to be found, a present element of a
// plain array behind a plain array reference (no get-magic, binding or
// overloading); null sends the caller down the general path.
inline SV* pp_lexical_ref_constant_element(const OP* pad_op, const OP* const_op, const OP* elem_op) {
    SV* ref = ZN_curpad[pad_op->targ];
    const U32 flags = SvFLAGS(ref);
    if ((flags & (SVf_ROK | SVs_GMG)) != SVf_ROK || (flags & SVTYPEMASK) == SVt_BIND) return nullptr;
    SV* av = SvRV(ref);
    if ((SvFLAGS(av) & (SVTYPEMASK | SVs_MAGIC_MASK | SVf_AMAGIC)) != SVt_PVAV) return nullptr;
    SV* elemsv = static_cast<const SVOP*>(const_op)->sv;
    if (!pp_plain_subscript(elem_op, elemsv)) return nullptr;
    return pp_present_element_at(av, SvIVX(elemsv));
}
// The same from the lexical's push alone.
inline SV* pp_lexical_ref_constant_element(const OP* pad_op) {
    const OP* const_op = pad_op->next->next;
    return pp_lexical_ref_constant_element(pad_op, const_op, const_op->next);
}
// The element op of such a read.
inline const OP* pp_lexical_ref_element_op(const OP* pad_op) { return pad_op->next->next->next; }

// The hash a dereference of ref hands out at once: the hash behind a plain
// hash reference (no get-magic, binding or overloading), else null.
inline HV* pp_plain_hash_behind(SV* ref) {
    if ((SvFLAGS(ref) & (SVf_ROK | SVs_GMG)) != SVf_ROK || SvTYPE(ref) == SVt_BIND || SvAMAGIC(ref)) return nullptr;
    SV* hv = SvRV(ref);
    return SvTYPE(hv) == SVt_PVHV ? hv : nullptr;
}

// The value a constant or a lexical read would push, read in place.
inline SV* pp_constant_or_lexical(const OP* o) {
    return OpTYPE(o) == OP_CONST ? static_cast<const SVOP*>(o)->sv : ZN_curpad[o->targ];
}

// The truth of a numeric relation (< > <= >= == !=) on its own run
// function (or the one that takes the branch of its test itself) between
// two signed integers; false when binop is none of them.
inline bool pp_integer_relation(const OP* binop, IV l, IV r, bool& truth) {
    const auto run = binop->ppaddr;
    switch (OpTYPE(binop)) {
    case OP_LT: truth = l < r; return run == Zarn_pp_lt || run == Zarn_pp_lt_branch;
    case OP_GT: truth = l > r; return run == Zarn_pp_gt || run == Zarn_pp_gt_branch;
    case OP_LE: truth = l <= r; return run == Zarn_pp_le || run == Zarn_pp_le_branch;
    case OP_GE: truth = l >= r; return run == Zarn_pp_ge || run == Zarn_pp_ge_branch;
    case OP_EQ: truth = l == r; return run == Zarn_pp_eq || run == Zarn_pp_eq_branch;
    case OP_NE: truth = l != r; return run == Zarn_pp_ne || run == Zarn_pp_ne_branch;
    default: return false;
    }
}

// The op after a relation whose truth is known: when ?: or a plain `&&` or
// `||` tests it at once, the branch that test would take on the pushed yes
// or no (a `&&` that fails or an `||` that holds leaves that value on the
// stack, as the test does); else yes or no is pushed (the stack has room)
// and the op after it runs next.
inline OP* pp_branch_on_truth(const OP* binop, bool truth) {
    OP* after = binop->next;
    const auto run = after->ppaddr;
    if (run == Zarn_pp_cond_expr) return truth ? cLOGOPx(after)->other : after->next;
    const bool test = (run == Zarn_pp_and && OpTYPE(after) == OP_AND) || (run == Zarn_pp_or && OpTYPE(after) == OP_OR);
    if (test && truth == (OpTYPE(after) == OP_AND)) return cLOGOPx(after)->other;
    *++ZN_stack_sp = truth ? &ZN_sv_yes : &ZN_sv_no;
    return test ? after->next : after;
}

// The most pairs pp_assign_plain_numbers takes.
constexpr SSize_t PP_PLAIN_NUMBERS_MOST = 16;
// A list assignment of plain numbers to as many plain scalars, every item
// read before the first target is set; false, with nothing changed, when
// any pair needs the general rules (pp_assign.cpp).
bool pp_assign_plain_numbers(SV** lelem, SV** lastlelem, SV** relem, SV** lastrelem);

}  // namespace runa
using namespace runa;


// ---------------------------------------------------------------- shared by the value operators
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
// The inline forms test the operands' flags first: plain values, the
// common case, never reach the method search.
bool amagic_binary_call(int slot, bool target_rule);
bool amagic_unary_call(int slot, bool target_rule);
inline bool amagic_binary(int slot, bool target_rule) {
    SV** sp = ZN_stack_sp;
    if (!SvAMAGIC(sp[-1]) && !SvAMAGIC(sp[0])) return false;
    return amagic_binary_call(slot, target_rule);
}
inline bool amagic_unary(int slot, bool target_rule) {
    if (!SvAMAGIC(*ZN_stack_sp)) return false;
    return amagic_unary_call(slot, target_rule);
}

// Integer probe: caches the integer form of a number or string that does
// not have one yet; true when the value now holds an exact integer.
// A plain float of magnitude below 2^53 in a body with an integer slot is
// probed inline, with the same outcome as the general conversion: the
// truncated integer is cached, public when it equals the float.
inline bool integer_probe(SV* sv) {
    const U32 f = SvFLAGS(sv);
    if (!(f & (SVp_IOK | SVf_IOK)) && (f & (SVf_NOK | SVf_POK))) {
        constexpr NV LIMIT = 9007199254740992.0;  // 2^53
        const svtype t = SvTYPE(sv);
        const bool plain_float = (f & (SVf_NOK | SVs_GMG | SVf_ROK | SVf_FAKE)) == SVf_NOK &&
                                 (t == SVt_PVNV || t == SVt_PVMG);
        const NV nv = plain_float ? SvNVX(sv) : 0.0;
        if (plain_float && nv > -LIMIT && nv < LIMIT) {
            const IV iv = static_cast<IV>(nv);
            SvIVX(sv) = iv;
            SvFLAGS(sv) = f | (static_cast<NV>(iv) == nv ? SVf_IOK | SVp_IOK : SVp_IOK);
        } else {
            Zarn_sv_2iv_flags(sv, SV_GMAGIC);
        }
    }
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

// Result stores: set the target, run its set-magic.  A target that takes
// the result in place (sv_takes_result_in_place) is set in place; the rest
// take the general setters.
inline bool stores_in_place(const SV* targ, bool integer) { return sv_takes_result_in_place(targ, integer); }
inline void store_iv(SV* targ, IV v) {
    if (stores_in_place(targ, true)) {
        sv_put_integer_in_place(targ, v);
        return;
    }
    Zarn_sv_setiv(targ, v);
    SvSETMAGIC(targ);
}
inline void store_uv(SV* targ, UV v) {
    if (v <= static_cast<UV>(IV_MAX)) {
        store_iv(targ, static_cast<IV>(v));
        return;
    }
    Zarn_sv_setuv(targ, v);
    SvSETMAGIC(targ);
}
inline void store_nv(SV* targ, NV v) {
    if (stores_in_place(targ, false)) {
        sv_put_float_in_place(targ, v);
        return;
    }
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

// `my $x = A OP B` with a float result v of the two-operand op o (not the
// assignment form) and the new lexical's push fused with the assignment
// next: when the op's target would take v in place and the lexical would
// take the copy as a plain number, both are set here as the op and the
// two steps after it set them, the lexical left on the stack top in the
// result's place.  Returns the op after the assignment, or null for the
// steps one by one (a run traced by -D, taint checks, anything less plain).
inline OP* float_into_new_lexical(const OP* o, SV* targ, NV v) {
    const OP* pad_op = o->next;
    if (pad_op->ppaddr != Zarn_pp_padsv_intro_sassign || (o->flags & OPf_STACKED) || ZN_debug || ZN_tainting)
        return nullptr;
    SV* lexical = ZN_curpad[pad_op->targ];
    if (SvTYPE(targ) != SVt_NV || lexical == targ || !sv_takes_number_in_place(targ, false) ||
        !sv_takes_number_in_place(lexical, false))
        return nullptr;
    constexpr U32 cleared = SVf_OK | SVf_IVisUV | SVf_UTF8;
    SvNVX(targ) = v;
    SvFLAGS(targ) = (SvFLAGS(targ) & ~cleared) | SVf_NOK | SVp_NOK;
    save_clear_pad_slot(pad_op->targ);
    SvNVX(lexical) = v;
    SvFLAGS(lexical) = (SvFLAGS(lexical) & ~cleared) | SVf_NOK | SVp_NOK;
    *ZN_stack_sp = lexical;
    return pad_op->next->next;
}

// The float result v of the two-operand op o stored in its target targ
// and left on the stack top (the stack already ends at the result's slot):
// the op after it, or after the assignment into a new lexical that takes
// it at once.
inline OP* float_result_on_top(const OP* o, SV* targ, NV v) {
    if (OP* after = float_into_new_lexical(o, targ, v)) return after;
    store_nv(targ, v);
    *ZN_stack_sp = targ;
    return o->next;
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

#pragma GCC visibility pop

#endif
