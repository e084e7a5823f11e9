// The report of a use of an uninitialized value, naming the variable.
#ifndef ZARN_SV_UNINIT_H
#define ZARN_SV_UNINIT_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include "base/zarn_types.h"

extern "C" {

extern const char ZN_warn_uninit[];  // "Use of uninitialized value%s%s%s"
void Zarn_report_uninit(const SV* uninit_sv);

}  // extern "C"

#endif
