// Swash lookups and swatches, property tests, case mapping, the display of
// UTF-8 strings and the case-insensitive comparison, on swashes made here
// (the script-level constructor is not needed for these) and on the
// generated tables.
#include <gtest/gtest.h>

#define ZARN_TEST_CONSTRUCT_AT_START
#include "support.h"
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "value/hv.h"
#include "interp/interp.h"
#include "compile/op.h"
#include "vm/run.h"
#include "value/sv.h"
#include "value/unicode.h"

namespace {

// Exit predicate for the death tests: it accepts a normal exit with a non-zero status. Death by a
// signal is refused, and so is status 0, which is what a statement reaches through its closing
// `std::exit(0)` when no panic stopped it.
bool failed(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

SV* str(const std::string& s) { return Zarn_newSVpvn(s.data(), s.size()); }

// A swash as the constructor returns it.
SV* make_swash(const std::string& list, UV bits, UV none = 0, const std::string& type = "IsTest",
               const std::string& extras = "") {
    // The swash is a plain hash whose entries describe the table. `LIST` holds lines of
    // tab-separated hex fields: first code point, last code point, value. An empty last field
    // means a single code point, and a swash of 1 bit needs no value.
    HV* hv = Zarn_newHV();
    hv_store(hv, "LIST", 4, str(list), 0);
    hv_store(hv, "TYPE", 4, str(type), 0);
    hv_store(hv, "BITS", 4, Zarn_newSVuv(bits), 0);
    hv_store(hv, "NONE", 4, Zarn_newSVuv(none), 0);
    hv_store(hv, "EXTRAS", 6, str(extras), 0);
    return Zarn_newRV_noinc(hv);
}

// Strips the reference, because the lookups cache their swatches in the hash itself and the tests
// inspect or extend it there.
HV* hv_of(SV* swash) { return reinterpret_cast<HV*>(SvRV(swash)); }

std::string utf8(UV cp) {
    U8 buf[UTF8_MAXBYTES + 1];
    // The encoder returns the position after the last byte it wrote, so the two pointers delimit
    // exactly the encoded character; no terminator is needed.
    return std::string(reinterpret_cast<char*>(buf),
                       reinterpret_cast<char*>(Zarn_uvuni_to_utf8_flags(buf, cp, 0xF)));
}

UV fetch(SV* swash, UV cp) {
    // The encoded bytes sit in a named local so that they outlive the lookup, which gets a bare
    // pointer to them.
    const std::string s = utf8(cp);
    return Zarn_swash_fetch(swash, reinterpret_cast<const U8*>(s.data()), true);
}

// The list text of a generated table.
std::string table(const std::string& rel) {
    // The tables are found relative to this source file, so the path given to the compiler must
    // contain `/t/unit/`. Otherwise the whole path is kept, the open fails and the result is an
    // empty list.
    std::string path = __FILE__;
    path = path.substr(0, path.rfind("/t/unit/")) + "/lib/utf8_tables/" + rel + ".zm";
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    // The opening marker is 18 characters long, newline included, which is the 18 skipped below.
    // In it a quote follows the word, so the backward search for the word plus newline can match
    // the closing line but not this one.
    const size_t start = all.find("<<'END_OF_TABLE';\n");
    const size_t end = all.rfind("END_OF_TABLE\n");
    if (start == std::string::npos || end == std::string::npos) return "";
    return all.substr(start + 18, end - start - 18);
}

// Fixture that puts the interpreter globals used by the lookups and the warning code into a known
// state, since they outlive a single test.
class Unicode : public ::testing::Test {
   protected:
    void SetUp() override {
        ZN_compiling.warnings = reinterpret_cast<STRLEN*>(COPWARN_STD);
        ZN_curcop = &ZN_compiling;
        ZN_op = nullptr;
        ZN_dowarn = 0;
        // The lookup remembers the last swash it used. Forgetting it here keeps a new hash from
        // being answered out of an earlier test's memory.
        ZN_last_swash_hv = nullptr;
    }
};

// ---------------------------------------------------------------- swatches
TEST_F(Unicode, PropertySwatchIsBuiltOnceAndCached) {
    SV* swash = make_swash("41\t5A\n", 1);
    EXPECT_EQ(fetch(swash, 'A'), 1u);
    // A swatch is keyed by the bytes of the character except the last. ASCII characters have a
    // single byte, so their key is empty, and one swatch of 128 bits, or 16 bytes, serves them
    // all.
    SV** swatch = hv_fetch(hv_of(swash), "", 0, false);
    ASSERT_NE(swatch, nullptr);
    EXPECT_EQ(SvCUR(*swatch), 16u);  // 128 bits
    EXPECT_EQ(ZN_last_swash_hv, hv_of(swash));
    EXPECT_EQ(ZN_last_swash_klen, 0);
    EXPECT_EQ(fetch(swash, 'a'), 0u);
    EXPECT_EQ(fetch(swash, 'Z'), 1u);
    // A byte string's byte is the code point.
    const U8 byte = 'M';
    EXPECT_EQ(Zarn_swash_fetch(swash, &byte, false), 1u);
}

TEST_F(Unicode, SwatchesCoverBlocksKeyedByLeadingBytes) {
    SV* swash = make_swash("00E9\n0400\t04FF\n1F600\n", 1);
    const UV cases[][2] = {{0xE9, 1}, {0xE8, 0}, {0x400, 1}, {0x4FF, 1}, {0x500, 0}, {0x1F600, 1}, {0x1F601, 0}};
    for (auto& c : cases) EXPECT_EQ(fetch(swash, c[0]), c[1]) << c[0];
    const std::string e9 = utf8(0xE9);
    // U+00E9 is encoded as C3 A9, so its key is the one byte C3. The last byte can take 64 values,
    // hence 64 bits here instead of 128.
    SV** swatch = hv_fetch(hv_of(swash), e9.data(), 1, false);
    ASSERT_NE(swatch, nullptr);
    EXPECT_EQ(SvCUR(*swatch), 8u);  // 64 bits
    // A byte 0xE9 given as a byte looks up the same character.
    const U8 byte = 0xE9;
    EXPECT_EQ(Zarn_swash_fetch(swash, &byte, false), 1u);
}

TEST_F(Unicode, ValueSwatchesGrowTheirRangesUpToNone) {
    SV* map16 = make_swash("61\t7A\t41\n", 16, 0, "ToTest");
    // The third field is the value of the first code point and grows by one along the range: 'c'
    // is two after 'a', so 0x41 + 2 = 0x43.
    EXPECT_EQ(fetch(map16, 'c'), 0x43u);
    EXPECT_EQ(fetch(map16, 'A'), 0u);
    // 128 entries of 16 bits make 256 bytes.
    EXPECT_EQ(SvCUR(*hv_fetch(hv_of(map16), "", 0, false)), 256u);

    // Unlisted code points take NONE; a range stops growing at it, also when
    // the range begins in an earlier block.
    SV* tr = make_swash("0061\t\t0078\n0070\t0200\t0105\n", 32, 0x107, "");
    // The range starts with 'p' at 0x105 and 'q' at 0x106; 'r' would get 0x107, which is NONE, so
    // growth ends there. 0x150 is inside the listed range but in a later block, and must still see
    // that the values have run out.
    const UV cases[][2] = {{'a', 0x78}, {'b', 0x107}, {'p', 0x105}, {'q', 0x106}, {'r', 0x107},
                           {0x150, 0x107}, {0x201, 0x107}};
    for (auto& c : cases) EXPECT_EQ(fetch(tr, c[0]), c[1]) << c[0];
}

TEST_F(Unicode, ExtrasCombineOtherSwashes) {
    // The four probes cover the combinations: 'A' is in the main list alone, 'M' in both, 'a' in
    // neither, 'z' in the other swash alone. The operators thus read as union, union with the
    // complement, difference and intersection.
    struct Case {
        char op;
        UV expect[4];  // for 'A', 'M', 'a', 'z'
    } cases[] = {
        {'+', {1, 1, 0, 1}},
        {'!', {1, 1, 1, 0}},
        {'-', {1, 0, 0, 0}},
        {'&', {0, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        SV* swash = make_swash("41\t4D\n", 1, 0, "IsTest", std::string(1, c.op) + "IsX\n");
        // The other swash is stored under the name that follows the operator. It has to be in
        // place before the first fetch, because a swatch is built once and then reused.
        hv_store(hv_of(swash), "IsX", 3, make_swash("4D\t5A\n7A\n", 1), 0);
        const UV cps[] = {'A', 'M', 'a', 'z'};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(fetch(swash, cps[i]), c.expect[i]) << c.op << char(cps[i]);
        ZN_last_swash_hv = nullptr;
    }
    // A line naming no stored swash combines nothing.
    SV* lonely = make_swash("41\n", 1, 0, "IsTest", "+Missing\n");
    EXPECT_EQ(fetch(lonely, 'A'), 1u);
    EXPECT_EQ(fetch(lonely, 'B'), 0u);
}

TEST_F(Unicode, SwatchPanicsAndMappingErrors) {
    struct Case {
        const char* name;
        const char* message;
    } cases[] = {
        {"bits", "panic: swash_get doesn't expect bits 3"},
        {"mismatch", "panic: swash_get found swatch size mismatch"},
        {"mapping", "ToUpper: illegal mapping '"},
    };
    for (const Case& c : cases) {
        // The statement runs in a child process, so a panic ends that child and the loop goes on
        // with the next case.
        EXPECT_EXIT(
            {
                SV* swash;
                if (std::strcmp(c.name, "bits") == 0) {
                    swash = make_swash("41\n", 3);
                } else if (std::strcmp(c.name, "mismatch") == 0) {
                    swash = make_swash("41\n", 1, 0, "IsTest", "-IsX\n");
                    // For the same 128 characters the main swatch takes 16 bytes at 1 bit each and
                    // this one 128 bytes at 8 bits each, so they can't be combined.
                    hv_store(hv_of(swash), "IsX", 3, make_swash("41\t\t1\n", 8), 0);
                } else {
                    swash = make_swash("0100\t0120\t0200\n0300\t0310\n", 16, 0, "ToUpper");
                    fetch(swash, 'a');      // the bad line lies beyond this block
                    fetch(swash, 0x105);    // and within this one: the list stops before it
                    // This block begins at 0x300, so the second line must now be read; it has no
                    // third field, which a mapping needs. The prefix of the message is the `TYPE`
                    // given above.
                    fetch(swash, 0x305);
                }
                fetch(swash, 'A');
                std::exit(0);
            },
            failed, c.message);
    }
}

// ---------------------------------------------------------------- property tests on the generated tables
TEST_F(Unicode, PropertyTestsAnswerFromTheirSwash) {
    // The property functions look in these globals, so they are filled before the first call.
    ZN_utf8_alnum = make_swash(table("Zarn/Word"), 1);
    ZN_utf8_space = make_swash(table("Zarn/SpaceZarn"), 1);
    ZN_utf8_idstart = make_swash(table("Bin/ID_Start"), 1);
    ZN_utf8_digit = make_swash(table("Zarn/Digit"), 1);
    struct Case {
        UV cp;
        bool word, space, idstart, digit;
    } cases[] = {
        {'a', true, false, true, false},    {'_', true, false, true, false},
        {'7', true, false, false, true},    {' ', false, true, false, false},
        {0x0B, false, false, false, false}, {0xE9, true, false, true, false},
        {0x3000, false, true, false, false}, {0x0663, true, false, false, true},
        {0x0301, true, false, false, false}, {0x4E00, true, false, true, false},
        {0x2028, false, true, false, false}, {0x1D7CE, true, false, false, true},
        {0xE000, false, false, false, false},
    };
    for (const Case& c : cases) {
        const std::string s = utf8(c.cp);
        const U8* p = reinterpret_cast<const U8*>(s.data());
        EXPECT_EQ(Zarn_is_utf8_alnum(p), c.word) << c.cp;
        EXPECT_EQ(Zarn_is_utf8_space(p), c.space) << c.cp;
        EXPECT_EQ(Zarn_is_utf8_idfirst(p), c.idstart) << c.cp;
        // The digit tests take the code point itself, unlike the calls above, which take a pointer
        // to its UTF-8 bytes.
        EXPECT_EQ(Zarn_is_uni_digit(c.cp), c.digit) << c.cp;
        EXPECT_EQ(Zarn_is_uni_digit_lc(c.cp), c.digit) << c.cp;
    }
    const U8 overlong[] = {0xC0, 0x80};
    EXPECT_FALSE(Zarn_is_utf8_alnum(overlong));
}

TEST_F(Unicode, UnderscoreIsAnIdentifierCharacterWithoutTheTables) {
    // Empty lists contain no character, so a true answer for the underscore can't come from a
    // table. The letter at the end shows that other characters still depend on it.
    ZN_utf8_idstart = make_swash("", 1);
    ZN_utf8_idcont = make_swash("", 1);
    const U8 underscore[] = {'_'};
    EXPECT_TRUE(Zarn_is_utf8_idfirst(underscore));
    EXPECT_TRUE(Zarn_is_utf8_idcont(underscore));
    const U8 letter[] = {'a'};
    EXPECT_FALSE(Zarn_is_utf8_idfirst(letter));
}

// ---------------------------------------------------------------- case mapping
TEST_F(Unicode, CaseMappingThroughSwashAndSpecialHash) {
    ZN_utf8_toupper = make_swash(table("Map/Upper"), 32, 0, "ToUpper");
    ZN_utf8_tolower = make_swash(table("Map/Lower"), 32, 0, "ToLower");
    // The special hash holds mappings to several characters, keyed by the UTF-8 bytes of the
    // source character and giving the UTF-8 bytes of the result. The swash can hold just one code
    // point per character.
    HV* special = Zarn_get_hv("utf8::ToSpecUpper", 1);
    hv_store(special, "\xC3\x9F", 2, str("SS"), 0);
    hv_store(special, "\xC5\x89", 2, str("\xCA\xBCN"), 0);  // U+0149
    struct Case {
        UV cp;
        bool upper;
        std::string result;
        // The functions return the first code point of the result, while the buffer and length
        // carry all of it: U+00DF gives 'S' but writes "SS". Characters without a mapping, such as
        // '1', come back unchanged.
        UV first;
    } cases[] = {
        {0xDF, true, "SS", 'S'},
        {0x149, true, "\xCA\xBCN", 0x2BC},
        {'a', true, "A", 'A'},
        {'A', false, "a", 'a'},
        {0x3B1, true, utf8(0x391), 0x391},
        {0x10428, true, utf8(0x10400), 0x10400},
        {'1', true, "1", '1'},
        {0x4E00, false, utf8(0x4E00), 0x4E00},
    };
    for (const Case& c : cases) {
        const std::string s = utf8(c.cp);
        U8 out[UTF8_MAXBYTES_CASE + 1];
        STRLEN len = 0;
        const UV first = c.upper ? Zarn_to_utf8_upper(reinterpret_cast<const U8*>(s.data()), out, &len)
                                 : Zarn_to_utf8_lower(reinterpret_cast<const U8*>(s.data()), out, &len);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len), c.result) << c.cp;
        EXPECT_EQ(first, c.first) << c.cp;
    }
    U8 buf[UTF8_MAXBYTES_CASE + 1];
    STRLEN len = 0;
    EXPECT_EQ(Zarn_to_uni_upper(0xE9, buf, &len), 0xC9u);
    // The length counts UTF-8 bytes, and U+00C9 takes two.
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(Zarn_to_uni_lower_lc(0x130), 'i');

    // A character beyond the tables is copied in its own encoding.
    const std::string big = utf8(0x80000000);
    EXPECT_EQ(Zarn_to_utf8_upper(reinterpret_cast<const U8*>(big.data()), buf, &len), 0x80000000u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), len), big);
}

