// The time, system-database, raw system-call, socket and System V IPC
// operators, run one op at a time on a constructed interpreter.
//
// Calendar results are checked against an independent day-count algorithm
// (civil dates from days since 1970), so the operators' own cycle
// arithmetic is never its own oracle.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "support.h"

namespace {

// ---------------------------------------------------------------- calendar oracle
struct Civil {
    I64 year;  // full year
    int mon;   // 1..12
    int mday;
};

// Days since 1970-01-01 of a proleptic Gregorian date (era arithmetic).
I64 days_from_civil(I64 y, int m, int d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day comes last, where it shifts no other month.
    y -= m <= 2;
    // Division truncates towards zero, so negative years are moved down first: y = -1 gives -400 /
    // 400 = -1, not 0. This keeps yoe within 0 to 399.
    const I64 era = (y >= 0 ? y : y - 399) / 400;
    const I64 yoe = y - era * 400;
    // Days since March 1. March itself gives (0 + 2) / 5 = 0, and January 1 gives (153 * 10 + 2) /
    // 5 = 306.
    const I64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const I64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A full cycle of 400 years has 146097 days, and 719468 moves the zero point from March 1 of
    // year 0 to the epoch. For 1970-01-01 the year is 1969, era 4, yoe 369 and doe 135080: 584388
    // + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

Civil civil_from_days(I64 z) {
    z += 719468;
    // The same downward rounding as in days_from_civil, here with the days of a cycle.
    const I64 era = (z >= 0 ? z : z - 146096) / 146097;
    const I64 doe = z - era * 146097;
    // The terms remove the leap days before dividing by 365. The last one matters only on the
    // final day of a cycle: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give
    // 400.
    const I64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const I64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const I64 mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts months from March as 0, so 0 to 9 are March to December, and 10 and 11 are January
    // and February. The return line adds 1 to the year for those two.
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (m <= 2), m, d};
}

bool leap(I64 y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The nine fields gmtime should give for t (whole seconds).
std::vector<I64> expected_gmtime(I64 t) {
    I64 days = t / 86400;
    I64 secs = t % 86400;
    // The remainder takes the sign of t, so times before the epoch borrow a day: t = -1 gives day
    // 0 and second -1, which becomes day -1 and second 86399.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    const Civil c = civil_from_days(days);
    // Day 0 was a Thursday, weekday 4 with Sunday as 0. For day -5 the remainder is -1, which the
    // next line turns into 6, a Saturday.
    I64 wday = (days + 4) % 7;
    if (wday < 0) wday += 7;
    const I64 yday = days - days_from_civil(c.year, 1, 1);
    // The order is that of struct tm: the month counts from 0 and the year from 1900. The final 0
    // is the daylight flag, which UTC never sets.
    return {secs % 60, secs / 60 % 60, secs / 3600, c.mday, c.mon - 1, c.year - 1900, wday, yday, 0};
}

// ---------------------------------------------------------------- running one op
class Sys2 : public ::testing::Test {
protected:
    COP cop{};
    SV* pad[2] = {};
    SV** saved_pad = nullptr;

    void SetUp() override {
        zarn_test_interpreter();
        Zarn_init_op_tables();
        zarn_test_statement(cop, 1, "sys2.zs");
        ZN_dowarn = DOWARN_SWITCH;
        ZN_clocktick = 100;
        // Descriptors above this limit are to be closed on exec; the socket tests depend on 2 and
        // raise it where they need the opposite.
        ZN_maxsysfd = 2;
        saved_pad = ZN_curpad;
        ZN_curpad = pad;
        Zarn_push_scope();
    }
    void TearDown() override {
        // The scope is left while the test pad is still in place, in the reverse order of SetUp.
        Zarn_pop_scope();
        ZN_curpad = saved_pad;
        // run() points ZN_op at one of its own locals, so it is cleared once the tests are done
        // with it.
        ZN_op = nullptr;
    }

    // Runs fn as an op of the given type with the operands pushed (above a
    // mark for the list operators); returns what it left on the stack.
    std::vector<SV*> run(Zarn_ppaddr_t fn, unsigned type, U8 want, const std::vector<SV*>& args,
                         bool list_op = false, int operands = -1) {
        OP o{};
        o.type_word = static_cast<U16>(type << OPtw_TYPE_SHIFT);
        o.flags = want;
        // The low four bits tell the operator how many operands it got. An empty list therefore
        // means "no operand", which makes gmtime use the current time and sleep wait for a signal.
        o.op_private = static_cast<U8>((operands < 0 ? args.size() : operands) & 15);
        o.targ = 0;
        // A fresh target for every run keeps a result valid while later operators run, so that
        // tests can compare values from two calls.
        pad[0] = Zarn_sv_2mortal(Zarn_newSV(0));
        ZN_op = &o;
        // Kept as an index because the stack may be moved when it grows; a pointer taken here
        // could be stale after the call.
        const SSize_t base = ZN_stack_sp - ZN_stack_base;
        SV** sp = ZN_stack_sp;
        // The mark records the position below the first operand, so it has to be pushed before
        // them.
        if (list_op) push_mark(sp);
        sp = stack_extend(sp, static_cast<SSize_t>(args.size()));
        for (SV* a : args) *++sp = a;
        ZN_stack_sp = sp;
        fn();
        // Everything above the starting position is the result, so an operator that yields nothing
        // gives an empty vector. The stack top is then put back for the next run.
        std::vector<SV*> out(ZN_stack_base + base + 1, ZN_stack_sp + 1);
        ZN_stack_sp = ZN_stack_base + base;
        return out;
    }
    std::vector<SV*> list(Zarn_ppaddr_t fn, unsigned type, const std::vector<SV*>& args = {}, bool list_op = false) {
        return run(fn, type, OPf_WANT_LIST, args, list_op);
    }
    SV* scalar(Zarn_ppaddr_t fn, unsigned type, const std::vector<SV*>& args = {}, bool list_op = false) {
        const std::vector<SV*> r = run(fn, type, OPf_WANT_SCALAR, args, list_op);
        // A scalar operator has to leave exactly one value. If it leaves none, the expectation
        // fails and undef is returned, so the caller can go on without indexing an empty vector.
        EXPECT_EQ(r.size(), 1u);
        return r.empty() ? &ZN_sv_undef : r[0];
    }

    static SV* num(NV n) { return Zarn_sv_2mortal(Zarn_newSVnv(n)); }
    static SV* iv(IV n) { return Zarn_sv_2mortal(Zarn_newSViv(n)); }
    static SV* str(const std::string& s) { return Zarn_sv_2mortal(Zarn_newSVpvn(s.data(), s.size())); }
    static SV* var() { return Zarn_sv_2mortal(Zarn_newSV(0)); }
    static GV* glob(const char* name) { return Zarn_gv_fetchpv(name, GV_ADD, SVt_PVIO); }
    static std::string bytes(SV* sv) { return zarn_test_bytes(sv); }
    // Fields are read as floating point because the year is returned that way; integers up to
    // 2**53 survive the conversion exactly.
    static std::vector<I64> ints(const std::vector<SV*>& v) {
        std::vector<I64> out;
        for (SV* sv : v) out.push_back(static_cast<I64>(SvNV(sv)));
        return out;
    }
};

// ================================================================ gmtime
TEST_F(Sys2, GmtimeListMatchesTheCalendar) {
    // Whole-second times across the range: the epoch and its neighbours, 2038,
    // leap and exception centuries, dates thousands of millions of years away.
    const std::vector<I64> cases = {
        0, -1, 1, 86399, 86400, -86400, -86401, 951782400 /* 2000-02-29 */, 2147483648LL,
        1099511627776LL /* 2**40 */, -1099511627776LL,
        days_from_civil(2100, 2, 28) * 86400 + 86399, days_from_civil(2100, 3, 1) * 86400,
        days_from_civil(1900, 12, 31) * 86400, days_from_civil(1600, 2, 29) * 86400 + 1,
        days_from_civil(-1, 12, 31) * 86400 + 43210, days_from_civil(0, 1, 1) * 86400 - 1,
        days_from_civil(2008, 1, 1) * 86400, days_from_civil(2008, 1, 1) * 86400 - 1,
        1000000000000000LL, -1000000000000000LL, 67767976233316800LL, -67768100567755200LL,
        days_from_civil(-200000000, 3, 1) * 86400 + 7, days_from_civil(2000000000, 12, 31) * 86400,
    };
    // The operand is a double. The cases larger than 2**53 are multiples of 8, which a double
    // still holds exactly at that size, so operator and oracle get the same time.
    for (I64 t : cases) {
        const auto r = list(Zarn_pp_gmtime, OP_GMTIME, {num(static_cast<NV>(t))});
        EXPECT_EQ(ints(r), expected_gmtime(t)) << "gmtime(" << t << ")";
    }
}

TEST_F(Sys2, GmtimeDropsFractionsAndReportsTheYearAsANumber) {
    const auto r = list(Zarn_pp_gmtime, OP_GMTIME, {num(-0.5)});
    // The fraction is dropped downwards, not towards zero: -0.5 gives 23:59:59 on December 31,
    // 1969, and not the epoch.
    EXPECT_EQ(ints(r), expected_gmtime(-1));
    ASSERT_EQ(r.size(), 9u);
    EXPECT_TRUE(SvNOK(r[5]));
}

TEST_F(Sys2, GmtimeScalarForm) {
    struct Case {
        NV t;
        const char* text;
    };
    const Case cases[] = {
        {0, "Thu Jan  1 00:00:00 1970"},
        {-1, "Wed Dec 31 23:59:59 1969"},
        {2147483648.0, "Tue Jan 19 03:14:08 2038"},
        {static_cast<NV>(days_from_civil(-9999, 10, 10) * 86400), "Wed Oct 10 00:00:00 -9999"},
    };
    for (const Case& c : cases) EXPECT_EQ(bytes(scalar(Zarn_pp_gmtime, OP_GMTIME, {num(c.t)})), c.text);
    // Without an operand: now.
    const std::string now = bytes(scalar(Zarn_pp_gmtime, OP_GMTIME, {}));
    // Only the length is stable here: weekday, month, day, time and a four-digit year take 24
    // characters.
    EXPECT_EQ(now.size(), 24u);
}

TEST_F(Sys2, GmtimeOutOfRangeWarnsAndYieldsNothing) {
    struct Case {
        NV t;
        const char* expected;
    };
    const Case cases[] = {
        {1e20, "gmtime(100000000000000000000) too large at sys2.zs line 1.\n"
               "gmtime(100000000000000000000) failed at sys2.zs line 1.\n"},
        {-1e20, "gmtime(-100000000000000000000) too small at sys2.zs line 1.\n"
                "gmtime(-100000000000000000000) failed at sys2.zs line 1.\n"},
    };
    // Each case runs twice because the contexts differ: scalar gives one undefined value, list
    // gives no values. Two warnings are expected, the range first and then the failure.
    for (const Case& c : cases) {
        SV* result = nullptr;
        const std::string err = zarn_test_stderr_of([&] { result = scalar(Zarn_pp_gmtime, OP_GMTIME, {num(c.t)}); });
        EXPECT_EQ(err, c.expected);
        EXPECT_FALSE(SvOK(result));
        std::vector<SV*> l;
        (void)zarn_test_stderr_of([&] { l = list(Zarn_pp_gmtime, OP_GMTIME, {num(c.t)}); });
        EXPECT_TRUE(l.empty());
    }
    // Without warnings enabled nothing is printed.
    ZN_dowarn = 0;
    // The scalar form still has to leave one value here; the scalar helper checks that even though
    // the result is discarded.
    EXPECT_EQ(zarn_test_stderr_of([&] { (void)scalar(Zarn_pp_gmtime, OP_GMTIME, {num(1e20)}); }), "");
}

TEST_F(Sys2, GmtimeOfNaNWarnsTooLargeAndStillAnswers) {
    std::vector<SV*> r;
    const std::string err = zarn_test_stderr_of([&] { r = list(Zarn_pp_gmtime, OP_GMTIME, {num(NAN)}); });
    // Only the tail of the warning is checked, since the text before it contains the printed form
    // of NaN. The nine fields are counted but not compared.
    EXPECT_NE(err.find(") too large"), std::string::npos);
    EXPECT_EQ(r.size(), 9u);
}

// ================================================================ localtime
class Sys2Local : public Sys2 {
protected:
    void SetUp() override {
        Sys2::SetUp();
        // A zone with daylight saving by rule, which needs no zone files.
        setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
        // The C library reads TZ again only when told to, so without this call the new rule might
        // not take effect. The rule is five hours behind UTC, and four from the second Sunday in
        // March to the first Sunday in November.
        tzset();
    }
};

TEST_F(Sys2Local, LocaltimeInsideAndOutsideTheSystemRange) {
    // Each case: a UTC time and the zone's offset then; the local fields
    // are the UTC fields of time + offset, with the daylight flag.
    struct Case {
        I64 t;
        int offset_hours;
        int isdst;
    };
    // Two dates within the ordinary range come first, one in each half of the year, as a base for
    // the distant ones.
    std::vector<Case> cases = {
        {0, -5, 0},
        {days_from_civil(2020, 7, 1) * 86400 + 43200, -4, 1},
    };
    // Far in the past (beyond the system's range): summer, winter, and the
    // first hours of January 1, which are still December 31 locally, for a
    // run of years covering every leap pattern of the substitute years.
    for (I64 y = -1100; y < -1040; ++y) {
        cases.push_back({days_from_civil(y, 7, 1) * 86400 + 43200, -4, 1});
        // 10800 seconds is 03:00 UTC, which is 22:00 on the previous day at five hours behind.
        // Local day, month and year all differ from the UTC ones, so an error in the year change
        // shows.
        cases.push_back({days_from_civil(y, 1, 1) * 86400 + 10800, -5, 0});
    }
    // And far in the future.
    const I64 far = days_from_civil(2000000000, 1, 15) * 86400;
    cases.push_back({far, -5, 0});
    for (const Case& c : cases) {
        // One function serves both operators; the op type alone selects local time.
        const auto r = list(Zarn_pp_gmtime, OP_LOCALTIME, {num(static_cast<NV>(c.t))});
        // For t = 0 the shifted time is -18000, giving 19:00 on December 31, 1969. The oracle
        // knows only UTC, so the daylight flag is filled in separately on the next line.
        std::vector<I64> want = expected_gmtime(c.t + c.offset_hours * 3600);
        want[8] = c.isdst;
        EXPECT_EQ(ints(r), want) << "localtime(" << c.t << ")";
    }
}

TEST_F(Sys2Local, LocaltimeNeverGivesDay365InACommonYear) {
    for (I64 y = -2000; y < -1600; ++y) {
        // After a leap year, December 31 really is day 365 counting from 0, so those years are
        // left out and 364 is right for all others.
        if (leap(y - 1)) continue;
        // 03:00 UTC on January 1 is the evening of December 31 of a common year.
        const I64 t = days_from_civil(y, 1, 1) * 86400 + 10800;
        // The local date falls in year y - 1, which is why the expectations below use that year.
        const auto r = list(Zarn_pp_gmtime, OP_LOCALTIME, {num(static_cast<NV>(t))});
        ASSERT_EQ(r.size(), 9u);
        EXPECT_EQ(SvIV(r[7]), 364) << "year " << y - 1;
        EXPECT_EQ(static_cast<I64>(SvNV(r[5])), y - 1 - 1900);
    }
}

TEST_F(Sys2Local, LocaltimeScalarNamesTheOperatorInWarnings) {
    const std::string err = zarn_test_stderr_of([&] { (void)scalar(Zarn_pp_gmtime, OP_LOCALTIME, {num(1e20)}); });
    // Finding the text at position 0 checks only the start of the output; the failure line that
    // follows is not compared.
    EXPECT_EQ(err.rfind("localtime(100000000000000000000) too large", 0), 0u);
    EXPECT_EQ(bytes(scalar(Zarn_pp_gmtime, OP_LOCALTIME, {num(0)})), "Wed Dec 31 19:00:00 1969");
}

// ================================================================ time, times, alarm, sleep
TEST_F(Sys2, TimeAndTimes) {
    // Reading the clock before and after the operator gives bounds that hold even when the second
    // changes in between.
    const time_t before = time(nullptr);
    SV* now = scalar(Zarn_pp_time, OP_TIME, {});
    EXPECT_GE(SvIV(now), before);
    EXPECT_LE(SvIV(now), time(nullptr));

    // Burn some user time so the first value is positive.
    volatile double x = 0;
    // The volatile variable keeps the compiler from dropping the loop, which is there only to use
    // processor time.
    for (long i = 0; i < 100000000L; ++i) x = x + 1;
    const auto l = list(Zarn_pp_tms, OP_TMS);
    ASSERT_EQ(l.size(), 4u);
    EXPECT_GT(SvNV(l[0]), 0.0);
    for (SV* v : l) EXPECT_GE(SvNV(v), 0.0);
    EXPECT_EQ(run(Zarn_pp_tms, OP_TMS, OPf_WANT_SCALAR, {}).size(), 1u);
}

TEST_F(Sys2, AlarmReturnsTheSecondsLeft) {
    (void)scalar(Zarn_pp_alarm, OP_ALARM, {iv(100)});
    // Setting 0 cancels the pending alarm, so no signal reaches a later test. The lower bound of
    // 99 allows for a second that was partly used up.
    SV* left = scalar(Zarn_pp_alarm, OP_ALARM, {iv(0)});
    EXPECT_GE(SvIV(left), 99);
    EXPECT_LE(SvIV(left), 100);
}

// The handler does nothing, but it has to be installed: by default SIGALRM ends the process, while
// a handled signal interrupts the sleep.
void on_alarm(int) {}

TEST_F(Sys2, SleepCountsWholeSeconds) {
    EXPECT_EQ(SvIV(scalar(Zarn_pp_sleep, OP_SLEEP, {iv(0)})), 0);
    // Without an operand it waits for a signal.
    struct sigaction sa{};
    sa.sa_handler = on_alarm;
    sigaction(SIGALRM, &sa, nullptr);
    alarm(1);
    const IV slept = SvIV(scalar(Zarn_pp_sleep, OP_SLEEP, {}));
    EXPECT_GE(slept, 1);
    // The time slept is counted in whole seconds, so a wait of one second may be reported as 2
    // when it crosses another tick.
    EXPECT_LE(slept, 2);
}

// ================================================================ system databases
TEST_F(Sys2, PasswordDatabase) {
    const struct passwd* root = getpwuid(0);
    ASSERT_NE(root, nullptr);
    // The library returns a pointer to storage it reuses, and the operators look up entries too,
    // so the strings are copied first.
    const std::string name = root->pw_name;
    const std::string dir = root->pw_dir;
    const std::string shell = root->pw_shell;

    EXPECT_EQ(SvIV(scalar(Zarn_pp_gpwent, OP_GPWNAM, {str(name)})), 0);
    // In scalar context a lookup by name gives the id, and a lookup by id gives the name.
    EXPECT_EQ(bytes(scalar(Zarn_pp_gpwent, OP_GPWUID, {iv(0)})), name);

    // The list form also asks the shadow database, which leaves no trace in
    // errno: it ends as the scalar form (no shadow lookup) leaves it.
    errno = 12345;
    (void)scalar(Zarn_pp_gpwent, OP_GPWNAM, {str(name)});
    // Saved at once, since the calls that follow may change errno. The second lookup then starts
    // from the same 12345, which makes the two endings comparable.
    const int errno_without_shadow = errno;
    errno = 12345;
    const auto l = list(Zarn_pp_gpwent, OP_GPWNAM, {str(name)});
    EXPECT_EQ(errno, errno_without_shadow);
    ASSERT_EQ(l.size(), 9u);
    EXPECT_EQ(bytes(l[0]), name);
    EXPECT_TRUE(SvOK(l[1]));
    EXPECT_EQ(SvIV(l[2]), 0);
    EXPECT_EQ(SvIV(l[3]), static_cast<IV>(root->pw_gid));
    EXPECT_EQ(bytes(l[7]), dir);
    EXPECT_EQ(bytes(l[8]), shell);

    const char* nobody = "no-such-user-zarn-sys2";
    EXPECT_FALSE(SvOK(scalar(Zarn_pp_gpwent, OP_GPWNAM, {str(nobody)})));
    EXPECT_TRUE(list(Zarn_pp_gpwent, OP_GPWNAM, {str(nobody)}).empty());

    // Walking the database from its start finds the same first entry twice.
    EXPECT_EQ(scalar(Zarn_pp_spwent, OP_SPWENT), &ZN_sv_yes);
    const std::string first = bytes(scalar(Zarn_pp_gpwent, OP_GPWENT));
    (void)scalar(Zarn_pp_spwent, OP_SPWENT);
    EXPECT_EQ(bytes(scalar(Zarn_pp_gpwent, OP_GPWENT)), first);
    EXPECT_EQ(scalar(Zarn_pp_epwent, OP_EPWENT), &ZN_sv_yes);
}

TEST_F(Sys2, PasswordFieldsAreTaintedUnderTaintChecks) {
    // Taint checking is on only around the one call, so the rest of the test is unaffected.
    ZN_tainting = true;
    const auto l = list(Zarn_pp_gpwent, OP_GPWUID, {iv(0)});
    ZN_tainting = false;
    ASSERT_EQ(l.size(), 9u);
    // Fields 1, 6 and 8 are tainted. By the indices used in the password test, 8 is the shell,
    // while the name, both ids and the directory are not.
    const bool want[9] = {false, true, false, false, false, false, true, false, true};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(Zarn_sv_tainted(l[i]), want[i]) << "field " << i;
}

TEST_F(Sys2, GroupDatabase) {
    const struct group* g = getgrgid(0);
    ASSERT_NE(g, nullptr);
    const std::string name = g->gr_name;
    std::string members;
    // Builds the single string the operator is expected to return: the names joined by one space,
    // with none in front of the first.
    for (char** m = g->gr_mem; *m; ++m) members += (members.empty() ? "" : " ") + std::string(*m);

    EXPECT_EQ(SvIV(scalar(Zarn_pp_ggrent, OP_GGRNAM, {str(name)})), 0);
    EXPECT_EQ(bytes(scalar(Zarn_pp_ggrent, OP_GGRGID, {iv(0)})), name);
    const auto l = list(Zarn_pp_ggrent, OP_GGRGID, {iv(0)});
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(bytes(l[0]), name);
    EXPECT_EQ(SvIV(l[2]), 0);
    EXPECT_TRUE(SvPOK(l[3]));
    EXPECT_EQ(bytes(l[3]), members);  // empty string for a group without members
    EXPECT_TRUE(list(Zarn_pp_ggrent, OP_GGRNAM, {str("no-such-group-zarn")}).empty());
}

TEST_F(Sys2, HostDatabase) {
    SV* packed = scalar(Zarn_pp_ghostent, OP_GHBYNAME, {str("localhost")});
    ASSERT_TRUE(SvOK(packed));
    EXPECT_EQ(bytes(packed), std::string("\x7f\0\0\x01", 4));

    const auto l = list(Zarn_pp_ghostent, OP_GHBYNAME, {str("localhost")});
    ASSERT_GE(l.size(), 5u);
    EXPECT_EQ(bytes(l[0]), "localhost");
    EXPECT_EQ(SvIV(l[2]), AF_INET);
    EXPECT_EQ(SvIV(l[3]), 4);
    // The addresses start at index 4, after the name, aliases, family and address length; there
    // may be several, each 4 bytes long.
    for (size_t i = 4; i < l.size(); ++i) EXPECT_EQ(bytes(l[i]).size(), 4u);
    EXPECT_EQ(bytes(l[4]), bytes(packed));

    const std::string addr("\x7f\0\0\x01", 4);
    EXPECT_EQ(bytes(scalar(Zarn_pp_ghostent, OP_GHBYADDR, {str(addr), iv(AF_INET)})), "localhost");

    // Cleared first, so that a non-zero value afterwards comes from this failed lookup. Names
    // under .invalid are reserved and never resolve.
    ZN_statusvalue = 0;
    EXPECT_TRUE(list(Zarn_pp_ghostent, OP_GHBYNAME, {str("no-such-host.invalid")}).empty());
    EXPECT_NE(ZN_statusvalue, 0);
}

TEST_F(Sys2, ProtocolAndServiceDatabases) {
    EXPECT_EQ(SvIV(scalar(Zarn_pp_gprotoent, OP_GPBYNAME, {str("tcp")})), 6);
    EXPECT_EQ(bytes(scalar(Zarn_pp_gprotoent, OP_GPBYNUMBER, {iv(17)})), "udp");
    const auto p = list(Zarn_pp_gprotoent, OP_GPBYNAME, {str("tcp")});
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(bytes(p[0]), "tcp");
    EXPECT_EQ(SvIV(p[2]), 6);

    struct Case {
        const char* proto;
        const char* returned_proto;  // null: either
    };
    const Case cases[] = {{"tcp", "tcp"}, {"", nullptr}};
    // An empty protocol name matches any protocol, so which entry comes back depends on the
    // system's table. The port is checked, but the protocol is not.
    for (const Case& c : cases) {
        EXPECT_EQ(SvIV(scalar(Zarn_pp_gservent, OP_GSBYNAME, {str("domain"), str(c.proto)})), 53) << c.proto;
        const auto s = list(Zarn_pp_gservent, OP_GSBYNAME, {str("domain"), str(c.proto)});
        ASSERT_EQ(s.size(), 4u);
        EXPECT_EQ(bytes(s[0]), "domain");
        EXPECT_EQ(SvIV(s[2]), 53);
        if (c.returned_proto) {
            EXPECT_EQ(bytes(s[3]), c.returned_proto);
        }
    }
    EXPECT_EQ(bytes(scalar(Zarn_pp_gservent, OP_GSBYPORT, {iv(53), str("udp")})), "domain");

    // These four share the op type passed here; the test asks only that each of them answers true.
    for (auto fn : {Zarn_pp_sprotoent, Zarn_pp_sservent, Zarn_pp_shostent, Zarn_pp_snetent})
        EXPECT_EQ(scalar(fn, OP_SPROTOENT, {iv(0)}), &ZN_sv_yes);
}

// ================================================================ syscall
TEST_F(Sys2, SyscallPassesNumbersAsIntegersAndStringsAsBuffers) {
    EXPECT_EQ(SvIV(scalar(Zarn_pp_syscall, OP_SYSCALL, {iv(SYS_getpid)}, true)), getpid());
    // The call number counts as a number even as a string.
    EXPECT_EQ(SvIV(scalar(Zarn_pp_syscall, OP_SYSCALL, {str(std::to_string(SYS_getpid))}, true)), getpid());

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "hello", 5), 5);
    SV* buf = str("..........");
    // The operator hands the string's own buffer to the system, which writes 3 of the 5 waiting
    // bytes over the first dots.
    SV* r = scalar(Zarn_pp_syscall, OP_SYSCALL, {iv(SYS_read), iv(fds[0]), buf, iv(3)}, true);
    EXPECT_EQ(SvIV(r), 3);
    EXPECT_EQ(bytes(buf), "hel.......");  // written into, length unchanged

