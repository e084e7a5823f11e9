// Native subs: registering a native function under a name (the interface of
// every module's boot function) and constant subs, native subs whose
// function returns one stored value.
#include <cstring>

#include "compile/cop.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "value/mro.h"
#include "value/cv.h"
#include "compile/op_sub_internal.h"
#include "compile/op.h"
#include "compile/parser.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "base/util.h"

// Warns about a native sub replacing a defined one, which only the autouse
// module's stubs do.
namespace {

void S_warn_xsub_redefined(const char* name, CV* old) {
    if (!Zarn_ckwarn(packWARN(WARN_REDEFINE))) return;
    GV* oldgv = CvGV(old);
    HV* stash = oldgv ? GvSTASH(oldgv) : nullptr;
    const char* package = stash ? HvNAME_get(stash) : nullptr;
    if (!package || std::strcmp(package, "autouse") != 0) return;
    const U32 oldline = ZN_curcop->line;
    if (ZN_parser && ZN_parser->statement_line != PARSER_NO_LINE)
        ZN_curcop->line = ZN_parser->statement_line;
    Zarn_warner(packWARN(WARN_REDEFINE),
                CvCONST(old) ? "Constant subroutine %s redefined" : "Subroutine %s redefined", name);
    ZN_curcop->line = oldline;
}

void S_make_native(CV* cv, GV* gv, XSUBADDR_t subaddr, const char* filename) {
    CvGV(cv) = gv;
    if (filename) Zarn_gv_fetchfile(filename);
    CvFILE(cv) = const_cast<char*>(filename);
    CvFLAG_on(cv, CVf_ISXSUB);
    CvXSUB(cv) = subaddr;
}

}  // namespace

extern "C" CV* Zarn_newXS(const char* name, XSUBADDR_t subaddr, const char* filename) {
    const char* anon = ZN_curstash ? "__ANON__" : "__ANON__::__ANON__";
    GV* gv = Zarn_gv_fetchpv(name ? name : anon, GV_ADDMULTI, SVt_PVCV);
    if (!subaddr)
        Zarn_croak("panic: no address for '%s' in '%s'", name ? name : anon, filename ? filename : "");
    if (!name) {
        // The glob only names the sub; its slot is left alone.
        CV* cv = Zarn_newSV_type(SVt_PVCV);
        S_make_native(cv, gv, subaddr, filename);
        CvFLAG_on(cv, CVf_ANON);
        return cv;
    }

    CV* cv = GvCV(gv);
    if (cv) {
        if (GvCVGEN(gv)) {
            // only a cached inherited method
            GvCV(gv) = nullptr;
            SvREFCNT_dec(cv);
            cv = nullptr;
        } else if (CvROOT(cv) || GvFLAG(gv, GVf_ASSUMECV)) {
            S_warn_xsub_redefined(name, cv);
            GvCV(gv) = nullptr;
            SvREFCNT_dec(cv);
            cv = nullptr;
        } else {
            Zarn_cv_undef(cv);  // a declared stub: references to it see the native sub
        }
    }
    if (!cv) {
        cv = Zarn_newSV_type(SVt_PVCV);
        GvCV(gv) = cv;
        GvCVGEN(gv) = 0;
        Zarn_mro_method_changed_in(GvSTASH(gv));
    }
    S_make_native(cv, gv, subaddr, filename);
    S_process_special_blocks(name, gv, cv);
    return cv;
}

// Gives the code value an owned buffer as its string.
namespace {

void S_adopt_buffer(CV* cv, char* buf, STRLEN cur, STRLEN size) {
    if (SvPVX(cv) && SvLEN(cv) && !SvOOK(cv)) Zarn_safesysfree(SvPVX(cv));
    SvPVX(cv) = buf;
    SvCUR(cv) = cur;
    SvLEN(cv) = size;
}

}  // namespace

extern "C" CV* Zarn_newXS_flags(const char* name, XSUBADDR_t subaddr, const char* filename,
                                const char* proto, U32 flags) {
    CV* cv = Zarn_newXS(name, subaddr, filename);
    if (!(flags & XSFLAG_COPY_FILE)) {
        if (proto) S_set_cv_proto(cv, proto, std::strlen(proto));
        return cv;
    }
    const char* file = filename ? filename : "";
    const STRLEN flen = std::strlen(file);
    if (proto) {
        // One buffer: the prototype, then the file name with its NUL.  The
        // string length covers the prototype only.
        const STRLEN plen = std::strlen(proto);
        auto* buf = static_cast<char*>(Zarn_safesysmalloc(plen + flen + 1));
        std::memcpy(buf, proto, plen);
        std::memcpy(buf + plen, file, flen + 1);
        S_adopt_buffer(cv, buf, plen, plen + flen + 1);
        SvFLAG_on(cv, SVf_POK | SVp_POK);
        CvFILE(cv) = buf + plen;
    } else {
        auto* buf = static_cast<char*>(Zarn_safesysmalloc(flen + 1));
        std::memcpy(buf, file, flen + 1);
        S_adopt_buffer(cv, buf, flen, flen + 1);
        SvFLAG_off(cv, SVf_POK | SVp_POK);
        CvFILE(cv) = buf;
    }
    return cv;
}

extern "C" CV* Zarn_newCONSTSUB(HV* stash, const char* name, SV* sv) {
    const char* file = ZN_curcop ? CopFILE(ZN_curcop) : nullptr;
    Zarn_push_scope();
    if (ZN_curcop != &ZN_compiling) {
        Zarn_save_vptr(&ZN_curcop);
        ZN_curcop = &ZN_compiling;
    }
    Zarn_save_I32(reinterpret_cast<I32*>(&ZN_curcop->line));
    ZN_curcop->line = ZN_parser ? ZN_parser->statement_line : PARSER_NO_LINE;
    Zarn_save_hints();
    ZN_hints &= ~HINT_BLOCK_SCOPE;
    if (stash) {
        Zarn_save_hptr(&ZN_curstash);
        Zarn_save_hptr(&ZN_curcop->stash);
        ZN_curstash = stash;
        ZN_curcop->stash = stash;
    }
    CV* cv = Zarn_newXS_flags(name, const_sv_xsub, file ? file : "", "", XSFLAG_COPY_FILE);
    CvXSUBANY(cv).any_sv = sv;
    CvFLAG_on(cv, CVf_CONST);
    Zarn_pop_scope();
    return cv;
}

extern "C" void const_sv_xsub(CV* cv) {
    const I32 mark = pop_mark();
    SV* sv = CvXSUBANY(cv).any_sv;
    if (!sv) {
        ZN_stack_sp = ZN_stack_base + mark;
        return;
    }
    if (ZN_stack_max - (ZN_stack_base + mark) < 1)
        Zarn_stack_grow(ZN_stack_sp, ZN_stack_base + mark, 1);
    ZN_stack_base[mark + 1] = sv;
    ZN_stack_sp = ZN_stack_base + mark + 1;
}
