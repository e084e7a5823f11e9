// Statements, blocks and conditions: the statement op in front of every
// statement, the scope around a block, the program roots, and the builders
// of &&, ||, //, their assignment forms, xor, ?: and the flip-flop range,
// which drop a branch that a constant condition never takes.
#include <cstring>

#include "value/av.h"
#include "compile/cop.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "compile/op_internal.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "compile/parser.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "compile/toke.h"
#include "base/util.h"

namespace {

inline bool S_has_kids(const OP* o) { return (o->flags & OPf_KIDS) != 0; }
inline OP* S_first(OP* o) { return cUNOPx(o)->first; }

template <class Record>
Record* S_new_record(unsigned type) {
    // The record comes zero-filled, so links, targ and private bits that a builder does not set
    // start out null or 0.
    auto* o = static_cast<Record*>(Zarn_safesyscalloc(1, sizeof(Record)));
    OpCHANGE_TYPE(o, type);
    return o;
}

// Refuses a masked op type (freeing what was built) and runs the type's
// check function; the callers keep their own op.
void S_mask_and_check(OP* o) {
    S_op_mask_test(OpTYPE(o), {o});
    ZN_check[OpTYPE(o)](o);
}

// A statement's own copy of the lexical warnings: a length word, then the
// mask bytes.  The special values are shared as they are.
STRLEN* S_dup_warnings(STRLEN* warnings) {
    if (COPWARN_is_special(warnings)) return warnings;
    // The length word counts the mask bytes alone, so its own size is added: with an 8-byte STRLEN
    // and a 12-byte mask, 20 bytes are copied.
    const size_t size = sizeof(STRLEN) + warnings[0];
    auto* copy = static_cast<STRLEN*>(Zarn_safesysmalloc(size));
    std::memcpy(copy, warnings, size);
    return copy;
}

// Lets the debugger set a breakpoint on the statement: the file's line
// array element for the line records the statement op.
void S_record_breakable(COP* cop) {
    GV* filegv = cop->filegv;
    if (!filegv || !GvGP(filegv) || !GvAV(filegv)) return;
    SV** svp = Zarn_av_fetch(GvAV(filegv), static_cast<I32>(cop->line), false);
    if (!svp || !*svp || *svp == &ZN_sv_undef) return;
    SV* sv = *svp;
    if (SvTYPE(sv) < SVt_PVIV) Zarn_sv_upgrade(sv, SVt_PVIV);
    // The op's address goes in as a plain integer beside any string the element holds. No
    // reference is taken, so the element does not keep the op alive.
    SvIVX(sv) = static_cast<IV>(reinterpret_cast<intptr_t>(cop));
    SvFLAG_on(sv, SVf_IOK | SVp_IOK);
}

}  // namespace

