// The run loops and the operators on variables, references, assignment,
// elements, slices, arrays and grep/map, run on op chains built by hand.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support.h"
#include "op_fixture.h"
#include "zarn.h"
#include "ops/pp.h"

namespace {

// Serves as the exit predicate of EXPECT_EXIT, which runs its statement in a child process. It
// accepts a normal exit with a non-zero code, so a child ended by a signal, such as a crash or an
// abort, fails the test even if the expected message was printed first.
bool exited_nonzero(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

// ---------------------------------------------------------------- fixture
class PpA : public ::testing::Test {
protected:
    // Stands in for the current statement of the test. Tests change its hints to alter how later
    // ops behave, for instance the array base or the bytes hint, and since it is a member, each
    // test starts with a zeroed one.
    COP cop{};

    void SetUp() override {
        zarn_test_op_state(cop, 1);
        // Several tests look for warning text on stderr, so warnings are switched on before each
        // test body runs.
        ZN_dowarn = DOWARN_SWITCH;
    }

    // Builds one unlinked op. The flags carry the context and modifiers such as OPf_MOD, priv
    // carries the bits private to that op type, and targ is the index of a slot in ZN_curpad. A
    // test that reads or fills a pad slot must use the same index it passes here.
    static OP* op(unsigned type, Zarn_ppaddr_t fn, U8 flags = 0, U8 priv = 0, PADOFFSET targ = 0) {
        return zarn_test_op(type, fn, flags, priv, targ);
    }
    static OP* constant(SV* sv, U8 flags = OPf_WANT_SCALAR) { return zarn_test_constant(sv, flags); }
    static OP* globop(unsigned type, Zarn_ppaddr_t fn, GV* gv, U8 flags = 0, U8 priv = 0) {
        OP* o = op(type, fn, flags, priv);
        // A glob op keeps its operand in the sv field of the larger SVOP, which the plain op
        // builder does not fill in, so it is stored here before the op can run.
        static_cast<SVOP*>(o)->sv = gv;
        return o;
    }
    // Threads the ops in order and runs them with the standard loop.
    static void run(std::initializer_list<OP*> ops) {
        // The list must hold at least one op, because the first one becomes ZN_op and the last one
        // is dereferenced. Each op's next field is overwritten, so a chain linked by hand has to
        // be started through ZN_op instead.
        OP* prev = nullptr;
        for (OP* o : ops) {
            if (prev) prev->next = o;
            prev = o;
        }
        // The loop stops when an op hands back a null next op, so this terminator is what ends the
        // run.
        prev->next = nullptr;
        ZN_op = *ops.begin();
        EXPECT_EQ(Zarn_runops_standard(), 0);
    }
    // Runs one op on the stack as the test prepared it.
    static void run1(OP* o) { run({o}); }

    static void push(SV* sv) {
        // Growing the stack may move it, so the pointer that comes back replaces ZN_stack_sp
        // before the item is written. The stack pointer rests on the last item, hence the
        // increment before the store.
        ZN_stack_sp = stack_extend(ZN_stack_sp, 1);
        *++ZN_stack_sp = sv;
    }
    // A mark records the current stack position, so it has to be pushed before the items of a
    // list. The op later takes everything above the mark as its operands.
    static void mark() { push_mark(ZN_stack_sp); }
    // The slot at ZN_stack_base is not an item; the first one lies just above it. With the stack
    // pointer equal to the base the range is empty, which is why tests reset the stack by
    // assigning the base to the pointer.
    static std::vector<SV*> items() { return {ZN_stack_base + 1, ZN_stack_sp + 1}; }
    static SV* top() { return *ZN_stack_sp; }

    // A length of 0 makes the constructor measure the C string itself, so the text ends at the
    // first NUL byte. The scalar is mortal: a test that needs it beyond the freeing of temporaries
    // must take its own reference.
    static SV* str(const char* s) { return Zarn_sv_2mortal(Zarn_newSVpv(s, 0)); }
    static SV* num(IV i) { return Zarn_sv_2mortal(Zarn_newSViv(i)); }
    static std::string text(SV* sv) {
        // Null pointers and undefined scalars both turn into the same marker, so a test that has
        // to tell a hole from an undef compares the pointers instead of the text.
        if (!sv || !SvOK(sv)) return "<undef>";
        STRLEN len;
        const char* p = SvPV(sv, len);
        // The explicit length keeps bytes after an embedded NUL in the result.
        return std::string(p, len);
    }
    static std::string texts(const std::vector<SV*>& v) {
        std::string out;
        for (SV* sv : v) out += (out.empty() ? "" : ",") + text(sv);
        return out;
    }
    static AV* array_of(std::initializer_list<const char*> elems) {
        AV* av = Zarn_newAV();
        // The index also advances over null entries, so {"a", nullptr, "c"} stores at 0 and 2 and
        // the array has three slots. A trailing null adds no slot, because the array grows by
        // stores alone.
        I32 i = 0;
        for (const char* e : elems) {
            if (e) Zarn_av_store(av, i, Zarn_newSVpv(e, 0));  // a null entry stays a hole
            ++i;
        }
        return av;
    }
    static std::string array_text(AV* av) {
        std::vector<SV*> v;
        // Reads the slots directly up to the fill index, so looking at the array neither creates
        // elements nor runs the ops under test. Empty slots are replaced by undef to make them
        // printable.
        for (I32 i = 0; i <= AvFILLp(av); ++i) v.push_back(AvARRAY(av)[i] ? AvARRAY(av)[i] : &ZN_sv_undef);
        return texts(v);
    }
    static GV* glob(const char* name, svtype type = SVt_PV) { return Zarn_gv_fetchpv(name, GV_ADD, type); }

    // $[ for the test statement.
    void set_array_base(IV base) {
        // The base needs both parts: the flag in the hints and the value stored under the key "$["
        // in the hints hash. It stays in force for the ops run later in the same test.
        cop.hints |= HINT_ARYBASE;
        cop.hints_hash = Zarn_refcounted_he_new(nullptr, str("$["), num(base));
    }

    static std::string capture_stderr(const std::function<void()>& f) { return zarn_test_stderr_of(f); }

    // Runs f under a catch point; true when a die (or the exit it causes) left it.
    static bool dies(const std::function<void()>& f) {
        bool died = false;
        // The callback is first entered with code 0, which runs f. Any other code means that
        // control jumped back to this catch point, so f is not run again and only the flag is set.
        // died is captured by reference and therefore outlives the jump.
        Zarn_jmpenv_catch([&](JMPENV&, int code) {
            if (code == 0)
                f();
            else
                died = true;
        });
        return died;
    }
};

// ---------------------------------------------------------------- run loop
std::vector<int> g_seen_pending;
OP* pp_record_pending(void) {
    // Records the flag as this op sees it. Two such ops in a row show at which point of the loop
    // the pending signals are handled.
    g_seen_pending.push_back(static_cast<int>(ZN_sig_pending));
    return ZN_op->next;
}

TEST_F(PpA, StandardLoopRunsTheChainToNullAndClearsTaint) {
    SV* a = str("a");
    SV* b = str("b");
    // Set beforehand so that the later check proves the run cleared the flag, not that it was
    // false all along.
    ZN_tainted = true;
    run({op(OP_PUSHMARK, Zarn_pp_pushmark), constant(a), constant(b), op(OP_STUB, Zarn_pp_stub, OPf_WANT_SCALAR)});
    EXPECT_EQ(items(), (std::vector<SV*>{a, b, &ZN_sv_undef}));
    EXPECT_EQ(top_mark(), 0) << "the mark records the stack index below the list";
    EXPECT_FALSE(ZN_tainted);
    EXPECT_EQ(ZN_op, nullptr);
}

// With the flag at 1, the standard loop gives {1, 0}: the first op still sees the signal pending
// and the second does not, so the check comes after an op. The debugging loop gives {0, 0},
// because it checks before the first op as well.
TEST_F(PpA, PendingSignalsWaitForTheFirstOpOnlyInTheStandardLoop) {
    struct Case {
        int (*loop)(void);
        std::vector<int> seen;
    };
    for (const Case& c : {Case{Zarn_runops_standard, {1, 0}}, Case{Zarn_runops_debug, {0, 0}}}) {
        g_seen_pending.clear();
        // The chain is linked and started by hand because run() is tied to the standard loop,
        // while here the loop itself is what varies.
        OP* first = op(OP_NULL, pp_record_pending);
        first->next = op(OP_NULL, pp_record_pending);
        ZN_sig_pending = 1;
        ZN_op = first;
        c.loop();
        EXPECT_EQ(g_seen_pending, c.seen);
    }
}

TEST_F(PpA, StubYieldsUndefOnlyInScalarContext) {
    for (U8 want : {OPf_WANT_SCALAR, OPf_WANT_LIST, OPf_WANT_VOID}) {
        // Results of the previous pass would otherwise still be counted by items().
        ZN_stack_sp = ZN_stack_base;
        run1(op(OP_STUB, Zarn_pp_stub, want));
        EXPECT_EQ(items().size(), want == OPf_WANT_SCALAR ? 1u : 0u) << int(want);
    }
}

TEST_F(PpA, UnimplementedOpDiesNamingTheType) {
    // The message is matched as a regular expression, so its parentheses are escaped. It contains
    // the number of the op type, which means that a change in the numbering of the types before
    // this one shows up here.
    EXPECT_EXIT(run1(op(OP_PADANY, Zarn_unimplemented_op)), exited_nonzero,
                "panic: unimplemented op padany \\(#12\\) called");
}

TEST_F(PpA, DebuggingLoopTracesOnlyWhenDebugBitsAreSet) {
    GV* gv = glob("traced");
    // Builds a new chain for each run. The pad op has targ 3, which is the index that the trace
    // prints in brackets.
    auto chain = [&] {
        OP* g = globop(OP_GV, Zarn_pp_gv, gv);
        g->next = op(OP_PADSV, Zarn_pp_padsv, 0, 0, 3);
        g->next->next = nullptr;
        return g;
    };
    char* word = reinterpret_cast<char*>(0x10);
    ZN_debug = 0;
    ZN_watchaddr = &word;
    // The recorded value 0x20 differs from the watched word's 0x10, so a watch check would be
    // certain to print something. Empty output therefore proves that the check was skipped.
    ZN_watchok = reinterpret_cast<char*>(0x20);
    std::string quiet = capture_stderr([&] {
        ZN_op = chain();
        Zarn_runops_debug();
    });
    EXPECT_EQ(quiet, "") << "no trace and no watch check while $^D is 0";

    // Ends the watch whose values differ, so that the second capture holds the op trace alone and
    // can be compared exactly.
    ZN_watchaddr = nullptr;
    ZN_debug = 0x80000000 | 0x8;
    std::string traced = capture_stderr([&] {
        ZN_op = chain();
        Zarn_runops_debug();
    });
    EXPECT_EQ(traced, "(main::traced)\n[3]\n") << "a pad slot without a context prints its index";
}

TEST_F(PpA, NullOpInTheDebuggingLoopWarns) {
    ZN_op = nullptr;
    std::string out = capture_stderr([] { EXPECT_EQ(Zarn_runops_debug(), 0); });
    EXPECT_NE(out.find("NULL OP IN RUN"), std::string::npos) << out;
}

TEST_F(PpA, WatchedWordIsReportedBeforeEveryOpOnceChanged) {
    char* word = reinterpret_cast<char*>(0x10);
    // Starting the watch prints the address and the present value, and records that value as the
    // one to compare with later.
    std::string set = capture_stderr([&] { Zarn_watch(&word); });
    char expect[128];
    std::snprintf(expect, sizeof expect, "WATCHING, %lx is currently 10\n", reinterpret_cast<unsigned long>(&word));
    EXPECT_EQ(set, expect);
    word = reinterpret_cast<char*>(0x30);
    ZN_debug = 0x80000000;
    std::string out = capture_stderr([] {
        OP* a = op(OP_NULL, Zarn_pp_null);
        a->next = op(OP_NULL, Zarn_pp_null);
        ZN_op = a;
        Zarn_runops_debug();
    });
    std::snprintf(expect, sizeof expect, "WARNING: %lx changed from 10 to 30\n", reinterpret_cast<unsigned long>(&word));
    // Two ops give two identical lines. The recorded value stays at 10 after the first report, so
    // the second op reports the same change again.
    EXPECT_EQ(out, std::string(expect) + expect);
    // The global holds the address of a local variable, which ends with this test; a later run of
    // the debugging loop must not read through it.
    ZN_watchaddr = nullptr;
}

TEST_F(PpA, ProfileDumpListsCountsInOpTypeOrder) {
    // With nothing counted yet, the dump prints no lines at all, not a list of zeros.
    EXPECT_EQ(capture_stderr(Zarn_debprofdump), "");
    ZN_debug = 0x80000000 | 0x40;
    // The chain runs pushmark, null, pushmark. The dump lists null first although it ran second
    // and has the lower count, so the order is neither that of execution nor that of frequency.
    OP* a = op(OP_PUSHMARK, Zarn_pp_pushmark);
    a->next = op(OP_NULL, Zarn_pp_null);
    a->next->next = op(OP_PUSHMARK, Zarn_pp_pushmark);
    ZN_op = a;
    Zarn_runops_debug();
    EXPECT_EQ(capture_stderr(Zarn_debprofdump), "    1 null\n    2 pushmark\n");
}

// ---------------------------------------------------------------- variables
TEST_F(PpA, LexicalArrayByContext) {
    AV* av = array_of({"a", nullptr, "c"});
    AvARRAY(av)[1] = nullptr;  // a slot never assigned
    // The array goes into pad slot 2, and the ops below find it through targ 2.
    ZN_curpad[2] = av;
    struct Case {
        U8 flags;
        std::vector<SV*> expect;
    };
    const Case cases[] = {
        {OPf_WANT_LIST, {AvARRAY(av)[0], nullptr, AvARRAY(av)[2]}},  // holes stay null
        {OPf_WANT_VOID, {}},
        {OPf_WANT_LIST | OPf_REF, {av}},
    };
    // The first and last cases differ in OPf_REF alone: without it the elements are pushed one by
    // one, with it the array itself is pushed as a single item.
    for (const Case& c : cases) {
        ZN_stack_sp = ZN_stack_base;
        run1(op(OP_PADAV, Zarn_pp_padav, c.flags, 0, 2));
        EXPECT_EQ(items(), c.expect) << int(c.flags);
    }
    ZN_stack_sp = ZN_stack_base;
    run1(op(OP_PADAV, Zarn_pp_padav, OPf_WANT_SCALAR, 0, 2));
    // The count is the number of slots, so the hole in the middle is included.
    EXPECT_EQ(SvIV(top()), 3);
    EXPECT_TRUE(SvTEMP(top())) << "a new mortal count";

    // Attaching magic changes how the elements are fetched. The same middle slot that came out as
    // a null pointer above now has to come out as the shared undef.
    Zarn_sv_magic(av, nullptr, ZARN_MAGIC_ext, nullptr, 0);
    ZN_stack_sp = ZN_stack_base;
    run1(op(OP_PADAV, Zarn_pp_padav, OPf_WANT_LIST, 0, 2));
    EXPECT_EQ(items()[1], &ZN_sv_undef) << "a magical array's holes come out as undef";
}

TEST_F(PpA, LexicalHashInVoidContextStaysOnTheStack) {
    HV* hv = Zarn_newHV();
    ZN_curpad[4] = hv;
    run1(op(OP_PADHV, Zarn_pp_padhv, OPf_WANT_VOID, 0, 4));
    // This differs from the array op tested above, which pushes nothing in void context.
    EXPECT_EQ(items(), std::vector<SV*>{hv});
    ZN_stack_sp = ZN_stack_base;
    run1(op(OP_PADHV, Zarn_pp_padhv, OPf_WANT_SCALAR, 0, 4));
    EXPECT_EQ(SvIV(top()), 0) << "an empty hash is false";
}

TEST_F(PpA, MyIntroductionClearsTheVariableAtScopeExitAndDerefVivifies) {
    SV* var = ZN_curpad[1];
    // The scope has to be open before the op runs, because the op registers the clearing of the
    // variable with the innermost scope and Zarn_pop_scope then carries it out.
    Zarn_push_scope();
    // Two private bits act together: one introduces the variable, the other turns its undefined
    // value into a reference to a new array.
    run1(op(OP_PADSV, Zarn_pp_padsv, OPf_MOD, OPpLVAL_INTRO | OPpDEREF_AV, 1));
    ASSERT_TRUE(SvROK(var));
    EXPECT_EQ(SvTYPE(SvRV(var)), SVt_PVAV);
    Zarn_pop_scope();
    // The slot is read again instead of going through var, so the check holds whether the scope
    // exit empties the scalar or puts another one in its place.
    EXPECT_FALSE(SvOK(ZN_curpad[1])) << "cleared when the scope ends";
}

TEST_F(PpA, PackageScalarIsCreatedOrLocalised) {
    GV* gv = glob("pkgvar");
    run1(globop(OP_GVSV, Zarn_pp_gvsv, gv));
    SV* original = top();
    EXPECT_EQ(original, GvSV(gv));
    // Gives the original a value, so that the undefined result below can come only from a new
    // scalar, not from one that was empty anyway.
    Zarn_sv_setpv(original, "old");
    Zarn_push_scope();
    run1(globop(OP_GVSV, Zarn_pp_gvsv, gv, 0, OPpLVAL_INTRO));
    EXPECT_NE(top(), original);
    EXPECT_EQ(text(GvSV(gv)), "<undef>");
    Zarn_pop_scope();
    // Compares pointers, not text: leaving the scope puts the original scalar itself back into the
    // glob, so references taken to it earlier remain valid.
    EXPECT_EQ(GvSV(gv), original);
}

TEST_F(PpA, SymbolicGlobNames) {
    push(str("symglob"));
    run1(op(OP_RV2GV, Zarn_pp_rv2gv, OPf_WANT_SCALAR));
    // The lookup flag is 0, which finds an existing glob without adding one. The op must therefore
    // have created the glob under that name.
    EXPECT_EQ(top(), Zarn_gv_fetchpv("symglob", 0, SVt_PVGV));

    ZN_stack_sp = ZN_stack_base;
    push(str("neverseen"));
    // OPf_SPECIAL turns the op into a pure lookup, so an unknown name gives undef where the run
    // above created the glob.
    run1(op(OP_RV2GV, Zarn_pp_rv2gv, OPf_WANT_SCALAR | OPf_SPECIAL));
    EXPECT_EQ(top(), &ZN_sv_undef);
    EXPECT_EQ(Zarn_gv_fetchpv("neverseen", 0, SVt_PVGV), nullptr) << "nothing is created";

    ZN_stack_sp = ZN_stack_base;
    GV* gv = glob("viaref");
    push(Zarn_sv_2mortal(Zarn_newRV(gv)));
    run1(op(OP_RV2GV, Zarn_pp_rv2gv, OPf_WANT_SCALAR));
    EXPECT_EQ(top(), gv);
}

TEST_F(PpA, UndefinedVariableVivifiesIntoAGlobNamedAfterNothing) {
    SV* var = ZN_curpad[5];
    push(var);
    // The private bit allows vivification: the undefined pad scalar becomes a reference to a new
    // glob, and the op returns that glob. Without permission to vivify, an undefined operand
    // follows the paths tested in DereferenceErrors.
    run1(op(OP_RV2GV, Zarn_pp_rv2gv, OPf_WANT_SCALAR, OPpDEREF_SV));
    ASSERT_TRUE(SvROK(var));
    EXPECT_TRUE(isGV_with_GP(SvRV(var)));
    EXPECT_EQ(top(), SvRV(var));
}

TEST_F(PpA, DereferenceErrors) {
    struct Case {
        const char* name;
        std::function<void()> body;
        const char* message;
    };
    const Case cases[] = {
        {"strict glob name",
         [] {
             // The name has 40 characters. The message quotes the first 32, which end in
             // "thirty_t", and adds three dots to show the cut.
             push(str("a_name_much_longer_than_thirty_two_bytes"));
             // The strict refs bit travels in the op's private flags, not in the statement's
             // hints, so one op can be strict while others in the same test are not.
             run1(op(OP_RV2GV, Zarn_pp_rv2gv, OPf_WANT_SCALAR, HINT_STRICT_REFS));
         },
         "Can't use string \\(\"a_name_much_longer_than_thirty_t\"\\.\\.\\.\\) as a symbol ref while \"strict refs\" in use"},
        {"undefined glob with OPf_REF",
         [] {
             push(Zarn_sv_newmortal());
             run1(op(OP_RV2GV, Zarn_pp_rv2gv, OPf_WANT_SCALAR | OPf_REF));
         },
         "Can't use an undefined value as a symbol reference"},
        {"glob of an array reference",
         [] {
             push(Zarn_sv_2mortal(Zarn_newRV_noinc(Zarn_newAV())));
             run1(op(OP_RV2GV, Zarn_pp_rv2gv, OPf_WANT_SCALAR));
         },
         "Not a GLOB reference"},
        {"scalar of an array reference",
         [] {
             push(Zarn_sv_2mortal(Zarn_newRV_noinc(Zarn_newAV())));
             run1(op(OP_RV2SV, Zarn_pp_rv2sv, OPf_WANT_SCALAR));
         },
         "Not a SCALAR reference"},
        {"local through a reference",
         [] {
             push(Zarn_sv_2mortal(Zarn_newRV_noinc(Zarn_newSV(0))));
             run1(op(OP_RV2SV, Zarn_pp_rv2sv, OPf_WANT_SCALAR | OPf_MOD, OPpLVAL_INTRO));
         },
         "Can't localize through a reference"},
        {"strict array name",
         [] {
             push(str("x"));
             run1(op(OP_RV2AV, Zarn_pp_rv2av, OPf_WANT_LIST, HINT_STRICT_REFS));
         },
         "Can't use string \\(\"x\"\\) as an ARRAY ref while \"strict refs\" in use"},
        {"vivify a read-only undef",
         [] { Zarn_vivify_ref(&ZN_sv_undef, OPpDEREF_HV); },
         "Modification of a read-only value attempted"},
        {"bless into a reference",
         [] {
             push(Zarn_sv_2mortal(Zarn_newRV_noinc(Zarn_newHV())));
             push(Zarn_sv_2mortal(Zarn_newRV_noinc(Zarn_newHV())));
             run1(op(OP_BLESS, Zarn_pp_bless, OPf_WANT_SCALAR, 2));
         },
         "Attempt to bless into a reference"},
    };
    // Each body runs in a child process, so operands left on the stack by an op that died do not
    // reach the next case. The messages are regular expressions, hence the escaped parentheses and
    // dots.
    for (const Case& c : cases) EXPECT_EXIT(c.body(), exited_nonzero, c.message) << c.name;
}

TEST_F(PpA, UndefinedArrayNameInListContextIsEmpty) {
    // An item below the operand shows that the op removes its own operand and nothing more.
    push(str("before"));
    push(Zarn_sv_newmortal());
    run1(op(OP_RV2AV, Zarn_pp_rv2av, OPf_WANT_LIST));
    EXPECT_EQ(texts(items()), "before") << "no undef is left for the list";
}

TEST_F(PpA, ScalarThroughReferenceAndName) {
    SV* target = str("t");
    push(Zarn_sv_2mortal(Zarn_newRV(target)));
    run1(op(OP_RV2SV, Zarn_pp_rv2sv, OPf_WANT_SCALAR));
    EXPECT_EQ(top(), target);
    ZN_stack_sp = ZN_stack_base;
    push(str("named"));
    // No strict bit is set here, so the string is taken as a variable name and looked up in the
    // symbol table.
    run1(op(OP_RV2SV, Zarn_pp_rv2sv, OPf_WANT_SCALAR));
    EXPECT_EQ(top(), GvSV(Zarn_gv_fetchpv("named", 0, SVt_PV)));
}

TEST_F(PpA, LastIndexFollowsTheArrayBase) {
    AV* empty = Zarn_newAV();
    push(empty);
    run1(op(OP_AV2ARYLEN, Zarn_pp_av2arylen, OPf_WANT_SCALAR));
    // The last index is the number of elements minus one plus the base: 0 - 1 + 0 = -1 here, and 0
    // - 1 + 1 = 0 once the base is 1.
    EXPECT_EQ(SvIV(top()), -1);
    set_array_base(1);
    ZN_stack_sp = ZN_stack_base;
    push(empty);
    run1(op(OP_AV2ARYLEN, Zarn_pp_av2arylen, OPf_WANT_SCALAR));
    EXPECT_EQ(SvIV(top()), 0);
    ZN_stack_sp = ZN_stack_base;
    push(empty);
    run1(op(OP_AV2ARYLEN, Zarn_pp_av2arylen, OPf_WANT_SCALAR | OPf_MOD));
    EXPECT_NE(Zarn_mg_find(top(), ZARN_MAGIC_arylen), nullptr) << "an lvalue is the length scalar";
    // The array keeps one length scalar of its own, and the op returns that very scalar, so an
    // assignment through it can find its way back to the array.
    EXPECT_EQ(top(), *Zarn_av_arylen_p(empty));
}

TEST_F(PpA, GlobSlotsByKey) {
    GV* gv = glob("Pkg::thing");
    GvAV(gv) = Zarn_newAV();
    GvHV(gv) = Zarn_newHV();
    struct Case {
        const char* key;
        SV* referent;  // null: not a reference
        const char* value;
    };
    // The last two keys guard the comparison: "ARRAYX" begins with a valid key and must still not
    // match, and the empty key must not match either. Both give undef and no error.
    const Case cases[] = {
        {"ARRAY", GvAV(gv), nullptr},  {"HASH", GvHV(gv), nullptr}, {"GLOB", gv, nullptr},
        {"NAME", nullptr, "thing"},    {"PACKAGE", nullptr, "Pkg"}, {"CODE", nullptr, "<undef>"},
        {"ARRAYX", nullptr, "<undef>"}, {"", nullptr, "<undef>"},
    };
    for (const Case& c : cases) {
        ZN_stack_sp = ZN_stack_base;
        push(gv);
        push(str(c.key));
        run1(op(OP_GELEM, Zarn_pp_gelem, OPf_WANT_SCALAR));
        // The glob and the key are both consumed and replaced by a single result.
        ASSERT_EQ(items().size(), 1u) << c.key;
        if (c.referent) {
            ASSERT_TRUE(SvROK(top())) << c.key;
            EXPECT_EQ(SvRV(top()), c.referent) << c.key;
        } else {
            EXPECT_EQ(text(top()), c.value) << c.key;
        }
    }
    // This key stays out of the table because the op itself may create the scalar, so its address
    // can be read only after the run.
    ZN_stack_sp = ZN_stack_base;
    push(gv);
    push(str("SCALAR"));
    run1(op(OP_GELEM, Zarn_pp_gelem, OPf_WANT_SCALAR));
    EXPECT_EQ(SvRV(top()), GvSV(gv)) << "the scalar slot is created";
}

// ---------------------------------------------------------------- references
TEST_F(PpA, ReferencesAliasVariablesButCopyPadTemporaries) {
    SV* var = str("v");
    push(var);
    run1(op(OP_SREFGEN, Zarn_pp_srefgen, OPf_WANT_SCALAR));
    EXPECT_EQ(SvRV(top()), var);

    SV* padtmp = ZN_curpad[6];
    Zarn_sv_setpv(padtmp, "t");
    // The flag marks a scratch slot that an op reuses for its result on each execution. A
    // reference to the slot itself would see its value change on the next execution, so the op has
    // to refer to a copy.
    SvFLAG_on(padtmp, SVs_PADTMP);
    ZN_stack_sp = ZN_stack_base;
    push(padtmp);
    run1(op(OP_SREFGEN, Zarn_pp_srefgen, OPf_WANT_SCALAR));
    SV* first = SvRV(top());
    push(padtmp);
    run1(op(OP_SREFGEN, Zarn_pp_srefgen, OPf_WANT_SCALAR));
    EXPECT_NE(first, padtmp);
    EXPECT_NE(SvRV(top()), first) << "each run refers to a copy of its own";
    EXPECT_EQ(text(first), "t");
}

TEST_F(PpA, BackslashOnAListByContext) {
    SV* a = str("a");
    SV* b = str("b");
    // Refgen handles a list, so unlike srefgen above it needs a mark below its first operand.
    mark();
    push(a);
    push(b);
    run1(op(OP_REFGEN, Zarn_pp_refgen, OPf_WANT_LIST));
    ASSERT_EQ(items().size(), 2u);
    EXPECT_EQ(SvRV(items()[0]), a);
    EXPECT_EQ(SvRV(items()[1]), b);

    ZN_stack_sp = ZN_stack_base;
    mark();
    push(a);
    push(b);
    run1(op(OP_REFGEN, Zarn_pp_refgen, OPf_WANT_SCALAR));
    ASSERT_EQ(items().size(), 1u);
    // Scalar context keeps the reference to the last item and drops the one to a.
    EXPECT_EQ(SvRV(top()), b);

    ZN_stack_sp = ZN_stack_base;
    mark();
    run1(op(OP_REFGEN, Zarn_pp_refgen, OPf_WANT_SCALAR));
    // An empty list in scalar context still has to leave one value, a reference to the shared
    // undef.
    EXPECT_EQ(SvRV(top()), &ZN_sv_undef);
}

TEST_F(PpA, RefNamesTheReferentType) {
    struct Case {
        SV* value;
        const char* type;
    };
    // Two levels deep: a reference to a reference to a plain scalar. What counts is that the
    // referent is itself a reference, which gives "REF" where a plain referent gives "SCALAR".
    SV* refref = Zarn_sv_2mortal(Zarn_newRV_noinc(Zarn_newRV_noinc(Zarn_newSV(0))));
    const Case cases[] = {
        {Zarn_sv_newmortal(), ""},
        {num(3), ""},
        {str("x"), ""},
        {Zarn_sv_2mortal(Zarn_newRV_noinc(Zarn_newSViv(1))), "SCALAR"},
        {refref, "REF"},
        {Zarn_sv_2mortal(Zarn_newRV_noinc(Zarn_newAV())), "ARRAY"},
        {Zarn_sv_2mortal(Zarn_newRV_noinc(Zarn_newHV())), "HASH"},
    };
    for (const Case& c : cases) {
        ZN_stack_sp = ZN_stack_base;
        push(c.value);
        // A value that is not a reference gives an empty string, defined but false. The targ of 7
        // lends the op a pad slot for its result.
        run1(op(OP_REF, Zarn_pp_ref, OPf_WANT_SCALAR, 0, 7));
        EXPECT_EQ(text(top()), c.type);
    }
}

TEST_F(PpA, BlessingIntoAnEmptyNameWarnsAndUsesMain) {
    SV* ref = Zarn_sv_2mortal(Zarn_newRV_noinc(Zarn_newHV()));
    push(ref);
    push(str(""));
    // The private value 2 is the number of arguments: the reference and the package name.
    std::string warned = capture_stderr([] { run1(op(OP_BLESS, Zarn_pp_bless, OPf_WANT_SCALAR, 2)); });
    EXPECT_NE(warned.find("Explicit blessing to '' (assuming package main)"), std::string::npos) << warned;
    // The same reference comes back. Blessing marks the referent, so the check below goes through
    // SvRV.
    EXPECT_EQ(top(), ref);
    EXPECT_EQ(SvSTASH(SvRV(ref)), ZN_defstash);
}

TEST_F(PpA, VivifyMakesTheRequestedReferent) {
    // For a scalar the new referent is a plain undefined value, hence SVt_NULL and not a string or
    // number type.
    const std::pair<U32, svtype> cases[] = {{OPpDEREF_AV, SVt_PVAV}, {OPpDEREF_HV, SVt_PVHV}, {OPpDEREF_SV, SVt_NULL}};
    for (auto [bits, type] : cases) {
        SV* sv = Zarn_sv_newmortal();
        Zarn_vivify_ref(sv, bits);
        ASSERT_TRUE(SvROK(sv));
        EXPECT_EQ(SvTYPE(SvRV(sv)), type);
    }
    SV* defined = str("kept");
    // Vivification applies to undefined values alone; a defined string is left as it is, even
    // though it is no reference.
    Zarn_vivify_ref(defined, OPpDEREF_AV);
    EXPECT_EQ(text(defined), "kept");
}

TEST_F(PpA, LockReturnsAReferenceToAnAggregate) {
    AV* av = Zarn_newAV();
    push(av);
    run1(op(OP_LOCK, Zarn_pp_lock, OPf_WANT_SCALAR));
    EXPECT_EQ(SvRV(top()), av);
    SV* sv = str("s");
    push(sv);
    run1(op(OP_LOCK, Zarn_pp_lock, OPf_WANT_SCALAR));
    EXPECT_EQ(top(), sv);
}

// ---------------------------------------------------------------- assignment
TEST_F(PpA, ScalarAssignmentCopiesIntoTheTarget) {
    SV* target = Zarn_sv_newmortal();
    // The value lies below the target on the stack. With OPpASSIGN_BACKWARDS, used further down,
    // the two swap places and the target is pushed first.
    push(str("value"));
    push(target);
    run1(op(OP_SASSIGN, Zarn_pp_sassign, OPf_WANT_SCALAR));
    EXPECT_EQ(items(), std::vector<SV*>{target});
    EXPECT_EQ(text(target), "value");

    ZN_stack_sp = ZN_stack_base;
    push(target);
    push(str("backwards"));
    run1(op(OP_SASSIGN, Zarn_pp_sassign, OPf_WANT_SCALAR, OPpASSIGN_BACKWARDS));
    EXPECT_EQ(text(target), "backwards");
}

// Runs a list assignment: right-hand items, then targets.
static void list_assign(std::initializer_list<SV*> right, std::initializer_list<SV*> left, U8 want, U8 priv = 0) {
    ZN_stack_sp = ZN_stack_base;
    // Two marks frame the operands: the first lies below the right-hand items, the second between
    // them and the targets. The op needs both to tell the sides apart. The ops are built here by
    // hand because the fixture's helpers are protected and this is a free function.
    push_mark(ZN_stack_sp);
    for (SV* sv : right) {
        ZN_stack_sp = stack_extend(ZN_stack_sp, 1);
        *++ZN_stack_sp = sv;
    }
    push_mark(ZN_stack_sp);
    for (SV* sv : left) {
        ZN_stack_sp = stack_extend(ZN_stack_sp, 1);
        *++ZN_stack_sp = sv;
    }
    OP* o = static_cast<OP*>(std::calloc(1, 96));
    OpTYPE_set(o, OP_AASSIGN);
    o->ppaddr = Zarn_pp_aassign;
    o->flags = want;
    o->op_private = priv;
    o->targ = 8;
    ZN_op = o;
    Zarn_runops_standard();
}

TEST_F(PpA, ListAssignmentToScalars) {
    SV* a = Zarn_sv_newmortal();
    SV* b = Zarn_sv_newmortal();
    SV* c = Zarn_sv_newmortal();
    Zarn_sv_setpv(a, "A");
    Zarn_sv_setpv(b, "B");
    // The same scalars stand on both sides, so the flag makes the op copy the right side before
    // storing. Without copies a would become "B", and b would then read the changed a and also end
    // as "B".
    list_assign({b, a}, {a, b}, OPf_WANT_VOID, OPpASSIGN_COMMON);
    EXPECT_EQ(text(a) + text(b), "BA") << "common variables swap";
    EXPECT_EQ(items().size(), 0u);

    list_assign({str("1"), str("2"), str("3")}, {a}, OPf_WANT_SCALAR);
    // Three items for one target give 3: the surplus items are not stored but still counted, which
    // is what makes a list assignment usable as a condition.
    EXPECT_EQ(SvIV(top()), 3) << "the count is of the right-hand items";

    list_assign({str("x")}, {a, b, c}, OPf_WANT_LIST);
    // List context returns the targets themselves, including those that received no value and were
    // set to undef.
    EXPECT_EQ(items(), (std::vector<SV*>{a, b, c}));
    EXPECT_EQ(texts(items()), "x,<undef>,<undef>");

    list_assign({str("1"), str("2")}, {&ZN_sv_undef, a}, OPf_WANT_VOID);
    EXPECT_EQ(text(a), "2") << "undef skips a position";
    // This is non-zero while an assignment is holding back changes, so it must be back at 0 when
    // the op is done.
    EXPECT_EQ(ZN_delaymagic, 0);
}

TEST_F(PpA, ListAssignmentFillsArraysAndHashes) {
    AV* av = Zarn_newAV();
    list_assign({str("p"), str("q")}, {av}, OPf_WANT_LIST);
    EXPECT_EQ(array_text(av), "p,q");
    EXPECT_EQ(texts(items()), "p,q");

    HV* hv = Zarn_newHV();
    // The second pair overwrites the first, so one key is left. The count is 4 - 2 = 2, unlike the
    // assignment to scalars, where surplus items still count.
    list_assign({str("a"), str("1"), str("a"), str("2")}, {hv}, OPf_WANT_SCALAR);
    EXPECT_EQ(SvIV(top()), 2) << "four items minus two for the repeated key";
    EXPECT_EQ(HvKEYS_total(hv), 1u);
    // The earlier pair a, 1 is dropped because a later one has the same key. The rest keeps the
    // order of the right-hand list, not the hash's own order, which makes the text predictable.
    list_assign({str("a"), str("1"), str("b"), str("3"), str("a"), str("2")}, {hv}, OPf_WANT_LIST);
    EXPECT_EQ(texts(items()), "b,3,a,2") << "the pairs the hash kept";

    std::string odd = capture_stderr([&] { list_assign({str("k")}, {hv}, OPf_WANT_VOID); });
    EXPECT_NE(odd.find("Odd number of elements in hash assignment"), std::string::npos) << odd;
    // The key without a partner is stored all the same, after the warning.
    EXPECT_TRUE(hv_exists(hv, "k", 1));
    std::string ref = capture_stderr([&] {
        // One item is an odd count too, but a lone reference gets its own message, since it
        // suggests that a reference was given where a list was meant.
        list_assign({Zarn_sv_2mortal(Zarn_newRV_noinc(Zarn_newAV()))}, {hv}, OPf_WANT_VOID);
    });
    EXPECT_NE(ref.find("Reference found where even-sized list expected"), std::string::npos) << ref;
}

TEST_F(PpA, DieInsideAListAssignmentEndsTheDeferral) {
    SV* readonly = Zarn_sv_newmortal();
    SvFLAG_on(readonly, SVf_READONLY);
    // The first target takes its value and the read-only second one stops the op halfway. The
    // deferral therefore has to end on the way out through the die, not just at the normal end of
    // the op.
    EXPECT_TRUE(dies([&] { list_assign({str("1"), str("2")}, {Zarn_sv_newmortal(), readonly}, OPf_WANT_VOID); }));
    EXPECT_EQ(ZN_delaymagic, 0) << "no id change may wait for an assignment that died";
}

TEST_F(PpA, UndefReleasesStringsAndEmptiesContainers) {
    SV* s = Zarn_sv_newmortal();
    Zarn_sv_setpv(s, "some text");
    push(s);
    // The private value 1 says that an operand is on the stack; with 0, as at the end of this
    // test, the op takes nothing and just pushes undef.
    run1(op(OP_UNDEF, Zarn_pp_undef, OPf_WANT_SCALAR, 1));
    EXPECT_EQ(top(), &ZN_sv_undef);
    EXPECT_FALSE(SvOK(s));
    // The string buffer must be released, not merely marked undefined, so both its pointer and its
    // length are checked.
    EXPECT_EQ(SvPVX(s), nullptr);
    EXPECT_EQ(SvLEN(s), 0u);

    AV* av = array_of({"1", "2"});
    push(av);
    run1(op(OP_UNDEF, Zarn_pp_undef, OPf_WANT_SCALAR, 1));
    EXPECT_EQ(AvFILLp(av), -1);

    GV* gv = glob("wiped");
    Zarn_sv_setpv(GvSV(gv), "x");
    push(gv);
    run1(op(OP_UNDEF, Zarn_pp_undef, OPf_WANT_SCALAR, 1));
    ASSERT_NE(GvSV(gv), nullptr) << "a fresh body with a new scalar";
    EXPECT_FALSE(SvOK(GvSV(gv)));
    EXPECT_TRUE(GvMULTI(gv));

    ZN_stack_sp = ZN_stack_base;
    run1(op(OP_UNDEF, Zarn_pp_undef, OPf_WANT_SCALAR, 0));
    EXPECT_EQ(items(), std::vector<SV*>{&ZN_sv_undef});
    // The block runs in a child process, so the items it pushes do not affect the parent's stack.
    EXPECT_EXIT(
        {
            push(Zarn_newSViv(1));
            SvFLAG_on(top(), SVf_READONLY);
            run1(op(OP_UNDEF, Zarn_pp_undef, OPf_WANT_SCALAR, 1));
        },
        exited_nonzero, "Modification of a read-only value attempted");
}

// ---------------------------------------------------------------- elements
TEST_F(PpA, ArrayElements) {
    AV* av = array_of({"a", "b", "c"});
    struct Case {
        IV index;
        const char* value;
    };
    // With three elements, -1 becomes 3 - 1 = 2 and gives "c", while -4 becomes -1 and lies before
    // the start. Reading outside either end gives undef and does not extend the array.
    for (const Case& c : {Case{0, "a"}, Case{2, "c"}, Case{-1, "c"}, Case{3, "<undef>"}, Case{-4, "<undef>"}}) {
        ZN_stack_sp = ZN_stack_base;
        push(av);
        push(num(c.index));
        run1(op(OP_AELEM, Zarn_pp_aelem, OPf_WANT_SCALAR));
        EXPECT_EQ(text(top()), c.value) << c.index;
    }
    ZN_stack_sp = ZN_stack_base;
    push(av);
    push(num(5));
    run1(op(OP_AELEM, Zarn_pp_aelem, OPf_WANT_SCALAR | OPf_MOD));
    EXPECT_EQ(AvFILLp(av), 5) << "an lvalue element is created";

    set_array_base(1);
    ZN_stack_sp = ZN_stack_base;
    push(av);
    push(num(1));
    run1(op(OP_AELEM, Zarn_pp_aelem, OPf_WANT_SCALAR));
    EXPECT_EQ(text(top()), "a") << "with $[ = 1 the first element is 1";

    // The base of 1 is still set here. The subscript -1 counts from the end, an empty array has no
    // such element to create, and the message shows the subscript as it was given.
    EXPECT_EXIT(
        {
            push(Zarn_newAV());
            push(Zarn_newSViv(-1));
            run1(op(OP_AELEM, Zarn_pp_aelem, OPf_WANT_SCALAR | OPf_MOD));
        },
        exited_nonzero, "Modification of non-creatable array value attempted, subscript -1");
}

TEST_F(PpA, DeferredElementsCreateNothingYet) {
    AV* av = array_of({"a"});
    push(av);
    push(num(4));
    run1(op(OP_AELEM, Zarn_pp_aelem, OPf_WANT_SCALAR | OPf_MOD, OPpLVAL_DEFER));
    EXPECT_EQ(AvFILLp(av), 0);
    ASSERT_EQ(SvTYPE(top()), SVt_PVLV);
    EXPECT_EQ(LvTYPE(top()), 'y');
    EXPECT_EQ(LvTARG(top()), av);

    HV* hv = Zarn_newHV();
    ZN_stack_sp = ZN_stack_base;
    push(hv);
    push(str("missing"));
    run1(op(OP_HELEM, Zarn_pp_helem, OPf_WANT_SCALAR | OPf_MOD, OPpLVAL_DEFER));
    EXPECT_FALSE(hv_exists(hv, "missing", 7));
    EXPECT_EQ(LvTYPE(top()), 'y');
}

TEST_F(PpA, ReferenceAsIndexWarns) {
    AV* av = array_of({"a"});
    push(av);
    push(Zarn_sv_2mortal(Zarn_newRV_noinc(Zarn_newSV(0))));
    std::string out = capture_stderr([] { run1(op(OP_AELEM, Zarn_pp_aelem, OPf_WANT_SCALAR)); });
    // The quoted reference text between the two parts includes an address that differs from run to
    // run, so the message is searched for in two pieces.
    EXPECT_NE(out.find("Use of reference \""), std::string::npos) << out;
    EXPECT_NE(out.find("\" as array index"), std::string::npos) << out;
}

TEST_F(PpA, LocalHashElementIsDeletedAgainWhenItDidNotExist) {
    HV* hv = Zarn_newHV();
    hv_store(hv, "kept", 4, Zarn_newSVpv("old", 0), 0);
    // Both keys are localised in the same scope, so a single pop has to restore one element and
    // delete the other.
    Zarn_push_scope();
    for (const char* key : {"kept", "fresh"}) {
        ZN_stack_sp = ZN_stack_base;
        push(hv);
        push(str(key));
        run1(op(OP_HELEM, Zarn_pp_helem, OPf_WANT_SCALAR | OPf_MOD, OPpLVAL_INTRO));
        // Writes through the returned element, which proves that the op gave back the localised
        // element in the hash and not a copy.
        Zarn_sv_setpv(top(), "new");
    }
    EXPECT_TRUE(hv_exists(hv, "fresh", 5));
    Zarn_pop_scope();
    EXPECT_FALSE(hv_exists(hv, "fresh", 5));
    EXPECT_EQ(text(*hv_fetch(hv, "kept", 4, false)), "old");
}

TEST_F(PpA, DereferencedContainersByContext) {
    AV* av = array_of({"x", "y"});
    SV* ref = Zarn_sv_2mortal(Zarn_newRV(av));
    push(ref);
    run1(op(OP_RV2AV, Zarn_pp_rv2av, OPf_WANT_LIST));
    EXPECT_EQ(texts(items()), "x,y");
    ZN_stack_sp = ZN_stack_base;
    push(ref);
    // Here the count goes into the pad slot named by targ, whereas the lexical array op returned a
    // new mortal.
    run1(op(OP_RV2AV, Zarn_pp_rv2av, OPf_WANT_SCALAR, 0, 9));
    EXPECT_EQ(top(), ZN_curpad[9]) << "the count goes into the target";
    EXPECT_EQ(SvIV(top()), 2);

    HV* hv = Zarn_newHV();
    ZN_stack_sp = ZN_stack_base;
    push(Zarn_sv_2mortal(Zarn_newRV(hv)));
    // The same function serves arrays and hashes and tells them apart by the op type, so the type
    // passed here matters as much as the function.
    run1(op(OP_RV2HV, Zarn_pp_rv2av, OPf_WANT_SCALAR));
    EXPECT_EQ(SvIV(top()), 0);
    ZN_stack_sp = ZN_stack_base;
    push(Zarn_sv_2mortal(Zarn_newRV(hv)));
    // The operand is a reference to a hash and the op type asks for an array.
    EXPECT_EXIT(run1(op(OP_RV2AV, Zarn_pp_rv2av, OPf_WANT_LIST)), exited_nonzero, "Not an ARRAY reference");
}

// ---------------------------------------------------------------- lists and slices
TEST_F(PpA, ListOperatorOutsideListContextYieldsTheLastItem) {
    // Void context is handled like scalar context here: the last item stays on the stack instead
    // of the list being cleared.
    for (U8 want : {OPf_WANT_SCALAR, OPf_WANT_VOID}) {
        ZN_stack_sp = ZN_stack_base;
        mark();
        push(str("1"));
        push(str("2"));
        run1(op(OP_LIST, Zarn_pp_list, want));
        EXPECT_EQ(texts(items()), "2");
    }
    ZN_stack_sp = ZN_stack_base;
    mark();
    run1(op(OP_LIST, Zarn_pp_list, OPf_WANT_SCALAR));
    EXPECT_EQ(items(), std::vector<SV*>{&ZN_sv_undef});
}

TEST_F(PpA, ArraySlices) {
    AV* av = array_of({"a", "b", "c"});
    mark();
    push(num(1));
    push(num(2));
    // The array is pushed last, above its indexes, and the mark lies below them. The op takes the
    // array off first and then treats the rest as subscripts.
    push(av);
    run1(op(OP_ASLICE, Zarn_pp_aslice, OPf_WANT_SCALAR));
    EXPECT_EQ(texts(items()), "c");
    ZN_stack_sp = ZN_stack_base;
    mark();
    push(num(2));
    push(num(0));
    push(num(7));
    push(av);
    run1(op(OP_ASLICE, Zarn_pp_aslice, OPf_WANT_LIST));
    // Results follow the order of the subscripts, and index 7, past the end, still takes its place
    // as undef.
    EXPECT_EQ(texts(items()), "c,a,<undef>");
    ZN_stack_sp = ZN_stack_base;
    mark();
    push(av);
    run1(op(OP_ASLICE, Zarn_pp_aslice, OPf_WANT_SCALAR));
    // With no subscripts there is no last element to return, so scalar context gets undef.
    EXPECT_EQ(items(), std::vector<SV*>{&ZN_sv_undef});
}

TEST_F(PpA, HashSlicesAndLocal) {
    HV* hv = Zarn_newHV();
    hv_store(hv, "a", 1, Zarn_newSVpv("1", 0), 0);
    mark();
    push(str("a"));
    push(str("b"));
    push(hv);
    run1(op(OP_HSLICE, Zarn_pp_hslice, OPf_WANT_LIST));
    EXPECT_EQ(texts(items()), "1,<undef>");
    // Opened before the slice, so that the saved state of both elements belongs to this scope.
    Zarn_push_scope();
    ZN_stack_sp = ZN_stack_base;
    mark();
    push(str("a"));
    push(str("b"));
    push(hv);
    run1(op(OP_HSLICE, Zarn_pp_hslice, OPf_WANT_LIST | OPf_MOD, OPpLVAL_INTRO));
    // Overwrites the localised elements. After the pop, "a" must have its old value again and "b",
    // which did not exist before, must be gone.
    for (SV* sv : items()) Zarn_sv_setpv(sv, "L");
    Zarn_pop_scope();
    EXPECT_EQ(text(*hv_fetch(hv, "a", 1, false)), "1");
    EXPECT_FALSE(hv_exists(hv, "b", 1));
}

TEST_F(PpA, ListSlices) {
    struct Case {
        std::vector<IV> subscripts;
        U8 want;
        const char* result;
        // The default list serves the cases that do not name one; the case with {} replaces it by
        // an empty list.
        std::vector<const char*> list = {"10", "20", "30"};
    };
    // A negative subscript counts from the end: 3 - 1 = 2 gives "30". If no subscript hits the
    // list, list context returns nothing, but as soon as one does, the misses become undef, as in
    // {1, 5}. Scalar context looks at the last subscript alone.
    const Case cases[] = {
        {{1}, OPf_WANT_LIST, "20"},
        {{-1}, OPf_WANT_LIST, "30"},
        {{5}, OPf_WANT_LIST, ""},
        {{1, 5}, OPf_WANT_LIST, "20,<undef>"},
        {{0}, OPf_WANT_LIST, "", {}},
        {{0, 2}, OPf_WANT_SCALAR, "30"},
        {{5}, OPf_WANT_SCALAR, "<undef>"},
    };
    for (const Case& c : cases) {
        ZN_stack_sp = ZN_stack_base;
        mark();
        for (IV s : c.subscripts) push(num(s));
        // The second mark separates the subscripts from the list they select from.
        mark();
        for (const char* s : c.list) push(str(s));
        run1(op(OP_LSLICE, Zarn_pp_lslice, c.want));
        EXPECT_EQ(texts(items()), c.result) << c.subscripts.size() << " subscripts";
    }
}

TEST_F(PpA, AnonymousConstructors) {
    mark();
    push(str("a"));
    push(str("b"));
    // OPf_SPECIAL asks for a reference to the new array, as the checks below rely on.
    run1(op(OP_ANONLIST, Zarn_pp_anonlist, OPf_WANT_SCALAR | OPf_SPECIAL));
    ASSERT_EQ(items().size(), 1u);
    ASSERT_TRUE(SvROK(top()));
    EXPECT_EQ(array_text(SvRV(top())), "a,b");

    ZN_stack_sp = ZN_stack_base;
    mark();
    push(str("k"));
    push(str("v"));
    push(str("odd"));
    std::string out = capture_stderr([] { run1(op(OP_ANONHASH, Zarn_pp_anonhash, OPf_WANT_SCALAR | OPf_SPECIAL)); });
    EXPECT_NE(out.find("Odd number of elements in anonymous hash"), std::string::npos) << out;
    HV* hv = SvRV(top());
    EXPECT_EQ(text(*hv_fetch(hv, "k", 1, false)), "v");
    // The key without a partner is kept with an undefined value, so it has to be tested with
    // exists and then for definedness.
    ASSERT_TRUE(hv_exists(hv, "odd", 3));
    EXPECT_FALSE(SvOK(*hv_fetch(hv, "odd", 3, false)));
}

TEST_F(PpA, EachOnAnArrayCyclesAndKeysRestartsIt) {
    AV* av = array_of({"a", "b"});
    // Each call builds a new op, so the position carried from call to call must belong to the
    // array and not to the op.
    auto each = [&] {
        ZN_stack_sp = ZN_stack_base;
        push(av);
        run1(op(OP_AEACH, Zarn_pp_aeach, OPf_WANT_LIST));
        return texts(items());
    };
    EXPECT_EQ(each(), "0,a");
    EXPECT_EQ(each(), "1,b");
    EXPECT_EQ(each(), "");
    EXPECT_EQ(each(), "0,a") << "starts over after the end";
    ZN_stack_sp = ZN_stack_base;
    push(av);
    run1(op(OP_AKEYS, Zarn_pp_akeys, OPf_WANT_LIST));
    EXPECT_EQ(texts(items()), "0,1");
    EXPECT_EQ(each(), "0,a") << "keys reset the iterator";

    set_array_base(1);
    // The iterator stands at internal index 1 after the call above. The base is added when
    // reporting, 1 + 1 = 2, while the value still comes from slot 1.
    EXPECT_EQ(each(), "2,b") << "indexes are reported with $[ added";

    AV* holes = array_of({"x", nullptr, "z"});
    ZN_stack_sp = ZN_stack_base;
    push(holes);
    // The function for keys also does the work for values; the op type decides which of the two is
    // pushed.
    run1(op(OP_AVALUES, Zarn_pp_akeys, OPf_WANT_LIST));
    EXPECT_EQ(texts(items()), "x,<undef>,z");
}

TEST_F(PpA, DeleteAndExists) {
    HV* hv = Zarn_newHV();
    hv_store(hv, "a", 1, Zarn_newSVpv("A", 0), 0);
    hv_store(hv, "b", 1, Zarn_newSVpv("B", 0), 0);
    push(hv);
    push(str("a"));
    run1(op(OP_DELETE, Zarn_pp_delete, OPf_WANT_VOID));
    EXPECT_EQ(items().size(), 0u) << "void context leaves nothing";
    EXPECT_FALSE(hv_exists(hv, "a", 1));

    hv_store(hv, "a", 1, Zarn_newSVpv("A", 0), 0);
    mark();
    push(str("a"));
    push(str("b"));
    push(hv);
    // With OPpSLICE the operands are a mark, the keys and the hash on top. Both keys are deleted,
    // but scalar context returns just the last value.
    run1(op(OP_DELETE, Zarn_pp_delete, OPf_WANT_SCALAR, OPpSLICE));
    EXPECT_EQ(texts(items()), "B");

    AV* av = array_of({"x"});
    // Stores an undefined scalar. Existence is about the slot, so index 1 counts as existing
    // although its value is undefined, and index 5 does not.
    Zarn_av_store(av, 1, Zarn_newSV(0));
    for (auto [index, expect] : {std::pair<IV, SV*>{1, &ZN_sv_yes}, {5, &ZN_sv_no}}) {
        ZN_stack_sp = ZN_stack_base;
        push(av);
        push(num(index));
        // OPf_SPECIAL says that the operand is an array. Without it, as in the check below, the op
        // insists on a hash.
        run1(op(OP_EXISTS, Zarn_pp_exists, OPf_WANT_SCALAR | OPf_SPECIAL));
        EXPECT_EQ(top(), expect) << index;
    }
    EXPECT_EXIT(
        {
            push(Zarn_newSV(0));
            push(Zarn_newSViv(1));
            run1(op(OP_EXISTS, Zarn_pp_exists, OPf_WANT_SCALAR));
        },
        exited_nonzero, "Not a HASH reference");
}

TEST_F(PpA, DeleteLocalPutsTheElementBack) {
    HV* hv = Zarn_newHV();
    hv_store(hv, "x", 1, Zarn_newSVpv("X", 0), 0);
    Zarn_push_scope();
    // The absent key is there to show that leaving the scope restores what was deleted and does
    // not create an entry for a key that had none.
    for (const char* key : {"x", "absent"}) {
        ZN_stack_sp = ZN_stack_base;
        push(hv);
        push(str(key));
        run1(op(OP_DELETE, Zarn_pp_delete, OPf_WANT_SCALAR, OPpLVAL_INTRO));
    }
    EXPECT_FALSE(hv_exists(hv, "x", 1));
    Zarn_pop_scope();
    ASSERT_TRUE(hv_exists(hv, "x", 1));
    EXPECT_EQ(text(*hv_fetch(hv, "x", 1, false)), "X");
    EXPECT_FALSE(hv_exists(hv, "absent", 6));
}

TEST_F(PpA, HashInBooleanContext) {
    HV* hv = Zarn_newHV();
    push(hv);
    run1(op(OP_BOOLKEYS, Zarn_pp_boolkeys, OPf_WANT_SCALAR));
    EXPECT_EQ(top(), &ZN_sv_no);
    // The stored value is undefined, so a true result must come from the presence of a key and not
    // from the value.
    hv_store(hv, "k", 1, Zarn_newSV(0), 0);
    push(hv);
    run1(op(OP_BOOLKEYS, Zarn_pp_boolkeys, OPf_WANT_SCALAR));
    EXPECT_EQ(top(), &ZN_sv_yes);
}

// ---------------------------------------------------------------- array modification
struct SpliceCase {
    std::vector<const char*> array;
    // Missing arguments take defaults: with none the whole array is removed, and with an offset
    // alone everything from there to the end.
    std::vector<IV> args;  // offset, length
    std::vector<const char*> insert;
    U8 want;
    const char* result;
    const char* after;
};

TEST_F(PpA, SpliceCases) {
    // A negative length leaves that many elements at the end: {1, -1} on four elements removes
    // "2,3" and keeps "1,4". The cases with insertions cover both directions: three removed for
    // one inserted shrinks the array, one removed for three inserted makes it grow.
    const SpliceCase cases[] = {
        {{"1", "2", "3"}, {}, {}, OPf_WANT_LIST, "1,2,3", ""},
        {{"1", "2", "3"}, {}, {}, OPf_WANT_SCALAR, "3", ""},
        {{"1", "2", "3"}, {1, 0}, {"x"}, OPf_WANT_LIST, "", "1,x,2,3"},
        {{"1", "2", "3"}, {1, 0}, {"x"}, OPf_WANT_SCALAR, "<undef>", "1,x,2,3"},
        {{"1", "2", "3"}, {-1}, {}, OPf_WANT_LIST, "3", "1,2"},
        {{"1", "2", "3", "4"}, {1, -1}, {}, OPf_WANT_LIST, "2,3", "1,4"},
        {{"1", "2", "3", "4", "5"}, {1, 3}, {"a"}, OPf_WANT_LIST, "2,3,4", "1,a,5"},
        {{"1", "2", "3", "4", "5"}, {3, 1}, {"a", "b", "c"}, OPf_WANT_LIST, "4", "1,2,3,a,b,c,5"},
        {{"1", "2"}, {0, 2}, {"p", "q", "r"}, OPf_WANT_SCALAR, "2", "p,q,r"},
    };
    for (const SpliceCase& c : cases) {
        AV* av = Zarn_newAV();
        I32 i = 0;
        for (const char* e : c.array) Zarn_av_store(av, i++, Zarn_newSVpv(e, 0));
        ZN_stack_sp = ZN_stack_base;
        mark();
        push(av);
        for (IV a : c.args) push(num(a));
        for (const char* s : c.insert) push(str(s));
        run1(op(OP_SPLICE, Zarn_pp_splice, c.want));
        EXPECT_EQ(texts(items()), c.result) << c.after;
        EXPECT_EQ(array_text(av), c.after);
    }
}

TEST_F(PpA, SpliceEdges) {
    AV* av = array_of({"1", "2", "3"});
    mark();
    push(av);
    // Offset 5 lies past the end of three elements. The op warns and carries on from the end, so
    // the array stays as it was.
    push(num(5));
    std::string out = capture_stderr([] { run1(op(OP_SPLICE, Zarn_pp_splice, OPf_WANT_LIST)); });
    EXPECT_NE(out.find("splice() offset past end of array"), std::string::npos) << out;
    EXPECT_EQ(array_text(av), "1,2,3");

    AV* dup = array_of({"a", "b"});
    ZN_stack_sp = ZN_stack_base;
    mark();
    push(dup);
    push(num(0));
    push(num(0));
    // These are the array's own scalars. Stored without a copy, one scalar would sit in two slots,
    // and a change to one element would show up in the other.
    push(AvARRAY(dup)[0]);
    push(AvARRAY(dup)[1]);
    run1(op(OP_SPLICE, Zarn_pp_splice, OPf_WANT_VOID));
    EXPECT_EQ(array_text(dup), "a,b,a,b") << "items taken from the array itself are copied first";

    AV* longer = array_of({"0", "1", "2", "3", "4", "5", "6", "7"});
    // Remembers where the elements begin, so that the checks below can see whether that position
    // moved or stayed.
    SV** before = AvARRAY(longer);
    ZN_stack_sp = ZN_stack_base;
    mark();
    push(longer);
    push(num(0));
    push(num(1));
    run1(op(OP_SPLICE, Zarn_pp_splice, OPf_WANT_VOID));
    EXPECT_EQ(AvARRAY(longer), before + 1) << "removing at the front only advances the first element";
    EXPECT_EQ(array_text(longer), "1,2,3,4,5,6,7");

    ZN_stack_sp = ZN_stack_base;
    mark();
    push(longer);
    push(num(0));
    push(num(0));
    push(str("n"));
    run1(op(OP_SPLICE, Zarn_pp_splice, OPf_WANT_VOID));
    EXPECT_EQ(AvARRAY(longer), before) << "inserting at the front reuses the front space";
    EXPECT_EQ(array_text(longer), "n,1,2,3,4,5,6,7");

    EXPECT_EXIT(
        {
            push_mark(ZN_stack_sp);
            push(array_of({"1", "2", "3"}));
            push(Zarn_newSViv(-10));
            run1(op(OP_SPLICE, Zarn_pp_splice, OPf_WANT_LIST));
        },
        exited_nonzero, "Modification of non-creatable array value attempted, subscript -10");
}

TEST_F(PpA, PushUnshiftShiftPop) {
    AV* av = array_of({"b"});
    mark();
    push(av);
    push(str("c"));
    push(str("d"));
    run1(op(OP_PUSH, Zarn_pp_push, OPf_WANT_SCALAR, 0, 10));
    EXPECT_EQ(SvIV(top()), 3);
    ZN_stack_sp = ZN_stack_base;
    mark();
    push(av);
    push(str("a"));
    run1(op(OP_UNSHIFT, Zarn_pp_unshift, OPf_WANT_VOID, 0, 10));
    EXPECT_EQ(items().size(), 0u) << "no count in void context";
    EXPECT_EQ(array_text(av), "a,b,c,d");

    ZN_stack_sp = ZN_stack_base;
    // Shift and pop take just the array, so no mark is pushed, unlike for push and unshift, which
    // take a list.
    push(av);
    run1(op(OP_SHIFT, Zarn_pp_shift, OPf_WANT_SCALAR));
    EXPECT_EQ(text(top()), "a");
    push(av);
    // Pop shares its function with shift, and the op type decides which end is taken.
    run1(op(OP_POP, Zarn_pp_shift, OPf_WANT_SCALAR));
    EXPECT_EQ(text(top()), "d");
    AV* empty = Zarn_newAV();
    for (unsigned type : {OP_SHIFT, OP_POP}) {
        push(empty);
        run1(op(type, Zarn_pp_shift, OPf_WANT_SCALAR));
        EXPECT_EQ(top(), &ZN_sv_undef);
    }
}

TEST_F(PpA, ReverseListsArraysAndStrings) {
    mark();
    push(str("1"));
    push(str("2"));
    push(str("3"));
    run1(op(OP_REVERSE, Zarn_pp_reverse, OPf_WANT_LIST, 0, 11));
    EXPECT_EQ(texts(items()), "3,2,1");

    AV* av = array_of({"a", "b", "c"});
    ZN_stack_sp = ZN_stack_base;
    // The in-place form takes the place of an assignment of a reversed array to itself, so it is
    // given two marks, as a list assignment would be. It changes the array directly and leaves
    // nothing on the stack.
    mark();
    mark();
    push(av);
    run1(op(OP_REVERSE, Zarn_pp_reverse, OPf_WANT_LIST, OPpREVERSE_INPLACE, 11));
    EXPECT_EQ(array_text(av), "c,b,a");
    EXPECT_EQ(items().size(), 0u);

    struct Case {
        std::vector<const char*> args;
        bool utf8;
        bool bytes_hint;
        const char* result;
    };
    // In scalar context the arguments are joined before reversing, so "ab" and "cd" give "dcba".
    // In the third case a two-byte and a three-byte character change places, each keeping its own
    // bytes in order; under the bytes hint the two bytes of one character are swapped instead.
    const Case cases[] = {
        {{"abc"}, false, false, "cba"},
        {{"ab", "cd"}, false, false, "dcba"},
        {{"\xC3\xA9\xE2\x82\xAC"}, true, false, "\xE2\x82\xAC\xC3\xA9"},  // two characters swap
        {{"\xC3\xA9"}, true, true, "\xA9\xC3"},                          // bytes under the bytes hint
    };
    for (const Case& c : cases) {
        cop.hints = c.bytes_hint ? HINT_BYTES : 0;
        ZN_stack_sp = ZN_stack_base;
        mark();
        for (const char* a : c.args) {
            SV* sv = str(a);
            if (c.utf8) SvUTF8_on(sv);
            push(sv);
        }
        run1(op(OP_REVERSE, Zarn_pp_reverse, OPf_WANT_SCALAR, 0, 11));
        EXPECT_EQ(text(top()), c.result);
    }
    // The last case left the bytes hint set, so it is cleared before the test of the default
    // argument.
    cop.hints = 0;
    GvSV(ZN_defgv) = Zarn_newSVpv("xyz", 0);
    ZN_stack_sp = ZN_stack_base;
    mark();
    run1(op(OP_REVERSE, Zarn_pp_reverse, OPf_WANT_SCALAR, 0, 11));
    EXPECT_EQ(text(top()), "zyx") << "no argument reverses $_";
}

// ---------------------------------------------------------------- grep and map
OP* pp_push_is_even(void) {
    // Block ops follow the normal op protocol: push a result, store the stack pointer back and
    // return the next op, which is the loop op here. For grep the result is one truth value about
    // the current item in $_.
    SV** sp = stack_extend(ZN_stack_sp, 1);
    *++sp = SvIV(GvSV(ZN_defgv)) % 2 == 0 ? &ZN_sv_yes : &ZN_sv_no;
    ZN_stack_sp = sp;
    return ZN_op->next;
}
OP* pp_push_item_twice(void) {
    // Pushes two results for one item, so the output of map outgrows its input. Both entries are
    // the same scalar.
    SV** sp = stack_extend(ZN_stack_sp, 2);
    *++sp = GvSV(ZN_defgv);
    *++sp = GvSV(ZN_defgv);
    ZN_stack_sp = sp;
    return ZN_op->next;
}
OP* pp_set_item(void) {
    // Writes to $_ itself, which shows whether the topic is the original item or a copy.
    Zarn_sv_setpv(GvSV(ZN_defgv), "seen");
    SV** sp = stack_extend(ZN_stack_sp, 1);
    *++sp = &ZN_sv_yes;
    ZN_stack_sp = sp;
    return ZN_op->next;
}
OP* pp_count_lexical(void) {
    // Reads the topic from pad slot 12 and not from $_, so it works only when iterate is given
    // OPpGREP_LEX and a targ of 12.
    SV** sp = stack_extend(ZN_stack_sp, 1);
    *++sp = SvIV(ZN_curpad[12]) > 2 ? &ZN_sv_yes : &ZN_sv_no;
    ZN_stack_sp = sp;
    return ZN_op->next;
}

// Runs grep or map over the items with a one-op block.
static std::vector<SV*> iterate(bool map, const std::vector<SV*>& list, Zarn_ppaddr_t block, U8 want, U8 priv = 0,
                                PADOFFSET targ = 13) {
    ZN_stack_sp = ZN_stack_base;
    OP* start = static_cast<OP*>(std::calloc(1, 96));
    OpTYPE_set(start, map ? OP_MAPSTART : OP_GREPSTART);
    start->ppaddr = Zarn_pp_grepstart;
    start->flags = want;
    start->op_private = priv;
    start->targ = targ;
    LOGOP* loop = static_cast<LOGOP*>(std::calloc(1, 96));
    OpTYPE_set(loop, map ? OP_MAPWHILE : OP_GREPWHILE);
    loop->ppaddr = map ? Zarn_pp_mapwhile : Zarn_pp_grepwhile;
    loop->flags = want;
    loop->op_private = priv;
    loop->targ = targ;
    OP* body = static_cast<OP*>(std::calloc(1, 96));
    body->ppaddr = block;
    OP* pm = static_cast<OP*>(std::calloc(1, 96));
    pm->ppaddr = Zarn_pp_pushmark;
    pm->next = start;
    // The block hangs on the loop op's other pointer, and the start op can reach it only through
    // its next field. The block leads back to the loop op, which either starts another round or,
    // when the items are used up, continues to its null next and ends the run.
    start->next = loop;
    loop->other = body;
    body->next = loop;
    loop->next = nullptr;
    // Execution begins at the start op, so the mark below the items has to be pushed by hand.
    push_mark(ZN_stack_sp);
    for (SV* sv : list) {
        ZN_stack_sp = stack_extend(ZN_stack_sp, 1);
        *++ZN_stack_sp = sv;
    }
    ZN_op = start;
    Zarn_runops_standard();
    (void)pm;
    // Copies the pointers, not the values. A scalar count may live in the target slot, where a
    // later call with the same targ overwrites it, so read it first.
    return {ZN_stack_base + 1, ZN_stack_sp + 1};
}

TEST_F(PpA, GrepKeepsMatchingItemsInPlace) {
    std::vector<SV*> list;
    for (IV i = 1; i <= 6; ++i) list.push_back(num(i));
    // The depth is kept as an index because the mark stack may move when it grows, which would
    // make a saved pointer useless.
    const I32 marks_before = static_cast<I32>(ZN_markstack_ptr - ZN_markstack);
    const I32 scopes_before = ZN_scopestack_ix;
    EXPECT_EQ(texts(iterate(false, list, pp_push_is_even, OPf_WANT_LIST)), "2,4,6");
    EXPECT_EQ(ZN_markstack_ptr - ZN_markstack, marks_before) << "every mark is popped";
    EXPECT_EQ(ZN_scopestack_ix, scopes_before) << "both scopes are left";
    auto scalar = iterate(false, list, pp_push_is_even, OPf_WANT_SCALAR);
    ASSERT_EQ(scalar.size(), 1u);
    EXPECT_EQ(SvIV(scalar[0]), 3);
    EXPECT_EQ(scalar[0], ZN_curpad[13]) << "the count goes into the target";
    EXPECT_EQ(texts(iterate(false, {}, pp_push_is_even, OPf_WANT_SCALAR)), "0") << "an empty list runs no block";
    EXPECT_EQ(texts(iterate(true, {}, pp_push_item_twice, OPf_WANT_LIST)), "");
}

TEST_F(PpA, GrepAliasesAndRestoresTheTopic) {
    SV* outer = Zarn_newSVpv("outer", 0);
    GvSV(ZN_defgv) = outer;
    AV* av = array_of({"a", "b"});
    // Passes the array's own scalars as the list, so a write through $_ must be visible in the
    // array afterwards.
    iterate(false, {AvARRAY(av)[0], AvARRAY(av)[1]}, pp_set_item, OPf_WANT_VOID);
    EXPECT_EQ(array_text(av), "seen,seen") << "$_ is the element itself";
    // The pointer is compared, so the glob must hold the very same scalar again and not one with
    // equal text.
    EXPECT_EQ(GvSV(ZN_defgv), outer);
}

TEST_F(PpA, MapDoublesALongListAndCountsInScalarContext) {
    std::vector<SV*> list;
    std::string expect;
    // Each item yields two results, so the output soon catches up with the items still waiting on
    // the same stack, and the op has to make room without overwriting them. With 300 items this
    // happens over and over, and the full comparison would show a lost or reordered item.
    for (IV i = 0; i < 300; ++i) {
        list.push_back(num(i));
        expect += (expect.empty() ? "" : ",") + std::to_string(i) + "," + std::to_string(i);
    }
    EXPECT_EQ(texts(iterate(true, list, pp_push_item_twice, OPf_WANT_LIST)), expect);
    auto scalar = iterate(true, list, pp_push_item_twice, OPf_WANT_SCALAR);
    ASSERT_EQ(scalar.size(), 1u);
    // Scalar context counts the results of the block, 300 * 2 = 600, not the items.
    EXPECT_EQ(SvIV(scalar[0]), 600);
}

TEST_F(PpA, LexicalTopicIsAliasedAndTheCountIsMortal) {
    SV* before = ZN_curpad[12];
    // 3 and 5 pass the test, so the count is 2. Slot 12 is named by targ and serves as the topic,
    // so the count cannot go there as it did with $_; it comes back as a new mortal.
    auto scalar = iterate(false, {num(1), num(3), num(5)}, pp_count_lexical, OPf_WANT_SCALAR, OPpGREP_LEX, 12);
    ASSERT_EQ(scalar.size(), 1u);
    EXPECT_EQ(SvIV(scalar[0]), 2);
    EXPECT_TRUE(SvTEMP(scalar[0]));
    EXPECT_EQ(ZN_curpad[12], before) << "the lexical slot is restored";
}

}  // namespace
