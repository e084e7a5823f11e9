// Assignments and declarations: scalar or list assignment with the test
// for variables shared by both sides, the split and $[ shortcuts, my, our,
// state and local over a variable or a list, attributes on declarations
// (compiled into calls of the attributes module), and the entry of a newly
// declared lexical name into the pad.
#include <cstring>

#include "value/av.h"
#include "compile/cop.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "keywords.h"
#include "value/cv.h"
#include "compile/op_sub_internal.h"
#include "compile/op_internal.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "compile/parser.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "compile/toke.h"
#include "base/util.h"

extern "C" {
// Number of the current common-variable walk. S_no_common_vars raises it before stamping, so
// stamps left by earlier assignments no longer match and need not be cleared.
U32 ZN_generation = 0;
}

namespace {

// Valid only for an op that has kids; the kid loops below test S_has_kids before calling it.
inline OP* S_first(OP* o) { return cUNOPx(o)->first; }
inline bool S_has_kids(const OP* o) { return (o->flags & OPf_KIDS) != 0; }

inline bool S_is_pad_var(unsigned type) {
    return type == OP_PADSV || type == OP_PADAV || type == OP_PADHV || type == OP_PADANY;
}

// Assignment generation stamps: the spare length field of a glob body and
// the integer field of a pad name.
inline STRLEN& S_glob_generation(GV* gv) { return SvBODY(gv)->xlen_u.len; }
// Gives the address of a pad name's stamp, or null when there is no name array, the offset lies
// past its last entry, or the slot is empty or undef. On null the walk leaves that variable
// unstamped.
inline UV* S_padname_generation(PADOFFSET targ) {
    SV* name = ZN_comppad_name && static_cast<I64>(targ) <= AvFILLp(ZN_comppad_name)
                   ? AvARRAY(ZN_comppad_name)[targ]
                   : nullptr;
    return name && name != &ZN_sv_undef ? &SvUVX(name) : nullptr;
}

// The array base ($[) of the code being compiled.
IV S_compiling_arybase() {
    // The hint bit is tested first, so the hints chain is searched only in code that has set a
    // base. A missing or undefined entry also counts as base 0.
    if (!(ZN_compiling.hints & HINT_ARYBASE)) return 0;
    SV* sv = Zarn_refcounted_he_fetch(ZN_compiling.hints_hash, nullptr, "$[", 2, 0, 0);
    return sv && SvOK(sv) ? SvIV(sv) : 0;
}

// Falls back to "my" when there is no parser or no declaration is open, so messages that need the
// right word must be built before S_end_declaration runs.
const char* S_declaration_word() {
    const U16 declaring = ZN_parser ? ZN_parser->declaring : 0;
    return declaring == KEY_our ? "our" : declaring == KEY_state ? "state" : "my";
}

// Resets both fields that Zarn_allocmy reads, so the keyword and class of this declaration do not
// carry over to names met later.
void S_end_declaration() {
    if (!ZN_parser) return;
    ZN_parser->declaring = 0;
    ZN_parser->declared_class = nullptr;
}

// ============================================================ assignment

bool S_is_list_assignment(OP* o) {
    // Decides from the shape of the left side alone. A missing op counts as a list, and only one
    // level of nulled op is looked through.
    if (!o) return true;
    if (OpTYPE(o) == OP_NULL && S_has_kids(o)) o = S_first(o);
    const unsigned type = OpTYPE(o);
    // The kids are condition, true branch, false branch, and both branches must agree. With `$c ?
    // @a : $b` the first is a list and the second is not, so the error is raised and compiling
    // goes on as for a scalar assignment.
    if (type == OP_COND_EXPR) {
        OP* when_true = S_first(o)->sibling;
        const bool t = S_is_list_assignment(when_true);
        const bool f = S_is_list_assignment(when_true ? when_true->sibling : nullptr);
        if (t && f) return true;
        if (t || f) Zarn_yyerror("Assignment to both a list and a scalar");
        return false;
    }
    // Zarn_my_attrs wraps a lone scalar declared with attributes in such a list, together with its
    // import calls. It is still one scalar, so this test must come before the switch, where
    // OP_LIST means a list assignment.
    if (type == OP_LIST && OpWANT(o) == OPf_WANT_SCALAR && (o->op_private & OPpLVAL_INTRO))
        return false;
    switch (type) {
    case OP_LIST: case OP_RV2AV: case OP_RV2HV: case OP_ASLICE: case OP_HSLICE:
    case OP_PADAV: case OP_PADHV:
        return true;
    default:
        // Parentheses alone make a list: `($x) = ...` is a list assignment, `$x = ...` a scalar
        // one.
        return (o->flags & OPf_PARENS) != 0;
    }
}

void S_forbid_state_in_list(const OP* o) {
    if (o->op_private & OPpPAD_STATE)
        Zarn_yyerror("Initialization of state variables in list context currently forbidden");
}

// Whether the two sides of a list assignment may name the same variable,
// judged from the left side alone.
bool S_sides_may_share(OP* left) {
    // A variable introduced by this very assignment cannot be named on the right, so (my $x,
    // undef) gives false while (my $x, $y) gives true. The loop does not stop at the first hit,
    // because each remaining pad variable must still be checked for state.
    if (OpIS_LIST(left)) {
        bool may_share = false;
        for (OP* kid = S_has_kids(left) ? S_first(left) : nullptr; kid; kid = kid->sibling) {
            const unsigned t = OpTYPE(kid);
            if (S_is_pad_var(t)) {
                if (!(kid->op_private & OPpLVAL_INTRO)) may_share = true;
                S_forbid_state_in_list(kid);
            } else if (t != OP_UNDEF && t != OP_PUSHMARK) {
                may_share = true;
            }
        }
        return may_share;
    }
    // Only a lone new scalar is ruled out here; a new array or hash still goes through the full
    // walk.
    if (S_is_pad_var(OpTYPE(left)) && (left->op_private & OPpLVAL_INTRO)) {
        S_forbid_state_in_list(left);
        return OpTYPE(left) != OP_PADSV;
    }
    return true;
}

// Stamps a glob with the current generation; false when it already had it.
bool S_stamp_glob(GV* gv) {
    // A null glob and the glob of $_ are refused as well, so any assignment that mentions $_ by
    // its glob is treated as sharing.
    if (!gv || gv == ZN_defgv || S_glob_generation(gv) == ZN_generation) return false;
    S_glob_generation(gv) = ZN_generation;
    return true;
}

// Walks the assignment in execution order, stamping every variable; a
// variable met twice, or anything that may alias one, means the sides may
// share.  Returns whether the walk got through.
bool S_no_common_vars(OP* o) {
    // For the package variables in ($x, $y) = ($y, $x) the right side stamps y and x, then the
    // left side meets x with the current stamp and the walk returns false.
    ZN_generation++;
    OP* lastop = o;
    // The chain ends at the assignment op itself. lastop trails one op behind, also across skipped
    // ops, because the rv2 cases need to know what ran just before them.
    for (OP* curop = S_linklist(o); curop && curop != o; lastop = curop, curop = curop->next) {
        const unsigned type = OpTYPE(curop);
        if (!(ZN_opargs[type] & OA_DANGEROUS)) continue;
        switch (type) {
        case OP_GV:
            if (!S_stamp_glob(static_cast<GV*>(cSVOPx(curop)->sv))) return false;
            break;
        case OP_PADSV: case OP_PADAV: case OP_PADHV: case OP_PADANY: {
            UV* gen = S_padname_generation(curop->targ);
            if (gen) {
                if (*gen == ZN_generation) return false;
                *gen = ZN_generation;
            }
            break;
        }
        // A sub looked up here could touch variables that the walk cannot see.
        case OP_RV2CV:
            return false;
        case OP_RV2SV: case OP_RV2AV: case OP_RV2HV: case OP_RV2GV:
            // Straight after a GV op the variable is the glob just stamped. After anything else
            // the reference is computed at run time and may lead to any variable.
            if (OpTYPE(lastop) != OP_GV) return false;
            break;
        // A split that already fills an array names that array only here, so its glob is stamped
        // like an ordinary operand.
        case OP_PUSHRE:
            if (GV* target = cPMOPx(curop)->pmtargetgv)
                if (!S_stamp_glob(target)) return false;
            break;
        // Any other type flagged OA_DANGEROUS is assumed to alias something, so a newly flagged
        // type is handled conservatively until it gets its own case.
        default:
            return false;
        }
    }
    return true;
}

// @array = split ...: the split stores into the array itself.  Returns the
// split when it took over the assignment, else null.
OP* S_split_into_array(OP* o, OP* left, OP* right) {
    OP* pushre = S_first(right);
    if (!pushre || OpTYPE(pushre) != OP_PUSHRE) return nullptr;
    PMOP* pm = cPMOPx(pushre);
    // The shortcut needs a plain package array: not localized, not shared with the right side,
    // named directly by a glob, and a split without a target so far.
    if (OpTYPE(left) == OP_RV2AV && !(left->op_private & OPpLVAL_INTRO) &&
        !(o->op_private & OPpASSIGN_COMMON) && S_has_kids(left) && OpTYPE(S_first(left)) == OP_GV &&
        !pm->pmtargetgv) {
        OP* gvop = S_first(left);
        // The glob's count moves from the GV op to the pattern op. The old pointer is cleared so
        // that freeing the assignment below does not release it.
        pm->pmtargetgv = static_cast<GV*>(cSVOPx(gvop)->sv);
        cSVOPx(gvop)->sv = nullptr;
        pm->pmflags |= PMf_ONCE;
        // The split is the pushmark's sibling inside the right-hand list. Cutting that link keeps
        // Zarn_op_free(o) from freeing the split too, and the mark's successor must be read before
        // the mark is gone. That `next` link exists because an OP_RV2AV left side always sends
        // S_new_list_assign through S_no_common_vars, which links the ops.
        OP* pushmark = S_first(S_first(o));
        pushmark->sibling = nullptr;
        right->next = pushmark->next;
        Zarn_op_free(o);
        // The context came from the list assignment that has just been freed; clearing it lets the
        // split take the context of its new place.
        right->flags &= static_cast<U8>(~OPf_WANT);
        return right;
    }
    // A literal limit of 0 is replaced by one more than the number of targets. For ($x, $y) =
    // split ... ZN_modcount is 2, so the limit becomes 3: two wanted fields and one holding the
    // unsplit rest. An array or hash on the left makes the count unlimited and leaves the limit
    // alone.
    if (ZN_modcount < RETURN_UNLIMITED_NUMBER) {
        OP* limit = cLISTOPx(right)->last;
        if (limit && OpTYPE(limit) == OP_CONST) {
            SV* sv = cSVOPx(limit)->sv;
            if (sv && SvIOK(sv) && SvIVX(sv) == 0) SvIVX(sv) = ZN_modcount + 1;
        }
    }
    return nullptr;
}

OP* S_new_list_assign(I32 flags, OP* left, OP* right) {
    // Must be reset before the left side is marked, since marking does the counting that
    // S_split_into_array relies on.
    ZN_modcount = 0;
    // Serves as a signal: it is set only for a constant on the left, and finding it null after the
    // marking means the value was consumed as the new $[.
    ZN_eval_start = OpTYPE(left) == OP_CONST ? right : nullptr;
    left = S_mod_owned(left, OP_AASSIGN, right);
    if (ZN_eval_start) {
        ZN_eval_start = nullptr;
    } else if (OpTYPE(left) == OP_CONST) {
        // ($[) = value: the base was set at compile time.
        Zarn_op_free(left);
        // Nothing is left to run, so both sides are dropped and a constant takes the place of the
        // assignment.
        Zarn_op_free(right);
        return Zarn_newSVOP(OP_CONST, 0, Zarn_newSViv(1));
    }

    // The right side is the first kid, so its values are on the stack before the left side's
    // containers are.
    OP* rhs = Zarn_list(S_force_list(right));
    OP* lhs = Zarn_list(S_force_list(left));
    OP* o = Zarn_newBINOP(OP_AASSIGN, flags, rhs, lhs);
    // Callers pass private bits in the second byte of flags: 0x4000 >> 8 is 0x40, which is
    // OPpASSIGN_COMMON.
    o->op_private = static_cast<U8>(flags >> 8);

    // S_sides_may_share must stay the first operand: it also reports state variables in a list,
    // which has to happen for every list assignment. The costlier walk runs only if it returns
    // true.
    if (S_sides_may_share(left) && !S_no_common_vars(o)) o->op_private |= OPpASSIGN_COMMON;

    if (right && OpTYPE(right) == OP_SPLIT)
        if (OP* split = S_split_into_array(o, left, right)) return split;
    return o;
}

}  // namespace

