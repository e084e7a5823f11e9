// What the control-flow files (context stack, statements, loops, sub calls,
// goto, eval, require, given/when, formats, warn and die) use that no header
// declares yet, and the helpers those files share among themselves.
#ifndef ZARN_PP_CTL_INTERNAL_H
#define ZARN_PP_CTL_INTERNAL_H

#ifndef ZARN_CORE
#error "an internal header of the interpreter: extension modules include zarn.h and xsub.h"
#endif

#include "base/zarn_types.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/sv_format.h"
#include "value/hv.h"
#include "value/av.h"
#include "value/gv.h"
#include "value/mro.h"
#include "value/overload.h"
#include "value/mg.h"
#include "vm/scope.h"
#include "vm/context.h"
#include "vm/errsv.h"
#include "interp/interp.h"
#include "base/util.h"
#include "base/util_rt.h"
#include "value/taint.h"
#include "value/utf8.h"
#include "compile/op.h"
#include "compile/cop.h"
#include "value/cv.h"
#include "compile/pad.h"
#include "compile/parser.h"
#include "compile/toke.h"
#include "vm/run.h"
#include "regex/regexp.h"
#include "io/io.h"
#include "io/zarnio.h"
#include "interp/universal.h"
#include "ops/doop.h"
#include "compile/zarny.h"


// ============================================================ this component's own

// Display names of the context types (null for those never named).
extern const char* const context_name[12];

// Searches of the context stack: an index, or -1 when nothing matches.
ZARN_INTERNAL I32 S_dopoptosub_at(const BlockContext* records, I32 start);
ZARN_INTERNAL I32 S_dopoptoeval(I32 start);
ZARN_INTERNAL I32 S_dopoptoloop(I32 start);
ZARN_INTERNAL I32 S_dopoptolabel(const char* label);
ZARN_INTERNAL I32 S_dopoptogiven(I32 start);
ZARN_INTERNAL I32 S_dopoptowhen(I32 start);

// Records of the current segment.
inline BlockContext* cx_at(I32 ix) { return &ZN_curstackinfo->contexts[ix]; }
inline I32 cx_top_index() { return ZN_curstackinfo->context_ix; }
inline BlockContext* cx_top() { return cx_at(cx_top_index()); }
inline struct cx_block& cx_blk(BlockContext* cx) { return cx->cx_u.blk; }

// The truth test of the branch operators: string, integer and number fast
// paths before the general conversion.
bool ctl_sv_true(SV* sv);
// Copies the values between newsp (exclusive) and sp into their final places
// for a leave op: by gimme, temporaries are kept (tmp_mask selects which
// flags count), others become mortal copies.  Returns the new stack pointer.
SV** ctl_leave_values(SV** newsp, SV** sp, I32 gimme, U32 tmp_mask);

// ============================================================ other components

#endif
