// What sort, pack and the string-operator helpers use that no header of
// its owner declares yet.
#ifndef ZARN_NEEDS_SORTPACK_H
#define ZARN_NEEDS_SORTPACK_H

#include "zarn_types.h"

extern "C" {
// values: the encoding object of the encoding pragma (${^ENCODING}), or null
extern SV* ZN_encoding;
}

#endif
