// Time::Finetick: sleeps, alarms and interval timers finer than a second,
// the time of day as a fractional number, the POSIX clocks, processor time,
// and a stat whose three time stamps carry their nanoseconds.  Two native
// time functions are published in ZN_modglobal for other native modules.
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <iterator>

#include "zarn.h"
#include "xs_name_lookup.h"

namespace {

constexpr char MODULE_FILE[] = "Finetick.cpp";
constexpr char MODULE_VERSION[] = "1.9719";
constexpr char PACKAGE[] = "Time::Finetick";

#include "names.inc"

constexpr XsNameTable<std::size(NAME_ROWS)> NAMES(NAME_ROWS);
static_assert(NAMES.sound());
static_assert(std::size(NAME_ROWS) == 24);

constexpr NV MICRO = 1e6;
constexpr NV NANO = 1e9;
constexpr I64 NANO_COUNT = 1000000000;
constexpr I64 MICRO_COUNT = 1000000;

// A count cut toward zero into the signed 64-bit range (NaN gives 0), so
// that no conversion leaves the range of its type.
I64 truncated(NV x) {
    if (std::isnan(x)) return 0;
    if (x >= 9223372036854775807.0) return INT64_MAX;
    if (x <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<I64>(x);
}

// A non-negative count for the system's unsigned 32-bit sleeps.
unsigned int unsigned_count(NV x) {
    if (!(x > 0)) return 0;
    if (x >= 4294967295.0) return UINT32_MAX;
    return static_cast<unsigned int>(x);
}

// The calling context of the running native sub.
I32 call_context() {
    const U8 want = ZN_op ? OpWANT(ZN_op) : 0;
    return want ? want : Zarn_block_gimme();
}

// One number in the call's pad target or a new mortal.
void return_number(const XsArgs& args, NV value) {
    SV* target = xs_target();
    Zarn_sv_setnv_mg(target, value);
    xs_return_one(args, target);
}

void return_integer(const XsArgs& args, IV value) {
    SV* target = xs_target();
    Zarn_sv_setiv_mg(target, value);
    xs_return_one(args, target);
}

SV* mortal_number(NV value) { return Zarn_sv_2mortal(Zarn_newSVnv(value)); }

// The published time functions.
NV time_of_day() {
    timeval now;
    if (gettimeofday(&now, nullptr) != 0) return -1;
    return static_cast<NV>(now.tv_sec) + static_cast<NV>(now.tv_usec) / MICRO;
}

int time_of_day_parts(UV parts[2]) {
    timeval now;
    const int status = gettimeofday(&now, nullptr);
    if (status == 0) {
        parts[0] = static_cast<UV>(now.tv_sec);
        parts[1] = static_cast<UV>(now.tv_usec);
    }
    return status;
}

timeval now_or_zero() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return now;
}

NV elapsed_microseconds(const timeval& a, const timeval& b) {
    return MICRO * static_cast<NV>(b.tv_sec - a.tv_sec) + static_cast<NV>(b.tv_usec - a.tv_usec);
}

// A nanosecond count as a time span, whole seconds first.
timespec span_of_nanoseconds(NV nsec) {
    const I64 seconds = truncated(nsec / NANO);
    I64 rest = truncated(nsec - static_cast<NV>(seconds) * NANO);
    if (rest < 0) rest = 0;
    if (rest >= NANO_COUNT) rest = NANO_COUNT - 1;
    return {static_cast<time_t>(seconds), static_cast<long>(rest)};
}

// The time slept when a sleep of `request` stopped with `left` to go.  A
// sleep cut short as it begins can report a little more left than was
// asked for (the system's timer slack): that is no time slept, never a
// negative time.
NV nanoseconds_slept(const timespec& request, const timespec& left) {
    I64 seconds = static_cast<I64>(request.tv_sec) - static_cast<I64>(left.tv_sec);
    I64 nanos = static_cast<I64>(request.tv_nsec) - static_cast<I64>(left.tv_nsec);
    if (nanos < 0) {
        seconds -= 1;
        nanos += NANO_COUNT;
    }
    if (seconds < 0) return 0;
    return static_cast<NV>(seconds) * NANO + static_cast<NV>(nanos);
}

// A number of seconds as (seconds, microseconds).
timeval span_of_seconds(NV seconds) {
    const I64 whole = truncated(seconds);
    const I64 micro = truncated((seconds - static_cast<NV>(whole)) * MICRO);
    return {static_cast<time_t>(whole), static_cast<suseconds_t>(micro)};
}

timeval span_of_microseconds(I64 useconds) {
    return {static_cast<time_t>(useconds / MICRO_COUNT), static_cast<suseconds_t>(useconds % MICRO_COUNT)};
}

NV seconds_of(const timeval& span) {
    return static_cast<NV>(span.tv_sec) + static_cast<NV>(span.tv_usec) * 1e-6;
}

// Arms the real-time timer; the counts are microseconds.
bool set_real_timer(I64 useconds, I64 uinterval) {
    itimerval timer{};
    timer.it_value = span_of_microseconds(useconds);
    timer.it_interval = span_of_microseconds(uinterval);
    return setitimer(ITIMER_REAL, &timer, nullptr) == 0;
}

void XS_Time__Finetick_usleep(CV*) {
    const XsArgs args = xs_begin();
    NV useconds = SvNV(args[0]);
    const timeval before = now_or_zero();
    if (!(useconds >= 0))
        Zarn_croak("Time::Finetick::usleep(%g): negative time not invented yet", useconds);
    if (useconds > MICRO) {
        const NV seconds = std::trunc(useconds / MICRO);
        if (seconds >= 1) sleep(unsigned_count(seconds));
        useconds -= MICRO * seconds;
    }
    usleep(unsigned_count(useconds));
    const timeval after = now_or_zero();
    return_number(args, elapsed_microseconds(before, after));
}

void XS_Time__Finetick_nanosleep(CV*) {
    const XsArgs args = xs_begin();
    const NV nsec = SvNV(args[0]);
    if (!(nsec >= 0)) Zarn_croak("Time::Finetick::nanosleep(%g): negative time not invented yet", nsec);
    const timespec request = span_of_nanoseconds(nsec);
    timespec left = request;
    const NV result = nanosleep(&request, &left) == 0 ? nsec : nanoseconds_slept(request, left);
    return_number(args, result);
}

void XS_Time__Finetick_sleep(CV* cv) {
    (void)cv;
    const XsArgs args = xs_begin();
    const timeval before = now_or_zero();
    if (args.items == 0) {
        pause();
    } else {
        const NV seconds = SvNV(args[0]);
        if (!(seconds >= 0))
            Zarn_croak("Time::Finetick::sleep(%g): negative time not invented yet", seconds);
        const NV whole = std::trunc(seconds);
        const I64 useconds = truncated((seconds - whole) * MICRO);
        if (seconds >= 1) sleep(unsigned_count(whole));
        if (useconds < 0)
            Zarn_croak("Time::Finetick::sleep(%g): internal error: useconds < 0 (unsigned %lu signed %ld)",
                       seconds, static_cast<unsigned long>(useconds), static_cast<long>(useconds));
        usleep(static_cast<useconds_t>(useconds));
    }
    const timeval after = now_or_zero();
    return_number(args, static_cast<NV>(after.tv_sec - before.tv_sec) +
                            1e-6 * static_cast<NV>(after.tv_usec - before.tv_usec));
}

// ualarm and alarm carry their microsecond counts in full; a timer the
// system refuses gives undef.
void XS_Time__Finetick_ualarm(CV*) {
    const XsArgs args = xs_begin();
    const IV useconds = SvIV(args[0]);
    const IV uinterval = args.items > 1 ? SvIV(args[1]) : 0;
    if (useconds < 0 || uinterval < 0)
        Zarn_croak("Time::Finetick::ualarm(%ld, %ld): negative time not invented yet",
                   static_cast<long>(useconds), static_cast<long>(uinterval));
    if (!set_real_timer(useconds, uinterval)) return xs_return_one(args, &ZN_sv_undef);
    return_integer(args, 0);
}

void XS_Time__Finetick_alarm(CV*) {
    const XsArgs args = xs_begin();
    const NV seconds = SvNV(args[0]);
    const NV interval = args.items > 1 ? SvNV(args[1]) : 0;
    if (!(seconds >= 0) || !(interval >= 0))
        Zarn_croak("Time::Finetick::alarm(%g, %g): negative time not invented yet", seconds, interval);
    if (!set_real_timer(truncated(seconds * MICRO), truncated(interval * MICRO)))
        return xs_return_one(args, &ZN_sv_undef);
    return_number(args, 0);
}

void XS_Time__Finetick_gettimeofday(CV*) {
    const XsArgs args = xs_begin();
    timeval now;
    if (gettimeofday(&now, nullptr) != 0) return xs_return_empty(args);
    if (call_context() == G_ARRAY) {
        XsResults out(args);
        out.push(Zarn_sv_2mortal(Zarn_newSViv(now.tv_sec)));
        out.push(Zarn_sv_2mortal(Zarn_newSViv(now.tv_usec)));
        return out.done();
    }
    xs_return_one(args, mortal_number(static_cast<NV>(now.tv_sec) + static_cast<NV>(now.tv_usec) / MICRO));
}

void XS_Time__Finetick_time(CV*) {
    const XsArgs args = xs_begin();
    return_number(args, time_of_day());
}

// The value, and in list context the interval, of a timer, in seconds.
void return_timer(const XsArgs& args, const itimerval& timer) {
    XsResults out(args);
    out.push(mortal_number(seconds_of(timer.it_value)));
    if (call_context() == G_ARRAY) out.push(mortal_number(seconds_of(timer.it_interval)));
    out.done();
}

void XS_Time__Finetick_setitimer(CV*) {
    const XsArgs args = xs_begin();
    const IV which = SvIV(args[0]);
    const NV seconds = SvNV(args[1]);
    const NV interval = args.items > 2 ? SvNV(args[2]) : 0;
    if (!(seconds >= 0) || !(interval >= 0))
        Zarn_croak("Time::Finetick::setitimer(%ld, %g, %g): negative time not invented yet",
                   static_cast<long>(which), seconds, interval);
    itimerval timer{};
    timer.it_value = span_of_seconds(seconds);
    timer.it_interval = span_of_seconds(interval);
    itimerval old{};
    if (setitimer(static_cast<__itimer_which_t>(which), &timer, &old) != 0) return xs_return_empty(args);
    return_timer(args, old);
}

void XS_Time__Finetick_getitimer(CV*) {
    const XsArgs args = xs_begin();
    const IV which = SvIV(args[0]);
    itimerval timer{};
    if (getitimer(static_cast<__itimer_which_t>(which), &timer) != 0) return xs_return_empty(args);
    return_timer(args, timer);
}

clockid_t clock_argument(const XsArgs& args, I32 index) {
    return args.items > index ? static_cast<clockid_t>(SvIV(args[index])) : CLOCK_REALTIME;
}

NV seconds_of(const timespec& span) {
    return static_cast<NV>(span.tv_sec) + static_cast<NV>(span.tv_nsec) / NANO;
}

void XS_Time__Finetick_clock_gettime(CV*) {
    const XsArgs args = xs_begin();
    timespec now;
    const int status = clock_gettime(clock_argument(args, 0), &now);
    return_number(args, status == 0 ? seconds_of(now) : -1);
}

void XS_Time__Finetick_clock_getres(CV*) {
    const XsArgs args = xs_begin();
    timespec resolution;
    const int status = clock_getres(clock_argument(args, 0), &resolution);
    return_number(args, status == 0 ? seconds_of(resolution) : -1);
}

// A sleep the system refuses leaves its remainder whole: nothing was slept.
void XS_Time__Finetick_clock_nanosleep(CV*) {
    const XsArgs args = xs_begin();
    const clockid_t clock_id = static_cast<clockid_t>(SvIV(args[0]));
    const NV nsec = SvNV(args[1]);
    const int flags = args.items > 2 ? static_cast<int>(SvIV(args[2])) : 0;
    if (!(nsec >= 0))
        Zarn_croak("Time::Finetick::clock_nanosleep(..., %g): negative time not invented yet", nsec);
    const timespec request = span_of_nanoseconds(nsec);
    timespec left = request;
    const int status = clock_nanosleep(clock_id, flags, &request, &left);
    return_number(args, status == 0 ? nsec : nanoseconds_slept(request, left));
}

void XS_Time__Finetick_clock(CV*) {
    const XsArgs args = xs_begin();
    const clock_t ticks = clock();
    return_number(args, ticks == static_cast<clock_t>(-1) ? -1
                                                          : static_cast<NV>(ticks) / CLOCKS_PER_SEC);
}

// Restores the running op when the stat operator returns or dies.
class RunningOpGuard {
public:
    explicit RunningOpGuard(OP* stand_in) : saved_(ZN_op) { ZN_op = stand_in; }
    ~RunningOpGuard() { ZN_op = saved_; }
    RunningOpGuard(const RunningOpGuard&) = delete;
    RunningOpGuard& operator=(const RunningOpGuard&) = delete;

private:
    OP* saved_;
};

// $_, its scalar made when the glob has none.
SV* default_scalar() {
    if (!GvSV(ZN_defgv)) Zarn_gv_add_by_type(ZN_defgv, SVt_NULL);
    return GvSV(ZN_defgv);
}

// Runs the stat operator on one value in the caller's context, leaving its
// results from the first argument slot on; false when the stat failed.
bool run_stat_operator(const XsArgs& args, SV* what) {
    ZN_stack_sp = stack_extend(ZN_stack_base + args.ax - 1, 1);
    I32* const marks = ZN_markstack_ptr;
    push_mark(ZN_stack_sp);
    *++ZN_stack_sp = what;
    // The operator reads the head of the running op: a copy of the call's
    // head keeps the call's context and never names a handle of its own.
    OP stand_in = *ZN_op;
    stand_in.flags &= static_cast<U8>(~OPf_REF);
    stand_in.op_private &= static_cast<U8>(~OPpFT_STACKED);
    Zarn_push_scope();
    ZN_laststatval = -1;
    {
        RunningOpGuard guard(&stand_in);
        ZN_ppaddr[OP_STAT]();
    }
    Zarn_pop_scope();
    ZN_markstack_ptr = marks;  // the operator takes no mark
    return ZN_laststatval == 0;
}

// Elements 8 to 10 of a list stat: the access, modification and change
// times, made fractional where the file system keeps nanoseconds.
void add_nanoseconds(const XsArgs& args) {
    const long nanos[3] = {ZN_statcache.st_atim.tv_nsec, ZN_statcache.st_mtim.tv_nsec,
                           ZN_statcache.st_ctim.tv_nsec};
    for (int i = 0; i < 3; ++i) {
        if (nanos[i] == 0) continue;
        SV*& slot = args[8 + i];
        const IV seconds = SvIV(slot);
        slot = mortal_number(static_cast<NV>(seconds) + static_cast<NV>(nanos[i]) * 1e-9);
    }
}

void XS_Time__Finetick_stat(CV* cv) {
    (void)cv;
    const XsArgs args = xs_begin();
    SV* what = Zarn_sv_mortalcopy(args.items == 1 ? args[0] : default_scalar());
    if (!run_stat_operator(args, what)) return xs_return_empty(args);
    const I32 count = static_cast<I32>(ZN_stack_sp - ZN_stack_base) - (args.ax - 1);
    if (call_context() == G_ARRAY && count == 13) add_nanoseconds(args);
}

void XS_Time__Finetick_constant(CV*) { xs_name_constant_reply(NAMES, PACKAGE); }

constexpr XsSub SUBS[] = {
    {"Time::Finetick::usleep", XS_Time__Finetick_usleep, "$", {1, 1, "useconds"}},
    {"Time::Finetick::nanosleep", XS_Time__Finetick_nanosleep, "$", {1, 1, "nsec"}},
    {"Time::Finetick::sleep", XS_Time__Finetick_sleep, ";@"},
    {"Time::Finetick::ualarm", XS_Time__Finetick_ualarm, "$;$", {1, 2, "useconds, uinterval=0"}},
    {"Time::Finetick::alarm", XS_Time__Finetick_alarm, "$;$", {1, 2, "seconds, interval=0"}},
    {"Time::Finetick::gettimeofday", XS_Time__Finetick_gettimeofday, "", {0, 0, ""}},
    {"Time::Finetick::time", XS_Time__Finetick_time, "", {0, 0, ""}},
    {"Time::Finetick::setitimer", XS_Time__Finetick_setitimer, "$$;$", {2, 3, "which, seconds, interval = 0"}},
    {"Time::Finetick::getitimer", XS_Time__Finetick_getitimer, "$", {1, 1, "which"}},
    {"Time::Finetick::clock_gettime", XS_Time__Finetick_clock_gettime, ";$", {0, 1, "clock_id = CLOCK_REALTIME"}},
    {"Time::Finetick::clock_getres", XS_Time__Finetick_clock_getres, ";$", {0, 1, "clock_id = CLOCK_REALTIME"}},
    {"Time::Finetick::clock_nanosleep", XS_Time__Finetick_clock_nanosleep, "$$;$", {2, 3, "clock_id, nsec, flags = 0"}},
    {"Time::Finetick::clock", XS_Time__Finetick_clock, "", {0, 0, ""}},
    {"Time::Finetick::stat", XS_Time__Finetick_stat, ";$"},
    {"Time::Finetick::constant", XS_Time__Finetick_constant, "$", {1, 1, "sv"}},
};

// The addresses of the two time functions, for native modules built elsewhere.
void publish_time_functions() {
    using NVtimeFn = NV (*)();
    using U2timeFn = int (*)(UV*);
    const NVtimeFn nv_time = time_of_day;
    const U2timeFn u2_time = time_of_day_parts;
    const struct {
        const char* key;
        IV address;
    } rows[] = {{"Time::NVtime", reinterpret_cast<IV>(nv_time)}, {"Time::U2time", reinterpret_cast<IV>(u2_time)}};
    for (const auto& row : rows) {
        SV* value = Zarn_newSViv(row.address);
        if (!hv_store(ZN_modglobal, row.key, 12, value, 0)) SvREFCNT_dec(value);
    }
}

}  // namespace

extern "C" void boot_Time__Finetick(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<SUBS>(MODULE_FILE);
    publish_time_functions();
    xs_boot_end(args);
}
