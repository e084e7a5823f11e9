// The most frequent run functions: constants, package and lexical
// variables, scalar assignment and constant-index array elements.
#include "value/av.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "value/mg.h"
#include "ops/pp.h"
#include "ops/pp_fast.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/sv_fast.h"
#include "vm/arg_shift.h"
#include "base/util.h"

namespace {

[[gnu::noinline]] OP* push_one_after_growing(SV* sv) {
    SV** sp = stack_extend(ZN_stack_sp, 1);
    *++sp = sv;
    ZN_stack_sp = sp;
    return ZN_op->next;
}

// The stack grows out of line, so that the common push needs no frame.
inline OP* push_one(SV* sv) {
    SV** sp = ZN_stack_sp;
    if (__builtin_expect(ZN_stack_max - sp < 1, 0)) return push_one_after_growing(sv);
    *++sp = sv;
    ZN_stack_sp = sp;
    return ZN_op->next;
}

inline GV* op_glob(const OP* o) { return reinterpret_cast<GV*>(static_cast<const SVOP*>(o)->sv); }

// `my` introduction of a pad variable: cleared at scope exit unless `state`.
inline void intro_pad_slot(const OP* o) {
    if ((o->op_private & (OPpLVAL_INTRO | OPpPAD_STATE)) == OPpLVAL_INTRO)
        save_clear_pad_slot(o->targ);
}

}  // namespace

extern "C" OP* Zarn_pp_const(void) { return push_one(static_cast<SVOP*>(ZN_op)->sv); }

extern "C" OP* Zarn_pp_gv(void) { return push_one(static_cast<SVOP*>(ZN_op)->sv); }

extern "C" OP* Zarn_pp_gvsv(void) {
    GV* gv = op_glob(ZN_op);
    if (ZN_op->op_private & OPpLVAL_INTRO) return push_one(Zarn_save_scalar(gv));
    if (!GvSV(gv)) Zarn_gv_add_by_type(gv, SVt_NULL);
    return push_one(GvSV(gv));
}

namespace {

// A defined value without get-magic is already what a dereference needs.
inline bool needs_vivifying(const SV* sv) { return !SvOK(sv) || SvGMAGICAL(sv) || SvTYPE(sv) == SVt_BIND; }

// A modified pad variable: `my` introduction and autovivification.
[[gnu::noinline]] OP* S_padsv_modified(const OP* o, SV* sv) {
    intro_pad_slot(o);
    if ((o->op_private & OPpDEREF) && needs_vivifying(sv)) Zarn_vivify_ref(sv, o->op_private & OPpDEREF);
    return push_one(sv);
}

}  // namespace

extern "C" OP* Zarn_pp_padsv(void) {
    const OP* o = ZN_op;
    SV* sv = ZN_curpad[o->targ];
    // Modified without introduction, and without a dereference that has
    // something to create: a plain push as well.
    if ((o->flags & OPf_MOD) &&
        ((o->op_private & OPpLVAL_INTRO) || ((o->op_private & OPpDEREF) && needs_vivifying(sv))))
        return S_padsv_modified(o, sv);
    return push_one(sv);
}

