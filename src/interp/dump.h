// The dumpers (their string escaping is in value/sv_format.h): the
// one-line value summary, the full value dump with magic, hash and glob
// lines, the op-tree dump with execution-order numbers, and the debug-trace
// entry points of a build without internal debugging support.
#ifndef ZARN_DUMP_H
#define ZARN_DUMP_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include <cstdarg>

#include "base/zarn_types.h"
#include "value/sv.h"
#include "value/sv_format.h"

extern "C" {

// ---------------------------------------------------------------- globals
extern U16 ZN_dumpindent;    // spaces per indentation level; 4 from the start
extern HV* ZN_op_sequence;   // op address (decimal key) -> execution-order number
extern UV ZN_op_seq;         // the last number handed out

// ---------------------------------------------------------------- value dumper
char* Zarn_sv_peek(SV* sv);
void Zarn_dump_indent(I32 level, ZarnIO* file, const char* pat, ...);
void Zarn_dump_vindent(I32 level, ZarnIO* file, const char* pat, va_list* args);
void Zarn_do_sv_dump(I32 level, ZarnIO* file, SV* sv, I32 nest, I32 maxnest, bool dumpops,
                     STRLEN pvlim);
void Zarn_sv_dump(SV* sv);
void Zarn_do_magic_dump(I32 level, ZarnIO* file, const MAGIC* mg, I32 nest, I32 maxnest,
                        bool dumpops, STRLEN pvlim);
void Zarn_magic_dump(const MAGIC* mg);
void Zarn_do_hv_dump(I32 level, ZarnIO* file, const char* name, HV* hv);
void Zarn_do_gv_dump(I32 level, ZarnIO* file, const char* name, GV* gv);
void Zarn_do_gvgv_dump(I32 level, ZarnIO* file, const char* name, GV* gv);

// ---------------------------------------------------------------- op-tree dumper
void Zarn_do_op_dump(I32 level, ZarnIO* file, OP* o);
void Zarn_op_dump(OP* o);
void Zarn_do_pmop_dump(I32 level, ZarnIO* file, PMOP* pm);
void Zarn_pmop_dump(PMOP* pm);
void Zarn_gv_dump(GV* gv);
void Zarn_dump_all(void);
void Zarn_dump_all_zarn(bool justzarn);
void Zarn_dump_packsubs(HV* stash);
void Zarn_dump_packsubs_zarn(HV* stash, bool justzarn);
void Zarn_dump_sub(GV* gv);
void Zarn_dump_sub_zarn(GV* gv, bool justzarn);
void Zarn_dump_form(GV* gv);
void Zarn_dump_eval(void);

// ---------------------------------------------------------------- debug trace
void Zarn_deb(const char* pat, ...);
void Zarn_vdeb(const char* pat, va_list* args);
I32 Zarn_debstackptrs(void);
I32 Zarn_deb_stack_all(void);
I32 Zarn_debstack(void);

}  // extern "C"

// Execution-order number of an op, or 0 for a null op or one not numbered
// yet (shared by the value dumper's code-value lines and the op dumper).
UV dump_op_sequence_num(const OP* o);

#endif
