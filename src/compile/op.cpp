// The op-tree compiler's core: the life of an op record (release, clearing,
// nulling, threading into execution order), context propagation, and the
// op constructors with constant folding.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "value/av.h"
#include "vm/context.h"
#include "compile/cop.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/gv_method_site.h"
#include "value/hv.h"
#include "interp/interp.h"
#include "value/mg.h"
#include "compile/op_internal.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "compile/parser.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/sv_format.h"
#include "base/stack_guard.h"
#include "compile/toke.h"
#include "base/util.h"

extern "C" {
char* ZN_op_mask = nullptr;
// Called from op_free_enter, so it sees an op while its kids and fields are still intact. It is
// not called for a shared root that keeps other owners, nor for an op whose late free has already
// been done.
Zarn_ophook_t ZN_opfreehook = nullptr;
// Running count of the things Zarn_mod has found modifiable: a scalar adds one, an array, hash or
// slice sets it to RETURN_UNLIMITED_NUMBER. Nothing in op.cpp resets it, so a caller that wants
// the count of one tree has to set it to zero first.
I32 ZN_modcount = 0;
}

// With no parser there is no compilation and the answer is false, so the context walks also work
// on trees handled at run time.
bool S_compile_errors() { return ZN_parser && ZN_parser->error_count != 0; }

// The tree walks of the compiler recurse once per level of the tree.  When
// the machine stack is nearly used up, a compilation counts the error
// "nested too deeply" and the walks stop there (they all stop once an error
// is counted), so the unit fails and its ops are freed as after any other
// compile error; outside a compilation it dies.
bool op_walk_too_deep() {
    if (!c_stack_low()) return false;
    if (!ZN_parser) Zarn_croak("%s", STACK_MSG_NESTING);
    // Only the first error is reported from here. Every level of the recursion can reach this
    // point while the stack is low, and each would otherwise add the same message again.
    if (!S_compile_errors()) Zarn_yyerror(STACK_MSG_NESTING);
    return true;
}

namespace {

inline bool S_targlex_assigned(const OP* o) {
    // Both tests are needed: the private bit counts as "result goes straight to a lexical" only
    // for types whose ZN_opargs entry has OA_TARGLEX. Such an op has an effect of its own, so
    // Zarn_scalarvoid does not call it useless and Zarn_mod leaves it alone.
    return (o->op_private & OPpTARGET_MY) && (ZN_opargs[OpTYPE(o)] & OA_TARGLEX);
}

inline OP* S_first(OP* o) { return cUNOPx(o)->first; }
inline bool S_has_kids(const OP* o) { return (o->flags & OPf_KIDS) != 0; }
inline void S_set_want(OP* o, U8 want) {
    // The context bits are one field, not independent flags, so the old value is masked out before
    // the new one goes in. Or-ing alone could blend two contexts into a third.
    o->flags = static_cast<U8>((o->flags & ~OPf_WANT) | want);
}

// ============================================================ lifetime

// The six root types that subs and evals may share.
bool S_is_shared_root_type(unsigned type) {
    switch (type) {
    case OP_LEAVESUB: case OP_LEAVESUBLV: case OP_LEAVE: case OP_SCOPE:
    case OP_LEAVEWRITE: case OP_LEAVEEVAL:
        return true;
    default:
        return false;
    }
}

}  // namespace

// These two do nothing. op_free_enter brackets its change of a shared root's owner count with
// them.
extern "C" void Zarn_op_refcnt_lock(void) {}
extern "C" void Zarn_op_refcnt_unlock(void) {}

// Releases the record alone: no hook, no clearing, no kids. It suits an op whose kids have already
// moved elsewhere, as in Zarn_append_list.
void S_op_destroy(OP* o) { Zarn_safesysfree(o); }

namespace {

void S_cop_free(COP* cop) {
    SvREFCNT_dec(cop->filegv);
    cop->filegv = nullptr;
    // The special warning settings are marker pointers and not allocated blocks, so they must
    // never reach the allocator. The fields are nulled as they are released, which keeps a second
    // pass over the same record from releasing them twice.
    if (!COPWARN_is_special(cop->warnings)) Zarn_safesysfree(cop->warnings);
    cop->warnings = nullptr;
    Zarn_refcounted_he_free(cop->hints_hash);
    cop->hints_hash = nullptr;
}

// Drops a ?pattern? op from its package's reset list, and from ZN_curpm.
void S_forget_pmop(PMOP* pm) {
    HV* stash = pm->pmstash;
    // Only a PMf_ONCE op is looked up in the list, which hangs on the package as ':' magic: mg_ptr
    // is an array of PMOP pointers and mg_len its size in bytes, not in entries.
    if ((pm->pmflags & PMf_ONCE) && stash && SvTYPE(stash) != SVTYPEMASK) {
        MAGIC* mg = Zarn_mg_find(stash, ':');
        if (mg && mg->mg_ptr && mg->mg_len > 0) {
            PMOP** list = reinterpret_cast<PMOP**>(mg->mg_ptr);
            I32 count = static_cast<I32>(mg->mg_len / static_cast<I32>(sizeof(PMOP*)));
            for (I32 i = count - 1; i >= 0; --i) {
                if (list[i] != pm) continue;
                // The order of the list does not matter, so the last entry fills the gap. With [a,
                // b, c] and pm == a the array becomes [c, b, c], and cutting mg_len by one pointer
                // leaves [c, b]. An emptied list is freed at once, so mg_ptr is not left pointing
                // at a block without entries.
                list[i] = list[count - 1];
                mg->mg_len -= static_cast<I32>(sizeof(PMOP*));
                if (mg->mg_len == 0) {
                    Zarn_safesysfree(mg->mg_ptr);
                    mg->mg_ptr = nullptr;
                }
                break;
            }
        }
    }
    // This runs for any pattern op, in a reset list or not: ZN_curpm must not go on pointing at an
    // op that is about to disappear.
    if (ZN_curpm == pm) ZN_curpm = nullptr;
}

// Walks the whole tree below o (kids before their siblings) with a stack of
// its own, since it runs while ops are freed and must not run out of
// machine stack there.
void S_find_and_forget_pmops(OP* o) {
    if (!S_has_kids(o)) return;
    std::vector<OP*> resume;  // the next sibling to visit at each level
    OP* kid = S_first(o);
    for (;;) {
        if (!kid) {
            if (resume.empty()) return;
            kid = resume.back();
            resume.pop_back();
            continue;
        }
        switch (OpTYPE(kid)) {
        case OP_SUBST: case OP_PUSHRE: case OP_MATCH: case OP_QR:
            S_forget_pmop(cPMOPx(kid));
            break;
        default:
            break;
        }
        if (S_has_kids(kid) && S_first(kid)) {
            // The sibling is kept even when it is null. The loop then pops it, finds no kid and
            // pops the next level, so the end of a sibling row needs no case of its own.
            resume.push_back(kid->sibling);
            kid = S_first(kid);
        } else {
            kid = kid->sibling;
        }
    }
}

}  // namespace

namespace {

// First half of freeing an op, before its kids: returns false when the op
// is not to be freed further (already freed late, or a shared root that
// other owners still hold).
bool op_free_enter(OP* o) {
    // An op marked OPtw_LATEFREE is cleared by its first free but keeps its record, and
    // op_free_leave then sets OPtw_LATEFREED. A later free ends here: it releases the memory once
    // the LATEFREE mark has been taken off, and does nothing while the mark is still set.
    if (OpLATEFREED(o)) {
        if (!OpLATEFREE(o)) Zarn_safesysfree(o);
        return false;
    }
    const unsigned type = OpTYPE(o);
    if ((o->op_private & OPpREFCOUNTED) && S_is_shared_root_type(type)) {
        Zarn_op_refcnt_lock();
        // On a refcounted root targ is the number of owners, not a pad slot. With targ 2 the first
        // free leaves 1 and keeps the tree; the second leaves 0 and goes on to free it. A targ of
        // 0 is not decremented, since it would wrap round, and counts as the last owner. It is
        // also 0 by the time Zarn_op_clear runs, so it is not mistaken for a pad slot there.
        PADOFFSET owners = o->targ ? --o->targ : 0;
        Zarn_op_refcnt_unlock();
        if (owners) {
            // The tree lives on for its other owners, but its pattern ops are still taken out of
            // the reset lists and out of ZN_curpm.
            S_find_and_forget_pmops(o);
            return false;
        }
    }
    if (ZN_opfreehook) ZN_opfreehook(o);
    return true;
}

// Second half, once every kid is gone.
void op_free_leave(OP* o) {
    // The statement's fields go before Zarn_op_clear and before the record itself, because
    // S_cop_free reads them from the record.
    if (OpIS_STATEMENT(o)) S_cop_free(cCOPx(o));
    Zarn_op_clear(o);
    if (OpLATEFREE(o))
        OpTWBIT_set(o, OPtw_LATEFREED, true);
    else
        Zarn_safesysfree(o);
}

// An op whose kids are being freed, with the next kid to free.
struct op_free_frame {
    OP* op;
    OP* next_kid;
};

op_free_frame op_free_frame_of(OP* o) { return {o, S_has_kids(o) ? S_first(o) : nullptr}; }

}  // namespace

// Frees a tree in the order of a recursive walk (an op's hook before its
// kids, its own record after them) but with a stack of its own, so that
// however deep the tree is the machine stack does not grow with it.
extern "C" void Zarn_op_free(OP* o) {
    if (!o || !op_free_enter(o)) return;
    std::vector<op_free_frame> walk;
    walk.push_back(op_free_frame_of(o));
    while (!walk.empty()) {
        op_free_frame& top = walk.back();
        if (OP* kid = top.next_kid) {
            // The step to the next sibling comes first for two reasons: op_free_enter may release
            // the kid's record, so its sibling could not be read afterwards, and push_back may
            // move the vector's storage, after which the reference top is no longer valid.
            top.next_kid = kid->sibling;
            if (op_free_enter(kid)) walk.push_back(op_free_frame_of(kid));
            continue;
        }
        // The op is copied out before pop_back destroys the frame that top refers to. By now every
        // kid has been dealt with, so op_free_leave may release the record.
        OP* done = top.op;
        walk.pop_back();
        op_free_leave(done);
    }
}

