// The built-in layers: their records (which modules that build on a layer
// may use) and their exported layer functions.
#ifndef ZARN_ZARNIO_BUILTIN_H
#define ZARN_ZARNIO_BUILTIN_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include <cstdio>

#include "io/zarnio.h"

// ---------------------------------------------------------------- per-layer records
// Modules extend these (the encoding layer starts its record with the
// buffer record and reuses the ZarnIOBuf_ functions), so the field order
// is part of the layer interface.
struct zarnio_unix_rec {
    ZarnIO_layer_rec base;
    int fd;
    int oflags;  // open(2) flags of the stream, -1 when no mode was given
};
typedef struct zarnio_unix_rec ZarnIOUnix;

struct zarnio_buf_rec {
    ZarnIO_layer_rec base;
    U8* buf;      // start of the buffer, null until first use
    U8* end;      // end of valid read data
    U8* ptr;      // next byte to read, or next free byte when writing
    Off_t posn;   // file offset of buf[0]
    Size_t bufsiz;
    IV oneword;   // emergency buffer
};
typedef struct zarnio_buf_rec ZarnIOBuf;

struct zarnio_crlf_rec {
    ZarnIOBuf base;
    U8* nl;  // a CR overwritten by LF, or an undecided CR at the end of the buffer
};
typedef struct zarnio_crlf_rec ZarnIOCrlf;

struct zarnio_mmap_rec {
    ZarnIOBuf base;
    void* mptr;  // start of the mapping
    Size_t len;  // its length; 0 when nothing is mapped
    U8* bbuf;    // heap buffer kept for writes and unmappable reads
};
typedef struct zarnio_mmap_rec ZarnIOMmap;

struct zarnio_stdio_rec {
    ZarnIO_layer_rec base;
    FILE* stdio;
};
typedef struct zarnio_stdio_rec ZarnIOStdio;

static_assert(sizeof(ZarnIOUnix) == 32 && offsetof(ZarnIOUnix, fd) == 24, "unix record");
static_assert(sizeof(ZarnIOBuf) == 72 && offsetof(ZarnIOBuf, posn) == 48, "buffer record");
static_assert(sizeof(ZarnIOCrlf) == 80 && sizeof(ZarnIOMmap) == 96, "crlf and mmap records");
static_assert(sizeof(ZarnIOStdio) == 32, "stdio record");

