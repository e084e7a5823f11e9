// The socket operators: socket, socketpair, bind, connect, listen, accept,
// shutdown, getsockopt and setsockopt, getsockname and getpeername.
//
// A socket handle's I/O body holds two streams on one descriptor, an input
// stream and an output stream, and the type code 's'.  Addresses travel as
// the system's address records in byte strings, passed through unchanged.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "compile/cop.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "value/gv.h"
#include "io/io.h"
#include "value/taint.h"
#include "base/util.h"
#include "base/util_rt.h"
#include "io/zarnio.h"
#include "base/zarn_types.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/mg.h"

namespace {

constexpr socklen_t ACCEPT_ADDR_BUFSIZE = 1024;
constexpr socklen_t SOCK_NAME_BUFSIZE = 256;  // getsockname, getpeername, getsockopt

// ---------------------------------------------------------------- stack and handle helpers
inline OP* S_done(SV** sp) {
    ZN_stack_sp = sp;
    return ZN_op->next;
}
inline OP* S_push(SV** sp, SV* sv) {
    sp = stack_extend(sp, 1);
    *++sp = sv;
    return S_done(sp);
}
inline OP* S_push_undef(SV** sp) { return S_push(sp, &ZN_sv_undef); }
inline OP* S_push_yes(SV** sp) { return S_push(sp, &ZN_sv_yes); }

inline SV* S_target() { return ZN_curpad[ZN_op->targ]; }

// A glob operand (or a reference to one); null for anything else.
inline GV* S_glob_of(SV* sv) {
    if (!sv) return nullptr;
    if (isGV_with_GP(sv)) return sv;
    if (SvROK(sv) && SvRV(sv) && isGV_with_GP(SvRV(sv))) return SvRV(sv);
    return nullptr;
}
// The glob's I/O body, made when it has none.
inline IO* S_glob_io_add(GV* gv) {
    if (!gv || !GvGP(gv)) return nullptr;
    if (!GvIOp(gv)) Zarn_gv_add_by_type(gv, SVt_PVIO);
    return GvIOp(gv);
}

inline void S_taint_check(const char* what) {
    if (ZN_tainting) Zarn_taint_proper(nullptr, what);
}

// An unusable handle: reported when the categories are on, errno EBADF.
OP* S_bad_handle(SV** sp, GV* gv, IO* io, U32 categories) {
    if (Zarn_ckwarn(categories)) Zarn_report_evil_fh(gv, io, static_cast<I32>(OpTYPE(ZN_op)));
    errno = EBADF;
    return S_push_undef(sp);
}
constexpr U32 WARN_SOCKET_MISSING = packWARN2(WARN_UNOPENED, WARN_CLOSED);
constexpr U32 WARN_SOCKET_UNUSABLE = packWARN(WARN_CLOSED);

inline int S_fd_of(IO* io) { return Zarn_ZarnIO_fileno(IoIFP(io)); }

// Close-on-exec exactly for descriptors above $^F.
void S_set_cloexec(int fd) { (void)fcntl(fd, F_SETFD, fd > ZN_maxsysfd ? FD_CLOEXEC : 0); }

// Closes what exists of a half-made socket handle.
void S_drop_streams(IO* io) {
    if (IoIFP(io)) Zarn_ZarnIO_close(IoIFP(io));
    if (IoOFP(io)) Zarn_ZarnIO_close(IoOFP(io));
    IoIFP(io) = nullptr;
    IoOFP(io) = nullptr;
}

// Gives the handle its two streams on fd; on failure closes what was made
// (the descriptor itself when neither stream was) and returns false.
bool S_open_streams(IO* io, int fd, bool set_cloexec) {
    IoIFP(io) = ZarnIO_fdopen(fd, "r");
    IoOFP(io) = ZarnIO_fdopen(fd, "w");
    IoTYPE(io) = IoTYPE_SOCKET;
    if (!IoIFP(io) || !IoOFP(io)) {
        const bool none = !IoIFP(io) && !IoOFP(io);
        S_drop_streams(io);
        if (none) close(fd);
        return false;
    }
    if (set_cloexec) S_set_cloexec(fd);
    return true;
}

inline void S_close_if_open(GV* gv, IO* io) {
    if (io && IoIFP(io)) Zarn_do_close(gv, false);
}

// The common start of the operators on one open socket: the I/O body, or
// null when the handle has no input stream (reported, errno EBADF).
IO* S_open_socket(GV* gv) {
    IO* io = S_glob_io_add(gv);
    if (io && IoIFP(io)) return io;
    if (Zarn_ckwarn(WARN_SOCKET_UNUSABLE)) Zarn_report_evil_fh(gv, io, static_cast<I32>(OpTYPE(ZN_op)));
    errno = EBADF;
    return nullptr;
}

// A value made a plain string of len bytes (zero-terminated); its buffer.
char* S_plain_buffer(SV* sv, STRLEN len) {
    Zarn_sv_setpvn(sv, "", 0);
    char* buf = Zarn_sv_grow(sv, len + 1);
    std::memset(buf, 0, len + 1);
    SvCUR(sv) = len;
    return buf;
}
void S_set_length(SV* sv, socklen_t len, socklen_t cap) {
    const STRLEN n = len < cap ? len : cap;
    SvCUR(sv) = n;
    SvPVX(sv)[n] = '\0';
}

}  // namespace

