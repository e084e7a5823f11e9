// The peephole optimiser: one walk over a finished tree's execution chain
// that drops ops doing nothing at run time, fuses common sequences into
// single ops, tests hashes used as truth values cheaply, shares constant
// hash keys, checks the fields of typed lexicals and gives the warnings that
// need the finished chain.  Every op visited is marked, so each chain is
// walked once however many paths lead into it.
#include <cstring>

#include "value/av.h"
#include "compile/cop.h"
#include "value/gv.h"
#include "value/hv.h"
#include "compile/op_internal.h"
#include "compile/op_internal.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "base/util.h"

extern "C" {
void (*ZN_peepp)(OP* o) = Zarn_peep;
}

namespace {

inline OP* S_first(OP* o) { return cUNOPx(o)->first; }
inline bool S_has_kids(const OP* o) { return (o->flags & OPf_KIDS) != 0; }
inline bool S_is(const OP* o, unsigned type) { return o && OpTYPE(o) == type; }
inline void S_set_opt(OP* o, bool on) { OpTWBIT_set(o, OPtw_OPT, on); }

// Moves a link past null ops.
OP* S_past_nulls(OP* o) {
    while (o && OpTYPE(o) == OP_NULL && o->next != o) o = o->next;
    return o;
}

// ============================================================ constant subscripts

// The array base ($[) of the statement being optimised.
IV S_arybase() {
    if (!ZN_curcop || !(CopHINTS(ZN_curcop) & HINT_ARYBASE)) return 0;
    SV* base = Zarn_refcounted_he_fetch(ZN_curcop->hints_hash, nullptr, "$[", 2, 0, 0);
    if (!base || base == &ZN_sv_placeholder || !SvOK(base)) return 0;
    return SvIV(base);
}

// $a[CONST] and my @a; $a[CONST] with 0 <= CONST - $[ <= 255 become aelemfast.
void S_constant_subscript(OP* o) {
    const bool pad = OpTYPE(o) == OP_PADAV;
    OP* rv2av = pad ? nullptr : o->next;
    OP* idx = pad ? o->next : rv2av->next;
    if (!S_is(idx, OP_CONST) || !S_is(idx->next, OP_AELEM)) return;
    OP* aelem = idx->next;
    if (aelem->op_private & 0xF8) return;  // lvalue-sub, defer, deref or local element
    IV i;
    if (__builtin_sub_overflow(SvIV(cSVOPx(idx)->sv), S_arybase(), &i) || i < 0 || i > 255) return;
    if (S_op_masked(OP_AELEMFAST)) return;

    if (idx->op_private & OPpCONST_STRICT) S_no_bareword_allowed(idx);
    if (!pad) Zarn_op_null(rv2av);
    Zarn_op_null(aelem);
    Zarn_op_null(idx);
    o->flags |= aelem->flags & OPf_MOD;
    o->next = aelem->next;
    o->ppaddr = ZN_ppaddr[OP_AELEMFAST];
    o->op_private = static_cast<U8>(i);
    if (pad) {
        o->flags |= OPf_SPECIAL;  // the array is the lexical in targ
    } else {
        GV* gv = cSVOPx(o)->sv;
        if (gv && isGV_with_GP(gv) && GvGP(gv) && !GvAV(gv)) Zarn_gv_add_by_type(gv, SVt_PVAV);
    }
    OpTYPE_set(o, OP_AELEMFAST);
}

// gv followed by rv2sv, a call too early to check a prototype, and
// $x .= <FH>.
void S_glob_rules(OP* o) {
    OP* next = o->next;
    if (S_is(next, OP_RV2SV) && !(next->op_private & OPpDEREF) && !S_op_masked(OP_GVSV)) {
        Zarn_op_null(next);
        o->op_private |= next->op_private & (OPpLVAL_INTRO | OPpOUR_INTRO);
        o->next = next->next;
        OpCHANGE_TYPE(o, OP_GVSV);
        return;
    }
    if ((o->op_private & OPpEARLY_CV) && Zarn_ckwarn(packWARN(WARN_PROTOTYPE))) {
        GV* gv = cSVOPx(o)->sv;
        if (gv && SvTYPE(gv) == SVt_PVGV && isGV_with_GP(gv) && GvGP(gv) && GvCV(gv) &&
            SvPOK(GvCV(gv))) {
            SV* name = Zarn_sv_newmortal();
            Zarn_gv_efullname4(name, gv, nullptr, true);
            Zarn_warner(packWARN(WARN_PROTOTYPE), "%-p() called too early to check prototype",
                        name);
        }
        return;
    }
    if (S_is(next, OP_READLINE) && S_is(next->next, OP_CONCAT) &&
        (next->next->flags & OPf_STACKED)) {
        OpCHANGE_TYPE(o, OP_RCATLINE);  // its mask is tested by Zarn_ck_concat
        o->flags |= OPf_STACKED;
        Zarn_op_null(next->next);
        Zarn_op_null(next);
    }
}

// ============================================================ my $x = shift

// sassign of a glob array's shift into a new lexical, with the ops run in
// exactly that order and each on its own run function: the glob op gets the
// run function that does the five steps at once.
void S_shift_into_lexical_rule(OP* o) {
    if (o->ppaddr != Zarn_pp_sassign || (o->op_private & (OPpASSIGN_BACKWARDS | OPpASSIGN_CV_TO_GV)))
        return;
    OP* shift = cBINOPx(o)->first;
    OP* pad = cBINOPx(o)->last;
    if (!S_is(shift, OP_SHIFT) || shift->ppaddr != Zarn_pp_shift || !S_has_kids(shift)) return;
    if (!S_is(pad, OP_PADSV) || pad->ppaddr != Zarn_pp_padsv || pad->next != o || shift->next != pad) return;
    if (!(pad->flags & OPf_MOD) ||
        (pad->op_private & (OPpLVAL_INTRO | OPpPAD_STATE | OPpDEREF)) != OPpLVAL_INTRO)
        return;
    OP* rv2av = S_first(shift);
    if (!S_is(rv2av, OP_RV2AV) || rv2av->ppaddr != Zarn_pp_rv2av_container || rv2av->next != shift ||
        !S_has_kids(rv2av))
        return;
    OP* gv = S_first(rv2av);
    if (!S_is(gv, OP_GV) || gv->ppaddr != Zarn_pp_gv || gv->next != rv2av) return;
    gv->ppaddr = Zarn_pp_gv_shift_into_lexical;
}

// ============================================================ consumed calls

// A sub call in scalar context as a direct operand of an op that uses its
// value at once and keeps no hold on it: the call gets the run function
// that hands a plain value over in the call's own target.
void S_settle_consumed_call(OP* call);

void S_consumed_call(OP* kid) {
    if (!S_is(kid, OP_ENTERSUB) || kid->ppaddr != Zarn_pp_entersub || !kid->targ) return;
    if (OpWANT(kid) != OPf_WANT_SCALAR || (kid->flags & (OPf_MOD | OPf_REF))) return;
    if (kid->op_private & (OPpLVAL_INTRO | OPpENTERSUB_INARGS | OPpENTERSUB_NOMOD)) return;
    kid->ppaddr = Zarn_pp_entersub_consumed;
    S_settle_consumed_call(kid);
}

// Operands of arithmetic, comparisons and concatenation.
void S_consumed_operands_rule(OP* o) {
    if (!S_has_kids(o)) return;
    S_consumed_call(cBINOPx(o)->first);
    if (OpTYPE(o) != OP_NOT) S_consumed_call(cBINOPx(o)->last);
}

// The source of a scalar assignment.
void S_consumed_assign_source_rule(OP* o) {
    if (!S_has_kids(o) || (o->op_private & OPpASSIGN_BACKWARDS)) return;
    S_consumed_call(cBINOPx(o)->first);
}

// The condition of ?: and of && || // whose own value is not used.
void S_consumed_condition_rule(OP* o) {
    if (!S_has_kids(o)) return;
    if (OpTYPE(o) == OP_COND_EXPR || OpWANT(o) == OPf_WANT_VOID) S_consumed_call(cLOGOPx(o)->first);
}

// A named call `f(...)` or a method call `$obj->name(...)`: the op pushing
// the call's code value runs the call (the call op's own run function
// decides at run time whether its value is consumed, so this holds
// whichever the call gets later).
bool S_calls_next(const OP* o) {
    const OP* call = S_past_nulls(o->next);  // the walk unlinks the null ops between
    return S_is(call, OP_ENTERSUB) && call->ppaddr == Zarn_pp_entersub;
}

void S_named_call_rule(OP* o) {
    if (S_is(o, OP_GV) && o->ppaddr == Zarn_pp_gv && S_calls_next(o)) o->ppaddr = Zarn_pp_gv_entersub;
}

// A foreach step: the `and` that tests it runs with it.
void S_iter_rule(OP* o) {
    const OP* test = S_past_nulls(o->next);
    if (o->ppaddr == Zarn_pp_iter && S_is(test, OP_AND) && test->ppaddr == Zarn_pp_and) o->ppaddr = Zarn_pp_iter_and;
}

void S_method_call_rule(OP* o) {
    if (o->ppaddr == Zarn_pp_method_named && S_calls_next(o)) o->ppaddr = Zarn_pp_method_named_entersub;
}

// ============================================================ calls and returns without a mark

// Deepest nesting of ?: && || // looked into for an operand's values.
constexpr int ONE_VALUE_DEPTH = 8;

// Whether the operand o leaves exactly one value on the stack in any
// context, whatever it meets at run time: a constant, a scalar variable or
// element, an arithmetic, string or comparison result, a scalar assignment,
// a reference to one thing or to a new array or hash, or ?: && || // over
// such operands.
bool S_pushes_one_value(OP* o, int depth) {
    switch (OpTYPE(o)) {
    case OP_CONST: case OP_PADSV: case OP_GVSV: case OP_RV2SV: case OP_AELEMFAST: case OP_AELEM: case OP_HELEM:
    case OP_SREFGEN: case OP_BLESS: case OP_SASSIGN: case OP_ANONLIST: case OP_ANONHASH:
    case OP_PREINC: case OP_I_PREINC: case OP_PREDEC: case OP_I_PREDEC:
    case OP_POSTINC: case OP_I_POSTINC: case OP_POSTDEC: case OP_I_POSTDEC:
    case OP_POW: case OP_MULTIPLY: case OP_I_MULTIPLY: case OP_DIVIDE: case OP_I_DIVIDE:
    case OP_MODULO: case OP_I_MODULO: case OP_ADD: case OP_I_ADD: case OP_SUBTRACT: case OP_I_SUBTRACT:
    case OP_CONCAT: case OP_STRINGIFY: case OP_LEFT_SHIFT: case OP_RIGHT_SHIFT:
    case OP_LT: case OP_I_LT: case OP_GT: case OP_I_GT: case OP_LE: case OP_I_LE: case OP_GE: case OP_I_GE:
    case OP_EQ: case OP_I_EQ: case OP_NE: case OP_I_NE: case OP_NCMP: case OP_I_NCMP:
    case OP_SLT: case OP_SGT: case OP_SLE: case OP_SGE: case OP_SEQ: case OP_SNE: case OP_SCMP:
    case OP_BIT_AND: case OP_BIT_XOR: case OP_BIT_OR:
    case OP_NEGATE: case OP_I_NEGATE: case OP_NOT: case OP_COMPLEMENT:
        return true;
    case OP_NULL: {  // the join of ?: && || //, over the op that branches
        OP* kid = o->targ == 0 && S_has_kids(o) ? S_first(o) : nullptr;
        const unsigned t = kid ? static_cast<unsigned>(OpTYPE(kid)) : static_cast<unsigned>(OP_NULL);
        return kid && !kid->sibling && (t == OP_AND || t == OP_OR || t == OP_DOR || t == OP_COND_EXPR) &&
               S_pushes_one_value(kid, depth);
    }
    case OP_AND: case OP_OR: case OP_DOR: case OP_COND_EXPR: {
        if (depth >= ONE_VALUE_DEPTH || !S_has_kids(o)) return false;
        OP* kid = S_first(o);  // the condition, then the branches
        if (OpTYPE(o) == OP_COND_EXPR) kid = kid->sibling;
        for (; kid; kid = kid->sibling)
            if (!S_pushes_one_value(kid, depth + 1)) return false;
        return true;
    }
    default:
        return false;
    }
}

// The op that runs after such an operand's own ops.
OP* S_op_after_operand(OP* o) {
    if (OpTYPE(o) == OP_NULL) return S_past_nulls(o);
    if (OpTYPE(o) == OP_COND_EXPR) {
        OP* branch = S_first(o)->sibling->sibling;
        return S_op_after_operand(branch);
    }
    return S_past_nulls(o->next);
}

// The argument list of a call: the call's kid, or the call itself when the
// kid has siblings; its first kid is the mark.
bool S_is_call_list_of(OP* call, const OP* mark) {
    if (!S_is(call, OP_ENTERSUB) || call->ppaddr != Zarn_pp_entersub || !(call->flags & OPf_STACKED)) return false;
    OP* kid = cUNOPx(call)->first;
    return kid == mark || (S_is(kid, OP_NULL) && S_has_kids(kid) && S_first(kid) == mark);
}

// The settled context of a call op (a SETTLED_ value), or -1 for a call
// whose other facts keep it on the general run functions: one that does
// not enter directly (entersub_enters_directly), an lvalue.
int S_settled_want(const OP* call) {
    if (!entersub_enters_directly(call) || (call->op_private & (OPpLVAL_INTRO | OPpENTERSUB_INARGS))) return -1;
    return OpWANT(call);
}

// The op that takes the place of the mark of a named call `f(...)` or a
// method call `$obj->name(...)` whose code op is cv_op, with n operands
// before it; its run function is set.  False for other calls.
bool S_markless_call(OP* mark, OP* cv_op, int n) {
    if (S_is(cv_op, OP_NULL) && cv_op->targ == OP_RV2CV && S_has_kids(cv_op)) {
        OP* gv = S_first(cv_op);
        OP* call = S_past_nulls(gv->next);
        if (!S_is(gv, OP_GV) || gv->ppaddr != Zarn_pp_gv || !S_is_call_list_of(call, mark)) return false;
        const int want = S_settled_want(call);
        gv->ppaddr = want < 0 ? zarn_markless_gv_entersub[n] : zarn_settled_gv_entersub(n, want);
        return true;
    }
    OP* call = S_past_nulls(cv_op->next);
    if (S_is(cv_op, OP_METHOD_NAMED) && cv_op->ppaddr == Zarn_pp_method_named && n > 0 &&
        S_is_call_list_of(call, mark)) {
        const int want = S_settled_want(call);
        cv_op->ppaddr = want < 0 ? zarn_markless_method_entersub[n] : zarn_settled_method_entersub(n, want);
        return true;
    }
    return false;
}

// A settled markless call whose value became consumed at once: the op
// that runs it takes the consumed form.
void S_settle_consumed_call(OP* call) {
    OP* list = cUNOPx(call)->first;
    if (S_is(list, OP_NULL) && S_has_kids(list)) list = S_first(list);
    OP* cv_op = list;
    int n = -1;
    for (; cv_op && cv_op->sibling; cv_op = cv_op->sibling) ++n;
    if (!cv_op || n < 0 || n > MARKLESS_MAX_OPERANDS) return;
    OP* runner = S_is(cv_op, OP_NULL) && S_has_kids(cv_op) ? S_first(cv_op) : cv_op;
    if (runner->ppaddr == zarn_settled_gv_entersub(n, OPf_WANT_SCALAR))
        runner->ppaddr = zarn_settled_gv_entersub(n, SETTLED_CONSUMED);
    else if (runner->ppaddr == zarn_settled_method_entersub(n, OPf_WANT_SCALAR))
        runner->ppaddr = zarn_settled_method_entersub(n, SETTLED_CONSUMED);
}

// `return` of n operands, the last one `last` (null: none).
bool S_markless_return(OP* mark, OP* last, int n) {
    OP* ret = last ? S_op_after_operand(last) : S_past_nulls(mark->next);
    if (!S_is(ret, OP_RETURN) || ret->ppaddr != Zarn_pp_return || S_first(ret) != mark) return false;
    ret->ppaddr = zarn_markless_return[n];
    return true;
}

// The mark of a call or a `return` whose operands (up to four) each leave
// one value: the op that uses the mark knows where it lies, so the mark is
// not pushed.  The mark op is taken out of the chain as a null op is; on a
// path the walk cannot relink it runs as one that does nothing.  True when
// the mark is (or was already) taken out.
bool S_markless_rule(OP* mark) {
    if (mark->ppaddr == Zarn_pp_null) return true;
    if (mark->ppaddr != Zarn_pp_pushmark) return false;
    int n = 0;
    OP* last = nullptr;
    OP* kid = mark->sibling;
    for (; kid && S_pushes_one_value(kid, 0); kid = kid->sibling) {
        last = kid;
        ++n;
    }
    if (n > MARKLESS_MAX_OPERANDS) return false;
    const bool taken = kid ? !kid->sibling && S_markless_call(mark, kid, n) : S_markless_return(mark, last, n);
    if (taken) mark->ppaddr = Zarn_pp_null;
    return taken;
}

// A link to a mark taken out moves past it.
OP* S_past_marks_taken(OP* o) {
    while (S_is(o, OP_PUSHMARK) && o->ppaddr == Zarn_pp_null && o->next && o->next != o) o = S_past_nulls(o->next);
    return o;
}

// ============================================================ $x = STRING x N

// sassign of a string repeat's result (its own pad target, not a lexical
// nor the list form): the assignment may move a long result.
void S_repeat_into_scalar_rule(OP* o) {
    if (o->ppaddr != Zarn_pp_sassign || (o->op_private & (OPpASSIGN_BACKWARDS | OPpASSIGN_CV_TO_GV))) return;
    OP* repeat = cBINOPx(o)->first;
    if (!S_is(repeat, OP_REPEAT) || repeat->ppaddr != Zarn_pp_repeat || !repeat->targ) return;
    if ((repeat->op_private & (OPpTARGET_MY | OPpREPEAT_DOLIST)) || (repeat->flags & OPf_STACKED)) return;
    o->ppaddr = Zarn_pp_sassign_repeat;
}

// ============================================================ my ($x, $y) = @_


// The padsv ops of `my ($x, ...)`: plain scalars introduced, from op up to
// the assignment; false for anything else on the way.
bool S_introduced_scalars_up_to(const OP* o, const OP* assign) {
    if (o == assign) return false;
    for (; o != assign; o = o->next) {
        if (!S_is(o, OP_PADSV) || o->ppaddr != Zarn_pp_padsv || !(o->flags & OPf_MOD)) return false;
        if ((o->op_private & (OPpLVAL_INTRO | OPpPAD_STATE | OPpDEREF)) != OPpLVAL_INTRO) return false;
    }
    return true;
}

// The marks of the two sides of a list assignment in void context whose
// sides share nothing, the assignment and the marks each on its own run
// function; false for anything else.
bool S_void_list_assign_marks(OP* o, OP*& right_mark, OP*& left_mark) {
    if (o->ppaddr != Zarn_pp_aassign || OpWANT(o) != OPf_WANT_VOID || (o->op_private & OPpASSIGN_COMMON) ||
        !S_has_kids(o))
        return false;
    OP* right = cBINOPx(o)->first;
    OP* left = cBINOPx(o)->last;
    if (!right || !left || !S_has_kids(right) || !S_has_kids(left)) return false;
    right_mark = S_first(right);
    left_mark = S_first(left);
    return S_is(right_mark, OP_PUSHMARK) && right_mark->ppaddr == Zarn_pp_pushmark && S_is(left_mark, OP_PUSHMARK) &&
           left_mark->ppaddr == Zarn_pp_pushmark;
}

// `my ($x, ...) = @ARRAY` in void context over a glob's array, each op on
// its own run function: the right side's mark gets the run function that
// does the whole assignment (in the ops layer).
void S_array_into_lexicals_rule(OP* o) {
    OP* mark;
    OP* left_mark;
    if (!S_void_list_assign_marks(o, mark, left_mark)) return;
    OP* rv2av = mark->sibling;
    if (!S_is(rv2av, OP_RV2AV) || rv2av->ppaddr != Zarn_pp_rv2av || rv2av->sibling || !S_has_kids(rv2av) ||
        (rv2av->op_private & OPpLVAL_INTRO) || (rv2av->flags & (OPf_REF | OPf_MOD)))
        return;
    OP* gv = S_first(rv2av);
    if (!S_is(gv, OP_GV) || gv->ppaddr != Zarn_pp_gv || mark->next != gv || gv->next != rv2av) return;
    if (rv2av->next != left_mark || !S_introduced_scalars_up_to(left_mark->next, o)) return;
    mark->ppaddr = Zarn_pp_array_into_lexicals;
}

// `$x OP CONST` for a numeric binary op: the lexical's push gets the run
// function that pushes both operands and runs the op.
void S_padsv_const_binop_rule(OP* o) {
    if (!S_has_kids(o) || (o->flags & OPf_STACKED)) return;
    OP* pad = cBINOPx(o)->first;
    OP* constant = cBINOPx(o)->last;
    if (!S_is(pad, OP_PADSV) || pad->ppaddr != Zarn_pp_padsv || (pad->flags & OPf_MOD)) return;
    if (!S_is(constant, OP_CONST) || constant->ppaddr != Zarn_pp_const) return;
    if (pad->next != constant || constant->next != o) return;
    pad->ppaddr = Zarn_pp_padsv_const_binop;
}

// ============================================================ integer fast paths

// The numeric relations on their own run functions, and the run functions
// of their fused forms in the same order.
using RunFunction = OP* (*)();
constexpr int RELATION_COUNT = 6;
using RelationForms = RunFunction[RELATION_COUNT];
constexpr RelationForms RELATIONS = {Zarn_pp_lt, Zarn_pp_gt, Zarn_pp_le, Zarn_pp_ge, Zarn_pp_eq, Zarn_pp_ne};
constexpr RelationForms LEXICAL_CONSTANT_RELATIONS = {Zarn_pp_padsv_const_lt, Zarn_pp_padsv_const_gt,
                                                      Zarn_pp_padsv_const_le, Zarn_pp_padsv_const_ge,
                                                      Zarn_pp_padsv_const_eq, Zarn_pp_padsv_const_ne};
constexpr RelationForms LEXICAL_PAIR_RELATIONS = {Zarn_pp_padsv_padsv_lt, Zarn_pp_padsv_padsv_gt,
                                                  Zarn_pp_padsv_padsv_le, Zarn_pp_padsv_padsv_ge,
                                                  Zarn_pp_padsv_padsv_eq, Zarn_pp_padsv_padsv_ne};
constexpr RelationForms BRANCHING_RELATIONS = {Zarn_pp_lt_branch, Zarn_pp_gt_branch, Zarn_pp_le_branch,
                                               Zarn_pp_ge_branch, Zarn_pp_eq_branch, Zarn_pp_ne_branch};

// The fused form of a relation on its own run function, or null for
// another op.
RunFunction S_relation_form(const OP* binop, const RelationForms& forms) {
    for (int k = 0; k < RELATION_COUNT; ++k)
        if (binop->ppaddr == RELATIONS[k]) return forms[k];
    return nullptr;
}

// The run function of `$x OP CONST` for an integer constant and an op on
// its own run function, or null for an op without one.
RunFunction S_integer_constant_run(const OP* binop) {
    const auto run = binop->ppaddr;
    if (run == Zarn_pp_add) return Zarn_pp_padsv_const_add;
    if (run == Zarn_pp_subtract) return Zarn_pp_padsv_const_subtract;
    return S_relation_form(binop, LEXICAL_CONSTANT_RELATIONS);
}

// `$x OP CONST` fused by the rule above, with a constant that is a signed
// integer: the lexical's push gets the run function that computes the
// integer result at once (and takes the fused reads otherwise).
void S_integer_constant_binop_rule(OP* o) {
    OP* pad = cBINOPx(o)->first;
    if (!S_has_kids(o) || pad->ppaddr != Zarn_pp_padsv_const_binop) return;
    SV* constant = cSVOPx(cBINOPx(o)->last)->sv;
    if ((SvFLAGS(constant) & (SVf_IOK | SVf_IVisUV | SVf_ROK)) != SVf_IOK) return;
    if (auto run = S_integer_constant_run(o)) pad->ppaddr = run;
}

// `$r->[CONST]` through a lexical reference (a read, or an element that is
// not to be created or dereferenced further), each op on its own run
// function: the lexical's push gets the run function that reads the element.
void S_padsv_aelem_const_rule(OP* o) {
    if (o->ppaddr != Zarn_pp_aelem || !S_has_kids(o)) return;
    if (o->op_private & (OPpLVAL_INTRO | OPpMAYBE_LVSUB | OPpDEREF)) return;
    OP* rv2av = cBINOPx(o)->first;
    OP* constant = cBINOPx(o)->last;
    if (!S_is(rv2av, OP_RV2AV) || rv2av->ppaddr != Zarn_pp_rv2av_container || !S_has_kids(rv2av)) return;
    if (!S_is(constant, OP_CONST) || constant->ppaddr != Zarn_pp_const) return;
    OP* pad = S_first(rv2av);
    if (!S_is(pad, OP_PADSV) || pad->ppaddr != Zarn_pp_padsv || (pad->op_private & OPpLVAL_INTRO)) return;
    if (pad->next != rv2av || rv2av->next != constant || constant->next != o) return;
    pad->ppaddr = Zarn_pp_padsv_aelem_const;
}

// `my $x = VALUE` into a plain new scalar (or `$x = VALUE` into a lexical
// neither introduced nor dereferenced), the lexical's push followed by the
// assignment, each on its own run function: the lexical's push gets the
// run function that introduces it as asked and assigns.
void S_intro_sassign_rule(OP* o) {
    if (o->ppaddr != Zarn_pp_sassign || (o->op_private & (OPpASSIGN_BACKWARDS | OPpASSIGN_CV_TO_GV)) ||
        !S_has_kids(o))
        return;
    OP* pad = cBINOPx(o)->last;
    if (!S_is(pad, OP_PADSV) || pad->ppaddr != Zarn_pp_padsv || !(pad->flags & OPf_MOD)) return;
    if (pad->next != o) return;
    const U8 intro = pad->op_private & (OPpLVAL_INTRO | OPpPAD_STATE | OPpDEREF);
    if (intro == OPpLVAL_INTRO) pad->ppaddr = Zarn_pp_padsv_intro_sassign;
    if (intro == 0) pad->ppaddr = Zarn_pp_padsv_sassign;
}

// ============================================================ slices and list assignment

// A constant or a plainly read lexical as an end of a range.
bool S_simple_range_end(const OP* o) {
    if (S_is(o, OP_CONST)) return o->ppaddr == Zarn_pp_const;
    return S_is(o, OP_PADSV) && o->ppaddr == Zarn_pp_padsv && !(o->flags & OPf_MOD) &&
           !(o->op_private & (OPpLVAL_INTRO | OPpDEREF));
}

// `my ($x, ...) = (A, ...)` in void context, each item a constant or a
// plain lexical read other than the new lexicals, as many items as
// lexicals, each op on its own run function: the right side's mark gets
// the run function that introduces the lexicals and gives them plain
// numbers at once (in the ops layer).
void S_plain_list_into_lexicals_rule(OP* o) {
    OP* mark;
    OP* left_mark;
    if (!S_void_list_assign_marks(o, mark, left_mark) || !S_introduced_scalars_up_to(left_mark->next, o)) return;
    const OP* run = mark;
    const OP* lexical = left_mark->next;
    for (const OP* item = mark->sibling; item; item = item->sibling, lexical = lexical->next) {
        if (run->next != item || !S_simple_range_end(item) || lexical == o) return;
        for (const OP* l = left_mark->next; l != o; l = l->next)
            if (S_is(item, OP_PADSV) && item->targ == l->targ) return;
        run = item;
    }
    if (run == mark || run->next != left_mark || lexical != o) return;
    mark->ppaddr = Zarn_pp_plain_list_into_new_lexicals;
}

// A range in list context whose ends are each a single simple op.
bool S_simple_range_ends(OP* range, OP* flip, OP* flop) {
    if (range->ppaddr != Zarn_pp_range && range->ppaddr != Zarn_pp_range_aslice) return false;
    if (!S_has_kids(range) || OpWANT(flip) != OPf_WANT_LIST) return false;
    OP* left = S_first(range);
    OP* right = left->sibling;
    if (!right || !S_simple_range_end(left) || !S_simple_range_end(right)) return false;
    return left->next == flip && cLOGOPx(range)->other == right && right->next == flop;
}

// `@a[X .. Y]` of a lexical array in list context with the range alone
// between the slice's mark and the array, each op on its own run function:
// the range's end gets the run function that pushes the elements.
void S_range_slice_rule(OP* slice) {
    if (slice->ppaddr != Zarn_pp_aslice || OpWANT(slice) != OPf_WANT_LIST || !S_has_kids(slice)) return;
    if (slice->op_private & OPpLVAL_INTRO) return;
    OP* mark = S_first(slice);
    OP* array = cLISTOPx(slice)->last;
    if (!S_is(mark, OP_PUSHMARK) || !S_is(array, OP_PADAV) || array->ppaddr != Zarn_pp_padav) return;
    if (!(array->flags & OPf_REF) || (array->op_private & OPpLVAL_INTRO) || array->next != slice) return;
    OP* range_wrapper = mark->sibling;
    if (!S_is(range_wrapper, OP_NULL) || !S_has_kids(range_wrapper) || range_wrapper->sibling != array) return;
    OP* flop = S_first(range_wrapper);
    if (!S_is(flop, OP_FLOP) || flop->ppaddr != Zarn_pp_flop || OpWANT(flop) != OPf_WANT_LIST) return;
    if (flop->next != array || !S_has_kids(flop)) return;
    OP* flip = S_first(flop);
    if (!S_is(flip, OP_FLIP) || !S_has_kids(flip) || !S_is(S_first(flip), OP_RANGE)) return;
    OP* range = S_first(flip);
    if (mark->next != range) return;
    flop->ppaddr = Zarn_pp_flop_aslice;
    if (S_simple_range_ends(range, flip, flop)) range->ppaddr = Zarn_pp_range_aslice;
}

// `$a[$i]` of a lexical array at a plainly read lexical subscript (not
// under local or the lvalue-sub question), each op on its own run function:
// the array's push gets the run function that finds the element.
void S_padav_padsv_aelem_rule(OP* o) {
    if (o->ppaddr != Zarn_pp_aelem || !S_has_kids(o)) return;
    if (o->op_private & (OPpLVAL_INTRO | OPpMAYBE_LVSUB)) return;
    OP* array = cBINOPx(o)->first;
    OP* index = cBINOPx(o)->last;
    if (!S_is(array, OP_PADAV) || array->ppaddr != Zarn_pp_padav || !(array->flags & OPf_REF)) return;
    if (array->op_private & OPpLVAL_INTRO) return;
    if (!S_is(index, OP_PADSV) || index->ppaddr != Zarn_pp_padsv || (index->flags & OPf_MOD)) return;
    if (index->op_private & (OPpLVAL_INTRO | OPpDEREF)) return;
    if (array->next != index || index->next != o) return;
    array->ppaddr = Zarn_pp_padav_padsv_aelem;
}

// A hash element op on its own run function, not under local, not
// deferred, not dereferenced further, not the lvalue-sub question.
bool S_plain_helem(const OP* o) {
    return o->ppaddr == Zarn_pp_helem && S_has_kids(o) &&
           !(o->op_private & (OPpLVAL_INTRO | OPpMAYBE_LVSUB | OPpLVAL_DEFER | OPpDEREF));
}

// The push of a hash element's key that is a plain read: a lexical, a
// package scalar, a constant.
bool S_plain_key_push(const OP* key) {
    if (S_is(key, OP_CONST)) return key->ppaddr == Zarn_pp_const;
    if (S_is(key, OP_GVSV)) return key->ppaddr == Zarn_pp_gvsv && !(key->op_private & OPpLVAL_INTRO);
    return S_is(key, OP_PADSV) && key->ppaddr == Zarn_pp_padsv && !(key->op_private & (OPpLVAL_INTRO | OPpDEREF));
}

// `$h{KEY}` of a lexical hash at a plainly read key (not under local, not
// deferred, not dereferenced further, not the lvalue-sub question), each op
// on its own run function: the hash's push gets the run function that finds
// the element, and that counts it up when a `++` of the element follows.
void S_padhv_key_helem_rule(OP* o) {
    if (!S_plain_helem(o)) return;
    OP* hash = cBINOPx(o)->first;
    OP* key = cBINOPx(o)->last;
    // A package scalar's push stands in the rv2sv it took the place of.
    if (S_is(key, OP_NULL) && S_has_kids(key) && key->targ == OP_RV2SV) key = S_first(key);
    if (!S_is(hash, OP_PADHV) || hash->ppaddr != Zarn_pp_padhv || !(hash->flags & OPf_REF)) return;
    if (hash->op_private & OPpLVAL_INTRO) return;
    if (!S_plain_key_push(key) || hash->next != key || key->next != o) return;
    OP* inc = o->next;
    const bool counted = (o->flags & OPf_MOD) && S_is(inc, OP_PREINC) && inc->ppaddr == Zarn_pp_preinc &&
                         S_has_kids(inc) && S_first(inc) == o;
    hash->ppaddr = counted ? Zarn_pp_padhv_key_helem_preinc : Zarn_pp_padhv_key_helem;
}

// `$NAME[CONST]` of a package array as the reference of a fused
// `->{CONST}`: the glob's push, the array's, the subscript and the element
// op in a row, the element only read or dereferenced.
bool S_glob_array_constant_element(OP* aelem) {
    if (!S_is(aelem, OP_AELEM) || aelem->ppaddr != Zarn_pp_aelem || !S_has_kids(aelem)) return false;
    if (aelem->op_private & (OPpLVAL_INTRO | OPpMAYBE_LVSUB)) return false;
    OP* rv2av = cBINOPx(aelem)->first;
    OP* index = cBINOPx(aelem)->last;
    if (!S_is(rv2av, OP_RV2AV) || !S_has_kids(rv2av) || !(rv2av->flags & OPf_REF)) return false;
    if (rv2av->ppaddr != Zarn_pp_rv2av && rv2av->ppaddr != Zarn_pp_rv2av_container) return false;
    if (rv2av->op_private & (OPpLVAL_INTRO | OPpMAYBE_LVSUB)) return false;
    if (!S_is(index, OP_CONST) || index->ppaddr != Zarn_pp_const) return false;
    OP* gv = S_first(rv2av);
    if (!S_is(gv, OP_GV) || gv->ppaddr != Zarn_pp_gv) return false;
    return gv->next == rv2av && rv2av->next == index && index->next == aelem;
}

// `$r->{CONST}` through a lexical and `$_[0]{CONST}` (not under local, not
// deferred, not dereferenced further, not the lvalue-sub question), the
// ops in a row each on its own run function: the first op that pushes the
// reference gets the run function that finds the element.
void S_ref_helem_const_rule(OP* o) {
    if (!S_plain_helem(o)) return;
    OP* rv2hv = cBINOPx(o)->first;
    OP* key = cBINOPx(o)->last;
    if (!S_is(rv2hv, OP_RV2HV) || rv2hv->ppaddr != Zarn_pp_rv2av || !S_has_kids(rv2hv)) return;
    if (!(rv2hv->flags & OPf_REF) || (rv2hv->op_private & (OPpLVAL_INTRO | OPpMAYBE_LVSUB))) return;
    if (!S_is(key, OP_CONST) || key->ppaddr != Zarn_pp_const) return;
    OP* ref = S_first(rv2hv);
    if (ref->next != rv2hv || rv2hv->next != key || key->next != o) return;
    if (S_is(ref, OP_PADSV) && ref->ppaddr == Zarn_pp_padsv && !(ref->op_private & OPpLVAL_INTRO))
        ref->ppaddr = Zarn_pp_padsv_helem_const;
    else if (S_glob_array_constant_element(ref))
        S_first(S_first(ref))->ppaddr = Zarn_pp_gv_aelem_helem_const;
}

// A relation on its own run function whose truth ?: or a plain `&&` or
// `||` tests at once (the op after it): the relation gets the run function
// that takes that branch itself.
void S_relation_branch_rule(OP* o) {
    const OP* test = o->next ? S_past_nulls(o->next) : nullptr;
    if (!test) return;
    const bool tested = test->ppaddr == Zarn_pp_cond_expr || (S_is(test, OP_AND) && test->ppaddr == Zarn_pp_and) ||
                        (S_is(test, OP_OR) && test->ppaddr == Zarn_pp_or);
    if (!tested) return;
    if (auto branching = S_relation_form(o, BRANCHING_RELATIONS)) o->ppaddr = branching;
}

// `$x OP $y` for a numeric binary op over two plainly read lexicals: the
// left lexical's push gets the run function that pushes both operands and
// runs the op (for a relation, the one that decides two integers at once).
void S_padsv_padsv_binop_rule(OP* o) {
    if (!S_has_kids(o) || (o->flags & OPf_STACKED)) return;
    OP* left = cBINOPx(o)->first;
    OP* right = cBINOPx(o)->last;
    for (const OP* pad : {left, right}) {
        if (!S_is(pad, OP_PADSV) || pad->ppaddr != Zarn_pp_padsv || (pad->flags & OPf_MOD)) return;
        if (pad->op_private & OPpLVAL_INTRO) return;
    }
    if (left->next != right || right->next != o) return;
    auto relation = S_relation_form(o, LEXICAL_PAIR_RELATIONS);
    left->ppaddr = relation ? relation : Zarn_pp_padsv_padsv_binop;
}

// The run function that steps a plain integer in place, for the push of a
// lexical (pad) when `++$x` or `--$x` of it follows (a void `$x++` or
// `$x--` has become one), each op on its own run function; null for
// anything else.
RunFunction S_lexical_step_run(OP* pad) {
    if (!S_is(pad, OP_PADSV) || pad->ppaddr != Zarn_pp_padsv || (pad->op_private & (OPpLVAL_INTRO | OPpDEREF)))
        return nullptr;
    OP* step = pad->next;
    if (!step || !S_has_kids(step) || S_first(step) != pad) return nullptr;
    if (S_is(step, OP_PREINC) && step->ppaddr == Zarn_pp_preinc) return Zarn_pp_padsv_preinc;
    if (S_is(step, OP_PREDEC) && step->ppaddr == Zarn_pp_predec) return Zarn_pp_padsv_predec;
    return nullptr;
}

// `++$x` or `--$x` of a lexical: the lexical's push gets that run function.
void S_padsv_step_rule(OP* o) {
    if (!S_has_kids(o)) return;
    OP* pad = S_first(o);
    if (pad->next != o) return;
    if (auto run = S_lexical_step_run(pad)) pad->ppaddr = run;
}

// A statement that is such a step: its nextstate gets the run function
// that starts the statement and takes the step at once.
void S_statement_step_rule(OP* o) {
    if (o->ppaddr != Zarn_pp_nextstate) return;
    const auto step = S_lexical_step_run(o->next);
    if (step == Zarn_pp_padsv_preinc) o->ppaddr = Zarn_pp_nextstate_padsv_preinc;
    if (step == Zarn_pp_padsv_predec) o->ppaddr = Zarn_pp_nextstate_padsv_predec;
}

// A plain read of a lexical as an operand of a binary op.
bool S_plain_lexical_read(const OP* o) {
    return S_is(o, OP_PADSV) && o->ppaddr == Zarn_pp_padsv && !(o->flags & OPf_MOD) &&
           !(o->op_private & (OPpLVAL_INTRO | OPpDEREF));
}

// The first op of `$r->[CONST]` read as an operand (a lexical's push that
// reads the element at once), or null.
OP* S_constant_element_read(OP* o) {
    if (!S_is(o, OP_AELEM) || (o->flags & OPf_MOD) || !S_has_kids(o)) return nullptr;
    OP* rv2av = cBINOPx(o)->first;
    if (!S_is(rv2av, OP_RV2AV) || !S_has_kids(rv2av)) return nullptr;
    OP* pad = S_first(rv2av);
    return S_is(pad, OP_PADSV) && pad->ppaddr == Zarn_pp_padsv_aelem_const ? pad : nullptr;
}

// `$r->[I] OP $s->[J]`, `$x OP $r->[I]` and `$r->[I] OP $x` for a numeric
// binary op, the reads and the op in a row: the first read's push gets the
// run function that pushes both operands and runs the op.
void S_element_operands_binop_rule(OP* o) {
    if (!S_has_kids(o) || (o->flags & OPf_STACKED)) return;
    OP* left = cBINOPx(o)->first;
    OP* right = cBINOPx(o)->last;
    OP* left_element = S_constant_element_read(left);
    OP* right_element = S_constant_element_read(right);
    if (!left_element && !right_element) return;
    if ((!left_element && !S_plain_lexical_read(left)) || (!right_element && !S_plain_lexical_read(right))) return;
    OP* right_start = right_element ? right_element : right;
    if (left->next != right_start || right->next != o) return;
    if (left_element && right_element)
        left_element->ppaddr = Zarn_pp_aelem_const_aelem_const_binop;
    else if (left_element)
        left_element->ppaddr = Zarn_pp_aelem_const_padsv_binop;
    else
        left->ppaddr = Zarn_pp_padsv_aelem_const_binop;
}

// ============================================================ assignments into one array

// A plain read of an array for the slice that follows it: a lexical, or a
// glob's array through an rv2av that only hands it on.
bool S_plain_slice_array(const OP* array, const OP* slice) {
    if (array->next != slice || !(array->flags & OPf_REF)) return false;
    if (array->op_private & (OPpLVAL_INTRO | OPpMAYBE_LVSUB)) return false;
    if (S_is(array, OP_PADAV)) return array->ppaddr == Zarn_pp_padav;
    if (!S_is(array, OP_RV2AV) || !S_has_kids(array)) return false;
    if (array->ppaddr != Zarn_pp_rv2av && array->ppaddr != Zarn_pp_rv2av_container) return false;
    const OP* gv = S_first(const_cast<OP*>(array));
    return S_is(gv, OP_GV) && gv->ppaddr == Zarn_pp_gv && gv->next == array;
}

// The first op of such an array read.
OP* S_array_start(OP* array) { return S_is(array, OP_PADAV) ? array : S_first(array); }

bool S_same_array(OP* a, OP* b) {
    if (OpTYPE(a) != OpTYPE(b)) return false;
    if (S_is(a, OP_PADAV)) return a->targ == b->targ;
    return cSVOPx(S_first(a))->sv == cSVOPx(S_first(b))->sv;
}

// The subscripts of a slice from its mark up to its array, each op on its
// own run function: a list of two constants or plain lexical reads
// (`@a[$i, $j]`), or a range whose ends are each one of those
// (`@a[X .. Y]`).
bool S_plain_subscripts(OP* mark, OP* array_start) {
    OP* subscripts = mark->sibling;
    if (S_is(subscripts, OP_LIST)) {
        if (subscripts->ppaddr != Zarn_pp_list || OpWANT(subscripts) != OPf_WANT_LIST || !S_has_kids(subscripts))
            return false;
        OP* list_mark = S_first(subscripts);
        if (!S_is(list_mark, OP_PUSHMARK) || list_mark->ppaddr != Zarn_pp_pushmark) return false;
        OP* first = list_mark->sibling;
        OP* second = first ? first->sibling : nullptr;
        if (!second || second->sibling || !S_simple_range_end(first) || !S_simple_range_end(second)) return false;
        return mark->next == list_mark && list_mark->next == first && first->next == second &&
               second->next == subscripts && subscripts->next == array_start;
    }
    if (!S_is(subscripts, OP_NULL) || !S_has_kids(subscripts)) return false;
    OP* flop = S_first(subscripts);
    if (!S_is(flop, OP_FLOP) || (flop->ppaddr != Zarn_pp_flop && flop->ppaddr != Zarn_pp_flop_aslice)) return false;
    if (OpWANT(flop) != OPf_WANT_LIST || !S_has_kids(flop) || flop->next != array_start) return false;
    OP* flip = S_first(flop);
    if (!S_is(flip, OP_FLIP) || flip->ppaddr != Zarn_pp_flip || !S_has_kids(flip)) return false;
    OP* range = S_first(flip);
    return S_is(range, OP_RANGE) && mark->next == range && S_simple_range_ends(range, flip, flop);
}

// A list-context slice of a plain array at plain subscripts, an lvalue or
// a read as asked, outside local and the lvalue-sub question, its ops in
// order from its mark: the array op, or null.
OP* S_plain_slice(OP* slice, bool lvalue) {
    if (!S_is(slice, OP_ASLICE) || slice->ppaddr != Zarn_pp_aslice || !S_has_kids(slice)) return nullptr;
    if (OpWANT(slice) != OPf_WANT_LIST || (slice->op_private & (OPpLVAL_INTRO | OPpMAYBE_LVSUB))) return nullptr;
    if (((slice->flags & OPf_MOD) != 0) != lvalue) return nullptr;
    OP* mark = S_first(slice);
    OP* array = cLISTOPx(slice)->last;
    if (!S_is(mark, OP_PUSHMARK) || mark->ppaddr != Zarn_pp_pushmark) return nullptr;
    if (!mark->sibling || mark->sibling->sibling != array) return nullptr;
    if (!S_plain_slice_array(array, slice) || !S_plain_subscripts(mark, S_array_start(array))) return nullptr;
    return array;
}

// The right side of `... = @a[...]` or `... = reverse @a[...]` after its
// mark, its ops in order from the mark: the slice, or null.
OP* S_slice_source(OP* right_mark) {
    OP* source = right_mark->sibling;
    if (!source || source->sibling) return nullptr;
    if (!S_is(source, OP_REVERSE)) return S_plain_slice(source, false) && right_mark->next == S_first(source) ? source : nullptr;
    if (source->ppaddr != Zarn_pp_reverse || OpWANT(source) != OPf_WANT_LIST || !S_has_kids(source)) return nullptr;
    if (source->op_private & OPpREVERSE_INPLACE) return nullptr;
    OP* reverse_mark = S_first(source);
    if (!S_is(reverse_mark, OP_PUSHMARK) || reverse_mark->ppaddr != Zarn_pp_pushmark) return nullptr;
    OP* slice = reverse_mark->sibling;
    if (!slice || slice->sibling || !S_plain_slice(slice, false)) return nullptr;
    if (right_mark->next != reverse_mark || reverse_mark->next != S_first(slice) || slice->next != source) return nullptr;
    return slice;
}

// The two subscripts of a slice `@a[$i, $j]` when both are plain lexical
// reads (S_plain_subscripts has found the shape of the list), else null.
OP* S_lexical_pair(OP* slice) {
    OP* subscripts = S_first(slice)->sibling;
    if (!S_is(subscripts, OP_LIST)) return nullptr;
    OP* first = S_first(subscripts)->sibling;
    return S_is(first, OP_PADSV) && S_is(first->sibling, OP_PADSV) ? first : nullptr;
}

// `@a[$i, $j] = @a[$j, $i]` of a lexical array (the shape the rule below
// has found): the left slice names the right one's lexical subscripts
// crossed.
bool S_lexical_pair_swap(OP* right_slice, OP* left_slice) {
    if (!S_is(right_slice, OP_ASLICE) || !S_is(cLISTOPx(right_slice)->last, OP_PADAV)) return false;
    const OP* right = S_lexical_pair(right_slice);
    const OP* left = S_lexical_pair(left_slice);
    return right && left && right->targ == left->sibling->targ && right->sibling->targ == left->targ;
}

// `@a[...] = @a[...]` or `@a[...] = reverse @a[...]` in void context, both
// slices over the same plain array at plain subscripts, each op on its own
// run function: the right side's mark gets the run function that assigns
// the elements at once.
void S_slice_within_array_rule(OP* o) {
    if (o->ppaddr != Zarn_pp_aassign || OpWANT(o) != OPf_WANT_VOID || !S_has_kids(o)) return;
    OP* right = cBINOPx(o)->first;
    OP* left = cBINOPx(o)->last;
    if (!right || !left || !S_has_kids(right) || !S_has_kids(left)) return;
    OP* right_mark = S_first(right);
    OP* left_mark = S_first(left);
    if (!S_is(right_mark, OP_PUSHMARK) || right_mark->ppaddr != Zarn_pp_pushmark) return;
    if (!S_is(left_mark, OP_PUSHMARK) || left_mark->ppaddr != Zarn_pp_pushmark) return;
    OP* right_slice = S_slice_source(right_mark);
    OP* left_slice = left_mark->sibling;
    if (!right_slice || !left_slice || left_slice->sibling) return;
    OP* left_array = S_plain_slice(left_slice, true);
    if (!left_array || !S_same_array(cLISTOPx(right_slice)->last, left_array)) return;
    if (right_mark->sibling->next != left_mark || left_mark->next != S_first(left_slice) || left_slice->next != o)
        return;
    const bool swap = right_mark->sibling == right_slice && S_lexical_pair_swap(right_slice, left_slice);
    right_mark->ppaddr = swap ? Zarn_pp_lexical_pair_swap : Zarn_pp_slice_assign_within_array;
}

// `$a[I] = VALUE` into an element that is not localised, created later or
// dereferenced, the element op followed by the assignment: the element op
// gets the run function that stores a plain number at once, and so does a
// lexical array's push that finds the element at once.
void S_element_store_rule(OP* o) {
    if (o->ppaddr != Zarn_pp_sassign || (o->op_private & (OPpASSIGN_BACKWARDS | OPpASSIGN_CV_TO_GV))) return;
    if (!S_has_kids(o)) return;
    OP* aelem = cBINOPx(o)->last;
    if (!S_is(aelem, OP_AELEM) || aelem->ppaddr != Zarn_pp_aelem || aelem->next != o || !S_has_kids(aelem)) return;
    if (!(aelem->flags & OPf_MOD) ||
        (aelem->op_private & (OPpLVAL_INTRO | OPpLVAL_DEFER | OPpMAYBE_LVSUB | OPpDEREF)))
        return;
    aelem->ppaddr = Zarn_pp_aelem_store;
    OP* array = cBINOPx(aelem)->first;
    if (array->ppaddr == Zarn_pp_padav_padsv_aelem) array->ppaddr = Zarn_pp_padav_padsv_aelem_store;
}

// ============================================================ hashes as truth values

// An rv2av that only hands its array on gets the run function for that.
void S_container_rv2av_rule(OP* o) {
    if (!(o->flags & OPf_REF) || (o->op_private & (OPpLVAL_INTRO | OPpMAYBE_LVSUB))) return;
    if (o->ppaddr == Zarn_pp_rv2av) o->ppaddr = Zarn_pp_rv2av_container;
}

bool S_is_hash(const OP* o) { return S_is(o, OP_PADHV) || S_is(o, OP_RV2HV); }

// A boolkeys op over rep, in rep's place.
OP* S_opt_scalarhv(OP* rep) {
    auto* unop = static_cast<UNOP*>(Zarn_safesyscalloc(1, sizeof(UNOP)));
    OpCHANGE_TYPE(unop, OP_BOOLKEYS);
    unop->flags = OPf_WANT_SCALAR | OPf_KIDS;
    unop->op_private = 1;
    unop->first = rep;
    unop->next = rep->next;
    rep->next = unop;
    unop->sibling = rep->sibling;
    rep->sibling = nullptr;
    rep->flags |= OPf_REF | OPf_MOD;
    if (OpTYPE(rep) == OP_PADHV)
        rep->flags = static_cast<U8>((rep->flags & ~OPf_WANT) | OPf_WANT_LIST);
    return unop;
}

void S_boolean_hash(OP* o, OP* fop, OP* sop) {
    if (!S_is_hash(fop) && !S_is_hash(sop)) return;
    if (S_op_masked(OP_BOOLKEYS)) return;
    OP* lop = o;
    if (OpWANT(o) != OPf_WANT_VOID) {
        for (OP* n = o->next; n && n != o; n = n->next) {
            const unsigned t = OpTYPE(n);
            if (t == OP_NOT || t == OP_AND || t == OP_OR || t == OP_DOR)
                lop = n;
            else if (t != OP_NULL)
                break;
            if (n->next == n) break;
        }
    }
    if (OpWANT(lop) != OPf_WANT_VOID) return;
    if (S_is_hash(fop)) cUNOPx(o)->first = S_opt_scalarhv(fop);
    if (S_is_hash(sop)) cUNOPx(o)->first->sibling = S_opt_scalarhv(sop);
}

// ============================================================ hash keys

// The typed lexical name at a pad slot, or null.
PADNAME* S_typed_name(PADOFFSET off) {
    if (!ZN_comppad_name || off > static_cast<PADOFFSET>(AvFILLp(ZN_comppad_name))) return nullptr;
    SV* name = AvARRAY(ZN_comppad_name)[off];
    if (!name || name == &ZN_sv_undef || !SvPAD_TYPED(name)) return nullptr;
    return name;
}

// The %FIELDS hash of a typed lexical's class, or null.
HV* S_fields_of(PADNAME* name) {
    HV* stash = SvPAD_TYPESTASH(name);
    if (!stash) return nullptr;
    SV** slot = hv_fetch(stash, "FIELDS", 6, false);
    GV* gv = slot ? *slot : nullptr;
    if (!gv || !isGV_with_GP(gv) || !GvGP(gv)) return nullptr;
    return GvHV(gv);
}

void S_check_field(PADNAME* name, HV* fields, SV* key) {
    STRLEN len;
    const char* text = SvPV(key, len);
    const I32 klen = SvUTF8(key) ? -static_cast<I32>(len) : static_cast<I32>(len);
    if (Zarn_hv_common_key_len(fields, text, klen, ACT_RETURN_SLOT, nullptr, 0)) return;
    const char* cls = HvNAME_get(SvPAD_TYPESTASH(name));
    Zarn_croak("No such class field \"%s\" in variable %s of type %s", text, SvPVX(name),
               cls ? cls : "(null)");
}

void S_helem_rule(OP* o) {
    OP* keyop = cBINOPx(o)->last;
    if (!S_is(keyop, OP_CONST) || !cSVOPx(keyop)->sv) return;
    SV* key = cSVOPx(keyop)->sv;
    if (!(SvREADONLY(key) && SvFAKE(key))) {
        STRLEN len;
        const char* text = SvPV(key, len);
        if (len <= static_cast<STRLEN>(I32_MAX)) {
            const I32 klen = static_cast<I32>(len);
            SV* shared = Zarn_newSVpvn_share(text, SvUTF8(key) ? -klen : klen, 0);
            SvREFCNT_dec(key);
            cSVOPx(keyop)->sv = key = shared;
        }
    }
    if (o->op_private & OPpLVAL_INTRO) return;
    OP* hash = S_first(o);
    if (!S_is(hash, OP_RV2HV) || !S_has_kids(hash) || !S_is(S_first(hash), OP_PADSV)) return;
    PADNAME* name = S_typed_name(S_first(hash)->targ);
    HV* fields = name ? S_fields_of(name) : nullptr;
    if (fields) S_check_field(name, fields, key);
}

// ============================================================ anonymous hashes

// A constant string key made a shared-key string, so that each hash built
// with it takes the key's record and hash from the constant.
void S_share_constant_key(OP* keyop) {
    SV* key = cSVOPx(keyop)->sv;
    if (!key || (SvFLAGS(key) & (SVf_POK | SVf_ROK | SVs_MAGIC_MASK)) != SVf_POK || SvFAKE(key)) return;
    if (SvCUR(key) > static_cast<STRLEN>(I32_MAX)) return;
    const I32 klen = static_cast<I32>(SvCUR(key));
    SV* shared = Zarn_newSVpvn_share(SvPVX(key), SvUTF8(key) ? -klen : klen, 0);
    SvREFCNT_dec(key);
    cSVOPx(keyop)->sv = shared;
}

// `{ KEY => VALUE, ... }`: the constant keys up to the first item that may
// give other than one value (a list, a call), where the places of the
// keys are no longer known.
void S_anonhash_keys_rule(OP* o) {
    if (!S_has_kids(o)) return;
    OP* kid = S_first(o);
    if (!S_is(kid, OP_PUSHMARK)) return;
    bool at_key = true;
    for (kid = kid->sibling; kid; kid = kid->sibling) {
        if (at_key && S_is(kid, OP_CONST)) S_share_constant_key(kid);
        // A nulled op still gives what its former type gave.
        const unsigned type = OpTYPE(kid) == OP_NULL ? static_cast<unsigned>(kid->targ) : OpTYPE(kid);
        if (type == OP_NULL || type >= OP_max || !(ZN_opargs[type] & OA_RETSCALAR)) return;
        at_key = !at_key;
    }
}

void S_hslice_rule(OP* o) {
    if ((o->op_private & OPpLVAL_INTRO) || !S_has_kids(o)) return;
    OP* keys = S_first(o)->sibling;
    if (!S_is(keys, OP_LIST)) return;
    OP* hash = cLISTOPx(o)->last;
    if (!S_is(hash, OP_RV2HV) || !S_has_kids(hash)) return;
    OP* var = S_first(hash);
    if (S_is(var, OP_SCOPE) && S_has_kids(var)) var = cLISTOPx(var)->last;  // @{$h}{...}
    if (!S_is(var, OP_PADSV)) return;
    PADNAME* name = S_typed_name(var->targ);
    HV* fields = name ? S_fields_of(name) : nullptr;
    if (!fields) return;
    for (OP* k = S_first(keys)->sibling; k; k = k->sibling)
        if (OpTYPE(k) == OP_CONST && cSVOPx(k)->sv) S_check_field(name, fields, cSVOPx(k)->sv);
}

// ============================================================ sort and reverse

// For o (sort or reverse) over the array oright: the left-side array of an
// assignment of o to that same array, or null.
OP* S_is_inplace_av(OP* o, OP* oright) {
    if (!(S_is(oright, OP_RV2AV) || S_is(oright, OP_PADAV)) ||
        (oright->op_private & OPpLVAL_INTRO) || oright->next != o)
        return nullptr;
    OP* o2 = o->next;
    if (!S_is(o2, OP_NULL)) return nullptr;
    o2 = o2->next;
    if (!S_is(o2, OP_PUSHMARK)) return nullptr;
    o2 = o2->next;
    if (S_is(o2, OP_GV)) o2 = o2->next;
    if (!(S_is(o2, OP_RV2AV) || S_is(o2, OP_PADAV)) || (o2->op_private & OPpLVAL_INTRO))
        return nullptr;
    OP* oleft = o2;
    o2 = o2->next;
    if (!S_is(o2, OP_NULL)) return nullptr;
    o2 = o2->next;
    if (!S_is(o2, OP_AASSIGN) || OpWANT(o2) != OPf_WANT_VOID) return nullptr;
    OP* right = S_has_kids(o2) ? S_first(o2) : nullptr;
    if (!S_is(right, OP_NULL) || !S_has_kids(right)) return nullptr;
    OP* mark = S_first(right);
    if (!S_is(mark, OP_PUSHMARK) || mark->sibling != o) return nullptr;

    if (OpTYPE(oleft) == OP_RV2AV) {
        if (OpTYPE(oright) != OP_RV2AV || !S_has_kids(oright) || !S_has_kids(oleft)) return nullptr;
        OP* lgv = S_first(oleft);
        OP* rgv = S_first(oright);
        if (!S_is(lgv, OP_GV) || !S_is(rgv, OP_GV) || cSVOPx(lgv)->sv != cSVOPx(rgv)->sv)
            return nullptr;
    } else if (OpTYPE(oright) != OP_PADAV || oright->targ != oleft->targ) {
        return nullptr;
    }
    return oleft;
}

// Takes the assignment of an in-place sort or reverse out of the chain.
void S_remove_assignment(OP* o) {
    OP* o2 = o->next->next;  // the left side's pushmark
    Zarn_op_null(o2);
    o2 = o2->next;
    if (OpTYPE(o2) == OP_GV) {
        Zarn_op_null(o2);
        o2 = o2->next;
    }
    Zarn_op_null(o2);        // the array
    o2 = o2->next->next;     // past the null op: the aassign
    Zarn_op_null(o2);
    o->next = o2->next;
}

void S_sort_rule(OP* o) {
    if (!S_has_kids(o) || !S_is(S_first(o), OP_PUSHMARK)) return;
    OP* mark = S_first(o);
    OP* reverse = o->next;
    if (!o->sibling && S_is(reverse, OP_REVERSE) && OpWANT(reverse) == OPf_WANT_LIST &&
        S_has_kids(reverse)) {
        OP* rmark = S_first(reverse);
        if (S_is(rmark, OP_PUSHMARK) && rmark->sibling == o) {
            o->op_private |= OPpSORT_REVERSE;
            Zarn_op_null(reverse);
            rmark->next = mark->next;
            Zarn_op_null(mark);
        }
    }
    OP* oright = mark->sibling;
    if (oright && OpTYPE(oright) == OP_NULL) oright = oright->sibling;
    if (!oright) return;
    OP* oleft = S_is_inplace_av(o, oright);
    if (!oleft) return;
    oright->flags = oleft->flags;
    o->op_private |= OPpSORT_INPLACE;
    S_remove_assignment(o);
}

// for (reverse LIST): the loop walks the list backwards.
void S_reversed_foreach(OP* o) {
    OP* enter = o->next;
    if (S_is(enter, OP_NULL)) enter = enter->next;
    OP* gvop = nullptr;
    if (S_is(enter, OP_GV)) {
        gvop = enter;
        enter = enter->next;
        if (S_is(enter, OP_RV2GV)) enter = enter->next;
    }
    if (!S_is(enter, OP_ENTERITER)) return;
    OP* iter = enter->next;
    if (!S_is(iter, OP_ITER) || !S_has_kids(enter)) return;
    OP* expushmark = S_first(enter);
    if (!S_is(expushmark, OP_NULL) || expushmark->targ != OP_PUSHMARK) return;
    OP* exlist = expushmark->sibling;
    if (!S_is(exlist, OP_NULL) || exlist->targ != OP_LIST || cLISTOPx(exlist)->last != o ||
        !S_has_kids(exlist))
        return;
    OP* theirmark = S_first(exlist);
    if (!S_is(theirmark, OP_PUSHMARK) || theirmark->sibling != o) return;
    OP* ourmark = S_first(o);
    if (!S_is(ourmark, OP_PUSHMARK)) return;
    OP* ourlast = cLISTOPx(o)->last;
    if (!ourlast || ourlast->next != o) return;

    OP* array = ourmark->sibling;
    constexpr U8 list_kids = OPf_WANT_LIST | OPf_KIDS;
    if (S_is(array, OP_RV2AV) && !array->sibling && array->flags == list_kids &&
        enter->flags == list_kids) {
        array->flags = OPf_WANT_SCALAR | OPf_KIDS | OPf_REF;
        enter->flags |= OPf_STACKED;
    }
    theirmark->next = ourmark->next;
    theirmark->flags = ourmark->flags;
    ourlast->next = gvop ? gvop : enter;
    Zarn_op_null(ourmark);
    Zarn_op_null(o);
    enter->op_private |= OPpITER_REVERSED;
    iter->op_private |= OPpITER_REVERSED;
}

void S_reverse_rule(OP* o) {
    if (!S_has_kids(o)) return;
    OP* mark = S_first(o);
    if (S_is(mark, OP_PUSHMARK) && mark->sibling) {
        OP* oright = mark->sibling;
        if (OP* oleft = S_is_inplace_av(o, oright)) {
            oright->flags = oleft->flags;
            o->op_private |= OPpREVERSE_INPLACE;
            S_remove_assignment(o);
            return;
        }
    }
    S_reversed_foreach(o);
}

// ============================================================ other rules

// *name = \&sub: the assignment can store the sub without a reference.
void S_glob_assign_rule(OP* o) {
    if (OpWANT(o) != OPf_WANT_VOID || (o->op_private & ~OPpASSIGN_BACKWARDS) != 2) return;
    OP* rv2gv = cBINOPx(o)->last;
    if (!S_is(rv2gv, OP_RV2GV)) return;
    OP* refgen = S_first(o);
    if (!S_is(refgen, OP_REFGEN) || !S_has_kids(refgen)) return;
    OP* exlist = S_first(refgen);
    if (!S_is(exlist, OP_NULL) || exlist->targ != OP_LIST || !S_has_kids(exlist)) return;
    if (!S_is(S_first(exlist), OP_PUSHMARK)) return;
    OP* rv2cv = cLISTOPx(exlist)->last;
    if (!S_is(rv2cv, OP_RV2CV)) return;
    o->op_private |= OPpASSIGN_CV_TO_GV;
    rv2gv->op_private |= OPpDONT_INIT_GV;
    rv2cv->op_private |= OPpMAY_RETURN_CONSTANT;
}

void S_concat_rule(OP* o) {
    OP* str = o->next;
    if (!S_is(str, OP_STRINGIFY)) return;
    if (str->op_private & OPpTARGET_MY) {
        if (o->flags & OPf_STACKED) return;
        o->targ = str->targ;
        str->targ = 0;
        o->op_private |= OPpTARGET_MY;
    }
    Zarn_op_null(str);
}

// The gvsv op of a package scalar read plainly (under the rv2sv it
// replaced, if any), or null.
OP* S_plain_glob_scalar(OP* o) {
    if (S_is(o, OP_NULL) && o->targ == OP_RV2SV && S_has_kids(o)) o = S_first(o);
    if (!S_is(o, OP_GVSV) || (o->op_private & (OPpLVAL_INTRO | OPpDEREF))) return nullptr;
    return o;
}

// $G = $G . EXPR: the concatenation may append to $G (its run function
// checks at run time that nothing observable tells the two apart).
void S_glob_append_rule(OP* o) {
    if (o->ppaddr != Zarn_pp_sassign || (o->op_private & (OPpASSIGN_BACKWARDS | OPpASSIGN_CV_TO_GV)))
        return;
    OP* concat = cBINOPx(o)->first;
    if (!S_is(concat, OP_CONCAT) || concat->ppaddr != Zarn_pp_concat || !S_has_kids(concat) ||
        (concat->flags & OPf_STACKED) || (concat->op_private & OPpTARGET_MY))
        return;
    OP* target = S_plain_glob_scalar(cBINOPx(o)->last);
    OP* left = S_plain_glob_scalar(S_first(concat));
    if (!target || !left || cSVOPx(target)->sv != cSVOPx(left)->sv || !cSVOPx(left)->sv) return;
    if (concat->next != target || target->next != o) return;
    concat->ppaddr = Zarn_pp_concat_glob_append;
}

void S_exec_rule(OP* o) {
    OP* ns = o->next;
    if (!S_is(ns, OP_NEXTSTATE) || !ns->sibling || !Zarn_ckwarn(packWARN(WARN_SYNTAX))) return;
    const unsigned t = OpTYPE(ns->sibling);
    if (t == OP_EXIT || t == OP_WARN || t == OP_DIE || !ZN_curcop) return;
    const U32 line = ZN_curcop->line;
    ZN_curcop->line = cCOPx(ns)->line;
    Zarn_warner(packWARN(WARN_EXEC), "Statement unlikely to be reached");
    Zarn_warner(packWARN(WARN_EXEC), "\t(Maybe you meant system() when you said exec()?)\n");
    ZN_curcop->line = line;
}

void S_loop_exits(OP* o) {
    LOOP* loop = cLOOPx(o);
    for (OP** field : {&loop->redoop, &loop->nextop, &loop->lastop}) {
        *field = S_past_nulls(*field);
        Zarn_peep(*field);
    }
}

bool S_has_other_branch(unsigned type) {
    switch (type) {
    case OP_GREPWHILE: case OP_MAPWHILE: case OP_RANGE: case OP_AND: case OP_OR: case OP_DOR:
    case OP_COND_EXPR: case OP_ANDASSIGN: case OP_ORASSIGN: case OP_DORASSIGN: case OP_ONCE:
        return true;
    default:
        return false;
    }
}

}  // namespace

