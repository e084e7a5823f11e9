// System helpers: repeated copies, the context accessors and thin wrappers
// over system calls.  The helpers that reach values, handles, ops or the
// debugger live in their own layers: the -S search on PATH in
// interp/zarn_parse.cpp, the sharing hooks in value/sv_share.cpp, the magic
// tables' accessor in value/mg.cpp, the op tables' accessors in
// compile/op.cpp, the bad-handle warning and the flush of every handle in
// io/doio.cpp, the current directory as a value in io/pp_sys_fs.cpp, DB::sub
// in vm/debugger.cpp and the pattern behind a value in regex/regexp_glue.cpp.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/util.h"
#include "base/util_rt.h"

struct stat ZN_statbuf;

// ---------------------------------------------------------------- repeated copies
extern "C" void Zarn_repeatcpy(char* to, const char* from, I32 len, I32 count) {
    if (count <= 0 || len <= 0) return;
    const size_t n = static_cast<size_t>(len);
    const size_t copies = static_cast<size_t>(count);
    if (n == 1) {
        memset(to, *from, copies);
        return;
    }
    // A few plain copies, then double the written prefix while it fits.
    char* p = to;
    size_t done = 0;
    for (; done < copies && done < 4; ++done, p += n) memcpy(p, from, n);
    while (done <= copies / 2) {
        memcpy(p, to, done * n);
        p += done * n;
        done *= 2;
    }
    if (done < copies) memcpy(p, to, (copies - done) * n);
}

// ---------------------------------------------------------------- table accessors and contexts
extern "C" void* Zarn_get_context(void) { return nullptr; }
extern "C" void Zarn_set_context(void* thx) { (void)thx; }
extern "C" char* Zarn_getenv_len(const char* env_elem, unsigned long* len) {
    char* value = getenv(env_elem);
    if (value) *len = strlen(value);
    return value;
}

// ---------------------------------------------------------------- values from the system
extern "C" int Zarn_my_socketpair(int family, int type, int protocol, int fd[2]) {
    return socketpair(family, type, protocol, fd);
}

extern "C" void Zarn_my_clearenv(void) { clearenv(); }

extern "C" int Zarn_my_dirfd(DIR* dir) { return dir ? dirfd(dir) : -1; }
