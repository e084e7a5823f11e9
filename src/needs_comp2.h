// What the loop, assignment, package, sub-definition, native-sub and pad
// files use that no header declares yet, and what they export that the
// other components' headers do not declare.
#ifndef ZARN_NEEDS_COMP2_H
#define ZARN_NEEDS_COMP2_H

#include <cstdarg>

#include "zarn_types.h"
#include "sv.h"
#include "op.h"

// ============================================================ this component's own
extern "C" {
// Raised once per list assignment whose sides may share variables.
extern U32 ZN_generation;

// Sub definition and constructors without a prototype in the headers.
OP* Zarn_newANONSUB(I32 floor, OP* proto, OP* block);
SV* Zarn_op_const_sv(const OP* o, CV* cv);
void Zarn_apply_attrs_string(const char* stashpv, CV* cv, const char* attrstr, STRLEN len);
void Zarn_vload_module(U32 flags, SV* name, SV* ver, va_list* args);
// The native function of every constant sub.
void const_sv_xsub(CV* cv);
}

// Shared between this component's files (C++ linkage, not exported).
// Applies attributes to a variable or sub now (for_lexical: only loads the
// attributes module).
void S_apply_attrs(HV* stash, SV* target, OP* attrs, bool for_lexical);
// Runs or queues a sub whose name ends in BEGIN, END, INIT, CHECK or UNITCHECK.
void S_process_special_blocks(const char* fullname, GV* gv, CV* cv);
// Zarn_op_const_sv, with a reference the caller owns.
SV* S_op_const_sv_owned(const OP* o, CV* cv);
// Sets a code value's prototype string without touching its other flags.
void S_set_cv_proto(CV* cv, const char* proto, STRLEN len);

// Flags of Zarn_newXS_flags and Zarn_load_module.
constexpr U32 XSFLAG_COPY_FILE = 1;
constexpr U32 ZARN_LOADMOD_DENY = 0x1;
constexpr U32 ZARN_LOADMOD_NOIMPORT = 0x2;
constexpr U32 ZARN_LOADMOD_IMPORT_OPS = 0x4;

// ============================================================ other components
extern "C" {
// Control flow: the code value whose code is running.
CV* Zarn_find_runcv(U32* seq_out);
// Raised for every sub body compiled (debugger breakpoints).
extern U32 ZN_breakable_sub_gen;
// Sub call checking.
OP* Zarn_ck_subr(OP* o);
// Dumper: level times the indent width of spaces, then the formatted text.
void Zarn_dump_indent(I32 level, ZarnIO* file, const char* pat, ...);
}

#endif
