// The formatted-print engine.  One parser serves native callers (a va_list
// of C values) and the script's sprintf/printf (an array of values); the
// extensions over printf are "%-p" (a value argument), explicit argument
// indexes "N$", the vector flag and character-counted widths for UTF-8.

#include "value/sv_format.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "compile/cop.h"
#include "value/gv.h"
#include "value/hv.h"
#include "value/mg.h"
#include "vm/run.h"
#include "value/sv_conv.h"
#include "value/sv_isa.h"
#include "value/utf8.h"
#include "value/numeric.h"
#include "base/util.h"
#include "base/zarn_types.h"
#include "value/sv.h"
#include "value/sv_utf8cache.h"

extern "C" {
// Turns a printf-style pattern and its arguments into text appended to a scalar. An Engine lives
// for one call: run() tries the short cuts, then alternates between copying literal text and
// handing each '%' to conversion(), which parses a directive into a Conversion and calls the
// printer for its letter. Printers describe their text as a Piece, and emit() pads it and writes
// it to the target. Arguments come from a va_list when one is given, otherwise from an array of
// values, and they must be taken in pattern order. The engine tracks whether the output is UTF-8
// so far and upgrades whichever side lags behind. The functions at the end wrap the engine for
// setting, appending and creating values, with _mg forms that also run set-magic.
char* ZN_efloatbuf = nullptr;
STRLEN ZN_efloatsize = 0;
}

