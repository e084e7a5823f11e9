// Number parsing: decimal classification, based digit strings, decimal text
// to double, and the saturating float-to-integer casts.
#include "value/numeric.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "compile/cop.h"
#include "value/gv.h"
#include "value/hv.h"
#include "value/mg.h"
#include "value/overload.h"
#include "value/utf8.h"
#include "base/util.h"
#include "base/zarn_types.h"
#include "value/sv.h"
#include "value/locale.h"

// Turns text into numbers along separate paths that share the digit, space and radix tests.
// Zarn_grok_number only classifies text and stores its integer part, while Zarn_my_atof produces
// the double: atof_pass gathers a mantissa and a power of ten, and decimal_to_double rounds that
// pair, using bigint when plain double arithmetic would not be exact. The hexadecimal, octal and
// binary readers are thin wrappers that run grok_based with a per-radix table. Both decimal paths
// accept the radix through Zarn_grok_numeric_radix, so their behaviour depends on
// ZN_numeric_radix_sv and IN_LOCALE(). The casts and the version-literal scanner stand apart from
// these paths.
extern "C" const char ZN_hexdigit[] = "0123456789abcdef0123456789ABCDEF";

namespace {


constexpr NV TWO_POW_31 = 2147483648.0;
constexpr NV TWO_POW_32 = 4294967296.0;
constexpr NV TWO_POW_63 = 9223372036854775808.0;
constexpr NV TWO_POW_64 = 18446744073709551616.0;

inline bool at_digit(const char* s, const char* send) { return s < send && zarn_num_digit(*s); }

// Case-insensitive match of one letter.
inline bool letter_is(const char* s, const char* send, char upper) {
    return s < send && (*s == upper || *s == upper + ('a' - 'A'));
}

// Reads "INF", "INFINITY" or "NAN" (any case) at s; returns the flags it
// gives and moves s past it, or returns 0.
int grok_infnan(const char*& s, const char* send) {
    if (letter_is(s, send, 'I')) {
        if (!letter_is(s + 1, send, 'N') || !letter_is(s + 2, send, 'F')) return 0;
        s += 3;
        if (letter_is(s, send, 'I')) {
            static constexpr char rest[] = "INITY";
            for (const char* r = rest; *r; ++r, ++s)
                if (!letter_is(s, send, *r)) return 0;
        }
        return GROK_INFINITY | GROK_NOT_INT;
    }
    if (letter_is(s, send, 'N')) {
        if (!letter_is(s + 1, send, 'A') || !letter_is(s + 2, send, 'N')) return 0;
        s += 3;
        return GROK_NAN | GROK_NOT_INT;
    }
    return 0;
}

}  // namespace

// Tries the locale's radix string, which may be several bytes long, and then falls back to a plain
// dot. *sp moves only on a match, so callers can test for a radix without saving their position.
extern "C" bool Zarn_grok_numeric_radix(const char** sp, const char* send) {
    if (ZN_numeric_radix_sv && IN_LOCALE()) {
        SV* rsv = ZN_numeric_radix_sv;
        const char* radix = SvPVX(rsv);
        STRLEN len = SvCUR(rsv);
        // The remaining length is compared first so that memcmp stays inside the text, and an
        // empty radix string is skipped because it would match everywhere.
        if (len && static_cast<STRLEN>(send - *sp) >= len && memcmp(*sp, radix, len) == 0) {
            *sp += len;
            return true;
        }
    }
    if (*sp < send && **sp == '.') {
        ++*sp;
        return true;
    }
    return false;
}

