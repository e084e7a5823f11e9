// Pattern ops at compile time: the pattern op itself, its completion with
// the pattern (compiled now when constant, else by a regcomp op at run time)
// and the replacement of s///, and the binding operators =~ and !~.
#include <cstring>

#include "compile/cop.h"
#include "value/gv.h"
#include "compile/op_internal.h"
#include "regex/regexp.h"
#include "compile/op_internal.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "compile/parser.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "base/util.h"

namespace {

inline OP* S_first(OP* o) { return cUNOPx(o)->first; }
inline bool S_has_kids(const OP* o) { return (o->flags & OPf_KIDS) != 0; }

// Fills in the record only: nothing is folded, masked, checked or linked, so callers test the mask
// and set next themselves.
LOGOP* S_new_logop_record(unsigned type, OP* first, OP* other) {
    auto* o = static_cast<LOGOP*>(Zarn_safesyscalloc(1, sizeof(LOGOP)));
    OpCHANGE_TYPE(o, type);
    o->first = first;
    o->flags = OPf_KIDS;
    o->op_private = 1;
    o->other = other;
    return o;
}

}  // namespace

extern "C" OP* Zarn_newPMOP(I32 type, I32 flags) {
    auto* pm = static_cast<PMOP*>(Zarn_safesyscalloc(1, sizeof(PMOP)));
    OpCHANGE_TYPE(pm, static_cast<unsigned>(type));
    pm->flags = static_cast<U8>(flags);
    // The second byte of the argument goes to op_private, the first to flags.
    pm->op_private = static_cast<U8>(flags >> 8);
    if (ZN_hints & HINT_RE_TAINT) pm->pmflags |= PMf_RETAINT;
    if (ZN_hints & HINT_LOCALE) pm->pmflags |= PMf_LOCALE;
    S_op_mask_test(static_cast<unsigned>(type), {pm});
    // The check may return another op, so callers go on with the result and not with pm.
    return ZN_check[type](pm);
}

