// Two buffering layers built on the zarnio buffer: "crlf", which reads
// CR LF as LF and writes LF as CR LF, and "mmap", which reads regular
// files through a read-only mapping.
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstring>

#include "interp/interp.h"
#include "base/util.h"
#include "io/zarnio_internal.h"

namespace {

constexpr U32 S_buffered = ZARNIO_F_READ_BUFFERED | ZARNIO_F_WRITE_BUFFERED;

// ================================================================ crlf

inline ZarnIOCrlf* S_crlf(ZarnIO* f) { return zarnio_self<ZarnIOCrlf>(f); }

// Puts back the CR that an offered LF stands for, so that the buffer holds
// the file's bytes again.
void S_restore_cr(ZarnIOCrlf* c) {
    if (c->nl) {
        *c->nl = '\r';
        c->nl = nullptr;
    }
}

// One past the last byte offered to readers: the LF that stands for a
// CR LF pair is offered, an undecided CR at the end of the buffer is not.
U8* S_offer_end(ZarnIOCrlf* c) {
    if (!c->nl) return c->base.end;
    return *c->nl == '\n' ? c->nl + 1 : c->nl;
}

// The CR at ptr is the only unread byte: refill the buffer behind it,
// keeping the CR in the byte just before the new data.  True when data
// came; otherwise the CR stays alone in the buffer (end of file or error).
bool S_refill_behind_cr(ZarnIO* f) {
    ZarnIOBuf* b = &S_crlf(f)->base;
    ++b->ptr;
    ++b->buf;
    --b->bufsiz;
    auto restore = [f, b](bool filled) {
        ++b->bufsiz;
        --b->buf;
        *b->buf = '\r';
        b->ptr = b->buf;
        if (!filled) {
            b->end = b->buf + 1;
            zarnio_flags(f) |= ZARNIO_F_READ_BUFFERED;
        }
    };
    IV code;
    try {
        code = Zarn_ZarnIO_fill(f);
    } catch (...) {
        restore(false);
        throw;
    }
    restore(code == 0);
    return code == 0;
}

}  // namespace

extern "C" SSize_t ZarnIOCrlf_get_cnt(ZarnIO* f) {
    ZarnIOCrlf* c = S_crlf(f);
    ZarnIOBuf* b = &c->base;
    if (!b->buf) ZarnIOBuf_get_base(f);
    if (!(zarnio_flags(f) & ZARNIO_F_READ_BUFFERED)) return 0;
    if ((zarnio_flags(f) & ZARNIO_F_CRLF) && (!c->nl || *c->nl == '\r')) {
        U8* nl = c->nl ? c->nl : b->ptr;
        c->nl = nullptr;
        for (;;) {
            while (nl < b->end && *nl != '\r') ++nl;
            if (nl >= b->end) break;
            if (nl + 1 < b->end) {
                if (nl[1] == '\n') {
                    *nl = '\n';
                    c->nl = nl;
                    break;
                }
                ++nl;  // a lone CR stays as it is
                continue;
            }
            if (nl > b->ptr) {
                c->nl = nl;  // decide once the bytes before it are taken
                break;
            }
            if (!S_refill_behind_cr(f)) break;  // a CR at the end of the file
            nl = b->ptr;
        }
    }
    return S_offer_end(c) - b->ptr;
}

extern "C" void ZarnIOCrlf_set_ptrcnt(ZarnIO* f, U8* ptr, SSize_t cnt) {
    ZarnIOCrlf* c = S_crlf(f);
    ZarnIOBuf* b = &c->base;
    if (!b->buf) ZarnIOBuf_get_base(f);
    if (!ptr) ptr = S_offer_end(c) - cnt;
    if (c->nl && *c->nl == '\n' && ptr > c->nl) {
        // The reader took the LF that stood for CR LF: skip the real LF too.
        S_restore_cr(c);
        ++ptr;
    }
    b->ptr = ptr;
    zarnio_flags(f) |= ZARNIO_F_READ_BUFFERED;
}

extern "C" IV ZarnIOCrlf_flush(ZarnIO* f) {
    S_restore_cr(S_crlf(f));
    return ZarnIOBuf_flush(f);
}