// A glob held by a gv or gvsv op: when only its package still holds it
// after the op lets go, it may be replaced by something lighter.
namespace {

void S_release_op_glob(GV* gv) {
    if (!SvREFCNT(gv)) return;
    // The extra count keeps the glob alive while the op's own is dropped. If package and op held
    // it, the count runs 2, 3, 2, and the test finds guard plus package, so after the guard goes
    // Zarn_gv_try_downgrade sees a single holder. With one more holder it runs 3, 4, 3 and the
    // glob is left as it is. If only the op held it, it runs 1, 2, 1 and the last decrement frees
    // it.
    SvREFCNT_inc(gv);
    SvREFCNT_dec(gv);  // the op's count
    if (SvREFCNT(gv) == 2) {
        SvREFCNT_dec(gv);
        Zarn_gv_try_downgrade(gv);
    } else {
        SvREFCNT_dec(gv);
    }
}

void S_clear_pmop(PMOP* pm) {
    // The op must leave the reset list while it is still whole. pmreplroot is only nulled here and
    // not freed, so a type that owns a replacement tree frees it before this call, as the OP_SUBST
    // case of Zarn_op_clear does.
    S_forget_pmop(pm);
    pm->pmreplroot = nullptr;
    SvREFCNT_dec(pm->pmpattern);
    pm->pmpattern = nullptr;
}

}  // namespace

// Releases what the op's type says it owns and leaves the record reusable, which Zarn_op_null
// depends on. Each pointer is nulled after its release, so clearing an op twice does no harm. The
// type must still be the one under which the fields were filled, because the same storage holds an
// SV, a string or a pattern depending on it.
extern "C" void Zarn_op_clear(OP* o) {
    const unsigned type = OpTYPE(o);
    switch (type) {
    case OP_NULL: case OP_ENTEREVAL: case OP_ENTERTRY:
        // The targ of these types is no pad slot (on a nulled op it is the former type), so they
        // return before the common end, where Zarn_pad_free would release an unrelated slot.
        o->targ = 0;
        return;
    case OP_METHOD:
        gv_method_site_release(&o->targ);
        break;
    case OP_METHOD_NAMED:
        gv_method_site_release(&o->targ);
        [[fallthrough]];
    case OP_CONST: case OP_HINTSEVAL:
        SvREFCNT_dec(cSVOPx(o)->sv);
        cSVOPx(o)->sv = nullptr;
        break;
    case OP_LAST: case OP_NEXT: case OP_REDO: case OP_DUMP: case OP_GOTO:
        // With one of these flags set the op does not carry a label string of its own, so the pv
        // field must not be passed to the allocator. The break still leads to the pad slot at the
        // end.
        if (o->flags & (OPf_SPECIAL | OPf_STACKED | OPf_KIDS)) break;
        Zarn_safesysfree(cPVOPx(o)->pv);
        cPVOPx(o)->pv = nullptr;
        break;
    case OP_TRANS:
        // The two private bits choose which member of the record is live: an SV for the UTF forms,
        // otherwise a plain block. The release has to follow the same choice as the code that
        // filled it in.
        if (o->op_private & (OPpTRANS_FROM_UTF | OPpTRANS_TO_UTF)) {
            SvREFCNT_dec(cSVOPx(o)->sv);
            cSVOPx(o)->sv = nullptr;
        } else {
            Zarn_safesysfree(cPVOPx(o)->pv);
            cPVOPx(o)->pv = nullptr;
        }
        break;
    case OP_SUBST:
        Zarn_op_free(cPMOPx(o)->pmreplroot);
        S_clear_pmop(cPMOPx(o));
        break;
    case OP_PUSHRE:
        SvREFCNT_dec(cPMOPx(o)->pmtargetgv);
        S_clear_pmop(cPMOPx(o));
        break;
    case OP_MATCH: case OP_QR:
        S_clear_pmop(cPMOPx(o));
        break;
    default: {
        const bool file_test_on_handle = ZN_check[type] == Zarn_ck_ftst && (o->flags & OPf_REF);
        // An OP_AELEMFAST with OPf_SPECIAL is left out because its record then holds no glob to
        // release.
        const bool holds_glob = type == OP_GV || type == OP_GVSV ||
                                (type == OP_AELEMFAST && !(o->flags & OPf_SPECIAL));
        if (holds_glob || file_test_on_handle) {
            SV* sv = cSVOPx(o)->sv;
            if ((type == OP_GV || type == OP_GVSV) && sv)
                S_release_op_glob(sv);
            else
                SvREFCNT_dec(sv);
            cSVOPx(o)->sv = nullptr;
        }
        break;
    }
    }
    // Reached by the cases that break. Zeroing targ after the release keeps a later clear from
    // giving the same slot back twice, when it may already belong to another op.
    if (o->targ) {
        Zarn_pad_free(o->targ);
        o->targ = 0;
    }
}

// Turns an op into a no-op in place, so that pointers to it stay good. The former type moves into
// targ, and that is how the rest of the code recognises a nulled list: type OP_NULL with targ ==
// OP_LIST.
extern "C" void Zarn_op_null(OP* o) {
    const unsigned type = OpTYPE(o);
    // Nulling a second time would overwrite the remembered type with OP_NULL, so it is refused
    // here. Below, clearing has to come first: it needs the old type to know what to release, and
    // it zeroes targ.
    if (type == OP_NULL) return;
    Zarn_op_clear(o);
    o->targ = type;
    OpCHANGE_TYPE(o, OP_NULL);
}

namespace {

// Threads the kids of an op whose kids are all threaded already (each
// kid's next is the first op of its own execution order): the op starts
// where its first kid starts, each kid runs into the start of the next
// one, the last kid into the op itself.
void link_kids(OP* o) {
    OP* first = S_has_kids(o) ? S_first(o) : nullptr;
    if (!first) {
        o->next = o;
        return;
    }
    // Must be read before the loop overwrites first->next. For 1 + 2 each constant starts with
    // next pointing to itself: the add gets next = const 1, then const 1 runs into const 2 and
    // const 2 into the add. The loop goes left to right, so a sibling's next is still its starting
    // op when it is read.
    o->next = first->next;
    for (OP* kid = first; kid; kid = kid->sibling) kid->next = kid->sibling ? kid->sibling->next : o;
}

// An op being threaded, with the next kid to look at.
struct link_frame {
    OP* op;
    OP* next_kid;
};

link_frame link_frame_of(OP* o) { return {o, S_has_kids(o) ? S_first(o) : nullptr}; }

}  // namespace

// Threads o's subtree in execution order (kids left to right, then the
// parent) and returns the first op to run in it; a subtree whose root has a
// next already counts as threaded.  The walk keeps its own stack, so deep
// trees do not use up the machine stack.
OP* S_linklist(OP* o) {
    // A leaf from Zarn_newOP or Zarn_newSVOP has next pointing to itself and so is its own first
    // op. An op with kids starts with a null next, which is what sends the walk into it.
    if (o->next) return o->next;
    std::vector<link_frame> walk;
    walk.push_back(link_frame_of(o));
    while (!walk.empty()) {
        link_frame& top = walk.back();
        if (OP* kid = top.next_kid) {
            top.next_kid = kid->sibling;
            if (!kid->next) walk.push_back(link_frame_of(kid));
            continue;
        }
        OP* done = top.op;
        walk.pop_back();
        link_kids(done);
    }
    // Unlike other ops, the root now has its next pointing back at the start of its own subtree.
    // Whoever runs the chain has to cut or redirect it, as S_fold_constants does by setting it to
    // null; otherwise the run would loop.
    return o->next;
}

// ============================================================ reporting

namespace {

void S_report(const char* pat, const char* a, const char* b = nullptr) {
    Zarn_yyerror(Zarn_form(pat, a, b));
}

// Reports an error about the op being checked.  The report can end the
// compilation (too many errors): the op is freed then, not lost.
OP* S_report_on(OP* o, const char* pat, const char* name) {
    struct freed_on_unwind {
        OP* op;
        ~freed_on_unwind() { if (op) Zarn_op_free(op); }
    } owner{o};
    S_report(pat, name);
    // The report came back, so the op stays with the caller. The destructor frees it only when
    // Zarn_yyerror leaves by unwinding.
    owner.op = nullptr;
    return o;
}

}  // namespace

OP* S_too_few_arguments(OP* o, const char* name) {
    return S_report_on(o, "Not enough arguments for %s", name);
}

OP* S_too_many_arguments(OP* o, const char* name) {
    return S_report_on(o, "Too many arguments for %s", name);
}

void S_bad_type(I32 n, const char* t, const char* name, const OP* kid) {
    Zarn_yyerror(Zarn_form("Type of arg %d to %s must be %s (not %s)", static_cast<int>(n), name,
                           t, OP_DESC(kid)));
}

OP* S_no_fh_allowed(OP* o) {
    S_report("Missing comma after first argument to %s function", OP_DESC(o));
    return o;
}

void S_no_bareword_allowed(const OP* o) {
    Zarn_qerror(Zarn_mess("Bareword \"%-p\" not allowed while \"strict subs\" in use",
                          static_cast<const SVOP*>(o)->sv));
}

SV* S_gv_ename(GV* gv) {
    // The name is a mortal: the caller must not release it, and must take a count or a copy to
    // keep it beyond the current temporaries.
    SV* name = Zarn_sv_newmortal();
    Zarn_gv_efullname4(name, gv, nullptr, true);
    return name;
}

// argnum counts from 1. The types in the first case create two handles and so accept both
// positions; the others create or name one, in the first argument.
bool S_is_handle_constructor(const OP* o, I32 argnum) {
    switch (OpTYPE(o)) {
    case OP_PIPE_OP: case OP_SOCKPAIR:
        return argnum == 1 || argnum == 2;
    case OP_OPEN: case OP_SELECT: case OP_SYSOPEN: case OP_SOCKET: case OP_ACCEPT:
    case OP_OPEN_DIR:
        return argnum == 1;
    default:
        return false;
    }
}

// ============================================================ context

OP* S_scalarkids(OP* o) {
    if (o && S_has_kids(o))
        for (OP* kid = S_first(o); kid; kid = kid->sibling) Zarn_scalar(kid);
    return o;
}

