// Magic: the dispatch of get/set/clear with the value's flags saved and
// restored, callbacks that change the chain they run from, read-only and
// duplicate rules, localisation; then the callbacks of special variables,
// %ENV, %SIG and the signal handlers, ties and the smaller magic types.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "support.h"
#include "zarn.h"
#include "zarn.h"

namespace {

// A croak outside any eval writes its message and exits with status 255
// (errno and $? are clear here); a child that crashes after the message
// fails the check.
const auto croaked = ::testing::ExitedWithCode(255);

// ---------------------------------------------------------------- fixture
class Magic : public ::testing::Test {
protected:
    // Tests change this statement's hints and warnings directly. Google Test builds a new fixture
    // object for each test, so such changes end with the test.
    COP cop{};

    // The interpreter is built first, because the following lines store into its globals and
    // create globs in its tables. The tests share process-wide state, so the switches that a test
    // may leave changed are put back here, before the body runs. The pushed scope gives mortals
    // and saved values a level of their own.
    void SetUp() override {
        zarn_test_bare_interpreter();
        Zarn_init_op_tables();
        ZN_compiling.stash = ZN_defstash;
        ZN_defgv = Zarn_gv_fetchpv("_", GV_ADD, SVt_PVAV);
        ZN_errgv = Zarn_gv_fetchpv("@", GV_ADD, SVt_PV);
        zarn_test_statement(cop, 3, "mg.zs");
        ZN_dowarn = DOWARN_SWITCH;
        ZN_localizing = 0;
        ZN_tainting = ZN_tainted = false;
        ZN_stack_sp = ZN_stack_base;
        Zarn_push_scope();
    }

    // Returns a new value whose reference belongs to the caller. The length comes from strlen, so
    // a string with a NUL inside has to be built with Zarn_newSVpvn and an explicit length, as the
    // open-layer test does.
    static SV* str(const char* s) { return Zarn_newSVpvn(s, std::strlen(s)); }
    // The marker for an undefined or null value keeps it distinct from an empty string in a failed
    // comparison.
    static std::string text(SV* sv) {
        if (!sv || !SvOK(sv)) return "<undef>";
        STRLEN len;
        const char* p = SvPV(sv, len);
        return std::string(p, len);
    }

