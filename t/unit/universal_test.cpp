// Version objects (validation, parsing, the three textual forms, comparison
// and their error texts), class membership, the usage error of natives and
// the natives of packages version, UNIVERSAL, utf8 and Internals, called
// directly through the native-call convention.
#include <gtest/gtest.h>

#include "support.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "zarn.h"
#include "interp/universal_internal.h"

namespace {

// The exit status a test expects when a call croaks. EXPECT_EXIT runs its statement in a child
// process, so the marks, stack entries and globals that a croaking native leaves half changed
// never reach the test that goes on. The pattern given with it is a regular expression searched
// for in the child's stderr, which is why parentheses and dollar signs in the expected messages
// are escaped.
const auto failed = ::testing::ExitedWithCode(255);

// Builds the string from pointer and length, so a value with a zero byte inside is compared whole
// and not cut at that byte.
std::string pv(SV* sv) {
    STRLEN len;
    const char* p = SvPV(sv, len);
    return std::string(p, len);
}

// The length 0 asks for the text to be measured up to its terminating zero, so a literal with an
// embedded zero byte cannot be passed through here. The result is mortal and the caller must not
// release it.
SV* mortal_pv(const char* s) { return Zarn_sv_2mortal(Zarn_newSVpv(s, 0)); }

// A version object parsed from text, with the caller's qv flag.
SV* parse(const char* text, bool qv = false) {
    // The scanner turns this mortal into the version object in place. The end position it returns
    // is dropped, so trailing text goes unnoticed here, and refused text croaks instead of
    // returning.
    SV* rv = Zarn_sv_newmortal();
    Zarn_scan_version(text, rv, qv);
    return rv;
}

// Follows the reference without a check: rv must be a reference to a hash, as a parsed version is.
HV* hash_of(SV* rv) { return SvRV(rv); }

// Asks only whether the key exists, not what it holds. The flags "qv", "alpha" and "vinf" are
// tested by presence.
bool has(SV* rv, const char* key) { return hv_exists(hash_of(rv), key, static_cast<I32>(std::strlen(key))); }

std::string original(SV* rv) {
    SV** svp = hv_fetch(hash_of(rv), "original", 8, false);
    return svp ? pv(*svp) : "<none>";
}

// The "version" entry is itself a reference to an array of integers, hence the second SvRV. The
// array length call gives the highest index, not a count, so the loop runs while i <= it and an
// empty array (-1) yields no parts. A missing entry also gives an empty vector.
std::vector<IV> parts(SV* rv) {
    SV** svp = hv_fetch(hash_of(rv), "version", 7, false);
    std::vector<IV> out;
    if (!svp) return out;
    AV* av = SvRV(*svp);
    for (I32 i = 0; i <= Zarn_av_len(av); ++i) out.push_back(SvIV(*Zarn_av_fetch(av, i, 0)));
    return out;
}

// For functions that hand the caller a new value to own: making it mortal passes the release to
// the interpreter once the text has been copied out.
std::string take(SV* sv) { return pv(Zarn_sv_2mortal(sv)); }

// A code value named by a glob; the glob may have no package, or be absent.
CV* named_cv(const char* name) {
    // The CV has no body, as the natives are called directly and use it only as their own
    // identity, for example to name themselves in a usage error. With a null name the glob stays
    // unset, the case in which the error can print just an address.
    CV* cv = Zarn_newSV_type(SVt_PVCV);
    if (name) CvGV(cv) = Zarn_gv_fetchpv(name, GVFETCH_ADD, SVt_PVCV);
    return cv;
}

// Calls a native with the arguments; returns what it left on the stack.
std::vector<SV*> call(XSUBADDR_t fn, std::initializer_list<SV*> args, const char* name = "main::native") {
    // Works on a local copy of the stack pointer: first the mark, then room for the arguments,
    // then the arguments, and only then is the global pointer published. The native finds its
    // arguments between the mark and that pointer, so the mark must be set before anything is
    // pushed.
    SV** sp = ZN_stack_sp;
    push_mark(sp);
    // Extending may move the stack, so the pointer it returns replaces the old one.
    sp = stack_extend(sp, static_cast<SSize_t>(args.size()));
    for (SV* arg : args) *++sp = arg;
    ZN_stack_sp = sp;
    // Read before the call, because the native takes the mark off. It is kept as an offset, not a
    // pointer, so it still holds if the stack is moved while the native runs.
    const I32 base = top_mark();
    fn(named_cv(name));
    // Results occupy base + 1 up to and including the stack pointer, so the end iterator is one
    // past it. A native that leaves the pointer at base gives an empty vector. The vector holds
    // bare pointers and takes no references.
    std::vector<SV*> out(ZN_stack_base + base + 1, ZN_stack_sp + 1);
    // Drops the results from the stack, so consecutive calls in a test start from the same depth.
    ZN_stack_sp = ZN_stack_base + base;
    return out;
}

// A count other than one gives nullptr, which is not &ZN_sv_undef. A native that returns nothing
// therefore fails a comparison with undef instead of passing for it.
SV* call1(XSUBADDR_t fn, std::initializer_list<SV*> args, const char* name = "main::native") {
    std::vector<SV*> out = call(fn, args, name);
    return out.size() == 1 ? out[0] : nullptr;
}

class Universal : public ::testing::Test {
protected:
    // Some tests below set ZN_dowarn or ZN_localizing and do not put them back, so both are
    // cleared before each test. A new test that changes another interpreter global needs a reset
    // here too, or it can affect the tests that follow.
    void SetUp() override {
        ZN_dowarn = 0;
        ZN_localizing = 0;
        zarn_test_interpreter();
        // Done only while ZN_isarev is unset, so a later test does not replace an index that is
        // already in use.
        if (!ZN_isarev) {  // what the parse phase adds: the class index and the core algorithm
            ZN_isarev = Zarn_newHV();
            Zarn_mro_register(&ZN_mro_dfs);
        }
        Zarn_gv_stashpv("version", GVFETCH_ADD);
    }
};

// ---------------------------------------------------------------- validation

TEST_F(Universal, PrescanReportsTheFormItFound) {
    // The flag qv goes in as the caller's wish and comes out as the finding: "1.2.3" enters with
    // false and leaves with true, because two dots make it dotted. A true flag also lets "1.2"
    // pass the strict rules without a "v". The decimals column counts dots and not underscores, so
    // "1.2.3" gives 2 and "1.23_4" gives 1.
    struct Case {
        const char* text;
        bool strict;
        bool qv_in;
        bool qv;
        bool alpha;
        int decimals;
        const char* rest;  // text after the returned position
    } cases[] = {
        {"1.2.3", false, false, true, false, 2, ""},
        {"v1.2.3", true, false, true, false, 2, ""},
        {"v1.2_3", false, false, true, true, 1, ""},
        {"1.23_4", false, false, false, true, 1, ""},
        {"1.5", true, false, false, false, 1, ""},
        {"42", true, false, false, false, 0, ""},
        {"1.2", false, true, true, false, 1, ""},
        {"1.", false, false, false, false, 1, ""},
        {"1.2  3", false, false, false, false, 1, "3"},
        {"1.2;", false, false, false, false, 1, ";"},
        {"v5}", false, false, true, false, 0, "}"},
    };
    for (const Case& c : cases) {
        const char* err = nullptr;
        bool qv = c.qv_in;
        bool alpha = false;
        // Starts at -1, and width at 0, values that no row expects, so the checks pass only if the
        // function really writes both.
        int decimals = -1;
        int width = 0;
        const char* end = Zarn_prescan_version(c.text, c.strict, &err, &qv, &decimals, &width, &alpha);
        EXPECT_EQ(err, nullptr) << c.text << ": " << (err ? err : "");
        EXPECT_EQ(qv, c.qv) << c.text;
        EXPECT_EQ(alpha, c.alpha) << c.text;
        EXPECT_EQ(decimals, c.decimals) << c.text;
        // The width is 3 in every row, however many digits the text has.
        EXPECT_EQ(width, 3) << c.text;
        EXPECT_STREQ(end, c.rest) << c.text;
    }
}

TEST_F(Universal, PrescanRefusesWithTheRuleBroken) {
    // The same text can break different rules in the two modes: "1_2" lacks a decimal point when
    // lax, but is refused for its underscore when strict. Rows therefore also fix which check
    // comes first. A lax "v" must be followed by a digit, while a lax "v1.2" is accepted and only
    // strict mode insists on three parts.
    struct Case {
        const char* text;
        bool strict;
        const char* error;  // within "Invalid version format (...)"
    } cases[] = {
        {"v", false, "dotted-decimal versions require at least three parts"},
        {"vx", true, "dotted-decimal versions require at least three parts"},
        {"v1.2", true, "dotted-decimal versions require at least three parts"},
        {"v1", true, "dotted-decimal versions require at least three parts"},
        {"v01.2.3", true, "no leading zeros"},
        {"v1.2345.6", true, "maximum 3 digits between decimals"},
        {"v1.2_3.4", true, "no underscores"},
        {"v1.2_3_4", false, "multiple underscores"},
        {"v1.2_3.4", false, "underscores before decimal"},
        {".5", true, "0 before decimal required"},
        {"01.5", true, "no leading zeros"},
        {"1.2.3", true, "dotted-decimal versions must begin with 'v'"},
        {"1.2_3", true, "no underscores"},
        {"1.2_3_4", false, "multiple underscores"},
        {"1.2_", false, "misplaced underscore"},
        {"1.2_3.4", false, "underscores before decimal"},
        {"1.", true, "fractional part required"},
        {"1_", false, "misplaced underscore"},
        {"1_2", false, "alpha without decimal"},
        {"1_2", true, "no underscores"},
        {"", false, "version required"},
        {"   ", false, "version required"},
        {"abc", false, "non-numeric data"},
        {"1.2abc", false, "non-numeric data"},
        {"1.2 x", false, "non-numeric data"},
        {"1.a", false, "non-numeric data"},
        {"1x", true, "non-numeric data"},
    };
    for (const Case& c : cases) {
        const char* err = nullptr;
        bool qv = false;
        bool alpha = false;
        int decimals = 0;
        int width = 0;
        const char* end = Zarn_prescan_version(c.text, c.strict, &err, &qv, &decimals, &width, &alpha);
        // Compares addresses, not text: on refusal the returned position is the very start of the
        // input, so no progress signals failure.
        EXPECT_EQ(end, c.text) << c.text;
        // Must be an ASSERT, since the next check builds a std::string from err and a null pointer
        // would be undefined behaviour there.
        ASSERT_NE(err, nullptr) << c.text;
        EXPECT_EQ(std::string(err), std::string("Invalid version format (") + c.error + ")")
            << c.text << (c.strict ? " (strict)" : " (lax)");
    }
}

// ---------------------------------------------------------------- parsing

TEST_F(Universal, ScanBuildsTheParts) {
    // Decimal text is cut into groups of three fraction digits, padded on the right: "1.23456"
    // gives 234 and 560, and "1.1" and "1.10" both give 100. Dotted text takes each number as it
    // stands and is filled up to three parts, so "1.10" with the flag gives 1, 10, 0 and its
    // original gains a "v". An underscore splits parts in dotted text ("v1.2_3" gives 2 and 3),
    // but in decimal text the digits run on ("1.2_3" gives 230).
    struct Case {
        const char* text;
        bool qv_in;
        std::vector<IV> parts;
        const char* original;
        bool qv;
        bool alpha;
    } cases[] = {
        {"1.2.3", false, {1, 2, 3}, "1.2.3", true, false},
        {"v1.2.3", false, {1, 2, 3}, "v1.2.3", true, false},
        {"v1.2", false, {1, 2, 0}, "v1.2", true, false},
        {"1.10", false, {1, 100}, "1.10", false, false},
        {"1.1", false, {1, 100}, "1.1", false, false},
        {"1.10", true, {1, 10, 0}, "v1.10", true, false},
        {"1.1", true, {1, 1, 0}, "v1.1", true, false},
        {"1.5", false, {1, 500}, "1.5", false, false},
        {"1.23456", false, {1, 234, 560}, "1.23456", false, false},
        {"1.2_3", false, {1, 230}, "1.2_3", false, true},
        {"v1.2_3", false, {1, 2, 3}, "v1.2_3", true, true},
        {"12", false, {12}, "12", false, false},
        {"  1.5", false, {1, 500}, "1.5", false, false},
        {".5", false, {0, 500}, ".5", false, false},
        {"undef", false, {0}, "0", false, false},
    };
    for (const Case& c : cases) {
        SV* v = parse(c.text, c.qv_in);
        EXPECT_EQ(parts(v), c.parts) << c.text;
        EXPECT_EQ(original(v), c.original) << c.text;
        EXPECT_EQ(has(v, "qv"), c.qv) << c.text;
        EXPECT_EQ(has(v, "alpha"), c.alpha) << c.text;
        // Two separate demands: the object is blessed into exactly this class, and its hash has
        // the structure the other version functions require.
        EXPECT_TRUE(Zarn_sv_isa(v, "version")) << c.text;
        EXPECT_TRUE(Zarn_vverify(v)) << c.text;
    }
}

TEST_F(Universal, ScanReturnsTheEndOfTheVersion) {
    // One target serves all three scans, so scanning into a value that already holds a version
    // must work. Unlike the validator, which steps over blanks and would stop at the "3", the
    // scanner returns the position right behind the version, blank included.
    SV* rv = Zarn_sv_newmortal();
    EXPECT_STREQ(Zarn_scan_version("1.2 3", rv, false), " 3");
    EXPECT_STREQ(Zarn_scan_version("v1.2.3;", rv, false), ";");
    EXPECT_STREQ(Zarn_scan_version("undef", rv, false), "");
}

TEST_F(Universal, ScanCroaksWithTheValidatorsText) {
    EXPECT_EXIT(parse("1.2abc"), failed, "Invalid version format \\(non-numeric data\\)");
    EXPECT_EXIT(parse("1.2_3_4"), failed, "Invalid version format \\(multiple underscores\\)");
    EXPECT_EXIT(parse(""), failed, "Invalid version format \\(version required\\)");
}

TEST_F(Universal, APartBeyondTheLargestOverflowsToInfinity) {
    // The overflow message is a warning, so warnings have to be on for it to appear in the
    // captured text.
    ZN_dowarn = DOWARN_SWITCH;  // -w
    testing::internal::CaptureStderr();
    // The last part exceeds 0x7FFFFFFF (2147483647) and is replaced by that limit, while the parts
    // before it stay 1 and 2. The original text is lost: it becomes "v.Inf", and that is also what
    // stringification returns.
    SV* v = parse("v1.2.99999999999");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Integer overflow in version"), std::string::npos) << err;
    EXPECT_EQ(original(v), "v.Inf");
    EXPECT_TRUE(has(v, "vinf"));
    EXPECT_EQ(parts(v), (std::vector<IV>{1, 2, 0x7FFFFFFF}));
    EXPECT_EQ(take(Zarn_vstringify(v)), "v.Inf");
}

// ---------------------------------------------------------------- upgrading and copying

TEST_F(Universal, UpgradeReadsNumbersStringsAndVstrings) {
    // A number has no memory of its trailing zero, so 1.10 becomes the text "1.1". The string
    // "1.10" further down keeps it. The upgrade works in place: the value passed in becomes the
    // version object.
    SV* number = Zarn_sv_2mortal(Zarn_newSVnv(1.10));
    Zarn_upg_version(number, false);
    EXPECT_EQ(original(number), "1.1");

    SV* whole = Zarn_sv_2mortal(Zarn_newSVnv(2.0));
    Zarn_upg_version(whole, false);
    EXPECT_EQ(original(whole), "2");
    // A decimal version without a fraction keeps a single part; only dotted versions are filled up
    // to three.
    EXPECT_EQ(parts(whole), (std::vector<IV>{2}));

    SV* text = mortal_pv("1.10");
    Zarn_upg_version(text, false);
    EXPECT_EQ(original(text), "1.10");

    SV* vstring = mortal_pv("\x01\x02\x03");
    // The string itself holds the characters 1, 2 and 3, which are not digits. The readable form
    // "1.2.3" sits in the attached magic, with its length 5, and the upgrade works from that,
    // which also makes the result dotted although the flag was false.
    Zarn_sv_magic(vstring, nullptr, ZARN_MAGIC_vstring, "1.2.3", 5);
    Zarn_upg_version(vstring, false);
    EXPECT_TRUE(has(vstring, "qv"));
    EXPECT_EQ(parts(vstring), (std::vector<IV>{1, 2, 3}));
}

TEST_F(Universal, UpgradeWarnsAboutTrailingData) {
    ZN_dowarn = DOWARN_SWITCH;  // -w
    // A digit after the blank passes the validator, whereas "1.2 x" would be refused outright. The
    // upgrade keeps 1.2, that is 1 and 200, and quotes the ignored rest with its leading blank.
    SV* sv = mortal_pv("1.2 3");
    testing::internal::CaptureStderr();
    Zarn_upg_version(sv, false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Version string '1.2 3' contains invalid data; ignoring: ' 3'"), std::string::npos) << err;
    EXPECT_EQ(parts(sv), (std::vector<IV>{1, 200}));
}

TEST_F(Universal, NewVersionCopiesObjectsAndParsesOtherValues) {
    SV* src = parse("v1.2_3");
    SV* copy = Zarn_sv_2mortal(Zarn_new_version(src));
    // The copy must have a hash of its own, or a change to one version would show in the other.
    EXPECT_NE(SvRV(copy), SvRV(src));
    EXPECT_EQ(parts(copy), parts(src));
    EXPECT_EQ(original(copy), "v1.2_3");
    EXPECT_TRUE(has(copy, "qv") && has(copy, "alpha"));
    EXPECT_EQ(Zarn_vcmp(copy, src), 0);

    // A v-string written without its "v" gets one.
    SV* vstring = mortal_pv("\x05\x0C");
    Zarn_sv_magic(vstring, nullptr, ZARN_MAGIC_vstring, "5.12", 4);
    SV* v = Zarn_sv_2mortal(Zarn_new_version(vstring));
    EXPECT_EQ(original(v), "v5.12");
    EXPECT_EQ(parts(v), (std::vector<IV>{5, 12, 0}));

    // The class name alone is not an object: it is parsed as text.
    EXPECT_EXIT(Zarn_new_version(mortal_pv("version")), failed,
                "Invalid version format \\(dotted-decimal versions require at least three parts\\)");
}

// ---------------------------------------------------------------- forms and comparison

TEST_F(Universal, NumericNormalAndStringForms) {
    // The numeric form writes each part after the first with three digits, so 1, 2, 3 gives
    // "1.002003". The normal form joins the parts with dots and fills up to three: "1.5" holds 1
    // and 500 and gives "v1.500.0". In an alpha version the last stored part is preceded by an
    // underscore; "1.2_3" holds 1 and 230, hence "1._230" and "v1_230.0".
    struct Case {
        const char* text;
        const char* numify;
        const char* normal;
        const char* stringify;
    } cases[] = {
        {"v1.2.3", "1.002003", "v1.2.3", "v1.2.3"},
        {"1.5", "1.500", "v1.500.0", "1.5"},
        {"v1.2", "1.002000", "v1.2.0", "v1.2"},
        {"5", "5.000", "v5.0.0", "5"},
        {"1.2_3", "1._230", "v1_230.0", "1.2_3"},
        {"v1.2.3_4", "1.002003_004", "v1.2.3_4", "v1.2.3_4"},
    };
    for (const Case& c : cases) {
        SV* v = parse(c.text);
        EXPECT_EQ(take(Zarn_vnumify(v)), c.numify) << c.text;
        EXPECT_EQ(take(Zarn_vnormal(v)), c.normal) << c.text;
        // Passes the hash itself, not the reference to it; the function has to accept either.
        EXPECT_EQ(take(Zarn_vstringify(SvRV(v))), c.stringify) << c.text;
    }
    // Without an original text the form follows the qv flag.
    SV* dotted = parse("v1.2");
    // With the original gone, a dotted version falls back to its normal form, "v1.2.0" instead of
    // "v1.2", and a decimal one to its numeric form, "1.200" instead of "1.2".
    hv_delete(hash_of(dotted), "original", 8, ACT_DISCARD);
    EXPECT_EQ(take(Zarn_vstringify(dotted)), "v1.2.0");
    SV* decimal = parse("1.2");
    hv_delete(hash_of(decimal), "original", 8, ACT_DISCARD);
    EXPECT_EQ(take(Zarn_vstringify(decimal)), "1.200");
}

TEST_F(Universal, ComparisonByPartsThenAlphaThenTrailingZeros) {
    struct Case {
        const char* left;
        const char* right;
        int result;
    } cases[] = {
        {"1.2.3", "v1.2.3", 0},  {"1.2", "1.3", -1},       {"v1.2", "v1.2.0", 0},
        {"1.2_3", "1.23", -1},   {"1.23", "1.2_3", 1},     {"1.10", "1.1", 0},
        {"v1.2.3.0", "v1.2.3", 0}, {"v1.2.3", "v1.2.3.1", -1}, {"1.2", "1.10", 1},
        {"undef", "0", 0},       {"2", "1.999", 1},        {"v1.2_3", "v1.2_3", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Zarn_vcmp(parse(c.left), parse(c.right)), c.result) << c.left << " <=> " << c.right;
}

TEST_F(Universal, FormsAndComparisonRefuseOtherValues) {
    // A reference to a hash with no "version" entry. The verifier answers false for it, while the
    // functions that need a version croak, also when it is only the second operand.
    SV* plain = Zarn_sv_2mortal(Zarn_newRV_noinc(Zarn_newHV()));
    EXPECT_FALSE(Zarn_vverify(plain));
    EXPECT_FALSE(Zarn_vverify(mortal_pv("1.2")));
    EXPECT_EXIT(Zarn_vnumify(plain), failed, "Invalid version object");
    EXPECT_EXIT(Zarn_vcmp(parse("1.2"), plain), failed, "Invalid version object");
}

// ---------------------------------------------------------------- membership and usage

TEST_F(Universal, DerivedFromMatchesTypesClassesAndAncestors) {
    // An unblessed reference is judged by the type of what it refers to. Blessing adds the class
    // without hiding that type, so obj below matches both "HASH" and "Child".
    SV* aref = Zarn_sv_2mortal(Zarn_newRV_noinc(Zarn_newAV()));
    EXPECT_TRUE(Zarn_sv_derived_from(aref, "ARRAY"));
    EXPECT_FALSE(Zarn_sv_derived_from(aref, "HASH"));
    SV* obj = Zarn_sv_2mortal(Zarn_newRV_noinc(Zarn_newHV()));
    Zarn_sv_bless(obj, Zarn_gv_stashpv("Child", GVFETCH_ADD));
    EXPECT_TRUE(Zarn_sv_derived_from(obj, "HASH"));
    EXPECT_TRUE(Zarn_sv_derived_from(obj, "Child"));
    EXPECT_TRUE(Zarn_sv_derived_from(mortal_pv("Child"), "UNIVERSAL"));
    // UNIVERSAL is an ancestor only of packages that exist. Other tests rely on "Nowhere" having
    // no package too, so nothing here may create it.
    EXPECT_FALSE(Zarn_sv_derived_from(mortal_pv("Nowhere"), "UNIVERSAL"));
    EXPECT_FALSE(Zarn_sv_derived_from(obj, "Parent"));

    // @Child::ISA = ("Parent"), announced as the isa magic does.
    Zarn_gv_stashpv("Parent", GVFETCH_ADD);
    GV* isa = Zarn_gv_fetchpv("Child::ISA", GVFETCH_ADD, SVt_PVAV);
    Zarn_av_push(GvAV(isa), Zarn_newSVpv("Parent", 0));
    // The push above changes the array directly from C++, so the change is announced by hand
    // before membership is asked again. The flag 0 only looks the package up; it exists since the
    // blessing.
    Zarn_mro_isa_changed_in(Zarn_gv_stashpv("Child", 0));
    EXPECT_TRUE(Zarn_sv_derived_from(obj, "Parent"));
    EXPECT_TRUE(Zarn_sv_derived_from(obj, "main::Parent"));
    EXPECT_TRUE(Zarn_sv_derived_from(mortal_pv("Child"), "::Parent"));

    // The way back: once the array is emptied and this is announced, the object must no longer
    // count as a Parent.
    Zarn_av_clear(GvAV(isa));
    Zarn_mro_isa_changed_in(Zarn_gv_stashpv("Child", 0));
    EXPECT_FALSE(Zarn_sv_derived_from(obj, "Parent"));
}

TEST_F(Universal, UsageErrorsNameTheSub) {
    EXPECT_EXIT(Zarn_croak_xs_usage(named_cv("UNIVERSAL::isa"), "reference, kind"), failed,
                "Usage: UNIVERSAL::isa\\(reference, kind\\)");
    // A glob made with a null package leaves nothing to put before the name, so the message has
    // "lonely" without a "::" prefix.
    CV* anon = Zarn_newSV_type(SVt_PVCV);
    GV* nostash = Zarn_newSV(0);
    Zarn_gv_init(nostash, nullptr, "lonely", 6, 0);
    CvGV(anon) = nostash;
    EXPECT_EXIT(Zarn_croak_xs_usage(anon, "x"), failed, "Usage: lonely\\(x\\)");
    // No glob at all: the address of the CV stands in for the name, hence a pattern and not a
    // fixed text.
    EXPECT_EXIT(Zarn_croak_xs_usage(named_cv(nullptr), "sv"), failed, "Usage: CODE\\(0x[0-9a-f]+\\)\\(sv\\)");
}

// ---------------------------------------------------------------- registration

TEST_F(Universal, BootRegistersTheCoreNatives) {
    // Taken before the boot call, which must raise the counter by exactly one.
    const I64 generation = ZN_amagic_generation;
    Zarn_boot_core_UNIVERSAL();
    EXPECT_EQ(ZN_amagic_generation, generation + 1);
    struct Case {
        const char* name;
        XSUBADDR_t function;
        // Null and "" differ: null means the sub has no prototype, "" that it has one which takes
        // no arguments. The prototype is stored as the string value of the CV, so SvPOK tells the
        // two apart.
        const char* proto;  // null: none
    } cases[] = {
        {"UNIVERSAL::isa", XS_UNIVERSAL_isa, nullptr},
        {"UNIVERSAL::VERSION", XS_UNIVERSAL_VERSION, nullptr},
        {"version::()", XS_version_noop, nullptr},
        {"version::(\"\"", XS_version_stringify, nullptr},
        {"version::(<=>", XS_version_vcmp, nullptr},
        {"version::(nomethod", XS_version_noop, nullptr},
        {"version::declare", XS_version_qv, nullptr},
        {"utf8::downgrade", XS_utf8_downgrade, nullptr},
        {"Internals::SvREADONLY", XS_Internals_SvREADONLY, "\\[$%@];$"},
        {"Internals::hv_clear_placeholders", XS_Internals_hv_clear_placehold, "\\%"},
        {"ZarnIO::get_layers", XS_ZarnIO_get_layers, "*;@"},
        {"Internals::rehash_seed", XS_Internals_rehash_seed, ""},
        {"re::regname", XS_re_regname, ";$$"},
        {"Tie::Hash::NamedCapture::FIRSTKEY", XS_Tie_Hash_NamedCapture_FIRSTK, nullptr},
    };
    for (const Case& c : cases) {
        // The flag 0 keeps the lookup from creating the glob, so a native that was not registered
        // is found missing.
        GV* gv = Zarn_gv_fetchpv(c.name, 0, SVt_PVCV);
        ASSERT_TRUE(gv && GvCV(gv)) << c.name;
        CV* cv = GvCV(gv);
        EXPECT_EQ(CvXSUB(cv), c.function) << c.name;
        EXPECT_STREQ(CvFILE(cv), "universal") << c.name;
        if (c.proto)
            EXPECT_TRUE(SvPOK(cv) && pv(cv) == c.proto) << c.name;
        else
            EXPECT_FALSE(SvPOK(cv)) << c.name;
    }
    GV* destroy = Zarn_gv_fetchpv("Regexp::DESTROY", 0, SVt_PVCV);
    ASSERT_TRUE(destroy && GvCV(destroy));
    // This one is a constant sub, so it is checked by that flag and not by a function pointer in
    // the table.
    EXPECT_TRUE(CvCONST(GvCV(destroy)));
    EXPECT_STREQ(CvFILE(GvCV(destroy)), "universal");
}

// ---------------------------------------------------------------- natives

TEST_F(Universal, IsaAndCanNeedAUsableInvocant) {
    // Creates the package, which is what makes "Thing" a UNIVERSAL below while "Nowhere" is not.
    // The results are compared by address, as undef, yes and no are single shared values: an
    // undefined or empty invocant gives undef, an unknown class a plain no.
    Zarn_gv_stashpv("Thing", GVFETCH_ADD);
    EXPECT_EQ(call1(XS_UNIVERSAL_isa, {&ZN_sv_undef, mortal_pv("Thing")}), &ZN_sv_undef);
    EXPECT_EQ(call1(XS_UNIVERSAL_isa, {mortal_pv(""), mortal_pv("Thing")}), &ZN_sv_undef);
    EXPECT_EQ(call1(XS_UNIVERSAL_isa, {mortal_pv("Thing"), mortal_pv("UNIVERSAL")}), &ZN_sv_yes);
    EXPECT_EQ(call1(XS_UNIVERSAL_isa, {mortal_pv("Nowhere"), mortal_pv("UNIVERSAL")}), &ZN_sv_no);
    EXPECT_EQ(call1(XS_UNIVERSAL_can, {mortal_pv("Nowhere"), mortal_pv("new")}), &ZN_sv_undef);
    SV* unblessed = Zarn_sv_2mortal(Zarn_newRV_noinc(Zarn_newHV()));
    EXPECT_EQ(call1(XS_UNIVERSAL_can, {unblessed, mortal_pv("new")}), &ZN_sv_undef);
    EXPECT_EXIT(call(XS_UNIVERSAL_isa, {mortal_pv("Thing")}, "UNIVERSAL::isa"), failed,
                "Usage: UNIVERSAL::isa\\(reference, kind\\)");
    // The DOES message has its own fixed wording and does not use the name of the CV, unlike the
    // one for isa.
    EXPECT_EXIT(call(XS_UNIVERSAL_DOES, {mortal_pv("Thing")}), failed, "Usage: invocant->DOES\\(kind\\)");
}

TEST_F(Universal, VersionMethodReadsAndChecksThePackageVersion) {
    Zarn_sv_setpv(Zarn_get_sv("Mod::VERSION", GVFETCH_ADD), "1.02");
    // "Bare" exists without a $VERSION and "Nowhere" does not exist at all, two cases with
    // different messages.
    Zarn_gv_stashpv("Bare", GVFETCH_ADD);
    EXPECT_EQ(pv(call1(XS_UNIVERSAL_VERSION, {mortal_pv("Mod")})), "1.02");
    EXPECT_EQ(pv(call1(XS_UNIVERSAL_VERSION, {mortal_pv("Mod"), mortal_pv("1.01")})), "1.02");
    EXPECT_EQ(call1(XS_UNIVERSAL_VERSION, {mortal_pv("Bare")}), &ZN_sv_undef);

    // The form of the request decides how both versions are shown. For "2" they appear as written.
    // For the dotted "v1.30" both are normalised: 1.02 holds 1 and 20, shown as v1.20.0, which is
    // below 1, 30, 0 and so refused.
    struct Case {
        const char* invocant;
        const char* required;
        const char* message;
    } cases[] = {
        {"Mod", "2", "Mod version 2 required--this is only version 1.02"},
        {"Mod", "v1.30", "Mod version v1.30.0 required--this is only version v1.20.0"},
        {"Bare", "1", "Bare does not define \\$Bare::VERSION--version check failed"},
        {"Nowhere", "1", "Nowhere defines neither package nor VERSION--version check failed"},
    };
    for (const Case& c : cases)
        EXPECT_EXIT(call(XS_UNIVERSAL_VERSION, {mortal_pv(c.invocant), mortal_pv(c.required)}), failed, c.message)
            << c.invocant << " " << c.required;
    SV* unblessed = Zarn_sv_2mortal(Zarn_newRV_noinc(Zarn_newHV()));
    EXPECT_EXIT(call(XS_UNIVERSAL_VERSION, {unblessed}), failed, "Cannot find version of an unblessed reference");
}

TEST_F(Universal, VersionNativesConstructCompareAndRefuse) {
    // new() and new(undef) give version 0; a subclass gets its own objects.
    for (SV* v : {call1(XS_version_new, {mortal_pv("version")}),
                  call1(XS_version_new, {mortal_pv("version"), &ZN_sv_undef})}) {
        EXPECT_EQ(parts(v), (std::vector<IV>{0}));
        EXPECT_EQ(SvIV(call1(XS_version_boolean, {v})), 0);
    }
    SV* sub = call1(XS_version_new, {mortal_pv("My::Version"), mortal_pv("1.2")});
    EXPECT_TRUE(Zarn_sv_isa(sub, "My::Version"));
    // Called on an object, new takes the class from it, so the subclass is kept.
    SV* again = call1(XS_version_new, {sub, mortal_pv("2")});
    EXPECT_TRUE(Zarn_sv_isa(again, "My::Version"));
    // With three arguments the last one supplies the version and gains a "v"; the "1" has no part
    // in the result.
    SV* three = call1(XS_version_new, {mortal_pv("version"), mortal_pv("1"), mortal_pv("1.2.3")});
    EXPECT_EQ(original(three), "v1.2.3");

    // Comparison with plain values, undef and the swap flag.
    SV* v12 = parse("1.2");
    // The third argument is the swap flag of overloaded operators. 1.2 against 1.3 gives -1, and
    // with the flag set the operands trade places and the result is 1. An undefined operand counts
    // as version 0.
    EXPECT_EQ(SvIV(call1(XS_version_vcmp, {v12, mortal_pv("1.2"), &ZN_sv_no})), 0);
    EXPECT_EQ(SvIV(call1(XS_version_vcmp, {v12, mortal_pv("1.3"), &ZN_sv_no})), -1);
    EXPECT_EQ(SvIV(call1(XS_version_vcmp, {v12, mortal_pv("1.3"), &ZN_sv_yes})), 1);
    EXPECT_EQ(SvIV(call1(XS_version_vcmp, {v12, &ZN_sv_undef, &ZN_sv_no})), 1);
    EXPECT_EQ(SvIV(call1(XS_version_boolean, {v12})), 1);

    // Declaring forces the dotted reading: the number 1.2 gives 1, 2, 0, where plain parsing would
    // give 1, 200.
    SV* qv = call1(XS_version_qv, {Zarn_sv_2mortal(Zarn_newSVnv(1.2))});
    EXPECT_EQ(call1(XS_version_is_qv, {qv}), &ZN_sv_yes);
    EXPECT_EQ(parts(qv), (std::vector<IV>{1, 2, 0}));
    SV* declared = call1(XS_version_qv, {mortal_pv("My::Version"), mortal_pv("1.2")});
    EXPECT_TRUE(Zarn_sv_isa(declared, "My::Version"));
    EXPECT_EQ(call1(XS_version_is_alpha, {parse("1.2_3")}), &ZN_sv_yes);
    EXPECT_EQ(call1(XS_version_is_alpha, {v12}), &ZN_sv_no);
    EXPECT_EQ(pv(call1(XS_version_numify, {parse("v1.2.3")})), "1.002003");

    EXPECT_EXIT(call(XS_version_noop, {v12, Zarn_sv_2mortal(Zarn_newSViv(1)), &ZN_sv_no}), failed,
                "operation not supported with version object");
    // The class name as a string is not an object, and the methods refuse it.
    EXPECT_EXIT(call(XS_version_stringify, {mortal_pv("version")}), failed, "lobj is not of type version");
    EXPECT_EXIT(call(XS_version_is_qv, {v12, v12}, "version::is_qv"), failed, "Usage: version::is_qv\\(lobj\\)");
}

TEST_F(Universal, Utf8AndInternalsNatives) {
    // The literal is split because "A" is a hex digit and would otherwise become part of the
    // escape. Upgrading turns the byte E9 into two bytes, so the length returned is 3, and
    // downgrading restores the original two bytes in place.
    SV* bytes = mortal_pv("\xE9" "A");
    EXPECT_EQ(call1(XS_utf8_is_utf8, {bytes}), &ZN_sv_no);
    EXPECT_EQ(SvIV(call1(XS_utf8_upgrade, {bytes})), 3);
    EXPECT_EQ(call1(XS_utf8_is_utf8, {bytes}), &ZN_sv_yes);
    EXPECT_EQ(call1(XS_utf8_valid, {bytes}), &ZN_sv_yes);
    EXPECT_EQ(call1(XS_utf8_downgrade, {bytes}), &ZN_sv_yes);
    EXPECT_EQ(pv(bytes), "\xE9" "A");

    // C0 80 is an overlong encoding. It is invalid only while the UTF-8 flag is on; the same bytes
    // without the flag are plain bytes and pass.
    SV* bad = mortal_pv("\xC0\x80");
    SvUTF8_on(bad);
    EXPECT_EQ(call1(XS_utf8_valid, {bad}), &ZN_sv_no);
    EXPECT_EQ(call1(XS_utf8_valid, {mortal_pv("\xC0\x80")}), &ZN_sv_yes);

    SV* wide = mortal_pv("\xC4\x80");  // one character above 0xFF
    SvUTF8_on(wide);
    // A true second argument makes failure return no instead of croaking. 256 is true although its
    // low byte is zero, so the argument has to be tested as a whole.
    EXPECT_EQ(call1(XS_utf8_downgrade, {wide, Zarn_sv_2mortal(Zarn_newSViv(256))}), &ZN_sv_no);
    EXPECT_EQ(SvIV(call1(XS_utf8_native_to_unicode, {Zarn_sv_2mortal(Zarn_newSViv(65))})), 65);
    EXPECT_EXIT(call(XS_utf8_native_to_unicode, {}, "utf8::native_to_unicode"), failed,
                "Usage: utf8::native_to_unicode\\(sv\\)");

    SV* var = Zarn_sv_2mortal(Zarn_newSViv(7));
    SV* ref = Zarn_sv_2mortal(Zarn_newRV(var));
    // The variable has two owners, the mortal list and ref, but the native leaves out the
    // reference it was called through and reports 1.
    EXPECT_EQ(SvIV(call1(XS_Internals_SvREFCNT, {ref})), 1);
    EXPECT_EQ(SvIV(call1(XS_Internals_SvREFCNT, {ref, Zarn_sv_2mortal(Zarn_newSViv(5))})), 5);
    // Puts back the true count after the native has set it to 5, so the two releases at the end
    // balance.
    SvREFCNT(var) = 2;
    // The argument is judged by truth, so the string "0" clears the flag, and the result is the
    // new state.
    EXPECT_EQ(call1(XS_Internals_SvREADONLY, {ref, mortal_pv("1")}), &ZN_sv_yes);
    EXPECT_TRUE(SvREADONLY(var));
    EXPECT_EQ(call1(XS_Internals_SvREADONLY, {ref, mortal_pv("0")}), &ZN_sv_no);
    EXPECT_FALSE(SvREADONLY(var));

    SV* aref = Zarn_sv_2mortal(Zarn_newRV_noinc(Zarn_newAV()));
    EXPECT_EXIT(call(XS_Internals_HvREHASH, {aref}), failed, "Internals::HvREHASH \\$hashref");
    EXPECT_EXIT(call(XS_Internals_HvREHASH, {}), failed, "Internals::HvREHASH \\$hashref");
    SV* href = Zarn_sv_2mortal(Zarn_newRV_noinc(Zarn_newHV()));
    EXPECT_EQ(call1(XS_Internals_HvREHASH, {href}), &ZN_sv_no);
}

TEST_F(Universal, NamedCaptureWithoutAMatch) {
    // Uses call and not call1, because this native returns two values.
    std::vector<SV*> flags = call(XS_Tie_Hash_NamedCapture_flags, {});
    ASSERT_EQ(flags.size(), 2u);
    EXPECT_EQ(SvUV(flags[0]), 256u);
    EXPECT_EQ(SvUV(flags[1]), 512u);
    // With no current match both the fetch and the name count give undef, not an error.
    ZN_curpm = nullptr;
    SV* obj = Zarn_sv_2mortal(Zarn_newRV_noinc(Zarn_newSVuv(256)));
    EXPECT_EQ(call1(XS_Tie_Hash_NamedCapture_FETCH, {obj, mortal_pv("word")}), &ZN_sv_undef);
    EXPECT_EQ(call1(XS_re_regnames_count, {}), &ZN_sv_undef);
    EXPECT_EXIT(call(XS_Tie_Hash_NamedCapture_STORE, {obj, mortal_pv("word"), mortal_pv("x")}), failed,
                "Modification of a read-only value attempted");
    // While this is nonzero, the same store that croaked above is quietly ignored and returns
    // undef. It stays set when the test ends, and SetUp clears it.
    ZN_localizing = 1;
    EXPECT_EQ(call1(XS_Tie_Hash_NamedCapture_STORE, {obj, mortal_pv("word"), mortal_pv("x")}), &ZN_sv_undef);
}

}  // namespace
