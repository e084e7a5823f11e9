// The database operations of the page-hash database: opening the two
// files, finding a key's page through the split bitmap, storing with page
// splits, deleting and walking all keys.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sdbm.h"

extern "C" const PageDatum nullitem = {nullptr, 0};

namespace {

constexpr int MAX_DEPTH = 31;

// 2^depth - 1 for every depth the lookup walk may reach.
constexpr int64_t masks[MAX_DEPTH + 1] = {
    0x00000000, 0x00000001, 0x00000003, 0x00000007, 0x0000000f, 0x0000001f, 0x0000003f, 0x0000007f,
    0x000000ff, 0x000001ff, 0x000003ff, 0x000007ff, 0x00000fff, 0x00001fff, 0x00003fff, 0x00007fff,
    0x0000ffff, 0x0001ffff, 0x0003ffff, 0x0007ffff, 0x000fffff, 0x001fffff, 0x003fffff, 0x007fffff,
    0x00ffffff, 0x01ffffff, 0x03ffffff, 0x07ffffff, 0x0fffffff, 0x1fffffff, 0x3fffffff, 0x7fffffff,
};

const char SPLIT_FAILURE[] = "sdbm: cannot insert after SPLTMAX attempts.\n";
static_assert(sizeof SPLIT_FAILURE - 1 == 44);

int page_count(const char* page) {
    int16_t n;
    std::memcpy(&n, page, sizeof n);
    return n;
}

bool bad_key(const PageDatum& key) { return key.bytes == nullptr || key.length < 0; }

// Reads `size` bytes at `offset`; what the file does not hold reads as zero
// bytes.  Gives the bytes read, or -1 when a read fails.
ssize_t read_block(int fd, char* buf, size_t size, off_t offset) {
    size_t got = 0;
    while (got < size) {
        const ssize_t r = pread(fd, buf + got, size - got, offset + static_cast<off_t>(got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    std::memset(buf + got, 0, size - got);
    return static_cast<ssize_t>(got);
}

bool write_block(int fd, const char* buf, size_t size, off_t offset) {
    size_t done = 0;
    while (done < size) {
        const ssize_t w = pwrite(fd, buf + done, size - done, offset + static_cast<off_t>(done));
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

bool write_page(PageDb* db, const char* page, int64_t number) {
    return write_block(db->page_fd, page, PAGE_SIZE, static_cast<off_t>(number) * PAGE_SIZE);
}

// Reads page `number` into page_buf; a page that fails the check is refused.
bool read_page(PageDb* db, int64_t number, ssize_t* got = nullptr) {
    const ssize_t r = read_block(db->page_fd, db->page_buf, PAGE_SIZE, static_cast<off_t>(number) * PAGE_SIZE);
    if (got) *got = r;
    if (r < 0) {
        db->cached_page = -1;
        return false;
    }
    if (!sdbm__chkpage(db->page_buf)) {
        // No system call failed: say so, rather than leave an older errno
        // to explain the failure.
        errno = EIO;
        std::memset(db->page_buf, 0, PAGE_SIZE);
        db->cached_page = -1;
        return false;
    }
    db->cached_page = number;
    return true;
}

// Brings the bitmap block of `bit` into block_buf.
bool load_block(PageDb* db, int64_t bit) {
    const int64_t block = bit / DIR_BLOCK_BITS;
    if (block == db->cached_block) return true;
    if (read_block(db->dir_fd, db->block_buf, DIR_BLOCK, static_cast<off_t>(block) * DIR_BLOCK) < 0) {
        db->cached_block = -1;
        return false;
    }
    db->cached_block = block;
    return true;
}

// The bitmap bit `bit` in *value; false when its block cannot be read.
bool getdbit(PageDb* db, int64_t bit, bool* value) {
    if (!load_block(db, bit)) return false;
    const auto byte = static_cast<unsigned char>(db->block_buf[(bit / 8) % DIR_BLOCK]);
    *value = (byte & (1u << (bit % 8))) != 0;
    return true;
}

bool setdbit(PageDb* db, int64_t bit) {
    if (!load_block(db, bit)) return false;
    const int64_t block = bit / DIR_BLOCK_BITS;
    db->block_buf[(bit / 8) % DIR_BLOCK] =
        static_cast<char>(static_cast<unsigned char>(db->block_buf[(bit / 8) % DIR_BLOCK]) | (1u << (bit % 8)));
    const int64_t end = (block + 1) * DIR_BLOCK_BITS;
    if (end > db->bitmap_bits) db->bitmap_bits = end;
    return write_block(db->dir_fd, db->block_buf, DIR_BLOCK, static_cast<off_t>(block) * DIR_BLOCK);
}

// The lookup walk: finds the leaf of the hash in the split tree and brings
// its page into page_buf.  A walk deeper than the masks reach is refused.
bool getpage(PageDb* db, uint64_t hash) {
    int64_t bit = 0;
    int depth = 0;
    while (bit < db->bitmap_bits) {
        bool split = false;
        if (!getdbit(db, bit, &split)) return false;
        if (!split) break;
        if (depth == MAX_DEPTH) {
            errno = EINVAL;
            return false;
        }
        bit = ((hash >> depth) & 1) ? 2 * bit + 2 : 2 * bit + 1;
        ++depth;
    }
    db->cur_bit = bit;
    db->hash_mask = masks[depth];
    const auto page = static_cast<int64_t>(hash & static_cast<uint64_t>(db->hash_mask));
    if (page != db->cached_page && !read_page(db, page)) return false;
    return true;
}

// Splits the key's page until a pair of `need` bytes fits into it.
bool makroom(PageDb* db, uint64_t hash, int need) {
    char second[PAGE_SIZE];
    for (int attempt = 0; attempt < SPLTMAX; ++attempt) {
        if (db->hash_mask >= masks[MAX_DEPTH]) {
            errno = EINVAL;
            return false;
        }
        const int64_t sbit = db->hash_mask + 1;
        sdbm__splpage(db->page_buf, second, sbit);
        const auto newp = static_cast<int64_t>((hash & static_cast<uint64_t>(db->hash_mask)) | static_cast<uint64_t>(sbit));
        const bool key_in_new = (hash & static_cast<uint64_t>(sbit)) != 0;
        if (key_in_new) {
            // The old half goes to disk now, the new half once the pair is in.
            if (!write_page(db, db->page_buf, db->cached_page)) return false;
            db->cached_page = newp;
            std::memcpy(db->page_buf, second, PAGE_SIZE);
        } else if (!write_page(db, second, newp)) {
            return false;
        }
        if (!setdbit(db, db->cur_bit)) return false;
        if (sdbm__fitpair(db->page_buf, need)) return true;
        db->cur_bit = key_in_new ? 2 * db->cur_bit + 2 : 2 * db->cur_bit + 1;
        db->hash_mask |= sbit;
        if (!write_page(db, db->page_buf, db->cached_page)) return false;
    }
    // The splits made stay on disk: every pair is still reachable.
    const ssize_t ignored = write(2, SPLIT_FAILURE, sizeof SPLIT_FAILURE - 1);
    (void)ignored;
    return false;
}

// After a failed replace: puts the old pair back on its page as the bitmap
// now places it, unless the key is there already.
void restore_pair(PageDb* db, uint64_t hash, PageDatum key, PageDatum old_value) {
    const int saved_errno = errno;
    db->cached_page = -1;
    if (getpage(db, hash) && !sdbm__exipair(db->page_buf, key) &&
        sdbm__fitpair(db->page_buf, key.length + old_value.length)) {
        sdbm__putpair(db->page_buf, key, old_value);
        if (!write_page(db, db->page_buf, db->cached_page)) db->cached_page = -1;
    }
    errno = saved_errno;
}

// The first page from `page` on that the file holds any data for, or -1
// when it holds none.  Holes read as empty pages, so a walk that skips them
// returns the same keys; a deep split tree can leave holes of many pages.
int64_t next_data_page(int fd, int64_t page) {
    const int saved_errno = errno;
    const off_t at = lseek(fd, static_cast<off_t>(page) * PAGE_SIZE, SEEK_DATA);
    if (at >= 0) return at / PAGE_SIZE;
    const bool past_the_data = errno == ENXIO;
    errno = saved_errno;
    return past_the_data ? -1 : page;  // without SEEK_DATA: read on page by page
}

// One step of the key walk: the next key of walk_page, else the first key
// of the following pages.  A walk whose page was replaced in page_buf by
// another operation reads its own page back first.
PageDatum getnext(PageDb* db) {
    if (db->cached_page != db->walk_page && !read_page(db, db->walk_page)) {
        db->flags |= PAGEDB_IOERROR;
        return nullitem;
    }
    for (;;) {
        ++db->walk_index;
        const PageDatum key = sdbm__getnkey(db->page_buf, db->walk_index);
        if (key.bytes != nullptr) return key;
        db->walk_index = 0;
        const int64_t next = next_data_page(db->page_fd, db->walk_page + 1);
        if (next < 0) {
            db->walk_page += 1;
            db->flags |= PAGEDB_IOERROR;
            return nullitem;
        }
        db->walk_page = next;
        ssize_t got = 0;
        if (!read_page(db, db->walk_page, &got) || got == 0) {
            db->flags |= PAGEDB_IOERROR;
            return nullitem;
        }
    }
}

}  // namespace

extern "C" {

PageDb* sdbm_open(const char* base, int flags, int mode) {
    if (base == nullptr || *base == '\0') {
        errno = EINVAL;
        return nullptr;
    }
    const size_t len = std::strlen(base);
    // Both names in one buffer: base.dir\0base.pag\0
    char* names = static_cast<char*>(std::malloc(2 * (len + 5)));
    if (names == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    char* dirname = names;
    char* pagname = names + len + 5;
    std::memcpy(dirname, base, len);
    std::memcpy(dirname + len, ".dir", 5);
    std::memcpy(pagname, base, len);
    std::memcpy(pagname + len, ".pag", 5);
    PageDb* db = sdbm_prep(dirname, pagname, flags, mode);
    const int saved_errno = errno;
    std::free(names);
    errno = saved_errno;
    return db;
}

PageDb* sdbm_prep(const char* dirname, const char* pagname, int flags, int mode) {
    auto* db = static_cast<PageDb*>(std::calloc(1, sizeof(PageDb)));
    if (db == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    if (flags & O_WRONLY)
        flags = (flags & ~O_WRONLY) | O_RDWR;
    else if ((flags & O_ACCMODE) == O_RDONLY)
        db->flags = PAGEDB_READONLY;
    db->page_fd = open(pagname, flags, mode);
    if (db->page_fd < 0) {
        std::free(db);
        return nullptr;
    }
    struct stat st;
    db->dir_fd = open(dirname, flags, mode);
    if (db->dir_fd < 0 || fstat(db->dir_fd, &st) < 0) {
        const int saved_errno = errno;
        if (db->dir_fd >= 0) close(db->dir_fd);
        close(db->page_fd);
        std::free(db);
        errno = saved_errno;
        return nullptr;
    }
    db->cached_block = st.st_size == 0 ? 0 : -1;
    db->cached_page = -1;
    db->bitmap_bits = static_cast<int64_t>(st.st_size) * 8;
    return db;
}

void sdbm_close(PageDb* db) {
    if (db == nullptr) {
        errno = EINVAL;
        return;
    }
    close(db->dir_fd);
    close(db->page_fd);
    std::free(db);
}

PageDatum sdbm_fetch(PageDb* db, PageDatum key) {
    if (db == nullptr || bad_key(key)) {
        errno = EINVAL;
        return nullitem;
    }
    if (!getpage(db, sdbm_hash(key.bytes, key.length))) {
        db->flags |= PAGEDB_IOERROR;
        return nullitem;
    }
    return sdbm__getpair(db->page_buf, key);
}

int sdbm_exists(PageDb* db, PageDatum key) {
    if (db == nullptr || bad_key(key)) {
        errno = EINVAL;
        return -1;
    }
    if (!getpage(db, sdbm_hash(key.bytes, key.length))) {
        db->flags |= PAGEDB_IOERROR;
        return -1;
    }
    return sdbm__exipair(db->page_buf, key);
}

int sdbm_store(PageDb* db, PageDatum key, PageDatum value, int flags) {
    if (db == nullptr || bad_key(key) || value.length < 0 || (value.bytes == nullptr && value.length > 0)) {
        errno = EINVAL;
        return -1;
    }
    if (db->flags & PAGEDB_READONLY) {
        errno = EPERM;
        return -1;
    }
    const uint32_t need = static_cast<uint32_t>(key.length) + static_cast<uint32_t>(value.length);
    if (need > PAIR_MAX) {
        errno = EINVAL;
        return -1;
    }
    const uint64_t hash = sdbm_hash(key.bytes, key.length);
    if (!getpage(db, hash)) {
        db->flags |= PAGEDB_IOERROR;
        return -1;
    }
    // A replace keeps a copy of the old value, to put back if no room can be
    // made for the new one.
    char old_bytes[PAIR_MAX];
    PageDatum old_value = nullitem;
    if (flags == DBM_REPLACE) {
        const PageDatum found = sdbm__getpair(db->page_buf, key);
        if (found.bytes != nullptr) {
            std::memcpy(old_bytes, found.bytes, found.length);
            old_value = {old_bytes, found.length};
        }
        sdbm__delpair(db->page_buf, key);
    } else if (sdbm__duppair(db->page_buf, key)) {
        return 1;
    }
    if (!sdbm__fitpair(db->page_buf, static_cast<int>(need)) && !makroom(db, hash, static_cast<int>(need))) {
        if (old_value.bytes != nullptr) restore_pair(db, hash, key, old_value);
        else db->cached_page = -1;
        db->flags |= PAGEDB_IOERROR;
        return -1;
    }
    sdbm__putpair(db->page_buf, key, value);
    if (!write_page(db, db->page_buf, db->cached_page)) {
        db->cached_page = -1;
        db->flags |= PAGEDB_IOERROR;
        return -1;
    }
    return 0;
}

int sdbm_delete(PageDb* db, PageDatum key) {
    if (db == nullptr || bad_key(key)) {
        errno = EINVAL;
        return -1;
    }
    if (db->flags & PAGEDB_READONLY) {
        errno = EPERM;
        return -1;
    }
    if (!getpage(db, sdbm_hash(key.bytes, key.length))) {
        db->flags |= PAGEDB_IOERROR;
        return -1;
    }
    const int index = seepair(db->page_buf, page_count(db->page_buf), key.bytes, key.length);
    if (!sdbm__delpair(db->page_buf, key)) return -1;
    // The later pairs of the walk's page move down one place: keep the walk
    // on the pair it would have returned next.
    if (db->cached_page == db->walk_page && (index + 1) / 2 <= db->walk_index) --db->walk_index;
    if (!write_page(db, db->page_buf, db->cached_page)) {
        db->cached_page = -1;
        db->flags |= PAGEDB_IOERROR;
        return -1;
    }
    return 0;
}

PageDatum sdbm_firstkey(PageDb* db) {
    if (db == nullptr) {
        errno = EINVAL;
        return nullitem;
    }
    db->walk_page = 0;
    db->walk_index = 0;
    if (!read_page(db, 0)) {
        db->flags |= PAGEDB_IOERROR;
        return nullitem;
    }
    return getnext(db);
}

PageDatum sdbm_nextkey(PageDb* db) {
    if (db == nullptr) {
        errno = EINVAL;
        return nullitem;
    }
    return getnext(db);
}

}  // extern "C"
