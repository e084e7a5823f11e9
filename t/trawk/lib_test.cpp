// Support library of trawk: string records, hash tables and text copies.
#include "trawk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// Under the address sanitizer a huge allocation must fail the ordinary way,
// so that the exhaustion test sees safemalloc's own report; the records and
// tables the cases make are kept to the end, as the translator keeps them.
extern "C" const char *__asan_default_options() {
    return "allocator_may_return_null=1:detect_leaks=0";
}

namespace {

// The mask also works for a negative hash, since tbl_max is a power of two less one: "\xff" hashes
// to -305, and -305 & 7 is 7. The result changes for some keys once the table has grown.
int bucket_of(const HASH *tb, const std::string &key) { return hash_key(key.c_str()) & tb->tbl_max; }

// n keys that fall into n different chains of a new table.
std::vector<std::string> keys_in_distinct_chains(int n) {
    // The probe table stores nothing and only supplies tbl_max. A new table has 8 chains, so n may
    // be at most 8; with more the search would never end.
    HASH *probe = hnew();
    std::vector<std::string> keys;
    std::vector<bool> used(probe->tbl_max + 1);
    for (int i = 0; static_cast<int>(keys.size()) < n; i++) {
        std::string k = "k" + std::to_string(i);
        int b = bucket_of(probe, k);
        if (!used[b]) {
            used[b] = true;
            keys.push_back(k);
        }
    }
    return keys;
}

// Counts by following the chains, so the result does not depend on the table's own counters.
int entries(const HASH *tb) {
    int n = 0;
    for (int i = 0; i <= tb->tbl_max; i++)
        for (HENT *e = tb->tbl_array[i]; e; e = e->hent_next)
            n++;
    return n;
}

}  // namespace

TEST(TrawkHash, KeyHashWeighsSignedBytes) {
    // h = (h + v * coeff[i]) * 5 with coefficients 61, 59, ...
    EXPECT_EQ(hash_key(""), 0);
    EXPECT_EQ(hash_key("a"), 97 * 61 * 5);
    EXPECT_EQ(hash_key("ab"), (97 * 61 * 5 + 98 * 59) * 5);
    // Byte 0xff counts as -1, so hashes can be negative.
    EXPECT_EQ(hash_key("\xff"), -61 * 5);
}

TEST(TrawkHash, SplitsWhenMoreThanSixtyPercentOfChainsFill) {
    HASH *tb = hnew();
    // Distinct chains are needed because tbl_fill counts chains in use, not entries; two keys in
    // one chain would raise it only once.
    std::vector<std::string> keys = keys_in_distinct_chains(5);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(hstore(tb, keys[i].c_str(), str_make("v")), 0);
    EXPECT_EQ(tb->tbl_max, 7);   // 4 of 8 chains: 50%
    hstore(tb, keys[4].c_str(), str_make("v"));
    EXPECT_EQ(tb->tbl_max, 15);  // 5 of 8: 62%
    int filled = 0;
    for (int i = 0; i <= tb->tbl_max; i++)
        filled += tb->tbl_array[i] != nullptr;
    // The split spreads keys over 16 chains, so tbl_fill has to match a fresh count of the chains
    // in use.
    EXPECT_EQ(tb->tbl_fill, filled);
    for (const std::string &k : keys) {
        ASSERT_NE(hfetch(tb, k.c_str()), nullptr) << k;
        // The lambda gives the chain that really holds the key, or -1. It must be the one the hash
        // selects under the new mask, otherwise later lookups would search the wrong chain.
        EXPECT_EQ(bucket_of(tb, k), [&] {
            for (int i = 0; i <= tb->tbl_max; i++)
                for (HENT *e = tb->tbl_array[i]; e; e = e->hent_next)
                    if (k == e->hent_key)
                        return i;
            return -1;
        }());
    }
}

TEST(TrawkHash, KeysPiledIntoOneChainNeverSplit) {
    HASH *tb = hnew();
    int stored = 0;
    for (int i = 0; stored < 20; i++) {
        std::string k = "p" + std::to_string(i);
        // All keys go to chain 3, so only 1 of 8 chains is in use however many entries it holds,
        // and the table stays below the threshold.
        if (bucket_of(tb, k) != 3)
            continue;
        hstore(tb, k.c_str(), str_make("v"));
        stored++;
    }
    EXPECT_EQ(tb->tbl_max, 7);
    EXPECT_EQ(tb->tbl_fill, 1);
    EXPECT_EQ(entries(tb), 20);
}

TEST(TrawkHash, StoringAnExistingKeyReplacesItsValue) {
    HASH *tb = hnew();
    EXPECT_EQ(hstore(tb, "x", str_make("1")), 0);
    // The result 1 reports that a value was replaced, 0 that the key was new.
    EXPECT_EQ(hstore(tb, "x", str_make("2")), 1);
    EXPECT_EQ(entries(tb), 1);
    EXPECT_STREQ(str_get(hfetch(tb, "x")), "2");
    EXPECT_EQ(hfetch(tb, "y"), nullptr);
    EXPECT_EQ(hfetch(nullptr, "x"), nullptr);
    EXPECT_EQ(hstore(nullptr, "x", nullptr), 0);
}

