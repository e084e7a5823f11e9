// The page-hash database library on its own: the key hash, the page
// operations and the database operations, down to the bytes on disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "sdbm/sdbm.h"

namespace {

// Exercises the library from single pages up to whole databases. The page tests build 1024-byte
// pages in memory and read their 16-bit entries through entry(); the Db tests work on one handle
// in a fresh temporary directory, and several reopen it or read the files so that results must
// have reached the disk. A PageDatum made by datum() points into its string, so one made from a
// temporary is good for the enclosing call only. text() copies bytes out and gives "<null>" for a
// missing item, which keeps it apart from an empty one.
PageDatum datum(const std::string& s) { return {const_cast<char*>(s.data()), static_cast<int32_t>(s.size())}; }
std::string text(PageDatum d) { return d.bytes ? std::string(d.bytes, d.length) : std::string("<null>"); }

// Entry 0 counts the entries that follow; each pair then has a key offset and a value offset. The
// copy through memcpy avoids reading a char buffer as int16_t, which could break alignment and
// aliasing rules.
int16_t entry(const char* page, int i) {
    int16_t v;
    std::memcpy(&v, page + 2 * i, 2);
    return v;
}
void set_entries(char* page, const std::vector<int>& entries) {
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto v = static_cast<int16_t>(entries[i]);
        std::memcpy(page + 2 * i, &v, 2);
    }
}

// Gives -1 when the file cannot be examined, so a missing file differs from an empty one.
off_t file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
    std::string out;
    const int fd = open(path.c_str(), O_RDONLY);
    char buf[4096];
    ssize_t r;
    while (fd >= 0 && (r = read(fd, buf, sizeof buf)) > 0) out.append(buf, r);
    if (fd >= 0) close(fd);
    return out;
}

// Replaces the whole content. An ASSERT that fails here returns from this helper only, and the
// calling test goes on.
void write_file(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// Owns the temporary directory and at most one open handle. SetUp leaves the database closed,
// because the tests differ in the flags they open it with and some prepare the files first.
class Db : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so the template must be a writable
        // array.
        char tmpl[] = "/tmp/sdbm_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        base_ = dir_ + "/db";
    }
    // The handle is closed before its files are removed, and both files must go before rmdir,
    // which only removes an empty directory.
    void TearDown() override {
        if (db_) sdbm_close(db_);
        unlink((base_ + ".dir").c_str());
        unlink((base_ + ".pag").c_str());
        rmdir(dir_.c_str());
    }
    // Closes the current handle first, so a second call makes the test see what the files hold.
    // After a failed open db_ is null, and TearDown then has nothing to close.
    PageDb* open_db(int flags = O_RDWR | O_CREAT) {
        if (db_) sdbm_close(db_);
        db_ = sdbm_open(base_.c_str(), flags, 0644);
        return db_;
    }
    int store(const std::string& k, const std::string& v, int flags = DBM_REPLACE) {
        return sdbm_store(db_, datum(k), datum(v), flags);
    }
    std::string fetch(const std::string& k) { return text(sdbm_fetch(db_, datum(k))); }
    // Collects the keys first and fetches the values once the walk is over. A key met twice would
    // collapse into one map entry, so the size counts distinct keys. Reaching the end leaves
    // PAGEDB_IOERROR set in the handle, which matters to a test that looks at the flags
    // afterwards.
    std::map<std::string, std::string> walk() {
        std::map<std::string, std::string> all;
        for (PageDatum k = sdbm_firstkey(db_); k.bytes; k = sdbm_nextkey(db_)) all[text(k)] = "";
        for (auto& [k, v] : all) v = fetch(k);
        return all;
    }
    std::string dir_, base_;
    PageDb* db_ = nullptr;
};

// Keys whose hashes agree in their low `bits` bits, found by search.
std::vector<std::string> colliding_keys(size_t count, int bits) {
    std::unordered_map<uint64_t, std::vector<std::string>> by_bits;
    // The 64-bit one keeps the shift valid for up to 63 bits; for 4 bits the mask is 15.
    const uint64_t mask = (uint64_t{1} << bits) - 1;
    // The search needs no upper bound: with only 2^bits groups, some group must reach the wanted
    // count. For 4 keys and 21 bits that takes at most 3 * 2^21 + 1 candidates.
    for (int i = 0;; ++i) {
        std::string k = "key" + std::to_string(i);
        auto& group = by_bits[sdbm_hash(k.data(), k.size()) & mask];
        group.push_back(k);
        if (group.size() == count) return group;
    }
}

