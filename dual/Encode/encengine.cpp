// The table engine: walks one page network of a compiled encoding table
// over a source buffer.  It stops at the first event its caller must decide
// on and reports it as a result code.
#include <cstring>

#include "encode.h"

namespace {

// The entry of `page` whose range (or the gap before it) holds byte b.  The
// last entry of every page ends at 0xFF, so the scan ends inside the page.
const encode_page* find_entry(const encode_page* page, U8 b) {
    while (b > page->max_byte) ++page;
    return page;
}

}  // namespace

extern "C" int do_encode(const encode_page* page, const U8* src, size_t* slen, U8* dst, size_t dlen,
                         size_t* dout, int approx, const U8* term, size_t tlen) {
    const U8* s = src;
    const U8* const send = src + *slen;
    const U8* consumed = s;
    size_t written = 0;            // output bytes so far (also when only counting)
    size_t char_start = 0;         // output offset where the current character began
    const encode_page* current = page;
    int code = ENCODE_OK;

    while (s < send) {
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
        const size_t n = e->out_length;
        if (n) {
            if (dst) {
                if (n > dlen - written) {
                    code = ENCODE_NOSPACE;
                    break;
                }
                memcpy(dst + written, e->output + n * (b - e->min_byte), n);
            }
            written += n;
        }
        current = e->next;
        ++s;
        if (in_count == 1) {
            if (approx && fallback_only) code = ENCODE_FALLBACK;
            consumed = s;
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
