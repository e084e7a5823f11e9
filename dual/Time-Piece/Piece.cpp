// Time::Piece: formatting a broken-down time with the system's strftime,
// parsing text with its strptime, normalising broken-down times without the
// local zone, and rereading the zone setting.
#include <time.h>

#include <cstring>

#include "zarn.h"
#include "xs_proxy_constants.h"

namespace {

constexpr char MODULE_FILE[] = "Piece.cpp";
constexpr char MODULE_VERSION[] = "1.15_01";
constexpr char PACKAGE[] = "Time::Piece";

// Normalises a broken-down time in the calendar alone, without the local
// zone's rules; the weekday is always recomputed, isdst is left as given.
void mini_mktime(struct tm& t) {
    t.tm_wday = -1;
    Zarn_mini_mktime(&t);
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

void XS_Time__Piece__strftime(CV*) {
    const XsArgs args = xs_begin();
    STRLEN fmt_len = 0;
    const char* fmt = SvPV(args[0], fmt_len);
    // The weekday is recomputed from the date, whatever the caller gave.
    char* text = Zarn_my_strftime(fmt, int_argument(args[1]), int_argument(args[2]), int_argument(args[3]),
                                  int_argument(args[4]), int_argument(args[5]), int_argument(args[6]), -1,
                                  args.items > 8 ? int_argument(args[8]) : -1,
                                  args.items > 9 ? int_argument(args[9]) : -1);
    SV* result = text ? Zarn_newSVpv(text, 0) : Zarn_newSVpvn("", 0);
    Zarn_safesysfree(text);
    xs_return_one(args, Zarn_sv_2mortal(result));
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

// A zone offset that %z parsed (east of UTC positive) turns the time read
// into UTC: the offset comes off the minutes (and any odd seconds off the
// seconds, so that a leap second stays one); normalising carries the rest.
// Without a %z the offset of time 0 in UTC, 0, stays.
void apply_zone_offset(struct tm& t) {
    const long offset = t.tm_gmtoff;
    t.tm_min -= static_cast<int>(offset / 60);
    t.tm_sec -= static_cast<int>(offset % 60);
    t.tm_gmtoff = 0;
}

void XS_Time__Piece__strptime(CV*) {
    const XsArgs args = xs_begin();
    STRLEN len = 0;
    const char* text = SvPV(args[0], len);
    const char* format = SvPV(args[1], len);
    struct tm t = epoch_tm();
    const char* rest = strptime(text, format, &t);
    if (!rest) Zarn_croak("Error parsing time");
    if (*rest) Zarn_warn("garbage at end of string in strptime: %s", rest);
    apply_zone_offset(t);
    mini_mktime(t);
    return_fields(args, t);
}

void XS_Time__Piece__mini_mktime(CV*) {
    const XsArgs args = xs_begin();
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

void XS_Time__Piece__tzset(CV*) {
    const XsArgs args = xs_begin();
    xs_my_tzset();
    xs_return_empty(args);
}

constexpr XsSub SUBS[] = {
    {"Time::Piece::_strftime", XS_Time__Piece__strftime, "$$$$$$$;$$$",
     {7, 10, "fmt, sec, min, hour, mday, mon, year, wday = -1, yday = -1, isdst = -1"}},
    {"Time::Piece::_tzset", XS_Time__Piece__tzset, "", {0, 0, ""}},
    {"Time::Piece::_strptime", XS_Time__Piece__strptime, "$$", {2, 2, "string, format"}},
    {"Time::Piece::_mini_mktime", XS_Time__Piece__mini_mktime, "$$$$$$", {6, 6, "sec, min, hour, mday, mon, year"}},
};

}  // namespace

extern "C" void boot_Time__Piece(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<SUBS>(MODULE_FILE);
    xs_boot_end(args);
}