// Builds the statement op from the compiler's current state and puts it in front of o, which may
// be null, as when S_finish_body asks for an empty body. The label's ownership passes to this
// function.
extern "C" OP* Zarn_newSTATEOP(I32 flags, char* label, OP* o) {
    const U32 seq = Zarn_intro_my();
    // The debugger's own package gets the plain type, so stepping does not stop inside the
    // debugger itself.
    const bool debugging = (ZN_zarndb & 2) && ZN_curcop->line && ZN_curstash != ZN_debstash;
    const unsigned type = debugging ? OP_DBSTATE : OP_NEXTSTATE;
    // The mask test is given only o to free, so the label has to be released before it refuses.
    if (S_op_masked(type)) Zarn_safesysfree(label);
    S_op_mask_test(type, {o});
    COP* cop = S_new_record<COP>(type);
    cop->flags = static_cast<U8>(flags);
    cop->hints = ZN_hints;
    ZN_compiling.hints = ZN_hints;
    // An op whose next is itself counts as a leaf that starts its own thread; Zarn_newRANGE relies
    // on the same convention.
    cop->next = cop;
    cop->cop_seq = seq;
    cop->warnings = S_dup_warnings(ZN_curcop->warnings);
    cop->hints_hash = ZN_curcop->hints_hash;
    // The hints chain is shared with the current statement, hence the extra reference. A label
    // then gives this op a new chain head, leaving the current statement's pointer as it was.
    if (cop->hints_hash) cop->hints_hash->refcounted_he_refcnt++;
    if (label) {
        cop->hints_hash = Zarn_store_cop_label(cop->hints_hash, label);
        // Zarn_block_end reads this bit and passes it on to the enclosing block.
        ZN_hints |= HINT_BLOCK_SCOPE;
        Zarn_save_freepv(label);
    }
    // The parser's statement line serves one statement: it is used and reset here, so a later
    // statement without one of its own falls back to the current line.
    if (ZN_parser && ZN_parser->statement_line != PARSER_NO_LINE) {
        cop->line = ZN_parser->statement_line;
        ZN_parser->statement_line = PARSER_NO_LINE;
    } else {
        cop->line = ZN_curcop->line;
    }
    cop->filegv = SvREFCNT_inc(ZN_curcop->filegv);
    cop->stash = ZN_curstash;
    if ((ZN_zarndb & (2 | 0x400)) && ZN_curstash != ZN_debstash) S_record_breakable(cop);
    if (flags & OPf_SPECIAL) Zarn_op_null(cop);
    return Zarn_prepend_elem(OP_LINESEQ, cop, o);
}

// Returns the save stack height from before anything was saved. The matching Zarn_block_end needs
// that value to undo exactly what this block saved.
extern "C" int Zarn_block_start(int full) {
    const int floor = ZN_savestack_ix;
    Zarn_pad_block_start(full);
    Zarn_save_hints();
    // Cleared after the hints are saved, so at the block's end the bit tells whether something
    // inside this block set it.
    ZN_hints &= ~HINT_BLOCK_SCOPE;
    Zarn_save_pushptr(ZN_compiling.warnings, SK_WARNINGS);
    // The old pointer is saved first and then replaced by a private copy, so a warnings change
    // inside the block leaves the outer mask alone.
    ZN_compiling.warnings = S_dup_warnings(ZN_compiling.warnings);
    return floor;
}

extern "C" OP* Zarn_block_end(I32 floor, OP* seq) {
    // Must be read before the scope is left, because unwinding brings back the outer hints and
    // this block's bit would be lost. It is added to the restored hints below.
    const bool needs_scope = (ZN_hints & HINT_BLOCK_SCOPE) != 0;
    OP* result = S_scalarseq(seq);
    if (ZN_savestack_ix > floor) Zarn_leave_scope(floor);
    ZN_compiling.hints = ZN_hints;
    if (needs_scope) ZN_hints |= HINT_BLOCK_SCOPE;
    Zarn_pad_leavemy();
    return result;
}

namespace {

bool S_is_live_statement(const OP* o) {
    return o && (OpTYPE(o) == OP_NEXTSTATE || OpTYPE(o) == OP_DBSTATE);
}

}  // namespace

// Picks between two kinds of scope. An ENTER/LEAVE pair is used for a parenthesised op, under
// debug bit 4 or with tainting on; otherwise a SCOPE op is enough, made from an existing statement
// list or wrapped around a single expression.
extern "C" OP* Zarn_scope(OP* o) {
    if (!o) return o;
    if ((o->flags & OPf_PARENS) || (ZN_zarndb & 4) || ZN_tainting) {
        o = Zarn_prepend_elem(OP_LINESEQ, Zarn_newOP(OP_ENTER, 0), o);
        S_op_retype(o, OP_LEAVE, {o});
    } else if (OpTYPE(o) == OP_LINESEQ) {
        S_op_retype(o, OP_SCOPE, {o});
        OP* kid = S_has_kids(o) ? S_first(o) : nullptr;
        // The light scope drops its leading statement op and one directly behind it: kids
        // NEXTSTATE, NEXTSTATE, PRINT leave only PRINT live. A list with one kid is fine, since
        // the test accepts a null sibling.
        if (S_is_live_statement(kid)) {
            Zarn_op_null(kid);
            if (S_is_live_statement(kid->sibling)) Zarn_op_null(kid->sibling);
        }
    } else {
        o = Zarn_newLISTOP(OP_SCOPE, 0, o, nullptr);
    }
    return o;
}

