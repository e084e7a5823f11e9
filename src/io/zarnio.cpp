// The core of the layered I/O system: the handle table, layer lists,
// pushing and popping layers, opening streams, binmode, duplication,
// the dispatch functions, the base-layer defaults and the pseudo-layers.
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compile/cop.h"
#include "value/mg.h"
#include "value/sv.h"
#include "base/util.h"
#include "io/zarnio_internal.h"

extern "C" {
// Head of the chain of handle chunks, null until ZarnIO_allocate makes the first one. A ZarnIO*
// handle is the address of a cell in a chunk, and the cell points to the top layer record of that
// stream.
ZarnIO* ZN_zarnio = nullptr;
ZarnIO_list* ZN_known_layers = nullptr;
ZarnIO_list* ZN_def_layerlist = nullptr;
int ZN_in_load_module = 0;
// 0 means the trace file has not been tried yet, and a negative value means there is no trace.
// ZarnIO_debug makes the attempt on its first call.
int ZN_zarnio_debug_fd = 0;
}

namespace {

const char S_mismatch[] = "Layer does not match this zarn";

}  // namespace

// ================================================================ handle table

extern "C" ZarnIO* ZarnIO_allocate(void) {
    ZarnIO* last = nullptr;
    for (ZarnIO* chunk = ZN_zarnio; chunk; chunk = zarnio_chunk_next(chunk)) {
        // A cell is free while it holds null, and returning it does not reserve it. Until a layer
        // is pushed onto it, a second call hands out the same cell. Cell 0 is skipped here and in
        // ZarnIO_cleantable, so handles start at cell 1.
        for (int i = 1; i < ZARNIO_CHUNK_CELLS; ++i)
            if (!chunk[i]) return &chunk[i];
        last = chunk;
    }
    // Growth adds a chunk at the tail and leaves the existing ones where they are, because callers
    // hold addresses of cells inside them.
    ZarnIO* chunk = zarn_new_zeroed_array<ZarnIO>(ZARNIO_CHUNK_CELLS);
    if (!chunk) return nullptr;
    if (last)
        zarnio_chunk_link(last, chunk);
    else
        ZN_zarnio = chunk;
    return &chunk[1];
}

// Closes every stream and frees every chunk, the later chunks first through the recursion. The
// recursive call clears only the local copy of the link, so the chunk's own link has to be reset
// before the closes below, or a table walk during them would step into freed memory.
extern "C" void ZarnIO_cleantable(ZarnIO** tablep) {
    ZarnIO* chunk = *tablep;
    if (!chunk) return;
    ZarnIO* next = zarnio_chunk_next(chunk);
    ZarnIO_cleantable(&next);
    zarnio_chunk_link(chunk, nullptr);
    for (int i = ZARNIO_CHUNK_CELLS - 1; i > 0; --i)
        if (chunk[i]) Zarn_ZarnIO_close(&chunk[i]);
    Zarn_safesysfree(chunk);
    *tablep = nullptr;
}

// ================================================================ layer lists

extern "C" ZarnIO_list* ZarnIO_list_alloc(void) {
    // The zeroed list has no array and len 0, so the first ZarnIO_list_push allocates one. The
    // caller owns the single reference and gives it up with ZarnIO_list_free.
    auto* list = zarn_new_zeroed_array<ZarnIO_list>(1);
    list->refcnt = 1;
    return list;
}

extern "C" void ZarnIO_list_free(ZarnIO_list* list) {
    // Only the last reference frees the list. The arguments are released with it, while the layer
    // tables are merely pointed to and stay.
    if (!list || --list->refcnt > 0) return;
    for (IV i = 0; i < list->cur; ++i)
        if (list->array[i].arg) SvREFCNT_dec(list->array[i].arg);
    Zarn_safesysfree(list->array);
    Zarn_safesysfree(list);
}

extern "C" void ZarnIO_list_push(ZarnIO_list* list, const ZarnIO_layer_table* tab, SV* arg) {
    // Room grows in steps of eight: the first push takes len from 0 to 8, and the ninth finds cur
    // 8 equal to len 8 and takes it to 16. The array may move, so entry addresses must not be kept
    // across a push.
    if (list->cur >= list->len) {
        list->len += 8;
        list->array = zarn_renew_array(list->array, static_cast<size_t>(list->len));
    }
    list->array[list->cur].funcs = tab;
    // The list takes its own reference, so the caller still has to release the one it holds.
    list->array[list->cur].arg = arg ? SvREFCNT_inc(arg) : nullptr;
    ++list->cur;
}

// The copy has its own array and count but shares the argument values, each with one more
// reference.
extern "C" ZarnIO_list* ZarnIO_clone_list(ZarnIO_list* list, void*) {
    if (!list) return nullptr;
    ZarnIO_list* copy = ZarnIO_list_alloc();
    for (IV i = 0; i < list->cur; ++i) ZarnIO_list_push(copy, list->array[i].funcs, list->array[i].arg);
    return copy;
}

extern "C" void* ZarnIO_clone(void* proto) { return proto; }

// The value is borrowed: its count is not raised. The index must lie between 0 and cur - 1.
extern "C" SV* ZarnIO_arg_fetch(ZarnIO_list* list, IV n) { return list->array[n].arg; }

