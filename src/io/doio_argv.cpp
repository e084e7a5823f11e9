// The <> loop over the names in @ARGV, with in-place editing (-i).
//
// Every name is opened as a file for reading ("-" is standard input); a name
// is never run as a command, whatever characters it holds.  Under -i the new
// text is written to a fresh file beside the original, and only once it is
// complete (when the loop moves on to the next name or runs out of names, or
// when the program ends with success) does it take the original's place, so
// an interrupted or failed edit never loses the original.  The fresh file
// replaces the original by a rename where it can carry all that a write
// through the original keeps (owner, group, the mode of that moment,
// extended attributes, its one link: xs_replace_file.h); else the complete
// text is copied into the original.  Where the file system allows, the fresh
// file has no name until then, so a process killed during the edit leaves
// nothing behind.  Only the process that opened an edit finishes it: a child
// forked during the edit leaves it alone when it ends.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/doio_internal.h"
#include "value/av.h"
#include "value/sv_format.h"
#include "value/taint.h"
#include "base/util.h"
#include "base/util_rt.h"
#include "xs_replace_file.h"

using namespace handles;

extern "C" {
AV* ZN_argvout_stack;
char* ZN_oldname;
mode_t ZN_filemode;
int ZN_lastfd = -1;
}

namespace {

// The edit in progress: the name it replaces, the name of the file being
// written (null while that file has none), the backup when it is a second
// name of the original, how the new text takes the original's place, the
// original's mode when the edit began, and the process that opened it.
struct inplace_edit {
    char* target = nullptr;
    char* temp = nullptr;
    char* linked_backup = nullptr;
    bool unnamed = false;
    bool in_place = false;  // the new text is copied into the original
    mode_t mode = 0;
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
    Zarn_safesysfree(S_pending.linked_backup);
    S_pending = inplace_edit{};
}

// An edit opened by another process (this one's parent, which goes on
// writing it) is dropped from this one's memory and nothing else.
bool S_pending_elsewhere() {
    if (!S_pending.target || S_pending.owner == getpid()) return false;
    S_forget_pending();
    return true;
}

// Removes from the directory of `target` the new files that edits and
// stores which never finished left there (xs_clear_abandoned).  Each
// directory is looked through once by a process.
void S_clear_abandoned_once(const char* target) {
    static std::vector<std::pair<dev_t, ino_t>> cleared;
    const std::string dir = xs_dir_of(target);
    struct stat dst;
    if (stat(dir.c_str(), &dst) < 0) return;
    for (const auto& seen : cleared)
        if (seen.first == dst.st_dev && seen.second == dst.st_ino) return;
    cleared.emplace_back(dst.st_dev, dst.st_ino);
    xs_clear_abandoned(dir);
}

// Copies the file behind `from` (the file at `name`, whose status was
// `st`) to a new file `copy`, which gets what the original keeps where it
// can, else its permission bits only.  False with errno set on failure
// (no copy is left).
bool S_copy_file(int from, const char* name, const struct stat& st, const char* copy) {
    const int out = open(copy, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (out < 0) return false;
    bool ok = xs_write_in_place(out, from);
    if (ok && xs_carry_over(name, out, st.st_nlink, true) != XsCarry::CARRIED)
        ok = fchmod(out, st.st_mode & 0777) == 0;
    const int eno = errno;
    if (close(out) != 0) ok = false;
    if (!ok) unlink(copy);
    errno = ok ? 0 : eno;
    return ok;
}

// Makes the backup, a second name of the original, a copy of its own: the
// original is about to be written in place.
bool S_unlink_backup() {
    const char* target = S_pending.target;
    const char* backup = S_pending.linked_backup;
    const int from = open(target, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (from < 0) return false;
    struct stat st;
    bool ok = fstat(from, &st) == 0 && unlink(backup) == 0;
    if (ok) {
        --st.st_nlink;
        ok = S_copy_file(from, target, st, backup);
    }
    const int eno = errno;
    close(from);
    errno = eno;
    return ok;
}

// Copies the complete new text behind fd into the original.
bool S_write_original(int fd) {
    if (S_pending.linked_backup && !S_unlink_backup()) return false;
    const int out = xs_open_in_place(S_pending.target);
    if (out < 0) return false;
    const bool written = xs_write_in_place(out, fd);
    const int eno = errno;
    const bool closed = close(out) == 0;
    if (!written) errno = eno;
    return written && closed;
}

// Moves the complete new text behind fd onto the original's name: names an
// unnamed new file, gives it what the original now keeps, and renames it.
// When the new file cannot carry all of that, the edit is to be made in
// place (S_pending.in_place) and its new file goes.
bool S_replace_original(int fd) {
    if (S_pending.unnamed) {
        // Writing the text out now keeps the file system's own flush before a
        // rename over the original out of the time the file has a name.
        (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        S_clear_abandoned_once(S_pending.target);
        std::string name;
        if (!xs_name_unnamed_file(fd, S_pending.target, name)) return false;
        S_pending.temp = Zarn_savepvn(name.data(), static_cast<I32>(name.size()));
    }
    switch (xs_carry_over(S_pending.target, fd, S_pending.linked_backup ? 2 : 1, true)) {
    case XsCarry::CARRIED:
        break;
    case XsCarry::NO_FILE:
        // The original went during the edit: the new text takes its place
        // with its permission bits.
        if (fchmod(fd, S_pending.mode & 0777) < 0) return false;
        break;
    case XsCarry::IN_PLACE:
        unlink(S_pending.temp);
        Zarn_safesysfree(S_pending.temp);
        S_pending.temp = nullptr;
        S_pending.in_place = true;
        return true;
    }
    if (rename(S_pending.temp, S_pending.target) < 0) return false;
    Zarn_safesysfree(S_pending.temp);
    S_pending.temp = nullptr;
    return true;
}

// A descriptor of the complete new text that outlives ARGVOUT's close.
int S_new_text_descriptor(IO* oio) {
    if (oio && IoIFP(oio)) return fcntl(Zarn_ZarnIO_fileno(IoIFP(oio)), F_DUPFD_CLOEXEC, 0);
    return S_pending.temp ? open(S_pending.temp, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
}

// Closes ARGVOUT and puts the finished new text in the original's place.
// A failure keeps the original and drops the new file.
void S_inplace_finish() {
    if (!S_pending.target || S_pending_elsewhere()) return;
    IO* oio = glob_io(ZN_argvoutgv);
    const int fd = S_new_text_descriptor(oio);
    bool ok = fd >= 0;
    int eno = ok ? 0 : errno;
    if (oio && IoIFP(oio)) {
        errno = 0;
        if (!Zarn_do_close(ZN_argvoutgv, false) && ok) {
            ok = false;
            eno = errno;
        }
    }
    if (ok && !S_pending.in_place) ok = S_replace_original(fd);
    if (ok && S_pending.in_place) ok = S_write_original(fd);
    if (!ok && !eno) eno = errno;
    if (fd >= 0) close(fd);
    // A named new file left now is one whose text went into the original,
    // or one of a failed edit.
    if (S_pending.temp) unlink(S_pending.temp);
    if (!ok) {
        S_edit_failed_in = getpid();
        Zarn_ck_warner_d(packWARN(WARN_INPLACE), "Can't do inplace edit on %s: %s", S_pending.target,
                         strerror(eno ? eno : EIO));
    }
    S_forget_pending();
}

// Drops the edit in progress: its new file goes, the original stays.  An
// edit whose new text could not be written is a failed edit.
void S_inplace_discard() {
    if (!S_pending.target || S_pending_elsewhere()) return;
    if (IO* oio = glob_io(ZN_argvoutgv); oio && IoIFP(oio)) {
        if (Zarn_ZarnIO_error(IoIFP(oio))) S_edit_failed_in = getpid();
        Zarn_do_close(ZN_argvoutgv, false);
    }
    if (S_pending.temp) unlink(S_pending.temp);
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

// Whether the backup name reaches the file being edited (`opened`, the
// file read) or its name (a symbolic link to it): the same device and
// inode, however the names are spelt.
bool S_backup_is_file(const char* name, SV* backup, const struct stat& opened) {
    struct stat named, other;
    if (lstat(SvPVX(backup), &other) < 0) return false;
    return xs_same_file(other, opened) || (lstat(name, &named) == 0 && xs_same_file(other, named));
}

// Keeps the original under the backup name, the original staying under its
// own until the new text takes its place: a second name of it (a hard
// link), or a copy where no link can be made or the original is to be
// written in place.  `in` reads the original.
bool S_make_backup(const char* name, SV* backup, int in, const struct stat& opened) {
    const char* bname = SvPVX(backup);
    if (unlink(bname) < 0 && errno != ENOENT) return false;
    if (!S_pending.in_place && link(name, bname) == 0) {
        S_pending.linked_backup = Zarn_savepvn(bname, static_cast<I32>(SvCUR(backup)));
        return true;
    }
    return S_copy_file(in, name, opened, bname);
}

// Keeps the original under the backup name that the -i text asks for (none
// for an empty text or "*").  False, with the warning given, when the file
// is to be skipped.
bool S_backup_or_skip(const char* name, STRLEN nlen, int in, const struct stat& opened) {
    if (!*ZN_inplace || strcmp(ZN_inplace, "*") == 0) return true;
    SV* backup = S_backup_name(name, nlen);
    if (S_backup_is_file(name, backup, opened)) {
        Zarn_ck_warner_d(packWARN(WARN_INPLACE), "Can't rename %s to %-p: the backup is the file itself, skipping file",
                         name, backup);
        return false;
    }
    if (!S_make_backup(name, backup, in, opened)) {
        Zarn_ck_warner_d(packWARN(WARN_INPLACE), "Can't rename %s to %-p: %s, skipping file", name, backup,
                         strerror(errno));
        return false;
    }
    return true;
}

// Opens on ARGVOUT a file without a name in the directory of `name`, where
// the file system can make one and the descriptor can be linked in later.
bool S_open_unnamed(const char* name) {
#ifdef O_TMPFILE
    if (access("/proc/self/fd", X_OK) != 0) return false;
    const std::string dir = xs_dir_of(name);
    return Zarn_do_openn(ZN_argvoutgv, dir.c_str(), static_cast<I32>(dir.size()), 1, O_RDWR | O_TMPFILE, 0600,
                         nullptr, nullptr, 0);
#else
    (void)name;
    return false;
#endif
}

// Creates the file that receives the new text, beside the original, and
// opens it on ARGVOUT, readable too: unnamed where it can be, else under a
// name of its own, locked.  Records it in S_pending; false with errno set
// when neither can be made.
bool S_open_new_text(const char* name) {
    if (S_open_unnamed(name)) {
        S_pending.unnamed = true;
        return true;
    }
    S_clear_abandoned_once(name);
    for (int attempt = 0; attempt < XS_NAME_ATTEMPTS; ++attempt) {
        const std::string tmp = xs_new_file_name(name);
        errno = 0;
        if (!Zarn_do_openn(ZN_argvoutgv, tmp.c_str(), static_cast<I32>(tmp.size()), 1, O_RDWR | O_CREAT | O_EXCL,
                           0600, nullptr, nullptr, 0)) {
            if (errno == EEXIST) continue;
            return false;
        }
        if (xs_claim_new_file(Zarn_ZarnIO_fileno(IoIFP(glob_io(ZN_argvoutgv))), tmp.c_str())) {
            S_pending.temp = Zarn_savepvn(tmp.data(), static_cast<I32>(tmp.size()));
            return true;
        }
        Zarn_do_close(ZN_argvoutgv, false);
    }
    errno = EEXIST;
    return false;
}

// Starts the edit of the regular file `name`, read through `io` (status
// `opened`): opens its new text on ARGVOUT, decides how the new text will
// take the original's place and makes the backup.  A file that can only
// be written in place must be writable now.  False, with the warning
// given and nothing left of the edit, when the file is to be skipped.
bool S_begin_edit(const char* name, STRLEN nlen, IO* io, const struct stat& opened) {
    if (!S_open_new_text(name)) {
        Zarn_ck_warner_d(packWARN(WARN_INPLACE), "Can't do inplace edit on %s: %s", name,
                         strerror(errno ? errno : EIO));
        return false;
    }
    S_pending.target = Zarn_savepvn(name, static_cast<I32>(nlen));
    S_pending.owner = getpid();
    S_pending.mode = opened.st_mode;
    const int out = Zarn_ZarnIO_fileno(IoIFP(glob_io(ZN_argvoutgv)));
    S_pending.in_place = xs_carry_over(name, out, 1, false) != XsCarry::CARRIED;
    if (S_pending.in_place && faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) < 0) {
        const int eno = errno;
        S_inplace_discard();
        Zarn_ck_warner_d(packWARN(WARN_INPLACE), "Can't do inplace edit on %s: %s", name, strerror(eno));
        return false;
    }
    if (!S_backup_or_skip(name, nlen, Zarn_ZarnIO_fileno(IoIFP(io)), opened)) {
        S_inplace_discard();
        return false;
    }
    return true;
}

// Under -i a name is opened literally and without waiting: the open of a
// FIFO would wait for a writer, and only regular files are edited.
bool S_open_argv_name(GV* gv, const char* name, STRLEN nlen, SV* namesv) {
    if (nlen == 1 && name[0] == '-') return Zarn_do_openn(gv, "-", 1, 0, 0, 0, nullptr, nullptr, 0);
    if (ZN_inplace)
        return Zarn_do_openn(gv, name, static_cast<I32>(nlen), 1, O_RDONLY | O_NONBLOCK, 0, nullptr, nullptr, 0);
    return Zarn_do_openn(gv, "<", 1, 0, 0, 0, nullptr, &namesv, 1);
}

// The file to edit is read as any other: blocking.
void S_read_blocking(IO* io) {
    const int fd = Zarn_ZarnIO_fileno(IoIFP(io));
    const int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
    if (flags >= 0 && (flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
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
        const struct stat opened = ZN_statbuf;
        if (!S_ISREG(opened.st_mode)) {
            Zarn_ck_warner_d(packWARN(WARN_INPLACE), "Can't do inplace edit: %s is not a regular file",
                             name);
            Zarn_do_close(gv, false);
            continue;
        }
        S_read_blocking(io);
        if (!S_begin_edit(name, nlen, io, opened)) {
            S_edit_not_made();
            Zarn_do_close(gv, false);
            continue;
        }
        S_watch_exit();

        Zarn_setdefout(ZN_argvoutgv);
        ZN_lastfd = Zarn_ZarnIO_fileno(IoIFP(glob_io(ZN_argvoutgv)));
        ZN_filemode = opened.st_mode;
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
