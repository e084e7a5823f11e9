// Hashes: key order, growth and re-hashing, UTF-8 keys, restricted hashes,
// iteration with deletes, the shared key table and the hints chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "value/hv.h"
#include "support.h"
#include "zarn.h"

namespace {

HV* make_hash() { return Zarn_newHV(); }

SV* str(const char* s) { return Zarn_newSVpvn(s, std::strlen(s)); }

// A null value stores a fresh empty scalar, for tests that care only about keys. The key length
// goes in as a positive I32, which marks a byte key, and the trailing 0 leaves the hash value for
// the table to compute.
void store(HV* hv, const std::string& key, SV* val = nullptr) {
    hv_store(hv, key.data(), static_cast<I32>(key.size()), val ? val : Zarn_newSV(0), 0);
}

// Resets the iterator of the hash and then walks it to the end, so a caller must not be in the
// middle of its own iteration. With ITER_PLACEHOLDERS the walk also returns the reserved keys of a
// restricted hash.
std::vector<std::string> keys_in_order(HV* hv, I32 flags = 0) {
    std::vector<std::string> out;
    Zarn_hv_iterinit(hv);
    while (HE* e = Zarn_hv_iternext_flags(hv, flags)) {
        I32 len;
        char* k = Zarn_hv_iterkey(e, &len);
        out.emplace_back(k, static_cast<size_t>(len));
    }
    return out;
}

// Cuts at each comma and adds the tail after the last one. For "e,a" the comma at 1 yields "e",
// start becomes 2, and the tail gives "a". An empty string yields one empty element, not an empty
// list.
std::vector<std::string> split_csv(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t comma; (comma = s.find(',', start)) != std::string::npos; start = comma + 1)
        out.push_back(s.substr(start, comma - start));
    out.push_back(s.substr(start));
    return out;
}

// Looks the key up with neither a store nor a delete and hands back the key record itself, so
// tests can check its flags, its hash and whether two hashes share it. The result is null when the
// key is absent.
HEK* key_record(HV* hv, const std::string& key) {
    auto* he = static_cast<HE*>(Zarn_hv_common_key_len(hv, key.data(), static_cast<I32>(key.size()), 0, nullptr, 0));
    return he ? HeKEY_hek(he) : nullptr;
}

}  // namespace

// With seed zero and no bytes the state stays 0 through the final shifts and adds, which is why
// the empty key hashes to 0.
TEST(HashFunction, OneAtATimeWithSeedZero) {
    struct Case {
        const char* key;
        U32 hash;
    } cases[] = {{"", 0x0}, {"a", 0xca2e9442}, {"abc", 0xed131f5b}, {"hello", 0xc8fd181b}};
    for (const auto& c : cases) EXPECT_EQ(zarn_hash_bytes(0, c.key, std::strlen(c.key)), c.hash) << c.key;
}

// Orders follow from the bucket rule (HASH & MAX), head insertion and the
// split that pushes movers on the head of their new bucket.
TEST(HashOrder, IterationOrderAfterGrowth) {
    struct Case {
        std::vector<std::string> keys;
        SSize_t max;
        const char* order;
    };
    std::vector<std::string> k20, k40;
    for (int i = 0; i < 20; ++i) k20.push_back("k" + std::to_string(i));
    for (int i = 0; i < 40; ++i) k40.push_back("key" + std::to_string(i));
    // The sizes follow from doubling when an insert collides and the key count exceeds MAX. Eight
    // keys exceed 7, so 8 buckets become 16; twenty exceed 15 but not 31, so growth stops at 32;
    // forty exceed 31 and end at 64.
    const Case cases[] = {
        {{"a", "b", "c", "d", "e", "f", "g", "h"}, 15, "e,a,d,c,h,b,g,f"},
        {k20, 31, "k17,k8,k1,k0,k11,k19,k3,k4,k18,k9,k5,k10,k6,k13,k7,k16,k2,k14,k15,k12"},
        {k40, 63,
         "key25,key9,key33,key6,key20,key0,key3,key23,key12,key11,key22,key31,key15,key21,key29,key34,key37,"
         "key36,key30,key13,key27,key18,key26,key38,key8,key28,key16,key2,key19,key39,key4,key1,key32,key10,"
         "key5,key17,key24,key14,key35,key7"},
    };
    for (const auto& c : cases) {
        // Each case needs a new hash, since the order depends on the whole sequence of inserts and
        // splits from the initial eight buckets.
        HV* hv = make_hash();
        for (const auto& k : c.keys) store(hv, k);
        EXPECT_EQ(HvMAX(hv), c.max);
        EXPECT_EQ(HvKEYS_total(hv), c.keys.size());
        EXPECT_EQ(keys_in_order(hv), split_csv(c.order));
    }
}

