// Check functions: the generic argument checker of built-in functions and
// the check functions of the op types that adjust their own op (defaults,
// cheaper variants, operand repairs and compile-time warnings).
#include <cstdarg>
#include <cstring>

#include "value/av.h"
#include "compile/cop.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "compile/op_internal.h"
#include "regex/regexp.h"
#include "compile/op_internal.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "compile/parser.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/sv_format.h"
#include "base/util.h"
#include "base/util_rt.h"
#include "value/fbm.h"

namespace {

// Dies with a message about the op being checked; the op and its kids go
// first (the message is formatted while they still exist).
[[noreturn]] void S_croak_freeing(OP* o, const char* pat, ...) {
    va_list args;
    va_start(args, pat);
    // The text goes into a mortal scalar: it outlives the op freed below, and the temporaries'
    // cleanup releases it, since control does not return here after the croak.
    SV* message = Zarn_sv_2mortal(Zarn_vnewSVpvf(pat, &args));
    va_end(args);
    Zarn_op_free(o);
    // The finished message is passed as an argument, not as the pattern, so a percent sign inside
    // a user's name is not formatted a second time.
    Zarn_croak("%-p", message);
}

inline OP* S_first(OP* o) { return cUNOPx(o)->first; }
inline bool S_has_kids(const OP* o) { return (o->flags & OPf_KIDS) != 0; }
inline bool S_is_bareword(const OP* o) {
    return OpTYPE(o) == OP_CONST && (o->op_private & OPpCONST_BARE);
}
// A null op gives false, so callers can pass an optional kid without testing it first.
inline bool S_is_type(const OP* o, unsigned a, unsigned b) {
    return o && (OpTYPE(o) == a || OpTYPE(o) == b);
}

// Whether the op's record carries a `last` field.
bool S_has_last(const OP* o) {
    // Callers ask this before they touch `last` through cLISTOPx, because on a smaller record,
    // such as a unary op's, that cast would reach past the op's own fields.
    switch (OpRECORD(o)) {
    case OPREC_BINOP: case OPREC_LISTOP: case OPREC_PMOP: case OPREC_LOOP:
        return true;
    default:
        return false;
    }
}

// Puts repl where old was in o's kid chain (*link points at old, rest is
// what followed it); o's `last` follows when it pointed at old.
void S_replace_kid(OP* o, OP** link, OP* old, OP* repl, OP* rest) {
    // rest is passed in rather than read from old, because building a wrapper around old may
    // already have cleared its sibling.
    repl->sibling = rest;
    *link = repl;
    // With its sibling cut, old can be freed or hung under another op without dragging the
    // remaining kids along.
    if (old != repl) old->sibling = nullptr;
    if (S_has_last(o) && cLISTOPx(o)->last == old) cLISTOPx(o)->last = repl;
}

// The compile-time name of pad slot off, or null.
PADNAME* S_padname(PADOFFSET off) {
    // AvFILLp is the highest valid index, not a count, so a slot equal to it is still in range.
    if (!ZN_comppad_name || off == NOT_IN_PAD ||
        off > static_cast<PADOFFSET>(AvFILLp(ZN_comppad_name)))
        return nullptr;
    SV* name = AvARRAY(ZN_comppad_name)[off];
    return name && name != &ZN_sv_undef ? name : nullptr;
}

}  // namespace

// The slot of a lexical $_ in scope that is not an `our` entry, or NOT_IN_PAD.
PADOFFSET S_lexical_underscore() {
    const PADOFFSET off = Zarn_pad_findmy("$_", 2, 0);
    if (off == NOT_IN_PAD) return off;
    // A slot without a recorded name is still returned; the one kind of entry turned away is an
    // `our` variable, whose value lives in a glob and not in the pad.
    PADNAME* name = S_padname(off);
    return name && SvPAD_OUR(name) ? NOT_IN_PAD : off;
}

// ============================================================ argument checking

