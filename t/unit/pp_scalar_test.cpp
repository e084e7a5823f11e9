// Run functions of arithmetic, comparison, bit, case, string and numeric
// operators, driven by op records built by hand.
#include <gtest/gtest.h>

#include <crypt.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support.h"
#include "zarn.h"

namespace {

// U63 is the size of IV_MIN and one more than IV_MAX, so it fits a UV but not an IV. U53 marks
// where doubles stop holding every integer: 2^53+1 has no double of its own, so a result that went
// through a double would show up as off by one.
constexpr UV U63 = UV(1) << 63;
constexpr UV U53 = UV(1) << 53;

// These helpers build operands as mortal values, so the tests never release them by hand. A test
// that needs a value with the life of a variable copies it, as the increment test does with
// Zarn_newSVsv.
SV* iv(IV i) { return Zarn_sv_2mortal(Zarn_newSViv(i)); }
SV* uv(UV u) { return Zarn_sv_2mortal(Zarn_newSVuv(u)); }
SV* nv(NV n) { return Zarn_sv_2mortal(Zarn_newSVnv(n)); }
// The length comes from the std::string and not from a terminating zero, so the byte count is
// passed on exactly as the caller built it.
SV* str(const std::string& s) { return Zarn_sv_2mortal(Zarn_newSVpvn(s.data(), s.size())); }
// The argument is already encoded: "\xC3\xA9" is one character, U+00E9, in two bytes. str() with
// the same bytes gives two characters, and several tests depend on that difference.
SV* utf8(const std::string& s) {
    return Zarn_newSVpvn_flags(s.data(), s.size(), SVs_TEMP | SVf_UTF8);
}
SV* undef() { return Zarn_sv_newmortal(); }

// The length comes back through len, so the copy does not stop at a zero byte inside the string. A
// number is given as its text.
std::string bytes(SV* sv) {
    STRLEN len;
    const char* s = SvPV_flags(sv, len, 0);
    return std::string(s, len);
}

// Seventeen significant digits are enough to tell any two different doubles apart, so comparing
// these texts is as strict as comparing the values. Negative zero also stays visible, as "NV:-0"
// against "NV:0".
std::string nvtext(NV n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "NV:%.17g", n);
    return buf;
}

// The public form of a value: "IV:..", "UV:..", "NV:..", "PV:.." (with
// "PVu:" for UTF-8) or "undef".
std::string form(SV* sv) {
    // The order of the tests matters: a value that holds an integer beside a double or a string is
    // reported as the integer. The prefix also tells signed from unsigned storage, so a result of
    // 2^63 must come out as "UV:9223372036854775808".
    if (SvIOK(sv)) return SvIsUV(sv) ? "UV:" + std::to_string(SvUVX(sv)) : "IV:" + std::to_string(SvIVX(sv));
    if (SvNOK(sv)) return nvtext(SvNVX(sv));
    if (SvPOK(sv)) return (SvUTF8(sv) ? "PVu:" : "PV:") + bytes(sv);
    // This comes after the three flag tests, so "other" is left for values that are defined but
    // carry none of those flags.
    if (!SvOK(sv)) return "undef";
    return "other";
}

// Gives every test a small interpreter of its own. SetUp points the interpreter's globals at the
// members below, so those pointers hold just as long as the fixture object. A test builds an op
// record with op(), runs it through run() or run_list(), and reads the result with form() or
// bytes().
class PpB : public ::testing::Test {
  protected:
    // ZN_curcop points here, so a test changes the hints in force for the next op by writing
    // cop.hints; nothing else has to be told.
    COP cop{};
    // Serves as ZN_curpad. Ops made by op() have targ 1, so pad[1] is their target, and a test may
    // put its own value there to control or watch where the result goes.
    SV* pad[4] = {};
    OP after{};  // the op every test op continues with

    void SetUp() override {
        // The interpreter has to be constructed before anything below, since the next statements
        // already allocate a hash, a glob and values.
        zarn_construct(nullptr);
        // The main package with $@, where a caught die leaves its message.
        ZN_defstash = ZN_curstash = Zarn_newHV();
        Zarn_hv_name_set(ZN_defstash, "main", 4, 0);
        ZN_errgv = Zarn_gv_fetchpv("@", GV_ADD, SVt_PV);
        Zarn_gv_add_by_type(ZN_errgv, SVt_NULL);
        cop.stash = ZN_defstash;
        cop.hints = 0;
        // With the standard setting here, ZN_dowarn decides whether the ops warn. It starts at 0,
        // and enable_warnings() turns warnings on for the tests that look at them.
        cop.warnings = COPWARN_special(COPWARN_STD);
        ZN_curcop = &cop;
        ZN_dowarn = 0;
        // Taking p by reference stores the new value in the slot itself. Every slot must be filled
        // before an op runs, because an op may write to its target without checking for null.
        for (SV*& p : pad) p = Zarn_newSV(0);
        ZN_curpad = pad;
    }

    // Builds a record by value, so the caller's variable must live until the op has run. Type and
    // function are separate arguments because one function can serve several types: Zarn_pp_sle
    // runs four comparisons and Zarn_pp_sin five functions, told apart by the type.
    BINOP op(unsigned type, Zarn_ppaddr_t fn, U8 flags = OPf_WANT_SCALAR, U8 priv = 0) {
        BINOP o{};
        OpTYPE_set(&o, type);
        o.ppaddr = fn;
        o.targ = 1;
        o.flags = flags;
        // The meaning of the private bits depends on the op. For substr, index and rand the tests
        // pass the number of arguments, for shifts and complement 1 asks for signed integers, and
        // for repeat OPpREPEAT_DOLIST asks for list repetition.
        o.op_private = priv;
        o.next = &after;
        return o;
    }

    // Runs one op on the operands; returns what it leaves on the stack.
    std::vector<SV*> run_list(BINOP& o, const std::vector<SV*>& args, bool mark = false) {
        // The stack pointer addresses the topmost used slot. Keeping its value from before the
        // push lets the results be found afterwards as everything above base, however many
        // operands the op took off.
        SV** base = ZN_stack_sp;
        // The mark must be pushed before the operands so that it records the slot just below the
        // first one. List repetition needs it to know where its items begin.
        if (mark) push_mark(ZN_stack_sp);
        for (SV* a : args) *++ZN_stack_sp = a;
        // The op usually lives in the caller's loop body: the current op
        // must not keep pointing at it (a later die reads it), also when
        // the op dies.
        struct RestoreOp {
            OP* saved = ZN_op;
            ~RestoreOp() { ZN_op = saved; }
        } restore;
        // An op function takes no arguments: it finds its flags, target and private bits through
        // ZN_op, so this must be set before the call.
        ZN_op = &o;
        OP* next = o.ppaddr();
        // An op that ends normally returns the op to continue with, here the fixture's own record.
        // Another pointer would mean that it branched.
        EXPECT_EQ(next, &after);
        // The pointers are copied out before the stack is reset. For a binary op with operands in
        // base+1 and base+2 and its result in base+1, the range from base+1 to ZN_stack_sp+1 holds
        // one element.
        std::vector<SV*> out(base + 1, ZN_stack_sp + 1);
        ZN_stack_sp = base;
        return out;
    }
    // For ops that must leave exactly one value. With an empty result the expectation fails and
    // nullptr is returned, so out[0] is not read from an empty vector.
    SV* run(BINOP& o, const std::vector<SV*>& args, bool mark = false) {
        std::vector<SV*> out = run_list(o, args, mark);
        EXPECT_EQ(out.size(), 1u);
        return out.empty() ? nullptr : out[0];
    }

    // The tests compare just the beginning of the returned message, so text that follows the
    // expected words does not matter.
    std::string die_message(const std::function<void()>& f) { return zarn_test_die_message(f); }
    // Returns what f wrote to stderr. The op's result therefore has to leave the lambda through a
    // captured variable, as the callers do.
    std::string warnings(const std::function<void()>& f) { return zarn_test_stderr_of(f); }

    void enable_warnings() { ZN_dowarn = DOWARN_SWITCH; }
};

// ---------------------------------------------------------------- arithmetic

struct BinaryCase {
    const char* name;
    unsigned type;
    Zarn_ppaddr_t fn;
    // Operands are given as functions so that each run gets new values. An op may change an
    // operand, for instance by caching the number it read from a string, and a shared value would
    // carry that into the next run.
    std::function<SV*()> left, right;
    std::string expect;
};

