// The interpreter stacks, stack segments, mortals and every kind of
// save-stack entry with its restore at scope exit.
#include <gtest/gtest.h>

#define ZARN_TEST_CONSTRUCT_AT_START
#include "support.h"
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "vm/context.h"
#include "value/gv.h"
#include "value/hv.h"
#include "interp/interp.h"
#include "io/io.h"
#include "value/mg.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "base/util.h"
#include "zarn.h"

namespace {

// Death by signal yields false here, so a crash in the child cannot pass for the panic a test
// expects.
bool exited_nonzero(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

// Fixture for all the suites here. Each test starts from stacks prepared by zarn_test_stacks, and
// the growth tests depend on the exact sizes those stacks start with.
class ScopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        zarn_test_stacks();
        // Both flags are interpreter globals and would carry over between tests. The callback
        // tests read ZN_localizing and the scope exit test reads ZN_tainted.
        ZN_tainted = false;
        ZN_localizing = 0;
    }

    // Pushes an entry the way a module does: payload slots, then the kind.
    static void push_raw(std::initializer_list<SaveSlot> payload, I32 kind) {
        // Room is made for the payload and the kind before the first write, because growth may
        // move the stack. Two payload slots, for instance, ask for three. The kind goes in last
        // and so lies on top, where the unwind meets it first and learns how to read what is
        // below.
        Zarn_savestack_grow_cnt(static_cast<I32>(payload.size()) + 1);
        for (const SaveSlot& s : payload) ZN_savestack[ZN_savestack_ix++] = s;
        ZN_savestack[ZN_savestack_ix++].any_i32 = kind;
    }
    static SaveSlot ptr_slot(void* p) { SaveSlot s; s.any_ptr = p; return s; }
    // The whole slot is zeroed through its wide member first, so the bytes outside the 32-bit
    // value are defined.
    static SaveSlot i32_slot(I32 i) { SaveSlot s; s.any_iv = 0; s.any_i32 = i; return s; }

    static GV* new_glob() {
        GV* gv = Zarn_newSV_type(SVt_PVGV);
        // The glob body is attached before SVpgv_GP goes on, so the flag is never set on a head
        // that lacks a body.
        GvGP(gv) = Zarn_newGP(gv);
        SvFLAG_on(gv, SVpgv_GP);
        return gv;
    }
    static SV* new_iv(IV i) { return Zarn_newSViv(i); }
};

// ---------------------------------------------------------------- growth
TEST_F(ScopeTest, ArgumentStackGrowsOnceAndCallerContinuesFromResult) {
    SV* vals[10];
    SV** sp = ZN_stack_sp;
    // The pointer is advanced before the store, which leaves slot 0 holding the undefined value
    // and puts the ten integers in slots 1 to 10. Each integer is its own index, taken from the
    // pointer difference.
    for (auto& v : vals) *++sp = v = new_iv(&v - vals);
    // Growth may move the stack, so the old sp must not be used afterwards. The returned pointer
    // stands for the same height in the new block.
    sp = stack_extend(sp, 1000);
    ASSERT_GE(ZN_stack_max - sp, 1000);
    EXPECT_EQ(sp, ZN_stack_base + 10);
    // The cached base has to follow the array's buffer when that is reallocated, otherwise pushes
    // would land in the old block.
    EXPECT_EQ(ZN_stack_base, AvARRAY(ZN_curstack));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(ZN_stack_base[i + 1], vals[i]);
    EXPECT_EQ(ZN_stack_base[0], &ZN_sv_undef);
    SV** again = stack_extend(sp, 1000);
    EXPECT_EQ(again, sp);  // room already there: no growth
}

TEST_F(ScopeTest, MarkStackGrowsByHalfAndKeepsEntries) {
    // Marks go in as pointers but come back as offsets from the stack base, so they stay valid
    // when the argument stack moves. Forty of them overrun 32 slots and cause one growth to 32 +
    // 16 = 48.
    for (I32 i = 0; i < 40; ++i) push_mark(ZN_stack_base + i);
    EXPECT_EQ(ZN_markstack_max - ZN_markstack, 48);
    for (I32 i = 39; i >= 0; --i) EXPECT_EQ(pop_mark(), i);
    EXPECT_EQ(ZN_markstack_ptr, ZN_markstack);
}

TEST_F(ScopeTest, ScopeAndSaveStacksGrow) {
    // Scope number 33 is the first that does not fit in 32 slots, so one growth by half gives 48.
    for (int i = 0; i < 33; ++i) Zarn_push_scope();
    EXPECT_EQ(ZN_scopestack_max, 48);
    for (int i = 0; i < 33; ++i) Zarn_pop_scope();
    EXPECT_EQ(ZN_scopestack_ix, 0);

    Zarn_savestack_grow();
    EXPECT_EQ(ZN_savestack_max, 196);
    // The index is moved by hand over slots that hold no entries. It has to return to 0 before
    // anything unwinds, or those slots would be read as kinds and payloads.
    ZN_savestack_ix = 190;
    // The counted form grows to what was asked for: 190 in use plus 30 makes 220.
    Zarn_savestack_grow_cnt(30);
    EXPECT_EQ(ZN_savestack_max, 220);
    ZN_savestack_ix = 0;

    // Many entries through the room checks.
    int vars[200];
    for (int& v : vars) v = 1;
    // An entry needs at least an address and a kind, so 200 of them take 400 slots or more and
    // cannot fit in 220. The stack therefore has to grow while live entries are on it, and they
    // must survive the move.
    Zarn_push_scope();
    for (int& v : vars) {
        Zarn_save_int(&v);
        v = 2;
    }
    Zarn_pop_scope();
    for (int v : vars) EXPECT_EQ(v, 1);
    EXPECT_EQ(ZN_savestack_ix, 0);
}

TEST_F(ScopeTest, ContextStackGrowsByHalfFilledWithMarkerBytes) {
    StackInfo* si = ZN_curstackinfo;
    // context_max is the highest usable index, not a count. With it at 100 there are 101 records,
    // the next index is 101, and growth by half raises the maximum to 150.
    si->context_ix = si->context_max;  // all 101 records in use
    I32 next = context_next_index();
    EXPECT_EQ(next, 101);
    EXPECT_EQ(si->context_max, 150);
    // The array is read from the segment again because growth may have moved it. The new records
    // are 101 to 150, which is the 50 checked below.
    const auto* bytes = reinterpret_cast<const U8*>(&si->contexts[101]);
    // ASSERT stops at the first wrong byte instead of reporting thousands of them.
    for (size_t i = 0; i < 50 * sizeof(BlockContext); ++i) ASSERT_EQ(bytes[i], CONTEXT_FILL_BYTE);
    si->context_ix = 10;
    EXPECT_EQ(context_next_index(), 11);  // room: no growth
    EXPECT_EQ(si->context_max, 150);
}