// ================================================================ socket and socketpair
extern "C" OP* Zarn_pp_socket(void) {
    SV** sp = ZN_stack_sp;
    const int protocol = static_cast<int>(SvIV(*sp--));
    const int type = static_cast<int>(SvIV(*sp--));
    const int domain = static_cast<int>(SvIV(*sp--));
    GV* gv = S_glob_of(*sp--);
    IO* io = S_glob_io_add(gv);
    ZN_stack_sp = sp;
    if (!io) return S_bad_handle(sp, gv, io, WARN_SOCKET_MISSING);

    S_close_if_open(gv, io);
    S_taint_check("socket");
    const int fd = socket(domain, type, protocol);
    if (fd < 0) return S_push_undef(sp);
    if (!S_open_streams(io, fd, true)) return S_push_undef(sp);
    return S_push_yes(sp);
}

extern "C" OP* Zarn_pp_sockpair(void) {
    SV** sp = ZN_stack_sp;
    const int protocol = static_cast<int>(SvIV(*sp--));
    const int type = static_cast<int>(SvIV(*sp--));
    const int domain = static_cast<int>(SvIV(*sp--));
    GV* gv2 = S_glob_of(*sp--);
    GV* gv1 = S_glob_of(*sp--);
    IO* io1 = S_glob_io_add(gv1);
    IO* io2 = S_glob_io_add(gv2);
    ZN_stack_sp = sp;
    if (!io1 || !io2) {
        if (Zarn_ckwarn(WARN_SOCKET_MISSING)) {
            if (!io1) Zarn_report_evil_fh(gv1, io1, static_cast<I32>(OpTYPE(ZN_op)));
            if (!io2) Zarn_report_evil_fh(gv2, io2, static_cast<I32>(OpTYPE(ZN_op)));
        }
        S_close_if_open(gv1, io1);
        S_close_if_open(gv2, io2);
        errno = EBADF;
        return S_push_undef(sp);
    }

    S_close_if_open(gv1, io1);
    S_close_if_open(gv2, io2);
    S_taint_check("socketpair");
    int fd[2];
    if (socketpair(domain, type, protocol, fd) < 0) return S_push_undef(sp);
    const bool ok1 = S_open_streams(io1, fd[0], false);
    const bool ok2 = S_open_streams(io2, fd[1], false);
    if (!ok1 || !ok2) {
        // The handle that did get its streams closes them, and its descriptor.
        S_drop_streams(io1);
        S_drop_streams(io2);
        return S_push_undef(sp);
    }
    S_set_cloexec(fd[0]);
    S_set_cloexec(fd[1]);
    return S_push_yes(sp);
}

// ================================================================ bind, connect, listen
namespace {
template <int (*Call)(int, const struct sockaddr*, socklen_t)>
OP* S_address_call(const char* what) {
    SV** sp = ZN_stack_sp;
    SV* addrsv = *sp--;
    GV* gv = S_glob_of(*sp--);
    ZN_stack_sp = sp;
    IO* io = S_open_socket(gv);
    if (!io) return S_push_undef(sp);
    STRLEN len;
    const char* addr = SvPV(addrsv, len);
    S_taint_check(what);
    const int r = Call(S_fd_of(io), reinterpret_cast<const struct sockaddr*>(addr), static_cast<socklen_t>(len));
    return r >= 0 ? S_push_yes(sp) : S_push_undef(sp);
}
}  // namespace

extern "C" OP* Zarn_pp_bind(void) { return S_address_call<::bind>("bind"); }
extern "C" OP* Zarn_pp_connect(void) { return S_address_call<::connect>("connect"); }

extern "C" OP* Zarn_pp_listen(void) {
    SV** sp = ZN_stack_sp;
    const int backlog = static_cast<int>(SvIV(*sp--));
    GV* gv = S_glob_of(*sp--);
    ZN_stack_sp = sp;
    IO* io = S_open_socket(gv);
    if (!io) return S_push_undef(sp);
    return listen(S_fd_of(io), backlog) >= 0 ? S_push_yes(sp) : S_push_undef(sp);
}