// A sum, difference or product stays an integer as long as an IV or a UV can hold it. IV_MAX + 1
// is 2^63 and becomes a UV, (2^32-1)(2^32+1) is 2^64-1 and still fits, and 2^32 * 2^32 is 2^64 and
// becomes a double. On the negative side -2^32 * 2^31 is exactly IV_MIN, while IV_MIN - 1 leaves
// the range.
TEST_F(PpB, ArithmeticKeepsIntegersExactAndFallsBackToDoubles) {
    // Division gives an integer for a large dividend that divides evenly, such as (2^53+1)/3, but
    // 10/5 is the double 2. The modulus takes the sign of the right operand: -7 % 3 is 2, and 7 %
    // -3 is -2. Powers of a power of two come out as doubles even where an integer would fit, as 2
    // ** 62 shows; 3 ** 32 is an integer, and 7 ** 22 is a double although it is below IV_MAX.
    const BinaryCase cases[] = {
        {"IV_MAX + 1", OP_ADD, Zarn_pp_add, [] { return iv(IV_MAX); }, [] { return iv(1); }, "UV:9223372036854775808"},
        {"UV_MAX + 1", OP_ADD, Zarn_pp_add, [] { return uv(UV_MAX); }, [] { return iv(1); }, nvtext(18446744073709551616.0)},
        {"UV_MAX - 1", OP_SUBTRACT, Zarn_pp_subtract, [] { return uv(UV_MAX); }, [] { return iv(1); }, "UV:18446744073709551614"},
        {"IV_MIN - 1", OP_SUBTRACT, Zarn_pp_subtract, [] { return iv(IV_MIN); }, [] { return iv(1); }, nvtext(-9223372036854775809.0)},
        {"-IV_MAX - 1", OP_SUBTRACT, Zarn_pp_subtract, [] { return iv(-IV_MAX); }, [] { return iv(1); }, "IV:" + std::to_string(IV_MIN)},
        {"3 - 5", OP_SUBTRACT, Zarn_pp_subtract, [] { return iv(3); }, [] { return iv(5); }, "IV:-2"},
        {"'3' + 4", OP_ADD, Zarn_pp_add, [] { return str("3"); }, [] { return iv(4); }, "IV:7"},
        {"'3.5' + 1", OP_ADD, Zarn_pp_add, [] { return str("3.5"); }, [] { return iv(1); }, nvtext(4.5)},
        {"(2^32-1)(2^32+1)", OP_MULTIPLY, Zarn_pp_multiply, [] { return uv(0xFFFFFFFFu); }, [] { return uv(0x100000001u); }, "UV:18446744073709551615"},
        {"2^32 * 2^32", OP_MULTIPLY, Zarn_pp_multiply, [] { return uv(1ull << 32); }, [] { return uv(1ull << 32); }, nvtext(18446744073709551616.0)},
        {"-2^32 * 2^31", OP_MULTIPLY, Zarn_pp_multiply, [] { return iv(-(IV(1) << 32)); }, [] { return iv(IV(1) << 31); }, "IV:" + std::to_string(IV_MIN)},
        {"2^33 * 2^31", OP_MULTIPLY, Zarn_pp_multiply, [] { return uv(1ull << 33); }, [] { return uv(1ull << 31); }, nvtext(18446744073709551616.0)},
        {"(2^53+1)/1", OP_DIVIDE, Zarn_pp_divide, [] { return uv(U53 + 1); }, [] { return iv(1); }, "IV:9007199254740993"},
        {"(2^53+1)/3", OP_DIVIDE, Zarn_pp_divide, [] { return uv(U53 + 1); }, [] { return iv(3); }, "IV:3002399751580331"},
        {"-(2^53+2)/2", OP_DIVIDE, Zarn_pp_divide, [] { return iv(-IV(U53 + 2)); }, [] { return iv(2); }, "IV:-4503599627370497"},
        {"(2^53+1)/2", OP_DIVIDE, Zarn_pp_divide, [] { return uv(U53 + 1); }, [] { return iv(2); }, nvtext(9007199254740993.0 / 2)},
        {"10/5", OP_DIVIDE, Zarn_pp_divide, [] { return iv(10); }, [] { return iv(5); }, nvtext(2)},
        {"7/2", OP_DIVIDE, Zarn_pp_divide, [] { return iv(7); }, [] { return iv(2); }, nvtext(3.5)},
        {"-7 % 3", OP_MODULO, Zarn_pp_modulo, [] { return iv(-7); }, [] { return iv(3); }, "IV:2"},
        {"7 % -3", OP_MODULO, Zarn_pp_modulo, [] { return iv(7); }, [] { return iv(-3); }, "IV:-2"},
        {"-7 % -3", OP_MODULO, Zarn_pp_modulo, [] { return iv(-7); }, [] { return iv(-3); }, "IV:-1"},
        {"7.5 % 2", OP_MODULO, Zarn_pp_modulo, [] { return nv(7.5); }, [] { return iv(2); }, "IV:1"},
        {"UV_MAX % 10", OP_MODULO, Zarn_pp_modulo, [] { return uv(UV_MAX); }, [] { return iv(10); }, "IV:5"},
        {"1e30 % 7", OP_MODULO, Zarn_pp_modulo, [] { return nv(1e30); }, [] { return iv(7); }, nvtext(std::fmod(std::floor(1e30 + 0.5), 7.0))},
        {"-1e30 % 7", OP_MODULO, Zarn_pp_modulo, [] { return nv(-1e30); }, [] { return iv(7); }, nvtext(7.0 - std::fmod(std::floor(1e30 + 0.5), 7.0))},
        {"2 ** 64", OP_POW, Zarn_pp_pow, [] { return iv(2); }, [] { return iv(64); }, nvtext(18446744073709551616.0)},
        {"2 ** 62", OP_POW, Zarn_pp_pow, [] { return iv(2); }, [] { return iv(62); }, nvtext(4611686018427387904.0)},
        {"2 ** -1", OP_POW, Zarn_pp_pow, [] { return iv(2); }, [] { return iv(-1); }, nvtext(0.5)},
        {"-2 ** 3", OP_POW, Zarn_pp_pow, [] { return iv(-2); }, [] { return iv(3); }, nvtext(-8)},
        {"-2 ** 63", OP_POW, Zarn_pp_pow, [] { return iv(-2); }, [] { return iv(63); }, nvtext(-9223372036854775808.0)},
        {"3 ** 2", OP_POW, Zarn_pp_pow, [] { return iv(3); }, [] { return iv(2); }, "IV:9"},
        {"3 ** 32", OP_POW, Zarn_pp_pow, [] { return iv(3); }, [] { return iv(32); }, "IV:1853020188851841"},
        {"-3 ** 3", OP_POW, Zarn_pp_pow, [] { return iv(-3); }, [] { return iv(3); }, "IV:-27"},
        {"7 ** 22", OP_POW, Zarn_pp_pow, [] { return iv(7); }, [] { return iv(22); }, nvtext(std::pow(7.0, 22.0))},
        {"1.5 ** 2", OP_POW, Zarn_pp_pow, [] { return nv(1.5); }, [] { return iv(2); }, nvtext(std::pow(1.5, 2.0))},
        // Integer variants: 64-bit wrap-around.
        {"i: UV_MAX + 0", OP_I_ADD, Zarn_pp_i_add, [] { return uv(UV_MAX); }, [] { return iv(0); }, "IV:-1"},
        {"i: IV_MAX + 1", OP_I_ADD, Zarn_pp_i_add, [] { return iv(IV_MAX); }, [] { return iv(1); }, "IV:" + std::to_string(IV_MIN)},
        {"i: IV_MIN - 1", OP_I_SUBTRACT, Zarn_pp_i_subtract, [] { return iv(IV_MIN); }, [] { return iv(1); }, "IV:" + std::to_string(IV_MAX)},
        {"i: IV_MAX * 2", OP_I_MULTIPLY, Zarn_pp_i_multiply, [] { return iv(IV_MAX); }, [] { return iv(2); }, "IV:-2"},
        {"i: IV_MIN / -1", OP_I_DIVIDE, Zarn_pp_i_divide, [] { return iv(IV_MIN); }, [] { return iv(-1); }, "IV:" + std::to_string(IV_MIN)},
        {"i: 7 / 2", OP_I_DIVIDE, Zarn_pp_i_divide, [] { return iv(7); }, [] { return iv(2); }, "IV:3"},
        {"i: -7 % 3", OP_I_MODULO, Zarn_pp_i_modulo, [] { return iv(-7); }, [] { return iv(3); }, "IV:-1"},
        {"i: IV_MIN % -1", OP_I_MODULO, Zarn_pp_i_modulo, [] { return iv(IV_MIN); }, [] { return iv(-1); }, "IV:0"},
    };
    // The rows marked "i:" work on signed 64-bit values. UV_MAX is read as -1, IV_MAX * 2 is
    // 2^64-2 and wraps to -2, and the remainder follows the left operand, so -7 % 3 is -1 here.
    // IV_MIN / -1 and IV_MIN % -1 need care because the plain C++ division overflows.
    for (const BinaryCase& c : cases) {
        BINOP o = op(c.type, c.fn);
        // The text is taken at once, before the next case can write to the same pad target.
        EXPECT_EQ(form(run(o, {c.left(), c.right()})), c.expect) << c.name;
    }
}

