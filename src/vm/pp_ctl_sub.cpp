// Sub calls and returns, method lookup, closures and prototypes; goto,
// exit and caller.
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "value/av.h"
#include "vm/context.h"
#include "vm/context_inline.h"
#include "compile/cop.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/gv_method_site.h"
#include "value/hv.h"
#include "value/mg.h"
#include "value/mro.h"
#include "vm/pp_ctl_internal.h"
#include "compile/op.h"
#include "value/overload.h"
#include "compile/pad.h"
#include "compile/parser.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "vm/arg_shift.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/sv_fast.h"
#include "compile/toke.h"
#include "base/util.h"
#include "base/util_rt.h"

COP* ZN_curcopdb;
OP* ZN_lastgotoprobe;

namespace {

constexpr U32 TEMP_FLAGS = SVs_TEMP | SVs_PADTMP;

// The glob's full name with its package (main kept), as a mortal.
SV* S_full_name(GV* gv) {
    SV* name = Zarn_sv_newmortal();
    Zarn_gv_efullname4(name, gv, nullptr, true);
    return name;
}

}  // namespace

void Zarn_sub_crush_depth(CV* cv) {
    if (CvANON(cv) || !CvGV(cv))
        Zarn_warner(packWARN(WARN_RECURSION), "Deep recursion on anonymous subroutine");
    else
        Zarn_warner(packWARN(WARN_RECURSION), "Deep recursion on subroutine \"%-p\"", S_full_name(CvGV(cv)));
}

