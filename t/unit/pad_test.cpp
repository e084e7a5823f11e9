// Pads: names and the statements that see them, temporaries, duplicate
// declarations, lookup through enclosing subs with captures, closures,
// recursion pads, tidying and freeing; and native and constant subs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "value/av.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "interp/interp.h"
#include "vm/context.h"
#include "value/cv.h"
#include "compile/op_sub_internal.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "compile/parser.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "base/util.h"

#include "support.h"

namespace {

// Values for parser->declaring. The fixture starts with KW_MY, and the duplicate test switches to
// KW_OUR for its second table.
constexpr U16 KW_MY = 131, KW_OUR = 141;

// Adds the name to the pad being compiled and returns its index, which fits both name_at and slot.
// The name stays pending, and find misses it, until Zarn_intro_my runs.
PADOFFSET declare(const char* name, U32 flags = 0, HV* ourstash = nullptr) {
    return Zarn_pad_add_name(name, std::strlen(name), flags, nullptr, ourstash);
}
// Not a pure query: when the name belongs to an enclosing sub, the lookup adds a captured entry to
// the current pad and may warn.
PADOFFSET find(const char* name) { return Zarn_pad_findmy(name, std::strlen(name), 0); }

// Builds by hand the state a compiler would have in the middle of a statement: a current
// statement, a parser and a code value with an open pad. Tests then call the pad functions
// directly and inspect the arrays behind them.
class Pads : public ::testing::Test {
protected:
    COP cop{};
    parser_state* parser = nullptr;

    // The order matters: the interpreter must exist before globs and packages are used, and
    // ZN_cop_seqmax must be set before new_unit, which copies it into the new code value.
    void SetUp() override {
        zarn_test_bare_interpreter();
        ZN_hintgv = Zarn_gv_fetchpv("\010", GV_ADD, SVt_PVHV);
        // Without hooks, messages reach standard error, where stderr_of and the exit checks look
        // for them.
        ZN_warnhook = ZN_diehook = nullptr;
        ZN_stderrgv = nullptr;
        ZN_dowarn = DOWARN_SWITCH;
        cop.stash = ZN_defstash;
        cop.line = 3;
        cop.filegv = Zarn_gv_fetchfile("pad.zs");
        cop.warnings = COPWARN_special(COPWARN_STD);
        ZN_curcop = &cop;
        parser = static_cast<parser_state*>(std::calloc(1, sizeof(parser_state)));
        parser->statement_line = PARSER_NO_LINE;
        parser->declaring = KW_MY;
        ZN_parser = parser;
        ZN_cop_seqmax = 5;
        ZN_compcv = new_unit(CVf_UNIQUE);
    }

    // A code value with a fresh pad, made the one being compiled.
    CV* new_unit(U16 flags, CV* outside = nullptr) {
        CV* cv = Zarn_newSV_type(SVt_PVCV);
        CvFLAGS(cv) = flags;
        CvPADLIST(cv) = Zarn_pad_new(0);
        // A counted reference to the enclosing code. It stays counted unless the inner sub is
        // later made weak, as Zarn_pad_add_anon does.
        CvOUTSIDE(cv) = SvREFCNT_inc(outside);
        CvOUTSIDE_SEQ(cv) = ZN_cop_seqmax;
        ZN_compcv = cv;
        return cv;
    }
    // Element 0 of a pad list holds the names, and element n holds the values for call depth n. A
    // variable has the same index in each of them.
    static AV* names_of(CV* cv) { return AvARRAY(PadlistAV(CvPADLIST(cv)))[0]; }
    static AV* pad_of(CV* cv, int depth = 1) { return AvARRAY(PadlistAV(CvPADLIST(cv)))[depth]; }
    static PADNAME* name_at(CV* cv, PADOFFSET ix) { return AvARRAY(names_of(cv))[ix]; }
    static SV* slot(CV* cv, PADOFFSET ix, int depth = 1) { return AvARRAY(pad_of(cv, depth))[ix]; }


