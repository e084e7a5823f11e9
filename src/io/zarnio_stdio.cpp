// The stdio layer: a stream over a FILE of the C library, and the
// functions that lend a stream to native code as a FILE or adopt a FILE.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "value/sv_conv.h"
#include "base/util.h"
#include "io/zarnio_internal.h"

namespace {

inline ZarnIOStdio* S_rec(ZarnIO* f) { return zarnio_self<ZarnIOStdio>(f); }
inline FILE* S_file(ZarnIO* f) { return S_rec(f)->stdio; }

// The mode letters a stdio call understands: without the "I" of the
// standard streams or the "#" of numeric opens.
const char* S_plain(const char* mode) {
    return mode && (*mode == 'I' || *mode == '#') ? mode + 1 : mode;
}

}  // namespace

extern "C" char* ZarnIOStdio_mode(const char* mode, char* tmode) {
    size_t n = 0;
    if (mode)
        while (n < 7 && mode[n]) {
            tmode[n] = mode[n];
            ++n;
        }
    tmode[n] = '\0';
    return tmode;
}

extern "C" int ZarnIOStdio_invalidate_fileno(FILE*) { return 0; }

extern "C" int zarnsio_binmode(FILE*, int, int) { return 1; }

namespace {

void S_count_file(FILE* fp) {
    const int fd = fileno(fp);
    if (fd >= 0) ZarnIOUnix_refcnt_inc(fd);
}

// A stdio operation on a record that lost its FILE.
bool S_no_file(ZarnIO* f) {
    if (S_file(f)) return false;
    errno = EBADF;
    return true;
}

}  // namespace

extern "C" IV ZarnIOStdio_pushed(ZarnIO* f, const char* mode, SV* arg, const ZarnIO_layer_table* tab) {
    ZarnIO* below = ZarnIONext(f);
    if (*below) {
        if ((*below)->tab == &ZarnIO_stdio) {
            ZarnIO_pop(f);  // no two stdio layers on top of each other
            return 0;
        }
        const int fd = Zarn_ZarnIO_fileno(below);
        char tmode[8];
        if (mode)
            ZarnIOStdio_mode(S_plain(mode), tmode);
        else
            ZarnIO_modestr(below, tmode);
        FILE* fp = fd >= 0 ? fdopen(fd, tmode) : nullptr;
        if (!fp) return -1;
        S_rec(f)->stdio = fp;
        Zarn_ZarnIO_flush(below);
    }
    return ZarnIOBase_pushed(f, mode, arg, tab);
}

// Pushes the stdio layer into f (a new slot when f is null) and gives it fp.
namespace {

ZarnIO* S_push_file(ZarnIO* f, const ZarnIO_layer_table* self, const char* mode, SV* arg, FILE* fp) {
    if (!f) f = ZarnIO_allocate();
    if (!f || !ZarnIO_push(f, self, mode, arg)) return nullptr;
    S_rec(f)->stdio = fp;
    S_count_file(fp);
    return f;
}

}  // namespace

extern "C" ZarnIO* ZarnIOStdio_open(const ZarnIO_layer_table* self, ZarnIO_list* layers, IV n, const char* mode,
                                    int fd, int imode, int perm, ZarnIO* f, int narg, SV** args) {
    char tmode[8];
    SV* arg = zarnio_arg_at(layers, n);
    if (ZarnIOValid(f) && (*f)->tab == &ZarnIO_stdio) {
        if (narg < 1) {
            errno = EINVAL;
            return nullptr;
        }
        FILE* old = S_file(f);
        if (old) {
            const int ofd = fileno(old);
            if (ofd >= 0) ZarnIOUnix_refcnt_dec(ofd);
        }
        STRLEN len;
        const char* path = SvPV(args[0], len);
        FILE* fp = old ? freopen(path, ZarnIOStdio_mode(S_plain(mode), tmode), old) : nullptr;
        // A failed freopen has closed the old FILE.
        S_rec(f)->stdio = fp;
        if (!fp) return nullptr;
        S_count_file(fp);
        return f;
    }
    bool opened = false;
    if (narg > 0) {
        STRLEN len;
        const char* path = SvPV(args[0], len);
        if (*mode == '#') {
            ++mode;
            fd = open(path, imode, perm);
            opened = fd >= 0;
        } else {
            FILE* fp = fopen(path, ZarnIOStdio_mode(mode, tmode));
            if (!fp) return nullptr;
            ZarnIO* s = S_push_file(f, self, tmode, arg, fp);
            if (!s) fclose(fp);
            return s;
        }
    }
    if (fd < 0) return nullptr;
    FILE* fp = nullptr;
    if (*mode == 'I') {
        ++mode;
        fp = fd == 0 ? stdin : fd == 1 ? stdout : fd == 2 ? stderr : nullptr;
    } else {
        fp = fdopen(fd, ZarnIOStdio_mode(mode, tmode));
    }
    if (!fp) {
        if (opened) close(fd);
        return nullptr;
    }
    ZarnIO* s = S_push_file(f, self, mode, arg, fp);
    if (!s && opened) fclose(fp);
    return s;
}