extern "C" SSize_t ZarnIOCrlf_write(ZarnIO* f, const void* vbuf, Size_t count) {
    if (!(zarnio_flags(f) & ZARNIO_F_CRLF)) return ZarnIOBuf_write(f, vbuf, count);
    ZarnIOBuf* b = &S_crlf(f)->base;
    if (!b->buf) ZarnIOBuf_get_base(f);
    if (!(zarnio_flags(f) & ZARNIO_F_WRITABLE)) return 0;
    // Written bytes must not land inside read-ahead: give it back first,
    // which also puts the stream below at the logical position.
    if ((zarnio_flags(f) & ZARNIO_F_READ_BUFFERED) && Zarn_ZarnIO_flush(f) != 0) return 0;
    const U8* data = static_cast<const U8*>(vbuf);
    const U8* const stop = data + count;
    while (data < stop) {
        U8* const limit = b->buf + b->bufsiz;
        zarnio_flags(f) |= ZARNIO_F_WRITE_BUFFERED;
        while (data < stop && b->ptr < limit) {
            if (*data != '\n') {
                *b->ptr++ = *data++;
                continue;
            }
            if (limit - b->ptr < 2) {
                Zarn_ZarnIO_flush(f);
                break;
            }
            *b->ptr++ = '\r';
            *b->ptr++ = '\n';
            ++data;
            if (zarnio_flags(f) & ZARNIO_F_LINE_BUFFERED) {
                Zarn_ZarnIO_flush(f);
                break;
            }
        }
        if (b->ptr >= limit) Zarn_ZarnIO_flush(f);
    }
    if (zarnio_flags(f) & ZARNIO_F_UNBUFFERED) Zarn_ZarnIO_flush(f);
    return static_cast<SSize_t>(data - static_cast<const U8*>(vbuf));
}

extern "C" SSize_t ZarnIOCrlf_unread(ZarnIO* f, const void* vbuf, Size_t count) {
    ZarnIOCrlf* c = S_crlf(f);
    ZarnIOBuf* b = &c->base;
    S_restore_cr(c);
    if (!(zarnio_flags(f) & ZARNIO_F_CRLF)) return ZarnIOBuf_unread(f, vbuf, count);
    if (zarnio_flags(f) & ZARNIO_F_WRITE_BUFFERED) Zarn_ZarnIO_flush(f);
    if (!b->buf) ZarnIOBuf_get_base(f);
    if (!(zarnio_flags(f) & ZARNIO_F_READ_BUFFERED)) {
        b->end = b->ptr = b->buf + b->bufsiz;
        zarnio_flags(f) |= ZARNIO_F_READ_BUFFERED;
        b->posn -= static_cast<Off_t>(b->bufsiz);
    }
    const U8* const first = static_cast<const U8*>(vbuf);
    const U8* src = first + count;
    SSize_t taken = 0;
    while (src > first && b->ptr > b->buf) {
        const U8 ch = *--src;
        if (ch == '\n' && b->ptr - b->buf >= 2) {
            *--b->ptr = '\n';
            *--b->ptr = '\r';
        } else {
            *--b->ptr = ch;
        }
        ++taken;
    }
    if (taken > 0) zarnio_flags(f) &= ~ZARNIO_F_AT_EOF;
    return taken;
}

extern "C" IV ZarnIOCrlf_binmode(ZarnIO* f) {
    if (zarnio_flags(f) & ZARNIO_F_CRLF) {
        zarnio_flags(f) &= ~ZARNIO_F_CRLF;
        ZarnIO_pop(f);
    }
    return 0;
}

namespace {

void S_copy_utf8(ZarnIOl* to, const ZarnIOl* from) {
    if (from) to->flags = (to->flags & ~ZARNIO_F_UTF8) | (from->flags & ZARNIO_F_UTF8);
}

}  // namespace

extern "C" IV ZarnIOCrlf_pushed(ZarnIO* f, const char* mode, SV* arg, const ZarnIO_layer_table* tab) {
    zarnio_flags(f) |= ZARNIO_F_CRLF;
    const IV code = ZarnIOBuf_pushed(f, mode, arg, tab);
    if (code != 0) return code;
    for (ZarnIOl* l = (*f)->next; l; l = l->next) {
        if (l->tab == &ZarnIO_crlf) {
            // One crlf layer per stack: switch the one below back on.
            l->flags |= ZARNIO_F_CRLF;
            S_copy_utf8(l, l->next);
            ZarnIO_pop(f);
            return 0;
        }
    }
    S_copy_utf8(*f, (*f)->next);
    return 0;
}

// ================================================================ mmap

namespace {

inline ZarnIOMmap* S_mmap(ZarnIO* f) { return zarnio_self<ZarnIOMmap>(f); }

bool S_is_heap(ZarnIOMmap* m, const U8* p) {
    return p && p != reinterpret_cast<U8*>(&m->base.oneword);
}

// Keeps heap as the buffer for writes and unmappable reads.
void S_keep(ZarnIOMmap* m, U8* heap) {
    if (m->bbuf && m->bbuf != heap && S_is_heap(m, m->bbuf)) Zarn_safesysfree(m->bbuf);
    m->bbuf = heap;
}

// Makes the kept heap buffer (or a new one) the buffer.
void S_use_heap_buffer(ZarnIO* f) {
    ZarnIOMmap* m = S_mmap(f);
    ZarnIOBuf* b = &m->base;
    if (b->buf) return;
    if (m->bbuf) {
        b->buf = m->bbuf;
    } else {
        ZarnIOBuf_get_base(f);
        m->bbuf = b->buf;
    }
    b->ptr = b->end = b->buf;
}

}  // namespace

