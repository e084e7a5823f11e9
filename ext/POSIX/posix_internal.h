// Helpers shared by the native subs of POSIX: argument conversions, the
// result forms, the records behind SigSet and Termios objects, and the
// declarations of the subs each source file defines.
#ifndef ZARN_POSIX_INTERNAL_H
#define ZARN_POSIX_INTERNAL_H

#include <cstdint>
#include <cstring>
#include <limits>

#include "zarn.h"
#include "xsub.h"

namespace posix {

// ---------------------------------------------------------------- conversions
// integer: the integer slot when IOK, else the converted value; cut to an int.
inline IV iv_arg(SV* sv) { return SvIV(sv); }
inline int int_arg(SV* sv) { return static_cast<int>(static_cast<uint32_t>(SvIV(sv))); }
inline UV uv_arg(SV* sv) { return SvUV(sv); }
inline NV nv_arg(SV* sv) { return SvNV(sv); }

// A string argument's bytes, NUL-terminated.
inline const char* str_arg(SV* sv, STRLEN& len) { return SvPV(sv, len); }
inline const char* str_arg(SV* sv) {
    STRLEN len = 0;
    return SvPV(sv, len);
}

// A number truncated towards zero into the range of an integer type T;
// values outside the range (and NaN) saturate, never wrap by accident.
template <typename T>
T nv_to(NV value) {
    constexpr NV lo = static_cast<NV>(std::numeric_limits<T>::min());
    constexpr NV hi = static_cast<NV>(std::numeric_limits<T>::max());
    if (value != value) return 0;
    if (value <= lo) return std::numeric_limits<T>::min();
    if (value >= hi) return std::numeric_limits<T>::max();
    return static_cast<T>(value);
}

// The truth of a value, after its get-magic.
inline bool is_true(SV* sv) {
    if (!sv) return false;
    if (SvGMAGICAL(sv)) Zarn_mg_get(sv);
    return Zarn_sv_true(sv) != 0;
}

// A scalar that a sub writes bytes into, made a plain string first (an
// undefined value becomes the empty string).  Aggregates, globs, code and
// other non-scalars are refused before anything changes; a read-only value
// croaks as any modification of it does.
inline SV* string_buffer(SV* sv, const char* sub, const char* param) {
    const svtype type = SvTYPE(sv);
    const bool scalar = (type <= SVt_PVMG && !isGV_with_GP(sv)) ||
                        (type == SVt_PVLV && !isGV_with_GP(sv));
    if (!scalar) Zarn_croak("%s: %s is not a scalar", sub, param);
    if (SvGMAGICAL(sv)) Zarn_mg_get(sv);
    if (!SvOK(sv)) {
        Zarn_sv_setpvn(sv, "", 0);
    } else if (!SvPOK(sv) || SvROK(sv)) {
        STRLEN len = 0;
        Zarn_sv_pvn_force_flags(sv, &len, 0);
    } else if (SvTHINKFIRST(sv)) {
        Zarn_sv_force_normal(sv);
    }
    return sv;
}

// Marks a value as holding data from outside the program, under taint
// checks.  Callers mark after the value's set-magic: the taint record's set
// callback copies the statement's taint state and would clear the mark.
inline void taint_outside_data(SV* sv) {
    if (ZN_tainting) Zarn_sv_magic(sv, nullptr, ZARN_MAGIC_taint, nullptr, 0);
}

// ---------------------------------------------------------------- results
// The calling op's pad target when it has one, else a new mortal.
inline SV* xs_target() {
    const OP* op = ZN_op;
    if (op && (op->op_private & OPpENTERSUB_HASTARG) && ZN_curpad) return ZN_curpad[op->targ];
    return Zarn_sv_newmortal();
}

// A system-call result: undef for -1, "0 but true" for 0, else the number.
inline SV* syscall_result(IV result) {
    if (result == -1) return Zarn_sv_newmortal();
    if (result == 0) return Zarn_sv_2mortal(Zarn_newSVpvn("0 but true", 10));
    return Zarn_sv_2mortal(Zarn_newSViv(result));
}

inline SV* iv_result(IV value) {
    SV* target = xs_target();
    Zarn_sv_setiv(target, value);
    SvSETMAGIC(target);
    return target;
}

inline SV* uv_result(UV value) {
    SV* target = xs_target();
    Zarn_sv_setuv(target, value);
    SvSETMAGIC(target);
    return target;
}

inline SV* nv_result(NV value) {
    SV* target = xs_target();
    Zarn_sv_setnv(target, value);
    SvSETMAGIC(target);
    return target;
}

// A string result; a null text gives undef.
inline SV* pv_result(const char* text) {
    SV* target = xs_target();
    Zarn_sv_setpv(target, text);
    SvSETMAGIC(target);
    return target;
}

// Whether the caller wants a list: the calling op's context when it states
// one, else the sub's.
inline bool wants_list() {
    const U8 want = ZN_op ? OpWANT(ZN_op) : 0;
    if (want) return want == OPf_WANT_LIST;
    return Zarn_dowantarray() == G_ARRAY;
}

// ---------------------------------------------------------------- records
constexpr char SIGSET_CLASS[] = "POSIX::SigSet";
constexpr char TERMIOS_CLASS[] = "POSIX::Termios";

// The record behind an object argument of class `cls` (a derived class
// passes).  A wrong argument, or an object whose record was already freed,
// croaks before anything else happens.
template <typename T>
T* record_arg(SV* arg, const char* sub, const char* param, const char* cls) {
    if (!SvROK(arg) || !Zarn_sv_derived_from(arg, cls))
        Zarn_croak("%s: %s is not of type %s", sub, param, cls);
    T* record = reinterpret_cast<T*>(static_cast<intptr_t>(SvIV(SvRV(arg))));
    if (!record) Zarn_croak("%s: %s is not of type %s", sub, param, cls);
    return record;
}

// A new object of class cls over a fresh zero-filled record.
template <typename T>
SV* new_record_object(const char* cls, T** record_out = nullptr) {
    T* record = static_cast<T*>(Zarn_safesysmalloc(sizeof(T)));
    std::memset(record, 0, sizeof(T));
    if (record_out) *record_out = record;
    return Zarn_sv_setref_iv(Zarn_sv_newmortal(), cls,
                             static_cast<IV>(reinterpret_cast<intptr_t>(record)));
}

// DESTROY: frees the record once.  The object must be a reference of the
// class; its stored address is cleared, so a second DESTROY, explicit or
// not, frees nothing.
void destroy_record(const char* sub, const char* param, const char* cls);

// ---------------------------------------------------------------- the subs
#define POSIX_XS(name) void XS_POSIX_##name(CV* cv)

// Signal sets and signal functions.
void XS_POSIX__SigSet_new(CV* cv);
void XS_POSIX__SigSet_DESTROY(CV* cv);
void XS_POSIX__SigSet_addset(CV* cv);
void XS_POSIX__SigSet_delset(CV* cv);
void XS_POSIX__SigSet_emptyset(CV* cv);
void XS_POSIX__SigSet_fillset(CV* cv);
void XS_POSIX__SigSet_ismember(CV* cv);
POSIX_XS(sigaction);
POSIX_XS(sigpending);
POSIX_XS(sigprocmask);
POSIX_XS(sigsuspend);

// Terminal attributes.
void XS_POSIX__Termios_new(CV* cv);
void XS_POSIX__Termios_DESTROY(CV* cv);
void XS_POSIX__Termios_getattr(CV* cv);
void XS_POSIX__Termios_setattr(CV* cv);
void XS_POSIX__Termios_getispeed(CV* cv);
void XS_POSIX__Termios_getospeed(CV* cv);
void XS_POSIX__Termios_getiflag(CV* cv);
void XS_POSIX__Termios_getoflag(CV* cv);
void XS_POSIX__Termios_getcflag(CV* cv);
void XS_POSIX__Termios_getlflag(CV* cv);
void XS_POSIX__Termios_getcc(CV* cv);
void XS_POSIX__Termios_setispeed(CV* cv);
void XS_POSIX__Termios_setospeed(CV* cv);
void XS_POSIX__Termios_setiflag(CV* cv);
void XS_POSIX__Termios_setoflag(CV* cv);
void XS_POSIX__Termios_setcflag(CV* cv);
void XS_POSIX__Termios_setlflag(CV* cv);
void XS_POSIX__Termios_setcc(CV* cv);

// Status decoders, character classes, open, locale, mathematics.
POSIX_XS(WEXITSTATUS);
POSIX_XS(isalnum);
POSIX_XS(isalpha);
POSIX_XS(iscntrl);
POSIX_XS(isdigit);
POSIX_XS(isgraph);
POSIX_XS(islower);
POSIX_XS(isprint);
POSIX_XS(ispunct);
POSIX_XS(isspace);
POSIX_XS(isupper);
POSIX_XS(isxdigit);
POSIX_XS(open);
POSIX_XS(localeconv);
POSIX_XS(setlocale);
POSIX_XS(acos);
POSIX_XS(asin);
POSIX_XS(atan);
POSIX_XS(ceil);
POSIX_XS(cosh);
POSIX_XS(floor);
POSIX_XS(fmod);
POSIX_XS(frexp);
POSIX_XS(ldexp);
POSIX_XS(log10);
POSIX_XS(modf);
POSIX_XS(sinh);
POSIX_XS(tan);
POSIX_XS(tanh);

// Descriptors, processes and terminal control.
POSIX_XS(_exit);
POSIX_XS(close);
POSIX_XS(dup);
POSIX_XS(dup2);
POSIX_XS(lseek);
POSIX_XS(nice);
POSIX_XS(pipe);
POSIX_XS(read);
POSIX_XS(setpgid);
POSIX_XS(setsid);
POSIX_XS(tcgetpgrp);
POSIX_XS(tcsetpgrp);
POSIX_XS(uname);
POSIX_XS(write);
POSIX_XS(tmpnam);
POSIX_XS(abort);
POSIX_XS(mkfifo);
POSIX_XS(tcdrain);
POSIX_XS(tcflow);
POSIX_XS(tcflush);
POSIX_XS(tcsendbreak);
POSIX_XS(access);
POSIX_XS(ctermid);
POSIX_XS(cuserid);
POSIX_XS(fpathconf);
POSIX_XS(pathconf);
POSIX_XS(pause);
POSIX_XS(setgid);
POSIX_XS(setuid);
POSIX_XS(sysconf);
POSIX_XS(ttyname);
POSIX_XS(getcwd);
POSIX_XS(lchown);

// Strings and multibyte conversions.
POSIX_XS(mblen);
POSIX_XS(mbstowcs);
POSIX_XS(mbtowc);
POSIX_XS(wcstombs);
POSIX_XS(wctomb);
POSIX_XS(strcoll);
POSIX_XS(strtod);
POSIX_XS(strtol);
POSIX_XS(strtoul);
POSIX_XS(strxfrm);
POSIX_XS(strerror);

// Time.
POSIX_XS(asctime);
POSIX_XS(clock);
POSIX_XS(ctime);
POSIX_XS(times);
POSIX_XS(difftime);
POSIX_XS(mktime);
POSIX_XS(strftime);
POSIX_XS(tzset);
POSIX_XS(tzname);

#undef POSIX_XS

// Calls the system library's tzset().
void my_tzset();

}  // namespace posix

#endif
