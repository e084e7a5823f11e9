// A tiny extension module: one native function, Zarn::Testboot::add, and the
// boot function that checks the module's version and registers it.
#include "cv.h"
#include "interp.h"
#include "scope.h"
#include "sv.h"
#include "sv_conv.h"
#include "sv_format.h"
#include "universal.h"
#include "util.h"

namespace {

constexpr char MODULE_FILE[] = "Testboot.cpp";
constexpr char MODULE_VERSION[] = "0.01";

// add(a, b): the sum of two integers, computed without signed overflow.
void XS_Zarn__Testboot_add(CV* cv) {
    const I32 mark = pop_mark();
    SV** args = ZN_stack_base + mark + 1;
    const I32 items = static_cast<I32>(ZN_stack_sp - ZN_stack_base) - mark;
    if (items != 2) Zarn_croak_xs_usage(cv, "a, b");
    const UV sum = static_cast<UV>(SvIV(args[0])) + static_cast<UV>(SvIV(args[1]));
    args[0] = Zarn_sv_2mortal(Zarn_newSViv(static_cast<IV>(sum)));
    ZN_stack_sp = args;
}

SV* package_scalar(const char* package, const char* name) {
    SV* full = Zarn_sv_2mortal(Zarn_newSVpvf("%s::%s", package, name));
    return Zarn_get_sv(SvPVX(full), 0);
}

// The boot protocol's version check: the bootstrap parameter, else
// $XS_VERSION when defined, else $VERSION; nothing to check without them.
void check_version(SV** args, I32 items, const char* package) {
    SV* checked = nullptr;
    const char* varname = nullptr;
    if (items >= 2) {
        checked = args[1];
    } else {
        checked = package_scalar(package, "XS_VERSION");
        varname = "XS_VERSION";
        if (!checked || !SvOK(checked)) {
            checked = package_scalar(package, "VERSION");
            varname = "VERSION";
        }
    }
    if (!checked) return;
    SV* wanted = Zarn_sv_2mortal(Zarn_sv_derived_from(checked, "version") ? SvREFCNT_inc(checked)
                                                                          : Zarn_new_version(checked));
    SV* compiled = Zarn_upg_version(Zarn_sv_2mortal(Zarn_newSVpvn(MODULE_VERSION, sizeof MODULE_VERSION - 1)), false);
    if (Zarn_vcmp(compiled, wanted) == 0) return;
    SV* message = Zarn_sv_2mortal(Zarn_newSVpvf(
        "%s object version %-p does not match %s%s%s%s %-p", package,
        Zarn_sv_2mortal(Zarn_vstringify(compiled)), varname ? "$" : "", varname ? package : "",
        varname ? "::" : "", varname ? varname : "bootstrap parameter", Zarn_sv_2mortal(Zarn_vstringify(wanted))));
    Zarn_croak("%s", SvPVX(message));
}

}  // namespace

extern "C" void boot_Zarn__Testboot(CV* cv) {
    (void)cv;
    const I32 mark = pop_mark();
    SV** args = ZN_stack_base + mark + 1;
    const I32 items = static_cast<I32>(ZN_stack_sp - ZN_stack_base) - mark;
    STRLEN len = 0;
    const char* package = items > 0 ? SvPV(args[0], len) : "Zarn::Testboot";
    check_version(args, items, package);
    Zarn_newXS("Zarn::Testboot::add", XS_Zarn__Testboot_add, MODULE_FILE);
    if (ZN_unitcheckav && AvFILLp(ZN_unitcheckav) >= 0) Zarn_call_list(ZN_scopestack_ix, ZN_unitcheckav);
    SV** sp = stack_extend(args - 1, 1);
    sp[1] = &ZN_sv_yes;
    ZN_stack_sp = sp + 1;
}
