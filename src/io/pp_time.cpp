// The time operators: time, times, gmtime and localtime, alarm and sleep.
//
// gmtime and localtime convert a number of seconds since 1970 held as a
// double, so dates far outside the range of the system's time type still
// convert: the calendar arithmetic is our own proleptic Gregorian one, and
// localtime asks the system only about years it handles, mapping every
// other year onto an equivalent year between 2010 and 2037 to learn the
// zone offset and daylight-saving flag.
#include <sys/times.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "compile/cop.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "base/util.h"
#include "base/zarn_types.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/mg.h"
#include "io/io.h"

extern "C" {
// One shared buffer with C linkage, overwritten by each run of Zarn_pp_tms.
struct tms ZN_timesbuf;
}

namespace {

// Broken-down time: the first nine fields of the system's record.
struct TM {
    I32 tm_sec;
    I32 tm_min;
    I32 tm_hour;
    I32 tm_mday;
    // Counts from 0 for January, so it indexes the month tables directly.
    I32 tm_mon;
    I64 tm_year;   // year minus 1900: wider than the system's field, so the
                   // earliest years of the accepted range do not overflow
    I32 tm_wday;   // 0 = Sunday
    I32 tm_yday;   // 0 .. 365
    // Positive while daylight saving applies, 0 when it does not, negative when unknown.
    I32 tm_isdst;
};


// The first index is the result of S_leap_index, the second the month from 0.
constexpr I32 days_in_month[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};
// Days of the year before each month begins: 1 March of a leap year is day 60, from row 1, column
// 2.
constexpr I32 julian_days_by_month[2][12] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};
constexpr I32 length_of_year[2] = {365, 366};
// That is 400 * 365 + 97 leap days. It is also a multiple of 7, so weekdays and leap years repeat
// exactly after one cycle.
constexpr double DAYS_PER_CYCLE = 146097.0;  // 400 Gregorian years
constexpr I64 YEARS_PER_CYCLE = 400;
// Days from 1970-01-01 to 2008-01-01: later dates start counting there.
constexpr double DAYS_TO_2008 = 13879.0;

// A year in each position of the 28-year solar cycle.
constexpr I32 zozo_years[28] = {
    2016, 2017, 2018, 2019, 2020, 2021, 2022, 2023, 2024, 2025, 2026, 2027, 2028, 2029,
    2030, 2031, 2032, 2033, 2034, 2035, 2036, 2037, 2010, 2011, 2012, 2013, 2014, 2015,
};

// The range the system's localtime converts directly.
constexpr double SYSTEM_TIME_MIN = -62167169092.0;
// This lies above TIME_UPPER_BOUND, so a time accepted by Zarn_pp_gmtime leaves the direct system
// path only at the low end.
constexpr double SYSTEM_TIME_MAX = 67768036191637200.0;
// The range gmtime and localtime accept at all.
constexpr double TIME_LOWER_BOUND = -67768100567755200.0;
constexpr double TIME_UPPER_BOUND = 67767976233316800.0;

