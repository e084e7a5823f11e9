// POSIX: the system library's POSIX interface for scripts.  The boot
// function registers the native subs in their fixed order, installs the
// platform's constants as proxy constants (with the fifteen computed when
// the module loads) and declares the names this platform lacks.
#include <errno.h>
#include <fcntl.h>
#include <float.h>
#include <limits.h>
#include <locale.h>
#include <netdb.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "posix_internal.h"
#include "xs_proxy_constants.h"

namespace {

constexpr char MODULE_FILE[] = "POSIX.cpp";
constexpr char MODULE_VERSION[] = "1.19";
constexpr char PACKAGE[] = "POSIX";

#include "constants.inc"

// constant(sv): why the name is not available as a constant.
void XS_POSIX_constant(CV* cv) { xs_proxy_constant_reply(cv, PACKAGE); }

using namespace posix;

// The registration order is part of the module's interface.
const XsSub SUBS[] = {
    {"POSIX::SigSet::new", XS_POSIX__SigSet_new},
    {"POSIX::SigSet::DESTROY", XS_POSIX__SigSet_DESTROY},
    {"POSIX::SigSet::addset", XS_POSIX__SigSet_addset},
    {"POSIX::SigSet::delset", XS_POSIX__SigSet_delset},
    {"POSIX::SigSet::emptyset", XS_POSIX__SigSet_emptyset},
    {"POSIX::SigSet::fillset", XS_POSIX__SigSet_fillset},
    {"POSIX::SigSet::ismember", XS_POSIX__SigSet_ismember},
    {"POSIX::Termios::new", XS_POSIX__Termios_new},
    {"POSIX::Termios::DESTROY", XS_POSIX__Termios_DESTROY},
    {"POSIX::Termios::getattr", XS_POSIX__Termios_getattr},
    {"POSIX::Termios::setattr", XS_POSIX__Termios_setattr},
    {"POSIX::Termios::getispeed", XS_POSIX__Termios_getispeed},
    {"POSIX::Termios::getospeed", XS_POSIX__Termios_getospeed},
    {"POSIX::Termios::getiflag", XS_POSIX__Termios_getiflag},
    {"POSIX::Termios::getoflag", XS_POSIX__Termios_getoflag},
    {"POSIX::Termios::getcflag", XS_POSIX__Termios_getcflag},
    {"POSIX::Termios::getlflag", XS_POSIX__Termios_getlflag},
    {"POSIX::Termios::getcc", XS_POSIX__Termios_getcc},
    {"POSIX::Termios::setispeed", XS_POSIX__Termios_setispeed},
    {"POSIX::Termios::setospeed", XS_POSIX__Termios_setospeed},
    {"POSIX::Termios::setiflag", XS_POSIX__Termios_setiflag},
    {"POSIX::Termios::setoflag", XS_POSIX__Termios_setoflag},
    {"POSIX::Termios::setcflag", XS_POSIX__Termios_setcflag},
    {"POSIX::Termios::setlflag", XS_POSIX__Termios_setlflag},
    {"POSIX::Termios::setcc", XS_POSIX__Termios_setcc},
    {"POSIX::constant", XS_POSIX_constant},
    // One function decodes all six wait-status names; the alias picks the part.
    {"POSIX::WIFSIGNALED", XS_POSIX_WEXITSTATUS, nullptr, 2},
    {"POSIX::WIFSTOPPED", XS_POSIX_WEXITSTATUS, nullptr, 3},
    {"POSIX::WIFEXITED", XS_POSIX_WEXITSTATUS, nullptr, 1},
    {"POSIX::WEXITSTATUS", XS_POSIX_WEXITSTATUS, nullptr, 0},
    {"POSIX::WTERMSIG", XS_POSIX_WEXITSTATUS, nullptr, 5},
    {"POSIX::WSTOPSIG", XS_POSIX_WEXITSTATUS, nullptr, 4},
    {"POSIX::isalnum", XS_POSIX_isalnum},
    {"POSIX::isalpha", XS_POSIX_isalpha},
    {"POSIX::iscntrl", XS_POSIX_iscntrl},
    {"POSIX::isdigit", XS_POSIX_isdigit},
    {"POSIX::isgraph", XS_POSIX_isgraph},
    {"POSIX::islower", XS_POSIX_islower},
    {"POSIX::isprint", XS_POSIX_isprint},
    {"POSIX::ispunct", XS_POSIX_ispunct},
    {"POSIX::isspace", XS_POSIX_isspace},
    {"POSIX::isupper", XS_POSIX_isupper},
    {"POSIX::isxdigit", XS_POSIX_isxdigit},
    {"POSIX::open", XS_POSIX_open},
    {"POSIX::localeconv", XS_POSIX_localeconv},
    {"POSIX::setlocale", XS_POSIX_setlocale},
    {"POSIX::acos", XS_POSIX_acos},
    {"POSIX::asin", XS_POSIX_asin},
    {"POSIX::atan", XS_POSIX_atan},
    {"POSIX::ceil", XS_POSIX_ceil},
    {"POSIX::cosh", XS_POSIX_cosh},
    {"POSIX::floor", XS_POSIX_floor},
    {"POSIX::fmod", XS_POSIX_fmod},
    {"POSIX::frexp", XS_POSIX_frexp},
    {"POSIX::ldexp", XS_POSIX_ldexp},
    {"POSIX::log10", XS_POSIX_log10},
    {"POSIX::modf", XS_POSIX_modf},
    {"POSIX::sinh", XS_POSIX_sinh},
    {"POSIX::tan", XS_POSIX_tan},
    {"POSIX::tanh", XS_POSIX_tanh},
    {"POSIX::sigaction", XS_POSIX_sigaction},
    {"POSIX::sigpending", XS_POSIX_sigpending},
    {"POSIX::sigprocmask", XS_POSIX_sigprocmask},
    {"POSIX::sigsuspend", XS_POSIX_sigsuspend},
    {"POSIX::_exit", XS_POSIX__exit},
    {"POSIX::close", XS_POSIX_close},
    {"POSIX::dup", XS_POSIX_dup},
    {"POSIX::dup2", XS_POSIX_dup2},
    {"POSIX::lseek", XS_POSIX_lseek},
    {"POSIX::nice", XS_POSIX_nice},
    {"POSIX::pipe", XS_POSIX_pipe},
    {"POSIX::read", XS_POSIX_read},
    {"POSIX::setpgid", XS_POSIX_setpgid},
    {"POSIX::setsid", XS_POSIX_setsid},
    {"POSIX::tcgetpgrp", XS_POSIX_tcgetpgrp},
    {"POSIX::tcsetpgrp", XS_POSIX_tcsetpgrp},
    {"POSIX::uname", XS_POSIX_uname},
    {"POSIX::write", XS_POSIX_write},
    {"POSIX::tmpnam", XS_POSIX_tmpnam},
    {"POSIX::abort", XS_POSIX_abort},
    {"POSIX::mblen", XS_POSIX_mblen},
    {"POSIX::mbstowcs", XS_POSIX_mbstowcs},
    {"POSIX::mbtowc", XS_POSIX_mbtowc},
    {"POSIX::wcstombs", XS_POSIX_wcstombs},
    {"POSIX::wctomb", XS_POSIX_wctomb},
    {"POSIX::strcoll", XS_POSIX_strcoll},
    {"POSIX::strtod", XS_POSIX_strtod},
    {"POSIX::strtol", XS_POSIX_strtol},
    {"POSIX::strtoul", XS_POSIX_strtoul},
    {"POSIX::strxfrm", XS_POSIX_strxfrm},
    {"POSIX::mkfifo", XS_POSIX_mkfifo},
    {"POSIX::tcdrain", XS_POSIX_tcdrain},
    {"POSIX::tcflow", XS_POSIX_tcflow},
    {"POSIX::tcflush", XS_POSIX_tcflush},
    {"POSIX::tcsendbreak", XS_POSIX_tcsendbreak},
    {"POSIX::asctime", XS_POSIX_asctime},
    {"POSIX::clock", XS_POSIX_clock},
    {"POSIX::ctime", XS_POSIX_ctime},
    {"POSIX::times", XS_POSIX_times},
    {"POSIX::difftime", XS_POSIX_difftime},
    {"POSIX::mktime", XS_POSIX_mktime},
    {"POSIX::strftime", XS_POSIX_strftime},
    {"POSIX::tzset", XS_POSIX_tzset},
    {"POSIX::tzname", XS_POSIX_tzname},
    {"POSIX::access", XS_POSIX_access},
    {"POSIX::ctermid", XS_POSIX_ctermid},
    {"POSIX::cuserid", XS_POSIX_cuserid},
    {"POSIX::fpathconf", XS_POSIX_fpathconf},
    {"POSIX::pathconf", XS_POSIX_pathconf},
    {"POSIX::pause", XS_POSIX_pause},
    {"POSIX::setgid", XS_POSIX_setgid},
    {"POSIX::setuid", XS_POSIX_setuid},
    {"POSIX::sysconf", XS_POSIX_sysconf},
    {"POSIX::ttyname", XS_POSIX_ttyname},
    {"POSIX::getcwd", XS_POSIX_getcwd},
    {"POSIX::lchown", XS_POSIX_lchown},
};
static_assert(sizeof SUBS / sizeof SUBS[0] == 116, "the catalogue has 116 names");

// Functions of the script half whose answer only the system library has.
const XsSub SCRIPT_HALF_SUBS[] = {
    {"POSIX::strerror", XS_POSIX_strerror},
};

void add_iv(HV* stash, const char* name, IV value) {
    xs_constant_add_symbol(stash, PACKAGE, name, static_cast<I32>(std::strlen(name)),
                           Zarn_newSViv(value));
}

void add_nv(HV* stash, const char* name, NV value) {
    xs_constant_add_symbol(stash, PACKAGE, name, static_cast<I32>(std::strlen(name)),
                           Zarn_newSVnv(value));
}

// The constants whose values the system library gives only at run time.
void install_computed_constants(HV* stash) {
    add_iv(stash, "CLK_TCK", sysconf(_SC_CLK_TCK));
    add_iv(stash, "MB_CUR_MAX", static_cast<IV>(MB_CUR_MAX));
    add_iv(stash, "SIG_DFL", 0);
    add_iv(stash, "SIG_ERR", -1);
    add_iv(stash, "SIG_IGN", 1);
    add_nv(stash, "FLT_ROUNDS", static_cast<NV>(FLT_ROUNDS));
    add_nv(stash, "HUGE_VAL", HUGE_VAL);
    add_nv(stash, "DBL_MAX", DBL_MAX);
    add_nv(stash, "FLT_MAX", static_cast<NV>(FLT_MAX));
    add_nv(stash, "DBL_EPSILON", DBL_EPSILON);
    add_nv(stash, "DBL_MIN", DBL_MIN);
    add_nv(stash, "FLT_EPSILON", static_cast<NV>(FLT_EPSILON));
    add_nv(stash, "FLT_MIN", static_cast<NV>(FLT_MIN));
    // This system library reports the real-time signal range through the
    // SIGRTMAX and SIGRTMIN macros, not through sysconf.
    add_iv(stash, "SIGRTMAX", static_cast<int>(SIGRTMAX));
    add_iv(stash, "SIGRTMIN", static_cast<int>(SIGRTMIN));
}

}  // namespace

