// Layered I/O: stream handles, layer records, layer function tables, layer
// lists, and the stream API built on them.
//
// A stream handle (ZarnIO*) is the address of a cell holding the top layer
// record of the stream (a ZarnIO, i.e. ZarnIOl*).  Each record's `next`
// field is itself such a cell, so &rec->next is the handle of the stack
// below that layer.  A null handle or an empty cell is an invalid stream.
#ifndef ZARN_ZARNIO_H
#define ZARN_ZARNIO_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include <cstdarg>
#include <sys/types.h>

#include "base/zarn_types.h"


// ---------------------------------------------------------------- layer record
struct zarnio_layer {
    ZarnIOl* next;                   // the layer below; &next is its handle
    const ZarnIO_layer_table* tab;  // this layer's function table
    U32 flags;                       // ZARNIO_F_ bits
};
typedef struct zarnio_layer ZarnIO_layer_rec;
static_assert(offsetof(struct zarnio_layer, tab) == 8 && offsetof(struct zarnio_layer, flags) == 16,
              "layer record head");

// Flag bits of a layer record.
constexpr U32 ZARNIO_F_AT_EOF = 0x100;
constexpr U32 ZARNIO_F_WRITABLE = 0x200;
constexpr U32 ZARNIO_F_READABLE = 0x400;
constexpr U32 ZARNIO_F_IN_ERROR = 0x800;
constexpr U32 ZARNIO_F_TRUNCATE = 0x1000;
constexpr U32 ZARNIO_F_APPEND = 0x2000;
constexpr U32 ZARNIO_F_CRLF = 0x4000;
constexpr U32 ZARNIO_F_UTF8 = 0x8000;
constexpr U32 ZARNIO_F_UNBUFFERED = 0x10000;
constexpr U32 ZARNIO_F_WRITE_BUFFERED = 0x20000;
constexpr U32 ZARNIO_F_READ_BUFFERED = 0x40000;
constexpr U32 ZARNIO_F_LINE_BUFFERED = 0x80000;
constexpr U32 ZARNIO_F_TEMPORARY = 0x100000;
constexpr U32 ZARNIO_F_LAYER_OPEN = 0x200000;
constexpr U32 ZARNIO_F_FAST_GETS = 0x400000;
constexpr U32 ZARNIO_F_IS_TTY = 0x800000;
constexpr U32 ZARNIO_F_NOT_REGULAR = 0x1000000;
// The access bits a pushed layer without a mode inherits from below.
constexpr U32 ZARNIO_F_ACCESS_MASK =
    ZARNIO_F_READABLE | ZARNIO_F_WRITABLE | ZARNIO_F_TRUNCATE | ZARNIO_F_APPEND;
static_assert(ZARNIO_F_ACCESS_MASK == 0x3600, "inherited access bits");

// Kind bits of a layer table.
constexpr U32 ZARNIO_KIND_RAW_OK = 0x1;
constexpr U32 ZARNIO_KIND_BUFFERED = 0x2;
constexpr U32 ZARNIO_KIND_CRLF_CAPABLE = 0x4;
constexpr U32 ZARNIO_KIND_PSEUDO = 0x10;
constexpr U32 ZARNIO_KIND_UTF8 = 0x8000;
constexpr U32 ZARNIO_KIND_POP_AT_DESTRUCT = 0x10000;
constexpr U32 ZARNIO_KIND_MULTI_ARG = 0x20000;

// Duplication flag: the bottom layer duplicates its descriptor.
constexpr int ZARNIO_DUP_FD = 0x2;

