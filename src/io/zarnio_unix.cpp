// The unix layer (a stream over a file descriptor), the per-descriptor
// holder counts shared with the stdio layer, and the clean-up of every
// stream at interpreter end.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "value/gv.h"
#include "interp/interp.h"
#include "io/io.h"
#include "value/sv_conv.h"
#include "base/util.h"
#include "io/zarnio_internal.h"

extern "C" {
// Runs streams directly on file descriptors and counts, per descriptor, how many layers hold it. A
// layer takes its share through ZarnIOUnix_setfd and gives it up in ZarnIOUnix_close, where only
// the last holder really closes the descriptor; the stdio layer uses the same counts. The table is
// indexed by descriptor, grows on demand and is shared by the whole process. At the end,
// ZarnIO_cleanup has to come before ZarnIO_teardown, because it still changes counts that the
// latter frees.
int* ZN_zarnio_fd_refcnt = nullptr;
// Number of slots allocated. A descriptor at or above it has no count yet, so incrementing grows
// the table and decrementing dies.
int ZN_zarnio_fd_refcnt_size = 0;
}

// ================================================================ descriptor counts

// Out of memory while growing the count table: streams allocate, so the
// message goes straight to the error log's descriptor.
namespace {

[[noreturn]] void S_count_table_no_mem() {
    int fd = 2;
    // Each link from the error handle to a valid descriptor is tested, and if one is missing the
    // message goes to descriptor 2.
    if (ZN_stderrgv && isGV_with_GP(ZN_stderrgv)) {
        IO* io = GvIOp(ZN_stderrgv);
        if (io && IoOFP(io) && ZarnIOValid(IoOFP(io))) {
            const int efd = Zarn_ZarnIO_fileno(IoOFP(io));
            if (efd >= 0) fd = efd;
        }
    }
    ssize_t ignored = write(fd, ZN_no_mem, strlen(ZN_no_mem));
    (void)ignored;
    Zarn_my_exit(1);
}

void S_grow_counts(int fd) {
    const int old_size = ZN_zarnio_fd_refcnt_size;
    // Rounds up to the next multiple of 16 above fd: 15 gives 16, while 16 and 20 both give 32.
    // The result is larger than fd in each case.
    const int new_size = 16 + (fd & ~15);
    ZarnIO_debug("More fds - old=%d, need %d, new=%d\n", old_size, fd, new_size);
    // The first call passes null, which makes realloc allocate afresh. The result goes to a local
    // first, so a failure leaves the old table in place.
    void* grown = realloc(ZN_zarnio_fd_refcnt, static_cast<size_t>(new_size) * sizeof(int));
    if (!grown) S_count_table_no_mem();
    ZN_zarnio_fd_refcnt = static_cast<int*>(grown);
    ZN_zarnio_fd_refcnt_size = new_size;
    ZarnIO_debug("Zeroing %p, %d\n", static_cast<void*>(ZN_zarnio_fd_refcnt + old_size), new_size - old_size);
    // realloc leaves the added part uninitialised. Only that part is cleared, since the slots
    // before old_size hold live counts.
    memset(ZN_zarnio_fd_refcnt + old_size, 0, static_cast<size_t>(new_size - old_size) * sizeof(int));
}

}  // namespace

extern "C" void ZarnIOUnix_refcnt_inc(int fd) {
    if (fd < 0) Zarn_croak("refcnt_inc: fd %d < 0\n", fd);
    if (fd >= ZN_zarnio_fd_refcnt_size) S_grow_counts(fd);
    const int count = ++ZN_zarnio_fd_refcnt[fd];
    ZarnIO_debug("refcnt_inc: fd %d refcnt=%d\n", fd, count);
    // A result of zero or less means that the count was already negative before this call.
    if (count <= 0) Zarn_croak("refcnt_inc: fd %d: %d <= 0\n", fd, count);
}

extern "C" int ZarnIOUnix_refcnt_dec(int fd) {
    if (fd < 0) Zarn_croak("refcnt_dec: fd %d < 0\n", fd);
    if (fd >= ZN_zarnio_fd_refcnt_size)
        Zarn_croak("refcnt_dec: fd %d >= refcnt_size %d\n", fd, ZN_zarnio_fd_refcnt_size);
    if (ZN_zarnio_fd_refcnt[fd] <= 0) Zarn_croak("refcnt_dec: fd %d: %d <= 0\n", fd, ZN_zarnio_fd_refcnt[fd]);
    // Returns the holders that remain; at 0 the caller was the last one and is responsible for
    // closing the descriptor.
    const int count = --ZN_zarnio_fd_refcnt[fd];
    ZarnIO_debug("refcnt_dec: fd %d refcnt=%d\n", fd, count);
    return count;
}