// The new maximum is the index plus the request plus one. A request of 1 is first raised to 128
// when the maximum is 128, and to 512 when it is 512. A request of 300 stays as it is, so index 10
// gives 10 + 300 + 1 = 311.
TEST_F(ScopeTest, TempsStackGrowthRule) {
    struct Case { I32 max, ix, n, expected_max; };
    const Case cases[] = {
        {128, 127, 1, 256},    // 127 + 128 + 1
        {512, 511, 1, 1024},   // 511 + 512 + 1
        {128, 10, 300, 311},   // a large request is taken as it is
    };
    for (const Case& c : cases) {
        // The array is resized to match the maximum about to be set, so the recorded size and the
        // real allocation agree before the growth.
        ZN_tmps_stack = zarn_renew_array(ZN_tmps_stack, static_cast<size_t>(c.max));
        ZN_tmps_max = c.max;
        ZN_tmps_ix = c.ix;
        Zarn_tmps_grow(c.n);
        EXPECT_EQ(ZN_tmps_max, c.expected_max) << c.max << " " << c.ix << " " << c.n;
    }
    // The index was set without storing any mortals. Back at -1 the stack counts as empty, so no
    // later release walks the unfilled slots.
    ZN_tmps_ix = -1;
}

// ---------------------------------------------------------------- mortals
TEST_F(ScopeTest, FreeTmpsReleasesMortalsAboveTheFloorOnly) {
    SV* below = new_iv(1);
    SV* above = new_iv(2);
    // The second reference belongs to the test. It keeps the value alive after the mortal
    // reference is dropped, so its count and flags can still be read.
    SvREFCNT_inc(below);
    SvREFCNT_inc(above);
    Zarn_sv_2mortal(below);
    // The floor is the index of the last mortal to keep. Release runs from the top down to it and
    // stops, so below stays mortal with both of its references.
    ZN_tmps_floor = ZN_tmps_ix;
    Zarn_sv_2mortal(above);
    // Null slots and the undefined value are skipped.
    ZN_tmps_stack[++ZN_tmps_ix] = nullptr;
    ZN_tmps_stack[++ZN_tmps_ix] = &ZN_sv_undef;
    Zarn_free_tmps();
    EXPECT_EQ(ZN_tmps_ix, ZN_tmps_floor);
    EXPECT_EQ(SvREFCNT(above), 1u);
    // The mortal flag has to go along with the reference. The value lives on through its other
    // owner and may be made mortal again later.
    EXPECT_FALSE(SvTEMP(above));
    EXPECT_EQ(SvREFCNT(below), 2u);
    EXPECT_TRUE(SvTEMP(below));
    // This is the slot that held above. It is cleared on release, so no stale pointer remains over
    // the floor.
    EXPECT_EQ(ZN_tmps_stack[ZN_tmps_floor + 1], nullptr);
    EXPECT_EQ(SvREFCNT(&ZN_sv_undef), SvREFCNT_IMMORTAL);
}

TEST_F(ScopeTest, TempsBracketRestoresFloorAtScopeExit) {
    // This mortal puts the index above the floor, so raising the floor to the index inside the
    // scope is a real change that the exit must undo.
    Zarn_sv_2mortal(new_iv(1));
    I32 outer_floor = ZN_tmps_floor;
    Zarn_push_scope();
    // The old floor goes onto the save stack before the new one is set, which is why the matching
    // restore comes from the scope exit and not from free_tmps.
    save_tmps();
    EXPECT_EQ(ZN_tmps_floor, ZN_tmps_ix);
    SV* inner = new_iv(2);
    SvREFCNT_inc(inner);
    Zarn_sv_2mortal(inner);
    free_tmps();
    EXPECT_EQ(SvREFCNT(inner), 1u);
    Zarn_pop_scope();
    EXPECT_EQ(ZN_tmps_floor, outer_floor);
}

// ---------------------------------------------------------------- segments
TEST_F(ScopeTest, SegmentPushGrowPopRestoresCallerAndIsReused) {
    SV** sp = ZN_stack_sp;
    *++sp = new_iv(7);
    // The height is written back to the global before the switch, because the push records the
    // caller's position from there and not from the local sp.
    ZN_stack_sp = sp;
    AV* main_stack = ZN_curstack;
    StackInfo* main_si = ZN_curstackinfo;

    push_stackinfo(ZARNSI_MAGIC);
    StackInfo* si = ZN_curstackinfo;
    EXPECT_EQ(si->prev, main_si);
    EXPECT_EQ(si->kind, ZARNSI_MAGIC);
    EXPECT_EQ(si->context_ix, -1);
    EXPECT_EQ(ZN_stack_sp, ZN_stack_base);
    EXPECT_EQ(ZN_stack_base[0], &ZN_sv_undef);
    EXPECT_GE(ZN_stack_max - ZN_stack_base, SEGMENT_STACK_SLOTS - 1);
    SV** inner = stack_extend(ZN_stack_sp, 500);
    // The slots are filled before the stack pointer is raised over them, so nothing below the top
    // is uninitialized when the segment is left.
    for (int i = 1; i <= 500; ++i) inner[i] = &ZN_sv_undef;
    ZN_stack_sp = inner + 500;
    SSize_t grown_max = AvMAX(ZN_curstack);
    pop_stackinfo();

    EXPECT_EQ(ZN_curstackinfo, main_si);
    EXPECT_EQ(ZN_curstack, main_stack);
    // The caller's pointer is still valid as an address, since the growth happened in the other
    // segment's array and the main one did not move.
    EXPECT_EQ(ZN_stack_sp, sp);
    EXPECT_EQ(SvIVX(*ZN_stack_sp), 7);

    push_stackinfo(ZARNSI_SIGNAL);
    EXPECT_EQ(ZN_curstackinfo, si);  // kept and reused
    EXPECT_EQ(ZN_curstackinfo->kind, ZARNSI_SIGNAL);
    // A reused segment keeps its enlarged array, so the cost of growing it to 500 slots is not
    // paid again on the next push.
    EXPECT_EQ(AvMAX(ZN_curstack), grown_max);
    EXPECT_EQ(ZN_stack_sp, ZN_stack_base);
    pop_stackinfo();
}

TEST_F(ScopeTest, PopOfMainSegmentPanics) {
    // The panic happens in a child process, so the main segment of this process stays in place for
    // the rest of the run.
    EXPECT_EXIT(pop_stackinfo(), ::testing::ExitedWithCode(1), "panic: POPSTACK");
}