// ---------------------------------------------------------------- layer function table
struct zarnio_layer_table {
    Size_t fsize;      // sizeof(ZarnIO_layer_table); checked on push
    const char* name;  // name used in layer specifications
    Size_t size;       // per-stream record size; 0 for a pseudo-layer
    U32 kind;          // ZARNIO_KIND_ bits
    // The 24 operations, in slot order; any may be null.
    IV (*Pushed)(ZarnIO* f, const char* mode, SV* arg, const ZarnIO_layer_table* tab);
    IV (*Popped)(ZarnIO* f);
    ZarnIO* (*Open)(const ZarnIO_layer_table* tab, ZarnIO_list* layers, IV n, const char* mode,
                    int fd, int imode, int perm, ZarnIO* old, int narg, SV** args);
    IV (*Binmode)(ZarnIO* f);
    SV* (*Getarg)(ZarnIO* f, void* param, int flags);
    int (*Fileno)(ZarnIO* f);
    ZarnIO* (*Dup)(ZarnIO* f, ZarnIO* o, void* param, int flags);
    SSize_t (*Read)(ZarnIO* f, void* vbuf, Size_t count);
    SSize_t (*Unread)(ZarnIO* f, const void* vbuf, Size_t count);
    SSize_t (*Write)(ZarnIO* f, const void* vbuf, Size_t count);
    IV (*Seek)(ZarnIO* f, Off_t offset, int whence);
    Off_t (*Tell)(ZarnIO* f);
    IV (*Close)(ZarnIO* f);
    IV (*Flush)(ZarnIO* f);
    IV (*Fill)(ZarnIO* f);
    IV (*Eof)(ZarnIO* f);
    IV (*Error)(ZarnIO* f);
    void (*Clearerr)(ZarnIO* f);
    void (*Setlinebuf)(ZarnIO* f);
    U8* (*Get_base)(ZarnIO* f);
    Size_t (*Get_bufsiz)(ZarnIO* f);
    U8* (*Get_ptr)(ZarnIO* f);
    SSize_t (*Get_cnt)(ZarnIO* f);
    void (*Set_ptrcnt)(ZarnIO* f, U8* ptr, SSize_t cnt);
};
static_assert(offsetof(struct zarnio_layer_table, Pushed) == 32 &&
              sizeof(struct zarnio_layer_table) == 32 + 24 * sizeof(void*),
              "four header fields and 24 operations");

// ---------------------------------------------------------------- layer lists
struct zarnio_list_entry {
    const ZarnIO_layer_table* funcs;
    SV* arg;  // counted; ZN_sv_undef for no argument; null in the known-layers list
};
typedef struct zarnio_list_entry ZarnIO_list_entry;

struct zarnio_list {
    IV refcnt;
    IV cur;   // entries in use
    IV len;   // entries allocated
    ZarnIO_list_entry* array;  // bottom layer first
};

// Cells per chunk of the handle table; cell 0 links the next chunk.
constexpr int ZARNIO_CHUNK_CELLS = 64;

