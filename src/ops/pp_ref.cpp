// References: the backslash operators, ref, bless, lock and the
// autovivification of an undefined variable into a reference.
#include "value/av.h"
#include "compile/cop.h"
#include "value/gv.h"
#include "value/hv.h"
#include "value/mg.h"
#include "ops/pp.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "base/util.h"
#include "base/util_rt.h"

// Makes references and acts on them, taking operands from the interpreter stack and leaving each
// result there. S_refto does the wrapping for the backslash operators and for lock on an array or
// hash, while vivification turns the variable itself into a reference, once
// pp_prepare_for_reference has emptied it. Every run function returns the next op and, where the
// stack depth changes, stores the new stack pointer first.
void runa::pp_prepare_for_reference(SV* sv) {
    if (SvTYPE(sv) >= SVt_PV && SvPVX(sv)) {
        if (SvOOK(sv)) Zarn_sv_backoff(sv);
        if (SvLEN(sv)) Zarn_safesysfree(SvPVX(sv));
        SvPVX(sv) = nullptr;
        SvLEN(sv) = 0;
        SvCUR(sv) = 0;
    }
    SvOK_off_flags(sv);
    if (SvTYPE(sv) < SVt_IV) Zarn_sv_upgrade(sv, SVt_IV);
}

// A new mortal reference to sv.  A pad temporary is copied, since its op
// overwrites it on the next run; a deferred element is created first.
namespace {

SV* S_refto(SV* sv) {
    SV* target;
    if (!sv) {
        target = Zarn_newSV(0);  // a hole of a flattened array
    } else if (SvTYPE(sv) == SVt_PVLV && LvTYPE(sv) == ZARN_MAGIC_defelem) {
        if (SvLVBODY(sv)->xlv_targlen) Zarn_vivify_defelem(sv);
        target = LvTARG(sv) ? SvREFCNT_inc(LvTARG(sv)) : &ZN_sv_undef;
    } else if (SvTYPE(sv) == SVt_PVAV) {
        // A reifiable array holds its elements uncounted, so it must take counts on them before a
        // reference lets it outlive its present use.
        if (AvREIFY(sv) && !AvREAL(sv)) Zarn_av_reify(sv);
        SvFLAG_off(sv, SVs_TEMP);
        target = SvREFCNT_inc(sv);
    } else if (SvFLAG(sv, SVs_PADTMP)) {
        target = Zarn_newSVsv(sv);
    } else {
        // A value marked temporary may have its buffer taken by a copy, which would empty it under
        // the new reference.
        SvFLAG_off(sv, SVs_TEMP);
        target = SvREFCNT_inc(sv);
    }
    SV* rv = Zarn_sv_newmortal();
    Zarn_sv_upgrade(rv, SVt_IV);
    SvRV(rv) = target;
    SvROK_on(rv);
    return rv;
}

}  // namespace

extern "C" OP* Zarn_pp_srefgen(void) {
    SV** sp = ZN_stack_sp;
    *sp = S_refto(*sp);
    return ZN_op->next;
}

extern "C" OP* Zarn_pp_refgen(void) {
    SV** sp = ZN_stack_sp;
    SV** first = ZN_stack_base + pop_mark() + 1;
    if (pp_gimme_want() == G_ARRAY) {
        const SSize_t n = sp - first + 1;
        // Room for all n mortals is made once; an empty list gives n = 0 and skips both this and
        // the loop.
        if (n > 0 && ZN_tmps_ix + n >= ZN_tmps_max) Zarn_tmps_grow(static_cast<I32>(n));
        for (SV** p = first; p <= sp; ++p) *p = S_refto(*p);
    } else {
        *first = S_refto(sp >= first ? *sp : &ZN_sv_undef);
        // Three operands leave one reference, to the last; none leaves a reference to undef, with
        // the stack one slot higher.
        sp = first;
    }
    ZN_stack_sp = sp;
    return ZN_op->next;
}

extern "C" OP* Zarn_pp_ref(void) {
    SV** sp = ZN_stack_sp;
    SV* sv = *sp;
    if (sv) SvGETMAGIC(sv);
    if (!sv || !SvROK(sv)) {
        *sp = &ZN_sv_no;
        return ZN_op->next;
    }
    SV* targ = ZN_curpad[ZN_op->targ];
    SV* referent = SvRV(sv);
    if (SvOBJECT(referent))
        Zarn_sv_set_stash_name(targ, SvSTASH(referent));
    else
        Zarn_sv_setpv(targ, Zarn_sv_reftype(referent, 0));
    SvSETMAGIC(targ);
    *sp = targ;
    return ZN_op->next;
}

extern "C" OP* Zarn_pp_bless(void) {
    SV** sp = ZN_stack_sp;
    HV* stash;
    if ((ZN_op->op_private & 0x0F) <= 1) {
        stash = CopSTASH(ZN_curcop);
    } else {
        SV* classname = *sp--;
        // An overloaded object passes, since it can supply a name as a string; a value with
        // get-magic passes because it has not been read yet.
        if (!SvGMAGICAL(classname) && SvROK(classname) && !SvAMAGIC(classname))
            Zarn_croak("Attempt to bless into a reference");
        STRLEN len = 0;
        const char* name = SvPV(classname, len);
        if (len == 0) {
            Zarn_ck_warner(packWARN(WARN_MISC), "Explicit blessing to '' (assuming package main)");
            name = "main";
            len = 4;
        }
        stash = Zarn_gv_stashpvn(name, static_cast<U32>(len), GV_ADD | (SvUTF8(classname) ? GVFETCH_UTF8 : 0));
    }
    Zarn_sv_bless(*sp, stash);
    ZN_stack_sp = sp;
    return ZN_op->next;
}

extern "C" OP* Zarn_pp_lock(void) {
    SV** sp = ZN_stack_sp;
    SV* sv = *sp;
    ZN_lockhook(sv);
    if (SvTYPE(sv) == SVt_PVAV || SvTYPE(sv) == SVt_PVHV) *sp = S_refto(sv);
    return ZN_op->next;
}

extern "C" void Zarn_vivify_ref(SV* sv, U32 to_what) {
    SvGETMAGIC(sv);
    // Tested after get-magic has run, so a value already defined, a reference included, stays as
    // it is.
    if (!pp_sv_undefined(sv)) return;
    if (SvREADONLY(sv)) Zarn_croak("%s", ZN_no_modify);
    pp_prepare_for_reference(sv);
    SV* referent;
    switch (to_what & OPpDEREF) {
    case OPpDEREF_AV: referent = Zarn_newAV(); break;
    case OPpDEREF_HV: referent = Zarn_newHV(); break;
    default: referent = Zarn_newSV(0); break;
    }
    // The new referent's first count passes to sv, so none is added.
    SvRV(sv) = referent;
    SvROK_on(sv);
    SvSETMAGIC(sv);
}
