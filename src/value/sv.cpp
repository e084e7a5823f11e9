// The value core: heads and bodies and their arenas, upgrades, string
// buffers, release and weak references, assignment, constructors, mortals,
// references and blessing.
#include <cstring>
#include <dirent.h>
#include <initializer_list>
#include <unordered_set>
#include <vector>

#include "value/sv.h"
#include "value/av.h"
#include "value/av_blocks.h"
#include "compile/cop.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "io/io.h"
#include "value/mg.h"
#include "value/mro.h"
#include "value/overload.h"
#include "regex/regexp.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "value/sv_conv.h"
#include "value/sv_release.h"
#include "value/utf8.h"
#include "base/util.h"
#include "io/zarnio.h"
#include "compile/pad.h"
#include "value/unicode.h"
#include "base/util_rt.h"

// A sub whose first op is directly followed by its return: it does nothing.
namespace {

// S_curse asks this only for subs that are not native, and skips the whole call of a destructor
// that would do nothing.
bool S_cv_body_is_empty(CV* cv) {
    OP* start = CvSTART(cv);
    return start && start->next && OpTYPE(start->next) == OP_LEAVESUB;
}

// The sub has been compiled or is native.
bool S_cv_has_body(CV* cv) { return CvROOT(cv) || CvXSUB(cv); }

}  // namespace

extern "C" {
// Free list of value heads, linked through sv_any. Null means that the next new_head has to add an
// arena.
SV* ZN_sv_root = nullptr;
I32 ZN_sv_count = 0;
// List of head arenas. The first slot of an arena is its header and not a value: its sv_any links
// to the next arena and its count field holds the number of slots.
SV* ZN_sv_arenaroot = nullptr;
// One free list for each body type, linked through the first word of the free bodies. The SVt_IV
// list would stay unused, since an IV has no body; the pointer table keeps its entries there.
void* ZN_body_roots[SVt_LAST] = {};
struct arena_set* ZN_body_arenas = nullptr;
// A spare block handed in through Zarn_offer_nice_chunk; S_more_sv turns it into the next head
// arena before it allocates one.
char* ZN_nice_chunk = nullptr;
U32 ZN_nice_chunk_size = 0;
// Set while objects are destroyed at the end: S_curse then treats a destructor that revives its
// object as an error instead of letting the object live.
bool ZN_in_clean_objs = false;
// Set during the last sweep, when values go in arena order and not by ownership: Zarn_sv_free then
// ignores a release of a value whose count is already 0.
bool ZN_in_clean_all = false;
// Blessed values other than IO ones: blessing and S_curse both leave IO values out, so the count
// stays balanced.
I32 ZN_sv_objcount = 0;
}

// ---------------------------------------------------------------- the body table
namespace {
constexpr U8 NV_OFF = BODY_NV_OFFSET;                      // PV-like bodies omit NVX
constexpr U8 IV_OFF = offsetof(struct xpvmg, xiv_u);       // bodyless IV: IVX on the head
constexpr U8 MG_SIZE = sizeof(struct xpvmg);
constexpr U8 LV_SIZE = sizeof(struct xpvlv);
// Strings at least this long get spare room when an append grows them.
constexpr STRLEN APPEND_SLACK_FROM = 32;
// ... and at most this much (huge buffers grow by moving pages, not copying).
constexpr STRLEN APPEND_SLACK_MAX = STRLEN(1) << 24;
// Arena body sizes of the common types, shared by the table and the clearing.
constexpr U8 NV_BODY = sizeof(NV);
constexpr U8 PV_BODY = 16;
constexpr U8 PVIV_BODY = 24;
constexpr U8 PVNV_BODY = 32;
constexpr U8 AGG_BODY = MG_SIZE - NV_OFF;  // arrays and hashes

// Fields in table order: the bytes allocated, the bytes an upgrade carries over, and the bytes
// omitted in front. A body with omitted fields is addressed from where the full layout would
// start, so field access is the same whether or not the leading float exists.
constexpr body_details row(U8 size, U8 copy, U8 offset, U8 type, bool cant, bool zero_nv,
                           bool arena, U32 arena_size) {
    return body_details{size, copy, offset, type, cant, zero_nv, arena, arena_size};
}
}  // namespace

// Indexed by type. The extra last row stands for an IV that holds a reference: its copy size is 0,
// because the head's slot then holds a pointer that Zarn_sv_upgrade carries over itself and that
// must not land in an integer field.
const struct body_details bodies_by_type[SVt_LAST + 1] = {
    row(0, 0, 0, SVt_NULL, false, true, false, 4080),
    row(0, 0, 0, SVt_BIND, true, true, false, 0),
    row(0, sizeof(IV), IV_OFF, SVt_IV, false, true, false, 4080),
    row(NV_BODY, NV_BODY, 0, SVt_NV, false, false, true, 4080),
    row(PV_BODY, PV_BODY, NV_OFF, SVt_PV, false, true, true, 3880),
    row(PVIV_BODY, PVIV_BODY, NV_OFF, SVt_PVIV, false, true, true, 3880),
    row(PVNV_BODY, PVNV_BODY, 0, SVt_PVNV, false, false, true, 4064),
    row(MG_SIZE, MG_SIZE, 0, SVt_PVMG, false, false, true, 4080),
    row(sizeof(XPVREGEXP) - NV_OFF, MG_SIZE - NV_OFF, NV_OFF, SVt_REGEXP, false, true, true, 2872),
    row(MG_SIZE, MG_SIZE, 0, SVt_PVGV, true, false, true, 4080),
    row(LV_SIZE, LV_SIZE, 0, SVt_PVLV, true, false, true, 4080),
    row(AGG_BODY, AGG_BODY, NV_OFF, SVt_PVAV, true, true, true, 3688),
    row(AGG_BODY, AGG_BODY, NV_OFF, SVt_PVHV, true, true, true, 3688),
    row(sizeof(XPVCV) - NV_OFF, sizeof(XPVCV) - NV_OFF, NV_OFF, SVt_PVCV, true, true, true, 3128),
    row(sizeof(XPVCV) - NV_OFF, sizeof(XPVCV) - NV_OFF, NV_OFF, SVt_PVFM, true, true, false, 0),
    row(sizeof(XPVIO) - NV_OFF, sizeof(XPVIO) - NV_OFF, NV_OFF, SVt_PVIO, true, true, true, 3640),
    row(0, 0, 0, SVt_IV, false, true, false, 0),  // IV holding a reference
};

// ---------------------------------------------------------------- small helpers
namespace {

// Immortals are known by address alone. Callers test the read-only flag first, so ordinary values
// do not pay for the four comparisons.
inline bool is_immortal(const SV* sv) {
    return sv == &ZN_sv_undef || sv == &ZN_sv_yes || sv == &ZN_sv_no || sv == &ZN_sv_placeholder;
}

inline void set_type(SV* sv, U32 type) { sv->sv_flags = (sv->sv_flags & ~SVTYPEMASK) | type; }

// The type test comes first because bodies below PVMG have no magic field; reading it there would
// run past the body.
inline MAGIC* find_magic(SV* sv, int type) {
    if (SvTYPE(sv) < SVt_PVMG || !SvMAGIC(sv)) return nullptr;
    return Zarn_mg_find(sv, type);
}

// Undo a start offset without touching OOK: the buffer is described from
// its block start again.
inline void unoffset_buffer(SV* sv) {
    // The offset is stored just in front of the string start, so it is read before SvPVX moves.
    // Unlike Zarn_sv_backoff this leaves the text where it is, which is enough for a buffer about
    // to be freed.
    const STRLEN delta = SvOOK_offset(sv);
    SvPVX(sv) -= delta;
    SvLEN(sv) += delta;
}

// Turn the OK flags off, undoing a start offset first.
inline void ok_off(SV* sv) {
    if (SvOOK(sv)) Zarn_sv_backoff(sv);
    SvOK_off_flags(sv);
}

// POK only, keeping a start offset: for editors that work on the live part.
inline void pok_only_in_place(SV* sv) {
    // The integer and float flags go as well: once the text is edited, a number cached beside it
    // would no longer match.
    sv->sv_flags &= ~(SVf_OK | SVf_IVisUV);
    SvPOK_on(sv);
}

inline void pok_only(SV* sv) {
    if (SvOOK(sv)) Zarn_sv_backoff(sv);
    pok_only_in_place(sv);
}

inline void taint_if_needed(SV* sv) {
    if (ZN_tainting && ZN_tainted) Zarn_sv_magic(sv, nullptr, 't', nullptr, 0);
}

inline void set_magic(SV* sv) {
    if (SvSMAGICAL(sv)) Zarn_mg_set(sv);
}

inline const char* current_op_name() { return ZN_op ? OP_NAME(ZN_op) : nullptr; }

// A new head: popped from the free list (refilled when empty), count 1.
SV* S_more_sv();
// A head off the free list, which the caller found not empty.
inline SV* take_free_head() {
    // The link to the next free head sits in sv_any, so the root advances before that field is
    // cleared. Zero flags also mean type SVt_NULL, which is what the fresh-value builders below
    // expect.
    SV* sv = ZN_sv_root;
    ZN_sv_root = static_cast<SV*>(sv->sv_any);
    ++ZN_sv_count;
    sv->sv_any = nullptr;
    sv->sv_refcnt = 1;
    sv->sv_flags = 0;
    return sv;
}

inline SV* new_head() { return ZN_sv_root ? take_free_head() : S_more_sv(); }

inline void release_head(SV* sv, U32 flags) { sv_release_head(sv, flags); }

inline void del_head(SV* sv) { release_head(sv, sv->sv_flags); }

}  // namespace

// ---------------------------------------------------------------- head arenas
namespace {

// Makes a block into an arena: slot 0 becomes the header and the others are chained as free heads,
// so n slots give n - 1 values. The free list is replaced, so this must run only when it is empty.
void S_sv_add_arena(char* block, U32 size, U32 flags) {
    SV* arena = reinterpret_cast<SV*>(block);
    const U32 slots = size / sizeof(SV);
    arena->sv_any = ZN_sv_arenaroot;
    arena->sv_refcnt = slots;
    arena->sv_flags = flags;
    ZN_sv_arenaroot = arena;
    SV* const last = arena + slots - 1;
    for (SV* sv = arena + 1; sv <= last; ++sv) {
        sv->sv_any = sv + 1;
        sv->sv_refcnt = 0;
        // The all-ones type marks a slot as free or dead. S_visit skips such slots and the copy
        // routines refuse them.
        sv->sv_flags = SVTYPEMASK;
    }
    // With a single slot, last is the header itself, and clearing its sv_any would cut the list of
    // arenas.
    if (slots > 1) last->sv_any = nullptr;
    ZN_sv_root = slots > 1 ? arena + 1 : nullptr;
}

}  // namespace

namespace {
SV* S_more_sv() {
    if (ZN_nice_chunk) {
        char* chunk = ZN_nice_chunk;
        const U32 size = ZN_nice_chunk_size;
        // The chunk is forgotten before use so that it cannot be used twice. Were it too small to
        // yield a free head, new_head below would come back here and take the allocating branch.
        ZN_nice_chunk = nullptr;
        ZN_nice_chunk_size = 0;
        S_sv_add_arena(chunk, size, 0);
    } else {
        S_sv_add_arena(static_cast<char*>(Zarn_safesysmalloc(SV_HEAD_ARENA_SIZE)),
                       SV_HEAD_ARENA_SIZE, 0);
    }
    return new_head();
}
}  // namespace

extern "C" void Zarn_offer_nice_chunk(void* chunk, U32 chunk_size) {
    // The chunk belongs to this function from the call on: the larger of the two is kept and the
    // other freed. The comparison is signed, so a size of 2^31 or more turns negative and the
    // chunk is freed.
    if (static_cast<I32>(chunk_size) <= static_cast<I32>(ZN_nice_chunk_size)) {
        Zarn_safesysfree(chunk);
        return;
    }
    Zarn_safesysfree(ZN_nice_chunk);
    ZN_nice_chunk = static_cast<char*>(chunk);
    ZN_nice_chunk_size = chunk_size;
}

// ---------------------------------------------------------------- body arenas
extern "C" void* Zarn_get_arena(size_t arena_size, U32 misc) {
    // Arenas are recorded in sets, and a full set gets a new one put in front of it, so only the
    // front set has room. Callers do not free an arena: Zarn_sv_free_arenas walks these records
    // and does it.
    arena_set* aroot = ZN_body_arenas;
    if (!aroot || aroot->curr >= aroot->set_size) {
        arena_set* fresh = static_cast<arena_set*>(Zarn_safesyscalloc(1, sizeof(arena_set)));
        fresh->next = aroot;
        fresh->set_size = ARENAS_PER_SET;
        ZN_body_arenas = aroot = fresh;
    }
    arena_desc& d = aroot->set[aroot->curr++];
    d.arena = static_cast<char*>(Zarn_safesysmalloc(arena_size));
    d.size = arena_size;
    d.utype = misc;
    return d.arena;
}

namespace {

void* S_more_bodies(svtype type) {
    const body_details& bd = bodies_by_type[type];
    char* start = static_cast<char*>(Zarn_get_arena(bd.arena_size, type));
    // end is the last address at which a whole body still fits. For PV, 16 bytes in 3880, it is
    // start + 3864: the chain runs to the body at 3856, which gives 242 bodies and leaves 8 bytes
    // unused.
    char* const end = start + bd.arena_size - bd.body_size;
    ZN_body_roots[type] = start;
    char* p = start;
    while (p + bd.body_size <= end) {
        *reinterpret_cast<void**>(p) = p + bd.body_size;
        p += bd.body_size;
    }
    *reinterpret_cast<void**>(p) = nullptr;
    return start;
}

// Pops a body without clearing it: the first word still holds the list link and the rest whatever
// its last user left. A caller must write each field it relies on, or use S_new_zeroed_body.
void* S_new_body(svtype type) {
    void* body = ZN_body_roots[type];
    if (!body) body = S_more_bodies(type);
    ZN_body_roots[type] = *static_cast<void**>(body);
    return body;
}

// Takes the true start of the body, not the address kept in sv_any; S_free_body adds the type's
// offset back before it calls this.
void S_del_body(svtype type, void* body) {
    *static_cast<void**>(body) = ZN_body_roots[type];
    ZN_body_roots[type] = body;
}

// Clears a body of a size known here, so that the clearing compiles to a
// few plain stores rather than a string instruction.
template <size_t Size>
inline void clear_body(char* body) {
    std::memset(body, 0, Size);
}

// The fixed sizes must agree with the size column of bodies_by_type; types without a case of their
// own are cleared by the size in the table.
void clear_arena_body(svtype type, char* body) {
    switch (type) {
    case SVt_NV: clear_body<NV_BODY>(body); break;
    case SVt_PV: clear_body<PV_BODY>(body); break;
    case SVt_PVIV: clear_body<PVIV_BODY>(body); break;
    case SVt_PVNV: clear_body<PVNV_BODY>(body); break;
    case SVt_PVMG: clear_body<MG_SIZE>(body); break;
    case SVt_PVAV:
    case SVt_PVHV: clear_body<AGG_BODY>(body); break;
    default: std::memset(body, 0, bodies_by_type[type].body_size); break;
    }
}

// A fresh zeroed body of the given type, stored set back by its offset.
void* S_new_zeroed_body(svtype type) {
    // The address returned may lie before the body, by the size of the omitted fields. Those bytes
    // belong to a neighbour in the arena, so a type with an offset must not have its omitted
    // fields touched. Bodies outside arenas are allocated in full and returned unshifted.
    const body_details& bd = bodies_by_type[type];
    char* body;
    if (bd.arena) {
        body = static_cast<char*>(S_new_body(type));
        clear_arena_body(type, body);
    } else {
        body = static_cast<char*>(Zarn_safesyscalloc(1, bd.body_size + bd.offset));
        return body;  // the whole body, omitted fields included
    }
    return body - bd.offset;
}

// Give back the body of a value of the given type (nothing for bodyless types).
void S_free_body(svtype type, void* any) {
    // The mirror of S_new_zeroed_body: an arena body was stored set back and needs its offset
    // added, while a separately allocated one was stored as it came and is freed as it is.
    const body_details& bd = bodies_by_type[type];
    if (bd.arena)
        S_del_body(type, static_cast<char*>(any) + bd.offset);
    else if (bd.body_size)
        Zarn_safesysfree(any);
}

}  // namespace

