// Statements, blocks and branches; loops, loop control and the range
// operator.  Each run function works on the argument stack, reads its own op
// (ZN_op) and returns the next op to run.
#include <cstring>

#include "value/av.h"
#include "vm/context.h"
#include "vm/context_inline.h"
#include "compile/cop.h"
#include "value/cv.h"
#include "value/gv.h"
#include "io/io.h"
#include "value/mg.h"
#include "vm/pp_ctl_internal.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "vm/statement.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/sv_fast.h"
#include "base/util.h"

// ================================================================ shared helpers
bool ctl_sv_true(SV* sv) {
    // The comparison results first: the read-only yes and no values.
    if (sv == &ZN_sv_yes) return true;
    if (sv == &ZN_sv_no) return false;
    return SvTRUE(sv);
}

SV** ctl_leave_values(SV** newsp, SV** sp, I32 gimme, U32 tmp_mask) {
    switch (gimme) {
    case G_SCALAR: {
        if (sp > newsp) {
            SV* top = *sp;
            newsp[1] = (SvFLAGS(top) & tmp_mask) ? top : Zarn_sv_mortalcopy(top);
        } else {
            const ptrdiff_t at = newsp - ZN_stack_base;
            sp = stack_extend(sp, 1);
            newsp = ZN_stack_base + at;
            newsp[1] = &ZN_sv_undef;
        }
        return newsp + 1;
    }
    case G_ARRAY:
        for (SV** p = newsp + 1; p <= sp; ++p) {
            if (!(SvFLAGS(*p) & tmp_mask)) {
                *p = Zarn_sv_mortalcopy(*p);
                ZN_tainted = false;
            }
        }
        return sp;
    default:
        return newsp;
    }
}

// Context an enter op was compiled for, else that of the enclosing sub.
namespace {

inline U8 S_op_gimme_or_block() {
    const U8 w = OpWANT(ZN_op);
    return w ? w : static_cast<U8>(Zarn_block_gimme());
}

inline SV* S_pad_target() { return ZN_curpad[ZN_op->targ]; }

}  // namespace

// ================================================================ statements
OP* Zarn_pp_nextstate(void) {
    statement_start(cCOPx(ZN_op));
    return ZN_op->next;
}

// Pushes a stack-position entry: the argument stack goes back there at scope exit.
namespace {

void S_save_stack_pos() {
    save_room(2);
    ZN_savestack[ZN_savestack_ix++].any_i32 = static_cast<I32>(ZN_stack_sp - ZN_stack_base);
    ZN_savestack[ZN_savestack_ix++].any_i32 = SK_STACK_POS;
}

bool S_debugger_wants_stop() {
    if (ZN_op->flags & OPf_SPECIAL) return true;
    if (ZN_DBsingle && SvIV(ZN_DBsingle)) return true;
    if (ZN_DBsignal && SvIV(ZN_DBsignal)) return true;
    return ZN_DBtrace && SvIV(ZN_DBtrace);
}

}  // namespace

OP* Zarn_pp_dbstate(void) {
    statement_start(cCOPx(ZN_op));

    if (!S_debugger_wants_stop()) return ZN_op->next;
    CV* cv = ZN_DBgv && GvGP(ZN_DBgv) ? GvCV(ZN_DBgv) : nullptr;
    if (!cv) return Zarn_die("No DB::DB routine defined");
    if (CvDEPTH(cv) >= 1 && !(ZN_debug & 0x40000000)) return ZN_op->next;

    Zarn_push_scope();
    save_tmps();
    Zarn_save_pushi32ptr(static_cast<I32>(ZN_debug), &ZN_debug, SK_I32);
    S_save_stack_pos();
    ZN_debug = 0;

    if (CvISXSUB(cv)) {
        ++CvDEPTH(cv);
        push_mark(ZN_stack_sp);
        CvXSUB(cv)(cv);
        --CvDEPTH(cv);
        free_tmps();
        Zarn_pop_scope();
        return ZN_op->next;
    }
    BlockContext* cx = context_push(CXt_SUB, ZN_stack_sp, G_ARRAY);
    struct cx_sub_part& s = cx->cx_u.blk.u.sub;
    s.called_cv = cv;
    s.old_depth = CvDEPTH(cv);
    s.result_targ = 0;
    s.return_op = ZN_op->next;
    s.caller_args = s.args_av = s.callee_pad = nullptr;
    if (CvDEPTH(cv) == 0) {
        SvREFCNT(cv) += 2;
        Zarn_save_freesv(cv);
    }
    ++CvDEPTH(cv);
    Zarn_save_pushptr(ZN_comppad, SK_PAD);
    AV* pad = reinterpret_cast<AV*>(AvARRAY(PadlistAV(CvPADLIST(cv)))[1]);
    ZN_comppad = pad;
    ZN_curpad = AvARRAY(pad);
    return CvSTART(cv);
}