void zarnio_mmap_release(ZarnIO* f) {
    ZarnIOMmap* m = S_mmap(f);
    if (m->len) {
        munmap(m->mptr, m->len);
        m->mptr = nullptr;
        m->len = 0;
        m->base.buf = m->base.ptr = m->base.end = nullptr;
    }
    if (m->bbuf && m->bbuf != m->base.buf && S_is_heap(m, m->bbuf)) Zarn_safesysfree(m->bbuf);
    m->bbuf = nullptr;
}

extern "C" IV ZarnIOMmap_map(ZarnIO* f) {
    ZarnIOMmap* m = S_mmap(f);
    ZarnIOBuf* b = &m->base;
    if (m->len || !(zarnio_flags(f) & ZARNIO_F_READABLE)) return 0;
    const int fd = Zarn_ZarnIO_fileno(f);
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) return 0;
    if (b->posn < 0) b->posn = Zarn_ZarnIO_tell(ZarnIONext(f));
    if (st.st_size <= b->posn) {
        zarnio_flags(f) |= ZARNIO_F_AT_EOF | ZARNIO_F_READ_BUFFERED;
        return -1;
    }
    if (ZN_mmap_page_size <= 0) Zarn_croak("panic: bad pagesize %ld", static_cast<long>(ZN_mmap_page_size));
    // A file that shrinks while it is mapped raises SIGBUS on access; that
    // is the price of reading through a mapping.
    const Off_t start = b->posn - b->posn % ZN_mmap_page_size;
    const Size_t len = static_cast<Size_t>(st.st_size - start);
    void* p = mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, start);
    if (p == MAP_FAILED) return 0;
    m->mptr = p;
    m->len = len;
    zarnio_flags(f) &= ~ZARNIO_F_AT_EOF;
    zarnio_flags(f) |= ZARNIO_F_READ_BUFFERED;
    b->end = static_cast<U8*>(p) + len;
    b->buf = b->ptr = static_cast<U8*>(p) + (b->posn - start);
    return 0;
}

extern "C" IV ZarnIOMmap_unmap(ZarnIO* f) {
    ZarnIOMmap* m = S_mmap(f);
    ZarnIOBuf* b = &m->base;
    IV code = 0;
    if (m->len) {
        code = munmap(m->mptr, m->len);
        m->mptr = nullptr;
        m->len = 0;
        b->buf = nullptr;
        if (Zarn_ZarnIO_seek(ZarnIONext(f), b->posn, SEEK_SET) != 0) code = -1;
        b->ptr = b->end = b->buf;
        zarnio_flags(f) &= ~S_buffered;
    }
    return code;
}

extern "C" U8* ZarnIOMmap_get_base(ZarnIO* f) {
    ZarnIOMmap* m = S_mmap(f);
    ZarnIOBuf* b = &m->base;
    if (b->buf && (zarnio_flags(f) & ZARNIO_F_READ_BUFFERED)) return b->buf;
    if (b->buf) {
        if (zarnio_flags(f) & ZARNIO_F_WRITE_BUFFERED) Zarn_ZarnIO_flush(f);  // written data goes first
        if (b->buf) S_keep(m, b->buf);
        b->buf = b->ptr = b->end = nullptr;
    }
    ZarnIOMmap_map(f);
    if (!b->buf) S_use_heap_buffer(f);
    return b->buf;
}

extern "C" IV ZarnIOMmap_flush(ZarnIO* f) {
    ZarnIOMmap* m = S_mmap(f);
    IV code = ZarnIOBuf_flush(f);
    if (m->base.buf) {
        if (m->len) {
            if (ZarnIOMmap_unmap(f) != 0) code = -1;
        } else {
            S_keep(m, m->base.buf);
        }
    }
    return code;
}

extern "C" IV ZarnIOMmap_fill(ZarnIO* f) {
    ZarnIOMmap* m = S_mmap(f);
    IV code = Zarn_ZarnIO_flush(f);
    if (code == 0 && !m->base.buf) code = ZarnIOMmap_map(f);
    if (code == 0 && !(zarnio_flags(f) & ZARNIO_F_READ_BUFFERED)) {
        S_use_heap_buffer(f);
        code = ZarnIOBuf_fill(f);
    }
    return code;
}