// ---------------------------------------------------------------- upgrade
extern "C" void Zarn_sv_upgrade(SV* sv, svtype new_type) {
    // Raises a value to a richer type and keeps what it holds. Three short cuts handle empty and
    // integer values becoming plain scalars; the rest settles the real target, allocates its body,
    // copies the shared fields by the table and frees the old body last. Asking for the present
    // type does nothing.
    const svtype old_type = SvTYPE(sv);
    if (old_type == new_type) return;
    // A value flagged both read-only and fake is kept out of this and the next two short cuts, so
    // that it reaches Zarn_sv_force_normal_flags below.
    if (old_type == SVt_NULL && new_type == SVt_IV &&
        (sv->sv_flags & (SVf_READONLY | SVf_FAKE)) != (SVf_READONLY | SVf_FAKE)) {
        set_type(sv, SVt_IV);
        SvIV_please_bodyless(sv);
        sv->sv_u.iv = 0;
        return;
    }
    if (old_type == SVt_IV && new_type >= SVt_PV && new_type <= SVt_PVNV && !SvROK(sv) &&
        (sv->sv_flags & (SVf_READONLY | SVf_FAKE)) != (SVf_READONLY | SVf_FAKE)) {
        // a plain integer taking a string or a float: the number moves to
        // the new body, the string slot starts empty
        const svtype target = new_type == SVt_PV ? SVt_PVIV : new_type;
        // The integer sits in the same head slot that the string pointer will take, so it is saved
        // before that slot is emptied. A request for PV becomes PVIV because a PV body has no
        // integer field.
        const IV iv = sv->sv_u.iv;
        set_type(sv, target);
        sv->sv_any = S_new_zeroed_body(target);
        SvIVX(sv) = iv;
        sv->sv_u.pv = nullptr;
        return;
    }
    if (old_type == SVt_NULL && new_type >= SVt_PV && new_type <= SVt_PVNV &&
        (sv->sv_flags & (SVf_READONLY | SVf_FAKE)) != (SVf_READONLY | SVf_FAKE)) {
        // an empty value becoming a plain scalar: a zeroed body, no buffer
        set_type(sv, new_type);
        sv->sv_any = S_new_zeroed_body(new_type);
        sv->sv_u.pv = nullptr;
        return;
    }
    if (new_type != SVt_PV && (sv->sv_flags & (SVf_READONLY | SVf_FAKE)) == (SVf_READONLY | SVf_FAKE))
        Zarn_sv_force_normal_flags(sv, 0);

    const body_details* old_row = &bodies_by_type[old_type];
    void* const old_any = sv->sv_any;
    SV* referent = nullptr;
    U32 target = new_type;
    switch (old_type) {
    case SVt_NULL:
    case SVt_PV:
    case SVt_PVIV:
    case SVt_PVNV:
    case SVt_PVMG:
        break;
    case SVt_IV:
        // The referent lives in the head and not in a body, so it is remembered here and put back
        // once the new body is in place. The table row for references makes the copy step skip the
        // integer field.
        if (SvROK(sv)) {
            referent = SvRV(sv);
            old_row = &bodies_by_type[SV_IV_REF_ROW];
            if (target == SVt_NV) target = SVt_PVNV;
        } else if (target == SVt_NV) {
            // An NV body has room for nothing but the float, so an integer value asked to hold one
            // as well goes straight to PVNV.
            target = SVt_PVNV;
        } else if (target == SVt_PV) {
            target = SVt_PVIV;
        }
        break;
    case SVt_NV:
        // PVNV is the lowest type with a float field beside a string and an integer, so a float
        // asked to become IV, PV or PVIV lands there.
        if (target < SVt_PVNV) target = SVt_PVNV;
        break;
    default:
        if (old_row->cant_upgrade)
            Zarn_croak("Can't upgrade %s (%lu) to %lu", Zarn_sv_reftype(sv, 0),
                       static_cast<unsigned long>(old_type), static_cast<unsigned long>(new_type));
        break;
    }
    // Tested after the adjustments above, so a float asked to become an IV passes as PVNV, while a
    // PVMG asked to become a PV stops here.
    if (target < old_type)
        Zarn_croak("sv_upgrade from type %d down to type %d", static_cast<int>(old_type),
                   static_cast<int>(target));

    switch (target) {
    case SVt_IV:
        set_type(sv, target);
        SvIV_please_bodyless(sv);
        sv->sv_u.iv = 0;
        return;
    case SVt_NV:
        set_type(sv, target);
        // The float is the body's one field and is written at once, so the body need not be
        // cleared first.
        sv->sv_any = S_new_body(SVt_NV);
        SvNVX(sv) = 0.0;
        return;
    case SVt_PVAV:
    case SVt_PVHV: {
        set_type(sv, target);
        sv->sv_any = S_new_zeroed_body(static_cast<svtype>(target));
        if (target == SVt_PVAV) {
            // A fill and a maximum of -1 describe an empty array without an element block.
            // SVpav_REAL says that the array owns a count of its elements.
            AvFILLp(sv) = -1;
            AvMAX(sv) = -1;
            sv->sv_flags = (sv->sv_flags & ~SVpav_REIFY) | SVpav_REAL;
        } else {
            // Zarn_sv_backoff reads the buffer's size and length through sv_any, hence the swap to
            // the old body and back.
            if (SvOOK(sv)) {
                // the old buffer description is in the old body
                void* const new_any = sv->sv_any;
                sv->sv_any = old_any;
                Zarn_sv_backoff(sv);
                sv->sv_any = new_any;
            }
            SvOK_off_flags(sv);
            sv->sv_flags |= SVphv_SHAREKEYS;
            HvMAX(sv) = 7;
        }
        // Magic and class exist from PVMG up. They change owner here without a count being taken,
        // since the old body is given back without being cleared.
        if (old_type >= SVt_PVMG) {
            SvMAGIC(sv) = static_cast<XPVMG*>(old_any)->xmg_magic;
            SvSTASH(sv) = static_cast<XPVMG*>(old_any)->xmg_stash;
        } else {
            sv->sv_u.array = nullptr;
        }
        break;
    }
    case SVt_REGEXP:
    case SVt_PV:
    case SVt_PVIV:
    case SVt_PVNV:
    case SVt_PVMG:
    case SVt_PVGV:
    case SVt_PVLV:
    case SVt_PVCV:
    case SVt_PVFM:
    case SVt_PVIO: {
        // The flag lets Zarn_sv_force_normal_flags recognise a pattern value that a write should
        // turn back into a plain string.
        if (target == SVt_REGEXP) sv->sv_flags |= SVf_FAKE;
        set_type(sv, target);
        const body_details& new_row = bodies_by_type[target];
        char* new_any = static_cast<char*>(S_new_zeroed_body(static_cast<svtype>(target)));
        sv->sv_any = new_any;
        if (old_row->copy) {
            // Offsets count from the full layout, so the copy covers the range present in both
            // bodies. With an NV_OFF of 8, a PV going to PVMG copies bytes 8 to 24; a PVNV going
            // to REGEXP copies 8 to 32 and drops the float, for which the new body has no room.
            const size_t from = old_row->offset > new_row.offset ? old_row->offset : new_row.offset;
            const size_t to = static_cast<size_t>(old_row->offset) + old_row->copy;
            if (to > from)
                std::memcpy(new_any + from, static_cast<char*>(old_any) + from, to - from);
        }
        if (target == SVt_PVIO) {
            HV* stash = Zarn_gv_stashpvn("IO::File", 8, GVFETCH_ADD);
            // An IO value is born blessed into IO::File and holds a count of that class.
            // ZN_sv_objcount is not raised, which matches S_curse, where IO values are not
            // subtracted.
            sv->sv_flags |= SVs_OBJECT;
            if (ZN_stashcache) Zarn_hv_clear(ZN_stashcache);
            SvSTASH(sv) = SvREFCNT_inc(stash);
            IoPAGE_LEN(sv) = 60;
        }
        // Types from PV up already have their string pointer in the head. For the lower ones the
        // slot may still hold an integer, so it is set to the saved referent, or to null when
        // there was none.
        if (old_type < SVt_PV) sv->sv_u.rv = referent;
        break;
    }
    default:
        Zarn_croak("panic: sv_upgrade to unknown type %lu", static_cast<unsigned long>(target));
    }

    // Comes last because the copies above read from the old body. NULL and IV own no body, and an
    // IV's sv_any does not point at one.
    if (old_type > SVt_IV) S_free_body(old_type, old_any);
}

// ---------------------------------------------------------------- growth and start offsets
namespace {

// String buffers come in whole 8-byte words.
inline STRLEN buffer_size_for(STRLEN needed) { return (needed + 7) & ~static_cast<STRLEN>(7); }

}  // namespace

extern "C" int Zarn_sv_backoff(SV* sv) {
    // Gives the value its whole buffer back and moves the text to the front. With 5 bytes chopped
    // from a 16-byte buffer, LEN is 11; for a CUR of 6, seven bytes move down by 5 and LEN becomes
    // 16.
    const STRLEN delta = SvOOK_offset(sv);
    SvLEN(sv) += delta;
    SvPVX(sv) -= delta;
    const STRLEN cur = SvCUR(sv);
    // The byte after the text moves too, unless the text fills the live part and no such byte
    // belongs to it. The ranges may overlap, hence memmove.
    std::memmove(SvPVX(sv), SvPVX(sv) + delta, cur < SvLEN(sv) - delta ? cur + 1 : cur);
    sv->sv_flags &= ~SVf_OOK;
    return 0;
}

extern "C" char* Zarn_sv_grow(SV* sv, STRLEN newlen) {
    // A reference keeps its target in the slot where the string pointer goes, so it is dropped
    // before the value can have a buffer.
    if (SvROK(sv)) Zarn_sv_unref_flags(sv, 0);
    if (SvTYPE(sv) < SVt_PV) {
        Zarn_sv_upgrade(sv, SVt_PV);
    } else if (SvOOK(sv)) {
        // Undoing the offset returns the chopped bytes, and that alone may make room enough
        // without an allocation.
        Zarn_sv_backoff(sv);
        if (newlen <= SvLEN(sv)) return SvPVX(sv);
        // repeated small appends after a chop should not copy every time
        const STRLEN missing = newlen - SvCUR(sv);
        newlen = missing > (SIZE_MAX - newlen) / 10 ? SIZE_MAX : newlen + 10 * missing;
    }
    char* s = SvPVX(sv);
    if (newlen > SvLEN(sv)) {
        // The margin keeps the rounding to whole words from wrapping round to a small size.
        if (newlen > SIZE_MAX - 16) Zarn_croak("%s", ZN_memory_wrap);
        newlen = buffer_size_for(newlen);
        // A nonzero SvLEN means that the buffer is the value's own and may be resized. With SvLEN
        // 0 it is borrowed, so the text is copied into a new block and the old one is left to its
        // owner.
        if (SvLEN(sv) && s) {
            s = static_cast<char*>(Zarn_safesysrealloc(s, newlen));
        } else {
            s = static_cast<char*>(Zarn_safesysmalloc(newlen));
            if (SvPVX(sv) && SvCUR(sv))
                std::memmove(s, SvPVX(sv), SvCUR(sv) < newlen ? SvCUR(sv) : newlen);
        }
        SvPVX(sv) = s;
        SvLEN(sv) = newlen;
    }
    return s;
}

// ---------------------------------------------------------------- global destruction
namespace {

// Calls f on the live values whose flags under mask equal flags, and returns how many it visited.
// f may free values, because a freed head stays in its arena and the walk can step over it.
I32 S_visit(void (*f)(SV*), U32 flags, U32 mask) {
    I32 visited = 0;
    for (SV* arena = ZN_sv_arenaroot; arena; arena = static_cast<SV*>(arena->sv_any)) {
        SV* const end = arena + arena->sv_refcnt;
        for (SV* sv = arena + 1; sv < end; ++sv) {
            if (SvTYPE(sv) != SVTYPEMASK && sv->sv_refcnt && (sv->sv_flags & mask) == flags) {
                f(sv);
                ++visited;
            }
        }
    }
    return visited;
}

void S_sv_del_backref(SV* tsv, SV* sv);

// Turns a reference to an object into a non-reference before its count is released, so that a
// destructor run by the release does not find it still pointing at the dying object.
void S_do_clean_objs(SV* ref) {
    SV* target = SvRV(ref);
    if (!target || !SvOBJECT(target)) return;
    if (SvWEAKREF(ref)) {
        S_sv_del_backref(target, ref);
        ref->sv_flags &= ~(SVf_ROK | SVprv_WEAKREF);
        SvRV(ref) = nullptr;
    } else {
        ref->sv_flags &= ~SVf_ROK;
        SvRV(ref) = nullptr;
        Zarn_sv_free(target);
    }
}

// Releases a glob that has an object in one of five slots, once, whichever slot matched first.
// SVf_BREAK makes Zarn_sv_free ignore later releases that arrive after the count has reached 0.
void S_do_clean_named_objs(SV* gv) {
    GP* gp = GvGP(gv);
    if (!gp) return;
    GP* g = gp;
    SV* const slots[] = {g->gp_sv, g->gp_av, g->gp_hv, g->gp_io, g->gp_cv};
    for (SV* s : slots) {
        if (s && SvOBJECT(s)) {
            gv->sv_flags |= SVf_BREAK;
            Zarn_sv_free(gv);
            return;
        }
    }
}

// Drops one count of a value, whoever holds it. A value with several counts may survive the pass,
// and the holders' own later releases are ignored because of SVf_BREAK.
void S_do_clean_all(SV* sv) {
    if (sv == ZN_strtab || sv == ZN_fdpid) return;
    sv->sv_flags |= SVf_BREAK;
    Zarn_sv_free(sv);
}

}  // namespace

extern "C" void Zarn_sv_clean_objs(void) {
    ZN_in_clean_objs = true;
    // References go first, so objects are destroyed through them; the second pass picks up objects
    // that sit directly in the slots of a glob.
    S_visit(S_do_clean_objs, SVf_ROK, SVf_ROK);
    S_visit(S_do_clean_named_objs, SVt_PVGV | SVpgv_GP, SVTYPEMASK | SVp_POK | SVpgv_GP);
    ZN_in_clean_objs = false;
}

extern "C" I32 Zarn_sv_clean_all(void) {
    ZN_in_clean_all = true;
    // The result counts the values visited, not those freed, so a caller can see whether a pass
    // still found something.
    const I32 cleaned = S_visit(S_do_clean_all, 0, 0);
    ZN_in_clean_all = false;
    return cleaned;
}

// Releasing a value releases what it holds, and so on down a structure of
// any depth.  Up to a fixed nesting that happens at once, in the release
// that dropped the count; deeper values are parked on a worklist that the
// outermost release empties, so the C stack stays bounded.
namespace {

// Depth at which a release stops recursing. free_nesting counts the clears in progress, and a
// value released at 64 or deeper is parked instead.
constexpr U32 FREE_NESTING_LIMIT = 64;
U32 free_nesting = 0;
// The vector gives the order of work and the set says who is really waiting. Sv_unpark removes a
// value from the set alone, so the vector may hold stale entries, which draining discards.
std::vector<SV*> pending_frees;
std::unordered_set<SV*> pending_set;

// ZN_sv_parked_frees follows the set's size.
void count_parked() { ZN_sv_parked_frees = pending_set.size(); }

struct FreeNesting {
    FreeNesting() { ++free_nesting; }
    ~FreeNesting() { --free_nesting; }
    FreeNesting(const FreeNesting&) = delete;
    FreeNesting& operator=(const FreeNesting&) = delete;
};

// Parks a value whose count reached 0; a value parked, revived and
// dropped again is parked once.
void park_free(SV* sv) {
    if (pending_set.insert(sv).second) pending_frees.push_back(sv);
    count_parked();
}

// Clears a value whose count reached 0 (Zarn_sv_clear, or a narrower
// clear for a value known to need no more) one level deeper, and gives its
// head back unless something revived it meanwhile.
template <typename Clear>
inline void clear_and_release_head(SV* sv, Clear clear) {
    // The guard spans the clear and the return of the head, and lowers the depth even when an
    // error unwinds through the clear.
    FreeNesting nesting;
    clear(sv);
    if (sv->sv_refcnt == 0) del_head(sv);
}

// Frees the parked values.  One revived meanwhile (its count is no longer
// 0) lives on; one revived and released again was freed at once and has
// left the set: its entry is stale.
[[gnu::noinline]] void drain_parked_frees_slow() {
    // Works from the back of the list and tests for emptiness again each time, since clearing a
    // value may park further ones.
    while (!pending_frees.empty()) {
        SV* sv = pending_frees.back();
        pending_frees.pop_back();
        const bool waiting = pending_set.erase(sv) != 0;
        count_parked();
        if (waiting && sv->sv_refcnt == 0) clear_and_release_head(sv, Zarn_sv_clear);
    }
}

// Nothing to do, mostly: checked in line.
inline void drain_parked_frees() {
    if (!pending_frees.empty()) drain_parked_frees_slow();
}

// A value freed at once is no longer waiting.
inline void unpark(SV* sv) { sv_unpark_if_waiting(sv); }

// The arenas go: no parked value survives them.
void forget_parked_frees() {
    pending_frees.clear();
    pending_set.clear();
    count_parked();
}

}  // namespace

size_t ZN_sv_parked_frees = 0;

void Zarn_sv_unpark(SV* sv) {
    pending_set.erase(sv);
    count_parked();
}

// Value heads stay in their arenas until here, the very end of the
// interpreter: the pattern engine's side table of matched subjects
// (regex/regexec_sidetable.cpp) relies on it, and is cleared before.
extern "C" void Zarn_sv_free_arenas(void) {
    forget_parked_frees();
    // An arena's link lies inside the arena, so it is read before the block is freed.
    for (SV* arena = ZN_sv_arenaroot; arena;) {
        SV* next = static_cast<SV*>(arena->sv_any);
        Zarn_safesysfree(arena);
        arena = next;
    }
    for (arena_set* aroot = ZN_body_arenas; aroot;) {
        arena_set* next = aroot->next;
        // Slots below curr are the ones Zarn_get_arena has filled; the rest of a set's table holds
        // no arena.
        for (U32 i = aroot->curr; i-- > 0;) Zarn_safesysfree(aroot->set[i].arena);
        Zarn_safesysfree(aroot);
        aroot = next;
    }
    ZN_body_arenas = nullptr;
    // The free lists point into the arenas just freed, the pointer table's entry list among them,
    // so they are emptied together.
    for (void*& root : ZN_body_roots) root = nullptr;
    Zarn_safesysfree(ZN_nice_chunk);
    ZN_nice_chunk = nullptr;
    ZN_nice_chunk_size = 0;
    Zarn_av_free_spare_blocks();
    ZN_sv_arenaroot = nullptr;
    ZN_sv_root = nullptr;
}

extern "C" void Zarn_sv_report_used(void) {}

// ---------------------------------------------------------------- release
extern "C" SV* Zarn_sv_newref(SV* sv) { return SvREFCNT_inc(sv); }

extern "C" void Zarn_sv_free(SV* sv) {
    if (!sv) return;
    // A count of 0 here means one release too many. It is ignored for values marked SVf_BREAK and
    // during the last sweep, an immortal gets its large count back, and otherwise a warning is
    // given. The count is not lowered, so it cannot wrap round.
    if (sv->sv_refcnt == 0) {
        if ((sv->sv_flags & SVf_BREAK) || ZN_in_clean_all) return;
        if (SvREADONLY(sv) && is_immortal(sv)) {
            sv->sv_refcnt = SvREFCNT_IMMORTAL;
            return;
        }
        Zarn_ck_warner_d(24, "Attempt to free unreferenced scalar: SV 0x%lx",
                         static_cast<unsigned long>(reinterpret_cast<uintptr_t>(sv)));
        return;
    }
    if (--sv->sv_refcnt == 0) Zarn_sv_free2(sv);
}