namespace posix {

void destroy_record(CV* cv, const char* sub, const char* param, const char* cls) {
    const XsArgs args = xs_begin();
    if (args.items != 1) Zarn_croak_xs_usage(cv, param);
    SV* arg = args[0];
    if (!SvROK(arg)) Zarn_croak("%s: %s is not a reference", sub, param);
    if (!Zarn_sv_derived_from(arg, cls)) Zarn_croak("%s: %s is not of type %s", sub, param, cls);
    SV* holder = SvRV(arg);
    void* record = reinterpret_cast<void*>(static_cast<intptr_t>(SvIV(holder)));
    if (record && !SvREADONLY(holder)) {
        Zarn_safesysfree(record);
        Zarn_sv_setiv(holder, 0);
    }
    xs_return_empty(args);
}

void my_tzset() { xs_my_tzset(); }

}  // namespace posix

extern "C" void boot_POSIX(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install(SUBS, MODULE_FILE);
    xs_install(SCRIPT_HALF_SUBS, MODULE_FILE);
    XsConstantTables tables;
    tables.iv = IV_ROWS;
    tables.nv = NV_ROWS;
    tables.uv = UV_ROWS;
    tables.yes = YES_ROWS;
    tables.missing = MISSING_ROWS;
    HV* stash = xs_install_constant_tables(PACKAGE, tables);
    install_computed_constants(stash);
    ++ZN_sub_generation;
    xs_boot_end(args);
}