    // A numeric string that was never used as a number goes as a pointer:
    // closing "that descriptor" fails and the pipe stays open.
    r = scalar(Zarn_pp_syscall, OP_SYSCALL, {iv(SYS_close), str(std::to_string(fds[0]))}, true);
    EXPECT_EQ(SvIV(r), -1);
    EXPECT_NE(fcntl(fds[0], F_GETFD), -1);
    close(fds[0]);
    close(fds[1]);
}

TEST_F(Sys2, SyscallArgumentCountLimits) {
    EXPECT_EQ(zarn_test_die_message([&] { (void)run(Zarn_pp_syscall, OP_SYSCALL, OPf_WANT_SCALAR, {}, true); }),
              "Too few args to syscall at sys2.zs line 1.\n");
    // The call number, seven zeros and the text make nine operands, one more than the limit
    // exercised here.
    std::vector<SV*> nine = {iv(SYS_getpid)};
    SV* text = iv(7);
    for (int i = 0; i < 7; ++i) nine.push_back(iv(0));
    nine.push_back(text);
    SvFLAGS(text) &= ~SVf_IOK;  // only a private integer: it is passed as a string
    EXPECT_EQ(zarn_test_die_message([&] { (void)run(Zarn_pp_syscall, OP_SYSCALL, OPf_WANT_SCALAR, nine, true); }),
              "Too many args to syscall at sys2.zs line 1.\n");
    // The value was turned into a string although the call was refused, so operands are converted
    // before the excess is noticed.
    EXPECT_TRUE(SvPOK(text));
}

