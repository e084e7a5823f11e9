// Life cycle of the interpreter: construction state, destruction order,
// catch points, the run driver and the exit statuses.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "support.h"
#include "interp/interp.h"
#include "vm/scope.h"
#include "zarn.h"

namespace {

// Returns the handle because running, destroying and freeing the interpreter all need it.
void* construct() {
    void* handle = zarn_alloc();
    zarn_construct(handle);
    return handle;
}

// A run loop that stands for a program: the test puts its body here.
void (*program_body)() = nullptr;
int run_program() {
    program_body();
    return 0;
}
// Only has to be non-null, so that there is something to run. The replacement run loop never
// follows it.
OP* const fake_start = reinterpret_cast<OP*>(0x1000);

// Swaps in the loop above, so zarn_run does its real catching and exit handling around a C++ body.
// The body is a plain function pointer, so lambdas passed here cannot capture and must get their
// data from static variables.
int run_with(void* handle, void (*body)()) {
    program_body = body;
    ZN_runops = run_program;
    ZN_main_start = fake_start;
    return zarn_run(handle);
}

// mkstemp fills in the template in place, so the returned string is the real path. The caller has
// to unlink the file.
std::string write_script(const char* text) {
    char name[] = "/tmp/life_test_XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text, strlen(text)), static_cast<ssize_t>(strlen(text)));
    close(fd);
    return name;
}

// Adds the program name in front and the terminating null, which the count leaves out: {"-c",
// "-e", ""} is passed as four arguments. The strings are borrowed, so they must outlive the call.
int parse(void* handle, std::vector<const char*> args) {
    args.insert(args.begin(), "zarn");
    args.push_back(nullptr);
    return zarn_parse(handle, nullptr, static_cast<int>(args.size() - 1), const_cast<char**>(args.data()),
                      nullptr);
}

}  // namespace

TEST(LifeConstruct, ImmortalValues) {
    construct();
    // The count is set so high that stray releases do not bring it down to zero.
    EXPECT_EQ(ZN_sv_undef.sv_refcnt, 0x7FFFFFFFu);
    // Equality rather than a mask: no flag beyond the type and read-only may be set.
    EXPECT_EQ(ZN_sv_undef.sv_flags, SVt_NULL | SVf_READONLY);
    EXPECT_EQ(ZN_sv_placeholder.sv_flags, SVt_NULL | SVf_READONLY);

    SV* no = &ZN_sv_no;
    EXPECT_EQ(no->sv_refcnt, 0x7FFFFFFFu);
    // False is an empty string and a zero number at once, with all these forms ready, so reading
    // it never needs a conversion that would write to a read-only value.
    EXPECT_TRUE(SvREADONLY(no) && SvPOK(no) && SvIOK(no) && SvNOK(no) && SvIOKp(no) && SvNOKp(no));
    EXPECT_STREQ(SvPVX(no), "");
    EXPECT_EQ(SvIVX(no), 0);
    EXPECT_EQ(SvNVX(no), 0.0);

    SV* yes = &ZN_sv_yes;
    EXPECT_EQ(yes->sv_refcnt, 0x7FFFFFFFu);
    EXPECT_TRUE(SvREADONLY(yes) && SvPOK(yes) && SvIOK(yes) && SvNOK(yes));
    EXPECT_STREQ(SvPVX(yes), "1");
    EXPECT_EQ(SvIVX(yes), 1);
    EXPECT_EQ(SvNVX(yes), 1.0);
}