// Fixed English names keep the scalar result the same in any locale.
constexpr const char* day_names[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Conversions of doubles to integers that C++ would leave undefined: NaN
// gives 0, values beyond the range saturate.
I64 S_to_i64(double d) {
    if (std::isnan(d)) return 0;
    // As a double this constant rounds up to 2^63, the first value that does not fit, so the test
    // has to be >= and not >.
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<I64>(d);
}
I32 S_to_i32(double d) {
    if (std::isnan(d)) return 0;
    // This limit is exact as a double; fractions above it, such as 2147483647.5, saturate as well.
    if (d >= 2147483647.0) return I32_MAX;
    if (d <= -2147483648.0) return I32_MIN;
    return static_cast<I32>(d);
}

// Leap status of a full year, with the truncating remainder.
bool S_is_leap(I64 year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }
// The same for a year counted from 1900.
int S_leap_index(I64 year_since_1900) { return S_is_leap(year_since_1900 + 1900) ? 1 : 0; }

// True for 1900 and 2100, which lose their leap day, and false for 2000, which keeps it.
bool S_is_exception_century(I64 year) { return year % 100 == 0 && year % 400 != 0; }

I64 S_cycle_offset(I64 year) {
    I64 d = year - 2000;
    // Past 2000 the shift begins one year after the century: 2100 gives 99 / 100 = 0, while 2101
    // gives 100 / 100 = 1 and so 16. The century year itself is handled in S_zozo_year.
    if (year > 2000) --d;
    return (d / 100 - d / 400) * 16;
}

// A year between 2010 and 2037 with the same weekday pattern and leap status.
I32 S_zozo_year(I64 year) {
    // Leap days dropped at centuries break the plain 28-year repetition, so the year is shifted
    // first. Year -1 has offset (-20 + 5) * 16 = -240, giving -241; the remainder -17 becomes 11,
    // which selects 2027. Both years are common and begin on a Friday.
    I64 k = year + S_cycle_offset(year);
    // 2100 alone would land on index 0, the leap year 2016. Adding 11 gives 2027, a common year
    // that also begins on a Friday.
    if (S_is_exception_century(year)) k += 11;
    // Makes the preceding year match too: 2101 would give 2033, which follows a leap year, but
    // with 17 added it gives 2022, which like 2101 begins on a Saturday after a common year.
    if (S_is_exception_century(year - 1)) k += 17;
    k %= 28;
    // The remainder of a negative year is negative and would index before the table.
    if (k < 0) k += 28;
    return zozo_years[k];
}

// Rounds the same way as fmod, whose remainder keeps the sign of the dividend, so quotient and
// remainder belong together for negative times too.
double S_trunc_toward_zero(double t) { return t >= 0 ? std::floor(t) : std::ceil(t); }

// Peels seconds, minutes and hours off the time, then walks the remaining day count into a year
// and a month, forwards from 1970 or 2008 and backwards from the end of 1969. The input must be
// whole seconds.
TM* S_gmtime64_r(const double* time, TM* out) {
    double t = *time;
    I64 sec = S_to_i64(std::fmod(t, 60));
    t = S_trunc_toward_zero(t / 60);
    I64 min = S_to_i64(std::fmod(t, 60));
    t = S_trunc_toward_zero(t / 60);
    I64 hour = S_to_i64(std::fmod(t, 24));
    double days = S_trunc_toward_zero(t / 24);

    // Times before 1970 leave negative remainders, repaired by borrowing from the next unit. The
    // order matters because a borrow can ripple: -1 becomes second 59, minute 59, hour 23 and day
    // -1, the last second of 1969.
    if (sec < 0) {
        sec += 60;
        --min;
    }
    if (min < 0) {
        min += 60;
        --hour;
    }
    if (hour < 0) {
        hour += 24;
        --days;
    }
    // Day 0 was a Thursday, hence 4. Day -5 gives -1, corrected to 6, a Saturday. This has to
    // happen before days is reduced below.
    I32 wday = S_to_i32(std::fmod(days + 4, 7));
    if (wday < 0) wday += 7;

    I64 year = 70;
    // A shortcut for recent dates: the 38 years to 2008 hold 38 * 365 + 9 leap days = 13879, so
    // the year loop need not walk them.
    if (days >= DAYS_TO_2008) {
        days -= DAYS_TO_2008;
        year = 108;
    }
    int month;
    if (days >= 0) {
        // Removing whole cycles first leaves the year loop fewer than 400 years to walk, however
        // distant the date.
        const double cycles = std::floor(days / DAYS_PER_CYCLE);
        if (cycles != 0) {
            days -= cycles * DAYS_PER_CYCLE;
            year += S_to_i64(cycles) * YEARS_PER_CYCLE;
        }
        while (days >= length_of_year[S_leap_index(year)]) {
            days -= length_of_year[S_leap_index(year)];
            ++year;
        }
        month = 0;
        // The bound of 11 keeps the index inside the table; what remains in December is the day of
        // that month.
        while (month < 11 && days >= days_in_month[S_leap_index(year)][month]) {
            days -= days_in_month[S_leap_index(year)][month];
            ++month;
        }
    } else {
        // Here days counts back from the end of the year, so -1 is 31 December 1969.
        --year;
        // The added 1 can move the start forward: day -1 gives one cycle, hence year 469 and
        // -146098 days, and the loop walks back 400 years to year 69 and day -1. Distant dates
        // step back by whole cycles instead.
        const double cycles = std::ceil(days / DAYS_PER_CYCLE + 1);
        if (cycles != 0) {
            days -= cycles * DAYS_PER_CYCLE;
            year += S_to_i64(cycles) * YEARS_PER_CYCLE;
        }
        // Strictly less, because exactly minus the year's length is its 1 January.
        while (days < -length_of_year[S_leap_index(year)]) {
            days += length_of_year[S_leap_index(year)];
            --year;
        }
        month = 11;
        while (month > 0 && days < -days_in_month[S_leap_index(year)][month]) {
            days += days_in_month[S_leap_index(year)][month];
            --month;
        }
        // Turns the backward count into a day of the month from 0: in December, -1 + 31 = 30,
        // which is stored as the 31st.
        days += days_in_month[S_leap_index(year)][month];
    }

    const I32 mday0 = S_to_i32(days);
    out->tm_year = year;
    out->tm_mon = month;
    out->tm_mday = mday0 + 1;
    // Uses the final year's leap row: 31 December 1969 is 334 + 30 = 364.
    out->tm_yday = julian_days_by_month[S_leap_index(year)][month] + mday0;
    out->tm_sec = static_cast<I32>(sec);
    out->tm_min = static_cast<I32>(min);
    out->tm_hour = static_cast<I32>(hour);
    out->tm_wday = wday;
    out->tm_isdst = 0;
    return out;
}

// Seconds since 1970 of a broken-down UTC time (used with years near 1970).
double S_timegm64(const TM* tm) {
    double days = 0;
    const I64 y = tm->tm_year;
    if (y > 70) {
        // One step per year, so the cost grows with the distance from 1970; S_localtime64_r passes
        // only years from 1970 to 2037.
        for (I64 year = 70; year < y; ++year) days += length_of_year[S_leap_index(year)];
    } else if (y < 70) {
        for (I64 year = y; year < 70; ++year) days -= length_of_year[S_leap_index(year)];
    }
    // Guards the table lookup; a month out of range counts as January.
    const int mon = tm->tm_mon >= 0 && tm->tm_mon < 12 ? tm->tm_mon : 0;
    days += julian_days_by_month[S_leap_index(y)][mon];
    // The day of the month starts at 1: 2 January 1971 is 365 + 0 + 1 = 366 days.
    days += tm->tm_mday - 1;
    return days * 86400 + tm->tm_hour * 3600.0 + tm->tm_min * 60.0 + tm->tm_sec;
}

void S_copy_little_tm_to_big_TM(const struct tm* src, TM* dst) {
    // Without a source every field becomes zero, so dst is never left unset.
    if (!src) {
        *dst = TM{};
        return;
    }
    dst->tm_sec = src->tm_sec;
    dst->tm_min = src->tm_min;
    dst->tm_hour = src->tm_hour;
    dst->tm_mday = src->tm_mday;
    dst->tm_mon = src->tm_mon;
    dst->tm_year = src->tm_year;
    dst->tm_wday = src->tm_wday;
    dst->tm_yday = src->tm_yday;
    dst->tm_isdst = src->tm_isdst;
}

struct tm* S_localtime_r(const time_t* clock, struct tm* result) {
    // localtime_r fails when the year does not fit its record; the result is then cleared and null
    // tells the caller.
    if (!localtime_r(clock, result)) {
        *result = {};
        return nullptr;
    }
    return result;
}

time_t S_to_time_t(double t) { return static_cast<time_t>(S_to_i64(t)); }

TM* S_localtime64_r(const double* time, TM* out) {
    struct tm safe{};
    // Both ends are inclusive. Inside them the system's answer is copied over unchanged.
    if (*time >= SYSTEM_TIME_MIN && *time <= SYSTEM_TIME_MAX) {
        const time_t clock = S_to_time_t(*time);
        if (!S_localtime_r(&clock, &safe)) return nullptr;
        S_copy_little_tm_to_big_TM(&safe, out);
        return out;
    }

    TM gm;
    if (!S_gmtime64_r(time, &gm)) return nullptr;
    const I64 orig_year = gm.tm_year;
    // Years 1970 to 2037 are kept. The substitute has the same leap status, so month and day stay
    // valid, 29 February included.
    if (gm.tm_year > 137 || gm.tm_year < 70) gm.tm_year = S_zozo_year(gm.tm_year + 1900) - 1900;

    // The system converts the same date and time in the substitute year, and so supplies a zone
    // offset and daylight-saving flag for it.
    const time_t clock = S_to_time_t(S_timegm64(&gm));
    if (!S_localtime_r(&clock, &safe)) return nullptr;
    S_copy_little_tm_to_big_TM(&safe, out);

    out->tm_year = orig_year;
    const int month_diff = out->tm_mon - gm.tm_mon;
    // Local and UTC dates can fall on either side of New Year. 02:00 UTC on 1 January is 21:00 on
    // 31 December five hours west: 11 - 0 = 11, so the local year is one less. A difference of -11
    // is the opposite case.
    if (month_diff == 11) --out->tm_year;
    if (month_diff == -11) ++out->tm_year;
    // The day of year follows the real year's leap status: the substitute
    // year's differs from it across a year boundary (local December 31 of a
    // common year is day 364, of a leap year day 365).
    const int mon = out->tm_mon >= 0 && out->tm_mon < 12 ? out->tm_mon : 0;
    // Must follow the year correction above, since it reads the leap status of the final local
    // year.
    out->tm_yday = julian_days_by_month[S_leap_index(out->tm_year)][mon] + out->tm_mday - 1;
    return out;
}

// ---------------------------------------------------------------- run-function helpers
inline SV* S_target() { return ZN_curpad[ZN_op->targ]; }

inline OP* S_push(SV** sp, SV* sv) {
    sp = stack_extend(sp, 1);
    *++sp = sv;
    ZN_stack_sp = sp;
    return ZN_op->next;
}

// Returns the integer in the operator's own pad target instead of a new value, storing it before
// set magic runs.
inline OP* S_push_target_iv(SV** sp, IV v) {
    SV* targ = S_target();
    Zarn_sv_setiv(targ, v);
    SvSETMAGIC(targ);
    return S_push(sp, targ);
}

inline bool S_list_wanted() { return pp_gimme_want() == G_ARRAY; }

void S_time_warning(const char* fmt, const char* opname, double when) {
    Zarn_ck_warner(packWARN(WARN_OVERFLOW), fmt, opname, when);
}

}  // namespace