// ================================================================ blocks
OP* Zarn_pp_enter(void) {
    U8 gimme = OpWANT(ZN_op);
    if (!gimme) {
        if (cx_top_index() < 0)
            gimme = G_SCALAR;
        else if (ZN_op->flags & OPf_SPECIAL)
            gimme = static_cast<U8>(Zarn_block_gimme());
        else
            gimme = cx_top()->cx_u.blk.gimme;
    }
    Zarn_push_scope();
    save_tmps();
    context_push(CXt_BLOCK, ZN_stack_sp, gimme);
    return ZN_op->next;
}

OP* Zarn_pp_leave(void) {
    if (ZN_op->flags & OPf_SPECIAL) cx_top()->cx_u.blk.old_curpm = ZN_curpm;
    SV** newsp;
    U8 cx_gimme;
    PMOP* old_curpm;
    context_pop(&newsp, &cx_gimme, &old_curpm);
    U8 gimme = OpWANT(ZN_op);
    if (!gimme) gimme = cx_top_index() >= 0 ? cx_gimme : G_SCALAR;
    ZN_tainted = false;
    ZN_stack_sp = ctl_leave_values(newsp, ZN_stack_sp, gimme, SVs_TEMP | SVs_PADTMP);
    // A void block keeps no value: the mortals of its last statement are
    // its newest entries and go before the scope's own.
    if (gimme == G_VOID) free_tmps();
    ZN_curpm = old_curpm;
    Zarn_pop_scope();
    return ZN_op->next;
}

OP* Zarn_pp_unstack(void) {
    ZN_tainted = false;
    ZN_stack_sp = ZN_stack_base + cx_top()->cx_u.blk.old_sp;
    free_tmps();
    const I32 base = ZN_scopestack[ZN_scopestack_ix - 1];
    if (ZN_savestack_ix > base) scope_unwind_pass_to(base);  // a pass that saved nothing has nothing to undo
    return ZN_op->next;
}

// ================================================================ branches
OP* Zarn_pp_and(void) {
    SV** sp = ZN_stack_sp;
    if (!ctl_sv_true(*sp)) return ZN_op->next;
    if (OpTYPE(ZN_op) == OP_AND) ZN_stack_sp = sp - 1;
    return cLOGOPx(ZN_op)->other;
}

OP* Zarn_pp_or(void) {
    SV** sp = ZN_stack_sp;
    if (ctl_sv_true(*sp)) return ZN_op->next;
    if (OpTYPE(ZN_op) == OP_OR) ZN_stack_sp = sp - 1;
    return cLOGOPx(ZN_op)->other;
}

// Definedness by body type (get-magic runs for plain values).
namespace {

bool S_sv_defined(SV* sv) {
    switch (SvTYPE(sv)) {
    case SVt_PVAV:
        return AvMAX(sv) >= 0 || SvGMAGICAL(sv) || (SvRMAGICAL(sv) && Zarn_mg_find(sv, ZARN_MAGIC_tied));
    case SVt_PVHV:
        return HvARRAY(sv) || SvGMAGICAL(sv) || (SvRMAGICAL(sv) && Zarn_mg_find(sv, ZARN_MAGIC_tied));
    case SVt_PVCV:
        return CvROOT(sv) != nullptr;
    default:
        if (SvGMAGICAL(sv)) Zarn_mg_get(sv);
        if (SvTYPE(sv) == SVt_BIND && SvRV(sv)) return SvOK(SvRV(sv));
        return SvOK(sv);
    }
}

}  // namespace

namespace {

// The result of defined, //, //= for the item on the stack top.
inline OP* S_defined_result(SV** sp, bool defined) {
    OP* o = ZN_op;
    const unsigned type = OpTYPE(o);
    if (type == OP_DEFINED) {
        *sp = defined ? &ZN_sv_yes : &ZN_sv_no;
        return o->next;
    }
    if (defined) return o->next;
    if (type == OP_DOR) ZN_stack_sp = sp - 1;
    return cLOGOPx(o)->other;
}

[[gnu::noinline]] OP* S_defined_general(SV** sp) {
    SV* sv = *sp;
    return S_defined_result(sp, sv && SvANY(sv) && S_sv_defined(sv));
}

}  // namespace

// A scalar without get-magic or binding is defined by its flags alone.
OP* Zarn_pp_defined(void) {
    SV** sp = ZN_stack_sp;
    SV* sv = *sp;
    if (!sv) return S_defined_general(sp);
    const U32 flags = SvFLAGS(sv);
    const U32 type = flags & SVTYPEMASK;
    if ((flags & SVs_GMG) || type >= SVt_PVAV || type == SVt_BIND) return S_defined_general(sp);
    return S_defined_result(sp, SvANY(sv) && (flags & SVf_OK));
}