// Returns 0 unless the whole text, apart from surrounding whitespace, is a number. *valuep
// receives the magnitude without its sign, so "-5" stores 5 and returns GROK_IN_UV | GROK_NEG. The
// value is stored before the tail is checked: "12abc" stores 12 and returns 0, so test the result
// before using it. valuep may be null when only the classification is wanted.
extern "C" int Zarn_grok_number(const char* pv, STRLEN len, UV* valuep) {
    const char* s = pv;
    const char* const send = pv + len;
    int numtype = 0;

    while (s < send && zarn_num_space(*s)) ++s;
    if (s == send) return 0;
    if (*s == '-') {
        numtype = GROK_NEG;
        ++s;
    } else if (*s == '+') {
        ++s;
    }
    if (s == send) return 0;

    if (zarn_num_digit(*s)) {
        // Nine more digits after the first cannot overflow 64 bits.
        UV value = static_cast<UV>(*s++ - '0');
        for (int n = 0; n < 9 && at_digit(s, send); ++n) value = value * 10 + static_cast<UV>(*s++ - '0');
        constexpr UV max_div_10 = UV_MAX / 10;  // 1844674407370955161
        constexpr UV max_mod_10 = UV_MAX % 10;  // 5
        bool above = false;
        while (at_digit(s, send)) {
            UV digit = static_cast<UV>(*s - '0');
            // Tests for overflow before multiplying, since unsigned arithmetic would wrap
            // silently. 18446744073709551615 passes with its last digit equal to max_mod_10, while
            // a final 6 in its place sets above, and the remaining digits are then skipped without
            // being added.
            if (value < max_div_10 || (value == max_div_10 && digit <= max_mod_10)) {
                value = value * 10 + digit;
                ++s;
            } else {
                above = true;
                while (at_digit(s, send)) ++s;
            }
        }
        if (above) {
            numtype |= GROK_ABOVE_UV_MAX;
        } else {
            numtype |= GROK_IN_UV;
            if (valuep) *valuep = value;
        }
        if (Zarn_grok_numeric_radix(&s, send)) {
            numtype |= GROK_NOT_INT;
            while (at_digit(s, send)) ++s;
        }
    } else if (Zarn_grok_numeric_radix(&s, send)) {
        // A radix with no digit on either side is not a number. ".5" does pass, with 0 stored as
        // its integer part.
        if (!at_digit(s, send)) return 0;
        numtype |= GROK_IN_UV | GROK_NOT_INT;
        if (valuep) *valuep = 0;
        while (at_digit(s, send)) ++s;
    } else {
        int special = grok_infnan(s, send);
        if (!special) return 0;
        numtype |= special;
        // Jumps past the exponent check, so an exponent after Inf or NaN counts as trailing text
        // and makes the result 0.
        goto trailing;
    }

    if (s < send && (*s == 'e' || *s == 'E')) {
        ++s;
        if (s < send && (*s == '-' || *s == '+')) ++s;
        if (!at_digit(s, send)) return 0;
        while (at_digit(s, send)) ++s;
        // With an exponent the stored integer part no longer describes the value, so the range
        // flags are dropped and only the sign is kept. "1e3" returns GROK_NOT_INT alone, although
        // 1 was stored.
        numtype = (numtype & GROK_NEG) | GROK_NOT_INT;
    }

trailing:
    while (s < send && zarn_num_space(*s)) ++s;
    if (s >= send) return numtype;
    // The trailing-space loop stops at the 'b' of this special text, which is therefore accepted
    // here as an exact zero. The comparison covers all of pv, so extra spaces or a sign disqualify
    // it.
    if (len == 10 && memcmp(pv, "0 but true", 10) == 0) {
        if (valuep) *valuep = 0;
        return GROK_IN_UV;
    }
    return 0;
}

// ---------------------------------------------------------------- based digits