// ================================================================ time and times
extern "C" OP* Zarn_pp_time(void) { return S_push_target_iv(ZN_stack_sp, static_cast<IV>(time(nullptr))); }

extern "C" OP* Zarn_pp_tms(void) {
    SV** sp = ZN_stack_sp;
    (void)times(&ZN_timesbuf);
    // The counters are in clock ticks; with 100 ticks a second, 250 becomes 2.5 seconds.
    const double tick = static_cast<double>(ZN_clocktick);
    sp = stack_extend(sp, 4);
    *++sp = Zarn_sv_2mortal(Zarn_newSVnv(static_cast<double>(ZN_timesbuf.tms_utime) / tick));
    // Scalar context gets the user time alone; a list adds system time and the two times of
    // waited-for children.
    if (S_list_wanted()) {
        *++sp = Zarn_sv_2mortal(Zarn_newSVnv(static_cast<double>(ZN_timesbuf.tms_stime) / tick));
        *++sp = Zarn_sv_2mortal(Zarn_newSVnv(static_cast<double>(ZN_timesbuf.tms_cutime) / tick));
        *++sp = Zarn_sv_2mortal(Zarn_newSVnv(static_cast<double>(ZN_timesbuf.tms_cstime) / tick));
    }
    ZN_stack_sp = sp;
    return ZN_op->next;
}

