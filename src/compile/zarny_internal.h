// What the grammar driver and the rule actions share.
#ifndef ZARN_ZARNY_INTERNAL_H
#define ZARN_ZARNY_INTERNAL_H

#ifndef ZARN_CORE
#error "an internal header of the interpreter: extension modules include zarn.h and xsub.h"
#endif

#include "compile/parser.h"

// Runs the action of rule (a constant of grammar::rule) on the frames of
// its right side, top being the frame of its last symbol; result starts as
// the value of the first.
ZARN_INTERNAL void S_reduce(parser_state* parser, int rule, parse_stack_frame* top,
                            parse_value& result);

#endif
