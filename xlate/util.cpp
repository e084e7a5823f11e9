// Memory, text-copy helpers and the fatal-error routine of trawk.
#include "util.h"

#include <cstdio>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

// Memory exhaustion is reported on the translation's own output stream.
[[noreturn]] void out_of_memory() {
    fputs("Out of memory!\n", stdout);
    fflush(stdout);
    exit(1);
}

void *safemalloc(size_t n) {
    // A zero size becomes one byte because malloc(0) may return null, which would look like
    // exhaustion.
    void *p = malloc(n ? n : 1);
    if (!p)
        out_of_memory();
    return p;
}

void *saferealloc(void *p, size_t n) {
    void *q = realloc(p, n ? n : 1);
    if (!q)
        out_of_memory();
    return q;
}

void safefree(void *p) { free(p); }

char *savestr(const char *text) {
    size_t n = strlen(text) + 1;
    char *copy = static_cast<char *>(safemalloc(n));
    memcpy(copy, text, n);
    return copy;
}

// An empty big gives null even for an empty little, where strstr would return big.
char *instr(const char *big, const char *little) {
    if (!*big)
        return nullptr;
    return const_cast<char *>(strstr(big, little));
}

// Stops at the first unescaped delim and returns its position, or the terminator's. With delim /,
// a\/b/c yields a/b; a doubled backslash keeps both characters.
char *cpytill(char *to, const char *from, int delim) {
    for (; *from; from++) {
        if (*from == '\\') {
            if (from[1] == delim)
                from++;
            else if (from[1] == '\\')
                *to++ = *from++;
        } else if (*from == delim) {
            break;
        }
        *to++ = *from;
    }
    *to = '\0';
    return const_cast<char *>(from);
}

// Escape pairs stay whole and a bare $ gains a backslash, so a$b becomes a\$b and to may need
// twice the input's length. A lone trailing backslash is dropped.
char *cpy2(char *to, const char *from, int delim) {
    for (; *from; from++) {
        if (*from == '\\') {
            if (!from[1])
                break;
            *to++ = *from++;
        } else if (*from == '$') {
            *to++ = '\\';
        } else if (*from == delim) {
            break;
        }
        *to++ = *from;
    }
    *to = '\0';
    return const_cast<char *>(from);
}

// Runs after the message is printed; if it returns, the process exits with status 1.
void (*fatal_hook)();

void Myfatal(const char *format, ...) {
    fflush(stdout);
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
    if (fatal_hook)
        fatal_hook();
    exit(1);
}
