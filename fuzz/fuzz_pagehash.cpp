// The page-hash database library on files of any content: the input is
// split into a split bitmap and a page file, and every operation runs on
// them.  Bad pages must fail the operation, never read or write outside a
// page.
//
// Input: two bytes giving the bitmap's length (at most 8192), the bitmap,
// then the page file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sdbm/sdbm.h"

namespace {

std::string& work_dir_name() {
    static std::string dir;
    return dir;
}

void remove_work_dir() {
    const std::string& dir = work_dir_name();
    unlink((dir + "/db.dir").c_str());
    unlink((dir + "/db.pag").c_str());
    rmdir(dir.c_str());
}

// A directory of its own for the two files, removed at exit.
const std::string& work_dir() {
    std::string& dir = work_dir_name();
    if (dir.empty()) {
        char tmpl[] = "/tmp/fuzz_pagehash.XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        std::atexit(remove_work_dir);
    }
    return dir;
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) std::abort();
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    close(fd);
}

PageDatum datum(const std::string& s) { return {const_cast<char*>(s.data()), static_cast<int32_t>(s.size())}; }

// Walks at most `limit` keys, copying them out.
std::vector<std::string> walk(PageDb* db, size_t limit) {
    std::vector<std::string> keys;
    for (PageDatum k = sdbm_firstkey(db); k.bytes && keys.size() < limit; k = sdbm_nextkey(db))
        keys.emplace_back(k.bytes, k.length);
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t dir_len = std::min<size_t>((data[0] | (data[1] << 8)) % 8193, size - 2);
    const std::string base = work_dir() + "/db";
    write_file(base + ".dir", data + 2, dir_len);
    // Page files stay small: a page number the bitmap makes large would
    // otherwise only grow a sparse file.
    const size_t pag_len = std::min<size_t>(size - 2 - dir_len, 64 * 1024);
    write_file(base + ".pag", data + 2 + dir_len, pag_len);
    PageDb* db = sdbm_open(base.c_str(), O_RDWR, 0600);
    if (!db) return 0;
    const std::vector<std::string> keys = walk(db, 200);
    for (const std::string& k : keys) {
        const PageDatum v = sdbm_fetch(db, datum(k));
        if (v.bytes) {
            const std::string value(v.bytes, v.length);
            sdbm_exists(db, datum(value.substr(0, 16)));
        }
    }
    const std::string payload(reinterpret_cast<const char*>(data), std::min<size_t>(size, 300));
    sdbm_store(db, datum(payload.substr(0, 20)), datum(payload), DBM_REPLACE);
    sdbm_store(db, datum("k"), datum(payload.substr(0, 600)), DBM_INSERT);
    for (size_t i = 0; i < keys.size(); i += 2) sdbm_delete(db, datum(keys[i]));
    walk(db, 400);
    sdbm_close(db);
    return 0;
}
