// Functions of other components that the lead's files call before those
// components declare them.
#ifndef ZARN_NEEDS_LEAD_H
#define ZARN_NEEDS_LEAD_H
#include "zarn_types.h"
extern "C" {
bool Zarn_hv_exists(HV* hv, const char* key, I32 klen);
void Zarn_sv_pos_u2b(SV* sv, I32* offsetp, I32* lenp);
}
#endif
