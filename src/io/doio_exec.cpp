// The exec layer beneath system, exec and the piped opens: running an
// argument list, running a command line (through the shell only when it
// needs one) and reporting a failed exec to the parent.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

#include "io/doio_internal.h"
#include "value/taint.h"
#include "base/util.h"
#include "base/util_rt.h"

using namespace handles;

extern "C" {
// Allocated by Zarn_do_aexec5 or Zarn_do_exec3 and released by Zarn_do_execfree. After
// Zarn_do_exec3 the entries point into ZN_Cmd; after Zarn_do_aexec5 they point at the operands'
// own strings, so only the array itself is freed.
char** ZN_Argv;
char* ZN_Cmd;
const char ZN_sh_path[] = "/bin/sh";
const char ZN_cshname[] = "/bin/csh";
}

namespace {

// Characters that make Zarn_do_exec3 hand the command to the shell. '=' is not among them, because
// it matters only after a leading name and is tested there.
constexpr char S_shell_meta[] = "$&*(){}[]'\";\\|?<>~`\n";

inline bool S_is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
inline bool S_is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool S_is_word(char c) { return S_is_alpha(c) || (c >= '0' && c <= '9') || c == '_'; }

// The exec'd program starts with the SIGFPE disposition found at start-up;
// the interpreter itself goes on ignoring it when the exec fails.
struct sigfpe_for_exec {
    sigfpe_for_exec() { sigaction(SIGFPE, &ZN_sigfpe_saved, nullptr); }
    ~sigfpe_for_exec() { signal(SIGFPE, SIG_IGN); }
};

// errno is saved on entry because the warning, write and close can change it, and it is put back
// at the end for the caller. With do_report the raw bytes of that int go to fd, which is then
// closed here.
void S_exec_failed(const char* name, int fd, int do_report) {
    const int e = errno;
    if (Zarn_ckwarn(packWARN(WARN_EXEC)))
        Zarn_warner(packWARN(WARN_EXEC), "Can't exec \"%s\": %s", name, strerror(e));
    if (do_report) {
        const char* p = reinterpret_cast<const char*>(&e);
        size_t left = sizeof e;
        // A short write continues with the remaining bytes and an interrupted one is repeated; any
        // other failure gives up on the report.
        while (left > 0) {
            const ssize_t n = write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            p += n;
            left -= static_cast<size_t>(n);
        }
        close(fd);
    }
    errno = e;
}

bool S_exec_shell(const char* cmd, int fd, int do_report) {
    {
        // The block ends before the failure is reported, so SIGFPE is ignored again by then. When
        // the exec succeeds the destructor never runs.
        sigfpe_for_exec fpe;
        execl(ZN_sh_path, "sh", "-c", cmd, static_cast<char*>(nullptr));
    }
    S_exec_failed(ZN_sh_path, fd, do_report);
    return false;
}

// The csh form "/bin/csh -c 'command'" runs the quoted text with csh.
// Returns true when the command had that form (and the exec failed).
bool S_try_csh(char* s, int fd, int do_report) {
    // 8 is the length of "/bin/csh", so s + 8 is read only once those bytes have matched; 11 skips
    // the " -c" as well.
    if (strncmp(s, ZN_cshname, 8) != 0 || strncmp(s + 8, " -c", 3) != 0) return false;
    s += 11;
    const char* flags = "-c";
    if (*s == 'f') {
        flags = "-cf";
        ++s;
    }
    if (*s == ' ') ++s;
    // For "/bin/csh -cf 'ls *'" the flags become "-cf" and text becomes "ls *". The closing quote
    // is overwritten for the exec and restored afterwards.
    if (*s != '\'') return false;
    char* text = ++s;
    char* end = text + strlen(text);
    if (end > text && end[-1] == '\n') *--end = '\0';
    if (end <= text || end[-1] != '\'') return false;
    *--end = '\0';
    {
        sigfpe_for_exec fpe;
        execl(ZN_cshname, "csh", flags, text, static_cast<char*>(nullptr));
    }
    *end = '\'';
    S_exec_failed(ZN_cshname, fd, do_report);
    return true;
}

}  // namespace

extern "C" void Zarn_do_execfree(void) {
    Zarn_safesysfree(ZN_Argv);
    ZN_Argv = nullptr;
    Zarn_safesysfree(ZN_Cmd);
    ZN_Cmd = nullptr;
}