// Hands the compiled tree to the debugger's DB::postponed, when it exists.
namespace {

void S_announce_to_debugger() {
    CV* cv = Zarn_get_cvn_flags("DB::postponed", 13, 0);
    if (!cv) return;
    SV** sp = ZN_stack_sp;
    push_mark(sp);
    // Extending the stack may move it, so the returned pointer replaces the old one before the
    // push.
    sp = stack_extend(sp, 1);
    *++sp = ZN_compiling.filegv;
    ZN_stack_sp = sp;
    Zarn_call_sv(cv, G_DISCARD);
}

// Call this after S_linklist has returned the start. The targ of a refcounted root holds its
// reference count, here 1 for the variable that holds the root, and the null next ends execution
// at the root.
void S_finish_root(OP* root) {
    root->op_private |= OPpREFCOUNTED;
    root->targ = 1;
    root->next = nullptr;
}

}  // namespace

extern "C" void Zarn_newPROG(OP* o) {
    if (ZN_in_eval) {
        if (ZN_eval_root) return;
        ZN_eval_root = Zarn_newUNOP(OP_LEAVEEVAL, (ZN_in_eval & 4) ? OPf_SPECIAL : 0, o);
        ZN_eval_start = S_linklist(ZN_eval_root);
        S_finish_root(ZN_eval_root);
        // The optimiser can die (a field its class lacks): the tree goes
        // with the die, and leaving the eval restores the root before it.
        held_op root(ZN_eval_root);
        if (ZN_peepp) ZN_peepp(ZN_eval_start);
        // The optimiser returned normally, so the guard lets go and ZN_eval_root alone holds the
        // tree.
        root.take();
        return;
    }
    // An empty program gets no root and no start; the stub is simply released.
    if (OpTYPE(o) == OP_STUB) {
        ZN_comppad_name = nullptr;
        ZN_compcv = nullptr;
        S_op_destroy(o);
        return;
    }
    // Works from the inside out: void context first, then the parentheses mark, which makes
    // Zarn_scope choose the ENTER/LEAVE form for the main program.
    ZN_main_root = Zarn_scope(Zarn_sawparens(Zarn_scalarvoid(o)));
    ZN_curcop = &ZN_compiling;
    ZN_main_start = S_linklist(ZN_main_root);
    S_finish_root(ZN_main_root);
    if (ZN_peepp) ZN_peepp(ZN_main_start);
    ZN_compcv = nullptr;
    // Runs last, when the root and start are complete and optimised, because the called sub is
    // ordinary code that may look at them.
    if (ZN_zarndb & 8) S_announce_to_debugger();
}

// ============================================================ conditions

OP* S_search_const(OP* o) {
    // Finds the constant that an expression comes down to, looking through null ops and blocks.
    // Null means the value is not known at compile time.
    switch (OpTYPE(o)) {
    case OP_CONST:
        return o;
    case OP_NULL:
        return S_has_kids(o) ? S_search_const(S_first(o)) : nullptr;
    case OP_LINESEQ: case OP_LEAVE: case OP_SCOPE: {
        if (!S_has_kids(o)) return nullptr;
        OP* last = cLISTOPx(o)->last;
        OP* kid = S_first(o);
        // Skips leading ops that do no work. What remains must be the last kid, or folding would
        // discard real work: ENTER, NEXTSTATE, CONST yields the constant, while NEXTSTATE, a call,
        // CONST stops at the call and yields null. If every kid was skipped, the last may still be
        // a null op around a constant.
        while (kid) {
            const unsigned t = OpTYPE(kid);
            if (t != OP_NULL && t != OP_NEXTSTATE && t != OP_ENTER) break;
            kid = kid->sibling;
        }
        if (!kid) return last ? S_search_const(last) : nullptr;
        return kid == last ? S_search_const(kid) : nullptr;
    }
    default:
        return nullptr;
    }
}

