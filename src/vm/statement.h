// The start of a statement, as its nextstate op makes it; shared by that
// op and the run functions that start a statement and take its first step
// at once.
#ifndef ZARN_STATEMENT_H
#define ZARN_STATEMENT_H

#ifndef ZARN_CORE
#error "an internal header of the interpreter: extension modules include zarn.h and xsub.h"
#endif

#include "compile/cop.h"
#include "interp/interp.h"
#include "vm/context.h"
#include "vm/scope.h"

// The statement becomes current, the taint state is cleared, the argument
// stack goes back to the floor of the innermost context record (its base
// without one) and the mortals of the statement before are freed.
inline void statement_start(COP* cop) {
    ZN_curcop = cop;
    ZN_tainted = false;
    const StackInfo* si = ZN_curstackinfo;
    const I32 ix = si->context_ix;
    ZN_stack_sp = ZN_stack_base + (ix >= 0 ? si->contexts[ix].cx_u.blk.old_sp : 0);
    free_tmps();
}

#endif
