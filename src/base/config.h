// Configured names and platform values of this build.  The names stay those
// of the configured target because scripts and modules compare them.
#ifndef ZARN_CONFIG_H
#define ZARN_CONFIG_H

#define ZARN_REVISION 5
#define ZARN_VERSION 12
#define ZARN_SUBVERSION 3
#define ZARN_VERSION_STRING "5.12.3"
#define ZARN_ARCHNAME "sun4-solaris-64"
#define ZARN_OSNAME "solaris"

#define ZARN_SITEARCH "/usr/local/lib/zarn5/site_zarn/5.12.3/sun4-solaris-64"
#define ZARN_SITELIB "/usr/local/lib/zarn5/site_zarn/5.12.3"
#define ZARN_ARCHLIB "/usr/local/lib/zarn5/5.12.3/sun4-solaris-64"
#define ZARN_PRIVLIB "/usr/local/lib/zarn5/5.12.3"

#define ZARN_BIN_SH "/bin/sh"
#define ZARN_BIN_CSH "/bin/csh"

#endif
