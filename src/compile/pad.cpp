// Pads: the numbered slots of a code value's lexical variables, targets and
// constants, the names beside them with the statements that see each name,
// and the lookup that walks outwards through enclosing subs, capturing
// variables on the way.  Also closures (cloning a prototype against the
// running code) and the extra pads of recursive calls.
#include <cstring>

#include "value/av.h"
#include "compile/cop.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "value/cv.h"
#include "compile/op_sub_internal.h"
#include "ops/pp.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "compile/parser.h"
#include "value/sv.h"
#include "value/sv_format.h"
#include "base/util.h"

extern "C" {
// The pad that slots are being added to. ZN_curpad caches AvARRAY(ZN_comppad) and goes stale when
// a store moves the array, so code that adds slots calls S_refresh_curpad afterwards;
// Zarn_pad_alloc panics if the two differ.
AV* ZN_comppad = nullptr;
SV** ZN_curpad = nullptr;
AV* ZN_comppad_name = nullptr;
// Zarn_pad_leavemy closes the names above this index.
I32 ZN_comppad_name_fill = 0;
// Names above this index belong to the block being compiled; the duplicate check uses it to tell a
// redeclaration in the same scope from one further out.
I32 ZN_comppad_name_floor = 0;
// Zero means that no name is waiting. That is unambiguous because slot 0 is not given to a
// variable.
I32 ZN_min_intro_pending = 0;
// Inclusive end of the waiting range, meaningful only while ZN_min_intro_pending is not zero.
I32 ZN_max_intro_pending = 0;
// Where the search for a temporary slot last stopped. The next search starts one above it, and
// freeing a lower slot moves it back.
I32 ZN_padix = 0;
I32 ZN_padix_floor = 0;
bool ZN_pad_reset_pending = false;
bool ZN_cv_has_eval = false;
// Numbers positions in the compiled code. A name is visible at a position when low < seq <= high,
// so the ranges of names and the positions they are compared with must come from this one counter.
U32 ZN_cop_seqmax = 0;
}

// Keyword numbers the duplicate check tells apart.
constexpr U16 KEY_my = 131;

// ============================================================ small helpers

namespace {

// These values are shared by the whole interpreter, so tidying a pad must neither release them nor
// mark them as temporaries.
inline bool S_is_immortal(const SV* sv) {
    return sv == &ZN_sv_undef || sv == &ZN_sv_yes || sv == &ZN_sv_no ||
           sv == &ZN_sv_placeholder;
}

// Element ix of an array, or null past its fill.
inline SV* S_elem(AV* av, I64 ix) {
    return av && ix >= 0 && ix <= AvFILLp(av) ? AvARRAY(av)[ix] : nullptr;
}

// The name at ix, or null for an unnamed slot (missing, null or undef).
inline PADNAME* S_name_at(AV* names, I64 ix) {
    SV* n = S_elem(names, ix);
    return n && n != &ZN_sv_undef ? n : nullptr;
}

// Element 0 of a pad list holds the names, common to all call depths; element n holds the values
// for depth n, counted from 1.
inline AV* S_padlist_names(PADLIST* padlist) {
    return S_elem(PadlistAV(padlist), 0);
}
inline AV* S_padlist_pad(PADLIST* padlist, I64 depth) {
    return S_elem(PadlistAV(padlist), depth);
}

// The sigil is compared before the rest as a cheap first test, so len must be at least 1.
inline bool S_name_eq(PADNAME* pn, const char* name, STRLEN len) {
    return SvPOK(pn) && SvCUR(pn) == len && SvPVX(pn)[0] == name[0] &&
           std::memcmp(SvPVX(pn), name, len) == 0;
}

// The slot of an inner anonymous sub (or format).
inline bool S_is_anon_name(PADNAME* pn) {
    return pn && pn != &ZN_sv_undef && SvPOK(pn) && SvCUR(pn) == 1 && SvPVX(pn)[0] == '&';
}

inline char S_sigil(PADNAME* pn) { return SvPOK(pn) && SvCUR(pn) ? SvPVX(pn)[0] : '$'; }

// A new variable of the kind the sigil names.
SV* S_new_by_sigil(char sigil) {
    if (sigil == '@') return Zarn_newAV();
    if (sigil == '%') return Zarn_newHV();
    return Zarn_newSV(0);
}

// The argument array of a sub's pad: borrowed elements, made real on change.
AV* S_new_args_array() {
    AV* av = Zarn_newAV();
    Zarn_av_extend(av, 0);
    SvFLAG_off(av, SVpav_REAL);
    SvFLAG_on(av, SVpav_REIFY);
    return av;
}

inline void S_refresh_curpad() { ZN_curpad = ZN_comppad ? AvARRAY(ZN_comppad) : nullptr; }

}  // namespace

// ============================================================ pad lists

extern "C" PADLIST* Zarn_pad_new(int flags) {
    // The saves come before the globals change, so that popping the enclosing scope brings the old
    // values back. A clone leaves the compile-time counters alone, and for it only the pad and the
    // name list are saved.
    if (flags & NEWPAD_SAVE_OUTER) {
        Zarn_save_pushptr(ZN_comppad, SK_PAD);
        Zarn_save_vptr(&ZN_comppad_name);
        if (!(flags & NEWPAD_FOR_CLONE)) {
            Zarn_save_I32(&ZN_padix);
            Zarn_save_I32(&ZN_comppad_name_fill);
            Zarn_save_I32(&ZN_min_intro_pending);
            Zarn_save_I32(&ZN_max_intro_pending);
            Zarn_save_bool(&ZN_cv_has_eval);
            if (flags & NEWPAD_SAVE_SUB_STATE) Zarn_save_bool(&ZN_pad_reset_pending);
        }
    }
    AV* padlist = Zarn_newAV();
    AV* names = Zarn_newAV();
    AV* pad = Zarn_newAV();
    // Slot 0 is the place of the argument array. A clone gets the array now, a sub being compiled
    // gets it later from Zarn_pad_tidy.
    Zarn_av_store(pad, 0, (flags & NEWPAD_FOR_CLONE) ? S_new_args_array() : &ZN_sv_undef);
    // The list does not own its elements, so Zarn_pad_undef has to release the names and each
    // depth's pad itself.
    SvFLAG_off(padlist, SVpav_REAL);
    Zarn_av_store(padlist, 0, names);
    Zarn_av_store(padlist, 1, pad);

    ZN_comppad_name = names;
    ZN_comppad = pad;
    S_refresh_curpad();
    if (!(flags & NEWPAD_FOR_CLONE)) {
        ZN_comppad_name_fill = 0;
        ZN_min_intro_pending = 0;
        ZN_padix = 0;
        ZN_cv_has_eval = false;
    }
    return AvPADLIST(padlist);
}

