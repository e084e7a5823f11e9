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

// Loads the native half of the POSIX module into the interpreter. Two compile-time tables pair
// script-visible names with C++ functions, argument limits and usage text; boot_POSIX installs
// them, then fills the package's stash with constants, first from prepared row tables and then
// from values worked out while loading. Object records also end their life here: destroy_record
// frees what new_record_object allocated, and shares with record_arg the convention that a stored
// address of zero means no record. The boot steps depend on their order, because the computed
// constants go into the stash that the table install returns.
constexpr char MODULE_FILE[] = "POSIX.cpp";
constexpr char MODULE_VERSION[] = "1.19";
// The sub tables below spell out their "POSIX::" prefix by hand, so a change here would move the
// constants and the constant() reply to another package but leave the subs where they are.
constexpr char PACKAGE[] = "POSIX";

#include "constants.inc"

// constant(sv): why the name is not available as a constant.
void XS_POSIX_constant(CV*) { xs_proxy_constant_reply(PACKAGE); }

using namespace posix;

// The registration order is part of the module's interface.
constexpr XsSub SUBS[] = {
    {"POSIX::SigSet::new", XS_POSIX__SigSet_new},
    {"POSIX::SigSet::DESTROY", XS_POSIX__SigSet_DESTROY, nullptr, {1, 1, "sigset"}},
    {"POSIX::SigSet::addset", XS_POSIX__SigSet_addset, nullptr, {2, 2, "sigset, sig"}},
    {"POSIX::SigSet::delset", XS_POSIX__SigSet_delset, nullptr, {2, 2, "sigset, sig"}},
    {"POSIX::SigSet::emptyset", XS_POSIX__SigSet_emptyset, nullptr, {1, 1, "sigset"}},
    {"POSIX::SigSet::fillset", XS_POSIX__SigSet_fillset, nullptr, {1, 1, "sigset"}},
    {"POSIX::SigSet::ismember", XS_POSIX__SigSet_ismember, nullptr, {2, 2, "sigset, sig"}},
    {"POSIX::Termios::new", XS_POSIX__Termios_new},
    {"POSIX::Termios::DESTROY", XS_POSIX__Termios_DESTROY, nullptr, {1, 1, "termios_ref"}},
    {"POSIX::Termios::getattr", XS_POSIX__Termios_getattr, nullptr, {1, 2, "termios_ref, fd = 0"}},
    {"POSIX::Termios::setattr", XS_POSIX__Termios_setattr, nullptr,
     {1, 3, "termios_ref, fd = 0, optional_actions = 0"}},
    {"POSIX::Termios::getispeed", XS_POSIX__Termios_getispeed, nullptr, {1, 1, "termios_ref"}},
    {"POSIX::Termios::getospeed", XS_POSIX__Termios_getospeed, nullptr, {1, 1, "termios_ref"}},
    {"POSIX::Termios::getiflag", XS_POSIX__Termios_getiflag, nullptr, {1, 1, "termios_ref"}},
    {"POSIX::Termios::getoflag", XS_POSIX__Termios_getoflag, nullptr, {1, 1, "termios_ref"}},
    {"POSIX::Termios::getcflag", XS_POSIX__Termios_getcflag, nullptr, {1, 1, "termios_ref"}},
    {"POSIX::Termios::getlflag", XS_POSIX__Termios_getlflag, nullptr, {1, 1, "termios_ref"}},
    {"POSIX::Termios::getcc", XS_POSIX__Termios_getcc, nullptr, {2, 2, "termios_ref, ccix"}},
    {"POSIX::Termios::setispeed", XS_POSIX__Termios_setispeed, nullptr, {2, 2, "termios_ref, speed"}},
    {"POSIX::Termios::setospeed", XS_POSIX__Termios_setospeed, nullptr, {2, 2, "termios_ref, speed"}},
    {"POSIX::Termios::setiflag", XS_POSIX__Termios_setiflag, nullptr, {2, 2, "termios_ref, iflag"}},
    {"POSIX::Termios::setoflag", XS_POSIX__Termios_setoflag, nullptr, {2, 2, "termios_ref, oflag"}},
    {"POSIX::Termios::setcflag", XS_POSIX__Termios_setcflag, nullptr, {2, 2, "termios_ref, cflag"}},
    {"POSIX::Termios::setlflag", XS_POSIX__Termios_setlflag, nullptr, {2, 2, "termios_ref, lflag"}},
    {"POSIX::Termios::setcc", XS_POSIX__Termios_setcc, nullptr, {3, 3, "termios_ref, ccix, cc"}},
    {"POSIX::constant", XS_POSIX_constant, nullptr, {1, 1, "sv"}},
    // One function decodes all six wait-status names; the alias picks the part.
    {"POSIX::WIFSIGNALED", XS_POSIX_WEXITSTATUS, nullptr, {1, 1, "status"}, 2},
    {"POSIX::WIFSTOPPED", XS_POSIX_WEXITSTATUS, nullptr, {1, 1, "status"}, 3},
    {"POSIX::WIFEXITED", XS_POSIX_WEXITSTATUS, nullptr, {1, 1, "status"}, 1},
    {"POSIX::WEXITSTATUS", XS_POSIX_WEXITSTATUS, nullptr, {1, 1, "status"}, 0},
    {"POSIX::WTERMSIG", XS_POSIX_WEXITSTATUS, nullptr, {1, 1, "status"}, 5},
    {"POSIX::WSTOPSIG", XS_POSIX_WEXITSTATUS, nullptr, {1, 1, "status"}, 4},
    {"POSIX::isalnum", XS_POSIX_isalnum, nullptr, {1, 1, "charstring"}},
    {"POSIX::isalpha", XS_POSIX_isalpha, nullptr, {1, 1, "charstring"}},
    {"POSIX::iscntrl", XS_POSIX_iscntrl, nullptr, {1, 1, "charstring"}},
    {"POSIX::isdigit", XS_POSIX_isdigit, nullptr, {1, 1, "charstring"}},
    {"POSIX::isgraph", XS_POSIX_isgraph, nullptr, {1, 1, "charstring"}},
    {"POSIX::islower", XS_POSIX_islower, nullptr, {1, 1, "charstring"}},
    {"POSIX::isprint", XS_POSIX_isprint, nullptr, {1, 1, "charstring"}},
    {"POSIX::ispunct", XS_POSIX_ispunct, nullptr, {1, 1, "charstring"}},
    {"POSIX::isspace", XS_POSIX_isspace, nullptr, {1, 1, "charstring"}},
    {"POSIX::isupper", XS_POSIX_isupper, nullptr, {1, 1, "charstring"}},
    {"POSIX::isxdigit", XS_POSIX_isxdigit, nullptr, {1, 1, "charstring"}},
    {"POSIX::open", XS_POSIX_open, nullptr, {1, 3, "filename, flags = O_RDONLY, mode = 0666"}},
    {"POSIX::localeconv", XS_POSIX_localeconv, nullptr, {0, 0, ""}},
    {"POSIX::setlocale", XS_POSIX_setlocale, nullptr, {1, 2, "category, locale = 0"}},
    {"POSIX::acos", XS_POSIX_acos, nullptr, {1, 1, "x"}},
    {"POSIX::asin", XS_POSIX_asin, nullptr, {1, 1, "x"}},
    {"POSIX::atan", XS_POSIX_atan, nullptr, {1, 1, "x"}},
    {"POSIX::ceil", XS_POSIX_ceil, nullptr, {1, 1, "x"}},
    {"POSIX::cosh", XS_POSIX_cosh, nullptr, {1, 1, "x"}},
    {"POSIX::floor", XS_POSIX_floor, nullptr, {1, 1, "x"}},
    {"POSIX::fmod", XS_POSIX_fmod, nullptr, {2, 2, "x, y"}},
    {"POSIX::frexp", XS_POSIX_frexp, nullptr, {1, 1, "x"}},
    {"POSIX::ldexp", XS_POSIX_ldexp, nullptr, {2, 2, "x, exp"}},
    {"POSIX::log10", XS_POSIX_log10, nullptr, {1, 1, "x"}},
    {"POSIX::modf", XS_POSIX_modf, nullptr, {1, 1, "x"}},
    {"POSIX::sinh", XS_POSIX_sinh, nullptr, {1, 1, "x"}},
    {"POSIX::tan", XS_POSIX_tan, nullptr, {1, 1, "x"}},
    {"POSIX::tanh", XS_POSIX_tanh, nullptr, {1, 1, "x"}},
    {"POSIX::sigaction", XS_POSIX_sigaction, nullptr, {2, 3, "sig, optaction, oldaction = 0"}},
    {"POSIX::sigpending", XS_POSIX_sigpending, nullptr, {1, 1, "sigset"}},
    {"POSIX::sigprocmask", XS_POSIX_sigprocmask, nullptr, {2, 3, "how, sigset, oldsigset = 0"}},
    {"POSIX::sigsuspend", XS_POSIX_sigsuspend, nullptr, {1, 1, "signal_mask"}},
    {"POSIX::_exit", XS_POSIX__exit, nullptr, {1, 1, "status"}},
    {"POSIX::close", XS_POSIX_close, nullptr, {1, 1, "fd"}},
    {"POSIX::dup", XS_POSIX_dup, nullptr, {1, 1, "fd"}},
    {"POSIX::dup2", XS_POSIX_dup2, nullptr, {2, 2, "fd1, fd2"}},
    {"POSIX::lseek", XS_POSIX_lseek, nullptr, {3, 3, "fd, offset, whence"}},
    {"POSIX::nice", XS_POSIX_nice, nullptr, {1, 1, "incr"}},
    {"POSIX::pipe", XS_POSIX_pipe, nullptr, {0, 0, ""}},
    {"POSIX::read", XS_POSIX_read, nullptr, {3, 3, "fd, buffer, nbytes"}},
    {"POSIX::setpgid", XS_POSIX_setpgid, nullptr, {2, 2, "pid, pgid"}},
    {"POSIX::setsid", XS_POSIX_setsid, nullptr, {0, 0, ""}},
    {"POSIX::tcgetpgrp", XS_POSIX_tcgetpgrp, nullptr, {1, 1, "fd"}},
    {"POSIX::tcsetpgrp", XS_POSIX_tcsetpgrp, nullptr, {2, 2, "fd, pgrp_id"}},
    {"POSIX::uname", XS_POSIX_uname, nullptr, {0, 0, ""}},
    {"POSIX::write", XS_POSIX_write, nullptr, {3, 3, "fd, buffer, nbytes"}},
    {"POSIX::tmpnam", XS_POSIX_tmpnam, nullptr, {0, 0, ""}},
    {"POSIX::abort", XS_POSIX_abort, nullptr, {0, 0, ""}},
    {"POSIX::mblen", XS_POSIX_mblen, nullptr, {2, 2, "s, n"}},
    {"POSIX::mbstowcs", XS_POSIX_mbstowcs, nullptr, {3, 3, "s, pwcs, n"}},
    {"POSIX::mbtowc", XS_POSIX_mbtowc, nullptr, {3, 3, "pwc, s, n"}},
    {"POSIX::wcstombs", XS_POSIX_wcstombs, nullptr, {3, 3, "s, pwcs, n"}},
    {"POSIX::wctomb", XS_POSIX_wctomb, nullptr, {2, 2, "s, wchar"}},
    {"POSIX::strcoll", XS_POSIX_strcoll, nullptr, {2, 2, "s1, s2"}},
    {"POSIX::strtod", XS_POSIX_strtod, nullptr, {1, 1, "str"}},
    {"POSIX::strtol", XS_POSIX_strtol, nullptr, {1, 2, "str, base = 0"}},
    {"POSIX::strtoul", XS_POSIX_strtoul, nullptr, {1, 2, "str, base = 0"}},
    {"POSIX::strxfrm", XS_POSIX_strxfrm, nullptr, {1, 1, "src"}},
    {"POSIX::mkfifo", XS_POSIX_mkfifo, nullptr, {2, 2, "filename, mode"}},
    {"POSIX::tcdrain", XS_POSIX_tcdrain, nullptr, {1, 1, "fd"}},
    {"POSIX::tcflow", XS_POSIX_tcflow, nullptr, {2, 2, "fd, action"}},
    {"POSIX::tcflush", XS_POSIX_tcflush, nullptr, {2, 2, "fd, queue_selector"}},
    {"POSIX::tcsendbreak", XS_POSIX_tcsendbreak, nullptr, {2, 2, "fd, duration"}},
    {"POSIX::asctime", XS_POSIX_asctime, nullptr,
     {6, 9, "sec, min, hour, mday, mon, year, wday = 0, yday = 0, isdst = -1"}},
    {"POSIX::clock", XS_POSIX_clock, nullptr, {0, 0, ""}},
    {"POSIX::ctime", XS_POSIX_ctime, nullptr, {1, 1, "time"}},
    {"POSIX::times", XS_POSIX_times, nullptr, {0, 0, ""}},
    {"POSIX::difftime", XS_POSIX_difftime, nullptr, {2, 2, "time1, time2"}},
    {"POSIX::mktime", XS_POSIX_mktime, nullptr,
     {6, 9, "sec, min, hour, mday, mon, year, wday = 0, yday = 0, isdst = -1"}},
    {"POSIX::strftime", XS_POSIX_strftime, nullptr,
     {7, 10, "fmt, sec, min, hour, mday, mon, year, wday = -1, yday = -1, isdst = -1"}},
    {"POSIX::tzset", XS_POSIX_tzset, nullptr, {0, 0, ""}},
    {"POSIX::tzname", XS_POSIX_tzname, nullptr, {0, 0, ""}},
    {"POSIX::access", XS_POSIX_access, nullptr, {2, 2, "filename, mode"}},
    {"POSIX::ctermid", XS_POSIX_ctermid, nullptr, {0, 1, "s = 0"}},
    {"POSIX::cuserid", XS_POSIX_cuserid, nullptr, {0, 1, "s = 0"}},
    {"POSIX::fpathconf", XS_POSIX_fpathconf, nullptr, {2, 2, "fd, name"}},
    {"POSIX::pathconf", XS_POSIX_pathconf, nullptr, {2, 2, "filename, name"}},
    {"POSIX::pause", XS_POSIX_pause, nullptr, {0, 0, ""}},
    {"POSIX::setgid", XS_POSIX_setgid, nullptr, {1, 1, "gid"}},
    {"POSIX::setuid", XS_POSIX_setuid, nullptr, {1, 1, "uid"}},
    {"POSIX::sysconf", XS_POSIX_sysconf, nullptr, {1, 1, "name"}},
    {"POSIX::ttyname", XS_POSIX_ttyname, nullptr, {1, 1, "fd"}},
    {"POSIX::getcwd", XS_POSIX_getcwd, nullptr, {0, 0, ""}},
    {"POSIX::lchown", XS_POSIX_lchown, nullptr, {3, 3, "uid, gid, path"}},
};
// Adding or dropping a row stops the build until this number is changed too. It guards the count
// alone: two swapped rows still compile, so the order has to be kept by hand. POSIX::strerror sits
// in its own table and is not part of the 116.
static_assert(sizeof SUBS / sizeof SUBS[0] == 116, "the catalogue has 116 names");