// ================================================================ sockets
class Sys2Sock : public Sys2 {
protected:
    static int fd_of(GV* gv) { return Zarn_ZarnIO_fileno(IoIFP(GvIOp(gv))); }
    static bool cloexec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }
    SV* socket_op(GV* gv, int domain, int type) {
        return scalar(Zarn_pp_socket, OP_SOCKET, {gv, iv(domain), iv(type), iv(0)});
    }
};

TEST_F(Sys2Sock, SocketpairMakesTwoStreamsPerHandle) {
    GV* a = glob("main::SPA");
    GV* b = glob("main::SPB");
    ASSERT_EQ(scalar(Zarn_pp_sockpair, OP_SOCKPAIR, {a, b, iv(AF_UNIX), iv(SOCK_STREAM), iv(0)}), &ZN_sv_yes);
    for (GV* g : {a, b}) {
        IO* io = GvIOp(g);
        EXPECT_EQ(IoTYPE(io), IoTYPE_SOCKET);
        ASSERT_NE(IoIFP(io), nullptr);
        ASSERT_NE(IoOFP(io), nullptr);
        // Reading and writing use separate stream objects over one descriptor, so each direction
        // buffers on its own.
        EXPECT_NE(IoIFP(io), IoOFP(io));
        EXPECT_EQ(Zarn_ZarnIO_fileno(IoOFP(io)), fd_of(g));
        // The descriptor lies above the limit of 2 from SetUp, so it must not be passed on to
        // executed programs.
        EXPECT_TRUE(cloexec(fd_of(g)));
    }
    ASSERT_EQ(write(fd_of(a), "ping", 4), 4);
    char buf[8] = {};
    ASSERT_EQ(read(fd_of(b), buf, sizeof buf), 4);
    // The buffer starts as zeros and only 4 of its 8 bytes are filled, so it is terminated for the
    // comparison.
    EXPECT_STREQ(buf, "ping");

    // The peer of an unnamed local socket has just its family.
    SV* peer = scalar(Zarn_pp_getpeername, OP_GETPEERNAME, {a});
    ASSERT_TRUE(SvOK(peer));
    EXPECT_EQ(bytes(peer).size(), sizeof(sa_family_t));

    // shutdown answers 1 or 0 as an integer.
    EXPECT_EQ(SvIV(scalar(Zarn_pp_shutdown, OP_SHUTDOWN, {a, iv(SHUT_WR)})), 1);
    // The message was already read, so after the writing side is shut down the peer sees end of
    // file, a read of 0 bytes.
    EXPECT_EQ(read(fd_of(b), buf, sizeof buf), 0);
    // 99 is not a valid direction, so the system refuses it and the answer is 0, not undef.
    EXPECT_EQ(SvIV(scalar(Zarn_pp_shutdown, OP_SHUTDOWN, {a, iv(99)})), 0);
    Zarn_do_close(a, false);
    Zarn_do_close(b, false);
}

