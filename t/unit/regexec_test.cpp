// The built-in matcher: match results, captures and positions for tables of
// patterns and subjects, the capture-buffer operations and the behaviour
// around failed matches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "regex/regexec_internal.h"
#include "support.h"
#include "zarn.h"

namespace {

// The helpers below create SVs and run the matcher, which need an interpreter, so it is set up
// before each test body.
class RegExec : public ::testing::Test {
   protected:
    void SetUp() override { zarn_test_interpreter(); }
};

// The unnamed namespace keeps this function apart from the one of the same name in the compiler
// tests when both are linked into one program.
REGEXP* compile(const std::string& pat, U32 flags = 0, bool utf8 = false) {
    SV* const sv = Zarn_newSVpvn(pat.data(), pat.size());
    if (utf8) SvUTF8_on(sv);
    return Zarn_re_compile(sv, flags);
}

// The text has to be encoded already when utf8 is set, since the flag changes how the bytes are
// read and not the bytes.
SV* subject(const std::string& text, bool utf8 = false) {
    SV* const sv = Zarn_newSVpvn(text.data(), text.size());
    if (utf8) SvUTF8_on(sv);
    return sv;
}

// from is a byte offset, but the true beginning of the subject is passed along as well. Anchors,
// lookbehind and the recorded offsets therefore refer to the whole string, not to the place where
// the search starts.
I32 exec(REGEXP* rx, SV* sv, STRLEN from = 0, U32 flags = 0, I32 minend = 0) {
    char* const beg = SvPVX(sv);
    return Zarn_regexec_flags(rx, beg + from, beg + SvCUR(sv), beg, minend, sv, nullptr, flags);
}

// "-" for a group that did not take part, else its text.
std::string group(REGEXP* rx, I32 n) {
    SV* const out = Zarn_newSV(0);
    Zarn_reg_numbered_buff_fetch(rx, n, out);
    // An undefined result means the group took no part, which differs from a group that matched
    // the empty text. The bytes are copied out before the temporary SV is released.
    const std::string text = SvOK(out) ? zarn_test_bytes(out) : "-";
    SvREFCNT_dec(out);
    return text;
}

// The match as "$&" followed by "|$1|$2..." for every group, or "no".
std::string match(const std::string& pat, const std::string& text, U32 flags = 0) {
    REGEXP* const rx = compile(pat, flags);
    SV* const sv = subject(text);
    std::string out = "no";
    if (exec(rx, sv)) {
        out = group(rx, 0);
        // Groups are numbered from 1 up to nparens, so a group in an alternative that was not
        // taken still gets its place: "(a)|b" on "b" gives "b|-".
        for (U32 i = 1; i <= RxBODY(rx)->nparens; ++i) out += "|" + group(rx, static_cast<I32>(i));
    }
    return out;
}

// flags has a default and comes last, so a row may leave it out.
struct Case {
    const char* pattern;
    const char* subject;
    const char* expect;  // $& and the groups, or "no"
    U32 flags = 0;
};

// EXPECT lets the table run on after a wrong row, and the message names the pattern and subject of
// each failure.
void run_table(const std::vector<Case>& cases) {
    for (const Case& c : cases)
        EXPECT_EQ(match(c.pattern, c.subject, c.flags), c.expect) << "/" << c.pattern << "/ on \"" << c.subject << "\"";
}

// The dollar accepts the end or one final newline, so "c$" matches "abc\n" but not "abc\n\n"; \z
// accepts the very end alone. "\bar" is a word boundary followed by "ar", not the word bar: in
// "foo bar" the letters ar come after b, so no boundary lies there, while "foo ar" has one.
TEST_F(RegExec, LiteralsAndAnchors) {
    run_table({
        {"abc", "xxabcxx", "abc"},
        {"abd", "xxabcxx", "no"},
        {"", "abc", ""},
        {"^a", "ba", "no"},
        {"^a", "b\na", "a", RXf_MULTILINE},
        {"a$", "b\na\n", "a"},
        {"c$", "abc\n", "c"},
        {"c$", "abc\n\n", "no"},
        {"c\\z", "abc\n", "no"},
        {"c\\Z", "abc\n", "c"},
        {"^b$", "a\nb\nc", "b", RXf_MULTILINE},
        {"\\Aab", "xab", "no"},
        {"\\bfoo", "foo bar", "foo"},
        {"\\bar", "foo bar", "no"},
        {"\\bar", "foo ar", "ar"},
        {"o\\B", "foo", "o"},
        {"\\Bo\\b", "foo", "o"},
        {"ABC", "xabcx", "abc", RXf_FOLD},
        {"a.c", "a\nc abc", "abc"},
        {"a.c", "a\nc", "a\nc", RXf_SINGLELINE},
    });
}

// A negated class still needs a character, so \H fails on the empty subject. \h stops at a
// newline, which belongs to \v, and \R takes "\r\n" as a single line break.
TEST_F(RegExec, Classes) {
    run_table({
        {"[abc]+", "xxcabz", "cab"},
        {"[^abc]+", "abxyzc", "xyz"},
        {"[a-z]+\\d+", "AB ab12 c3", "ab12"},
        {"\\w+", "  foo_1!", "foo_1"},
        {"\\W+", "ab, cd", ", "},
        {"\\s+", "a \t\nb", " \t\n"},
        {"\\S+", "  xy ", "xy"},
        {"\\D+", "12ab3", "ab"},
        {"\\h+", "a \t\nb", " \t"},
        {"\\v+", "a \n\x0b\x0c b", "\n\x0b\x0c"},
        {"a\\Rb", "a\r\nb", "a\r\nb"},
        {"[[:digit:]]+", "ab42c", "42"},
        {"[A-C]+", "xbcax", "bca", RXf_FOLD},
        {"\\V", "\n", "no"},
        {"\\H", "", "no"},
    });
}

// A group in a loop keeps its last round: "(a|bc)*d" on "abcad" goes a, bc, a and leaves "a". The
// lazy "\d{2,}?5" starts with 12 and grows to 1234 before the 5 fits. In "(?:a*)*b" the inner part
// can match nothing, and the outer loop still has to end.
TEST_F(RegExec, GreedyAndLazyQuantifiers) {
    run_table({
        {"a*", "aaab", "aaa"},
        {"a*?", "aaab", ""},
        {"a+?", "aaab", "a"},
        {"a{2,3}", "aaaa", "aaa"},
        {"a{2,3}?", "aaaa", "aa"},
        {"a{3}", "aab", "no"},
        {"x*$", "xxx\n", "xxx"},
        {"<.*>", "<a><b>", "<a><b>"},
        {"<.*?>", "<a><b>", "<a>"},
        {"(ab)+", "ababx", "abab|ab"},
        {"(a)+", "aaa", "aaa|a"},
        {"(?:a|b)*c", "abbac", "abbac"},
        {"(?:a|b)*?c", "abbac", "abbac"},
        {"(a|bc)*d", "abcad", "abcad|a"},
        {"(?:a*)*b", "aaab", "aaab"},
        {"(?:ab){2,}", "abababc", "ababab"},
        {"x+y", "xxxxxxz", "no"},
        {"(\\w+)\\s(\\w+)", "hello big world", "hello big|hello|big"},
        {"\\d{2,}?5", "12345", "12345"},
        {"a.*b.*c", "xaybzc", "aybzc"},
    });
}

// Alternatives are tried from left to right: "x(a|ab)(c|bcd)" takes a, finds that c does not fit
// and goes on with bcd. In "(a|)+b" a last empty round overwrites the capture, so $1 is empty. The
// atomic "(?>a+)a" gives no a back and fails, and \K moves the start of the match behind foo.
TEST_F(RegExec, AlternationAndGroups) {
    run_table({
        {"cat|dog", "hotdog", "dog"},
        {"a|ab|abc", "abcd", "a"},
        {"(a)|b", "b", "b|-"},
        {"(a)|(b)", "b", "b|-|b"},
        {"x(a|ab)(c|bcd)", "xabcd", "xabcd|a|bcd"},
        {"(foo|foobar)baz", "foobarbaz", "foobarbaz|foobar"},
        {"(?:x|y)z", "ayz", "yz"},
        {"((a)b)c", "abc", "abc|ab|a"},
        {"(a|)+b", "aab", "aab|"},
        {"a(?=b)", "acab", "a"},
        {"a(?!b)", "abac", "a"},
        {"(?<=a)b", "cbab", "b"},
        {"(?<=ab)c", "c", "no"},
        {"(?<!ab)c", "c", "c"},
        {"(?>a+)b", "aaab", "aaab"},
        {"(?>a+)a", "aaaa", "no"},
        {"(a)?(?(1)b|c)", "ab", "ab|a"},
        {"(a)?(?(1)b|c)", "c", "c|-"},
        {"foo\\Kbar", "foobar", "bar"},
    });
}

// A reference to a group that took no part fails, so "(a)|\1" does not match "b". A group that
// matched empty text can be referred to: in "(a*)b\1c" on "bc" both the group and the reference
// are empty.
TEST_F(RegExec, BackReferences) {
    run_table({
        {"(a+)b\\1", "aabaa", "aabaa|aa"},
        {"(\\w)\\1", "abccd", "cc|c"},
        {"(a)|\\1", "b", "no"},
        {"(a*)b\\1c", "bc", "bc|"},
        {"(A)\\1", "aA", "aA|a", RXf_FOLD},
        {"(?<x>a)\\k<x>", "baa", "aa|a"},
        {"(a)(?:b\\1)+", "ababa", "ababa|a"},
    });
}

// After a failure at z, COMMIT ends the whole search, while PRUNE gives up just this start and
// finds "ay" later. SKIP moves the next start to where it was passed: "aa(*SKIP)b|a+c" on "aaac"
// goes on at offset 2 and finds "ac", not "aaac". THEN moves on to the next alternative, and
// ACCEPT ends the match inside group 1, which closes with "a".
TEST_F(RegExec, VerbsAndRecursion) {
    run_table({
        {"a(*COMMIT)(?:x|y)", "azay", "no"},
        {"a(*PRUNE)(?:x|y)", "azay", "ay"},
        {"a(*SKIP)(?:x|y)", "aazay", "ay"},
        {"aa(*SKIP)b|a+c", "aaac", "ac"},
        {"(*MARK:m)a(*SKIP:m)b|ac", "ac", "no"},
        {"a(*FAIL)|b", "ab", "b"},
        {"(?:a(*THEN)x|ab)", "ab", "ab"},
        {"\\((?:[^()]|(?R))*\\)", "x(a(b)c)y", "(a(b)c)"},
        {"(a(*ACCEPT)b)c", "ac", "a|a"},
    });
}

// The earliest start wins over the order of words, so "foo|oo" finds foo at 1 in "xfoo". In "\d+x"
// the digits 12 lead nowhere, and the scan has to go on to 345.
TEST_F(RegExec, TriesAndStartClasses) {
    run_table({
        {"foo|oo", "xfoo", "foo"},
        {"(?:foo|bar|baz)+", "xxbazfoobar!", "bazfoobar"},
        {"(?:a|a)b", "ab", "ab"},
        {"x(?:|y)z", "xz", "xz"},
        {"(?:ab|cd)e", "abcde", "cde"},
        {"(FOO|bar)", "xBaRfoo", "BaR|BaR", RXf_FOLD},
        {"\\d+x", "12 345x", "345x"},
        {"x+y", "xxxxy", "xxxxy"},
        {"[s]", "Ss", "S", RXf_FOLD},
        {"\\bb", "ab b", "b"},
    });
}

// Finding a required substring does not settle the match. In "ab.d" on "abxabcd" the ab at 0 fails
// and the one at 3 succeeds; in "xab\nab" the first ab is not at a line start.
TEST_F(RegExec, SubstringPrecheck) {
    run_table({
        {"\\Aabc$", "abc\n", "abc"},
        {"\\Aabc$", "abcde", "no"},
        {"^ab", "xab\nab", "ab", RXf_MULTILINE},
        {"^foo", "xfoo", "no"},
        {"a.*z", "abcz", "abcz"},
        {"ab.d", "abxabcd", "abcd"},
        {"x\\d{2}y", "x1y x12y", "x12y"},
        {"foo.*bar", "foo bar foo", "foo bar"},
    });
    // The pre-check is positioned: after a start past the subject's beginning
    // an anchored pattern cannot match.
    REGEXP* rx = compile("^foo");
    SV* sv = subject("foofoo");
    // The text at offset 3 is "foo", but ^ refers to the beginning of the subject and not to the
    // start of the search.
    EXPECT_EQ(exec(rx, sv, 3), 0);
    REGEXP* ml = compile("^foo", RXf_MULTILINE);
    SV* lines = subject("foo\nfoo");
    ASSERT_TRUE(exec(ml, lines, 1));
    // The search begins at 1, and the next line start is behind the newline at 3, so the match is
    // at 4.
    EXPECT_EQ(RxBODY(ml)->offs[0].start, 4);
}

// A run of a's can be split between the rounds of the loop in a number of ways that grows
// exponentially with its length, and the last character makes each of them fail. The string behind
// c_str() is a temporary that lives until the run_table call is over, which covers its use in the
// table.
TEST_F(RegExec, ExponentialLoopsStayFast) {
    // Without the cache of failed (position, loop) pairs these take ages.
    run_table({
        {"^(\\w+\\s?)*$", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!", "no"},
        {"^(?:a|aa)*\\d", std::string(60, 'a').append("x").c_str(), "no"},
    });
}

TEST_F(RegExec, GposAnchor) {
    REGEXP* rx = compile("\\Gx");
    SV* sv = subject("aaax");
    char* const p = SvPVX(sv);
    // Magic of type g holds the subject's pos(). The test keeps the pointer, so it can move \G by
    // changing mg_len without running a match.
    MAGIC* pos = Zarn_sv_magicext(sv, nullptr, 'g', &ZN_vtbl_mglob, nullptr, 0);
    // \G is the subject's pos().
    pos->mg_len = 3;
    // The search starts at 0, yet \G puts the match at 3.
    EXPECT_EQ(Zarn_regexec_flags(rx, p, p + 4, p, 0, sv, nullptr, 0), 1);
    EXPECT_EQ(RxBODY(rx)->offs[0].start, 3);
    pos->mg_len = 2;
    EXPECT_EQ(Zarn_regexec_flags(rx, p, p + 4, p, 0, sv, nullptr, 0), 0);
    // A start position past \G cannot match at all.
    EXPECT_EQ(Zarn_regexec_flags(rx, p + 3, p + 4, p, 0, sv, nullptr, 0), 0);
    // With EXEC_IGNORE_POS the start position is \G.
    EXPECT_EQ(Zarn_regexec_flags(rx, p + 3, p + 4, p, 0, sv, nullptr, EXEC_IGNORE_POS), 1);
    // Now \G is at 2, where an a stands. The x one place further on does not help, because the
    // anchor allows no other start.
    EXPECT_EQ(Zarn_regexec_flags(rx, p + 2, p + 4, p, 0, sv, nullptr, EXEC_IGNORE_POS), 0);
}

TEST_F(RegExec, RepeatedMatchLeavesSubjectAlone) {
    REGEXP* rx = compile("o");
    SV* sv = subject("foo");
    ASSERT_TRUE(exec(rx, sv, 0, EXEC_COPY_SUBJECT));
    char* const copy = RxBODY(rx)->subbeg;
    // The second match passes no copy flag but EXEC_NOT_FIRST, and it keeps the earlier copy: the
    // pointer is unchanged. Offsets still count from the beginning of the subject, so the match is
    // at 2.
    ASSERT_TRUE(exec(rx, sv, 2, EXEC_NOT_FIRST));
    EXPECT_EQ(RxBODY(rx)->subbeg, copy);
    EXPECT_EQ(RxBODY(rx)->offs[0].start, 2);
    EXPECT_EQ(group(rx, 0), "o");
}

TEST_F(RegExec, BytePatternOnUTF8Subject) {
    // The literal byte \xE9 matches the character U+00E9 of a UTF-8 subject.
    REGEXP* bytes = compile("b\xE9");
    SV* wide = subject("ab\xC3\xA9", true);
    ASSERT_TRUE(exec(bytes, wide));
    EXPECT_EQ(RxBODY(bytes)->offs[0].start, 1);
    // Offsets count bytes of the subject: b takes one and the encoded character two, so the match
    // runs from 1 to 4.
    EXPECT_EQ(RxBODY(bytes)->offs[0].end, 4);
    // A repeated literal needs the same care, since each round has to step over two bytes of the
    // subject for one byte of the pattern.
    REGEXP* run = compile("\xE9+");
    SV* many = subject("x\xC3\xA9\xC3\xA9y", true);
    ASSERT_TRUE(exec(run, many));
    EXPECT_EQ(group(run, 0), "\xC3\xA9\xC3\xA9");
}

TEST_F(RegExec, CodeBlocks) {
    run_table({
        {"a(??{ \"b+\" })c", "xabbbc", "abbbc"},
        {"(a)(?(?{ 0 })b|c)", "abac", "ac|a"},
        {"(?{ 1 })x(?{ 2 })y", "xy", "xy"},
    });
    ASSERT_NE(ZN_replgv, nullptr);
    // The variable needs an SV before the match, or there would be nothing to compare with
    // afterwards.
    if (!GvSV(ZN_replgv)) GvSV(ZN_replgv) = Zarn_newSV(0);
    SV* const before = GvSV(ZN_replgv);
    Zarn_push_scope();
    EXPECT_EQ(match("(?{ 42 })a", "ba"), "a");
    Zarn_pop_scope();
    // Leaving the scope must bring back the same SV, while the value set by the block stays in it.
    EXPECT_EQ(GvSV(ZN_replgv), before);
    EXPECT_EQ(zarn_test_bytes(before), "42");  // $^R keeps the last block's value
}

TEST_F(RegExec, MatchStartAndMinimumEnd) {
    REGEXP* rx = compile("a+");
    SV* sv = subject("aa baaa");
    // The search starts at the space, so the a's at 0 and 1 are passed over and the match runs
    // from 4 to 7.
    ASSERT_TRUE(exec(rx, sv, 2));
    EXPECT_EQ(RxBODY(rx)->offs[0].start, 4);
    EXPECT_EQ(RxBODY(rx)->offs[0].end, 7);
    // The text before the match reaches back to the beginning of the subject, not just to where
    // the search started.
    EXPECT_EQ(group(rx, RX_BUFF_IDX_PREMATCH), "aa b");
    EXPECT_EQ(group(rx, RX_BUFF_IDX_POSTMATCH), "");
    // A match must not end before the minimum end: "a" at 0 is too short.
    REGEXP* rx2 = compile("a*");
    SV* sv2 = subject("ab");
    // The minimum end is 2. From 0 the pattern can end at 1 or 0 and from 1 at 1, so the first
    // start that works is 2, with an empty match.
    ASSERT_TRUE(exec(rx2, sv2, 0, 0, 2));
    EXPECT_EQ(group(rx2, 0), "");
    EXPECT_EQ(RxBODY(rx2)->offs[0].start, 2);
}

TEST_F(RegExec, CopiedSubjectOutlivesTheString) {
    REGEXP* rx = compile("(b+)");
    SV* sv = subject("abbc");
    ASSERT_TRUE(exec(rx, sv, 0, EXEC_COPY_SUBJECT));
    EXPECT_TRUE(RxBODY(rx)->extflags & RXf_COPY_DONE);
    // The subject changes after the match. The captures must come from the saved copy: the same
    // offsets in the new string would give "zz".
    Zarn_sv_setpvn(sv, "zzzz", 4);
    EXPECT_EQ(group(rx, 1), "bb");
    EXPECT_EQ(group(rx, RX_BUFF_IDX_PREMATCH), "a");
}

TEST_F(RegExec, UTF8Subject) {
    // "\x{263A}ab\x{e9}" as UTF-8.
    const std::string text = "\xE2\x98\xBA" "ab\xC3\xA9";
    REGEXP* rx = compile("(.)b(.)");
    SV* sv = subject(text, true);
    ASSERT_TRUE(exec(rx, sv));
    EXPECT_TRUE(RxBODY(rx)->extflags & RXf_MATCH_UTF8);
    EXPECT_EQ(group(rx, 1), "a");
    // A dot takes a whole character, so the capture holds both bytes of the last one.
    EXPECT_EQ(group(rx, 2), "\xC3\xA9");
    EXPECT_EQ(Zarn_reg_numbered_buff_length(rx, sv, 0), 3);   // characters, not bytes
    // The character before the match has three bytes but counts as one.
    EXPECT_EQ(Zarn_reg_numbered_buff_length(rx, sv, RX_BUFF_IDX_PREMATCH), 1);

    REGEXP* any = compile("^.{2}");
    ASSERT_TRUE(exec(any, sv));
    EXPECT_EQ(group(any, 0), "\xE2\x98\xBA" "a");
}

TEST_F(RegExec, FailedMatchKeepsVisibleCaptures) {
    REGEXP* rx = compile("(\\d+)");
    SV* first = subject("ab12");
    ASSERT_TRUE(exec(rx, first));
    // The zeroed PMOP stands in for the last successful match operation. Hanging rx on it and
    // making it current puts the captures of rx in the visible place that this test is about.
    PMOP* pm = static_cast<PMOP*>(Zarn_safesyscalloc(1, sizeof(PMOP)));
    pm->pmpattern = rx;
    PMOP* const old = ZN_curpm;
    ZN_curpm = pm;
    SV* second = subject("none");
    EXPECT_FALSE(exec(rx, second));
    // The failed attempt on the second subject must leave the offsets and text of the first match
    // as they were.
    EXPECT_EQ(group(rx, 1), "12");
    SV* third = subject("x7");
    EXPECT_TRUE(exec(rx, third));
    EXPECT_EQ(group(rx, 1), "7");
    // ZN_curpm is global, so the old value goes back before other code can meet the test's own
    // PMOP.
    ZN_curpm = old;
}

TEST_F(RegExec, NamedBuffers) {
    REGEXP* rx = compile("(?<a>x)|(?<a>y)(?<b>z)?");
    SV* sv = subject("y");
    ASSERT_TRUE(exec(rx, sv));
    SV* key = Zarn_newSVpvn("a", 1);
    // Two groups are called a and the first took no part. Asking for one value skips it and
    // returns the text of the second.
    SV* one = Zarn_reg_named_buff(rx, key, nullptr, NAMED_BUFF_FETCH | NAMED_BUFF_ONE);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(zarn_test_bytes(one), "y");
    SV* all = Zarn_reg_named_buff(rx, key, nullptr, NAMED_BUFF_FETCH | NAMED_BUFF_ALL);
    ASSERT_TRUE(all && SvROK(all));
    AV* list = SvRV(all);
    // AvFILLp is the last index, so 1 means two elements: an entry for each group of that name,
    // undefined where the group took no part.
    ASSERT_EQ(AvFILLp(list), 1);
    EXPECT_FALSE(SvOK(AvARRAY(list)[0]));
    EXPECT_EQ(zarn_test_bytes(AvARRAY(list)[1]), "y");
    SV* b = Zarn_newSVpvn("b", 1);
    // With ONE, existence means that a group of this name took part; with ALL it is enough that
    // the pattern has the name. b is known, but its optional z did not match.
    EXPECT_EQ(Zarn_reg_named_buff(rx, b, nullptr, NAMED_BUFF_EXISTS | NAMED_BUFF_ONE), &ZN_sv_no);
    EXPECT_EQ(Zarn_reg_named_buff(rx, b, nullptr, NAMED_BUFF_EXISTS | NAMED_BUFF_ALL), &ZN_sv_yes);
    SV* count = Zarn_reg_named_buff(rx, nullptr, nullptr, NAMED_BUFF_SCALAR | NAMED_BUFF_ALL);
    // ALL counts the names in the pattern, a and b, not the three groups.
    EXPECT_EQ(SvIVX(count), 2);
    SV* set = Zarn_reg_named_buff(rx, nullptr, nullptr, NAMED_BUFF_SCALAR | NAMED_BUFF_ONE);
    EXPECT_EQ(SvIVX(set), 1);  // only "a" took part
    SV* first = Zarn_reg_named_buff_iter(rx, nullptr, NAMED_BUFF_FIRSTKEY | NAMED_BUFF_ONE);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(zarn_test_bytes(first), "a");
    // The walk with ONE passes over b, because it has no value, and ends after a.
    EXPECT_EQ(Zarn_reg_named_buff_iter(rx, nullptr, NAMED_BUFF_NEXTKEY | NAMED_BUFF_ONE), nullptr);

    REGEXP* plain = compile("x");
    EXPECT_EQ(Zarn_reg_named_buff(plain, nullptr, nullptr, NAMED_BUFF_SCALAR | NAMED_BUFF_ONE), &ZN_sv_undef);
}

TEST_F(RegExec, ReadOnlyCapturesAndBadFlags) {
    REGEXP* rx = compile("(a)");
    // Captures cannot be assigned through the store function, and the error is thrown without any
    // match having been made.
    EXPECT_NE(zarn_test_die_message([&] { Zarn_reg_numbered_buff_store(rx, 1, &ZN_sv_undef); })
                  .find("Modification of a read-only value attempted"),
              std::string::npos);
    // Flags of 0 select no operation, which must be reported and not ignored.
    EXPECT_NE(zarn_test_die_message([&] { Zarn_reg_named_buff(rx, nullptr, nullptr, 0); })
                  .find("panic: Unknown flags 0 in named_buff"),
              std::string::npos);
    EXPECT_NE(zarn_test_die_message([&] { Zarn_reg_named_buff_iter(rx, nullptr, 0); })
                  .find("panic: Unknown flags 0 in named_buff_iter"),
              std::string::npos);
    EXPECT_EQ(group(rx, 1), "-");  // never matched: no subject
    SV* pkg = Zarn_reg_qr_package(rx);
    EXPECT_EQ(zarn_test_bytes(pkg), "Regexp");
}

TEST_F(RegExec, CorruptProgramAndNullPattern) {
    REGEXP* rx = compile("abc");
    SV* sv = subject("abc");
    // Unit 0 keeps the magic number in its flags; clearing it makes the program look damaged to
    // the matcher.
    RxBODY(rx)->pprivate->program[0].flags = 0;
    EXPECT_NE(zarn_test_die_message([&] { exec(rx, sv); }).find("corrupted regexp program"), std::string::npos);
    // Too short a subject fails before the program is looked at.
    SV* shorter = subject("ab");
    EXPECT_EQ(exec(rx, shorter), 0);
    // The magic number goes back, so the next error can come from the null start pointer alone.
    RxBODY(rx)->pprivate->program[0].flags = REG_MAGIC;
    char* p = SvPVX(sv);
    EXPECT_NE(zarn_test_die_message([&] { Zarn_regexec_flags(rx, nullptr, p + 3, p, 0, sv, nullptr, 0); })
                  .find("NULL regexp parameter"),
              std::string::npos);
}

TEST_F(RegExec, ManyChoicePointsUseMoreSlabs) {
    // Each alternation level leaves a choice point: more than one slab's worth.
    std::string pat, text;
    // There are 120 groups for 120 b's, and each has to use its second alternative. The groups do
    // not capture, so match returns just the matched text.
    for (int i = 0; i < 120; ++i) pat += "(?:a|b)";
    text.assign(120, 'b');
    EXPECT_EQ(match(pat, text), text);
    ASSERT_NE(ZN_regmatch_slab, nullptr);
    EXPECT_EQ(ZN_regmatch_slab->next, nullptr);  // extra slabs released after the match
}

// Hops count characters: from a, two steps pass the one-byte a and the two-byte character and land
// on z at offset 3. At a limit, S_reghop3 stays where it is, while S_reghopmaybe3 returns null
// when it cannot make the full number of steps.
TEST_F(RegExec, HopsStayInsideTheSubject) {
    char text[] = "a\xC3\xA9z";  // a, e-acute, z
    char* const end = text + 4;
    EXPECT_EQ(S_reghop3(text, 2, end), text + 3);
    EXPECT_EQ(S_reghop3(text + 3, -1, text), text + 1);
    EXPECT_EQ(S_reghop3(text + 1, -1, text + 1), text + 1);
    EXPECT_EQ(S_reghopmaybe3(text + 1, -1, text + 1), nullptr);
    EXPECT_EQ(S_reghopmaybe3(text, 5, end), nullptr);
    EXPECT_EQ(S_reghopmaybe3(text + 3, -2, text), text);
}

TEST_F(RegExec, RepeatCounts) {
    REGEXP* rx = compile("\\d");
    SV* sv = subject("1234567");
    // S_regrepeat is called directly here, so the test has to fill in the state that it works on:
    // the encoding, the beginning and end of the subject and the current position.
    ZN_reg_state.subject_utf8 = false;
    ZN_reg_state.bostr = ZN_reg_state.cur_pos = SvPVX(sv);
    ZN_reg_state.regeol = SvPVX(sv) + SvCUR(sv);
    const prog_node* digit = RxBODY(rx)->pprivate->program + 1;
    // The subject has seven digits, but the maximum of 5 stops the count, and the current position
    // moves on by exactly what was counted.
    EXPECT_EQ(S_regrepeat(rx, digit, 5, 0), 5);
    EXPECT_EQ(ZN_reg_state.cur_pos, SvPVX(sv) + 5);

    REGEXP* lb = compile("\\R");
    SV* breaks = subject("\r\n\r\nx");
    ZN_reg_state.bostr = ZN_reg_state.cur_pos = SvPVX(breaks);
    ZN_reg_state.regeol = SvPVX(breaks) + SvCUR(breaks);
    // The result counts repeats, not bytes: two "\r\n" pairs give 2, while the position moves by 4
    // and stops at x.
    EXPECT_EQ(S_regrepeat(lb, RxBODY(lb)->pprivate->program + 1, REG_INFTY, 0), 2);
    EXPECT_EQ(ZN_reg_state.cur_pos, SvPVX(breaks) + 4);
}

}  // namespace
