// Number parsing, numeric and string conversions, truth, UTF-8 flag,
// comparison, ++ and --.
#include <gtest/gtest.h>

#define ZARN_TEST_CONSTRUCT_AT_START
#include "support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "interp/interp.h"
#include "value/numeric.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "zarn.h"

namespace {

// A croak outside any eval writes its message and exits with status 255
// (errno and $? are clear here); a child that crashes after the message
// fails the check.
const auto croaked = ::testing::ExitedWithCode(255);

// Puts two interpreter globals into a known state before each case. The interpreter itself is
// built earlier, while the program's globals are initialised. Some cases below set ZN_curcop to
// null, and this is where it gets its value back.
class SvConv : public ::testing::Test {
  protected:
    void SetUp() override {
        ZN_curcop = &ZN_compiling;  // no lexical warnings: -w decides
        // Warnings have to be on here: a case that expects empty standard error then shows that
        // the call stayed quiet, not that warnings were switched off.
        ZN_dowarn = 1;
    }
};

// Passing the length keeps embedded NUL bytes. The value starts as plain bytes without the UTF-8
// flag, so cases that want wide characters call SvUTF8_on themselves.
SV* str(const std::string& s) { return Zarn_newSVpvn(s.data(), s.size()); }
SV* iv(IV i) {
    SV* sv = Zarn_newSV(0);
    Zarn_sv_setiv(sv, i);
    return sv;
}
SV* uv(UV u) {
    SV* sv = Zarn_newSV(0);
    Zarn_sv_setuv(sv, u);
    return sv;
}
SV* nv(NV n) {
    SV* sv = Zarn_newSV(0);
    Zarn_sv_setnv(sv, n);
    return sv;
}
// Reading the string form can store it in the value, as NumbersPrintLikeTheCLibrary checks with
// its integer 77. Look at a value's type and flags before calling this if they must be those from
// before the conversion.
std::string text(SV* sv) {
    STRLEN len;
    const char* s = Zarn_sv_2pv_flags(sv, &len, CONV_GET_MAGIC);
    return std::string(s, len);
}
// Comparing bit patterns tells 0.0 from -0.0, which == treats as equal. The copy through memcpy
// avoids reading a double through an integer pointer.
U64 bits(NV d) {
    U64 b;
    memcpy(&b, &d, sizeof b);
    return b;
}

// Masks the public and private numeric flags and the unsigned mark. String flags stay out, so a
// comparison under this mask pins the exact numeric state whether or not the value also holds a
// string.
constexpr U32 NUMFLAGS = SVf_IOK | SVf_NOK | SVp_IOK | SVp_NOK | SVf_IVisUV;

// ---------------------------------------------------------------- classification

TEST_F(SvConv, GrokNumberClassifiesDecimalText) {
    // A result of 0 means the text is not a number. The value is the magnitude of the integer
    // part: -12 gives 12 with GROK_NEG, and 1.5 gives 1 with GROK_NOT_INT. UV_MAX still fits,
    // while one more yields GROK_ABOVE_UV_MAX and no value.
    struct Case {
        std::string text;
        int flags;
        UV value;
    } cases[] = {
        {" 12 ", GROK_IN_UV, 12},
        {"-12", GROK_IN_UV | GROK_NEG, 12},
        {"1.5", GROK_IN_UV | GROK_NOT_INT, 1},
        {".5", GROK_IN_UV | GROK_NOT_INT, 0},
        {"1.", GROK_IN_UV | GROK_NOT_INT, 1},
        {".", 0, 0},
        {"1e5", GROK_NOT_INT, 0},
        {"-1E-5\n", GROK_NOT_INT | GROK_NEG, 0},
        {"1e", 0, 0},
        {"18446744073709551615", GROK_IN_UV, UV_MAX},
        {"18446744073709551616", GROK_ABOVE_UV_MAX, 0},
        {"-Inf", GROK_NEG | GROK_INFINITY | GROK_NOT_INT, 0},
        {"infinity", GROK_INFINITY | GROK_NOT_INT, 0},
        {"infin", 0, 0},
        {"NaN", GROK_NAN | GROK_NOT_INT, 0},
        {"nanx", 0, 0},
        {"12abc", 0, 0},
        {"\v12", 0, 0},
        {std::string("1\0", 2), 0, 0},
        {"0 but true", GROK_IN_UV, 0},
        {" 0 but true", 0, 0},
        {"", 0, 0},
        {"+", 0, 0},
    };
    for (const Case& c : cases) {
        // 12345 is not among the expected values, so a reader that reports GROK_IN_UV without
        // storing a number is caught.
        UV value = 12345;
        int got = Zarn_grok_number(c.text.data(), c.text.size(), &value);
        EXPECT_EQ(got, c.flags) << '"' << c.text << '"';
        // Without GROK_IN_UV the expected value in the table is a mere filler, so it is not
        // compared.
        if (got & GROK_IN_UV) {
            EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        }
    }
}

TEST_F(SvConv, BasedReadersConsumeWarnAndSaturate) {
    using Reader = UV (*)(const char*, STRLEN*, I32*, NV*);
    // Here flags are the options passed in, and consumed counts prefix and underscores too. With
    // underscores allowed, 0x1_F is 1*16+15 = 31 over 5 characters; without, reading stops at the
    // underscore after 3 characters with value 1 and a warning.
    struct Case {
        Reader reader;
        std::string text;
        I32 flags;
        UV value;
        STRLEN consumed;
        const char* warning;  // substring of the warning, or null for none
    } cases[] = {
        {Zarn_grok_hex, "0x1_F", GROK_ALLOW_UNDERSCORES, 31, 5, nullptr},
        {Zarn_grok_hex, "0x1_F", 0, 1, 3, "Illegal hexadecimal digit '_' ignored"},
        {Zarn_grok_hex, "x1f", 0, 31, 3, nullptr},
        {Zarn_grok_hex, "1f", GROK_NO_PREFIX, 31, 2, nullptr},
        {Zarn_grok_hex, "ffg", GROK_SILENT_ILLEGAL_DIGIT, 255, 2, nullptr},
        {Zarn_grok_hex, "1ffffffff", 0, 0x1ffffffffULL, 9, "Hexadecimal number > 0xffffffff non-portable"},
        {Zarn_grok_oct, "7_0", GROK_ALLOW_UNDERSCORES, 070, 3, nullptr},  // 0 after an underscore is a digit
        {Zarn_grok_oct, "7_10", GROK_ALLOW_UNDERSCORES, 0710, 4, nullptr},
        {Zarn_grok_oct, "19", 0, 1, 1, "Illegal octal digit '9' ignored"},
        {Zarn_grok_oct, "1x", 0, 1, 1, nullptr},
        {Zarn_grok_bin, "0b101", 0, 5, 5, nullptr},
        {Zarn_grok_bin, "b1_1", GROK_ALLOW_UNDERSCORES, 3, 4, nullptr},
        {Zarn_grok_bin, "102", 0, 2, 2, "Illegal binary digit '2' ignored"},
    };
    for (const Case& c : cases) {
        // Length and flags work both ways: they carry the text length and options in, and the
        // consumed count and result flags out. Each row therefore needs its own copies. No row
        // exceeds 64 bits, which is why the flags must come back 0 and the float slot can be null.
        STRLEN len = c.text.size();
        I32 flags = c.flags;
        testing::internal::CaptureStderr();
        UV got = c.reader(c.text.data(), &len, &flags, nullptr);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, c.value) << c.text;
        EXPECT_EQ(len, c.consumed) << c.text;
        EXPECT_EQ(flags, 0) << c.text;
        // A row without a warning demands empty output, so an unexpected message fails it as well.
        if (c.warning)
            EXPECT_NE(err.find(c.warning), std::string::npos) << c.text << ": " << err;
        else
            EXPECT_EQ(err, "") << c.text;
    }
}

