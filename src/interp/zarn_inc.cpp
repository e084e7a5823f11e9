// The module search path: @INC at start-up from the environment, the
// built-in directories and ".", and the routine that adds one directory with
// its version and architecture subdirectories, at the end or in front.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "value/av.h"
#include "base/config.h"
#include "value/gv.h"
#include "interp/interp.h"
#include "value/mg.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "interp/zarn_internal.h"

namespace {

constexpr char VERSION_ARCH_SUFFIX[] = "/" ZARN_VERSION_STRING "/" ZARN_ARCHNAME;
constexpr char VERSION_SUFFIX[] = "/" ZARN_VERSION_STRING;
constexpr char ARCH_SUFFIX[] = "/" ZARN_ARCHNAME;

constexpr const char* BUILTIN_DIRS[] = {ZARN_SITEARCH, ZARN_SITELIB, ZARN_ARCHLIB, ZARN_PRIVLIB};

AV* inc_array() {
    GV* gv = ZN_incgv ? ZN_incgv : Zarn_gv_fetchpvn_flags("INC", 3, GV_ADD | GV_NOTQUAL, SVt_PVAV);
    if (!GvAV(gv)) Zarn_gv_add_by_type(gv, SVt_PVAV);
    return GvAV(gv);
}

const char* memrchr_slash(const char* start, STRLEN len) {
    for (const char* p = start + len; p > start;)
        if (*--p == '/') return p;
    return nullptr;
}

// An entry beginning ".../" names a directory relative to the one holding
// $^X; each further "../" climbs one more component.
void relocate(SV* entry) {
    STRLEN elen = 0;
    const char* epv = SvPV(entry, elen);
    if (elen <= 3 || std::memcmp(epv, ".../", 4) != 0) return;

    const char* rest = epv + 4;
    STRLEN rlen = elen - 4;
    SV* caret_x = Zarn_get_sv("\030", 0);
    STRLEN plen = 0;
    const char* prefix = caret_x ? SvPV(caret_x, plen) : "";
    SV* result;
    const char* slash = memrchr_slash(prefix, plen);
    if (!slash) {
        result = Zarn_newSVpvn(rest, rlen);
    } else {
        plen = static_cast<STRLEN>(slash - prefix);
        while (rlen >= 3 && std::memcmp(rest, "../", 3) == 0) {
            const char* up = memrchr_slash(prefix, plen);
            if (!up || up + 1 == prefix + plen) break;  // no "/" left, or an empty last component
            plen = static_cast<STRLEN>(up - prefix);
            rest += 3;
            rlen -= 3;
        }
        result = Zarn_newSVpvn(prefix, plen);
        Zarn_sv_catpvn_flags(result, "/", 1, 0);
        Zarn_sv_catpvn_flags(result, rest, rlen, 0);
    }
    Zarn_sv_setsv_flags(entry, result, 0);
    Zarn_sv_free(result);
    if (ZN_tainting && (ZN_uid != ZN_euid || ZN_gid != ZN_egid))
        Zarn_sv_magic(entry, nullptr, ZARN_MAGIC_taint, nullptr, 0);
}

}  // namespace

// Offers one subdirectory: an existing directory joins `gather` (taking the
// scratch value) and a fresh copy of the entry comes back; otherwise the
// scratch value is cut back to the entry for the next suffix.
namespace {

SV* S_incpush_if_exists(AV* gather, SV* scratch, SV* entry) {
    struct stat st;
    if (stat(SvPVX(scratch), &st) == 0 && S_ISDIR(st.st_mode)) {
        Zarn_av_push(gather, scratch);
        return Zarn_newSVsv(entry);
    }
    SvCUR(scratch) = SvCUR(entry);
    SvPVX(scratch)[SvCUR(scratch)] = '\0';
    return scratch;
}

void S_add_suffix(SV*& scratch, AV* gather, SV* entry, const char* suffix, STRLEN len) {
    Zarn_sv_catpvn_flags(scratch, suffix, len, 0);
    scratch = S_incpush_if_exists(gather, scratch, entry);
}

}  // namespace

void S_incpush(const char* dir, STRLEN len, U32 flags) {
    if (!dir) return;
    if (!len) len = std::strlen(dir);
    if (!len) return;

    AV* inc = inc_array();
    const bool unshift = flags & INCPUSH_UNSHIFT;
    const bool subdirs = flags & INCPUSH_SUBDIRS;
    AV* gather = subdirs ? (unshift ? Zarn_newAV() : inc) : nullptr;

    SV* entry = Zarn_newSVpvn(dir, len);
    if (flags & INCPUSH_CAN_RELOCATE) relocate(entry);

    if (subdirs) {
        SV* scratch = Zarn_newSVsv(entry);
        if (flags & INCPUSH_VERSION_DIRS) {
            S_add_suffix(scratch, gather, entry, VERSION_ARCH_SUFFIX, sizeof VERSION_ARCH_SUFFIX - 1);
            S_add_suffix(scratch, gather, entry, VERSION_SUFFIX, sizeof VERSION_SUFFIX - 1);
        }
        if (flags & INCPUSH_ARCH_DIR)
            S_add_suffix(scratch, gather, entry, ARCH_SUFFIX, sizeof ARCH_SUFFIX - 1);
        Zarn_sv_free(scratch);
    }

    const bool with_base = !(flags & INCPUSH_NOT_BASEDIR);
    if (unshift) {
        const I32 extra = gather ? AvFILLp(gather) + 1 : 0;
        Zarn_av_unshift(inc, extra + (with_base ? 1 : 0));
        if (with_base) Zarn_av_store(inc, extra, SvREFCNT_inc(entry));
        for (I32 i = 0; i < extra; ++i) Zarn_av_store(inc, i, SvREFCNT_inc(AvARRAY(gather)[i]));
        if (gather) Zarn_sv_free(gather);
    } else if (with_base) {
        Zarn_av_push(inc, SvREFCNT_inc(entry));
    }
    Zarn_sv_free(entry);
}