// Functions of the script half whose answer only the system library has.
constexpr XsSub SCRIPT_HALF_SUBS[] = {
    {"POSIX::strerror", XS_POSIX_strerror, nullptr, {1, 1, "errnum"}},
};

// Installs one integer constant. The name's length is taken with strlen, so the name must be
// NUL-terminated, and each call makes a fresh scalar that is handed on and not touched again here.
void add_iv(HV* stash, const char* name, IV value) {
    xs_constant_add_symbol(stash, PACKAGE, name, static_cast<I32>(std::strlen(name)),
                           Zarn_newSViv(value));
}

// The floating-point twin of add_iv. Limits such as DBL_MAX and DBL_EPSILON have to come this way,
// since an IV would lose their fraction or overflow.
void add_nv(HV* stash, const char* name, NV value) {
    xs_constant_add_symbol(stash, PACKAGE, name, static_cast<I32>(std::strlen(name)),
                           Zarn_newSVnv(value));
}

// The constants whose values the system library gives only at run time.
void install_computed_constants(HV* stash) {
    // The tick rate comes from a library call, so it cannot stand in a table built at compile
    // time.
    add_iv(stash, "CLK_TCK", sysconf(_SC_CLK_TCK));
    // MB_CUR_MAX depends on the locale's character type category. It is read once, under the
    // locale in force at load, and a later setlocale does not run this line again.
    add_iv(stash, "MB_CUR_MAX", static_cast<IV>(MB_CUR_MAX));
    // In C the three signal dispositions are function pointers, which a script cannot hold as
    // such. They are given as the integers 0, -1 and 1 instead, so code that takes a handler from
    // a script has to compare against these same numbers.
    add_iv(stash, "SIG_DFL", 0);
    add_iv(stash, "SIG_ERR", -1);
    add_iv(stash, "SIG_IGN", 1);
    // Stored as a floating-point value although it is a small whole number; 1, for example, means
    // rounding to nearest.
    add_nv(stash, "FLT_ROUNDS", static_cast<NV>(FLT_ROUNDS));
    // With IEEE doubles this is positive infinity, so it compares greater than DBL_MAX below.
    add_nv(stash, "HUGE_VAL", HUGE_VAL);
    add_nv(stash, "DBL_MAX", DBL_MAX);
    // Widening a float to a double is exact, so the FLT_ constants keep their value to the last
    // bit.
    add_nv(stash, "FLT_MAX", static_cast<NV>(FLT_MAX));
    add_nv(stash, "DBL_EPSILON", DBL_EPSILON);
    // The smallest positive normalized double, not the most negative one; the lowest finite value
    // is -DBL_MAX.
    add_nv(stash, "DBL_MIN", DBL_MIN);
    add_nv(stash, "FLT_EPSILON", static_cast<NV>(FLT_EPSILON));
    add_nv(stash, "FLT_MIN", static_cast<NV>(FLT_MIN));
    // This system library reports the real-time signal range through the
    // SIGRTMAX and SIGRTMIN macros, not through sysconf.
    add_iv(stash, "SIGRTMAX", static_cast<int>(SIGRTMAX));
    // With glibc both macros expand to function calls, because the C library keeps some of the
    // lowest real-time signals for itself. The range therefore has to be asked for in the running
    // process.
    add_iv(stash, "SIGRTMIN", static_cast<int>(SIGRTMIN));
}

}  // namespace