TEST(TrawkStr, NullTextsAndEmptyRecords) {
    // The null str_ptr checked below holds only for a record that never had text, as str_new also
    // hands out freed records with their old capacity.
    STRBUF *s = str_new(0);
    EXPECT_EQ(str_len(s), 0);        // never had a buffer
    EXPECT_EQ(s->str_ptr, nullptr);
    str_set(s, "ab");
    // Appending a null text changes nothing, whereas setting one empties the record.
    str_cat(s, nullptr);
    EXPECT_STREQ(str_get(s), "ab");
    str_set(s, nullptr);
    EXPECT_STREQ(str_get(s), "");
    EXPECT_EQ(str_len(nullptr), 0);
    EXPECT_STREQ(str_2ptr(nullptr), "");
}

TEST(TrawkStr, NumbersBecomeTextOnDemand) {
    STRBUF *s = str_new(0);
    str_numset(s, 0.1);
    // The text has 20 significant digits, which shows the nearest double to 0.1. It takes 22
    // characters and a terminator, within the 24 bytes checked below.
    EXPECT_STREQ(str_get(s), "0.10000000000000000555");
    EXPECT_GE(s->str_cap, 24);
    STRBUF *d = str_make("old");
    str_numset(s, 42);
    // The copy carries the number and its str_nok mark, so the text "old" is out of date and
    // str_get has to give "42".
    str_sset(d, s);
    EXPECT_TRUE(d->str_nok);
    EXPECT_STREQ(str_get(d), "42");
    str_scat(d, s);
    EXPECT_STREQ(str_get(d), "4242");
    // Appending works on the text, so the number 42 no longer describes the record and its mark is
    // dropped.
    EXPECT_FALSE(d->str_nok);
}

TEST(TrawkStr, FreedRecordsAreReusedEmpty) {
    STRBUF *s = str_make("some text");
    // Read before the record is freed; the reused record must have the same capacity but no text.
    int32_t cap = s->str_cap;
    str_free(s);
    STRBUF *again = str_new(0);
    EXPECT_EQ(again, s);
    EXPECT_EQ(again->str_cap, cap);
    EXPECT_STREQ(str_get(again), "");
    str_free(nullptr);
}

TEST(TrawkText, CopiesUpToAnUnescapedDelimiter) {
    struct Case {
        const char *from;
        int delim;
        const char *copied;
        const char *rest;   // where the copy stopped
    };
    // A backslash before the delimiter is dropped and the delimiter copied; other escapes, a
    // doubled backslash included, stay whole. The returned pointer stands on the delimiter, not
    // after it, or on the terminator when no delimiter comes.
    const Case cpytill_cases[] = {
        {"a\\\"b\"", '"', "a\"b", "\""},
        {"a\\\\b\"", '"', "a\\\\b", "\""},
        {"a\\nb", '"', "a\\nb", ""},
        {"ab'cd", '\'', "ab", "'cd"},
    };
    for (const Case &c : cpytill_cases) {
        char buf[64];
        const char *stop = cpytill(buf, c.from, c.delim);
        EXPECT_STREQ(buf, c.copied) << c.from;
        EXPECT_STREQ(stop, c.rest) << c.from;
    }
    // This copy keeps the backslash before a delimiter and puts one before a bare dollar sign, so
    // "$5" becomes "\$5". A lone backslash at the end is not copied, and the copy stops on it.
    const Case cpy2_cases[] = {
        {"cost $5\" x", '"', "cost \\$5", "\" x"},
        {"a\\\"b\"", '"', "a\\\"b", "\""},
        {"tab\\t\"", '"', "tab\\t", "\""},
        {"end\\", '"', "end", "\\"},
    };
    for (const Case &c : cpy2_cases) {
        char buf[64];
        const char *stop = cpy2(buf, c.from, c.delim);
        EXPECT_STREQ(buf, c.copied) << c.from;
        EXPECT_STREQ(stop, c.rest) << c.from;
    }
}

TEST(TrawkText, FindsSubstrings) {
    // Unlike strstr, an empty text does not contain the empty text.
    EXPECT_EQ(instr("", ""), nullptr);
    const char *big = "return x";
    EXPECT_EQ(instr(big, "x"), big + 7);
    EXPECT_EQ(instr(big, "y"), nullptr);
}

TEST(TrawkMemory, ExhaustionIsReportedOnStandardOutput) {
    std::string path = testing::TempDir() + "trawk_oom.out";
    // The statement runs in a child process, so the redirected output and the exit leave the test
    // program alone. The pattern argument is matched against standard error only, so the report on
    // standard output is read back from a file, which the child's exit has flushed.
    EXPECT_EXIT(
        {
            if (!freopen(path.c_str(), "w", stdout))
                abort();
            safemalloc(SIZE_MAX / 2);
        },
        testing::ExitedWithCode(1), "");
    FILE *f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[64] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    remove(path.c_str());
    EXPECT_EQ(std::string(buf, n), "Out of memory!\n");
}