namespace {

// The operands of a fused binary op each read by one op (a lexical, a
// constant) or by the four of `$r->[CONST]` (an element, null when it
// needs the general path, which only that read may ask for): the value,
// and the op that follows the read.
struct LexicalRead {
    static constexpr bool may_fail = false;
    static SV* value(const OP* o) { return ZN_curpad[o->targ]; }
    static const OP* after(const OP* o) { return o->next; }
};
struct ConstantRead {
    static constexpr bool may_fail = false;
    static SV* value(const OP* o) { return static_cast<const SVOP*>(o)->sv; }
    static const OP* after(const OP* o) { return o->next; }
};
struct ElementRead {
    static constexpr bool may_fail = true;
    static SV* value(const OP* o) { return pp_lexical_ref_constant_element(o); }
    static const OP* after(const OP* o) { return pp_lexical_ref_element_op(o)->next; }
};

// The float operator an arithmetic op's own run function computes, if it
// has one.
inline bool S_float_operator(const OP* binop, ppfast::float_op& op) {
    const auto run = binop->ppaddr;
    if (run == Zarn_pp_multiply)
        op = ppfast::float_op::multiply;
    else if (run == Zarn_pp_add)
        op = ppfast::float_op::add;
    else if (run == Zarn_pp_subtract)
        op = ppfast::float_op::subtract;
    else if (run == Zarn_pp_divide)
        op = ppfast::float_op::divide;
    else
        return false;
    return true;
}

// The op run on its two operands, pushed above sp.
inline OP* S_run_on_operands(OP* binop, SV* left, SV* right, SV** sp) {
    sp[1] = left;
    sp[2] = right;
    ZN_stack_sp = sp + 2;
    return binop->ppaddr();
}

// A float left operand: the float result of + - * / computed, stored and
// pushed (at sp + 1) as the op's own fast path does it, else the op run on
// its pushed operands.  Out of line, so that the other paths stay short.
[[gnu::noinline]] OP* S_fused_float_operands(OP* binop, SV* left, SV* right, SV** sp) {
    ppfast::float_op op;
    NV v;
    if (!S_float_operator(binop, op) || !ppfast::float_result(op, left, right, v))
        return S_run_on_operands(binop, left, right, sp);
    ZN_stack_sp = sp + 1;
    return ppb::float_result_on_top(binop, ppb::binary_target(binop, left), v);
}

// The reads one by one, from the first one's own run function.
template <OP* (*first_read)()>
[[gnu::noinline]] OP* S_reads_one_by_one() {
    return first_read();
}

// Reads both operands of a fused binary op and runs the op straight away,
// as the run loop would have run the ops of both reads and the op: a
// numeric relation between two signed integers is decided here (and the
// branch of a test of it at once taken, as for `$x < CONST`), a float
// result of + - * / is stored and pushed here as the op's own fast path
// does it, anything else is left to the op with its operands pushed.  An
// operand that needs the general path, a run traced by -D and a stack
// without room take the ops one by one (the first read's run function
// given as one_by_one).
template <typename First, typename Second, OP* (*one_by_one)()>
[[gnu::always_inline]] inline OP* S_fused_reads() {
    const OP* first_op = ZN_op;
    SV** sp = ZN_stack_sp;
    if (ZN_debug || ZN_stack_max - sp < 2) return S_reads_one_by_one<one_by_one>();
    SV* left = First::value(first_op);
    if (First::may_fail && !left) return S_reads_one_by_one<one_by_one>();
    const OP* second_op = First::after(first_op);
    SV* right = Second::value(second_op);
    if (Second::may_fail && !right) return S_reads_one_by_one<one_by_one>();
    OP* binop = const_cast<OP*>(Second::after(second_op));
    ZN_op = binop;
    bool truth;
    if (ppfast::plain_integer(left) && ppfast::plain_integer(right) &&
        pp_integer_relation(binop, SvIVX(left), SvIVX(right), truth))
        return pp_branch_on_truth(binop, truth);
    if (ppfast::plain_float(left)) return S_fused_float_operands(binop, left, right, sp);
    return S_run_on_operands(binop, left, right, sp);
}

}  // namespace

// `$x OP CONST`, chosen by the optimiser for a plain read of the lexical
// followed by the constant and the binary op.
extern "C" OP* Zarn_pp_padsv_const_binop(void) { return S_fused_reads<LexicalRead, ConstantRead, Zarn_pp_padsv>(); }

// `$x OP $y`, chosen by the optimiser for two plain reads of lexicals
// followed by a numeric binary op.
extern "C" OP* Zarn_pp_padsv_padsv_binop(void) { return S_fused_reads<LexicalRead, LexicalRead, Zarn_pp_padsv>(); }

// `$r->[I] OP $s->[J]`, `$x OP $r->[I]` and `$r->[I] OP $x` at constant
// subscripts, chosen by the optimiser for the first read's push when the
// reads and the numeric binary op follow each other, each op on its own
// run function.
extern "C" OP* Zarn_pp_aelem_const_aelem_const_binop(void) {
    return S_fused_reads<ElementRead, ElementRead, Zarn_pp_padsv_aelem_const>();
}
extern "C" OP* Zarn_pp_padsv_aelem_const_binop(void) { return S_fused_reads<LexicalRead, ElementRead, Zarn_pp_padsv>(); }
extern "C" OP* Zarn_pp_aelem_const_padsv_binop(void) {
    return S_fused_reads<ElementRead, LexicalRead, Zarn_pp_padsv_aelem_const>();
}

namespace {

[[gnu::noinline]] OP* S_padav_general(const OP* o, AV* av);

}  // namespace

// The array itself wanted, without `my`: a plain push.
extern "C" OP* Zarn_pp_padav(void) {
    const OP* o = ZN_op;
    AV* av = ZN_curpad[o->targ];
    if ((o->flags & OPf_REF) && !(o->op_private & OPpLVAL_INTRO)) return push_one(av);
    return S_padav_general(o, av);
}

