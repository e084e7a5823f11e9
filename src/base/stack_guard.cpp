// Bounds of the machine stack, measured once from the thread's stack
// attributes (for the main thread these follow the stack size limit), and
// the check against them.
#include "base/stack_guard.h"

#include <pthread.h>
#include <sys/resource.h>

#include <cstdint>

#include "base/util.h"

namespace {

// Dying formats a message, may run a die hook and unwinds through every
// frame; instrumented builds use several times more stack per frame.
#ifdef ZARN_ASAN
constexpr std::uintptr_t reserve_bytes = 2u << 20;
#else
constexpr std::uintptr_t reserve_bytes = 512u << 10;
#endif

// Assumed size when the limit is unknown.
constexpr std::uintptr_t fallback_size = 8u << 20;

// A stack without a size limit can grow until memory runs out; recursion
// is stopped at this depth of stack instead.
constexpr std::uintptr_t unlimited_size = std::uintptr_t(1) << 30;

std::uintptr_t stack_floor = 0;  // below this address the stack is low
std::uintptr_t hard_floor = 0;   // the same while a guard's die is raised
bool measured = false;
int raising = 0;  // guard dies in progress

// Marks a guard's die as in progress while it is raised.  The die may run
// a die hook, which calls script code again: that call gets part of the
// reserve, and if it still runs low the die that follows finds the hook
// busy and passes without it.
struct raising_die {
    raising_die() { ++raising; }
    ~raising_die() { --raising; }
    raising_die(const raising_die&) = delete;
    raising_die& operator=(const raising_die&) = delete;
};

std::uintptr_t here() { return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)); }

struct stack_span {
    std::uintptr_t bottom;
    std::uintptr_t top;
};

// The current thread's stack mapping, or nothing when it cannot be told.
bool thread_stack(stack_span& span) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
    void* addr = nullptr;
    size_t size = 0;
    const int rc = pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0 || !addr || size == 0) return false;
    span.bottom = reinterpret_cast<std::uintptr_t>(addr);
    span.top = span.bottom + size;
    return true;
}

// The size limit of the stack, bounded for an unlimited one.
std::uintptr_t stack_limit() {
    struct rlimit rl {};
    if (getrlimit(RLIMIT_STACK, &rl) != 0) return fallback_size;
    if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > unlimited_size) return unlimited_size;
    return static_cast<std::uintptr_t>(rl.rlim_cur);
}

void measure() {
    const std::uintptr_t now = here();
    const std::uintptr_t limit = stack_limit();
    // Without the mapping, the limit counts from the present frame.
    stack_span span{0, now};
    if (!thread_stack(span) || now < span.bottom || now > span.top) span = {0, now};
    if (span.bottom == 0 || span.top - span.bottom > limit) span.bottom = span.top > limit ? span.top - limit : 0;
    // A stack smaller than twice the reserve keeps half of what is left.
    const std::uintptr_t room = now > span.bottom ? now - span.bottom : 0;
    const std::uintptr_t keep = room > 2 * reserve_bytes ? reserve_bytes : room / 2;
    stack_floor = span.bottom + keep;
    hard_floor = span.bottom + keep / 4;
    measured = true;
}

}  // namespace

extern "C" bool Zarn_stack_guard_low() {
    if (!measured) measure();
    return here() < (raising ? hard_floor : stack_floor);
}

void c_stack_check(const char* message) {
    if (!c_stack_low()) return;
    raising_die raised;
    Zarn_croak("%s", message);
}