OP* S_listkids(OP* o) {
    if (o && S_has_kids(o))
        for (OP* kid = S_first(o); kid; kid = kid->sibling) Zarn_list(kid);
    return o;
}

namespace {

void S_scalar_kids_after_first(OP* o) {
    if (S_has_kids(o))
        for (OP* kid = S_first(o)->sibling; kid; kid = kid->sibling) Zarn_scalar(kid);
}

// Statement lists: void context for every kid but the last, which takes
// the context `last_one` imposes.
void S_seq_kids(OP* kid, OP* (*last_one)(OP*)) {
    for (; kid; kid = kid->sibling) {
        if (kid->sibling)
            Zarn_scalarvoid(kid);
        else
            last_one(kid);
    }
    // Zarn_scalarvoid points ZN_curcop at each statement it meets so that warnings carry that
    // statement's line. After the list it must go back to ZN_compiling, or later compile-time
    // messages and hint tests would use the last statement seen.
    ZN_curcop = &ZN_compiling;
}

}  // namespace

// Gives o scalar context and passes it down to the kids that deliver its value. The first context
// set on an op wins: one that already has a context comes straight back, so repeated calls cost
// nothing and do not descend again.
extern "C" OP* Zarn_scalar(OP* o) {
    if (!o || S_compile_errors() || OpWANT(o) || OpTYPE(o) == OP_RETURN) return o;
    if (op_walk_too_deep()) return o;
    S_set_want(o, OPf_WANT_SCALAR);
    switch (OpTYPE(o)) {
    case OP_REPEAT:
        Zarn_scalar(S_first(o));
        break;
    case OP_OR: case OP_AND: case OP_COND_EXPR:
        // The first kid is the condition, whose value is only tested. Only the operands after it
        // can become the result of the whole op.
        S_scalar_kids_after_first(o);
        break;
    case OP_LEAVE: case OP_LEAVETRY:
        if (S_has_kids(o)) {
            // The first kid is the op that enters the block, so the statements proper start at its
            // sibling.
            Zarn_scalar(S_first(o));
            S_seq_kids(S_first(o)->sibling, Zarn_scalar);
        }
        break;
    case OP_SCOPE: case OP_LINESEQ: case OP_LIST:
        if (S_has_kids(o)) S_seq_kids(S_first(o), Zarn_scalar);
        break;
    case OP_SORT:
        Zarn_ck_warner(packWARN(WARN_VOID), "Useless use of sort in scalar context");
        break;
    default:
        S_scalarkids(o);
        break;
    }
    return o;
}

OP* S_scalarboolean(OP* o) {
    if (OpTYPE(o) == OP_SASSIGN && S_has_kids(o) && OpTYPE(S_first(o)) == OP_CONST &&
        Zarn_ckwarn(packWARN(WARN_SYNTAX))) {
        // The warning takes its line from ZN_curcop, which may already be past the condition when
        // it spans several lines. The line is swapped for that of the statement's start and put
        // back straight after. The case caught is if ($x = 5), where the first kid of the
        // assignment is the constant.
        const U32 oldline = ZN_curcop->line;
        if (ZN_parser && ZN_parser->statement_line != PARSER_NO_LINE)
            ZN_curcop->line = ZN_parser->statement_line;
        Zarn_warner(packWARN(WARN_SYNTAX), "Found = in conditional, should be ==");
        ZN_curcop->line = oldline;
    }
    return Zarn_scalar(o);
}

// The text naming a useless constant in void context, or null when the
// constant may stand there silently.
namespace {

const char* S_useless_constant(OP* o) {
    SV* sv = cSVOPx(o)->sv;
    if (!Zarn_ckwarn(packWARN(WARN_VOID))) return nullptr;
    const char* text = "a constant (undef)";
    // The text sits in a mortal string of its own, so it is still valid when Zarn_scalarvoid uses
    // it after nulling the op, which releases the constant.
    if (sv && SvOK(sv))
        text = SvPVX(Zarn_sv_2mortal(Zarn_newSVpvf("a constant (%-p)", sv)));
    if (o->op_private & (OPpCONST_ARYBASE | OPpCONST_SHORTCIRCUIT)) return nullptr;
    if (!sv) return text;
    if (SvIOK(sv) || SvNOK(sv)) {
        const NV nv = SvNV(sv);
        // 0 and 1 stand silently in void context, as in a file that ends in "1;", while a constant
        // 5 gives "a constant (5)".
        if (nv == 0.0 || nv == 1.0) return nullptr;
    } else if (SvPOK(sv)) {
        const char* s = SvPVX(sv);
        // Only the first two characters are compared, so any string that begins with one of these
        // pairs stays silent.
        if (std::strncmp(s, "di", 2) == 0 || std::strncmp(s, "ds", 2) == 0 ||
            std::strncmp(s, "ig", 2) == 0)
            return nullptr;
    }
    return text;
}

bool S_is_declaration(const OP* o) {
    return (o->op_private & (OPpLVAL_INTRO | OPpOUR_INTRO)) != 0;
}

// Types whose value is plainly wasted in void context.
bool S_warns_in_void(unsigned type) {
    switch (type) {
    case OP_WANTARRAY: case OP_GVSV: case OP_GV: case OP_PADSV: case OP_PADAV: case OP_PADHV:
    case OP_PADANY: case OP_AV2ARYLEN: case OP_PROTOTYPE: case OP_REFGEN: case OP_SREFGEN:
    case OP_REF: case OP_DEFINED: case OP_SMARTMATCH: case OP_HEX: case OP_OCT:
    case OP_LENGTH: case OP_VEC: case OP_INDEX: case OP_RINDEX: case OP_SPRINTF:
    case OP_AELEMFAST: case OP_AELEM: case OP_ASLICE: case OP_HELEM: case OP_HSLICE:
    case OP_UNPACK: case OP_PACK: case OP_JOIN: case OP_LSLICE: case OP_ANONLIST:
    case OP_ANONHASH: case OP_SORT: case OP_REVERSE: case OP_RANGE: case OP_FLIP: case OP_FLOP:
    case OP_CALLER: case OP_FILENO: case OP_EOF: case OP_TELL: case OP_GETSOCKNAME:
    case OP_GETPEERNAME: case OP_READLINK: case OP_TELLDIR: case OP_GETPPID: case OP_GETPGRP:
    case OP_GETPRIORITY: case OP_TIME: case OP_TMS: case OP_LOCALTIME: case OP_GMTIME:
    case OP_GPWNAM: case OP_GPWUID: case OP_GGRNAM: case OP_GGRGID: case OP_GETLOGIN:
        return true;
    default:
        // This relies on the numbering of the op types: whatever lies between OP_GHBYNAME and
        // OP_GSERVENT counts, so a type inserted in that range joins the warning without being
        // listed.
        return type >= OP_GHBYNAME && type <= OP_GSERVENT;
    }
}

void S_scalarvoid_kids(OP* kid) {
    for (; kid; kid = kid->sibling) Zarn_scalarvoid(kid);
}

}  // namespace

extern "C" OP* Zarn_scalarvoid(OP* o) {
    if (!o) return o;
    // Done before any early return, so that warnings about the ops after this statement show its
    // line even if the statement op already has its context. S_seq_kids and S_scalarseq set
    // ZN_curcop back afterwards.
    if (OpIS_STATEMENT(o)) ZN_curcop = cCOPx(o);
    const U8 want = OpWANT(o);
    unsigned type = OpTYPE(o);
    // Scalar context does not stop the walk: an op first set to scalar may still be turned to void
    // when its value proves unused. Void and list contexts are final here.
    if (want == OPf_WANT_VOID || want == OPf_WANT_LIST || S_compile_errors() ||
        type == OP_RETURN || type == OP_REQUIRE)
        return o;
    if (op_walk_too_deep()) return o;
    if (S_targlex_assigned(o)) return Zarn_scalar(o);
    S_set_want(o, OPf_WANT_VOID);

    const char* useless = nullptr;
    switch (type) {
    case OP_SUBSTR:
        if (o->op_private == 4) break;
        if (!S_is_declaration(o)) useless = OP_DESC(o);
        break;
    case OP_SPLIT: {
        OP* kid = S_has_kids(o) ? S_first(o) : nullptr;
        if (kid && OpTYPE(kid) == OP_PUSHRE && !cPMOPx(kid)->pmreplroot) useless = OP_DESC(o);
        break;
    }
    case OP_NOT: {
        OP* kid = S_has_kids(o) ? S_first(o) : nullptr;
        const unsigned kt = kid ? OpTYPE(kid) : static_cast<unsigned>(OP_NULL);
        if (kt == OP_MATCH || kt == OP_SUBST || kt == OP_TRANS)
            useless = "negative pattern binding (!~)";
        else if (!S_is_declaration(o))
            useless = OP_DESC(o);
        break;
    }
    case OP_RV2GV: case OP_RV2SV: case OP_RV2AV: case OP_RV2HV:
        if (!S_is_declaration(o) && !(o->sibling && OpTYPE(o->sibling) == OP_READLINE))
            useless = "a variable";
        break;
    case OP_CONST:
        if (o->op_private & OPpCONST_STRICT)
            S_no_bareword_allowed(o);
        else
            useless = S_useless_constant(o);
        // The constant is dropped from the run altogether, with or without a warning. The message
        // text was built just before, while the SV was still there.
        Zarn_op_null(o);
        break;
    // The cheaper forms below do what the code says with other ops; one the
    // operation mask forbids is not made.
    case OP_POSTINC: S_op_retype_if_allowed(o, OP_PREINC); break;
    case OP_I_POSTINC: S_op_retype_if_allowed(o, OP_I_PREINC); break;
    case OP_POSTDEC: S_op_retype_if_allowed(o, OP_PREDEC); break;
    case OP_I_POSTDEC: S_op_retype_if_allowed(o, OP_I_PREDEC); break;
    case OP_OR: case OP_AND: {
        OP* kid = S_first(o);
        const unsigned swapped = type == OP_AND ? OP_OR : OP_AND;
        // Saves the negation: !$a && f() becomes $a || f(), which calls f() in the same cases. The
        // result of the whole op does change, which is harmless only because nobody uses it in
        // void context. The nulled not stays in the tree and still holds $a.
        if (OpTYPE(kid) == OP_NOT && S_has_kids(kid) && !S_op_masked(swapped)) {
            OpCHANGE_TYPE(o, swapped);
            Zarn_op_null(kid);
        }
        // Only the operands after the first become void; the first is still tested for truth and
        // keeps its scalar context.
        S_scalarvoid_kids(S_first(o)->sibling);
        break;
    }
    case OP_DOR: case OP_COND_EXPR: case OP_ENTERGIVEN: case OP_ENTERWHEN:
        if (S_has_kids(o)) S_scalarvoid_kids(S_first(o)->sibling);
        break;
    case OP_NULL:
        if (o->flags & OPf_STACKED) break;
        [[fallthrough]];
    case OP_NEXTSTATE: case OP_DBSTATE: case OP_ENTER: case OP_ENTERTRY:
    case OP_LIST: case OP_LINESEQ: case OP_LEAVE: case OP_SCOPE: case OP_LEAVELOOP:
    case OP_LEAVEGIVEN: case OP_LEAVEWHEN: case OP_LEAVETRY:
        if (S_has_kids(o)) S_scalarvoid_kids(S_first(o));
        break;
    case OP_ENTEREVAL:
        S_scalarkids(o);
        break;
    case OP_SCALAR:
        return Zarn_scalar(o);
    case OP_REPEAT:
        if (!(o->flags & OPf_STACKED) && !S_is_declaration(o)) useless = OP_DESC(o);
        break;
    default:
        if (S_warns_in_void(type)) {
            if (!S_is_declaration(o)) useless = OP_DESC(o);
        } else if ((ZN_opargs[type] & OA_FOLDCONST) && !(o->flags & OPf_STACKED) &&
                   !S_is_declaration(o)) {
            useless = OP_DESC(o);
        }
        break;
    }
    if (useless) Zarn_ck_warner(packWARN(WARN_VOID), "Useless use of %s in void context", useless);
    return o;
}

