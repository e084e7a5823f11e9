// Check functions that change the shape of the tree: target folding and
// state initialisation of scalar assignment, the loop ops of grep and map,
// early threading and simplification of sort blocks, split's pattern,
// eval BLOCK, and the overridable glob and require.
#include <cstring>

#include "value/av.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "interp/interp.h"
#include "compile/op_internal.h"
#include "compile/op_internal.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "compile/parser.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "base/util.h"

namespace {

// Each check hook takes a newly built op and returns the op that stands in its place, which may be
// another one with the old op already freed, so callers must go on with the returned pointer. Two
// kinds of links are edited: first, sibling and last form the tree and decide what a free takes
// along, while next is the order of execution. Operands that are kept are therefore unhooked
// before their parent is freed. Zarn_ck_grep runs Zarn_ck_sort first to thread its block, and glob
// and require share the helpers that build a call to an overriding sub.
inline OP* S_first(OP* o) { return cUNOPx(o)->first; }
inline bool S_has_kids(const OP* o) { return (o->flags & OPf_KIDS) != 0; }

template <class Record>
Record* S_raw_op(unsigned type) {
    // Zeroed memory with only the type set: no mask test or check function runs, so callers do the
    // mask test themselves before they come here.
    auto* o = static_cast<Record*>(Zarn_safesyscalloc(1, sizeof(Record)));
    OpCHANGE_TYPE(o, type);
    return o;
}

// ============================================================ scalar assignment

bool S_is_state_var(PADOFFSET off) {
    // Entries past the end of the name list are never read: such an offset simply counts as not
    // being a state variable.
    if (!ZN_comppad_name || off > static_cast<PADOFFSET>(AvFILLp(ZN_comppad_name))) return false;
    SV* name = AvARRAY(ZN_comppad_name)[off];
    return name && name != &ZN_sv_undef && SvPAD_STATE(name);
}

}  // namespace

// The first kid is the value and its sibling the target. The result is o itself, the value op that
// absorbed the assignment, or a null op that wraps the run-once condition.
extern "C" OP* Zarn_ck_sassign(OP* o) {
    OP* value = S_first(o);
    OP* target = value ? value->sibling : nullptr;
    if (!target || OpTYPE(target) != OP_PADSV) return o;

    // $lex = $a + $b: the value op computes straight into the lexical.
    if ((ZN_opargs[OpTYPE(value)] & OA_TARGLEX) && !(value->flags & OPf_STACKED) &&
        !(value->op_private & OPpTARGET_MY) && !(target->op_private & OPpLVAL_INTRO)) {
        // The lexical's slot moves to the value op. Zeroing the target's targ leaves the slot with
        // one owner before the target is freed along with o.
        value->targ = target->targ;
        target->targ = 0;
        value->sibling = o->sibling;
        // Leaves the target as the only kid of o, so that freeing o does not take the value op,
        // which lives on in its place.
        cBINOPx(o)->first = target;
        cBINOPx(o)->last = target;
        Zarn_op_free(o);
        // The test above reads this flag too: in $x = $y = $a + $b the inner assignment becomes
        // the add storing into $y, and the outer one then stays a real assignment.
        value->op_private |= OPpTARGET_MY;
        return value;
    }

    // state $x = EXPR: the assignment runs once, behind a `once` guard.
    if ((target->op_private & OPpLVAL_INTRO) && S_is_state_var(target->targ)) {
        const PADOFFSET slot = target->targ;
        // Zarn_newOP gets the ordinary flags in the low byte and the private ones in the next
        // byte. The intro bit is dropped, so the other branch only names the variable and does not
        // introduce it again.
        const I32 flags = target->flags |
                          ((target->op_private & ~OPpLVAL_INTRO & 0xFF) << 8);
        OP* other = Zarn_newOP(OP_PADSV, flags);
        OP* first = Zarn_newOP(OP_NULL, 0);
        OP* nullop = Zarn_newCONDOP(0, first, o, other);
        // Zarn_newCONDOP returns the outer null op; the condition itself is reached through the
        // next link of its first operand. It is then turned into the guard, with the whole
        // construct freed if the mask forbids that type.
        OP* condop = first->next;
        S_op_retype(condop, OP_ONCE, {nullop});
        condop->targ = slot;
        // Guard, assignment and plain read must all refer to the same pad slot, whose current
        // value is marked stale below.
        other->targ = slot;
        if (ZN_curpad && ZN_curpad[slot]) SvFLAG_on(ZN_curpad[slot], SVs_PADSTALE);
        // The caller gets the wrapper back instead of o, so the last pointer of o is set here to
        // its second kid, the variable.
        cBINOPx(o)->last = S_first(o)->sibling;
        return nullop;
    }
    return o;
}