// ---------------------------------------------------------------- integer and pointer variables
TEST_F(ScopeTest, IntegerAndBooleanVariablesComeBack) {
    // The starting values are mostly the lowest of their type, so a restore through the wrong
    // width or without the sign would show. The long needs more than 32 bits for the same reason.
    int i = -5;
    I32 i32 = I32_MIN;
    I16 i16 = -32768;
    I8 i8 = -128;
    bool b = true;
    long l = -(1L << 40);
    IV iv = IV_MIN;
    Zarn_push_scope();
    Zarn_save_int(&i);
    Zarn_save_I32(&i32);
    Zarn_save_I16(&i16);
    Zarn_save_I8(&i8);
    Zarn_save_bool(&b);
    SaveSlot ls;
    ls.any_long = l;
    // The raw layout is the old value, then the address of the variable, then the kind.
    push_raw({ls, ptr_slot(&l)}, SK_LONG);
    SaveSlot is;
    is.any_iv = iv;
    push_raw({is, ptr_slot(&iv)}, SK_IV);
    i = 1;
    i32 = 2;
    i16 = 3;
    i8 = 4;
    b = false;
    l = 6;
    iv = 7;
    Zarn_pop_scope();
    EXPECT_EQ(i, -5);
    EXPECT_EQ(i32, I32_MIN);
    EXPECT_EQ(i16, -32768);
    EXPECT_EQ(i8, -128);
    EXPECT_TRUE(b);
    EXPECT_EQ(l, -(1L << 40));
    EXPECT_EQ(iv, IV_MIN);
}

TEST_F(ScopeTest, PointerVariablesComeBackWithoutCounting) {
    SV* sv = new_iv(1);
    AV* av = Zarn_newAV();
    HV* hv = Zarn_newHV();
    char text[] = "x";
    char* pv = text;
    int target = 0;
    void* vp = &target;
    // The saves work on these copies, so sv, av and hv still hold the originals to compare with
    // after the copies are nulled.
    SV* svv = sv;
    AV* avv = av;
    HV* hvv = hv;
    Zarn_push_scope();
    Zarn_save_sptr(&svv);
    Zarn_save_aptr(&avv);
    Zarn_save_hptr(&hvv);
    Zarn_save_pptr(&pv);
    Zarn_save_vptr(&vp);
    svv = nullptr;
    avv = nullptr;
    hvv = nullptr;
    pv = nullptr;
    vp = nullptr;
    Zarn_pop_scope();
    EXPECT_EQ(svv, sv);
    EXPECT_EQ(avv, av);
    EXPECT_EQ(hvv, hv);
    EXPECT_EQ(pv, text);
    EXPECT_EQ(vp, &target);
    // These entries hold bare addresses. Whoever saves a pointer this way must keep the target
    // alive by other means until the scope ends.
    EXPECT_EQ(SvREFCNT(sv), 1u);
}

TEST_F(ScopeTest, GenericReferencesFreeWhatReplacedThem) {
    SV* old = new_iv(1);
    SV* slot = old;
    Zarn_push_scope();
    Zarn_save_generic_svref(&slot);
    // The entry takes a reference of its own, so old stays alive even though the slot is
    // overwritten without a decrement.
    EXPECT_EQ(SvREFCNT(old), 2u);
    SV* replacement = new_iv(2);
    SvREFCNT_inc(replacement);
    slot = replacement;  // the slot's reference to old is parked in the entry
    // The exit puts old back and releases what the slot held: old goes from 2 to 1 and replacement
    // from 2 to 1, leaving just the test's reference to the latter.
    Zarn_pop_scope();
    EXPECT_EQ(slot, old);
    EXPECT_EQ(SvREFCNT(old), 1u);
    EXPECT_EQ(SvREFCNT(replacement), 1u);

    char* checked = Zarn_savepvn("old", 3);
    // The two strings come from different allocators on purpose. Each kind has to free the
    // replaced buffer with the counterpart of the call that made it, so the two must not be mixed.
    char* shared = static_cast<char*>(std::malloc(4));
    std::strcpy(shared, "old");
    char* checked_saved = checked;
    char* shared_saved = shared;
    Zarn_push_scope();
    Zarn_save_generic_pvref(&checked);
    Zarn_save_shared_pvref(&shared);
    checked = Zarn_savepvn("new", 3);
    // The buffer is left unfilled because the restore compares and frees its address without
    // reading the text.
    shared = static_cast<char*>(std::malloc(4));
    Zarn_pop_scope();
    EXPECT_EQ(checked, checked_saved);
    EXPECT_EQ(shared, shared_saved);

    // Unchanged variables are left alone (and nothing is freed).
    Zarn_push_scope();
    Zarn_save_generic_pvref(&checked);
    Zarn_save_shared_pvref(&shared);
    Zarn_pop_scope();
    EXPECT_STREQ(checked, "old");
    EXPECT_STREQ(shared, "old");
    std::free(shared);
}

TEST_F(ScopeTest, FlagsWordIsMaskedAndSet) {
    SV* sv = new_iv(3);
    U32 before = SvFLAGS(sv);
    Zarn_push_scope();
    // This entry carries a mask and a value instead of the old flags word. At exit the masked bits
    // are cleared and the value's bits are set, so SVf_READONLY goes on although it is not part of
    // the mask.
    Zarn_save_set_svflags(sv, SVf_IOK | SVp_IOK, SVf_READONLY);
    Zarn_pop_scope();
    EXPECT_EQ(SvFLAGS(sv), (before & ~(SVf_IOK | SVp_IOK)) | SVf_READONLY);
}

