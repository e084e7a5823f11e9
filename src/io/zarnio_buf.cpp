// The buffering layer "zarnio" and the pending layer that holds bytes
// pushed back onto a stream whose top layer cannot take them itself.
#include <unistd.h>

#include <cstring>

#include "base/util.h"
#include "io/zarnio_internal.h"

namespace {

// Applies only when no size has been set by the time the buffer is first allocated.
constexpr Size_t S_default_bufsiz = 4096;
// The two states are cleared together whenever the buffer is emptied or released.
constexpr U32 S_buffered = ZARNIO_F_READ_BUFFERED | ZARNIO_F_WRITE_BUFFERED;

inline ZarnIOBuf* S_buf(ZarnIO* f) { return zarnio_self<ZarnIOBuf>(f); }

}  // namespace

// ================================================================ buffer management

extern "C" U8* ZarnIOBuf_get_base(ZarnIO* f) {
    ZarnIOBuf* b = S_buf(f);
    // The buffer is allocated on first use. A new one is empty, with ptr and end both at its
    // start.
    if (!b->buf) {
        if (!b->bufsiz) b->bufsiz = S_default_bufsiz;
        b->buf = static_cast<U8*>(Zarn_safesyscalloc(b->bufsiz, 1));
        if (!b->buf) {
            // If allocation yields null, a word inside the layer record serves as a tiny buffer,
            // so the stream still works a few bytes at a time. zarnio_buf_release recognises this
            // address and does not free it.
            b->buf = reinterpret_cast<U8*>(&b->oneword);
            b->bufsiz = sizeof b->oneword;
        }
        b->ptr = b->end = b->buf;
    }
    return b->buf;
}

void zarnio_buf_release(ZarnIO* f) {
    // The mmap layer has its own release step, which runs while the buffer pointers are still in
    // place.
    if ((*f)->tab == &ZarnIO_mmap) zarnio_mmap_release(f);
    ZarnIOBuf* b = S_buf(f);
    if (b->buf && b->buf != reinterpret_cast<U8*>(&b->oneword)) Zarn_safesysfree(b->buf);
    // Null pointers make a second release harmless, as when close releases the buffer and the pop
    // does so again. Later use allocates a new buffer.
    b->buf = b->ptr = b->end = nullptr;
    zarnio_flags(f) &= ~S_buffered;
}

extern "C" Size_t ZarnIOBuf_bufsiz(ZarnIO* f) {
    zarnio_buf_ensure(f);
    ZarnIOBuf* b = S_buf(f);
    // This is the extent of valid data, not the allocation: 100 bytes read into a 4096-byte buffer
    // give 100.
    return static_cast<Size_t>(b->end - b->buf);
}

extern "C" U8* ZarnIOBuf_get_ptr(ZarnIO* f) {
    zarnio_buf_ensure(f);
    return S_buf(f)->ptr;
}

extern "C" SSize_t ZarnIOBuf_get_cnt(ZarnIO* f) {
    zarnio_buf_ensure(f);
    return zarnio_buf_unread_count(f);
}

extern "C" void ZarnIOBuf_set_ptrcnt(ZarnIO* f, U8* ptr, SSize_t cnt) {
    zarnio_buf_ensure(f);
    // Without a pointer (set_cnt) the count says where the reader stands.
    zarnio_buf_move_reader(f, ptr, cnt);
}

// ================================================================ the zarnio layer

extern "C" IV ZarnIOBuf_pushed(ZarnIO* f, const char* mode, SV* arg, const ZarnIO_layer_table* tab) {
    ZarnIO* below = ZarnIONext(f);
    if (*below) {
        // isatty and tell may set errno on ordinary files and pipes although the push goes well,
        // so the caller's value is put back.
        const int saved_errno = errno;
        const int fd = Zarn_ZarnIO_fileno(below);
        // The line-buffered bit makes writes flush after a newline; the terminal bit makes
        // ZarnIOBuf_fill flush line-buffered output before it waits for input.
        if (fd >= 0 && isatty(fd)) zarnio_flags(f) |= ZARNIO_F_LINE_BUFFERED | ZARNIO_F_IS_TTY;
        const Off_t posn = Zarn_ZarnIO_tell(below);
        // posn is the file offset of the buffer's first byte. Starting from the position below
        // keeps tell right when the layer is pushed in mid-file; a stream that cannot tell leaves
        // posn alone.
        if (posn != -1) S_buf(f)->posn = posn;
        errno = saved_errno;
    }
    return ZarnIOBase_pushed(f, mode, arg, tab);
}

