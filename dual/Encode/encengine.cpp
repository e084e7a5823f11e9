// The table engine: walks one page network of a compiled encoding table
// over a source buffer.  It stops at the first event its caller must decide
// on and reports it as a result code.
#include <cstdint>
#include <cstring>

#include "encode.h"

namespace {

// The entry of `page` whose range (or the gap before it) holds byte b.  The
// last entry of every page ends at 0xFF, so the scan ends inside the page.
const encode_page* find_entry(const encode_page* page, U8 b) {
    while (b > page->max_byte) ++page;
    return page;
}

// Whole characters met so far, by their source bytes: a long source meets
// the same few hundred characters again and again, and a hit writes a
// character's output at once where the walk looks up one page per byte.
// Only characters of at most three bytes whose walk meets no fallback-only
// entry are kept; each one starts on the network's first page.
class CharCache {
public:
    static constexpr size_t SLOTS = 2048;
    static constexpr size_t MAX_LENGTH = 3;
    struct Output {
        const U8* bytes;
        size_t length;
    };

    explicit CharCache(const encode_page* first) : first_(first) {
        std::memset(keys_, 0, sizeof keys_);
        std::memset(first_entries_, 0, sizeof first_entries_);
    }
    // The character at s, when it is kept: its source length through *len.
    const Output* find(const U8* s, const U8* send, size_t* len) {
        const encode_page*& e = first_entries_[*s];
        if (!e) e = find_entry(first_, *s);
        const size_t k = e->in_length & ENCODE_IN_COUNT_MASK;
        if (k == 0 || k > MAX_LENGTH || static_cast<size_t>(send - s) < k) return nullptr;
        const uint32_t key = key_of(s, k);
        const size_t i = slot_of(key);
        if (keys_[i] != key) return nullptr;
        *len = k;
        return &outputs_[i];
    }
    void keep(const U8* s, size_t k, const U8* bytes, size_t length) {
        if (k == 0 || k > MAX_LENGTH) return;
        const uint32_t key = key_of(s, k);
        const size_t i = slot_of(key);
        keys_[i] = key;
        outputs_[i] = {bytes, length};
    }

private:
    // The length and the bytes (one to MAX_LENGTH) in one word, never 0.
    static uint32_t key_of(const U8* s, size_t k) {
        uint32_t key = static_cast<uint32_t>(k) << 24 | static_cast<uint32_t>(s[0]) << 16;
        if (k > 1) key |= static_cast<uint32_t>(s[1]) << 8;
        if (k > 2) key |= s[2];
        return key;
    }
    static size_t slot_of(uint32_t key) { return (key * 0x9E3779B1u) >> (32 - 11); }

    const encode_page* first_;
    const encode_page* first_entries_[256];  // null: not looked up yet
    uint32_t keys_[SLOTS];                   // 0: empty
    Output outputs_[SLOTS];
};
static_assert(CharCache::SLOTS == 1u << 11, "slot_of takes the top 11 bits");
static_assert(CharCache::MAX_LENGTH == 3, "key_of packs at most three bytes");

// Sources shorter than this are converted without the cache, whose set-up
// would cost more than it saves.
constexpr size_t CACHE_FROM_LENGTH = 4096;

// Copies one character's output, which is a few bytes at most.
inline void put_output(U8* d, const U8* from, size_t n) {
    switch (n) {
    case 1: d[0] = from[0]; break;
    case 2: d[0] = from[0]; d[1] = from[1]; break;
    case 3: d[0] = from[0]; d[1] = from[1]; d[2] = from[2]; break;
    default: memcpy(d, from, n); break;
    }
}

// The walk, with or without the character cache.
template <bool CACHED>
int run_network(CharCache* cache, const encode_page* page, const U8* src, size_t* slen, U8* dst, size_t dlen,
                size_t* dout, int approx, const U8* term, size_t tlen) {
    const U8* s = src;
    const U8* const send = src + *slen;
    const U8* consumed = s;
    size_t written = 0;            // output bytes so far (also when only counting)
    size_t char_start = 0;         // output offset where the current character began
    const encode_page* current = page;
    int code = ENCODE_OK;
    const U8* char_source = s;     // where the current character began
    bool keepable = true;          // no fallback-only entry on its walk so far

    while (s < send) {
        size_t n;
        if (CACHED && current == page) {
            size_t k = 0;
            if (const CharCache::Output* out = cache->find(s, send, &k)) {
                n = out->length;
                if (n) {
                    if (dst) {
                        if (n > dlen - written) {
                            code = ENCODE_NOSPACE;
                            break;
                        }
                        put_output(dst + written, out->bytes, n);
                    }
                    written += n;
                }
                s += k;
                consumed = s;
                if (term && dst && written - char_start == tlen && memcmp(dst + char_start, term, tlen) == 0) {
                    code = ENCODE_FOUND_TERM;
                    break;
                }
                char_start = written;
                continue;
            }
            char_source = s;
            keepable = true;
        }
        const U8 b = *s;
        const encode_page* e = find_entry(current, b);
        const U8 in_count = e->in_length & ENCODE_IN_COUNT_MASK;
        const bool fallback_only = (e->in_length & ENCODE_FALLBACK_ONLY) != 0;
        if (b < e->min_byte || in_count == 0 || (fallback_only && !approx)) {
            code = ENCODE_NOREP;
            break;
        }
        // in_count counts this byte too: the character ends in_count - 1 bytes on.
        if (static_cast<size_t>(send - s) < in_count) {
            code = ENCODE_PARTIAL;
            break;
        }
        n = e->out_length;
        const U8* output = n ? e->output + n * (b - e->min_byte) : nullptr;
        if (n) {
            if (dst) {
                if (n > dlen - written) {
                    code = ENCODE_NOSPACE;
                    break;
                }
                put_output(dst + written, output, n);
            }
            written += n;
        }
        current = e->next;
        ++s;
        if (fallback_only) keepable = false;
        if (in_count == 1) {
            if (approx && fallback_only) code = ENCODE_FALLBACK;
            consumed = s;
            if (CACHED && keepable) cache->keep(char_source, static_cast<size_t>(s - char_source), output, n);
            if (term && dst && written - char_start == tlen &&
                memcmp(dst + char_start, term, tlen) == 0) {
                code = ENCODE_FOUND_TERM;
                break;
            }
            char_start = written;
        }
    }
    // Prefix entries write nothing, so a stop inside a character has
    // written nothing of it.
    *slen = static_cast<size_t>(consumed - src);
    *dout = written;
    return code;
}

}  // namespace

extern "C" int do_encode(const encode_page* page, const U8* src, size_t* slen, U8* dst, size_t dlen,
                         size_t* dout, int approx, const U8* term, size_t tlen) {
    if (*slen >= CACHE_FROM_LENGTH) {
        CharCache cache(page);
        return run_network<true>(&cache, page, src, slen, dst, dlen, dout, approx, term, tlen);
    }
    return run_network<false>(nullptr, page, src, slen, dst, dlen, dout, approx, term, tlen);
}