// ================================================================ entersub
namespace {

[[noreturn]] void S_not_code() {
    Zarn_die("Not a CODE reference");
    __builtin_unreachable();
}

// Follows a stub to the sub that serves it: the glob's newer sub or AUTOLOAD.
CV* S_resolve_stub(CV* cv, GV* autoload_gv) {
    for (;;) {
        GV* gv = autoload_gv;
        if (!gv) {
            if (!cv) S_not_code();
            if (CvROOT(cv)) return cv;
            gv = CvGV(cv);
            if (CvANON(cv) || !gv) Zarn_die("Undefined subroutine called");
            if (GvCV(gv) && GvCV(gv) != cv) {
                cv = GvCV(gv);
                continue;
            }
        }
        autoload_gv = nullptr;
        GV* agv = Zarn_gv_autoload4(GvSTASH(gv), GvNAME(gv), static_cast<STRLEN>(GvNAMELEN(gv)), false);
        if (!agv) Zarn_die("Undefined subroutine &%-p called", S_full_name(gv));
        cv = GvCV(agv);
        if (!cv) S_not_code();
    }
}

// Code dereference through overloading, until a plain code reference remains.
SV* S_deref_code_overload(SV* sv) {
    while (SvROK(sv) && (SvFLAGS(SvRV(sv)) & SVf_AMAGIC)) {
        SV* result = Zarn_amagic_call(sv, &ZN_sv_undef, AMG_DEREF_CV, OVL_UNARY | OVL_NO_RIGHT);
        if (!result) break;
        if (!SvROK(result)) Zarn_croak("Overloaded dereference did not return a reference");
        if (result == sv || SvRV(result) == SvRV(sv)) {
            sv = result;
            break;
        }
        sv = result;
    }
    return sv;
}

CV* S_code_from_name(SV* sv) {
    STRLEN len;
    const char* name = SvPOK(sv) ? (len = SvCUR(sv), SvPVX(sv)) : nullptr;
    if (!name) name = SvOK(sv) ? Zarn_sv_2pv_flags(sv, &len, 0) : nullptr;
    if (!name) Zarn_die("Can't use an undefined value as %s reference", "a subroutine");
    if (ZN_op->op_private & HINT_STRICT_REFS)
        Zarn_die("Can't use string (\"%.32s\"%s) as a subroutine ref while \"strict refs\" in use", name,
                 len > 32 ? "..." : "");
    return Zarn_get_cvn_flags(name, len, GV_ADD | (SvUTF8(sv) ? GVFETCH_UTF8 : 0));
}

// The debugger's stand-in for a called sub, or the sub itself.
[[gnu::noinline]] CV* S_debugger_sub_of(CV* cv) {
    if (!ZN_DBsub || !GvCV(ZN_DBsub) || CvNODEBUG(cv)) return cv;
    Zarn_get_db_sub(nullptr, cv);
    if (CvISXSUB(cv)) ZN_curcopdb = ZN_curcop;
    CV* db = nullptr;
    if (CvLVALUE(cv)) {
        GV* lsub = Zarn_gv_fetchpvn_flags("DB::lsub", 8, GV_ADDMULTI, SVt_PVHV);
        db = lsub ? GvCV(lsub) : nullptr;
    }
    if (!db) db = GvCV(ZN_DBsub);
    if (!db || (!CvISXSUB(db) && !CvROOT(db))) Zarn_die("No DB::sub routine defined");
    return db;
}

// The sub a call runs: DB::sub instead of the called one when the call was
// compiled for the debugger and the debugger is on.
inline CV* S_debugger_sub(CV* cv) {
    return (ZN_op->op_private & OPpENTERSUB_DB) ? S_debugger_sub_of(cv) : cv;
}

// The record's @_ fields before the call's arguments are installed.
inline void S_clear_arg_fields(struct cx_sub_part& s) { s.caller_args = s.args_av = s.callee_pad = nullptr; }

// Installs the call's arguments as @_ of the pad made current for the call.
// fields_unset: the record's @_ fields were left unset, and are cleared
// before the clearing of a real @_ runs code.
template <bool fields_unset = false>
[[gnu::always_inline]] inline void S_install_args(BlockContext* cx, SV** mark, SSize_t n) {
    struct cx_sub_part& s = cx->cx_u.blk.u.sub;
    AV* av = reinterpret_cast<AV*>(ZN_curpad[0]);
    if (AvREAL(av)) {
        if (fields_unset) S_clear_arg_fields(s);
        Zarn_av_clear(av);
        SvFLAG_off(av, SVpav_REAL);
        SvFLAG_on(av, SVpav_REIFY);
    }
    s.caller_args = GvAV(ZN_defgv);
    GvAV(ZN_defgv) = SvREFCNT_inc(av);
    s.callee_pad = ZN_comppad;
    s.args_av = av;
    if (n > AvMAX(av) + 1) {
        const SSize_t front = AvARRAY(av) - AvALLOC(av);
        if (front) {
            AvMAX(av) += front;
            AvARRAY(av) = AvALLOC(av);
        }
        if (n > AvMAX(av) + 1) Zarn_av_extend(av, static_cast<I32>(n - 1));
    }
    SV** dst = AvARRAY(av);
    for (SSize_t i = 0; i < n; ++i) {
        SV* arg = mark[i + 1];
        dst[i] = arg;
        if (arg) SvFLAG_off(arg, SVs_TEMP);
    }
    AvFILLp(av) = n - 1;
}

// Slots of the save entries a call of a script sub makes after its temps
// floor, with one room check: the sub's count (at depth 0), the running
// pad and the first lexical of `my $x = shift`.
constexpr I32 CALL_ENTRY_ROOM = 6;

// A save entry of one pointer and its kind, as Zarn_save_pushptr makes it,
// in the room the call made.
inline void S_save_ptr_entry(void* ptr, I32 kind) {
    SaveSlot* slot = ZN_savestack + ZN_savestack_ix;
    slot[0].any_ptr = ptr;
    slot[1].any_i32 = kind;
    ZN_savestack_ix += 2;
}

// Makes the pad the running pad (the room for its entry made).
inline void S_switch_pad(AV* pad) {
    S_save_ptr_entry(ZN_comppad, SK_PAD);
    ZN_comppad = pad;
    ZN_curpad = AvARRAY(pad);
}

// Makes the pad of the CV's current depth the running pad.
inline void S_enter_pad(CV* cv) {
    save_room(2);
    S_switch_pad(reinterpret_cast<AV*>(AvARRAY(PadlistAV(CvPADLIST(cv)))[CvDEPTH(cv)]));
}

// The pad of a depth the CV reached before, else null.  Looked up first
// thing in a call, so that its loads overlap the call's bookkeeping.
inline AV* S_known_pad(CV* cv, I32 depth) {
    AV* list = PadlistAV(CvPADLIST(cv));
    return depth <= AvFILLp(list) ? reinterpret_cast<AV*>(AvARRAY(list)[depth]) : nullptr;
}

// A called sub that begins with a plain statement takes the statement's
// own step at the call: the statement made current, the taint state
// cleared, the temps made since the call freed (the argument stack is
// already at the call's base).
inline void S_first_statement(OP* start) {
    ZN_curcop = cCOPx(start);
    ZN_tainted = false;
    free_tmps();
}

// After a first statement the call ran, the op o: whether it begins
// another plain statement whose step the call takes too (S_statement_step),
// no signal waiting (the run loop delivers those between ops).
inline bool S_takes_next_statement(const OP* o) { return o->ppaddr == Zarn_pp_nextstate && !ZN_sig_pending; }

// The step of the plain statement o, as its op's run function takes it.
// old_sp: the call record's argument-stack index.
inline OP* S_statement_step(OP* o, I32 old_sp) {
    ZN_op = o;
    ZN_curcop = cCOPx(o);
    ZN_tainted = false;
    ZN_stack_sp = ZN_stack_base + old_sp;
    free_tmps();
    return o->next;
}

// The op o after a first statement the call ran, or its step taken
// (S_takes_next_statement).
inline OP* S_next_statement(OP* o, I32 old_sp) { return S_takes_next_statement(o) ? S_statement_step(o, old_sp) : o; }

// Where a called sub's ops begin.  When its first statement is
// `my (...) = @_` over its @_, that statement runs here too, as its fused
// op runs it (`my $x = shift` is S_first_arg_binding's), and the statement
// after it begins.
inline OP* S_sub_start(OP* start, bool hasargs, I32 old_sp) {
    if (start->ppaddr != Zarn_pp_nextstate) return start;
    S_first_statement(start);
    OP* first = start->next;
    if (!hasargs) return first;
    if (first->ppaddr == Zarn_pp_array_into_lexicals) {
        if (static_cast<const SVOP*>(first->next)->sv != ZN_defgv) return first;
        OP* next = args_into_lexicals(GvAV(ZN_defgv), first);
        return next ? S_next_statement(next, old_sp) : first;
    }
    return first;
}

// The lexical's op of a first statement `my $x = shift` over the @_ the
// call just installed (n arguments), when the shift can be taken at once;
// null when the statement is another or the shift takes the ops one by one
// (no argument, an @_ with magic or read-only, taint checks, op tracing).
inline const OP* S_first_arg_binding(const OP* start, SSize_t n, AV* av) {
    if (n < 1 || start->ppaddr != Zarn_pp_nextstate) return nullptr;
    const OP* first = start->next;
    if (first->ppaddr != Zarn_pp_gv_shift_into_lexical || static_cast<const SVOP*>(first)->sv != ZN_defgv)
        return nullptr;
    // The install left @_ (av) an array of aliases holding n elements: of
    // the shift's own tests only these remain.
    if (ZN_tainting || ZN_debug || (SvFLAGS(av) & (SVf_READONLY | SVs_MAGIC_MASK))) return nullptr;
    return arg_shift_pad_op(first);
}

// The call of a script sub by the call op `call`, in the scope the call
// entered: the record, the pad, @_ (the n values above mark) and the sub's
// first step.  extra: the call op's lvalue bits the record keeps;
// room_made: the caller made the room of CALL_ENTRY_ROOM with the temps
// floor.
[[gnu::always_inline]] inline OP* S_call_script_sub(const OP* call, CV* cv, bool hasargs, U8 gimme, I32 result_targ,
                                                    SV** mark, SSize_t n, U16 extra, bool room_made) {
    const I32 old_depth = CvDEPTH(cv);
    const I32 depth = old_depth + 1;
    AV* pad = S_known_pad(cv, depth);
    if (!room_made) save_room(CALL_ENTRY_ROOM);
    U8 type = CXt_SUB;
    if (hasargs) type |= CXp_HASARGS;
    BlockContext* cx = cx_push_record(type, mark, gimme);
    struct cx_sub_part& s = cx->cx_u.blk.u.sub;
    s.called_cv = cv;
    s.old_depth = old_depth;
    s.result_targ = result_targ;
    // With arguments S_install_args sets these; what may run code first (a
    // pad push, the clearing of a real @_) finds them empty.  The general
    // call clears them at once, which costs it less than the test.
    if (!room_made || !hasargs || !pad) S_clear_arg_fields(s);
    if (old_depth == 0) {
        SvREFCNT(cv) += 2;
        S_save_ptr_entry(cv, SK_FREE_SV);
    }
    cx->cx_u.blk.cx_extra = extra;
    s.return_op = call->next;

    CvDEPTH(cv) = depth;
    if (!pad) {
        if (depth >= 2) Zarn_pad_push(CvPADLIST(cv), depth);
        pad = reinterpret_cast<AV*>(AvARRAY(PadlistAV(CvPADLIST(cv)))[depth]);
    }
    S_switch_pad(pad);
    OP* start = CvSTART(cv);
    if (hasargs) S_install_args<true>(cx, mark, n);
    if (depth == 100 && Zarn_ckwarn(packWARN(WARN_RECURSION)) &&
        !((ZN_zarndb & 0x1) && ZN_DBsub && cv == GvCV(ZN_DBsub)))
        Zarn_sub_crush_depth(cv);
    ZN_stack_sp = mark;
    const I32 old_sp = cx->cx_u.blk.old_sp;
    if (!hasargs) return S_sub_start(start, false, old_sp);
    AV* args = s.args_av;
    const OP* bind_op = S_first_arg_binding(start, n, args);
    if (!bind_op) return S_sub_start(start, true, old_sp);
    S_first_statement(start);
    // The lexical is the statement's value, left on the stack unless the
    // next statement's step, which empties the stack, is taken at once.
    SV* lexical = arg_copy_into_lexical<true>(arg_shift_first(args), bind_op);
    OP* next = bind_op->next->next;
    if (S_takes_next_statement(next)) return S_statement_step(next, old_sp);
    *++ZN_stack_sp = lexical;
    return next;
}

OP* S_call_native_sub(CV* cv, bool hasargs, U8 gimme) {
    I32 markix = top_mark();
    SV** sp = ZN_stack_sp;
    if (!hasargs) {
        AV* av = GvAV(ZN_defgv);
        const SSize_t items = av ? AvFILLp(av) + 1 : 0;
        sp = stack_extend(sp, items);
        for (SSize_t i = 0; i < items; ++i) *++sp = AvARRAY(av)[i];
        ZN_stack_sp = sp;
    }
    if (ZN_curcopdb) {
        Zarn_save_vptr(&ZN_curcop);
        ZN_curcop = ZN_curcopdb;
        ZN_curcopdb = nullptr;
    }
    CvXSUB(cv)(cv);
    if (gimme == G_SCALAR && ++markix != ZN_stack_sp - ZN_stack_base) {
        SV** slot = ZN_stack_base + markix;
        *slot = markix > ZN_stack_sp - ZN_stack_base ? &ZN_sv_undef : *ZN_stack_sp;
        ZN_stack_sp = slot;
    }
    Zarn_pop_scope();
    return ZN_op->next;
}

// The lvalue bits of a call op that its record keeps.
inline U16 S_lvalue_bits(const OP* call) { return call->op_private & (OPpLVAL_INTRO | OPpENTERSUB_INARGS); }

// The context a call op gives the sub: its own, else the enclosing sub's.
inline U8 S_call_gimme(const OP* call) {
    const U8 w = OpWANT(call);
    return w ? w : static_cast<U8>(Zarn_block_gimme());
}

// The call of the code value sv, taken off the stack: result_targ is the
// caller's pad slot for a scalar value the call site consumes at once,
// else 0.
[[gnu::always_inline]] inline OP* S_enter_code(SV* sv, I32 result_targ) {
    const bool hasargs = (ZN_op->flags & OPf_STACKED) != 0;
    CV* cv = nullptr;
    GV* autoload_gv = nullptr;
    if (!sv) S_not_code();
    switch (SvTYPE(sv)) {
    case SVt_PVGV: {
        if (!isGV_with_GP(sv)) S_not_code();
        cv = GvCVGEN(sv) == 0 ? GvCV(sv) : nullptr;
        if (!cv) {
            HV* stash;
            GV* gv;
            cv = Zarn_sv_2cv(sv, &stash, &gv, 0);
            if (!cv) {
                if (!gv) S_not_code();
                autoload_gv = gv;
            }
        }
        break;
    }
    case SVt_PVAV:
    case SVt_PVHV:
        S_not_code();
    case SVt_PVCV:
        cv = sv;
        break;
    default:
        if (sv == &ZN_sv_yes) {
            if (hasargs) ZN_stack_sp = ZN_stack_base + pop_mark();
            return ZN_op->next;
        }
        if (SvGMAGICAL(sv)) Zarn_mg_get(sv);
        if (SvROK(sv)) {
            sv = S_deref_code_overload(sv);
            if (SvTYPE(SvRV(sv)) != SVt_PVCV) S_not_code();
            cv = SvRV(sv);
        } else {
            cv = S_code_from_name(sv);
        }
        break;
    }
    scope_push();
    save_tmps();
    if (autoload_gv || !CvROOT(cv)) cv = S_resolve_stub(cv, autoload_gv);
    const U8 gimme = S_call_gimme(ZN_op);
    cv = S_debugger_sub(cv);
    if (CvISXSUB(cv)) return S_call_native_sub(cv, hasargs, gimme);
    SV** mark = ZN_stack_base + pop_mark();
    return S_call_script_sub(ZN_op, cv, hasargs, gimme, result_targ, mark, ZN_stack_sp - mark, S_lvalue_bits(ZN_op),
                             false);
}

// The call of the code value on top of the stack.
[[gnu::always_inline]] inline OP* S_enter_sub(I32 result_targ) {
    SV** sp = ZN_stack_sp;
    SV* sv = *sp--;
    ZN_stack_sp = sp;
    return S_enter_code(sv, result_targ);
}

// Whether a call may enter the sub cv found for it at once: no op tracing
// and a sub that enters directly (cv_enters_directly).
inline bool S_sub_enterable(CV* cv) { return !ZN_debug && cv_enters_directly(cv); }

// Whether the call op `call` can enter the script sub cv that the op
// before it found (that op's push and the call's pop left out): a plain or
// consumed call op that enters directly (entersub_enters_directly) and a
// sub that may be entered (S_sub_enterable); the rest take the general way.
inline bool S_found_sub_enterable(CV* cv, const OP* call) {
    return (call->ppaddr == Zarn_pp_entersub || call->ppaddr == Zarn_pp_entersub_consumed) &&
           entersub_enters_directly(call) && S_sub_enterable(cv);
}

// The call op `call` entering that sub with the values above mark as its
// arguments.
[[gnu::always_inline]] inline OP* S_enter_found_sub(CV* cv, OP* call, SV** mark) {
    ZN_op = call;
    scope_push();
    save_tmps(CALL_ENTRY_ROOM);
    const U8 gimme = S_call_gimme(call);
    const I32 result_targ = call->ppaddr == Zarn_pp_entersub_consumed ? static_cast<I32>(call->targ) : 0;
    return S_call_script_sub(call, cv, (call->flags & OPf_STACKED) != 0, gimme, result_targ, mark,
                             ZN_stack_sp - mark, S_lvalue_bits(call), true);
}

// The same, the arguments above the call's mark, which is taken off.
[[gnu::always_inline]] inline OP* S_enter_found_sub(CV* cv, OP* call) {
    SV** mark = ZN_stack_base + pop_mark();
    return S_enter_found_sub(cv, call, mark);
}

}  // namespace

OP* Zarn_pp_entersub(void) { return S_enter_sub(0); }