TEST_F(Sys2Sock, SocketpairWithAMissingHandleReportsIt) {
    GV* a = glob("main::SPC");
    std::vector<SV*> r;
    const std::string err = zarn_test_stderr_of([&] {
        r = run(Zarn_pp_sockpair, OP_SOCKPAIR, OPf_WANT_SCALAR, {a, &ZN_sv_undef, iv(AF_UNIX), iv(SOCK_STREAM), iv(0)});
    });
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(SvOK(r[0]));
    EXPECT_EQ(errno, EBADF);
    EXPECT_NE(err.find("socketpair"), std::string::npos);
    // One missing handle fails the whole operation, and the good handle must not be left with a
    // stream.
    EXPECT_EQ(IoIFP(GvIOp(a)), nullptr);
}

TEST_F(Sys2Sock, CloseOnExecFollowsMaxsysfd) {
    GV* s = glob("main::CLX");
    ASSERT_EQ(socket_op(s, AF_INET, SOCK_STREAM), &ZN_sv_yes);
    EXPECT_GT(fd_of(s), 2);
    EXPECT_TRUE(cloexec(fd_of(s)));
    // Reopening closes the old socket first and reuses the glob.
    ZN_maxsysfd = 1000;
    // Any descriptor up to the raised limit of 1000 is to be inherited, so the same operation now
    // leaves the flag off.
    ASSERT_EQ(socket_op(s, AF_INET, SOCK_STREAM), &ZN_sv_yes);
    EXPECT_FALSE(cloexec(fd_of(s)));
    Zarn_do_close(s, false);
}

