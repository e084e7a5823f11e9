// die and its catch points, eval BLOCK and eval STRING, the compile step of
// eval units, require and do FILE.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "value/av.h"
#include "vm/context.h"
#include "compile/cop.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "io/io.h"
#include "value/mg.h"
#include "vm/pp_ctl_internal.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "compile/parser.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/sv_format.h"
#include "value/taint.h"
#include "compile/toke.h"
#include "base/util.h"
#include "io/zarnio.h"

// Turns text into running code and unwinds out of it when it dies. Entry ops push an eval record
// holding the interpreter state to put back, S_doeval parses the current lexer source into an op
// tree, and the matching leave op pops the record and clears $@. A die travels through
// Zarn_die_where, which unwinds to the nearest record and jumps to a catch point with ZN_restartop
// set. The pieces share ZN_in_eval, ZN_eval_root, ZN_compcv and ZN_compiling, so each scope must
// be entered before these are saved and left only after the record is popped. ZN_evalseq numbers
// the units for their names.
U32 ZN_evalseq;

// Stored in the parser's lex_state once a unit has compiled, while its body runs.
constexpr U8 LEX_NOT_PARSING = 11;

// Debugger bits read here.
constexpr U32 DBf_SAVESRC = 0x2;
constexpr U32 DBf_POSTPONED = 0x8;
constexpr U32 DBf_NAMEEVAL = 0x100;
constexpr U32 DBf_SAVESRC_NOSUBS = 0x400;
constexpr U32 DBf_SAVESRC_SUBS_ONLY = 0x800;
constexpr U32 DBf_SAVESRC_INVALID = 0x1000;

// ================================================================ $@
SV* ctl_errsv() {
    // The glob, its slots and the scalar are made on demand, so callers get a usable scalar even
    // if $@ was not touched before or its slot was emptied.
    if (!ZN_errgv) ZN_errgv = Zarn_gv_fetchpvn_flags("@", 1, GV_ADD | GV_NOTQUAL, SVt_PV);
    if (!GvSV(ZN_errgv)) Zarn_gv_add_by_type(ZN_errgv, SVt_NULL);
    if (!GvSV(ZN_errgv)) GvSV(ZN_errgv) = Zarn_newSV(0);
    return GvSV(ZN_errgv);
}

void ctl_clear_errsv() {
    ctl_errsv();  // the glob and its scalar exist from here on
    SV*& slot = GvSV(ZN_errgv);
    // A read-only scalar cannot be emptied in place, for instance when the glob was aliased to a
    // constant. The slot gets a new empty string first, and only then is the reference to the old
    // scalar dropped.
    if (!slot || SvREADONLY(slot)) {
        SV* old = slot;
        slot = Zarn_newSVpvn("", 0);
        Zarn_sv_free(old);
        return;
    }
    SV* err = slot;
    Zarn_sv_setpvn(err, "", 0);
    if (SvMAGICAL(err)) Zarn_mg_free(err);
    // Leaves a plain byte string: numeric, reference and UTF-8 flags of the previous error go, so
    // an old error number or object cannot show through the empty text.
    SvFLAGS(err) = (SvFLAGS(err) & ~(SVf_OK | SVf_IVisUV | SVf_UTF8)) | SVf_POK | SVp_POK;
}

namespace {

HV* S_inc_hash() {
    if (!GvHV(ZN_incgv)) Zarn_gv_add_by_type(ZN_incgv, SVt_PVHV);
    return GvHV(ZN_incgv);
}

// %INC{name} = the immortal undef: the file failed.
void S_mark_failed(SV* name) {
    // The name stays in %INC with the address of ZN_sv_undef as its value. Zarn_pp_require
    // compares that address, so a later require of the same name reports an aborted reload instead
    // of compiling again.
    if (name) Zarn_hv_common(S_inc_hash(), name, nullptr, 0, 0, ACT_STORE, SvREFCNT_inc(&ZN_sv_undef), 0);
}

// ================================================================ die
// Sets $@ for a die with msg, honouring the keep-error state.
void S_set_errsv_for_die(SV* msg) {
    SV* err = ctl_errsv();
    STRLEN mlen;
    const char* m = SvPV(msg, mlen);
    // An ordinary die replaces $@. With EVAL_KEEPERR the code below appends to the error already
    // there, so a die during cleanup does not hide the first one.
    if (!(ZN_in_eval & EVAL_KEEPERR)) {
        Zarn_sv_setpvn(err, m, mlen);
        if (SvUTF8(msg)) SvUTF8_on(err);
        return;
    }
    static constexpr char prefix[] = "\t(in cleanup) ";
    constexpr STRLEN plen = sizeof prefix - 1;
    if (!SvPOK(err)) Zarn_sv_setpvn(err, "", 0);
    // Skips a message that already ends $@, so a cleanup that fails repeatedly with the same text
    // adds it once. The length test also keeps the memcmp inside the buffer: with a 5-byte message
    // and the 14-byte prefix, $@ must hold at least 19 bytes.
    if (SvCUR(err) >= mlen + plen && std::memcmp(SvEND(err) - mlen, m, mlen) == 0) return;
    const STRLEN oldlen = SvCUR(err);
    // Room for the old text, the prefix, the message and the closing NUL, so the two appends need
    // no further growth.
    Zarn_sv_grow(err, oldlen + mlen + plen + 1);
    Zarn_sv_catpvn_flags(err, prefix, plen, 0);
    Zarn_sv_catpvn_flags(err, m, mlen, 0);
    // Only the part just appended is warned about; oldlen is an offset because growing the string
    // may have moved its buffer.
    if (Zarn_ckwarn(packWARN(WARN_MISC))) Zarn_warner(packWARN(WARN_MISC), "%s", SvPVX(err) + oldlen);
}

}  // namespace

// Finds the eval that catches the die, restores its state and jumps to its catch point. Without an
// eval on any context stack the message goes to stderr and the process exits with a failure
// status.
void Zarn_die_where(SV* msg) {
    if (ZN_in_eval) {
        if (msg) S_set_errsv_for_die(msg);
        I32 cxix;
        // Each stackinfo has its own context stack. When the current one has no eval, all its
        // contexts are unwound and it is popped, so the search goes on in the one that was active
        // before it.
        while ((cxix = S_dopoptoeval(cx_top_index())) < 0 && ZN_curstackinfo->prev) {
            Zarn_dounwind(-1);
            pop_stackinfo();
        }
        if (cxix >= 0) {
            // Contexts above the eval go first, which leaves the eval record on top for
            // context_pop.
            if (cxix < cx_top_index()) Zarn_dounwind(cxix);
            SV** newsp;
            U8 gimme;
            PMOP* old_curpm;
            BlockContext* cx = context_pop(&newsp, &gimme, &old_curpm);
            ZN_curpm = old_curpm;
            if (CxTYPE(cx) != CXt_EVAL) {
                STRLEN len;
                const char* text = SvPV(msg ? msg : ctl_errsv(), len);
                Zarn_write_errlog("panic: die ");
                Zarn_write_errlog(text);
                Zarn_my_exit(1);
            }
            eval_context_restore(cx);
            SV** sp = newsp;
            // A failed eval yields undef in scalar context and no value in list or void context;
            // newsp is the stack height from before the eval.
            if (gimme == G_SCALAR) *++sp = &ZN_sv_undef;
            ZN_stack_sp = sp;
            Zarn_pop_scope();
            ZN_curcop = cx->cx_u.blk.old_cop;
            // A require does not swallow the error. Its record is already popped, so the croak
            // comes back into this function and looks for the next eval further out, with the text
            // extended by the require message.
            if (CxOLD_OP_TYPE(cx) == OP_REQUIRE) {
                S_mark_failed(cx->cx_u.blk.u.eval.require_name);
                STRLEN len;
                const char* text = SvPV(ctl_errsv(), len);
                Zarn_croak("%sCompilation failed in require", len ? text : "Unknown error\n");
            }
            // This is the op to resume at. It is null for a unit compiled by Zarn_sv_compile_2op,
            // which recognises its own failure by that.
            ZN_restartop = cx->cx_u.blk.u.eval.return_op;
            Zarn_jmpenv_jump(JMP_DIE);
        }
    }
    Zarn_write_to_stderr(msg ? msg : ctl_errsv());
    Zarn_my_failure_exit();
}