namespace {

OP* S_padav_general(const OP* o, AV* av) {
    intro_pad_slot(o);
    SV** sp = stack_extend(ZN_stack_sp, 1);
    if (o->flags & OPf_REF) {
        *++sp = av;
        ZN_stack_sp = sp;
        return o->next;
    }
    if ((o->op_private & OPpMAYBE_LVSUB) && Zarn_is_lvalue_sub()) {
        if (pp_gimme_want() != G_ARRAY) Zarn_croak("Can't return array to lvalue scalar context");
        *++sp = av;
        ZN_stack_sp = sp;
        return o->next;
    }
    const I32 gimme = pp_gimme_block();
    if (gimme == G_ARRAY) {
        const SSize_t n = pp_walk_count(av);
        if (n > 0) {
            ZN_stack_sp = sp;
            sp = stack_extend(sp, n);
            if (SvMAGICAL(av)) {
                for (SSize_t i = 0; i < n; ++i) {
                    SV** svp = Zarn_av_fetch(av, static_cast<I32>(i), 0);
                    sp[i + 1] = svp && *svp ? *svp : &ZN_sv_undef;
                }
            } else {
                __builtin_memcpy(sp + 1, AvARRAY(av), static_cast<size_t>(n) * sizeof(SV*));
            }
            sp += n;
        }
    } else if (gimme == G_SCALAR) {
        *++sp = Zarn_sv_2mortal(Zarn_newSViv(pp_array_count(av)));
    }
    ZN_stack_sp = sp;
    return o->next;
}

}  // namespace

namespace {

[[gnu::noinline]] OP* S_padhv_general(const OP* o, HV* hv);

}  // namespace

// The hash itself wanted, without `my`: a plain push.
extern "C" OP* Zarn_pp_padhv(void) {
    const OP* o = ZN_op;
    HV* hv = ZN_curpad[o->targ];
    if ((o->flags & OPf_REF) && !(o->op_private & OPpLVAL_INTRO)) return push_one(hv);
    return S_padhv_general(o, hv);
}

namespace {

OP* S_padhv_general(const OP* o, HV* hv) {
    intro_pad_slot(o);
    SV** sp = stack_extend(ZN_stack_sp, 1);
    *++sp = hv;
    ZN_stack_sp = sp;
    if (o->flags & OPf_REF) return o->next;
    if ((o->op_private & OPpMAYBE_LVSUB) && Zarn_is_lvalue_sub()) {
        if (pp_gimme_want() != G_ARRAY) Zarn_croak("Can't return hash to lvalue scalar context");
        return o->next;
    }
    const I32 gimme = pp_gimme_block();
    if (gimme == G_ARRAY) return Zarn_do_kv();
    if (gimme == G_SCALAR) *sp = Zarn_hv_scalar(hv);
    return o->next;
}

}  // namespace

extern "C" OP* Zarn_pp_aelemfast(void) {
    const OP* o = ZN_op;
    AV* av;
    if (o->flags & OPf_SPECIAL) {
        av = ZN_curpad[o->targ];
    } else {
        GV* gv = op_glob(o);
        if (!GvAV(gv)) Zarn_gv_add_by_type(gv, SVt_PVAV);
        av = GvAV(gv);
    }
    const bool lval = (o->flags & OPf_MOD) != 0;
    // A present element of a plain array needs no fetch.
    if (!SvMAGICAL(av) && o->op_private <= AvFILLp(av)) {
        SV* sv = AvARRAY(av)[o->op_private];
        if (sv && sv != &ZN_sv_undef && SvTYPE(sv) != SVTYPEMASK && (lval || !SvGMAGICAL(sv))) return push_one(sv);
    }
    SV** svp = Zarn_av_fetch(av, o->op_private, lval);
    SV* sv = svp && *svp ? *svp : &ZN_sv_undef;
    if (!lval && SvGMAGICAL(sv)) sv = Zarn_sv_mortalcopy(sv);
    return push_one(sv);
}

