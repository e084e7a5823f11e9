// Globs, stashes and symbol lookup; method lookup and its caches; the
// overload tables and the overload dispatcher.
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
#include "io/io.h"
#include "value/mg.h"
#include "value/mro.h"
#include "compile/op.h"
#include "value/overload.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "support.h"
#include "value/sv_conv.h"
#include "base/util.h"
#include "zarn.h"

namespace {

// A croak outside every eval ends the process with a failure status.
bool died(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

// ---------------------------------------------------------------- fixture helpers
std::string pv(SV* sv) {
    // SvPV stores the byte count in len, and the string is built from pointer plus length, so text
    // holding NUL bytes is compared whole.
    STRLEN len;
    const char* p = SvPV(sv, len);
    return std::string(p, len);
}

std::string stash_name(HV* stash) {
    // A stash can lack a name, and building a std::string from a null pointer is undefined, so
    // that case maps to the empty string.
    const char* name = HvNAME_get(stash);
    return name ? name : "";
}

// The name is copied by its stored length, which keeps names holding control characters intact.
std::string glob_name(GV* gv) { return std::string(HEK_KEY(GvNAME_HEK(gv)), HEK_LEN(GvNAME_HEK(gv))); }

// By default a missing symbol is created. Tests that must not create anything pass 0 as flags, and
// those that need a certain slot filled pass its type.
GV* fetch(const char* name, I32 flags = GVFETCH_ADD, svtype type = SVt_NULL) {
    return Zarn_gv_fetchpv(name, flags, type);
}

HV* stash(const char* name) { return Zarn_gv_stashpv(name, GVFETCH_ADD); }

// Native subs record their arguments and return g_result.
std::vector<SV*> g_args;
// Null makes record_call answer undef. The pointer is only borrowed, so a test keeps the value
// alive while calls are made.
SV* g_result;
int g_calls;

// The popped mark is an offset from the stack base, and the arguments lie from just above it to
// the stack pointer. They are kept as bare pointers without a reference count. The result then
// overwrites the first argument's slot: a call with (a, b, c) leaves one value on the stack.
void record_call(CV*) {
    SV** sp = ZN_stack_sp;
    SV** mark = ZN_stack_base + pop_mark();
    g_args.assign(mark + 1, sp + 1);
    ++g_calls;
    mark[1] = g_result ? g_result : &ZN_sv_undef;
    ZN_stack_sp = mark + 1;
}

// Stands in for the sub-call operator: calls the native sub on top of the stack.
OP* call_native_on_stack() {
    // Popping the target first leaves the last argument on top, which is where record_call expects
    // the stack pointer to be.
    SV* target = *ZN_stack_sp--;
    // The caller may push either the code value itself or a glob whose code slot holds it.
    CV* cv = SvTYPE(target) == SVt_PVGV ? GvCV(target) : target;
    CvXSUB(cv)(cv);
    return nullptr;
}

CV* new_native(XSUBADDR_t fn = record_call) {
    CV* cv = Zarn_newSV_type(SVt_PVCV);
    // The entry point and the CVf_ISXSUB flag belong together: the flag tells that the body is a
    // native function and not a compiled op tree.
    CvXSUB(cv) = fn;
    CvFLAGS(cv) |= CVf_ISXSUB;
    return cv;
}

// Installs a sub under a full name, a fresh recorder when none is given. The glob takes over the
// caller's reference to cv, so the returned pointer is borrowed from the glob.
CV* define_sub(const std::string& fullname, CV* cv = nullptr) {
    if (!cv) cv = new_native();
    GV* gv = fetch(fullname.c_str(), GVFETCH_ADD, SVt_PVCV);
    // The old code value is remembered and released only after the new one sits in the slot, so
    // the glob does not point at a released value in between.
    CV* old = GvCV(gv);
    GvCV(gv) = cv;
    // A nonzero generation marks the slot as a cached method. Zero declares this a real
    // definition, which matters when the glob was first created by a lookup that cached an
    // inherited method there.
    GvCVGEN(gv) = 0;
    SvREFCNT_dec(old);
    CvGV(cv) = gv;
    CvSTASH(cv) = GvSTASH(gv);
    // Writing the slot directly tells nobody, so the change is announced here. Without it, method
    // lookups made earlier could go on serving the previous sub.
    Zarn_mro_method_changed_in(GvSTASH(gv));
    return cv;
}

// Appends the parents to the class's @ISA. Nothing is cleared, so a second call for the same class
// adds to the list.
void set_isa(const std::string& cls, std::initializer_list<const char*> parents) {
    GV* gv = fetch((cls + "::ISA").c_str(), GVFETCH_ADD, SVt_PVAV);
    for (const char* parent : parents) {
        Zarn_av_push(GvAV(gv), Zarn_newSVpv(parent, 0));
        stash(parent);
    }
    // The announcement comes after the loop so that the inheritance data is worked out from the
    // complete list of parents.
    Zarn_mro_isa_changed_in(stash(cls.c_str()));
}

class GvTest : public ::testing::Test {
protected:
    void SetUp() override {
        zarn_test_interpreter();
        // Each test starts with an empty table of reverse inheritance, so classes linked by an
        // earlier test are not notified of changes.
        ZN_isarev = Zarn_newHV();
        Zarn_mro_register(&ZN_mro_dfs);
        ZN_compiling.stash = ZN_defstash;
        // Pointing the current statement at ZN_compiling means compile time, when unqualified
        // names go to ZN_curstash. Tests of run-time behaviour put their own COP here.
        ZN_curcop = &ZN_compiling;
        ZN_hints = 0;
        ZN_dowarn = 0;
        // Replaces the handler of the sub-call op, so calls made through the op table, as by the
        // overload dispatcher, end in the native recorders.
        ZN_ppaddr[OP_ENTERSUB] = call_native_on_stack;
        g_args.clear();
        g_result = nullptr;
        g_calls = 0;
    }
};

// ---------------------------------------------------------------- symbol lookup
TEST_F(GvTest, QualifiedNamesCreateAndNameTheirStashes) {
    // The cases cover nested packages, an empty package name meaning main, the quote as a
    // separator and a leading star that is dropped. The last one shows that a package reached
    // through main:: keeps that prefix in its name.
    struct Case {
        const char* name;
        const char* stash;
        const char* glob;
    } cases[] = {
        {"Foo::Bar::baz", "Foo::Bar", "baz"},
        {"::x", "main", "x"},
        {"main::x", "main", "x"},
        {"Foo'bar", "Foo", "bar"},
        {"*main::Quux::q", "main::Quux", "q"},
    };
    for (const Case& c : cases) {
        GV* gv = fetch(c.name);
        ASSERT_NE(gv, nullptr) << c.name;
        EXPECT_EQ(stash_name(GvSTASH(gv)), c.stash) << c.name;
        EXPECT_EQ(glob_name(gv), c.glob) << c.name;
    }
    // Equal names do not prove equal objects, so the main stash and the glob x are compared by
    // address as well.
    EXPECT_EQ(GvSTASH(fetch("::x")), ZN_defstash);
    EXPECT_EQ(fetch("main::x"), fetch("x"));
    EXPECT_EQ(Zarn_gv_stashpv("Foo::Bar", 0), GvSTASH(fetch("Foo::Bar::baz")));

    // A name ending in "::" denotes the glob that holds a package. The colons stay in the glob's
    // name, and its hash slot is the package's stash itself.
    GV* pkg = fetch("Foo::");
    EXPECT_EQ(glob_name(pkg), "Foo::");
    EXPECT_EQ(GvHV(pkg), Zarn_gv_stashpv("Foo", 0));
}

TEST_F(GvTest, LookupWithoutAddFindsNothingNew) {
    EXPECT_EQ(fetch("Nowhere::x", 0), nullptr);
    // Checks that the failed lookup of a variable before it did not create the package on its way.
    EXPECT_EQ(Zarn_gv_stashpv("Nowhere", 0), nullptr);
    EXPECT_EQ(fetch("absent", 0), nullptr);
    GV* gv = fetch("present");
    EXPECT_EQ(fetch("present", 0), gv);
}

TEST_F(GvTest, SomeUnqualifiedNamesAlwaysMeanMain) {
    ZN_curstash = stash("Other");
    // "::y" is in the list because an explicit empty package also ignores the current one.
    for (const char* name : {"ENV", "STDERR", "STDIN", "INC", "ARGV", "_", "1", "::y"})
        EXPECT_EQ(GvSTASH(fetch(name)), ZN_defstash) << name;
    // The exemption needs the whole name to match: "_foo" and "ENVx" merely begin like "_" and
    // "ENV", so they stay in the current package.
    EXPECT_EQ(stash_name(GvSTASH(fetch("_foo"))), "Other");
    EXPECT_EQ(stash_name(GvSTASH(fetch("ENVx"))), "Other");

    // At run time the statement's package decides.
    COP cop{};
    // ZN_curstash is still Other here, so a result of Runtime can only come from the statement.
    cop.stash = stash("Runtime");
    ZN_curcop = &cop;
    EXPECT_EQ(stash_name(GvSTASH(fetch("v"))), "Runtime");
    // The COP is a local variable, so the global pointer must leave it before the test returns.
    ZN_curcop = &ZN_compiling;
}

TEST_F(GvTest, StrictVarsQueuesTheGlobalSymbolError) {
    ZN_curstash = stash("Strict");
    // Both variables are created before the hint is switched on. The first exists but is not
    // imported, which is what the warning below depends on.
    fetch("Strict::x", GVFETCH_ADD, SVt_PV);
    GV* imported = fetch("Strict::ok", GVFETCH_ADD, SVt_PV);
    // The flag covers the scalar slot and is what lets $ok pass under the same hint that rejects
    // $x.
    GvFLAGS(imported) |= GVf_IMPORTED_SV;
    ZN_hints = 0x400;

    testing::internal::CaptureStderr();
    GV* gv = fetch("x", GVFETCH_ADD, SVt_PV);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Variable \"$x\" is not imported"), std::string::npos) << err;
    ASSERT_NE(gv, nullptr);
    EXPECT_EQ(stash_name(GvSTASH(gv)), "<none>");
    EXPECT_NE(pv(ZN_errors).find("Global symbol \"$x\" requires explicit package name"), std::string::npos);

