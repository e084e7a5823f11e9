// Taint checks: the report made when tainted data would change what the
// system does, and the check of the environment a command will inherit.
// The mode itself (ZN_tainting, ZN_taint_warn, ZN_unsafe) and the marker of
// the value last read or built (ZN_tainted) live with the interpreter's
// start-up state.
#ifndef ZARN_TAINT_H
#define ZARN_TAINT_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include "base/zarn_types.h"

extern "C" {

extern const char ZN_no_security[];  // "Insecure dependency in %s%s"

// When ZN_tainted is set: formats f (default ZN_no_security) with s and the
// run-mode suffix, and croaks, or warns (category taint) under -t or -U.
void Zarn_taint_proper(const char* f, const char* s);

// Checks the environment a command will inherit: %ENV itself, PATH, TERM,
// IFS, CDPATH, ENV and BASH_ENV.
void Zarn_taint_env(void);

}  // extern "C"

#endif