// Moves each inner anonymous sub that still points back at cv to cv's own
// outside (or to nothing), so it does not keep a dangling pointer.
namespace {

void S_release_inner_anons(CV* cv, AV* names, AV* pad) {
    for (I64 ix = AvFILLp(names); ix > 0; --ix) {
        PADNAME* pn = AvARRAY(names)[ix];
        if (!S_is_anon_name(pn)) continue;
        SV* inner = S_elem(pad, ix);
        if (inner && SvTYPE(inner) != SVt_PVCV && SvTYPE(inner) != SVt_PVFM) inner = nullptr;
        // Read before the pad lets go of the inner sub, which may be freed by that. With a count
        // of 1 this drops to 0 below, and the loop moves on without touching the sub again.
        U32 count = inner ? SvREFCNT(inner) : 0;
        AvARRAY(names)[ix] = nullptr;
        SvREFCNT_dec(pn);
        if (!inner) continue;
        // A pad that something else also holds keeps its slots, so the inner sub keeps its count
        // too.
        if (SvREFCNT(pad) < 2) {
            AvARRAY(pad)[ix] = nullptr;
            --count;
            SvREFCNT_dec(inner);
        }
        if (!count || CvOUTSIDE(inner) != cv) continue;
        CV* outer = CvOUTSIDE(cv);
        if (outer && SvREFCNT(outer)) {
            // The inner sub takes a count on its new outside, so the flag that stands for an
            // uncounted link has to be cleared along with the change.
            CvFLAG_off(inner, CVf_WEAKOUTSIDE);
            CvOUTSIDE_SEQ(inner) = CvOUTSIDE_SEQ(cv);
            CvOUTSIDE(inner) = SvREFCNT_inc(outer);
        } else {
            CvOUTSIDE(inner) = nullptr;
        }
    }
}

}  // namespace

extern "C" void Zarn_pad_undef(CV* cv) {
    PADLIST* padlist = CvPADLIST(cv);
    if (!padlist) return;
    AV* list = PadlistAV(padlist);
    if ((SvFLAGS(list) & SVTYPEMASK) == SVTYPEMASK) return;  // already freed

    AV* names = S_padlist_names(padlist);
    AV* pad = S_padlist_pad(padlist, 1);
    if (!ZN_dirty && names && pad) S_release_inner_anons(cv, names, pad);

    for (I64 ix = AvFILLp(list); ix >= 0; --ix) {
        SV* sv = AvARRAY(list)[ix];
        if (!sv) continue;
        // The pad list may be the one in use by the compiler; clearing the globals keeps them from
        // pointing at freed arrays.
        if (sv == ZN_comppad_name) ZN_comppad_name = nullptr;
        if (sv == ZN_comppad) {
            ZN_comppad = nullptr;
            ZN_curpad = nullptr;
        }
        // Cleared before the count drops, so that anything run by the freeing cannot find the dead
        // array in the list.
        AvARRAY(list)[ix] = nullptr;
        SvREFCNT_dec(sv);
    }
    CvPADLIST(cv) = nullptr;
    SvREFCNT_dec(list);
}

// ============================================================ names

// Warns about a name declared again where the earlier one is still in view.
namespace {

void S_pad_check_dup(PADNAME* namesv, bool is_our, HV* ourstash) {
    AV* names = ZN_comppad_name;
    if (!names || AvFILLp(names) < 0 || !Zarn_ckwarn(packWARN(WARN_MISC))) return;
    SV** arr = AvARRAY(names);
    const char* name = SvPVX(namesv);
    const STRLEN len = SvCUR(namesv);
    // Accepts only this pad's own names whose end is not fixed yet: those introduced and still in
    // scope, or those of the current statement waiting to be introduced. Captured copies and names
    // closed by Zarn_pad_leavemy do not count.
    auto candidate = [&](I64 ix) -> PADNAME* {
        PADNAME* pn = arr[ix];
        if (!pn || pn == &ZN_sv_undef || SvFAKE(pn)) return nullptr;
        const U32 high = COP_SEQ_RANGE_HIGH(pn);
        if (high != PAD_SEQ_OPEN_HIGH && high != PAD_SEQ_PENDING_HIGH) return nullptr;
        return S_name_eq(pn, name, len) ? pn : nullptr;
    };

    I64 off = AvFILLp(names);
    for (; off > ZN_comppad_name_floor; --off) {
        PADNAME* pn = candidate(off);
        if (!pn) continue;
        // An our over an our is left to the second loop. Leaving without lowering off lets that
        // loop look at this same entry.
        if (is_our && SvPAD_OUR(pn)) break;
        const char* kind = is_our ? "our"
                           : (ZN_parser && ZN_parser->declaring == KEY_my) ? "my"
                                                                            : "state";
        Zarn_warner(packWARN(WARN_MISC), "\"%s\" variable %-p masks earlier declaration in same %s",
                    kind, pn,
                    COP_SEQ_RANGE_HIGH(pn) == PAD_SEQ_OPEN_HIGH ? "scope" : "statement");
        // This entry has been reported, so the second loop starts below it.
        --off;
        break;
    }
    if (!is_our) return;
    for (; off >= 0; --off) {
        PADNAME* pn = candidate(off);
        if (!pn) continue;
        HV* stash = SvPAD_OUR(pn) ? SvOURSTASH(pn) : nullptr;
        // A my or state variable gives a null stash here and so does not match the package of the
        // new declaration.
        if (stash != ourstash) continue;
        Zarn_warner(packWARN(WARN_MISC), "\"our\" variable %-p redeclared", pn);
        if (off <= ZN_comppad_name_floor)
            Zarn_warner(packWARN(WARN_MISC), "\t(Did you mean \"local\" instead of \"our\"?)\n");
        break;
    }
}

// Takes a slot for a ready name and records the name there.
PADOFFSET S_pad_add_name_sv(PADNAME* namesv, U32 flags, HV* typestash, HV* ourstash) {
    // The slot comes first: the allocator appends it to the value pad, and the name is stored at
    // the same index below. Name and value are paired by index alone.
    const PADOFFSET ix = Zarn_pad_alloc(OP_PADSV, SVs_PADMY);
    if (typestash) {
        SvPAD_TYPED_on(namesv);
        // The name holds its own count on the package, as it does for the package of an our
        // variable below.
        SvPAD_TYPESTASH(namesv) = static_cast<HV*>(SvREFCNT_inc(typestash));
    }
    if (ourstash) {
        SvPAD_OUR_on(namesv);
        SvOURSTASH_set(namesv, static_cast<HV*>(SvREFCNT_inc(ourstash)));
    } else if (flags & ADDNAME_STATE) {
        SvPAD_STATE_on(namesv);
    }
    Zarn_av_store(ZN_comppad_name, static_cast<I32>(ix), namesv);
    return ix;
}

}  // namespace

