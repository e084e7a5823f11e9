// The op-tree compiler's core: op constructors and list building, threading
// into execution order, release of ops and what they own, context
// propagation and its diagnostics, constant folding, statements and
// conditions, and the grammar automaton.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "value/cv.h"
#include "value/gv.h"
#include "grammar_tables.h"
#include "value/hv.h"
#include "interp/interp.h"
#include "compile/op_internal.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "compile/parser.h"
#include "regex/regexp.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "support.h"
#include "value/sv_conv.h"
#include "compile/toke.h"
#include "base/util.h"

namespace {

// Identity check that SetUp installs for every op type, so a constructor gets back the very op it
// built and folding sees unchanged input.
OP* check_passes(OP* o) { return o; }
// Leaves the argument stack alone and only steps to the successor; it stands in for each op type
// that has no run function of its own below.
OP* run_nothing() { return ZN_op->next; }

// Run functions for the folding tests: just enough arithmetic.
SV* pop_sv() { return *ZN_stack_sp--; }
// The pointer returned by stack_extend is stored before the increment, because growing the stack
// can move it and leave the old pointer stale.
OP* push_sv(SV* sv) {
    ZN_stack_sp = stack_extend(ZN_stack_sp, 1);
    *++ZN_stack_sp = sv;
    return ZN_op->next;
}
OP* run_const() { return push_sv(cSVOPx(ZN_op)->sv); }
// The right operand was pushed last, so it is popped first. Swapping the two would not show in a
// sum but would in run_i_divide, which uses the same order.
OP* run_add() {
    IV right = SvIV(pop_sv()), left = SvIV(pop_sv());
    return push_sv(Zarn_sv_2mortal(Zarn_newSViv(left + right)));
}
OP* run_i_divide() {
    // For 7 / 2 the stack holds 7 then 2, so right becomes 2, left becomes 7 and the result is 3,
    // truncated as C++ integer division does.
    IV right = SvIV(pop_sv()), left = SvIV(pop_sv());
    // Must come before the division, which is undefined in C++ for a zero divisor. The die is also
    // what the 1 / 0 folding case needs in order to give up.
    if (!right) Zarn_die("Illegal division by zero");
    return push_sv(Zarn_sv_2mortal(Zarn_newSViv(left / right)));
}
// Negates as text only: a minus sign is put before whatever string the operand has, so foo gives
// -foo and 5 gives the string -5.
OP* run_negate() {
    SV* sv = pop_sv();
    STRLEN len;
    const char* s = SvPV(sv, len);
    SV* result = Zarn_newSVpvn("-", 1);
    Zarn_sv_catpvn_flags(result, s, len, 0);
    return push_sv(Zarn_sv_2mortal(result));
}
// Each run function returns the op to run next, and ZN_op is updated before the next call because
// the run functions read it. A null successor ends the loop; ZN_op itself must not be null on
// entry.
int run_loop() {
    while ((ZN_op = ZN_op->ppaddr())) {
    }
    return 0;
}

// A check function that hands back a different op.
OP* check_replaces(OP* o) {
    // The op passed in is gone after this, so a caller has to continue with the returned constant
    // and never with its old pointer.
    Zarn_op_free(o);
    return Zarn_newSVOP(OP_CONST, 0, Zarn_newSViv(42));
}

// Fixture that gives each test a small compiler: replaceable check and run tables, a compile-time
// statement, a pad and a parser record. Tests may change these globals freely where SetUp assigns
// them again; other globals, such as ZN_opfreehook, they have to put back themselves.
class OpTest : public ::testing::Test {
protected:
    void SetUp() override {
        zarn_test_interpreter();  // folding runs code under an eval scope: $@ must exist
        zarn_test_stacks();

        // Fills both tables completely before the few real run functions are put in. Run after
        // those assignments, this loop would overwrite them, and it also undoes table changes made
        // by an earlier test.
        for (unsigned t = 0; t < MAXO; ++t) {
            ZN_check[t] = check_passes;
            ZN_ppaddr[t] = run_nothing;
        }
        ZN_ppaddr[OP_CONST] = run_const;
        ZN_ppaddr[OP_ADD] = run_add;
        ZN_ppaddr[OP_I_DIVIDE] = run_i_divide;
        ZN_ppaddr[OP_NEGATE] = run_negate;
        ZN_runops = run_loop;
        // With no mask no op type is refused; the test that needs a mask sets it inside a child
        // process.
        ZN_op_mask = nullptr;
        ZN_hints = 0;
        ZN_dowarn = DOWARN_SWITCH;
        // A fresh, empty string for each test, so a message found in it was queued by that test.
        ZN_errors = Zarn_newSVpvn("", 0);

        ZN_curcop = &ZN_compiling;
        // Has to precede the make_glob calls, which hand this stash to the glob's initialisation.
        stash = ZN_curstash = ZN_defstash;
        ZN_hintgv = make_glob("\010");
        GvHV(ZN_hintgv) = Zarn_newHV();
        ZN_compiling.filegv = make_glob("_<op_test");
        ZN_compiling.warnings = COPWARN_special(COPWARN_STD);
        // An arbitrary but checked number: a statement built without a line of its own takes 7,
        // and tests expect 7 back after a warning has borrowed another line.
        ZN_compiling.line = 7;
        ZN_curcop = &ZN_compiling;
        // Ops that need a pad slot allocate it in the sub being compiled, so that sub must have a
        // pad list; the range test, for one, expects a nonzero slot.
        ZN_compcv = Zarn_newSV_type(SVt_PVCV);
        CvPADLIST(ZN_compcv) = Zarn_pad_new(0);

        // Zeroed memory gives an error count of 0, which matters because a nonzero count
        // suppresses folding and further diagnostics. The lookahead and line fields are set by
        // hand to their markers for nothing pending.
        parser = static_cast<parser_state*>(std::calloc(1, sizeof(parser_state)));
        parser->lookahead = PARSER_NO_LOOKAHEAD;
        parser->statement_line = PARSER_NO_LINE;
        parser->lex_state = LS_CODE;
        ZN_parser = parser;
    }

    // Builds a glob from a C string, so the name ends at the first NUL byte. The fixture's stash
    // must already be set.
    GV* make_glob(const char* name) {
        GV* gv = Zarn_newSV_type(SVt_PVGV);
        Zarn_gv_init(gv, stash, name, std::strlen(name), 0);
        return gv;
    }