TEST_F(SvConv, BasedReaderOverflowGivesFloatAndOneWarning) {
    // Seventeen hex digits of 4 bits each make 68 bits, too many for a UV. The integer result
    // saturates at UV_MAX, and the float slot gets 2^68 - 1, which rounds to 2^68 as a double.
    std::string f17(17, 'f');
    STRLEN len = f17.size();
    I32 flags = 0;
    NV result = 0;
    testing::internal::CaptureStderr();
    UV got = Zarn_grok_hex(f17.data(), &len, &flags, &result);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, UV_MAX);
    EXPECT_EQ(flags, GROK_OVERFLOWED);
    EXPECT_EQ(result, std::ldexp(1.0, 68));
    size_t first = err.find("Integer overflow in hexadecimal number");
    ASSERT_NE(first, std::string::npos);
    // Searching again from just past the first match proves that the overflow is reported once and
    // not for each further digit.
    EXPECT_EQ(err.find("Integer overflow", first + 1), std::string::npos);

    // On entry retlen says whether underscores are allowed, on return it holds the characters
    // read, so it must be set before each call. Octal 777 is 7*64 + 7*8 + 7 = 511.
    STRLEN retlen = 0;
    EXPECT_EQ(Zarn_scan_oct("777", 3, &retlen), 511.0);
    EXPECT_EQ(retlen, 3u);
    retlen = 1;  // underscores allowed
    EXPECT_EQ(Zarn_scan_bin("1_0", 3, &retlen), 2.0);
}

// ---------------------------------------------------------------- decimal to double