// ============================================================ sort, grep, map

// sort { $a <=> $b } and the like become flags on the sort op.
namespace {

void S_simplify_sort(OP* o) {
    if (!(o->flags & OPf_STACKED)) return;
    // Comes before the tests of the block's shape, so $a and $b are marked as multiply used even
    // when the block cannot be simplified.
    GvMULTI_on(Zarn_gv_fetchpvn_flags("a", 1, GV_ADD | GV_NOTQUAL, SVt_PV));
    GvMULTI_on(Zarn_gv_fetchpvn_flags("b", 1, GV_ADD | GV_NOTQUAL, SVt_PV));

    OP* mark = S_first(o);
    OP* blockarg = mark ? mark->sibling : nullptr;
    OP* block = blockarg && S_has_kids(blockarg) ? S_first(blockarg) : nullptr;
    if (!block || OpTYPE(block) != OP_SCOPE || !S_has_kids(block)) return;
    OP* cmp = cLISTOPx(block)->last;
    if (!cmp) return;
    const unsigned ctype = OpTYPE(cmp);
    if (ctype != OP_NCMP && ctype != OP_I_NCMP && ctype != OP_SCMP) return;

    // The letter ("a" or "b") of a $a or $b of the current package, or 0.
    auto sort_var = [](OP* k) -> char {
        // Only package variables match: a lexical $a is a pad op and gives 0, which leaves the
        // block as it is.
        if (!k || OpTYPE(k) != OP_RV2SV || !S_has_kids(k)) return 0;
        OP* g = S_first(k);
        if (!g || OpTYPE(g) != OP_GV) return 0;
        GV* gv = cSVOPx(g)->sv;
        if (!gv || !isGV_with_GP(gv) || GvSTASH(gv) != ZN_curstash || GvNAMELEN(gv) != 1) return 0;
        const char c = GvNAME(gv)[0];
        return c == 'a' || c == 'b' ? c : 0;
    };
    const char left = sort_var(cBINOPx(cmp)->first);
    const char right = sort_var(cBINOPx(cmp)->last);
    // Comparing a variable with itself, as in $a <=> $a, has no direction and keeps its block.
    if (!left || !right || left == right) return;

    // With the stacked flag gone, Zarn_ck_sort skips its block handling. For example, { $b <=> $a
    // } ends up as DESCEND and NUMERIC, while { $a cmp $b } sets no flag at all.
    o->flags &= static_cast<U8>(~(OPf_STACKED | OPf_SPECIAL));
    if (left == 'b') o->op_private |= OPpSORT_DESCEND;
    if (ctype == OP_NCMP) o->op_private |= OPpSORT_NUMERIC;
    if (ctype == OP_I_NCMP) o->op_private |= OPpSORT_NUMERIC | OPpSORT_INTEGER;

    // The block argument leaves the sibling chain, and last if it was the final kid, before it is
    // freed; otherwise the sort would keep pointers to freed ops.
    mark->sibling = blockarg->sibling;
    if (cLISTOPx(o)->last == blockarg) cLISTOPx(o)->last = mark;
    blockarg->sibling = nullptr;
    Zarn_op_free(blockarg);
}

// The end of a sort block whose leave was nulled: the op that ran into the
// leave now ends the chain.  Nested loops are stepped over.
void S_cut_before_leave(OP* leave) {
    for (OP* k = S_first(leave)->next; k; k = k->next) {
        if (k->next == leave) {
            k->next = nullptr;
            return;
        }
        // Going on from the loop's last op keeps the walk out of the loop body, whose links can
        // lead round in a circle. The link into the leave is tested first, so a match is not
        // stepped over.
        if (OpTYPE(k) == OP_ENTERLOOP || OpTYPE(k) == OP_ENTERITER) k = cLOOPx(k)->lastop;
        if (!k) return;
    }
}

}  // namespace

