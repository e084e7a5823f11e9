// The dumpers: string escaping, the one-line value summary, the full value
// dump (flags, bodies, magic, hashes, arrays, references), the op-tree dump
// with its execution-order numbers and flag names, and the debug printers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>

#include "interp/dump.h"
#include "support.h"

namespace {

// Checks the dumpers by building small values, ops and magic records by hand and comparing the
// text they produce. The escaping and summary functions return their text, while the full dumps
// write to the interpreter's standard-error stream, so those calls go through written(), which
// captures it. Addresses and allocation sizes are blanked by masked() before an exact comparison.
// SetUp calls zarn_test_interpreter() before each test. Tests that change interpreter globals,
// such as the debug word or the indent step, save the old value and put it back, because later
// tests expect the usual settings.
class Dump : public ::testing::Test {
protected:
    void SetUp() override { zarn_test_interpreter(); }
};

SV* str(const char* s) { return Zarn_newSVpvn(s, std::strlen(s)); }
SV* bytes(const std::string& s) { return Zarn_newSVpvn(s.data(), s.size()); }

// Gives the escaper an empty scratch value and copies the result into a std::string before that
// value's count is dropped, so the text outlives the scratch buffer. A max of 0 means no limit.
std::string escape(const std::string& in, U32 flags, STRLEN max = 0, STRLEN* consumed = nullptr) {
    SV* d = Zarn_newSVpvn("", 0);
    std::string out = Zarn_pv_escape(d, in.data(), in.size(), max, consumed, flags);
    SvREFCNT_dec(d);
    return out;
}

std::string pretty(const std::string& in, STRLEN max, const char* start, const char* end, U32 flags) {
    SV* d = Zarn_newSVpvn("", 0);
    std::string out = Zarn_pv_pretty(d, in.data(), in.size(), max, start, end, flags);
    SvREFCNT_dec(d);
    return out;
}

// What f writes to the interpreter's standard-error stream.
std::string written(const std::function<void(ZarnIO*)>& f) {
    // The stream is flushed inside the captured call, so text still buffered there is written
    // before the capture ends.
    return zarn_test_stderr_of([&] {
        ZarnIO* err = Zarn_ZarnIO_stderr();
        f(err);
        Zarn_ZarnIO_flush(err);
    });
}

// Here maxnest comes before level, the reverse of Zarn_do_sv_dump, so dump_of(sv, 0, 1) means no
// nesting at level 1. The fixed 0 passed after sv is the current nesting depth.
std::string dump_of(SV* sv, I32 maxnest = 0, I32 level = 0, STRLEN pvlim = 0) {
    return written([&](ZarnIO* f) { Zarn_do_sv_dump(level, f, sv, 0, maxnest, false, pvlim); });
}

// Addresses and allocation sizes vary from run to run.
std::string masked(const std::string& text) {
    // Five or more hex digits are needed for a match, so short values stay visible and can be
    // checked: 0x0 for a null pointer, 0x03 for magic flags.
    std::string out = std::regex_replace(text, std::regex("0x[0-9a-f]{5,}"), "0x#");
    // The leading space keeps this to the LEN line of a string body. MG_LEN and NAMELEN have
    // another character before LEN, so their numbers survive.
    return std::regex_replace(out, std::regex(" LEN = [0-9]+"), " LEN = #");
}

// An op record of class T, zero-filled, of the given type.
template <typename T>
T make_op(unsigned type, U8 flags = 0, U8 priv = 0) {
    // Zero-filling leaves next, sibling, targ and the class's own pointers null, so a test sets
    // just the links it wants the dumper to follow.
    T o{};
    OpTYPE_set(&o, type);
    o.flags = flags;
    o.op_private = priv;
    return o;
}

// Returns the text between the parentheses of the first FLAGS line, or an empty string if there is
// none. The 9 is the length of "FLAGS = (", so "FLAGS = (POK,pPOK)" gives "POK,pPOK".
std::string flags_line(SV* sv) {
    const std::string text = dump_of(sv);
    const size_t at = text.find("FLAGS = (");
    if (at == std::string::npos) return "";
    return text.substr(at + 9, text.find(")\n", at) - at - 9);
}

}  // namespace

