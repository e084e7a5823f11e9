// Arithmetic operators: + - * / % ** unary minus, ++ and --, and the
// integer variants compiled under the integer hint.
//
// Integers stay exact over the whole signed and unsigned 64-bit range: an
// operator works on sign and magnitude, detects overflow itself and falls
// back to doubles only when the exact result does not fit.
#include <cmath>

#include "ops/pp.h"
#include "ops/pp_fast.h"
#include "vm/statement.h"
#include "value/sv_fast.h"
#include "base/util.h"

using namespace ppb;

// ---------------------------------------------------------------- overload steps

bool ppb::amagic_binary_call(int slot, bool target_rule) {
    SV** sp = ZN_stack_sp;
    SV* left = sp[-1];
    SV* right = sp[0];
    if (!SvAMAGIC(left) && !SvAMAGIC(right)) return false;
    OP* o = ZN_op;
    const bool assign = (o->flags & OPf_STACKED) != 0;
    SV* result = Zarn_amagic_call(left, right, slot, assign ? OVL_ASSIGN : 0);
    if (!result) return false;
    if (target_rule) {
        SV* targ = assign ? left : pad_target(o);
        if (assign || SvFLAG(targ, SVs_PADMY)) {
            Zarn_sv_setsv_flags(targ, result, COPY_ORDINARY);
            SvSETMAGIC(targ);
            result = targ;
        }
    }
    sp = ZN_stack_sp - 1;
    *sp = result;
    ZN_stack_sp = sp;
    return true;
}

bool ppb::amagic_unary_call(int slot, bool target_rule) {
    SV* arg = *ZN_stack_sp;
    if (!SvAMAGIC(arg)) return false;
    OP* o = ZN_op;
    SV* result = Zarn_amagic_call(arg, &ZN_sv_undef, slot, OVL_NO_RIGHT | OVL_UNARY);
    if (!result) return false;
    if (target_rule) {
        SV* targ = pad_target(o);
        if (SvFLAG(targ, SVs_PADMY)) {
            Zarn_sv_setsv_flags(targ, result, COPY_ORDINARY);
            SvSETMAGIC(targ);
            result = targ;
        }
    }
    *ZN_stack_sp = result;
    return true;
}