// Queues a compile error without stopping the parse: the text is collected in $@ inside an eval,
// in ZN_errors otherwise, or is warned at once if neither exists. The raised error_count is what
// later makes S_doeval treat the unit as failed, even if the parser itself returned 0.
void Zarn_qerror(SV* err) {
    if (ZN_in_eval)
        Zarn_sv_catsv_flags(ctl_errsv(), err, 0);
    else if (ZN_errors)
        Zarn_sv_catsv_flags(ZN_errors, err, 0);
    else
        Zarn_warn("%-p", err);
    if (ZN_parser) ++ZN_parser->error_count;
}

// ================================================================ catch points
namespace {

// Runs o and what follows it in a nested run loop under a catch point of
// its own.  o is the eval entry op itself: the eval record it pushes there
// names this catch point, so a die while its unit compiles or its body runs
// resumes here.
OP* S_docatch(OP* o) {
    OP* oldop = ZN_op;
    ZN_op = o;
    Zarn_jmpenv_catch([oldop](JMPENV& env, int code) {
        if (code == JMP_FIRST) {
            ZN_runops();
            return;
        }
        // The record that caught the die has just been popped, but its contents are still in the
        // slot above the top. Its catch_env tells whether the die belongs to this catch point; if
        // so, the nested loop carries on at the restart op.
        if (code == JMP_DIE && ZN_restartop &&
            cx_at(cx_top_index() + 1)->cx_u.blk.u.eval.catch_env == &env) {
            ZN_op = ZN_restartop;
            // Cleared before the loop restarts, so that a later jump is not taken for this die.
            ZN_restartop = nullptr;
            ZN_runops();
            return;
        }
        // Not ours: the catch point is removed and ZN_op put back before the jump is passed on,
        // since an outer catch point must see its own state.
        Zarn_jmpenv_pop(&env);
        ZN_op = oldop;
        Zarn_jmpenv_jump(code);
    });
    ZN_op = oldop;
    // The nested loop has already run the eval and the ops after it, so the outer loop is told
    // that there is no next op.
    return nullptr;
}

// The top catch point cannot resume a run loop (native code runs script
// code without G_EVAL): an eval entry op then runs under S_docatch.
bool S_must_catch() { return ZN_top_env->je_mustcatch; }

}  // namespace

// Pushes an eval record of the given type byte for the op type that enters it.
namespace {

BlockContext* S_push_eval_context(U8 type, U8 gimme, unsigned optype, SV* require_name) {
    BlockContext* cx = context_push(type, ZN_stack_sp, gimme);
    struct cx_block& b = cx->cx_u.blk;
    // Packs the op type above the seven low bits of the previous ZN_in_eval. For op type 300 and
    // an old value of 1 this is 300 * 128 + 1 = 38401. The 16-bit field leaves nine bits for the
    // type, so op types above 511 would not fit.
    b.cx_extra = static_cast<U16>((optype << 7) | (ZN_in_eval & 0x7F));
    struct cx_eval_part& e = b.u.eval;
    // Null means that there is nowhere to resume. Callers that can continue after a die set it
    // right after the push.
    e.return_op = nullptr;
    e.require_name = require_name;
    e.saved_eval_root = ZN_eval_root;
    e.source_text = ZN_parser ? ZN_parser->line_buffer : nullptr;
    e.eval_cv = nullptr;
    // The catch point in force at the push. S_docatch and Zarn_sv_compile_2op compare it with
    // their own to tell their eval from one further out.
    e.catch_env = ZN_top_env;
    return cx;
}

}  // namespace

// Opens a try-style eval: a scope, a temporaries floor and an eval record. Zarn_delete_eval_scope
// is its counterpart on the normal path; after a die, Zarn_die_where does the popping.
void Zarn_create_eval_scope(U32 flags) {
    const U8 w = ZN_op ? OpWANT(ZN_op) : 0;
    const U8 gimme = w ? w : static_cast<U8>(Zarn_block_gimme());
    Zarn_push_scope();
    save_tmps();
    S_push_eval_context(CXt_EVAL | CXp_TRYBLOCK, gimme, ZN_op ? OpTYPE(ZN_op) : 0, nullptr);
    // Overwritten only after the push, because the record keeps the previous value.
    ZN_in_eval = EVAL_INEVAL;
    if (flags & G_KEEPERR)
        ZN_in_eval |= EVAL_KEEPERR;
    else
        ctl_clear_errsv();
    // Set after the push as well, since the record has to hold the old ZN_eval_root.
    if (flags & G_FAKINGEVAL) ZN_eval_root = ZN_op;
}

void Zarn_delete_eval_scope(void) {
    PMOP* old_curpm;
    BlockContext* cx = context_pop(nullptr, nullptr, &old_curpm);
    eval_context_restore(cx);
    ZN_curpm = old_curpm;
    Zarn_pop_scope();
}

// ================================================================ eval BLOCK
OP* Zarn_pp_entertry(void) {
    // Tested before anything is pushed: S_docatch runs this same op again in a nested loop, and it
    // must find the stacks as they were.
    if (S_must_catch()) return S_docatch(ZN_op);
    Zarn_create_eval_scope(0);
    // After a die, execution continues at the op following the one that `other` points to, past
    // the rest of the block.
    cx_top()->cx_u.blk.u.eval.return_op = cLOGOPx(ZN_op)->other->next;
    return ZN_op->next;
}

OP* Zarn_pp_leavetry(void) {
    SV** newsp;
    U8 gimme;
    PMOP* old_curpm;
    BlockContext* cx = context_pop(&newsp, &gimme, &old_curpm);
    eval_context_restore(cx);
    ZN_tainted = false;
    // Moves the block's results down to the stack height at entry, while the scope that owns the
    // locals is still open.
    ZN_stack_sp = ctl_leave_values(newsp, ZN_stack_sp, gimme, SVs_TEMP | SVs_PADTMP);
    if (gimme == G_VOID) free_tmps();  // before the locals are undone, as a void block's
    ZN_curpm = old_curpm;
    Zarn_pop_scope();
    // Done after the scope is left, so an error text that cleanup of the locals put into $@ does
    // not outlast a successful eval.
    ctl_clear_errsv();
    return ZN_op->next;
}

// ================================================================ compiling eval units
namespace {

// Splits the source into lines for the debugger, indexed from 1 with their newline. For "a\nb"
// element 1 is "a\n" and element 2 is "b"; element 0 is not written. A source that is not a string
// is skipped.
void S_save_lines(AV* av, SV* sv) {
    if (!av || !SvPOK(sv) || !SvPVX(sv)) return;
    const char* s = SvPVX(sv);
    const char* end = s + SvCUR(sv);
    I32 line = 1;
    while (s < end) {
        const char* nl = static_cast<const char*>(std::memchr(s, '\n', static_cast<size_t>(end - s)));
        const char* stop = nl ? nl + 1 : end;
        SV* tmp = Zarn_newSV_type(SVt_PVMG);
        Zarn_sv_setpvn(tmp, s, static_cast<STRLEN>(stop - s));
        Zarn_av_store(av, line++, tmp);
        s = stop;
    }
}

}  // namespace

