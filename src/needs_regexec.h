// Declarations the matcher needs that no header carries yet.
#ifndef ZARN_NEEDS_REGEXEC_H
#define ZARN_NEEDS_REGEXEC_H

#include "regexp.h"
#include "zarn_types.h"

extern "C" {
// Pattern glue of the run loop (regexp_glue.cpp).
struct prog_node* Zarn_regnext(struct prog_node* node);
SV* Zarn_regclass_swash(const REGEXP* prog, const struct prog_node* node, bool doinit, SV** listsvp,
                        SV** altsvp);
}

#endif