extern "C" int ZarnIO_teardown(void) {
    const int size = ZN_zarnio_fd_refcnt_size;
    if (size && ZN_zarnio_fd_refcnt) free(ZN_zarnio_fd_refcnt);
    // Null and size 0 are the starting state, so a later increment would allocate a new table,
    // while a decrement would die on the size check.
    ZN_zarnio_fd_refcnt = nullptr;
    ZN_zarnio_fd_refcnt_size = 0;
    return size;
}

// ================================================================ the unix layer

extern "C" int ZarnIOUnix_oflags(const char* mode) {
    if (*mode == 'I' || *mode == '#') ++mode;
    // mode[0] is tested first so that an empty mode isn't read past its NUL.
    const bool update = mode[0] && mode[1] == '+';
    int flags;
    switch (mode[0]) {
        case 'r': flags = update ? O_RDWR : O_RDONLY; break;
        case 'w': flags = O_CREAT | O_TRUNC | (update ? O_RDWR : O_WRONLY); break;
        case 'a': flags = O_CREAT | O_APPEND | (update ? O_RDWR : O_WRONLY); break;
        default: errno = EINVAL; return -1;
    }
    // The plus sign must directly follow the letter. "w+b" is used up completely and accepted,
    // while "rb+" leaves the plus over and fails with EINVAL.
    mode += update ? 2 : 1;
    if (*mode == 'b' || *mode == 't') ++mode;  // binary and text are the same here
    if (*mode) {
        errno = EINVAL;
        return -1;
    }
    return flags;
}

extern "C" void ZarnIOUnix_setfd(ZarnIO* f, int fd, int oflags) {
    ZarnIOUnix* u = zarnio_self<ZarnIOUnix>(f);
    u->fd = fd;
    u->oflags = oflags;
    // Counts the new descriptor without releasing the one the record held before, so a reopening
    // caller must close that first.
    ZarnIOUnix_refcnt_inc(fd);
}

extern "C" IV ZarnIOUnix_pushed(ZarnIO* f, const char* mode, SV* arg, const ZarnIO_layer_table* tab) {
    const IV code = ZarnIOBase_pushed(f, mode, arg, tab);
    ZarnIO* below = ZarnIONext(f);
    if (*below) {
        // Bytes pending below must reach the descriptor before this layer starts writing to it
        // directly.
        Zarn_ZarnIO_flush(below);
        const int fd = Zarn_ZarnIO_fileno(below);
        const int oflags = mode ? ZarnIOUnix_oflags(mode) : -1;
        if (fd < 0) {
            // Nothing below owns a descriptor: the record holds none.
            zarnio_self<ZarnIOUnix>(f)->fd = -1;
            zarnio_self<ZarnIOUnix>(f)->oflags = oflags;
            // Returns without the open flag, so ZarnIOUnix_close answers EBADF instead of passing
            // -1 to the count functions, which would die.
            return code;
        }
        // The layer below keeps its own share of the descriptor, and this one adds another.
        ZarnIOUnix_setfd(f, fd, oflags);
    }
    zarnio_flags(f) |= ZARNIO_F_LAYER_OPEN;
    return code;
}