extern "C" OP* Zarn_list(OP* o) {
    if (!o || OpWANT(o) || S_compile_errors() || OpTYPE(o) == OP_RETURN || S_targlex_assigned(o))
        return o;
    if (op_walk_too_deep()) return o;
    S_set_want(o, OPf_WANT_LIST);
    switch (OpTYPE(o)) {
    case OP_AND: case OP_OR: case OP_COND_EXPR:
        if (S_has_kids(o))
            for (OP* kid = S_first(o)->sibling; kid; kid = kid->sibling) Zarn_list(kid);
        break;
    case OP_REPEAT: case OP_FLOP:
        if (S_has_kids(o)) Zarn_list(S_first(o));
        break;
    case OP_LIST:
        S_listkids(o);
        break;
    case OP_LINESEQ: case OP_SCOPE:
        if (S_has_kids(o)) S_seq_kids(S_first(o), Zarn_list);
        break;
    case OP_LEAVE: case OP_LEAVETRY:
        if (S_has_kids(o)) {
            Zarn_list(S_first(o));
            S_seq_kids(S_first(o)->sibling, Zarn_list);
        }
        break;
    default:
        if (!S_has_kids(o)) break;
        // A range that is not threaded yet can be computed now: (1..3) becomes a ready-made array
        // through S_gen_constant_list. Once o->next is set the op is already part of an execution
        // order and is left to run normally.
        if (!o->next && S_first(o) && OpTYPE(S_first(o)) == OP_FLOP) {
            Zarn_list(S_first(o));
            return S_gen_constant_list(o);
        }
        S_listkids(o);
        break;
    }
    return o;
}

// Finishes the body of a block: all statements but the last get void context, and the last stays
// open because its context depends on how the block is used. An empty body becomes a stub, so the
// result is never null.
OP* S_scalarseq(OP* o) {
    if (!o) {
        o = Zarn_newOP(OP_STUB, 0);
    } else {
        switch (OpTYPE(o)) {
        case OP_LINESEQ: case OP_LEAVE: case OP_SCOPE: case OP_LEAVETRY:
            if (S_has_kids(o))
                for (OP* kid = S_first(o); kid; kid = kid->sibling)
                    if (kid->sibling) Zarn_scalarvoid(kid);
            ZN_curcop = &ZN_compiling;
            break;
        default:
            break;
        }
    }
    o->flags &= ~OPf_PARENS;
    // Here OPf_PARENS does not mean parentheses: it records that HINT_BLOCK_SCOPE was set, as
    // Zarn_mod does for a localized variable, among others. It is cleared first so that a flag
    // left from the source's own parentheses cannot be taken for it.
    if (ZN_hints & HINT_BLOCK_SCOPE) o->flags |= OPf_PARENS;
    return o;
}

OP* S_modkids(OP* o, I32 type) {
    if (o && S_has_kids(o))
        for (OP* kid = S_first(o); kid; kid = kid->sibling) Zarn_mod(kid, type);
    return o;
}

OP* S_refkids(OP* o, I32 type) {
    if (o && S_has_kids(o))
        for (OP* kid = S_first(o); kid; kid = kid->sibling) Zarn_doref(kid, type, true);
    return o;
}

// Tells whether a modification of this type works on one scalar, in which case Zarn_mod refuses
// arrays and hashes as its target. The default case compares ranges and so depends on the order of
// the op type numbers.
bool S_scalar_mod_type(const OP* o, I32 type) {
    switch (type) {
    case OP_SASSIGN:
        return OpTYPE(o) != OP_RV2GV;
    case OP_SUBST: case OP_TRANS:
    case OP_LEFT_SHIFT: case OP_RIGHT_SHIFT: case OP_BIT_AND: case OP_BIT_XOR: case OP_BIT_OR:
    case OP_ANDASSIGN: case OP_ORASSIGN: case OP_DORASSIGN:
    case OP_READ: case OP_SYSREAD: case OP_RECV:
        return true;
    default:
        return (type >= OP_PREINC && type <= OP_I_POSTDEC) || (type >= OP_POW && type <= OP_CONCAT);
    }
}

// The array base ($[) of the code being compiled, from its hints chain.
namespace {

IV S_compiling_arybase() {
    if (!(ZN_compiling.hints & HINT_ARYBASE)) return 0;
    SV* sv = Zarn_refcounted_he_fetch(ZN_compiling.hints_hash, nullptr, "$[", 2, 0, 0);
    return sv && SvOK(sv) ? SvIV(sv) : 0;
}

void S_set_compiling_arybase(IV base) {
    // Setting base 0 when none was ever set changes nothing, so code that does not touch $[ never
    // gets the hint bit and S_compiling_arybase keeps its quick way out.
    if (!base && !(ZN_compiling.hints & HINT_ARYBASE)) return;
    ZN_compiling.hints |= HINT_ARYBASE;
    ZN_hints |= HINT_ARYBASE;
    HV* hh = ZN_hintgv ? GvHV(ZN_hintgv) : nullptr;
    if (!hh) return;
    SV* value = Zarn_newSViv(base);
    Zarn_hv_common_key_len(hh, "$[", 2, ACT_STORE | ACT_RETURN_SLOT, value, 0);
    // The store does not run set magic by itself here: if the value has any, it is called by hand
    // so that the magic sees the new base.
    if (SvSMAGICAL(value)) Zarn_mg_set(value);
}

// Nulls the pushmark that leads the argument list of an entersub turned
// into a plain sub reference.
void S_null_entersub_pushmark(OP* o) {
    OP* args = S_has_kids(o) ? S_first(o) : nullptr;
    if (args && S_has_kids(args) && S_first(args) && OpTYPE(S_first(args)) == OP_PUSHMARK)
        Zarn_op_null(S_first(args));
}

void S_entersub_to_rv2cv(OP* o) {
    S_op_retype(o, OP_RV2CV);
    o->op_private &= static_cast<U8>(~1);
    // With the call gone nothing would pop the mark again, so the op that pushes it is nulled as
    // well.
    S_null_entersub_pushmark(o);
}

}  // namespace

enum class lvsub_check { accepted, not_modifiable };

// Compile-time check of the callee of an lvalue sub call.
namespace {

// Finds the callee, which is the last kid of the argument list, and decides whether the call may
// be assigned to. The list hangs either directly below the entersub, starting with its pushmark,
// or below a nulled list. Where the sub is unknown the answer is "accepted", and OPpLVAL_INTRO on
// an rv2cv leaves the decision to run time.
lvsub_check S_check_lvalue_callee(OP* o) {
    OP* kid = S_first(o);
    if (OpTYPE(kid) != OP_PUSHMARK) {
        if (!(OpTYPE(kid) == OP_NULL && kid->targ == OP_LIST))
            Zarn_croak("panic: unexpected lvalue entersub args: type/targ %ld:%lu",
                       static_cast<long>(OpTYPE(kid)), static_cast<unsigned long>(kid->targ));
        kid = S_first(kid);
    }
    while (kid->sibling) kid = kid->sibling;
    if (!(OpTYPE(kid) == OP_NULL && kid->targ == OP_RV2CV)) {
        if (OpTYPE(kid) == OP_METHOD_NAMED || OpTYPE(kid) == OP_METHOD) {
            // The record below is allocated directly and so bypasses the constructors, which is
            // why the operation mask has to be asked by hand. Pointing next at the op itself makes
            // it count as a threaded leaf, so S_linklist does not descend into it.
            S_op_mask_test(OP_RV2CV);
            auto* check = static_cast<UNOP*>(Zarn_safesyscalloc(1, sizeof(UNOP)));
            OpCHANGE_TYPE(check, OP_RV2CV);
            check->next = check;
            check->op_private = OPpLVAL_INTRO;
            kid->sibling = check;
            return lvsub_check::accepted;
        }
        if (OpTYPE(kid) != OP_RV2CV)
            Zarn_croak("panic: unexpected lvalue entersub entry via type/targ %ld:%lu",
                       static_cast<long>(OpTYPE(kid)), static_cast<unsigned long>(kid->targ));
        kid->op_private |= OPpLVAL_INTRO;
        return lvsub_check::accepted;
    }
    OP* nulled = kid;
    kid = S_first(kid);
    if (OpTYPE(kid) == OP_NULL && kid->targ == OP_RV2SV) kid = S_first(kid);
    if (OpTYPE(kid) == OP_NULL)
        Zarn_croak("Unexpected constant lvalue entersub entry via type/targ %ld:%lu",
                   static_cast<long>(OpTYPE(kid)), static_cast<unsigned long>(kid->targ));
    if (OpTYPE(kid) == OP_GV) {
        GV* gv = cSVOPx(kid)->sv;
        CV* cv = gv && isGV_with_GP(gv) ? GvCV(gv) : nullptr;
        // A sub that is already defined settles the matter now. Without one the code falls
        // through, because a definition may still follow.
        if (cv) return CvLVALUE(cv) ? lvsub_check::accepted : lvsub_check::not_modifiable;
    }
    // Unknown at compile time: put the rv2cv back so that the run time checks.
    // A call already threaded through it (inside a condition, say) keeps
    // its order.
    if (kid->next != nulled) {
        if (kid->next && kid->next != kid) {
            nulled->next = kid->next;
            kid->next = nulled;
        } else {
            nulled->next = nullptr;
        }
    }
    // targ still holds the remembered type OP_RV2CV. Once the op is live again, Zarn_op_clear
    // would take that number for a pad slot and release it.
    nulled->targ = 0;
    S_op_retype(nulled, OP_RV2CV);
    nulled->op_private = static_cast<U8>((nulled->op_private | OPpLVAL_INTRO) & ~1);
    return lvsub_check::accepted;
}

const char* S_padname_of(PADOFFSET targ) {
    // An offset beyond the names array, or a slot without a string, gives an empty string, so the
    // caller can always put the result in a message.
    if (!ZN_comppad_name || AvFILLp(ZN_comppad_name) < 0 ||
        targ > static_cast<PADOFFSET>(AvFILLp(ZN_comppad_name)))
        return "";
    SV* name = AvARRAY(ZN_comppad_name)[targ];
    return name && SvPOK(name) ? SvPVX(name) : "";
}

}  // namespace

