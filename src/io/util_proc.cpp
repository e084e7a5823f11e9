// Child processes behind pipes, waiting for children, signal installation,
// and two small system helpers (one environment variable, byte reversal).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "value/av.h"
#include "value/gv.h"
#include "interp/interp.h"
#include "value/mg.h"
#include "io/io.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/taint.h"
#include "base/util.h"
#include "base/util_rt.h"
#include "io/zarnio.h"

AV* ZN_fdpid;
I32 ZN_forkprocess;

namespace {

constexpr U32 SIGNALS_UNSAFE = 1;  // bit of ZN_signals: immediate delivery

// The system's dispositions (SIG_DFL, SIG_IGN, SIG_ERR) and the handler slot
// of a signal action hold handlers of the one-argument form; the interpreter
// passes handlers of the three-argument form.  The bits are the same.
typedef void (*any_fn)(void);
inline Sighandler_t S_handler(void (*h)(int)) {
    return reinterpret_cast<Sighandler_t>(reinterpret_cast<any_fn>(h));
}
inline void (*S_plain(Sighandler_t h))(int) {
    return reinterpret_cast<void (*)(int)>(reinterpret_cast<any_fn>(h));
}

void S_close_pair(int fds[2]) {
    close(fds[0]);
    close(fds[1]);
}

// Forks, retrying every 5 seconds while the system is out of processes.
pid_t S_fork_retrying() {
    for (;;) {
        const pid_t pid = Zarn_my_fork();
        if (pid >= 0 || errno != EAGAIN) return pid;
        const int saved = errno;
        Zarn_ck_warner(packWARN(WARN_PIPE), "Can't fork, trying again in 5 seconds");
        sleep(5);
        errno = saved;
    }
}

// Reads the exec status the child reports; retries interrupted reads.
// Returns the number of bytes read (0 to 4).
int S_read_exec_status(int fd, int* child_errno) {
    char buf[sizeof(int)];
    size_t got = 0;
    while (got < sizeof buf) {
        const ssize_t n = read(fd, buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got == sizeof buf) memcpy(child_errno, buf, sizeof buf);
    return static_cast<int>(got);
}

int S_wait_retrying(pid_t pid, int* status) {
    int result;
    do {
        result = Zarn_wait4pid(pid, status, 0);
    } while (result == -1 && errno == EINTR);
    return result;
}

void S_record_child(int fd, pid_t pid) {
    if (ZN_fdpid) {
        if (SV** svp = Zarn_av_fetch(ZN_fdpid, fd, 1)) {
            SV* sv = *svp;
            if (SvTYPE(sv) < SVt_IV) Zarn_sv_upgrade(sv, SVt_IV);
            SvIVX(sv) = pid;
        }
    }
    ZN_forkprocess = pid;
}

// Takes the child id recorded for a descriptor (-1 when none) and clears the slot.
pid_t S_take_child(int fd) {
    if (!ZN_fdpid || fd < 0) return -1;
    SV** svp = Zarn_av_fetch(ZN_fdpid, fd, 1);
    if (!svp) return -1;
    SV* sv = *svp;
    const pid_t pid = SvTYPE(sv) == SVt_IV ? static_cast<pid_t>(SvIVX(sv)) : -1;
    SvREFCNT_dec(sv);
    *svp = &ZN_sv_undef;
    return pid;
}

// In the child: moves its end of the data pipe onto standard input or output.
void S_child_plumbing(int fds[2], int parent_end, int child_end, int target) {
    if (fds[child_end] != target) {
        dup2(fds[child_end], target);
        close(fds[child_end]);
        if (fds[parent_end] != target) close(fds[parent_end]);
    } else {
        close(fds[parent_end]);
    }
}

// $$ is read-only to scripts; the child of a fork-only open gives it its own id.
void S_set_own_pid() {
    GV* gv = Zarn_gv_fetchpv("$", GV_ADD | GV_NOTQUAL, SVt_PV);
    if (!GvSV(gv)) Zarn_gv_add_by_type(gv, SVt_NULL);
    SV* sv = GvSV(gv);
    SvFLAG_off(sv, SVf_READONLY);
    Zarn_sv_setiv(sv, static_cast<IV>(getpid()));
    SvFLAG_on(sv, SVf_READONLY);
}

// What the child of a popen runs after the plumbing.
struct popen_job {
    const char* cmd;  // a command line, or null
    int argc;         // with cmd null: the argument values of a list exec
    SV** argv;
};

[[noreturn]] void S_child_exec(const popen_job& job, int status_fd, bool have_status) {
    if (job.cmd) {
        Zarn_do_exec3(job.cmd, status_fd, have_status);
    } else {
        // The list exec takes the values above a mark up to the last one.
        SV** slots = zarn_new_array<SV*>(static_cast<size_t>(job.argc) + 1);
        slots[0] = nullptr;
        for (int i = 0; i < job.argc; ++i) slots[i + 1] = job.argv[i];
        Zarn_do_aexec5(nullptr, slots, slots + job.argc, status_fd, have_status);
    }
    _exit(1);
}

// The common road of Zarn_my_popen and Zarn_my_popen_list.  A null job
// means the fork-only open of "-".
ZarnIO* S_popen(const popen_job* job, const char* mode) {
    const bool doexec = job != nullptr;
    const int parent_end = *mode == 'w' ? 1 : 0;
    const int child_end = 1 - parent_end;
    const int target = *mode == 'r' ? 1 : 0;

    Zarn_ZarnIO_flush(nullptr);
    if (doexec && ZN_tainting) {
        Zarn_taint_env();
        Zarn_taint_proper("Insecure %s%s", "EXEC");
    }

    int data[2];
    if (pipe(data) < 0) return nullptr;
    int status[2] = {-1, -1};
    const bool have_status = doexec && pipe(status) >= 0;

    const pid_t pid = S_fork_retrying();
    if (pid < 0) {
        const int saved = errno;
        S_close_pair(data);
        if (have_status) S_close_pair(status);
        errno = saved;
        if (!doexec) Zarn_croak("Can't fork: %s", strerror(saved));
        return nullptr;
    }

    if (pid == 0) {
        if (have_status) {
            close(status[0]);
            fcntl(status[1], F_SETFD, FD_CLOEXEC);
        }
        S_child_plumbing(data, parent_end, child_end, target);
        if (doexec) S_child_exec(*job, status[1], have_status);
        S_set_own_pid();
        ZN_forkprocess = 0;
        return nullptr;
    }

    Zarn_do_execfree();
    if (have_status) close(status[1]);
    int fd = data[parent_end];
    if (data[child_end] < fd) {
        dup2(fd, data[child_end]);
        close(fd);
        fd = data[child_end];
    } else {
        close(data[child_end]);
    }
    S_record_child(fd, pid);

    if (have_status) {
        int child_errno = 0;
        const int got = S_read_exec_status(status[0], &child_errno);
        close(status[0]);
        if (got > 0) {
            close(fd);
            if (got < 4) Zarn_croak("panic: kid popen errno read");
            int wstatus = 0;
            S_wait_retrying(pid, &wstatus);
            errno = child_errno;
            return nullptr;
        }
    }
    return ZarnIO_fdopen(fd, mode);
}

}  // namespace

// ---------------------------------------------------------------- pipes to children
extern "C" ZarnIO* Zarn_my_popen(const char* cmd, const char* mode) {
    if (cmd[0] == '-' && cmd[1] == '\0') return S_popen(nullptr, mode);
    const popen_job job{cmd, 0, nullptr};
    return S_popen(&job, mode);
}

extern "C" ZarnIO* Zarn_my_popen_list(const char* mode, int n, SV** args) {
    const popen_job job{nullptr, n, args};
    return S_popen(&job, mode);
}

extern "C" I32 Zarn_my_pclose(ZarnIO* ptr) {
    const pid_t pid = S_take_child(Zarn_ZarnIO_fileno(ptr));
    const bool close_failed = Zarn_ZarnIO_close(ptr) == EOF;
    const int close_errno = errno;

    Sigsave_t hup, intr, quit;
    Zarn_rsignal_save(SIGHUP, S_handler(SIG_IGN), &hup);
    Zarn_rsignal_save(SIGINT, S_handler(SIG_IGN), &intr);
    Zarn_rsignal_save(SIGQUIT, S_handler(SIG_IGN), &quit);
    int status = 0;
    const int result = S_wait_retrying(pid, &status);
    const int wait_errno = errno;
    Zarn_rsignal_restore(SIGHUP, &hup);
    Zarn_rsignal_restore(SIGINT, &intr);
    Zarn_rsignal_restore(SIGQUIT, &quit);

    if (close_failed) {
        errno = close_errno;
        return -1;
    }
    if (result < 0) {
        errno = wait_errno;
        return result;
    }
    if (status == 0) return 0;
    errno = 0;
    return status;
}

extern "C" I32 Zarn_wait4pid(pid_t pid, int* statusp, int flags) {
    if (!pid) return -1;
    const pid_t result = waitpid(pid, statusp, flags);
    if (result < 0 && errno == EINTR) {
        if (ZN_sig_pending) Zarn_despatch_signals();
        errno = EINTR;
    }
    return result;
}

extern "C" pid_t Zarn_my_fork(void) { return fork(); }
extern "C" void Zarn_atfork_lock(void) {}
extern "C" void Zarn_atfork_unlock(void) {}

// ---------------------------------------------------------------- signal installation
namespace {

void S_fill_action(struct sigaction* act, int sig, Sighandler_t handler) {
    memset(act, 0, sizeof *act);
    act->sa_handler = S_plain(handler);
    sigemptyset(&act->sa_mask);
    act->sa_flags = 0;
    if (ZN_signals & SIGNALS_UNSAFE) act->sa_flags |= SA_RESTART;
    if (sig == SIGCHLD && handler == S_handler(SIG_IGN)) act->sa_flags |= SA_NOCLDWAIT;
}

inline Sighandler_t S_old_handler(const struct sigaction& act) {
    return S_handler(act.sa_handler);
}

}  // namespace

extern "C" Sighandler_t Zarn_rsignal(int sig, Sighandler_t handler) {
    struct sigaction act, oact;
    S_fill_action(&act, sig, handler);
    if (sigaction(sig, &act, &oact) == -1) return S_handler(SIG_ERR);
    return S_old_handler(oact);
}

extern "C" Sighandler_t Zarn_rsignal_state(int sig) {
    struct sigaction oact;
    if (sigaction(sig, nullptr, &oact) == -1) return S_handler(SIG_ERR);
    return S_old_handler(oact);
}

extern "C" int Zarn_rsignal_save(int sig, Sighandler_t handler, Sigsave_t* save) {
    struct sigaction act;
    S_fill_action(&act, sig, handler);
    return sigaction(sig, &act, save);
}

extern "C" int Zarn_rsignal_restore(int sig, Sigsave_t* save) {
    return sigaction(sig, save, nullptr);
}

// ---------------------------------------------------------------- small helpers
extern "C" void Zarn_my_setenv(const char* nam, const char* val) {
    if (!val) {
        unsetenv(nam);
        return;
    }
    // The C library keeps its own copy, so a replaced value is not lost
    // memory; a name it refuses (empty, or holding '=') goes the old way.
    if (*nam && !strchr(nam, '=') && setenv(nam, val, 1) == 0) return;
    const size_t nlen = strlen(nam);
    const size_t vlen = strlen(val);
    // The block belongs to the environment from now on.
    char* entry = static_cast<char*>(Zarn_safesysmalloc(nlen + vlen + 2));
    memcpy(entry, nam, nlen);
    entry[nlen] = '=';
    memcpy(entry + nlen + 1, val, vlen + 1);
    putenv(entry);
}

extern "C" void Zarn_my_swabn(void* ptr, int n) {
    if (n <= 1) return;
    U8* s = static_cast<U8*>(ptr);
    U8* e = s + n - 1;
    while (s < e) {
        const U8 t = *s;
        *s++ = *e;
        *e-- = t;
    }
}
