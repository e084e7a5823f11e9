// Loops and given/when: statement-modifier loops, while and until with a
// continue part, foreach over a list, an array or a range, the loop exits,
// and the topicalizer.  The trees come out with their `next` and `other`
// links already forming the loop, so the run functions only follow them.
#include <cstdlib>
#include <cstring>

#include "value/av.h"
#include "compile/cop.h"
#include "value/gv.h"
#include "value/cv.h"
#include "compile/op_sub_internal.h"
#include "compile/op_internal.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "compile/parser.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "base/util.h"

namespace {

// Reads the record as one with kids, so callers test S_has_kids first or rely on an op type that
// has one.
inline OP* S_first(OP* o) { return cUNOPx(o)->first; }
inline bool S_has_kids(const OP* o) { return (o->flags & OPf_KIDS) != 0; }

// A missing or undefined value counts as false, so callers need no null test of their own.
bool S_const_true(SV* sv) { return sv && SvOK(sv) && SvTRUE(sv); }

inline bool S_is_false_const(const OP* o) {
    return OpTYPE(o) == OP_CONST && !S_const_true(cSVOPx(const_cast<OP*>(o))->sv);
}

// A zero-filled record of the given class, typed, not masked or checked.
template <class Record>
Record* S_new_record(unsigned type) {
    auto* o = static_cast<Record*>(Zarn_safesyscalloc(1, sizeof(Record)));
    OpCHANGE_TYPE(o, type);
    return o;
}

bool S_is_glob_op(const OP* o) { return OpIS_TYPE_OR_NULLED(o, OP_GLOB); }

// A loop condition that reads input is true for every line, "0" included:
// the read is tested with defined.
OP* S_defined_condition(OP* expr) {
    if (!expr) return expr;
    const unsigned type = OpTYPE(expr);
    if (type == OP_READLINE || type == OP_READDIR || type == OP_GLOB ||
        (type == OP_NULL && expr->targ == OP_GLOB))
        return Zarn_newUNOP(OP_DEFINED, 0, Zarn_newASSIGNOP(0, S_newDEFSVOP(), 0, expr));
    // An op without kids has no first field to read, so this test has to come before S_first.
    if (!S_has_kids(expr)) return expr;
    OP* k1 = S_first(expr);
    OP* k2 = k1 ? k1->sibling : nullptr;
    bool wrap = false;
    // Here the assignment has been folded into the read: the first kid is the scalar target and
    // the second is the read, with OPf_STACKED set. The whole op is wrapped, so the value assigned
    // is the one tested.
    if (type == OP_NULL && k2 && (OpTYPE(k2) == OP_READLINE || OpTYPE(k2) == OP_READDIR) &&
        (k2->flags & OPf_STACKED) && OpWANT(k1) == OPf_WANT_SCALAR)
        wrap = true;
    // In a plain scalar assignment the source is the first kid, so `while ($f = readdir D)` goes
    // on past a file named 0.
    if (type == OP_SASSIGN && k1 &&
        (OpTYPE(k1) == OP_READDIR || OpTYPE(k1) == OP_EACH || S_is_glob_op(k1)))
        wrap = true;
    return wrap ? Zarn_newUNOP(OP_DEFINED, 0, expr) : expr;
}

}  // namespace

// Builds the loop of a statement modifier. The body, ended by an unstack op, becomes the right
// side of an `and` whose left side is the condition, and the end of the body is linked back to the
// start of the test. No enterloop is made, unlike in Zarn_newWHILEOP.
extern "C" OP* Zarn_newLOOPOP(I32 flags, I32 /*debuggable*/, OP* expr, OP* block) {
    // do BLOCK and do SUB run once before the first test.
    const bool once = block && (block->flags & OPf_SPECIAL) &&
                      (OpTYPE(block) == OP_NULL || OpTYPE(block) == OP_ENTERSUB);
    if (expr) {
        // `do { ... } while 0` runs its block exactly once, so the block alone is the result and
        // no loop is built.
        if (once && S_is_false_const(expr)) {
            Zarn_op_free(expr);
            return block;
        }
        expr = S_defined_condition(expr);
    }
    if (!block) block = Zarn_newOP(OP_NULL, 0);
    OP* body = Zarn_append_elem(OP_LINESEQ, block, Zarn_newOP(OP_UNSTACK, 0));
    // Both operands go by address because the constructor may fold a constant condition and change
    // them; expr and body must be read afresh afterwards.
    OP* o = S_new_logop(OP_AND, 0, &expr, &body);
    // The last op of the body leads back to the first op of the test, which closes the loop.
    if (body) cLISTOPx(body)->last->next = S_linklist(o);
    // The first entry goes straight to the body for a `do` block. The back link was stored just
    // above, so later passes still begin at the test; swapping the two steps could lose that.
    if (once && o != body && S_has_kids(o) && S_first(o) &&
        OpCLASS_of_type(OpTYPE(S_first(o))) == OC_LOGOP)
        o->next = cLOGOPx(S_first(o))->other;
    // A condition folded to true gives back the body itself. The wrapper keeps the flags and the
    // scope below off the statement list.
    if (o == body) o = Zarn_newUNOP(OP_NULL, 0, o);
    o->flags |= static_cast<U8>(flags);
    o = Zarn_scope(o);
    o->flags |= OPf_SPECIAL;
    return o;
}