// Takes the replacement (the last item) off the list of s/// or tr///.
namespace {

OP* S_take_replacement(OP* expr) {
    if (!expr || !S_has_kids(expr) || OpRECORD(expr) != OPREC_LISTOP) return nullptr;
    LISTOP* list = cLISTOPx(expr);
    OP* repl = list->last;
    OP* before = list->first;
    // A list with a single kid holds no replacement.
    if (!repl || before == repl) return nullptr;
    while (before->sibling != repl) before = before->sibling;
    // The item before the replacement becomes the last one: pushmark, pattern, replacement turns
    // into pushmark, pattern.
    before->sibling = nullptr;
    list->last = before;
    return repl;
}

// A list of one item after its pushmark is replaced by the item.
OP* S_single_item(OP* expr) {
    if (OpTYPE(expr) != OP_LIST || !S_has_kids(expr)) return expr;
    OP* mark = S_first(expr);
    OP* item = mark ? mark->sibling : nullptr;
    // Two or more items stay a list, which Zarn_pmruntime then treats as a pattern in several
    // parts.
    if (!item || item->sibling) return expr;
    // The item is unlinked first, because freeing the list frees the kids still attached to it.
    mark->sibling = nullptr;
    cLISTOPx(expr)->last = mark;
    Zarn_op_free(expr);
    return item;
}

// Compiles a constant pattern now.
void S_compile_constant(PMOP* pm, OP* expr) {
    SV* pattern = cSVOPx(expr)->sv;
    U32 flags = pm->pmflags & PMf_COMPILETIME;
    if (pm->flags & OPf_SPECIAL) flags |= RXf_SPLIT;
    // Under `use bytes` the pattern is rebuilt from its raw bytes without the UTF-8 mark, so each
    // byte counts as a character.
    if (SvUTF8(pattern) && IN_BYTES()) {
        STRLEN len;
        const char* bytes = SvPV(pattern, len);
        pattern = Zarn_newSVpvn_flags(bytes, len, SVs_TEMP);
    }
    pm->pmpattern = Zarn_pregcomp(pattern, flags);
    // Freed only after the compilation succeeded. When it throws, the caller's handler frees expr,
    // and an earlier free would make that a second one.
    Zarn_op_free(expr);
}

// A pattern computed at run time: a regcomp op in front of the pattern op.
void S_compile_at_run_time(PMOP* pm, OP* expr, bool multi_part) {
    const bool re_eval = (ZN_hints & HINT_RE_EVAL) != 0;
    // Without `use re 'eval'` the operand is put under regcreset; with it, only an /o pattern is
    // wrapped, by regcmaybe.
    const bool wrapped = (pm->pmflags & PMf_KEEP) || !re_eval;
    if (wrapped) expr = Zarn_newUNOP(re_eval ? OP_REGCMAYBE : OP_REGCRESET, 0, expr);

    LOGOP* rcop = S_new_logop_record(OP_REGCOMP, Zarn_scalar(expr), pm);
    if (re_eval) rcop->flags |= OPf_SPECIAL;
    if (multi_part) {
        rcop->flags |= OPf_STACKED;
        rcop->targ = Zarn_pad_alloc(OP_REGCOMP, SVs_PADTMP);
    }
    // An interpolated value may be a compiled pattern with code blocks, so the sub is treated as
    // one that contains an eval.
    ZN_cv_has_eval = true;

    if (wrapped) {
        S_linklist(expr);
        // The wrapper runs before its operand here, not after it as a unary op normally does:
        // wrapper, operand, regcomp.
        rcop->next = expr;
        S_first(expr)->next = rcop;
    } else {
        // The next of the regcomp op holds the start of its operand until the op is linked in
        // front of the pattern op.
        rcop->next = S_linklist(expr);
        expr->next = rcop;
    }
    Zarn_prepend_elem(static_cast<I32>(OpTYPE(pm)), Zarn_scalar(rcop), pm);
}

// Whether a glob names a variable that the match itself sets ($&, $1, ...).
bool S_is_match_variable(GV* gv) {
    static constexpr char match_vars[] = "&`'123456789+-\016\022";
    if (!gv || !isGV_with_GP(gv) || GvNAMELEN(gv) < 1) return false;
    // Just the first character is looked up, so `$10` counts through its 1. The size less one
    // keeps the closing NUL out of the search.
    return std::memchr(match_vars, GvNAME(gv)[0], sizeof match_vars - 1) != nullptr;
}

// Walks the replacement in execution order; returns true when it reached
// its end, with *has_vars telling whether it reads variables.
bool S_replacement_is_simple(OP* repl, bool* has_vars) {
    OP* previous = nullptr;
    for (OP* cur = S_linklist(repl); cur != repl; previous = cur, cur = cur->next) {
        if (!cur) return false;
        const unsigned t = OpTYPE(cur);
        // Ops that are neither scopes nor flagged as dangerous cannot spoil a single evaluation
        // and are passed over.
        if (t != OP_SCOPE && t != OP_LEAVE && !(ZN_opargs[t] & OA_DANGEROUS)) continue;
        switch (t) {
        case OP_GV:
            *has_vars = true;
            // Such a variable changes with every match, so the replacement has to be computed anew
            // each time.
            if (S_is_match_variable(cSVOPx(cur)->sv)) return false;
            break;
        case OP_RV2CV:
            return false;
        case OP_RV2SV: case OP_RV2AV: case OP_RV2HV: case OP_RV2GV:
            // The variable must come directly from a glob; a name or reference computed at run
            // time is refused.
            if (previous && OpTYPE(previous) != OP_GV) return false;
            break;
        case OP_PADSV: case OP_PADAV: case OP_PADHV: case OP_PADANY:
            *has_vars = true;
            break;
        case OP_PUSHRE:
            break;
        default:
            return false;
        }
    }
    return true;
}

// The replacement part of s///: computed once, or run through substcont.
void S_attach_replacement(PMOP* pm, OP* repl) {
    bool simple = false;
    bool has_vars = false;
    // With /e the replacement is code, so simple stays false and it runs for each match. The
    // current line is moved forward to the end of the construct if it lies before that.
    if (pm->pmflags & PMf_EVAL) {
        if (ZN_parser && ZN_curcop &&
            ZN_curcop->line < static_cast<U32>(ZN_parser->multi_end_line))
            ZN_curcop->line = static_cast<U32>(ZN_parser->multi_end_line);
    } else if (OpTYPE(repl) == OP_CONST) {
        simple = true;
    } else {
        simple = S_replacement_is_simple(repl, &has_vars);
    }

    // Code blocks inside the pattern could change the variables that the replacement reads, so
    // such a pattern does not qualify.
    const bool compiled_plain =
        pm->pmpattern && !(RxBODY(pm->pmpattern)->extflags & RXf_EVAL_SEEN);
    // `s/a/$x/` passes: a simple replacement and a constant pattern, so $x is read once.
    // `s/(a)/$1/` does not, and goes through substcont.
    if (simple && (!has_vars || compiled_plain)) {
        pm->pmflags |= PMf_CONST;
        Zarn_prepend_elem(static_cast<I32>(OpTYPE(pm)), Zarn_scalar(repl), pm);
        return;
    }
    // The pattern is not known yet, so whether one evaluation is enough is left open until run
    // time.
    if (simple && !pm->pmpattern) pm->pmflags |= PMf_MAYBE_CONST;
    S_op_mask_test(OP_SUBSTCONT, {pm, repl});
    LOGOP* rcop = S_new_logop_record(OP_SUBSTCONT, Zarn_scalar(repl), pm);
    rcop->next = S_linklist(repl);
    repl->next = rcop;
    pm->pmreplroot = Zarn_scalar(rcop);
    pm->pmreplstart = S_linklist(rcop);
    // The next of the substcont op served to hold the start of the replacement. It is cleared once
    // pmreplstart has that start, so the chain ends here.
    rcop->next = nullptr;
}

}  // namespace

