// Sorting, pack and unpack, transliteration and the string operators'
// helpers: join, vec, chop and chomp, the bitwise string
// operators and keys/values.
#ifndef ZARN_DOOP_H
#define ZARN_DOOP_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include "base/zarn_types.h"

// A comparison of two values: the sign of the result orders them.
typedef I32 (*SVCOMPARE_t)(SV* a, SV* b);

// Flags of Zarn_sortsv_flags.
constexpr U32 SORTf_DESC = 1;    // descending order
constexpr U32 SORTf_STABLE = 2;  // equal elements keep their order (quicksort only)
constexpr U32 SORTf_QSORT = 4;   // quicksort instead of the merge sort

// Flags of Zarn_unpackstring (the template reader's flag word).
constexpr U32 FLAG_UNPACK_ONLY_ONE = 0x10;  // scalar context: stop after the first value
constexpr U32 FLAG_UNPACK_DO_UTF8 = 0x08;   // the string is UTF-8

extern "C" {

// ---------------------------------------------------------------- sorting
extern SVCOMPARE_t ZN_sort_RealCmp;  // comparator the descending and stable wrappers call
extern OP* ZN_sortcop;               // first op of the comparison code, or the native CV
extern GV* ZN_firstgv;               // *a of the sorting statement's package
extern GV* ZN_secondgv;              // *b
extern HV* ZN_sortstash;             // package of the comparison code

void Zarn_sortsv(SV** array, size_t nmemb, SVCOMPARE_t cmp);
void Zarn_sortsv_flags(SV** array, size_t nmemb, SVCOMPARE_t cmp, U32 flags);

// ---------------------------------------------------------------- pack and unpack
void Zarn_packlist(SV* cat, const char* pat, const char* patend, SV** beglist, SV** endlist);
I32 Zarn_unpackstring(const char* pat, const char* patend, const char* s, const char* strend,
                      U32 flags);

// ---------------------------------------------------------------- string operators
void Zarn_do_join(SV* sv, SV* delim, SV** mark, SV** sp);
I32 Zarn_do_trans(SV* sv);
UV Zarn_do_vecget(SV* sv, I32 offset, I32 size);
void Zarn_do_vecset(SV* sv);
void Zarn_do_chop(SV* astr, SV* sv);
I32 Zarn_do_chomp(SV* sv);
void Zarn_do_vop(I32 optype, SV* sv, SV* left, SV* right);
OP* Zarn_do_kv(void);

}  // extern "C"

#endif
