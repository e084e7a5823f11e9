// Source recoding: a string value decoded through an encoding object.
#ifndef ZARN_SV_RECODE_H
#define ZARN_SV_RECODE_H

#include "base/zarn_types.h"

extern "C" {

char* Zarn_sv_recode_to_utf8(SV* sv, SV* encoding);
bool Zarn_sv_cat_decode(SV* dsv, SV* encoding, SV* ssv, I32* offset, char* tstr, I32 tlen);

}  // extern "C"

#endif
