// Functions and globals of other components that the magic callbacks use
// before those components declare them in their own headers.
#ifndef ZARN_NEEDS_MAGIC_H
#define ZARN_NEEDS_MAGIC_H

#include "zarn_types.h"

extern "C" {
// Interpreter state mirrored by special variables.
extern U32 ZN_debug;      // $^D debugging flags
extern SV* ZN_encoding;   // ${^ENCODING}, or null
extern I32 ZN_maxsysfd;   // $^F: highest descriptor kept open across exec (2 at start)

// Scratch globals that a signal handler saves and restores around the
// script handler it runs.
extern SV* ZN_Sv;
extern void* ZN_Xpv;

// Debugger variables, made when $^P is switched on.
void Zarn_init_debugger(void);

// The vec() element read and write behind the vec lvalue.
UV Zarn_do_vecget(SV* sv, I32 offset, I32 size);
void Zarn_do_vecset(SV* sv);
}

#endif