TEST_F(Unicode, OverlongSpecialMappingIsRefused) {
    ZN_utf8_toupper = make_swash("", 32, 0, "ToUpper");
    // The 100-byte entry is stored inside the statement, hence in the child, so the parent's
    // special hash isn't changed. The mapping exceeds the output buffer and must end in a panic
    // before it is returned.
    EXPECT_EXIT(
        {
            HV* special = Zarn_get_hv("utf8::ToSpecUpper", 1);
            hv_store(special, "\xC3\x9F", 2, str(std::string(100, 'S')), 0);
            U8 out[UTF8_MAXBYTES_CASE + 1];
            STRLEN len;
            Zarn_to_utf8_upper(reinterpret_cast<const U8*>("\xC3\x9F"), out, &len);
            std::exit(0);
        },
        failed, "panic: case mapping too long");
}

// ---------------------------------------------------------------- display and comparison
TEST_F(Unicode, DisplayEscapesByFlagsAndLimit) {
    const std::string s = "a\n\\" + utf8(0x263A) + "\x01";
    // Limit 0 means no limit. With limit 2 the newline escape is still written whole, and the dots
    // mark what was left out. The backslash is doubled under `UNI_DISPLAY_QQ`, left single under
    // `UNI_DISPLAY_ISPRINT`, and shown in hex without flags.
    struct Case {
        UV flags;
        STRLEN limit;
        const char* shown;
    } cases[] = {
        {UNI_DISPLAY_QQ, 0, "a\\n\\\\\\x{263a}\\x{1}"},
        {UNI_DISPLAY_ISPRINT, 0, "a\\x{a}\\\\x{263a}\\x{1}"},
        {0, 0, "\\x{61}\\x{a}\\x{5c}\\x{263a}\\x{1}"},
        {UNI_DISPLAY_QQ, 2, "a\\n..."},
    };
    for (const Case& c : cases) {
        SV* dsv = Zarn_newSV(0);
        const char* out = Zarn_pv_uni_display(dsv, reinterpret_cast<const U8*>(s.data()), s.size(), c.limit, c.flags);
        EXPECT_STREQ(out, c.shown);
        // The escapes are plain ASCII, so the result needs no UTF-8 flag even though the source
        // had wide characters.
        EXPECT_FALSE(SvUTF8(dsv));
    }
    // A character cut off at the end of the buffer is shown from its bytes only.
    SV* dsv = Zarn_newSV(0);
    // E2 98 are the first two bytes of a three-byte character. Their payload bits are 2 and 0x18,
    // and 2 * 64 + 0x18 = 0x98.
    EXPECT_STREQ(Zarn_pv_uni_display(dsv, reinterpret_cast<const U8*>("a\xE2\x98"), 3, 0, UNI_DISPLAY_QQ),
                 "a\\x{98}");
}