namespace {

// The release of a value that holds something and is no immortal: parked
// beyond the nesting limit, else cleared at once.
template <typename Clear>
inline void release_holder(SV* sv, Clear clear) {
    // The count must already be 0. At the limit the value keeps its contents and waits on the
    // worklist; the release that finds itself back at depth 0 empties that list.
    if (free_nesting >= FREE_NESTING_LIMIT) {
        park_free(sv);
        return;
    }
    unpark(sv);
    clear_and_release_head(sv, clear);
    if (free_nesting == 0) drain_parked_frees();
}

// An unblessed hash without magic: releasing it releases its entries and
// gives its buckets back, and runs no code of its own.
inline bool is_plain_hash(const SV* sv) {
    // One comparison tests the type and the absence of the unwanted flags. The magic pointer is
    // tested too, since a chain may hang there without a magic flag being set.
    constexpr U32 mask = SVTYPEMASK | SVs_OBJECT | SVs_MAGIC_MASK | SVf_READONLY;
    return (sv->sv_flags & mask) == SVt_PVHV && !SvMAGIC(const_cast<SV*>(sv));
}

// A hash's entries, buckets and weak referrers go (the hash clear of
// Zarn_sv_clear).
inline void release_hash_contents(HV* hv) {
    // The remembered hash is forgotten before it goes, or a later use would follow a pointer to a
    // dead value.
    if (hv == ZN_last_swash_hv) ZN_last_swash_hv = nullptr;
    Zarn_hv_kill_backrefs(hv);
    Zarn_hv_undef(hv);
}

// What Zarn_sv_clear does to a plain hash.
void clear_plain_hash(HV* hv) {
    release_hash_contents(hv);
    // The type becomes the mark of a dead value. SVf_BREAK is kept so that extra releases during
    // the final sweeps stay silent.
    hv->sv_flags = SVTYPEMASK | (hv->sv_flags & SVf_BREAK);
    S_free_body(SVt_PVHV, hv->sv_any);
    hv->sv_any = nullptr;
}

// The release of a value that holds something (out of line: see below).
[[gnu::noinline]] void S_free_holder(SV* sv) {
    // Restoring the count instead of clearing keeps the shared constants usable after an
    // unbalanced release.
    if (SvREADONLY(sv) && is_immortal(sv)) {
        sv->sv_refcnt = SvREFCNT_IMMORTAL;
        return;
    }
    release_holder(sv, Zarn_sv_clear);
}

// A bodyless value that holds nothing: only the head goes back.
inline bool is_bodyless_empty(U32 flags) { return sv_is_bodyless_empty(flags); }

inline void free_bodyless_empty(SV* sv, U32 flags) { sv_free_bodyless_empty(sv, flags); }

// A plain number or string (no magic, no class below PVMG).
[[gnu::noinline]] void S_free_plain(SV* sv) { sv_free_plain_scalar(sv, sv->sv_flags); }

// A strong reference without a body, not read-only: releasing it drops
// its referent, nothing more.
inline bool is_plain_ref(U32 flags) {
    return (flags & SVTYPEMASK) <= SVt_IV && (flags & (SVf_ROK | SVprv_WEAKREF | SVf_READONLY)) == SVf_ROK;
}

// An unblessed array without magic that owns its elements: releasing it
// releases them and gives its block back, and runs no code of its own.
inline bool is_plain_array(const SV* sv) {
    constexpr U32 mask = SVTYPEMASK | SVs_OBJECT | SVs_MAGIC_MASK | SVf_READONLY | SVpav_REAL;
    return (sv->sv_flags & mask) == (SVt_PVAV | SVpav_REAL) && !SvMAGIC(const_cast<SV*>(sv));
}

void S_free_ref(SV* rv);

// Drops an element of an array being freed: the commonest releases (a
// count that stays above 0, a bodyless value holding nothing, a plain
// reference) without the general dispatch.  True when that may have run
// code (a destructor, a warning handler), which may have changed the array.
inline bool drop_element(SV* sv) {
    // An empty slot needs nothing. Returning true obliges the caller to read the array's block and
    // fill again, as it may have changed meanwhile.
    if (!sv) return false;
    const U32 refcnt = sv->sv_refcnt;
    if (refcnt > 1) {
        sv->sv_refcnt = refcnt - 1;
        return false;
    }
    // The general release deals with a count that is already 0; its warning may reach a handler,
    // so the answer is true.
    if (refcnt == 0) {
        Zarn_sv_free(sv);
        return true;
    }
    // The release routines expect a count of 0, and clear_and_release_head reads anything else as
    // a revived value.
    sv->sv_refcnt = 0;
    const U32 flags = sv->sv_flags;
    if (is_bodyless_empty(flags)) {
        free_bodyless_empty(sv, flags);
        return false;
    }
    if (is_plain_ref(flags))
        S_free_ref(sv);
    else
        Zarn_sv_free2(sv);
    return true;
}

// What Zarn_sv_clear does to a plain array but for its flags: its elements
// go from the last down, each slot emptied first as Zarn_av_undef does,
// then its block and its body.  Code run by a release may shrink or move
// the array: the next element is then the one below at or under its fill.
[[gnu::always_inline]] inline void release_plain_array_contents(AV* av) {
    // The current pad is also reachable through two globals; they are cleared before its elements
    // go, so that nothing run by a release uses them.
    if (av == ZN_comppad) {
        ZN_comppad = nullptr;
        ZN_curpad = nullptr;
    }
    SV** ary = AvARRAY(av);
    for (SSize_t i = AvFILLp(av); i >= 0; --i) {
        SV* sv = ary[i];
        // The slot is overwritten before the release, so that a destructor looking into the array
        // meets undef and not a dying value.
        ary[i] = &ZN_sv_undef;
        if (drop_element(sv)) {
            ary = AvARRAY(av);
            const SSize_t fill = AvFILLp(av);
            // The loop's decrement follows, so fill + 1 leads to the new last element: if a
            // release at index 9 cut the fill to 4, i becomes 5 and the next turn handles 4.
            if (i > fill) i = fill + 1;
        }
    }
    // the body goes next: only the block and the head's slot need emptying
    if (SV** block = AvALLOC(av)) av_blocks::give_up_block(block, av_blocks::block_slots(av));
    AvARRAY(av) = nullptr;
    S_free_body(SVt_PVAV, av->sv_any);
    av->sv_any = nullptr;
}

// What Zarn_sv_clear does to a plain array.
[[gnu::always_inline]] inline void clear_plain_array(AV* av) {
    release_plain_array_contents(av);
    av->sv_flags = SVTYPEMASK | (av->sv_flags & SVf_BREAK);
}

// The head of a value whose contents are gone: given back unless
// something revived it meanwhile, else left empty.
inline void release_cleared_head(SV* sv) {
    // The flags are read once and passed on for the head's return. On a revived value the dead
    // mark takes the place of its type, because its contents are gone already.
    const U32 flags = sv->sv_flags;
    if (sv->sv_refcnt == 0)
        release_head(sv, flags);
    else
        sv->sv_flags = SVTYPEMASK | (flags & SVf_BREAK);
}

[[gnu::noinline]] void S_free_array(AV* av) { release_holder(av, clear_plain_array); }

// A reference's release of its target other than a plain array it alone
// holds: a plain hash it alone holds goes without the general dispatch.
[[gnu::noinline]] void S_release_target(SV* target) {
    // The count is set to 0 by hand, as Zarn_sv_free would do, and the hash then takes the same
    // road with a narrower clear.
    if (target->sv_refcnt == 1 && is_plain_hash(target)) {
        target->sv_refcnt = 0;
        release_holder(target, clear_plain_hash);
    } else {
        Zarn_sv_free(target);
    }
}

// Puts the nesting at a given depth for the clear of what a release
// holds, and back after, also when an error unwinds through.
class NestingAt {
public:
    // Sets an absolute depth where FreeNesting adds one, so that S_free_ref can account for two
    // levels at once without two nested calls.
    NestingAt(U32 depth, U32 back) : saved_(back) { free_nesting = depth; }
    ~NestingAt() { free_nesting = saved_; }
    NestingAt(const NestingAt&) = delete;
    NestingAt& operator=(const NestingAt&) = delete;

private:
    U32 saved_;
};

// S_free_ref where the reference or its array is to be parked.
[[gnu::noinline, gnu::cold]] void S_free_ref_deep(SV* rv) {
    // Reached at depth 63 or more. At 63 the reference is still cleared and its container,
    // released at depth 64, is parked; at 64 the reference itself is parked.
    release_holder(rv, [](SV* sv) {
        SV* target = SvRV(sv);
        if (target->sv_refcnt == 1 && is_plain_array(target)) {
            target->sv_refcnt = 0;
            release_holder(target, clear_plain_array);
        } else {
            S_release_target(target);
        }
        sv->sv_flags = SVTYPEMASK | (sv->sv_flags & SVf_BREAK);
    });
}

// A plain reference; a plain array or hash it alone holds goes with it at
// once.  Below the depth where either would be parked, both go here, each
// at the nesting release_holder would give it: the container one level
// below the reference, its elements one below that.
[[gnu::noinline]] void S_free_ref(SV* rv) {
    const U32 nesting = free_nesting;
    // The container would be released at nesting + 1, so both fit below the limit while that is
    // under 64: a depth of 62 passes and 63 takes the deep path.
    if (nesting + 1 >= FREE_NESTING_LIMIT) {
        S_free_ref_deep(rv);
        return;
    }
    // A value may have been parked, revived and dropped again. It is freed right here, so it
    // leaves the waiting set first, or the worklist would free it a second time.
    unpark(rv);
    SV* target = SvRV(rv);
    const bool array = is_plain_array(target);
    if (target->sv_refcnt == 1 && (array || is_plain_hash(target))) {
        target->sv_refcnt = 0;
        unpark(target);
        {
            // The elements are released as if two clears were open, one of the reference and one
            // of the container. From depth 0 they see 2, so long chains of nested containers still
            // reach the limit.
            NestingAt elements(nesting + 2, nesting);
            if (array)
                release_plain_array_contents(target);
            else
                clear_plain_hash(target);
        }
        // The heads go back after the contents, the container's first and then the reference's;
        // each is kept if a destructor revived it meanwhile.
        release_cleared_head(target);
    } else {
        NestingAt referent(nesting + 1, nesting);
        S_release_target(target);
    }
    release_cleared_head(rv);
    if (nesting == 0) drain_parked_frees();
}

}  // namespace

// Entered when a count has just reached 0. The flags alone sort out the commonest cases, cheapest
// first; arrays need a look into the body, and whatever remains goes through the full
// Zarn_sv_clear.
extern "C" void Zarn_sv_free2(SV* sv) {
    const U32 flags = sv->sv_flags;
    if (is_bodyless_empty(flags)) {
        free_bodyless_empty(sv, flags);
        return;
    }
    if (is_plain_ref(flags)) {
        S_free_ref(sv);
        return;
    }
    if (sv_is_plain_scalar(flags)) {
        S_free_plain(sv);
        return;
    }
    if (is_plain_array(sv)) {
        S_free_array(sv);
        return;
    }
    S_free_holder(sv);
}

// Drop the reference a value holds: a weak one only leaves the referent's
// back-reference list.
namespace {

// Leaves SvRV and the flags as they are: the callers overwrite them or mark the value dead right
// afterwards.
void S_drop_referent(SV* sv) {
    SV* target = SvRV(sv);
    if (SvWEAKREF(sv)) {
        if (target) S_sv_del_backref(target, sv);
    } else {
        Zarn_sv_free(target);
    }
}

// Run the class's DESTROY on an object whose count reached 0.  Returns
// false when DESTROY brought the object back to life.
bool S_curse(SV* sv) {
    // Without a main package there is nothing to look a destructor up in, and a hook may veto the
    // call; the object then merely loses its class.
    if (ZN_defstash && (!ZN_destroyhook || ZN_destroyhook(sv))) {
        HV* stash;
        do {
            stash = SvSTASH(sv);
            CV* destructor = stash ? Zarn_gv_handler(stash, AMG_DESTROY) : nullptr;
            // Constant subs and compiled subs with an empty body are passed over, which saves
            // setting up a call that could have no effect.
            if (destructor && !CvCONST(destructor) &&
                (CvISXSUB(destructor) || !S_cv_body_is_empty(destructor))) {
                // The object's count is 0, and this reference lifts it to 1 for the time of the
                // call, so that releases within DESTROY do not start destroying it again.
                SV* tmpref = Zarn_newRV(sv);
                tmpref->sv_flags |= SVf_READONLY;
                // The call runs in its own scope and on its own argument stack, so that it cannot
                // disturb the statement during which the object happened to die.
                Zarn_push_scope();
                push_stackinfo(ZARNSI_DESTROY);
                // push a mark and the one argument
                if (++ZN_markstack_ptr == ZN_markstack_max) Zarn_markstack_grow();
                *ZN_markstack_ptr = static_cast<I32>(ZN_stack_sp - ZN_stack_base);
                if (ZN_stack_max - ZN_stack_sp < 1) ZN_stack_sp = Zarn_stack_grow(ZN_stack_sp, ZN_stack_sp, 1);
                *++ZN_stack_sp = tmpref;
                // G_EVAL keeps an error in the destructor from unwinding through the release, and
                // G_KEEPERR keeps it from replacing an error already recorded.
                Zarn_call_sv(destructor, G_DISCARD | G_EVAL | G_KEEPERR | G_VOID);
                pop_stackinfo();
                Zarn_pop_scope();
                if (tmpref->sv_refcnt > 1) dbargs_release_ref(tmpref);
                // A count below 2 means that DESTROY kept no copy of the reference itself. The
                // object's count is then taken back by hand and the reference emptied, since
                // releasing it normally would free the object again from inside its own release.
                if (tmpref->sv_refcnt < 2) {
                    // nobody kept the reference: it must not free the object
                    --sv->sv_refcnt;
                    SvRV(tmpref) = nullptr;
                    tmpref->sv_flags &= ~SVf_ROK;
                }
                Zarn_sv_free(tmpref);
            }
        } while (SvOBJECT(sv) && SvSTASH(sv) != stash);
        // A count left over after the calls means that a reference to the object was stored
        // somewhere. The class stays on it, and Zarn_sv_clear stops without touching the contents.
        if (sv->sv_refcnt) {
            if (ZN_in_clean_objs) {
                const char* name = stash ? HvNAME_get(stash) : nullptr;
                Zarn_croak("DESTROY created new reference to dead object '%s'", name ? name : "");
            }
            return false;
        }
    }
    // The class pointer is cleared before the class loses its count, so that freeing the class
    // cannot reach it through this object.
    if (SvOBJECT(sv)) {
        HV* stash = SvSTASH(sv);
        SvSTASH(sv) = nullptr;
        sv->sv_flags &= ~SVs_OBJECT;
        if (SvTYPE(sv) != SVt_PVIO) --ZN_sv_objcount;
        Zarn_sv_free(stash);
    }
    return true;
}

void S_clear_io(IO* io) {
    ZarnIO*& ifp = IoIFP(io);
    // The three standard streams are shared by the process and stay open, even when the value that
    // names them goes.
    if (ifp && ifp != Zarn_ZarnIO_stdin() && ifp != Zarn_ZarnIO_stdout() && ifp != Zarn_ZarnIO_stderr())
        Zarn_io_close(io, false);
    DIR*& dirp = IoDIRP(io);
    if (dirp && !(IoFLAGS(io) & IOf_FAKE_DIRP)) {
        closedir(dirp);
        dirp = nullptr;
    }
    for (char** name : {&IoTOP_NAME(io), &IoFMT_NAME(io),
                        &IoBOTTOM_NAME(io)}) {
        Zarn_safesysfree(*name);
        *name = nullptr;
    }
}

void S_clear_glob(GV* gv) {
    HV* stash = GvSTASH(gv);
    if (GP* gp = GvGP(gv)) {
        // A nonzero gp_cvgen marks a cached method and not a sub of the glob's own, so losing it
        // changes no class. For a real sub the package's method caches are told before the slots
        // go.
        if (gp->gp_cv && !gp->gp_cvgen && stash && HvNAME_get(stash))
            Zarn_mro_method_changed_in(stash);
    }
    Zarn_gp_free(gv);
    if (GvNAME_HEK(gv)) {
        Zarn_unshare_hek(GvNAME_HEK(gv));
        GvNAME_HEK(gv) = nullptr;
    }
    // The glob points at its package without holding a count and stands in that package's
    // back-reference list; left there, it would be a dangling entry.
    if (!(gv->sv_flags & SVpbm_VALID) && (stash = GvSTASH(gv))) S_sv_del_backref(stash, gv);
    if (gv == ZN_last_in_gv) ZN_last_in_gv = nullptr;
}

void S_clear_string(SV* sv) {
    // The allocation starts before the chopped text, so the pointer goes back to the block start
    // before it is freed.
    if (SvOOK(sv)) unoffset_buffer(sv);
    if (SvROK(sv)) {
        S_drop_referent(sv);
    } else if (SvPVX(sv) && SvLEN(sv)) {
        // SvLEN tells who owns the bytes. Nonzero: the value does, and they are freed. Zero with
        // both flags set: they are a shared key, which gives one count back. Any other zero: they
        // are borrowed and left alone.
        Zarn_safesysfree(SvPVX(sv));
    } else if (SvPVX(sv) && (sv->sv_flags & (SVf_READONLY | SVf_FAKE)) == (SVf_READONLY | SVf_FAKE)) {
        Zarn_unshare_hek(reinterpret_cast<HEK*>(SvPVX(sv) - offsetof(struct hek, hek_key)));
        sv->sv_flags &= ~SVf_FAKE;
    }
}

}  // namespace

// Empties a value whose count has reached 0 and leaves a head of the dead type without a body. The
// head is not returned here, since the caller may want it: Zarn_sv_replace and Zarn_newSVrv fill
// it again. A destructor that revives the object stops the work at once.
extern "C" void Zarn_sv_clear(SV* sv) {
    const svtype type = SvTYPE(sv);
    if (type <= SVt_IV) {
        if (SvROK(sv)) S_drop_referent(sv);
        sv->sv_flags = SVTYPEMASK | (sv->sv_flags & SVf_BREAK);
        return;
    }
    if (SvOBJECT(sv) && !S_curse(sv)) return;
    if (type >= SVt_PVMG) {
        const U32 padname = sv->sv_flags & (SVpad_NAME | SVpad_OUR | SVpad_TYPED);
        if (type == SVt_PVMG && (padname & (SVpad_NAME | SVpad_OUR)) == (SVpad_NAME | SVpad_OUR)) {
            // an "our" pad name keeps its package in the magic field
            Zarn_sv_free(reinterpret_cast<SV*>(SvMAGIC(sv)));
            SvMAGIC(sv) = nullptr;
        } else if (SvMAGIC(sv)) {
            Zarn_mg_free(sv);
        }
        // A typed pad name keeps its class in the stash field without being blessed, so S_curse
        // does not release it and it is done here.
        if (type == SVt_PVMG && (padname & (SVpad_NAME | SVpad_TYPED)) == (SVpad_NAME | SVpad_TYPED)) {
            Zarn_sv_free(SvSTASH(sv));
            SvSTASH(sv) = nullptr;
        }
    }
    switch (type) {
    case SVt_PVIO:
        S_clear_io(sv);
        S_clear_string(sv);
        break;
    case SVt_REGEXP:
        Zarn_pregfree2(sv);
        S_clear_string(sv);
        break;
    case SVt_PVCV:
    case SVt_PVFM:
        Zarn_cv_undef(sv);
        S_clear_string(sv);
        break;
    case SVt_PVHV:
        release_hash_contents(sv);
        break;
    case SVt_PVAV:
        if (sv == ZN_comppad) {
            ZN_comppad = nullptr;
            ZN_curpad = nullptr;
        }
        Zarn_av_undef(sv);
        break;
    case SVt_NV:  // a number only: no string, no referent
        break;
    case SVt_PVLV:
        // LvTARG is a hash entry in this case and not a value, so it goes to the entry pool; type
        // 't' has nothing to release, and the other types drop a count of the target.
        if (LvTYPE(sv) == 'T') {
            // a tied-hash element proxy: its entry goes back to the pool
            HE* he = reinterpret_cast<HE*>(LvTARG(sv));
            Zarn_sv_free(HEK_SVKEY(he->hent_hek));
            he->hent_next = ZN_hv_fetch_ent_mh;
            ZN_hv_fetch_ent_mh = he;
        } else if (LvTYPE(sv) != 't') {
            Zarn_sv_free(LvTARG(sv));
        }
        LvTARG(sv) = nullptr;
        [[fallthrough]];
    case SVt_PVGV:
        // An lvalue may also hold a glob, which is why the preceding case falls through to here.
        if (isGV_with_GP(sv)) S_clear_glob(sv);
        S_clear_string(sv);
        break;
    default:
        S_clear_string(sv);
        break;
    }
    sv->sv_flags = SVTYPEMASK | (sv->sv_flags & SVf_BREAK);
    S_free_body(type, sv->sv_any);
    sv->sv_any = nullptr;
}