// Also called by Zarn_ck_grep for grep and map, which need only the early threading of the block;
// is_sort keeps the sort-only steps away from them.
extern "C" OP* Zarn_ck_sort(OP* o) {
    const bool is_sort = OpTYPE(o) == OP_SORT;
    if (is_sort && (ZN_hints & HINT_LOCALIZE_HH_BIT) && ZN_hintgv && GvGP(ZN_hintgv) &&
        GvHV(ZN_hintgv)) {
        if (SV** svp = hv_fetch(GvHV(ZN_hintgv), "sort", 4, false)) {
            const IV bits = SvIV(*svp);
            if (bits & 0x1) o->op_private |= OPpSORT_QSORT;
            if (bits & 0x100) o->op_private |= OPpSORT_STABLE;
        }
    }
    if (is_sort && (o->flags & OPf_STACKED)) S_simplify_sort(o);

    // Read only after S_simplify_sort, which may have removed the block argument that stood here.
    OP* firstkid = S_has_kids(o) && S_first(o) ? S_first(o)->sibling : nullptr;
    if (firstkid && (o->flags & OPf_STACKED)) {
        OP* kid = S_has_kids(firstkid) ? S_first(firstkid) : nullptr;
        if (kid && (OpTYPE(kid) == OP_SCOPE || OpTYPE(kid) == OP_LEAVE)) {
            S_linklist(kid);
            OP* k;
            if (OpTYPE(kid) == OP_SCOPE) {
                // The entry point has to be saved before the scope's own next is cleared, as that
                // link is what holds it. Clearing it ends the chain at the scope.
                k = kid->next;
                kid->next = nullptr;
            } else {
                if (is_sort) {
                    Zarn_op_null(kid);
                    kid->next = kid;
                    S_cut_before_leave(kid);
                } else {
                    kid->next = nullptr;
                }
                k = S_first(kid);
            }
            // The block is now a chain of its own that ends in null, so it is optimised here,
            // starting from its first op.
            if (ZN_peepp && k) ZN_peepp(k);
            if (is_sort) {
                Zarn_scalar(firstkid);
                // For sort the wrapper links to itself rather than into the block, while for grep
                // and map it leads to the block's first op.
                firstkid->next = firstkid;
            } else {
                firstkid->next = k;
            }
            o->flags |= OPf_SPECIAL;
        } else if (kid && (OpTYPE(kid) == OP_RV2SV || OpTYPE(kid) == OP_PADSV)) {
            // The comparator is held in a scalar, as in sort $by @list, so there is no block to
            // thread and the wrapper is just nulled.
            Zarn_op_null(firstkid);
        }
        // Steps over the block or comparator, so that list context below goes to what is sorted.
        firstkid = firstkid->sibling;
    }
    if (is_sort && firstkid) Zarn_list(firstkid);
    return o;
}

