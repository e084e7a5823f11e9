// `my $x = shift` and `my ($x, ...) = @_` over a call's @_, as one step
// each: the fused ops of the optimiser and the call of a sub that begins
// with such a statement share them.
#ifndef ZARN_ARG_SHIFT_H
#define ZARN_ARG_SHIFT_H

#ifndef ZARN_CORE
#error "an internal header of the interpreter: extension modules include zarn.h and xsub.h"
#endif

#include "value/av.h"
#include "value/sv.h"
#include "compile/op.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "value/sv_fast.h"

// An array the step may shift from: a plain array of aliases (it does not
// own its elements), not read-only, with an element; and no taint checks
// or op tracing, which take the ops one by one.
inline bool arg_shift_applies(AV* av) {
    return av && !ZN_tainting && !ZN_debug && !AvREAL(av) &&
           !(SvFLAGS(av) & (SVf_READONLY | SVs_MAGIC_MASK)) && AvFILLp(av) >= 0;
}

// The value is copied into the lexical that pad_op introduces, which is
// returned, the assignment made the current op.  at_call: run by the call
// of the sub, which made room on the save stack for the lexical's entry.
template <bool at_call = false>
[[gnu::always_inline]] inline SV* arg_copy_into_lexical(SV* value, const OP* pad_op) {
    save_clear_pad_slot<at_call>(pad_op->targ);
    SV* target = ZN_curpad[pad_op->targ];
    ZN_op = pad_op->next;  // a failing copy reports the assignment
    if (target != value && !sv_copy_plain_number(target, value) && !sv_copy_numeric_body(target, value)) {
        Zarn_sv_setsv_flags(target, value, SV_COPY_STD);
        SvSETMAGIC(target);
    }
    return target;
}

// The array's first element leaves it.
[[gnu::always_inline]] inline SV* arg_shift_first(AV* av) {
    SV** ary = AvARRAY(av);
    SV* value = ary[0] ? ary[0] : &ZN_sv_undef;
    AvARRAY(av) = ary + 1;
    --AvMAX(av);
    --AvFILLp(av);
    return value;
}

// The value is copied into the lexical as above, which is pushed as the
// assignment's value.  Returns the op after the assignment.  at_call: as
// above, and the call left the argument stack below its arguments, so with
// room for the value.
template <bool at_call = false>
[[gnu::always_inline]] inline OP* arg_into_lexical(SV* value, const OP* pad_op) {
    SV* target = arg_copy_into_lexical<at_call>(value, pad_op);
    SV** sp = at_call ? ZN_stack_sp : stack_extend(ZN_stack_sp, 1);
    *++sp = target;
    ZN_stack_sp = sp;
    return pad_op->next->next;
}

// The array's first element leaves it and its value goes into the lexical
// as above.
template <bool at_call = false>
[[gnu::always_inline]] inline OP* arg_shift_into_lexical(AV* av, const OP* pad_op) {
    return arg_into_lexical<at_call>(arg_shift_first(av), pad_op);
}

// The pad op of the statement whose glob op is gv_op (glob, array, shift,
// lexical, assignment).
inline const OP* arg_shift_pad_op(const OP* gv_op) { return gv_op->next->next->next; }

// `my ($x, ...) = @ARRAY` in void context, the ops from the right side's
// mark (mark_op) on: the lexicals are introduced and the elements copied
// into them, as the ops one by one would.  Null, with nothing done, for an
// array or element with magic, a target that is not a plain scalar or is
// also an element, taint checks and op tracing: the ops run one by one.
inline OP* args_into_lexicals(AV* av, OP* mark_op) {
    if (!av || ZN_tainting || ZN_debug || SvMAGICAL(av)) return nullptr;
    OP* first_pad = mark_op->next->next->next->next;
    SV** elems = AvARRAY(av);
    const SSize_t count = AvFILLp(av) + 1;
    for (SSize_t i = 0; i < count; ++i)
        if (elems[i] && SvGMAGICAL(elems[i])) return nullptr;
    OP* o = first_pad;
    for (; o->ppaddr == Zarn_pp_padsv; o = o->next) {
        SV* target = ZN_curpad[o->targ];
        if (SvTYPE(target) >= SVt_PVAV || SvMAGICAL(target) || SvREADONLY(target)) return nullptr;
        for (SSize_t i = 0; i < count; ++i)
            if (elems[i] == target) return nullptr;
    }
    OP* assign_op = o;
    ZN_op = assign_op;  // a failing copy reports the assignment
    SSize_t i = 0;
    for (o = first_pad; o != assign_op; o = o->next, ++i) {
        save_clear_pad_slot(o->targ);
        SV* target = ZN_curpad[o->targ];
        SV* item = i < count && elems[i] ? elems[i] : &ZN_sv_undef;
        if (!sv_copy_plain_number(target, item)) Zarn_sv_setsv_flags(target, item, SV_COPY_STD);
    }
    ZN_tainted = false;
    return assign_op->next;
}

#endif
