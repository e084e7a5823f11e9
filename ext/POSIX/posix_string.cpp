// Multibyte and wide-character conversions, collation and the number
// parsers.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <vector>

#include "posix_internal.h"

namespace posix {
namespace {

// A string argument; an undefined value reads as the empty string.
const char* text_arg(SV* sv, STRLEN& len) {
    if (!SvOK(sv) && !SvGMAGICAL(sv)) {
        len = 0;
        return "";
    }
    return str_arg(sv, len);
}

// Room for `bytes` bytes of output in a string argument, which becomes a
// string first.  The conversions write here, so the space is always grown
// to what they may write.
char* output_space(SV* sv, const char* sub, const char* param, STRLEN bytes) {
    string_buffer(sv, sub, param);
    return Zarn_sv_grow(sv, bytes + 1);
}

// After a conversion wrote `written` bytes: the string covers at least
// them, and holds raw bytes (no UTF8 flag, no stale number).
void cover_output(SV* sv, STRLEN written) {
    if (SvCUR(sv) < written) {
        SvCUR(sv) = written;
        SvPVX(sv)[written] = '\0';
    }
    SvFLAG_off(sv, SVf_IOK | SVp_IOK | SVf_NOK | SVp_NOK | SVf_UTF8 | SVf_IVisUV);
    SvPOK_on(sv);
    SvSETMAGIC(sv);
}

// A byte count limited to the bytes the string holds (with its NUL), so the
// library never reads past it.
size_t input_count(UV n, STRLEN len) { return n < len + 1 ? static_cast<size_t>(n) : len + 1; }

// The wide characters in a string's bytes, followed by a terminating 0.
std::vector<wchar_t> wide_text(const char* bytes, STRLEN len) {
    std::vector<wchar_t> wide(len / sizeof(wchar_t) + 1, 0);
    std::memcpy(wide.data(), bytes, (len / sizeof(wchar_t)) * sizeof(wchar_t));
    return wide;
}

// Pushes the parsed value and, in list context, the bytes left unparsed.
void parse_results(const XsArgs& args, SV* value, const char* end, bool list) {
    XsResults out(args);
    out.push(value);
    if (list) out.push(end ? Zarn_sv_2mortal(Zarn_newSViv(static_cast<IV>(std::strlen(end))))
                           : Zarn_sv_newmortal());
    out.done();
}

}  // namespace

void XS_POSIX_mblen(CV*) {
    const XsArgs args = xs_begin();
    STRLEN len = 0;
    const char* s = text_arg(args[0], len);
    const UV n = uv_arg(args[1]);
    xs_return_one(args, iv_result(::mblen(s, input_count(n, len))));
}

void XS_POSIX_mbstowcs(CV*) {
    const XsArgs args = xs_begin();
    SV* out = args[0];
    STRLEN len = 0;
    const char* source = text_arg(args[1], len);
    const UV n = uv_arg(args[2]);
    // At most one wide character per byte, plus the terminator.
    const size_t count = input_count(n, len);
    char* space = output_space(out, "POSIX::mbstowcs", "s", count * sizeof(wchar_t));
    const size_t made = ::mbstowcs(reinterpret_cast<wchar_t*>(space), source, count);
    if (made != static_cast<size_t>(-1)) cover_output(out, made * sizeof(wchar_t));
    xs_return_one(args, uv_result(made));
}

void XS_POSIX_mbtowc(CV*) {
    const XsArgs args = xs_begin();
    SV* out = args[0];
    STRLEN len = 0;
    const char* s = text_arg(args[1], len);
    const UV n = uv_arg(args[2]);
    char* space = output_space(out, "POSIX::mbtowc", "pwc", sizeof(wchar_t));
    const int made = ::mbtowc(reinterpret_cast<wchar_t*>(space), s, input_count(n, len));
    if (made >= 0) cover_output(out, sizeof(wchar_t));
    xs_return_one(args, iv_result(made));
}

void XS_POSIX_wcstombs(CV*) {
    const XsArgs args = xs_begin();
    SV* out = args[0];
    STRLEN len = 0;
    const char* bytes = text_arg(args[1], len);
    const std::vector<wchar_t> wide = wide_text(bytes, len);
    const UV n = uv_arg(args[2]);
    // No more than every character at its longest can be written.
    const size_t most = (wide.size() - 1) * MB_LEN_MAX + 1;
    const size_t count = n < most ? static_cast<size_t>(n) : most;
    char* space = output_space(out, "POSIX::wcstombs", "s", count);
    const size_t made = ::wcstombs(space, wide.data(), count);
    if (made != static_cast<size_t>(-1)) cover_output(out, made);
    xs_return_one(args, iv_result(static_cast<int>(made)));
}

void XS_POSIX_wctomb(CV*) {
    const XsArgs args = xs_begin();
    SV* out = args[0];
    const wchar_t wc = static_cast<wchar_t>(int_arg(args[1]));
    char* space = output_space(out, "POSIX::wctomb", "s", MB_LEN_MAX);
    const int made = ::wctomb(space, wc);
    if (made >= 0) cover_output(out, static_cast<STRLEN>(made));
    xs_return_one(args, iv_result(made));
}

void XS_POSIX_strcoll(CV*) {
    const XsArgs args = xs_begin();
    STRLEN len1 = 0, len2 = 0;
    const char* s1 = text_arg(args[0], len1);
    const char* s2 = text_arg(args[1], len2);
    xs_return_one(args, iv_result(::strcoll(s1, s2)));
}

void XS_POSIX_strtod(CV*) {
    const XsArgs args = xs_begin();
    STRLEN len = 0;
    const char* str = text_arg(args[0], len);
    const bool list = wants_list();
    Zarn_set_numeric_local();
    char* end = nullptr;
    const NV value = ::strtod(str, &end);
    parse_results(args, Zarn_sv_2mortal(Zarn_newSVnv(value)), end, list);
}

namespace {

// strtol and strtoul: (str, base = 0) read by `parse`, whose value
// `to_result` makes a new value.
template <typename Parse, typename ToResult>
void parse_integer(Parse parse, ToResult to_result) {
    const XsArgs args = xs_begin();
    STRLEN len = 0;
    const char* str = text_arg(args[0], len);
    const int base = args.items > 1 ? int_arg(args[1]) : 0;
    const bool list = wants_list();
    char* end = nullptr;
    const auto value = parse(str, &end, base);
    parse_results(args, Zarn_sv_2mortal(to_result(value)), end, list);
}

}  // namespace

void XS_POSIX_strtol(CV*) {
    parse_integer(::strtol, [](long value) { return Zarn_newSViv(value); });
}

void XS_POSIX_strtoul(CV*) {
    parse_integer(::strtoul, [](unsigned long value) {
        return value <= static_cast<unsigned long>(IV_MAX) ? Zarn_newSViv(static_cast<IV>(value))
                                                           : Zarn_newSVnv(static_cast<NV>(value));
    });
}

void XS_POSIX_strxfrm(CV*) {
    const XsArgs args = xs_begin();
    STRLEN len = 0;
    const char* src = text_arg(args[0], len);
    const size_t size = len + 1;
    SV* result = Zarn_sv_2mortal(Zarn_newSV(4 * size + 1));
    Zarn_sv_upgrade(result, SVt_PV);
    char* space = Zarn_sv_grow(result, 4 * size + 1);
    size_t full = ::strxfrm(space, src, size);
    if (full >= size) {
        space = Zarn_sv_grow(result, full + 1);
        full = ::strxfrm(space, src, full + 1);
    }
    SvCUR(result) = full;
    SvPVX(result)[full] = '\0';
    SvFLAG_off(result, SVf_IOK | SVp_IOK | SVf_NOK | SVp_NOK | SVf_ROK | SVf_UTF8 | SVf_IVisUV);
    SvPOK_on(result);
    xs_return_one(args, result);
}

// strerror(errnum): the system library's text for an error number, the
// number 0 included (which $! gives as the empty string).
void XS_POSIX_strerror(CV*) {
    const XsArgs args = xs_begin();
    xs_return_one(args, pv_result(::strerror(int_arg(args[0]))));
}

}  // namespace posix
