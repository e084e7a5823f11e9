// List assignment (arrays, hashes, scalars, skipped positions and the
// deferred changes of the process ids) and undef.
#include <unistd.h>

#include "value/av.h"
#include "compile/cop.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "value/mg.h"
#include "value/mro.h"
#include "ops/pp.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/sv_fast.h"
#include "base/util.h"

namespace {

// The deferral of set-magic never outlives the operator that started it,
// also when a die leaves the operator early.
struct delaymagic_scope {
    delaymagic_scope() { ZN_delaymagic = DM_ACTIVE; }
    ~delaymagic_scope() { ZN_delaymagic = 0; }
    delaymagic_scope(const delaymagic_scope&) = delete;
    delaymagic_scope& operator=(const delaymagic_scope&) = delete;
};

// Set-magic of one element acts at once, whatever is being deferred.
void set_magic_now(SV* sv) {
    if (!SvSMAGICAL(sv)) return;
    const U16 saved = ZN_delaymagic;
    ZN_delaymagic = 0;
    Zarn_mg_set(sv);
    ZN_delaymagic = saved;
}

inline bool is_immortal(const SV* sv) {
    return sv == &ZN_sv_undef || sv == &ZN_sv_yes || sv == &ZN_sv_no || sv == &ZN_sv_placeholder;
}

inline SV* item_or_undef(SV* sv) { return sv ? sv : &ZN_sv_undef; }

// Stores one value of a hash assignment; a magical hash that did not keep
// the value leaves it mortal.
void store_hash_value(HV* hash, SV* key, SV* val) {
    void* stored = Zarn_hv_common(hash, key, nullptr, 0, 0, ACT_STORE, val, 0);
    if (SvMAGICAL(hash)) {
        set_magic_now(val);
        if (!stored) Zarn_sv_2mortal(val);
    }
    ZN_tainted = false;
}

// The targets of a list assignment, searched only when there are few.
struct Targets {
    SV** first;
    SV** last;
    bool few() const { return last - first < 8; }
    bool has(SV* sv) const {
        for (SV** l = first; l <= last; ++l)
            if (*l == sv) return true;
        return false;
    }
    // The mortal item can serve as it is: nothing else holds it and it is
    // not itself assigned to.
    bool can_use_as_is(SV* item) const { return few() && SvTAKEABLE_MORTAL(item) && !has(item); }
};

// A signed integer in a body-less value: its copy is the integer alone.
inline bool plain_signed_integer(SV* sv) {
    return (SvFLAGS(sv) & (SVTYPEMASK | SVf_IOK | SVf_ROK | SVf_IVisUV)) == (SVt_IV | SVf_IOK);
}

// A new body-less integer, as the general copy of a plain integer makes it.
inline SV* new_integer(IV value) {
    SV* sv = Zarn_newSV(0);
    SvIV_please_bodyless(sv);
    sv->sv_u.iv = value;
    sv->sv_flags = SVt_IV | SVf_IOK | SVp_IOK;
    return sv;
}

// The element for one item: the item itself when it is a mortal that can
// be taken (its mortal count is kept for the pending release), else a copy.
inline SV* element_for(SV* item, bool magical_array, const Targets& targets) {
    if (!item) return Zarn_newSV(0);
    if (!magical_array && targets.can_use_as_is(item)) return SvTAKE_MORTAL(item);
    if (plain_signed_integer(item)) return new_integer(SvIVX(item));
    return Zarn_newSVsv(item);
}

// A target that only reads the value of its item: a scalar or an array.
// A hash keeps its keys' items, a skipped position returns its item and
// globs and lvalues may convert it, so those get real copies.
inline bool reads_item_only(SV* target) {
    const svtype type = SvTYPE(target);
    if (type == SVt_PVAV) return true;
    return type != SVt_BIND && type <= SVt_PVMG && !is_immortal(target);
}

// Copies of the plain integers of a list assignment whose items share
// values with its targets, held in heads of the operator's own frame: no
// new value, no mortal to release.  Used only when every target merely
// reads its item, so that no head outlives the operator.
class IntegerCopies {
public:
    static constexpr int CAPACITY = 32;
    using Heads = SV[CAPACITY];