// ---------------------------------------------------------------- escaping
TEST_F(Dump, EscapeForms) {
    // max limits the escaped output, not the input, and an escape is never split: two newlines
    // with max 3 give one \n, because the second would need four characters, and one byte is
    // consumed. An octal escape is padded to three digits when a digit follows, so byte 1 before
    // "2" becomes \0012 but stands as \1 before "x". With DISPLAY_PERCENT the escape character is
    // %, so % is doubled and a backslash stays single.
    struct Case {
        std::string in;
        U32 flags;
        STRLEN max;
        const char* out;
        STRLEN consumed;
    } cases[] = {
        {std::string("a\n\x01" "2"), 0, 0, "a\\n\\0012", 4},
        {std::string("\x01"), 0, 0, "\\1", 1},
        {std::string("\x01x"), 0, 0, "\\1x", 2},
        {"\t\v\f\r", 0, 0, "\\t\\v\\f\\r", 4},
        {"a\\b%c", 0, 0, "a\\\\b%c", 5},
        {"a\\b%c", DISPLAY_PERCENT, 0, "a\\b%%c", 5},
        {"\"q\"", 0, 0, "\"q\"", 3},
        {"\"q\"", DISPLAY_QUOTED, 0, "\\\"q\\\"", 3},
        {"\n\n", 0, 3, "\\n", 1},
        {"abcdef", 0, 4, "abcd", 4},
        {"\xC4\x80z", DISPLAY_UTF8, 0, "\\x{100}z", 3},
        {"\xC4\x80z", DISPLAY_UTF8 | DISPLAY_FIRST_ONLY, 0, "100", 0},
        {"\xC4\x80z", 0, 0, "\\304\\200z", 3},
        {"\xC4\x80z", DISPLAY_DETECT_UTF8, 0, "\\x{100}z", 3},
        {"\xE9", DISPLAY_DETECT_UTF8, 0, "\\351", 1},
        {"AB", DISPLAY_HEX_ALL, 0, "\\x{41}\\x{42}", 2},
        {"A", DISPLAY_HEX_ALL | DISPLAY_PERCENT, 0, "%x{41}", 1},
        {"\x01\xE9", DISPLAY_RAW_BYTES, 0, "\x01\xE9", 2},
        // A sequence cut off at the end of the input is shown byte by byte.
        {"a\xC4", DISPLAY_UTF8, 0, "a\\304", 2},
        {"", DISPLAY_DETECT_UTF8, 0, "", 0},
    };
    for (const Case& c : cases) {
        // 99 matches no expected count, so a row that expects 0 also proves that the function
        // stored a value.
        STRLEN consumed = 99;
        EXPECT_EQ(escape(c.in, c.flags, c.max, &consumed), c.out) << c.in << " flags " << c.flags;
        EXPECT_EQ(consumed, c.consumed) << c.in << " flags " << c.flags;
    }
}

TEST_F(Dump, EscapeReplacesOrAppends) {
    SV* d = str("keep:");
    // With DISPLAY_APPEND the old text stays in front. The next call omits the flag on the same
    // value, and its result is "x" alone, so the earlier contents were dropped.
    EXPECT_STREQ(Zarn_pv_escape(d, "\n", 1, 0, nullptr, DISPLAY_APPEND), "keep:\\n");
    EXPECT_STREQ(Zarn_pv_escape(d, "x", 1, 0, nullptr, 0), "x");
    SvREFCNT_dec(d);
}

TEST_F(Dump, PrettyForms) {
    // The limit covers the escaped text but not the dots. In the Byrjun row \301g\346tis Byrju is
    // exactly 18 characters, the last letter no longer fits, and "..." is added after it. Decoded
    // characters below 256 appear as the octal of their code point, so the bytes C3 BD, U+00FD,
    // give \375. In the last row quotes win over angle brackets, and no dots appear because all
    // the input was shown.
    struct Case {
        std::string in;
        STRLEN max;
        const char* start;
        const char* end;
        U32 flags;
        const char* out;
    } cases[] = {
        {"foobarbaz", 40, nullptr, nullptr, 0, "foobarbaz"},
        {"pv_p\retty\n", 40, "left", "right", DISPLAY_ANGLED, "<leftpv_p\\retty\\nright>"},
        {"N\xC3\xBD Batter\xC3\xAD", 20, nullptr, nullptr, DISPLAY_DETECT_UTF8, "N\\375 Batter\\355"},
        {"\xC3\x81g\xC3\xA6tis Byrjun", 18, nullptr, nullptr, DISPLAY_DETECT_UTF8 | DISPLAY_ELLIPSIS,
         "\\301g\\346tis Byrju..."},
        {"\n\n", 3, nullptr, nullptr, DISPLAY_ELLIPSIS, "\\n..."},
        {"ab", 0, nullptr, nullptr, DISPLAY_QUOTED | DISPLAY_ANGLED | DISPLAY_ELLIPSIS, "\"ab\""},
    };
    for (const Case& c : cases) EXPECT_EQ(pretty(c.in, c.max, c.start, c.end, c.flags), c.out) << c.in;
}

TEST_F(Dump, DisplayMarksTheTerminatingNul) {
    SV* d = Zarn_newSVpvn("", 0);
    const char text[] = "foob\0rbaz";
    // The two numbers after the text are the string length and the buffer size. The \0 mark after
    // the closing quote needs a buffer longer than the string: 9 and 10 give it, while 3 and 3 do
    // not, although the literal "abc" does have a NUL after it.
    EXPECT_STREQ(Zarn_pv_display(d, text, 9, 10, 20), "\"foob\\0rbaz\"\\0");
    EXPECT_STREQ(Zarn_pv_display(d, "pv_display", 10, 11, 5), "\"pv_di\"...\\0");
    EXPECT_STREQ(Zarn_pv_display(d, "abc", 3, 3, 0), "\"abc\"");
    SvREFCNT_dec(d);
}

