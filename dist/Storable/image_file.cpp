// Storable's image files: how a store reaches the file it names.
//
// A store does what opening the file for writing and writing it would do,
// without losing what was there.  Where the file can be replaced keeping
// all that such a write keeps (xs_replace_file.h: a regular file with one
// link whose owner, group, mode and extended attributes a new file can be
// given), the new image goes to a new file in the same directory, which
// takes the image's name only once every byte is written and synced: a
// failed or killed store leaves the old image as it was.  The new file is
// unnamed (O_TMPFILE), so a killed store leaves nothing behind; it gets a
// name of its own only for the moment before the rename, or from the start
// where the file system makes no unnamed files.  What the new file must
// keep is taken from the file as it is just before the rename; should it
// no longer be able to carry it all, the complete image is copied into the
// file in place.
//
// Everything else is written in place, as open and write would, once the
// whole image is made: a FIFO or a device gets the image, a hard-linked
// image is seen new under every name, a file in a directory where no file
// can be made, or whose owner, group or attributes a new file of this
// process cannot have, is rewritten, a file this process may not write is
// refused with the open's error, and a link that leads nowhere fails as
// the open fails.
#include <fcntl.h>
#include <linux/magic.h>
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
#include "xs_replace_file.h"
#include "image_file.h"

namespace {

constexpr char MODULE_FILE[] = "Storable.cpp";
constexpr int MAX_LINKS = 40;  // as the kernel follows at most

// Where and how one store writes its image.
struct ImageFile {
    int fd = -1;
    bool in_place = false;   // written through the image itself
    bool truncate = false;   // in place over a regular file: emptied before the image is written
    std::string target;      // the name the new file takes (replacement only)
    std::string temp;        // the new file's name while it has one
    bool existed = false;    // the new file was given what the target keeps when the store began
};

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
        const std::string dir = xs_dir_of(file);
        if (on_procfs(dir)) return false;
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t len = readlink(file.c_str(), link.data(), link.size());
        if (len < 0 || static_cast<size_t>(len) >= link.size()) return false;
        link.resize(static_cast<size_t>(len));
        file = link[0] == '/' || file.find('/') == std::string::npos ? link : dir + "/" + link;
    }
    return false;
}

// Errors that mean no file can be made in the directory: the image is then
// written in place.
bool cannot_create_there(int eno) { return eno == EACCES || eno == EPERM || eno == EROFS; }

// Unnamed files need O_TMPFILE and, to be named later, /proc/self/fd.
bool unnamed_files_possible() {
    static const int possible = access("/proc/self/fd", X_OK) == 0 ? 1 : 0;
    return possible != 0;
}

