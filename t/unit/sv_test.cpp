// The value core: arenas, upgrades, string buffers, assignment, mortals,
// references, blessing, release and weak references.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "value/sv.h"
#include "support.h"
#include "zarn.h"

extern "C" {
// Declared here by hand with C linkage; the DESTROY tests further down use it to bind plain
// functions to qualified names such as "Keep::DESTROY".
CV* Zarn_newXS(const char* name, XSUBADDR_t fn, const char* filename);
}

namespace {

class Sv : public ::testing::Test {
protected:
    // Runs before each test. The tests still read shared counters such as ZN_sv_count and
    // ZN_sv_objcount as a difference from a value taken first, since start-up has already
    // allocated values of its own.
    void SetUp() override { zarn_test_interpreter(); }
};

// A croak's message as an eval sees it: the text, the statement's location
// (none here: the compile-time statement has no line) and the closing ".\n".
std::string croaked(const std::string& text) { return text + ".\n"; }

// Takes the length from SvCUR, not from a terminator, so embedded NUL bytes survive. The padding
// check in AppendingAndInsertion depends on that.
std::string str(SV* sv) { return std::string(SvPVX(sv), SvCUR(sv)); }

// The temps stack owns the one count of the returned value, so the caller must not free it. A
// temporary with a single count is what the assignment tests need for a buffer to be taken over.
SV* mortal_string(const char* s) {
    SV* sv = Zarn_newSVpvn(s, std::strlen(s));
    return Zarn_sv_2mortal(sv);
}

// ---------------------------------------------------------------- arenas
TEST_F(Sv, HeadArenaIsCarvedIntoSlotsAndFreedHeadsAreReused) {
    SV* first = Zarn_newSV(0);
    ASSERT_NE(ZN_sv_arenaroot, nullptr);
    // Arenas form a list. The first slot of each is a header whose sv_any points to the next arena
    // and whose sv_refcnt holds the number of slots, so the loop stops at the arena whose address
    // range contains the new head.
    SV* arena = ZN_sv_arenaroot;
    while (!(first >= arena && first < arena + arena->sv_refcnt)) arena = static_cast<SV*>(arena->sv_any);
    EXPECT_EQ(arena->sv_flags, 0u);
    EXPECT_GT(first, arena);  // the first slot is the arena's header
    const I32 live = ZN_sv_count;
    Zarn_sv_free(first);
    EXPECT_EQ(ZN_sv_count, live - 1);
    // A freed head stays in its arena with all type bits set, which is how tests in this file
    // recognise a released value. It goes to the front of ZN_sv_root, so the next allocation gets
    // the same address back.
    EXPECT_EQ(SvTYPE(first), SVTYPEMASK);
    EXPECT_EQ(ZN_sv_root, first);
    EXPECT_EQ(Zarn_newSV(0), first);
}

TEST_F(Sv, SpareChunkBecomesTheNextHeadArena) {
    // An exact multiple of the head size, so the slot count checked at the end comes out as 100,
    // header slot included.
    constexpr U32 size = 100 * sizeof(SV);
    Zarn_offer_nice_chunk(Zarn_safesysmalloc(size), size);
    char* chunk = ZN_nice_chunk;
    ASSERT_NE(chunk, nullptr);
    Zarn_offer_nice_chunk(Zarn_safesysmalloc(64), 64);  // smaller: given back
    EXPECT_EQ(ZN_nice_chunk, chunk);
    while (ZN_sv_root) Zarn_newSV(0);
    // The loop has emptied the free list, so this allocation has to open a new arena, and it takes
    // the spare chunk for it. Without draining the list first, the chunk would stay unused.
    Zarn_newSV(0);
    EXPECT_EQ(reinterpret_cast<char*>(ZN_sv_arenaroot), chunk);
    EXPECT_EQ(ZN_sv_arenaroot->sv_refcnt, 100u);
    EXPECT_EQ(ZN_nice_chunk, nullptr);
}

TEST_F(Sv, BodiesComeFromTypedArenasAndReturnToTheirFreeList) {
    SV* sv = Zarn_newSVpvn("abc", 3);
    ASSERT_NE(ZN_body_arenas, nullptr);
    // For this type sv_any points BODY_NV_OFFSET bytes before the memory really taken from the
    // arena. The offset must be added back before the address is compared with arena bounds or
    // with the free list.
    void* body = static_cast<char*>(sv->sv_any) + BODY_NV_OFFSET;  // PV bodies omit NVX
    // start-up has carved arenas of other types since: find the body's own
    const arena_desc* d = nullptr;
    // Only the first curr descriptors of a set are in use. The range test includes the start of an
    // arena and excludes its end, so a body matches one arena even where two blocks touch.
    for (arena_set* set = ZN_body_arenas; set && !d; set = set->next)
        for (U32 i = 0; i < set->curr; ++i) {
            const arena_desc& a = set->set[i];
            if (static_cast<char*>(body) >= a.arena && static_cast<char*>(body) < a.arena + a.size) d = &a;
        }
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->utype, static_cast<U32>(SVt_PV));
    EXPECT_EQ(d->size, 3880u);
    EXPECT_EQ(ZN_body_arenas->set_size, ARENAS_PER_SET);
    Zarn_sv_free(sv);
    // The free list holds the real body address, not the shifted sv_any. It is last in, first out,
    // so the next string value gets this very body.
    EXPECT_EQ(ZN_body_roots[SVt_PV], body);
    SV* again = Zarn_newSVpvn("x", 1);
    EXPECT_EQ(static_cast<char*>(again->sv_any) + BODY_NV_OFFSET, body);
}

