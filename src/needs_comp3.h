// What the check functions, the pattern-op builders and the peephole
// optimiser use that no header declares yet, and the functions of their own
// that the headers do not declare yet.
#ifndef ZARN_NEEDS_COMP3_H
#define ZARN_NEEDS_COMP3_H

#include "op.h"
#include "zarn_types.h"

extern "C" {
// Pattern-engine glue: compiles a pattern with the engine %^H selects.
REGEXP* Zarn_pregcomp(SV* pattern, U32 flags);

// Interpreter global: numbers each overridden glob operator (start value 0).
extern I32 ZN_glob_index;

// The built-in peephole optimiser (the start value of ZN_peepp).
void Zarn_peep(OP* o);
}

// Shared between the compiler's files: the transliteration-table builder
// that Zarn_pmruntime hands a tr/// op to.
OP* S_pmtrans(OP* o, OP* expr, OP* repl);
// The pad slot of a lexical $_ in scope (not an `our` entry), or NOT_IN_PAD.
PADOFFSET S_lexical_underscore();

#endif
