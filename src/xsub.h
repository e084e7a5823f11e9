// The one frame of every extension module's native half: the calling frame
// (xs_frame.h), the boot-time version check shared with the loader, the
// table that installs a module's native subs, and the end of a boot function.
//
//   void XS_Pkg_fn(CV* cv) {
//       const XsArgs args = xs_begin();
//       if (args.items != 1) Zarn_croak_xs_usage(cv, "value");
//       xs_return_one(args, result);
//   }
//   extern "C" void boot_Pkg(CV* cv) {
//       const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
//       xs_install(SUBS, MODULE_FILE);
//       xs_boot_end(args);
//   }
#ifndef ZARN_XSUB_H
#define ZARN_XSUB_H

#include "zarn.h"
#include "xs_frame.h"

// The value of $Package::Name, or null when there is no such variable.
inline SV* xs_package_scalar(const char* package, const char* name) {
    SV* full = Zarn_sv_2mortal(Zarn_newSVpvf("%s::%s", package, name));
    return Zarn_get_sv(SvPVX(full), 0);
}

// The bootstrap parameter (given), else $XS_VERSION when defined, else
// $VERSION, must equal the version the native half was built as; a mismatch
// croaks naming both.  Nothing to check without any of them.
inline void xs_version_bootcheck(SV* given, const char* package, const char* built) {
    SV* checked = given;
    const char* varname = nullptr;
    if (!checked) {
        checked = xs_package_scalar(package, "XS_VERSION");
        varname = "XS_VERSION";
        if (!checked || !SvOK(checked)) {
            checked = xs_package_scalar(package, "VERSION");
            varname = "VERSION";
        }
    }
    if (!checked) return;
    SV* wanted = Zarn_sv_2mortal(Zarn_sv_derived_from(checked, "version") ? SvREFCNT_inc(checked)
                                                                          : Zarn_new_version(checked));
    SV* compiled = Zarn_upg_version(Zarn_sv_2mortal(Zarn_newSVpv(built, 0)), false);
    if (Zarn_vcmp(compiled, wanted) == 0) return;
    SV* message = Zarn_sv_2mortal(Zarn_newSVpvf(
        "%s object version %-p does not match %s%s%s%s %-p", package,
        Zarn_sv_2mortal(Zarn_vstringify(compiled)), varname ? "$" : "", varname ? package : "",
        varname ? "::" : "", varname ? varname : "bootstrap parameter",
        Zarn_sv_2mortal(Zarn_vstringify(wanted))));
    Zarn_croak("%s", SvPVX(message));
}

// A native sub of a module: its full name, function and prototype (null for
// none).  `alias` is stored in the sub's XSANY slot for subs that share one
// function.
struct XsSub {
    const char* name;
    XSUBADDR_t fn;
    const char* proto = nullptr;
    IV alias = 0;
};

// Installs every sub of the table.
template <size_t N>
inline void xs_install(const XsSub (&subs)[N], const char* file) {
    for (const XsSub& sub : subs) {
        CV* cv = Zarn_newXS_flags(sub.name, sub.fn, file, sub.proto, 0);
        CvXSUBANY(cv).any_iv = sub.alias;
    }
}

// Starts a boot function: pops its frame and checks the bootstrap parameter
// (args[1]), else $XS_VERSION, else $VERSION of the package named by args[0]
// (`package` when there is none) against the version built.
inline XsArgs xs_boot_begin(const char* package, const char* built) {
    const XsArgs args = xs_begin();
    const char* named = package;
    if (args.items > 0) {
        STRLEN len = 0;
        named = SvPV(args[0], len);
    }
    xs_version_bootcheck(args.items >= 2 ? args[1] : nullptr, named, built);
    return args;
}

// Ends a boot function: runs the UNITCHECK blocks the module's load queued,
// and returns true.
inline void xs_boot_end(const XsArgs& args) {
    if (ZN_unitcheckav && AvFILLp(ZN_unitcheckav) >= 0) Zarn_call_list(ZN_scopestack_ix, ZN_unitcheckav);
    xs_return_one(args, &ZN_sv_yes);
}

#endif