// Captures what is written to descriptor 2 while it lives.
class StderrCapture {
public:
    // The flush comes first so that earlier output does not land in the capture file. The original
    // descriptor is kept in saved_ for finish() to put back.
    StderrCapture() {
        fflush(stderr);
        char tmpl[] = "/tmp/sdbm_err.XXXXXX";
        fd_ = mkstemp(tmpl);
        path_ = tmpl;
        saved_ = dup(2);
        dup2(fd_, 2);
    }
    // Must be called once for each capture: this is what restores descriptor 2 and removes the
    // file. The text is read through a new descriptor, which starts at the beginning, whereas fd_
    // stands at the end of what was written.
    std::string finish() {
        dup2(saved_, 2);
        close(saved_);
        close(fd_);
        std::string out = read_file(path_);
        unlink(path_.c_str());
        return out;
    }

private:
    int fd_, saved_;
    std::string path_;
};

// Values from python3: n = (signed byte) + 65599 * n mod 2**64.
TEST(SdbmHash, SignedByteValues) {
    // Bytes count as signed: for "a\xe9" the sum is 97 * 65599 - 23 = 6363080, and a lone \xff is
    // -1, which wraps to 2^64 - 1. The strings with a zero byte carry an explicit length, since
    // the hash goes by length and not by a terminator.
    const struct {
        std::string key;
        uint64_t hash;
    } cases[] = {
        {"", 0},
        {"a", 97},
        {"abc", 417419622498ULL},
        {"\xff", 18446744073709551615ULL},
        {"a\xe9", 6363080},
        {std::string("a\0", 2), 6363103},
        {"\x80\x7f", 18446744073701155071ULL},
        {"hello world", 3262740067968255172ULL},
    };
    for (const auto& c : cases) EXPECT_EQ(sdbm_hash(c.key.data(), c.key.size()), c.hash) << c.key;
    // A negative length hashes no bytes, as for the empty key.
    EXPECT_EQ(sdbm_hash("abc", -1), 0u);
}

// Data grows down from the end of the page while entries grow up from its start. Key "ab" begins
// at 1024 - 2 = 1022 and its value at 1022 - 3 = 1019; "k" follows at 1018, and its empty value
// shares that offset.
TEST(SdbmPage, TwoPairExampleLayout) {
    char page[PAGE_SIZE] = {};
    sdbm__putpair(page, datum("ab"), datum("xyz"));
    sdbm__putpair(page, datum("k"), datum(""));
    EXPECT_EQ(entry(page, 0), 4);
    EXPECT_EQ(entry(page, 1), 1022);
    EXPECT_EQ(entry(page, 2), 1019);
    EXPECT_EQ(entry(page, 3), 1018);
    EXPECT_EQ(entry(page, 4), 1018);
    EXPECT_EQ(std::string(page + 1022, 2), "ab");
    EXPECT_EQ(std::string(page + 1019, 3), "xyz");
    EXPECT_EQ(page[1018], 'k');
    // 1008 bytes free: a pair of 1004 fits, one of 1005 does not.
    EXPECT_EQ(sdbm__fitpair(page, 1004), 1);
    // The lowest data offset is 1018 and five entries take 10 bytes, which leaves 1008; a new pair
    // also needs 4 bytes for its own two entries.
    EXPECT_EQ(sdbm__fitpair(page, 1005), 0);
    EXPECT_EQ(text(sdbm__getpair(page, datum("ab"))), "xyz");
    EXPECT_EQ(text(sdbm__getpair(page, datum("k"))), "");
    EXPECT_EQ(text(sdbm__getpair(page, datum("a"))), "<null>");
    EXPECT_EQ(text(sdbm__getnkey(page, 2)), "k");
    EXPECT_EQ(text(sdbm__getnkey(page, 3)), "<null>");
    // The result is the index of the key's entry, not the number of the pair: the second pair has
    // its key in entry 3.
    EXPECT_EQ(seepair(page, 4, "k", 1), 3);
}

