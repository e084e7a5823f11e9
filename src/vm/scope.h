// The interpreter's stacks (argument, mark, scope, save and temps stacks and
// the stack segments that carry an argument stack and a context stack) and
// the save stack's entries with their restore actions at scope exit.
//
// Every stack lives in global variables.  The argument stack is the element
// storage of a non-owning array; the other stacks are plain blocks from the
// checked allocator that grow geometrically and never shrink.
#ifndef ZARN_SCOPE_H
#define ZARN_SCOPE_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include "base/zarn_types.h"
#include "value/sv.h"
#include "compile/pad.h"

// ---------------------------------------------------------------- stack segments
// Kinds of stack segment (also published by the introspection module).
enum zarnsi_kind : I32 {
    ZARNSI_UNDEF = 0,     // made but not used yet
    ZARNSI_MAIN = 1,      // the main segment
    ZARNSI_MAGIC = 2,     // methods of tied variables and similar callbacks
    ZARNSI_SORT = 3,      // sort comparators
    ZARNSI_SIGNAL = 4,    // %SIG handlers
    ZARNSI_OVERLOAD = 5,  // overload methods, handlers of overloaded constants
    ZARNSI_DESTROY = 6,   // DESTROY methods
    ZARNSI_WARNHOOK = 7,  // $SIG{__WARN__}
    ZARNSI_DIEHOOK = 8,   // $SIG{__DIE__}
    ZARNSI_REQUIRE = 9,   // a require made from native code
};

// One stack segment: an argument stack and a context stack.
struct stackinfo {
    AV* arg_stack;            // the segment's argument stack (a non-owning array)
    BlockContext* contexts;   // the segment's context records
    StackInfo* prev;          // segment current before this one; null for the main one
    StackInfo* next;          // a segment kept for reuse by the next push
    I32 context_ix;           // innermost context record; -1 when none
    I32 context_max;          // highest allocated index of contexts
    I32 kind;                 // a zarnsi_kind
};
static_assert(offsetof(struct stackinfo, arg_stack) == 0 && offsetof(struct stackinfo, contexts) == 8 &&
              offsetof(struct stackinfo, prev) == 16 && offsetof(struct stackinfo, next) == 24 &&
              offsetof(struct stackinfo, context_ix) == 32 &&
              offsetof(struct stackinfo, context_max) == 36 && offsetof(struct stackinfo, kind) == 40,
              "stack segment layout");

// Sizes of the stacks.
constexpr I32 MAIN_STACK_SLOTS = 128;     // argument slots of the main segment
constexpr I32 MAIN_CONTEXTS = 101;        // context records of the main segment
constexpr I32 SEGMENT_STACK_SLOTS = 32;   // argument slots of a later segment
constexpr I32 SEGMENT_CONTEXTS = 24;      // context records of a later segment
constexpr I32 TMPS_INITIAL = 128;
constexpr I32 MARKSTACK_INITIAL = 32;
constexpr I32 SCOPESTACK_INITIAL = 32;
constexpr I32 SAVESTACK_INITIAL = 128;
constexpr U8 CONTEXT_FILL_BYTE = 0xAB;    // fresh context records hold this byte

// ---------------------------------------------------------------- save stack
// One 8-byte slot.  Integers and booleans sit in the slot's first bytes.
union save_slot {
    void* any_ptr;
    SV* any_sv;
    SV** any_svp;
    GV* any_gv;
    AV* any_av;
    HV* any_hv;
    OP* any_op;
    COP* any_cop;
    char* any_pv;
    char** any_pvp;
    I32* any_i32p;
    I32 any_i32;
    long any_long;
    IV any_iv;
    bool any_bool;
    void (*any_dptr)(void*);
};
typedef union save_slot SaveSlot;
static_assert(sizeof(SaveSlot) == 8 && alignof(SaveSlot) == 8, "save-stack slots are 8 bytes");