OP* Zarn_pp_xor(void) {
    SV** sp = ZN_stack_sp;
    SV* right = *sp--;
    const bool left_true = ctl_sv_true(*sp);
    const bool right_true = ctl_sv_true(right);
    *sp = left_true != right_true ? &ZN_sv_yes : &ZN_sv_no;
    ZN_stack_sp = sp;
    return ZN_op->next;
}

OP* Zarn_pp_cond_expr(void) {
    SV* cond = *ZN_stack_sp--;
    return ctl_sv_true(cond) ? cLOGOPx(ZN_op)->other : ZN_op->next;
}

OP* Zarn_pp_once(void) {
    SV* sv = S_pad_target();
    if (SvFLAGS(sv) & SVs_PADSTALE) {
        SvFLAG_off(sv, SVs_PADSTALE);
        return cLOGOPx(ZN_op)->other;
    }
    return ZN_op->next;
}

// ================================================================ loops
namespace {

void S_fill_loop_part(BlockContext* cx, I32 list_base, SV** var_slot) {
    struct cx_loop_part& l = cx->cx_u.blk.u.loop;
    LOOP* loop = cLOOPx(ZN_op);
    l.list_base_sp = list_base;
    l.loop_op = loop;
    l.loop_next_op = loop->nextop;
    l.loop_var_slot = var_slot;
    l.state.ary.iter_ary = nullptr;
    l.state.ary.iter_ix = 0;
}

}  // namespace

OP* Zarn_pp_enterloop(void) {
    const U8 gimme = S_op_gimme_or_block();
    scope_push();
    save_tmps();
    scope_push();
    BlockContext* cx = cx_push_record(CXt_LOOP_PLAIN, ZN_stack_sp, gimme);
    S_fill_loop_part(cx, static_cast<I32>(ZN_stack_sp - ZN_stack_base), nullptr);
    return ZN_op->next;
}

// The numeric-range test of foreach and the list range.
namespace {

bool S_range_is_numeric(SV* left, SV* right) {
    const U32 numeric = SVp_IOK | SVp_NOK;
    if (SvFLAGS(left) & numeric) return true;
    if (SvOK(left) && !SvPOKp(left)) return true;
    if (SvFLAGS(right) & numeric) return true;
    if (SvOK(right) && !SvPOKp(right)) return true;
    const bool left_ok =
        (!SvOK(left) && SvOK(right)) ||
        ((!SvOK(left) || Zarn_looks_like_number(left)) && SvPOKp(left) && SvCUR(left) > 0 &&
         SvPVX(left)[0] != '0');
    const bool right_ok = !SvOK(right) || Zarn_looks_like_number(right);
    return left_ok && right_ok;
}

}  // namespace

constexpr NV NV_2_POW_63 = 9223372036854775808.0;
constexpr NV NV_2_POW_64 = 18446744073709551616.0;

namespace {

void S_check_iter_end(SV* sv) {
    if (!SvOK(sv)) return;
    const NV nv = SvNV(sv);
    if (nv <= -NV_2_POW_63 || (nv > 0 && (SvUV(sv) > static_cast<UV>(IV_MAX) || nv > NV_2_POW_64)))
        Zarn_die("Range iterator outside integer range");
}

// A copy of the value as a plain string: no numeric flags left.
SV* S_plain_string_copy(SV* sv) {
    SV* copy = Zarn_newSVsv(sv);
    STRLEN len;
    Zarn_sv_pvn_force(copy, &len);
    SvFLAGS(copy) &= ~(SVf_IOK | SVf_NOK | SVp_IOK | SVp_NOK | SVf_IVisUV);
    return copy;
}

// A range end that is plainly a small integer, read as the end check and
// the integer read would read it but without their calls: an integer whose
// float is cached and exact, or an integer with no float yet in a body with
// a float slot, no magic, no reference and no shared string (the float
// read caches its float).  Its end check cannot fail.
inline bool S_small_integer_end(SV* sv) {
    const U32 f = SvFLAGS(sv);
    if ((f & (SVf_IOK | SVf_IVisUV)) != SVf_IOK) return false;
    constexpr IV exact_limit = IV{1} << 53;
    const IV iv = SvIVX(sv);
    if (iv <= -exact_limit || iv >= exact_limit) return false;
    if (f & SVf_NOK) return SvNVX(sv) == static_cast<NV>(iv);
    constexpr U32 looked_at = SVp_NOK | SVs_MAGIC_MASK | SVf_ROK | SVf_FAKE | SVTYPEMASK;
    const U32 type = f & looked_at;
    return type == SVt_PVNV || type == SVt_PVMG;
}

// What the end check's float read leaves in such an end: its exact float
// cached beside the integer.
inline IV S_read_small_integer_end(SV* sv) {
    const IV iv = SvIVX(sv);
    if (!(SvFLAGS(sv) & SVf_NOK)) {
        SvNVX(sv) = static_cast<NV>(iv);
        SvFLAGS(sv) |= SVf_NOK | SVp_NOK;
    }
    return iv;
}

inline void S_set_loop_type(BlockContext* cx, U8 loop_type) {
    cx->cx_u.blk.cx_type = static_cast<U8>((cx->cx_u.blk.cx_type & ~CXTYPEMASK) | loop_type);
}

}  // namespace