TEST_F(Sv, FullArenaSetOpensANewRecord) {
    Zarn_get_arena(64, SVt_NV);
    // Remembers the current record so that the loop can keep adding arenas until a different one
    // appears at the front. The full record then has ARENAS_PER_SET entries and is linked behind
    // the new one, which holds just the arena that did not fit.
    arena_set* first = ZN_body_arenas;
    while (ZN_body_arenas == first) Zarn_get_arena(64, SVt_NV);
    EXPECT_EQ(ZN_body_arenas->next, first);
    EXPECT_EQ(first->curr, ARENAS_PER_SET);
    EXPECT_EQ(ZN_body_arenas->curr, 1u);
}

TEST_F(Sv, FreeArenasForgetsEverything) {
    Zarn_newSVpvn("abc", 3);
    // Head memory goes away together with the bodies, so SV pointers obtained earlier are invalid
    // from here on. That is why the checks look at the global roots and not at the string created
    // above.
    Zarn_sv_free_arenas();
    EXPECT_EQ(ZN_sv_arenaroot, nullptr);
    EXPECT_EQ(ZN_sv_root, nullptr);
    EXPECT_EQ(ZN_body_arenas, nullptr);
    for (void* root : ZN_body_roots) EXPECT_EQ(root, nullptr);
}

// ---------------------------------------------------------------- upgrade
TEST_F(Sv, UpgradeAdjustsTheTargetByTheOldType) {
    // The expected type differs from the requested one when the old type holds a value the
    // requested one has no room for. An IV asked to become an NV ends up as PVNV, which can hold
    // both, while an empty value asked to become PVMG gets just that.
    struct Case {
        svtype from, to, expected;
    } cases[] = {
        {SVt_IV, SVt_NV, SVt_PVNV}, {SVt_IV, SVt_PV, SVt_PVIV}, {SVt_NV, SVt_PV, SVt_PVNV},
        {SVt_NV, SVt_PVIV, SVt_PVNV}, {SVt_NULL, SVt_PVMG, SVt_PVMG}, {SVt_PV, SVt_PVLV, SVt_PVLV},
    };
    for (const Case& c : cases) {
        SV* sv = Zarn_newSV_type(c.from);
        Zarn_sv_upgrade(sv, c.to);
        EXPECT_EQ(SvTYPE(sv), c.expected) << int(c.from) << " -> " << int(c.to);
    }
}

TEST_F(Sv, UpgradeKeepsTheValues) {
    SV* iv = Zarn_newSViv(42);
    Zarn_sv_upgrade(iv, SVt_PVMG);
    EXPECT_EQ(SvIVX(iv), 42);
    SV* nv = Zarn_newSVnv(1.5);
    Zarn_sv_upgrade(nv, SVt_PVMG);
    EXPECT_EQ(SvNVX(nv), 1.5);
    SV* pv = Zarn_newSVpvn("text", 4);
    Zarn_sv_upgrade(pv, SVt_PVIO);
    EXPECT_EQ(str(pv), "text");
    SV* target = Zarn_newSV(0);
    // The new reference takes over the only count of target. Its pointer has to move along into
    // the larger body, or the referent would be lost.
    SV* ref = Zarn_newRV_noinc(target);
    Zarn_sv_upgrade(ref, SVt_PVMG);
    EXPECT_TRUE(SvROK(ref));
    EXPECT_EQ(SvRV(ref), target);
}

TEST_F(Sv, UpgradeToItsOwnTypeDoesNothing) {
    for (svtype t : {SVt_PVGV, SVt_PVAV, SVt_PVHV}) {
        SV* sv = Zarn_newSV_type(t);
        // An unchanged body address shows that nothing was allocated anew; a fresh body would drop
        // the contents of a glob, array or hash.
        void* body = sv->sv_any;
        Zarn_sv_upgrade(sv, t);
        EXPECT_EQ(sv->sv_any, body);
    }
}

TEST_F(Sv, UpgradeCroaks) {
    // The messages carry the numeric svtype values, here 11 for an array and 12 for a hash, so
    // renumbering the enum changes these texts.
    EXPECT_EQ(zarn_test_die_message([] { Zarn_sv_upgrade(Zarn_newAV(), SVt_PVHV); }),
              croaked("Can't upgrade ARRAY (11) to 12"));
    EXPECT_EQ(zarn_test_die_message([] { Zarn_sv_upgrade(Zarn_newSV_type(SVt_PVMG), SVt_PV); }),
              croaked("sv_upgrade from type 7 down to type 4"));
    EXPECT_EQ(zarn_test_die_message([] { Zarn_sv_upgrade(Zarn_newSV(0), SVt_BIND); }),
              croaked("panic: sv_upgrade to unknown type 1"));
    EXPECT_EQ(zarn_test_die_message([] { Zarn_sv_upgrade(Zarn_newSV_type(SVt_PVIO), SVt_PVHV); }),
              croaked("Can't upgrade IO (15) to 12"));
}

TEST_F(Sv, FreshAggregatesAndHandles) {
    AV* av = Zarn_newAV();
    // Both fields are highest indexes and not counts, so an array without elements has -1 in each.
    EXPECT_EQ(AvFILLp(av), -1);
    EXPECT_EQ(AvMAX(av), -1);
    EXPECT_TRUE(av->sv_flags & SVpav_REAL);
    HV* hv = Zarn_newHV();
    EXPECT_TRUE(hv->sv_flags & SVphv_SHAREKEYS);
    EXPECT_EQ(HvMAX(hv), 7);
    // An IO is an object from birth, without a call to bless. Passing 1 to Zarn_sv_reftype
    // therefore gives its class name instead of the built-in type name.
    IO* io = Zarn_newIO();
    EXPECT_TRUE(SvOBJECT(io));
    EXPECT_EQ(SvSTASH(io), Zarn_gv_stashpv("IO::File", 0));
    EXPECT_STREQ(Zarn_sv_reftype(io, 1), "IO::File");
}

