// Inline forms of the context-stack steps every sub call takes: the record
// push and pop and the release of a call record.  The out-of-line functions
// in context.h are these same steps for the other callers.
#ifndef ZARN_CONTEXT_INLINE_H
#define ZARN_CONTEXT_INLINE_H

#ifndef ZARN_CORE
#error "an internal header of the interpreter: extension modules include zarn.h and xsub.h"
#endif

#include "vm/context.h"
#include "value/av.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/sv.h"
#include "compile/cop.h"
#include "compile/pad.h"
#include "interp/interp.h"
#include "vm/scope.h"

// Claims the next record of the current segment and fills the common header.
inline BlockContext* cx_push_record(U8 type, SV** sp, U8 gimme) {
    const I32 ix = context_next_index();
    StackInfo* si = ZN_curstackinfo;
    si->context_ix = ix;
    BlockContext* cx = &si->contexts[ix];
    struct cx_block& b = cx->cx_u.blk;
    b.cx_type = type;
    b.gimme = gimme;
    b.cx_extra = 0;
    b.old_sp = static_cast<I32>(sp - ZN_stack_base);
    b.old_cop = ZN_curcop;
    b.old_markix = static_cast<I32>(ZN_markstack_ptr - ZN_markstack);
    b.old_scopeix = ZN_scopestack_ix;
    b.old_curpm = ZN_curpm;
    return cx;
}

// Restores the statement, the mark stack and the scope stack from a record.
inline BlockContext* cx_restore_record(BlockContext* cx) {
    const struct cx_block& b = cx->cx_u.blk;
    ZN_curcop = b.old_cop;
    ZN_markstack_ptr = ZN_markstack + b.old_markix;
    ZN_scopestack_ix = b.old_scopeix;
    return cx;
}

// The same from the top record, which stays claimed.
inline BlockContext* cx_restore_from_top() {
    StackInfo* si = ZN_curstackinfo;
    return cx_restore_record(&si->contexts[si->context_ix]);
}

// Pops the top record, restoring the statement, the mark stack and the
// scope stack.
inline BlockContext* cx_pop_record() {
    StackInfo* si = ZN_curstackinfo;
    return cx_restore_record(&si->contexts[si->context_ix--]);
}

// Resets the argument, mark and scope stacks and the last match from a
// record, which stays on the context stack.
inline void cx_reset_stacks(const BlockContext* cx) {
    const struct cx_block& b = cx->cx_u.blk;
    ZN_stack_sp = ZN_stack_base + b.old_sp;
    ZN_markstack_ptr = ZN_markstack + b.old_markix;
    ZN_scopestack_ix = b.old_scopeix;
    ZN_curpm = b.old_curpm;
}

// Unwinds to record cxix and resets the stacks from it without popping it,
// undoing what the scopes above it saved: where `next` and `continue` start
// their record's next pass.
inline BlockContext* cx_unwind_and_reset(I32 cxix) {
    Zarn_dounwind(cxix);
    BlockContext* cx = &ZN_curstackinfo->contexts[ZN_curstackinfo->context_ix];
    const I32 inner = ZN_scopestack_ix;
    cx_reset_stacks(cx);
    const I32 scope = cx->cx_u.blk.old_scopeix;
    if (scope < inner) Zarn_leave_scope(ZN_scopestack[scope]);
    ZN_curcop = cx->cx_u.blk.old_cop;
    return cx;
}

// Puts the caller's @_ back into @_'s glob, releasing the call's.
inline void cx_restore_caller_args(BlockContext* cx) {
    AV* current = GvAV(ZN_defgv);
    GvAV(ZN_defgv) = cx->cx_u.blk.u.sub.caller_args;
    if (current && SvREFCNT(current) > 1)
        --current->sv_refcnt;
    else
        Zarn_sv_free(current);
}

// Gives a call's @_ back: a real array is replaced by a fresh reifiable one of
// the same room, an aliasing one is emptied in place.  handed_on: the
// elements of a real one went elsewhere with its references (goto &sub),
// so releasing it releases none of them.
inline void cx_reset_args(BlockContext* cx, bool handed_on = false) {
    struct cx_sub_part& s = cx->cx_u.blk.u.sub;
    AV* av = s.args_av;
    if (AvREAL(av)) {
        const SSize_t fill = AvFILLp(av);
        if (handed_on) AvFILLp(av) = -1;
        Zarn_sv_free(av);
        AV* fresh = Zarn_newAV();
        Zarn_av_extend(fresh, static_cast<I32>(fill < 0 ? 0 : fill));
        SvFLAG_off(fresh, SVpav_REAL);
        SvFLAG_on(fresh, SVpav_REIFY);
        s.args_av = fresh;
        AvARRAY(s.callee_pad)[0] = fresh;
    } else {
        const SSize_t front = AvARRAY(av) - AvALLOC(av);
        if (front) {
            AvMAX(av) += front;
            AvARRAY(av) = AvALLOC(av);
        }
        AvFILLp(av) = -1;
    }
}

// Releases a call record: the caller's @_ comes back and the sub's depth
// drops, its count with it when the depth reaches 0.  of_sub: the record
// is known to be a sub's.
template <bool of_sub = false>
inline void cx_release_call(BlockContext* cx) {
    struct cx_block& b = cx->cx_u.blk;
    if (of_sub ? (b.cx_type & CXp_HASARGS) != 0 : CxHASARGS(cx)) {
        cx_restore_caller_args(cx);
        cx_reset_args(cx);
    }
    CV* cv = b.u.sub.called_cv;
    const I32 depth = b.u.sub.old_depth;
    CvDEPTH(cv) = depth;
    if (depth == 0) Zarn_sv_free(cv);
}

#endif