// Joins condition, block and continue part into one body chain under a leaveloop, and records
// where redo, next and last go. Zarn_newFOROP passes its enteriter as the loop; with a null loop a
// plain enterloop is made. Returns null when the condition is a false constant, so callers must
// accept that.
extern "C" OP* Zarn_newWHILEOP(I32 flags, I32 /*debuggable*/, OP* loop, I32 whileline, OP* expr,
                               OP* block, OP* cont, I32 has_my) {
    // The enterloop record is made by hand further down, so its mask test happens here, before
    // anything is built on the operands.
    if (!loop) S_op_mask_test(OP_ENTERLOOP, {expr, block, cont});
    expr = S_defined_condition(expr);
    if (!block)
        block = Zarn_newOP(OP_NULL, 0);
    else if (cont || has_my)
        block = Zarn_scope(block);

    // Taken before the unstack op is appended, so `next` enters at the first op of the continue
    // part.
    OP* next = cont ? S_linklist(cont) : nullptr;
    if (expr) {
        OP* unstack = Zarn_newOP(OP_UNSTACK, 0);
        // With a condition but no continue part, `next` lands on the unstack op and from there
        // goes back to the test.
        if (!next) next = unstack;
        cont = Zarn_append_elem(OP_LINESEQ, cont, unstack);
    }
    OP* body = Zarn_append_list(OP_LINESEQ, block, cont);
    // The start of the body lies after the test, so `redo` repeats the block without evaluating
    // the condition again.
    OP* const redo = S_linklist(body);

    OP* o;
    if (expr) {
        if (ZN_parser) ZN_parser->statement_line = static_cast<U32>(whileline);
        Zarn_scalar(body);
        o = S_new_logop(OP_AND, 0, &expr, &body);
        if (o == expr && S_is_false_const(o)) {
            // while (0): the body was dropped with the dead branch.
            Zarn_op_free(expr);
            Zarn_op_free(loop);
            return nullptr;
        }
        // For `while (1)` the `and` is folded away and o is the body, so the end jumps to its own
        // start; otherwise it jumps to the start of the test.
        if (body) cLISTOPx(body)->last->next = o == body ? redo : S_linklist(o);
    } else {
        // Without a condition no back link is made, so the body runs once, as a bare block does.
        o = body;
    }

    if (!loop) {
        LOOP* fresh = S_new_record<LOOP>(OP_ENTERLOOP);
        // A next that points to the op itself marks it as its own start, for the linking of the
        // leaveloop.
        fresh->next = fresh;
        loop = fresh;
    }
    o = Zarn_newBINOP(OP_LEAVELOOP, 0, loop, o);
    LOOP* l = cLOOPx(loop);
    l->redoop = redo;
    l->lastop = o;
    // A bare block without a continue part has no next step, so `next` leaves it just as `last`
    // does.
    l->nextop = next ? next : o;
    // The argument packs two bytes: 0x0240 puts 0x40 into flags and 0x02 into op_private.
    o->flags |= static_cast<U8>(flags);
    o->op_private |= static_cast<U8>(flags >> 8);
    return o;
}