extern "C" const ZarnIO_layer_table* ZarnIO_layer_fetch(ZarnIO_list* list, IV n,
                                                        const ZarnIO_layer_table* def) {
    // An index outside the list yields def. Callers that pass a null def, such as
    // ZarnIO_apply_layera, declare that the index must exist, and a miss is then fatal.
    if (n >= 0 && n < list->cur) {
        const ZarnIO_layer_table* tab = list->array[n].funcs;
        ZarnIO_debug("Layer %ld is %s\n", static_cast<long>(n), tab->name);
        return tab;
    }
    if (!def) Zarn_croak("panic: ZarnIO layer array corrupt");
    return def;
}

// ================================================================ push and pop

extern "C" ZarnIO* ZarnIO_push(ZarnIO* f, const ZarnIO_layer_table* tab, const char* mode, SV* arg) {
    // The table records the size of the structure it was built with, so a layer built against
    // another layout is refused before any of its slots is called.
    if (tab->fsize != sizeof(ZarnIO_layer_table)) Zarn_croak("%s", S_mismatch);
    // A nonzero size asks for a record on the stack. Size 0 marks a layer that only acts on the
    // stream when pushed, as the tables at the end do, and leaves no record of its own.
    if (tab->size) {
        if (tab->size < sizeof(ZarnIO_layer_rec)) Zarn_croak("%s", S_mismatch);
        if (!f) return nullptr;
        auto* l = static_cast<ZarnIOl*>(Zarn_safesyscalloc(1, tab->size));
        if (!l) return nullptr;
        // The record is linked in before Pushed runs, because handlers such as ZarnIOBase_pushed
        // find their own record at *f and the layer below through next.
        l->next = *f;
        l->tab = tab;
        *f = l;
        ZarnIO_debug("ZarnIO_push f=%p %s %s %p\n", static_cast<void*>(f), tab->name,
                     zarnio_or_null(mode), static_cast<void*>(arg));
        // On failure the record is popped again, so Popped must cope with a record whose Pushed
        // stopped part of the way. The rest of the record is zero from the calloc.
        if (tab->Pushed && tab->Pushed(f, mode, arg, tab) != 0) {
            ZarnIO_pop(f);
            return nullptr;
        }
    } else if (f) {
        ZarnIO_debug("ZarnIO_push f=%p %s %s %p\n", static_cast<void*>(f), tab->name,
                     zarnio_or_null(mode), static_cast<void*>(arg));
        // There is no record to take back here: whatever Pushed has already done to the stack
        // stays done when it fails.
        if (tab->Pushed && tab->Pushed(f, mode, arg, tab) != 0) return nullptr;
    }
    return f;
}

extern "C" void ZarnIO_pop(ZarnIO* f) {
    ZarnIOl* l = f ? *f : nullptr;
    if (!l) return;
    ZarnIO_debug("ZarnIO_pop f=%p %s\n", static_cast<void*>(f), zarnio_name(l));
    // A nonzero result from Popped means the record is not to be unlinked or freed here. Callers
    // that loop until the stack is empty must allow for that, as Zarn_ZarnIO_close does.
    if (l->tab && l->tab->Popped && l->tab->Popped(f) != 0) return;
    *f = l->next;
    Zarn_safesysfree(l);
}

// ================================================================ opening

// A new list of the layers of an open stream, bottom layer first, each
// with its argument (ZN_sv_undef when the layer has none).
namespace {

ZarnIO_list* S_list_of_stream(ZarnIO* f) {
    ZarnIO_list* list = ZarnIO_list_alloc();
    IV depth = 0;
    for (ZarnIOl* l = *f; l; l = l->next) ++depth;
    // The stack is linked from the top down but the list runs from the bottom up, so each round
    // walks again from the top. With three layers, want goes 2, 1, 0 and reaches the bottom, the
    // middle and the top.
    for (IV want = depth - 1; want >= 0; --want) {
        ZarnIO* cell = f;
        for (IV i = 0; i < want; ++i) cell = &(*cell)->next;
        const ZarnIO_layer_table* tab = (*cell)->tab;
        SV* arg = tab && tab->Getarg ? tab->Getarg(cell, nullptr, 0) : nullptr;
        ZarnIO_list_push(list, tab, arg ? arg : &ZN_sv_undef);
        // ZarnIO_list_push took its own reference, so the one Getarg returned is dropped here.
        if (arg) SvREFCNT_dec(arg);
    }
    return list;
}

}  // namespace

