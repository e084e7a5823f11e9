// Functions the pattern compiler calls that other components own and whose
// headers do not declare them yet.
#ifndef ZARN_NEEDS_REGCOMP_H
#define ZARN_NEEDS_REGCOMP_H

#include "zarn_types.h"

extern "C" {
// Run loop: the node after a program node, or null.
struct prog_node* Zarn_regnext(struct prog_node* p);
}

#endif