extern "C" OP* Zarn_newASSIGNOP(I32 flags, OP* left, I32 optype, OP* right) {
    // A non-zero optype means an operator assignment such as += or ||=, whose left side is always
    // put in scalar context.
    if (optype) {
        // The assignment becomes the second branch of the logical op, so the right side is
        // evaluated and stored only if the test calls for it. It has a single kid because the
        // target was already evaluated by the test.
        if (optype == OP_ANDASSIGN || optype == OP_ORASSIGN || optype == OP_DORASSIGN) {
            OP* target = S_mod_owned(Zarn_scalar(left), optype, right);
            return Zarn_newLOGOP(optype, 0, target, Zarn_newUNOP(OP_SASSIGN, 0, Zarn_scalar(right)));
        }
        OP* target = S_mod_owned(Zarn_scalar(left), optype, right);
        return Zarn_newBINOP(optype, OPf_STACKED, target, Zarn_scalar(right));
    }

    // Has to be decided before Zarn_scalar touches the left side, which would impose scalar
    // context on an array or list.
    if (S_is_list_assignment(left)) return S_new_list_assign(flags, left, right);

    if (!right) right = Zarn_newOP(OP_UNDEF, 0);
    // The read stores straight into the target, which is passed as its stacked operand. No
    // assignment op is needed, only a null op holding the target and the read, in that order.
    if (OpTYPE(right) == OP_READLINE) {
        right->flags |= OPf_STACKED;
        OP* target = S_mod_owned(Zarn_scalar(left), OP_SASSIGN, right);
        return Zarn_newBINOP(OP_NULL, flags, target, Zarn_scalar(right));
    }
    // The same signal as in the list case: if marking the left side clears it, the assignment was
    // to $[ and took effect during compilation.
    ZN_eval_start = right;
    OP* value = Zarn_scalar(right);
    OP* target = S_mod_owned(Zarn_scalar(left), OP_SASSIGN, value);
    OP* o = Zarn_newBINOP(OP_SASSIGN, flags, value, target);
    if (ZN_eval_start) {
        ZN_eval_start = nullptr;
        return o;
    }
    // $[ = value: the base was set at compile time; what is left is its value.
    Zarn_ck_warner_d(packWARN(WARN_DEPRECATED), "Use of assignment to $[ is deprecated");
    // The ops are dropped and the value is read back from the compile-time hints, so the
    // expression yields the base now in force.
    Zarn_op_free(o);
    OP* c = Zarn_newSVOP(OP_CONST, 0, Zarn_newSViv(S_compiling_arybase()));
    c->op_private |= OPpCONST_ARYBASE;
    return c;
}