OP* S_mod_owned(OP* o, I32 type, OP* beside) {
    // Zarn_mod can die part of the way through, and neither tree is attached to a parent yet. Both
    // are held for the length of the call and given up only after it returns normally.
    held_op other(beside);
    held_op target(o);
    OP* modified = Zarn_mod(o, type);
    other.take();
    target.take();
    return modified;
}

// Marks o as something the op of the given type will modify, passing the demand down to the ops
// that supply the value. A type of 0 means local. The switch settles the count, the kids and
// whether o is acceptable; the common end then reports the error or sets the flags. Cases that
// return directly skip those flags on purpose.
extern "C" OP* Zarn_mod(OP* o, I32 type) {
    if (!o || S_compile_errors() || S_targlex_assigned(o)) return o;
    if (op_walk_too_deep()) return o;
    // Used only when type is 0. With 1 the op can be localized and gets OPpLVAL_INTRO, 0 lets it
    // pass silently because the work lies with its kids or elsewhere, and -1 warns that localizing
    // it is useless.
    int localize = -1;
    const unsigned otype = OpTYPE(o);
    bool modifiable = true;

    switch (otype) {
    case OP_UNDEF:
        ZN_modcount++;
        return o;
    case OP_CONST:
        if (!(o->op_private & OPpCONST_ARYBASE)) {
            modifiable = false;
            break;
        }
        localize = 0;
        // Only an assignment hands its value over in ZN_eval_start; for any
        // other use it still holds the start of the last eval unit, which
        // may be freed.
        if ((type == OP_SASSIGN || type == OP_AASSIGN) && ZN_eval_start &&
            OpTYPE(ZN_eval_start) == OP_CONST) {
            S_set_compiling_arybase(SvIV(cSVOPx(ZN_eval_start)->sv));
            ZN_eval_start = nullptr;
        } else if (!type) {
            // This is local $[: the present base goes on the save stack first, to come back at the
            // end of the scope, and the new scope starts from 0.
            Zarn_save_pushi32ptr(static_cast<I32>(S_compiling_arybase()), &ZN_compiling,
                                 SK_ARRAY_BASE);
            S_set_compiling_arybase(0);
        } else if (type == OP_REFGEN) {
            modifiable = false;
        } else {
            Zarn_croak("That use of $[ is unsupported");
        }
        break;
    case OP_STUB:
        if (!(o->flags & OPf_PARENS)) modifiable = false;
        break;
    case OP_ENTERSUB:
        if ((type == OP_UNDEF || type == OP_REFGEN) && !(o->flags & OPf_STACKED)) {
            S_entersub_to_rv2cv(o);
            break;
        }
        if (o->op_private & OPpENTERSUB_NOMOD) return o;
        o->op_private |= OPpLVAL_INTRO;
        ZN_modcount = RETURN_UNLIMITED_NUMBER;
        // Here it is not certain that the result will be modified, so the callee is not checked
        // now. The mark leaves the matter to run time.
        if (type == OP_GREPSTART || type == OP_ENTERSUB || type == OP_REFGEN) {
            o->op_private |= OPpENTERSUB_INARGS;
            break;
        }
        if (S_check_lvalue_callee(o) == lvsub_check::not_modifiable) modifiable = false;
        break;
    case OP_PREINC: case OP_PREDEC: case OP_POW: case OP_MULTIPLY: case OP_I_MULTIPLY:
    case OP_DIVIDE: case OP_I_DIVIDE: case OP_MODULO: case OP_I_MODULO: case OP_REPEAT:
    case OP_ADD: case OP_I_ADD: case OP_SUBTRACT: case OP_I_SUBTRACT: case OP_CONCAT:
    case OP_LEFT_SHIFT: case OP_RIGHT_SHIFT: case OP_BIT_AND: case OP_BIT_XOR: case OP_BIT_OR:
        // Without OPf_STACKED the result is a temporary, so ($x + 2) = 3 is refused, while ($x +=
        // 2) = 3 yields $x itself and may be assigned to.
        if (!(o->flags & OPf_STACKED)) {
            modifiable = false;
            break;
        }
        ZN_modcount++;
        break;
    case OP_COND_EXPR:
        localize = 1;
        for (OP* kid = S_first(o)->sibling; kid; kid = kid->sibling) Zarn_mod(kid, type);
        break;
    case OP_RV2AV: case OP_RV2HV:
        // A reference to a parenthesised array or hash applies to its elements, so the container
        // is returned without the OPf_REF mark it would get at the end.
        if (type == OP_REFGEN && (o->flags & OPf_PARENS)) {
            ZN_modcount = RETURN_UNLIMITED_NUMBER;
            return o;
        }
        [[fallthrough]];
    case OP_RV2GV:
        if (S_scalar_mod_type(o, type)) {
            modifiable = false;
            break;
        }
        Zarn_ref(S_first(o), static_cast<I32>(otype));
        [[fallthrough]];
    case OP_ASLICE: case OP_HSLICE:
        if (type == OP_LEAVESUBLV) o->op_private |= OPpMAYBE_LVSUB;
        localize = 1;
        [[fallthrough]];
    case OP_AASSIGN: case OP_NEXTSTATE: case OP_DBSTATE:
        ZN_modcount = RETURN_UNLIMITED_NUMBER;
        break;
    case OP_AV2ARYLEN:
        ZN_hints |= HINT_BLOCK_SCOPE;
        if (type == OP_LEAVESUBLV) o->op_private |= OPpMAYBE_LVSUB;
        ZN_modcount++;
        break;
    case OP_RV2SV:
        Zarn_ref(S_first(o), OP_RV2SV);
        localize = 1;
        [[fallthrough]];
    case OP_GV:
        ZN_hints |= HINT_BLOCK_SCOPE;
        [[fallthrough]];
    case OP_SASSIGN: case OP_ANDASSIGN: case OP_ORASSIGN: case OP_DORASSIGN:
        ZN_modcount++;
        break;
    case OP_AELEMFAST:
        localize = -1;
        ZN_modcount++;
        break;
    case OP_PADAV: case OP_PADHV:
        ZN_modcount = RETURN_UNLIMITED_NUMBER;
        if (type == OP_REFGEN && (o->flags & OPf_PARENS)) return o;
        if (S_scalar_mod_type(o, type)) {
            modifiable = false;
            break;
        }
        if (type == OP_LEAVESUBLV) o->op_private |= OPpMAYBE_LVSUB;
        [[fallthrough]];
    case OP_PADSV:
        ZN_modcount++;
        // No type means local, and a lexical has no package value to save, so this ends the
        // compilation at once. Arrays and hashes in the pad fall through to the same check.
        if (!type) Zarn_croak("Can't localize lexical variable %s", S_padname_of(o->targ));
        break;
    case OP_PUSHMARK:
        localize = 0;
        break;
    case OP_KEYS:
        if (type != OP_SASSIGN) {
            modifiable = false;
            break;
        }
        goto lvalue_function;
    case OP_SUBSTR:
        if (o->op_private == 4) {
            modifiable = false;
            break;
        }
        [[fallthrough]];
    case OP_POS: case OP_VEC:
    lvalue_function:
        if (type == OP_LEAVESUBLV) o->op_private |= OPpMAYBE_LVSUB;
        // The present target may be a slot of the SVs_PADTMP kind. It is traded for an SVs_PADMY
        // one, so the old slot must be given back first or it would be lost to the pad.
        if (o->targ) Zarn_pad_free(o->targ);
        o->targ = Zarn_pad_alloc(static_cast<I32>(OpTYPE(o)), SVs_PADMY);
        if (S_has_kids(o)) Zarn_mod(S_first(o)->sibling, type);
        break;
    case OP_AELEM: case OP_HELEM:
        Zarn_ref(S_first(o), static_cast<I32>(otype));
        // An element passed to a sub may never be assigned to, so it is marked as deferred. This
        // is left out if the element is already being localized or dereferenced, since it is
        // needed at once then.
        if (type == OP_ENTERSUB && !(o->op_private & (OPpLVAL_INTRO | OPpDEREF)))
            o->op_private |= OPpLVAL_DEFER;
        else if (type == OP_LEAVESUBLV)
            o->op_private |= OPpMAYBE_LVSUB;
        localize = 1;
        ZN_modcount++;
        break;
    case OP_SCOPE: case OP_LEAVE: case OP_ENTER: case OP_LINESEQ:
        localize = 0;
        // The value of a block is that of its last statement, so only that one is modified.
        if (S_has_kids(o)) Zarn_mod(cLISTOPx(o)->last, type);
        break;
    case OP_NULL:
        localize = 0;
        if (o->flags & OPf_SPECIAL) {
            modifiable = false;
            break;
        }
        if (!S_has_kids(o)) break;
        // A nulled op that was not a list merely wraps its first kid and passes the demand on. A
        // nulled list falls through and has every kid marked, as a live one does.
        if (o->targ != OP_LIST) {
            Zarn_mod(S_first(o), type);
            break;
        }
        [[fallthrough]];
    case OP_LIST:
        localize = 0;
        S_modkids(o, type);
        break;
    case OP_RETURN:
        if (type != OP_LEAVESUBLV) modifiable = false;
        break;
    default:
        modifiable = false;
        break;
    }

    // The three exempt types only might modify their operand, as when f($x + 1) passes a
    // temporary. No error is raised for them, and the op goes on to the common flags below.
    if (!modifiable && type != OP_GREPSTART && type != OP_ENTERSUB && type != OP_REFGEN) {
        const char* what = OpIS_DO_BLOCK(o)                ? "do block"
                           : OpTYPE(o) == OP_ENTERSUB      ? "non-lvalue subroutine call"
                                                           : OP_DESC(o);
        Zarn_yyerror(Zarn_form("Can't modify %s in %s", what, type ? ZN_op_desc[type] : "local"));
        return o;
    }

    // On a file test OPf_REF means a handle: a reference to one stays unmarked.
    if (type == OP_REFGEN && ZN_check[OpTYPE(o)] == Zarn_ck_ftst) return o;
    if (type != OP_LEAVESUBLV) o->flags |= OPf_MOD;
    if (type == OP_AASSIGN || type == OP_SASSIGN) {
        o->flags |= OPf_SPECIAL | OPf_REF;
    } else if (!type) {
        if (localize == 1) {
            o->op_private |= OPpLVAL_INTRO;
            o->flags &= static_cast<U8>(~OPf_SPECIAL);
            ZN_hints |= HINT_BLOCK_SCOPE;
        } else if (localize == -1) {
            Zarn_ck_warner(packWARN(WARN_SYNTAX), "Useless localization of %s", OP_DESC(o));
        }
    } else if (type != OP_GREPSTART && type != OP_ENTERSUB && type != OP_LEAVESUBLV) {
        o->flags |= OPf_REF;
    }
    return o;
}

