// Pointer table: a small hash from one address to another, for modules that
// must remember which values they have seen.  Nothing in it is counted or
// owned; entries come from a body free list, so a store rarely allocates.
#ifndef ZARN_PTR_TABLE_H
#define ZARN_PTR_TABLE_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include "base/zarn_types.h"

struct ptr_tbl_ent {
    struct ptr_tbl_ent* next;
    const void* oldval;
    void* newval;
};
typedef struct ptr_tbl_ent PTR_TBL_ENT_t;

struct ptr_tbl {
    PTR_TBL_ENT_t** tbl_ary;  // MAX + 1 bucket heads
    UV tbl_max;               // buckets - 1, a power of two minus 1
    UV tbl_items;             // entries stored
};
static_assert(sizeof(struct ptr_tbl) == 24 && sizeof(struct ptr_tbl_ent) == 24, "pointer table layout");

constexpr UV PTR_TABLE_INITIAL_BUCKETS = 512;

// Hash of an address.
inline UV ptr_table_hash(const void* p) {
    const UV a = reinterpret_cast<UV>(p);
    return (a >> 3) ^ (a >> 10) ^ (a >> 20);
}

extern "C" {
PTR_TABLE* Zarn_ptr_table_new(void);
void* Zarn_ptr_table_fetch(PTR_TABLE* tbl, const void* sv);
void Zarn_ptr_table_store(PTR_TABLE* tbl, const void* oldsv, void* newsv);
void Zarn_ptr_table_split(PTR_TABLE* tbl);
void Zarn_ptr_table_clear(PTR_TABLE* tbl);
void Zarn_ptr_table_free(PTR_TABLE* tbl);
}

#endif
