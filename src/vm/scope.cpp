// The interpreter's stacks and the save stack.
//
// Growth of every stack, stack segments, scope entry and exit, the freeing
// of mortals, the save functions and the restore actions that
// Zarn_leave_scope performs for each kind of save-stack entry.

#include "vm/scope.h"

#include <cstdlib>
#include <cstring>

#include "vm/context.h"
#include "value/gv.h"
#include "value/hv.h"
#include "interp/interp.h"
#include "io/io.h"
#include "value/mg.h"
#include "value/mro.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "value/sv.h"
#include "base/util.h"
#include "value/av.h"
#include "compile/parser.h"
#include "regex/regexp.h"
#include "vm/run.h"
#include "value/sv_conv.h"

// ---------------------------------------------------------------- globals
extern "C" {
SV** ZN_stack_base = nullptr;
SV** ZN_stack_sp = nullptr;
SV** ZN_stack_max = nullptr;
AV* ZN_curstack = nullptr;
AV* ZN_mainstack = nullptr;
StackInfo* ZN_curstackinfo = nullptr;

I32* ZN_markstack = nullptr;
I32* ZN_markstack_ptr = nullptr;
I32* ZN_markstack_max = nullptr;

I32* ZN_scopestack = nullptr;
// Index of the next free slot. Each slot holds the ZN_savestack_ix of a scope's entry, which is
// the base to give Zarn_leave_scope to undo that scope.
I32 ZN_scopestack_ix = 0;
I32 ZN_scopestack_max = 0;

SaveSlot* ZN_savestack = nullptr;
// Index of the next free slot. An entry is its operands with the kind on top, so undoing reads the
// kind first and then the operands in reverse order of pushing.
I32 ZN_savestack_ix = 0;
I32 ZN_savestack_max = 0;

SV** ZN_tmps_stack = nullptr;
// Index of the last mortal in use, not a count: -1 means empty. Zarn_free_tmps releases the
// entries above ZN_tmps_floor and leaves those at or below it.
I32 ZN_tmps_ix = -1;
I32 ZN_tmps_floor = -1;
I32 ZN_tmps_max = 0;
}

ContextClaimWatch context_claim_watch = {nullptr, 0};

// ---------------------------------------------------------------- small helpers
namespace {

[[noreturn]] void S_memory_wrap() { Zarn_croak("%s", ZN_memory_wrap); }

// A new element count computed in 64 bits; counts are signed 32-bit.
I32 S_count(I64 n) {
    // Callers do their arithmetic in I64 and pass the result through here, so an overflow ends in
    // the memory-wrap croak and not in a small or negative allocation.
    if (n < 0 || n > I32_MAX) S_memory_wrap();
    return static_cast<I32>(n);
}

// count * 3 / 2, always at least one more than count.
I32 S_grow_by_half(I32 count) {
    // 10 becomes 15. 1 * 3 / 2 is still 1 and 0 stays 0, so the next line lifts them to 2 and 1;
    // without it a tiny stack would not grow at all.
    I64 grown = static_cast<I64>(count) * 3 / 2;
    if (grown <= count) grown = static_cast<I64>(count) + 1;
    return S_count(grown);
}

inline void S_release(SV* sv) {
    if (sv) Zarn_sv_free(sv);
}

// Runs set-magic on a value just put back, with ZN_localizing at 2 so that handlers can tell a
// restore from the get in Zarn_save_scalar, which uses 1. The flag ends at 0 even for a null or
// unmagical value.
inline void S_set_magic_localizing(SV* sv) {
    if (sv && SvSMAGICAL(sv)) {
        ZN_localizing = 2;
        Zarn_mg_set(sv);
    }
    ZN_localizing = 0;
}

// Pushing and popping single slots; the caller has made room.
inline void S_push_ptr(const void* p) { ZN_savestack[ZN_savestack_ix++].any_ptr = const_cast<void*>(p); }
inline void S_push_i32(I32 i) { ZN_savestack[ZN_savestack_ix++].any_i32 = i; }
inline void S_push_kind(I32 kind) { ZN_savestack[ZN_savestack_ix++].any_i32 = kind; }
// The result refers to the slot itself, which is not cleared. Read it before anything else is
// pushed, since a push reuses the slot and growth may move the block.
inline const SaveSlot& S_pop() { return ZN_savestack[--ZN_savestack_ix]; }
inline void* S_pop_ptr() { return S_pop().any_ptr; }
inline SV* S_pop_sv() { return S_pop().any_sv; }
inline I32 S_pop_i32() { return S_pop().any_i32; }

// Has a tie ('P') or tied-element ('p') record.
bool S_has_magic(SV* sv, char type) {
    // The type test comes first because the magic field belongs to bodies of SVt_PVMG and above.
    return sv && SvTYPE(sv) >= SVt_PVMG && SvMAGIC(sv) && Zarn_mg_find(sv, type);
}

}  // namespace

// ---------------------------------------------------------------- argument stack and segments
SV** Zarn_stack_grow(SV** sp, SV** p, SSize_t n) {
    // Growing may move the array's block, so the caller's pointer is published first and read back
    // afterwards. Callers must go on with the returned pointer, as both sp and p may be stale.
    ZN_stack_sp = sp;
    // An array index, not a count, with 128 slots to spare: p at offset 100 and n of 10 ask for
    // index 238.
    I64 key = static_cast<I64>(p - ZN_stack_base) + static_cast<I64>(n) + 128;
    Zarn_av_extend(ZN_curstack, S_count(key));
    return ZN_stack_sp;
}

