// Time::Piece: formatting a broken-down time with the system's strftime,
// parsing text with its strptime, normalising broken-down times without the
// local zone, and rereading the zone setting.
#include <time.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "zarn.h"
#include "xs_proxy_constants.h"

namespace {

constexpr char MODULE_FILE[] = "Piece.cpp";
constexpr char MODULE_VERSION[] = "1.15_01";
constexpr char PACKAGE[] = "Time::Piece";

// Day counts run from a March-based year: March is month 4, January and
// February are months 14 and 15 of the year before, so a leap day is the
// last day of its counting year.
constexpr I64 DAYS_PER_YEAR = 365;
constexpr I64 DAYS_PER_QYEAR = 4 * DAYS_PER_YEAR + 1;   // 1461
constexpr I64 DAYS_PER_CENT = 25 * DAYS_PER_QYEAR - 1;  // 36524
constexpr I64 DAYS_PER_QCENT = 4 * DAYS_PER_CENT + 1;   // 146097
constexpr I64 SECS_PER_DAY = 86400;
constexpr I64 SECS_PER_HOUR = 3600;
constexpr I64 YEAR_ADJUST = 4 * 153 / 5 + 1;  // 123: 1 March starts the year
constexpr I64 JANUARY_FIRST = 14 * 153 / 5 + 1;  // 429

constexpr I64 month_days(I64 month) { return month * 153 / 5; }
constexpr I64 year_days(I64 year) { return DAYS_PER_YEAR * year + year / 4 - year / 100 + year / 400; }

// The calendar day number of a broken-down date; yday stands in for month
// and day when both are unset.
I64 day_number(const struct tm& t) {
    I64 year = 1900 + static_cast<I64>(t.tm_year);
    I64 month = t.tm_mon;
    I64 mday = t.tm_mday;
    I64 jday = 0;
    if (t.tm_yday >= 0 && mday <= 0 && month <= 0) {
        month = 0;
        mday = 0;
        jday = 1 + static_cast<I64>(t.tm_yday);
    }
    if (month >= 2) {
        month += 2;
    } else {
        month += 14;
        year -= 1;
    }
    return year_days(year) + month_days(month) + mday + jday;
}

// Carries the seconds, minutes and hours into whole days; a seconds field
// of 0 to 60 is trusted as it is (60 is a leap second).
I64 carry_time_of_day(struct tm& t, I64 day) {
    I64 secs = 0;
    if (static_cast<unsigned int>(t.tm_sec) > 60) {
        secs = t.tm_sec;
        t.tm_sec = 0;
    }
    secs += 60 * static_cast<I64>(t.tm_min) + SECS_PER_HOUR * static_cast<I64>(t.tm_hour);
    if (secs < 0) {
        if (secs % SECS_PER_DAY < 0) {
            day += secs / SECS_PER_DAY - 1;
            secs -= SECS_PER_DAY * (secs / SECS_PER_DAY - 1);
        } else {
            day += secs / SECS_PER_DAY;
            secs -= SECS_PER_DAY * (secs / SECS_PER_DAY);
        }
    } else if (secs >= SECS_PER_DAY) {
        day += secs / SECS_PER_DAY;
        secs %= SECS_PER_DAY;
    }
    t.tm_hour = static_cast<int>(secs / SECS_PER_HOUR);
    secs %= SECS_PER_HOUR;
    t.tm_min = static_cast<int>(secs / 60);
    t.tm_sec = static_cast<int>(t.tm_sec + secs % 60);
    return day;
}

// Sets year, month, day of the month, day of the year and weekday from a
// day number.
void set_date(struct tm& t, I64 day) {
    const I64 jday = day;
    I64 d = day - YEAR_ADJUST;
    I64 year = (d / DAYS_PER_QCENT) * 400;
    d %= DAYS_PER_QCENT;
    const I64 odd_cent = d / DAYS_PER_CENT;
    year += 100 * odd_cent;
    d %= DAYS_PER_CENT;
    year += 4 * (d / DAYS_PER_QYEAR);
    d %= DAYS_PER_QYEAR;
    const I64 odd_year = d / DAYS_PER_YEAR;
    year += odd_year;
    d %= DAYS_PER_YEAR;
    I64 month;
    if (d == 0 && (odd_cent == 4 || odd_year == 4)) {  // 29 February
        month = 1;
        d = 29;
    } else {
        d += YEAR_ADJUST;
        month = d * 5 / 153;
        d -= month_days(month);
        if (month > 13) {
            month -= 14;
            year += 1;
        } else {
            month -= 2;
        }
    }
    t.tm_year = static_cast<int>(year - 1900);
    if (d != 0) {
        t.tm_mday = static_cast<int>(d);
        t.tm_mon = static_cast<int>(month);
    } else {
        t.tm_mday = 31;
        t.tm_mon = static_cast<int>(month - 1);
    }
    const I64 z = year - 1;
    t.tm_yday = static_cast<int>(jday - (year_days(z) + JANUARY_FIRST));
    // The weekday is always recomputed; days before the calendar's start
    // still give 0 (Sunday) to 6.
    I64 wday = (jday + 6) % 7;
    if (wday < 0) wday += 7;
    t.tm_wday = static_cast<int>(wday);
}

// Normalises a broken-down time in the calendar alone, without the local
// zone's rules; isdst is left as given.
void mini_mktime(struct tm& t) {
    const I64 day = carry_time_of_day(t, day_number(t));
    set_date(t, day);
}

// The broken-down UTC time of time 0: Thursday 1 January 1970.
struct tm epoch_tm() {
    struct tm t;
    std::memset(&t, 0, sizeof t);
    t.tm_mday = 1;
    t.tm_year = 70;
    t.tm_wday = 4;
    return t;
}

int int_argument(SV* sv) { return static_cast<int>(SvIV(sv)); }

// The text strftime makes of t; the buffer grows until the text fits, up
// to a hundred times the format's length.
SV* format_time(const char* fmt, STRLEN fmt_len, const struct tm& t) {
    char small[128];
    const std::size_t len = strftime(small, sizeof small, fmt, &t);
    if ((len > 0 && len < sizeof small) || (len == 0 && fmt_len == 0)) return Zarn_newSVpvn(small, len);
    std::size_t size = fmt_len + sizeof small;
    for (;;) {
        std::unique_ptr<char[]> buffer(new char[size]);
        const std::size_t got = strftime(buffer.get(), size, fmt, &t);
        if (got > 0 && got < size) return Zarn_newSVpvn(buffer.get(), got);
        if (size > 100 * fmt_len) break;
        size *= 2;
    }
    return Zarn_newSVpvn("", 0);
}

void XS_Time__Piece__strftime(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items < 7 || args.items > 10)
        Zarn_croak_xs_usage(cv, "fmt, sec, min, hour, mday, mon, year, wday = -1, yday = -1, isdst = -1");
    STRLEN fmt_len = 0;
    const char* fmt = SvPV(args[0], fmt_len);
    struct tm t;
    std::memset(&t, 0, sizeof t);
    Zarn_init_tm(&t);
    t.tm_sec = int_argument(args[1]);
    t.tm_min = int_argument(args[2]);
    t.tm_hour = int_argument(args[3]);
    t.tm_mday = int_argument(args[4]);
    t.tm_mon = int_argument(args[5]);
    t.tm_year = int_argument(args[6]);
    t.tm_wday = args.items > 7 ? int_argument(args[7]) : -1;
    t.tm_yday = args.items > 8 ? int_argument(args[8]) : -1;
    t.tm_isdst = args.items > 9 ? int_argument(args[9]) : -1;
    mini_mktime(t);
    xs_return_one(args, Zarn_sv_2mortal(format_time(fmt, fmt_len, t)));
}