TEST_F(Sys2Sock, ListenConnectAcceptOnLoopback) {
    GV* srv = glob("main::SRV");
    GV* cli = glob("main::CLI");
    GV* conn = glob("main::CONN");
    ASSERT_EQ(socket_op(srv, AF_INET, SOCK_STREAM), &ZN_sv_yes);
    ASSERT_EQ(socket_op(cli, AF_INET, SOCK_STREAM), &ZN_sv_yes);

    // setsockopt with the number 1 passes a 4-byte int; getsockopt gives it back packed.
    EXPECT_EQ(scalar(Zarn_pp_ssockopt, OP_SSOCKOPT, {srv, iv(SOL_SOCKET), iv(SO_REUSEADDR), iv(1)}), &ZN_sv_yes);
    // The op type selects reading or setting within one function; the reading form takes no value
    // operand.
    SV* opt = scalar(Zarn_pp_ssockopt, OP_GSOCKOPT, {srv, iv(SOL_SOCKET), iv(SO_REUSEADDR)});
    int value = 0;
    ASSERT_EQ(bytes(opt).size(), sizeof value);
    // The packed integer is copied out with memcpy, since a string buffer need not be aligned for
    // an int.
    std::memcpy(&value, SvPVX(opt), sizeof value);
    EXPECT_EQ(value, 1);
    // A 4-byte string goes unchanged.
    const int zero = 0;
    // Four zero bytes are a packed int 0, which turns the option off again; reading it back
    // confirms that the bytes arrived as given.
    EXPECT_EQ(scalar(Zarn_pp_ssockopt, OP_SSOCKOPT,
                     {srv, iv(SOL_SOCKET), iv(SO_REUSEADDR), str(std::string(reinterpret_cast<const char*>(&zero), 4))}),
              &ZN_sv_yes);
    opt = scalar(Zarn_pp_ssockopt, OP_GSOCKOPT, {srv, iv(SOL_SOCKET), iv(SO_REUSEADDR)});
    std::memcpy(&value, SvPVX(opt), sizeof value);
    EXPECT_EQ(value, 0);

    // getpeername before connecting: undef with the system's errno.
    EXPECT_FALSE(SvOK(scalar(Zarn_pp_getpeername, OP_GETPEERNAME, {cli})));
    EXPECT_EQ(errno, ENOTCONN);

    // The port stays 0, which makes the system choose a free one, so the test cannot collide with
    // a service already running. The chosen port is read back through getsockname and used for the
    // connection.
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string addr(reinterpret_cast<const char*>(&sin), sizeof sin);
    ASSERT_EQ(scalar(Zarn_pp_bind, OP_BIND, {srv, str(addr)}), &ZN_sv_yes);
    ASSERT_EQ(scalar(Zarn_pp_listen, OP_LISTEN, {srv, iv(5)}), &ZN_sv_yes);
    SV* name = scalar(Zarn_pp_getpeername, OP_GETSOCKNAME, {srv});
    ASSERT_EQ(bytes(name).size(), sizeof sin);
    // Connecting before accepting works in a single thread because the listening socket queues the
    // finished connection.
    ASSERT_EQ(scalar(Zarn_pp_connect, OP_CONNECT, {cli, name}), &ZN_sv_yes);

    SV* peer = scalar(Zarn_pp_accept, OP_ACCEPT, {conn, srv});
    ASSERT_TRUE(SvOK(peer));
    ASSERT_EQ(bytes(peer).size(), sizeof sin);
    // What accept returns is the client's packed address. Its port was chosen by the system, so
    // only the family and the host are checked.
    sockaddr_in got{};
    std::memcpy(&got, SvPVX(peer), sizeof got);
    EXPECT_EQ(got.sin_family, AF_INET);
    EXPECT_EQ(got.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(IoTYPE(GvIOp(conn)), IoTYPE_SOCKET);
    EXPECT_TRUE(cloexec(fd_of(conn)));
    ASSERT_EQ(write(fd_of(cli), "x", 1), 1);
    char c = 0;
    EXPECT_EQ(read(fd_of(conn), &c, 1), 1);
    EXPECT_EQ(c, 'x');
    for (GV* g : {srv, cli, conn}) Zarn_do_close(g, false);
}

TEST_F(Sys2Sock, UnusableHandles) {
    GV* listener = glob("main::NEVER_OPENED");
    GV* fresh = glob("main::FRESH");
    // A missing new handle: undef and no warning.
    std::vector<SV*> r;
    std::string err = zarn_test_stderr_of([&] { r = run(Zarn_pp_accept, OP_ACCEPT, OPf_WANT_SCALAR, {&ZN_sv_undef, listener}); });
    EXPECT_EQ(err, "");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(SvOK(r[0]));

    struct Case {
        const char* what;
        std::function<std::vector<SV*>()> call;
    };
    const Case cases[] = {
        {"accept", [&] { return run(Zarn_pp_accept, OP_ACCEPT, OPf_WANT_SCALAR, {fresh, listener}); }},
        {"bind", [&] { return run(Zarn_pp_bind, OP_BIND, OPf_WANT_SCALAR, {listener, str("xx")}); }},
        {"listen", [&] { return run(Zarn_pp_listen, OP_LISTEN, OPf_WANT_SCALAR, {listener, iv(1)}); }},
        {"shutdown", [&] { return run(Zarn_pp_shutdown, OP_SHUTDOWN, OPf_WANT_SCALAR, {listener, iv(0)}); }},
        {"getsockopt", [&] { return run(Zarn_pp_ssockopt, OP_GSOCKOPT, OPf_WANT_SCALAR, {listener, iv(1), iv(2)}); }},
        {"getsockname", [&] { return run(Zarn_pp_getpeername, OP_GETSOCKNAME, OPf_WANT_SCALAR, {listener}); }},
    };
    // Every operator gets a glob that was never opened. errno is cleared each time, so the EBADF
    // belongs to this call; the result must be one undef and the warning must contain the
    // operator's name.
    for (const Case& c : cases) {
        errno = 0;
        err = zarn_test_stderr_of([&] { r = c.call(); });
        EXPECT_EQ(errno, EBADF) << c.what;
        ASSERT_EQ(r.size(), 1u) << c.what;
        EXPECT_FALSE(SvOK(r[0])) << c.what;
        EXPECT_NE(err.find(c.what), std::string::npos) << c.what << ": " << err;
    }
    // The new handle of a failed accept is left as it was.
    EXPECT_EQ(IoIFP(GvIOp(fresh)), nullptr);
}

// ================================================================ System V IPC
class Sys2Ipc : public Sys2 {
protected:
    std::vector<std::pair<int, int>> made;  // (op type of the control call, id)

    // The kernel keeps these objects after the process ends, so they are removed here, which also
    // happens when an assertion stops the test early. Removing one that the test already deleted
    // fails without effect.
    void TearDown() override {
        for (auto [type, id] : made) {
            if (type == OP_MSGCTL) msgctl(id, IPC_RMID, nullptr);
            if (type == OP_SEMCTL) semctl(id, 0, IPC_RMID);
            if (type == OP_SHMCTL) shmctl(id, IPC_RMID, nullptr);
        }
        Sys2::TearDown();
    }
    // An id from the get operator, or -1 when this system refuses.
    int get(unsigned type, std::vector<SV*> args, unsigned ctl) {
        // All three get operators go through this function, told apart by the op type. Refusal
        // gives undef, which is turned into -1 so that the test can be skipped.
        SV* r = scalar(Zarn_pp_semget, type, args, true);
        if (!SvOK(r)) return -1;
        made.push_back({static_cast<int>(ctl), static_cast<int>(SvIV(r))});
        return static_cast<int>(SvIV(r));
    }
    SV* ctl(unsigned type, std::vector<SV*> args) { return scalar(Zarn_pp_semctl, type, args, true); }
    // Sending, receiving, semaphore operations and shared memory access share this function as
    // well.
    SV* io(unsigned type, std::vector<SV*> args) { return scalar(Zarn_pp_shmwrite, type, args, true); }
    // A message starts with its type as a native long, followed directly by the text, which is the
    // layout the system calls use.
    static std::string message(long type, const std::string& text) {
        return std::string(reinterpret_cast<const char*>(&type), sizeof type) + text;
    }
};

TEST_F(Sys2Ipc, MessageQueues) {
    const int id = get(OP_MSGGET, {iv(IPC_PRIVATE), iv(IPC_CREAT | 0600)}, OP_MSGCTL);
    if (id < 0) GTEST_SKIP() << "no message queues here";

    EXPECT_EQ(SvIV(io(OP_MSGSND, {iv(id), str(message(7, "hello")), iv(0)})), 1);
    EXPECT_EQ(SvIV(io(OP_MSGSND, {iv(id), str(message(8, "")), iv(0)})), 1);  // empty text
    // Seven bytes cannot hold the leading long of 8 bytes, so the operator stops before any system
    // call.
    EXPECT_EQ(zarn_test_die_message([&] { (void)io(OP_MSGSND, {iv(id), str("1234567"), iv(0)}); }),
              "Arg too short for msgsnd at sys2.zs line 1.\n");

    SV* buf = var();
    // The operands are queue, buffer, text size, wanted type and flags. Type 0 takes the oldest
    // message, so the two arrive in the order sent, and the buffer gets the type in front of the
    // text.
    EXPECT_EQ(SvIV(io(OP_MSGRCV, {iv(id), buf, iv(100), iv(0), iv(0)})), 1);
    EXPECT_EQ(bytes(buf), message(7, "hello"));
    EXPECT_EQ(SvIV(io(OP_MSGRCV, {iv(id), buf, iv(100), iv(0), iv(0)})), 1);
    EXPECT_EQ(bytes(buf), message(8, ""));
    // Nothing left: a non-blocking receive fails with 0 and the system's errno.
    EXPECT_EQ(SvIV(io(OP_MSGRCV, {iv(id), buf, iv(100), iv(0), iv(IPC_NOWAIT)})), 0);
    EXPECT_EQ(errno, ENOMSG);
    // A negative size is refused before the system is asked to fill the buffer.
    EXPECT_EQ(SvIV(io(OP_MSGRCV, {iv(id), buf, iv(-5), iv(0), iv(IPC_NOWAIT)})), 0);
    EXPECT_EQ(errno, EINVAL);

    SV* ds = var();
    SV* r = ctl(OP_MSGCTL, {iv(id), iv(IPC_STAT), ds});
    // Success with a result of 0 is returned as this string: it counts as 0 in arithmetic but is
    // true, so it can be told from the undef of a failure.
    EXPECT_EQ(bytes(r), "0 but true");
    EXPECT_TRUE(Zarn_sv_true(r));
    EXPECT_EQ(bytes(ds).size(), sizeof(struct msqid_ds));
    EXPECT_EQ(zarn_test_die_message([&] { (void)ctl(OP_MSGCTL, {iv(id), iv(IPC_SET), str("abc")}); }),
              "Bad arg length for msgctl, is 3, should be " + std::to_string(sizeof(struct msqid_ds)) +
                  " at sys2.zs line 1.\n");
    // The structure just read is passed back unchanged, so it has the right size and setting it
    // should succeed.
    EXPECT_EQ(bytes(ctl(OP_MSGCTL, {iv(id), iv(IPC_SET), ds})), "0 but true");
    EXPECT_EQ(bytes(ctl(OP_MSGCTL, {iv(id), iv(IPC_RMID), iv(0)})), "0 but true");
    EXPECT_FALSE(SvOK(ctl(OP_MSGCTL, {iv(id), iv(IPC_STAT), ds})));
}

TEST_F(Sys2Ipc, Semaphores) {
    const int id = get(OP_SEMGET, {iv(IPC_PRIVATE), iv(3), iv(IPC_CREAT | 0600)}, OP_SEMCTL);
    if (id < 0) GTEST_SKIP() << "no semaphores here";

    // SETVAL passes the argument's integer; GETVAL returns the value itself.
    EXPECT_EQ(bytes(ctl(OP_SEMCTL, {iv(id), iv(1), iv(SETVAL), iv(5)})), "0 but true");
    EXPECT_EQ(SvIV(ctl(OP_SEMCTL, {iv(id), iv(1), iv(GETVAL), iv(0)})), 5);

    SV* all = var();
    EXPECT_TRUE(SvOK(ctl(OP_SEMCTL, {iv(id), iv(0), iv(GETALL), all})));
    const std::string values = bytes(all);
    // Three semaphores at 2 bytes each make 6 bytes. Only the second was set, so the values read
    // 0, 5, 0.
    ASSERT_EQ(values.size(), 6u);
    unsigned short v[3];
    std::memcpy(v, values.data(), sizeof v);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 5);
    EXPECT_EQ(zarn_test_die_message([&] { (void)ctl(OP_SEMCTL, {iv(id), iv(0), iv(SETALL), str("1234")}); }),
              "Bad arg length for semctl, is 4, should be 6 at sys2.zs line 1.\n");

    // semop: one operation adds 2 to semaphore 0; the string is unchanged.
    const short op[3] = {0, 2, 0};
    const std::string ops(reinterpret_cast<const char*>(op), sizeof op);
    SV* opsv = str(ops);
    EXPECT_EQ(SvIV(io(OP_SEMOP, {iv(id), opsv})), 1);
    EXPECT_EQ(bytes(opsv), ops);
    EXPECT_EQ(SvIV(ctl(OP_SEMCTL, {iv(id), iv(0), iv(GETVAL), iv(0)})), 2);
    // A malformed operation string never reaches the system.
    for (const char* bad : {"", "1234567", "12345"}) {
        errno = 0;
        EXPECT_EQ(SvIV(io(OP_SEMOP, {iv(id), str(bad)})), 0) << bad;
        EXPECT_EQ(errno, EINVAL) << bad;
    }
}