    IntegerCopies(const Targets& targets, Heads& heads) : heads_(heads) {
        for (SV** l = targets.first; l <= targets.last; ++l)
            if (!reads_item_only(*l)) return;
        room_ = CAPACITY;
    }
    IntegerCopies(const IntegerCopies&) = delete;
    IntegerCopies& operator=(const IntegerCopies&) = delete;

    // Every target was found to read its item only (so none is immortal).
    bool usable() const { return room_ != 0; }

    // A copy of a plain integer item, or null for anything else.
    SV* copy(SV* item) {
        const U32 flags = SvFLAGS(item);
        if (used_ == room_ || (flags & (SVTYPEMASK | SVf_IOK | SVf_ROK)) != (SVt_IV | SVf_IOK)) return nullptr;
        SV* head = &heads_[used_++];
        SvIV_please_bodyless(head);
        head->sv_refcnt = SvREFCNT_IMMORTAL;
        head->sv_flags = SVt_IV | (flags & (SVf_IOK | SVp_IOK | SVf_IVisUV));
        head->sv_u.iv = item->sv_u.iv;
        return head;
    }

private:
    Heads& heads_;
    int room_ = 0;
    int used_ = 0;
};

// The next element of a plain array that owns its elements goes straight
// into its room.  Tested for each element: reading an item may run code
// that changes the array.
inline bool can_append_directly(AV* ary, I32 index) {
    if (SvFLAGS(ary) & (SVs_MAGIC_MASK | SVf_READONLY)) return false;
    return AvREAL(ary) && index <= AvMAX(ary) && AvFILLp(ary) == index - 1;
}

// Appends the leading items that are plain signed integers, no mortal to
// take, as new integers to a plain array that owns its elements and has
// room for all the items: copying those runs no code, so the array stays
// as it is checked here.  Returns the count appended.
I32 append_plain_integers(AV* ary, SV** relem, SV** lastrelem) {
    if (!can_append_directly(ary, 0) || AvMAX(ary) < lastrelem - relem) return 0;
    SV** slots = AvARRAY(ary);
    I32 i = 0;
    for (; relem <= lastrelem; ++i, ++relem) {
        SV* item = *relem;
        if (!item || !plain_signed_integer(item) || SvTAKEABLE_MORTAL(item)) break;
        *relem = slots[i] = new_integer(SvIVX(item));
    }
    AvFILLp(ary) = i - 1;
    ZN_tainted = false;
    return i;
}

// Stores the items as the array's elements, copying them unless the items
// are the new elements already.
void assign_array(AV* ary, SV** relem, SV** lastrelem, const Targets& targets, bool copied = false) {
    const bool magic = SvMAGICAL(ary) != 0;
    Zarn_av_clear(ary);
    Zarn_av_extend(ary, static_cast<I32>(lastrelem - relem));
    I32 i = copied ? 0 : append_plain_integers(ary, relem, lastrelem);
    for (relem += i; relem <= lastrelem; ++i, ++relem) {
        SV* copy = copied ? *relem : element_for(*relem, magic, targets);
        *relem = copy;
        if (can_append_directly(ary, i)) {
            AvARRAY(ary)[i] = copy;
            AvFILLp(ary) = i;
        } else {
            SV** stored = Zarn_av_store(ary, i, copy);
            if (magic) {
                set_magic_now(copy);
                if (!stored) Zarn_sv_2mortal(copy);
            }
        }
        ZN_tainted = false;
    }
    if ((ZN_delaymagic & DM_DELAY) && SvSMAGICAL(ary)) Zarn_mg_set(ary);
}

// The one target is a plain array that owns its elements, and no item has
// get-magic: copying the items runs no code and cannot fail.
bool copies_can_come_first(const Targets& targets, SV** first, SV** last) {
    if (targets.first != targets.last) return false;
    SV* target = *targets.first;
    if (SvTYPE(target) != SVt_PVAV || (SvFLAGS(target) & (SVs_MAGIC_MASK | SVf_READONLY)) || !AvREAL(target))
        return false;
    for (SV** r = first; r <= last; ++r)
        if (*r && SvGMAGICAL(*r)) return false;
    return true;
}

// A plain number of a list assignment, read before any target is set.
struct PlainNumber {
    U32 flags;
    union {
        IV iv;
        NV nv;
    };
};

// Reads an item that is a body-less integer or a float-only value, for a
// target that takes the number in place (sv_takes_number_in_place, as the
// general copy of a plain number would treat them); false for anything else.
inline bool read_plain_number(SV* item, SV* target, PlainNumber& out) {
    const U32 s = SvFLAGS(item);
    if ((s & (SVTYPEMASK | SVf_IOK)) == (SVt_IV | SVf_IOK)) {
        if (!sv_takes_number_in_place(target, true)) return false;
        out.flags = SVf_IOK | SVp_IOK | (s & SVf_IVisUV);
        out.iv = SvIVX(item);
        return true;
    }
    if ((s & (SVTYPEMASK | SVf_NOK)) == (SVt_NV | SVf_NOK)) {
        if (!sv_takes_number_in_place(target, false)) return false;
        out.flags = SVf_NOK | SVp_NOK;
        out.nv = SvNVX(item);
        return true;
    }
    return false;
}

// Sets a target that takes the number in place to a plain number read
// before (its other flags kept).
inline void write_plain_number(SV* target, const PlainNumber& value) {
    const U32 kept = SvFLAGS(target) & ~(SVf_OK | SVf_IVisUV | SVf_UTF8);
    if (value.flags & SVf_IOK)
        SvIVX(target) = value.iv;
    else
        SvNVX(target) = value.nv;
    SvFLAGS(target) = kept | value.flags;
}

}  // namespace

