// Numeric functions: int, abs, atan2, sin cos exp log sqrt, rand, srand,
// oct and hex.
#include <cmath>
#include <cstdlib>

#include "ops/pp.h"
#include "base/util.h"
#include "base/util_rt.h"
#include "value/locale.h"

using namespace ppb;

namespace {

// Both limits are powers of two and so exact as doubles. Values strictly between them fit an
// unsigned or a signed 64-bit integer once their fraction is dropped.
constexpr NV TWO_POW_64 = 18446744073709551616.0;
constexpr NV MINUS_TWO_POW_63 = -9223372036854775808.0;

// Operand of int and abs: numeric conversion, and its integer form read at
// once so that the conversion caches it and warns.
SV* S_integer_operand() {
    SV* sv = Zarn_sv_2num(*ZN_stack_sp);
    (void)iv_of(sv);
    return sv;
}

}  // namespace

extern "C" OP* Zarn_pp_int(void) {
    // An overloaded operand has supplied the result already, so nothing below may read or replace
    // the stack top.
    if (amagic_unary(AMG_INT, true)) return ZN_op->next;
    OP* o = ZN_op;
    SV* targ = pad_target(o);
    SV* sv = S_integer_operand();
    if (!SvOK(sv)) {
        // Undefined counts as 0.
        store_uv(targ, 0);
    } else if (SvIOK(sv)) {
        // Integers are copied without going through a double, which would lose digits above 2^53:
        // 9007199254740993 stays exact.
        if (SvIsUV(sv))
            store_uv(targ, SvUVX(sv));
        else
            store_iv(targ, SvIVX(sv));
    } else {
        const NV v = float_of(sv);
        // 3.7 becomes 3 and -3.7 becomes -3, as the casts cut toward zero. 1e20 is beyond 2^64 and
        // stays a double. A NaN fails both comparisons and ends in the last branch.
        if (v >= 0.0) {
            if (v < TWO_POW_64)
                store_uv(targ, Zarn_cast_uv(v));
            else
                store_nv(targ, std::floor(v));
        } else if (v > MINUS_TWO_POW_63) {
            store_iv(targ, Zarn_cast_iv(v));
        } else {
            store_nv(targ, std::ceil(v));  // also NaN
        }
    }
    return unary_result(o, targ);
}

extern "C" OP* Zarn_pp_abs(void) {
    if (amagic_unary(AMG_ABS, true)) return ZN_op->next;
    OP* o = ZN_op;
    SV* targ = pad_target(o);
    SV* sv = S_integer_operand();
    if (!SvOK(sv)) {
        store_uv(targ, 0);
    } else if (SvIOK(sv)) {
        if (SvIsUV(sv)) {
            store_uv(targ, SvUVX(sv));
        } else {
            const IV v = SvIVX(sv);
            // For -5 the unsigned subtraction gives 5. Negating the signed value instead would
            // overflow for the lowest integer.
            if (v >= 0)
                store_iv(targ, v);
            else
                store_uv(targ, UV(0) - static_cast<UV>(v));  // -2^63 gives the unsigned 2^63
        }
    } else {
        const NV v = float_of(sv);
        // Negative zero is not below 0.0, so it is stored unchanged.
        store_nv(targ, v < 0.0 ? -v : v);
    }
    return unary_result(o, targ);
}

extern "C" OP* Zarn_pp_atan2(void) {
    if (amagic_binary(AMG_ATAN2, true)) return ZN_op->next;
    OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    SV* targ = pad_target(o);
    // The top of the stack is the second argument, x, and the value under it is y.
    const NV right = float_of(sp[0]);
    const NV left = float_of(ZN_stack_sp[-1]);
    store_nv(targ, std::atan2(left, right));
    return binary_result(o, targ);
}

