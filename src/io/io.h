// The I/O handle's operations: opening, closing, line input, the stat
// cache, running commands and System V IPC.  The handle's body is in
// value/io_body.h.
#ifndef ZARN_IO_H
#define ZARN_IO_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include <sys/stat.h>
#include <sys/times.h>

#include "base/zarn_types.h"
#include "value/sv.h"
#include "value/io_body.h"

extern "C" {
// Running commands and checking access.
bool Zarn_do_exec3(const char* cmd, int fd, int do_report);
bool Zarn_do_aexec5(SV* really, SV** mark, SV** sp, int fd, int do_report);
void Zarn_do_execfree(void);
bool Zarn_cando(mode_t mode, bool effective, const struct stat* statbufp);
// Closes a handle's streams; not_implicit: the close was asked for by the script.
bool Zarn_io_close(IO* io, bool not_implicit);
}

extern "C" {
bool Zarn_do_print(SV* sv, ZarnIO* fp);
void Zarn_setdefout(GV* gv);
bool Zarn_do_openn(GV* gv, const char* oname, I32 len, int as_raw, int rawmode, int rawperm,
                   ZarnIO* supplied_fp, SV** svp, I32 num);
}

// ---------------------------------------------------------------- handle operators
extern "C" {
// ================================================================ this component's own
// (belong in io.h or a handles header)

// ---------------------------------------------------------------- opening and closing

char ZarnIO_intmode2str(int rawmode, char* mode, int* writing);
int Zarn_mode_from_discipline(const char* s, STRLEN len);
bool Zarn_do_close(GV* gv, bool not_implicit);
bool Zarn_do_eof(GV* gv);
Off_t Zarn_do_tell(GV* gv);
bool Zarn_do_seek(GV* gv, Off_t pos, int whence);
Off_t Zarn_do_sysseek(GV* gv, Off_t pos, int whence);

// ---------------------------------------------------------------- line input, ARGV, print
extern AV* ZN_argvout_stack;  // default output globs saved by nested in-place loops
extern char* ZN_oldname;      // name of the current ARGV file (owned copy)
extern mode_t ZN_filemode;    // mode bits of that file; 0 when none
extern int ZN_lastfd;         // descriptor of the current ARGVOUT file; -1 when none

ZarnIO* Zarn_nextargv(GV* gv);
OP* Zarn_do_readline(void);
ZarnIO* Zarn_start_glob(SV* tmpglob, IO* io);

// ---------------------------------------------------------------- stat cache
extern struct stat ZN_statcache;
extern I32 ZN_laststatval;
extern U32 ZN_laststype;  // OP_STAT or OP_LSTAT
extern GV* ZN_statgv;

I32 Zarn_my_stat(void);

// ---------------------------------------------------------------- file-system list operators
I32 Zarn_apply(I32 type, SV** mark, SV** sp);
I32 Zarn_my_lstat(void);

// ---------------------------------------------------------------- exec layer
extern char** ZN_Argv;
extern char* ZN_Cmd;
extern const char ZN_sh_path[];  // "/bin/sh"
extern const char ZN_cshname[];  // "/bin/csh"

// ================================================================ other components
// ---------------------------------------------------------------- string operators
}

// ---------------------------------------------------------------- System V IPC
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