// ============================================================ local, my, our, state

namespace {

// Bytes from 0x80 up count as word characters, so names in UTF-8 are skipped whole without
// decoding.
inline bool S_is_word_byte(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x80 || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z');
}
inline bool S_is_list_separator(char c) {
    return c == ',' || c == ' ' || c == '\t' || c == '\n';
}

// my $x, $y; reads as (my $x), $y: warns when the text after the comma is
// more variables up to ";" or "=".
void S_warn_missing_parens(bool lex) {
    parser_state* p = ZN_parser;
    // The scan starts only when the last byte read was the comma. Checking read_pos against
    // prev_token_pos first ensures that there is a byte before it to look at.
    if (!p || !p->read_pos || !(p->read_pos > p->prev_token_pos) || p->read_pos[-1] != ',' ||
        !Zarn_ckwarn(packWARN(WARN_PARENTHESIS)))
        return;
    const char* s = p->read_pos;
    const char* const end = p->buffer_end;
    // Without a known buffer end the terminating NUL stops the scan, which is why each loop also
    // tests *s.
    auto more = [&] { return !end || s < end; };
    while (more() && *s && S_is_list_separator(*s)) ++s;
    bool found = false;
    // The *s test matters here too, because strchr finds the terminating NUL in any string. After
    // `my $x,` the text ` $y, @z = ` passes two variables and stops at "=", which warns; ` $y +
    // 1;` stops at "+" and does not.
    while (more() && *s && std::strchr("@$%*", *s) && S_is_word_byte(s[1])) {
        s += 2;
        while (more() && S_is_word_byte(*s)) ++s;
        while (more() && *s && S_is_list_separator(*s)) ++s;
        found = true;
    }
    if (found && more() && (*s == ';' || *s == '='))
        Zarn_warner(packWARN(WARN_PARENTHESIS), "Parentheses missing around \"%s\" list",
                    lex ? S_declaration_word() : "local");
}

}  // namespace