// A call whose scalar value its site consumes at once (an operand of
// arithmetic or a comparison, the source of a scalar assignment, a
// condition), chosen by the optimiser: a plain returned value is copied into
// the call op's target rather than into a new mortal.
OP* Zarn_pp_entersub_consumed(void) { return S_enter_sub(static_cast<I32>(ZN_op->targ)); }

// A named call `f(...)`: the glob op that would push the call's code value
// runs the call when the glob holds a defined script sub; otherwise the two
// ops run one by one.
namespace {

// The script sub a named call's glob holds, else null.
inline CV* S_named_sub(const OP* gv_op) {
    SV* gv = static_cast<const SVOP*>(gv_op)->sv;
    return SvTYPE(gv) == SVt_PVGV && isGV_with_GP(gv) && GvCVGEN(gv) == 0 ? GvCV(gv) : nullptr;
}

}  // namespace

OP* Zarn_pp_gv_entersub(void) {
    CV* cv = S_named_sub(ZN_op);
    OP* call = ZN_op->next;
    if (!S_found_sub_enterable(cv, call)) return Zarn_pp_gv();
    return S_enter_found_sub(cv, call);
}

// Calls whose argument list is n operands that each push one value, chosen
// by the optimiser, which took the list's mark out of the ops run: the mark
// is known to lie n values below the top.  A call that takes the general
// way gets its mark pushed first, so from there on it runs as any other.
namespace {

template <int n>
OP* S_gv_entersub_markless() {
    SV** mark = ZN_stack_sp - n;
    CV* cv = S_named_sub(ZN_op);
    OP* call = ZN_op->next;
    if (S_found_sub_enterable(cv, call)) return S_enter_found_sub(cv, call, mark);
    push_mark(mark);
    return Zarn_pp_gv();
}

}  // namespace

const Zarn_ppaddr_t zarn_markless_gv_entersub[MARKLESS_MAX_OPERANDS + 1] = {
    S_gv_entersub_markless<0>, S_gv_entersub_markless<1>, S_gv_entersub_markless<2>,
    S_gv_entersub_markless<3>, S_gv_entersub_markless<4>};

// Markless calls whose call op the optimiser settled: a plain entersub (or
// one whose value is consumed) with an argument list, not compiled for the
// debugger, no lvalue bits, its context `want` fixed (a SETTLED_ value).
// Of the call's tests only those of the sub found and of -D remain.
namespace {

// The call op's own facts were tested when it was settled.
inline bool S_settled_enterable(CV* cv) { return S_sub_enterable(cv); }

template <int want>
[[gnu::always_inline]] inline OP* S_enter_settled(CV* cv, OP* call, SV** mark, SSize_t n) {
    ZN_op = call;
    scope_push();
    save_tmps(CALL_ENTRY_ROOM);
    const U8 gimme = want == SETTLED_RUNTIME ? S_call_gimme(call)
                     : want == SETTLED_CONSUMED ? static_cast<U8>(G_SCALAR)
                                                : static_cast<U8>(want);
    const I32 result_targ = want == SETTLED_CONSUMED ? static_cast<I32>(call->targ) : 0;
    return S_call_script_sub(call, cv, true, gimme, result_targ, mark, n, 0, true);
}

// The run functions of one kind F<n, want>, for every operand count and
// context, indexed by n * SETTLED_KINDS + want.
template <template <int, int> class F, int... ix>
constexpr std::array<Zarn_ppaddr_t, sizeof...(ix)> S_settled_entries(std::integer_sequence<int, ix...>) {
    return {{F<ix / SETTLED_KINDS, ix % SETTLED_KINDS>::run...}};
}

template <template <int, int> class F>
constexpr auto S_settled_table() {
    return S_settled_entries<F>(std::make_integer_sequence<int, (MARKLESS_MAX_OPERANDS + 1) * SETTLED_KINDS>());
}

template <int n, int want>
struct gv_entersub_settled {
    static OP* run() {
        SV** mark = ZN_stack_sp - n;
        CV* cv = S_named_sub(ZN_op);
        OP* call = ZN_op->next;
        if (S_settled_enterable(cv)) return S_enter_settled<want>(cv, call, mark, n);
        push_mark(mark);
        return Zarn_pp_gv();
    }
};

}  // namespace

Zarn_ppaddr_t zarn_settled_gv_entersub(int n, int want) {
    static constexpr auto table = S_settled_table<gv_entersub_settled>();
    return table[n * SETTLED_KINDS + want];
}

// ================================================================ leaving a sub
// The scalar result of a sub: recursion-safe copy of the top value.
namespace {

// A mortal copy of the value; a plain signed integer (no magic, no
// reference) is built as a new integer, which is the same value the general
// copy makes, without its dispatch.
inline SV* S_mortal_copy(SV* sv) {
    constexpr U32 shape = SVTYPEMASK | SVf_IOK | SVf_IVisUV | SVf_ROK;
    if ((SvFLAGS(sv) & shape) == (SVt_IV | SVf_IOK) && !ZN_tainting)
        return Zarn_sv_2mortal(Zarn_newSViv(SvIVX(sv)));
    return Zarn_sv_mortalcopy(sv);
}

// A plain number returned to a call site that consumes it at once, read
// before the sub's scope is left (S_read_consumed_number).
struct consumed_number {
    I32 slot;      // the call op's target; 0 when the value takes the usual way
    bool integer;  // the integer is meant, else the float
    IV iv;
    NV nv;
};

// The number stored in the call op's target of the now current pad.
[[gnu::always_inline]] inline SV* S_number_into_target(const consumed_number& n) {
    SV* targ = ZN_curpad[n.slot];
    if (sv_takes_result_in_place(targ, n.integer)) {
        if (n.integer)
            sv_put_integer_in_place(targ, n.iv);
        else
            sv_put_float_in_place(targ, n.nv);
    } else if (n.integer) {
        Zarn_sv_setiv(targ, n.iv);
    } else {
        Zarn_sv_setnv(targ, n.nv);
    }
    return targ;
}

// Longest string a consumed call site takes in its target, which keeps the
// buffer until the site runs again.
constexpr STRLEN CONSUMED_STRING_MAX = 256;

// The caller's pad as the call saved it in the sub's scope; null when the
// scope starts otherwise.
AV* S_saved_caller_pad(const BlockContext* cx) {
    const I32 base = ZN_scopestack[cx->cx_u.blk.old_scopeix - 1];
    const bool first_call = cx->cx_u.blk.u.sub.old_depth == 0;
    return call_scope_opens_plainly(base, first_call) ? call_scope_caller_pad(base, first_call) : nullptr;
}

// A short plain string (no reference, no magic, not a temporary) returned
// to a consumed call site, copied into the call op's target while the
// sub's scope still holds it; null when it takes the usual mortal copy.
SV* S_string_into_target(const BlockContext* cx, SV* top) {
    const I32 slot = cx->cx_u.blk.u.sub.result_targ;
    if (!slot || ZN_tainting) return nullptr;
    constexpr U32 blockers = SVf_ROK | SVs_MAGIC_MASK | SVs_TEMP | SVs_OBJECT;
    const U32 f = SvFLAGS(top);
    if (!(f & SVf_POK) || (f & blockers) || SvTYPE(top) > SVt_PVMG || SvCUR(top) > CONSUMED_STRING_MAX)
        return nullptr;
    AV* pad = S_saved_caller_pad(cx);
    if (!pad) return nullptr;
    SV* targ = AvARRAY(pad)[slot];
    if (SvFLAGS(targ) & (SV_CHECK_THINKFIRST_MASK | SVs_MAGIC_MASK | SVs_OBJECT) || SvTYPE(targ) > SVt_PVMG)
        return nullptr;
    Zarn_sv_setsv_flags(targ, top, SV_COPY_STD);
    return targ;
}

inline SV* S_sub_scalar_result(SV* top, const BlockContext* cx) {
    CV* cv = cx->cx_u.blk.u.sub.called_cv;
    if (SV* targ = S_string_into_target(cx, top)) {
        if (CvDEPTH(cv) > 1) free_tmps();
        return targ;
    }
    if (CvDEPTH(cv) > 1) {
        SvREFCNT_inc(top);
        // A temporary passes on as it is, also one that only the temporaries
        // stack held (freeing the temporaries turns its TEMP flag off).
        const bool sole_temp = SvTEMP(top) && SvREFCNT(top) == 2;
        free_tmps();
        if (sole_temp || SvTEMP(top)) return Zarn_sv_2mortal(top);
        SV* copy = S_mortal_copy(top);
        if (SvREFCNT(top) > 1)
            --top->sv_refcnt;
        else
            Zarn_sv_free(top);
        return copy;
    }
    return SvTEMP(top) ? top : S_mortal_copy(top);
}

// A sub called in void context frees its last statement's temporaries
// before its scope is left and its locals undone, as a void block does.
// The values it left stay counted on the stack, as undef: temporaries
// were among them.
void S_release_void_call_temps(SV** newsp, SV** sp) {
    for (SV** p = newsp + 1; p <= sp; ++p) *p = &ZN_sv_undef;
    free_tmps();
}

// Places the values above mark, up to sp, for the caller of the record
// cx above newsp: a sub's by the rules of its scalar result and with its
// temporaries passed on as they are, an eval's or a format's as mortal
// copies; none in void context.  Returns the new stack pointer.
[[gnu::always_inline]] inline SV** S_place_results(SV** newsp, SV** mark, SV** sp, U8 gimme, const BlockContext* cx, bool is_sub) {
    switch (gimme) {
    case G_SCALAR:
        if (sp > mark) {
            newsp[1] = is_sub ? S_sub_scalar_result(*sp, cx) : Zarn_sv_mortalcopy(*sp);
        } else {
            const ptrdiff_t at = newsp - ZN_stack_base;
            stack_extend(sp, 1);
            newsp = ZN_stack_base + at;
            newsp[1] = &ZN_sv_undef;
        }
        return newsp + 1;
    case G_ARRAY:
        for (SV** p = mark + 1; p <= sp; ++p) {
            *++newsp = (is_sub && SvTEMP(*p)) ? *p : Zarn_sv_mortalcopy(*p);
            ZN_tainted = false;
        }
        return newsp;
    default:
        if (is_sub) S_release_void_call_temps(newsp, newsp);
        return newsp;
    }
}

// Places a sub's values at its end (all above newsp); in void context the
// stack keeps as many values.  Returns the new stack pointer.
SV** S_place_sub_results(SV** newsp, SV** sp, U8 gimme, const BlockContext* cx) {
    if (gimme != G_VOID) return S_place_results(newsp, newsp, sp, gimme, cx, true);
    S_release_void_call_temps(newsp, sp);
    return sp;
}

// Ends a sub call after its values were placed: the record was kept reserved.
[[gnu::always_inline]] inline OP* S_finish_sub_pop(BlockContext* cx, PMOP* old_curpm) {
    if (cx->cx_u.blk.u.sub.old_depth == 0)
        scope_pop_call<true>();
    else
        scope_pop_call<false>();
    --ZN_curstackinfo->context_ix;
    cx_release_call<true>(cx);
    ZN_curpm = old_curpm;
    return cx->cx_u.blk.u.sub.return_op;
}

// Pops a sub's record (the top one) but keeps it reserved while the values
// are placed; hands back the stack position the values go above.
inline SV** S_pop_sub_record(BlockContext* cx) {
    cx_restore_record(cx);
    ZN_tainted = false;
    return ZN_stack_base + cx->cx_u.blk.old_sp;
}

// Reads a plain number (an integer or a float, nothing else: no string, no
// reference, no magic) returned to a site consuming it at once (the
// record's result_targ); false when the value takes the usual way.  The
// number is read before the sub's scope is left, since leaving may clear
// the variable it came from, and handed over in the call op's own target
// afterwards, when the caller's pad is current again: no mortal copy is
// made and none is freed at the next statement.
[[gnu::always_inline]] inline bool S_read_consumed_number(const BlockContext* cx, SV* top, consumed_number* n) {
    const I32 slot = cx->cx_u.blk.u.sub.result_targ;
    if (!slot || ZN_tainting) return false;
    constexpr U32 shape = SVTYPEMASK | SVf_OK | SVf_IVisUV | SVf_ROK | SVf_UTF8;
    const U32 f = SvFLAGS(top) & shape;
    if (f == (SVt_IV | SVf_IOK | SVp_IOK) || f == (SVt_IV | SVf_IOK)) {
        *n = {slot, true, SvIVX(top), 0};
        return true;
    }
    if (f == (SVt_NV | SVf_NOK | SVp_NOK) || f == (SVt_NV | SVf_NOK)) {
        *n = {slot, false, 0, SvNVX(top)};
        return true;
    }
    return false;
}

// The end of the sub call whose record cx is on top, its values above mark
// up to sp.  at_leave: the sub ran off its end (a void call then keeps as
// many values on the stack), else it returned.
template <bool at_leave>
[[gnu::always_inline]] inline OP* S_leave_top_sub(BlockContext* cx, SV** mark, SV** sp) {
    const struct cx_block& b = cx->cx_u.blk;
    PMOP* old_curpm = b.old_curpm;
    SV** newsp = S_pop_sub_record(cx);
    if (at_leave) mark = newsp;
    consumed_number n;
    n.slot = 0;
    if (b.gimme == G_SCALAR && sp > mark && S_read_consumed_number(cx, *sp, &n)) {
        // A recursive call frees the temporaries it made (the sub's depth
        // stays above its old depth by one for as long as the call runs).
        if (b.u.sub.old_depth > 0) free_tmps();
        newsp[1] = &ZN_sv_undef;
        ZN_stack_sp = newsp + 1;
    } else if (at_leave) {
        ZN_stack_sp = S_place_sub_results(newsp, sp, b.gimme, cx);
    } else {
        ZN_stack_sp = S_place_results(newsp, mark, sp, b.gimme, cx, true);
    }
    if (!n.slot) return S_finish_sub_pop(cx, old_curpm);
    // The number goes to the call op's target once the caller's pad is
    // current again.
    const ptrdiff_t at = newsp + 1 - ZN_stack_base;
    OP* next = S_finish_sub_pop(cx, old_curpm);
    ZN_stack_base[at] = S_number_into_target(n);
    return next;
}

// The top record when it is an ordinary sub call (not one run by a native
// caller), else null.
inline BlockContext* S_top_plain_sub() {
    const StackInfo* si = ZN_curstackinfo;
    const I32 cxix = si->context_ix;
    if (cxix < 0) return nullptr;
    BlockContext* cx = &si->contexts[cxix];
    return (cx->cx_u.blk.cx_type & (CXTYPEMASK | CXp_MULTICALL)) == CXt_SUB ? cx : nullptr;
}

}  // namespace