// ---------------------------------------------------------------- the summary
TEST_F(Dump, PeekSummaries) {
    SV* ab = str("ab");
    SV* chain10 = str("x");
    // Each pass wraps the previous value in one more reference, and newRV_noinc takes over its
    // count. Ten levels are the most the summary shows in full; with eleven it expects three
    // backslashes and dots.
    for (int i = 0; i < 10; ++i) chain10 = Zarn_newRV_noinc(chain10);
    // The copy is a separate reference to the same target. chain11 takes over the copy's count,
    // and chain10 keeps its own.
    SV* chain11 = Zarn_newRV_noinc(Zarn_newSVsv(chain10));
    SV* wide = bytes("\xC4\x80");
    SvUTF8_on(wide);
    // A header whose type bits are all set is what the summary reports as freed. It lives on the
    // stack and has no body, so nothing but its flags may be relied on.
    struct sv freed{};
    freed.sv_flags = SVTYPEMASK;
    struct {
        SV* sv;
        const char* out;
    } cases[] = {
        {nullptr, "VOID"},
        {&ZN_sv_undef, "SV_UNDEF"},
        {&ZN_sv_yes, "SV_YES"},
        {&ZN_sv_no, "SV_NO"},
        {Zarn_newRV_noinc(Zarn_newRV_noinc(ab)), "\\\\PV(\"ab\"\\0)"},
        {Zarn_newRV(&ZN_sv_undef), "\\SV_UNDEF"},
        {Zarn_newSViv(-42), "IV(-42)"},
        {Zarn_newSVuv(UV_MAX), "IV(18446744073709551615)"},
        {Zarn_newSVnv(1.5), "NV(1.5)"},
        {Zarn_newSV(0), "UNDEF"},
        {Zarn_newAV(), "AV()"},
        {wide, "PV(\"\\304\\200\"\\0) [UTF8 \"\\x{100}\"]"},
        {&freed, "(FREED)"},
        {chain10, "\\\\\\\\\\\\\\\\\\\\PV(\"x\"\\0)"},
        {chain11, "\\\\\\..."},
    };
    for (const auto& c : cases) EXPECT_STREQ(Zarn_sv_peek(c.sv), c.out);
}

TEST_F(Dump, PeekImmortalThatLostItsShape) {
    const U32 saved = SvFLAGS(&ZN_sv_undef);
    // An immortal is named alone only while its flags are as expected. With the read-only bit
    // gone, the summary adds a colon and the ordinary description. The value is shared by the
    // whole interpreter, so its flags are restored below.
    SvFLAGS(&ZN_sv_undef) &= ~SVf_READONLY;
    EXPECT_STREQ(Zarn_sv_peek(&ZN_sv_undef), "SV_UNDEF:UNDEF");
    SvFLAGS(&ZN_sv_undef) = saved;
}

TEST_F(Dump, PeekMarksTempsUnderDebugFlag) {
    const U32 saved = ZN_debug;
    // With this debug word the summary starts with a mark in angle brackets: the reference count
    // when it is above 1, then T for a mortal value. A mortal with count 1 gives <T>, with count 2
    // <2T>, and a plain value with count 2 gives <2>. With the word at 0 the same mortal prints
    // without a mark.
    ZN_debug = 0x40000;
    SV* mortal = Zarn_sv_2mortal(Zarn_newSViv(1));
    EXPECT_STREQ(Zarn_sv_peek(mortal), "<T>IV(1)");
    SvREFCNT_inc(mortal);
    EXPECT_STREQ(Zarn_sv_peek(mortal), "<2T>IV(1)");
    SV* plain = Zarn_newSViv(2);
    SvREFCNT_inc(plain);
    EXPECT_STREQ(Zarn_sv_peek(plain), "<2>IV(2)");
    ZN_debug = 0;
    EXPECT_STREQ(Zarn_sv_peek(mortal), "IV(1)");
    ZN_debug = saved;
}

// ---------------------------------------------------------------- full dumps
TEST_F(Dump, StringAndNumberBodies) {
    EXPECT_EQ(masked(dump_of(str("ab"))),
              "SV = PV(0x#) at 0x#\n"
              "  REFCNT = 1\n"
              "  FLAGS = (POK,pPOK)\n"
              "  PV = 0x# \"ab\"\\0\n"
              "  CUR = 2\n"
              "  LEN = #\n");
    EXPECT_EQ(masked(dump_of(Zarn_newSViv(7))),
              "SV = IV(0x#) at 0x#\n"
              "  REFCNT = 1\n"
              "  FLAGS = (IOK,pIOK)\n"
              "  IV = 7\n");
    EXPECT_EQ(masked(dump_of(Zarn_newSVnv(0.1))),
              "SV = NV(0x#) at 0x#\n"
              "  REFCNT = 1\n"
              "  FLAGS = (NOK,pNOK)\n"
              "  NV = 0.1\n");
    EXPECT_EQ(masked(dump_of(nullptr)), "SV = 0\n");
    // A value with no body yet is named NULL with body address 0x0, which masking leaves alone. A
    // null pointer, in the check before, prints just one line.
    EXPECT_EQ(masked(dump_of(Zarn_newSV(0))), "SV = NULL(0x0) at 0x#\n  REFCNT = 1\n  FLAGS = ()\n");
}

TEST_F(Dump, IndentationFollowsLevelAndStep) {
    SV* sv = Zarn_newSViv(1);
    // The header is indented by level times step and the fields by two more columns, whatever the
    // step. Level 1 with the usual step of 4 gives 4 and 6; with a step of 2 it gives 2 and 4.
    EXPECT_EQ(masked(dump_of(sv, 0, 1)), "    SV = IV(0x#) at 0x#\n      REFCNT = 1\n      FLAGS = (IOK,pIOK)\n    "
                                         "  IV = 1\n");
    const U16 saved = ZN_dumpindent;
    ZN_dumpindent = 2;
    EXPECT_EQ(masked(dump_of(sv, 0, 1)), "  SV = IV(0x#) at 0x#\n    REFCNT = 1\n    FLAGS = (IOK,pIOK)\n    IV = 1\n");
    ZN_dumpindent = saved;
}

