// The formatted-print engine: native (va_list) and value (sprintf) modes.
#include <gtest/gtest.h>

#define ZARN_TEST_CONSTRUCT_AT_START
#include "support.h"
#include <sys/wait.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "zarn.h"
#include "value/sv_format.h"
#include "base/util.h"

extern "C" {
SV* Zarn_newSViv(IV iv);
SV* Zarn_newSVnv(NV nv);
}

namespace {

std::string text(SV* sv) { return std::string(SvPVX(sv), SvCUR(sv)); }

// Passing &ap with no value array selects native mode, where arguments are read with their C
// types. values() does the reverse: a null va_list and an array of SVs.
std::string native(const char* pat, ...) {
    SV* sv = Zarn_newSVpvn("", 0);
    va_list ap;
    va_start(ap, pat);
    Zarn_sv_vcatpvfn(sv, pat, strlen(pat), &ap, nullptr, 0, nullptr);
    va_end(ap);
    return text(sv);
}

// The longest text asked of it is "%.400f" of 1e300, with 301 digits, a point and 400 decimals:
// 702 bytes, which fits the buffer.
std::string libc(const char* pat, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, pat);
    vsnprintf(buf, sizeof buf, pat, ap);
    va_end(ap);
    return buf;
}

SV* str(const char* s) { return Zarn_newSVpvn(s, strlen(s)); }
// Only sets the flag and converts nothing, so s must already be UTF-8.
SV* utf8(const char* s) {
    SV* sv = str(s);
    SvUTF8_on(sv);
    return sv;
}

// The target's old content is replaced. Passing the target in lets a test look at its UTF-8 flag
// afterwards; the shorter overload makes a fresh one.
std::string values(SV* target, const char* pat, std::vector<SV*> args) {
    Zarn_sv_vsetpvfn(target, pat, strlen(pat), nullptr, args.data(), static_cast<I32>(args.size()), nullptr);
    return text(target);
}
std::string values(const char* pat, std::vector<SV*> args) { return values(Zarn_newSVpvn("", 0), pat, args); }

