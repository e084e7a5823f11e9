// The I/O handle: the body of a value of type PVIO (the I/O slot of a
// glob).  The body begins with the common prefix (its NVX field is not
// allocated) and continues with the handle's streams, format bookkeeping,
// type code and flags.
#ifndef ZARN_IO_H
#define ZARN_IO_H

#include <dirent.h>

#include <sys/stat.h>
#include <sys/times.h>

#include "base/zarn_types.h"
#include "value/sv.h"

// The directory-handle slot: a directory stream, or (on a source-filter
// value, flag IOf_FAKE_DIRP) the filter callback's address.
union xio_dirp_slot {
    DIR* dirp;
    void* any;
};

struct xpvio {
    struct xpvmg mg;        // common prefix
    ZarnIO* xio_ifp;        // input stream (handle)
    ZarnIO* xio_ofp;        // output stream (null when none)
    union xio_dirp_slot xio_dirpu;
    IV xio_lines;           // $.
    IV xio_page;            // $%
    IV xio_page_len;        // $=
    IV xio_lines_left;      // $-
    char* xio_top_name;     // $^ (owned string)
    GV* xio_top_gv;
    char* xio_fmt_name;     // $~ (owned string)
    GV* xio_fmt_gv;
    char* xio_bottom_name;  // owned string
    GV* xio_bottom_gv;
    char xio_type;          // type code (IoTYPE_ below)
    U8 xio_flags;           // IOf_ bits
};
typedef struct xpvio XPVIO;
static_assert(offsetof(struct xpvio, xio_ifp) == 48 && offsetof(struct xpvio, xio_ofp) == 56 &&
              offsetof(struct xpvio, xio_dirpu) == 64 && offsetof(struct xpvio, xio_lines) == 72 &&
              offsetof(struct xpvio, xio_lines_left) == 96 &&
              offsetof(struct xpvio, xio_top_name) == 104 &&
              offsetof(struct xpvio, xio_bottom_gv) == 144 && offsetof(struct xpvio, xio_type) == 152 &&
              offsetof(struct xpvio, xio_flags) == 153 && sizeof(struct xpvio) == 160,
              "I/O body layout");

constexpr IV IO_DEFAULT_PAGE_LEN = 60;

// ---------------------------------------------------------------- type codes
constexpr char IoTYPE_CLOSED = ' ';
constexpr char IoTYPE_NEVER_OPENED = '\0';  // treated as closed
constexpr char IoTYPE_RDONLY = '<';
constexpr char IoTYPE_WRONLY = '>';         // also a dup of standard output or error
constexpr char IoTYPE_APPEND = 'a';
constexpr char IoTYPE_RDWR = '+';
constexpr char IoTYPE_PIPE = '|';
constexpr char IoTYPE_STD = '-';            // a standard stream opened by "-"
constexpr char IoTYPE_SOCKET = 's';
// Leading letters of mode strings handed to the layer system (never type codes).
constexpr char IoTYPE_IMPLICIT = 'I';       // a standard stream opened at start-up
constexpr char IoTYPE_NUMERIC = '#';        // a numeric (sysopen) mode

// ---------------------------------------------------------------- flags byte
constexpr U8 IOf_ARGV = 0x01;        // the ARGV handle
constexpr U8 IOf_START = 0x02;       // ARGV not started yet
constexpr U8 IOf_FLUSH = 0x04;       // autoflush after each print ($|)
constexpr U8 IOf_DIDTOP = 0x08;      // top of page already printed for this write
constexpr U8 IOf_UNTAINT = 0x10;     // input is not tainted
constexpr U8 IOf_NOLINE = 0x20;      // a record has been read since the last open
constexpr U8 IOf_FAKE_DIRP = 0x40;   // the directory slot is not a stream this body owns

// ---------------------------------------------------------------- accessors
inline XPVIO* IoBODY(const IO* io) { return static_cast<XPVIO*>(io->sv_any); }
inline ZarnIO*& IoIFP(IO* io) { return IoBODY(io)->xio_ifp; }
inline ZarnIO*& IoOFP(IO* io) { return IoBODY(io)->xio_ofp; }
inline DIR*& IoDIRP(IO* io) { return IoBODY(io)->xio_dirpu.dirp; }
inline IV& IoLINES(IO* io) { return IoBODY(io)->xio_lines; }
inline IV& IoPAGE(IO* io) { return IoBODY(io)->xio_page; }
inline IV& IoPAGE_LEN(IO* io) { return IoBODY(io)->xio_page_len; }
inline IV& IoLINES_LEFT(IO* io) { return IoBODY(io)->xio_lines_left; }
inline char*& IoTOP_NAME(IO* io) { return IoBODY(io)->xio_top_name; }
inline GV*& IoTOP_GV(IO* io) { return IoBODY(io)->xio_top_gv; }
inline char*& IoFMT_NAME(IO* io) { return IoBODY(io)->xio_fmt_name; }
inline GV*& IoFMT_GV(IO* io) { return IoBODY(io)->xio_fmt_gv; }
inline char*& IoBOTTOM_NAME(IO* io) { return IoBODY(io)->xio_bottom_name; }
inline GV*& IoBOTTOM_GV(IO* io) { return IoBODY(io)->xio_bottom_gv; }
inline char& IoTYPE(IO* io) { return IoBODY(io)->xio_type; }
inline U8& IoFLAGS(IO* io) { return IoBODY(io)->xio_flags; }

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
extern I32 ZN_maxsysfd;  // $^F: descriptors above it are closed on exec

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