// A lexical $_ visible here, or NOT_IN_PAD (an our $_ counts as none).
namespace {

PADOFFSET S_lexical_topic() {
    const PADOFFSET off = Zarn_pad_findmy("$_", 2, 0);
    if (off == NOT_IN_PAD || !ZN_comppad_name) return NOT_IN_PAD;
    SV* name = static_cast<I64>(off) <= AvFILLp(ZN_comppad_name) ? AvARRAY(ZN_comppad_name)[off]
                                                                : nullptr;
    // The whole && chain is the condition, so a slot whose name entry is null or undefined still
    // returns off.
    return name && name != &ZN_sv_undef && PadnameIS(name, PADNAME_OUR) ? NOT_IN_PAD : off;
}

// The length is compared first, so memcmp reads two bytes that exist and a longer name such as
// `$_x` does not match.
bool S_names_topic(PADOFFSET off) {
    SV* name = ZN_comppad_name && static_cast<I64>(off) <= AvFILLp(ZN_comppad_name)
                   ? AvARRAY(ZN_comppad_name)[off]
                   : nullptr;
    return name && name != &ZN_sv_undef && SvPOK(name) && SvCUR(name) == 2 &&
           std::memcmp(SvPVX(name), "$_", 2) == 0;
}

// The two bounds of a range, taken out of its flip-flop and threaded as a
// two-item list that the loop counts between.
OP* S_range_bounds(OP* expr) {
    OP* flop = S_first(expr);
    OP* flip = S_first(flop);
    LOGOP* range = cLOGOPx(S_first(flip));
    OP* left = range->first;
    OP* right = left->sibling;
    // The bounds are cut loose from the range op, so that freeing expr below does not free them
    // too.
    range->flags &= static_cast<U8>(~OPf_KIDS);
    range->first = nullptr;
    left->sibling = nullptr;

    OP* listop = Zarn_newLISTOP(OP_LIST, 0, left, right);
    OP* pushmark = S_first(listop);
    // The range op holds the start of the left bound in next and that of the right bound in other.
    // Both must be copied before expr is freed. For `1 .. 10` the order becomes pushmark, 1, 10,
    // list.
    pushmark->next = range->next;
    left->next = range->other;
    right->next = listop;
    listop->next = pushmark;
    Zarn_op_free(expr);
    Zarn_op_null(listop);
    return listop;
}

// Gives the enteriter op the loop record's extra fields.  Nothing points to
// the op yet, so it may move.
OP* S_grow_to_loop(OP* o) {
    auto* grown = static_cast<char*>(Zarn_safesysrealloc(o, sizeof(LOOP)));
    // The reallocation leaves the added bytes undefined; they are cleared so that the loop links
    // start out null.
    std::memset(grown + sizeof(LISTOP), 0, sizeof(LOOP) - sizeof(LISTOP));
    return reinterpret_cast<OP*>(grown);
}

}  // namespace