extern "C" IV ZarnIOBuf_popped(ZarnIO* f) {
    // Nothing is flushed here, so output still in the buffer is dropped; a flush has to come
    // before the pop.
    zarnio_buf_release(f);
    return 0;
}

extern "C" ZarnIO* ZarnIOBuf_open(const ZarnIO_layer_table* self, ZarnIO_list* layers, IV n, const char* mode,
                                  int fd, int imode, int perm, ZarnIO* f, int narg, SV** args) {
    // A valid handle means a reopen: the layer record stays and only what lies below is opened
    // again.
    if (ZarnIOValid(f)) {
        ZarnIO* below = ZarnIONext(f);
        const ZarnIO_layer_table* def = *below ? (*below)->tab : ZarnIO_default_layer(0);
        const ZarnIO_layer_table* tab = ZarnIO_layer_fetch(layers, n - 1, def);
        // What was written goes to the old file; nothing read from it stays.
        Zarn_ZarnIO_flush(f);
        ZarnIOBuf* b = S_buf(f);
        // On a pipe, flush can succeed and still hold read-ahead. This reset keeps the old file's
        // bytes from being read as the new file's.
        b->ptr = b->end = b->buf;
        zarnio_flags(f) &= ~(S_buffered | ZARNIO_F_AT_EOF | ZARNIO_F_IN_ERROR);
        if (tab && tab->Open && !tab->Open(tab, layers, n - 1, mode, fd, imode, perm, below, narg, args))
            return nullptr;
        const ZarnIO_layer_table* own = (*f)->tab;
        // Running Pushed again on the existing record takes the terminal flags and the position
        // from the newly opened file.
        if (own && own->Pushed && own->Pushed(f, mode, zarnio_arg_at(layers, n), own) != 0) return nullptr;
        return f;
    }
    const ZarnIO_layer_table* tab = ZarnIO_layer_fetch(layers, n - 1, ZarnIO_default_layer(0));
    if (!tab || !tab->Open) {
        errno = EINVAL;
        return nullptr;
    }
    // For a new stream the layers below open first and return the handle; this layer is then
    // pushed on top.
    f = tab->Open(tab, layers, n - 1, mode, fd, imode, perm, f, narg, args);
    if (!f) return nullptr;
    if (!ZarnIO_push(f, self, mode, zarnio_arg_at(layers, n))) {
        // Closing releases what the lower layers have just opened.
        Zarn_ZarnIO_close(f);
        return nullptr;
    }
    if (*mode == 'I' && Zarn_ZarnIO_fileno(f) == 2) zarnio_flags(f) |= ZARNIO_F_UNBUFFERED;
    return f;
}

extern "C" IV ZarnIOBuf_flush(ZarnIO* f) {
    ZarnIOBuf* b = S_buf(f);
    ZarnIO* below = ZarnIONext(f);
    IV code = 0;
    if (zarnio_flags(f) & ZARNIO_F_WRITE_BUFFERED) {
        U8* p = b->buf;
        while (p < b->ptr) {
            // The layer below may take only part. With 100 bytes waiting and 60 taken, the next
            // turn offers the remaining 40.
            const SSize_t put = Zarn_ZarnIO_write(below, p, static_cast<Size_t>(b->ptr - p));
            if (put > 0) {
                p += put;
                continue;
            }
            // A failure, or a layer below that takes nothing and never will.
            zarnio_flags(f) |= ZARNIO_F_IN_ERROR;
            code = -1;
            break;
        }
        // Counts only the bytes taken below. After a failure the reset further down still empties
        // the buffer, so the rest is not kept for a retry.
        b->posn += p - b->buf;
    } else if (zarnio_flags(f) & ZARNIO_F_READ_BUFFERED) {
        const Off_t consumed = b->ptr - b->buf;
        // Moves posn to the reader's place. With the buffer starting at 1000, 4096 bytes read and
        // 100 consumed, the layer below stands at 5096 and is asked to go back to 1100.
        b->posn += consumed;
        if (b->ptr < b->end) {
            // Give back the read-ahead; where that cannot be done (pipes,
            // terminals) keep it.
            if (ZarnIOValid(below) && Zarn_ZarnIO_seek(below, b->posn, SEEK_SET) == 0) {
                b->posn = Zarn_ZarnIO_tell(ZarnIONext(f));
            } else {
                // The buffer stays as it was, so posn must again name its first byte. Success is
                // returned although unread data remains.
                b->posn -= consumed;
                return 0;
            }
        }
    }
    b->ptr = b->end = b->buf;
    zarnio_flags(f) &= ~S_buffered;
    // The flush goes on down the stack, and a failure there is reported even when this layer had
    // nothing to write.
    if (ZarnIOValid(below) && Zarn_ZarnIO_flush(below) != 0) code = -1;
    return code;
}

