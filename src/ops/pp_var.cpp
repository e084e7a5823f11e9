// Dereferencing run functions for globs, scalars, $#array, subs and glob
// slots, and the rules for symbolic references (a string naming a package
// variable).
#include <cstring>

#include "value/av.h"
#include "compile/cop.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "value/mg.h"
#include "ops/pp.h"
#include "compile/op.h"
#include "value/overload.h"
#include "compile/pad.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "base/util.h"

// ---------------------------------------------------------------- shared helpers
IV runa::pp_array_base() {
    const COP* cop = ZN_curcop;
    // The hint bit spares statements that never set $[ the lookup in the hint hash; they get 0.
    if (!cop || !(cop->hints & HINT_ARYBASE)) return 0;
    SV* base = Zarn_refcounted_he_fetch(cop->hints_hash, nullptr, "$[", 2, 0, 0);
    if (!base || base == &ZN_sv_placeholder) return 0;
    return SvIOK(base) ? SvIVX(base) : Zarn_sv_2iv_flags(base, 0);
}

// Repeats the overload call on each result, ending when no method answers, when the value is no
// longer overloaded, or when the method returns a reference to the same thing. A result that is
// not a reference dies.
SV* runa::pp_deref_overload(SV* sv, int slot) {
    if (!ZN_amagic_generation) return sv;
    while (SvAMAGIC(sv)) {
        SV* result = Zarn_amagic_call(sv, &ZN_sv_undef, slot, OVL_NO_RIGHT | OVL_UNARY);
        if (!result) break;
        if (!SvROK(result)) Zarn_croak("Overloaded dereference did not return a reference");
        // An object may return itself to mean "dereference me directly"; without this test the
        // loop would never end.
        const bool same = result == sv || SvRV(result) == SvRV(sv);
        sv = result;
        if (same) break;
    }
    return sv;
}

namespace {

// The strict refs hint is kept in the op's private byte under the same bit, so its value has to
// fit in eight bits.
constexpr U8 OPp_STRICT_REFS = static_cast<U8>(HINT_STRICT_REFS);

inline OP* set_top(SV** sp, SV* result) {
    *sp = result;
    ZN_stack_sp = sp;
    return ZN_op->next;
}

inline bool is_glob(const SV* sv) { return isGV_with_GP(sv); }

[[noreturn]] void croak_strict_refs(SV* sv, const char* what) {
    // The message shows at most 32 characters, so a 40-byte string gets the dots and a 32-byte one
    // does not. SvCUR is read only once the value is known to be a string.
    const bool long_name = SvPOKp(sv) && SvCUR(sv) > 32;
    Zarn_croak("Can't use string (\"%-32p\"%s) as %s ref while \"strict refs\" in use", sv,
               long_name ? "..." : "", what);
}

void report_uninit_if_on(SV* sv) {
    if (Zarn_ckwarn(packWARN(WARN_UNINITIALIZED))) Zarn_report_uninit(sv);
}

// Lookup without creation, except for the interpreter's magical names.
GV* fetch_existing_glob(SV* name, svtype type) {
    GV* gv = Zarn_gv_fetchsv(name, 0, type);
    if (!gv && Zarn_is_gv_magical_sv(name, 0)) gv = Zarn_gv_fetchsv(name, GV_ADD, type);
    return gv;
}

// IV addition that wraps instead of overflowing.
inline IV iv_add_wrap(IV a, IV b) {
    return static_cast<IV>(static_cast<UV>(a) + static_cast<UV>(b));
}

}  // namespace