// Settles the loop variable first (a glob operand or a pad slot), then the list, and joins them in
// an enteriter op. That op goes to Zarn_newWHILEOP with an iter op as the condition, so foreach
// shares the linking of while.
extern "C" OP* Zarn_newFOROP(I32 flags, char* label, I32 forline, OP* sv, OP* expr, OP* block,
                             OP* cont) {
    U8 iterpflags = 0;
    PADOFFSET padoff = 0;
    if (sv) {
        if (OpTYPE(sv) == OP_RV2SV) {
            iterpflags = sv->op_private & OPpOUR_INTRO;
            // The label is a plain string, not one of the ops handed to S_op_retype, so it is
            // freed here before a masked op ends the compilation.
            if (S_op_masked(OP_RV2GV)) Zarn_safesysfree(label);
            S_op_retype(sv, OP_RV2GV, {sv, expr, block, cont});
            OP* kid = S_has_kids(sv) ? S_first(sv) : nullptr;
            if (kid && OpTYPE(kid) == OP_GV && cSVOPx(kid)->sv == ZN_defgv) iterpflags |= OPpITER_DEF;
        } else if (OpTYPE(sv) == OP_PADSV) {
            iterpflags = sv->op_private & OPpLVAL_INTRO;
            // A lexical variable is known by its slot alone: sv becomes null and the slot number
            // ends up in the targ of the loop.
            padoff = sv->targ;
            sv->targ = 0;  // the slot stays with the loop
            Zarn_op_free(sv);
            sv = nullptr;
            if (S_names_topic(padoff)) iterpflags |= OPpITER_DEF;
        } else {
            Zarn_croak("Can't use %s for loop variable", OP_DESC(sv));
        }
    } else {
        // `for (LIST)` without a variable uses a visible lexical $_ and otherwise the package one.
        const PADOFFSET off = S_lexical_topic();
        if (off == NOT_IN_PAD)
            sv = Zarn_newGVOP(OP_GV, 0, ZN_defgv);
        else
            padoff = off;
        iterpflags |= OPpITER_DEF;
    }

    I32 iterflags = 0;
    if (OpTYPE(expr) == OP_RV2AV || OpTYPE(expr) == OP_PADAV) {
        // The loop walks the array itself and sees elements pushed meanwhile.
        expr = Zarn_mod(S_force_list(Zarn_scalar(Zarn_ref(expr, OP_ITER))), OP_GREPSTART);
        // OPf_STACKED tells the loop that its operand is an array or a pair of bounds, not the
        // items themselves.
        iterflags |= OPf_STACKED;
    } else if (OpTYPE(expr) == OP_NULL && S_has_kids(expr) && S_first(expr) &&
               OpTYPE(S_first(expr)) == OP_FLOP) {
        expr = S_range_bounds(expr);
        iterflags |= OPf_STACKED;
    } else {
        // The items are marked as modifiable because the loop variable is an alias of each one.
        expr = Zarn_mod(S_force_list(expr), OP_GREPSTART);
    }

    OP* items = Zarn_append_elem(OP_LIST, expr, Zarn_scalar(sv));
    OP* loop = Zarn_list(Zarn_convert(OP_ENTERITER, iterflags, items));
    // This assigns and does not merge, so it must come after Zarn_convert and replaces what that
    // call left in op_private.
    loop->op_private = iterpflags;
    // The record must have grown before Zarn_newWHILEOP stores redoop, nextop and lastop in the
    // added part.
    loop = S_grow_to_loop(loop);
    loop->targ = padoff;

    OP* wop = Zarn_newWHILEOP(flags, 1, loop, forline, Zarn_newOP(OP_ITER, 0), block, cont, 0);
    if (ZN_parser) ZN_parser->statement_line = static_cast<U32>(forline);
    return Zarn_newSTATEOP(0, label, wop);
}

extern "C" OP* Zarn_newLOOPEX(I32 type, OP* label) {
    OP* o;
    if (type == OP_GOTO && label && OpTYPE(label) != OP_CONST) {
        // For `goto &name` the call is turned into a reference to the sub, so the sub is not
        // called to compute a target.
        if (OpTYPE(label) == OP_ENTERSUB && !(label->flags & OPf_STACKED))
            label = Zarn_newUNOP(OP_REFGEN, 0, Zarn_mod(label, OP_REFGEN));
        o = Zarn_newUNOP(OP_GOTO, OPf_STACKED, label);
    } else {
        if (!label || (OpTYPE(label) == OP_STUB && (label->flags & OPf_PARENS))) {
            o = Zarn_newOP(type, OPf_SPECIAL);
        } else {
            const char* text = "";
            if (OpTYPE(label) == OP_CONST && cSVOPx(label)->sv) {
                STRLEN len = 0;
                text = SvPV(cSVOPx(label)->sv, len);
            }
            // The text belongs to the constant of the label op, which is freed below, so the new
            // op needs its own copy.
            o = Zarn_newPVOP(type, 0, Zarn_savesharedpv(text));
        }
        Zarn_op_free(label);
    }
    ZN_hints |= HINT_BLOCK_SCOPE;
    return o;
}

// ============================================================ given and when

