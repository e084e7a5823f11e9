// attributes: applies and reports the attributes the interpreter knows
// itself (lvalue and method on subs, shared on variables) for the script
// half, which hands the rest to the package's own attribute handlers.
#include <cstring>

#include "zarn.h"
#include "xsub.h"

namespace {

constexpr char MODULE_FILE[] = "attributes";
constexpr char MODULE_VERSION[] = "0.12";
constexpr char PACKAGE[] = "attributes";

// The calling op's pad target when it has one, else a new mortal.
SV* xsub_target() {
    const OP* op = ZN_op;
    if (op && (op->op_private & OPpENTERSUB_HASTARG) && ZN_curpad) return ZN_curpad[op->targ];
    return Zarn_sv_newmortal();
}

SV* set_target(SV* targ) {
    SvSETMAGIC(targ);
    return targ;
}

// The referent of the single argument (its row counts it), which must be a
// reference, else the usage croak.
SV* single_referent(CV* cv, const XsArgs& args) {
    if (!SvOK(args[0]) || !SvROK(args[0])) Zarn_croak_xs_usage(cv, "$reference");
    return SvRV(args[0]);
}

// A built-in sub attribute: the flag a name sets, or 0.  The fourth
// character tells the two six-character names apart before they are compared.
U16 sub_attribute_flag(const char* name, STRLEN len) {
    if (len != 6) return 0;
    if (name[3] == 'l' && std::memcmp(name, "lvalue", 6) == 0) return CVf_LVALUE;
    if (name[3] == 'h' && std::memcmp(name, "method", 6) == 0) return CVf_METHOD;
    return 0;
}

// Applies one built-in attribute to the referent; false when the name is
// not built in for it.
bool apply_builtin(SV* referent, const char* name, STRLEN len, bool negated) {
    if (SvTYPE(referent) == SVt_PVCV) {
        const U16 flag = sub_attribute_flag(name, len);
        if (!flag) return false;
        if (negated)
            CvFLAG_off(referent, flag);
        else
            CvFLAG_on(referent, flag);
        return true;
    }
    if (len != 6 || std::memcmp(name, "shared", 6) != 0) return false;
    if (negated) Zarn_croak("A variable may not be unshared");
    if (ZN_sharehook) ZN_sharehook(referent);
    return true;
}

// _modify_attrs(\thing, names ...): the names that are not built in.
void XS_attributes__modify_attrs(CV* cv) {
    const XsArgs args = xs_begin();
    if (!SvOK(args[0]) || !SvROK(args[0])) Zarn_croak_xs_usage(cv, "@attributes");
    SV* referent = SvRV(args[0]);
    I32 kept = 0;
    for (I32 i = 1; i < args.items; ++i) {
        SV* attr = args[i];
        if (!attr) break;
        STRLEN len = 0;
        const char* name = SvPV(attr, len);
        const bool negated = len > 0 && name[0] == '-';
        if (negated) {
            ++name;
            --len;
        }
        if (!apply_builtin(referent, name, len, negated)) args[kept++] = attr;
    }
    xs_return(args, kept);
}

void XS_attributes__fetch_attrs(CV* cv) {
    const XsArgs args = xs_begin();
    SV* referent = single_referent(cv, args);
    XsResults out(args);
    if (SvTYPE(referent) == SVt_PVCV) {
        if (CvLVALUE(referent)) out.push(Zarn_sv_2mortal(Zarn_newSVpvn("lvalue", 6)));
        if (CvMETHOD(referent)) out.push(Zarn_sv_2mortal(Zarn_newSVpvn("method", 6)));
    }
    out.done();
}

// The package a glob belongs to, or null.
HV* glob_package(GV* gv) {
    return gv && isGV_with_GP(gv) && GvGP(gv) ? GvSTASH(gv) : nullptr;
}

HV* guess_stash(SV* referent) {
    if (SvOBJECT(referent)) return SvSTASH(referent);
    if (SvTYPE(referent) == SVt_PVCV) {
        if (HV* named = glob_package(CvGV(referent))) return named;
        return CvSTASH(referent);
    }
    if (isGV_with_GP(referent) && GvGP(referent)) {
        GV* effective = GvEGV(referent);
        if (effective && isGV_with_GP(effective) && GvSTASH(effective)) return GvSTASH(effective);
        return GvSTASH(referent);
    }
    return nullptr;
}

void XS_attributes__guess_stash(CV* cv) {
    const XsArgs args = xs_begin();
    SV* referent = single_referent(cv, args);
    SV* targ = xsub_target();
    HV* stash = guess_stash(referent);
    const char* name = stash ? HvNAME_get(stash) : nullptr;
    if (name)
        Zarn_sv_setpv(targ, name);
    else
        Zarn_sv_setsv_flags(targ, &ZN_sv_undef, 0);
    xs_return_one(args, set_target(targ));
}

void XS_attributes_reftype(CV* cv) {
    const XsArgs args = xs_begin();
    SvGETMAGIC(args[0]);
    SV* referent = single_referent(cv, args);
    SV* targ = xsub_target();
    Zarn_sv_setpv(targ, Zarn_sv_reftype(referent, 0));
    xs_return_one(args, set_target(targ));
}

constexpr XsSub SUBS[] = {
    {"attributes::_modify_attrs", XS_attributes__modify_attrs, nullptr, {1, XS_UNBOUNDED, "@attributes"}},
    {"attributes::_fetch_attrs", XS_attributes__fetch_attrs, "$", {1, 1, "$reference"}},
    {"attributes::_guess_stash", XS_attributes__guess_stash, "$", {1, 1, "$reference"}},
    {"attributes::reftype", XS_attributes_reftype, "$", {1, 1, "$reference"}},
};

}  // namespace

extern "C" void boot_attributes(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<SUBS>(MODULE_FILE);
    xs_boot_end(args);
}