TEST_F(SvConv, MyAtofReadsSignsExponentsAndStops) {
    // The stop offset counts leading blanks: two blanks and the seven characters of -3.25e2 give
    // 9. A bare exponent letter is consumed too, so 1e stops at 2. Doubles near 1.2e19 lie 2048
    // apart, so the twenty-digit text and its shorter expected constant are the same double.
    struct Case {
        const char* text;
        NV value;
        size_t stop;  // offset where parsing stopped
    } cases[] = {
        {"0.1", 0.1, 3},
        {"1e-1", 0.1, 4},
        {"  -3.25e2xyz", -325.0, 9},
        {"+7", 7.0, 2},
        {"1.5.5", 1.5, 3},
        {"000123", 123.0, 6},
        {"0.000123", 0.000123, 8},
        {"abc", 0.0, 0},
        {"1e", 1.0, 2},
        {"12345678901234567890", 12345678901234567000.0, 20},
        {"1e400", HUGE_VAL, 5},
        {"1e-400", 0.0, 6},
    };
    for (const Case& c : cases) {
        // Starts at -1 because 0.0 is an expected result; a call that stored nothing would
        // otherwise pass.
        NV got = -1;
        const char* end = Zarn_my_atof2(c.text, &got);
        EXPECT_EQ(bits(got), bits(c.value)) << c.text << " gave " << got;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.stop) << c.text;
        EXPECT_EQ(bits(Zarn_my_atof(c.text)), bits(c.value)) << c.text;
    }
    // Needs signbit, since -0.0 == 0.0 holds and an ordinary comparison would miss a lost sign.
    EXPECT_TRUE(std::signbit(Zarn_my_atof("-0")));
    EXPECT_TRUE(std::isinf(Zarn_my_atof("-Infinity")) && Zarn_my_atof("-inf") < 0);
    EXPECT_TRUE(std::isnan(Zarn_my_atof("nan")));
}

// Up to 17 significant digits the conversion is correctly rounded, so it
// agrees with the C library everywhere, subnormals and the extremes included.
TEST_F(SvConv, MyAtofAgreesWithCorrectRounding) {
    // The fixed seed, and plain remainders in place of library distributions, give the same texts
    // on each run, so a mismatch can be reproduced.
    std::mt19937_64 rng(20240611);
    // Hand-picked edges of rounding. For example 9007199254740993 is 2^53 + 1, exactly halfway
    // between two doubles, and goes to the even one, 2^53. 1.7976931348623158e308 still rounds
    // down to the largest finite double and not to infinity.
    std::vector<std::string> texts = {
        "2.2250738585072011e-308", "2.2250738585072014e-308", "4.9406564584124654e-324",
        "2.4703282292062328e-324", "1.7976931348623157e308",  "1.7976931348623158e308",
        "9007199254740993",        "9007199254740992.5",      "0.30000000000000004",
        "123456789012345678e-20",  "8.988465674311579e307",   "5e-324",
        "1.00000000000000011102230246251565",
    };
    for (int i = 0; i < 20000; ++i) {
        int digits = 1 + static_cast<int>(rng() % 17);
        std::string mant;
        for (int d = 0; d < digits; ++d) mant += static_cast<char>('0' + rng() % 10);
        // The point may fall before the first digit or after the last, so forms such as .123 and
        // 123. occur as well.
        int point = static_cast<int>(rng() % (digits + 1));
        mant.insert(static_cast<size_t>(point), ".");
        // Exponents run from -340 to 319, past both ends of the double range, so underflow to zero
        // and overflow to infinity are compared too.
        int exp = static_cast<int>(rng() % 660) - 340;
        texts.push_back(mant + "e" + std::to_string(exp));
    }
    for (int i = 0; i < 2000; ++i) {  // shortest texts of random doubles round-trip
        // The mask clears the sign and the lowest exponent bit. The exponent field can then never
        // be all ones, so no infinity or NaN comes up; the largest possible pattern is the largest
        // finite double.
        U64 b = rng() & 0x7FEFFFFFFFFFFFFFULL;
        NV d;
        memcpy(&d, &b, sizeof d);
        char buf[40];
        // Seventeen significant digits are enough to identify a double uniquely.
        snprintf(buf, sizeof buf, "%.17g", d);
        texts.push_back(buf);
    }
    int mismatches = 0;
    for (const std::string& t : texts) {
        NV want = strtod(t.c_str(), nullptr);
        NV got = Zarn_my_atof(t.c_str());
        // Counts each mismatch but prints just the first nine, so a broad failure does not flood
        // the log.
        if (bits(got) != bits(want) && ++mismatches < 10) ADD_FAILURE() << t << ": " << got << " vs " << want;
    }
    EXPECT_EQ(mismatches, 0);
}