TEST(HashGrowth, SplitsOnlyWhenAnInsertLandsInAnOccupiedBucket) {
    // Seven keys in distinct buckets of eight, then keys that collide.
    HV* hv = make_hash();
    std::vector<std::string> distinct;
    bool used[8] = {};
    // Collects eight keys that fill all eight buckets, one each. The loop has no limit on i and
    // ends when the last free bucket has been hit.
    for (int i = 0; distinct.size() < 8; ++i) {
        std::string k = "d" + std::to_string(i);
        // Masking with 7 gives the bucket index the table uses while HvMAX is 7, so the choice
        // made here matches where the key will land.
        U32 b = zarn_hash_bytes(0, k.data(), k.size()) & 7;
        if (!used[b]) used[b] = true, distinct.push_back(k);
    }
    for (const auto& k : distinct) store(hv, k);
    EXPECT_EQ(HvMAX(hv), 7);  // eight keys, every bucket used once: no split
    EXPECT_EQ(HvFILL(hv), 8);
    store(hv, "another");  // necessarily lands in an occupied bucket with KEYS 9 > 7
    EXPECT_EQ(HvMAX(hv), 15);
    // After the split the mask is 15, so an entry from bucket 3 belongs in 3 or 11 depending on
    // the next hash bit. A lookup finds it only if the split moved it accordingly.
    for (const auto& k : distinct) EXPECT_NE(key_record(hv, k), nullptr) << k;
}

TEST(HashGrowth, CollidingChainSwitchesToRehash) {
    // The seed is fixed before the hash switches, so that the new hash values can be predicted
    // below.
    ZN_rehash_seed = 0x5eed;
    std::vector<std::string> colliding;
    for (int i = 0; colliding.size() < 16; ++i) {
        std::string k = "c" + std::to_string(i);
        // Equal low five bits keep these keys together at every size up to 32 buckets: 5 & 7, 5 &
        // 15 and 5 & 31 are all bucket 5. Splitting therefore cannot shorten the chain.
        if ((zarn_hash_bytes(0, k.data(), k.size()) & 31) == 5) colliding.push_back(k);
    }
    HV* hv = make_hash();
    // The eighth key exceeds MAX 7 and the sixteenth exceeds MAX 15. Both collide, so both ask for
    // a split that separates nothing.
    for (const auto& k : colliding) store(hv, k, Zarn_newSViv(1));
    EXPECT_TRUE(SvFLAGS(hv) & SVphv_REHASH);
    EXPECT_FALSE(SvFLAGS(hv) & SVphv_SHAREKEYS);
    for (const auto& k : colliding) {
        HEK* rec = key_record(hv, k);
        ASSERT_NE(rec, nullptr) << k;
        // Comparing the masked value with both bits demands both flags; a plain truth test would
        // pass with only one of them set.
        EXPECT_EQ(HEK_FLAGS(rec) & (KEY_REHASH | KEY_UNSHARED), KEY_REHASH | KEY_UNSHARED);
        // The stored hash must come from the new seed, not from seed zero, or later lookups would
        // search the wrong bucket.
        EXPECT_EQ(HEK_HASH(rec), zarn_hash_bytes(0x5eed, k.data(), k.size()));
    }
    // Clearing ends re-hashing but keeps keys private.
    Zarn_hv_clear(hv);
    EXPECT_FALSE(SvFLAGS(hv) & (SVphv_REHASH | SVphv_SHAREKEYS));
    store(hv, "fresh");
    // Equality, not a mask: the new record is private but must no longer carry KEY_REHASH.
    EXPECT_EQ(HEK_FLAGS(key_record(hv, "fresh")), KEY_UNSHARED);
}