namespace {

constexpr NV TWO_POW_64 = 18446744073709551616.0;
constexpr UV TWO_POW_53 = UV(1) << 53;

// Operands of a two-operand operator after the numeric conversion, with
// its target.
struct binary_operands {
    OP* op;
    SV* targ;
    SV* left;
    SV* right;
};

binary_operands S_numeric_operands() {
    OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    SV* targ = binary_target(o, sp[-1]);
    SV* left = SvROK(sp[-1]) ? Zarn_sv_2num(sp[-1]) : sp[-1];
    SV* right = SvROK(sp[0]) ? Zarn_sv_2num(sp[0]) : sp[0];
    return {o, targ, left, right};
}

// Addition and subtraction on sign and magnitude; false when the sum wraps.
bool S_add_magnitudes(bool aneg, UV a, bool bneg, UV b, bool& rneg, UV& r) {
    if (aneg == bneg) {
        r = a + b;
        if (r < a) return false;
        rneg = aneg;
    } else if (a >= b) {
        r = a - b;
        rneg = aneg;
    } else {
        r = b - a;
        rneg = bneg;
    }
    return true;
}

// The fast paths of the two-operand operators: two signed integers whose
// exact result is a signed integer, and a float right operand that is no
// integer with a float left one.  They give the general path's result,
// stored the same way; false leaves the work to the general path.
[[gnu::noinline]] OP* S_store_integer_general(const OP* o, SV* targ, IV v) {
    store_iv(targ, v);
    return binary_result(o, targ);
}
inline OP* S_store_integer_result(const OP* o, SV* left, IV v) {
    SV* targ = binary_target(o, left);
    if (!ppfast::store_integer_in_place(targ, v)) return S_store_integer_general(o, targ, v);
    return binary_result(o, targ);
}
// Out of line, so that the integer paths of the callers stay short.
[[gnu::noinline]] OP* S_store_float_result(const OP* o, SV* left, NV v) {
    ZN_stack_sp -= 1;
    return float_result_on_top(o, binary_target(o, left), v);
}

OP* S_add_or_subtract_general(int slot, bool subtract);

// Shared body of + and -: subtraction adds the negated right operand.
inline OP* S_add_or_subtract(int slot, bool subtract) {
    const OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    SV* left = sp[-1];
    SV* right = sp[0];
    if (ppfast::plain_integer(left) && ppfast::plain_integer(right)) {
        IV v;
        const bool overflow = subtract ? __builtin_sub_overflow(SvIVX(left), SvIVX(right), &v)
                                       : __builtin_add_overflow(SvIVX(left), SvIVX(right), &v);
        if (!overflow) return S_store_integer_result(o, left, v);
    } else if (NV v; ppfast::float_result(subtract ? ppfast::float_op::subtract : ppfast::float_op::add, left, right, v)) {
        return S_store_float_result(o, left, v);
    }
    return S_add_or_subtract_general(slot, subtract);
}

[[gnu::noinline]] OP* S_add_or_subtract_general(int slot, bool subtract) {
    if (amagic_binary(slot, true)) return ZN_op->next;
    const binary_operands in = S_numeric_operands();
    const bool useleft = left_is_read(in.op, in.left);

    if (integer_probe(in.right)) {
        signmag a{false, 0};
        bool ints = true;
        if (useleft) {
            if (integer_probe(in.left))
                a = sign_magnitude(in.left);
            else
                ints = false;
        }
        if (ints) {
            signmag b = sign_magnitude(in.right);
            if (subtract) b.neg = !b.neg;  // left - right is left + (-right)
            bool rneg = false;
            UV r = 0;
            if (S_add_magnitudes(a.neg, a.mag, b.neg, b.mag, rneg, r)) {
                store_signed_magnitude(in.targ, rneg, r);
                return binary_result(in.op, in.targ);
            }
        }
    }
    const NV r = float_of(in.right);
    NV result;
    if (!useleft)
        result = subtract ? -r : r;
    else
        result = subtract ? float_of(in.left) - r : float_of(in.left) + r;
    store_nv(in.targ, result);
    return binary_result(in.op, in.targ);
}

// Exact product of two magnitudes; false when it needs more than 64 bits.
bool S_multiply_magnitudes(UV a, UV b, UV& p) {
    const UV ahigh = a >> 32, alow = a & 0xFFFFFFFFu;
    const UV bhigh = b >> 32, blow = b & 0xFFFFFFFFu;
    if (ahigh && bhigh) return false;
    if (!ahigh && !bhigh) {
        p = alow * blow;
        return true;
    }
    // One operand has a high half h and low half x; y < 2^32 is the other.
    const UV h = ahigh ? ahigh : bhigh;
    const UV x = ahigh ? alow : blow;
    const UV y = ahigh ? b : a;
    const UV m = h * y;
    if (m >= (UV(1) << 32)) return false;
    const UV shifted = m << 32;
    p = x * y + shifted;
    return p >= shifted;
}

}  // namespace

// ---------------------------------------------------------------- + - * / % **

extern "C" OP* Zarn_pp_add(void) { return S_add_or_subtract(AMG_ADD, false); }

extern "C" OP* Zarn_pp_subtract(void) { return S_add_or_subtract(AMG_SUBTRACT, true); }

// `$x + CONST` and `$x - CONST`, chosen by the optimiser for the push of
// the lexical before the constant and the op: two signed integers whose
// exact result is a signed integer are added at once, the result stored
// in the op's target as the op stores it; anything else (a float, a
// string, an unsigned integer, magic, a result beyond the signed range)
// takes the reads and the op's general path.
namespace {

// The integer result of a fused op stored the general way and pushed.
[[gnu::noinline]] OP* S_push_integer_stored(const OP* o, SV* targ, IV v) {
    store_iv(targ, v);
    *++ZN_stack_sp = targ;
    return o->next;
}

template <bool subtract>
inline OP* S_lexical_plus_constant() {
    ppfast::integer_operands in;
    IV v;
    if (!ppfast::integer_lexical_and_second(in) ||
        (subtract ? __builtin_sub_overflow(in.left, in.right, &v) : __builtin_add_overflow(in.left, in.right, &v)))
        return Zarn_pp_padsv_const_binop();
    const OP* o = in.binop;
    ZN_op = in.binop;
    SV* targ = pad_target(o);
    if (!ppfast::store_integer_in_place(targ, v)) return S_push_integer_stored(o, targ, v);
    *++ZN_stack_sp = targ;
    return o->next;
}

}  // namespace

extern "C" OP* Zarn_pp_padsv_const_add(void) { return S_lexical_plus_constant<false>(); }
extern "C" OP* Zarn_pp_padsv_const_subtract(void) { return S_lexical_plus_constant<true>(); }

