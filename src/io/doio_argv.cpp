// The <> loop over the names in @ARGV, with in-place editing (-i).
//
// Every name is opened as a file for reading ("-" is standard input); a name
// is never run as a command, whatever characters it holds.  Under -i the new
// text is written to a fresh file beside the original, which takes the
// original's name only once it is complete (when the loop moves on to the
// next name or runs out of names, or when the program ends with success),
// so an interrupted or failed edit never loses the original.  Only the
// process that opened an edit finishes it: a child forked during the edit
// leaves it alone when it ends.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/doio_internal.h"
#include "value/av.h"
#include "value/sv_format.h"
#include "value/taint.h"
#include "base/util.h"
#include "base/util_rt.h"

using namespace handles;

extern "C" {
AV* ZN_argvout_stack;
char* ZN_oldname;
mode_t ZN_filemode;
int ZN_lastfd = -1;
}

namespace {

// The edit in progress: the file being written, the name it replaces and
// the process that opened it.
struct inplace_edit {
    char* temp = nullptr;
    char* target = nullptr;
    pid_t owner = 0;
};
inplace_edit S_pending;
// The process in which an edit could not be made or kept (0 for none): its
// exit status is 1.
pid_t S_edit_failed_in = 0;
bool S_exit_hook_registered = false;

GV* S_stdout_glob() { return Zarn_gv_fetchpv("STDOUT", GV_ADD | GV_NOTQUAL, SVt_PVIO); }

void S_forget_pending() {
    Zarn_safesysfree(S_pending.temp);
    Zarn_safesysfree(S_pending.target);
    S_pending = inplace_edit{};
}

// An edit opened by another process (this one's parent, which goes on
// writing it) is dropped from this one's memory and nothing else.
bool S_pending_elsewhere() {
    if (!S_pending.temp || S_pending.owner == getpid()) return false;
    S_forget_pending();
    return true;
}

// Closes ARGVOUT and moves the finished new text onto the original name.
// A failed close or rename keeps the original and drops the new file.
void S_inplace_finish() {
    if (!S_pending.temp || S_pending_elsewhere()) return;
    bool ok = true;
    int eno = 0;
    if (IO* oio = glob_io(ZN_argvoutgv); oio && IoIFP(oio)) {
        errno = 0;
        ok = Zarn_do_close(ZN_argvoutgv, false);
        eno = errno;
    }
    if (ok && rename(S_pending.temp, S_pending.target) < 0) {
        ok = false;
        eno = errno;
    }
    if (!ok) {
        unlink(S_pending.temp);
        S_edit_failed_in = getpid();
        Zarn_ck_warner_d(packWARN(WARN_INPLACE), "Can't do inplace edit on %s: %s", S_pending.target,
                         strerror(eno ? eno : EIO));
    }
    S_forget_pending();
}

// Drops the edit in progress: its new file goes, the original stays.  An
// edit whose new text could not be written is a failed edit.
void S_inplace_discard() {
    if (!S_pending.temp || S_pending_elsewhere()) return;
    if (IO* oio = glob_io(ZN_argvoutgv); oio && IoIFP(oio)) {
        if (Zarn_ZarnIO_error(IoIFP(oio))) S_edit_failed_in = getpid();
        Zarn_do_close(ZN_argvoutgv, false);
    }
    unlink(S_pending.temp);
    S_forget_pending();
}

// At the end of the program an edit still in progress is kept when the
// program succeeded and dropped when it failed (a die, a failed print of
// -p).  A process that ends with an edit that could not be made or kept
// exits with status 1, as for a fatal error, whatever error number a die
// of -p left.
void S_inplace_at_exit(void*) {
    if (ZN_statusvalue == 0)
        S_inplace_finish();
    else
        S_inplace_discard();
    if (S_edit_failed_in == getpid()) ZN_statusvalue = 1;
}

// Settles the exit status and the edit in progress when the program ends.
void S_watch_exit() {
    if (S_exit_hook_registered) return;
    Zarn_call_atexit(S_inplace_at_exit, nullptr);
    S_exit_hook_registered = true;
}

// An edit that could not be made: the program's end reports it.
void S_edit_not_made() {
    S_edit_failed_in = getpid();
    S_watch_exit();
}

// The backup name: each '*' of the -i text stands for the file name; without
// one the text is appended to it.
SV* S_backup_name(const char* name, STRLEN nlen) {
    SV* b = Zarn_sv_2mortal(Zarn_newSVpvn("", 0));
    const char* s = ZN_inplace;
    if (strchr(s, '*')) {
        while (const char* star = strchr(s, '*')) {
            Zarn_sv_catpvn_flags(b, s, static_cast<STRLEN>(star - s), 0);
            Zarn_sv_catpvn_flags(b, name, nlen, 0);
            s = star + 1;
        }
        Zarn_sv_catpv(b, s);
    } else {
        Zarn_sv_catpvn_flags(b, name, nlen, 0);
        Zarn_sv_catpv(b, s);
    }
    return b;
}

// Keeps the original under the backup name.  A hard link leaves the original
// in place until the new text replaces it; where links cannot be made the
// original is renamed.
bool S_make_backup(const char* name, SV* backup) {
    const char* bname = SvPVX(backup);
    if (strcmp(bname, name) == 0) return true;
    if (unlink(bname) < 0 && errno != ENOENT) return false;
    if (link(name, bname) == 0) return true;
    return rename(name, bname) == 0;
}

// The longest name the directory of `name` allows.
STRLEN S_name_max(const char* name, STRLEN nlen) {
    const char* slash = static_cast<const char*>(memrchr(name, '/', nlen));
    const STRLEN dirlen = !slash ? 0 : slash == name ? 1 : static_cast<STRLEN>(slash - name);
    SV* dir = Zarn_sv_2mortal(slash ? Zarn_newSVpvn(name, dirlen) : Zarn_newSVpvn(".", 1));
    const long max = pathconf(SvPVX(dir), _PC_NAME_MAX);
    return max > 0 ? static_cast<STRLEN>(max) : NAME_MAX;
}

// The name of the file that receives the new text: the original's name
// and ".zarn-iPID-N", the original's part cut short where the whole would
// be longer than its directory allows.
SV* S_new_text_name(const char* name, STRLEN nlen, int attempt) {
    char suffix[64];
    const int slen = snprintf(suffix, sizeof suffix, ".zarn-i%ld-%d", static_cast<long>(getpid()), attempt);
    const char* slash = static_cast<const char*>(memrchr(name, '/', nlen));
    const STRLEN dirlen = slash ? static_cast<STRLEN>(slash - name) + 1 : 0;
    const STRLEN name_max = S_name_max(name, nlen);
    const STRLEN room = name_max > static_cast<STRLEN>(slen) ? name_max - static_cast<STRLEN>(slen) : 1;
    const STRLEN baselen = nlen - dirlen;
    SV* tmp = Zarn_sv_2mortal(Zarn_newSVpvn(name, dirlen + (baselen > room ? room : baselen)));
    Zarn_sv_catpvn_flags(tmp, suffix, static_cast<STRLEN>(slen), 0);
    return tmp;
}

// Creates the file that receives the new text, beside the original, and
// opens it on ARGVOUT.  Returns its name (owned) or null with errno set.
char* S_open_new_text(const char* name, STRLEN nlen) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        SV* tmp = S_new_text_name(name, nlen, attempt);
        errno = 0;
        if (Zarn_do_openn(ZN_argvoutgv, SvPVX(tmp), static_cast<I32>(SvCUR(tmp)), 1,
                          O_WRONLY | O_CREAT | O_EXCL, 0600, nullptr, nullptr, 0))
            return Zarn_savepvn(SvPVX(tmp), static_cast<I32>(SvCUR(tmp)));
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

bool S_open_argv_name(GV* gv, const char* name, STRLEN nlen, SV* namesv) {
    if (nlen == 1 && name[0] == '-') return Zarn_do_openn(gv, "-", 1, 0, 0, 0, nullptr, nullptr, 0);
    if (ZN_inplace)
        return Zarn_do_openn(gv, name, static_cast<I32>(nlen), 1, O_RDONLY, 0, nullptr, nullptr, 0);
    return Zarn_do_openn(gv, "<", 1, 0, 0, 0, nullptr, &namesv, 1);
}

void S_warn_cannot_open(const char* name) {
    if (!Zarn_ckwarn_d(packWARN(WARN_INPLACE))) return;
    const int eno = errno;
    struct stat st;
    if (stat(name, &st) >= 0 && !S_ISREG(st.st_mode))
        Zarn_warner(packWARN(WARN_INPLACE), "Can't do inplace edit: %s is not a regular file", name);
    else
        Zarn_warner(packWARN(WARN_INPLACE), "Can't open %s: %s", name, strerror(eno));
}

}  // namespace