// A list assignment of plain numbers to as many plain scalars: every item
// is read before the first target is set, so a target that is also an item
// passes on the value it had.  The targets are left in the items' slots.
// False, with nothing changed, when any pair needs the general rules.
bool runa::pp_assign_plain_numbers(SV** lelem, SV** lastlelem, SV** relem, SV** lastrelem) {
    constexpr SSize_t MOST = PP_PLAIN_NUMBERS_MOST;
    const SSize_t n = lastlelem - lelem + 1;
    if (n != lastrelem - relem + 1 || n > MOST) return false;
    PlainNumber values[MOST];
    for (SSize_t k = 0; k < n; ++k)
        if (!relem[k] || !read_plain_number(relem[k], lelem[k], values[k])) return false;
    for (SSize_t k = 0; k < n; ++k) {
        write_plain_number(lelem[k], values[k]);
        relem[k] = lelem[k];
    }
    ZN_tainted = false;
    return true;
}

// The unpaired last item of a hash assignment becomes a key with an
// undefined value.
namespace {

void S_do_oddball(HV* hash, SV** relem, SV** firstrelem) {
    if (!*relem) return;
    if (Zarn_ckwarn(packWARN(WARN_MISC))) {
        SV* item = *relem;
        const bool aggregate_ref = relem == firstrelem && SvROK(item) &&
                                   (SvTYPE(SvRV(item)) == SVt_PVAV || SvTYPE(SvRV(item)) == SVt_PVHV);
        Zarn_warner(packWARN(WARN_MISC), aggregate_ref ? "Reference found where even-sized list expected"
                                                       : "Odd number of elements in hash assignment");
    }
    store_hash_value(hash, *relem, Zarn_newSV(0));
}

// Returns the number of duplicated keys times two (counted only outside
// void context); relem is left past the items the hash took.
I32 S_assign_hash(HV* hash, SV**& relem, SV** firstrelem, SV** lastrelem, I32 gimme) {
    I32 duplicates = 0;
    Zarn_hv_clear(hash);
    while (relem < lastrelem) {
        SV* key = *relem ? *relem : &ZN_sv_no;
        *relem++ = key;
        SV* val = Zarn_newSV(0);
        if (*relem) Zarn_sv_setsv_flags(val, *relem, SV_COPY_STD);
        *relem++ = val;
        if (gimme != G_VOID && Zarn_hv_common(hash, key, nullptr, 0, 0, ACT_EXISTS, nullptr, 0))
            duplicates += 2;
        store_hash_value(hash, key, val);
    }
    if (relem == lastrelem) {
        S_do_oddball(hash, relem, firstrelem);
        ++relem;
    }
    return duplicates;
}

// List result of a hash assignment that repeated keys: the pairs whose
// value the hash kept, in their order.  Returns the new last slot.
SV** S_keep_stored_pairs(HV* hash, SV** first, SV** last, I32 duplicates) {
    if (SvMAGICAL(hash)) return last - duplicates;
    SV** out = first;
    SV** p = first;
    for (; p < last; p += 2) {
        SV** slot = static_cast<SV**>(Zarn_hv_common(hash, p[0], nullptr, 0, 0, ACT_RETURN_SLOT, nullptr, 0));
        if (slot && *slot == p[1]) {
            out[0] = p[0];
            out[1] = p[1];
            out += 2;
        }
    }
    if (p == last) *out++ = *p;  // the odd key
    return out - 1;
}

// Makes the id changes that set-magic deferred, one system call per pair.
void S_apply_delayed_ids(U16 pending) {
    if (pending & (DM_RUID | DM_EUID)) {
        if (setreuid((pending & DM_RUID) ? ZN_uid : static_cast<uid_t>(-1),
                     (pending & DM_EUID) ? ZN_euid : static_cast<uid_t>(-1))) {
        }
        ZN_uid = getuid();
        ZN_euid = geteuid();
    }
    if (pending & (DM_RGID | DM_EGID)) {
        if (setregid((pending & DM_RGID) ? ZN_gid : static_cast<gid_t>(-1),
                     (pending & DM_EGID) ? ZN_egid : static_cast<gid_t>(-1))) {
        }
        ZN_gid = getgid();
        ZN_egid = getegid();
    }
    if (ZN_uid != 0 && (ZN_euid != ZN_uid || ZN_egid != ZN_gid)) ZN_tainting = true;
}

// The result in scalar context: the number of items.
SV** S_count_result(const OP* o, SV** firstrelem, IV count) {
    SV* targ = ZN_curpad[o->targ];
    Zarn_sv_setiv(targ, count);
    SvSETMAGIC(targ);
    *firstrelem = targ;
    return firstrelem;
}

}  // namespace