// ---------------------------------------------------------------- values and magic
int g_set_calls;
U8 g_localizing_seen_by_set;
U8 g_localizing_seen_by_get;
// The callbacks note ZN_localizing at the moment they run. The tests expect 1 while a value is
// being localized and 2 while it is being restored, so magic can tell these from ordinary access.
int record_set(SV*, MAGIC*) {
    ++g_set_calls;
    g_localizing_seen_by_set = ZN_localizing;
    return 0;
}
int record_get(SV*, MAGIC*) {
    g_localizing_seen_by_get = ZN_localizing;
    return 0;
}
const MAGIC_VTBL recording_vtbl = {record_get, record_set, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

TEST_F(ScopeTest, ItemCopyRestoresContentAndRunsSetMagic) {
    SV* sv = new_iv(41);
    Zarn_sv_magicext(sv, nullptr, ZARN_MAGIC_ext, &recording_vtbl, nullptr, 0);
    Zarn_push_scope();
    Zarn_save_item(sv);
    // The integer is written straight into the body, which runs no magic. With the counter reset
    // after it, any call counted comes from the restore.
    SvIVX(sv) = 99;
    g_set_calls = 0;
    Zarn_pop_scope();
    EXPECT_EQ(SvIVX(sv), 41);
    EXPECT_GE(g_set_calls, 1);
    EXPECT_EQ(g_localizing_seen_by_set, 2);
    EXPECT_EQ(ZN_localizing, 0);
}

TEST_F(ScopeTest, LocalOfATiedGlobScalar) {
    GV* gv = new_glob();
    SV* old = new_iv(5);
    GvSV(gv) = old;
    Zarn_sv_magicext(old, nullptr, ZARN_MAGIC_tiedscalar, &recording_vtbl, nullptr, 0);
    // Neither phase uses 9, so finding 1 afterwards proves that the get callback ran during the
    // save.
    g_localizing_seen_by_get = 9;
    Zarn_push_scope();
    SV* fresh = Zarn_save_scalar(gv);
    Zarn_free_tmps();  // the get callback ran under a mortal reference to the old value
    EXPECT_EQ(g_localizing_seen_by_get, 1);
    EXPECT_EQ(GvSV(gv), fresh);
    EXPECT_NE(fresh, old);
    EXPECT_TRUE(Zarn_mg_find(fresh, ZARN_MAGIC_tiedscalar));  // the tie comes along
    // The entry holds counted references to both the old value and the glob, so neither can
    // disappear while the scope is open. Both counts must be back at 1 after the pop.
    EXPECT_EQ(SvREFCNT(old), 2u);
    EXPECT_EQ(SvREFCNT(gv), 2u);
    g_localizing_seen_by_set = 0;
    Zarn_pop_scope();
    EXPECT_EQ(GvSV(gv), old);
    EXPECT_EQ(g_localizing_seen_by_set, 2);
    EXPECT_EQ(SvREFCNT(old), 1u);
    EXPECT_EQ(SvREFCNT(gv), 1u);
    EXPECT_EQ(ZN_localizing, 0);
}

TEST_F(ScopeTest, ScalarSlotRestore) {
    SV* old = new_iv(8);
    SV* slot = old;
    Zarn_push_scope();
    SV* fresh = Zarn_save_svref(&slot);
    EXPECT_EQ(slot, fresh);
    // The slot owns the new scalar and gives it up on restore. Without this extra reference the
    // value would be freed and its count could not be read below.
    SvREFCNT_inc(fresh);
    Zarn_pop_scope();
    EXPECT_EQ(slot, old);
    EXPECT_EQ(SvREFCNT(old), 1u);
    EXPECT_EQ(SvREFCNT(fresh), 1u);  // the slot's reference was given back
}

TEST_F(ScopeTest, GlobArrayAndHashAreRenewedAndRestored) {
    GV* gv = new_glob();
    Zarn_gv_add_by_type(gv, SVt_PVAV);
    Zarn_gv_add_by_type(gv, SVt_PVHV);
    AV* oav = GvAV(gv);
    HV* ohv = GvHV(gv);
    Zarn_push_scope();
    AV* nav = Zarn_save_ary(gv);
    HV* nhv = Zarn_save_hash(gv);
    EXPECT_NE(nav, oav);
    // The glob gets new containers and not emptied old ones, so anyone still holding the old array
    // or hash sees it unchanged during the scope.
    EXPECT_NE(nhv, ohv);
    EXPECT_EQ(GvAV(gv), nav);
    EXPECT_EQ(GvHV(gv), nhv);
    SvREFCNT_inc(nav);
    SvREFCNT_inc(nhv);
    Zarn_pop_scope();
    EXPECT_EQ(GvAV(gv), oav);
    EXPECT_EQ(GvHV(gv), ohv);
    EXPECT_EQ(SvREFCNT(nav), 1u);
    EXPECT_EQ(SvREFCNT(nhv), 1u);
    EXPECT_EQ(SvREFCNT(oav), 1u);
    EXPECT_EQ(SvREFCNT(gv), 1u);  // not counted by these kinds
}

TEST_F(ScopeTest, ReifiableArrayIsReifiedBeforeLocalizing) {
    GV* gv = new_glob();
    Zarn_gv_add_by_type(gv, SVt_PVAV);
    AV* oav = GvAV(gv);
    SV* elem = new_iv(1);
    Zarn_av_fetch(oav, 0, 1);
    // The element made by the fetch is released and replaced without counting, so the array now
    // points at elem but owns no reference to it.
    SvREFCNT_dec(AvARRAY(oav)[0]);
    AvARRAY(oav)[0] = elem;  // borrowed from here on
    // SVpav_REAL off and SVpav_REIFY on describe that state: the elements are borrowed, but the
    // array may be turned into an owning one.
    SvFLAGS(oav) = (SvFLAGS(oav) & ~SVpav_REAL) | SVpav_REIFY;
    Zarn_push_scope();
    Zarn_save_ary(gv);
    EXPECT_TRUE(SvFLAG(oav, SVpav_REAL));
    // Making the array real adds its own reference, so elem goes from 1 to 2. The restore can then
    // treat the array like any other owner of its elements.
    EXPECT_EQ(SvREFCNT(elem), 2u);
    Zarn_pop_scope();
}

TEST_F(ScopeTest, GlobBodyEmptyAndShared) {
    GV* gv = new_glob();
    GP* old = GvGP(gv);
    Zarn_gv_add_by_type(gv, SVt_PVIO);
    // The flag is set on the old handle so that the fresh one can be checked. The new body gets
    // its own handle, with IOf_ARGV carried over and IOf_START added.
    IoFLAGS(GvIOp(gv)) |= IOf_ARGV;
    Zarn_push_scope();
    Zarn_save_gp(gv, 1);
    EXPECT_NE(GvGP(gv), old);
    ASSERT_TRUE(GvIOp(gv));
    EXPECT_NE(GvIOp(gv), old->gp_io);
    EXPECT_EQ(IoFLAGS(GvIOp(gv)) & (IOf_ARGV | IOf_START), IOf_ARGV | IOf_START);
    EXPECT_EQ(SvREFCNT(gv), 2u);
    Zarn_pop_scope();
    EXPECT_EQ(GvGP(gv), old);
    EXPECT_EQ(SvREFCNT(gv), 1u);

    Zarn_push_scope();
    // With 0 the glob keeps its present body and the entry shares it, so the body's count goes to
    // 2 and the glob is marked GVf_INTRO instead of receiving an empty one.
    Zarn_save_gp(gv, 0);
    EXPECT_EQ(GvGP(gv), old);
    EXPECT_EQ(old->gp_refcnt, 2u);
    EXPECT_TRUE(GvFLAGS(gv) & GVf_INTRO);
    Zarn_pop_scope();
    EXPECT_EQ(GvGP(gv), old);
    EXPECT_EQ(old->gp_refcnt, 1u);
}

TEST_F(ScopeTest, ErrorGlobGetsAScalarAtOnce) {
    GV* gv = new_glob();
    GV* saved_errgv = ZN_errgv;
    // The new glob stands in for the error glob during this test. An emptied error glob must have
    // a scalar at once, and the real pointer is put back after the scope has been unwound.
    ZN_errgv = gv;
    Zarn_push_scope();
    Zarn_save_gp(gv, 1);
    EXPECT_TRUE(GvSV(gv));
    Zarn_pop_scope();
    ZN_errgv = saved_errgv;
}

// ---------------------------------------------------------------- elements
TEST_F(ScopeTest, ArrayElementIsLocalizedAndRestored) {
    AV* av = Zarn_newAV();
    SV** svp = Zarn_av_fetch(av, 2, 1);
    SV* old = *svp;
    SvREFCNT_inc(old);
    Zarn_push_scope();
    // The entry counts the array too, so the element can be put back even if other owners let go
    // of the array inside the scope.
    Zarn_save_aelem_flags(av, 2, svp, SAVEf_SETMAGIC);
    SV* fresh = *svp;
    EXPECT_NE(fresh, old);
    EXPECT_EQ(SvREFCNT(av), 2u);
    SvREFCNT_inc(fresh);
    Zarn_pop_scope();
    // The element is looked up again by index, since a pointer into the array's storage is not
    // sure to outlast a change to the array.
    EXPECT_EQ(*Zarn_av_fetch(av, 2, 0), old);
    EXPECT_EQ(SvREFCNT(old), 2u);
    EXPECT_EQ(SvREFCNT(fresh), 1u);
    EXPECT_EQ(SvREFCNT(av), 1u);
}

TEST_F(ScopeTest, HashElementComesBackAfterItsKeyWasDeleted) {
    HV* hv = Zarn_newHV();
    SV* key = Zarn_newSVpvn("k", 1);
    SV* old = new_iv(10);
    // The store takes over one reference and the test keeps the other, so old has a count of 2
    // before the scope and again after it.
    SvREFCNT_inc(old);
    auto** svp = static_cast<SV**>(Zarn_hv_common(hv, key, nullptr, 0, 0, ACT_STORE | ACT_RETURN_SLOT, old, 0));
    Zarn_push_scope();
    Zarn_save_helem_flags(hv, key, svp, SAVEf_SETMAGIC);
    EXPECT_EQ(SvREFCNT(hv), 2u);
    // The deletion takes away the entry that svp points into. The restore therefore has to find or
    // create the element by its key and cannot write through the saved address.
    Zarn_hv_common(hv, key, nullptr, 0, 0, ACT_DELETE | ACT_DISCARD, nullptr, 0);
    Zarn_pop_scope();
    auto* he = static_cast<HE*>(Zarn_hv_common(hv, key, nullptr, 0, 0, 0, nullptr, 0));
    ASSERT_TRUE(he);
    EXPECT_EQ(HeVAL(he), old);
    EXPECT_EQ(SvREFCNT(old), 2u);
    EXPECT_EQ(SvREFCNT(hv), 1u);
}

TEST_F(ScopeTest, KeepOldElementLeavesTheSlotAlone) {
    AV* av = Zarn_newAV();
    SV** svp = Zarn_av_fetch(av, 0, 1);
    SV* old = *svp;
    Zarn_push_scope();
    Zarn_save_aelem_flags(av, 0, svp, SAVEf_KEEPOLDELEM);
    EXPECT_EQ(*svp, old);
    // No new element is made with this flag. The slot keeps its value and the entry adds a second
    // reference to it.
    EXPECT_EQ(SvREFCNT(old), 2u);
    // The caller takes the element out (as delete local does), keeping the
    // array's reference for itself.
    *svp = &ZN_sv_undef;
    // The slot holds the undefined value at this point, and the restore puts the old element back
    // in its place.
    Zarn_pop_scope();
    EXPECT_EQ(*Zarn_av_fetch(av, 0, 0), old);
    EXPECT_EQ(SvREFCNT(old), 1u);
}

// ---------------------------------------------------------------- deletes
TEST_F(ScopeTest, DeletesHappenAtScopeExit) {
    HV* hv = Zarn_newHV();
    SV* bytes_key = Zarn_newSVpvn("a", 1);
    SV* utf8_key = Zarn_newSVpvn("b", 1);
    // The flag sends this key down the UTF-8 path. Its one character is ASCII, so a plain lookup
    // of b still finds the same entry.
    SvUTF8_on(utf8_key);
    for (SV* k : {bytes_key, utf8_key})
        Zarn_hv_common(hv, k, nullptr, 0, 0, ACT_STORE, new_iv(1), 0);
    Zarn_hv_common(hv, nullptr, "c", 1, 0, ACT_STORE, new_iv(1), 0);
    AV* av = Zarn_newAV();
    Zarn_av_fetch(av, 0, 1);
    Zarn_push_scope();
    Zarn_save_hdelete(hv, bytes_key);
    Zarn_save_hdelete(hv, utf8_key);
    // The raw key has to be a heap copy, because it must last until the delete runs at exit. The
    // entry takes it over and the test does not free it.
    Zarn_save_delete(hv, Zarn_savepvn("c", 1), 1);
    Zarn_save_adelete(av, 0);
    EXPECT_TRUE(Zarn_hv_common(hv, nullptr, "a", 1, 0, ACT_EXISTS, nullptr, 0));
    // Each of the three pending hash deletes holds a reference, so the count is 1 + 3 = 4. The
    // array has one pending delete and stands at 2.
    EXPECT_EQ(SvREFCNT(hv), 4u);
    EXPECT_EQ(SvREFCNT(av), 2u);
    Zarn_pop_scope();
    for (const char* k : {"a", "b", "c"})
        EXPECT_FALSE(Zarn_hv_common(hv, nullptr, k, 1, 0, ACT_EXISTS, nullptr, 0)) << k;
    EXPECT_FALSE(Zarn_av_fetch(av, 0, 0));
    EXPECT_EQ(SvREFCNT(hv), 1u);
    EXPECT_EQ(SvREFCNT(av), 1u);
}

// ---------------------------------------------------------------- lexicals and pads
class PadTest : public ScopeTest {
protected:
    void SetUp() override {
        ScopeTest::SetUp();
        ZN_comppad = Zarn_newAV();
        Zarn_av_fetch(ZN_comppad, 3, 1);
        // The cached slot pointer is taken after the fetch has extended the pad, since extending
        // may move the storage. Offsets 0 to 3 are usable in these tests.
        ZN_curpad = AvARRAY(ZN_comppad);
    }
    // The pad takes over the caller's reference to the new value and gives up the one it had, so
    // callers must not release what they put in.
    SV* put(int off, SV* sv) {
        SvREFCNT_dec(ZN_curpad[off]);
        ZN_curpad[off] = sv;
        return sv;
    }
};

TEST_F(PadTest, LexicalStillReferencedIsAbandonedForAFreshOne) {
    for (svtype type : {SVt_PV, SVt_PVAV, SVt_PVHV}) {
        SV* old = put(1, type == SVt_PV ? Zarn_newSVpvn("v", 1) : Zarn_newSV_type(type));
        SvFLAG_on(old, SVs_PADMY);
        SvREFCNT_inc(old);  // a closure holds it
        Zarn_push_scope();
        Zarn_save_clearsv(&ZN_curpad[1]);
        // At exit old has two owners, the pad and the extra reference, so clearing it would
        // destroy a value still in use. The pad drops its reference and gets a new value of the
        // same kind.
        Zarn_pop_scope();
        SV* now = ZN_curpad[1];
        EXPECT_NE(now, old) << type;
        EXPECT_EQ(SvTYPE(now) == SVt_PVAV, type == SVt_PVAV);
        EXPECT_EQ(SvTYPE(now) == SVt_PVHV, type == SVt_PVHV);
        // The replacement must look like a lexical whose block is not running, ready for the next
        // entry into the block to make it live.
        EXPECT_EQ(SvFLAGS(now) & (SVs_PADMY | SVs_PADSTALE), SVs_PADMY | SVs_PADSTALE);
        EXPECT_EQ(SvREFCNT(old), 1u);
        if (type == SVt_PV) {
            EXPECT_TRUE(SvPOK(old));  // the closure keeps its value
        }
    }
}

TEST_F(PadTest, LexicalIsClearedInPlace) {
    SV* sv = put(1, Zarn_newSVpvn("text", 4));
    // SVs_PADSTALE is on beforehand so that the save can be seen turning it off. The exit turns it
    // on again.
    SvFLAG_on(sv, SVs_PADMY | SVs_PADSTALE | SVf_UTF8);
    Zarn_push_scope();
    Zarn_save_clearsv(&ZN_curpad[1]);
    EXPECT_FALSE(SvFLAG(sv, SVs_PADSTALE));  // live while the block runs
    Zarn_pop_scope();
    // The pad is the sole owner here, so the same head is kept and emptied, which spares an
    // allocation for each pass through the block.
    EXPECT_EQ(ZN_curpad[1], sv);
    EXPECT_FALSE(SvOK(sv));
    EXPECT_FALSE(SvUTF8(sv));
    EXPECT_TRUE(SvFLAG(sv, SVs_PADSTALE));

    AV* av = put(2, Zarn_newAV());
    Zarn_av_fetch(av, 4, 1);
    Zarn_push_scope();
    Zarn_save_clearsv(&ZN_curpad[2]);
    Zarn_pop_scope();
    EXPECT_EQ(ZN_curpad[2], av);
    // The fetch at index 4 had filled the array up to 4. Clearing brings the fill back to -1 while
    // the array head stays in the pad.
    EXPECT_EQ(AvFILLp(av), -1);
}

TEST_F(PadTest, ReadOnlyLexicalLosesReadOnlyUnlessFake) {
    SV* sv = put(1, new_iv(1));
    SvFLAG_on(sv, SVs_PADMY | SVf_READONLY);
    Zarn_push_scope();
    Zarn_save_clearsv(&ZN_curpad[1]);
    // The read-only flag has to come off before the value is cleared, or the exit would be refused
    // as a write to a constant.
    Zarn_pop_scope();
    EXPECT_FALSE(SvREADONLY(sv));
    EXPECT_FALSE(SvOK(sv));
}

TEST_F(PadTest, CodeLexicalPanics) {
    put(1, Zarn_newSV_type(SVt_PVCV));
    Zarn_push_scope();
    Zarn_save_clearsv(&ZN_curpad[1]);
    // The unwind dies in the child, so this process still has the entry on its save stack when the
    // test ends.
    EXPECT_EXIT(Zarn_pop_scope(), exited_nonzero, "panic: leave_scope pad code");
}

TEST_F(PadTest, PadValueIsMortalizedAndTheSavedOneStoredBack) {
    AV* pad = ZN_comppad;
    SV* saved = put(2, new_iv(1));
    Zarn_push_scope();
    Zarn_save_padsv_and_mortalize(2);
    EXPECT_EQ(SvREFCNT(saved), 2u);
    SvREFCNT_dec(ZN_curpad[2]);  // the pad's own reference moves to the new value
    SV* during = new_iv(2);
    ZN_curpad[2] = during;
    // This reference belongs to the test. The restore makes the pad's reference mortal, so during
    // is not freed at the pop but when the temporaries are next released.
    SvREFCNT_inc(during);
    ZN_comppad = Zarn_newAV();  // the restore uses the saved pad, not the current one
    Zarn_pop_scope();
    EXPECT_EQ(AvARRAY(pad)[2], saved);
    EXPECT_TRUE(SvTEMP(during));
    // The count went 1, 2 at the save and 1 when the pad let go. The entry's reference then
    // becomes the pad's again, with no further change.
    EXPECT_EQ(SvREFCNT(saved), 1u);
    ZN_comppad = pad;
}

TEST_F(PadTest, PadAndOpGlobalsComeBack) {
    AV* pad = ZN_comppad;
    OP op_record;
    OP* saved_op = &op_record;
    ZN_op = saved_op;
    Zarn_push_scope();
    Zarn_save_pushptr(pad, SK_PAD);
    // Entries come off newest first, so this null pad is put in place before the real one beneath
    // it, and the test ends with pad current. A null pad has no array to take the slot pointer
    // from.
    Zarn_save_pushptr(nullptr, SK_PAD);
    Zarn_save_pushptr(ZN_op, SK_OP);
    ZN_comppad = nullptr;
    ZN_curpad = nullptr;
    ZN_op = nullptr;
    Zarn_leave_scope(ZN_scopestack[ZN_scopestack_ix - 1] + 2);  // only the newest entry is undone
    EXPECT_EQ(ZN_op, saved_op);
    Zarn_pop_scope();
    EXPECT_EQ(ZN_comppad, pad);
    // The slot pointer is not saved on its own. It is derived from the restored pad, so it is
    // right even if the pad's storage moved in between.
    EXPECT_EQ(ZN_curpad, AvARRAY(pad));
}

// ---------------------------------------------------------------- hints
class HintsTest : public ScopeTest {
protected:
    void SetUp() override {
        ScopeTest::SetUp();
        ZN_hintgv = new_glob();
        Zarn_gv_add_by_type(ZN_hintgv, SVt_PVHV);
        SV* key = Zarn_sv_2mortal(Zarn_newSVpvn("strict_refs", 11));
        // The chain has one link and no parent. The key and value are mortal, so the setup has
        // nothing of its own to release.
        ZN_compiling.hints_hash = Zarn_refcounted_he_new(nullptr, key, Zarn_sv_2mortal(new_iv(1)));
        ZN_hints = 0x100;
    }
};

TEST_F(HintsTest, HintsAndChainComeBackWithoutTheHash) {
    RHE* chain = ZN_compiling.hints_hash;
    HV* hh = GvHV(ZN_hintgv);
    Zarn_push_scope();
    Zarn_save_hints();
    // The entry holds a counted reference to the chain, so compiling inner code may replace the
    // current chain without freeing the outer one.
    EXPECT_EQ(chain->refcounted_he_refcnt, 2u);
    EXPECT_EQ(GvHV(ZN_hintgv), hh);  // not localized
    ZN_hints = 0x200;
    Zarn_pop_scope();
    EXPECT_EQ(ZN_hints, 0x100u);
    EXPECT_EQ(ZN_compiling.hints_hash, chain);
    EXPECT_EQ(chain->refcounted_he_refcnt, 1u);
    EXPECT_EQ(GvHV(ZN_hintgv), hh);
}

TEST_F(HintsTest, LocalizedHintsHashIsCopiedAndRestored) {
    HV* hh = GvHV(ZN_hintgv);
    Zarn_hv_common(hh, nullptr, "feature_say", 11, 0, ACT_STORE, new_iv(1), 0);
    // The flag must be set before the save, since that is when the choice to copy the hash is
    // made. It is part of the saved hints and so appears again in the final check.
    ZN_hints |= HINT_LOCALIZE_HH;
    Zarn_push_scope();
    Zarn_save_hints();
    HV* copy = GvHV(ZN_hintgv);
    EXPECT_NE(copy, hh);
    EXPECT_TRUE(Zarn_hv_common(copy, nullptr, "feature_say", 11, 0, ACT_EXISTS, nullptr, 0));
    SvREFCNT_inc(copy);
    Zarn_pop_scope();
    EXPECT_EQ(GvHV(ZN_hintgv), hh);
    EXPECT_EQ(SvREFCNT(copy), 1u);  // the scope's copy was released
    EXPECT_EQ(ZN_hints, 0x100u | HINT_LOCALIZE_HH);
}

TEST_F(HintsTest, MissingHintsHashIsRecreatedWithHintsMagic) {
    Zarn_push_scope();
    Zarn_save_hints();
    HV* hh = GvHV(ZN_hintgv);
    // The pointer is cleared without a decrement, so the reference passes to hh and is given back
    // at the end of the test.
    GvHV(ZN_hintgv) = nullptr;
    Zarn_pop_scope();
    ASSERT_TRUE(GvHV(ZN_hintgv));
    // A plain new hash would not be enough: without the hints magic, later writes to it would not
    // be treated as changes to the hints.
    EXPECT_TRUE(Zarn_mg_find(GvHV(ZN_hintgv), ZARN_MAGIC_hints));
    SvREFCNT_dec(hh);
}

TEST_F(HintsTest, ArrayBaseRestore) {
    // While compiling: stored in %^H and flagged in the hints.
    push_raw({i32_slot(1), ptr_slot(&ZN_compiling)}, SK_ARRAY_BASE);
    Zarn_leave_scope(0);
    EXPECT_TRUE(ZN_compiling.hints & HINT_ARYBASE_SET);
    EXPECT_TRUE(ZN_hints & HINT_ARYBASE_SET);
    EXPECT_TRUE(Zarn_hv_common(GvHV(ZN_hintgv), nullptr, "$[", 2, 0, ACT_EXISTS, nullptr, 0));

    // Another statement: a new head on its own chain.
    COP other;
    // A zeroed statement has no hints and an empty chain, so anything found afterwards was put
    // there by the restore.
    std::memset(static_cast<void*>(&other), 0, sizeof other);
    push_raw({i32_slot(1), ptr_slot(&other)}, SK_ARRAY_BASE);
    Zarn_leave_scope(0);
    EXPECT_TRUE(other.hints & HINT_ARYBASE_SET);
    EXPECT_TRUE(other.hints_hash);

    // Base 0 on a statement that never set one: nothing.
    COP plain;
    std::memset(static_cast<void*>(&plain), 0, sizeof plain);
    push_raw({i32_slot(0), ptr_slot(&plain)}, SK_ARRAY_BASE);
    Zarn_leave_scope(0);
    EXPECT_FALSE(plain.hints & HINT_ARYBASE_SET);
    EXPECT_FALSE(plain.hints_hash);
}

TEST_F(HintsTest, WarningsMaskComesBackAndTheCurrentOneIsFreed) {
    // The contents are never read here, just the address. The block comes from malloc, and the
    // restore has to release it in the matching way.
    auto* real = static_cast<STRLEN*>(std::malloc(2 * sizeof(STRLEN)));
    ZN_compiling.warnings = COPWARN_special(COPWARN_ALL);
    Zarn_save_pushptr(ZN_compiling.warnings, SK_WARNINGS);
    ZN_compiling.warnings = real;  // freed by the restore
    Zarn_save_pushptr(ZN_compiling.warnings, SK_WARNINGS);
    ZN_compiling.warnings = COPWARN_special(COPWARN_NONE);  // special: not freed
    // The first step puts real back and leaves the special value alone. The second puts back
    // COPWARN_ALL and frees real, which is by then the current mask.
    Zarn_leave_scope(0);
    EXPECT_EQ(ZN_compiling.warnings, COPWARN_special(COPWARN_ALL));
}

// ---------------------------------------------------------------- the remaining kinds
int g_destructed;
void count_destructor(void* p) { g_destructed += *static_cast<int*>(p); }

TEST_F(ScopeTest, DestructorsRunAtScopeExit) {
    int one = 1, ten = 10;
    g_destructed = 0;
    Zarn_push_scope();
    Zarn_save_destructor(count_destructor, &one);
    Zarn_save_destructor_x(count_destructor, &ten);
    EXPECT_EQ(g_destructed, 0);
    Zarn_pop_scope();
    // The sum 1 + 10 = 11 shows that each destructor ran once. A repeat or an omission of either
    // would give a different number.
    EXPECT_EQ(g_destructed, 11);
}

TEST_F(ScopeTest, ResourcesAreReleasedAtScopeExit) {
    SV* freed = new_iv(1);
    SvREFCNT_inc(freed);
    SV* mortal = new_iv(2);
    SvREFCNT_inc(mortal);
    SV* cleared = Zarn_newSVpvn("body", 4);
    auto* op = static_cast<OP*>(std::calloc(1, sizeof(OP)));  // a null op without kids
    Zarn_push_scope();
    Zarn_save_pushptr(freed, SK_FREE_SV);
    Zarn_save_pushptr(mortal, SK_MORTALIZE);
    Zarn_save_pushptr(Zarn_savepvn("buffer", 6), SK_FREE_PV);
    Zarn_save_pushptr(op, SK_FREE_OP);
    Zarn_save_pushptr(cleared, SK_CLEAR_VALUE);
    Zarn_pop_scope();
    EXPECT_EQ(SvREFCNT(freed), 1u);
    EXPECT_TRUE(SvTEMP(mortal));
    // The count is still 2 because becoming mortal just schedules a decrement. It takes effect
    // when the temporaries are released, not at scope exit.
    EXPECT_EQ(SvREFCNT(mortal), 2u);
    EXPECT_FALSE(SvOK(cleared));
    EXPECT_EQ(SvREFCNT(cleared), 1u);  // the head stays
}

TEST_F(ScopeTest, AllocReservesSlotsAndLeaveScopeDropsThem) {
    // Twenty bytes round up to three 8-byte slots, and a count and a kind follow, which makes
    // five. The count lets the unwind step over the raw bytes without reading them.
    I32 offset = Zarn_save_alloc(20, 0);
    EXPECT_EQ(ZN_savestack_ix, 5);
    EXPECT_EQ(offset, 0);
    // The area is reached through its offset, not a kept pointer, because the save stack may move
    // when it grows.
    std::memset(save_alloc_area(offset), 0x5A, 20);
    // The block starts at slot 5, which is byte 40, and the padding of 4 moves the usable part to
    // 44. One byte plus the padding fits in one slot, and with count and kind that makes three.
    I32 padded = Zarn_save_alloc(1, 4);
    EXPECT_EQ(padded, 5 * 8 + 4);
    EXPECT_EQ(ZN_savestack_ix, 5 + 3);
    Zarn_leave_scope(0);
    EXPECT_EQ(ZN_savestack_ix, 0);

    I32 before = ZN_savestack_ix = ZN_savestack_max - 1;  // no room: the counted growth makes it
    I32 far = Zarn_save_alloc(100, 0);                     // 13 slots, then count and kind
    EXPECT_EQ(far, before * 8);
    EXPECT_EQ(ZN_savestack_ix, before + 15);
    EXPECT_GE(ZN_savestack_max, ZN_savestack_ix);
    // The unwind stops at before. The slots under it were never written as entries, so the index
    // is then reset by hand instead of being unwound.
    Zarn_leave_scope(before);
    EXPECT_EQ(ZN_savestack_ix, before);
    ZN_savestack_ix = 0;
}

TEST_F(ScopeTest, MatchContextBlockIsSkippedUnexamined) {
    SaveSlot junk;
    junk.any_iv = -1;
    // The last payload slot says how many slots lie below it. Three junk slots, the count and the
    // kind make five, and the unwind must drop them by arithmetic alone.
    push_raw({junk, junk, junk, i32_slot(3)}, SK_MATCH_CONTEXT);
    EXPECT_EQ(ZN_savestack_ix, 5);
    Zarn_leave_scope(0);
    EXPECT_EQ(ZN_savestack_ix, 0);
}

TEST_F(ScopeTest, StackPositionAndContextOffsetComeBack) {
    ZN_stack_sp = ZN_stack_base + 3;
    // The position is stored as an offset from the stack base and not as an address, so it
    // survives a move of the stack.
    push_raw({i32_slot(1)}, SK_STACK_POS);
    ZN_curstackinfo->contexts[5].cx_u.blk.old_sp = 77;
    // The saved height 12 comes first and the context index 5 second. The record is addressed by
    // index because the context array may be reallocated.
    push_raw({i32_slot(12), i32_slot(5)}, SK_CONTEXT_SP);
    Zarn_leave_scope(0);
    EXPECT_EQ(ZN_stack_sp, ZN_stack_base + 1);
    EXPECT_EQ(ZN_curstackinfo->contexts[5].cx_u.blk.old_sp, 12);
}

TEST_F(ScopeTest, SwitchedArgumentStackIsSwitchedBack) {
    SV** sp = ZN_stack_sp;
    *++sp = &ZN_sv_undef;
    ZN_stack_sp = sp;
    AV* first = ZN_curstack;
    AV* second = Zarn_newAV();
    Zarn_av_extend(second, 10);
    // An argument stack does not own what is on it, so the array must not count its elements. The
    // fill of -1 marks it as empty.
    SvFLAG_off(second, SVpav_REAL);
    AvFILLp(second) = -1;
    Zarn_save_pushptrptr(first, second, SK_SWITCH_STACK);
    switch_argstack(first, second);
    EXPECT_EQ(ZN_curstack, second);
    ZN_stack_sp = ZN_stack_base + 2;  // the array's fill gets this height
    Zarn_leave_scope(0);
    EXPECT_EQ(ZN_curstack, first);
    EXPECT_EQ(ZN_curstackinfo->arg_stack, first);
    // The height of the first stack was recorded when it was switched out, so the caller gets its
    // one item back in view.
    EXPECT_EQ(ZN_stack_sp, sp);
    EXPECT_EQ(AvFILLp(second), 2);
}

TEST_F(ScopeTest, MatcherStateIsCopiedBackAndNewScratchBuffersFreed) {
    auto* live = reinterpret_cast<unsigned char*>(&ZN_reg_state);
    void* open_starts = Zarn_safesysmalloc(16);
    std::memset(live, 0x11, sizeof(struct matcher_state));
    // The fill has also overwritten the pointer fields, so the two that the restore may free need
    // real values. They are copied bytewise because the state is handled here as raw memory.
    std::memcpy(live + offsetof(struct matcher_state, open_starts), &open_starts, sizeof open_starts);
    void* none = nullptr;
    std::memcpy(live + offsetof(struct matcher_state, whilem_cache), &none, sizeof none);
    // The state spans several slots and is copied in as one block, so room for all of them and the
    // kind must exist before the copy.
    Zarn_savestack_grow_cnt(MATCH_STATE_SLOTS + 1);
    std::memcpy(&ZN_savestack[ZN_savestack_ix], live, sizeof(struct matcher_state));
    ZN_savestack_ix += MATCH_STATE_SLOTS;
    ZN_savestack[ZN_savestack_ix++].any_i32 = SK_MATCH_STATE;

    // A nested match replaces the buffers and changes the state.
    std::memset(live, 0x22, sizeof(struct matcher_state));
    void* nested = Zarn_safesysmalloc(32);
    std::memcpy(live + offsetof(struct matcher_state, open_starts), &nested, sizeof nested);
    void* nested_cache = Zarn_safesysmalloc(8);
    std::memcpy(live + offsetof(struct matcher_state, whilem_cache), &nested_cache, sizeof nested_cache);
    // The nested buffers differ from the saved ones, so the restore frees them before the old
    // state is copied over the pointers. Done the other way round, their addresses would be lost.
    Zarn_leave_scope(0);
    EXPECT_EQ(ZN_savestack_ix, 0);
    void* restored;
    std::memcpy(&restored, live + offsetof(struct matcher_state, open_starts), sizeof restored);
    EXPECT_EQ(restored, open_starts);
    EXPECT_EQ(live[0], 0x11);
}

// ---------------------------------------------------------------- scope exit itself
TEST_F(ScopeTest, LeaveScopeBoundsAndTaint) {
    // -1 is the lowest base accepted, while -2 counts as a corrupt index and panics.
    Zarn_leave_scope(-1);  // empty stack: nothing
    EXPECT_EQ(ZN_savestack_ix, 0);

    Zarn_push_scope();
    I32 before = ZN_savestack_ix;
    Zarn_pop_scope();  // nothing pushed: nothing undone
    EXPECT_EQ(ZN_savestack_ix, before);

    ZN_tainted = true;
    int v = 0;
    Zarn_save_int(&v);
    Zarn_leave_scope(0);
    // Undoing a save must not launder the taint state: it was set before the unwind and has to be
    // set after it.
    EXPECT_TRUE(ZN_tainted);
}

TEST_F(ScopeTest, LeaveScopePanics) {
    EXPECT_EXIT(Zarn_leave_scope(-2), exited_nonzero, "panic: corrupt saved stack index");
    push_raw({}, SK_LAST + 1);
    EXPECT_EXIT(Zarn_leave_scope(0), exited_nonzero, "panic: leave_scope inconsistency");
}

TEST_F(ScopeTest, RestoreThatSavesSeesAConsistentStack) {
    // A destructor that itself pushes and leaves a scope in the middle of an unwind.
    static int inner;
    inner = 0;
    int outer = 1;
    Zarn_save_int(&outer);
    Zarn_save_destructor(
        [](void*) {
            // The index must already be below the destructor's own entry when this runs. Otherwise
            // the nested scope would sit on a half-removed entry, and the outer unwind would go on
            // from the wrong place.
            Zarn_push_scope();
            Zarn_save_int(&inner);
            inner = 5;
            Zarn_pop_scope();
        },
        nullptr);
    outer = 2;
    // The destructor entry is the newer one, so it runs while outer is still 2. The unwind then
    // continues beneath it and restores outer to 1.
    Zarn_leave_scope(0);
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(ZN_savestack_ix, 0);
}

}  // namespace
