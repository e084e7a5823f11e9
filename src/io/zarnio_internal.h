// Helpers shared by the source files of the layered I/O system.
#ifndef ZARN_ZARNIO_INTERNAL_H
#define ZARN_ZARNIO_INTERNAL_H

#ifndef ZARN_CORE
#error "an internal header of the interpreter: extension modules include zarn.h and xsub.h"
#endif

#include <cerrno>

#include "value/cv.h"
#include "io/zarnio_builtin.h"

// Shared by the files of this component only: never exported.
#pragma GCC visibility push(hidden)

// The record of the layer whose cell is f, seen as the layer's own type.
template <class Rec>
inline Rec* zarnio_self(ZarnIO* f) {
    return reinterpret_cast<Rec*>(*f);
}

inline U32& zarnio_flags(ZarnIO* f) { return (*f)->flags; }

// Chunks of the handle table: cell 0 links the next chunk.
inline ZarnIO* zarnio_chunk_next(ZarnIO* chunk) { return reinterpret_cast<ZarnIO*>(chunk[0]); }
inline void zarnio_chunk_link(ZarnIO* chunk, ZarnIO* next) { chunk[0] = reinterpret_cast<ZarnIOl*>(next); }

// Calls fn(slot) for every non-empty slot of the handle table, chunk by
// chunk and slots 1 to 63 within a chunk.
template <class Fn>
inline void zarnio_walk(Fn&& fn) {
    for (ZarnIO* chunk = ZN_zarnio; chunk; chunk = zarnio_chunk_next(chunk))
        for (int i = 1; i < ZARNIO_CHUNK_CELLS; ++i)
            if (chunk[i]) fn(&chunk[i]);
}

inline const char* zarnio_name(const ZarnIOl* l) {
    return l && l->tab && l->tab->name ? l->tab->name : "(Null)";
}
inline const char* zarnio_or_null(const char* s) { return s ? s : "(Null)"; }

// The argument of list entry n, or null for an index outside the list.
inline SV* zarnio_arg_at(ZarnIO_list* list, IV n) {
    return list && n >= 0 && n < list->cur ? list->array[n].arg : nullptr;
}

// Runs pending signal handlers after an interrupted system call.
void zarnio_after_eintr(void);

// Releases a buffer record's buffer (and, for the mmap layer, its mapping
// and kept heap buffer) without flushing.
void zarnio_buf_release(ZarnIO* f);
// The mmap layer's part of that release.
void zarnio_mmap_release(ZarnIO* f);

// Makes sure a buffer record has a buffer, through its table's Get_base.
inline void zarnio_buf_ensure(ZarnIO* f) {
    if (!zarnio_self<ZarnIOBuf>(f)->buf) {
        const ZarnIO_layer_table* tab = (*f)->tab;
        if (tab && tab->Get_base)
            tab->Get_base(f);
        else
            ZarnIOBuf_get_base(f);
    }
}

// The buffering layer's pointer and count calls on a record whose buffer
// exists: the unread bytes (none unless it holds read data), and moving
// the reader (a null pointer places it count bytes before the end).
inline SSize_t zarnio_buf_unread_count(ZarnIO* f) {
    const ZarnIOBuf* b = zarnio_self<ZarnIOBuf>(f);
    return (zarnio_flags(f) & ZARNIO_F_READ_BUFFERED) ? b->end - b->ptr : 0;
}
inline void zarnio_buf_move_reader(ZarnIO* f, U8* ptr, SSize_t cnt) {
    ZarnIOBuf* b = zarnio_self<ZarnIOBuf>(f);
    b->ptr = ptr ? ptr : b->end - cnt;
    zarnio_flags(f) |= ZARNIO_F_READ_BUFFERED;
}

// True when f's top layer is the plain buffering layer with its buffer in
// place, whose pointer and count calls the dispatch answers itself.
inline bool zarnio_plain_buffer_ready(ZarnIO* f) {
    return (*f)->tab == &ZarnIO_zarnio && zarnio_self<ZarnIOBuf>(f)->buf;
}

#pragma GCC visibility pop

#endif
