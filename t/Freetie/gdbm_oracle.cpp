// gdbm's own C API as the reference for Freetie's files.
//   gdbm_oracle write FILE   writes a fixed set of pairs, prints them
//   gdbm_oracle dump FILE    prints every pair of the database
// Pairs print as "hexkey hexvalue" lines, sorted ("-" for empty bytes).
#include <gdbm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Fills or reads a database through gdbm and reports its pairs on standard output; the exit status
// is 1 when opening, storing or fetching fails and 2 for wrong arguments. Both commands turn each
// pair into a line through hex() and hand the lines to print_sorted(), because gdbm walks its keys
// in hash order. The write command prints what it handed to gdbm, without reading it back, so a
// later dump can be compared with it.
std::string hex(const char* bytes, int length) {
    if (length == 0) return "-";
    std::string out;
    char two[3];
    for (int i = 0; i < length; ++i) {
        // Where char is signed, byte 0x80 without the cast would format as ffffff80 and be cut to
        // "ff".
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(bytes[i]));
        out += two;
    }
    return out;
}

void print_sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    for (const auto& line : lines) std::printf("%s\n", line.c_str());
}

int write_pairs(const char* file) {
    GDBM_FILE db = gdbm_open(file, 0, GDBM_NEWDB, 0644, nullptr);
    if (!db) return 1;
    std::vector<std::string> lines;
    for (int i = 0; i < 300; ++i) {
        std::string key = "k" + std::to_string(i);
        key += static_cast<char>(i % 256);
        std::string value;
        // Lengths run from 0 to 499: pair 0 has an empty value, pair 14 has 518 % 500 = 18 bytes.
        for (int j = 0; j < (i * 37) % 500; ++j) value += static_cast<char>((i + j) % 256);
        datum k{key.data(), static_cast<int>(key.size())};
        datum v{value.data(), static_cast<int>(value.size())};
        if (gdbm_store(db, k, v, GDBM_REPLACE) != 0) return 1;
        lines.push_back(hex(key.data(), key.size()) + " " + hex(value.data(), value.size()));
    }
    gdbm_close(db);
    print_sorted(lines);
    return 0;
}

int dump_pairs(const char* file) {
    GDBM_FILE db = gdbm_open(file, 0, GDBM_READER, 0644, nullptr);
    if (!db) return 1;
    std::vector<std::string> lines;
    for (datum k = gdbm_firstkey(db); k.dptr;) {
        datum v = gdbm_fetch(db, k);
        if (!v.dptr) return 1;
        lines.push_back(hex(k.dptr, k.dsize) + " " + hex(v.dptr, v.dsize));
        std::free(v.dptr);
        // The next key is looked up from the current one, so k can be freed only after this call.
        datum next = gdbm_nextkey(db, k);
        std::free(k.dptr);
        k = next;
    }
    gdbm_close(db);
    print_sorted(lines);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (std::strcmp(argv[1], "write") == 0) return write_pairs(argv[2]);
    if (std::strcmp(argv[1], "dump") == 0) return dump_pairs(argv[2]);
    return 2;
}