// The warning comes first because it needs the declaring keyword, which Zarn_my_attrs clears.
extern "C" OP* Zarn_localize(OP* o, I32 lex) {
    if (o && !(o->flags & OPf_PARENS)) S_warn_missing_parens(lex != 0);
    o = lex ? Zarn_my_attrs(o, nullptr) : S_mod_owned(o, 0);  // a lexical dies here
    S_end_declaration();
    return o;
}

// A new value holding the package's name ("" without a package).
namespace {

SV* S_stash_name_sv(HV* stash) {
    SV* sv = Zarn_newSVpvn("", 0);
    if (stash && HvNAME_get(stash)) Zarn_sv_set_stash_name(sv, stash);
    return sv;
}

OP* S_new_const(SV* sv, I32 flags = 0) { return Zarn_newSVOP(OP_CONST, flags, sv); }

// Each use needs its own ops, since one attribute list can serve several variables and an op can
// have only one parent. The copies share the constant values by taking a count. Kids that are not
// constants are left out, and a list without constants gives null.
OP* S_dup_attrlist(OP* attrs) {
    if (OpTYPE(attrs) == OP_CONST)
        return S_new_const(SvREFCNT_inc(cSVOPx(attrs)->sv), attrs->flags);
    OP* copy = nullptr;
    for (OP* kid = S_has_kids(attrs) ? S_first(attrs) : nullptr; kid; kid = kid->sibling)
        if (OpTYPE(kid) == OP_CONST)
            copy = Zarn_append_elem(OP_LIST, copy, S_new_const(SvREFCNT_inc(cSVOPx(kid)->sv), kid->flags));
    return copy;
}

// Builds the list (package, reference to target, attributes...) from the back, each prepend
// putting its element in front.
OP* S_attributes_import_args(SV* package, SV* target, OP* attrs) {
    return Zarn_prepend_elem(OP_LIST, S_new_const(package),
                             Zarn_prepend_elem(OP_LIST, S_new_const(Zarn_newRV(target)), attrs));
}

}  // namespace

