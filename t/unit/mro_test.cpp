// Method-resolution registry: depth-first linearisation, the isa set, the
// reverse-ISA index and the change notifications.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "value/av.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "interp/interp.h"
#include "value/mro.h"
#include "compile/op.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "zarn.h"

#include "support.h"

namespace {

// A croak outside every eval ends the process with a failure status.
bool died(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

// GVFETCH_ADD creates the stash on first mention, so tests may name classes in any order. A test
// that needs a class to be absent must not pass its name through here.
HV* stash(const char* name) { return Zarn_gv_stashpv(name, GVFETCH_ADD); }

MRO_META* meta(const char* name) { return gv_mro_meta(stash(name)); }

// Copies the names out, so a comparison does not depend on the array staying unchanged. AvFILLp is
// the highest index, not a count, hence the inclusive loop; at -1 the result is empty.
std::vector<std::string> names(AV* av) {
    std::vector<std::string> out;
    for (SSize_t i = 0; i <= AvFILLp(av); ++i) {
        STRLEN len;
        const char* p = SvPV(AvARRAY(av)[i], len);
        out.emplace_back(p, len);
    }
    return out;
}

std::vector<std::string> linear(const char* cls) { return names(Zarn_mro_get_linear_isa(stash(cls))); }

// Appends parents to @cls::ISA and announces the change, as the isa magic does.
void add_isa(const std::string& cls, std::initializer_list<const char*> parents, bool create_parents = true) {
    // SVt_PVAV asks for the array slot, which GvAV reads below.
    GV* gv = Zarn_gv_fetchpv((cls + "::ISA").c_str(), GVFETCH_ADD, SVt_PVAV);
    for (const char* parent : parents) {
        Zarn_av_push(GvAV(gv), Zarn_newSVpv(parent, 0));
        // With create_parents false, only the name goes into @ISA and no stash is made for the
        // parent here.
        if (create_parents) stash(parent);
    }
    // Announced once, after every push, so the registry sees the complete parent list.
    Zarn_mro_isa_changed_in(stash(cls.c_str()));
}

using names_t = std::vector<std::string>;

class MroTest : public ::testing::Test {
protected:
    // The interpreter has to exist before its globals are set. Registering the depth-first
    // algorithm lets a test select it by the name "dfs".
    void SetUp() override {
        zarn_test_bare_interpreter();
        ZN_compiling.stash = ZN_defstash;
        ZN_curcop = &ZN_compiling;
        Zarn_mro_register(&ZN_mro_dfs);
    }
};

TEST_F(MroTest, DepthFirstListsASharedAncestorOnce) {
    add_isa("B", {"D"});
    add_isa("C", {"D"});
    add_isa("A", {"B", "C"});
    // The walk goes A, B, then B's parent D, and only then C. C's own D is already listed, so it
    // is not repeated and stays ahead of C.
    EXPECT_EQ(linear("A"), (names_t{"A", "B", "D", "C"}));
    EXPECT_EQ(linear("D"), (names_t{"D"}));
    EXPECT_TRUE(SvREADONLY(Zarn_mro_get_linear_isa(stash("A"))));
    // The same pointer twice shows that the second request is served from the stored result.
    EXPECT_EQ(Zarn_mro_get_linear_isa(stash("A")), Zarn_mro_get_linear_isa(stash("A")));
}

// A parent without a stash contributes just its own name, while Y expands in place to Y, Z before
// Ghost2 follows.
TEST_F(MroTest, MissingParentsStayInOrder) {
    add_isa("Y", {"Z"});
    add_isa("X", {"Ghost", "Y", "Ghost2"}, false);
    EXPECT_EQ(linear("X"), (names_t{"X", "Ghost", "Y", "Z", "Ghost2"}));
}

TEST_F(MroTest, IsaSetHoldsTheLinearisationAndUniversal) {
    add_isa("P", {"Q"});
    add_isa("O", {"P", "R"});
    // The returned names are dropped; the call is made so the linearisation has run before the isa
    // set is read.
    linear("O");
    HV* set = meta("O")->isa_set;
    ASSERT_NE(set, nullptr);
    for (const char* name : {"O", "P", "Q", "R", "UNIVERSAL"}) EXPECT_TRUE(hv_exists(set, name, std::strlen(name))) << name;
    EXPECT_FALSE(hv_exists(set, "main", 4));
}

TEST_F(MroTest, SelfInheritanceIsDetected) {
    // The push bypasses add_isa, so the loop is met by the linearisation and not by the change
    // notification. EXPECT_EXIT runs the block in a child process, which keeps the cyclic @ISA out
    // of this one.
    EXPECT_EXIT(
        {
            Zarn_av_push(GvAV(Zarn_gv_fetchpv("Self::ISA", GVFETCH_ADD, SVt_PVAV)), Zarn_newSVpv("Self", 0));
            Zarn_mro_get_linear_isa(stash("Self"));
        },
        died, "Recursive inheritance detected in package 'Self'");
}

TEST_F(MroTest, IsaChangeInvalidatesSubclassesOnly) {
    // Sub is linked to Mid before Mid has a parent, so Top can reach Sub only through the later
    // change to Mid.
    add_isa("Sub", {"Mid"});
    add_isa("Mid", {"Top"});
    add_isa("Apart", {"Other"});
    EXPECT_EQ(linear("Sub"), (names_t{"Sub", "Mid", "Top"}));
    const U32 sub_gen = meta("Sub")->class_gen;
    const U32 apart_gen = meta("Apart")->class_gen;

    add_isa("Mid", {"Extra"});
    EXPECT_GT(meta("Sub")->class_gen, sub_gen);
    EXPECT_EQ(meta("Apart")->class_gen, apart_gen);
    EXPECT_EQ(linear("Sub"), (names_t{"Sub", "Mid", "Top", "Extra"}));
    // The reverse index is transitive: Extra lists Sub as well as Mid, although Sub's own @ISA
    // names only Mid.
    HV* rev = *hv_fetch(ZN_isarev, "Extra", 5, false);
    EXPECT_TRUE(hv_exists(rev, "Mid", 3));
    EXPECT_TRUE(hv_exists(rev, "Sub", 3));
}

TEST_F(MroTest, MethodChangeMovesSubclassGenerations) {
    add_isa("Heir", {"Parent"});
    const U32 own = meta("Parent")->class_gen;
    const U32 heir = meta("Heir")->class_gen;
    const U32 method_gen = meta("Parent")->method_gen;
    Zarn_mro_method_changed_in(stash("Parent"));
    // A method change leaves the package's own class_gen alone and moves its method_gen;
    // subclasses see it through their class_gen.
    EXPECT_EQ(meta("Parent")->class_gen, own);
    EXPECT_EQ(meta("Parent")->method_gen, method_gen + 1);
    EXPECT_EQ(meta("Heir")->class_gen, heir + 1);

    // Below UNIVERSAL one global counter moves, no class counter.
    add_isa("UNIVERSAL", {"Root"});
    // Sampled after add_isa, so only the method change is measured.
    const U32 global = ZN_sub_generation;
    Zarn_mro_method_changed_in(stash("Root"));
    EXPECT_EQ(ZN_sub_generation, global + 1);
    EXPECT_EQ(meta("Heir")->class_gen, heir + 1);
}

// A second algorithm: every class linearises to one name.
AV* fixed_linearise(HV*, U32) {
    // One array serves every call and every class that uses this algorithm.
    static AV* av = nullptr;
    if (!av) {
        av = Zarn_newAV();
        Zarn_av_push(av, Zarn_newSVpv("fixed", 0));
    }
    return av;
}

TEST_F(MroTest, SwitchingAlgorithmKeepsEachResult) {
    // Static storage keeps the address valid after registration; the test also compares
    // current_alg against it.
    static const MRO_ALG rev = {fixed_linearise, "rev", 3, 0, 0};
    Zarn_mro_register(&rev);
    add_isa("Switch", {"Base"});
    AV* dfs = Zarn_mro_get_linear_isa(stash("Switch"));
    MRO_META* m = meta("Switch");
    const U32 gen = m->class_gen;

    // Choosing the algorithm already in use changes nothing: the generation and the current
    // linearisation both stay.
    Zarn_mro_set_mro(m, Zarn_sv_2mortal(Zarn_newSVpv("dfs", 0)));
    EXPECT_EQ(m->class_gen, gen);
    EXPECT_EQ(m->linear_now, dfs);

    // A real switch moves the generation once and clears linear_now, but the depth-first array
    // stays stored under its own algorithm. The next request then runs the new one.
    Zarn_mro_set_mro(m, Zarn_sv_2mortal(Zarn_newSVpv("rev", 0)));
    EXPECT_EQ(m->class_gen, gen + 1);
    EXPECT_EQ(m->current_alg, &rev);
    EXPECT_EQ(m->linear_now, nullptr);
    EXPECT_EQ(Zarn_mro_get_private_data(m, &ZN_mro_dfs), dfs);
    EXPECT_EQ(linear("Switch"), (names_t{"fixed"}));
    EXPECT_EQ(Zarn_mro_get_from_name(Zarn_sv_2mortal(Zarn_newSVpv("rev", 0))), &rev);
    // Looking up an unknown name gives null, whereas setting one dies.
    EXPECT_EQ(Zarn_mro_get_from_name(Zarn_sv_2mortal(Zarn_newSVpv("c9", 0))), nullptr);
    EXPECT_EXIT(Zarn_mro_set_mro(m, Zarn_newSVpv("nope", 0)), died,
                "Invalid mro name: 'nope'");
}

TEST_F(MroTest, AnonymousStashesAreRefused) {
    HV* anon = Zarn_newHV();
    EXPECT_EXIT(Zarn_mro_get_linear_isa(anon), died,
                "Can't linearize anonymous symbol table");
    // The expected text is a regular expression, so the literal parentheses are escaped.
    EXPECT_EXIT(Zarn_mro_isa_changed_in(anon), died,
                "Can't call mro_isa_changed_in\\(\\) on anonymous symbol table");
    EXPECT_EXIT(Zarn_mro_method_changed_in(anon), died,
                "Can't call mro_method_changed_in\\(\\) on anonymous symbol table");
}

TEST_F(MroTest, NativeMethodChangedIn) {
    Zarn_boot_core_mro();
    // Flags of 0 look the name up without creating it, so a non-null result shows that the boot
    // call defined it.
    GV* gv = Zarn_gv_fetchpv("mro::method_changed_in", 0, SVt_PVCV);
    ASSERT_NE(gv, nullptr);
    CV* cv = GvCV(gv);
    ASSERT_NE(cv, nullptr);
    auto call = [cv](SV* arg) {
        // The mark goes down before the argument is pushed, so the native finds its single
        // argument above it.
        push_mark(ZN_stack_sp);
        *++ZN_stack_sp = arg;
        CvXSUB(cv)(cv);
    };
    // Besides reading the counter, meta creates the stash for Known; a class that does not exist
    // makes the native die, as Nope does below.
    const U32 before = meta("Known")->method_gen;
    SV** base = ZN_stack_sp;
    call(Zarn_sv_2mortal(Zarn_newSVpv("Known", 0)));
    EXPECT_EQ(ZN_stack_sp, base);  // an empty list
    EXPECT_EQ(meta("Known")->method_gen, before + 1);
    EXPECT_EXIT(call(Zarn_newSVpv("Nope", 0)), died, "No such class: 'Nope'!");
}

}  // namespace
