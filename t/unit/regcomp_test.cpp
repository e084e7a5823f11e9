// The pattern compiler: program nodes, pattern flags, lengths, must-appear
// substrings, the wrapped pattern text and the compile-error messages.
#include <gtest/gtest.h>

#include <string>

#include "regex/regcomp_internal.h"
#include "support.h"
#include "zarn.h"

using namespace regop;

namespace {

// The name starts with control character 18; an octal escape takes at most three digits, so the E
// after it is an ordinary letter. GV_ADD creates the variable if needed. In these tests -1
// switches tries off, 65536 leaves them on and 1 is a limit too small for the table form.
void set_trie_maxbuf(IV v) { Zarn_sv_setiv(Zarn_get_sv("\022E_TRIE_MAXBUF", GV_ADD), v); }

// The trie limit lives in an interpreter variable, so a value set by one test would carry over to
// the next. SetUp runs before each test and puts 65536 back, which lets tests leave -1, 1 or a
// string behind.
class RegComp : public ::testing::Test {
   protected:
    void SetUp() override {
        zarn_test_interpreter();
        set_trie_maxbuf(65536);
    }
};

// The length comes from the std::string, so the pattern may hold nul bytes. With utf8 the bytes
// are marked as UTF-8, not converted, and the mark has to be set before the compiler sees the SV.
REGEXP* compile(const std::string& pat, U32 flags = 0, bool utf8 = false) {
    SV* const sv = Zarn_newSVpvn(pat.data(), pat.size());
    if (utf8) SvUTF8_on(sv);
    return Zarn_re_compile(sv, flags);
}

// Gives the distance to the node that follows in memory, which dump needs for stepping. Literals
// keep their byte length in flags and their text after the header: in "(a|bc)d", EXACT<a> sits at
// unit 4 and the next BRANCH at 6, one header unit plus one text unit. Classes have two fixed
// sizes, and other nodes add the argument length of their type.
int node_units(const prog_node* n) {
    if (ZN_regkind[n->type] == EXACT) return 1 + string_units(n->flags);
    if (n->type == ANYOF) return (n->flags & CLASS_LARGE) ? ANYOF_LARGE_UNITS : ANYOF_UNITS;
    return 1 + regarglen[n->type];
}

// The program in unit order: type names, literal text in <>, counts in {}.
std::string dump(REGEXP* rx) {
    std::string out;
    // Unit 0 holds the magic number that the matcher checks, not a node, so the walk starts at
    // unit 1.
    const prog_node* n = RxBODY(rx)->pprivate->program + 1;
    for (;;) {
        if (!out.empty()) out += ' ';
        out += ZN_reg_name[n->type];
        if (ZN_regkind[n->type] == EXACT) out += "<" + std::string(node_string(n), n->flags) + ">";
        // The kind groups several node types, so CURLYM prints its counts as CURLY does, for
        // instance {1,32767} for a plus. STAR and PLUS imply their counts and print none.
        if (ZN_regkind[n->type] == CURLY) {
            const prog_arg_minmax mm = node_minmax(n);
            out += "{" + std::to_string(mm.min) + "," + std::to_string(mm.max) + "}";
        }
        // The test comes after the name is appended, so a dump ends in END. Nothing else stops the
        // loop, so a size wrong in node_units would send it past the program.
        if (n->type == END) break;
        n += node_units(n);
    }
    return out;
}

std::string wrapped(REGEXP* rx) { return std::string(SvPVX(rx), SvCUR(rx)); }

// The message of a compile error, without the location the die adds.
std::string compile_error(const std::string& pat, U32 flags = 0) {
    std::string msg = zarn_test_die_message([&] { compile(pat, flags); });
    // First the closing period and newline go, then the text from the last " at " on, provided "
    // line " follows it. A message without such a location keeps any " at " of its own.
    if (msg.size() >= 2 && msg.compare(msg.size() - 2, 2, ".\n") == 0) msg.resize(msg.size() - 2);
    const size_t at = msg.rfind(" at ");
    if (at != std::string::npos && msg.find(" line ", at) != std::string::npos) msg.resize(at);
    return msg;
}

// The expected strings show nodes in memory order, where a quantifier stands before its operand. A
// quantifier binds to the last character alone, so "ab*" splits its literal into EXACT<a> and the
// starred EXACT<b>. "a{,3}" has no minimum and stays literal text, and the possessive "x++"
// becomes a PLUS inside SUSPEND.
TEST_F(RegComp, ProgramShapes) {
    const struct {
        const char* pattern;
        U32 flags;
        const char* program;
    } cases[] = {
        {"ab*", 0, "EXACT<a> STAR EXACT<b> END"},
        {"a*", 0, "STAR EXACT<a> END"},
        {"abc{2}", 0, "EXACT<ab> CURLY{2,2} EXACT<c> END"},
        {"", 0, "NOTHING END"},
        {"^a$", 0, "BOL EXACT<a> EOL END"},
        {"^", RXf_MULTILINE, "MBOL END"},
        {"[a]", 0, "EXACT<a> END"},
        {"[a]", RXf_FOLD, "EXACTF<a> END"},
        {"(?:ab)+", 0, "CURLYM{1,32767} EXACT<ab> SUCCEED NOTHING END"},
        {"a b", RXf_EXTENDED, "EXACT<ab> END"},
        {"a#c\nb", RXf_EXTENDED, "EXACT<ab> END"},
        {"a+?", 0, "MINMOD PLUS EXACT<a> END"},
        {"\\d\\w\\s.", 0, "DIGIT ALNUM SPACE REG_ANY END"},
        {"a{,3}", 0, "EXACT<a{,3}> END"},
        {"(?i)abc", 0, "EXACTF<abc> END"},
        {"(?#x)a", 0, "EXACT<a> END"},
        {"x++", 0, "SUSPEND PLUS EXACT<x> SUCCEED TAIL END"},
    };
    for (const auto& c : cases) {
        REGEXP* const rx = compile(c.pattern, c.flags);
        // ASSERT leaves the test here on a null pattern, before dump would dereference it.
        ASSERT_NE(rx, nullptr) << c.pattern;
        EXPECT_EQ(dump(rx), c.program) << c.pattern;
    }
}

TEST_F(RegComp, GeneralLoopsBecomeCheaperForms) {
    // (a)+: one group around one character.
    prog_node* p = RxBODY(compile("(a)+"))->pprivate->program;
    // CURLYN takes units 1 and 2, its header and its counts, so the loop body begins at p[3].
    EXPECT_EQ(p[1].type, CURLYN);
    EXPECT_EQ(p[1].flags, 1);  // the group
    // The loop node now carries the group number in flags, so OPEN has no work left. It is turned
    // into NOTHING in place, and the units after it keep their positions.
    EXPECT_EQ(p[3].type, NOTHING);  // the former OPEN
    // (ab)+: a fixed-length group.
    p = RxBODY(compile("(ab)+"))->pprivate->program;
    EXPECT_EQ(p[1].type, CURLYM);
    EXPECT_EQ(p[1].flags, 1);
    // (a|bc)+ varies in length and stays a numbered general loop.
    REGEXP* const rx = compile("(a|bc)+");
    p = RxBODY(rx)->pprivate->program;
    EXPECT_EQ(p[1].type, CURLYX);
    const prog_node* w = p + 3;  // the loop body, along its next links
    while (w && w->type != WHILEM) w = next_node(w);
    ASSERT_NE(w, nullptr);
    // The low four bits give the loop's number, 1 for the single loop here; the mask leaves the
    // higher bits out of the comparison.
    EXPECT_EQ(w->flags & 0xF, 1);
}

TEST_F(RegComp, AlternativesAreLinkedToTheClosingNode) {
    set_trie_maxbuf(-1);  // keep the alternation as BRANCH nodes
    REGEXP* const rx = compile("(a|bc)d");
    ASSERT_NE(rx, nullptr);
    // Counted in units this is OPEN at 1, BRANCH at 3, EXACT<a> at 4, BRANCH at 6, EXACT<bc> at 7
    // and CLOSE at 9. The link checks below depend on these positions.
    EXPECT_EQ(dump(rx), "OPEN BRANCH EXACT<a> BRANCH EXACT<bc> CLOSE EXACT<d> END");
    prog_node* const p = RxBODY(rx)->pprivate->program;
    // OPEN(1) -> BRANCH(3) -> BRANCH(6); both bodies and the last BRANCH lead to CLOSE(9).
    EXPECT_EQ(next_node(p + 1), p + 3);
    EXPECT_EQ(next_node(p + 3), p + 6);
    EXPECT_EQ(next_node(p + 4), p + 9);
    EXPECT_EQ(next_node(p + 7), p + 9);
    // CLOSE holds its group number in the argument unit, unlike CURLYN and CURLYM, which hold it
    // in flags.
    EXPECT_EQ(node_arg(p + 9), 1u);
    EXPECT_EQ(RxBODY(rx)->nparens, 1u);
}

TEST_F(RegComp, LongLiteralRunsSplitAndJoinUpTo255Bytes) {
    // The parser makes runs of 127, 127 and 46 bytes; the optimiser joins
    // the first two and leaves the third, which would pass 255 bytes.
    REGEXP* const rx = compile(std::string(300, 'q'));
    const prog_node* const first = RxBODY(rx)->pprivate->program + 1;
    // 127 + 127 = 254 still fits under the limit, while adding the last 46 would give 300. The
    // length of a literal is kept in flags, so both nodes are checked there.
    EXPECT_EQ(first->flags, 254);
    const prog_node* const second = next_node(first);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->type, EXACT);
    EXPECT_EQ(second->flags, 46);
    // The minimum length adds up the two nodes, 254 + 46, so splitting a literal does not change
    // it.
    EXPECT_EQ(RxBODY(rx)->minlen, 300);
}

