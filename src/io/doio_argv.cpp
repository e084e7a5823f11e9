// The <> loop over the names in @ARGV, with in-place editing (-i).
//
// Every name is opened as a file for reading ("-" is standard input); a name
// is never run as a command, whatever characters it holds.  Under -i the new
// text is written to a fresh file beside the original, which takes the
// original's name only once it is complete (when the loop moves on to the
// next name or runs out of names, or when the program ends with success),
// so an interrupted or failed edit never loses the original.
#include <cerrno>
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

// The edit in progress: the file being written and the name it replaces.
struct inplace_edit {
    char* temp = nullptr;
    char* target = nullptr;
};
inplace_edit S_pending;
// An edit whose new text could not be kept makes the exit status a failure.
bool S_edit_failed = false;
bool S_exit_hook_registered = false;

GV* S_stdout_glob() { return Zarn_gv_fetchpv("STDOUT", GV_ADD | GV_NOTQUAL, SVt_PVIO); }

void S_forget_pending() {
    Zarn_safesysfree(S_pending.temp);
    Zarn_safesysfree(S_pending.target);
    S_pending = inplace_edit{};
}

// Closes ARGVOUT and moves the finished new text onto the original name.
// A failed close or rename keeps the original and drops the new file.
void S_inplace_finish() {
    if (!S_pending.temp) return;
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
        S_edit_failed = true;
        Zarn_ck_warner_d(packWARN(WARN_INPLACE), "Can't do inplace edit on %s: %s", S_pending.target,
                         strerror(eno ? eno : EIO));
    }
    S_forget_pending();
}

// Drops the edit in progress: its new file goes, the original stays.
void S_inplace_discard() {
    if (!S_pending.temp) return;
    if (IO* oio = glob_io(ZN_argvoutgv); oio && IoIFP(oio)) Zarn_do_close(ZN_argvoutgv, false);
    unlink(S_pending.temp);
    S_forget_pending();
}

// At the end of the program an edit still in progress is kept when the
// program succeeded and dropped when it failed (a die, a failed print of
// -p); an edit that could not be kept turns a success into status 1.
void S_inplace_at_exit(void*) {
    if (ZN_statusvalue == 0)
        S_inplace_finish();
    else
        S_inplace_discard();
    if (S_edit_failed && ZN_statusvalue == 0) ZN_statusvalue = 1;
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

// Creates the file that receives the new text, beside the original, and
// opens it on ARGVOUT.  Returns its name (owned) or null with errno set.
char* S_open_new_text(const char* name, STRLEN nlen) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        SV* tmp = Zarn_sv_2mortal(Zarn_newSVpvn(name, nlen));
        Zarn_sv_catpvf(tmp, ".zarn-i%ld-%d", static_cast<long>(getpid()), attempt);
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
                Zarn_do_close(gv, false);
                continue;
            }
        }
        char* temp = S_open_new_text(name, nlen);
        if (!temp) {
            Zarn_ck_warner_d(packWARN(WARN_INPLACE), "Can't do inplace edit on %s: %s", name,
                             strerror(errno ? errno : EIO));
            Zarn_do_close(gv, false);
            continue;
        }
        S_pending.temp = temp;
        S_pending.target = Zarn_savepvn(name, static_cast<I32>(nlen));
        if (!S_exit_hook_registered) {
            Zarn_call_atexit(S_inplace_at_exit, nullptr);
            S_exit_hook_registered = true;
        }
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
