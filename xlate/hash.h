// trawk: string-keyed hash tables of text records (hash.cpp).
#ifndef TRAWK_HASH_H
#define TRAWK_HASH_H

#include <cstdint>
#include "str.h"

// ---------------------------------------------------------------- hash tables

struct HENT {
    HENT *hent_next;
    char *hent_key;
    STRBUF *hent_val;
    int32_t hent_hash;
};

struct HASH {
    HENT **tbl_array;
    int32_t tbl_max;      // highest bucket index, a power of two minus one
    int32_t tbl_fill;     // non-empty chains
    int32_t tbl_riter;    // iteration index
    HENT *tbl_eiter;      // iteration entry
};

HASH *hnew();
STRBUF *hfetch(HASH *tb, const char *key);
int hstore(HASH *tb, const char *key, STRBUF *val);
void hsplit(HASH *tb);
void hiterinit(HASH *tb);
void hfree(HASH *tb);     // the table, its keys and its values; null is ignored
int32_t hash_key(const char *key);

#endif
