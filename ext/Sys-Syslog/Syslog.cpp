// Sys::Syslog: thin wrappers over the system log (openlog, syslog,
// setlogmask, closelog), the priority-mask helpers and the log constants,
// installed at boot as proxy constants of %Sys::Syslog::.
#include <syslog.h>

#include <cstdint>

#include "zarn.h"
#include "xs_proxy_constants.h"

namespace {

constexpr char MODULE_FILE[] = "Syslog.cpp";
constexpr char MODULE_VERSION[] = "0.27";
constexpr char PACKAGE[] = "Sys::Syslog";

#include "constants.inc"

// The identity handed to openlog, which keeps only a pointer to the text:
// this copy lives until closelog_xs.
SV* ident_svptr = nullptr;

void release_ident() {
    if (ident_svptr) SvREFCNT_dec(ident_svptr);
    ident_svptr = nullptr;
}

// 1 shifted left by a count taken modulo 32, as a C int.
IV shifted_one(IV count) {
    const std::uint32_t bit = std::uint32_t{1} << (static_cast<std::uint64_t>(count) & 31);
    return static_cast<std::int32_t>(bit);
}

void XS_Sys__Syslog_constant(CV*) { xs_proxy_constant_reply(PACKAGE); }

// LOG_FAC(p), LOG_PRI(p), LOG_MAKEPRI(fac, pri): the system's macros where
// it has them, else the reason.
void XS_Sys__Syslog_LOG_FAC(CV*) {
    const XsArgs args = xs_begin();
#ifdef LOG_FAC
    xs_return_one(args, Zarn_sv_2mortal(Zarn_newSViv(LOG_FAC(static_cast<int>(SvIV(args[0]))))));
#else
    Zarn_croak("Your vendor has not defined the Sys::Syslog macro LOG_FAC");
#endif
}

void XS_Sys__Syslog_LOG_PRI(CV*) {
    const XsArgs args = xs_begin();
#ifdef LOG_PRI
    xs_return_one(args, Zarn_sv_2mortal(Zarn_newSViv(LOG_PRI(static_cast<int>(SvIV(args[0]))))));
#else
    Zarn_croak("Your vendor has not defined the Sys::Syslog macro LOG_PRI");
#endif
}

void XS_Sys__Syslog_LOG_MAKEPRI(CV*) {
    const XsArgs args = xs_begin();
#ifdef LOG_MAKEPRI
    const int fac = static_cast<int>(SvIV(args[0]));
    const int pri = static_cast<int>(SvIV(args[1]));
    xs_return_one(args, Zarn_sv_2mortal(Zarn_newSViv(LOG_MAKEPRI(fac, pri))));
#else
    Zarn_croak("Your vendor has not defined the Sys::Syslog macro LOG_MAKEPRI");
#endif
}

// LOG_MASK(pri): the mask bit of one priority.
void XS_Sys__Syslog_LOG_MASK(CV*) {
    const XsArgs args = xs_begin();
    xs_return_one(args, Zarn_sv_2mortal(Zarn_newSViv(shifted_one(SvIV(args[0])))));
}

// LOG_UPTO(pri): the mask of every priority up to pri.
void XS_Sys__Syslog_LOG_UPTO(CV*) {
    const XsArgs args = xs_begin();
    const IV pri = SvIV(args[0]);
    const IV next = static_cast<IV>(static_cast<std::uint64_t>(pri) + 1);
    const std::int32_t mask = static_cast<std::int32_t>(static_cast<std::uint32_t>(shifted_one(next)) - 1);
    xs_return_one(args, Zarn_sv_2mortal(Zarn_newSViv(mask)));
}

void XS_Sys__Syslog_openlog_xs(CV*) {
    const XsArgs args = xs_begin();
    const int option = static_cast<int>(SvIV(args[1]));
    const int facility = static_cast<int>(SvIV(args[2]));
    SV* kept = Zarn_newSVsv(args[0]);
    STRLEN len = 0;
    const char* text = SvPV(kept, len);
    openlog(text, option, facility);
    release_ident();
    ident_svptr = kept;
    xs_return_empty(args);
}

// syslog_xs(priority, message): the message is never read as a format.
void XS_Sys__Syslog_syslog_xs(CV*) {
    const XsArgs args = xs_begin();
    const int priority = static_cast<int>(SvIV(args[0]));
    STRLEN len = 0;
    const char* message = SvPV(args[1], len);
    syslog(priority, "%s", message);
    xs_return_empty(args);
}

void XS_Sys__Syslog_setlogmask_xs(CV*) {
    const XsArgs args = xs_begin();
    const int previous = setlogmask(static_cast<int>(SvIV(args[0])));
    xs_return_one(args, Zarn_sv_2mortal(Zarn_newSViv(previous)));
}

void XS_Sys__Syslog_closelog_xs(CV*) {
    const XsArgs args = xs_begin();
    closelog();
    release_ident();
    xs_return_empty(args);
}

constexpr XsSub SUBS[] = {
    {"Sys::Syslog::constant", XS_Sys__Syslog_constant, nullptr, {1, 1, "sv"}},
    {"Sys::Syslog::LOG_FAC", XS_Sys__Syslog_LOG_FAC, nullptr, {1, 1, "p"}},
    {"Sys::Syslog::LOG_PRI", XS_Sys__Syslog_LOG_PRI, nullptr, {1, 1, "p"}},
    {"Sys::Syslog::LOG_MAKEPRI", XS_Sys__Syslog_LOG_MAKEPRI, nullptr, {2, 2, "fac, pri"}},
    {"Sys::Syslog::LOG_MASK", XS_Sys__Syslog_LOG_MASK, nullptr, {1, 1, "pri"}},
    {"Sys::Syslog::LOG_UPTO", XS_Sys__Syslog_LOG_UPTO, nullptr, {1, 1, "pri"}},
    {"Sys::Syslog::openlog_xs", XS_Sys__Syslog_openlog_xs, nullptr, {3, 3, "ident, option, facility"}},
    {"Sys::Syslog::syslog_xs", XS_Sys__Syslog_syslog_xs, nullptr, {2, 2, "priority, message"}},
    {"Sys::Syslog::setlogmask_xs", XS_Sys__Syslog_setlogmask_xs, nullptr, {1, 1, "mask"}},
    {"Sys::Syslog::closelog_xs", XS_Sys__Syslog_closelog_xs, nullptr, {0, 0, ""}},
};

// The path of the system log's socket, a string constant.
void install_path_log() {
    HV* stash = Zarn_gv_stashpvn(PACKAGE, sizeof PACKAGE - 1, GV_ADD);
    xs_constant_add_symbol(stash, PACKAGE, "_PATH_LOG", 9, Zarn_newSVpv(_PATH_LOG, 0));
}

}  // namespace

extern "C" void boot_Sys__Syslog(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<SUBS>(MODULE_FILE);
    install_path_log();
    xs_install_proxy_constants(PACKAGE, IV_ROWS, MISSING_ROWS);
    xs_boot_end(args);
}