// ---------------------------------------------------------------- growth, chop, backoff
TEST_F(Sv, GrowRoundsToEightBytes) {
    SV* sv = Zarn_newSV(0);
    // Growing an empty head also upgrades it to a string type. Sizes are rounded up to a multiple
    // of eight: 1 gives 8 and 13 gives 16.
    Zarn_sv_grow(sv, 1);
    EXPECT_EQ(SvTYPE(sv), SVt_PV);
    EXPECT_EQ(SvLEN(sv), 8u);
    Zarn_sv_grow(sv, 13);
    EXPECT_EQ(SvLEN(sv), 16u);
    Zarn_sv_grow(sv, 4);  // never shrinks
    EXPECT_EQ(SvLEN(sv), 16u);
    // A request this close to the top of the size range would wrap to a tiny number when rounded
    // up, so it must croak before allocating.
    EXPECT_NE(zarn_test_die_message([&] { Zarn_sv_grow(sv, SIZE_MAX - 10); })
                  .find("panic: memory wrap"), std::string::npos);
}

TEST_F(Sv, ChopStoresTheOffsetBeforeTheString) {
    SV* sv = Zarn_newSVpvn("abcdef", 6);
    const STRLEN len = SvLEN(sv);
    // Chopping moves the start pointer forward and leaves the bytes where they are. SvLEN shrinks
    // by the same amount because it counts only the space from the new start on.
    Zarn_sv_chop(sv, SvPVX(sv) + 3);
    EXPECT_EQ(str(sv), "def");
    EXPECT_TRUE(SvOOK(sv));
    EXPECT_EQ(SvLEN(sv), len - 3);
    EXPECT_EQ(static_cast<U8>(SvPVX(sv)[-1]), 3);
    // The stored offset counts from the start of the block and not from the previous chop: 3 + 1
    // gives 4. One backoff can thus undo several chops.
    Zarn_sv_chop(sv, SvPVX(sv) + 1);  // offsets add up
    EXPECT_EQ(static_cast<U8>(SvPVX(sv)[-1]), 4);
}

TEST_F(Sv, LongChopUsesEightBytesAndBackoffRestores) {
    std::string text(400, 'x');
    // Puts a marker at the point where the chopped string will begin, so that the last check can
    // tell the right bytes were moved back.
    text.replace(300, 3, "end");
    SV* sv = Zarn_newSVpvn(text.data(), text.size());
    char* block = SvPVX(sv);
    const STRLEN len = SvLEN(sv);
    Zarn_sv_chop(sv, SvPVX(sv) + 300);
    // An offset of 300 does not fit in one byte. A zero directly before the string says so, and
    // the full value lies in the eight bytes before that zero, hence the read at -9. The read uses
    // memcpy because that address need not be aligned.
    EXPECT_EQ(SvPVX(sv)[-1], 0);
    STRLEN stored;
    std::memcpy(&stored, SvPVX(sv) - 9, sizeof stored);
    EXPECT_EQ(stored, 300u);
    // Backing off moves the remaining string to the start of the block, so the pointer and the
    // length return to their values from before the chop while the text stays the shortened one.
    EXPECT_EQ(Zarn_sv_backoff(sv), 0);
    EXPECT_FALSE(SvOOK(sv));
    EXPECT_EQ(SvPVX(sv), block);
    EXPECT_EQ(SvLEN(sv), len);
    EXPECT_EQ(str(sv).substr(0, 3), "end");
}

TEST_F(Sv, GrowAfterChopOverAllocates) {
    SV* sv = Zarn_newSVpvn("abcdefgh", 8);
    Zarn_sv_chop(sv, SvPVX(sv) + 4);
    Zarn_sv_grow(sv, 40);  // after backing off: 40 + 10 * (40 - 4)
    // A chopped start pointer is not the address the allocator gave out, so the offset has to be
    // undone before the block can be resized. The resulting 400 is already a multiple of eight, so
    // rounding adds nothing.
    EXPECT_FALSE(SvOOK(sv));
    EXPECT_EQ(SvLEN(sv), 400u);
    EXPECT_EQ(str(sv), "efgh");
}

TEST_F(Sv, ChopRejectsPointersOutsideTheBuffer) {
    SV* sv = Zarn_newSVpvn("abc", 3);
    // A result of 0 from rfind with position 0 means the message starts with this text. Only the
    // start is compared, because the pointer values in the message change from run to run.
    EXPECT_EQ(zarn_test_die_message([&] { Zarn_sv_chop(sv, SvPVX(sv) - 1); }).rfind("panic: sv_chop ptr=", 0), 0u);
    const std::string beyond = zarn_test_die_message([&] { Zarn_sv_chop(sv, SvPVX(sv) + 100); });
    EXPECT_EQ(beyond.rfind("panic: sv_chop ptr=", 0), 0u);
    EXPECT_NE(beyond.find("(was"), std::string::npos);
}