void S_apply_attrs(HV* stash, SV* target, OP* attrs, bool for_lexical) {
    Zarn_push_scope();
    // For a lexical this only makes sure the module is loaded, skipping the load when %INC already
    // lists it; the import call is compiled by S_apply_attrs_my. A package variable or sub gets
    // its import at once.
    if (for_lexical) {
        HV* inc = ZN_incgv && GvGP(ZN_incgv) ? GvHV(ZN_incgv) : nullptr;
        SV** svp = inc ? hv_fetch(inc, "attributes.zm", 13, false) : nullptr;
        if (!svp || !*svp || !SvOK(*svp))
            Zarn_load_module(LOAD_MODULE_NOIMPORT, Zarn_newSVpvn("attributes", 10), nullptr);
    } else {
        Zarn_load_module(LOAD_MODULE_IMPORTOPS, Zarn_newSVpvn("attributes", 10), nullptr,
                         S_attributes_import_args(S_stash_name_sv(stash), target,
                                                  S_dup_attrlist(attrs)));
    }
    Zarn_pop_scope();
}

// A my variable gets a new value on every entry of its scope, so its
// attributes are applied by a call compiled in front of the declaration.
namespace {

// Compiles the equivalent of attributes->import(package, \$x, attributes...). The reference is
// taken through a fresh pad op with the same offset, leaving the declared op where it is. Calls
// for several variables collect in *calls.
void S_apply_attrs_my(HV* stash, OP* target, OP* attrs, OP** calls) {
    if (!attrs) return;
    S_apply_attrs(stash, ZN_curpad[target->targ], attrs, true);
    OP* padsv = Zarn_newOP(OP_PADSV, 0);
    padsv->targ = target->targ;
    OP* ref = Zarn_newUNOP(OP_REFGEN, 0, Zarn_mod(padsv, OP_REFGEN));
    OP* arg = Zarn_prepend_elem(OP_LIST, S_new_const(S_stash_name_sv(stash)),
                                Zarn_prepend_elem(OP_LIST, ref, S_dup_attrlist(attrs)));
    OP* args = Zarn_append_elem(OP_LIST, S_new_const(Zarn_newSVpvn("attributes", 10)), Zarn_list(arg));
    args = Zarn_append_elem(OP_LIST, args,
                            Zarn_newSVOP(OP_METHOD_NAMED, 0, Zarn_newSVpvn_share("import", 6, 0)));
    OP* call = Zarn_convert(OP_ENTERSUB, OPf_STACKED | OPf_SPECIAL | OPf_WANT_VOID, args);
    call->op_private |= OPpENTERSUB_NOMOD;
    *calls = Zarn_append_elem(OP_LIST, *calls, call);
}

void S_cant_declare(const OP* o) {
    Zarn_yyerror(Zarn_form("Can't declare %s in \"%s\"", OP_DESC(o), S_declaration_word()));
}

// The package variable an our declaration names, created when missing.
SV* S_our_target(unsigned type, GV* gv) {
    switch (type) {
    case OP_RV2AV: return GvAV(Zarn_gv_add_by_type(gv, SVt_PVAV));
    case OP_RV2HV: return GvHV(Zarn_gv_add_by_type(gv, SVt_PVHV));
    default: return GvSV(Zarn_gv_add_by_type(gv, SVt_NULL));
    }
}

OP* S_my_kid(OP* o, OP* attrs, OP** calls) {
    // After a compile error the tree is returned untouched, which avoids follow-up messages.
    if (!o || S_compile_errors()) return o;
    // Taken before the attribute branch ends the declaration.
    const bool stately = ZN_parser && ZN_parser->declaring == KEY_state;
    const unsigned type = OpTYPE(o);
    switch (type) {
    case OP_LIST:
        // The results can be ignored because each kid is changed in place.
        for (OP* kid = S_has_kids(o) ? S_first(o) : nullptr; kid; kid = kid->sibling)
            S_my_kid(kid, attrs, calls);
        break;
    case OP_UNDEF:
        return o;
    // An our declaration names a package variable, so it gets only OPpOUR_INTRO and returns before
    // the flags that introduce a lexical. Its attributes are applied immediately, during
    // compilation.
    case OP_RV2SV: case OP_RV2AV: case OP_RV2HV: {
        OP* kid = S_has_kids(o) ? S_first(o) : nullptr;
        if (!kid || OpTYPE(kid) != OP_GV) {
            S_cant_declare(o);
        } else if (attrs) {
            GV* gv = static_cast<GV*>(cSVOPx(kid)->sv);
            S_end_declaration();
            S_apply_attrs(GvSTASH(gv), S_our_target(type, gv), attrs, false);
        }
        o->op_private |= OPpOUR_INTRO;
        return o;
    }
    case OP_PADSV: case OP_PADAV: case OP_PADHV:
        if (attrs) {
            S_end_declaration();
            HV* stash = Zarn_pad_compname_type(o->targ);
            S_apply_attrs_my(stash ? stash : ZN_curstash, o, attrs, calls);
        }
        // The lexical is cleared when its block is left: the block needs a
        // run-time scope of its own even when it has one statement (a
        // state variable keeps its value).
        if (!stately) ZN_hints |= HINT_BLOCK_SCOPE;
        break;
    case OP_PUSHMARK:
        break;
    default:
        S_cant_declare(o);
        return o;
    }
    // Reached by lexicals, by the pushmark and by the list op itself, so the whole parenthesised
    // declaration is marked as an introduction.
    o->flags |= OPf_MOD;
    o->op_private |= OPpLVAL_INTRO;
    if (stately) o->op_private |= OPpPAD_STATE;
    return o;
}

}  // namespace