TEST(SdbmPage, FitLimitsOfAnEmptyPage) {
    char page[PAGE_SIZE] = {};
    // An empty page has 1024 bytes less 2 for the count and 4 for the new entries, so 1018 remain
    // for key and value.
    EXPECT_EQ(sdbm__fitpair(page, 1018), 1);
    EXPECT_EQ(sdbm__fitpair(page, 1019), 0);
    sdbm__putpair(page, datum(std::string(8, 'k')), datum(std::string(1000, 'v')));
    EXPECT_EQ(entry(page, 2), 1024 - 1008);
    EXPECT_EQ(sdbm__chkpage(page), 1);
}

TEST(SdbmPage, KeysCompareByLengthAndBytes) {
    char page[PAGE_SIZE] = {};
    sdbm__putpair(page, datum("a"), datum("1"));
    // Differs from "a" only by a trailing zero byte, so a comparison that stopped at a terminator
    // would mix the two up.
    sdbm__putpair(page, datum(std::string("a\0", 2)), datum("2"));
    sdbm__putpair(page, datum(""), datum("3"));
    EXPECT_EQ(text(sdbm__getpair(page, datum("a"))), "1");
    EXPECT_EQ(text(sdbm__getpair(page, datum(std::string("a\0", 2)))), "2");
    EXPECT_EQ(text(sdbm__getpair(page, datum(""))), "3");
    EXPECT_EQ(sdbm__exipair(page, datum("b")), 0);
    EXPECT_EQ(sdbm__duppair(page, datum("")), 1);
}

TEST(SdbmPage, DeleteMovesLaterPairsAndKeepsOrder) {
    char page[PAGE_SIZE] = {};
    sdbm__putpair(page, datum("one"), datum("1111"));
    sdbm__putpair(page, datum("two"), datum("22"));
    sdbm__putpair(page, datum("three"), datum("3"));
    // Removing "one" frees 3 + 4 = 7 bytes at the top of the page, so the data of "two" goes from
    // 1014 to 1021 and that of "three" from 1007 to 1014. The pair numbers drop by one as well,
    // which a walk that deletes has to allow for.
    ASSERT_EQ(sdbm__delpair(page, datum("one")), 1);
    EXPECT_EQ(entry(page, 0), 4);
    // The others moved up by the first pair's 7 bytes.
    EXPECT_EQ(entry(page, 1), 1021);
    EXPECT_EQ(entry(page, 2), 1019);
    EXPECT_EQ(entry(page, 3), 1014);
    EXPECT_EQ(entry(page, 4), 1013);
    EXPECT_EQ(text(sdbm__getnkey(page, 1)), "two");
    EXPECT_EQ(text(sdbm__getnkey(page, 2)), "three");
    EXPECT_EQ(text(sdbm__getpair(page, datum("three"))), "3");
    EXPECT_EQ(sdbm__delpair(page, datum("one")), 0);
    // The last pair goes first and then the only one left, which brings the count back to 0.
    ASSERT_EQ(sdbm__delpair(page, datum("three")), 1);
    ASSERT_EQ(sdbm__delpair(page, datum("two")), 1);
    EXPECT_EQ(entry(page, 0), 0);
    EXPECT_EQ(text(sdbm__getnkey(page, 1)), "<null>");
}

TEST(SdbmPage, SplitByHashBit) {
    // The second page starts without defined content, so the split has to set it up completely.
    char page[PAGE_SIZE] = {}, second[PAGE_SIZE];
    const std::vector<std::string> keys = {"a", "b", "c", "d", "e", "f"};  // hashes 97 ... 102
    for (const auto& k : keys) sdbm__putpair(page, datum(k), datum(k + k));
    // The last argument is the hash bit that decides: keys with it set move to the second page. A
    // one-byte key hashes to its byte, so "a" (97), "c" and "e" move while "b", "d" and "f" stay,
    // each group in its old order.
    sdbm__splpage(page, second, 1);
    EXPECT_EQ(text(sdbm__getnkey(page, 1)), "b");
    EXPECT_EQ(text(sdbm__getnkey(page, 2)), "d");
    EXPECT_EQ(text(sdbm__getnkey(page, 3)), "f");
    EXPECT_EQ(text(sdbm__getnkey(second, 1)), "a");
    EXPECT_EQ(text(sdbm__getnkey(second, 3)), "e");
    EXPECT_EQ(text(sdbm__getpair(second, datum("c"))), "cc");
}

