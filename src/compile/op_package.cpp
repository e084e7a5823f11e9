// Packages, use and no, run-time module loading, and do FILE.  A use or no
// declaration compiles into a BEGIN block (require, then VERSION, then
// import or unimport) that runs as soon as it is compiled, so the module
// takes effect for the rest of the compilation.
#include <cstdarg>
#include <cstring>

#include "compile/cop.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "value/cv.h"
#include "compile/op_sub_internal.h"
#include "compile/op_internal.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "compile/parser.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "base/util.h"

// The rest of the enclosing block is a statement context again.
namespace {

void S_end_of_declaration() {
    ZN_hints |= HINT_BLOCK_SCOPE;
    if (!ZN_parser) return;
    ZN_parser->statement_line = PARSER_NO_LINE;
    ZN_parser->expectation = EXP_STATEMENT;
}

void S_unshare_name(void* hek) { Zarn_unshare_hek(static_cast<HEK*>(hek)); }

}  // namespace

extern "C" void Zarn_package(OP* o) {
    SV* name = cSVOPx(o)->sv;
    Zarn_save_hptr(&ZN_curstash);
    Zarn_save_vptr(&ZN_curstname);
    ZN_curstash = Zarn_gv_stashsv(name, GV_ADD);
    STRLEN len = 0;
    const char* text = SvPV(name, len);
    ZN_curstname = Zarn_share_hek(text, static_cast<I32>(len),
                                  zarn_hash_bytes(static_cast<U32>(ZN_hash_seed), text, len));
    // The copy goes with the scope, before the saved name comes back.
    Zarn_save_destructor_x(S_unshare_name, ZN_curstname);
    S_end_of_declaration();
    Zarn_op_free(o);
}

extern "C" void Zarn_package_version(OP* v) {
    const U32 saved_hints = ZN_hints;
    ZN_hints &= ~HINT_STRICT_VARS;
    GV* gv = Zarn_gv_fetchpvn_flags("VERSION", 7, GV_ADDMULTI, SVt_PV);
    SV* version = GvSV(Zarn_gv_add_by_type(gv, SVt_NULL));
    ZN_hints = saved_hints;
    Zarn_sv_setsv_flags(version, cSVOPx(v)->sv, SV_GMAGIC | SV_NOSTEAL);
    Zarn_op_free(v);
}

namespace {

inline bool S_is_numeric(SV* sv) { return sv && (SvFLAGS(sv) & (SVp_IOK | SVp_NOK)); }

// MODULE->method(args): the module name, the arguments, the method.
OP* S_class_method_call(SV* module, OP* args, const char* method) {
    OP* list = Zarn_append_elem(OP_LIST, Zarn_newSVOP(OP_CONST, 0, Zarn_newSVsv(module)), Zarn_list(args));
    list = Zarn_append_elem(OP_LIST, list,
                            Zarn_newSVOP(OP_METHOD_NAMED, 0,
                                         Zarn_newSVpvn_share(method, static_cast<I32>(std::strlen(method)), 0)));
    return Zarn_convert(OP_ENTERSUB, OPf_STACKED | OPf_SPECIAL, list);
}

}  // namespace