extern "C" SSize_t ZarnIOMmap_write(ZarnIO* f, const void* vbuf, Size_t count) {
    ZarnIOMmap* m = S_mmap(f);
    if (!m->base.buf || !(zarnio_flags(f) & ZARNIO_F_WRITE_BUFFERED)) {
        // Flushing a mapping accounts what was read and unmaps, so the
        // write lands at the logical position.
        if (m->len && Zarn_ZarnIO_flush(f) != 0) return 0;
        S_use_heap_buffer(f);
    }
    return ZarnIOBuf_write(f, vbuf, count);
}

extern "C" SSize_t ZarnIOMmap_unread(ZarnIO* f, const void* vbuf, Size_t count) {
    ZarnIOMmap* m = S_mmap(f);
    ZarnIOBuf* b = &m->base;
    if (zarnio_flags(f) & ZARNIO_F_WRITE_BUFFERED) Zarn_ZarnIO_flush(f);
    if (b->buf && (zarnio_flags(f) & ZARNIO_F_READ_BUFFERED) && count <= static_cast<Size_t>(b->ptr - b->buf) &&
        memcmp(b->ptr - count, vbuf, count) == 0) {
        // Pushing back what was just read: step back over it.
        b->ptr -= count;
        zarnio_flags(f) &= ~ZARNIO_F_AT_EOF;
        return static_cast<SSize_t>(count);
    }
    if (m->len) {
        Zarn_ZarnIO_flush(f);
        S_use_heap_buffer(f);
    }
    return ZarnIOBuf_unread(f, vbuf, count);
}

extern "C" IV ZarnIOMmap_close(ZarnIO* f) {
    ZarnIOMmap* m = S_mmap(f);
    ZarnIOBuf* b = &m->base;
    IV code = Zarn_ZarnIO_flush(f) != 0 ? -1 : 0;
    if (m->bbuf && !m->len) {
        if (b->buf != m->bbuf && S_is_heap(m, b->buf)) Zarn_safesysfree(b->buf);
        b->buf = m->bbuf;
        b->ptr = b->end = b->buf;
        m->bbuf = nullptr;
    }
    if (ZarnIOBuf_close(f) != 0) code = -1;
    return code;
}

extern "C" ZarnIO* ZarnIOMmap_dup(ZarnIO* f, ZarnIO* o, void* param, int flags) {
    return ZarnIOBase_dup(f, o, param, flags);
}

// ================================================================ tables

extern "C" {
constinit const ZarnIO_layer_table ZarnIO_crlf = {
    sizeof(ZarnIO_layer_table),
    "crlf",
    sizeof(ZarnIOCrlf),
    ZARNIO_KIND_BUFFERED | ZARNIO_KIND_CRLF_CAPABLE | ZARNIO_KIND_RAW_OK,
    ZarnIOCrlf_pushed,
    ZarnIOBuf_popped,
    ZarnIOBuf_open,
    ZarnIOCrlf_binmode,
    nullptr,  // Getarg
    ZarnIOBase_fileno,
    ZarnIOBuf_dup,
    ZarnIOBuf_read,
    ZarnIOCrlf_unread,
    ZarnIOCrlf_write,
    ZarnIOBuf_seek,
    ZarnIOBuf_tell,
    ZarnIOBuf_close,
    ZarnIOCrlf_flush,
    ZarnIOBuf_fill,
    ZarnIOBase_eof,
    ZarnIOBase_error,
    ZarnIOBase_clearerr,
    ZarnIOBase_setlinebuf,
    ZarnIOBuf_get_base,
    ZarnIOBuf_bufsiz,
    ZarnIOBuf_get_ptr,
    ZarnIOCrlf_get_cnt,
    ZarnIOCrlf_set_ptrcnt,
};

constinit const ZarnIO_layer_table ZarnIO_mmap = {
    sizeof(ZarnIO_layer_table),
    "mmap",
    sizeof(ZarnIOMmap),
    ZARNIO_KIND_BUFFERED | ZARNIO_KIND_RAW_OK,
    ZarnIOBuf_pushed,
    ZarnIOBuf_popped,
    ZarnIOBuf_open,
    ZarnIOBase_binmode,
    nullptr,  // Getarg
    ZarnIOBase_fileno,
    ZarnIOMmap_dup,
    ZarnIOBuf_read,
    ZarnIOMmap_unread,
    ZarnIOMmap_write,
    ZarnIOBuf_seek,
    ZarnIOBuf_tell,
    ZarnIOBuf_close,
    ZarnIOMmap_flush,
    ZarnIOMmap_fill,
    ZarnIOBase_eof,
    ZarnIOBase_error,
    ZarnIOBase_clearerr,
    ZarnIOBase_setlinebuf,
    ZarnIOMmap_get_base,
    ZarnIOBuf_bufsiz,
    ZarnIOBuf_get_ptr,
    ZarnIOBuf_get_cnt,
    ZarnIOBuf_set_ptrcnt,
};
}