// Flags that are on come before the minus in the order msix, those that are off after it in the
// order xism. With the four of them on there is no minus at all. The p flag is shown when set and
// has no place in the off list.
TEST_F(RegComp, WrappedPatternText) {
    const struct {
        U32 flags;
        const char* text;
    } cases[] = {
        {0, "(?-xism:abc)"},
        {RXf_FOLD, "(?i-xsm:abc)"},
        {RXf_MULTILINE | RXf_EXTENDED, "(?mx-is:abc)"},
        {RXf_MULTILINE | RXf_SINGLELINE | RXf_FOLD | RXf_EXTENDED, "(?msix:abc)"},
        {RXf_KEEPCOPY, "(?p-xism:abc)"},
    };
    for (const auto& c : cases) {
        REGEXP* const rx = compile("abc", c.flags);
        EXPECT_EQ(wrapped(rx), c.text);
        // The prefix length includes the colon, so it is also the offset of the pattern text:
        // "(?-xism:" gives 7 + 1 = 8.
        EXPECT_EQ(RxPREFIX_LEN(rx), std::string(c.text).find(':') + 1);
    }
    // Under the extended flag "#b" is a comment up to the end of the line. Without the added
    // newline the closing parenthesis would become part of that comment.
    EXPECT_EQ(wrapped(compile("a#b", RXf_EXTENDED)), "(?x-ism:a#b\n)");
}

