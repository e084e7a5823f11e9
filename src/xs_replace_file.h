// Replacing a file as a plain open and write would leave it: what
// Storable's store and the in-place editor (-i) share.
//
// A file is replaced by a new one, written beside it and renamed onto its
// name, only when the new file can carry all that a write through the old
// one keeps: its owner and group, its mode as it is at that moment, its
// ACL and other extended attributes, its one link.  xs_carry_over() gives
// the new file all of that, or says that it cannot; the caller then writes
// the complete new content into the file itself (xs_write_in_place()).
//
// A new file has no name where the file system allows (O_TMPFILE); it is
// named only for the moment before its rename, or from the start where
// the file system makes no unnamed files.  Such a name, "BASE.zarn-new-T-C",
// holds a random token T and a check C of BASE and T, which no file gets
// by chance, and the file is locked (flock) for as long as its maker has
// it open.  A later replacement in the same directory removes such a file
// only when the check holds, it is a regular file of this user with one
// link, and nobody holds its lock: the file of a store or an edit still at
// work, in whatever pid namespace, stays, and so does every file that only
// looks like a leftover.
#ifndef ZARN_XS_REPLACE_FILE_H
#define ZARN_XS_REPLACE_FILE_H

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// ---------------------------------------------------------------- names
inline std::string xs_dir_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

inline std::string xs_base_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

inline size_t xs_name_max(const std::string& dir) {
    const long max = pathconf(dir.c_str(), _PC_NAME_MAX);
    return max > 0 ? static_cast<size_t>(max) : NAME_MAX;
}

constexpr char XS_NEW_FILE_MARK[] = ".zarn-new-";
constexpr size_t XS_NEW_FILE_MARK_LEN = sizeof XS_NEW_FILE_MARK - 1;
constexpr size_t XS_TOKEN_DIGITS = 16;
constexpr size_t XS_CHECK_DIGITS = 8;
// The mark, the token, a dash and the check.
constexpr size_t XS_NEW_FILE_SUFFIX_LEN = XS_NEW_FILE_MARK_LEN + XS_TOKEN_DIGITS + 1 + XS_CHECK_DIGITS;

// The check of a new file's name: a hash (FNV-1a) of a fixed text, the
// name's stem and its token.
inline uint32_t xs_new_file_check(const char* stem, size_t len, uint64_t token) {
    uint64_t h = 14695981039346656037ULL;
    const auto mix = [&h](const void* bytes, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            h ^= static_cast<const unsigned char*>(bytes)[i];
            h *= 1099511628211ULL;
        }
    };
    static constexpr char KEY[] = "new file of a zarn replacement";
    mix(KEY, sizeof KEY);
    mix(stem, len);
    for (int i = 0; i < 8; ++i) {
        const unsigned char byte = static_cast<unsigned char>(token >> (8 * i));
        mix(&byte, 1);
    }
    return static_cast<uint32_t>(h ^ (h >> 32));
}

inline uint64_t xs_random_token() {
    uint64_t token = 0;
    if (getrandom(&token, sizeof token, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof token)) return token;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    static uint64_t counter = 0;
    return (static_cast<uint64_t>(now.tv_nsec) << 20) ^ static_cast<uint64_t>(now.tv_sec) ^
           (static_cast<uint64_t>(getpid()) << 40) ^ ++counter;
}

// A fresh name for a new file beside `target`: "BASE.zarn-new-T-C", BASE
// cut short where the whole would be longer than the directory allows.
inline std::string xs_new_file_name(const std::string& target) {
    const std::string dir = xs_dir_of(target);
    const std::string base = xs_base_of(target);
    const size_t name_max = xs_name_max(dir);
    const size_t room = name_max > XS_NEW_FILE_SUFFIX_LEN ? name_max - XS_NEW_FILE_SUFFIX_LEN : 1;
    const std::string stem = base.substr(0, room);
    const uint64_t token = xs_random_token();
    char suffix[XS_NEW_FILE_SUFFIX_LEN + 1];
    snprintf(suffix, sizeof suffix, "%s%016llx-%08x", XS_NEW_FILE_MARK, static_cast<unsigned long long>(token),
             static_cast<unsigned>(xs_new_file_check(stem.data(), stem.size(), token)));
    return (target.find('/') == std::string::npos ? std::string() : dir + "/") + stem + suffix;
}

inline bool xs_hex_digits(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
    return true;
}

