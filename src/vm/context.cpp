// The context stack: push and pop of the common header, the per-type release
// steps, the searches that find where a jump goes, unwinding, and the
// calling-context queries (wantarray and friends).
#include "vm/context.h"
#include "vm/context_inline.h"

#include <cstring>

#include "value/av.h"
#include "value/cv.h"
#include "value/gv.h"
#include "vm/pp_ctl_internal.h"
#include "compile/op.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "base/util.h"

// Works on the current stack segment's array of context records, where the top index marks how
// many are live. The searches walk from an index down towards 0 and return the index of a matching
// record, or -1, without removing anything. Zarn_dounwind takes such an index, releases what the
// records above it hold and lowers the top to it. The calling-context queries reuse the sub search
// and read the record it finds. The table is indexed by CXt_ type; its null entries are types
// S_warn_exiting is not called for.
const char* const context_name[12] = {
    "pseudo-block", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "subroutine",   "format", "eval", "substitution",
};

// ---------------------------------------------------------------- push and pop
extern "C" BlockContext* Zarn_context_push(U8 type, SV** sp, U8 gimme) { return cx_push_record(type, sp, gimme); }

extern "C" BlockContext* Zarn_context_pop(SV*** newsp, U8* gimme, PMOP** old_curpm) {
    // The record is still read after it leaves the stack, so the returned pointer is good only
    // until another push claims the slot.
    BlockContext* cx = cx_pop_record();
    const struct cx_block& b = cx->cx_u.blk;
    // The position is saved as an index and turned into a pointer here, so it stays right if the
    // argument stack has moved since the push.
    if (newsp) *newsp = ZN_stack_base + b.old_sp;
    if (gimme) *gimme = b.gimme;
    if (old_curpm) *old_curpm = b.old_curpm;
    return cx;
}

// ---------------------------------------------------------------- per-type release
void call_context_release(BlockContext* cx) { cx_release_call(cx); }

void loop_context_release(BlockContext* cx) {
    struct cx_loop_part& l = cx->cx_u.blk.u.loop;
    switch (CxTYPE(cx)) {
    case CXt_LOOP_LAZYSV:
        Zarn_sv_free(l.state.sv.lazy_cur);
        Zarn_sv_free(l.state.sv.lazy_end);
        // Cleared so that the record no longer points at values whose counts it has given up.
        l.state.sv.lazy_cur = l.state.sv.lazy_end = nullptr;
        break;
    case CXt_LOOP_FOR:
        Zarn_sv_free(l.state.ary.iter_ary);
        l.state.ary.iter_ary = nullptr;
        break;
    // Plain and integer-range loops hold nothing counted.
    default:
        break;
    }
}

void eval_context_restore(BlockContext* cx) {
    struct cx_block& b = cx->cx_u.blk;
    // The old value shares cx_extra with the op type: for op type 3 and old value 1 the field is 3
    // << 7 | 1 = 385, and 385 & 0x7F gives back 1.
    ZN_in_eval = static_cast<U8>(CxOLD_IN_EVAL(cx));
    ZN_eval_root = b.u.eval.saved_eval_root;
    // Made mortal instead of freed at once, so the name can still be used until the temporaries
    // are next freed.
    if (b.u.eval.require_name) Zarn_sv_2mortal(b.u.eval.require_name);
}

void format_context_release(BlockContext* cx) {
    GV* saved = cx->cx_u.blk.u.fmt.saved_defout;
    // Reinstated before the record's own count is dropped, so that count keeps the glob alive
    // during the switch.
    Zarn_setdefout(saved);
    Zarn_sv_free(saved);
}


void subst_context_release(BlockContext* cx) {
    struct cx_subst& s = cx->cx_u.sbst;
    S_rxres_free(&s.subst_saved_state);
    REGEXP* rx = s.subst_pattern;
    s.subst_pattern = nullptr;
    Zarn_sv_free(rx);
}

// ---------------------------------------------------------------- searches
namespace {

inline bool S_is_sub_like(U8 type) {
    return type == CXt_SUB || type == CXt_FORMAT || type == CXt_EVAL;
}

}  // namespace

// Takes the record array as a parameter, so it can search a segment other than the current one. A
// start of -1 gives -1.
I32 S_dopoptosub_at(const BlockContext* records, I32 start) {
    for (I32 i = start; i >= 0; --i)
        if (S_is_sub_like(CxTYPE(&records[i]))) return i;
    return -1;
}

I32 S_dopoptoeval(I32 start) {
    for (I32 i = start; i >= 0; --i)
        if (CxTYPE(cx_at(i)) == CXt_EVAL) return i;
    return -1;
}

I32 S_dopoptowhen(I32 start) {
    for (I32 i = start; i >= 0; --i)
        if (CxTYPE(cx_at(i)) == CXt_WHEN) return i;
    return -1;
}

