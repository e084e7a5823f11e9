// What the conversions use of components not built yet.
#ifndef ZARN_NEEDS_SVCONV_H
#define ZARN_NEEDS_SVCONV_H

#include "zarn_types.h"

extern "C" {
void Zarn_report_uninit(const SV* uninit_sv);
char* Zarn_sv_uni_display(SV* dsv, SV* ssv, STRLEN pvlim, UV flags);
void Zarn_sv_pos_u2b(SV* sv, I32* offsetp, I32* lenp);
char* Zarn_sv_recode_to_utf8(SV* sv, SV* encoding);
extern SV* ZN_encoding;  // ${^ENCODING}, or null
extern I32 ZN_reginterp_cnt;

// Locale.
extern bool ZN_numeric_local;
extern SV* ZN_numeric_radix_sv;
extern bool ZN_collation_standard;
extern U32 ZN_collation_ix;
void Zarn_set_numeric_standard(void);
void Zarn_set_numeric_local(void);
char* Zarn_mem_collxfrm(const char* s, STRLEN len, STRLEN* xlen);
}

#endif
