// The compiler's declarations now live in op.h (exported) and op_internal.h
// (shared between the compiler's files).
#include "op.h"
#include "op_internal.h"
