// Wait-status decoders, character classes, open, the locale, and the
// mathematical functions.
#include <ctype.h>
#include <fcntl.h>
#include <limits.h>
#include <locale.h>

#include <cmath>

#include "posix_internal.h"

namespace posix {
namespace {

// The status decoders work on the bits of the status word, as the wait
// status is laid out: the low 7 bits are the terminating signal (0x7F when
// stopped), bits 8 to 15 the exit status or the stopping signal.
IV decode_status(IV alias, int status) {
    // Eight bits are kept here, so the core-dump bit 0x80 counts as well. Status 0x0100 gives low
    // 0 and high 1, a normal exit with status 1; 0x137F gives low 0x7F and high 0x13, stopped by
    // signal 19.
    const int low = status & 0xFF;
    const int high = (status >> 8) & 0xFF;
    // The numbers are the alias values in the last column of the W* rows in POSIX.cpp; both places
    // must change together.
    switch (alias) {
        case 0: return high;                          // WEXITSTATUS
        case 1: return low == 0;                      // WIFEXITED
        // The test on high keeps stopped processes out. A Linux "continued" status, 0xFFFF,
        // answers 0 to all three WIF tests.
        case 2: return low != 0 && high == 0;         // WIFSIGNALED
        case 3: return low == 0x7F && high != 0;      // WIFSTOPPED
        case 4: return high;                          // WSTOPSIG
        // The mask drops the core-dump bit: 0x8B gives signal 11.
        case 5: return status & 0x7F;                 // WTERMSIG
        default: break;
    }
    // No value is returned after this call, so it must leave the function by raising the error.
    Zarn_croak("Illegal alias %d for POSIX::W*", static_cast<int>(alias));
}

// 1 when every byte of the argument is in the class (the empty string is).
void class_test(int (*in_class)(int)) {
    const XsArgs args = xs_begin();
    STRLEN len = 0;
    // The unsigned view matters: the ctype functions accept 0 to 255 or EOF, and a byte such as
    // 0xE9 read as a signed char would be negative.
    const unsigned char* s = reinterpret_cast<const unsigned char*>(str_arg(args[0], len));
    IV all = 1;
    // Runs by length rather than to a NUL, so embedded NUL bytes are tested too. For isdigit,
    // "12a" stops at the third byte with 0.
    for (STRLEN i = 0; i < len; ++i) {
        if (!in_class(s[i])) {
            all = 0;
            break;
        }
    }
    xs_return_one(args, iv_result(all));
}

// Domain errors are not trapped: acos of 2 passes its NaN on to the script.
void math1(double (*fn)(double)) {
    const XsArgs args = xs_begin();
    xs_return_one(args, nv_result(fn(nv_arg(args[0]))));
}

// A function of a number x and a second argument, read by `read_second`.
template <typename ReadSecond, typename Fn>
void math2(ReadSecond read_second, Fn fn) {
    const XsArgs args = xs_begin();
    // The two arguments are read in separate statements, which fixes their order; inside one call
    // expression C++ would leave it open, and reading a magical value can run code.
    const NV x = nv_arg(args[0]);
    const auto second = read_second(args[1]);
    xs_return_one(args, nv_result(fn(x, second)));
}

// A string field of the locale record, stored when it is not empty.
void store_text(HV* hv, const char* key, const char* value) {
    // In the C locale only decimal_point passes this test. The grouping fields are stored as raw
    // bytes, whose values are the group sizes, not as digits.
    if (value && *value)
        hv_store(hv, key, static_cast<I32>(std::strlen(key)), Zarn_newSVpv(value, 0), 0);
}

// An integer field, stored unless it is CHAR_MAX (not available).
void store_number(HV* hv, const char* key, char value) {
    // A value of 0 is a real answer, such as "symbol follows the amount", and is stored.
    if (value != CHAR_MAX)
        hv_store(hv, key, static_cast<I32>(std::strlen(key)), Zarn_newSViv(value), 0);
}

// Tells the interpreter the locale of one category changed.
void tell_interpreter(int category, const char* name) {
    // Other categories, such as LC_TIME, change the C library alone.
    switch (category) {
        case LC_CTYPE: Zarn_new_ctype(name); break;
        case LC_COLLATE: Zarn_new_collate(name); break;
        case LC_NUMERIC: Zarn_new_numeric(name); break;
        case LC_ALL:
            // After LC_ALL the returned name may be a composite covering several categories, so
            // each one is queried separately. A null locale asks without changing anything.
            Zarn_new_ctype(setlocale(LC_CTYPE, nullptr));
            Zarn_new_collate(setlocale(LC_COLLATE, nullptr));
            Zarn_new_numeric(setlocale(LC_NUMERIC, nullptr));
            break;
        default: break;
    }
}

}  // namespace

void XS_POSIX_WEXITSTATUS(CV* cv) {
    const XsArgs args = xs_begin();
    const int status = int_arg(args[0]);
    // The alias was attached to this CV from its table row, so one body can serve six names.
    xs_return_one(args, iv_result(decode_status(CvXSUBANY(cv).any_iv, status)));
}

// These tests follow the C library's current LC_CTYPE, so a script's setlocale call can change
// their answers for bytes above 127.
void XS_POSIX_isalnum(CV*) { class_test(isalnum); }
void XS_POSIX_isalpha(CV*) { class_test(isalpha); }
void XS_POSIX_iscntrl(CV*) { class_test(iscntrl); }
void XS_POSIX_isdigit(CV*) { class_test(isdigit); }
void XS_POSIX_isgraph(CV*) { class_test(isgraph); }
void XS_POSIX_islower(CV*) { class_test(islower); }
void XS_POSIX_isprint(CV*) { class_test(isprint); }
void XS_POSIX_ispunct(CV*) { class_test(ispunct); }
void XS_POSIX_isspace(CV*) { class_test(isspace); }
void XS_POSIX_isupper(CV*) { class_test(isupper); }
void XS_POSIX_isxdigit(CV*) { class_test(isxdigit); }

void XS_POSIX_open(CV*) {
    const XsArgs args = xs_begin();
    const char* filename = str_arg(args[0]);
    // The item count is checked before an optional argument is touched, since a shorter call has
    // no such argument.
    const int flags = args.items > 1 ? int_arg(args[1]) : O_RDONLY;
    // Out-of-range modes saturate: -1 becomes 0. The process umask still applies to whatever is
    // passed.
    const mode_t mode = args.items > 2 ? nv_to<uint32_t>(nv_arg(args[2])) : 0666;
    // O_RDONLY is 0 on Linux and cannot be tested as a bit, so the mask lists the flags that write
    // or create. Under taint checks a plain read skips the test.
    constexpr int writing = O_WRONLY | O_RDWR | O_APPEND | O_CREAT | O_TRUNC | O_EXCL;
    if (ZN_tainting && (flags & writing)) Zarn_taint_proper(nullptr, "open");
    // Descriptor 0 comes back as "0 but true", so a script can test the result for truth and still
    // use it as a number.
    xs_return_one(args, syscall_result(::open(filename, flags, mode)));
}

void XS_POSIX_localeconv(CV*) {
    const XsArgs args = xs_begin();
    HV* hv = Zarn_newHV();
    // The mortal reference takes over the hash's only count, so the hash is released with it even
    // if a later store croaks.
    SV* result = Zarn_sv_2mortal(Zarn_newRV_noinc(reinterpret_cast<SV*>(hv)));
    // The record lives in static library storage that a later localeconv or setlocale may
    // overwrite, so its fields are read straight away.
    if (const struct lconv* lc = localeconv()) {
        store_text(hv, "decimal_point", lc->decimal_point);
        store_text(hv, "thousands_sep", lc->thousands_sep);
        store_text(hv, "grouping", lc->grouping);
        store_text(hv, "int_curr_symbol", lc->int_curr_symbol);
        store_text(hv, "currency_symbol", lc->currency_symbol);
        store_text(hv, "mon_decimal_point", lc->mon_decimal_point);
        store_text(hv, "mon_thousands_sep", lc->mon_thousands_sep);
        store_text(hv, "mon_grouping", lc->mon_grouping);
        store_text(hv, "positive_sign", lc->positive_sign);
        store_text(hv, "negative_sign", lc->negative_sign);
        store_number(hv, "int_frac_digits", lc->int_frac_digits);
        store_number(hv, "frac_digits", lc->frac_digits);
        store_number(hv, "p_cs_precedes", lc->p_cs_precedes);
        store_number(hv, "p_sep_by_space", lc->p_sep_by_space);
        store_number(hv, "n_cs_precedes", lc->n_cs_precedes);
        store_number(hv, "n_sep_by_space", lc->n_sep_by_space);
        store_number(hv, "p_sign_posn", lc->p_sign_posn);
        store_number(hv, "n_sign_posn", lc->n_sign_posn);
    }
    xs_return_one(args, result);
}

void XS_POSIX_setlocale(CV*) {
    const XsArgs args = xs_begin();
    const int category = int_arg(args[0]);
    // With one argument the null pointer makes this a query; an empty string would instead select
    // the locale from the environment.
    const char* locale = args.items > 1 ? str_arg(args[1]) : nullptr;
    const char* name = setlocale(category, locale);
    // A refused locale leaves the current one in force, so the interpreter is not told anything.
    if (!name) {
        xs_return_one(args, pv_result(nullptr));
        return;
    }
    // Later calls may overwrite the library's buffer: keep a copy.
    char* copy = Zarn_savepv(name);
    // For LC_ALL this calls setlocale again, which is why it must be given the copy.
    tell_interpreter(category, copy);
    SV* result = pv_result(copy);
    Zarn_safesysfree(copy);
    xs_return_one(args, result);
}

// The std functions are overloaded; math1's parameter type selects the double version.
void XS_POSIX_acos(CV*) { math1(std::acos); }
void XS_POSIX_asin(CV*) { math1(std::asin); }
void XS_POSIX_atan(CV*) { math1(std::atan); }
void XS_POSIX_ceil(CV*) { math1(std::ceil); }
void XS_POSIX_cosh(CV*) { math1(std::cosh); }
void XS_POSIX_floor(CV*) { math1(std::floor); }
void XS_POSIX_log10(CV*) { math1(std::log10); }
void XS_POSIX_sinh(CV*) { math1(std::sinh); }
void XS_POSIX_tan(CV*) { math1(std::tan); }
void XS_POSIX_tanh(CV*) { math1(std::tanh); }

void XS_POSIX_fmod(CV*) {
    // The result takes the sign of x: fmod(-7, 3) is -1.
    math2(nv_arg, [](NV x, NV y) { return std::fmod(x, y); });
}

void XS_POSIX_ldexp(CV*) {
    // The exponent is read as an int, so 2.9 counts as 2; ldexp(0.75, 4) is 12.
    math2(int_arg, [](NV x, int exp) { return std::ldexp(x, exp); });
}

void XS_POSIX_frexp(CV*) {
    const XsArgs args = xs_begin();
    int exp = 0;
    // The mantissa's size lies in [0.5, 1): 8 gives 0.5 and 4, while 0 gives 0 and 0.
    const NV mantissa = std::frexp(nv_arg(args[0]), &exp);
    XsResults out(args);
    // Two results cannot share the op's single pad target, so each gets its own mortal.
    out.push(Zarn_sv_2mortal(Zarn_newSVnv(mantissa)));
    out.push(Zarn_sv_2mortal(Zarn_newSViv(exp)));
    out.done();
}

void XS_POSIX_modf(CV*) {
    const XsArgs args = xs_begin();
    double integral = 0;
    // Both parts keep the sign of the argument: -3.25 gives -0.25, then -3.
    const NV fraction = std::modf(nv_arg(args[0]), &integral);
    XsResults out(args);
    out.push(Zarn_sv_2mortal(Zarn_newSVnv(fraction)));
    // Kept as a floating-point value because the whole part, for example of 1e300, may not fit an
    // integer.
    out.push(Zarn_sv_2mortal(Zarn_newSVnv(integral)));
    out.done();
}

}  // namespace posix