namespace {

// Everything that differs between the power-of-two radixes, so that grok_based needs no branches
// on the radix.
struct based_radix {
    unsigned shift;           // bits per digit
    UV bound;                 // largest value that can take one more digit
    bool (*is_digit)(char);
    bool (*underscore_ok)(char);  // may this character follow an underscore?
    bool (*warns)(char);          // does ending on this character warn?
    const char* overflow_msg;
    const char* illegal_msg;
    const char* nonportable_msg;
};

inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
bool is_hex(char c) { return hex_value(c) >= 0; }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_bin(char c) { return c == '0' || c == '1'; }
bool always(char) { return true; }
bool oct_warns(char c) { return c == '8' || c == '9'; }

// Each bound is UV_MAX shifted right by the digit width. Here 0x0FFFFFFFFFFFFFFF shifted left by 4
// and joined with 0xF is exactly UV_MAX; one more would lose its top bit.
const based_radix hex_radix = {4, 0x0FFFFFFFFFFFFFFFULL, is_hex, is_hex, always,
                               "Integer overflow in hexadecimal number",
                               "Illegal hexadecimal digit '%c' ignored",
                               "Hexadecimal number > 0xffffffff non-portable"};
// An underscore may be followed by any octal digit, 0 included: 1_000 is 512.
const based_radix oct_radix = {3, 0x1FFFFFFFFFFFFFFFULL, is_oct, is_oct, oct_warns,
                               "Integer overflow in octal number",
                               "Illegal octal digit '%c' ignored",
                               "Octal number > 037777777777 non-portable"};
const based_radix bin_radix = {1, 0x7FFFFFFFFFFFFFFFULL, is_bin, is_bin, always,
                               "Integer overflow in binary number",
                               "Illegal binary digit '%c' ignored",
                               "Binary number > 0b11111111111111111111111111111111 non-portable"};

// Skips prefix "<letter>" or "0<letter>".
void skip_prefix(const char*& s, STRLEN& len, char letter) {
    // The two-character form needs both characters present, so a lone "0" is left in place and
    // read as a digit.
    if (len >= 1 && s[0] == letter) {
        s += 1;
        len -= 1;
    } else if (len >= 2 && s[0] == '0' && s[1] == letter) {
        s += 2;
        len -= 2;
    }
}

// Reads digits until the length runs out, a NUL is met or a character does not fit. *len_p goes in
// as the available length and comes back as the number of characters consumed, prefix included. On
// overflow it returns UV_MAX, sets GROK_OVERFLOWED and puts an approximate value in *result if
// that is not null; otherwise *result is untouched.
UV grok_based(const based_radix& r, char prefix, const char* start, STRLEN* len_p, I32* flags,
              NV* result) {
    // The word is copied because it is reused for output, where bit 0x02 means GROK_OVERFLOWED
    // instead of GROK_NO_PREFIX. Callers must set the flags again before each call.
    const I32 in = *flags;
    const char* s = start;
    STRLEN len = *len_p;
    if (prefix && !(in & GROK_NO_PREFIX)) skip_prefix(s, len, prefix);

    UV value = 0;
    NV value_nv = 0.0;
    bool overflowed = false;
    const NV radix = static_cast<NV>(1U << r.shift);

    for (; len > 0 && *s; ++s, --len) {
        char c = *s;
        if (!r.is_digit(c)) {
            // An underscore is accepted only directly before a digit, and both are consumed in one
            // turn of the loop. A trailing or doubled underscore therefore ends the number.
            if (c == '_' && (in & GROK_ALLOW_UNDERSCORES) && len > 1 && r.underscore_ok(s[1])) {
                ++s;
                --len;
                c = *s;
            } else {
                if (!(in & GROK_SILENT_ILLEGAL_DIGIT) && r.warns(c) && Zarn_ckwarn(WARN_DIGIT))
                    Zarn_warner(WARN_DIGIT, r.illegal_msg, c);
                break;
            }
        }
        UV digit = static_cast<UV>(hex_value(c));
        if (!overflowed) {
            // While value is within the bound, the shift loses no bits. The first digit beyond it
            // moves the total into a double and falls through to be added there: hexadecimal 1
            // followed by sixteen zeros reaches 2^60 in value, then becomes 2^60 * 16 = 2^64 in
            // value_nv.
            if (value <= r.bound) {
                value = (value << r.shift) | digit;
                continue;
            }
            overflowed = true;
            value_nv = static_cast<NV>(value);
            if (Zarn_ckwarn_d(WARN_OVERFLOW)) Zarn_warner(WARN_OVERFLOW, "%s", r.overflow_msg);
        }
        value_nv = value_nv * radix + static_cast<NV>(digit);
    }

    *len_p = static_cast<STRLEN>(s - start);
    if (!overflowed) {
        if (value > 0xffffffffULL && Zarn_ckwarn(WARN_PORTABLE))
            Zarn_warner(WARN_PORTABLE, "%s", r.nonportable_msg);
        *flags = 0;
        return value;
    }
    if (value_nv > 4294967295.0 && Zarn_ckwarn(WARN_PORTABLE))
        Zarn_warner(WARN_PORTABLE, "%s", r.nonportable_msg);
    *flags = GROK_OVERFLOWED;
    if (result) *result = value_nv;
    return UV_MAX;
}

// *retlen is read before it is written: a nonzero value on entry allows underscores, and on return
// it holds the number of characters consumed.
NV scan_based(UV (*reader)(const char*, STRLEN*, I32*, NV*), const char* start, STRLEN len,
              STRLEN* retlen) {
    I32 flags = *retlen ? GROK_ALLOW_UNDERSCORES : 0;
    NV rnv = 0.0;
    STRLEN consumed = len;
    UV ruv = reader(start, &consumed, &flags, &rnv);
    *retlen = consumed;
    return (flags & GROK_OVERFLOWED) ? rnv : static_cast<NV>(ruv);
}

}  // namespace