extern "C" ZarnIO* ZarnIOUnix_open(const ZarnIO_layer_table* self, ZarnIO_list* layers, IV n, const char* mode,
                                   int fd, int imode, int perm, ZarnIO* f, int narg, SV** args) {
    // The old descriptor's share is given up here, before ZarnIOUnix_setfd overwrites the number
    // in the record.
    if (ZarnIOValid(f) && (zarnio_flags(f) & ZARNIO_F_LAYER_OPEN) && (*f)->tab && (*f)->tab->Close)
        (*f)->tab->Close(f);
    int oflags = -1;
    bool opened = false;
    if (narg > 0) {
        if (*mode == IoTYPE_NUMERIC) {
            ++mode;
            // A numeric open uses the caller's flags and permissions as they are; otherwise both
            // come from the mode letters and 0666, which the umask narrows.
            oflags = imode;
        } else {
            oflags = ZarnIOUnix_oflags(mode);
            perm = 0666;
        }
        // With a path given, a descriptor passed in is ignored, and a bad mode leaves -1 so that
        // the open fails below.
        fd = -1;
        if (oflags != -1) {
            STRLEN len;
            const char* path = SvPV(args[0], len);
            fd = open(path, oflags, perm);
            // Remembers that the descriptor was opened here. The failure paths close only such a
            // descriptor, as one passed in still belongs to the caller.
            opened = fd >= 0;
        }
    } else if (fd >= 0) {
        // A mode that can't be parsed doesn't stop an existing descriptor from being adopted, so
        // the EINVAL it would leave behind is undone.
        const int saved_errno = errno;
        oflags = ZarnIOUnix_oflags(mode);
        errno = saved_errno;
    }
    if (fd < 0) return nullptr;
    // Dropped so that the push and the test for 'a' below see the plain mode letter.
    if (*mode == IoTYPE_IMPLICIT) ++mode;
    if (!f) f = ZarnIO_allocate();
    if (!f) {
        if (opened) close(fd);
        return nullptr;
    }
    if (!*f) {
        if (!ZarnIO_push(f, self, mode, zarnio_arg_at(layers, n))) {
            if (opened) close(fd);
            return nullptr;
        }
    } else {
        // Reopened onto another file: the access bits follow the new mode,
        // and the old file's end or error no longer applies.
        ZarnIOBase_pushed(f, mode, nullptr, self);
        zarnio_flags(f) &= ~(ZARNIO_F_AT_EOF | ZARNIO_F_IN_ERROR);
    }
    ZarnIOUnix_setfd(f, fd, oflags);
    zarnio_flags(f) |= ZARNIO_F_LAYER_OPEN;
    // O_APPEND moves the position only when writing, so this makes a tell before the first write
    // report the end. The result is ignored, and a pipe still opens.
    if (*mode == 'a') ZarnIOUnix_seek(f, 0, SEEK_END);
    return f;
}

extern "C" int ZarnIOUnix_fileno(ZarnIO* f) { return zarnio_self<ZarnIOUnix>(f)->fd; }

extern "C" ZarnIO* ZarnIOUnix_dup(ZarnIO* f, ZarnIO* o, void* param, int flags) {
    const ZarnIOUnix* old = zarnio_self<ZarnIOUnix>(o);
    int fd = old->fd;
    // With the flag the copy gets a new descriptor; without it both streams share one number, and
    // the count taken below keeps it open until both are closed.
    if (flags & ZARNIO_DUP_FD) fd = dup(fd);
    if (fd < 0) return nullptr;
    ZarnIO* copy = ZarnIOBase_dup(f, o, param, flags);
    if (!copy) {
        if (flags & ZARNIO_DUP_FD) close(fd);
        return nullptr;
    }
    ZarnIOUnix_setfd(copy, fd, old->oflags);
    return copy;
}

extern "C" SSize_t ZarnIOUnix_read(ZarnIO* f, void* vbuf, Size_t count) {
    constexpr U32 stop = ZARNIO_F_AT_EOF | ZARNIO_F_IN_ERROR;
    // End of file and errors are sticky: once either bit is set, reads return 0 without a system
    // call. A seek clears the first, a reopen both.
    if (!(zarnio_flags(f) & ZARNIO_F_READABLE) || (zarnio_flags(f) & stop)) return 0;
    for (;;) {
        const ssize_t got = read(zarnio_self<ZarnIOUnix>(f)->fd, vbuf, count);
        if (got < 0 && errno == EINTR) {
            zarnio_after_eintr();
            // A handler may have closed the stream.
            if (!ZarnIOValid(f)) {
                errno = EBADF;
                return -1;
            }
            continue;
        }
        if (got < 0) {
            // EAGAIN only means that no data is ready yet, so the error bit stays clear and a
            // later read can try again.
            if (errno != EAGAIN) zarnio_flags(f) |= ZARNIO_F_IN_ERROR;
        } else if (got == 0 && count != 0) {
            // Zero bytes mean end of file only if some were asked for. errno is cleared so that an
            // old error isn't taken for the cause.
            zarnio_flags(f) |= ZARNIO_F_AT_EOF;
            errno = 0;
        }
        return got;
    }
}

