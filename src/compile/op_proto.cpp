// The check function of sub calls: arguments against the called sub's
// prototype (context, implicit references, the default $_), the call's
// private flags, and the class name of a method call.
#include <cstring>

#include "value/cv.h"
#include "value/gv.h"
#include "interp/interp.h"
#include "compile/op_internal.h"
#include "compile/op.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/sv_format.h"
#include "base/util.h"

namespace {

inline OP* S_first(OP* o) { return cUNOPx(o)->first; }
inline bool S_has_kids(const OP* o) { return (o->flags & OPf_KIDS) != 0; }

}  // namespace

namespace {

// The prototype being checked against and the name used in messages.
struct proto_check {
    const char* p = nullptr;    // current position, null without prototype
    const char* end = nullptr;  // one past the last character
    GV* namegv = nullptr;
    CV* cv = nullptr;
    OP* call = nullptr;  // the call being checked: freed when the check croaks

    bool used_up() const { return p >= end; }
    const char* name() const {
        if (!namegv) return "__ANON__";
        return SvPVX(S_gv_ename(namegv));
    }
    [[noreturn]] void malformed() const {
        SV* message = Zarn_sv_2mortal(Zarn_newSVpvf("Malformed prototype for %s: %-p", name(), cv));
        Zarn_op_free(call);
        Zarn_croak("%-p", message);
    }
};

}  // namespace

// Replaces arg (found after prev in the argument chain) by repl.
namespace {

OP* S_swap_arg(OP* prev, OP* arg, OP* repl) {
    repl->sibling = arg->sibling;
    prev->sibling = repl;
    arg->sibling = nullptr;
    return repl;
}

// Passes arg by reference: a refgen over it takes its place.
OP* S_wrap_ref(OP* prev, OP* arg) {
    OP* rest = arg->sibling;
    arg->sibling = nullptr;
    OP* ref = Zarn_newUNOP(OP_REFGEN, 0, arg);
    ref->sibling = rest;
    prev->sibling = ref;
    return ref;
}

// A bareword that was taken for a call without parentheses (f(STDOUT) with
// a sub STDOUT defined) turns back into its name.
OP* S_bareword_call_to_name(OP* prev, OP* arg) {
    OP* list = S_has_kids(arg) ? S_first(arg) : nullptr;
    if (!list || OpTYPE(list) != OP_NULL || !S_has_kids(list)) return arg;
    OP* last = S_first(list);
    while (last && last->sibling) last = last->sibling;
    if (!last || !(last->op_private & OPpENTERSUB_NOPAREN) || !S_has_kids(last)) return arg;
    OP* gvop = S_first(last);
    if (!gvop || OpTYPE(gvop) != OP_GV) return arg;
    SV* name = Zarn_newSV(0);
    Zarn_gv_fullname4(name, cSVOPx(gvop)->sv, nullptr, false);
    OP* repl = S_swap_arg(prev, arg, Zarn_newSVOP(OP_CONST, 0, name));
    Zarn_op_free(arg);
    return repl;
}

bool S_kind_matches(char kind, const OP* arg) {
    const unsigned t = OpTYPE(arg);
    switch (kind) {
    case '*': return t == OP_RV2GV;
    case '&': return t == OP_ENTERSUB;
    case '$': return t == OP_RV2SV || t == OP_PADSV || t == OP_HELEM || t == OP_AELEM;
    case '@': return t == OP_RV2AV || t == OP_PADAV;
    case '%': return t == OP_RV2HV || t == OP_PADHV;
    default: return false;
    }
}

const char* S_kind_word(char kind) {
    switch (kind) {
    case '*': return "symbol";
    case '&': return "subroutine entry";
    case '$': return "scalar";
    case '@': return "array";
    default: return "hash";
    }
}

// A backslashed prototype item: the argument must be a variable of the
// kind (or of one of the bracketed kinds) and is passed by reference.
OP* S_backslash_arg(proto_check& pc, OP* prev, OP* arg, I32 argno) {
    const char* group = nullptr;  // "[" of a bracket group
    const char* close = nullptr;  // its "]"
    for (;;) {
        if (pc.used_up()) pc.malformed();
        const char c = *pc.p;
        if (c == '[') {
            if (group) pc.malformed();
            const void* found = pc.p + 1 < pc.end
                                    ? std::memchr(pc.p + 1, ']', static_cast<size_t>(pc.end - pc.p - 1))
                                    : nullptr;
            close = static_cast<const char*>(found);
            if (!close || close == pc.p + 1) pc.malformed();
            group = pc.p++;
            continue;
        }
        if (c == ']') {
            if (!group) pc.malformed();
            pc.p++;
            S_bad_type(argno,
                       Zarn_form("one of %.*s", static_cast<int>(close - group + 1), group),
                       pc.name(), arg);
            return arg;
        }
        if (!std::strchr("*&$@%", c) || c == '\0') pc.malformed();
        if (S_kind_matches(c, arg)) {
            pc.p = group ? close + 1 : pc.p + 1;
            return S_wrap_ref(prev, arg);
        }
        if (group) {
            pc.p++;
            continue;
        }
        pc.p++;
        S_bad_type(argno, S_kind_word(c), pc.name(), arg);
        return arg;
    }
}

// Checks one argument against the prototype; returns the argument op now
// in its place.  Sets *too_many when the prototype has no room for it.
OP* S_proto_arg(proto_check& pc, OP* prev, OP* arg, I32 argno, bool& optional,
                       bool& too_many) {
    for (;;) {
        if (pc.used_up()) {
            too_many = true;
            return arg;
        }
        switch (*pc.p) {
        case ';':
            optional = true;
            pc.p++;
            continue;
        case ' ':
            pc.p++;
            continue;
        case '_':
            if (pc.p + 1 < pc.end && pc.p[1] != ';') pc.malformed();
            [[fallthrough]];
        case '$':
            pc.p++;
            Zarn_scalar(arg);
            return arg;
        case '@': case '%':
            Zarn_list(arg);
            return arg;
        case '&':
            pc.p++;
            if (OpTYPE(arg) != OP_REFGEN && OpTYPE(arg) != OP_UNDEF)
                S_bad_type(argno, argno == 1 ? "block or sub {}" : "sub {}", pc.name(), arg);
            return arg;
        case '*':
            pc.p++;
            if (OpTYPE(arg) == OP_RV2GV) return S_wrap_ref(prev, arg);
            if (OpTYPE(arg) == OP_CONST)
                arg->op_private &= static_cast<U8>(~OPpCONST_STRICT);
            else if (OpTYPE(arg) == OP_ENTERSUB)
                arg = S_bareword_call_to_name(prev, arg);
            Zarn_scalar(arg);
            return arg;
        case '\\':
            pc.p++;
            return S_backslash_arg(pc, prev, arg, argno);
        default:
            pc.malformed();
        }
    }
}

// The prototype of the sub a named call will reach, when it is known now.
void S_find_prototype(OP* o, OP* cvop, proto_check& pc) {
    o->op_private |= cvop->op_private & OPpENTERSUB_AMPER;
    Zarn_op_null(cvop);
    if (o->op_private & OPpENTERSUB_AMPER) return;
    OP* kid = S_has_kids(cvop) ? S_first(cvop) : nullptr;
    if (!kid) return;
    CV* cv = nullptr;
    GV* namegv = nullptr;
    if (OpTYPE(kid) == OP_GV) {
        GV* gv = cSVOPx(kid)->sv;
        cv = gv && isGV_with_GP(gv) && GvGP(gv) ? GvCVu(gv) : nullptr;
        if (!cv) {
            kid->op_private |= OPpEARLY_CV;
            return;
        }
        namegv = CvANON(cv) ? gv : CvGV(cv);
    } else if (OpTYPE(kid) == OP_CONST) {
        SV* sv = cSVOPx(kid)->sv;
        if (!sv || !SvROK(sv) || SvTYPE(SvRV(sv)) != SVt_PVCV) return;
        cv = SvRV(sv);
        namegv = CvGV(cv);
    } else {
        return;
    }
    if (!SvPOK(cv)) return;
    pc.cv = cv;
    pc.namegv = namegv;
    pc.p = SvPVX(cv);
    pc.end = pc.p + SvCUR(cv);
}

}  // namespace