OP* Zarn_pp_enteriter(void) {
    SV** sp = ZN_stack_sp;
    const I32 mark = pop_mark();
    const U8 gimme = S_op_gimme_or_block();
    scope_push();
    save_tmps();

    SV** var_slot;
    const PADOFFSET targ = ZN_op->targ;
    if (targ) {
        SV* var = ZN_curpad[targ];
        if (ZN_op->op_private & OPpLVAL_INTRO) {
            SvFLAG_off(var, SVs_PADSTALE);
            save_sv_flags(var, SVs_PADSTALE, SVs_PADSTALE);
        }
        save_pad_sv_mortal(targ);
        var_slot = &ZN_curpad[targ];
    } else {
        GV* gv = reinterpret_cast<GV*>(*sp--);
        var_slot = &GvSV(gv);
        Zarn_save_generic_svref(var_slot);
        *var_slot = Zarn_newSV(0);
    }

    U8 type = CXt_LOOP_FOR;
    if (ZN_op->op_private & OPpITER_DEF) type |= CXp_FOR_DEF;
    scope_push();
    BlockContext* cx = cx_push_record(type, sp, gimme);
    S_fill_loop_part(cx, mark, var_slot);
    struct cx_loop_part& l = cx->cx_u.blk.u.loop;
    const bool reversed = (ZN_op->op_private & OPpITER_REVERSED) != 0;

    if (ZN_op->flags & OPf_STACKED) {
        SV* top = *sp--;
        if (SvTYPE(top) == SVt_PVAV) {
            l.state.ary.iter_ary = SvREFCNT_inc(top);
            if (reversed)
                l.state.ary.iter_ix = SvRMAGICAL(top) ? Zarn_mg_size(top) + 1 : AvFILLp(top) + 1;
            else
                l.state.ary.iter_ix = -1;
        } else {
            SV* right = top;
            SV* left = *sp--;
            if (SvGMAGICAL(left)) Zarn_mg_get(left);
            if (SvGMAGICAL(right)) Zarn_mg_get(right);
            if (S_small_integer_end(left) && S_small_integer_end(right)) {
                S_set_loop_type(cx, CXt_LOOP_LAZYIV);
                l.state.iv.lazy_cur = S_read_small_integer_end(left);
                l.state.iv.lazy_end = S_read_small_integer_end(right);
            } else if (S_range_is_numeric(left, right)) {
                S_set_loop_type(cx, CXt_LOOP_LAZYIV);
                S_check_iter_end(left);
                S_check_iter_end(right);
                l.state.iv.lazy_cur = SvIV(left);
                l.state.iv.lazy_end = SvIV(right);
            } else {
                S_set_loop_type(cx, CXt_LOOP_LAZYSV);
                l.state.sv.lazy_cur = S_plain_string_copy(left);
                SV* end = SvREFCNT_inc(right);
                STRLEN len;
                SvPV(end, len);
                if (!SvOK(end)) {
                    Zarn_sv_free(end);
                    end = SvREFCNT_inc(&ZN_sv_no);
                }
                l.state.sv.lazy_end = end;
            }
        }
    } else {
        l.state.ary.iter_ary = nullptr;
        l.state.ary.iter_ix = reversed ? cx->cx_u.blk.old_sp + 1 : mark;
    }
    ZN_stack_sp = sp;
    return ZN_op->next;
}