// The divisor counts as zero after conversion, not as written. Negative zero is refused like 0,
// and the modulus of 5 by 0.5 dies because 0.5 becomes the integer 0. The same holds for 1e30 %
// 0.2, where the left operand is too large for an integer.
TEST_F(PpB, DivisionAndModulusByZeroDie) {
    const BinaryCase cases[] = {
        {"1 / 0", OP_DIVIDE, Zarn_pp_divide, [] { return iv(1); }, [] { return iv(0); }, "Illegal division by zero"},
        {"1 / 0.0", OP_DIVIDE, Zarn_pp_divide, [] { return iv(1); }, [] { return nv(-0.0); }, "Illegal division by zero"},
        {"5 % 0.5", OP_MODULO, Zarn_pp_modulo, [] { return iv(5); }, [] { return nv(0.5); }, "Illegal modulus zero"},
        {"1e30 % 0.2", OP_MODULO, Zarn_pp_modulo, [] { return nv(1e30); }, [] { return nv(0.2); }, "Illegal modulus zero"},
        {"i: 1 / 0", OP_I_DIVIDE, Zarn_pp_i_divide, [] { return iv(1); }, [] { return iv(0); }, "Illegal division by zero"},
        {"i: 1 % 0", OP_I_MODULO, Zarn_pp_i_modulo, [] { return iv(1); }, [] { return iv(0); }, "Illegal modulus zero"},
    };
    for (const BinaryCase& c : cases) {
        BINOP o = op(c.type, c.fn);
        const std::string msg = die_message([&] { run(o, {c.left(), c.right()}); });
        // Compares as many characters as the expected text has. If nothing died and the message is
        // empty, the comparison fails.
        EXPECT_EQ(msg.substr(0, std::strlen(c.expect.c_str())), c.expect) << c.name;
    }
}

// In the form "$x op= 5" an undefined $x acts as 0. Add, subtract, or and xor accept that
// silently, giving 5, -5, 5 and 5. Multiply and bitwise and also use 0 but warn about the
// undefined value.
TEST_F(PpB, AssignmentFormReadsAnUndefinedLeftOnlyWhereItMust) {
    enable_warnings();
    struct Case {
        unsigned type;
        Zarn_ppaddr_t fn;
        std::string expect;
        bool warns;
    } cases[] = {
        {OP_ADD, Zarn_pp_add, "IV:5", false},
        {OP_SUBTRACT, Zarn_pp_subtract, "IV:-5", false},
        {OP_I_ADD, Zarn_pp_i_add, "IV:5", false},
        {OP_MULTIPLY, Zarn_pp_multiply, nvtext(0), true},
        {OP_BIT_OR, Zarn_pp_bit_or, "IV:5", false},
        {OP_BIT_XOR, Zarn_pp_bit_or, "IV:5", false},
        {OP_BIT_AND, Zarn_pp_bit_and, "IV:0", true},
    };
    for (const Case& c : cases) {
        SV* var = undef();
        // OPf_STACKED marks the assignment form: the result goes into the left operand instead of
        // the pad target. That is why the result is expected to be the very pointer var.
        BINOP o = op(c.type, c.fn, OPf_WANT_SCALAR | OPf_STACKED);
        SV* result = nullptr;
        const std::string err = warnings([&] { result = run(o, {var, iv(5)}); });
        EXPECT_EQ(result, var) << ZN_op_name[c.type];
        EXPECT_EQ(form(var), c.expect) << ZN_op_name[c.type];
        // Checks both directions: a missing warning fails, and so does a warning from an op that
        // should be silent.
        EXPECT_EQ(err.find("uninitialized") != std::string::npos, c.warns) << ZN_op_name[c.type] << err;
    }
}

// A string that does not start like a number gets a minus in front, and a leading sign is swapped:
// "foo" gives "-foo", and "-foo" gives "+foo". "+3" also stays a string, while "7" turns into the
// integer -7 and "12abc" into the double -12.
TEST_F(PpB, NegationOfNumbersAndStrings) {
    struct Case {
        std::function<SV*()> arg;
        std::string expect;
    } cases[] = {
        {[] { return iv(5); }, "IV:-5"},
        {[] { return iv(IV_MIN); }, "UV:9223372036854775808"},
        {[] { return uv(U63); }, "IV:" + std::to_string(IV_MIN)},
        {[] { return uv(UV_MAX); }, nvtext(-18446744073709551615.0)},
        {[] { return nv(1.5); }, nvtext(-1.5)},
        {[] { return str("foo"); }, "PV:-foo"},
        {[] { return str("-foo"); }, "PV:+foo"},
        {[] { return str("+foo"); }, "PV:-foo"},
        {[] { return str("+3"); }, "PV:-3"},
        {[] { return str("12abc"); }, nvtext(-12)},
        {[] { return str("7"); }, "IV:-7"},
        {[] { return utf8("\xC3\xA9t\xC3\xA9"); }, "PVu:-\xC3\xA9t\xC3\xA9"},
    };
    // The integer rows sit on the edges of the range. Negating IV_MIN needs the UV 2^63, negating
    // the UV 2^63 gives IV_MIN again, and -UV_MAX fits neither type and becomes a double.
    for (const Case& c : cases) {
        BINOP o = op(OP_NEGATE, Zarn_pp_negate);
        SV* arg = c.arg();
        EXPECT_EQ(form(run(o, {arg})), c.expect) << bytes(arg);
    }
    // The integer variant has no unsigned result to move to, so negating IV_MIN wraps round to
    // IV_MIN itself.
    BINOP i = op(OP_I_NEGATE, Zarn_pp_i_negate);
    EXPECT_EQ(form(run(i, {iv(IV_MIN)})), "IV:" + std::to_string(IV_MIN));
}

// Each case checks the value the op returns and the variable afterwards. Postincrement of undef
// returns 0, but postdecrement returns undef. A string of letters counts up as text: in "az" the z
// wraps to a and carries into the a before it, giving "ba".
TEST_F(PpB, IncrementAndDecrement) {
    struct Case {
        Zarn_ppaddr_t fn;
        unsigned type;
        std::function<SV*()> var;
        std::string result, after;
    } cases[] = {
        {Zarn_pp_preinc, OP_PREINC, [] { return iv(5); }, "IV:6", "IV:6"},
        {Zarn_pp_preinc, OP_PREINC, [] { return iv(IV_MAX); }, "UV:9223372036854775808", "UV:9223372036854775808"},
        {Zarn_pp_predec, OP_PREDEC, [] { return iv(IV_MIN); }, nvtext(-9223372036854775809.0), nvtext(-9223372036854775809.0)},
        {Zarn_pp_postinc, OP_POSTINC, [] { return undef(); }, "IV:0", "IV:1"},
        {Zarn_pp_postdec, OP_POSTDEC, [] { return undef(); }, "undef", "IV:-1"},
        {Zarn_pp_postinc, OP_POSTINC, [] { return str("az"); }, "PV:az", "PV:ba"},
        {Zarn_pp_postdec, OP_POSTDEC, [] { return iv(3); }, "IV:3", "IV:2"},
    };
    for (const Case& c : cases) {
        SV* var = Zarn_newSVsv(c.var());  // a variable, not a temporary
        BINOP o = op(c.type, c.fn);
        SV* result = run(o, {var});
        EXPECT_EQ(form(result), c.result) << ZN_op_name[c.type];
        EXPECT_EQ(form(var), c.after) << ZN_op_name[c.type];
    }
    // An array or a hash is not a scalar that can be counted up, so the op must refuse it with the
    // message about read-only values.
    for (SV* bad : {Zarn_sv_2mortal(Zarn_newSV_type(SVt_PVAV)), Zarn_sv_2mortal(Zarn_newSV_type(SVt_PVHV))}) {
        BINOP o = op(OP_PREINC, Zarn_pp_preinc);
        // rfind with position 0 can match at the very start and nowhere else, so a result of 0
        // means "starts with". The other tests of messages use the same form.
        EXPECT_EQ(die_message([&] { run(o, {bad}); }).rfind(ZN_no_modify, 0), 0u);
    }
}

