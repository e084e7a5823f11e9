// The page-hash database: a ".dir" split bitmap and a ".pag" file of
// 1024-byte pages holding key/value pairs.  A key's page is found by hashing
// the key and walking the bitmap with the hash bits; a full page is split in
// two by the next hash bit.  Every change is written through at once.
//
// The page entries are 16-bit integers in this machine's byte order.
#ifndef ZARN_SDBM_H
#define ZARN_SDBM_H

#include <sys/types.h>

#include <cstdint>

// A key or value: the bytes and their count.  A datum returned by the
// library points into a buffer of the handle (or of the page given) and
// stays valid only until the next call on it.
struct PageDatum {
    char* bytes;
    int32_t length;
};

constexpr int PAGEDB_READONLY = 1;  // opened read-only
constexpr int PAGEDB_IOERROR = 2;   // a failure or the end of a key walk was seen

constexpr int PAGE_SIZE = 1024;     // one page of the ".pag" file
constexpr int DIR_BLOCK = 4096;     // one block of the ".dir" bitmap
constexpr int64_t DIR_BLOCK_BITS = DIR_BLOCK * 8;
constexpr int PAIR_MAX = 1008;      // the largest key + value the store accepts
constexpr int SPLTMAX = 10;         // splits a store tries before it gives up
constexpr int DBM_INSERT = 0;
constexpr int DBM_REPLACE = 1;

// The handle of an open database.
struct PageDb {
    int dir_fd;             // the ".dir" file (split bitmap)
    int page_fd;            // the ".pag" file (pages)
    int flags;              // PAGEDB_READONLY, PAGEDB_IOERROR
    int64_t bitmap_bits;    // bitmap bits that exist
    int64_t cur_bit;        // tree node where the last lookup walk stopped
    int64_t hash_mask;      // 2^depth - 1 for that node
    int64_t walk_page;      // page the key walk is on
    int walk_index;         // number (from 1) of the walk's last key on walk_page
    int64_t cached_page;    // page held in page_buf, -1 for none
    char page_buf[PAGE_SIZE];
    int64_t cached_block;   // bitmap block held in block_buf, -1 for none
    char block_buf[DIR_BLOCK];
};

extern "C" {

extern const PageDatum nullitem;

// Database operations.
PageDb* sdbm_open(const char* base, int flags, int mode);
PageDb* sdbm_prep(const char* dirname, const char* pagname, int flags, int mode);
void sdbm_close(PageDb* db);
PageDatum sdbm_fetch(PageDb* db, PageDatum key);
int sdbm_exists(PageDb* db, PageDatum key);
int sdbm_store(PageDb* db, PageDatum key, PageDatum value, int flags);
int sdbm_delete(PageDb* db, PageDatum key);
PageDatum sdbm_firstkey(PageDb* db);
PageDatum sdbm_nextkey(PageDb* db);

// The key hash.
uint64_t sdbm_hash(const char* bytes, int32_t length);

// Operations on one page in memory.  They trust the page: only pages that
// pass sdbm__chkpage (or that they built themselves) may be given to them.
int sdbm__fitpair(const char* page, int need);
void sdbm__putpair(char* page, PageDatum key, PageDatum value);
PageDatum sdbm__getpair(char* page, PageDatum key);
int sdbm__exipair(const char* page, PageDatum key);
int sdbm__duppair(const char* page, PageDatum key);
PageDatum sdbm__getnkey(char* page, int number);
int sdbm__delpair(char* page, PageDatum key);
void sdbm__splpage(char* page, char* second, int64_t split_bit);
int sdbm__chkpage(const char* page);

}  // extern "C"

// The entry index (odd, from 1) of the key's offset on the page, or 0;
// private to the library.
__attribute__((visibility("hidden"))) int seepair(const char* page, int n, const char* key, int32_t length);

#endif