    EXPECT_EQ(stash_name(GvSTASH(fetch("ok", GVFETCH_ADD, SVt_PV))), "Strict");
    // "a" passes without declaration or import, and a lookup for a sub is not subject to the rule
    // at all.
    EXPECT_EQ(stash_name(GvSTASH(fetch("a", GVFETCH_ADD, SVt_PV))), "Strict");
    EXPECT_EQ(stash_name(GvSTASH(fetch("undeclared", GVFETCH_ADD, SVt_PVCV))), "Strict");
    EXPECT_EQ(pv(ZN_errors).find("\"$ok\""), std::string::npos);
}

TEST_F(GvTest, PlaceholderEntriesBecomeGlobsWithSubs) {
    HV* foo = stash("Place");
    ZN_curstash = foo;
    // A stash entry need not be a glob. A plain string stands for a sub declared with that
    // prototype, and a reference stands for a constant sub returning the referent.
    hv_store(foo, "proto", 5, Zarn_newSVpv("$", 0), 0);
    hv_store(foo, "K", 1, Zarn_newRV_noinc(Zarn_newSViv(42)), 0);

    // GVFETCH_NOINIT hands back the stored entry as it is, and the next check confirms that it is
    // still a string.
    EXPECT_EQ(fetch("Place::proto", GVFETCH_NOINIT, SVt_PVAV), *hv_fetch(foo, "proto", 5, false));
    EXPECT_TRUE(SvPOK(fetch("Place::proto", GVFETCH_NOINIT)));

    // Without that flag the lookup turns the entry into a glob. The string "$" moves into a new
    // sub as its prototype, and although an array was asked for, the array slot stays empty.
    GV* gv = fetch("Place::proto", GVFETCH_ADD, SVt_PVAV);
    ASSERT_TRUE(isGV_with_GP(gv));
    ASSERT_NE(GvCV(gv), nullptr);
    EXPECT_EQ(pv(GvCV(gv)), "$");
    EXPECT_EQ(GvAV(gv), nullptr);
    EXPECT_EQ(GvHV(gv), nullptr);
    EXPECT_TRUE(GvMULTI(gv));

    // The constant must read as 42 both from the compact entry and, below, from the full glob made
    // out of it.
    EXPECT_EQ(SvIV(Zarn_gv_const_sv(*hv_fetch(foo, "K", 1, false))), 42);
    GV* k = fetch("Place::K", GVFETCH_ADD, SVt_PVCV);
    ASSERT_TRUE(isGV_with_GP(k));
    EXPECT_EQ(SvIV(Zarn_gv_const_sv(k)), 42);
}