// Kinds of save-stack entry.  The numbers are part of the module interface:
// modules push entries by number.
enum save_kind : I32 {
    SK_ITEM_COPY = 0,
    SK_GLOB_SCALAR = 1,
    SK_GLOB_ARRAY = 2,
    SK_GLOB_HASH = 3,
    SK_INT = 4,
    SK_LONG = 5,
    SK_I32 = 6,
    SK_IV = 7,
    SK_SV_PTR = 8,
    SK_AV_PTR = 9,
    SK_HV_PTR = 10,
    SK_CHAR_PTR = 11,
    SK_CLEAR_VALUE = 12,
    SK_SV_SLOT = 13,
    SK_GLOB_BODY = 14,
    SK_FREE_SV = 15,
    SK_FREE_OP = 16,
    SK_FREE_PV = 17,
    SK_CLEAR_PAD = 18,
    SK_HASH_DELETE = 19,
    SK_DESTRUCTOR = 20,
    SK_MATCH_CONTEXT = 21,
    SK_STACK_POS = 22,
    SK_I16 = 23,
    SK_ARRAY_ELEM = 24,
    SK_HASH_ELEM = 25,
    SK_OP = 26,
    SK_HINTS = 27,
    SK_ALLOC = 28,
    SK_SV_REF = 29,
    SK_DESTRUCTOR_X = 30,
    SK_VOID_PTR = 31,
    SK_I8 = 32,
    SK_PAD = 33,
    SK_PV_REF = 34,
    SK_PAD_SV_MORTAL = 35,
    SK_MORTALIZE = 36,
    SK_SHARED_PV_REF = 37,
    SK_BOOL = 38,
    SK_SV_FLAGS = 39,
    SK_SWITCH_STACK = 40,
    SK_ARRAY_BASE = 41,
    SK_MATCH_STATE = 42,
    SK_WARNINGS = 43,
    SK_CONTEXT_SP = 44,
    SK_PARSER = 45,
    SK_ARRAY_DELETE = 46,
};
constexpr I32 SK_LAST = SK_ARRAY_DELETE;

// Slots of a matcher-state entry below its kind slot.
constexpr I32 MATCH_STATE_SLOTS = 19;

// Flags of Zarn_save_aelem_flags and Zarn_save_helem_flags.
constexpr U32 SAVEf_SETMAGIC = 1;      // run set-magic when the magic is localized
constexpr U32 SAVEf_KEEPOLDELEM = 2;   // keep the old element in place

// Compile-time hint bits the save stack knows.
constexpr U32 HINT_ARYBASE_SET = 0x10;     // the statement sets $[
constexpr U32 HINT_LOCALIZE_HH = 0x20000;  // %^H must be restored at scope exit

typedef void (*DESTRUCTORFUNC_t)(void*);
typedef U64 PADOFFSET;  // an index into a pad

// ---------------------------------------------------------------- globals
extern "C" {
// Argument stack of the current segment.
extern SV** ZN_stack_base;
extern SV** ZN_stack_sp;
extern SV** ZN_stack_max;
extern AV* ZN_curstack;
extern AV* ZN_mainstack;
extern StackInfo* ZN_curstackinfo;

// Mark stack: argument-list starts as slot offsets; entry 0 is never used.
extern I32* ZN_markstack;
extern I32* ZN_markstack_ptr;
extern I32* ZN_markstack_max;

// Scope stack: the save-stack index at each scope entry.
extern I32* ZN_scopestack;
extern I32 ZN_scopestack_ix;
extern I32 ZN_scopestack_max;

// Save stack.
extern SaveSlot* ZN_savestack;
extern I32 ZN_savestack_ix;
extern I32 ZN_savestack_max;

// Temps stack: each used entry owns one reference to a mortal.
extern SV** ZN_tmps_stack;
extern I32 ZN_tmps_ix;
extern I32 ZN_tmps_floor;
extern I32 ZN_tmps_max;
}

// ---------------------------------------------------------------- stack functions
extern "C" {
SV** Zarn_stack_grow(SV** sp, SV** p, SSize_t n);
StackInfo* Zarn_new_stackinfo(I32 stitems, I32 cxitems);
I32 Zarn_cxinc(void);
void Zarn_markstack_grow(void);
void Zarn_push_scope(void);
void Zarn_pop_scope(void);
void Zarn_savestack_grow(void);
void Zarn_savestack_grow_cnt(I32 need);
void Zarn_tmps_grow(I32 n);
void Zarn_free_tmps(void);
void Zarn_cx_dump(BlockContext* cx);
}

// Prints "panic: POPSTACK\n" to the error log and exits with status 1.
extern "C" [[noreturn]] void Zarn_popstack_panic(void);

// Room check: makes room for n slots above p; continue with the result.
inline SV** stack_extend(SV** p, SSize_t n) {
    if (ZN_stack_max - p < n) p = Zarn_stack_grow(p, p, n);
    return p;
}

