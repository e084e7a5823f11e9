// The stdio-style stream API: the standard streams, opening by path or
// descriptor, byte and string output, formatted output, anonymous
// temporary files and saved positions.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interp/interp.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/sv_format.h"
#include "base/util.h"
#include "io/zarnio_internal.h"

// ================================================================ standard streams

extern "C" void ZarnIO_stdstreams(void) {
    // A non-null table means the streams were set up earlier, so repeated calls do nothing.
    if (ZN_zarnio) return;
    ZarnIO_allocate();  // the first chunk; its slot 1 stays free for standard input
    ZarnIO_fdopen(0, "Ir");
    ZarnIO_fdopen(1, "Iw");
    ZarnIO_fdopen(2, "Iw");
}

namespace {

ZarnIO* S_std_slot(int n) {
    if (!ZN_zarnio) ZarnIO_stdstreams();
    // The cell's address is itself the handle and is returned even when the cell is empty, so a
    // non-null result can still fail ZarnIOValid.
    return &ZN_zarnio[n];
}

}  // namespace

// The index is the descriptor plus one, because cell 0 of a chunk links to the next chunk.
extern "C" ZarnIO* Zarn_ZarnIO_stdin(void) { return S_std_slot(1); }
extern "C" ZarnIO* Zarn_ZarnIO_stdout(void) { return S_std_slot(2); }
extern "C" ZarnIO* Zarn_ZarnIO_stderr(void) { return S_std_slot(3); }

// ================================================================ opening

extern "C" ZarnIO* ZarnIO_fdopen(int fd, const char* mode) {
    return ZarnIO_openn(nullptr, mode, fd, 0, 0, nullptr, 0, nullptr);
}

extern "C" ZarnIO* ZarnIO_open(const char* path, const char* mode) {
    // The path travels as a mortal scalar, so neither success nor failure needs a release here.
    SV* name = Zarn_sv_2mortal(Zarn_newSVpv(path, 0));
    // Descriptor -1 says that nothing is open yet; the single argument names the file.
    return ZarnIO_openn(nullptr, mode, -1, 0, 0, nullptr, 1, &name);
}

extern "C" ZarnIO* ZarnIO_reopen(const char* path, const char* mode, ZarnIO* f) {
    SV* name = Zarn_sv_2mortal(Zarn_newSVpv(path, 0));
    // Passing f instead of null asks for a reopen in place, so the caller's handle stays the same.
    return ZarnIO_openn(nullptr, mode, -1, 0, 0, f, 1, &name);
}

// Creates an unnamed file from a template; the descriptor or -1.
namespace {

int S_make_temp(std::string& name, const char* dir) {
    name = dir;
    name += "/ZarnIO_XXXXXX";
    // mkstemp overwrites the six X characters in place, so name must be writable and afterwards
    // holds the real path that the caller unlinks.
    return mkstemp(name.data());
}

}  // namespace

extern "C" ZarnIO* ZarnIO_tmpfile(void) {
    std::string name;
    int fd = -1;
    // With tainting on, the environment is ignored and the file goes straight to /tmp.
    const char* tmpdir = ZN_tainting ? nullptr : getenv("TMPDIR");
    if (tmpdir && *tmpdir) fd = S_make_temp(name, tmpdir);
    // Also the fallback when TMPDIR is set but no file could be created there.
    if (fd < 0) fd = S_make_temp(name, "/tmp");
    if (fd < 0) return nullptr;
    ZarnIO* f = ZarnIO_fdopen(fd, "w+");
    if (f)
        zarnio_flags(f) |= ZARNIO_F_TEMPORARY;
    else
        close(fd);
    // The name is removed whether or not the stream opened. On Unix an open file outlives its name
    // until the last descriptor closes.
    unlink(name.c_str());
    return f;
}

extern "C" char* ZarnIO_getname(ZarnIO*, char*) { Zarn_croak("Don't know how to get file name"); }

// ================================================================ bytes and strings

extern "C" int ZarnIO_getc(ZarnIO* f) {
    U8 byte;
    // The byte is unsigned, so 0xFF returns 255 and stays distinct from -1, which covers both end
    // of file and error.
    return Zarn_ZarnIO_read(f, &byte, 1) == 1 ? byte : -1;
}