extern "C" {
// ---------------------------------------------------------------- globals
extern ZarnIO* ZN_zarnio;               // first chunk of the handle table
extern ZarnIO_list* ZN_known_layers;    // every registered table
extern ZarnIO_list* ZN_def_layerlist;   // the default layers
extern int ZN_in_load_module;           // loading a layer module

// Built-in layer tables.
extern const ZarnIO_layer_table ZarnIO_unix;
extern const ZarnIO_layer_table ZarnIO_zarnio;
extern const ZarnIO_layer_table ZarnIO_stdio;
extern const ZarnIO_layer_table ZarnIO_crlf;
extern const ZarnIO_layer_table ZarnIO_mmap;
extern const ZarnIO_layer_table ZarnIO_pending;
extern const ZarnIO_layer_table ZarnIO_raw;
extern const ZarnIO_layer_table ZarnIO_utf8;
extern const ZarnIO_layer_table ZarnIO_byte;
extern const ZarnIO_layer_table ZarnIO_remove;

// ---------------------------------------------------------------- life of the layer system
void ZarnIO_init(void);
void Zarn_boot_core_ZarnIO(void);
void ZarnIO_destruct(void);
void ZarnIO_cleanup(void);
int ZarnIO_teardown(void);

// ---------------------------------------------------------------- handle table and lists
ZarnIO* ZarnIO_allocate(void);
void ZarnIO_cleantable(ZarnIO** tablep);
ZarnIO_list* ZarnIO_list_alloc(void);
void ZarnIO_list_free(ZarnIO_list* list);
void ZarnIO_list_push(ZarnIO_list* list, const ZarnIO_layer_table* tab, SV* arg);
ZarnIO_list* ZarnIO_clone_list(ZarnIO_list* list, void* param);
SV* ZarnIO_arg_fetch(ZarnIO_list* list, IV n);
const ZarnIO_layer_table* ZarnIO_layer_fetch(ZarnIO_list* list, IV n,
                                             const ZarnIO_layer_table* def);

// ---------------------------------------------------------------- registry and specifications
void ZarnIO_define_layer(const ZarnIO_layer_table* tab);
const ZarnIO_layer_table* ZarnIO_find_layer(const char* name, SSize_t len, int load);
int ZarnIO_parse_layers(ZarnIO_list* list, const char* names);
ZarnIO_list* ZarnIO_default_layers(void);
void ZarnIO_default_buffer(ZarnIO_list* list);
const ZarnIO_layer_table* ZarnIO_default_layer(IV n);
ZarnIO_list* ZarnIO_resolve_layers(const char* layers, const char* mode, int narg, SV** args);
const char* Zarn_ZarnIO_context_layers(const char* mode);
const ZarnIO_layer_table* ZarnIO_layer_from_ref(SV* sv);
SV* ZarnIO_tab_sv(const ZarnIO_layer_table* tab);
AV* ZarnIO_get_layers(ZarnIO* f);

// ---------------------------------------------------------------- opening, pushing, popping
ZarnIO* ZarnIO_openn(const char* layers, const char* mode, int fd, int imode, int perm,
                     ZarnIO* f, int narg, SV** args);
ZarnIO* ZarnIO_push(ZarnIO* f, const ZarnIO_layer_table* tab, const char* mode, SV* arg);
void ZarnIO_pop(ZarnIO* f);
int ZarnIO_apply_layera(ZarnIO* f, const char* mode, ZarnIO_list* layers, IV first, IV end);
int ZarnIO_apply_layers(ZarnIO* f, const char* mode, const char* names);
int ZarnIO_binmode(ZarnIO* f, int iotype, int mode, const char* names);
ZarnIO* ZarnIO_fdupopen(ZarnIO* f, void* param, int flags);
ZarnIO* ZarnIOBase_dup(ZarnIO* f, ZarnIO* o, void* param, int flags);
SV* ZarnIO_sv_dup(SV* arg, void* param);
void ZarnIO_debug(const char* fmt, ...);

// ---------------------------------------------------------------- dispatch
SSize_t Zarn_ZarnIO_read(ZarnIO* f, void* vbuf, Size_t count);
SSize_t Zarn_ZarnIO_unread(ZarnIO* f, const void* vbuf, Size_t count);
SSize_t Zarn_ZarnIO_write(ZarnIO* f, const void* vbuf, Size_t count);
int Zarn_ZarnIO_seek(ZarnIO* f, Off_t offset, int whence);
Off_t Zarn_ZarnIO_tell(ZarnIO* f);
int Zarn_ZarnIO_flush(ZarnIO* f);
int Zarn_ZarnIO_fill(ZarnIO* f);
int Zarn_ZarnIO_eof(ZarnIO* f);
int Zarn_ZarnIO_error(ZarnIO* f);
void Zarn_ZarnIO_clearerr(ZarnIO* f);
void Zarn_ZarnIO_setlinebuf(ZarnIO* f);
int Zarn_ZarnIO_fileno(ZarnIO* f);
U8* Zarn_ZarnIO_get_base(ZarnIO* f);
int Zarn_ZarnIO_get_bufsiz(ZarnIO* f);
U8* Zarn_ZarnIO_get_ptr(ZarnIO* f);
SSize_t Zarn_ZarnIO_get_cnt(ZarnIO* f);
void Zarn_ZarnIO_set_ptrcnt(ZarnIO* f, U8* ptr, SSize_t cnt);
void Zarn_ZarnIO_set_cnt(ZarnIO* f, SSize_t cnt);
int ZarnIO__close(ZarnIO* f);
int Zarn_ZarnIO_close(ZarnIO* f);

int ZarnIO_has_base(ZarnIO* f);
int ZarnIO_fast_gets(ZarnIO* f);
int ZarnIO_has_cntptr(ZarnIO* f);
int ZarnIO_canset_cnt(ZarnIO* f);
int ZarnIO_isutf8(ZarnIO* f);
char* ZarnIO_modestr(ZarnIO* f, char* buf);

// ---------------------------------------------------------------- base-layer defaults
IV ZarnIOBase_pushed(ZarnIO* f, const char* mode, SV* arg, const ZarnIO_layer_table* tab);
IV ZarnIOBase_popped(ZarnIO* f);
IV ZarnIOBase_binmode(ZarnIO* f);
int ZarnIOBase_fileno(ZarnIO* f);
SSize_t ZarnIOBase_read(ZarnIO* f, void* vbuf, Size_t count);
SSize_t ZarnIOBase_unread(ZarnIO* f, const void* vbuf, Size_t count);
IV ZarnIOBase_noop_ok(ZarnIO* f);
IV ZarnIOBase_noop_fail(ZarnIO* f);
IV ZarnIOBase_close(ZarnIO* f);
IV ZarnIOBase_eof(ZarnIO* f);
IV ZarnIOBase_error(ZarnIO* f);
void ZarnIOBase_clearerr(ZarnIO* f);
void ZarnIOBase_setlinebuf(ZarnIO* f);

// Pseudo-layers.
IV ZarnIORaw_pushed(ZarnIO* f, const char* mode, SV* arg, const ZarnIO_layer_table* tab);
ZarnIO* ZarnIORaw_open(const ZarnIO_layer_table* tab, ZarnIO_list* layers, IV n,
                       const char* mode, int fd, int imode, int perm, ZarnIO* old, int narg,
                       SV** args);
IV ZarnIOUtf8_pushed(ZarnIO* f, const char* mode, SV* arg, const ZarnIO_layer_table* tab);
IV ZarnIOPop_pushed(ZarnIO* f, const char* mode, SV* arg, const ZarnIO_layer_table* tab);

// ---------------------------------------------------------------- stdio-style API
void ZarnIO_stdstreams(void);
ZarnIO* Zarn_ZarnIO_stdin(void);
ZarnIO* Zarn_ZarnIO_stdout(void);
ZarnIO* Zarn_ZarnIO_stderr(void);
ZarnIO* ZarnIO_fdopen(int fd, const char* mode);
ZarnIO* ZarnIO_open(const char* path, const char* mode);
ZarnIO* ZarnIO_reopen(const char* path, const char* mode, ZarnIO* f);
ZarnIO* ZarnIO_tmpfile(void);
char* ZarnIO_getname(ZarnIO* f, char* buf);
int ZarnIO_getc(ZarnIO* f);
int ZarnIO_ungetc(ZarnIO* f, int ch);
int ZarnIO_putc(ZarnIO* f, int ch);
int ZarnIO_puts(ZarnIO* f, const char* s);
void ZarnIO_rewind(ZarnIO* f);
int ZarnIO_vprintf(ZarnIO* f, const char* fmt, va_list ap);
int ZarnIO_printf(ZarnIO* f, const char* fmt, ...);
int ZarnIO_stdoutf(const char* fmt, ...);
int ZarnIO_vsprintf(char* s, int n, const char* fmt, va_list ap);
int ZarnIO_sprintf(char* s, int n, const char* fmt, ...);
int ZarnIO_getpos(ZarnIO* f, SV* pos);
int ZarnIO_setpos(ZarnIO* f, SV* pos);
}

// ---------------------------------------------------------------- handle helpers
inline bool ZarnIOValid(ZarnIO* f) { return f != nullptr && *f != nullptr; }
inline ZarnIOl* ZarnIOBase(ZarnIO* f) { return *f; }
inline ZarnIO* ZarnIONext(ZarnIO* f) { return &(*f)->next; }

#endif
