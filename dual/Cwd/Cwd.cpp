// Cwd: the current directory, and the canonical absolute form of a path
// with every ".", ".." and symbolic link resolved.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zarn.h"
#include "xsub.h"

namespace {

constexpr char MODULE_FILE[] = "Cwd.cpp";
constexpr char MODULE_VERSION[] = "3.31";
constexpr char PACKAGE[] = "Cwd";

// Every path buffer holds 1024 bytes with its terminator; at most this many
// symbolic links are followed in one resolution.
constexpr size_t PATH_BUFFER = 1024;
constexpr int MAX_SYMLINKS = 21;



// ---------------------------------------------------------------- path resolution
char* fail_with(int err) {
    errno = err;
    return nullptr;
}

// Copies src into dst (size bytes) when it fits; returns src's length.
size_t copy_bounded(char* dst, const char* src, size_t size) {
    const size_t len = std::strlen(src);
    if (len < size) std::memcpy(dst, src, len + 1);
    return len;
}

// Drops the last component of resolved, keeping the "/" before it; the
// root stays the root.
void drop_last_component(char* resolved, size_t& resolved_len) {
    if (resolved_len <= 1) return;
    resolved[resolved_len - 1] = '\0';
    char* after_slash = std::strrchr(resolved, '/') + 1;
    *after_slash = '\0';
    resolved_len = static_cast<size_t>(after_slash - resolved);
}

// The canonical absolute form of path in resolved (PATH_BUFFER bytes), or
// null with errno set.  A missing last component is accepted.
char* bsd_realpath(const char* path, char* resolved) {
    const int saved_errno = errno;
    char left[PATH_BUFFER];
    char component[PATH_BUFFER];
    char target[PATH_BUFFER];
    size_t resolved_len = 0;
    size_t left_len = 0;
    if (path[0] == '/') {
        resolved[0] = '/';
        resolved[1] = '\0';
        if (path[1] == '\0') return resolved;
        resolved_len = 1;
        left_len = copy_bounded(left, path + 1, sizeof left);
    } else {
        if (!getcwd(resolved, PATH_BUFFER)) {
            const int err = errno;
            std::memcpy(resolved, ".", 2);
            return fail_with(err);
        }
        resolved_len = std::strlen(resolved);
        left_len = copy_bounded(left, path, sizeof left);
    }
    if (left_len >= sizeof left || resolved_len >= PATH_BUFFER) return fail_with(ENAMETOOLONG);

    int symlinks = 0;
    while (left_len != 0) {
        // Cut off the next component and the "/" after it.
        const char* slash = std::strchr(left, '/');
        const bool more = slash != nullptr;
        const size_t component_len = more ? static_cast<size_t>(slash - left) : left_len;
        if (component_len >= sizeof component) return fail_with(ENAMETOOLONG);
        std::memcpy(component, left, component_len);
        component[component_len] = '\0';
        const size_t cut = more ? component_len + 1 : component_len;
        left_len -= cut;
        std::memmove(left, left + cut, left_len + 1);

        if (resolved[resolved_len - 1] != '/') {
            if (resolved_len + 1 >= PATH_BUFFER) return fail_with(ENAMETOOLONG);
            resolved[resolved_len++] = '/';
            resolved[resolved_len] = '\0';
        }
        if (component_len == 0 || std::strcmp(component, ".") == 0) continue;
        if (std::strcmp(component, "..") == 0) {
            drop_last_component(resolved, resolved_len);
            continue;
        }

        if (resolved_len + component_len >= PATH_BUFFER) return fail_with(ENAMETOOLONG);
        std::memcpy(resolved + resolved_len, component, component_len + 1);
        resolved_len += component_len;
        struct stat st;
        if (lstat(resolved, &st) != 0) {
            if (errno == ENOENT && !more) {
                errno = saved_errno;
                return resolved;
            }
            return nullptr;
        }
        if (!S_ISLNK(st.st_mode)) continue;

        if (symlinks >= MAX_SYMLINKS) return fail_with(ELOOP);
        const ssize_t got = readlink(resolved, target, sizeof target - 1);
        if (got < 0) return nullptr;
        size_t target_len = static_cast<size_t>(got);
        target[target_len] = '\0';
        if (target[0] == '/') {
            resolved[1] = '\0';
            resolved_len = 1;
        } else {
            drop_last_component(resolved, resolved_len);
        }
        if (more) {
            if (target_len == 0 || target[target_len - 1] != '/') {
                if (target_len + 1 >= sizeof target) return fail_with(ENAMETOOLONG);
                target[target_len++] = '/';
                target[target_len] = '\0';
            }
            if (target_len + left_len >= sizeof target) return fail_with(ENAMETOOLONG);
            std::memcpy(target + target_len, left, left_len + 1);
            target_len += left_len;
        }
        std::memcpy(left, target, target_len + 1);
        left_len = target_len;
        ++symlinks;
    }
    if (resolved_len > 1 && resolved[resolved_len - 1] == '/') resolved[--resolved_len] = '\0';
    return resolved;
}

// ---------------------------------------------------------------- the natives
void return_cwd(const XsArgs& args) {
    SV* target = xs_target();
    Zarn_getcwd_sv(target);
    SvSETMAGIC(target);
    if (ZN_tainting) Zarn_sv_taint(target);
    xs_return_one(args, target);
}

// fastcwd(): the current directory, or undef.
void XS_Cwd_fastcwd(CV*) {
    const XsArgs args = xs_begin();
    return_cwd(args);
}

// getcwd(...): the same; arguments are ignored.
void XS_Cwd_getcwd(CV* cv) {
    (void)cv;
    const XsArgs args = xs_begin();
    return_cwd(args);
}

// abs_path(pathsv=Nullsv): the canonical absolute path, or undef (errno
// tells why); "." when no path is given.
void XS_Cwd_abs_path(CV*) {
    const XsArgs args = xs_begin();
    SV* target = xs_target();
    STRLEN len = 0;
    const char* path = args.items == 1 ? SvPV(args[0], len) : ".";
    char resolved[PATH_BUFFER];
    if (bsd_realpath(path, resolved)) {
        Zarn_sv_setpv(target, resolved);
        SvFLAGS(target) &= ~((SVf_OK & ~(SVf_POK | SVp_POK)) | SVf_IVisUV | SVf_UTF8);
        if (ZN_tainting) Zarn_sv_taint(target);
    } else {
        Zarn_sv_setsv(target, &ZN_sv_undef);
    }
    SvSETMAGIC(target);
    if (ZN_tainting) Zarn_sv_taint(target);
    xs_return_one(args, target);
}

}  // namespace

constexpr XsSub SUBS[] = {
    {"Cwd::fastcwd", XS_Cwd_fastcwd, nullptr, {0, 0, ""}},
    {"Cwd::getcwd", XS_Cwd_getcwd},
    {"Cwd::abs_path", XS_Cwd_abs_path, nullptr, {0, 1, "pathsv=Nullsv"}},
};

extern "C" void boot_Cwd(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<SUBS>(MODULE_FILE);
    xs_boot_end(args);
}