void S_incpush_use_sep(const char* list, STRLEN len, U32 flags) {
    if (!list) return;
    if (!len) len = std::strlen(list);
    const char* const end = list + len;
    while (list < end) {
        const char* colon = static_cast<const char*>(std::memchr(list, ':', static_cast<size_t>(end - list)));
        const char* piece_end = colon ? colon : end;
        if (piece_end > list) S_incpush(list, static_cast<STRLEN>(piece_end - list), flags);
        list = colon ? colon + 1 : end;
    }
}

namespace {

constexpr char BUILD_TREE_MARKER[] = ".buildtree";

bool is_directory(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The path of the running program and the length of its directory part, or
// false when it cannot be told.
bool program_path(char (&path)[PATH_MAX], size_t* dirlen) {
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    const char* slash = std::strrchr(path, '/');
    if (!slash) return false;
    *dirlen = static_cast<size_t>(slash - path);
    return true;
}

// A program in its build tree finds beside itself the marker <program>.buildtree
// naming the build's module tree; true with the tree's directory in `tree`.
bool build_tree_modules(const char* program, char (&tree)[PATH_MAX]) {
    char marker[PATH_MAX];
    if (std::snprintf(marker, sizeof marker, "%s%s", program, BUILD_TREE_MARKER) >= static_cast<int>(sizeof marker))
        return false;
    FILE* f = std::fopen(marker, "r");
    if (!f) return false;
    const bool read = std::fgets(tree, sizeof tree, f) != nullptr;
    std::fclose(f);
    if (!read) return false;
    tree[std::strcspn(tree, "\n")] = '\0';
    return tree[0] == '/' && is_directory(tree);
}

// An installed zarn that lies under another prefix than the configured one
// (installed with another prefix, or moved with its tree) searches the
// built-in directories below the prefix it lies under: true with that
// prefix in `prefix`.
bool relocated_prefix(const char* progdir, char (&prefix)[PATH_MAX]) {
    const size_t len = std::strlen(progdir);
    if (len < 4 || std::strcmp(progdir + len - 4, "/bin") != 0) return false;
    std::memcpy(prefix, progdir, len - 4);
    prefix[len - 4] = '\0';
    char configured[PATH_MAX];
    if (std::strcmp(prefix, ZARN_PREFIX) == 0) return false;
    if (realpath(ZARN_PREFIX, configured) && std::strcmp(prefix, configured) == 0) return false;
    char privlib[PATH_MAX];
    const size_t skip = sizeof ZARN_PREFIX - 1;
    if (std::snprintf(privlib, sizeof privlib, "%s%s", prefix, ZARN_PRIVLIB + skip) >= static_cast<int>(sizeof privlib))
        return false;
    return is_directory(privlib);
}

// The built-in directories: the build's module tree, or the installed
// directories below the prefix the program lies under.
void push_builtin_dirs() {
    char program[PATH_MAX];
    char found[PATH_MAX];
    size_t dirlen = 0;
    if (program_path(program, &dirlen)) {
        if (build_tree_modules(program, found)) {
            S_incpush(found, 0, 0);
            return;
        }
        program[dirlen] = '\0';
        if (relocated_prefix(program, found)) {
            const size_t skip = sizeof ZARN_PREFIX - 1;
            for (const char* dir : BUILTIN_DIRS) {
                SV* moved = Zarn_newSVpvf("%s%s", found, dir + skip);
                S_incpush(SvPVX(moved), SvCUR(moved), 0);
                Zarn_sv_free(moved);
            }
            return;
        }
    }
    for (const char* dir : BUILTIN_DIRS) S_incpush(dir, 0, INCPUSH_CAN_RELOCATE);
}

}  // namespace

void S_init_zarnlib(void) {
    if (!ZN_tainting) {
        if (const char* lib = std::getenv("ZARN5LIB"))
            S_incpush_use_sep(lib, 0, INCPUSH_VERSION_DIRS | INCPUSH_ARCH_DIR);
        else if (const char* oldlib = std::getenv("ZARNLIB"))
            S_incpush_use_sep(oldlib, 0, 0);
    }
    push_builtin_dirs();
    if (!ZN_tainting) S_incpush(".", 0, 0);
}