TEST(HashKeys, Utf8KeyThatFitsInBytesIsStoredDowngraded) {
    HV* hv = make_hash();
    const char utf8[] = "caf\xC3\xA9";
    // The negative length marks the key as UTF-8. Its five bytes hold four characters, and the
    // last one, C3 A9, fits in the single byte E9, so the table keeps a four-byte key.
    hv_store(hv, utf8, -5, Zarn_newSViv(1), 0);
    HEK* rec = key_record(hv, "caf\xE9");
    ASSERT_NE(rec, nullptr);
    // The record holds the byte form, and this flag is what remembers that the key came in as
    // UTF-8.
    EXPECT_EQ(HEK_FLAGS(rec), KEY_WASUTF8);
    EXPECT_TRUE(SvFLAGS(hv) & SVphv_HASKFLAGS);
    // A fetch by the UTF-8 form must go through the same downgrade as the store, otherwise it
    // would compare five bytes with four and miss.
    EXPECT_NE(hv_fetch(hv, utf8, -5, false), nullptr);
    // A store of the byte form rewrites the flags of the shared record.
    hv_store(hv, "caf\xE9", 4, Zarn_newSViv(2), 0);
    EXPECT_EQ(HEK_FLAGS(key_record(hv, "caf\xE9")), 0);
    // Both spellings reach the same entry, so the second store replaced the value instead of
    // adding a key.
    EXPECT_EQ(HvKEYS_total(hv), 1u);
}

TEST(HashRestricted, PlaceholdersKeepTheKeySet) {
    HV* hv = make_hash();
    store(hv, "a", Zarn_newSViv(1));
    store(hv, "b", Zarn_newSViv(2));
    // The read-only flag on the hash itself is what restricts it: the set of keys is frozen while
    // values may still change.
    SvFLAG_on(hv, SVf_READONLY);
    hv_delete(hv, "b", 1, G_DISCARD);
    // The total includes placeholders. After the delete there are two keys, one of them a
    // placeholder, which leaves one in use.
    EXPECT_EQ(HvKEYS_total(hv), 2u);
    EXPECT_EQ(Zarn_hv_placeholders_get(hv), 1);
    // A key that is allowed but empty just reads as missing. Only a key outside the set makes a
    // fetch croak, and hv_exists does not croak even then.
    EXPECT_EQ(hv_fetch(hv, "b", 1, false), nullptr);
    EXPECT_FALSE(hv_exists(hv, "c", 1));
    EXPECT_EQ(keys_in_order(hv), std::vector<std::string>{"a"});
    EXPECT_EQ(keys_in_order(hv, ITER_PLACEHOLDERS).size(), 2u);

    // Storing to a reserved key is permitted and turns its placeholder back into a normal entry.
    ASSERT_NE(hv_store(hv, "b", 1, Zarn_newSViv(3), 0), nullptr);
    EXPECT_EQ(Zarn_hv_placeholders_get(hv), 0);
    Zarn_hv_clear(hv);
    // Clearing a restricted hash empties the values and keeps the keys, so both entries turn into
    // placeholders and a normal walk finds nothing.
    EXPECT_EQ(HvKEYS_total(hv), 2u);
    EXPECT_EQ(Zarn_hv_placeholders_get(hv), 2);
    EXPECT_TRUE(keys_in_order(hv).empty());
}

// A croak exits with status 255 once the message is out; a child that
// crashes instead fails the check.
const auto croaked = ::testing::ExitedWithCode(255);

TEST(HashRestrictedDeathTest, DisallowedAndReadonlyKeys) {
    zarn_test_interpreter();
    HV* hv = make_hash();
    SV* fixed = Zarn_newSViv(1);
    // This flag sits on the value, not on the hash. It is what makes "a" impossible to delete once
    // the hash is restricted.
    SvFLAG_on(fixed, SVf_READONLY);
    store(hv, "a", fixed);
    SvFLAG_on(hv, SVf_READONLY);
    // EXPECT_EXIT runs each statement in a child process, so the hash in this process stays as
    // built and every check starts from the same state.
    EXPECT_EXIT(hv_fetch(hv, "zz", 2, false), croaked, "Attempt to access disallowed key 'zz' in a restricted hash");
    EXPECT_EXIT(store(hv, "zz"), croaked, "Attempt to access disallowed key 'zz' in a restricted hash");
    EXPECT_EXIT(hv_delete(hv, "zz", 2, 0), croaked, "Attempt to delete disallowed key 'zz' from a restricted hash");
    EXPECT_EXIT(hv_delete(hv, "a", 1, 0), croaked, "Attempt to delete readonly key 'a' from a restricted hash");
    EXPECT_EXIT(Zarn_hv_clear(hv), croaked, "Attempt to delete readonly key 'a' from a restricted hash");
}

