// Check functions, sub-call prototypes, pattern and transliteration ops at
// compile time, custom op names, and the peephole optimiser.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "value/cv.h"
#include "value/gv.h"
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

// Every ZN_ppaddr slot points here during these tests, so running a chain steps from op to op
// through next and computes no value. Tests that need a foldable op left in place therefore raise
// parser->error_count before they build it.
OP* run_nothing() { return ZN_op->next; }

// The check function of each op type the tests build.
struct check_entry {
    // Used directly as an index into ZN_check, so it has to be below MAXO, the range SetUp fills
    // with defaults.
    unsigned type;
    Zarn_check_t check;
};
// An op type without a row here keeps Zarn_ck_null and is built unchecked, as OP_ADD, OP_HELEM and
// OP_CONCAT are. A test for the check of another op type needs a row here first, or it will look
// at an op nobody has examined.
const check_entry kChecks[] = {
    {OP_CONST, Zarn_ck_svconst}, {OP_RV2GV, Zarn_ck_rvconst}, {OP_RV2SV, Zarn_ck_rvconst},
    {OP_RV2AV, Zarn_ck_rvconst}, {OP_RV2HV, Zarn_ck_rvconst}, {OP_RV2CV, Zarn_ck_rvconst},
    {OP_REFGEN, Zarn_ck_spair}, {OP_CHOP, Zarn_ck_spair}, {OP_SCHOP, Zarn_ck_null},
    {OP_LC, Zarn_ck_fun}, {OP_LENGTH, Zarn_ck_fun}, {OP_SUBSTR, Zarn_ck_substr},
    {OP_INDEX, Zarn_ck_index}, {OP_PUSH, Zarn_ck_fun}, {OP_UNSHIFT, Zarn_ck_fun},
    {OP_JOIN, Zarn_ck_join}, {OP_CLOSE, Zarn_ck_fun}, {OP_OPEN, Zarn_ck_open},
    {OP_PRINT, Zarn_ck_listiob}, {OP_SHIFT, Zarn_ck_shift}, {OP_POP, Zarn_ck_shift},
    {OP_DELETE, Zarn_ck_delete}, {OP_KEYS, Zarn_ck_each}, {OP_EACH, Zarn_ck_each},
    {OP_BIT_AND, Zarn_ck_bitop}, {OP_BIT_OR, Zarn_ck_bitop}, {OP_FTIS, Zarn_ck_ftst},
    {OP_FTTTY, Zarn_ck_ftst}, {OP_FTFILE, Zarn_ck_ftst}, {OP_FTEWRITE, Zarn_ck_ftst},
    {OP_SELECT, Zarn_ck_select}, {OP_METHOD, Zarn_ck_method}, {OP_EOF, Zarn_ck_eof},
    {OP_ENTERSUB, Zarn_ck_subr}, {OP_SASSIGN, Zarn_ck_sassign}, {OP_SORT, Zarn_ck_sort},
    {OP_GREPSTART, Zarn_ck_grep}, {OP_SPLIT, Zarn_ck_split}, {OP_ENTEREVAL, Zarn_ck_eval},
    {OP_ENTERTRY, Zarn_ck_eval}, {OP_REQUIRE, Zarn_ck_require}, {OP_GLOB, Zarn_ck_glob},
    {OP_MATCH, Zarn_ck_match}, {OP_SUBST, Zarn_ck_match}, {OP_TRANS, Zarn_ck_match},
    {OP_REGCRESET, Zarn_ck_fun}, {OP_REGCMAYBE, Zarn_ck_fun}, {OP_DEFINED, Zarn_ck_defined},
};

// Fixture for building op trees by hand. The op constructors run the check function found in
// ZN_check while they build, so a test inspects the op that is returned, which may differ in type
// from the one asked for: OP_KEYS comes back as OP_AKEYS, OP_SASSIGN as OP_ADD. Queued errors are
// read from ZN_errors, warnings are captured from stderr, and croaks are tried in a child process
// through EXPECT_EXIT.
class CkTest : public ::testing::Test {
public:
    // Runs before each test and sets the globals again, so a test may leave ZN_hints or ZN_errors
    // changed. The order matters: the stacks come first, the stash exists before the first
    // make_glob, and ZN_compcv has its pad before a test adds a lexical. ZN_glob_index and
    // ZN_custom_op_names are not reset here; the tests that depend on them set their own values.
    void SetUp() override {
        zarn_test_stacks();

        // The defaults go in before the kChecks rows; the other way round, this loop would
        // overwrite every real check with Zarn_ck_null.
        for (unsigned t = 0; t < MAXO; ++t) {
            ZN_check[t] = Zarn_ck_null;
            ZN_ppaddr[t] = run_nothing;
        }
        for (const check_entry& e : kChecks) ZN_check[e.type] = e.check;
        ZN_peepp = Zarn_peep;
        ZN_op_mask = nullptr;
        ZN_hints = 0;
        // Together with the COPWARN_STD set below, this is the state in which most tests expect
        // their warnings to reach stderr. The exec test switches the compiling warnings to
        // COPWARN_ALL for itself.
        ZN_dowarn = DOWARN_SWITCH;
        // Starts as an empty string and not as null, because errors() reads its buffer directly
        // and tests compare the result with "".
        ZN_errors = Zarn_newSVpvn("", 0);

        ZN_curcop = &ZN_compiling;
        // One hash serves as the default stash, the current stash and the one make_glob fills, so
        // a name looked up during a check finds the same glob the test made.
        stash = ZN_defstash = ZN_curstash = Zarn_newHV();
        Zarn_hv_name_set(stash, "main", 4, 0);
        // make_glob has already stored this glob under the same key. The added reference is for
        // this second store, which replaces the entry with the very glob it held.
        hv_store(stash, "main::", 6, SvREFCNT_inc(make_glob("main::")), 0);
        // The main:: entry leads back to the stash itself, so a name such as "main::" resolves to
        // the same table. The cycle holds a counted reference of its own.
        GvHV(reinterpret_cast<GV*>(*hv_fetch(stash, "main::", 6, false))) =
            reinterpret_cast<HV*>(SvREFCNT_inc(stash));
        // The name is a single byte, octal 10, which is control-H: the glob of %^H. Its hash is
        // created here because the eval test stores a hint straight into GvHV(ZN_hintgv).
        ZN_hintgv = make_glob("\010");
        GvHV(ZN_hintgv) = Zarn_newHV();
        ZN_defgv = make_glob("_");
        ZN_argvgv = make_glob("ARGV");
        ZN_stdingv = make_glob("STDIN");
        ZN_compiling.filegv = make_glob("_<ck_test");
        ZN_compiling.warnings = COPWARN_special(COPWARN_STD);
        ZN_compiling.line = 3;
        ZN_curcop = &ZN_compiling;
        // The sub being compiled supplies the pad in which lexicals and op targets get their
        // slots, so it must have a padlist before lexical() is called. The shift test also changes
        // its flags to choose between file-level code and a sub body.
        ZN_compcv = Zarn_newSV_type(SVt_PVCV);
        CvPADLIST(ZN_compcv) = Zarn_pad_new(0);

        // Zeroed memory leaves error_count at 0, which keeps constant folding on until a test
        // raises the count.
        parser = static_cast<parser_state*>(std::calloc(1, sizeof(parser_state)));
        parser->lookahead = PARSER_NO_LOOKAHEAD;
        parser->statement_line = PARSER_NO_LINE;
        parser->lex_state = LS_CODE;
        ZN_parser = parser;
    }

    // The glob of that name in main, made when missing.
    GV* make_glob(const char* name) {
        const I32 len = static_cast<I32>(std::strlen(name));
        // An entry that exists but is not yet a full glob is not returned; the code falls through
        // and a new glob takes its place under the key.
        if (SV** svp = hv_fetch(stash, name, len, false))
            if (isGV_with_GP(*svp)) return *svp;
        GV* gv = Zarn_newSV(0);
        Zarn_gv_init(gv, stash, name, std::strlen(name), 0);
        // The stash takes over the one reference made above. Callers get a borrowed pointer, valid
        // as long as the entry stays in the stash, and must take a reference of their own to keep
        // it longer.
        hv_store(stash, name, static_cast<I32>(std::strlen(name)), gv, 0);
        return gv;
    }

