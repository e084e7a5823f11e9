// The context stack and its unwinding, die and eval through catch points,
// sub calls and returns, loops and ranges, smart match, formats and the warn
// and die operators, run on op chains built by hand.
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
#include "vm/pp_ctl_internal.h"

namespace {

// Fixture that prepares interpreter state for ops linked by hand. Tests either drive a chain
// through the standard run loop or set ZN_op and call a single run function, then inspect the
// value stack, the context stack and $@. Both styles share the interpreter globals, so tests that
// loop over cases reset ZN_stack_sp to a saved base before the next case.
class Ctl : public ::testing::Test {
protected:
    COP cop{};

    void SetUp() override {
        zarn_test_op_state(cop, 7);
        cop.filegv = Zarn_gv_fetchfile("t.zs");
        ZN_incgv = Zarn_gv_fetchpv("INC", GV_ADD, SVt_PVHV);
        ZN_dowarn = DOWARN_SWITCH;
        ZN_in_eval = 0;
        // Every statement runs inside the block record of its scope.
        Zarn_push_scope();
        context_push(CXt_BLOCK, ZN_stack_sp, G_VOID);
    }

    static OP* op(unsigned type, Zarn_ppaddr_t fn, U8 flags = 0, U8 priv = 0, PADOFFSET targ = 0) {
        return zarn_test_op(type, fn, flags, priv, targ);
    }
    static OP* constant(SV* sv, U8 flags = OPf_WANT_SCALAR) { return zarn_test_constant(sv, flags); }
    // Links the ops through next and returns the first, so the list must not be empty. The last
    // op's next is left alone, which lets a test join chains: an op that ends one chain keeps the
    // successor that another call gave it.
    static OP* chain(std::initializer_list<OP*> ops) {
        OP* prev = nullptr;
        for (OP* o : ops) {
            if (prev) prev->next = o;
            prev = o;
        }
        return *ops.begin();
    }
    static void run_from(OP* start) {
        ZN_op = start;
        Zarn_runops_standard();
    }
    static void push(SV* sv) {
        // Extending may move the stack, so the returned pointer has to replace ZN_stack_sp before
        // the store.
        ZN_stack_sp = stack_extend(ZN_stack_sp, 1);
        *++ZN_stack_sp = sv;
    }
    static SV* str(const char* s) { return Zarn_sv_2mortal(Zarn_newSVpv(s, 0)); }
    static SV* num(IV i) { return Zarn_sv_2mortal(Zarn_newSViv(i)); }
    // Maps both a null pointer and an undefined value to "<undef>", so an expected string can tell
    // undef from the empty string. The explicit length keeps any embedded zero bytes.
    static std::string text(SV* sv) {
        if (!sv || !SvOK(sv)) return "<undef>";
        STRLEN len;
        const char* p = SvPV(sv, len);
        return std::string(p, len);
    }
    // Joins the values above from with commas. Pass the stack pointer saved before the run: slot
    // from itself is excluded, the current top is included, and an unchanged stack gives the empty
    // string.
    static std::string stack_text(SV** from) {
        std::string out;
        for (SV** p = from + 1; p <= ZN_stack_sp; ++p) out += (p == from + 1 ? "" : ",") + text(*p);
        return out;
    }
    static std::string errsv() { return text(GvSV(ZN_errgv)); }

    static std::string capture_stderr(const std::function<void()>& f) { return zarn_test_stderr_of(f); }

    // Runs f under a catch point whose must-catch flag is set, as the call
    // API does while it runs script code.
    static void under_mustcatch(const std::function<void()>& f) {
        Zarn_jmpenv_catch([&](JMPENV& env, int code) {
            // A non-zero code means a jump got past the evals under test. The assertion then
            // returns from the callback, so f is not run a second time.
            ASSERT_EQ(code, 0) << "a jump escaped to the test's catch point";
            env.je_mustcatch = true;
            f();
        });
    }

