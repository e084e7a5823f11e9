// Process operators: fork, wait, waitpid, system, exec and the process-group
// and priority operators.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "io/doio_internal.h"
#include "value/taint.h"
#include "base/util.h"
#include "base/util_rt.h"

using namespace handles;

namespace {

// Callers pass a stack pointer already lowered past their operands, so the result takes their
// place. The pointer is reassigned because extending may move the stack.
inline OP* S_push_at(SV** sp, SV* sv) {
    sp = stack_extend(sp, 1);
    *++sp = sv;
    ZN_stack_sp = sp;
    return ZN_op->next;
}

// The system's ignore disposition in the handler type of the signal helpers.
inline Sighandler_t S_ignore() {
    using any_fn = void (*)();
    return reinterpret_cast<Sighandler_t>(reinterpret_cast<any_fn>(SIG_IGN));
}

// Under taint checks a command built from tainted data is refused.
void S_taint_command(SV** mark, SV** sp, const char* what) {
    if (!ZN_tainting) return;
    Zarn_taint_env();
    for (SV** p = mark + 1; p <= sp; ++p) {
        // The string form is requested for its side effect: get magic runs here, so the taint test
        // after it sees the operand's current state.
        Zarn_sv_2pv_flags(*p, nullptr, SV_GMAGIC);
        if (Zarn_sv_tainted(*p)) ZN_tainted = true;
        if (ZN_tainted) break;
    }
    taint_proper(what);
}

// The three ways to exec the operands of system and exec.
bool S_exec_operands(SV** mark, SV** sp, int fd, int do_report) {
    // With OPf_STACKED the first operand is passed separately as the program and the rest form its
    // argument list. Otherwise a lone operand goes to Zarn_do_exec3 as one command string, while
    // any other count is passed as a list.
    if (ZN_op->flags & OPf_STACKED) {
        SV* really = *++mark;
        return Zarn_do_aexec5(really, mark, sp, fd, do_report);
    }
    if (sp - mark != 1) return Zarn_do_aexec5(nullptr, mark, sp, fd, do_report);
    SV* copy = Zarn_sv_mortalcopy(*sp);
    return Zarn_do_exec3(Zarn_sv_2pv_flags(copy, nullptr, 0), fd, do_report);
}

// Retries while the wait is interrupted, dispatching pending signals first so that handlers run
// during a long wait. With the low bit of ZN_signals set, the interrupted -1 is handed back
// instead.
I32 S_wait(pid_t pid, int flags, int* status) {
    for (;;) {
        const I32 r = Zarn_wait4pid(pid, status, flags);
        if (r == -1 && errno == EINTR && !(ZN_signals & 1)) {
            if (ZN_sig_pending) Zarn_despatch_signals();
            continue;
        }
        return r;
    }
}

}  // namespace

extern "C" OP* Zarn_pp_fork(void) {
    SV** sp = ZN_stack_sp;
    // Output still buffered at the fork would exist in both processes and could be written twice.
    Zarn_ZarnIO_flush(nullptr);
    const pid_t child = Zarn_my_fork();
    if (child < 0) return S_push_at(sp, &ZN_sv_undef);
    if (child == 0) {
        GV* gv = Zarn_gv_fetchpv("$", GV_ADD | GV_NOTQUAL, SVt_PV);
        if (!GvSV(gv)) Zarn_gv_add_by_type(gv, SVt_NULL);
        SV* pidsv = GvSV(gv);
        // The child inherits the parent's value of `$`, so it stores its own pid, lifting the
        // read-only flag just for that store.
        SvFLAG_off(pidsv, SVf_READONLY);
        Zarn_sv_setiv(pidsv, static_cast<IV>(getpid()));
        SvFLAG_on(pidsv, SVf_READONLY);
    }
    return S_push_at(sp, target_iv(child));
}

extern "C" OP* Zarn_pp_wait(void) {
    int status = 0;
    const I32 child = S_wait(-1, 0, &status);
    set_child_status(child > 0 ? status : -1);
    return S_push_at(ZN_stack_sp, target_iv(child));
}

extern "C" OP* Zarn_pp_waitpid(void) {
    SV** sp = ZN_stack_sp;
    // Operands come off in reverse order. ZN_stack_sp is lowered before waiting because S_wait may
    // dispatch signals in the meantime.
    const int flags = static_cast<int>(SvIV(*sp--));
    const pid_t pid = static_cast<pid_t>(SvIV(*sp--));
    ZN_stack_sp = sp;
    int status = 0;
    const I32 child = S_wait(pid, flags, &status);
    // With WNOHANG a result of 0 means no child was collected, so status was not filled in and -1
    // is recorded.
    set_child_status(child > 0 ? status : -1);
    return S_push_at(sp, target_iv(child));
}

