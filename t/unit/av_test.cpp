// Arrays: growth and rounding, front space, negative indices, delete and
// fill, reify, read-only arrays; and the pointer table.
#include <gtest/gtest.h>

#define ZARN_TEST_CONSTRUCT_AT_START
#include "support.h"

#include <vector>

#include "value/av.h"
#include "zarn.h"
#include "value/ptr_table.h"

namespace {

// A croak outside any eval writes its message and exits with status 255
// (errno and $? are clear here); a child that crashes after the message
// fails the check.
const auto croaked = ::testing::ExitedWithCode(255);

// Each element equals its original index, so a value read later tells where the element came from.
AV* array_of(int n) {
    AV* av = Zarn_newAV();
    for (int i = 0; i < n; ++i) Zarn_av_push(av, Zarn_newSViv(i));
    return av;
}

// Gives -999 for a position without an element, a value none of the tests store. It reads the
// integer field directly, so the elements must hold integers.
IV at(AV* av, I32 key) {
    SV** svp = Zarn_av_fetch(av, key, false);
    return svp ? SvIVX(*svp) : -999;
}

}  // namespace

TEST(ArrayGrowth, FirstBlockThenRoundedBlocks) {
    AV* av = Zarn_newAV();
    // The first block has 4 slots, the later ones 6, 14 and 30. Index 13 takes the last slot of
    // the 14 and must not cause growth; index 14 is the first that does.
    struct Step {
        I32 key;
        SSize_t max;
    } steps[] = {{0, 3}, {4, 5}, {6, 13}, {13, 13}, {14, 29}};
    for (const auto& s : steps) {
        Zarn_av_store(av, s.key, Zarn_newSViv(s.key));
        EXPECT_EQ(AvMAX(av), s.max) << "store at " << s.key;
        EXPECT_EQ(AvFILLp(av), s.key);
    }
    // Slots never assigned hold the undefined immortal: they do not exist.
    EXPECT_EQ(AvARRAY(av)[1], &ZN_sv_undef);
    EXPECT_FALSE(Zarn_av_exists(av, 1));
    EXPECT_TRUE(Zarn_av_exists(av, 4));
}

TEST(ArrayGrowth, FrontSpaceIsReusedBeforeResizing) {
    struct Case {
        // After 15 shifts the array has indices 0 to 4 and 15 unused slots in front; moving the
        // elements back to the start of the block makes room for index 5 with no new block. After
        // 10 shifts index 15 would also lie within the 20 slots, yet here a larger block of 62
        // slots is expected.
        int shifts;
        I32 key;
        SSize_t max_after;
        bool same_block;
    } cases[] = {{15, 5, 19, true}, {10, 15, 61, false}};
    for (const auto& c : cases) {
        AV* av = Zarn_newAV();
        Zarn_av_extend(av, 19);
        EXPECT_EQ(AvMAX(av), 19);
        for (I32 i = 0; i < 20; ++i) Zarn_av_store(av, i, Zarn_newSViv(i));
        for (int i = 0; i < c.shifts; ++i) Zarn_av_shift(av);
        // A shift advances the start of the array inside its block, so each one lowers the highest
        // usable index by one.
        EXPECT_EQ(AvMAX(av), 19 - c.shifts);
        SV** block = AvALLOC(av);
        Zarn_av_store(av, c.key, Zarn_newSViv(100));
        EXPECT_EQ(AvMAX(av), c.max_after);
        EXPECT_EQ(AvALLOC(av) == block, c.same_block);
        // Either way the front space is used up and the array starts at the block's beginning
        // again.
        EXPECT_EQ(AvARRAY(av), AvALLOC(av));
        EXPECT_EQ(at(av, 0), c.shifts);  // elements kept their order
        EXPECT_EQ(at(av, c.key), 100);
    }
}

TEST(ArrayIndex, NegativeIndices) {
    AV* av = array_of(3);
    EXPECT_EQ(at(av, -1), 2);
    EXPECT_EQ(at(av, -3), 0);
    // Index -4 on three elements would be position -1, so the fetch finds nothing and the store is
    // refused without changing the array.
    EXPECT_EQ(Zarn_av_fetch(av, -4, false), nullptr);
    EXPECT_EQ(Zarn_av_store(av, -4, Zarn_newSViv(9)), nullptr);
    EXPECT_EQ(AvFILLp(av), 2);
    EXPECT_FALSE(Zarn_av_exists(av, -4));
    EXPECT_TRUE(Zarn_av_exists(av, -2));
}