extern "C" int ZarnIOStdio_fileno(ZarnIO* f) {
    if (S_no_file(f)) return -1;
    return fileno(S_file(f));
}

extern "C" ZarnIO* ZarnIOStdio_dup(ZarnIO* f, ZarnIO* o, void* param, int flags) {
    ZarnIO* copy = ZarnIOBase_dup(f, o, param, flags);
    if (!copy || S_file(copy)) return copy;
    FILE* ofp = S_file(o);
    int fd = ofp ? fileno(ofp) : -1;
    bool duped = false;
    if (fd >= 0 && (flags & ZARNIO_DUP_FD)) {
        const int d = dup(fd);
        if (d >= 0) {
            fd = d;
            duped = true;
        }
    }
    char mode[8];
    FILE* fp = fd >= 0 ? fdopen(fd, ZarnIO_modestr(o, mode)) : nullptr;
    if (!fp) {
        if (duped) close(fd);
        return nullptr;
    }
    S_rec(copy)->stdio = fp;
    S_count_file(fp);
    return copy;
}

// Runs pending signal handlers after an interrupted call and clears the
// FILE's sticky error so that the retry sees a true end of file.
namespace {

void S_after_eintr(FILE* fp) {
    clearerr(fp);
    zarnio_after_eintr();
    errno = 0;
}

}  // namespace

extern "C" SSize_t ZarnIOStdio_read(ZarnIO* f, void* vbuf, Size_t count) {
    for (;;) {
        if (!ZarnIOValid(f) || S_no_file(f)) return -1;
        FILE* fp = S_file(f);
        SSize_t got;
        if (count == 1) {
            const int ch = fgetc(fp);
            got = ch == EOF ? 0 : 1;
            if (ch != EOF) *static_cast<U8*>(vbuf) = static_cast<U8>(ch);
        } else {
            got = static_cast<SSize_t>(fread(vbuf, 1, count, fp));
        }
        if (got == 0 && ferror(fp)) got = -1;
        if (got == -1 && errno == EINTR) {
            S_after_eintr(fp);
            continue;
        }
        return got;
    }
}

extern "C" SSize_t ZarnIOStdio_unread(ZarnIO* f, const void* vbuf, Size_t count) {
    if (count == 0) return 0;
    return ZarnIOBase_unread(f, vbuf, count);
}

extern "C" SSize_t ZarnIOStdio_write(ZarnIO* f, const void* vbuf, Size_t count) {
    const U8* data = static_cast<const U8*>(vbuf);
    Size_t done = 0;
    for (;;) {
        if (!ZarnIOValid(f) || S_no_file(f)) return done ? static_cast<SSize_t>(done) : -1;
        FILE* fp = S_file(f);
        done += fwrite(data + done, 1, count - done, fp);
        if (done < count && ferror(fp) && errno == EINTR) {
            S_after_eintr(fp);
            continue;
        }
        return static_cast<SSize_t>(done);
    }
}

extern "C" IV ZarnIOStdio_seek(ZarnIO* f, Off_t offset, int whence) {
    if (S_no_file(f)) return -1;
    return fseeko(S_file(f), offset, whence);
}

extern "C" Off_t ZarnIOStdio_tell(ZarnIO* f) {
    if (S_no_file(f)) return -1;
    return ftello(S_file(f));
}

extern "C" IV ZarnIOStdio_flush(ZarnIO* f) {
    if (S_no_file(f)) return -1;
    return (zarnio_flags(f) & ZARNIO_F_WRITABLE) ? fflush(S_file(f)) : 0;
}

extern "C" IV ZarnIOStdio_fill(ZarnIO* f) {
    if (S_no_file(f)) return -1;
    FILE* fp = S_file(f);
    if ((zarnio_flags(f) & ZARNIO_F_WRITABLE) && fflush(fp) != 0) return -1;
    for (;;) {
        const int ch = fgetc(fp);
        if (ch == EOF) {
            if (ferror(fp) && errno == EINTR) {
                S_after_eintr(fp);
                if (!ZarnIOValid(f) || S_no_file(f)) return -1;
                fp = S_file(f);
                continue;
            }
            return -1;
        }
        return ungetc(ch, fp) == ch ? 0 : -1;
    }
}

extern "C" IV ZarnIOStdio_eof(ZarnIO* f) { return S_no_file(f) ? 1 : feof(S_file(f)); }
extern "C" IV ZarnIOStdio_error(ZarnIO* f) { return S_no_file(f) ? 1 : ferror(S_file(f)); }

extern "C" void ZarnIOStdio_clearerr(ZarnIO* f) {
    if (!S_no_file(f)) clearerr(S_file(f));
}

extern "C" void ZarnIOStdio_setlinebuf(ZarnIO* f) {
    if (!S_no_file(f)) setlinebuf(S_file(f));
}