extern "C" PADOFFSET Zarn_pad_add_name(const char* name, STRLEN /*len*/, U32 flags,
                                       HV* typestash, HV* ourstash) {
    if (flags & ~ADDNAME_ALL_FLAGS)
        Zarn_croak("panic: pad_add_name illegal flag bits 0x%lx", static_cast<unsigned long>(flags));
    // Typed and our names also carry a package, which takes the larger body type.
    PADNAME* namesv = Zarn_newSV_type((typestash || ourstash) ? SVt_PVMG : SVt_PVNV);
    // The name is read up to its NUL; the length argument has no effect.
    Zarn_sv_setpv(namesv, name);
    // Done while the new name is not yet in the list, so it cannot match itself.
    if (!(flags & ADDNAME_NO_DUP_CHECK))
        S_pad_check_dup(namesv, (flags & ADDNAME_OUR) != 0, ourstash);
    const PADOFFSET ix = S_pad_add_name_sv(namesv, flags, typestash, ourstash);
    // The range stays pending until Zarn_intro_my fills in real numbers. The first name of a batch
    // sets the lower end of the waiting range, and each name moves the upper end.
    COP_SEQ_RANGE_LOW(namesv) = PAD_SEQ_PENDING_LOW;
    COP_SEQ_RANGE_HIGH(namesv) = PAD_SEQ_PENDING_HIGH;
    if (!ZN_min_intro_pending) ZN_min_intro_pending = static_cast<I32>(ix);
    ZN_max_intro_pending = static_cast<I32>(ix);
    // The allocator put a plain scalar in the slot. An array or hash needs its own kind of value
    // there, and since that replaces the flagged one, the variable flag is set again below.
    if (name[0] == '@')
        Zarn_av_store(ZN_comppad, static_cast<I32>(ix), Zarn_newAV());
    else if (name[0] == '%')
        Zarn_av_store(ZN_comppad, static_cast<I32>(ix), Zarn_newHV());
    S_refresh_curpad();
    SvFLAG_on(ZN_curpad[ix], SVs_PADMY);
    return ix;
}

extern "C" PADOFFSET Zarn_pad_add_anon(SV* sv, I32 optype) {
    PADNAME* name = Zarn_newSV_type(SVt_PVNV);
    // S_is_anon_name looks for exactly this name, so tidying, cloning, recursion and undefining
    // can recognise inner subs without looking at the values.
    Zarn_sv_setpvn(name, "&", 1);
    COP_SEQ_RANGE_LOW(name) = PAD_SEQ_ANON_LOW;
    COP_SEQ_RANGE_HIGH(name) = PAD_SEQ_ANON_HIGH;
    const PADOFFSET ix = Zarn_pad_alloc(optype, SVs_PADMY);
    Zarn_av_store(ZN_comppad_name, static_cast<I32>(ix), name);
    Zarn_av_store(ZN_comppad, static_cast<I32>(ix), sv);
    S_refresh_curpad();
    SvFLAG_on(sv, SVs_PADMY);
    // The pad owns the inner sub; the inner sub's way back must not own the
    // outer one, or neither would ever be freed.
    if (CvOUTSIDE(sv) && !CvWEAKOUTSIDE(sv)) {
        CvFLAG_on(sv, CVf_WEAKOUTSIDE);
        SvREFCNT_dec(CvOUTSIDE(sv));
    }
    return ix;
}

// ============================================================ slots

// Slots are not reclaimed at statement boundaries: only the flag goes.
namespace {

void S_pad_reset() { ZN_pad_reset_pending = false; }

// The value in slot ix of the compiling pad, created when missing.
SV* S_pad_slot(I32 ix) {
    SV** svp = Zarn_av_fetch(ZN_comppad, ix, true);
    if (!*svp) *svp = Zarn_newSV(0);
    return *svp;
}

}  // namespace

extern "C" PADOFFSET Zarn_pad_alloc(I32 /*optype*/, U32 tmptype) {
    if (!ZN_comppad || ZN_curpad != AvARRAY(ZN_comppad)) Zarn_croak("panic: pad_alloc");
    if (ZN_pad_reset_pending) S_pad_reset();
    I32 ix;
    SV* sv;
    // A variable takes a new slot at the end of the pad, so a later declaration has a higher index
    // than an earlier one. Lookups rely on this when they scan downwards.
    if (tmptype & SVs_PADMY) {
        ix = static_cast<I32>(AvFILLp(ZN_comppad) + 1);
        sv = S_pad_slot(ix);
    } else {
        for (;;) {
            // A temporary takes the first slot above ZN_padix that has no name and whose value is
            // flagged neither as a variable nor as a temporary in use. Slots past the end are
            // created on the way, so the search comes to an end.
            ix = ++ZN_padix;
            if (S_name_at(ZN_comppad_name, ix)) continue;
            sv = S_pad_slot(ix);
            if (!(SvFLAGS(sv) & (SVs_PADMY | SVs_PADTMP))) break;
        }
    }
    SvFLAG_on(sv, tmptype);
    S_refresh_curpad();
    return static_cast<PADOFFSET>(ix);
}