OP* Zarn_pp_leavesub(void) {
    BlockContext* cx = cx_top();
    if (CxMULTICALL(cx)) return nullptr;
    return S_leave_top_sub<true>(cx, nullptr, ZN_stack_sp);
}

// Finishes the pop of an lvalue sub and dies with the message.
namespace {

[[noreturn]] void S_lvalue_die(BlockContext* cx, PMOP* old_curpm, const char* pat, const char* arg) {
    S_finish_sub_pop(cx, old_curpm);
    if (arg)
        Zarn_die(pat, arg);
    else
        Zarn_die("%s", pat);
    __builtin_unreachable();
}

// Keeps a returned lvalue alive until the next statement without copying
// it: a temps-stack entry holds the count, but the value does not become a
// temporary (a caller that is an lvalue sub itself passes it on).
void S_keep_lvalue(SV* sv) {
    if (ZN_tmps_ix + 1 >= ZN_tmps_max) Zarn_tmps_grow(1);
    ZN_tmps_stack[++ZN_tmps_ix] = SvREFCNT_inc(sv);
}

}  // namespace

OP* Zarn_pp_leavesublv(void) {
    BlockContext* cx = cx_top();
    if (CxMULTICALL(cx)) return nullptr;
    SV** newsp;
    U8 gimme;
    PMOP* old_curpm;
    context_pop(&newsp, &gimme, &old_curpm);
    ++ZN_curstackinfo->context_ix;
    ZN_tainted = false;
    CV* cv = cx->cx_u.blk.u.sub.called_cv;
    SV** sp = ZN_stack_sp;
    const U16 extra = cx->cx_u.blk.cx_extra;

    if (extra & OPpENTERSUB_INARGS) {
        if (gimme == G_ARRAY && CvLVALUE(cv)) {
            for (SV** p = newsp + 1; p <= sp; ++p) {
                SV* v = *p;
                if (SvTEMP(v)) continue;
                if (SvFLAGS(v) & (SVs_PADTMP | SVf_READONLY))
                    *p = Zarn_sv_mortalcopy(v);
                else
                    S_keep_lvalue(v);
            }
        } else {
            sp = S_place_sub_results(newsp, sp, gimme, cx);
        }
    } else if (extra) {
        if (!CvLVALUE(cv)) S_lvalue_die(cx, old_curpm, "Can't modify non-lvalue subroutine call", nullptr);
        if (gimme == G_SCALAR) {
            if (sp != newsp + 1) {
                ZN_stack_sp = newsp;
                S_lvalue_die(cx, old_curpm, "%s returned from lvalue subroutine in scalar context",
                             sp <= newsp ? "Empty array" : "Array");
            }
            SV* v = *sp;
            const bool tied_elem = SvRMAGICAL(v) && Zarn_mg_find(v, ZARN_MAGIC_tiedelem);
            const bool bad = (SvFLAGS(v) & TEMP_FLAGS) ||
                             ((SvFLAGS(v) & (SVf_READONLY | SVf_FAKE)) == SVf_READONLY);
            if (bad && !tied_elem) {
                ZN_stack_sp = newsp;
                S_lvalue_die(cx, old_curpm, "Can't return %s from lvalue subroutine",
                             v == &ZN_sv_undef ? "undef"
                             : SvREADONLY(v)   ? "a readonly value"
                                               : "a temporary");
            }
            S_keep_lvalue(v);
        } else if (gimme == G_ARRAY) {
            for (SV** p = newsp + 1; p <= sp; ++p) {
                SV* v = *p;
                if (v != &ZN_sv_undef && (SvFLAGS(v) & (TEMP_FLAGS | SVf_READONLY))) {
                    ZN_stack_sp = sp;
                    S_lvalue_die(cx, old_curpm, "Can't return a %s from lvalue subroutine",
                                 SvREADONLY(v) ? "readonly value" : "temporary");
                }
                S_keep_lvalue(v);
            }
        }
    } else {
        sp = S_place_sub_results(newsp, sp, gimme, cx);
    }
    ZN_stack_sp = sp;
    return S_finish_sub_pop(cx, old_curpm);
}

// ================================================================ return
// require of a file whose result is false: the name leaves %INC and require dies.
namespace {

[[noreturn]] void S_require_false(SV* name) {
    HV* inc = ZN_incgv ? GvHV(ZN_incgv) : nullptr;
    if (inc && name) Zarn_hv_common(inc, name, nullptr, 0, 0, ACT_DELETE | ACT_DISCARD, nullptr, 0);
    Zarn_die("%-p did not return a true value", name);
    __builtin_unreachable();
}

}  // namespace

namespace {

// return from the sub whose record is on top: the values between mark and
// sp placed as the general return places them for a sub.
OP* S_return_from_top_sub(BlockContext* cx, SV** mark, SV** sp) { return S_leave_top_sub<false>(cx, mark, sp); }

}  // namespace

