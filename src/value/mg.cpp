// Magic records: attaching and removing them, and the dispatch routines that
// run their callbacks with the value's magic flags saved and restored.
#include "value/mg.h"

#include <cstring>

#include "value/gv.h"
#include "value/overload.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "base/util.h"
#include "compile/cop.h"
#include "value/sv_conv.h"
#include "value/utf8.h"

// The built-in callback tables, in their order.  Callbacks that are not
// linked in leave their slot empty.
#pragma weak Zarn_magic_get
#pragma weak Zarn_magic_set
#pragma weak Zarn_magic_len
#pragma weak Zarn_magic_set_all_env
#pragma weak Zarn_magic_clear_all_env
#pragma weak Zarn_magic_setenv
#pragma weak Zarn_magic_clearenv
#pragma weak Zarn_magic_getsig
#pragma weak Zarn_magic_setsig
#pragma weak Zarn_magic_clearsig
#pragma weak Zarn_magic_sizepack
#pragma weak Zarn_magic_wipepack
#pragma weak Zarn_magic_getpack
#pragma weak Zarn_magic_setpack
#pragma weak Zarn_magic_clearpack
#pragma weak Zarn_magic_setdbline
#pragma weak Zarn_magic_setisa
#pragma weak Zarn_magic_clearisa
#pragma weak Zarn_magic_getarylen
#pragma weak Zarn_magic_setarylen
#pragma weak Zarn_magic_freearylen_p
#pragma weak Zarn_magic_setmglob
#pragma weak Zarn_magic_getnkeys
#pragma weak Zarn_magic_setnkeys
#pragma weak Zarn_magic_gettaint
#pragma weak Zarn_magic_settaint
#pragma weak Zarn_magic_getsubstr
#pragma weak Zarn_magic_setsubstr
#pragma weak Zarn_magic_getvec
#pragma weak Zarn_magic_setvec
#pragma weak Zarn_magic_getpos
#pragma weak Zarn_magic_setpos
#pragma weak Zarn_magic_setregexp
#pragma weak Zarn_magic_getuvar
#pragma weak Zarn_magic_setuvar
#pragma weak Zarn_magic_getdefelem
#pragma weak Zarn_magic_setdefelem
#pragma weak Zarn_magic_regdata_cnt
#pragma weak Zarn_magic_regdatum_get
#pragma weak Zarn_magic_regdatum_set
#pragma weak Zarn_magic_setamagic
#pragma weak Zarn_magic_killbackrefs
#pragma weak Zarn_magic_freeovrld
#pragma weak Zarn_magic_setutf8
#pragma weak Zarn_magic_setcollxfrm
#pragma weak Zarn_magic_sethint
#pragma weak Zarn_magic_clearhint
#pragma weak Zarn_magic_clearhints