// ---------------------------------------------------------------- weak references
extern "C" SV* Zarn_sv_rvweaken(SV* sv) {
    // An undefined value is returned unchanged, while a defined value that is no reference is an
    // error.
    if (!SvOK(sv)) return sv;
    if (!SvROK(sv)) Zarn_croak("Can't weaken a nonreference");
    if (SvWEAKREF(sv)) {
        Zarn_ck_warner(12, "Reference is already weak");
        return sv;
    }
    SV* tsv = SvRV(sv);
    // The referrer is listed before the strong count is dropped. If that count was the last one,
    // the target dies in the release below, and clearing the target must find this reference in
    // the list to undo it.
    Zarn_sv_add_backref(tsv, sv);
    sv->sv_flags |= SVf_ROK | SVprv_WEAKREF;
    Zarn_sv_free(tsv);
    return sv;
}

namespace {

// The list does not own its elements: counting the referrers would keep them alive for as long as
// the target lives.
AV* S_new_backref_list() {
    AV* av = Zarn_newSV_type(SVt_PVAV);
    av->sv_flags &= ~SVpav_REAL;
    return av;
}

}  // namespace

// Records sv as pointing at tsv without a count. A hash keeps the list in a slot of its own and
// other values in '<' magic, which is why lookups elsewhere try both places.
extern "C" void Zarn_sv_add_backref(SV* tsv, SV* sv) {
    AV* av;
    if (SvTYPE(tsv) == SVt_PVHV) {
        AV** avp = Zarn_hv_backreferences_p(tsv);
        av = *avp;
        if (!av) {
            if (MAGIC* mg = find_magic(tsv, '<')) {
                // move the older list out of the magic, keeping its counts
                av = mg->mg_obj;
                mg->mg_obj = nullptr;
                mg->mg_flags &= ~2;
                Zarn_sv_unmagic(tsv, '<');
            } else {
                av = S_new_backref_list();
                // The second count puts the list on the same footing as one attached by magic,
                // where Zarn_sv_magic adds a count to the one from its creation.
                SvREFCNT_inc(av);
            }
            *avp = av;
        }
    } else if (MAGIC* mg = find_magic(tsv, '<')) {
        av = mg->mg_obj;
    } else {
        av = S_new_backref_list();
        Zarn_sv_magic(tsv, av, '<', nullptr, 0);  // the magic counts the list too
    }
    // The block is extended before the write when the fill has reached the maximum; a new list
    // starts with both at -1 and so grows on its first entry.
    if (AvFILLp(av) >= AvMAX(av)) Zarn_av_extend(av, static_cast<I32>(AvFILLp(av) + 1));
    AvARRAY(av)[++AvFILLp(av)] = sv;
}

namespace {

void S_sv_del_backref(SV* tsv, SV* sv) {
    AV* av = nullptr;
    if (SvTYPE(tsv) == SVt_PVHV && SvOOK(tsv)) av = *Zarn_hv_backreferences_p(tsv);
    if (!av) {
        if (MAGIC* mg = find_magic(tsv, '<')) av = mg->mg_obj;
    }
    if (!av) Zarn_croak("panic: del_backref");
    // The last entry fills the hole, so the order is not kept. Going downwards is what makes this
    // work: the entry moved into slot i comes from a higher index and has been compared already.
    // The loop runs on after a match, so a duplicate goes too.
    SV** svp = AvARRAY(av);
    for (SSize_t i = AvFILLp(av); i >= 0; --i) {
        if (svp[i] != sv) continue;
        const SSize_t last = AvFILLp(av);
        if (i != last) svp[i] = svp[last];
        svp[last] = nullptr;
        --AvFILLp(av);
    }
}

}  // namespace

extern "C" int Zarn_sv_kill_backrefs(SV* /*sv*/, AV* av) {
    // Called for a dying target: its weak references become undef and its globs lose their package
    // pointer. An entry of another kind means a corrupt list and is fatal.
    if (!av) return 0;
    if (SV** svp = AvARRAY(av)) {
        SV** const last = svp + AvFILLp(av);
        for (; svp <= last; ++svp) {
            SV* referrer = *svp;
            if (!referrer) continue;
            if (SvWEAKREF(referrer)) {
                // The pointer is cleared before the flags and before set magic runs, so that code
                // run by the magic sees an undefined value instead of a reference to the dying
                // target.
                SvRV(referrer) = nullptr;
                ok_off(referrer);
                referrer->sv_flags &= ~(SVf_ROK | SVprv_WEAKREF);
                set_magic(referrer);
            } else if (SvTYPE(referrer) == SVt_PVGV || SvTYPE(referrer) == SVt_PVLV) {
                GvSTASH(referrer) = nullptr;
            } else {
                Zarn_croak("panic: magic_killbackrefs (flags=%lx)",
                           static_cast<unsigned long>(referrer->sv_flags));
            }
            *svp = nullptr;
        }
    }
    Zarn_sv_free(av);
    return 0;
}

// ---------------------------------------------------------------- in-place editors
extern "C" void Zarn_sv_insert_flags(SV* bigstr, STRLEN offset, STRLEN len, const char* little,
                                     STRLEN littlelen, U32 flags) {
    // Replaces len bytes at offset by littlelen new ones. It first makes sure that the range
    // exists, then widens the gap, overwrites in place, or closes the gap from whichever side is
    // shorter.
    if (!bigstr) Zarn_croak("Can't modify non-existent substring");
    STRLEN curlen;
    if (SvPOK(bigstr) && !SvTHINKFIRST(bigstr))
        curlen = SvCUR(bigstr);
    else
        Zarn_sv_pvn_force_flags(bigstr, &curlen, static_cast<I32>(flags));
    // A start offset stays: removing bytes from the front then costs no
    // copy of the rest (the buffer is moved back only when it must grow).
    pok_only_in_place(bigstr);
    if (offset > SIZE_MAX - 2 - len) Zarn_croak("%s", ZN_memory_wrap);
    // A range that ends beyond the string extends it with zero bytes: offset 5 and len 0 on a
    // 3-byte string add two.
    if (offset + len > curlen) {
        Zarn_sv_grow(bigstr, offset + len + 1);
        std::memset(SvPVX(bigstr) + curlen, 0, offset + len - curlen);
        SvCUR(bigstr) = offset + len;
    }
    taint_if_needed(bigstr);

    if (littlelen > len) {
        const STRLEN more = littlelen - len;
        if (SvCUR(bigstr) > SIZE_MAX - 2 - more) Zarn_croak("%s", ZN_memory_wrap);
        Zarn_sv_grow(bigstr, SvCUR(bigstr) + more + 1);
        // The pointers are taken after the growth, which may have moved the buffer. Replacing 2
        // bytes at offset 1 of "abcdef" by "WXYZ" moves "def" from 3 to 5 and gives "aWXYZdef",
        // with CUR going from 6 to 8.
        char* big = SvPVX(bigstr);
        char* mid = big + offset + len;
        char* bigend = big + SvCUR(bigstr);
        bigend[more] = '\0';
        std::memmove(mid + more, mid, bigend - mid);
        std::memmove(big + offset, little, littlelen);
        SvCUR(bigstr) += more;
    } else if (littlelen == len) {
        std::memmove(SvPVX(bigstr) + offset, little, len);
    } else {
        char* big = SvPVX(bigstr);
        char* mid = big + offset;
        char* midend = mid + len;
        char* bigend = big + SvCUR(bigstr);
        if (midend > bigend) Zarn_croak("panic: sv_insert");
        // The smaller side is the one that moves. Deleting 2 bytes at offset 3 of a 1000-byte
        // string moves 3 bytes up by 2 and chops 2 off the front, instead of moving the 995 behind
        // them.
        if (mid - big > bigend - midend) {
            // a short tail: move it down behind the new bytes
            if (littlelen) {
                std::memmove(mid, little, littlelen);
                mid += littlelen;
            }
            const STRLEN tail = bigend - midend;
            if (tail) {
                std::memmove(mid, midend, tail);
                mid += tail;
            }
            *mid = '\0';
            SvCUR(bigstr) = mid - big;
        } else if (STRLEN head = mid - big) {
            // a short head: move it up to end where the new bytes begin, then
            // chop the freed bytes off the front (the chop writes its offset
            // into them, so the head must be out of the way first)
            char* new_start = midend - littlelen - head;
            std::memmove(new_start, big, head);
            Zarn_sv_chop(bigstr, new_start);
            if (littlelen) std::memmove(SvPVX(bigstr) + head, little, littlelen);
        } else if (littlelen) {
            // With nothing in front of the range, the chop can stop just where the new bytes have
            // to begin, inside the range being replaced.
            Zarn_sv_chop(bigstr, midend - littlelen);
            std::memmove(SvPVX(bigstr), little, littlelen);
        } else {
            Zarn_sv_chop(bigstr, midend);
        }
    }
    set_magic(bigstr);
}

// Gives sv the contents of nsv under its old address and count, so that its holders see the new
// value. nsv is used up: it must have a count of exactly 1, and its head is returned at the end.
extern "C" void Zarn_sv_replace(SV* sv, SV* nsv) {
    const U32 refcnt = sv->sv_refcnt;
    if (SvTHINKFIRST(sv)) Zarn_sv_force_normal_flags(sv, SV_COW_DROP_PV);
    if (nsv->sv_refcnt != 1)
        Zarn_croak("panic: reference miscount on nsv in sv_replace() (%lu != 1)",
                   static_cast<unsigned long>(nsv->sv_refcnt));
    if (SvMAGICAL(sv) && SvTYPE(sv) >= SVt_PVMG) {
        if (SvMAGICAL(nsv) && SvTYPE(nsv) >= SVt_PVMG)
            Zarn_mg_free(nsv);
        else
            Zarn_sv_upgrade(nsv, SVt_PVMG);
        // The magic belongs to the variable and not to its contents, so it moves to nsv first and
        // comes back with the body; left on sv, it would be freed by the clear below.
        SvMAGIC(nsv) = SvMAGIC(sv);
        nsv->sv_flags |= sv->sv_flags & SVs_MAGIC_MASK;
        SvMAGIC(sv) = nullptr;
        sv->sv_flags &= ~SVs_MAGIC_MASK;
    }
    // Zarn_sv_clear works on values with a count of 0; the real count, saved above, returns after
    // the contents have been swapped.
    sv->sv_refcnt = 0;
    Zarn_sv_clear(sv);
    sv->sv_any = nsv->sv_any;
    sv->sv_flags = nsv->sv_flags;
    sv->sv_u = nsv->sv_u;
    // A bodyless integer's sv_any is computed from the address of its own head, so the value
    // copied from nsv would point at the wrong head.
    if (SvTYPE(sv) == SVt_IV) SvIV_please_bodyless(sv);
    sv->sv_refcnt = refcnt;
    // Body and buffer now belong to sv, so just the head is given back and nothing is cleared.
    nsv->sv_refcnt = 0;
    del_head(nsv);
}

extern "C" STRLEN Zarn_sv_len(SV* sv) {
    if (!sv) return 0;
    // Magic is asked for the length first, since the stored string may be out of date; a value
    // without a string is converted to learn its length in bytes.
    if (SvGMAGICAL(sv)) return Zarn_mg_length(sv);
    if (SvPOK(sv)) return SvCUR(sv);
    STRLEN len = 0;
    Zarn_sv_2pv_flags(sv, &len, SV_GMAGIC);
    return len;
}

// ---------------------------------------------------------------- assignment
namespace {

// Let go of the owned buffer (found from its block start) and describe none.
inline void release_buffer(SV* sv) {
    // The block start is needed for the free, but the text is being thrown away, so it is not
    // moved.
    if (SvOOK(sv)) {
        unoffset_buffer(sv);
        sv->sv_flags &= ~SVf_OOK;
    }
    // A borrowed buffer is merely forgotten. A shared key would not get its count back here, so
    // callers go through Zarn_sv_force_normal_flags first. SvCUR is left for the caller to set.
    if (SvLEN(sv)) Zarn_safesysfree(SvPVX(sv));
    SvPVX(sv) = nullptr;
    SvLEN(sv) = 0;
}

inline void taint_from(SV* dsv, SV* ssv) {
    // The taint passes on only if the source itself carries it, not merely because the current
    // statement is tainted.
    if (SvMAGICAL(ssv) && ZN_tainting && ZN_tainted && Zarn_sv_tainted(ssv))
        Zarn_sv_magic(dsv, nullptr, 't', nullptr, 0);
}

inline bool glob_named(GV* gv, const char* name, I32 len) {
    HEK* hek = GvNAME_HEK(gv);
    return hek && HEK_LEN(hek) == len && std::memcmp(HEK_KEY(hek), name, len) == 0;
}

// A shared string points at the key inside its record, so stepping back by the key's offset finds
// the record. This holds only for a value whose buffer really is a shared key.
inline HEK* shared_hek_of(SV* sv) { return reinterpret_cast<HEK*>(SvPVX(sv) - offsetof(struct hek, hek_key)); }

[[noreturn]] void croak_with_op(const char* with_op, const char* without_op, const char* what) {
    if (const char* name = current_op_name()) Zarn_croak(with_op, what, name);
    Zarn_croak(without_op, what);
}

}  // namespace