extern "C" void Zarn_utilize(int aver, I32 floor, OP* version, OP* idop, OP* arg) {
    if (OpTYPE(idop) != OP_CONST) Zarn_croak("Module name must be constant");
    SV* module = cSVOPx(idop)->sv;

    OP* veop = nullptr;
    if (version) {
        const bool numeric = OpTYPE(version) == OP_CONST && S_is_numeric(cSVOPx(version)->sv);
        if (!arg && !numeric) {
            arg = version;  // use Foo 'x': an import list, not a version
        } else {
            if (!numeric) Zarn_croak("Version number must be a constant number");
            veop = S_class_method_call(module, version, "VERSION");
        }
    }

    OP* imop;
    if (arg && OpTYPE(arg) == OP_STUB) {
        imop = arg;  // use Foo (): no import
    } else if (S_is_numeric(module)) {
        // use VERSION: nothing to import
        imop = nullptr;
        if (arg) Zarn_op_free(arg);
        if (!aver) idop->op_private |= OPpCONST_NOVER;
    } else {
        imop = S_class_method_call(module, arg, aver ? "import" : "unimport");
    }

    OP* body = Zarn_newSTATEOP(0, nullptr, Zarn_newUNOP(OP_REQUIRE, 0, idop));
    body = Zarn_append_elem(OP_LINESEQ, body, Zarn_newSTATEOP(0, nullptr, veop));
    body = Zarn_append_elem(OP_LINESEQ, body, Zarn_newSTATEOP(0, nullptr, imop));
    Zarn_newATTRSUB(floor, Zarn_newSVOP(OP_CONST, 0, Zarn_newSVpvn_share("BEGIN", 5, 0)), nullptr,
                    nullptr, body);

    S_end_of_declaration();
    ZN_cop_seqmax++;
}

extern "C" void Zarn_vload_module(U32 flags, SV* name, SV* ver, va_list* args) {
    OP* modname = Zarn_newSVOP(OP_CONST, 0, name);
    modname->op_private |= OPpCONST_BARE;
    OP* veop = ver ? Zarn_newSVOP(OP_CONST, 0, ver) : nullptr;
    OP* imop = nullptr;
    if (flags & LOAD_MODULE_NOIMPORT) {
        imop = Zarn_sawparens(Zarn_newNULLLIST());
    } else if (flags & LOAD_MODULE_IMPORTOPS) {
        imop = va_arg(*args, OP*);
    } else {
        for (SV* sv = va_arg(*args, SV*); sv; sv = va_arg(*args, SV*))
            imop = Zarn_append_elem(OP_LIST, imop, Zarn_newSVOP(OP_CONST, 0, sv));
    }
    Zarn_push_scope();
    Zarn_save_vptr(&ZN_curcop);
    Zarn_lex_start(nullptr, nullptr, false);
    Zarn_utilize(!(flags & LOAD_MODULE_DENY), Zarn_start_subparse(0, 0), veop, modname, imop);
    Zarn_pop_scope();
}

namespace {
struct va_guard {
    va_list* args;
    ~va_guard() { va_end(*args); }
};
}  // namespace

extern "C" void Zarn_load_module(U32 flags, SV* name, SV* ver, ...) {
    va_list args;
    va_start(args, ver);
    va_guard guard{&args};
    Zarn_vload_module(flags, name, ver, &args);
}

// A sub named do that was imported (into this package or CORE::GLOBAL::)
// replaces the built-in do FILE.
namespace {

bool S_is_imported_sub(GV* gv) {
    return gv && isGV_with_GP(gv) && GvCVu(gv) && (GvFLAGS(gv) & GVf_IMPORTED_CV);
}

GV* S_do_override() {
    GV* gv = Zarn_gv_fetchpvn_flags("do", 2, GV_NOTQUAL, SVt_PVCV);
    if (S_is_imported_sub(gv)) return gv;
    if (!ZN_globalstash) return nullptr;
    SV** gvp = hv_fetch(ZN_globalstash, "do", 2, false);
    gv = gvp ? *gvp : nullptr;
    return S_is_imported_sub(gv) ? gv : nullptr;
}

}  // namespace

extern "C" OP* Zarn_dofile(OP* term, I32 force_builtin) {
    if (GV* gv = force_builtin ? nullptr : S_do_override()) {
        OP* sub = Zarn_scalar(Zarn_newUNOP(OP_RV2CV, 0, Zarn_newGVOP(OP_GV, 0, gv)));
        return Zarn_ck_subr(Zarn_newUNOP(OP_ENTERSUB, OPf_STACKED, Zarn_append_elem(OP_LIST, term, sub)));
    }
    return Zarn_newUNOP(OP_DOFILE, 0, Zarn_scalar(term));
}