extern "C" int ZarnIO_ungetc(ZarnIO* f, int ch) {
    // Refuses the end marker of ZarnIO_getc, which would otherwise be pushed back as byte 0xFF.
    if (ch == -1) return -1;
    const U8 byte = static_cast<U8>(ch);
    return Zarn_ZarnIO_unread(f, &byte, 1) == 1 ? ch : -1;
}

extern "C" int ZarnIO_putc(ZarnIO* f, int ch) {
    const U8 byte = static_cast<U8>(ch);
    // Returns the number of bytes written, 1 on success, not the character as C putc does.
    return static_cast<int>(Zarn_ZarnIO_write(f, &byte, 1));
}

extern "C" int ZarnIO_puts(ZarnIO* f, const char* s) {
    return static_cast<int>(Zarn_ZarnIO_write(f, s, strlen(s)));
}

extern "C" void ZarnIO_rewind(ZarnIO* f) {
    Zarn_ZarnIO_seek(f, 0, SEEK_SET);
    Zarn_ZarnIO_clearerr(f);
}

// ================================================================ formatted output

extern "C" int ZarnIO_vprintf(ZarnIO* f, const char* fmt, va_list ap) {
    va_list args;
    // The formatter gets a pointer to a copy, which leaves the caller's ap unmoved. A va_list
    // parameter may have decayed to a pointer, so its own address could have the wrong type.
    va_copy(args, ap);
    SV* sv = Zarn_vnewSVpvf(fmt, &args);
    va_end(args);
    // Written by length, so zero bytes in the formatted text are kept.
    const SSize_t wrote = Zarn_ZarnIO_write(f, SvPVX(sv), SvCUR(sv));
    SvREFCNT_dec(sv);
    return static_cast<int>(wrote);
}

extern "C" int ZarnIO_printf(ZarnIO* f, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int wrote = ZarnIO_vprintf(f, fmt, ap);
    va_end(ap);
    return wrote;
}

extern "C" int ZarnIO_stdoutf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int wrote = ZarnIO_vprintf(Zarn_ZarnIO_stdout(), fmt, ap);
    va_end(ap);
    return wrote;
}

extern "C" int ZarnIO_vsprintf(char* s, int n, const char* fmt, va_list ap) {
    // A negative size would turn into a huge one in the cast to size_t.
    if (n < 0) n = 0;
    va_list args;
    va_copy(args, ap);
    const int len = vsnprintf(s, static_cast<size_t>(n), fmt, args);
    va_end(args);
    // vsnprintf returns the length needed without the terminator: with n = 8, a length of 7 fits
    // and 8 was cut short, which croaks. With n = 0 nothing is stored and the length is just
    // returned.
    if (len < 0 || (n > 0 && len >= n)) Zarn_croak("panic: my_vsnprintf overflow in ZarnIO_vsprintf\n");
    return len;
}

extern "C" int ZarnIO_sprintf(char* s, int n, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int len = ZarnIO_vsprintf(s, n, fmt, ap);
    va_end(ap);
    return len;
}

// ================================================================ positions

// A saved position is the 64-bit offset's bytes in this machine's order.
extern "C" int ZarnIO_getpos(ZarnIO* f, SV* pos) {
    const Off_t at = Zarn_ZarnIO_tell(f);
    char bytes[sizeof at];
    memcpy(bytes, &at, sizeof at);
    // Stored even when the tell failed; only the return value reports that.
    Zarn_sv_setpvn(pos, bytes, sizeof bytes);
    return at == -1 ? -1 : 0;
}

extern "C" int ZarnIO_setpos(ZarnIO* f, SV* pos) {
    if (pos && f && SvOK(pos)) {
        STRLEN len;
        const char* bytes = SvPV(pos, len);
        Off_t at;
        // Only a string of exactly the saved size is accepted. The copy avoids reading an offset
        // from a possibly unaligned address.
        if (len == sizeof at) {
            memcpy(&at, bytes, sizeof at);
            return Zarn_ZarnIO_seek(f, at, SEEK_SET);
        }
    }
    errno = EINVAL;
    return -1;
}
