// What the socket, time, IPC and system-database operators define that no
// component header declares yet, and what they use of other components
// that those components' headers do not declare yet.
#ifndef ZARN_NEEDS_SYS2_H
#define ZARN_NEEDS_SYS2_H

#include <sys/times.h>

#include "zarn_types.h"

extern "C" {
// ---------------------------------------------------------------- defined here
// The process times filled by the times operator.
extern struct tms ZN_timesbuf;

// System V IPC routines: the operands are above mark (the first at mark[1]).
I32 Zarn_do_ipcget(I32 optype, SV** mark);
I32 Zarn_do_ipcctl(I32 optype, SV** mark);
I32 Zarn_do_msgsnd(SV** mark);
I32 Zarn_do_msgrcv(SV** mark);
I32 Zarn_do_semop(SV** mark);
I32 Zarn_do_shmio(I32 optype, SV** mark);
}

#endif