namespace {

[[gnu::noinline]] OP* S_multiply_general();

}  // namespace

extern "C" OP* Zarn_pp_multiply(void) {
    const OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    SV* left = sp[-1];
    SV* right = sp[0];
    if (ppfast::plain_integer(left) && ppfast::plain_integer(right)) {
        IV v;
        if (!__builtin_mul_overflow(SvIVX(left), SvIVX(right), &v)) return S_store_integer_result(o, left, v);
    } else if (NV v; ppfast::float_result(ppfast::float_op::multiply, left, right, v)) {
        return S_store_float_result(o, left, v);
    }
    return S_multiply_general();
}

namespace {

OP* S_multiply_general() {
    if (amagic_binary(AMG_MULT, true)) return ZN_op->next;
    const binary_operands in = S_numeric_operands();
    if (integer_probe(in.right) && integer_probe(in.left)) {
        const signmag a = sign_magnitude(in.left);
        const signmag b = sign_magnitude(in.right);
        UV p = 0;
        if (S_multiply_magnitudes(a.mag, b.mag, p)) {
            store_signed_magnitude(in.targ, a.neg != b.neg, p);
            return binary_result(in.op, in.targ);
        }
    }
    const NV r = float_of(in.right);
    store_nv(in.targ, float_of(in.left) * r);
    return binary_result(in.op, in.targ);
}

[[gnu::noinline]] OP* S_divide_general();

}  // namespace

extern "C" OP* Zarn_pp_divide(void) {
    const OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    SV* left = sp[-1];
    if (NV v; ppfast::float_result(ppfast::float_op::divide, left, sp[0], v)) return S_store_float_result(o, left, v);
    return S_divide_general();
}

namespace {

OP* S_divide_general() {
    if (amagic_binary(AMG_DIV, true)) return ZN_op->next;
    const binary_operands in = S_numeric_operands();
    if (integer_probe(in.right) && integer_probe(in.left)) {
        const signmag b = sign_magnitude(in.right);
        if (b.mag == 0) Zarn_die("Illegal division by zero");
        const signmag a = sign_magnitude(in.left);
        // Integer division only where a double would lose precision, and
        // only when it is exact.
        if (a.mag >= b.mag && a.mag > TWO_POW_53) {
            const UV q = a.mag / b.mag;
            if (q * b.mag == a.mag) {
                store_signed_magnitude(in.targ, a.neg != b.neg, q);
                return binary_result(in.op, in.targ);
            }
        }
    }
    const NV r = float_of(in.right);
    const NV l = float_of(in.left);
    if (r == 0.0) Zarn_die("Illegal division by zero");
    store_nv(in.targ, l / r);
    return binary_result(in.op, in.targ);
}

}  // namespace

namespace {

[[gnu::noinline]] OP* S_modulo_general();

}  // namespace

// A non-negative signed integer modulo a positive one: the remainder as it is.
extern "C" OP* Zarn_pp_modulo(void) {
    const OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    SV* left = sp[-1];
    SV* right = sp[0];
    if (ppfast::plain_integer(left) && ppfast::plain_integer(right) && SvIVX(left) >= 0 && SvIVX(right) > 0)
        return S_store_integer_result(o, left, SvIVX(left) % SvIVX(right));
    return S_modulo_general();
}

namespace {

OP* S_modulo_general() {
    if (amagic_binary(AMG_MOD, true)) return ZN_op->next;
    OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    SV* targ = binary_target(o, sp[-1]);

    // The right operand is settled completely before the left one.
    SV* svr = Zarn_sv_2num(sp[0]);
    bool use_double = false, dright_valid = false;
    bool right_neg, left_neg;
    UV right = 0, left = 0;
    NV dright = 0.0, dleft = 0.0;
    if (integer_probe(svr)) {
        const signmag m = sign_magnitude(svr);
        right_neg = m.neg;
        right = m.mag;
    } else {
        dright = float_of(svr);
        right_neg = dright < 0;
        if (right_neg) dright = -dright;
        if (dright < TWO_POW_64) {
            right = Zarn_cast_uv(dright);
            dright_valid = true;
        } else {
            use_double = true;
        }
    }

    SV* svl = Zarn_sv_2num(ZN_stack_sp[-1]);
    if (integer_probe(svl) && !use_double) {
        const signmag m = sign_magnitude(svl);
        left_neg = m.neg;
        left = m.mag;
    } else {
        dleft = float_of(svl);
        left_neg = dleft < 0;
        if (left_neg) dleft = -dleft;
        if (!use_double) {
            if (dleft < TWO_POW_64) {
                left = Zarn_cast_uv(dleft);
            } else {
                dleft = std::floor(dleft + 0.5);
                use_double = true;
                dright = dright_valid ? std::floor(dright + 0.5) : static_cast<NV>(right);
            }
        }
    }

    if (use_double) {
        if (dright == 0.0) Zarn_die("Illegal modulus zero");
        NV ans = std::fmod(dleft, dright);
        if (left_neg != right_neg && ans != 0.0) ans = dright - ans;
        if (right_neg) ans = -ans;
        store_nv(targ, ans);
    } else {
        if (right == 0) Zarn_die("Illegal modulus zero");
        UV ans = left % right;
        if (left_neg != right_neg && ans != 0) ans = right - ans;
        store_signed_magnitude(targ, right_neg, ans);
    }
    return binary_result(o, targ);
}

}  // namespace