// Minimum lengths take the shortest way through: "a{2,5}b" gives 2 + 1 = 3, "(?:a|bcd)e" gives 1 +
// 1 = 2, and the lookahead in "x(?=y)" adds nothing. A leading .* anchors the pattern to line
// starts, or to the string start when the dot also matches newlines. In "(.*)\1" the captured text
// is used again, so no anchor may be derived.
TEST_F(RegComp, PatternFlagsAndLengths) {
    const struct {
        const char* pattern;
        U32 flags;
        U32 set;      // extflags bits that must be set
        U32 clear;    // and those that must not
        I32 minlen;
    } cases[] = {
        {"", 0, RXf_NULL, 0, 0},
        {"^", 0, RXf_START_ONLY | RXf_ANCH_BOL, 0, 0},
        {"\\s+", 0, RXf_WHITE, 0, 1},
        {" ", RXf_SPLIT, RXf_SKIPWHITE | RXf_WHITE, 0, 1},
        {".*foo", 0, RXf_ANCH_MBOL, 0, 3},
        {".*foo", RXf_SINGLELINE, RXf_ANCH_SBOL, 0, 3},
        {"(.*)\\1", 0, 0, RXf_ANCH, 0},
        {"\\Gabc", 0, RXf_ANCH_GPOS | RXf_GPOS_SEEN, RXf_USE_INTUIT_NOML, 3},
        {"abc", 0, RXf_CHECK_ALL | RXf_USE_INTUIT_NOML, 0, 3},
        {"(abc)", 0, 0, RXf_CHECK_ALL, 3},
        {"a\\bc", 0, RXf_LOOKBEHIND_SEEN, 0, 2},
        {"a\\Cb", 0, RXf_CANY_SEEN, 0, 3},
        {"x(?=y)", 0, 0, 0, 1},
        {"a{2,5}b", 0, 0, 0, 3},
        {"(?:a|bcd)e", 0, 0, 0, 2},
    };
    for (const auto& c : cases) {
        REGEXP* const rx = compile(c.pattern, c.flags);
        ASSERT_NE(rx, nullptr) << c.pattern;
        const XPVREGEXP* const r = RxBODY(rx);
        // Masking first means bits outside the set column are ignored, but each bit named there
        // must be present.
        EXPECT_EQ(r->extflags & c.set, c.set) << c.pattern;
        // A single bit from the clear column is enough to fail the row; a column of 0 checks
        // nothing.
        EXPECT_EQ(r->extflags & c.clear, 0u) << c.pattern;
        EXPECT_EQ(r->minlen, c.minlen) << c.pattern;
    }
    // This pattern has no written anchor, so the flag tells the derived one from an explicit ^.
    EXPECT_TRUE(RxBODY(compile(".*foo"))->engine_flags & RXENG_IMPLICIT);
    EXPECT_TRUE(RxBODY(compile("(*PRUNE)a"))->engine_flags & RXENG_VERB_SEEN);
    EXPECT_TRUE(RxBODY(compile("a(*THEN)b"))->engine_flags & RXENG_CUTGROUP_SEEN);
}