TEST(LifeConstruct, StateAfterConstruction) {
    void* handle = construct();
    EXPECT_EQ(ZN_curinterp, handle);
    EXPECT_EQ(ZN_curcop, &ZN_compiling);
    // The bottom catch record is the end of the chain. It has no predecessor, and a jump that
    // reaches it finds no handler to run.
    EXPECT_EQ(ZN_top_env, &ZN_start_env);
    EXPECT_EQ(ZN_start_env.je_prev, nullptr);
    EXPECT_EQ(ZN_start_env.je_ret, -1);
    EXPECT_TRUE(ZN_start_env.je_mustcatch);
    EXPECT_EQ(ZN_scopestack_ix, 1) << "construction leaves one scope open";
    EXPECT_EQ(ZN_statusvalue, 0);

    EXPECT_STREQ(SvPVX(ZN_rs), "\n");
    EXPECT_STREQ(SvPVX(ZN_patchlevel), "v5.12.3");
    EXPECT_EQ(SvCUR(ZN_patchlevel), 7u);
    EXPECT_STREQ(ZN_osname, "solaris");
    EXPECT_STREQ(SvPVX(ZN_errors), "");
    for (SV* pad : ZN_debug_pad) EXPECT_STREQ(SvPVX(pad), "");
    EXPECT_EQ(ZN_localpatches[0], nullptr);

    // The table that holds the shared keys cannot keep its own keys in itself.
    EXPECT_FALSE(SvFLAGS(ZN_strtab) & SVphv_SHAREKEYS);
    EXPECT_EQ(HvMAX(ZN_strtab), 511);
    // A highest index of 0 means one single bucket.
    EXPECT_EQ(HvMAX(ZN_registered_mros), 0);
    EXPECT_NE(ZN_modglobal, nullptr);
    EXPECT_NE(ZN_stashcache, nullptr);
    EXPECT_NE(ZN_fdpid, nullptr);

    EXPECT_EQ(ZN_mmap_page_size, sysconf(_SC_PAGESIZE));
    EXPECT_GT(ZN_clocktick, 0);
    EXPECT_EQ(ZN_uid, getuid());
    EXPECT_EQ(ZN_egid, getegid());
}