    static OP* iv(IV v) { return Zarn_newSVOP(OP_CONST, 0, Zarn_newSViv(v)); }
    // The length comes from strlen, so text with a zero byte would be cut short. The
    // transliteration fixture builds its constants from std::string for that reason.
    static OP* str(const char* s) {
        return Zarn_newSVOP(OP_CONST, 0, Zarn_newSVpvn(s, std::strlen(s)));
    }
    // The flag goes on after the constant's own check has run but before a parent op is built
    // around it. That is early enough, since it is the parent's check that treats a bareword
    // differently from a quoted string.
    static OP* bareword(const char* s) {
        OP* o = str(s);
        o->op_private |= OPpCONST_BARE;
        return o;
    }
    // Only meaningful for an op that has kids. Where a check is supposed to add the kid, tests
    // look at OPf_KIDS before calling this.
    static OP* first(OP* o) { return cUNOPx(o)->first; }
    // For list ops whose first kid is a pushmark: n sibling steps from the mark reach argument n.
    // For push @a, 1 the kids are mark, array, constant, so arg(o, 2) takes two steps and gives
    // the constant. The result is null when there are fewer arguments.
    static OP* arg(OP* o, int n) {  // argument n (from 1) after the mark
        OP* k = first(o);
        while (n-- > 0 && k) k = k->sibling;
        return k;
    }
    // Appends from left to right, so the kids have the order written in the braces. The braces
    // also evaluate their items in that order. An empty list gives null.
    static OP* list(std::initializer_list<OP*> items) {
        OP* l = nullptr;
        for (OP* item : items) l = Zarn_append_elem(OP_LIST, l, item);
        return l;
    }
    // Gives an rv2sv over a gv op, the tree of a package variable before the peephole pass. The
    // glob is made beforehand, so first() of the result holds the glob that make_glob(name)
    // returns.
    OP* scalar_var(const char* name) { return Zarn_newSVREF(Zarn_newGVOP(OP_GV, 0, make_glob(name))); }
    OP* array_var(const char* name) { return Zarn_newAVREF(Zarn_newGVOP(OP_GV, 0, make_glob(name))); }
    OP* hash_var(const char* name) { return Zarn_newHVREF(Zarn_newGVOP(OP_GV, 0, make_glob(name))); }
    // Adds the name to the current pad and points the op's targ at the slot. The op type has to
    // fit the sigil, as in OP_PADAV for "@l". To refer to one variable from several ops, keep the
    // offset and reuse it, as the typed field test does with $spot.
    static OP* lexical(const char* name, unsigned type = OP_PADSV, U32 flags = 0) {
        const PADOFFSET off = Zarn_pad_add_name(name, std::strlen(name), flags, nullptr, nullptr);
        OP* o = Zarn_newOP(static_cast<I32>(type), 0);
        o->targ = off;
        return o;
    }
    static std::string errors() { return SvPVX(ZN_errors); }
    static std::string warnings_of(const std::function<void()>& step) { return zarn_test_stderr_of(step); }
    // A finished chain: threaded, with the root's next cleared.
    static OP* thread(OP* root) {
        // The start op has to be taken before the root's next is cleared. After that the chain
        // ends in null at the root, which is where Zarn_peep and the loop in chain_types stop.
        OP* start = S_linklist(root);
        root->next = nullptr;
        return start;
    }
    // The limit of 64 ends the walk even if a wrong next pointer has made the chain circular, so
    // such a mistake shows up as a failed comparison and not as a hang.
    static std::vector<unsigned> chain_types(OP* start) {
        std::vector<unsigned> types;
        for (OP* o = start; o && types.size() < 64; o = o->next) types.push_back(OpTYPE(o));
        return types;
    }

    // The same object as ZN_parser, kept here so that tests can set error_count.
    parser_state* parser = nullptr;
    HV* stash = nullptr;
};