// ---------------------------------------------------------------- comparisons

TEST_F(PpB, NumericComparisonsAreExactOverBothIntegerRanges) {
    // References compare by the address of what they point to. Both arrays exist through the whole
    // test, so their addresses differ and stay fixed, and the expected order of the last case is
    // worked out from them at run time.
    SV* array = Zarn_sv_2mortal(Zarn_newSV_type(SVt_PVAV));
    SV* other = Zarn_sv_2mortal(Zarn_newSV_type(SVt_PVAV));
    struct Case {
        const char* name;
        std::function<SV*()> left, right;
        // Expected truth of < > <= >= == != and the <=> result.
        const char* rel;
        std::string ncmp;
    } cases[] = {
        {"UV_MAX vs -1", [] { return uv(UV_MAX); }, [] { return iv(-1); }, "010101", "IV:1"},
        {"-1 vs UV_MAX", [] { return iv(-1); }, [] { return uv(UV_MAX); }, "101001", "IV:-1"},
        {"2^53+1 vs 2^53", [] { return uv(U53 + 1); }, [] { return uv(U53); }, "010101", "IV:1"},
        {"'10' vs 9.5", [] { return str("10"); }, [] { return nv(9.5); }, "010101", "IV:1"},
        {"NaN vs 1", [] { return nv(NAN); }, [] { return iv(1); }, "000001", "undef"},
        {"same ref", [&] { return Zarn_sv_2mortal(Zarn_newRV(array)); }, [&] { return Zarn_sv_2mortal(Zarn_newRV(array)); }, "001110", "IV:0"},
        {"different refs", [&] { return Zarn_sv_2mortal(Zarn_newRV(array)); }, [&] { return Zarn_sv_2mortal(Zarn_newRV(other)); },
         array < other ? "101001" : "010101", array < other ? "IV:-1" : "IV:1"},
    };
    // The order of this table must match the digits in rel. For "010101" the second, fourth and
    // sixth digits are set, so >, >= and != hold. NaN has "000001": nothing but != is true, and
    // <=> gives undef.
    const struct {
        unsigned type;
        Zarn_ppaddr_t fn;
    } ops[] = {{OP_LT, Zarn_pp_lt}, {OP_GT, Zarn_pp_gt}, {OP_LE, Zarn_pp_le},
               {OP_GE, Zarn_pp_ge}, {OP_EQ, Zarn_pp_eq}, {OP_NE, Zarn_pp_ne}};
    // Comparing through doubles would break several cases: 2^53+1 and 2^53 round to the same
    // double. Comparing raw bits would break others, since UV_MAX and -1 have the same 64 bits.
    for (const Case& c : cases) {
        for (int i = 0; i < 6; ++i) {
            BINOP o = op(ops[i].type, ops[i].fn);
            SV* r = run(o, {c.left(), c.right()});
            // Compares pointers, not truth: the op must push the shared yes or no value itself.
            EXPECT_EQ(r, c.rel[i] == '1' ? &ZN_sv_yes : &ZN_sv_no) << c.name << " " << ZN_op_name[ops[i].type];
        }
        BINOP o = op(OP_NCMP, Zarn_pp_ncmp);
        EXPECT_EQ(form(run(o, {c.left(), c.right()})), c.ncmp) << c.name;
    }
    // Under the integer hint the same bit patterns are equal.
    BINOP ieq = op(OP_I_EQ, Zarn_pp_i_eq);
    EXPECT_EQ(run(ieq, {uv(UV_MAX), iv(-1)}), &ZN_sv_yes);
    BINOP incmp = op(OP_I_NCMP, Zarn_pp_i_ncmp);
    // Read as signed, UV_MAX is -1 and therefore less than 0; the ordinary comparison would give
    // 1.
    EXPECT_EQ(form(run(incmp, {uv(UV_MAX), iv(0)})), "IV:-1");
}

// The cmp column holds the expected sign, and every operator's truth is derived from it. "10"
// sorts before "9" because the text is compared, the number 12 equals the string "12", and the
// byte E9 equals its two-byte UTF-8 form because characters are compared, not bytes.
TEST_F(PpB, StringComparisons) {
    struct Case {
        std::function<SV*()> left, right;
        int cmp;
    } cases[] = {
        {[] { return str("abc"); }, [] { return str("abd"); }, -1},
        {[] { return str("a"); }, [] { return str(""); }, 1},
        {[] { return str("10"); }, [] { return str("9"); }, -1},
        {[] { return str("\xE9"); }, [] { return utf8("\xC3\xA9"); }, 0},
        {[] { return iv(12); }, [] { return str("12"); }, 0},
    };
    const struct {
        unsigned type;
        Zarn_ppaddr_t fn;
        // Derives the expected truth from the sign. The four ordering operators share one
        // function, so this also checks that it tells them apart by op type.
        std::function<bool(int)> holds;
    } ops[] = {
        {OP_SLT, Zarn_pp_sle, [](int c) { return c < 0; }},  {OP_SGT, Zarn_pp_sle, [](int c) { return c > 0; }},
        {OP_SLE, Zarn_pp_sle, [](int c) { return c <= 0; }}, {OP_SGE, Zarn_pp_sle, [](int c) { return c >= 0; }},
        {OP_SEQ, Zarn_pp_seq, [](int c) { return c == 0; }}, {OP_SNE, Zarn_pp_sne, [](int c) { return c != 0; }},
    };
    for (const Case& c : cases) {
        for (const auto& k : ops) {
            BINOP o = op(k.type, k.fn);
            SV* l = c.left();
            EXPECT_EQ(run(o, {l, c.right()}), k.holds(c.cmp) ? &ZN_sv_yes : &ZN_sv_no)
                << bytes(l) << " " << ZN_op_name[k.type];
        }
        BINOP o = op(OP_SCMP, Zarn_pp_scmp);
        // The sign must come back as exactly -1, 0 or 1, not as some byte difference.
        EXPECT_EQ(form(run(o, {c.left(), c.right()})), "IV:" + std::to_string(c.cmp));
    }
}

// ---------------------------------------------------------------- bits, not, repetition

TEST_F(PpB, BitOperatorsChooseNumbersOrStrings) {
    // Reading this string as a number once marks it as numeric, and the bit operators then treat
    // it as one. So "12" ^ "3" with this value is 12 ^ 3 = 15, although both operands began as
    // strings.
    SV* used_as_number = str("3");
    (void)Zarn_sv_2iv_flags(used_as_number, 0);
    struct Case {
        const char* name;
        unsigned type;
        Zarn_ppaddr_t fn;
        // With 1 the op works on signed values. -8 >> 1 is then -4; without it the operand is
        // 2^64-8 and the result is 2^63-4, or 9223372036854775804.
        U8 priv;
        std::function<SV*()> left, right;
        std::string expect;
    } cases[] = {
        {"'12' | '3'", OP_BIT_OR, Zarn_pp_bit_or, 0, [] { return str("12"); }, [] { return str("3"); }, "PV:32"},
        {"12 | '3'", OP_BIT_OR, Zarn_pp_bit_or, 0, [] { return iv(12); }, [] { return str("3"); }, "IV:15"},
        {"'12' ^ numeric '3'", OP_BIT_XOR, Zarn_pp_bit_or, 0, [] { return str("12"); }, [&] { return used_as_number; }, "IV:15"},
        {"-1 & 255", OP_BIT_AND, Zarn_pp_bit_and, 0, [] { return iv(-1); }, [] { return iv(255); }, "IV:255"},
        {"i: -8 & -1", OP_BIT_AND, Zarn_pp_bit_and, 1, [] { return iv(-8); }, [] { return iv(-1); }, "IV:-8"},
        {"1 << 64", OP_LEFT_SHIFT, Zarn_pp_left_shift, 0, [] { return iv(1); }, [] { return iv(64); }, "IV:1"},
        {"1 << 63", OP_LEFT_SHIFT, Zarn_pp_left_shift, 0, [] { return iv(1); }, [] { return iv(63); }, "UV:9223372036854775808"},
        {"1 << -1", OP_LEFT_SHIFT, Zarn_pp_left_shift, 0, [] { return iv(1); }, [] { return iv(-1); }, "UV:9223372036854775808"},
        {"-8 >> 1", OP_RIGHT_SHIFT, Zarn_pp_right_shift, 0, [] { return iv(-8); }, [] { return iv(1); }, "IV:9223372036854775804"},
        {"i: -8 >> 1", OP_RIGHT_SHIFT, Zarn_pp_right_shift, 1, [] { return iv(-8); }, [] { return iv(1); }, "IV:-4"},
        {"i: 1 << 63", OP_LEFT_SHIFT, Zarn_pp_left_shift, 1, [] { return iv(1); }, [] { return iv(63); }, "IV:" + std::to_string(IV_MIN)},
    };
    // Two plain strings combine byte by byte: in "12" | "3", 0x31 | 0x33 is "3" and the unmatched
    // "2" is kept, giving "32". A number on either side makes it arithmetic. Shift counts wrap at
    // 64, so 1 << 64 shifts by 0 and 1 << -1 shifts by 63.
    for (const Case& c : cases) {
        BINOP o = op(c.type, c.fn, OPf_WANT_SCALAR, c.priv);
        EXPECT_EQ(form(run(o, {c.left(), c.right()})), c.expect) << c.name;
    }
}

