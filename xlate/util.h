// trawk: checked allocation, text copies and the fatal-error exit (util.cpp).
#ifndef TRAWK_UTIL_H
#define TRAWK_UTIL_H

#include <cstddef>

// ---------------------------------------------------------------- memory and text

// Writes "Out of memory!" to the translation's own output and exits.
[[noreturn]] void out_of_memory();
void *safemalloc(size_t n);
void *saferealloc(void *p, size_t n);
void safefree(void *p);
char *savestr(const char *text);
char *instr(const char *big, const char *little);
char *cpytill(char *to, const char *from, int delim);
char *cpy2(char *to, const char *from, int delim);
[[noreturn]] void Myfatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Called by Myfatal after the message instead of exiting, when set; it must
// not return (a harness that translates many programs in one process throws).
extern void (*fatal_hook)();

#endif