// A missing substring turns into readable text, so a failed comparison prints "(none)" instead of
// reading through a null pointer.
std::string str(SV* sv) { return sv ? std::string(SvPVX(sv), SvCUR(sv)) : "(none)"; }

TEST_F(RegComp, MustAppearSubstrings) {
    // A fixed count can be written out: three a's and the b form one literal, certain to be at
    // offset 0.
    REGEXP* rx = compile("a{3}b");
    must_substrings* ms = RxBODY(rx)->substrs;
    EXPECT_EQ(str(ms->data[MUST_ANCHORED].substr), "aaab");
    EXPECT_EQ(ms->data[MUST_ANCHORED].min_offset, 0);

    // Two a's are certain at the start, the third is not. The last a together with b makes the
    // floating "ab", which starts at 1 in "aab" and at 2 in "aaab".
    rx = compile("a{2,3}b");
    ms = RxBODY(rx)->substrs;
    EXPECT_EQ(str(ms->data[MUST_ANCHORED].substr), "aa");
    EXPECT_EQ(str(ms->data[MUST_FLOATING].substr), "ab");
    EXPECT_EQ(ms->data[MUST_FLOATING].min_offset, 1);
    EXPECT_EQ(ms->data[MUST_FLOATING].max_offset, 2);
    // The comparison is between pointers: the check entry shares the SV of the substring chosen
    // for the search, here the floating one.
    EXPECT_EQ(ms->data[MUST_CHECK].substr, ms->data[MUST_FLOATING].substr);

    // At least one digit comes first, so foo starts at offset 1 or later, and the open-ended
    // repeat leaves no upper bound.
    rx = compile("\\d+foo");
    ms = RxBODY(rx)->substrs;
    EXPECT_EQ(str(ms->data[MUST_FLOATING].substr), "foo");
    EXPECT_EQ(ms->data[MUST_FLOATING].min_offset, 1);
    EXPECT_EQ(ms->data[MUST_FLOATING].max_offset, MUST_OFFSET_UNBOUNDED);
}

TEST_F(RegComp, StartClasses) {
    // x?y: the class is {x, y}, installed as a synthetic start class.
    REGEXP* const rx = compile("x?y");
    prog_node* const sc = RxBODY(rx)->pprivate->regstclass;
    ASSERT_NE(sc, nullptr);
    EXPECT_EQ(sc->type, ANYOF);
    const U8* const bm = anyof_bitmap(sc);
    // Going through the 256 byte values also catches bits that should not be set. Both x and y
    // belong in the class because the x is optional and a match may begin with y.
    for (unsigned c = 0; c < 256; c++) EXPECT_EQ(bit_test(bm, c), c == 'x' || c == 'y') << c;
    // A leading \d is the start class itself.
    REGEXP* const d = compile("\\d+x");
    ASSERT_NE(RxBODY(d)->pprivate->regstclass, nullptr);
    EXPECT_EQ(RxBODY(d)->pprivate->regstclass->type, DIGIT);
}

TEST_F(RegComp, NamedGroupsAndBackReferences) {
    REGEXP* const rx = compile("(?<n>a)(?<n>b)\\k<n>");
    ASSERT_NE(RxPAREN_NAMES(rx), nullptr);
    SV** const e = hv_fetch(RxPAREN_NAMES(rx), "n", 1, false);
    ASSERT_NE(e, nullptr);
    // The entry for a name counts the groups that share it, so two groups called n give the
    // integer value 2.
    EXPECT_EQ(SvIVX(*e), 2);
    EXPECT_EQ(dump(rx), "OPEN EXACT<a> CLOSE OPEN EXACT<b> CLOSE NREF END");
    // Inside (?| each alternative numbers its groups from the same start. (a) is 1, (b) and (c)
    // are 1 and 2, and (d) goes on after the highest, as 3.
    EXPECT_EQ(RxBODY(compile("(?|(a)|(b)(c))(d)"))->nparens, 3u);
    EXPECT_EQ(dump(compile("(a)\\1", RXf_FOLD)), "OPEN EXACTF<a> CLOSE REFF END");
}