namespace {

// Zarn_mod on an operand of the op being checked, or on all of them: when
// that dies (a $[ given as the operand), the op goes with it.
void S_mod_operand(OP* o, OP* kid, I32 type) {
    // The guard owns the op while Zarn_mod runs; take() gives ownership back once the call has
    // returned normally.
    held_op checked(o);
    Zarn_mod(kid, type);
    checked.take();
}

OP* S_mod_operands(OP* o, I32 type) {
    held_op checked(o);
    S_modkids(o, type);
    return checked.take();
}

// Text naming the container a handle-creating argument stores into: the
// lexical's or glob's name, or "name{...}" for an element.
SV* S_handle_name(OP* kid, I32 type) {
    // A lexical's name keeps its sigil ("$fh") while a glob's name has none ("fh");
    // S_wrap_handle_expr evens this out by adding a dollar sign where it is absent.
    if (OpTYPE(kid) == OP_PADSV) {
        PADNAME* name = S_padname(kid->targ);
        return name && SvPOK(name) ? Zarn_sv_2mortal(Zarn_newSVpvn(SvPVX(name), SvCUR(name)))
                                   : nullptr;
    }
    if (OpTYPE(kid) == OP_RV2SV && S_has_kids(kid) && OpTYPE(S_first(kid)) == OP_GV) {
        GV* gv = cSVOPx(S_first(kid))->sv;
        return Zarn_sv_2mortal(Zarn_newSVpvn(GvNAME(gv), static_cast<STRLEN>(GvNAMELEN(gv))));
    }
    // For other expressions the null result means no name at all: the wrapper is then built
    // without a pad slot for one.
    if (OpTYPE(kid) != OP_AELEM && OpTYPE(kid) != OP_HELEM) return nullptr;
    const char* brackets = OpTYPE(kid) == OP_AELEM ? "[]" : "{}";
    SV* name = nullptr;
    OP* container = S_has_kids(kid) ? S_first(kid) : nullptr;
    if (container) {
        OP* inner = S_has_kids(container) ? S_first(container) : nullptr;
        if (S_is_type(container, OP_RV2AV, OP_RV2HV) && inner && OpTYPE(inner) == OP_GV) {
            GV* gv = cSVOPx(inner)->sv;
            if (gv)
                name = Zarn_newSVpvf("%s%c...%c", GvNAME(gv), brackets[0], brackets[1]);
        } else if (S_is_type(container, OP_PADAV, OP_PADHV)) {
            PADNAME* pn = S_padname(container->targ);
            // The sigil is skipped with + 1, so an element of the lexical @fh is called "fh[...]",
            // which becomes "$fh[...]" once S_wrap_handle_expr has put the dollar sign in front.
            if (pn && SvPOK(pn) && SvCUR(pn) > 0)
                name = Zarn_newSVpvf("%s%c...%c", SvPVX(pn) + 1, brackets[0], brackets[1]);
        }
    }
    // The element is put into modifiable context here because the new handle is going to be stored
    // in it. An element whose container has no usable name falls back to the fixed name.
    Zarn_mod(kid, type);
    return name ? Zarn_sv_2mortal(name) : Zarn_sv_2mortal(Zarn_newSVpvn("__ANONIO__", 10));
}

// A handle operand that is an expression: wrapped in rv2gv, which for a
// handle-creating argument names the handle it makes after the container.
OP* S_wrap_handle_expr(OP* o, OP* kid, I32 numargs) {
    const I32 type = static_cast<I32>(OpTYPE(o));
    I32 flags = OPf_SPECIAL;
    U8 priv = 0;
    PADOFFSET targ = 0;
    // An operand that must already hold a handle keeps the special flag and gets no name. One that
    // may be filled with a new handle drops that flag and gets the dereference bits instead, plus
    // a pad temporary holding the name when there is one.
    if (S_is_handle_constructor(o, numargs)) {
        flags = 0;
        priv = OPpDEREF;
        if (SV* name = S_handle_name(kid, type)) {
            targ = Zarn_pad_alloc(OP_RV2GV, SVs_PADTMP);
            SV* namesv = ZN_curpad[targ];
            // The pad temporary may still be of a type that has no string buffer, so it is raised
            // to a string type before the name is written.
            if (SvTYPE(namesv) < SVt_PV) Zarn_sv_upgrade(namesv, SVt_PV);
            STRLEN len;
            const char* text = SvPV(name, len);
            // A length of 0 or 1 decides whether the "$" is copied, so "$fh" stays "$fh" and "fh"
            // becomes "$fh" after the append.
            Zarn_sv_setpvn(namesv, "$", text[0] == '$' ? 0 : 1);
            Zarn_sv_catpvn_flags(namesv, text, len, 0);
        }
    }
    // The unary wrapper must have a single kid. The caller has saved the old sibling and links it
    // behind the wrapper afterwards.
    kid->sibling = nullptr;
    OP* wrapper = Zarn_newUNOP(OP_RV2GV, flags, Zarn_scalar(kid));
    wrapper->targ = targ;
    // The bits are or-ed in so that private bits set while the wrapper was built survive.
    wrapper->op_private |= priv;
    return wrapper;
}

}  // namespace