TEST_F(Sys2Ipc, SharedMemory) {
    const int id = get(OP_SHMGET, {iv(IPC_PRIVATE), iv(64), iv(IPC_CREAT | 0600)}, OP_SHMCTL);
    if (id < 0) GTEST_SKIP() << "no shared memory here";

    EXPECT_EQ(SvIV(io(OP_SHMWRITE, {iv(id), str("abcdefgh"), iv(0), iv(8)})), 1);
    // A shorter string is padded with zero bytes up to the size.
    EXPECT_EQ(SvIV(io(OP_SHMWRITE, {iv(id), str("xy"), iv(2), iv(4)})), 1);
    SV* buf = var();
    EXPECT_EQ(SvIV(io(OP_SHMREAD, {iv(id), buf, iv(0), iv(8)})), 1);
    // Writing "xy" with size 4 at position 2 replaces c, d, e and f by x, y and two zero bytes.
    // The g and h after it stay, and the explicit length keeps the zeros in the expected string.
    EXPECT_EQ(bytes(buf), std::string("abxy\0\0gh", 8));
    // A size of 0 within the segment is valid and empties the buffer rather than failing.
    EXPECT_EQ(SvIV(io(OP_SHMREAD, {iv(id), buf, iv(10), iv(0)})), 1);
    EXPECT_EQ(bytes(buf), "");

    struct Bad {
        I32 pos, size;
    };
    // The segment has 64 bytes. 60 + 8 = 68 runs past its end, 64 + 1 starts at the end, and the
    // other two use a negative position or size. Reading and writing must refuse the same ranges.
    for (const Bad b : {Bad{60, 8}, Bad{-1, 2}, Bad{0, -1}, Bad{64, 1}}) {
        errno = 0;
        EXPECT_EQ(SvIV(io(OP_SHMREAD, {iv(id), buf, iv(b.pos), iv(b.size)})), 0);
        EXPECT_EQ(errno, EFAULT);
        EXPECT_EQ(SvIV(io(OP_SHMWRITE, {iv(id), str("zz"), iv(b.pos), iv(b.size)})), 0);
        EXPECT_EQ(errno, EFAULT);
    }
    SV* ds = var();
    EXPECT_EQ(bytes(ctl(OP_SHMCTL, {iv(id), iv(IPC_STAT), ds})), "0 but true");
    struct shmid_ds got;
    // The returned string has to be exactly one structure, since the next line copies that many
    // bytes out of it.
    ASSERT_EQ(bytes(ds).size(), sizeof got);
    std::memcpy(&got, SvPVX(ds), sizeof got);
    EXPECT_EQ(got.shm_segsz, 64u);
}

}  // namespace