extern "C" SSize_t ZarnIOUnix_write(ZarnIO* f, const void* vbuf, Size_t count) {
    for (;;) {
        const ssize_t put = write(zarnio_self<ZarnIOUnix>(f)->fd, vbuf, count);
        if (put < 0 && errno == EINTR) {
            zarnio_after_eintr();
            if (!ZarnIOValid(f)) {
                errno = EBADF;
                return -1;
            }
            continue;
        }
        if (put < 0 && errno != EAGAIN) zarnio_flags(f) |= ZARNIO_F_IN_ERROR;
        // A short write is returned as it is, so the caller has to send the rest.
        return put;
    }
}

extern "C" IV ZarnIOUnix_seek(ZarnIO* f, Off_t offset, int whence) {
    if (zarnio_flags(f) & ZARNIO_F_NOT_REGULAR) {
        errno = ESPIPE;
        return -1;
    }
    if (lseek(zarnio_self<ZarnIOUnix>(f)->fd, offset, whence) == -1) return -1;
    // Without this, reads after seeking back from the end would keep returning 0.
    zarnio_flags(f) &= ~ZARNIO_F_AT_EOF;
    return 0;
}

extern "C" Off_t ZarnIOUnix_tell(ZarnIO* f) { return lseek(zarnio_self<ZarnIOUnix>(f)->fd, 0, SEEK_CUR); }

extern "C" IV ZarnIOUnix_close(ZarnIO* f) {
    if (!(zarnio_flags(f) & ZARNIO_F_LAYER_OPEN)) {
        errno = EBADF;
        return -1;
    }
    const int fd = zarnio_self<ZarnIOUnix>(f)->fd;
    // Other holders remain, so the descriptor stays open and only this layer is marked closed.
    if (ZarnIOUnix_refcnt_dec(fd) > 0) {
        zarnio_flags(f) &= ~ZARNIO_F_LAYER_OPEN;
        return 0;
    }
    // The descriptor is released even when close(2) reports EINTR, so it is
    // never closed a second time (that could hit a descriptor a signal
    // handler has opened meanwhile).
    if (close(fd) != 0 && errno != EINTR) return -1;
    zarnio_flags(f) &= ~ZARNIO_F_LAYER_OPEN;
    // Handlers run after the flag is cleared, so one that closes this stream again gets EBADF
    // instead of lowering the count twice.
    zarnio_after_eintr();
    return 0;
}

extern "C" {
// The entries are positional, so the null ones must keep their places. This layer has no buffer,
// which is why flushing succeeds without work and the five buffer calls are null.
constinit const ZarnIO_layer_table ZarnIO_unix = {
    sizeof(ZarnIO_layer_table),
    "unix",
    sizeof(ZarnIOUnix),
    ZARNIO_KIND_RAW_OK,
    ZarnIOUnix_pushed,
    ZarnIOBase_popped,
    ZarnIOUnix_open,
    ZarnIOBase_binmode,
    nullptr,  // Getarg
    ZarnIOUnix_fileno,
    ZarnIOUnix_dup,
    ZarnIOUnix_read,
    ZarnIOBase_unread,
    ZarnIOUnix_write,
    ZarnIOUnix_seek,
    ZarnIOUnix_tell,
    ZarnIOUnix_close,
    ZarnIOBase_noop_ok,    // Flush
    ZarnIOBase_noop_fail,  // Fill
    ZarnIOBase_eof,
    ZarnIOBase_error,
    ZarnIOBase_clearerr,
    ZarnIOBase_setlinebuf,
    nullptr,  // Get_base
    nullptr,  // Get_bufsiz
    nullptr,  // Get_ptr
    nullptr,  // Get_cnt
    nullptr,  // Set_ptrcnt
};
}

// ================================================================ clean-up

extern "C" void ZarnIO_cleanup(void) {
    ZarnIO_debug("Cleanup layers\n");
    // An extra share keeps descriptors 0 to 2 open while the streams are closed. With one stream
    // on descriptor 1 the count goes from 1 to 2, its close brings it to 1, and the loop below
    // ends at 0 without calling close.
    for (int fd = 0; fd <= 2; ++fd) ZarnIOUnix_refcnt_inc(fd);
    ZarnIO_cleantable(&ZN_zarnio);
    for (int fd = 0; fd <= 2; ++fd) ZarnIOUnix_refcnt_dec(fd);
    // The lists go last, after the streams that were built from their tables. Resetting the
    // pointers lets ZarnIO_default_layers build both again if it is called later.
    ZarnIO_list_free(ZN_known_layers);
    ZN_known_layers = nullptr;
    ZarnIO_list_free(ZN_def_layerlist);
    ZN_def_layerlist = nullptr;
}