inline void push_mark(SV** sp) {
    if (++ZN_markstack_ptr == ZN_markstack_max) Zarn_markstack_grow();
    *ZN_markstack_ptr = static_cast<I32>(sp - ZN_stack_base);
}
inline I32 pop_mark(void) { return *ZN_markstack_ptr--; }
inline I32 top_mark(void) { return *ZN_markstack_ptr; }

// Temps bracket: keep the mortals made so far alive until the scope ends.
inline void save_tmps(I32 extra_room = 0);  // defined after the save functions
inline void free_tmps(void) {
    if (ZN_tmps_ix > ZN_tmps_floor) Zarn_free_tmps();
}

// The lowest record index claimed in one watched segment since the watch
// began: a walk of the context stack (caller) knows by it that the records
// below stayed as they were.
struct ContextClaimWatch {
    const StackInfo* si;
    I32 lowest;
};
ZARN_INTERNAL extern ContextClaimWatch context_claim_watch;

inline void context_note_claim(const StackInfo* si, I32 ix) {
    ContextClaimWatch& w = context_claim_watch;
    if (si == w.si && ix < w.lowest) w.lowest = ix;
}

// Index of a new context record of the current segment (stored by the caller).
inline I32 context_next_index(void) {
    StackInfo* si = ZN_curstackinfo;
    context_note_claim(si, si->context_ix + 1);
    return si->context_ix < si->context_max ? si->context_ix + 1 : Zarn_cxinc();
}

// Makes the array's storage the argument stack, the stack pointer at its fill.
inline void load_argstack(AV* av) {
    SV** base = av->sv_u.array;
    ZN_stack_base = base;
    ZN_stack_max = base + SvBODY(av)->xlen_u.max;
    ZN_stack_sp = base + SvBODY(av)->xcur_u.fill;
    ZN_curstack = av;
}

// Records the current height of the argument stack as its array's fill.
inline void store_argstack_height(void) {
    SvBODY(ZN_curstack)->xcur_u.fill = ZN_stack_sp - ZN_stack_base;
}

// Switches the argument stack from one array to another (kind 40 switches back).
inline void switch_argstack(AV* from, AV* to) {
    SvBODY(from)->xcur_u.fill = ZN_stack_sp - ZN_stack_base;
    load_argstack(to);
    ZN_curstackinfo->arg_stack = to;
}

// Switches to a fresh segment of the given kind (a kept one when there is one).
inline void push_stackinfo(I32 kind) {
    StackInfo* si = ZN_curstackinfo->next;
    if (!si) {
        si = Zarn_new_stackinfo(SEGMENT_STACK_SLOTS, SEGMENT_CONTEXTS);
        si->prev = ZN_curstackinfo;
        ZN_curstackinfo->next = si;
    }
    si->kind = kind;
    si->context_ix = -1;
    SvBODY(si->arg_stack)->xcur_u.fill = 0;
    store_argstack_height();
    load_argstack(si->arg_stack);
    ZN_curstackinfo = si;
}

// Back to the previous segment, which keeps the popped one for reuse.  With
// no previous segment: "panic: POPSTACK\n" and exit 1.
inline void pop_stackinfo(void) {
    StackInfo* prev = ZN_curstackinfo->prev;
    if (!prev) Zarn_popstack_panic();
    store_argstack_height();
    load_argstack(prev->arg_stack);
    ZN_curstackinfo = prev;
}