namespace {

// Square-and-multiply, in doubles or in 64-bit integers.
template <typename T>
T S_power(T base, UV power) {
    T result = 1;
    if (power & 1) result *= base;
    while ((power >>= 1) != 0) {
        base *= base;
        if (power & 1) result *= base;
    }
    return result;
}

// Number of significant bits: the smallest k with v < 2^k.
unsigned S_significant_bits(UV v) { return v ? 64 - static_cast<unsigned>(__builtin_clzll(v)) : 0; }

}  // namespace

extern "C" OP* Zarn_pp_pow(void) {
    if (amagic_binary(AMG_POW, true)) return ZN_op->next;
    const binary_operands in = S_numeric_operands();
    if (integer_probe(in.right) && integer_probe(in.left) &&
        (SvIsUV(in.right) || SvIVX(in.right) >= 0)) {
        const UV power = SvUVX(in.right);
        const signmag base = sign_magnitude(in.left);
        if ((base.mag & (base.mag - 1)) == 0) {
            // 0, 1 and powers of two: products stay exact in doubles until
            // they overflow to infinity.
            const NV b = base.neg ? -static_cast<NV>(base.mag) : static_cast<NV>(base.mag);
            store_nv(in.targ, S_power<NV>(b, power));
            return binary_result(in.op, in.targ);
        }
        const unsigned bits = S_significant_bits(base.mag);
        if (power <= 64 / bits) {
            const UV r = S_power<UV>(base.mag, power);
            if (base.neg && (power & 1))
                store_negative(in.targ, r);
            else
                store_uv(in.targ, r);
            return binary_result(in.op, in.targ);
        }
    }
    const NV r = float_of(in.right);
    store_nv(in.targ, std::pow(float_of(in.left), r));
    return binary_result(in.op, in.targ);
}

// ---------------------------------------------------------------- unary minus

namespace {

// Negation of an integer value; false for an unsigned value above 2^63,
// which needs a double.
bool S_negate_integer(SV* targ, SV* sv) {
    if (!SvIsUV(sv)) {
        const IV v = SvIVX(sv);
        if (v == IV_MIN)
            store_uv(targ, UV_2_63);
        else
            store_iv(targ, -v);
        return true;
    }
    const UV u = SvUVX(sv);
    if (u > UV_2_63) return false;
    store_iv(targ, static_cast<IV>(UV(0) - u));
    return true;
}

bool S_is_word_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

}  // namespace

extern "C" OP* Zarn_pp_negate(void) {
    if (amagic_unary(AMG_NEG, true)) return ZN_op->next;
    OP* o = ZN_op;
    SV* targ = pad_target(o);
    SV* sv = Zarn_sv_2num(*ZN_stack_sp);
    const U32 before = SvFLAGS(sv);  // the flags as they were before get-magic
    SvGETMAGIC(sv);

    const bool was_integer =
        (before & SVf_IOK) || (before & (SVp_IOK | SVp_NOK)) == SVp_IOK;
    if (was_integer && S_negate_integer(targ, sv)) return unary_result(o, targ);

    if (SvIOKp(sv) || SvNOKp(sv) || !SvPOKp(sv)) {
        store_nv(targ, -float_of(sv));
        return unary_result(o, targ);
    }

    STRLEN len;
    const char* s = SvPOK(sv) ? SvPVX(sv) : Zarn_sv_2pv_flags(sv, &len, PV_GET_CONST);
    if (S_is_word_start(*s)) {
        Zarn_sv_setpvn(targ, "-", 1);
        Zarn_sv_catsv_flags(targ, sv, SV_GMAGIC);
    } else if (*s == '+' || *s == '-') {
        const char first = *s;
        Zarn_sv_setsv_flags(targ, sv, COPY_ORDINARY);
        char* d = Zarn_sv_pvn_force_flags(targ, &len, 0);
        *d = first == '-' ? '+' : '-';
    } else if (is_utf8_text(sv)) {
        if (integer_probe(sv) && S_negate_integer(targ, sv)) return unary_result(o, targ);
        if (SvNOK(sv)) {
            Zarn_sv_setnv(targ, -SvNVX(sv));
        } else {
            Zarn_sv_setpvn(targ, "-", 1);
            Zarn_sv_catsv_flags(targ, sv, SV_GMAGIC);
        }
    } else {
        if (integer_probe(sv) && S_negate_integer(targ, sv)) return unary_result(o, targ);
        Zarn_sv_setnv(targ, -float_of(sv));
    }
    SvSETMAGIC(targ);
    return unary_result(o, targ);
}

