// Operations on one page in memory.  A page starts with an array of 16-bit
// entries: entry 0 is the count n of offsets that follow, two per pair (key
// offset, value offset).  The pairs' bytes are packed downward from the end
// of the page, each key directly above its value.
#include <cstring>

#include "sdbm.h"

namespace {

int entry(const char* page, int i) {
    int16_t v;
    std::memcpy(&v, page + 2 * i, sizeof v);
    return v;
}

void set_entry(char* page, int i, int value) {
    const auto v = static_cast<int16_t>(value);
    std::memcpy(page + 2 * i, &v, sizeof v);
}

// The lowest data byte: where the next pair's bytes end.
int data_low(const char* page, int n) { return n > 0 ? entry(page, n) : PAGE_SIZE; }

// The upper end of the key whose offset is entry i (odd).
int key_top(const char* page, int i) { return i == 1 ? PAGE_SIZE : entry(page, i - 1); }

}  // namespace

int seepair(const char* page, int n, const char* key, int32_t length) {
    if (n < 2) return 0;
    for (int i = 1; i < n; i += 2) {
        const int off = entry(page, i);
        if (key_top(page, i) - off == length && std::memcmp(page + off, key, length) == 0) return i;
    }
    return 0;
}

extern "C" {

int sdbm__fitpair(const char* page, int need) {
    const int n = entry(page, 0);
    const int free_bytes = data_low(page, n) - (n + 1) * 2;
    return need + 4 <= free_bytes ? 1 : 0;
}

void sdbm__putpair(char* page, PageDatum key, PageDatum value) {
    const int n = entry(page, 0);
    int low = data_low(page, n) - key.length;
    if (key.length > 0) std::memcpy(page + low, key.bytes, key.length);
    set_entry(page, n + 1, low);
    low -= value.length;
    if (value.length > 0) std::memcpy(page + low, value.bytes, value.length);
    set_entry(page, n + 2, low);
    set_entry(page, 0, n + 2);
}

PageDatum sdbm__getpair(char* page, PageDatum key) {
    const int n = entry(page, 0);
    if (n == 0) return nullitem;
    const int i = seepair(page, n, key.bytes, key.length);
    if (i == 0) return nullitem;
    const int value_off = entry(page, i + 1);
    return {page + value_off, entry(page, i) - value_off};
}

int sdbm__exipair(const char* page, PageDatum key) {
    const int n = entry(page, 0);
    if (n == 0) return 0;
    return seepair(page, n, key.bytes, key.length) != 0 ? 1 : 0;
}

int sdbm__duppair(const char* page, PageDatum key) {
    const int n = entry(page, 0);
    return n > 0 && seepair(page, n, key.bytes, key.length) > 0 ? 1 : 0;
}

PageDatum sdbm__getnkey(char* page, int number) {
    const int n = entry(page, 0);
    if (n == 0 || number < 1) return nullitem;
    const int i = 2 * number - 1;
    if (i > n) return nullitem;
    const int off = entry(page, i);
    return {page + off, key_top(page, i) - off};
}

int sdbm__delpair(char* page, PageDatum key) {
    const int n = entry(page, 0);
    if (n == 0) return 0;
    const int i = seepair(page, n, key.bytes, key.length);
    if (i == 0) return 0;
    if (i < n - 1) {
        // Move the bytes of all later pairs up over the deleted pair.
        const int top = key_top(page, i);
        const int bottom = entry(page, i + 1);
        const int gap = top - bottom;
        const int lowest = entry(page, n);
        std::memmove(page + lowest + gap, page + lowest, bottom - lowest);
        for (int j = i; j <= n - 2; ++j) set_entry(page, j, entry(page, j + 2) + gap);
    }
    set_entry(page, 0, n - 2);
    return 1;
}

void sdbm__splpage(char* page, char* second, int64_t split_bit) {
    char copy[PAGE_SIZE];
    std::memcpy(copy, page, PAGE_SIZE);
    std::memset(page, 0, PAGE_SIZE);
    std::memset(second, 0, PAGE_SIZE);
    const int n = entry(copy, 0);
    for (int i = 1; i < n; i += 2) {
        const int key_off = entry(copy, i);
        const int value_off = entry(copy, i + 1);
        const PageDatum key{copy + key_off, key_top(copy, i) - key_off};
        const PageDatum value{copy + value_off, key_off - value_off};
        const bool to_second = (sdbm_hash(key.bytes, key.length) & static_cast<uint64_t>(split_bit)) != 0;
        sdbm__putpair(to_second ? second : page, key, value);
    }
}

// Besides the rise of the offsets, every offset must lie between the end of
// the entry array and the end of the page, and the count must be even, so
// that no later page operation reads or writes outside the page.
int sdbm__chkpage(const char* page) {
    const int n = entry(page, 0);
    if (n < 0 || n > PAGE_SIZE / 2) return 0;
    if (n == 0) return 1;
    const int floor = (n + 1) * 2;
    if (n % 2 != 0 || floor > PAGE_SIZE) return 0;
    int top = PAGE_SIZE;
    for (int i = 1; i < n; i += 2) {
        const int key_off = entry(page, i);
        const int value_off = entry(page, i + 1);
        if (key_off > top || value_off > top || value_off > key_off) return 0;
        if (value_off < floor) return 0;
        top = value_off;
    }
    return 1;
}

}  // extern "C"