// Finds the code whose lexicals are visible at the running statement, walking contexts from the
// innermost outwards and across stackinfos. seq_out receives the statement sequence number that
// goes with it, which limits the lookup to variables already introduced there.
CV* Zarn_find_runcv(U32* seq_out) {
    if (seq_out) *seq_out = ZN_curcop ? ZN_curcop->cop_seq : 0;
    for (const StackInfo* si = ZN_curstackinfo; si; si = si->prev) {
        for (I32 ix = si->context_ix; ix >= 0; --ix) {
            const BlockContext* cx = &si->contexts[ix];
            const U8 type = CxTYPE(cx);
            if (type == CXt_SUB || type == CXt_FORMAT) {
                CV* cv = cx->cx_u.blk.u.sub.called_cv;
                // A caller asking for seq_out looks through debugger subs: the sequence number is
                // taken from the statement that called them, and the search continues outwards, so
                // code evaluated from the debugger sees the debugged code's variables. Without
                // seq_out the debugger's own sub is returned.
                if (seq_out && ZN_debstash && CvSTASH(cv) == ZN_debstash) {
                    *seq_out = cx->cx_u.blk.old_cop ? cx->cx_u.blk.old_cop->cop_seq : 0;
                    continue;
                }
                return cv;
            }
            // A string eval or a required file has a CV of its own, in ZN_compcv. An eval BLOCK
            // shares the CV of the code around it and is passed over.
            if (type == CXt_EVAL && !CxTRYBLOCK(cx)) return ZN_compcv;
        }
    }
    return ZN_main_cv;
}

// The unit name "_<(eval N)" or its debugger form, into buf.
namespace {

// With sequence number 7 and no code word the name is "_<(eval 7)", and with the place bit it
// becomes "_<(eval 7)[file:12]". A code word "re" gives "_<(re_eval 7)" when no place is added.
// Callers use name + 2 as the file name and the whole string as the symbol table key. Longer names
// are cut to fit size.
void S_unit_name(char* buf, size_t size, const char* code) {
    const bool place = (ZN_zarndb & DBf_NAMEEVAL) && ZN_curcop && CopLINE(ZN_curcop);
    const char* file = ZN_curcop && CopFILE(ZN_curcop) ? CopFILE(ZN_curcop) : "";
    const unsigned long seq = ZN_evalseq;
    const long line = ZN_curcop ? static_cast<long>(CopLINE(ZN_curcop)) : 0;
    if (!code) {
        if (place)
            std::snprintf(buf, size, "_<(eval %lu)[%s:%ld]", seq, file, line);
        else
            std::snprintf(buf, size, "_<(eval %lu)", seq);
    } else if (place) {
        std::snprintf(buf, size, "_<(%.10seval %lu)[%s:%ld]", code, seq, file, line);
    } else {
        std::snprintf(buf, size, "_<(%.10s_eval %lu)", code, seq);
    }
}

// The compiling statement holds a reference to its file glob (a line
// directive in the unit replaces it); the one it had comes back at scope exit.
void S_set_compiling_file(const char* file) {
    Zarn_save_generic_svref(reinterpret_cast<SV**>(&ZN_compiling.filegv));
    ZN_compiling.filegv = reinterpret_cast<GV*>(SvREFCNT_inc(Zarn_gv_fetchfile(file)));
}

void S_set_compiling_line(U32 line) {
    Zarn_save_I32(reinterpret_cast<I32*>(&ZN_compiling.line));
    ZN_compiling.line = line;
}

void S_apply_gimme(OP* root, I32 gimme) {
    if (gimme == G_VOID)
        Zarn_scalarvoid(root);
    else if (gimme == G_ARRAY)
        Zarn_list(root);
    else
        Zarn_scalar(root);
}

// A fresh empty queue of special blocks for the unit, released at scope exit.
void S_fresh_queue(AV** queue) {
    // The old pointer is saved before the new array is registered. Scope exit undoes entries last
    // first, so the new array is released before the old queue returns.
    Zarn_save_aptr(queue);
    *queue = Zarn_newAV();
    Zarn_save_freesv(*queue);
}

// Compiles the current lexer source as an eval unit.  The eval record is
// pushed and a scope entered by the caller.
bool S_doeval(I32 gimme, OP** root_out, CV* scope_cv, U32 seq) {
    // Kept because ZN_op is null during the parse. Its type tells require from the other callers,
    // and its flags say whether $@ is to be preserved.
    OP* saveop = ZN_op;
    const bool is_require = saveop && OpTYPE(saveop) == OP_REQUIRE;
    // A require keeps the EVAL_INEVAL bit only if an eval already surrounds it. Any other unit
    // counts as an eval itself.
    ZN_in_eval = is_require ? static_cast<U8>(EVAL_INREQUIRE | (ZN_in_eval & EVAL_INEVAL)) : EVAL_INEVAL;
    // Remembers the stack height. The failure path cuts the stack back to this mark, and the
    // success path just drops it, so both must pop it exactly once.
    push_mark(ZN_stack_sp);

    Zarn_save_sptr(reinterpret_cast<SV**>(&ZN_compcv));
    CV* cv = Zarn_newSV_type(SVt_PVCV);
    CvFLAG_on(cv, CVf_UNIQUE);
    SvFLAG_off(cv, SVf_FAKE);
    cx_top()->cx_u.blk.u.eval.eval_cv = cv;
    CvOUTSIDE_SEQ(cv) = seq;
    // The unit holds a reference to the enclosing CV and, with the sequence number, can resolve
    // outer lexicals. Zarn_pp_require passes null here, so a file does not see its caller's
    // variables.
    CvOUTSIDE(cv) = SvREFCNT_inc(scope_cv);
    ZN_compcv = cv;
    CvPADLIST(cv) = Zarn_pad_new(NEWPAD_SAVE_OUTER);
    // The scope gives up its reference through a mortal, so the CV outlives the scope exit itself
    // and goes when temporaries are freed.
    Zarn_save_mortalizesv(cv);
    ZN_op = nullptr;

    // Read before ZN_curcop is pointed at ZN_compiling below. The unit compiles in the package of
    // the statement that runs it, not in whichever package was compiled last.
    HV* running_stash = ZN_curcop ? CopSTASH(ZN_curcop) : nullptr;
    if (running_stash && running_stash != ZN_curstash) {
        Zarn_save_hptr(&ZN_curstash);
        ZN_curstash = running_stash;
    }
    S_fresh_queue(&ZN_beginav);
    S_fresh_queue(&ZN_unitcheckav);

    // Starts out null so that a root found after the parse can only come from this unit; a parse
    // that leaves it null counts as failed.
    ZN_eval_root = nullptr;
    // From here on warnings and errors report the file and line being compiled.
    ZN_curcop = &ZN_compiling;
    if ((ZN_hints & HINT_ARYBASE) && ZN_hintgv && GvHV(ZN_hintgv)) {
        SV** svp = hv_store(GvHV(ZN_hintgv), "$[", 2, Zarn_newSViv(0), 0);
        if (svp && SvSMAGICAL(*svp)) Zarn_mg_set(*svp);
        ZN_hints |= HINT_ARYBASE;
    }
    // OPf_SPECIAL on an eval op asks for $@ to be kept. In all other cases it must be empty now,
    // because the failure path reads the collected errors from it.
    if (!is_require && saveop && (saveop->flags & OPf_SPECIAL))
        ZN_in_eval |= EVAL_KEEPERR;
    else
        ctl_clear_errsv();

    const int rc = Zarn_yyparse();
    // Three signs of failure: the parser gave up, errors were queued while it recovered, or it
    // produced no tree.
    const bool failed = rc != 0 || (ZN_parser && ZN_parser->error_count) || !ZN_eval_root;
    if (failed) {
        ZN_op = saveop;
        if (ZN_eval_root) {
            Zarn_op_free(ZN_eval_root);
            ZN_eval_root = nullptr;
        }
        ZN_stack_sp = ZN_stack_base + pop_mark();
        bool was_require = false;
        SV* require_name = nullptr;
        // For an eval or a require the record is popped before the scope is left. Its type and
        // file name are copied out for the steps below. The regexp case pops its record further
        // down instead.
        if (!root_out) {
            BlockContext* cx = context_pop(nullptr, nullptr, nullptr);
            eval_context_restore(cx);
            was_require = CxOLD_OP_TYPE(cx) == OP_REQUIRE;
            require_name = cx->cx_u.blk.u.eval.require_name;
        }
        Zarn_lex_end();
        Zarn_pop_scope();
        STRLEN len;
        const char* msg = SvPV(ctl_errsv(), len);
        // Raised with the require's own record gone, so the error reaches the eval around the
        // require, as for a die in the file's body.
        if (was_require) {
            S_mark_failed(require_name);
            Zarn_croak("%sCompilation failed in require", len ? msg : "Unknown error\n");
        }
        if (root_out) {
            BlockContext* cx = context_pop(nullptr, nullptr, nullptr);
            eval_context_restore(cx);
            Zarn_croak("%sCompilation failed in regexp", len ? msg : "Unknown error\n");
        }
        if (!len) Zarn_sv_setpv(ctl_errsv(), "Compilation error");
        SV** sp = stack_extend(ZN_stack_sp, 1);
        *++sp = &ZN_sv_undef;
        ZN_stack_sp = sp;
        return false;
    }

    // With root_out the caller takes over the tree. Otherwise the scope frees it, which happens
    // when the leave op pops that scope.
    if (root_out)
        *root_out = ZN_eval_root;
    else
        Zarn_save_freeop(ZN_eval_root);
    S_apply_gimme(ZN_eval_root, gimme);
    // Tells the debugger that a file has been compiled, passing the file's glob, before any of its
    // body runs.
    if ((ZN_zarndb & DBf_POSTPONED) && is_require) {
        CV* postponed = Zarn_get_cvn_flags("DB::postponed", 13, 0);
        if (postponed) {
            SV** sp = ZN_stack_sp;
            push_mark(sp);
            sp = stack_extend(sp, 1);
            *++sp = ZN_compiling.filegv;
            ZN_stack_sp = sp;
            Zarn_call_sv(postponed, G_DISCARD);
        }
    }
    // UNITCHECK blocks run once the whole unit is known to be good and ahead of its first
    // statement.
    if (ZN_unitcheckav && AvFILLp(ZN_unitcheckav) >= 0) Zarn_call_list(ZN_scopestack_ix, ZN_unitcheckav);
    // Marks the CV as running; Zarn_pp_leaveeval resets it before the scope lets go of the CV.
    CvDEPTH(cv) = 1;
    pop_mark();
    ZN_op = saveop;
    if (ZN_parser) ZN_parser->lex_state = LEX_NOT_PARSING;
    return true;
}

// ================================================================ eval STRING
// Gives the compiling statement the running statement's warnings.
void S_copy_running_warnings() {
    Zarn_save_pushptr(ZN_compiling.warnings, SK_WARNINGS);
    STRLEN* w = ZN_curcop ? ZN_curcop->warnings : COPWARN_special(COPWARN_STD);
    // Special values are markers and not buffers, so the pointer itself is taken over. A real
    // bitfield has its length in w[0] and its bytes from w + 1; it is duplicated, so that the
    // unit's copy can be released without touching the running statement's.
    if (COPWARN_is_special(w))
        ZN_compiling.warnings = w;
    else
        ZN_compiling.warnings = Zarn_new_warnings_bitfield(COPWARN_special(COPWARN_STD),
                                                           reinterpret_cast<const char*>(w + 1), w[0]);
}

// Gives the compiling statement the running statement's hints chain, less a label.
void S_copy_running_hints_chain() {
    Zarn_refcounted_he_free(ZN_compiling.hints_hash);
    RHE* chain = ZN_curcop ? ZN_curcop->hints_hash : nullptr;
    // A label belongs to one statement and sits at the head of the chain, so the copy starts one
    // entry later. The shared rest gets one more reference, owned by ZN_compiling.
    if (chain && Zarn_fetch_cop_label(chain, nullptr, nullptr)) chain = chain->refcounted_he_next;
    if (chain) ++chain->refcounted_he_refcnt;
    ZN_compiling.hints_hash = chain;
}

// Whether the debugger keeps the source lines of a unit that failed to
// compile (with the unit's name in the main package).
bool S_keep_failed_unit(bool defined_subs) {
    return defined_subs ? (ZN_zarndb & (DBf_SAVESRC | DBf_SAVESRC_NOSUBS)) : (ZN_zarndb & DBf_SAVESRC_INVALID);
}

}  // namespace