// Puts a value into the loop variable, reusing the old one when nobody else holds it.
namespace {

void S_set_loop_var_copy(SV** slot, SV* value) {
    SV* old = *slot;
    if (old && SvREFCNT(old) == 1 && !SvMAGICAL(old)) {
        Zarn_sv_setsv_flags(old, value, SV_GMAGIC);
        return;
    }
    *slot = Zarn_newSVsv(value);
    Zarn_sv_free(old);
}

// An integer set in place into a value that takes it so
// (sv_takes_result_in_place); false for the general setter.
inline bool S_set_integer_in_place(SV* sv, IV value) {
    if (!sv_takes_result_in_place(sv, true)) return false;
    sv_put_integer_in_place(sv, value);
    return true;
}

void S_set_loop_var_iv(SV** slot, IV value) {
    SV* old = *slot;
    if (old && SvREFCNT(old) == 1 && !SvMAGICAL(old)) {
        if (!S_set_integer_in_place(old, value)) Zarn_sv_setiv(old, value);
        return;
    }
    *slot = Zarn_newSViv(value);
    Zarn_sv_free(old);
}

// A value standing for a missing element of av at ix: assigning to it
// creates the element.
SV* S_deferred_element(AV* av, IV ix) {
    SV* lv = Zarn_newSV_type(SVt_PVLV);
    LvTYPE(lv) = ZARN_MAGIC_defelem;
    Zarn_sv_magic(lv, nullptr, ZARN_MAGIC_defelem, nullptr, 0);
    LvTARG(lv) = SvREFCNT_inc(av);
    SvLVBODY(lv)->xlv_targoff = static_cast<STRLEN>(ix);
    SvLVBODY(lv)->xlv_targlen = static_cast<STRLEN>(-1);
    return lv;
}

bool S_iter_lazysv(struct cx_loop_part& l) {
    SV* cur = l.state.sv.lazy_cur;
    STRLEN maxlen;
    const char* max = SvPV(l.state.sv.lazy_end, maxlen);
    if ((SvFLAGS(cur) & (SVf_IOK | SVf_NOK)) || SvCUR(cur) > maxlen) return false;
    S_set_loop_var_copy(l.loop_var_slot, cur);
    if (SvCUR(cur) == maxlen && std::memcmp(SvPVX(cur), max, maxlen) == 0)
        Zarn_sv_setiv(cur, 0);
    else
        Zarn_sv_inc(cur);
    return true;
}

bool S_iter_lazyiv(struct cx_loop_part& l) {
    IV& cur = l.state.iv.lazy_cur;
    IV& end = l.state.iv.lazy_end;
    if (cur > end) return false;
    S_set_loop_var_iv(l.loop_var_slot, cur);
    cur = static_cast<IV>(static_cast<UV>(cur) + 1);  // wraps at the largest integer
    if (cur == IV_MIN && end == IV_MAX) {
        cur = static_cast<IV>(static_cast<UV>(cur) + 1);
        end = static_cast<IV>(static_cast<UV>(end) + 1);
    }
    return true;
}

bool S_iter_for(BlockContext* cx) {
    struct cx_loop_part& l = cx->cx_u.blk.u.loop;
    AV* av = l.state.ary.iter_ary;
    const bool on_stack = av == nullptr;
    if (on_stack) av = ZN_curstack;
    IV& ix = l.state.ary.iter_ix;
    if (ZN_op->op_private & OPpITER_REVERSED) {
        const IV limit = on_stack ? l.list_base_sp + 1 : 0;
        if (ix <= limit) return false;
        --ix;
    } else {
        const IV limit = on_stack ? cx->cx_u.blk.old_sp
                                  : (SvRMAGICAL(av) ? Zarn_mg_size(av) : AvFILLp(av));
        if (ix >= limit) return false;
        ++ix;
    }
    SV* sv;
    if (!on_stack && (SvFLAGS(av) & (SVpav_REIFY | SVs_MAGIC_MASK))) {
        SV** svp = Zarn_av_fetch(av, static_cast<I32>(ix), 0);
        sv = svp ? *svp : nullptr;
    } else {
        sv = on_stack ? ZN_stack_base[ix] : (ix <= AvFILLp(av) ? AvARRAY(av)[ix] : nullptr);
    }
    SV** slot = l.loop_var_slot;
    if (sv && (SvFLAGS(sv) & SVTYPEMASK) == SVTYPEMASK) {
        SV* old = *slot;
        *slot = nullptr;
        Zarn_sv_free(old);
        Zarn_croak("Use of freed value in iteration");
    }
    if (sv) {
        SvFLAG_off(sv, SVs_TEMP);
        SvREFCNT_inc(sv);
    } else {
        sv = &ZN_sv_undef;
    }
    if (!on_stack && sv == &ZN_sv_undef) sv = S_deferred_element(av, ix);
    SV* old = *slot;
    *slot = sv;
    Zarn_sv_free(old);
    return true;
}

// One step of the innermost foreach, with room for one value on the stack:
// the next item becomes the loop variable; false when there is none.
inline bool S_iter_step() {
    ZN_stack_sp = stack_extend(ZN_stack_sp, 1);
    BlockContext* cx = cx_top();
    if (cx_top_index() < 0 || !CxTYPE_is_LOOP(cx)) Zarn_die("panic: pp_iter");
    switch (CxTYPE(cx)) {
    case CXt_LOOP_LAZYSV: return S_iter_lazysv(cx->cx_u.blk.u.loop);
    case CXt_LOOP_LAZYIV: return S_iter_lazyiv(cx->cx_u.blk.u.loop);
    case CXt_LOOP_FOR: return S_iter_for(cx);
    default: return false;
    }
}

}  // namespace