extern "C" UV Zarn_grok_hex(const char* start, STRLEN* len_p, I32* flags, NV* result) {
    return grok_based(hex_radix, 'x', start, len_p, flags, result);
}
extern "C" UV Zarn_grok_oct(const char* start, STRLEN* len_p, I32* flags, NV* result) {
    return grok_based(oct_radix, 0, start, len_p, flags, result);
}
extern "C" UV Zarn_grok_bin(const char* start, STRLEN* len_p, I32* flags, NV* result) {
    return grok_based(bin_radix, 'b', start, len_p, flags, result);
}
extern "C" NV Zarn_scan_hex(const char* start, STRLEN len, STRLEN* retlen) {
    return scan_based(Zarn_grok_hex, start, len, retlen);
}
extern "C" NV Zarn_scan_oct(const char* start, STRLEN len, STRLEN* retlen) {
    return scan_based(Zarn_grok_oct, start, len, retlen);
}
extern "C" NV Zarn_scan_bin(const char* start, STRLEN len, STRLEN* retlen) {
    return scan_based(Zarn_grok_bin, start, len, retlen);
}

// ---------------------------------------------------------------- decimal to double
//
// The digits are collected into one integer of at most 17 significant digits
// and a decimal exponent; that exact decimal is then rounded once to the
// nearest double.  Small cases are a single exact multiplication or
// division; the rest start from an extended-precision estimate that is
// corrected against the exact value in big-integer arithmetic.

namespace {

// value times 10 to the power e, by repeated squaring of 10.
NV S_mulexp10(NV value, I32 e) {
    if (e == 0) return value;
    if (value == 0.0) return 0.0;
    bool negative = e < 0;
    // Negating in unsigned arithmetic is defined even for the lowest I32 value.
    U32 n = negative ? 0U - static_cast<U32>(e) : static_cast<U32>(e);
    NV power = 10.0;
    NV result = 1.0;
    for (;;) {
        if (n & 1) result *= power;
        n >>= 1;
        // Leaving before the next squaring keeps power from growing past what the result needs,
        // which would overflow early for large exponents.
        if (!n) break;
        power *= power;
    }
    // For a negative exponent it divides by the positive power, because 10^-n is not exact in
    // binary. 15 with e = -1 is 15 / 10 = 1.5, rounded only once.
    return negative ? value / result : value * result;
}

// Unsigned big integer, little-endian 32-bit limbs, enough for every
// comparison the rounding needs (about 1200 bits).
class bigint {
  public:
    static constexpr int LIMBS = 80;

    explicit bigint(U64 v) {
        limb_[0] = static_cast<U32>(v);
        limb_[1] = static_cast<U32>(v >> 32);
        used_ = limb_[1] ? 2 : (limb_[0] ? 1 : 0);
    }

    void mul_small(U32 m) {
        U64 carry = 0;
        for (int i = 0; i < used_; ++i) {
            // The product plus the carry fits in 64 bits even when both factors are 2^32 - 1. The
            // multiplier must not be 0, or zero limbs would stay counted in used_.
            U64 p = static_cast<U64>(limb_[i]) * m + carry;
            limb_[i] = static_cast<U32>(p);
            carry = p >> 32;
        }
        if (carry) limb_[used_++] = static_cast<U32>(carry);
    }

    void mul_pow5(int n) {
        static constexpr U32 pow5_13 = 1220703125U;  // 5^13, the largest power in 32 bits
        // Takes thirteen powers at a time to save passes over the limbs: n = 15 multiplies by 5^13
        // and then once by 25.
        for (; n >= 13; n -= 13) mul_small(pow5_13);
        U32 m = 1;
        for (; n > 0; --n) m *= 5;
        if (m != 1) mul_small(m);
    }