// Walks the kids in step with the op's argument descriptors: four bits per argument, the first
// argument in the lowest four, each with a kind and an optional flag. Every matched kid gets the
// context or the repair its kind asks for, and both are then advanced. Kids left over mean too
// many arguments; a required descriptor left over means too few. The returned op can be a
// different one from o, so callers must go on with the result.
extern "C" OP* Zarn_ck_fun(OP* o) {
    const I32 type = static_cast<I32>(OpTYPE(o));
    U32 oa = ZN_opargs[type] >> OASHIFT;

    if (o->flags & OPf_STACKED) {
        // A leading handle or block is accepted if the first argument is optional and a required
        // one follows it. Clearing the flag makes that first argument mandatory for this call; the
        // mask touches just the lowest descriptor.
        if ((oa & OA_OPTIONAL) && (oa >> 4) && !((oa >> 4) & OA_OPTIONAL))
            oa &= ~OA_OPTIONAL;
        else
            return S_no_fh_allowed(o);
    }

    if (!S_has_kids(o)) {
        // With no operand at all, the op is rebuilt around $_. The replacement is made by the
        // normal constructor, so nothing more is done to it here.
        if (ZN_opargs[type] & OA_DEFGV) {
            Zarn_op_free(o);
            return Zarn_newUNOP(type, 0, S_newDEFSVOP());
        }
    } else {
        OP** link = &cLISTOPx(o)->first;
        OP* kid = *link;
        OP* prev = nullptr;
        // A leading pushmark, live or already nulled, is not an argument; the walk starts behind
        // it, with link at the field that holds the first real kid.
        if (kid && OpIS_TYPE_OR_NULLED(kid, OP_PUSHMARK)) {
            prev = kid;
            link = &kid->sibling;
            kid = kid->sibling;
        }
        // Parentheses with nothing in them leave just the pushmark, and $_ is hung behind it. If
        // `last` still pointed at the mark it has to move too, or later appends would lose the new
        // kid.
        if (!kid && (ZN_opargs[type] & OA_DEFGV)) {
            kid = S_newDEFSVOP();
            *link = kid;
            if (prev && S_has_last(o) && cLISTOPx(o)->last == prev) cLISTOPx(o)->last = kid;
        }

        I32 numargs = 0;
        while (oa && kid) {
            numargs++;
            switch (oa & OA_KIND_MASK) {
            case OA_SCALAR:
                // An op whose sole argument is a scalar would otherwise quietly take a
                // parenthesised list as that one argument.
                if (numargs == 1 && !(oa >> 4) && OpTYPE(kid) == OP_LIST && type != OP_SCALAR)
                    return S_too_many_arguments(o, OP_DESC(o));
                Zarn_scalar(kid);
                break;
            case OA_LIST:
                // Below 16 there is no further descriptor, so this list takes all the remaining
                // kids. Setting kid to null ends the loop and avoids the too-many error; oa is
                // left in place. The whole list counts once: a scalar followed by a list of five
                // values gives numargs 2.
                if (oa < 16) {
                    kid = nullptr;  // the rest of the kids are the list
                    continue;
                }
                Zarn_list(kid);
                break;
            case OA_AVREF:
            case OA_HVREF: {
                const bool array = (oa & OA_KIND_MASK) == OA_AVREF;
                if (array && (type == OP_PUSH || type == OP_UNSHIFT) && !kid->sibling)
                    Zarn_ck_warner(packWARN(WARN_SYNTAX), "Useless use of %s with no values",
                                   OP_DESC(o));
                // A bare name standing for an array or hash is looked up as a glob, created if
                // necessary, and replaced by a proper dereference of it. The name belongs to the
                // old constant, so the warning is issued before that constant is freed.
                if (S_is_bareword(kid)) {
                    SV* name = cSVOPx(kid)->sv;
                    GV* gv = Zarn_gv_fetchsv(name, GV_ADD, array ? SVt_PVAV : SVt_PVHV);
                    OP* ref = array ? Zarn_newAVREF(Zarn_newGVOP(OP_GV, 0, gv))
                                    : Zarn_newHVREF(Zarn_newGVOP(OP_GV, 0, gv));
                    Zarn_ck_warner_d(packWARN(WARN_DEPRECATED),
                                     array ? "Array @%-p missing the @ in argument %ld of %s()"
                                           : "Hash %%%-p missing the %% in argument %ld of %s()",
                                     name, static_cast<long>(numargs), OP_DESC(o));
                    S_replace_kid(o, link, kid, ref, kid->sibling);
                    Zarn_op_free(kid);
                    kid = ref;
                } else if (array ? !S_is_type(kid, OP_RV2AV, OP_PADAV)
                                 : !S_is_type(kid, OP_RV2HV, OP_PADHV)) {
                    S_bad_type(numargs, array ? "array" : "hash", OP_DESC(o), kid);
                }
                S_mod_operand(o, kid, type);
                break;
            }
            // The code operand gets an execution chain of its own, threaded while it is cut off
            // from its siblings. The null op around it takes its place in the kid list, with next
            // pointing at itself instead of into the block.
            case OA_CVREF: {
                OP* next_kid = kid->sibling;
                kid->sibling = nullptr;
                S_linklist(kid);
                OP* wrapper = Zarn_newUNOP(OP_NULL, 0, kid);
                wrapper->next = wrapper;
                S_replace_kid(o, link, kid, wrapper, next_kid);
                kid = wrapper;
                break;
            }
            case OA_FILEREF:
                // Glob ops and existing glob dereferences are handles already. A bare name becomes
                // a glob op, a readline is reported as a wrong type, and other expressions are
                // wrapped in a run-time glob dereference.
                if (OpTYPE(kid) != OP_GV && OpTYPE(kid) != OP_RV2GV) {
                    if (S_is_bareword(kid)) {
                        GV* gv = Zarn_gv_fetchsv(cSVOPx(kid)->sv, GV_ADD, SVt_PVIO);
                        OP* gvop = Zarn_newGVOP(OP_GV, 0, gv);
                        S_replace_kid(o, link, kid, gvop, kid->sibling);
                        Zarn_op_free(kid);
                        kid = gvop;
                    } else if (OpTYPE(kid) == OP_READLINE) {
                        S_bad_type(numargs, "HANDLE", OP_DESC(o), kid);
                    } else {
                        // Wrapping clears the kid's sibling, so the rest of the chain must be
                        // saved first.
                        OP* next_kid = kid->sibling;
                        OP* wrapper = S_wrap_handle_expr(o, kid, numargs);
                        S_replace_kid(o, link, kid, wrapper, next_kid);
                        kid = wrapper;
                    }
                }
                Zarn_scalar(kid);
                break;
            case OA_SCALARREF:
                S_mod_operand(o, Zarn_scalar(kid), type);
                break;
            default:
                break;
            }
            oa >>= 4;
            // By now kid may be the replacement op, so link has to be taken from it; a link into
            // the old kid would leave the next replacement outside the tree.
            link = &kid->sibling;
            kid = kid->sibling;
        }
        // The argument count ends up in the private bits, where later code can read it;
        // Zarn_ck_substr recognises its four-argument form this way.
        o->op_private = static_cast<U8>(o->op_private | numargs);
        if (kid) return S_too_many_arguments(o, OP_DESC(o));
        S_listkids(o);
    }

    while (oa & OA_OPTIONAL) oa >>= 4;
    // Optional descriptors have been skipped. A remaining plain list is satisfied by zero values,
    // so anything else is a missing argument.
    if (oa && oa != OA_LIST) return S_too_few_arguments(o, OP_DESC(o));
    return o;
}

// ============================================================ simple checks

extern "C" OP* Zarn_ck_null(OP* o) { return o; }
extern "C" OP* Zarn_ck_die(OP* o) { return Zarn_ck_fun(o); }
extern "C" OP* Zarn_ck_exit(OP* o) { return Zarn_ck_fun(o); }

extern "C" OP* Zarn_ck_lfun(OP* o) {
    // The type is read first because Zarn_ck_fun can free o and return a new op.
    const I32 type = static_cast<I32>(OpTYPE(o));
    return S_mod_operands(Zarn_ck_fun(o), type);
}

extern "C" OP* Zarn_ck_rfun(OP* o) {
    const I32 type = static_cast<I32>(OpTYPE(o));
    return S_refkids(Zarn_ck_fun(o), type);
}

extern "C" OP* Zarn_ck_svconst(OP* o) {
    // The constant is part of the program and is used again each time the op runs, so it is marked
    // read-only against changes by running code.
    if (SV* sv = cSVOPx(o)->sv) SvFLAG_on(sv, SVf_READONLY);
    return o;
}

extern "C" OP* Zarn_ck_anoncode(OP* o) {
    // The code value moves to a pad slot and the op keeps the slot number. Clearing sv afterwards
    // stops the op from releasing a value it no longer holds.
    o->targ = Zarn_pad_add_anon(cSVOPx(o)->sv, static_cast<I32>(OpTYPE(o)));
    cSVOPx(o)->sv = nullptr;
    return o;
}