TEST(HashRestricted, CopyKeepsTheUsedKeyCount) {
    HV* hv = make_hash();
    store(hv, "a", Zarn_newSViv(1));
    store(hv, "b", Zarn_newSViv(2));
    SvFLAG_on(hv, SVf_READONLY);
    hv_delete(hv, "b", 1, G_DISCARD);
    HV* copy = Zarn_newHVhv(hv);
    // Only the difference is fixed here, so the copy is free to keep the placeholder for "b" or to
    // drop it.
    EXPECT_EQ(HvKEYS_total(copy) - Zarn_hv_placeholders_get(copy), 1u);
    EXPECT_EQ(keys_in_order(copy), std::vector<std::string>{"a"});
}

TEST(HashIteration, WrapsAroundAndResets) {
    HV* hv = make_hash();
    EXPECT_EQ(Zarn_hv_iterinit(hv), 0);  // creates the record and an empty bucket array
    EXPECT_TRUE(SvOOK(hv));
    EXPECT_NE(HvARRAY(hv), nullptr);
    for (const char* k : {"x", "y", "z"}) store(hv, k);
    Zarn_hv_iterinit(hv);
    HE* first = Zarn_hv_iternext_flags(hv, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(Zarn_hv_iternext_flags(hv, 0), nullptr);
    EXPECT_NE(Zarn_hv_iternext_flags(hv, 0), nullptr);
    EXPECT_EQ(Zarn_hv_iternext_flags(hv, 0), nullptr);
    // A bucket index of -1 is the reset state. The end of a walk restores it, which is why the
    // next call starts again at the first entry without another iterinit.
    EXPECT_EQ(*Zarn_hv_riter_p(hv), -1);
    EXPECT_EQ(Zarn_hv_iternext_flags(hv, 0), first);

    HV* bare = make_hash();
    // Writing the reset values to a hash that has no iterator record must not allocate one, since
    // they already describe its state.
    Zarn_hv_riter_set(bare, -1);
    Zarn_hv_eiter_set(bare, nullptr);
    EXPECT_FALSE(SvOOK(bare));
}

TEST(HashIteration, DeletingTheCurrentEntryIsDeferred) {
    HV* hv = make_hash();
    std::vector<std::string> keys;
    for (int i = 0; i < 12; ++i) keys.push_back("e" + std::to_string(i)), store(hv, keys.back());
    std::vector<std::string> seen;
    Zarn_hv_iterinit(hv);
    while (HE* e = Zarn_hv_iternext_flags(hv, 0)) {
        I32 len;
        const char* kp = Zarn_hv_iterkey(e, &len);
        // The key is copied out because kp points into the entry that is about to be deleted.
        std::string k(kp, static_cast<size_t>(len));
        seen.push_back(k);
        hv_delete(hv, k.data(), len, G_DISCARD);
        EXPECT_TRUE(SvFLAGS(hv) & SVphv_LAZYDEL);
        EXPECT_EQ(*Zarn_hv_eiter_p(hv), e);  // unlinked but kept for the iterator
    }
    // The last iterator call releases the last deferred entry, so nothing is pending once the loop
    // has ended.
    EXPECT_FALSE(SvFLAGS(hv) & SVphv_LAZYDEL);
    EXPECT_EQ(HvKEYS_total(hv), 0u);
    // The walk goes in bucket order, so both lists are sorted before comparing. Equality then
    // shows that each key was visited exactly once despite the deletes.
    std::sort(seen.begin(), seen.end());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(seen, keys);
}

TEST(HashScalar, UsedBucketsOverBuckets) {
    HV* hv = make_hash();
    SV* empty = Zarn_hv_scalar(hv);
    // An empty hash gives the integer 0 rather than a string such as "0/8", so it is false as a
    // condition.
    EXPECT_TRUE(SvIOK(empty));
    EXPECT_EQ(SvIVX(empty), 0);
    // Three keys in three different buckets of eight.
    std::vector<std::string> keys;
    bool used[8] = {};
    for (int i = 0; keys.size() < 3; ++i) {
        std::string k = "s" + std::to_string(i);
        U32 b = zarn_hash_bytes(0, k.data(), k.size()) & 7;
        if (!used[b]) used[b] = true, keys.push_back(k);
    }
    for (const auto& k : keys) store(hv, k);
    SV* s = Zarn_hv_scalar(hv);
    // The first number counts buckets in use, not keys. The keys were picked for different buckets
    // so that the result is known to be 3.
    EXPECT_EQ(std::string(SvPVX(s), SvCUR(s)), "3/8");
}

TEST(HashPresize, KsplitRoundsUpAndMovesEntries) {
    HV* hv = make_hash();
    for (const char* k : {"p", "q", "r", "s", "t"}) store(hv, k);
    Zarn_hv_ksplit(hv, 100);
    // 100 is rounded up to the next power of two, 128, so the highest bucket index is 127.
    EXPECT_EQ(HvMAX(hv), 127);
    for (const char* k : {"p", "q", "r", "s", "t"}) EXPECT_NE(key_record(hv, k), nullptr) << k;
    EXPECT_EQ(keys_in_order(hv).size(), 5u);
    Zarn_hv_ksplit(hv, 64);  // not above the current size: nothing
    EXPECT_EQ(HvMAX(hv), 127);
}

TEST(HashCopy, PlainCopyKeepsLayoutAndValues) {
    HV* hv = make_hash();
    for (int i = 0; i < 10; ++i) store(hv, "v" + std::to_string(i), Zarn_newSViv(i));
    HV* copy = Zarn_newHVhv(hv);
    EXPECT_EQ(HvMAX(copy), HvMAX(hv));
    // Equal order needs the same bucket count and the same order inside each chain, so the copy
    // cannot simply re-insert the keys in iteration order.
    EXPECT_EQ(keys_in_order(copy), keys_in_order(hv));
    SV** v3 = hv_fetch(copy, "v3", 2, false);
    ASSERT_NE(v3, nullptr);
    EXPECT_EQ(SvIVX(*v3), 3);
    // The values are separate scalars with equal contents, so changing one hash leaves the other
    // alone.
    EXPECT_NE(*v3, *hv_fetch(hv, "v3", 2, false));
    EXPECT_EQ(key_record(copy, "v3"), key_record(hv, "v3"));  // one shared record
}

TEST(HashStashName, SetAndClear) {
    HV* hv = make_hash();
    // Clearing a name that was never set must not allocate the extra record that SvOOK reports.
    Zarn_hv_name_set(hv, nullptr, 0, 0);
    EXPECT_FALSE(SvOOK(hv));
    // An empty name is still a name: the getter returns a pointer to an empty string here, and
    // null only when there is no name.
    Zarn_hv_name_set(hv, "", 0, 0);
    ASSERT_NE(HvNAME_get(hv), nullptr);
    EXPECT_STREQ(HvNAME_get(hv), "");
    Zarn_hv_name_set(hv, "Foo::Bar", 8, 0);
    EXPECT_STREQ(HvNAME_get(hv), "Foo::Bar");
    Zarn_hv_name_set(hv, nullptr, 0, 0);
    // Removing the name keeps the record in place; only the name inside it goes.
    EXPECT_TRUE(SvOOK(hv));
    EXPECT_EQ(HvNAME_get(hv), nullptr);
}

TEST(SharedKeys, CountsAndFlags) {
    HEK* a = Zarn_share_hek("abc", 3, zarn_hash_bytes(0, "abc", 3));
    HEK* b = Zarn_share_hek("abc", 3, zarn_hash_bytes(0, "abc", 3));
    EXPECT_EQ(a, b);
    // The length -2 marks UTF-8, while the hash passed in is that of the one-byte form E9, which
    // is the form the record ends up holding.
    HEK* utf8 = Zarn_share_hek("\xC3\xA9", -2, zarn_hash_bytes(0, "\xE9", 1));
    HEK* bytes = Zarn_share_hek("\xE9", 1, zarn_hash_bytes(0, "\xE9", 1));
    EXPECT_EQ(HEK_FLAGS(utf8), KEY_WASUTF8);
    EXPECT_EQ(HEK_LEN(utf8), 1);
    // Bytes and hash are the same, but the flags differ, and flags are part of a record's identity
    // in the table.
    EXPECT_NE(utf8, bytes);

    // Two references to "abc" are held at this point. The first release leaves the entry in place
    // and the second removes it, which holds only while nothing else shares "abc".
    const STRLEN before = HvKEYS_total(ZN_strtab);
    Zarn_unshare_hek(a);
    EXPECT_EQ(HvKEYS_total(ZN_strtab), before);
    Zarn_unsharepvn("abc", 3, zarn_hash_bytes(0, "abc", 3));
    EXPECT_EQ(HvKEYS_total(ZN_strtab), before - 1);
}

TEST(SharedKeysDeathTest, EngineRefusesTheTable) {
    zarn_test_interpreter();
    Zarn_unshare_hek(Zarn_share_hek("k", 1, zarn_hash_bytes(0, "k", 1)));
    // Keeps "k" in the table, so the delete below is refused for a key that really exists.
    Zarn_share_hek("k", 1, zarn_hash_bytes(0, "k", 1));
    EXPECT_EXIT(hv_store(ZN_strtab, "new", 3, nullptr, 0), croaked, "Cannot modify shared string table in hv_store");
    EXPECT_EXIT(hv_delete(ZN_strtab, "k", 1, 0), croaked, "Cannot modify shared string table in hv_delete");
}

TEST(HintsChain, FetchShadowingAndHash) {
    // Each call puts a new link in front of the chain, so the order from the newest is: "a"
    // deleted, "b" as "x", "a" as 1.
    RHE* chain = Zarn_refcounted_he_new(nullptr, str("a"), Zarn_newSViv(1));
    chain = Zarn_refcounted_he_new(chain, str("b"), str("x"));
    chain = Zarn_refcounted_he_new(chain, str("a"), &ZN_sv_placeholder);

    // The newest link for a key wins, so the deletion hides the older value 1.
    EXPECT_EQ(Zarn_refcounted_he_fetch(chain, nullptr, "a", 1, 0, 0), &ZN_sv_placeholder);
    SV* b = Zarn_refcounted_he_fetch(chain, nullptr, "b", 1, 0, 0);
    EXPECT_TRUE(SvREADONLY(b));
    EXPECT_EQ(std::string(SvPVX(b), SvCUR(b)), "x");
    // A placeholder is also the answer for a key that is not found: the link was stored without
    // the UTF-8 flag and does not match this lookup.
    EXPECT_EQ(Zarn_refcounted_he_fetch(chain, nullptr, "b", 1, KEY_UTF8, 0), &ZN_sv_placeholder);
    // Two steps down is the first link, where "a" is still 1. Later links never alter older ones,
    // so code holding an older chain keeps its own view.
    SV* a_older = Zarn_refcounted_he_fetch(chain->refcounted_he_next->refcounted_he_next, nullptr, "a", 1, 0, 0);
    EXPECT_EQ(SvIVX(a_older), 1);

    HV* hv = Zarn_refcounted_he_chain_2hv(chain);
    // The total counts placeholders too, so 1 shows that the deleted "a" was left out altogether.
    EXPECT_EQ(HvKEYS_total(hv), 1u);
    EXPECT_EQ(keys_in_order(hv), std::vector<std::string>{"b"});
    EXPECT_TRUE(SvFLAGS(hv) & SVphv_HASKFLAGS);

    // The extra reference takes the count from 1 to 2. The free drops it back to 1, so the link is
    // still valid when it is read afterwards.
    ++chain->refcounted_he_refcnt;
    Zarn_refcounted_he_free(chain);
    EXPECT_EQ(chain->refcounted_he_refcnt, 1u);
}

TEST(HintsChain, Labels) {
    RHE* chain = Zarn_store_cop_label(nullptr, "LOOP");
    STRLEN len = 0;
    // Starts at a value that is not a result, so the check for 0 proves that the call wrote it.
    U32 flags = 99;
    EXPECT_STREQ(Zarn_fetch_cop_label(chain, &len, &flags), "LOOP");
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(flags, 0u);
    RHE* newer = Zarn_refcounted_he_new(chain, str("strict"), Zarn_newSViv(1));
    // Only the newest link is examined, so any hint added on top hides the label. Null output
    // pointers are accepted.
    EXPECT_EQ(Zarn_fetch_cop_label(newer, nullptr, nullptr), nullptr);
    EXPECT_EQ(Zarn_fetch_cop_label(nullptr, nullptr, nullptr), nullptr);
}