    static std::string capture_stderr(const std::function<void()>& f) { return zarn_test_stderr_of(f); }
};

// ---------------------------------------------------------------- dispatch
// Callbacks that log what they saw.
std::vector<std::string> g_log;
// Written by log_get_a and log_set but not by log_get_b, so it holds the flags seen by whichever
// of those two ran last. A check on a get has to come before the next set.
U32 g_flags_seen;

int log_get_a(SV* sv, MAGIC*) {
    g_flags_seen = SvFLAGS(sv);
    g_log.push_back("get-a");
    return 0;
}
int log_get_b(SV*, MAGIC*) {
    g_log.push_back("get-b");
    return 0;
}
int log_set(SV* sv, MAGIC*) {
    g_flags_seen = SvFLAGS(sv);
    g_log.push_back("set");
    return 0;
}
int log_clear(SV*, MAGIC*) {
    g_log.push_back("clear");
    return 0;
}
// In these tables the first slot is the get callback, the second is set and the fourth is clear. A
// null slot means that the record takes no part in that operation, which is why vtbl_b adds
// nothing to the log on a set or clear.
const MAGIC_VTBL vtbl_a = {log_get_a, log_set, nullptr, log_clear, nullptr, nullptr, nullptr, nullptr};
const MAGIC_VTBL vtbl_b = {log_get_b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Removal goes by type, so it takes away the record whose callback is still running. The walk in
// Zarn_mg_get must therefore not depend on that record once the callback returns.
int get_removes_itself(SV* sv, MAGIC*) {
    g_log.push_back("remove");
    Zarn_sv_unmagic(sv, '~');
    return 0;
}
const MAGIC_VTBL vtbl_remove = {get_removes_itself, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// The lookup keeps this to one '!' record however often the callback runs. Without it each read
// would lengthen the chain.
int get_adds_record(SV* sv, MAGIC*) {
    g_log.push_back("adder");
    if (!Zarn_mg_find(sv, '!')) Zarn_sv_magicext(sv, nullptr, '!', &vtbl_b, nullptr, 0);
    return 0;
}
const MAGIC_VTBL vtbl_adder = {get_adds_record, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// A type of its own lets EXPECT_THROW tell this unwinding from any other exception. It plays the
// part of a callback that dies halfway through a dispatch.
struct callback_died {};
int get_dies(SV*, MAGIC*) { throw callback_died{}; }
const MAGIC_VTBL vtbl_dies = {get_dies, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Records go to the head of the chain: vtbl_b is attached first and vtbl_a second, so the log must
// read get-a, then get-b. Set and clear add one entry each, since only vtbl_a fills those slots.
TEST_F(Magic, GetSetClearRunEveryCallbackNewestFirstWithFlagsOff) {
    g_log.clear();
    SV* sv = Zarn_newSViv(7);
    Zarn_sv_magicext(sv, nullptr, '~', &vtbl_b, nullptr, 0);
    Zarn_sv_magicext(sv, nullptr, '~', &vtbl_a, nullptr, 0);
    SvFLAG_on(sv, SVf_READONLY);
    // Taken after the read-only flag is added, so the final comparison proves that this flag comes
    // back along with the magic bits.
    const U32 before = SvFLAGS(sv);
    EXPECT_TRUE(SvGMAGICAL(sv) && SvSMAGICAL(sv) && SvRMAGICAL(sv));
    EXPECT_FALSE(SvIOK(sv)) << "get magic keeps the public OK flags off";

    const I32 saved_ix = ZN_savestack_ix;
    Zarn_mg_get(sv);
    // This must stay ahead of Zarn_mg_set, whose callback log_set overwrites g_flags_seen.
    EXPECT_EQ(g_flags_seen & (SVs_MAGIC_MASK | SVf_READONLY), 0u);
    EXPECT_TRUE(g_flags_seen & SVf_IOK) << "the private flag is public inside the callback";
    Zarn_mg_set(sv);
    Zarn_mg_clear(sv);
    EXPECT_EQ(g_log, (std::vector<std::string>{"get-a", "get-b", "set", "clear"}));
    EXPECT_EQ(SvFLAGS(sv), before);
    EXPECT_EQ(ZN_savestack_ix, saved_ix) << "an explicit restore leaves the save stack as it was";
}

// The exception leaves Zarn_mg_get before its own restore can run, so the saved flags are still
// waiting on the save stack. Unwinding to the index noted beforehand applies them, which is what
// an enclosing scope would do.
TEST_F(Magic, FlagsComeBackWhenACallbackDies) {
    SV* sv = Zarn_newSViv(1);
    Zarn_sv_magicext(sv, nullptr, '~', &vtbl_dies, nullptr, 0);
    SvFLAG_on(sv, SVf_READONLY);
    const U32 before = SvFLAGS(sv);
    const I32 base = ZN_savestack_ix;
    EXPECT_THROW(Zarn_mg_get(sv), callback_died);
    EXPECT_FALSE(SvREADONLY(sv)) << "still in the callback's state until the scope unwinds";
    Zarn_leave_scope(base);
    EXPECT_EQ(SvFLAGS(sv), before);
}

// The first half empties the chain from inside the walk, the second half lengthens it. In the
// second case the new record's get callback must run before Zarn_mg_get returns, although the
// chain did not hold it when the walk began.
TEST_F(Magic, CallbackThatRemovesItsRecordOrAddsOne) {
    g_log.clear();
    SV* sv = Zarn_newSV(0);
    Zarn_sv_magicext(sv, nullptr, '~', &vtbl_remove, nullptr, 0);
    Zarn_mg_get(sv);
    EXPECT_EQ(g_log, std::vector<std::string>{"remove"});
    EXPECT_EQ(SvMAGIC(sv), nullptr);
    EXPECT_FALSE(SvMAGICAL(sv)) << "an emptied chain leaves no magic bits";

    g_log.clear();
    SV* other = Zarn_newSV(0);
    Zarn_sv_magicext(other, nullptr, '~', &vtbl_adder, nullptr, 0);
    Zarn_mg_get(other);
    EXPECT_EQ(g_log, (std::vector<std::string>{"adder", "get-b"})) << "the new record's get runs in the same walk";
    EXPECT_NE(Zarn_mg_find(other, '!'), nullptr);
}

// Gives up the reference that the test holds, as a callback does when it deletes the very variable
// being read. Only a reference held by the dispatcher can keep the value alive after this.
int get_frees_variable(SV* sv, MAGIC*) {
    SvREFCNT_dec(sv);
    return 0;
}
const MAGIC_VTBL vtbl_free_var = {get_frees_variable, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Zarn_newSViv starts the count at 1 and the callback takes that away. The count of 1 found
// afterwards is thus the dispatcher's own, left as a mortal, so the value may still be inspected
// until temporaries are freed.
TEST_F(Magic, VariableDeletedByItsGetStaysAliveWithoutValue) {
    SV* sv = Zarn_newSViv(5);
    Zarn_sv_magicext(sv, nullptr, '~', &vtbl_free_var, nullptr, 0);
    Zarn_mg_get(sv);
    ASSERT_EQ(SvREFCNT(sv), 1u) << "only the mortal reference is left";
    EXPECT_FALSE(SvFLAGS(sv) & (SVf_OK | SVf_UTF8));
}

TEST_F(Magic, GetSkipIsClearedByAWrite) {
    g_log.clear();
    SV* sv = Zarn_newSV(0);
    MAGIC* mg = Zarn_sv_magicext(sv, nullptr, '~', &vtbl_a, nullptr, 0);
    mg->mg_flags |= MGf_GSKIP;
    // The skip flag was set by hand on the record, and the value's public magic bits do not follow
    // by themselves. This recomputes them from the chain, so the get below has nothing to run.
    Zarn_mg_magical(sv);
    Zarn_mg_get(sv);
    EXPECT_TRUE(g_log.empty());
    Zarn_mg_set(sv);
    // A write makes a cached value stale, so the dispatcher drops the skip flag before the next
    // read. The bits have to be recomputed as well, or the get callback would stay hidden.
    EXPECT_FALSE(mg->mg_flags & MGf_GSKIP);
    EXPECT_TRUE(SvGMAGICAL(sv)) << "the magic bits are recomputed";
}

// Set and clear callbacks that change the chain they run from: one that
// takes the next record away (the walk goes on after it), one that takes
// every record, one that adds a record with a get callback.
// A callback that only logs its name.
template <const char* name>
int logs(SV*, MAGIC*) {
    g_log.push_back(name);
    return 0;
}
// The names are arrays with static storage because a string literal cannot be a template argument.
// Each array gives its own instance of logs, so the tables below need no hand-written callback for
// each name.
constexpr char set_c[] = "set-c", set_removed[] = "set-removed", clear_c[] = "clear-c",
               clear_removed[] = "clear-removed";
// Serves as both the set and the clear callback. It takes away '!' records and leaves '~' records
// alone, so the record at the end of the chain is still there to be reached.
int removes_next(SV* sv, MAGIC*) {
    g_log.push_back("remover");
    Zarn_sv_unmagic(sv, '!');
    return 0;
}
// Frees the whole chain, including the record that is being dispatched. Nothing of the chain may
// be read after this returns.
int removes_all(SV* sv, MAGIC*) {
    g_log.push_back("remover");
    Zarn_mg_free(sv);
    return 0;
}
int adds_getter(SV* sv, MAGIC*) {
    g_log.push_back("adder");
    if (!Zarn_mg_find(sv, '!')) Zarn_sv_magicext(sv, nullptr, '!', &vtbl_b, nullptr, 0);
    return 0;
}
const MAGIC_VTBL vtbl_removes_next = {nullptr, removes_next, nullptr, removes_next, nullptr, nullptr, nullptr, nullptr};
const MAGIC_VTBL vtbl_removes_all = {nullptr, removes_all, nullptr, removes_all, nullptr, nullptr, nullptr, nullptr};
const MAGIC_VTBL vtbl_removed = {nullptr, logs<set_removed>, nullptr, logs<clear_removed>,
                                 nullptr, nullptr,           nullptr, nullptr};
const MAGIC_VTBL vtbl_c = {nullptr, logs<set_c>, nullptr, logs<clear_c>, nullptr, nullptr, nullptr, nullptr};
const MAGIC_VTBL vtbl_adds_getter = {nullptr, adds_getter, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// The same two scenarios run through Zarn_mg_set and Zarn_mg_clear, since both walk a chain that a
// callback may change. The last column is the log entry expected from the record that survives.
TEST_F(Magic, SetAndClearCallbacksThatChangeTheChain) {
    for (const auto& [what, dispatch, last] :
         {std::tuple{"set", &Zarn_mg_set, "set-c"}, std::tuple{"clear", &Zarn_mg_clear, "clear-c"}}) {
        g_log.clear();
        SV* sv = Zarn_newSViv(1);
        Zarn_sv_magicext(sv, nullptr, '~', &vtbl_c, nullptr, 0);
        Zarn_sv_magicext(sv, nullptr, '!', &vtbl_removed, nullptr, 0);
        // The remover is attached last so that it runs first. The walk order is then remover, the
        // '!' record, vtbl_c. A walk that had already noted the '!' record as its next stop would
        // follow a freed pointer.
        Zarn_sv_magicext(sv, nullptr, '~', &vtbl_removes_next, nullptr, 0);
        dispatch(sv);
        EXPECT_EQ(g_log, (std::vector<std::string>{"remover", last}))
            << what << ": the walk goes on past the removed record";
        EXPECT_EQ(Zarn_mg_find(sv, '!'), nullptr);
        EXPECT_TRUE(SvSMAGICAL(sv) && SvRMAGICAL(sv)) << what;
        SvREFCNT_dec(sv);

        g_log.clear();
        SV* emptied = Zarn_newSViv(2);
        Zarn_sv_magicext(emptied, nullptr, '~', &vtbl_c, nullptr, 0);
        // Here vtbl_c is the older record and would run second. Its name missing from the log
        // shows that the walk noticed the emptied chain.
        Zarn_sv_magicext(emptied, nullptr, '~', &vtbl_removes_all, nullptr, 0);
        dispatch(emptied);
        EXPECT_EQ(g_log, std::vector<std::string>{"remover"}) << what << ": the walk stops with the chain";
        EXPECT_FALSE(SvMAGICAL(emptied)) << what << ": no magic bits are left";
        SvREFCNT_dec(emptied);
    }

    g_log.clear();
    SV* sv = Zarn_newSViv(3);
    // The only record has a set callback and no get callback, so the value starts without get
    // magic. The set then attaches vtbl_b, whose get slot must show in the magic bits as soon as
    // the dispatch ends.
    Zarn_sv_magicext(sv, nullptr, '~', &vtbl_adds_getter, nullptr, 0);
    EXPECT_FALSE(SvGMAGICAL(sv));
    Zarn_mg_set(sv);
    EXPECT_EQ(g_log, std::vector<std::string>{"adder"}) << "a record added by a set callback waits for the next write";
    EXPECT_TRUE(SvGMAGICAL(sv)) << "the added record's get counts at once";
    SvREFCNT_dec(sv);
}

// Attaching magic normally counts as a change to the value. The listed types are accepted on a
// read-only value at run time, while 't' stands for those that are refused then.
TEST_F(Magic, ReadOnlyValuesTakeOnlyTheSafeTypesAtRunTime) {
    for (char type : {'\0', '<', 'B', 'f', 'g'}) {
        SV* sv = str("constant");
        SvFLAG_on(sv, SVf_READONLY);
        Zarn_sv_magic(sv, nullptr, type, nullptr, 0);
        EXPECT_NE(Zarn_mg_find(sv, type), nullptr) << int(type);
    }
    SV* compiled = str("constant");
    SvFLAG_on(compiled, SVf_READONLY);
    // Pointing the current statement at ZN_compiling is how the code tells compile time from run
    // time. It is set back below, because the following check needs the run-time rule.
    ZN_curcop = &ZN_compiling;
    Zarn_sv_magic(compiled, nullptr, 't', nullptr, 0);
    EXPECT_NE(Zarn_mg_find(compiled, 't'), nullptr) << "compile time accepts every type";
    ZN_curcop = &cop;

    // EXPECT_EXIT runs its statement in a child process, so the croak ends the child and this test
    // carries on with its state unchanged.
    EXPECT_EXIT(
        {
            SV* sv = str("constant");
            SvFLAG_on(sv, SVf_READONLY);
            Zarn_sv_magic(sv, nullptr, 't', nullptr, 0);
        }, croaked,
        "Modification of a read-only value attempted");
    // The message gives an unknown type in octal: 'Z' is 90, which is 1*64 + 3*8 + 2, hence 132.
    // The four backslashes become two in the string, and the regular expression reads those as one
    // literal backslash.
    EXPECT_EXIT(Zarn_sv_magic(Zarn_newSV(0), nullptr, 'Z', nullptr, 0), croaked,
                 "Don't know how to handle magic of type \\\\132");
}

TEST_F(Magic, DuplicateTypesAddNothingButTaintMarksAgain) {
    SV* sv = str("x");
    Zarn_sv_magic(sv, nullptr, 't', nullptr, 0);
    MAGIC* taint = Zarn_mg_find(sv, 't');
    ASSERT_NE(taint, nullptr);
    // The mark is switched off by hand, so the lowest bit found set at the end can only come from
    // the second attach. The unchanged pointer and the null mg_next show that no second record was
    // made.
    taint->mg_len = 0;
    Zarn_sv_magic(sv, nullptr, 't', nullptr, 0);
    EXPECT_EQ(Zarn_mg_find(sv, 't'), taint);
    EXPECT_EQ(taint->mg_next, nullptr);
    EXPECT_EQ(taint->mg_len & 1, 1);
}

// Container magic ties a value to its place, such as an element of %ENV, so a local value needs it
// as well. Value magic, such as taint or a match position, describes the old contents and must
// stay behind.
TEST_F(Magic, LocalisationCopiesContainerMagicOnly) {
    g_log.clear();
    SV* old = Zarn_newSV(0);
    Zarn_sv_magicext(old, nullptr, 'q', &vtbl_a, nullptr, 0);  // container type
    Zarn_sv_magic(old, nullptr, 't', nullptr, 0);              // value type
    Zarn_sv_magicext(old, nullptr, 'g', &ZN_vtbl_mglob, nullptr, 0);
    SV* fresh = Zarn_newSV(0);
    // 9 is a value that ZN_localizing does not take in these tests, so reading 1 at the end proves
    // that the spy ran.
    U8 seen_localizing = 9;
    static U8* seen;
    // A lambda converts to a plain callback pointer only if it captures nothing, so the address of
    // the local goes through a static pointer. It is set again on each run, since the local has a
    // new lifetime.
    seen = &seen_localizing;
    static const MAGIC_VTBL spy = {nullptr, [](SV*, MAGIC*) { *seen = ZN_localizing; return 0; },
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    Zarn_sv_magicext(old, nullptr, 'e', &spy, nullptr, 0);

    Zarn_mg_localize(old, fresh, true);
    EXPECT_NE(Zarn_mg_find(fresh, 'q'), nullptr);
    EXPECT_NE(Zarn_mg_find(fresh, 'e'), nullptr);
    EXPECT_EQ(Zarn_mg_find(fresh, 't'), nullptr);
    EXPECT_EQ(Zarn_mg_find(fresh, 'g'), nullptr);
    EXPECT_EQ(seen_localizing, 1) << "set magic of a fresh local runs with ZN_localizing 1";
    EXPECT_EQ(ZN_localizing, 0);

    // Undoing a local runs only the container magic's set.
    g_log.clear();
    SV* restored = Zarn_newSV(0);
    Zarn_sv_magicext(restored, nullptr, 'x', &vtbl_a, nullptr, 0);
    // 2 is the state while a local is being undone. 'x' is value magic, and vtbl_a would log a
    // set, so the empty log shows that the callback was passed over.
    ZN_localizing = 2;
    Zarn_mg_set(restored);
    ZN_localizing = 0;
    EXPECT_TRUE(g_log.empty());
}

// The string is two-byte, one-byte, two-byte: 5 bytes but 3 characters. vtbl_b fills only the get
// slot, so the length comes from the string itself, and the bytes hint of the current statement
// picks the unit.
TEST_F(Magic, LengthCountsCharactersUnlessUnderBytes) {
    SV* sv = Zarn_newSVpvn("\xc3\xa9t\xc3\xa9", 5);
    SvUTF8_on(sv);
    Zarn_sv_magicext(sv, nullptr, '~', &vtbl_b, nullptr, 0);
    EXPECT_EQ(Zarn_mg_length(sv), 3u);
    cop.hints |= HINT_BYTES;
    EXPECT_EQ(Zarn_mg_length(sv), 5u);
    cop.hints &= ~HINT_BYTES;
    EXPECT_EXIT(Zarn_mg_size(sv), croaked, "Size magic not implemented");
}

// ---------------------------------------------------------------- special variables
class Special : public Magic {
protected:
    // The name stored with the magic selects the variable. For a name such as $^H it starts with a
    // control character: 'H' is 0x48, its low five bits are 8, and so the literal is \010. A
    // negative len means that the name is measured with strlen.
    static SV* special(const char* name, I32 len = -1) {
        SV* sv = Zarn_newSV(0);
        Zarn_sv_magic(sv, nullptr, ZARN_MAGIC_sv, name, len < 0 ? static_cast<I32>(std::strlen(name)) : len);
        return sv;
    }
    // Storing and announcing are two steps: the first line changes the value, and SvSETMAGIC then
    // runs the set callback that carries it into the interpreter's state. Without the second step
    // the variable would have no effect.
    static void assign(SV* sv, SV* value) {
        Zarn_sv_setsv_flags(sv, value, 0);
        SvSETMAGIC(sv);
    }
    static void assign_iv(SV* sv, IV v) {
        Zarn_sv_setiv(sv, v);
        SvSETMAGIC(sv);
    }
    // Get magic runs once here, and the later conversion is called with flags 0 so that it does
    // not run again. The private flag is tested because a value with get magic keeps its public OK
    // flags off.
    static IV read_iv(SV* sv) {
        SvGETMAGIC(sv);
        return SvIOKp(sv) ? SvIVX(sv) : Zarn_sv_2iv_flags(sv, 0);
    }
    static std::string read_text(SV* sv) {
        SvGETMAGIC(sv);
        if (!SvOK(sv)) return "<undef>";
        STRLEN len;
        const char* p = Zarn_sv_2pv_flags(sv, &len, 0);
        return std::string(p, len);
    }
};

// Each value is written through set magic and read back through get magic, so a difference shows a
// mask. For $?, 0x12345 & 0xFFFF is 0x2345, while -1 is kept as it is. For $^C, 0x100 & 0xFF is 0.
TEST_F(Special, IntegerVariablesRoundTripThroughInterpreterState) {
    struct Case {
        const char* name;
        IV assigned;
        IV read_back;
    } cases[] = {
        {"\010", 0x102, 0x102},                        // $^H
        {"\006", 9, 9},                                // $^F
        {"\024", 1234567, 1234567},                    // $^T
        {"\025TF8CACHE", -1, -1},                      // ${^UTF8CACHE}
        {"\004", 0x3, 0x3},                            // $^D without the set bit
        {"?", 0x12345, 0x2345},                        // $? masked
        {"?", -1, -1},
        {"\003", 0x100, 0},                            // $^C low 8 bits
    };
    for (const auto& c : cases) {
        SV* sv = special(c.name);
        assign_iv(sv, c.assigned);
        EXPECT_EQ(read_iv(sv), c.read_back) << c.name;
    }
    // The table assigned 3 to $^D and read 3 back, so the top bit is present in ZN_debug but
    // hidden from the reader.
    EXPECT_EQ(ZN_debug & 0x80000000u, 0x80000000u) << "$^D stores the set bit";
}

// $^W keeps the truth of what is assigned and not the number, so 5 reads back as 1. ${^TAINT} has
// three answers: 0 for off, 1 for fatal checks and -1 for checks that only warn.
TEST_F(Special, WarningSwitchAndTaintMode) {
    SV* w = special("\027");
    ZN_dowarn = 0;
    assign_iv(w, 5);
    EXPECT_EQ(read_iv(w), 1);
    ZN_dowarn = DOWARN_ALL_OFF;
    assign_iv(w, 1);
    EXPECT_EQ(ZN_dowarn, DOWARN_ALL_OFF) << "-X keeps $^W off";

    SV* taint = special("\024AINT");
    struct Case {
        bool tainting, warn_only;
        IV expect;
    } cases[] = {{false, false, 0}, {true, false, 1}, {true, true, -1}};
    for (const auto& c : cases) {
        ZN_tainting = c.tainting;
        ZN_taint_warn = c.warn_only;
        EXPECT_EQ(read_iv(taint), c.expect);
    }
    ZN_tainting = ZN_taint_warn = false;
}

TEST_F(Special, ErrnoIsNumberAndMessageAndSurvivesTheRead) {
    SV* bang = special("!");
    assign_iv(bang, ENOENT);
    EXPECT_EQ(errno, ENOENT);
    // errno is changed behind the variable's back, so the ENOENT stored before would be a stale
    // answer. The message read next has to come from the live errno, and reading it must leave
    // errno as it was.
    errno = EACCES;
    EXPECT_EQ(read_text(bang), std::strerror(EACCES));
    EXPECT_TRUE(SvNOKp(bang));
    EXPECT_EQ(SvNVX(bang), EACCES);
    EXPECT_EQ(errno, EACCES);
    errno = 0;
    EXPECT_EQ(read_text(bang), "");
}

// These variables belong to the I/O record of the selected handle, so the handle is first tested
// without one. Once a record exists, unset names are derived from the handle: OUT for the format
// and OUT_TOP for the top of page. The negative line count is raised to 0.
TEST_F(Special, FormatVariablesOfTheSelectedHandle) {
    ZN_defoutgv = Zarn_gv_fetchpv("OUT", GV_ADD, SVt_PV);
    GvIOp(ZN_defoutgv) = nullptr;
    SV* lines_left = special("-");
    SV* top = special("^");
    SV* fmt = special("~");
    EXPECT_EQ(read_text(top), "<undef>") << "no I/O record: the stored value stays";
    GvIOp(ZN_defoutgv) = Zarn_newIO();
    assign_iv(lines_left, -4);
    EXPECT_EQ(read_iv(lines_left), 0);
    EXPECT_EQ(read_text(top), "OUT_TOP");
    EXPECT_EQ(read_text(fmt), "OUT");
    assign(fmt, str("REPORT"));
    EXPECT_EQ(read_text(fmt), "REPORT");
    EXPECT_NE(IoFMT_GV(GvIOp(ZN_defoutgv)), nullptr);
}

// The value is a number with a longer text: the group id, then one space and one id for each
// supplementary group. With id 100 and groups 100 and 27 the text is "100 100 27", whose two
// spaces match the two groups. getgroups with size 0 only returns the count.
TEST_F(Special, GroupIdsReadAsNumberThenGroupList) {
    SV* gid = special("(");
    SvGETMAGIC(gid);
    EXPECT_EQ(SvIVX(gid), static_cast<IV>(ZN_gid));
    const std::string s = text(gid);
    EXPECT_EQ(s.substr(0, std::to_string(ZN_gid).size()), std::to_string(ZN_gid));
    const int groups = getgroups(0, nullptr);
    EXPECT_EQ(std::count(s.begin(), s.end(), ' '), groups);
}

// With DM_ACTIVE set, an assignment records the new id and a flag for it but makes no system call,
// so that a list assignment can change real and effective ids together. This also lets the test
// use ids that the process may have no right to take.
TEST_F(Special, IdChangesWaitForTheListAssignment) {
    ZN_delaymagic = DM_ACTIVE;
    const U32 uid = ZN_uid;
    assign_iv(special("<"), uid + 5);
    assign_iv(special("("), 77);
    EXPECT_EQ(ZN_uid, uid + 5);
    EXPECT_EQ(ZN_gid, 77u);
    EXPECT_EQ(ZN_delaymagic, DM_ACTIVE | DM_RUID | DM_RGID);
    EXPECT_EQ(getuid(), uid) << "nothing changed in the process yet";
    ZN_delaymagic = 0;
}

TEST_F(Special, WarningBitsPickTheMaskKind) {
    SV* bits = special("\027ARNING_BITS");
    // Each warning takes two bits, and 0x55 is binary 01010101, so the lower bit of each pair is
    // on. 0x57 is 01010111: it also turns on the upper bit of the lowest pair, and the mask is
    // then no longer the plain "all" pattern.
    const std::string all_on(12, '\x55');
    struct Case {
        std::string bytes;
        uintptr_t special_mask;  // 1: a real mask
    } cases[] = {
        {std::string(12, '\0'), COPWARN_NONE},
        {all_on, COPWARN_ALL},
        {std::string("\x55\x55\x57") + std::string(9, '\x55'), 1},  // one fatal bit
        {std::string("\x04") + std::string(11, '\0'), 1},
    };
    for (const auto& c : cases) {
        assign(bits, Zarn_sv_2mortal(Zarn_newSVpvn(c.bytes.data(), c.bytes.size())));
        if (c.special_mask == 1) {
            // This has to be an ASSERT, because a special mask is a marker and not memory that may
            // be read. A real mask starts with its length in the first element, and the bytes
            // begin at the second.
            ASSERT_FALSE(COPWARN_is_special(ZN_compiling.warnings));
            EXPECT_EQ(std::string(reinterpret_cast<char*>(ZN_compiling.warnings + 1), ZN_compiling.warnings[0]),
                      c.bytes);
        } else {
            EXPECT_EQ(ZN_compiling.warnings, COPWARN_special(c.special_mask));
        }
        EXPECT_EQ(read_text(bits), c.special_mask == COPWARN_ALL ? all_on : c.bytes);
    }
    ZN_compiling.warnings = COPWARN_special(COPWARN_STD);
    ZN_dowarn = 0;
    EXPECT_EQ(read_text(bits), std::string(12, '\0'));
}

TEST_F(Special, OpenLayersGoThroughTheHintsHash) {
    // The set callback stores into the hints hash, so that hash must exist and carry 'H' magic
    // before the first assignment.
    ZN_hintgv = Zarn_gv_fetchpv("\010", GV_ADD, SVt_PVHV);
    if (!Zarn_mg_find(GvHV(ZN_hintgv), 'H')) Zarn_sv_magic(GvHV(ZN_hintgv), nullptr, 'H', nullptr, 0);
    SV* open = special("\017PEN");
    EXPECT_EQ(read_text(open), "<undef>");
    // The input and output layers are held in one string with a NUL between them: 4 bytes, the NUL
    // and 5 bytes make 10. Both the value and the expected text need the explicit length, or they
    // would end at the NUL.
    assign(open, Zarn_sv_2mortal(Zarn_newSVpvn(":raw\0:crlf", 10)));
    EXPECT_EQ(read_text(open), std::string(":raw\0:crlf", 10));
    assign(open, str(":utf8"));
    EXPECT_EQ(read_text(open), std::string(":utf8\0", 6)) << "without a NUL the output part is empty";
}

// Both parts are needed: the HINT_ARYBASE bit says that the statement has a base of its own, and
// the "$[" entry in its hints chain holds the number. Without the bit the answer is 0.
TEST_F(Special, ArrayBaseComesFromTheStatementsHints) {
    SV* base = special("[");
    EXPECT_EQ(read_iv(base), 0);
    cop.hints |= HINT_ARYBASE;
    cop.hints_hash = Zarn_refcounted_he_new(nullptr, str("$["), Zarn_newSViv(1));
    EXPECT_EQ(read_iv(base), 1);
}

// The program name is written over the memory of the original arguments. Their area is 4 + 1 + 9 +
// 1 = 15 bytes. "tool" leaves a NUL, nine spaces and a final NUL, and the longer name is cut to 14
// characters plus its NUL. argv[1] becomes null because its text has been overwritten.
TEST_F(Special, ProgramNameFillsTheArgumentArea) {
    char area[16];
    std::memcpy(area, "zarn\0script.zs\0", 16);
    char* argv[] = {area, area + 5, nullptr};
    ZN_origargv = argv;
    ZN_origargc = 2;
    ZN_origalen = 15;
    SV* zero = special("0");
    assign(zero, str("tool"));
    EXPECT_EQ(std::string(area, 15), std::string("tool\0         ", 14) + '\0');
    EXPECT_EQ(argv[1], nullptr);
    assign(zero, str("a-much-longer-program-name"));
    EXPECT_EQ(std::string(area), "a-much-longer-");
}

// A pattern engine of our own, to stand behind the match variables.
std::string g_subject = "hello world";
// The prefix and suffix are fixed words and not cut from the subject, so a test sees which code
// the caller passed: -2 for the prefix and another negative number for the suffix. Other numbers
// index the spans, and the group asked for must have a span that is set.
void fake_fetch(REGEXP* rx, I32 paren, SV* sv) {
    const XPVREGEXP* b = RxBODY(rx);
    if (paren < 0) {
        Zarn_sv_setpvn(sv, paren == -2 ? "pre" : "post", paren == -2 ? 3 : 4);
        return;
    }
    const capture_span& span = b->offs[paren];
    Zarn_sv_setpvn(sv, b->subbeg + span.start, static_cast<STRLEN>(span.end - span.start));
}
// Refuses a write unless a local is being set up or undone, and stores nothing in either case.
void fake_store(REGEXP*, I32, SV*) {
    if (!ZN_localizing) Zarn_croak("%s", ZN_no_modify);
}
I32 fake_length(REGEXP* rx, SV*, I32 paren) {
    const capture_span& span = RxBODY(rx)->offs[paren];
    return span.end - span.start;
}

class Match : public Special {
protected:
    reg_engine engine{};
    SV rx{};
    XPVREGEXP body{};
    // Element 0 is the whole match and the others are the groups, as start and end offsets into
    // "hello world". {0, 5} is "hello", and -1 marks a group that took no part. body.offs points
    // at this array, so tests change the match by writing to it.
    capture_span spans[3] = {{0, 5}, {0, 5}, {-1, -1}};
    PMOP pm{};

    // Builds a pattern by hand from its head, body and engine table. With lastparen 2 and
    // lastcloseparen 1, $+ reads group 2 while $^N reads group 1, so the two cannot be confused. A
    // test still has to point ZN_curpm at pm or clear it.
    void SetUp() override {
        Special::SetUp();
        engine.numbered_buff_fetch = fake_fetch;
        engine.numbered_buff_store = fake_store;
        engine.numbered_buff_length = fake_length;
        body.engine = &engine;
        body.nparens = 2;
        body.lastparen = 2;
        body.lastcloseparen = 1;
        body.offs = spans;
        body.subbeg = g_subject.data();
        rx.sv_any = &body;
        rx.sv_refcnt = 1;
        rx.sv_flags = SVt_REGEXP;
        pm.pmpattern = &rx;
    }
};

// Without a current pattern there is no engine to ask, so the value is undefined and its length 0.
// The write rule must hold here too: allowed while localising, refused otherwise.
TEST_F(Match, MatchVariablesWithoutAMatch) {
    ZN_curpm = nullptr;
    SV* one = special("1");
    EXPECT_EQ(read_text(one), "<undef>");
    EXPECT_EQ(Zarn_mg_length(one), 0u);
    ZN_localizing = 1;
    assign(one, str("x"));  // local $1 succeeds
    ZN_localizing = 0;
    EXPECT_EXIT(assign(special("1"), str("x")), croaked, "Modification of a read-only value attempted");
}

TEST_F(Match, MatchVariablesReadTheCurrentPattern) {
    ZN_curpm = &pm;
    struct Case {
        const char* name;
        const char* expect;
    } cases[] = {{"&", "hello"}, {"1", "hello"}, {"`", "pre"}, {"'", "post"},
                 {"\020REMATCH", "pre"}, {"\016", "hello"}, {"+", "<undef>"}};
    spans[2] = {-1, -1};
    for (const auto& c : cases) {
        SV* sv = special(c.name);
        if (std::strcmp(c.name, "+") == 0) {
            // Group 2 is given bytes 6 up to but not including 11 of "hello world", which is
            // "world", with length 11 - 6 = 5.
            spans[2] = {6, 11};
            EXPECT_EQ(read_text(sv), "world");
            EXPECT_EQ(Zarn_mg_length(sv), 5u);
            continue;
        }
        EXPECT_EQ(read_text(sv), c.expect) << c.name;
    }
    EXPECT_EQ(Zarn_mg_length(special("1")), 5u);
}

TEST_F(Match, CaptureOffsetArrays) {
    ZN_curpm = &pm;
    spans[0] = {6, 11};
    spans[1] = {6, 8};
    spans[2] = {-1, -1};
    AV* minus = Zarn_newAV();
    AV* plus = Zarn_newAV();
    Zarn_sv_magic(minus, nullptr, 'D', nullptr, 0);
    // Both arrays use 'D' magic, and the object tells them apart: null gives the start offsets of
    // @-, and a non-null object gives the end offsets of @+.
    Zarn_sv_magic(plus, Zarn_newSV(0), 'D', nullptr, 0);
    // Size here means the highest index. Group 2 is unset, so @- ends at 1, while @+ covers the 2
    // groups of the pattern. Without a current pattern the result is -1, the highest index of an
    // empty array.
    EXPECT_EQ(Zarn_mg_size(minus), 1) << "@- stops at the last group that took part";
    EXPECT_EQ(Zarn_mg_size(plus), 2);

    SV* end1 = Zarn_newSV(0);
    // A null key means that the last argument is an element index. The copy gives the new value
    // its own element magic, through which the offset is read: end 8 for group 1 here, and start 6
    // for the whole match below.
    Zarn_mg_copy(plus, end1, nullptr, 1);
    SvGETMAGIC(end1);
    EXPECT_EQ(SvIV(end1), 8);
    SV* start0 = Zarn_newSV(0);
    Zarn_mg_copy(minus, start0, nullptr, 0);
    SvGETMAGIC(start0);
    EXPECT_EQ(SvIV(start0), 6);
    EXPECT_EXIT(assign(start0, str("1")), croaked, "Modification of a read-only value attempted");

    ZN_curpm = nullptr;
    EXPECT_EQ(Zarn_mg_size(plus), -1);
}

// ---------------------------------------------------------------- %ENV
class Env : public Magic {
protected:
    // The key stored with the 'e' magic is the name of the environment variable, so a single value
    // can be tested without a hash around it.
    static SV* element(const char* key) {
        SV* sv = Zarn_newSV(0);
        Zarn_sv_magic(sv, nullptr, 'e', key, static_cast<I32>(std::strlen(key)));
        return sv;
    }
    static void assign(SV* sv, SV* value) {
        Zarn_sv_setsv_flags(sv, value, 0);
        SvSETMAGIC(sv);
    }
    static const char* env(const char* name) { return getenv(name); }
};

TEST_F(Env, ElementWritesAndDeletesReachTheEnvironment) {
    SV* x = element("ZARN_MG_X");
    assign(x, str("1"));
    ASSERT_NE(env("ZARN_MG_X"), nullptr);
    EXPECT_STREQ(env("ZARN_MG_X"), "1");
    assign(x, &ZN_sv_undef);
    EXPECT_STREQ(env("ZARN_MG_X"), "") << "undef sets the empty value";
    Zarn_mg_clear(x);
    EXPECT_EQ(env("ZARN_MG_X"), nullptr);
}

// The hash holds ZARN_MG_A, and ZARN_MG_B is set only in the process. A rebuild replaces the
// environment with the hash, so A appears and B goes. ZN_localizing 2 stands for undoing a local
// %ENV, when the whole old hash returns at once.
TEST_F(Env, WholeHashRebuildsOnlyWhileLocalising) {
    HV* hv = Zarn_newHV();
    Zarn_sv_magic(hv, nullptr, 'E', nullptr, 0);
    hv_store(hv, "ZARN_MG_A", 9, str("a"), 0);
    setenv("ZARN_MG_B", "b", 1);
    Zarn_mg_set(hv);
    EXPECT_STREQ(env("ZARN_MG_B"), "b") << "a plain whole-hash set does nothing";
    ZN_localizing = 2;
    Zarn_mg_set(hv);
    ZN_localizing = 0;
    EXPECT_EQ(env("ZARN_MG_B"), nullptr);
    EXPECT_STREQ(env("ZARN_MG_A"), "a");
    // This acts on the real environment of the test process, and PATH goes too although the hash
    // never held it. Code that runs later in the same process has to set what it needs.
    Zarn_mg_clear(hv);
    EXPECT_EQ(env("ZARN_MG_A"), nullptr);
    EXPECT_EQ(env("PATH"), nullptr);
}

TEST_F(Env, UnsafePathDirectoriesAreMarkedUnderTaintChecks) {
    char open_dir[] = "/tmp/zarn_mg_XXXXXX";
    ASSERT_NE(mkdtemp(open_dir), nullptr);
    // mkdtemp creates the directory for its owner alone, and chmod is not limited by the umask, so
    // the mode is really 0777 and others can write there.
    chmod(open_dir, 0777);
    // One slash and 256 letters give a component of 257 characters, which must be marked although
    // no such directory needs to exist.
    const std::string long_dir = "/" + std::string(256, 'd');
    struct Case {
        std::string path;
        bool unsafe;
    } cases[] = {
        {"/usr/bin:/bin", false},
        {"bin:/usr/bin", true},
        {"/usr/bin::/bin", true},
        {std::string("/usr/bin:") + open_dir, true},
        {long_dir, true},
    };
    SV* path = element("PATH");
    MAGIC* mg = Zarn_mg_find(path, 'e');
    ZN_tainting = true;
    for (const auto& c : cases) {
        assign(path, str(c.path.c_str()));
        EXPECT_EQ((mg->mg_flags & MGf_TAINTEDDIR) != 0, c.unsafe) << c.path;
    }
    ZN_tainting = false;
    // The earlier element still carries the mark from the last case, so a new one is needed to
    // show that nothing is marked while taint checks are off.
    SV* unchecked = element("PATH");
    assign(unchecked, str("bin"));
    EXPECT_EQ(Zarn_mg_find(unchecked, 'e')->mg_flags & MGf_TAINTEDDIR, 0) << "no scan without taint checks";
    rmdir(open_dir);
}

// ---------------------------------------------------------------- signals
std::vector<int> g_delivered;
// sigaction hands back sa_handler with one parameter, while the interpreter's handlers take three.
// Converting the type allows them to be installed through that field and compared with it.
void (*as_plain(Sighandler_t h))(int) { return reinterpret_cast<void (*)(int)>(reinterpret_cast<void (*)()>(h)); }
void record_delivery(int sig, siginfo_t*, void*) { g_delivered.push_back(sig); }

class Signals : public Magic {
protected:
    void SetUp() override {
        Magic::SetUp();
        if (!ZN_psig_name) {
            ZN_psig_name = static_cast<SV**>(std::calloc(2 * ZARN_SIG_SLOTS, sizeof(SV*)));
            ZN_psig_pend = static_cast<I32*>(std::calloc(ZARN_SIG_SLOTS, sizeof(I32)));
        }
        // One block holds two tables of ZARN_SIG_SLOTS pointers: names in the lower half and
        // handlers in the upper half. This pointer must therefore always be derived from
        // ZN_psig_name and never be freed by itself.
        ZN_psig_ptr = ZN_psig_name + ZARN_SIG_SLOTS;
        g_delivered.clear();
    }
    static SV* entry(const char* key) {
        SV* sv = Zarn_newSV(0);
        Zarn_sv_magic(sv, nullptr, 's', key, static_cast<I32>(std::strlen(key)));
        return sv;
    }
    static void assign(SV* sv, SV* value) {
        Zarn_sv_setsv_flags(sv, value, 0);
        SvSETMAGIC(sv);
    }
    // A null new action makes sigaction a pure query, so the test reads what the kernel has
    // without changing it.
    static void (*disposition(int sig))(int) {
        struct sigaction act;
        sigaction(sig, nullptr, &act);
        return act.sa_handler;
    }
};

// Names are given without the SIG prefix, so "SIGINT" is as unknown as "NOPE" and gives -1, while
// "ZERO" gives 0. CLD and IOT are second names for a number. The loop then checks that the table's
// name for each number leads back to that number.
TEST_F(Signals, NameTableFollowsThisPlatform) {
    struct Case {
        const char* name;
        I32 num;
    } cases[] = {{"HUP", SIGHUP}, {"CHLD", SIGCHLD}, {"CLD", SIGCHLD}, {"IOT", SIGABRT}, {"POLL", SIGPOLL},
                 {"USR1", SIGUSR1}, {"RTMIN", SIGRTMIN}, {"RTMAX", SIGRTMAX}, {"ZERO", 0}, {"NOPE", -1},
                 {"SIGINT", -1}};
    for (const auto& c : cases) EXPECT_EQ(Zarn_whichsig(c.name), c.num) << c.name;
    for (int n = 1; n < NSIG; ++n) EXPECT_EQ(Zarn_whichsig(ZN_sig_name[n]), n) << ZN_sig_name[n];
}

// Two handlers share the work: the one installed in the kernel only counts, and ZN_sighandlerp is
// called later from Zarn_despatch_signals. SIGUSR2 is raised first, so the expected order shows
// that delivery goes by number and not by arrival.
TEST_F(Signals, ArrivalsAreCountedAndDeliveredOnceAtTheSafePoint) {
    ZN_sighandlerp = record_delivery;
    struct sigaction act {};
    act.sa_handler = as_plain(ZN_csighandlerp);
    sigemptyset(&act.sa_mask);
    sigaction(SIGUSR1, &act, nullptr);
    sigaction(SIGUSR2, &act, nullptr);
    raise(SIGUSR2);
    raise(SIGUSR1);
    raise(SIGUSR1);
    raise(SIGUSR1);
    EXPECT_TRUE(g_delivered.empty()) << "the deferring handler only counts";
    // One SIGUSR2 and three SIGUSR1 make 4 pending arrivals. Counts record arrivals, but delivery
    // does not repeat a signal, so three become one call.
    EXPECT_EQ(static_cast<int>(ZN_sig_pending), 4);
    EXPECT_EQ(ZN_psig_pend[SIGUSR1], 3);
    Zarn_despatch_signals();
    EXPECT_EQ(g_delivered, (std::vector<int>{SIGUSR1, SIGUSR2})) << "in number order, each once";
    EXPECT_EQ(static_cast<int>(ZN_sig_pending), 0);
    EXPECT_EQ(ZN_psig_pend[SIGUSR1], 0);
}

TEST_F(Signals, TooManyPendingArrivalsFailAtTheDispatchPoint) {
    ZN_sighandlerp = record_delivery;
    // Calling the handler directly avoids real signals. 130 calls go past the limit, and the total
    // stops at 120. The error is held back until the dispatch, since a signal handler is no place
    // to croak.
    for (int i = 0; i < 130; ++i) Zarn_csighandler(SIGUSR1, nullptr, nullptr);
    EXPECT_TRUE(g_delivered.empty());
    EXPECT_EQ(static_cast<int>(ZN_sig_pending), 120);
    EXPECT_EXIT(Zarn_despatch_signals(), croaked, "Maximal count of pending signals \\(120\\) exceeded");
}

TEST_F(Signals, AssignmentsInstallDispositions) {
    SV* usr1 = entry("USR1");
    assign(usr1, str("IGNORE"));
    EXPECT_EQ(disposition(SIGUSR1), SIG_IGN);
    // A name without a package is completed with main::, and the stored value itself changes. A
    // name that already has a package, with :: or the older quote mark, stays as written.
    assign(usr1, str("handler"));
    EXPECT_EQ(text(usr1), "main::handler");
    EXPECT_EQ(disposition(SIGUSR1), as_plain(ZN_csighandlerp));
    EXPECT_EQ(ZN_psig_ptr[SIGUSR1], usr1);
    EXPECT_EQ(text(ZN_psig_name[SIGUSR1]), "USR1");
    assign(usr1, str("Pkg::handler"));
    EXPECT_EQ(text(usr1), "Pkg::handler");
    assign(usr1, str("other'handler"));
    EXPECT_EQ(text(usr1), "other'handler");
    for (const char* back : {"DEFAULT", ""}) {
        // The signal is ignored first, so that SIG_DFL afterwards must come from the second
        // assignment and not from the state before it.
        assign(usr1, str("IGNORE"));
        assign(usr1, str(back));
        EXPECT_EQ(disposition(SIGUSR1), SIG_DFL) << back;
    }
    Zarn_mg_clear(usr1);
    EXPECT_EQ(ZN_psig_ptr[SIGUSR1], nullptr);
    EXPECT_EQ(ZN_psig_name[SIGUSR1], nullptr);
    EXPECT_EQ(disposition(SIGUSR1), SIG_DFL);

    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGUSR1)) << "the old signal mask is back";
}

TEST_F(Signals, ReadingBeforeAssignmentReportsAnInheritedIgnore) {
    // Stands for a process started with SIGHUP already ignored, as nohup does. The entry has no
    // value yet, so the get callback has to ask the system for the disposition.
    signal(SIGHUP, SIG_IGN);
    SV* hup = entry("HUP");
    SvGETMAGIC(hup);
    EXPECT_EQ(text(hup), "IGNORE");
    signal(SIGTERM, SIG_DFL);
    SV* term = entry("TERM");
    SvGETMAGIC(term);
    EXPECT_EQ(text(term), "<undef>");
    EXPECT_EQ(ZN_psig_ptr[SIGTERM], term) << "the answer is remembered";
}

TEST_F(Signals, HooksAndUnknownNames) {
    SV* warn = entry("__WARN__");
    SV* code = Zarn_newRV_noinc(Zarn_newSV_type(SVt_PVCV));
    assign(warn, code);
    EXPECT_EQ(ZN_warnhook, warn);
    assign(warn, str("IGNORE"));
    EXPECT_EQ(ZN_warnhook, nullptr);
    // The marker is placed by hand, and a null value in the call below means that the entry is
    // being removed. Removing an ordinary hook clears ZN_warnhook, but this marker has to survive.
    ZN_warnhook = &ZN_sv_placeholder;
    Zarn_magic_setsig(nullptr, Zarn_mg_find(warn, 's'));
    EXPECT_EQ(ZN_warnhook, &ZN_sv_placeholder) << "removal keeps the fatal-warnings marker";
    ZN_warnhook = nullptr;

    // An unknown signal name only warns and lets the program go on. A name that starts with an
    // underscore is taken for a hook, and an unknown hook is fatal.
    const std::string out = capture_stderr([&] { assign(entry("NOSUCH"), str("x")); });
    EXPECT_NE(out.find("No such signal: SIGNOSUCH"), std::string::npos) << out;
    EXPECT_EXIT(assign(entry("_X"), str("x")), croaked, "No such hook: _X");
}

// A native sub that records its arguments.
std::vector<std::string> g_args;
// The mark is an index, and the arguments start one slot above it. Popping it and setting the
// stack pointer just below the first argument leaves both stacks as a call without results should.
// The comma expression gives len the 7 characters of the placeholder text.
void record_native(CV*) {
    SV** first = ZN_stack_base + pop_mark() + 1;
    g_args.clear();
    for (SV** p = first; p <= ZN_stack_sp; ++p) {
        STRLEN len;
        const char* s = SvOK(*p) ? SvPV(*p, len) : (len = 7, "<undef>");
        g_args.emplace_back(s, len);
    }
    ZN_stack_sp = first - 1;
}

// Puts a native function into the glob of the given name, so that both plain calls and method
// lookups find it. The package is told of the change last, once the glob holds the new sub.
// Calling this again for a name replaces its sub, which the negative FETCHSIZE test uses.
CV* native_sub(const char* name, XSUBADDR_t fn) {
    GV* gv = Zarn_gv_fetchpv(name, GV_ADD, SVt_PVCV);
    CV* cv = Zarn_newSV_type(SVt_PVCV);
    CvXSUB(cv) = fn;
    CvFLAG_on(cv, CVf_ISXSUB);
    CvGV(cv) = gv;
    CvSTASH(cv) = GvSTASH(gv);
    GvCV(gv) = cv;
    GvCVGEN(gv) = 0;
    Zarn_mro_method_changed_in(GvSTASH(gv));
    return cv;
}

// A handler may run between any two operations, so the save stack, argument stack and mark stack
// must all be back at their old positions. The count of 1 on the name shows that passing it as an
// argument left no extra reference.
TEST_F(Signals, HandlerRunsWithTheSignalName) {
    native_sub("main::on_usr1", record_native);
    SV* usr1 = entry("USR1");
    assign(usr1, str("on_usr1"));
    const I32 save_ix = ZN_savestack_ix;
    SV** const sp = ZN_stack_sp;
    I32* const mark = ZN_markstack_ptr;
    Zarn_sighandler(SIGUSR1, nullptr, nullptr);
    EXPECT_EQ(g_args, std::vector<std::string>{"USR1"});
    EXPECT_EQ(ZN_savestack_ix, save_ix);
    EXPECT_EQ(ZN_stack_sp, sp);
    EXPECT_EQ(ZN_markstack_ptr, mark);
    EXPECT_EQ(SvREFCNT(ZN_psig_name[SIGUSR1]), 1u);

    // A null function with the native flag taken off leaves a sub that is declared but cannot be
    // called. The handler must then warn and return, without failing.
    CV* declared = native_sub("main::missing", nullptr);  // declared, no body
    CvFLAG_off(declared, CVf_ISXSUB);
    assign(usr1, str("missing"));
    const std::string out = capture_stderr([] { Zarn_sighandler(SIGUSR1, nullptr, nullptr); });
    EXPECT_NE(out.find("SIGUSR1 handler \"missing\" not defined."), std::string::npos) << out;

    // With no handler at all the process ends, and its exit status is the signal number and not
    // the 255 of a croak.
    EXPECT_EXIT(
        {
            ZN_psig_ptr[SIGUSR2] = nullptr;
            Zarn_sighandler(SIGUSR2, nullptr, nullptr);
        },
        ::testing::ExitedWithCode(SIGUSR2), "Signal SIGUSR2 received, but no signal handler set.");
}

// ---------------------------------------------------------------- ties
struct TieLog {
    int fetches = 0;
    std::vector<std::string> calls;
} g_tie;

// Pops the mark, so it must be called exactly once in each native method. The count includes the
// object or class name in args[0]: with the first argument in slot 5 and the stack pointer at slot
// 7 it is 3.
SV** native_args(I32* count) {
    SV** first = ZN_stack_base + pop_mark() + 1;
    *count = static_cast<I32>(ZN_stack_sp - first + 1);
    return first;
}
std::string arg_text(SV* sv) {
    if (!SvOK(sv)) return "<undef>";
    STRLEN len;
    const char* s = SvPV(sv, len);
    return std::string(s, len);
}
// The result replaces the first argument and becomes the top of the stack. A method must have
// finished reading args[0] before it calls this.
void returns(SV** first, SV* value) {
    *first = value;
    ZN_stack_sp = first;
}
void tie_new(CV*) {
    I32 n;
    SV** args = native_args(&n);
    SV* obj = Zarn_newRV_noinc(Zarn_newHV());
    Zarn_sv_bless(obj, Zarn_gv_stashsv(args[0], GV_ADD));
    g_tie.calls.push_back("TIE " + std::to_string(n));
    returns(args, Zarn_sv_2mortal(obj));
}
// Skips the object in args[0] and logs the rest. The '#' after an argument shows that it arrived
// as an integer, which separates an array index from a hash key.
void tie_fetch(CV*) {
    I32 n;
    SV** args = native_args(&n);
    ++g_tie.fetches;
    std::string call = "FETCH";
    for (I32 i = 1; i < n; ++i) call += " " + arg_text(args[i]) + (SvIOK(args[i]) ? "#" : "");
    g_tie.calls.push_back(call);
    returns(args, Zarn_sv_2mortal(Zarn_newSVpvn("val", 3)));
}
void tie_store(CV*) {
    I32 n;
    SV** args = native_args(&n);
    std::string call = "STORE";
    for (I32 i = 1; i < n; ++i) call += " " + arg_text(args[i]);
    g_tie.calls.push_back(call);
    returns(args, &ZN_sv_yes);
}
// Reports the number of fetches so far as the array size, so a test can tell that the size came
// from this method.
void tie_size(CV*) {
    I32 n;
    SV** args = native_args(&n);
    returns(args, Zarn_sv_2mortal(Zarn_newSViv(g_tie.fetches)));
}
std::vector<const char*> g_keys;
size_t g_key_at;
void tie_firstkey(CV*) {
    I32 n;
    SV** args = native_args(&n);
    g_key_at = 0;
    g_tie.calls.push_back("FIRSTKEY");
    returns(args, g_keys.empty() ? &ZN_sv_undef : Zarn_sv_2mortal(Zarn_newSVpv(g_keys[0], 0)));
}
// The position comes from g_key_at and not from the key passed in. That key is only logged, so a
// test can check that the caller hands over the previous one. Past the last key the answer is
// undef, which ends the iteration.
void tie_nextkey(CV*) {
    I32 n;
    SV** args = native_args(&n);
    g_tie.calls.push_back("NEXTKEY " + arg_text(args[1]));
    ++g_key_at;
    returns(args, g_key_at < g_keys.size() ? Zarn_sv_2mortal(Zarn_newSVpv(g_keys[g_key_at], 0)) : &ZN_sv_undef);
}
// args[1] is the number of other references to the object. The method returns nothing, so the
// stack ends below its first argument.
void tie_untie(CV*) {
    I32 n;
    SV** args = native_args(&n);
    g_tie.calls.push_back("UNTIE " + arg_text(args[1]));
    ZN_stack_sp = args - 1;
}

class Tie : public Magic {
protected:
    void SetUp() override {
        Magic::SetUp();
        g_tie = TieLog{};
        for (const char* ctor : {"Counter::TIESCALAR", "Counter::TIEHASH", "Counter::TIEARRAY"})
            native_sub(ctor, tie_new);
        native_sub("Counter::FETCH", tie_fetch);
        native_sub("Counter::STORE", tie_store);
        native_sub("Counter::FETCHSIZE", tie_size);
        native_sub("Counter::FIRSTKEY", tie_firstkey);
        native_sub("Counter::NEXTKEY", tie_nextkey);
        // An operator returns the operation to run next, and it takes that from ZN_op. The helper
        // below compares the result with next_op.
        tie_op.next = &next_op;
        ZN_op = &tie_op;
    }

    OP tie_op{};
    OP next_op{};

    // Runs a tie operator on (variable, arguments...); returns its result.
    SV* run(Zarn_ppaddr_t pp, std::initializer_list<SV*> args, bool with_mark) {
        // Copies the arguments above the current top and calls the operator. The mark has to be
        // pushed before them, for an operator that takes a list. stack_extend may move the stack,
        // so its return value replaces sp. One result is popped at the end, which leaves the stack
        // level for the next run.
        SV** sp = ZN_stack_sp;
        if (with_mark) push_mark(sp);
        sp = stack_extend(sp, static_cast<SSize_t>(args.size()));
        for (SV* a : args) *++sp = a;
        ZN_stack_sp = sp;
        EXPECT_EQ(pp(), &next_op);
        return *ZN_stack_sp--;
    }
};

TEST_F(Tie, TiedScalarFetchesAndStoresThroughMethods) {
    SV* var = Zarn_newSV(0);
    SV* obj = run(Zarn_pp_tie, {var, str("Counter"), str("extra")}, true);
    ASSERT_TRUE(Zarn_sv_isobject(obj));
    // The constructor sees the class name and "extra", which makes 2. The variable itself is not
    // passed on.
    EXPECT_EQ(g_tie.calls, std::vector<std::string>{"TIE 2"});
    MAGIC* mg = Zarn_mg_find(var, 'q');
    ASSERT_NE(mg, nullptr);

    SvGETMAGIC(var);
    EXPECT_EQ(text(var), "val");
    Zarn_sv_setpvn(var, "new", 3);
    SvSETMAGIC(var);
    EXPECT_EQ(g_tie.calls.back(), "STORE new");

    SV* tied = run(Zarn_pp_tied, {var}, false);
    ASSERT_TRUE(SvROK(tied));
    EXPECT_EQ(SvRV(tied), SvRV(mg->mg_obj)) << "tied() gives a copy of the object";
    EXPECT_NE(tied, mg->mg_obj);

    // The copy is a mortal that also refers to the object. If it were still alive, untie would
    // count it along with extra_ref and the message would not say 1.
    Zarn_free_tmps();  // the copy tied() made
    const std::string out = capture_stderr([&] {
        SV* extra_ref = Zarn_newRV(SvRV(mg->mg_obj));  // another reference to the object
        cop.warnings = COPWARN_special(COPWARN_ALL);
        EXPECT_EQ(run(Zarn_pp_untie, {var}, false), &ZN_sv_yes);
        SvREFCNT_dec(extra_ref);
    });
    EXPECT_NE(out.find("untie attempted while 1 inner references still exist"), std::string::npos) << out;
    EXPECT_EQ(Zarn_mg_find(var, 'q'), nullptr);
    EXPECT_EQ(run(Zarn_pp_tied, {var}, false), &ZN_sv_undef);
}

// The tie's own reference is not counted, so an object that nobody else holds gives 0.
TEST_F(Tie, UntieCallsUntieWithTheOtherReferenceCount) {
    native_sub("Counter::UNTIE", tie_untie);
    SV* var = Zarn_newSV(0);
    run(Zarn_pp_tie, {var, str("Counter")}, true);
    run(Zarn_pp_untie, {var}, false);
    EXPECT_EQ(g_tie.calls.back(), "UNTIE 0");
    GV* handle = Zarn_gv_fetchpv("NOIO", GV_ADD, SVt_PV);
    EXPECT_EQ(run(Zarn_pp_untie, {handle}, false), &ZN_sv_yes) << "a glob without I/O record";
}

TEST_F(Tie, ElementProxiesPassKeysAndIndexes) {
    HV* hv = Zarn_newHV();
    run(Zarn_pp_tie, {hv, str("Counter")}, true);
    ASSERT_NE(Zarn_mg_find(hv, 'P'), nullptr);
    SV* proxy = Zarn_newSV(0);
    Zarn_mg_copy(hv, proxy, "k", 1);
    // The second read is served from the value kept in the proxy, so the fetch count stays at 1.
    SvGETMAGIC(proxy);
    SvGETMAGIC(proxy);
    EXPECT_EQ(g_tie.fetches, 1) << "a hash element proxy fetches once";
    EXPECT_EQ(g_tie.calls.back(), "FETCH k");
    Zarn_sv_setpvn(proxy, "v", 1);
    SvSETMAGIC(proxy);
    EXPECT_EQ(g_tie.calls.back(), "STORE k v");

    AV* av = Zarn_newAV();
    run(Zarn_pp_tie, {av, str("Counter")}, true);
    SV* elem = Zarn_newSV(0);
    Zarn_mg_copy(av, elem, nullptr, 4);
    SvGETMAGIC(elem);
    EXPECT_EQ(g_tie.calls.back(), "FETCH 4#") << "an array index arrives as an integer";
    // Two fetches have been made by now, one for the hash and one for the array, so FETCHSIZE
    // answers 2. Zarn_mg_size returns the highest index, which is 1.
    EXPECT_EQ(Zarn_mg_size(av), g_tie.fetches - 1);
}

TEST_F(Tie, IterationAndScalarValueOfATiedHash) {
    HV* hv = Zarn_newHV();
    run(Zarn_pp_tie, {hv, str("Counter")}, true);
    MAGIC* mg = Zarn_mg_find(hv, 'P');
    g_keys = {"a", "b"};
    SV* key = Zarn_newSV(0);
    std::vector<std::string> seen;
    // An undefined key asks for the first key, and a defined one for the key after it. The same
    // value is passed in and filled again, and it is undefined when the keys run out.
    for (Zarn_magic_nextpack(hv, mg, key); SvOK(key); Zarn_magic_nextpack(hv, mg, key)) seen.push_back(text(key));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(g_tie.calls.back(), "NEXTKEY b");

    // The class has no SCALAR method, so truth is decided by asking for a first key: one found
    // means true, none means false.
    g_tie.calls.clear();
    EXPECT_EQ(Zarn_magic_scalarpack(hv, mg), &ZN_sv_yes);
    EXPECT_EQ(g_tie.calls, std::vector<std::string>{"FIRSTKEY"});
    g_keys.clear();
    EXPECT_EQ(Zarn_magic_scalarpack(hv, mg), &ZN_sv_no);
}

TEST_F(Tie, ConstructorErrors) {
    EXPECT_EXIT(run(Zarn_pp_tie, {Zarn_newSV(0), str("NoClass")}, true), croaked,
                 "Can't locate object method \"TIESCALAR\" via package \"NoClass\"");
    // The constructor is a lambda without captures, so it can reach the variable only through a
    // static. It returns a reference to the very hash being tied, which would make the hash hold
    // itself.
    static SV* self_var;
    self_var = Zarn_newHV();
    native_sub("Self::TIEHASH", [](CV*) {
        I32 n;
        SV** args = native_args(&n);
        SV* self = Zarn_newRV(self_var);
        Zarn_sv_bless(self, Zarn_gv_stashpv("Self", GV_ADD));
        returns(args, Zarn_sv_2mortal(self));
    });
    EXPECT_EXIT(run(Zarn_pp_tie, {self_var, str("Self")}, true), croaked,
                 "Self-ties of arrays and hashes are not supported");
    // Takes the place of the FETCHSIZE that the fixture installed. The method is looked up by
    // name, so the array tied below gets this one.
    native_sub("Counter::FETCHSIZE", [](CV*) {
        I32 n;
        returns(native_args(&n), Zarn_sv_2mortal(Zarn_newSViv(-2)));
    });
    AV* av = Zarn_newAV();
    run(Zarn_pp_tie, {av, str("Counter")}, true);
    EXPECT_EXIT(Zarn_mg_size(av), croaked, "FETCHSIZE returned a negative value");
}

// The constructor refuses any flags but read-only, which forces the second attempt. A mode of 0
// asks for no file creation, so the first try is plain O_RDWR. With 0644 the first try adds
// O_CREAT, and only that first entry is checked.
TEST_F(Tie, DbmopenRetriesReadOnly) {
    static std::vector<IV> flags_seen;
    flags_seen.clear();
    native_sub("Anytie::TIEHASH", [](CV*) {
        I32 n;
        SV** args = native_args(&n);
        flags_seen.push_back(SvIV(args[2]));
        if (SvIV(args[2]) != O_RDONLY) return returns(args, &ZN_sv_undef);
        SV* obj = Zarn_newRV_noinc(Zarn_newHV());
        Zarn_sv_bless(obj, Zarn_gv_stashpv("Anytie", GV_ADD));
        returns(args, Zarn_sv_2mortal(obj));
    });
    HV* hv = Zarn_newHV();
    SV* result = run(Zarn_pp_dbmopen, {hv, str("file.db"), Zarn_sv_2mortal(Zarn_newSViv(0))}, false);
    EXPECT_TRUE(Zarn_sv_isobject(result));
    EXPECT_EQ(flags_seen, (std::vector<IV>{O_RDWR, O_RDONLY}));
    EXPECT_NE(Zarn_mg_find(hv, 'P'), nullptr);
    flags_seen.clear();
    run(Zarn_pp_dbmopen, {Zarn_newHV(), str("file.db"), Zarn_sv_2mortal(Zarn_newSViv(0644))}, false);
    EXPECT_EQ(flags_seen.front(), O_RDWR | O_CREAT);
}

// ---------------------------------------------------------------- smaller types
class Kinds : public Magic {
protected:
    // Builds the temporary that stands for a part of another value. The same letter goes into the
    // body and the magic type, because the callbacks are chosen by the second. The body takes its
    // own reference to the target, so the caller keeps its own.
    static SV* lvalue(char type, SV* target, STRLEN off = 0, STRLEN len = 0) {
        SV* lv = Zarn_newSV_type(SVt_PVLV);
        LvTYPE(lv) = type;
        LvTARG(lv) = SvREFCNT_inc(target);
        SvLVBODY(lv)->xlv_targoff = off;
        SvLVBODY(lv)->xlv_targlen = len;
        Zarn_sv_magic(lv, nullptr, type, nullptr, 0);
        return lv;
    }
    static void assign(SV* sv, SV* value) {
        Zarn_sv_setsv_flags(sv, value, 0);
        SvSETMAGIC(sv);
    }
    // -999 stands for undefined. It lies outside the results expected in these tests, so it cannot
    // be taken for a real position or count.
    static IV read_iv(SV* sv) {
        SvGETMAGIC(sv);
        return SvOK(sv) ? Zarn_sv_2iv_flags(sv, 0) : -999;
    }
};

// A negative position counts from the end, and the result is kept within the string: for 6
// characters -1 gives 5, -100 gives 0 and 100 gives 6.
TEST_F(Kinds, PosClampsAndCountsCharacters) {
    SV* s = str("abcdef");
    SV* pos = lvalue('.', s);
    EXPECT_EQ(read_iv(pos), -999) << "no position yet";
    struct Case {
        IV set, expect;
    } cases[] = {{2, 2}, {-1, 5}, {-100, 0}, {100, 6}};
    for (const auto& c : cases) {
        assign(pos, Zarn_sv_2mortal(Zarn_newSViv(c.set)));
        EXPECT_EQ(read_iv(pos), c.expect) << c.set;
    }
    assign(pos, &ZN_sv_undef);
    EXPECT_EQ(read_iv(pos), -999);

    SV* u = Zarn_newSVpvn("\xc3\xa9\xc3\xa9x", 5);
    SvUTF8_on(u);
    SV* upos = lvalue('.', u);
    // The first two characters take two bytes each, so position 2 is stored as byte 4. Reading
    // converts it back to characters.
    assign(upos, Zarn_sv_2mortal(Zarn_newSViv(2)));
    EXPECT_EQ(Zarn_mg_find(u, 'g')->mg_len, 4) << "stored as a byte offset";
    EXPECT_EQ(read_iv(upos), 2);

    assign(pos, Zarn_sv_2mortal(Zarn_newSViv(1)));
    Zarn_sv_setpvn(s, "zz", 2);
    SvSETMAGIC(s);
    EXPECT_EQ(read_iv(pos), -999) << "assigning the string forgets its position";
}

TEST_F(Kinds, SubstrLvalueReadsAndReplaces) {
    SV* s = str("abcdef");
    SV* sub = lvalue('x', s, 1, 2);
    SvGETMAGIC(sub);
    EXPECT_EQ(text(sub), "bc");
    assign(sub, str("XYZ"));
    // Offset 1 and length 2 select "bc". Its replacement has three characters, so the stored
    // length must grow to 3, or a second use would cover the wrong part.
    EXPECT_EQ(text(s), "aXYZdef");
    EXPECT_EQ(SvLVBODY(sub)->xlv_targlen, 3u);

    SV* u = Zarn_newSVpvn("\xc3\xa9t\xc3\xa9", 5);
    SvUTF8_on(u);
    SV* usub = lvalue('x', u, 1, 1);
    SvGETMAGIC(usub);
    EXPECT_EQ(text(usub), "t");
    // The target is UTF-8, so the single byte ff must be turned into the two bytes c3 bf before it
    // goes in. Copied as it is, it would break the encoding.
    assign(usub, str("\xff"));  // a byte string into a UTF-8 target
    EXPECT_EQ(text(u), "\xc3\xa9\xc3\xbf\xc3\xa9");
}

TEST_F(Kinds, ArrayLengthAndFreedArray) {
    AV* av = Zarn_newAV();
    for (int i = 0; i < 3; ++i) Zarn_av_push(av, Zarn_newSViv(i));
    SV* len = Zarn_newSV(0);
    Zarn_sv_magic(len, av, '#', nullptr, 0);
    EXPECT_EQ(read_iv(len), 2);
    // The value is the last index and not the count, so -1 empties the array. With an array base
    // of 1 the same empty array then reads as -1 + 1 = 0.
    assign(len, Zarn_sv_2mortal(Zarn_newSViv(-1)));
    EXPECT_EQ(AvFILLp(av), -1);
    cop.hints |= HINT_ARYBASE;
    cop.hints_hash = Zarn_refcounted_he_new(nullptr, str("$["), Zarn_newSViv(1));
    EXPECT_EQ(read_iv(len), 0);

    // A null object is what the record holds once its array is gone. Reading then gives undef, and
    // writing only warns.
    Zarn_mg_find(len, '#')->mg_obj = nullptr;
    EXPECT_EQ(read_iv(len), -999);
    cop.warnings = COPWARN_special(COPWARN_ALL);
    const std::string out = capture_stderr([&] { assign(len, Zarn_sv_2mortal(Zarn_newSViv(4))); });
    EXPECT_NE(out.find("Attempt to set length of freed array"), std::string::npos) << out;
}

// ZN_tainted describes the expression being evaluated. A read of a marked value turns it on, and a
// write copies its state into the mark. It is cleared by hand between steps so that each check
// sees the effect of one call.
TEST_F(Kinds, TaintMarkFollowsTheAssignedData) {
    SV* sv = str("x");
    Zarn_sv_magic(sv, nullptr, 't', nullptr, 0);
    ZN_tainted = false;
    SvGETMAGIC(sv);
    EXPECT_TRUE(ZN_tainted);
    ZN_tainted = false;
    SvSETMAGIC(sv);
    EXPECT_FALSE(Zarn_sv_tainted(sv));
    ZN_localizing = 1;
    ZN_tainted = true;
    SvSETMAGIC(sv);
    ZN_tainted = false;
    SvGETMAGIC(sv);
    EXPECT_FALSE(ZN_tainted) << "no taint while a local is installed";
    ZN_localizing = 0;
}

TEST_F(Kinds, KeysCountAndPresize) {
    HV* hv = Zarn_newHV();
    for (const char* k : {"a", "b", "c"}) hv_store(hv, k, 1, Zarn_newSV(0), 0);
    SV* keys = lvalue('k', hv);
    EXPECT_EQ(read_iv(keys), 3);
    // Assigning to keys() reserves room and adds no entries. HvMAX is the highest bucket index, so
    // room for 200 means at least 199.
    assign(keys, Zarn_sv_2mortal(Zarn_newSViv(200)));
    EXPECT_GE(HvMAX(hv), 199);
}

TEST_F(Kinds, DeferredHashElementIsCreatedOnlyByAWrite) {
    HV* hv = Zarn_newHV();
    SV* lv = Zarn_newSV_type(SVt_PVLV);
    LvTYPE(lv) = 'y';
    LvTARG(lv) = SvREFCNT_inc(hv);
    // A length of 1 marks the element as not looked up yet: the target is still the hash, and the
    // key is the object of the magic. The first write creates the element, makes it the target and
    // sets the length to 0.
    SvLVBODY(lv)->xlv_targlen = 1;
    Zarn_sv_magic(lv, str("new"), 'y', nullptr, 0);
    SvGETMAGIC(lv);
    EXPECT_FALSE(SvOK(lv));
    EXPECT_FALSE(hv_exists(hv, "new", 3)) << "reading does not create";
    assign(lv, str("v"));
    SV** slot = hv_fetch(hv, "new", 3, false);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(text(*slot), "v");
    EXPECT_EQ(LvTARG(lv), *slot);
    EXPECT_EQ(SvLVBODY(lv)->xlv_targlen, 0u);
}

TEST_F(Kinds, HintsHashChangesReachTheCompilingChain) {
    ZN_compiling.hints_hash = nullptr;
    ZN_hints = 0;
    SV* elem = str("on");
    Zarn_sv_magic(elem, nullptr, 'h', "feature", 7);
    SvSETMAGIC(elem);
    EXPECT_TRUE(ZN_hints & HINT_LOCALIZE_HH);
    EXPECT_EQ(text(Zarn_refcounted_he_fetch(ZN_compiling.hints_hash, nullptr, "feature", 7, 0, 0)), "on");
    // A deleted key leaves a placeholder in the chain, so the lookup finds that instead of the
    // older "on" entry. Clearing the whole hash, further down, drops the chain itself.
    Zarn_mg_clear(elem);
    EXPECT_EQ(Zarn_refcounted_he_fetch(ZN_compiling.hints_hash, nullptr, "feature", 7, 0, 0), &ZN_sv_placeholder);

    HV* hh = Zarn_newHV();
    Zarn_sv_magic(hh, nullptr, 'H', nullptr, 0);
    Zarn_mg_clear(hh);
    EXPECT_EQ(ZN_compiling.hints_hash, nullptr);
}

// Data compiled from a string is valid for that text alone, so a write must remove both the record
// and the flags that vouch for it. The overload case instead raises a global counter by one, which
// shows that the method tables have changed.
TEST_F(Kinds, CompiledDataIsDroppedWhenItsStringChanges) {
    SV* s = str("text");
    Zarn_sv_magic(s, nullptr, 'B', nullptr, 0);
    SvFLAG_on(s, SVpbm_VALID | SVpbm_TAIL);
    SvSETMAGIC(s);
    EXPECT_EQ(Zarn_mg_find(s, 'B'), nullptr);
    EXPECT_FALSE(SvFLAGS(s) & (SVpbm_VALID | SVpbm_TAIL));

    const I64 generation = ZN_amagic_generation;
    SV* overload = Zarn_newHV();
    Zarn_sv_magic(overload, nullptr, 'A', nullptr, 0);
    SvSETMAGIC(overload);
    EXPECT_EQ(ZN_amagic_generation, generation + 1);
}

}  // namespace