// Common checks of the two ways a temporary slot goes back to the pool.
namespace {

// Returns false when no pad is active, and the release is then quietly skipped. A cached pointer
// out of step with ZN_comppad is a panic, and so is slot 0, which is not a temporary.
bool S_pad_release_checks(PADOFFSET po, const char* curpad_msg, const char* po_msg) {
    if (!ZN_curpad) return false;
    if (!ZN_comppad || AvARRAY(ZN_comppad) != ZN_curpad) Zarn_croak("%s", curpad_msg);
    if (!po) Zarn_croak("%s", po_msg);
    return true;
}

}  // namespace

extern "C" void Zarn_pad_free(PADOFFSET po) {
    if (!S_pad_release_checks(po, "panic: pad_free curpad", "panic: pad_free po")) return;
    SV* sv = S_elem(ZN_comppad, static_cast<I64>(po));
    // The value stays in place and only loses its flag, which is what lets Zarn_pad_alloc hand the
    // slot out again.
    if (sv && sv != &ZN_sv_undef) SvFLAG_off(sv, SVs_PADTMP);
    // Steps back to just below the slot: with ZN_padix at 7, freeing slot 4 sets it to 3, and the
    // next search tries 4 first.
    if (static_cast<I64>(po) < ZN_padix) ZN_padix = static_cast<I32>(po) - 1;
}

// Unlike Zarn_pad_free, this also takes the value out of the slot. refadjust tells whether the
// count held by the slot is dropped; if it is false, the value lives on and the caller has to
// account for that count.
extern "C" void Zarn_pad_swipe(PADOFFSET po, bool refadjust) {
    if (!S_pad_release_checks(po, "panic: pad_swipe curpad", "panic: pad_swipe po")) return;
    if (static_cast<I64>(po) > AvFILLp(ZN_comppad)) return;
    SV* sv = ZN_curpad[po];
    if (sv && sv != &ZN_sv_undef) {
        SvFLAG_off(sv, SVs_PADTMP);
        if (refadjust) SvREFCNT_dec(sv);
    }
    ZN_curpad[po] = &ZN_sv_undef;
    if (static_cast<I64>(po) < ZN_padix) ZN_padix = static_cast<I32>(po) - 1;
}

// ============================================================ scopes of names

extern "C" void Zarn_pad_block_start(int full) {
    Zarn_save_I32(&ZN_comppad_name_floor);
    ZN_comppad_name_floor = ZN_comppad_name ? static_cast<I32>(AvFILLp(ZN_comppad_name)) : -1;
    // Set before it is saved below, so that with full the unwinding of the scope brings back the
    // mark taken at the start of this block and not the one of the code around it.
    if (full) ZN_comppad_name_fill = ZN_comppad_name_floor;
    if (ZN_comppad_name_floor < 0) ZN_comppad_name_floor = 0;
    Zarn_save_I32(&ZN_min_intro_pending);
    Zarn_save_I32(&ZN_max_intro_pending);
    // Names still waiting in the statement around the block are set aside, and the block starts
    // with none of its own.
    ZN_min_intro_pending = 0;
    Zarn_save_I32(&ZN_comppad_name_fill);
    Zarn_save_I32(&ZN_padix_floor);
    ZN_padix_floor = ZN_padix;
    ZN_pad_reset_pending = false;
}

// A name of this pad that has its own sequence range.
namespace {

inline PADNAME* S_real_name_at(I64 ix) {
    PADNAME* pn = S_name_at(ZN_comppad_name, ix);
    return pn && !SvFAKE(pn) ? pn : nullptr;
}

}  // namespace

extern "C" U32 Zarn_intro_my(void) {
    // Nothing to introduce, so the counter is not advanced and the same number can be returned
    // again.
    if (!ZN_min_intro_pending) return ZN_cop_seqmax;
    for (I64 ix = ZN_min_intro_pending; ix <= ZN_max_intro_pending; ++ix) {
        PADNAME* pn = S_real_name_at(ix);
        if (pn && COP_SEQ_RANGE_HIGH(pn) == PAD_SEQ_PENDING_HIGH) {
            COP_SEQ_RANGE_HIGH(pn) = PAD_SEQ_OPEN_HIGH;
            // The lower bound is exclusive. With the counter at 10 the name gets low 10 and the
            // function returns 10, a position that does not see the name; from 11, the counter's
            // next value, it is visible.
            COP_SEQ_RANGE_LOW(pn) = ZN_cop_seqmax;
        }
    }
    ZN_min_intro_pending = 0;
    ZN_comppad_name_fill = ZN_max_intro_pending;
    return ZN_cop_seqmax++;
}

extern "C" void Zarn_pad_leavemy(void) {
    ZN_pad_reset_pending = false;
    // Names still waiting at the end of a block were declared but did not get a range. They are
    // only reported here.
    if (ZN_min_intro_pending && ZN_comppad_name_fill < ZN_min_intro_pending) {
        for (I64 ix = ZN_max_intro_pending; ix >= ZN_min_intro_pending; --ix)
            if (PADNAME* pn = S_real_name_at(ix))
                Zarn_ck_warner_d(packWARN(WARN_INTERNAL), "%-p never introduced", pn);
    }
    const I64 top = ZN_comppad_name ? AvFILLp(ZN_comppad_name) : -1;
    for (I64 ix = top; ix > ZN_comppad_name_fill; --ix) {
        PADNAME* pn = S_real_name_at(ix);
        // The upper bound is inclusive. With the counter at 15 the name is visible up to position
        // 15, and the increment below puts the code that follows at 16, outside the range.
        if (pn && COP_SEQ_RANGE_HIGH(pn) == PAD_SEQ_OPEN_HIGH) COP_SEQ_RANGE_HIGH(pn) = ZN_cop_seqmax;
    }
    ZN_cop_seqmax++;
}

