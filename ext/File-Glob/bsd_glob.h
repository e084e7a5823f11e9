// The file-name expansion engine of File::Glob: a shell-style pattern
// (wildcards, classes, braces, a leading tilde) becomes the sorted list of the
// path names it matches, found by walking the directory tree one segment of
// the pattern at a time.
#ifndef ZARN_FILE_GLOB_BSD_GLOB_H
#define ZARN_FILE_GLOB_BSD_GLOB_H

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>

// Flags of bsd_glob (the module's own numbering, not the C library's).
constexpr int GLOB_ERR = 0x0004;         // stop at an unreadable directory
constexpr int GLOB_MARK = 0x0008;        // append "/" to directories
constexpr int GLOB_NOCHECK = 0x0010;     // the pattern itself when nothing matches
constexpr int GLOB_NOSORT = 0x0020;      // keep the order of the directory walk
constexpr int GLOB_ALTDIRFUNC = 0x0040;  // use the record's directory functions
constexpr int GLOB_BRACE = 0x0080;       // expand {a,b}
constexpr int GLOB_SAWMAGIC = 0x0100;    // internal: the pattern held a wildcard
constexpr int GLOB_NOMAGIC = 0x0200;     // as NOCHECK, for a pattern without wildcards
constexpr int GLOB_QUOTE = 0x0400;       // a backslash escapes the next byte
constexpr int GLOB_TILDE = 0x0800;       // expand ~ and ~user
constexpr int GLOB_NOCASE = 0x1000;      // match and sort ignoring case
constexpr int GLOB_ALPHASORT = 0x2000;   // sort ignoring case
constexpr int GLOB_LIMIT = 0x4000;       // refuse results beyond the argument space

// Results of bsd_glob besides 0 (success) and 1 (a path outgrew its buffer).
constexpr int GLOB_NOSPACE = -1;  // out of memory, over the limit, or a pattern too long
constexpr int GLOB_ABEND = -2;    // stopped at a directory error

// Pattern and path buffers hold this many characters, the last one the end.
constexpr int GLOB_BUFFER = 1024;
// The argument space that GLOB_LIMIT keeps the results within.
constexpr std::uint64_t GLOB_ARG_SPACE = 2096640;

struct GlobResult {
    int path_count;      // paths collected
    int match_count;     // paths that matched, as opposed to a returned pattern
    int reserved_slots;  // empty slots at the front of paths
    int flags;           // the flags given plus internal marks
    char** paths;        // reserved_slots + path_count + 1 slots, null-terminated
    int (*on_error)(const char* path, int err);  // non-zero aborts the glob
    // Used in place of the system's calls with GLOB_ALTDIRFUNC.
    void (*dir_close)(void* dir);
    struct dirent* (*dir_read)(void* dir);
    void* (*dir_open)(const char* path);
    int (*lstat_fn)(const char* path, struct stat* st);
    int (*stat_fn)(const char* path, struct stat* st);
};

// Expands pattern (NUL-terminated) into pglob, whose earlier paths are not
// kept; the directory functions of pglob are read, everything else is set.
int bsd_glob(const char* pattern, int flags, int (*errfunc)(const char*, int), GlobResult* pglob);

// Frees the collected paths and the vector; harmless when already freed.
void bsd_globfree(GlobResult* pglob);

#endif
