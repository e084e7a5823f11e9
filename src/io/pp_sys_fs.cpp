// File-system operators (chdir, chmod, chown, kill, unlink, utime, chroot,
// rename, link, symlink, readlink, mkdir, rmdir) and directory handles.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "io/doio_internal.h"
#include "value/hv.h"
#include "value/taint.h"
#include "base/util.h"
#include "base/util_rt.h"

using namespace handles;

namespace {

// Takes the pointer left after the caller popped its operands. stack_extend may hand back a
// different address if the stack has to grow, so its result replaces sp before the slot is
// written, and the global pointer is updated last.
inline OP* S_push_at(SV** sp, SV* sv) {
    sp = stack_extend(sp, 1);
    *++sp = sv;
    ZN_stack_sp = sp;
    return ZN_op->next;
}
inline OP* S_push_iv(SV** sp, IV v) { return S_push_at(sp, target_iv(v)); }

inline const char* S_str(SV* sv) { return Zarn_sv_2pv_flags(sv, nullptr, SV_GMAGIC); }
inline const char* S_str(SV* sv, STRLEN& len) { return SvPV(sv, len); }

inline bool S_is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The open input stream of a handle operand, or null (the operand names no
// handle when *is_handle is false).
ZarnIO* S_handle_stream(SV* sv, bool* is_handle) {
    // Null has two meanings here. With *is_handle false the operand is a path name; with it true
    // the handle has no open stream, and callers count a failure instead of trying the operand as
    // a path. glob_io is called with a null gv in the first case.
    GV* gv = sv_glob(sv);
    *is_handle = gv != nullptr;
    IO* io = glob_io(gv);
    return io ? IoIFP(io) : nullptr;
}

}  // namespace

// ================================================================ chdir
extern "C" OP* Zarn_pp_chdir(void) {
    SV** sp = ZN_stack_sp;
    const bool given = op_maxarg() > 0;
    const char* dir = nullptr;
    GV* gv = nullptr;
    if (given) {
        SV* sv = *sp--;
        // OPf_SPECIAL means the operand is the name of a handle. If the lookup finds none, dir is
        // still null as well, so control falls into the HOME branch below.
        if (ZN_op->flags & OPf_SPECIAL) {
            gv = Zarn_gv_fetchsv(sv, 0, SVt_PVIO);
        } else if (!(gv = sv_glob(sv))) {
            // Get-magic runs once here, before SvOK looks at the value; the conversion then passes
            // 0 so that it does not run again.
            get_magic(sv);
            if (SvOK(sv)) dir = Zarn_sv_2pv_flags(sv, nullptr, 0);
        }
    }
    ZN_stack_sp = sp;
    // Reached with no operand, an undefined one or an empty string.
    if (!gv && (!dir || !*dir)) {
        HV* env = ZN_envgv && isGV_with_GP(ZN_envgv) ? GvHV(ZN_envgv) : nullptr;
        // LOGDIR is tried only when the HOME key is absent. A HOME that exists but is empty is
        // still used as it stands.
        SV** svp = env ? hv_fetch(env, "HOME", 4, false) : nullptr;
        if (!svp && env) svp = hv_fetch(env, "LOGDIR", 6, false);
        if (!svp) {
            taint_proper("chdir");
            return S_push_iv(sp, 0);
        }
        if (given)
            Zarn_ck_warner_d(packWARN(WARN_DEPRECATED),
                             "Use of chdir('') or chdir(undef) as chdir() is deprecated");
        dir = S_str(*svp);
    }
    taint_proper("chdir");
    if (gv) {
        IO* io = glob_io(gv);
        // One IO can hold a directory stream and a file stream together; the directory wins. A
        // slot flagged IOf_FAKE_DIRP must not reach dirfd.
        if (io && IoDIRP(io) && !(IoFLAGS(io) & IOf_FAKE_DIRP))
            return S_push_iv(sp, fchdir(Zarn_my_dirfd(IoDIRP(io))) >= 0);
        if (io && IoIFP(io)) return S_push_iv(sp, fchdir(Zarn_ZarnIO_fileno(IoIFP(io))) >= 0);
        if (Zarn_ckwarn(packWARN2(WARN_UNOPENED, WARN_CLOSED)))
            Zarn_report_evil_fh(gv, io, static_cast<I32>(OpTYPE(ZN_op)));
        // Set after the report, so that nothing the warning does can leave a different errno.
        errno = EBADF;
        return S_push_iv(sp, 0);
    }
    return S_push_iv(sp, chdir(dir) >= 0);
}

// ================================================================ the list operators
extern "C" I32 Zarn_apply(I32 type, SV** mark, SV** sp) {
    // mark points one slot below the first operand and sp at the last. Each case sets tot to the
    // number of targets and takes one off per failure, so the result is the count of successes: a
    // mode and three files give 3, and 2 if one of them fails. Too few operands leave it at 0.
    I32 tot = 0;
    if (ZN_tainting) {
        // One tainted operand is enough, and the mode, owner or signal counts as well as the
        // targets. This must precede the taint_proper call in each case.
        for (SV** p = mark + 1; p <= sp; ++p)
            if (Zarn_sv_tainted(*p)) {
                ZN_tainted = true;
                break;
            }
    }
    switch (type) {
    case OP_CHMOD: {
        // The increment leaves mark on the mode, so sp - mark below counts only the files.
        if (++mark > sp) break;
        const mode_t mode = static_cast<mode_t>(SvIV(*mark));
        tot = static_cast<I32>(sp - mark);
        taint_proper("chmod");
        while (++mark <= sp) {
            bool is_handle;
            ZarnIO* fp = S_handle_stream(*mark, &is_handle);
            if (is_handle) {
                if (!fp || fchmod(Zarn_ZarnIO_fileno(fp), mode)) --tot;
            } else if (chmod(S_str(*mark), mode)) {
                --tot;
            }
        }
        break;
    }
    case OP_CHOWN: {
        // Two ids and at least one file are needed; with fewer nothing is converted or changed.
        if (sp - mark < 3) break;
        const uid_t uid = static_cast<uid_t>(SvIV(*++mark));
        const gid_t gid = static_cast<gid_t>(SvIV(*++mark));
        tot = static_cast<I32>(sp - mark);
        taint_proper("chown");
        while (++mark <= sp) {
            bool is_handle;
            ZarnIO* fp = S_handle_stream(*mark, &is_handle);
            if (is_handle) {
                if (!fp || fchown(Zarn_ZarnIO_fileno(fp), uid, gid)) --tot;
            } else if (chown(S_str(*mark), uid, gid)) {
                --tot;
            }
        }
        break;
    }
    case OP_KILL: {
        if (mark == sp) break;
        SV* sigsv = *++mark;
        const char* s = S_str(sigsv);
        IV signum;
        // The first character alone decides between name and number. "SIGTERM" and "TERM" both
        // look up "TERM"; the prefix is recognised in capitals only.
        if (S_is_letter(*s)) {
            if (s[0] == 'S' && s[1] == 'I' && s[2] == 'G') s += 3;
            signum = Zarn_whichsig(s);
            if (signum < 0) Zarn_croak("Unrecognized signal name \"%s\"", s);
        } else {
            signum = SvIV(sigsv);
        }
        tot = static_cast<I32>(sp - mark);
        taint_proper("kill");
        // A negative signal addresses process groups: -9 gives group true and magnitude 9, so
        // killpg is called with 9. The negation is done in unsigned arithmetic because the most
        // negative IV has no positive counterpart.
        const bool group = signum < 0;
        // A number the system's int cannot hold names no signal: it fails
        // as an invalid one would, never as the signal its low bits name.
        const UV magnitude = group ? 0 - static_cast<UV>(signum) : static_cast<UV>(signum);
        // 4294967305 is 2^32 + 9 and would narrow to 9; here it makes valid_sig false. The 0 then
        // only fills sig, since the loop tests valid_sig before sending anything.
        const bool valid_sig = magnitude <= static_cast<UV>(INT_MAX);
        const int sig = valid_sig ? static_cast<int>(magnitude) : 0;
        while (++mark <= sp) {
            SV* pidsv = *mark;
            get_magic(pidsv);
            // This check runs inside the loop, so when it croaks the processes earlier in the list
            // have already been signalled.
            if (!(SvIOK(pidsv) || SvNOK(pidsv) || Zarn_looks_like_number(pidsv)))
                Zarn_croak("Can't kill a non-numeric process ID");
            const IV pidnum = SvIV(pidsv);
            if (!valid_sig) {
                errno = EINVAL;
                --tot;
            } else if (pidnum < INT_MIN || pidnum > INT_MAX) {
                errno = ESRCH;  // no process has that number
                --tot;
            } else {
                const pid_t pid = static_cast<pid_t>(pidnum);
                if (group ? killpg(pid, sig) : kill(pid, sig)) --tot;
            }
        }
        break;
    }
    case OP_UNLINK: {
        tot = static_cast<I32>(sp - mark);
        taint_proper("unlink");
        while (++mark <= sp) {
            const char* name = S_str(*mark);
            // Ordinary users go straight to unlink. For user 0 the type is checked first, with
            // lstat rather than stat, so a symbolic link to a directory counts as a link and can
            // be removed. A name that lstat cannot find is a failure.
            if (ZN_euid || ZN_unsafe) {
                if (unlink(name)) --tot;
            } else if (lstat(name, &ZN_statbuf) < 0 || S_ISDIR(ZN_statbuf.st_mode)) {
                --tot;  // user 0 does not unlink directories without -U
            } else if (unlink(name)) {
                --tot;
            }
        }
        break;
    }
    case OP_UTIME: {
        if (sp - mark < 3) break;
        SV* accessed = *++mark;
        SV* modified = *++mark;
        struct utimbuf times;
        struct utimbuf* timesp = &times;
        // Tests for the shared undef value itself, not for definedness. When both operands are
        // that value, the null pointer makes utime set both times to the current time.
        if (accessed == &ZN_sv_undef && modified == &ZN_sv_undef) {
            timesp = nullptr;
        } else {
            memset(&times, 0, sizeof times);
            times.actime = static_cast<time_t>(SvIV(accessed));
            times.modtime = static_cast<time_t>(SvIV(modified));
        }
        tot = static_cast<I32>(sp - mark);
        taint_proper("utime");
        while (++mark <= sp) {
            bool is_handle;
            ZarnIO* fp = S_handle_stream(*mark, &is_handle);
            if (is_handle) {
                // An open handle ends the whole call with an error, while a handle without a
                // stream is just one more failed target.
                if (fp) Zarn_croak("The %s function is unimplemented", "futimes");
                --tot;
            } else if (utime(S_str(*mark), timesp)) {
                --tot;
            }
        }
        break;
    }
    default:
        break;
    }
    return tot;
}

// Serves whichever list operator is running, as the op type is handed to Zarn_apply. The mark is
// kept as an index because the stack may move while operands are converted; the result goes into
// the slot just above it, replacing the whole list.
extern "C" OP* Zarn_pp_chown(void) {
    const I32 markix = pop_mark();
    const I32 value = Zarn_apply(static_cast<I32>(OpTYPE(ZN_op)), ZN_stack_base + markix, ZN_stack_sp);
    return S_push_iv(ZN_stack_base + markix, value);
}

// ================================================================ names
extern "C" OP* Zarn_pp_chroot(void) {
    SV** sp = ZN_stack_sp;
    const char* dir = S_str(*sp--);
    ZN_stack_sp = sp;
    taint_proper("chroot");
    return S_push_iv(sp, chroot(dir) >= 0);
}

extern "C" OP* Zarn_pp_rename(void) {
    SV** sp = ZN_stack_sp;
    // Operands come off in reverse order: the new name was pushed last.
    SV* newsv = *sp--;
    SV* oldsv = *sp--;
    ZN_stack_sp = sp;
    const char* newname = S_str(newsv);
    const char* oldname = S_str(oldsv);
    taint_proper("rename");
    return S_push_iv(sp, rename(oldname, newname) >= 0);
}

extern "C" OP* Zarn_pp_link(void) {
    SV** sp = ZN_stack_sp;
    SV* newsv = *sp--;
    SV* oldsv = *sp--;
    ZN_stack_sp = sp;
    const char* newname = S_str(newsv);
    const char* oldname = S_str(oldsv);
    // One body serves both operators; the op type picks the name used in the taint check and the
    // system call.
    const bool sym = OpTYPE(ZN_op) == OP_SYMLINK;
    taint_proper(sym ? "symlink" : "link");
    return S_push_iv(sp, (sym ? symlink(oldname, newname) : link(oldname, newname)) >= 0);
}

extern "C" OP* Zarn_pp_readlink(void) {
    SV** sp = ZN_stack_sp;
    // Set before the result is built, since the text of a link comes from outside the program. It
    // stays set when readlink fails.
    ZN_tainted = true;
    const char* name = S_str(*sp--);
    ZN_stack_sp = sp;
    char buf[1024];
    // readlink writes no terminator, so the returned length is the only bound on the text. At most
    // 1023 bytes are taken.
    const ssize_t len = readlink(name, buf, sizeof buf - 1);
    if (len < 0) return S_push_at(sp, &ZN_sv_undef);
    return S_push_at(sp, target_pvn(buf, static_cast<STRLEN>(len)));
}

namespace {
// A name without its trailing slashes (a lone slash stays); owned copy or null.
char* S_trimmed_dir(const char* name, STRLEN len) {
    // Null tells the caller to use the original name. "a/b//" becomes "a/b" and "//" becomes "/",
    // while "/" and the empty string return null. The caller frees the copy.
    if (len <= 1 || name[len - 1] != '/') return nullptr;
    while (len > 1 && name[len - 1] == '/') --len;
    return Zarn_savepvn(name, static_cast<I32>(len));
}
}  // namespace

extern "C" OP* Zarn_pp_mkdir(void) {
    SV** sp = ZN_stack_sp;
    // The mode is the last operand, so it is popped first. The process umask still applies to it,
    // including the default 0777.
    const mode_t mode = op_maxarg() > 1 ? static_cast<mode_t>(SvIV(*sp--)) : 0777;
    STRLEN len;
    const char* name = S_str(*sp--, len);
    ZN_stack_sp = sp;
    char* copy = S_trimmed_dir(name, len);
    taint_proper("mkdir");
    // The result is held in r so that the copy can be released before the push.
    const int r = mkdir(copy ? copy : name, mode);
    Zarn_safesysfree(copy);
    return S_push_iv(sp, r >= 0);
}

extern "C" OP* Zarn_pp_rmdir(void) {
    SV** sp = ZN_stack_sp;
    STRLEN len;
    const char* name = S_str(*sp--, len);
    ZN_stack_sp = sp;
    // Trimmed as in mkdir, so a directory created as "a/" can be removed under the same spelling.
    char* copy = S_trimmed_dir(name, len);
    taint_proper("rmdir");
    const int r = rmdir(copy ? copy : name);
    Zarn_safesysfree(copy);
    return S_push_iv(sp, r >= 0);
}

// ================================================================ directory handles
namespace {

// Folds no IO, no open directory and a fake slot into one null, so callers need a single test.
inline DIR* S_dirp(IO* io) {
    return io && !(IoFLAGS(io) & IOf_FAKE_DIRP) ? IoDIRP(io) : nullptr;
}

OP* S_invalid_dirhandle(SV** sp, const char* func, GV* gv) {
    Zarn_ck_warner(packWARN(WARN_IO), "%s() attempted on invalid dirhandle %s", func,
                   gv && isGV_with_GP(gv) ? GvNAME(gv) : "");
    // A nonzero errno is kept; EBADF only fills in when nothing is set.
    if (errno == 0) errno = EBADF;
    return S_push_at(sp, &ZN_sv_undef);
}

}  // namespace

extern "C" OP* Zarn_pp_open_dir(void) {
    SV** sp = ZN_stack_sp;
    const char* dirname = S_str(*sp--);
    GV* gv = sv_glob(*sp--);
    ZN_stack_sp = sp;
    IO* io = glob_io_add(gv);
    if (!io) {
        if (errno == 0) errno = EBADF;
        return S_push_at(sp, &ZN_sv_undef);
    }
    // Only a warning: the file stream stays open beside the directory.
    if (IoIFP(io) || IoOFP(io))
        Zarn_ck_warner_d(packWARN2(WARN_IO, WARN_DEPRECATED), "Opening filehandle %s also as a directory",
                         GvNAME(gv));
    // The old stream must be closed before the flag is cleared. S_dirp relies on the flag to hide
    // a fake slot, and clearing it first would hand that slot to closedir.
    if (DIR* old = S_dirp(io)) closedir(old);
    IoFLAGS(io) &= static_cast<U8>(~IOf_FAKE_DIRP);
    // Storing the result directly means a failed opendir leaves null in the slot, not a pointer to
    // the stream just closed.
    IoDIRP(io) = opendir(dirname);
    if (!IoDIRP(io)) {
        if (errno == 0) errno = EBADF;
        return S_push_at(sp, &ZN_sv_undef);
    }
    return S_push_at(sp, &ZN_sv_yes);
}

extern "C" OP* Zarn_pp_readdir(void) {
    SV** sp = ZN_stack_sp;
    const I32 gimme = pp_gimme_block();
    GV* gv = sv_glob(*sp--);
    ZN_stack_sp = sp;
    IO* io = glob_io_add(gv);
    DIR* dirp = S_dirp(io);
    if (!dirp) {
        Zarn_ck_warner(packWARN(WARN_IO), "readdir() attempted on invalid dirhandle %s",
                       gv ? GvNAME(gv) : "");
        if (errno == 0) errno = EBADF;
        // On a bad handle, list context gets an empty list where the other contexts get undef.
        if (gimme == G_ARRAY) return ZN_op->next;
        return S_push_at(sp, &ZN_sv_undef);
    }
    const bool taint = ZN_tainting && !(IoFLAGS(io) & IOf_UNTAINT);
    auto entry_sv = [taint](const struct dirent* d) {
        // The name is copied at once because the next readdir on this stream may overwrite the
        // entry.
        SV* sv = Zarn_sv_2mortal(Zarn_newSVpvn(d->d_name, strlen(d->d_name)));
        if (taint) Zarn_sv_magic(sv, nullptr, ZARN_MAGIC_taint, nullptr, 0);
        return sv;
    };
    if (gimme == G_ARRAY) {
        while (const struct dirent* d = readdir(dirp)) {
            // sp is reloaded for each push as the stack can move; the global pointer is stored
            // once, after the last entry.
            sp = stack_extend(sp, 1);
            *++sp = entry_sv(d);
        }
        ZN_stack_sp = sp;
        return ZN_op->next;
    }
    const struct dirent* d = readdir(dirp);
    // The end of the directory and a read error both arrive as null and give undef.
    if (!d) {
        if (errno == 0) errno = EBADF;
        return S_push_at(sp, &ZN_sv_undef);
    }
    return S_push_at(sp, entry_sv(d));
}

extern "C" OP* Zarn_pp_telldir(void) {
    SV** sp = ZN_stack_sp;
    GV* gv = sv_glob(*sp--);
    ZN_stack_sp = sp;
    DIR* dirp = S_dirp(glob_io_add(gv));
    if (!dirp) return S_invalid_dirhandle(sp, "telldir", gv);
    // The position is an opaque token, meant to be given back to seekdir on the same open
    // directory.
    return S_push_iv(sp, static_cast<IV>(telldir(dirp)));
}

extern "C" OP* Zarn_pp_seekdir(void) {
    SV** sp = ZN_stack_sp;
    const long pos = static_cast<long>(SvIV(*sp--));
    GV* gv = sv_glob(*sp--);
    ZN_stack_sp = sp;
    DIR* dirp = S_dirp(glob_io_add(gv));
    if (!dirp) return S_invalid_dirhandle(sp, "seekdir", gv);
    seekdir(dirp, pos);
    return S_push_at(sp, &ZN_sv_yes);
}

extern "C" OP* Zarn_pp_rewinddir(void) {
    SV** sp = ZN_stack_sp;
    GV* gv = sv_glob(*sp--);
    ZN_stack_sp = sp;
    DIR* dirp = S_dirp(glob_io_add(gv));
    if (!dirp) return S_invalid_dirhandle(sp, "rewinddir", gv);
    rewinddir(dirp);
    return S_push_at(sp, &ZN_sv_yes);
}

extern "C" OP* Zarn_pp_closedir(void) {
    SV** sp = ZN_stack_sp;
    GV* gv = sv_glob(*sp--);
    ZN_stack_sp = sp;
    IO* io = glob_io_add(gv);
    DIR* dirp = S_dirp(io);
    if (!dirp) return S_invalid_dirhandle(sp, "closedir", gv);
    const int r = closedir(dirp);
    // Cleared even when closedir reports an error, so later calls take the invalid-handle path
    // instead of using a dead stream. io cannot be null here because dirp came from it.
    IoDIRP(io) = nullptr;
    if (r < 0) {
        if (errno == 0) errno = EBADF;
        return S_push_at(sp, &ZN_sv_undef);
    }
    return S_push_at(sp, &ZN_sv_yes);
}

// ---------------------------------------------------------------- the current directory as a value
extern "C" int Zarn_getcwd_sv(SV* sv) {
    // Attached before the outcome is known, so the undef of a failure carries the magic too.
    if (ZN_tainting) Zarn_sv_magic(sv, nullptr, ZARN_MAGIC_taint, nullptr, 0);
    char buf[1024];
    // getcwd fails if the path and its terminator exceed 1023 bytes; the value then becomes undef
    // and the result 0.
    if (getcwd(buf, sizeof buf - 1)) {
        Zarn_sv_setpv(sv, buf);
        return 1;
    }
    Zarn_sv_setsv(sv, &ZN_sv_undef);
    return 0;
}