// ---------------------------------------------------------------- mortals
TEST_F(Sv, MortalsArePushedOnTheTempsStack) {
    EXPECT_EQ(Zarn_sv_2mortal(nullptr), nullptr);
    const I32 ix = ZN_tmps_ix;
    const U32 flags = ZN_sv_undef.sv_flags;
    // Immortal values pass through untouched: nothing is pushed and no flag is set, since a later
    // release from the temps stack would have nothing to do for them.
    EXPECT_EQ(Zarn_sv_2mortal(&ZN_sv_undef), &ZN_sv_undef);
    EXPECT_EQ(ZN_tmps_ix, ix);
    EXPECT_EQ(ZN_sv_undef.sv_flags, flags);
    SV* m = Zarn_sv_newmortal();
    EXPECT_EQ(ZN_tmps_stack[ZN_tmps_ix], m);
    // Compares the whole flag word, so a new mortal has no type, no value and no flag other than
    // the temporary one.
    EXPECT_EQ(m->sv_flags, SVs_TEMP);
    SV* f = Zarn_newSVpvn_flags("u", 1, SVs_TEMP | SVf_UTF8);
    EXPECT_EQ(ZN_tmps_stack[ZN_tmps_ix], f);
    EXPECT_TRUE(SvUTF8(f));
    // The extra count goes to the reference, because the noinc form adds none itself. Making the
    // reference clears the temporary flag on its referent, which keeps a later assignment from
    // treating that value as one whose buffer may be taken.
    SV* ref = Zarn_newRV_noinc(SvREFCNT_inc(f));
    EXPECT_FALSE(SvTEMP(f));
    EXPECT_EQ(SvTYPE(ref), SVt_IV);
}

TEST_F(Sv, MortalCopyCopiesAndIsMortal) {
    SV* src = Zarn_newSVpvn("copy", 4);
    SV* m = Zarn_sv_mortalcopy(src);
    EXPECT_EQ(str(m), "copy");
    EXPECT_NE(SvPVX(m), SvPVX(src));
    EXPECT_TRUE(SvTEMP(m));
    EXPECT_EQ(ZN_tmps_stack[ZN_tmps_ix], m);
}

// ---------------------------------------------------------------- constructors
TEST_F(Sv, StringConstructors) {
    // A length of 0 makes Zarn_newSVpv measure the string itself, whereas Zarn_newSVpvn takes 0
    // literally and gives a defined empty string. A null pointer gives an undefined value whatever
    // the length says.
    EXPECT_EQ(str(Zarn_newSVpv("abc", 0)), "abc");
    SV* empty = Zarn_newSVpvn("abc", 0);
    EXPECT_TRUE(SvPOK(empty));
    EXPECT_EQ(SvCUR(empty), 0u);
    EXPECT_FALSE(SvOK(Zarn_newSVpvn(nullptr, 3)));
    EXPECT_EQ(zarn_test_die_message([] { Zarn_sv_setpvn(Zarn_newSV(0), "x", static_cast<STRLEN>(-1)); }),
              croaked("panic: sv_setpvn called with negative strlen"));
}

TEST_F(Sv, SharedKeyStrings) {
    SV* sv = Zarn_newSVpvn_share("key", 3, 0);
    EXPECT_EQ(sv->sv_flags & 0x9004400u, 0x9004400u);
    // A zero SvLEN says that the value does not own its buffer: the bytes belong to a shared key
    // record. They must not be changed in place, which is why the append below has to make a
    // private copy first.
    EXPECT_EQ(SvLEN(sv), 0u);
    EXPECT_EQ(str(sv), "key");
    // without a hash given, the record takes the key hash of its bytes
    // (one-at-a-time, seed 0; values from an independent computation)
    EXPECT_EQ(HEK_HASH(hek_from_key_buffer(SvPVX(sv))), 0xe9806307u);
    // UTF-8 bytes that all fit in a byte are stored downgraded
    SV* down = Zarn_newSVpvn_share("caf\xc3\xa9", -5, 0);
    EXPECT_FALSE(SvUTF8(down));
    EXPECT_EQ(str(down), "caf\xe9");
    EXPECT_EQ(HEK_HASH(hek_from_key_buffer(SvPVX(down))), 0xeefbf723u);
    // writing to it gives the value its own copy
    Zarn_sv_catpvn(sv, "s", 1);
    EXPECT_FALSE(SvREADONLY(sv));
    EXPECT_NE(SvLEN(sv), 0u);
    EXPECT_EQ(str(sv), "keys");
}

TEST_F(Sv, NewSVsvOfAFreedValueWarns) {
    SV* old = Zarn_newSV(0);
    Zarn_sv_free(old);
    // The freed head must be passed on at once: another allocation would reuse it and make it look
    // live again. A freed value and a null pointer both give null.
    EXPECT_EQ(Zarn_newSVsv(old), nullptr);
    EXPECT_EQ(Zarn_newSVsv(nullptr), nullptr);
}

// ---------------------------------------------------------------- assignment
TEST_F(Sv, AssignmentTakesOverATemporaryBuffer) {
    SV* dst = Zarn_newSV(0);
    SV* src = mortal_string("stolen");
    char* buf = SvPVX(src);
    Zarn_sv_setsv(dst, src);
    // The source is temporary and has one count, so nobody else can look at its buffer and the
    // pointer is moved instead of the bytes. The source must end up without a buffer, or the same
    // block would be freed twice.
    EXPECT_EQ(SvPVX(dst), buf);
    EXPECT_FALSE(SvOK(src));
    EXPECT_EQ(SvPVX(src), nullptr);
    EXPECT_EQ(SvLEN(src), 0u);
    EXPECT_FALSE(SvTEMP(dst));
}