TEST_F(Unicode, CaseInsensitiveComparisonWithMultiCharacterFolds) {
    ZN_utf8_tofold = make_swash(table("Map/Fold"), 32, 0, "ToFold");
    HV* special = Zarn_get_hv("utf8::ToSpecFold", 1);
    hv_store(special, "\xC3\x9F", 2, str("ss"), 0);
    // The literal is split because 'e' is a hex digit and would otherwise be read as part of the
    // `\x9F` escape.
    const std::string strasse = "stra\xC3\x9F" "e";
    // Result 0 means a match and 1 a mismatch. Lengths are in bytes, and both strings must be used
    // up together: against "STRAS" the fold "ss" of U+00DF is only half consumed, so the
    // comparison fails.
    struct Case {
        std::string a;
        bool a_utf8;
        std::string b;
        bool b_utf8;
        UV b_goal;
        I32 result;
    } cases[] = {
        {strasse, true, "STRASSE", false, 7, 0},
        {strasse, true, "STRAS", false, 5, 1},
        {strasse, true, "STRASSX", false, 7, 1},
        {"\xC3\xA9t\xC3\xA9", true, "\xC9T\xC9", false, 3, 0},
        {utf8(0x3A3) + "x", true, utf8(0x3C3) + "X", true, 3, 0},
        {"abc", false, "ABD", false, 3, 1},
    };
    for (const Case& c : cases) {
        // With null end pointers the lengths alone bound the strings.
        EXPECT_EQ(Zarn_ibcmp_utf8(c.a.data(), nullptr, c.a.size(), c.a_utf8, c.b.data(), nullptr, c.b_goal,
                                  c.b_utf8),
                  c.result)
            << c.a << " / " << c.b;
    }
    // End pointers come back on a match.
    char* pe1 = const_cast<char*>(strasse.data()) + strasse.size();
    // The first string is bounded by its end pointer with length 0, the second by its length with
    // a null end pointer. After the match `pe2` stands on the '!', seven bytes in.
    char* pe2 = nullptr;
    const std::string upper = "STRASSE!";
    EXPECT_EQ(Zarn_ibcmp_utf8(strasse.data(), &pe1, 0, true, upper.data(), &pe2, 7, false), 0);
    EXPECT_EQ(pe1, strasse.data() + strasse.size());
    EXPECT_EQ(pe2, upper.data() + 7);
    // Without any goal there is nothing to compare to.
    EXPECT_EQ(Zarn_ibcmp_utf8(strasse.data(), &pe1, 0, true, upper.data(), &pe1, 0, false), 1);
}

}  // namespace
