// The <> loop over the names in @ARGV, with in-place editing (-i).
//
// Every name is opened as a file for reading ("-" is standard input); a name
// is never run as a command, whatever characters it holds.  Under -i the new
// text is written to a fresh file beside the original, which takes the
// original's name only once it is complete (when the loop moves on to the
// next name or runs out of names, or when the program ends with success),
// so an interrupted or failed edit never loses the original.  Where the
// file system allows, the fresh file has no name until then, so a process
// killed during the edit leaves nothing behind.  Only the process that
// opened an edit finishes it: a child forked during the edit leaves it
// alone when it ends.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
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

using namespace handles;

extern "C" {
AV* ZN_argvout_stack;
char* ZN_oldname;
mode_t ZN_filemode;
int ZN_lastfd = -1;
}

namespace {

// The edit in progress: the name it replaces, the name of the file being
// written (null while that file has none), and the process that opened it.
struct inplace_edit {
    char* target = nullptr;
    char* temp = nullptr;
    bool unnamed = false;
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
    if (!S_pending.target || S_pending.owner == getpid()) return false;
    S_forget_pending();
    return true;
}

// The directory that holds `name` ("." for a name without one).
SV* S_dir_of(const char* name, STRLEN nlen) {
    const char* slash = static_cast<const char*>(memrchr(name, '/', nlen));
    const STRLEN dirlen = !slash ? 0 : slash == name ? 1 : static_cast<STRLEN>(slash - name);
    return Zarn_sv_2mortal(slash ? Zarn_newSVpvn(name, dirlen) : Zarn_newSVpvn(".", 1));
}

// The longest name the directory of `name` allows.
STRLEN S_name_max(const char* name, STRLEN nlen) {
    const long max = pathconf(SvPVX(S_dir_of(name, nlen)), _PC_NAME_MAX);
    return max > 0 ? static_cast<STRLEN>(max) : NAME_MAX;
}

// The name of the file that receives the new text: the original's name
// and ".zarn-iPID-N", the original's part cut short where the whole would
// be longer than its directory allows.  An unnamed file named at the end
// takes its inode number for N (a name of its own no other file can have).
SV* S_new_text_name(const char* name, STRLEN nlen, unsigned long attempt) {
    char suffix[64];
    const int slen = snprintf(suffix, sizeof suffix, ".zarn-i%ld-%lu", static_cast<long>(getpid()), attempt);
    const char* slash = static_cast<const char*>(memrchr(name, '/', nlen));
    const STRLEN dirlen = slash ? static_cast<STRLEN>(slash - name) + 1 : 0;
    const STRLEN name_max = S_name_max(name, nlen);
    const STRLEN room = name_max > static_cast<STRLEN>(slen) ? name_max - static_cast<STRLEN>(slen) : 1;
    const STRLEN baselen = nlen - dirlen;
    SV* tmp = Zarn_sv_2mortal(Zarn_newSVpvn(name, dirlen + (baselen > room ? room : baselen)));
    Zarn_sv_catpvn_flags(tmp, suffix, static_cast<STRLEN>(slen), 0);
    return tmp;
}

// The process number and inode number an unnamed edit's file holds at the
// end of its name (".zarn-iPID-INO"), when it is such a name.
bool S_marked_name(const char* entry, long& pid, unsigned long& ino) {
    const char* mark = nullptr;
    for (const char* p = strstr(entry, ".zarn-i"); p; p = strstr(p + 1, ".zarn-i")) mark = p;
    if (!mark || mark == entry) return false;
    const char* p = mark + 7;
    if (*p < '1' || *p > '9') return false;
    char* end = nullptr;
    errno = 0;
    pid = strtol(p, &end, 10);
    if (*end != '-' || errno) return false;
    p = end + 1;
    if (*p < '0' || *p > '9') return false;
    ino = strtoul(p, &end, 10);
    return *end == '\0' && !errno;
}

// Removes from the directory of `target` what edits killed between naming
// their new file and moving it onto the original left behind: only a file
// whose name holds its own inode number and a process that no longer runs,
// a regular file of this user with no other name.  A file that merely has
// such a name is not one of them.  Each directory is looked through once
// by a process.
void S_clear_killed_edits(const char* target) {
    static std::vector<std::pair<dev_t, ino_t>> cleared;
    SV* dir = S_dir_of(target, strlen(target));
    struct stat dst;
    if (stat(SvPVX(dir), &dst) < 0) return;
    for (const auto& seen : cleared)
        if (seen.first == dst.st_dev && seen.second == dst.st_ino) return;
    cleared.emplace_back(dst.st_dev, dst.st_ino);
    DIR* dh = opendir(SvPVX(dir));
    if (!dh) return;
    while (const struct dirent* entry = readdir(dh)) {
        long pid = 0;
        unsigned long ino = 0;
        if (!S_marked_name(entry->d_name, pid, ino)) continue;
        if (pid == getpid() || pid > INT_MAX || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        struct stat st;
        if (fstatat(dirfd(dh), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_nlink == 1 && st.st_uid == geteuid() && st.st_ino == ino)
            unlinkat(dirfd(dh), entry->d_name, 0);
    }
    closedir(dh);
}

// Gives the unnamed new file behind descriptor fd a name of its own beside
// the original (owned, in S_pending.temp), marked with its inode number so
// that a later edit can tell it from any other file.  False with errno set
// when it cannot.
bool S_name_unnamed(int fd) {
    // Writing the text out now keeps the file system's own flush before a
    // rename over the original out of the time the file has a name.
    (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    struct stat st;
    if (fstat(fd, &st) < 0) return false;
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const char* target = S_pending.target;
    S_clear_killed_edits(target);
    SV* name = S_new_text_name(target, strlen(target), static_cast<unsigned long>(st.st_ino));
    if (linkat(AT_FDCWD, path, AT_FDCWD, SvPVX(name), AT_SYMLINK_FOLLOW) != 0) return false;
    S_pending.temp = Zarn_savepvn(SvPVX(name), static_cast<I32>(SvCUR(name)));
    return true;
}

// Closes ARGVOUT and moves the finished new text onto the original name.
// A failed close or rename keeps the original and drops the new file.
void S_inplace_finish() {
    if (!S_pending.target || S_pending_elsewhere()) return;
    bool ok = true;
    int eno = 0;
    // An unnamed new file is named once its text is all written, through a
    // descriptor that outlives the handle's close.
    int spare = -1;
    if (IO* oio = glob_io(ZN_argvoutgv); oio && IoIFP(oio)) {
        if (S_pending.unnamed) spare = fcntl(Zarn_ZarnIO_fileno(IoIFP(oio)), F_DUPFD_CLOEXEC, 0);
        errno = 0;
        ok = Zarn_do_close(ZN_argvoutgv, false);
        eno = errno;
    }
    // The name is given and moved onto the original at once: the new file
    // has a name of its own for as short a time as can be.
    if (ok && S_pending.unnamed && (spare < 0 || !S_name_unnamed(spare))) {
        ok = false;
        eno = errno;
    }
    if (ok && rename(S_pending.temp, S_pending.target) < 0) {
        ok = false;
        eno = errno;
    }
    if (spare >= 0) close(spare);
    if (!ok) {
        if (S_pending.temp) unlink(S_pending.temp);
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

bool S_same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the backup name reaches the file being edited (`opened`, the
// file read) or its name (a symbolic link to it): the same device and
// inode, however the names are spelt.
bool S_backup_is_file(const char* name, SV* backup, const struct stat& opened) {
    struct stat named, other;
    if (lstat(SvPVX(backup), &other) < 0) return false;
    return S_same_file(other, opened) || (lstat(name, &named) == 0 && S_same_file(other, named));
}

// Keeps the original under the backup name.  A hard link leaves the original
// in place until the new text replaces it; where links cannot be made the
// original is renamed.
bool S_make_backup(const char* name, SV* backup) {
    const char* bname = SvPVX(backup);
    if (unlink(bname) < 0 && errno != ENOENT) return false;
    if (link(name, bname) == 0) return true;
    return rename(name, bname) == 0;
}

// Keeps the original under the backup name that the -i text asks for (none
// for an empty text or "*").  False, with the warning given, when the file
// is to be skipped.
bool S_backup_or_skip(const char* name, STRLEN nlen, const struct stat& opened) {
    if (!*ZN_inplace || strcmp(ZN_inplace, "*") == 0) return true;
    SV* backup = S_backup_name(name, nlen);
    if (S_backup_is_file(name, backup, opened)) {
        Zarn_ck_warner_d(packWARN(WARN_INPLACE), "Can't rename %s to %-p: the backup is the file itself, skipping file",
                         name, backup);
        return false;
    }
    if (!S_make_backup(name, backup)) {
        Zarn_ck_warner_d(packWARN(WARN_INPLACE), "Can't rename %s to %-p: %s, skipping file", name, backup,
                         strerror(errno));
        return false;
    }
    return true;
}

// Opens on ARGVOUT a file without a name in the directory of `name`, where
// the file system can make one and the descriptor can be linked in later.
bool S_open_unnamed(const char* name, STRLEN nlen) {
#ifdef O_TMPFILE
    if (access("/proc/self/fd", X_OK) != 0) return false;
    SV* dir = S_dir_of(name, nlen);
    return Zarn_do_openn(ZN_argvoutgv, SvPVX(dir), static_cast<I32>(SvCUR(dir)), 1, O_WRONLY | O_TMPFILE, 0600,
                         nullptr, nullptr, 0);
#else
    (void)name;
    (void)nlen;
    return false;
#endif
}

// Creates the file that receives the new text, beside the original, and
// opens it on ARGVOUT: unnamed where it can be, else under a fresh name of
// its own.  Records it in S_pending; false with errno set when neither can
// be made.
bool S_open_new_text(const char* name, STRLEN nlen) {
    if (S_open_unnamed(name, nlen)) {
        S_pending.unnamed = true;
        return true;
    }
    for (unsigned long attempt = 0; attempt < 100; ++attempt) {
        SV* tmp = S_new_text_name(name, nlen, attempt);
        errno = 0;
        if (Zarn_do_openn(ZN_argvoutgv, SvPVX(tmp), static_cast<I32>(SvCUR(tmp)), 1,
                          O_WRONLY | O_CREAT | O_EXCL, 0600, nullptr, nullptr, 0)) {
            S_pending.temp = Zarn_savepvn(SvPVX(tmp), static_cast<I32>(SvCUR(tmp)));
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

// Gives the new file behind fd the original's owner, group and mode.  A
// file whose owner or group cannot be kept loses the set-id bits, as a
// write by another user takes them from the original.  Returns the mode
// given.
mode_t S_keep_owner_and_mode(int fd, mode_t mode, uid_t uid, gid_t gid) {
    constexpr mode_t set_id = S_ISUID | S_ISGID;
    struct stat st;
    if (fstat(fd, &st) < 0) return mode & ~set_id;
    if ((st.st_uid != uid || st.st_gid != gid) && fchown(fd, uid, gid) < 0) mode &= ~set_id;
    fchmod(fd, mode & 07777);
    return mode;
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
        const mode_t filemode = opened.st_mode;
        const uid_t fileuid = opened.st_uid;
        const gid_t filegid = opened.st_gid;
        if (!S_ISREG(filemode)) {
            Zarn_ck_warner_d(packWARN(WARN_INPLACE), "Can't do inplace edit: %s is not a regular file",
                             name);
            Zarn_do_close(gv, false);
            continue;
        }
        S_read_blocking(io);
        if (!S_backup_or_skip(name, nlen, opened)) {
            S_edit_not_made();
            Zarn_do_close(gv, false);
            continue;
        }
        if (!S_open_new_text(name, nlen)) {
            Zarn_ck_warner_d(packWARN(WARN_INPLACE), "Can't do inplace edit on %s: %s", name,
                             strerror(errno ? errno : EIO));
            S_edit_not_made();
            Zarn_do_close(gv, false);
            continue;
        }
        S_pending.target = Zarn_savepvn(name, static_cast<I32>(nlen));
        S_pending.owner = getpid();
        S_watch_exit();

        Zarn_setdefout(ZN_argvoutgv);
        IO* oio = glob_io(ZN_argvoutgv);
        ZN_lastfd = Zarn_ZarnIO_fileno(IoIFP(oio));
        ZN_filemode = S_keep_owner_and_mode(ZN_lastfd, filemode, fileuid, filegid);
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