// Exit predicate for the croak tests. Their statements end in std::exit(0), reached only if
// nothing croaked, so a status of zero means the expected error did not come. A child killed by a
// signal does not pass either.
bool exited_nonzero(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

// ============================================================ argument checking

TEST_F(CkTest, FunctionWithoutArgumentOperatesOnUnderscore) {
    OP* o = Zarn_newOP(OP_LC, 0);
    ASSERT_EQ(OpTYPE(o), OP_LC);
    ASSERT_TRUE(o->flags & OPf_KIDS);
    OP* kid = first(o);
    EXPECT_EQ(OpTYPE(kid), OP_RV2SV);
    // Comparing with ZN_defgv itself shows that the supplied operand is $_ and not just some
    // scalar.
    EXPECT_EQ(cSVOPx(first(kid))->sv, ZN_defgv);
    Zarn_op_free(o);
}

TEST_F(CkTest, ArgumentCountErrorsAreQueued) {
    // The builders are lambdas without captures so that they convert to plain function pointers;
    // the fixture is handed in as a parameter for the one that needs make_glob.
    struct Case {
        const char* what;
        OP* (*build)(CkTest*);
        const char* message;
    };
    // Each row breaks one rule. length takes one scalar and gets two, substr lacks its offset, and
    // index gets a fourth operand after string, substring and position. For join, OPf_STACKED
    // claims that the first item is a handle, which join does not take.
    const Case cases[] = {
        {"scalar function given a list", [](CkTest*) {
             return Zarn_newUNOP(OP_LENGTH, 0, list({iv(1), iv(2)}));
         }, "Too many arguments for length"},
        {"missing operand", [](CkTest*) {
             return Zarn_convert(OP_SUBSTR, 0, str("abc"));
         }, "Not enough arguments for substr"},
        {"surplus scalar operand", [](CkTest*) {
             return Zarn_convert(OP_INDEX, 0, list({str("a"), str("b"), iv(0), iv(1)}));
         }, "Too many arguments for index"},
        {"handle on a function without one", [](CkTest*) {
             return Zarn_convert(OP_JOIN, OPf_STACKED, list({str(","), str("a")}));
         }, "Missing comma after first argument to join or string function"},
        {"readline as a handle", [](CkTest* t) {
             return Zarn_newUNOP(OP_CLOSE, 0, Zarn_newUNOP(OP_READLINE, 0,
                 Zarn_newGVOP(OP_GV, 0, t->make_glob("FH"))));
         }, "Type of arg 1 to close must be HANDLE (not <HANDLE>)"},
    };
    for (const Case& c : cases) {
        // Messages accumulate in ZN_errors, so without this a message from an earlier row could
        // satisfy a later one. A queued error does not stop construction: the op still comes back
        // and has to be freed.
        Zarn_sv_setpvn(ZN_errors, "", 0);
        OP* o = c.build(this);
        EXPECT_NE(errors().find(c.message), std::string::npos) << c.what << ": " << errors();
        Zarn_op_free(o);
    }
}

TEST_F(CkTest, ListOperandTakesAnyNumberOfArguments) {
    OP* o = Zarn_convert(OP_PUSH, 0, list({array_var("a"), iv(1), iv(2), iv(3)}));
    EXPECT_EQ(errors(), "");
    // The low three bits count operand positions and not values. The three numbers all fall under
    // the one list operand, so the count is 2 although four arguments were passed.
    EXPECT_EQ(o->op_private & 0x7, 2) << "the array and the list";
    Zarn_op_free(o);
}

TEST_F(CkTest, BarewordArrayBecomesTheArrayAndLastFollows) {
    OP* o = nullptr;
    const std::string warned = warnings_of([&] {
        // A lone bareword triggers both warnings at once: it has no @, and no values follow it.
        o = Zarn_convert(OP_UNSHIFT, 0, list({bareword("a")}));
    });
    EXPECT_NE(warned.find("Useless use of unshift with no values"), std::string::npos) << warned;
    EXPECT_NE(warned.find("Array @a missing the @ in argument 1 of unshift()"), std::string::npos)
        << warned;
    OP* a = arg(o, 1);
    ASSERT_EQ(OpTYPE(a), OP_RV2AV);
    // The bareword was both the first argument and the last kid. When the array op replaces it,
    // the parent's last pointer must move along, or it would still point at the removed constant
    // and a later append would go wrong.
    EXPECT_EQ(cLISTOPx(o)->last, a) << "the replaced last kid is the list's last";
    EXPECT_TRUE(a->flags & OPf_MOD);
    Zarn_op_free(o);
}

TEST_F(CkTest, BarewordHandleBecomesItsGlob) {
    OP* o = Zarn_newUNOP(OP_CLOSE, 0, bareword("LOG"));
    OP* kid = first(o);
    // The constant is replaced by a bare gv op, unlike print, where the handle sits under an
    // rv2gv.
    ASSERT_EQ(OpTYPE(kid), OP_GV);
    GV* gv = cSVOPx(kid)->sv;
    EXPECT_STREQ(GvNAME(gv), "LOG");
    EXPECT_EQ(errors(), "");
    Zarn_op_free(o);
}

TEST_F(CkTest, HandleCreatedByOpenIsNamedAfterItsContainer) {
    struct Case {
        const char* what;
        OP* (*handle)(CkTest*);
        const char* name;  // null: no name target
    };
    // The name given to the new handle depends on how its container is written. A plain variable
    // gives its own name, an element of a named hash gives "$h{...}", an element reached through a
    // reference gives a general name, and a scalar reached through a reference gives none.
    const Case cases[] = {
        {"lexical", [](CkTest*) { return lexical("$fh"); }, "$fh"},
        {"package scalar", [](CkTest* t) { return t->scalar_var("out"); }, "$out"},
        {"hash element", [](CkTest* t) {
             return Zarn_newBINOP(OP_HELEM, 0, t->hash_var("h"), str("x"));
         }, "$h{...}"},
        {"element through a reference", [](CkTest*) {
             return Zarn_newBINOP(OP_AELEM, 0, Zarn_newAVREF(lexical("$r")), iv(0));
         }, "$__ANONIO__"},
        {"scalar through a reference", [](CkTest*) { return Zarn_newSVREF(lexical("$r")); },
         nullptr},
    };
    for (const Case& c : cases) {
        OP* o = Zarn_convert(OP_OPEN, 0, list({c.handle(this), str("<"), str("f")}));
        OP* h = arg(o, 1);
        ASSERT_EQ(OpTYPE(h), OP_RV2GV) << c.what;
        // OPpDEREF is a mask of several bits. The comparison asks for all of them; a plain truth
        // test would also accept one of the other dereference kinds, such as OPpDEREF_HV.
        EXPECT_EQ(h->op_private & OPpDEREF, OPpDEREF) << c.what;
        if (c.name) {
            // targ is the pad slot holding the name string, and 0 means no slot was set aside. The
            // assertion keeps the next line from reading slot 0.
            ASSERT_NE(h->targ, 0u) << c.what;
            EXPECT_STREQ(SvPVX(ZN_curpad[h->targ]), c.name) << c.what;
        } else {
            EXPECT_EQ(h->targ, 0u) << c.what;
        }
        Zarn_op_free(o);
    }
}

TEST_F(CkTest, PrintTakesAHandleAndDefaultsToUnderscore) {
    OP* plain = Zarn_convert(OP_PRINT, 0, nullptr);
    EXPECT_EQ(OpTYPE(arg(plain, 1)), OP_RV2SV) << "print; prints $_";
    OP* to_fh = Zarn_convert(OP_PRINT, 0, bareword("FH"));
    // The bareword was passed as an ordinary argument; the check recognises it as a handle and
    // sets OPf_STACKED itself.
    EXPECT_TRUE(to_fh->flags & OPf_STACKED);
    ASSERT_EQ(OpTYPE(arg(to_fh, 1)), OP_RV2GV);
    EXPECT_EQ(OpTYPE(first(arg(to_fh, 1))), OP_GV) << "the bareword names the handle";
    EXPECT_EQ(OpTYPE(arg(to_fh, 2)), OP_RV2SV) << "print FH; prints $_";
    // $_ is added after the handle, so last must now point at it and no longer at the handle.
    EXPECT_EQ(cLISTOPx(to_fh)->last, arg(to_fh, 2));
    Zarn_op_free(plain);
    Zarn_op_free(to_fh);
}

// ============================================================ check functions by op type

TEST_F(CkTest, ShiftWithoutArgumentTakesTheProgramOrSubArguments) {
    for (bool in_main : {true, false}) {
        // Set before the op is built, because the check reads the flag. CVf_UNIQUE stands for
        // file-level code, where shift takes from @ARGV; without it shift takes from @_, which
        // lives in the same glob as $_, hence ZN_defgv.
        CvFLAGS(ZN_compcv) = in_main ? CVf_UNIQUE : 0;
        OP* o = Zarn_newOP(OP_SHIFT, 0);
        OP* av = first(o);
        ASSERT_EQ(OpTYPE(av), OP_RV2AV);
        EXPECT_EQ(cSVOPx(first(av))->sv, in_main ? ZN_argvgv : ZN_defgv);
        Zarn_op_free(o);
    }
}

TEST_F(CkTest, DeleteWorksOnTheContainer) {
    OP* h = Zarn_newUNOP(OP_DELETE, 0, Zarn_newBINOP(OP_HELEM, 0, hash_var("h"), str("a")));
    EXPECT_TRUE(OpIS_TYPE_OR_NULLED(first(h), OP_HELEM));
    // The element op is turned into a null op so that the element is not fetched. Its kids remain
    // and give delete the container and the key.
    EXPECT_EQ(OpTYPE(first(h)), OP_NULL);
    EXPECT_FALSE(h->flags & OPf_SPECIAL);
    OP* helem = Zarn_newBINOP(OP_HELEM, 0, hash_var("h"), str("b"));
    // Marked before delete is built around it, since the check copies the local flag from the
    // element to the delete op.
    helem->op_private |= OPpLVAL_INTRO;
    OP* local = Zarn_newUNOP(OP_DELETE, 0, helem);
    EXPECT_TRUE(local->op_private & OPpLVAL_INTRO) << "delete local";
    OP* a = Zarn_newUNOP(OP_DELETE, 0, Zarn_newBINOP(OP_AELEM, 0, array_var("a"), iv(0)));
    // OPf_SPECIAL is how delete tells an array element from a hash element, for which the flag
    // stayed clear above.
    EXPECT_TRUE(a->flags & OPf_SPECIAL);
    for (OP* o : {h, local, a}) Zarn_op_free(o);
    EXPECT_EXIT(
        {
            Zarn_newUNOP(OP_DELETE, 0, scalar_var("x"));
            std::exit(0);
        },
        exited_nonzero, "delete argument is not a HASH or ARRAY element or slice");
}

TEST_F(CkTest, KeysOfAnArrayUsesTheArrayForm) {
    OP* a = Zarn_newUNOP(OP_KEYS, 0, array_var("a"));
    EXPECT_EQ(OpTYPE(a), OP_AKEYS);
    // The run function has to change together with the type; with the type alone changed, the op
    // would still run as the hash form.
    EXPECT_EQ(a->ppaddr, ZN_ppaddr[OP_AKEYS]);
    OP* s = Zarn_newUNOP(OP_KEYS, 0, scalar_var("x"));
    EXPECT_NE(errors().find("Type of arg 1 to keys must be hash or array (not scalar dereference)"),
              std::string::npos)
        << errors();
    Zarn_op_free(a);
    Zarn_op_free(s);
}

TEST_F(CkTest, ChopOfOneScalarBecomesTheScalarForm) {
    OP* one = Zarn_newUNOP(OP_CHOP, 0, scalar_var("x"));
    EXPECT_EQ(OpTYPE(one), OP_SCHOP);
    OP* two = Zarn_newUNOP(OP_CHOP, 0, list({scalar_var("x"), scalar_var("y")}));
    EXPECT_EQ(OpTYPE(two), OP_CHOP);
    // An array is a single operand but may hold many elements, so it keeps the list form.
    OP* arr = Zarn_newUNOP(OP_CHOP, 0, array_var("a"));
    EXPECT_EQ(OpTYPE(arr), OP_CHOP);
    for (OP* o : {one, two, arr}) Zarn_op_free(o);
}

TEST_F(CkTest, BitwiseOperatorOverAComparisonWarnsAboutPrecedence) {
    struct Case {
        bool parens;
        bool warns;
    };
    // Without parentheses, 1 & $x == 2 means 1 & ($x == 2), since == binds tighter; that is the
    // case worth a warning. Written parentheses show that this grouping was meant.
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        OP* o = nullptr;
        const std::string warned = warnings_of([&] {
            OP* cmp = Zarn_newBINOP(OP_EQ, 0, scalar_var("x"), iv(2));
            // Has to be set before the outer op is built, because the check of & looks at the
            // operand's flags during construction.
            if (c.parens) cmp->flags |= OPf_PARENS;
            o = Zarn_newBINOP(OP_BIT_AND, 0, iv(1), cmp);
        });
        EXPECT_EQ(warned.find("Possible precedence problem on bitwise & operator") !=
                      std::string::npos,
                  c.warns)
            << warned;
        Zarn_op_free(o);
    }
}