    // Runs fn and returns what it wrote to standard error.
    template <class Fn>
    static std::string stderr_of(Fn&& fn) {
        ::testing::internal::CaptureStderr();
        fn();
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(Pads, NameIsSeenFromItsIntroductionToItsBlockEnd) {
    const PADOFFSET outer = declare("$x");
    // Until it is introduced, the name has PAD_SEQ_PENDING_LOW, 0x7FFFFFFF, as the start of its
    // range, far above the sequence number 5 set by the fixture.
    EXPECT_EQ(find("$x"), NOT_IN_PAD) << "a declared name waits for its statement to end";
    Zarn_intro_my();
    EXPECT_EQ(find("$x"), outer);

    Zarn_push_scope();
    Zarn_pad_block_start(1);
    const PADOFFSET inner = declare("$x");
    EXPECT_EQ(find("$x"), outer) << "my $x = $x: the initialiser sees the outer $x";
    Zarn_intro_my();
    EXPECT_EQ(find("$x"), inner);
    // Once the scope is popped and the block's names are closed, the inner $x has a real end to
    // its range and the outer one is found again. The outer range keeps its open end because its
    // own block is still being compiled.
    Zarn_pop_scope();
    Zarn_pad_leavemy();

    EXPECT_EQ(find("$x"), outer);
    EXPECT_EQ(COP_SEQ_RANGE_HIGH(name_at(ZN_compcv, outer)), PAD_SEQ_OPEN_HIGH);
    EXPECT_LT(COP_SEQ_RANGE_HIGH(name_at(ZN_compcv, inner)), PAD_SEQ_OPEN_HIGH);
    EXPECT_EQ(find("$"), NOT_IN_PAD) << "a lone sigil is never looked up";
}

TEST_F(Pads, ArrayAndHashNamesGetTheirContainers) {
    struct Case {
        const char* name;
        svtype type;
    } cases[] = {{"$s", SVt_NULL}, {"@a", SVt_PVAV}, {"%h", SVt_PVHV}};
    for (const auto& c : cases) {
        const PADOFFSET ix = declare(c.name);
        SV* value = slot(ZN_compcv, ix);
        EXPECT_TRUE(SvFLAG(value, SVs_PADMY)) << c.name;
        // SVt_NULL in the table means that the scalar's type isn't checked; a plain scalar needs
        // no container.
        if (c.type != SVt_NULL) {
            EXPECT_EQ(SvTYPE(value), c.type) << c.name;
        }
        EXPECT_EQ(COP_SEQ_RANGE_LOW(name_at(ZN_compcv, ix)), PAD_SEQ_PENDING_LOW);
    }
    // The panic ends the process, so EXPECT_EXIT runs the call in a child and the fixture here
    // stays usable.
    EXPECT_EXIT(Zarn_pad_add_name("$z", 2, 8, nullptr, nullptr), ::testing::ExitedWithCode(255),
                "panic: pad_add_name illegal flag bits 0x8");
}

TEST_F(Pads, DuplicateDeclarationsWarn) {
    HV* pkg_a = Zarn_gv_stashpv("A", GV_ADD);
    HV* pkg_b = Zarn_gv_stashpv("B", GV_ADD);
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas can't capture anything and work on the globals
        // set up by the loop.
        void (*declare_twice)();
        const char* expected;  // empty: no warning
    } cases[] = {
        {"my twice in one scope",
         [] {
             declare("$x");
             Zarn_intro_my();
             declare("$x");
         },
         "\"my\" variable $x masks earlier declaration in same scope"},
        {"my twice in one statement",
         [] {
             declare("$y");
             declare("$y");
         },
         "\"my\" variable $y masks earlier declaration in same statement"},
        {"my again in an inner block",
         [] {
             declare("$z");
             Zarn_intro_my();
             // The new block raises the point from which names count as being in the same scope,
             // so the earlier $z is hidden without a warning.
             Zarn_pad_block_start(0);
             declare("$z");
         },
         ""},
    };
    for (const auto& c : cases) {
        // Each case gets its own scope and an empty pad, so no name from an earlier case can cause
        // a warning. Popping the scope also undoes a block start made inside the case.
        Zarn_push_scope();
        ZN_compcv = new_unit(CVf_UNIQUE);
        const std::string err = stderr_of([&] { c.declare_twice(); });
        Zarn_pop_scope();
        if (*c.expected)
            EXPECT_NE(err.find(c.expected), std::string::npos) << c.what << ": " << err;
        else
            EXPECT_EQ(err, "") << c.what;
    }

    parser->declaring = KW_OUR;
    struct OurCase {
        HV* second;
        bool inner_block;
        bool redeclared;
        bool did_you_mean;
    } ours[] = {{pkg_a, false, true, false}, {pkg_a, true, true, true}, {pkg_b, false, false, false}};
    for (const auto& c : ours) {
        Zarn_push_scope();
        ZN_compcv = new_unit(CVf_UNIQUE);
        declare("$o", ADDNAME_OUR, pkg_a);
        Zarn_intro_my();
        if (c.inner_block) Zarn_pad_block_start(0);
        // Only the second declaration is captured; the first is introduced outside the capture.
        const std::string err = stderr_of([&] { declare("$o", ADDNAME_OUR, c.second); });
        Zarn_pop_scope();
        EXPECT_EQ(err.find("\"our\" variable $o redeclared") != std::string::npos, c.redeclared) << err;
        EXPECT_EQ(err.find("Did you mean \"local\" instead of \"our\"?") != std::string::npos,
                  c.did_you_mean)
            << err;
        EXPECT_EQ(err.find("masks"), std::string::npos) << err;
    }
}

TEST_F(Pads, TemporariesAreReusedButNamedSlotsNever) {
    const PADOFFSET t1 = Zarn_pad_alloc(OP_CONST, SVs_PADTMP);
    const PADOFFSET named = declare("$n");
    const PADOFFSET t2 = Zarn_pad_alloc(OP_CONST, SVs_PADTMP);
    EXPECT_NE(t2, named);
    // Freeing moves the search position back below t1 if it had gone past it, which is why the
    // next allocation returns the same index.
    Zarn_pad_free(t1);
    EXPECT_EQ(Zarn_pad_alloc(OP_CONST, SVs_PADTMP), t1) << "a freed temporary below padix is found again";

    // Even a named slot that lost its flag is never handed out.
    SvFLAG_off(slot(ZN_compcv, named), SVs_PADMY);
    // Puts the named slot next in line for the search. With its flag gone, only its entry in the
    // names array still protects it.
    ZN_padix = static_cast<I32>(named) - 1;
    EXPECT_NE(Zarn_pad_alloc(OP_CONST, SVs_PADTMP), named);

    Zarn_pad_swipe(t2, true);
    EXPECT_EQ(slot(ZN_compcv, t2), &ZN_sv_undef);
    ZN_curpad = nullptr;  // no pad: nothing to do
    Zarn_pad_free(t1);
    // The pad must be back before the next check, since with a null ZN_curpad the call returns
    // early and never reaches the panic for slot 0.
    ZN_curpad = AvARRAY(ZN_comppad);
    EXPECT_EXIT(Zarn_pad_free(0), ::testing::ExitedWithCode(255), "panic: pad_free po");
}

TEST_F(Pads, NamedSubNestedInNamedSubCapturesOnceAndWarns) {
    // Neither CVf_UNIQUE nor CVf_ANON is set, which is what makes this a named sub to the lookup.
    CV* outer = new_unit(0, ZN_compcv);  // a named sub still being compiled
    const PADOFFSET x = declare("$x");
    Zarn_intro_my();
    Zarn_sv_setiv(slot(outer, x), 41);

    CV* inner = new_unit(0, outer);
    PADOFFSET found = NOT_IN_PAD;
    const std::string err = stderr_of([&] { found = find("$x"); });
    EXPECT_NE(err.find("Variable \"$x\" will not stay shared"), std::string::npos) << err;
    ASSERT_NE(found, NOT_IN_PAD);
    PADNAME* captured = name_at(inner, found);
    EXPECT_TRUE(SvFAKE(captured));
    EXPECT_EQ(PARENT_FAKELEX_FLAGS(captured), PAD_FAKELEX_MULTI);
    // Index 0 says nothing is left to fetch. An anonymous sub instead keeps the outer index here
    // until it is cloned.
    EXPECT_EQ(PARENT_PAD_INDEX(captured), 0u) << "captured at once";
    // Both pads point at the same value, not at equal copies, so an assignment in one sub is seen
    // in the other.
    EXPECT_EQ(slot(inner, found), slot(outer, x)) << "the value of the outer sub's first pad";
    EXPECT_FALSE(CvCLONE(inner));
    EXPECT_EQ(find("$x"), found) << "a second lookup reuses the captured name";
}

TEST_F(Pads, AnonymousSubCapturesLateAndIsCloned) {
    CV* main_cv = ZN_compcv;
    const PADOFFSET x = declare("$x");
    const PADOFFSET st = declare("$s");
    Zarn_intro_my();

    CV* proto = new_unit(CVf_ANON, main_cv);
    const PADOFFSET fx = find("$x");
    ASSERT_NE(fx, NOT_IN_PAD);
    EXPECT_TRUE(CvCLONE(proto));
    // The outer index is saved so that Zarn_cv_clone can take slot x from the pad that is live
    // when the closure is made.
    EXPECT_EQ(PARENT_PAD_INDEX(name_at(proto, fx)), x);
    parser->declaring = 210;
    const PADOFFSET own = Zarn_pad_add_name("$st", 3, ADDNAME_STATE, nullptr, nullptr);
    Zarn_intro_my();
    EXPECT_TRUE(SvPAD_STATE(name_at(proto, own)));
    (void)st;

    // Cloning needs an op tree to share. This one has just a root, whose targ serves as the
    // reference count: 1 for the prototype, 2 after the clone.
    CvROOT(proto) = reinterpret_cast<OP*>(std::calloc(1, sizeof(UNOP)));
    CvROOT(proto)->op_private = OPpREFCOUNTED;
    CvROOT(proto)->targ = 1;
    // Makes the outer code look as if it were running at depth 1, so the clone takes its captured
    // value from that pad.
    CvDEPTH(main_cv) = 1;
    ZN_compcv = main_cv;
    CV* closure = Zarn_cv_clone(proto);
    EXPECT_TRUE(CvCLONED(closure));
    EXPECT_FALSE(CvCLONE(closure));
    EXPECT_EQ(CvROOT(closure)->targ, 2u) << "the clone shares the prototype's op tree";
    EXPECT_EQ(slot(closure, fx), slot(main_cv, x)) << "the captured variable is the outer one";
    EXPECT_TRUE(SvFLAG(slot(closure, own), SVs_PADSTALE)) << "a state variable starts uninitialised";
    EXPECT_EQ(name_at(closure, fx), name_at(proto, fx)) << "names are shared";
    EXPECT_EQ(ZN_compcv, main_cv);
}

TEST_F(Pads, RecursionPadsShareCapturedAndStateSlots) {
    CV* outer = ZN_compcv;
    const PADOFFSET x = declare("$x");
    Zarn_intro_my();
    CV* sub = new_unit(0, outer);
    const PADOFFSET fx = find("$x");
    const PADOFFSET mine = declare("@mine");
    const PADOFFSET st = Zarn_pad_add_name("$st", 3, ADDNAME_STATE, nullptr, nullptr);
    const PADOFFSET tmp = Zarn_pad_alloc(OP_CONST, SVs_PADTMP);
    Zarn_intro_my();
    (void)x;

    // Depth 2 appends one pad, so the list holds the names and two pads and its last index is 2.
    // Captured and state variables must be the same at each depth, while an ordinary my variable
    // gets a fresh container so that recursive calls don't overwrite each other.
    Zarn_pad_push(CvPADLIST(sub), 2);
    EXPECT_EQ(AvFILLp(PadlistAV(CvPADLIST(sub))), 2);
    EXPECT_EQ(slot(sub, fx, 2), slot(sub, fx, 1));
    EXPECT_EQ(slot(sub, st, 2), slot(sub, st, 1));
    EXPECT_NE(slot(sub, mine, 2), slot(sub, mine, 1));
    EXPECT_EQ(SvTYPE(slot(sub, mine, 2)), SVt_PVAV);
    EXPECT_TRUE(SvFLAG(slot(sub, tmp, 2), SVs_PADTMP));
    AV* args = slot(sub, 0, 2);
    EXPECT_TRUE(AvREIFY(args) && !AvREAL(args));
    // Pads stay in the list once made, so asking for an existing depth must not replace the values
    // in it.
    Zarn_pad_push(CvPADLIST(sub), 2);  // already there: nothing changes
    EXPECT_EQ(AvFILLp(PadlistAV(CvPADLIST(sub))), 2);
}

TEST_F(Pads, TidyKeepsWhatEachKindOfCodeNeeds) {
    CV* sub = new_unit(0, ZN_compcv);
    declare("$v");
    const PADOFFSET tmp = Zarn_pad_alloc(OP_CONST, SVs_PADMY);
    // Leaves a slot with neither a name nor a flag, the kind that tidying a sub turns into a
    // temporary.
    SvFLAG_off(slot(sub, tmp), SVs_PADMY);
    Zarn_pad_tidy(TIDY_SUB);
    EXPECT_TRUE(SvFLAG(slot(sub, tmp), SVs_PADTMP));
    EXPECT_EQ(SvTYPE(slot(sub, 0)), SVt_PVAV) << "a sub gets its @_";
    // The names array is extended to the pad's length, so one index stays in bounds for both.
    EXPECT_EQ(AvFILLp(names_of(sub)), AvFILLp(pad_of(sub)));

    CV* proto = new_unit(CVf_ANON, ZN_compcv);
    const PADOFFSET v = declare("$w");
    CV* inner = Zarn_newSV_type(SVt_PVCV);
    const PADOFFSET anon = Zarn_pad_add_anon(inner, OP_ANONCODE);
    Zarn_pad_tidy(TIDY_CLOSURE_PROTO);
    // Each closure gets its own values at clone time. Inner anonymous subs are the exception,
    // because the clone finds them through the prototype's pad.
    EXPECT_EQ(slot(proto, v), nullptr) << "a prototype keeps no values";
    EXPECT_EQ(slot(proto, anon), inner) << "but keeps its inner anonymous subs";
}

TEST_F(Pads, FreeingAPadListRepointsInnerAnonymousSubs) {
    CV* grand = ZN_compcv;
    CV* sub = new_unit(0, grand);
    CV* inner = Zarn_newSV_type(SVt_PVCV);
    // This count would form a cycle, since sub's pad owns inner and inner would own sub.
    // Zarn_pad_add_anon breaks it by making the outward link weak, which brings sub's count from 2
    // back to 1.
    CvOUTSIDE(inner) = SvREFCNT_inc(sub);
    SvREFCNT_inc(inner);  // held elsewhere too
    Zarn_pad_add_anon(inner, OP_ANONCODE);
    EXPECT_TRUE(CvWEAKOUTSIDE(inner));
    EXPECT_EQ(SvREFCNT(sub), 1u) << "the inner sub's way back is not counted";

    // The pad gives up its count on inner, which goes from 2 to 1 and survives. Its outward link
    // moves to grand and becomes counted again; otherwise it would point at a sub that may soon be
    // gone.
    Zarn_pad_undef(sub);
    EXPECT_EQ(CvPADLIST(sub), nullptr);
    EXPECT_EQ(CvOUTSIDE(inner), grand);
    EXPECT_FALSE(CvWEAKOUTSIDE(inner));
    EXPECT_EQ(SvREFCNT(inner), 1u);
    Zarn_pad_undef(sub);  // a second time does nothing
}

// ---------------------------------------------------------------- native and constant subs

void native_noop(CV*) {}

TEST_F(Pads, NativeSubKeepsPrototypeAndCopiedFileInOneBuffer) {
    struct Case {
        const char* proto;
        bool has_proto;
    } cases[] = {{"$$", true}, {nullptr, false}};
    for (const auto& c : cases) {
        CV* cv = Zarn_newXS_flags("Pkg::f", native_noop, "Pkg.cpp", c.proto, XSFLAG_COPY_FILE);
        EXPECT_TRUE(CvISXSUB(cv));
        EXPECT_STREQ(CvFILE(cv), "Pkg.cpp");
        EXPECT_EQ(SvPOK(cv), c.has_proto);
        if (c.has_proto) {
            EXPECT_EQ(SvCUR(cv), 2u);
            EXPECT_EQ(std::memcmp(SvPVX(cv), "$$", 2), 0);
            // The file name starts directly after the prototype, at offset 2, with no terminator
            // between them. The prototype must therefore be read by its length, which is why
            // memcmp is used above.
            EXPECT_EQ(CvFILE(cv), SvPVX(cv) + 2);
        }
        EXPECT_EQ(GvCV(Zarn_gv_fetchpv("Pkg::f", 0, SVt_PVCV)), cv) << "the latest registration wins";
    }
    // The dots in the pattern stand for whatever quote characters surround the names.
    EXPECT_EXIT(Zarn_newXS("Pkg::g", nullptr, "Pkg.cpp"), ::testing::ExitedWithCode(255),
                "panic: no address for .Pkg::g. in .Pkg.cpp.");
}

TEST_F(Pads, NativeSubReusesADeclaredStub) {
    GV* gv = Zarn_gv_fetchpv("Pkg::stub", GV_ADD, SVt_PVCV);
    CV* stub = Zarn_newSV_type(SVt_PVCV);
    GvCV(gv) = stub;
    CV* cv = Zarn_newXS("Pkg::stub", native_noop, "Pkg.cpp");
    // The stub is filled in place, so references taken to it before the definition stay valid.
    EXPECT_EQ(cv, stub);
    EXPECT_EQ(CvXSUB(cv), native_noop);

    CV* end = Zarn_newXS("Pkg::END", native_noop, "Pkg.cpp");
    // An END sub is moved to ZN_endav and its glob emptied, so a lookup by name finds no code.
    EXPECT_EQ(GvCV(Zarn_gv_fetchpv("Pkg::END", 0, SVt_PVCV)), nullptr) << "queued, not callable";
    ASSERT_TRUE(ZN_endav);
    EXPECT_EQ(AvARRAY(ZN_endav)[0], end);
}

TEST_F(Pads, ConstantSubReturnsItsValueAndIgnoresArguments) {
    HV* stash = Zarn_gv_stashpv("K", GV_ADD);
    SV* value = Zarn_newSViv(7);
    CV* pi = Zarn_newCONSTSUB(stash, "seven", value);
    EXPECT_TRUE(CvCONST(pi) && CvISXSUB(pi));
    EXPECT_EQ(Zarn_cv_const_sv(pi), value);
    // Length 0 with POK set is an empty prototype; having no prototype at all leaves POK off, as
    // in the native sub test.
    EXPECT_EQ(SvCUR(pi), 0u);
    EXPECT_TRUE(SvPOK(pi)) << "the prototype () takes no arguments";
    EXPECT_EQ(GvCV(Zarn_gv_fetchpv("K::seven", 0, SVt_PVCV)), pi);
    EXPECT_EQ(ZN_curstash, ZN_defstash) << "the package comes back";

    // A null name gives an anonymous sub, and a null value makes it return an empty list.
    CV* empty = Zarn_newCONSTSUB(stash, nullptr, nullptr);
    EXPECT_TRUE(CvANON(empty));
    for (CV* cv : {pi, empty}) {
        SV** sp = ZN_stack_sp;
        push_mark(sp);
        // Kept as an offset because a pointer into the stack would dangle if the stack were
        // reallocated during the call.
        const SSize_t base = sp - ZN_stack_base;
        *++sp = Zarn_newSViv(1);  // an argument, ignored
        *++sp = Zarn_newSViv(2);
        ZN_stack_sp = sp;
        // The mark pushed above shows where the arguments begin. The call drops both and leaves
        // its result, if it has one, at base + 1.
        const_sv_xsub(cv);
        if (cv == pi) {
            EXPECT_EQ(ZN_stack_sp - ZN_stack_base, base + 1);
            EXPECT_EQ(*ZN_stack_sp, value) << "the value itself, not a copy";
        } else {
            EXPECT_EQ(ZN_stack_sp - ZN_stack_base, base) << "no value: an empty list";
        }
        // Removes the result so that the second sub starts from the same stack height.
        ZN_stack_sp = ZN_stack_base + base;
    }
}

}  // namespace