TEST_F(Sv, AssignmentCopiesWhenStealingIsRefused) {
    SV* nosteal = mortal_string("kept");
    SV* dst = Zarn_newSV(0);
    Zarn_sv_setsv_flags(dst, nosteal, SV_GMAGIC | SV_NOSTEAL);
    EXPECT_NE(SvPVX(dst), SvPVX(nosteal));
    EXPECT_EQ(str(nosteal), "kept");
    SV* counted = mortal_string("two");
    // With a second count somebody else may still read the source after the assignment, so its
    // text must be copied even though it is a temporary.
    SvREFCNT_inc(counted);
    Zarn_sv_setsv(dst, counted);
    EXPECT_EQ(str(counted), "two");
    EXPECT_NE(SvPVX(dst), SvPVX(counted));
}

TEST_F(Sv, AssignmentSharesKeyStringsWhenAsked) {
    SV* key = Zarn_newSVpvn_share("hkey", 4, 0);
    SV* dst = Zarn_newSV(0);
    Zarn_sv_setsv_flags(dst, key, SV_GMAGIC | SV_COW_SHARED_HASH_KEYS);
    EXPECT_EQ(SvPVX(dst), SvPVX(key));
    // The pair of flags marks a shared buffer that a write may replace, as opposed to a true
    // constant, which carries the read-only flag alone and croaks.
    EXPECT_TRUE(SvREADONLY(dst) && SvFAKE(dst));
    // Writing gives up the share of the key record first, so the other holder still sees its old
    // text.
    Zarn_sv_setpvn(dst, "own", 3);
    EXPECT_NE(SvPVX(dst), SvPVX(key));
    EXPECT_EQ(str(key), "hkey");
    SV* plain = Zarn_newSV(0);
    Zarn_sv_setsv(plain, key);  // without the flag: a copy
    EXPECT_NE(SvPVX(plain), SvPVX(key));
    EXPECT_FALSE(SvREADONLY(plain));
}

TEST_F(Sv, AssigningIntegersAndFloats) {
    SV* five = Zarn_newSViv(5);
    SV* undef = Zarn_newSV(0);
    Zarn_sv_setsv(undef, five);
    EXPECT_EQ(SvTYPE(undef), SVt_IV);
    EXPECT_EQ(undef->sv_flags & SVf_OK, SVf_IOK | SVp_IOK);
    EXPECT_EQ(SvIVX(undef), 5);
    SV* string = Zarn_newSVpvn("old", 3);
    Zarn_sv_setsv(string, five);
    // The target keeps its string type and gains room for an integer. The string flag has to be
    // cleared, or "old" would still pass for the current value.
    EXPECT_EQ(SvTYPE(string), SVt_PVIV);
    EXPECT_FALSE(SvPOK(string));
    SV* half = Zarn_newSVnv(0.5);
    SV* iv = Zarn_newSViv(1);
    Zarn_sv_setsv(iv, half);
    EXPECT_EQ(SvTYPE(iv), SVt_PVNV);  // an IV cannot hold a float: it grows to PVNV
    EXPECT_EQ(SvNVX(iv), 0.5);
    // A null source counts as undefined and clears the target.
    Zarn_sv_setsv(iv, nullptr);
    EXPECT_FALSE(SvOK(iv));
}

TEST_F(Sv, AssignmentCroaks) {
    EXPECT_EQ(zarn_test_die_message([] { Zarn_sv_setsv(Zarn_newAV(), Zarn_newSViv(1)); }),
              croaked("Cannot copy to ARRAY"));
    EXPECT_EQ(zarn_test_die_message([] { Zarn_sv_setsv(Zarn_newSV(0), Zarn_newHV()); }),
              croaked("Bizarre copy of HASH"));
    SV* ro = Zarn_newSViv(1);
    ro->sv_flags |= SVf_READONLY;
    // while compiling read-only values may still be set: the croak is a run-time one
    COP runtime{};
    runtime.stash = ZN_defstash;
    // ZN_curcop now points at a local variable, so it must be put back before the test returns.
    // The croak is caught inside the helper, which lets the restoring line run.
    ZN_curcop = &runtime;
    EXPECT_EQ(zarn_test_die_message([&] { Zarn_sv_setsv(ro, Zarn_newSViv(2)); }), croaked(ZN_no_modify));
    ZN_curcop = &ZN_compiling;
}

