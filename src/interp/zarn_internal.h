// The parse driver, the switches, the module search path, the call API, the
// start-up state and the dynamic loader: what these files share among
// themselves, and what they use of other components whose headers do not
// declare it yet.
#ifndef ZARN_ZARN_INTERNAL_H
#define ZARN_ZARN_INTERNAL_H

#ifndef ZARN_CORE
#error "an internal header of the interpreter: extension modules include zarn.h and xsub.h"
#endif

#include "base/config.h"
#include "base/zarn_types.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/sv_format.h"
#include "value/numeric.h"
#include "value/hv.h"
#include "value/av.h"
#include "value/gv.h"
#include "value/mro.h"
#include "value/mg.h"
#include "vm/scope.h"
#include "vm/context.h"
#include "interp/interp.h"
#include "base/util.h"
#include "base/util_rt.h"
#include "value/taint.h"
#include "value/utf8.h"
#include "compile/op.h"
#include "compile/cop.h"
#include "value/cv.h"
#include "compile/pad.h"
#include "compile/parser.h"
#include "compile/toke.h"
#include "vm/run.h"
#include "io/io.h"
#include "io/zarnio.h"
#include "interp/universal.h"
#include "value/locale.h"
#include "compile/zarny.h"


// ============================================================ this component's own

// Flags of S_incpush.
constexpr U32 INCPUSH_UNSHIFT = 0x01;        // in front of @INC instead of at the end
constexpr U32 INCPUSH_OLD_VERSIONS = 0x02;   // older version directories: none in this build
constexpr U32 INCPUSH_VERSION_DIRS = 0x04;   // dir/5.12.3/<arch> and dir/5.12.3
constexpr U32 INCPUSH_ARCH_DIR = 0x08;       // dir/<arch>
constexpr U32 INCPUSH_NOT_BASEDIR = 0x10;    // only the subdirectories
constexpr U32 INCPUSH_CAN_RELOCATE = 0x20;   // a leading ".../" is relative to $^X
constexpr U32 INCPUSH_SUBDIRS = INCPUSH_OLD_VERSIONS | INCPUSH_VERSION_DIRS | INCPUSH_ARCH_DIR;

// Module search path.
ZARN_INTERNAL void S_init_zarnlib(void);
ZARN_INTERNAL void S_incpush(const char* dir, STRLEN len, U32 flags);
ZARN_INTERNAL void S_incpush_use_sep(const char* list, STRLEN len, U32 flags);

// Start-up state.
ZARN_INTERNAL void S_init_main_stash(void);
ZARN_INTERNAL void S_init_predump_symbols(void);
ZARN_INTERNAL void S_init_postdump_symbols(int argc, char** argv, char** env);
ZARN_INTERNAL void S_forbid_setid(char flag, bool suidscript);
ZARN_INTERNAL int S_open_script(const char* scriptname, bool dosearch, bool* suidscript, ZarnIO** rsfpp);
ZARN_INTERNAL void S_find_beginning(SV* linestr, ZarnIO* rsfp);
ZARN_INTERNAL void S_set_caret_X(void);
void XS_Internals_V(CV* cv);

// Switches handled by the command-line loop itself.
struct command_line {
    int argc;             // arguments left, the script name first
    char** argv;
    bool dosearch;        // -S: look for the script along PATH
    bool script_is_null;  // -e or -V: the script is /dev/null
    const char* cddir;    // -x with a directory: chdir there after the skip
};
ZARN_INTERNAL command_line S_command_line_switches(int argc, char** argv);
ZARN_INTERNAL void S_usage(const char* name);
I32 read_e_script(int idx, SV* buf_sv, int maxlen);

// ============================================================ other components

#endif