extern "C" OP* Zarn_my_attrs(OP* o, OP* attrs) {
    if (attrs) Zarn_save_freeop(attrs);
    OP* calls = nullptr;
    o = S_my_kid(o, attrs, &calls);
    if (calls) {
        // For a single scalar the calls go first and the variable last, so the list yields the
        // variable in scalar context. The intro bit set here is what S_is_list_assignment looks
        // for. In the other case the declaration stays in front and the calls follow.
        if (OpTYPE(o) == OP_PADSV) {
            o = Zarn_append_list(OP_LIST, calls, o);
            o->op_private |= OPpLVAL_INTRO;
            o = Zarn_scalar(o);
        } else {
            o = Zarn_append_list(OP_LIST, o, calls);
        }
    }
    S_end_declaration();
    return o;
}

extern "C" void Zarn_apply_attrs_string(const char* stashpv, CV* cv, const char* attrstr,
                                        STRLEN len) {
    // A length of 0 means attrstr is NUL-terminated and is to be measured here.
    if (!len) len = std::strlen(attrstr);
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    OP* attrs = nullptr;
    const char* s = attrstr;
    const char* const end = attrstr + len;
    while (s < end) {
        while (s < end && is_space(*s)) ++s;
        // Trailing blanks end the loop here, so no empty attribute is added.
        if (s >= end) break;
        const char* word = s;
        while (s < end && !is_space(*s)) ++s;
        attrs = Zarn_append_elem(OP_LIST, attrs,
                                 S_new_const(Zarn_newSVpvn(word, static_cast<STRLEN>(s - word))));
    }
    Zarn_load_module(LOAD_MODULE_IMPORTOPS, Zarn_newSVpvn("attributes", 10), nullptr,
                     S_attributes_import_args(Zarn_newSVpv(stashpv, 0), cv, attrs));
}