// *{$undef} used as an lvalue: the variable becomes a reference to a new
// glob, named after the container when the op knows one (the compiler left
// that name, such as "$fh", in the op's pad target).
namespace {

void S_vivify_glob(SV* sv, const OP* o) {
    HV* stash = CopSTASH(ZN_curcop);
    GV* gv;
    SV* name = o->targ ? ZN_curpad[o->targ] : nullptr;
    if (name && SvPOK(name)) {
        // The new value's single reference count passes to sv below, whereas the glob from
        // Zarn_newGVgen needs an extra count taken for sv.
        gv = Zarn_newSV(0);
        Zarn_gv_init(gv, stash, SvPVX(name), SvCUR(name), 0);
    } else {
        const char* pack = stash ? HvNAME_get(stash) : nullptr;
        gv = SvREFCNT_inc(Zarn_newGVgen(pack ? pack : "main"));
    }
    // Must come before the referent is stored, because it clears out the forms the value held
    // until now. Set magic runs last, when the reference is complete.
    pp_prepare_for_reference(sv);
    SvRV(sv) = gv;
    SvROK_on(sv);
    SvSETMAGIC(sv);
}

// The glob a reference stands for; an I/O handle gets a nameless glob of its own.
GV* S_glob_of_reference(SV* ref) {
    ref = pp_deref_overload(ref, AMG_DEREF_GV);
    SV* target = SvRV(ref);
    if (SvTYPE(target) == SVt_PVIO) {
        // The temporary glob takes its own count on the handle, so freeing the glob does not take
        // the handle away from its other owners.
        GV* gv = Zarn_sv_2mortal(Zarn_newSV(0));
        Zarn_gv_init(gv, nullptr, "", 0, 0);
        GvIOp(gv) = SvREFCNT_inc(target);
        return gv;
    }
    if (!is_glob(target)) Zarn_croak("Not a GLOB reference");
    return target;
}

}  // namespace

// Accepts a glob, a reference to one, or a name. An undefined variable is either turned into a
// glob reference, which the reference branch below then follows, or ends in an error or undef.
extern "C" OP* Zarn_pp_rv2gv(void) {
    const OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    SV* sv = *sp;
    GV* gv = nullptr;
    if (!SvROK(sv) && is_glob(sv)) {
        gv = sv;
    } else {
        // Get magic can turn the value into a reference, hence the second SvROK test.
        if (!SvROK(sv)) SvGETMAGIC(sv);
        if (!SvROK(sv)) {
            // The shared undef value must not be vivified, so it is excluded here and goes on to
            // the name rules below.
            if (pp_sv_undefined(sv) && sv != &ZN_sv_undef) {
                if (SvREADONLY(sv)) Zarn_croak("%s", ZN_no_modify);
                if (!(o->op_private & OPpDEREF)) {
                    if ((o->flags & OPf_REF) || (o->op_private & OPp_STRICT_REFS))
                        Zarn_croak(ZN_no_usym, "a symbol");
                    report_uninit_if_on(sv);
                    return set_top(sp, &ZN_sv_undef);
                }
                S_vivify_glob(sv, o);
            }
        }
        if (SvROK(sv)) {
            gv = S_glob_of_reference(sv);
        } else if ((o->flags & (OPf_SPECIAL | OPf_MOD)) == OPf_SPECIAL) {
            // A plain read must not create the symbol; a missing one gives undef.
            gv = fetch_existing_glob(sv, SVt_PVGV);
            if (!gv) return set_top(sp, &ZN_sv_undef);
        } else {
            if (o->op_private & OPp_STRICT_REFS) croak_strict_refs(sv, "a symbol");
            // The name is left on the stack unresolved, and no glob is created for it.
            if ((o->op_private & (OPpDONT_INIT_GV | OPpLVAL_INTRO)) == OPpDONT_INIT_GV) {
                ZN_stack_sp = sp;
                return o->next;
            }
            gv = Zarn_gv_fetchsv(sv, GV_ADD, SVt_PVGV);
        }
    }
    if (o->op_private & OPpLVAL_INTRO) Zarn_save_gp(gv, !(o->flags & OPf_SPECIAL));
    return set_top(sp, gv);
}

// Resolves a name to its glob for the dereferencing operators. On null the stack already holds the
// answer, and *spp may have moved, so the caller must store that pointer and go on to the next op.
// Under strict refs it never returns.
extern "C" GV* Zarn_softref2xv(SV* sv, const char* what, svtype type, SV*** spp) {
    const OP* o = ZN_op;
    const bool undefined = pp_sv_undefined(sv);
    if (o->op_private & OPp_STRICT_REFS) {
        if (undefined) Zarn_croak(ZN_no_usym, what);
        croak_strict_refs(sv, what);
    }
    if (undefined) {
        if (o->flags & OPf_REF) Zarn_croak(ZN_no_usym, what);
        report_uninit_if_on(sv);
        // Where an array or hash was wanted in list context, undef gives an empty list, so the
        // operand is popped; otherwise it is replaced by undef.
        if (type != SVt_PV && pp_gimme_block() == G_ARRAY) {
            --*spp;
            return nullptr;
        }
        **spp = &ZN_sv_undef;
        return nullptr;
    }
    if ((o->flags & (OPf_SPECIAL | OPf_MOD)) == OPf_SPECIAL) {
        GV* gv = fetch_existing_glob(sv, type);
        if (!gv) **spp = &ZN_sv_undef;
        return gv;
    }
    return Zarn_gv_fetchsv(sv, GV_ADD, type);
}