namespace {

bool S_is_numeric_comparison(const OP* o) {
    // The range test relies on the numeric comparison ops being numbered consecutively from OP_LT
    // to OP_I_NCMP. Parenthesised comparisons are left out, since there the grouping was written
    // on purpose.
    return o && OpTYPE(o) >= OP_LT && OpTYPE(o) <= OP_I_NCMP && !(o->flags & OPf_PARENS);
}

}  // namespace

extern "C" OP* Zarn_ck_bitop(OP* o) {
    // Records whether integer arithmetic was in force at this point of the source, as the hints
    // may have changed by the time the op runs.
    o->op_private = static_cast<U8>(ZN_hints & HINT_INTEGER);
    const unsigned type = OpTYPE(o);
    if (!(o->flags & OPf_STACKED) &&
        (type == OP_BIT_AND || type == OP_BIT_XOR || type == OP_BIT_OR) && S_has_kids(o)) {
        OP* left = S_first(o);
        // Comparisons bind tighter than the bitwise operators: $a & $b == $c means $a & ($b ==
        // $c), which is what the warning points at. The right operand may be absent, and the
        // helper accepts null.
        if (S_is_numeric_comparison(left) || S_is_numeric_comparison(left->sibling)) {
            const char op = type == OP_BIT_AND ? '&' : type == OP_BIT_XOR ? '^' : '|';
            Zarn_ck_warner(packWARN(WARN_PRECEDENCE),
                           "Possible precedence problem on bitwise %c operator", op);
        }
    }
    return o;
}

extern "C" OP* Zarn_ck_concat(OP* o) {
    OP* kid = S_first(o);
    // In $a . $b . $c the left operand is itself a concatenation whose result is a temporary, so
    // the outer op can append to it in place. That is ruled out when the inner result goes
    // straight into a lexical or when the inner op modifies its own first operand.
    if (kid && OpTYPE(kid) == OP_CONCAT && !(kid->op_private & OPpTARGET_MY) &&
        S_has_kids(kid) && !(S_first(kid)->flags & OPf_MOD))
        o->flags |= OPf_STACKED;
    // x .= <FH> becomes one append-line op in the peephole optimiser; its
    // mask is tested here, while the op is still ours to free.
    OP* line = kid ? kid->sibling : nullptr;
    if ((o->flags & OPf_STACKED) && line && OpTYPE(line) == OP_READLINE && S_has_kids(line) &&
        S_first(line) && OpTYPE(S_first(line)) == OP_GV && !S_first(line)->sibling)
        S_op_mask_test(OP_RCATLINE, {o});
    return o;
}

// Turns a list op into its single-operand variant when it has one plain scalar operand. Several
// operands, an array or hash, or an op not known to return a scalar keep the list form.
extern "C" OP* Zarn_ck_spair(OP* o) {
    const I32 type = static_cast<I32>(OpTYPE(o));
    if (S_has_kids(o)) {
        o = S_mod_operands(Zarn_ck_fun(o), type);
        OP* list = S_first(o);
        OP* mark = list && S_has_kids(list) ? S_first(list) : nullptr;
        // The operands sit one level down: the op's first kid is a list, whose first kid is the
        // pushmark, followed by the operands.
        OP* newop = mark ? mark->sibling : nullptr;
        if (newop) {
            const unsigned t = OpTYPE(newop);
            if (newop->sibling || !(ZN_opargs[t] & OA_RETSCALAR) || t == OP_PADAV ||
                t == OP_PADHV || t == OP_RV2AV || t == OP_RV2HV)
                return o;
        }
        if (mark) {
            // The single-operand form takes no mark from the stack, so the pushmark is removed. It
            // is unlinked before the free so that the operand behind it survives, and both ends of
            // the list are reset.
            mark->sibling = nullptr;
            Zarn_op_free(mark);
            cLISTOPx(list)->first = newop;
            if (S_has_last(list)) cLISTOPx(list)->last = newop;
            if (!newop) list->flags &= static_cast<U8>(~OPf_KIDS);
        }
    }
    // The single variant must directly follow the list variant in the op numbering. After the
    // change of type the arguments are checked again, this time against the variant's own
    // descriptors.
    S_op_retype(o, static_cast<unsigned>(type + 1), {o});
    return Zarn_ck_fun(o);
}

extern "C" OP* Zarn_ck_delete(OP* o) {
    o = Zarn_ck_fun(o);
    // Zarn_ck_fun has left the argument count in the private bits; it is wiped so that it cannot
    // be read as one of the flags set below.
    o->op_private = 0;
    if (!S_has_kids(o)) return o;
    OP* kid = S_first(o);
    switch (OpTYPE(kid)) {
    case OP_ASLICE:
        // The special flag tells arrays from hashes, for slices as well as for single elements;
        // hash operands leave it unset.
        o->flags |= OPf_SPECIAL;
        o->op_private |= OPpSLICE;
        break;
    case OP_HSLICE:
        o->op_private |= OPpSLICE;
        break;
    case OP_AELEM:
        o->flags |= OPf_SPECIAL;
        break;
    case OP_HELEM:
        break;
    default:
        S_croak_freeing(o, "%s argument is not a HASH or ARRAY element or slice", OP_DESC(o));
    }
    if (kid->op_private & OPpLVAL_INTRO) o->op_private |= OPpLVAL_INTRO;
    // The element op is nulled, not removed: its container and key operands are still evaluated,
    // but the element itself is not fetched, and the delete op works on them directly.
    Zarn_op_null(kid);
    return o;
}

extern "C" OP* Zarn_ck_exists(OP* o) {
    o = Zarn_ck_fun(o);
    if (!S_has_kids(o)) return o;
    OP* kid = S_first(o);
    switch (OpTYPE(kid)) {
    case OP_ENTERSUB:
        // The operand of exists &name was parsed as a call. Zarn_doref turns it into a plain code
        // reference where it can, so the sub is tested and not run. If it is still something else,
        // the error is raised unless compile errors have already been reported.
        Zarn_doref(kid, static_cast<I32>(OpTYPE(o)), true);
        if (OpTYPE(kid) != OP_RV2CV && !S_compile_errors())
            S_croak_freeing(o, "%s argument is not a subroutine name", OP_DESC(o));
        o->op_private |= OPpEXISTS_SUB;
        break;
    case OP_AELEM:
        o->flags |= OPf_SPECIAL;
        break;
    case OP_HELEM:
        break;
    default:
        S_croak_freeing(o, "%s argument is not a HASH or ARRAY element or a subroutine", OP_DESC(o));
    }
    Zarn_op_null(kid);
    return o;
}

