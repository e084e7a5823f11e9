// Source recoding: a string value decoded through an encoding object.
#ifndef ZARN_SV_RECODE_H
#define ZARN_SV_RECODE_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include "base/zarn_types.h"

extern "C" {

char* Zarn_sv_recode_to_utf8(SV* sv, SV* encoding);
bool Zarn_sv_cat_decode(SV* dsv, SV* encoding, SV* ssv, I32* offset, char* tstr, I32 tlen);

}  // extern "C"

#endif
