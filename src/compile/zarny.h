// The grammar driver: a table-driven LALR(1) parser over the tables that
// tools/gen_grammar.py extracts from tools/grammar.y.  Each reduction runs
// its rule's action, which builds ops through the op constructors.
#ifndef ZARN_ZARNY_H
#define ZARN_ZARNY_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include "base/zarn_types.h"

extern "C" {
// Parses the unit of ZN_parser: 0 when accepted, 1 when abandoned after a
// syntax error that allows no recovery.
int Zarn_yyparse(void);

// Line of the statement where the sub being compiled began.
extern I32 ZN_subline;
}

#endif