TEST_F(Sv, AppendingAndInsertion) {
    SV* sv = Zarn_newSVpvn("abc", 3);
    // Growing the buffer can move it and leave the source pointer behind, so appending a value to
    // itself needs care that other sources do not.
    Zarn_sv_catpvn(sv, SvPVX(sv), 3);  // from its own buffer
    EXPECT_EQ(str(sv), "abcabc");
    Zarn_sv_catpv(sv, nullptr);
    Zarn_sv_catsv(sv, Zarn_newSViv(7));
    EXPECT_EQ(str(sv), "abcabc7");

    SV* gap = Zarn_newSVpvn("abcd", 4);
    // The offset lies past the end: the four existing bytes are followed by six NULs to reach 10,
    // then by the five new bytes, 15 in all.
    Zarn_sv_insert(gap, 10, 0, "12345", 5);
    // The literal is split because "\012" would be read as one octal escape. The explicit length
    // keeps the embedded NULs.
    EXPECT_EQ(str(gap), std::string("abcd\0\0\0\0\0\0" "12345", 15));

    // Each case replaces len bytes at offset with little. The cases differ in how the new length
    // compares with the old one and in which side of the gap is shorter, since that decides which
    // bytes are moved.
    struct Case {
        const char* before;
        STRLEN offset, len;
        const char* little;
        const char* after;
    } cases[] = {
        {"abcdefghij", 1, 3, "X", "aXefghij"},     // short head: moved up, front chopped
        {"abcdefghij", 6, 3, "X", "abcdefXj"},     // short tail: moved down
        {"abcdefghij", 0, 4, "", "efghij"},        // nothing before, nothing new
        {"abcdefghij", 0, 4, "XY", "XYefghij"},
        {"abcdefghij", 2, 2, "WXYZ", "abWXYZefghij"},
        {"abcdefghij", 2, 2, "QR", "abQRefghij"},
    };
    for (const Case& c : cases) {
        SV* v = Zarn_newSVpvn(c.before, std::strlen(c.before));
        Zarn_sv_insert(v, c.offset, c.len, c.little, std::strlen(c.little));
        EXPECT_EQ(str(v), c.after) << c.before << " @" << c.offset;
        // The terminator lies outside SvCUR and str() would not notice its loss, so it is checked
        // separately after each move.
        EXPECT_EQ(SvPVX(v)[SvCUR(v)], '\0');
    }
    EXPECT_EQ(zarn_test_die_message([] { Zarn_sv_insert(nullptr, 0, 0, "", 0); }),
              croaked("Can't modify non-existent substring"));
}

TEST_F(Sv, TakingOwnershipOfABlock) {
    SV* sv = Zarn_newSV(0);
    char* block = static_cast<char*>(Zarn_safesysmalloc(5));
    std::memcpy(block, "hello", 5);
    // The value takes over the block, which must not be used or freed by the caller afterwards.
    // Five bytes leave no room for a terminator, so the block is enlarged to 8 before the NUL is
    // added.
    Zarn_sv_usepvn(sv, block, 5);
    EXPECT_EQ(str(sv), "hello");
    EXPECT_EQ(SvLEN(sv), 8u);
    EXPECT_EQ(SvPVX(sv)[5], '\0');
    Zarn_sv_usepvn(sv, nullptr, 0);
    EXPECT_FALSE(SvOK(sv));
}

// ---------------------------------------------------------------- truth
TEST_F(Sv, Truth) {
    // Among strings only the empty one and exactly "0" are false, so "0.0" and "00" are true
    // although their numeric value is zero. Numbers are false when they equal zero, and a null
    // pointer is false too.
    struct Case {
        SV* sv;
        bool truth;
    } cases[] = {
        {Zarn_newSVpvn("0.0", 3), true}, {Zarn_newSVpvn("0", 1), false}, {Zarn_newSVpvn("", 0), false},
        {Zarn_newSVpvn("00", 2), true},  {Zarn_newSViv(0), false},       {Zarn_newSViv(-3), true},
        {Zarn_newSVnv(0.0), false},      {Zarn_newSVnv(0.25), true},     {nullptr, false},
    };
    for (const Case& c : cases) EXPECT_EQ(Zarn_sv_true(c.sv) != 0, c.truth);
}

// ---------------------------------------------------------------- references and blessing
TEST_F(Sv, ReferenceTypeNames) {
    SV* lv = Zarn_newSV_type(SVt_PVLV);
    // The reported name depends on this letter as well as on the type: with 'T' the same value is
    // called a plain scalar.
    LvTYPE(lv) = 'x';
    EXPECT_STREQ(Zarn_sv_reftype(lv, 0), "LVALUE");
    LvTYPE(lv) = 'T';
    EXPECT_STREQ(Zarn_sv_reftype(lv, 0), "SCALAR");
    EXPECT_STREQ(Zarn_sv_reftype(Zarn_newRV_noinc(Zarn_newSV(0)), 0), "REF");
    EXPECT_STREQ(Zarn_sv_reftype(Zarn_newSV_type(SVt_PVCV), 0), "CODE");
    EXPECT_STREQ(Zarn_sv_reftype(Zarn_newSV_type(SVt_PVGV), 0), "SCALAR");
    HV* anon = Zarn_newHV();
    // The class here is a hash that was never given a name, so the class query falls back to a
    // placeholder. With 0 as the second argument blessing is ignored and the underlying type is
    // named.
    SV* obj = Zarn_sv_bless(Zarn_newRV_noinc(Zarn_newHV()), anon);
    EXPECT_STREQ(Zarn_sv_reftype(SvRV(obj), 1), "__ANON__");
    EXPECT_STREQ(Zarn_sv_reftype(SvRV(obj), 0), "HASH");
}

TEST_F(Sv, BlessingCountsObjectsAndStashes) {
    HV* first = Zarn_gv_stashpv("First", 1);
    HV* second = Zarn_gv_stashpv("Second", 1);
    const U32 first_count = first->sv_refcnt;
    const I32 objects = ZN_sv_objcount;
    SV* rv = Zarn_newSV(0);
    // Makes rv a reference to a new blessed value. The object holds a count on its stash, so both
    // the object counter and the count of First go up by one.
    SV* target = Zarn_newSVrv(rv, "First");
    EXPECT_EQ(SvTYPE(target), SVt_PVMG);
    EXPECT_EQ(ZN_sv_objcount, objects + 1);
    EXPECT_EQ(first->sv_refcnt, first_count + 1);
    EXPECT_TRUE(Zarn_sv_isobject(rv));
    EXPECT_TRUE(Zarn_sv_isa(rv, "First"));
    // Blessing again returns the count held on the old stash. The object counter stays as it is,
    // because it is still the same object.
    Zarn_sv_bless(rv, second);
    EXPECT_EQ(ZN_sv_objcount, objects + 1);
    EXPECT_EQ(first->sv_refcnt, first_count);
    EXPECT_FALSE(Zarn_sv_isa(rv, "First"));
    // IO handles are left out of the object counter, so blessing one must not raise it.
    Zarn_sv_bless(Zarn_newRV_noinc(Zarn_newIO()), second);
    EXPECT_EQ(ZN_sv_objcount, objects + 1);
}