extern "C" OP* Zarn_ck_grep(OP* o) {
    const unsigned type = OpTYPE(o);
    const unsigned loop_type = type == OP_GREPSTART ? OP_GREPWHILE : OP_MAPWHILE;
    S_op_mask_test(loop_type, {o});  // the loop op is made without a constructor
    // Set for map as well: both kinds start with the same run function and differ in their loop
    // op.
    o->ppaddr = ZN_ppaddr[OP_GREPSTART];

    LOGOP* loop = nullptr;
    OP* block_end = nullptr;
    if (o->flags & OPf_STACKED) {
        o = Zarn_ck_sort(o);
        OP* arg = S_first(o)->sibling;
        OP* block = arg && S_has_kids(arg) ? S_first(arg) : nullptr;
        if (!block || (OpTYPE(block) != OP_SCOPE && OpTYPE(block) != OP_LEAVE))
            return S_no_fh_allowed(o);
        // Zarn_ck_sort cleared the next link of the block op, so the walk ends and the loop op can
        // be attached there.
        for (OP* k = block; k; k = k->next) block_end = k;
        loop = S_raw_op<LOGOP>(loop_type);
        block_end->next = loop;
        o->flags &= static_cast<U8>(~OPf_STACKED);
    }

    OP* code = S_first(o)->sibling;
    if (code) {
        // A map expression may yield several values per item, whereas grep needs a single truth
        // value.
        if (type == OP_MAPSTART)
            Zarn_list(code);
        else
            Zarn_scalar(code);
    }
    o = Zarn_ck_fun(o);
    if (S_compile_errors()) {
        if (loop) {
            // The loop op hangs only on this next link, not in the tree, so no tree free would
            // reach it. The link is cleared first so that the block does not point to released
            // memory.
            block_end->next = nullptr;
            Zarn_safesysfree(loop);
        }
        return o;
    }

    OP* wrapper = S_first(o)->sibling;
    if (!wrapper || OpTYPE(wrapper) != OP_NULL) Zarn_croak("panic: ck_grep");
    OP* kid = S_first(wrapper);
    if (!wrapper->sibling) {
        // Only the block or expression, no list: the error is reported on
        // the op itself, and the loop op is not made (or let go).
        if (loop) {
            block_end->next = nullptr;
            Zarn_safesysfree(loop);
        }
        return S_too_few_arguments(o, OP_DESC(o));
    }

    // In the expression form the loop op is made only now, past the error returns, so those have
    // nothing to release.
    if (!loop) loop = S_raw_op<LOGOP>(loop_type);
    OpCHANGE_TYPE(loop, loop_type);
    // The start op becomes the kid of the loop op, and the loop op is what the caller gets back.
    loop->first = S_listkids(o);
    loop->flags |= OPf_KIDS;
    loop->other = S_linklist(kid);
    // Leads from the end of the code back to the loop op, which can then go on to the next item.
    kid->next = loop;

    const PADOFFSET off = S_lexical_underscore();
    // Without a lexical $_ the loop gets a temporary slot of its own. With one, both ops carry its
    // offset and the flag that says so.
    if (off == NOT_IN_PAD) {
        o->op_private = loop->op_private = 0;
        loop->targ = Zarn_pad_alloc(static_cast<I32>(loop_type), SVs_PADTMP);
    } else {
        o->op_private = loop->op_private = OPpGREP_LEX;
        o->targ = loop->targ = off;
    }

    // The code can change the items through $_, so each list operand is put in modifiable context,
    // for map under the grep type too.
    for (OP* item = wrapper->sibling; item; item = item->sibling) Zarn_mod(item, OP_GREPSTART);
    return loop;
}

// ============================================================ split