// Chooses the array variants of each, keys and values by operand type. The change comes before
// Zarn_ck_fun, which must check the operand against the array descriptors. A bareword is let
// through, to be turned into a real container there.
extern "C" OP* Zarn_ck_each(OP* o) {
    OP* kid = S_has_kids(o) ? S_first(o) : nullptr;
    if (kid) {
        switch (OpTYPE(kid)) {
        case OP_PADAV: case OP_RV2AV: {
            const unsigned type = OpTYPE(o);
            if (type == OP_EACH) S_op_retype(o, OP_AEACH, {o});
            else if (type == OP_KEYS) S_op_retype(o, OP_AKEYS, {o});
            else if (type == OP_VALUES) S_op_retype(o, OP_AVALUES, {o});
            break;
        }
        case OP_PADHV: case OP_RV2HV:
            break;
        default:
            if (!S_is_bareword(kid)) {
                S_bad_type(1, "hash or array", OP_DESC(o), kid);
                return o;
            }
        }
    }
    return Zarn_ck_fun(o);
}

extern "C" OP* Zarn_ck_eof(OP* o) {
    if (!S_has_kids(o)) return o;
    // A stub is what empty parentheses leave behind, so eof() is told apart from eof without
    // parentheses, which has no kids and was returned above unchanged.
    if (OpTYPE(S_first(o)) == OP_STUB) {
        const I32 type = static_cast<I32>(OpTYPE(o));
        Zarn_op_free(o);
        // The new op passes this check (and Zarn_ck_fun) on its own.
        return Zarn_newUNOP(type, OPf_SPECIAL, Zarn_newGVOP(OP_GV, 0, ZN_argvgv));
    }
    return Zarn_ck_fun(o);
}

extern "C" OP* Zarn_ck_readline(OP* o) {
    // A readline without a handle reads from the ARGV glob.
    if (S_has_kids(o)) return o;
    Zarn_op_free(o);
    return Zarn_newUNOP(OP_READLINE, 0, Zarn_newGVOP(OP_GV, 0, ZN_argvgv));
}

extern "C" OP* Zarn_ck_exec(OP* o) {
    if (!(o->flags & OPf_STACKED)) return S_listkids(o);
    o = Zarn_ck_fun(o);
    OP* kid = S_has_kids(o) ? S_first(o)->sibling : nullptr;
    // In the form with a separate program operand, the argument check wrapped that operand as if
    // it were a handle. Nulling the wrapper leaves the expression's plain value as the program to
    // run.
    if (kid && OpTYPE(kid) == OP_RV2GV) Zarn_op_null(kid);
    return o;
}

// ============================================================ dereference of a name

namespace {

const char* S_ref_kind_word(unsigned type) {
    switch (type) {
    case OP_RV2SV: return "a SCALAR";
    case OP_RV2AV: return "an ARRAY";
    case OP_RV2HV: return "a HASH";
    default: return "a CODE";
    }
}

bool S_referent_fits(unsigned type, const SV* referent) {
    const svtype t = SvTYPE(referent);
    switch (type) {
    // Relies on the order of the value types: everything up to SVt_PVMG is a scalar of some kind,
    // while arrays, hashes and code come later.
    case OP_RV2SV: return t <= SVt_PVMG;
    case OP_RV2AV: return t == SVt_PVAV;
    case OP_RV2HV: return t == SVt_PVHV;
    case OP_RV2CV: return t == SVt_PVCV;
    default: return true;
    }
}

// A constant written in braces, %{"Foo::"}: the block holds nothing else
// (its entry and statement ops aside).
OP* S_braced_constant(OP* block) {
    if (!S_is_type(block, OP_SCOPE, OP_LEAVE) || !S_has_kids(block)) return nullptr;
    OP* constant = nullptr;
    for (OP* k = S_first(block); k; k = k->sibling) {
        switch (OpTYPE(k)) {
        case OP_NULL: case OP_ENTER: case OP_NEXTSTATE: case OP_DBSTATE:
            // Entry and statement ops may come before the constant but not after it, because a
            // later one would mean that the block goes on.
            if (constant) return nullptr;
            break;
        case OP_CONST:
            if (constant) return nullptr;
            constant = k;
            break;
        default:
            return nullptr;
        }
    }
    return constant;
}

// A scalar or hash named by a constant string ending in "::" (a package's
// symbol table) is allowed under strict references.
void S_allow_symbol_table_name(OP* o, SV* name) {
    const unsigned type = OpTYPE(o);
    // For "Foo::" the length is 5 and the characters at 4 and 3 are both colons, so the strict bit
    // is cleared. The length test keeps the second index from falling before the start of the
    // string.
    if ((type == OP_RV2HV || type == OP_RV2SV) && (o->op_private & HINT_STRICT_REFS) && SvPOK(name) &&
        SvCUR(name) > 1 && SvPVX(name)[SvCUR(name) - 1] == ':' && SvPVX(name)[SvCUR(name) - 2] == ':')
        o->op_private &= static_cast<U8>(~HINT_STRICT_REFS);
}

svtype S_glob_kind_of(unsigned type) {
    switch (type) {
    case OP_RV2CV: return SVt_PVCV;
    case OP_RV2SV: return SVt_PV;
    case OP_RV2AV: return SVt_PVAV;
    case OP_RV2HV: return SVt_PVHV;
    default: return SVt_PVGV;
    }
}

}  // namespace