TEST_F(Dump, FlagNames) {
    SV* uv = Zarn_newSVuv(UV_MAX);
    SV* ro = str("x");
    SvFLAG_on(ro, SVf_READONLY | SVs_TEMP | SVs_PADTMP);
    SV* target = Zarn_newSViv(1);
    SV* weak = Zarn_newRV(target);
    SvFLAG_on(weak, SVprv_WEAKREF);
    SV* wide = bytes("\xC4\x80");
    SvUTF8_on(wide);
    SV* state = Zarn_newSV(0);
    Zarn_sv_upgrade(state, SVt_PVNV);
    SvFLAG_on(state, PADNAME_STATE);
    SV* ours = Zarn_newSV(0);
    Zarn_sv_upgrade(ours, SVt_PVMG);
    SvFLAG_on(ours, PADNAME_OUR);
    // The names come in the dumper's own order, not in the order the bits were set: ro adds
    // READONLY, TEMP and PADTMP, and prints PADTMP and TEMP ahead of POK. For state and ours a
    // single pad-name constant is set, yet EVALED is expected as well.
    struct {
        SV* sv;
        const char* flags;
    } cases[] = {
        {uv, "IOK,pIOK,IsUV"},
        {ro, "PADTMP,TEMP,POK,READONLY,pPOK"},
        {weak, "ROK,WEAKREF"},
        {wide, "POK,pPOK,UTF8"},
        {state, "STATE,EVALED"},
        {ours, "OUR,EVALED"},
    };
    for (const auto& c : cases) EXPECT_EQ(flags_line(c.sv), c.flags) << Zarn_sv_peek(c.sv);
}