TEST(LifeConstruct, SysInitIgnoresSigfpe) {
    int argc = 0;
    char** argv = nullptr;
    char** env = nullptr;
    Zarn_sys_init3(&argc, &argv, &env);
    struct sigaction now {};
    sigaction(SIGFPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    // The previous action is saved before the signal is ignored. This expects SIGFPE to have its
    // default action when the test starts.
    EXPECT_EQ(ZN_sigfpe_saved.sa_handler, SIG_DFL);
}

// ---------------------------------------------------------------------------
// Destruction order, seen from the hooks destruction calls.

namespace {
std::vector<std::string> events;

int hook_sees_flushed_not_dirty() {
    // The hook notes the flag and the scope depth at the moment it is called, and the test
    // compares these notes afterwards. Returning 0 lets destruction go on.
    events.push_back(ZN_dirty ? "threadhook dirty" : "threadhook");
    events.push_back("scopes " + std::to_string(ZN_scopestack_ix));
    return 0;
}
// Adds a word for each global that is still set when the callback runs, so one string shows how
// far teardown has come.
void exit_callback(void* user) {
    std::string what = static_cast<const char*>(user);
    what += ZN_dirty ? " dirty" : "";
    what += ZN_registered_mros ? " mros" : "";
    what += ZN_warnhook ? " warnhook" : "";
    events.push_back(what);
}
}  // namespace

TEST(LifeDestruct, OrderOfSteps) {
    void* handle = construct();
    events.clear();
    ZN_threadhook = hook_sees_flushed_not_dirty;
    Zarn_call_atexit(exit_callback, const_cast<char*>("first"));
    Zarn_call_atexit(exit_callback, const_cast<char*>("second"));
    // Set only so that its absence from the callbacks' notes proves that the hook was dropped
    // before they ran.
    ZN_warnhook = Zarn_newSVpvn("w", 1);
    ZN_statusvalue = 7;

    // The exit status set above comes back unchanged through the whole teardown.
    EXPECT_EQ(zarn_destruct(handle), 7);
    // The thread hook runs after the construction scope is left and before
    // global destruction; the exit list runs afterwards, last registered
    // first, with the hooks gone and the method registry still there.
    std::vector<std::string> expected = {"threadhook", "scopes 0", "second dirty mros", "first dirty mros"};
    EXPECT_EQ(events, expected);
    EXPECT_TRUE(ZN_dirty);
    EXPECT_EQ(ZN_exitlist, nullptr);
    EXPECT_EQ(ZN_exitlistlen, 0);
    EXPECT_EQ(ZN_registered_mros, nullptr);
    EXPECT_EQ(ZN_curcop, &ZN_compiling);
}

TEST(LifeDestruct, ThreadHookVetoStopsTeardown) {
    void* handle = construct();
    // Any nonzero result vetoes. The status is still returned, but the dirty flag stays off and
    // the method registry keeps its pointer.
    ZN_threadhook = [] { return 1; };
    ZN_statusvalue = 3;
    HV* mros = ZN_registered_mros;
    EXPECT_EQ(zarn_destruct(handle), 3);
    EXPECT_EQ(ZN_veto_cleanup, 1);
    EXPECT_FALSE(ZN_dirty);
    EXPECT_EQ(ZN_registered_mros, mros);
}

// ---------------------------------------------------------------------------
// Catch points

TEST(LifeCatch, DispatchRunsAgainWithTheJumpCode) {
    construct();
    std::vector<int> codes;
    // The body is called again for each jump, with the jump code as its argument. The first pass
    // has code 0 and jumps with 3, that pass jumps with 2, and the third returns 40 + 2 = 42.
    int result = Zarn_jmpenv_catch([&](JMPENV& env, int code) -> int {
        codes.push_back(code);
        EXPECT_EQ(ZN_top_env, &env);
        EXPECT_EQ(env.je_ret, code);
        EXPECT_FALSE(env.je_mustcatch);
        if (code == JMP_FIRST) Zarn_jmpenv_jump(JMP_DIE);
        if (code == JMP_DIE) Zarn_jmpenv_jump(JMP_EXIT);  // a jump from the handler comes back here
        return 40 + code;
    });
    EXPECT_EQ(result, 42);
    EXPECT_EQ(codes, (std::vector<int>{0, 3, 2}));
    // A normal return also unlinks the record, so the bottom one is on top again.
    EXPECT_EQ(ZN_top_env, &ZN_start_env);
}

TEST(LifeCatch, InnerCatchPointPassesTheJumpOn) {
    construct();
    int outer_code = -1;
    Zarn_jmpenv_catch([&](JMPENV& outer, int code) {
        // The outer body runs a second time when the inner jump reaches it; it notes the code and
        // returns, which ends the catch.
        if (code != JMP_FIRST) {
            outer_code = code;
            return;
        }
        Zarn_jmpenv_catch([&](JMPENV& inner, int icode) {
            EXPECT_EQ(inner.je_prev, &outer);
            if (icode == JMP_FIRST) Zarn_jmpenv_jump(JMP_EXIT);
            // The inner record has to be popped before jumping. While it is on top, the jump would
            // land in this same body again instead of the outer one.
            Zarn_jmpenv_pop(&inner);
            Zarn_jmpenv_jump(icode);
        });
        // Reached only if the jump failed to unwind past the inner catch point.
        ADD_FAILURE() << "the inner catch point returned";
    });
    EXPECT_EQ(outer_code, JMP_EXIT);
    EXPECT_EQ(ZN_top_env, &ZN_start_env);
}

TEST(LifeCatch, ForeignExceptionPopsTheRecord) {
    construct();
    // An exception that is not a jump passes through to the caller, yet the record must be
    // unlinked on the way. Otherwise ZN_top_env would point into a stack frame that is gone.
    EXPECT_THROW(Zarn_jmpenv_catch([](JMPENV&, int) -> int { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_EQ(ZN_top_env, &ZN_start_env);
}

TEST(LifeCatchDeathTest, JumpsThatReachTheBottomRecord) {
    // With no catch point above the bottom record, an exit jump ends the process silently with the
    // current status, 5 here.
    EXPECT_EXIT(
        {
            construct();
            ZN_statusvalue = 5;
            Zarn_jmpenv_jump(JMP_EXIT);
        },
        testing::ExitedWithCode(5), "^$");
    // The other codes have no meaning at the bottom, so they report a panic and end with 1,
    // whatever the status was.
    for (int code : {JMP_FAILURE, JMP_DIE}) {
        EXPECT_EXIT(
            {
                construct();
                ZN_statusvalue = 5;
                Zarn_jmpenv_jump(code);
            },
            testing::ExitedWithCode(1), "^panic: top_env\n$");
    }
}

// ---------------------------------------------------------------------------
// Run driver and exits

TEST(LifeRun, ExitStatuses) {
    struct Case {
        void (*body)();
        I32 status;
        I32 posix;
    };
    // A status is kept to 16 bits, so 0x12345 becomes 0x2345 while 256 fits whole. All ones is the
    // exception and becomes -1, not 0xFFFF.
    const Case cases[] = {
        {[] {}, 0, 0},                              // the program ends
        {[] { Zarn_my_exit(0); }, 0, 0},
        {[] { Zarn_my_exit(1); }, 1, 1},
        {[] { Zarn_my_exit(7); }, 7, 9},            // only 0 and 1 set the native status
        {[] { Zarn_my_exit(256); }, 256, 9},
        {[] { Zarn_my_exit(0x12345); }, 0x2345, 9},
        {[] { Zarn_my_exit(0xFFFFFFFFu); }, -1, 9},
    };
    for (const Case& c : cases) {
        void* handle = construct();
        // 9 is a marker: if it is still there after the run, the native status was not written.
        ZN_statusvalue_posix = 9;
        int status = run_with(handle, c.body);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(ZN_statusvalue, c.status);
        if (c.status == 0 || c.status == 1) EXPECT_EQ(ZN_statusvalue_posix, c.status);
        else EXPECT_EQ(ZN_statusvalue_posix, 9);
        EXPECT_EQ(ZN_top_env, &ZN_start_env);
    }
}

namespace {
// These carry the inputs into the body, which cannot capture the loop variable.
int failure_errno;
I32 failure_child;
}  // namespace

TEST(LifeRun, FailureExitStatus) {
    struct Case {
        int err;
        I32 child;  // $? before the failure
        I32 status;
    };
    // errno counts when its low byte is nonzero; otherwise bits 8 to 15 of the child status are
    // used, and 255 if those are zero too. So 0x300 gives 3, 0x80 gives 255, and 0x10001 has low
    // byte 1 and is cut to 1.
    const Case cases[] = {
        {2, 0, 2},            // a failed open
        {0, 0x300, 3},        // a child that exited with 3
        {0x100, 0, 255},      // errno with a zero low byte does not count
        {0, 0, 255},
        {0, 0x80, 255},       // a signal-killed child: nothing in bits 8..15
        {5, 0x300, 5},        // errno wins over $?
        {-1, 0, -1},
        {0, -1, -1},          // $? of -1 stays -1
        {0x10001, 0, 1},      // errno is kept to 16 bits
    };
    for (const Case& c : cases) {
        void* handle = construct();
        failure_errno = c.err;
        failure_child = c.child;
        int status = run_with(handle, [] {
            ZN_statusvalue = failure_child;
            // Set last, right before the exit, because a library call in between could overwrite
            // it.
            errno = failure_errno;
            Zarn_my_failure_exit();
        });
        EXPECT_EQ(status, c.status) << "errno " << c.err << " child " << c.child;
    }
}

namespace {
int saved_int;
}  // namespace

TEST(LifeRun, SaveStackIsUndoneBeforeTheExitArrives) {
    void* handle = construct();
    saved_int = 1;
    int status = run_with(handle, [] {
        // The body goes two scopes deeper and never pops them, so the return to depth 1 must come
        // from the exit handling.
        Zarn_push_scope();
        Zarn_push_scope();  // scopes the program leaves open
        // Records the value 1 on the save stack. The change to 2 that follows is undone from that
        // record when the exit unwinds.
        Zarn_save_int(&saved_int);
        saved_int = 2;
        Zarn_my_exit(4);
    });
    EXPECT_EQ(status, 4);
    EXPECT_EQ(saved_int, 1) << "local values come back before the exit lands";
    EXPECT_EQ(ZN_savestack_ix, 0);
    EXPECT_EQ(ZN_scopestack_ix, 1) << "the run catch point leaves the program's scopes";
}

namespace {
int restarts;
// A made-up address that is compared and never followed.
OP* const restart_op = reinterpret_cast<OP*>(0x2000);
}  // namespace

TEST(LifeRun, DieCaughtByEvalResumesAtTheRestartOp) {
    void* handle = construct();
    restarts = 0;
    // The body runs twice. First ZN_op is something else, so it names the restart op and jumps;
    // the run driver then makes that op current and calls the loop again, and this time the first
    // branch exits with 6.
    int status = run_with(handle, [] {
        if (ZN_op == restart_op) {
            ++restarts;
            Zarn_my_exit(6);
        }
        ZN_restartop = restart_op;
        Zarn_jmpenv_jump(JMP_DIE);
    });
    EXPECT_EQ(status, 6);
    EXPECT_EQ(restarts, 1);
    // The restart op is used up by the resume; if it stayed set, a later die could resume at a
    // stale op.
    EXPECT_EQ(ZN_restartop, nullptr);
}

TEST(LifeRunDeathTest, DieWithoutRestartOp) {
    // The child turns the expected run status 1 into process status 0 and any other into 10, so
    // the check covers the returned status as well as the message.
    EXPECT_EXIT(
        {
            void* handle = construct();
            int status = run_with(handle, [] {
                ZN_restartop = nullptr;
                Zarn_jmpenv_jump(JMP_DIE);
            });
            exit(status == 1 ? 0 : 10);
        },
        testing::ExitedWithCode(0), "^panic: restartop\n$");
}

TEST(LifeRunDeathTest, ProcessExitStatus) {
    struct Case {
        U32 exit_with;
        int process_status;
    };
    // The system keeps only the low eight bits of an exit status, so 256 is seen as 0 by the
    // parent although the interpreter holds 256.
    const Case cases[] = {{0, 0}, {7, 7}, {256, 0}};
    for (const Case& c : cases) {
        // Static storage lets the captureless body read the value. It is assigned on every pass,
        // before the child is started.
        static U32 exit_with;
        exit_with = c.exit_with;
        EXPECT_EXIT(
            {
                void* handle = construct();
                ZN_exit_flags |= EXIT_DESTRUCT_END;
                run_with(handle, [] { Zarn_my_exit(exit_with); });
                int status = zarn_destruct(handle);
                zarn_free(handle);
                exit(status);
            },
            testing::ExitedWithCode(c.process_status), "");
    }
}

// ---------------------------------------------------------------------------
// Parse driver

TEST(LifeParse, EmptyProgramParsesAndRuns) {
    // Comments and blank lines only, so the parser has to accept a program without statements.
    std::string script = write_script("#!zarn\n# nothing to do\n\n");
    void* handle = construct();
    EXPECT_EQ(parse(handle, {script.c_str()}), 0);
    EXPECT_STREQ(ZN_origfilename, script.c_str());
    EXPECT_EQ(ZN_top_env, &ZN_start_env);
    // Parsing must close every scope it opened and leave just the one from construction.
    EXPECT_EQ(ZN_scopestack_ix, 1);
    EXPECT_EQ(zarn_run(handle), 0);
    unlink(script.c_str());
}

TEST(LifeParseDeathTest, ScriptErrors) {
    // The failed open leaves ENOENT, which is 2, in errno, and that becomes the exit status.
    EXPECT_EXIT(
        {
            void* handle = construct();
            exit(parse(handle, {"/nonexistent/zarn/script"}));
        },
        testing::ExitedWithCode(2), "Can't open zarn script \"/nonexistent/zarn/script\": No such file or directory\n");
    std::string script = write_script("print 1 +;\n");
    // The child clears errno before parsing, since a leftover value with a nonzero low byte would
    // replace the expected 255.
    EXPECT_EXIT(
        {
            void* handle = construct();
            errno = 0;
            exit(parse(handle, {script.c_str()}));
        },
        testing::ExitedWithCode(255),
        "syntax error at .* line 1, near \"\\+;\"\n.*Execution of .* aborted due to compilation errors\\.\n");
    unlink(script.c_str());
}

TEST(LifeParseDeathTest, SyntaxCheckReportsAndSkipsTheProgram) {
    // Each wrong path has its own status: 20 if parsing fails and 30 if the program body is run.
    // Ending with 0 shows that the body was skipped.
    EXPECT_EXIT(
        {
            void* handle = construct();
            if (parse(handle, {"-c", "-e", ""}) != 0) exit(20);
            exit(run_with(handle, [] { exit(30); }));
        },
        testing::ExitedWithCode(0), "^-e syntax OK\n$");
}

TEST(LifeRunDeathTest, SegmentChainWithoutTheMainSegment) {
    // The current segment has no previous one but is not the main one: the
    // exit reports it and ends with status 1 instead of unwinding again.
    EXPECT_EXIT(
        {
            void* handle = construct();
            static SV other_stack;
            int status = run_with(handle, [] {
                ZN_curstack = &other_stack;
                Zarn_my_exit(0);
            });
            exit(status == 1 ? 0 : 10);
        },
        testing::ExitedWithCode(0), "^panic: POPSTACK\n$");
}

// Full teardown (destruct level 2) after a real parse and run releases
// every group of globals and the arenas without a crash, and keeps the
// run's exit status.
TEST(LifeTeardown, FullReleaseAfterARun) {
    void* handle = zarn_alloc();
    zarn_construct(handle);
    // The arguments are writable arrays because argv is passed as char**, which string literals do
    // not allow.
    char prog[] = "zarn";
    char e[] = "-e";
    char code[] = "my %h = (a => 1); my @a = (1 .. 10); my $s = sprintf('%s', 'x' x 3); "
                  "$SIG{USR1} = sub { }; my @w = sort { $b <=> $a } @a; 'ab' =~ /(b)/; exit 3;";
    char* argv[] = {prog, e, code, nullptr};
    ASSERT_EQ(zarn_parse(handle, nullptr, 3, argv, nullptr), 0);
    EXPECT_EQ(zarn_run(handle), 3);
    // Set between the run and the destruction, so that only the teardown sees the full level.
    ZN_zarn_destruct_level = DESTRUCT_REPORT;
    std::string reports;
    // The error output is captured around the destruction alone, so text printed earlier cannot
    // disturb the check that nothing is reported.
    reports = zarn_test_stderr_of([&] { EXPECT_EQ(zarn_destruct(handle), 3); });
    EXPECT_EQ(reports, "") << "no imbalance or leak is reported";
    EXPECT_EQ(ZN_sv_root, nullptr);
    EXPECT_EQ(ZN_curstackinfo, nullptr);
    // The handle is freed last, after the checks that read interpreter globals.
    zarn_free(handle);
}

namespace {
// Gives the sub something to point at; the test never calls it.
void doomed_body(CV*) {}
}  // namespace

// Global destruction frees values in arena order, so a sub can go before
// the glob of its stash that names it.  Freeing the stash afterwards must
// leave the freed sub alone: no renaming through its (gone) body.
TEST(LifeTeardown, StashEntryWhoseSubWasFreedFirst) {
    zarn_test_interpreter();
    CV* cv = Zarn_newXS("Doomed::gone", doomed_body, "doomed.c");
    ASSERT_NE(cv, nullptr);
    GV* gv = CvGV(cv);
    // The sub and its glob must refer to each other, or freeing the sub first would not leave a
    // stale code slot.
    ASSERT_EQ(GvCV(gv), cv);
    HV* stash = GvSTASH(gv);
    ASSERT_NE(stash, nullptr);

    // Free the sub as the arena walk would, leaving the code slot pointing
    // at the freed head; the head is kept off the free list, with no body.
    SV* const free_list = ZN_sv_root;
    // With the list emptied, the freed head can only be linked to this temporary list. Restoring
    // the saved list below drops it from there, so no later allocation reuses the head while the
    // glob still points at it.
    ZN_sv_root = nullptr;
    ZN_in_clean_all = true;
    // Forces the next release to be the last one, however many references the sub has gathered.
    cv->sv_refcnt = 1;
    Zarn_sv_free(cv);
    // A freed head carries this type value and has no body, which is how later code can recognise
    // it.
    ASSERT_EQ(SvTYPE(cv), SVTYPEMASK);
    ASSERT_EQ(cv->sv_any, nullptr);
    ZN_sv_root = free_list;

    // Releases the glob, whose code slot still points at the freed head.
    Zarn_hv_undef(stash);
    ZN_in_clean_all = false;
    EXPECT_EQ(SvTYPE(cv), SVTYPEMASK) << "the freed head is not touched";
    // The length 18 is 8 + 2 + 8 characters. Flags of 0 ask for a lookup without creation, so the
    // check itself does not make the glob it looks for.
    EXPECT_EQ(Zarn_gv_fetchpvn_flags("__ANON__::__ANON__", 18, 0, SVt_PVCV), nullptr)
        << "no glob is made to rename a sub that is gone";
}