// Accepts a normal exit with a nonzero status; a child killed by a signal does not count as a
// croak.
bool failed(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

class Format : public ::testing::Test {
   protected:
    void SetUp() override {
        ZN_curcop = &ZN_compiling;  // a statement without a line: messages carry no location
        // These globals outlive a single test, so they are set again before each one.
        ZN_op = nullptr;
        ZN_dirty = false;
        ZN_last_in_gv = nullptr;
    }
};

// Every float conversion agrees with the C library, including the short cuts
// ('%.Ng', '%.0f') and the growth of the float buffer.
TEST_F(Format, FloatsMatchTheCLibrary) {
    const char* formats[] = {"%f",    "%.0f",  "%.1f",   "%.3f",   "%10.2f", "%-10.2f|", "%+.2f", "% f",
                             "%010.3f", "%#.0f", "%e",    "%.0e",   "%E",     "%.12e",    "%g",    "%.0g",
                             "%.1g",  "%.3g",  "%.15g",  "%.17g",  "%G",     "%#g",      "%F",    "%20.10g",
                             "%.30f", "%.101g", "%-+12.4e|"};
    // The halves show rounding to even: 0.5 gives 0, 1.5 and 2.5 both give 2. 0.49999999999999994
    // and 4503599627370497 (2^52 + 1) catch a shortcut that adds 0.5 and truncates, since in
    // double arithmetic that sum rounds up to 1 and to 2^52 + 2.
    const double numbers[] = {0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 3.14159265358979, 1e-7, 123456789.125,
                              1e30, -1e300, 4503599627370497.0, 0.49999999999999994, 1e308, 6.02214076e23};
    for (const char* f : formats)
        for (double x : numbers) EXPECT_EQ(native(f, x), libc(f, x)) << f << " of " << x;
    EXPECT_EQ(native("%.400f", 1e300), libc("%.400f", 1e300));
    // The second conversion also shows that the first one fetched a whole long double from the
    // argument list.
    EXPECT_EQ(native("%Lf|%.3Le", 1.25L, 2.5L), libc("%Lf|%.3Le", 1.25L, 2.5L));
}

TEST_F(Format, IntegersMatchTheCLibrary) {
    const char* formats[] = {"%d", "%5d", "%-5d|", "%05d", "%+d", "% d", "%.3d", "%05.2d", "%x", "%#x",
                             "%#X", "%#o", "%o", "%u", "%.0d", "%#.0o", "%#.0x", "%+.0d", "%-#8x|"};
    // INT_MIN is spelled as a subtraction because 2147483648 does not fit an int; its magnitude
    // cannot be had by negating it as an int.
    const int numbers[] = {0, 3, -3, 8, 255, -2147483647 - 1, 2147483647};
    for (const char* f : formats)
        for (int n : numbers) EXPECT_EQ(native(f, n), libc(f, n)) << f << " of " << n;
    EXPECT_EQ(native("%ld %lu %lld %lx", -5L, 5UL, -7LL, 255UL), "-5 5 -7 ff");
    // The h modifier cuts the value to 16 bits: 70000 - 65536 is 4464.
    EXPECT_EQ(native("%hd %hu", 70000, 70000), "4464 4464");
    EXPECT_EQ(native("%c%c|%5s|%-5s|%.2s|%s", 'a', 'b', "xy", "xy", "xyz", static_cast<char*>(nullptr)),
              "ab|   xy|xy   |xy|(null)");
}

TEST_F(Format, Extensions) {
    struct Case {
        const char* pat;
        UV arg;
        const char* want;
    };
    // Zero gets no base prefix, and '+' wins over a space in either order. In "%5.0%" the
    // precision of 0 cuts away the percent sign itself, and the width then pads the empty text to
    // five spaces.
    const Case cases[] = {
        {"%b", 10, "1010"},       {"%#b", 10, "0b1010"}, {"%#B", 5, "0B101"},  {"%#b", 0, "0"},
        {"%.8b", 5, "00000101"},  {"%#o", 8, "010"},     {"%#o", 0, "0"},      {"%#x", 0, "0"},
        {"%#.0o", 0, "0"},        {"%+ d", 5, "+5"},     {"% +d", 5, "+5"},    {"%Vd", 12, "12"},
        {"%D", 99, "99"},         {"%U", 7, "7"},        {"%O", 8, "10"},      {"%5.0%", 0, "     "},
    };
    for (const Case& c : cases) EXPECT_EQ(native(c.pat, c.arg), c.want) << c.pat;

    SV* v = str("val");
    EXPECT_EQ(native("<%-p>", v), "<val>");
    // "%-p" prints the string of an SV, and a number after the minus is a maximum length, not a
    // width: 2 leaves "va".
    EXPECT_EQ(native("<%-2p>", v), "<va>");
    EXPECT_EQ(native("%-p", v), "val");
    EXPECT_EQ(native("%s", "plain"), "plain");
    EXPECT_EQ(native("%vd", str("1.2")), "49.46.50");
    // The star takes the joining string from an argument ahead of the value, in place of the
    // default dot.
    EXPECT_EQ(native("%*vX", str(":"), str("abc")), "61:62:63");
}

TEST_F(Format, CountOfBytesWritten) {
    short h = -1;
    int i = -1;
    IV l = -1;
    // %n prints nothing and stores the bytes produced so far; the modifier has to match the type
    // pointed to, here short for h, and below int without one and IV for l.
    EXPECT_EQ(native("abc%hn", &h), "abc");
    EXPECT_EQ(h, 3);
    EXPECT_EQ(native("%s%n|%ln", "hello", &i, &l), "hello|");
    EXPECT_EQ(i, 5);
    EXPECT_EQ(l, 6);
}

TEST_F(Format, InvalidConversionsAreCopied) {
    EXPECT_EQ(values("a%zb", {}), "a%zb");
    EXPECT_EQ(values("50%", {}), "50%");
    EXPECT_EQ(values("%vvd", {str("x")}), "%vvd");
    // An invalid conversion uses up no argument, so the %d after it still gets the first value, 4.
    EXPECT_EQ(values("%.*2$d|%d", {Zarn_newSViv(4), Zarn_newSViv(5)}), "%.*2$d|4");
    EXPECT_EQ(values("%vs", {str("x")}), "%vs");
    EXPECT_EQ(values("%hf", {Zarn_newSVnv(1.0)}), "%hf");
    EXPECT_EQ(values("%#p", {str("x")}), "%#p");
    // A trailing '%' of a slice does not look at the byte after it.
    SV* sv = Zarn_newSVpvn("", 0);
    const char slice[] = "ab%d";
    Zarn_sv_vcatpvfn(sv, slice, 3, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(text(sv), "ab%");
}

TEST_F(Format, ExplicitIndexes) {
    EXPECT_EQ(values("%2$s %1$s", {str("a"), str("b")}), "b a");
    // An explicit index leaves the running position alone, so the plain %s still takes the first
    // argument.
    EXPECT_EQ(values("%2$s %s", {str("a"), str("b")}), "b a");
    EXPECT_EQ(values("%*3$d|", {Zarn_newSViv(7), Zarn_newSViv(0), Zarn_newSViv(4)}), "   7|");
    EXPECT_EQ(values("%-*d|", {Zarn_newSViv(3), Zarn_newSViv(1)}), "1  |");
    EXPECT_EQ(values("%*d|", {Zarn_newSViv(-3), Zarn_newSViv(1)}), "1  |");
    EXPECT_EQ(values("%.*f", {Zarn_newSViv(2), Zarn_newSVnv(3.14159)}), "3.14");
    // A negative precision counts as none given. The value 0 makes this visible, because a
    // precision of 0 would print it as an empty string.
    EXPECT_EQ(values("%.*d", {Zarn_newSViv(-1), Zarn_newSViv(0)}), "0");
}

TEST_F(Format, Vectors) {
    // Width, flags and precision apply to each element and not to the joined result.
    EXPECT_EQ(values("%v02x", {str("\x01\x02\x03")}), "01.02.03");
    EXPECT_EQ(values("%vd", {str("1.2")}), "49.46.50");
    EXPECT_EQ(values("%vd", {str("")}), "");
    EXPECT_EQ(values("%*vd", {str(":"), str("\x01\x02")}), "1:2");
    // With the UTF-8 flag on, elements are characters: C5 8D is U+014D, printed as 333, and not
    // 197.141.
    EXPECT_EQ(values("%vd", {utf8("\x01\x16\xc5\x8d")}), "1.22.333");
    EXPECT_EQ(values("%+vd", {str("\x01\x02")}), "+1.+2");
    // The explicit length keeps the NUL byte as a second element; being zero, it gets no octal
    // prefix.
    EXPECT_EQ(values("%#vo", {Zarn_newSVpvn("\x08\x00", 2)}), "010.0");
    EXPECT_EQ(values("%2$vd %1$s", {str("x"), str("\x05")}), "5 x");
}

TEST_F(Format, ValueModeNumbers) {
    EXPECT_EQ(values("%.0f %.0f %.0f %.0f", {Zarn_newSVnv(0.5), Zarn_newSVnv(1.5), Zarn_newSVnv(2.5),
                                             Zarn_newSVnv(-3.5)}),
              "0 2 2 -4");
    const double numbers[] = {0.5, 1.5, 2.5, -0.5, 1e30, 123.456, 1e-5, NAN, INFINITY};
    for (double x : numbers) {
        EXPECT_EQ(values("%.0f", {Zarn_newSVnv(x)}), libc("%.0f", x)) << x;
        EXPECT_EQ(values("%.3g", {Zarn_newSVnv(x)}), libc("%.3g", x)) << x;
        EXPECT_EQ(values("%.15g", {Zarn_newSVnv(x)}), libc("%.15g", x)) << x;
    }
    // A missing argument prints as empty text here, not as "0".
    EXPECT_EQ(values("%.0f", {}), "");
    EXPECT_EQ(values("%d|%u|%x", {Zarn_newSViv(-12), Zarn_newSViv(12), Zarn_newSViv(255)}), "-12|12|ff");
    EXPECT_EQ(values("%hd", {Zarn_newSViv(70000)}), "4464");
    EXPECT_EQ(values("%s", {}), "");
    EXPECT_EQ(values("%s", {Zarn_newSViv(42)}), "42");
}

TEST_F(Format, Utf8WidthsCountCharacters) {
    const char* three = "\xc3\xa9\xc3\xa9\xc3\xa9";  // three characters, six bytes
    SV* sv = Zarn_newSVpvn("", 0);
    // The padding is worked out from three characters, not six bytes, so two spaces are added.
    // Precision counts the same way below: two characters keep four bytes.
    EXPECT_EQ(values(sv, "%-5s|", {utf8(three)}), std::string(three) + "  |");
    EXPECT_TRUE(SvUTF8(sv));
    EXPECT_EQ(values("%.2s", {utf8(three)}), "\xc3\xa9\xc3\xa9");
    EXPECT_EQ(values("%4.2s|", {utf8(three)}), "  \xc3\xa9\xc3\xa9|");
    // A byte string joining a UTF-8 result is upgraded.
    EXPECT_EQ(values("%s%s", {utf8("\xc3\xa9"), str("\xe9")}), "\xc3\xa9\xc3\xa9");
}

TEST_F(Format, WideCharacterUpgradesTheTarget) {
    SV* sv = Zarn_newSVpvn("\xe9", 1);
    SV* arg = Zarn_newSViv(256);
    Zarn_sv_vcatpvfn(sv, "%c", 2, nullptr, &arg, 1, nullptr);
    // Character 256 needs UTF-8, so the E9 already in the target is rewritten as C3 A9 before C4
    // 80 is added.
    EXPECT_EQ(text(sv), "\xc3\xa9\xc4\x80");
    EXPECT_TRUE(SvUTF8(sv));
    EXPECT_EQ(values("%c", {Zarn_newSViv(65)}), "A");
}

TEST_F(Format, Wrappers) {
    SV* sv = Zarn_newSVpvn("old", 3);
    Zarn_sv_setpvf(sv, "%d-%s", 1, "x");
    EXPECT_EQ(text(sv), "1-x");
    Zarn_sv_catpvf(sv, "+%03d", 7);
    EXPECT_EQ(text(sv), "1-x+007");
    EXPECT_EQ(text(Zarn_newSVpvf("%s=%ld", "n", 5L)), "n=5");
    // IV_MIN is the edge case, as its negation does not fit an IV.
    const IV ivs[] = {0, -1, 42, IV_MIN, IV_MAX};
    for (IV iv : ivs) {
        Zarn_sv_setpviv(sv, iv);
        EXPECT_EQ(text(sv), std::to_string(iv));
    }
}

TEST_F(Format, WidthOverflowCroaks) {
    // EXPECT_EXIT runs the call in a child process, so the croak ends the child and not the test
    // run. The number is beyond the 32-bit range, once as a width and once as a precision.
    EXPECT_EXIT(native("%99999999999d", 1), failed, "Integer overflow in format string for sv_vcatpvfn");
    EXPECT_EXIT(native("%.99999999999f", 1.0), failed, "Integer overflow in format string for sv_vcatpvfn");
}

}  // namespace
