// Number literals: hexadecimal, binary, octal and decimal numbers, and
// version literals (v1.2.3, 1.2.3).
#include <cstring>

#include "value/mg.h"
#include "value/numeric.h"
#include "value/sv_conv.h"
#include "compile/toke_internal.h"
#include "value/utf8.h"

using namespace toke;

namespace {

// Radix tables, indexed by the shift of the base: 1 binary, 3 octal, 4 hex.
constexpr NV radix_multiplier[5] = {1.0, 2.0, 4.0, 8.0, 16.0};
constexpr const char* radix_name[5] = {"", "binary", "", "octal", "hexadecimal"};
constexpr const char* radix_title[5] = {"", "Binary", "", "Octal", "Hexadecimal"};
// The text of 4294967295, the largest 32-bit value, in each base. Shifts 0 and 2 have no literal
// form, so their slots stay empty.
constexpr const char* radix_portable_max[5] = {"", "0b11111111111111111111111111111111", "",
                                               "037777777777", "0xffffffff"};
// Only digits are checked against this limit. A point, an 'e', a sign and the closing NUL go in
// unchecked, so token_buffer must hold at least 254 bytes.
constexpr STRLEN decimal_digits_max = 250;

void misplaced_underscore() { Zarn_ck_warner(WARN_SYNTAX, "Misplaced _ in number"); }

// Hexadecimal, binary and octal literals; s is after the prefix.
SV* scan_radix(const char* start, const char*& s, unsigned shift, bool after_prefix) {
    UV u = 0;
    NV n = 0.0;
    bool overflowed = false;
    // Stays true only for a lone 0, which has no digit after its prefix; underscores do not clear
    // it. Such a literal is offered to the "integer" handler below before the "binary" one.
    bool just_zero = !after_prefix;
    const char* lastub = nullptr;
    if (*s == '_') {
        misplaced_underscore();
        lastub = s++;
    }
    for (;;) {
        UV digit;
        const char c = *s;
        if (c == '_') {
            if (lastub && s == lastub + 1) misplaced_underscore();
            lastub = s++;
            continue;
        }
        if (c >= '0' && c <= '9') {
            if (shift == 3 && c >= '8') Zarn_yyerror(Zarn_form("Illegal octal digit '%c'", c));
            if (shift == 1 && c >= '2') Zarn_yyerror(Zarn_form("Illegal binary digit '%c'", c));
            digit = static_cast<UV>(c - '0');
        } else if (shift == 4 && is_xdigit(c)) {
            // The low three bits number the letters from 1 in either case: 'a' (0x61) gives 1 + 9
            // = 10 and 'F' (0x46) gives 6 + 9 = 15.
            digit = static_cast<UV>((c & 7) + 9);
        } else {
            break;
        }
        s++;
        just_zero = false;
        if (!overflowed) {
            const UV shifted = u << shift;
            // Shifting back shows whether bits fell off the top. With a 64-bit UV, u =
            // 0x1000000000000000 shifted by 4 becomes 0, so counting goes on in n. Under
            // HINT_NEW_BINARY that switch is skipped and high bits drop; the handler is given the
            // source text as well.
            if ((shifted >> shift) != u && !(ZN_hints & HINT_NEW_BINARY)) {
                overflowed = true;
                n = static_cast<NV>(u);
                Zarn_ck_warner_d(WARN_OVERFLOW, "Integer overflow in %s number", radix_name[shift]);
            } else {
                u = shifted | digit;
            }
        }
        // The digit that caused the overflow is added here too, as n took over u from before it.
        if (overflowed) n = n * radix_multiplier[shift] + static_cast<NV>(digit);
    }
    if (s[-1] == '_') misplaced_underscore();
    SV* sv = Zarn_newSV(0);
    if (overflowed) {
        if (n > 4294967295.0)
            Zarn_ck_warner(WARN_PORTABLE, "%s number > %s non-portable", radix_title[shift],
                           radix_portable_max[shift]);
        Zarn_sv_setnv(sv, n);
    } else {
        if (u > 0xffffffffu)
            Zarn_ck_warner(WARN_PORTABLE, "%s number > %s non-portable", radix_title[shift],
                           radix_portable_max[shift]);
        Zarn_sv_setuv(sv, u);
    }
    if (just_zero && (ZN_hints & HINT_NEW_INTEGER))
        sv = S_new_constant(start, s - start, "integer", 7, sv, nullptr, nullptr, 0);
    else if (ZN_hints & HINT_NEW_BINARY)
        sv = S_new_constant(start, s - start, "binary", 6, sv, nullptr, nullptr, 0);
    return sv;
}

// Appends one digit to the decimal copy, croaking when it is full.
inline void copy_digit(char*& d, const char* limit, char c) {
    if (d >= limit) Zarn_croak("Number too long");
    *d++ = c;
}

// A decimal literal; returns null when it turns out to be a version literal.
SV* scan_decimal(const char*& s) {
    char* const buf = PS()->token_buffer;
    char* d = buf;
    const char* limit = buf + decimal_digits_max;
    const char* lastub = nullptr;
    bool floatit = false;
    while (is_digit(*s) || *s == '_') {
        if (*s == '_') {
            if (lastub && s == lastub + 1) misplaced_underscore();
            lastub = s++;
        } else {
            copy_digit(d, limit, *s++);
        }
    }
    if (lastub && s == lastub + 1) misplaced_underscore();
    // A second point right after means a range: 1..5 stops here with the integer 1.
    if (*s == '.' && s[1] != '.') {
        floatit = true;
        *d++ = *s++;
        if (*s == '_') {
            misplaced_underscore();
            lastub = s++;
        }
        for (; is_digit(*s) || *s == '_'; s++) {
            if (*s == '_') {
                if (lastub && s == lastub + 1) misplaced_underscore();
                lastub = s;
            } else {
                copy_digit(d, limit, *s);
            }
        }
        if (s[-1] == '_') misplaced_underscore();
        // A second point with a digit, as in 1.2.3, makes this a version literal. No SV exists
        // yet, so nothing has to be released, and the caller scans again from the start.
        if (*s == '.' && is_digit(s[1])) return nullptr;
    }
    // The exponent needs a fitting character after the 'e', otherwise the 'e' is left for the next
    // token. s[1] is tested first because strchr also finds the closing NUL.
    if ((*s == 'e' || *s == 'E') && s[1] && std::strchr("+-0123456789_", s[1])) {
        floatit = true;
        s++;
        if (*s == '_') {
            misplaced_underscore();
            lastub = s++;
        }
        *d++ = 'e';
        if (*s == '+' || *s == '-') *d++ = *s++;
        if (*s == '_') {
            misplaced_underscore();
            lastub = s++;
        }
        while (is_digit(*s) || *s == '_') {
            if (is_digit(*s)) {
                copy_digit(d, limit, *s++);
            } else {
                // An underscore followed by another one is not reported until the second is
                // reached, so 1e1__0 warns once.
                if ((lastub && s == lastub + 1) || !(is_digit(s[1]) || s[1] == '_')) misplaced_underscore();
                lastub = s++;
            }
        }
    }
    *d = '\0';
    SV* sv = Zarn_newSV(0);
    if (!floatit) {
        UV uv = 0;
        const int flags = Zarn_grok_number(buf, d - buf, &uv);
        if (flags == GROK_IN_UV) {
            if (uv <= static_cast<UV>(IV_MAX))
                Zarn_sv_setiv(sv, static_cast<IV>(uv));
            else
                Zarn_sv_setuv(sv, uv);
        } else if (flags == (GROK_IN_UV | GROK_NEG) && uv <= static_cast<UV>(IV_MAX) + 1) {
            Zarn_sv_setiv(sv, static_cast<IV>(UV(0) - uv));
        } else {
            // A whole number that does not fit a UV becomes a float, and from here on also counts
            // as one for the choice of constant handler.
            floatit = true;
        }
    }
    if (floatit) Zarn_sv_setnv(sv, Zarn_my_atof(buf));
    if (floatit ? (ZN_hints & HINT_NEW_FLOAT) : (ZN_hints & HINT_NEW_INTEGER))
        sv = S_new_constant(buf, d - buf, floatit ? "float" : "integer", floatit ? 5 : 7, sv, nullptr,
                            nullptr, 0);
    return sv;
}

}  // namespace

