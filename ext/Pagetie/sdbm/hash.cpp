// The key hash of the page-hash database.  Each byte is read as a signed
// 8-bit value: the pages of existing files were chosen that way.
#include "sdbm.h"

extern "C" uint64_t sdbm_hash(const char* bytes, int32_t length) {
    uint64_t n = 0;
    for (int32_t i = 0; i < length; ++i) {
        const auto byte = static_cast<int8_t>(bytes[i]);
        // n * 65599 + byte, modulo 2^64
        n = static_cast<uint64_t>(static_cast<int64_t>(byte)) + (n << 6) + (n << 16) - n;
    }
    return n;
}
