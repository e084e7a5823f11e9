// The run loop: the op being run and the loop that runs ops.
#ifndef ZARN_RUN_H
#define ZARN_RUN_H

#include "zarn_types.h"

typedef int (*Zarn_runops_t)(void);

// Bits of ZN_delaymagic: set-magic deferred until a list assignment ends.
constexpr U16 DM_RUID = 0x001;   // $<
constexpr U16 DM_EUID = 0x002;   // $>
constexpr U16 DM_DELAY = 0x004;  // an array's set-magic (@ISA)
constexpr U16 DM_RGID = 0x010;   // $(
constexpr U16 DM_EGID = 0x020;   // $)
constexpr U16 DM_ACTIVE = 0x100; // a list assignment or push is running

extern "C" {
extern U16 ZN_delaymagic;
// The study index of the last studied string.
extern I32* ZN_screamfirst;  // first position of each byte value, or -1
extern I32* ZN_screamnext;   // per position: distance to the next same byte, or minus the position
extern OP* ZN_op;                 // the op being run, or null
extern Zarn_runops_t ZN_runops;   // the run loop in use
int Zarn_runops_standard(void);
int Zarn_runops_debug(void);
}

#endif