extern "C" ZarnIO* ZarnIO_openn(const char* layers, const char* mode, int fd, int imode, int perm,
                                ZarnIO* f, int narg, SV** args) {
    // A single undefined argument without an existing handle asks for a temporary file. The named
    // or default layers are then pushed on top of what ZarnIO_tmpfile returns.
    if (!f && narg == 1 && args[0] == &ZN_sv_undef) {
        f = ZarnIO_tmpfile();
        if (f) {
            const char* names = layers && *layers ? layers : Zarn_ZarnIO_context_layers(mode);
            if (names && *names) ZarnIO_apply_layers(f, mode, names);
        }
        return f;
    }
    ZarnIO_list* list;
    // Reopening a live stream reuses the layers it already has, and the layers string plays no
    // part in the choice.
    if (ZarnIOValid(f)) {
        list = S_list_of_stream(f);
    } else {
        list = ZarnIO_resolve_layers(layers, mode, narg, args);
        if (!list) return nullptr;
    }
    // Finds the topmost layer that can open. With three entries of which the last has no Open, as
    // with utf8, n stops at 1: that layer's Open receives the list and its index, and entry 2 is
    // pushed afterwards.
    IV n = list->cur - 1;
    while (n >= 0 && !(list->array[n].funcs && list->array[n].funcs->Open)) --n;
    if (n < 0) {
        ZarnIO_list_free(list);
        return f;
    }
    const ZarnIO_layer_table* tab = list->array[n].funcs;
    if (narg > 1 && !(tab->kind & ZARNIO_KIND_MULTI_ARG)) {
        // The table pointer stays usable after the list is freed, since the list does not own its
        // tables. The list must go first because the croak leaves this function.
        ZarnIO_list_free(list);
        Zarn_croak("More than one argument to open(,':%s')", tab->name);
    }
    ZarnIO_debug("openn(%s,'%s','%s',%d,%x,%o,%p,%d,%p)\n", tab->name, zarnio_or_null(layers),
                 zarnio_or_null(mode), fd, imode, perm, static_cast<void*>(f), narg, static_cast<void*>(args));
    f = tab->Open(tab, list, n, mode, fd, imode, perm, f, narg, args);
    // Only the entries above n are applied here. If one fails, the opened stream is closed, so the
    // caller gets either the full stack or null.
    if (f && n + 1 < list->cur && ZarnIO_apply_layera(f, mode, list, n + 1, list->cur) != 0) {
        Zarn_ZarnIO_close(f);
        f = nullptr;
    }
    ZarnIO_list_free(list);
    return f;
}

// Pushes the entries from first up to but not including end. It stops at the first failure and
// leaves the layers pushed so far in place, so cleaning up is left to the caller.
extern "C" int ZarnIO_apply_layera(ZarnIO* f, const char* mode, ZarnIO_list* layers, IV first, IV end) {
    for (IV i = first; i < end; ++i) {
        const ZarnIO_layer_table* tab = ZarnIO_layer_fetch(layers, i, nullptr);
        if (!ZarnIO_push(f, tab, mode, ZarnIO_arg_fetch(layers, i))) return -1;
    }
    return 0;
}

extern "C" int ZarnIO_apply_layers(ZarnIO* f, const char* mode, const char* names) {
    if (!f || !names) return 0;
    ZarnIO_list* list = ZarnIO_list_alloc();
    // The whole string is parsed before anything is pushed, so a name that fails to parse leaves
    // the stream untouched.
    int code = ZarnIO_parse_layers(list, names);
    if (code == 0) code = ZarnIO_apply_layera(f, mode, list, 0, list->cur);
    ZarnIO_list_free(list);
    return code;
}

// Returns 1 for success and 0 for failure, the reverse of ZarnIO_apply_layers. Without names it
// pushes the raw pseudo-layer, which adds no record but runs ZarnIORaw_pushed over the stack.
extern "C" int ZarnIO_binmode(ZarnIO* f, int iotype, int mode, const char* names) {
    ZarnIO_debug("ZarnIO_binmode f=%p %s %c %x %s\n", static_cast<void*>(f),
                 ZarnIOValid(f) ? zarnio_name(*f) : "(Null)", iotype, mode, zarnio_or_null(names));
    if (names) return ZarnIO_apply_layers(f, nullptr, names) == 0;
    return ZarnIO_push(f, &ZarnIO_raw, nullptr, nullptr) != nullptr;
}

// ================================================================ duplication

extern "C" ZarnIO* ZarnIO_fdupopen(ZarnIO* f, void* param, int flags) {
    if (!ZarnIOValid(f)) {
        errno = EBADF;
        return nullptr;
    }
    ZarnIO_debug("fdupopen f=%p param=%p\n", static_cast<void*>(f), param);
    ZarnIO* slot = ZarnIO_allocate();
    if (!slot) return nullptr;
    const ZarnIO_layer_table* tab = (*f)->tab;
    // The top layer's Dup is responsible for the entire stack below it. ZarnIOBase_dup, the
    // default, recurses downwards for that.
    ZarnIO* dup = tab && tab->Dup ? tab->Dup(slot, f, param, flags) : ZarnIOBase_dup(slot, f, param, flags);
    // A copy that failed half-way must not keep the layers it got.
    if (!dup && *slot) Zarn_ZarnIO_close(slot);
    return dup;
}

extern "C" ZarnIO* ZarnIOBase_dup(ZarnIO* f, ZarnIO* o, void* param, int flags) {
    ZarnIOl* l = *o;
    if (l->next) {
        // The address of a next field serves as a handle for the layers below, which is what lets
        // the same functions work on any part of a stack. The lower layers are copied first
        // because a push always lands on top: for A over B over C the order is C, B, A.
        ZarnIO* below = &l->next;
        const ZarnIO_layer_table* btab = (*below)->tab;
        f = btab && btab->Dup ? btab->Dup(f, below, param, flags) : ZarnIOBase_dup(f, below, param, flags);
        if (!f) return nullptr;
    }
    ZarnIO_debug("ZarnIOBase_dup %s f=%p o=%p param=%p\n", zarnio_name(l), static_cast<void*>(f),
                 static_cast<void*>(o), param);
    SV* arg = l->tab->Getarg ? l->tab->Getarg(o, param, flags) : nullptr;
    char mode[8];
    // The mode is rebuilt from the flags of the source layer and needs at most three bytes with
    // its terminator. The UTF-8 flag has no letter in it and is copied separately below.
    f = ZarnIO_push(f, l->tab, ZarnIO_modestr(o, mode), arg);
    if (arg) SvREFCNT_dec(arg);
    if (f && (l->flags & ZARNIO_F_UTF8)) (*f)->flags |= ZARNIO_F_UTF8;
    return f;
}