namespace {

// return from anything else: a sub below other records, an eval, a
// format, a sort comparator.
[[gnu::noinline]] OP* S_return_general(SV** mark, SV** sp) {
    const I32 cxix = S_dopoptosub_at(ZN_curstackinfo->contexts, cx_top_index());
    if (cxix < 0) {
        if (cx_top_index() >= 0 && CxMULTICALL(cx_at(0))) {
            Zarn_dounwind(0);
            ZN_stack_base[1] = *sp;
            ZN_stack_sp = ZN_stack_base + 1;
            return nullptr;
        }
        Zarn_die("Can't return outside a subroutine");
    }
    if (cxix < cx_top_index()) Zarn_dounwind(cxix);
    BlockContext* cx = cx_top();
    if (CxMULTICALL(cx)) {
        switch (cx->cx_u.blk.gimme) {
        case G_VOID: ZN_stack_sp = ZN_stack_base; break;
        case G_SCALAR:
            ZN_stack_base[1] = *sp;
            ZN_stack_sp = ZN_stack_base + 1;
            break;
        default: break;
        }
        return nullptr;
    }

    SV** newsp;
    U8 gimme;
    PMOP* old_curpm;
    context_pop(&newsp, &gimme, &old_curpm);
    bool clear_errsv = false;
    bool is_sub = false;
    OP* retop = nullptr;
    switch (CxTYPE(cx)) {
    case CXt_SUB:
        ++ZN_curstackinfo->context_ix;
        is_sub = true;
        retop = cx->cx_u.blk.u.sub.return_op;
        break;
    case CXt_EVAL:
        clear_errsv = !(ZN_in_eval & 0x4);
        eval_context_restore(cx);
        retop = cx->cx_u.blk.u.eval.return_op;
        if (!CxTRYBLOCK(cx)) {
            Zarn_lex_end();
            if (CxOLD_OP_TYPE(cx) == OP_REQUIRE &&
                (sp <= mark || (gimme == G_SCALAR && !ctl_sv_true(*sp))))
                S_require_false(cx->cx_u.blk.u.eval.require_name);
        }
        break;
    case CXt_FORMAT:
        format_context_release(cx);
        retop = cx->cx_u.blk.u.fmt.return_op;
        break;
    default:
        Zarn_die("panic: return");
    }
    ZN_tainted = false;
    ZN_stack_sp = S_place_results(newsp, mark, sp, gimme, cx, is_sub);
    Zarn_pop_scope();
    if (is_sub) {
        --ZN_curstackinfo->context_ix;
        call_context_release(cx);
    }
    ZN_curpm = old_curpm;
    if (clear_errsv) ctl_clear_errsv();
    return retop;
}

}  // namespace

namespace {

// return of the values above mark.
[[gnu::always_inline]] inline OP* S_return_above(SV** mark) {
    SV** sp = ZN_stack_sp;
    if (BlockContext* cx = S_top_plain_sub()) return S_return_from_top_sub(cx, mark, sp);
    return S_return_general(mark, sp);
}

// return of n operands that each push one value, its mark taken out of the
// ops run by the optimiser.
template <int n>
OP* S_return_markless() {
    return S_return_above(ZN_stack_sp - n);
}

}  // namespace

OP* Zarn_pp_return(void) { return S_return_above(ZN_stack_base + pop_mark()); }

const Zarn_ppaddr_t zarn_markless_return[MARKLESS_MAX_OPERANDS + 1] = {
    S_return_markless<0>, S_return_markless<1>, S_return_markless<2>, S_return_markless<3>,
    S_return_markless<4>};

// ================================================================ methods
namespace {

bool S_starts_identifier(SV* sv, const char* s) {
    const U8 c = static_cast<U8>(s[0]);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') return true;
    // A UTF-8 start byte outside the bytes hint: an identifier letter.
    return SvUTF8(sv) && c >= 0xC0 && c <= 0xFD && !IN_BYTES();
}

// The part of a method name a site may cache a lookup for: a plain name, or
// "SUPER::" and a plain name (sets *super).  Null for other qualified names.
const char* S_cacheable_method(const char* name, STRLEN len, bool* super) {
    *super = len > 7 && std::memcmp(name, "SUPER::", 7) == 0;
    const char* method = *super ? name + 7 : name;
    const STRLEN mlen = len - static_cast<STRLEN>(method - name);
    if (std::memchr(method, ':', mlen) || std::memchr(method, '\'', mlen)) return nullptr;
    return method;
}

// Keeps a resolved method at the site: only a glob of the method's own name
// (not an AUTOLOAD standing in, which must set $AUTOLOAD on every call)
// holding a sub with a body, found in another class than the invocant's.
// The invocant class's own glob is looked up in its stash on every call,
// which sees that glob deleted or replaced.
void S_remember_method(OP* site, HV* stash, const char* name, STRLEN len, GV* gv) {
    bool super;
    const char* method = S_cacheable_method(name, len, &super);
    if (!method) return;
    const STRLEN mlen = len - static_cast<STRLEN>(method - name);
    if (static_cast<STRLEN>(GvNAMELEN(gv)) != mlen || std::memcmp(GvNAME(gv), method, mlen) != 0) return;
    CV* cv = GvCV(gv);
    if (!cv || (!CvROOT(cv) && !CvISXSUB(cv))) return;
    if (super) {
        HV* cur = ZN_curcop ? ZN_curcop->stash : nullptr;
        if (cur) gv_method_site_store(&site->targ, cur, gv_current_super_pkg(), gv);
    } else if (GvSTASH(gv) != stash) {
        gv_method_site_store(&site->targ, stash, nullptr, gv);
    }
}

// Resolves the method for the invocant at the bottom of the call's
// arguments, just above mark.  site: the op whose record caches the lookup
// (null: none); hashp: the name's hash, for the probe of the class's own
// glob.
SV* S_method_common(SV* meth, const U32* hashp, OP* site, SV** mark) {
    SV** invocant_slot = mark + 1;
    SV* sv = invocant_slot <= ZN_stack_sp ? *invocant_slot : nullptr;
    STRLEN mlen;
    const char* name = SvPV(meth, mlen);
    if (!sv) Zarn_croak("Can't call method \"%-p\" on an undefined value", meth);
    if (SvGMAGICAL(sv)) Zarn_mg_get(sv);

    HV* stash = nullptr;
    SV* packsv = nullptr;
    SV* ob = nullptr;
    if (SvROK(sv)) {
        ob = SvRV(sv);
    } else {
        STRLEN plen = 0;
        const char* pack = SvOK(sv) && SvPOKp(sv) ? SvPV(sv, plen) : nullptr;
        if (pack) {
            SV** cached = hv_fetch(ZN_stashcache, pack, static_cast<I32>(plen), false);
            if (cached) {
                stash = reinterpret_cast<HV*>(SvIV(*cached));
                goto fetch;
            }
        }
        GV* iogv = pack ? Zarn_gv_fetchsv(sv, 0, SVt_PVIO) : nullptr;
        if (iogv && isGV_with_GP(iogv) && GvIOp(iogv)) {
            *invocant_slot = Zarn_sv_2mortal(Zarn_newRV(iogv));
            ob = GvIOp(iogv);
        } else {
            if (!pack || !plen || !S_starts_identifier(sv, pack))
                Zarn_croak("Can't call method \"%-p\" %s", meth,
                           SvOK(sv) ? "without a package or object reference" : "on an undefined value");
            stash = Zarn_gv_stashpvn(pack, static_cast<U32>(plen), 0);
            if (stash)
                hv_store(ZN_stashcache, pack, static_cast<I32>(plen),
                         Zarn_newSViv(static_cast<IV>(reinterpret_cast<intptr_t>(stash))), 0);
            else
                packsv = sv;
            goto fetch;
        }
    }
    if (!SvOBJECT(ob)) {
        IO* io = SvTYPE(ob) == SVt_PVGV && isGV_with_GP(ob) ? GvIOp(ob) : nullptr;
        if (!io || !SvOBJECT(io)) {
            const bool does = mlen == 3 && std::memcmp(name, "isa", 3) == 0 &&
                              (SvFLAGS(meth) & (SVp_POK | SVp_SCREAM)) == (SVp_POK | SVp_SCREAM);
            Zarn_croak("Can't call method \"%s\" on unblessed reference", does ? "DOES" : name);
        }
        ob = io;
    }
    stash = SvSTASH(ob);

fetch:
    if (site && stash) {
        if (CV* cv = gv_method_site_hit(site->targ, stash)) return cv;
    }
    if (hashp && stash) {
        SV** svp = static_cast<SV**>(
            Zarn_hv_common_key_len(stash, name, static_cast<I32>(mlen), ACT_RETURN_SLOT, nullptr, *hashp));
        if (svp) {
            GV* gv = *svp;
            if (SvTYPE(gv) == SVt_PVGV && isGV_with_GP(gv) && GvCV(gv) &&
                (!GvCVGEN(gv) || GvCVGEN(gv) == gv_class_generation(stash)))
                return GvCV(gv);
        }
    }
    GV* gv = Zarn_gv_fetchmethod_flags(stash ? stash : reinterpret_cast<HV*>(packsv), name,
                                       GV_AUTOLOAD | GV_CROAK);
    if (gv && SvTYPE(gv) == SVt_PVGV && isGV_with_GP(gv)) {
        if (site && stash) S_remember_method(site, stash, name, mlen, gv);
        return GvCV(gv);
    }
    return gv;
}

// The method op's name, when it is the constant kid of the op.
bool S_const_method_name(SV* sv) {
    if (!(ZN_op->flags & OPf_KIDS)) return false;
    OP* kid = cUNOPx(ZN_op)->first;
    return kid && OpTYPE(kid) == OP_CONST && cSVOPx(kid)->sv == sv;
}

}  // namespace

OP* Zarn_pp_method(void) {
    SV** sp = ZN_stack_sp;
    SV* sv = *sp;
    if (SvROK(sv) && SvTYPE(SvRV(sv)) == SVt_PVCV) {
        *sp = SvRV(sv);
        return ZN_op->next;
    }
    SV* code = S_method_common(sv, nullptr, S_const_method_name(sv) ? ZN_op : nullptr, ZN_stack_base + top_mark());
    *ZN_stack_sp = code;
    return ZN_op->next;
}