TEST_F(GvTest, ReferenceToAggregateCannotBecomeAGlob) {
    // EXPECT_EXIT runs the block in a child process, so the bad entry is not left in this
    // process's stash.
    EXPECT_EXIT(
        {
            hv_store(stash("Bad"), "r", 1, Zarn_newRV_noinc(Zarn_newAV()), 0);
            fetch("Bad::r");
        },
        died, "Cannot convert a reference to ARRAY to typeglob");
}

TEST_F(GvTest, SpecialNamesGetTheirMagic) {
    GV* zero = fetch("0", GVFETCH_ADD, SVt_PV);
    MAGIC* mg = Zarn_mg_find(GvSV(zero), ZARN_MAGIC_sv);
    ASSERT_NE(mg, nullptr);
    // The magic refers back to the glob and carries the variable's name with its length, which
    // tells the magic handlers which variable is accessed.
    EXPECT_EQ(mg->mg_obj, zero);
    EXPECT_EQ(std::string(mg->mg_ptr, mg->mg_len), "0");

    GV* semi = fetch(";", GVFETCH_ADD, SVt_PV);
    EXPECT_EQ(pv(GvSV(semi)), "\034");
    // This variable is special only in its initial value. It is an ordinary scalar afterwards,
    // with no magic to run on access.
    EXPECT_FALSE(SvMAGICAL(GvSV(semi)));

    // The name is the single control byte 014 in octal. ZN_formfeed must point at the very scalar
    // in the glob, or assignments to the variable would not reach readers of that pointer.
    GV* ff = fetch("\014", GVFETCH_ADD, SVt_PV);
    EXPECT_EQ(pv(GvSV(ff)), "\f");
    EXPECT_EQ(ZN_formfeed, GvSV(ff));

    GV* plus = fetch("+", GVFETCH_ADD, SVt_PV);
    // Only the scalar was asked for, yet the array of the same name is set up too, so a later use
    // of the array finds its magic in place.
    EXPECT_NE(Zarn_mg_find(GvAV(plus), ZARN_MAGIC_regdata), nullptr);
    EXPECT_TRUE(SvREADONLY(GvAV(plus)));
    EXPECT_TRUE(SvREADONLY(GvSV(plus)));
    EXPECT_TRUE(GvMULTI(plus));

    EXPECT_NE(Zarn_mg_find(GvAV(fetch("Cls::ISA", GVFETCH_ADD, SVt_PVAV)), ZARN_MAGIC_isa), nullptr);
    EXPECT_NE(Zarn_mg_find(GvHV(fetch("Cls::OVERLOAD", GVFETCH_ADD, SVt_PVHV)), ZARN_MAGIC_overload),
              nullptr);
    GV* argv = fetch("ARGV", GVFETCH_ADD, SVt_PVAV);
    ASSERT_NE(GvIOp(argv), nullptr);
    // Both bits are masked and compared together, so one of them alone does not pass.
    EXPECT_EQ(IoFLAGS(GvIOp(argv)) & (IOf_ARGV | IOf_START), IOf_ARGV | IOf_START);

    // Names after "V" are never special, whatever they spell.
    EXPECT_EQ(GvSV(fetch("Zzz", GVFETCH_ADD, SVt_PV))->sv_flags & SVs_MAGIC_MASK, 0u);

    // $! alone does not load Errno.
    fetch("!", GVFETCH_ADD, SVt_PV);
    EXPECT_EQ(Zarn_gv_stashpv("Errno", 0), nullptr);
}