OP* Zarn_pp_iter(void) {
    const bool more = S_iter_step();
    *++ZN_stack_sp = more ? &ZN_sv_yes : &ZN_sv_no;
    return ZN_op->next;
}

// A foreach's step and the `and` that tests it, at once: the body when
// there was an item, else past the test with its false value left on the
// stack, as the two ops leave it.  A test of another kind and a run
// traced by -D take the two ops one by one.
OP* Zarn_pp_iter_and(void) {
    OP* test = ZN_op->next;
    if (test->ppaddr != Zarn_pp_and || OpTYPE(test) != OP_AND || ZN_debug) return Zarn_pp_iter();
    if (S_iter_step()) return cLOGOPx(test)->other;
    *++ZN_stack_sp = &ZN_sv_no;
    return test->next;
}

// Places a loop's results above its list base: mortal copies by its gimme.
// A last from inside an expression leaves that expression's operands on
// the stack, the array of a push among them: an array, hash, sub or handle
// is no value of the loop and is passed over.
namespace {

bool S_is_loop_value(const SV* sv) {
    if (!sv) return true;  // a missing element: undef
    switch (SvTYPE(sv)) {
    case SVt_PVAV: case SVt_PVHV: case SVt_PVCV: case SVt_PVFM: case SVt_PVIO: return false;
    default: return true;
    }
}

[[gnu::noinline]] SV** S_place_loop_results(SV** newsp, SV** sp, SV** dst, U8 gimme) {
    switch (gimme) {
    case G_SCALAR:
        if (sp > newsp && S_is_loop_value(*sp)) {
            dst[1] = Zarn_sv_mortalcopy(*sp);
        } else {
            const ptrdiff_t at = dst - ZN_stack_base;
            stack_extend(sp, 1);
            dst = ZN_stack_base + at;
            dst[1] = &ZN_sv_undef;
        }
        return dst + 1;
    case G_ARRAY:
        for (SV** p = newsp + 1; p <= sp; ++p) {
            if (!S_is_loop_value(*p)) continue;
            *++dst = Zarn_sv_mortalcopy(*p);
            ZN_tainted = false;
        }
        return dst;
    default:
        return dst;
    }
}

// The new stack top: a void loop places nothing (the commonest, in line).
inline SV** S_loop_results(SV** newsp, SV** sp, I32 list_base, U8 gimme) {
    SV** dst = ZN_stack_base + list_base;
    return gimme == G_VOID ? dst : S_place_loop_results(newsp, sp, dst, gimme);
}

// What a loop's record holds goes (a plain or counting loop holds nothing).
inline void S_loop_release(BlockContext* cx) {
    if (CxTYPE(cx) != CXt_LOOP_LAZYIV && CxTYPE(cx) != CXt_LOOP_PLAIN) loop_context_release(cx);
}

// Whether a loop's results would only be copied to be thrown away: the
// loop is a statement of void context, or the op after it cuts the stack
// back at once (the loop ends the body of an enclosing loop), and copying
// them runs no code and holds nothing (no get-magic, no reference).
bool S_loop_results_unseen(const SV* const* newsp, SV** sp) {
    if (OpWANT(ZN_op) != OPf_WANT_VOID && ZN_op->next->ppaddr != Zarn_pp_unstack) return false;
    for (SV** p = sp; p > newsp; --p)
        if (*p && (SvFLAGS(*p) & (SVs_GMG | SVf_ROK))) return false;
    return true;
}

}  // namespace

OP* Zarn_pp_leaveloop(void) {
    BlockContext* cx = cx_pop_record();
    const struct cx_block& b = cx->cx_u.blk;
    const I32 list_base = b.u.loop.list_base_sp;
    SV** newsp = ZN_stack_base + b.old_sp;
    U8 gimme = b.gimme;
    PMOP* old_curpm = b.old_curpm;
    ZN_tainted = false;
    if (gimme != G_VOID && S_loop_results_unseen(newsp, ZN_stack_sp)) gimme = G_VOID;
    ZN_stack_sp = S_loop_results(newsp, ZN_stack_sp, list_base, gimme);
    if (gimme == G_VOID) free_tmps();  // as a void block does
    S_loop_release(cx);
    ZN_curpm = old_curpm;
    scope_pop();
    scope_pop_loop();
    return ZN_op->next;
}

