// What the control-flow files (context stack, statements, loops, sub calls,
// goto, eval, require, given/when, formats, warn and die) use that no header
// declares yet, and the helpers those files share among themselves.
#ifndef ZARN_PP_CTL_INTERNAL_H
#define ZARN_PP_CTL_INTERNAL_H

#include "zarn.h"

#include "base/zarn_types.h"
#include "value/sv.h"
#include "compile/op.h"
#include "vm/context.h"
#include "interp/interp.h"
#include "vm/scope.h"

// ============================================================ this component's own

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

#endif