namespace {

// Makes dsv an alias of the glob ssv: both share one counted set of slots, so a later change
// through one name shows through the other. A destination that is no glob yet first becomes one
// with the source's name and package.
void S_glob_assign_glob(SV* dsv, SV* ssv, svtype dtype) {
    if (dtype != SVt_PVGV) {
        if (dtype >= SVt_PV) {
            release_buffer(dsv);
            SvCUR(dsv) = 0;
        }
        Zarn_sv_upgrade(dsv, SVt_PVGV);
        dsv->sv_flags &= ~(SVf_OK | SVf_UTF8 | SVf_IVisUV | SVf_OOK);
        dsv->sv_flags |= SVpgv_GP;
        GvFLAGS(dsv) = 0;
        GvNAME_HEK(dsv) = nullptr;
        GvSTASH(dsv) = GvSTASH(ssv);
        // The package pointer carries no count, so the glob is registered with the package, which
        // clears the pointer when it goes first.
        if (GvSTASH(dsv)) Zarn_sv_add_backref(GvSTASH(dsv), dsv);
        HEK* name = GvNAME_HEK(ssv);
        Zarn_gv_name_set(dsv, HEK_KEY(name), static_cast<U32>(HEK_LEN(name)), GVFETCH_ADD);
        // The flag tells a scalar that merely holds a glob from a real one; a later write then
        // turns it back through S_sv_unglob.
        dsv->sv_flags |= SVf_FAKE;
    }

    int mro_changes = 0;  // 1: a method changed, 2: the inheritance changed
    if (GP* sgp = GvGP(ssv)) {
        GP* g = sgp;
        // A cached inherited method is not part of what the glob defines, so it is thrown away and
        // not shared with the destination.
        if (g->gp_cvgen) {
            Zarn_sv_free(g->gp_cv);
            g->gp_cv = nullptr;
            g->gp_cvgen = 0;
        } else if (g->gp_cv) {
            mro_changes = 1;
        }
    }
    // Losing a sub of its own changes the destination package's methods as much as gaining one
    // does. A glob named ISA overrides both, as the whole inheritance may differ.
    if (!mro_changes && GvGP(dsv) && (GvGP(dsv))->gp_cv && !(GvGP(dsv))->gp_cvgen) mro_changes = 1;
    if (glob_named(dsv, "ISA", 3)) mro_changes = 2;

    // The old slots are released before the new set is attached; Zarn_gp_ref takes the
    // destination's own count of that set.
    Zarn_gp_free(dsv);
    dsv->sv_flags &= ~(SVf_OK | SVf_UTF8 | SVf_IVisUV);
    dsv->sv_flags |= SVpgv_GP;
    GvFLAGS(dsv) &= ~GVf_INTRO;
    GvGP(dsv) = Zarn_gp_ref(GvGP(ssv));
    taint_from(dsv, ssv);
    // The imported mark is set when the assignment is made by another package than the glob's own.
    if ((GvFLAGS(dsv) & GVf_IMPORTED) != GVf_IMPORTED && CopSTASH(ZN_curcop) != GvSTASH(dsv))
        GvFLAGS(dsv) |= GVf_IMPORTED;
    GvFLAGS(dsv) |= GVf_MULTI;
    // The caches are told after the swap, so that whatever is looked up next finds the new slots.
    if (mro_changes == 2)
        Zarn_mro_isa_changed_in(GvSTASH(dsv));
    else if (mro_changes)
        Zarn_mro_method_changed_in(GvSTASH(dsv));
}

const char* S_glob_ename(GV* gv) {
    GV* egv = GvGP(gv) ? (GvGP(gv))->gp_egv : nullptr;
    HEK* hek = GvNAME_HEK(egv ? egv : gv);
    return hek ? HEK_KEY(hek) : "";
}

void S_warn_redefined(GV* dsv, CV* old_cv, CV* new_cv) {
    const bool old_const = CvCONST(old_cv);
    const bool new_const = CvCONST(new_cv);
    SV* const old_value = old_const ? Zarn_cv_const_sv(old_cv) : nullptr;
    SV* const new_value = new_const ? Zarn_cv_const_sv(new_cv) : nullptr;
    // The same constant object on both sides is no redefinition worth a word. A constant whose
    // value changes, or that is replaced by an ordinary sub, is reported without asking whether
    // the warning is enabled.
    if (old_const && new_const && old_value == new_value) return;
    const bool const_changed = old_const && (!new_const || Zarn_sv_cmp(old_value, new_value) != 0);
    if (!const_changed && !Zarn_ckwarn(19)) return;
    const char* stash_name = GvSTASH(dsv) ? HvNAME_get(GvSTASH(dsv)) : nullptr;
    Zarn_warner(19, old_const ? "Constant subroutine %s::%s redefined" : "Subroutine %s::%s redefined",
                stash_name ? stash_name : "", S_glob_ename(dsv));
}

// Assigning a reference to a glob replaces the one slot that fits the referent's type and leaves
// the others alone. The count taken at the start becomes the slot's own.
void S_glob_assign_ref(GV* dsv, SV* ssv) {
    SV* const sref = SvREFCNT_inc(SvRV(ssv));
    GP* gp = GvGP(dsv);
    const bool intro = (GvFLAGS(dsv) & GVf_INTRO) != 0;
    // The flag marks a localised glob. It holds for one assignment, so it is cleared at once; the
    // old slot value then goes to the save stack and is not freed at the end.
    if (intro) {
        GvFLAGS(dsv) &= ~GVf_INTRO;
        gp->gp_line = CopLINE(ZN_curcop);
        gp->gp_egv = dsv;
    }
    GvFLAGS(dsv) |= GVf_MULTI;

    const svtype stype = SvTYPE(sref);
    SV** location;
    U32 import_flag = 0;
    switch (stype) {
    case SVt_PVCV: location = &gp->gp_cv; import_flag = GVf_IMPORTED_CV; break;
    case SVt_PVHV: location = &gp->gp_hv; import_flag = GVf_IMPORTED_HV; break;
    case SVt_PVAV: location = &gp->gp_av; import_flag = GVf_IMPORTED_AV; break;
    case SVt_PVIO: location = &gp->gp_io; break;
    case SVt_PVFM: location = &gp->gp_form; break;
    default: location = &gp->gp_sv; import_flag = GVf_IMPORTED_SV; break;
    }

    SV* old = nullptr;
    if (intro) {
        if (stype == SVt_PVCV && gp->gp_cvgen) {
            Zarn_sv_free(gp->gp_cv);
            gp->gp_cv = nullptr;
            gp->gp_cvgen = 0;
        }
        Zarn_save_generic_svref(location);
    } else {
        old = *location;
    }

    // Storing the sub that is already there changes nothing and is skipped, unless it sat there as
    // a cached method: then it becomes the glob's own sub.
    if (stype == SVt_PVCV && (*location != sref || gp->gp_cvgen)) {
        if (CV* cv = *location) {
            if (!gp->gp_cvgen && S_cv_has_body(cv)) S_warn_redefined(dsv, cv, sref);
            if (!intro)
                Zarn_cv_ckproto_len(cv, dsv, SvPOK(sref) ? SvPVX(sref) : nullptr,
                                    SvPOK(sref) ? SvCUR(sref) : 0);
        }
        // Zero makes the slot count as a real definition from here on, and the package's method
        // caches are dropped for the same reason.
        gp->gp_cvgen = 0;
        GvFLAGS(dsv) |= GVf_ASSUMECV;
        if (GvSTASH(dsv)) Zarn_mro_method_changed_in(GvSTASH(dsv));
    }

    *location = sref;
    if (import_flag && !(GvFLAGS(dsv) & import_flag) && CopSTASH(ZN_curcop) != GvSTASH(dsv))
        GvFLAGS(dsv) |= import_flag;
    if (stype == SVt_PVAV && glob_named(dsv, "ISA", 3)) {
        // The magic on the array lets later changes to it reach the inheritance caches; the call
        // after it accounts for this assignment.
        if (!find_magic(sref, 'I')) Zarn_sv_magic(sref, dsv, 'I', nullptr, 0);
        Zarn_mro_isa_changed_in(GvSTASH(dsv));
    }
    // The old occupant is released after the new one is in place, as its destructor may look at
    // this very slot. After a localised assignment old is null.
    Zarn_sv_free(old);
    taint_from(dsv, ssv);
}

// The second pass of an assignment: by the destination's type and the
// source's flags.
void S_setsv_contents(SV* dsv, SV* ssv, I32 flags) {
    const svtype dtype = SvTYPE(dsv);
    // The source's flags are kept from before the copy. Taking over a buffer switches off the
    // source's own flags, and the numeric and UTF-8 flags applied near the end still have to
    // describe what was copied.
    const U32 sflags = ssv->sv_flags;

    if (dtype == SVt_PVCV || dtype == SVt_PVFM) {
        // a code value takes the source as its prototype
        if (SvOK(ssv)) {
            STRLEN len;
            const char* p = SvPOK(ssv) ? SvPVX(ssv) : Zarn_sv_2pv_flags(ssv, &len, SV_GMAGIC);
            if (SvPOK(ssv)) len = SvCUR(ssv);
            Zarn_sv_grow(dsv, len + 1);
            std::memmove(SvPVX(dsv), p, len);
            SvPVX(dsv)[len] = '\0';
            SvCUR(dsv) = len;
            dsv->sv_flags &= ~(SVf_OK | SVf_IVisUV | SVf_UTF8);
            dsv->sv_flags |= SVf_POK | SVp_POK | (ssv->sv_flags & SVf_UTF8);
        } else {
            ok_off(dsv);
        }
        return;
    }
    if (dtype == SVt_PVAV || dtype == SVt_PVHV)
        croak_with_op("Cannot copy to %s in %s", "Cannot copy to %s", Zarn_sv_reftype(dsv, 0));

    if (sflags & SVf_ROK) {
        SV* target = SvRV(ssv);
        // A reference to a glob makes an alias of the entire glob. Assigning a glob to itself
        // changes no slot and merely updates its marks.
        if (isGV_with_GP(dsv) && SvTYPE(target) == SVt_PVGV && isGV_with_GP(target)) {
            if (target == dsv) {
                if ((GvFLAGS(dsv) & GVf_IMPORTED) != GVf_IMPORTED &&
                    CopSTASH(ZN_curcop) != GvSTASH(dsv))
                    GvFLAGS(dsv) |= GVf_IMPORTED;
                GvFLAGS(dsv) |= GVf_MULTI;
                return;
            }
            S_glob_assign_glob(dsv, target, dtype);
            return;
        }
        if (isGV_with_GP(dsv)) {
            S_glob_assign_ref(dsv, ssv);
            return;
        }
        if (dtype >= SVt_PV) {
            // The string pointer and the referent share one slot in the head, so the buffer must
            // be freed before the reference is written there.
            release_buffer(dsv);
            SvCUR(dsv) = 0;
        }
        SvOK_off_flags(dsv);
        SvRV(dsv) = SvREFCNT_inc(target);
        dsv->sv_flags |= SVf_ROK;
    } else if (isGV_with_GP(dsv)) {
        if (!SvOK(ssv)) {
            Zarn_ck_warner(12, "Undefined value assigned to typeglob");
            return;
        }
        // A string assigned to a glob is taken as a name: the glob of that name is looked up, or
        // created, and its slots are shared.
        GV* gv = Zarn_gv_fetchsv(ssv, GVFETCH_ADD, SVt_PVGV);
        if (gv && gv != dsv) {
            Zarn_gp_free(dsv);
            GvGP(dsv) = Zarn_gp_ref(GvGP(gv));
        }
    } else if (dtype == SVt_REGEXP && SvTYPE(ssv) == SVt_REGEXP) {
        Zarn_reg_temp_copy(dsv, ssv);
    } else if (sflags & SVp_POK) {
        const U32 dflags = dsv->sv_flags;
        // Sharing needs the caller's leave, a source that is a shared key itself, and a
        // destination without class, magic or other special state. The record's count is raised
        // and no bytes are copied.
        const bool share = (flags & SV_COW_SHARED_HASH_KEYS) &&
                           (sflags & (SVf_READONLY | SVf_FAKE)) == (SVf_READONLY | SVf_FAKE) &&
                           !(dflags & (SVs_OBJECT | SVs_MAGIC_MASK | SVf_FAKE | SVf_OOK | SVf_BREAK |
                                       SVf_READONLY));
        // A temporary with a single holder is about to die, so its buffer can be taken over
        // instead of copied. SvLEN must be nonzero, since a borrowed buffer is not the source's to
        // give away, and a start offset rules it out because the block begins elsewhere.
        const bool steal = !share && (sflags & SVs_TEMP) && !(sflags & SVf_OOK) &&
                           ssv->sv_refcnt == 1 && SvLEN(ssv) && !(flags & SV_NOSTEAL) &&
                           !(ZN_op && OpTYPE(ZN_op) == OP_AASSIGN);
        if (share) {
            release_buffer(dsv);
            HEK* hek = shared_hek_of(ssv);
            // The sign of the length carries the encoding: a UTF-8 key is passed with a negative
            // length.
            hek = Zarn_share_hek(HEK_KEY(hek), (HEK_FLAGS(hek) & KEY_UTF8) ? -HEK_LEN(hek) : HEK_LEN(hek),
                                 hek->hek_hash);
            SvPVX(dsv) = HEK_KEY(hek);
            SvCUR(dsv) = SvCUR(ssv);
            // Zero says that the bytes are not the value's own, so the routines that free or grow
            // a buffer leave the shared key alone.
            SvLEN(dsv) = 0;
            dsv->sv_flags |= SVf_READONLY | SVf_FAKE;
        } else if (steal) {
            release_buffer(dsv);
            SvPVX(dsv) = SvPVX(ssv);
            SvLEN(dsv) = SvLEN(ssv);
            SvCUR(dsv) = SvCUR(ssv);
            dsv->sv_flags &= ~SVs_TEMP;
            SvOK_off_flags(ssv);
            // The source must forget the buffer, or its coming release would free the block that
            // now belongs to dsv.
            SvPVX(ssv) = nullptr;
            SvLEN(ssv) = 0;
            SvCUR(ssv) = 0;
            ssv->sv_flags &= ~SVs_TEMP;
        } else {
            const STRLEN len = SvCUR(ssv);
            Zarn_sv_grow(dsv, len + 1);
            std::memmove(SvPVX(dsv), SvPVX(ssv), len);
            SvCUR(dsv) = len;
            SvPVX(dsv)[len] = '\0';
        }
        dsv->sv_flags &= ~(SVf_OK | SVf_UTF8 | SVf_IVisUV);
        dsv->sv_flags |= SVf_POK | SVp_POK;
        // A value may carry a number beside its string. Both travel, with their public and private
        // flags, so the copy behaves alike in numeric use and need not parse the text again.
        if (sflags & SVp_NOK) SvNVX(dsv) = SvNVX(ssv);
        if (sflags & SVp_IOK) {
            SvIVX(dsv) = SvIVX(ssv);
            if (sflags & SVf_IVisUV) dsv->sv_flags |= SVf_IVisUV;
        }
        dsv->sv_flags |= sflags & (SVf_IOK | SVp_IOK | SVf_NOK | SVp_NOK | SVf_UTF8);
        // The magic keeps the literal as it was written, which the string bytes alone do not show.
        if (MAGIC* vstring = find_magic(ssv, 'V')) {
            Zarn_sv_magic(dsv, nullptr, 'V', vstring->mg_ptr, vstring->mg_len);
            dsv->sv_flags |= SVs_RMG;
        }
    } else if (sflags & (SVp_IOK | SVp_NOK)) {
        ok_off(dsv);
        dsv->sv_flags |= sflags & (SVf_IOK | SVp_IOK | SVf_IVisUV | SVf_NOK | SVp_NOK);
        if (sflags & SVp_IOK) SvIVX(dsv) = SvIVX(ssv);
        if (sflags & SVp_NOK) SvNVX(dsv) = SvNVX(ssv);
    } else if (isGV_with_GP(ssv)) {
        const U32 fake = ssv->sv_flags & SVf_FAKE;
        // The flag is hidden while the glob writes its name into dsv, and put back afterwards, so
        // the source is unchanged for its holders.
        ssv->sv_flags &= ~SVf_FAKE;
        Zarn_gv_efullname4(dsv, ssv, "*", true);
        ssv->sv_flags |= fake;
    } else {
        ok_off(dsv);
    }
    taint_from(dsv, ssv);
}

}  // namespace

namespace {

// Copies between bodyless values: an integer, a reference or undef into a
// destination that is empty or a plain integer (no reference to drop, not
// read-only).  Returns false when the general path must do it.
inline bool copy_bodyless(SV* dsv, SV* ssv) {
    // SVt_NULL is 0, so removing the bits of SVt_IV from the type mask leaves bits that neither
    // type has. A single test against the flags thus rejects the other types together with the
    // values that need care before a write.
    constexpr U32 dest_busy = SVTYPEMASK & ~U32(SVt_NULL | SVt_IV);
    const U32 dflags = dsv->sv_flags;
    const U32 sflags = ssv->sv_flags;
    if ((dflags & (dest_busy | SV_CHECK_THINKFIRST_MASK)) != 0) return false;
    switch (sflags & SVTYPEMASK) {
    case SVt_NULL:
        dsv->sv_flags = dflags & ~(SVf_OK | SVf_IVisUV | SVf_UTF8);
        return true;
    case SVt_IV:
        break;
    default:
        return false;
    }
    // Flags that belong to the destination's place, such as SVs_TEMP, survive; the type and what
    // describes the old contents are replaced.
    const U32 kept = (dflags & ~(SVTYPEMASK | SVf_OK | SVf_IVisUV | SVf_UTF8)) | SVt_IV;
    if (sflags & SVf_IOK) {
        SvIV_please_bodyless(dsv);
        dsv->sv_u.iv = ssv->sv_u.iv;
        dsv->sv_flags = kept | SVf_IOK | SVp_IOK | (sflags & SVf_IVisUV);
        return true;
    }
    if (sflags & SVf_ROK) {
        SvIV_please_bodyless(dsv);
        // The count is taken for the destination's own use of the target. There was no old
        // referent to release, since references were turned away above.
        dsv->sv_u.rv = SvREFCNT_inc(ssv->sv_u.rv);
        dsv->sv_flags = kept | SVf_ROK;
        return true;
    }
    if (!(sflags & SVf_OK)) {  // an integer-type undef
        dsv->sv_flags = dflags & ~(SVf_OK | SVf_IVisUV | SVf_UTF8);
        return true;
    }
    return false;
}

// A fresh head (no type, no flags, no body) becomes the plain float nv in
// the NV body given.
inline void make_fresh_float(SV* sv, void* body, NV nv) {
    // Takes the body from the caller because the two callers get it in different ways: one may
    // allocate an arena for it, the other takes one only from the free list.
    sv->sv_any = body;
    SvNVX(sv) = nv;
    sv->sv_flags = SVt_NV | SVf_NOK | SVp_NOK;
}

// Copies into a fresh head (no type, no flags, no body) the plain scalars
// whose copy does not depend on the copy flags: a float, or a string below
// the magical types that owns its buffer and is no temporary (the general
// copy may take a temporary's buffer or share a key string's record).  The
// result is what the general copy makes.  Returns false for anything else.
inline bool copy_into_fresh(SV* dsv, SV* ssv) {
    const U32 sflags = ssv->sv_flags;
    const U32 type = sflags & SVTYPEMASK;
    if (type == SVt_NV) {
        // A float body whose number is not publicly valid is left to the general copy, which
        // decides what the value is.
        if (!(sflags & SVf_NOK)) return false;
        make_fresh_float(dsv, S_new_body(SVt_NV), SvNVX(ssv));
        return true;
    }
    // One comparison demands that the private string flag be on and the listed others off, so
    // references, shared keys, chopped buffers, temporaries and magical values all fall through.
    constexpr U32 not_plain = SVp_POK | SVf_ROK | SVf_FAKE | SVf_OOK | SVs_TEMP | SVs_MAGIC_MASK;
    if (type < SVt_PV || type > SVt_PVNV || (sflags & not_plain) != SVp_POK) return false;
    const STRLEN len = SvCUR(ssv);
    if (type == SVt_PV)
        dsv->sv_any = static_cast<char*>(S_new_body(SVt_PV)) - NV_OFF;  // both its fields are set below
    else
        dsv->sv_any = S_new_zeroed_body(static_cast<svtype>(type));
    // The same rounding as in Zarn_sv_grow: 5 bytes need 6 with the terminator and get 8.
    const STRLEN size = buffer_size_for(len + 1);
    char* buf = static_cast<char*>(Zarn_safesysmalloc(size));
    const char* from = SvPVX(ssv);
    if (len < 8)
        for (STRLEN i = 0; i < len; ++i) buf[i] = from[i];
    else
        std::memcpy(buf, from, len);
    buf[len] = '\0';
    dsv->sv_u.pv = buf;
    SvCUR(dsv) = len;
    SvLEN(dsv) = size;
    U32 flags = type | SVf_POK | SVp_POK | (sflags & (SVf_IOK | SVp_IOK | SVf_NOK | SVp_NOK | SVf_UTF8));
    if (sflags & SVp_NOK) SvNVX(dsv) = SvNVX(ssv);
    if (sflags & SVp_IOK) {
        // The integer is copied on its private flag, while the flags taken over from the source
        // still tell whether it is an exact value or a cached conversion.
        SvIVX(dsv) = SvIVX(ssv);
        flags |= sflags & SVf_IVisUV;
    }
    dsv->sv_flags = flags;
    return true;
}

// Every other copy, by the source's type (kept out of line so that the
// bodyless copies above pay for no more than they use).
[[gnu::noinline]] void S_setsv_general(SV* dsv, SV* ssv, I32 flags) {
    if (SvTYPE(dsv) == SVTYPEMASK)
        Zarn_croak("panic: attempt to copy value %-p to a freed scalar %p", ssv, dsv);
    // This is where a write to a read-only value fails and where an old reference, glob or pattern
    // is given up, so the rest can treat the destination as ordinary.
    if (SvTHINKFIRST(dsv)) Zarn_sv_force_normal_flags(dsv, SV_COW_DROP_PV);
    if (SvTYPE(ssv) == SVTYPEMASK) Zarn_croak("panic: attempt to copy freed scalar %p to %p", ssv, dsv);
    if (find_magic(dsv, 'V')) Zarn_mg_free(dsv);

    svtype stype = SvTYPE(ssv);
    // Read before the upgrades below and not refreshed: dtype stays the type the destination had
    // on entry, while the tests with SvTYPE(dsv) see the raised one.
    const svtype dtype = SvTYPE(dsv);
    auto raise_to = [dsv](svtype t) {
        if (SvTYPE(dsv) < t) Zarn_sv_upgrade(dsv, t);
    };
    switch (stype) {
    case SVt_NULL:
    undef_source:
        // Undef usually just clears the destination's flags. A glob goes on to the second pass,
        // which warns and keeps its slots.
        if (dtype != SVt_PVGV) {
            ok_off(dsv);
            return;
        }
        break;
    case SVt_IV:
        if (ssv->sv_flags & SVf_IOK) {
            if (dtype == SVt_PVGV) break;
            // A float destination asked for PVIV is lifted on to PVNV by Zarn_sv_upgrade, so an
            // integer field exists in each case before SvIVX is written.
            if (dtype == SVt_NULL) raise_to(SVt_IV);
            else if (dtype == SVt_NV || dtype == SVt_PV) raise_to(SVt_PVIV);
            if (SvTYPE(dsv) >= SVt_PVAV && SvTYPE(dsv) <= SVt_PVFM) break;  // second pass decides
            ok_off(dsv);
            SvIVX(dsv) = SvIVX(ssv);
            dsv->sv_flags |= SVf_IOK | SVp_IOK | (ssv->sv_flags & SVf_IVisUV);
            return;
        }
        if (ssv->sv_flags & SVf_ROK) {
            // A reference needs no body, so IV is enough for an empty destination; types from PV
            // up keep their body and use the head's slot.
            if (dtype < SVt_PV && dtype != SVt_IV) Zarn_sv_upgrade(dsv, SVt_IV);
            break;
        }
        goto undef_source;
    case SVt_NV:
        if (ssv->sv_flags & SVf_NOK) {
            if (dtype == SVt_PVGV) break;
            if (dtype == SVt_NULL || dtype == SVt_IV) raise_to(SVt_NV);
            else if (dtype == SVt_PV || dtype == SVt_PVIV) raise_to(SVt_PVNV);
            if (SvTYPE(dsv) >= SVt_PVAV && SvTYPE(dsv) <= SVt_PVFM) break;
            ok_off(dsv);
            SvNVX(dsv) = SvNVX(ssv);
            dsv->sv_flags |= SVf_NOK | SVp_NOK;
            return;
        }
        goto undef_source;
    case SVt_PV:
    case SVt_PVFM:
        raise_to(SVt_PV);
        break;
    case SVt_PVIV:
        raise_to(SVt_PVIV);
        break;
    case SVt_PVNV:
        raise_to(SVt_PVNV);
        break;
    case SVt_REGEXP:
        raise_to(SVt_REGEXP);
        break;
    case SVt_PVGV:
    case SVt_PVLV:
        // Up to PVGV the destination can become a glob. A higher type cannot, and falls through to
        // take the source's contents.
        if (isGV_with_GP(ssv) && dtype <= SVt_PVGV) {
            S_glob_assign_glob(dsv, ssv, dtype);
            return;
        }
        [[fallthrough]];
    case SVt_PVMG:
        if (SvGMAGICAL(ssv) && (flags & SV_GMAGIC)) {
            // Reading a magical source may change its type, for instance leave a glob in it, so
            // the type is taken again and the glob case tested once more.
            Zarn_mg_get(ssv);
            if (SvTYPE(ssv) != stype) {
                stype = SvTYPE(ssv);
                if (stype == SVt_PVGV && isGV_with_GP(ssv) && dtype <= SVt_PVGV) {
                    S_glob_assign_glob(dsv, ssv, dtype);
                    return;
                }
            }
        }
        // An lvalue is copied for its contents: the destination needs room for string and numbers,
        // not for the link to the original place.
        raise_to(stype == SVt_PVLV ? SVt_PVNV : stype);
        break;
    default:
        croak_with_op("Bizarre copy of %s in %s", "Bizarre copy of %s", Zarn_sv_reftype(ssv, 0));
    }
    S_setsv_contents(dsv, ssv, flags);
}

}  // namespace

