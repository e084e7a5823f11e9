// What the compiler's files share among themselves.
#ifndef ZARN_OP_INTERNAL_H
#define ZARN_OP_INTERNAL_H

#include "op.h"

constexpr I32 RETURN_UNLIMITED_NUMBER = 0x3FFFFFFF;

// Shared between the compiler's files (C++ linkage, not exported).
OP* S_linklist(OP* o);
void S_op_destroy(OP* o);
OP* S_force_list(OP* o);
OP* S_fold_constants(OP* o);
OP* S_gen_constant_list(OP* o);
OP* S_scalarkids(OP* o);
OP* S_scalarboolean(OP* o);
OP* S_listkids(OP* o);
OP* S_scalarseq(OP* o);
OP* S_modkids(OP* o, I32 type);
OP* S_refkids(OP* o, I32 type);
bool S_scalar_mod_type(const OP* o, I32 type);
bool S_is_handle_constructor(const OP* o, I32 argnum);
OP* S_too_few_arguments(OP* o, const char* name);
OP* S_too_many_arguments(OP* o, const char* name);
void S_bad_type(I32 n, const char* t, const char* name, const OP* kid);
OP* S_no_fh_allowed(OP* o);
void S_no_bareword_allowed(const OP* o);
SV* S_gv_ename(GV* gv);
OP* S_new_logop(I32 type, I32 flags, OP** firstp, OP** otherp);
OP* S_search_const(OP* o);
OP* S_newDEFSVOP(void);
// True while the unit being compiled has reported errors: the walkers then
// leave everything alone.
bool S_compile_errors(void);
bool op_walk_too_deep(void);

// ============================================================ other components

OP* S_pmtrans(OP* o, OP* expr, OP* repl);
PADOFFSET S_lexical_underscore();

#endif