extern "C" OP* Zarn_ck_split(OP* o) {
    if (o->flags & OPf_STACKED) return S_no_fh_allowed(o);
    LISTOP* list = cLISTOPx(o);
    OP* mark = list->first;
    if (!mark || OpTYPE(mark) != OP_NULL) Zarn_croak("panic: ck_split");
    OP* kid = mark->sibling;
    // Noted before the mark is freed, since last would then be a dangling pointer.
    const bool mark_was_last = list->last == mark;
    mark->sibling = nullptr;
    Zarn_op_free(mark);
    list->first = kid;
    if (!kid) {
        // A bare split is filled in step by step: the pattern " " here, then $_ as the string and
        // 0 as the limit below.
        kid = Zarn_newSVOP(OP_CONST, 0, Zarn_newSVpvn(" ", 1));
        list->first = list->last = kid;
        o->flags |= OPf_KIDS;
    } else if (mark_was_last) {
        list->last = kid;
    }

    // Anything but a plain match, including a match bound to its own operand, becomes the run-time
    // pattern of a new match op. Its sibling is set aside and put back, so the string and limit
    // stay in place.
    if (OpTYPE(kid) != OP_MATCH || (kid->flags & OPf_STACKED)) {
        OP* rest = kid->sibling;
        const bool was_last = list->last == kid;
        kid->sibling = nullptr;
        kid = Zarn_pmruntime(Zarn_newPMOP(OP_MATCH, OPf_SPECIAL), kid, false);
        kid->sibling = rest;
        list->first = kid;
        if (was_last) list->last = kid;
    }
    S_op_retype(kid, OP_PUSHRE, {o});
    Zarn_scalar(kid);
    if (cPMOPx(kid)->pmflags & PMf_GLOBAL)
        Zarn_ck_warner(packWARN(WARN_REGEXP), "Use of /g modifier is meaningless in split");

    if (!kid->sibling) Zarn_append_elem(OP_SPLIT, o, S_newDEFSVOP());
    kid = kid->sibling;
    Zarn_scalar(kid);
    if (!kid->sibling) Zarn_append_elem(OP_SPLIT, o, Zarn_newSVOP(OP_CONST, 0, Zarn_newSViv(0)));
    kid = kid->sibling;
    Zarn_scalar(kid);
    // After pattern, string and limit, a fourth operand is an error.
    if (kid->sibling) return S_too_many_arguments(o, OP_DESC(o));
    return o;
}

// ============================================================ eval

extern "C" OP* Zarn_ck_eval(OP* o) {
    ZN_hints |= HINT_BLOCK_SCOPE;
    if (!S_has_kids(o) || !S_first(o)) {
        Zarn_op_free(o);
        // The new op passes this check on its own.
        return Zarn_newUNOP(OP_ENTEREVAL, 0, S_newDEFSVOP());
    }
    OP* kid = S_first(o);
    if (OpTYPE(kid) == OP_LINESEQ || OpTYPE(kid) == OP_STUB) {
        // eval BLOCK: an entertry/leavetry pair around the block.
        S_op_mask_test(OP_ENTERTRY, {o});
        // Both types are tested while o still owns the block, so a refusal frees everything. After
        // that the ops can be built and retyped without another test.
        S_op_mask_test(OP_LEAVETRY, {o});
        // Unhooks the block so that freeing o leaves it alive for the new pair.
        cUNOPx(o)->first = nullptr;
        o->flags &= static_cast<U8>(~OPf_KIDS);
        Zarn_op_free(o);
        kid->sibling = nullptr;
        LOGOP* enter = S_raw_op<LOGOP>(OP_ENTERTRY);
        enter->next = enter;
        OP* leave = Zarn_prepend_elem(OP_LINESEQ, enter, kid);
        OpCHANGE_TYPE(leave, OP_LEAVETRY);
        // Gives the entering op a direct pointer to the leave that closes its block.
        enter->other = leave;
        return leave;
    }
    Zarn_scalar(kid);
    ZN_cv_has_eval = true;
    // The hints in force at this point of the source are stored in the op, since ZN_hints changes
    // as compilation goes on.
    o->targ = ZN_hints;
    if ((ZN_hints & HINT_LOCALIZE_HH_BIT) && ZN_hintgv && GvGP(ZN_hintgv) && GvHV(ZN_hintgv)) {
        // The hints hash is copied for the same reason, and the copy goes in as the operand right
        // after the source text.
        OP* hints = Zarn_newSVOP(OP_HINTSEVAL, 0, Zarn_hv_copy_hints_hv(GvHV(ZN_hintgv)));
        hints->sibling = kid->sibling;
        kid->sibling = hints;
        o->op_private |= OPpEVAL_HAS_HH;
    }
    return o;
}

