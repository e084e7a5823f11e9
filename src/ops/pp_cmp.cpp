// Comparison operators: < > <= >= == != <=> with their integer-hint
// variants, and the string comparisons lt gt le ge eq ne cmp.
//
// Two integers compare as 64-bit integers even when one is signed and the
// other unsigned; two plain references compare by referent address.
#include "ops/pp.h"
#include "ops/pp_fast.h"

using namespace ppb;

namespace {

// Outcome of a numeric comparison: -1, 0, 1, or UNORDERED (a NaN took part).
constexpr int UNORDERED = 2;

int S_three_way(bool less, bool greater) { return greater ? 1 : less ? -1 : 0; }

int S_compare_integers(SV* left, SV* right) {
    const bool luv = SvIsUV(left), ruv = SvIsUV(right);
    if (!luv && !ruv) {
        const IV l = SvIVX(left), r = SvIVX(right);
        return S_three_way(l < r, l > r);
    }
    if (luv && !ruv && SvIVX(right) < 0) return 1;   // unsigned against negative
    if (!luv && ruv && SvIVX(left) < 0) return -1;
    const UV l = SvUVX(left), r = SvUVX(right);
    return S_three_way(l < r, l > r);
}

bool S_plain_references(SV* left, SV* right) {
    return SvROK(left) && SvROK(right) && !SvAMAGIC(left) && !SvAMAGIC(right);
}

// The numeric comparison shared by all the general forms.  References
// without overloading compare by address (a double would keep only 53
// bits); integers exactly; everything else as doubles, right first.
int S_numeric_compare(SV* left, SV* right) {
    if (S_plain_references(left, right)) {
        const UV l = reinterpret_cast<UV>(SvRV(left)), r = reinterpret_cast<UV>(SvRV(right));
        return S_three_way(l < r, l > r);
    }
    if (integer_probe(right) && integer_probe(left)) return S_compare_integers(left, right);
    const NV r = float_of(right);
    const NV l = float_of(left);
    if (l != l || r != r) return UNORDERED;
    return S_three_way(l < r, l > r);
}

enum class relation { lt, gt, le, ge, eq, ne };

bool S_holds(relation rel, int c) {
    switch (rel) {
        case relation::lt: return c == -1;
        case relation::gt: return c == 1;
        case relation::le: return c == -1 || c == 0;
        case relation::ge: return c == 1 || c == 0;
        case relation::eq: return c == 0;
        case relation::ne: return c != 0;
    }
    return false;
}

OP* S_boolean(const OP* o, bool truth) { return binary_result(o, truth ? &ZN_sv_yes : &ZN_sv_no); }

[[gnu::noinline]] OP* S_numeric_relation_general(int slot, relation rel) {
    if (amagic_binary(slot, false)) return ZN_op->next;
    OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    return S_boolean(o, S_holds(rel, S_numeric_compare(sp[-1], sp[0])));
}

// Two signed integers compare at once; the rest the general way.  With
// branch (the run functions the optimiser chooses when ?: or a plain `&&`
// or `||` tests the result at once), the branch is taken here too, but in
// a run traced by -D.
inline OP* S_numeric_relation(int slot, relation rel, bool branch = false) {
    SV** sp = ZN_stack_sp;
    SV* left = sp[-1];
    SV* right = sp[0];
    if (!ppfast::plain_integer(left) || !ppfast::plain_integer(right)) return S_numeric_relation_general(slot, rel);
    const IV l = SvIVX(left), r = SvIVX(right);
    const bool truth = S_holds(rel, S_three_way(l < r, l > r));
    if (!branch || ZN_debug) return S_boolean(ZN_op, truth);
    ZN_stack_sp = sp - 2;
    return pp_branch_on_truth(ZN_op, truth);
}

OP* S_integer_relation(int slot, relation rel) {
    if (amagic_binary(slot, false)) return ZN_op->next;
    OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    const IV r = iv_of(sp[0]);
    const IV l = iv_of(sp[-1]);
    return S_boolean(o, S_holds(rel, S_three_way(l < r, l > r)));
}

I32 S_string_compare(SV* left, SV* right) {
    return IN_LOCALE_RUNTIME() ? Zarn_sv_cmp_locale(left, right) : Zarn_sv_cmp(left, right);
}

}  // namespace