// Resolves a dereference of a constant name at compile time by turning the constant into a glob
// op. Operands that are not constants stay as they are and are resolved when the op runs.
extern "C" OP* Zarn_ck_rvconst(OP* o) {
    const unsigned type = OpTYPE(o);
    o->op_private = static_cast<U8>(o->op_private | (ZN_hints & HINT_STRICT_REFS));
    if (type == OP_RV2CV) o->op_private &= static_cast<U8>(~1);
    OP* kid = S_has_kids(o) ? S_first(o) : nullptr;
    if (kid && OpTYPE(kid) != OP_CONST) {
        if (OP* braced = S_braced_constant(kid)) S_allow_symbol_table_name(o, cSVOPx(braced)->sv);
        return o;
    }
    if (!kid) return o;
    SV* name = cSVOPx(kid)->sv;

    // A constant that is itself a reference needs no lookup, but its referent must suit the
    // dereference, and a mismatch is reported while compiling.
    if (SvROK(name) && SvREADONLY(name)) {
        if (!S_referent_fits(type, SvRV(name)))
            S_croak_freeing(o, "Constant is not %s reference", S_ref_kind_word(type));
        return o;
    }
    // This must come before the strict test: it may clear the bit which that test reads, letting a
    // bare symbol table name through.
    S_allow_symbol_table_name(o, name);
    if ((o->op_private & HINT_STRICT_REFS) && (kid->op_private & OPpCONST_BARE) &&
        (type == OP_RV2SV || type == OP_RV2AV || type == OP_RV2HV))
        S_croak_freeing(o, "Can't use bareword (\"%-p\") as %s ref while \"strict refs\" in use", name,
                   S_ref_kind_word(type));

    const bool entered = (kid->op_private & OPpCONST_ENTERED) != 0;
    // A name already marked as entered is looked up without being created, so the result can be
    // null; the constant then stays in place as a name.
    const I32 flags = (type == OP_RV2CV ? GV_ADDMULTI : 0) | (entered ? 0 : GV_ADD);
    GV* gv = Zarn_gv_fetchsv(name, flags, S_glob_kind_of(type));
    if (!gv && !entered && type != OP_RV2CV) gv = Zarn_gv_fetchsv(name, GV_ADD, SVt_PVCV);
    if (gv) {
        // The constant op is reused as the glob op. The name is released after the lookups that
        // needed it, the op takes its own reference to the glob, and the private bits are cleared
        // because they described a constant.
        S_op_retype(kid, OP_GV, {o});
        SvREFCNT_dec(name);
        cSVOPx(kid)->sv = SvREFCNT_inc(gv);
        kid->op_private = 0;
    }
    return o;
}

// ============================================================ file tests

namespace {

bool S_is_access_test(unsigned type) {
    switch (type) {
    case OP_FTRREAD: case OP_FTRWRITE: case OP_FTREXEC:
    case OP_FTEREAD: case OP_FTEWRITE: case OP_FTEEXEC:
        return true;
    default:
        return false;
    }
}

}  // namespace

extern "C" OP* Zarn_ck_ftst(OP* o) {
    const I32 type = static_cast<I32>(OpTYPE(o));
    // Ops built below directly on a glob carry this flag, so they pass straight through when their
    // own check runs.
    if (o->flags & OPf_REF) return o;
    OP* kid = S_has_kids(o) ? S_first(o) : nullptr;
    if (kid && OpTYPE(kid) != OP_STUB) {
        if (S_is_bareword(kid)) {
            // The glob is fetched before the free, since the name is owned by the op's kid.
            GV* gv = Zarn_gv_fetchsv(cSVOPx(kid)->sv, GV_ADD, SVt_PVIO);
            Zarn_op_free(o);
            return Zarn_newGVOP(type, OPf_REF, gv);
        }
        if ((ZN_hints & HINT_FILETEST_ACCESS) && S_is_access_test(static_cast<unsigned>(type)))
            o->op_private |= OPpFT_ACCESS;
        const unsigned ktype = OpTYPE(kid);
        // Recognises stacked tests such as -f -w $file by asking whether the operand is checked by
        // this same function. stat and lstat are excluded explicitly, as their result is not that
        // of a file test.
        if (ktype < MAXO && ZN_check[ktype] == Zarn_ck_ftst && ktype != OP_STAT && ktype != OP_LSTAT)
            o->op_private |= OPpFT_STACKED;
        return o;
    }
    Zarn_op_free(o);
    // Without an operand the terminal test looks at standard input; the other tests use $_.
    if (type == OP_FTTTY) return Zarn_newGVOP(OP_FTTTY, OPf_REF, ZN_stdingv);
    return Zarn_newUNOP(type, 0, S_newDEFSVOP());
}

// ============================================================ more operand rules

extern "C" OP* Zarn_ck_defined(OP* o) {
    if (S_has_kids(o)) {
        switch (OpTYPE(S_first(o))) {
        case OP_PADAV: case OP_AASSIGN:
            Zarn_ck_warner_d(packWARN(WARN_DEPRECATED), "defined(@array) is deprecated");
            Zarn_ck_warner_d(packWARN(WARN_DEPRECATED),
                             "\t(Maybe you should just omit the defined()?)\n");
            break;
        case OP_PADHV: case OP_RV2HV:
            Zarn_ck_warner_d(packWARN(WARN_DEPRECATED), "defined(%%hash) is deprecated");
            Zarn_ck_warner_d(packWARN(WARN_DEPRECATED),
                             "\t(Maybe you should just omit the defined()?)\n");
            break;
        default:
            break;
        }
    }
    // The warnings do not stop compilation: the operand still goes through the usual argument
    // check and is then put into reference context.
    return Zarn_ck_rfun(o);
}

extern "C" OP* Zarn_ck_listiob(OP* o) {
    const I32 type = static_cast<I32>(OpTYPE(o));
    // The code below expects a list that starts with a pushmark, so an op without operands is made
    // into one first.
    if (!S_has_kids(o) || !S_first(o)) o = S_force_list(o);
    OP* mark = S_first(o);
    OP* kid = mark;
    if (kid && OpIS_TYPE_OR_NULLED(kid, OP_PUSHMARK)) {
        kid = kid->sibling;
    } else {
        mark = nullptr;
    }
    // When a handle was given, it is the first kid and is skipped, so kid now tells whether there
    // is anything to output. A single bareword is taken as the handle, not as text: print FOO
    // writes $_ to FOO.
    if (kid && (o->flags & OPf_STACKED)) {
        kid = kid->sibling;
    } else if (kid && !kid->sibling && S_is_bareword(kid) && mark) {
        o->flags |= OPf_STACKED;
        OP* handle = Zarn_newUNOP(OP_RV2GV, OPf_REF, Zarn_scalar(kid));
        mark->sibling = handle;
        // The handle has replaced the last kid, so `last` must follow before $_ is appended behind
        // it.
        cLISTOPx(o)->last = handle;
        kid = nullptr;
    }
    if (!kid) Zarn_append_elem(type, o, S_newDEFSVOP());
    return S_listkids(o);
}