// ============================================================ finishing a pad

extern "C" void Zarn_pad_tidy(padtidy_type kind) {
    if (ZN_cv_has_eval || ZN_zarndb) {
        // An eval may later capture from every anonymous sub on the way out.
        for (CV* cv = ZN_compcv; cv; cv = CvOUTSIDE(cv)) {
            // An enclosing sub that already has its op tree is finished, so the marking stops
            // there.
            if (cv != ZN_compcv && CvROOT(cv)) break;
            if (CvANON(cv)) CvFLAG_on(cv, CVf_CLONE);
        }
    }
    AV* pad = ZN_comppad;
    AV* names = ZN_comppad_name;
    if (!pad || !names) return;
    // Temporaries have no names, so the name list can be shorter than the pad. A store at the
    // pad's top index brings both to the same length.
    if (AvFILLp(names) < AvFILLp(pad))
        Zarn_av_store(names, static_cast<I32>(AvFILLp(pad)), &ZN_sv_undef);

    const I64 fill = AvFILLp(pad);
    SV** slots = AvARRAY(pad);
    switch (kind) {
    case TIDY_CLOSURE_PROTO:
        // A prototype keeps only its inner anonymous subs; cloning makes the rest.
        for (I64 ix = fill; ix > 0; --ix) {
            SV* sv = slots[ix];
            if (!sv || S_is_immortal(sv) || S_is_anon_name(S_elem(names, ix))) continue;
            slots[ix] = nullptr;
            SvREFCNT_dec(sv);
        }
        break;
    case TIDY_SUB:
        Zarn_av_store(pad, 0, S_new_args_array());
        // The store may have moved the array, so the local pointer is read again before the loop
        // uses it.
        slots = AvARRAY(pad);
        [[fallthrough]];
    case TIDY_FORMAT:
        for (I64 ix = fill; ix > 0; --ix) {
            SV* sv = slots[ix];
            if (sv && !S_is_immortal(sv) && !SvFLAG(sv, SVs_PADMY)) SvFLAG_on(sv, SVs_PADTMP);
        }
        break;
    }
    S_refresh_curpad();
}

// Gives the package of a typed variable, or null if the slot has no name or no type.
extern "C" HV* Zarn_pad_compname_type(PADOFFSET po) {
    PADNAME* pn = S_name_at(ZN_comppad_name, static_cast<I64>(po));
    return pn && SvPAD_TYPED(pn) ? SvPAD_TYPESTASH(pn) : nullptr;
}

extern "C" void Zarn_do_dump_pad(I32 level, ZarnIO* file, PADLIST* padlist, int full) {
    if (!padlist) return;
    AV* names = S_padlist_names(padlist);
    AV* pad = S_padlist_pad(padlist, 1);
    auto addr = [](const void* p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); };
    Zarn_dump_indent(level, file, "PADNAME = 0x%lx(0x%lx) PAD = 0x%lx(0x%lx)\n", addr(names),
                     addr(names ? AvARRAY(names) : nullptr), addr(pad),
                     addr(pad ? AvARRAY(pad) : nullptr));
    // The names decide how far the listing goes, and only the values of depth 1 are shown. A
    // captured name prints its flags and its index in the outer pad where other names print their
    // range.
    const I64 top = names ? AvFILLp(names) : 0;
    for (I64 ix = 1; ix <= top; ++ix) {
        PADNAME* pn = S_name_at(names, ix);
        SV* sv = S_elem(pad, ix);
        const unsigned long count = sv ? sv->sv_refcnt : 0;
        const int index = static_cast<int>(ix);
        if (pn && SvFAKE(pn)) {
            Zarn_dump_indent(level + 1, file, "%2d. 0x%lx<%lu> FAKE \"%s\" flags=0x%lx index=%lu\n",
                             index, addr(sv), count, SvPVX(pn),
                             static_cast<unsigned long>(PARENT_FAKELEX_FLAGS(pn)),
                             static_cast<unsigned long>(PARENT_PAD_INDEX(pn)));
        } else if (pn) {
            Zarn_dump_indent(level + 1, file, "%2d. 0x%lx<%lu> (%lu,%lu) \"%s\"\n", index, addr(sv),
                             count, static_cast<unsigned long>(COP_SEQ_RANGE_LOW(pn)),
                             static_cast<unsigned long>(COP_SEQ_RANGE_HIGH(pn)),
                             SvPOK(pn) ? SvPVX(pn) : "");
        } else if (full) {
            Zarn_dump_indent(level + 1, file, "%2d. 0x%lx<%lu>\n", index, addr(sv), count);
        }
    }
}

// ============================================================ lookup