namespace {

constexpr U32 VECTOR_DECODE_FLAGS = 0x69;
// Room for the longest digit string written backwards into ebuf_: a 64-bit value in base 2 takes
// 64 digits, and an octal value may get one more leading zero.
constexpr size_t DIGIT_BUF = 127;
constexpr char LOWER_HEX[] = "0123456789abcdef";
constexpr char UPPER_HEX[] = "0123456789ABCDEF";

bool bytes_hint() { return IN_BYTES(); }

// Falls back to a fixed name when no op is running, since native callers can format text outside
// the execution of a script.
const char* current_op_name() { return ZN_op ? OP_NAME(ZN_op) : "sv_vcatpvfn"; }

const char* current_op_desc() { return ZN_op ? OP_DESC(ZN_op) : "sv_vcatpvfn()"; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// String form of a value with get-magic.
const char* sv_text(SV* sv, STRLEN* len) {
    if (SvPOK(sv)) {
        *len = SvCUR(sv);
        return SvPVX(sv);
    }
    return Zarn_sv_2pv_flags(sv, len, SV_GMAGIC);
}

// The integer slot is read directly when its public flag is set; otherwise the general conversion
// runs, with get-magic.
IV sv_iv(SV* sv) { return SvIOK(sv) ? SvIVX(sv) : Zarn_sv_2iv_flags(sv, SV_GMAGIC); }

UV sv_uv(SV* sv) {
    if (SvIOK(sv)) return SvUVX(sv);
    return Zarn_sv_2uv_flags(sv, SV_GMAGIC);
}

NV sv_nv(SV* sv) { return SvNOK(sv) ? SvNVX(sv) : Zarn_sv_2nv(sv); }

// Bytes below 0x80 are the same in both encodings, so text without high bytes can go into a UTF-8
// buffer with no conversion.
bool has_high_bytes(const char* s, STRLEN n) {
    for (STRLEN i = 0; i < n; i++)
        if (static_cast<U8>(s[i]) >= 0x80) return true;
    return false;
}

// Digits of uv in the given base, written backwards so that they end at end.
char* uv_digits(char* end, UV uv, unsigned base, bool upper) {
    const char* digits = upper ? UPPER_HEX : LOWER_HEX;
    char* p = end;
    // The loop body runs before the test, so zero still yields one digit. No terminator is
    // written: the caller takes the length from end minus the returned pointer, and must leave
    // enough room before end.
    do {
        *--p = digits[uv % base];
        uv /= base;
    } while (uv);
    return p;
}

// A float rounded to a whole number with halves going to the even
// neighbour; fails (null) for NaN and magnitudes of 2**64 and more.
char* whole_number(long double x, char* end) {
    const long double ax = std::fabs(x);
    // Written as a negated comparison so that NaN, for which any ordering test is false, is
    // refused too. The bound also keeps the cast to UV below in range.
    if (!(ax < 18446744073709551616.0L)) return nullptr;
    const long double half_up = ax + 0.5L;
    UV n = static_cast<UV>(half_up);
    // An exact tie leaves n equal to half_up, and an odd n then steps down to the even neighbour.
    // 2.5 gives 3.0 and so 2; 3.5 gives 4.0 and stays 4; 2.6 gives 3.1, which is no tie, and stays
    // 3.
    if ((n & 1) && static_cast<long double>(n) == half_up) n--;
    char* p = uv_digits(end, n, 10, false);
    // Tests the sign bit rather than x < 0, so -0.4 becomes "-0", as the system's %.0f prints it.
    if (std::signbit(x)) *--p = '-';
    return p;
}

// The system's shortest-form conversion with a number of significant digits.
int gconvert(double x, int digits, char* buf, size_t size) {
    // The formatter may change errno, so the old value is put back and formatting leaves no trace
    // there.
    const int saved = errno;
    const int n = snprintf(buf, size, "%.*g", digits, x);
    errno = saved;
    return n;
}

// What a directive asked for, filled in by the read_ methods and then handed to the printers. The
// defaults describe a bare conversion, which is why value_escape can pass a fresh one to emit().
struct Conversion {
    char fill = ' ';
    bool left = false;
    // The character to show before a number that is not negative: '+', a space, or 0 for none.
    char plus = 0;
    bool alt = false;
    STRLEN width = 0;
    STRLEN precis = 0;
    // Kept apart from precis because a precision of 0 differs from no precision: a float without
    // one gets 6 digits, and "%.0d" of zero prints no digits.
    bool has_precis = false;
    char intsize = 0;  // 0, 'h', 'l', 'q', 'V'
    bool vectorize = false;
    bool vector_join_arg = false;
    // Points at a literal, into the join argument's own buffer or into a mortal copy; the struct
    // owns none of them.
    const char* dotstr = ".";
    STRLEN dotstrlen = 1;
    bool dot_utf8 = false;
    // Explicit argument indexes of the value, the width and the join string. They count from 1,
    // and 0 means that the next unused argument is taken.
    I32 efix = 0;
    I32 ewix = 0;
    I32 evix = 0;
};

// One piece of output and its decoration.
struct Piece {
    const char* ptr = "";
    STRLEN len = 0;
    bool utf8 = false;
    // Holds at most three characters: a sign and a two-character base prefix such as "0x".
    char sign[4] = {0, 0, 0, 0};
    STRLEN signlen = 0;
    // Zeros that a precision demands, written between the sign and the digits. They count towards
    // the field width, unlike the padding, which fills what is left of it.
    STRLEN zeros = 0;
};

// The string a vector conversion prints, character by character.
struct Vector {
    const char* str = nullptr;
    STRLEN len = 0;
    bool utf8 = false;
};

// State of one formatting call. args_ being non-null selects the native mode throughout; otherwise
// svargs_ and svmax_ supply the values, and svmax_ is forced to 0 when there is no array. The
// bytes hint is sampled once in the constructor, so it holds for the whole call.
class Engine {
   public:
    Engine(SV* sv, const char* pat, STRLEN patlen, va_list* args, SV** svargs, I32 svmax)
        : sv_(sv), pat_(pat), patend_(pat + patlen), args_(args), svargs_(svargs),
          svmax_(svargs ? svmax : 0), bytes_(bytes_hint()) {}

    void run();

   private:
    SV* sv_;
    const char* pat_;
    const char* patend_;
    va_list* args_;
    SV** svargs_;
    I32 svmax_;
    bool bytes_;
    // Length of the target on entry, so that %n counts only what was added after it.
    STRLEN origlen_ = 0;
    // True once the output is UTF-8. During the call it goes from false to true and never back,
    // since upgraded text is not downgraded again.
    bool has_utf8_ = false;
    // The pattern's own encoding, taken from the target's UTF-8 flag on entry: a caller with a
    // UTF-8 pattern has to set that flag before the call.
    bool pat_utf8_ = false;
    // Index of the next unused value argument. Explicit indexes do not move it, so "%2$s %s" with
    // the values a and b prints "b a".
    I32 svix_ = 0;
    SV* literal_tmp_ = nullptr;
    // Scratch space for the digits of integers, whole floats and single characters. The next
    // conversion overwrites it, so a piece pointing here must be emitted first.
    char ebuf_[DIGIT_BUF + 1];

    bool native() const { return args_ != nullptr; }
    // Reads past the end of the pattern as '\0', which matches no flag, digit or size. The parsers
    // can therefore look ahead without a bounds test of their own.
    char at(const char* q) const { return q < patend_ ? *q : '\0'; }

    bool fast_paths();
    void append_literal(const char* s, STRLEN n);
    const char* conversion(const char* percent);
    I32 read_number(const char*& q);
    SV* missing_argument();
    SV* next_value(I32 efix);
    SV* indexed_or_next(I32 index);
    void emit(const Conversion& c, Piece& piece, bool join_after);
    void emit_integer(const Conversion& c, char conv, UV uv, unsigned base, char sign, bool join_after);
    bool emit_float(const Conversion& c, char conv);
    bool emit_float_chars(const Conversion& c, char conv, long double x);
    const char* invalid(const char* percent, const char* stop, const char* last_examined,
                        I32 svix_at_percent);

    // One conversion: the directive up to the letter, then the letter's printer.
    const char* value_escape(const char* q);
    const char* read_directive(const char* percent, const char*& q, Conversion& c, I32 svix_at_percent);
    void read_flags(const char*& q, Conversion& c);
    bool read_width_and_vector(const char*& q, Conversion& c, bool& asterisk);
    void read_join_string(Conversion& c);
    int int_argument(const Conversion& c);
    void read_width_argument(Conversion& c);
    bool read_precision(const char*& q, Conversion& c);
    void read_size(const char*& q, Conversion& c);
    bool emit_conversion(Conversion& c, char conv);
    bool read_vector(const Conversion& c, Vector& v);
    void emit_vector(const Conversion& c, char conv, const Vector& v);
    void emit_percent(const Conversion& c);
    void emit_char(const Conversion& c);
    void emit_string(const Conversion& c);
    void emit_pointer(const Conversion& c);
    void emit_signed(const Conversion& c, char conv);
    void emit_unsigned(const Conversion& c, char conv);
    void store_count(const Conversion& c);
};

// ---------------------------------------------------------------- arguments

SV* Engine::missing_argument() {
    if (Zarn_ckwarn(WARN_UNINITIALIZED))
        Zarn_warner(WARN_UNINITIALIZED, "Missing argument in %s", current_op_desc());
    // Returns a real value instead of null, so that the printers can convert the result without
    // testing it.
    return &ZN_sv_no;
}

// The value argument of a conversion: the explicitly indexed one, or the next.
SV* Engine::next_value(I32 efix) {
    if (efix) return efix <= svmax_ ? svargs_[efix - 1] : missing_argument();
    return svix_ < svmax_ ? svargs_[svix_++] : missing_argument();
}

// An argument for '*' (width or precision): null when there is none.
SV* Engine::indexed_or_next(I32 index) {
    if (index) return index <= svmax_ ? svargs_[index - 1] : nullptr;
    return svix_ < svmax_ ? svargs_[svix_++] : nullptr;
}

// A decimal number of the format; more than a signed 32-bit value croaks.
I32 Engine::read_number(const char*& q) {
    I32 n = 0;
    while (is_digit(at(q))) {
        const int d = *q - '0';
        // Tests before multiplying, so n never overflows. With n at 214748364, a next digit of 7
        // gives exactly 2147483647 and passes, while 8 lowers the limit to 214748363 and croaks.
        if (n > (I32_MAX - d) / 10) Zarn_croak("Integer overflow in format string for %s", current_op_name());
        n = n * 10 + d;
        q++;
    }
    // With no digit at q this returns 0 and leaves q where it was; read_precision relies on that
    // for a lone ".".
    return n;
}

// ---------------------------------------------------------------- output

void Engine::append_literal(const char* s, STRLEN n) {
    if (!n) return;
    // Only a byte pattern going into UTF-8 output needs work, and only when it has bytes that
    // differ between the two encodings. The scratch value is created once and reused for later
    // literals of the same call.
    if (has_utf8_ && !pat_utf8_ && has_high_bytes(s, n)) {
        if (!literal_tmp_) literal_tmp_ = Zarn_sv_newmortal();
        Zarn_sv_setpvn(literal_tmp_, s, n);
        const STRLEN len = Zarn_sv_utf8_upgrade_flags_grow(literal_tmp_, 0, 0);
        Zarn_sv_catpvn_flags(sv_, SvPVX(literal_tmp_), len, 0);
        return;
    }
    Zarn_sv_catpvn_flags(sv_, s, n, 0);
}

// Writes one piece with its sign prefix, leading zeros and padding, and the
// join string after it when a vector has more elements.
void Engine::emit(const Conversion& c, Piece& piece, bool join_after) {
    STRLEN width = c.width;
    // The piece and the output must agree on encoding before any length is computed. Either the
    // text written so far is upgraded, or a mortal copy of the piece is; an empty target needs no
    // conversion, and its flag is set at the end.
    if (piece.utf8 != has_utf8_) {
        if (piece.utf8) {
            if (SvCUR(sv_)) Zarn_sv_utf8_upgrade_flags_grow(sv_, 0, 0);
        } else {
            if (has_high_bytes(piece.ptr, piece.len)) {
                SV* tmp = Zarn_sv_2mortal(Zarn_newSVpvn(piece.ptr, piece.len));
                const STRLEN newlen = Zarn_sv_utf8_upgrade_flags_grow(tmp, 0, 0);
                // The width counts characters while the lengths here are bytes, so it grows by the
                // bytes the upgrade added. One accented character that goes from one byte to two
                // in a field of 5 gets a width of 6 and still 4 spaces.
                if (width) width += newlen - piece.len;
                piece.ptr = SvPVX(tmp);
                piece.len = newlen;
            }
            piece.utf8 = true;
        }
    }
    const STRLEN joinlen = join_after ? c.dotstrlen : 0;
    const STRLEN len = piece.len + piece.signlen + piece.zeros;
    // A wrapped sum would give a short field and a copy past the buffer, so both this total and
    // the final size are checked before the buffer grows.
    if (len < piece.len) Zarn_croak("%s", ZN_memory_wrap);
    const STRLEN field = width > len ? width : len;
    const STRLEN cur = SvCUR(sv_);
    if (field > SIZE_MAX - cur - joinlen - 1) Zarn_croak("%s", ZN_memory_wrap);
    Zarn_sv_grow(sv_, cur + field + joinlen + 1);
    // Taken after the grow, because growing may move the buffer.
    char* p = SvPVX(sv_) + cur;

    const STRLEN gap = field - len;
    // Left-justified text gets no padding in front, so a '0' flag has no effect with '-': the gap
    // is filled with spaces after the text.
    const STRLEN lead = c.left ? 0 : gap;
    // Zero padding goes between the sign and the digits, other padding before the sign. With
    // "%06d" and -42 the sign and digits take 3 of 6 places, so 3 zeros follow the minus:
    // "-00042".
    if (piece.signlen && c.fill == '0') {
        memcpy(p, piece.sign, piece.signlen);
        p += piece.signlen;
        memset(p, '0', lead);
        p += lead;
    } else {
        memset(p, c.fill, lead);
        p += lead;
        memcpy(p, piece.sign, piece.signlen);
        p += piece.signlen;
    }
    memset(p, '0', piece.zeros);
    p += piece.zeros;
    memcpy(p, piece.ptr, piece.len);
    p += piece.len;
    if (c.left) {
        memset(p, ' ', gap);
        p += gap;
    }
    if (join_after) {
        memcpy(p, c.dotstr, c.dotstrlen);
        p += c.dotstrlen;
    }
    // Set only now, since the comparison at the top needs the state from before this piece. The
    // flag on the value must match the bytes just written.
    if (piece.utf8) has_utf8_ = true;
    if (has_utf8_) SvUTF8_on(sv_);
    SvCUR(sv_) = static_cast<STRLEN>(p - SvPVX(sv_));
    *p = '\0';
}

void Engine::emit_integer(const Conversion& c, char conv, UV uv, unsigned base, char sign,
                          bool join_after) {
    Piece piece;
    char* end = ebuf_ + DIGIT_BUF;
    char* digits = uv_digits(end, uv, base, conv == 'X');
    if (sign) piece.sign[piece.signlen++] = sign;
    // Zero gets no "0x" or "0b" prefix, as in C. The prefix reuses the conversion letter, so "%#X"
    // gives "0X". It is stored as part of the sign, which makes zero padding go after it.
    if (c.alt && uv) {
        if (base == 16 || base == 2) {
            piece.sign[piece.signlen++] = '0';
            piece.sign[piece.signlen++] = conv;
        }
    }
    // The alternate form of octal is a leading zero among the digits, so it counts towards the
    // precision: "%#.4o" of 8 has the digits "010" and gets one more zero, giving "0010".
    if (c.alt && base == 8 && *digits != '0') *--digits = '0';
    piece.ptr = digits;
    piece.len = static_cast<STRLEN>(end - digits);
    Conversion local = c;
    // The precision is the least number of digits: "%.5d" of 42 adds three zeros. Precision 0
    // prints zero as nothing, except for "%#o", which keeps its single 0.
    if (c.has_precis) {
        if (c.precis > piece.len)
            piece.zeros = c.precis - piece.len;
        else if (c.precis == 0 && piece.len == 1 && *digits == '0' && !(base == 8 && c.alt))
            piece.len = 0;
        // A precision turns the '0' flag off, as in C, so "%08.3d" of 5 is five spaces and "005".
        if (local.fill == '0') local.fill = ' ';
    }
    emit(local, piece, join_after);
}

// Floating-point conversions; false when the conversion is invalid.
bool Engine::emit_float(const Conversion& c, char conv) {
    // Refused before an argument is taken, so the directive can be copied to the output unchanged.
    if (c.vectorize || c.intsize == 'h') return false;
    long double x;
    if (native())
        x = c.intsize == 'q' ? va_arg(*args_, long double) : va_arg(*args_, double);
    else
        x = sv_nv(next_value(c.efix));

    // An upper estimate of the text's length, built from the digits before the point, the
    // precision and the width; it sizes the shared buffer.
    STRLEN need = 0;
    // x * 0 is 0 only for finite numbers, which keeps infinities and NaN out of frexpl. %e always
    // has a single digit before the point and needs no estimate.
    if (conv != 'e' && conv != 'E' && x * 0 == 0) {
        int exponent = INT_MIN;
        (void)frexpl(x, &exponent);
        if (exponent == INT_MIN) Zarn_croak("panic: frexp");
        // 146/485 is slightly above log10(2), so binary digits turn into enough decimal ones. For
        // 1000 the exponent is 10, and 1460/485 is 3, plus 1 makes 4 digits.
        if (exponent > 0) need = static_cast<STRLEN>(exponent) * 146 / 485 + 1;
    }
    need += c.has_precis ? c.precis : 6;
    if (need < c.width) need = c.width;
    // The system formatter reports its length in an int: a number longer
    // than that (sign, point and exponent included) cannot be formatted.
    if (need > static_cast<STRLEN>(INT_MAX) - 16)
        Zarn_croak("Integer overflow in format string for %s", current_op_name());
    // Space for the sign, the point, the exponent and the terminator.
    need += 20;
    // The buffer is kept between calls and only ever grows. Its old contents are not needed, so it
    // is freed and allocated anew rather than resized.
    if (ZN_efloatsize < need) {
        Zarn_safesysfree(ZN_efloatbuf);
        ZN_efloatsize = need + 20;
        ZN_efloatbuf = static_cast<char*>(Zarn_safesysmalloc(ZN_efloatsize));
        ZN_efloatbuf[0] = '\0';
    }

    Piece piece;
    // No decoration at all and an explicit precision: the text can be emitted as converted.
    const bool plain = !c.width && !c.left && !c.plus && !c.alt && c.fill != '0' && c.has_precis &&
                       c.intsize != 'q';
    // Precision 0 is left to the paths below. Should the text not fit, control also falls through
    // to them.
    if (plain && conv == 'g' && c.precis) {
        const int n = gconvert(static_cast<double>(x), static_cast<int>(c.precis), ZN_efloatbuf, ZN_efloatsize);
        if (n > 0 && static_cast<STRLEN>(n) < ZN_efloatsize) {
            piece.ptr = ZN_efloatbuf;
            piece.len = static_cast<STRLEN>(n);
            emit(c, piece, false);
            return true;
        }
    }
    if (plain && conv == 'f' && !c.precis) {
        char* end = ebuf_ + DIGIT_BUF;
        // Null for NaN and for magnitudes of 2**64 and more, which go on to the general
        // conversions.
        if (char* start = whole_number(x, end)) {
            piece.ptr = start;
            piece.len = static_cast<STRLEN>(end - start);
            emit(c, piece, false);
            return true;
        }
    }

    if (emit_float_chars(c, conv, x)) return true;

    // Rebuilds the directive for the system formatter, which handles long doubles, '#',
    // infinities, NaN and locales with another decimal point. Width and precision are at most ten
    // digits each here, so the 64 bytes suffice.
    char fmt[64];
    char* f = fmt;
    *f++ = '%';
    if (c.alt) *f++ = '#';
    if (c.plus) *f++ = c.plus;
    if (c.left) *f++ = '-';
    if (c.fill == '0') *f++ = '0';
    if (c.width) f += snprintf(f, 16, "%lu", static_cast<unsigned long>(c.width));
    if (c.has_precis) f += snprintf(f, 16, ".%lu", static_cast<unsigned long>(c.precis));
    if (c.intsize == 'q') *f++ = 'L';
    *f++ = conv == 'F' ? 'f' : conv;
    *f = '\0';

    const int saved = errno;
    const int n = c.intsize == 'q' ? snprintf(ZN_efloatbuf, ZN_efloatsize, fmt, x)
                                   : snprintf(ZN_efloatbuf, ZN_efloatsize, fmt, static_cast<double>(x));
    errno = saved;
    if (n < 0 || static_cast<STRLEN>(n) >= ZN_efloatsize) Zarn_croak("panic: snprintf buffer overflow");
    piece.ptr = ZN_efloatbuf;
    piece.len = static_cast<STRLEN>(n);
    // The formatter has already applied the width, so the text is at least that long and emit()
    // finds no gap to fill.
    emit(c, piece, false);
    return true;
}

// A finite double under %e, %f or %g without the # flag, where the decimal
// point is '.': the digits from the library's exact fixed-precision
// converter, which gives the same text as the system formatter, and the
// sign and the padding as for integers.  False leaves it to the formatter.
bool Engine::emit_float_chars(const Conversion& c, char conv, long double x) {
    // The converter has no counterpart to '#', and the cast to double below would lose digits of a
    // long double. Infinities and NaN go to the formatter because C pads them with spaces even
    // under the '0' flag.
    if (c.intsize == 'q' || c.alt || !std::isfinite(x)) return false;
    const char* point = std::localeconv()->decimal_point;
    // std::to_chars writes '.' whatever the locale, so its text matches the formatter's only when
    // the locale's decimal point is that same single character.
    if (point[0] != '.' || point[1]) return false;
    // Setting bit 0x20 lower-cases an ASCII letter, so E, F and G share the forms of e, f and g.
    const char lower = static_cast<char>(conv | 0x20);
    const std::chars_format form = lower == 'f'   ? std::chars_format::fixed
                                   : lower == 'e' ? std::chars_format::scientific
                                                  : std::chars_format::general;
    const int precis = c.has_precis ? static_cast<int>(c.precis) : 6;
    char* const buf = ZN_efloatbuf;
    const std::to_chars_result r = std::to_chars(buf, buf + ZN_efloatsize, static_cast<double>(x), form, precis);
    if (r.ec != std::errc()) return false;
    Piece piece;
    char* start = buf;
    // The sign is taken off the digits so that emit() can put zeros after it: "%+06.1f" of 2.5 has
    // "+" and "2.5", a gap of 2, and gives "+002.5".
    if (*start == '-') {
        piece.sign[piece.signlen++] = '-';
        ++start;
    } else if (c.plus) {
        piece.sign[piece.signlen++] = c.plus;
    }
    // The converter writes a small 'e' for the exponent, which the capital conversions need as
    // 'E'.
    if (conv == 'E' || conv == 'G')
        for (char* q = start; q < r.ptr; ++q)
            if (*q == 'e') *q = 'E';
    // The converter adds no terminator, so the length comes from the end pointer it returned.
    piece.ptr = start;
    piece.len = static_cast<STRLEN>(r.ptr - start);
    emit(c, piece, false);
    return true;
}

// Copies an invalid conversion to the output unchanged (and warns for the
// script's sprintf/printf); returns where scanning continues.
const char* Engine::invalid(const char* percent, const char* stop, const char* last_examined,
                            I32 svix_at_percent) {
    // Gives back the values the failed directive consumed, so the next conversion starts from the
    // same argument. A va_list cannot be rewound this way.
    svix_ = svix_at_percent;
    if (!native() && ZN_op && (OpTYPE(ZN_op) == OP_SPRINTF || OpTYPE(ZN_op) == OP_PRTF) &&
        Zarn_ckwarn(WARN_PRINTF)) {
        SV* msg = Zarn_sv_newmortal();
        Zarn_sv_setpvf(msg, "Invalid conversion in %sprintf: ", OpTYPE(ZN_op) == OP_SPRINTF ? "s" : "");
        if (percent + 1 >= patend_) {
            Zarn_sv_catpvn_flags(msg, "end of string", 13, 0);
        } else {
            Zarn_sv_catpvn_flags(msg, "\"%", 2, 0);
            // The message quotes the directive up to and including the character that stopped the
            // parser, while the output below gets the text up to stop; the two ends can differ.
            const char* upto = last_examined < patend_ ? last_examined + 1 : patend_;
            for (const char* f = percent + 1; f < upto; f++) {
                const U8 b = static_cast<U8>(*f);
                // Characters outside printable ASCII appear as three octal digits, so a byte of
                // value 7 shows as \007.
                if (b >= 0x20 && b <= 0x7E)
                    Zarn_sv_catpvn_flags(msg, f, 1, 0);
                else
                    Zarn_sv_catpvf(msg, "\\%03lo", static_cast<unsigned long>(b));
            }
            Zarn_sv_catpvn_flags(msg, "\"", 1, 0);
        }
        Zarn_warner(WARN_PRINTF, "%-p", msg);
    }
    append_literal(percent, static_cast<STRLEN>(stop - percent));
    return stop;
}

// ---------------------------------------------------------------- one conversion

unsigned base_of(char conv) {
    switch (conv) {
        case 'o':
        case 'O': return 8;
        case 'x':
        case 'X': return 16;
        case 'b':
        case 'B': return 2;
        default: return 10;
    }
}

// The value escape of native callers, "%-p" and "%-Np", at q (after the '%'):
// prints the value argument and returns the position after it, else null.
const char* Engine::value_escape(const char* q) {
    // "%-10d" also starts like this. Nothing is taken from the va_list until the 'p' has been
    // seen, and q is a copy, so returning null lets the normal parser start over from the same
    // place.
    if (at(q) == '-') {
        const char* r = q + 1;
        const bool has_digits = is_digit(at(r));
        const I32 n = read_number(r);
        if (at(r) != 'p') return nullptr;
        SV* arg = va_arg(*args_, SV*);
        Piece piece;
        piece.ptr = sv_text(arg, &piece.len);
        piece.utf8 = SvUTF8(arg) && !bytes_;
        // The number in "%-Np" is a maximum length in bytes, not a width: "%-3p" of "abcdef"
        // prints "abc", and "%-0p" prints nothing.
        if (has_digits && static_cast<STRLEN>(n) < piece.len) piece.len = static_cast<STRLEN>(n);
        emit(Conversion(), piece, false);
        return r + 1;
    }
    if (is_digit(at(q))) {
        const char* r = q;
        const I32 n = read_number(r);
        // Only a warning: null is returned, and the directive is then printed as an ordinary
        // pointer of that width.
        if (at(r) == 'p' && n != 0)
            Zarn_ck_warner_d(WARN_INTERNAL, "internal %%<num>p might conflict with future printf extensions");
    }
    return nullptr;
}

// The flags ' ', '+', '-', '0', '#'.
void Engine::read_flags(const char*& q, Conversion& c) {
    for (;; q++) {
        switch (at(q)) {
            case ' ':
                // '+' wins over a space in either order, as in C.
                if (c.plus != '+') c.plus = ' ';
                break;
            case '+': c.plus = '+'; break;
            case '-': c.left = true; break;
            case '0': c.fill = '0'; break;
            case '#': c.alt = true; break;
            default: return;
        }
    }
}

// After the flags: a width from an argument ("*", "*N$") or the vector flag
// with its join string ("*v"), then a literal width.  Sets `asterisk` when
// the width is an argument; false when the pattern is invalid (q then
// points where it stopped).
bool Engine::read_width_and_vector(const char*& q, Conversion& c, bool& asterisk) {
    // A '*' is taken as a width at first. When a 'v' follows, it was the join string's, so its
    // index moves to evix and the loop goes round for a possible second '*'. Thus "%*v*d" takes a
    // join string and then a width.
    for (;;) {
        if (at(q) == '*') {
            const char* r = q + 1;
            I32 index = 0;
            if (is_digit(at(r))) {
                index = read_number(r);
                if (at(r) != '$') {
                    q = r;
                    return false;
                }
                r++;
            }
            asterisk = true;
            c.ewix = index;
            q = r;
        }
        if (at(q) != 'v') break;
        // A second vector flag makes the directive invalid; this test also bounds the loop.
        if (c.vectorize) return false;
        c.vectorize = true;
        q++;
        if (asterisk) {
            c.vector_join_arg = true;
            c.evix = c.ewix;
            c.ewix = 0;
            asterisk = false;
        }
    }
    if (!asterisk) {
        // The flags were read before the 'v', so a zero after it has to be recognised here:
        // "%v02x" of "AB" gives "41.42".
        if (at(q) == '0') {
            c.fill = '0';
            q++;
        }
        if (at(q) >= '1' && at(q) <= '9') c.width = static_cast<STRLEN>(read_number(q));
    }
    return true;
}

// The join string of "*v", from its argument.
void Engine::read_join_string(Conversion& c) {
    // Runs before the width and precision arguments are read, because the join string comes first
    // in the pattern and a va_list can be read only in order.
    SV* join;
    if (native())
        join = va_arg(*args_, SV*);
    else if (c.evix)
        join = c.evix <= svmax_ ? svargs_[c.evix - 1] : missing_argument();
    else
        join = svix_ < svmax_ ? svargs_[svix_++] : missing_argument();
    c.dotstr = sv_text(join, &c.dotstrlen);
    if (SvUTF8(join) && !bytes_) {
        // Recorded rather than acted on: emit_vector upgrades the output before the first element,
        // so an empty vector leaves the output's encoding alone.
        c.dot_utf8 = true;
    } else if (has_utf8_ && has_high_bytes(c.dotstr, c.dotstrlen)) {
        // The output is already UTF-8 and emit() copies the join string as raw bytes, so an
        // upgraded mortal copy stands in for it.
        SV* up = Zarn_sv_2mortal(Zarn_newSVpvn(c.dotstr, c.dotstrlen));
        c.dotstrlen = Zarn_sv_utf8_upgrade_flags_grow(up, 0, 0);
        c.dotstr = SvPVX(up);
    }
}

// A width or precision taken from an argument, as an int.
int Engine::int_argument(const Conversion& c) {
    if (native()) return va_arg(*args_, int);
    SV* a = indexed_or_next(c.ewix);
    return static_cast<int>(a ? sv_iv(a) : 0);
}

void Engine::read_width_argument(Conversion& c) {
    const int iw = int_argument(c);
    if (iw < 0) c.left = true;
    // A negative width means left-justified in its absolute value: -5 gives a left-justified field
    // of 5. The negation is done unsigned because negating the smallest int would overflow.
    c.width = iw < 0 ? 0u - static_cast<unsigned>(iw) : static_cast<unsigned>(iw);
}

// The precision: ".N", ".*" (an argument) or "." alone.  False when the
// pattern is invalid (".*N$"; q then points where it stopped).
bool Engine::read_precision(const char*& q, Conversion& c) {
    if (at(q) != '.') return true;
    q++;
    if (at(q) != '*') {
        c.precis = static_cast<STRLEN>(read_number(q));
        c.has_precis = true;
        return true;
    }
    q++;
    if (is_digit(at(q))) {
        const char* r = q;
        // Called only to move r over the digits. Without a '$' after them q stays on the first
        // digit, which is then taken for the conversion letter and refused.
        read_number(r);
        if (at(r) == '$') {
            q = r;
            return false;
        }
    }
    const int ip = int_argument(c);
    // A negative precision from an argument counts as none given, as in C.
    c.has_precis = ip >= 0;
    c.precis = ip >= 0 ? static_cast<STRLEN>(ip) : 0;
    return true;
}

// The size: h, l, ll, q, L, V.
void Engine::read_size(const char*& q, Conversion& c) {
    switch (at(q)) {
        case 'l':
            q++;
            if (at(q) == 'l') {
                q++;
                // "ll", 'q' and 'L' share one code: for integers it means IV or UV, for floats a
                // long double.
                c.intsize = 'q';
            } else {
                c.intsize = 'l';
            }
            break;
        case 'q':
        case 'L':
            q++;
            c.intsize = 'q';
            break;
        case 'h':
        case 'V': c.intsize = *q++; break;
        default: break;
    }
}

// Everything between the '%' (and a native value escape) and the conversion
// letter, reading the arguments of "*" widths, precisions and join strings
// in pattern order.  Returns null and leaves q at the letter, or the
// position to resume at when the pattern is invalid.
const char* Engine::read_directive(const char* percent, const char*& q, Conversion& c, I32 svix_at_percent) {
    // An explicit index, or a width that skips straight to the precision.
    bool width_done = false;
    // A leading digit other than 0 is either an index or a width. "%2$s" sets efix to 2 and goes
    // on to the flags; "%10s" sets the width and skips them, since flags must come before it.
    if (at(q) >= '1' && at(q) <= '9') {
        const char* r = q;
        const I32 n = read_number(r);
        if (at(r) == '$') {
            c.efix = n;
            q = r + 1;
        } else {
            c.width = static_cast<STRLEN>(n);
            q = r;
            width_done = true;
        }
    }
    bool asterisk = false;
    if (!width_done) {
        read_flags(q, c);
        if (!read_width_and_vector(q, c, asterisk)) return invalid(percent, q, q, svix_at_percent);
    }
    // The order of these steps is the order of the arguments: join string, width, precision, and
    // the value last, in the printer. Changing it would make native calls read the wrong va_list
    // entries.
    if (c.vector_join_arg) read_join_string(c);
    if (asterisk) read_width_argument(c);
    if (!read_precision(q, c)) return invalid(percent, q, q, svix_at_percent);
    read_size(q, c);
    return nullptr;
}

// The string whose characters a vector conversion prints; false when the
// argument is an alpha version, which cannot be printed so.
bool Engine::read_vector(const Conversion& c, Vector& v) {
    // Stays null when the values have run out; the vector is then empty and nothing is printed,
    // without a warning.
    SV* vecsv = nullptr;
    if (native()) {
        vecsv = va_arg(*args_, SV*);
    } else if (c.efix) {
        if (c.efix <= svmax_) vecsv = svargs_[c.efix - 1];
    } else if (svix_ < svmax_) {
        vecsv = svargs_[svix_++];
    }
    if (vecsv && !native() && Zarn_sv_derived_from(vecsv, "version")) {
        if (hv_exists(SvRV(vecsv), "alpha", 5)) {
            Zarn_warner(WARN_INTERNAL, "vector argument not supported with alpha versions");
            return false;
        }
        // A version object is an ordinary reference, so its string form is scanned as a version
        // literal into a temporary, and the resulting characters are what gets printed.
        char* version = Zarn_savesvpv(vecsv);
        SV* parsed = Zarn_sv_newmortal();
        Zarn_scan_vstring(version, version + strlen(version), parsed);
        Zarn_safesysfree(version);
        vecsv = parsed;
    }
    if (vecsv) {
        // The text belongs to the value, not to the Vector, and is used before the directive ends.
        v.str = sv_text(vecsv, &v.len);
        v.utf8 = SvUTF8(vecsv) && !bytes_;
    }
    return true;
}

// Vector mode: each character of the vector string as an integer, joined
// by the join string.
void Engine::emit_vector(const Conversion& c, char conv, const Vector& v) {
    const unsigned base = base_of(conv);
    const bool is_signed = conv == 'd' || conv == 'i' || conv == 'D';
    const U8* s = reinterpret_cast<const U8*>(v.str);
    const U8* e = s + v.len;
    while (s < e) {
        UV uv;
        if (v.utf8) {
            STRLEN ulen = 0;
            uv = Zarn_utf8n_to_uvuni(s, static_cast<STRLEN>(e - s), &ulen, VECTOR_DECODE_FLAGS);
            // Moves at least one byte even if the decoder reports a length of 0, so malformed text
            // cannot stall the loop.
            s += ulen ? ulen : 1;
        } else {
            uv = *s++;
        }
        // The join string will be copied in as UTF-8, so the text before it has to be converted
        // first. After the first round has_utf8_ is set and this is skipped.
        if (c.dot_utf8 && !has_utf8_) {
            if (SvCUR(sv_)) Zarn_sv_utf8_upgrade_flags_grow(sv_, 0, 0);
            has_utf8_ = true;
        }
        // Width, precision and flags apply to each element separately. s has already moved on, so
        // s < e holds for every element but the last, and no join string trails the output.
        emit_integer(c, conv, uv, base, is_signed ? c.plus : 0, s < e);
    }
}

void Engine::emit_percent(const Conversion& c) {
    Piece piece;
    piece.ptr = "%";
    piece.len = 1;
    // A precision of 0 suppresses the sign itself and leaves only the padding. No argument is
    // consumed.
    if (c.has_precis && c.precis < piece.len) piece.len = c.precis;
    emit(c, piece, false);
}

void Engine::emit_char(const Conversion& c) {
    const UV uv = native() ? static_cast<UV>(static_cast<unsigned>(va_arg(*args_, int)))
                           : static_cast<UV>(sv_iv(next_value(c.efix)));
    Piece piece;
    char* end = ebuf_ + DIGIT_BUF;
    // A character above 255 needs UTF-8. One from 128 to 255 is encoded only if the output is
    // UTF-8 already; otherwise it stays one byte, and a later upgrade of the output converts it.
    if ((uv > 255 || (uv > 127 && has_utf8_)) && !bytes_) {
        U8* start = reinterpret_cast<U8*>(ebuf_);
        U8* stop = Zarn_uvuni_to_utf8_flags(start, uv, 0);
        piece.ptr = ebuf_;
        piece.len = static_cast<STRLEN>(stop - start);
        piece.utf8 = true;
    } else {
        // Keeps the low eight bits: under the bytes hint, 300 prints as the byte 44.
        end[-1] = static_cast<char>(uv);
        piece.ptr = end - 1;
        piece.len = 1;
    }
    emit(c, piece, false);
}

void Engine::emit_string(const Conversion& c) {
    Conversion local = c;
    Piece piece;
    if (native()) {
        const char* s = va_arg(*args_, const char*);
        if (!s) s = "(null)";
        piece.ptr = s;
        // With a precision the string need not be terminated, as no more than that many bytes are
        // examined.
        piece.len = c.has_precis ? strnlen(s, c.precis) : strlen(s);
        emit(local, piece, false);
        return;
    }
    SV* arg = next_value(c.efix);
    piece.ptr = sv_text(arg, &piece.len);
    if (!(SvUTF8(arg) && !bytes_)) {
        if (c.has_precis && c.precis < piece.len) piece.len = c.precis;
        emit(local, piece, false);
        return;
    }
    // A character string: the precision counts characters and the width
    // is widened by the bytes that characters take beyond one.
    piece.utf8 = true;
    const U8* s = reinterpret_cast<const U8*>(piece.ptr);
    // A string never has more characters than bytes, so a precision of at least the byte length
    // cannot cut anything and needs no conversion.
    if (c.has_precis && c.precis < piece.len) {
        I32 offset = static_cast<I32>(c.precis);
        // Turns the character count in offset into a byte count, in place.
        Zarn_sv_pos_u2b(arg, &offset, nullptr);
        STRLEN bytes = offset > 0 ? static_cast<STRLEN>(offset) : 0;
        if (bytes > piece.len) bytes = piece.len;
        if (bytes < piece.len) {
            // For three two-byte characters under "%5.2s" the cut is at 4 bytes, and the width
            // becomes 5 + 4 - 2 = 7. emit() then adds 3 spaces to the 2 characters, which makes 5
            // columns.
            if (local.width) local.width += bytes - c.precis;
            piece.len = bytes;
        } else if (local.width) {
            local.width += piece.len - Zarn_utf8_length(s, s + piece.len);
        }
    } else if (local.width) {
        local.width += piece.len - Zarn_utf8_length(s, s + piece.len);
    }
    emit(local, piece, false);
}

void Engine::emit_pointer(const Conversion& c) {
    // In script mode this is the address of the argument value itself, not of anything it refers
    // to.
    const UV addr = native() ? reinterpret_cast<UV>(va_arg(*args_, void*))
                             : reinterpret_cast<UV>(next_value(c.efix));
    emit_integer(c, 'x', addr, 16, 0, false);
}

// d, i and D (which is ld).
void Engine::emit_signed(const Conversion& c, char conv) {
    IV iv;
    if (native()) {
        switch (c.intsize) {
            // A short is promoted to int when passed through "...", so it is read as an int and
            // then narrowed. Script values are narrowed in the same way below.
            case 'h': iv = static_cast<I16>(va_arg(*args_, int)); break;
            case 'l':
            case 'q':
            // These sizes all read a full IV, so a native caller must pass one; a plain int needs
            // a directive without a size.
            case 'V': iv = va_arg(*args_, IV); break;
            default: iv = va_arg(*args_, int); break;
        }
    } else {
        iv = sv_iv(next_value(c.efix));
        if (c.intsize == 'h') iv = static_cast<I16>(iv);
    }
    if (iv < 0)
        emit_integer(c, conv, 0 - static_cast<UV>(iv), 10, '-', false);
    else
        emit_integer(c, conv, static_cast<UV>(iv), 10, c.plus, false);
}

// u, o, x, X, b, B, and U and O (which are lu and lo).
void Engine::emit_unsigned(const Conversion& c, char conv) {
    UV uv;
    if (native()) {
        switch (c.intsize) {
            case 'h': uv = static_cast<U16>(va_arg(*args_, unsigned)); break;
            case 'l':
            case 'q':
            case 'V': uv = va_arg(*args_, UV); break;
            default: uv = va_arg(*args_, unsigned); break;
        }
    } else {
        uv = sv_uv(next_value(c.efix));
        if (c.intsize == 'h') uv = static_cast<U16>(uv);
    }
    emit_integer(c, conv, uv, base_of(conv), 0, false);
}

// %n: stores the count of characters written so far.
void Engine::store_count(const Conversion& c) {
    const I32 count = static_cast<I32>(SvCUR(sv_) - origlen_);
    if (!native()) {
        // The count goes into the argument itself, and the _mg setter runs its set-magic.
        Zarn_sv_setuv_mg(next_value(c.efix), static_cast<UV>(static_cast<IV>(count)));
        return;
    }
    // The pointer type must match the size letter, as the store writes exactly that many bytes.
    switch (c.intsize) {
        case 'h': *va_arg(*args_, short*) = static_cast<short>(count); break;
        case 'l':
        case 'q':
        case 'V': *va_arg(*args_, IV*) = count; break;
        default: *va_arg(*args_, int*) = count; break;
    }
}

// Prints the conversion whose letter is conv; false when the letter is
// unknown or does not take what the directive asked for.
bool Engine::emit_conversion(Conversion& c, char conv) {
    // strchr also finds the terminator of its string, so without the first test a directive cut
    // off by the end of the pattern would count as an integer conversion.
    const bool integer = conv != '\0' && strchr("diDuUoOxXbB", conv);
    // The vector flag makes sense only for integer letters; "%vs" and "%vf" are refused here,
    // before an argument is taken.
    if (c.vectorize && !integer) return false;
    switch (conv) {
        case '%': emit_percent(c); return true;
        case 'c': emit_char(c); return true;
        case 's': emit_string(c); return true;
        case 'p':
            if (c.alt) return false;
            emit_pointer(c);
            return true;
        case 'n': store_count(c); return true;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G': return emit_float(c, conv);
        default: break;
    }
    if (!integer) return false;
    // The capital letters imply the long size and override one given in the directive.
    if (conv == 'D' || conv == 'U' || conv == 'O') c.intsize = 'q';
    Vector v;
    if (c.vectorize) {
        if (!read_vector(c, v)) return false;
        emit_vector(c, conv, v);
    } else if (conv == 'd' || conv == 'i' || conv == 'D') {
        emit_signed(c, conv);
    } else {
        emit_unsigned(c, conv);
    }
    return true;
}

// Parses and prints one conversion starting at the '%'; returns the position
// after it.
const char* Engine::conversion(const char* percent) {
    // Remembered before the directive consumes anything, so that invalid() can restore it.
    const I32 svix_at_percent = svix_;
    const char* q = percent + 1;
    if (native()) {
        if (const char* after = value_escape(q)) return after;
    }
    Conversion c;
    if (const char* resume = read_directive(percent, q, c, svix_at_percent)) return resume;
    // The conversion character; running off the pattern reads nothing.
    const bool at_end = q >= patend_;
    const char conv = at(q);
    // Both outcomes return a position beyond the '%', which is what keeps the loop in run()
    // moving.
    if (emit_conversion(c, conv)) return at_end ? patend_ : q + 1;
    if (at_end) return invalid(percent, patend_, patend_, svix_at_percent);
    return invalid(percent, q + 1, q, svix_at_percent);
}

// The short cuts for the most frequent patterns; true when the call is done.
bool Engine::fast_paths() {
    // Each short cut matches the pattern as a whole. Where this returns false, no argument has
    // been consumed: the va_list is untouched and svix_ is still 0, so the general parser can
    // start afresh.
    const STRLEN patlen = static_cast<STRLEN>(patend_ - pat_);
    // "%s" with no value to format takes the general way, which reports the
    // missing argument.
    if (patlen == 2 && pat_[0] == '%' && pat_[1] == 's' && (native() || svmax_ > 0)) {
        if (native()) {
            const char* s = va_arg(*args_, const char*);
            if (!s) s = "(null)";
            Zarn_sv_catpvn_flags(sv_, s, strlen(s), 0);
        } else {
            Zarn_sv_catsv_flags(sv_, svargs_[0], SV_GMAGIC);
        }
        return true;
    }
    if (native() && patlen == 3 && pat_[0] == '%' && pat_[1] == '-' && pat_[2] == 'p') {
        Zarn_sv_catsv_flags(sv_, va_arg(*args_, SV*), SV_GMAGIC);
        return true;
    }
    // Covers "%.g" to "%.99g" and the same for 'f', the lengths allowing at most two digits. Any
    // other character in between, as in "%.*f", sends the pattern to the general parser.
    if (!native() && patlen >= 3 && patlen <= 5 && pat_[0] == '%' && pat_[1] == '.' &&
        (pat_[patlen - 1] == 'g' || pat_[patlen - 1] == 'f')) {
        unsigned digits = 0;
        for (const char* q = pat_ + 2; q < patend_ - 1; q++) {
            if (!is_digit(*q)) return false;
            digits = digits * 10 + static_cast<unsigned>(*q - '0');
        }
        if (svmax_ < 1) return true;
        const NV nv = sv_nv(svargs_[0]);
        if (pat_[patlen - 1] == 'g') {
            // "%.g" and "%.0g" have digits at 0 and go on to the general path, as does a text that
            // does not fit ebuf_.
            if (digits >= 1 && digits < 102) {
                const int n = gconvert(nv, static_cast<int>(digits), ebuf_, sizeof ebuf_);
                if (n > 0 && static_cast<size_t>(n) < sizeof ebuf_) {
                    Zarn_sv_catpvn_flags(sv_, ebuf_, static_cast<STRLEN>(n), 0);
                    return true;
                }
            }
        } else if (digits == 0) {
            char* end = ebuf_ + DIGIT_BUF;
            if (char* start = whole_number(nv, end)) {
                Zarn_sv_catpvn_flags(sv_, start, static_cast<STRLEN>(end - start), 0);
                return true;
            }
        }
    }
    return false;
}

void Engine::run() {
    STRLEN len;
    // The target must be a plain, writable string before its buffer and length are used directly.
    // This comes before the test for an empty pattern, so the target becomes a string even when
    // nothing is added.
    if (!SvPOK(sv_) || SvTHINKFIRST(sv_)) Zarn_sv_pvn_force_flags(sv_, &len, SV_GMAGIC);
    origlen_ = SvCUR(sv_);
    if (pat_ == patend_) return;
    // Must precede the first output: append_literal and emit() compare against both flags.
    has_utf8_ = pat_utf8_ = SvUTF8(sv_) && !bytes_;
    if (fast_paths()) return;
    // Looks at the first value only. UTF-8 text in later arguments is handled when emit() meets
    // it, by upgrading the output at that point.
    if (!native() && svmax_ > 0 && SvUTF8(svargs_[0]) && !bytes_ && !has_utf8_) {
        // The result will be UTF-8: what the target holds already must be too.
        if (SvCUR(sv_)) Zarn_sv_utf8_upgrade_flags_grow(sv_, 0, 0);
        has_utf8_ = true;
    }

    const char* p = pat_;
    while (p < patend_) {
        // Searches by length, not for a terminator, because a script's pattern may contain NUL
        // characters.
        const char* percent = static_cast<const char*>(memchr(p, '%', static_cast<size_t>(patend_ - p)));
        const char* lit_end = percent ? percent : patend_;
        append_literal(p, static_cast<STRLEN>(lit_end - p));
        if (!percent) break;
        p = conversion(percent);
    }
    // emit() sets the flag for pieces, but output made up of literals alone after the early switch
    // above would otherwise lack it.
    if (has_utf8_) SvUTF8_on(sv_);
}

}  // namespace

// ================================================================ entry points

extern "C" void Zarn_sv_vcatpvfn(SV* sv, const char* pat, STRLEN patlen, va_list* args, SV** svargs,
                                 I32 svmax, bool* maybe_tainted) {
    (void)maybe_tainted;
    // Pass either args or svargs: a non-null args selects native mode, and the value array is then
    // not used for conversions.
    Engine(sv, pat, patlen, args, svargs, svmax).run();
}

extern "C" void Zarn_sv_vsetpvfn(SV* sv, const char* pat, STRLEN patlen, va_list* args, SV** svargs,
                                 I32 svmax, bool* maybe_tainted) {
    // The target is emptied before any argument is read, so a target that is also an argument, or
    // whose buffer holds the pattern, has lost its old text by then.
    Zarn_sv_setpvn(sv, "", 0);
    Zarn_sv_vcatpvfn(sv, pat, patlen, args, svargs, svmax, maybe_tainted);
}

namespace {

// Needed after a write to a value with set-magic, such as a tied or special variable; the forms
// without _mg leave this to their caller.
void S_set_magic(SV* sv) {
    if (SvSMAGICAL(sv)) Zarn_mg_set(sv);
}

}  // namespace

extern "C" void Zarn_sv_vsetpvf(SV* sv, const char* pat, va_list* args) {
    // strlen means that a native pattern ends at its first NUL. Passing the va_list by pointer
    // lets the engine advance the caller's own list.
    Zarn_sv_vsetpvfn(sv, pat, strlen(pat), args, nullptr, 0, nullptr);
}

extern "C" void Zarn_sv_setpvf(SV* sv, const char* pat, ...) {
    va_list ap;
    va_start(ap, pat);
    Zarn_sv_vsetpvf(sv, pat, &ap);
    va_end(ap);
}

extern "C" void Zarn_sv_vsetpvf_mg(SV* sv, const char* pat, va_list* args) {
    // The magic runs once, after the complete text is in place.
    Zarn_sv_vsetpvf(sv, pat, args);
    S_set_magic(sv);
}

extern "C" void Zarn_sv_setpvf_mg(SV* sv, const char* pat, ...) {
    va_list ap;
    va_start(ap, pat);
    Zarn_sv_vsetpvf_mg(sv, pat, &ap);
    va_end(ap);
}

extern "C" void Zarn_sv_vcatpvf(SV* sv, const char* pat, va_list* args) {
    Zarn_sv_vcatpvfn(sv, pat, strlen(pat), args, nullptr, 0, nullptr);
}

extern "C" void Zarn_sv_catpvf(SV* sv, const char* pat, ...) {
    va_list ap;
    va_start(ap, pat);
    Zarn_sv_vcatpvf(sv, pat, &ap);
    va_end(ap);
}

extern "C" void Zarn_sv_vcatpvf_mg(SV* sv, const char* pat, va_list* args) {
    Zarn_sv_vcatpvf(sv, pat, args);
    S_set_magic(sv);
}

extern "C" void Zarn_sv_catpvf_mg(SV* sv, const char* pat, ...) {
    va_list ap;
    va_start(ap, pat);
    Zarn_sv_vcatpvf_mg(sv, pat, &ap);
    va_end(ap);
}

extern "C" void Zarn_sv_setpviv(SV* sv, IV iv) {
    // A 64-bit integer needs at most 19 digits and a sign. No terminator is stored, as the length
    // is passed along.
    char buf[24];
    char* end = buf + sizeof buf;
    // The magnitude is taken in unsigned arithmetic, so the smallest IV converts correctly.
    char* p = uv_digits(end, iv < 0 ? 0 - static_cast<UV>(iv) : static_cast<UV>(iv), 10, false);
    if (iv < 0) *--p = '-';
    Zarn_sv_setpvn(sv, p, static_cast<STRLEN>(end - p));
}

extern "C" void Zarn_sv_setpviv_mg(SV* sv, IV iv) {
    Zarn_sv_setpviv(sv, iv);
    S_set_magic(sv);
}

extern "C" SV* Zarn_vnewSVpvf(const char* pat, va_list* args) {
    // Starts from an empty byte string, so the pattern is taken as bytes. The new value is not
    // made mortal, and releasing it is up to the caller.
    SV* sv = Zarn_newSVpvn("", 0);
    Zarn_sv_vcatpvfn(sv, pat, strlen(pat), args, nullptr, 0, nullptr);
    return sv;
}

extern "C" SV* Zarn_newSVpvf(const char* pat, ...) {
    va_list ap;
    va_start(ap, pat);
    SV* sv = Zarn_vnewSVpvf(pat, &ap);
    va_end(ap);
    return sv;
}