extern "C" OP* Zarn_pp_system(void) {
    const I32 markix = pop_mark();
    SV** mark = ZN_stack_base + markix;
    SV** sp = ZN_stack_sp;
    S_taint_command(mark, sp, "system");
    Zarn_ZarnIO_flush(nullptr);
    int pp[2] = {-1, -1};
    // The pipe brings back the errno of a failed exec. Its write end is close-on-exec in the
    // child, so a successful exec yields end of file in the parent. Without a pipe the command
    // still runs, but unreported.
    const bool did_pipes = pipe(pp) >= 0;
    pid_t child;
    while ((child = Zarn_my_fork()) == -1) {
        // EAGAIN is a temporary shortage, so the fork is tried again after five seconds; other
        // errors give up with -1.
        if (errno != EAGAIN) {
            if (did_pipes) {
                close(pp[0]);
                close(pp[1]);
            }
            return S_push_at(ZN_stack_base + markix, target_iv(-1));
        }
        sleep(5);
    }
    if (child == 0) {
        if (did_pipes) {
            close(pp[0]);
            fcntl(pp[1], F_SETFD, FD_CLOEXEC);
        }
        S_exec_operands(mark, sp, pp[1], did_pipes);
        // _exit skips the exit handlers and stdio flushing the child inherited from the parent.
        _exit(-1);
    }
    // While the parent held its own write end, the read below could not reach end of file.
    if (did_pipes) close(pp[1]);
    Sigsave_t ihand, qhand;
    // Set after the fork, so the child does not inherit the ignored signals: a keyboard interrupt
    // can stop the command while the parent goes on waiting.
    Zarn_rsignal_save(SIGINT, S_ignore(), &ihand);
    Zarn_rsignal_save(SIGQUIT, S_ignore(), &qhand);
    int status = 0;
    I32 result;
    do {
        result = Zarn_wait4pid(child, &status, 0);
    } while (result == -1 && errno == EINTR);
    Zarn_rsignal_restore(SIGINT, &ihand);
    Zarn_rsignal_restore(SIGQUIT, &qhand);
    set_child_status(result == -1 ? -1 : status);
    Zarn_do_execfree();
    if (did_pipes) {
        int errkid = 0;
        size_t got = 0;
        // No bytes mean the exec worked, a whole int is the child's errno, and anything between is
        // a panic.
        while (got < sizeof errkid) {
            const ssize_t n = read(pp[0], reinterpret_cast<char*>(&errkid) + got, sizeof errkid - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        close(pp[0]);
        if (got) {
            if (got != sizeof errkid) Zarn_croak("panic: kid popen errno read");
            errno = errkid;
            set_child_status(-1);
        }
    }
    return S_push_at(ZN_stack_base + markix, target_iv(ZN_statusvalue));
}

extern "C" OP* Zarn_pp_exec(void) {
    const I32 markix = pop_mark();
    SV** mark = ZN_stack_base + markix;
    SV** sp = ZN_stack_sp;
    S_taint_command(mark, sp, "exec");
    Zarn_ZarnIO_flush(nullptr);
    // A successful exec does not return, so the push below is reached on failure.
    const bool value = S_exec_operands(mark, sp, 0, 0);
    return S_push_at(ZN_stack_base + markix, target_iv(value));
}

extern "C" OP* Zarn_pp_getppid(void) { return S_push_at(ZN_stack_sp, target_iv(getppid())); }

extern "C" OP* Zarn_pp_getpgrp(void) {
    SV** sp = ZN_stack_sp;
    const pid_t pid = op_maxarg() > 0 ? static_cast<pid_t>(SvIV(*sp--)) : 0;
    ZN_stack_sp = sp;
    return S_push_at(sp, target_iv(getpgid(pid)));
}

extern "C" OP* Zarn_pp_setpgrp(void) {
    SV** sp = ZN_stack_sp;
    // With no operands both stay 0, and setpgid(0, 0) puts the caller in a group of its own.
    pid_t pid = 0, group = 0;
    const int maxarg = op_maxarg();
    if (maxarg > 1) {
        group = static_cast<pid_t>(SvIV(*sp--));
        pid = static_cast<pid_t>(SvIV(*sp--));
    } else if (maxarg == 1) {
        --sp;
    }
    ZN_stack_sp = sp;
    taint_proper("setpgrp");
    return S_push_at(sp, target_iv(setpgid(pid, group) >= 0));
}

extern "C" OP* Zarn_pp_getpriority(void) {
    SV** sp = ZN_stack_sp;
    const id_t who = static_cast<id_t>(SvIV(*sp--));
    const int which = static_cast<int>(SvIV(*sp--));
    ZN_stack_sp = sp;
    return S_push_at(sp, target_iv(getpriority(static_cast<__priority_which_t>(which), who)));
}

extern "C" OP* Zarn_pp_setpriority(void) {
    SV** sp = ZN_stack_sp;
    const int prio = static_cast<int>(SvIV(*sp--));
    const id_t who = static_cast<id_t>(SvIV(*sp--));
    const int which = static_cast<int>(SvIV(*sp--));
    ZN_stack_sp = sp;
    taint_proper("setpriority");
    return S_push_at(sp, target_iv(setpriority(static_cast<__priority_which_t>(which), who, prio) >= 0));
}