namespace {

// Hands the code found to the call op.
inline void S_push_code(SV* code) {
    SV** sp = stack_extend(ZN_stack_sp, 1);
    *++sp = code;
    ZN_stack_sp = sp;
}

// The code a method_named op finds for its name, for the invocant above
// mark.
inline SV* S_named_method_code(SV** mark) {
    SV* meth = cSVOPx(ZN_op)->sv;
    // The name is normally a shared key, which carries its hash; a zero
    // hash makes the hash engine compute it from the key.
    const bool shared = SvREADONLY(meth) && SvFAKE(meth) && SvPOK(meth) && SvLEN(meth) == 0 && SvPVX(meth);
    U32 hash = shared ? HEK_HASH(hek_from_key_buffer(SvPVX(meth))) : 0;
    return S_method_common(meth, SvPOK(meth) ? &hash : nullptr, ZN_op, mark);
}

}  // namespace

OP* Zarn_pp_method_named(void) {
    S_push_code(S_named_method_code(ZN_stack_base + top_mark()));
    return ZN_op->next;
}

// A method call `$obj->name(...)`: the method op runs the call when the
// method found is a defined script sub; otherwise it hands the code to the
// call op as method_named does.
OP* Zarn_pp_method_named_entersub(void) {
    SV* code = S_named_method_code(ZN_stack_base + top_mark());
    OP* call = ZN_op->next;
    if (SvTYPE(code) == SVt_PVCV && S_found_sub_enterable(code, call)) return S_enter_found_sub(code, call);
    S_push_code(code);
    return call;
}

// The same for a method call whose invocant and arguments are n operands
// that each push one value, its mark taken out of the ops run by the
// optimiser (see the markless named calls).
namespace {

template <int n>
OP* S_method_named_entersub_markless() {
    const ptrdiff_t markix = ZN_stack_sp - n - ZN_stack_base;
    SV* code = S_named_method_code(ZN_stack_base + markix);
    SV** mark = ZN_stack_base + markix;  // the lookup may have moved the stack
    OP* call = ZN_op->next;
    if (SvTYPE(code) == SVt_PVCV && S_found_sub_enterable(code, call)) return S_enter_found_sub(code, call, mark);
    push_mark(mark);
    S_push_code(code);
    return call;
}

}  // namespace

namespace {

template <int n, int want>
struct method_entersub_settled {
    static OP* run() {
        const ptrdiff_t markix = ZN_stack_sp - n - ZN_stack_base;
        SV* code = S_named_method_code(ZN_stack_base + markix);
        SV** mark = ZN_stack_base + markix;  // the lookup may have moved the stack
        OP* call = ZN_op->next;
        if (SvTYPE(code) == SVt_PVCV && S_settled_enterable(code)) return S_enter_settled<want>(code, call, mark, ZN_stack_sp - mark);
        push_mark(mark);
        S_push_code(code);
        return call;
    }
};

}  // namespace

Zarn_ppaddr_t zarn_settled_method_entersub(int n, int want) {
    static constexpr auto table = S_settled_table<method_entersub_settled>();
    return table[n * SETTLED_KINDS + want];
}

const Zarn_ppaddr_t zarn_markless_method_entersub[MARKLESS_MAX_OPERANDS + 1] = {
    S_method_named_entersub_markless<0>, S_method_named_entersub_markless<1>,
    S_method_named_entersub_markless<2>, S_method_named_entersub_markless<3>,
    S_method_named_entersub_markless<4>};

// ================================================================ closures and prototypes
OP* Zarn_pp_anoncode(void) {
    CV* cv = ZN_curpad[ZN_op->targ];
    if (CvCLONE(cv)) cv = Zarn_sv_2mortal(Zarn_cv_clone(cv));
    SV** sp = stack_extend(ZN_stack_sp, 1);
    *++sp = cv;
    ZN_stack_sp = sp;
    return ZN_op->next;
}

// Prototype of a built-in from its op type's argument descriptors.
namespace {

SV* S_proto_from_op(unsigned type) {
    char buf[32];
    size_t n = 0;
    const U32 args = ZN_opargs[type];
    const bool defgv = (args & OA_DEFGV) != 0;
    bool seen_optional = false;
    static constexpr char letters[] = "?$@@%&*$";
    for (unsigned i = 0; n + 3 < sizeof buf; ++i) {
        const unsigned d = OA_operand_of(args, i);
        if (!d) break;
        const unsigned kind = d & OA_KIND_MASK;
        if ((d & OA_OPTIONAL) && !seen_optional && !defgv) {
            buf[n++] = ';';
            seen_optional = true;
        }
        if (kind >= OA_AVREF && kind <= OA_SCALARREF && kind != OA_FILEREF) buf[n++] = '\\';
        buf[n++] = letters[kind];
    }
    if (defgv && n && buf[n - 1] == '$') buf[n - 1] = '_';
    return Zarn_newSVpvn_flags(buf, n, 0x80000);
}

// The fixed answers and the op-table search of a "CORE::" name.
// Returns null for undef; sets *final when the answer may not be overridden.
SV* S_core_prototype(const char* name, STRLEN len, bool* final) {
    const I32 kw = Zarn_keyword(name, static_cast<I32>(len), true);
    *final = true;
    if (kw > 0) return nullptr;
    if (kw == 0) Zarn_die("Can't find an opnumber for \"%s\"", name);
    auto is = [&](const char* w) { return std::strlen(w) == len && std::memcmp(name, w, len) == 0; };
    if (is("chop") || is("chomp") || is("exec") || is("system")) return nullptr;
    if (is("mkdir")) return Zarn_newSVpvn_flags("_;$", 3, 0x80000);
    if (is("keys") || is("values") || is("each")) return Zarn_newSVpvn_flags("\\[@%]", 5, 0x80000);
    const char* look = is("readpipe") ? "backtick" : name;
    for (unsigned type = 0; type < MAXO; ++type) {
        if (std::strcmp(ZN_op_name[type], look) == 0 || std::strcmp(ZN_op_desc[type], look) == 0) {
            *final = false;
            return S_proto_from_op(type);
        }
    }
    Zarn_die("Can't find an opnumber for \"%s\"", name);
    return nullptr;
}

}  // namespace

OP* Zarn_pp_prototype(void) {
    SV** sp = ZN_stack_sp;
    SV* sv = *sp;
    SV* result = nullptr;
    bool final = false;
    if (SvPOK(sv) && SvCUR(sv) >= 7 && std::memcmp(SvPVX(sv), "CORE::", 6) == 0)
        result = S_core_prototype(SvPVX(sv) + 6, SvCUR(sv) - 6, &final);
    if (!final || result) {
        if (!final) {
            HV* stash;
            GV* gv;
            CV* cv = Zarn_sv_2cv(sv, &stash, &gv, 0);
            if (cv && SvPOK(cv)) result = Zarn_newSVpvn_flags(SvPVX(cv), SvCUR(cv), 0x80000);
        }
    }
    *sp = result ? result : &ZN_sv_undef;
    return ZN_op->next;
}

// ================================================================ goto
namespace {

OP* S_goto_sub(CV* cv);
OP* S_goto_label(const char* label, bool is_dump);

}  // namespace

OP* Zarn_pp_goto(void) {
    const bool is_dump = OpTYPE(ZN_op) == OP_DUMP;
    const char* label = nullptr;
    if (ZN_op->flags & OPf_STACKED) {
        SV* sv = *ZN_stack_sp--;
        if (SvROK(sv) && SvTYPE(SvRV(sv)) == SVt_PVCV) return S_goto_sub(SvRV(sv));
        STRLEN len;
        label = SvPV(sv, len);
        if (!len && !is_dump) Zarn_die("goto must have label");
    } else if (ZN_op->flags & OPf_SPECIAL) {
        if (!is_dump) Zarn_die("goto must have label");
    } else {
        label = cPVOPx(ZN_op)->pv;
    }
    return S_goto_label(label, is_dump);
}