// Copies into the buffer what a fast-gets layer below already holds,
// refilling it once when it is empty; the count taken, 0 at end of file
// or -1 on error.  Its Read is not used: that would wait for a whole
// buffer and could block on a pipe.
namespace {

SSize_t S_take_from_below(ZarnIOBuf* b, ZarnIO* below) {
    for (;;) {
        if (!ZarnIOValid(below)) return 0;
        // Without direct buffer access below, an ordinary read of up to one buffer is the only
        // way.
        if (!ZarnIO_fast_gets(below)) return Zarn_ZarnIO_read(below, b->buf, b->bufsiz);
        SSize_t avail = Zarn_ZarnIO_get_cnt(below);
        if (avail <= 0) {
            // A pending layer pops itself in its Fill and still returns 0. Comparing the record
            // reveals this, and the loop then examines the layer that has taken its place.
            ZarnIOl* before = *below;
            // A failed fill counts as end of file only if the end is flagged and no error is;
            // otherwise it is an error.
            if (Zarn_ZarnIO_fill(below) != 0)
                return Zarn_ZarnIO_eof(below) && !Zarn_ZarnIO_error(below) ? 0 : -1;
            if (*below != before) continue;  // the layer below went away: look again
            avail = Zarn_ZarnIO_get_cnt(below);
            if (avail <= 0) return avail;
        }
        // With 10000 bytes held below and a 4096-byte buffer, 4096 are taken and 5904 stay for the
        // next fill.
        const SSize_t take = avail < static_cast<SSize_t>(b->bufsiz) ? avail : static_cast<SSize_t>(b->bufsiz);
        U8* p = Zarn_ZarnIO_get_ptr(below);
        memcpy(b->buf, p, static_cast<size_t>(take));
        // Must follow the copy: a count of zero makes a pending layer free its buffer and pop
        // itself, leaving p dangling.
        Zarn_ZarnIO_set_ptrcnt(below, p + take, avail - take);
        return take;
    }
}

}  // namespace

extern "C" IV ZarnIOBuf_fill(ZarnIO* f) {
    // Writes out pending output, or moves posn past the consumed data, before the buffer is
    // reused.
    if (Zarn_ZarnIO_flush(f) != 0) return -1;
    // Lets a prompt appear before the reader blocks on the terminal.
    if (zarnio_flags(f) & ZARNIO_F_IS_TTY) ZarnIOBase_flush_linebuf();
    ZarnIOBuf* b = S_buf(f);
    if (!b->buf) ZarnIOBuf_get_base(f);
    // The reader should have used up the buffer by now; read-ahead that flush had to keep would be
    // lost here.
    b->ptr = b->end = b->buf;
    ZarnIO* below = ZarnIONext(f);
    if (!ZarnIOValid(below)) {
        zarnio_flags(f) |= ZARNIO_F_AT_EOF;
        return -1;
    }
    const SSize_t avail = S_take_from_below(b, below);
    // End of file and error both return -1; only the flag set tells them apart.
    if (avail == 0) {
        zarnio_flags(f) |= ZARNIO_F_AT_EOF;
        return -1;
    }
    if (avail < 0) {
        zarnio_flags(f) |= ZARNIO_F_IN_ERROR;
        return -1;
    }
    // A short read is normal: end marks the valid data, not the capacity.
    b->end = b->buf + avail;
    zarnio_flags(f) |= ZARNIO_F_READ_BUFFERED;
    return 0;
}