// ---------------------------------------------------------------- loop control
// The loop a last, next or redo goes to; dies when there is none.
namespace {

I32 S_find_loop(const char* opname) {
    if (ZN_op->flags & OPf_SPECIAL) {
        const I32 ix = S_dopoptoloop(cx_top_index());
        if (ix < 0) Zarn_die("Can't \"%s\" outside a loop block", opname);
        return ix;
    }
    const char* label;
    if (ZN_op->flags & OPf_STACKED) {
        SV* sv = *ZN_stack_sp--;
        STRLEN len;
        label = SvPV(sv, len);
    } else {
        label = cPVOPx(ZN_op)->pv;
    }
    const I32 ix = S_dopoptolabel(label);
    if (ix < 0) Zarn_die("Label not found for \"%s %s\"", opname, label);
    return ix;
}

}  // namespace

OP* Zarn_pp_last(void) {
    const I32 cxix = S_find_loop("last");
    Zarn_dounwind(cxix);
    BlockContext* cx = cx_top();
    const I32 list_base = cx->cx_u.blk.u.loop.list_base_sp;
    LOOP* loop = cx->cx_u.blk.u.loop.loop_op;
    SV** newsp;
    U8 gimme;
    PMOP* old_curpm;
    context_pop(&newsp, &gimme, &old_curpm);
    ++ZN_curstackinfo->context_ix;  // kept reserved while the results are placed
    ZN_stack_sp = S_loop_results(newsp, ZN_stack_sp, list_base, gimme);
    scope_pop();
    --ZN_curstackinfo->context_ix;
    S_loop_release(cx);
    scope_pop_loop();
    ZN_curpm = old_curpm;
    return loop->lastop->next;
}

OP* Zarn_pp_next(void) {
    const BlockContext* cx = cx_unwind_and_reset(S_find_loop("next"));
    return cx->cx_u.blk.u.loop.loop_next_op;
}

OP* Zarn_pp_redo(void) {
    const I32 cxix = S_find_loop("redo");
    Zarn_dounwind(cxix);
    OP* redo_op = cx_top()->cx_u.blk.u.loop.loop_op->redoop;
    if (OpTYPE(redo_op) == OP_ENTER) {
        ++ZN_curstackinfo->context_ix;  // the body's block record stays in use
        redo_op = redo_op->next;
    }
    BlockContext* cx = cx_top();
    cx_reset_stacks(cx);
    const I32 oldsave = ZN_scopestack[ZN_scopestack_ix - 1];
    if (ZN_savestack_ix > oldsave) Zarn_leave_scope(oldsave);
    free_tmps();
    ZN_curcop = cx->cx_u.blk.old_cop;
    return redo_op;
}

// ================================================================ ranges
namespace {

inline UNOP* S_first(OP* o) { return cUNOPx(o); }

}  // namespace

OP* Zarn_pp_range(void) {
    const U8 want = OpWANT(ZN_op);
    if ((want ? want : Zarn_dowantarray()) == G_ARRAY) return ZN_op->next;
    if (ctl_sv_true(S_pad_target())) return cLOGOPx(ZN_op)->other;
    return ZN_op->next;
}

// Whether an operand switches the flip-flop: a constant compares with the
// line number of the last-read handle.
namespace {

bool S_flip_test(SV* sv, U8 priv) {
    if (!(priv & OPpFLIP_LINENUM)) return ctl_sv_true(sv);
    GV* last = ZN_last_in_gv;
    if (last && SvTYPE(last) == SVt_PVGV && isGV_with_GP(last) && GvIOp(last))
        return SvIV(sv) == IoLINES(GvIOp(last));
    GV* dot = Zarn_gv_fetchpvn_flags(".", 1, GV_ADD | GV_NOTQUAL, SVt_PV);
    SV* value = dot ? GvSV(dot) : nullptr;
    return value && SvOK(value) && SvIV(sv) == SvIV(value);
}

}  // namespace

OP* Zarn_pp_flip(void) {
    OP* range = S_first(ZN_op)->first;
    const U8 want = OpWANT(ZN_op);
    if ((want ? want : Zarn_dowantarray()) == G_ARRAY) return cLOGOPx(range)->other;
    SV** sp = ZN_stack_sp;
    SV* target = S_pad_target();
    if (S_flip_test(*sp, ZN_op->op_private)) {
        Zarn_sv_setiv(ZN_curpad[range->targ], 1);
        if (ZN_op->flags & OPf_SPECIAL) {
            Zarn_sv_setiv(target, 1);
            *sp = target;
            return ZN_op->next;
        }
        Zarn_sv_setiv(target, 0);
        ZN_stack_sp = sp - 1;
        return cLOGOPx(range)->other;
    }
    Zarn_sv_setpvn(target, "", 0);
    *sp = target;
    return ZN_op->next;
}