TEST_F(CkTest, FileTestsFindTheirOperand) {
    OP* e = Zarn_newOP(OP_FTIS, 0);
    ASSERT_TRUE(e->flags & OPf_KIDS);
    EXPECT_EQ(OpTYPE(first(e)), OP_RV2SV) << "-e tests $_";
    OP* t = Zarn_newOP(OP_FTTTY, 0);
    // With OPf_REF the op holds the glob itself instead of having a kid, which is why it is read
    // through cSVOPx here and for the bareword below.
    EXPECT_TRUE(t->flags & OPf_REF);
    EXPECT_EQ(cSVOPx(t)->sv, ZN_stdingv) << "-t tests STDIN";
    OP* fh = Zarn_newUNOP(OP_FTIS, 0, bareword("FH"));
    EXPECT_TRUE(fh->flags & OPf_REF);
    EXPECT_STREQ(GvNAME(static_cast<GV*>(cSVOPx(fh)->sv)), "FH");
    // Models -f -w $f. The outer test works on the result of the inner one and carries the stacked
    // mark; the inner one has a plain operand and does not.
    OP* stacked = Zarn_newUNOP(OP_FTFILE, 0, Zarn_newUNOP(OP_FTEWRITE, 0, scalar_var("f")));
    EXPECT_TRUE(stacked->op_private & OPpFT_STACKED);
    EXPECT_FALSE(first(stacked)->op_private & OPpFT_STACKED);
    for (OP* o : {e, t, fh, stacked}) Zarn_op_free(o);
}

TEST_F(CkTest, NamesUnderStrictRefs) {
    // The check reads the hints in force while the op is built, so they are set first.
    ZN_hints = HINT_STRICT_REFS;
    OP* stash_ref = Zarn_newUNOP(OP_RV2HV, 0, str("main::"));
    EXPECT_FALSE(stash_ref->op_private & HINT_STRICT_REFS) << "a symbol table name is allowed";
    EXPECT_EQ(OpTYPE(first(stash_ref)), OP_GV) << "a known name becomes its glob";
    Zarn_op_free(stash_ref);
    // EXPECT_EXIT treats the expected text as a regular expression, so the parentheses of the
    // message are escaped. Tests that use find() compare plain text.
    EXPECT_EXIT(
        {
            Zarn_newUNOP(OP_RV2AV, 0, bareword("list"));
            std::exit(0);
        },
        exited_nonzero,
        "Can't use bareword \\(\"list\"\\) as an ARRAY ref while \"strict refs\" in use");
}

TEST_F(CkTest, SelectWithFourArgumentsIsTheSystemCall) {
    parser->error_count = 1;  // keeps the call from being folded
    OP* o = Zarn_convert(OP_SELECT, 0, list({iv(0), iv(0), iv(0), iv(1)}));
    // The number of arguments decides: four of them make it the system call, which is an op type
    // of its own.
    EXPECT_EQ(OpTYPE(o), OP_SSELECT);
    parser->error_count = 0;
    Zarn_op_free(o);
}

TEST_F(CkTest, ConstantMethodNameIsShared) {
    OP* named = Zarn_newUNOP(OP_METHOD, 0, str("speak"));
    ASSERT_EQ(OpTYPE(named), OP_METHOD_NAMED);
    SV* name = cSVOPx(named)->sv;
    // Read-only together with fake marks a string from the shared key table, so the name can be
    // used for method lookups without being hashed again.
    EXPECT_TRUE(SvREADONLY(name) && SvFAKE(name));
    EXPECT_STREQ(SvPVX(name), "speak");
    // A name with a package in it stays an ordinary method op and is not turned into the named
    // form.
    OP* qualified = Zarn_newUNOP(OP_METHOD, 0, str("Dog::speak"));
    EXPECT_EQ(OpTYPE(qualified), OP_METHOD);
    Zarn_op_free(named);
    Zarn_op_free(qualified);
}

TEST_F(CkTest, EofWithEmptyParenthesesTestsArgv) {
    // A stub is the op for empty parentheses. It separates eof(), which tests ARGV, from plain
    // eof, built below without any kid.
    OP* o = Zarn_newUNOP(OP_EOF, 0, Zarn_newOP(OP_STUB, 0));
    EXPECT_TRUE(o->flags & OPf_SPECIAL);
    EXPECT_EQ(cSVOPx(first(o))->sv, ZN_argvgv);
    OP* bare = Zarn_newOP(OP_EOF, 0);
    EXPECT_FALSE(bare->flags & OPf_KIDS) << "eof without parentheses is left to the run time";
    Zarn_op_free(o);
    Zarn_op_free(bare);
}

TEST_F(CkTest, DefinedOfAnAggregateIsDeprecated) {
    OP* o = nullptr;
    const std::string warned =
        warnings_of([&] { o = Zarn_newUNOP(OP_DEFINED, 0, hash_var("h")); });
    EXPECT_NE(warned.find("defined(%hash) is deprecated"), std::string::npos) << warned;
    EXPECT_NE(warned.find("(Maybe you should just omit the defined()?)"), std::string::npos);
    Zarn_op_free(o);
}

TEST_F(CkTest, CustomOpsAreNamedByTheirRunFunction) {
    OP* o = Zarn_newOP(OP_CUSTOM, 0);
    EXPECT_STREQ(Zarn_custom_op_name(o), "custom");
    EXPECT_STREQ(Zarn_custom_op_desc(o), "unknown custom operator");
    ZN_custom_op_names = Zarn_newHV();
    // Names are looked up by the address of the run function written as a decimal string, so the
    // number is turned into text before it serves as the key. Since SetUp gives all op types
    // run_nothing, that is the address registered here.
    SV* key = Zarn_sv_2mortal(Zarn_newSViv(static_cast<IV>(reinterpret_cast<uintptr_t>(o->ppaddr))));
    STRLEN len;
    const char* text = SvPV(key, len);
    hv_store(ZN_custom_op_names, text, static_cast<I32>(len), Zarn_newSVpvn("myop", 4), 0);
    EXPECT_STREQ(OP_NAME(o), "myop");
    EXPECT_STREQ(OP_DESC(o), "unknown custom operator") << "no description registered";
    Zarn_op_free(o);
}

// ============================================================ sub call prototypes

class CkSubTest : public CkTest {
protected:
    // Defines main::f with the prototype proto (null: none).
    GV* define_f(const char* proto) {
        GV* gv = make_glob("f");
        // A second call finds the same glob and keeps its CV, so the cases of a table change the
        // prototype of one sub instead of piling up subs.
        if (!GvCV(gv)) {
            CV* cv = Zarn_newSV_type(SVt_PVCV);
            GvCV(gv) = cv;
            CvGV(cv) = gv;
        }
        // The prototype is the string value of the CV itself. Having no prototype is shown by the
        // string flag being off, which differs from an empty prototype, one that allows no
        // arguments.
        if (proto)
            Zarn_sv_setpvn(GvCV(gv), proto, std::strlen(proto));
        else
            SvPOK_off(GvCV(gv));
        return gv;
    }
    // A call of main::f with the arguments.
    OP* call(const char* proto, const std::vector<OP*>& args, bool amper = false) {
        GV* gv = define_f(proto);
        OP* cvop = Zarn_newUNOP(OP_RV2CV, 0, Zarn_newGVOP(OP_GV, 0, gv));
        // Set before the entersub op is built, because its check looks at this flag to decide
        // whether the prototype applies.
        if (amper) cvop->op_private |= OPpENTERSUB_AMPER;
        OP* l = nullptr;
        for (OP* a : args) l = Zarn_append_elem(OP_LIST, l, a);
        // The callee goes in as the last item, after the arguments. In a call with n arguments it
        // is therefore found at call_arg(o, n + 1).
        return Zarn_newUNOP(OP_ENTERSUB, OPf_STACKED, Zarn_append_elem(OP_LIST, l, cvop));
    }
    // Argument n (from 1) of a call.
    static OP* call_arg(OP* o, int n) {
        // The arguments hang one level down: the call's first kid is a list op whose own first kid
        // is the mark. The walk starts at that mark, so n steps reach argument n.
        OP* k = first(first(o));
        while (n-- > 0 && k) k = k->sibling;
        return k;
    }
};