// Strings are complemented character by character: "ab" is 0x61 0x62 and becomes 0x9E 0x9D. UTF-8
// text whose characters are all below 0x100 gives a byte string, so U+00E9 becomes the single byte
// 0x16.
TEST_F(PpB, ComplementOfNumbersAndStrings) {
    struct Case {
        U8 priv;
        std::function<SV*()> arg;
        std::string expect;
    } cases[] = {
        {0, [] { return iv(0); }, "UV:18446744073709551615"},
        {1, [] { return iv(0); }, "IV:-1"},
        {0, [] { return str("ab"); }, "PV:\x9E\x9D"},
        {0, [] { return str("abcdefghijklmnopq"); }, [] {
             // Works out the expected bytes one at a time. Seventeen bytes are not a whole number
             // of 8-byte words, so code that goes a word at a time must also get the leftover byte
             // right.
             std::string s = "abcdefghijklmnopq";
             for (char& ch : s) ch = static_cast<char>(~ch);
             return "PV:" + s;
         }()},
        {0, [] { return utf8("\xC3\xA9" "a"); }, "PV:\x16\x9E"},  // all characters below 0x100
    };
    for (const Case& c : cases) {
        BINOP o = op(OP_COMPLEMENT, Zarn_pp_complement, OPf_WANT_SCALAR, c.priv);
        EXPECT_EQ(form(run(o, {c.arg()})), c.expect);
    }
    // A character above 0xFF: each character becomes the UTF-8 form of its
    // 64-bit complement.
    BINOP o = op(OP_COMPLEMENT, Zarn_pp_complement);
    // The two bytes encode U+0100. Its complement, 0xFFFFFFFFFFFFFEFF, lies far outside Unicode,
    // so decoding it below needs UTF8_ACCEPT_ANY_VALUE.
    SV* r = run(o, {utf8("\xC4\x80")});
    ASSERT_TRUE(SvUTF8(r));
    STRLEN len;
    const U8* s = reinterpret_cast<const U8*>(SvPV_flags(r, len, 0));
    STRLEN clen = 0;
    EXPECT_EQ(Zarn_utf8n_to_uvuni(s, len, &clen, UTF8_ACCEPT_ANY_VALUE), ~UV(0x100));
    // The decoded character takes up the whole string, so one input character gave one output
    // character.
    EXPECT_EQ(clen, len);
}

// False are undef, the empty string, "0" and a numeric zero. "00" is true although its number is
// 0, because a string is judged by its text, and NaN is true because it is not zero.
TEST_F(PpB, LogicalNot) {
    struct Case {
        std::function<SV*()> arg;
        bool negated;
    } cases[] = {
        {[] { return str("0"); }, true},  {[] { return str("00"); }, false}, {[] { return str(""); }, true},
        {[] { return nv(0.0); }, true},   {[] { return nv(NAN); }, false},   {[] { return undef(); }, true},
        {[] { return iv(-1); }, false},
    };
    for (const Case& c : cases) {
        BINOP o = op(OP_NOT, Zarn_pp_not);
        EXPECT_EQ(run(o, {c.arg()}), c.negated ? &ZN_sv_yes : &ZN_sv_no);
    }
}

// The count is cut to an integer, so 2.9 repeats twice, and a string count is read as a number.
// Zero and negative counts give a defined empty string, not undef.
TEST_F(PpB, StringRepetition) {
    struct Case {
        std::function<SV*()> count;
        std::string expect;
    } cases[] = {
        {[] { return iv(3); }, "PV:ababab"}, {[] { return iv(0); }, "PV:"},     {[] { return iv(-1); }, "PV:"},
        {[] { return nv(2.9); }, "PV:abab"}, {[] { return iv(1); }, "PV:ab"},   {[] { return str("2"); }, "PV:abab"},
    };
    for (const Case& c : cases) {
        BINOP o = op(OP_REPEAT, Zarn_pp_repeat);
        EXPECT_EQ(form(run(o, {str("ab"), c.count()})), c.expect);
    }
    // Three bytes times IV_MAX exceeds 64 bits. The op has to notice this before it allocates,
    // since a wrapped size would be too small for the data.
    BINOP big = op(OP_REPEAT, Zarn_pp_repeat);
    EXPECT_EQ(die_message([&] { run(big, {str("abc"), iv(IV_MAX)}); }).rfind("Out of memory during string extend", 0), 0u);
}

// The operands are the items above the mark, with the count on top. The expected vector holds the
// same pointers again and again, so the items are repeated, not copied.
TEST_F(PpB, ListRepetition) {
    SV* a = str("a");
    SV* b = str("b");
    BINOP list = op(OP_REPEAT, Zarn_pp_repeat, OPf_WANT_LIST, OPpREPEAT_DOLIST);
    std::vector<SV*> out = run_list(list, {a, b, iv(3)}, true);
    EXPECT_EQ(out, (std::vector<SV*>{a, b, a, b, a, b}));
    EXPECT_TRUE(run_list(list, {a, b, iv(0)}, true).empty());

    // In scalar context the list form repeats its last item alone, so a, b with count 3 give "bbb"
    // and not "ababab".
    BINOP scalar = op(OP_REPEAT, Zarn_pp_repeat, OPf_WANT_SCALAR, OPpREPEAT_DOLIST);
    EXPECT_EQ(form(run(scalar, {a, b, iv(3)}, true)), "PV:bbb");

    // The product is tested before it is formed: 4 items x 2^62 must not wrap to 0.
    EXPECT_EQ(die_message([&] { run_list(list, {a, b, a, b, iv(IV(1) << 62)}, true); })
                  .rfind("Out of memory during list extend", 0),
              0u);
}

// ---------------------------------------------------------------- numeric functions

TEST_F(PpB, IntAndAbs) {
    // Int cuts toward zero and prefers an integer result. 1e19 is above IV_MAX but fits a UV, 1e20
    // is above UV_MAX and stays a double, and so does -1e19, which is below IV_MIN. Int of -0.5 is
    // a plain 0, without a negative zero. The size of IV_MIN is 2^63, so abs returns it as a UV.
    struct Case {
        unsigned type;
        Zarn_ppaddr_t fn;
        std::function<SV*()> arg;
        std::string expect;
    } cases[] = {
        {OP_INT, Zarn_pp_int, [] { return nv(-0.5); }, "IV:0"},
        {OP_INT, Zarn_pp_int, [] { return nv(9.99); }, "IV:9"},
        {OP_INT, Zarn_pp_int, [] { return nv(-3.7); }, "IV:-3"},
        {OP_INT, Zarn_pp_int, [] { return nv(1e19); }, "UV:10000000000000000000"},
        {OP_INT, Zarn_pp_int, [] { return nv(1e20); }, nvtext(1e20)},
        {OP_INT, Zarn_pp_int, [] { return nv(-1e19); }, nvtext(-1e19)},
        {OP_INT, Zarn_pp_int, [] { return uv(UV_MAX); }, "UV:18446744073709551615"},
        {OP_INT, Zarn_pp_int, [] { return str("42.9xyz"); }, "IV:42"},
        {OP_ABS, Zarn_pp_abs, [] { return iv(IV_MIN); }, "UV:9223372036854775808"},
        {OP_ABS, Zarn_pp_abs, [] { return iv(-5); }, "IV:5"},
        {OP_ABS, Zarn_pp_abs, [] { return nv(-1e300); }, nvtext(1e300)},
        {OP_ABS, Zarn_pp_abs, [] { return undef(); }, "IV:0"},
    };
    for (const Case& c : cases) {
        BINOP o = op(c.type, c.fn);
        SV* arg = c.arg();
        EXPECT_EQ(form(run(o, {arg})), c.expect) << ZN_op_name[c.type] << " " << form(arg);
    }
    BINOP o = op(OP_INT, Zarn_pp_int);
    // NaN has no integer form and must pass through as a double. It never compares equal, even to
    // itself, so isnan is used.
    EXPECT_TRUE(std::isnan(SvNVX(run(o, {nv(NAN)}))));
}