// Truth of a constant: an undefined one is false without reading magic.
namespace {

bool S_const_true(SV* sv) { return sv && SvOK(sv) && SvTRUE(sv); }

bool S_is_undecidable_my(OP* o) {
    // In a list the first kid is stepped over, so the declaration looked at is the one behind it.
    if (OpTYPE(o) == OP_LIST && S_has_kids(o) && S_first(o)) o = S_first(o)->sibling;
    if (!o) return false;
    const unsigned t = OpTYPE(o);
    return (t == OP_PADSV || t == OP_PADAV || t == OP_PADHV) &&
           (o->op_private & OPpLVAL_INTRO) && !(o->op_private & OPpPAD_STATE);
}

// The type whose false but defined results a condition may mistake for
// the end of its input, or 0.
unsigned S_zero_prone_test(OP* first) {
    OP* k1 = S_first(first);
    if (!k1) return 0;
    OP* k2 = k1->sibling;
    // This shape is an assignment from a readline that was folded into the readline op, so no
    // SASSIGN is left to recognise.
    if (OpTYPE(first) == OP_NULL && k2 && OpTYPE(k2) == OP_READLINE &&
        (k2->flags & OPf_STACKED) && OpWANT(k1) == OPf_WANT_SCALAR)
        return OP_READLINE;
    if (OpTYPE(first) == OP_SASSIGN) {
        const unsigned t = OpTYPE(k1);
        if (t == OP_READDIR || t == OP_GLOB || t == OP_EACH) return t;
        // A nulled op keeps its former type in targ, which still identifies the glob.
        if (t == OP_NULL && k1->targ == OP_GLOB) return OP_GLOB;
    }
    return 0;
}

void S_warn_zero_prone(OP* first) {
    const unsigned warnop = S_zero_prone_test(first);
    if (!warnop) return;
    const U32 oldline = ZN_curcop->line;
    // The warning should name the line where the statement began, not the one the parser has
    // reached.
    if (ZN_parser && ZN_parser->statement_line != PARSER_NO_LINE)
        ZN_curcop->line = ZN_parser->statement_line;
    Zarn_warner(packWARN(WARN_MISC), "Value of %s%s can be \"0\"; test with defined()",
                ZN_op_desc[warnop],
                (warnop == OP_READLINE || warnop == OP_GLOB) ? " construct" : "() operator");
    ZN_curcop->line = oldline;
}

}  // namespace