// Values past the signed maximum take the bits of the unsigned result: 2^63 reads as IV_MIN, and
// 1e30 saturates at UV_MAX, which is -1 as an IV. Negative input to the unsigned casts goes the
// other way, so -1.0 gives UV_MAX. NaN gives 0 throughout.
TEST_F(SvConv, CastsSaturate) {
    const NV nan = std::nan("");
    const NV p63 = std::ldexp(1.0, 63), p64 = std::ldexp(1.0, 64);
    EXPECT_EQ(Zarn_cast_iv(p63), IV_MIN);
    EXPECT_EQ(Zarn_cast_iv(1e30), -1);
    EXPECT_EQ(Zarn_cast_iv(-1e30), IV_MIN);
    EXPECT_EQ(Zarn_cast_iv(-2.9), -2);
    EXPECT_EQ(Zarn_cast_iv(nan), 0);
    EXPECT_EQ(Zarn_cast_uv(-1.0), UV_MAX);
    EXPECT_EQ(Zarn_cast_uv(-1e30), static_cast<UV>(IV_MIN));
    EXPECT_EQ(Zarn_cast_uv(p64), UV_MAX);
    // Doubles between 2^63 and 2^64 are 2048 apart, so 4096 is added without rounding and the cast
    // must be exact.
    EXPECT_EQ(Zarn_cast_uv(p63 + 4096), (1ULL << 63) + 4096);
    EXPECT_EQ(Zarn_cast_uv(nan), 0u);
    EXPECT_EQ(Zarn_cast_i32(3e9), static_cast<I32>(3000000000U));
    EXPECT_EQ(Zarn_cast_i32(5e9), -1);
    EXPECT_EQ(Zarn_cast_i32(-5e9), I32_MIN);
    EXPECT_EQ(Zarn_cast_i32(nan), 0);
    // The expected results are 32 bits wide: 5e9 stops at 0xffffffff, and -5e9 stops at the bits
    // of I32_MIN.
    EXPECT_EQ(Zarn_cast_ulong(-1.0), 0xffffffffU);
    EXPECT_EQ(Zarn_cast_ulong(-5e9), 0x80000000U);
    EXPECT_EQ(Zarn_cast_ulong(5e9), 0xffffffffU);
    EXPECT_EQ(Zarn_cast_ulong(nan), 0u);
}

// ---------------------------------------------------------------- numeric reads

TEST_F(SvConv, StringsReadAsIntegersCacheWithExactness) {
    // A public integer flag means the integer is exact. Reading 1.5 stores 1 with the private flag
    // alone beside a public float, while 1e3 is exact in both forms. 1e20 saturates at UV_MAX,
    // which the signed read returns as -1.
    struct Case {
        const char* text;
        IV result;
        svtype type;
        U32 flags;  // numeric flags afterwards
    } cases[] = {
        {"42", 42, SVt_PVIV, SVf_IOK | SVp_IOK},
        {"-9223372036854775808", IV_MIN, SVt_PVIV, SVf_IOK | SVp_IOK},
        {"1.5", 1, SVt_PVNV, SVp_IOK | SVf_NOK | SVp_NOK},
        {"1e3", 1000, SVt_PVNV, SVf_IOK | SVp_IOK | SVf_NOK | SVp_NOK},
        {"18446744073709551615", -1, SVt_PVIV, SVf_IOK | SVp_IOK | SVf_IVisUV},
        {"-9223372036854775809", IV_MIN, SVt_PVNV, SVp_IOK | SVf_NOK | SVp_NOK},
        {"1e20", -1, SVt_PVNV, SVp_IOK | SVf_NOK | SVp_NOK | SVf_IVisUV},
    };
    for (const Case& c : cases) {
        SV* sv = str(c.text);
        EXPECT_EQ(Zarn_sv_2iv_flags(sv, CONV_GET_MAGIC), c.result) << c.text;
        EXPECT_EQ(SvTYPE(sv), c.type) << c.text;
        EXPECT_EQ(SvFLAGS(sv) & NUMFLAGS, c.flags) << c.text;
        // The cached number is added beside the string and must not replace it.
        EXPECT_TRUE(SvPOK(sv)) << c.text;
    }
    SV* minus = str("-9223372036854775809");
    Zarn_sv_2iv_flags(minus, 0);
    // -2^63 - 1 has no double of its own and rounds to -2^63.
    EXPECT_EQ(SvNVX(minus), -std::ldexp(1.0, 63));
    EXPECT_EQ(Zarn_sv_2uv_flags(str("18446744073709551615"), 0), UV_MAX);
}

