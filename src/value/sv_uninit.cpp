// The "Use of uninitialized value" warning, naming the variable or element
// the undefined value came from when the current op's tree shows it.
//
// The search reads only the op tree, the current pad and the symbol tables;
// it never runs script code, never warns and never croaks.  In match mode a
// candidate is named only when it holds the very value being reported;
// otherwise the shape of the tree decides.
#include "value/av.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "interp/interp.h"
#include "base/zarn_types.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/sv_format.h"
#include "base/util.h"
#include "compile/pad.h"
#include "vm/run.h"

extern "C" const char ZN_warn_uninit[] = "Use of uninitialized value%s%s%s";

namespace {

// Forms of a name.
enum name_kind : int {
    NAME_PLAIN = 1,      // $x
    NAME_ARRAY_ELEM = 2, // $a[3]
    NAME_HASH_ELEM = 3,  // $h{"k"}
    NAME_WITHIN = 4,     // within @a
};

// Aggregates larger than this are not searched.
constexpr SSize_t SEARCH_LIMIT = 1000;
// Characters of a hash key shown in a name.
constexpr STRLEN KEY_DISPLAY_LIMIT = 32;

inline OP* S_first_kid(OP* o) { return (o->flags & OPf_KIDS) ? cUNOPx(o)->first : nullptr; }
inline OP* S_last_kid(OP* o) { return (o->flags & OPf_KIDS) ? cBINOPx(o)->last : nullptr; }

// The glob an op of class SVOP holds, when it is a glob with a body.
GV* S_op_glob(OP* o) {
    SV* sv = cSVOPx(o)->sv;
    return sv && isGV_with_GP(sv) && GvGP(sv) ? sv : nullptr;
}

// The current pad's entry at an op's target index.
SV* S_pad_entry(PADOFFSET targ) {
    if (!ZN_curpad || !ZN_comppad || targ > static_cast<PADOFFSET>(AvFILLp(ZN_comppad)))
        return nullptr;
    return ZN_curpad[targ];
}

// The pad name at `targ` in the pad-name list of the code now running.
// Code that runs with a pad of its own (a pattern's code block) has no
// name list here: the running sub's names would name other variables.
SV* S_pad_name(PADOFFSET targ) {
    CV* cv = Zarn_find_runcv(nullptr);
    if (!cv || CvISXSUB(cv) || !CvPADLIST(cv)) return nullptr;
    AV* padlist = PadlistAV(CvPADLIST(cv));
    if (AvFILLp(padlist) < 0) return nullptr;
    const I32 depth = CvDEPTH(cv) > 0 ? CvDEPTH(cv) : 1;
    if (depth <= AvFILLp(padlist) && AvARRAY(padlist)[depth] != ZN_comppad) return nullptr;
    AV* names = AvARRAY(padlist)[0];
    if (!names || SvTYPE(names) != SVt_PVAV || targ > static_cast<PADOFFSET>(AvFILLp(names)))
        return nullptr;
    SV* pn = AvARRAY(names)[targ];
    return pn && SvPOKp(pn) && SvCUR(pn) ? pn : nullptr;
}

SV* S_mortal_text(const char* text, STRLEN len) { return Zarn_newSVpvn_flags(text, len, SVs_TEMP); }

// A glob's name, such as "$^W" for a name starting with control-W.
void S_glob_name(SV* name, GV* gv, char sigil) {
    const char prefix[2] = {sigil, '\0'};
    Zarn_gv_fullname4(name, gv, prefix, false);
    if (SvCUR(name) > 1) {
        const U8 c = static_cast<U8>(SvPVX(name)[1]);
        if (c <= 26) {
            const char caret[2] = {'^', static_cast<char>(c + 64)};
            Zarn_sv_insert_flags(name, 1, 1, caret, 2, 0);
        }
    }
}

// The name of a variable, element or aggregate, as a mortal, or null when
// the variable cannot be named.
SV* S_varname(GV* gv, char sigil, PADOFFSET targ, SV* keyname, IV aindex, int kind) {
    SV* name = Zarn_sv_newmortal();
    if (gv) {
        S_glob_name(name, gv, sigil);
    } else {
        SV* pn = S_pad_name(targ);
        if (!pn) return nullptr;
        Zarn_sv_setpvn(name, SvPVX(pn), SvCUR(pn));
    }

    switch (kind) {
    case NAME_HASH_ELEM: {
        SvPVX(name)[0] = '$';
        STRLEN klen;
        const char* key = SvPV(keyname, klen);
        SV* shown = Zarn_sv_newmortal();
        Zarn_sv_catpvf(name, "{%s}", Zarn_pv_display(shown, key, klen, 0, KEY_DISPLAY_LIMIT));
        break;
    }
    case NAME_ARRAY_ELEM:
        SvPVX(name)[0] = '$';
        Zarn_sv_catpvf(name, "[%ld]", static_cast<long>(aindex));
        break;
    case NAME_WITHIN:
        Zarn_sv_insert_flags(name, 0, 0, "within ", 7, 0);
        break;
    default:
        break;
    }
    return name;
}

// The highest index of `av` whose element is `val` itself, or -1.
SSize_t S_find_array_subscript(AV* av, SV* val) {
    if (!av || SvMAGICAL(av) || !AvARRAY(av) || AvFILLp(av) > SEARCH_LIMIT || !val ||
        val == &ZN_sv_undef)
        return -1;
    SV** elems = AvARRAY(av);
    for (SSize_t i = AvFILLp(av); i >= 0; --i)
        if (elems[i] == val) return i;
    return -1;
}

SV* S_mortal_key(HEK* hek) {
    if (HEK_LEN(hek) == HEf_SVKEY) return Zarn_sv_mortalcopy(HEK_SVKEY(hek));
    return Zarn_sv_2mortal(Zarn_newSVhek(hek));
}

// A mortal copy of the key of an entry of `hv` whose value is `val` itself.
SV* S_find_hash_subscript(HV* hv, SV* val) {
    if (!hv || SvMAGICAL(hv) || !HvARRAY(hv) || HvKEYS_total(hv) > static_cast<STRLEN>(SEARCH_LIMIT) ||
        !val || val == &ZN_sv_undef || val == &ZN_sv_placeholder)
        return nullptr;
    HE** buckets = HvARRAY(hv);
    for (SSize_t i = HvMAX(hv); i >= 0; --i)
        for (HE* entry = buckets[i]; entry; entry = HeNEXT(entry))
            if (HeVAL(entry) == val) return S_mortal_key(HeKEY_hek(entry));
    return nullptr;
}

SV* S_find_uninit_var(OP* o, SV* uninit_sv, bool match);

// Searches an aggregate for the value: the element's name when found,
// otherwise "within" the aggregate outside match mode.
SV* S_name_in_aggregate(SV* agg, bool is_hash, GV* gv, PADOFFSET targ, SV* uninit_sv, bool match) {
    if (is_hash) {
        if (SV* key = S_find_hash_subscript(agg, uninit_sv))
            return S_varname(gv, '%', targ, key, 0, NAME_HASH_ELEM);
    } else {
        const SSize_t index = S_find_array_subscript(agg, uninit_sv);
        if (index >= 0) return S_varname(gv, '@', targ, nullptr, index, NAME_ARRAY_ELEM);
    }
    if (match) return nullptr;
    return S_varname(gv, is_hash ? '%' : '@', targ, nullptr, 0, NAME_WITHIN);
}

inline bool S_is_defined_const(OP* kid) {
    return OpTYPE(kid) == OP_CONST && cSVOPx(kid)->sv && SvOK(cSVOPx(kid)->sv);
}

// The generic step over the children starting at `kid`: one child that
// matters is followed with the same mode; several are each tried in match
// mode.
SV* S_search_kids(OP* kid, SV* uninit_sv, bool match) {
    OP* only = nullptr;
    bool several = false;
    for (OP* k = kid; k; k = k->sibling) {
        if (S_is_defined_const(k)) continue;
        if (OpTYPE(k) == OP_NULL && !(k->flags & OPf_KIDS)) continue;
        if (OpTYPE(k) == OP_PUSHMARK) continue;
        if (only) {
            several = true;
            break;
        }
        only = k;
    }
    if (only && !several) return S_find_uninit_var(only, uninit_sv, match);
    for (OP* k = kid; k; k = k->sibling)
        if (SV* name = S_find_uninit_var(k, uninit_sv, true)) return name;
    return nullptr;
}

SV* S_generic(OP* o, SV* uninit_sv, bool match) {
    OP* kid = S_first_kid(o);
    return kid ? S_search_kids(kid, uninit_sv, match) : nullptr;
}

// Op types whose result may be undefined although their operands are not:
// their operands are searched in match mode only.
bool S_may_yield_undef(unsigned type) {
    switch (type) {
    case OP_RV2SV: case OP_PROTOTYPE: case OP_BACKTICK: case OP_UNDEF: case OP_NCMP:
    case OP_SMARTMATCH: case OP_SUBSTR: case OP_AEACH: case OP_EACH: case OP_UNPACK:
    case OP_SORT: case OP_CALLER: case OP_PIPE_OP: case OP_FILENO: case OP_BINMODE:
    case OP_TIED: case OP_GETC: case OP_SYSOPEN: case OP_SYSSEEK: case OP_SYSREAD:
    case OP_IOCTL: case OP_SEND: case OP_SOCKET: case OP_SOCKPAIR: case OP_BIND:
    case OP_CONNECT: case OP_LISTEN: case OP_ACCEPT: case OP_SHUTDOWN: case OP_SSOCKOPT:
    case OP_GETPEERNAME: case OP_READLINK: case OP_OPEN_DIR: case OP_READDIR:
    case OP_TELLDIR: case OP_SEEKDIR: case OP_REWINDDIR: case OP_CLOSEDIR: case OP_GMTIME:
    case OP_ALARM: case OP_SEMGET: case OP_DOFILE: case OP_ENTEREVAL: case OP_GETLOGIN:
    case OP_CUSTOM:
        return true;
    default:
        return type >= OP_FTRREAD && type <= OP_FTBINARY;
    }
}

// $x, or a lexical $x.
SV* S_scalar_var(OP* o, SV* uninit_sv, bool match) {
    if (OpTYPE(o) == OP_GVSV) {
        GV* gv = S_op_glob(o);
        if (!gv || (match && GvSV(gv) != uninit_sv)) return nullptr;
        return S_varname(gv, '$', 0, nullptr, 0, NAME_PLAIN);
    }
    if (match && S_pad_entry(o->targ) != uninit_sv) return nullptr;
    return S_varname(nullptr, '$', o->targ, nullptr, 0, NAME_PLAIN);
}

// @a or %h as a whole: padav, padhv, rv2av, rv2hv.
SV* S_aggregate_var(OP* o, SV* uninit_sv, bool match) {
    const unsigned type = OpTYPE(o);
    const bool is_hash = type == OP_PADHV || type == OP_RV2HV;
    GV* gv = nullptr;
    PADOFFSET targ = 0;
    SV* agg;
    if (type == OP_PADAV || type == OP_PADHV) {
        targ = o->targ;
        agg = S_pad_entry(targ);
    } else {
        OP* kid = S_first_kid(o);
        if (!kid) return nullptr;
        if (OpTYPE(kid) != OP_GV) return S_find_uninit_var(kid, uninit_sv, match);
        gv = S_op_glob(kid);
        if (!gv) return nullptr;
        agg = is_hash ? GvHV(gv) : GvAV(gv);
    }
    if (!agg) return nullptr;
    return S_name_in_aggregate(agg, is_hash, gv, targ, uninit_sv, match);
}

// $a[N] compiled to a single op.
SV* S_fast_element(OP* o, SV* uninit_sv, bool match) {
    GV* gv = nullptr;
    AV* av;
    if (o->flags & OPf_SPECIAL) {
        av = S_pad_entry(o->targ);
    } else {
        gv = S_op_glob(o);
        av = gv ? GvAV(gv) : nullptr;
    }
    const IV index = o->op_private;
    if (match) {
        if (!av || SvRMAGICAL(av)) return nullptr;
        SV** svp = Zarn_av_fetch(av, static_cast<I32>(index), 0);
        if (!svp || *svp != uninit_sv) return nullptr;
    }
    return S_varname(gv, '$', o->targ, nullptr, index, NAME_ARRAY_ELEM);
}

// $a[...] and $h{...}.
SV* S_element(OP* o, SV* uninit_sv, bool match) {
    // The element op itself is running: the undefined value is its subscript.
    if (o == ZN_op) {
        OP* last = S_last_kid(o);
        return last ? S_find_uninit_var(last, uninit_sv, match) : nullptr;
    }
    const bool is_helem = OpTYPE(o) == OP_HELEM;
    OP* kid = S_first_kid(o);
    if (!kid) return nullptr;
    GV* gv = nullptr;
    PADOFFSET targ = 0;
    SV* agg = nullptr;
    const unsigned ktype = OpTYPE(kid);
    if (ktype == OP_PADAV || ktype == OP_PADHV) {
        targ = kid->targ;
        agg = S_pad_entry(targ);
    } else if ((ktype == OP_RV2AV || ktype == OP_RV2HV) && S_first_kid(kid) &&
               OpTYPE(S_first_kid(kid)) == OP_GV) {
        gv = S_op_glob(S_first_kid(kid));
        if (gv) agg = is_helem ? GvHV(gv) : GvAV(gv);
    }
    if (!agg) return nullptr;

    OP* subscript = S_last_kid(o);
    if (subscript && S_is_defined_const(subscript)) {
        SV* keysv = cSVOPx(subscript)->sv;
        if (is_helem) {
            if (match) {
                if (SvMAGICAL(agg)) return nullptr;
                HE* he = static_cast<HE*>(Zarn_hv_common(agg, keysv, nullptr, 0, 0, 0, nullptr, 0));
                if (!he || HeVAL(he) != uninit_sv) return nullptr;
            }
            return S_varname(gv, '%', targ, keysv, 0, NAME_HASH_ELEM);
        }
        const IV index = SvIV(keysv);
        if (match) {
            if (SvMAGICAL(agg)) return nullptr;
            SV** svp = Zarn_av_fetch(agg, static_cast<I32>(index), 0);
            if (!svp || *svp != uninit_sv) return nullptr;
        }
        return S_varname(gv, '@', targ, nullptr, index, NAME_ARRAY_ELEM);
    }

    return S_name_in_aggregate(agg, is_helem, gv, targ, uninit_sv, match);
}

// open(FH) with one argument reads the handle glob's scalar.
SV* S_open(OP* o, SV* uninit_sv, bool match) {
    OP* kid = S_first_kid(o);
    if (kid && OpTYPE(kid) == OP_PUSHMARK) kid = kid->sibling;
    if (kid && !kid->sibling) {
        if (OpTYPE(kid) != OP_GV) return nullptr;
        GV* gv = S_op_glob(kid);
        if (!gv || (match && GvSV(gv) != uninit_sv)) return nullptr;
        return S_varname(gv, '$', 0, nullptr, 0, NAME_PLAIN);
    }
    return kid ? S_search_kids(kid, uninit_sv, match) : nullptr;
}

// A pattern op without an explicit target works on $_ (or a lexical $_).
SV* S_pattern(OP* o, SV* uninit_sv, bool match) {
    if (!(o->flags & OPf_STACKED)) {
        SV* target;
        if (o->op_private & OPpTARGET_MY) {
            target = S_pad_entry(o->targ);
        } else {
            if (!GvSV(ZN_defgv)) Zarn_gv_add_by_type(ZN_defgv, SVt_NULL);
            target = GvSV(ZN_defgv);
        }
        if (target == uninit_sv) return S_mortal_text("$_", 2);
    }
    return S_generic(o, uninit_sv, match);
}

// print and friends: the file handle expression is never searched.
SV* S_print(OP* o, SV* uninit_sv) {
    OP* kid = S_first_kid(o);
    if (!kid) return nullptr;
    if ((o->flags & OPf_STACKED) && OpTYPE(kid) == OP_PUSHMARK && kid->sibling)
        kid = kid->sibling->sibling;
    return kid ? S_search_kids(kid, uninit_sv, true) : nullptr;
}

SV* S_find_uninit_var(OP* o, SV* uninit_sv, bool match) {
    if (!o) return nullptr;
    if (match && (!uninit_sv || uninit_sv == &ZN_sv_undef || uninit_sv == &ZN_sv_placeholder))
        return nullptr;

    const unsigned type = OpTYPE(o);
    switch (type) {
    case OP_GVSV:
    case OP_PADSV:
        return S_scalar_var(o, uninit_sv, match);
    case OP_PADAV:
    case OP_PADHV:
    case OP_RV2AV:
    case OP_RV2HV:
        return S_aggregate_var(o, uninit_sv, match);
    case OP_AELEMFAST:
        return S_fast_element(o, uninit_sv, match);
    case OP_AELEM:
    case OP_HELEM:
        return S_element(o, uninit_sv, match);
    case OP_EXISTS: {
        OP* kid = S_first_kid(o);
        if (kid && OpTYPE(kid) == OP_NULL && (kid->targ == OP_AELEM || kid->targ == OP_HELEM))
            return S_find_uninit_var(S_last_kid(kid), uninit_sv, match);
        return nullptr;
    }
    case OP_AASSIGN:
        // Only the right-hand side can have supplied the value.
        return S_find_uninit_var(S_first_kid(o), uninit_sv, match);
    case OP_OPEN:
        return S_open(o, uninit_sv, match);
    case OP_MATCH:
    case OP_SUBST:
    case OP_TRANS:
        return S_pattern(o, uninit_sv, match);
    case OP_PRTF:
    case OP_PRINT:
    case OP_SAY:
        return S_print(o, uninit_sv);
    case OP_ENTERSUB:
    case OP_GOTO:
        // A native sub may have made the value: its context is not visible.
        return nullptr;
    case OP_FLIP:
    case OP_FLOP: {
        GV* gv = Zarn_gv_fetchpvn_flags(".", 1, GV_NOTQUAL, SVt_PV);
        if (gv && isGV_with_GP(gv) && GvGP(gv) && GvSV(gv) == uninit_sv)
            return S_mortal_text("$.", 2);
        return S_generic(o, uninit_sv, match);
    }
    case OP_POS:
        if (!(o->flags & OPf_MOD)) return nullptr;
        [[fallthrough]];
    case OP_CHOMP:
    case OP_SCHOMP:
        if (ZN_rs && SvROK(ZN_rs) && SvRV(ZN_rs) == uninit_sv) return S_mortal_text("${$/}", 5);
        return S_generic(o, uninit_sv, match);
    default:
        return S_generic(o, uninit_sv, match || S_may_yield_undef(type));
    }
}

}  // namespace

extern "C" void Zarn_report_uninit(const SV* uninit_sv) {
    if (!ZN_op) {
        Zarn_warner(packWARN(WARN_UNINITIALIZED), ZN_warn_uninit, "", "", "");
        return;
    }
    SV* varname = nullptr;
    if (uninit_sv) {
        varname = S_find_uninit_var(ZN_op, const_cast<SV*>(uninit_sv), false);
        if (varname) Zarn_sv_insert_flags(varname, 0, 0, " ", 1, 0);
    }
    Zarn_warner(packWARN(WARN_UNINITIALIZED), ZN_warn_uninit, varname ? SvPVX(varname) : "", " in ",
                OP_DESC(ZN_op));
}