// Opens the new file beside image.target, readable too (a store that must
// end in place copies it): unnamed where the file system allows, else
// under a name of its own (image.temp).  Made as open makes a new file
// (the umask and a default ACL apply).  -1 with errno on failure.
int create_beside(ImageFile& image, bool named_only) {
    if (!named_only && unnamed_files_possible()) {
        const int fd = open(xs_dir_of(image.target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    }
    xs_clear_abandoned(xs_dir_of(image.target), xs_base_of(image.target));
    return xs_open_named_new_file(image.target, O_RDWR, 0666, image.temp);
}

// Closes a new file that will not be used, removing its name if it has one.
void drop_new_file(int fd, std::string& temp) {
    if (!temp.empty()) unlink(temp.c_str());
    temp.clear();
    close(fd);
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
        if (!resolve_links(file, image.target) || stat(image.target.c_str(), &now) < 0 || !xs_same_file(now, st))
            return true;
        image.existed = true;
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
    // A file whose owner, group or attributes the new file cannot have is
    // written in place.
    if (fd >= 0 && xs_carry_over(image.target.c_str(), made, 1, false) != XsCarry::CARRIED) {
        drop_new_file(made, image.temp);
        return true;
    }
    if (fd >= 0) close(fd);
    image.fd = made;
    image.in_place = false;
    image.truncate = false;
    return true;
}

mode_t current_umask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Copies the complete new image into the file at the target's name, which
// the new file could not stand in for.
bool copy_in_place(const ImageFile& image) {
    const int fd = xs_open_in_place(image.target.c_str());
    if (fd < 0) return false;
    const bool written = xs_write_in_place(fd, image.fd);
    const int eno = errno;
    const bool closed = close(fd) == 0;
    errno = written ? errno : eno;
    return written && closed;
}

// Puts a complete new image in place of the old one: the bytes on disk, a
// name of its own, what the file now at the target's name keeps (its
// owner, group, attributes and mode), then the target's name; or, where
// the new file cannot carry that, the image copied into the file.  False
// with errno on failure; the new file's name is gone.
bool commit_image(ImageFile& image) {
    if (image.in_place) return true;
    bool ok = fsync(image.fd) == 0;
    if (ok && image.temp.empty()) {
        xs_clear_abandoned(xs_dir_of(image.target), xs_base_of(image.target));
        ok = xs_name_unnamed_file(image.fd, image.target, image.temp);
    }
    if (ok) {
        switch (xs_carry_over(image.target.c_str(), image.fd, 1, true)) {
        case XsCarry::CARRIED:
            break;
        case XsCarry::NO_FILE:
            // Gone meanwhile: the mode a new file gets, unless the new file was made so.
            if (image.existed) ok = fchmod(image.fd, 0666 & ~current_umask()) == 0;
            break;
        case XsCarry::IN_PLACE: {
            ok = copy_in_place(image);
            const int eno = errno;
            unlink(image.temp.c_str());
            image.temp.clear();
            errno = eno;
            return ok;
        }
        }
    }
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
// image that is missing is not made for the lock: there is nothing to
// lock, and the store makes it as any store does, whole or not at all.
constexpr int LOCK_ATTEMPTS = 100;

struct ImageLock {
    int fd = -1;              // -1: no lock held
    const char* failed = "";  // "create" or "lock" when the store may not go ahead
};

// Takes the exclusive lock of a store of `file` on the image there.  False
// with errno and lock.failed set.
bool lock_image(const char* file, ImageLock& lock) {
    for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
        const int fd = open(file, O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) return true;
            break;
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
        struct stat held, named;
        if (attempt + 1 == LOCK_ATTEMPTS ||
            (fstat(fd, &held) == 0 && stat(file, &named) == 0 && xs_same_file(held, named))) {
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
// target, temp, existed.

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

// A file name of the record that a sub passes to `call`, checked under
// taint checks as that call's operator checks its names.
std::string name_field(HV* hv, const char* key, const char* call) {
    std::string name = text_field(hv, key);
    if (ZN_tainting && !name.empty() && Zarn_sv_tainted(field(hv, key))) {
        ZN_tainted = true;
        Zarn_taint_proper(nullptr, call);
    }
    return name;
}

SV* image_to_hash(const ImageFile& image) {
    HV* hv = Zarn_newHV();
    put(hv, "fd", Zarn_newSViv(image.fd));
    put(hv, "in_place", Zarn_newSViv(image.in_place));
    put(hv, "truncate", Zarn_newSViv(image.truncate));
    put(hv, "target", Zarn_newSVpvn(image.target.data(), image.target.size()));
    put(hv, "temp", Zarn_newSVpvn(image.temp.data(), image.temp.size()));
    put(hv, "existed", Zarn_newSViv(image.existed));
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
    image.target = name_field(hv, "target", "rename");
    image.temp = name_field(hv, "temp", "rename");
    image.existed = SvTRUE(field(hv, "existed"));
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
    const std::string temp = name_field(hv, "temp", "unlink");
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
    put(hv, "failed", Zarn_newSVpv(lock.failed, 0));
    return Zarn_newRV_noinc(reinterpret_cast<SV*>(hv));
}

// _image_lock(file): the record of the lock a lock_store of `file` holds
// (fd, failed).  fd is -1 when no lock is held: for an image that is
// missing, with `failed` empty; else $! is set and `failed` says what
// failed ("create" or "lock").
void XS_Storable__image_lock(CV*) {
    const XsArgs args = xs_begin();
    bool named = false;
    const char* file = file_argument(args, named);
    ImageLock lock;
    if (file)
        lock_image(file, lock);
    else
        lock.failed = "create";
    const int eno = errno;
    SV* result = Zarn_sv_2mortal(lock_to_hash(lock));
    errno = eno;
    xs_return_one(args, result);
}

// _image_unlock(lock): lets go of the lock.
void XS_Storable__image_unlock(CV*) {
    const XsArgs args = xs_begin();
    HV* hv = hash_of(args[0]);
    const int eno = errno;
    const int fd = static_cast<int>(SvIV(field(hv, "fd")));
    if (fd >= 0) close(fd);
    put(hv, "fd", Zarn_newSViv(-1));
    errno = eno;
    xs_return_empty(args);
}

constexpr XsSub SUBS[] = {
    {"Storable::_image_open", XS_Storable__image_open, nullptr, {1, 2, "file, named = 0"}},
    {"Storable::_image_commit", XS_Storable__image_commit, "$", {1, 1, "image"}},
    {"Storable::_image_drop", XS_Storable__image_drop, nullptr, {1, 2, "image, close = 0"}},
    {"Storable::_image_lock", XS_Storable__image_lock, "$", {1, 1, "file"}},
    {"Storable::_image_unlock", XS_Storable__image_unlock, "$", {1, 1, "lock"}},
};

}  // namespace

void install_image_file_subs() { xs_install<SUBS>(MODULE_FILE); }
