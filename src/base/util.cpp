// Checked allocation and string copies; bounded formatting into fixed
// buffers.  (Messages, die and warn, declared in util.h too, are in
// vm/util_die.cpp: they unwind the interpreter.)

#include "base/util.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "interp/interp.h"

extern "C" {
U8 ZN_nomemok = 0;
const char ZN_no_mem[] = "Out of memory!\n";
const char ZN_memory_wrap[] = "panic: memory wrap";
}

// ================================================================ allocation

// Writes "Out of memory!\n" straight to the error descriptor and exits; no
// formatting and no further allocation.  The exit path (scopes restored, END
// blocks, handles flushed) may need a little memory itself: a reserve held
// from the start is given back first.  Should the exit run out all the
// same, the process ends there with the same status, once the output
// written so far has left the stream buffers.
namespace {

constexpr size_t EXIT_RESERVE_BYTES = 1 << 20;
void* S_exit_reserve = malloc(EXIT_RESERVE_BYTES);
bool S_no_mem_exit_begun = false;
bool S_no_mem_flush_begun = false;

[[noreturn]] void S_exit_at_once() {
    if (!S_no_mem_flush_begun) {
        S_no_mem_flush_begun = true;  // a flush that runs out itself ends here
        flush_output_streams();
    }
    _exit(1);
}

[[noreturn]] void S_write_no_mem() {
    if (S_no_mem_exit_begun) S_exit_at_once();
    S_no_mem_exit_begun = true;
    free(S_exit_reserve);
    S_exit_reserve = nullptr;
    const int fd = stderr_descriptor();
    ssize_t ignored = write(fd, ZN_no_mem, sizeof ZN_no_mem - 1);
    (void)ignored;
    Zarn_my_exit(1);
}

void* S_checked(void* p) {
    if (!p && !ZN_nomemok) S_write_no_mem();
    return p;
}

}  // namespace

extern "C" void Zarn_no_memory(void) { S_write_no_mem(); }

extern "C" void* Zarn_safesysmalloc(size_t size) {
    return S_checked(malloc(size ? size : 1));
}

extern "C" void* Zarn_safesysrealloc(void* where, size_t size) {
    if (!size) {
        free(where);
        return nullptr;
    }
    if (!where) return Zarn_safesysmalloc(size);
    return S_checked(realloc(where, size));
}

extern "C" void Zarn_safesysfree(void* where) { free(where); }

extern "C" void* Zarn_safesyscalloc(size_t count, size_t size) {
    if (!size || count > SIZE_MAX / size) Zarn_croak("%s", ZN_memory_wrap);
    return S_checked(calloc(count ? count : 1, size));
}

extern "C" void* Zarn_malloc(size_t size) { return malloc(size); }
extern "C" void* Zarn_calloc(size_t count, size_t size) { return calloc(count, size); }
extern "C" void* Zarn_realloc(void* where, size_t size) { return realloc(where, size); }
extern "C" void Zarn_mfree(void* where) { free(where); }

// ================================================================ string copies

extern "C" char* Zarn_savepv(const char* pv) {
    if (!pv) return nullptr;
    const size_t len = strlen(pv) + 1;
    return static_cast<char*>(memcpy(Zarn_safesysmalloc(len), pv, len));
}

extern "C" char* Zarn_savepvn(const char* pv, I32 len) {
    // A negative length is no length at all: only the terminator is kept.
    const size_t n = len > 0 ? static_cast<size_t>(len) : 0;
    char* copy = static_cast<char*>(Zarn_safesysmalloc(n + 1));
    if (pv)
        memcpy(copy, pv, n);
    else
        memset(copy, 0, n);
    copy[n] = '\0';
    return copy;
}

namespace {

char* S_shared_block(size_t size) {
    char* p = static_cast<char*>(malloc(size));
    if (!p) S_write_no_mem();
    return p;
}

}  // namespace

extern "C" char* Zarn_savesharedpv(const char* pv) {
    if (!pv) return nullptr;
    const size_t len = strlen(pv) + 1;
    return static_cast<char*>(memcpy(S_shared_block(len), pv, len));
}

extern "C" char* Zarn_savesharedpvn(const char* pv, STRLEN len) {
    char* copy = S_shared_block(len + 1);
    memcpy(copy, pv, len);
    copy[len] = '\0';
    return copy;
}

// ================================================================ bounded formatting

namespace {

int S_bounded(char* buffer, size_t len, const char* format, va_list ap, const char* who) {
    const int n = vsnprintf(buffer, len, format, ap);
    if (n < 0 || (len && static_cast<size_t>(n) >= len))
        Zarn_croak("panic: %s buffer overflow", who);
    return n;
}

}  // namespace

extern "C" int Zarn_my_snprintf(char* buffer, size_t len, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int n = S_bounded(buffer, len, format, ap, "my_snprintf");
    va_end(ap);
    return n;
}

extern "C" int Zarn_my_vsnprintf(char* buffer, size_t len, const char* format, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    const int n = S_bounded(buffer, len, format, copy, "my_vsnprintf");
    va_end(copy);
    return n;
}

