// Broken-down time: normalisation without the time zone or the clock, and
// strftime into a buffer that grows until the text fits.
#include <cstring>
#include <ctime>

#include "base/util.h"
#include "base/util_rt.h"

namespace {

// Day counts run from a March-based year: March is month 4, January and
// February are months 14 and 15 of the year before, so a leap day is the
// last day of its counting year.
constexpr I64 DAYS_PER_YEAR = 365;
constexpr I64 DAYS_PER_QYEAR = 4 * DAYS_PER_YEAR + 1;      // 1461
constexpr I64 DAYS_PER_CENT = 25 * DAYS_PER_QYEAR - 1;     // 36524
constexpr I64 DAYS_PER_QCENT = 4 * DAYS_PER_CENT + 1;      // 146097
constexpr I64 SECS_PER_DAY = 86400;
constexpr I64 SECS_PER_HOUR = 3600;
constexpr I64 YEAR_ADJUST = 4 * 153 / 5 + 1;               // 123: 1 March starts the year
constexpr I64 JANUARY_FIRST = 14 * 153 / 5 + 1;            // 429

constexpr I64 month_days(I64 m) { return m * 153 / 5; }
constexpr I64 year_days(I64 y) { return DAYS_PER_YEAR * y + y / 4 - y / 100 + y / 400; }

}  // namespace

extern "C" void Zarn_init_tm(struct tm* ptm) { (void)ptm; }

extern "C" void Zarn_mini_mktime(struct tm* ptm) {
    // Wide arithmetic: out-of-range fields must not overflow on the way.
    I64 year = static_cast<I64>(ptm->tm_year) + 1900;
    I64 month = ptm->tm_mon;
    I64 mday = ptm->tm_mday;
    I64 jday = 0;
    if (ptm->tm_yday >= 0 && mday <= 0 && month <= 0) {
        // Only the day of the year says which day it is.
        month = 0;
        mday = 0;
        jday = 1 + static_cast<I64>(ptm->tm_yday);
    }
    // The 30.6-day month table holds for March of one year to February of
    // the next; whole years of months outside the calendar go to the year.
    if (month < 0 || month > 11) {
        I64 years = month / 12;
        month %= 12;
        if (month < 0) {
            month += 12;
            --years;
        }
        year += years;
    }
    if (month >= 2) {
        month += 2;
    } else {
        month += 14;
        --year;
    }
    I64 yearday = year_days(year) + month_days(month) + mday + jday;

    I64 secs;
    if (static_cast<unsigned>(ptm->tm_sec) <= 60) {  // a leap second stays
        secs = 0;
    } else {
        secs = ptm->tm_sec;
        ptm->tm_sec = 0;
    }
    secs += 60 * static_cast<I64>(ptm->tm_min) + SECS_PER_HOUR * static_cast<I64>(ptm->tm_hour);
    if (secs < 0) {
        if (secs % SECS_PER_DAY == 0) {
            yearday += secs / SECS_PER_DAY;
            secs = 0;
        } else {
            yearday += secs / SECS_PER_DAY - 1;
            secs = secs % SECS_PER_DAY + SECS_PER_DAY;
        }
    } else if (secs >= SECS_PER_DAY) {
        yearday += secs / SECS_PER_DAY;
        secs %= SECS_PER_DAY;
    }
    ptm->tm_hour = static_cast<int>(secs / SECS_PER_HOUR);
    secs %= SECS_PER_HOUR;
    ptm->tm_min = static_cast<int>(secs / 60);
    ptm->tm_sec = static_cast<int>(ptm->tm_sec + secs % 60);

    const I64 jd = yearday;
    yearday -= YEAR_ADJUST;
    year = (yearday / DAYS_PER_QCENT) * 400;
    yearday %= DAYS_PER_QCENT;
    const I64 odd_cent = yearday / DAYS_PER_CENT;
    year += odd_cent * 100;
    yearday %= DAYS_PER_CENT;
    year += (yearday / DAYS_PER_QYEAR) * 4;
    yearday %= DAYS_PER_QYEAR;
    const I64 odd_year = yearday / DAYS_PER_YEAR;
    year += odd_year;
    yearday %= DAYS_PER_YEAR;

    if (!yearday && (odd_cent == 4 || odd_year == 4)) {
        month = 1;  // 29 February
        yearday = 29;
    } else {
        yearday += YEAR_ADJUST;
        month = yearday * 5 / 153;
        yearday -= month_days(month);
        if (month > 13) {
            month -= 14;
            ++year;
        } else {
            month -= 2;
        }
    }
    ptm->tm_year = static_cast<int>(year - 1900);
    if (yearday) {
        ptm->tm_mday = static_cast<int>(yearday);
        ptm->tm_mon = static_cast<int>(month);
    } else {
        ptm->tm_mday = 31;
        ptm->tm_mon = static_cast<int>(month - 1);
    }

    ptm->tm_yday = static_cast<int>(jd - (year_days(year - 1) + JANUARY_FIRST));
    if (static_cast<unsigned>(ptm->tm_wday) > 6) {
        I64 wday = (jd + 6) % 7;
        if (wday < 0) wday += 7;
        ptm->tm_wday = static_cast<int>(wday);
    }
}

extern "C" char* Zarn_my_strftime(const char* fmt, int sec, int min, int hour, int mday, int mon,
                                  int year, int wday, int yday, int isdst) {
    struct tm mytm;
    memset(&mytm, 0, sizeof mytm);
    Zarn_init_tm(&mytm);
    mytm.tm_sec = sec;
    mytm.tm_min = min;
    mytm.tm_hour = hour;
    mytm.tm_mday = mday;
    mytm.tm_mon = mon;
    mytm.tm_year = year;
    mytm.tm_wday = wday;
    mytm.tm_yday = yday;
    mytm.tm_isdst = isdst;
    Zarn_mini_mktime(&mytm);

    size_t bufsize = 64;
    char* buf = static_cast<char*>(Zarn_safesysmalloc(bufsize));
    if (!buf) return nullptr;
    size_t buflen = strftime(buf, bufsize, fmt, &mytm);
    if ((buflen > 0 && buflen < bufsize) || (buflen == 0 && *fmt == '\0')) return buf;

    // Too long, or an empty result (say a locale's empty %p): grow and retry.
    const size_t fmtlen = strlen(fmt);
    bufsize = fmtlen + 64;
    for (;;) {
        char* grown = static_cast<char*>(Zarn_safesysrealloc(buf, bufsize));
        if (!grown) {
            Zarn_safesysfree(buf);
            return nullptr;
        }
        buf = grown;
        buflen = strftime(buf, bufsize, fmt, &mytm);
        if (buflen > 0 && buflen < bufsize) return buf;
        if (bufsize > fmtlen * 100) {
            Zarn_safesysfree(buf);
            return nullptr;
        }
        bufsize *= 2;
    }
}