TEST_F(GvTest, AnytieIsaGetsItsDefaultParentsOnce) {
    GV* gv = fetch("Anytie::ISA", GVFETCH_ADDMULTI, SVt_PVAV);
    AV* isa = GvAV(gv);
    // AvFILLp is the index of the last element, so 4 means five parents.
    ASSERT_EQ(AvFILLp(isa), 4);
    const char* expected[] = {"Unixtie", "Berktie", "Freetie", "Pagetie", "Classictie"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(pv(AvARRAY(isa)[i]), expected[i]);
        // The parents' packages are created along with the list.
        EXPECT_NE(Zarn_gv_stashpv(expected[i], 0), nullptr);
    }
    // A second lookup must see that the array is already filled. Appending again would bring the
    // last index to 9.
    fetch("Anytie::ISA", GVFETCH_ADDMULTI, SVt_PVAV);
    EXPECT_EQ(AvFILLp(isa), 4);
}

TEST_F(GvTest, MagicalNameTable) {
    // The whole name has to match, as "\017PENX" shows. Numbers count without a leading zero: "10"
    // is magical, "01" and "1a" are not. The answer is not the same as what a fetch sets up: "0"
    // is false here, although fetching $0 attaches magic to its scalar.
    struct Case {
        const char* name;
        STRLEN len;
        bool magical;
    } cases[] = {
        {"!", 1, true},      {"0", 1, false},    {"9", 1, true},      {"\010", 1, true},
        {"\001", 1, true},   {"\002", 1, false}, {"|", 1, true},      {"@", 1, false},
        {"", 0, false},      {"ISA", 3, true},   {"SIG", 3, true},    {"OVERLOAD", 8, true},
        {"\017PEN", 4, true}, {"\017PENX", 5, false}, {"\025TF8LOCALE", 10, true},
        {"\027ARNING_BITS", 12, true}, {"10", 2, true}, {"01", 2, false}, {"1a", 2, false},
        {"ENV", 3, false},   {"_", 1, false},
    };
    for (const Case& c : cases) {
        // The name is built from the explicit length, which also makes the empty name with length
        // 0 a valid input.
        SV* name = Zarn_sv_2mortal(Zarn_newSVpvn(c.name, c.len));
        EXPECT_EQ(Zarn_is_gv_magical_sv(name, 0), c.magical) << std::string(c.name, c.len);
    }
}

TEST_F(GvTest, FullNames) {
    SV* out = Zarn_sv_2mortal(Zarn_newSV(0));
    GV* x = fetch("x");
    // The last argument decides whether "main::" is written: false gives "x", true with the prefix
    // "*" gives "*main::x".
    Zarn_gv_fullname4(out, x, nullptr, false);
    EXPECT_EQ(pv(out), "x");
    Zarn_gv_fullname4(out, x, "*", true);
    EXPECT_EQ(pv(out), "*main::x");
    Zarn_gv_fullname4(out, fetch("Foo::y"), nullptr, false);
    EXPECT_EQ(pv(out), "Foo::y");

    // This hash never gets a name, so the glob below has a stash that cannot be spelled and
    // "__ANON__" takes its place.
    HV* anon = Zarn_sv_2mortal(Zarn_newHV());
    GV* ag = Zarn_sv_2mortal(Zarn_newSV(0));
    Zarn_gv_init(ag, anon, "x", 1, 0);
    Zarn_gv_fullname4(out, ag, nullptr, true);
    EXPECT_EQ(pv(out), "__ANON__::x");

    GV* nostash = Zarn_sv_2mortal(Zarn_newSV(0));
    Zarn_gv_init(nostash, nullptr, "z", 1, 0);
    Zarn_gv_fullname4(out, nostash, nullptr, true);
    // out still held "__ANON__::x" before this call, so an undefined value shows that a glob
    // without a stash clears the output.
    EXPECT_FALSE(SvOK(out));
}

TEST_F(GvTest, SharedBodyIsFreedByTheLastSharer) {
    GV* a = fetch("share_a");
    GV* b = fetch("share_b");
    // The body b was created with is released first, because the next line overwrites the only
    // pointer to it.
    Zarn_gp_free(b);
    GvGP(b) = Zarn_gp_ref(GvGP(a));
    GP* gp = GvGP(a);
    EXPECT_EQ(gp->gp_refcnt, 2u);

    Zarn_gp_free(a);  // a created the body: it is no longer its effective glob
    EXPECT_EQ(GvGP(a), nullptr);
    EXPECT_EQ(gp->gp_refcnt, 1u);
    EXPECT_EQ(gp->gp_egv, nullptr);
    // The glob is still in its stash, so it gets a new body before other code can meet it without
    // one.
    GvGP(a) = Zarn_newGP(a);

    // This drops the last reference and frees the body, so gp must not be read from here on.
    Zarn_gp_free(b);
    EXPECT_EQ(GvGP(b), nullptr);
    GvGP(b) = Zarn_newGP(b);
}

TEST_F(GvTest, SharingDropsACachedMethod) {
    define_sub("Base::m");
    set_isa("Kid", {"Base"});
    // The lookup stores Base's method in the new glob Kid::m with a nonzero generation, marking it
    // as a cache entry.
    ASSERT_NE(Zarn_gv_fetchmeth(stash("Kid"), "m", 1, 0), nullptr);
    GV* entry = fetch("Kid::m", 0);
    ASSERT_NE(GvCVGEN(entry), 0u);
    // A cached method is valid only for the class it was looked up in. Sharing the body would
    // carry it to another glob, so taking a reference empties the code slot and resets the
    // generation.
    GP* gp = Zarn_gp_ref(GvGP(entry));
    EXPECT_EQ(gp->gp_cv, nullptr);
    EXPECT_EQ(gp->gp_cvgen, 0u);
    // No glob received the extra reference, so the count is taken back by hand.
    --gp->gp_refcnt;
}