// An array or hash operand becomes a reference to it.
namespace {

OP* S_ref_array_or_hash(OP* cond) {
    if (cond && (OpTYPE(cond) == OP_PADAV || OpTYPE(cond) == OP_PADHV ||
                 OpTYPE(cond) == OP_RV2AV || OpTYPE(cond) == OP_RV2HV))
        return Zarn_newUNOP(OP_REFGEN, 0, Zarn_mod(cond, OP_REFGEN));
    return cond;
}

}  // namespace

extern "C" OP* Zarn_ck_smartmatch(OP* o) {
    if (o->flags & OPf_SPECIAL) return o;
    OP* left = S_first(o);
    OP* right = left->sibling;
    // Both operands are detached because either may be wrapped in a reference op; the sibling link
    // must then be set on the wrapper and not on the array or hash inside it.
    left->sibling = nullptr;
    if (right) right->sibling = nullptr;
    left = S_ref_array_or_hash(left);
    right = S_ref_array_or_hash(right);
    left->sibling = right;
    cBINOPx(o)->first = left;
    cBINOPx(o)->last = right;
    for (OP* operand : {left, right})
        if (operand && OpTYPE(operand) == OP_MATCH) S_op_retype(operand, OP_QR, {o});
    return o;
}

extern "C" OP* Zarn_ck_match(OP* o) {
    const unsigned type = OpTYPE(o);
    // qr builds a pattern without matching anything, so it has no need of a target; the other ops
    // are pointed at a lexical $_ when one is in scope.
    if (type != OP_QR && ZN_compcv) {
        const PADOFFSET off = S_lexical_underscore();
        if (off != NOT_IN_PAD) {
            o->targ = off;
            o->op_private |= OPpTARGET_MY;
        }
    }
    if (type == OP_MATCH || type == OP_QR) o->op_private |= OPpRUNTIME;
    return o;
}

extern "C" OP* Zarn_ck_method(OP* o) {
    OP* kid = S_has_kids(o) ? S_first(o) : nullptr;
    if (!kid || OpTYPE(kid) != OP_CONST) return o;
    SV* sv = cSVOPx(kid)->sv;
    STRLEN len;
    const char* name = SvPV(sv, len);
    // A name with a package separator, either :: or the older quote form, needs more than a plain
    // method lookup and keeps the general op.
    if (std::memchr(name, ':', len) || std::memchr(name, '\'', len)) return o;
    SV* shared;
    // A read-only, fake scalar is already a shared hash key. It is taken over as it is, and the
    // constant's pointer is cleared so that freeing the op does not release it.
    if (SvREADONLY(sv) && SvFAKE(sv)) {
        shared = sv;
        cSVOPx(kid)->sv = nullptr;
    } else {
        // A negative length is how the shared string constructor is told that the name is UTF-8.
        // The copy has to be made before the free below, as name points into the old constant.
        const I32 klen = static_cast<I32>(len);
        shared = Zarn_newSVpvn_share(name, SvUTF8(sv) ? -klen : klen, 0);
    }
    Zarn_op_free(o);
    return Zarn_newSVOP(OP_METHOD_NAMED, 0, shared);
}

extern "C" OP* Zarn_ck_open(OP* o) {
    if (OpTYPE(o) == OP_BACKTICK) {
        if (S_has_kids(o)) return o;
        Zarn_op_free(o);
        return Zarn_newUNOP(OP_BACKTICK, 0, S_newDEFSVOP());
    }
    if (S_has_kids(o) && S_has_last(o)) {
        OP* last = cLISTOPx(o)->last;
        OP* handle = S_first(o)->sibling;
        OP* mode = handle ? handle->sibling : nullptr;
        // In a three-argument open whose mode begins with ">&", a bareword in last place names the
        // handle to duplicate, so it is exempted from the strict check on barewords.
        if (last && OpTYPE(last) == OP_CONST && (last->op_private & OPpCONST_STRICT) && mode &&
            OpTYPE(mode) == OP_CONST && mode->sibling == last) {
            SV* m = cSVOPx(mode)->sv;
            if (SvPOK(m) && SvCUR(m) >= 2 && SvPVX(m)[0] == '>' && SvPVX(m)[1] == '&')
                last->op_private &= static_cast<U8>(~OPpCONST_STRICT);
        }
    }
    return Zarn_ck_fun(o);
}

extern "C" OP* Zarn_ck_repeat(OP* o) {
    OP* left = S_first(o);
    // A parenthesised left side repeats the list: (1, 2) x 3 gives six values. Without parentheses
    // the whole op is scalar and repeats a string.
    if (left->flags & OPf_PARENS) {
        o->op_private |= OPpREPEAT_DOLIST;
        OP* count = left->sibling;
        // The count is set aside while the left side is made into a list, then linked behind the
        // result, which may be a new op and so must be stored as first again.
        left->sibling = nullptr;
        left = S_force_list(left);
        left->sibling = count;
        cBINOPx(o)->first = left;
    } else {
        Zarn_scalar(o);
    }
    return o;
}

extern "C" OP* Zarn_ck_return(OP* o) {
    if (!S_has_kids(o)) return o;
    const bool lvalue_sub = ZN_compcv && CvLVALUE(ZN_compcv);
    // The first kid is the pushmark. In an lvalue sub the returned expressions must be modifiable;
    // otherwise a returned block has the first op inside its leave marked special.
    for (OP* kid = S_first(o)->sibling; kid; kid = kid->sibling) {
        if (lvalue_sub) {
            Zarn_mod(kid, OP_LEAVESUBLV);
        } else if (OpTYPE(kid) == OP_NULL && (kid->flags & OPf_SPECIAL) && S_has_kids(kid)) {
            OP* leave = S_first(kid);
            if (OpTYPE(leave) == OP_LEAVE && S_has_kids(leave) && S_first(leave))
                S_first(leave)->flags |= OPf_SPECIAL;
        }
    }
    return o;
}