// A table of pages: the rise of the offsets from above and, as well, their
// floor at the end of the entry array and an even count.
TEST(SdbmPage, CheckTable) {
    // Each row lists the count and then key and value offsets in turn; the rest of the page stays
    // zero. Counts of 512 and 514 fail because their entry arrays would end at bytes 1026 and
    // 1030, beyond the page. With a count of 2 the array ends at byte 6, so 6 is the lowest offset
    // accepted.
    const struct {
        std::vector<int> entries;
        int ok;
    } cases[] = {
        {{}, 1},
        {{2, 1022, 1019}, 1},
        {{4, 1022, 1019, 1018, 1018}, 1},
        {{514}, 0},
        {{-2}, 0},
        {{512}, 0},
        {{2, 1025, 1019}, 0},        // key above the page
        {{2, 1000, 1010}, 0},        // value above its key
        {{4, 1000, 990, 995, 980}, 0},  // offsets rise
        {{2, 1022, 4}, 0},           // value inside the entry array
        {{2, 1022, -100}, 0},        // below the page
        {{2, -4, -8}, 0},
        {{3, 1022, 1019, 1018}, 0},  // odd count
        {{2, 1022, 6}, 1},           // just past the entry array
        {{2, 1022, 5}, 0},
    };
    for (const auto& c : cases) {
        char page[PAGE_SIZE] = {};
        set_entries(page, c.entries);
        EXPECT_EQ(sdbm__chkpage(page), c.ok) << ::testing::PrintToString(c.entries);
    }
}