// ================================================================ gmtime and localtime
extern "C" OP* Zarn_pp_gmtime(void) {
    SV** sp = ZN_stack_sp;
    // Both operators share this function; the op type picks the converter and the name used in
    // warnings.
    const bool local = OpTYPE(ZN_op) == OP_LOCALTIME;
    const char* opname = local ? "localtime" : "gmtime";

    double when;
    // Non-zero low bits mean an operand is on the stack; without one the current time is
    // converted.
    if (ZN_op->op_private & 15) {
        SV* sv = *sp--;
        // Rounds down, not toward zero, so -0.5 becomes -1 and falls in the last second of 1969.
        // The converters rely on a whole number.
        when = std::floor(SvNV(sv));
        if (std::isnan(when)) S_time_warning("%s(%.0f) too large", opname, when);
    } else {
        when = static_cast<double>(time(nullptr));
    }

    TM tmbuf;
    TM* result = nullptr;
    // Out of range, no conversion is tried: two warnings are raised, one for the bound and one for
    // the failure, and result stays null.
    if (when < TIME_LOWER_BOUND) {
        S_time_warning("%s(%.0f) too small", opname, when);
        S_time_warning("%s(%.0f) failed", opname, when);
    } else if (when > TIME_UPPER_BOUND) {
        S_time_warning("%s(%.0f) too large", opname, when);
        S_time_warning("%s(%.0f) failed", opname, when);
    } else {
        // On success result points at the local tmbuf, so its fields must be read before this
        // function returns.
        result = local ? S_localtime64_r(&when, &tmbuf) : S_gmtime64_r(&when, &tmbuf);
        if (!result) S_time_warning("%s(%.0f) failed", opname, when);
    }

    if (!S_list_wanted()) {
        // Failure is undef in scalar context and an empty list in list context.
        if (!result) return S_push(sp, &ZN_sv_undef);
        char buf[96];
        // The names are table lookups, so an index out of range falls back to the first entry.
        const int wday = result->tm_wday >= 0 && result->tm_wday < 7 ? result->tm_wday : 0;
        const int mon = result->tm_mon >= 0 && result->tm_mon < 12 ? result->tm_mon : 0;
        // Time 0 in UTC gives "Thu Jan  1 00:00:00 1970", the day padded to two columns. The year
        // goes through a double because it can exceed the range of int.
        const int n = snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %.0f", day_names[wday],
                               month_names[mon], result->tm_mday, result->tm_hour, result->tm_min,
                               result->tm_sec, static_cast<double>(result->tm_year) + 1900.0);
        // snprintf returns the length it wanted, which may exceed the buffer, or a negative number
        // on error; the clamp keeps the length within what was written.
        const STRLEN len = n < 0 ? 0 : std::min<STRLEN>(static_cast<STRLEN>(n), sizeof buf - 1);
        return S_push(sp, Zarn_sv_2mortal(Zarn_newSVpvn(buf, len)));
    }
    if (!result) {
        ZN_stack_sp = sp;
        return ZN_op->next;
    }
    // Fields are pushed in the order of TM: month from 0 and year minus 1900, the latter as a
    // double.
    sp = stack_extend(sp, 9);
    *++sp = Zarn_sv_2mortal(Zarn_newSViv(result->tm_sec));
    *++sp = Zarn_sv_2mortal(Zarn_newSViv(result->tm_min));
    *++sp = Zarn_sv_2mortal(Zarn_newSViv(result->tm_hour));
    *++sp = Zarn_sv_2mortal(Zarn_newSViv(result->tm_mday));
    *++sp = Zarn_sv_2mortal(Zarn_newSViv(result->tm_mon));
    *++sp = Zarn_sv_2mortal(Zarn_newSVnv(static_cast<double>(result->tm_year)));
    *++sp = Zarn_sv_2mortal(Zarn_newSViv(result->tm_wday));
    *++sp = Zarn_sv_2mortal(Zarn_newSViv(result->tm_yday));
    *++sp = Zarn_sv_2mortal(Zarn_newSViv(result->tm_isdst));
    ZN_stack_sp = sp;
    return ZN_op->next;
}