    void shift_left(int bits) {
        if (!used_ || bits <= 0) return;
        int words = bits / 32, rest = bits % 32;
        // The bit shift is skipped when rest is 0, since shifting a 32-bit limb right by 32 is
        // undefined. A shift by 70 is 6 bits here and then 2 whole limbs below.
        if (rest) {
            U32 carry = 0;
            for (int i = 0; i < used_; ++i) {
                U32 v = limb_[i];
                limb_[i] = (v << rest) | carry;
                carry = v >> (32 - rest);
            }
            if (carry) limb_[used_++] = carry;
        }
        if (words) {
            // Copies from the top down because source and destination overlap.
            for (int i = used_ - 1; i >= 0; --i) limb_[i + words] = limb_[i];
            for (int i = 0; i < words; ++i) limb_[i] = 0;
            used_ += words;
        }
    }

    void mul_pow10(int n) {
        // 10^n is 5^n * 2^n, so the factor of two costs only a shift.
        mul_pow5(n);
        shift_left(n);
    }

    static int compare(const bigint& a, const bigint& b) {
        if (a.used_ != b.used_) return a.used_ < b.used_ ? -1 : 1;
        for (int i = a.used_ - 1; i >= 0; --i)
            if (a.limb_[i] != b.limb_[i]) return a.limb_[i] < b.limb_[i] ? -1 : 1;
        return 0;
    }

    // a - b for a >= b.
    static bigint difference(const bigint& a, const bigint& b) {
        bigint r(0);
        I64 borrow = 0;
        for (int i = 0; i < a.used_; ++i) {
            I64 d = static_cast<I64>(a.limb_[i]) - (i < b.used_ ? b.limb_[i] : 0) - borrow;
            borrow = d < 0;
            // When d is negative, 2^32 is added back and 1 is borrowed from the next limb: d = -1
            // stores 0xFFFFFFFF.
            r.limb_[i] = static_cast<U32>(d + (borrow << 32));
        }
        r.used_ = a.used_;
        while (r.used_ && !r.limb_[r.used_ - 1]) --r.used_;
        return r;
    }

