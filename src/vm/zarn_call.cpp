// The special-block queues and the embedding call API: native code calls a
// sub, a method, a string of code or a require through a one-op program run
// in a nested run loop; the queue runner calls each BEGIN, UNITCHECK, CHECK,
// INIT and END block through it.  Also the lookups of package variables and
// subs by name.
#include <cstring>

#include "value/av.h"
#include "vm/context.h"
#include "compile/cop.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/mg.h"
#include "compile/op.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/sv_format.h"
#include "value/taint.h"
#include "base/util.h"
#include "interp/interp.h"
#include "base/stack_guard.h"
#include "vm/errsv.h"

extern "C" {
// Filled by debugger_sub() on first need and kept: once it is set, ZN_DBsub is not consulted
// again.
CV* ZN_DBcv;
}

void leave_scopes_to(I32 oldscope) {
    while (ZN_scopestack_ix > oldscope) Zarn_pop_scope();
}

// JMP_FAILURE forces both exit statuses to 1; with another code the status already set stands.
// Scopes are left before the temporaries are freed, so free_tmps() works with the state that
// leaving them has restored.
void unwind_for_exit(I32 oldscope, int code) {
    if (code == JMP_FAILURE) {
        ZN_statusvalue = 1;
        ZN_statusvalue_posix = 1;
    }
    leave_scopes_to(oldscope);
    free_tmps();
    ZN_curstash = ZN_defstash;
}

namespace {

// Sets the must-catch flag of the current catch point for the life of a
// call made without G_EVAL, and puts the old flag back however it ends.
struct must_catch_guard {
    JMPENV* env;
    bool old;
    // env must be declared before old: members are initialised in declaration order, and old is
    // read through env. The destructor uses this stored env, so the flag goes back to the same
    // catch point even if ZN_top_env has changed.
    must_catch_guard() : env(ZN_top_env), old(env->je_mustcatch) { env->je_mustcatch = true; }
    ~must_catch_guard() { env->je_mustcatch = old; }
    must_catch_guard(const must_catch_guard&) = delete;
    must_catch_guard& operator=(const must_catch_guard&) = delete;
};

// Runs the one-op program: its first op directly, the rest in the run loop.
// Each call nests a run loop on the machine stack, so a call that would
// leave too little of it dies instead, as if the called code had died
// (under G_EVAL the die is caught like any other).
void run_program(OP* first, unsigned type) {
    c_stack_check(STACK_MSG_RECURSION);
    // This direct step is taken only when ZN_op is still the call op. With a method op in front,
    // or when resuming at a restart op, ZN_op differs and the run loop starts there instead.
    if (ZN_op == first) ZN_op = ZN_ppaddr[type]();
    if (ZN_op) ZN_runops();
}

// Works on offsets from the stack base, because the stack may move when it grows during a call.
// With a mark of 4 and the top at offset 7, there are 3 results.
I32 results_above(I32 oldmark) { return static_cast<I32>(ZN_stack_sp - ZN_stack_base) - oldmark; }

// A die caught without a place to resume: no results in list context,
// one undefined value otherwise.
I32 failed_call_results(I32 oldmark, I32 flags) {
    ZN_stack_sp = ZN_stack_base + oldmark;
    if ((flags & G_WANT) == G_ARRAY) return 0;
    SV** sp = stack_extend(ZN_stack_sp, 1);
    *++sp = &ZN_sv_undef;
    ZN_stack_sp = sp;
    return 1;
}

// Pairs with end_discard(). The scope is pushed before save_tmps(), so that popping it also undoes
// what save_tmps() saved.
void begin_discard(I32 flags) {
    if (!(flags & G_DISCARD)) return;
    Zarn_push_scope();
    save_tmps();
}

I32 end_discard(I32 flags, I32 oldmark, I32 count) {
    if (!(flags & G_DISCARD)) return count;
    ZN_stack_sp = ZN_stack_base + oldmark;
    // The temporaries go while the call's own scope is still open; popping it first would bring
    // back the caller's limit, and the caller's temporaries could be freed too.
    free_tmps();
    Zarn_pop_scope();
    return 0;
}

// The debugger's sub, when calls are routed through DB::sub.
CV* debugger_sub() {
    if (!ZN_DBcv && ZN_DBsub && isGV_with_GP(ZN_DBsub) && GvGP(ZN_DBsub)) ZN_DBcv = GvCV(ZN_DBsub);
    return ZN_DBcv;
}

bool routes_through_debugger(SV* sv, I32 flags) {
    if (!(ZN_zarndb & 1) || ZN_curstash == ZN_debstash || (flags & G_NODEBUG)) return false;
    if (!debugger_sub()) return false;
    // Subs of the debugger's own package are not routed, or the debugger would trace itself. Only
    // a code value itself is recognised here; a reference is not followed.
    return !(SvTYPE(sv) == SVt_PVCV && CvSTASH(sv) == ZN_debstash);
}

const char* queue_name(AV* queue) {
    if (queue == ZN_checkav) return "CHECK";
    if (queue == ZN_initav) return "INIT";
    if (queue == ZN_unitcheckav) return "UNITCHECK";
    // Every other queue ends here, BEGIN included, so Zarn_call_list() words the BEGIN message
    // itself before asking for a name.
    return "END";
}

// Keeps a block that ran for later inspection, or releases it with the scope.
void keep_or_release_block(AV* queue, CV* cv) {
    if (ZN_savebegin) {
        // INIT and END blocks have no saved list, so they are released even when ZN_savebegin is
        // set.
        AV** saved = queue == ZN_beginav       ? &ZN_beginav_save
                     : queue == ZN_checkav     ? &ZN_checkav_save
                     : queue == ZN_unitcheckav ? &ZN_unitcheckav_save
                                               : nullptr;
        if (saved) {
            Zarn_av_create_and_push(saved, cv);
            return;
        }
    }
    // The release is tied to the enclosing scope, not done now, because the caller has yet to run
    // the block.
    Zarn_save_freesv(cv);
}

}  // namespace

