// The interface of the interpreter for extension modules: every record,
// flag, function and global that modules may use.
#ifndef ZARN_H
#define ZARN_H

#include "config.h"
#include "zarn_types.h"
#include "sv.h"

#endif