extern "C" OP* Zarn_pp_aassign(void) {
    const OP* o = ZN_op;
    SV** sp = stack_extend(ZN_stack_sp, 1);  // room for a count after an empty assignment
    SV** const lastlelem = sp;
    SV** const lastrelem = ZN_stack_base + pop_mark();
    SV** const firstrelem = ZN_stack_base + pop_mark() + 1;
    SV** const firstlelem = lastrelem + 1;
    const I32 gimme = pp_gimme_block();

    if (pp_assign_plain_numbers(firstlelem, lastlelem, firstrelem, lastrelem)) {
        if (gimme == G_VOID)
            sp = firstrelem - 1;
        else if (gimme == G_SCALAR)
            sp = S_count_result(o, firstrelem, lastrelem - firstrelem + 1);
        else
            sp = lastrelem;
        ZN_stack_sp = sp;
        return o->next;
    }

    delaymagic_scope deferral;
    const Targets targets{firstlelem, lastlelem};
    IntegerCopies::Heads integer_heads;
    bool no_immortal_targets = false;
    bool copied = false;
    if ((o->op_private & OPpASSIGN_COMMON) && copies_can_come_first(targets, firstrelem, lastrelem)) {
        // The new elements are made before the array lets go of the old
        // ones, which may be among the items.
        for (SV** r = firstrelem; r <= lastrelem; ++r) *r = element_for(*r, false, targets);
        copied = true;
    } else if (o->op_private & OPpASSIGN_COMMON) {
        const SSize_t n = lastrelem - firstrelem + 1;
        if (n > 0 && ZN_tmps_ix + n >= ZN_tmps_max) Zarn_tmps_grow(static_cast<I32>(n));
        IntegerCopies integer_copies(targets, integer_heads);
        no_immortal_targets = integer_copies.usable();
        // A mortal that can serve as it is cannot be changed by the
        // assignment: it needs no copy of its own.
        for (SV** r = firstrelem; r <= lastrelem; ++r) {
            if (!*r || targets.can_use_as_is(*r)) continue;
            if (SV* local = integer_copies.copy(*r)) {
                *r = local;
                continue;
            }
            ZN_tainted = false;
            *r = Zarn_sv_mortalcopy(*r);
        }
    }

    SV** relem = firstrelem;
    AV* ary = nullptr;
    HV* hash = nullptr;
    I32 duplicates = 0;
    for (SV** lelem = firstlelem; lelem <= lastlelem; ++lelem) {
        ZN_tainted = false;
        SV* target = *lelem;
        switch (SvTYPE(target)) {
        case SVt_PVAV:
            ary = target;
            assign_array(ary, relem, lastrelem, targets, copied);
            relem = lastrelem + 1;
            break;
        case SVt_PVHV:
            hash = target;
            duplicates = S_assign_hash(hash, relem, firstrelem, lastrelem, gimme);
            break;
        default:
            if (!no_immortal_targets && is_immortal(target)) {
                if (relem <= lastrelem) ++relem;
                break;
            }
            if (relem <= lastrelem) {
                SV* item = item_or_undef(*relem);
                if (!sv_copy_plain_number(target, item)) Zarn_sv_setsv_flags(target, item, SV_COPY_STD);
                *relem++ = target;
            } else {
                Zarn_sv_setsv_flags(target, &ZN_sv_undef, SV_COPY_STD);
            }
            set_magic_now(target);
            break;
        }
    }
    if (ZN_delaymagic & ~DM_ACTIVE) S_apply_delayed_ids(ZN_delaymagic);
    ZN_delaymagic = 0;

    if (gimme == G_VOID) {
        sp = firstrelem - 1;
    } else if (gimme == G_SCALAR) {
        sp = S_count_result(o, firstrelem, static_cast<IV>(lastrelem - firstrelem + 1) - duplicates);
    } else if (ary) {
        sp = lastrelem;
    } else if (hash) {
        sp = duplicates ? S_keep_stored_pairs(hash, firstrelem, lastrelem, duplicates) : lastrelem;
    } else {
        // One item per target: the assigned targets are in their slots already.
        const SSize_t targets = lastlelem - firstlelem + 1;
        for (SSize_t k = relem - firstrelem; k < targets; ++k) firstrelem[k] = firstlelem[k];
        sp = firstrelem + targets - 1;
    }
    ZN_stack_sp = sp;
    return o->next;
}