// An end that is positive but above the largest integer (2^63 itself among
// them) cannot be stepped either: it would wrap to a negative start.
namespace {

bool S_above_iv_max(SV* sv) {
    return SvOK(sv) && SvNV(sv) > 0 && SvUV(sv) > static_cast<UV>(IV_MAX);
}

void S_check_flop_ends(SV* left, SV* right) {
    if ((SvOK(left) && SvNV(left) < -NV_2_POW_63) || (SvOK(right) && SvNV(right) > NV_2_POW_63) ||
        S_above_iv_max(left) || S_above_iv_max(right))
        Zarn_die("Range iterator outside integer range");
}

// A new integer value: a fresh head whose integer lies in the head itself,
// as the general integer constructor makes it (which also records taint).
inline SV* S_new_integer(IV value) {
    if (ZN_tainting && ZN_tainted) return Zarn_newSViv(value);
    SV* sv = Zarn_newSV(0);
    SvIV_please_bodyless(sv);
    SvIVX(sv) = value;
    SvFLAGS(sv) = SVt_IV | SVf_IOK | SVp_IOK;
    return sv;
}

// Pushes left .. right as new mortal integers; the count is computed without
// overflow and the loop runs by count.
SV** S_push_int_range(SV** sp, IV left, IV right) {
    if (right < left) return sp;
    const UV span = static_cast<UV>(right) - static_cast<UV>(left);
    if (span >= static_cast<UV>(I32_MAX)) Zarn_croak("%s", ZN_memory_wrap);
    const SSize_t count = static_cast<SSize_t>(span) + 1;
    sp = stack_extend(sp, count);
    // Room for all of them on the temps stack first; each is then entered
    // there as a mortal directly.
    if (static_cast<SSize_t>(ZN_tmps_ix) + count >= ZN_tmps_max) Zarn_tmps_grow(static_cast<I32>(count));
    UV value = static_cast<UV>(left);
    for (SSize_t i = 0; i < count; ++i, ++value) {
        SV* sv = S_new_integer(static_cast<IV>(value));
        SvFLAG_on(sv, SVs_TEMP);
        ZN_tmps_stack[++ZN_tmps_ix] = sv;
        *++sp = sv;
    }
    return sp;
}

SV** S_push_string_range(SV** sp, SV* left, SV* right) {
    SV* final = Zarn_sv_mortalcopy(right);
    STRLEN flen;
    const char* fstr = SvPV(final, flen);
    SV* sv = Zarn_sv_2mortal(S_plain_string_copy(left));
    while (!(SvFLAGS(sv) & (SVp_IOK | SVp_NOK)) && SvCUR(sv) <= flen) {
        sp = stack_extend(sp, 1);
        *++sp = sv;
        if (SvCUR(sv) == flen && std::memcmp(SvPVX(sv), fstr, flen) == 0) break;
        sv = Zarn_sv_2mortal(Zarn_newSVsv(sv));
        Zarn_sv_inc(sv);
    }
    return sp;
}

}  // namespace

OP* Zarn_pp_flop(void) {
    OP* flip = S_first(ZN_op)->first;
    OP* range = S_first(flip)->first;
    const U8 want = OpWANT(ZN_op);
    SV** sp = ZN_stack_sp;
    if ((want ? want : Zarn_dowantarray()) == G_ARRAY) {
        SV* right = *sp--;
        SV* left = *sp--;
        if (SvGMAGICAL(left)) Zarn_mg_get(left);
        if (SvGMAGICAL(right)) Zarn_mg_get(right);
        if (S_range_is_numeric(left, right)) {
            S_check_flop_ends(left, right);
            sp = S_push_int_range(sp, SvIV(left), SvIV(right));
        } else {
            sp = S_push_string_range(sp, left, right);
        }
        ZN_stack_sp = sp;
        return ZN_op->next;
    }
    SV* seq = ZN_curpad[flip->targ];
    Zarn_sv_inc(seq);
    if (S_flip_test(*sp, ZN_op->op_private)) {
        Zarn_sv_setiv(ZN_curpad[range->targ], 0);
        Zarn_sv_catpvn_flags(seq, "E0", 2, 0);
    }
    *sp = seq;
    return ZN_op->next;
}

// ---------------------------------------------------------------- wantarray
extern "C" OP* Zarn_pp_wantarray(void) {
    SV** sp = stack_extend(ZN_stack_sp, 1);
    const I32 ix = S_dopoptosub_at(ZN_curstackinfo->contexts, cx_top_index());
    SV* result = &ZN_sv_undef;
    if (ix >= 0) {
        switch (cx_at(ix)->cx_u.blk.gimme) {
        case G_ARRAY: result = &ZN_sv_yes; break;
        case G_SCALAR: result = &ZN_sv_no; break;
        default: break;
        }
    }
    *++sp = result;
    ZN_stack_sp = sp;
    return ZN_op->next;
}