// The marker shows how far the parser had come, except that an unclosed ( or [ is marked right
// after the opening character. The repeat limit is 32766 because 32767 stands for "no upper
// bound", as the {1,32767} of a compiled plus shows.
TEST_F(RegComp, CompileErrors) {
    const struct {
        const char* pattern;
        const char* message;
    } cases[] = {
        {"a)", "Unmatched ) in regex; marked by <-- HERE in m/a) <-- HERE /"},
        {"(a", "Unmatched ( in regex; marked by <-- HERE in m/( <-- HERE a/"},
        {"*a", "Quantifier follows nothing in regex; marked by <-- HERE in m/* <-- HERE a/"},
        {"a**", "Nested quantifiers in regex; marked by <-- HERE in m/a** <-- HERE /"},
        {"a{3,2}", "Can't do {n,m} with n > m in regex; marked by <-- HERE in m/a{3,2} <-- HERE /"},
        {"a{32767}", "Quantifier in {,} bigger than 32766 in regex; marked by <-- HERE in m/a{32767 <-- HERE }/"},
        {"[z-a]", "Invalid [] range \"z-a\" in regex; marked by <-- HERE in m/[z-a <-- HERE ]/"},
        {"[a", "Unmatched [ in regex; marked by <-- HERE in m/[ <-- HERE a/"},
        {"a\\", "Trailing \\ in regex m/a\\/"},
        {"a(?#b", "Sequence (?#... not terminated in regex m/a(?#b/"},
        {"(?^i)", "Sequence (?^...) not recognized in regex; marked by <-- HERE in m/(?^ <-- HERE i)/"},
        {"(*MARK)", "Verb pattern 'MARK' has a mandatory argument in regex; marked by <-- HERE in m/(*MARK <-- HERE )/"},
        {"(*FOO)", "Unknown verb pattern 'FOO' in regex; marked by <-- HERE in m/(*FOO) <-- HERE /"},
        {"\\g0", "Reference to invalid group 0 in regex; marked by <-- HERE in m/\\g0 <-- HERE /"},
        {"\\g-1", "Reference to nonexistent or unclosed group in regex; marked by <-- HERE in m/\\g-1 <-- HERE /"},
        {"(a)\\2", "Reference to nonexistent group in regex; marked by <-- HERE in m/(a)\\2 <-- HERE /"},
        {"[[:foo:]]", "POSIX class [:foo:] unknown in regex; marked by <-- HERE in m/[[:foo:] <-- HERE ]/"},
        {"(?<=ab|c)x", "Variable length lookbehind not implemented in regex m/(?<=ab|c)x/"},
        {"(?(1)a|b|c)", "Switch (?(condition)... contains too many branches in regex; marked by <-- HERE in m/(?(1)a|b| <-- HERE c)/"},
    };
    for (const auto& c : cases) EXPECT_EQ(compile_error(c.pattern), c.message) << c.pattern;

    // Long patterns are quoted in part.
    const std::string p128 = std::string(126, 'b') + "(?#";
    EXPECT_EQ(compile_error(p128),
              "Sequence (?#... not terminated in regex m/" + p128.substr(0, 117) + ".../");
    const std::string p127 = std::string(124, 'b') + "(?#";
    EXPECT_EQ(compile_error(p127), "Sequence (?#... not terminated in regex m/" + p127 + "/");
}

TEST_F(RegComp, LookBehindLengthIsStored) {
    REGEXP* const rx = compile("(?<=abc)x");
    const prog_node* const n = RxBODY(rx)->pprivate->program + 1;
    EXPECT_EQ(n->type, IFMATCH);
    // For a lookbehind, flags holds how many characters to step back before trying the body, 3 for
    // abc.
    EXPECT_EQ(n->flags, 3);
    // 256 is one more than the longest length allowed. Comparing the first 40 characters leaves
    // out the part of the message that quotes the long pattern.
    EXPECT_EQ(compile_error("(?<=" + std::string(256, 'a') + ")").substr(0, 40),
              "Lookbehind longer than 255 not implement");
    // The limit itself, 255, must still compile.
    EXPECT_NE(compile("(?<=" + std::string(255, 'a') + ")"), nullptr);
}

// ---------------------------------------------------------------- tries

// The program along its next links: the nodes a match runs through when no
// alternative is taken.  (A trie leaves its absorbed units behind; walking
// units would read them.)
std::string chain(REGEXP* rx) {
    std::string out;
    // A BRANCH links to the next alternative and the last one to what follows the group, so
    // "foo|bar" left as branches reads BRANCH BRANCH END, with the literals inside them not shown.
    for (const prog_node* n = RxBODY(rx)->pprivate->program + 1; n; n = next_node(n)) {
        if (!out.empty()) out += ' ';
        out += ZN_reg_name[n->type];
        if (ZN_regkind[n->type] == EXACT) out += "<" + std::string(node_string(n), n->flags) + ">";
        if (n->type == END) break;
    }
    return out;
}