// A fresh mortal variable for a name whose value cannot be captured.
namespace {

// The result is mortal, so whoever keeps it has to take a count, as S_add_captured_name does.
SV* S_fresh_capture(const char* name) { return Zarn_sv_2mortal(S_new_by_sigil(name[0])); }

void S_warn_not_available(const char* name) {
    Zarn_ck_warner(packWARN(WARN_CLOSURE), "Variable \"%s\" is not available", name);
}

// Captures late: anonymous subs and formats find their values when cloned.
inline bool S_captures_late(CV* cv) { return CvANON(cv) || CvIS_FORMAT(cv); }

PADOFFSET S_pad_findlex(const char* name, STRLEN len, CV* cv, U32 seq, bool warn,
                               SV** out_capture, PADNAME** out_name, U32* out_flags);

// The value a match in cv's own pad contributes to a capture.
PADOFFSET S_capture_from(const char* name, STRLEN len, CV* cv, I64 ix, bool was_fake,
                                bool warn, SV** out_capture, PADNAME** out_name, U32* out_flags) {
    PADNAME* pn = *out_name;
    // An our name stands for a package variable, so the pad has no value to capture.
    if (SvPAD_OUR(pn)) {
        *out_capture = nullptr;
        return static_cast<PADOFFSET>(ix);
    }
    // No usable value exists in these two cases: tidying has emptied the pad of a finished
    // prototype, and an anonymous sub still being compiled has no running instance. The caller
    // gets a fresh variable instead.
    const bool compiled = CvROOT(cv) != nullptr;
    if ((compiled && CvIS_ANON_PROTO(cv)) || (!compiled && (*out_flags & PAD_FAKELEX_ANON))) {
        if (warn) S_warn_not_available(name);
        *out_capture = S_fresh_capture(name);
        return static_cast<PADOFFSET>(ix);
    }
    // A named inner sub captures once, while it is compiled, but the sub around it can be called
    // again with new variables. A state variable does not change between calls and is exempt.
    if (!compiled && (*out_flags & PAD_FAKELEX_MULTI) && !SvPAD_STATE(pn) && warn &&
        Zarn_ckwarn(packWARN(WARN_CLOSURE))) {
        Zarn_warner(packWARN(WARN_CLOSURE), "Variable \"%s\" will not stay shared", name);
        // One warning is enough, so the search further out below is told not to add its own.
        warn = false;
    }
    if (was_fake && CvIS_ANON_PROTO(cv)) {
        // A prototype's pad holds no values: ask the code around it.
        if (CvOUTSIDE(cv))
            S_pad_findlex(name, len, CvOUTSIDE(cv), CvOUTSIDE_SEQ(cv), warn, out_capture,
                          out_name, out_flags);
        else
            *out_capture = S_fresh_capture(name);
        *out_name = pn;
        return static_cast<PADOFFSET>(ix);
    }
    // A sub that is not running has depth 0, but its first pad is number 1. Formats always use
    // that first pad.
    const I32 depth = CvIS_FORMAT(cv) || !CvDEPTH(cv) ? 1 : CvDEPTH(cv);
    SV* value = S_elem(S_padlist_pad(CvPADLIST(cv), depth), ix);
    // A stale value is replaced by a fresh variable. State variables are exempt because
    // S_clone_slot marks them stale from the start.
    if (value && SvFLAG(value, SVs_PADSTALE) && !SvPAD_STATE(pn)) {
        S_warn_not_available(name);
        value = nullptr;
    }
    *out_capture = value ? value : S_fresh_capture(name);
    return static_cast<PADOFFSET>(ix);
}

// Records in cv a name captured from the code around it.
PADOFFSET S_add_captured_name(CV* cv, PADOFFSET outer_ix, SV* captured, PADNAME** out_name,
                                     U32* out_flags) {
    PADNAME* outer = *out_name;
    PADNAME* copy = Zarn_newSV_type(SvTYPE(outer) >= SVt_PVMG ? SVt_PVMG : SVt_PVNV);
    Zarn_sv_setpvn(copy, SvPVX(outer), SvCUR(outer));
    if (SvUTF8(outer)) SvUTF8_on(copy);

    // The slot allocator works on the global pad, so the globals point at cv's first pad during
    // the insertion. They must be put back at the end, or the sub being compiled would get its
    // next slots in the wrong pad.
    AV* const old_names = ZN_comppad_name;
    AV* const old_pad = ZN_comppad;
    ZN_comppad_name = S_padlist_names(CvPADLIST(cv));
    ZN_comppad = S_padlist_pad(CvPADLIST(cv), 1);
    S_refresh_curpad();

    const PADOFFSET ix =
        S_pad_add_name_sv(copy, SvPAD_STATE(outer) ? ADDNAME_STATE : 0,
                          SvPAD_TYPED(outer) ? SvPAD_TYPESTASH(outer) : nullptr,
                          SvPAD_OUR(outer) ? SvOURSTASH(outer) : nullptr);
    // Tells later lookups that this name is a captured copy, to be matched by name alone without a
    // sequence range.
    SvFLAG_on(copy, SVf_FAKE);
    PARENT_FAKELEX_FLAGS(copy) = *out_flags;
    PARENT_PAD_INDEX(copy) = 0;
    if (!SvPAD_OUR(copy)) {
        if (S_captures_late(cv)) {
            // The value is fetched when the sub is cloned, using this index into the outer pad. In
            // sub { my $x; sub { $x } } with $x in outer slot 1, the copy records 1 and the inner
            // sub is marked for cloning.
            PARENT_PAD_INDEX(copy) = static_cast<U32>(outer_ix);
            CvFLAG_on(cv, CVf_CLONE);
        } else if (captured) {
            // A named sub is not cloned, so it shares the outer value from now on and takes a
            // count on it.
            Zarn_av_store(ZN_comppad, static_cast<I32>(ix), SvREFCNT_inc(captured));
        }
    }
    *out_name = copy;
    *out_flags = PARENT_FAKELEX_FLAGS(copy);

    ZN_comppad_name = old_names;
    ZN_comppad = old_pad;
    S_refresh_curpad();
    return ix;
}

// Searches cv and then, by recursion, the subs around it. On the way back the subs still being
// compiled each add a captured copy, so the name reaches the pad of the sub that uses it. Returns
// the slot in cv, NOT_IN_PAD, or 0 when an outer match is not recorded in cv. A null out_capture
// means that only the slot is wanted.
PADOFFSET S_pad_findlex(const char* name, STRLEN len, CV* cv, U32 seq, bool warn,
                               SV** out_capture, PADNAME** out_name, U32* out_flags) {
    *out_flags = 0;
    PADLIST* padlist = CvPADLIST(cv);
    if (padlist) {
        AV* names = S_padlist_names(padlist);
        I64 fake_ix = -1, real_ix = -1;
        // Scans from the newest slot down, so the latest of several declarations in view wins. A
        // captured copy is only remembered, because a real name further down takes precedence over
        // it.
        for (I64 ix = names ? AvFILLp(names) : 0; ix > 0; --ix) {
            PADNAME* pn = S_name_at(names, ix);
            if (!pn || !S_name_eq(pn, name, len)) continue;
            if (SvFAKE(pn)) {
                fake_ix = ix;
            } else if (COP_SEQ_RANGE_LOW(pn) < seq && seq <= COP_SEQ_RANGE_HIGH(pn)) {
                real_ix = ix;
                break;
            }
        }
        if (real_ix > 0 || fake_ix > 0) {
            const bool was_fake = real_ix <= 0;
            const I64 ix = was_fake ? fake_ix : real_ix;
            *out_name = AvARRAY(names)[ix];
            // The flags describe the sub that declared the name: an anonymous one, or a named one
            // still being compiled that may run more than once. A captured copy passes on the
            // flags it was given.
            if (!was_fake)
                *out_flags = CvANON(cv)                          ? PAD_FAKELEX_ANON
                             : (!CvUNIQUE(cv) && !CvROOT(cv)) ? PAD_FAKELEX_MULTI
                                                                 : 0;
            else
                *out_flags = PARENT_FAKELEX_FLAGS(*out_name);
            if (!out_capture) return static_cast<PADOFFSET>(ix);
            return S_capture_from(name, len, cv, ix, was_fake, warn, out_capture, out_name,
                                  out_flags);
        }
    }

    if (!CvOUTSIDE(cv)) return NOT_IN_PAD;
    SV* local_capture = nullptr;
    // A request from the caller is passed outwards as it is. Otherwise an anonymous sub or format
    // asks for no value, since cloning supplies it, and a named sub asks for one to put in its own
    // pad.
    SV** capture = out_capture ? out_capture : S_captures_late(cv) ? nullptr : &local_capture;
    // The outer sub is searched from the position recorded for cv, not from the current one, so
    // names declared there after cv stay hidden.
    const PADOFFSET outer_ix = S_pad_findlex(name, len, CvOUTSIDE(cv), CvOUTSIDE_SEQ(cv), true,
                                             capture, out_name, out_flags);
    if (outer_ix == NOT_IN_PAD) return NOT_IN_PAD;
    // A finished sub gets no new names. The 0 only says that the name was found further out; a
    // requested value is already in the caller's capture.
    if (CvROOT(cv) || !padlist) return 0;
    return S_add_captured_name(cv, outer_ix, capture ? *capture : nullptr, out_name, out_flags);
}

}  // namespace