TEST_F(GvTest, DowngradeCompactsAConstantSubAndDropsAnEmptyGlob) {
    HV* pkg = stash("Down");
    ZN_curstash = pkg;
    hv_store(pkg, "K", 1, Zarn_newRV_noinc(Zarn_newSViv(7)), 0);
    GV* k = fetch("Down::K", GVFETCH_ADD, SVt_PVCV);
    ASSERT_TRUE(isGV_with_GP(k));
    // The glob holds nothing but the constant sub, so it can shrink back to a reference to the
    // value. The entry is read again from the stash afterwards.
    Zarn_gv_try_downgrade(k);
    SV* entry = *hv_fetch(pkg, "K", 1, false);
    ASSERT_TRUE(SvROK(entry));
    EXPECT_EQ(SvTYPE(entry), SVt_IV);
    EXPECT_EQ(SvIV(SvRV(entry)), 7);

    GV* empty = fetch("Down::nothing", GVFETCH_ADD, SVt_PVCV);
    // A glob with no contents is removed from the stash, so the pointer must not be used after
    // this call.
    Zarn_gv_try_downgrade(empty);
    EXPECT_FALSE(hv_exists(pkg, "nothing", 7));

    GV* held = fetch("Down::held", GVFETCH_ADD, SVt_PV);  // has a scalar: kept
    Zarn_gv_try_downgrade(held);
    EXPECT_TRUE(hv_exists(pkg, "held", 4));
}

TEST_F(GvTest, UsedOnceCheckWarnsAboutSingleMentions) {
    // The switch goes on before the lookups. A second lookup of the same name counts as another
    // mention, which is why "twice" stays out of the report.
    ZN_dowarn = DOWARN_SWITCH;
    fetch("Once::typo", GVFETCH_ADD, SVt_PV);
    fetch("Once::twice", GVFETCH_ADD, SVt_PV);
    fetch("Once::twice", GVFETCH_ADD, SVt_PV);
    testing::internal::CaptureStderr();
    // The check starts at main and has to descend into the nested package Once to find the name.
    Zarn_gv_check(ZN_defstash);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Name \"Once::typo\" used only once: possible typo"), std::string::npos) << err;
    EXPECT_EQ(err.find("twice"), std::string::npos) << err;
}

TEST_F(GvTest, GeneratedGlobsAreNumbered) {
    // The counter belongs to the interpreter, so it is reset to make the numbers predictable.
    ZN_gensym = 0;
    EXPECT_EQ(glob_name(Zarn_newGVgen("Gen")), "_GEN_0");
    EXPECT_EQ(glob_name(Zarn_newGVgen("Gen")), "_GEN_1");
    EXPECT_EQ(stash_name(GvSTASH(Zarn_newGVgen("Gen"))), "Gen");
}

TEST_F(GvTest, DebuggerFileGlobHoldsTheFileName) {
    GV* gv = Zarn_gv_fetchfile("lib/x.zm");
    ASSERT_NE(gv, nullptr);
    EXPECT_EQ(glob_name(gv), "_<lib/x.zm");
    EXPECT_EQ(pv(GvSV(gv)), "lib/x.zm");
    // The second call has to find the same glob, so each file name has one.
    EXPECT_EQ(Zarn_gv_fetchfile("lib/x.zm"), gv);
}

TEST_F(GvTest, AddByTypeNeedsAGlob) {
    GV* gv = fetch("slots");
    EXPECT_NE(GvAV(Zarn_gv_add_by_type(gv, SVt_PVAV)), nullptr);
    EXPECT_NE(GvIOp(Zarn_gv_add_by_type(gv, SVt_PVIO)), nullptr);
    // A scalar that is not a glob has no slots to fill. The message names the kind of slot that
    // was asked for.
    EXPECT_EXIT(Zarn_gv_add_by_type(Zarn_newSV(0), SVt_PVHV), died,
                "Bad symbol for hash");
}