extern "C" OP* Zarn_ck_subr(OP* o) {
    OP* holder = S_first(o)->sibling ? o : S_first(o);
    OP* prev = S_first(holder);  // the pushmark
    OP* cvop = prev;
    while (cvop->sibling) cvop = cvop->sibling;
    o->op_private |= OPpENTERSUB_HASTARG;

    proto_check pc;
    pc.call = o;
    if (OpTYPE(cvop) == OP_RV2CV) {
        S_find_prototype(o, cvop, pc);
    } else if (OpTYPE(cvop) == OP_METHOD || OpTYPE(cvop) == OP_METHOD_NAMED) {
        OP* invocant = prev->sibling;
        if (invocant && OpTYPE(invocant) == OP_CONST) {
            invocant->op_private &= static_cast<U8>(~OPpCONST_STRICT);
        } else if (invocant && OpTYPE(invocant) == OP_LIST && S_has_kids(invocant)) {
            OP* second = S_first(invocant)->sibling;
            if (second && OpTYPE(second) == OP_CONST)
                second->op_private &= static_cast<U8>(~OPpCONST_STRICT);
        }
    }
    o->op_private = static_cast<U8>(o->op_private | (ZN_hints & HINT_STRICT_REFS));
    if ((ZN_zarndb & 0x1) && ZN_curstash != ZN_debstash) o->op_private |= OPpENTERSUB_DB;

    const bool has_proto = pc.p != nullptr;
    bool optional = false;
    I32 argno = 0;
    for (OP* arg = prev->sibling; arg && arg != cvop; prev = arg, arg = arg->sibling) {
        argno++;
        if (has_proto) {
            bool too_many = false;
            arg = S_proto_arg(pc, prev, arg, argno, optional, too_many);
            if (too_many) return S_too_many_arguments(o, pc.name());
        } else {
            Zarn_list(arg);
        }
        Zarn_mod(arg, OP_ENTERSUB);
    }

    if (has_proto) {
        if (!pc.used_up() && *pc.p == '_') {
            OP* defsv = S_newDEFSVOP();
            prev->sibling = defsv;
            defsv->sibling = cvop;
        }
        if (!optional && !pc.used_up() && (*pc.p == '\0' || !std::strchr("@%;_", *pc.p)))
            return S_too_few_arguments(o, pc.name());
    }
    return o;
}
