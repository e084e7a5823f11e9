// Descriptors, processes and process groups, terminal line control, path
// and system limits, the temporary-file name and the user's identity.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <termios.h>
#include <unistd.h>

#include "posix_internal.h"

namespace posix {
namespace {

pid_t pid_arg(SV* sv) { return nv_to<pid_t>(nv_arg(sv)); }
// Ids pass through a floating-point value, which holds every 32-bit integer exactly, so none is
// rounded on the way.
uid_t id_arg(SV* sv) { return nv_to<uint32_t>(nv_arg(sv)); }
mode_t mode_arg(SV* sv) { return nv_to<uint32_t>(nv_arg(sv)); }

// A sub of one integer argument whose result is a system-call result.
void int_call(int (*call)(int)) {
    const XsArgs args = xs_begin();
    xs_return_one(args, syscall_result(call(int_arg(args[0]))));
}

// A sub of two integer arguments whose result is a system-call result.
void int_int_call(int (*call)(int, int)) {
    const XsArgs args = xs_begin();
    // Separate statements fix the order in which the arguments are converted; inside the call
    // itself C++ would leave it unspecified.
    const int a = int_arg(args[0]);
    const int b = int_arg(args[1]);
    xs_return_one(args, syscall_result(call(a, b)));
}

// The value a buffer argument stands for: the referenced value when it is a
// reference.
SV* buffer_arg(SV* sv) { return SvROK(sv) ? SvRV(sv) : sv; }

// Makes a buffer a plain byte string holding exactly `len` bytes.
void set_byte_string(SV* buffer, STRLEN len) {
    // The buffer must already have room for len + 1 bytes, as the NUL goes to index len.
    // XS_POSIX_read meets this by growing to nbytes + 1 first.
    SvCUR(buffer) = len;
    SvPVX(buffer)[len] = '\0';
    // Number flags left on would let the old numeric value be used in place of the new bytes, and
    // a leftover UTF8 flag would make raw bytes read as characters.
    SvFLAG_off(buffer, SVf_IOK | SVp_IOK | SVf_NOK | SVp_NOK | SVf_ROK | SVf_UTF8 | SVf_IVisUV);
    SvPOK_on(buffer);
}

}  // namespace

void XS_POSIX__exit(CV*) {
    const XsArgs args = xs_begin();
    // Ends the process at once, without exit handlers or flushing of stdio buffers. The parent
    // sees the low 8 bits of the status, so 256 reads as 0.
    _exit(int_arg(args[0]));
}

void XS_POSIX_abort(CV*) {
    (void)xs_begin();
    // Control does not come back from here, even when a SIGABRT handler returns, so no result is
    // prepared.
    abort();
}

void XS_POSIX_access(CV*) {
    const XsArgs args = xs_begin();
    const char* filename = str_arg(args[0]);
    const int mode = int_arg(args[1]);
    // The check uses the real user and group ids, so its answer can differ from that of an open,
    // which uses the effective ones.
    xs_return_one(args, syscall_result(::access(filename, mode)));
}

// Works on the bare descriptor number: a stream open over the same number is not told and keeps
// its buffered data.
void XS_POSIX_close(CV*) { int_call(::close); }
void XS_POSIX_dup(CV*) { int_call(::dup); }
void XS_POSIX_dup2(CV*) { int_int_call(::dup2); }
void XS_POSIX_tcdrain(CV*) { int_call(::tcdrain); }
void XS_POSIX_tcflow(CV*) { int_int_call(::tcflow); }
void XS_POSIX_tcflush(CV*) { int_int_call(::tcflush); }
void XS_POSIX_tcsendbreak(CV*) { int_int_call(::tcsendbreak); }

void XS_POSIX_ctermid(CV*) {
    const XsArgs args = xs_begin();
    // With a null argument the library uses its own static buffer, which a later call may
    // overwrite.
    xs_return_one(args, pv_result(::ctermid(nullptr)));
}

void XS_POSIX_cuserid(CV*) {
    const XsArgs args = xs_begin();
    xs_return_one(args, pv_result(::cuserid(nullptr)));
}

void XS_POSIX_fpathconf(CV*) {
    const XsArgs args = xs_begin();
    const int fd = int_arg(args[0]);
    const int name = int_arg(args[1]);
    // The library returns -1 both for an error and for a limit that does not exist, and sets errno
    // only for the error. errno is not cleared here, so it may hold an older value; pathconf and
    // sysconf below work the same way.
    xs_return_one(args, syscall_result(::fpathconf(fd, name)));
}

void XS_POSIX_pathconf(CV*) {
    const XsArgs args = xs_begin();
    const char* filename = str_arg(args[0]);
    const int name = int_arg(args[1]);
    xs_return_one(args, syscall_result(::pathconf(filename, name)));
}

void XS_POSIX_sysconf(CV*) {
    const XsArgs args = xs_begin();
    xs_return_one(args, syscall_result(::sysconf(int_arg(args[0]))));
}

void XS_POSIX_getcwd(CV*) {
    const XsArgs args = xs_begin();
    SV* target = xs_target();
    Zarn_getcwd_sv(target);
    SvSETMAGIC(target);
    // The path is marked as outside data only when a directory was found.
    if (SvOK(target)) taint_outside_data(target);
    xs_return_one(args, target);
}

void XS_POSIX_lchown(CV*) {
    const XsArgs args = xs_begin();
    // The sub takes the ids first and the path last, while the C function takes the path first.
    const uid_t uid = id_arg(args[0]);
    const gid_t gid = id_arg(args[1]);
    const char* path = str_arg(args[2]);
    xs_return_one(args, syscall_result(::lchown(path, uid, gid)));
}

void XS_POSIX_lseek(CV*) {
    const XsArgs args = xs_begin();
    const int fd = int_arg(args[0]);
    // The offset arrives as a floating-point number; with a 64-bit double, offsets are exact up to
    // 2^53.
    const off_t offset = nv_to<off_t>(nv_arg(args[1]));
    const int whence = int_arg(args[2]);
    // Built directly rather than through syscall_result, so offset 0 comes back as a plain 0 and
    // failure as -1.
    xs_return_one(args, Zarn_sv_2mortal(Zarn_newSViv(::lseek(fd, offset, whence))));
}

void XS_POSIX_mkfifo(CV*) {
    const XsArgs args = xs_begin();
    const char* filename = str_arg(args[0]);
    const mode_t mode = mode_arg(args[1]);
    // Has to come before the call, since afterwards the file would already exist.
    if (ZN_tainting) Zarn_taint_proper(nullptr, "mkfifo");
    xs_return_one(args, syscall_result(::mkfifo(filename, mode)));
}

// nice: -1 is a valid new niceness, told apart from failure by errno.
void XS_POSIX_nice(CV*) {
    const XsArgs args = xs_begin();
    const int incr = int_arg(args[0]);
    // A successful nice leaves errno alone, so an old error would make a valid -1 look like a
    // failure. Going from niceness 0 with incr -1 gives -1 with errno still 0, and -1 is returned.
    errno = 0;
    const int result = ::nice(incr);
    if (result == -1 && errno != 0) {
        xs_return_empty(args);
        return;
    }
    // Only 0 goes through syscall_result. A valid -1 must bypass it, because there -1 stands for
    // failure.
    xs_return_one(args, result == 0 ? syscall_result(0) : Zarn_sv_2mortal(Zarn_newSViv(result)));
}

void XS_POSIX_pause(CV*) {
    const XsArgs args = xs_begin();
    // Returns only after a signal handler has run, and then with -1 and EINTR, so this sub has no
    // success result.
    xs_return_one(args, syscall_result(::pause()));
}

void XS_POSIX_pipe(CV*) {
    const XsArgs args = xs_begin();
    int fds[2];
    XsResults out(args);
    // On failure nothing is pushed and the caller gets an empty list. Otherwise the read end comes
    // first, then the write end.
    if (::pipe(fds) != -1) {
        out.push(Zarn_sv_2mortal(Zarn_newSViv(fds[0])));
        out.push(Zarn_sv_2mortal(Zarn_newSViv(fds[1])));
    }
    out.done();
}

// read: a count no read can take (one that would wrap the space computed
// for it) fails with EINVAL before anything is allocated, so the kernel never
// writes beyond the buffer.
void XS_POSIX_read(CV*) {
    const XsArgs args = xs_begin();
    const int fd = int_arg(args[0]);
    // Given a reference, the bytes go into the value it refers to, and the reference itself stays
    // intact.
    SV* buffer = buffer_arg(args[1]);
    const UV nbytes = uv_arg(args[2]);
    if (nbytes > static_cast<UV>(SSIZE_MAX)) {
        errno = EINVAL;
        xs_return_one(args, syscall_result(-1));
        return;
    }
    string_buffer(buffer, "POSIX::read", "buffer");
    // The extra byte is for the NUL that set_byte_string writes at index got, which can equal
    // nbytes.
    char* space = Zarn_sv_grow(buffer, static_cast<STRLEN>(nbytes) + 1);
    const ssize_t got = ::read(fd, space, static_cast<size_t>(nbytes));
    SV* result = syscall_result(got);
    // On failure the length and flags are not updated from the read. Otherwise the bytes replace
    // the old contents: asking for 100 and getting 5 leaves a 5-byte string, and end of file
    // leaves an empty one.
    if (got >= 0) {
        set_byte_string(buffer, static_cast<STRLEN>(got));
        SvSETMAGIC(buffer);
        taint_outside_data(buffer);
    }
    xs_return_one(args, result);
}

void XS_POSIX_setgid(CV*) {
    const XsArgs args = xs_begin();
    const int result = ::setgid(id_arg(args[0]));
    if (result >= 0) {
        // The stored ids are read back from the system instead of copied from the argument,
        // because an unprivileged call may change only the effective id. setuid below does the
        // same.
        ZN_gid = getgid();
        ZN_egid = getegid();
    }
    xs_return_one(args, syscall_result(result));
}

void XS_POSIX_setuid(CV*) {
    const XsArgs args = xs_begin();
    const int result = ::setuid(id_arg(args[0]));
    if (result >= 0) {
        ZN_uid = getuid();
        ZN_euid = geteuid();
    }
    xs_return_one(args, syscall_result(result));
}

void XS_POSIX_setpgid(CV*) {
    const XsArgs args = xs_begin();
    const pid_t pid = pid_arg(args[0]);
    const pid_t pgid = pid_arg(args[1]);
    xs_return_one(args, syscall_result(::setpgid(pid, pgid)));
}

void XS_POSIX_setsid(CV*) {
    const XsArgs args = xs_begin();
    // A failure comes back as the number -1, as this does not pass through syscall_result;
    // tcgetpgrp below does likewise.
    xs_return_one(args, nv_result(static_cast<NV>(::setsid())));
}

void XS_POSIX_tcgetpgrp(CV*) {
    const XsArgs args = xs_begin();
    xs_return_one(args, nv_result(static_cast<NV>(::tcgetpgrp(int_arg(args[0])))));
}

void XS_POSIX_tcsetpgrp(CV*) {
    const XsArgs args = xs_begin();
    const int fd = int_arg(args[0]);
    const pid_t pgrp = pid_arg(args[1]);
    xs_return_one(args, syscall_result(::tcsetpgrp(fd, pgrp)));
}

// tmpnam: undef when the library finds no name.
void XS_POSIX_tmpnam(CV*) {
    const XsArgs args = xs_begin();
    // Zero-filled and one byte longer than the library needs, so the name is terminated in any
    // case.
    char name[L_tmpnam + 1] = {};
    SV* result = &ZN_sv_undef;
    if (::tmpnam(name)) result = Zarn_sv_2mortal(Zarn_newSVpvn(name, strnlen(name, L_tmpnam)));
    xs_return_one(args, result);
}

void XS_POSIX_ttyname(CV*) {
    const XsArgs args = xs_begin();
    xs_return_one(args, pv_result(::ttyname(int_arg(args[0]))));
}

void XS_POSIX_uname(CV*) {
    const XsArgs args = xs_begin();
    struct utsname names;
    XsResults out(args);
    // Yields five strings in the order listed, or an empty list on failure.
    if (::uname(&names) >= 0) {
        for (const char* field : {names.sysname, names.nodename, names.release, names.version,
                                  names.machine})
            out.push(Zarn_sv_2mortal(Zarn_newSVpv(field, 0)));
    }
    out.done();
}

// write: never sends more bytes than the string holds.
void XS_POSIX_write(CV*) {
    const XsArgs args = xs_begin();
    const int fd = int_arg(args[0]);
    STRLEN len = 0;
    const char* bytes = str_arg(args[1], len);
    const UV nbytes = uv_arg(args[2]);
    // With 4 bytes in the string and nbytes 10, count is 4. The system may still write fewer, so
    // the caller has to look at the returned number.
    const size_t count = nbytes < len ? static_cast<size_t>(nbytes) : len;
    xs_return_one(args, syscall_result(::write(fd, bytes, count)));
}

}  // namespace posix