namespace {

CV* S_goto_resolve(CV* cv) {
    while (!CvROOT(cv)) {
        GV* gv = CvGV(cv);
        if (!gv) Zarn_die("Goto undefined subroutine");
        if (GvCV(gv) && GvCV(gv) != cv) {
            cv = GvCV(gv);
            continue;
        }
        GV* agv = Zarn_gv_autoload4(GvSTASH(gv), GvNAME(gv), static_cast<STRLEN>(GvNAMELEN(gv)), false);
        cv = agv ? GvCV(agv) : nullptr;
        if (!cv) Zarn_die("Goto undefined subroutine &%-p", S_full_name(gv));
    }
    return cv;
}

OP* S_goto_sub(CV* cv) {
    cv = S_goto_resolve(cv);
    SvREFCNT_inc(cv);
    free_tmps();
    const I32 cxix = S_dopoptosub_at(ZN_curstackinfo->contexts, cx_top_index());
    if (cxix < 0) Zarn_die("Can't goto subroutine outside a subroutine");
    if (cxix < cx_top_index()) Zarn_dounwind(cxix);
    BlockContext* cx = cx_top();
    struct cx_block& b = cx->cx_u.blk;
    cx_reset_stacks(cx);
    if (CxTYPE(cx) == CXt_EVAL)
        Zarn_die(CxREALEVAL(cx) ? "Can't goto subroutine from an eval-string"
                                : "Can't goto subroutine from an eval-block");
    if (CxMULTICALL(cx)) Zarn_die("Can't goto subroutine from a sort sub (or similar callback)");

    // Move the current @_ onto the stack.
    SV** sp = ZN_stack_sp;
    SV** args_start = sp;
    SSize_t items = 0;
    bool reified = false;
    if (CxTYPE(cx) == CXt_SUB && CxHASARGS(cx)) {
        struct cx_sub_part& s = b.u.sub;
        AV* av = s.args_av;
        items = AvFILLp(av) + 1;
        sp = stack_extend(sp, items + 1);
        args_start = sp;
        for (SSize_t i = 0; i < items; ++i) *++sp = AvARRAY(av)[i];
        cx_restore_caller_args(cx);
        reified = AvREAL(av);
        cx_reset_args(cx, true);  // a real @_'s references are the stack's now
    } else if (CvISXSUB(cv) && GvAV(ZN_defgv)) {
        AV* av = GvAV(ZN_defgv);
        items = AvFILLp(av) + 1;
        sp = stack_extend(sp, items + 1);
        args_start = sp;
        for (SSize_t i = 0; i < items; ++i) *++sp = AvARRAY(av)[i];
    }
    ZN_stack_sp = sp;

    if (CxTYPE(cx) == CXt_SUB) {
        CV* old = b.u.sub.called_cv;
        CvDEPTH(old) = b.u.sub.old_depth;
        if (CvDEPTH(old) == 0) Zarn_sv_free(old);
    }
    const I32 oldsave = ZN_scopestack[ZN_scopestack_ix - 1];
    if (ZN_savestack_ix > oldsave) Zarn_leave_scope(oldsave);
    save_tmps();
    Zarn_save_freesv(cv);

    if (CvISXSUB(cv)) {
        if (reified)
            for (SV** p = args_start + 1; p <= ZN_stack_sp; ++p) Zarn_sv_2mortal(*p);
        OP* retop = b.u.sub.return_op;
        SV** newsp;
        U8 gimme;
        PMOP* old_curpm;
        const ptrdiff_t args_at = args_start - ZN_stack_base;
        context_pop(&newsp, &gimme, &old_curpm);
        ZN_curpm = old_curpm;
        ZN_stack_sp = ZN_stack_base + args_at + items;
        push_mark(ZN_stack_base + args_at);
        CvXSUB(cv)(cv);
        Zarn_pop_scope();
        return retop;
    }

    struct cx_sub_part& s = b.u.sub;
    s.called_cv = cv;
    context_note_claim(ZN_curstackinfo, cx_top_index());  // the record now stands for another call
    s.old_depth = CvDEPTH(cv);
    const I32 depth = ++CvDEPTH(cv);
    if (depth < 2) {
        SvREFCNT_inc(cv);
    } else {
        if (depth == 100 && Zarn_ckwarn(packWARN(WARN_RECURSION))) Zarn_sub_crush_depth(cv);
        Zarn_pad_push(CvPADLIST(cv), depth);
    }
    S_enter_pad(cv);
    if (CxHASARGS(cx)) {
        SV** first = args_start;
        S_install_args(cx, first, items);
        if (reified) {
            SvFLAG_on(s.args_av, SVpav_REAL);
            SvFLAG_off(s.args_av, SVpav_REIFY);
        }
        ZN_stack_sp = args_start;
    }
    if (ZN_zarndb & 0x1) {
        Zarn_get_db_sub(nullptr, cv);
        if (ZN_zarndb & 0x80) {
            CV* gotocv = Zarn_get_cvn_flags("DB::goto", 8, 0);
            if (gotocv) {
                push_mark(ZN_stack_sp);
                Zarn_call_sv(gotocv, G_SCALAR | G_NODEBUG);
            }
        }
    }
    return CvSTART(cv);
}

}  // namespace

// ---------------------------------------------------------------- goto LABEL
constexpr int GOTO_DEPTH = 64;

namespace {

bool S_is_enter_parent(unsigned type) {
    return type == OP_LEAVE || type == OP_SCOPE || type == OP_LEAVELOOP || type == OP_LEAVESUB ||
           type == OP_LEAVETRY;
}

bool S_label_is(const OP* o, const char* label) {
    const char* have = Zarn_fetch_cop_label(cCOPx(o)->hints_hash, nullptr, nullptr);
    return have && std::strcmp(have, label) == 0;
}

OP* S_dofindlabel(OP* o, const char* label, OP** opstack, OP** limit) {
    OP** ops = opstack;
    if (ops >= limit) Zarn_croak("Target of goto is too deeply nested");
    if (S_is_enter_parent(OpTYPE(o)) && (o->flags & OPf_KIDS)) {
        *ops++ = cUNOPx(o)->first;
        if (ops >= limit) Zarn_croak("Target of goto is too deeply nested");
    }
    *ops = nullptr;
    if (o->flags & OPf_KIDS) {
        for (OP* kid = cUNOPx(o)->first; kid; kid = kid->sibling)
            if (OpIS_STATEMENT(kid) && S_label_is(kid, label)) return kid;
        for (OP* kid = cUNOPx(o)->first; kid; kid = kid->sibling) {
            if (kid == ZN_lastgotoprobe) continue;
            if (OpIS_STATEMENT(kid)) {
                if (ops == opstack || !OpIS_STATEMENT(ops[-1])) ++ops;
                ops[-1] = kid;
                *ops = nullptr;
            }
            if (OP* found = S_dofindlabel(kid, label, ops, limit)) return found;
        }
    }
    *ops = nullptr;
    return nullptr;
}

// The op after a record's statement: the construct the record stands for.
OP* S_construct_of(const BlockContext* cx) {
    const COP* cop = cx->cx_u.blk.old_cop;
    return cop ? cop->sibling : nullptr;
}

OP* S_goto_label(const char* label, bool is_dump) {
    OP* enterops[GOTO_DEPTH];
    enterops[0] = nullptr;
    OP* target = nullptr;
    bool leaving_eval = false;
    bool in_block = false;
    I32 cxix = cx_top_index();
    if (label) {
        ZN_lastgotoprobe = nullptr;
        OP* next_eval_root = ZN_eval_root;
        for (; cxix >= 0; --cxix) {
            BlockContext* cx = cx_at(cxix);
            OP* tree = nullptr;
            switch (CxTYPE(cx)) {
            case CXt_EVAL:
                leaving_eval = true;
                if (!CxTRYBLOCK(cx)) {
                    tree = next_eval_root;
                    next_eval_root = cx->cx_u.blk.u.eval.saved_eval_root;
                    break;
                }
                tree = S_construct_of(cx);
                break;
            case CXt_LOOP_FOR:
            case CXt_LOOP_PLAIN:
            case CXt_LOOP_LAZYSV:
            case CXt_LOOP_LAZYIV:
            case CXt_GIVEN:
            case CXt_WHEN:
                tree = S_construct_of(cx);
                break;
            case CXt_BLOCK:
                if (cxix == 0) {
                    tree = ZN_main_root;
                } else {
                    tree = S_construct_of(cx);
                    in_block = true;
                }
                break;
            case CXt_SUB: {
                CV* cv = cx->cx_u.blk.u.sub.called_cv;
                if (CvDEPTH(cv) && !CxMULTICALL(cx)) {
                    tree = CvROOT(cv);
                    break;
                }
            }
                [[fallthrough]];
            case CXt_FORMAT:
            case CXt_NULL:
                Zarn_die("Can't \"goto\" out of a pseudo block");
            case CXt_SUBST:
                continue;
            default:
                Zarn_die("panic: goto");
            }
            if (tree) {
                target = S_dofindlabel(tree, label, enterops, enterops + GOTO_DEPTH);
                if (target) break;
            }
            ZN_lastgotoprobe = tree;
        }
        if (!target) Zarn_die("Can't find label %s", label);

        int count = 0;
        while (count < GOTO_DEPTH && enterops[count]) ++count;
        if (leaving_eval && count > 1)
            for (int i = 1; i < count; ++i)
                if (OpTYPE(enterops[i]) == OP_ENTERITER)
                    Zarn_die("Can't \"goto\" into the middle of a foreach loop");
        int start = 1;
        if (count > 1 && OpTYPE(enterops[1]) == OP_ENTER && in_block) start = 2;
        if (count > start)
            Zarn_ck_warner_d(packWARN(WARN_DEPRECATED), "Use of \"goto\" to jump into a construct is deprecated");

        if (cxix < cx_top_index()) {
            if (cxix < 0) cxix = 0;
            Zarn_dounwind(cxix);
            const BlockContext* cx = cx_top();
            const I32 inner = ZN_scopestack_ix;
            cx_reset_stacks(cx);
            if (cx->cx_u.blk.old_scopeix < inner) Zarn_leave_scope(ZN_scopestack[cx->cx_u.blk.old_scopeix]);
        }
        if (count > start) {
            OP* oldop = ZN_op;
            for (int i = start; i < count; ++i) {
                if (OpTYPE(enterops[i]) == OP_ENTERITER)
                    Zarn_die("Can't \"goto\" into the middle of a foreach loop");
                ZN_op = enterops[i];
                ZN_op->ppaddr();
            }
            ZN_op = oldop;
        }
    }
    if (is_dump) {
        ZN_restartop = target;
        ZN_do_undump = true;
        Zarn_my_unexec();
        ZN_restartop = nullptr;
        ZN_do_undump = false;
    }
    return target;
}

}  // namespace

// ================================================================ exit
OP* Zarn_pp_exit(void) {
    U32 status = 0;
    if (ZN_op->op_private & 0x0F) {
        SV* sv = *ZN_stack_sp--;
        status = static_cast<U32>(SvIV(sv));
    }
    ZN_exit_flags |= EXIT_EXPECTED;
    Zarn_my_exit(status);
}