  private:
    U32 limb_[LIMBS] = {};
    int used_;
};

constexpr U64 F_MIN_NORMAL = 1ULL << 52;  // smallest mantissa of a normal double
constexpr U64 F_LIMIT = 1ULL << 53;
constexpr int K_MIN = -1074;              // exponent of the least subnormal
constexpr int K_MAX = 971;                // exponent of DBL_MAX's mantissa

int decimal_digits(U64 m) {
    int n = 1;
    while (m >= 10) {
        m /= 10;
        ++n;
    }
    return n;
}

// The double nearest to m * 10^e (ties to even), m not 0.
NV decimal_to_double(U64 m, long e) {
    int nd = decimal_digits(m);
    // With nd digits the value lies between 10^(e+nd-1) and 10^(e+nd), so the size can be judged
    // without computing it. These limits also bound the big integers used further down.
    if (e + nd > 310) return HUGE_VAL;  // at least 10^309
    if (e + nd < -324) return 0.0;      // below half the least subnormal

    // Exact in one operation: both factors are exact doubles.
    while (e > 22 && m < F_LIMIT / 10) {
        // Moves powers of ten from the exponent into the mantissa while it stays within 2^53: 3 *
        // 10^25 becomes 3000 * 10^22, which the single multiplication below can handle.
        m *= 10;
        --e;
    }
    // Integers up to 2^53 and powers of ten up to 10^22 are exact doubles, so the one
    // multiplication or division is also the only rounding.
    if (m <= F_LIMIT && e >= -22 && e <= 22) return S_mulexp10(static_cast<NV>(m), static_cast<I32>(e));

    // Estimate, then walk to the correctly rounded neighbour.
    long double estimate = static_cast<long double>(m) * powl(10.0L, static_cast<long double>(e));
    NV x = static_cast<NV>(estimate);
    U64 f;
    int k;
    if (std::isinf(x)) {
        // Starts from the largest finite double, because the exact value may still round down to
        // it. A step upwards from there gives infinity.
        f = F_LIMIT - 1;
        k = K_MAX;
    } else if (x == 0.0) {
        f = 0;
        k = K_MIN;
    } else {
        int ex;
        NV fr = frexp(x, &ex);
        // frexp returns a fraction in [0.5, 1), so scaling by 2^53 gives an integer with its top
        // bit at F_MIN_NORMAL. For x = 1.0, fr is 0.5 and ex is 1, giving f = 2^52 and k = -52.
        f = static_cast<U64>(ldexp(fr, 53));
        k = ex - 53;
        if (k < K_MIN) {
            // Subnormals have fewer significant bits, so the bits shifted out are zero. The least
            // one, 2^-1074, starts as f = 2^52 with k = -1126 and becomes f = 1 with k = -1074.
            f >>= (K_MIN - k);
            k = K_MIN;
        }
    }

    for (int guard = 0; guard < 64; ++guard) {
        // Scale exact value D = m*10^e and x = f*2^k to integers A and B;
        // U is x's unit in the last place at the same scale.
        bigint a(m), b(f), u(1);
        // A negative exponent is cleared by multiplying the other side, which keeps everything an
        // integer. With e = -30 and k = -100, a is m * 2^100, b is f * 10^30 and u is 10^30.
        if (e > 0) a.mul_pow10(static_cast<int>(e));
        if (k < 0) a.shift_left(-k);
        if (k > 0) {
            b.shift_left(k);
            u.shift_left(k);
        }
        if (e < 0) {
            b.mul_pow10(static_cast<int>(-e));
            u.mul_pow10(static_cast<int>(-e));
        }
        int sign = bigint::compare(a, b);
        if (sign == 0) break;
        bigint diff = sign > 0 ? bigint::difference(a, b) : bigint::difference(b, a);
        // Going down from a power of two, the gap below is half as wide.
        bool half_gap = sign < 0 && f == F_MIN_NORMAL && k > K_MIN;
        // Doubling the difference compares it with half a unit without dividing. Where the gap is
        // only half a unit wide, its midpoint is a quarter unit away, hence the factor 4.
        diff.mul_small(half_gap ? 4 : 2);
        int vs_ulp = bigint::compare(diff, u);
        // Closer than the midpoint means x is the nearest double; exactly at the midpoint the even
        // mantissa wins. Otherwise f moves one step towards the exact value and is tested again.
        if (vs_ulp < 0 || (vs_ulp == 0 && !(f & 1))) break;
        if (sign > 0) {
            if (++f == F_LIMIT) {
                // 2^53 * 2^k equals 2^52 * 2^(k+1), so renormalizing does not change the value.
                f = F_MIN_NORMAL;
                if (++k > K_MAX) return HUGE_VAL;
            }
        } else {
            if (f == 0) break;
            if (--f < F_MIN_NORMAL && k > K_MIN) {
                // Below a power of two the neighbour has all 53 bits set and the next smaller
                // exponent. At K_MIN there is no smaller exponent, so f simply drops into the
                // subnormal range.
                f = F_LIMIT - 1;
                --k;
            }
        }
    }
    return ldexp(static_cast<NV>(f), k);
}

constexpr int MAX_SIG_DIGITS = 17;
constexpr long EXPONENT_CAP = 100000000;  // far beyond every finite double

// One pass of the decimal reader with the radix now in effect.
char* atof_pass(const char* orig, NV* value) {
    const char* s = orig;
    while (zarn_num_space(*s)) ++s;
    const char* from_sign = s;
    bool negative = false;
    if (*s == '-') {
        negative = true;
        ++s;
    } else if (*s == '+') {
        ++s;
        from_sign = s;
    }

    if (*s == 'n' || *s == 'N' || *s == 'i' || *s == 'I') {
        char* endp = nullptr;
        // Starts at the minus sign if there was one, so strtod applies it and the negation at the
        // end is not needed. If it matches nothing, the ordinary digit loop takes over.
        NV special = strtod(from_sign, &endp);
        if (endp && endp != from_sign) {
            *value = special;
            return endp;
        }
    }

    U64 mantissa = 0;
    int sig = 0;         // significant digits held in the mantissa
    long scale = 0;      // integer digits dropped after the 17th
    long places = 0;     // fraction digits held (leading zeros included)
    bool seen_digit = false;
    bool in_fraction = false;
    bool truncated = false;
    const char* last = nullptr;  // last character of the text, for the radix test

    for (;;) {
        char c = *s;
        if (zarn_num_digit(c)) {
            seen_digit = true;
            int d = c - '0';
            if (truncated) {
                // A dropped integer digit still multiplies the value by ten, while a dropped
                // fraction digit changes nothing in the exponent.
                if (!in_fraction) ++scale;
            } else if (sig == 0 && d == 0) {
                // Leading zeros use up none of the 17 digits, but in the fraction they still shift
                // the value: "0.0012" gives mantissa 12 and places 4.
                if (in_fraction) ++places;
            } else if (sig < MAX_SIG_DIGITS) {
                mantissa = mantissa * 10 + static_cast<U64>(d);
                ++sig;
                if (in_fraction) ++places;
            } else {
                // The 18th significant digit is not stored but rounds the mantissa, with a 5 going
                // to the even side. 123456789012345678 becomes 12345678901234568 with scale 1.
                if (d > 5 || (d == 5 && (mantissa & 1))) ++mantissa;
                truncated = true;
                if (!in_fraction) ++scale;
            }
            ++s;
            continue;
        }
        if (in_fraction || c == '\0') break;
        if (!last) last = s + strlen(s) - 1;
        const char* p = s;
        // The limit passed is the last character itself, so a radix that ends the text is not
        // consumed: "5." gives 5 and returns a pointer to the dot.
        if (!Zarn_grok_numeric_radix(&p, last)) break;
        s = p;
        in_fraction = true;
        // The mantissa is already full and rounded, so fraction digits are only stepped over.
        if (truncated) {
            while (zarn_num_digit(*s)) ++s;
            break;
        }
    }

    long exponent = 0;
    if (seen_digit && (*s == 'e' || *s == 'E')) {
        ++s;
        bool exp_negative = false;
        if (*s == '-') {
            exp_negative = true;
            ++s;
        } else if (*s == '+') {
            ++s;
        }
        while (zarn_num_digit(*s)) {
            // Stops growing at the cap so that a long exponent cannot overflow, while its
            // remaining digits are still consumed.
            if (exponent < EXPONENT_CAP) exponent = exponent * 10 + (*s - '0');
            ++s;
        }
        if (exp_negative) exponent = -exponent;
    }

    // Combines the three shifts: "12.5e3" has mantissa 125, exponent 3 and places 1, giving 125 *
    // 10^2. A zero mantissa must not reach decimal_to_double; negating the result still turns "-0"
    // into negative zero.
    NV result = mantissa ? decimal_to_double(mantissa, exponent + scale - places) : 0.0;
    *value = negative ? -result : result;
    return const_cast<char*>(s);
}

}  // namespace