// Picks the scanner by the first characters and returns the position after the literal, with its
// value as a constant op in lvalp. A leading 0 means octal unless a point or exponent follows, so
// 0.5 and 0e1 are decimal.
extern "C" char* Zarn_scan_num(const char* start, union parse_value* lvalp) {
    const char* s = start;
    SV* sv = nullptr;
    switch (*s) {
    case '0':
        if (s[1] == 'x') {
            s += 2;
            sv = scan_radix(start, s, 4, true);
            break;
        }
        if (s[1] == 'b') {
            s += 2;
            sv = scan_radix(start, s, 1, true);
            break;
        }
        if (!(s[1] == '.' || s[1] == 'e' || s[1] == 'E')) {
            s += 1;
            sv = scan_radix(start, s, 3, false);
            break;
        }
        [[fallthrough]];
    case '1': case '2': case '3': case '4': case '5':
    case '6': case '7': case '8': case '9': case '.':
        sv = scan_decimal(s);
        if (sv) break;
        s = start;
        [[fallthrough]];
    case 'v':
        sv = Zarn_newSV(5);
        s = Zarn_scan_vstring(s, PS()->buffer_end, sv);
        break;
    default:
        Zarn_croak("panic: scan_num");
    }
    lvalp->opval = sv ? Zarn_newSVOP(OP_CONST, 0, sv) : nullptr;
    return const_cast<char*>(s);
}

// Each character counts a thousandth of the one before: the characters 1, 2, 3 give 1 + 2/1000 +
// 3/1000000 = 1.002003. An empty string gives 0.
extern "C" NV Zarn_str_to_version(SV* sv) {
    NV retval = 0.0;
    NV nshift = 1.0;
    STRLEN len = 0;
    const char* start = SvPV(sv, len);
    const char* end = start + len;
    const bool utf = SvUTF8(sv);
    while (start < end) {
        STRLEN skip = 1;
        UV n;
        if (utf) {
            n = Zarn_utf8n_to_uvuni(reinterpret_cast<const U8*>(start), end - start, &skip, 0);
            // A failed decode still moves on by one byte, so the loop ends.
            if (skip == 0 || skip == static_cast<STRLEN>(-1)) skip = 1;
        } else {
            n = uchar(*start);
        }
        retval += static_cast<NV>(n) / nshift;
        start += skip;
        nshift *= 1000;
    }
    return retval;
}
