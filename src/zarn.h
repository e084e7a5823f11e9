// The interface of the interpreter for extension modules: every record,
// flag, function and global that modules may use.
#ifndef ZARN_H
#define ZARN_H

#include "config.h"
#include "zarn_types.h"
#include "sv.h"
#include "sv_conv.h"
#include "sv_format.h"
#include "numeric.h"
#include "hv.h"
#include "av.h"
#include "ptr_table.h"
#include "gv.h"
#include "mro.h"
#include "overload.h"
#include "mg.h"
#include "scope.h"
#include "context.h"
#include "interp.h"
#include "util.h"
#include "util_rt.h"
#include "taint.h"
#include "utf8.h"
#include "unicode.h"
#include "op.h"
#include "cop.h"
#include "cv.h"
#include "pad.h"
#include "parser.h"
#include "toke.h"
#include "run.h"
#include "regexp.h"
#include "io.h"
#include "zarnio.h"
#include "universal.h"

#endif
