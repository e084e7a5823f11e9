// Messages, die and warn: the message text with its location, delivery to
// the error log (or its tie), the __DIE__ and __WARN__ hooks, and the
// unwinding to the innermost catch point.
#include "base/util.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "compile/cop.h"
#include "compile/op.h"
#include "io/io.h"
#include "io/zarnio.h"
#include "regex/regexp.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/mg.h"
#include "value/sv_conv.h"
#include "value/sv_format.h"
#include "vm/context.h"
#include "vm/run.h"
#include "vm/scope.h"

namespace {

constexpr U32 S_MESS_SV_REFCNT = 1u << 30;

}  // namespace

extern "C" {
SV* ZN_mess_sv = nullptr;
SV* ZN_warnhook = nullptr;
SV* ZN_diehook = nullptr;
}

// ================================================================ messages

// A new mortal empty string; during global destruction the one value
// ZN_mess_sv, made outside the arenas so that it survives their sweeps.
namespace {

SV* S_mess_alloc() {
    if (!ZN_dirty) return Zarn_sv_2mortal(Zarn_newSVpvn("", 0));
    if (!ZN_mess_sv) {
        SV* sv = static_cast<SV*>(Zarn_safesyscalloc(1, sizeof(SV)));
        sv->sv_any = Zarn_safesyscalloc(1, sizeof(XPVMG));
        sv->sv_flags = SVt_PVMG;
        sv->sv_refcnt = S_MESS_SV_REFCNT;
        sv->sv_u.pv = nullptr;
        ZN_mess_sv = sv;
    }
    return ZN_mess_sv;
}

// The statement nearest to the current op: ops of a statement follow the
// statement op as its siblings, and a statement optimised away stays in the
// tree as a nulled op that remembers it was a statement.
const COP* S_closest_cop(const COP* cop, const OP* o) {
    if (!o || o == ZN_op) return cop;
    if (o->flags & OPf_KIDS) {
        for (const OP* kid = cUNOPx(const_cast<OP*>(o))->first; kid; kid = kid->sibling) {
            if (OpTYPE(kid) == OP_NULL && kid->targ == OP_NEXTSTATE)
                cop = reinterpret_cast<const COP*>(kid);
            if (const COP* found = S_closest_cop(cop, kid)) return found;
        }
    }
    return nullptr;
}

bool S_rs_is_newline() {
    SV* rs = ZN_rs;
    return rs && SvPOK(rs) && SvCUR(rs) == 1 && SvPVX(rs)[0] == '\n';
}

// Appends " at FILE line N", the last-read handle and the destruction note.
void S_append_location(SV* sv) {
    if (ZN_curcop) {
        const COP* cop = S_closest_cop(ZN_curcop, ZN_curcop->sibling);
        if (!cop) cop = ZN_curcop;
        if (CopLINE(cop))
            Zarn_sv_catpvf(sv, " at %s line %ld", CopFILE(cop), static_cast<long>(CopLINE(cop)));
    }
    GV* gv = ZN_last_in_gv;
    if (gv && isGV_with_GP(gv)) {
        IO* io = GvIOp(gv);
        if (io && SvTYPE(io) == SVt_PVIO && IoLINES(io))
            Zarn_sv_catpvf(sv, ", <%s> %s %ld", gv == ZN_argvgv ? "" : GvNAME(gv),
                           S_rs_is_newline() ? "line" : "chunk", static_cast<long>(IoLINES(io)));
    }
    if (ZN_dirty) Zarn_sv_catpvn_flags(sv, " during global destruction", 26, 0);
    Zarn_sv_catpvn_flags(sv, ".\n", 2, 0);
}

}  // namespace

extern "C" SV* Zarn_vmess(const char* pat, va_list* args) {
    SV* sv = S_mess_alloc();
    Zarn_sv_vsetpvfn(sv, pat, strlen(pat), args, nullptr, 0, nullptr);
    if (!SvCUR(sv) || SvPVX(sv)[SvCUR(sv) - 1] != '\n') S_append_location(sv);
    return sv;
}

extern "C" SV* Zarn_mess(const char* pat, ...) {
    va_list ap;
    va_start(ap, pat);
    SV* sv = Zarn_vmess(pat, &ap);
    va_end(ap);
    return sv;
}

extern "C" char* Zarn_vform(const char* pat, va_list* args) {
    SV* sv = S_mess_alloc();
    Zarn_sv_vsetpvfn(sv, pat, strlen(pat), args, nullptr, 0, nullptr);
    return SvPVX(sv);
}

extern "C" char* Zarn_form(const char* pat, ...) {
    va_list ap;
    va_start(ap, pat);
    char* s = Zarn_vform(pat, &ap);
    va_end(ap);
    return s;
}

// ---------------------------------------------------------------- argument-stack pushes

