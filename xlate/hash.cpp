// Chained string-keyed hash tables.
#include "hash.h"
#include "util.h"

#include <cstring>

namespace {

constexpr int32_t coeff_cycle[16] = {61, 59, 53, 47, 43, 41, 37, 31, 29, 23, 17, 13, 11, 7, 3, 1};

// The coefficient of byte i; the 16-value cycle repeats for every key length.
constexpr int32_t coeff(size_t i) { return coeff_cycle[i % 16]; }

constexpr int32_t first_max = 7;

}  // namespace

// The sum runs in unsigned 32-bit arithmetic, where overflow wraps, and bytes are read as signed
// so that those above 127 count the same whatever the platform's char is. "ab" gives 97 * 61 * 5 =
// 29585, then (29585 + 98 * 59) * 5 = 176835.
int32_t hash_key(const char *key) {
    uint32_t h = 0;
    for (size_t i = 0; key[i]; i++) {
        int32_t v = static_cast<signed char>(key[i]);
        h = (h + static_cast<uint32_t>(v) * static_cast<uint32_t>(coeff(i))) * 5u;
    }
    return static_cast<int32_t>(h);
}

void hiterinit(HASH *tb) {
    tb->tbl_riter = -1;
    tb->tbl_eiter = nullptr;
}

HASH *hnew() {
    HASH *tb = static_cast<HASH *>(safemalloc(sizeof(HASH)));
    tb->tbl_max = first_max;
    size_t bytes = sizeof(HENT *) * (first_max + 1);
    tb->tbl_array = static_cast<HENT **>(safemalloc(bytes));
    memset(tb->tbl_array, 0, bytes);
    tb->tbl_fill = 0;
    hiterinit(tb);
    return tb;
}

STRBUF *hfetch(HASH *tb, const char *key) {
    if (!tb)
        return nullptr;
    // The mask gives a valid index for a negative hash too: tbl_max is a power of two minus one.
    // 176835 & 7 picks bucket 3. Comparing the stored hash first spares a strcmp on entries that
    // merely share the bucket.
    int32_t hash = hash_key(key);
    for (HENT *e = tb->tbl_array[hash & tb->tbl_max]; e; e = e->hent_next)
        if (e->hent_hash == hash && strcmp(e->hent_key, key) == 0)
            return e->hent_val;
    return nullptr;
}

// Takes over val, which hfree or a later store under the same key frees; the key is copied.
// Returns 1 when a value was replaced, 0 when an entry was added or tb is null.
int hstore(HASH *tb, const char *key, STRBUF *val) {
    if (!tb)
        return 0;
    int32_t hash = hash_key(key);
    HENT **head = &tb->tbl_array[hash & tb->tbl_max];
    for (HENT *e = *head; e; e = e->hent_next) {
        if (e->hent_hash == hash && strcmp(e->hent_key, key) == 0) {
            if (e->hent_val)
                safefree(e->hent_val->str_ptr);
            safefree(e->hent_val);
            e->hent_val = val;
            return 1;
        }
    }
    HENT *e = static_cast<HENT *>(safemalloc(sizeof(HENT)));
    e->hent_key = savestr(key);
    e->hent_val = val;
    e->hent_hash = hash;
    e->hent_next = *head;
    bool was_empty = !*head;
    *head = e;
    if (was_empty) {
        tb->tbl_fill++;
        // Fill counts chains, not entries, so it is tested only when an empty bucket was taken.
        // With 8 buckets the fifth used one gives 500 / 8 = 62 and splits the table; the fourth
        // gives 50.
        if (tb->tbl_fill * 100 / (tb->tbl_max + 1) > 60)
            hsplit(tb);
    }
    return 0;
}

void hsplit(HASH *tb) {
    int32_t oldsize = tb->tbl_max + 1;
    int32_t newsize = oldsize * 2;
    tb->tbl_array = static_cast<HENT **>(saferealloc(tb->tbl_array, sizeof(HENT *) * newsize));
    memset(tb->tbl_array + oldsize, 0, sizeof(HENT *) * oldsize);
    tb->tbl_max = newsize - 1;
    // The wider mask looks at one more hash bit, so an entry of chain i stays there or moves to i
    // + oldsize: hash 11 leaves bucket 3 of 8 for bucket 11 of 16.
    for (int32_t i = 0; i < oldsize; i++) {
        HENT **link = &tb->tbl_array[i];
        bool had = *link != nullptr;
        while (HENT *e = *link) {
            if ((e->hent_hash & tb->tbl_max) != i) {
                *link = e->hent_next;
                HENT **dest = &tb->tbl_array[i + oldsize];
                if (!*dest)
                    tb->tbl_fill++;
                e->hent_next = *dest;
                *dest = e;
            } else {
                link = &e->hent_next;
            }
        }
        if (had && !tb->tbl_array[i])
            tb->tbl_fill--;
    }
}

void hfree(HASH *tb) {
    if (!tb)
        return;
    for (int32_t i = 0; i <= tb->tbl_max; i++) {
        for (HENT *e = tb->tbl_array[i]; e;) {
            HENT *next = e->hent_next;
            safefree(e->hent_key);
            if (e->hent_val)
                safefree(e->hent_val->str_ptr);
            safefree(e->hent_val);
            safefree(e);
            e = next;
        }
    }
    safefree(tb->tbl_array);
    safefree(tb);
}