// ---------------------------------------------------------------- ++ and --

namespace {

constexpr U32 PLAIN_INT_MASK = SVf_IVisUV | SVf_READONLY | SVf_IOK | SVf_NOK | SVf_POK;

void S_refuse_unmodifiable(SV* sv) {
    if (SvTYPE(sv) >= SVt_PVAV || isGV_with_GP(sv)) Zarn_die("%s", ZN_no_modify);
}

// Changes the operand in place: the integer slot directly for a plain
// writable integer away from the range limit, else the general routine.
void S_step(SV* sv, bool up) {
    if ((SvFLAGS(sv) & PLAIN_INT_MASK) == SVf_IOK && SvIVX(sv) != (up ? IV_MAX : IV_MIN)) {
        SvIVX(sv) += up ? 1 : -1;
        SvFLAGS(sv) &= ~(SVp_NOK | SVp_POK);
    } else if (up) {
        Zarn_sv_inc(sv);
    } else {
        Zarn_sv_dec(sv);
    }
    SvSETMAGIC(sv);
}

OP* S_pre_step(bool up) {
    OP* o = ZN_op;
    SV* sv = *ZN_stack_sp;
    S_refuse_unmodifiable(sv);
    S_step(sv, up);
    return o->next;
}

OP* S_post_step(bool up) {
    OP* o = ZN_op;
    SV* sv = *ZN_stack_sp;
    S_refuse_unmodifiable(sv);
    SV* targ = pad_target(o);
    if (!sv_copy_plain_number(targ, sv)) Zarn_sv_setsv_flags(targ, sv, COPY_ORDINARY);
    S_step(sv, up);
    // A post-increment of an undefined variable yields 0; post-decrement undef.
    if (up && !SvOK(targ)) Zarn_sv_setiv(targ, 0);
    return unary_result(o, targ);
}

}  // namespace

extern "C" OP* Zarn_pp_preinc(void) { return S_pre_step(true); }
extern "C" OP* Zarn_pp_predec(void) { return S_pre_step(false); }

// `++$x` and `--$x` (and `$x++`, `$x--` in void context) of a lexical,
// chosen by the optimiser for the lexical's push when the step follows it
// on its own run function: a plain writable integer away from the range
// limit, in a scalar without magic, is stepped in place and left on the
// stack as the step leaves it.  Anything else, a run traced by -D and a
// full stack take the push and the step one by one.
namespace {

// The step of the lexical of pad (its push and step op following): the op
// after the step, or null, with nothing done, for anything else.
template <bool up>
inline OP* S_step_in_place(const OP* pad) {
    SV* sv = ZN_curpad[pad->targ];
    SV** sp = ZN_stack_sp;
    const U32 f = SvFLAGS(sv);
    if ((f & (PLAIN_INT_MASK | SVs_MAGIC_MASK)) != SVf_IOK || (f & SVTYPEMASK) > SVt_PVMG ||
        SvIVX(sv) == (up ? IV_MAX : IV_MIN) || ZN_debug || sp == ZN_stack_max)
        return nullptr;
    SvIVX(sv) += up ? 1 : -1;
    SvFLAGS(sv) = f & ~(SVp_NOK | SVp_POK);
    sp[1] = sv;
    ZN_stack_sp = sp + 1;
    return pad->next->next;
}

template <bool up>
inline OP* S_lexical_step() {
    OP* after = S_step_in_place<up>(ZN_op);
    return after ? after : Zarn_pp_padsv();
}

}  // namespace