// Builds a short-circuit op or folds it away. The operands come by address so that the slot of an
// operand freed by folding can be set to null; the result is then the surviving operand, possibly
// wrapped.
OP* S_new_logop(I32 type, I32 flags, OP** firstp, OP** otherp) {
    OP* first = *firstp;
    OP* other = *otherp;
    if (type == OP_XOR)
        return Zarn_newBINOP(OP_XOR, flags, Zarn_scalar(first), Zarn_scalar(other));

    S_scalarboolean(first);
    bool negate = false;
    // Removes negations by De Morgan's rule: !a && !b becomes !(a || b), so a=0, b=0 gives 1
    // either way. If only the first operand is negated, !a && b becomes a || b; that can return a
    // different value when a is true, so it needs the OPf_SPECIAL mark.
    if (OpTYPE(first) == OP_NOT && S_has_kids(first) &&
        ((first->flags & OPf_SPECIAL) || (other && OpTYPE(other) == OP_NOT)) &&
        (type == OP_AND || type == OP_OR)) {
        type = type == OP_AND ? OP_OR : OP_AND;
        Zarn_op_null(first);
        if (other && OpTYPE(other) == OP_NOT) {
            Zarn_op_null(other);
            negate = true;
        }
    }

    if (OP* cstop = S_search_const(first)) {
        if (cstop->op_private & OPpCONST_STRICT)
            S_no_bareword_allowed(cstop);
        else if (cstop->op_private & OPpCONST_BARE)
            Zarn_ck_warner(packWARN(WARN_BAREWORD), "Bareword found in conditional");
        SV* sv = cSVOPx(cstop)->sv;
        // True when the constant does not settle the result, so the answer is the other operand: 1
        // && f(), 0 || f() and undef // f() all become f(). In 0 // f() the 0 is defined, so the
        // constant stays and f() is freed.
        const bool undecided = (type == OP_AND && S_const_true(sv)) ||
                               (type == OP_OR && !S_const_true(sv)) ||
                               (type == OP_DOR && !(sv && SvOK(sv)));
        OP* result;
        if (undecided) {
            *firstp = nullptr;
            if (other && OpTYPE(other) == OP_CONST) other->op_private |= OPpCONST_SHORTCIRCUIT;
            Zarn_op_free(first);
            result = other;
            if (result && OpTYPE(result) == OP_LEAVE)
                result = Zarn_newUNOP(OP_NULL, OPf_SPECIAL, result);
        } else {
            // A statement such as "my $x if 0" arrives here as 0 && my $x: the declaration would
            // be freed and never run.
            if (other && S_is_undecidable_my(other))
                Zarn_ck_warner_d(packWARN(WARN_DEPRECATED),
                                 "Deprecated use of my() in false conditional");
            *otherp = nullptr;
            if (OpTYPE(first) == OP_CONST) first->op_private |= OPpCONST_SHORTCIRCUIT;
            Zarn_op_free(other);
            result = first;
        }
        if (negate) result = Zarn_newUNOP(OP_NOT, 0, result);
        return result;
    }

    // The // operator is left out because it already tests for definedness, so a "0" does not end
    // the loop.
    if (S_has_kids(first) && type != OP_DOR && Zarn_ckwarn(packWARN(WARN_MISC)))
        S_warn_zero_prone(first);

    if (!other) return first;
    // The test has already evaluated the left side, so the inner assignment finds its operands in
    // swapped order.
    if (type == OP_ANDASSIGN || type == OP_ORASSIGN || type == OP_DORASSIGN)
        other->op_private |= OPpASSIGN_BACKWARDS;

    LOGOP* logop = S_new_record<LOGOP>(static_cast<unsigned>(type));
    logop->first = first;
    logop->flags = static_cast<U8>(flags | OPf_KIDS);
    logop->other = S_linklist(other);
    // The flags argument packs two bytes, the low one for flags and the next for private bits:
    // 0x0240 gives 0x40 plus OPf_KIDS, and private 0x02 | 1 = 3.
    logop->op_private = static_cast<U8>(1 | (flags >> 8));
    // Until the parent is threaded, next holds the entry of the first operand. At run time first
    // leads to the logop, which either enters other or goes past it.
    logop->next = S_linklist(first);
    first->next = logop;
    first->sibling = other;
    S_mask_and_check(logop);

    OP* o = Zarn_newUNOP(negate ? OP_NOT : OP_NULL, 0, logop);
    // The wrapper is where the paths meet: other continues there when it has run.
    other->next = o;
    return o;
}

extern "C" OP* Zarn_newLOGOP(I32 type, I32 flags, OP* first, OP* other) {
    // Folding clears only these local copies, so a caller must not touch its own operand pointers
    // afterwards.
    return S_new_logop(type, flags, &first, &other);
}