namespace {

void S_mark_deref(OP* o, I32 type) {
    switch (type) {
    case OP_RV2SV: o->op_private |= OPpDEREF_SV; break;
    case OP_RV2AV: o->op_private |= OPpDEREF_AV; break;
    case OP_RV2HV: o->op_private |= OPpDEREF_HV; break;
    default: return;
    }
    // OPf_MOD goes with the deref bits because the op may have to create the missing reference in
    // its own variable, which changes that variable.
    o->flags |= OPf_MOD;
}

}  // namespace

// Prepares o to be dereferenced by an op of the given type. For $a->[0]{x} the hash element asks
// its rv2hv, which asks the array element with type OP_RV2HV: that element gets OPpDEREF_HV, so a
// missing $a->[0] can become a hash. It then asks its rv2av, and so on down to the variable.
// set_op_ref decides whether containers on the way get OPf_REF.
extern "C" OP* Zarn_doref(OP* o, I32 type, bool set_op_ref) {
    if (!o || S_compile_errors()) return o;
    if (op_walk_too_deep()) return o;
    const unsigned otype = OpTYPE(o);
    switch (otype) {
    case OP_ENTERSUB:
        if ((type == OP_DEFINED || type == OP_EXISTS || type == OP_LOCK) &&
            !(o->flags & OPf_STACKED)) {
            S_entersub_to_rv2cv(o);
            o->flags |= OPf_SPECIAL;
        }
        break;
    case OP_COND_EXPR:
        for (OP* kid = S_first(o)->sibling; kid; kid = kid->sibling)
            Zarn_doref(kid, type, set_op_ref);
        break;
    case OP_RV2SV:
        if (type == OP_DEFINED) o->flags |= OPf_SPECIAL;
        Zarn_doref(S_first(o), OP_RV2SV, set_op_ref);
        [[fallthrough]];
    case OP_PADSV:
        S_mark_deref(o, type);
        break;
    case OP_RV2AV: case OP_RV2HV:
        if (set_op_ref) {
            // A container already marked (here or by Zarn_mod) has had its
            // kid walked with these same arguments, and the walk below an
            // array or hash dereference sets the same flags every time: a
            // chain of n subscripts is then walked once, not n times.
            if ((o->flags & OPf_REF) && type != OP_DEFINED) break;
            o->flags |= OPf_REF;
        }
        [[fallthrough]];
    case OP_RV2GV:
        if (type == OP_DEFINED) o->flags |= OPf_SPECIAL;
        Zarn_doref(S_first(o), static_cast<I32>(otype), set_op_ref);
        break;
    case OP_PADAV: case OP_PADHV:
        if (set_op_ref) o->flags |= OPf_REF;
        break;
    case OP_SCALAR: case OP_NULL:
        if (S_has_kids(o)) Zarn_doref(S_first(o), type, set_op_ref);
        break;
    case OP_AELEM: case OP_HELEM:
        Zarn_doref(S_first(o), static_cast<I32>(otype), set_op_ref);
        S_mark_deref(o, type);
        break;
    case OP_SCOPE: case OP_LEAVE:
        // Behind a block boundary the container is the block's result and not the operand itself,
        // so it is not marked OPf_REF.
        set_op_ref = false;
        [[fallthrough]];
    case OP_ENTER: case OP_LIST:
        if (S_has_kids(o)) Zarn_doref(cLISTOPx(o)->last, type, set_op_ref);
        break;
    default:
        break;
    }
    return Zarn_scalar(o);
}

extern "C" OP* Zarn_ref(OP* o, I32 type) { return Zarn_doref(o, type, true); }

extern "C" OP* Zarn_sawparens(OP* o) {
    if (o) o->flags |= OPf_PARENS;
    return o;
}

extern "C" OP* Zarn_invert(OP* o) {
    if (!o) return o;
    return Zarn_newUNOP(OP_NOT, OPf_SPECIAL, Zarn_scalar(o));
}

// ============================================================ the operation mask

void S_op_mask_test(unsigned type, std::initializer_list<OP*> owned) {
    if (!S_op_masked(type)) return;
    // Zarn_croak does not return, so trees that no parent holds yet must be freed first. Callers
    // list in owned exactly those trees they would otherwise lose.
    for (OP* o : owned)
        if (o) Zarn_op_free(o);
    Zarn_croak("'%s' trapped by operation mask", ZN_op_desc[type]);
}

void S_op_retype(OP* o, unsigned type, std::initializer_list<OP*> owned) {
    S_op_mask_test(type, owned);
    OpCHANGE_TYPE(o, type);
}

void S_op_retype_if_allowed(OP* o, unsigned type) {
    if (!S_op_masked(type)) OpCHANGE_TYPE(o, type);
}

// ============================================================ constructors

// A zeroed record big enough for the op type's class (and at least `min`
// bytes), with its type and run function set.
namespace {

OP* S_alloc_op(unsigned type, size_t min, U8 flags, U8 priv) {
    // flags and priv are needed before they are stored in the op, because the record's class can
    // depend on them. The larger of the two sizes is used, so the caller can fill the fields of
    // its own struct even if the type's class is smaller.
    const size_t cls = op_record_size(op_record_of(OpCLASS_of_type(type), flags, priv));
    OP* o = static_cast<OP*>(Zarn_safesyscalloc(1, cls > min ? cls : min));
    OpCHANGE_TYPE(o, type);
    return o;
}

OP* S_mask_and_check(OP* o) {
    S_op_mask_test(OpTYPE(o), {o});
    // The check function may return a different op from the one it was given, so callers must go
    // on with the result and not with their old pointer.
    return ZN_check[OpTYPE(o)](o);
}

// Scalar context and a pad target, as the type asks.
void S_leaf_setup(OP* o) {
    const unsigned type = OpTYPE(o);
    if (ZN_opargs[type] & OA_RETSCALAR) Zarn_scalar(o);
    if ((ZN_opargs[type] & OA_TARGET) && !o->targ)
        o->targ = Zarn_pad_alloc(static_cast<I32>(type), SVs_PADTMP);
}

}  // namespace

extern "C" OP* Zarn_newOP(I32 type, I32 flags) {
    // Two sets of flags travel in one argument: the low byte holds the op's flags and the next
    // byte its private bits. With flags 0x0180, f is 0x80 and priv is 0x01.
    const U8 f = static_cast<U8>(flags), priv = static_cast<U8>(flags >> 8);
    OP* o = S_alloc_op(static_cast<unsigned>(type), sizeof(OP), f, priv);
    o->flags = f;
    o->op_private = priv;
    o->next = o;
    S_leaf_setup(o);
    return S_mask_and_check(o);
}

extern "C" OP* Zarn_newSVOP(I32 type, I32 flags, SV* sv) {
    OP* o = S_alloc_op(static_cast<unsigned>(type), sizeof(SVOP), static_cast<U8>(flags), 0);
    // The op takes over the caller's count of sv and Zarn_op_clear drops it again for types such
    // as OP_CONST. Only the low byte of flags is used here; the private bits start at zero.
    cSVOPx(o)->sv = sv;
    o->flags = static_cast<U8>(flags);
    o->next = o;
    S_leaf_setup(o);
    return S_mask_and_check(o);
}

extern "C" OP* Zarn_newGVOP(I32 type, I32 flags, GV* gv) {
    // The count taken here belongs to the op, so the caller keeps its own.
    return Zarn_newSVOP(type, flags, SvREFCNT_inc(gv));
}

extern "C" OP* Zarn_newPVOP(I32 type, I32 flags, char* pv) {
    OP* o = S_alloc_op(static_cast<unsigned>(type), sizeof(PVOP), static_cast<U8>(flags), 0);
    // For the types that own the string, Zarn_op_clear passes it to Zarn_safesysfree, so it has to
    // come from the matching allocator and must not be freed by the caller.
    cPVOPx(o)->pv = pv;
    o->flags = static_cast<U8>(flags);
    o->next = o;
    S_leaf_setup(o);
    return S_mask_and_check(o);
}