// Comparing kinds rather than types lets a search for TRIE find a TRIEC node too. Nodes inside
// alternatives or loop bodies off the main links are not visited; null means nothing was found.
const prog_node* find_node(REGEXP* rx, U8 kind) {
    for (const prog_node* n = RxBODY(rx)->pprivate->program + 1; n; n = next_node(n))
        if (ZN_regkind[n->type] == kind) return n;
    return nullptr;
}

// A node's argument indexes two parallel arrays here: what has one letter per slot for its type,
// and data has the pointer itself.
const reg_data* slots(REGEXP* rx) { return RxBODY(rx)->pprivate->data; }

// Null means the alternation was not made into a trie. The cast relies on the argument of a TRIE
// or TRIEC node naming the slot of its trie data.
const trie_data* trie_of(REGEXP* rx) {
    const prog_node* const n = find_node(rx, TRIE);
    return n ? static_cast<const trie_data*>(slots(rx)->data[node_arg(n)]) : nullptr;
}

// The state a walk over the byte string w ends in, from the start state; 0
// when a character has no transition.
U32 walk(const trie_data* t, const std::string& w, U32 from = 0) {
    // State 0 is no real state, so it can stand for "use the start state", which lies behind any
    // split-off prefix.
    U32 s = from ? from : t->start_state;
    for (unsigned char c : w) {
        const U32 id = t->char_map[c];
        const U32 base = t->states[s].base;
        // An id of 0 means the byte occurs in no word, a base of 0 that the state has no way out.
        // The last test guards unsigned arithmetic: with 6 characters, base 5 and id 1, the index
        // below would be 5 + 1 - 1 - 6, which wraps around.
        if (!id || !base || base + id <= t->char_count) return 0;
        const U32 ix = base + id - 1 - t->char_count;
        // States share one transition array with their entries interleaved. The check field names
        // the state that owns an entry, so an entry of another state counts as no transition.
        if (ix >= t->trans_count || t->trans[ix].check != s) return 0;
        s = t->trans[ix].next_state;
        if (!s) return 0;
    }
    return s;
}

// Bytes come out in ascending order, so expected strings have to be sorted by byte value, not by
// order in the pattern.
std::string bitmap_chars(const U8* map) {
    std::string out;
    for (unsigned c = 0; c < 256; c++)
        if (bit_test(map, c)) out += static_cast<char>(c);
    return out;
}

// Words absorbed by a trie do not show up here, nor does the \d that follows foo in "foo\d|bar".
// In "\d|x" the first alternative starts with no literal and gives no word, so that alternation
// stays as branches.
TEST_F(RegComp, TrieProgramShapes) {
    const struct {
        const char* pattern;
        U32 flags;
        const char* program;
    } cases[] = {
        {"foo|bar|baz", 0, "TRIE END"},
        {"a(?:b|c)d", 0, "EXACT<a> TRIE EXACT<d> END"},
        {"(foo|bar)x", 0, "OPEN TRIE CLOSE EXACT<x> END"},
        {"foobar|foobaz", 0, "EXACT<fooba> TRIE END"},
        {"foo|foo", 0, "EXACT<foo> END"},             // the whole words are the prefix
        {"foo|", 0, "TRIE END"},                      // an empty word joins
        {"foo\\d|bar", 0, "TRIE END"},
        {"abcdefgh|ijklmnop|qrstuvwx", 0, "TRIEC END"},  // room for the bitmap
        {"Foo|bar", RXf_FOLD, "BRANCH BRANCH END"},   // folding byte literals stay alternatives
        {"\\d|x", 0, "BRANCH BRANCH END"},
    };
    for (const auto& c : cases) {
        REGEXP* const rx = compile(c.pattern, c.flags);
        ASSERT_NE(rx, nullptr) << c.pattern;
        EXPECT_EQ(chain(rx), c.program) << c.pattern;
    }
}