// sin, cos, exp, log and sqrt: the op type selects slot, function and domain.
extern "C" OP* Zarn_pp_sin(void) {
    int slot;
    NV (*fn)(NV);
    const char* name = nullptr;  // set for the functions with a domain check
    bool include_zero = false;   // log refuses 0 too
    // The slot has to be known before overloading is tried, so the whole choice is made first. The
    // lambdas give the overloaded std functions one plain pointer type.
    switch (OpTYPE(ZN_op)) {
        case OP_COS: slot = AMG_COS, fn = [](NV v) { return std::cos(v); }; break;
        case OP_EXP: slot = AMG_EXP, fn = [](NV v) { return std::exp(v); }; break;
        case OP_LOG:
            slot = AMG_LOG, fn = [](NV v) { return std::log(v); }, name = "log", include_zero = true;
            break;
        case OP_SQRT: slot = AMG_SQRT, fn = [](NV v) { return std::sqrt(v); }, name = "sqrt"; break;
        default: slot = AMG_SIN, fn = [](NV v) { return std::sin(v); }; break;
    }
    if (amagic_unary(slot, true)) return ZN_op->next;
    OP* o = ZN_op;
    SV* targ = pad_target(o);
    const NV v = float_of(*ZN_stack_sp);
    // sqrt accepts 0 while log refuses it, and also refuses negative zero, which compares equal to
    // 0.
    if (name && (v < 0.0 || (include_zero && v == 0.0))) {  // a NaN passes
        // Puts the numeric locale back to standard so that %g writes the number with a decimal
        // point.
        Zarn_set_numeric_standard();
        Zarn_die("Can't take %s of %g", name, v);
    }
    store_nv(targ, fn(v));
    return unary_result(o, targ);
}

// ---------------------------------------------------------------- rand and srand

namespace {

unsigned S_argument_count(const OP* o) { return o->op_private & 15; }

void S_seed_generator(U32 seed) {
    // The flag set along with the seed keeps rand from seeding again, so a sequence started by
    // srand can be repeated.
    srand48(static_cast<long>(seed));
    ZN_srand_called = true;
}

}  // namespace

extern "C" OP* Zarn_pp_rand(void) {
    OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    NV limit = 1.0;
    if (S_argument_count(o) != 0) {
        limit = float_of(*sp);
        --sp;
    }
    // rand(0) and an argument that converts to 0 behave like rand without one. drand48 gives
    // values from 0 up to but not including 1, so rand(10) stays below 10 and a negative limit
    // gives values from above it up to 0.
    if (limit == 0.0) limit = 1.0;
    if (!ZN_srand_called) S_seed_generator(Zarn_seed());
    SV* targ = pad_target(o);
    store_nv(targ, limit * drand48());
    // Without an argument nothing was popped, so the result may need a new slot.
    sp = stack_extend(sp, 1);
    *++sp = targ;
    ZN_stack_sp = sp;
    return o->next;
}

extern "C" OP* Zarn_pp_srand(void) {
    OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    U32 seed;
    if (S_argument_count(o) != 0) {
        // Only the low 32 bits count: 4294967297 seeds like 1.
        seed = static_cast<U32>(uv_of(*sp));
        --sp;
    } else {
        seed = Zarn_seed();
    }
    S_seed_generator(seed);
    sp = stack_extend(sp, 1);
    *++sp = &ZN_sv_yes;
    ZN_stack_sp = sp;
    return o->next;
}

// ---------------------------------------------------------------- oct and hex

namespace {

bool S_oct_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

extern "C" OP* Zarn_pp_oct(void) {
    OP* o = ZN_op;
    SV* sv = *ZN_stack_sp;
    SV* targ = pad_target(o);
    STRLEN len;
    const char* s = SvPOK(sv) ? (len = SvCUR(sv), SvPVX(sv)) : Zarn_sv_2pv_flags(sv, &len, PV_GET_CONST);
    if (is_utf8_text(sv)) {
        // The downgrade works on a mortal copy, so the operand keeps its encoding and s stays
        // valid until the temporaries are freed.
        SV* copy = Zarn_sv_2mortal(Zarn_newSVsv(sv));
        SvUTF8_on(copy);
        Zarn_sv_utf8_downgrade(copy, false);  // dies on a character above 0xFF
        s = SvPV(copy, len);
    }
    I32 flags = GROK_ALLOW_UNDERSCORES;
    NV result_nv = 0.0;
    UV result;
    if (OpTYPE(o) == OP_HEX) {
        result = Zarn_grok_hex(s, &len, &flags, &result_nv);
    } else {
        while (len && *s && S_oct_space(*s)) ++s, --len;
        // One leading zero is dropped so that the next letter shows the base: "0x1F" gives 31,
        // "0b101" gives 5, and "755", with no prefix, is octal 493. The letter itself is left for
        // the grok function.
        if (len && *s == '0') ++s, --len;
        if (len && *s == 'x')
            result = Zarn_grok_hex(s, &len, &flags, &result_nv);
        else if (len && *s == 'b')
            result = Zarn_grok_bin(s, &len, &flags, &result_nv);
        else
            result = Zarn_grok_oct(s, &len, &flags, &result_nv);
    }
    // When the digits do not fit a UV, the grok function reports it through flags and the value is
    // in result_nv instead.
    if (flags & GROK_OVERFLOWED)
        store_nv(targ, result_nv);
    else
        store_uv(targ, result);
    return unary_result(o, targ);
}