OP* Zarn_pp_entereval(void) {
    if (S_must_catch()) return S_docatch(ZN_op);
    const U8 w = OpWANT(ZN_op);
    const U8 gimme = w ? w : static_cast<U8>(Zarn_block_gimme());
    // Compared again after the compile: a changed value means that the unit defined subs, which
    // decides whether its source lines are kept.
    const U32 sub_gen = ZN_breakable_sub_gen;
    SV** sp = ZN_stack_sp;
    HV* saved_hh = nullptr;
    // The hint hash lies above the source on the stack and must come off first. The extra
    // reference keeps it alive until it is installed in the hint glob.
    if (ZN_op->op_private & OPpEVAL_HAS_HH) saved_hh = SvREFCNT_inc(*sp--);
    SV* src = *sp--;
    ZN_stack_sp = sp;
    // Taint of the source is moved into the global flag, so the check on the next line can refuse
    // the eval.
    if (SvMAGICAL(src) && Zarn_sv_tainted(src)) ZN_tainted = true;
    if (ZN_tainting) Zarn_taint_proper(nullptr, "eval");

    // The scope comes before the lexer and every saved variable, so that leaving it undoes all of
    // them. Zarn_pp_leaveeval leaves it after a run, S_doeval after a failed compile.
    Zarn_push_scope();
    Zarn_lex_start(src, nullptr, false);
    save_tmps();

    ++ZN_evalseq;
    char name[256];
    S_unit_name(name, sizeof name, nullptr);
    S_set_compiling_file(name + 2);
    S_set_compiling_line(1);

    if (saved_hh) ZN_hints |= HINT_LOCALIZE_HH;
    Zarn_save_hints();
    // The op carries in targ the hints its unit is to be compiled under, so they match the place
    // of the eval in the source and not what was compiled last.
    ZN_hints = static_cast<U32>(ZN_op->targ);
    if (saved_hh) {
        Zarn_sv_free(GvHV(ZN_hintgv));
        GvHV(ZN_hintgv) = saved_hh;
    }
    S_copy_running_warnings();
    S_copy_running_hints_chain();

    U32 seq;
    // Must precede the push: the new record is itself a string eval, and the search would stop at
    // it and return ZN_compcv instead of the surrounding code.
    CV* runcv = Zarn_find_runcv(&seq);
    BlockContext* cx = S_push_eval_context(CXt_EVAL | CXp_REAL, gimme, OP_ENTEREVAL, nullptr);
    cx->cx_u.blk.u.eval.return_op = ZN_op->next;

    // Lines are stored before the compile, as the debugger may want them even for a unit that
    // fails. Evals in the debugger's own package are left out.
    if ((ZN_zarndb & (DBf_SAVESRC | DBf_SAVESRC_NOSUBS)) && ZN_curstash != ZN_debstash) {
        GV* filegv = Zarn_gv_fetchfile(name + 2);
        if (!GvAV(filegv)) Zarn_gv_add_by_type(filegv, SVt_PVAV);
        S_save_lines(GvAV(filegv), src);
    }

    const I32 keylen = static_cast<I32>(std::strlen(name));
    // A die during the compilation (a BEGIN block, a constant list) leaves
    // through here: the unit's name goes as for any failed compilation.
    struct unit_name_on_die {
        const char* name;
        I32 len;
        U32 sub_gen;
        bool armed = true;
        // Runs on every exit from the function, but acts only while armed, that is when S_doeval
        // is left without returning.
        ~unit_name_on_die() {
            if (armed && !S_keep_failed_unit(ZN_breakable_sub_gen != sub_gen))
                hv_delete(ZN_defstash, name, len, ACT_DISCARD);
        }
    } on_die{name, keylen, sub_gen};
    const bool ok = S_doeval(gimme, nullptr, runcv, seq);
    on_die.armed = false;
    const bool defined_subs = ZN_breakable_sub_gen != sub_gen;
    if (ok) {
        const bool keep = defined_subs ? (ZN_zarndb & (DBf_SAVESRC | DBf_SAVESRC_NOSUBS))
                                       : (ZN_zarndb & DBf_SAVESRC_SUBS_ONLY);
        // Deletion waits until the unit's scope ends, because the running code still reports this
        // name. The key is duplicated since the buffer is a local.
        if (!keep) Zarn_save_delete(ZN_defstash, Zarn_savepvn(name, keylen), keylen);
        return ZN_eval_start;
    }
    // A failed unit has no scope left to wait for, so its name is removed at once.
    if (!S_keep_failed_unit(defined_subs)) hv_delete(ZN_defstash, name, keylen, ACT_DISCARD);
    return ZN_op->next;
}

