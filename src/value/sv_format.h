// The formatted-print engine: printf-style output appended to a scalar, from
// a variable-argument list (native callers) or from an array of values (the
// script's sprintf and printf), and its set/append wrappers; the escaping of
// byte and character strings for display.
#ifndef ZARN_SV_FORMAT_H
#define ZARN_SV_FORMAT_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include <cstdarg>

#include "value/sv.h"
#include "base/zarn_types.h"

// ---------------------------------------------------------------- display flags
// Bits of the flags argument of Zarn_pv_escape and Zarn_pv_pretty.
constexpr U32 DISPLAY_QUOTED = 0x1;        // escape '"' too; pretty form: surround with '"'
constexpr U32 DISPLAY_ELLIPSIS = 0x2;      // pretty form: "..." when input was left over
constexpr U32 DISPLAY_ANGLED = 0x4;        // pretty form without QUOTED: surround with < >
constexpr U32 DISPLAY_FIRST_ONLY = 0x8;    // one character only; hex form is bare digits
constexpr U32 DISPLAY_UTF8 = 0x100;        // the input is UTF-8
constexpr U32 DISPLAY_DETECT_UTF8 = 0x200; // decode as UTF-8 when the input is valid UTF-8
constexpr U32 DISPLAY_HEX_ALL = 0x1000;    // every character in the hex form
constexpr U32 DISPLAY_RAW_BYTES = 0x2000;  // characters below 256 are never escaped
constexpr U32 DISPLAY_APPEND = 0x4000;     // append to the destination
constexpr U32 DISPLAY_PERCENT = 0x8000;    // '%' is the escape character (patterns)

extern "C" {

extern char* ZN_efloatbuf;    // float conversion buffer, grown on demand
extern STRLEN ZN_efloatsize;  // its size

void Zarn_sv_vcatpvfn(SV* sv, const char* pat, STRLEN patlen, va_list* args, SV** svargs,
                      I32 svmax, bool* maybe_tainted);
void Zarn_sv_vsetpvfn(SV* sv, const char* pat, STRLEN patlen, va_list* args, SV** svargs,
                      I32 svmax, bool* maybe_tainted);

void Zarn_sv_setpvf(SV* sv, const char* pat, ...);
void Zarn_sv_vsetpvf(SV* sv, const char* pat, va_list* args);
void Zarn_sv_setpvf_mg(SV* sv, const char* pat, ...);
void Zarn_sv_vsetpvf_mg(SV* sv, const char* pat, va_list* args);
void Zarn_sv_catpvf(SV* sv, const char* pat, ...);
void Zarn_sv_vcatpvf(SV* sv, const char* pat, va_list* args);
void Zarn_sv_catpvf_mg(SV* sv, const char* pat, ...);
void Zarn_sv_vcatpvf_mg(SV* sv, const char* pat, va_list* args);
void Zarn_sv_setpviv(SV* sv, IV iv);
void Zarn_sv_setpviv_mg(SV* sv, IV iv);

SV* Zarn_newSVpvf(const char* pat, ...);
SV* Zarn_vnewSVpvf(const char* pat, va_list* args);

// sprintf's front: sets sv (set-magic run) to the format sarg[0] applied
// to the len - 1 values after it, tainted when a tainted value is used.
void Zarn_do_sprintf(SV* sv, I32 len, SV** sarg);

// ---------------------------------------------------------------- escaping
char* Zarn_pv_escape(SV* dsv, const char* str, STRLEN count, STRLEN max, STRLEN* escaped,
                     U32 flags);
char* Zarn_pv_pretty(SV* dsv, const char* str, STRLEN count, STRLEN max, const char* start_color,
                     const char* end_color, U32 flags);
char* Zarn_pv_display(SV* dsv, const char* pv, STRLEN cur, STRLEN len, STRLEN pvlim);

}  // extern "C"

#endif