// ================================================================ accept and shutdown
extern "C" OP* Zarn_pp_accept(void) {
    SV** sp = ZN_stack_sp;
    GV* ggv = S_glob_of(*sp--);
    GV* ngv = S_glob_of(*sp--);
    ZN_stack_sp = sp;
    if (!ngv) return S_push_undef(sp);
    IO* gio = ggv && GvGP(ggv) ? GvIOp(ggv) : nullptr;
    if (!gio || !IoIFP(gio)) {
        if (Zarn_ckwarn(WARN_SOCKET_UNUSABLE)) Zarn_report_evil_fh(ggv, gio, static_cast<I32>(OpTYPE(ZN_op)));
        errno = EBADF;
        return S_push_undef(sp);
    }
    IO* nio = S_glob_io_add(ngv);

    alignas(struct sockaddr_storage) char addr[ACCEPT_ADDR_BUFSIZE];
    socklen_t len = sizeof addr;
    const int fd = accept(S_fd_of(gio), reinterpret_cast<struct sockaddr*>(addr), &len);
    if (fd < 0) return S_push_undef(sp);
    S_close_if_open(ngv, nio);
    if (!S_open_streams(nio, fd, true)) return S_push_undef(sp);

    SV* targ = S_target();
    Zarn_sv_setpvn(targ, addr, len < sizeof addr ? len : sizeof addr);
    SvSETMAGIC(targ);
    return S_push(sp, targ);
}

extern "C" OP* Zarn_pp_shutdown(void) {
    SV** sp = ZN_stack_sp;
    const int how = static_cast<int>(SvIV(*sp--));
    GV* gv = S_glob_of(*sp--);
    ZN_stack_sp = sp;
    IO* io = S_open_socket(gv);
    if (!io) return S_push_undef(sp);
    SV* targ = S_target();
    Zarn_sv_setiv(targ, shutdown(S_fd_of(io), how) >= 0 ? 1 : 0);
    SvSETMAGIC(targ);
    return S_push(sp, targ);
}

// ================================================================ socket options
extern "C" OP* Zarn_pp_ssockopt(void) {
    SV** sp = ZN_stack_sp;
    const bool get = OpTYPE(ZN_op) == OP_GSOCKOPT;
    SV* value = get ? Zarn_sv_2mortal(Zarn_newSV(SOCK_NAME_BUFSIZE + 1)) : *sp--;
    const int optname = static_cast<int>(SvIV(*sp--));
    const int level = static_cast<int>(SvIV(*sp--));
    GV* gv = S_glob_of(*sp--);
    ZN_stack_sp = sp;
    IO* io = S_open_socket(gv);
    if (!io) return S_push_undef(sp);
    const int fd = S_fd_of(io);

    if (get) {
        char* buf = S_plain_buffer(value, SOCK_NAME_BUFSIZE);
        socklen_t len = SOCK_NAME_BUFSIZE;
        if (getsockopt(fd, level, optname, buf, &len) < 0) return S_push_undef(sp);
        S_set_length(value, len, SOCK_NAME_BUFSIZE);
        return S_push(sp, value);
    }

    int word;
    const void* buf;
    socklen_t len;
    if (SvPOKp(value)) {
        STRLEN n;
        buf = SvPV(value, n);
        len = static_cast<socklen_t>(n);
    } else {
        word = static_cast<int>(SvIV(value));
        buf = &word;
        len = sizeof word;
    }
    return setsockopt(fd, level, optname, buf, len) >= 0 ? S_push_yes(sp) : S_push_undef(sp);
}

// ================================================================ socket addresses
extern "C" OP* Zarn_pp_getpeername(void) {
    SV** sp = ZN_stack_sp;
    const bool peer = OpTYPE(ZN_op) == OP_GETPEERNAME;
    GV* gv = S_glob_of(*sp--);
    ZN_stack_sp = sp;
    IO* io = S_open_socket(gv);
    if (!io) return S_push_undef(sp);

    SV* sv = Zarn_sv_2mortal(Zarn_newSV(SOCK_NAME_BUFSIZE + 1));
    char* buf = S_plain_buffer(sv, SOCK_NAME_BUFSIZE);
    socklen_t len = SOCK_NAME_BUFSIZE;
    auto* addr = reinterpret_cast<struct sockaddr*>(buf);
    const int r = peer ? getpeername(S_fd_of(io), addr, &len) : getsockname(S_fd_of(io), addr, &len);
    if (r < 0) return S_push_undef(sp);
    S_set_length(sv, len, SOCK_NAME_BUFSIZE);
    return S_push(sp, sv);
}