extern "C" char* Zarn_my_atof2(const char* orig, NV* value) { return atof_pass(orig, value); }

// When the local numeric setting is active, the text is read under both settings and the reading
// farther from zero is returned, so 1 and 1.5 give 1.5. The standard setting is in force only for
// the second read and is switched back before returning.
extern "C" NV Zarn_my_atof(const char* s) {
    NV x = 0.0;
    if (ZN_numeric_local && IN_LOCALE()) {
        NV y = 0.0;
        Zarn_my_atof2(s, &x);
        Zarn_set_numeric_standard();
        Zarn_my_atof2(s, &y);
        Zarn_set_numeric_local();
        if ((y < 0 && y < x) || (y > 0 && y > x)) x = y;
        return x;
    }
    Zarn_my_atof2(s, &x);
    return x;
}

// ---------------------------------------------------------------- casts
// Every comparison with NaN is false, so NaN falls through to the last case.

extern "C" IV Zarn_cast_iv(NV f) {
    // The range is tested first because converting an out-of-range double to an integer is
    // undefined in C++.
    if (f < TWO_POW_63) return f < -TWO_POW_63 ? IV_MIN : static_cast<IV>(f);
    // Values from 2^63 up to 2^64 go through UV and keep their bit pattern, so 2^63 comes out as
    // IV_MIN. Anything larger gives the bits of UV_MAX, which is -1.
    if (f < TWO_POW_64) return static_cast<IV>(static_cast<UV>(f));
    return f > 0 ? static_cast<IV>(UV_MAX) : 0;
}