// Builds an unlinked segment with its own argument array and context records; linking it through
// prev and next is left to the caller.
StackInfo* Zarn_new_stackinfo(I32 stitems, I32 cxitems) {
    if (cxitems < 0) S_memory_wrap();
    auto* si = zarn_new_array<StackInfo>(1);
    AV* av = Zarn_newAV();
    // Zarn_av_extend takes the highest index, hence the minus one: 128 items ask for index 127.
    Zarn_av_extend(av, stitems > 0 ? stitems - 1 : 0);
    // An argument stack borrows its values. With both flags off the array neither owns its
    // elements nor takes references on them later.
    SvFLAG_off(av, SVpav_REAL | SVpav_REIFY);
    // Slot 0 is a filler, so the fill index starts at 0 and real arguments begin at slot 1.
    AvARRAY(av)[0] = &ZN_sv_undef;
    AvFILLp(av) = 0;
    si->arg_stack = av;
    si->prev = nullptr;
    si->next = nullptr;
    si->context_ix = -1;
    si->context_max = cxitems - 1;
    si->kind = ZARNSI_UNDEF;
    si->contexts = zarn_new_array<BlockContext>(static_cast<size_t>(cxitems));
    std::memset(si->contexts, CONTEXT_FILL_BYTE, sizeof(BlockContext) * static_cast<size_t>(cxitems));
    return si;
}

// Every growth below records the new size only once the larger block is
// there: when it cannot be had, the exit that follows still finds each
// stack as it was and may use it.
I32 Zarn_cxinc(void) {
    StackInfo* si = ZN_curstackinfo;
    I32 old_records = si->context_max + 1;
    // context_max is the highest index, not a count. From 9 it grows to 13, so the records go from
    // 10 to 14 and the fill below covers records 10 to 13, leaving those in use alone.
    const I32 grown_max = S_grow_by_half(si->context_max);
    size_t records = static_cast<size_t>(grown_max) + 1;
    si->contexts = zarn_renew_array(si->contexts, records);
    si->context_max = grown_max;
    std::memset(si->contexts + old_records, CONTEXT_FILL_BYTE,
                sizeof(BlockContext) * (records - static_cast<size_t>(old_records)));
    // The index for the next context. context_ix itself is not advanced here; that remains the
    // caller's step.
    return si->context_ix + 1;
}

extern "C" void Zarn_popstack_panic(void) {
    Zarn_write_errlog("panic: POPSTACK\n");
    Zarn_my_exit(1);
}

void Zarn_cx_dump(BlockContext*) {}

// ---------------------------------------------------------------- marks, scopes, save stack, temps
void Zarn_markstack_grow(void) {
    // Call this when the mark pointer has reached the end. The pointer is rebuilt from the old
    // capacity, so growing from 32 to 48 leaves it at index 32, the first new slot.
    I32 old = static_cast<I32>(ZN_markstack_max - ZN_markstack);
    I32 grown = S_grow_by_half(old);
    ZN_markstack = zarn_renew_array(ZN_markstack, static_cast<size_t>(grown));
    ZN_markstack_ptr = ZN_markstack + old;
    ZN_markstack_max = ZN_markstack + grown;
}

// Records the current save-stack height as the scope's base; whatever is saved afterwards lies
// above it and can be undone as a group.
void Zarn_push_scope(void) {
    if (ZN_scopestack_ix == ZN_scopestack_max) {
        const I32 grown = S_grow_by_half(ZN_scopestack_max);
        ZN_scopestack = zarn_renew_array(ZN_scopestack, static_cast<size_t>(grown));
        ZN_scopestack_max = grown;
    }
    ZN_scopestack[ZN_scopestack_ix++] = ZN_savestack_ix;
}

void Zarn_pop_scope(void) { scope_pop(); }

namespace {

// Takes the whole new slot count, not an increment. It must not be below ZN_savestack_ix, or live
// entries would be cut off.
void S_savestack_resize(I32 max) {
    ZN_savestack = zarn_renew_array(ZN_savestack, static_cast<size_t>(max));
    ZN_savestack_max = max;
}

}  // namespace

// The extra 4 lets an empty stack grow and is enough for the largest fixed-size entry pushed in
// the savers below: 0 becomes 4, 100 becomes 154.
void Zarn_savestack_grow(void) { S_savestack_resize(S_count(static_cast<I64>(ZN_savestack_max) * 3 / 2 + 4)); }

// Sized from the slots in use, not the capacity, so it gives exactly the room asked for: index 90
// and a need of 20 make 110 slots.
void Zarn_savestack_grow_cnt(I32 need) { S_savestack_resize(S_count(static_cast<I64>(ZN_savestack_ix) + need)); }

void Zarn_tmps_grow(I32 n) {
    // Small requests are rounded up so that growth is rare: by 128 while the stack is below 512
    // slots, by 512 from there on.
    if (n < 128) n = ZN_tmps_max < 512 ? 128 : 512;
    // ZN_tmps_ix is the last used index, so the used count is one more. An empty stack (-1) asked
    // for 1 gets 128 slots; a full one of 512 (index 511) gets 1024.
    const I32 grown = S_count(static_cast<I64>(ZN_tmps_ix) + n + 1);
    ZN_tmps_stack = zarn_renew_array(ZN_tmps_stack, static_cast<size_t>(grown));
    ZN_tmps_max = grown;
}

// The slot is cleared and the index lowered before the release, so that a
// destructor that makes or frees mortals sees a consistent stack.
void Zarn_free_tmps(void) {
    while (ZN_tmps_ix > ZN_tmps_floor) {
        SV* sv = ZN_tmps_stack[ZN_tmps_ix];
        ZN_tmps_stack[ZN_tmps_ix--] = nullptr;
        if (sv && sv != &ZN_sv_undef) {
            // Others may still hold the value, so it must stop looking like a mortal before this
            // reference goes.
            SvFLAG_off(sv, SVs_TEMP);
            // The last reference goes straight to the freeing routine with the count already at 0;
            // otherwise the ordinary release lowers the count.
            if (sv->sv_refcnt == 1) {
                sv->sv_refcnt = 0;
                Zarn_sv_free2(sv);
            } else {
                Zarn_sv_free(sv);
            }
        }
    }
}

// ---------------------------------------------------------------- generic pushers
void Zarn_save_pushptr(void* ptr, int kind) {
    // The push helpers do no bounds check, so each saver reserves its full entry, kind slot
    // included, before the first push.
    save_room(2);
    S_push_ptr(ptr);
    S_push_kind(kind);
}