extern "C" PADOFFSET Zarn_pad_findmy(const char* name, STRLEN len, U32 flags) {
    if (flags)
        Zarn_croak("panic: pad_findmy illegal flag bits 0x%lx", static_cast<unsigned long>(flags));
    // A variable name is a sigil and at least one more character.
    if (len < 2 || !ZN_compcv) return NOT_IN_PAD;
    PADNAME* out_name = nullptr;
    U32 out_flags = 0;
    const PADOFFSET off =
        S_pad_findlex(name, len, ZN_compcv, ZN_cop_seqmax, true, nullptr, &out_name, &out_flags);
    if (off != NOT_IN_PAD) return off;

    // The initialiser of an our declaration names the variable being declared.
    AV* names = CvPADLIST(ZN_compcv) ? S_padlist_names(CvPADLIST(ZN_compcv)) : nullptr;
    // Tried only after the normal lookup has failed, so a variable of that name already in view is
    // preferred to the one still waiting.
    for (I64 ix = names ? AvFILLp(names) : 0; ix > 0; --ix) {
        PADNAME* pn = S_name_at(names, ix);
        if (pn && SvPAD_OUR(pn) && !SvFAKE(pn) && COP_SEQ_RANGE_LOW(pn) == PAD_SEQ_PENDING_LOW &&
            S_name_eq(pn, name, len))
            return static_cast<PADOFFSET>(ix);
    }
    return NOT_IN_PAD;
}

extern "C" PADOFFSET Zarn_find_rundefsvoffset(void) {
    U32 seq = 0;
    CV* cv = Zarn_find_runcv(&seq);
    if (!cv) return NOT_IN_PAD;
    PADNAME* out_name = nullptr;
    U32 out_flags = 0;
    // Searches from the position of the current statement, so a lexical $_ counts only where that
    // statement can see it. The position given by Zarn_find_runcv serves when there is no current
    // statement.
    return S_pad_findlex("$_", 2, cv, ZN_curcop ? ZN_curcop->cop_seq : seq, true, nullptr,
                         &out_name, &out_flags);
}

// ============================================================ closures and recursion

// The value slot ix of a closure gets, from its prototype's name.
namespace {

SV* S_clone_slot(CV* proto, AV* names, AV* outpad, I64 ix) {
    PADNAME* pn = S_name_at(names, ix);
    if (!pn) {
        // A slot without a name is scratch space, and each closure gets its own.
        SV* sv = Zarn_newSV(0);
        SvFLAG_on(sv, SVs_PADTMP);
        return sv;
    }
    if (SvFAKE(pn)) {
        // Index 0 means that no outer slot was recorded, and the closure then gets a fresh
        // variable.
        const U32 parent_ix = PARENT_PAD_INDEX(pn);
        SV* outer = parent_ix ? S_elem(outpad, parent_ix) : nullptr;
        if (outer && SvFLAG(outer, SVs_PADSTALE) && !SvPAD_STATE(pn)) {
            S_warn_not_available(SvPVX(pn));
            outer = nullptr;
        }
        // The closure shares the outer value itself, not a copy, so changes on either side are
        // seen by the other.
        if (outer) return SvREFCNT_inc(outer);
    } else if (S_is_anon_name(pn)) {
        SV* inner = S_elem(S_padlist_pad(CvPADLIST(proto), 1), ix);
        if (inner) {
            // Closures of one prototype share its inner sub, and each pad takes a count on it.
            SvREFCNT_inc(inner);
            SvFLAG_on(inner, SVs_PADMY);
            return inner;
        }
    }
    SV* sv = S_new_by_sigil(S_sigil(pn));
    SvFLAG_on(sv, SVs_PADMY);
    // A state variable starts out stale, which is why the stale checks made when capturing skip
    // state names.
    if (!SvFAKE(pn) && SvPAD_STATE(pn)) SvFLAG_on(sv, SVs_PADSTALE);
    return sv;
}

}  // namespace