TEST_F(PpB, MathFunctionsMatchTheCLibrary) {
    const double args[] = {0.0, 0.5, 2.0, 100.0, -3.25};
    // One op function covers all five, chosen by op type. Results are compared through nvtext, so
    // they must equal the C library's double exactly, not nearly.
    const struct {
        unsigned type;
        double (*fn)(double);
    } fns[] = {{OP_SIN, std::sin}, {OP_COS, std::cos}, {OP_EXP, std::exp}, {OP_LOG, std::log}, {OP_SQRT, std::sqrt}};
    for (const auto& f : fns) {
        for (double a : args) {
            // Leaves out arguments for which log or sqrt would die; the next test checks those.
            if ((f.type == OP_LOG && a <= 0) || (f.type == OP_SQRT && a < 0)) continue;
            BINOP o = op(f.type, Zarn_pp_sin);
            EXPECT_EQ(form(run(o, {nv(a)})), nvtext(f.fn(a))) << ZN_op_name[f.type] << " " << a;
        }
    }
    BINOP at = op(OP_ATAN2, Zarn_pp_atan2);
    EXPECT_EQ(form(run(at, {iv(1), iv(-2)})), nvtext(std::atan2(1.0, -2.0)));
    // NaN is not below or equal to 0 in any comparison, so log must not report it as a bad
    // argument but return NaN.
    BINOP ln = op(OP_LOG, Zarn_pp_sin);
    EXPECT_TRUE(std::isnan(SvNVX(run(ln, {nv(NAN)}))));
}

TEST_F(PpB, LogAndSqrtOutsideTheirDomainDie) {
    const struct {
        unsigned type;
        double arg;
        const char* msg;
    } cases[] = {
        {OP_LOG, 0.0, "Can't take log of 0"},
        {OP_LOG, -1.0, "Can't take log of -1"},
        {OP_SQRT, -1.0, "Can't take sqrt of -1"},
    };
    for (const auto& c : cases) {
        BINOP o = op(c.type, Zarn_pp_sin);
        EXPECT_EQ(die_message([&] { run(o, {nv(c.arg)}); }).rfind(c.msg, 0), 0u) << c.msg;
    }
    // Zero is the border where the two differ: log of 0 dies, sqrt of 0 is a valid 0.
    BINOP sq = op(OP_SQRT, Zarn_pp_sin);
    EXPECT_EQ(form(run(sq, {iv(0)})), nvtext(0));
}

// The private value is the number of arguments given: srand gets a seed, the first rand nothing,
// and the second an explicit 0.
TEST_F(PpB, SrandMakesRandRepeatable) {
    BINOP srand_op = op(OP_SRAND, Zarn_pp_srand, OPf_WANT_SCALAR, 1);
    BINOP rand_op = op(OP_RAND, Zarn_pp_rand, OPf_WANT_SCALAR, 0);
    BINOP rand_zero = op(OP_RAND, Zarn_pp_rand, OPf_WANT_SCALAR, 1);
    EXPECT_EQ(run(srand_op, {iv(42)}), &ZN_sv_yes);
    const NV first = SvNVX(run(rand_op, {}));
    const NV second = SvNVX(run(rand_zero, {nv(0.0)}));  // rand(0) is rand(1)
    // The ops are expected to draw from the C library's drand48 sequence. Both values must be
    // taken before this reseeding, because the generator is shared; the same seed then replays
    // them in the same order.
    srand48(42);
    EXPECT_EQ(first, drand48());
    EXPECT_EQ(second, drand48());
    EXPECT_GE(first, 0.0);
    EXPECT_LT(first, 1.0);
}

// Oct accepts "0x", "x" and "0b" as prefixes, skips a leading blank and allows underscores, so
// "1_7" is 8+7 = 15. Reading stops at the first character that is no digit of the base: "789"
// gives 7, and "0X1f" gives 0 since a capital X is no prefix. Sixteen hex digits fill a UV; the
// seventeenth makes the value 2^64, a double.
TEST_F(PpB, OctAndHexReadTheirPrefixes) {
    const struct {
        unsigned type;
        const char* text;
        std::string expect;
    } cases[] = {
        {OP_OCT, "0x1f", "IV:31"},  {OP_OCT, "x1f", "IV:31"},  {OP_HEX, "1f", "IV:31"},   {OP_OCT, "0b101", "IV:5"},
        {OP_OCT, " 755", "IV:493"}, {OP_OCT, "1_7", "IV:15"}, {OP_OCT, "", "IV:0"},    {OP_HEX, "", "IV:0"},
        {OP_OCT, "0x", "IV:0"},     {OP_OCT, "789", "IV:7"},   {OP_OCT, "0X1f", "IV:0"},
        {OP_HEX, "ffffffffffffffff", "UV:18446744073709551615"},
        {OP_HEX, "10000000000000000", nvtext(18446744073709551616.0)},
    };
    for (const auto& c : cases) {
        BINOP o = op(c.type, Zarn_pp_oct);
        EXPECT_EQ(form(run(o, {str(c.text)})), c.expect) << c.text;
    }
}

// ---------------------------------------------------------------- characters and case

TEST_F(PpB, OrdAndChr) {
    // Under HINT_BYTES, ord returns the first byte of UTF-8 text, 0xE2 = 226, instead of the
    // character 9786. Chr then keeps the low eight bits: 300 - 256 is 44, a comma, and -1 is 0xFF.
    // Without the hint, -1 gives the replacement character U+FFFD, and values from 256 up give
    // UTF-8.
    struct Case {
        unsigned type;
        Zarn_ppaddr_t fn;
        U32 hints;
        std::function<SV*()> arg;
        std::string expect;
    } cases[] = {
        {OP_ORD, Zarn_pp_ord, 0, [] { return str(""); }, "IV:0"},
        {OP_ORD, Zarn_pp_ord, 0, [] { return utf8("\xE2\x98\xBAx"); }, "IV:9786"},
        {OP_ORD, Zarn_pp_ord, 0, [] { return str("\xE9"); }, "IV:233"},
        {OP_ORD, Zarn_pp_ord, HINT_BYTES, [] { return utf8("\xE2\x98\xBA"); }, "IV:226"},
        {OP_CHR, Zarn_pp_chr, 0, [] { return iv(65); }, "PV:A"},
        {OP_CHR, Zarn_pp_chr, 0, [] { return iv(-1); }, "PVu:\xEF\xBF\xBD"},
        {OP_CHR, Zarn_pp_chr, HINT_BYTES, [] { return iv(-1); }, "PV:\xFF"},
        {OP_CHR, Zarn_pp_chr, 0, [] { return iv(256); }, "PVu:\xC4\x80"},
        {OP_CHR, Zarn_pp_chr, HINT_BYTES, [] { return iv(300); }, "PV:,"},
        {OP_CHR, Zarn_pp_chr, 0, [] { return nv(233.7); }, "PV:\xE9"},
    };
    for (const Case& c : cases) {
        // Set anew for every case, so that a hint from one row does not reach the next.
        cop.hints = c.hints;
        BINOP o = op(c.type, c.fn);
        EXPECT_EQ(form(run(o, {c.arg()})), c.expect) << c.expect;
    }
}

TEST_F(PpB, CryptGivesTheSystemResult) {
    BINOP o = op(OP_CRYPT, Zarn_pp_crypt);
    // The expected text is computed at run time from the same key and salt, so no hash has to be
    // written into the test.
    EXPECT_EQ(form(run(o, {str("abc"), str("ab")})), std::string("PV:") + crypt("abc", "ab"));
}