extern "C" IV ZarnIOStdio_close(ZarnIO* f) {
    FILE* fp = S_file(f);
    if (!fp) {
        errno = EBADF;
        return -1;
    }
    const int fd = fileno(fp);
    IV code;
    if (fd != -1 && ZarnIOUnix_refcnt_dec(fd) > 0) {
        if (fp == stdin) return 0;
        if (fp == stdout || fp == stderr) return fflush(fp);
        // Other holders keep the descriptor: close the FILE with a copy of
        // the descriptor set aside, then put it back.
        fflush(fp);
        const int aside = dup(fd);
        if (aside < 0) return -1;  // closing now would take the descriptor from the others
        code = fclose(fp);
        dup2(aside, fd);
        close(aside);
    } else {
        code = fclose(fp);
    }
    S_rec(f)->stdio = nullptr;
    zarnio_flags(f) &= ~(ZARNIO_F_READABLE | ZARNIO_F_WRITABLE | ZARNIO_F_LAYER_OPEN);
    // A FILE lent on top of other layers closes them as well.
    if (*ZarnIONext(f) && ZarnIO__close(ZarnIONext(f)) != 0) code = -1;
    return code;
}

// ================================================================ FILE exchange

extern "C" ZarnIO* ZarnIO_importFILE(FILE* stdio, const char* mode) {
    if (!stdio) return nullptr;
    if (!mode || !*mode) {
        // Find the access the descriptor allows by trying it on a copy.
        const int probe_fd = dup(fileno(stdio));
        FILE* probe = nullptr;
        for (const char* m : {"r+", "w", "r"}) {
            probe = probe_fd >= 0 ? fdopen(probe_fd, m) : nullptr;
            if (probe) {
                mode = m;
                break;
            }
        }
        if (!probe) {
            if (probe_fd >= 0) close(probe_fd);
            return nullptr;
        }
        fclose(probe);
    }
    return S_push_file(nullptr, &ZarnIO_stdio, mode, nullptr, stdio);
}

extern "C" FILE* ZarnIO_exportFILE(ZarnIO* f, const char* mode) {
    if (!ZarnIOValid(f)) return nullptr;
    char buf[8];
    Zarn_ZarnIO_flush(f);
    if (!mode || !*mode) mode = ZarnIO_modestr(f, buf);
    FILE* fp = fdopen(Zarn_ZarnIO_fileno(f), mode);
    if (!fp) return nullptr;
    ZarnIOl* old = *f;
    *f = nullptr;
    if (ZarnIO_push(f, &ZarnIO_stdio, mode, nullptr)) {
        S_rec(f)->stdio = fp;
        S_count_file(fp);
        (*f)->next = old;
    } else {
        *f = old;
    }
    return fp;
}

extern "C" FILE* ZarnIO_findFILE(ZarnIO* f) {
    for (ZarnIOl* l = ZarnIOValid(f) ? *f : nullptr; l; l = l->next)
        if (l->tab == &ZarnIO_stdio) return reinterpret_cast<ZarnIOStdio*>(l)->stdio;
    // The stdio layer pushed here holds the descriptor like any other, so
    // ZarnIO_releaseFILE (or closing the stream) balances the count.
    return ZarnIO_exportFILE(f, nullptr);
}

extern "C" void ZarnIO_releaseFILE(ZarnIO* f, FILE* stdio) {
    for (ZarnIO* cell = f; ZarnIOValid(cell); cell = ZarnIONext(cell)) {
        if ((*cell)->tab != &ZarnIO_stdio || S_file(cell) != stdio) continue;
        const int fd = fileno(stdio);
        if (fd >= 0) ZarnIOUnix_refcnt_dec(fd);
        fflush(stdio);  // what was written through the FILE comes before later writes
        S_rec(cell)->stdio = nullptr;
        ZarnIO_pop(cell);
        return;
    }
}

extern "C" {
constinit const ZarnIO_layer_table ZarnIO_stdio = {
    sizeof(ZarnIO_layer_table),
    "stdio",
    sizeof(ZarnIOStdio),
    ZARNIO_KIND_BUFFERED | ZARNIO_KIND_RAW_OK,
    ZarnIOStdio_pushed,
    ZarnIOBase_popped,
    ZarnIOStdio_open,
    ZarnIOBase_binmode,
    nullptr,  // Getarg
    ZarnIOStdio_fileno,
    ZarnIOStdio_dup,
    ZarnIOStdio_read,
    ZarnIOStdio_unread,
    ZarnIOStdio_write,
    ZarnIOStdio_seek,
    ZarnIOStdio_tell,
    ZarnIOStdio_close,
    ZarnIOStdio_flush,
    ZarnIOStdio_fill,
    ZarnIOStdio_eof,
    ZarnIOStdio_error,
    ZarnIOStdio_clearerr,
    ZarnIOStdio_setlinebuf,
    nullptr,  // Get_base
    nullptr,  // Get_bufsiz
    nullptr,  // Get_ptr
    nullptr,  // Get_cnt
    nullptr,  // Set_ptrcnt
};
}
