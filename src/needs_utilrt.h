// What the runtime utilities use of other components whose headers do not
// declare it yet.  Each entry names its owner.
#ifndef ZARN_NEEDS_UTILRT_H
#define ZARN_NEEDS_UTILRT_H

#include <sys/stat.h>

#include "sv.h"
#include "zarn_types.h"

extern "C" {

// ---------------------------------------------------------------- study (pattern operators)
extern I32* ZN_screamfirst;  // first position of each byte value in ZN_lastscream, or -1
extern I32* ZN_screamnext;   // per position: distance to the next same byte, or minus the position

// ---------------------------------------------------------------- exec layer (system operators)
bool Zarn_do_exec3(const char* cmd, int fd, int do_report);
bool Zarn_do_aexec5(SV* really, SV** mark, SV** sp, int fd, int do_report);
void Zarn_do_execfree(void);
bool Zarn_cando(mode_t mode, bool effective, const struct stat* statbufp);

// ---------------------------------------------------------------- compatibility entry points
void Zarn_sv_nounlocking(SV* sv);

}  // extern "C"

#endif