extern "C" ZarnIO* Zarn_nextargv(GV* gv) {
    if (!ZN_argvoutgv) ZN_argvoutgv = Zarn_gv_fetchpv("ARGVOUT", GV_ADD | GV_NOTQUAL, SVt_PVIO);
    IO* io = glob_io(gv);
    if (io && (IoFLAGS(io) & (IOf_ARGV | IOf_START)) == (IOf_ARGV | IOf_START)) {
        IoFLAGS(io) &= static_cast<U8>(~IOf_START);
        if (ZN_inplace) Zarn_av_create_and_push(&ZN_argvout_stack, SvREFCNT_inc(ZN_defoutgv));
    }
    if (ZN_filemode & (S_ISUID | S_ISGID)) {
        // Writing may have cleared the set-id bits.
        IO* oio = glob_io(ZN_argvoutgv);
        if (oio && IoIFP(oio)) Zarn_ZarnIO_flush(IoIFP(oio));
        if (ZN_lastfd != -1) fchmod(ZN_lastfd, ZN_filemode & 07777);
    }
    S_inplace_finish();
    ZN_lastfd = -1;
    ZN_filemode = 0;

    AV* names = gv && isGV_with_GP(gv) ? GvAV(gv) : nullptr;
    if (!names) return nullptr;
    while (Zarn_av_len(names) >= 0) {
        SV* next = Zarn_av_shift(names);
        Zarn_save_freesv(next);
        if (!GvSV(gv)) Zarn_gv_add_by_type(gv, SVt_NULL);
        SV* argvsv = GvSV(gv);
        Zarn_sv_setsv_flags(argvsv, next, SV_GMAGIC);
        set_magic(argvsv);
        STRLEN nlen;
        const char* name = SvPV(argvsv, nlen);
        Zarn_safesysfree(ZN_oldname);
        ZN_oldname = Zarn_savepvn(name, static_cast<I32>(nlen));
        name = ZN_oldname;
        SV* namesv = Zarn_sv_2mortal(Zarn_newSVpvn(name, nlen));

        if (!S_open_argv_name(gv, name, nlen, namesv)) {
            S_warn_cannot_open(name);
            continue;
        }
        io = glob_io(gv);
        if (!ZN_inplace) return IoIFP(io);

        taint_proper("inplace open");
        if (nlen == 1 && name[0] == '-') {
            Zarn_setdefout(S_stdout_glob());
            return IoIFP(io);
        }
        const mode_t filemode = ZN_statbuf.st_mode;
        const uid_t fileuid = ZN_statbuf.st_uid;
        const gid_t filegid = ZN_statbuf.st_gid;
        if (!S_ISREG(filemode)) {
            Zarn_ck_warner_d(packWARN(WARN_INPLACE), "Can't do inplace edit: %s is not a regular file",
                             name);
            Zarn_do_close(gv, false);
            continue;
        }
        if (*ZN_inplace && strcmp(ZN_inplace, "*") != 0) {
            SV* backup = S_backup_name(name, nlen);
            if (!S_make_backup(name, backup)) {
                Zarn_ck_warner_d(packWARN(WARN_INPLACE), "Can't rename %s to %-p: %s, skipping file",
                                 name, backup, strerror(errno));
                S_edit_not_made();
                Zarn_do_close(gv, false);
                continue;
            }
        }
        char* temp = S_open_new_text(name, nlen);
        if (!temp) {
            Zarn_ck_warner_d(packWARN(WARN_INPLACE), "Can't do inplace edit on %s: %s", name,
                             strerror(errno ? errno : EIO));
            S_edit_not_made();
            Zarn_do_close(gv, false);
            continue;
        }
        S_pending.temp = temp;
        S_pending.target = Zarn_savepvn(name, static_cast<I32>(nlen));
        S_pending.owner = getpid();
        S_watch_exit();
        ZN_filemode = filemode;

        Zarn_setdefout(ZN_argvoutgv);
        IO* oio = glob_io(ZN_argvoutgv);
        ZN_lastfd = Zarn_ZarnIO_fileno(IoIFP(oio));
        struct stat st;
        if (fstat(ZN_lastfd, &st) >= 0) {
            fchmod(ZN_lastfd, filemode & 07777);
            if (st.st_uid != fileuid || st.st_gid != filegid) {
                if (fchown(ZN_lastfd, fileuid, filegid) < 0) {
                    // Not the owner: the new file keeps ours, as the original would have.
                }
            }
        }
        return IoIFP(io);
    }

    if (io && (IoFLAGS(io) & IOf_ARGV)) IoFLAGS(io) |= IOf_START;
    if (ZN_inplace) {
        S_inplace_finish();
        if (glob_io(ZN_argvoutgv)) Zarn_do_close(ZN_argvoutgv, false);
        if (io && (IoFLAGS(io) & IOf_ARGV) && ZN_argvout_stack && Zarn_av_len(ZN_argvout_stack) >= 0) {
            GV* old = Zarn_av_pop(ZN_argvout_stack);
            Zarn_setdefout(old);
            Zarn_sv_free(old);
            return nullptr;
        }
        Zarn_setdefout(S_stdout_glob());
    }
    return nullptr;
}
