// The native-function convention shared by the loader and the extension
// modules: the boot-time version check of a module's native half.
#ifndef ZARN_XSUB_H
#define ZARN_XSUB_H

#include "zarn.h"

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

#endif
