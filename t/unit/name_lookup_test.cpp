// The by-length constant lookup of xs_name_lookup.h: the table's grouping
// and separating positions, the lookup's result codes, and the replies of a
// constant sub built on it (values, both messages, the unexpected code).
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#define ZARN_TEST_CONSTRUCT_AT_START
#include "support.h"

#include "xs_name_lookup.h"

namespace {

int computed_calls = 0;
IV computed_value() { return 1000 + ++computed_calls; }

// Names of one length that differ only at the last byte, at the first, and
// in the middle; a name of its own length; values of 0 and below.
constexpr XsNamedConstant ROWS[] = {
    xs_iv_constant("A", 1),
    xs_iv_constant("AB1", 0),          xs_iv_constant("AB2", -5),
    xs_undefined_constant("AB3"),      xs_iv_constant("XB1", 7),
    xs_computed_constant("COMPUTED", computed_value), xs_iv_constant("LONGER_NAME", 11),
};
constexpr XsNameTable<std::size(ROWS)> TABLE(ROWS);
static_assert(TABLE.sound());

// A table whose rows are out of length order, and one with a name twice.
constexpr XsNamedConstant UNSORTED[] = {xs_iv_constant("ABC", 1), xs_iv_constant("AB", 2)};
static_assert(!XsNameTable<std::size(UNSORTED)>(UNSORTED).sound());
constexpr XsNamedConstant TWICE[] = {xs_iv_constant("AB", 1), xs_iv_constant("AB", 2)};
static_assert(!XsNameTable<std::size(TWICE)>(TWICE).sound());

int lookup(const std::string& name, IV* iv) { return TABLE.lookup(name.data(), name.size(), iv); }

TEST(NameLookup, ResultCodes) {
    struct Case {
        std::string name;
        int code;
        IV value;
    };
    const Case cases[] = {
        {"A", XS_LOOKUP_IV, 1},           {"AB1", XS_LOOKUP_IV, 0},
        {"AB2", XS_LOOKUP_IV, -5},        {"XB1", XS_LOOKUP_IV, 7},
        {"AB3", XS_LOOKUP_NOT_DEFINED, 0}, {"LONGER_NAME", XS_LOOKUP_IV, 11},
        {"AB4", XS_LOOKUP_NOT_FOUND, 0},  {"XB2", XS_LOOKUP_NOT_FOUND, 0},
        {"ab1", XS_LOOKUP_NOT_FOUND, 0},  {"", XS_LOOKUP_NOT_FOUND, 0},
        {"B", XS_LOOKUP_NOT_FOUND, 0},    {"AB", XS_LOOKUP_NOT_FOUND, 0},
        {"AB1 ", XS_LOOKUP_NOT_FOUND, 0}, {std::string("A\0", 2), XS_LOOKUP_NOT_FOUND, 0},
        {std::string(200, 'A'), XS_LOOKUP_NOT_FOUND, 0},
        {"LONGER_NAMF", XS_LOOKUP_NOT_FOUND, 0},
    };
    for (const Case& c : cases) {
        IV iv = 12345;
        EXPECT_EQ(lookup(c.name, &iv), c.code) << c.name;
        EXPECT_EQ(iv, c.code == XS_LOOKUP_IV ? c.value : 12345) << c.name << ": written only for a value";
    }
}

TEST(NameLookup, ComputedValueIsAskedEachTime) {
    IV first = 0, second = 0;
    ASSERT_EQ(lookup("COMPUTED", &first), XS_LOOKUP_IV);
    ASSERT_EQ(lookup("COMPUTED", &second), XS_LOOKUP_IV);
    EXPECT_EQ(second, first + 1);
}

TEST(NameLookup, GroupsAndSeparatingPositions) {
    EXPECT_EQ(TABLE.group(1).count, 1u);
    EXPECT_EQ(TABLE.group(3).count, 4u);
    EXPECT_EQ(TABLE.group(3).first, 1u);
    // AB1 AB2 AB3 XB1: the last byte leaves at most two candidates.
    EXPECT_EQ(TABLE.group(3).position, 2u);
    EXPECT_EQ(TABLE.group(2).count, 0u);
}

// Runs a constant sub built on TABLE on one argument; the results as text
// ("undef" for an undefined value).
void table_constant(CV*) { xs_name_constant_reply(TABLE, "Test::Pkg"); }

std::vector<std::string> reply(SV* arg) {
    ZN_op = nullptr;
    push_mark(ZN_stack_sp);
    const SSize_t base = ZN_stack_sp - ZN_stack_base;
    ZN_stack_sp = stack_extend(ZN_stack_sp, 1);
    *++ZN_stack_sp = arg;
    table_constant(nullptr);
    std::vector<std::string> out;
    for (SV** p = ZN_stack_base + base + 1; p <= ZN_stack_sp; ++p)
        out.push_back(SvOK(*p) ? zarn_test_bytes(*p) : "undef");
    ZN_stack_sp = ZN_stack_base + base;
    return out;
}

SV* text(const std::string& s) { return Zarn_sv_2mortal(Zarn_newSVpvn(s.data(), s.size())); }

TEST(NameLookup, ConstantReplies) {
    using Texts = std::vector<std::string>;
    EXPECT_EQ(reply(text("AB2")), (Texts{"undef", "-5"}));
    EXPECT_EQ(reply(text("AB1")), (Texts{"undef", "0"}));
    EXPECT_EQ(reply(text("AB3")), (Texts{"Your vendor has not defined Test::Pkg macro AB3, used"}));
    EXPECT_EQ(reply(text("NOPE")), (Texts{"NOPE is not a valid Test::Pkg macro"}));
    EXPECT_EQ(reply(text(std::string("AB1\0x", 5))), (Texts{"AB1 is not a valid Test::Pkg macro"}));
    EXPECT_EQ(reply(Zarn_sv_2mortal(Zarn_newSViv(17))), (Texts{"17 is not a valid Test::Pkg macro"}));
}

// A row of a kind no table should hold still gets an answer.
constexpr XsNamedConstant ODD_ROWS[] = {{"ODD", 3, 9, 0, nullptr}};
constexpr XsNameTable<std::size(ODD_ROWS)> ODD_TABLE(ODD_ROWS);
void odd_constant(CV*) { xs_name_constant_reply(ODD_TABLE, "Test::Pkg"); }

TEST(NameLookup, UnexpectedCode) {
    ZN_op = nullptr;
    push_mark(ZN_stack_sp);
    const SSize_t base = ZN_stack_sp - ZN_stack_base;
    ZN_stack_sp = stack_extend(ZN_stack_sp, 1);
    *++ZN_stack_sp = text("ODD");
    odd_constant(nullptr);
    ASSERT_EQ(ZN_stack_sp - ZN_stack_base, base + 1);
    EXPECT_EQ(zarn_test_bytes(*ZN_stack_sp), "Unexpected return type 9 while processing Test::Pkg macro ODD, used");
    ZN_stack_sp = ZN_stack_base + base;
}

}  // namespace