// ============================================================ overridable operators

// A glob whose sub slot holds a sub imported into its package.
namespace {

// Being defined is not enough: a sub named glob or require that was not imported does not replace
// the operator.
bool S_has_imported_sub(GV* gv) {
    return gv && isGV_with_GP(gv) && GvGP(gv) && GvCVu(gv) && GvFLAG(gv, GVf_IMPORTED_CV);
}

// The sub call that replaces an overridden operator: the arguments, then
// the override's glob.
OP* S_override_call(OP* args, GV* override) {
    // The glob is appended last, behind the arguments; args is null for a require without an
    // operand.
    return Zarn_newUNOP(OP_ENTERSUB, OPf_STACKED,
                        Zarn_append_elem(OP_LIST, args,
                                         Zarn_scalar(Zarn_newUNOP(
                                             OP_RV2CV, 0, Zarn_newGVOP(OP_GV, 0, override)))));
}

// The override of glob: an imported glob, else CORE::GLOBAL::glob, else
// File::Glob's csh_glob installed as CORE::GLOBAL::glob.
GV* S_glob_override() {
    GV* gv = Zarn_gv_fetchpvn_flags("glob", 4, GV_NOTQUAL, SVt_PVCV);
    if (S_has_imported_sub(gv)) return gv;
    gv = Zarn_gv_fetchpvn_flags("CORE::GLOBAL::glob", 18, 0, SVt_PVCV);
    if (S_has_imported_sub(gv)) return gv;

    Zarn_push_scope();
    Zarn_load_module(LOAD_MODULE_NOIMPORT, Zarn_newSVpvn("File::Glob", 10), nullptr);
    GV* csh = Zarn_gv_fetchpvn_flags("File::Glob::csh_glob", 20, 0, SVt_PVCV);
    if (csh && isGV_with_GP(csh) && GvGP(csh) && GvCV(csh)) {
        // Made by the compiler, not written by the script: never "used only once".
        gv = Zarn_gv_fetchpvn_flags("CORE::GLOBAL::glob", 18, GV_ADDMULTI, SVt_PVCV);
        CV* old = GvCV(gv);
        // Both globs now hold the same sub, so its count goes up, and the sub that was here before
        // is released only once the slot has its new value.
        GvCV(gv) = reinterpret_cast<CV*>(SvREFCNT_inc(GvCV(csh)));
        GvCVGEN(gv) = 0;
        // This flag makes S_has_imported_sub accept the glob, both in Zarn_ck_glob and in the
        // second lookup of later calls, which then return before loading the module again.
        GvFLAG_on(gv, GVf_IMPORTED_CV);
        if (old && old != GvCV(gv)) SvREFCNT_dec(old);
    }
    Zarn_pop_scope();
    // May be null or hold no imported sub when the module did not supply csh_glob, so the caller
    // tests the result again.
    return gv;
}

}  // namespace