// The eleven values of a normalised time: the nine fields, then epoch and
// the local-time flag, which stay 0 here.
void return_fields(const XsArgs& args, const struct tm& t) {
    const IV values[11] = {t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon, t.tm_year,
                           t.tm_wday, t.tm_yday, 0, 0, 0};
    XsResults out(args);
    for (IV value : values) out.push(Zarn_sv_2mortal(Zarn_newSViv(value)));
    out.done();
}

void XS_Time__Piece__strptime(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items != 2) Zarn_croak_xs_usage(cv, "string, format");
    STRLEN len = 0;
    const char* text = SvPV(args[0], len);
    const char* format = SvPV(args[1], len);
    struct tm t = epoch_tm();
    const char* rest = strptime(text, format, &t);
    if (!rest) Zarn_croak("Error parsing time");
    if (*rest) Zarn_warn("garbage at end of string in strptime: %s", rest);
    mini_mktime(t);
    return_fields(args, t);
}

void XS_Time__Piece__mini_mktime(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items != 6) Zarn_croak_xs_usage(cv, "sec, min, hour, mday, mon, year");
    struct tm t = epoch_tm();
    t.tm_sec = int_argument(args[0]);
    t.tm_min = int_argument(args[1]);
    t.tm_hour = int_argument(args[2]);
    t.tm_mday = int_argument(args[3]);
    t.tm_mon = int_argument(args[4]);
    t.tm_year = int_argument(args[5]);
    mini_mktime(t);
    return_fields(args, t);
}

void XS_Time__Piece__tzset(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items != 0) Zarn_croak_xs_usage(cv, "");
    xs_my_tzset();
    xs_return_empty(args);
}

constexpr XsSub SUBS[] = {
    {"Time::Piece::_strftime", XS_Time__Piece__strftime, "$$$$$$$;$$$"},
    {"Time::Piece::_tzset", XS_Time__Piece__tzset, ""},
    {"Time::Piece::_strptime", XS_Time__Piece__strptime, "$$"},
    {"Time::Piece::_mini_mktime", XS_Time__Piece__mini_mktime, "$$$$$$"},
};

}  // namespace

extern "C" void boot_Time__Piece(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install(SUBS, MODULE_FILE);
    xs_boot_end(args);
}