extern "C" OP* Zarn_pp_lt(void) { return S_numeric_relation(AMG_LT, relation::lt); }
extern "C" OP* Zarn_pp_gt(void) { return S_numeric_relation(AMG_GT, relation::gt); }
extern "C" OP* Zarn_pp_le(void) { return S_numeric_relation(AMG_LE, relation::le); }
extern "C" OP* Zarn_pp_ge(void) { return S_numeric_relation(AMG_GE, relation::ge); }
extern "C" OP* Zarn_pp_eq(void) { return S_numeric_relation(AMG_EQ, relation::eq); }
extern "C" OP* Zarn_pp_ne(void) { return S_numeric_relation(AMG_NE, relation::ne); }

extern "C" OP* Zarn_pp_lt_branch(void) { return S_numeric_relation(AMG_LT, relation::lt, true); }
extern "C" OP* Zarn_pp_gt_branch(void) { return S_numeric_relation(AMG_GT, relation::gt, true); }
extern "C" OP* Zarn_pp_le_branch(void) { return S_numeric_relation(AMG_LE, relation::le, true); }
extern "C" OP* Zarn_pp_ge_branch(void) { return S_numeric_relation(AMG_GE, relation::ge, true); }
extern "C" OP* Zarn_pp_eq_branch(void) { return S_numeric_relation(AMG_EQ, relation::eq, true); }
extern "C" OP* Zarn_pp_ne_branch(void) { return S_numeric_relation(AMG_NE, relation::ne, true); }

// `$x < CONST` and the other numeric relations, chosen by the optimiser for
// the push of the lexical before the constant and the op (or before a
// second lexical's push, second_lexical): two signed integers are decided
// at once, anything else takes the reads and the op's general path.  When
// the truth is tested at once by ?: or by a plain `&&` or `||`, the branch
// is taken here, as the test would take it on the pushed yes or no.
namespace {

template <relation rel, bool second_lexical>
inline OP* S_lexical_against_second() {
    ppfast::integer_operands in;
    if (!ppfast::integer_lexical_and_second<second_lexical>(in))
        return second_lexical ? Zarn_pp_padsv_padsv_binop() : Zarn_pp_padsv_const_binop();
    const IV l = in.left, r = in.right;
    bool truth = false;
    switch (rel) {
        case relation::lt: truth = l < r; break;
        case relation::gt: truth = l > r; break;
        case relation::le: truth = l <= r; break;
        case relation::ge: truth = l >= r; break;
        case relation::eq: truth = l == r; break;
        case relation::ne: truth = l != r; break;
    }
    return pp_branch_on_truth(in.binop, truth);
}

template <relation rel>
inline OP* S_lexical_against_constant() { return S_lexical_against_second<rel, false>(); }
template <relation rel>
inline OP* S_lexical_against_lexical() { return S_lexical_against_second<rel, true>(); }

}  // namespace

extern "C" OP* Zarn_pp_padsv_const_lt(void) { return S_lexical_against_constant<relation::lt>(); }
extern "C" OP* Zarn_pp_padsv_const_gt(void) { return S_lexical_against_constant<relation::gt>(); }
extern "C" OP* Zarn_pp_padsv_const_le(void) { return S_lexical_against_constant<relation::le>(); }
extern "C" OP* Zarn_pp_padsv_const_ge(void) { return S_lexical_against_constant<relation::ge>(); }
extern "C" OP* Zarn_pp_padsv_const_eq(void) { return S_lexical_against_constant<relation::eq>(); }
extern "C" OP* Zarn_pp_padsv_const_ne(void) { return S_lexical_against_constant<relation::ne>(); }