extern "C" OP* Zarn_ck_glob(OP* o) {
    o = Zarn_ck_fun(o);
    if (S_has_kids(o) && S_first(o) && !S_first(o)->sibling)
        Zarn_append_elem(OP_GLOB, o, S_newDEFSVOP());

    GV* override = S_glob_override();
    if (S_has_imported_sub(override)) {
        // The counter gives every glob compiled into a call its own number as an extra last
        // argument, so the sub can tell the places apart.
        Zarn_append_elem(OP_GLOB, o, Zarn_newSVOP(OP_CONST, 0, Zarn_newSViv(ZN_glob_index++)));
        // The glob op itself is turned into the argument list of the call, with its first kid as
        // the push mark.
        S_op_retype(o, OP_LIST, {o});
        OP* mark = S_first(o);
        S_op_retype(mark, OP_PUSHMARK, {o});
        mark->targ = 0;
        OP* call = Zarn_ck_subr(S_override_call(o, override));
        OP* wrapper = Zarn_newUNOP(OP_NULL, 0, call);
        // Keeps the original operator's type on the null wrapper, as the tree below now holds only
        // a sub call.
        wrapper->targ = OP_GLOB;
        return wrapper;
    }
    // The built-in form gets a freshly generated glob with an IO slot as its last operand.
    GV* handle = Zarn_newGVgen("main");
    Zarn_gv_add_by_type(handle, SVt_PVIO);
    Zarn_append_elem(OP_GLOB, o, Zarn_newGVOP(OP_GV, 0, handle));
    return S_scalarkids(o);
}

// require Foo::Bar names the file Foo/Bar.zm.
namespace {

void S_module_to_file(SV* sv) {
    bool relock = false;
    if (SvREADONLY(sv)) {
        if (SvFAKE(sv)) {
            // A constant that is both fake and read-only gets a normal value of its own and stays
            // writable; a plain read-only one is unlocked just for the edit and locked again at
            // the end.
            Zarn_sv_force_normal_flags(sv, 0);
            SvFLAG_off(sv, SVf_READONLY);
        } else {
            SvFLAG_off(sv, SVf_READONLY);
            relock = true;
        }
    }
    if (SvPOK(sv)) {
        char* s = SvPVX(sv);
        STRLEN len = SvCUR(sv);
        for (STRLEN i = 0; i + 1 < len;) {
            if (s[i] == ':' && s[i + 1] == ':') {
                s[i] = '/';
                // For Foo::Bar, i is 3 and len 8: the first colon becomes a slash and 4 bytes, Bar
                // and its NUL, move down by one. The length is then 7, and the suffix makes it
                // Foo/Bar.zm.
                std::memmove(s + i + 1, s + i + 2, len - i - 1);  // keeps the NUL
                len--;
            }
            i++;
        }
        SvCUR(sv) = len;
        Zarn_sv_catpvn_flags(sv, ".zm", 3, 0);
    }
    if (relock) SvFLAG_on(sv, SVf_READONLY);
}

GV* S_require_override() {
    GV* gv = Zarn_gv_fetchpvn_flags("require", 7, GV_NOTQUAL, SVt_PVCV);
    if (S_has_imported_sub(gv)) return gv;
    if (!ZN_globalstash) return nullptr;
    // A fetch that does not create the entry, so looking for an override leaves no empty glob
    // behind.
    SV** svp = hv_fetch(ZN_globalstash, "require", 7, false);
    gv = svp ? *svp : nullptr;
    return S_has_imported_sub(gv) ? gv : nullptr;
}

}  // namespace

extern "C" OP* Zarn_ck_require(OP* o) {
    OP* kid = S_has_kids(o) ? S_first(o) : nullptr;
    // Only a bareword is rewritten: require "Foo::Bar" in quotes keeps its text. This comes before
    // the override lookup, so an overriding sub also receives the file name.
    if (kid && OpTYPE(kid) == OP_CONST && (kid->op_private & OPpCONST_BARE))
        S_module_to_file(cSVOPx(kid)->sv);

    if (!(o->flags & OPf_SPECIAL)) {
        if (GV* override = S_require_override()) {
            if (kid) {
                // The operand moves into the call, so it is detached first and freeing o leaves it
                // intact.
                cUNOPx(o)->first = nullptr;
                o->flags &= static_cast<U8>(~OPf_KIDS);
                kid->sibling = nullptr;
            }
            Zarn_op_free(o);
            return Zarn_ck_subr(S_override_call(kid, override));
        }
    }
    return Zarn_scalar(Zarn_ck_fun(o));
}