TEST_F(Sv, BlessingReadOnlyReferents) {
    EXPECT_EQ(zarn_test_die_message([] { Zarn_sv_bless(Zarn_newSViv(1), nullptr); }),
              croaked("Can't bless non-reference value"));
    SV* ro = Zarn_newSViv(1);
    ro->sv_flags |= SVf_READONLY;
    EXPECT_EQ(zarn_test_die_message([&] { Zarn_sv_bless(Zarn_newRV(ro), nullptr); }), croaked(ZN_no_modify));
    // This value is read-only merely because its buffer is shared, so blessing gives it a private
    // copy and goes ahead. The integer above is a true constant and is refused.
    SV* shared = Zarn_newSVpvn_share("k", 1, 0);
    SV* rv = Zarn_sv_bless(Zarn_newRV(shared), Zarn_gv_stashpv("K", 1));
    EXPECT_TRUE(SvOBJECT(shared));
    EXPECT_FALSE(SvREADONLY(shared));
    EXPECT_EQ(SvRV(rv), shared);
}

TEST_F(Sv, SetRefConstructors) {
    SV* rv = Zarn_newSV(0);
    // A null class name leaves the new referent unblessed.
    Zarn_sv_setref_iv(rv, nullptr, -4);
    EXPECT_EQ(SvIVX(SvRV(rv)), -4);
    Zarn_sv_setref_pvn(rv, "Cls", "ab", 2);
    EXPECT_EQ(str(SvRV(rv)), "ab");
    EXPECT_TRUE(Zarn_sv_isa(rv, "Cls"));
    // A null pointer does not produce a reference to an undefined value: rv itself becomes
    // undefined.
    Zarn_sv_setref_pv(rv, nullptr, nullptr);
    EXPECT_FALSE(SvOK(rv));
}

TEST_F(Sv, UnrefMortalisesALastReference) {
    SV* target = Zarn_newSVpvn("t", 1);
    SV* rv = Zarn_newRV_noinc(target);
    // The reference held the only count. Instead of dropping it to zero, unref hands it to the
    // temps stack, so the count stays 1 and code still using the referent is not left with a freed
    // value.
    Zarn_sv_unref(rv);
    EXPECT_FALSE(SvROK(rv));
    EXPECT_EQ(target->sv_refcnt, 1u);
    EXPECT_TRUE(SvTEMP(target));  // alive until the next statement boundary
    EXPECT_EQ(ZN_tmps_stack[ZN_tmps_ix], target);
    SV* other = Zarn_newSVpvn("o", 1);
    SV* rv2 = Zarn_newRV_noinc(other);
    // With this flag the count is dropped on the spot and the referent is gone when the call
    // returns.
    Zarn_sv_unref_flags(rv2, SV_IMMEDIATE_UNREF);
    EXPECT_EQ(SvTYPE(other), SVTYPEMASK);
}

// ---------------------------------------------------------------- release
TEST_F(Sv, ImmortalsSurviveAnyNumberOfReleases) {
    for (int i = 0; i < 5; ++i) Zarn_sv_free(&ZN_sv_undef);
    // Forces the worst case, a count already at zero. The release must restore the immortal count,
    // since this head is a global variable and must not end up on the arena free list.
    ZN_sv_undef.sv_refcnt = 0;
    Zarn_sv_free(&ZN_sv_undef);
    EXPECT_EQ(ZN_sv_undef.sv_refcnt, SvREFCNT_IMMORTAL);
}

TEST_F(Sv, ReleasingAReferenceReleasesTheReferent) {
    SV* target = Zarn_newSVpvn("x", 1);
    // Zarn_newRV adds a count of its own, unlike the noinc form, so the test still owns target
    // after rv is gone.
    SV* rv = Zarn_newRV(target);
    EXPECT_EQ(target->sv_refcnt, 2u);
    Zarn_sv_free(rv);
    EXPECT_EQ(target->sv_refcnt, 1u);
    EXPECT_EQ(SvTYPE(rv), SVTYPEMASK);
}

// ---------------------------------------------------------------- DESTROY
SV* kept_alive = nullptr;
// A DESTROY body receives nothing but its CV, so the bodies report through these variables: the
// number of calls, and the class names appended in the order they ran.
int destroy_calls = 0;
std::string destroyed_in;

void destroy_body(CV*, const char* cls, bool keep, const char* rebless) {
    // Pops the mark, whose next slot holds the first argument. With a mark of 4, ax is 5, and the
    // stack pointer is set back to 4, meaning that nothing is returned.
    const I32 ax = *ZN_markstack_ptr-- + 1;
    SV* self = ZN_stack_base[ax];
    ZN_stack_sp = ZN_stack_base + ax - 1;
    ++destroy_calls;
    destroyed_in += cls;
    // The count is added to the reference that was passed in, not to the object. As long as that
    // reference lives, it keeps the object alive through its own count.
    if (keep) kept_alive = SvREFCNT_inc(self);
    if (rebless) Zarn_sv_bless(self, Zarn_gv_stashpv(rebless, 1));
}
void keep_destroy(CV* cv) { destroy_body(cv, "Keep", true, nullptr); }
void first_destroy(CV* cv) { destroy_body(cv, "A", false, "B"); }
void second_destroy(CV* cv) { destroy_body(cv, "B", false, nullptr); }