TEST(ArrayOps, PopShiftUnshiftOnEmptyAndFull) {
    AV* empty = Zarn_newAV();
    // The address is compared: an empty array returns the shared undefined value, not a new one.
    EXPECT_EQ(Zarn_av_pop(empty), &ZN_sv_undef);
    EXPECT_EQ(Zarn_av_shift(empty), &ZN_sv_undef);
    // Adding no elements must not allocate a block.
    Zarn_av_unshift(empty, 0);
    EXPECT_EQ(AvALLOC(empty), nullptr);

    AV* av = array_of(4);
    SV* last = Zarn_av_pop(av);
    EXPECT_EQ(SvIVX(last), 3);
    EXPECT_EQ(AvFILLp(av), 2);
    SV* first = Zarn_av_shift(av);
    EXPECT_EQ(SvIVX(first), 0);
    EXPECT_EQ(AvFRONT(av), 1);
    // The length function gives the highest index, so the two elements left give 1.
    EXPECT_EQ(Zarn_av_len(av), 1);
}

TEST(ArrayOps, UnshiftUsesFrontSpaceThenReservesMore) {
    // After the two shifts the array holds 2, 3, 4, 5 with two free slots in front.
    AV* av = array_of(6);
    Zarn_av_shift(av);
    Zarn_av_shift(av);
    Zarn_av_unshift(av, 1);  // fits in the front space
    EXPECT_EQ(AvFRONT(av), 1);
    EXPECT_EQ(AvFILLp(av), 4);
    EXPECT_FALSE(Zarn_av_exists(av, 0));
    EXPECT_EQ(at(av, 1), 2);

    Zarn_av_unshift(av, 3);  // one slot of front space, then a slide of FILL slots
    // The one free slot raises the highest index from 4 to 5, and the two remaining elements raise
    // it to 7. The slide then reserves 5 slots in front, the highest index at that moment, so that
    // later unshifts need no move.
    EXPECT_EQ(AvFILLp(av), 7);
    EXPECT_EQ(AvFRONT(av), 5);
    for (I32 i = 0; i < 3; ++i) EXPECT_FALSE(Zarn_av_exists(av, i));
    for (I32 i = 4; i <= 7; ++i) EXPECT_EQ(at(av, i), i - 2);

    // The address of the pointer is passed because the function creates an array when the pointer
    // is null, as the push variant does below; here it uses the existing one.
    SV** slot = Zarn_av_create_and_unshift_one(&av, Zarn_newSViv(42));
    EXPECT_EQ(slot, &AvARRAY(av)[0]);
    AV* created = nullptr;
    Zarn_av_create_and_push(&created, Zarn_newSViv(7));
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(at(created, 0), 7);
}

TEST(ArrayOps, DeleteTrimsTrailingNonexistentElements) {
    AV* av = array_of(3);
    SV* got = Zarn_av_delete(av, 1, 0);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(SvIVX(got), 1);
    // Deleting in the middle leaves a gap, and the array keeps its length.
    EXPECT_EQ(AvFILLp(av), 2);
    EXPECT_FALSE(Zarn_av_exists(av, 1));
    // With G_DISCARD the element is not handed back. As index 1 is already a gap, removing the
    // last element trims both, and the highest index falls to 0.
    EXPECT_EQ(Zarn_av_delete(av, 2, G_DISCARD), nullptr);
    EXPECT_EQ(AvFILLp(av), 0);
    EXPECT_EQ(Zarn_av_delete(av, 5, 0), nullptr);
}