// ---------------------------------------------------------------- save functions
extern "C" {
void Zarn_save_pushptr(void* ptr, int kind);
void Zarn_save_pushptrptr(void* ptr1, void* ptr2, int kind);
void Zarn_save_pushi32ptr(I32 i, void* ptr, int kind);

void Zarn_save_int(int* intp);
void Zarn_save_I32(I32* intp);
void Zarn_save_I16(I16* intp);
void Zarn_save_I8(I8* bytep);
void Zarn_save_bool(bool* boolp);
void Zarn_save_sptr(SV** sptr);
void Zarn_save_aptr(AV** aptr);
void Zarn_save_hptr(HV** hptr);
void Zarn_save_pptr(char** pptr);
void Zarn_save_vptr(void* ptr);
void Zarn_save_generic_svref(SV** sptr);
void Zarn_save_generic_pvref(char** str);
void Zarn_save_shared_pvref(char** str);
void Zarn_save_set_svflags(SV* sv, U32 mask, U32 val);
void Zarn_save_item(SV* item);
SV* Zarn_save_scalar(GV* gv);
SV* Zarn_save_svref(SV** sptr);
AV* Zarn_save_ary(GV* gv);
HV* Zarn_save_hash(GV* gv);
void Zarn_save_gp(GV* gv, I32 empty);
void Zarn_save_aelem_flags(AV* av, I32 idx, SV** sptr, U32 flags);
void Zarn_save_helem_flags(HV* hv, SV* key, SV** sptr, U32 flags);
void Zarn_save_clearsv(SV** svp);
void Zarn_save_delete(HV* hv, char* key, I32 klen);
void Zarn_save_hdelete(HV* hv, SV* keysv);
void Zarn_save_adelete(AV* av, I32 key);
void Zarn_save_destructor(DESTRUCTORFUNC_t f, void* p);
void Zarn_save_destructor_x(DESTRUCTORFUNC_t f, void* p);
void Zarn_save_hints(void);
void Zarn_save_padsv_and_mortalize(PADOFFSET off);
I32 Zarn_save_alloc(I32 size, I32 pad);
void Zarn_leave_scope(I32 base);
}

// Room check of the save stack for n slots (n at most 16: a growth of the
// stack, which starts with SAVESTACK_INITIAL slots, adds at least that many).
inline void save_room(I32 n) {
    if (ZN_savestack_ix + n > ZN_savestack_max) Zarn_savestack_grow();
}

// The entry Zarn_save_clearsv makes for a pad slot, written in place.
// room_known: the caller made room for it already.
template <bool room_known = false>
[[gnu::always_inline]] inline void save_clear_pad_slot(PADOFFSET slot) {
    if (!room_known) save_room(2);
    SaveSlot* entry = ZN_savestack + ZN_savestack_ix;
    entry[0].any_long = static_cast<long>(slot);
    entry[1].any_i32 = SK_CLEAR_PAD;
    ZN_savestack_ix += 2;
    SvFLAG_off(ZN_curpad[slot], SVs_PADSTALE);
}

// Address of an area reserved by Zarn_save_alloc, from its offset.
inline void* save_alloc_area(I32 offset) {
    return reinterpret_cast<char*>(ZN_savestack) + offset;
}

// Save entries that release something when the scope ends.
extern "C" {
void Zarn_save_freesv(SV* sv);
void Zarn_save_freeop(OP* o);
void Zarn_save_freepv(char* pv);
void Zarn_save_mortalizesv(SV* sv);
}

// The same entry Zarn_save_int makes, written in place.  extra_room:
// slots of the entries the caller writes next without a room check of
// their own.
inline void save_tmps(I32 extra_room) {
    save_room(3 + extra_room);
    SaveSlot* slot = ZN_savestack + ZN_savestack_ix;
    slot[0].any_i32 = ZN_tmps_floor;
    slot[1].any_ptr = &ZN_tmps_floor;
    slot[2].any_i32 = SK_INT;
    ZN_savestack_ix += 3;
    ZN_tmps_floor = ZN_tmps_ix;
}

// The same entry Zarn_save_vptr makes, written in place.
inline void save_void_ptr(void* ptr) {
    save_room(3);
    SaveSlot* slot = ZN_savestack + ZN_savestack_ix;
    slot[0].any_ptr = *static_cast<void**>(ptr);
    slot[1].any_ptr = ptr;
    slot[2].any_i32 = SK_VOID_PTR;
    ZN_savestack_ix += 3;
}

// The entry Zarn_save_set_svflags makes, written in place.
inline void save_sv_flags(SV* sv, U32 mask, U32 val) {
    save_room(4);
    SaveSlot* slot = ZN_savestack + ZN_savestack_ix;
    slot[0].any_ptr = sv;
    slot[1].any_i32 = static_cast<I32>(mask);
    slot[2].any_i32 = static_cast<I32>(val);
    slot[3].any_i32 = SK_SV_FLAGS;
    ZN_savestack_ix += 4;
}

// The entry Zarn_save_padsv_and_mortalize makes, written in place.
inline void save_pad_sv_mortal(PADOFFSET off) {
    save_room(4);
    SaveSlot* slot = ZN_savestack + ZN_savestack_ix;
    slot[0].any_ptr = SvREFCNT_inc(ZN_curpad[off]);
    slot[1].any_ptr = ZN_comppad;
    slot[2].any_long = static_cast<long>(off);
    slot[3].any_i32 = SK_PAD_SV_MORTAL;
    ZN_savestack_ix += 4;
}