OP* Zarn_pp_leaveeval(void) {
    SV** newsp;
    U8 gimme;
    PMOP* old_curpm;
    BlockContext* cx = context_pop(&newsp, &gimme, &old_curpm);
    eval_context_restore(cx);
    OP* retop = cx->cx_u.blk.u.eval.return_op;
    ZN_tainted = false;
    SV** sp = ZN_stack_sp;
    const bool had_values = sp > newsp;
    // In scalar context this leaves one value at newsp[1], which the require check below relies
    // on.
    if (gimme != G_VOID) sp = ctl_leave_values(newsp, sp, gimme, SVs_TEMP);
    ZN_stack_sp = sp;
    ZN_curpm = old_curpm;
    if (CV* unit = cx->cx_u.blk.u.eval.eval_cv) CvDEPTH(unit) = 0;
    Zarn_lex_end();
    // A required file must end with a true value in scalar context, or with at least one value
    // otherwise. If not, its %INC entry is deleted, so unlike after a compile error a later
    // require tries the file again. do FILE has another op type and is not checked.
    if (CxOLD_OP_TYPE(cx) == OP_REQUIRE &&
        (gimme == G_SCALAR ? !ctl_sv_true(newsp[1]) : !had_values)) {
        SV* name = cx->cx_u.blk.u.eval.require_name;
        if (name) Zarn_hv_common(S_inc_hash(), name, nullptr, 0, 0, ACT_DELETE | ACT_DISCARD, nullptr, 0);
        Zarn_die("%-p did not return a true value", name);
    }
    // leaving the scope may free this op's tree (a required file's unit)
    const bool keep_error = ZN_op->flags & OPf_SPECIAL;
    Zarn_pop_scope();
    if (!keep_error) ctl_clear_errsv();
    return retop;
}

OP* Zarn_pp_hintseval(void) {
    HV* hh = cSVOPx(ZN_op)->sv;
    SV** sp = stack_extend(ZN_stack_sp, 1);
    *++sp = Zarn_sv_2mortal(Zarn_hv_copy_hints_hv(hh));
    ZN_stack_sp = sp;
    return ZN_op->next;
}

// Compiles code embedded in a pattern without running it. Returns the first op, hands the tree
// over through root_out and a counted reference to its pad through pad_out. A failed compile does
// not return but croaks with a regexp message.
OP* Zarn_sv_compile_2op(SV* sv, OP** root_out, const char* code, AV** pad_out) {
    Zarn_push_scope();
    Zarn_lex_start(sv, nullptr, false);
    save_tmps();
    // The pattern may be met while the program is still being compiled. Then the enclosing code is
    // ZN_compcv and the newest sequence number applies; at run time both come from the running
    // statement.
    const bool compile_time = ZN_curcop == &ZN_compiling;
    if (compile_time) {
        Zarn_save_hptr(&ZN_compiling.stash);
        ZN_compiling.stash = ZN_curstash;
    }
    ++ZN_evalseq;
    char name[256];
    if ((ZN_zarndb & DBf_NAMEEVAL) && ZN_curcop && CopLINE(ZN_curcop))
        S_unit_name(name, sizeof name, code);
    else
        S_unit_name(name, 42, code);
    S_set_compiling_file(name + 2);
    S_set_compiling_line(1);
    const I32 keylen = static_cast<I32>(std::strlen(name));
    Zarn_save_delete(ZN_defstash, Zarn_savepvn(name, keylen), keylen);
    Zarn_save_hints();
    Zarn_save_vptr(&ZN_op);
    CV* runcv = compile_time ? ZN_compcv : Zarn_find_runcv(nullptr);
    const U32 seq = compile_time ? ZN_cop_seqmax : (ZN_curcop ? ZN_curcop->cop_seq : 0);

    OP dummy{};
    OpTYPE_set(&dummy, OP_ENTEREVAL);
    dummy.ppaddr = ZN_ppaddr[OP_ENTEREVAL];
    ZN_op = &dummy;
    // A die while the unit compiles (in a BEGIN block, a use, a masked op)
    // pops the unit's record and leaves its scope; it then has no op to
    // resume at, so it comes back here and goes on as a failed compile.
    Zarn_jmpenv_catch([&](JMPENV& env, int code) {
        if (code == JMP_FIRST) {
            S_push_eval_context(compile_time ? CXt_EVAL : (CXt_EVAL | CXp_REAL), G_SCALAR, OP_ENTEREVAL,
                                nullptr);
            S_doeval(G_SCALAR, root_out, runcv, seq);
            return;
        }
        Zarn_jmpenv_pop(&env);
        // The null restart op and the matching catch point together identify a die from this very
        // unit. Any other jump is passed on with its code unchanged.
        if (code == JMP_DIE && !ZN_restartop && cx_at(cx_top_index() + 1)->cx_u.blk.u.eval.catch_env == &env) {
            STRLEN len;
            const char* msg = SvPV(ctl_errsv(), len);
            Zarn_croak("%sCompilation failed in regexp", len ? msg : "Unknown error\n");
        }
        Zarn_jmpenv_jump(code);
    });
    BlockContext* cx = context_pop(nullptr, nullptr, nullptr);
    eval_context_restore(cx);
    if (*root_out) {
        // The root is turned into a no-op, because the pattern's owner runs the code itself and
        // must not execute an eval exit that would pop a record.
        OpTYPE_set(*root_out, OP_NULL);
        (*root_out)->ppaddr = ZN_ppaddr[OP_NULL];
    }
    Zarn_lex_end();
    *pad_out = ZN_comppad ? SvREFCNT_inc(ZN_comppad) : nullptr;
    Zarn_pop_scope();
    // Leaving the scope restored ZN_hints; the compiling statement is brought back in line with
    // them.
    if (compile_time) ZN_compiling.hints = ZN_hints;
    return ZN_eval_start;
}