TEST_F(SvConv, NonNumericStringWarnsOnce) {
    SV* sv = str("abc\n");
    testing::internal::CaptureStderr();
    // Three reads but one warning. Afterwards the zero is held under private flags alone, which
    // lets later reads reuse it without the string passing for a real number.
    EXPECT_EQ(Zarn_sv_2iv_flags(sv, CONV_GET_MAGIC), 0);
    EXPECT_EQ(Zarn_sv_2iv_flags(sv, CONV_GET_MAGIC), 0);
    EXPECT_EQ(Zarn_sv_2nv(sv), 0.0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(SvFLAGS(sv) & NUMFLAGS, SVp_IOK | SVp_NOK);
    size_t first = err.find("Argument \"abc\\n\" isn't numeric");
    ASSERT_NE(first, std::string::npos) << err;
    // The words searched for begin 17 characters after the start of the first message, so starting
    // at 20 skips that match and finds only a second warning.
    EXPECT_EQ(err.find("isn't numeric", first + 20), std::string::npos) << err;
    EXPECT_NE(Zarn_looks_like_number(str("1e5")), 0);
    EXPECT_EQ(Zarn_looks_like_number(sv), 0);
}

TEST_F(SvConv, FloatsReadAsIntegers) {
    // Fractions are cut toward zero, so -2.5 gives -2. Although 2^60 converts exactly, its integer
    // form stays private: above 2^53 a double can no longer tell neighbouring integers apart.
    struct Case {
        NV value;
        IV result;
        U32 flags;
    } cases[] = {
        {3.0, 3, SVf_IOK | SVp_IOK | SVf_NOK | SVp_NOK},
        {-2.5, -2, SVp_IOK | SVf_NOK | SVp_NOK},
        {std::ldexp(1.0, 60), IV(1) << 60, SVp_IOK | SVf_NOK | SVp_NOK},
        {1e20, -1, SVp_IOK | SVf_NOK | SVp_NOK | SVf_IVisUV},
    };
    for (const Case& c : cases) {
        SV* sv = nv(c.value);
        EXPECT_EQ(Zarn_sv_2iv_flags(sv, 0), c.result) << c.value;
        EXPECT_EQ(SvTYPE(sv), SVt_PVNV);
        EXPECT_EQ(SvFLAGS(sv) & NUMFLAGS, c.flags) << c.value;
    }
    EXPECT_EQ(Zarn_sv_2uv_flags(nv(1e20), 0), UV_MAX);
}

TEST_F(SvConv, IntegersReadAsFloats) {
    SV* big = str("18446744073709551615");
    // This read comes first so that the float is made from the cached integer UV_MAX. It rounds up
    // to 2^64, an inexact result, hence just the private float flag.
    Zarn_sv_2iv_flags(big, 0);
    EXPECT_EQ(Zarn_sv_2nv(big), std::ldexp(1.0, 64));
    EXPECT_EQ(SvFLAGS(big) & (SVf_NOK | SVp_NOK), SVp_NOK);

    SV* small = iv(-7);
    EXPECT_EQ(Zarn_sv_2nv(small), -7.0);
    EXPECT_EQ(SvTYPE(small), SVt_PVNV);
    EXPECT_TRUE(SvNOK(small));

    SV* s = str("2.5");
    EXPECT_EQ(Zarn_sv_2nv(s), 2.5);
    EXPECT_EQ(SvFLAGS(s) & NUMFLAGS, SVf_NOK | SVp_NOK);
    // Reading as a float does not add an integer form, even for whole numbers, unlike an integer
    // read of 1e3, which stores both.
    SV* whole = str("12");
    EXPECT_EQ(Zarn_sv_2nv(whole), 12.0);
    EXPECT_EQ(SvFLAGS(whole) & NUMFLAGS, SVf_NOK | SVp_NOK);
}

TEST_F(SvConv, UndefinedValuesReadAsZero) {
    SV* pad = Zarn_newSV(0);
    // An undefined value with this mark reads as zero without a warning, although warnings are on.
    SvFLAGS(pad) |= SVs_PADTMP;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Zarn_sv_2iv_flags(pad, CONV_GET_MAGIC), 0);
    EXPECT_EQ(Zarn_sv_2nv(pad), 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(Zarn_sv_2iv_flags(nullptr, 0), 0);
    EXPECT_EQ(Zarn_sv_2nv(nullptr), 0.0);
}

TEST_F(SvConv, SettersReplaceEveryForm) {
    SV* sv = str("hello");
    // The setters run in sequence on one value, so each has to clear what the previous one left:
    // first the string, then the signed form, then the unsigned mark.
    Zarn_sv_setiv(sv, -5);
    EXPECT_EQ(SvFLAGS(sv) & (SVf_OK | SVf_IVisUV), SVf_IOK | SVp_IOK);
    EXPECT_EQ(SvIVX(sv), -5);
    Zarn_sv_setuv(sv, UV_MAX);
    EXPECT_EQ(SvFLAGS(sv) & (SVf_OK | SVf_IVisUV), SVf_IOK | SVp_IOK | SVf_IVisUV);
    EXPECT_EQ(SvUVX(sv), UV_MAX);
    Zarn_sv_setnv(sv, 0.25);
    EXPECT_EQ(SvFLAGS(sv) & (SVf_OK | SVf_IVisUV), SVf_NOK | SVp_NOK);
    EXPECT_EQ(SvTYPE(sv), SVt_PVNV);

    SV* ro = iv(1);
    SvFLAGS(ro) |= SVf_READONLY;
    // ReadOnlyIncrement shows that a read-only value can still change while the compile-time
    // statement is current, so this case moves away from it. EXPECT_EXIT runs the call in a child
    // process, so the exit does not end the test.
    ZN_curcop = nullptr;
    EXPECT_EXIT(Zarn_sv_setiv(ro, 2), croaked, "read-only value");
}

// ---------------------------------------------------------------- string forms

TEST_F(SvConv, NumbersPrintLikeTheCLibrary) {
    EXPECT_EQ(text(iv(0)), "0");
    EXPECT_EQ(text(iv(IV_MIN)), "-9223372036854775808");
    EXPECT_EQ(text(uv(UV_MAX)), "18446744073709551615");
    const NV floats[] = {0.1, 1.0 / 3, 1e15, 1e16, 123456789012345678.0, -0.0, 1e-5, 2.5e-300,
                         1.7976931348623157e308, HUGE_VAL, -HUGE_VAL};
    for (NV f : floats) {
        char want[40];
        // The expected text comes from the C library itself, which also settles the spelling of
        // -0, infinities and exponents. 123456789012345678.0 becomes 1.23456789012346e+17.
        snprintf(want, sizeof want, "%.15g", f);
        SV* sv = nv(f);
        EXPECT_EQ(text(sv), want);
        EXPECT_TRUE(SvPOK(sv) && SvNOK(sv));
    }
    SV* cached = iv(77);
    text(cached);
    EXPECT_EQ(SvTYPE(cached), SVt_PVIV);
    EXPECT_EQ(SvFLAGS(cached) & (SVf_IOK | SVf_POK), SVf_IOK | SVf_POK);
}

TEST_F(SvConv, UndefinedStringForm) {
    SV* sv = Zarn_newSV(0);
    // The lengths start at 99 and 5 so that the zero must have been written by the call.
    STRLEN len = 99;
    EXPECT_EQ(Zarn_sv_2pv_flags(sv, &len, CONV_UNDEF_NULL), nullptr);
    EXPECT_EQ(len, 0u);
    SvFLAGS(sv) |= SVs_PADTMP;
    EXPECT_STREQ(Zarn_sv_2pv_flags(sv, &len, 0), "");
    STRLEN null_len = 5;
    EXPECT_STREQ(Zarn_sv_2pv_flags(nullptr, &null_len, 0), "");
    EXPECT_EQ(null_len, 0u);
}

TEST_F(SvConv, Truth) {
    // Among strings just the empty one and a lone 0 are false, so 0.0 and 00 are true despite
    // being numerically zero. The number -0.5 is true although its integer form would be 0.
    struct Case {
        SV* sv;
        bool truth;
    } cases[] = {
        {str(""), false}, {str("0"), false},  {str("0.0"), true}, {str("00"), true},
        {str(" 0"), true}, {iv(0), false},    {nv(0.0), false},   {nv(-0.5), true},
        {uv(UV_MAX), true}, {Zarn_newSV(0), false},
    };
    for (const Case& c : cases) EXPECT_EQ(Zarn_sv_2bool(c.sv), c.truth) << text(c.sv);
}

// The inline test decides by the public forms and leaves the rest (private
// forms only, references, undefined values) to the full rule.
TEST_F(SvConv, InlineTruthAgreesWithTheRule) {
    SV* private_int = iv(5);
    SvFLAGS(private_int) &= ~SVf_IOK;  // pIOK only
    SV* private_zero = nv(0.0);
    SvFLAGS(private_zero) &= ~SVf_NOK;  // pNOK only
    struct Case {
        SV* sv;
        bool truth;
        const char* what;
    } cases[] = {
        {str(""), false, "empty"},          {str("0"), false, "0"},           {str("0.0"), true, "0.0"},
        {str("00"), true, "00"},            {str("0\n"), true, "0 newline"},  {iv(0), false, "integer 0"},
        {iv(-1), true, "integer -1"},       {nv(0.0), false, "float 0"},      {nv(-0.0), false, "float -0"},
        {nv(1e-300), true, "tiny float"},   {Zarn_newSV(0), false, "undef"},  {Zarn_newRV_noinc(iv(0)), true, "ref"},
        {private_int, true, "pIOK 5"},      {private_zero, false, "pNOK 0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SvTRUE(c.sv), c.truth) << c.what;
        EXPECT_EQ(Zarn_sv_2bool(c.sv), c.truth) << c.what;
    }
    EXPECT_FALSE(SvTRUE(nullptr));
    EXPECT_FALSE(SvTRUE_pvn("0", 1));
    EXPECT_TRUE(SvTRUE_pvn("0", 2));  // the 0 and the NUL after it
}

// ---------------------------------------------------------------- UTF-8 flag

TEST_F(SvConv, Utf8UpgradeAndDowngrade) {
    // The byte E9 becomes the pair C3 A9, so 4 bytes grow to 5, and the call returns the new
    // length. Downgrading restores the original byte.
    SV* latin = str("caf\xE9");
    EXPECT_EQ(Zarn_sv_utf8_upgrade_flags_grow(latin, CONV_GET_MAGIC, 0), 5u);
    EXPECT_EQ(std::string(SvPVX(latin), SvCUR(latin)), "caf\xC3\xA9");
    EXPECT_TRUE(SvUTF8(latin));
    EXPECT_TRUE(Zarn_sv_utf8_downgrade(latin, false));
    EXPECT_EQ(std::string(SvPVX(latin), SvCUR(latin)), "caf\xE9");
    EXPECT_FALSE(SvUTF8(latin));

    SV* ascii = str("plain");
    Zarn_sv_utf8_upgrade_flags_grow(ascii, 0, 10);
    EXPECT_TRUE(SvUTF8(ascii));
    EXPECT_EQ(std::string(SvPVX(ascii)), "plain");

    SV* wide = str("\xC4\x80");  // U+0100
    SvUTF8_on(wide);
    // U+0100 does not fit in one byte. With true as second argument the failure is returned and
    // the value stays as it was; with false it dies.
    EXPECT_FALSE(Zarn_sv_utf8_downgrade(wide, true));
    EXPECT_EQ(std::string(SvPVX(wide)), "\xC4\x80");
    EXPECT_TRUE(SvUTF8(wide));
    EXPECT_EXIT(Zarn_sv_utf8_downgrade(wide, false), croaked, "Wide character");

    // 233 is E9 in hexadecimal, but the number is turned into its digits and not into that
    // character.
    SV* number = iv(233);
    Zarn_sv_utf8_upgrade_flags_grow(number, CONV_GET_MAGIC, 0);
    EXPECT_EQ(std::string(SvPVX(number)), "233");
    EXPECT_TRUE(SvUTF8(number));
}

TEST_F(SvConv, Utf8EncodeAndDecode) {
    SV* sv = str("\xE9");
    // Encoding leaves the UTF-8 bytes with the flag off; decoding keeps those bytes and turns the
    // flag on.
    Zarn_sv_utf8_encode(sv);
    EXPECT_EQ(std::string(SvPVX(sv)), "\xC3\xA9");
    EXPECT_FALSE(SvUTF8(sv));
    EXPECT_TRUE(Zarn_sv_utf8_decode(sv));
    EXPECT_TRUE(SvUTF8(sv));
    // C3 opens a two-byte sequence and the parenthesis cannot continue it, so decoding refuses.
    SV* bad = str("\xC3(");
    EXPECT_FALSE(Zarn_sv_utf8_decode(bad));
    SV* plain = str("abc");
    EXPECT_TRUE(Zarn_sv_utf8_decode(plain));
    // Decoding pure ASCII succeeds but leaves the flag off, so success alone does not mean the
    // flag is set.
    EXPECT_FALSE(SvUTF8(plain));
}

// ---------------------------------------------------------------- comparison

TEST_F(SvConv, CompareAndEqual) {
    SV* e9 = str("\xE9");
    SV* e9u = str("\xC3\xA9");
    SvUTF8_on(e9u);
    SV* wide = str("\xC4\x80");
    SvUTF8_on(wide);
    // Comparison goes by characters, not raw bytes: E9 equals its flagged two-byte form, and
    // U+00C4 sorts below U+0100. Null counts as the empty string, and the integer 10 is compared
    // through its digits.
    struct Case {
        SV* a;
        SV* b;
        int cmp;
        int eq;
    } cases[] = {
        {str(""), nullptr, 0, 1},    {str("a"), str(""), 1, 0},     {str("ab"), str("abc"), -1, 0},
        {str("b"), str("abc"), 1, 0}, {e9, e9u, 0, 1},               {str("\xFF"), str("a"), 1, 0},
        {nullptr, str("x"), -1, 0},  {str("\xC4"), wide, -1, 0},     {iv(10), str("10"), 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Zarn_sv_cmp(c.a, c.b), c.cmp) << (c.a ? text(c.a) : "null");
        EXPECT_EQ(Zarn_sv_eq(c.a, c.b), c.eq) << (c.a ? text(c.a) : "null");
    }
    // comparing with a wide string changes neither value
    SV* bytes = str("\xC4");
    EXPECT_EQ(Zarn_sv_eq(bytes, wide), 0);
    // An upgrade in place would turn C4 into C3 84 and make this length 2.
    EXPECT_EQ(SvCUR(bytes), 1u);
    EXPECT_EQ(SvCUR(wide), 2u);
    EXPECT_FALSE(SvUTF8(bytes));
}

// ---------------------------------------------------------------- ++ and --

TEST_F(SvConv, MagicIncrement) {
    // Each position wraps within its own kind and carries left: Az becomes Ba, a9 becomes b0. A
    // carry out of the front adds a character of the first one's kind, so Zz gives AAa and 99
    // gives 100.
    struct Case {
        const char* from;
        const char* to;
    } cases[] = {
        {"Az", "Ba"}, {"zz", "aaa"}, {"a9", "b0"}, {"Zz", "AAa"}, {"99", "100"}, {"z9", "aa0"}, {"a", "b"},
    };
    for (const Case& c : cases) {
        SV* sv = str(c.from);
        Zarn_sv_inc(sv);
        EXPECT_TRUE(SvPOK(sv)) << c.from;
        // Reads the buffer directly, since text() would also build a string from a number and hide
        // a result that was no longer a string.
        EXPECT_EQ(std::string(SvPVX(sv), SvCUR(sv)), c.to) << c.from;
    }
}

TEST_F(SvConv, IncrementAndDecrementNumbers) {
    // Integers widen before they turn into floats: IV_MAX + 1 becomes unsigned, UV_MAX + 1 a
    // float. Text that does not fit the letters-then-digits pattern counts as a number, so a-b
    // goes from 0 to 1. Decrement has no text form, so aa gives -1.
    struct Case {
        SV* sv;
        bool increment;
        const char* result;  // string form afterwards
        U32 flags;           // numeric flags afterwards
    } cases[] = {
        {iv(IV_MAX), true, "9223372036854775808", SVf_IOK | SVp_IOK | SVf_IVisUV},
        {uv(UV_MAX), true, "1.84467440737096e+19", SVf_NOK | SVp_NOK},
        {uv(1ULL << 63), false, "9223372036854775807", SVf_IOK | SVp_IOK | SVf_IVisUV},
        {iv(IV_MIN), false, "-9.22337203685478e+18", SVf_NOK | SVp_NOK},
        {str(""), true, "1", SVf_IOK | SVp_IOK},
        {str(""), false, "-1", SVf_NOK | SVp_NOK},
        {str("a-b"), true, "1", SVf_NOK | SVp_NOK},
        {str("aa"), false, "-1", SVf_NOK | SVp_NOK},
        {str("-5"), true, "-4", SVf_IOK | SVp_IOK},
        {str("1.5"), true, "2.5", SVf_NOK | SVp_NOK},
        {nv(2.0), true, "3", SVf_IOK | SVp_IOK},
        {nv(0.5), false, "-0.5", SVf_NOK | SVp_NOK},
        {Zarn_newSV(0), false, "-1", SVf_IOK | SVp_IOK},
    };
    for (const Case& c : cases) {
        if (c.increment)
            Zarn_sv_inc(c.sv);
        else
            Zarn_sv_dec(c.sv);
        EXPECT_EQ(SvFLAGS(c.sv) & NUMFLAGS, c.flags) << c.result;
        EXPECT_EQ(text(c.sv), c.result);
    }
    SV* zero = uv(5);
    // Writes the stored number directly and leaves the flags alone. Decrementing it has to produce
    // a signed -1 and not wrap round to UV_MAX.
    SvUVX(zero) = 0;  // an unsigned 0
    Zarn_sv_dec(zero);
    EXPECT_EQ(SvIVX(zero), -1);
    EXPECT_FALSE(SvIsUV(zero));
    Zarn_sv_inc(nullptr);
}

TEST_F(SvConv, IncrementWarnsAboutLostPrecision) {
    // This is 2^53, where doubles start to lie 2 apart. Adding 1 rounds back to the same number,
    // which is what the warning reports.
    SV* sv = nv(9007199254740992.0);
    testing::internal::CaptureStderr();
    Zarn_sv_inc(sv);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Lost precision when incrementing 9007199254740992.000000 by 1"), std::string::npos)
        << err;
}

TEST_F(SvConv, ReadOnlyIncrement) {
    SV* sv = iv(1);
    SvFLAGS(sv) |= SVf_READONLY;
    Zarn_sv_inc(sv);  // while compiling: changed anyway
    EXPECT_EQ(SvIVX(sv), 2);
    // With no current statement the compile-time allowance ends, and both operators must refuse.
    // Each runs in its own child process, so the first exit does not keep the second check from
    // running.
    ZN_curcop = nullptr;
    EXPECT_EXIT(Zarn_sv_inc(sv), croaked, "Modification of a read-only value attempted");
    EXPECT_EXIT(Zarn_sv_dec(sv), croaked, "Modification of a read-only value attempted");
}

}  // namespace