extern "C" OP* Zarn_ck_select(OP* o) {
    if (S_has_kids(o)) {
        OP* arg = S_first(o)->sibling;
        // More than one argument means the form that waits on file descriptors, which is a
        // separate op; its argument count is then checked against its own descriptors.
        if (arg && arg->sibling) {
            S_op_retype(o, OP_SSELECT, {o});
            o = Zarn_ck_fun(o);
            return S_fold_constants(o);
        }
    }
    o = Zarn_ck_fun(o);
    OP* arg = S_has_kids(o) ? S_first(o)->sibling : nullptr;
    // A handle may be selected by its name in a string even under strict references.
    if (arg && OpTYPE(arg) == OP_RV2GV) arg->op_private &= static_cast<U8>(~HINT_STRICT_REFS);
    return o;
}

extern "C" OP* Zarn_ck_shift(OP* o) {
    const I32 type = static_cast<I32>(OpTYPE(o));
    if (!S_has_kids(o)) {
        Zarn_op_free(o);
        // The default array depends on where the code stands: @ARGV at file level or in other code
        // that runs once, @_ inside a sub.
        GV* array = !ZN_compcv || CvUNIQUE(ZN_compcv) ? ZN_argvgv : ZN_defgv;
        return Zarn_newUNOP(type, 0,
                            Zarn_scalar(Zarn_newUNOP(OP_RV2AV, 0,
                                                     Zarn_scalar(Zarn_newGVOP(OP_GV, 0, array)))));
    }
    return Zarn_scalar(S_mod_operands(Zarn_ck_fun(o), type));
}

extern "C" OP* Zarn_ck_join(OP* o) {
    OP* kid = S_has_kids(o) ? S_first(o)->sibling : nullptr;
    // The pattern text is worked out just when the warning is enabled; the op itself is not
    // changed by this step.
    if (kid && OpTYPE(kid) == OP_MATCH && Zarn_ckwarn(packWARN(WARN_SYNTAX))) {
        const char* text = "STRING";
        int len = 6;
        REGEXP* rx = cPMOPx(kid)->pmpattern;
        if (rx && SvPVX(rx)) {
            const STRLEN offset = RxPREFIX_LEN(rx);
            const STRLEN wrapped = SvCUR(rx);
            text = SvPVX(rx) + offset;
            // The stored text is wrapped as a prefix, the pattern and one closing character. With
            // a total length of 10 and a prefix of 8, 10 - 8 - 1 leaves a one-character pattern.
            // The length guard keeps the unsigned subtraction from wrapping.
            len = wrapped > offset ? static_cast<int>(wrapped - offset - 1) : 0;
        }
        Zarn_warner(packWARN(WARN_SYNTAX), "/%.*s/ should probably be written as \"%.*s\"", len,
                    text, len, text);
    }
    return Zarn_ck_fun(o);
}

// chdir and truncate name a handle with a bareword, strict subs or not.
namespace {

OP* S_bareword_handle_allowed(OP* o, bool skip_null) {
    if (S_has_kids(o)) {
        OP* kid = S_first(o);
        // With skip_null, a nulled op in front of the operands is stepped over to reach the first
        // real one.
        if (skip_null && kid && OpTYPE(kid) == OP_NULL) kid = kid->sibling;
        if (kid && S_is_bareword(kid)) {
            // The flag records that the operand was written as a bareword, and clearing the strict
            // bit lets that bareword through.
            o->flags |= OPf_SPECIAL;
            kid->op_private &= static_cast<U8>(~OPpCONST_STRICT);
        }
    }
    return Zarn_ck_fun(o);
}

}  // namespace

extern "C" OP* Zarn_ck_chdir(OP* o) { return S_bareword_handle_allowed(o, false); }
extern "C" OP* Zarn_ck_trunc(OP* o) { return S_bareword_handle_allowed(o, true); }

extern "C" OP* Zarn_ck_unpack(OP* o) {
    OP* kid = S_has_kids(o) ? S_first(o) : nullptr;
    if (kid && kid->sibling) {
        OP* tmpl = kid->sibling;
        // With a template but no data, $_ is appended. This happens before Zarn_ck_fun so that the
        // added operand is counted and given its context like a written one.
        if (!tmpl->sibling) {
            tmpl->sibling = S_newDEFSVOP();
            if (S_has_last(o)) cLISTOPx(o)->last = tmpl->sibling;
        }
    }
    return Zarn_ck_fun(o);
}

extern "C" OP* Zarn_ck_substr(OP* o) {
    o = Zarn_ck_fun(o);
    // The private bits hold the plain argument count right after Zarn_ck_fun. Four arguments mean
    // that a replacement was given, so the string operand, found behind a nulled mark, is flagged
    // as modified.
    if (S_has_kids(o) && o->op_private == 4) {
        OP* kid = S_first(o);
        if (kid && OpTYPE(kid) == OP_NULL) kid = kid->sibling;
        if (kid) kid->flags |= OPf_MOD;
    }
    return o;
}

// Prepares a constant search text at compile time, so its search table is built once and not on
// each run.
extern "C" OP* Zarn_ck_index(OP* o) {
    if (S_has_kids(o)) {
        OP* kid = S_first(o)->sibling;  // the string
        if (kid) kid = kid->sibling;    // the text searched for
        // Only a text constant is compiled for the search: a number keeps
        // its numeric form (the constant is read-only) and is searched for
        // by its text at run time.
        if (kid && OpTYPE(kid) == OP_CONST && cSVOPx(kid)->sv && SvPOK(cSVOPx(kid)->sv))
            Zarn_fbm_compile(cSVOPx(kid)->sv, 0);
    }
    return Zarn_ck_fun(o);
}