// ============================================================ the walk

enum class peep_action { keep, skip };

namespace {

peep_action S_visit(OP* o) {
    const unsigned type = OpTYPE(o);
    if (S_has_other_branch(type)) {
        LOGOP* logop = cLOGOPx(o);
        logop->other = S_past_nulls(logop->other);
        Zarn_peep(logop->other);
        logop->other = S_past_marks_taken(logop->other);
        if (type == OP_AND || type == OP_OR || type == OP_DOR || type == OP_COND_EXPR) S_consumed_condition_rule(o);
        if (type == OP_AND || type == OP_OR || type == OP_DOR) {
            S_set_opt(o, true);
            OP* fop = logop->first;
            S_boolean_hash(o, fop, fop ? fop->sibling : nullptr);
        }
        return peep_action::keep;
    }
    switch (type) {
    case OP_NULL:
        if (o->targ == OP_NEXTSTATE || o->targ == OP_DBSTATE) ZN_curcop = cCOPx(o);
        S_set_opt(o, false);
        return peep_action::skip;
    case OP_STUB:
        return OpWANT(o) == OPf_WANT_LIST ? peep_action::skip : peep_action::keep;
    case OP_SCALAR: case OP_LINESEQ: case OP_SCOPE:
        return peep_action::skip;
    case OP_NEXTSTATE: case OP_DBSTATE:
        ZN_curcop = cCOPx(o);
        S_statement_step_rule(o);
        break;
    case OP_CONST:
        if (o->op_private & OPpCONST_STRICT) S_no_bareword_allowed(o);
        break;
    case OP_PUSHMARK:
        if (S_markless_rule(o)) {
            S_set_opt(o, false);
            return peep_action::skip;
        }
        break;
    case OP_GV:
        if (S_is(o->next, OP_RV2AV))
            S_constant_subscript(o);
        else
            S_glob_rules(o);
        S_named_call_rule(o);
        break;
    case OP_PADAV:
        S_constant_subscript(o);
        break;
    case OP_METHOD_NAMED:
        S_method_call_rule(o);
        break;
    case OP_ITER:
        S_iter_rule(o);
        break;
    case OP_RV2AV:
        S_container_rv2av_rule(o);
        break;
    case OP_SUBST: {
        OP*& start = cPMOPx(o)->pmreplstart;
        start = S_past_nulls(start);
        Zarn_peep(start);
        break;
    }
    case OP_SASSIGN:
        S_glob_assign_rule(o);
        S_shift_into_lexical_rule(o);
        S_glob_append_rule(o);
        S_repeat_into_scalar_rule(o);
        S_consumed_assign_source_rule(o);
        S_element_store_rule(o);
        S_intro_sassign_rule(o);
        break;
    case OP_AASSIGN:
        S_array_into_lexicals_rule(o);
        S_plain_list_into_lexicals_rule(o);
        S_slice_within_array_rule(o);
        break;
    case OP_CONCAT:
        S_concat_rule(o);
        S_consumed_operands_rule(o);
        break;
    case OP_ADD: case OP_SUBTRACT: case OP_MULTIPLY:
    case OP_LT: case OP_GT: case OP_LE: case OP_GE: case OP_EQ: case OP_NE:
        S_padsv_const_binop_rule(o);
        S_integer_constant_binop_rule(o);
        S_padsv_padsv_binop_rule(o);
        S_element_operands_binop_rule(o);
        S_consumed_operands_rule(o);
        S_relation_branch_rule(o);
        break;
    case OP_PREINC: case OP_PREDEC:
        S_padsv_step_rule(o);
        break;
    case OP_DIVIDE:
        S_element_operands_binop_rule(o);
        S_consumed_operands_rule(o);
        break;
    case OP_MODULO: case OP_NCMP:
    case OP_SLT: case OP_SGT: case OP_SLE: case OP_SGE: case OP_SEQ: case OP_SNE: case OP_SCMP:
        S_consumed_operands_rule(o);
        break;
    case OP_NOT:
        if (S_has_kids(o)) S_boolean_hash(o, S_first(o), nullptr);
        S_consumed_operands_rule(o);
        break;
    case OP_AELEM:
        S_padsv_aelem_const_rule(o);
        S_padav_padsv_aelem_rule(o);
        break;
    case OP_HELEM:
        S_helem_rule(o);
        S_padhv_key_helem_rule(o);
        S_ref_helem_const_rule(o);
        break;
    case OP_ASLICE:
        S_range_slice_rule(o);
        break;
    case OP_HSLICE:
        S_hslice_rule(o);
        break;
    case OP_ANONHASH:
        S_anonhash_keys_rule(o);
        break;
    case OP_SORT:
        S_sort_rule(o);
        break;
    case OP_REVERSE:
        S_reverse_rule(o);
        break;
    case OP_ENTERITER: case OP_ENTERLOOP:
        S_loop_exits(o);
        break;
    case OP_EXEC:
        S_exec_rule(o);
        break;
    default:
        break;
    }
    return peep_action::keep;
}

}  // namespace

extern "C" void Zarn_peep(OP* o) {
    if (!o || OpOPT(o)) return;
    // Branches and loop exits are optimised by a nested walk.
    if (op_walk_too_deep()) return;
    Zarn_push_scope();
    Zarn_save_vptr(&ZN_op);
    Zarn_save_vptr(&ZN_curcop);
    OP* oldop = nullptr;
    for (; o && !OpOPT(o); o = o->next) {
        S_set_opt(o, true);
        ZN_op = o;
        if (S_visit(o) == peep_action::skip && oldop && o->next && o->next != o) {
            oldop->next = o->next;
            S_set_opt(o, false);
            continue;
        }
        oldop = o;
        if (o->next == o) break;  // an op that is its own start ends the chain
    }
    Zarn_pop_scope();
}