extern "C" SV* ZarnIO_sv_dup(SV* arg, void*) { return arg ? Zarn_newSVsv(arg) : nullptr; }

// ================================================================ destruction

extern "C" void ZarnIO_destruct(void) {
    zarnio_walk([](ZarnIO* slot) {
        ZarnIO* cell = slot;
        // Popping replaces *cell with the next record, so cell moves on only when a layer is kept.
        // The flush comes before the pop so that output held by the layer can still reach the ones
        // below.
        while (*cell) {
            ZarnIOl* l = *cell;
            if (l->tab && (l->tab->kind & ZARNIO_KIND_POP_AT_DESTRUCT)) {
                ZarnIO_debug("Destruct popping %s\n", l->tab->name);
                Zarn_ZarnIO_flush(cell);
                ZarnIO_pop(cell);
            } else {
                cell = &l->next;
            }
        }
    });
}

extern "C" void ZarnIO_init(void) {}

// ================================================================ trace

// Opens the trace file named by ZARNIO_DEBUG, unless taint checks are on
// or the process runs with ids that differ from its real ones.
namespace {

int S_open_trace() {
    if (ZN_tainting || getuid() != geteuid() || getgid() != getegid()) return -1;
    const char* name = getenv("ZARNIO_DEBUG");
    if (!name || !*name) return -1;
    // Append mode puts each write at the current end of the file, so several processes can trace
    // into the same one without overwriting each other.
    const int fd = open(name, O_WRONLY | O_CREAT | O_APPEND, 0666);
    return fd < 0 ? -1 : fd;
}

}  // namespace

extern "C" void ZarnIO_debug(const char* fmt, ...) {
    if (ZN_zarnio_debug_fd == 0) ZN_zarnio_debug_fd = S_open_trace();
    if (ZN_zarnio_debug_fd <= 0) return;
    // A trace call may sit between a failing operation and the reading of its errno, so nothing
    // done here may change it.
    const int saved_errno = errno;
    char small[512];
    const char* file = ZN_curcop ? CopFILE(ZN_curcop) : nullptr;
    const long line = ZN_curcop ? static_cast<long>(CopLINE(ZN_curcop)) : 0;
    int head = snprintf(small, sizeof small, "%s:%ld ", file ? file : "(none)", line);
    if (head < 0) head = 0;
    va_list ap;
    va_start(ap, fmt);
    // The first vsnprintf uses up ap, and a long message has to be formatted a second time, so a
    // copy is taken beforehand.
    va_list again;
    va_copy(again, ap);
    // snprintf returns the length it wanted, not what it stored. A prefix of 20 leaves room 492
    // and the body starts at offset 20; a prefix of 600 leaves room 0, and vsnprintf then only
    // measures the body.
    const size_t room = head < static_cast<int>(sizeof small) ? sizeof small - head : 0;
    const int body = vsnprintf(small + (sizeof small - room), room, fmt, ap);
    va_end(ap);
    if (body >= 0) {
        const size_t total = static_cast<size_t>(head) + static_cast<size_t>(body);
        // The terminator needs a byte too: a total of 511 fits the 512-byte buffer, while 512 goes
        // to the heap. Only the text is written out, without the terminator.
        if (total < sizeof small) {
            ssize_t ignored = write(ZN_zarnio_debug_fd, small, total);
            (void)ignored;
        } else {
            char* big = static_cast<char*>(Zarn_safesysmalloc(total + 1));
            snprintf(big, total + 1, "%s:%ld ", file ? file : "(none)", line);
            vsnprintf(big + head, total + 1 - head, fmt, again);
            ssize_t ignored = write(ZN_zarnio_debug_fd, big, total);
            (void)ignored;
            Zarn_safesysfree(big);
        }
    }
    va_end(again);
    errno = saved_errno;
}

// ================================================================ dispatch

namespace {

// Common entry test of the dispatch functions. It sets EBADF, which callers can tell from the
// EINVAL set when a valid stream's layer lacks the operation.
inline bool S_bad(ZarnIO* f) {
    if (ZarnIOValid(f)) return false;
    errno = EBADF;
    return true;
}

inline const ZarnIO_layer_table* S_tab(ZarnIO* f) { return (*f)->tab; }

// Picks one operation from the top layer's table through a member pointer. A record without a
// table gives null, just like an empty slot, so callers need a single test for both.
template <class Slot>
inline Slot S_slot(ZarnIO* f, Slot ZarnIO_layer_table::*member) {
    const ZarnIO_layer_table* tab = S_tab(f);
    return tab ? tab->*member : nullptr;
}

}  // namespace

extern "C" SSize_t Zarn_ZarnIO_read(ZarnIO* f, void* vbuf, Size_t count) {
    if (S_bad(f)) return -1;
    auto op = S_slot(f, &ZarnIO_layer_table::Read);
    // The default needs no Read slot: it copies out of the layer's buffer through the count,
    // pointer and fill operations.
    return op ? op(f, vbuf, count) : ZarnIOBase_read(f, vbuf, count);
}

