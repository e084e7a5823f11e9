// $@: the error variable of eval and of the call API.
#ifndef ZARN_ERRSV_H
#define ZARN_ERRSV_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include "base/zarn_types.h"

// The value of $@, creating the variable when it is missing.
ZARN_INTERNAL SV* ctl_errsv();
// $@ = "": a read-only $@ is replaced by a new empty string, a magical one
// loses its magic.
ZARN_INTERNAL void ctl_clear_errsv();

#endif