// ================================================================ require and do FILE
namespace {

// Names starting with "./" or "../" count as absolute too: they are opened as given and not joined
// to @INC directories. "..x/y" does not qualify.
bool S_path_is_absolute(const char* name) {
    return name[0] == '/' || (name[0] == '.' && name[1] == '/') ||
           (name[0] == '.' && name[1] == '.' && name[2] == '/');
}

ZarnIO* S_check_type_and_open(const char* name) {
    struct stat st;
    if (stat(name, &st) < 0) return nullptr;
    const mode_t type = st.st_mode & S_IFMT;
    // fopen-style opening can succeed on a directory, so directories and block devices are turned
    // away beforehand. Pipes and character devices remain allowed.
    if (type == S_IFDIR || type == S_IFBLK) return nullptr;
    return ZarnIO_open(name, "r");
}

ZarnIO* S_doopen_pm(const char* name, STRLEN len) {
    // For "Foo.zm" the file "Foo.zmc" is preferred. Once that twin exists its result is final,
    // even if it cannot be opened. The name must have something before the extension, so ".zm"
    // alone has no twin.
    if (len > 3 && std::memcmp(name + len - 3, ".zm", 3) == 0) {
        SV* twin = Zarn_sv_2mortal(Zarn_newSVpvn(name, len));
        Zarn_sv_catpvn_flags(twin, "c", 1, 0);
        struct stat st;
        if (stat(SvPVX(twin), &st) >= 0) return S_check_type_and_open(SvPVX(twin));
    }
    return S_check_type_and_open(name);
}

}  // namespace

// The state a hook hands to the source filter: kept in the filter's data value.
struct hook_result {
    ZarnIO* fp = nullptr;
    SV* cache = nullptr;
    SV* state = nullptr;
    SV* generator = nullptr;
    bool has_file = false;
};