// ================================================================ caller
namespace {

bool S_is_dbsub_frame(const BlockContext* cx) {
    return CxTYPE(cx) == CXt_SUB && ZN_DBsub && isGV_with_GP(ZN_DBsub) &&
           cx->cx_u.blk.u.sub.called_cv == GvCV(ZN_DBsub);
}

// Where the last search stopped: the top segment then, the first sub-like
// record in it (its index), the DB::sub routine, the count asked for and the
// frame found.  While no record at or below that first one has been claimed
// again and only other records lie above it, the frames are numbered as
// they were: a search for the same count or a larger one goes on from the
// frame found, so walking every frame with caller(0), caller(1), ... costs
// one pass.
struct CallerSearch {
    const StackInfo* top_si = nullptr;
    I32 first_sub_ix = -1;
    const CV* dbsub = nullptr;
    I32 n = -1;
    const StackInfo* si = nullptr;
    I32 ix = -1;
};
CallerSearch S_last_search;

const CV* S_dbsub_cv() { return ZN_DBsub && isGV_with_GP(ZN_DBsub) ? GvCV(ZN_DBsub) : nullptr; }

// A search is kept only when its first sub-like record lies in the top
// segment: a segment without one may have been popped and pushed again,
// its predecessors changed meanwhile, and no claim in it would show that.
bool S_search_still_holds(const CallerSearch& c) {
    const StackInfo* si = ZN_curstackinfo;
    return c.n >= 0 && c.top_si == si && context_claim_watch.si == si && c.first_sub_ix >= 0 &&
           context_claim_watch.lowest > c.first_sub_ix && c.dbsub == S_dbsub_cv() &&
           S_dopoptosub_at(si->contexts, si->context_ix) == c.first_sub_ix;
}

void S_remember_search(I32 n, const StackInfo* si, I32 ix) {
    const StackInfo* top = ZN_curstackinfo;
    const I32 first = S_dopoptosub_at(top->contexts, top->context_ix);
    S_last_search = CallerSearch{top, first, S_dbsub_cv(), n, si, ix};
    context_claim_watch = ContextClaimWatch{top, I32_MAX};
}

// Finds the n-th sub-like frame (not counting DB::sub frames), searching
// earlier segments when the current one has none; also the frame reported
// for it (a DB::sub call below a sub or format frame).
bool S_find_caller_frame(I32 n, const BlockContext** found, const BlockContext** reported) {
    const StackInfo* si = ZN_curstackinfo;
    I32 ix = si->context_ix;
    const I32 wanted = n;
    const CallerSearch& last = S_last_search;
    if (n >= last.n && S_search_still_holds(last)) {
        si = last.si;
        ix = last.ix;
        n -= last.n;
        if (n > 0) {
            --n;
            --ix;
        }
    }
    for (;;) {
        ix = S_dopoptosub_at(si->contexts, ix);
        while (ix < 0 && si->kind != ZARNSI_MAIN && si->prev) {
            si = si->prev;
            ix = S_dopoptosub_at(si->contexts, si->context_ix);
        }
        if (ix < 0) return false;
        const BlockContext* cx = &si->contexts[ix];
        if (S_is_dbsub_frame(cx)) ++n;
        if (n-- == 0) {
            *found = cx;
            *reported = cx;
            if (CxTYPE(cx) == CXt_SUB || CxTYPE(cx) == CXt_FORMAT) {
                const I32 below = S_dopoptosub_at(si->contexts, ix - 1);
                if (below >= 0 && S_is_dbsub_frame(&si->contexts[below])) *reported = &si->contexts[below];
            }
            S_remember_search(wanted, si, ix);
            return true;
        }
        --ix;
    }
}

SV* S_warnings_value(const COP* cop) {
    const STRLEN* w = cop->warnings;
    const uintptr_t special = reinterpret_cast<uintptr_t>(w);
    static constexpr char none[12] = {};
    const bool dash_w = (ZN_dowarn & DOWARN_SWITCH) != 0;
    if (special == COPWARN_NONE || (special == COPWARN_STD && !dash_w))
        return Zarn_newSVpvn_flags(none, sizeof none, 0x80000);
    if (special == COPWARN_ALL || special == COPWARN_STD) {
        HV* bits = Zarn_get_hv("warnings::Bits", 0);
        SV** all = bits ? hv_fetch(bits, "all", 3, false) : nullptr;
        if (all && *all) return Zarn_sv_mortalcopy(*all);
        return Zarn_newSVpvn_flags("UUUUUUUUUUUU", 12, 0x80000);
    }
    return Zarn_newSVpvn_flags(reinterpret_cast<const char*>(w + 1), w[0], 0x80000);
}

// Empties @DB::args, letting go of the values it holds.  A destructor that
// runs may fill it again: what that puts there goes too.  Afterwards it
// holds references to what it shows, with undef in every unused slot.
void S_empty_dbargs(AV* dbargs) {
    if (!AvREAL(dbargs)) {
        if (AvALLOC(dbargs)) std::fill(AvALLOC(dbargs), AvARRAY(dbargs) + AvMAX(dbargs) + 1, &ZN_sv_undef);
        AvFILLp(dbargs) = -1;
        SvFLAG_on(dbargs, SVpav_REAL);
    }
    while (AvFILLp(dbargs) >= 0) {
        SV** ary = AvARRAY(dbargs);
        const std::vector<SV*> shown(ary, ary + AvFILLp(dbargs) + 1);
        std::fill(ary, ary + AvFILLp(dbargs) + 1, &ZN_sv_undef);
        AvFILLp(dbargs) = -1;
        for (SV* sv : shown) SvREFCNT_dec(sv);
    }
}

// @DB::args holds a reference to each value it shows: the frame's @_ only
// aliases its arguments, and @DB::args keeps showing them after the frame
// (or the statement that made an argument) has ended.
void S_copy_dbargs(const BlockContext* cx) {
    // The arguments are held before the values shown so far go: one may be
    // among them with no other holder.  An emptied @_ (undef @_) has no
    // block at all.  A value freed while @_ still aliased it is shown as
    // undef, as fetching it from @_ would.
    AV* av = cx->cx_u.blk.u.sub.args_av;
    const SSize_t shifted = AvARRAY(av) - AvALLOC(av);
    const SSize_t total = AvFILLp(av) + 1 + shifted;
    std::vector<SV*> args(static_cast<size_t>(total > 0 ? total : 0));
    for (SSize_t i = 0; i < total; ++i) {
        SV* sv = AvALLOC(av)[i];
        args[i] = sv && SvTYPE(sv) != SVTYPEMASK ? SvREFCNT_inc(sv) : &ZN_sv_undef;
    }
    if (!ZN_dbargs) Zarn_init_dbargs();
    AV* dbargs = ZN_dbargs;
    S_empty_dbargs(dbargs);
    // The copy starts at the block: a shift of @DB::args is undone first.
    const SSize_t dbargs_front = AvARRAY(dbargs) - AvALLOC(dbargs);
    if (dbargs_front) {
        AvMAX(dbargs) += dbargs_front;
        AvARRAY(dbargs) = AvALLOC(dbargs);
    }
    if (AvMAX(dbargs) < total - 1) Zarn_av_extend(dbargs, static_cast<I32>(total - 1));
    std::copy(args.begin(), args.end(), AvARRAY(dbargs));
    AvFILLp(dbargs) = total - 1;
}

}  // namespace

OP* Zarn_pp_caller(void) {
    SV** sp = ZN_stack_sp;
    const bool has_arg = (ZN_op->op_private & 0x0F) != 0;
    I32 n = 0;
    if (has_arg) n = static_cast<I32>(SvIV(*sp--));
    const U8 want = OpWANT(ZN_op);
    const I32 gimme = want ? want : Zarn_block_gimme();
    const BlockContext* cx;
    const BlockContext* rep;
    if (!S_find_caller_frame(n, &cx, &rep)) {
        if (gimme != G_ARRAY) {
            sp = stack_extend(sp, 1);
            *++sp = &ZN_sv_undef;
        }
        ZN_stack_sp = sp;
        return ZN_op->next;
    }
    const COP* cop = cx->cx_u.blk.old_cop;
    HV* stash = CopSTASH(cop);
    const char* pkg = stash ? HvNAME_get(stash) : nullptr;
    if (gimme != G_ARRAY) {
        sp = stack_extend(sp, 1);
        SV* targ = ZN_curpad[ZN_op->targ];
        if (pkg) {
            Zarn_sv_set_stash_name(targ, stash);
            *++sp = targ;
        } else {
            *++sp = &ZN_sv_undef;
        }
        ZN_stack_sp = sp;
        return ZN_op->next;
    }
    sp = stack_extend(sp, 11);
    if (pkg) {
        *++sp = Zarn_sv_newmortal();
        Zarn_sv_set_stash_name(*sp, stash);
    } else {
        *++sp = &ZN_sv_undef;
    }
    const char* file = CopFILE(cop);
    *++sp = Zarn_newSVpvn_flags(file ? file : "", file ? std::strlen(file) : 0, 0x80000);
    *++sp = Zarn_sv_2mortal(Zarn_newSViv(static_cast<IV>(CopLINE(cop))));
    if (!has_arg) {
        ZN_stack_sp = sp;
        return ZN_op->next;
    }
    const U8 type = CxTYPE(cx);
    if (type == CXt_SUB || type == CXt_FORMAT) {
        GV* gv = CvGV(cx->cx_u.blk.u.sub.called_cv);
        if (gv) {
            SV* name = Zarn_sv_newmortal();
            Zarn_gv_efullname4(name, gv, nullptr, true);
            *++sp = name;
        } else {
            *++sp = Zarn_newSVpvn_flags("(unknown)", 9, 0x80000);
        }
        *++sp = CxHASARGS(rep) ? &ZN_sv_yes : &ZN_sv_no;
    } else {
        *++sp = Zarn_newSVpvn_flags("(eval)", 6, 0x80000);
        *++sp = Zarn_sv_2mortal(Zarn_newSViv(0));
    }
    switch (rep->cx_u.blk.gimme) {
    case G_ARRAY: *++sp = &ZN_sv_yes; break;
    case G_SCALAR: *++sp = &ZN_sv_no; break;
    default: *++sp = &ZN_sv_undef; break;
    }
    if (type == CXt_EVAL && CxOLD_OP_TYPE(cx) == OP_ENTEREVAL) {
        SV* text = cx->cx_u.blk.u.eval.source_text;
        *++sp = text ? text : &ZN_sv_undef;
        *++sp = &ZN_sv_no;
    } else if (type == CXt_EVAL && cx->cx_u.blk.u.eval.require_name) {
        *++sp = Zarn_sv_mortalcopy(cx->cx_u.blk.u.eval.require_name);
        *++sp = &ZN_sv_yes;
    } else {
        *++sp = &ZN_sv_undef;
        *++sp = &ZN_sv_undef;
    }
    *++sp = Zarn_sv_2mortal(Zarn_newSViv(static_cast<IV>(CopHINTS(cop))));
    *++sp = S_warnings_value(cop);
    if (cop->hints_hash)
        *++sp = Zarn_sv_2mortal(Zarn_newRV_noinc(Zarn_refcounted_he_chain_2hv(cop->hints_hash)));
    else
        *++sp = &ZN_sv_undef;
    if (CxHASARGS(rep) && ZN_debstash && CopSTASH(ZN_curcop) == ZN_debstash) S_copy_dbargs(rep);
    ZN_stack_sp = sp;
    return ZN_op->next;
}