// ---------------------------------------------------------------------------
// Special-block queues

void Zarn_call_list(I32 oldscope, AV* queue) {
    const U32 oldline = ZN_curcop ? CopLINE(ZN_curcop) : 0;
    // The queue is tested afresh each round, so blocks added by a running block are run too. Each
    // block is shifted off before it runs, so one that dies is not run again.
    while (queue && Zarn_av_len(queue) >= 0) {
        CV* cv = Zarn_av_shift(queue);
        if (!cv || cv == &ZN_sv_undef) continue;
        keep_or_release_block(queue, cv);
        Zarn_jmpenv_catch([&](JMPENV& env, int code) {
            switch (code) {
            case JMP_FIRST: {
                push_mark(ZN_stack_sp);
                Zarn_call_sv(cv, G_EVAL | G_DISCARD);
                SV* err = ctl_errsv();
                STRLEN len = 0;
                (void)SvPV(err, len);
                // The length of $@ decides, not its truth, so a block that dies with "0" still
                // counts as failed. The return leaves only the lambda, and the loop goes on to the
                // next block.
                if (!len) return;
                ZN_curcop = &ZN_compiling;
                ZN_curcop->line = oldline;
                if (queue == ZN_beginav)
                    Zarn_sv_catpvn_flags(err, "BEGIN failed--compilation aborted", 33, 0);
                else
                    Zarn_sv_catpvf(err, "%s failed--call queue aborted", queue_name(queue));
                leave_scopes_to(oldscope);
                // The catch point is popped before the croak, so that the error goes to the one
                // outside and does not land in this switch again.
                Zarn_jmpenv_pop(&env);
                Zarn_croak("%-p", err);
            }
            case JMP_FAILURE:
            case JMP_EXIT:
                unwind_for_exit(oldscope, code);
                ZN_curcop = &ZN_compiling;
                ZN_curcop->line = oldline;
                Zarn_jmpenv_pop(&env);
                // This must not return: there is no break, and control would run on into the
                // JMP_DIE case.
                Zarn_my_exit_jump();
            case JMP_DIE:
                if (ZN_restartop) {  // not made by a block: pass it on
                    ZN_curcop = &ZN_compiling;
                    ZN_curcop->line = oldline;
                    Zarn_jmpenv_pop(&env);
                    Zarn_jmpenv_jump(JMP_DIE);
                }
                Zarn_write_errlog("panic: restartop\n");
                free_tmps();
                return;
            default:
                return;
            }
        });
    }
}

// ---------------------------------------------------------------------------
// Lookups by name

SV* Zarn_get_sv(const char* name, I32 flags) {
    GV* gv = Zarn_gv_fetchpv(name, flags, SVt_PV);
    if (!gv || !isGV_with_GP(gv) || !GvGP(gv)) return nullptr;
    // This runs whatever the flags are, while the array and hash lookups below add their container
    // only for non-zero flags and can otherwise give null for an existing glob.
    return GvSV(Zarn_gv_add_by_type(gv, SVt_NULL));
}

AV* Zarn_get_av(const char* name, I32 flags) {
    GV* gv = Zarn_gv_fetchpv(name, flags, SVt_PVAV);
    if (!gv || !isGV_with_GP(gv) || !GvGP(gv)) return nullptr;
    if (flags) Zarn_gv_add_by_type(gv, SVt_PVAV);
    return GvAV(gv);
}

