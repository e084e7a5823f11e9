// Start-up options and seeds: the Unicode feature flags of -C and
// ZARN_UNICODE, the random seed and the re-hash seed.
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "interp/interp.h"
#include "vm/scope.h"
#include "base/util.h"
#include "base/util_rt.h"

namespace {

// Turns option text and the environment into start-up values. Unicode text is read either as one
// decimal number or as a run of letters whose bits are ORed together, and both forms pass one mask
// check before the caller's pointer moves. The hash seed is taken from the environment if a digit
// follows any leading blanks; otherwise drand48 is reseeded from the general seed, which restarts
// that process-wide sequence.
inline bool S_is_digit(char c) { return c >= '0' && c <= '9'; }

U32 S_unicode_letter(char c) {
    switch (c) {
        case 'I': return ZARN_UNICODE_STDIN;
        case 'O': return ZARN_UNICODE_STDOUT;
        case 'E': return ZARN_UNICODE_STDERR;
        case 'S': return ZARN_UNICODE_STD;
        case 'i': return ZARN_UNICODE_IN;
        case 'o': return ZARN_UNICODE_OUT;
        case 'D': return ZARN_UNICODE_INOUT;
        case 'A': return ZARN_UNICODE_ARGV;
        case 'L': return ZARN_UNICODE_LOCALE;
        case 'a': return ZARN_UNICODE_UTF8CACHEASSERT;
        default: return 0;
    }
}

[[noreturn]] void S_unknown_letter(char c) { Zarn_croak("Unknown Unicode option letter '%c'", c); }

}  // namespace

extern "C" U32 Zarn_parse_unicode_opts(const char** popt) {
    const char* p = *popt;
    U32 opt = 0;
    if (!*p) return ZARN_UNICODE_DEFAULT_FLAGS;

    if (S_is_digit(*p)) {
        // Numbers are taken as the system's atoi reads them.
        opt = static_cast<U32>(strtol(p, nullptr, 10));
        while (S_is_digit(*p)) ++p;
        // A line end may follow the number and is left unread: for "7\n" the caller's pointer ends
        // up on the newline.
        if (*p && *p != '\n' && *p != '\r') S_unknown_letter(*p);
    } else {
        for (; *p; ++p) {
            if (*p == '\n' || *p == '\r') continue;
            const U32 bit = S_unicode_letter(*p);
            // Zero marks an unknown letter, so a flag constant in the table must be nonzero.
            if (!bit) S_unknown_letter(*p);
            opt |= bit;
        }
    }
    if (opt & ~ZARN_UNICODE_ALL_FLAGS)
        Zarn_croak("Unknown Unicode option value %lu", static_cast<unsigned long>(opt & ~ZARN_UNICODE_ALL_FLAGS));
    *popt = p;
    return opt;
}

extern "C" U32 Zarn_seed(void) {
    U32 u = 0;
    const int fd = open("/dev/urandom", O_RDONLY);
    if (fd >= 0) {
        // A short read and a genuine zero both leave u at 0, which falls through to the mix below.
        if (read(fd, &u, sizeof u) != static_cast<ssize_t>(sizeof u)) u = 0;
        close(fd);
        if (u) return u;
    }
    // No random device: mix the time, the process id and two addresses.
    struct timeval when;
    gettimeofday(&when, nullptr);
    u = 1000003U * static_cast<U32>(when.tv_sec) + 3U * static_cast<U32>(when.tv_usec);
    u += 269U * static_cast<U32>(getpid());
    u += 73819U * static_cast<U32>(reinterpret_cast<uintptr_t>(ZN_stack_sp));
    u += 26107U * static_cast<U32>(reinterpret_cast<uintptr_t>(&when));
    return u;
}

extern "C" UV Zarn_get_hash_seed(void) {
    UV myseed = 0;
    const char* s = getenv("ZARN_HASH_SEED");
    if (s)
        while (*s == '\t' || *s == '\n' || *s == '\f' || *s == '\r' || *s == ' ') ++s;
    // Text such as "abc" or "-5" counts as unset, while "0" is accepted as a seed of zero.
    if (s && S_is_digit(*s)) {
        myseed = strtoul(s, nullptr, 10);
    } else {
        constexpr NV two_to_64 = 18446744073709551616.0;
        srand48(Zarn_seed());
        // drand48 < 1, so the products stay below 2^64.
        myseed = static_cast<UV>(drand48() * two_to_64);
        // drand48 yields 48 random bits, so the scaled value has its low 16 bits clear; this adds
        // at most 65534 there and cannot carry.
        myseed += static_cast<UV>(drand48() * 65535.0);
        if (myseed == 0) {
            myseed = static_cast<UV>(drand48() * two_to_64);
            if (myseed == 0) Zarn_croak("Your random numbers are not that random");
        }
    }
    ZN_rehash_seed_set = true;
    return myseed;
}