// Makes a closure from a prototype. The op tree, the names and the prototype string come from
// proto, while the pad is new and shares the variables captured from the code running now.
extern "C" CV* Zarn_cv_clone(CV* proto) {
    PADLIST* proto_padlist = CvPADLIST(proto);
    AV* proto_names = S_padlist_names(proto_padlist);
    AV* proto_pad = S_padlist_pad(proto_padlist, 1);
    const I64 name_fill = proto_names ? AvFILLp(proto_names) : -1;
    const I64 pad_fill = proto_pad ? AvFILLp(proto_pad) : 0;

    CV* outside = CvOUTSIDE(proto);
    // The outside of a nested prototype can be a prototype too, whose pad holds no variables. The
    // running sub is taken instead, as it has the real ones.
    if (outside && CvCLONE(outside) && !CvCLONED(outside)) outside = Zarn_find_runcv(nullptr);
    I32 depth = outside && !CvIS_FORMAT(outside) ? CvDEPTH(outside) : 0;
    // An outside that is not running still has its first pad, number 1.
    if (!depth) depth = 1;
    AV* outpad = outside && CvPADLIST(outside) ? S_padlist_pad(CvPADLIST(outside), depth) : nullptr;

    Zarn_push_scope();
    Zarn_save_vptr(&ZN_compcv);
    CV* cv = Zarn_newSV_type(SvTYPE(proto));
    ZN_compcv = cv;
    // The clone takes a count on its outside below, so it must not inherit the flag for an
    // uncounted link from the prototype.
    CvFLAGS(cv) = static_cast<U16>((CvFLAGS(proto) & ~(CVf_CLONE | CVf_WEAKOUTSIDE)) | CVf_CLONED);
    CvFILE(cv) = CvFILE(proto);
    CvGV(cv) = CvGV(proto);
    CvSTASH(cv) = CvSTASH(proto);
    CvSTART(cv) = CvSTART(proto);
    if (OP* root = CvROOT(proto)) {
        Zarn_op_refcnt_lock();
        // Prototype and clones share one op tree, and this field of the root counts its users.
        root->targ++;
        Zarn_op_refcnt_unlock();
        CvROOT(cv) = root;
    }
    CvOUTSIDE(cv) = SvREFCNT_inc(outside);
    CvOUTSIDE_SEQ(cv) = CvOUTSIDE_SEQ(proto);
    if (SvPOK(proto)) S_set_cv_proto(cv, SvPVX(proto), SvCUR(proto));

    CvPADLIST(cv) = Zarn_pad_new(NEWPAD_FOR_CLONE | NEWPAD_SAVE_OUTER);
    // The new pad must match the prototype's slot for slot, because the shared op tree addresses
    // values by index.
    Zarn_av_extend(ZN_comppad, static_cast<I32>(pad_fill));
    for (I64 ix = name_fill; ix >= 0; --ix)
        if (SV* pn = AvARRAY(proto_names)[ix])
            Zarn_av_store(ZN_comppad_name, static_cast<I32>(ix), SvREFCNT_inc(pn));
    for (I64 ix = pad_fill; ix > 0; --ix)
        Zarn_av_store(ZN_comppad, static_cast<I32>(ix), S_clone_slot(proto, proto_names, outpad, ix));
    Zarn_pop_scope();

    if (CvCONST(cv)) {
        // Can be worked out only now that the pad holds the captured values. The constant needs a
        // count of its own, because the clone, which may hold it, is released before the constant
        // sub takes it over.
        if (SV* const_sv = S_op_const_sv_owned(CvSTART(cv), cv)) {
            HV* stash = CvSTASH(proto);
            SvREFCNT_dec(cv);
            return Zarn_newCONSTSUB(stash, nullptr, const_sv);
        }
        CvFLAG_off(cv, CVf_CONST);
    }
    return cv;
}

// Points the inner subs at the code value that now has this pad list. No counts change, because
// Zarn_pad_add_anon made these links weak.
extern "C" void Zarn_pad_fixup_inner_anons(PADLIST* padlist, CV* /*old_cv*/, CV* new_cv) {
    AV* names = S_padlist_names(padlist);
    AV* pad = S_padlist_pad(padlist, 1);
    for (I64 ix = names ? AvFILLp(names) : 0; ix > 0; --ix) {
        if (!S_is_anon_name(S_elem(names, ix))) continue;
        SV* inner = S_elem(pad, ix);
        if (inner && (SvTYPE(inner) == SVt_PVCV || SvTYPE(inner) == SVt_PVFM))
            CvOUTSIDE(inner) = new_cv;
    }
}

extern "C" void Zarn_pad_push(PADLIST* padlist, int depth) {
    AV* list = PadlistAV(padlist);
    // A depth reached before still has its pad, which is used again, so new pads are built only
    // when the recursion goes deeper than ever.
    if (depth <= AvFILLp(list)) return;
    AV* names = S_padlist_names(padlist);
    AV* prev = S_padlist_pad(padlist, AvFILLp(list));
    AV* pad = Zarn_newAV();
    for (I64 ix = prev ? AvFILLp(prev) : 0; ix > 0; --ix) {
        PADNAME* pn = S_name_at(names, ix);
        SV* sv;
        // Captured variables, state variables and inner subs are common to all depths, so the new
        // pad shares them. Other variables get new values, or a recursive call would overwrite
        // those of its caller.
        if (pn && (SvFAKE(pn) || SvFLAG(pn, SVpad_STATE) || S_is_anon_name(pn))) {
            sv = SvREFCNT_inc(AvARRAY(prev)[ix]);
        } else if (pn) {
            sv = S_new_by_sigil(S_sigil(pn));
            SvFLAG_on(sv, SVs_PADMY);
        } else {
            sv = Zarn_newSV(0);
            SvFLAG_on(sv, SVs_PADTMP);
        }
        if (sv) Zarn_av_store(pad, static_cast<I32>(ix), sv);
    }
    Zarn_av_store(pad, 0, S_new_args_array());
    Zarn_av_store(list, depth, pad);
    AvFILLp(list) = depth;
}