extern "C" {
// ---------------------------------------------------------------- I/O globals
extern int* ZN_zarnio_fd_refcnt;     // holders per descriptor (system allocator)
extern int ZN_zarnio_fd_refcnt_size;
extern int ZN_zarnio_debug_fd;       // trace descriptor: 0 undecided, -1 off

void* ZarnIO_clone(void* proto);
void ZarnIOBase_flush_linebuf(void);

// ---------------------------------------------------------------- unix layer
void ZarnIOUnix_refcnt_inc(int fd);
int ZarnIOUnix_refcnt_dec(int fd);
int ZarnIOUnix_oflags(const char* mode);
void ZarnIOUnix_setfd(ZarnIO* f, int fd, int oflags);
IV ZarnIOUnix_pushed(ZarnIO* f, const char* mode, SV* arg, const ZarnIO_layer_table* tab);
ZarnIO* ZarnIOUnix_open(const ZarnIO_layer_table* self, ZarnIO_list* layers, IV n, const char* mode,
                        int fd, int imode, int perm, ZarnIO* f, int narg, SV** args);
int ZarnIOUnix_fileno(ZarnIO* f);
ZarnIO* ZarnIOUnix_dup(ZarnIO* f, ZarnIO* o, void* param, int flags);
SSize_t ZarnIOUnix_read(ZarnIO* f, void* vbuf, Size_t count);
SSize_t ZarnIOUnix_write(ZarnIO* f, const void* vbuf, Size_t count);
IV ZarnIOUnix_seek(ZarnIO* f, Off_t offset, int whence);
Off_t ZarnIOUnix_tell(ZarnIO* f);
IV ZarnIOUnix_close(ZarnIO* f);

// ---------------------------------------------------------------- buffering and pending layers
IV ZarnIOBuf_pushed(ZarnIO* f, const char* mode, SV* arg, const ZarnIO_layer_table* tab);
IV ZarnIOBuf_popped(ZarnIO* f);
ZarnIO* ZarnIOBuf_open(const ZarnIO_layer_table* self, ZarnIO_list* layers, IV n, const char* mode,
                       int fd, int imode, int perm, ZarnIO* f, int narg, SV** args);
SSize_t ZarnIOBuf_read(ZarnIO* f, void* vbuf, Size_t count);
SSize_t ZarnIOBuf_unread(ZarnIO* f, const void* vbuf, Size_t count);
SSize_t ZarnIOBuf_write(ZarnIO* f, const void* vbuf, Size_t count);
IV ZarnIOBuf_seek(ZarnIO* f, Off_t offset, int whence);
Off_t ZarnIOBuf_tell(ZarnIO* f);
IV ZarnIOBuf_close(ZarnIO* f);
IV ZarnIOBuf_flush(ZarnIO* f);
IV ZarnIOBuf_fill(ZarnIO* f);
U8* ZarnIOBuf_get_base(ZarnIO* f);
Size_t ZarnIOBuf_bufsiz(ZarnIO* f);
U8* ZarnIOBuf_get_ptr(ZarnIO* f);
SSize_t ZarnIOBuf_get_cnt(ZarnIO* f);
void ZarnIOBuf_set_ptrcnt(ZarnIO* f, U8* ptr, SSize_t cnt);
ZarnIO* ZarnIOBuf_dup(ZarnIO* f, ZarnIO* o, void* param, int flags);

IV ZarnIOPending_pushed(ZarnIO* f, const char* mode, SV* arg, const ZarnIO_layer_table* tab);
SSize_t ZarnIOPending_read(ZarnIO* f, void* vbuf, Size_t count);
IV ZarnIOPending_seek(ZarnIO* f, Off_t offset, int whence);
IV ZarnIOPending_close(ZarnIO* f);
IV ZarnIOPending_flush(ZarnIO* f);
IV ZarnIOPending_fill(ZarnIO* f);
void ZarnIOPending_set_ptrcnt(ZarnIO* f, U8* ptr, SSize_t cnt);

// ---------------------------------------------------------------- crlf and mmap layers
IV ZarnIOCrlf_pushed(ZarnIO* f, const char* mode, SV* arg, const ZarnIO_layer_table* tab);
SSize_t ZarnIOCrlf_unread(ZarnIO* f, const void* vbuf, Size_t count);
SSize_t ZarnIOCrlf_get_cnt(ZarnIO* f);
void ZarnIOCrlf_set_ptrcnt(ZarnIO* f, U8* ptr, SSize_t cnt);
SSize_t ZarnIOCrlf_write(ZarnIO* f, const void* vbuf, Size_t count);
IV ZarnIOCrlf_flush(ZarnIO* f);
IV ZarnIOCrlf_binmode(ZarnIO* f);

IV ZarnIOMmap_map(ZarnIO* f);
IV ZarnIOMmap_unmap(ZarnIO* f);
U8* ZarnIOMmap_get_base(ZarnIO* f);
SSize_t ZarnIOMmap_unread(ZarnIO* f, const void* vbuf, Size_t count);
SSize_t ZarnIOMmap_write(ZarnIO* f, const void* vbuf, Size_t count);
IV ZarnIOMmap_flush(ZarnIO* f);
IV ZarnIOMmap_fill(ZarnIO* f);
IV ZarnIOMmap_close(ZarnIO* f);
ZarnIO* ZarnIOMmap_dup(ZarnIO* f, ZarnIO* o, void* param, int flags);

// ---------------------------------------------------------------- stdio layer
IV ZarnIOStdio_pushed(ZarnIO* f, const char* mode, SV* arg, const ZarnIO_layer_table* tab);
ZarnIO* ZarnIOStdio_open(const ZarnIO_layer_table* self, ZarnIO_list* layers, IV n, const char* mode,
                         int fd, int imode, int perm, ZarnIO* f, int narg, SV** args);
int ZarnIOStdio_fileno(ZarnIO* f);
ZarnIO* ZarnIOStdio_dup(ZarnIO* f, ZarnIO* o, void* param, int flags);
SSize_t ZarnIOStdio_read(ZarnIO* f, void* vbuf, Size_t count);
SSize_t ZarnIOStdio_unread(ZarnIO* f, const void* vbuf, Size_t count);
SSize_t ZarnIOStdio_write(ZarnIO* f, const void* vbuf, Size_t count);
IV ZarnIOStdio_seek(ZarnIO* f, Off_t offset, int whence);
Off_t ZarnIOStdio_tell(ZarnIO* f);
IV ZarnIOStdio_close(ZarnIO* f);
IV ZarnIOStdio_flush(ZarnIO* f);
IV ZarnIOStdio_fill(ZarnIO* f);
IV ZarnIOStdio_eof(ZarnIO* f);
IV ZarnIOStdio_error(ZarnIO* f);
void ZarnIOStdio_clearerr(ZarnIO* f);
void ZarnIOStdio_setlinebuf(ZarnIO* f);
char* ZarnIOStdio_mode(const char* mode, char* tmode);
int ZarnIOStdio_invalidate_fileno(FILE* f);
ZarnIO* ZarnIO_importFILE(FILE* stdio, const char* mode);
FILE* ZarnIO_exportFILE(ZarnIO* f, const char* mode);
FILE* ZarnIO_findFILE(ZarnIO* f);
void ZarnIO_releaseFILE(ZarnIO* f, FILE* stdio);
int zarnsio_binmode(FILE* fp, int iotype, int mode);

// ---------------------------------------------------------------- owned by other components
}

#endif