TEST_F(CkSubTest, ArgumentsAreCheckedAgainstThePrototype) {
    struct Case {
        const char* proto;
        int nargs;
        const char* kind;     // "array", "scalar", or "" for constants
        const char* message;  // expected error, "" for none
    };
    // A backslash asks for a real variable of the given kind and passes a reference to it;
    // brackets allow any of several kinds. A semicolon ends the required arguments: "$;$" accepts
    // two but not three, and "$;" accepts no more than "$" does. "@" takes whatever is left, so
    // four arguments are fine.
    const Case cases[] = {
        {"\\@", 1, "array", ""},
        {"\\@", 1, "scalar", "Type of arg 1 to main::f must be array (not scalar dereference)"},
        {"\\[$@%]", 1, "", "Type of arg 1 to main::f must be one of [$@%] (not constant item)"},
        {"\\[$@%]", 1, "array", ""},
        {"&@", 2, "", "Type of arg 1 to main::f must be block or sub {} (not constant item)"},
        {"$;$", 2, "", ""},
        {"$;$", 3, "", "Too many arguments for main::f"},
        {"$$", 1, "", "Not enough arguments for main::f"},
        {"$;", 2, "", "Too many arguments for main::f"},
        {"@", 4, "", ""},
    };
    for (const Case& c : cases) {
        Zarn_sv_setpvn(ZN_errors, "", 0);
        std::vector<OP*> args;
        for (int i = 0; i < c.nargs; i++) {
            if (!std::strcmp(c.kind, "array"))
                args.push_back(array_var("a"));
            else if (!std::strcmp(c.kind, "scalar"))
                args.push_back(scalar_var("x"));
            else
                args.push_back(iv(i + 1));
        }
        OP* o = call(c.proto, args);
        if (*c.message)
            EXPECT_NE(errors().find(c.message), std::string::npos)
                << c.proto << " with " << c.nargs << ": " << errors();
        else
            EXPECT_EQ(errors(), "") << c.proto;
        // Looks only at reference prototypes that were accepted. The array must now sit under a
        // reference-taking op, and either type will do, whether live or nulled.
        if (c.proto[0] == '\\' && !*c.message) {
            EXPECT_TRUE(OpIS_TYPE_OR_NULLED(call_arg(o, 1), OP_SREFGEN) ||
                        OpIS_TYPE_OR_NULLED(call_arg(o, 1), OP_REFGEN))
                << c.proto << ": the array is passed by reference";
        }
        Zarn_op_free(o);
    }
}

TEST_F(CkSubTest, UnderscorePrototypeSuppliesUnderscore) {
    OP* o = call("_", {});
    EXPECT_EQ(errors(), "");
    ASSERT_NE(call_arg(o, 1), nullptr);
    EXPECT_EQ(OpTYPE(call_arg(o, 1)), OP_RV2SV);
    // The callee comes directly after the supplied $_, which shows that exactly one argument was
    // added.
    EXPECT_TRUE(OpIS_TYPE_OR_NULLED(call_arg(o, 2), OP_RV2CV));
    Zarn_op_free(o);
}

TEST_F(CkSubTest, AmpersandCallIgnoresThePrototype) {
    // Three arguments against a prototype of one would queue an error in a normal call. The & form
    // turns the check off but still passes its own argument list, hence OPpENTERSUB_HASTARG.
    OP* o = call("$", {iv(1), iv(2), iv(3)}, true);
    EXPECT_EQ(errors(), "");
    EXPECT_TRUE(o->op_private & OPpENTERSUB_AMPER);
    EXPECT_TRUE(o->op_private & OPpENTERSUB_HASTARG);
    Zarn_op_free(o);
}

TEST_F(CkSubTest, SubNotYetDefinedIsMarkedEarly) {
    // This glob has no CV at all, unlike f, which define_f always gives one. The gv op is kept in
    // a variable because the mark is set on it and not on the call.
    GV* gv = make_glob("later");
    OP* gvop = Zarn_newGVOP(OP_GV, 0, gv);
    OP* o = Zarn_newUNOP(OP_ENTERSUB, OPf_STACKED,
                         Zarn_append_elem(OP_LIST, iv(1), Zarn_newUNOP(OP_RV2CV, 0, gvop)));
    EXPECT_TRUE(gvop->op_private & OPpEARLY_CV);
    Zarn_op_free(o);
}

TEST_F(CkSubTest, MalformedPrototypeCroaks) {
    EXPECT_EXIT(
        {
            call("$_$", {iv(1), iv(2)});
            std::exit(0);
        },
        exited_nonzero, "Malformed prototype for main::f: \\$_\\$");
}

// ============================================================ restructuring checks

TEST_F(CkTest, AssignmentToALexicalIsFoldedIntoTheValue) {
    parser->error_count = 1;  // keeps the add from being folded
    OP* target = lexical("$x");
    // Read now because the assignment op and its lexical operand are folded away when the tree is
    // built, after which target must not be used.
    const PADOFFSET slot = target->targ;
    OP* o = Zarn_newBINOP(OP_SASSIGN, 0, Zarn_newBINOP(OP_ADD, 0, scalar_var("a"), scalar_var("b")),
                          target);
    // The add itself comes back and writes straight into the slot of $x, so neither an assignment
    // nor a separate temporary is needed.
    EXPECT_EQ(OpTYPE(o), OP_ADD);
    EXPECT_TRUE(o->op_private & OPpTARGET_MY);
    EXPECT_EQ(o->targ, slot);
    Zarn_op_free(o);

    OP* my = lexical("$y");
    // With my, the pad op has work of its own at run time, introducing the variable, so it cannot
    // be dropped.
    my->op_private |= OPpLVAL_INTRO;
    OP* kept = Zarn_newBINOP(OP_SASSIGN, 0,
                             Zarn_newBINOP(OP_ADD, 0, scalar_var("a"), scalar_var("b")), my);
    EXPECT_EQ(OpTYPE(kept), OP_SASSIGN) << "my $y = ... keeps the assignment";
    parser->error_count = 0;
    Zarn_op_free(kept);
}

TEST_F(CkTest, PlainSortBlocksBecomeFlags) {
    struct Case {
        const char* left;
        const char* right;
        unsigned cmp;
        U8 flags;        // expected sort flags; 0xFF: the block stays
    };
    // The operand order gives the direction: $a <=> $b is ascending, $b <=> $a descending. The
    // operator adds the numeric or integer flag, and a string comparison adds none. $a <=> $a does
    // not compare the two elements, so that block must go on running as code.
    const Case cases[] = {
        {"a", "b", OP_NCMP, OPpSORT_NUMERIC},
        {"b", "a", OP_NCMP, OPpSORT_NUMERIC | OPpSORT_DESCEND},
        {"b", "a", OP_SCMP, OPpSORT_DESCEND},
        {"a", "b", OP_I_NCMP, OPpSORT_NUMERIC | OPpSORT_INTEGER},
        {"a", "a", OP_NCMP, 0xFF},
    };
    for (const Case& c : cases) {
        // Raised only while the comparison is built, then put back to 0 so that the sort op itself
        // is checked under normal conditions.
        parser->error_count = 1;  // no folding of the comparison
        OP* cmp = Zarn_newBINOP(static_cast<I32>(c.cmp), 0, scalar_var(c.left), scalar_var(c.right));
        parser->error_count = 0;
        // Reproduces the shape the check looks for: a null op over a scope holding only the
        // comparison.
        OP* block = Zarn_newLISTOP(OP_SCOPE, 0, cmp, nullptr);
        OP* wrapper = Zarn_newUNOP(OP_NULL, 0, block);
        OP* o = Zarn_convert(OP_SORT, OPf_STACKED, list({wrapper, array_var("x")}));
        if (c.flags == 0xFF) {
            EXPECT_TRUE(o->flags & OPf_STACKED) << c.left << c.right;
        } else {
            EXPECT_FALSE(o->flags & OPf_STACKED) << c.left << c.right;
            EXPECT_EQ(o->op_private, c.flags) << c.left << c.right;
            EXPECT_EQ(OpTYPE(arg(o, 1)), OP_RV2AV) << "the block is gone";
        }
        Zarn_op_free(o);
    }
}

TEST_F(CkTest, GrepBuildsItsLoopOp) {
    // The expression comes first and the list after it. The result is the outer grepwhile op, with
    // the grepstart as its first kid.
    OP* o = Zarn_convert(OP_GREPSTART, 0, list({scalar_var("ok"), array_var("list")}));
    ASSERT_EQ(OpTYPE(o), OP_GREPWHILE);
    OP* start = cLOGOPx(o)->first;
    EXPECT_EQ(OpTYPE(start), OP_GREPSTART);
    EXPECT_NE(o->targ, 0u) << "a temporary stands in for $_";
    // other leads to the first op to run of the expression, and for $ok that is its gv op.
    EXPECT_TRUE(OpTYPE(cLOGOPx(o)->other) == OP_GV) << "the expression runs per element";
    Zarn_op_free(o);
    OP* bare = Zarn_convert(OP_GREPSTART, 0, list({scalar_var("ok")}));
    EXPECT_NE(errors().find("Not enough arguments for grep"), std::string::npos) << errors();
    Zarn_op_free(bare);
}