// ptr1 ends up lowest, so the restore pops ptr2 first. Savers that pass (value, address) and those
// that pass (address, value) are both in use below; each order must match its case in S_restore.
void Zarn_save_pushptrptr(void* ptr1, void* ptr2, int kind) {
    save_room(3);
    S_push_ptr(ptr1);
    S_push_ptr(ptr2);
    S_push_kind(kind);
}

void Zarn_save_pushi32ptr(I32 i, void* ptr, int kind) {
    save_room(3);
    S_push_i32(i);
    S_push_ptr(ptr);
    S_push_kind(kind);
}

namespace {

void S_save_pushptri32ptr(void* ptr1, I32 i, void* ptr2, int kind) {
    save_room(4);
    S_push_ptr(ptr1);
    S_push_i32(i);
    S_push_ptr(ptr2);
    S_push_kind(kind);
}

}  // namespace

// ---------------------------------------------------------------- typed savers
void Zarn_save_int(int* intp) { Zarn_save_pushi32ptr(*intp, intp, SK_INT); }
// The current value is widened into an I32 slot. The I16 and I8 forms do the same and their
// restores narrow it again, so no bits are lost.
void Zarn_save_I32(I32* intp) { Zarn_save_pushi32ptr(*intp, intp, SK_I32); }
void Zarn_save_I16(I16* intp) { Zarn_save_pushi32ptr(*intp, intp, SK_I16); }
void Zarn_save_I8(I8* bytep) { Zarn_save_pushi32ptr(*bytep, bytep, SK_I8); }

void Zarn_save_bool(bool* boolp) {
    save_room(3);
    ZN_savestack[ZN_savestack_ix++].any_bool = *boolp;
    S_push_ptr(boolp);
    S_push_kind(SK_BOOL);
}

// This and the next four savers copy the bare pointer and touch no reference count. Whatever it
// points to must stay alive by other means until the restore writes it back.
void Zarn_save_sptr(SV** sptr) { Zarn_save_pushptrptr(*sptr, sptr, SK_SV_PTR); }
void Zarn_save_aptr(AV** aptr) { Zarn_save_pushptrptr(*aptr, aptr, SK_AV_PTR); }
void Zarn_save_hptr(HV** hptr) { Zarn_save_pushptrptr(*hptr, hptr, SK_HV_PTR); }
void Zarn_save_pptr(char** pptr) { Zarn_save_pushptrptr(*pptr, pptr, SK_CHAR_PTR); }
void Zarn_save_vptr(void* ptr) { Zarn_save_pushptrptr(*static_cast<void**>(ptr), ptr, SK_VOID_PTR); }

// The entry takes a second reference and the slot's own one stays with the old value, so code that
// installs a replacement must not release the old value. Counts run 1, then 2 while displaced; the
// restore frees the replacement and drops the old value back to 1.
void Zarn_save_generic_svref(SV** sptr) {
    Zarn_save_pushptrptr(sptr, SvREFCNT_inc(*sptr), SK_SV_REF);
}

void Zarn_save_generic_pvref(char** str) { Zarn_save_pushptrptr(*str, str, SK_PV_REF); }
// Address first and value second, the reverse of the saver above. The restores differ too: a
// replaced string here goes to std::free, there to Zarn_safesysfree, so the replacement must come
// from the matching allocator.
void Zarn_save_shared_pvref(char** str) { Zarn_save_pushptrptr(str, *str, SK_SHARED_PV_REF); }

void Zarn_save_set_svflags(SV* sv, U32 mask, U32 val) { save_sv_flags(sv, mask, val); }

// Saves a copy of the contents, and the restore moves that copy back into the same SV, so pointers
// to item stay valid. The entry takes no reference on item, which must outlive the scope.
void Zarn_save_item(SV* item) { Zarn_save_pushptrptr(item, Zarn_newSVsv(item), SK_ITEM_COPY); }

// The function goes into its own union member, as a function pointer need not fit a void pointer.
// Entries are undone last in, first out, so destructors run in reverse order of registration.
void Zarn_save_destructor(DESTRUCTORFUNC_t f, void* p) {
    save_room(3);
    ZN_savestack[ZN_savestack_ix++].any_dptr = f;
    S_push_ptr(p);
    S_push_kind(SK_DESTRUCTOR);
}

void Zarn_save_destructor_x(DESTRUCTORFUNC_t f, void* p) {
    save_room(3);
    ZN_savestack[ZN_savestack_ix++].any_dptr = f;
    S_push_ptr(p);
    S_push_kind(SK_DESTRUCTOR_X);
}

// ---------------------------------------------------------------- localizing values
// Installs a fresh value in a slot and hands the old one's magic to it.
namespace {

SV* S_save_scalar_at(SV** sptr, U32 flags) {
    SV* osv = *sptr;
    // The save entry must already be pushed, because the slot is overwritten here. The old value's
    // slot reference is deliberately not released: it waits for S_restore_slot. With
    // SAVEf_KEEPOLDELEM the slot stays as it is and no magic is copied.
    SV* sv = (flags & SAVEf_KEEPOLDELEM) ? osv : (*sptr = Zarn_newSV(0));
    if (osv && SvTYPE(osv) >= SVt_PVMG && SvMAGIC(osv) && !isGV_with_GP(osv)) {
        if (SvGMAGICAL(osv)) {
            bool tainted = ZN_tainted;
            // Get-magic leaves its result under the private OK flags. The shift by 4 lines them up
            // with the public ones, so the set-aside value reads as an ordinary defined one.
            SvFLAGS(osv) |= (SvFLAGS(osv) & SVp_OK_MASK) >> 4;  // private OK flags into public ones
            ZN_tainted = tainted;
        }
        if (!(flags & SAVEf_KEEPOLDELEM)) Zarn_mg_localize(osv, sv, (flags & SAVEf_SETMAGIC) != 0);
    }
    return sv;
}

}  // namespace