TEST_F(RegComp, TrieOfThreeWords) {
    REGEXP* const rx = compile("foo|bar|baz");
    const trie_data* const t = trie_of(rx);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->word_count, 3u);
    // The distinct characters are f, o, b, a, r and z; repeats inside and between words share one
    // id.
    EXPECT_EQ(t->char_count, 6);
    EXPECT_EQ(t->min_len, 3u);
    EXPECT_EQ(t->max_len, 3u);
    EXPECT_EQ(t->start_state, 1u);
    // The seven are f, fo, foo, b, ba, bar and baz: bar and baz share the path through ba.
    EXPECT_EQ(t->state_count, 9u);  // state 0, the root and seven more
    ASSERT_NE(t->first_bitmap, nullptr);
    EXPECT_EQ(bitmap_chars(t->first_bitmap), "bf");
    // No word is followed by more pattern inside its alternative and no word occurs twice, so
    // neither optional array is allocated.
    EXPECT_EQ(t->jump, nullptr);
    EXPECT_EQ(t->next_word, nullptr);
    const struct {
        const char* text;
        U16 word;  // 0: not a word
    } cases[] = {{"foo", 1}, {"bar", 2}, {"baz", 3}, {"ba", 0}, {"", 0}, {"fob", 0}};
    for (const auto& c : cases) {
        const U32 s = walk(t, c.text);
        // Two different outcomes count as "not a word" here: "ba" ends in a real state whose word
        // number is 0, while "fob" runs out of transitions and gives state 0.
        EXPECT_EQ(s ? t->states[s].word : 0, c.word) << c.text;
    }
    EXPECT_EQ(walk(t, "bax"), 0u);
    const prog_node* const n = RxBODY(rx)->pprivate->program + 1;
    // The trie node keeps the type of the literals it replaced in flags.
    EXPECT_EQ(n->flags, EXACT);
    // The trie takes two neighbouring slots, t for the automaton and u for the map of wide
    // characters, so argument + 1 reaches the second.
    EXPECT_EQ(std::string(slots(rx)->what + node_arg(n), 2), "tu");
    EXPECT_EQ(slots(rx)->data[node_arg(n) + 1], nullptr);  // no character above 255
    EXPECT_EQ(RxBODY(rx)->minlen, 3);
}

TEST_F(RegComp, TrieDuplicatesJumpsAndPrefixes) {
    // A repeated word is chained behind the first one.
    const trie_data* t = trie_of(compile("foo|bar|foo"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->states[walk(t, "foo")].word, 1);
    ASSERT_NE(t->next_word, nullptr);
    // Words are numbered from 1 and a state stores the first word ending there. The chain leads
    // from word 1 to word 3, and 0 ends it.
    EXPECT_EQ(t->next_word[1], 3);
    EXPECT_EQ(t->next_word[3], 0);

    // A word followed by more pattern jumps to it; the others go on at the tail.
    REGEXP* rx = compile("foo\\d|bar");
    const prog_node* const node = find_node(rx, TRIE);
    t = trie_of(rx);
    ASSERT_NE(t->jump, nullptr);
    // A jump is a distance in units from the trie node itself, so indexing from that node lands on
    // the \d after foo.
    EXPECT_EQ(node[t->jump[1]].type, DIGIT);
    EXPECT_EQ(t->jump[2], 0);
    EXPECT_EQ(RxBODY(rx)->minlen, 3);

    // The common prefix fooba is split off; the trie starts after it.
    rx = compile("foobar|foobaz");
    t = trie_of(rx);
    ASSERT_NE(t, nullptr);
    // The root is state 1 and the five letters of fooba lead through states 2 to 6. What remains
    // of each word is one letter, hence the lengths of 1 below.
    EXPECT_EQ(t->start_state, 6u);
    EXPECT_EQ(t->min_len, 1u);
    EXPECT_EQ(t->max_len, 1u);
    EXPECT_EQ(bitmap_chars(t->first_bitmap), "rz");
    EXPECT_EQ(t->states[walk(t, "z")].word, 2);
    EXPECT_EQ(str(RxBODY(rx)->substrs->data[MUST_ANCHORED].substr), "fooba");
    // The prefix node adds 5 and the shortest word left in the trie 1.
    EXPECT_EQ(RxBODY(rx)->minlen, 6);
}

TEST_F(RegComp, TrieFirstByteBitmap) {
    // Enough room: the bitmap moves into the node.
    REGEXP* rx = compile("abcdefgh|ijklmnop|qrstuvwx");
    const prog_node* n = find_node(rx, TRIE);
    ASSERT_EQ(n->type, TRIEC);
    // The bitmap starts behind the node and its argument unit. The trie data then gives up its own
    // copy, as the null pointer below shows.
    EXPECT_EQ(bitmap_chars(reinterpret_cast<const U8*>(n + 2)), "aiq");
    EXPECT_EQ(trie_of(rx)->first_bitmap, nullptr);

    // A byte above 127 also admits the first byte of its UTF-8 form.
    const trie_data* t = trie_of(compile("\xe9t|xy"));
    ASSERT_NE(t, nullptr);
    // Byte E9 is encoded as C3 A9 in UTF-8, so C3 has to be allowed as a first byte for the
    // pattern to match such a subject as well.
    EXPECT_EQ(bitmap_chars(t->first_bitmap), "x\xc3\xe9");

    // On a UTF-8 pattern a character above 255 gets its id from the wide
    // map and contributes the first byte of its encoding.
    rx = compile("\\x{100}bcdefgh|ijklmnop|qrstuvwx");
    n = find_node(rx, TRIE);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->type, TRIEC);
    EXPECT_EQ(bitmap_chars(reinterpret_cast<const U8*>(n + 2)), "iq\xc4");
    EXPECT_NE(slots(rx)->data[node_arg(n) + 1], nullptr);
    // One wide character, the seven letters b to h and two words of eight different letters make
    // 24 ids.
    EXPECT_EQ(trie_of(rx)->char_count, 24);
}

