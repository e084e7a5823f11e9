// The tokeniser: text in, token stream out; the keyword recogniser, the
// number scanner, the input buffer, source filters and syntax errors.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "value/av.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "interp/interp.h"
#include "io/io.h"
#include "value/mg.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "compile/parser.h"
#include "vm/scope.h"
#include "value/sv_conv.h"
#include "compile/toke.h"
#include "compile/toke_internal.h"
#include "io/zarnio.h"

namespace {

// Exit predicate for the EXPECT_EXIT checks: it accepts a normal exit with a nonzero status. A
// child killed by a signal has WIFEXITED false, so a crash fails the check even when the expected
// message was printed first.
bool failed(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

// Null and undefined values both come back as "undef", so callers can compare without a null
// check. SvPV stringifies numbers, which is how the numeric constant 1 is printed as
// TERM_VALUE(1). The string is built from pointer and length, so embedded NUL bytes survive.
std::string text_of(SV* sv) {
    if (!sv || !SvOK(sv)) return "undef";
    STRLEN len = 0;
    const char* pv = SvPV(sv, len);
    return std::string(pv, len);
}

// Finds the name by subtracting TOKEN_FIRST_NAMED from the token number, with no bounds check. The
// array must therefore follow the order of the token numbers without gaps: a token inserted in the
// middle of the numbering needs its name at the same place here, or later tokens are reported
// under the wrong name.
const char* named_token(int t) {
    static const char* const names[] = {
        "BAREWORD", "METHOD_NAME", "METHOD_CALL_NAME", "TERM_VALUE", "PATTERN_OP", "LEXICAL_VAR",
        "SUB_NOARGS", "SUB_UNARY", "SUB_BLOCK_LIST", "PLUGIN_EXPR", "PLUGIN_STMT", "LABEL_NAME",
        "KW_FORMAT", "KW_SUB", "KW_ANON_SUB", "KW_PACKAGE", "KW_USE", "KW_WHILE", "KW_UNTIL", "KW_IF",
        "KW_UNLESS", "KW_ELSE", "KW_ELSIF", "KW_CONTINUE", "KW_FOR", "KW_GIVEN", "KW_WHEN", "KW_DEFAULT",
        "LOOP_CONTROL", "RANGE_OP", "ELLIPSIS_STMT", "FUNC_NOARGS", "FUNC_UNARY_PAREN", "FUNC_LIST_PAREN",
        "UNARY_OP", "LIST_OP", "REL_OP", "EQ_OP", "MUL_OP", "ADD_OP", "LAST_INDEX_SIGIL", "KW_DO",
        "ANON_HASH_OPEN", "PLAIN_CALL_MARK", "KW_LOCAL", "KW_MY", "KW_MY_SUB", "KW_REQUIRE", "ATTR_COLON",
        "PREC_LOWEST", "LOW_DOR", "LOW_OR", "LOW_AND", "LOW_NOT", "ASSIGN_OP", "DOR_OP", "OR_OP", "AND_OP",
        "BIT_OR_OP", "BIT_AND_OP", "SHIFT_OP", "BIND_OP", "REF_OP", "PREC_NEGATE", "POW_OP", "POST_DEC",
        "POST_INC", "PRE_DEC", "PRE_INC", "DEREF_ARROW", "PREC_PAREN"};
    return names[t - TOKEN_FIRST_NAMED];
}

// A token and its value as text: ops by their constant or op name, op
// types by op name.
std::string describe(int t, const parse_value& v) {
    // Zero is the end of input. It has to be tested before the single-character case, which would
    // otherwise yield a string holding one NUL.
    if (t == 0) return "EOF";
    // Numbers below 256 are the characters themselves, such as '{' or ';', and carry no printed
    // value.
    if (t < 256) return std::string(1, static_cast<char>(t));
    std::string name = named_token(t);
    switch (t) {
    case BAREWORD: case METHOD_NAME: case METHOD_CALL_NAME: case TERM_VALUE: case PATTERN_OP:
    case LEXICAL_VAR: case SUB_NOARGS: case SUB_UNARY: case SUB_BLOCK_LIST: {
        OP* o = v.opval;
        if (!o) return name + "(null)";
        // Constants show their value rather than their op name, so "foo" is distinguishable from
        // "bar" in an expected stream. Other ops show the op name, as in PATTERN_OP(match).
        if (OpTYPE(o) == OP_CONST) return name + "(" + text_of(cSVOPx(o)->sv) + ")";
        if (OpTYPE(o) == OP_PADANY) return name + "(pad)";
        return name + "(" + ZN_op_name[OpTYPE(o)] + ")";
    }
    case LABEL_NAME: return name + "(" + v.pval + ")";
    // The integer tells the two range forms apart: the token stream cases expect 0 for two dots
    // and 128 for three.
    case RANGE_OP: return name + "(" + std::to_string(v.ival) + ")";
    // These tokens carry an op number in ival, not an op pointer, so the number indexes ZN_op_name
    // directly. A token type put in the wrong group would make the wrong union member be read.
    case FUNC_NOARGS: case FUNC_UNARY_PAREN: case FUNC_LIST_PAREN: case UNARY_OP: case LIST_OP:
    case REL_OP: case EQ_OP: case MUL_OP: case ADD_OP: case LOOP_CONTROL: case LOW_OR: case BIT_OR_OP:
    case BIT_AND_OP: case SHIFT_OP: case BIND_OP: case POW_OP:
        return name + "(" + ZN_op_name[v.ival] + ")";
    // Plain assignment has ival 0 and prints without parentheses; a compound one names its
    // operator, so "+=" becomes ASSIGN_OP(add).
    case ASSIGN_OP: return v.ival ? name + "(" + ZN_op_name[v.ival] + ")" : name;
    default: return name;
    }
}

// Fixture that stands in for the compile environment the lexer expects: a main stash, an error
// variable, a current cop and a sub being compiled. Tests drive the lexer through lex, or call
// Zarn_lex_start themselves and then inspect ZN_parser.
class Toke : public ::testing::Test {
   protected:
    void SetUp() override {
        // SetUp runs before each test, but the interpreter and the op tables are built once per
        // process; the static flag guards that. The assignments after it run again for each test.
        static bool constructed = false;
        if (!constructed) {
            zarn_construct(zarn_alloc());
            Zarn_init_op_tables();
            constructed = true;
        }
        // A fresh main stash keeps symbols created by one test from being found by the next. It is
        // assigned before the glob lookups below, which create names in the current symbol tables.
        ZN_defstash = ZN_curstash = Zarn_newHV();
        Zarn_hv_name_set(ZN_defstash, "main", 4, 0);
        ZN_curstname = Zarn_share_hek("main", 4, 0);
        ZN_errgv = Zarn_gv_fetchpv("@", GV_ADD, SVt_PV);
        ZN_curcop = &ZN_compiling;
        ZN_compiling.filegv = reinterpret_cast<GV*>(SvREFCNT_inc(Zarn_gv_fetchfile("-e")));
        ZN_compiling.line = 1;
        ZN_compiling.hints = 0;
        ZN_hints = 0;
        // Marks the code as running inside an eval, where compile errors collect in the variable
        // behind ZN_errgv. That is what errors() reads; file tests switch this off and read
        // ZN_errors instead.
        ZN_in_eval = 1;
        // Declarations need a sub with a pad to allocate in: "my $y" is expected to yield
        // LEXICAL_VAR(pad), a pad op.
        ZN_compcv = Zarn_newSV_type(SVt_PVCV);
        CvPADLIST(ZN_compcv) = Zarn_pad_new(0);
        // Drops the parser of the previous test, so that a test starts with no parser state.
        // FiltersCompose depends on this for its first check.
        ZN_parser = nullptr;
    }

    // Lexes text as eval text would be lexed and returns the tokens.
    std::vector<std::string> lex(const char* text) {
        // Repeated here although SetUp sets it too, because a test may call lex many times and
        // line numbers must restart at 1; the __LINE__ case expects 1.
        ZN_compiling.line = 1;
        Zarn_lex_start(Zarn_sv_2mortal(Zarn_newSVpv(text, 0)), nullptr, false);
        std::vector<std::string> out;
        // The cap ends the loop if the lexer never returns 0, so such a bug shows up as a mismatch
        // instead of a hang.
        for (int i = 0; i < 5000; i++) {
            const int t = Zarn_yylex();
            // The value is turned into text before the next Zarn_yylex call, since
            // ZN_parser->token_value is a single slot that later tokens overwrite.
            out.push_back(describe(t, ZN_parser->token_value));
            if (t == 0) break;
        }
        return out;
    }
    std::string lex_joined(const char* text) {
        std::string s;
        // The separator is added only once s has content, so the result has no leading space and
        // compares directly with the tables.
        for (const std::string& t : lex(text)) s += (s.empty() ? "" : " ") + t;
        return s;
    }
    SV* errors() { return GvSV(ZN_errgv); }
};

// ---------------------------------------------------------------- token streams
TEST_F(Toke, TokenStreams) {
    // Expected streams usually end in "; EOF" even where the text has no semicolon, because the
    // lexer's copy of the text gets a "\n;" appended. Several rows come in pairs that differ by
    // context: x3 is a repetition after $x but a bareword on its own, -e is a file test before $f
    // but a quoted word before =>, and an opening brace is a hash or a block depending on what
    // follows it.
    const struct {
        const char* text;
        const char* tokens;
    } cases[] = {
        {"{ 1 }", "{ TERM_VALUE(1) ; } ; EOF"},
        {"1...2", "TERM_VALUE(1) RANGE_OP(128) TERM_VALUE(2) ; EOF"},
        {"1..2", "TERM_VALUE(1) RANGE_OP(0) TERM_VALUE(2) ; EOF"},
        {"... ", "ELLIPSIS_STMT ; EOF"},
        {"-e => 1", "- BAREWORD(e) , TERM_VALUE(1) ; EOF"},
        {"-e $f", "UNARY_OP(ftis) $ BAREWORD(f) ; EOF"},
        {"-foo", "- BAREWORD(foo) ; EOF"},
        {"$x x3", "$ BAREWORD(x) MUL_OP(repeat) TERM_VALUE(3) ; EOF"},
        {"x3", "BAREWORD(x3) ; EOF"},
        {"{ a => 1 }", "ANON_HASH_OPEN BAREWORD(a) , TERM_VALUE(1) ; } ; EOF"},
        {"{ \"a\", 1 }", "ANON_HASH_OPEN TERM_VALUE(a) , TERM_VALUE(1) ; } ; EOF"},
        {"{ q(x), 1 }", "ANON_HASH_OPEN TERM_VALUE(x) , TERM_VALUE(1) ; } ; EOF"},
        {"{ lc, 1 }", "{ UNARY_OP(lc) , TERM_VALUE(1) ; } ; EOF"},
        {"$h{key}", "$ BAREWORD(h) { BAREWORD(key) ; } ; EOF"},
        {"$h{-key}", "$ BAREWORD(h) { - BAREWORD(key) ; } ; EOF"},
        {"$x += 1", "$ BAREWORD(x) ASSIGN_OP(add) TERM_VALUE(1) ; EOF"},
        {"$x &&= 1", "$ BAREWORD(x) ASSIGN_OP(andassign) TERM_VALUE(1) ; EOF"},
        {"$x //= 1", "$ BAREWORD(x) ASSIGN_OP(dorassign) TERM_VALUE(1) ; EOF"},
        {"$x = 1", "$ BAREWORD(x) ASSIGN_OP TERM_VALUE(1) ; EOF"},
        {"$x == 1", "$ BAREWORD(x) EQ_OP(eq) TERM_VALUE(1) ; EOF"},
        {"$x =~ /a/", "$ BAREWORD(x) BIND_OP(match) PATTERN_OP(match) ( TERM_VALUE(a) ) ; EOF"},
        {"$a <=> $b", "$ BAREWORD(a) EQ_OP(ncmp) $ BAREWORD(b) ; EOF"},
        {"$a lt $b", "$ BAREWORD(a) REL_OP(slt) $ BAREWORD(b) ; EOF"},
        {"a: 1", "LABEL_NAME(a) TERM_VALUE(1) ; EOF"},
        {"foo(1)", "& BAREWORD(foo) ( TERM_VALUE(1) ) ; EOF"},
        {"print $fh \"x\"", "LIST_OP(print) $ BAREWORD(fh) TERM_VALUE(x) ; EOF"},
        {"print $x - 1", "LIST_OP(print) $ BAREWORD(x) ADD_OP(subtract) TERM_VALUE(1) ; EOF"},
        {"print $x eq 1", "LIST_OP(print) $ BAREWORD(x) EQ_OP(seq) TERM_VALUE(1) ; EOF"},
        {"use Foo 1.2;", "KW_USE BAREWORD(1.2) BAREWORD(Foo) ; EOF"},
        {"use Foo;", "KW_USE BAREWORD(null) BAREWORD(Foo) ; EOF"},
        {"use 5.010;", "KW_USE BAREWORD(null) BAREWORD(5.01) ; EOF"},
        {"qw()", "( ) ; EOF"},
        {"qw(a b)", "( TERM_VALUE(list) ) ; EOF"},
        {"\"ab$x\"", "FUNC_LIST_PAREN(stringify) ( TERM_VALUE(ab) ADD_OP(concat) $ BAREWORD(x) ) ; EOF"},
        {"'a\\\\b\\'c'", "TERM_VALUE(a\\b'c) ; EOF"},
        {"\"a\\tb\"", "FUNC_LIST_PAREN(stringify) ( TERM_VALUE(a\tb) ) ; EOF"},
        {"\"@a\"", "FUNC_LIST_PAREN(stringify) ( FUNC_LIST_PAREN(join) ( $ BAREWORD(\") , @ BAREWORD(a) ) ) ; EOF"},
        {"\"\\Lab\\Qx.y\\Ez\\E\"",
         "FUNC_LIST_PAREN(stringify) ( FUNC_LIST_PAREN(lc) ( TERM_VALUE(ab) ADD_OP(concat) "
         "FUNC_LIST_PAREN(quotemeta) ( TERM_VALUE(x.y) ) ADD_OP(concat) TERM_VALUE(z) ) ) ; EOF"},
        {"$#a", "LAST_INDEX_SIGIL BAREWORD(a) ; EOF"},
        {"$#{$r}", "LAST_INDEX_SIGIL { $ BAREWORD(r) ; } ; EOF"},
        {"@x{1}", "@ BAREWORD(x) { TERM_VALUE(1) ; } ; EOF"},
        {"&foo", "& BAREWORD(foo) ; EOF"},
        {"*STDOUT", "* BAREWORD(STDOUT) ; EOF"},
        {"${name}", "$ BAREWORD(name) ; EOF"},
        {"my $y", "KW_MY $ LEXICAL_VAR(pad) ; EOF"},
        {"if ($x) { }", "KW_IF ( $ BAREWORD(x) ) { ; } ; EOF"},
        {"sub f { }", "KW_SUB BAREWORD(f) { ; } ; EOF"},
        {"sub ($) { }", "KW_ANON_SUB TERM_VALUE($) { ; } ; EOF"},
        {"BEGIN { }", "KW_SUB BAREWORD(BEGIN) { ; } ; EOF"},
        {"next LOOP", "LOOP_CONTROL(next) BAREWORD(LOOP) ; EOF"},
        {"Foo->new", "BAREWORD(Foo) DEREF_ARROW METHOD_NAME(new) ; EOF"},
        {"new Foo", "METHOD_NAME(new) BAREWORD(Foo) ; EOF"},
        {"__LINE__", "TERM_VALUE(1) ; EOF"},
        {"__PACKAGE__", "TERM_VALUE(main) ; EOF"},
        {"__END__ junk", "; EOF"},
        {"1 # c\n+2", "TERM_VALUE(1) ADD_OP(add) TERM_VALUE(2) ; EOF"},
        {"=pod\nx\n=cut\n3", "TERM_VALUE(3) ; EOF"},
        {"not($x)", "FUNC_UNARY_PAREN(not) ( $ BAREWORD(x) ) ; EOF"},
        {"$x or $y", "$ BAREWORD(x) LOW_OR(or) $ BAREWORD(y) ; EOF"},
        {"defined $x", "UNARY_OP(defined) $ BAREWORD(x) ; EOF"},
        {"time", "FUNC_NOARGS(time) ; EOF"},
        {"s/a/b/", "PATTERN_OP(subst) ( TERM_VALUE(a) , TERM_VALUE(b) ) ; EOF"},
        {"tr/a-e/x/", "PATTERN_OP(trans) ( TERM_VALUE(abcde) , TERM_VALUE(x) ) ; EOF"},
        {"print <<E;\nabc\nE\n1",
         "LIST_OP(print) FUNC_LIST_PAREN(scalar) ( TERM_VALUE(abc\n) ) ; TERM_VALUE(1) ; EOF"},
        {"<$fh>", "TERM_VALUE(readline) ; EOF"},
        {"<*.c>", "FUNC_LIST_PAREN(glob) ( TERM_VALUE(*.c) ) ; EOF"},
        {"v1.2.3", "TERM_VALUE(\x01\x02\x03) ; EOF"},
    };
    // The source text is streamed into the failure message, as the loop gives no other hint of
    // which row failed.
    for (const auto& c : cases) EXPECT_EQ(lex_joined(c.text), c.tokens) << c.text;
}

TEST_F(Toke, NamedTokensNeverReturnedForPrecedence) {
    // The expression mixes unary minus, power, ||, && and //, operators whose tokens could be
    // confused with the precedence names. describe prints those names without a value, so an exact
    // comparison is enough to catch them.
    for (const std::string& t : lex("1 + -2 * 3 ** 4 || !$x && ($y // 1) ? 2 : 3")) {
        EXPECT_NE(t, "PREC_LOWEST");
        EXPECT_NE(t, "LOW_DOR");
        EXPECT_NE(t, "PREC_NEGATE");
        EXPECT_NE(t, "PREC_PAREN");
        EXPECT_NE(t, "=");
    }
}

TEST_F(Toke, EvalTextIsLexedFromAPrivateCopy) {
    // A here-document is used because its body is taken out of the middle of the text. Were the
    // lexer to work on the caller's SV, the final comparison would see a changed string.
    SV* code = Zarn_newSVpv("print <<E;\nbody\nE\n;", 0);
    Zarn_lex_start(code, nullptr, false);
    EXPECT_NE(ZN_parser->line_buffer, code);
    while (Zarn_yylex()) {
    }
    EXPECT_EQ(text_of(code), "print <<E;\nbody\nE\n;");
    SV* empty = Zarn_newSVpv("", 0);
    Zarn_lex_start(empty, nullptr, false);
    // Even empty text gets the trailing "\n;", so the lexer still has a statement terminator to
    // return before the end.
    EXPECT_EQ(text_of(ZN_parser->line_buffer), "\n;");
}

TEST_F(Toke, DeepBracketsStayInsideTheExpectationArray) {
    // 600 brackets are opened and 301 closed, one of them by a brace that does not match. The
    // nesting goes far beyond 300 levels and 299 remain open at the end, which is why the
    // missing-bracket error is expected.
    std::string text(300, '[');
    text += "}";
    text += std::string(300, '{');
    text += std::string(300, '}');
    // The tokens themselves do not matter; lexing to the end is what grows the nesting and
    // triggers the end-of-input check.
    for (const std::string& t : lex(text.c_str())) (void)t;
    EXPECT_NE(text_of(errors()).find("Missing right curly or square bracket"), std::string::npos);
}

// ---------------------------------------------------------------- program text read from a file
class TokeFile : public Toke {
   protected:
    // Lexes the text as the main program read from a file.
    std::vector<std::string> lex_file(const std::string& text) {
        // mkstemp overwrites the X characters in place, so the path has to be a writable array and
        // not a pointer to a literal.
        char path[] = "/tmp/toke_test_XXXXXX";
        const int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        ZarnIO* handle = ZarnIO_open(path, "r");
        // Removing the name right after opening leaves the data readable through the open handle,
        // and no temporary file stays behind if a later check fails or the process exits.
        unlink(path);
        EXPECT_NE(handle, nullptr);
        // Outside an eval, compile errors are gathered in ZN_errors, where
        // MissingBracketAtEndOfFile looks for them.
        ZN_in_eval = 0;
        // Starts at 0 and not 1 as for eval text, because reading the first line from the file
        // advances the count to 1.
        ZN_compiling.line = 0;
        // The initial buffer is empty, so all text has to arrive through the handle, line by line.
        // This exercises refilling, which eval text never does.
        Zarn_lex_start(Zarn_sv_2mortal(Zarn_newSVpvn("", 0)), handle, true);
        std::vector<std::string> out;
        for (int i = 0; i < 5000; i++) {
            const int t = Zarn_yylex();
            out.push_back(describe(t, ZN_parser->token_value));
            if (t == 0) break;
        }
        return out;
    }
    std::string lex_file_joined(const std::string& text) {
        std::string s;
        for (const std::string& t : lex_file(text)) s += (s.empty() ? "" : " ") + t;
        return s;
    }
};

TEST_F(TokeFile, TokenStreams) {
    // The byte order mark is written as a separate literal because a hex escape takes as many hex
    // digits as follow: joined up, the digit 1 would become part of the last escape. The second
    // semicolon in most rows is the one supplied at end of file, after the one in the source.
    const struct {
        const char* text;
        const char* tokens;
    } cases[] = {
        {"1 # comment\n+ 2;\n", "TERM_VALUE(1) ADD_OP(add) TERM_VALUE(2) ; ; EOF"},
        {"\xEF\xBB\xBF" "1;\n", "TERM_VALUE(1) ; ; EOF"},
        {"=head1 x\n\nanything\n=cut\n2;\n", "TERM_VALUE(2) ; ; EOF"},
        {"print <<E;\nline\nE\n3;\n",
         "LIST_OP(print) FUNC_LIST_PAREN(scalar) ( TERM_VALUE(line\n) ) ; TERM_VALUE(3) ; ; EOF"},
        {"q(a\nb);\n", "TERM_VALUE(a\nb) ; ; EOF"},
        {"1;\n__END__\nnot code\n", "TERM_VALUE(1) ; ; EOF"},
        {"{\n", "{ ; EOF"},
    };
    for (const auto& c : cases) EXPECT_EQ(lex_file_joined(c.text), c.tokens) << c.text;
}

TEST_F(TokeFile, LinesAreCountedAcrossMultiLineConstructs) {
    EXPECT_EQ(lex_file_joined("1;\nq(a\nb\nc);\n__LINE__;\n<<E;\nx\nE\n__LINE__;\n"),
              "TERM_VALUE(1) ; TERM_VALUE(a\nb\nc) ; TERM_VALUE(5) ; FUNC_LIST_PAREN(scalar) ( TERM_VALUE(x\n) ) "
              "; TERM_VALUE(9) ; ; EOF");
}

TEST_F(TokeFile, MissingBracketAtEndOfFile) {
    lex_file("{\n");
    EXPECT_NE(text_of(ZN_errors).find("Missing right curly or square bracket"), std::string::npos);
}

TEST_F(TokeFile, DataSectionTakesTheRestOfTheFile) {
    lex_file("1;\n__END__\nrest\n");
    // Flags of 0 ask for a lookup without creation, so a non-null result shows that lexing __END__
    // made the glob.
    GV* gv = Zarn_gv_fetchpv("main::DATA", 0, SVt_PVIO);
    ASSERT_NE(gv, nullptr);
    ASSERT_NE(GvIOp(gv), nullptr);
    EXPECT_NE(IoIFP(GvIOp(gv)), nullptr);
    // The open handle now belongs to DATA. The parser must let go of it, or two owners would read
    // from and close the same file.
    EXPECT_EQ(ZN_parser->source_handle, nullptr);
}

TEST_F(TokeFile, Utf16SourceIsDecoded) {
    // An explicit length is needed because the text contains NUL bytes: 2 for the mark and 6 for
    // each of the two lines make 14. The literal is split so that the digits do not join the
    // escapes before them.
    const std::string le("\xFF\xFE" "1\0;\0\n\0" "2\0;\0\n\0", 14);
    EXPECT_EQ(lex_file_joined(le), "TERM_VALUE(1) ; TERM_VALUE(2) ; ; EOF");
    // There is no byte order mark here. The zero byte ahead of an ASCII character is what reveals
    // big-endian 16-bit text.
    const std::string be_unmarked("\0" "3\0;\0\n", 6);
    EXPECT_EQ(lex_file_joined(be_unmarked), "TERM_VALUE(3) ; ; EOF");
    // The UTF-32LE mark begins with the same two bytes as the UTF-16LE mark, FF FE, so the two
    // zero bytes after it must be looked at before 16-bit decoding is chosen.
    EXPECT_EXIT(lex_file(std::string("\xFF\xFE\0\0", 4)), failed, "Unsupported script encoding UTF-32LE");
}

TEST_F(Toke, CharacterNameWithoutHandler) {
    lex("\"\\N{FOO}\"");
    // This is a plain substring search, not a regular expression, so the parentheses, braces and
    // dots in the message are literal.
    EXPECT_NE(text_of(errors()).find("Constant(\\N{FOO}) unknown: (possibly a missing \"use charnames ...\")"),
              std::string::npos);
}

// ---------------------------------------------------------------- numbers
TEST_F(Toke, NumberLiterals) {
    // The large values sit on the type boundaries. 9223372036854775807 is 2^63-1 and fits a signed
    // integer, one more needs the unsigned form, and 18446744073709551616, or 2^64, fits neither
    // and becomes floating point. A literal with a fraction or exponent stays floating point even
    // when its value is whole, as 1.5e3 shows.
    const struct {
        const char* text;
        U32 kind;  // SVf_IOK with or without IsUV, or SVf_NOK
        bool is_uv;
        const char* value;
    } cases[] = {
        {"0x_ff", SVf_IOK, false, "255"},
        {"1__000", SVf_IOK, false, "1000"},
        {"0b101", SVf_IOK, false, "5"},
        {"017", SVf_IOK, false, "15"},
        {"0", SVf_IOK, false, "0"},
        {"9223372036854775807", SVf_IOK, false, "9223372036854775807"},
        {"9223372036854775808", SVf_IOK, true, "9223372036854775808"},
        {"0xffff_ffff_ffff_ffff", SVf_IOK, true, "18446744073709551615"},
        {"18446744073709551616", SVf_NOK, false, "1.84467440737096e+19"},
        {"0x10000000000000000", SVf_NOK, false, "1.84467440737096e+19"},
        {"1.5e3", SVf_NOK, false, "1500"},
        {"1.5E3", SVf_NOK, false, "1500"},
        {".5", SVf_NOK, false, "0.5"},
    };
    for (const auto& c : cases) {
        // Zarn_scan_num is called directly, without text in the buffer, but a parser is still set
        // up for it to work with.
        Zarn_lex_start(nullptr, nullptr, false);
        parse_value v;
        char* end = Zarn_scan_num(c.text, &v);
        // The returned pointer must be at the terminator, which proves that the whole literal was
        // consumed, including underscores and exponent.
        EXPECT_EQ(*end, '\0') << c.text;
        ASSERT_NE(v.opval, nullptr);
        SV* sv = cSVOPx(v.opval)->sv;
        EXPECT_TRUE(SvFLAGS(sv) & c.kind) << c.text;
        EXPECT_EQ(SvIsUV(sv), c.is_uv) << c.text;
        EXPECT_EQ(text_of(sv), c.value) << c.text;
    }
}

TEST_F(Toke, IllegalOctalDigitIsACompileErrorAndParsingGoesOn) {
    // The bad digit is recorded as an error, yet a value is still returned and lexing runs on to
    // the end, so later errors in the same text can be reported too.
    EXPECT_EQ(lex_joined("09"), "TERM_VALUE(9) ; EOF");
    EXPECT_NE(text_of(errors()).find("Illegal octal digit '9'"), std::string::npos);
}

TEST_F(Toke, VersionLiterals) {
    SV* sv = Zarn_newSV(0);
    const char text[] = "1.22.333";
    char* end = Zarn_scan_vstring(text, text + sizeof text - 1, sv);
    EXPECT_EQ(*end, '\0');
    EXPECT_TRUE(SvUTF8(sv));
    // The components become characters: 1 is 01, 22 is 16 hex, and 333 is 14D hex, which takes the
    // two UTF-8 bytes C5 8D. A component above 255 is why the string has to be flagged as UTF-8.
    EXPECT_EQ(text_of(sv), "\x01\x16\xC5\x8D");
    // The source spelling is kept as 'V' magic, since the character string alone does not show how
    // the literal was written.
    ASSERT_NE(Zarn_mg_find(sv, 'V'), nullptr);
    EXPECT_EQ(std::string(Zarn_mg_find(sv, 'V')->mg_ptr), "1.22.333");

    const char key[] = "v12 => 1";
    end = Zarn_scan_vstring(key, key + sizeof key - 1, sv);
    // Before => the text is a quoted word, not a version. The scan stops after the 3 bytes of
    // "v12", and the string holds those letters instead of character 12.
    EXPECT_EQ(end, key + 3);
    EXPECT_EQ(text_of(sv), "v12");

    SV* v = Zarn_newSVpvn("\x05\x0a\x01", 3);
    // Each byte after the first counts for a thousandth of the one before: 5 + 10/1000 + 1/1000000
    // = 5.010001.
    EXPECT_DOUBLE_EQ(Zarn_str_to_version(v), 5.010001);
}

// ---------------------------------------------------------------- keywords
TEST_F(Toke, KeywordNumbers) {
    // Both magnitude and sign are pinned, and 0 means not a keyword. "Print" checks that case
    // matters, and the 17-letter word is one longer than getprotobynumber, the longest keyword in
    // the table.
    const struct {
        const char* word;
        I32 key;
    } cases[] = {
        {"x", -250}, {"y", 252}, {"q", 151}, {"s", 174}, {"m", 124}, {"__END__", 5}, {"__FILE__", -1},
        {"elsif", 48}, {"Print", 0}, {"err", 0}, {"print", 147}, {"open", -137}, {"getprotobynumber", -87},
        {"abcdefghijklmnopq", 0}, {"say", 0}, {"break", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Zarn_keyword(c.word, static_cast<I32>(strlen(c.word)), false), c.key) << c.word;
    // With the last argument true, say and break are recognised without any feature hint; with
    // false, as in the table above, they are not.
    EXPECT_EQ(Zarn_keyword("say", 3, true), 175);
    EXPECT_EQ(Zarn_keyword("break", 5, true), -22);
    // The flag admits feature words and not near misses: "elseif" stays an ordinary word beside
    // the real elsif.
    EXPECT_EQ(Zarn_keyword("elseif", 6, true), 0);
}

TEST_F(Toke, FeatureGatedKeywords) {
    // "\010" is Control-H, so this creates the hash %^H and records its glob in ZN_hintgv, where
    // the keyword lookup finds it.
    HV* hints = GvHV(Zarn_gv_add_by_type(ZN_hintgv = Zarn_gv_fetchpv("\010", GV_ADD, SVt_PVHV), SVt_PVHV));
    // The stored value is 0 on purpose: say is still expected to be enabled below, so it is the
    // presence of the key that counts and not its truth.
    hv_store(hints, "feature_say", 11, Zarn_newSViv(0), 0);
    EXPECT_EQ(Zarn_keyword("say", 3, false), 0);  // %^H not in effect
    ZN_hints |= HINT_LOCALIZE_HH_BIT;
    EXPECT_EQ(Zarn_keyword("say", 3, false), 175);
    // The hints are in effect now, but there is no key for given, so one enabled feature does not
    // switch on another.
    EXPECT_EQ(Zarn_keyword("given", 5, false), 0);
}

// ---------------------------------------------------------------- the input buffer
TEST_F(Toke, StuffingConvertsBetweenLatin1AndUtf8) {
    Zarn_lex_start(Zarn_newSVpv("ab", 0), nullptr, false);
    // With the buffer marked as UTF-8, the Latin-1 byte E9 has to go in as the two bytes C3 A9.
    // The second half runs the reverse: two UTF-8 bytes shrink to one in a Latin-1 buffer.
    SvUTF8_on(ZN_parser->line_buffer);
    Zarn_lex_stuff_pvn("\xE9", 1, 0);
    EXPECT_EQ(std::string(ZN_parser->read_pos, 2), "\xC3\xA9");

    Zarn_lex_start(Zarn_newSVpv("ab", 0), nullptr, false);
    Zarn_lex_stuff_pvn("\xC3\xA9", 2, LEX_FLAG_TEXT_UTF8);
    EXPECT_EQ(std::string(ZN_parser->read_pos, 1), "\xE9");
    // Insertion changes the length and may move the string, so the parser's raw end pointer has to
    // be recomputed with it.
    EXPECT_EQ(ZN_parser->buffer_end, SvPVX(ZN_parser->line_buffer) + SvCUR(ZN_parser->line_buffer));
}

TEST_F(Toke, StuffingAWideCharacterIntoLatin1Croaks) {
    Zarn_lex_start(Zarn_newSVpv("ab", 0), nullptr, false);
    // The three bytes encode U+20AC, which is above FF and so has no single-byte form in a buffer
    // that is not UTF-8.
    EXPECT_EXIT(Zarn_lex_stuff_pvn("\xE2\x82\xAC", 3, LEX_FLAG_TEXT_UTF8), failed,
                "Lexing code attempted to stuff non-Latin-1 character into Latin-1 input");
    // Flag bits a function does not know are refused rather than ignored. LEX_FLAG_TEXT_UTF8 is
    // valid for stuffing but not for reading space, so it is an error in the next check.
    EXPECT_EXIT(Zarn_lex_stuff_pvn("x", 1, 4), failed, "Lexing code internal error \\(lex_stuff_pvn\\)");
    EXPECT_EXIT(Zarn_lex_read_space(LEX_FLAG_TEXT_UTF8), failed, "Lexing code internal error \\(lex_read_space\\)");
}

TEST_F(Toke, ReadSpaceCountsLines) {
    Zarn_lex_start(Zarn_newSVpv("  # c\n\tx", 0), nullptr, false);
    Zarn_lex_read_space(0);
    EXPECT_EQ(*ZN_parser->read_pos, 'x');
    // The newline that ends the comment moves the count from 1 to 2; the comment and the tab are
    // skipped without effect on it.
    EXPECT_EQ(ZN_compiling.line, 2u);
    // Eval text is never extended.
    ZN_parser->read_pos = ZN_parser->buffer_end;
    // With the position at the end and no handle to read from, there is nothing to refill from.
    // Peeking then yields -1, which cannot be confused with a character.
    EXPECT_FALSE(Zarn_lex_next_chunk(0));
    EXPECT_EQ(Zarn_lex_peek_unichar(0), -1);
}

TEST_F(Toke, LineDirectives) {
    // A directive gives the number of the line after it. Rows expecting 3 are rejected as
    // directives, because of trailing junk, a missing number or a space before the #, and simply
    // count as lines.
    const struct {
        const char* line;
        U32 next_line;
        const char* file;
    } cases[] = {
        {"# line 200 \"foo\"\n", 200, "foo"},
        {"# line 300\n", 300, "-e"},
        {"#line 7 bar.zs\n", 7, "bar.zs"},
        {"# line 200 \"foo\" junk\n", 3, "-e"},
        {"# line x\n", 3, "-e"},
        {" # line 200\n", 3, "-e"},
    };
    for (const auto& c : cases) {
        ZN_compiling.line = 1;
        SvREFCNT_dec(ZN_compiling.filegv);
        // An accepted directive replaces the file name, so it is restored with its own reference
        // before each row; otherwise "foo" would leak into the rows that expect "-e".
        ZN_compiling.filegv = reinterpret_cast<GV*>(SvREFCNT_inc(Zarn_gv_fetchfile("-e")));
        toke::S_incline(c.line);  // the line after line 1
        toke::S_incline(c.line + std::strlen(c.line));
        EXPECT_EQ(ZN_compiling.line, c.next_line) << c.line;
        EXPECT_STREQ(CopFILE(&ZN_compiling), c.file) << c.line;
    }
}

// ---------------------------------------------------------------- source filters
I32 upper_filter(int idx, SV* buf, int maxlen) {
    // Filters append to buf, so the old length marks where the new text begins and earlier content
    // is left unchanged. The string pointer is fetched after the read, since appending may move
    // the buffer.
    const STRLEN old = SvCUR(buf);
    const I32 r = Zarn_filter_read(idx + 1, buf, maxlen);
    for (char* p = SvPVX(buf) + old; p < SvPVX(buf) + SvCUR(buf); p++)
        if (*p >= 'a' && *p <= 'z') *p -= 32;
    return r;
}
I32 source_filter(int, SV* buf, int) {
    // The count lives for the whole process: one line is delivered on the first call and 0, the
    // end of input, from then on. It never reads from a further filter, so it has to be the last
    // in the chain.
    static int calls = 0;
    if (calls++) return 0;
    Zarn_sv_catpvn_flags(buf, "abc\n", 4, 0);
    return 1;
}
I32 tag_filter(int idx, SV* buf, int maxlen) {
    const I32 r = Zarn_filter_read(idx + 1, buf, maxlen);
    // The tag is added only when upstream delivered something, so the end of input stays an empty
    // buffer with result 0.
    if (r > 0) Zarn_sv_catpvn_flags(buf, "!", 1, 0);
    return r;
}

TEST_F(Toke, FiltersCompose) {
    EXPECT_EQ(Zarn_filter_add(upper_filter, nullptr), nullptr);  // no parser state
    Zarn_lex_start(nullptr, nullptr, true);
    Zarn_filter_add(source_filter, nullptr);
    Zarn_filter_add(upper_filter, nullptr);
    Zarn_filter_add(tag_filter, nullptr);
    SV* buf = Zarn_newSVpvn("", 0);
    // Reading starts at index 0, the filter added last, and each one pulls from idx + 1. The tag
    // filter calls the upper filter, which calls the source: "abc\n" becomes "ABC\n" and then
    // "ABC\n!".
    EXPECT_GT(Zarn_filter_read(0, buf, 0), 0);
    EXPECT_EQ(text_of(buf), "ABC\n!");
    // A deleted filter is passed over.
    AvARRAY(ZN_parser->filters)[0] = &ZN_sv_undef;
    Zarn_sv_setpvn(buf, "", 0);
    // This is the second call to source_filter, which returns 0, and the upper filter passes that
    // on unchanged.
    EXPECT_EQ(Zarn_filter_read(0, buf, 0), 0);
}

TEST_F(Toke, FiltersAreDeletedInReverseOrderOnly) {
    Zarn_lex_start(nullptr, nullptr, true);
    Zarn_filter_add(source_filter, nullptr);
    Zarn_filter_add(upper_filter, nullptr);
    // New filters go to the front of the array, so the removable one at its end is the first
    // added, source_filter. The failing attempt runs in a child process and leaves this chain
    // untouched.
    EXPECT_EXIT(Zarn_filter_del(upper_filter), failed, "filter_del can only delete in reverse order");
    Zarn_filter_del(source_filter);
    // AvFILLp is the highest index, so 0 means that one filter remains.
    EXPECT_EQ(AvFILLp(ZN_parser->filters), 0);
}

TEST_F(Toke, FilterChainOfAnEvalIsInherited) {
    Zarn_lex_start(nullptr, nullptr, true);
    AV* outer = ZN_parser->filters;
    const U32 refs = SvREFCNT(outer);
    Zarn_lex_start(Zarn_newSVpv("1", 0), nullptr, false);
    // With the last argument false, the new parser shares the array of the enclosing one and takes
    // its own reference, so either can be released first. With true, it gets a separate chain.
    EXPECT_EQ(ZN_parser->filters, outer);
    EXPECT_EQ(SvREFCNT(outer), refs + 1);
    Zarn_lex_start(nullptr, nullptr, true);
    EXPECT_NE(ZN_parser->filters, outer);
}

// ---------------------------------------------------------------- quote-like constructs
TEST_F(Toke, DelimitedBodies) {
    // A backslash is dropped when it protects a delimiter and kept otherwise: \/ becomes / between
    // slashes, while \n stays two characters for later processing. Bracket pairs nest, so the
    // inner braces belong to the body, and a backslash may itself be the delimiter.
    const struct {
        const char* text;
        const char* body;
    } cases[] = {
        {"{x{y}z}", "x{y}z"}, {"{x\\}y}", "x}y"}, {"/x\\/y/", "x/y"}, {"/x\\ny/", "x\\ny"},
        {"\\abc\\", "abc"},   {"(a(b)c)", "a(b)c"},
    };
    for (const auto& c : cases) {
        Zarn_lex_start(Zarn_newSVpv(c.text, 0), nullptr, false);
        char* end = toke::S_scan_str(ZN_parser->read_pos, false, false);
        ASSERT_NE(end, nullptr) << c.text;
        EXPECT_EQ(text_of(ZN_parser->quote_text), c.body) << c.text;
    }
}

TEST_F(Toke, EvaluatedReplacementText) {
    // The replacement is wrapped as code, with a second e adding an eval around it. A newline goes
    // in before the closing brace when the code contains a #, as the comment would otherwise
    // swallow that brace. After a bracketed pattern, the replacement may use a different
    // delimiter.
    const struct {
        const char* text;
        const char* replacement;
    } cases[] = {
        {"s/x/1+1/ee", "eval do {1+1}"},
        {"s/x/$y # note/e", "do {$y # note\n}"},
        {"s{a}{b}e", "do {b}"},
        {"s{a}/b/e", "do {b}"},
    };
    for (const auto& c : cases) {
        Zarn_lex_start(Zarn_newSVpv(c.text, 0), nullptr, false);
        // The scan starts past the s, at the opening delimiter.
        toke::S_scan_subst(ZN_parser->read_pos + 1);
        EXPECT_EQ(text_of(ZN_parser->replacement), c.replacement) << c.text;
        EXPECT_TRUE(SvFLAGS(ZN_parser->replacement) & toke::SVf_EVALED_CODE);
        EXPECT_TRUE(cPMOPx(ZN_parser->construct_op)->pmflags & PMf_EVAL);
    }
}

TEST_F(Toke, TransliterationTables) {
    const struct {
        const char* text;
        U8 priv;
        STRLEN entries;
    } cases[] = {
        {"tr/a//c", OPpTRANS_COMPLEMENT, 258},
        {"tr/a//cd", OPpTRANS_COMPLEMENT | OPpTRANS_DELETE, 256},
        {"tr/a/b/s", OPpTRANS_SQUASH, 256},
    };
    for (const auto& c : cases) {
        Zarn_lex_start(Zarn_newSVpv(c.text, 0), nullptr, false);
        toke::S_scan_trans(ZN_parser->read_pos + 2);
        // Bit 0x10 is masked out, so the comparison covers the complement, delete and squash flags
        // alone.
        EXPECT_EQ(ZN_parser->construct_op->op_private & ~0x10, c.priv) << c.text;
        (void)c.entries;
    }
}

TEST_F(Toke, TransliterationRangeErrors) {
    EXPECT_EXIT(lex("tr/e-a//"), failed, "Invalid range \"e-a\" in transliteration operator");
    // In a-c-e, c would be both the end of one range and the start of another, so this is refused
    // rather than interpreted.
    EXPECT_EXIT(lex("tr/a-c-e//"), failed, "Ambiguous range in transliteration operator");
    // An escaped hyphen is an ordinary character and forms no range, even with a character after
    // it.
    EXPECT_EQ(lex_joined("tr/\\-x//"), "PATTERN_OP(trans) ( TERM_VALUE(-x) , TERM_VALUE() ) ; EOF");
}

TEST_F(Toke, UnterminatedConstructs) {
    // The message names the closing delimiter, not the opening one. It is put in double quotes
    // unless it is itself a double quote, as in the next check.
    EXPECT_EXIT(lex("q(abc"), failed, "Can't find string terminator \"\\)\" anywhere before EOF");
    EXPECT_EXIT(lex("\"abc"), failed, "Can't find string terminator '\"' anywhere before EOF");
    EXPECT_EXIT(lex("s/a/b"), failed, "Substitution replacement not terminated");
    // After the assignment a term is expected, so ? opens a pattern here instead of a conditional.
    EXPECT_EXIT(lex("$x = ?a"), failed, "Search pattern not terminated or ternary operator parsed as search");
}

// ---------------------------------------------------------------- errors
TEST_F(Toke, SyntaxErrorContexts) {
    Zarn_lex_start(Zarn_newSVpv("1 +;", 0), nullptr, false);
    // No grammar runs in this test, so the lookahead token is set by hand; 0 makes the message say
    // "at EOF".
    ZN_parser->lookahead = 0;
    Zarn_yyerror("syntax error");
    EXPECT_EQ(text_of(errors()), "syntax error at -e line 1, at EOF\n");

    // The error variable is emptied between parts, so that each comparison sees a single message.
    Zarn_sv_setpvn(errors(), "", 0);
    Zarn_lex_start(Zarn_newSVpv("1 +\001", 0), nullptr, false);
    ZN_parser->lookahead = 1;
    // Without earlier token positions there is no text to quote as "near", and the message falls
    // back to the lookahead character, with control character 1 shown as ^A.
    ZN_parser->prev_token_pos = nullptr;
    ZN_parser->prev_prev_token_pos = nullptr;
    Zarn_yyerror("syntax error");
    EXPECT_EQ(text_of(errors()), "syntax error at -e line 1, next char ^A\n");

    Zarn_sv_setpvn(errors(), "", 0);
    Zarn_lex_start(Zarn_newSVpv("foo bar baz", 0), nullptr, false);
    ZN_parser->lookahead = BAREWORD;
    // Offsets 3 and 7 are the spaces before "bar" and "baz", and 11 is the end of the text. The
    // quoted context starts at the older token and skips the space in front of it, giving "bar
    // baz".
    ZN_parser->prev_prev_token_pos = SvPVX(ZN_parser->line_buffer) + 3;
    ZN_parser->prev_token_pos = SvPVX(ZN_parser->line_buffer) + 7;
    ZN_parser->read_pos = SvPVX(ZN_parser->line_buffer) + 11;
    Zarn_yyerror("syntax error");
    EXPECT_EQ(text_of(errors()), "syntax error at -e line 1, near \"bar baz\"\n");
}

TEST_F(Toke, TenthErrorGivesUp) {
    // The whole block runs in the child process, so its errors do not add to the count in the
    // parent.
    EXPECT_EXIT(
        {
            Zarn_lex_start(Zarn_newSVpv("1", 0), nullptr, false);
            ZN_parser->lookahead = 0;
            for (int i = 0; i < 10; i++) Zarn_yyerror("syntax error");
        },
        failed, "-e has too many errors");
}

TEST_F(Toke, FatalLexerErrors) {
    // The bad byte follows the five characters "$x = ", hence column 6. The pattern is a regular
    // expression inside a C++ string, so a literal backslash takes four.
    EXPECT_EXIT(lex("$x = \001;"), failed,
                "Unrecognized character \\\\x01; marked by <-- HERE after \\$x = <-- HERE near column 6");
    EXPECT_EXIT(lex("sort;"), failed, "sort is now a reserved word");
    EXPECT_EXIT(lex("CORE::nosuch"), failed, "CORE::nosuch is not a keyword");
    EXPECT_EXIT(lex("for my x (1)"), failed, "Missing \\$ on loop variable");
}

TEST_F(Toke, IdentifierLengthLimit) {
    Zarn_lex_start(Zarn_newSVpv("1", 0), nullptr, false);
    char dest[256];
    auto scan = [&](const std::string& text) {
        // S_scan_ident takes mutable pointers, so it gets a private copy. The copy ends with the
        // lambda, which is fine because the result is read from dest.
        std::string copy = text;
        toke::S_scan_ident(copy.data(), copy.data() + copy.size(), dest, sizeof dest, false);
        return std::strlen(dest);
    };
    // In the 256-byte buffer, a name of letters may have 252 characters and one of digits 253.
    // Each limit is checked together with the first length that fails.
    EXPECT_EQ(scan("$" + std::string(252, 'a') + " "), 252u);
    EXPECT_EQ(scan("$" + std::string(253, '1') + " "), 253u);
    EXPECT_EXIT(scan("$" + std::string(253, 'a') + " "), failed, "Identifier too long");
    EXPECT_EXIT(scan("$" + std::string(254, '1') + " "), failed, "Identifier too long");
    // The token buffer keeps its first byte for the sigil.
    EXPECT_EQ(lex((std::string("$") + std::string(251, 'a')).c_str()).size(), 4u);
}

TEST_F(Toke, ForcedTokenQueueIsLastInFirstOut) {
    Zarn_lex_start(Zarn_newSVpv(";", 0), nullptr, false);
    // The comma is pushed first and returned last, so code that forces several tokens has to push
    // them in reverse order.
    toke::force_int(',', 0);
    toke::force_int('(', 0);
    EXPECT_EQ(ZN_parser->lex_state, LS_FORCED);
    EXPECT_EQ(Zarn_yylex(), '(');
    EXPECT_EQ(Zarn_yylex(), ',');
    // The state from before the forcing comes back once the queue is empty, and the expectation is
    // still that of a new statement.
    EXPECT_EQ(ZN_parser->lex_state, LS_CODE);
    EXPECT_EQ(ZN_parser->expectation, EXP_STATEMENT);
}

}  // namespace
