// What the control-flow files (context stack, statements, loops, sub calls,
// goto, eval, require, given/when, formats, warn and die) use that no header
// declares yet, and the helpers those files share among themselves.
#ifndef ZARN_NEEDS_CTL_H
#define ZARN_NEEDS_CTL_H

#include "zarn_types.h"
#include "sv.h"
#include "op.h"
#include "context.h"
#include "interp.h"
#include "scope.h"

// ============================================================ this component's own
extern "C" {
// Globals defined by the control-flow files.
extern U32 ZN_evalseq;          // compilation units made by eval STRING and code blocks
extern OP* ZN_lastgotoprobe;    // tree searched by the previous step of goto LABEL
extern COP* ZN_curcopdb;        // statement to make current around a debugged native call

// Compiles the text of sv as an eval unit without running it.
OP* Zarn_sv_compile_2op(SV* sv, OP** root_out, const char* code, AV** pad_out);
// The code value whose code is running; seq_out receives the statement's sequence.
CV* Zarn_find_runcv(U32* seq_out);
// "Deep recursion" warning (the caller tests category 18 first).
void Zarn_sub_crush_depth(CV* cv);
}

// Display names of the context types (null for those never named).
extern const char* const context_name[12];

// Searches of the context stack: an index, or -1 when nothing matches.
I32 S_dopoptosub_at(const BlockContext* records, I32 start);
I32 S_dopoptoeval(I32 start);
I32 S_dopoptoloop(I32 start);
I32 S_dopoptolabel(const char* label);
I32 S_dopoptogiven(I32 start);
I32 S_dopoptowhen(I32 start);

// Records of the current segment.
inline BlockContext* cx_at(I32 ix) { return &ZN_curstackinfo->contexts[ix]; }
inline I32 cx_top_index() { return ZN_curstackinfo->context_ix; }
inline BlockContext* cx_top() { return cx_at(cx_top_index()); }
inline struct cx_block& cx_blk(BlockContext* cx) { return cx->cx_u.blk; }

// The truth test of the branch operators: string, integer and number fast
// paths before the general conversion.
bool ctl_sv_true(SV* sv);
// $@, created when the glob has no scalar yet.
SV* ctl_errsv();
// Makes $@ a plain empty string.
void ctl_clear_errsv();
// Copies the values between newsp (exclusive) and sp into their final places
// for a leave op: by gimme, temporaries are kept (tmp_mask selects which
// flags count), others become mortal copies.  Returns the new stack pointer.
SV** ctl_leave_values(SV** newsp, SV** sp, I32 gimme, U32 tmp_mask);
// Runs op in a nested run loop under a catch point of its own when the top
// catch point asks for it; else returns op to the current run loop.
OP* ctl_maybe_docatch(OP* op);

// ============================================================ other components
extern "C" {
// ---------------------------------------------------------------- compiler
int Zarn_yyparse(void);
OP* Zarn_scalar(OP* o);
OP* Zarn_scalarvoid(OP* o);
OP* Zarn_list(OP* o);
extern U32 ZN_breakable_sub_gen;  // raised for every sub body compiled
// ---------------------------------------------------------------- run loop and operators
extern U32 ZN_debug;              // $^D
OP* Zarn_pp_match(void);
OP* Zarn_pp_eq(void);
OP* Zarn_pp_i_eq(void);
OP* Zarn_pp_seq(void);
void Zarn_do_join(SV* sv, SV* delim, SV** mark, SV** sp);
// ---------------------------------------------------------------- handles
void Zarn_setdefout(GV* gv);
bool Zarn_do_print(SV* sv, ZarnIO* fp);
// ---------------------------------------------------------------- lexer
extern SV* ZN_encoding;           // the source encoding object, or null
// ---------------------------------------------------------------- life cycle
void Zarn_my_unexec(void);
void Zarn_init_dbargs(void);
}

#endif
