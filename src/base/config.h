// Configured names and platform values of this build.  The names stay those
// of the configured target because scripts and modules compare them.
#ifndef ZARN_CONFIG_H
#define ZARN_CONFIG_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#define ZARN_REVISION 5
#define ZARN_VERSION 12
#define ZARN_SUBVERSION 3
#define ZARN_VERSION_STRING "5.12.3"
#define ZARN_ARCHNAME "sun4-solaris-64"
#define ZARN_OSNAME "solaris"

// The built-in directories of @INC (ZARN_SITEARCH, ZARN_SITELIB,
// ZARN_ARCHLIB, ZARN_PRIVLIB) and the install prefix they lie under
// (ZARN_PREFIX), written by the build from its install prefix.
#include "zarn_paths.h"

#define ZARN_BIN_SH "/bin/sh"
#define ZARN_BIN_CSH "/bin/csh"

#endif
