// Code values: the prototype check between a declaration and a definition,
// the constant a constant sub returns, and emptying a code value (its op
// tree, pad and outer link) while keeping the value itself.
#include <cstring>

#include "base/util.h"
#include "compile/pad.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/sv_format.h"
#include "vm/scope.h"

extern "C" void Zarn_cv_ckproto_len(const CV* cv, const GV* gv, const char* p, STRLEN len) {
    CV* c = const_cast<CV*>(cv);
    const bool had = SvPOK(c);
    if (!p && !had) return;
    if (p && had && SvCUR(c) == len && std::memcmp(SvPVX(c), p, len) == 0) return;
    if (!Zarn_ckwarn_d(packWARN(WARN_PROTOTYPE))) return;
    SV* msg = Zarn_sv_newmortal();
    Zarn_sv_setpvn(msg, "Prototype mismatch:", 19);
    if (gv) {
        SV* name = Zarn_sv_newmortal();
        Zarn_gv_efullname4(name, gv, nullptr, true);
        Zarn_sv_catpvf(msg, " sub %-p", name);
    }
    if (had)
        Zarn_sv_catpvf(msg, " (%.*s)", static_cast<int>(SvCUR(c)), SvPVX(c));
    else
        Zarn_sv_catpvn_flags(msg, ": none", 6, 0);
    Zarn_sv_catpvn_flags(msg, " vs ", 4, 0);
    if (p)
        Zarn_sv_catpvf(msg, "(%.*s)", static_cast<int>(len), p);
    else
        Zarn_sv_catpvn_flags(msg, "none", 4, 0);
    Zarn_warner(packWARN(WARN_PROTOTYPE), "%-p", msg);
}

extern "C" SV* Zarn_cv_const_sv(const CV* cv) {
    if (!cv) return nullptr;
    CV* c = const_cast<CV*>(cv);
    if (SvTYPE(c) != SVt_PVCV && SvTYPE(c) != SVt_PVFM) return nullptr;
    // Only a native constant sub holds its value; a script sub marked
    // constant (a closure prototype) keeps its start op in that slot.
    return CvCONST(c) && CvISXSUB(c) ? CvXSUBANY(c).any_sv : nullptr;
}

extern "C" void Zarn_cv_undef(CV* cv) {
    if (!CvISXSUB(cv) && CvROOT(cv)) {
        if (SvTYPE(cv) == SVt_PVCV && CvDEPTH(cv)) Zarn_croak("Can't undef active subroutine");
        Zarn_push_scope();
        Zarn_save_pushptr(ZN_comppad, SK_PAD);
        ZN_comppad = nullptr;
        ZN_curpad = nullptr;
        Zarn_op_free(CvROOT(cv));
        CvROOT(cv) = nullptr;
        CvSTART(cv) = nullptr;
        Zarn_pop_scope();
    }
    SvFLAG_off(cv, SVf_POK | SVp_POK);
    CvGV(cv) = nullptr;
    Zarn_pad_undef(cv);
    if (!SvREFCNT(cv) && CvOUTSIDE(cv)) {
        if (!CvWEAKOUTSIDE(cv)) SvREFCNT_dec(CvOUTSIDE(cv));
        CvOUTSIDE(cv) = nullptr;
    }
    if (CvCONST(cv)) {
        SV* constant = CvXSUBANY(cv).any_sv;
        CvXSUBANY(cv).any_sv = nullptr;
        CvFLAG_off(cv, CVf_CONST);
        SvREFCNT_dec(constant);
    }
    if (CvISXSUB(cv)) CvXSUB(cv) = nullptr;
    CvFLAGS(cv) &= CVf_WEAKOUTSIDE;
}
