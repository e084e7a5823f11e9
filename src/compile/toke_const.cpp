// Literal constants handed to the handlers registered in %^H (overloaded
// numbers, strings and patterns, and the names of \N{...} escapes).
#include <cstring>

#include "value/gv.h"
#include "value/hv.h"
#include "value/sv_conv.h"
#include "value/sv_format.h"
#include "compile/toke_internal.h"

using namespace toke;

namespace {

// Takes over msg: its reference is dropped once the text has been reported.
void report(SV* msg) {
    Zarn_yyerror(SvPVX(msg));
    SvREFCNT_dec(msg);
}

SV* errsv() { return ZN_errgv && GvGP(ZN_errgv) ? GvSV(ZN_errgv) : nullptr; }

}  // namespace

namespace toke {

// Passes a literal to the handler stored in %^H under key and returns its result, or sv itself
// when no handler can be used.
SV* S_new_constant(const char* s, STRLEN len, const char* key, STRLEN keylen, SV* sv, SV* pv, const char* type,
                   STRLEN typelen) {
    parser_state* p = PS();
    const char* kind = type ? type : "undef";
    const int kindlen = type ? static_cast<int>(typelen) : 5;
    const bool charnames = keylen == 9 && std::memcmp(key, "charnames", 9) == 0;
    HV* table = ZN_hintgv && GvGP(ZN_hintgv) ? GvHV(ZN_hintgv) : nullptr;
    if (!table || !(ZN_hints & HINT_LOCALIZE_HH_BIT)) {
        report(Zarn_newSVpvf("Constant(%.*s) unknown: %s", kindlen, kind,
                             charnames ? "(possibly a missing \"use charnames ...\")" : ""));
        return sv;
    }
    if (p->error_count && charnames) return &ZN_sv_undef;
    SV** cvp = hv_fetch(table, key, static_cast<I32>(keylen), false);
    if (!cvp || !*cvp || !SvOK(*cvp)) {
        report(Zarn_newSVpvf("Constant(%.*s): %s%.*s%s", kindlen, kind, "$^H{", static_cast<int>(keylen), key,
                             "} is not defined"));
        return sv;
    }
    SV* handler = *cvp;
    // From here sv is mortal, so the result below needs a reference of its own; the early returns
    // above leave sv untouched. Doing this before save_tmps keeps sv alive through free_tmps,
    // which drops just the later temporaries.
    Zarn_sv_2mortal(sv);
    if (!pv && s) pv = Zarn_newSVpvn_flags(s, len, SVs_TEMP);
    SV* typesv = (type && pv) ? Zarn_newSVpvn_flags(type, typelen, SVs_TEMP) : &ZN_sv_undef;

    push_stackinfo(ZARNSI_OVERLOAD);
    Zarn_push_scope();
    save_tmps();
    SV** sp = ZN_stack_sp;
    push_mark(sp);
    sp = stack_extend(sp, 3);
    // The handler receives source text, value and type or, when there is no source text, the value
    // alone.
    if (pv) *++sp = pv;
    *++sp = sv;
    if (pv) *++sp = typesv;
    ZN_stack_sp = sp;
    // Outside an eval a dying handler is trapped here: its message becomes a compile error and sv
    // the result. Inside one, the exception goes on to the surrounding eval.
    Zarn_call_sv(handler, G_SCALAR | (ZN_in_eval ? 0 : G_EVAL));
    SV* res;
    SV* err = errsv();
    if (!ZN_in_eval && err && Zarn_sv_2bool(err)) {
        Zarn_sv_catpvn_flags(err, "Propagated", 10, 0);
        STRLEN elen = 0;
        const char* etext = SvPV(err, elen);
        Zarn_yyerror(etext);
        ZN_stack_sp--;
        res = SvREFCNT_inc(sv);
    } else {
        // The reference is taken before free_tmps, as the returned value may be a temporary.
        res = SvREFCNT_inc(*ZN_stack_sp--);
    }
    free_tmps();
    Zarn_pop_scope();
    pop_stackinfo();
    if (!SvOK(res)) {
        report(Zarn_newSVpvf("Constant(%.*s): %s%.*s%s", kindlen, kind, "Call to &{$^H{", static_cast<int>(keylen),
                             key, "}} did not return a defined value"));
    }
    return res;
}

}  // namespace toke