extern "C" OP* Zarn_pp_padsv_padsv_lt(void) { return S_lexical_against_lexical<relation::lt>(); }
extern "C" OP* Zarn_pp_padsv_padsv_gt(void) { return S_lexical_against_lexical<relation::gt>(); }
extern "C" OP* Zarn_pp_padsv_padsv_le(void) { return S_lexical_against_lexical<relation::le>(); }
extern "C" OP* Zarn_pp_padsv_padsv_ge(void) { return S_lexical_against_lexical<relation::ge>(); }
extern "C" OP* Zarn_pp_padsv_padsv_eq(void) { return S_lexical_against_lexical<relation::eq>(); }
extern "C" OP* Zarn_pp_padsv_padsv_ne(void) { return S_lexical_against_lexical<relation::ne>(); }

extern "C" OP* Zarn_pp_ncmp(void) {
    if (amagic_binary(AMG_NCMP, true)) return ZN_op->next;
    OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    const int c = S_numeric_compare(sp[-1], sp[0]);
    if (c == UNORDERED) return binary_result(o, &ZN_sv_undef);
    SV* targ = pad_target(o);
    store_iv(targ, c);
    return binary_result(o, targ);
}

extern "C" OP* Zarn_pp_i_lt(void) { return S_integer_relation(AMG_LT, relation::lt); }
extern "C" OP* Zarn_pp_i_gt(void) { return S_integer_relation(AMG_GT, relation::gt); }
extern "C" OP* Zarn_pp_i_le(void) { return S_integer_relation(AMG_LE, relation::le); }
extern "C" OP* Zarn_pp_i_ge(void) { return S_integer_relation(AMG_GE, relation::ge); }
extern "C" OP* Zarn_pp_i_eq(void) { return S_integer_relation(AMG_EQ, relation::eq); }
extern "C" OP* Zarn_pp_i_ne(void) { return S_integer_relation(AMG_NE, relation::ne); }

extern "C" OP* Zarn_pp_i_ncmp(void) {
    if (amagic_binary(AMG_NCMP, true)) return ZN_op->next;
    OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    const IV r = iv_of(sp[0]);
    const IV l = iv_of(sp[-1]);
    SV* targ = pad_target(o);
    store_iv(targ, S_three_way(l < r, l > r));
    return binary_result(o, targ);
}

// slt, sgt, sle and sge: the op type gives the slot, a multiplier and a bound.
extern "C" OP* Zarn_pp_sle(void) {
    int slot, multiplier, bound;
    switch (OpTYPE(ZN_op)) {
        case OP_SLT: slot = AMG_SLT, multiplier = 1, bound = 0; break;
        case OP_SGT: slot = AMG_SGT, multiplier = -1, bound = 0; break;
        case OP_SGE: slot = AMG_SGE, multiplier = -1, bound = 1; break;
        default: slot = AMG_SLE, multiplier = 1, bound = 1; break;
    }
    if (amagic_binary(slot, false)) return ZN_op->next;
    OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    const I32 c = S_string_compare(sp[-1], sp[0]);
    return S_boolean(o, c * multiplier < bound);
}

extern "C" OP* Zarn_pp_seq(void) {
    if (amagic_binary(AMG_SEQ, false)) return ZN_op->next;
    OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    return S_boolean(o, Zarn_sv_eq(sp[-1], sp[0]) != 0);
}

extern "C" OP* Zarn_pp_sne(void) {
    if (amagic_binary(AMG_SNE, false)) return ZN_op->next;
    OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    return S_boolean(o, Zarn_sv_eq(sp[-1], sp[0]) == 0);
}

extern "C" OP* Zarn_pp_scmp(void) {
    if (amagic_binary(AMG_SCMP, true)) return ZN_op->next;
    OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    const I32 c = S_string_compare(sp[-1], sp[0]);
    SV* targ = pad_target(o);
    store_iv(targ, c);
    return binary_result(o, targ);
}