extern "C" void Zarn_sv_setsv_flags(SV* dsv, SV* ssv, I32 flags) {
    if (ssv == dsv) return;
    if (!ssv) ssv = &ZN_sv_undef;
    // Tried first since it needs no allocation. It refuses without having changed anything, so the
    // general path starts from the same state.
    if (copy_bodyless(dsv, ssv)) return;
    S_setsv_general(dsv, ssv, flags);
}

extern "C" void Zarn_sv_setsv_mg(SV* dsv, SV* ssv) {
    Zarn_sv_setsv_flags(dsv, ssv, SV_GMAGIC | SV_COW_SHARED_HASH_KEYS | 0x400);
    set_magic(dsv);
}

// ---------------------------------------------------------------- string setters
namespace {

// A string a value of no type can take in one step (else the general
// setter decides: no string at all, or a length it refuses).
inline bool fits_fresh_string(const char* ptr, STRLEN len) {
    // A length with the top bit set reads as negative; it goes to the general setter, which
    // reports it, while a null pointer there means undef.
    return ptr && static_cast<SSize_t>(len) >= 0;
}

// What Zarn_sv_setpvn makes of a value of no type, without the upgrade
// and the growth around it: a string body and its own copy of the bytes in
// a buffer sized as Zarn_sv_grow sizes it (the later appends rely on that
// size).  The flags beside the type and the OK ones stay.
inline void give_fresh_string(SV* sv, const char* ptr, STRLEN len) {
    // The body is not cleared, because its two fields, length and buffer size, are both written
    // below.
    void* body = S_new_body(SVt_PV);
    const STRLEN size = buffer_size_for(len + 1);
    char* buf = static_cast<char*>(Zarn_safesysmalloc(size));
    std::memcpy(buf, ptr, len);
    buf[len] = '\0';
    sv->sv_any = static_cast<char*>(body) - NV_OFF;
    SvCUR(sv) = len;
    SvLEN(sv) = size;
    sv->sv_u.pv = buf;
    sv->sv_flags = (sv->sv_flags & ~(SVTYPEMASK | SVf_OK | SVf_IVisUV)) | SVt_PV | SVf_POK | SVp_POK;
    taint_if_needed(sv);
}

// A new value holding a copy of s..s+len (or what Zarn_sv_setpvn makes of
// an odd pointer or length).
inline SV* new_string(const char* s, STRLEN len) {
    SV* sv = new_head();
    if (fits_fresh_string(s, len))
        give_fresh_string(sv, s, len);
    else
        Zarn_sv_setpvn(sv, s, len);
    return sv;
}

}  // namespace

extern "C" void Zarn_sv_setpvn(SV* sv, const char* ptr, STRLEN len) {
    if (SvTYPE(sv) == SVt_NULL && !SvTHINKFIRST(sv) && fits_fresh_string(ptr, len)) {
        give_fresh_string(sv, ptr, len);
        return;
    }
    // Also refuses read-only values before anything is changed, and replaces a shared key by an
    // own buffer that can be written.
    if (SvTHINKFIRST(sv)) Zarn_sv_force_normal_flags(sv, SV_COW_DROP_PV);
    if (!ptr) {
        ok_off(sv);
        return;
    }
    if (static_cast<SSize_t>(len) < 0) Zarn_croak("panic: sv_setpvn called with negative strlen");
    if (SvTYPE(sv) < SVt_PV) Zarn_sv_upgrade(sv, SVt_PV);
    // the source may lie inside the buffer that growth moves; a buffer the
    // value only aliases (not its own) stays where it is
    const char* const old = SvPVX(sv);
    // The end of the string counts as inside. For ptr at offset 6 of "hello world" and len 5, the
    // bytes are read from offset 6 of the buffer as it stands after the growth, giving "world".
    const bool inside = old && SvLEN(sv) && ptr >= old && ptr <= old + SvCUR(sv);
    const STRLEN at = inside ? static_cast<STRLEN>(ptr - old) : 0;
    char* dptr = Zarn_sv_grow(sv, len + 1);
    if (inside) ptr = SvPVX(sv) + at;
    // Source and destination may overlap when the value is set from a part of itself, hence
    // memmove.
    std::memmove(dptr, ptr, len);
    dptr[len] = '\0';
    SvCUR(sv) = len;
    pok_only(sv);
    taint_if_needed(sv);
}

extern "C" void Zarn_sv_setpvn_mg(SV* sv, const char* ptr, STRLEN len) {
    Zarn_sv_setpvn(sv, ptr, len);
    set_magic(sv);
}

extern "C" void Zarn_sv_setpv(SV* sv, const char* ptr) {
    Zarn_sv_setpvn(sv, ptr, ptr ? std::strlen(ptr) : 0);
}

extern "C" void Zarn_sv_setpv_mg(SV* sv, const char* ptr) {
    Zarn_sv_setpv(sv, ptr);
    set_magic(sv);
}

// Takes over a buffer instead of copying it. The block must come from the interpreter's allocator,
// since it is resized here or freed later, and the caller must not use its old pointer afterwards.
extern "C" void Zarn_sv_usepvn_flags(SV* sv, char* ptr, STRLEN len, U32 flags) {
    if (SvTHINKFIRST(sv)) Zarn_sv_force_normal_flags(sv, SV_COW_DROP_PV);
    if (SvTYPE(sv) < SVt_PV) Zarn_sv_upgrade(sv, SVt_PV);
    if (!ptr) {
        ok_off(sv);
        if (flags & SV_SMAGIC) set_magic(sv);
        return;
    }
    release_buffer(sv);
    STRLEN allocated;
    if (flags & SV_HAS_TRAILING_NUL) {
        // The caller vouches for the terminator, so the block is taken as exactly len + 1 bytes
        // and not resized.
        allocated = len + 1;
    } else {
        if (len > SIZE_MAX - 17) Zarn_croak("%s", ZN_memory_wrap);
        // Room for the terminator, rounded up to whole words: a length of 5 gives 8 bytes and a
        // length of 8 gives 16.
        allocated = (len + 1 + 7) & ~static_cast<STRLEN>(7);
        ptr = static_cast<char*>(Zarn_safesysrealloc(ptr, allocated));
        ptr[len] = '\0';
    }
    SvPVX(sv) = ptr;
    SvLEN(sv) = allocated;
    SvCUR(sv) = len;
    pok_only(sv);
    taint_if_needed(sv);
    if (flags & SV_SMAGIC) set_magic(sv);
}

// ---------------------------------------------------------------- appending
extern "C" void Zarn_sv_catpvn_flags(SV* dsv, const char* sstr, STRLEN len, I32 flags) {
    STRLEN dlen;
    if (SvPOK(dsv) && !SvTHINKFIRST(dsv))
        dlen = SvCUR(dsv);
    else
        Zarn_sv_pvn_force_flags(dsv, &dlen, flags);
    // bytes taken from the value's own string stay valid when the buffer moves
    const char* const old = SvPVX(dsv);
    // An append may take its bytes from the string itself, as when a value is appended to itself.
    // The position is remembered as an offset, because growth can free the block that sstr points
    // into.
    const bool inside = old && sstr >= old && sstr <= old + dlen;
    const STRLEN at = inside ? static_cast<STRLEN>(sstr - old) : 0;
    // The bound leaves room for the terminator in the sum below.
    if (len > SIZE_MAX - 2 - dlen) Zarn_croak("%s", ZN_memory_wrap);
    // For a string of 100 bytes in a 104-byte buffer that gains 20, want is 121; a quarter of it,
    // 30, is added, and Zarn_sv_grow rounds 151 up to 152. Strings under 32 bytes get no such
    // slack, and the extra is capped at 2^24 bytes.
    STRLEN want = dlen + len + 1;
    // A string that keeps growing by appends gets a quarter more room each
    // time it moves, so that n appends cost O(n) copying, not O(n^2).
    if (want > SvLEN(dsv) && dlen >= APPEND_SLACK_FROM && want <= SIZE_MAX / 2)
        want += (want >> 2) < APPEND_SLACK_MAX ? want >> 2 : APPEND_SLACK_MAX;
    if (want > SvLEN(dsv)) Zarn_sv_grow(dsv, want);
    if (inside) sstr = SvPVX(dsv) + at;
    std::memmove(SvPVX(dsv) + dlen, sstr, len);
    SvCUR(dsv) = dlen + len;
    SvPVX(dsv)[SvCUR(dsv)] = '\0';
    pok_only(dsv);
    taint_if_needed(dsv);
    if (flags & SV_SMAGIC) set_magic(dsv);
}

extern "C" void Zarn_sv_catsv_flags(SV* dsv, SV* ssv, I32 flags) {
    if (ssv) {
        STRLEN slen;
        const char* spv;
        if (SvPOK(ssv)) {
            spv = SvPVX(ssv);
            slen = SvCUR(ssv);
        } else {
            spv = Zarn_sv_2pv_flags(ssv, &slen, static_cast<U32>(flags) | SV_GMAGIC);
        }
        if (spv) {
            // The destination's get magic runs here and the append below is called with flags 0,
            // so it is not run twice.
            if ((flags & SV_GMAGIC) && SvGMAGICAL(dsv)) Zarn_mg_get(dsv);
            const bool bytes = IN_BYTES();
            const bool dutf8 = SvUTF8(dsv) && !bytes;
            const bool sutf8 = SvUTF8(ssv) && !bytes;
            if (dutf8 != sutf8) {
                if (dutf8) {
                    SV* csv = Zarn_newSVpvn_flags(spv, slen, SVs_TEMP);
                    Zarn_sv_utf8_upgrade_flags_grow(csv, 0, 0);
                    spv = SvPVX(csv);
                    slen = SvCUR(csv);
                } else {
                    Zarn_sv_utf8_upgrade_flags_grow(dsv, 0, slen);
                }
            }
            Zarn_sv_catpvn_flags(dsv, spv, slen, 0);
        }
    }
    if (flags & SV_SMAGIC) set_magic(dsv);
}

extern "C" void Zarn_sv_catpv(SV* sv, const char* ptr) {
    if (!ptr) return;
    Zarn_sv_catpvn_flags(sv, ptr, std::strlen(ptr), SV_GMAGIC);
}

extern "C" void Zarn_sv_catpv_mg(SV* sv, const char* ptr) {
    Zarn_sv_catpv(sv, ptr);
    set_magic(sv);
}

// ---------------------------------------------------------------- chop
extern "C" void Zarn_sv_chop(SV* sv, const char* ptr) {
    // Without a string, or when nothing would be removed, the value stays untouched. Since a zero
    // chop ends here, the offset recorded below is at least 1.
    if (!ptr || !SvPOKp(sv) || ptr == SvPVX(sv)) return;
    const char* start = SvPVX(sv);
    STRLEN limit = SvLEN(sv) ? SvLEN(sv) : SvCUR(sv);
    if (ptr < start)
        Zarn_croak("panic: sv_chop ptr=%p, start=%p, end=%p", ptr, start, start + limit);
    // The distance is worked out before the value is made writable, because that step can give it
    // a new buffer, where ptr no longer points. start and limit are then read again.
    const STRLEN delta = static_cast<STRLEN>(ptr - start);
    if (SvTHINKFIRST(sv)) Zarn_sv_force_normal_flags(sv, 0);
    start = SvPVX(sv);
    limit = SvLEN(sv) ? SvLEN(sv) : SvCUR(sv);
    if (delta > limit)
        Zarn_croak("panic: sv_chop ptr=%p (was %p), start=%p, end=%p", start + delta, ptr, start,
                   start + limit);
    STRLEN old_delta = 0;
    if (!SvOOK(sv)) {
        if (!SvLEN(sv)) {
            // a borrowed buffer: chop an owned copy
            const STRLEN cur = SvCUR(sv);
            const STRLEN size = (cur + 1 + 7) & ~static_cast<STRLEN>(7);
            char* copy = static_cast<char*>(Zarn_safesysmalloc(size));
            std::memcpy(copy, SvPVX(sv), cur);
            copy[cur] = '\0';
            SvPVX(sv) = copy;
            SvLEN(sv) = size;
        }
        sv->sv_flags |= SVf_OOK;
    } else {
        old_delta = SvOOK_offset(sv);
    }
    // Size, length and start all shift by delta, so they describe just the live part. No text
    // moves, which makes repeated chops from the front cheap.
    SvLEN(sv) -= delta;
    SvCUR(sv) = SvCUR(sv) > delta ? SvCUR(sv) - delta : 0;
    SvPVX(sv) += delta;
    const STRLEN total = old_delta + delta;
    U8* p = reinterpret_cast<U8*>(SvPVX(sv));
    // The offset from the block start is kept in the freed bytes: up to 255 in the byte before the
    // text, otherwise a 0 there with the full number in front of it. Chopping 200 and then 100
    // gives 300, stored the long way; at least 256 bytes are free by then.
    if (total < 256) {
        p[-1] = static_cast<U8>(total);
    } else {
        p[-1] = 0;
        std::memcpy(p - 1 - sizeof(STRLEN), &total, sizeof(STRLEN));
    }
}

// ---------------------------------------------------------------- making values writable
namespace {

void S_sv_unglob(SV* sv);

// A compiled pattern made writable: the value keeps a private copy of the
// pattern text and the pattern body leaves with a temporary head.
void S_regexp_to_plain(SV* sv) {
    // The temporary head takes over body and text with a type of its own, so that releasing it at
    // the end frees the pattern by the usual route.
    SV* temp = new_head();
    temp->sv_any = sv->sv_any;
    temp->sv_u = sv->sv_u;
    temp->sv_flags = SVt_REGEXP | SVf_FAKE;

    MAGIC* const magic = SvMAGIC(sv);
    HV* const stash = SvSTASH(sv);
    const STRLEN cur = SvCUR(sv);
    const char* const text = SvPVX(sv);
    // The value stays PVMG when it has magic or a class to keep; otherwise a plain string body
    // will do.
    const svtype type = (magic || stash) ? SVt_PVMG : SVt_PV;
    sv->sv_any = S_new_zeroed_body(type);
    sv->sv_flags = (sv->sv_flags & ~(SVTYPEMASK | SVf_FAKE)) | type;
    if (type == SVt_PVMG) {
        SvMAGIC(sv) = magic;
        SvSTASH(sv) = stash;
        // Both heads pointed at the same magic and class; the temporary gives them up, or its
        // release would free what sv still uses.
        SvMAGIC(temp) = nullptr;
        SvSTASH(temp) = nullptr;
    }
    char* copy = static_cast<char*>(Zarn_safesysmalloc(cur + 1));
    if (cur) std::memcpy(copy, text, cur);
    copy[cur] = '\0';
    SvPVX(sv) = copy;
    SvCUR(sv) = cur;
    SvLEN(sv) = cur + 1;
    // This must come last: text points into memory that the pattern may own, and it is copied
    // above.
    Zarn_sv_free(temp);
}

}  // namespace

// Makes a value writable. Shared keys get a buffer of their own, references are dropped, and globs
// and patterns held in a scalar become plain. Other read-only values raise an error, except while
// the program is being compiled.
extern "C" void Zarn_sv_force_normal_flags(SV* sv, U32 flags) {
    if (SvREADONLY(sv)) {
        const svtype type = SvTYPE(sv);
        if (SvFAKE(sv) && type >= SVt_PV && type <= SVt_PVMG) {
            // a shared key string: take a private copy of the bytes
            HEK* hek = shared_hek_of(sv);
            const STRLEN cur = SvCUR(sv);
            sv->sv_flags &= ~(SVf_READONLY | SVf_FAKE);
            // SvLEN is 0 for a shared key, so the growth allocates a fresh buffer and copies the
            // text into it. The record was found beforehand, from the old pointer, and gives its
            // count back after the copy.
            Zarn_sv_grow(sv, cur + 1);
            SvPVX(sv)[cur] = '\0';
            SvCUR(sv) = cur;
            Zarn_unshare_hek(hek);
        } else if (!(ZN_curcop == &ZN_compiling)) {
            Zarn_croak("%s", ZN_no_modify);
        }
    }
    if (SvROK(sv))
        Zarn_sv_unref_flags(sv, flags);
    else if (SvFAKE(sv) && isGV_with_GP(sv))
        S_sv_unglob(sv);
    else if (SvFAKE(sv) && SvTYPE(sv) == SVt_REGEXP)
        S_regexp_to_plain(sv);
}