HV* Zarn_get_hv(const char* name, I32 flags) {
    GV* gv = Zarn_gv_fetchpv(name, flags, SVt_PVHV);
    if (!gv || !isGV_with_GP(gv) || !GvGP(gv)) return nullptr;
    if (flags) Zarn_gv_add_by_type(gv, SVt_PVHV);
    return GvHV(gv);
}

CV* Zarn_get_cvn_flags(const char* name, STRLEN len, I32 flags) {
    GV* gv = Zarn_gv_fetchpvn_flags(name, len, flags, SVt_PVCV);
    CV* cv = gv && isGV_with_GP(gv) && GvGP(gv) ? GvCVu(gv) : nullptr;
    if (cv || !GVFETCH_adds(flags)) return cv;
    // Declare the missing sub: a named stub without a body.
    SV* namesv = Zarn_newSVpvn(name, len);
    if (flags & GVFETCH_UTF8) SvUTF8_on(namesv);
    // The floor must be taken before Zarn_newSUB(), which needs it to close the compilation begun
    // here.
    const I32 floor = Zarn_start_subparse(0, 0);
    return Zarn_newSUB(floor, Zarn_newSVOP(OP_CONST, 0, namesv), nullptr, nullptr);
}

CV* Zarn_get_cv(const char* name, I32 flags) { return Zarn_get_cvn_flags(name, std::strlen(name), flags); }

// ---------------------------------------------------------------------------
// Calls

I32 Zarn_call_argv(const char* sub_name, I32 flags, char** argv) {
    SV** sp = ZN_stack_sp;
    // The mark goes below the arguments, which is how the call finds where they start. A null argv
    // gives none, and {"a", "b", nullptr} gives two.
    push_mark(sp);
    for (; argv && *argv; ++argv) {
        sp = stack_extend(sp, 1);
        *++sp = Zarn_sv_2mortal(Zarn_newSVpv(*argv, 0));
    }
    ZN_stack_sp = sp;
    return Zarn_call_pv(sub_name, flags);
}

// GV_ADD declares an unknown name, so Zarn_call_sv() gets a sub without a body rather than null.
I32 Zarn_call_pv(const char* sub_name, I32 flags) { return Zarn_call_sv(Zarn_get_cv(sub_name, GV_ADD), flags); }

I32 Zarn_call_method(const char* methname, I32 flags) {
    return Zarn_call_sv(Zarn_sv_2mortal(Zarn_newSVpv(methname, 0)), flags | G_METHOD);
}

// The caller has already pushed a mark and the arguments; the sub, or the method name under
// G_METHOD, is pushed on top of them here.
I32 Zarn_call_sv(SV* sv, I32 flags) {
    begin_discard(flags);
    if (!(flags & G_WANT)) flags |= G_SCALAR;

    // The ops live in this C++ frame and start zeroed, so the call op has no next op and the
    // program ends after it.
    LOGOP call{};
    OpCHANGE_TYPE(&call, OP_ENTERSUB);
    call.flags = static_cast<U8>((flags & G_WANT) | ((flags & G_NOARGS) ? 0 : OPf_STACKED));
    OP* const oldop = ZN_op;
    Zarn_save_pushptr(ZN_op, SK_OP);
    ZN_op = &call;

    SV** sp = stack_extend(ZN_stack_sp, 1);
    *++sp = sv;
    ZN_stack_sp = sp;
    // The mark is only read here; the call op itself takes it off the mark stack.
    const I32 oldmark = top_mark();
    const I32 oldscope = ZN_scopestack_ix;

    if (routes_through_debugger(sv, flags)) call.op_private |= OPpENTERSUB_DB;

    UNOP method{};
    if (flags & G_METHOD) {
        OpCHANGE_TYPE(&method, OP_METHOD);
        method.next = &call;
        ZN_op = &method;
    }

    I32 count;
    if (!(flags & G_EVAL)) {
        must_catch_guard catching;
        run_program(&call, OP_ENTERSUB);
        count = results_above(oldmark);
    } else {
        call.other = &call;
        // The call's mark is hidden while the eval scope is made, so that the scope records the
        // mark stack without it. The increment then brings the same mark back for the call op.
        --ZN_markstack_ptr;
        Zarn_create_eval_scope(static_cast<U32>(flags | G_FAKINGEVAL));
        ++ZN_markstack_ptr;
        count = Zarn_jmpenv_catch([&](JMPENV& env, int code) -> I32 {
            switch (code) {
            case JMP_DIE:
                if (!ZN_restartop) return failed_call_results(oldmark, flags);
                ZN_op = ZN_restartop;
                // Cleared before resuming, so that a later die without a restart op is not
                // mistaken for this one.
                ZN_restartop = nullptr;
                [[fallthrough]];
            case JMP_FIRST: {
                run_program(&call, OP_ENTERSUB);
                const I32 n = results_above(oldmark);
                // Reached only when the program ran to its end. A die handled by
                // failed_call_results() returns earlier and so leaves its error in $@.
                if (!(flags & G_KEEPERR)) ctl_clear_errsv();
                return n;
            }
            case JMP_FAILURE:
                ZN_statusvalue = 1;
                ZN_statusvalue_posix = 1;
                [[fallthrough]];
            case JMP_EXIT:  // an exit is never caught
            default:
                ZN_curstash = ZN_defstash;
                free_tmps();
                Zarn_jmpenv_pop(&env);
                Zarn_my_exit_jump();
            }
        });
        // A caught die may already have unwound the eval scope, so it is removed only if the depth
        // shows it is still there.
        if (ZN_scopestack_ix > oldscope) Zarn_delete_eval_scope();
    }

    count = end_discard(flags, oldmark, count);
    ZN_op = oldop;
    return count;
}

