// The I/O handle's body: the body of a value of type PVIO (the I/O slot of
// a glob).  The body begins with the common prefix (its NVX field is not
// allocated) and continues with the handle's streams, format bookkeeping,
// type code and flags.
#ifndef ZARN_IO_BODY_H
#define ZARN_IO_BODY_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include <dirent.h>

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

#endif