// Both compilers must yield the same automaton.
TEST_F(RegComp, ListAndTableCompilersAgree) {
    // The second pattern shares beginnings and endings between words, and the third has words that
    // are the start of longer ones.
    const char* const patterns[] = {"foo|bar|baz", "abcd|abce|b|bcd|x", "ab|ba|abab|baba|aab"};
    for (const char* pat : patterns) {
        set_trie_maxbuf(65536);
        const trie_data* const table = trie_of(compile(pat));
        set_trie_maxbuf(1);
        const trie_data* const list = trie_of(compile(pat));
        ASSERT_NE(table, nullptr) << pat;
        ASSERT_NE(list, nullptr) << pat;
        // Equal sizes are asserted, not just expected, because the loops below index both automata
        // with the bounds of one.
        ASSERT_EQ(table->state_count, list->state_count) << pat;
        ASSERT_EQ(table->trans_count, list->trans_count) << pat;
        for (U32 s = 1; s < table->state_count; s++) {
            EXPECT_EQ(table->states[s].word, list->states[s].word) << pat << " state " << s;
            EXPECT_EQ(table->states[s].base, list->states[s].base) << pat << " state " << s;
        }
        for (U32 i = 0; i < table->trans_count; i++) {
            EXPECT_EQ(table->trans[i].next_state, list->trans[i].next_state) << pat << " entry " << i;
            // An entry without a next state belongs to no transition, so its check value has no
            // meaning and may differ between the two compilers.
            if (table->trans[i].next_state) {
                EXPECT_EQ(table->trans[i].check, list->trans[i].check) << pat;
            }
        }
        EXPECT_EQ(table->trans[table->trans_count - 1].next_state, 0u) << pat;
    }
}

TEST_F(RegComp, TrieMaxbufSetting) {
    set_trie_maxbuf(-1);
    EXPECT_EQ(chain(compile("foo|bar|baz")), "BRANCH BRANCH BRANCH END");
    // A value that is no integer is reset to the default, which allows tries.
    SV* const sv = Zarn_get_sv("\022E_TRIE_MAXBUF", GV_ADD);
    Zarn_sv_setpv(sv, "lots");
    EXPECT_EQ(chain(compile("foo|bar|baz")), "TRIE END");
    // The compiler writes the default back into the variable, so the reset can be seen after the
    // compile.
    EXPECT_EQ(SvIVX(sv), 65536);
}

TEST_F(RegComp, TrieAtTheStartBecomesAhoCorasickStartClass) {
    REGEXP* rx = compile("foo|bar|baz");
    const prog_node* const sc = RxBODY(rx)->pprivate->regstclass;
    ASSERT_NE(sc, nullptr);
    EXPECT_EQ(sc->type, AHOCORASICK);
    // The capital T tells this automaton's slot from the lower-case t of the plain trie.
    EXPECT_EQ(slots(rx)->what[node_arg(sc)], 'T');
    // A word of length 0 keeps the plain start scan.
    EXPECT_EQ(RxBODY(compile("foo|"))->pprivate->regstclass, nullptr);

    // abc falls back to c, abcd to cd.
    rx = compile("abcd|cdgu");
    const trie_data* const t = trie_of(rx);
    const ahocorasick_data* const ac =
        static_cast<const ahocorasick_data*>(slots(rx)->data[node_arg(RxBODY(rx)->pprivate->regstclass)]);
    // A failure link leads to the state of the longest proper suffix that also begins a word: bc
    // begins none, c begins cdgu. Both tables use the same state numbers, so a walk through the
    // trie yields the index. A state without such a suffix falls back to the root, 1, and the root
    // to 0.
    EXPECT_EQ(ac->fail[walk(t, "abc")], walk(t, "c"));
    EXPECT_EQ(ac->fail[walk(t, "abcd")], walk(t, "cd"));
    EXPECT_EQ(ac->fail[walk(t, "a")], 1u);
    EXPECT_EQ(ac->fail[1], 0u);
}

}  // namespace