TEST(ArrayOps, FillShrinksAndExtends) {
    AV* av = array_of(5);
    SV* third = AvARRAY(av)[2];
    // The extra reference keeps the value alive after the array drops it, so its count can be
    // read.
    SvREFCNT_inc(third);
    Zarn_av_fill(av, 1);
    EXPECT_EQ(AvFILLp(av), 1);
    EXPECT_EQ(AvARRAY(av)[2], &ZN_sv_undef);
    EXPECT_EQ(SvREFCNT(third), 1u);  // the array's reference was given back

    AV* empty = Zarn_newAV();
    Zarn_av_fill(empty, 1);
    EXPECT_EQ(AvFILLp(empty), 1);
    EXPECT_FALSE(Zarn_av_exists(empty, 1));
    // Lengths below empty are taken as -1, the highest index of an empty array.
    Zarn_av_fill(empty, -5);
    EXPECT_EQ(AvFILLp(empty), -1);
}

TEST(ArrayOps, ClearKeepsTheBlockUndefFreesIt) {
    AV* av = array_of(4);
    Zarn_av_shift(av);
    // Slots in front and slots in use together make up the block, and clearing must give the front
    // ones back to the array.
    SSize_t room = AvMAX(av) + AvFRONT(av);
    Zarn_av_clear(av);
    EXPECT_EQ(AvFILLp(av), -1);
    EXPECT_EQ(AvARRAY(av), AvALLOC(av));
    EXPECT_EQ(AvMAX(av), room);
    Zarn_av_undef(av);
    EXPECT_EQ(AvALLOC(av), nullptr);
    EXPECT_EQ(AvMAX(av), -1);
}

TEST(ArrayOps, MakeCopiesValues) {
    SV* vals[] = {Zarn_newSViv(5), Zarn_newSViv(6)};
    AV* av = Zarn_av_make(2, vals);
    // The block is exactly as large as the list, without the rounding seen in growth.
    EXPECT_EQ(AvMAX(av), 1);
    EXPECT_EQ(AvFILLp(av), 1);
    EXPECT_EQ(at(av, 1), 6);
    // The array holds new values, so the caller still owns those in vals.
    EXPECT_NE(AvARRAY(av)[0], vals[0]);
    EXPECT_EQ(Zarn_av_len(Zarn_av_make(0, nullptr)), -1);
}

TEST(ArrayReify, BorrowedElementsBecomeOwnedOnStore) {
    SV* a = Zarn_newSViv(1);
    SV* b = Zarn_newSViv(2);
    AV* args = Zarn_newAV();
    // Without REAL the array does not own its elements; REIFY marks that it must take references
    // before it changes them.
    SvFLAG_off(args, SVpav_REAL);
    SvFLAG_on(args, SVpav_REIFY);
    Zarn_av_extend(args, 1);  // the way @_ is filled: slots written, nothing counted
    AvARRAY(args)[0] = a;
    AvARRAY(args)[1] = b;
    AvFILLp(args) = 1;
    // The references have to be taken before the replacement. Otherwise releasing the old element
    // would use up the test's own reference to b.
    Zarn_av_store(args, 1, Zarn_newSViv(3));
    EXPECT_TRUE(AvREAL(args));
    EXPECT_FALSE(AvREIFY(args));
    EXPECT_EQ(SvREFCNT(a), 2u);  // counted by the array now
    EXPECT_EQ(SvREFCNT(b), 1u);  // counted, then replaced by the store
}

TEST(ArrayReadonlyDeathTest, StoresAtOrPastTheHighestIndexAreRefused) {
    AV* av = array_of(3);
    SvFLAG_on(av, SVf_READONLY);
    // Below the highest index, 2, elements may still be replaced although the array is marked
    // read-only.
    EXPECT_NE(Zarn_av_store(av, 0, Zarn_newSViv(1)), nullptr);
    EXPECT_NE(Zarn_av_store(av, 1, Zarn_newSViv(1)), nullptr);
    const char* msg = "Modification of a read-only value attempted";
    // Each refused call runs in its own child process, so the array here is unchanged for the next
    // check.
    EXPECT_EXIT(Zarn_av_store(av, 2, Zarn_newSViv(1)), croaked, msg);
    EXPECT_EXIT(Zarn_av_push(av, Zarn_newSViv(1)), croaked, msg);
    EXPECT_EXIT(Zarn_av_pop(av), croaked, msg);
    EXPECT_EXIT(Zarn_av_shift(av), croaked, msg);
    EXPECT_EXIT(Zarn_av_unshift(av, 1), croaked, msg);
    EXPECT_EXIT(Zarn_av_clear(av), croaked, msg);
    EXPECT_EXIT(Zarn_av_delete(av, 0, 0), croaked, msg);
}