TEST_F(CkTest, SplitSuppliesItsDefaults) {
    OP* o = nullptr;
    const std::string warned = warnings_of([&] { o = Zarn_convert(OP_SPLIT, 0, nullptr); });
    // split has no pushmark: its first kid is the pattern op itself. The string and the limit are
    // therefore reached through sibling and not through arg().
    ASSERT_EQ(OpTYPE(first(o)), OP_PUSHRE);
    EXPECT_NE(cPMOPx(first(o))->pmpattern, nullptr) << "split ' ' compiled at once";
    OP* string = first(o)->sibling;
    ASSERT_NE(string, nullptr);
    EXPECT_EQ(OpTYPE(string), OP_RV2SV);
    OP* limit = string->sibling;
    ASSERT_EQ(OpTYPE(limit), OP_CONST);
    EXPECT_EQ(SvIV(cSVOPx(limit)->sv), 0);
    EXPECT_EQ(cLISTOPx(o)->last, limit);
    Zarn_op_free(o);

    OP* pattern = Zarn_newPMOP(OP_MATCH, 0);
    cPMOPx(pattern)->pmflags |= PMf_GLOBAL;
    OP* many = nullptr;
    const std::string g = warnings_of([&] {
        // Pattern, string and limit fill all the places split has; the constant 3 is the one too
        // many. The /g flag was put on the pattern beforehand so that this one call yields both
        // the warning and the error.
        many = Zarn_convert(OP_SPLIT, 0, list({pattern, scalar_var("s"), iv(2), iv(3)}));
    });
    EXPECT_NE(g.find("Use of /g modifier is meaningless in split"), std::string::npos) << g;
    EXPECT_NE(errors().find("Too many arguments for split"), std::string::npos) << errors();
    Zarn_op_free(many);
}

TEST_F(CkTest, EvalFormsAndTheirHints) {
    // The check turns the tree around: the op returned is the leavetry, with the entertry as its
    // first kid and the entertry's other pointing back at it.
    OP* block = Zarn_newUNOP(OP_ENTERTRY, 0, Zarn_newLISTOP(OP_LINESEQ, 0, iv(1), nullptr));
    ASSERT_EQ(OpTYPE(block), OP_LEAVETRY);
    OP* enter = first(block);
    EXPECT_EQ(OpTYPE(enter), OP_ENTERTRY);
    EXPECT_EQ(cLOGOPx(enter)->other, block);
    Zarn_op_free(block);

    OP* bare = Zarn_newOP(OP_ENTEREVAL, 0);
    EXPECT_EQ(OpTYPE(first(bare)), OP_RV2SV) << "eval evaluates $_";
    Zarn_op_free(bare);

    // Both the hints and the %^H entry must be in place before the op is built, because the check
    // records them for the text that will be compiled later.
    ZN_hints = HINT_LOCALIZE_HH_BIT | HINT_STRICT_REFS;
    hv_store(GvHV(ZN_hintgv), "k", 1, Zarn_newSViv(1), 0);
    OP* text = Zarn_newUNOP(OP_ENTEREVAL, 0, scalar_var("code"));
    // For this op targ carries the saved hint bits and is not a pad slot.
    EXPECT_EQ(text->targ & HINT_STRICT_REFS, HINT_STRICT_REFS) << "the hints the text runs under";
    EXPECT_TRUE(text->op_private & OPpEVAL_HAS_HH);
    // The saved copy of %^H travels as an extra operand after the code string.
    EXPECT_EQ(OpTYPE(first(text)->sibling), OP_HINTSEVAL);
    EXPECT_TRUE(ZN_hints & HINT_BLOCK_SCOPE);
    Zarn_op_free(text);
}

TEST_F(CkTest, RequireOfAModuleNameNamesItsFile) {
    OP* o = Zarn_newUNOP(OP_REQUIRE, 0, bareword("Foo::Bar::Baz"));
    // A bareword is taken as a module name: each :: becomes a slash and the suffix is added, so
    // Foo::Bar::Baz gives Foo/Bar/Baz.zm. The quoted string below is taken as a file name and left
    // alone.
    EXPECT_STREQ(SvPVX(cSVOPx(first(o))->sv), "Foo/Bar/Baz.zm");
    OP* quoted = Zarn_newUNOP(OP_REQUIRE, 0, str("Foo::Bar"));
    EXPECT_STREQ(SvPVX(cSVOPx(first(quoted))->sv), "Foo::Bar");
    Zarn_op_free(o);
    Zarn_op_free(quoted);
}

TEST_F(CkTest, OverriddenGlobBecomesASubCall) {
    GV* gv = make_glob("glob");
    // The override is a sub in the glob together with the imported flag, and both are in place
    // before the glob op is built.
    GvCV(gv) = Zarn_newSV_type(SVt_PVCV);
    GvFLAG_on(gv, GVf_IMPORTED_CV);
    ZN_glob_index = 5;
    OP* o = Zarn_convert(OP_GLOB, 0, str("*.c"));
    ASSERT_EQ(OpTYPE(o), OP_NULL);
    // A nulled op keeps its former type in targ, so the tree still shows that this was a glob.
    EXPECT_EQ(o->targ, static_cast<PADOFFSET>(OP_GLOB));
    OP* call = first(o);
    ASSERT_EQ(OpTYPE(call), OP_ENTERSUB);
    // The counter started at 5, so 6 shows that building this one op used up exactly one index.
    EXPECT_EQ(ZN_glob_index, 6);
    Zarn_op_free(o);
}

// ============================================================ patterns

TEST_F(CkTest, RunTimePatternGetsARegcompOp) {
    struct Case {
        U32 hints;
        U32 pmflags;
        unsigned wrapper;  // OP_NULL: none
        bool special;
    };
    // The hints and the flag choose what stands between regcomp and the expression. By default it
    // is a regcreset, under HINT_RE_EVAL nothing, and with PMf_KEEP added a regcmaybe. Both
    // HINT_RE_EVAL rows also expect OPf_SPECIAL on the regcomp.
    const Case cases[] = {
        {0, 0, OP_REGCRESET, false},
        {HINT_RE_EVAL, 0, OP_NULL, true},
        {HINT_RE_EVAL, PMf_KEEP, OP_REGCMAYBE, true},
    };
    for (const Case& c : cases) {
        ZN_hints = c.hints;
        OP* pm = Zarn_newPMOP(OP_MATCH, 0);
        cPMOPx(pm)->pmflags |= c.pmflags;
        OP* o = Zarn_pmruntime(pm, scalar_var("re"), false);
        OP* rc = first(o);
        ASSERT_EQ(OpTYPE(rc), OP_REGCOMP);
        // After compiling the pattern, regcomp has to find the match op it belongs to, and other
        // is that link.
        EXPECT_EQ(cLOGOPx(rc)->other, o);
        EXPECT_EQ((rc->flags & OPf_SPECIAL) != 0, c.special);
        OP* expr = first(rc);
        EXPECT_EQ(OpTYPE(expr), c.wrapper == OP_NULL ? static_cast<unsigned>(OP_RV2SV) : c.wrapper);
        // The text of $re is unknown until run time, so no pattern may be stored yet.
        EXPECT_EQ(cPMOPx(o)->pmpattern, nullptr);
        Zarn_op_free(o);
    }
}

TEST_F(CkTest, ConstantPatternIsCompiledAtOnce) {
    OP* o = Zarn_pmruntime(Zarn_newPMOP(OP_MATCH, 0), str("ab+c"), false);
    EXPECT_NE(cPMOPx(o)->pmpattern, nullptr);
    EXPECT_FALSE(o->flags & OPf_KIDS) << "no regcomp op";
    Zarn_op_free(o);
}

TEST_F(CkTest, SubstitutionReplacementOnceOrPerMatch) {
    struct Case {
        const char* what;
        bool constant_pattern;
        int repl;  // 0 constant, 1 $y, 2 $1
        U32 expect_flag;
        bool substcont;
    };
    // A constant or $y has the same value for every match, so the replacement is worked out once.
    // $1 changes with each match and needs a substcont op to run the replacement again. With the
    // pattern in $re, it is unknown at compile time whether $y can be fixed, so the op is marked
    // PMf_MAYBE_CONST and gets the substcont as well.
    const Case cases[] = {
        {"s/x/y/", true, 0, PMf_CONST, false},
        {"s/x/$y/", true, 1, PMf_CONST, false},
        {"s/x/$1/", true, 2, 0, true},
        {"s/$re/$y/", false, 1, PMf_MAYBE_CONST, true},
    };
    for (const Case& c : cases) {
        OP* pattern = c.constant_pattern ? str("x") : scalar_var("re");
        OP* repl = c.repl == 0 ? str("y") : scalar_var(c.repl == 1 ? "y" : "1");
        OP* o = Zarn_pmruntime(Zarn_newPMOP(OP_SUBST, 0), list({pattern, repl}), true);
        PMOP* pm = cPMOPx(o);
        if (c.expect_flag) {
            EXPECT_TRUE(pm->pmflags & c.expect_flag) << c.what;
        }
        // Both sides are reduced to 0 or 1, so this also checks that PMf_CONST is absent in the $1
        // and $re rows.
        EXPECT_EQ(pm->pmflags & PMf_CONST ? 1 : 0, c.expect_flag == PMf_CONST ? 1 : 0) << c.what;
        if (c.substcont) {
            ASSERT_NE(pm->pmreplroot, nullptr) << c.what;
            EXPECT_EQ(OpTYPE(pm->pmreplroot), OP_SUBSTCONT) << c.what;
            EXPECT_NE(pm->pmreplstart, nullptr) << c.what;
        }
        Zarn_op_free(o);
    }
}