// Scope entry and exit as Zarn_push_scope and Zarn_pop_scope do them, for
// the hot callers.
inline void scope_push(void) {
    if (ZN_scopestack_ix == ZN_scopestack_max) {
        Zarn_push_scope();
        return;
    }
    ZN_scopestack[ZN_scopestack_ix++] = ZN_savestack_ix;
}
// A saved pointer put back (grep and map save the last match this way for
// every item).
inline bool save_restore_pointer(const SaveSlot* top) {
    const I32 kind = top->any_i32;
    if ((kind < SK_SV_PTR || kind > SK_CHAR_PTR) && kind != SK_VOID_PTR) return false;
    void** p = static_cast<void**>(top[-1].any_ptr);
    void* value = top[-2].any_ptr;
    ZN_savestack_ix -= 3;
    *p = value;
    return true;
}

// A lexical scalar leaving its block that only its pad holds, emptied in
// place; false (and nothing done) for any other.
inline bool clear_plain_pad_scalar(SV* sv) {
    constexpr U32 not_plain = SVs_OBJECT | SVf_FAKE | SVf_READONLY | SVs_MAGIC_MASK | SVf_OOK;
    if (SvREFCNT(sv) != 1 || (SvFLAGS(sv) & not_plain) || SvTYPE(sv) >= SVt_PVMG) return false;
    if (SvROK(sv)) {
        // A strong reference to a value held elsewhere too: dropping
        // it frees nothing.
        SV* target = SvRV(sv);
        if (SvWEAKREF(sv) || !target || SvREFCNT(target) < 2) return false;
        --target->sv_refcnt;
        SvRV(sv) = nullptr;
    }
    if (SvTYPE(sv) != SVt_NULL) SvOK_off_flags(sv);
    SvFLAG_on(sv, SVs_PADSTALE);
    return true;
}

// The entries nearly every block and call ends with, restored without the
// general dispatch: the temps floor, the running pad, a count dropped that
// is not the last, a plain lexical scalar that only its pad holds, and a
// saved pointer.  top is the entry's kind slot; false leaves the entry
// whole for Zarn_leave_scope.  None of these reads or sets the taint state.
inline bool save_restore_common(const SaveSlot* top) {
    switch (top->any_i32) {
    case SK_INT: {
        int* p = static_cast<int*>(top[-1].any_ptr);
        const I32 value = top[-2].any_i32;
        ZN_savestack_ix -= 3;
        *p = value;
        return true;
    }
    case SK_PAD: {
        AV* pad = top[-1].any_av;
        ZN_savestack_ix -= 2;
        ZN_comppad = pad;
        ZN_curpad = pad ? AvARRAY(pad) : nullptr;
        return true;
    }
    case SK_FREE_SV: {
        // Not the last count (a called sub's hold on itself): nothing to free.
        SV* sv = static_cast<SV*>(top[-1].any_ptr);
        if (!sv || SvREFCNT(sv) < 2) return false;
        --sv->sv_refcnt;
        ZN_savestack_ix -= 2;
        return true;
    }
    case SK_CLEAR_PAD:
        if (!clear_plain_pad_scalar(ZN_curpad[top[-1].any_long])) return false;
        ZN_savestack_ix -= 2;
        return true;
    default:
        return save_restore_pointer(top);
    }
}

// Zarn_leave_scope(base) with the entries `restore` takes restored in line.
template <bool (*restore)(const SaveSlot*)>
inline void scope_unwind_with(I32 base) {
    while (ZN_savestack_ix > base)
        if (!restore(ZN_savestack + ZN_savestack_ix - 1)) {
            Zarn_leave_scope(base);
            return;
        }
}

inline void scope_unwind_to(I32 base) { scope_unwind_with<save_restore_common>(base); }

inline void scope_pop(void) { scope_unwind_to(ZN_scopestack[--ZN_scopestack_ix]); }

// The same for the end of a loop pass, whose entries are mostly the pass's
// lexicals: a run of those is cleared with the stack's place held in hand.
inline void scope_unwind_pass_to(I32 base) {
    const SaveSlot* const stack = ZN_savestack;
    SV** const pad = ZN_curpad;
    I32 ix = ZN_savestack_ix;
    while (ix > base && stack[ix - 1].any_i32 == SK_CLEAR_PAD && clear_plain_pad_scalar(pad[stack[ix - 2].any_long]))
        ix -= 2;
    ZN_savestack_ix = ix;
    scope_unwind_to(base);
}