// ---------------------------------------------------------------- scalar assignment
// A reference assigned to a glob name in void context, where the name has no
// glob yet: the symbol-table entry itself becomes a proxy constant.  Returns
// false when the normal assignment must run.
namespace {

bool S_make_proxy_constant(SV* target, SV* cv) {
    SV* entry = reinterpret_cast<SV*>(Zarn_gv_fetchsv(target, GV_NOINIT, SVt_PVGV));
    if (!entry || SvTYPE(entry) == SVt_PVGV || SvOK(entry)) return false;
    if (SvTYPE(entry) < SVt_IV) Zarn_sv_upgrade(entry, SVt_IV);
    SvRV(entry) = SvREFCNT_inc(SvRV(cv));
    SvFLAG_on(entry, SVf_ROK | SVpcs_IMPORTED);
    return true;
}

// Code reference assigned to a glob: prepares target and value so that the
// copy installs a sub.  Returns the glob, or null when the assignment is done.
SV* S_assign_cv_to_gv(SV* target, SV* value) {
    SV* cv = SvRV(value);
    const bool real_sub = SvTYPE(cv) == SVt_PVCV || SvTYPE(cv) == SVt_PVFM;
    const bool target_is_glob = SvTYPE(target) == SVt_PVGV && isGV_with_GP(target);
    if (!real_sub && !target_is_glob && SvROK(cv) && pp_gimme_block() == G_VOID &&
        S_make_proxy_constant(target, cv))
        return nullptr;
    if (!target_is_glob) target = reinterpret_cast<SV*>(Zarn_gv_fetchsv(target, GV_ADD, SVt_PVGV));
    if (!real_sub) {
        if (SvROK(cv)) {
            // The value of a proxy constant: give it a real constant sub.
            Zarn_push_scope();
            SV* constant = SvREFCNT_inc(SvRV(cv));
            CV* sub = Zarn_newCONSTSUB(GvSTASH(target), nullptr, constant);
            SvRV(value) = sub;
            SvREFCNT_dec(cv);
            Zarn_pop_scope();
        } else if (SvTYPE(cv) == SVt_PVGV && isGV_with_GP(cv)) {
            // A glob that replaced a proxy constant: take its sub.
            SvRV(value) = SvREFCNT_inc(GvCV(cv));
            SvREFCNT_dec(cv);
        }
    }
    return target;
}

}  // namespace

namespace {

// A statement's taint ends with an assignment of an untainted value.
inline void S_untaint_by(SV* value) {
    if (ZN_tainting && ZN_tainted && !(SvMAGICAL(value) && Zarn_sv_tainted(value))) ZN_tainted = false;
}

// The copy of a scalar assignment: a plain number in place, else the
// general copy and the target's set-magic.
inline void S_assign_copy(SV* target, SV* value) {
    if (target != value && !sv_copy_plain_number(target, value) && !sv_copy_numeric_body(target, value)) {
        Zarn_sv_setsv_flags(target, value, SV_COPY_STD);
        SvSETMAGIC(target);
    }
}

}  // namespace

extern "C" OP* Zarn_pp_sassign(void) {
    SV** sp = ZN_stack_sp;
    SV* target = sp[0];
    SV* value = sp[-1];
    if (ZN_op->op_private & OPpASSIGN_BACKWARDS) {
        target = sp[-1];
        value = sp[0];
    }
    S_untaint_by(value);
    if ((ZN_op->op_private & OPpASSIGN_CV_TO_GV) && SvROK(value)) {
        SV* glob = S_assign_cv_to_gv(target, value);
        if (!glob) {
            sp[-1] = target;
            ZN_stack_sp = sp - 1;
            return ZN_op->next;
        }
        target = glob;
    }
    S_assign_copy(target, value);
    sp[-1] = target;
    ZN_stack_sp = sp - 1;
    return ZN_op->next;
}

// `my $x = VALUE`, chosen by the optimiser for the new lexical's push when
// the assignment follows it: the lexical is introduced and takes the value
// on the stack top in one step, the assignment's result left in its place
// as the two ops leave it.  A run traced by -D takes the ops one by one.
// `$x = VALUE` into a lexical neither introduced nor dereferenced is the
// same step without the introduction.
namespace {

template <bool introduced>
inline OP* S_lexical_sassign() {
    const OP* pad_op = ZN_op;
    if (ZN_debug) return Zarn_pp_padsv();
    if (introduced) intro_pad_slot(pad_op);
    SV* target = ZN_curpad[pad_op->targ];
    OP* assign = pad_op->next;
    ZN_op = assign;
    SV** sp = ZN_stack_sp;
    SV* value = *sp;
    S_untaint_by(value);
    S_assign_copy(target, value);
    *ZN_stack_sp = target;
    return assign->next;
}

}  // namespace

