// Functions of other components that the Unicode, swash and locale code
// calls before those components declare them.
#ifndef ZARN_NEEDS_UNICODE_H
#define ZARN_NEEDS_UNICODE_H

#include "zarn_types.h"

extern "C" {
// Compiler: load a module at run time (flag 2: no import list).
void Zarn_load_module(U32 flags, SV* name, SV* ver, ...);
// Run loop: save the regular-expression state until the scope ends.
void Zarn_save_re_context(void);
// String search: case-insensitive comparison through ZN_fold.
I32 Zarn_ibcmp(const char* a, const char* b, I32 len);
// Start-up options: the -C / ZARN_UNICODE letters and numbers.
U32 Zarn_parse_unicode_opts(const char** popt);
}

constexpr U32 LOAD_MODULE_NOIMPORT = 0x2;

#endif