TEST_F(Sv, DestroyMayReviveTheObject) {
    Zarn_newXS("Keep::DESTROY", keep_destroy, __FILE__);
    SV* rv = Zarn_newSV(0);
    SV* obj = Zarn_newSVrv(rv, "Keep");
    // Drops the last count of the object, so DESTROY runs. Because the body keeps its argument,
    // the release has to be called off: the object stays blessed, with one count held through
    // kept_alive.
    Zarn_sv_free(rv);
    EXPECT_EQ(destroy_calls, 1);
    ASSERT_NE(kept_alive, nullptr);
    EXPECT_EQ(SvRV(kept_alive), obj);
    EXPECT_EQ(obj->sv_refcnt, 1u);
    EXPECT_TRUE(SvOBJECT(obj));
}

TEST_F(Sv, DestroyAfterReblessRunsTheNewClass) {
    Zarn_newXS("A::DESTROY", first_destroy, __FILE__);
    Zarn_newXS("B::DESTROY", second_destroy, __FILE__);
    SV* rv = Zarn_newSV(0);
    SV* obj = Zarn_newSVrv(rv, "A");
    // Taken after blessing, so the object is included and its release must lower the counter by
    // exactly one, however many destructors run.
    const I32 objects = ZN_sv_objcount;
    // The A body blesses the object into B while it is being destroyed. The release notices the
    // changed class and runs that destructor as well before freeing, which gives "AB".
    Zarn_sv_free(rv);
    EXPECT_EQ(destroyed_in, "AB");
    EXPECT_EQ(SvTYPE(obj), SVTYPEMASK);
    EXPECT_EQ(ZN_sv_objcount, objects - 1);
}

TEST_F(Sv, DestroyCreatingAReferenceDuringTheObjectSweepCroaks) {
    Zarn_newXS("Keep::DESTROY", keep_destroy, __FILE__);
    SV* rv = Zarn_newSV(0);
    Zarn_newSVrv(rv, "Keep");
    // In an ordinary release a surviving reference revives the object, but during this sweep it is
    // an error, and the message names the class.
    EXPECT_EQ(zarn_test_die_message([] { Zarn_sv_clean_objs(); }),
              croaked("DESTROY created new reference to dead object 'Keep'"));
}

// ---------------------------------------------------------------- weak references
TEST_F(Sv, WeakeningTheOnlyReferenceFreesTheReferent) {
    SV* target = Zarn_newSVpvn("gone", 4);
    SV* rv = Zarn_newRV_noinc(target);
    // Weakening gives up the count held by the reference. It was the only one, so target dies
    // during the call and rv is cleared instead of being left pointing at a freed head.
    Zarn_sv_rvweaken(rv);
    EXPECT_EQ(SvTYPE(target), SVTYPEMASK);
    EXPECT_FALSE(SvOK(rv));
}

TEST_F(Sv, WeakReferencesBecomeUndefinedWhenTheReferentDies) {
    SV* target = Zarn_newSVpvn("t", 1);
    SV* strong = Zarn_newRV(target);
    SV* weak = Zarn_newRV(target);
    // The count was 3: the test's own and one for each reference. Weakening takes one away.
    Zarn_sv_rvweaken(weak);
    EXPECT_TRUE(SvWEAKREF(weak));
    EXPECT_EQ(target->sv_refcnt, 2u);  // the strong ref and our own
    Zarn_sv_rvweaken(weak);  // twice: a warning, no change
    EXPECT_EQ(target->sv_refcnt, 2u);
    // The two releases take the count from 2 to 0. The weak reference does not delay this and is
    // reset when target dies.
    Zarn_sv_free(target);
    Zarn_sv_free(strong);
    EXPECT_FALSE(SvOK(weak));
    EXPECT_FALSE(SvROK(weak));
}

TEST_F(Sv, OverwritingAWeakReferenceLeavesTheBackReferenceList) {
    HV* target = Zarn_newHV();
    SV* weak = Zarn_newRV(target);
    Zarn_sv_rvweaken(weak);
    Zarn_sv_setsv(weak, Zarn_newSViv(3));  // made normal first: leaves the list
    EXPECT_EQ(target->sv_refcnt, 1u);
    // Had weak stayed on the list of back references, freeing target would clear it and wipe out
    // the 3 assigned above.
    Zarn_sv_free(target);
    EXPECT_EQ(SvIVX(weak), 3);
    EXPECT_EQ(zarn_test_die_message([] { Zarn_sv_rvweaken(Zarn_newSViv(1)); }),
              croaked("Can't weaken a nonreference"));
}

// ---------------------------------------------------------------- global destruction
TEST_F(Sv, CleanAllReleasesEveryLiveHeadButTheKeyTable) {
    ASSERT_NE(ZN_strtab, nullptr);  // the interpreter's own: its values are counts, not heads
    SV* plain = Zarn_newSVpvn("p", 1);
    // Releases the remaining values whatever their counts are. Their heads stay in the arenas, so
    // the freed mark on plain can still be read afterwards.
    EXPECT_GT(Zarn_sv_clean_all(), 0);
    EXPECT_EQ(SvTYPE(plain), SVTYPEMASK);
    EXPECT_EQ(SvTYPE(ZN_strtab), SVt_PVHV);
}

}  // namespace