extern "C" OP* Zarn_pp_rv2sv(void) {
    const OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    SV* sv = *sp;
    GV* gv = nullptr;
    if (!SvROK(sv)) {
        if (is_glob(sv)) {
            gv = sv;
        } else {
            SvGETMAGIC(sv);
            if (!SvROK(sv)) {
                gv = Zarn_softref2xv(sv, "a SCALAR", SVt_PV, &sp);
                if (!gv) {
                    ZN_stack_sp = sp;
                    return o->next;
                }
            }
        }
    }
    SV* result;
    if (gv) {
        // The scalar slot of a glob may be empty; filling it means the result is never null.
        if (!GvSV(gv)) Zarn_gv_add_by_type(gv, SVt_NULL);
        result = GvSV(gv);
    } else {
        result = SvRV(pp_deref_overload(sv, AMG_DEREF_SV));
        // Types from SVt_PVAV up are not scalars, so references to arrays, hashes or subs stop
        // here.
        if (SvTYPE(result) >= SVt_PVAV) Zarn_croak("Not a SCALAR reference");
    }
    if (o->flags & OPf_MOD) {
        if (o->op_private & OPpLVAL_INTRO) {
            // Localizing saves a glob's scalar and goes on with the replacement, so it needs a
            // glob: either the operand still on the stack or the one found by name. A bare
            // reference has none and dies.
            const bool through_glob_op = (o->flags & OPf_KIDS) && OpTYPE(cUNOPx(const_cast<OP*>(o))->first) == OP_NULL;
            if (through_glob_op && is_glob(*sp))
                result = Zarn_save_scalar(*sp);
            else if (gv)
                result = Zarn_save_scalar(gv);
            else
                Zarn_croak("%s", ZN_no_localize_ref);
        } else if (o->op_private & OPpDEREF) {
            // Another dereference follows, so an undefined scalar is made a reference of the kind
            // these flag bits name.
            Zarn_vivify_ref(result, o->op_private & OPpDEREF);
        }
    }
    return set_top(sp, result);
}

extern "C" OP* Zarn_pp_av2arylen(void) {
    const OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    AV* av = *sp;
    // An operand of a possible lvalue sub's return counts as an lvalue only if the sub was called
    // as one.
    const bool lvalue = (o->flags & OPf_MOD) || ((o->op_private & OPpMAYBE_LVSUB) && Zarn_is_lvalue_sub());
    if (lvalue) {
        // The array keeps one magical scalar standing for $#array; it is made on first use and
        // shared by later ones, and its magic links it back to the array.
        SV** slot = Zarn_av_arylen_p(av);
        if (!*slot) {
            *slot = Zarn_newSV_type(SVt_PVMG);
            Zarn_sv_magic(*slot, av, ZARN_MAGIC_arylen, nullptr, 0);
        }
        return set_top(sp, *slot);
    }
    // Both sources give the last index, not the count: three elements give 2, or 3 when $[ is 1,
    // and an empty array gives -1 with $[ at 0.
    const IV last = SvRMAGICAL(av) ? static_cast<IV>(Zarn_mg_size(av)) : static_cast<IV>(AvFILLp(av));
    return set_top(sp, Zarn_sv_2mortal(Zarn_newSViv(iv_add_wrap(last, pp_array_base()))));
}