// Negative input is converted as a signed value and then reinterpreted: -1.0 gives UV_MAX, and
// everything below -2^63 gives 2^63.
extern "C" UV Zarn_cast_uv(NV f) {
    if (f < 0.0) return f < -TWO_POW_63 ? static_cast<UV>(IV_MIN) : static_cast<UV>(static_cast<IV>(f));
    if (f < TWO_POW_64) return static_cast<UV>(f);
    return f > 0 ? UV_MAX : 0;
}

// The 32-bit counterpart of Zarn_cast_iv: 3000000000.0 passes through U32 and comes out as
// -1294967296.
extern "C" I32 Zarn_cast_i32(NV f) {
    if (f < TWO_POW_31) return f < -TWO_POW_31 ? I32_MIN : static_cast<I32>(f);
    if (f < TWO_POW_32) return static_cast<I32>(static_cast<U32>(f));
    return f > 0 ? static_cast<I32>(U32_MAX) : 0;
}

// The 32-bit counterpart of Zarn_cast_uv: -1.0 gives U32_MAX, and -3000000000.0 is clamped to
// 2147483648.
extern "C" U32 Zarn_cast_ulong(NV f) {
    if (f < 0.0) return f < -TWO_POW_31 ? static_cast<U32>(I32_MIN) : static_cast<U32>(static_cast<I32>(f));
    if (f < TWO_POW_32) return static_cast<U32>(f);
    return f > 0 ? U32_MAX : 0;
}

namespace {
inline bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

// Builds a string with one character per dotted component. The character at e can be read as well,
// so the text needs a readable terminator there. Returning s unchanged means no literal was
// recognized and sv was left alone.
extern "C" char* Zarn_scan_vstring(const char* s, const char* e, SV* sv) {
    const char* pos = s;
    const char* start = s;
    if (*pos == 'v') pos++;
    while (pos < e && (zarn_num_digit(*pos) || *pos == '_')) pos++;
    if (*pos != '.') {
        const char* next = pos;
        while (next < e && zarn_num_space(*next)) ++next;
        // Before "=>" a literal without dots is a plain word, so sv gets its text as written,
        // including any leading 'v'.
        if (e - next >= 2 && next[0] == '=' && next[1] == '>') {
            Zarn_sv_setpvn(sv, start, pos - start);
            return const_cast<char*>(pos);
        }
    }
    if (ascii_letter(*pos)) return const_cast<char*>(start);
    // Steps past the 'v' so the backward digit loop stops before it; start still includes it for
    // the text saved at the end.
    if (*s == 'v') s++;
    Zarn_sv_setpvn(sv, "", 0);
    bool utf8 = false;
    for (;;) {
        UV mult = 1;
        UV rev = 0;
        // Reads the component from its last digit to its first, raising the multiplier each time,
        // so underscores can simply be skipped: "1_000" gives 1000.
        for (const char* end = pos; --end >= s;) {
            if (*end == '_') continue;
            const UV before = rev;
            rev += static_cast<UV>(*end - '0') * mult;
            mult *= 10;
            if (before > rev) Zarn_ck_warner_d(WARN_OVERFLOW, "Integer overflow in decimal number");
        }
        U8 tmpbuf[16];
        U8* tmpend = Zarn_uvuni_to_utf8_flags(tmpbuf, rev, 15);
        // Up to 0x7F the encoded form is a single identical byte, so the UTF-8 flag is needed only
        // once a larger component appears. "v1.22.333" sets it because of 333.
        if (rev > 0x7F) utf8 = true;
        Zarn_sv_catpvn_flags(sv, reinterpret_cast<char*>(tmpbuf), tmpend - tmpbuf, 0);
        // A dot continues the literal only when a digit follows; otherwise it is left for the
        // caller to read.
        if (pos + 1 < e && *pos == '.' && zarn_num_digit(pos[1])) {
            s = ++pos;
        } else {
            s = pos;
            break;
        }
        while (pos < e && (zarn_num_digit(*pos) || *pos == '_')) pos++;
    }
    if (utf8) SvUTF8_on(sv);
    SvPOK_on(sv);
    // Attaches the literal's source text, from start to the stopping point, because the string
    // built above no longer shows how it was written.
    Zarn_sv_magic(sv, nullptr, 'V', start, static_cast<I32>(s - start));
    return const_cast<char*>(s);
}