    // A script sub whose body is the given chain (ending in leavesub).
    static CV* script_sub(OP* start, OP* root) {
        CV* cv = Zarn_newSV_type(SVt_PVCV);
        // Entry 0 of the padlist is only a placeholder array. Entry 1 is the pad for the first
        // call depth, with slot 0 holding the array that becomes @_ and slots 1 to 3 holding fresh
        // scalars. A body that used a higher slot or recursed would need more than is built here.
        AV* padlist = Zarn_newAV();
        Zarn_av_store(padlist, 0, Zarn_newAV());
        AV* pad = Zarn_newAV();
        AV* args = Zarn_newAV();
        // The argument array is switched from REAL to REIFY because it is to hold the caller's own
        // values as aliases, not references it has counted itself.
        SvFLAG_off(args, SVpav_REAL);
        SvFLAG_on(args, SVpav_REIFY);
        Zarn_av_store(pad, 0, args);
        for (I32 i = 1; i < 4; ++i) Zarn_av_store(pad, i, Zarn_newSV(0));
        Zarn_av_store(padlist, 1, pad);
        CvPADLIST(cv) = reinterpret_cast<PADLIST*>(padlist);
        CvSTART(cv) = start;
        CvROOT(cv) = root;
        return cv;
    }
};

// A run function that records @_ of the running sub.
std::vector<SV*> g_seen_args;
// Stores the raw pointers and not copies, so a test can check that @_ holds the very value the
// caller passed. AvFILLp is the last index, -1 for an empty array, so the loop then records
// nothing.
OP* record_args() {
    g_seen_args.clear();
    AV* av = GvAV(ZN_defgv);
    for (SSize_t i = 0; av && i <= AvFILLp(av); ++i) g_seen_args.push_back(AvARRAY(av)[i]);
    return ZN_op->next;
}

// A run function that records the loop variable held in pad slot 1.
std::vector<std::string> g_loop_values;
// Slot 1 matches the target that the foreach test gives its enteriter op. The text is copied out
// on each pass, so a later step may change or replace the loop value without disturbing what was
// recorded.
OP* record_loop_var() {
    SV* sv = ZN_curpad[1];
    STRLEN len;
    // SvPV sets len only on the defined branch, so the other branch sets it by hand to 7, the
    // length of "<undef>".
    const char* p = SvOK(sv) ? SvPV(sv, len) : (len = 7, "<undef>");
    g_loop_values.emplace_back(p, len);
    return ZN_op->next;
}

// ================================================================ context stack
TEST_F(Ctl, PushAndPopRestoreTheHeaderAndGrowthKeepsRecords) {
    const I32 base_ix = cx_top_index();
    COP other{};
    ZN_curcop = &other;
    // Past 101 and 151 records: the array grows to 151, then 226.
    for (I32 i = 0; i < 200; ++i) {
        BlockContext* cx = context_push(CXt_BLOCK, ZN_stack_sp, G_SCALAR);
        // Each record carries its own index as a tag, so the check after growth shows that the
        // contents moved along with the array and not just that the array got larger.
        cx->cx_u.blk.cx_extra = static_cast<U16>(i);
    }
    // The record from SetUp and these 200 need at least 201 slots, which 151 cannot hold and 226
    // can.
    EXPECT_EQ(ZN_curstackinfo->context_max + 1, 226);
    for (I32 i = 0; i < 200; ++i) EXPECT_EQ(cx_at(base_ix + 1 + i)->cx_u.blk.cx_extra, i);
    Zarn_dounwind(base_ix);
    EXPECT_EQ(cx_top_index(), base_ix);

    SV** saved_sp = ZN_stack_sp;
    // One mark goes on before the record and one after it. Popping the record must bring the mark
    // stack back to its height at the push, which leaves exactly the first mark.
    push_mark(ZN_stack_sp);
    context_push(CXt_BLOCK, ZN_stack_sp, G_ARRAY);
    push(str("x"));
    push_mark(ZN_stack_sp);
    // The current statement is changed while the record is open. The pop has to put back &other,
    // which was current when the record was pushed.
    ZN_curcop = &cop;
    SV** newsp;
    U8 gimme;
    context_pop(&newsp, &gimme, nullptr);
    EXPECT_EQ(newsp, saved_sp);
    EXPECT_EQ(gimme, G_ARRAY);
    EXPECT_EQ(ZN_curcop, &other);
    EXPECT_EQ(ZN_markstack_ptr - ZN_markstack, 1 + 0) << "the mark pushed inside is dropped";
}

TEST_F(Ctl, BlockGimmeAndWantarray) {
    // Covers what wantarray answers per context: undef in void context, the empty string for
    // scalar and 1 for list. With no sub or eval record only the block from SetUp is found, which
    // counts as void.
    struct Case {
        int gimme;  // 0: no sub record at all
        const char* want;
    } cases[] = {{0, "<undef>"}, {G_VOID, "<undef>"}, {G_SCALAR, ""}, {G_ARRAY, "1"}};
    for (const Case& c : cases) {
        const I32 base = cx_top_index();
        if (c.gimme) {
            // An eval record answers like a sub record and needs no code value.
            BlockContext* cx = context_push(CXt_EVAL | CXp_TRYBLOCK, ZN_stack_sp, static_cast<U8>(c.gimme));
            // The unwinding at the end of each pass pops this eval record, so the pointers it
            // would release are set to null first.
            cx->cx_u.blk.u.eval.require_name = nullptr;
            cx->cx_u.blk.u.eval.saved_eval_root = nullptr;
        }
        EXPECT_EQ(Zarn_block_gimme(), c.gimme ? c.gimme : G_VOID);
        OP* w = op(OP_WANTARRAY, Zarn_pp_wantarray);
        ZN_op = w;
        Zarn_pp_wantarray();
        EXPECT_EQ(text(*ZN_stack_sp), c.want) << c.gimme;
        --ZN_stack_sp;
        Zarn_dounwind(base);
    }
    // The value 7 is none of the known contexts. The exit check runs the call in a child process,
    // so the panic ends that child and the test itself carries on.
    context_push(CXt_EVAL, ZN_stack_sp, 7);
    EXPECT_EXIT(Zarn_block_gimme(), ::testing::ExitedWithCode(255), "panic: bad gimme: 7");
}

TEST_F(Ctl, LoopSearchesCrossSubsStopAtPseudoBlocksAndMatchLabelsExactly) {
    COP labelled{};
    labelled.hints_hash = Zarn_store_cop_label(nullptr, "OUTER");
    // A record keeps the statement that was current when it was pushed, and the label is looked up
    // through it. The labelled statement must therefore be current for the loop push and be
    // replaced before the sub and block go on top.
    ZN_curcop = &labelled;
    const I32 loop = cx_top_index() + 1;
    context_push(CXt_LOOP_PLAIN, ZN_stack_sp, G_VOID);
    ZN_curcop = &cop;
    context_push(CXt_SUB, ZN_stack_sp, G_VOID);
    context_push(CXt_BLOCK, ZN_stack_sp, G_VOID);
    ZN_op = op(OP_LAST, Zarn_pp_last);
    EXPECT_EQ(S_dopoptoloop(cx_top_index()), loop);
    EXPECT_EQ(S_dopoptolabel("OUTER"), loop);
    EXPECT_EQ(S_dopoptolabel("outer"), -1);
    // A CXt_NULL record is a barrier. The loop below it was found a moment ago through the sub
    // record, yet now both searches give -1.
    context_push(CXt_NULL, ZN_stack_sp, G_SCALAR);
    EXPECT_EQ(S_dopoptoloop(cx_top_index()), -1);
    EXPECT_EQ(S_dopoptoeval(cx_top_index()), -1);
}

TEST_F(Ctl, UnwindingReleasesEachRecordOnce) {
    const I32 base = cx_top_index();
    // A string-range loop owns its two values.
    SV* cur = Zarn_newSVpv("a", 0);
    SV* end = Zarn_newSVpv("e", 0);
    // The extra count leaves two on each value, one owned by the record and one by the test. A
    // final count of 1 shows a single release: 2 would be a leak and 0 a double release. The
    // pattern and the code value below are counted the same way.
    SvREFCNT_inc(cur);
    SvREFCNT_inc(end);
    BlockContext* loop = context_push(CXt_LOOP_LAZYSV, ZN_stack_sp, G_VOID);
    loop->cx_u.blk.u.loop.state.sv.lazy_cur = cur;
    loop->cx_u.blk.u.loop.state.sv.lazy_end = end;
    // A substitution owns its pattern and saved state.
    SV* pattern = Zarn_newSV_type(SVt_PVMG);
    SvREFCNT_inc(pattern);
    const I32 subst_ix = context_next_index();
    // A substitution record uses the sbst layout and not the block layout that context_push fills,
    // so the index is advanced by hand and the slot is written directly.
    ZN_curstackinfo->context_ix = subst_ix;
    BlockContext* sub = cx_at(subst_ix);
    sub->cx_u.sbst.cx_type = CXt_SUBST;
    sub->cx_u.sbst.subst_pattern = pattern;
    sub->cx_u.sbst.subst_saved_state = static_cast<UV*>(Zarn_safesyscalloc(4, sizeof(UV)));  // no subject copy
    // A sub call restores the depth of its code value.
    CV* cv = Zarn_newSV_type(SVt_PVCV);
    SvREFCNT_inc(cv);
    BlockContext* call = context_push(CXt_SUB, ZN_stack_sp, G_SCALAR);
    call->cx_u.blk.u.sub.called_cv = cv;
    // The record remembers depth 0 while the code value is set to 1, as during a first call.
    // Unwinding must copy the saved 0 back.
    call->cx_u.blk.u.sub.old_depth = 0;
    CvDEPTH(cv) = 1;
    // An eval puts back the eval state.
    ZN_in_eval = 0;
    BlockContext* ev = context_push(CXt_EVAL, ZN_stack_sp, G_SCALAR);
    // cx_extra packs the op type from bit 7 upwards, with the earlier ZN_in_eval in the low seven
    // bits. Here those bits are 0, so unwinding must turn the 1 set below back into 0.
    ev->cx_u.blk.cx_extra = static_cast<U16>(OP_ENTERTRY << 7);
    ev->cx_u.blk.u.eval.require_name = nullptr;
    ZN_in_eval = 1;

    Zarn_dounwind(base);
    EXPECT_EQ(cx_top_index(), base);
    EXPECT_EQ(ZN_in_eval, 0);
    EXPECT_EQ(CvDEPTH(cv), 0);
    EXPECT_EQ(SvREFCNT(cv), 1u);
    EXPECT_EQ(SvREFCNT(pattern), 1u);
    // The sub pointer can still be read here: popping moves the index but keeps the slot, and far
    // fewer records were pushed than would make the array grow and move.
    EXPECT_EQ(sub->cx_u.sbst.subst_saved_state, nullptr);
    EXPECT_EQ(SvREFCNT(cur), 1u);
    EXPECT_EQ(SvREFCNT(end), 1u);
}

// ================================================================ die and eval
TEST_F(Ctl, EvalBlockCatchesADieAndResumesAfterItself) {
    // A failed eval still owes one value in scalar context, so undef sits below "after". In list
    // context it contributes nothing.
    struct Case {
        U8 want;
        const char* stack;
    } cases[] = {{OPf_WANT_SCALAR, "<undef>,after"}, {OPf_WANT_LIST, "after"}};
    for (const Case& c : cases) {
        // Both ways a die can reach the eval are tried. With the must-catch flag set, entertry has
        // to supply its own catch point; without it, the jump arrives at the catch point set up by
        // the test.
        for (bool mustcatch : {true, false}) {
            OP* leavetry = op(OP_LEAVETRY, Zarn_pp_leavetry);
            OP* after = constant(str("after"));
            leavetry->next = after;
            OP* entertry = op(OP_ENTERTRY, Zarn_pp_entertry, c.want);
            // The other pointer ties the eval to its leavetry op. After a die, execution continues
            // at that op's next, which is why the "after" constant is linked behind it.
            cLOGOPx(entertry)->other = leavetry;
            OP* die = op(OP_DIE, Zarn_pp_die);
            chain({entertry, op(OP_PUSHMARK, Zarn_pp_pushmark), constant(str("boom\n")), die, leavetry});
            SV** base = ZN_stack_sp;
            if (mustcatch) {
                under_mustcatch([&] { run_from(entertry); });
            } else {
                // The run phase's catch point resumes at the restart op itself.
                Zarn_jmpenv_catch([&](JMPENV&, int code) {
                    // The callback is entered with code 0 to start the program and again with
                    // JMP_DIE after the die. ZN_restartop must be read before the next statement
                    // clears it.
                    ZN_op = code == JMP_DIE ? ZN_restartop : entertry;
                    ZN_restartop = nullptr;
                    Zarn_runops_standard();
                });
            }
            EXPECT_EQ(stack_text(base), c.stack) << mustcatch;
            EXPECT_EQ(errsv(), "boom\n");
            EXPECT_EQ(ZN_in_eval, 0);
            ZN_stack_sp = base;
        }
    }
}

TEST_F(Ctl, EvalBlockThatLivesClearsErrorAndCopiesItsValue) {
    Zarn_sv_setpv(ctl_errsv(), "old");
    // The value is deliberately not mortal: it stands for a variable that outlives the block.
    // Returning the same pointer would let the caller change the variable through the result.
    SV* var = Zarn_newSVpv("v", 0);
    OP* leavetry = op(OP_LEAVETRY, Zarn_pp_leavetry);
    OP* entertry = op(OP_ENTERTRY, Zarn_pp_entertry, OPf_WANT_SCALAR);
    cLOGOPx(entertry)->other = leavetry;
    chain({entertry, constant(var), leavetry});
    SV** base = ZN_stack_sp;
    run_from(entertry);
    ASSERT_EQ(ZN_stack_sp, base + 1);
    EXPECT_NE(*ZN_stack_sp, var) << "a variable comes back as a copy";
    EXPECT_EQ(text(*ZN_stack_sp), "v");
    EXPECT_EQ(errsv(), "");
}

TEST_F(Ctl, NestedEvalsEachCatchTheirOwnDie) {
    // eval { eval { die "inner\n" }; die "outer\n" }, both with their own catch points.
    OP* inner_leave = op(OP_LEAVETRY, Zarn_pp_leavetry);
    OP* inner_enter = op(OP_ENTERTRY, Zarn_pp_entertry, OPf_WANT_VOID);
    // When the inner die is caught, execution resumes at inner_leave's next, the pushmark that
    // begins the second die. The final "outer\n" in $@ therefore shows both that the inner eval
    // resumed and that its message was replaced.
    cLOGOPx(inner_enter)->other = inner_leave;
    OP* outer_leave = op(OP_LEAVETRY, Zarn_pp_leavetry);
    OP* outer_enter = op(OP_ENTERTRY, Zarn_pp_entertry, OPf_WANT_VOID);
    cLOGOPx(outer_enter)->other = outer_leave;
    OP* done = constant(str("done"));
    chain({outer_enter, inner_enter, op(OP_PUSHMARK, Zarn_pp_pushmark), constant(str("inner\n")),
           op(OP_DIE, Zarn_pp_die), inner_leave, op(OP_PUSHMARK, Zarn_pp_pushmark), constant(str("outer\n")),
           op(OP_DIE, Zarn_pp_die), outer_leave, done});
    SV** base = ZN_stack_sp;
    under_mustcatch([&] { run_from(outer_enter); });
    EXPECT_EQ(errsv(), "outer\n");
    EXPECT_EQ(stack_text(base), "done");
}

TEST_F(Ctl, KeepErrorAppendsACleanupMessageOnce) {
    Zarn_sv_setpv(ctl_errsv(), "first\n");
    // The first pass turns "first\n" into "first\n\t(in cleanup) again\n". The second dies with
    // the same text and must find it already at the end, so the string stays as it is.
    for (int i = 0; i < 2; ++i) {
        Zarn_jmpenv_catch([&](JMPENV&, int code) {
            // The catch helper calls the callback again with the jump's code once the die has
            // unwound. Returning at that point ends the catch; without this line the body would
            // run and die again.
            if (code) return;
            ZN_op = op(OP_ENTERTRY, Zarn_pp_entertry, OPf_WANT_VOID);
            Zarn_create_eval_scope(G_KEEPERR);
            Zarn_croak("again\n");
        });
    }
    EXPECT_EQ(errsv(), "first\n\t(in cleanup) again\n");
}

TEST_F(Ctl, DieOutsideAnyEvalPrintsAndExits) {
    // No eval record is on the context stack, so the die has nowhere to resume and ends the
    // process. That is why it is run as an exit check in a child.
    EXPECT_EXIT(Zarn_croak("fatal %d\n", 3), ::testing::ExitedWithCode(255), "fatal 3");
}

TEST_F(Ctl, RequireFailureMarksTheFileAndDiesAgain) {
    // A die while a required file runs: %INC gets the immortal undef.
    Zarn_jmpenv_catch([&](JMPENV&, int code) {
        if (code) return;
        Zarn_create_eval_scope(0);  // the outer eval that sees the rethrown die
        cx_top()->cx_u.blk.u.eval.return_op = nullptr;
        Zarn_push_scope();
        ZN_op = op(OP_REQUIRE, Zarn_pp_require);
        BlockContext* cx = context_push(CXt_EVAL, ZN_stack_sp, G_SCALAR);
        // Same packing as a real require record: the op type above bit 7 marks it as a require,
        // and the value of ZN_in_eval before the change below sits in the low bits.
        cx->cx_u.blk.cx_extra = static_cast<U16>((OP_REQUIRE << 7) | ZN_in_eval);
        cx->cx_u.blk.u.eval.require_name = Zarn_newSVpv("Foo.zm", 0);
        cx->cx_u.blk.u.eval.saved_eval_root = nullptr;
        ZN_in_eval = 0x8 | 0x1;
        Zarn_croak("bad thing\n");
    });
    // The original text ends in a newline, so the require message follows on its own line. The
    // test reads it through the outer eval, which shows that the error was thrown on after the
    // file was marked.
    EXPECT_EQ(errsv(), "bad thing\nCompilation failed in require at t.zs line 7.\n");
    SV** svp = hv_fetch(GvHV(ZN_incgv), "Foo.zm", 6, false);
    ASSERT_TRUE(svp);
    EXPECT_EQ(*svp, &ZN_sv_undef);
}

TEST_F(Ctl, RequireOfALoadedFileAndOfANullName) {
    // The two entries cover the states a known file can have: a defined path means it loaded,
    // while undef means an earlier attempt failed. The numbers 7 and 6 are the key lengths.
    hv_store(GvHV(ZN_incgv), "Done.zm", 7, Zarn_newSVpv("/x/Done.zm", 0), 0);
    hv_store(GvHV(ZN_incgv), "Bad.zm", 6, SvREFCNT_inc(&ZN_sv_undef), 0);
    struct Case {
        const char* name;
        const char* result;  // null: dies with `error`
        const char* error;
    } cases[] = {
        {"Done.zm", "1", nullptr},
        {"Bad.zm", nullptr, "Attempt to reload Bad.zm aborted.\nCompilation failed in require at t.zs line 7.\n"},
        {"", nullptr, "Null filename used at t.zs line 7.\n"},
        {"Nowhere/Gone.zm", nullptr, "Can't locate Nowhere/Gone.zm in @INC (@INC contains: /nonexistent-dir) at t.zs line 7.\n"},
    };
    // SetUp fetched the INC glob for its hash only, so the array part is added before a directory
    // is stored. The single missing directory makes the failed search predictable, including the
    // list in its message.
    Zarn_gv_add_by_type(ZN_incgv, SVt_PVAV);
    Zarn_av_store(GvAV(ZN_incgv), 0, Zarn_newSVpv("/nonexistent-dir", 0));
    for (const Case& c : cases) {
        ZN_op = op(OP_REQUIRE, Zarn_pp_require, OPf_WANT_SCALAR);
        Zarn_sv_setpv(ctl_errsv(), "");
        SV** base = ZN_stack_sp;
        Zarn_jmpenv_catch([&](JMPENV&, int code) {
            if (code) return;
            Zarn_create_eval_scope(0);
            push(str(c.name));
            Zarn_pp_require();
            // Reached only when the require succeeded. On a die the unwinding has already removed
            // the eval scope and control re-enters the callback with a non-zero code.
            Zarn_delete_eval_scope();
        });
        if (c.result) {
            EXPECT_EQ(text(*ZN_stack_sp), c.result) << c.name;
        } else {
            EXPECT_EQ(errsv(), c.error) << c.name;
        }
        ZN_stack_sp = base;
    }
}

// ================================================================ sub calls
TEST_F(Ctl, ScriptSubAliasesArgumentsAndReturnsCopies) {
    SV* lexical = Zarn_newSVpv("r", 0);
    OP* leavesub = op(OP_LEAVESUB, Zarn_pp_leavesub);
    // The body returns a value that is not mortal, so the sub has to hand back a copy. The pointer
    // comparison below tells a copy from the original, which text alone could not.
    OP* body = chain({op(OP_NULL, record_args), constant(lexical), leavesub});
    CV* cv = script_sub(body, leavesub);
    SV* arg = Zarn_newSVpv("a", 0);
    OP* entersub = op(OP_ENTERSUB, Zarn_pp_entersub, OPf_STACKED | OPf_WANT_SCALAR);
    OP* start = chain({op(OP_PUSHMARK, Zarn_pp_pushmark), constant(arg), constant(cv), entersub});
    SV** base = ZN_stack_sp;
    run_from(start);
    ASSERT_EQ(g_seen_args.size(), 1u);
    EXPECT_EQ(g_seen_args[0], arg) << "@_ aliases the caller's value";
    ASSERT_EQ(ZN_stack_sp, base + 1);
    EXPECT_NE(*ZN_stack_sp, lexical);
    EXPECT_EQ(text(*ZN_stack_sp), "r");
    EXPECT_EQ(CvDEPTH(cv), 0);
    // Entry 1 of the padlist is the pad this first-level call used, and slot 0 of that pad is its
    // argument array. A last index of -1 means it is empty and ready for the next call.
    AV* pad = AvARRAY(reinterpret_cast<AV*>(CvPADLIST(cv)))[1];
    EXPECT_EQ(AvFILLp(AvARRAY(pad)[0]), -1)
        << "@_ is emptied when the call ends";
}

TEST_F(Ctl, ReturnLeavesTheSubWithItsValuesByContext) {
    struct Case {
        U8 want;
        const char* stack;
    } cases[] = {{OPf_WANT_LIST, "x,y"}, {OPf_WANT_SCALAR, "y"}, {OPf_WANT_VOID, ""}};
    for (const Case& c : cases) {
        // This op is never linked into the body. It is reachable only as the root of the code
        // value, so return has to find its way out from there.
        OP* leavesub = op(OP_LEAVESUB, Zarn_pp_leavesub);
        OP* ret = op(OP_RETURN, Zarn_pp_return);
        OP* never = op(OP_DIE, Zarn_pp_die);
        // A die op is placed right behind return. If return merely fell through to its next op,
        // that die would run with no eval around it and end the process.
        chain({ret, never});
        OP* body = chain({op(OP_PUSHMARK, Zarn_pp_pushmark), constant(str("x")), constant(str("y")), ret});
        CV* cv = script_sub(body, leavesub);
        OP* entersub = op(OP_ENTERSUB, Zarn_pp_entersub, OPf_STACKED | c.want);
        OP* start = chain({op(OP_PUSHMARK, Zarn_pp_pushmark), constant(cv), entersub});
        SV** base = ZN_stack_sp;
        run_from(start);
        EXPECT_EQ(stack_text(base), c.stack) << int(c.want);
        ZN_stack_sp = base;
    }
}

void two_values(CV*) {
    // A native sub pops its mark to find where its arguments began and writes its results from
    // there, overwriting them. Storing the new top in ZN_stack_sp tells the caller how many values
    // came back.
    SV** sp = ZN_stack_base + pop_mark();
    sp = stack_extend(sp, 2);
    *++sp = Zarn_sv_2mortal(Zarn_newSVpv("first", 0));
    *++sp = Zarn_sv_2mortal(Zarn_newSVpv("last", 0));
    ZN_stack_sp = sp;
}
void no_values(CV*) { ZN_stack_sp = ZN_stack_base + pop_mark(); }

TEST_F(Ctl, NativeSubInScalarContextLeavesOneValue) {
    struct Case {
        XSUBADDR_t fn;
        // Native code may return any number of values, so entersub has to trim the result for
        // scalar context: of "first" and "last" only the last is kept, and an empty return becomes
        // undef so that the caller still finds one value.
        const char* stack;
    } cases[] = {{two_values, "last"}, {no_values, "<undef>"}};
    for (const Case& c : cases) {
        CV* cv = Zarn_newSV_type(SVt_PVCV);
        CvFLAG_on(cv, CVf_ISXSUB);
        CvXSUB(cv) = c.fn;
        OP* start = chain({op(OP_PUSHMARK, Zarn_pp_pushmark), constant(cv),
                           op(OP_ENTERSUB, Zarn_pp_entersub, OPf_STACKED | OPf_WANT_SCALAR)});
        SV** base = ZN_stack_sp;
        run_from(start);
        EXPECT_EQ(stack_text(base), c.stack);
        ZN_stack_sp = base;
    }
}

TEST_F(Ctl, CallErrors) {
    // Each row fails at a different stage of turning the operand into code: a reference of the
    // wrong kind, undef, a symbolic name under strict refs, and a glob with no sub. The long name
    // is cut after 32 characters and gets three dots in the message.
    struct Case {
        SV* code;
        U8 priv;
        const char* error;
    } cases[] = {
        {Zarn_sv_2mortal(Zarn_newRV_noinc(Zarn_newAV())), 0, "Not a CODE reference at t.zs line 7.\n"},
        {&ZN_sv_undef, 0, "Can't use an undefined value as a subroutine reference at t.zs line 7.\n"},
        {str("a_name_that_is_longer_than_thirty_two_chars"), HINT_STRICT_REFS,
         "Can't use string (\"a_name_that_is_longer_than_thirt\"...) as a subroutine ref while \"strict refs\" in use at t.zs line 7.\n"},
        {Zarn_gv_fetchpv("main::nosuch", GV_ADD, SVt_PV), 0, "Undefined subroutine &main::nosuch called at t.zs line 7.\n"},
    };
    for (const Case& c : cases) {
        Zarn_jmpenv_catch([&](JMPENV&, int code) {
            if (code) return;
            ZN_op = op(OP_ENTERTRY, Zarn_pp_entertry, OPf_WANT_VOID);
            Zarn_create_eval_scope(0);
            push_mark(ZN_stack_sp);
            push(c.code);
            ZN_op = op(OP_ENTERSUB, Zarn_pp_entersub, OPf_STACKED | OPf_WANT_SCALAR, c.priv);
            Zarn_pp_entersub();
        });
        EXPECT_EQ(errsv(), c.error);
    }
}

// ================================================================ loops and ranges
struct RangeCase {
    SV* (*left)();
    SV* (*right)();
    const char* values;  // null: dies
};

// The s_ helpers build strings and the i_ helpers integers. The table needs both, since "1" to "3"
// as strings must still count as numbers while "09" must not.
SV* s_1() { return Zarn_sv_2mortal(Zarn_newSVpv("1", 0)); }
SV* s_3() { return Zarn_sv_2mortal(Zarn_newSVpv("3", 0)); }
SV* i_3() { return Zarn_sv_2mortal(Zarn_newSViv(3)); }
SV* i_1() { return Zarn_sv_2mortal(Zarn_newSViv(1)); }
SV* s_a() { return Zarn_sv_2mortal(Zarn_newSVpv("a", 0)); }
SV* s_e() { return Zarn_sv_2mortal(Zarn_newSVpv("e", 0)); }
SV* s_aa() { return Zarn_sv_2mortal(Zarn_newSVpv("aa", 0)); }
SV* s_b() { return Zarn_sv_2mortal(Zarn_newSVpv("b", 0)); }
SV* s_x() { return Zarn_sv_2mortal(Zarn_newSVpv("x", 0)); }
SV* s_ab() { return Zarn_sv_2mortal(Zarn_newSVpv("ab", 0)); }
SV* s_09() { return Zarn_sv_2mortal(Zarn_newSVpv("09", 0)); }
SV* s_12() { return Zarn_sv_2mortal(Zarn_newSVpv("12", 0)); }
SV* i_max1() { return Zarn_sv_2mortal(Zarn_newSViv(IV_MAX - 1)); }
SV* i_max() { return Zarn_sv_2mortal(Zarn_newSViv(IV_MAX)); }
// This is 2 to the power 63, one more than the largest 64-bit signed integer.
SV* s_2p63() { return Zarn_sv_2mortal(Zarn_newSVpv("9223372036854775808", 0)); }

// Shared by the lazy and the list form so that both must agree. "x" to "ab" steps through z to aa
// and stops on the exact match; "aa" to "b" is empty because the start is already longer than the
// end; "09" keeps its leading zero and so counts as a string. The range ending at IV_MAX must stop
// without stepping past it, and the one beyond IV_MAX dies.
const RangeCase range_cases[] = {
    {i_1, i_3, "1,2,3"},
    {i_3, i_1, ""},
    {s_1, s_3, "1,2,3"},
    {s_a, s_e, "a,b,c,d,e"},
    {s_aa, s_b, ""},
    {s_x, s_ab, "x,y,z,aa,ab"},
    {s_09, s_12, "09,10,11,12"},
    {i_max1, i_max, "9223372036854775806,9223372036854775807"},
    {s_2p63, s_2p63, nullptr},
};

TEST_F(Ctl, ForeachOverRangesStepsLazily) {
    for (const RangeCase& c : range_cases) {
        g_loop_values.clear();
        OP* leaveloop = op(OP_LEAVELOOP, Zarn_pp_leaveloop);
        OP* enteriter = op(OP_ENTERITER, Zarn_pp_enteriter, OPf_STACKED, 0, 1);
        OP* iter = op(OP_ITER, Zarn_pp_iter);
        OP* andop = op(OP_AND, Zarn_pp_and);
        OP* body = op(OP_NULL, record_loop_var);
        OP* unstack = op(OP_UNSTACK, Zarn_pp_unstack);
        // Builds the back edge of the loop: body, unstack, then iter again. The later chain call
        // gives iter its next op, so both the first entry and every repeat pass through the same
        // test.
        chain({body, unstack, iter});
        // While iter yields a value, the and op goes to other, the body. Once the range is used up
        // it follows next to leaveloop.
        cLOGOPx(andop)->other = body;
        cLOOPx(enteriter)->lastop = leaveloop;
        OP* start = chain({op(OP_PUSHMARK, Zarn_pp_pushmark), constant(c.left()), constant(c.right()), enteriter,
                           iter, andop, leaveloop});
        SV** base = ZN_stack_sp;
        Zarn_sv_setpv(ctl_errsv(), "");
        Zarn_jmpenv_catch([&](JMPENV&, int code) {
            if (code) return;
            ZN_op = op(OP_ENTERTRY, Zarn_pp_entertry, OPf_WANT_VOID);
            Zarn_create_eval_scope(0);
            run_from(start);
            Zarn_delete_eval_scope();
        });
        std::string got;
        for (const std::string& v : g_loop_values) got += (got.empty() ? "" : ",") + v;
        if (c.values)
            EXPECT_EQ(got, c.values);
        else
            EXPECT_EQ(errsv(), "Range iterator outside integer range at t.zs line 7.\n");
        ZN_stack_sp = base;
    }
}

TEST_F(Ctl, ListRangeBuildsTheSameValues) {
    for (const RangeCase& c : range_cases) {
        OP* range = op(OP_RANGE, Zarn_pp_range, OPf_WANT_LIST, 0, 2);
        OP* flip = op(OP_FLIP, Zarn_pp_flip, OPf_WANT_LIST, 0, 3);
        OP* flop = op(OP_FLOP, Zarn_pp_flop, OPf_WANT_LIST);
        cUNOPx(flip)->first = range;
        cUNOPx(flop)->first = flip;
        SV** base = ZN_stack_sp;
        Zarn_sv_setpv(ctl_errsv(), "");
        Zarn_jmpenv_catch([&](JMPENV&, int code) {
            if (code) return;
            ZN_op = op(OP_ENTERTRY, Zarn_pp_entertry, OPf_WANT_VOID);
            Zarn_create_eval_scope(0);
            SV** inner = ZN_stack_sp;
            push(c.left());
            push(c.right());
            ZN_op = flop;
            Zarn_pp_flop();
            // The joined list leaves the callback in $@, so one variable holds either the values
            // or the error message. It has to be built before the next line resets the stack
            // pointer and drops the values.
            Zarn_sv_setpv(ctl_errsv(), stack_text(inner).c_str());
            ZN_stack_sp = inner;
            Zarn_delete_eval_scope();
        });
        if (c.values)
            EXPECT_EQ(errsv(), c.values);
        else
            EXPECT_EQ(errsv(), "Range iterator outside integer range at t.zs line 7.\n");
        ZN_stack_sp = base;
    }
}

TEST_F(Ctl, LastOutsideALoopDies) {
    Zarn_jmpenv_catch([&](JMPENV&, int code) {
        if (code) return;
        ZN_op = op(OP_ENTERTRY, Zarn_pp_entertry, OPf_WANT_VOID);
        Zarn_create_eval_scope(0);
        // The context stack holds only the block from SetUp and the eval here, neither of which is
        // a loop, so the search for a target fails.
        ZN_op = op(OP_LAST, Zarn_pp_last, OPf_SPECIAL);
        Zarn_pp_last();
    });
    EXPECT_EQ(errsv(), "Can't \"last\" outside a loop block at t.zs line 7.\n");
}

TEST_F(Ctl, TruthTestFollowsTheStringIntegerNumberOrder) {
    // A string is judged by its text: only "" and "0" are false, so "0.0" and "00" are true
    // although they equal zero as numbers. The numeric 0.0 is false, and a null pointer must be
    // accepted as false too.
    struct Case {
        SV* sv;
        bool truth;
    } cases[] = {{str(""), false}, {str("0"), false}, {str("0.0"), true}, {str("00"), true},
                 {num(0), false}, {Zarn_sv_2mortal(Zarn_newSVnv(0.0)), false}, {&ZN_sv_undef, false},
                 {nullptr, false}, {num(-1), true}};
    for (const Case& c : cases) EXPECT_EQ(ctl_sv_true(c.sv), c.truth) << text(c.sv);
}

// ================================================================ smart match
TEST_F(Ctl, SmartMatchOfPlainValues) {
    // A number on either side makes the comparison numeric, so "10" matches 10.0. Two strings
    // compare as text, so "1e1" does not match "10" even though both mean ten.
    struct Case {
        SV* left;
        SV* right;
        bool yes;
    } cases[] = {
        {&ZN_sv_undef, &ZN_sv_undef, true}, {num(1), &ZN_sv_undef, false}, {&ZN_sv_undef, num(1), false},
        {str("10"), Zarn_sv_2mortal(Zarn_newSVnv(10.0)), true}, {str("1e1"), str("10"), false},
        {str("abc"), str("abc"), true},
    };
    for (const Case& c : cases) {
        SV** base = ZN_stack_sp;
        push(c.left);
        push(c.right);
        ZN_op = op(OP_SMARTMATCH, Zarn_pp_smartmatch, OPf_WANT_SCALAR);
        Zarn_pp_smartmatch();
        ASSERT_EQ(ZN_stack_sp, base + 1);
        EXPECT_EQ(ctl_sv_true(*ZN_stack_sp), c.yes) << text(c.left) << " ~~ " << text(c.right);
        ZN_stack_sp = base;
    }
}

TEST_F(Ctl, SmartMatchOfArraysRecursesAndEndsOnSelfReference) {
    auto list = [](std::initializer_list<SV*> elems) {
        AV* av = Zarn_newAV();
        I32 i = 0;
        // The array owns its elements while the values passed in are mortal, so each one needs its
        // own count. The new reference then takes over the array's only count.
        for (SV* e : elems) Zarn_av_store(av, i++, SvREFCNT_inc(e));
        return Zarn_sv_2mortal(Zarn_newRV_noinc(av));
    };
    AV* self = Zarn_newAV();
    // The array's sole element refers to the array itself, so plain recursion would never end. The
    // match has to notice a pair it is already comparing and treat it as equal.
    Zarn_av_store(self, 0, Zarn_newRV(self));
    SV* selfref = Zarn_sv_2mortal(Zarn_newRV_noinc(self));
    struct Case {
        SV* left;
        SV* right;
        bool yes;
    } cases[] = {
        {list({num(1), num(2)}), list({num(1), num(2)}), true},
        {list({num(1), list({num(2)})}), list({num(1), list({num(2)})}), true},
        {list({num(1), num(2)}), list({num(1), num(3)}), false},
        {num(2), list({num(1), num(2)}), true},
        {selfref, selfref, true},
    };
    for (const Case& c : cases) {
        SV** base = ZN_stack_sp;
        push(c.left);
        push(c.right);
        ZN_op = op(OP_SMARTMATCH, Zarn_pp_smartmatch, OPf_WANT_SCALAR);
        Zarn_pp_smartmatch();
        EXPECT_EQ(ctl_sv_true(*ZN_stack_sp), c.yes);
        ZN_stack_sp = base;
    }
}

// ================================================================ formats
TEST_F(Ctl, FormlineFillsPictures) {
    // The field width counts the @ or ^ itself, so "@<<<" is four wide, and "@##.##" is six wide
    // and prints 3.14159 as "  3.14". A number too wide for its field becomes ###. Trailing blanks
    // are cut from a line, which leaves just "\n" for an undefined ^## or a missing argument, and
    // a ~ line that comes out blank vanishes entirely.
    struct Case {
        const char* picture;
        std::vector<SV*> args;
        const char* out;
    } cases[] = {
        {"@<<< @>>>\n", {str("ab"), str("cd")}, "ab     cd\n"},
        {"[@|||]\n", {str("ab")}, "[ ab ]\n"},
        {"@##.##\n", {Zarn_sv_2mortal(Zarn_newSVnv(3.14159))}, "  3.14\n"},
        {"@##\n", {num(12345)}, "###\n"},
        {"^##\n", {&ZN_sv_undef}, "\n"},
        {"~ @<<\n", {str("")}, ""},
        {"@*\n", {str("a\nb\n")}, "a\nb\n"},
        {"@<<\n", {}, "\n"},
        {"@0##\n", {num(7)}, "0007\n"},
    };
    for (const Case& c : cases) {
        // Both globals name the same fresh accumulator. Output is appended to it, so reusing the
        // old one would carry text over from the previous picture.
        ZN_formtarget = ZN_bodytarget = Zarn_newSVpv("", 0);
        SV** base = ZN_stack_sp;
        push_mark(ZN_stack_sp);
        push(Zarn_sv_2mortal(Zarn_newSVpv(c.picture, 0)));
        for (SV* a : c.args) push(a);
        ZN_op = op(OP_FORMLINE, Zarn_pp_formline);
        Zarn_pp_formline();
        EXPECT_EQ(text(ZN_formtarget), c.out) << c.picture;
        EXPECT_EQ(ZN_stack_sp, base + 1);
        ZN_stack_sp = base;
    }
}

TEST_F(Ctl, ChopFieldBreaksAtChopsetAndShortensTheVariable) {
    ZN_formtarget = ZN_bodytarget = Zarn_newSVpv("", 0);
    SV* var = Zarn_newSVpv("hello world", 0);
    push_mark(ZN_stack_sp);
    // The field is eight wide and would cover "hello wo". The text is broken at the space instead,
    // so "hello" is printed and the variable keeps "world", without the space, for the next line.
    push(Zarn_sv_2mortal(Zarn_newSVpv("^<<<<<<<\n", 0)));
    push(var);
    ZN_op = op(OP_FORMLINE, Zarn_pp_formline);
    Zarn_pp_formline();
    EXPECT_EQ(text(ZN_formtarget), "hello\n");
    EXPECT_EQ(text(var), "world");
}

TEST_F(Ctl, RepeatedLineWithNumericFieldDiesAtCompile) {
    ZN_formtarget = ZN_bodytarget = Zarn_newSVpv("", 0);
    Zarn_jmpenv_catch([&](JMPENV&, int code) {
        if (code) return;
        ZN_op = op(OP_ENTERTRY, Zarn_pp_entertry, OPf_WANT_VOID);
        Zarn_create_eval_scope(0);
        push_mark(ZN_stack_sp);
        // A ~~ line repeats until its fields run empty, but an @ numeric field prints the same
        // value each time. The combination is therefore refused before any output is made.
        push(Zarn_sv_2mortal(Zarn_newSVpv("~~ @##", 0)));
        push(num(1));
        ZN_op = op(OP_FORMLINE, Zarn_pp_formline);
        Zarn_pp_formline();
    });
    EXPECT_EQ(errsv(), "Repeated format line will never terminate (~~ and @#) at t.zs line 7.\n");
}

TEST_F(Ctl, FormlineGrowsTheAccumulatorForWideValues) {
    ZN_formtarget = ZN_bodytarget = Zarn_newSVpv("", 0);
    // Far larger than the empty accumulator, and printed through @*, which has no fixed width. The
    // space needed is known only from the value, so the buffer must grow while the line is being
    // filled.
    std::string big(10000, 'x');
    push_mark(ZN_stack_sp);
    push(Zarn_sv_2mortal(Zarn_newSVpv("@*", 0)));
    push(Zarn_sv_2mortal(Zarn_newSVpvn(big.data(), big.size())));
    ZN_op = op(OP_FORMLINE, Zarn_pp_formline);
    Zarn_pp_formline();
    EXPECT_EQ(text(ZN_formtarget), big);
}

// ================================================================ warn and die operators
TEST_F(Ctl, DieOperatorMessages) {
    // An empty message falls back to "Died", unless $@ already holds text, which is then passed on
    // with "...propagated" added. Location text is appended only when the message does not end in
    // a newline, as "ab\n" shows.
    struct Case {
        const char* errsv_before;
        std::vector<SV*> args;
        const char* errsv_after;
    } cases[] = {
        {"", {str("")}, "Died at t.zs line 7.\n"},
        {"", {}, "Died at t.zs line 7.\n"},
        {"old\n", {}, "old\n\t...propagated at t.zs line 7.\n"},
        {"", {str("a"), str("b\n")}, "ab\n"},
    };
    for (const Case& c : cases) {
        Zarn_jmpenv_catch([&](JMPENV&, int code) {
            if (code) return;
            ZN_op = op(OP_ENTERTRY, Zarn_pp_entertry, OPf_WANT_VOID);
            Zarn_create_eval_scope(0);
            // Set after the eval scope exists, so that nothing done on entering the eval can
            // change the old value the die is meant to find.
            Zarn_sv_setpv(ctl_errsv(), c.errsv_before);
            push_mark(ZN_stack_sp);
            for (SV* a : c.args) push(a);
            // The last argument names pad slot 5 as the op's target, for the case where several
            // arguments have to be joined into one message.
            ZN_op = op(OP_DIE, Zarn_pp_die, 0, 0, 5);
            Zarn_pp_die();
        });
        EXPECT_EQ(errsv(), c.errsv_after);
    }
}

TEST_F(Ctl, DieWithAnObjectLeavesItInErrsv) {
    SV* obj = Zarn_sv_2mortal(Zarn_newRV_noinc(Zarn_newHV()));
    Zarn_jmpenv_catch([&](JMPENV&, int code) {
        if (code) return;
        ZN_op = op(OP_ENTERTRY, Zarn_pp_entertry, OPf_WANT_VOID);
        Zarn_create_eval_scope(0);
        push_mark(ZN_stack_sp);
        push(obj);
        ZN_op = op(OP_DIE, Zarn_pp_die);
        Zarn_pp_die();
    });
    SV* err = GvSV(ZN_errgv);
    ASSERT_TRUE(SvROK(err));
    // The two references are separate scalars, so the things they point to are compared. Equality
    // shows that the object arrived as it was and was not turned into text.
    EXPECT_EQ(SvRV(err), SvRV(obj));
}

TEST_F(Ctl, WarnOperatorMessages) {
    struct Case {
        const char* errsv_before;
        std::vector<SV*> args;
        const char* printed;
        // Unlike die, warn goes on running, so $@ can be checked separately from the output. With
        // no arguments and "oops\n" in $@, the "\t...caught" suffix is added to $@ itself, while
        // the location appears only in the printed text.
        const char* errsv_after;
    } cases[] = {
        {"", {}, "Warning: something's wrong at t.zs line 7.\n", ""},
        {"oops\n", {}, "oops\n\t...caught at t.zs line 7.\n", "oops\n\t...caught"},
        {"", {str("hi\n")}, "hi\n", ""},
    };
    for (const Case& c : cases) {
        Zarn_sv_setpv(ctl_errsv(), c.errsv_before);
        const std::string printed = capture_stderr([&] {
            SV** base = ZN_stack_sp;
            push_mark(ZN_stack_sp);
            for (SV* a : c.args) push(a);
            ZN_op = op(OP_WARN, Zarn_pp_warn);
            Zarn_pp_warn();
            // The mark and all arguments are replaced by one true value, also when no arguments
            // were given.
            EXPECT_EQ(ZN_stack_sp, base + 1);
            EXPECT_EQ(*ZN_stack_sp, &ZN_sv_yes);
            ZN_stack_sp = base;
        });
        EXPECT_EQ(printed, c.printed);
        EXPECT_EQ(errsv(), c.errsv_after);
    }
}

}  // namespace