// Whether the directory entry is named as a new file of a replacement:
// "STEM.zarn-new-T-C" with C the check of STEM and T.
inline bool xs_is_new_file_name(const char* entry) {
    const size_t len = strlen(entry);
    if (len <= XS_NEW_FILE_SUFFIX_LEN) return false;
    const size_t stem_len = len - XS_NEW_FILE_SUFFIX_LEN;
    const char* suffix = entry + stem_len;
    const char* token = suffix + XS_NEW_FILE_MARK_LEN;
    const char* check = token + XS_TOKEN_DIGITS + 1;
    if (memcmp(suffix, XS_NEW_FILE_MARK, XS_NEW_FILE_MARK_LEN) != 0 || token[XS_TOKEN_DIGITS] != '-' ||
        !xs_hex_digits(token, XS_TOKEN_DIGITS) || !xs_hex_digits(check, XS_CHECK_DIGITS))
        return false;
    const uint64_t t = strtoull(std::string(token, XS_TOKEN_DIGITS).c_str(), nullptr, 16);
    const unsigned long c = strtoul(check, nullptr, 16);
    return c == xs_new_file_check(entry, stem_len, t);
}

// ---------------------------------------------------------------- the new file's lock
inline bool xs_same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes the lock of the new file behind fd, named `name`: false when
// another process holds it or the name no longer leads to the file (a
// clean-up took it for a leftover a moment before the lock was taken).
inline bool xs_claim_new_file(int fd, const char* name) {
    struct stat held, named;
    return flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && lstat(name, &named) == 0 &&
           xs_same_file(held, named);
}