namespace {

void S_push_mark() {
    if (++ZN_markstack_ptr == ZN_markstack_max) Zarn_markstack_grow();
    *ZN_markstack_ptr = static_cast<I32>(ZN_stack_sp - ZN_stack_base);
}

void S_push_args(SV* a, SV* b) {
    const SSize_t n = b ? 2 : 1;
    if (ZN_stack_max - ZN_stack_sp < n) ZN_stack_sp = Zarn_stack_grow(ZN_stack_sp, ZN_stack_sp, n);
    *++ZN_stack_sp = a;
    if (b) *++ZN_stack_sp = b;
}

void S_open_temps_bracket() {
    Zarn_save_int(&ZN_tmps_floor);
    ZN_tmps_floor = ZN_tmps_ix;
}

void S_free_temps_bracket() {
    if (ZN_tmps_ix > ZN_tmps_floor) Zarn_free_tmps();
}

// ---------------------------------------------------------------- delivery

bool S_stderr_is_tied(IO** iop, MAGIC** mgp) {
    GV* gv = ZN_stderrgv;
    if (!gv || !SvREFCNT(gv) || !isGV_with_GP(gv)) return false;
    IO* io = GvIOp(gv);
    if (!io || !SvRMAGICAL(io)) return false;
    MAGIC* mg = Zarn_mg_find(io, 'q');
    if (!mg) return false;
    *iop = io;
    *mgp = mg;
    return true;
}

ZarnIO* S_error_log() {
    GV* gv = ZN_stderrgv;
    if (gv && isGV_with_GP(gv)) {
        IO* io = GvIOp(gv);
        if (io && IoOFP(io)) return IoOFP(io);
    }
    return Zarn_ZarnIO_stderr();
}

}  // namespace

extern "C" void Zarn_write_to_stderr(SV* msv) {
    IO* io;
    MAGIC* mg;
    if (S_stderr_is_tied(&io, &mg)) {
        Zarn_push_scope();
        S_open_temps_bracket();
        Zarn_save_re_context();
        Zarn_save_sptr(&ZN_stderrgv);
        ZN_stderrgv = nullptr;
        push_stackinfo(ZARNSI_MAGIC);
        SV* obj = mg->mg_obj;
        S_push_mark();
        S_push_args(obj ? obj : Zarn_sv_2mortal(Zarn_newRV(io)), msv);
        Zarn_call_method("PRINT", G_SCALAR);
        pop_stackinfo();
        S_free_temps_bracket();
        Zarn_pop_scope();
        return;
    }
    STRLEN len;
    const char* s = SvPOK(msv) ? (len = SvCUR(msv), SvPVX(msv)) : Zarn_sv_2pv_flags(msv, &len, SV_GMAGIC);
    ZarnIO* fp = S_error_log();
    Zarn_ZarnIO_write(fp, s, len);
    Zarn_ZarnIO_flush(fp);
}

// Runs the __WARN__ or __DIE__ hook with the message; false when there is no
// runnable hook and the message takes its normal way.
namespace {

bool S_vdie_common(SV* message, bool warn) {
    SV** hook = warn ? &ZN_warnhook : &ZN_diehook;
    SV* hookval = *hook;
    if (!hookval) return false;

    Zarn_push_scope();
    Zarn_save_sptr(hook);
    *hook = nullptr;
    HV* stash;
    GV* gv;
    CV* cv = Zarn_sv_2cv(hookval, &stash, &gv, 0);
    Zarn_pop_scope();
    if (!cv || CvDEPTH(cv) || (!CvROOT(cv) && !CvXSUB(cv))) return false;

    Zarn_push_scope();
    Zarn_save_re_context();
    if (warn) {
        Zarn_save_sptr(&ZN_warnhook);
        ZN_warnhook = nullptr;
    }
    SV* arg;
    if (warn || message) {
        arg = Zarn_newSVsv(message);
        SvFLAG_on(arg, SVf_READONLY);
        Zarn_save_freesv(arg);
    } else {
        arg = GvSV(ZN_errgv);
    }
    push_stackinfo(warn ? ZARNSI_WARNHOOK : ZARNSI_DIEHOOK);
    S_push_mark();
    S_push_args(arg, nullptr);
    Zarn_call_sv(cv, G_DISCARD);
    pop_stackinfo();
    Zarn_pop_scope();
    return true;
}

}  // namespace

void util_run_diehook(SV* msv) {
    if (ZN_diehook) S_vdie_common(msv, false);
}

// Builds the die message (queued compile errors first) and runs the die hook.
namespace {

SV* S_vdie_croak_common(const char* pat, va_list* args) {
    SV* msv = nullptr;
    if (pat) {
        msv = Zarn_vmess(pat, args);
        if (ZN_errors && SvCUR(ZN_errors)) {
            Zarn_sv_catsv_flags(ZN_errors, msv, 0);
            msv = Zarn_sv_mortalcopy(ZN_errors);
            Zarn_sv_setpvn(ZN_errors, "", 0);
        }
    }
    if (ZN_diehook) S_vdie_common(msv, false);
    return msv;
}

}  // namespace

extern "C" void Zarn_vcroak(const char* pat, va_list* args) {
    SV* msv = S_vdie_croak_common(pat, args);
    Zarn_die_where(msv);
}

extern "C" void Zarn_croak(const char* pat, ...) {
    va_list ap;
    va_start(ap, pat);
    Zarn_vcroak(pat, &ap);
}

extern "C" OP* Zarn_die(const char* pat, ...) {
    va_list ap;
    va_start(ap, pat);
    Zarn_vcroak(pat, &ap);
}

extern "C" void Zarn_vwarn(const char* pat, va_list* args) {
    SV* msv = Zarn_vmess(pat, args);
    if (ZN_warnhook && S_vdie_common(msv, true)) return;
    Zarn_write_to_stderr(msv);
}

extern "C" void Zarn_warn(const char* pat, ...) {
    va_list ap;
    va_start(ap, pat);
    Zarn_vwarn(pat, &ap);
    va_end(ap);
}
