// Processor and process times, calendar conversions, formatting and the
// time-zone settings.
#include <sys/times.h>
#include <time.h>

#include "posix_internal.h"

namespace posix {
namespace {

// A broken-down time from the arguments from `first` on; the optional
// week day, year day and daylight flag take the defaults given.
struct tm tm_args(const XsArgs& args, I32 first, int wday, int yday, int isdst) {
    struct tm record;
    std::memset(&record, 0, sizeof record);
    Zarn_init_tm(&record);
    // The order here is the argument order of the subs. Values are stored unadjusted, so months
    // count from 0 and years from 1900: (0, 0, 0, 1, 0, 100) is 1 January 2000.
    int* fields[] = {&record.tm_sec,  &record.tm_min,  &record.tm_hour,
                     &record.tm_mday, &record.tm_mon,  &record.tm_year,
                     &record.tm_wday, &record.tm_yday, &record.tm_isdst};
    // Set before the loop, so that an argument that was passed replaces its default.
    record.tm_wday = wday;
    record.tm_yday = yday;
    record.tm_isdst = isdst;
    // Stops at nine fields or at the last argument. For strftime, where first is 1, seven
    // arguments fill seconds to year and leave the last three at their defaults.
    for (I32 i = 0; i < 9 && first + i < args.items; ++i) *fields[i] = int_arg(args[first + i]);
    return record;
}

time_t time_arg(SV* sv) { return nv_to<time_t>(nv_arg(sv)); }

}  // namespace

void XS_POSIX_asctime(CV*) {
    const XsArgs args = xs_begin();
    // asctime_r does not work out the week day from the date, so an omitted one prints as Sunday.
    struct tm record = tm_args(args, 0, 0, 0, -1);
    char text[64];
    xs_return_one(args, pv_result(asctime_r(&record, text)));
}

void XS_POSIX_clock(CV*) {
    const XsArgs args = xs_begin();
    // Counts in units of CLOCKS_PER_SEC, unlike the ticks that times returns.
    xs_return_one(args, iv_result(static_cast<IV>(::clock())));
}

void XS_POSIX_ctime(CV*) {
    const XsArgs args = xs_begin();
    const time_t when = time_arg(args[0]);
    char text[64];
    xs_return_one(args, pv_result(ctime_r(&when, text)));
}

void XS_POSIX_times(CV*) {
    const XsArgs args = xs_begin();
    struct tms ticks = {};
    // The elapsed value counts from an arbitrary point, so only the difference between two calls
    // has a meaning.
    const clock_t elapsed = ::times(&ticks);
    XsResults out(args);
    for (clock_t value : {elapsed, ticks.tms_utime, ticks.tms_stime, ticks.tms_cutime,
                          ticks.tms_cstime})
        out.push(Zarn_sv_2mortal(Zarn_newSViv(static_cast<IV>(value))));
    out.done();
}

void XS_POSIX_difftime(CV*) {
    const XsArgs args = xs_begin();
    const time_t time1 = time_arg(args[0]);
    const time_t time2 = time_arg(args[1]);
    xs_return_one(args, nv_result(::difftime(time1, time2)));
}

void XS_POSIX_mktime(CV*) {
    const XsArgs args = xs_begin();
    // mktime normalises this local record, so the caller's values stay as they were. The -1 lets
    // the library decide whether daylight time applies.
    struct tm record = tm_args(args, 0, 0, 0, -1);
    xs_return_one(args, syscall_result(static_cast<IV>(::mktime(&record))));
}

void XS_POSIX_strftime(CV*) {
    const XsArgs args = xs_begin();
    const struct tm record = tm_args(args, 1, -1, -1, -1);
    SV* fmt = args[0];
    // Fetched after the other arguments are converted, so no conversion runs between taking this
    // pointer and using it.
    const char* format = str_arg(fmt);
    char* text = Zarn_my_strftime(format, record.tm_sec, record.tm_min, record.tm_hour,
                                  record.tm_mday, record.tm_mon, record.tm_year, record.tm_wday,
                                  record.tm_yday, record.tm_isdst);
    if (!text) {
        // Without formatted text, the format argument itself is the result.
        xs_return_one(args, fmt);
        return;
    }
    SV* result = Zarn_sv_newmortal();
    // The result takes over the buffer, which is why it is not freed here.
    Zarn_sv_usepvn_flags(result, text, std::strlen(text), SV_HAS_TRAILING_NUL);
    if (SvUTF8(fmt)) SvUTF8_on(result);
    xs_return_one(args, result);
}

void XS_POSIX_tzset(CV*) {
    const XsArgs args = xs_begin();
    my_tzset();
    xs_return_empty(args);
}

void XS_POSIX_tzname(CV*) {
    const XsArgs args = xs_begin();
    XsResults out(args);
    // Standard name first, daylight name second. A null name is pushed as an undefined value, so
    // the list keeps two elements.
    for (const char* name : {::tzname[0], ::tzname[1]})
        out.push(name ? Zarn_sv_2mortal(Zarn_newSVpv(name, 0)) : Zarn_sv_newmortal());
    out.done();
}

}  // namespace posix