extern "C" SV* Zarn_newSV(STRLEN len) {
    SV* sv = new_head();
    // The buffer has room for len bytes and a terminator, but no OK flag is set, so the value is
    // still undefined. With len 0 it is just a bare head.
    if (len) {
        Zarn_sv_upgrade(sv, SVt_PV);
        Zarn_sv_grow(sv, len + 1);
    }
    return sv;
}

// ---------------------------------------------------------------- constructors
namespace {

// Hands one count of the value to the temporaries stack. The flag also tells S_setsv_contents that
// the buffer may be taken over, provided the count is 1.
inline void push_mortal(SV* sv) {
    if (ZN_tmps_ix + 1 >= ZN_tmps_max) Zarn_tmps_grow(1);
    ZN_tmps_stack[++ZN_tmps_ix] = sv;
    sv->sv_flags |= SVs_TEMP;
}

constexpr U32 SHARED_STRING_FLAGS = SVf_READONLY | SVf_FAKE | SVp_POK | SVf_POK;  // 0x9004400

// A new string value whose buffer is the key of a shared record.
SV* new_shared_string(HEK* hek, bool utf8) {
    // The caller's count of the record passes to the value, so the record must have been obtained
    // through Zarn_share_hek beforehand.
    SV* sv = new_head();
    Zarn_sv_upgrade(sv, SVt_PV);
    SvPVX(sv) = HEK_KEY(hek);
    SvCUR(sv) = static_cast<STRLEN>(HEK_LEN(hek));
    SvLEN(sv) = 0;
    sv->sv_flags |= SHARED_STRING_FLAGS | (utf8 ? SVf_UTF8 : 0);
    return sv;
}

// A glob that shares its slots belongs, for this purpose, to the glob recorded in those slots;
// without such a record its own package counts.
inline HV* effective_stash(GV* gv) {
    GV* egv = GvGP(gv) ? (GvGP(gv))->gp_egv : nullptr;
    return GvSTASH(egv ? egv : gv);
}

// The glob's own sub: none when the code slot only caches a method.
inline CV* real_sub(GV* gv) {
    GP* gp = GvGP(gv);
    return gp && !gp->gp_cvgen ? gp->gp_cv : nullptr;
}

}  // namespace

namespace {

// A fresh head gets a zeroed array or hash body (flags: its type and flags)
// and no element block.
inline void give_fresh_aggregate_body(SV* sv, U32 flags) {
    // The type is taken out of the flags, so one argument selects both the free list and the final
    // state. The two callers pass array or hash, whose bodies have the same size.
    char* body = static_cast<char*>(S_new_body(static_cast<svtype>(flags & SVTYPEMASK)));
    clear_body<AGG_BODY>(body);
    sv->sv_any = body - NV_OFF;
    sv->sv_flags = flags;
    sv->sv_u.array = nullptr;
}

// What the upgrade of a fresh head to a hash comes to.
inline void make_fresh_hash(SV* sv) {
    give_fresh_aggregate_body(sv, SVt_PVHV | SVphv_SHAREKEYS);
    // HvMAX is the highest bucket index, so 7 stands for eight buckets; the bucket block itself
    // does not exist yet.
    HvMAX(sv) = 7;
}

// What the upgrade of a fresh head to an array comes to.
inline void make_fresh_array(SV* sv) {
    give_fresh_aggregate_body(sv, SVt_PVAV | SVpav_REAL);
    AvFILLp(sv) = -1;
    AvMAX(sv) = -1;
}

[[gnu::noinline]] SV* fresh_copy_general(SV* ssv, I32 flags) {
    SV* sv = new_head();
    if (!ssv) ssv = &ZN_sv_undef;
    // The two quick copies are tried in order of cost, and both leave the new head untouched when
    // they refuse.
    if (!copy_bodyless(sv, ssv) && !copy_into_fresh(sv, ssv)) S_setsv_general(sv, ssv, flags);
    return sv;
}

}  // namespace

// A plain integer, or a plain float with a free body at hand, is copied
// here when a free head is at hand, calling nothing (so that these copies
// pay for no register saves); everything else is fresh_copy_general's.
extern "C" SV* Zarn_sv_fresh_copy(SV* ssv, I32 flags) {
    // One comparison requires type IV with a valid integer and excludes references and magic.
    constexpr U32 plain_integer = SVTYPEMASK | SVf_IOK | SVf_ROK | SVs_MAGIC_MASK;
    if (ZN_sv_root && ssv) {
        const U32 sflags = ssv->sv_flags;
        if ((sflags & plain_integer) == (SVt_IV | SVf_IOK)) {
            SV* sv = take_free_head();
            SvIV_please_bodyless(sv);
            sv->sv_u.iv = ssv->sv_u.iv;
            sv->sv_flags = SVt_IV | SVf_IOK | SVp_IOK | (sflags & SVf_IVisUV);
            return sv;
        }
        void* body = ZN_body_roots[SVt_NV];
        if ((sflags & (SVTYPEMASK | SVf_NOK)) == (SVt_NV | SVf_NOK) && body) {
            // The body is unlinked only once the whole test has passed, so falling through to the
            // general copy leaves the free list as it was.
            ZN_body_roots[SVt_NV] = *static_cast<void**>(body);
            SV* sv = take_free_head();
            make_fresh_float(sv, body, SvNVX(ssv));
            return sv;
        }
    }
    return fresh_copy_general(ssv, flags);
}

extern "C" SV* Zarn_newSV_type(svtype type) {
    SV* sv = new_head();
    // Arrays and hashes are built directly, which gives the same state as the upgrade without its
    // case analysis.
    if (type == SVt_PVHV)
        make_fresh_hash(sv);
    else if (type == SVt_PVAV)
        make_fresh_array(sv);
    else if (type != SVt_NULL) {
        Zarn_sv_upgrade(sv, type);
    }
    return sv;
}

extern "C" SV* Zarn_newSVpvn(const char* s, STRLEN len) { return new_string(s, len); }

extern "C" SV* Zarn_newSVpv(const char* s, STRLEN len) {
    // A length of 0 asks for measuring, so it cannot be used to cut a longer string to nothing. A
    // null pointer is not measured and gives an undefined value.
    return Zarn_newSVpvn(s, (s && !len) ? std::strlen(s) : len);
}

extern "C" SV* Zarn_newSVpvn_flags(const char* s, STRLEN len, U32 flags) {
    SV* sv = new_string(s, len);
    // The flags are added without a check, so passing SVf_UTF8 is a promise that the bytes are
    // valid in that encoding.
    sv->sv_flags |= flags;
    if (flags & SVs_TEMP) push_mortal(sv);
    return sv;
}

extern "C" SV* Zarn_newSVpvn_share(const char* s, I32 len, U32 hash) {
    bool utf8 = len < 0;
    // Widened to 64 bits before the sign is changed, since the lowest 32-bit value has no positive
    // counterpart in 32 bits.
    STRLEN klen = utf8 ? static_cast<STRLEN>(-static_cast<I64>(len)) : static_cast<STRLEN>(len);
    const char* key = s;
    U8* downgraded = nullptr;
    if (utf8) {
        // A UTF-8 key that fits in single bytes is stored in that form, so that the same text
        // leads to one shared record however it was written. downgraded keeps the new block so
        // that it can be freed after sharing.
        STRLEN blen = klen;
        bool still_utf8 = true;
        U8* bytes = Zarn_bytes_from_utf8(reinterpret_cast<const U8*>(s), &blen, &still_utf8);
        if (!still_utf8) {
            downgraded = bytes;
            key = reinterpret_cast<const char*>(bytes);
            klen = blen;
            utf8 = false;
        }
    }
    // A hash of 0 asks for the calculation, which is done on the bytes as they will be stored.
    if (!hash) hash = zarn_hash_bytes(static_cast<U32>(ZN_hash_seed), key, klen);
    const I32 slen = static_cast<I32>(klen);
    HEK* hek = Zarn_share_hek(key, utf8 ? -slen : slen, hash);
    SV* sv = new_shared_string(hek, utf8);
    Zarn_safesysfree(downgraded);
    return sv;
}

extern "C" SV* Zarn_newSVhek(const HEK* chek) {
    // A null key gives an undefined value instead of an error.
    if (!chek) return new_head();
    HEK* hek = const_cast<HEK*>(chek);
    // The length can be a marker saying that the key is a value; the result is then a copy of that
    // value.
    if (HEK_LEN(hek) == HEf_SVKEY) return Zarn_newSVsv(HEK_SVKEY(hek));
    const U8 flags = HEK_FLAGS(hek);
    // The record holds the single-byte form of a key that was given as UTF-8, so it is converted
    // back and flagged to return what was put in.
    if (flags & KEY_WASUTF8) {
        STRLEN len = static_cast<STRLEN>(HEK_LEN(hek));
        U8* as_utf8 = Zarn_bytes_to_utf8(reinterpret_cast<const U8*>(HEK_KEY(hek)), &len);
        SV* sv = Zarn_newSVpvn(reinterpret_cast<const char*>(as_utf8), len);
        sv->sv_flags |= SVf_UTF8;
        Zarn_safesysfree(as_utf8);
        return sv;
    }
    // These records do not belong in the common string table, so the value gets a private copy of
    // the bytes.
    if (flags & (KEY_REHASH | KEY_UNSHARED)) {
        SV* sv = Zarn_newSVpvn(HEK_KEY(hek), static_cast<STRLEN>(HEK_LEN(hek)));
        if (flags & KEY_UTF8) sv->sv_flags |= SVf_UTF8;
        return sv;
    }
    const bool utf8 = (flags & KEY_UTF8) != 0;
    HEK* shared = Zarn_share_hek(HEK_KEY(hek), utf8 ? -HEK_LEN(hek) : HEK_LEN(hek), hek->hek_hash);
    return new_shared_string(shared, utf8);
}

extern "C" SV* Zarn_newSVnv(NV n) {
    SV* sv = new_head();
    Zarn_sv_setnv(sv, n);
    return sv;
}

extern "C" SV* Zarn_newSViv(IV i) {
    SV* sv = new_head();
    // Must precede the write of the flags, which claim an integer that SvIVX can reach; the number
    // is stored in the head and no body is allocated.
    SvIV_please_bodyless(sv);
    sv->sv_u.iv = i;
    sv->sv_flags = SVt_IV | SVf_IOK | SVp_IOK;
    taint_if_needed(sv);
    return sv;
}

extern "C" SV* Zarn_newSVuv(UV u) {
    SV* sv = new_head();
    Zarn_sv_setuv(sv, u);
    return sv;
}

namespace {

// A new reference to target that takes over a count of it.
inline SV* new_ref_noinc(SV* target) {
    SV* sv = new_head();
    SvIV_please_bodyless(sv);
    SvRV(sv) = target;
    sv->sv_flags = SVt_IV | SVf_ROK;
    // A target that is now referenced must not pass for a disposable temporary: with a count of 1,
    // an assignment from it could otherwise take its string buffer away.
    target->sv_flags &= ~SVs_TEMP;
    return sv;
}

}  // namespace

extern "C" SV* Zarn_newRV_noinc(SV* target) { return new_ref_noinc(target); }

// Raises the count first, so the caller keeps its own; Zarn_newRV_noinc instead uses up the
// caller's.
extern "C" SV* Zarn_newRV(SV* target) { return Zarn_newRV_noinc(SvREFCNT_inc(target)); }

extern "C" SV* Zarn_newSVsv(SV* old) {
    if (!old) return nullptr;
    if (SvTYPE(old) == SVTYPEMASK) {
        Zarn_ck_warner_d(24, "semi-panic: attempt to dup freed string");
        return nullptr;
    }
    // SV_NOSTEAL leaves the buffer with the old value even if that is a temporary, because the
    // caller may go on using it.
    return Zarn_sv_fresh_copy(old, SV_GMAGIC | SV_NOSTEAL);
}

// ---------------------------------------------------------------- mortals
extern "C" SV* Zarn_sv_newmortal(void) {
    SV* sv = new_head();
    push_mortal(sv);
    return sv;
}

extern "C" SV* Zarn_sv_mortalcopy(SV* oldsv) {
    SV* sv = new_head();
    // The copy happens before the head is pushed, so it is not yet flagged as a temporary while it
    // is filled. A null source reaches the general setter, which treats it as undef.
    if (!oldsv || !copy_bodyless(sv, oldsv))
        Zarn_sv_setsv_flags(sv, oldsv, SV_GMAGIC | SV_COW_SHARED_HASH_KEYS | 0x400);
    push_mortal(sv);
    return sv;
}

extern "C" SV* Zarn_sv_2mortal(SV* sv) {
    if (!sv) return nullptr;
    // The shared constants are returned as they are: they have no count to hand over, and the
    // temporary flag must not be put on them.
    if (SvREADONLY(sv) && is_immortal(sv)) return sv;
    push_mortal(sv);
    return sv;
}

// Zarn_sv_2mortal(Zarn_newRV_noinc(target)) in one step: a new reference
// is never immortal.
extern "C" SV* Zarn_newRV_noinc_mortal(SV* target) {
    SV* sv = new_ref_noinc(target);
    push_mortal(sv);
    return sv;
}

// ---------------------------------------------------------------- references and classes
extern "C" const char* Zarn_sv_reftype(const SV* csv, int ob) {
    SV* sv = const_cast<SV*>(csv);
    // With ob set, an object answers with its class name, and one whose class has no name any more
    // with a placeholder. Otherwise the storage type decides.
    if (ob && SvOBJECT(sv)) {
        const char* name = SvSTASH(sv) ? HvNAME_get(SvSTASH(sv)) : nullptr;
        return name ? name : "__ANON__";
    }
    switch (SvTYPE(sv)) {
    case SVt_NULL:
    case SVt_IV:
    case SVt_NV:
    case SVt_PV:
    case SVt_PVIV:
    case SVt_PVNV:
    case SVt_PVMG:
        if ((sv->sv_flags & SVs_MAGIC_MASK) && find_magic(sv, 'V')) return "VSTRING";
        return SvROK(sv) ? "REF" : "SCALAR";
    case SVt_BIND: return "BIND";
    case SVt_REGEXP: return "REGEXP";
    case SVt_PVGV: return (sv->sv_flags & (SVp_POK | SVpgv_GP)) == SVpgv_GP ? "GLOB" : "SCALAR";
    case SVt_PVLV:
        if (SvROK(sv)) return "REF";
        // Proxies for elements of tied containers pass as ordinary scalars, so a program does not
        // notice them.
        return (LvTYPE(sv) == 't' || LvTYPE(sv) == 'T') ? "SCALAR" : "LVALUE";
    case SVt_PVAV: return "ARRAY";
    case SVt_PVHV: return "HASH";
    case SVt_PVCV: return "CODE";
    case SVt_PVFM: return "FORMAT";
    case SVt_PVIO: return "IO";
    default: return "UNKNOWN";
    }
}

extern "C" int Zarn_sv_isobject(SV* sv) {
    if (!sv) return 0;
    // Get magic may replace the contents, so it runs before the value is tested for being a
    // reference.
    if (SvGMAGICAL(sv)) Zarn_mg_get(sv);
    return SvROK(sv) && SvOBJECT(SvRV(sv)) ? 1 : 0;
}

extern "C" int Zarn_sv_isa(SV* sv, const char* name) {
    if (!sv) return 0;
    if (SvGMAGICAL(sv)) Zarn_mg_get(sv);
    if (!SvROK(sv)) return 0;
    SV* target = SvRV(sv);
    // Just the object's own class name is compared; a parent class does not match.
    if (!SvOBJECT(target) || !SvSTASH(target)) return 0;
    const char* stash_name = HvNAME_get(SvSTASH(target));
    return stash_name && std::strcmp(stash_name, name) == 0 ? 1 : 0;
}

// Empties rv, whatever it held, and makes it a reference to a new undefined value, which is
// returned for the caller to fill. That value's single count belongs to rv, so the caller must not
// release it.
extern "C" SV* Zarn_newSVrv(SV* rv, const char* classname) {
    SV* sv = new_head();
    if (rv->sv_flags & (SVf_READONLY | SVf_FAKE | SVf_ROK)) {
        Zarn_sv_force_normal_flags(rv, SV_COW_DROP_PV);
        if (SvROK(rv)) SvRV(rv)->sv_flags &= ~SVf_OVERLOAD;
    }
    const svtype type = SvTYPE(rv);
    if (type >= SVt_PVMG) {
        // Magic and class cannot stay on the new reference, so the value is torn down fully and
        // rebuilt as an IV. The count is put aside because the clear expects 0, and the holders of
        // rv must still find it afterwards.
        const U32 refcnt = rv->sv_refcnt;
        rv->sv_refcnt = 0;
        Zarn_sv_clear(rv);
        rv->sv_flags = 0;
        rv->sv_refcnt = refcnt;
        Zarn_sv_upgrade(rv, SVt_IV);
    } else if (SvROK(rv)) {
        S_drop_referent(rv);
    } else if (type < SVt_PV && type != SVt_IV) {
        Zarn_sv_upgrade(rv, SVt_IV);
    } else if (type >= SVt_PV) {
        release_buffer(rv);
        SvCUR(rv) = 0;
    }
    if (SvOOK(rv)) Zarn_sv_backoff(rv);
    rv->sv_flags &= ~(SVf_OK | SVf_UTF8 | SVf_IVisUV);
    SvRV(rv) = sv;
    rv->sv_flags |= SVf_ROK;
    if (classname) Zarn_sv_bless(rv, Zarn_gv_stashpv(classname, GVFETCH_ADD));
    return sv;
}

extern "C" SV* Zarn_sv_setref_pv(SV* rv, const char* classname, void* pv) {
    // A null pointer gives undef and not a reference to 0, so a false result tells that there is
    // no object. Otherwise the address is stored as an integer; the memory behind it is neither
    // copied nor owned.
    if (!pv) {
        Zarn_sv_setsv_flags(rv, &ZN_sv_undef, SV_GMAGIC | SV_COW_SHARED_HASH_KEYS | 0x400);
        set_magic(rv);
    } else {
        Zarn_sv_setiv(Zarn_newSVrv(rv, classname), static_cast<IV>(reinterpret_cast<intptr_t>(pv)));
    }
    return rv;
}

extern "C" SV* Zarn_sv_setref_iv(SV* rv, const char* classname, IV iv) {
    Zarn_sv_setiv(Zarn_newSVrv(rv, classname), iv);
    return rv;
}

extern "C" SV* Zarn_sv_setref_uv(SV* rv, const char* classname, UV uv) {
    Zarn_sv_setuv(Zarn_newSVrv(rv, classname), uv);
    return rv;
}

extern "C" SV* Zarn_sv_setref_nv(SV* rv, const char* classname, NV nv) {
    Zarn_sv_setnv(Zarn_newSVrv(rv, classname), nv);
    return rv;
}