// ============================================================ new lexical names

namespace {

inline bool S_is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// my and state may not take punctuation or digit variables.
void S_check_lexical_name(const char* name, STRLEN len, bool is_state) {
    // The name includes its sigil, so the character to judge is name[1]. Letters pass, as do UTF-8
    // lead bytes under the utf8 hint. An underscore passes for any scalar, but for arrays and
    // hashes only in a longer name: $_ and @_x are accepted, @_ is not.
    const unsigned char second = static_cast<unsigned char>(name[1]);
    if (S_is_alpha(name[1])) return;
    if ((ZN_hints & HINT_UTF8) && second >= 0xC0 && second <= 0xFD) return;
    if (name[1] == '_' && (name[0] == '$' || len > 2)) return;
    const char* word = is_state ? "state" : "my";
    // Control characters are shown in caret form: byte 0x17 ^ 64 is 0x57, so the message names the
    // variable as $^W.
    if (second < ' ' || second > '~')
        Zarn_yyerror(Zarn_form("Can't use global %c^%c%.*s in \"%s\"", name[0], second ^ 64,
                               static_cast<int>(len > 2 ? len - 2 : 0), name + 2, word));
    else
        Zarn_yyerror(Zarn_form("Can't use global %.*s in \"%s\"", static_cast<int>(len), name, word));
}

}  // namespace

extern "C" PADOFFSET Zarn_allocmy(const char* name, STRLEN len, U32 flags) {
    if (flags)
        Zarn_croak("panic: allocmy illegal flag bits 0x%lx", static_cast<unsigned long>(flags));
    const U16 declaring = ZN_parser ? ZN_parser->declaring : 0;
    const bool is_our = declaring == KEY_our;
    const bool is_state = declaring == KEY_state;
    // Names declared with our skip this check, since they refer to package variables, where
    // punctuation names are allowed.
    if (!is_our && len) S_check_lexical_name(name, len, is_state);

    HV* ourstash = nullptr;
    if (is_our) {
        // $_ belongs to the default package wherever it is used, so `our $_` must bind there and
        // not in the current package.
        const bool defsv = len == 2 && name[0] == '$' && name[1] == '_';
        ourstash = (defsv || !ZN_curstash) ? ZN_defstash : ZN_curstash;
    }
    // The stash is non-null only for our; for my and state the entry is a true lexical, typed by
    // the declared class if there is one.
    const PADOFFSET off = Zarn_pad_add_name(name, len,
                                            is_our ? ADDNAME_OUR : is_state ? ADDNAME_STATE : 0,
                                            ZN_parser ? ZN_parser->declared_class : nullptr, ourstash);
    // Each closure made from an anonymous sub gets its own state variables.
    if (is_state && ZN_compcv && CvANON(ZN_compcv)) CvFLAG_on(ZN_compcv, CVf_CLONE);
    return off;
}
