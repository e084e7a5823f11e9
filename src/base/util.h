// Diagnostics (messages, die and warn), the checked allocators with their
// out-of-memory rule, the string-copy helpers and bounded formatting into
// fixed buffers.
#ifndef ZARN_UTIL_H
#define ZARN_UTIL_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include <cstdarg>

#include "base/zarn_types.h"

extern "C" {

// ---------------------------------------------------------------- messages
extern SV* ZN_mess_sv;  // the one message value reused during global destruction

char* Zarn_form(const char* pat, ...);
char* Zarn_vform(const char* pat, va_list* args);
SV* Zarn_mess(const char* pat, ...);
SV* Zarn_vmess(const char* pat, va_list* args);
void Zarn_write_to_stderr(SV* msv);
[[noreturn]] void Zarn_croak(const char* pat, ...);
[[noreturn]] void Zarn_vcroak(const char* pat, va_list* args);
// Dies with "Usage: PACKAGE::NAME(params)" for a native sub given the wrong arguments.
[[noreturn]] void Zarn_croak_xs_usage(const CV* cv, const char* params);
OP* Zarn_die(const char* pat, ...);
void Zarn_warn(const char* pat, ...);
void Zarn_vwarn(const char* pat, va_list* args);
// Queues a compile error: added to $@ inside an eval, else to the queued
// errors (or warned), and counted against the unit being compiled.
void Zarn_qerror(SV* err);

// ---------------------------------------------------------------- checked allocation
// ZARN_ASAN: built with AddressSanitizer, which must see every block
// allocated and released on its own.
#if defined(__SANITIZE_ADDRESS__)
#define ZARN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZARN_ASAN 1
#endif
#endif

extern U8 ZN_nomemok;               // a failed allocation returns null instead of exiting
extern const char ZN_no_mem[];      // "Out of memory!\n"
extern const char ZN_memory_wrap[]; // "panic: memory wrap"

void* Zarn_safesysmalloc(size_t size);
void* Zarn_safesysrealloc(void* where, size_t size);
void Zarn_safesysfree(void* where);
void* Zarn_safesyscalloc(size_t count, size_t size);
void* Zarn_malloc(size_t size);
void* Zarn_calloc(size_t count, size_t size);
void* Zarn_realloc(void* where, size_t size);
void Zarn_mfree(void* where);

char* Zarn_savepv(const char* pv);
char* Zarn_savepvn(const char* pv, I32 len);
char* Zarn_savesharedpv(const char* pv);
char* Zarn_savesharedpvn(const char* pv, STRLEN len);
char* Zarn_savesvpv(SV* sv);

// ---------------------------------------------------------------- bounded formatting
int Zarn_my_snprintf(char* buffer, size_t len, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int Zarn_my_vsnprintf(char* buffer, size_t len, const char* format, va_list ap);

// ---------------------------------------------------------------- hooks
// The __WARN__ and __DIE__ entries of %SIG, or null.  ZN_warnhook equal to
// &ZN_sv_placeholder makes every categorised warning fatal.
extern SV* ZN_warnhook;
extern SV* ZN_diehook;

// ---------------------------------------------------------------- warning categories
// A category argument packs up to four category numbers, one per byte.
bool Zarn_ckwarn(U32 w);
bool Zarn_ckwarn_d(U32 w);
void Zarn_warner(U32 w, const char* pat, ...);
void Zarn_vwarner(U32 w, const char* pat, va_list* args);
void Zarn_ck_warner(U32 w, const char* pat, ...);
void Zarn_ck_warner_d(U32 w, const char* pat, ...);
STRLEN* Zarn_new_warnings_bitfield(STRLEN* old, const char* bytes, STRLEN n);

}  // extern "C"

// Runs the __DIE__ hook (when set) with a message about to be thrown.
ZARN_INTERNAL void util_run_diehook(SV* msv);

// The descriptor the out-of-memory message goes to (the I/O layer's STDERR).
ZARN_INTERNAL int stderr_descriptor();

// Writes out the buffers of the output streams (the I/O layer's and stdio's).
ZARN_INTERNAL void flush_output_streams();

// Warning categories by number (their names belong to the warnings module).
enum warn_category : U32 {
    WARN_ALL = 0,
    WARN_CLOSURE = 1,
    WARN_DEPRECATED = 2,
    WARN_EXITING = 3,
    WARN_GLOB = 4,
    WARN_IO = 5,
    WARN_CLOSED = 6,
    WARN_EXEC = 7,
    WARN_LAYER = 8,
    WARN_NEWLINE = 9,
    WARN_PIPE = 10,
    WARN_UNOPENED = 11,
    WARN_MISC = 12,
    WARN_NUMERIC = 13,
    WARN_ONCE = 14,
    WARN_OVERFLOW = 15,
    WARN_PACK = 16,
    WARN_PORTABLE = 17,
    WARN_RECURSION = 18,
    WARN_REDEFINE = 19,
    WARN_REGEXP = 20,
    WARN_SEVERE = 21,
    WARN_DEBUGGING = 22,
    WARN_INPLACE = 23,
    WARN_INTERNAL = 24,
    WARN_MALLOC = 25,
    WARN_SIGNAL = 26,
    WARN_SUBSTR = 27,
    WARN_SYNTAX = 28,
    WARN_AMBIGUOUS = 29,
    WARN_BAREWORD = 30,
    WARN_DIGIT = 31,
    WARN_PARENTHESIS = 32,
    WARN_PRECEDENCE = 33,
    WARN_PRINTF = 34,
    WARN_PROTOTYPE = 35,
    WARN_QW = 36,
    WARN_RESERVED = 37,
    WARN_SEMICOLON = 38,
    WARN_TAINT = 39,
    WARN_THREADS = 40,
    WARN_UNINITIALIZED = 41,
    WARN_UNPACK = 42,
    WARN_UNTIE = 43,
    WARN_UTF8 = 44,
    WARN_VOID = 45,
    WARN_IMPRECISION = 46,
    WARN_ILLEGALPROTO = 47,
};

// Packs up to four warning categories into one argument.
constexpr U32 packWARN(U32 a) { return a; }
constexpr U32 packWARN2(U32 a, U32 b) { return a | (b << 8); }
constexpr U32 packWARN3(U32 a, U32 b, U32 c) { return a | (b << 8) | (c << 16); }
constexpr U32 packWARN4(U32 a, U32 b, U32 c, U32 d) { return a | (b << 8) | (c << 16) | (d << 24); }

// Bits of ZN_dowarn.
constexpr U8 DOWARN_SWITCH = 1;   // -w
constexpr U8 DOWARN_ALL_ON = 2;   // -W
constexpr U8 DOWARN_ALL_OFF = 4;  // -X
constexpr U8 DOWARN_ONCE = 8;     // a mask turned on the used-once category

// Typed allocation of n elements of T: croaks "panic: memory wrap" when the
// byte count would not fit.
template <typename T>
inline void zarn_check_count(size_t n) {
    if constexpr (sizeof(T) > 1) {
        if (n > SIZE_MAX / sizeof(T))
            Zarn_croak("%s", ZN_memory_wrap);
    }
}
template <typename T>
inline T* zarn_new_array(size_t n) {
    zarn_check_count<T>(n);
    return static_cast<T*>(Zarn_safesysmalloc(n * sizeof(T)));
}
template <typename T>
inline T* zarn_renew_array(T* p, size_t n) {
    zarn_check_count<T>(n);
    return static_cast<T*>(Zarn_safesysrealloc(p, n * sizeof(T)));
}
template <typename T>
inline T* zarn_new_zeroed_array(size_t n) {
    return static_cast<T*>(Zarn_safesyscalloc(n, sizeof(T)));
}

#endif
