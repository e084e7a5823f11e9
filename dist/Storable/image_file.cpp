// Storable's image files: how a store reaches the file it names.
//
// A store does what opening the file for writing and writing it would do,
// without losing what was there.  Where that can be done, a regular file
// with one link that this process may write, the new image goes to a new
// file in the same directory, which takes the image's name only once every
// byte is written and synced: a failed or killed store leaves the old image
// as it was.  The new file is made unnamed (O_TMPFILE), so a killed store
// leaves nothing behind; it gets a name of its own only for the moment
// before the rename.  Where the file system makes no unnamed files, it is
// named "IMAGE.tmp-PID-N" from the start, made with no permissions until
// it is complete.  A store clears such files of the same image, of this
// user, left by processes that no longer run (a file that merely has such a
// name is not one of them).
//
// Everything else is written in place, as open and write would: a FIFO or a
// device gets the image, a hard-linked image is seen new under every name,
// a file in a directory where no file can be made, or another user's file
// in a sticky directory (where no rename may replace it), is rewritten, a
// file this process may not write is refused with the open's error, and a
// link that leads nowhere fails as the open fails.
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "zarn.h"
#include "xsub.h"
#include "image_file.h"

namespace {

constexpr char MODULE_FILE[] = "Storable.cpp";
constexpr int MAX_LINKS = 40;  // as the kernel follows at most
constexpr int TEMP_ATTEMPTS = 100;
constexpr char TEMP_MARK[] = ".tmp-";

// Where and how one store writes its image.
struct ImageFile {
    int fd = -1;
    bool in_place = false;   // written through the image itself
    bool truncate = false;   // in place over a regular file: emptied before the image is written
    std::string target;      // the name the new file takes (replacement only)
    std::string temp;        // the new file's name while it has one
    bool existed = false;    // the target was there: its mode, owner and group are kept
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

std::string dir_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool on_procfs(const std::string& path) {
    struct statfs fs;
    return statfs(path.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// The name a rename must replace to replace `file`: the file itself, or the
// end of its chain of symbolic links.  False when the chain is too long, or
// passes through a link of /proc (such a link names an open file, not a
// place in a directory: only writing through it reaches that file).
bool resolve_links(std::string file, std::string& resolved) {
    for (int i = 0; i < MAX_LINKS; ++i) {
        struct stat st;
        if (lstat(file.c_str(), &st) < 0 || !S_ISLNK(st.st_mode)) {
            resolved = file;
            return true;
        }
        const std::string dir = dir_of(file);
        if (on_procfs(dir)) return false;
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t len = readlink(file.c_str(), link.data(), link.size());
        if (len < 0 || static_cast<size_t>(len) >= link.size()) return false;
        link.resize(static_cast<size_t>(len));
        file = link[0] == '/' || file.find('/') == std::string::npos ? link : dir + "/" + link;
    }
    return false;
}

// The name of the new file: "BASE.tmp-PID-N" beside the target, BASE cut
// short where the whole would be longer than the directory allows.
std::string temp_name(const std::string& dir, const std::string& base, int n) {
    const std::string suffix = TEMP_MARK + std::to_string(getpid()) + "-" + std::to_string(n);
    long name_max = pathconf(dir.c_str(), _PC_NAME_MAX);
    if (name_max <= 0) name_max = NAME_MAX;
    const size_t limit = static_cast<size_t>(name_max);
    const size_t room = limit > suffix.size() ? limit - suffix.size() : 1;
    return dir + "/" + base.substr(0, room) + suffix;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool all_digits(const char* s, size_t len) {
    if (len == 0) return false;
    for (size_t i = 0; i < len; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// The process that made `entry`, when its name is that of a new file of the
// image named `base` ("BASE.tmp-PID-N", BASE cut short only in a name as
// long as the directory allows); else 0.
long temp_owner(const char* entry, const std::string& base, size_t name_max) {
    const char* mark = nullptr;
    for (const char* s = strstr(entry, TEMP_MARK); s; s = strstr(s + 1, TEMP_MARK)) mark = s;
    if (!mark) return 0;
    const char* pid = mark + sizeof TEMP_MARK - 1;
    const char* dash = strchr(pid, '-');
    if (!dash || !all_digits(pid, static_cast<size_t>(dash - pid)) || !all_digits(dash + 1, strlen(dash + 1)))
        return 0;
    const size_t stem = static_cast<size_t>(mark - entry);
    const bool whole = stem == base.size();
    const bool cut = stem < base.size() && strlen(entry) == name_max;
    if (!(whole || cut) || base.compare(0, stem, entry, stem) != 0) return 0;
    return strtol(pid, nullptr, 10);
}

// Whether the entry is a file a store of this system made: a regular file
// with one link, of this user, either with no permissions (as it is made,
// the mark of a store's new file), or complete (given its mode the moment
// before its rename) and beginning with an image's magic.
bool made_by_a_store(int dirfd, const char* entry) {
    struct stat named;
    if (fstatat(dirfd, entry, &named, AT_SYMLINK_NOFOLLOW) < 0 || !S_ISREG(named.st_mode) || named.st_nlink != 1 ||
        named.st_uid != geteuid())
        return false;
    if ((named.st_mode & 07777) == 0) return true;
    const int fd = openat(dirfd, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    char head[IMAGE_FILE_MAGIC_LEN];
    const bool ours = fstat(fd, &st) == 0 && same_file(st, named) &&
                      pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
                      memcmp(head, IMAGE_FILE_MAGIC, sizeof head) == 0;
    close(fd);
    return ours;
}

// Removes the new files of the image named `base` that stores killed before
// they finished left in `dir`: those whose process no longer runs.  A file
// that only looks like one by its name is left alone.
void clear_stale_temps(const std::string& dir, const std::string& base) {
    DIR* dh = opendir(dir.c_str());
    if (!dh) return;
    long name_max = pathconf(dir.c_str(), _PC_NAME_MAX);
    if (name_max <= 0) name_max = NAME_MAX;
    while (const dirent* entry = readdir(dh)) {
        const long pid = temp_owner(entry->d_name, base, static_cast<size_t>(name_max));
        if (pid <= 0 || pid == getpid() || pid > INT_MAX) continue;
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        if (made_by_a_store(dirfd(dh), entry->d_name)) unlinkat(dirfd(dh), entry->d_name, 0);
    }
    closedir(dh);
}

// Errors that mean no file can be made in the directory: the image is then
// written in place.
bool cannot_create_there(int eno) { return eno == EACCES || eno == EPERM || eno == EROFS; }

// Unnamed files need O_TMPFILE and, to be named later, /proc/self/fd.
bool unnamed_files_possible() {
    static const int possible = access("/proc/self/fd", X_OK) == 0 ? 1 : 0;
    return possible != 0;
}

// Opens the new file beside image.target: unnamed where the file system
// allows, else under a temporary name (image.temp).  -1 with errno on
// failure.
int create_beside(ImageFile& image, bool named_only) {
    const std::string dir = dir_of(image.target);
    const std::string base = base_of(image.target);
    if (!named_only && unnamed_files_possible()) {
        const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    }
    clear_stale_temps(dir, base);
    for (int n = 0; n < TEMP_ATTEMPTS; ++n) {
        std::string name = temp_name(dir, base, n);
        // Made with no permissions at all, the mark of a store's new file
        // until it is complete (when it is given its mode).
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd >= 0) {
            image.temp = std::move(name);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// Whether a rename over `file` (whose status is `st`) is refused though the
// file may be written: in a sticky directory, the file of another user, as
// the directory is, for a process without the right to override that.
bool rename_refused(const std::string& file, const struct stat& st) {
    struct stat dir;
    const uid_t me = geteuid();
    return stat(dir_of(file).c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) && st.st_uid != me && dir.st_uid != me &&
           me != 0;
}

// Decides how a store reaches `file` and opens what it writes.  False with
// errno when the store cannot go ahead (the error opening the file for
// writing would give).
bool open_image(const char* file, bool named_only, ImageFile& image) {
    const int fd = open(file, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0) {
        if (fstat(fd, &st) < 0) {
            const int eno = errno;
            close(fd);
            errno = eno;
            return false;
        }
        image.fd = fd;
        image.in_place = true;
        image.truncate = S_ISREG(st.st_mode);
        if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return true;
        struct stat now;
        if (!resolve_links(file, image.target) || stat(image.target.c_str(), &now) < 0 ||
            now.st_dev != st.st_dev || now.st_ino != st.st_ino)
            return true;
        if (rename_refused(image.target, st)) return true;
        image.existed = true;
        image.mode = st.st_mode;
        image.uid = st.st_uid;
        image.gid = st.st_gid;
    } else {
        if (errno != ENOENT) return false;
        if (!resolve_links(file, image.target)) {
            image.fd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
            image.in_place = true;
            return image.fd >= 0;
        }
    }
    const int made = create_beside(image, named_only);
    if (made < 0) {
        const int eno = errno;
        if (fd >= 0 && cannot_create_there(eno)) return true;  // rewritten in place
        if (fd >= 0) close(fd);
        image = ImageFile{};
        errno = eno;
        return false;
    }
    if (fd >= 0) close(fd);
    image.fd = made;
    image.in_place = false;
    image.truncate = false;
    return true;
}

// Gives an unnamed new file a temporary name beside the target (where a
// store killed in the moment before its rename leaves it: such files are
// cleared here too).
bool name_new_file(ImageFile& image) {
    const std::string fdpath = "/proc/self/fd/" + std::to_string(image.fd);
    const std::string dir = dir_of(image.target);
    const std::string base = base_of(image.target);
    clear_stale_temps(dir, base);
    for (int n = 0; n < TEMP_ATTEMPTS; ++n) {
        std::string name = temp_name(dir, base, n);
        if (linkat(AT_FDCWD, fdpath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            image.temp = std::move(name);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

mode_t current_umask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Puts a complete new image in place of the old one: the old one's owner
// and group where this process may give them (before its mode, which a
// change of owner would strip of its set-id bits), its mode, the bytes on
// disk, then the name.  False with errno on failure; the new file is gone.
bool commit_image(ImageFile& image) {
    if (image.in_place) return true;
    bool owner_kept = true;
    if (image.existed && (image.uid != geteuid() || image.gid != getegid()))
        owner_kept = fchown(image.fd, image.uid, image.gid) == 0;
    mode_t mode = image.existed ? image.mode & 07777 : 0666 & ~current_umask();
    // A file whose owner or group could not be kept is this process's, as a
    // new file is: the set-id bits of another would make it run as this one.
    if (!owner_kept) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    bool ok = fchmod(image.fd, mode) == 0 && fsync(image.fd) == 0;
    if (ok && image.temp.empty()) ok = name_new_file(image);
    if (ok) ok = rename(image.temp.c_str(), image.target.c_str()) == 0;
    if (ok) {
        image.temp.clear();
        return true;
    }
    const int eno = errno;
    if (!image.temp.empty()) unlink(image.temp.c_str());
    image.temp.clear();
    errno = eno;
    return false;
}

// ---------------------------------------------------------------- the writer's lock
// A lock_store holds an exclusive lock on the image while it stores.  An
// image that is missing is made for the lock, locked before it has its name
// where the file system allows (so a reader that opens it waits for the
// image), and only a file this call made is removed when the store fails.
constexpr int LOCK_ATTEMPTS = 100;

struct ImageLock {
    int fd = -1;
    bool made = false;   // the file locked is one this call made
    dev_t dev = 0;       // ... which is this one
    ino_t ino = 0;
    std::string name;    // ... under this name
    const char* failed = "";  // "create" or "lock" when no lock was taken
};

// Whether `fd` is still the file named `file`.
bool still_named(int fd, const char* file) {
    struct stat held, named;
    return fstat(fd, &held) == 0 && stat(file, &named) == 0 && same_file(held, named);
}

bool note_made(ImageLock& lock, int fd, const std::string& name) {
    struct stat st;
    if (fstat(fd, &st) < 0) return false;
    lock.fd = fd;
    lock.made = true;
    lock.dev = st.st_dev;
    lock.ino = st.st_ino;
    lock.name = name;
    return true;
}

// Lets go of the lock; a store that failed first removes the file the lock
// made, when that is still the file under its name.
void unlock_image(const ImageLock& lock, bool stored) {
    if (!stored && lock.made) {
        struct stat st;
        if (lstat(lock.name.c_str(), &st) == 0 && st.st_dev == lock.dev && st.st_ino == lock.ino &&
            S_ISREG(st.st_mode))
            unlink(lock.name.c_str());
    }
    if (lock.fd >= 0) close(lock.fd);
}

// Makes the missing image `file` as a new empty file, locked: 1 when made,
// 0 when another process made it first, -1 with errno (and lock.failed)
// on failure.  A true `named_only` makes it under its name, as where the
// file system makes no unnamed files.
int make_locked(const char* file, bool named_only, ImageLock& lock) {
    std::string target;
    if (!resolve_links(file, target)) {
        // A link of /proc, or one that leads too far: what opening it makes.
        const int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) return -1;
        lock.fd = fd;
    } else {
        if (!named_only && unnamed_files_possible()) {
            const int fd = open(dir_of(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
            if (fd >= 0) {
                const std::string fdpath = "/proc/self/fd/" + std::to_string(fd);
                if (note_made(lock, fd, target) && flock(fd, LOCK_EX) == 0 &&
                    linkat(AT_FDCWD, fdpath.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0)
                    return 1;
                const int eno = errno;
                close(fd);
                lock = ImageLock{};
                errno = eno;
                if (eno == EEXIST) return 0;
                if (eno != EPERM && eno != EOPNOTSUPP && eno != EMLINK) return -1;
            }
        }
        // Made under its name, then locked: a reader may find it empty a moment.
        const int fd = open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) return errno == EEXIST ? 0 : -1;
        if (!note_made(lock, fd, target)) {
            const int eno = errno;
            close(fd);
            errno = eno;
            return -1;
        }
    }
    if (flock(lock.fd, LOCK_EX) == 0) return 1;
    const int eno = errno;
    unlock_image(lock, false);
    lock = ImageLock{};
    lock.failed = "lock";
    errno = eno;
    return -1;
}

// Takes the exclusive lock of a store of `file`: on the image there, or on
// a new one when it is missing.  False with errno and lock.failed set.
bool lock_image(const char* file, bool named_only, ImageLock& lock) {
    for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
        const int fd = open(file, O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            if (errno != ENOENT) break;
            const int made = make_locked(file, named_only, lock);
            if (made > 0) return true;
            if (made < 0 && !*lock.failed) lock.failed = "create";
            if (made < 0) return false;
            continue;
        }
        if (flock(fd, LOCK_EX) < 0) {
            const int eno = errno;
            close(fd);
            lock.failed = "lock";
            errno = eno;
            return false;
        }
        // A store that held the lock before may have put a new file in its
        // place: that one is locked instead.
        if (attempt + 1 == LOCK_ATTEMPTS || still_named(fd, file)) {
            lock.fd = fd;
            return true;
        }
        close(fd);
    }
    lock.failed = "create";
    return false;
}

// ---------------------------------------------------------------- the record seen by the script half
// The script half holds an ImageFile as a hash: fd, in_place, truncate,
// target, temp, existed, mode, uid, gid.

void put(HV* hv, const char* key, SV* value) { hv_store(hv, key, static_cast<I32>(strlen(key)), value, 0); }

SV* field(HV* hv, const char* key) {
    SV** slot = hv_fetch(hv, key, static_cast<I32>(strlen(key)), false);
    return slot && *slot ? *slot : &ZN_sv_undef;
}

std::string text_field(HV* hv, const char* key) {
    SV* value = field(hv, key);
    if (!SvOK(value)) return {};
    STRLEN len = 0;
    const char* s = SvPV(value, len);
    return std::string(s, len);
}

SV* image_to_hash(const ImageFile& image) {
    HV* hv = Zarn_newHV();
    put(hv, "fd", Zarn_newSViv(image.fd));
    put(hv, "in_place", Zarn_newSViv(image.in_place));
    put(hv, "truncate", Zarn_newSViv(image.truncate));
    put(hv, "target", Zarn_newSVpvn(image.target.data(), image.target.size()));
    put(hv, "temp", Zarn_newSVpvn(image.temp.data(), image.temp.size()));
    put(hv, "existed", Zarn_newSViv(image.existed));
    put(hv, "mode", Zarn_newSViv(static_cast<IV>(image.mode)));
    put(hv, "uid", Zarn_newSViv(static_cast<IV>(image.uid)));
    put(hv, "gid", Zarn_newSViv(static_cast<IV>(image.gid)));
    return Zarn_newRV_noinc(reinterpret_cast<SV*>(hv));
}

HV* hash_of(SV* ref) {
    if (!SvROK(ref) || SvTYPE(SvRV(ref)) != SVt_PVHV) Zarn_croak("Storable: not an image file record");
    return reinterpret_cast<HV*>(SvRV(ref));
}

ImageFile image_from_hash(HV* hv) {
    ImageFile image;
    image.fd = static_cast<int>(SvIV(field(hv, "fd")));
    image.in_place = SvTRUE(field(hv, "in_place"));
    image.truncate = SvTRUE(field(hv, "truncate"));
    image.target = text_field(hv, "target");
    image.temp = text_field(hv, "temp");
    image.existed = SvTRUE(field(hv, "existed"));
    image.mode = static_cast<mode_t>(SvIV(field(hv, "mode")));
    image.uid = static_cast<uid_t>(SvIV(field(hv, "uid")));
    image.gid = static_cast<gid_t>(SvIV(field(hv, "gid")));
    return image;
}

// The file a sub is given, checked under taint checks as open checks it;
// null (with errno ENOENT) for a name holding a NUL, which no file has.
// `named` is the truth of the optional second argument.
const char* file_argument(const XsArgs& args, bool& named) {
    STRLEN len = 0;
    const char* file = SvPV(args[0], len);
    if (ZN_tainting) Zarn_taint_proper(nullptr, "open");
    named = args.items > 1 && SvTRUE(args[1]);
    if (!memchr(file, '\0', len)) return file;
    errno = ENOENT;
    return nullptr;
}

// _image_open(file [, named]): the record of the file a store of `file`
// writes, or undef with $! set.  A true `named` gives the new file a name
// from the start, as where the file system makes no unnamed files.
void XS_Storable__image_open(CV*) {
    const XsArgs args = xs_begin();
    bool named = false;
    const char* file = file_argument(args, named);
    ImageFile image;
    SV* result = &ZN_sv_undef;
    if (file && open_image(file, named, image)) result = Zarn_sv_2mortal(image_to_hash(image));
    xs_return_one(args, result);
}

// _image_commit(record): the new image takes the image's place; 1, or
// undef with $! set (the old image stays, the new file is gone).
void XS_Storable__image_commit(CV*) {
    const XsArgs args = xs_begin();
    HV* hv = hash_of(args[0]);
    ImageFile image = image_from_hash(hv);
    const bool ok = commit_image(image);
    const int eno = errno;
    put(hv, "temp", Zarn_newSVpvn("", 0));
    errno = eno;
    xs_return_one(args, ok ? Zarn_sv_2mortal(Zarn_newSViv(1)) : &ZN_sv_undef);
}

// _image_drop(record [, close]): a store that failed removes its named new
// file; a true `close` closes the descriptor too, when no handle took it.
void XS_Storable__image_drop(CV*) {
    const XsArgs args = xs_begin();
    HV* hv = hash_of(args[0]);
    const std::string temp = text_field(hv, "temp");
    const int eno = errno;
    if (!temp.empty()) unlink(temp.c_str());
    if (args.items > 1 && SvTRUE(args[1])) close(static_cast<int>(SvIV(field(hv, "fd"))));
    put(hv, "temp", Zarn_newSVpvn("", 0));
    errno = eno;
    xs_return_empty(args);
}

SV* lock_to_hash(const ImageLock& lock) {
    HV* hv = Zarn_newHV();
    put(hv, "fd", Zarn_newSViv(lock.fd));
    put(hv, "made", Zarn_newSViv(lock.made));
    put(hv, "dev", Zarn_newSViv(static_cast<IV>(lock.dev)));
    put(hv, "ino", Zarn_newSViv(static_cast<IV>(lock.ino)));
    put(hv, "name", Zarn_newSVpvn(lock.name.data(), lock.name.size()));
    put(hv, "failed", Zarn_newSVpv(lock.failed, 0));
    return Zarn_newRV_noinc(reinterpret_cast<SV*>(hv));
}

ImageLock lock_from_hash(HV* hv) {
    ImageLock lock;
    lock.fd = static_cast<int>(SvIV(field(hv, "fd")));
    lock.made = SvTRUE(field(hv, "made"));
    lock.dev = static_cast<dev_t>(SvIV(field(hv, "dev")));
    lock.ino = static_cast<ino_t>(SvIV(field(hv, "ino")));
    lock.name = text_field(hv, "name");
    return lock;
}

// _image_lock(file [, named]): the record of the lock a lock_store of
// `file` holds (fd, made, dev, ino, name); when no lock was taken, fd is
// -1, $! is set and `failed` says what failed ("create" or "lock").  A true
// `named` makes a missing image under its name from the start, as where
// the file system makes no unnamed files.
void XS_Storable__image_lock(CV*) {
    const XsArgs args = xs_begin();
    bool named = false;
    const char* file = file_argument(args, named);
    ImageLock lock;
    if (file)
        lock_image(file, named, lock);
    else
        lock.failed = "create";
    const int eno = errno;
    SV* result = Zarn_sv_2mortal(lock_to_hash(lock));
    errno = eno;
    xs_return_one(args, result);
}

// _image_unlock(lock, stored): lets go of the lock; when the store failed,
// first removes the file the lock made if it is still there.
void XS_Storable__image_unlock(CV*) {
    const XsArgs args = xs_begin();
    HV* hv = hash_of(args[0]);
    const int eno = errno;
    unlock_image(lock_from_hash(hv), SvTRUE(args[1]));
    put(hv, "fd", Zarn_newSViv(-1));
    errno = eno;
    xs_return_empty(args);
}

constexpr XsSub SUBS[] = {
    {"Storable::_image_open", XS_Storable__image_open, nullptr, {1, 2, "file, named = 0"}},
    {"Storable::_image_commit", XS_Storable__image_commit, "$", {1, 1, "image"}},
    {"Storable::_image_drop", XS_Storable__image_drop, nullptr, {1, 2, "image, close = 0"}},
    {"Storable::_image_lock", XS_Storable__image_lock, nullptr, {1, 2, "file, named = 0"}},
    {"Storable::_image_unlock", XS_Storable__image_unlock, "$$", {2, 2, "lock, stored"}},
};

}  // namespace

void install_image_file_subs() { xs_install<SUBS>(MODULE_FILE); }