I32 S_dopoptogiven(I32 start) {
    for (I32 i = start; i >= 0; --i) {
        const BlockContext* cx = cx_at(i);
        // A foreach over the global $_ also counts as a topic block here.
        if (CxTYPE(cx) == CXt_GIVEN || CxFOREACHDEF(cx)) return i;
    }
    return -1;
}

// Warns for a construct that loop control leaves on its way out.
namespace {

void S_warn_exiting(const BlockContext* cx) {
    Zarn_ck_warner(packWARN(WARN_EXITING), "Exiting %s via %s", context_name[CxTYPE(cx)],
                   ZN_op ? OP_NAME(ZN_op) : "");
}

// Shared walk of the loop searches; label null accepts any loop.
I32 S_dopopto_loop_or_label(I32 start, const char* label) {
    // With an unlabelled foreach at 2, a sub at 1 and a loop labelled OUTER at 0, a search for
    // OUTER from 2 passes the foreach, warns about the sub and returns 0; a null label returns 2
    // with no warning. Warnings are given during the walk, so they appear even when it ends in -1.
    for (I32 i = start; i >= 0; --i) {
        const BlockContext* cx = cx_at(i);
        switch (CxTYPE(cx)) {
        case CXt_SUBST:
        case CXt_SUB:
        case CXt_FORMAT:
        case CXt_EVAL:
            S_warn_exiting(cx);
            break;
        case CXt_NULL:
            S_warn_exiting(cx);
            // A sort comparator block is a barrier: loops outside it are not considered.
            return -1;
        case CXt_LOOP_FOR:
        case CXt_LOOP_PLAIN:
        case CXt_LOOP_LAZYSV:
        case CXt_LOOP_LAZYIV: {
            if (!label) return i;
            // A loop's label is read from the statement that was current when the loop was pushed.
            const COP* cop = cx->cx_u.blk.old_cop;
            const char* have = cop ? Zarn_fetch_cop_label(cop->hints_hash, nullptr, nullptr) : nullptr;
            if (have && std::strcmp(have, label) == 0) return i;
            break;
        }
        default:
            break;
        }
    }
    return -1;
}

}  // namespace

I32 S_dopoptoloop(I32 start) { return S_dopopto_loop_or_label(start, nullptr); }

I32 S_dopoptolabel(const char* label) {
    return S_dopopto_loop_or_label(cx_top_index(), label);
}

// ---------------------------------------------------------------- unwinding
void Zarn_dounwind(I32 cxix) {
    // The record at cxix itself stays; -1 empties the segment's stack.
    while (cx_top_index() > cxix) {
        BlockContext* cx = cx_top();
        switch (CxTYPE(cx)) {
        case CXt_SUBST:
            // Lowered first: a die inside the release cannot free it twice.
            --ZN_curstackinfo->context_ix;
            subst_context_release(cx);
            // Skips the shared decrement below, which would otherwise drop a second record.
            continue;
        case CXt_SUB:
            // A call whose set-up stopped before its @_ was installed (out
            // of memory growing the pad) has no arguments to give back.
            if (CxHASARGS(cx) && !cx->cx_u.blk.u.sub.args_av) cx->cx_u.blk.cx_type &= ~CXp_HASARGS;
            call_context_release(cx);
            break;
        case CXt_EVAL:
            eval_context_restore(cx);
            break;
        case CXt_LOOP_FOR:
        case CXt_LOOP_PLAIN:
        case CXt_LOOP_LAZYSV:
        case CXt_LOOP_LAZYIV:
            loop_context_release(cx);
            break;
        case CXt_FORMAT:
            format_context_release(cx);
            break;
        default:
            break;
        }
        --ZN_curstackinfo->context_ix;
    }
}

// ---------------------------------------------------------------- calling context
I32 Zarn_block_gimme(void) {
    const I32 ix = S_dopoptosub_at(ZN_curstackinfo->contexts, cx_top_index());
    // Outside any sub, format or eval the context is void.
    if (ix < 0) return G_VOID;
    const U8 gimme = cx_at(ix)->cx_u.blk.gimme;
    switch (gimme) {
    case G_VOID:
    case G_SCALAR:
    case G_ARRAY:
        return gimme;
    default:
        Zarn_croak("panic: bad gimme: %d\n", gimme);
    }
}

I32 Zarn_dowantarray(void) {
    const I32 gimme = Zarn_block_gimme();
    // Void is reported as scalar, so callers see only scalar or list.
    return gimme == G_VOID ? G_SCALAR : gimme;
}

I32 Zarn_is_lvalue_sub(void) {
    // The nearest eval or format also ends this search, so inside an eval block within an lvalue
    // sub the answer is 0.
    const I32 ix = S_dopoptosub_at(ZN_curstackinfo->contexts, cx_top_index());
    if (ix < 0) return 0;
    BlockContext* cx = cx_at(ix);
    // Only a sub record has a code value in this place of the record.
    if (CxTYPE(cx) != CXt_SUB) return 0;
    const U16 extra = cx->cx_u.blk.cx_extra;
    if (extra && CvLVALUE(cx->cx_u.blk.u.sub.called_cv)) return extra;
    return 0;
}

