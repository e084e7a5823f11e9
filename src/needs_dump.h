// Services of other components that the dumpers use and whose headers do
// not declare them yet.  Everything the dumpers need is declared by its
// owner's header at present.
#ifndef ZARN_NEEDS_DUMP_H
#define ZARN_NEEDS_DUMP_H

#include "zarn_types.h"

#endif