extern "C" bool Zarn_do_aexec5(SV* really, SV** mark, SV** sp, int fd, int do_report) {
    // An empty list runs nothing: it returns false without a warning or a report.
    if (sp > mark) {
        ZN_Argv = zarn_new_array<char*>(static_cast<size_t>(sp - mark) + 1);
        char** a = ZN_Argv;
        while (++mark <= sp) *a++ = *mark ? Zarn_sv_2pv_flags(*mark, nullptr, SV_GMAGIC) : const_cast<char*>("");
        *a = nullptr;
        const char* really_name = really ? Zarn_sv_2pv_flags(really, nullptr, SV_GMAGIC) : nullptr;
        // really chooses the file to run while the program still sees the list's first item as its
        // argv[0]. An empty name counts as none.
        const char* prog = really_name && *really_name ? really_name : ZN_Argv[0];
        if (*prog != '/' && ZN_tainting) Zarn_taint_env();
        {
            sigfpe_for_exec fpe;
            execvp(prog, ZN_Argv);
        }
        S_exec_failed(prog, fd, do_report);
    }
    Zarn_do_execfree();
    return false;
}

extern "C" bool Zarn_do_exec3(const char* incmd, int fd, int do_report) {
    // A private copy, because S_try_csh and the scan below write terminators into the text. cmd
    // moves past leading blanks, while copy keeps the address to free.
    char* copy = Zarn_savepv(incmd);
    char* cmd = copy;
    while (S_is_space(*cmd)) ++cmd;
    struct freer {
        char* p;
        ~freer() { Zarn_safesysfree(p); }
    } release{copy};

    if (S_try_csh(cmd, fd, do_report)) return false;

    // Forms the shell must always run.
    if (cmd[0] == '.' && S_is_space(cmd[1])) return S_exec_shell(cmd, fd, do_report);
    if (strncmp(cmd, "exec", 4) == 0 && S_is_space(cmd[4])) return S_exec_shell(cmd, fd, do_report);
    {
        const char* t = cmd;
        while (S_is_word(*t)) ++t;
        // A leading assignment such as "A=1 ls" needs the shell: the word scan stops at '=', which
        // the metacharacter scan would let through.
        if (*t == '=') return S_exec_shell(cmd, fd, do_report);
    }

    for (char* s = cmd; *s; ++s) {
        if (*s == ' ' || S_is_alpha(*s) || !strchr(S_shell_meta, *s)) continue;
        if (*s == '\n' && !s[1]) {
            *s = '\0';
            break;
        }
        // A final " 2>&1" is done here instead of by a shell. In "ls 2>&1" the '>' is at index 4,
        // descriptor 1 is duplicated onto 2, and the cut at index 2 leaves "ls". Anything but
        // blanks after it, or a failed dup2, sends the whole command to the shell.
        if (*s == '>' && s >= cmd + 2 && s[-1] == '2' && S_is_space(s[-2]) && s[1] == '&' &&
            s[2] == '1') {
            const char* t = s + 3;
            while (*t && S_is_space(*t)) ++t;
            if (!*t && dup2(1, 2) != -1) {
                s[-2] = '\0';
                break;
            }
        }
        return S_exec_shell(cmd, fd, do_report);
    }

    const size_t len = strlen(cmd);
    // Words are separated by at least one blank, so there are at most (len + 1) / 2 of them, plus
    // the null. "a b c" has length 5 and needs 4 slots, which is 5 / 2 + 2.
    ZN_Argv = zarn_new_array<char*>(len / 2 + 2);
    // Splitting puts terminators into this second copy, so cmd stays whole for the shell if execvp
    // reports ENOEXEC.
    ZN_Cmd = Zarn_savepvn(cmd, static_cast<I32>(len));
    char** a = ZN_Argv;
    for (char* s = ZN_Cmd; *s;) {
        while (*s && S_is_space(*s)) ++s;
        if (*s) *a++ = s;
        while (*s && !S_is_space(*s)) ++s;
        if (*s) *s++ = '\0';
    }
    *a = nullptr;
    if (ZN_Argv[0]) {
        {
            sigfpe_for_exec fpe;
            execvp(ZN_Argv[0], ZN_Argv);
        }
        // The file was found but is in no format the system can start, such as a script without a
        // #! line, so the shell is given the unsplit command.
        if (errno == ENOEXEC) {
            Zarn_do_execfree();
            return S_exec_shell(cmd, fd, do_report);
        }
        // The name points into ZN_Cmd, so the report has to come before Zarn_do_execfree.
        S_exec_failed(ZN_Argv[0], fd, do_report);
    }
    Zarn_do_execfree();
    return false;
}