// ================================================================ alarm and sleep
extern "C" OP* Zarn_pp_alarm(void) {
    SV** sp = ZN_stack_sp;
    SV* sv = *sp--;
    const unsigned seconds = static_cast<unsigned>(SvIV(sv));
    // alarm returns the seconds left on the previous alarm, or 0 if none was pending.
    const int left = static_cast<int>(alarm(seconds));
    // A remaining count above 2147483647 turns negative in the int and is reported as undef.
    if (left < 0) return S_push(sp, &ZN_sv_undef);
    return S_push_target_iv(sp, left);
}

extern "C" OP* Zarn_pp_sleep(void) {
    SV** sp = ZN_stack_sp;
    // Taken before waiting, so the result is the time that really passed, shorter than requested
    // if a signal ended the sleep early.
    const time_t start = time(nullptr);
    if (ZN_op->op_private & 15) {
        SV* sv = *sp--;
        // The popped stack is published before the process blocks, in both branches, and is read
        // again for the result.
        ZN_stack_sp = sp;
        (void)sleep(static_cast<unsigned>(SvIV(sv)));
    } else {
        // Without an operand the wait has no limit: pause returns only after a signal has been
        // caught.
        ZN_stack_sp = sp;
        (void)pause();
    }
    return S_push_target_iv(ZN_stack_sp, static_cast<IV>(time(nullptr) - start));
}