extern "C" OP* Zarn_newCONDOP(I32 flags, OP* first, OP* trueop, OP* falseop) {
    // With one arm missing this is a plain condition: no false arm makes it first && trueop, no
    // true arm first || falseop.
    if (!falseop) return Zarn_newLOGOP(OP_AND, 0, first, trueop);
    if (!trueop) return Zarn_newLOGOP(OP_OR, 0, first, falseop);

    S_scalarboolean(first);
    if (OP* cstop = S_search_const(first)) {
        const bool truth = S_const_true(cSVOPx(cstop)->sv);
        OP* live = truth ? trueop : falseop;
        OP* dead = truth ? falseop : trueop;
        // The constant lies inside first, so its flags must be read before first is freed.
        if ((cstop->op_private & (OPpCONST_BARE | OPpCONST_STRICT)) ==
            (OPpCONST_BARE | OPpCONST_STRICT))
            S_no_bareword_allowed(cstop);
        Zarn_op_free(first);
        Zarn_op_free(dead);
        if (OpTYPE(live) == OP_LEAVE) live = Zarn_newUNOP(OP_NULL, OPf_SPECIAL, live);
        return live;
    }

    LOGOP* logop = S_new_record<LOGOP>(OP_COND_EXPR);
    logop->first = first;
    logop->flags = static_cast<U8>(flags | OPf_KIDS);
    logop->op_private = static_cast<U8>(1 | (flags >> 8));
    logop->other = S_linklist(trueop);
    // Here next leads to the false arm and other to the true arm. The entry of the condition
    // therefore cannot be kept in next, as S_new_logop does; it is held in start and stored in the
    // wrapper at the end.
    logop->next = S_linklist(falseop);
    OP* start = S_linklist(first);
    first->sibling = trueop;
    trueop->sibling = falseop;
    S_mask_and_check(logop);
    first->next = logop;

    OP* o = Zarn_newUNOP(OP_NULL, 0, logop);
    trueop->next = o;
    falseop->next = o;
    o->next = start;
    return o;
}

// A pad slot that keeps a flip-flop's state.
namespace {

PADOFFSET S_flipflop_state() {
    const PADOFFSET slot = Zarn_pad_alloc(OP_RANGE, SVs_PADMY);
    // PVNV gives the slot room for a string and a number at once.
    Zarn_sv_upgrade(ZN_curpad[slot], SVt_PVNV);
    return slot;
}

}  // namespace

extern "C" OP* Zarn_newRANGE(I32 flags, OP* left, OP* right) {
    S_op_mask_test(OP_RANGE, {left, right});
    // Taken now because left's next is redirected to the flip op further down.
    OP* const left_start = S_linklist(left);
    LOGOP* range = S_new_record<LOGOP>(OP_RANGE);
    range->first = left;
    range->flags = OPf_KIDS;
    range->other = S_linklist(right);
    range->op_private = static_cast<U8>(1 | (flags >> 8));
    left->sibling = right;

    OP* flip = Zarn_newUNOP(OP_FLIP, flags, range);
    OP* flop = Zarn_newUNOP(OP_FLOP, 0, flip);
    OP* o = Zarn_newUNOP(OP_NULL, 0, flop);
    // The range op is the entry of the whole construct: threading it as a
    // leaf makes every evaluation start there, so a flip-flop that is on
    // goes straight to the right operand.
    range->next = range;
    S_linklist(flop);
    // The final wiring: while the range is off, control runs through left to flip and, if that
    // fails, on to o; while it is on, it enters right through other and ends at flop.
    range->next = left_start;
    left->next = flip;
    right->next = flop;

    range->targ = S_flipflop_state();
    flip->targ = S_flipflop_state();
    // A constant bound is compared with the current input line number, so in "if (2..5)" both ops
    // get the flag.
    flip->op_private = OpTYPE(left) == OP_CONST ? OPpFLIP_LINENUM : 0;
    flop->op_private = OpTYPE(right) == OP_CONST ? OPpFLIP_LINENUM : 0;
    flip->next = o;
    // Two constant bounds leave o unthreaded: list context then builds the
    // list at compile time.
    if (!flip->op_private || !flop->op_private) S_linklist(o);
    return o;
}

OP* S_newDEFSVOP(void) {
    const PADOFFSET off = Zarn_pad_findmy("$_", 2, 0);
    if (off != NOT_IN_PAD && ZN_comppad_name) {
        SV* name = AvARRAY(ZN_comppad_name)[off];
        // An "our" entry is only an alias of the package variable, so it takes the glob path below
        // like an undeclared $_.
        if (!(name && PadnameIS(name, PADNAME_OUR))) {
            OP* o = Zarn_newOP(OP_PADSV, 0);
            o->targ = off;
            return o;
        }
    }
    return Zarn_newSVREF(Zarn_newGVOP(OP_GV, 0, ZN_defgv));
}