extern "C" {
// Zarn_mg_localize holds this at 1 while it runs set callbacks and puts it back to 0 afterwards.
// At 2 it makes Zarn_mg_set pass over every record that is not container magic; no other value
// filters anything there.
U8 ZN_localizing = 0;

// In each of these tables the first five slots are get, set, len, clear and free, and the last
// three are null. A weak callback that is not linked in reads as null, so the dispatchers test a
// slot before they call it.
extern const MAGIC_VTBL ZN_vtbl_sv = {Zarn_magic_get, Zarn_magic_set, Zarn_magic_len, nullptr, nullptr, nullptr, nullptr, nullptr};
extern const MAGIC_VTBL ZN_vtbl_env = {nullptr, Zarn_magic_set_all_env, nullptr, Zarn_magic_clear_all_env, nullptr, nullptr, nullptr, nullptr};
extern const MAGIC_VTBL ZN_vtbl_envelem = {nullptr, Zarn_magic_setenv, nullptr, Zarn_magic_clearenv, nullptr, nullptr, nullptr, nullptr};
// With no callback at all, a record using this table adds no get, set or clear bit.
// Zarn_mg_magical then falls back to SVs_RMG, so the value still counts as magical.
extern const MAGIC_VTBL ZN_vtbl_sig = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
extern const MAGIC_VTBL ZN_vtbl_sigelem = {Zarn_magic_getsig, Zarn_magic_setsig, nullptr, Zarn_magic_clearsig, nullptr, nullptr, nullptr, nullptr};
extern const MAGIC_VTBL ZN_vtbl_pack = {nullptr, nullptr, Zarn_magic_sizepack, Zarn_magic_wipepack, nullptr, nullptr, nullptr, nullptr};
extern const MAGIC_VTBL ZN_vtbl_packelem = {Zarn_magic_getpack, Zarn_magic_setpack, nullptr, Zarn_magic_clearpack, nullptr, nullptr, nullptr, nullptr};
extern const MAGIC_VTBL ZN_vtbl_dbline = {nullptr, Zarn_magic_setdbline, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
extern const MAGIC_VTBL ZN_vtbl_isa = {nullptr, Zarn_magic_setisa, nullptr, Zarn_magic_clearisa, nullptr, nullptr, nullptr, nullptr};
extern const MAGIC_VTBL ZN_vtbl_isaelem = {nullptr, Zarn_magic_setisa, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
extern const MAGIC_VTBL ZN_vtbl_arylen = {Zarn_magic_getarylen, Zarn_magic_setarylen, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
// No letter maps to this table and Zarn_get_vtbl gives null in its place, so Zarn_sv_magic cannot
// install it. A record gets it only when the table is handed to Zarn_sv_magicext directly.
extern const MAGIC_VTBL ZN_vtbl_arylen_p = {nullptr, nullptr, nullptr, nullptr, Zarn_magic_freearylen_p, nullptr, nullptr, nullptr};
extern const MAGIC_VTBL ZN_vtbl_mglob = {nullptr, Zarn_magic_setmglob, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
extern const MAGIC_VTBL ZN_vtbl_nkeys = {Zarn_magic_getnkeys, Zarn_magic_setnkeys, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
extern const MAGIC_VTBL ZN_vtbl_taint = {Zarn_magic_gettaint, Zarn_magic_settaint, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
extern const MAGIC_VTBL ZN_vtbl_substr = {Zarn_magic_getsubstr, Zarn_magic_setsubstr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
extern const MAGIC_VTBL ZN_vtbl_vec = {Zarn_magic_getvec, Zarn_magic_setvec, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
extern const MAGIC_VTBL ZN_vtbl_pos = {Zarn_magic_getpos, Zarn_magic_setpos, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
extern const MAGIC_VTBL ZN_vtbl_bm = {nullptr, Zarn_magic_setregexp, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
extern const MAGIC_VTBL ZN_vtbl_fm = {nullptr, Zarn_magic_setregexp, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
extern const MAGIC_VTBL ZN_vtbl_uvar = {Zarn_magic_getuvar, Zarn_magic_setuvar, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
extern const MAGIC_VTBL ZN_vtbl_defelem = {Zarn_magic_getdefelem, Zarn_magic_setdefelem, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
extern const MAGIC_VTBL ZN_vtbl_regexp = {nullptr, Zarn_magic_setregexp, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
extern const MAGIC_VTBL ZN_vtbl_regdata = {nullptr, nullptr, Zarn_magic_regdata_cnt, nullptr, nullptr, nullptr, nullptr, nullptr};
extern const MAGIC_VTBL ZN_vtbl_regdatum = {Zarn_magic_regdatum_get, Zarn_magic_regdatum_set, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
// The same callback serves as set and as free, so it runs on a store and again when the record is
// released.
extern const MAGIC_VTBL ZN_vtbl_amagic = {nullptr, Zarn_magic_setamagic, nullptr, nullptr, Zarn_magic_setamagic, nullptr, nullptr, nullptr};
extern const MAGIC_VTBL ZN_vtbl_amagicelem = {nullptr, Zarn_magic_setamagic, nullptr, nullptr, Zarn_magic_setamagic, nullptr, nullptr, nullptr};
extern const MAGIC_VTBL ZN_vtbl_backref = {nullptr, nullptr, nullptr, nullptr, Zarn_magic_killbackrefs, nullptr, nullptr, nullptr};
extern const MAGIC_VTBL ZN_vtbl_ovrld = {nullptr, nullptr, nullptr, nullptr, Zarn_magic_freeovrld, nullptr, nullptr, nullptr};
extern const MAGIC_VTBL ZN_vtbl_utf8 = {nullptr, Zarn_magic_setutf8, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
extern const MAGIC_VTBL ZN_vtbl_collxfrm = {nullptr, Zarn_magic_setcollxfrm, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
extern const MAGIC_VTBL ZN_vtbl_hintselem = {nullptr, Zarn_magic_sethint, nullptr, Zarn_magic_clearhint, nullptr, nullptr, nullptr, nullptr};
extern const MAGIC_VTBL ZN_vtbl_hints = {nullptr, nullptr, nullptr, Zarn_magic_clearhints, nullptr, nullptr, nullptr, nullptr};
}

// ---------------------------------------------------------------- the letter table
namespace {

// One row of the letter table: what Zarn_sv_magic needs to know about a magic type before it
// attaches a record, and what localizing needs to know afterwards.
struct magic_letter {
    const MAGIC_VTBL* vtbl;
    // Needed apart from vtbl because a null table is legal: '%' is accepted with no callbacks,
    // while an unset row such as 'Z' is refused.
    bool known;      // Zarn_sv_magic accepts the letter
    // Zarn_mg_localize carries over only records with this set, and Zarn_mg_set runs only these
    // while ZN_localizing is 2.
    bool container;  // belongs to the variable, not to its current value
    bool readonly_ok;  // may be added to a read-only value at run time
};

// Indexed directly by the type character. Rows that are never set stay all zero, so their `known`
// is false.
struct letter_table {
    magic_letter rows[128] = {};
    constexpr void set(char c, const MAGIC_VTBL* v, bool container, bool ro) {
        rows[static_cast<U8>(c)] = {v, true, container, ro};
    }
};

// Everything here is a constant expression, so the table is filled in before any dynamic
// initializer runs. It stores the addresses of the callback tables, not their contents, so weak
// callbacks can still be settled at link time.
constexpr letter_table make_letter_table() {
    letter_table t;
    t.set('\0', &ZN_vtbl_sv, true, true);
    t.set('#', &ZN_vtbl_arylen, false, false);
    t.set('%', nullptr, false, false);
    t.set('.', &ZN_vtbl_pos, false, false);
    t.set(':', nullptr, false, false);
    t.set('<', &ZN_vtbl_backref, false, true);
    t.set('@', nullptr, false, false);
    t.set('A', &ZN_vtbl_amagic, true, false);
    t.set('B', &ZN_vtbl_bm, false, true);
    t.set('D', &ZN_vtbl_regdata, true, false);
    t.set('E', &ZN_vtbl_env, true, false);
    t.set('H', &ZN_vtbl_hints, true, false);
    t.set('I', &ZN_vtbl_isa, true, false);
    t.set('L', nullptr, true, false);
    t.set('P', &ZN_vtbl_pack, true, false);
    t.set('S', &ZN_vtbl_sig, true, false);
    t.set('U', &ZN_vtbl_uvar, true, false);
    t.set('V', nullptr, false, false);
    t.set('a', &ZN_vtbl_amagicelem, true, false);
    t.set('c', &ZN_vtbl_ovrld, true, false);
    t.set('d', &ZN_vtbl_regdatum, true, false);
    t.set('e', &ZN_vtbl_envelem, true, false);
    t.set('f', &ZN_vtbl_fm, false, true);
    t.set('g', &ZN_vtbl_mglob, false, true);
    t.set('h', &ZN_vtbl_hintselem, true, false);
    t.set('i', &ZN_vtbl_isaelem, true, false);
    t.set('k', &ZN_vtbl_nkeys, false, false);
    t.set('l', &ZN_vtbl_dbline, true, false);
    t.set('o', &ZN_vtbl_collxfrm, false, false);
    // 'p' and 'q' share one callback table. Code that has to tell them apart must look at mg_type,
    // not at mg_vtbl.
    t.set('p', &ZN_vtbl_packelem, true, false);
    t.set('q', &ZN_vtbl_packelem, true, false);
    t.set('r', &ZN_vtbl_regexp, false, false);
    t.set('s', &ZN_vtbl_sigelem, true, false);
    t.set('t', &ZN_vtbl_taint, false, false);
    t.set('v', &ZN_vtbl_vec, false, false);
    t.set('w', &ZN_vtbl_utf8, false, false);
    t.set('x', &ZN_vtbl_substr, false, false);
    t.set('y', &ZN_vtbl_defelem, false, false);
    t.set('~', nullptr, true, false);
    return t;
}

const letter_table magic_letters = make_letter_table();

// Gives the row for a type, or null when the type is unknown. 126 is '~', the highest letter in
// the table; negative numbers and larger ones are turned away before they can index the array.
const magic_letter* letter_row(int how) {
    if (how < 0 || how > 126) return nullptr;
    const magic_letter* row = &magic_letters.rows[how];
    return row->known ? row : nullptr;
}

}  // namespace

namespace {

// A record whose type has no row counts as value magic, so it is neither localized nor run while
// ZN_localizing is 2.
bool S_is_container_magic(const MAGIC* mg) {
    const magic_letter* row = letter_row(static_cast<U8>(mg->mg_type));
    return row && row->container;
}

// ---------------------------------------------------------------- attaching
// Does obj hold sv in one of its slots, so that counting it would make a loop?
bool S_obj_is_own_glob(SV* sv, SV* obj) {
    // Only a glob that really has a GP can be looked into; anything else, or a null GP, means
    // there is no loop by this route.
    if (SvTYPE(obj) != SVt_PVGV || !isGV_with_GP(obj)) return false;
    GP* gp = GvGP(obj);
    if (!gp) return false;
    return gp->gp_sv == sv || reinterpret_cast<SV*>(gp->gp_av) == sv ||
           reinterpret_cast<SV*>(gp->gp_hv) == sv || reinterpret_cast<SV*>(gp->gp_cv) == sv ||
           reinterpret_cast<SV*>(gp->gp_io) == sv || reinterpret_cast<SV*>(gp->gp_form) == sv;
}

}  // namespace

// Attaches a record without checking for duplicates, read-only values or unknown types;
// Zarn_sv_magic does those checks and then calls this. The caller chooses the callback table,
// which may be null. Returns the new record, which the chain of sv owns.
extern "C" MAGIC* Zarn_sv_magicext(SV* sv, SV* obj, int how, const MAGIC_VTBL* vtbl,
                                   const char* name, I32 namlen) {
    // The chain lives in the body of SVt_PVMG and above, so a smaller value must be upgraded
    // before SvMAGIC is touched.
    if (SvTYPE(sv) < SVt_PVMG) Zarn_sv_upgrade(sv, SVt_PVMG);
    MAGIC* mg = static_cast<MAGIC*>(Zarn_safesyscalloc(1, sizeof(MAGIC)));
    // New records go in at the head, so the newest is found first. S_walk_chain relies on this: it
    // notices additions by comparing the head with the one it last saw.
    mg->mg_next = SvMAGIC(sv);
    SvMAGIC(sv) = mg;

    // In these cases the object is stored without a count, since a counted reference could keep sv
    // alive for ever. MGf_REFCOUNTED records which choice was made, and S_release_record drops a
    // count only when that flag is set.
    if (!obj || obj == sv || how == ZARN_MAGIC_arylen || how == ZARN_MAGIC_symtab ||
        S_obj_is_own_glob(sv, obj)) {
        mg->mg_obj = obj;
    } else {
        mg->mg_obj = SvREFCNT_inc(obj);
        mg->mg_flags |= MGf_REFCOUNTED;
    }

    // A tied handle whose object refers back to the handle's own glob would
    // keep itself alive: the reference is made weak.
    if (how == ZARN_MAGIC_tiedscalar && SvTYPE(sv) == SVt_PVIO && obj && SvROK(obj)) {
        SV* target = SvRV(obj);
        if (SvTYPE(target) == SVt_PVGV && isGV_with_GP(target) && GvGP(target) &&
            reinterpret_cast<SV*>(GvGP(target)->gp_io) == sv)
            Zarn_sv_rvweaken(obj);
    }

    mg->mg_type = static_cast<char>(how);
    mg->mg_len = namlen;
    if (name) {
        // The length decides who owns the name. Above 0 the bytes are copied; MGLEN_SVKEY means
        // `name` is really an SV, which gains a reference; with any other length the bare pointer
        // is kept and stays the caller's. S_release_record tells the cases apart by mg_len in the
        // same way.
        if (namlen > 0)
            mg->mg_ptr = Zarn_savepvn(name, namlen);
        else if (namlen == MGLEN_SVKEY)
            mg->mg_ptr = reinterpret_cast<char*>(SvREFCNT_inc(reinterpret_cast<SV*>(const_cast<char*>(name))));
        else
            mg->mg_ptr = const_cast<char*>(name);
    }
    mg->mg_vtbl = vtbl;

    // Must come after mg_vtbl is set, because the magic bits are worked out from the callbacks of
    // every record on the chain, this one included.
    Zarn_mg_magical(sv);
    // With a get callback in place the stored value may be stale, so the public flags go off and a
    // plain flag test no longer takes it as ready to use.
    if (SvGMAGICAL(sv)) SvFLAG_off(sv, SVf_IOK | SVf_NOK | SVf_POK);
    return mg;
}

// The checked way to attach magic: at most one record of a type is added to a value whose magic
// bits are on, and the callback table comes from the letter table. When such a record exists
// already, the new object and name are ignored.
extern "C" void Zarn_sv_magic(SV* sv, SV* obj, int how, const char* name, I32 namlen) {
    // FAKE together with READONLY below SVt_PVMG is treated as a shared key string, where READONLY
    // does not forbid adding magic.
    bool shared_key_string = SvFAKE(sv) && SvTYPE(sv) < SVt_PVMG;
    // The read-only test applies at run time only; while ZN_curcop is &ZN_compiling, magic may be
    // put on read-only values. An unknown type on a read-only value ends in this error, not in the
    // one further down.
    if (SvREADONLY(sv) && !shared_key_string && ZN_curcop != &ZN_compiling) {
        const magic_letter* row = letter_row(how);
        if (!row || !row->readonly_ok) Zarn_croak("%s", ZN_no_modify);
    }

    // Outside a dispatch, a value with records has at least one magic bit, so a value without bits
    // needs no search. S_save_magic takes the bits off while callbacks run, so taint is searched
    // for by body type alone and does not gain a second record then.
    if (SvMAGICAL(sv) || (how == ZARN_MAGIC_taint && SvTYPE(sv) >= SVt_PVMG)) {
        if (SvTYPE(sv) >= SVt_PVMG) {
            if (MAGIC* old = Zarn_mg_find(sv, how)) {
                if (how == ZARN_MAGIC_taint) {
                    // For taint, bit 0 of mg_len is the mark itself, so meeting the record again
                    // means switching the mark back on.
                    old->mg_len |= 1;
                    SvFLAG_off(sv, SVf_IOK | SVf_NOK | SVf_POK);
                }
                return;
            }
        }
    }

    const magic_letter* row = letter_row(how);
    // The type is printed in octal: 'Z' is 90, so the message ends in \132.
    if (!row) Zarn_croak("Don't know how to handle magic of type \\%o", how);

    MAGIC* mg = Zarn_sv_magicext(sv, obj, how, row->vtbl, name, namlen);
    // Forced on here because Zarn_mg_magical sets SVs_RMG only for a clear callback or when the
    // chain has neither get nor set magic; another record on the chain could otherwise keep it
    // off.
    if (how == ZARN_MAGIC_dbfile || how == ZARN_MAGIC_ext) SvFLAG_on(sv, SVs_RMG);
    // Replaces the namlen stored by Zarn_sv_magicext, so a new taint record starts out marked.
    if (how == ZARN_MAGIC_taint) mg->mg_len = 1;
}

// Returns the newest record of the type, or null; a null sv is accepted. The body type is not
// tested here, which is why Zarn_sv_magic checks for SVt_PVMG before it calls.
extern "C" MAGIC* Zarn_mg_find(const SV* sv, int type) {
    if (!sv) return nullptr;
    for (MAGIC* mg = SvMAGIC(const_cast<SV*>(sv)); mg; mg = mg->mg_next)
        if (mg->mg_type == static_cast<char>(type)) return mg;
    return nullptr;
}

// Works out the three magic bits afresh from the chain. Call it whenever a record is added or
// removed or its MGf_GSKIP changes, except while S_save_magic has the bits off; S_restore_magic
// does it then.
extern "C" void Zarn_mg_magical(SV* sv) {
    SvFLAG_off(sv, SVs_MAGIC_MASK);
    if (SvTYPE(sv) < SVt_PVMG) return;
    MAGIC* mg = SvMAGIC(sv);
    if (!mg) return;
    for (; mg; mg = mg->mg_next) {
        const MAGIC_VTBL* vtbl = mg->mg_vtbl;
        if (!vtbl) continue;
        // A record marked MGf_GSKIP has a value that needs no new read, so it does not make the
        // value get-magical. Zarn_mg_set clears the mark.
        if (vtbl->svt_get && !(mg->mg_flags & MGf_GSKIP)) SvFLAG_on(sv, SVs_GMG);
        if (vtbl->svt_set) SvFLAG_on(sv, SVs_SMG);
        if (vtbl->svt_clear) SvFLAG_on(sv, SVs_RMG);
    }
    // Keeps a non-empty chain visible. A value whose only record has just a free callback, such as
    // ZN_vtbl_backref, ends up with SVs_RMG alone.
    if (!SvFLAG(sv, SVs_GMG | SVs_SMG)) SvFLAG_on(sv, SVs_RMG);
}

// ---------------------------------------------------------------- saving the flags
namespace {

// The saved record is reached by its offset each time, since a pointer kept across callbacks would
// go stale if the save stack moved as it grew.
MGS* S_mgs(I32 offset) { return static_cast<MGS*>(save_alloc_area(offset)); }

// Must be called before S_save_magic, so that the record lies below the destructor entry;
// S_restore_magic pops the two in that order.
I32 S_reserve_mgs() { return Zarn_save_alloc(sizeof(MGS), 0); }

void S_restore_magic(void* arg);

// Takes the magic bits off so that callbacks can read and write sv without starting the dispatch
// again. The restore is registered as a destructor, so it also happens when a callback leaves by
// an error and the save stack is unwound.
void S_save_magic(I32 mgs_ix, SV* sv) {
    // Done before the flags are recorded, so that what gets saved and later put back is the state
    // after the shared string was given up.
    if (SvREADONLY(sv) && SvFAKE(sv)) Zarn_sv_force_normal_flags(sv, 0);
    Zarn_save_destructor_x(S_restore_magic, reinterpret_cast<void*>(static_cast<intptr_t>(mgs_ix)));
    MGS* mgs = S_mgs(mgs_ix);
    mgs->mgs_sv = sv;
    mgs->mgs_flags = SvFLAGS(sv) & SVs_MAGIC_MASK;
    mgs->mgs_readonly = SvREADONLY(sv);
    // Taken after the destructor entry was pushed; finding the same index at the restore proves
    // that nothing has been left above it.
    mgs->mgs_ss_ix = ZN_savestack_ix;

    SvFLAG_off(sv, SVs_MAGIC_MASK | SVf_READONLY);
    // A get-magical value normally shows only private flags. They are copied to the public ones so
    // that callbacks see an ordinary value; if a public flag is already on, the flags are left
    // alone.
    if (!SvFLAG(sv, SVf_IOK | SVf_NOK | SVf_POK)) {
        U32 priv = SvFLAGS(sv) & (SVp_IOK | SVp_NOK | SVp_POK);
        SvFLAG_on(sv, priv >> 4);  // pIOK/pNOK/pPOK sit four bits above IOK/NOK/POK
    }
}

void S_restore_magic(void* arg) {
    // The argument is the offset of the record, carried in a pointer-sized integer, not an
    // address.
    I32 mgs_ix = static_cast<I32>(reinterpret_cast<intptr_t>(arg));
    MGS* mgs = S_mgs(mgs_ix);
    SV* sv = mgs->mgs_sv;
    // A null value means the restore has been done already: the dispatcher called it directly and
    // the destructor entry was popped later.
    if (!sv) return;

    // If the callbacks removed the last record there are no magic bits to put back, and the public
    // flags set for the callbacks stay on.
    if (SvTYPE(sv) >= SVt_PVMG && SvMAGIC(sv)) {
        if (mgs->mgs_readonly) SvFLAG_on(sv, SVf_READONLY);
        // Zero is the walk's signal that the chain or a skip mark changed, so the saved bits can
        // no longer be trusted and are computed again.
        if (mgs->mgs_flags)
            SvFLAG_on(sv, mgs->mgs_flags);
        else
            Zarn_mg_magical(sv);
        // Undoes the copy made by S_save_magic, but from the flags as the callbacks left them: a
        // callback that stored only a string leaves just pPOK.
        if (SvGMAGICAL(sv)) {
            U32 pub = SvFLAGS(sv) & (SVf_IOK | SVf_NOK | SVf_POK);
            if (pub) {
                SvFLAG_off(sv, SVf_IOK | SVf_NOK | SVf_POK | SVp_IOK | SVp_NOK | SVp_POK);
                SvFLAG_on(sv, pub << 4);
            }
        }
    }
    mgs->mgs_sv = nullptr;

    // Nothing pushed since the save: drop the destructor entry and the
    // reserved record at once, so the save stack is as it was.
    if (ZN_savestack_ix == mgs->mgs_ss_ix) {
        // destructor entry: function, argument, kind
        ZN_savestack_ix -= 3;
        // reserved area: n slots, their count, kind
        I32 n = ZN_savestack[ZN_savestack_ix - 2].any_i32;
        // Say the area began at index 10 with n = 4: slots 10 to 13, count in 14, kind in 15, then
        // three destructor slots, giving 19. Taking 3 gives 16, slot 14 yields 4, and taking 6
        // more gives 10 again.
        ZN_savestack_ix -= n + 2;
    }
}

}  // namespace

// ---------------------------------------------------------------- dispatch
namespace {

// Compares addresses only and never reads `wanted`, so it may be asked about a record that has
// been freed.
bool S_on_chain(SV* sv, const MAGIC* wanted) {
    for (const MAGIC* mg = SvMAGIC(sv); mg; mg = mg->mg_next)
        if (mg == wanted) return true;
    return false;
}

// What tells a record from one a callback allocated at the same address.
// A tie record keeps its object for life, so a re-tie shows in the object;
// other callbacks may change their record's object themselves.
struct RecordIdentity {
    const MAGIC* mg;
    const MAGIC_VTBL* vtbl;
    SV* obj;
    char type;
    explicit RecordIdentity(const MAGIC* m) : mg(m), vtbl(m->mg_vtbl), obj(m->mg_obj), type(m->mg_type) {}
    bool still_on(SV* sv) const {
        // The chain test comes first because mg may be read only once its address is known to be
        // on the chain.
        if (!S_on_chain(sv, mg) || mg->mg_vtbl != vtbl || mg->mg_type != type) return false;
        const bool tie_record = type == ZARN_MAGIC_tiedscalar || type == ZARN_MAGIC_tiedelem;
        return !tie_record || mg->mg_obj == obj;
    }
};

// A walk position whose record is gone from the chain becomes null.
void S_forget_if_removed(SV* sv, MAGIC*& position) {
    if (position && !S_on_chain(sv, position)) position = nullptr;
}

using MagicCallback = int (*)(SV*, MAGIC*);

// Walks the chain of sv for one dispatch (get, set or clear): `pick(mg)`
// readies a record and gives the callback to run for it, or null.  A
// callback may change the chain.  Records it removes (its own, when it
// unties or re-ties the value) are neither read nor walked to: the walk
// goes on after the called record while that stays, else it ends.  A
// record put in the place of the called one counts as new.  With
// `walk_new`, records it adds at the head are walked in a detour (from the
// new head down to the old one) before the walk resumes; records added
// during a detour get a detour of their own once it ends.  Any change
// makes the magic bits be worked out afresh at the restore.
template <bool walk_new, typename Pick>
void S_walk_chain(SV* sv, I32 mgs_ix, Pick pick) {
    MAGIC* head = SvMAGIC(sv);
    MAGIC* mg = head;
    MAGIC* resume = nullptr;
    MAGIC* detour_end = nullptr;
    bool in_detour = false;
    for (;;) {
        // Tested before the search for new records, so that anything added during the detour shows
        // up as a changed head straight after it.
        if (in_detour && mg == detour_end) {
            in_detour = false;
            mg = resume;
        }
        // This stands before the end-of-chain test, so a record added by the callback of the last
        // record is still walked when `walk_new` is set.
        if (!in_detour && SvMAGIC(sv) != head) {
            S_mgs(mgs_ix)->mgs_flags = 0;
            if (!walk_new) {
                head = SvMAGIC(sv);
                continue;
            }
            // Say the chain is A, B and A's callback adds C. The walk was about to reach B, so B
            // is kept in resume and A becomes the detour's end. C runs, its successor A ends the
            // detour, and B follows; A is not called twice.
            resume = mg;
            detour_end = head;
            head = SvMAGIC(sv);
            mg = head;
            in_detour = true;
            continue;
        }
        if (!mg) break;
        // Read before the callback runs, as the callback may free this record.
        MAGIC* next = mg->mg_next;
        if (const MagicCallback callback = pick(mg)) {
            const RecordIdentity called(mg);
            callback(sv, mg);
            // With the chain empty, this record and all saved positions are gone, so the walk
            // stops before reading any of them.
            if (!SvMAGIC(sv)) {
                S_mgs(mgs_ix)->mgs_flags = 0;
                break;
            }
            const bool called_stays = called.still_on(sv);
            if (!called_stays) {
                S_mgs(mgs_ix)->mgs_flags = 0;
                if (head == mg) head = nullptr;
            } else if (mg->mg_flags & MGf_GSKIP) {
                // A callback that marks its own record MGf_GSKIP may remove the need for SVs_GMG,
                // so the bits saved earlier no longer fit.
                S_mgs(mgs_ix)->mgs_flags = 0;
            }
            // A removed successor of a record that stays: on to the one now after it.
            if (next && !S_on_chain(sv, next)) next = called_stays ? mg->mg_next : nullptr;
            S_forget_if_removed(sv, resume);
            S_forget_if_removed(sv, detour_end);
            S_forget_if_removed(sv, head);
        }
        mg = next;
    }
}

}  // namespace

// Brings the value up to date by running the get callbacks, including those of records added on
// the way. The result is left in sv itself; the return value is always 0.
extern "C" int Zarn_mg_get(SV* sv) {
    const I32 mgs_ix = S_reserve_mgs();
    const bool was_temp = SvTEMP(sv);
    // The extra mortal reference keeps sv alive if a callback drops the last other one; the
    // restore and the count test below still read it.
    Zarn_sv_2mortal(SvREFCNT_inc(sv));
    // Takes off a temporary mark that came only from the line above, so an ordinary variable does
    // not pass for a temporary.
    if (!was_temp) SvFLAG_off(sv, SVs_TEMP);

    S_save_magic(mgs_ix, sv);
    S_walk_chain<true>(sv, mgs_ix, [](MAGIC* mg) -> MagicCallback {
        const MAGIC_VTBL* vtbl = mg->mg_vtbl;
        return !(mg->mg_flags & MGf_GSKIP) && vtbl ? vtbl->svt_get : nullptr;
    });
    S_restore_magic(reinterpret_cast<void*>(static_cast<intptr_t>(mgs_ix)));

    if (SvREFCNT(sv) == 1) {
        // A callback deleted the variable: only the mortal reference is left.
        SvFLAG_off(sv, SVf_IOK | SVf_NOK | SVf_POK | SVf_ROK | SVp_IOK | SVp_NOK | SVp_POK |
                           SVf_IVisUV | SVf_UTF8);
        if (SvOOK(sv)) Zarn_sv_backoff(sv);
    }
    return 0;
}

// Runs the set callbacks after a store. Records that a callback adds during the walk are not
// called, unlike in Zarn_mg_get.
extern "C" int Zarn_mg_set(SV* sv) {
    const I32 mgs_ix = S_reserve_mgs();
    S_save_magic(mgs_ix, sv);
    S_walk_chain<false>(sv, mgs_ix, [mgs_ix](MAGIC* mg) -> MagicCallback {
        // Done before the ZN_localizing test, so the skip mark is cleared even on a record whose
        // set callback is then passed over.
        if (mg->mg_flags & MGf_GSKIP) {  // a write needs a new read
            mg->mg_flags &= ~MGf_GSKIP;
            S_mgs(mgs_ix)->mgs_flags = 0;
        }
        const MAGIC_VTBL* vtbl = mg->mg_vtbl;
        return !(ZN_localizing == 2 && !S_is_container_magic(mg)) && vtbl ? vtbl->svt_set : nullptr;
    });
    S_restore_magic(reinterpret_cast<void*>(static_cast<intptr_t>(mgs_ix)));
    return 0;
}

// Runs the clear callbacks; the records themselves stay on the chain unless a callback removes
// them.
extern "C" int Zarn_mg_clear(SV* sv) {
    const I32 mgs_ix = S_reserve_mgs();
    S_save_magic(mgs_ix, sv);
    S_walk_chain<false>(sv, mgs_ix,
                        [](MAGIC* mg) -> MagicCallback { return mg->mg_vtbl ? mg->mg_vtbl->svt_clear : nullptr; });
    S_restore_magic(reinterpret_cast<void*>(static_cast<intptr_t>(mgs_ix)));
    return 0;
}

// Runs the len callback of the first record that has one; false when none.
namespace {

bool S_magic_len(SV* sv, U32* result) {
    for (MAGIC* mg = SvMAGIC(sv); mg; mg = mg->mg_next) {
        const MAGIC_VTBL* vtbl = mg->mg_vtbl;
        if (vtbl && vtbl->svt_len) {
            const I32 mgs_ix = S_reserve_mgs();
            S_save_magic(mgs_ix, sv);
            *result = vtbl->svt_len(sv, mg);
            // The function returns right after this, so it does not matter if the callback changed
            // the chain.
            S_restore_magic(reinterpret_cast<void*>(static_cast<intptr_t>(mgs_ix)));
            return true;
        }
    }
    return false;
}

}  // namespace

// Length in characters, or in bytes under IN_BYTES. A len callback decides alone; otherwise the
// string value is measured.
extern "C" U32 Zarn_mg_length(SV* sv) {
    U32 len;
    if (S_magic_len(sv, &len)) return len;
    STRLEN bytes;
    const char* s;
    if (SvPOK(sv)) {
        s = SvPVX(sv);
        bytes = SvCUR(sv);
    } else {
        // Get-magical values have their public flags off and so come here, where SV_GMAGIC asks
        // for the get callbacks to run first.
        s = Zarn_sv_2pv_flags(sv, &bytes, SV_GMAGIC);
    }
    // Tested after the string was fetched, since a get callback may change the UTF-8 flag. The two
    // bytes C3 A9 count as 1 with the flag and as 2 without it.
    if (SvUTF8(sv) && !IN_BYTES())
        return static_cast<U32>(Zarn_utf8_length(reinterpret_cast<const U8*>(s),
                                                 reinterpret_cast<const U8*>(s) + bytes));
    return static_cast<U32>(bytes);
}

// Size of an array through its len callback, or the body's fill field when no record has one. Any
// other kind of value without a len callback is an error.
extern "C" I32 Zarn_mg_size(SV* sv) {
    U32 len;
    if (S_magic_len(sv, &len)) return static_cast<I32>(len);
    if (SvTYPE(sv) == SVt_PVAV) return static_cast<I32>(SvBODY(sv)->xcur_u.fill);
    Zarn_croak("Size magic not implemented");
}

// Passes the magic of an aggregate on to its element nsv, with key and klen as the name of the new
// record. Returns the number of records handled plus whatever the copy callbacks reported.
extern "C" int Zarn_mg_copy(SV* sv, SV* nsv, const char* key, I32 klen) {
    int count = 0;
    for (MAGIC* mg = SvMAGIC(sv); mg; mg = mg->mg_next) {
        const MAGIC_VTBL* vtbl = mg->mg_vtbl;
        if ((mg->mg_flags & MGf_COPY) && vtbl && vtbl->svt_copy) {
            count += vtbl->svt_copy(sv, mg, nsv, key, klen);
            continue;
        }
        const char type = mg->mg_type;
        // Uppercase types belong to whole aggregates and have an element type to hand on;
        // lowercase and punctuation types are not copied. The uvar type is uppercase too but is
        // left out.
        if (type >= 'A' && type <= 'Z' && type != ZARN_MAGIC_uvar) {
            SV* obj = mg->mg_obj;
            if (type == ZARN_MAGIC_tied && !obj)
                obj = Zarn_sv_2mortal(Zarn_newRV(sv));  // a variable tied to itself
            else if (type == ZARN_MAGIC_regdata && obj)
                obj = sv;
            // Does nothing when nsv already has a record of this type, yet the count still goes
            // up.
            Zarn_sv_magic(nsv, obj, ZARN_MAGIC_element_of(type), key, klen);
            ++count;
        }
    }
    return count;
}

// Gives the new value of a localized variable the container magic of the old one. Each record is
// added at the head, so those copied by Zarn_sv_magicext end up in the opposite order.
extern "C" void Zarn_mg_localize(SV* sv, SV* nsv, bool setmagic) {
    for (MAGIC* mg = SvMAGIC(sv); mg; mg = mg->mg_next) {
        if (!S_is_container_magic(mg)) continue;
        const MAGIC_VTBL* vtbl = mg->mg_vtbl;
        if ((mg->mg_flags & MGf_LOCAL) && vtbl && vtbl->svt_local)
            vtbl->svt_local(nsv, mg);
        else
            Zarn_sv_magicext(nsv, mg->mg_obj, mg->mg_type, vtbl, mg->mg_ptr, mg->mg_len);
        if (SvREADONLY(sv)) SvFLAG_on(nsv, SVf_READONLY);
    }
    if (SvTYPE(nsv) >= SVt_PVMG && SvMAGIC(nsv)) {
        // Added to the bits Zarn_sv_magicext worked out, so nsv is at least as magical as sv was.
        SvFLAG_on(nsv, SvFLAGS(sv) & SVs_MAGIC_MASK);
        if (setmagic) {
            ZN_localizing = 1;
            if (SvSMAGICAL(nsv)) Zarn_mg_set(nsv);
            ZN_localizing = 0;
        }
    }
}

// Releases what a record owns: its name or private data and its object.
namespace {

// Mirrors the ownership rules of Zarn_sv_magicext. The record must be off the chain already, as it
// is freed here. A utf8 record owns its buffer whatever mg_len says, and the pointer of a
// regex_global record is never touched.
void S_release_record(MAGIC* mg) {
    if (mg->mg_type != ZARN_MAGIC_regex_global && mg->mg_ptr) {
        if (mg->mg_len > 0 || mg->mg_type == ZARN_MAGIC_utf8)
            Zarn_safesysfree(mg->mg_ptr);
        else if (mg->mg_len == MGLEN_SVKEY)
            SvREFCNT_dec(reinterpret_cast<SV*>(mg->mg_ptr));
    }
    if (mg->mg_flags & MGf_REFCOUNTED) SvREFCNT_dec(mg->mg_obj);
    Zarn_safesysfree(mg);
}

}  // namespace

// Releases the whole chain. Each free callback runs while its record is still at the head, and
// mg_next is read only afterwards, so a change the callback makes to that link is honoured.
extern "C" int Zarn_mg_free(SV* sv) {
    for (MAGIC* mg = SvMAGIC(sv); mg; mg = SvMAGIC(sv)) {
        const MAGIC_VTBL* vtbl = mg->mg_vtbl;
        if (vtbl && vtbl->svt_free) vtbl->svt_free(sv, mg);
        SvMAGIC(sv) = mg->mg_next;
        S_release_record(mg);
    }
    SvMAGIC(sv) = nullptr;
    SvFLAG_off(sv, SVs_MAGIC_MASK);
    return 0;
}

// Removes every record of the type, not just the first. Here a record is unlinked before its free
// callback runs, so the callback no longer finds it on the chain. Returns 0 even when nothing
// matched.
extern "C" int Zarn_sv_unmagic(SV* sv, int type) {
    if (SvTYPE(sv) < SVt_PVMG || !SvMAGIC(sv)) return 0;
    // The bits are off during a dispatch. Recomputing them then would switch magic back on under
    // the running callback, so the chain is re-examined only if they were on at the start.
    const bool had_magic_bits = SvMAGICAL(sv);
    MAGIC** link = &SvMAGIC(sv);
    while (MAGIC* mg = *link) {
        if (mg->mg_type != static_cast<char>(type)) {
            link = &mg->mg_next;
            continue;
        }
        *link = mg->mg_next;
        const MAGIC_VTBL* vtbl = mg->mg_vtbl;
        if (vtbl && vtbl->svt_free) vtbl->svt_free(sv, mg);
        S_release_record(mg);
    }
    if (!SvMAGIC(sv)) {
        SvFLAG_off(sv, SVs_MAGIC_MASK);
        // With no magic left, the private flags describe the value fully and are made public
        // again, so ordinary reads can use it directly.
        U32 priv = SvFLAGS(sv) & (SVp_IOK | SVp_NOK | SVp_POK);
        SvFLAG_on(sv, priv >> 4);
    } else if (had_magic_bits) {
        Zarn_mg_magical(sv);
    }
    return 0;
}

// ---------------------------------------------------------------- the numbered tables, for modules
extern "C" const MAGIC_VTBL* Zarn_get_vtbl(int vtbl_id) {
    static const MAGIC_VTBL* const tables[] = {
        &ZN_vtbl_sv,       &ZN_vtbl_env,      &ZN_vtbl_envelem,  &ZN_vtbl_sig,        &ZN_vtbl_sigelem,
        &ZN_vtbl_pack,     &ZN_vtbl_packelem, &ZN_vtbl_dbline,   &ZN_vtbl_isa,        &ZN_vtbl_isaelem,
        &ZN_vtbl_arylen,   nullptr,           &ZN_vtbl_mglob,    &ZN_vtbl_nkeys,      &ZN_vtbl_taint,
        &ZN_vtbl_substr,   &ZN_vtbl_vec,      &ZN_vtbl_pos,      &ZN_vtbl_bm,         &ZN_vtbl_fm,
        &ZN_vtbl_uvar,     &ZN_vtbl_defelem,  &ZN_vtbl_regexp,   &ZN_vtbl_collxfrm,   &ZN_vtbl_amagic,
        &ZN_vtbl_amagicelem, &ZN_vtbl_regdata, &ZN_vtbl_regdatum, &ZN_vtbl_backref,   &ZN_vtbl_utf8,
    };
    constexpr int count = static_cast<int>(sizeof tables / sizeof tables[0]);
    static_assert(count == 30, "numbered tables 0 to 29");
    return vtbl_id >= 0 && vtbl_id < count ? tables[vtbl_id] : nullptr;
}