// Completes a pattern op with its operands and returns that same op. The replacement comes off the
// list first, so that a lone pattern left behind can be reduced to a single item and, if constant,
// compiled at once.
extern "C" OP* Zarn_pmruntime(OP* o, OP* expr, bool isreg) {
    const unsigned type = OpTYPE(o);
    OP* repl = nullptr;
    if (type == OP_SUBST || type == OP_TRANS) repl = S_take_replacement(expr);
    if (isreg) expr = S_single_item(expr);
    if (type == OP_TRANS) return S_pmtrans(o, expr, repl);

    const bool multi_part = isreg && OpTYPE(expr) == OP_LIST;
    // The list op itself does nothing at run time; its items remain as the parts of the pattern.
    if (multi_part) Zarn_op_null(expr);
    ZN_hints |= HINT_BLOCK_SCOPE;

    PMOP* pm = cPMOPx(o);
    if (OpTYPE(expr) == OP_CONST) {
        // A pattern that does not compile dies here, while the ops are still
        // only ours: they go with the die.
        try {
            S_compile_constant(pm, expr);
        } catch (...) {
            Zarn_op_free(expr);
            if (repl) Zarn_op_free(repl);
            Zarn_op_free(o);
            throw;
        }
    } else {
        S_op_mask_test(OP_REGCOMP, {o, expr, repl});
        S_compile_at_run_time(pm, expr, multi_part);
    }

    // Has to follow the pattern step, because the choice made there reads pm->pmpattern.
    if (repl) S_attach_replacement(pm, repl);
    return o;
}

namespace {

bool S_is_pattern_op(unsigned t) { return t == OP_MATCH || t == OP_SUBST || t == OP_TRANS; }

}  // namespace

// Binds left to a pattern op on the right. When right is some other expression, it is made the
// pattern of a new match op and the loop goes round again with that op.
extern "C" OP* Zarn_bind_match(I32 type, OP* left, OP* right) {
    for (;;) {
        const unsigned ltype = OpTYPE(left);
        const unsigned rtype = OpTYPE(right);
        if (ltype == OP_RV2AV || ltype == OP_RV2HV || ltype == OP_PADAV || ltype == OP_PADHV) {
            const char* desc =
                ZN_op_desc[(rtype == OP_SUBST || rtype == OP_TRANS) ? rtype : static_cast<unsigned>(OP_MATCH)];
            const char* sample = (ltype == OP_RV2AV || ltype == OP_PADAV) ? "@array" : "%hash";
            Zarn_ck_warner(packWARN(WARN_MISC), "Applying %s to %s will act on scalar(%s)", desc,
                           sample, sample);
        }
        if (rtype == OP_CONST && (right->op_private & OPpCONST_BARE) &&
            (right->op_private & OPpCONST_STRICT))
            S_no_bareword_allowed(right);

        if (S_is_pattern_op(rtype) && (right->op_private & OPpTARGET_MY)) {
            right->targ = 0;
            right->op_private &= static_cast<U8>(~OPpTARGET_MY);
        }
        // OPf_STACKED means the pattern op already has a target. In `$x =~ ($y =~ /z/)` the inner
        // match is therefore an ordinary expression whose result serves as the pattern.
        if (S_is_pattern_op(rtype) && !(right->flags & OPf_STACKED)) {
            right->flags |= OPf_STACKED;
            // Substitution and transliteration write to their target, so left must be modifiable;
            // a match or an identical tr, which only counts, also accepts a read-only value.
            if (rtype != OP_MATCH && !(rtype == OP_TRANS && (right->op_private & OPpTRANS_IDENTICAL)))
                left = S_mod_owned(left, static_cast<I32>(rtype), right);
            OP* o = rtype == OP_TRANS
                        ? Zarn_newBINOP(OP_NULL, OPf_STACKED, Zarn_scalar(left), right)
                        : Zarn_prepend_elem(static_cast<I32>(rtype), Zarn_scalar(left), right);
            if (type == OP_NOT) return Zarn_newUNOP(OP_NOT, 0, Zarn_scalar(o));
            return o;
        }
        // Passing false for isreg keeps the expression whole. A constant, as in `$s =~ "ab"`, is
        // still compiled now.
        right = Zarn_pmruntime(Zarn_newPMOP(OP_MATCH, 0), right, false);
    }
}