extern "C" OP* Zarn_pp_rv2cv(void) {
    const OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    // 1 lets the lookup create the symbol, 0 only looks, and GV_NOEXPAND leaves a symbol stored as
    // a bare reference unexpanded, so that it can be returned as such below.
    I32 mode = 1;
    if (o->flags & OPf_SPECIAL)
        mode = 0;
    else if ((o->op_private & (OPpMAY_RETURN_CONSTANT | OPpLVAL_INTRO)) == OPpMAY_RETURN_CONSTANT)
        mode = GV_NOEXPAND | GV_ADD;
    HV* stash = nullptr;
    GV* gv = nullptr;
    CV* cv = Zarn_sv_2cv(*sp, &stash, &gv, mode);
    SV* result = &ZN_sv_undef;
    if (cv) {
        // A closure prototype is cloned on each run, so the result captures the variables of this
        // moment; the clone is mortal.
        if (CvCLONE(cv)) cv = Zarn_sv_2mortal(Zarn_cv_clone(cv));
        if (o->op_private & OPpLVAL_INTRO) {
            // The lvalue check applies to the sub finally chosen, so an autoload sub found for the
            // glob's name replaces cv first.
            if (gv && is_glob(gv) && GvCV(gv) == cv) {
                if (GV* autoload = Zarn_gv_autoload4(GvSTASH(gv), GvNAME(gv), GvNAMELEN(gv), false))
                    if (GvCV(autoload)) cv = GvCV(autoload);
            }
            if (!CvLVALUE(cv)) Zarn_croak("Can't modify non-lvalue subroutine call");
        }
        result = cv;
    } else if (mode == (GV_NOEXPAND | GV_ADD) && gv && SvROK(gv)) {
        result = gv;
    }
    return set_top(sp, result);
}

// The glob slot a *glob{KEY} key names, or null.
namespace {

// The first letter selects the candidates and the full comparison settles it, so "HASHES" matches
// nothing. The key must not be empty, which pp_gelem ensures.
SV* S_glob_slot(GV* gv, const char* key, STRLEN len) {
    auto is = [&](const char* word) { return len == std::strlen(word) && std::memcmp(key, word, len) == 0; };
    switch (key[0]) {
    case 'A':
        if (is("ARRAY")) return GvAV(gv);
        break;
    case 'C':
        // A nonzero GvCVGEN marks a method cached from a parent class, which is not the glob's own
        // sub.
        if (is("CODE")) return GvCVGEN(gv) ? nullptr : GvCV(gv);
        break;
    case 'F':
        if (is("FILEHANDLE")) {
            Zarn_ck_warner_d(packWARN(WARN_DEPRECATED), "Use of *glob{FILEHANDLE} is deprecated");
            return GvIOp(gv);
        }
        if (is("FORMAT")) return GvFORM(gv);
        break;
    case 'G':
        if (is("GLOB")) return gv;
        break;
    case 'H':
        if (is("HASH")) return GvHV(gv);
        break;
    case 'I':
        if (is("IO")) return GvIOp(gv);
        break;
    case 'S':
        if (is("SCALAR")) {
            // SCALAR alone fills an empty slot, so it yields a reference where the other kinds
            // yield undef.
            if (!GvSV(gv)) Zarn_gv_add_by_type(gv, SVt_NULL);
            return GvSV(gv);
        }
        break;
    }
    return nullptr;
}

}  // namespace

extern "C" OP* Zarn_pp_gelem(void) {
    SV** sp = ZN_stack_sp;
    // The key is popped and the glob below it becomes the slot for the result.
    SV* keysv = *sp--;
    GV* gv = *sp;
    STRLEN len = 0;
    const char* key = SvPV(keysv, len);
    SV* result = &ZN_sv_undef;
    if (key && is_glob(gv)) {
        // NAME and PACKAGE give strings; the other keys give a new reference to the slot's
        // contents, or undef for an empty slot or unknown key.
        if (len == 4 && std::memcmp(key, "NAME", 4) == 0) {
            result = Zarn_sv_2mortal(Zarn_newSVhek(GvNAME_HEK(gv)));
        } else if (len == 7 && std::memcmp(key, "PACKAGE", 7) == 0) {
            HV* stash = GvSTASH(gv);
            const char* name = stash ? HvNAME_get(stash) : nullptr;
            result = Zarn_sv_2mortal(Zarn_newSVpv(name ? name : "__ANON__", 0));
        } else if (len > 0) {
            if (SV* slot = S_glob_slot(gv, key, len)) result = Zarn_sv_2mortal(Zarn_newRV(slot));
        }
    }
    return set_top(sp, result);
}