extern "C" OP* Zarn_newUNOP(I32 type, I32 flags, OP* first) {
    if (!first) first = Zarn_newOP(OP_STUB, 0);
    if (ZN_opargs[type] & OA_MARK) first = S_force_list(first);
    const U8 f = static_cast<U8>(flags | OPf_KIDS);
    // The low bits of op_private hold the number of operands, here 1. Zarn_newBINOP stores 2, or 1
    // when there is no second operand.
    const U8 priv = static_cast<U8>(1 | (flags >> 8));
    OP* o = S_alloc_op(static_cast<unsigned>(type), sizeof(UNOP), f, priv);
    cUNOPx(o)->first = first;
    o->flags = f;
    o->op_private = priv;
    o = S_mask_and_check(o);
    // next starts out null, so a value here means that the check function has already threaded the
    // op or returned a finished one. Folding would disturb that order.
    if (o->next) return o;
    return S_fold_constants(o);
}

extern "C" OP* Zarn_newBINOP(I32 type, I32 flags, OP* first, OP* last) {
    if (!first) first = Zarn_newOP(OP_NULL, 0);
    const U8 f = static_cast<U8>(flags | OPf_KIDS);
    const U8 priv = static_cast<U8>((last ? 2 : 1) | (flags >> 8));
    OP* o = S_alloc_op(static_cast<unsigned>(type), sizeof(BINOP), f, priv);
    cBINOPx(o)->first = first;
    o->flags = f;
    o->op_private = priv;
    if (last) {
        first->sibling = last;
        cBINOPx(o)->last = last;
    } else {
        cBINOPx(o)->last = nullptr;
    }
    o = S_mask_and_check(o);
    if (o->next || OpTYPE(o) != static_cast<unsigned>(type)) return o;
    // The check function may have wrapped or replaced an operand, which leaves the old last
    // pointer stale. The sibling chain is the current truth, so last is read from it again.
    cBINOPx(o)->last = S_first(o)->sibling;
    return S_fold_constants(o);
}

extern "C" OP* Zarn_newLISTOP(I32 type, I32 flags, OP* first, OP* last) {
    U8 f = static_cast<U8>(flags);
    if (first || last) f |= OPf_KIDS;
    OP* o = S_alloc_op(static_cast<unsigned>(type), sizeof(LISTOP), f, 0);
    o->flags = f;
    if (!last)
        last = first;
    else if (!first)
        first = last;
    else if (first != last)
        first->sibling = last;
    cLISTOPx(o)->first = first;
    cLISTOPx(o)->last = last;
    if (type == OP_LIST) {
        // A live list always starts with a pushmark, even an empty one, where it is both first and
        // last. Zarn_prepend_elem and Zarn_convert count on finding it there.
        OP* pushmark = Zarn_newOP(OP_PUSHMARK, 0);
        pushmark->sibling = first;
        cLISTOPx(o)->first = pushmark;
        if (!last) cLISTOPx(o)->last = pushmark;
        o->flags |= OPf_KIDS;
    }
    return S_mask_and_check(o);
}

OP* S_force_list(OP* o) {
    if (!o || OpTYPE(o) != OP_LIST) o = Zarn_newLISTOP(OP_LIST, 0, o, nullptr);
    // Nulling keeps the kids, including the pushmark, so the mark is still pushed at run time for
    // the op that consumes the arguments. An op already of type OP_LIST is reused and not wrapped
    // again.
    Zarn_op_null(o);
    return o;
}

extern "C" OP* Zarn_newNULLLIST(void) { return Zarn_newOP(OP_STUB, 0); }

extern "C" OP* Zarn_convert(I32 type, I32 flags, OP* o) {
    if (!o || OpTYPE(o) != OP_LIST)
        o = Zarn_newLISTOP(OP_LIST, 0, o, nullptr);
    else
        o->flags &= static_cast<U8>(~OPf_WANT);
    // A type without OA_MARK does not look for a mark, so the list's pushmark is nulled; otherwise
    // its mark would stay behind on the mark stack. The list's own context was cleared above so
    // that the new type can set the one it needs.
    if (!(ZN_opargs[type] & OA_MARK)) Zarn_op_null(cLISTOPx(o)->first);
    OpCHANGE_TYPE(o, static_cast<unsigned>(type));
    o->flags |= static_cast<U8>(flags);
    o = S_mask_and_check(o);
    if (OpTYPE(o) != static_cast<unsigned>(type)) return o;
    return S_fold_constants(o);
}

extern "C" OP* Zarn_append_elem(I32 type, OP* first, OP* last) {
    if (!first) return last;
    if (!last) return first;
    if (OpTYPE(first) != static_cast<unsigned>(type) ||
        (type == OP_LIST && (first->flags & OPf_PARENS)))
        return Zarn_newLISTOP(type, 0, first, last);
    if (S_has_kids(first)) {
        cLISTOPx(first)->last->sibling = last;
    } else {
        first->flags |= OPf_KIDS;
        cLISTOPx(first)->first = last;
    }
    cLISTOPx(first)->last = last;
    return first;
}

extern "C" OP* Zarn_append_list(I32 type, OP* first, OP* last) {
    if (!first) return last;
    if (!last) return first;
    if (OpTYPE(first) != static_cast<unsigned>(type)) return Zarn_prepend_elem(type, first, last);
    if (OpTYPE(last) != static_cast<unsigned>(type)) return Zarn_append_elem(type, first, last);
    if (S_has_kids(last)) {
        if (S_has_kids(first))
            cLISTOPx(first)->last->sibling = cLISTOPx(last)->first;
        else
            cLISTOPx(first)->first = cLISTOPx(last)->first;
        cLISTOPx(first)->last = cLISTOPx(last)->last;
        first->flags |= OPf_KIDS;
    }
    // Only the record is released. The kids of last now hang below first, so Zarn_op_free here
    // would free them while they are in use.
    S_op_destroy(last);
    return first;
}

extern "C" OP* Zarn_prepend_elem(I32 type, OP* first, OP* last) {
    if (!first) return last;
    if (!last) return first;
    if (OpTYPE(last) != static_cast<unsigned>(type)) return Zarn_newLISTOP(type, 0, first, last);
    LISTOP* list = cLISTOPx(last);
    if (type == OP_LIST && S_has_kids(last) && list->first) {
        OP* pushmark = list->first;
        // The new element goes behind the pushmark, which has to stay first: pushmark -> b becomes
        // pushmark -> a -> b. If the pushmark was the only kid, the new element is also the last
        // one.
        first->sibling = pushmark->sibling;
        pushmark->sibling = first;
        if (list->last == pushmark) list->last = first;
        if (!(first->flags & OPf_PARENS)) last->flags &= static_cast<U8>(~OPf_PARENS);
    } else {
        if (!S_has_kids(last) || !list->first) {
            list->last = first;
            first->sibling = nullptr;
        } else {
            first->sibling = list->first;
        }
        list->first = first;
    }
    last->flags |= OPf_KIDS;
    return last;
}

extern "C" OP* Zarn_newSLICEOP(I32 flags, OP* subscript, OP* listop) {
    return Zarn_newBINOP(OP_LSLICE, flags, Zarn_list(S_force_list(subscript)),
                         Zarn_list(S_force_list(listop)));
}

extern "C" OP* Zarn_jmaybe(OP* o) {
    if (!o || OpTYPE(o) != OP_LIST) return o;
    GV* subsep = Zarn_gv_fetchpvn_flags(";", 1, GVFETCH_ADD | GVFETCH_NOTQUAL, SVt_PV);
    OP* sep = Zarn_newSVREF(Zarn_newGVOP(OP_GV, 0, subsep));
    // A list used as one hash subscript, as in $h{1, 2}, becomes a join with the variable $; as
    // the separator. Prepending puts the separator first, where join expects it.
    return Zarn_convert(OP_JOIN, 0, Zarn_prepend_elem(OP_LIST, sep, o));
}

// ============================================================ constant folding

namespace {

bool S_foldable_operand(const OP* o) {
    switch (OpTYPE(o)) {
    case OP_CONST:
        // A bareword is kept out because its meaning, and the complaint about it under strict, may
        // depend on the op that surrounds it.
        return !(o->op_private & OPpCONST_BARE);
    case OP_LIST: case OP_SCALAR: case OP_NULL: case OP_PUSHMARK:
        return true;
    default:
        return false;
    }
}

// Empties the eval error variable after a fold that died.
void S_clear_eval_error() {
    GV* errgv = ZN_errgv;
    if (!errgv || !GvGP(errgv)) return;
    SV*& slot = GvSV(errgv);
    if (!slot) {
        slot = Zarn_newSVpvn("", 0);
    } else if (SvREADONLY(slot)) {
        // A read-only value cannot be emptied in place, so the slot gets a new SV and only this
        // holder's count of the old one is dropped.
        SvREFCNT_dec(slot);
        slot = Zarn_newSVpvn("", 0);
    } else {
        Zarn_sv_setpvn(slot, "", 0);
        if (SvMAGICAL(slot)) Zarn_mg_free(slot);
        SvFLAGS(slot) = (SvFLAGS(slot) & (SVTYPEMASK | SVs_TEMP | SVs_PADTMP | SVs_PADMY)) |
                        SVf_POK | SVp_POK;
    }
}

// Runs the op chain from start (o's own subtree; o's next is null so the
// run stops after o) and returns the value it leaves, one count owned, or
// null when the run died.
SV* S_run_fold(OP* o, OP* start) {
    ZN_op = start;  // the eval context takes its gimme from the current op
    const I32 oldscope = ZN_scopestack_ix;
    Zarn_create_eval_scope(G_FAKINGEVAL);
    // The run gets a copy of ZN_compiling with the same hints. Tests such as IN_LOCALE compare
    // ZN_curcop with the address of ZN_compiling, so a different address makes the code behave as
    // at run time.
    COP not_compiling = ZN_compiling;
    ZN_curcop = &not_compiling;
    SV* const oldwarnhook = ZN_warnhook;
    SV* const olddiehook = ZN_diehook;
    // Both hooks are set aside for the trial run, so that the program's own handlers do not see a
    // warning or error from an expression that has not really been executed yet.
    ZN_warnhook = &ZN_sv_placeholder;
    ZN_diehook = nullptr;

    SV* result = Zarn_jmpenv_catch([&](JMPENV& env, int code) -> SV* {
        switch (code) {
        case JMP_FIRST: {
            ZN_runops();
            SV* sv = *ZN_stack_sp--;
            // A result that sits in the op's own pad target is taken out of the pad, because the
            // slot would otherwise be reused while the constant still holds the value. A mortal
            // gets a count of its own and loses its mark instead.
            if (o->targ && ZN_curpad && sv == ZN_curpad[o->targ]) {
                Zarn_pad_swipe(o->targ, false);
            } else if (SvTEMP(sv)) {
                SvREFCNT_inc(sv);
                SvFLAG_off(sv, SVs_TEMP);
            }
            return sv;
        }
        case JMP_DIE:
            S_clear_eval_error();
            return nullptr;
        default:
            Zarn_jmpenv_pop(&env);
            ZN_warnhook = oldwarnhook;
            ZN_diehook = olddiehook;
            // The exit that running out of memory takes goes on outwards.
            if (code == JMP_EXIT) Zarn_jmpenv_jump(code);
            Zarn_croak("panic: fold_constants JMPENV_PUSH returned %d", code);
        }
    });

    ZN_warnhook = oldwarnhook;
    ZN_diehook = olddiehook;
    ZN_curcop = &ZN_compiling;
    // After a die the eval scope may already have been unwound. Comparing with the depth at entry
    // keeps it from being popped a second time.
    if (ZN_scopestack_ix > oldscope) Zarn_delete_eval_scope();
    return result;
}

}  // namespace

