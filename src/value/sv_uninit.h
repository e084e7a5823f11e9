// The report of a use of an uninitialized value, naming the variable.
#ifndef ZARN_SV_UNINIT_H
#define ZARN_SV_UNINIT_H

#include "base/zarn_types.h"

extern "C" {

extern const char ZN_warn_uninit[];  // "Use of uninitialized value%s%s%s"
void Zarn_report_uninit(const SV* uninit_sv);

}  // extern "C"

#endif
