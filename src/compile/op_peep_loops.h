// Run functions the peephole optimiser puts in place of an op type's own
// for the statements of tight loops: an element swap, the list assignment
// of plain values to new lexicals, relations tested at once, the
// assignment to a lexical and the start of a statement that steps one.  Never
// exported: modules see the type's own run function.
#ifndef ZARN_OP_PEEP_LOOPS_H
#define ZARN_OP_PEEP_LOOPS_H

#ifndef ZARN_CORE
#error "an internal header of the interpreter: extension modules include zarn.h and xsub.h"
// lt, gt, le, ge, eq, ne: a relation whose truth ?: && || tests at once,
// branching at once on integers.
extern "C" ZARN_INTERNAL OP* Zarn_pp_lt_branch(void);
extern "C" ZARN_INTERNAL OP* Zarn_pp_gt_branch(void);
extern "C" ZARN_INTERNAL OP* Zarn_pp_le_branch(void);
extern "C" ZARN_INTERNAL OP* Zarn_pp_ge_branch(void);
extern "C" ZARN_INTERNAL OP* Zarn_pp_eq_branch(void);
extern "C" ZARN_INTERNAL OP* Zarn_pp_ne_branch(void);
// padsv: `$x = VALUE` into a lexical neither introduced nor dereferenced.
extern "C" ZARN_INTERNAL OP* Zarn_pp_padsv_sassign(void);
// nextstate: the statement `++$x` or `--$x` of a lexical, started and
// stepped at once.
extern "C" ZARN_INTERNAL OP* Zarn_pp_nextstate_padsv_preinc(void);
extern "C" ZARN_INTERNAL OP* Zarn_pp_nextstate_padsv_predec(void);

#endif

#include "compile/op.h"

// pushmark: `@a[$i, $j] = @a[$j, $i]` of a lexical array at lexical
// subscripts, two plain integers traded at once.
extern "C" ZARN_INTERNAL OP* Zarn_pp_lexical_pair_swap(void);
// pushmark: `my ($x, $y, ...) = (A, B, ...)` in void context, each item a
// constant or a plain lexical read: plain numbers taken at once.
extern "C" ZARN_INTERNAL OP* Zarn_pp_plain_list_into_new_lexicals(void);
// padsv: `$x < $y` and the other numeric relations on integers at once,
// branching at once when ?: && || tests it.
extern "C" ZARN_INTERNAL OP* Zarn_pp_padsv_padsv_lt(void);
extern "C" ZARN_INTERNAL OP* Zarn_pp_padsv_padsv_gt(void);
extern "C" ZARN_INTERNAL OP* Zarn_pp_padsv_padsv_le(void);
extern "C" ZARN_INTERNAL OP* Zarn_pp_padsv_padsv_ge(void);
extern "C" ZARN_INTERNAL OP* Zarn_pp_padsv_padsv_eq(void);
extern "C" ZARN_INTERNAL OP* Zarn_pp_padsv_padsv_ne(void);

// lt, gt, le, ge, eq, ne: a relation whose truth ?: && || tests at once,
// branching at once on integers.
extern "C" ZARN_INTERNAL OP* Zarn_pp_lt_branch(void);
extern "C" ZARN_INTERNAL OP* Zarn_pp_gt_branch(void);
extern "C" ZARN_INTERNAL OP* Zarn_pp_le_branch(void);
extern "C" ZARN_INTERNAL OP* Zarn_pp_ge_branch(void);
extern "C" ZARN_INTERNAL OP* Zarn_pp_eq_branch(void);
extern "C" ZARN_INTERNAL OP* Zarn_pp_ne_branch(void);
// padsv: `$x = VALUE` into a lexical neither introduced nor dereferenced.
extern "C" ZARN_INTERNAL OP* Zarn_pp_padsv_sassign(void);
// nextstate: the statement `++$x` or `--$x` of a lexical, started and
// stepped at once.
extern "C" ZARN_INTERNAL OP* Zarn_pp_nextstate_padsv_preinc(void);
extern "C" ZARN_INTERNAL OP* Zarn_pp_nextstate_padsv_predec(void);

#endif