TEST_F(Dump, PadNameShowsSequenceRange) {
    SV* name = str("$x");
    // The upgrade must come before the sequence fields are written, because it provides the body
    // that holds them.
    Zarn_sv_upgrade(name, SVt_PVNV);
    SvFLAG_on(name, SVpad_NAME);
    // The sequence pair sits in xnv_u, the slot otherwise used for the number, so the dump has to
    // print COP_LOW and COP_HIGH and leave out the NV line.
    SvBODY(name)->xnv_u.cop_seq.low = 3;
    SvBODY(name)->xnv_u.cop_seq.high = 9;
    const std::string text = dump_of(name);
    EXPECT_NE(text.find("  COP_LOW = 3\n  COP_HIGH = 9\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("NV ="), std::string::npos) << text;
}

TEST_F(Dump, ReferencesNestToTheLimit) {
    SV* ref = Zarn_newRV_noinc(Zarn_newSViv(5));
    // The nested dump starts one level, four columns, further in. With a maxnest of 0 the RV line
    // still gives the address, but the target is not dumped.
    const std::string deep = masked(dump_of(ref, 4));
    EXPECT_EQ(deep,
              "SV = IV(0x#) at 0x#\n"
              "  REFCNT = 1\n"
              "  FLAGS = (ROK)\n"
              "  RV = 0x#\n"
              "    SV = IV(0x#) at 0x#\n"
              "      REFCNT = 1\n"
              "      FLAGS = (IOK,pIOK)\n"
              "      IV = 5\n");
    EXPECT_EQ(masked(dump_of(ref, 0)), "SV = IV(0x#) at 0x#\n  REFCNT = 1\n  FLAGS = (ROK)\n  RV = 0x#\n");
    // The short form nests for references only.
    const std::string short_form = written([&](ZarnIO*) { Zarn_sv_dump(ref); });
    EXPECT_NE(short_form.find("      IV = 5\n"), std::string::npos) << short_form;
}

TEST_F(Dump, ArraysShowElementsWithinTheLimit) {
    AV* av = Zarn_newAV();
    Zarn_av_push(av, Zarn_newSViv(10));
    Zarn_av_push(av, Zarn_newSViv(11));
    Zarn_av_push(av, Zarn_newSViv(12));
    // FILL is the highest index, so three elements give 2. The short form prints the array's own
    // fields without any elements.
    const std::string flat = written([&](ZarnIO*) { Zarn_sv_dump(av); });
    EXPECT_NE(flat.find("  FILL = 2\n"), std::string::npos) << flat;
    EXPECT_NE(flat.find("  FLAGS = (REAL)\n"), std::string::npos) << flat;
    EXPECT_EQ(flat.find("Elt No."), std::string::npos) << flat;
    // For an array maxnest also caps how many elements are listed: with 2, elements 0 and 1 appear
    // and the third, 12, does not.
    const std::string two = masked(dump_of(av, 2));
    EXPECT_NE(two.find("  ARYLEN = 0x0\n"), std::string::npos) << two;
    EXPECT_NE(two.find("    Elt No. 0\n    SV = IV(0x#) at 0x#\n"), std::string::npos) << two;
    EXPECT_NE(two.find("      IV = 11\n"), std::string::npos) << two;
    EXPECT_EQ(two.find("IV = 12"), std::string::npos) << two;
    // After a shift the live part starts past the allocation.
    SvREFCNT_dec(Zarn_av_shift(av));
    const std::string shifted = masked(dump_of(av));
    EXPECT_NE(shifted.find("  ARRAY = 0x# (offset=1)\n  ALLOC = 0x#\n"), std::string::npos) << shifted;
}

TEST_F(Dump, EmptyHashHasNoDistribution) {
    HV* hv = Zarn_newHV();
    // Nothing has been stored, so there is no bucket array and ARRAY is 0x0. The bucket counts and
    // the quality line are left out in that case, and the iterator fields show their idle values.
    const std::string text = dump_of(hv);
    EXPECT_NE(text.find("  ARRAY = 0x0\n  KEYS = 0\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("quality"), std::string::npos) << text;
    EXPECT_NE(text.find("  RITER = -1\n  EITER = 0x0\n"), std::string::npos) << text;
}

TEST_F(Dump, HashDistributionAndQuality) {
    HV* hv = Zarn_newHV();
    bool used[8] = {};
    int stored = 0;
    // Looks for three keys that fall into three different buckets, so that the distribution line
    // is predictable. Each key is stored first, since its hash is read from the entry, and deleted
    // again if its bucket is already taken. At most three keys are present at once, and the limit
    // of 200 tries keeps the loop finite.
    for (int i = 0; stored < 3 && i < 200; ++i) {
        const std::string key = "k" + std::to_string(i);
        hv_store(hv, key.data(), static_cast<I32>(key.size()), Zarn_newSViv(i), 0);
        auto* he = static_cast<HE*>(Zarn_hv_common_key_len(hv, key.data(), static_cast<I32>(key.size()), 0, nullptr, 0));
        ASSERT_NE(he, nullptr);
        // The low three bits select one of eight buckets. This holds just for a table whose HvMAX
        // is 7, which is asserted after the loop.
        const U32 bucket = HeHASH(he) & 7;
        if (used[bucket]) {
            SvREFCNT_dec(hv_delete(hv, key.data(), static_cast<I32>(key.size()), 0));
        } else {
            used[bucket] = true;
            ++stored;
        }
    }
    ASSERT_EQ(stored, 3);
    ASSERT_EQ(HvMAX(hv), 7);
    const std::string text = masked(dump_of(hv, 1));
    // In the distribution, 0:5 means five buckets with no entry and 1:3 means three buckets with
    // one entry each, which adds up to eight buckets and three keys.
    EXPECT_NE(text.find("  ARRAY = 0x#  (0:5, 1:3)\n  hash quality = 150.0%\n  KEYS = 3\n"),
              std::string::npos)
        << text;
    // maxnest 1 shows one entry, as a key line and the value's dump.
    EXPECT_NE(text.find("    Elt \"k"), std::string::npos) << text;
    EXPECT_NE(text.find("\" HASH = 0x#\n    SV = IV(0x#)"), std::string::npos) << text;
    const size_t first = text.find("Elt ");
    EXPECT_EQ(text.find("Elt ", first + 1), std::string::npos) << text;
}

TEST_F(Dump, MagicChain) {
    SV* sv = str("v");
    Zarn_sv_magicext(sv, nullptr, '~', nullptr, "abc", 3);
    // The record added last is printed first, so new magic goes to the head of the chain. A known
    // table is printed by name and a null one as 0. The type Z has no name in the dump and appears
    // as its octal code, \132.
    Zarn_sv_magicext(sv, nullptr, 'Z', &ZN_vtbl_sv, nullptr, 0);
    const std::string text = masked(dump_of(sv));
    EXPECT_NE(text.find("  MAGIC = 0x#\n"
                        "    MG_VIRTUAL = &ZN_vtbl_sv\n"
                        "    MG_TYPE = UNKNOWN(\\132)\n"
                        "  MAGIC = 0x#\n"
                        "    MG_VIRTUAL = 0\n"
                        "    MG_TYPE = ZARN_MAGIC_ext(~)\n"
                        "    MG_LEN = 3\n"
                        "    MG_PTR = 0x# \"abc\"\n"),
              std::string::npos)
        << text;
    // The value began as a plain string; attaching magic upgraded it to the body type that can
    // hold the chain.
    EXPECT_NE(text.find("SV = PVMG"), std::string::npos) << text;
}

TEST_F(Dump, MagicRecordWithCountedObjectAndFlags) {
    SV* sv = str("v");
    SV* obj = Zarn_newSViv(3);
    MAGIC* mg = Zarn_sv_magicext(sv, obj, ZARN_MAGIC_regex_global, &ZN_vtbl_regexp, nullptr, 0);
    mg->mg_flags = MGf_REFCOUNTED | MGf_MINMATCH;
    mg->mg_private = 7;
    // Read after the record is attached, so the expected text includes any count the magic took on
    // the object.
    const std::string refcnt = std::to_string(SvREFCNT(obj));
    // Zarn_magic_dump takes no stream and writes to standard error itself, so the callback ignores
    // its argument. The same goes for Zarn_sv_dump, Zarn_gv_dump and Zarn_dump_sub.
    const std::string text = masked(written([&](ZarnIO*) { Zarn_magic_dump(mg); }));
    EXPECT_EQ(text,
              "  MAGIC = 0x#\n"
              "    MG_VIRTUAL = 0x#\n"
              "    MG_PRIVATE = 7\n"
              "    MG_TYPE = ZARN_MAGIC_regex_global(g)\n"
              "    MG_FLAGS = 0x03\n"
              "      REFCOUNTED\n"
              "      MINMATCH\n"
              "    MG_OBJ = 0x#\n"
              "        SV = IV(0x#) at 0x#\n"
              "          REFCNT = " + refcnt + "\n"
              "          FLAGS = (IOK,pIOK)\n"
              "          IV = 3\n");
}

TEST_F(Dump, Utf8HashKeys) {
    HV* hv = Zarn_newHV();
    // The general entry point is used because it accepts KEY_UTF8. The two bytes encode U+0100,
    // and the dump gives the raw bytes in octal first and the decoded form in brackets after them.
    Zarn_hv_common(hv, nullptr, "\xC4\x80", 2, KEY_UTF8, ACT_STORE, Zarn_newSViv(1), 0);
    const std::string text = masked(dump_of(hv, 1));
    EXPECT_NE(text.find("    Elt \"\\304\\200\" [UTF8 \"\\x{100}\"] HASH = 0x"), std::string::npos) << text;
}

// A compiled pattern as the pattern compiler leaves it: the wrapped text
// with the length of the wrapper's prefix.  It is never released.
REGEXP* fake_pattern(const char* wrapped, U32 prefix) {
    REGEXP* rx = Zarn_newSV_type(SVt_REGEXP);
    const STRLEN len = std::strlen(wrapped);
    // One byte more than the length, because the copy below includes the terminating NUL while
    // SvCUR does not count it.
    Zarn_sv_grow(rx, len + 1);
    std::memcpy(SvPVX(rx), wrapped, len + 1);
    SvCUR(rx) = len;
    SvPOK_on(rx);
    RxPREFIX_LEN_set(rx, prefix);
    return rx;
}

TEST_F(Dump, PatternTextInMagicAndPatternOps) {
    // The prefix "(?-xism:" is 8 characters long. Without it and the closing parenthesis the
    // pattern text is a%b and a newline. The magic dump escapes that with %, giving a%%b%n, while
    // the pattern op prints it unescaped between question marks.
    REGEXP* rx = fake_pattern("(?-xism:a%b\n)", 8);
    SV* sv = str("v");
    MAGIC* mg = Zarn_sv_magicext(sv, rx, ZARN_MAGIC_qr, nullptr, nullptr, 0);
    const std::string text = written([&](ZarnIO*) { Zarn_magic_dump(mg); });
    EXPECT_NE(text.find("\n        PAT = \"a%%b%n\"\n        REFCNT = "), std::string::npos) << text;

    PMOP* match = new PMOP(make_op<PMOP>(OP_MATCH, 0, OPpRUNTIME));
    match->pmpattern = rx;
    match->pmflags = PMf_ONCE;
    const std::string block = written([&](ZarnIO* f) { Zarn_do_pmop_dump(0, f, match); });
    EXPECT_EQ(block, "{\n    PMf_PRE ?a%b\n? (RUNTIME)\n    PMFLAGS = (ONCE)\n}\n");
}

TEST_F(Dump, GlobLines) {
    GV* gv = Zarn_gv_fetchpv("main::dump_glob", GV_ADD, SVt_PV);
    ASSERT_NE(gv, nullptr);
    // Single import bits are listed by slot as IMPORT( SV CV ). Once all the GVf_IMPORTED bits are
    // set, further down, the dump prints IMPORTALL instead.
    GvFLAGS(gv) |= GVf_IMPORTED_SV | GVf_IMPORTED_CV;
    const std::string text = dump_of(gv);
    EXPECT_NE(text.find("IMPORT( SV CV )"), std::string::npos) << text;
    EXPECT_NE(text.find("  NAME = \"dump_glob\"\n  NAMELEN = 9\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    FORM = 0x0  \n"), std::string::npos) << text;
    GvFLAGS(gv) |= GVf_IMPORTED;
    EXPECT_NE(dump_of(gv).find("IMPORTALL"), std::string::npos);
    EXPECT_EQ(masked(written([&](ZarnIO* f) { Zarn_do_gvgv_dump(0, f, "GVGV::GV", gv); })),
              "GVGV::GV = 0x#\t\"main\" :: \"dump_glob\"\n");
    // Level 1 gives four columns and the name passed in brings two spaces of its own, hence six
    // before EGV. A null glob is printed as 0x0.
    EXPECT_EQ(written([&](ZarnIO* f) { Zarn_do_gv_dump(1, f, "  EGV", nullptr); }), "      EGV = 0x0\n");
    EXPECT_EQ(written([&](ZarnIO*) { Zarn_gv_dump(gv); }), "{\n    GV_NAME = main::dump_glob\n}\n");
    EXPECT_EQ(written([&](ZarnIO*) { Zarn_gv_dump(nullptr); }), "{}\n");
}

// ---------------------------------------------------------------- op trees
namespace {

std::string op_dump_of(OP* o, I32 level = 0) {
    return written([&](ZarnIO* f) { Zarn_do_op_dump(level, f, o); });
}

// The number in the first column of the op's line, 0 when blank.
unsigned long number_of(const std::string& text, const char* type) {
    const std::string needle = std::string("TYPE = ") + type + "  ===> ";
    const size_t at = text.find(needle);
    if (at == std::string::npos) return 0;
    // On the first line rfind finds no newline and returns npos, and adding 1 wraps that to 0, the
    // start of the text. strtoul then skips the padding and reads the number; with a blank column
    // it meets "TYPE" and returns 0, the same as for an op that is not in the text.
    const size_t line = text.rfind('\n', at) + 1;
    return std::strtoul(text.c_str() + line, nullptr, 10);
}

}  // namespace

TEST_F(Dump, OpChainNumbersAndSuccessors) {
    // Execution order const -> and (other: pushmark) -> leave; the kids of
    // leave are const and a null op that leads on to leave.  The ops live
    // for the whole program, so no later op reuses an address that the
    // sequence hash already knows.
    auto& leave = *new LISTOP(make_op<LISTOP>(OP_LEAVE, OPf_KIDS | OPf_WANT_VOID));
    auto& konst = *new SVOP(make_op<SVOP>(OP_CONST, OPf_WANT_SCALAR, OPpCONST_BARE));
    auto& nulled = *new UNOP(make_op<UNOP>(OP_NULL));
    auto& andop = *new LOGOP(make_op<LOGOP>(OP_AND, OPf_WANT_SCALAR));
    auto& mark = *new OP(make_op<OP>(OP_PUSHMARK));
    konst.sv = str("k");
    konst.next = &andop;
    andop.next = &leave;
    andop.other = &mark;
    mark.next = &leave;
    nulled.next = &leave;
    // The tree, made of first and sibling, is linked separately from the execution order, made of
    // next and other. The dump prints kids by the tree but numbers ops by execution order.
    leave.first = &konst;
    konst.sibling = &andop;
    andop.sibling = &nulled;

    const std::string text = op_dump_of(&konst);
    // Numbering runs on through the whole program, so k need not be 1 and the rest is checked
    // relative to it: const is k, and is k+1, pushmark is k+2 and leave is k+3. With k = 5, the
    // null op's line would show (8).
    const unsigned long k = number_of(text, "const");
    ASSERT_GT(k, 0u) << text;
    EXPECT_NE(text.find("TYPE = const  ===> " + std::to_string(k + 1) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n    FLAGS = (SCALAR)\n    PRIVATE = (BARE)\n    SV = PV(\"k\"\\0)\n"), std::string::npos)
        << text;

    // The first dump already numbered every op reachable in execution order, so dumping the parent
    // must hand out no new numbers.
    const UV seq_before = ZN_op_seq;
    const std::string whole = op_dump_of(&leave);
    EXPECT_EQ(number_of(whole, "const"), k) << whole;  // numbers survive later dumps
    EXPECT_EQ(ZN_op_seq, seq_before);
    EXPECT_NE(whole.find("OTHER ===> " + std::to_string(k + 2) + "\n"), std::string::npos) << whole;
    EXPECT_NE(whole.find("TYPE = leave  ===> DONE\n"), std::string::npos) << whole;
    EXPECT_NE(whole.find("\n    FLAGS = (VOID,KIDS)\n"), std::string::npos) << whole;
    // The null op has no number: a blank column and its successor in parentheses.
    EXPECT_NE(whole.find("\n        TYPE = null  ===> (" + std::to_string(k + 3) + ")\n"), std::string::npos)
        << whole;
    EXPECT_EQ(whole.find("{\n"), 0u);
    EXPECT_EQ(whole.substr(whole.size() - 2), "}\n");
}

TEST_F(Dump, PrivateFlagNames) {
    // The same private bits get different names, or none, depending on the op type: OPpFT_ACCESS
    // is named for OP_FTEREAD but not for OP_STAT. INTRO also needs OPf_MOD, as the two OP_PADSV
    // rows show. A bit without a name, such as 0x4 on OP_ADD, leaves out the whole line.
    struct {
        unsigned type;
        U8 flags;
        U8 priv;
        const char* expect;  // null: no PRIVATE line
    } cases[] = {
        {OP_STAT, 0, OPpFT_STACKED, "PRIVATE = (FT_STACKED)"},
        {OP_STAT, 0, OPpFT_ACCESS, nullptr},
        {OP_FTEREAD, 0, OPpFT_ACCESS | OPpFT_STACKED, "PRIVATE = (FT_ACCESS,FT_STACKED)"},
        {OP_ADD, 0, 0x4, nullptr},
        {OP_ADD, 0, OPpTARGET_MY, "PRIVATE = (TARGET_MY)"},
        {OP_ENTERSUB, 0, OPpENTERSUB_DB, "PRIVATE = (DB,OUR_INTRO)"},
        {OP_SORT, 0, OPpSORT_NUMERIC | OPpSORT_REVERSE, "PRIVATE = (NUMERIC,REVERSE)"},
        {OP_TRANS, 0, OPpTRANS_SQUASH | OPpTRANS_IDENTICAL, "PRIVATE = (SQUASH,IDENTICAL)"},
        {OP_RV2AV, OPf_MOD, OPpDEREF_AV | OPpLVAL_INTRO, "PRIVATE = (AV,INTRO)"},
        {OP_LEAVESUB, 0, OPpREFCOUNTED, "PRIVATE = (REFCOUNTED)"},
        {OP_PADSV, OPf_MOD, OPpLVAL_INTRO, "PRIVATE = (INTRO)"},
        {OP_PADSV, 0, OPpLVAL_INTRO, nullptr},
    };
    for (const auto& c : cases) {
        // A plain UNOP serves for all the types, because no row sets OPf_KIDS and just the PRIVATE
        // line is checked.
        UNOP o = make_op<UNOP>(c.type, c.flags, c.priv);
        const std::string text = op_dump_of(&o);
        if (c.expect)
            EXPECT_NE(text.find(std::string("    ") + c.expect + "\n"), std::string::npos) << text;
        else
            EXPECT_EQ(text.find("PRIVATE"), std::string::npos) << text;
    }
}

TEST_F(Dump, NulledStatementAndTargets) {
    COP cop = make_op<COP>(OP_NULL);
    // A nulled op keeps its former type in targ, which the dump prints as "was nextstate", and its
    // line and package are still shown. For a live op such as padsv, targ is printed as a plain
    // TARG number.
    cop.targ = OP_NEXTSTATE;
    cop.line = 12;
    cop.stash = ZN_defstash;
    const std::string text = op_dump_of(&cop);
    EXPECT_NE(text.find("      (was nextstate)\n    LINE = 12\n    PACKAGE = \"main\"\n"), std::string::npos) << text;
    OP pad = make_op<OP>(OP_PADSV);
    pad.targ = 3;
    EXPECT_NE(op_dump_of(&pad).find("    TARG = 3\n"), std::string::npos);
}

TEST_F(Dump, PatternBlocks) {
    PMOP split = make_op<PMOP>(OP_PUSHRE);
    OP repl = make_op<OP>(OP_PUSHMARK);
    // The same pointer is read according to the op type. For OP_PUSHRE it must not be followed as
    // an op tree, so the exact text has no PMf_REPL block; for OP_SUBST below, it is dumped as the
    // replacement.
    split.pmreplroot = &repl;  // the glob slot of a split target
    split.pmflags = PMf_ONCE | PMf_GLOBAL;
    const std::string text = written([&](ZarnIO* f) { Zarn_do_pmop_dump(0, f, &split); });
    EXPECT_EQ(text, "{\n    PMf_PRE (RUNTIME)\n    PMFLAGS = (ONCE,GLOBAL)\n}\n");

    PMOP subst = make_op<PMOP>(OP_SUBST);
    subst.pmreplroot = &repl;
    subst.pmflags = PMf_USED;
    const std::string s = written([&](ZarnIO* f) { Zarn_do_pmop_dump(1, f, &subst); });
    EXPECT_NE(s.find("        PMf_REPL = {\n"), std::string::npos) << s;
    EXPECT_NE(s.find("\n        PMFLAGS = (USED)\n    }\n"), std::string::npos) << s;
    EXPECT_EQ(written([&](ZarnIO* f) { Zarn_do_pmop_dump(0, f, nullptr); }), "{}\n");
}

TEST_F(Dump, NativeSubHeader) {
    CV* cv = Zarn_newXS("main::dump_native", [](CV*) {}, __FILE__);
    ASSERT_NE(cv, nullptr);
    // The sub is reached through its glob, which supplies the name in the header. The 0 after the
    // masked address matches the XSUBANY value in the full dump below.
    const std::string text = masked(written([&](ZarnIO*) { Zarn_dump_sub(CvGV(cv)); }));
    EXPECT_EQ(text, "\nSUB main::dump_native = (xsub 0x# 0)\n");
    const std::string body = masked(dump_of(cv));
    EXPECT_NE(body.find("SV = PVCV"), std::string::npos) << body;
    EXPECT_NE(body.find("  XSUB = 0x#\n  XSUBANY = 0\n  GVGV::GV = 0x#\t\"main\" :: \"dump_native\"\n"),
              std::string::npos)
        << body;
}

// ---------------------------------------------------------------- debug printers
TEST_F(Dump, DebugStackPrefix) {
    // The expected text is the stack prefix alone, so Zarn_deb must print nothing here while
    // Zarn_debstack does write.
    EXPECT_EQ(written([](ZarnIO*) {
                  Zarn_deb("%s", "never shown");
                  Zarn_debstack();
              }),
              "    =>  ");
    HV* db = ZN_debstash ? ZN_debstash : Zarn_gv_stashpv("DB", GV_ADD);
    HV* saved_db = ZN_debstash;
    // While the current statement belongs to the debugger's package, the stack printer stays
    // silent unless the debug word set further down is on. Both the package and the current
    // statement must be set for this case.
    ZN_debstash = db;
    COP in_db = make_op<COP>(OP_NEXTSTATE);
    in_db.stash = db;
    COP* saved_cop = ZN_curcop;
    ZN_curcop = &in_db;
    const U32 saved_debug = ZN_debug;
    ZN_debug = 0;
    EXPECT_EQ(written([](ZarnIO*) { Zarn_debstack(); }), "");
    ZN_debug = 0x80000;
    EXPECT_EQ(written([](ZarnIO*) { Zarn_debstack(); }), "    =>  ");
    // The globals must be restored before the test returns, because ZN_curcop points at in_db on
    // this function's stack. The checks above are EXPECTs, so a failed one still lets these lines
    // run.
    ZN_debug = saved_debug;
    ZN_curcop = saved_cop;
    ZN_debstash = saved_db;
}
