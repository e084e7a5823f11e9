// What the sub, assignment and package builders share among themselves.
#ifndef ZARN_OP_SUB_INTERNAL_H
#define ZARN_OP_SUB_INTERNAL_H

#ifndef ZARN_CORE
#error "an internal header of the interpreter: extension modules include zarn.h and xsub.h"
#endif

#include "compile/op.h"

// Steps that finish a code value: native registration runs the special-block step once the
// function is installed, and cloning copies the prototype string and looks for a constant body.
ZARN_INTERNAL void S_apply_attrs(HV* stash, SV* target, OP* attrs, bool for_lexical);
ZARN_INTERNAL void S_process_special_blocks(const char* fullname, GV* gv, CV* cv);
ZARN_INTERNAL SV* S_op_const_sv_owned(const OP* o, CV* cv);
ZARN_INTERNAL void S_set_cv_proto(CV* cv, const char* proto, STRLEN len);

#endif