TEST_F(CkTest, BindingAppliesThePatternToTheLeftSide) {
    OP* left = nullptr;
    OP* o = nullptr;
    const std::string warned = warnings_of([&] {
        left = array_var("a");
        o = Zarn_bind_match(OP_MATCH, left, Zarn_pmruntime(Zarn_newPMOP(OP_MATCH, 0), str("x"), false));
    });
    EXPECT_NE(warned.find("Applying pattern match (m//) to @array will act on scalar(@array)"),
              std::string::npos)
        << warned;
    EXPECT_EQ(OpTYPE(o), OP_MATCH);
    EXPECT_TRUE(o->flags & OPf_STACKED);
    EXPECT_EQ(first(o), left);
    Zarn_op_free(o);

    // $x !~ tr/a// counts: not over a null binop, the left side not modified.
    auto* table = static_cast<I16*>(Zarn_safesyscalloc(256, sizeof(I16)));
    OP* tr = Zarn_newPVOP(OP_TRANS, 0, reinterpret_cast<char*>(table));
    // An empty replacement without /d changes nothing and merely counts, which is why the left
    // side is not marked as modified further down.
    tr = Zarn_pmruntime(tr, list({str("a"), str("")}), true);
    OP* x = scalar_var("x");
    // Passing OP_NOT as the type stands for !~, so the bound operation comes back wrapped in a not
    // op.
    OP* neg = Zarn_bind_match(OP_NOT, x, tr);
    ASSERT_EQ(OpTYPE(neg), OP_NOT);
    EXPECT_EQ(OpTYPE(first(neg)), OP_NULL);
    EXPECT_FALSE(x->flags & OPf_MOD);
    Zarn_op_free(neg);

    // The right side is a plain expression and not a pattern op, so the match op and its regcomp
    // are made here.
    OP* by_value = Zarn_bind_match(OP_MATCH, scalar_var("s"), scalar_var("re"));
    EXPECT_EQ(OpTYPE(by_value), OP_MATCH);
    EXPECT_EQ(OpTYPE(first(by_value)), OP_RV2SV) << "the bound value";
    EXPECT_EQ(OpTYPE(first(by_value)->sibling), OP_REGCOMP) << "the pattern from $re";
    Zarn_op_free(by_value);
}

// ============================================================ transliteration tables

class CkTransTest : public CkTest {
protected:
    // tr/search/repl/ with the modifier bits; the table built.
    OP* tr(const std::string& search, const std::string& repl, U8 mods) {
        // A complemented table without /d has entries after the 256 byte values: index 256 holds a
        // count and the values from 257 on are for characters above 255. One such value makes 258
        // cells, the starting size.
        const bool extended = (mods & OPpTRANS_COMPLEMENT) && !(mods & OPpTRANS_DELETE);
        auto* table = static_cast<I16*>(Zarn_safesyscalloc(extended ? 258 : 256, sizeof(I16)));
        OP* o = Zarn_newPVOP(OP_TRANS, 0, reinterpret_cast<char*>(table));
        o->op_private |= mods;
        // The lengths are passed explicitly because the search list of one case begins with a zero
        // byte.
        OP* lists = list({Zarn_newSVOP(OP_CONST, 0, Zarn_newSVpvn(search.data(), search.size())),
                          Zarn_newSVOP(OP_CONST, 0, Zarn_newSVpvn(repl.data(), repl.size()))});
        return Zarn_pmruntime(o, lists, true);
    }
    // Reads the pointer from the op on each call, because filling the table may have replaced the
    // block allocated in tr().
    static const I16* table(OP* o) { return reinterpret_cast<const I16*>(cPVOPx(o)->pv); }
};

TEST_F(CkTransTest, ByteTables) {
    struct Case {
        const char* what;
        std::string search, repl;
        U8 mods;
        std::vector<std::pair<int, int>> entries;  // index, value
        bool identical;
    };
    // An entry is the new byte, -1 for a byte left alone, or -2 for one deleted under /d. A short
    // replacement repeats its last character, so tr/abc/x/ maps all three to x. In tr/aa/xy/ the
    // first pair wins. With /c the bytes outside the search list take replacements in rising
    // order: tr/a-z/ABC/c gives 0 to A, 1 to B, 2 to C and 3 to C again.
    const Case cases[] = {
        {"tr/a-c/A-C/", "abc", "ABC", 0, {{'a', 'A'}, {'b', 'B'}, {'c', 'C'}, {'d', -1}, {0, -1}}, false},
        {"tr/abc//", "abc", "", 0, {{'a', 'a'}, {'c', 'c'}, {'x', -1}}, true},
        {"tr/abc/x/", "abc", "x", 0, {{'a', 'x'}, {'b', 'x'}, {'c', 'x'}}, false},
        {"tr/abc/x/d", "abc", "x", OPpTRANS_DELETE, {{'a', 'x'}, {'b', -2}, {'c', -2}}, false},
        {"tr/aa/xy/", "aa", "xy", 0, {{'a', 'x'}}, false},
        {"tr/abc/abc/", "abc", "abc", 0, {{'b', 'b'}}, true},
        {"tr/a-z//c", "abcdefghijklmnopqrstuvwxyz", "", OPpTRANS_COMPLEMENT,
         {{'A', 'A'}, {'a', -1}, {200, 200}, {256, 0}}, true},
        {"tr/\\x00-\\x7f/X/c", std::string("\0\x01", 2) + [] {
             std::string s;
             for (int c = 2; c < 128; c++) s += static_cast<char>(c);
             return s;
         }(), "X", OPpTRANS_COMPLEMENT, {{'A', -1}, {128, 'X'}, {255, 'X'}, {256, 1}, {257, 'X'}}, false},
        {"tr/a-z/ABC/c", "abcdefghijklmnopqrstuvwxyz", "ABC", OPpTRANS_COMPLEMENT,
         {{0, 'A'}, {1, 'B'}, {2, 'C'}, {3, 'C'}, {256, 1}, {257, 'C'}}, false},
    };
    for (const Case& c : cases) {
        OP* o = tr(c.search, c.repl, c.mods);
        for (auto [index, value] : c.entries) EXPECT_EQ(table(o)[index], value) << c.what << " [" << index << "]";
        EXPECT_EQ((o->op_private & OPpTRANS_IDENTICAL) != 0, c.identical) << c.what;
        EXPECT_FALSE(o->op_private & (OPpTRANS_FROM_UTF | OPpTRANS_TO_UTF)) << c.what;
        Zarn_op_free(o);
    }
}

TEST_F(CkTransTest, ComplementWithMoreReplacementsGrowsTheTable) {
    // Every byte but 'a' is translated; three characters are left over for
    // characters above 255.
    std::string repl;
    // There are 256 bytes and 'a' is left out, so 255 of them use up replacements 0 to 254. The
    // string has 258 characters, which leaves 3, at positions 255 to 257.
    for (int c = 0; c < 258; c++) repl += static_cast<char>('A' + c % 26);
    OP* o = tr("a", repl, OPpTRANS_COMPLEMENT);
    EXPECT_EQ(table(o)['a'], -1);
    EXPECT_EQ(table(o)[0], 'A');
    ASSERT_EQ(table(o)[256], 3);
    // The leftovers follow the count directly. For k = 0, position 255 holds 'A' + 255 % 26, that
    // is 'A' + 21 or 'V'; the next two are 'W' and 'X'.
    for (int k = 0; k < 3; k++) EXPECT_EQ(table(o)[257 + k], repl[255 + k]);
    Zarn_op_free(o);
}

TEST_F(CkTransTest, GrowthAndListWarnings) {
    // In UTF-8 the byte value 0xe9 needs two bytes where 'a' needs one, so the translated string
    // may become longer. The opposite direction can only shorten it, and the flag stays clear.
    OP* grows = tr("a", "\xe9", 0);
    EXPECT_TRUE(grows->op_private & OPpTRANS_GROWS);
    Zarn_op_free(grows);
    OP* same = tr("\xe9", "a", 0);
    EXPECT_FALSE(same->op_private & OPpTRANS_GROWS);
    Zarn_op_free(same);

    struct Case {
        std::string search, repl;
        U8 mods;
        const char* warning;
    };
    // /d has nothing to delete when both lists have the same length, and in the second row the c
    // of "bc" has no partner in the search list.
    const Case cases[] = {
        {"a", "b", OPpTRANS_DELETE, "Useless use of /d modifier in transliteration operator"},
        {"a", "bc", 0, "Replacement list is longer than search list"},
    };
    for (const Case& c : cases) {
        OP* o = nullptr;
        const std::string warned = warnings_of([&] { o = tr(c.search, c.repl, c.mods); });
        EXPECT_NE(warned.find(c.warning), std::string::npos) << warned;
        Zarn_op_free(o);
    }
}