namespace {

// The filter's data value is an IO scalar whose otherwise unused fields store the hook's state;
// its string part holds the cached text. These accessors give the fields their meaning here.
inline IV& S_filter_has_file(SV* datasv) { return IoLINES(datasv); }
inline SV*& S_filter_state(SV* datasv) { return *reinterpret_cast<SV**>(&IoTOP_GV(datasv)); }
inline SV*& S_filter_generator(SV* datasv) { return *reinterpret_cast<SV**>(&IoFMT_GV(datasv)); }

// Source filter that feeds the parser from an @INC hook. maxlen 0 asks for one line, a positive
// value for at most that many bytes. It appends to buf_sv and returns above 0 for more, 0 at the
// end and below 0 on error.
I32 S_run_user_filter(int idx, SV* buf_sv, int maxlen) {
    SV* datasv = AvARRAY(ZN_parser->filters)[idx];
    const bool has_file = S_filter_has_file(datasv) != 0;
    SV* generator = S_filter_generator(datasv);
    SV* state = S_filter_state(datasv);
    int status = 0;
    bool read_from_cache = false;

    // 1. Text left over from an earlier call.
    if (SvOK(datasv)) {
        STRLEN clen = SvCUR(datasv);
        const char* cache = SvPVX(datasv);
        // With "abcdef" cached and maxlen 4, "abcd" is delivered and "ef" stays, without
        // consulting the file or the generator.
        if (maxlen > 0 && clen >= static_cast<STRLEN>(maxlen)) {
            Zarn_sv_catpvn_flags(buf_sv, cache, static_cast<STRLEN>(maxlen), 0);
            Zarn_sv_chop(datasv, cache + maxlen);
            return 1;
        }
        if (maxlen == 0) {
            const char* nl = static_cast<const char*>(std::memchr(cache, '\n', clen));
            if (nl) {
                Zarn_sv_catpvn_flags(buf_sv, cache, static_cast<STRLEN>(nl + 1 - cache), 0);
                Zarn_sv_chop(datasv, nl + 1);
                return 1;
            }
        }
        Zarn_sv_catpvn_flags(buf_sv, cache, clen, 0);
        // The cache was shorter than maxlen here, so the rest stays above 0 and cannot turn into
        // the line mode that 0 stands for: 10 wanted and 3 cached leaves 7.
        if (maxlen > 0) maxlen -= static_cast<int>(clen);
        SvOK_off_flags(datasv);
        read_from_cache = true;
    }
    // 2. Where upstream text goes.
    SV* upstream = ((!SvOK(buf_sv) || SvCUR(buf_sv) == 0) && !SvGMAGICAL(buf_sv)) ? buf_sv : Zarn_sv_newmortal();
    if (!SvPOK(upstream)) Zarn_sv_setpvn(upstream, "", 0);
    // 3. The hook's file, one line.
    if (has_file) status = Zarn_filter_read(idx + 1, upstream, 0);
    // 4. The generator, with $_ holding the upstream text.
    if (generator && status >= 0) {
        Zarn_push_scope();
        Zarn_save_generic_svref(&GvSV(ZN_defgv));
        save_tmps();
        // The slot's old scalar returns at scope exit and the new one is released then, hence the
        // extra reference. The generator edits upstream in place through $_.
        GvSV(ZN_defgv) = SvREFCNT_inc(upstream);
        SV** sp = ZN_stack_sp;
        push_mark(sp);
        sp = stack_extend(sp, 2);
        *++sp = Zarn_sv_2mortal(Zarn_newSViv(0));
        if (state) *++sp = state;
        ZN_stack_sp = sp;
        if (Zarn_call_sv(generator, G_SCALAR)) {
            SV* result = *ZN_stack_sp--;
            // An undefined result keeps the status of the file read, so a generator may leave the
            // end-of-file decision to the file.
            if (SvOK(result)) status = static_cast<int>(SvIV(result));
        }
        free_tmps();
        Zarn_pop_scope();
    }
    // 5. Surplus text goes back to the cache.
    if (SvOK(upstream)) {
        STRLEN ulen = SvCUR(upstream);
        const char* u = SvPVX(upstream);
        const char* cut = nullptr;
        if (maxlen > 0 && ulen > static_cast<STRLEN>(maxlen)) {
            cut = u + maxlen;
        } else if (maxlen == 0) {
            const char* nl = static_cast<const char*>(std::memchr(u, '\n', ulen));
            if (nl && nl + 1 < u + ulen) cut = nl + 1;
        }
        // In line mode "a\nb\n" is cut after the first newline: "a\n" is delivered and "b\n"
        // cached. A status of 0 becomes 1, because reporting the end now would remove the filter
        // and lose the cached part.
        if (cut) {
            Zarn_sv_setpvn(datasv, cut, static_cast<STRLEN>(u + ulen - cut));
            if (SvUTF8(upstream)) SvUTF8_on(datasv);
            SvCUR(upstream) = static_cast<STRLEN>(cut - u);
            SvPVX(upstream)[SvCUR(upstream)] = '\0';
            if (status == 0) status = 1;
        }
    }
    // 6.
    if (upstream != buf_sv && (SvOK(upstream) || SvGMAGICAL(upstream))) Zarn_sv_catsv_flags(buf_sv, upstream, 0);
    // 7. End of the hook's text.
    if (status <= 0) {
        S_filter_has_file(datasv) = 0;
        Zarn_sv_free(state);
        Zarn_sv_free(generator);
        S_filter_state(datasv) = nullptr;
        S_filter_generator(datasv) = nullptr;
        Zarn_filter_del(S_run_user_filter);
    }
    // Text from the cache was delivered in this call, so the end is not reported yet.
    if (status == 0 && read_from_cache) return 1;
    return status;
}

// Calls an @INC hook; fills r when it supplied something to read.
void S_call_inc_hook(SV* entry, SV* namesv, hook_result& r) {
    SV* hook = entry;
    SV* target = SvRV(entry);
    // An unblessed array reference holds the hook in its first element. The whole array reference
    // is still passed as the first argument, so the hook can read its further elements.
    if (SvTYPE(target) == SVt_PVAV && !SvOBJECT(target)) {
        SV** first = Zarn_av_fetch(target, 0, 0);
        hook = first ? *first : &ZN_sv_undef;
    }
    Zarn_push_scope();
    save_tmps();
    SV** sp = ZN_stack_sp;
    // An offset and not a pointer, because the hook may make the stack grow and move.
    const ptrdiff_t base = sp - ZN_stack_base;
    push_mark(sp);
    sp = stack_extend(sp, 2);
    *++sp = entry;
    *++sp = namesv;
    ZN_stack_sp = sp;
    const I32 count = SvOBJECT(SvRV(hook)) ? Zarn_call_method("INC", G_ARRAY) : Zarn_call_sv(hook, G_ARRAY);
    SV** res = ZN_stack_sp - count + 1;
    SV** end = ZN_stack_sp;
    if (count > 0) {
        SV* arg = *res;
        // The results are read in a fixed order, each optional: a scalar reference with initial
        // text, a file handle, a code reference, then a state value. A glob is excluded here since
        // it is the handle.
        if (SvROK(arg) && SvTYPE(SvRV(arg)) <= SVt_PVLV && !isGV_with_GP(SvRV(arg))) {
            r.cache = SvREFCNT_inc(SvRV(arg));
            arg = ++res <= end ? *res : nullptr;
        }
        if (arg && SvROK(arg) && SvTYPE(SvRV(arg)) == SVt_PVGV) arg = SvRV(arg);
        if (arg && SvTYPE(arg) == SVt_PVGV && isGV_with_GP(arg)) {
            r.has_file = true;
            IO* io = GvIOp(arg);
            if (io) {
                r.fp = IoIFP(io);
                if (IoOFP(io) && IoOFP(io) != IoIFP(io)) Zarn_ZarnIO_close(IoOFP(io));
                // The handle is taken out of the glob, so freeing the temporaries below cannot
                // close the file the parser is about to read.
                IoIFP(io) = nullptr;
                IoOFP(io) = nullptr;
            }
            arg = ++res <= end ? *res : nullptr;
        }
        if (arg && SvROK(arg) && SvTYPE(SvRV(arg)) == SVt_PVCV) {
            r.generator = SvREFCNT_inc(SvRV(arg));
            if (++res <= end) r.state = SvREFCNT_inc(*res);
        }
        // The lexer needs a file to read from. An empty one lets the filter supply the entire
        // text.
        if (!r.fp && (r.cache || r.generator)) r.fp = ZarnIO_open("/dev/null", "r");
    }
    ZN_stack_sp = ZN_stack_base + base;
    free_tmps();
    Zarn_pop_scope();
    // Nothing to read: references gathered so far are dropped and the result is reset, so the next
    // hook starts with an empty one.
    if (!r.fp) {
        Zarn_sv_free(r.cache);
        Zarn_sv_free(r.state);
        Zarn_sv_free(r.generator);
        r = hook_result{};
    }
}

// The version request of require (use VERSION, no VERSION).
OP* S_require_version(SV* sv) {
    SV* ver = Zarn_sv_2mortal(Zarn_new_version(sv));
    // The interpreter's own version is converted to a version object on first use and stays that
    // way.
    if (!Zarn_sv_derived_from(ZN_patchlevel, "version")) ZN_patchlevel = Zarn_upg_version(ZN_patchlevel, true);
    OP* kid = (ZN_op->flags & OPf_KIDS) ? cUNOPx(ZN_op)->first : nullptr;
    const bool nover = kid && OpTYPE(kid) == OP_CONST && (kid->op_private & OPpCONST_NOVER);
    auto normal = [](SV* v) { return Zarn_sv_2mortal(Zarn_vnormal(v)); };
    if (nover) {
        if (Zarn_vcmp(ver, ZN_patchlevel) <= 0)
            Zarn_die("Zarns since %-p too modern--this is %-p, stopped", normal(ver), normal(ZN_patchlevel));
    } else if (Zarn_vcmp(ver, ZN_patchlevel) > 0) {
        HV* vhv = SvRV(ver);
        SV** parts = hv_fetch(vhv, "version", 7, false);
        AV* lav = parts && SvROK(*parts) ? SvRV(*parts) : nullptr;
        SV** first = lav ? Zarn_av_fetch(lav, 0, 0) : nullptr;
        const IV major = first ? SvIV(*first) : 0;
        SV** orig = hv_fetch(vhv, "original", 8, false);
        STRLEN olen = 0;
        const char* otext = orig ? SvPV(*orig, olen) : "";
        // The hint about a mistyped decimal version is given only for two-part numbers up to major
        // 5. Dotted versions, versions with more parts and those written with ".0" say what they
        // mean and get the plain message.
        if (major > 5 || hv_exists(vhv, "qv", 2) || (lav && Zarn_av_len(lav) > 1) || std::strstr(otext, ".0")) {
            Zarn_die("Zarn %-p required--this is only %-p, stopped", normal(ver), normal(ZN_patchlevel));
        }
        SV** second = lav && Zarn_av_len(lav) >= 1 ? Zarn_av_fetch(lav, 1, 0) : nullptr;
        IV minor = second ? SvIV(*second) : 0;
        // Decimal digits come in groups of three, so 5.6 has the second part 600 and 5.12 has 120.
        // 600 / 100 gives v5.6.0 and 120 / 10 gives v5.12.0 as the suggested version.
        minor = minor >= 600 ? minor / 100 : minor / 10;
        SV* guess = Zarn_sv_2mortal(Zarn_newSVpvf("v%d.%d.0", static_cast<int>(major), static_cast<int>(minor)));
        SV* gver = Zarn_sv_2mortal(Zarn_new_version(guess));
        Zarn_die("Zarn %-p required (did you mean %-p?)--this is only %-p, stopped", normal(ver), normal(gver),
                 normal(ZN_patchlevel));
    }
    if (ZN_compcv && !nover) {
        SV* v5_9_5 = Zarn_sv_2mortal(Zarn_new_version(Zarn_sv_2mortal(Zarn_newSVpvn("5.009005", 8))));
        if (Zarn_vcmp(ver, v5_9_5) >= 0) {
            SV* import = Zarn_vnormal(ver);
            // Replaces the leading "v" to form a feature bundle name: "v5.10.0" becomes ":5.10.0".
            if (SvCUR(import)) SvPVX(import)[0] = ':';
            Zarn_push_scope();
            Zarn_load_module(0, Zarn_newSVpvn("feature", 7), nullptr, import, nullptr);
            Zarn_pop_scope();
            SV* v5_11 = Zarn_sv_2mortal(Zarn_new_version(Zarn_sv_2mortal(Zarn_newSVpvn("5.011", 5))));
            if (Zarn_vcmp(ver, v5_11) >= 0) ZN_hints |= HINT_STRICT_REFS | HINT_STRICT_SUBS | HINT_STRICT_VARS;
        }
    }
    *ZN_stack_sp = &ZN_sv_yes;
    return ZN_op->next;
}

[[noreturn]] void S_cant_locate(const char* name, bool searched, int err) {
    // Running out of file descriptors says nothing about whether the file exists, so this message
    // leaves out the @INC listing.
    if (err == EMFILE) Zarn_die("Can't locate %s:   %s", name, std::strerror(err));
    if (!searched) Zarn_die("Can't locate %s", name);
    SV* msg = Zarn_sv_2mortal(Zarn_newSVpvf("%s in @INC", name));
    if (std::strstr(name, ".h ")) Zarn_sv_catpv(msg, " (change .h to .zh maybe?)");
    if (std::strstr(name, ".zh ")) Zarn_sv_catpv(msg, " (did you run hconv?)");
    Zarn_sv_catpv(msg, " (@INC contains:");
    AV* inc = GvAV(ZN_incgv);
    for (I32 i = 0; inc && i <= Zarn_av_len(inc); ++i) {
        SV** e = Zarn_av_fetch(inc, i, 0);
        STRLEN len;
        const char* s = e ? SvPV(*e, len) : "";
        Zarn_sv_catpv(msg, " ");
        Zarn_sv_catpv(msg, s);
    }
    Zarn_sv_catpv(msg, ")");
    Zarn_die("Can't locate %-p", msg);
    __builtin_unreachable();
}

}  // namespace