extern "C" SSize_t ZarnIOBuf_read(ZarnIO* f, void* vbuf, Size_t count) {
    if (!ZarnIOValid(f)) return 0;
    if (!S_buf(f)->ptr) zarnio_buf_ensure(f);
    return ZarnIOBase_read(f, vbuf, count);
}

extern "C" SSize_t ZarnIOBuf_write(ZarnIO* f, const void* vbuf, Size_t count) {
    ZarnIOBuf* b = S_buf(f);
    if (!b->buf) ZarnIOBuf_get_base(f);
    if (!(zarnio_flags(f) & ZARNIO_F_WRITABLE)) return 0;
    // Gives back the read-ahead first, so that on a seekable file the write lands where the reader
    // stood.
    if ((zarnio_flags(f) & ZARNIO_F_READ_BUFFERED) && Zarn_ZarnIO_flush(f) != 0) return 0;
    const U8* data = static_cast<const U8*>(vbuf);
    const U8* flush_at = nullptr;
    if (zarnio_flags(f) & ZARNIO_F_LINE_BUFFERED) {
        // Finds the point just after the last newline. For "ab\ncd" that is data + 3: "ab\n" is
        // flushed and "cd" stays buffered. Without a newline it ends at data, and no line flush
        // happens.
        flush_at = data + count;
        while (flush_at > data && flush_at[-1] != '\n') --flush_at;
    }
    Size_t written = 0;
    while (count > 0) {
        Size_t avail = b->bufsiz - static_cast<Size_t>(b->ptr - b->buf);
        if (avail > count) avail = count;
        if (flush_at > data && flush_at <= data + avail) avail = static_cast<Size_t>(flush_at - data);
        // Set again for each chunk, because a flush inside the loop clears it.
        zarnio_flags(f) |= ZARNIO_F_WRITE_BUFFERED;
        memcpy(b->ptr, data, avail);
        b->ptr += avail;
        data += avail;
        count -= avail;
        written += avail;
        if (data == flush_at) Zarn_ZarnIO_flush(f);
        // Flushing a full buffer empties it even on failure, so the next turn has room and the
        // loop always advances.
        if (b->ptr >= b->buf + b->bufsiz) Zarn_ZarnIO_flush(f);
    }
    if (zarnio_flags(f) & ZARNIO_F_UNBUFFERED) Zarn_ZarnIO_flush(f);
    // Counts the bytes taken into the buffer. A failed flush shows in the error flag, not in this
    // number.
    return static_cast<SSize_t>(written);
}

extern "C" SSize_t ZarnIOBuf_unread(ZarnIO* f, const void* vbuf, Size_t count) {
    ZarnIOBuf* b = S_buf(f);
    Size_t taken = 0;
    // Waiting output must go out before the buffer can hold read data.
    if (zarnio_flags(f) & ZARNIO_F_WRITE_BUFFERED) Zarn_ZarnIO_flush(f);
    if (!b->buf) ZarnIOBuf_get_base(f);
    if (b->buf) {
        Size_t space;
        if (zarnio_flags(f) & ZARNIO_F_READ_BUFFERED) {
            // Only the space of bytes already consumed, before ptr, can be reused.
            space = static_cast<Size_t>(b->ptr - b->buf);
        } else {
            // The whole buffer becomes read data that ends at the current position.
            b->end = b->ptr = b->buf + b->bufsiz;
            zarnio_flags(f) |= ZARNIO_F_READ_BUFFERED;
            // Keeps the reported position unchanged: with posn 5000 and 4096 bytes, 904 + 4096 is
            // still 5000.
            b->posn -= static_cast<Off_t>(b->bufsiz);
            space = b->bufsiz;
        }
        taken = space < count ? space : count;
        if (taken > 0) {
            b->ptr -= taken;
            // The last bytes sit directly before the reader. If "hello" is pushed back with room
            // for 2, "lo" goes here and "hel" is passed on below, to be read first.
            const U8* tail = static_cast<const U8*>(vbuf) + (count - taken);
            // The caller's data may lie inside this very buffer, hence memmove, and no copy at all
            // when it is already in place.
            if (tail != b->ptr) memmove(b->ptr, tail, taken);
            zarnio_flags(f) &= ~ZARNIO_F_AT_EOF;
        }
    }
    SSize_t total = static_cast<SSize_t>(taken);
    if (count > taken) {
        // The leading bytes that did not fit go through the base unread; its result is added only
        // when positive.
        const SSize_t more = ZarnIOBase_unread(f, vbuf, count - taken);
        if (more > 0) total += more;
    }
    return total;
}