extern "C" SSize_t Zarn_ZarnIO_unread(ZarnIO* f, const void* vbuf, Size_t count) {
    if (S_bad(f)) return -1;
    auto op = S_slot(f, &ZarnIO_layer_table::Unread);
    return op ? op(f, vbuf, count) : ZarnIOBase_unread(f, vbuf, count);
}

extern "C" SSize_t Zarn_ZarnIO_write(ZarnIO* f, const void* vbuf, Size_t count) {
    if (S_bad(f)) return -1;
    if (auto op = S_slot(f, &ZarnIO_layer_table::Write)) return op(f, vbuf, count);
    errno = EINVAL;
    return -1;
}

extern "C" int Zarn_ZarnIO_seek(ZarnIO* f, Off_t offset, int whence) {
    if (S_bad(f)) return -1;
    if (auto op = S_slot(f, &ZarnIO_layer_table::Seek)) return static_cast<int>(op(f, offset, whence));
    errno = EINVAL;
    return -1;
}

extern "C" Off_t Zarn_ZarnIO_tell(ZarnIO* f) {
    if (S_bad(f)) return -1;
    if (auto op = S_slot(f, &ZarnIO_layer_table::Tell)) return op(f);
    errno = EINVAL;
    return -1;
}

extern "C" int Zarn_ZarnIO_flush(ZarnIO* f) {
    // A null handle means every open stream. One failure is remembered but does not stop the
    // others from being flushed. S_popen relies on this before forking, since the child would
    // otherwise inherit output that is still buffered.
    if (!f) {
        int code = 0;
        zarnio_walk([&code](ZarnIO* slot) {
            if (Zarn_ZarnIO_flush(slot) != 0) code = -1;
        });
        return code;
    }
    if (!*f) {
        ZarnIO_debug("Cannot flush f=%p\n", static_cast<void*>(f));
        errno = EBADF;
        return -1;
    }
    auto op = S_slot(f, &ZarnIO_layer_table::Flush);
    // A layer without a Flush slot counts as flushed.
    return op ? static_cast<int>(op(f)) : 0;
}

extern "C" int Zarn_ZarnIO_fill(ZarnIO* f) {
    if (S_bad(f)) return -1;
    if (auto op = S_slot(f, &ZarnIO_layer_table::Fill)) return static_cast<int>(op(f));
    errno = EINVAL;
    return -1;
}

extern "C" int Zarn_ZarnIO_eof(ZarnIO* f) {
    // A bad handle gives -1, which is also true in a plain condition, so a loop that reads until
    // end of file stops.
    if (S_bad(f)) return -1;
    auto op = S_slot(f, &ZarnIO_layer_table::Eof);
    return static_cast<int>(op ? op(f) : ZarnIOBase_eof(f));
}

extern "C" int Zarn_ZarnIO_error(ZarnIO* f) {
    if (S_bad(f)) return -1;
    auto op = S_slot(f, &ZarnIO_layer_table::Error);
    return static_cast<int>(op ? op(f) : ZarnIOBase_error(f));
}

extern "C" void Zarn_ZarnIO_clearerr(ZarnIO* f) {
    if (S_bad(f)) return;
    if (auto op = S_slot(f, &ZarnIO_layer_table::Clearerr))
        op(f);
    else
        ZarnIOBase_clearerr(f);
}

extern "C" void Zarn_ZarnIO_setlinebuf(ZarnIO* f) {
    if (S_bad(f)) return;
    if (auto op = S_slot(f, &ZarnIO_layer_table::Setlinebuf))
        op(f);
    else
        ZarnIOBase_setlinebuf(f);
}

extern "C" int Zarn_ZarnIO_fileno(ZarnIO* f) {
    if (S_bad(f)) return -1;
    auto op = S_slot(f, &ZarnIO_layer_table::Fileno);
    return op ? op(f) : ZarnIOBase_fileno(f);
}

extern "C" U8* Zarn_ZarnIO_get_base(ZarnIO* f) {
    if (S_bad(f)) return nullptr;
    if (auto op = S_slot(f, &ZarnIO_layer_table::Get_base)) return op(f);
    errno = EINVAL;
    return nullptr;
}

extern "C" int Zarn_ZarnIO_get_bufsiz(ZarnIO* f) {
    if (S_bad(f)) return -1;
    if (auto op = S_slot(f, &ZarnIO_layer_table::Get_bufsiz)) return static_cast<int>(op(f));
    errno = EINVAL;
    return -1;
}

// The plain buffering layer's pointer and count calls are answered here,
// without its table, once its buffer exists.
extern "C" U8* Zarn_ZarnIO_get_ptr(ZarnIO* f) {
    if (S_bad(f)) return nullptr;
    if (zarnio_plain_buffer_ready(f)) return zarnio_self<ZarnIOBuf>(f)->ptr;
    if (auto op = S_slot(f, &ZarnIO_layer_table::Get_ptr)) return op(f);
    errno = EINVAL;
    return nullptr;
}

extern "C" SSize_t Zarn_ZarnIO_get_cnt(ZarnIO* f) {
    if (S_bad(f)) return -1;
    if (zarnio_plain_buffer_ready(f)) return zarnio_buf_unread_count(f);
    if (auto op = S_slot(f, &ZarnIO_layer_table::Get_cnt)) return op(f);
    errno = EINVAL;
    return -1;
}