extern "C" OP* Zarn_pp_padsv_intro_sassign(void) { return S_lexical_sassign<true>(); }
extern "C" OP* Zarn_pp_padsv_sassign(void) { return S_lexical_sassign<false>(); }

namespace {

// Results shorter than this are copied: the repeat would otherwise build
// each short result in a new buffer instead of its target's.
constexpr STRLEN MOVED_REPEAT_MIN = 256 * 1024;

// The repeat's pad target holds a long plain string that nothing else
// holds, and the destination is a plain scalar that simply takes a string.
bool S_repeat_result_can_move(SV* value, SV* dest) {
    constexpr U32 value_out = SVs_MAGIC_MASK | SVf_READONLY | SVf_FAKE | SVf_OOK | SVs_TEMP | SVf_ROK;
    constexpr U32 dest_out = SVs_MAGIC_MASK | SV_CHECK_THINKFIRST_MASK;
    const U32 vflags = SvFLAGS(value);
    if ((vflags & (SVs_PADTMP | SVf_POK | value_out)) != (SVs_PADTMP | SVf_POK) || SvREFCNT(value) != 1) return false;
    if (SvTYPE(value) < SVt_PV || SvTYPE(value) > SVt_PVMG || !SvLEN(value) || SvCUR(value) < MOVED_REPEAT_MIN)
        return false;
    return value != dest && !(SvFLAGS(dest) & dest_out) && SvTYPE(dest) <= SVt_PVMG;
}

}  // namespace

// `$x = STRING x N`, chosen by the optimiser for an assignment whose value
// is a string repeat's pad target: that target carries the result to this
// assignment alone and the repeat's next run builds it afresh, so a long
// result moves into the destination (as a dying mortal's would) instead of
// being copied.
extern "C" OP* Zarn_pp_sassign_repeat(void) {
    SV** sp = ZN_stack_sp;
    SV* value = sp[-1];
    const OP* repeat = cBINOPx(ZN_op)->first;
    if (value != ZN_curpad[repeat->targ] || !S_repeat_result_can_move(value, sp[0])) return Zarn_pp_sassign();
    // marked as a dying mortal for the copy alone, even if the copy dies
    struct dying_for_the_copy {
        SV* sv;
        explicit dying_for_the_copy(SV* v) : sv(v) { SvFLAG_on(sv, SVs_TEMP); }
        ~dying_for_the_copy() { SvFLAG_off(sv, SVs_TEMP); }
    } mark(value);
    return Zarn_pp_sassign();
}

// `my $x = shift` over a glob's array: the glob, its array, the shift, the
// new lexical and the copy as one step, chosen by the optimiser for that
// exact run of ops.  Served only for a plain array that does not own its
// elements (an @_ of aliases); anything else, and taint checks, take the
// ops one by one from the glob push on (and so does a run traced by -D).
extern "C" OP* Zarn_pp_gv_shift_into_lexical(void) {
    const OP* gv_op = ZN_op;
    GV* gv = static_cast<const SVOP*>(gv_op)->sv;
    AV* av = isGV_with_GP(gv) ? GvAV(gv) : nullptr;
    if (!arg_shift_applies(av)) return Zarn_pp_gv();
    return arg_shift_into_lexical(av, arg_shift_pad_op(gv_op));
}

// `my ($x, ...) = @ARRAY` in void context over a glob's plain array, each
// op on its own run function: the right side's mark gets the run function
// that introduces the lexicals and copies the elements into them, as the
// ops one by one would.  An array or element with magic, a target that
// is not a plain scalar or also an element, taint checks and a run traced
// by -D take the ops one by one.
extern "C" ZARN_INTERNAL OP* Zarn_pp_array_into_lexicals(void) {
    OP* mark_op = ZN_op;
    GV* gv = op_glob(mark_op->next);
    OP* next = isGV_with_GP(gv) ? args_into_lexicals(GvAV(gv), mark_op) : nullptr;
    return next ? next : Zarn_pp_pushmark();
}

// ---------------------------------------------------------------- trivial run functions
extern "C" OP* Zarn_pp_null(void) { return ZN_op->next; }

extern "C" OP* Zarn_pp_pushmark(void) {
    push_mark(ZN_stack_sp);
    return ZN_op->next;
}

extern "C" OP* Zarn_pp_stub(void) {
    if (pp_gimme_block() == G_SCALAR) {
        SV** sp = stack_extend(ZN_stack_sp, 1);
        *++sp = &ZN_sv_undef;
        ZN_stack_sp = sp;
    }
    return ZN_op->next;
}