namespace posix {

// One function can serve different record types because it handles the record as raw memory:
// new_record_object takes it from Zarn_safesysmalloc and zero-fills it, so there is no destructor
// to run. The names passed in serve the messages and the class check.
void destroy_record(const char* sub, const char* param, const char* cls) {
    const XsArgs args = xs_begin();
    SV* arg = args[0];
    // This test has to come before SvRV below, which has a meaning only for a reference. It also
    // gives a plain value its own message, apart from that for an object of the wrong class.
    if (!SvROK(arg)) Zarn_croak("%s: %s is not a reference", sub, param);
    if (!Zarn_sv_derived_from(arg, cls)) Zarn_croak("%s: %s is not of type %s", sub, param, cls);
    SV* holder = SvRV(arg);
    // The object is a reference to a scalar whose integer value is the record's address, the
    // reverse of the cast in new_record_object. An integer of 0 becomes a null pointer.
    void* record = reinterpret_cast<void*>(static_cast<intptr_t>(SvIV(holder)));
    // Freeing and clearing must happen together. Setting a read-only holder would croak, and if
    // the record were already freed by then, the holder would keep a stale address; such a holder
    // is left untouched, record included.
    if (record && !SvREADONLY(holder)) {
        Zarn_safesysfree(record);
        // From here on record_arg finds zero and croaks, so a method called on the object after an
        // explicit DESTROY does not reach freed memory.
        Zarn_sv_setiv(holder, 0);
    }
    xs_return_empty(args);
}

void my_tzset() { xs_my_tzset(); }

}  // namespace posix

// Entry point for loading the module. It has C linkage so that its symbol is the plain, unmangled
// name boot_POSIX.
extern "C" void boot_POSIX(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    // The table is a template argument, which is why it must be a constexpr array with static
    // storage rather than one built at run time.
    xs_install<SUBS>(MODULE_FILE);
    // Installed after the main catalogue, so the additional name does not shift the fixed order of
    // the others.
    xs_install<SCRIPT_HALF_SUBS>(MODULE_FILE);
    // Rows are grouped by the kind of value they produce: signed, floating-point, unsigned, plain
    // true, and names without a value here. A new constant belongs in the group that can hold it
    // without loss.
    XsConstantTables tables;
    tables.iv = IV_ROWS;
    tables.nv = NV_ROWS;
    tables.uv = UV_ROWS;
    tables.yes = YES_ROWS;
    tables.missing = MISSING_ROWS;
    // The returned stash is the one the computed constants are added to, so this call cannot be
    // moved below the next.
    HV* stash = xs_install_constant_tables(PACKAGE, tables);
    install_computed_constants(stash);
    // Raised once all subs and constants are in place, so that method lookups cached under the
    // earlier generation count as stale.
    ++ZN_sub_generation;
    xs_boot_end(args);
}
