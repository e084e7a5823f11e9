// Class membership: whether a value is, or derives from, a class, and
// whether it does a role.
#ifndef ZARN_SV_ISA_H
#define ZARN_SV_ISA_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include "base/zarn_types.h"

extern "C" {
bool Zarn_sv_derived_from(SV* sv, const char* name);
bool Zarn_sv_does(SV* sv, const char* name);
}

// Zarn_sv_derived_from once get-magic has run on sv.
ZARN_INTERNAL bool core_derived_from_nomg(SV* sv, const char* name);

// An invocant the isa, can and DOES methods work on (get-magic has run): a
// reference, or a non-empty string.
ZARN_INTERNAL bool usable_invocant(SV* sv);

#endif