OP* S_fold_constants(OP* o) {
    unsigned type = OpTYPE(o);
    if (ZN_opargs[type] & OA_RETSCALAR) Zarn_scalar(o);
    if ((ZN_opargs[type] & OA_TARGET) && !o->targ)
        o->targ = Zarn_pad_alloc(static_cast<I32>(type), SVs_PADTMP);

    if ((ZN_opargs[type] & OA_OTHERINT) && (ZN_hints & HINT_INTEGER)) {
        OP* kid = S_has_kids(o) ? S_first(o) : nullptr;
        const bool negated_bareword = type == OP_NEGATE && kid && OpTYPE(kid) == OP_CONST &&
                                      (kid->op_private & OPpCONST_BARE);
        // Under the integer hint the type is stepped to its integer form, which relies on each one
        // directly following its general form in the numbering. A negated bareword stays as it is,
        // since -foo is a string operation. If the mask forbids the new type, o is freed before
        // the error is raised.
        if (!negated_bareword) S_op_retype(o, ++type, {o});
    }
    if (!(ZN_opargs[type] & OA_FOLDCONST)) return o;

    switch (type) {
    case OP_NEGATE:
        // -foo is allowed under strict, so the constant loses its strict mark before anything can
        // complain about it.
        if (S_has_kids(o) && OpTYPE(S_first(o)) == OP_CONST)
            S_first(o)->op_private &= static_cast<U8>(~OPpCONST_STRICT);
        break;
    case OP_SLT: case OP_SGT: case OP_SLE: case OP_SGE: case OP_SCMP:
    case OP_UCFIRST: case OP_LCFIRST: case OP_UC: case OP_LC:
        // The result depends on the locale in force when the program runs, which is not known now.
        if (ZN_hints & HINT_LOCALE) return o;
        break;
    default:
        break;
    }
    if (S_compile_errors()) return o;

    OP* start = S_linklist(o);
    // Follows the execution order up to o itself. One op that is neither a constant nor mere list
    // structure ends the attempt, and o stays threaded as S_linklist left it.
    for (OP* cur = start; cur != o; cur = cur->next)
        if (!cur || !S_foldable_operand(cur)) return o;

    o->next = nullptr;
    SV* result = S_run_fold(o, start);
    if (!result) {
        // Puts back the link that was cut for the run, so the expression stays in the tree, runs
        // normally and raises its error only if it is reached.
        o->next = start;
        return o;
    }
    Zarn_op_free(o);
    // The folded value's count passes to the new op.
    return Zarn_newSVOP(type == OP_RV2GV ? OP_GV : OP_CONST, 0, result);
}

namespace {

// A die while a constant list is computed inside a grammar action: the
// action's operands belong to it until it returns, so the die waits until
// the parser holds them again (the parser raises it then), and the list
// stays as it was.
struct DeferredDie {
    const parser_state* parser;
    SV* error;
};
// There is a single slot, tagged with the parser it belongs to, so a nested compilation does not
// pick up the outer one's error.
DeferredDie S_deferred_die{nullptr, nullptr};

bool S_die_can_wait() { return ZN_parser && ZN_parser->reduce_length > 0; }

// Runs the list's ops from start inside an eval scope of its own.  False
// when they died: their error is then kept for the parser.
bool S_run_list_keeping_die(OP* start) {
    SV** const oldsp = ZN_stack_sp;
    const I32 oldscope = ZN_scopestack_ix;
    SV* const errsv = GvSV(ZN_errgv);
    // The old text has to be copied before Zarn_create_eval_scope empties the variable. It is put
    // back on both ways out, so the program never notices the eval.
    SV* const olderr = Zarn_sv_2mortal(Zarn_newSVsv(errsv));  // the scope empties $@
    Zarn_create_eval_scope(0);
    const bool ran = Zarn_jmpenv_catch([&](JMPENV& env, int code) -> bool {
        switch (code) {
        case JMP_FIRST:
            ZN_op = start;
            ZN_runops();
            return true;
        case JMP_DIE:
            return false;
        default:
            Zarn_jmpenv_pop(&env);
            Zarn_jmpenv_jump(code);
        }
    });
    if (ran) {
        if (ZN_scopestack_ix > oldscope) Zarn_delete_eval_scope();
        Zarn_sv_setsv_flags(errsv, olderr, 0);
        return true;
    }
    // The die has unwound the scope but not what the caller set up. The restart op and the stack
    // pointer are reset, and the mark is removed, so that the parser goes on as if the list had
    // not been tried.
    ZN_restartop = nullptr;
    ZN_curcop = &ZN_compiling;
    ZN_stack_sp = oldsp;
    pop_mark();  // the one the caller pushed for the array
    S_deferred_die = DeferredDie{ZN_parser, Zarn_newSVsv(errsv)};
    Zarn_sv_setsv_flags(errsv, olderr, 0);
    return false;
}

SV* S_take_deferred_die(const parser_state* parser) {
    DeferredDie& d = S_deferred_die;
    if (!d.error || d.parser != parser) return nullptr;
    SV* err = d.error;
    // The slot is emptied before the error is handed out, so one die is raised only once. The
    // caller gets a mortal, which also lets S_drop_deferred_die simply ignore the result.
    d = DeferredDie{nullptr, nullptr};
    return Zarn_sv_2mortal(err);
}

}  // namespace

void S_raise_deferred_die(const parser_state* parser) {
    if (SV* error = S_take_deferred_die(parser)) Zarn_die_where(error);
}

void S_drop_deferred_die(const parser_state* parser) { S_take_deferred_die(parser); }

OP* S_gen_constant_list(OP* o) {
    const I32 oldtmps_floor = ZN_tmps_floor;
    Zarn_list(o);
    if (S_compile_errors()) return o;
    const bool can_wait = S_die_can_wait();
    // The slot holds one error and the first counts, so no further list of the same action is run.
    // The op is returned unchanged.
    if (can_wait && S_deferred_die.error) return o;  // an earlier list of the action died

    if (S_op_masked(OP_RV2AV)) return o;  // the list is then made when it runs
    OP* start = S_linklist(o);
    o->next = nullptr;
    ZN_op = start;
    if (ZN_peepp) ZN_peepp(start);
    // Pushes the mark under the values to come. For (1..3) the run then leaves 1, 2 and 3 above
    // it, and OP_ANONLIST below gathers everything above the mark into one array.
    ZN_ppaddr[OP_PUSHMARK]();
    if (!can_wait) {
        ZN_runops();
    } else if (!S_run_list_keeping_die(start)) {
        ZN_tmps_floor = oldtmps_floor;
        // The values were not computed, so the cut link is restored and the op remains an ordinary
        // range.
        o->next = start;
        return o;
    }
    ZN_op = start;
    ZN_ppaddr[OP_ANONLIST]();
    ZN_tmps_floor = oldtmps_floor;

    OpCHANGE_TYPE(o, OP_RV2AV);
    o->flags = static_cast<U8>((o->flags & ~OPf_REF) | OPf_PARENS);
    OpTWBIT_set(o, OPtw_OPT, false);
    OP* oldfirst = S_first(o);
    // The count taken here belongs to the new constant, and the array is popped off the stack in
    // the same step, which leaves the stack as it was before the list was run.
    OP* array = Zarn_newSVOP(OP_CONST, 0, SvREFCNT_inc(*ZN_stack_sp--));
    // Keep any later kid: only the range itself is replaced.
    array->sibling = oldfirst->sibling;
    oldfirst->sibling = nullptr;
    cUNOPx(o)->first = array;
    Zarn_op_free(oldfirst);
    // o->next is still null from the cut above, so this threads the op afresh through the new
    // constant. Without it the execution order would still lead through the ops just freed.
    S_linklist(o);
    return Zarn_list(o);
}

// ---------------------------------------------------------------- table accessors for modules
extern "C" const char* const* Zarn_get_op_names(void) { return ZN_op_name; }
extern "C" const char* const* Zarn_get_op_descs(void) { return ZN_op_desc; }
extern "C" const char* Zarn_get_no_modify(void) { return ZN_no_modify; }
extern "C" const U32* Zarn_get_opargs(void) { return ZN_opargs; }
// This is the table itself and the pointer is not const: a module that writes through it changes
// what S_gen_constant_list calls from then on. The accessors above return their tables as
// read-only.
extern "C" Zarn_ppaddr_t* Zarn_get_ppaddr(void) { return ZN_ppaddr; }
