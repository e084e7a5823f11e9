// Pointer table: address-keyed buckets with head insertion and doubling.
#include "value/ptr_table.h"

#include <cstring>

#include "value/sv.h"
#include "base/util.h"

namespace {

// Entries live on the free list of body type IV, which has no bodies of its own.
constexpr size_t ENTRY_ARENA_SIZE = 4080;

// Carves a new arena into entries and chains them in address order: 4080 / 24 gives 170 entries,
// the last ending the list. The root is overwritten, not joined, so this may run only while the
// free list is empty.
void more_entries() {
    auto* arena = static_cast<PTR_TBL_ENT_t*>(Zarn_get_arena(ENTRY_ARENA_SIZE, SVt_IV));
    const size_t count = ENTRY_ARENA_SIZE / sizeof(PTR_TBL_ENT_t);
    for (size_t i = 0; i + 1 < count; ++i) arena[i].next = &arena[i + 1];
    arena[count - 1].next = nullptr;
    ZN_body_roots[SVt_IV] = arena;
}

PTR_TBL_ENT_t* new_entry() {
    if (!ZN_body_roots[SVt_IV]) more_entries();
    auto* ent = static_cast<PTR_TBL_ENT_t*>(ZN_body_roots[SVt_IV]);
    ZN_body_roots[SVt_IV] = ent->next;
    return ent;
}

void del_entry(PTR_TBL_ENT_t* ent) {
    ent->next = static_cast<PTR_TBL_ENT_t*>(ZN_body_roots[SVt_IV]);
    ZN_body_roots[SVt_IV] = ent;
}

// The mask picks a bucket because the bucket count is a power of two. Keys are compared as
// addresses and not dereferenced, so a key may outlive the value it named.
PTR_TBL_ENT_t* ptr_table_find(PTR_TABLE* tbl, const void* sv) {
    for (PTR_TBL_ENT_t* ent = tbl->tbl_ary[ptr_table_hash(sv) & tbl->tbl_max]; ent; ent = ent->next)
        if (ent->oldval == sv) return ent;
    return nullptr;
}

}  // namespace

extern "C" PTR_TABLE* Zarn_ptr_table_new(void) {
    auto* tbl = static_cast<PTR_TABLE*>(Zarn_safesysmalloc(sizeof(PTR_TABLE)));
    tbl->tbl_max = PTR_TABLE_INITIAL_BUCKETS - 1;
    tbl->tbl_items = 0;
    tbl->tbl_ary = static_cast<PTR_TBL_ENT_t**>(Zarn_safesyscalloc(PTR_TABLE_INITIAL_BUCKETS, sizeof(PTR_TBL_ENT_t*)));
    return tbl;
}

extern "C" void* Zarn_ptr_table_fetch(PTR_TABLE* tbl, const void* sv) {
    PTR_TBL_ENT_t* ent = ptr_table_find(tbl, sv);
    return ent ? ent->newval : nullptr;
}

extern "C" void Zarn_ptr_table_store(PTR_TABLE* tbl, const void* oldsv, void* newsv) {
    if (PTR_TBL_ENT_t* ent = ptr_table_find(tbl, oldsv)) {
        ent->newval = newsv;
        return;
    }
    PTR_TBL_ENT_t** bucket = &tbl->tbl_ary[ptr_table_hash(oldsv) & tbl->tbl_max];
    PTR_TBL_ENT_t* ent = new_entry();
    ent->oldval = oldsv;
    ent->newval = newsv;
    ent->next = *bucket;
    *bucket = ent;
    ++tbl->tbl_items;
    // Growth waits for a collision as well as a full table: with 512 buckets tbl_max is 511, so
    // the 512th entry is the first that can trigger it, and then only if its bucket was already
    // occupied.
    if (ent->next && tbl->tbl_items > tbl->tbl_max) Zarn_ptr_table_split(tbl);
}

extern "C" void Zarn_ptr_table_split(PTR_TABLE* tbl) {
    const UV oldsize = tbl->tbl_max + 1;
    if (oldsize > UV_MAX / 2 / sizeof(PTR_TBL_ENT_t*)) Zarn_croak("%s", ZN_memory_wrap);
    const UV newsize = oldsize * 2;
    auto** ary = static_cast<PTR_TBL_ENT_t**>(Zarn_safesysrealloc(tbl->tbl_ary, newsize * sizeof(PTR_TBL_ENT_t*)));
    std::memset(&ary[oldsize], 0, oldsize * sizeof(PTR_TBL_ENT_t*));
    tbl->tbl_max = newsize - 1;
    tbl->tbl_ary = ary;
    for (UV i = 0; i < oldsize; ++i) {
        // entp addresses the link that leads to the current entry, so unlinking needs no previous
        // pointer. The new mask adds one bit, so an entry stays in i or goes to i + oldsize: hash
        // 700 sat in bucket 188 of 512 and moves to 700 of 1024.
        PTR_TBL_ENT_t** entp = &ary[i];
        PTR_TBL_ENT_t* ent;
        while ((ent = *entp)) {
            if ((ptr_table_hash(ent->oldval) & tbl->tbl_max) != i) {
                *entp = ent->next;
                ent->next = ary[i + oldsize];
                ary[i + oldsize] = ent;
            } else {
                entp = &ent->next;
            }
        }
    }
}

extern "C" void Zarn_ptr_table_clear(PTR_TABLE* tbl) {
    // With no items the buckets are already null. After a clear the bucket array keeps its grown
    // size.
    if (!tbl || !tbl->tbl_items) return;
    for (UV i = tbl->tbl_max + 1; i-- > 0;) {
        PTR_TBL_ENT_t* ent = tbl->tbl_ary[i];
        while (ent) {
            PTR_TBL_ENT_t* next = ent->next;
            del_entry(ent);
            ent = next;
        }
        tbl->tbl_ary[i] = nullptr;
    }
    tbl->tbl_items = 0;
}

extern "C" void Zarn_ptr_table_free(PTR_TABLE* tbl) {
    if (!tbl) return;
    Zarn_ptr_table_clear(tbl);
    Zarn_safesysfree(tbl->tbl_ary);
    Zarn_safesysfree(tbl);
}
