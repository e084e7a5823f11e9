// Table-installed constants: every kind of row lands in the stash as its
// kind says, missing names are declared and recorded, and entries that
// already hold something become real constant subs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#define ZARN_TEST_CONSTRUCT_AT_START
#include "support.h"
#include "xs_proxy_constants.h"

namespace {

// The constexpr tables below belong to this package in most tests; the integer-only test installs
// into a package of its own, so names installed here cannot show up there.
constexpr char PACKAGE[] = "Zarn::TestConst";

// The number after the name is its length, written by hand, so it must change with the name:
// NEGATIVE is 8, PREDECLARED 11. No row count is passed along with a table, hence the null-name
// row that closes it.
constexpr XsIvConstant IV_ROWS[] = {{"NEGATIVE", 8, -7}, {"PREDECLARED", 11, 11}, {nullptr, 0, 0}};
// A whole number on purpose: the test checks that 15.0 stays a floating value and does not turn
// into an integer.
constexpr XsNvConstant NV_ROWS[] = {{"WHOLE", 5, 15.0}, {nullptr, 0, 0.0}};
// All bits set does not fit a signed IV, so the constant has to come out flagged as unsigned.
constexpr XsUvConstant UV_ROWS[] = {{"ALL_ONES", 8, ~static_cast<UV>(0)}, {nullptr, 0, 0}};
constexpr XsPvConstant PV_ROWS[] = {{"PATH", 4, "/dev/log"}, {nullptr, 0, nullptr}};
constexpr XsYesConstant YES_ROWS[] = {{"FEATURE", 7}, {nullptr, 0}};
constexpr XsMissingConstant MISSING_ROWS[] = {{"GONE", 4}, {"GONE_TOO", 8}, {nullptr, 0}};

HV* install_all() {
    XsConstantTables tables;
    tables.iv = IV_ROWS;
    tables.nv = NV_ROWS;
    tables.uv = UV_ROWS;
    tables.pv = PV_ROWS;
    tables.yes = YES_ROWS;
    tables.missing = MISSING_ROWS;
    return xs_install_constant_tables(PACKAGE, tables);
}

// The final false asks for a lookup without creating, so an absent name gives nullptr instead of
// adding an entry to the stash under test.
SV* entry(HV* stash, const char* name) {
    SV** slot = hv_fetch(stash, name, static_cast<I32>(std::strlen(name)), false);
    return slot ? *slot : nullptr;
}

// The read-only value a proxy entry refers to.
SV* proxied(HV* stash, const char* name) {
    SV* e = entry(stash, name);
    // A missing entry, a full glob and a plain non-reference value all give nullptr here, so one
    // null check in a test covers all three.
    if (!e || SvTYPE(e) == SVt_PVGV || !SvROK(e)) return nullptr;
    SV* value = SvRV(e);
    return SvREADONLY(value) ? value : nullptr;
}

TEST(XsProxyConstants, EachKindBecomesAProxyOfItsKind) {
    // Taken before the install, because the last check compares against it.
    const U32 generation = ZN_sub_generation;
    HV* stash = install_all();
    SV* negative = proxied(stash, "NEGATIVE");
    ASSERT_NE(negative, nullptr);
    EXPECT_TRUE(SvIOK(negative));
    EXPECT_EQ(SvIVX(negative), -7);
    SV* whole = proxied(stash, "WHOLE");
    ASSERT_NE(whole, nullptr);
    EXPECT_TRUE(SvNOK(whole) && !SvIOK(whole));
    EXPECT_EQ(SvNVX(whole), 15.0);
    SV* ones = proxied(stash, "ALL_ONES");
    ASSERT_NE(ones, nullptr);
    EXPECT_TRUE(SvIOK(ones) && SvIsUV(ones));
    EXPECT_EQ(SvUVX(ones), ~static_cast<UV>(0));
    SV* path = proxied(stash, "PATH");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(zarn_test_bytes(path), "/dev/log");
    EXPECT_NE(SvPVX(path), PV_ROWS[0].value);  // a copy, not the table's text
    // A pointer comparison: the entry must refer to the shared yes value itself, not to an equal
    // copy.
    EXPECT_EQ(proxied(stash, "FEATURE"), &ZN_sv_yes);
    // The caller raises the method-cache generation once it is done.
    EXPECT_EQ(ZN_sub_generation, generation);
}

TEST(XsProxyConstants, MissingNamesAreDeclaredAndRecorded) {
    HV* stash = install_all();
    for (const char* name : {"GONE", "GONE_TOO"}) {
        SV* e = entry(stash, name);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_TRUE(SvPOK(e) && SvCUR(e) == 0) << name;
    }
    HV* missing = xs_missing_hash(PACKAGE);
    ASSERT_NE(missing, nullptr);
    EXPECT_TRUE(hv_exists(missing, "GONE", 4));
    EXPECT_TRUE(hv_exists(missing, "GONE_TOO", 8));
    // PATH has a value, so it must stay out of the record of missing names.
    EXPECT_FALSE(hv_exists(missing, "PATH", 4));
    EXPECT_EQ(xs_missing_hash(PACKAGE), missing);  // one hash per package
}

TEST(XsProxyConstants, AnExistingGlobGetsARealConstantSub) {
    // The glob must exist before install_all runs; that is what makes PREDECLARED find its place
    // taken and need a sub.
    GV* gv = Zarn_gv_fetchpv("Zarn::TestConst::PREDECLARED", GV_ADD, SVt_PVCV);
    ASSERT_NE(gv, nullptr);
    HV* stash = install_all();
    SV* e = entry(stash, "PREDECLARED");
    ASSERT_EQ(SvTYPE(e), SVt_PVGV);
    CV* cv = GvCV(reinterpret_cast<GV*>(e));
    ASSERT_NE(cv, nullptr);
    EXPECT_TRUE(CvFLAGS(cv) & CVf_CONST);
}

TEST(XsProxyConstants, TheIntegerOnlyFormRaisesTheGeneration) {
    const U32 generation = ZN_sub_generation;
    xs_install_proxy_constants("Zarn::TestConst::Plain", IV_ROWS, MISSING_ROWS);
    EXPECT_EQ(ZN_sub_generation, generation + 1);
    // 22 is the length of the name: 4 + 2 + 9 + 2 + 5. It has to change if the package name does.
    HV* stash = Zarn_gv_stashpvn("Zarn::TestConst::Plain", 22, 0);
    ASSERT_NE(stash, nullptr);
    ASSERT_NE(proxied(stash, "NEGATIVE"), nullptr);
    EXPECT_EQ(entry(stash, "WHOLE"), nullptr);
}

}  // namespace