// `my ($x, ...) = (A, ...)` in void context, chosen by the optimiser for the
// right side's mark when each item is a constant or a plain read of
// another lexical and as many lexicals follow, each op on its own run
// function: when every item is a plain number that its lexical takes in
// place, the lexicals are introduced and set here, every item read first,
// as the ops one by one would leave them.  Anything else (and taint
// checks, a run traced by -D) takes the ops one by one from the mark on.
extern "C" OP* Zarn_pp_plain_list_into_new_lexicals(void) {
    const OP* mark_op = ZN_op;
    if (ZN_debug || ZN_tainting) return Zarn_pp_pushmark();
    const OP* left_mark = mark_op->next;
    while (OpTYPE(left_mark) != OP_PUSHMARK) left_mark = left_mark->next;
    PlainNumber values[PP_PLAIN_NUMBERS_MOST];
    SSize_t n = 0;
    const OP* lexical = left_mark->next;
    for (const OP* item = mark_op->next; item != left_mark; item = item->next, lexical = lexical->next, ++n)
        if (n == PP_PLAIN_NUMBERS_MOST ||
            !read_plain_number(pp_constant_or_lexical(item), ZN_curpad[lexical->targ], values[n]))
            return Zarn_pp_pushmark();
    lexical = left_mark->next;
    for (SSize_t k = 0; k < n; ++k, lexical = lexical->next) {
        save_clear_pad_slot(lexical->targ);
        write_plain_number(ZN_curpad[lexical->targ], values[k]);
    }
    ZN_tainted = false;
    return lexical->next;
}