// HINT_UNI_8_BIT gives bytes above 0x7F their Latin-1 case; without it, or with HINT_BYTES added,
// they stay as they are. The result can be longer than the input, as 0xDF becomes "SS". The upper
// case of 0xFF is U+0178, which no byte can hold, so the whole result switches to UTF-8 and bytes
// already handled must be encoded again.
TEST_F(PpB, CaseMappingOfByteStrings) {
    struct Case {
        unsigned type;
        Zarn_ppaddr_t fn;
        U32 hints;
        const char* in;
        std::string expect;
    } cases[] = {
        {OP_UC, Zarn_pp_uc, HINT_UNI_8_BIT, "\xDF", "PV:SS"},
        {OP_UC, Zarn_pp_uc, 0, "a\xDF", "PV:A\xDF"},
        {OP_UC, Zarn_pp_uc, HINT_UNI_8_BIT, "a\xFF", "PVu:A\xC5\xB8"},
        {OP_UC, Zarn_pp_uc, HINT_UNI_8_BIT, "\xB5x\xDF\xE9", "PVu:\xCE\x9CXSS\xC3\x89"},
        {OP_UC, Zarn_pp_uc, HINT_UNI_8_BIT, "\xE0\xDF\xDFz", "PV:\xC0SSSSZ"},
        {OP_UC, Zarn_pp_uc, HINT_UNI_8_BIT | HINT_BYTES, "\xDF", "PV:\xDF"},
        {OP_LC, Zarn_pp_lc, HINT_UNI_8_BIT, "\xC0\xD7" "Ab", "PV:\xE0\xD7" "ab"},
        {OP_LC, Zarn_pp_lc, 0, "\xC0" "Ab", "PV:\xC0" "ab"},
        {OP_UCFIRST, Zarn_pp_ucfirst, HINT_UNI_8_BIT, "\xDFx", "PV:Ssx"},
        {OP_UCFIRST, Zarn_pp_ucfirst, HINT_UNI_8_BIT, "\xFFx\xE9", "PVu:\xC5\xB8x\xC3\xA9"},
        {OP_UCFIRST, Zarn_pp_ucfirst, 0, "abc", "PV:Abc"},
        {OP_LCFIRST, Zarn_pp_ucfirst, 0, "ABC", "PV:aBC"},
        {OP_LCFIRST, Zarn_pp_ucfirst, 0, "", "PV:"},
        {OP_LCFIRST, Zarn_pp_ucfirst, HINT_UNI_8_BIT, "\xC9T\xC9", "PV:\xE9T\xC9"},
    };
    for (const Case& c : cases) {
        cop.hints = c.hints;
        BINOP o = op(c.type, c.fn);
        EXPECT_EQ(form(run(o, {str(c.in)})), c.expect) << ZN_op_name[c.type] << " " << c.in;
    }
}

// A value that is both mortal and marked as a pad temporary may be changed in place, which saves a
// copy. The second half uses a value that is mortal too but lacks the mark, and it must come
// through untouched.
TEST_F(PpB, CaseFunctionsChangeAMortalPadTemporaryInPlace) {
    SV* tmp = str("abc");
    SvFLAG_on(tmp, SVs_PADTMP);
    BINOP o = op(OP_UC, Zarn_pp_uc);
    EXPECT_EQ(run(o, {tmp}), tmp);
    EXPECT_EQ(bytes(tmp), "ABC");
    // A plain variable is left alone.
    SV* var = str("abc");
    SV* r = run(o, {var});
    EXPECT_NE(r, var);
    EXPECT_EQ(bytes(var), "abc");
}

TEST_F(PpB, CaseFunctionsOfUndefWarnOnceAndGiveTheEmptyString) {
    enable_warnings();
    for (unsigned type : {OP_UC, OP_LC, OP_UCFIRST}) {
        BINOP o = type == OP_UC ? op(type, Zarn_pp_uc) : type == OP_LC ? op(type, Zarn_pp_lc) : op(type, Zarn_pp_ucfirst);
        SV* r = nullptr;
        const std::string err = warnings([&] { r = run(o, {undef()}); });
        EXPECT_EQ(form(r), "PV:") << ZN_op_name[type];
        const size_t first = err.find("uninitialized");
        EXPECT_NE(first, std::string::npos) << ZN_op_name[type];
        // Searches on from just behind the first hit, so a second warning would be found. If there
        // was no first hit, first + 1 wraps to 0 and this check still passes; the check above is
        // the one that fails.
        EXPECT_EQ(err.find("uninitialized", first + 1), std::string::npos) << ZN_op_name[type];
    }
}

// Letters, digits and the underscore stay bare, and other ASCII characters get a backslash. The
// byte E9 is escaped in a byte string, but the same character in UTF-8 text is not.
TEST_F(PpB, Quotemeta) {
    struct Case {
        std::function<SV*()> arg;
        std::string expect;
    } cases[] = {
        {[] { return str("a.b"); }, "PV:a\\.b"},
        {[] { return str("\xE9_x1"); }, "PV:\\\xE9_x1"},
        {[] { return utf8("\xC3\xA9-"); }, "PVu:\xC3\xA9\\-"},
        {[] { return str(""); }, "PV:"},
    };
    for (const Case& c : cases) {
        BINOP o = op(OP_QUOTEMETA, Zarn_pp_quotemeta);
        EXPECT_EQ(form(run(o, {c.arg()})), c.expect);
    }
}

// ---------------------------------------------------------------- string operators

TEST_F(PpB, ConcatenationAliasing) {
    // $x = $y . $x with the target being $x: the right operand is kept first.
    SV* x = str("tail");
    // Makes x both the target and the right operand. If the op copied "head-" into the target
    // first, "tail" would be lost and the result would be "head-head-".
    pad[1] = x;
    BINOP o = op(OP_CONCAT, Zarn_pp_concat);
    EXPECT_EQ(run(o, {str("head-"), x}), x);
    EXPECT_EQ(bytes(x), "head-tail");

    // $x .= $x doubles; with $x undefined it warns once and stays empty.
    BINOP assign = op(OP_CONCAT, Zarn_pp_concat, OPf_WANT_SCALAR | OPf_STACKED);
    SV* y = str("ab");
    // Both operands are the same value, so the length to append must be fixed before the string
    // grows.
    run(assign, {y, y});
    EXPECT_EQ(bytes(y), "abab");
    enable_warnings();
    SV* u = undef();
    const std::string err = warnings([&] { run(assign, {u, u}); });
    EXPECT_EQ(form(u), "PV:");
    const size_t first = err.find("uninitialized");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(err.find("uninitialized", first + 1), std::string::npos);

    // UTF-8 and Latin-1 bytes join as characters, on either side.
    pad[1] = Zarn_newSV(0);
    // One UTF-8 operand makes the result UTF-8, and the byte E9 from the other side is encoded as
    // C3 A9. Joining the raw bytes would give broken text.
    EXPECT_EQ(form(run(o, {utf8("\xE2\x98\xBA"), str("\xE9")})), "PVu:\xE2\x98\xBA\xC3\xA9");
    EXPECT_EQ(form(run(o, {str("\xE9"), utf8("\xE2\x98\xBA")})), "PVu:\xC3\xA9\xE2\x98\xBA");
}

// Undef has no length, so the result is undef and not 0. A number is measured as text: -12 has
// three characters. The literals are split before "a" because C++ would otherwise read that letter
// as another hex digit of the escape.
TEST_F(PpB, LengthCountsCharactersOfText) {
    struct Case {
        U32 hints;
        std::function<SV*()> arg;
        std::string expect;
    } cases[] = {
        {0, [] { return undef(); }, "undef"},
        {0, [] { return utf8("\xE2\x98\xBA" "a"); }, "IV:2"},
        {HINT_BYTES, [] { return utf8("\xE2\x98\xBA" "a"); }, "IV:4"},
        {0, [] { return iv(-12); }, "IV:3"},
    };
    for (const Case& c : cases) {
        cop.hints = c.hints;
        BINOP o = op(OP_LENGTH, Zarn_pp_length);
        EXPECT_EQ(form(run(o, {c.arg()})), c.expect);
    }
}

TEST_F(PpB, SubstrPositions) {
    enable_warnings();
    // The position may equal the length, giving an empty string, but 4 lies outside "abc". With -5
    // and no length the start is clipped to the beginning; with length 1 the whole range lies
    // before the string, so the result is undef. A negative length leaves that many characters off
    // the end: 0, -1 gives "ab".
    struct Case {
        IV pos;
        bool have_len;
        IV len;
        std::string expect;
    } cases[] = {
        {3, false, 0, "PV:"},     {4, false, 0, "undef"},  {-1, false, 0, "PV:c"}, {0, true, -1, "PV:ab"},
        {1, true, 100, "PV:bc"},  {-5, false, 0, "PV:abc"}, {-5, true, 1, "undef"}, {1, true, -5, "PV:"},
        {0, true, 2, "PV:ab"},
    };
    for (const Case& c : cases) {
        BINOP o = op(OP_SUBSTR, Zarn_pp_substr, OPf_WANT_SCALAR, c.have_len ? 3 : 2);
        std::vector<SV*> args{str("abc"), iv(c.pos)};
        if (c.have_len) args.push_back(iv(c.len));
        SV* r = nullptr;
        const std::string err = warnings([&] { r = run(o, args); });
        EXPECT_EQ(form(r), c.expect) << c.pos << "," << c.len;
        // The warning must appear exactly when the result is undef. Ranges that are merely
        // clipped, such as 1, 100, stay silent.
        EXPECT_EQ(err.find("substr outside of string") != std::string::npos, c.expect == "undef") << err;
    }
    // A huge unsigned position lies outside the string, it does not count from the end.
    BINOP o = op(OP_SUBSTR, Zarn_pp_substr, OPf_WANT_SCALAR, 2);
    // Read as signed, UV_MAX would be -1 and the result would be "c".
    EXPECT_EQ(form(run(o, {str("abc"), uv(UV_MAX)})), "undef");
    // Characters of UTF-8 text.
    EXPECT_EQ(form(run(o, {utf8("\xC3\xA9\xE2\x98\xBA" "z"), iv(1)})), "PVu:\xE2\x98\xBAz");
    // Outside the string as an lvalue it dies.
    BINOP lv = op(OP_SUBSTR, Zarn_pp_substr, OPf_WANT_SCALAR | OPf_MOD, 2);
    EXPECT_EQ(die_message([&] { run(lv, {str("abc"), iv(4)}); }).rfind("substr outside of string", 0), 0u);
}