extern "C" IV ZarnIOBuf_seek(ZarnIO* f, Off_t offset, int whence) {
    // Giving back read-ahead first makes SEEK_CUR count from the reader's place, not from the end
    // of what was buffered.
    const IV code = Zarn_ZarnIO_flush(f);
    if (code != 0) return code;
    zarnio_flags(f) &= ~ZARNIO_F_AT_EOF;
    ZarnIO* below = ZarnIONext(f);
    const int result = Zarn_ZarnIO_seek(below, offset, whence);
    // The offset may be relative, so the absolute position is asked from below.
    if (result == 0) S_buf(f)->posn = Zarn_ZarnIO_tell(below);
    return result;
}

extern "C" Off_t ZarnIOBuf_tell(ZarnIO* f) {
    ZarnIOBuf* b = S_buf(f);
    constexpr U32 appending = ZARNIO_F_APPEND | ZARNIO_F_WRITE_BUFFERED;
    if ((zarnio_flags(f) & appending) == appending) {
        // Appending writers share the file: its end is where we are.
        Zarn_ZarnIO_flush(f);
        b->posn = Zarn_ZarnIO_tell(ZarnIONext(f));
    }
    // With posn 4096 and the pointer 10 bytes in, the position is 4106. The same sum serves
    // reading and writing.
    return b->buf ? b->posn + (b->ptr - b->buf) : b->posn;
}

extern "C" IV ZarnIOBuf_close(ZarnIO* f) {
    const IV code = ZarnIOBase_close(f);
    // Released only after the base close, which may still need the buffer.
    zarnio_buf_release(f);
    return code;
}

extern "C" ZarnIO* ZarnIOBuf_dup(ZarnIO* f, ZarnIO* o, void* param, int flags) {
    return ZarnIOBase_dup(f, o, param, flags);
}

// ================================================================ the pending layer

extern "C" IV ZarnIOPending_pushed(ZarnIO* f, const char* mode, SV* arg, const ZarnIO_layer_table* tab) {
    const IV code = ZarnIOBase_pushed(f, mode, arg, tab);
    if (const ZarnIOl* below = (*f)->next) {
        constexpr U32 copied = ZARNIO_F_FAST_GETS | ZARNIO_F_UTF8;
        // The stream must look to callers as it did before the push, so these two bits mirror the
        // layer below, whatever the base step set.
        zarnio_flags(f) = (zarnio_flags(f) & ~copied) | (below->flags & copied);
    }
    return code;
}

extern "C" IV ZarnIOPending_flush(ZarnIO* f) {
    // Flushing this layer means removing it: unread pushed-back bytes are discarded. After the
    // pop, f is the handle of the layer that was below.
    zarnio_buf_release(f);
    ZarnIO_pop(f);
    return 0;
}

extern "C" IV ZarnIOPending_fill(ZarnIO* f) {
    ZarnIOPending_flush(f);
    // Success here does not mean that data is ready; the caller has to look at the stream again,
    // as S_take_from_below does.
    return 0;
}

extern "C" IV ZarnIOPending_seek(ZarnIO* f, Off_t offset, int whence) {
    ZarnIOPending_flush(f);
    // The pending layer is gone by now, so this reaches the layer that was below, as does the
    // close in ZarnIOPending_close.
    return Zarn_ZarnIO_seek(f, offset, whence);
}

extern "C" IV ZarnIOPending_close(ZarnIO* f) {
    ZarnIOPending_flush(f);
    return Zarn_ZarnIO_close(f);
}