SV* Zarn_save_scalar(GV* gv) {
    if (!GvSV(gv)) Zarn_gv_add_by_type(gv, SVt_NULL);
    SV** sptr = &GvSV(gv);
    // Fetches a magical value first, so that what is saved is its current value and not a stale
    // one.
    if (SvGMAGICAL(*sptr)) {
        ZN_localizing = 1;
        Zarn_mg_get(*sptr);
        ZN_localizing = 0;
    }
    // Both references are for the entry: the glob must survive until its slot is refilled, and the
    // value until its set-magic has run.
    Zarn_save_pushptrptr(SvREFCNT_inc(gv), SvREFCNT_inc(*sptr), SK_GLOB_SCALAR);
    return S_save_scalar_at(sptr, SAVEf_SETMAGIC);
}

SV* Zarn_save_svref(SV** sptr) {
    if (*sptr && SvGMAGICAL(*sptr)) Zarn_mg_get(*sptr);
    Zarn_save_pushptrptr(sptr, SvREFCNT_inc(*sptr), SK_SV_SLOT);
    return S_save_scalar_at(sptr, SAVEf_SETMAGIC);
}

AV* Zarn_save_ary(GV* gv) {
    if (!GvAV(gv)) Zarn_gv_add_by_type(gv, SVt_PVAV);
    AV* oav = GvAV(gv);
    // An array that borrows its elements takes references on them before it is put aside, since
    // their real owners may let go while it is hidden.
    if (!SvFLAG(oav, SVpav_REAL) && SvFLAG(oav, SVpav_REIFY)) Zarn_av_reify(oav);
    // Unlike the scalar case no count is raised. Clearing the glob's slot on the next line hands
    // its reference to the entry, and the restore puts it back without a release.
    Zarn_save_pushptrptr(gv, oav, SK_GLOB_ARRAY);
    GvAV(gv) = nullptr;
    Zarn_gv_add_by_type(gv, SVt_PVAV);
    AV* av = GvAV(gv);
    if (SvMAGIC(oav)) Zarn_mg_localize(oav, av, true);
    return av;
}

HV* Zarn_save_hash(GV* gv) {
    if (!GvHV(gv)) Zarn_gv_add_by_type(gv, SVt_PVHV);
    HV* ohv = GvHV(gv);
    Zarn_save_pushptrptr(gv, ohv, SK_GLOB_HASH);
    // As for arrays, the emptied slot makes the next call create a new hash, and the old one's
    // reference now belongs to the entry.
    GvHV(gv) = nullptr;
    Zarn_gv_add_by_type(gv, SVt_PVHV);
    HV* hv = GvHV(gv);
    if (SvMAGIC(ohv)) Zarn_mg_localize(ohv, hv, true);
    return hv;
}

void Zarn_save_gp(GV* gv, I32 empty) {
    Zarn_save_pushptrptr(SvREFCNT_inc(gv), GvGP(gv), SK_GLOB_BODY);
    if (!empty) {
        // Old and current body are the same here, so it gets an extra share. The Zarn_gp_free in
        // S_restore_glob_body drops that share and the body survives.
        Zarn_gp_ref(GvGP(gv));
        GvFLAG_on(gv, GVf_INTRO);
        return;
    }
    GP* gp = Zarn_newGP(gv);
    // A sub is about to vanish from the glob, so cached method lookups for its stash must be
    // dropped. This test and the handle test below read through the glob and so must come before
    // the new body is installed.
    if (GvCVu(gv) && GvSTASH(gv)) Zarn_mro_method_changed_in(GvSTASH(gv));
    IO* oio = GvIOp(gv);
    if (oio && (IoFLAGS(oio) & IOf_ARGV)) {
        gp->gp_io = Zarn_newIO();
        IoFLAGS(gp->gp_io) |= IOf_ARGV | IOf_START;
    }
    if (gv == ZN_errgv) gp->gp_sv = Zarn_newSV(0);
    GvGP(gv) = gp;
}

void Zarn_save_aelem_flags(AV* av, I32 idx, SV** sptr, U32 flags) {
    if (*sptr && SvGMAGICAL(*sptr)) Zarn_mg_get(*sptr);
    save_room(4);
    // The container is held by the entry because the restore looks the element up in it again,
    // possibly after the program has dropped it.
    S_push_ptr(SvREFCNT_inc(av));
    S_push_i32(idx);
    S_push_ptr(SvREFCNT_inc(*sptr));
    S_push_kind(SK_ARRAY_ELEM);
    // A reifiable array hands out borrowed elements; the restore gives this one back.
    if (!SvFLAG(av, SVpav_REAL) && SvFLAG(av, SVpav_REIFY)) SvREFCNT_inc(*sptr);
    SV* sv = S_save_scalar_at(sptr, flags);
    if (flags & SAVEf_KEEPOLDELEM) return;
    // A tied container does not store the new element: make it mortal.
    if (S_has_magic(sv, ZARN_MAGIC_tiedelem)) Zarn_sv_2mortal(sv);
}

void Zarn_save_helem_flags(HV* hv, SV* key, SV** sptr, U32 flags) {
    if (*sptr && SvGMAGICAL(*sptr)) Zarn_mg_get(*sptr);
    save_room(4);
    S_push_ptr(SvREFCNT_inc(hv));
    // The key is copied because the caller's SV may change before the scope ends, and the restore
    // must find the same element.
    S_push_ptr(Zarn_newSVsv(key));
    S_push_ptr(SvREFCNT_inc(*sptr));
    S_push_kind(SK_HASH_ELEM);
    SV* sv = S_save_scalar_at(sptr, flags);
    if (flags & SAVEf_KEEPOLDELEM) return;
    if (S_has_magic(sv, ZARN_MAGIC_tiedelem)) Zarn_sv_2mortal(sv);
}