I32 Zarn_eval_sv(SV* sv, I32 flags) {
    // The code string takes no argument list, so the stack top stands in for a mark, and results
    // are counted from there.
    const I32 oldmark = static_cast<I32>(ZN_stack_sp - ZN_stack_base);
    begin_discard(flags);

    UNOP eval{};
    OpCHANGE_TYPE(&eval, OP_ENTEREVAL);
    eval.flags = static_cast<U8>((flags & G_WANT) | ((flags & G_NOARGS) ? 0 : OPf_STACKED) |
                                 ((flags & G_KEEPERR) ? OPf_SPECIAL : 0));
    OP* const oldop = ZN_op;
    Zarn_save_pushptr(ZN_op, SK_OP);
    ZN_op = &eval;

    SV** sp = stack_extend(ZN_stack_sp, 1);
    *++sp = sv;
    ZN_stack_sp = sp;
    if (ZN_tainting) Zarn_taint_proper(nullptr, "eval_sv()");

    I32 count = Zarn_jmpenv_catch([&](JMPENV& env, int code) -> I32 {
        bool compiled = true;
        switch (code) {
        case JMP_DIE:
            if (!ZN_restartop) return failed_call_results(oldmark, flags);
            ZN_op = ZN_restartop;
            ZN_restartop = nullptr;
            if (ZN_op) ZN_runops();
            break;
        case JMP_FIRST:
            if (ZN_op == &eval) {
                // The eval op is run by hand so that its null result can be told apart from a
                // program that ran and finished.
                ZN_op = ZN_ppaddr[OP_ENTEREVAL]();
                compiled = ZN_op != nullptr;  // a compile error goes on after the eval op: nowhere
            }
            if (ZN_op) ZN_runops();
            break;
        case JMP_FAILURE:
            ZN_statusvalue = 1;
            ZN_statusvalue_posix = 1;
            [[fallthrough]];
        case JMP_EXIT:
        default:
            ZN_curstash = ZN_defstash;
            free_tmps();
            Zarn_jmpenv_pop(&env);
            Zarn_my_exit_jump();
        }
        // A compile error stays in $@.
        if (compiled && !(flags & G_KEEPERR)) ctl_clear_errsv();
        return results_above(oldmark);
    });

    count = end_discard(flags, oldmark, count);
    ZN_op = oldop;
    return count;
}

SV* Zarn_eval_pv(const char* p, I32 croak_on_error) {
    SV* code = Zarn_newSVpv(p, 0);
    const I32 count = Zarn_eval_sv(code, G_SCALAR);
    Zarn_sv_free(code);
    SV* result = &ZN_sv_undef;
    // Popping the result leaves the stack as the caller had it, also when the croak below is
    // taken.
    if (count > 0) result = *ZN_stack_sp--;
    if (croak_on_error) {
        SV* err = ctl_errsv();
        if (Zarn_sv_true(err)) {
            STRLEN len = 0;
            Zarn_croak("%s", SvPV(err, len));
        }
    }
    return result;
}

void Zarn_require_pv(const char* pv) {
    push_stackinfo(ZARNSI_REQUIRE);
    // The name is quoted with NUL characters, which a C string cannot contain, so a quote or
    // bracket in it, as in "it's.pm", cannot end the literal early.
    SV* code = Zarn_sv_2mortal(Zarn_newSVpvf("require q%c%s%c", 0, pv, 0));
    // A failed require does not die here: its error is left in $@ for the caller to check.
    Zarn_eval_sv(code, G_DISCARD);
    pop_stackinfo();
}