// An array or hash operand stands for a reference to it.
namespace {

OP* S_ref_array_or_hash(OP* cond) {
    if (!cond) return cond;
    const unsigned t = OpTYPE(cond);
    // Without the reference, the scalar context given to the condition later would turn `given
    // (@a)` into the element count.
    if (t == OP_PADAV || t == OP_PADHV || t == OP_RV2AV || t == OP_RV2HV)
        return Zarn_newUNOP(OP_REFGEN, 0, Zarn_mod(cond, OP_REFGEN));
    return cond;
}

// Shared by given and when. With a condition the order is condition, enter op, block, leave op;
// the enter op can also go to the leave op through other, which skips the block. A null condition,
// as for `default`, starts at the enter op and sets OPf_SPECIAL.
OP* S_newGIVWHENOP(OP* cond, OP* block, unsigned enter_type, unsigned leave_type,
                          PADOFFSET topic_slot) {
    LOGOP* enterop = S_new_record<LOGOP>(enter_type);
    enterop->flags = OPf_KIDS;
    enterop->op_private = 0;
    enterop->targ = topic_slot == NOT_IN_PAD ? 0 : topic_slot;

    OP* o = Zarn_newUNOP(static_cast<I32>(leave_type), 0, enterop);
    if (cond) {
        enterop->first = Zarn_scalar(cond);
        cond->sibling = block;
        // The start of the condition is read before its next is redirected to the enter op.
        o->next = S_linklist(cond);
        cond->next = enterop;
    } else {
        enterop->first = block;
        enterop->flags |= OPf_SPECIAL;
        o->next = enterop;
    }
    S_op_mask_test(enter_type, {o});
    // The record was made by hand, so its check runs here, once the kids are attached. The result
    // is dropped: the check must leave the record in place.
    ZN_check[enter_type](enterop);

    enterop->next = S_linklist(block);
    block->next = o;
    enterop->other = o;
    return o;
}

// Decides whether `when (EXPR)` uses EXPR as its test or matches it against the topic. For `or`
// the left side alone decides, for `and` both must qualify: `$x > 3 || $y` is a test, `$x > 3 &&
// $y` is matched.
bool S_looks_like_bool(OP* o) {
    switch (OpTYPE(o)) {
    case OP_OR: case OP_DOR:
        return S_looks_like_bool(S_first(o));
    case OP_AND:
        return S_looks_like_bool(S_first(o)) && S_looks_like_bool(S_first(o)->sibling);
    case OP_NULL: case OP_SCALAR:
        return S_has_kids(o) && S_first(o) && S_looks_like_bool(S_first(o));
    case OP_CONST: {
        SV* sv = cSVOPx(o)->sv;
        // Compares addresses, so only the shared yes and no values count; `when (1)` is still
        // matched against the topic.
        return sv == &ZN_sv_yes || sv == &ZN_sv_no;
    }
    case OP_ENTERSUB:
    case OP_NOT: case OP_XOR:
    case OP_EQ: case OP_NE: case OP_LT: case OP_GT: case OP_LE: case OP_GE:
    case OP_I_EQ: case OP_I_NE: case OP_I_LT: case OP_I_GT: case OP_I_LE: case OP_I_GE:
    case OP_SEQ: case OP_SNE: case OP_SLT: case OP_SGT: case OP_SLE: case OP_SGE:
    case OP_SMARTMATCH:
    case OP_FTRREAD: case OP_FTRWRITE: case OP_FTREXEC: case OP_FTEREAD: case OP_FTEWRITE:
    case OP_FTEEXEC: case OP_FTIS: case OP_FTROWNED: case OP_FTEOWNED: case OP_FTZERO:
    case OP_FTSOCK: case OP_FTCHR: case OP_FTBLK: case OP_FTFILE: case OP_FTDIR:
    case OP_FTPIPE: case OP_FTSUID: case OP_FTSGID: case OP_FTSVTX: case OP_FTLINK:
    case OP_FTTTY: case OP_FTTEXT: case OP_FTBINARY:
    case OP_DEFINED: case OP_EXISTS: case OP_MATCH: case OP_EOF:
    case OP_FLOP:
        return true;
    default:
        return false;
    }
}

}  // namespace

extern "C" OP* Zarn_newGIVENOP(OP* cond, OP* block, PADOFFSET defsv_off) {
    return S_newGIVWHENOP(S_ref_array_or_hash(cond), block, OP_ENTERGIVEN, OP_LEAVEGIVEN, defsv_off);
}

// A null cond makes a default block. A condition that is not boolean by its form becomes a
// smartmatch with the topic on the left.
extern "C" OP* Zarn_newWHENOP(OP* cond, OP* block) {
    OP* test = cond;
    if (cond && !S_looks_like_bool(cond)) {
        OP* topic = S_newDEFSVOP();
        OP* against = Zarn_scalar(S_ref_array_or_hash(cond));
        test = Zarn_newBINOP(OP_SMARTMATCH, OPf_SPECIAL, topic, against);
    }
    // Passing the block's own type appends the break to the block's list, so a finished when block
    // leaves the enclosing given.
    block = Zarn_append_elem(static_cast<I32>(OpTYPE(block)), block, Zarn_newOP(OP_BREAK, OPf_SPECIAL));
    return S_newGIVWHENOP(test, block, OP_ENTERWHEN, OP_LEAVEWHEN, 0);
}