// ============================================================ peephole optimiser

TEST_F(CkTest, PackageScalarRunsAsOneOp) {
    struct Case {
        U8 rv2sv_private;
        unsigned expect;
    };
    // Both plain and local access can be merged into a gvsv. A scalar about to be used as a hash
    // reference still needs the work of its rv2sv, so that chain stays as it was.
    for (const Case c : {Case{0, OP_GVSV}, Case{OPpLVAL_INTRO, OP_GVSV}, Case{OPpDEREF_HV, OP_GV}}) {
        OP* root = scalar_var("x");
        root->op_private |= c.rv2sv_private;
        OP* start = thread(root);
        Zarn_peep(start);
        // The gv op is rewritten in place, so start remains a valid pointer to the first op of the
        // chain.
        EXPECT_EQ(OpTYPE(start), c.expect);
        if (c.expect == OP_GVSV) {
            EXPECT_EQ(start->next, nullptr) << "the rv2sv is out of the chain";
            EXPECT_EQ(start->op_private & OPpLVAL_INTRO, c.rv2sv_private & OPpLVAL_INTRO);
        } else {
            EXPECT_EQ(start->next, root);
        }
        Zarn_op_free(root);
    }
}

TEST_F(CkTest, ConstantSubscriptBecomesAelemfast) {
    struct Case {
        IV index;
        U8 aelem_private;
        bool fast;
    };
    // The fast form keeps the index in op_private, a U8, so 255 is the largest that fits and 256
    // stays an ordinary element access, as does -1. Localising the element or dereferencing it
    // needs the full op too.
    const Case cases[] = {{3, 0, true}, {0, 0, true}, {255, 0, true}, {256, 0, false},
                          {-1, 0, false}, {0, OPpLVAL_INTRO, false}, {0, OPpDEREF_HV, false}};
    for (const Case& c : cases) {
        OP* root = Zarn_newBINOP(OP_AELEM, 0, array_var("a"), iv(c.index));
        root->op_private |= c.aelem_private;
        OP* start = thread(root);
        Zarn_peep(start);
        EXPECT_EQ(OpTYPE(start) == OP_AELEMFAST, c.fast) << c.index;
        if (c.fast) {
            EXPECT_EQ(start->op_private, static_cast<U8>(c.index));
            EXPECT_EQ(start->next, nullptr);
        }
        Zarn_op_free(root);
    }

    OP* lex = Zarn_newBINOP(OP_AELEM, 0, lexical("@l", OP_PADAV), iv(1));
    OP* start = thread(lex);
    // Saved before the pass so that the check below proves the rewritten op still refers to the
    // same array.
    const PADOFFSET slot = start->targ;
    Zarn_peep(start);
    EXPECT_EQ(OpTYPE(start), OP_AELEMFAST);
    EXPECT_TRUE(start->flags & OPf_SPECIAL) << "the array is a lexical";
    EXPECT_EQ(start->targ, slot);
    Zarn_op_free(lex);
}

TEST_F(CkTest, OptimiserSkipsNullOpsAndRunsOnce) {
    OP* root = Zarn_newUNOP(OP_NOT, 0, Zarn_newUNOP(OP_SCALAR, 0, lexical("$v")));
    OP* start = thread(root);
    Zarn_peep(start);
    const std::vector<unsigned> once = chain_types(start);
    // The scalar op has no work left at run time and is linked out, which leaves the variable and
    // the not.
    EXPECT_EQ(once, (std::vector<unsigned>{OP_PADSV, OP_NOT}));
    Zarn_peep(start);
    EXPECT_EQ(chain_types(start), once) << "a second run changes nothing";
    Zarn_op_free(root);
}

TEST_F(CkTest, ConstantHashKeysAreSharedAndTypedFieldsChecked) {
    // Sets up a class with one declared field: the keys of %Dog::FIELDS are the allowed names, and
    // the pad entry for $spot carries Dog as its type. The peephole pass compares a constant key
    // with that hash.
    HV* dog = Zarn_gv_stashpvn("Dog", 3, GV_ADD);
    ASSERT_NE(dog, nullptr);
    GV* fields = Zarn_gv_fetchpvn_flags("Dog::FIELDS", 11, GV_ADD, SVt_PVHV);
    hv_store(GvHV(fields), "age", 3, Zarn_newSViv(1), 0);
    const PADOFFSET spot = Zarn_pad_add_name("$spot", 5, 0, dog, nullptr);
    // Makes a fresh pad op for each element but points all of them at the one typed slot, so each
    // tree can be freed by itself.
    auto element = [&](const char* key) {
        OP* var = Zarn_newOP(OP_PADSV, 0);
        var->targ = spot;
        return Zarn_newBINOP(OP_HELEM, 0, Zarn_newHVREF(var), str(key));
    };

    OP* known = element("age");
    Zarn_peep(thread(known));
    // Fetched after the pass, because the pass may put a shared key in place of the constant's
    // string.
    SV* key = cSVOPx(cBINOPx(known)->last)->sv;
    EXPECT_TRUE(SvREADONLY(key) && SvFAKE(key)) << "the key is a shared key";
    Zarn_op_free(known);

    OP* local = element("name");
    local->op_private |= OPpLVAL_INTRO;
    Zarn_peep(thread(local));  // local $spot->{name} gets no field test
    Zarn_op_free(local);

    EXPECT_EXIT(
        {
            Zarn_peep(thread(element("name")));
            std::exit(0);
        },
        exited_nonzero, "No such class field \"name\" in variable \\$spot of type Dog");
}

TEST_F(CkTest, AppendingALineReadBecomesRcatline) {
    OP* line = scalar_var("line");
    OP* read = Zarn_newUNOP(OP_READLINE, 0, Zarn_newGVOP(OP_GV, 0, make_glob("FH")));
    // OPf_STACKED makes the concat an assignment, so the tree is $line .= <FH>.
    OP* root = Zarn_newBINOP(OP_CONCAT, OPf_STACKED, line, read);
    OP* start = thread(root);
    Zarn_peep(start);
    OP* rc = start->next;  // after $line's gvsv
    ASSERT_NE(rc, nullptr);
    EXPECT_EQ(OpTYPE(rc), OP_RCATLINE);
    for (OP* o = rc->next; o; o = o->next)
        EXPECT_EQ(OpTYPE(o), OP_NULL) << "readline and concat do not run";
    Zarn_op_free(root);
}

TEST_F(CkTest, ExecFollowedByAStatementWarns) {
    struct Case {
        unsigned next_statement;
        bool warns;
    };
    for (const Case c : {Case{OP_PRINT, true}, Case{OP_DIE, false}}) {
        // The three ops are linked by hand as they would stand in a program: exec runs into the
        // next statement, whose sibling is the op that statement begins with. The warning depends
        // on the type of that sibling. die is accepted since it is the usual way to handle an exec
        // that failed.
        OP* exec = Zarn_newLISTOP(OP_EXEC, 0, Zarn_newOP(OP_PUSHMARK, 0), nullptr);
        OP* ns = Zarn_newSTATEOP(0, nullptr, nullptr);
        // A line of its own, different from the one in ZN_compiling, shows that the warning names
        // the unreachable statement.
        cCOPx(ns)->line = 42;
        OP* after = Zarn_newLISTOP(static_cast<I32>(c.next_statement), 0, Zarn_newOP(OP_PUSHMARK, 0), nullptr);
        ns->sibling = after;
        exec->next = ns;
        ns->next = nullptr;
        ZN_compiling.warnings = COPWARN_special(COPWARN_ALL);
        const std::string warned = warnings_of([&] { Zarn_peep(exec); });
        EXPECT_EQ(warned.find("Statement unlikely to be reached at ck_test line 42") !=
                      std::string::npos,
                  c.warns)
            << warned;
        EXPECT_EQ(warned.find("(Maybe you meant system() when you said exec()?)") != std::string::npos,
                  c.warns);
        // Takes the ops apart again so that each of them is freed as a separate tree.
        ns->sibling = nullptr;
        Zarn_op_free(after);
        Zarn_op_free(ns);
        Zarn_op_free(exec);
    }
}

}  // namespace