// Slots of the entries a script sub's call begins its scope with: the
// temps floor (save_tmps), on the sub's first call (depth 0) the sub's own
// count, and the caller's pad.
constexpr I32 call_scope_slots(bool first_call) { return first_call ? 7 : 5; }

// Whether the entries of a sub call's scope from save-stack index base are
// those a call begins it with, the count (on a first call) one that is
// not the sub's last.
[[gnu::always_inline]] inline bool call_scope_opens_plainly(I32 base, bool first_call) {
    const SaveSlot* const entries = ZN_savestack + base;
    if (entries[2].any_i32 != SK_INT) return false;
    if (!first_call) return entries[4].any_i32 == SK_PAD;
    const SV* counted = entries[3].any_sv;
    return entries[4].any_i32 == SK_FREE_SV && counted && counted->sv_refcnt >= 2 && entries[6].any_i32 == SK_PAD;
}

// The caller's pad of a scope call_scope_opens_plainly takes.
[[gnu::always_inline]] inline AV* call_scope_caller_pad(I32 base, bool first_call) {
    return ZN_savestack[base + call_scope_slots(first_call) - 2].any_av;
}

// Restores the entries call_scope_opens_plainly takes, which are all that
// is left of the scope, as the unwind restores them.
[[gnu::always_inline]] inline void pop_call_scope_entries(I32 base, bool first_call) {
    const SaveSlot* const entries = ZN_savestack + base;
    AV* caller_pad = call_scope_caller_pad(base, first_call);
    ZN_comppad = caller_pad;
    ZN_curpad = caller_pad ? AvARRAY(caller_pad) : nullptr;
    if (first_call) --entries[3].any_sv->sv_refcnt;
    *static_cast<int*>(entries[1].any_ptr) = entries[0].any_i32;
    ZN_savestack_ix = base;
}

// Scope exit of a sub call's scope: the lexicals its body introduced, then
// the call's own entries (pop_call_scope_entries) put back in hand.  A
// scope holding anything else (a local, a lexical that is not plain) goes
// on with the unwind above from where the run of lexicals ends, in the
// same order.  first_call: the call was the sub's first (depth 0).
template <bool first_call>
[[gnu::always_inline]] inline void scope_pop_call() {
    const I32 base = ZN_scopestack[--ZN_scopestack_ix];
    const SaveSlot* const stack = ZN_savestack;
    SV** const pad = ZN_curpad;
    const I32 entries_end = base + call_scope_slots(first_call);
    I32 ix = ZN_savestack_ix;
    while (ix > entries_end && stack[ix - 1].any_i32 == SK_CLEAR_PAD && clear_plain_pad_scalar(pad[stack[ix - 2].any_long]))
        ix -= 2;
    if (ix == entries_end && call_scope_opens_plainly(base, first_call)) {
        pop_call_scope_entries(base, first_call);
        return;
    }
    ZN_savestack_ix = ix;
    scope_unwind_to(base);
}

// The entries a foreach over a lexical adds to those above: the loop
// variable's stale flag and its value before the loop.  Kept apart from
// save_restore_common, whose switch every sub return runs; the general
// unwind takes its entries here too.
inline bool save_restore_loop_var(const SaveSlot* top) {
    switch (top->any_i32) {
    case SK_SV_FLAGS: {
        SV* sv = top[-3].any_sv;
        const auto mask = static_cast<U32>(top[-2].any_i32);
        const auto bits = static_cast<U32>(top[-1].any_i32);
        ZN_savestack_ix -= 4;
        SvFLAGS(sv) = (SvFLAGS(sv) & ~mask) | bits;
        return true;
    }
    case SK_PAD_SV_MORTAL: {
        SV* value = top[-3].any_sv;
        AV* pad = top[-2].any_av;
        const long off = top[-1].any_long;
        ZN_savestack_ix -= 4;
        SV** svp = AvARRAY(pad) + off;
        Zarn_sv_2mortal(*svp);
        *svp = value;
        return true;
    }
    default:
        return save_restore_common(top);
    }
}

// Scope exit of the scope a foreach opens around its loop variable.
inline void scope_pop_loop(void) { scope_unwind_with<save_restore_loop_var>(ZN_scopestack[--ZN_scopestack_ix]); }

#endif
