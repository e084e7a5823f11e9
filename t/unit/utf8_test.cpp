// The extended UTF-8 codec: encoding forms, decoding with its malformation
// reports, validation, counting and stepping, and the byte and UTF-16
// conversions.
#include <gtest/gtest.h>

#define ZARN_TEST_CONSTRUCT_AT_START
#include "support.h"
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <vector>

#include "interp/interp.h"
#include "compile/op.h"
#include "vm/run.h"
#include "base/util.h"
#include "value/utf8.h"

namespace {

using Bytes = std::vector<U8>;

// Serves as the exit predicate for the death tests. It holds for a normal exit with a nonzero
// status, so a child killed by a signal fails the check, and so does one that reaches its own exit
// with status 0.
bool failed(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

// Puts the interpreter globals that warnings depend on into a known state before each test. The
// current statement is ZN_compiling with the standard warning set, so ZN_dowarn decides whether
// the category is on. With the hooks and the stderr handle null, the tests can capture messages on
// the process's stderr.
class Utf8 : public ::testing::Test {
   protected:
    void SetUp() override {
        ZN_compiling.warnings = reinterpret_cast<STRLEN*>(COPWARN_STD);
        ZN_curcop = &ZN_compiling;
        ZN_op = nullptr;
        ZN_stderrgv = nullptr;
        ZN_warnhook = nullptr;
        ZN_diehook = nullptr;
        warnings(false);
    }
    // The UTF-8 category follows -w here.
    static void warnings(bool on) { ZN_dowarn = on ? DOWARN_SWITCH : 0; }

    // Holds what one decoding call yields: the code point, the length it reported and the text it
    // wrote to stderr, which is empty when it stayed silent.
    struct Decoded {
        UV value;
        STRLEN retlen;
        std::string warning;
    };
    // The default curlen, all bits set, stands for "the whole vector". A real length can be passed
    // instead, including 0 for the empty input, and it goes to the decoder unchanged. Stderr is
    // captured around that one call, so the warning text belongs to it alone.
    static Decoded decode(const Bytes& b, U32 flags, STRLEN curlen = ~STRLEN(0)) {
        Decoded d{};
        testing::internal::CaptureStderr();
        d.value = Zarn_utf8n_to_uvuni(b.data(), curlen == ~STRLEN(0) ? b.size() : curlen, &d.retlen, flags);
        d.warning = testing::internal::GetCapturedStderr();
        return d;
    }
    // The encoder returns a pointer just past the last byte written, and the length of the result
    // comes from that. Nothing here relies on a terminator.
    static Bytes encode(UV uv, UV flags = 0) {
        U8 buf[UTF8_MAXBYTES + 1];
        U8* e = Zarn_uvuni_to_utf8_flags(buf, uv, flags);
        return Bytes(buf, e);
    }
};

// ---------------------------------------------------------------- encoding forms
struct Form {
    UV uv;
    Bytes bytes;
};

// Boundary values of the encoding lengths. A 2-byte form carries 5 + 6 bits, so it ends at 0x7FF:
// DF BF is 0x1F << 6 | 0x3F. The 0xFE form has six continuation bytes, 36 bits, and ends at
// 0xFFFFFFFFF; one more needs the 13-byte form. The 3-byte row uses 0xFFFD, because the decoder
// rejects 0xFFFF without an accept flag. In UV_MAX, 8F supplies 4 bits and ten BF bytes supply 60,
// which makes 64.
const std::vector<Form> forms = {
    {0x00, {0x00}},
    {0x7F, {0x7F}},
    {0x80, {0xC2, 0x80}},
    {0x7FF, {0xDF, 0xBF}},
    {0x800, {0xE0, 0xA0, 0x80}},
    {0xFFFD, {0xEF, 0xBF, 0xBD}},
    {0x10000, {0xF0, 0x90, 0x80, 0x80}},
    {0x10FFFF, {0xF4, 0x8F, 0xBF, 0xBF}},
    {0x1FFFFF, {0xF7, 0xBF, 0xBF, 0xBF}},
    {0x200000, {0xF8, 0x88, 0x80, 0x80, 0x80}},
    {0x3FFFFFF, {0xFB, 0xBF, 0xBF, 0xBF, 0xBF}},
    {0x4000000, {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}},
    {0x7FFFFFFF, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
    {0x80000000, {0xFE, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80}},
    {0xFFFFFFFFF, {0xFE, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
    {0x1000000000, {0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}},
    {UV_MAX, {0xFF, 0x80, 0x8F, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
};

// Takes every row through the encoder, both length lookups and the decoder. UNISKIP derives the
// length from the code point and UTF8SKIP from the first byte, so the two must agree with each
// other and with the bytes written.
TEST_F(Utf8, EveryFormEncodesDecodesAndSkips) {
    for (const Form& f : forms) {
        SCOPED_TRACE(f.uv);
        EXPECT_EQ(encode(f.uv), f.bytes);
        EXPECT_EQ(UNISKIP(f.uv), f.bytes.size());
        EXPECT_EQ(UTF8SKIP(f.bytes.data()), f.bytes.size());
        // The 7- and 13-byte forms start with 0xFE and 0xFF, which only
        // UTF8_ACCEPT_FE_FF lets through.
        const Decoded d = decode(f.bytes, f.bytes.size() >= 7 ? UTF8_ACCEPT_FE_FF : 0);
        EXPECT_EQ(d.value, f.uv);
        EXPECT_EQ(d.retlen, f.bytes.size());
        EXPECT_EQ(d.warning, "");
    }
}

// Checks both ends of each run of equal lengths. Continuation bytes 0x80 to 0xBF count as 1, so
// stepping over a stray one still advances. The jump from 7 to 13 between 0xFE and 0xFF means the
// length can't be worked out by adding one per lead range.
TEST_F(Utf8, SkipTableByFirstByte) {
    const std::pair<U8, U8> rows[] = {{0x00, 1}, {0x7F, 1}, {0x80, 1}, {0xBF, 1}, {0xC0, 2}, {0xDF, 2},
                                      {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 5}, {0xFB, 5},
                                      {0xFC, 6}, {0xFD, 6}, {0xFE, 7}, {0xFF, 13}};
    for (auto [byte, len] : rows) EXPECT_EQ(ZN_utf8skip[byte], len) << int(byte);
}

// A doubtful code point is reported but still encoded at its normal length. Surrogates, the FDD0
// range, FFFF and values above 0x10FFFF have separate accept flags, each silencing its own case.
// 0x1FFFE counts as a non-character because its low 16 bits are FFFE, and 0x11FFFF because they
// are FFFF.
TEST_F(Utf8, EncoderWarnsButAlwaysWrites) {
    struct Case {
        UV uv;
        UV flags;
        const char* warning;  // empty: none
    } cases[] = {
        {0xD800, 0, "UTF-16 surrogate 0xd800"},
        {0xD800, UNICODE_ACCEPT_SURROGATE, ""},
        {0xFDD0, 0, "Unicode non-character 0xfdd0 is illegal for interchange"},
        {0xFDD0, UNICODE_ACCEPT_FDD0, ""},
        {0x1FFFE, 0, "Unicode non-character 0x1fffe is illegal for interchange"},
        {0xFFFF, UNICODE_ACCEPT_FFFF, ""},
        {0x11FFFF, 0, "Unicode non-character 0x11ffff is illegal for interchange"},
        {0x11FFFF, UNICODE_ACCEPT_SUPER, ""},
        {0xFFFD, 0, ""},
    };
    warnings(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uv);
        testing::internal::CaptureStderr();
        const Bytes b = encode(c.uv, c.flags);
        const std::string err = testing::internal::GetCapturedStderr();
        if (*c.warning) EXPECT_NE(err.find(c.warning), std::string::npos) << err;
        else EXPECT_EQ(err, "");
        // The length is checked for the warned cases as well: the warning must not shorten or drop
        // the output.
        EXPECT_EQ(b.size(), UNISKIP(c.uv));
    }
    // 0xD800 splits into 1101, 100000 and 000000, which gives ED A0 80, the ordinary 3-byte
    // pattern.
    EXPECT_EQ(encode(0xD800, 0), (Bytes{0xED, 0xA0, 0x80}));
    warnings(false);
    // With the category off, the same surrogate needs no accept flag to pass in silence.
    testing::internal::CaptureStderr();
    encode(0xD800);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// ---------------------------------------------------------------- malformations
struct Malformed {
    Bytes bytes;
    // The length given to the decoder. It may cut a character short, as with E2 82 and a length of
    // 2.
    STRLEN curlen;
    U32 flags;
    // The length reported along with the warning, which can be less than the length the start byte
    // announces.
    STRLEN retlen;
    // Looked up as a substring of the captured text, so a row may give just the part of the
    // message that matters.
    const char* reason;
};

// The reported length depends on the fault. A bad byte right after the start byte gives 1, as in
// E2 41 41, while one further on gives the full expected length, 3 for E2 82 41. Input that ends
// early gives the bytes present. E0 81 80 decodes to 1 << 6 = 0x40, which fits one byte, hence
// "need 1". In the last row B0 contributes 0x30, which nine shifts turn into 0xc00000000000000; a
// tenth shift would need 66 bits.
const std::vector<Malformed> malformed = {
    {{}, 0, 0, 1, "Malformed UTF-8 character (empty string)"},
    {{0x80}, 1, 0, 1,
     "Malformed UTF-8 character (unexpected continuation byte 0x80, with no preceding start byte)"},
    {{0xE2, 0x41, 0x41}, 3, 0, 1,
     "Malformed UTF-8 character (unexpected non-continuation byte 0x41, immediately after start byte 0xe2)"},
    {{0xE2, 0x82, 0x41}, 3, 0, 3,
     "Malformed UTF-8 character (unexpected non-continuation byte 0x41, 1 byte after start byte 0xe2, "
     "expected 3 bytes)"},
    {{0xF0, 0x90, 0x80, 0x41}, 4, 0, 4,
     "(unexpected non-continuation byte 0x41, 2 bytes after start byte 0xf0, expected 4 bytes)"},
    {{0xFE, 0x80}, 2, 0, 1, "Malformed UTF-8 character (byte 0xfe)"},
    {{0xE2, 0x82}, 2, 0, 2, "Malformed UTF-8 character (2 bytes, need 3, after start byte 0xe2)"},
    {{0xE2}, 1, 0, 1, "Malformed UTF-8 character (1 byte, need 3, after start byte 0xe2)"},
    {{0xC0, 0x80}, 2, 0, 2, "Malformed UTF-8 character (2 bytes, need 1, after start byte 0xc0)"},
    {{0xE0, 0x81, 0x80}, 3, 0, 3, "Malformed UTF-8 character (3 bytes, need 1, after start byte 0xe0)"},
    {{0xED, 0xA0, 0x80}, 3, 0, 3, "Malformed UTF-8 character (UTF-16 surrogate 0xd800)"},
    {{0xEF, 0xBF, 0xBF}, 3, 0, 3, "Unicode non-character 0xffff is illegal for interchange"},
    {{0xFF, 0x80, 0xB0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, 13, UTF8_ACCEPT_FE_FF, 13,
     "Malformed UTF-8 character (overflow at 0xc00000000000000, byte 0x80, after start byte 0xff)"},
};

// Decodes every row twice. The first pass must return 0 with the listed length and a warning.
TEST_F(Utf8, MalformationsAreReportedWithTheirLength) {
    warnings(true);
    for (const Malformed& m : malformed) {
        SCOPED_TRACE(m.reason);
        const Decoded d = decode(m.bytes, m.flags, m.curlen);
        EXPECT_EQ(d.value, 0u);
        EXPECT_EQ(d.retlen, m.retlen);
        EXPECT_NE(d.warning.find(m.reason), std::string::npos) << d.warning;

        // The quiet pass sees the same bytes and the same accept flags, but the result is
        // UTF8_BAD_LENGTH and no text. A quiet caller therefore learns that the input is bad, not
        // how far to skip.
        const Decoded q = decode(m.bytes, m.flags | UTF8_QUIET_CHECK, m.curlen);
        EXPECT_EQ(q.value, 0u);
        EXPECT_EQ(q.retlen, UTF8_BAD_LENGTH);
        EXPECT_EQ(q.warning, "");
    }
}

// Shows what value comes out once a fault is tolerated. A non-continuation byte gives its low six
// bits: E2 41 82 is 2 << 12 | 1 << 6 | 2 = 0x2042. E2 82 yields 2 << 6 | 2 = 0x82 with a length of
// 3, the announced length and not the two bytes present. That row needs the LONG flag as well,
// since 0x82 would fit in two bytes. Accepted empty input reports length 0, where the rejected one
// reports 1.
TEST_F(Utf8, AcceptFlagsLetMalformationsThrough) {
    warnings(true);
    struct Case {
        Bytes bytes;
        STRLEN curlen;
        U32 flags;
        UV value;
        STRLEN retlen;
    } cases[] = {
        {{0xC0, 0x80}, 2, UTF8_ACCEPT_LONG, 0, 2},
        {{0xC1, 0xBF}, 2, UTF8_ACCEPT_LONG, 0x7F, 2},
        {{0xED, 0xA0, 0x80}, 3, UTF8_ACCEPT_SURROGATE, 0xD800, 3},
        {{0xEF, 0xBF, 0xBF}, 3, UTF8_ACCEPT_FFFF, 0xFFFF, 3},
        {{0xEF, 0xBF, 0xBE}, 3, 0, 0xFFFE, 3},
        {{0xE2, 0x41, 0x82}, 3, UTF8_ACCEPT_NON_CONTINUATION, 0x2042, 3},
        {{}, 0, UTF8_ACCEPT_EMPTY, 0, 0},
        {{0xE2, 0x82}, 2, UTF8_ACCEPT_SHORT | UTF8_ACCEPT_LONG, 0x82, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const Decoded d = decode(c.bytes, c.flags, c.curlen);
        EXPECT_EQ(d.value, c.value);
        EXPECT_EQ(d.retlen, c.retlen);
        EXPECT_EQ(d.warning, "");
    }
}

// Zarn_utf8_to_uvchr takes neither a length nor flags, so the warning category decides how strict
// it is. The overlong C0 80 passes in silence while the category is off and is reported once it is
// on.
TEST_F(Utf8, CategoryOffAcceptsEverythingSilently) {
    const Bytes overlong = {0xC0, 0x80};
    STRLEN retlen = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Zarn_utf8_to_uvchr(overlong.data(), &retlen), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(retlen, 2u);

    warnings(true);
    testing::internal::CaptureStderr();
    Zarn_utf8_to_uvchr(overlong.data(), &retlen);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("(2 bytes, need 1, after start byte 0xc0)"),
              std::string::npos);
}

// ---------------------------------------------------------------- validation
TEST_F(Utf8, ValidatorsFollowTheByteRanges) {
    struct Case {
        Bytes bytes;
        bool valid;
    } cases[] = {
        {{'a', 'b', 'c'}, true},
        {{0xC2, 0x80}, true},
        {{0xED, 0xA0, 0x80}, true},
        {{0xEF, 0xBF, 0xBF}, true},
        {{0xF4, 0x90, 0x80, 0x80}, true},
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, true},
        {{0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, true},
        {{0xC0, 0x80}, false},
        {{0xC1, 0xBF}, false},
        {{0xE0, 0x9F, 0xBF}, false},
        {{0xF0, 0x8F, 0xBF, 0xBF}, false},
        {{0xF5, 0x80, 0x80, 0x80}, false},
        {{0xF8, 0x80, 0x80, 0x80, 0x80}, false},
        {{0x80}, false},
        {{'a', 0xFE, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80}, false},
        {{0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, false},
        {{'a', 0xE2, 0x82}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(Zarn_is_utf8_string(c.bytes.data(), c.bytes.size()), c.valid);
        // The single-character check looks at the first character alone. For a row that starts
        // with 'a' it would succeed even when the rest of the string is bad, so those rows are
        // left out.
        if (c.bytes[0] >= 0x80) {
            EXPECT_EQ(Zarn_is_utf8_char(c.bytes.data()) != 0, c.valid);
        }
    }
    // A length of 0 means "up to the terminator". The 0xFF after the NUL is never reached, and the
    // string counts as valid.
    const U8 nul_ended[] = {'a', 0xC3, 0xA9, 0, 0xFF};
    EXPECT_TRUE(Zarn_is_utf8_string(nul_ended, 0));
    EXPECT_TRUE(Zarn_is_ascii_string(reinterpret_cast<const U8*>("plain"), 0));
    EXPECT_FALSE(Zarn_is_ascii_string(nul_ended, 3));
}

// The characters start at offsets 0, 1, 3 and 4, and the overlong C0 80 stands at 7. The first
// call therefore stops at offset 7 with 4 characters counted. The outputs are filled in on success
// too, where the pointer is the end of the range.
TEST_F(Utf8, LoclenReportsTheValidPrefix) {
    const Bytes s = {'a', 0xC3, 0xA9, 'b', 0xE2, 0x82, 0xAC, 0xC0, 0x80, 'c'};
    const U8* ep = nullptr;
    STRLEN el = 0;
    EXPECT_FALSE(Zarn_is_utf8_string_loclen(s.data(), s.size(), &ep, &el));
    EXPECT_EQ(ep, s.data() + 7);
    EXPECT_EQ(el, 4u);
    EXPECT_TRUE(Zarn_is_utf8_string_loclen(s.data(), 7, &ep, &el));
    EXPECT_EQ(ep, s.data() + 7);
    EXPECT_EQ(el, 4u);
    // A character running past the end makes the string invalid there.
    EXPECT_FALSE(Zarn_is_utf8_string_loclen(s.data(), 6, &ep, &el));
    EXPECT_EQ(ep, s.data() + 4);
    EXPECT_EQ(el, 3u);
}

// ---------------------------------------------------------------- counting and stepping
TEST_F(Utf8, LengthHopAndDistance) {
    const Bytes s = {'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, 'z'};
    const U8* b = s.data();
    const U8* e = b + s.size();
    EXPECT_EQ(Zarn_utf8_length(b, e), 5u);
    EXPECT_EQ(Zarn_utf8_hop(b, 3), b + 6);
    EXPECT_EQ(Zarn_utf8_hop(e, -2), b + 6);
    EXPECT_EQ(Zarn_utf8_hop(b + 6, -3), b);
    EXPECT_EQ(Zarn_utf8_distance(b + 6, b), 3);
    EXPECT_EQ(Zarn_utf8_distance(b, b + 6), -3);
}

// 'a' and C3 A9 are whole, and E2 82 lacks its third byte, so the count is 2. The fixture leaves
// the -w flag off here, and the message still has to appear.
TEST_F(Utf8, LengthOfACutCharacterCountsTheWholeOnesAndWarns) {
    const Bytes s = {'a', 0xC3, 0xA9, 0xE2, 0x82};
    testing::internal::CaptureStderr();
    EXPECT_EQ(Zarn_utf8_length(s.data(), s.data() + s.size()), 2u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Malformed UTF-8 character (unexpected end of string)"),
              std::string::npos);
    // An end before the start is treated like a cut string: the count is 0 and the same warning
    // comes out.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Zarn_utf8_length(s.data() + 2, s.data()), 0u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("(unexpected end of string)"), std::string::npos);
}

// Counting steps by the first byte of each character, also where ASCII
// follows: a lead byte takes the bytes after it whatever they are, and a
// step past the end is not counted.
TEST_F(Utf8, LengthStepsByTheFirstByteThroughAsciiRuns) {
    struct Case {
        std::string text;
        STRLEN count;
        bool cut;
    };
    const std::string run(11, 'a');
    // In the second row, E2 and the two a's after it make one step and leave nine a's, which gives
    // 10. FF followed by twelve a's is 13 bytes, exactly one step. The literals are joined from
    // pieces because an 'a' straight after a hex escape would be read as another hex digit.
    const Case cases[] = {
        {run, 11, false},
        {"\xE2" + run, 1 + 9, false},                      // E2 takes two of the a's
        {run + "\xC3\xA9" + run, 11 + 1 + 11, false},
        {"\x80\x81" + run, 2 + 11, false},                 // stray continuation bytes count one each
        {run.substr(0, 8) + "\xFF" + "abc", 8, true},      // a 13-byte form cut short
        {run + "\xE2\x98", 11, true},
        {"\xFF" + run + "a", 1, false},                    // exactly one 13-byte step
        {run.substr(0, 7) + "\xF0\x9F\x98\x80" + "z", 9, false},
    };
    for (const Case& c : cases) {
        const U8* s = reinterpret_cast<const U8*>(c.text.data());
        testing::internal::CaptureStderr();
        // Warnings are on for the call alone. A row that isn't cut must then stay silent because
        // its text is complete, not because messages are off.
        warnings(true);
        EXPECT_EQ(Zarn_utf8_length(s, s + c.text.size()), c.count) << c.text.size();
        warnings(false);
        const std::string warning = testing::internal::GetCapturedStderr();
        EXPECT_EQ(warning.find("(unexpected end of string)") != std::string::npos, c.cut) << c.text.size();
    }
}

// ---------------------------------------------------------------- conversions
TEST_F(Utf8, DowngradeInPlaceOnlyWhenEveryCharacterFitsAByte) {
    U8 fits[] = {'a', 0xC3, 0xA9, 0xC2, 0xBF, 'z', 0};
    STRLEN len = 6;
    EXPECT_EQ(Zarn_utf8_to_bytes(fits, &len), fits);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(fits), 5), std::string("a\xE9\xBFz\0", 5));

    // E2 82 AC is 0x20AC, which doesn't fit a byte. The call returns null, sets the length to
    // UTF8_BAD_LENGTH and leaves the buffer as it was, so the caller can go on using the UTF-8
    // text but has to keep its own copy of the length.
    U8 wide[] = {'a', 0xE2, 0x82, 0xAC, 0};
    const Bytes before(wide, wide + 5);
    len = 4;
    EXPECT_EQ(Zarn_utf8_to_bytes(wide, &len), nullptr);
    EXPECT_EQ(len, UTF8_BAD_LENGTH);
    EXPECT_EQ(Bytes(wide, wide + 5), before);
}

// A successful conversion returns a new buffer that the caller frees, clears the flag and updates
// the length from 5 to 3. Otherwise the input pointer itself comes back, so a caller must compare
// pointers before freeing.
TEST_F(Utf8, BytesFromAndToUtf8) {
    const U8 utf8[] = {'x', 0xC3, 0xA9, 0xC2, 0xA0};
    STRLEN len = sizeof utf8;
    bool is_utf8 = true;
    U8* copy = Zarn_bytes_from_utf8(utf8, &len, &is_utf8);
    // This has to be an ASSERT. If the input array came back, the free further down would be
    // handed memory that is not on the heap.
    ASSERT_NE(copy, utf8);
    EXPECT_FALSE(is_utf8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(copy), len + 1), std::string("x\xE9\xA0\0", 4));

    STRLEN up_len = len;
    U8* up = Zarn_bytes_to_utf8(copy, &up_len);
    EXPECT_EQ(Bytes(up, up + up_len + 1), (Bytes{'x', 0xC3, 0xA9, 0xC2, 0xA0, 0}));
    Zarn_safesysfree(up);
    Zarn_safesysfree(copy);

    // Not UTF-8, or a character above 0xFF: unchanged.
    const U8 wide[] = {0xE2, 0x82, 0xAC};
    len = sizeof wide;
    is_utf8 = true;
    EXPECT_EQ(Zarn_bytes_from_utf8(wide, &len, &is_utf8), wide);
    EXPECT_TRUE(is_utf8);
    EXPECT_EQ(len, sizeof wide);
    is_utf8 = false;
    EXPECT_EQ(Zarn_bytes_from_utf8(utf8, &len, &is_utf8), utf8);
}

// D83D DE00 joins as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is F0 9F 98 80. DBFF DFFF
// reaches 0x10FFFF, the highest value a pair can express. The last row puts a plain character
// after a pair, so it also checks that a pair consumes four bytes.
TEST_F(Utf8, Utf16BothOrders) {
    struct Case {
        Bytes be;
        Bytes utf8;
    } cases[] = {
        {{0x00, 0x41}, {0x41}},
        {{0x00, 0xE9}, {0xC3, 0xA9}},
        {{0x20, 0xAC}, {0xE2, 0x82, 0xAC}},
        {{0xD8, 0x3D, 0xDE, 0x00}, {0xF0, 0x9F, 0x98, 0x80}},
        {{0xDB, 0xFF, 0xDF, 0xFF, 0x00, 0x7A}, {0xF4, 0x8F, 0xBF, 0xBF, 0x7A}},
    };
    for (const Case& c : cases) {
        U8 out[32];
        I32 newlen = -1;
        Bytes in = c.be;
        U8* end = Zarn_utf16_to_utf8(in.data(), out, static_cast<I32>(in.size()), &newlen);
        EXPECT_EQ(Bytes(out, end), c.utf8);
        EXPECT_EQ(newlen, static_cast<I32>(c.utf8.size()));

        Bytes le = c.be;
        // Builds the little-endian form by swapping the bytes of each unit.
        for (size_t i = 0; i < le.size(); i += 2) std::swap(le[i], le[i + 1]);
        end = Zarn_utf16_to_utf8_reversed(le.data(), out, static_cast<I32>(le.size()), &newlen);
        EXPECT_EQ(Bytes(out, end), c.utf8);
        EXPECT_EQ(le, c.be);  // the input was swapped in place
    }
}

// A low surrogate on its own, a high one at the end of the input and a high one followed by 0041
// give the same message. An odd byte count is a panic that names the function.
TEST_F(Utf8, Utf16ErrorsCroak) {
    struct Case {
        Bytes in;
        bool reversed;
        const char* message;
    } cases[] = {
        {{0xDC, 0x00}, false, "Malformed UTF-16 surrogate"},
        {{0xD8, 0x3D}, false, "Malformed UTF-16 surrogate"},
        {{0xD8, 0x3D, 0x00, 0x41}, false, "Malformed UTF-16 surrogate"},
        {{0x00, 0x41, 0x00}, false, "panic: utf16_to_utf8: odd bytelen 3"},
        {{0x41, 0x00, 0x42}, true, "panic: utf16_to_utf8_reversed: odd bytelen 3"},
    };
    for (const Case& c : cases) {
        Bytes in = c.in;
        U8 out[16];
        I32 newlen;
        // The statement runs in a child process. If the conversion returns without dying, the exit
        // with status 0 makes the predicate false and the case fails.
        EXPECT_EXIT(
            {
                if (c.reversed) Zarn_utf16_to_utf8_reversed(in.data(), out, static_cast<I32>(in.size()), &newlen);
                else Zarn_utf16_to_utf8(in.data(), out, static_cast<I32>(in.size()), &newlen);
                std::exit(0);
            },
            failed, c.message);
    }
}

}  // namespace