// ---------------------------------------------------------------- lexicals, deletes, hints, pads
void Zarn_save_clearsv(SV** svp) { save_clear_pad_slot(static_cast<PADOFFSET>(svp - ZN_curpad)); }

// Takes over key, which the restore frees with Zarn_safesysfree, and adds its own reference on hv.
// A negative klen marks a UTF-8 key.
void Zarn_save_delete(HV* hv, char* key, I32 klen) {
    S_save_pushptri32ptr(key, klen, SvREFCNT_inc(hv), SK_HASH_DELETE);
}

void Zarn_save_hdelete(HV* hv, SV* keysv) {
    STRLEN len;
    const char* ptr;
    // A plain string without get-magic is read in place; anything else is converted first, which
    // also runs its magic.
    if ((SvFLAGS(keysv) & (SVf_POK | SVs_GMG)) == SVf_POK) {
        ptr = SvPVX_const(keysv);
        len = SvCUR(keysv);
    } else {
        ptr = Zarn_sv_2pv_flags(keysv, &len, SV_GMAGIC);
    }
    I32 klen = S_count(static_cast<I64>(len));
    char* copy = Zarn_savepvn(ptr, klen);
    // The sign carries the encoding: a two-byte UTF-8 key is passed as -2, the same bytes without
    // the UTF-8 flag as 2.
    Zarn_save_delete(hv, copy, SvUTF8(keysv) ? -klen : klen);
}

void Zarn_save_adelete(AV* av, I32 key) {
    Zarn_save_pushi32ptr(key, SvREFCNT_inc(av), SK_ARRAY_DELETE);
}

void Zarn_save_hints(void) {
    RHE* chain = ZN_compiling.hints_hash;
    // The chain stays in force and is also held by the entry, hence one more count.
    // S_restore_hints frees the chain then in force and takes this one over.
    if (chain) ++chain->refcounted_he_refcnt;
    if (ZN_hints & HINT_LOCALIZE_HH) {
        HV* oldhh = GvHV(ZN_hintgv);
        // This form has four slots and the other three, under one kind. The restore tells them
        // apart by HINT_LOCALIZE_HH in the saved hints, so that word must sit above the hash
        // pointer.
        S_save_pushptri32ptr(oldhh, static_cast<I32>(ZN_hints), chain, SK_HINTS);
        GvHV(ZN_hintgv) = Zarn_hv_copy_hints_hv(oldhh);
    } else {
        Zarn_save_pushi32ptr(static_cast<I32>(ZN_hints), chain, SK_HINTS);
    }
}

void Zarn_save_padsv_and_mortalize(PADOFFSET off) { save_pad_sv_mortal(off); }

// Reserves raw bytes on the save stack and returns their byte offset from its base, not a pointer,
// because the stack may move when it grows.
I32 Zarn_save_alloc(I32 size, I32 pad) {
    I64 bytes = static_cast<I64>(size) + pad;
    if (bytes < 0) S_memory_wrap();
    // Rounds up to whole slots, at least one. With 8-byte slots, size 20 and pad 4 make 24 bytes:
    // 1 + 23 / 8 = 3 slots.
    I32 elems = S_count(1 + (bytes - 1) / static_cast<I64>(sizeof(SaveSlot)));
    I32 entry = S_count(static_cast<I64>(elems) + 2);
    if (static_cast<I64>(ZN_savestack_ix) + entry > ZN_savestack_max) Zarn_savestack_grow_cnt(entry);
    // Taken before the index moves. With those figures and index 10 the offset is 84; the index
    // then goes to 13, and to 15 with the count and kind. The restore pops those two and drops 3
    // slots, back to 10.
    I64 start = static_cast<I64>(ZN_savestack_ix) * static_cast<I64>(sizeof(SaveSlot)) + pad;
    ZN_savestack_ix += elems;
    S_push_i32(elems);
    S_push_kind(SK_ALLOC);
    return S_count(start);
}