extern "C" void ZarnIOPending_set_ptrcnt(ZarnIO* f, U8* ptr, SSize_t cnt) {
    // Using up the last byte removes the layer, so buffer pointers taken from f earlier are no
    // longer valid.
    if (cnt <= 0)
        ZarnIOPending_flush(f);
    else
        ZarnIOBuf_set_ptrcnt(f, ptr, cnt);
}

extern "C" SSize_t ZarnIOPending_read(ZarnIO* f, void* vbuf, Size_t count) {
    SSize_t avail = Zarn_ZarnIO_get_cnt(f);
    if (avail <= 0) {
        // Nothing left to give back: the layer goes and the stream below reads.
        ZarnIOPending_flush(f);
        return Zarn_ZarnIO_read(f, vbuf, count);
    }
    if (static_cast<Size_t>(avail) > count) avail = static_cast<SSize_t>(count);
    // Taking the last pushed-back byte pops this layer; f then reads below.
    SSize_t got = ZarnIOBuf_read(f, vbuf, static_cast<Size_t>(avail));
    // With 3 bytes pushed back and 10 wanted, the first read gives 3 and this one asks the stream
    // for the other 7.
    if (got >= 0 && static_cast<Size_t>(got) < count) {
        const SSize_t more = Zarn_ZarnIO_read(f, static_cast<U8*>(vbuf) + got, count - static_cast<Size_t>(got));
        // An error after some bytes were delivered still returns those bytes; it is passed on only
        // when there were none.
        if (more >= 0)
            got += more;
        else if (got == 0)
            got = more;
    }
    return got;
}

extern "C" {
// The entries are positional and must follow the slot order of zarnio_layer_table. The record size
// must be that of ZarnIOBuf, because the operations view the record as that type.
constinit const ZarnIO_layer_table ZarnIO_zarnio = {
    sizeof(ZarnIO_layer_table),
    "zarnio",
    sizeof(ZarnIOBuf),
    ZARNIO_KIND_BUFFERED | ZARNIO_KIND_RAW_OK,
    ZarnIOBuf_pushed,
    ZarnIOBuf_popped,
    ZarnIOBuf_open,
    ZarnIOBase_binmode,
    nullptr,  // Getarg
    ZarnIOBase_fileno,
    ZarnIOBuf_dup,
    ZarnIOBuf_read,
    ZarnIOBuf_unread,
    ZarnIOBuf_write,
    ZarnIOBuf_seek,
    ZarnIOBuf_tell,
    ZarnIOBuf_close,
    ZarnIOBuf_flush,
    ZarnIOBuf_fill,
    ZarnIOBase_eof,
    ZarnIOBase_error,
    ZarnIOBase_clearerr,
    ZarnIOBase_setlinebuf,
    ZarnIOBuf_get_base,
    ZarnIOBuf_bufsiz,
    ZarnIOBuf_get_ptr,
    ZarnIOBuf_get_cnt,
    ZarnIOBuf_set_ptrcnt,
};

// Shares the record type and many operations with the zarnio layer. Its own read, seek, close,
// flush, fill and set_ptrcnt can each remove the layer, so a caller must not keep the record
// across them.
constinit const ZarnIO_layer_table ZarnIO_pending = {
    sizeof(ZarnIO_layer_table),
    "pending",
    sizeof(ZarnIOBuf),
    ZARNIO_KIND_BUFFERED | ZARNIO_KIND_RAW_OK,
    ZarnIOPending_pushed,
    ZarnIOBuf_popped,
    nullptr,  // Open: a pending layer is never opened
    ZarnIOBase_binmode,
    nullptr,  // Getarg
    ZarnIOBase_fileno,
    ZarnIOBuf_dup,
    ZarnIOPending_read,
    ZarnIOBuf_unread,
    ZarnIOBuf_write,
    ZarnIOPending_seek,
    ZarnIOBuf_tell,
    ZarnIOPending_close,
    ZarnIOPending_flush,
    ZarnIOPending_fill,
    ZarnIOBase_eof,
    ZarnIOBase_error,
    ZarnIOBase_clearerr,
    ZarnIOBase_setlinebuf,
    ZarnIOBuf_get_base,
    ZarnIOBuf_bufsiz,
    ZarnIOBuf_get_ptr,
    ZarnIOBuf_get_cnt,
    ZarnIOPending_set_ptrcnt,
};
}
