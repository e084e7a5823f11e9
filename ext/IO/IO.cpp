// IO: the small handle operations behind the script classes IO::Handle,
// IO::Seekable, IO::File, IO::Poll and IO::Socket, and their constants.
// Each works on the input or the output stream of the handle's I/O object.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "zarn.h"
#include "xsub.h"

namespace {

constexpr char MODULE_FILE[] = "IO.cpp";
constexpr char MODULE_VERSION[] = "1.25_02";
constexpr char PACKAGE[] = "IO";

#ifndef POLLNORM
constexpr int POLLNORM = POLLRDNORM;  // the name this platform spells POLLRDNORM
#endif

ZarnIO* input_stream(SV* handle) { return IoIFP(Zarn_sv_2io(handle)); }
ZarnIO* output_stream(SV* handle) { return IoOFP(Zarn_sv_2io(handle)); }

// A system call's result: -1 is undef, 0 is "0 but true", else the number.
SV* system_result(int result) {
    if (result == -1) return &ZN_sv_undef;
    if (result == 0) return Zarn_sv_2mortal(Zarn_newSVpvn("0 but true", 10));
    return Zarn_sv_2mortal(Zarn_newSViv(result));
}

SV* mortal_iv(IV value) { return Zarn_sv_2mortal(Zarn_newSViv(value)); }

// A number as a C int, the out-of-range ones at the nearest end.
int clamp_to_int(IV value) {
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// The previous blocking state of the stream's descriptor (1 blocking, 0 not)
// after setting it: block 0 non-blocking, above 0 blocking, below 0 unchanged.
// -1 on failure.
int io_blocking(ZarnIO* stream, int block) {
    if (!stream) {
        errno = EBADF;
        return -1;
    }
    const int fd = Zarn_ZarnIO_fileno(stream);
    const int old = fcntl(fd, F_GETFL, 0);
    if (old < 0) return -1;
    const int result = (old & (O_NONBLOCK | O_NDELAY)) == 0 ? 1 : 0;
    int wanted = old;
    if (block == 0) wanted = (old & ~O_NDELAY) | O_NONBLOCK;
    else if (block > 0) wanted = old & ~(O_NDELAY | O_NONBLOCK);
    if (wanted != old && fcntl(fd, F_SETFL, wanted) < 0) return -1;
    return result;
}

// getpos(handle): the stream position as an 8-byte string, or undef.
void XS_IO__Seekable_getpos(CV*) {
    const XsArgs args = xs_begin();
    ZarnIO* fp = input_stream(args[0]);
    SV* result = &ZN_sv_undef;
    if (!fp) {
        errno = EINVAL;
    } else {
        SV* pos = Zarn_sv_newmortal();
        if (ZarnIO_getpos(fp, pos) == 0) result = pos;
    }
    xs_return_one(args, result);
}

// setpos(handle, pos): back to a position getpos made.
void XS_IO__Seekable_setpos(CV*) {
    const XsArgs args = xs_begin();
    ZarnIO* fp = input_stream(args[0]);
    SV* result = &ZN_sv_undef;
    if (!fp) errno = EINVAL;
    else result = system_result(ZarnIO_setpos(fp, args[1]));
    xs_return_one(args, result);
}

// Holds a reference to a glob while it is being built.
struct GlobHold {
    GV* gv;
    ~GlobHold() { SvREFCNT_dec(gv); }
};

// new_tmpfile(packname = "IO::File"): an object on an anonymous temporary
// file whose name is already removed, through a glob no symbol table names.
void XS_IO__File_new_tmpfile(CV*) {
    const XsArgs args = xs_begin();
    STRLEN len = 0;
    const char* packname = args.items > 0 ? SvPV(args[0], len) : "IO::File";
    SV* result = &ZN_sv_undef;
    ZarnIO* fp = ZarnIO_tmpfile();
    GV* gv = fp ? Zarn_newGVgen(packname) : nullptr;
    if (gv) {
        GlobHold hold{reinterpret_cast<GV*>(SvREFCNT_inc(gv))};
        Zarn_hv_delete(GvSTASH(gv), GvNAME(gv), GvNAMELEN(gv), G_DISCARD);
        if (Zarn_do_openn(gv, "+>&", 3, 0, 0, 0, fp, nullptr, 0)) {
            result = Zarn_sv_2mortal(Zarn_newRV(reinterpret_cast<SV*>(gv)));
            Zarn_sv_bless(result, Zarn_gv_stashpv(packname, GV_ADD));
            fp = nullptr;
        }
    }
    if (fp) Zarn_ZarnIO_close(fp);
    xs_return_one(args, result);
}

// _poll(timeout, fd, mask, ...): waits for the descriptors; writes each
// descriptor and its returned events back into the arguments.
void XS_IO__Poll__poll(CV*) {
    const XsArgs args = xs_begin();
    const int timeout = clamp_to_int(SvIV(args[0]));
    const I32 pairs = (args.items - 1) / 2;
    std::vector<pollfd> fds(static_cast<size_t>(pairs));
    for (I32 i = 0; i < pairs; ++i) {
        fds[i].fd = clamp_to_int(SvIV(args[1 + 2 * i]));
        fds[i].events = static_cast<short>(SvIV(args[2 + 2 * i]));
        fds[i].revents = 0;
    }
    const int ready = poll(fds.data(), static_cast<nfds_t>(pairs), timeout);
    if (ready >= 0) {
        for (I32 i = 0; i < pairs; ++i) {
            Zarn_sv_setiv_mg(args[1 + 2 * i], fds[i].fd);
            Zarn_sv_setiv_mg(args[2 + 2 * i], static_cast<unsigned short>(fds[i].revents));
        }
    }
    xs_return_one(args, mortal_iv(ready));
}

// blocking(handle, blk = -1): the previous state, after setting it when blk
// is given; undef on failure.
void XS_IO__Handle_blocking(CV*) {
    const XsArgs args = xs_begin();
    ZarnIO* fp = input_stream(args[0]);
    const int block = args.items < 2 ? -1 : (Zarn_sv_true(args[1]) ? 1 : 0);
    const int previous = io_blocking(fp, block);
    xs_return_one(args, previous < 0 ? &ZN_sv_undef : mortal_iv(previous));
}

// Whether the stream was opened for reading.
bool readable(ZarnIO* fp) {
    const ZarnIOl* top = ZarnIOBase(fp);
    return top && (top->flags & ZARNIO_F_READABLE);
}

// ungetc(handle, c): pushes the byte back; c, or -1.  A stream not open for
// reading takes nothing back: its buffer would turn into stale read data
// that later writes mix with.
void XS_IO__Handle_ungetc(CV*) {
    const XsArgs args = xs_begin();
    ZarnIO* fp = input_stream(args[0]);
    const int c = static_cast<int>(SvIV(args[1]));
    int result = -1;
    if (!fp) errno = EINVAL;
    else if (!readable(fp)) errno = EBADF;
    else result = ZarnIO_ungetc(fp, c);
    xs_return_one(args, mortal_iv(result));
}

// error(handle): the stream's error indicator.
void XS_IO__Handle_error(CV*) {
    const XsArgs args = xs_begin();
    ZarnIO* fp = input_stream(args[0]);
    int result = -1;
    if (!fp) errno = EINVAL;
    else result = Zarn_ZarnIO_error(fp);
    xs_return_one(args, mortal_iv(result));
}

// clearerr(handle): clears the error and end-of-file indicators.
void XS_IO__Handle_clearerr(CV*) {
    const XsArgs args = xs_begin();
    ZarnIO* fp = input_stream(args[0]);
    int result = -1;
    if (!fp) {
        errno = EINVAL;
    } else {
        Zarn_ZarnIO_clearerr(fp);
        result = 0;
    }
    xs_return_one(args, mortal_iv(result));
}

// untaint(handle): data read from the handle from now on is not tainted.
void XS_IO__Handle_untaint(CV*) {
    const XsArgs args = xs_begin();
    IO* io = Zarn_sv_2io(args[0]);
    int result = -1;
    if (!io) {
        errno = EINVAL;
    } else {
        IoFLAGS(io) |= IOf_UNTAINT;
        result = 0;
    }
    xs_return_one(args, mortal_iv(result));
}

// flush(handle): writes out the output stream's buffer.
void XS_IO__Handle_flush(CV*) {
    const XsArgs args = xs_begin();
    ZarnIO* fp = output_stream(args[0]);
    SV* result = &ZN_sv_undef;
    if (!fp) errno = EINVAL;
    else result = system_result(Zarn_ZarnIO_flush(fp));
    xs_return_one(args, result);
}

// sync(handle): fsync of the output stream's descriptor.
void XS_IO__Handle_sync(CV*) {
    const XsArgs args = xs_begin();
    ZarnIO* fp = output_stream(args[0]);
    SV* result = &ZN_sv_undef;
    if (!fp) errno = EINVAL;
    else result = system_result(fsync(Zarn_ZarnIO_fileno(fp)));
    xs_return_one(args, result);
}

// setbuf(handle, ...): the streams choose their own buffers.
void XS_IO__Handle_setbuf(CV*) {
    const XsArgs args = xs_begin();
    if (output_stream(args[0])) Zarn_croak("%s not implemented on this architecture", "IO::Handle::setbuf");
    xs_return_empty(args);
}

void XS_IO__Handle_setvbuf(CV*) {
    (void)xs_begin();
    Zarn_croak("%s not implemented on this architecture", "IO::Handle::setvbuf");
}

// sockatmark(sock): whether the socket is at the out-of-band mark.
void XS_IO__Socket_sockatmark(CV*) {
    const XsArgs args = xs_begin();
    ZarnIO* fp = input_stream(args[0]);
    xs_return_one(args, system_result(sockatmark(Zarn_ZarnIO_fileno(fp))));
}

constexpr XsSub SUBS[] = {
    {"IO::Seekable::getpos", XS_IO__Seekable_getpos, nullptr, {1, 1, "handle"}},
    {"IO::Seekable::setpos", XS_IO__Seekable_setpos, nullptr, {2, 2, "handle, pos"}},
    {"IO::File::new_tmpfile", XS_IO__File_new_tmpfile, nullptr, {0, 1, "packname = \"IO::File\""}},
    {"IO::Poll::_poll", XS_IO__Poll__poll, nullptr, {1, XS_UNBOUNDED, "timeout, ..."}},
    {"IO::Handle::blocking", XS_IO__Handle_blocking, "$;$", {1, 2, "handle, blk=-1"}},
    {"IO::Handle::ungetc", XS_IO__Handle_ungetc, nullptr, {2, 2, "handle, c"}},
    {"IO::Handle::error", XS_IO__Handle_error, nullptr, {1, 1, "handle"}},
    {"IO::Handle::clearerr", XS_IO__Handle_clearerr, nullptr, {1, 1, "handle"}},
    {"IO::Handle::untaint", XS_IO__Handle_untaint, nullptr, {1, 1, "handle"}},
    {"IO::Handle::flush", XS_IO__Handle_flush, nullptr, {1, 1, "handle"}},
    {"IO::Handle::setbuf", XS_IO__Handle_setbuf, nullptr, {1, XS_UNBOUNDED, "handle, ..."}},
    {"IO::Handle::setvbuf", XS_IO__Handle_setvbuf, nullptr, {4, 4, "handle, buf, type, size"}},
    {"IO::Handle::sync", XS_IO__Handle_sync, nullptr, {1, 1, "handle"}},
    {"IO::Socket::sockatmark", XS_IO__Socket_sockatmark, "$", {1, 1, "sock"}},
};

struct NamedValue {
    const char* name;
    IV value;
};

constexpr NamedValue POLL_CONSTANTS[] = {
    {"POLLIN", POLLIN},         {"POLLPRI", POLLPRI},       {"POLLOUT", POLLOUT},
    {"POLLRDNORM", POLLRDNORM}, {"POLLWRNORM", POLLWRNORM}, {"POLLRDBAND", POLLRDBAND},
    {"POLLWRBAND", POLLWRBAND}, {"POLLNORM", POLLNORM},     {"POLLERR", POLLERR},
    {"POLLHUP", POLLHUP},       {"POLLNVAL", POLLNVAL},
};

constexpr NamedValue HANDLE_CONSTANTS[] = {
    {"_IOFBF", _IOFBF},     {"_IOLBF", _IOLBF},     {"_IONBF", _IONBF},
    {"SEEK_SET", SEEK_SET}, {"SEEK_CUR", SEEK_CUR}, {"SEEK_END", SEEK_END},
};

template <size_t N>
void install_constants(const char* package, const NamedValue (&rows)[N]) {
    HV* stash = Zarn_gv_stashpv(package, GV_ADD);
    for (const NamedValue& row : rows) Zarn_newCONSTSUB(stash, row.name, Zarn_newSViv(row.value));
}

}  // namespace

extern "C" void boot_IO(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<SUBS>(MODULE_FILE);
    install_constants("IO::Poll", POLL_CONSTANTS);
    install_constants("IO::Handle", HANDLE_CONSTANTS);
    xs_boot_end(args);
}
