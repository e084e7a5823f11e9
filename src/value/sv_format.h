// The formatted-print engine: printf-style output appended to a scalar, from
// a variable-argument list (native callers) or from an array of values (the
// script's sprintf and printf), and its set/append wrappers.
#ifndef ZARN_SV_FORMAT_H
#define ZARN_SV_FORMAT_H

#include <cstdarg>

#include "value/sv.h"
#include "base/zarn_types.h"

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

}  // extern "C"

#endif
