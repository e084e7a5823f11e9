// What the compiler's files share among themselves.
#ifndef ZARN_OP_INTERNAL_H
#define ZARN_OP_INTERNAL_H

#ifndef ZARN_CORE
#error "an internal header of the interpreter: extension modules include zarn.h and xsub.h"
#endif

#include <initializer_list>

#include "compile/op.h"

constexpr I32 RETURN_UNLIMITED_NUMBER = 0x3FFFFFFF;

// An operand an action holds while it builds another part that may die (a
// check function croaks): the die frees it, the action takes it when done.
struct held_op {
    OP* op;
    explicit held_op(OP* o) : op(o) {}
    ~held_op() { Zarn_op_free(op); }
    held_op(const held_op&) = delete;
    held_op& operator=(const held_op&) = delete;
    OP* take() {
        OP* o = op;
        op = nullptr;
        return o;
    }
};

// Shared between the compiler's files (C++ linkage, not exported).
ZARN_INTERNAL OP* S_linklist(OP* o);
ZARN_INTERNAL void S_op_destroy(OP* o);
ZARN_INTERNAL OP* S_force_list(OP* o);
ZARN_INTERNAL OP* S_fold_constants(OP* o);
ZARN_INTERNAL OP* S_gen_constant_list(OP* o);
// The die a constant list met during the current grammar action of this
// parser: raised once the action is over, or dropped when another die
// ends the parse first.
ZARN_INTERNAL void S_raise_deferred_die(const parser_state* parser);
ZARN_INTERNAL void S_drop_deferred_die(const parser_state* parser);
ZARN_INTERNAL OP* S_scalarkids(OP* o);
ZARN_INTERNAL OP* S_scalarboolean(OP* o);
ZARN_INTERNAL OP* S_listkids(OP* o);
ZARN_INTERNAL OP* S_scalarseq(OP* o);
ZARN_INTERNAL OP* S_modkids(OP* o, I32 type);
// Zarn_mod on an operand only the caller holds, with another one held beside
// it (the value assigned to it, or null): when Zarn_mod dies (a $[ given
// something other than a constant), both are freed.
ZARN_INTERNAL OP* S_mod_owned(OP* o, I32 type, OP* beside = nullptr);
ZARN_INTERNAL OP* S_refkids(OP* o, I32 type);
ZARN_INTERNAL bool S_scalar_mod_type(const OP* o, I32 type);
ZARN_INTERNAL bool S_is_handle_constructor(const OP* o, I32 argnum);
ZARN_INTERNAL OP* S_too_few_arguments(OP* o, const char* name);
ZARN_INTERNAL OP* S_too_many_arguments(OP* o, const char* name);
ZARN_INTERNAL void S_bad_type(I32 n, const char* t, const char* name, const OP* kid);
ZARN_INTERNAL OP* S_no_fh_allowed(OP* o);
ZARN_INTERNAL void S_no_bareword_allowed(const OP* o);
ZARN_INTERNAL SV* S_gv_ename(GV* gv);
ZARN_INTERNAL OP* S_new_logop(I32 type, I32 flags, OP** firstp, OP** otherp);
ZARN_INTERNAL OP* S_search_const(OP* o);
ZARN_INTERNAL OP* S_newDEFSVOP(void);
// The operation mask, tested against every type an op is built with or
// changed to: a masked type frees the ops the caller owns (the op being
// built with its kids, parts not yet attached to it; none when the op
// already hangs in a tree that its owner frees; null entries are skipped)
// and croaks "'%s' trapped by operation mask" with the type's description.
inline bool S_op_masked(unsigned type) { return ZN_op_mask && ZN_op_mask[type]; }
ZARN_INTERNAL void S_op_mask_test(unsigned type, std::initializer_list<OP*> owned = {});
// Changes o's type and run function in place after the mask test.
ZARN_INTERNAL void S_op_retype(OP* o, unsigned type, std::initializer_list<OP*> owned = {});
// For a cheaper form of ops that already hang in a tree (the void context
// rules; the peephole optimiser tests S_op_masked itself, as a die there
// would leave a sub half made): the change is made only when the mask
// allows the new type, else the ops stay as they were built and tested.
ZARN_INTERNAL void S_op_retype_if_allowed(OP* o, unsigned type);
// True while the unit being compiled has reported errors: the walkers then
// leave everything alone.
ZARN_INTERNAL bool S_compile_errors(void);
ZARN_INTERNAL bool op_walk_too_deep(void);

// ============================================================ other components

ZARN_INTERNAL OP* S_pmtrans(OP* o, OP* expr, OP* repl);
ZARN_INTERNAL PADOFFSET S_lexical_underscore();

#endif