extern "C" void Zarn_ZarnIO_set_ptrcnt(ZarnIO* f, U8* ptr, SSize_t cnt) {
    if (S_bad(f)) return;
    if (zarnio_plain_buffer_ready(f)) {
        zarnio_buf_move_reader(f, ptr, cnt);
        return;
    }
    if (auto op = S_slot(f, &ZarnIO_layer_table::Set_ptrcnt))
        op(f, ptr, cnt);
    else
        errno = EINVAL;
}

// Passes a null pointer along with the count, so a Set_ptrcnt handler must be ready to work from
// the count alone.
extern "C" void Zarn_ZarnIO_set_cnt(ZarnIO* f, SSize_t cnt) { Zarn_ZarnIO_set_ptrcnt(f, nullptr, cnt); }

// Runs the close operation but leaves the layer records on the stack; Zarn_ZarnIO_close is the one
// that also removes them.
extern "C" int ZarnIO__close(ZarnIO* f) {
    if (S_bad(f)) return -1;
    auto op = S_slot(f, &ZarnIO_layer_table::Close);
    return static_cast<int>(op ? op(f) : ZarnIOBase_close(f));
}

extern "C" int Zarn_ZarnIO_close(ZarnIO* f) {
    const int code = ZarnIO__close(f);
    // Layers are popped even when the close failed. An empty cell is what ZarnIO_allocate looks
    // for, so after this loop the handle can be given to another stream.
    while (ZarnIOValid(f)) {
        ZarnIOl* before = *f;
        ZarnIO_pop(f);
        if (*f == before) {
            // A Popped that claimed the record but left it on the stack:
            // take it off here so the loop ends.
            *f = before->next;
            Zarn_safesysfree(before);
        }
    }
    return code;
}

// ---------------------------------------------------------------- capability tests

extern "C" int ZarnIO_has_base(ZarnIO* f) { return ZarnIOValid(f) && S_slot(f, &ZarnIO_layer_table::Get_base); }

extern "C" int ZarnIO_fast_gets(ZarnIO* f) {
    // The flag alone is not enough: ZarnIOBase_pushed sets it from the table of the layer being
    // pushed, and the slot is checked again for the current top layer.
    return ZarnIOValid(f) && ((*f)->flags & ZARNIO_F_FAST_GETS) && S_slot(f, &ZarnIO_layer_table::Set_ptrcnt);
}

extern "C" int ZarnIO_has_cntptr(ZarnIO* f) {
    return ZarnIOValid(f) && S_slot(f, &ZarnIO_layer_table::Get_ptr) && S_slot(f, &ZarnIO_layer_table::Get_cnt);
}

extern "C" int ZarnIO_canset_cnt(ZarnIO* f) {
    return ZarnIOValid(f) && S_slot(f, &ZarnIO_layer_table::Set_ptrcnt);
}

extern "C" int ZarnIO_isutf8(ZarnIO* f) {
    if (S_bad(f)) return -1;
    return ((*f)->flags & ZARNIO_F_UTF8) ? 1 : 0;
}

extern "C" char* ZarnIO_modestr(ZarnIO* f, char* buf) {
    char* s = buf;
    if (ZarnIOValid(f)) {
        const U32 flags = (*f)->flags;
        // Append is tested first because an appending stream is writable as well. A stream opened
        // with "w+" carries both access flags and comes out as "r+", so a copy made from this
        // string does not ask for truncation again. No access flags, or a bad handle, give an
        // empty string.
        if (flags & ZARNIO_F_APPEND) {
            *s++ = 'a';
            if (flags & ZARNIO_F_READABLE) *s++ = '+';
        } else if (flags & ZARNIO_F_READABLE) {
            *s++ = 'r';
            if (flags & ZARNIO_F_WRITABLE) *s++ = '+';
        } else if (flags & ZARNIO_F_WRITABLE) {
            *s++ = 'w';
        }
    }
    *s = '\0';
    return buf;
}

// ================================================================ base-layer defaults

extern "C" IV ZarnIOBase_pushed(ZarnIO* f, const char* mode, SV*, const ZarnIO_layer_table* tab) {
    ZarnIOl* l = *f;
    if (!tab) tab = l->tab;
    // Access bits are rebuilt from scratch, so pushing with a new mode does not inherit rights
    // left in the record.
    l->flags &= ~ZARNIO_F_ACCESS_MASK;
    if (tab && tab->Set_ptrcnt) l->flags |= ZARNIO_F_FAST_GETS;
    // Without a mode, as when ZarnIO_binmode applies named layers, the new layer takes the access
    // bits of the layer below. A bottom layer is left with none.
    if (!mode) {
        if (l->next) l->flags |= l->next->flags & ZARNIO_F_ACCESS_MASK;
        return 0;
    }
    if (*mode == '#' || *mode == 'I') ++mode;
    // The first letter is required and the rest may come in any order. For "r+b", r sets readable,
    // + adds writable and b clears the CRLF flag. An empty string lands in the default case and
    // fails with EINVAL.
    switch (*mode++) {
        case 'r': l->flags |= ZARNIO_F_READABLE; break;
        case 'a': l->flags |= ZARNIO_F_APPEND | ZARNIO_F_WRITABLE; break;
        case 'w': l->flags |= ZARNIO_F_TRUNCATE | ZARNIO_F_WRITABLE; break;
        default: errno = EINVAL; return -1;
    }
    for (; *mode; ++mode) {
        switch (*mode) {
            case '+': l->flags |= ZARNIO_F_READABLE | ZARNIO_F_WRITABLE; break;
            case 'b': l->flags &= ~ZARNIO_F_CRLF; break;
            case 't': l->flags |= ZARNIO_F_CRLF; break;
            default: errno = EINVAL; return -1;
        }
    }
    return 0;
}