extern "C" SV* Zarn_sv_setref_pvn(SV* rv, const char* classname, const char* pv, STRLEN n) {
    // The n bytes are copied into the new referent, so the caller keeps its own buffer.
    Zarn_sv_setpvn(Zarn_newSVrv(rv, classname), pv, n);
    return rv;
}

extern "C" SV* Zarn_sv_bless(SV* sv, HV* stash) {
    if (!SvROK(sv)) Zarn_croak("Can't bless non-reference value");
    SV* target = SvRV(sv);
    if (target->sv_flags & (SVf_READONLY | SVs_OBJECT)) {
        // A shared key is read-only just because of its sharing, so it gets a private copy and can
        // be blessed; a target still read-only after that is refused.
        if ((target->sv_flags & (SVf_READONLY | SVf_FAKE)) == (SVf_READONLY | SVf_FAKE))
            Zarn_sv_force_normal_flags(target, 0);
        if (SvREADONLY(target)) Zarn_croak("%s", ZN_no_modify);
        // An object changing class first leaves the old one: its count of that class is returned
        // and the object total lowered, to be raised again below.
        if (SvOBJECT(target)) {
            if (SvTYPE(target) != SVt_PVIO) --ZN_sv_objcount;
            Zarn_sv_free(SvSTASH(target));
        }
    }
    target->sv_flags |= SVs_OBJECT;
    if (SvTYPE(target) != SVt_PVIO) {
        ++ZN_sv_objcount;
        // The stash field exists from PVMG up, so the upgrade must come before SvSTASH is written.
        if (SvTYPE(target) < SVt_PVMG) Zarn_sv_upgrade(target, SVt_PVMG);
    }
    SvSTASH(target) = SvREFCNT_inc(stash);
    // Whether the class overloads operators is cached as a flag on the object, so it is refreshed
    // with each blessing, also to switch it off.
    if (ZN_amagic_generation && stash && Zarn_Gv_AMupdate(stash, false))
        target->sv_flags |= SVf_OVERLOAD;
    else
        target->sv_flags &= ~SVf_OVERLOAD;
    if (SvSMAGICAL(target) && (find_magic(target, '~') || find_magic(target, 'U'))) Zarn_mg_set(target);
    return sv;
}

extern "C" void Zarn_sv_unref_flags(SV* ref, U32 flags) {
    SV* target = SvRV(ref);
    if (SvWEAKREF(ref)) {
        // A weak reference holds no count: it leaves the target's list, and there is nothing to
        // release.
        if (target) S_sv_del_backref(target, ref);
        ref->sv_flags &= ~(SVf_ROK | SVprv_WEAKREF);
        SvRV(ref) = nullptr;
        return;
    }
    // The reference is emptied before the target is released, so code run by the release cannot
    // reach the target through it.
    SvRV(ref) = nullptr;
    ref->sv_flags &= ~SVf_ROK;
    if (!target) return;
    // When this was the last count, the target goes to the temporaries stack instead of dying
    // here, because the caller may still be using it. SV_IMMEDIATE_UNREF asks for the release at
    // once.
    if (target->sv_refcnt != 1 || (flags & SV_IMMEDIATE_UNREF))
        Zarn_sv_free(target);
    else
        Zarn_sv_2mortal(target);  // dies at the next statement boundary
}

namespace {

void S_sv_unglob(SV* sv) {
    // The full name is taken while the glob is still whole; it becomes the string value at the
    // very end.
    SV* name = Zarn_sv_newmortal();
    Zarn_gv_efullname4(name, sv, "*", true);
    // Cleared so that the assignment below does not see a value that must be made plain and come
    // back here.
    sv->sv_flags &= ~SVf_FAKE;
    if (GP* gp = GvGP(sv)) {
        HV* stash = GvSTASH(sv);
        if (gp->gp_cv && !gp->gp_cvgen && stash && HvNAME_get(stash))
            Zarn_mro_method_changed_in(stash);
        Zarn_gp_free(sv);
        GvGP(sv) = nullptr;
    }
    if (HV* stash = GvSTASH(sv)) {
        // Leaves the package's list before the pointer is dropped, since the value ends up as
        // something that list may not contain.
        S_sv_del_backref(stash, sv);
        GvSTASH(sv) = nullptr;
    }
    GvFLAGS(sv) &= ~GVf_MULTI;
    if (GvNAME_HEK(sv)) {
        Zarn_unshare_hek(GvNAME_HEK(sv));
        GvNAME_HEK(sv) = nullptr;
    }
    sv->sv_flags &= ~SVpgv_GP;

    // the glob body becomes a PVMG body holding the same magic and stash
    XPVMG* body = static_cast<XPVMG*>(S_new_body(SVt_PVMG));
    // The whole layout is copied and the part in front of the magic field then zeroed, so only
    // magic and class survive; lengths and numbers of the old body would mean nothing in a string.
    // The old body goes back to the glob list.
    std::memcpy(body, sv->sv_any, sizeof(XPVMG));
    std::memset(body, 0, offsetof(XPVMG, xmg_magic));
    S_del_body(SVt_PVGV, sv->sv_any);
    sv->sv_any = body;
    set_type(sv, SVt_PVMG);
    // The slot held the glob's set of slots, already released above; read as a string pointer it
    // would be wrong.
    sv->sv_u.pv = nullptr;
    Zarn_sv_setsv_flags(sv, name, 0);
}

}  // namespace

// ---------------------------------------------------------------- coercions
extern "C" IO* Zarn_sv_2io(SV* sv) {
    // Follows references until it meets an IO value or a glob. What is left is a plain string,
    // which is looked up as a handle name without creating it; failure at any stage is an error
    // and not a null result.
    for (;;) {
        if (SvTYPE(sv) == SVt_PVIO) return sv;
        if (SvTYPE(sv) == SVt_PVGV && isGV_with_GP(sv)) {
            IO* io = (GvGP(sv))->gp_io;
            if (!io) Zarn_croak("Bad filehandle: %s", GvNAME_HEK(sv) ? HEK_KEY(GvNAME_HEK(sv)) : "");
            return io;
        }
        if (!SvOK(sv)) Zarn_croak(ZN_no_usym, "filehandle");
        if (!SvROK(sv)) break;
        sv = SvRV(sv);
    }
    GV* gv = Zarn_gv_fetchsv(sv, 0, SVt_PVIO);
    IO* io = gv && GvGP(gv) ? (GvGP(gv))->gp_io : nullptr;
    if (!io) Zarn_croak("Bad filehandle: %-p", sv);
    return io;
}

// Finds the sub behind a value: a code value, a glob, a reference to either, or a name. st
// receives the package and gvp the glob if one was involved. Both are cleared first, so they are
// defined for the null results too.
extern "C" CV* Zarn_sv_2cv(SV* sv, HV** st, GV** gvp, I32 lref) {
    *st = nullptr;
    *gvp = nullptr;
    if (!sv) return nullptr;
    SV* const given = sv;
    GV* gv = nullptr;
    switch (SvTYPE(sv)) {
    case SVt_PVCV:
        *st = CvSTASH(sv);
        return sv;
    case SVt_PVAV:
    case SVt_PVHV:
        return nullptr;
    default:
        break;
    }
    if (SvTYPE(sv) == SVt_PVGV && isGV_with_GP(sv)) {
        gv = sv;
    } else if (SvROK(sv)) {
        if (SvGMAGICAL(sv)) Zarn_mg_get(sv);
        SV* ref = sv;
        // An overloaded object may answer with another overloaded one, so the question is
        // repeated. An answer that refers to the same target ends the loop, which would otherwise
        // not finish.
        while (SvROK(ref) && (SvRV(ref)->sv_flags & SVf_OVERLOAD)) {
            SV* result = Zarn_amagic_call(ref, &ZN_sv_undef, AMG_DEREF_CV, OVL_NO_RIGHT | OVL_UNARY);
            if (!result) break;
            if (!SvROK(result)) Zarn_croak("Overloaded dereference did not return a reference");
            const bool same = result == ref || SvRV(result) == SvRV(ref);
            ref = result;
            if (same) break;
        }
        SV* target = SvRV(ref);
        if (SvTYPE(target) == SVt_PVCV) {
            *st = CvSTASH(target);
            return target;
        }
        if (!isGV_with_GP(target)) Zarn_croak("Not a subroutine reference");
        gv = target;
    } else if (isGV_with_GP(sv)) {
        if (SvGMAGICAL(sv)) Zarn_mg_get(sv);
        gv = sv;
    } else {
        // lref is passed on as the lookup's flags, so a nonzero value may create the glob, while 0
        // just looks for it.
        gv = Zarn_gv_fetchsv(sv, lref, SVt_PVCV);
    }
    *gvp = gv;
    if (!gv || !isGV_with_GP(gv)) return nullptr;
    *st = effective_stash(gv);

    if (lref && !real_sub(gv)) {
        // a forward declaration of the named sub
        Zarn_push_scope();
        // The name is handed to the constant op and so is not released here. The new sub has no
        // body: it only makes the name exist, so that a definition can follow later.
        SV* name = Zarn_newSV(0);
        Zarn_gv_efullname4(name, gv, nullptr, true);
        Zarn_newSUB(Zarn_start_subparse(0, 0), Zarn_newSVOP(OP_CONST, 0, name), nullptr, nullptr);
        Zarn_pop_scope();
        // Looked up again, since the declaration may have left the slot without a sub of its own.
        if (!real_sub(gv)) Zarn_croak("Unable to create sub named \"%-p\"", SvOK(given) ? given : &ZN_sv_no);
    }
    return real_sub(gv);
}

extern "C" I32 Zarn_sv_true(SV* sv) { return SvTRUE(sv); }

extern "C" char* Zarn_sv_pvn_force_flags(SV* sv, STRLEN* lp, I32 flags) {
    // References are left out because their string form has to be taken first; they are dropped
    // further down.
    if ((sv->sv_flags & (SVf_READONLY | SVf_FAKE)) && !SvROK(sv)) Zarn_sv_force_normal_flags(sv, 0);
    if (SvPOK(sv)) {
        if (lp) *lp = SvCUR(sv);
        return SvPVX(sv);
    }
    if (SvREADONLY(sv) && !(flags & 0x40))
        croak_with_op("Can't coerce readonly %s to string in %s", "Can't coerce readonly %s to string",
                      Zarn_sv_reftype(sv, 0));
    if ((SvTYPE(sv) > SVt_PVLV && SvTYPE(sv) != SVt_PVFM) || isGV_with_GP(sv))
        croak_with_op("Can't coerce %s to string in %s", "Can't coerce %s to string",
                      Zarn_sv_reftype(sv, 0));
    STRLEN len = 0;
    const char* s = Zarn_sv_2pv_flags(sv, &len, static_cast<U32>(flags));
    if (lp) *lp = len;
    // The string may lie outside the value, as for a number or a reference, and is then copied in.
    // If it already sits in the value's own buffer, only the flags need setting.
    if (SvTYPE(sv) < SVt_PV || s != SvPVX(sv)) {
        // Flags of 0 matter here: a target held by this reference alone goes to the temporaries
        // stack and does not die at once, so bytes of s that belong to it can still be copied
        // below.
        if (SvROK(sv)) Zarn_sv_unref_flags(sv, 0);
        if (SvTYPE(sv) < SVt_PV) Zarn_sv_upgrade(sv, SVt_PV);
        char* buf = Zarn_sv_grow(sv, len + 1);
        std::memmove(buf, s, len);
        SvCUR(sv) = len;
        buf[len] = '\0';
    }
    if (!SvPOK(sv)) {
        sv->sv_flags |= SVf_POK | SVp_POK;
        taint_if_needed(sv);
    }
    return SvPVX(sv);
}

extern "C" char* Zarn_sv_pvbyten_force(SV* sv, STRLEN* lp) {
    Zarn_sv_pvn_force_flags(sv, lp, SV_GMAGIC);
    // The conversion changes the number of bytes, so the length is read again afterwards instead
    // of trusting the one stored by the first call.
    Zarn_sv_utf8_downgrade(sv, false);
    if (lp) *lp = SvCUR(sv);
    return SvPVX(sv);
}

extern "C" char* Zarn_sv_pvutf8n_force(SV* sv, STRLEN* lp) {
    Zarn_sv_pvn_force_flags(sv, lp, SV_GMAGIC);
    Zarn_sv_utf8_upgrade_flags_grow(sv, 0, 0);
    if (lp) *lp = SvCUR(sv);
    return SvPVX(sv);
}

// ---------------------------------------------------------------- reset and taint
namespace {

void S_reset_entry(GV* gv) {
    GP* gp = GvGP(gv);
    if (SV* sv = gp->gp_sv) {
        // Read-only and shared values keep their contents. A writable reference is dropped, which
        // already leaves it undefined.
        if (sv->sv_flags & (SVf_READONLY | SVf_FAKE | SVf_ROK)) {
            if (SvROK(sv) && !SvREADONLY(sv)) Zarn_sv_unref_flags(sv, 0);
            return;
        }
        ok_off(sv);
        if (SvTYPE(sv) >= SVt_PV) {
            // The buffer is kept and just cut to an empty string, so the next assignment can use
            // it again.
            SvCUR(sv) = 0;
            if (SvPVX(sv)) SvPVX(sv)[0] = '\0';
            taint_if_needed(sv);
        }
    }
    if (gp->gp_av) Zarn_av_clear(gp->gp_av);
    // A hash with a name is a package, and clearing it would wipe out the package's symbols.
    // Emptying the hash of environment variables clears the process environment as well.
    if (gp->gp_hv && !HvNAME_get(gp->gp_hv)) {
        Zarn_hv_clear(gp->gp_hv);
        if (gv == ZN_envgv) Zarn_my_clearenv();
    }
}

}  // namespace

extern "C" void Zarn_sv_reset(const char* s, HV* stash) {
    if (!stash) return;
    // An empty list of characters does not mean variables: it resets the patterns that match once,
    // which are recorded in the package's ':' magic as an array of pointers with its size in
    // bytes.
    if (!*s) {
        // re-arm the package's match-once patterns
        if (MAGIC* mg = find_magic(stash, ':')) {
            PMOP** ops = reinterpret_cast<PMOP**>(mg->mg_ptr);
            const size_t count = mg->mg_len > 0 ? static_cast<size_t>(mg->mg_len) / sizeof(PMOP*) : 0;
            for (size_t i = 0; i < count; ++i) ops[i]->pmflags &= ~PMf_USED;
        }
        return;
    }
    if (!HvARRAY(stash)) return;
    bool todo[256] = {};
    while (*s) {
        const unsigned first = static_cast<U8>(*s);
        unsigned last = first;
        // A dash forms a range only when a character follows it: "a-c" marks three letters, while
        // in "a-" the dash stands for itself.
        if (s[1] == '-' && s[2]) {
            s += 2;
            last = static_cast<U8>(*s);
        }
        ++s;
        // The marks add up over the string: for "a-cx" the first pass over the package takes a to
        // c, and the second takes x and visits a to c again, which have been reset by then.
        for (unsigned c = first; c <= last; ++c) todo[c] = true;
        for (SSize_t i = 0; i <= HvMAX(stash); ++i) {
            for (HE* entry = HvARRAY(stash)[i]; entry; entry = entry->hent_next) {
                HEK* key = entry->hent_hek;
                // Names are chosen by their first byte. Empty keys have none, and a negative
                // length marks a key that is not stored as bytes.
                if (HEK_LEN(key) <= 0 || !todo[static_cast<U8>(HEK_KEY(key)[0])]) continue;
                SV* gv = entry->he_valu.val;
                if (gv && SvTYPE(gv) == SVt_PVGV && isGV_with_GP(gv) && GvGP(gv)) S_reset_entry(gv);
            }
        }
    }
}

extern "C" void Zarn_sv_untaint(SV* sv) {
    // The lowest bit of the magic's length field holds the state. The magic itself stays, so the
    // value can be tainted again without attaching a new one.
    if (MAGIC* mg = find_magic(sv, 't')) mg->mg_len &= ~1;
}

extern "C" bool Zarn_sv_tainted(SV* sv) {
    MAGIC* mg = find_magic(sv, 't');
    return mg && (mg->mg_len & 1);
}

// ---------------------------------------------------------------- short names
extern "C" void Zarn_sv_setsv(SV* dsv, SV* ssv) { Zarn_sv_setsv_flags(dsv, ssv, SV_GMAGIC); }
extern "C" void Zarn_sv_catpvn(SV* dsv, const char* sstr, STRLEN len) {
    Zarn_sv_catpvn_flags(dsv, sstr, len, SV_GMAGIC);
}
extern "C" void Zarn_sv_catpvn_mg(SV* dsv, const char* sstr, STRLEN len) {
    Zarn_sv_catpvn_flags(dsv, sstr, len, SV_GMAGIC | SV_SMAGIC);
}
extern "C" void Zarn_sv_catsv(SV* dsv, SV* ssv) { Zarn_sv_catsv_flags(dsv, ssv, SV_GMAGIC); }
extern "C" void Zarn_sv_catsv_mg(SV* dsv, SV* ssv) { Zarn_sv_catsv_flags(dsv, ssv, SV_GMAGIC | SV_SMAGIC); }
// With no flags the block is resized here to make room for the terminator, and set magic does not
// run.
extern "C" void Zarn_sv_usepvn(SV* sv, char* ptr, STRLEN len) { Zarn_sv_usepvn_flags(sv, ptr, len, 0); }
extern "C" void Zarn_sv_usepvn_mg(SV* sv, char* ptr, STRLEN len) {
    Zarn_sv_usepvn_flags(sv, ptr, len, SV_SMAGIC);
}
extern "C" void Zarn_sv_insert(SV* bigstr, STRLEN offset, STRLEN len, const char* little, STRLEN littlelen) {
    Zarn_sv_insert_flags(bigstr, offset, len, little, littlelen, SV_GMAGIC);
}
// A target that loses its last count lives on as a temporary until the temporaries are released.
extern "C" void Zarn_sv_unref(SV* sv) { Zarn_sv_unref_flags(sv, 0); }
extern "C" void Zarn_sv_force_normal(SV* sv) { Zarn_sv_force_normal_flags(sv, 0); }
extern "C" char* Zarn_sv_pvn_force(SV* sv, STRLEN* lp) { return Zarn_sv_pvn_force_flags(sv, lp, SV_GMAGIC); }
extern "C" AV* Zarn_newAV(void) {
    SV* av = new_head();
    make_fresh_array(av);
    return av;
}
extern "C" HV* Zarn_newHV(void) {
    SV* hv = new_head();
    make_fresh_hash(hv);
    return hv;
}
// Goes through the general upgrade, so the new value comes out blessed into IO::File.
extern "C" IO* Zarn_newIO(void) { return Zarn_newSV_type(SVt_PVIO); }