// ---------------------------------------------------------------- method lookup
TEST_F(GvTest, InheritedMethodIsCachedUntilTheGenerationMoves) {
    CV* first = define_sub("A::m");
    set_isa("B", {"A"});
    HV* b = stash("B");

    GV* found = Zarn_gv_fetchmeth(b, "m", 1, 0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(GvCV(found), first);
    // Nobody defined B::m: the glob exists because the lookup cached its result there.
    GV* entry = fetch("B::m", 0);
    EXPECT_EQ(GvCV(entry), first);
    // A cache entry is valid while its stamp equals the generation of its class, so the next
    // lookup returns this glob without walking the parents.
    EXPECT_EQ(GvCVGEN(entry), gv_class_generation(b));
    EXPECT_EQ(Zarn_gv_fetchmeth(b, "m", 1, 0), entry);  // served from the cache

    // Redefining the sub in A has to reach B as well. The old stamp no longer matches, and the
    // next lookup refreshes the same glob in place.
    CV* second = define_sub("A::m");
    EXPECT_EQ(GvCV(Zarn_gv_fetchmeth(b, "m", 1, 0)), second);
    EXPECT_EQ(GvCV(entry), second);
}

TEST_F(GvTest, FailedLookupLeavesANegativeEntry) {
    set_isa("Neg", {"NegBase"});
    HV* neg = stash("Neg");
    EXPECT_EQ(Zarn_gv_fetchmeth(neg, "DESTROY", 7, 0), nullptr);
    GV* entry = fetch("Neg::DESTROY", 0);
    ASSERT_NE(entry, nullptr);
    // An empty code slot with a current stamp records that the method does not exist, so the next
    // lookup need not search the ancestors again.
    EXPECT_EQ(GvCV(entry), nullptr);
    EXPECT_EQ(GvCVGEN(entry), gv_class_generation(neg));

    // Level -1 creates no entry.
    EXPECT_EQ(Zarn_gv_fetchmeth(neg, "other", 5, -1), nullptr);
    EXPECT_EQ(fetch("Neg::other", 0), nullptr);
}

TEST_F(GvTest, UniversalComesAfterTheAncestors) {
    CV* universal = define_sub("UNIVERSAL::u");
    set_isa("UKid", {"UBase"});
    EXPECT_EQ(GvCV(Zarn_gv_fetchmeth(stash("UKid"), "u", 1, 0)), universal);
    // Once UBase has the method it must win over UNIVERSAL, and the answer already cached in UKid
    // has to be dropped.
    CV* own = define_sub("UBase::u");
    EXPECT_EQ(GvCV(Zarn_gv_fetchmeth(stash("UKid"), "u", 1, 0)), own);

    // Every class inherits from UNIVERSAL, so a change there moves the one global generation, and
    // by exactly one.
    const U32 before = ZN_sub_generation;
    define_sub("UNIVERSAL::v");
    EXPECT_EQ(ZN_sub_generation, before + 1);
}

TEST_F(GvTest, SuperSearchesTheParentsOfTheCurrentPackage) {
    // Sup has a bar of its own, so a search that wrongly began at the class itself would return a
    // different sub.
    define_sub("Sup::bar");
    CV* base = define_sub("SupBase::bar");
    set_isa("Sup", {"SupBase"});
    COP cop{};
    cop.stash = stash("Sup");
    ZN_curcop = &cop;
    GV* gv = Zarn_gv_fetchmethod_flags(stash("Sup"), "SUPER::bar", 0);
    // Restored before the assertions, because a failing ASSERT returns at once and would leave the
    // global pointing at a dead local.
    ZN_curcop = &ZN_compiling;
    ASSERT_NE(gv, nullptr);
    EXPECT_EQ(GvCV(gv), base);
    EXPECT_NE(Zarn_gv_stashpv("Sup::SUPER", 0), nullptr);

    // With the package spelled out, neither the class Other nor the current statement has a say in
    // whose parents are searched.
    EXPECT_EQ(GvCV(Zarn_gv_fetchmethod_flags(stash("Other"), "Sup::SUPER::bar", 0)), base);
}

TEST_F(GvTest, MissingImportIsANoOp) {
    // The result is the address of the shared yes value and not a glob, so callers have to compare
    // for it before using the result as one. Even GVFETCH_CROAK does not make a missing import
    // fatal.
    EXPECT_EQ(Zarn_gv_fetchmethod_flags(stash("Imp"), "import", GVFETCH_CROAK), &ZN_sv_yes);
    EXPECT_EQ(Zarn_gv_fetchmethod_flags(stash("Imp"), "unimport", 0), &ZN_sv_yes);
    EXPECT_EQ(Zarn_gv_fetchmethod_flags(stash("Imp"), "other", 0), nullptr);
}

TEST_F(GvTest, MissingMethodMessages) {
    // A plain string is passed where a stash is expected. That is how a package that does not
    // exist reaches the lookup, and it brings the hint about loading it.
    EXPECT_EXIT(Zarn_gv_fetchmethod_flags(Zarn_newSVpv("Unloaded", 0), "meth", GVFETCH_CROAK),
                died,
                "Can't locate object method \"meth\" via package \"Unloaded\" \\(perhaps you forgot to "
                "load \"Unloaded\"\\?\\)");
    EXPECT_EXIT(Zarn_gv_fetchmethod_flags(stash("Loaded"), "meth", GVFETCH_CROAK), died,
                "Can't locate object method \"meth\" via package \"Loaded\"");
}

TEST_F(GvTest, InheritedAutoloadForAPlainCall) {
    // The lambda is called on the spot to build a sub with an op tree root and no native flag. For
    // such a sub the wanted name is delivered in the $AUTOLOAD variable, unlike the native one in
    // the next test.
    define_sub("AutoBase::AUTOLOAD", []() {
        CV* cv = Zarn_newSV_type(SVt_PVCV);
        CvROOT(cv) = reinterpret_cast<OP*>(&ZN_sv_undef);  // a compiled body, never run here
        return cv;
    }());
    set_isa("AutoKid", {"AutoBase"});
    testing::internal::CaptureStderr();
    // The final 0 says that this is a plain function call. The inherited AUTOLOAD is still found,
    // but with a warning.
    GV* gv = Zarn_gv_autoload4(stash("AutoKid"), "frob", 4, 0);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(gv, nullptr);
    EXPECT_NE(err.find("Use of inherited AUTOLOAD for non-method AutoKid::frob() is deprecated"),
              std::string::npos)
        << err;
    // The variable is the one in the package that defined the sub, while its value names the class
    // where the search began.
    EXPECT_EQ(pv(GvSV(fetch("AutoBase::AUTOLOAD", 0))), "AutoKid::frob");
    // A missing AUTOLOAD must not be looked up through AUTOLOAD, so this name gives null at once.
    EXPECT_EQ(Zarn_gv_autoload4(stash("AutoKid"), "AUTOLOAD", 8, 1), nullptr);
}

TEST_F(GvTest, NativeAutoloadGetsTheNameInItsRecord) {
    CV* autoload = define_sub("NAuto::AUTOLOAD");
    GV* gv = Zarn_gv_autoload4(stash("NAuto"), "thing", 5, 1);
    ASSERT_NE(gv, nullptr);
    // For a native sub the name goes into the string part of the code value, without the package;
    // that is recorded in CvSTASH.
    EXPECT_EQ(std::string(SvPVX(autoload), SvCUR(autoload)), "thing");
    EXPECT_EQ(CvSTASH(autoload), stash("NAuto"));
    SV* var = GvSV(fetch("NAuto::AUTOLOAD", 0));
    EXPECT_TRUE(!var || !SvOK(var));
}

// ---------------------------------------------------------------- overloading
class OverloadTest : public GvTest {
protected:
    void SetUp() override {
        GvTest::SetUp();
        ZN_amagic_generation = 1;
    }
    // Declares overloading for a class: fallback (null: undef) and methods.
    void overload(const char* cls, SV* fallback, std::initializer_list<int> slots) {
        std::string prefix = std::string(cls) + "::";
        // The entry "()" does two jobs: its sub marks the class as overloading, and its scalar
        // holds the fallback setting. define_sub finds the same glob again and fills the code
        // slot.
        GV* fb = fetch((prefix + "()").c_str(), GVFETCH_ADD, SVt_PVCV);
        define_sub(prefix + "()");
        if (fallback) GvSV(fb) = fallback;
        for (int slot : slots) define_sub(prefix + ZN_AMG_names[slot]);
        // Moving the generation after all subs are in place makes tables built earlier count as
        // stale.
        ++ZN_amagic_generation;
    }
    SV* object(const char* cls, IV value = 5) {
        // The referent is a plain integer, and the reference is mortal, so it lives until
        // temporaries are freed.
        SV* rv = Zarn_sv_2mortal(Zarn_newRV_noinc(Zarn_newSViv(value)));
        Zarn_sv_bless(rv, stash(cls));
        return rv;
    }
};

TEST_F(OverloadTest, TableRecordsWhatAClassOverloads) {
    overload("Ov", nullptr, {AMG_ADD, AMG_STRING});
    EXPECT_EQ(Zarn_Gv_AMupdate(stash("Ov"), false), 1);
    MAGIC* mg = Zarn_mg_find(stash("Ov"), ZARN_MAGIC_overload_table);
    ASSERT_NE(mg, nullptr);
    auto* t = reinterpret_cast<AMG_TABLE*>(mg->mg_ptr);
    EXPECT_EQ(t->state_flags, AMTF_ANY | AMTF_OPERATORS);
    EXPECT_EQ(t->fallback_mode, FALLBACK_UNDEF);
    EXPECT_NE(t->methods[AMG_ADD], nullptr);
    EXPECT_EQ(t->methods[AMG_SUBTRACT], nullptr);

    EXPECT_EQ(Zarn_Gv_AMupdate(stash("Plain"), false), 0);
    mg = Zarn_mg_find(stash("Plain"), ZARN_MAGIC_overload_table);
    ASSERT_NE(mg, nullptr);
    // A class without overloading gets a table too, only a short one without method slots, so that
    // the negative answer is remembered.
    EXPECT_EQ(static_cast<size_t>(mg->mg_len), AMG_TABLE_SHORT_SIZE);
    // The flag sits on the referent, so every reference to the object sees it.
    EXPECT_TRUE(SvFLAG(SvRV(object("Ov")), SVf_OVERLOAD));
    EXPECT_FALSE(SvFLAG(SvRV(object("Plain")), SVf_OVERLOAD));
}

TEST_F(OverloadTest, ConversionsFallBackOnEachOther) {
    overload("Str", nullptr, {AMG_STRING});
    g_result = Zarn_sv_2mortal(Zarn_newSVpv("text", 0));
    SV* obj = object("Str");
    // The class has no bool method, so the string method is called and its value returned
    // unchanged. The negation below is derived from the same conversion: "text" is true, so the
    // answer is no.
    SV* r = Zarn_amagic_call(obj, &ZN_sv_undef, AMG_BOOL, OVL_NO_RIGHT | OVL_UNARY);
    EXPECT_EQ(r, g_result);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(Zarn_amagic_call(obj, &ZN_sv_undef, AMG_NOT, OVL_NO_RIGHT | OVL_UNARY), &ZN_sv_no);
}

TEST_F(OverloadTest, FallbackFalseRefusesSubstitution) {
    // The fallback is defined but false. The string method that served for bool in the test before
    // may then not stand in, and the call dies.
    overload("Strict", Zarn_newSViv(0), {AMG_STRING});
    SV* obj = object("Strict");
    EXPECT_EXIT(Zarn_amagic_call(obj, &ZN_sv_undef, AMG_BOOL, OVL_NO_RIGHT | OVL_UNARY),
                died,
                "Operation \"bool\": no method found, argument in overloaded package Strict");
}

TEST_F(OverloadTest, NumericEqualityThroughSpaceship) {
    overload("Cmp", nullptr, {AMG_NCMP});
    SV* obj = object("Cmp");
    SV* other = Zarn_sv_2mortal(Zarn_newSViv(3));
    // The equality is read off the result of the three-way comparison: 0 means equal and gives
    // yes, 1 gives no.
    for (IV answer : {0, 1}) {
        g_result = Zarn_sv_2mortal(Zarn_newSViv(answer));
        SV* r = Zarn_amagic_call(obj, other, AMG_EQ, 0);
        EXPECT_EQ(r, answer == 0 ? &ZN_sv_yes : &ZN_sv_no);
        ASSERT_EQ(g_args.size(), 3u);
        EXPECT_EQ(g_args[0], obj);
        EXPECT_EQ(g_args[1], other);
        EXPECT_EQ(g_args[2], &ZN_sv_no);
    }
    // The right operand's method is called with the operands swapped.
    g_result = Zarn_sv_2mortal(Zarn_newSViv(-1));
    // This is 3 < obj. The method sees obj first and yes as the swapped flag, and its -1 is taken
    // as the answer for the operands as written, so it is not negated.
    EXPECT_EQ(Zarn_amagic_call(other, obj, AMG_LT, 0), &ZN_sv_yes);
    EXPECT_EQ(g_args[0], obj);
    EXPECT_EQ(g_args[2], &ZN_sv_yes);
}

TEST_F(OverloadTest, IncrementThroughAddition) {
    overload("Inc", nullptr, {AMG_ADD});
    // The increment assigns to its operand, so it works on a copy of the reference. Afterwards var
    // holds the result 6.
    SV* var = Zarn_sv_2mortal(Zarn_newSVsv(object("Inc")));
    g_result = Zarn_sv_2mortal(Zarn_newSViv(6));
    SV* r = Zarn_amagic_call(var, &ZN_sv_undef, AMG_INC, OVL_NO_RIGHT | OVL_UNARY);
    EXPECT_EQ(r, var);
    ASSERT_EQ(g_args.size(), 3u);
    // The step of one is passed as the shared yes value, and undef in place of the swapped flag
    // tells the method that it runs as an assigning operation.
    EXPECT_EQ(g_args[1], &ZN_sv_yes);
    EXPECT_EQ(g_args[2], &ZN_sv_undef);
    EXPECT_EQ(SvIV(var), 6);
}

TEST_F(OverloadTest, AbsThroughLessThanAndMinus) {
    overload("Abs", nullptr, {AMG_LT, AMG_SUBTRACT});
    SV* obj = object("Abs");
    g_result = &ZN_sv_no;  // not below 0
    EXPECT_EQ(Zarn_amagic_call(obj, &ZN_sv_undef, AMG_ABS, OVL_NO_RIGHT | OVL_UNARY), obj);
    EXPECT_EQ(g_calls, 1);

    g_result = &ZN_sv_yes;  // below 0: both calls answer yes
    Zarn_amagic_call(obj, &ZN_sv_undef, AMG_ABS, OVL_NO_RIGHT | OVL_UNARY);
    // One call from the first half plus a comparison and a subtraction make three. g_args holds
    // the last of them, the subtraction.
    EXPECT_EQ(g_calls, 3);
    // 0 - obj: the method gets the object first, then 0, and the swapped flag
    ASSERT_EQ(g_args.size(), 3u);
    EXPECT_EQ(g_args[0], obj);
    EXPECT_EQ(SvIV(g_args[1]), 0);
    EXPECT_EQ(g_args[2], &ZN_sv_yes);
}

TEST_F(OverloadTest, ConcatenationWithoutMethodFallsBackToStrings) {
    overload("Cat", nullptr, {AMG_STRING});
    // Null tells the caller to do the operation itself. The string method is not called at this
    // stage.
    EXPECT_EQ(Zarn_amagic_call(object("Cat"), Zarn_sv_2mortal(Zarn_newSVpv("x", 0)), AMG_CONCAT, 0), nullptr);
    EXPECT_EQ(g_calls, 0);
}

TEST_F(OverloadTest, LexicalSwitchOff) {
    overload("Lex", nullptr, {AMG_ADD});
    COP cop{};
    cop.stash = ZN_defstash;
    // The hint belongs to the statement, so the add method is ignored for code compiled with it
    // while the class stays overloaded.
    cop.hints = HINT_NO_AMAGIC;
    ZN_curcop = &cop;
    EXPECT_EQ(Zarn_amagic_call(object("Lex"), &ZN_sv_undef, AMG_ADD, 0), nullptr);
    ZN_curcop = &ZN_compiling;
    EXPECT_EQ(g_calls, 0);
}

TEST_F(OverloadTest, DestroyFoundDespiteAnUnresolvableDeclaration) {
    // "(+" is declared through the placeholder overload::nil naming a missing method.
    CV* nil = define_sub("overload::nil");
    define_sub("Broken::()");
    GV* plus = fetch("Broken::(+", GVFETCH_ADD, SVt_PVCV);
    // The slot needs a reference of its own, since overload::nil keeps the first one. The name of
    // the wanted method goes into the scalar slot.
    GvCV(plus) = static_cast<CV*>(SvREFCNT_inc(nil));
    GvSV(plus) = Zarn_newSVpv("missing", 0);
    // The code slot was filled by hand and not through define_sub, so the change has to be
    // announced here.
    Zarn_mro_method_changed_in(stash("Broken"));
    CV* destroy = define_sub("Broken::DESTROY");
    ++ZN_amagic_generation;

    // The lookup of the destructor must not fail because of an unrelated bad declaration, while
    // building the table directly, as below, reports it and dies.
    EXPECT_EQ(Zarn_gv_handler(stash("Broken"), AMG_DESTROY), destroy);
    EXPECT_EXIT(Zarn_Gv_AMupdate(stash("Broken"), false), died,
                "Can't resolve method \"missing\" overloading \"\\+\" in package \"overload\"");
}

}  // namespace