extern "C" OP* Zarn_pp_padsv_preinc(void) { return S_lexical_step<true>(); }
extern "C" OP* Zarn_pp_padsv_predec(void) { return S_lexical_step<false>(); }

// The nextstate of a statement `++$x` or `--$x` (or a void `$x++`, `$x--`)
// of a lexical, chosen by the optimiser when the lexical's push and the
// step follow it: the statement starts, and when no signal waits (the run
// loop delivers those between ops) the step is taken at once as the
// push's own run function takes it.  Anything else goes on from the push.
namespace {

template <bool up>
inline OP* S_statement_step() {
    const OP* cop = ZN_op;
    statement_start(cCOPx(const_cast<OP*>(cop)));
    OP* pad = cop->next;
    OP* after = ZN_sig_pending ? nullptr : S_step_in_place<up>(pad);
    return after ? after : pad;
}

}  // namespace

extern "C" OP* Zarn_pp_nextstate_padsv_preinc(void) { return S_statement_step<true>(); }
extern "C" OP* Zarn_pp_nextstate_padsv_predec(void) { return S_statement_step<false>(); }

extern "C" OP* Zarn_pp_postinc(void) { return S_post_step(true); }
extern "C" OP* Zarn_pp_postdec(void) { return S_post_step(false); }

// ---------------------------------------------------------------- integer variants
// Operands read as signed 64-bit integers, right first; arithmetic wraps
// modulo 2^64 (computed unsigned).

namespace {

struct integer_operands {
    OP* op;
    SV* targ;
    IV left;
    IV right;
};

// Reads right then left; with left_rule an undefined left in the
// assignment form counts as 0 without being read.
integer_operands S_integer_operands(bool left_rule) {
    OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    SV* left = sp[-1];
    SV* targ = binary_target(o, left);
    const IV r = iv_of(sp[0]);
    IV l = 0;
    if (!left_rule || left_is_read(o, left)) l = iv_of(left);
    return {o, targ, l, r};
}

IV S_wrap(UV v) { return static_cast<IV>(v); }

OP* S_integer_result(const integer_operands& in, IV v) {
    store_iv(in.targ, v);
    return binary_result(in.op, in.targ);
}

}  // namespace

extern "C" OP* Zarn_pp_i_add(void) {
    if (amagic_binary(AMG_ADD, true)) return ZN_op->next;
    const integer_operands in = S_integer_operands(true);
    return S_integer_result(in, S_wrap(static_cast<UV>(in.left) + static_cast<UV>(in.right)));
}

extern "C" OP* Zarn_pp_i_subtract(void) {
    if (amagic_binary(AMG_SUBTRACT, true)) return ZN_op->next;
    const integer_operands in = S_integer_operands(true);
    return S_integer_result(in, S_wrap(static_cast<UV>(in.left) - static_cast<UV>(in.right)));
}

extern "C" OP* Zarn_pp_i_multiply(void) {
    if (amagic_binary(AMG_MULT, true)) return ZN_op->next;
    const integer_operands in = S_integer_operands(false);
    return S_integer_result(in, S_wrap(static_cast<UV>(in.left) * static_cast<UV>(in.right)));
}

extern "C" OP* Zarn_pp_i_divide(void) {
    if (amagic_binary(AMG_DIV, true)) return ZN_op->next;
    OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    SV* targ = binary_target(o, sp[-1]);
    const IV right = iv_of(sp[0]);
    if (right == 0) Zarn_die("Illegal division by zero");
    const IV left = iv_of(ZN_stack_sp[-1]);
    const IV q = right == -1 ? S_wrap(UV(0) - static_cast<UV>(left)) : left / right;
    store_iv(targ, q);
    return binary_result(o, targ);
}

extern "C" OP* Zarn_pp_i_modulo(void) {
    if (amagic_binary(AMG_MOD, true)) return ZN_op->next;
    const integer_operands in = S_integer_operands(false);
    if (in.right == 0) Zarn_die("Illegal modulus zero");
    return S_integer_result(in, in.right == -1 ? 0 : in.left % in.right);
}

extern "C" OP* Zarn_pp_i_negate(void) {
    if (amagic_unary(AMG_NEG, true)) return ZN_op->next;
    OP* o = ZN_op;
    SV* targ = pad_target(o);
    const IV v = iv_of(*ZN_stack_sp);
    store_iv(targ, S_wrap(UV(0) - static_cast<UV>(v)));
    return unary_result(o, targ);
}