TEST_F(PpB, SubstrReplacementAndLvalueProxy) {
    SV* s = str("abc");
    // With four arguments the op returns the old part and replaces it in the string: "a" comes
    // back, and "abc" becomes "XYbc".
    BINOP four = op(OP_SUBSTR, Zarn_pp_substr, OPf_WANT_SCALAR, 4);
    EXPECT_EQ(form(run(four, {s, iv(0), iv(1), str("XY")})), "PV:a");
    EXPECT_EQ(bytes(s), "XYbc");
    // Replacing with the string itself works on a copy of it.
    SV* t = str("abc");
    // Source and destination are the same value. The middle "b" is replaced by the original "abc",
    // which gives a + abc + c.
    run(four, {t, iv(1), iv(1), t});
    EXPECT_EQ(bytes(t), "aabcc");
    // A UTF-8 replacement upgrades the string.
    SV* b = str("\xE9xx");
    run(four, {b, iv(1), iv(1), utf8("\xE2\x98\xBA")});
    EXPECT_EQ(form(b), "PVu:\xC3\xA9\xE2\x98\xBAx");

    SV* u = utf8("\xC3\xA9\xE2\x98\xBA" "z");
    BINOP lv = op(OP_SUBSTR, Zarn_pp_substr, OPf_WANT_SCALAR | OPf_MOD, 3);
    SV* proxy = run(lv, {u, iv(1), iv(2)});
    // Stops the test if the type is wrong, because the lines below read fields that exist in this
    // kind of value.
    ASSERT_EQ(SvTYPE(proxy), SVt_PVLV);
    EXPECT_EQ(LvTYPE(proxy), 'x');
    EXPECT_EQ(LvTARG(proxy), u);
    // In bytes the range would start at 2 and be 4 long, since the first character takes two bytes
    // and the second three, followed by one for "z".
    EXPECT_EQ(SvLVBODY(proxy)->xlv_targoff, 1u);  // characters, not bytes
    EXPECT_EQ(SvLVBODY(proxy)->xlv_targlen, 2u);
    EXPECT_NE(Zarn_mg_find(proxy, ZARN_MAGIC_substr), nullptr);
    // The same op used again as an rvalue does not hand out the proxy.
    BINOP rv = op(OP_SUBSTR, Zarn_pp_substr, OPf_WANT_SCALAR, 3);
    EXPECT_NE(run(rv, {u, iv(0), iv(1)}), proxy);
}

TEST_F(PpB, VecProxyOnASharedTargetIsAFreshValue) {
    SV* s = str("abc");
    BINOP rv = op(OP_VEC, Zarn_pp_vec);
    // Element 1 of width 8 is the second byte, "b", which is 98.
    EXPECT_EQ(form(run(rv, {s, iv(1), iv(8)})), "IV:98");
    BINOP lv = op(OP_VEC, Zarn_pp_vec, OPf_WANT_SCALAR | OPf_MOD);
    SV* first = run(lv, {s, iv(2), iv(8)});
    // While nobody else holds the pad target, the op may hand it out as the proxy itself.
    EXPECT_EQ(first, pad[1]);
    SvREFCNT_inc(first);  // someone keeps the proxy
    SV* second = run(lv, {s, iv(0), iv(8)});
    // Once the first proxy is held elsewhere, the op must make a new one. Reusing it would move
    // the kept proxy from offset 2 to 0, and a later assignment through it would reach the wrong
    // element.
    EXPECT_NE(second, first);
    EXPECT_EQ(SvLVBODY(first)->xlv_targoff, 2u);
    EXPECT_EQ(SvLVBODY(second)->xlv_targoff, 0u);
    EXPECT_EQ(LvTYPE(second), 'v');
}

// Positions count characters on both sides. In the UTF-8 string with b at characters 1 and 3, a
// search from 2 finds 3, though that b is byte 5. The bytes C4 80 in a byte string are two
// characters and do not match the single character U+0100. For rindex the position is the last
// start allowed, and an empty search string matches at the position, cut to the length.
TEST_F(PpB, IndexAndRindex) {
    struct Case {
        unsigned type;
        std::function<SV*()> big, little;
        bool have_pos;
        IV pos;
        IV expect;
    } cases[] = {
        {OP_INDEX, [] { return str("hello"); }, [] { return str("l"); }, false, 0, 2},
        {OP_RINDEX, [] { return str("hello"); }, [] { return str("l"); }, false, 0, 3},
        {OP_INDEX, [] { return str("hello"); }, [] { return str("l"); }, true, 3, 3},
        {OP_RINDEX, [] { return str("hello"); }, [] { return str("l"); }, true, 2, 2},
        {OP_INDEX, [] { return str("hello"); }, [] { return str("z"); }, false, 0, -1},
        {OP_INDEX, [] { return str("hello"); }, [] { return str(""); }, true, 3, 3},
        {OP_INDEX, [] { return str("hello"); }, [] { return str(""); }, true, 99, 5},
        {OP_RINDEX, [] { return str("hello"); }, [] { return str(""); }, false, 0, 5},
        {OP_INDEX, [] { return str("a\xC4\x80"); }, [] { return utf8("\xC4\x80"); }, false, 0, -1},
        {OP_INDEX, [] { return utf8("\xC3\xA9\xE2\x98\xBA" "b"); }, [] { return str("b"); }, false, 0, 2},
        {OP_INDEX, [] { return utf8("\xC3\xA9" "b\xC3\xA9" "b"); }, [] { return str("b"); }, true, 2, 3},
        {OP_INDEX, [] { return str("x\xE9y"); }, [] { return utf8("\xC3\xA9"); }, false, 0, 1},
        {OP_RINDEX, [] { return utf8("\xC3\xA9x\xC3\xA9"); }, [] { return str("\xE9"); }, false, 0, 2},
    };
    for (const Case& c : cases) {
        // Both operators run the same function and differ in the op type. The private value tells
        // the op whether a position lies on the stack, so it must agree with the number of
        // arguments pushed below.
        BINOP o = op(c.type, c.type == OP_INDEX ? Zarn_pp_index : Zarn_pp_index, OPf_WANT_SCALAR,
                     c.have_pos ? 3 : 2);
        std::vector<SV*> args{c.big(), c.little()};
        if (c.have_pos) args.push_back(iv(c.pos));
        EXPECT_EQ(form(run(o, args)), "IV:" + std::to_string(c.expect))
            << ZN_op_name[c.type] << " " << bytes(args[0]) << " " << bytes(args[1]);
    }
}

TEST_F(PpB, ArrayBaseShiftsPositions) {
    cop.hints = HINT_ARYBASE;
    // The hint bit alone does not say what the base is; the value 1 is stored under "$[" in the
    // hints hash of the current cop.
    cop.hints_hash = Zarn_refcounted_he_new(nullptr, str("$["), iv(1));
    BINOP idx = op(OP_INDEX, Zarn_pp_index, OPf_WANT_SCALAR, 2);
    EXPECT_EQ(form(run(idx, {str("abc"), str("b")})), "IV:2");
    // Not found is one below the base, so it is 0 here and not -1. In the same way position 1 for
    // substr below means the first character.
    EXPECT_EQ(form(run(idx, {str("abc"), str("z")})), "IV:0");
    BINOP sub = op(OP_SUBSTR, Zarn_pp_substr, OPf_WANT_SCALAR, 3);
    EXPECT_EQ(form(run(sub, {str("abc"), iv(1), iv(1)})), "PV:a");
}

}  // namespace
