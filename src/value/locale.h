// The user's locale, followed for three things only: character case (the
// locale case-fold table), collation (transformed sort keys) and the numeric
// radix, which switches between the user's locale and the standard one.
// (The build reaches component headers by quoted includes only, so this
// name does not hide the C library's <locale.h>.)
#ifndef ZARN_LOCALE_H
#define ZARN_LOCALE_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include <stddef.h>
#include <stdint.h>

struct sv;

extern "C" {
extern char* ZN_numeric_name;        // the user's LC_NUMERIC name, or null
extern bool ZN_numeric_standard;     // the standard radix is in effect
extern bool ZN_numeric_local;        // the user's numeric locale is in effect
extern struct sv* ZN_numeric_radix_sv;  // radix now in effect; null when it is "."
extern char* ZN_collation_name;      // the LC_COLLATE name, or null
extern bool ZN_collation_standard;   // collation is "C" or "POSIX" (or none)
extern uint32_t ZN_collation_ix;     // collation generation, prefixed to every key
extern size_t ZN_collxfrm_base;      // fixed part of a key's size estimate
extern size_t ZN_collxfrm_mult;      // growth per input byte of the estimate
extern uint8_t ZN_fold_locale[256];  // each byte's other case in LC_CTYPE
extern bool ZN_utf8locale;           // the locale is a UTF-8 one

int Zarn_init_i18nl10n(int printwarn);
void Zarn_new_ctype(const char* newctype);
void Zarn_new_collate(const char* newcoll);
void Zarn_new_numeric(const char* newnum);
void Zarn_set_numeric_standard(void);
void Zarn_set_numeric_local(void);
void Zarn_set_numeric_radix(void);
char* Zarn_mem_collxfrm(const char* s, size_t len, size_t* xlen);
}

// Bytes in front of every collation key: the generation it was made under.
constexpr size_t COLLXFRM_HDR_LEN = sizeof(uint32_t);

#endif