// ---------------------------------------------------------------- restore actions
namespace {

// Puts the saved value back into its slot and gives back the entry's references.
void S_restore_slot(SV** slot, SV* value, SV* container) {
    SV* taken = *slot;
    *slot = value;
    // Released after the slot is refilled, so a destructor that looks at the variable sees the
    // restored value.
    S_release(taken);
    S_set_magic_localizing(value);
    // The entry's own reference, kept until the set-magic has run. The slot lives on the reference
    // it had before the save. The container goes last, since the slot lies inside it.
    S_release(value);
    S_release(container);
}

void S_restore_glob_body() {
    auto* gp = static_cast<GP*>(S_pop_ptr());
    auto* gv = static_cast<GV*>(S_pop_ptr());
    // Lets go of the body used inside the scope: the new one, or the extra share when the saver
    // was called with empty at 0.
    Zarn_gp_free(gv);
    GvGP(gv) = gp;
    SvFLAG_on(gv, SVpgv_GP);
    HV* stash = GvSTASH(gv);
    // Checked once the old body is back, since a returning sub changes what methods resolve to in
    // the stash.
    if (GvCVu(gv) && stash && HvNAME_get(stash)) Zarn_mro_method_changed_in(stash);
    S_release(gv);
}

// An element saved from a tied container is a proxy the container never
// held; one saved from a plain container is held by the container.  When
// the scope tied or untied the container, the restore must not mistake one
// for the other.
enum class ElemOrigin { Matching, ProxyIntoPlain, PlainIntoTied };

// Compares the container's tie now with the element's proxy record: a proxy without a tie is
// ProxyIntoPlain, a plain element under a tie is PlainIntoTied, and both or neither is Matching.
ElemOrigin S_elem_origin(SV* container, SV* value) {
    const bool tied_now = S_has_magic(container, ZARN_MAGIC_tied);
    const bool proxy = S_has_magic(value, ZARN_MAGIC_tiedelem);
    if (proxy && !tied_now) return ElemOrigin::ProxyIntoPlain;
    if (!proxy && tied_now) return ElemOrigin::PlainIntoTied;
    return ElemOrigin::Matching;
}

// A proxy whose tie is gone goes back as the plain value it last held, and
// the container now holds it.
void S_unproxy(SV* value) {
    Zarn_sv_unmagic(value, ZARN_MAGIC_tiedelem);
    // S_restore_slot will drop the entry's reference, so the container needs one of its own.
    SvREFCNT_inc(value);
}

// Runs a lookup on a tied container's own storage, its magic set aside, so
// that an element saved before the tie goes back where it came from.
template <typename Lookup>
auto S_in_own_storage(SV* container, Lookup lookup) {
    struct MagicAside {
        SV* sv;
        U32 bits;
        // Runs after the lookup has produced its result, and sets just the bits that were taken
        // off, so other flags changed meanwhile are kept.
        ~MagicAside() { SvFLAGS(sv) |= bits; }
    } aside{container, SvFLAGS(container) & SVs_MAGIC_MASK};
    SvFLAGS(container) &= ~SVs_MAGIC_MASK;
    return lookup();
}

void S_restore_array_elem() {
    SV* value = S_pop_sv();
    I32 idx = S_pop_i32();
    AV* av = S_pop_sv();
    const ElemOrigin origin = S_elem_origin(av, value);
    // The last argument asks for an lvalue, so an element deleted during the scope is made again
    // and there is a slot to restore into.
    auto fetch = [&] { return Zarn_av_fetch(av, idx, 1); };
    SV** svp = origin == ElemOrigin::PlainIntoTied ? S_in_own_storage(av, fetch) : fetch();
    // Gives back the extra reference that Zarn_save_aelem_flags took for an array of borrowed
    // elements.
    if (!SvFLAG(av, SVpav_REAL) && SvFLAG(av, SVpav_REIFY)) S_release(value);
    if (svp && *svp && *svp != &ZN_sv_undef) {
        if (origin == ElemOrigin::ProxyIntoPlain) S_unproxy(value);
        // On a tied array the fetched element is a proxy that the array does not hold.
        // S_restore_slot releases whatever it displaces, so the proxy gets a reference to lose.
        if (origin == ElemOrigin::Matching && S_has_magic(av, ZARN_MAGIC_tied)) SvREFCNT_inc(*svp);
        S_restore_slot(svp, value, av);
        return;
    }
    // Without a usable slot nothing is written back, but the entry's two references still have to
    // go.
    S_release(av);
    S_release(value);
}

void S_restore_hash_elem() {
    SV* value = S_pop_sv();
    SV* keysv = S_pop_sv();
    HV* hv = S_pop_sv();
    const ElemOrigin origin = S_elem_origin(hv, value);
    auto fetch = [&] {
        // ACT_LVALUE creates the key again if the scope deleted it, so the old value has somewhere
        // to go.
        return static_cast<HE*>(Zarn_hv_common(hv, keysv, nullptr, 0, 0, ACT_LVALUE, nullptr, 0));
    };
    HE* he = origin == ElemOrigin::PlainIntoTied ? S_in_own_storage(hv, fetch) : fetch();
    S_release(keysv);
    if (he && HeVAL(he) && HeVAL(he) != &ZN_sv_undef) {
        if (origin == ElemOrigin::ProxyIntoPlain) S_unproxy(value);
        if (origin == ElemOrigin::Matching && S_has_magic(hv, ZARN_MAGIC_tied)) SvREFCNT_inc(HeVAL(he));
        S_restore_slot(&HeVAL(he), value, hv);
        return;
    }
    S_release(hv);
    S_release(value);
}

// A lexical leaving its block: renewed when something else still holds it,
// else emptied in place.  Either way it ends up stale.
void S_clear_pad_entry() {
    // The entry holds an offset and not an address, so it is resolved against the pad that is
    // current now.
    long off = S_pop().any_long;
    SV** svp = &ZN_curpad[off];
    SV* sv = *svp;
    // If the scope ran \$x and kept the reference, the count is 2: the holder keeps the old scalar
    // and the pad gets a new one. An object is also replaced, so that it is really released here
    // instead of being emptied and reused.
    if (SvREFCNT(sv) > 1 || SvOBJECT(sv)) {
        U32 padflags = SvFLAGS(sv) & (SVs_PADTMP | SVs_PADMY);
        switch (SvTYPE(sv)) {
        case SVt_PVAV: *svp = Zarn_newAV(); break;
        case SVt_PVHV: *svp = Zarn_newHV(); break;
        default: *svp = Zarn_newSV(0); break;
        }
        S_release(sv);
        // Of the old flags just the two pad markers carry over; the fresh value must not inherit
        // OK, magic or reference bits.
        SvFLAGS(*svp) |= padflags | SVs_PADSTALE;
        return;
    }
    if (SvFLAG(sv, SVs_PADMY) && !SvFAKE(sv)) SvFLAG_off(sv, SVf_READONLY);
    // Shared, read-only or reference states must be undone before the contents are cleared below,
    // with references dropped at once.
    if (SvTHINKFIRST(sv)) Zarn_sv_force_normal_flags(sv, SV_IMMEDIATE_UNREF);
    if (SvTYPE(sv) >= SVt_PVMG && SvMAGIC(sv)) Zarn_mg_free(sv);
    switch (SvTYPE(sv)) {
    case SVt_NULL: break;
    case SVt_PVAV: Zarn_av_clear(sv); break;
    case SVt_PVHV: Zarn_hv_clear(sv); break;
    case SVt_PVCV: Zarn_croak("panic: leave_scope pad code");
    default:
        if (SvOOK(sv)) Zarn_sv_backoff(sv);
        SvOK_off_flags(sv);
        break;
    }
    SvFLAG_on(sv, SVs_PADSTALE);
}

void S_restore_hints() {
    if ((ZN_hints & HINT_LOCALIZE_HH) && GvHV(ZN_hintgv)) {
        HV* hh = GvHV(ZN_hintgv);
        // Detached before the release, so nothing run by the release can reach a dying hash
        // through the glob.
        GvHV(ZN_hintgv) = nullptr;
        S_release(hh);
    }
    Zarn_refcounted_he_free(ZN_compiling.hints_hash);
    ZN_compiling.hints_hash = static_cast<RHE*>(S_pop_ptr());
    ZN_hints = static_cast<U32>(S_pop_i32());
    // ZN_hints is now the saved word, so this asks whether the entry was the four-slot form and a
    // hash pointer is still to be popped.
    if (ZN_hints & HINT_LOCALIZE_HH) {
        auto* saved = static_cast<HV*>(S_pop_ptr());
        HV* current = GvHV(ZN_hintgv);
        GvHV(ZN_hintgv) = saved;
        S_release(current);
    } else if (!GvHV(ZN_hintgv)) {
        HV* hh = Zarn_newHV();
        GvHV(ZN_hintgv) = hh;
        Zarn_sv_magic(hh, nullptr, ZARN_MAGIC_hints, nullptr, 0);
    }
}

// $[ of a statement: recorded in %^H while compiling, else in the
// statement's own hints chain.
void S_restore_array_base() {
    auto* cop = static_cast<COP*>(S_pop_ptr());
    I32 base = S_pop_i32();
    // A base of 0 needs no record if the statement never had one. A 0 that replaces a recorded
    // base does, or the older entry would still apply.
    if (base == 0 && !(cop->hints & HINT_ARYBASE_SET)) return;
    cop->hints |= HINT_ARYBASE_SET;
    if (cop == &ZN_compiling) {
        SV* value = Zarn_newSViv(base);
        Zarn_hv_common_key_len(GvHV(ZN_hintgv), "$[", 2, ACT_STORE | ACT_RETURN_SLOT, value, 0);
        if (SvSMAGICAL(value)) Zarn_mg_set(value);
        ZN_hints |= HINT_ARYBASE_SET;
    } else {
        SV* key = Zarn_sv_2mortal(Zarn_newSVpvn("$[", 2));
        SV* value = Zarn_sv_2mortal(Zarn_newSViv(base));
        // The statement's chain becomes a new one built from the old chain plus this pair; key and
        // value are mortals and are freed later by Zarn_free_tmps.
        cop->hints_hash = Zarn_refcounted_he_new(cop->hints_hash, key, value);
    }
}

// The matcher state comes back whole; scratch buffers grown meanwhile go.
void S_restore_match_state() {
    // The saved state lies in the slots as raw bytes, so the index drops over the whole block at
    // once and the copy is read in place, before anything can be pushed over it.
    ZN_savestack_ix -= MATCH_STATE_SLOTS;
    const auto* copy = reinterpret_cast<const char*>(&ZN_savestack[ZN_savestack_ix]);
    auto* live = reinterpret_cast<char*>(&ZN_reg_state);
    for (size_t offset : {offsetof(struct matcher_state, open_starts), offsetof(struct matcher_state, whilem_cache)}) {
        void* live_buffer;
        void* saved_buffer;
        std::memcpy(&live_buffer, live + offset, sizeof live_buffer);
        std::memcpy(&saved_buffer, copy + offset, sizeof saved_buffer);
        // An unchanged pointer still belongs to the saved state, so freeing it would leave the
        // restored matcher with a dead buffer. This must come before the copy below overwrites the
        // live pointers.
        if (live_buffer != saved_buffer) Zarn_safesysfree(live_buffer);
    }
    std::memcpy(live, copy, sizeof(struct matcher_state));
}

void S_restore_switched_stack() {
    AV* to = S_pop_sv();
    AV* from = S_pop_sv();
    switch_argstack(to, from);
}

// Each case must pop exactly what its saver pushed, in reverse. One slot too many or too few and
// the next operand would be read as a kind.
void S_restore(I32 kind) {
    switch (kind) {
    case SK_ITEM_COPY: {
        SV* copy = S_pop_sv();
        SV* sv = S_pop_sv();
        Zarn_sv_replace(sv, copy);
        S_set_magic_localizing(sv);
        break;
    }
    case SK_GLOB_SCALAR: {
        SV* value = S_pop_sv();
        auto* gv = static_cast<GV*>(S_pop_ptr());
        S_restore_slot(&GvSV(gv), value, gv);
        break;
    }
    case SK_GLOB_ARRAY:
    case SK_GLOB_HASH: {
        SV* saved = S_pop_sv();
        auto* gv = static_cast<GV*>(S_pop_ptr());
        // A reference to the glob's own slot lets both kinds share the code. The value in it
        // belongs to the scope and is released, while the saved one returns with the reference it
        // never lost.
        SV*& slot = kind == SK_GLOB_ARRAY ? GvAV(gv) : GvHV(gv);
        S_release(slot);
        slot = saved;
        if (SvMAGICAL(saved)) {
            ZN_localizing = 2;
            Zarn_mg_set(saved);
            ZN_localizing = 0;
        }
        break;
    }
    case SK_INT: {
        auto* p = static_cast<int*>(S_pop_ptr());
        *p = S_pop_i32();
        break;
    }
    case SK_LONG: {
        auto* p = static_cast<long*>(S_pop_ptr());
        *p = S_pop().any_long;
        break;
    }
    case SK_I32: {
        auto* p = static_cast<I32*>(S_pop_ptr());
        *p = S_pop_i32();
        break;
    }
    case SK_IV: {
        auto* p = static_cast<IV*>(S_pop_ptr());
        *p = S_pop().any_iv;
        break;
    }
    case SK_SV_PTR:
    case SK_AV_PTR:
    case SK_HV_PTR:
    case SK_CHAR_PTR:
    case SK_VOID_PTR: {
        auto* p = static_cast<void**>(S_pop_ptr());
        *p = S_pop_ptr();
        break;
    }
    case SK_CLEAR_VALUE: Zarn_sv_clear(S_pop_sv()); break;
    case SK_SV_SLOT: {
        SV* value = S_pop_sv();
        auto* slot = static_cast<SV**>(S_pop_ptr());
        S_restore_slot(slot, value, nullptr);
        break;
    }
    case SK_GLOB_BODY: S_restore_glob_body(); break;
    case SK_FREE_SV: S_release(S_pop_sv()); break;
    case SK_FREE_OP: Zarn_op_free(static_cast<OP*>(S_pop_ptr())); break;
    case SK_FREE_PV: Zarn_safesysfree(S_pop_ptr()); break;
    case SK_CLEAR_PAD: S_clear_pad_entry(); break;
    case SK_HASH_DELETE: {
        HV* hv = S_pop_sv();
        I32 klen = S_pop_i32();
        auto* key = static_cast<char*>(S_pop_ptr());
        Zarn_hv_common_key_len(hv, key, klen, ACT_DELETE | ACT_DISCARD, nullptr, 0);
        S_release(hv);
        Zarn_safesysfree(key);
        break;
    }
    case SK_DESTRUCTOR:
    case SK_DESTRUCTOR_X: {
        void* arg = S_pop_ptr();
        DESTRUCTORFUNC_t f = S_pop().any_dptr;
        // The entry is already off the stack, so the function may save and restore things of its
        // own.
        f(arg);
        break;
    }
    case SK_MATCH_CONTEXT:
    case SK_ALLOC: {
        I32 n = S_pop_i32();
        // The payload is skipped unread; the count just below the kind tells how many slots it
        // fills.
        ZN_savestack_ix -= n;
        break;
    }
    // Kept as an offset, since the argument stack may have moved since the save.
    case SK_STACK_POS: ZN_stack_sp = ZN_stack_base + S_pop_i32(); break;
    case SK_I16: {
        auto* p = static_cast<I16*>(S_pop_ptr());
        *p = static_cast<I16>(S_pop_i32());
        break;
    }
    case SK_ARRAY_ELEM: S_restore_array_elem(); break;
    case SK_HASH_ELEM: S_restore_hash_elem(); break;
    case SK_OP: ZN_op = static_cast<OP*>(S_pop_ptr()); break;
    case SK_HINTS: S_restore_hints(); break;
    case SK_SV_REF: {
        SV* value = S_pop_sv();
        auto* slot = static_cast<SV**>(S_pop_ptr());
        SV* was = *slot;
        *slot = value;
        S_release(was);
        S_release(value);
        break;
    }
    case SK_I8: {
        auto* p = static_cast<I8*>(S_pop_ptr());
        *p = static_cast<I8>(S_pop_i32());
        break;
    }
    case SK_PAD: {
        AV* pad = S_pop_sv();
        ZN_comppad = pad;
        // The element pointer is derived afresh from the pad array, as its block may have moved; a
        // null pad gives a null pointer.
        ZN_curpad = pad ? AvARRAY(pad) : nullptr;
        break;
    }
    case SK_PV_REF: {
        auto* p = static_cast<char**>(S_pop_ptr());
        auto* old = static_cast<char*>(S_pop_ptr());
        // If the pointer is unchanged, the string in place is the saved one, and freeing it would
        // destroy what is being restored.
        if (*p != old) {
            Zarn_safesysfree(*p);
            *p = old;
        }
        break;
    }
    case SK_MORTALIZE: Zarn_sv_2mortal(S_pop_sv()); break;
    case SK_SHARED_PV_REF: {
        auto* old = static_cast<char*>(S_pop_ptr());
        auto* p = static_cast<char**>(S_pop_ptr());
        if (*p != old) {
            std::free(*p);
            *p = old;
        }
        break;
    }
    case SK_BOOL: {
        auto* p = static_cast<bool*>(S_pop_ptr());
        *p = S_pop().any_bool;
        break;
    }
    case SK_SWITCH_STACK: S_restore_switched_stack(); break;
    case SK_ARRAY_BASE: S_restore_array_base(); break;
    case SK_MATCH_STATE: S_restore_match_state(); break;
    case SK_WARNINGS: {
        void* saved = S_pop_ptr();
        STRLEN* current = ZN_compiling.warnings;
        // Special warning settings are marker values and not heap blocks, so they must not be
        // freed.
        if (!COPWARN_is_special(current)) std::free(current);
        ZN_compiling.warnings = static_cast<STRLEN*>(saved);
        break;
    }
    case SK_CONTEXT_SP: {
        I32 cxix = S_pop_i32();
        I32 offset = S_pop_i32();
        // cxix counts within the current stack segment, so the entry must be undone while the
        // segment it was made on is current.
        ZN_curstackinfo->contexts[cxix].cx_u.blk.old_sp = offset;
        break;
    }
    case SK_PARSER: Zarn_parser_free(static_cast<parser_state*>(S_pop_ptr())); break;
    case SK_ARRAY_DELETE: {
        AV* av = S_pop_sv();
        I32 key = S_pop_i32();
        Zarn_av_delete(av, key, G_DISCARD);
        S_release(av);
        break;
    }
    default: break;  // unreachable: the caller checked the kind
    }
}

}  // namespace

// Undoes entries from the top down until the index is back at base, so a variable saved twice in a
// scope ends with its oldest value.
void Zarn_leave_scope(I32 base) {
    if (base < -1) Zarn_croak("panic: corrupt saved stack index");
    // Base -1 asks for everything: nothing lies below slot 0.
    if (base < 0) base = 0;
    // Taint is cleared before each restore, so one entry's taint does not affect the magic run for
    // the next. The caller's state returns at the end.
    bool was_tainted = ZN_tainted;
    while (ZN_savestack_ix > base) {
        // A loop-variable entry is dealt with by the helper, which then reports true. The index is
        // read anew on each turn because restore actions can themselves use the save stack.
        if (save_restore_loop_var(ZN_savestack + ZN_savestack_ix - 1)) continue;
        I32 kind = S_pop_i32();
        ZN_tainted = false;
        if (kind < 0 || kind > SK_LAST) Zarn_croak("panic: leave_scope inconsistency");
        S_restore(kind);
    }
    ZN_tainted = was_tainted;
}
