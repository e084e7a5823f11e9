// Reading numbers out of text and narrowing floats to integers: decimal
// classification, binary/octal/hexadecimal digit strings, the radix point,
// decimal text to double, and the saturating float-to-integer casts.
#ifndef ZARN_NUMERIC_H
#define ZARN_NUMERIC_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include "base/zarn_types.h"

// Result flags of Zarn_grok_number.
constexpr int GROK_IN_UV = 0x01;          // integer part fits in a UV (stored)
constexpr int GROK_ABOVE_UV_MAX = 0x02;   // integer part is larger than UV_MAX
constexpr int GROK_NOT_INT = 0x04;        // radix point, exponent, Inf or NaN seen
constexpr int GROK_NEG = 0x08;            // leading minus sign
constexpr int GROK_INFINITY = 0x10;
constexpr int GROK_NAN = 0x20;

// Flags of the based-digit readers (in/out word).
constexpr I32 GROK_ALLOW_UNDERSCORES = 0x01;     // in: "1_0" reads as 10
constexpr I32 GROK_NO_PREFIX = 0x02;             // in: no "x"/"0x", "b"/"0b" prefix
constexpr I32 GROK_SILENT_ILLEGAL_DIGIT = 0x04;  // in: no warning for the ending character
constexpr I32 GROK_OVERFLOWED = 0x02;            // out: result is UV_MAX, float holds the value

extern "C" {
// "0123456789abcdef0123456789ABCDEF": a digit's value is its position mod 16.
extern const char ZN_hexdigit[];

int Zarn_grok_number(const char* pv, STRLEN len, UV* valuep);
bool Zarn_grok_numeric_radix(const char** sp, const char* send);

UV Zarn_grok_hex(const char* start, STRLEN* len_p, I32* flags, NV* result);
UV Zarn_grok_oct(const char* start, STRLEN* len_p, I32* flags, NV* result);
UV Zarn_grok_bin(const char* start, STRLEN* len_p, I32* flags, NV* result);
NV Zarn_scan_hex(const char* start, STRLEN len, STRLEN* retlen);
NV Zarn_scan_oct(const char* start, STRLEN len, STRLEN* retlen);
NV Zarn_scan_bin(const char* start, STRLEN len, STRLEN* retlen);
// Reads a version literal (v1.2.3 or 1.2.3) from start up to end into sv
// and returns the position after it.
char* Zarn_scan_vstring(const char* start, const char* end, SV* sv);

NV Zarn_my_atof(const char* s);
char* Zarn_my_atof2(const char* orig, NV* value);

IV Zarn_cast_iv(NV f);
UV Zarn_cast_uv(NV f);
I32 Zarn_cast_i32(NV f);
U32 Zarn_cast_ulong(NV f);
}

// Whitespace as the number readers skip it (no vertical tab).
inline bool zarn_num_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
inline bool zarn_num_digit(char c) { return c >= '0' && c <= '9'; }

#endif