// ---------------------------------------------------------------- undef
namespace {

void S_undef_sub(CV* cv) {
    if (SvTYPE(cv) == SVt_PVCV && Zarn_cv_const_sv(cv)) {
        const char* name = "(anonymous)";
        GV* gv = CvGV(cv);
        if (!CvANON(cv) && gv && isGV_with_GP(gv)) name = GvNAME(GvEGV(gv) ? GvEGV(gv) : gv);
        Zarn_ck_warner(packWARN(WARN_MISC), "Constant subroutine %s undefined", name);
    }
    GV* gv = CvGV(cv);
    Zarn_cv_undef(cv);
    CvGV(cv) = gv;  // the sub keeps its name
}

// undef *glob: a fresh empty body, after the method caches that depended on
// the old one are invalidated.
void S_undef_glob(GV* gv) {
    HV* hv = GvHV(gv);
    HV* stash = GvSTASH(gv);
    if (hv && HvNAME_get(hv))
        Zarn_mro_isa_changed_in(hv);
    else if (GvCVu(gv) && stash && HvNAME_get(stash))
        Zarn_mro_method_changed_in(stash);
    Zarn_gp_free(gv);
    GvGP(gv) = Zarn_newGP(gv);
    GvSV(gv) = Zarn_newSV(0);
    GvMULTI_on(gv);
}

void S_undef_scalar(SV* sv) {
    if (SvTYPE(sv) >= SVt_PV && SvPVX(sv) && SvLEN(sv)) {
        if (SvOOK(sv)) Zarn_sv_backoff(sv);
        Zarn_safesysfree(SvPVX(sv));
        SvPVX(sv) = nullptr;
        SvLEN(sv) = 0;
    }
    if (SvOOK(sv)) Zarn_sv_backoff(sv);
    SvOK_off_flags(sv);
    SvSETMAGIC(sv);
}

}  // namespace

namespace {

// undef EXPR: the operand is emptied and undef takes its place.
[[gnu::noinline]] OP* S_undef_operand(SV** sp) {
    SV* sv = *sp;
    *sp = &ZN_sv_undef;
    if (!sv) return ZN_op->next;
    if (SvTHINKFIRST(sv)) Zarn_sv_force_normal_flags(sv, SV_COW_DROP_PV);
    switch (SvTYPE(sv)) {
    case SVt_NULL:
        break;
    case SVt_PVAV:
        Zarn_av_undef(sv);
        break;
    case SVt_PVHV:
        Zarn_hv_undef(sv);
        break;
    case SVt_PVCV:
    case SVt_PVFM:
        S_undef_sub(sv);
        break;
    case SVt_PVGV:
        if (isGV_with_GP(sv) && !SvFAKE(sv)) {
            S_undef_glob(sv);
            break;
        }
        if (SvFAKE(sv)) {
            Zarn_sv_setsv_mg(sv, &ZN_sv_undef);
            break;
        }
        S_undef_scalar(sv);
        break;
    default:
        S_undef_scalar(sv);
        break;
    }
    return ZN_op->next;
}

}  // namespace

extern "C" OP* Zarn_pp_undef(void) {
    SV** sp = ZN_stack_sp;
    if (ZN_op->op_private) return S_undef_operand(sp);
    sp = stack_extend(sp, 1);
    *++sp = &ZN_sv_undef;
    ZN_stack_sp = sp;
    return ZN_op->next;
}
