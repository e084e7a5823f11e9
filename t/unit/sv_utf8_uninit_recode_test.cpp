// UTF-8 offsets and their cache, uninitialized-value reports, decoding
// through an encoding object, and the entry points of the older names.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "value/av.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "interp/interp.h"
#include "value/mg.h"
#include "value/mro.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/sv_utf8cache.h"
#include "value/sv_uninit.h"
#include "value/sv_recode.h"
#include "compat/mathoms.h"
#include "value/utf8.h"
#include "base/util.h"
#include "zarn.h"

#include "support.h"

namespace {

// A croak outside every eval ends the process with a failure status.
bool died(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

// The length that SvPV reports bounds the copy, not a terminating zero, so a value with embedded
// zero bytes is compared whole.
std::string pv(SV* sv) {
    STRLEN len;
    const char* p = SvPV(sv, len);
    return std::string(p, len);
}

GV* fetch(const char* name, I32 flags = GVFETCH_ADD, svtype type = SVt_NULL) {
    return Zarn_gv_fetchpv(name, flags, type);
}

// An interpreter with a main package, no ops running and the cache on.
class Interp : public ::testing::Test {
protected:
    // These are globals that outlive a test. Cache tests leave ZN_utf8cache at 0 or -1 and a
    // recoding test sets a bit in ZN_compiling.hints, so each test starts by putting them back.
    // ZN_curcop points at ZN_compiling, which is why hints set there take effect at run time.
    void SetUp() override {
        ZN_dowarn = 0;
        zarn_test_bare_interpreter();
        Zarn_mro_register(&ZN_mro_dfs);
        ZN_defgv = fetch("_", GVFETCH_ADD, SVt_PV);
        ZN_errgv = fetch("@", GVFETCH_ADD, SVt_PV);
        ZN_compiling.stash = ZN_defstash;
        ZN_compiling.hints = 0;
        ZN_curcop = &ZN_compiling;
        ZN_op = nullptr;
        ZN_utf8cache = 1;
    }
};

// ================================================================ UTF-8 offsets

// Characters of 1, 2, 3 and 4 bytes, in a repeating pattern.
std::string mixed_text(int chars) {
    static const char* const pieces[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "b",
                                         "\xE2\x82\xAC"};
    std::string s;
    // The i / 3 term shifts the cycle after every three characters, so neighbouring widths vary. i
    // = 2 gives 14 % 6 = 2, the 3-byte piece; i = 3 gives (21 + 1) % 6 = 4, the letter b, where 21
    // alone would have picked the 4-byte piece.
    for (int i = 0; i < chars; ++i) s += pieces[(i * 7 + i / 3) % 6];
    return s;
}

// Byte offset of every character boundary, by decoding from the start.
std::vector<STRLEN> boundaries(const std::string& s) {
    std::vector<STRLEN> at;
    // UTF8SKIP takes the character's width from its lead byte, so the walk is right only for
    // well-formed text that starts on a boundary.
    for (STRLEN b = 0; b < s.size(); b += UTF8SKIP(reinterpret_cast<const U8*>(s.data()) + b))
        at.push_back(b);
    // The end of the string counts as a boundary too. The result therefore has one entry more than
    // there are characters, and its last entry is the byte length: a 1-byte and a 2-byte character
    // give 0, 1, 3.
    at.push_back(s.size());
    return at;
}

// The UTF-8 flag is set over the bytes as they stand; nothing is converted. The type is only ever
// raised, and it decides whether a cache record can be attached: SVt_PVMG can carry magic, SVt_PV
// cannot.
SV* utf8_value(const std::string& s, svtype type) {
    SV* sv = Zarn_newSVpvn(s.data(), s.size());
    SvUTF8_on(sv);
    if (type > SvTYPE(sv)) Zarn_sv_upgrade(sv, type);
    return sv;
}

// The type is tested first because a value below SVt_PVMG has no magic list to search. Null
// therefore means either no room for a record or no record made.
MAGIC* cache_of(SV* sv) { return SvTYPE(sv) >= SVt_PVMG ? Zarn_mg_find(sv, ZARN_MAGIC_utf8) : nullptr; }

// A null length pointer asks for the offset alone. Tests that also convert a length call the
// function directly.
STRLEN u2b(SV* sv, STRLEN u) { return Zarn_sv_pos_u2b_flags(sv, u, nullptr, CONV_GET_MAGIC); }

// The conversion overwrites its argument, so the by-value parameter serves as the in-out variable.
// It is signed, which lets a test pass -1.
STRLEN b2u(SV* sv, I32 b) {
    Zarn_sv_pos_b2u(sv, &b);
    return static_cast<STRLEN>(b);
}

class Utf8Cache : public Interp {};

// The length is cut from 6 bytes to 3 by writing SvCUR directly. A remembered count would still
// answer 3, so the 2 shows that the bytes were counted again.
TEST_F(Utf8Cache, PlainStringIsCountedOnEveryCall) {
    SV* sv = utf8_value("a\xC3\xA9\xE2\x82\xAC", SVt_PV);
    EXPECT_EQ(Zarn_sv_len_utf8(sv), 3u);
    EXPECT_EQ(SvTYPE(sv), SVt_PV);  // no cache record can be attached
    SvCUR(sv) = 3;                  // "a" and the 2-byte character
    EXPECT_EQ(Zarn_sv_len_utf8(sv), 2u);
    EXPECT_EQ(u2b(sv, 2), 3u);
}

// A long writable string indexed by characters is given the type that holds
// the cache; short, read-only and temporary strings keep their type.
TEST_F(Utf8Cache, LongPlainStringIsGivenACache) {
    const std::string text = mixed_text(200);  // well over the size worth a cache
    SV* sv = utf8_value(text, SVt_PV);
    EXPECT_EQ(Zarn_sv_len_utf8(sv), 200u);
    EXPECT_EQ(SvTYPE(sv), SVt_PVMG);
    ASSERT_NE(cache_of(sv), nullptr);
    // The record's mg_len holds the length in characters, not in bytes.
    EXPECT_EQ(cache_of(sv)->mg_len, 200);
    EXPECT_TRUE(SvPOK(sv) && SvUTF8(sv));

    // A second, untouched value is needed here: the first was already upgraded by the length call,
    // so it could not show that an offset lookup upgrades as well.
    SV* other = utf8_value(text, SVt_PV);
    EXPECT_EQ(u2b(other, 100), boundaries(text)[100]);
    EXPECT_EQ(SvTYPE(other), SVt_PVMG);

    // Each flag alone must block the upgrade, while both the length and the byte-to-character
    // lookup still give right answers without a cache. The flag goes into the failure message
    // because the loop shares one expectation.
    for (U32 flag : {SVf_READONLY, SVs_PADTMP, SVs_TEMP}) {
        SV* kept = utf8_value(text, SVt_PV);
        SvFLAG_on(kept, flag);
        EXPECT_EQ(Zarn_sv_len_utf8(kept), 200u);
        EXPECT_EQ(b2u(kept, static_cast<I32>(boundaries(text)[50])), 50u);
        EXPECT_EQ(SvTYPE(kept), SVt_PV) << flag;
        SvFLAG_off(kept, flag);
    }
}

// A scan through the string records each point it finds as the last one,
// from which the next step walks.
TEST_F(Utf8Cache, ScanRecordsTheLastPoint) {
    const std::string text = mixed_text(400);
    const std::vector<STRLEN> at = boundaries(text);
    // Mode 1 uses the cache and mode -1 also checks its answers, so the recorded points must come
    // out the same in both.
    for (I8 mode : {I8(1), I8(-1)}) {
        ZN_utf8cache = mode;
        SV* sv = utf8_value(text, SVt_PVMG);
        // The scan stops at character 299 of 400, so the last point found lies inside the string
        // and cannot be mistaken for its end.
        for (STRLEN u = 0; u < 300; ++u) {
            ASSERT_EQ(u2b(sv, u), at[u]) << u;
            ASSERT_EQ(b2u(sv, static_cast<I32>(at[u])), u) << u;
        }
        // The record's buffer is read as an array of pairs, character offset first and byte offset
        // second. Entries 4 and 5 are the pair for the most recent point.
        const STRLEN* pairs = reinterpret_cast<const STRLEN*>(cache_of(sv)->mg_ptr);
        EXPECT_EQ(pairs[4], 299u);
        EXPECT_EQ(pairs[5], at[299]);
    }
}

TEST_F(Utf8Cache, LengthIsCachedUntilTheValueIsWritten) {
    SV* sv = utf8_value("a\xC3\xA9\xE2\x82\xAC", SVt_PVMG);
    EXPECT_EQ(Zarn_sv_len_utf8(sv), 3u);
    MAGIC* mg = cache_of(sv);
    ASSERT_NE(mg, nullptr);
    EXPECT_EQ(mg->mg_len, 3);
    // The true count is now 1, so the 3 that follows can only come from the record. Writing SvCUR
    // runs no magic, and nothing tells the cache of the change.
    SvCUR(sv) = 1;  // behind the cache's back
    EXPECT_EQ(Zarn_sv_len_utf8(sv), 3u);

    // Three letters and one 2-byte character make 5 bytes and 4 characters. An answer of 3 would
    // mean that the old length had survived the write.
    Zarn_sv_setpvn_mg(sv, "xyz\xC3\xA9", 5);  // a write runs set magic
    EXPECT_EQ(Zarn_sv_len_utf8(sv), 4u);
}

// Both values have type SVt_PVMG, so a record would fit. What prevents it is the read-only flag in
// the first half, with the cache on, and the mode 0 in the second half, with a writable value.
TEST_F(Utf8Cache, ReadOnlyValueAndSwitchedOffCacheGetNoRecord) {
    SV* ro = utf8_value("\xC3\xA9\xC3\xA9", SVt_PVMG);
    SvFLAG_on(ro, SVf_READONLY);
    EXPECT_EQ(Zarn_sv_len_utf8(ro), 2u);
    EXPECT_EQ(u2b(ro, 1), 2u);
    EXPECT_EQ(cache_of(ro), nullptr);

    ZN_utf8cache = 0;
    SV* sv = utf8_value("\xC3\xA9\xC3\xA9", SVt_PVMG);
    EXPECT_EQ(Zarn_sv_len_utf8(sv), 2u);
    EXPECT_EQ(b2u(sv, 2), 1u);
    EXPECT_EQ(cache_of(sv), nullptr);
}

// Lookups in an order that moves the two known points back and forth must
// always agree with a plain walk, with and without verification.
TEST_F(Utf8Cache, ConversionsAgreeWithAWalkInAnyOrder) {
    const std::string text = mixed_text(300);
    const std::vector<STRLEN> at = boundaries(text);
    // The boundary list includes the end of the string, hence the subtraction. Valid character
    // offsets run from 0 to chars inclusive, which is why the patterns below work modulo chars +
    // 1.
    const STRLEN chars = at.size() - 1;
    for (I8 mode : {I8(1), I8(-1)}) {
        ZN_utf8cache = mode;
        SV* sv = utf8_value(text, SVt_PVMG);
        std::vector<STRLEN> order;
        for (STRLEN u = 0; u <= chars; u += 7) order.push_back(u);      // forwards
        // The offsets are unsigned, so the bound of 11 stops the loop before a subtraction could
        // wrap. From 300 it goes down to 14; the next value, 3, ends it.
        for (STRLEN u = chars; u >= 11; u -= 11) order.push_back(u);    // backwards
        // 193 and 301 share no factor, so the 200 offsets are all different: 0, 193, 85, 278 and
        // so on.
        for (STRLEN i = 0; i < 200; ++i) order.push_back((i * 193) % (chars + 1));  // scattered
        for (STRLEN u : order) {
            ASSERT_EQ(u2b(sv, u), at[u]) << "u2b " << u << " mode " << int(mode);
            // Each step also converts a byte offset from another part of the string, so the known
            // points are disturbed between the character lookups. For u = 193 it is character 965
            // % 301 = 62. Taking the byte offset from the boundary list keeps it at the start of a
            // character.
            ASSERT_EQ(b2u(sv, static_cast<I32>(at[(u * 5) % (chars + 1)])), (u * 5) % (chars + 1))
                << "b2u " << u << " mode " << int(mode);
        }
        EXPECT_EQ(Zarn_sv_len_utf8(sv), chars);
    }
}

TEST_F(Utf8Cache, OffsetsWithLengthsAndClamping) {
    SV* sv = utf8_value("a\xC3\xA9\xE2\x82\xAC" "b", SVt_PVMG);  // bytes 0 1 3 6, length 7
    struct Case {
        I32 offset, len;
        I32 boffset, blen;
    } cases[] = {
        {0, 4, 0, 7}, {1, 1, 1, 2}, {1, 2, 1, 5}, {2, 10, 3, 4}, {4, 1, 7, 0}, {9, 3, 7, 0},
    };
    // One value serves all cases, so later ones run with the points left by earlier ones. Offset 1
    // with length 2 starts at byte 1 and spans 2 + 3 = 5 bytes. Offset 2 with length 10 is cut to
    // the two characters that remain, 3 + 1 = 4 bytes.
    for (const Case& c : cases) {
        // The call replaces both numbers with byte counts, so it gets copies and the case keeps
        // its inputs for the messages.
        I32 off = c.offset, len = c.len;
        Zarn_sv_pos_u2b(sv, &off, &len);
        EXPECT_EQ(off, c.boffset) << c.offset;
        EXPECT_EQ(len, c.blen) << c.offset;
    }
    // An offset past the end gave the byte length; the offsets just before
    // the end are still right afterwards.
    EXPECT_EQ(u2b(sv, 3), 6u);
    EXPECT_EQ(u2b(sv, 4), 7u);

    SV* empty = utf8_value("", SVt_PVMG);
    // Starting from 5 shows that the call itself writes the zero length for an empty string.
    STRLEN len = 5;
    EXPECT_EQ(Zarn_sv_pos_u2b_flags(empty, 3, &len, 0), 0u);
    EXPECT_EQ(len, 0u);
}

TEST_F(Utf8Cache, RecordedOffsetIsReturnedWithoutWalking) {
    SV* sv = utf8_value("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", SVt_PVMG);
    // Four 2-byte characters end at byte 8. This lookup is what stores the pair 4, 8 that the rest
    // of the test relies on.
    EXPECT_EQ(u2b(sv, 4), 8u);
    const STRLEN* pairs = reinterpret_cast<const STRLEN*>(cache_of(sv)->mg_ptr);
    ASSERT_NE(pairs, nullptr);
    EXPECT_EQ(pairs[0], 4u);
    EXPECT_EQ(pairs[1], 8u);
    std::memset(SvPVX(sv), 'x', 8);  // a walk would now find 1-byte characters
    // Walking over the overwritten bytes would give byte 4 for character 4, and character 8 for
    // byte 8. The old answers prove that both directions read the recorded pair.
    EXPECT_EQ(u2b(sv, 4), 8u);
    EXPECT_EQ(b2u(sv, 8), 4u);
}

// With the length known, an offset near the end is found by walking back
// from the end: a (deliberately wrong) length of 9 for ten 2-byte
// characters shows which way the walk went.
TEST_F(Utf8Cache, OffsetNearTheEndWalksBackFromTheEnd) {
    std::string text;
    for (int i = 0; i < 10; ++i) text += "\xC3\xA9";
    struct Case {
        STRLEN u, expected;
    } cases[] = {
        {7, 16},  // 7 is not below 2 * (9 - 7): two characters back from the end
        {6, 14},  // 6 is not below 2 * (9 - 6): three back
        {5, 10},  // 5 is below 2 * (9 - 5): five forwards
        {2, 4},
    };
    // The text is really 20 bytes long. For character 7 two steps back from the end give 20 - 4 =
    // 16, while walking forwards would give 14. For character 5 the forward walk gives the true
    // 10.
    for (const Case& c : cases) {
        // Every case takes a new value, because a point recorded by an earlier case could answer
        // the lookup and hide the direction of the walk.
        SV* sv = utf8_value(text, SVt_PVMG);
        // The length call creates the record; without it there would be no mg_len to falsify on
        // the next line.
        Zarn_sv_len_utf8(sv);
        cache_of(sv)->mg_len = 9;
        EXPECT_EQ(u2b(sv, c.u), c.expected) << c.u;
    }
}

TEST_F(Utf8Cache, ByteOffsetsAtAndPastTheEnd) {
    SV* sv = utf8_value("a\xC3\xA9\xE2\x82\xAC", SVt_PVMG);
    // Byte 6 is the end of the string and still a valid offset; the first rejected one is 7.
    EXPECT_EQ(b2u(sv, 6), 3u);
    EXPECT_EQ(b2u(sv, 0), 0u);
    // A null value leaves the caller's offset as it was.
    I32 none = 4;
    Zarn_sv_pos_b2u(nullptr, &none);
    EXPECT_EQ(none, 4);
    for (I32 bad : {7, -1})
        EXPECT_EXIT(b2u(sv, bad), died, "panic: sv_pos_b2u: bad byte offset") << bad;
}

// Verification mode recomputes every cached answer; a wrong one is fatal.
TEST_F(Utf8Cache, VerificationFindsWrongCachedAnswers) {
    // The true length, 3, is cached first and then replaced by 5, so the record is well formed and
    // only its answer is wrong.
    auto wrong_length = [] {
        SV* sv = utf8_value("a\xC3\xA9\xE2\x82\xAC", SVt_PVMG);
        Zarn_sv_len_utf8(sv);
        cache_of(sv)->mg_len = 5;
        return sv;
    };
    // The lookup stores the correct pair, character 2 at byte 3, and the byte half is then changed
    // to 1. This one lie is wrong in both directions: character 2 is not at byte 1, and byte 1 is
    // character 1.
    auto wrong_pair = [] {
        SV* sv = utf8_value("a\xC3\xA9\xE2\x82\xAC", SVt_PVMG);
        u2b(sv, 2);
        reinterpret_cast<STRLEN*>(cache_of(sv)->mg_ptr)[1] = 1;  // claims char 2 is at byte 1
        return sv;
    };
    // EXPECT_EXIT runs its statement in a child process, so each damaged value is built and
    // reported there, and the panic does not end the test run. Building under mode -1 does no
    // harm, since the damage is done after the last checked call.
    ZN_utf8cache = -1;
    EXPECT_EXIT(Zarn_sv_len_utf8(wrong_length()), died, "panic: sv_len_utf8 cache 5 real 3 for ");
    EXPECT_EXIT(u2b(wrong_pair(), 2), died, "panic: sv_pos_u2b_cache cache 1 real 3 for ");
    EXPECT_EXIT(b2u(wrong_pair(), 1), died, "panic: sv_pos_b2u cache 2 real 1 for ");
}

// ================================================================ uninitialized values

// Ops are built by hand into one zeroed record size that fits every class.
class Uninit : public Interp {
protected:
    // Each op is a separate heap object, so the pointers that link the trees stay valid when the
    // vector grows. The ops are freed with the fixture.
    std::vector<std::unique_ptr<PMOP>> ops_;
    CV* cv_ = nullptr;
    AV* names_ = nullptr;

    void SetUp() override {
        Interp::SetUp();
        ZN_dowarn = DOWARN_SWITCH;
        // The pad list has the variable names in element 0 and the values in element 1, and the
        // same index in both belongs to one variable. The pad is held by ZN_comppad and by the
        // list, hence the extra reference. Making cv_ the main sub ties the names to the code
        // whose ops are reported.
        ZN_comppad = Zarn_newAV();
        names_ = Zarn_newAV();
        AV* padlist = Zarn_newAV();
        Zarn_av_store(padlist, 0, names_);
        Zarn_av_store(padlist, 1, SvREFCNT_inc(ZN_comppad));
        cv_ = Zarn_newSV_type(SVt_PVCV);
        CvPADLIST(cv_) = AvPADLIST(padlist);
        ZN_main_cv = cv_;
        Zarn_av_store(ZN_comppad, 0, &ZN_sv_undef);
        ZN_curpad = AvARRAY(ZN_comppad);
    }

    // A lexical in pad slot `targ`, named `name`, holding `value`.
    SV* lexical(PADOFFSET targ, const char* name, SV* value) {
        Zarn_av_store(names_, static_cast<I32>(targ), Zarn_newSVpv(name, 0));
        Zarn_av_store(ZN_comppad, static_cast<I32>(targ), value);
        // Storing may enlarge the array and move its storage, so the cached pointer is read again
        // after every store.
        ZN_curpad = AvARRAY(ZN_comppad);
        return value;
    }

    OP* node(unsigned type, U8 flags = 0, PADOFFSET targ = 0, U8 priv = 0) {
        ops_.push_back(std::make_unique<PMOP>());
        PMOP* o = ops_.back().get();
        std::memset(static_cast<void*>(o), 0, sizeof(PMOP));
        OpTYPE_set(o, type);
        o->flags = flags;
        o->targ = targ;
        o->op_private = priv;
        return o;
    }
    OP* svop(unsigned type, SV* sv, U8 flags = 0, U8 priv = 0) {
        OP* o = node(type, flags, 0, priv);
        // The cast to a narrower op class fits because every node is allocated with the size of a
        // PMOP.
        cSVOPx(o)->sv = sv;
        return o;
    }
    // Builds the usual tree links: first and last in the parent, sibling from one child to the
    // next. With a single child, first and last are the same op.
    OP* parent(unsigned type, std::initializer_list<OP*> kids, U8 flags = 0) {
        OP* o = node(type, flags | OPf_KIDS);
        OP* prev = nullptr;
        for (OP* kid : kids) {
            if (prev) prev->sibling = kid;
            else cUNOPx(o)->first = kid;
            prev = kid;
        }
        cBINOPx(o)->last = prev;
        return o;
    }
    OP* konst(SV* sv) { return svop(OP_CONST, sv); }
    OP* gvop(GV* gv) { return svop(OP_GV, gv); }

    // The warning printed when `running` reports `value`.
    std::string report(OP* running, const SV* value) {
        ZN_op = running;
        testing::internal::CaptureStderr();
        Zarn_report_uninit(value);
        std::string out = testing::internal::GetCapturedStderr();
        ZN_op = nullptr;
        // The message proper, without " at FILE line N." or the bare ".".
        const size_t at = out.find(" at ");
        // With a known position the text is cut at " at "; otherwise it is cut at the newline, and
        // the full stop left at the end goes on the next line. A test name containing " at " would
        // be cut short as well.
        out = out.substr(0, at == std::string::npos ? out.find('\n') : at);
        if (!out.empty() && out.back() == '.') out.pop_back();
        return out;
    }
};

TEST_F(Uninit, WithoutARunningOpTheMessageHasNoParts) {
    EXPECT_EQ(report(nullptr, &ZN_sv_undef), "Use of uninitialized value");
}

TEST_F(Uninit, LexicalAndGlobalScalars) {
    SV* x = lexical(1, "$x", Zarn_newSV(0));
    OP* add = parent(OP_ADD, {node(OP_PADSV, 0, 1), konst(Zarn_newSViv(1))});
    EXPECT_EQ(report(add, x), "Use of uninitialized value $x in addition (+)");

    GV* g = fetch("Foo::g", GVFETCH_ADD, SVt_PV);
    // The name is the single control character 0x17, which is 64 below the letter W; the message
    // shows it as ^W.
    GV* ctl = fetch("\x17", GVFETCH_ADD, SVt_PV);
    OP* concat = parent(OP_CONCAT, {svop(OP_GVSV, g), svop(OP_GVSV, ctl)});
    EXPECT_EQ(report(concat, GvSV(g)), "Use of uninitialized value $Foo::g in concatenation (.) or string");
    EXPECT_EQ(report(concat, GvSV(ctl)), "Use of uninitialized value $^W in concatenation (.) or string");
    // The value belongs to neither operand, so naming either one would be wrong and the message
    // has no name.
    EXPECT_EQ(report(concat, Zarn_newSV(0)), "Use of uninitialized value in concatenation (.) or string");
}

TEST_F(Uninit, ElementsWithConstantAndComputedSubscripts) {
    GV* h = fetch("h", GVFETCH_ADD, SVt_PVHV);
    // The undefined element values are kept as pointers, because the element to name is the one
    // that holds this very value.
    SV* hval = Zarn_newSV(0);
    hv_store(GvHV(h), "foo", 3, hval, 0);
    GV* a = fetch("a", GVFETCH_ADD, SVt_PVAV);
    SV* aval = Zarn_newSV(0);
    Zarn_av_store(GvAV(a), 3, aval);
    // The lexical subscript holds 3, the index of the undefined element, so a computed subscript
    // leads to the same name as the constant one.
    lexical(1, "$i", Zarn_newSViv(3));

    OP* helem = parent(OP_HELEM, {parent(OP_RV2HV, {gvop(h)}), konst(Zarn_newSVpv("foo", 0))});
    OP* aelem = parent(OP_AELEM, {parent(OP_RV2AV, {gvop(a)}), konst(Zarn_newSViv(3))});
    // An op belongs to one tree (its sibling link), so each report builds its own.
    auto computed = [&] { return parent(OP_AELEM, {parent(OP_RV2AV, {gvop(a)}), node(OP_PADSV, 0, 1)}); };
    auto two = [&] { return parent(OP_CONCAT, {computed(), node(OP_PADSV, 0, 1)}); };
    const std::string in_concat = " in concatenation (.) or string";
    EXPECT_EQ(report(parent(OP_CONCAT, {helem, konst(Zarn_newSVpv("x", 0))}), hval),
              "Use of uninitialized value $h{\"foo\"}" + in_concat);
    EXPECT_EQ(report(parent(OP_CONCAT, {aelem, konst(Zarn_newSVpv("x", 0))}), aval),
              "Use of uninitialized value $a[3]" + in_concat);
    EXPECT_EQ(report(parent(OP_CONCAT, {computed(), konst(Zarn_newSVpv("x", 0))}), aval),
              "Use of uninitialized value $a[3]" + in_concat);
    // Several operands: each is tried in match mode, which names only the
    // element that holds the value.
    EXPECT_EQ(report(two(), aval), "Use of uninitialized value $a[3]" + in_concat);

    // Too large to search: "within" outside match mode, nothing in it.
    Zarn_av_store(GvAV(a), 1001, Zarn_newSViv(0));
    // The store at index 1001 makes the array 1002 elements long while the undefined element stays
    // at index 3. Only the length changes the message.
    EXPECT_EQ(report(parent(OP_CONCAT, {computed(), konst(Zarn_newSVpv("x", 0))}), aval),
              "Use of uninitialized value within @a" + in_concat);
    EXPECT_EQ(report(two(), aval), "Use of uninitialized value" + in_concat);
}

TEST_F(Uninit, RunningElementOpReportsItsSubscript) {
    SV* i = lexical(1, "$i", Zarn_newSV(0));
    lexical(2, "@arr", Zarn_newAV());
    // The undefined value is the subscript and the element op itself is running, so the report
    // names $i and not an element of @arr.
    OP* aelem = parent(OP_AELEM, {node(OP_PADAV, 0, 2), node(OP_PADSV, 0, 1)});
    EXPECT_EQ(report(aelem, i), "Use of uninitialized value $i in array element");
}

TEST_F(Uninit, ImplicitTargetOfAPatternIsDollarUnderscore) {
    SV* defsv = GvSV(ZN_defgv);
    ASSERT_NE(defsv, nullptr);
    EXPECT_EQ(report(node(OP_MATCH), defsv), "Use of uninitialized value $_ in pattern match (m//)");
    // With an explicit target the pattern op names nothing by itself.
    SV* y = lexical(1, "$y", Zarn_newSV(0));
    OP* bound = parent(OP_MATCH, {node(OP_PADSV, 0, 1)}, OPf_STACKED);
    EXPECT_EQ(report(bound, y), "Use of uninitialized value $y in pattern match (m//)");
}

TEST_F(Uninit, PrintNamesItsOperandsButNeverTheHandle) {
    SV* fh = lexical(1, "$fh", Zarn_newSV(0));
    SV* x = lexical(2, "$x", Zarn_newSV(0));
    // OPf_STACKED says that a handle was given; it is the first child after the pushmark. Both
    // lexicals are undefined, so only their position in the tree separates the named operand from
    // the unnamed handle.
    OP* print = parent(OP_PRINT,
                       {node(OP_PUSHMARK), parent(OP_RV2GV, {node(OP_PADSV, 0, 1)}), node(OP_PADSV, 0, 2)},
                       OPf_STACKED);
    EXPECT_EQ(report(print, x), "Use of uninitialized value $x in print");
    EXPECT_EQ(report(print, fh), "Use of uninitialized value in print");
}

TEST_F(Uninit, SubCallsAndUnknownValuesGiveNoName) {
    SV* x = lexical(1, "$x", Zarn_newSV(0));
    // The lexical is an argument of the call, not an operand of the addition. The addition sees
    // what the sub returned, so $x must not be blamed even though the value matches.
    OP* call = parent(OP_ENTERSUB, {node(OP_PADSV, 0, 1)});
    EXPECT_EQ(report(parent(OP_ADD, {call, konst(Zarn_newSViv(1))}), x),
              "Use of uninitialized value in addition (+)");
    EXPECT_EQ(report(parent(OP_ADD, {node(OP_PADSV, 0, 1), konst(Zarn_newSViv(1))}), nullptr),
              "Use of uninitialized value in addition (+)");
}

// ================================================================ source recoding

// The encoding object's methods are native subs of class Enc.
std::vector<std::string> g_calls;
// What the fake cat_decode leaves on the stack as its result. SetUp resets it to true, and the
// truth test replaces it case by case.
SV* g_cat_result;
bool g_cat_sets_offset;

// Popping the mark is part of reading the arguments, so a method calls this exactly once. args[0]
// is the encoding object, and the caller's own arguments start at args[1].
SV** method_args(SV*** mark_out) {
    SV** mark = ZN_stack_base + pop_mark();
    *mark_out = mark;
    return mark + 1;
}

// decode: "\xE9" becomes U+00E9 in UTF-8; "same" comes back as it is.
void enc_decode(CV*) {
    SV** mark;
    SV** args = method_args(&mark);
    g_calls.push_back("decode " + pv(args[1]));
    // For "same" the argument itself is returned, so source and result are one value; the recoding
    // must cope with that.
    SV* result = args[1];
    if (pv(args[1]) != "same") result = Zarn_sv_2mortal(Zarn_newSVpvn("\xC3\xA9", 2));
    // The result goes over the object's slot and the stack top is set to it, so one value is
    // returned whatever the number of arguments.
    mark[1] = result;
    ZN_stack_sp = mark + 1;
}

// cat_decode(dst, src, offset, term): appends the source from offset and
// moves the offset to its end.
void enc_cat_decode(CV*) {
    SV** mark;
    SV** args = method_args(&mark);
    g_calls.push_back("cat_decode " + pv(args[4]));
    const std::string src = pv(args[2]);
    const IV from = SvIV(args[3]);
    // The destination is changed in place through the argument, and the source is read from the
    // given byte offset to its end. The new offset also travels back through its argument,
    // args[3], not through the return value.
    Zarn_sv_catpvn_flags(args[1], src.data() + from, src.size() - static_cast<STRLEN>(from), 0);
    if (g_cat_sets_offset) Zarn_sv_setiv(args[3], static_cast<IV>(src.size()));
    mark[1] = g_cat_result;
    ZN_stack_sp = mark + 1;
}

class Recode : public Interp {
protected:
    SV* enc_ = nullptr;
    // The base SetUp has to come first, since the subs and the object need its stashes. The object
    // is a reference to a new scalar blessed into Enc; the globals shared with the native subs are
    // reset so that no call from an earlier test is counted.
    void SetUp() override {
        Interp::SetUp();
        define("Enc::decode", enc_decode);
        define("Enc::cat_decode", enc_cat_decode);
        enc_ = Zarn_newSV(0);
        Zarn_newSVrv(enc_, "Enc");
        g_calls.clear();
        g_cat_result = &ZN_sv_yes;
        g_cat_sets_offset = true;
    }
    static void define(const char* name, XSUBADDR_t fn) {
        CV* cv = Zarn_newSV_type(SVt_PVCV);
        CvXSUB(cv) = fn;
        // This flag marks the sub as native, so a call goes to the function in CvXSUB instead of
        // looking for an op tree.
        CvFLAGS(cv) |= CVf_ISXSUB;
        GV* gv = fetch(name, GVFETCH_ADD, SVt_PVCV);
        GvCV(gv) = cv;
        GvCVGEN(gv) = 0;
        CvGV(cv) = gv;
        CvSTASH(cv) = GvSTASH(gv);
        // The sub was placed in the glob by hand, so the method caches of the class have to be
        // told; a lookup cached before this could otherwise miss it.
        Zarn_mro_method_changed_in(GvSTASH(gv));
    }
};

TEST_F(Recode, ByteStringIsDecodedInPlace) {
    SV* sv = Zarn_newSVpvn("\xE9", 1);
    SV** sp = ZN_stack_sp;
    const char* buf = Zarn_sv_recode_to_utf8(sv, enc_);
    // The method call must leave the interpreter's stack as it found it.
    EXPECT_EQ(ZN_stack_sp, sp);
    EXPECT_EQ(buf, SvPVX(sv));
    EXPECT_EQ(pv(sv), "\xC3\xA9");
    EXPECT_TRUE(SvUTF8(sv));
    EXPECT_EQ(g_calls, std::vector<std::string>{"decode \xE9"});

    SV* same = Zarn_newSVpvn("same", 4);
    Zarn_sv_recode_to_utf8(same, enc_);
    EXPECT_EQ(pv(same), "same");
    EXPECT_TRUE(SvUTF8(same));
}

TEST_F(Recode, ValuesThatAreNotConverted) {
    SV* utf8 = Zarn_newSVpvn("\xC3\xA9", 2);
    SvUTF8_on(utf8);
    EXPECT_EQ(Zarn_sv_recode_to_utf8(utf8, enc_), SvPVX(utf8));
    EXPECT_EQ(Zarn_sv_recode_to_utf8(Zarn_newSViv(5), enc_), nullptr);
    SV* bytes = Zarn_newSVpvn("\xE9", 1);
    EXPECT_EQ(Zarn_sv_recode_to_utf8(bytes, Zarn_newSVpv("Enc", 0)), SvPVX(bytes));
    // The calls before this are refused for their arguments: already UTF-8, not a string, or an
    // encoding that is not a reference. Here both arguments are fine and the hint alone prevents
    // decoding. The empty call log shows that no case reached the object.
    ZN_compiling.hints |= HINT_BYTES;
    EXPECT_EQ(Zarn_sv_recode_to_utf8(bytes, enc_), SvPVX(bytes));
    EXPECT_EQ(pv(bytes), "\xE9");
    EXPECT_FALSE(SvUTF8(bytes));
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(Recode, CatDecodeAppendsAndMovesTheOffset) {
    SV* dst = Zarn_newSVpvn("<", 1);
    SV* src = Zarn_newSVpvn("abcdef", 6);
    I32 offset = 2;
    SV** sp = ZN_stack_sp;
    EXPECT_TRUE(Zarn_sv_cat_decode(dst, enc_, src, &offset, const_cast<char*>("\n"), 1));
    EXPECT_EQ(ZN_stack_sp, sp);
    EXPECT_EQ(pv(dst), "<cdef");
    EXPECT_EQ(offset, 6);
    EXPECT_EQ(g_calls, std::vector<std::string>{"cat_decode \n"});

    // Now the method appends but leaves its offset argument alone. The caller's variable is set
    // from that argument after the call, so it stays at 4.
    g_cat_sets_offset = false;
    offset = 4;
    Zarn_sv_cat_decode(dst, enc_, src, &offset, const_cast<char*>("x"), 1);
    EXPECT_EQ(offset, 4);
}

TEST_F(Recode, CatDecodeResultIsItsTruth) {
    // The cases are those where truth differs from "defined" or "non-empty": "0" is false but "00"
    // is true, and 0.5 is true although its integer part is 0.
    struct Case {
        SV* result;
        bool truth;
    } cases[] = {
        {Zarn_newSVpv("0", 0), false}, {Zarn_newSVpv("", 0), false}, {Zarn_newSVpv("00", 0), true},
        {Zarn_newSViv(0), false},      {Zarn_newSVnv(0.5), true},    {&ZN_sv_undef, false},
    };
    for (const Case& c : cases) {
        g_cat_result = c.result;
        I32 offset = 0;
        EXPECT_EQ(Zarn_sv_cat_decode(Zarn_newSVpv("", 0), enc_, Zarn_newSVpv("ab", 0), &offset,
                                     const_cast<char*>(""), 0),
                  c.truth)
            << pv(c.result);
    }
}

TEST_F(Recode, CatDecodeRejectsBadArguments) {
    I32 offset = 0;
    char term[] = "\n";
    SV* str = Zarn_newSVpv("s", 0);
    // Each call breaks one requirement: a string destination, a string source, an encoding that is
    // a reference, and an offset pointer that is not null.
    EXPECT_EXIT(Zarn_sv_cat_decode(Zarn_newSViv(1), enc_, str, &offset, term, 1), died,
                "Invalid argument to sv_cat_decode");
    EXPECT_EXIT(Zarn_sv_cat_decode(str, enc_, Zarn_newSViv(1), &offset, term, 1), died,
                "Invalid argument to sv_cat_decode");
    EXPECT_EXIT(Zarn_sv_cat_decode(str, str, str, &offset, term, 1), died,
                "Invalid argument to sv_cat_decode");
    EXPECT_EXIT(Zarn_sv_cat_decode(str, enc_, str, nullptr, term, 1), died,
                "Invalid argument to sv_cat_decode");
}

// ================================================================ older names

class OlderNames : public Interp {};

// The bytes C4 80 are U+0100 as a UTF-8 key, two Latin-1 characters as bytes.
TEST_F(OlderNames, NegativeKeyLengthMeansUtf8Key) {
    const char* key = "\xC4\x80";
    HV* hv = Zarn_newHV();
    // The sign only selects how the two bytes are read; the length is 2 either way. Both entries
    // must live side by side in one hash, so the fetches return 1 and 2.
    Zarn_hv_store(hv, key, -2, Zarn_newSViv(1), 0);
    Zarn_hv_store(hv, key, 2, Zarn_newSViv(2), 0);
    EXPECT_EQ(SvIV(*Zarn_hv_fetch(hv, key, -2, 0)), 1);
    EXPECT_EQ(SvIV(*Zarn_hv_fetch(hv, key, 2, 0)), 2);

    // store_flags takes its length and flags as given.
    HV* flagged = Zarn_newHV();
    // A positive length with KEY_UTF8 names the same key that the other functions write as length
    // -2.
    Zarn_hv_store_flags(flagged, key, 2, Zarn_newSViv(3), 0, KEY_UTF8);
    EXPECT_TRUE(Zarn_hv_exists(flagged, key, -2));
    EXPECT_FALSE(Zarn_hv_exists(flagged, key, 2));
    EXPECT_EQ(SvIV(Zarn_hv_delete(flagged, key, -2, 0)), 3);
    EXPECT_FALSE(Zarn_hv_exists(flagged, key, -2));
    EXPECT_EQ(Zarn_hv_fetch(flagged, key, -2, 0), nullptr);
    EXPECT_NE(Zarn_hv_fetch(flagged, key, -2, 1), nullptr);  // an lvalue fetch creates
    EXPECT_TRUE(Zarn_hv_exists(flagged, key, -2));
}

TEST_F(OlderNames, KeyValueEntryPoints) {
    HV* hv = Zarn_newHV();
    SV* key = Zarn_newSVpv("name", 0);
    HE* he = Zarn_hv_store_ent(hv, key, Zarn_newSVpv("v", 0), 0);
    ASSERT_NE(he, nullptr);
    // The fetch must return the very entry that the store returned, not an equal copy.
    EXPECT_EQ(Zarn_hv_fetch_ent(hv, key, 0, 0), he);
    EXPECT_TRUE(Zarn_hv_exists_ent(hv, key, 0));
    EXPECT_EQ(pv(Zarn_hv_delete_ent(hv, key, 0, 0)), "v");
    EXPECT_FALSE(Zarn_hv_exists_ent(hv, key, 0));
}

TEST_F(OlderNames, FullNamesKeepMainAndStarOnlyForTheGlobItself) {
    GV* gv = fetch("x", GVFETCH_ADD, SVt_PV);
    SV* target = Zarn_newSV(0);
    Zarn_gv_fullname(target, gv);
    EXPECT_EQ(pv(target), "main::x");
    Zarn_gv_fullname3(target, gv, "$");
    EXPECT_EQ(pv(target), "$main::x");
    // The glob is both source and target here, and reading it back gives its own name with the
    // star.
    Zarn_gv_efullname(gv, gv);
    EXPECT_EQ(pv(gv), "*main::x");
}

TEST_F(OlderNames, NoMagicFormDoesNotRunGetMagic) {
    static int gets;
    // Only the first slot, the get hook, is filled. A lambda without captures can become the
    // function pointer the table needs, and it reaches the counter because that is static.
    static const MAGIC_VTBL counting = {[](SV*, MAGIC*) { ++gets; return 0; },
                                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    gets = 0;
    SV* sv = Zarn_newSVpv("text", 0);
    Zarn_sv_magicext(sv, nullptr, ZARN_MAGIC_ext, &counting, nullptr, 0);
    // Attaching the record is not enough; this call updates the value's magic flags from the hooks
    // it now has, so that reads notice them.
    Zarn_mg_magical(sv);
    SvFLAG_off(sv, SVf_POK);  // a value with get magic keeps its public flags off
    STRLEN len = 0;
    const char* text = Zarn_sv_pvn_nomg(sv, &len);
    EXPECT_EQ(std::string(text, len), "text");
    EXPECT_EQ(gets, 0);
    Zarn_sv_pvn(sv, &len);
    EXPECT_EQ(gets, 1);
}

TEST_F(OlderNames, ByteFormCroaksOnWideCharacters) {
    // The bytes encode U+0100, which does not fit in one byte. The narrow value is U+00E9, which
    // becomes the single byte E9.
    SV* wide = Zarn_newSVpvn("\xC4\x80", 2);
    SvUTF8_on(wide);
    EXPECT_EXIT(Zarn_sv_pvbyte(wide), died, "Wide character");
    SV* narrow = Zarn_newSVpvn("\xC3\xA9", 2);
    SvUTF8_on(narrow);
    EXPECT_EQ(std::string(Zarn_sv_pvbyte(narrow)), "\xE9");
    EXPECT_EQ(std::string(Zarn_sv_pvutf8(Zarn_newSVpvn("\xE9", 1))), "\xC3\xA9");
}

TEST_F(OlderNames, SaveEntriesAreRestoredAtScopeExit) {
    long l = 1;
    IV iv = 2;
    // Entry 0 is unused: the list functions count from 1, so a count of 2 covers args[1] and
    // args[2].
    SV* args[] = {nullptr, Zarn_newSVpv("a", 0), Zarn_newSVpv("b", 0)};
    OP running{};
    ZN_op = &running;
    Zarn_push_scope();
    Zarn_save_long(&l);
    Zarn_save_iv(&iv);
    Zarn_save_list(args, 2);
    Zarn_save_op();
    // Every saved item is changed after its save, so the values checked below can only come from
    // leaving the scope.
    l = -5;
    iv = IV_MIN;
    Zarn_sv_setpv(args[1], "changed");
    Zarn_sv_setpv(args[2], "changed");
    ZN_op = nullptr;
    Zarn_pop_scope();
    EXPECT_EQ(l, 1);
    EXPECT_EQ(iv, 2);
    EXPECT_EQ(pv(args[1]), "a");
    EXPECT_EQ(pv(args[2]), "b");
    EXPECT_EQ(ZN_op, &running);
    // The op is a local of this test, so the global must not keep pointing at it.
    ZN_op = nullptr;
}

TEST_F(OlderNames, RunFunctionsOfOpTypesNeverRunAlone) {
    OP next{};
    OP current{};
    current.next = &next;
    ZN_op = &current;
    // With nothing to compute, each of these just returns the next op of the current one.
    for (Zarn_ppaddr_t f : {Zarn_pp_scalar, Zarn_pp_regcmaybe, Zarn_pp_lineseq, Zarn_pp_scope})
        EXPECT_EQ(f(), &next);
    EXPECT_EXIT(Zarn_pp_padany(), died, "NOT IMPL LINE 686");
    EXPECT_EXIT(Zarn_pp_mapstart(), died, "panic: mapstart");
}

}  // namespace
