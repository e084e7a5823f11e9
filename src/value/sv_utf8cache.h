// Character lengths and offsets of UTF-8 string values, through the cache
// of offsets kept in their magic.
#ifndef ZARN_SV_UTF8CACHE_H
#define ZARN_SV_UTF8CACHE_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include "base/zarn_types.h"

extern "C" {

STRLEN Zarn_sv_len_utf8(SV* sv);
STRLEN Zarn_sv_pos_u2b_flags(SV* sv, STRLEN uoffset, STRLEN* lenp, U32 flags);
void Zarn_sv_pos_u2b(SV* sv, I32* offsetp, I32* lenp);
void Zarn_sv_pos_b2u(SV* sv, I32* offsetp);
// The character offset of byte offset `offset`, which must lie within the
// string; `flags` go to the string conversion.
STRLEN Zarn_sv_pos_b2u_flags(SV* sv, STRLEN offset, U32 flags);
// A writer that knows the character length of the string it just wrote
// gives it to the value's (emptied) cache record, when there is one.
void Zarn_sv_utf8_length_known(SV* sv, STRLEN chars);

}  // extern "C"

#endif