TEST_F(Db, OpenNeedsANameAndCreatesBothFilesEmpty) {
    // Cleared so that a value left by an earlier call cannot satisfy the check below.
    errno = 0;
    EXPECT_EQ(sdbm_open("", O_RDWR | O_CREAT, 0644), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(sdbm_open(nullptr, O_RDWR | O_CREAT, 0644), nullptr);
    // Without O_CREAT the missing files are an error, and they are still missing for the open that
    // follows.
    EXPECT_EQ(open_db(O_RDWR), nullptr);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_NE(open_db(), nullptr);
    // Opening writes nothing: page 0 reaches the file with the first store, and the bitmap with
    // the first split.
    EXPECT_EQ(file_size(base_ + ".dir"), 0);
    EXPECT_EQ(file_size(base_ + ".pag"), 0);
}

TEST_F(Db, NullHandleAndBadKeysAreRefused) {
    ASSERT_NE(open_db(), nullptr);
    const PageDatum null_key{nullptr, 0};
    // The pointer is valid here, so only the length can cause the refusal.
    const PageDatum negative{const_cast<char*>("x"), -1};
    for (PageDatum k : {null_key, negative}) {
        errno = 0;
        EXPECT_EQ(sdbm_fetch(db_, k).bytes, nullptr);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(sdbm_exists(db_, k), -1);
        EXPECT_EQ(sdbm_store(db_, k, datum("v"), DBM_REPLACE), -1);
        EXPECT_EQ(sdbm_delete(db_, k), -1);
    }
    // A negative value length is refused too, also when the total is small.
    errno = 0;
    // Key and value lengths add up to 10 - 1 = 9, so a check of the total alone would let this
    // pair through.
    EXPECT_EQ(sdbm_store(db_, datum("0123456789"), negative, DBM_REPLACE), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(sdbm_fetch(nullptr, datum("a")).bytes, nullptr);
    EXPECT_EQ(sdbm_firstkey(nullptr).bytes, nullptr);
    EXPECT_EQ(sdbm_nextkey(nullptr).bytes, nullptr);
    errno = 0;
    sdbm_close(nullptr);
    EXPECT_EQ(errno, EINVAL);
    // Refused arguments are the caller's error and leave the handle's error bit clear.
    EXPECT_EQ(db_->flags & PAGEDB_IOERROR, 0);
}

TEST_F(Db, StoreFetchReplaceInsertDelete) {
    ASSERT_NE(open_db(), nullptr);
    EXPECT_EQ(store("k", "v1"), 0);
    // With DBM_INSERT an existing key gives 1, distinct from the -1 of an error, and the old value
    // stays.
    EXPECT_EQ(store("k", "v2", DBM_INSERT), 1);
    EXPECT_EQ(fetch("k"), "v1");
    EXPECT_EQ(store("k", "v3"), 0);
    EXPECT_EQ(fetch("k"), "v3");
    // An empty key is a valid key: std::string gives a non-null pointer even for no bytes, unlike
    // the null key that is refused.
    EXPECT_EQ(store("", ""), 0);
    EXPECT_EQ(fetch(""), "");
    EXPECT_EQ(sdbm_exists(db_, datum("")), 1);
    EXPECT_EQ(sdbm_exists(db_, datum("x")), 0);
    EXPECT_EQ(sdbm_delete(db_, datum("x")), -1);
    EXPECT_EQ(sdbm_delete(db_, datum("k")), 0);
    EXPECT_EQ(fetch("k"), "<null>");
    EXPECT_EQ(db_->flags & PAGEDB_IOERROR, 0);
}

// The limit for a stored pair is tighter than the room on an empty page: 8 + 1000 = 1008 bytes are
// accepted and 1 + 1008 = 1009 are refused, though 1018 would fit.
TEST_F(Db, PairSizeLimit) {
    ASSERT_NE(open_db(), nullptr);
    EXPECT_EQ(store(std::string(8, 'k'), std::string(1000, 'v')), 0);
    errno = 0;
    EXPECT_EQ(store("k", std::string(1008, 'v')), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(fetch("k"), "<null>");
    EXPECT_EQ(db_->flags & PAGEDB_IOERROR, 0);
}

TEST_F(Db, ReadOnlyAndWriteOnly) {
    ASSERT_NE(open_db(), nullptr);
    ASSERT_EQ(store("a", "1"), 0);
    ASSERT_NE(open_db(O_RDONLY), nullptr);
    // Compared before the walk below, which would add the error bit.
    EXPECT_EQ(db_->flags, PAGEDB_READONLY);
    EXPECT_EQ(fetch("a"), "1");
    EXPECT_EQ(sdbm_exists(db_, datum("a")), 1);
    EXPECT_EQ(walk().size(), 1u);
    errno = 0;
    EXPECT_EQ(store("b", "2"), -1);
    EXPECT_EQ(errno, EPERM);
    errno = 0;
    EXPECT_EQ(sdbm_delete(db_, datum("a")), -1);
    EXPECT_EQ(errno, EPERM);
    ASSERT_NE(open_db(O_WRONLY), nullptr);
    EXPECT_EQ(db_->flags, 0);
    EXPECT_EQ(store("b", "2"), 0);
    // A handle opened with O_WRONLY can still read, so the page file has to be open for both.
    EXPECT_EQ(fetch("a"), "1");
}

TEST_F(Db, WalkEndSetsTheErrorBit) {
    ASSERT_NE(open_db(), nullptr);
    EXPECT_EQ(sdbm_firstkey(db_).bytes, nullptr);
    EXPECT_EQ(db_->flags & PAGEDB_IOERROR, PAGEDB_IOERROR);
    // Cleared by hand so that the last check depends on the second walk alone.
    db_->flags &= ~PAGEDB_IOERROR;
    store("x", "1");
    store("y", "2");
    EXPECT_EQ(walk().size(), 2u);
    EXPECT_EQ(db_->flags & PAGEDB_IOERROR, PAGEDB_IOERROR);
}

TEST_F(Db, FirstSplitWritesPageOneAndTheBitmap) {
    ASSERT_NE(open_db(), nullptr);
    int i = 0;
    // Fill page 0 (each pair takes 10 + 90 + 4 bytes): nine pairs fit.
    for (; i < 9; ++i) ASSERT_EQ(store("key" + std::to_string(100000 + i), std::string(90, 'v')), 0);
    EXPECT_EQ(file_size(base_ + ".pag"), 1024);
    EXPECT_EQ(file_size(base_ + ".dir"), 0);
    // Each pair takes 9 + 90 + 4 = 103 bytes, so nine pairs and the count fill 929 of 1024 and the
    // 95 left are too few for a tenth. The store splits page 0 on the lowest hash bit: page 1
    // doubles the file, and bit 0 of the bitmap records the split.
    ASSERT_EQ(store("key" + std::to_string(100000 + i), std::string(90, 'v')), 0);
    EXPECT_EQ(file_size(base_ + ".pag"), 2048);
    const std::string dir = read_file(base_ + ".dir");
    ASSERT_EQ(dir.size(), 4096u);
    EXPECT_EQ(dir[0], 1);
    EXPECT_EQ(dir.find_first_not_of('\0', 1), std::string::npos);
    // Reopening makes the walk rely on the files, with the new bitmap leading to both pages.
    ASSERT_NE(open_db(), nullptr);
    EXPECT_EQ(walk().size(), 10u);
}

// Big pairs whose keys agree in their low 21 hash bits: twice ten splits
// never part them, and three of them do not fit one page.
TEST_F(Db, SplitLimitKeepsEarlierKeysAndAReplacedValue) {
    ASSERT_NE(open_db(), nullptr);
    // Two stores fail in this test, each after ten splits that use further hash bits; with 21
    // equal bits the keys are still together after all twenty.
    const auto keys = colliding_keys(4, 21);
    const std::string big(400, 'b');
    ASSERT_EQ(store(keys[0], big), 0);
    ASSERT_EQ(store(keys[1], "small"), 0);
    // Two values of 400 bytes and the small one fit on a page together, so nothing has been split
    // up to here.
    ASSERT_EQ(store(keys[2], big), 0);
    StderrCapture err;
    const int result = store(keys[3], big);
    EXPECT_EQ(err.finish(), "sdbm: cannot insert after SPLTMAX attempts.\n");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(db_->flags & PAGEDB_IOERROR, PAGEDB_IOERROR);
    // Replacing the small value with a big one fails the same way and
    // keeps the small value.
    StderrCapture err2;
    EXPECT_EQ(store(keys[1], big), -1);
    // The same message again: with its newline it has 44 characters.
    EXPECT_EQ(err2.finish().size(), 44u);
    EXPECT_EQ(fetch(keys[1]), "small");
    ASSERT_NE(open_db(), nullptr);
    EXPECT_EQ(fetch(keys[0]), big);
    EXPECT_EQ(fetch(keys[1]), "small");
    EXPECT_EQ(fetch(keys[2]), big);
    EXPECT_EQ(fetch(keys[3]), "<null>");
    EXPECT_EQ(walk().size(), 3u);
    // The bitmap file grows in whole blocks of 4096 bytes.
    EXPECT_EQ(file_size(base_ + ".dir") % 4096, 0);
}

TEST_F(Db, KeysDifferingOnlyAboveTheDepthShareAPage) {
    ASSERT_NE(open_db(), nullptr);
    const auto keys = colliding_keys(2, 4);
    ASSERT_EQ(store(keys[0], "1"), 0);
    ASSERT_EQ(store(keys[1], "2"), 0);
    // Both small pairs fit without a split, so the walk returns them in the order in which they
    // were stored.
    EXPECT_EQ(text(sdbm_firstkey(db_)), keys[0]);
    EXPECT_EQ(text(sdbm_nextkey(db_)), keys[1]);
}

TEST_F(Db, DeletingTheCurrentKeyDuringAWalkSkipsNothing) {
    ASSERT_NE(open_db(), nullptr);
    // Value lengths vary from 0 to 39, so the pairs moved by each deletion differ in size.
    for (int i = 0; i < 300; ++i) ASSERT_EQ(store("k" + std::to_string(i), std::string(i % 40, 'v')), 0);
    int seen = 0;
    for (PageDatum k = sdbm_firstkey(db_); k.bytes; k = sdbm_nextkey(db_)) {
        ++seen;
        // Deletion moves the later pairs of the page down one position, so a walk that simply
        // stepped its position would miss the key after each deleted one. The count of 300 catches
        // that.
        ASSERT_EQ(sdbm_delete(db_, k), 0);
    }
    EXPECT_EQ(seen, 300);
    EXPECT_EQ(walk().size(), 0u);
}

TEST_F(Db, LookupsDuringAWalkDoNotDisturbIt) {
    ASSERT_NE(open_db(), nullptr);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(store("k" + std::to_string(i), std::string(30, 'v')), 0);
    std::map<std::string, int> seen;
    for (PageDatum k = sdbm_firstkey(db_); k.bytes; k = sdbm_nextkey(db_)) {
        ++seen[text(k)];
        // As 7 and 300 have no common factor, the 300 lookups reach each key once, mostly away
        // from the walk's current position. This checks that the walk keeps a position of its own.
        EXPECT_EQ(fetch("k" + std::to_string(seen.size() * 7 % 300)), std::string(30, 'v'));
    }
    EXPECT_EQ(seen.size(), 300u);
    for (const auto& [k, n] : seen) EXPECT_EQ(n, 1) << k;
}

// Pages far apart leave a hole between them that reads as empty pages.
TEST_F(Db, WalkCrossesHoles) {
    ASSERT_NE(open_db(), nullptr);
    ASSERT_EQ(store("near", "1"), 0);
    char page[PAGE_SIZE] = {};
    sdbm__putpair(page, datum("far"), datum("2"));
    const int fd = open((base_ + ".pag").c_str(), O_WRONLY);
    // The offset is 64 GiB, which is page 2^26. The file stays sparse, and the pages between read
    // as zeros, which sdbm__chkpage accepts as empty.
    ASSERT_EQ(pwrite(fd, page, PAGE_SIZE, off_t{1} << 36), PAGE_SIZE);
    close(fd);
    std::vector<std::string> keys;
    // Collected here and not through walk(), whose map would sort the keys and hide the order in
    // which they came.
    for (PageDatum k = sdbm_firstkey(db_); k.bytes; k = sdbm_nextkey(db_)) keys.push_back(text(k));
    EXPECT_EQ(keys, (std::vector<std::string>{"near", "far"}));
    EXPECT_EQ(sdbm_nextkey(db_).bytes, nullptr);
}

// Corrupt page files: the operation fails with the error bit, nothing
// reads or writes outside the page.
TEST_F(Db, CorruptPagesAreRefused) {
    // The rows cover an entry array longer than the page, a negative count, a value inside the
    // entry array, a value before the page, a key after it and an odd count.
    const std::vector<std::vector<int>> bad = {
        {514}, {-2}, {2, 1022, 2}, {2, 1022, -30000}, {2, 2000, 1000}, {5, 1022, 1019, 1018, 1018, 1000},
    };
    for (const auto& entries : bad) {
        char page[PAGE_SIZE] = {};
        set_entries(page, entries);
        write_file(base_ + ".pag", std::string(page, PAGE_SIZE));
        // With an empty bitmap every key belongs to page 0, the damaged one.
        write_file(base_ + ".dir", "");
        ASSERT_NE(open_db(), nullptr);
        EXPECT_EQ(fetch("a"), "<null>");
        EXPECT_EQ(db_->flags & PAGEDB_IOERROR, PAGEDB_IOERROR);
        // Cleared so that the check at the end shows the bit being set anew by the later
        // operations.
        db_->flags = 0;
        EXPECT_EQ(sdbm_exists(db_, datum("a")), -1);
        EXPECT_EQ(store("a", "1"), -1);
        EXPECT_EQ(sdbm_delete(db_, datum("a")), -1);
        EXPECT_EQ(sdbm_firstkey(db_).bytes, nullptr);
        EXPECT_EQ(db_->flags & PAGEDB_IOERROR, PAGEDB_IOERROR);
        // The refused store and delete must leave the damaged page exactly as it was.
        EXPECT_EQ(read_file(base_ + ".pag"), std::string(page, PAGE_SIZE));
    }
}

TEST_F(Db, ABitmapOfSetBitsEndsAtItsEnd) {
    // Every one of the 32768 bits says that its page was split, so a lookup finds no clear bit to
    // stop at and has to end where the bitmap ends.
    write_file(base_ + ".dir", std::string(4096, '\xff'));
    write_file(base_ + ".pag", "");
    ASSERT_NE(open_db(), nullptr);
    EXPECT_EQ(store("a", "1"), 0);
    EXPECT_EQ(fetch("a"), "1");
    EXPECT_EQ(walk().size(), 1u);
}

}  // namespace
