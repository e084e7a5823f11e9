// Direct access to the read buffer of a stream whose top layer is the plain
// buffering layer, for the interpreter's own line readers.  Every other
// layer (and a plain buffer without read data) goes through the layer
// function table as usual.
#ifndef ZARN_ZARNIO_FAST_H
#define ZARN_ZARNIO_FAST_H

#ifndef ZARN_CORE
#error "an internal header of the interpreter: extension modules include zarn.h and xsub.h"
#endif

#include <cstring>

#include "io/zarnio_builtin.h"

// The buffer record of f when its top layer is the plain buffering layer
// holding read data for a fast-gets byte reader, else null.  Its bytes
// from ptr to end are then what Get_ptr / Get_cnt would report, and moving
// ptr forward within them is what Set_ptrcnt would do.
inline ZarnIOBuf* zarnio_plain_read_buffer(ZarnIO* f) {
    if (!f) return nullptr;
    ZarnIOl* l = *f;
    if (!l || l->tab != &ZarnIO_zarnio) return nullptr;
    constexpr U32 wanted = ZARNIO_F_READ_BUFFERED | ZARNIO_F_FAST_GETS;
    if ((l->flags & (wanted | ZARNIO_F_UTF8)) != wanted) return nullptr;
    ZarnIOBuf* b = reinterpret_cast<ZarnIOBuf*>(l);
    return b->buf && b->ptr && b->ptr <= b->end ? b : nullptr;
}

// Takes the next record ending in the byte sep out of the plain buffer b
// into dst (room bytes), followed by a NUL, when the whole record is
// already buffered and fits where the buffer reader of sv_gets would put it
// without growing the target (it grows a target with no room for the whole
// buffer unless more than 80 bytes are buffered).  The record's length, or
// 0 with nothing taken and nothing moved.
inline size_t zarnio_take_buffered_record(ZarnIOBuf* b, U8 sep, char* dst, size_t room) {
    U8* const from = b->ptr;
    const size_t avail = static_cast<size_t>(b->end - from);
    if (avail == 0) return 0;
    const void* hit = memchr(from, sep, avail);
    if (!hit) return 0;
    const size_t n = static_cast<size_t>(static_cast<const U8*>(hit) - from) + 1;
    const bool fits = room > avail + 1 || (avail > 80 && room > n);
    if (!fits) return 0;
    memcpy(dst, from, n);
    dst[n] = '\0';
    b->ptr = from + n;
    return n;
}

#endif