extern "C" IV ZarnIOBase_popped(ZarnIO*) { return 0; }

extern "C" IV ZarnIOBase_binmode(ZarnIO* f) {
    if (!ZarnIOValid(f)) return -1;
    // A layer that can carry raw bytes stays and only loses its UTF-8 flag; any other removes
    // itself. ZarnIORaw_pushed notices the removal by comparing the cell before and after.
    if ((*f)->tab && ((*f)->tab->kind & ZARNIO_KIND_RAW_OK))
        (*f)->flags &= ~ZARNIO_F_UTF8;
    else
        ZarnIO_pop(f);
    return 0;
}

extern "C" int ZarnIOBase_fileno(ZarnIO* f) {
    if (!ZarnIOValid(f)) return -1;
    // Each layer asks the one below. Past the bottom the cell is empty, and the dispatch function
    // returns -1 with EBADF.
    return Zarn_ZarnIO_fileno(ZarnIONext(f));
}

extern "C" SSize_t ZarnIOBase_read(ZarnIO* f, void* vbuf, Size_t count) {
    if (S_bad(f)) return 0;
    if (!((*f)->flags & ZARNIO_F_READABLE)) {
        (*f)->flags |= ZARNIO_F_IN_ERROR;
        errno = EBADF;
        return 0;
    }
    U8* out = static_cast<U8*>(vbuf);
    Size_t wanted = count;
    // Alternates between draining the buffer and filling it. For a count of 10 with 4 bytes ready,
    // 4 are copied, a fill follows, and the other 6 come from later rounds. When a fill fails, the
    // bytes gathered so far are returned as a short count.
    while (wanted > 0) {
        SSize_t avail = Zarn_ZarnIO_get_cnt(f);
        if (avail > 0) {
            const Size_t take = static_cast<Size_t>(avail) < wanted ? static_cast<Size_t>(avail) : wanted;
            U8* p = Zarn_ZarnIO_get_ptr(f);
            memcpy(out, p, take);
            out += take;
            wanted -= take;
            avail -= static_cast<SSize_t>(take);
            // May pop a pending layer: nothing of the old top is used after it.
            Zarn_ZarnIO_set_ptrcnt(f, p + take, avail);
            // If the pending layer has just gone, the layer below may already hold data. Asking
            // again avoids a fill while there is still something to read.
            if (avail <= 0 && wanted > 0) avail = Zarn_ZarnIO_get_cnt(f);
        }
        if (wanted > 0 && avail <= 0 && Zarn_ZarnIO_fill(f) != 0) break;
    }
    return static_cast<SSize_t>(count - wanted);
}

extern "C" SSize_t ZarnIOBase_unread(ZarnIO* f, const void* vbuf, Size_t count) {
    if (count == 0) return 0;
    // The position must be read before the push, while the old layer is still on top; it then
    // becomes the position of the pending layer that will hold the returned bytes.
    const Off_t old = Zarn_ZarnIO_tell(f);
    if (!ZarnIO_push(f, &ZarnIO_pending, "r", nullptr)) return 0;
    zarnio_self<ZarnIOBuf>(f)->posn = old;
    return ZarnIOBuf_unread(f, vbuf, count);
}

extern "C" IV ZarnIOBase_noop_ok(ZarnIO*) { return 0; }
extern "C" IV ZarnIOBase_noop_fail(ZarnIO*) { return -1; }

extern "C" IV ZarnIOBase_close(ZarnIO* f) {
    if (S_bad(f)) return -1;
    constexpr U32 open_bits = ZARNIO_F_READABLE | ZARNIO_F_WRITABLE | ZARNIO_F_LAYER_OPEN;
    // The flush has to precede the clearing of the open bits, since it may still have to write
    // through layers that are marked writable.
    IV code = Zarn_ZarnIO_flush(f);
    (*f)->flags &= ~open_bits;
    // Looks downwards for the first layer with its own Close and leaves everything beneath to it.
    // Layers passed on the way only lose their open bits, and a failure in the flush or in that
    // Close makes the result -1.
    for (ZarnIO* n = ZarnIONext(f); *n; n = ZarnIONext(n)) {
        const ZarnIO_layer_table* tab = (*n)->tab;
        if (tab && tab->Close) {
            if (tab->Close(n) != 0) code = -1;
            break;
        }
        (*n)->flags &= ~open_bits;
    }
    return code;
}

extern "C" IV ZarnIOBase_eof(ZarnIO* f) {
    // A handle without layers counts as being at end of file, and ZarnIOBase_error likewise
    // reports an error for it.
    return ZarnIOValid(f) ? ((*f)->flags & ZARNIO_F_AT_EOF) != 0 : 1;
}

extern "C" IV ZarnIOBase_error(ZarnIO* f) {
    return ZarnIOValid(f) ? ((*f)->flags & ZARNIO_F_IN_ERROR) != 0 : 1;
}

extern "C" void ZarnIOBase_clearerr(ZarnIO* f) {
    if (!ZarnIOValid(f)) return;
    (*f)->flags &= ~(ZARNIO_F_IN_ERROR | ZARNIO_F_AT_EOF);
    // The test stops the descent at the bottom layer, where the dispatch function would otherwise
    // set errno to EBADF.
    if ((*f)->next) Zarn_ZarnIO_clearerr(ZarnIONext(f));
}

