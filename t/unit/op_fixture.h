// Op chains built by hand for unit tests: the state they run in and the ops
// themselves.  Include after support.h.
#ifndef ZARN_TEST_OP_FIXTURE_H
#define ZARN_TEST_OP_FIXTURE_H

#include <cstdlib>

#include "support.h"
#include "ops/pp.h"

// The state a hand-built op chain runs in, in a constructed interpreter:
// `cop` current as a statement of main at `line` under the standard
// warnings, no handle or hook for warnings and dies, signals that can be
// marked pending, a pad of 16 plain scalars, an empty stack.
inline void zarn_test_op_state(COP& cop, U32 line) {
    zarn_test_interpreter();
    zarn_test_statement(cop, line);
    if (!ZN_psig_pend) ZN_psig_pend = static_cast<I32*>(std::calloc(ZARN_SIG_SLOTS, sizeof(I32)));
    ZN_comppad = Zarn_newAV();
    for (I32 i = 0; i < 16; ++i) Zarn_av_store(ZN_comppad, i, Zarn_newSV(0));
    ZN_curpad = AvARRAY(ZN_comppad);
    ZN_stack_sp = ZN_stack_base;
}

// An op of the given type with its run function; big enough for any class.
inline OP* zarn_test_op(unsigned type, Zarn_ppaddr_t fn, U8 flags = 0, U8 priv = 0, PADOFFSET targ = 0) {
    OP* o = static_cast<OP*>(std::calloc(1, 128));
    OpTYPE_set(o, type);
    o->ppaddr = fn;
    o->flags = flags;
    o->op_private = priv;
    o->targ = targ;
    return o;
}

// A constant op pushing sv.
inline OP* zarn_test_constant(SV* sv, U8 flags = OPf_WANT_SCALAR) {
    OP* o = zarn_test_op(OP_CONST, Zarn_pp_const, flags);
    static_cast<SVOP*>(o)->sv = sv;
    return o;
}

#endif