// Removes the new files that replacements which never finished left in
// `dir` (called before a new file is named there): named as new files (of the image `base` only, when one is given),
// regular files of this user with one link, which nobody has locked.
inline void xs_clear_abandoned(const std::string& dir, const std::string& base = std::string()) {
    DIR* dh = opendir(dir.c_str());
    if (!dh) return;
    const size_t name_max = base.empty() ? 0 : xs_name_max(dir);
    while (const dirent* entry = readdir(dh)) {
        const char* name = entry->d_name;
        if (!xs_is_new_file_name(name)) continue;
        if (!base.empty()) {
            const size_t stem = strlen(name) - XS_NEW_FILE_SUFFIX_LEN;
            const bool whole = stem == base.size();
            const bool cut = stem < base.size() && strlen(name) == name_max;
            if (!(whole || cut) || base.compare(0, stem, name, stem) != 0) continue;
        }
        struct stat named, held;
        if (fstatat(dirfd(dh), name, &named, AT_SYMLINK_NOFOLLOW) < 0 || !S_ISREG(named.st_mode) ||
            named.st_nlink != 1 || named.st_uid != geteuid())
            continue;
        const int fd = openat(dirfd(dh), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        if (fstat(fd, &held) == 0 && xs_same_file(held, named) && flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlinkat(dirfd(dh), name, 0);
        close(fd);
    }
    closedir(dh);
}

constexpr int XS_NAME_ATTEMPTS = 100;

// Makes a new file beside `target` under a name of its own, locked, opened
// with `flags` (O_RDWR or O_WRONLY) and `perm`; -1 with errno on failure.
// The name goes to `name`.
inline int xs_open_named_new_file(const std::string& target, int flags, mode_t perm, std::string& name) {
    for (int n = 0; n < XS_NAME_ATTEMPTS; ++n) {
        std::string candidate = xs_new_file_name(target);
        const int fd = open(candidate.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, perm);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        if (xs_claim_new_file(fd, candidate.c_str())) {
            name = std::move(candidate);
            return fd;
        }
        close(fd);
    }
    errno = EEXIST;
    return -1;
}

// Gives the unnamed new file behind fd a name of its own beside `target`,
// locked before the name is made.  False with errno on failure.
inline bool xs_name_unnamed_file(int fd, const std::string& target, std::string& name) {
    if (flock(fd, LOCK_EX | LOCK_NB) < 0) return false;
    const std::string fdpath = "/proc/self/fd/" + std::to_string(fd);
    for (int n = 0; n < XS_NAME_ATTEMPTS; ++n) {
        std::string candidate = xs_new_file_name(target);
        if (linkat(AT_FDCWD, fdpath.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            name = std::move(candidate);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

// ---------------------------------------------------------------- what the new file keeps
// The names of the extended attributes of the file at `path` (or, for a
// null path, behind fd); none where the file system has none.
inline bool xs_xattr_names(const char* path, int fd, std::vector<std::string>& names) {
    names.clear();
    for (int attempt = 0; attempt < 10; ++attempt) {
        const ssize_t size = path ? listxattr(path, nullptr, 0) : flistxattr(fd, nullptr, 0);
        if (size < 0) return errno == ENOTSUP || errno == ENOSYS;
        std::string list(static_cast<size_t>(size), '\0');
        const ssize_t got = path ? listxattr(path, list.data(), list.size()) : flistxattr(fd, list.data(), list.size());
        if (got < 0 && errno == ERANGE) continue;
        if (got < 0) return false;
        for (size_t at = 0; at < static_cast<size_t>(got);) {
            const size_t end = list.find('\0', at);
            const size_t stop = end == std::string::npos ? static_cast<size_t>(got) : end;
            if (stop > at) names.emplace_back(list, at, stop - at);
            at = stop + 1;
        }
        return true;
    }
    return false;
}

inline bool xs_xattr_value(const char* path, const std::string& name, std::string& value) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        const ssize_t size = getxattr(path, name.c_str(), nullptr, 0);
        if (size < 0) return false;
        value.assign(static_cast<size_t>(size), '\0');
        const ssize_t got = getxattr(path, name.c_str(), value.data(), value.size());
        if (got < 0 && errno == ERANGE) continue;
        if (got < 0) return false;
        value.resize(static_cast<size_t>(got));
        return true;
    }
    return false;
}

// File capabilities are the one attribute a write takes away.
inline bool xs_dropped_by_a_write(const std::string& name) { return name == "security.capability"; }

// Gives the new file behind fd the extended attributes of the file at
// `path`, and only those.  False when one cannot be given or taken away.
inline bool xs_copy_xattrs(const char* path, int fd) {
    std::vector<std::string> theirs, mine;
    if (!xs_xattr_names(path, -1, theirs) || !xs_xattr_names(nullptr, fd, mine)) return false;
    for (const std::string& name : mine)
        if (!xs_dropped_by_a_write(name) && std::find(theirs.begin(), theirs.end(), name) == theirs.end() &&
            fremovexattr(fd, name.c_str()) < 0)
            return false;
    std::string value;
    for (const std::string& name : theirs) {
        if (xs_dropped_by_a_write(name)) continue;
        if (!xs_xattr_value(path, name, value) || fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) < 0)
            return false;
    }
    return true;
}

enum class XsCarry {
    CARRIED,   // the new file has all the file keeps: the rename may go ahead
    NO_FILE,   // nothing is at the name
    IN_PLACE,  // the new file cannot carry it all: write the file in place
};

// Gives the new file behind fd what a write through the file now at
// `path` keeps of it: its owner and group, its extended attributes and
// (for a `final` carry, just before the rename) its mode; a trial carry
// leaves the new file readable and writable by its owner only.  The file
// must be a regular file with `links` links (the links it had, and a
// backup's).
inline XsCarry xs_carry_over(const char* path, int fd, nlink_t links, bool final) {
    struct stat now, mine;
    if (stat(path, &now) < 0) return errno == ENOENT ? XsCarry::NO_FILE : XsCarry::IN_PLACE;
    if (!S_ISREG(now.st_mode) || now.st_nlink != links || fstat(fd, &mine) < 0) return XsCarry::IN_PLACE;
    if (mine.st_uid != now.st_uid || mine.st_gid != now.st_gid) {
        const uid_t uid = mine.st_uid == now.st_uid ? static_cast<uid_t>(-1) : now.st_uid;
        if (fchown(fd, uid, now.st_gid) < 0) return XsCarry::IN_PLACE;
    }
    if (!xs_copy_xattrs(path, fd)) return XsCarry::IN_PLACE;
    const mode_t mode = final ? now.st_mode & 07777 : S_IRUSR | S_IWUSR;
    if (fchmod(fd, mode) < 0 || fstat(fd, &mine) < 0 || (mine.st_mode & 07777) != mode) return XsCarry::IN_PLACE;
    return XsCarry::CARRIED;
}

// ---------------------------------------------------------------- writing in place
// Opens the regular file at `path` for writing in place, as a plain open
// would (without waiting, should a FIFO have taken its name); -1 with errno.
inline int xs_open_in_place(const char* path) {
    const int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    const bool stated = fstat(fd, &st) == 0;
    if (!stated || !S_ISREG(st.st_mode)) {
        const int eno = stated ? EINVAL : errno;
        close(fd);
        errno = eno;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Empties the file behind `to` and writes into it all that the file behind
// `from` holds.  False with errno on failure.
inline bool xs_write_in_place(int to, int from) {
    if (ftruncate(to, 0) < 0 || lseek(to, 0, SEEK_SET) < 0) return false;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t got = pread(from, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(to, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return false;
            done += put;
        }
        at += got;
    }
}

#endif