OP* Zarn_pp_require(void) {
    SV* sv = *ZN_stack_sp;
    const bool is_require = OpTYPE(ZN_op) == OP_REQUIRE;
    // A number or a version string is a version request; a plain string, even one of digits, is a
    // file name.
    if (is_require && ((SvFLAGS(sv) & (SVp_IOK | SVp_NOK)) || (SvRMAGICAL(sv) && Zarn_mg_find(sv, ZARN_MAGIC_vstring))))
        return S_require_version(sv);

    STRLEN len;
    const char* name = SvOK(sv) ? SvPV(sv, len) : (len = 0, nullptr);
    if (!name || !len || !name[0]) Zarn_die("Null filename used");
    if (ZN_tainting) Zarn_taint_proper(nullptr, "require");
    HV* inc_hv = S_inc_hash();
    if (is_require) {
        // A name already in %INC is not loaded twice. A real value gives true at once, while the
        // undef marker left by S_mark_failed makes the second attempt die. do FILE skips this and
        // runs the file each time.
        SV** svp = hv_fetch(inc_hv, name, static_cast<I32>(len), false);
        if (svp) {
            if (*svp != &ZN_sv_undef) {
                *ZN_stack_sp = &ZN_sv_yes;
                return ZN_op->next;
            }
            Zarn_die("Attempt to reload %s aborted.\nCompilation failed in require", name);
        }
    }

    // The name is still on the stack, so the op can start over inside the nested loop. The quick
    // answers above do not need a catch point.
    if (S_must_catch()) return S_docatch(ZN_op);
    SV* namesv = Zarn_sv_2mortal(Zarn_newSVpvn(name, len));
    SV* tryname = Zarn_sv_2mortal(Zarn_newSVpvn(name, len));
    ZarnIO* fp = nullptr;
    SV* hook_entry = nullptr;
    hook_result hook;
    const bool absolute = S_path_is_absolute(name);
    bool searched = false;
    int open_errno = 0;
    if (absolute) fp = S_doopen_pm(name, len);
    if (!fp) {
        AV* inc = GvAV(ZN_incgv) ? GvAV(ZN_incgv) : nullptr;
        for (I32 i = 0; inc && i <= Zarn_av_len(inc); ++i) {
            SV** ep = Zarn_av_fetch(inc, i, 1);
            SV* entry = ep ? *ep : &ZN_sv_undef;
            if (SvRMAGICAL(inc) && SvGMAGICAL(entry)) Zarn_mg_get(entry);
            if (SvROK(entry)) {
                // A hook has no path, so a made-up one from the reference's address and the name
                // serves as file name in messages, unless the hook stored its own value in %INC.
                Zarn_sv_setpvf(tryname, "/loader/0x%lx/%s", reinterpret_cast<unsigned long>(SvRV(entry)), name);
                S_call_inc_hook(entry, namesv, hook);
                SV** set = hv_fetch(inc_hv, name, static_cast<I32>(len), false);
                if (set && *set != &ZN_sv_undef) Zarn_sv_setsv_flags(tryname, *set, SV_GMAGIC);
                if (hook.fp) {
                    fp = hook.fp;
                    hook_entry = entry;
                    break;
                }
                continue;
            }
            // An absolute name that did not open still goes past the hooks, but is not tried under
            // directories.
            if (absolute) continue;
            searched = true;
            STRLEN dlen = 0;
            const char* dir = SvOK(entry) ? SvPV(entry, dlen) : "";
            // Two extra bytes for the slash and the closing NUL.
            Zarn_sv_grow(tryname, dlen + len + 2);
            Zarn_sv_setpvn(tryname, dir, dlen);
            Zarn_sv_catpvn_flags(tryname, "/", 1, 0);
            Zarn_sv_catpvn_flags(tryname, name, len, 0);
            if (ZN_tainting) Zarn_taint_proper(nullptr, "require");
            errno = 0;
            fp = S_doopen_pm(SvPVX(tryname), SvCUR(tryname));
            if (fp) {
                const char* t = SvPVX(tryname);
                if (t[0] == '.' && t[1] == '/') {
                    // For "./Foo.zm" the pointer starts at the slash and moves past it, so the
                    // file is reported as "Foo.zm"; repeated slashes go as well.
                    const char* p = t + 1;
                    while (*p == '/') ++p;
                    Zarn_sv_chop(tryname, p);
                }
                break;
            }
            open_errno = errno;
            // Further directories would fail for the same lack of descriptors, and a later errno
            // would hide the cause.
            if (open_errno == EMFILE) break;
        }
    }
    // A missing file is fatal for require only; do FILE returns undef.
    if (!fp) {
        if (is_require) {
            S_set_compiling_file(name);  // undone by the die's unwinding
            S_cant_locate(name, searched, open_errno);
        }
        *ZN_stack_sp = &ZN_sv_undef;
        return ZN_op->next;
    }
    errno = 0;
    if (!hook_entry) {
        // Entered before compiling, so a file that requires itself, directly or through others,
        // finds its name and does not recurse.
        hv_store(inc_hv, name, static_cast<I32>(len), Zarn_newSVpv(SvPVX(tryname), 0), 0);
    } else if (!hv_exists(inc_hv, name, static_cast<I32>(len))) {
        hv_store(inc_hv, name, static_cast<I32>(len), SvREFCNT_inc(hook_entry), 0);
    }

    // The file's name is the compiling file only while the file is compiled
    // and run: a BEGIN block's frame reports the compiling statement, so the
    // name must not outlive this scope.
    Zarn_push_scope();
    S_set_compiling_file(SvPVX(tryname));
    save_tmps();
    Zarn_lex_start(nullptr, fp, true);
    Zarn_save_hints();
    ZN_hints = 0;
    Zarn_save_hptr(&GvHV(ZN_hintgv));
    GvHV(ZN_hintgv) = Zarn_newHV();
    Zarn_save_freesv(GvHV(ZN_hintgv));
    Zarn_save_pushptr(ZN_compiling.warnings, SK_WARNINGS);
    ZN_compiling.warnings = COPWARN_special((ZN_dowarn & DOWARN_ALL_ON)    ? COPWARN_ALL
                                            : (ZN_dowarn & DOWARN_ALL_OFF) ? COPWARN_NONE
                                                                           : COPWARN_STD);
    if (hook.generator || hook.cache) {
        SV* datasv = Zarn_filter_add(S_run_user_filter, hook.cache);
        // The filter takes over the references in the hook result and releases them when its text
        // ends.
        S_filter_has_file(datasv) = hook.has_file;
        S_filter_state(datasv) = hook.state;
        S_filter_generator(datasv) = hook.generator;
    }
    const U8 w = OpWANT(ZN_op);
    const U8 gimme = w ? w : static_cast<U8>(Zarn_block_gimme());
    // Dropped before the push, so the stack height in the record lies below the name and the
    // file's result takes its place.
    ZN_stack_sp--;  // the name is consumed
    BlockContext* cx = S_push_eval_context(CXt_EVAL, gimme, OpTYPE(ZN_op), Zarn_newSVpvn(name, len));
    cx->cx_u.blk.u.eval.return_op = ZN_op->next;
    S_set_compiling_line(0);
    SV* saved_encoding = ZN_encoding;
    Zarn_save_sptr(&ZN_encoding);
    ZN_encoding = nullptr;
    // No enclosing CV is given, unlike for a string eval. On failure a require has already croaked
    // inside, so only do FILE returns false and goes on at the next op.
    const bool ok = S_doeval(gimme, nullptr, nullptr, ZN_curcop ? ZN_curcop->cop_seq : 0);
    ZN_encoding = saved_encoding;
    return ok ? ZN_eval_start : ZN_op->next;
}
