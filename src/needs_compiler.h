// What the compiler's files use that the headers do not declare yet.
//
// Part one: functions and globals of the compiler itself (op.cpp,
// op_stmt.cpp, zarny.cpp) that belong in op.h or in an internal header of
// the compiler.  Part two: what the compiler calls in components not built
// yet; each entry names its owner.
#ifndef ZARN_NEEDS_COMPILER_H
#define ZARN_NEEDS_COMPILER_H

#include "zarn_types.h"
#include "op.h"

// ============================================================ the compiler's own
extern "C" {
// Lvalues counted while the left side of an assignment is marked;
// RETURN_UNLIMITED_NUMBER for an unbounded number.
extern I32 ZN_modcount;

// Context propagation.
OP* Zarn_scalar(OP* o);
OP* Zarn_scalarvoid(OP* o);
OP* Zarn_list(OP* o);
OP* Zarn_mod(OP* o, I32 type);
OP* Zarn_doref(OP* o, I32 type, bool set_op_ref);
OP* Zarn_ref(OP* o, I32 type);
OP* Zarn_sawparens(OP* o);
OP* Zarn_invert(OP* o);

// Statements, blocks and conditions.
OP* Zarn_newSTATEOP(I32 flags, char* label, OP* o);
int Zarn_block_start(int full);
OP* Zarn_block_end(I32 floor, OP* seq);
OP* Zarn_scope(OP* o);
void Zarn_newPROG(OP* o);
OP* Zarn_newLOGOP(I32 type, I32 flags, OP* first, OP* other);
OP* Zarn_newCONDOP(I32 flags, OP* first, OP* trueop, OP* falseop);
OP* Zarn_newRANGE(I32 flags, OP* left, OP* right);
}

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

// ============================================================ other components
extern "C" {
// ---------------------------------------------------------------- peephole optimiser (compiler, next step)
extern void (*ZN_peepp)(OP* o);

// ---------------------------------------------------------------- loops, given/when (compiler, next step)
OP* Zarn_newLOOPOP(I32 flags, I32 debuggable, OP* expr, OP* block);
OP* Zarn_newWHILEOP(I32 flags, I32 debuggable, OP* loop, I32 whileline, OP* expr, OP* block,
                    OP* cont, I32 has_my);
OP* Zarn_newFOROP(I32 flags, char* label, I32 forline, OP* sv, OP* expr, OP* block, OP* cont);
OP* Zarn_newGIVENOP(OP* cond, OP* block, PADOFFSET defsv_off);
OP* Zarn_newWHENOP(OP* cond, OP* block);
OP* Zarn_newLOOPEX(I32 type, OP* label);

// ---------------------------------------------------------------- assignment, declarations (compiler, next step)
OP* Zarn_newASSIGNOP(I32 flags, OP* left, I32 optype, OP* right);
OP* Zarn_localize(OP* o, I32 lex);
OP* Zarn_my_attrs(OP* o, OP* attrs);
PADOFFSET Zarn_allocmy(const char* name, STRLEN len, U32 flags);

// ---------------------------------------------------------------- patterns (compiler, next step)
OP* Zarn_bind_match(I32 type, OP* left, OP* right);
OP* Zarn_pmruntime(OP* o, OP* expr, bool isreg);

// ---------------------------------------------------------------- packages and use (compiler, next step)
OP* Zarn_dofile(OP* term, I32 force_builtin);
void Zarn_package(OP* o);
void Zarn_package_version(OP* v);
void Zarn_utilize(int aver, I32 floor, OP* version, OP* idop, OP* arg);

// ---------------------------------------------------------------- subs (compiler, next step)
void Zarn_newFORM(I32 floor, OP* o, OP* block);
CV* Zarn_newMYSUB(I32 floor, OP* o, OP* proto, OP* attrs, OP* block);
CV* Zarn_newATTRSUB(I32 floor, OP* o, OP* proto, OP* attrs, OP* block);
OP* Zarn_newANONATTRSUB(I32 floor, OP* proto, OP* attrs, OP* block);
OP* Zarn_newANONLIST(OP* o);
OP* Zarn_newANONHASH(OP* o);
OP* Zarn_oopsAV(OP* o);
OP* Zarn_oopsHV(OP* o);
OP* Zarn_newGVREF(I32 type, OP* o);
OP* Zarn_newCVREF(I32 flags, OP* o);
OP* Zarn_newSVREF(OP* o);
OP* Zarn_newAVREF(OP* o);
OP* Zarn_newHVREF(OP* o);
}

#endif