extern "C" void ZarnIOBase_setlinebuf(ZarnIO* f) {
    if (ZarnIOValid(f)) (*f)->flags |= ZARNIO_F_LINE_BUFFERED;
}

extern "C" void ZarnIOBase_flush_linebuf(void) {
    constexpr U32 want = ZARNIO_F_LINE_BUFFERED | ZARNIO_F_WRITABLE;
    zarnio_walk([](ZarnIO* slot) {
        // Both bits must be set, so line-buffered streams that are open only for reading are left
        // alone.
        if (((*slot)->flags & want) == want) Zarn_ZarnIO_flush(slot);
    });
}

void zarnio_after_eintr(void) {
    if (ZN_sig_pending) Zarn_despatch_signals();
}

// ================================================================ pseudo-layers

extern "C" IV ZarnIORaw_pushed(ZarnIO* f, const char*, SV*, const ZarnIO_layer_table*) {
    if (!ZarnIOValid(f)) return -1;
    // Output is flushed while the stack is still whole, because the loop below may remove the
    // layers that hold or translate it.
    Zarn_ZarnIO_flush(f);
    ZarnIO* cell = f;
    while (*cell) {
        ZarnIOl* l = *cell;
        if (l->tab && l->tab->Binmode) {
            if (l->tab->Binmode(cell) != 0) return -1;
            // If Binmode popped its own layer, the cell already holds the next record and must be
            // looked at again; otherwise the walk steps down. Layers with no Binmode are popped
            // outright.
            if (*cell == l) cell = &l->next;
        } else {
            ZarnIO_pop(cell);
        }
    }
    // If no layer could stay, nothing is left to carry the stream, and the push fails.
    if (!*f) return -1;
    ZarnIO_debug(":raw f=%p :%s\n", static_cast<void*>(f), zarnio_name(*f));
    return 0;
}

extern "C" ZarnIO* ZarnIORaw_open(const ZarnIO_layer_table*, ZarnIO_list* layers, IV n, const char* mode,
                                  int fd, int imode, int perm, ZarnIO* old, int narg, SV** args) {
    const ZarnIO_layer_table* tab = ZarnIO_default_layer(0);
    // The raw layer cannot open anything itself, so the default layer at index 0 does it. It gets
    // n - 1 so that the raw entry is left out of the layers below the opener.
    if (tab && tab->Open) return tab->Open(tab, layers, n - 1, mode, fd, imode, perm, old, narg, args);
    errno = EINVAL;
    return nullptr;
}

extern "C" IV ZarnIOUtf8_pushed(ZarnIO* f, const char*, SV*, const ZarnIO_layer_table* tab) {
    if (!ZarnIOValid(f)) return -1;
    // Shared by the utf8 and bytes tables, which differ here only in this kind bit. There is no
    // record of its own, so the flag is set or cleared on whatever layer is on top.
    if (tab && (tab->kind & ZARNIO_KIND_UTF8))
        (*f)->flags |= ZARNIO_F_UTF8;
    else
        (*f)->flags &= ~ZARNIO_F_UTF8;
    return 0;
}

extern "C" IV ZarnIOPop_pushed(ZarnIO* f, const char*, SV*, const ZarnIO_layer_table*) {
    if (!ZarnIOValid(f)) return -1;
    // Buffered output is pushed down before the layer that holds it is removed.
    Zarn_ZarnIO_flush(f);
    ZarnIO_pop(f);
    return 0;
}

namespace {
// Builds a table at compile time. Slots not named here stay null, and size 0 makes ZarnIO_push
// call the handler without adding a record.
constexpr ZarnIO_layer_table S_pseudo(const char* name, U32 kind,
                                      IV (*pushed)(ZarnIO*, const char*, SV*, const ZarnIO_layer_table*)) {
    ZarnIO_layer_table t{};
    t.fsize = sizeof(ZarnIO_layer_table);
    t.name = name;
    t.size = 0;
    t.kind = kind;
    t.Pushed = pushed;
    return t;
}
constexpr ZarnIO_layer_table S_raw_table() {
    ZarnIO_layer_table t = S_pseudo("raw", ZARNIO_KIND_PSEUDO, ZarnIORaw_pushed);
    t.Popped = ZarnIOBase_popped;
    // With an Open slot, raw can be chosen as the opener by ZarnIO_openn, unlike the other
    // pseudo-layers.
    t.Open = ZarnIORaw_open;
    return t;
}
}  // namespace

extern "C" {
// constinit guarantees that the tables are complete before any dynamic initialization runs, so
// other static objects may refer to them.
constinit const ZarnIO_layer_table ZarnIO_raw = S_raw_table();
constinit const ZarnIO_layer_table ZarnIO_utf8 =
    S_pseudo("utf8", ZARNIO_KIND_PSEUDO | ZARNIO_KIND_UTF8, ZarnIOUtf8_pushed);
constinit const ZarnIO_layer_table ZarnIO_byte = S_pseudo("bytes", ZARNIO_KIND_PSEUDO, ZarnIOUtf8_pushed);
constinit const ZarnIO_layer_table ZarnIO_remove =
    S_pseudo("pop", ZARNIO_KIND_PSEUDO | ZARNIO_KIND_UTF8, ZarnIOPop_pushed);
}