    // The new integer is handed to the op, which releases it when it is freed; callers free the op
    // alone.
    static OP* iv_const(IV iv) { return Zarn_newSVOP(OP_CONST, 0, Zarn_newSViv(iv)); }
    static OP* str_const(const char* s) {
        return Zarn_newSVOP(OP_CONST, 0, Zarn_newSVpvn(s, std::strlen(s)));
    }
    // A string constant marked as a bare name. Folding refuses such operands, which makes this a
    // handy filler kid wherever a test needs the op it builds to survive.
    static OP* bareword(const char* s) {
        OP* o = str_const(s);
        o->op_private |= OPpCONST_BARE;
        return o;
    }
    // Reads the first kid of unary, binary, logical and list ops alike; the op must have kids.
    static OP* first(OP* o) { return cUNOPx(o)->first; }
    static SV* const_sv(OP* o) { return cSVOPx(o)->sv; }

    // Stderr of a compile step, with warnings on.
    static std::string warnings_of(const std::function<void()>& step) { return zarn_test_stderr_of(step); }

    // The same record as ZN_parser, so setting its error count or statement line here steers the
    // compiler functions directly.
    parser_state* parser = nullptr;
    HV* stash = nullptr;
};

// Accepts only a normal exit with a nonzero status. The death tests end in exit(0), so a step that
// fails to die is rejected here, and so is a death by signal.
bool exited_nonzero(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

// ============================================================ constructors and lists

TEST_F(OpTest, ConstructorsFillTheHeadFromTheFlagsArgument) {
    // One argument carries two bytes: the low one becomes the op's flags and the high one
    // op_private, hence the shift by 8.
    OP* leaf = Zarn_newOP(OP_PUSHMARK, OPf_SPECIAL | (OPpLVAL_INTRO << 8));
    EXPECT_EQ(OpTYPE(leaf), OP_PUSHMARK);
    EXPECT_EQ(leaf->ppaddr, ZN_ppaddr[OP_PUSHMARK]);
    // The context bits are masked out because the constructor adds scalar context that the
    // argument never asked for.
    EXPECT_EQ(leaf->flags & ~OPf_WANT, OPf_SPECIAL);
    EXPECT_EQ(OpWANT(leaf), OPf_WANT_SCALAR) << "the type always yields a scalar";
    EXPECT_EQ(leaf->op_private, OPpLVAL_INTRO);
    EXPECT_EQ(leaf->next, leaf) << "a leaf is its own start";

    OP* un = Zarn_newUNOP(OP_NOT, 0, nullptr);
    EXPECT_EQ(OpTYPE(first(un)), OP_STUB) << "a missing kid becomes a stub";
    EXPECT_EQ(un->op_private & 1, 1);
    EXPECT_TRUE(un->flags & OPf_KIDS);

    OP* bin = Zarn_newBINOP(OP_SASSIGN, 0, bareword("a"), bareword("b"));
    // For this op the private byte holds the number of kids: 2 here, and 1 for the op below whose
    // second kid is null and whose last pointer therefore stays null.
    EXPECT_EQ(bin->op_private, 2);
    EXPECT_EQ(cBINOPx(bin)->last, first(bin)->sibling);
    OP* half = Zarn_newBINOP(OP_SASSIGN, 0, bareword("a"), nullptr);
    EXPECT_EQ(half->op_private, 1);
    EXPECT_EQ(cBINOPx(half)->last, nullptr);

    for (OP* o : {leaf, un, bin, half}) Zarn_op_free(o);
}

TEST_F(OpTest, ListsCarryALeadingPushmarkAndJoin) {
    OP* a = bareword("a");
    OP* b = bareword("b");
    OP* list = Zarn_newLISTOP(OP_LIST, 0, a, nullptr);
    EXPECT_EQ(OpTYPE(first(list)), OP_PUSHMARK);
    EXPECT_EQ(first(list)->sibling, a);
    EXPECT_EQ(cLISTOPx(list)->last, a);

    // The same pointer comes back, which means the list grew in place: pushmark, a, b. The last
    // pointer has to move along, or a later append would lose b.
    EXPECT_EQ(Zarn_append_elem(OP_LIST, list, b), list);
    EXPECT_EQ(cLISTOPx(list)->last, b);

    OP* c = bareword("c");
    EXPECT_EQ(Zarn_prepend_elem(OP_LIST, c, list), list);
    EXPECT_EQ(first(list)->sibling, c) << "prepending goes after the pushmark";
    EXPECT_EQ(c->sibling, a);

    OP* other = Zarn_newLISTOP(OP_LINESEQ, 0, bareword("d"), nullptr);
    OP* more = Zarn_newLISTOP(OP_LINESEQ, 0, bareword("e"), nullptr);
    // Taken before the join because the kids of more pass to other. From then on e is reached and
    // freed through other, and more is not used again. A line sequence has no pushmark, so its
    // first kid is the real element.
    OP* e = first(more);
    EXPECT_EQ(Zarn_append_list(OP_LINESEQ, other, more), other);
    EXPECT_EQ(cLISTOPx(other)->last, e);

    // With one side null the other is returned as it is, without a new list around it. Both a and
    // b still belong to list, so freeing list once is enough.
    EXPECT_EQ(Zarn_append_elem(OP_LIST, nullptr, b), b);
    EXPECT_EQ(Zarn_prepend_elem(OP_LIST, a, nullptr), a);
    Zarn_op_free(list);
    Zarn_op_free(other);
}

// Parentheses make a list a unit: appending b to (a) gives a new list of pushmark, (a), b rather
// than pushmark, a, b. The new list owns the old one, so only the joined list is freed.
TEST_F(OpTest, ParenthesisedListIsNotExtendedInPlace) {
    OP* list = Zarn_sawparens(Zarn_newLISTOP(OP_LIST, 0, bareword("a"), nullptr));
    OP* joined = Zarn_append_elem(OP_LIST, list, bareword("b"));
    EXPECT_NE(joined, list);
    EXPECT_EQ(first(joined)->sibling, list);
    Zarn_op_free(joined);
}

TEST_F(OpTest, ConvertNullsThePushmarkOfTypesWithoutAMark) {
    OP* o = Zarn_convert(OP_DIE, 0, bareword("x"));
    EXPECT_EQ(OpTYPE(o), OP_DIE);
    EXPECT_TRUE(OpIS_TYPE_OR_NULLED(first(o), OP_PUSHMARK));
    // The missing list argument is null, yet both kids of the slice come out as lists, so code
    // walking a slice can count on two list kids.
    OP* slice = Zarn_newSLICEOP(0, iv_const(1), nullptr);
    EXPECT_EQ(OpTYPE(slice), OP_LSLICE);
    EXPECT_TRUE(OpIS_LIST(first(slice)));
    EXPECT_TRUE(OpIS_LIST(first(slice)->sibling));
    Zarn_op_free(o);
    Zarn_op_free(slice);
}

TEST_F(OpTest, MaskedOpTypeIsRefused) {
    // The mask and the fatal error stay in a child process. The pattern escapes the parentheses
    // and the plus sign because the message is matched as a regular expression.
    EXPECT_EXIT(
        {
            static char mask[MAXO] = {};
            mask[OP_ADD] = 1;
            ZN_op_mask = mask;
            Zarn_newBINOP(OP_ADD, 0, bareword("a"), bareword("b"));
            std::exit(0);
        },
        exited_nonzero, "'addition \\(\\+\\)' trapped by operation mask");
}

// ============================================================ threading and release

TEST_F(OpTest, LinklistThreadsKidsBeforeTheParent) {
    parser->error_count = 1;  // keeps the add from being folded
    OP* left = iv_const(2);
    OP* right = iv_const(3);
    OP* add = Zarn_newBINOP(OP_ADD, 0, left, right);
    parser->error_count = 0;
    // Construction alone leaves the order of execution open. S_linklist then returns the op to
    // start at, giving the chain 2, 3, add.
    EXPECT_EQ(add->next, nullptr);
    EXPECT_EQ(S_linklist(add), left);
    EXPECT_EQ(left->next, right);
    EXPECT_EQ(right->next, add);
    EXPECT_EQ(add->next, left) << "the parent's next holds its subtree's start";
    Zarn_op_free(add);
}

TEST_F(OpTest, SharedRootIsFreedByItsLastOwner) {
    // Static so that the hook, a lambda without captures and hence a plain function pointer, can
    // reach it. It is set to 0 separately so that a repeated run of the test starts afresh.
    static int released;
    released = 0;
    ZN_opfreehook = [](OP*) { ++released; };
    OP* root = Zarn_newUNOP(OP_LEAVESUB, 0, bareword("x"));
    root->op_private |= OPpREFCOUNTED;
    // For a refcounted root targ holds the number of owners. The first free lowers it from 2 to 1
    // and releases nothing; the second releases the whole tree.
    root->targ = 2;
    Zarn_op_free(root);
    EXPECT_EQ(root->targ, 1u);
    EXPECT_EQ(released, 0);
    Zarn_op_free(root);
    EXPECT_EQ(released, 2) << "the root and its kid";
    // SetUp does not reset this hook, so leaving it set would keep it running in later tests.
    ZN_opfreehook = nullptr;
}

TEST_F(OpTest, LateFreedOpKeepsItsRecordUntilReleased) {
    OP* o = bareword("x");
    // With this bit set, freeing releases the op's value but not its memory, which is why o can
    // still be read below. Clearing the bit lets the second free give up the record itself.
    OpTWBIT_set(o, OPtw_LATEFREE, true);
    Zarn_op_free(o);
    EXPECT_TRUE(OpLATEFREED(o));
    EXPECT_EQ(const_sv(o), nullptr) << "what it owns is gone";
    OpTWBIT_set(o, OPtw_LATEFREE, false);
    Zarn_op_free(o);
}

TEST_F(OpTest, NulledStatementStillReleasesWhatItOwns) {
    GV* file = ZN_compiling.filegv;
    RHE* chain = Zarn_refcounted_he_new(nullptr, Zarn_sv_2mortal(Zarn_newSVpvn("k", 1)),
                                        Zarn_sv_2mortal(Zarn_newSViv(1)));
    ZN_compiling.filegv = file;
    ZN_compiling.hints_hash = chain;
    // With neither label nor statement body the result is the statement op itself, not a line
    // sequence around it, so seq and cop are one op.
    OP* seq = Zarn_newSTATEOP(0, nullptr, nullptr);
    OP* cop = seq;
    EXPECT_EQ(OpTYPE(cop), OP_NEXTSTATE);
    // Counted after the op was built, so the number includes the op's own reference to the file
    // glob; freeing the op must bring it down by exactly one.
    const U32 held = SvREFCNT(file);
    EXPECT_EQ(cCOPx(cop)->filegv, file);
    // One reference is held through ZN_compiling and one by the new statement, so 1 is left once
    // the statement is freed.
    EXPECT_EQ(chain->refcounted_he_refcnt, 2u);
    Zarn_op_null(cop);
    // The former type kept in targ is what tells the later free that this null op still owns a
    // statement's file glob and hints chain.
    EXPECT_EQ(cop->targ, static_cast<PADOFFSET>(OP_NEXTSTATE));
    EXPECT_EQ(cCOPx(cop)->line, 7u) << "a nulled statement keeps its line";
    Zarn_op_free(cop);
    EXPECT_EQ(SvREFCNT(file), held - 1);
    EXPECT_EQ(chain->refcounted_he_refcnt, 1u);
    ZN_compiling.hints_hash = nullptr;
}

TEST_F(OpTest, FreeingTheLastMatchClearsIt) {
    OP* match = Zarn_newOP(OP_MATCH, 0);
    // ZN_curpm merely points at the op. If freeing did not clear it, the next use of the last
    // match would read released memory.
    ZN_curpm = cPMOPx(match);
    Zarn_op_free(match);
    EXPECT_EQ(ZN_curpm, nullptr);
}

TEST_F(OpTest, NullingKeepsTheFormerTypeAndKids) {
    OP* o = Zarn_newUNOP(OP_NOT, OPf_SPECIAL, bareword("x"));
    OP* kid = first(o);
    Zarn_op_null(o);
    EXPECT_EQ(OpTYPE(o), OP_NULL);
    EXPECT_EQ(o->targ, static_cast<PADOFFSET>(OP_NOT));
    EXPECT_EQ(o->ppaddr, ZN_ppaddr[OP_NULL]);
    EXPECT_EQ(first(o), kid);
    EXPECT_TRUE(o->flags & OPf_SPECIAL);
    // A careless second nulling would store OP_NULL as the former type, and the knowledge of what
    // the op was would be lost.
    Zarn_op_null(o);
    EXPECT_EQ(o->targ, static_cast<PADOFFSET>(OP_NOT)) << "nulling twice changes nothing";
    Zarn_op_free(o);
}

// ============================================================ constant folding

TEST_F(OpTest, ConstantOperandsFoldIntoOneConstant) {
    // The constructor runs the new op at once: run_const pushes 2 and 3, run_add leaves 5, and a
    // constant holding 5 replaces the tree. The operands must not be used afterwards.
    OP* sum = Zarn_newBINOP(OP_ADD, 0, iv_const(2), iv_const(3));
    ASSERT_EQ(OpTYPE(sum), OP_CONST);
    EXPECT_EQ(SvIV(const_sv(sum)), 5);
    Zarn_op_free(sum);

    // Under this hint the divide is turned into its integer type, whose run function is
    // run_i_divide, so 7 / 2 folds to 3.
    ZN_hints |= HINT_INTEGER;
    OP* quotient = Zarn_newBINOP(OP_DIVIDE, 0, iv_const(7), iv_const(2));
    ASSERT_EQ(OpTYPE(quotient), OP_CONST) << "the integer variant runs";
    EXPECT_EQ(SvIV(const_sv(quotient)), 3);
    Zarn_op_free(quotient);
}

// Two separate effects are checked: the negation survives as an op in spite of its constant
// operand, and the strict mark is taken off the word.
TEST_F(OpTest, NegatedBarewordStaysAStringNegation) {
    ZN_hints |= HINT_INTEGER;
    OP* word = bareword("foo");
    word->op_private |= OPpCONST_STRICT;
    OP* neg = Zarn_newUNOP(OP_NEGATE, 0, word);
    EXPECT_EQ(OpTYPE(neg), OP_NEGATE) << "a bareword operand is not folded";
    EXPECT_FALSE(word->op_private & OPpCONST_STRICT) << "a negated bareword is allowed";
    Zarn_op_free(neg);
}

TEST_F(OpTest, FoldingGivesUpWhereTheCodeMustRunLater) {
    struct Case {
        const char* what;
        OP* (*build)();
        unsigned type;  // type the result keeps
    };
    const Case cases[] = {
        {"a die at fold time",
         [] {
             // The division is retyped to the integer variant before folding is tried. Running it
             // dies, so that variant is what remains in the tree, to die when the program really
             // gets there.
             ZN_hints |= HINT_INTEGER;
             return Zarn_newBINOP(OP_DIVIDE, 0, iv_const(1), iv_const(0));
         },
         OP_I_DIVIDE},
        {"string comparison under the locale hint",
         [] {
             // Under this hint the order of two strings depends on the locale at run time, so a
             // result computed at compile time could be wrong.
             ZN_hints |= HINT_LOCALE;
             return Zarn_newBINOP(OP_SLT, 0, str_const("a"), str_const("b"));
         },
         OP_SLT},
        {"a bareword operand",
         [] { return Zarn_newBINOP(OP_ADD, 0, bareword("a"), iv_const(1)); }, OP_ADD},
        {"a variable operand",
         [] { return Zarn_newBINOP(OP_ADD, 0, Zarn_newOP(OP_PADSV, 0), iv_const(1)); },
         OP_ADD},
    };
    for (const Case& c : cases) {
        // The build functions add hint bits, so each case starts from none; otherwise the integer
        // hint of the first would leak into the following ones.
        ZN_hints = 0;
        // The scope depth is noted before each build, because a fold that is abandoned midway, by
        // a die above all, must still unwind everything it entered.
        const I32 scopes = ZN_scopestack_ix;
        OP* o = c.build();
        EXPECT_EQ(OpTYPE(o), c.type) << c.what;
        EXPECT_EQ(ZN_curcop, &ZN_compiling) << c.what;
        EXPECT_EQ(ZN_scopestack_ix, scopes) << c.what;
        EXPECT_EQ(ZN_warnhook, nullptr) << c.what;
        Zarn_op_free(o);
    }
}

TEST_F(OpTest, CheckFunctionReplacingTheOpStopsFolding) {
    // The operands would fold to 2, so finding 42 shows that the replacement was taken as final.
    // No reset is needed, since SetUp refills the check table.
    ZN_check[OP_ADD] = check_replaces;
    OP* o = Zarn_newBINOP(OP_ADD, 0, iv_const(1), iv_const(1));
    EXPECT_EQ(SvIV(const_sv(o)), 42);
    Zarn_op_free(o);
}

// ============================================================ context

TEST_F(OpTest, ContextIsDecidedOnce) {
    OP* o = Zarn_newUNOP(OP_NOT, 0, bareword("x"));
    // The constructor has already given the op scalar context, so the bits are cleared to make it
    // undecided. The first call then sets list context, and the later scalar call finds it
    // settled.
    o->flags &= static_cast<U8>(~OPf_WANT);
    Zarn_list(o);
    EXPECT_EQ(OpWANT(o), OPf_WANT_LIST);
    Zarn_scalar(o);
    EXPECT_EQ(OpWANT(o), OPf_WANT_LIST);
    Zarn_op_free(o);

    // The context asked of a sequence reaches its last statement alone; the values of the earlier
    // ones are dropped, so they become void.
    OP* seq = Zarn_newLISTOP(OP_LINESEQ, 0, Zarn_newOP(OP_PADAV, 0), Zarn_newOP(OP_PADAV, 0));
    Zarn_list(seq);
    EXPECT_EQ(OpWANT(first(seq)), OPf_WANT_VOID);
    EXPECT_EQ(OpWANT(cLISTOPx(seq)->last), OPf_WANT_LIST);
    Zarn_op_free(seq);
}

TEST_F(OpTest, UselessConstantsInVoidContext) {
    struct Case {
        OP* (*build)();
        const char* warning;  // null: none
    };
    // The numbers 0 and 1 and the string dies pass silently; 2, undef and hello are reported with
    // the value in parentheses. In either case the op ends up nulled.
    const Case cases[] = {
        {[] { return iv_const(1); }, nullptr},
        {[] { return iv_const(0); }, nullptr},
        {[] { return iv_const(2); }, "Useless use of a constant (2) in void context"},
        {[] { return Zarn_newSVOP(OP_CONST, 0, Zarn_newSV(0)); },
         "Useless use of a constant (undef) in void context"},
        {[] { return str_const("dies"); }, nullptr},
        {[] { return str_const("hello"); }, "Useless use of a constant (hello) in void context"},
    };
    for (const Case& c : cases) {
        OP* o = c.build();
        const std::string err = warnings_of([&] { Zarn_scalarvoid(o); });
        if (c.warning)
            EXPECT_NE(err.find(c.warning), std::string::npos) << err;
        else
            EXPECT_EQ(err, "");
        EXPECT_EQ(OpTYPE(o), OP_NULL) << "the constant is nulled";
        Zarn_op_free(o);
    }
}

TEST_F(OpTest, VoidContextRewritesAndWarns) {
    // Nobody reads the old value in void context, so the post-increment can become the cheaper
    // pre-increment. Type and run function have to change together, or the op would still execute
    // as its former type.
    OP* inc = Zarn_newUNOP(OP_POSTINC, 0, Zarn_newOP(OP_PADSV, 0));
    Zarn_scalarvoid(inc);
    EXPECT_EQ(OpTYPE(inc), OP_PREINC);
    EXPECT_EQ(inc->ppaddr, ZN_ppaddr[OP_PREINC]);
    Zarn_op_free(inc);

    OP* negated = Zarn_newUNOP(OP_NOT, 0, Zarn_newOP(OP_MATCH, 0));
    // Context is decided once, so the scalar mark from the constructor must go before void context
    // can take effect.
    negated->flags &= static_cast<U8>(~OPf_WANT);
    const std::string err = warnings_of([&] { Zarn_scalarvoid(negated); });
    EXPECT_NE(err.find("Useless use of negative pattern binding (!~) in void context"),
              std::string::npos)
        << err;
    Zarn_op_free(negated);

    OP* sort = Zarn_newLISTOP(OP_SORT, 0, bareword("a"), nullptr);
    const std::string sorted = warnings_of([&] { Zarn_scalar(sort); });
    EXPECT_NE(sorted.find("Useless use of sort in scalar context"), std::string::npos);
    Zarn_op_free(sort);
}

TEST_F(OpTest, AssignmentOfAConstantInAConditionWarns) {
    // The pending statement line, 3, differs from the current 7, so the test can tell which one
    // the warning reports. The current line is changed only for the warning and must be 7 again
    // afterwards.
    parser->statement_line = 3;
    OP* assign = Zarn_newBINOP(OP_SASSIGN, 0, iv_const(1), Zarn_newOP(OP_PADSV, 0));
    const std::string err = warnings_of([&] { S_scalarboolean(assign); });
    EXPECT_NE(err.find("Found = in conditional, should be == at"), std::string::npos) << err;
    EXPECT_NE(err.find("line 3"), std::string::npos) << err;
    EXPECT_EQ(ZN_curcop->line, 7u) << "the line comes back";
    Zarn_op_free(assign);

    // The first kid is the assigned value. Here it is a variable, so the assignment may be
    // intended and no warning is given.
    OP* copy = Zarn_newBINOP(OP_SASSIGN, 0, Zarn_newOP(OP_PADSV, 0), Zarn_newOP(OP_PADSV, 0));
    EXPECT_EQ(warnings_of([&] { S_scalarboolean(copy); }), "");
    Zarn_op_free(copy);
}

TEST_F(OpTest, LocalMarksPackageVariables) {
    OP* var = Zarn_newUNOP(OP_RV2SV, 0, bareword("x"));
    // Type 0 stands for local. It marks the variable as modified and localised and raises the
    // block scope hint, since the old value must be restored when the block ends.
    Zarn_mod(var, 0);
    EXPECT_TRUE(var->op_private & OPpLVAL_INTRO);
    EXPECT_TRUE(var->flags & OPf_MOD);
    EXPECT_TRUE(ZN_hints & HINT_BLOCK_SCOPE);
    Zarn_op_free(var);

    OP* empty = Zarn_sawparens(Zarn_newNULLLIST());
    Zarn_mod(empty, 0);
    EXPECT_EQ(parser->error_count, 0) << "local () is fine";
    Zarn_op_free(empty);
}

TEST_F(OpTest, ValuesThatCannotBeModifiedAreReported) {
    OP* constant = iv_const(5);
    Zarn_mod(constant, 0);
    EXPECT_EQ(parser->error_count, 1);
    EXPECT_NE(std::strstr(SvPVX(ZN_errors), "Can't modify constant item in local"), nullptr)
        << SvPVX(ZN_errors);
    EXPECT_FALSE(constant->flags & OPf_MOD);
    Zarn_op_free(constant);

    // After an error nothing more is diagnosed.
    OP* negation = Zarn_newUNOP(OP_NOT, 0, Zarn_newOP(OP_PADSV, 0));
    // The count is still 1 from the constant, so this failure is swallowed. After the reset to 0
    // the same op is reported and the count goes from 0 to 1.
    Zarn_mod(negation, OP_PREINC);
    EXPECT_EQ(parser->error_count, 1);
    parser->error_count = 0;
    Zarn_mod(negation, OP_PREINC);
    EXPECT_EQ(parser->error_count, 1);
    // Messages accumulate in ZN_errors, so this searches the text rather than comparing the whole
    // of it.
    EXPECT_NE(std::strstr(SvPVX(ZN_errors), "Can't modify not in preincrement (++)"), nullptr)
        << SvPVX(ZN_errors);
    Zarn_op_free(negation);
}

TEST_F(OpTest, LocalOnALexicalDies) {
    // Unlike the errors above, which are counted so that compiling can go on, this one is fatal
    // and therefore needs a child process.
    EXPECT_EXIT(
        {
            Zarn_mod(Zarn_newOP(OP_PADSV, 0), 0);
            std::exit(0);
        },
        exited_nonzero, "Can't localize lexical variable");
}

TEST_F(OpTest, ReferenceToAParenthesisedArrayStaysFlat) {
    OP* array = Zarn_sawparens(Zarn_newOP(OP_PADAV, 0));
    // Taking references to a parenthesised array yields one per element, so the array must not be
    // marked to return itself, and the number of values is unlimited.
    Zarn_mod(array, OP_REFGEN);
    EXPECT_FALSE(array->flags & OPf_REF);
    EXPECT_EQ(ZN_modcount, RETURN_UNLIMITED_NUMBER);
    Zarn_op_free(array);
}

TEST_F(OpTest, DereferenceMarksTheInnerVariable) {
    OP* inner = Zarn_newOP(OP_PADSV, 0);
    // An array element reached through a scalar. When the element is used as a hash, it must
    // supply a hash and the scalar below it an array, so each level gets its own mark.
    OP* elem = Zarn_newBINOP(OP_AELEM, 0, Zarn_newUNOP(OP_RV2AV, 0, inner), iv_const(0));
    Zarn_doref(elem, OP_RV2HV, true);
    EXPECT_EQ(elem->op_private & OPpDEREF, OPpDEREF_HV);
    EXPECT_EQ(inner->op_private & OPpDEREF, OPpDEREF_AV);
    EXPECT_TRUE(first(elem)->flags & OPf_REF);
    Zarn_op_free(elem);
}

// ============================================================ statements and conditions

TEST_F(OpTest, ConstantConditionKeepsOnlyTheLiveBranch) {
    static int released;
    released = 0;
    OP* live = Zarn_newLISTOP(OP_LEAVE, 0, Zarn_newOP(OP_ENTER, 0), bareword("A"));
    OP* dead = bareword("B");
    // The condition is true, so live is kept under a null op while dead is released with the
    // condition; the pointer dead is invalid from here on.
    OP* o = Zarn_newCONDOP(0, iv_const(1), live, dead);
    EXPECT_EQ(OpTYPE(o), OP_NULL);
    EXPECT_TRUE(o->flags & OPf_SPECIAL) << "a block stays a do-block";
    EXPECT_EQ(first(o), live);
    Zarn_op_free(o);

    OP* call = Zarn_newUNOP(OP_ENTERSUB, OPf_STACKED, bareword("f"));
    // Set only around the construction, so the count covers what the short circuit releases and
    // not the free at the end of the test.
    ZN_opfreehook = [](OP*) { ++released; };
    OP* zero = Zarn_newLOGOP(OP_AND, 0, iv_const(0), call);
    ZN_opfreehook = nullptr;
    ASSERT_EQ(OpTYPE(zero), OP_CONST);
    EXPECT_TRUE(zero->op_private & OPpCONST_SHORTCIRCUIT);
    EXPECT_GT(released, 0) << "the call is freed";
    Zarn_op_free(zero);
}

TEST_F(OpTest, MyInAFalseConditionIsDeprecated) {
    // The private bits go into the high byte of the flags argument, as the constructor expects.
    OP* my = Zarn_newOP(OP_PADSV, OPpLVAL_INTRO << 8);
    std::string err = warnings_of([&] { Zarn_op_free(Zarn_newLOGOP(OP_AND, 0, iv_const(0), my)); });
    EXPECT_NE(err.find("Deprecated use of my() in false conditional"), std::string::npos) << err;

    // The state mark added to the same declaration exempts it from the warning.
    OP* state = Zarn_newOP(OP_PADSV, (OPpLVAL_INTRO | OPpPAD_STATE) << 8);
    err = warnings_of([&] { Zarn_op_free(Zarn_newLOGOP(OP_AND, 0, iv_const(0), state)); });
    EXPECT_EQ(err.find("Deprecated"), std::string::npos) << err;
}

TEST_F(OpTest, NegationsTurnIntoTheOtherOperator) {
    // unless ($a) { ... }: an or over $a.
    OP* a = Zarn_newOP(OP_PADSV, 0);
    // Skipping the body when !$a is false is the same as skipping it when $a is true, so the and
    // becomes an or and the not is nulled. The result is a null op whose first kid is the logical
    // op.
    OP* unless = Zarn_newLOGOP(OP_AND, 0, Zarn_invert(a), Zarn_newOP(OP_PADSV, 0));
    OP* logop = first(unless);
    EXPECT_EQ(OpTYPE(unless), OP_NULL);
    EXPECT_EQ(OpTYPE(logop), OP_OR);
    EXPECT_TRUE(OpIS_TYPE_OR_NULLED(first(logop), OP_NOT));
    EXPECT_EQ(OpTYPE(first(logop)), OP_NULL);
    Zarn_op_free(unless);

    // !$a && !$b: not over an or.
    OP* both = Zarn_newLOGOP(OP_AND, 0, Zarn_newUNOP(OP_NOT, 0, Zarn_newOP(OP_PADSV, 0)),
                             Zarn_newUNOP(OP_NOT, 0, Zarn_newOP(OP_PADSV, 0)));
    // !$a && !$b equals !($a || $b), so two negations shrink to one, placed above the or.
    EXPECT_EQ(OpTYPE(both), OP_NOT);
    EXPECT_EQ(OpTYPE(first(both)), OP_OR);
    Zarn_op_free(both);
}

TEST_F(OpTest, LogicalOpIsThreadedAroundItsBranches) {
    OP* cond = Zarn_newOP(OP_PADSV, 0);
    OP* then = Zarn_newOP(OP_PADSV, 0);
    OP* o = Zarn_newLOGOP(OP_OR, 0, cond, then);
    // Execution runs from cond to the logical op, which either goes on to other or skips it. Both
    // ways meet at o, the null op on top, so then must lead there and not back to the logical op.
    LOGOP* logop = cLOGOPx(first(o));
    EXPECT_EQ(cond->next, logop);
    EXPECT_EQ(logop->other, then);
    EXPECT_EQ(then->next, o);
    Zarn_op_free(o);
}

TEST_F(OpTest, StatementOpRecordsTheCompileState) {
    ZN_hints = 0x200;
    // A pending line of 12 takes precedence over the compile position, 7, and is used up by this
    // one statement, so the next cannot inherit it.
    parser->statement_line = 12;
    OP* seq = Zarn_newSTATEOP(0, Zarn_savepv("L"), bareword("x"));
    ASSERT_EQ(OpTYPE(seq), OP_LINESEQ);
    COP* cop = cCOPx(first(seq));
    EXPECT_EQ(OpTYPE(cop), OP_NEXTSTATE);
    EXPECT_EQ(cop->line, 12u);
    EXPECT_EQ(parser->statement_line, PARSER_NO_LINE);
    EXPECT_EQ(cop->hints, 0x200u);
    EXPECT_TRUE(ZN_hints & HINT_BLOCK_SCOPE) << "a label needs a scope";
    EXPECT_NE(cop->hints_hash, nullptr) << "the label is in the hints chain";
    Zarn_op_free(seq);
}

TEST_F(OpTest, ScopeChoosesEnterLeaveOnlyWhenNeeded) {
    // An unparenthesised statement without scope needs gets a cheap scope, with its statement op
    // nulled. The parenthesised one below gets a full leave whose first kid is the matching enter.
    OP* plain = Zarn_newSTATEOP(0, nullptr, bareword("x"));
    OP* cheap = Zarn_scope(plain);
    EXPECT_EQ(OpTYPE(cheap), OP_SCOPE);
    EXPECT_TRUE(OpIS_TYPE_OR_NULLED(first(cheap), OP_NEXTSTATE));
    EXPECT_EQ(OpTYPE(first(cheap)), OP_NULL);
    Zarn_op_free(cheap);

    OP* full = Zarn_scope(Zarn_sawparens(Zarn_newSTATEOP(0, nullptr, bareword("y"))));
    EXPECT_EQ(OpTYPE(full), OP_LEAVE);
    EXPECT_EQ(OpTYPE(first(full)), OP_ENTER);
    Zarn_op_free(full);
}

TEST_F(OpTest, BlockScopeHintPassesOutward) {
    // The returned floor is the save stack level that block_end must unwind to, so each start has
    // to be paired with an end given that same value.
    const int floor = Zarn_block_start(1);
    ZN_hints |= HINT_BLOCK_SCOPE | HINT_INTEGER;
    OP* body = Zarn_block_end(floor, Zarn_newSTATEOP(0, nullptr, bareword("x")));
    EXPECT_TRUE(body->flags & OPf_PARENS);
    EXPECT_FALSE(ZN_hints & HINT_INTEGER) << "the block's own hints end with it";
    EXPECT_TRUE(ZN_hints & HINT_BLOCK_SCOPE);
    EXPECT_EQ(ZN_savestack_ix, floor);
    Zarn_op_free(body);
}

TEST_F(OpTest, RangeOfConstantsIsLeftForListContext) {
    OP* range = Zarn_newRANGE(0, iv_const(1), iv_const(10));
    // The tree is nested as range, flop, flip, and both bounds being constant puts the line number
    // mark on flop as well as flip.
    OP* flop = first(range);
    OP* flip = first(flop);
    EXPECT_EQ(OpTYPE(flop), OP_FLOP);
    EXPECT_EQ(flip->op_private, OPpFLIP_LINENUM);
    EXPECT_EQ(flop->op_private, OPpFLIP_LINENUM);
    EXPECT_EQ(range->next, nullptr) << "constant bounds: not threaded";
    EXPECT_NE(flip->targ, 0u);
    Zarn_op_free(range);

    // A single varying bound is enough for the range to be threaded at once.
    OP* varying = Zarn_newRANGE(0, iv_const(1), Zarn_newOP(OP_PADSV, 0));
    EXPECT_NE(varying->next, nullptr);
    Zarn_op_free(varying);
}

// ============================================================ the grammar automaton

TEST(GrammarTables, AutomatonHasTheGrammarsShape) {
    using namespace grammar;
    // Terminals are numbered 0 to 92 and nonterminals follow from 93, so with 65 of them the last
    // is 93 + 65 - 1 = 157, the symbol checked at the end.
    EXPECT_EQ(YYNTOKENS, 93);
    EXPECT_EQ(YYNNTS, 65);
    EXPECT_EQ(YYNRULES, 213);
    EXPECT_EQ(YYNSTATES, 425);
    EXPECT_EQ(YYFINAL, 3);
    // The packed table needs an entry at index YYLAST itself, as walk accepts indexes up to and
    // including it.
    EXPECT_EQ(std::size(grammar_packed), static_cast<size_t>(YYLAST + 1));
    EXPECT_STREQ(grammar_symbol_name[93], "$accept");
    EXPECT_STREQ(grammar_symbol_name[94], "program");
    EXPECT_STREQ(grammar_symbol_name[157], "indirect_object");
}

TEST(GrammarTables, TokenCodesMapToTheirTerminals) {
    using namespace grammar;
    struct Case {
        int code, terminal;
    };
    // The last two cases, a letter and a plain equals sign, are no tokens of this grammar and map
    // to 2, the undefined terminal; assignment arrives as ASSIGN_OP.
    const Case cases[] = {
        {0, 0},          {256, 1},         {257, 2},          {'{', 3},       {'}', 4},
        {'[', 5},        {'-', 7},         {'$', 9},          {'&', 13},      {';', 14},
        {BAREWORD, 15},  {LOW_NOT, 68},    {',', 69},         {ASSIGN_OP, 70}, {'?', 71},
        {':', 72},       {DOR_OP, 73},     {BIND_OP, 79},     {'!', 80},      {'~', 81},
        {REF_OP, 82},    {DEREF_ARROW, 89}, {')', 90},        {'(', 91},      {PREC_PAREN, 92},
        {'a', 2},        {'=', 2},
    };
    for (const Case& c : cases) EXPECT_EQ(grammar_token_map[c.code], c.terminal) << c.code;
}

TEST(GrammarTables, ValueKindsSayWhatTheDriverFrees) {
    using namespace grammar;
    // The table is indexed by symbol number, so terminals and nonterminals share it: entries from
    // 93 on belong to nonterminals such as program and block.
    EXPECT_EQ(grammar_value_kind[15], 2);   // BAREWORD
    EXPECT_EQ(grammar_value_kind[26], 3);   // LABEL_NAME
    EXPECT_EQ(grammar_value_kind[69], 1);   // ","
    EXPECT_EQ(grammar_value_kind[3], 0);    // "{"
    EXPECT_EQ(grammar_value_kind[94], 1);   // program
    EXPECT_EQ(grammar_value_kind[95], 2);   // block
}

// Runs the automaton over a sequence of terminals (no actions) and records
// each reduction with the number of terminals consumed so far; false on a
// syntax error.
struct Reduction {
    int rule, consumed;
    bool looked_ahead;  // the state needed the next terminal to decide
};
// A table-driven parser without values. Each round shifts a terminal, reduces by a rule, accepts
// or fails. Reductions are appended to the caller's vector, so it has to be cleared between runs.
bool walk(const std::vector<int>& terminals, std::vector<Reduction>* reductions) {
    using namespace grammar;
    std::vector<int> states{0};
    size_t pos = 0;
    for (;;) {
        const int state = states.back();
        int rule = 0;
        // The state's base plus the terminal is an index into the packed table. Rows of different
        // states overlap there, so grammar_check must confirm that the slot belongs to this
        // terminal; otherwise the default action applies.
        int n = grammar_action_base[state];
        if (n != YYPACT_NINF) {
            // Past the end of the input the end terminal, 0, is supplied again, so the index stays
            // within the vector.
            const int t = pos < terminals.size() ? terminals[pos] : 0;
            n += t;
            if (n >= 0 && n <= YYLAST && grammar_check[n] == t) {
                const int entry = grammar_packed[n];
                if (entry == 0 || entry == YYTABLE_NINF) return false;
                // A positive entry is the state to shift to, a negative one the rule to reduce by:
                // -17 means rule 17. Reaching YYFINAL accepts the input.
                if (entry > 0) {
                    if (entry == YYFINAL) return true;
                    states.push_back(entry);
                    ++pos;
                    continue;
                }
                rule = -entry;
            }
        }
        if (!rule) rule = grammar_default_action[state];
        if (!rule) return false;
        // Drops one state per symbol on the rule's right side. An empty rule drops none, and the
        // start state stays at the bottom for the goto lookup.
        states.resize(states.size() - grammar_rule_length[rule]);
        reductions->push_back({rule, static_cast<int>(pos),
                               grammar_action_base[state] != YYPACT_NINF});
        // Goto tables count nonterminals from 0: symbol 94 has index 94 - 93 = 1.
        const int nt = grammar_rule_lhs[rule] - YYNTOKENS;
        const int below = states.back();
        const int i = grammar_goto_base[nt] + below;
        // The exposed state, not the one that reduced, selects the goto. If the slot is out of
        // range or belongs to another state, the nonterminal's default goto is used.
        states.push_back(i >= 0 && i <= YYLAST && grammar_check[i] == below ? grammar_packed[i]
                                                                              : grammar_default_goto[nt]);
    }
}

std::vector<int> terminals_of(std::initializer_list<int> codes) {
    std::vector<int> out;
    // as the driver maps them: a code beyond the table is the undefined terminal
    for (int c : codes)
        out.push_back(c < static_cast<int>(sizeof grammar::grammar_token_map) ? grammar::grammar_token_map[c] : 2);
    // The end terminal is added here, so callers list only the tokens of the source text.
    out.push_back(0);
    return out;
}

// Position of the first reduction by rule in the order of reductions.
int order_of(const std::vector<Reduction>& rs, int rule) {
    for (size_t i = 0; i < rs.size(); ++i)
        if (rs[i].rule == rule) return static_cast<int>(i);
    return -1;
}

// Terminals consumed when the first reduction by rule happened.
int first_reduction(const std::vector<Reduction>& rs, int rule) {
    for (const Reduction& r : rs)
        if (r.rule == rule) return r.consumed;
    return -1;
}

TEST(GrammarAutomaton, PrecedenceAndAssociativity) {
    std::vector<Reduction> rs;
    const int T = TERM_VALUE;
    // $x = $y = 1: the inner assignment reduces only once the 1 is read.
    ASSERT_TRUE(walk(terminals_of({'$', BAREWORD, ASSIGN_OP, '$', BAREWORD, ASSIGN_OP, T, ';'}), &rs));
    // Seven terminals are read when the first assignment reduces. Grouping to the left would have
    // reduced $x = $y after five.
    EXPECT_EQ(first_reduction(rs, 115), 7);
    rs.clear();
    // 1 + 2 + 3: the first addition reduces when the second + is seen.
    ASSERT_TRUE(walk(terminals_of({T, ADD_OP, T, ADD_OP, T, ';'}), &rs));
    // The first sum is complete after three terminals; grouping to the right would wait until
    // five.
    EXPECT_EQ(first_reduction(rs, 118), 3);
    rs.clear();
    // 2 ** 3 ** 2 is right-associative.
    ASSERT_TRUE(walk(terminals_of({T, POW_OP, T, POW_OP, T, ';'}), &rs));
    // The opposite of the addition: the right-hand power reduces first, after all five terminals,
    // where left grouping would reduce after three.
    EXPECT_EQ(first_reduction(rs, 116), 5);
    rs.clear();
    // -2 ** 2: the power binds first; !$x == $y negates first.
    ASSERT_TRUE(walk(terminals_of({'-', T, POW_OP, T, ';'}), &rs));
    EXPECT_LT(order_of(rs, 116), order_of(rs, 129));
    rs.clear();
    ASSERT_TRUE(walk(terminals_of({'!', '$', BAREWORD, EQ_OP, '$', BAREWORD, ';'}), &rs));
    EXPECT_LT(order_of(rs, 131), order_of(rs, 121));
    rs.clear();
    // $p ? $q : $r ? $s : $t nests to the right.
    ASSERT_TRUE(walk(terminals_of({T, '?', T, ':', T, '?', T, ':', T, ';'}), &rs));
    // The inner conditional ends at the ninth terminal. Nesting to the left would have reduced the
    // first one after five.
    EXPECT_EQ(first_reduction(rs, 152), 9);
    rs.clear();
    // not 1, 2 negates the whole list.
    ASSERT_TRUE(walk(terminals_of({LOW_NOT, T, ',', T, ';'}), &rs));
    // Four terminals, the whole list included, are read before the negation reduces; binding to
    // the first value alone would reduce it after two.
    EXPECT_EQ(first_reduction(rs, 173), 4);
    rs.clear();
    // print $fh[0] subscripts $fh.
    ASSERT_TRUE(walk(terminals_of({LIST_OP, '$', BAREWORD, '[', T, ']', ';'}), &rs));
    EXPECT_NE(first_reduction(rs, 103), -1);
}

TEST(GrammarAutomaton, NonAssociativeChainsAreSyntaxErrors) {
    const int T = TERM_VALUE;
    // Chained comparisons, equalities and ranges, an increment on both sides of a variable, and a
    // code with no terminal of its own.
    const std::vector<std::vector<int>> bad = {
        terminals_of({T, REL_OP, T, REL_OP, T, ';'}),
        terminals_of({T, EQ_OP, T, EQ_OP, T, ';'}),
        terminals_of({T, RANGE_OP, T, RANGE_OP, T, ';'}),
        terminals_of({PRE_INC, '$', BAREWORD, POST_INC, ';'}),
        terminals_of({T, 400, ';'}),
    };
    for (const auto& seq : bad) {
        std::vector<Reduction> rs;
        EXPECT_FALSE(walk(seq, &rs));
    }
}

TEST(GrammarAutomaton, DeclarationsAndBlocksReduceWithoutLookahead) {
    std::vector<Reduction> rs;
    ASSERT_TRUE(walk({0}, &rs)) << "an empty unit is accepted";

    struct Case {
        const char* what;
        std::vector<int> terminals;
        int rule, consumed;
    };
    // Each unit is followed by a further statement, so there is a next terminal to read. The
    // counts end with the unit: sub, name, brace, semicolon and brace make 5.
    const Case cases[] = {
        {"sub NAME BLOCK", terminals_of({KW_SUB, BAREWORD, '{', ';', '}', TERM_VALUE, ';'}), 66, 5},
        {"use", terminals_of({KW_USE, BAREWORD, BAREWORD, ';', TERM_VALUE, ';'}), 82, 4},
        {"package", terminals_of({KW_PACKAGE, BAREWORD, BAREWORD, ';', TERM_VALUE, ';'}), 80, 4},
        {"statement", terminals_of({TERM_VALUE, ';', TERM_VALUE, ';'}), 17, 2},
    };
    for (const Case& c : cases) {
        rs.clear();
        ASSERT_TRUE(walk(c.terminals, &rs)) << c.what;
        const int at = order_of(rs, c.rule);
        ASSERT_NE(at, -1) << c.what;
        EXPECT_EQ(rs[at].consumed, c.consumed) << c.what;
        // A parser that had to peek would already have read the following token before acting on
        // the declaration, too late for the declaration to affect how that token is read.
        EXPECT_FALSE(rs[at].looked_ahead) << c.what;
    }

    // if without else waits for the token after its block.
    rs.clear();
    // The counterpart of the cases above: an else branch may still follow the block, so the state
    // cannot reduce before it sees the next terminal.
    ASSERT_TRUE(walk(terminals_of({KW_IF, '(', TERM_VALUE, ')', '{', ';', '}', TERM_VALUE, ';'}),
                     &rs));
    EXPECT_TRUE(rs[order_of(rs, 27)].looked_ahead);
}

}  // namespace