TEST(ArrayAux, LengthSlotAndIterator) {
    AV* av = array_of(2);
    SV** arylen = Zarn_av_arylen_p(av);
    EXPECT_EQ(*arylen, nullptr);
    // A second call must return the same slot, since callers keep its address and write through
    // it.
    EXPECT_EQ(Zarn_av_arylen_p(av), arylen);  // one record
    IV* iter = Zarn_av_iter_p(av);
    EXPECT_EQ(*iter, 0);
    *iter = 5;
    EXPECT_EQ(*Zarn_av_iter_p(av), 5);
}

TEST(PointerTable, StoreFetchReplaceClear) {
    PTR_TABLE* t = Zarn_ptr_table_new();
    EXPECT_EQ(t->tbl_max, 511u);
    int objs[4];
    Zarn_ptr_table_store(t, &objs[0], &objs[1]);
    // A second store under the same address replaces the value and adds no item.
    Zarn_ptr_table_store(t, &objs[0], &objs[2]);
    EXPECT_EQ(t->tbl_items, 1u);
    EXPECT_EQ(Zarn_ptr_table_fetch(t, &objs[0]), &objs[2]);
    EXPECT_EQ(Zarn_ptr_table_fetch(t, &objs[3]), nullptr);
    Zarn_ptr_table_clear(t);
    EXPECT_EQ(Zarn_ptr_table_fetch(t, &objs[0]), nullptr);
    // Clearing drops the items but keeps the 512 buckets, and the table stays usable.
    EXPECT_EQ(t->tbl_max, 511u);
    Zarn_ptr_table_store(t, &objs[3], &objs[0]);
    EXPECT_EQ(Zarn_ptr_table_fetch(t, &objs[3]), &objs[0]);
    Zarn_ptr_table_free(t);
    Zarn_ptr_table_free(nullptr);
}

TEST(PointerTable, SplitsOnlyOnACollisionWhenFull) {
    PTR_TABLE* t = Zarn_ptr_table_new();
    // Addresses 8 apart hash to consecutive buckets: 512 of them fill every bucket once.
    std::vector<char> block(8 * 1100);
    auto addr = [&](size_t i) { return static_cast<const void*>(&block[0] + i * 8); };
    // Find a start whose 512 successors land in distinct buckets.
    std::vector<bool> used(512);
    size_t stored = 0;
    for (size_t i = 0; stored < 512 && i < 1100; ++i) {
        // Picks addresses until each of the 512 buckets has one item; the 1100 candidates leave
        // room to pass over buckets already used.
        const UV b = ptr_table_hash(addr(i)) & 511;
        if (used[b]) continue;
        used[b] = true;
        Zarn_ptr_table_store(t, addr(i), nullptr);
        ++stored;
    }
    ASSERT_EQ(stored, 512u);
    // There are now as many items as buckets, but no store has met an occupied bucket, so the
    // table has not grown.
    EXPECT_EQ(t->tbl_max, 511u);
    // Addresses differing only in the low 3 bits share a chain: this one collides.
    Zarn_ptr_table_store(t, static_cast<const char*>(addr(0)) + 1, &block[1]);
    EXPECT_EQ(t->tbl_max, 1023u);
    // Null comes back both for addresses stored with null and for those never stored, so this only
    // shows that no key picks up the one real value.
    for (size_t i = 0; i < 1100; ++i)
        if (Zarn_ptr_table_fetch(t, addr(i))) ADD_FAILURE() << "value stored as null came back";
    // Sharing a chain does not make the two addresses one key: the full address is compared.
    EXPECT_EQ(Zarn_ptr_table_fetch(t, static_cast<const char*>(addr(0)) + 1), &block[1]);
    // Items with null values count too: 512 and the colliding one.
    EXPECT_EQ(t->tbl_items, 513u);
    Zarn_ptr_table_free(t);
}
