// Sys::Hostname: the host name, through the system's gethostname.
#include <unistd.h>

#include <cstring>

#include "zarn.h"

namespace {

constexpr char MODULE_FILE[] = "Hostname.cpp";
constexpr char MODULE_VERSION[] = "1.11";
constexpr char PACKAGE[] = "Sys::Hostname";
constexpr size_t HOSTNAME_BUFFER = 256;

struct XsFrame {
    SV** args;
    I32 items;
};

XsFrame xs_frame() {
    const I32 mark = pop_mark();
    SV** args = ZN_stack_base + mark + 1;
    return {args, static_cast<I32>(ZN_stack_sp - ZN_stack_base) - mark};
}

void xs_return_one(SV** args, SV* result) {
    SV** sp = stack_extend(args - 1, 1);
    sp[1] = result;
    ZN_stack_sp = sp + 1;
}

SV* package_scalar(const char* package, const char* name) {
    SV* full = Zarn_sv_2mortal(Zarn_newSVpvf("%s::%s", package, name));
    return Zarn_get_sv(SvPVX(full), 0);
}

// The bootstrap parameter, else $XS_VERSION when defined, else $VERSION,
// must equal the version this half was built as.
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
    SV* compiled = Zarn_upg_version(
        Zarn_sv_2mortal(Zarn_newSVpvn(MODULE_VERSION, sizeof MODULE_VERSION - 1)), false);
    if (Zarn_vcmp(compiled, wanted) == 0) return;
    SV* message = Zarn_sv_2mortal(Zarn_newSVpvf(
        "%s object version %-p does not match %s%s%s%s %-p", package,
        Zarn_sv_2mortal(Zarn_vstringify(compiled)), varname ? "$" : "", varname ? package : "",
        varname ? "::" : "", varname ? varname : "bootstrap parameter",
        Zarn_sv_2mortal(Zarn_vstringify(wanted))));
    Zarn_croak("%s", SvPVX(message));
}

// ghname(): the host name, or undef when gethostname fails.  A name that
// fills the whole buffer without a terminator is cut at the buffer's end.
void XS_Sys__Hostname_ghname(CV* cv) {
    const XsFrame f = xs_frame();
    if (f.items != 0) Zarn_croak_xs_usage(cv, "");
    char buf[HOSTNAME_BUFFER];
    SV* result = &ZN_sv_undef;
    if (gethostname(buf, sizeof buf) != -1)
        result = Zarn_sv_2mortal(Zarn_newSVpvn(buf, strnlen(buf, sizeof buf)));
    xs_return_one(f.args, result);
}

}  // namespace

extern "C" void boot_Sys__Hostname(CV* cv) {
    (void)cv;
    const XsFrame f = xs_frame();
    STRLEN len = 0;
    const char* package = f.items > 0 ? SvPV(f.args[0], len) : PACKAGE;
    check_version(f.args, f.items, package);
    Zarn_newXS("Sys::Hostname::ghname", XS_Sys__Hostname_ghname, MODULE_FILE);
    if (ZN_unitcheckav) Zarn_call_list(ZN_scopestack_ix, ZN_unitcheckav);
    xs_return_one(f.args, &ZN_sv_yes);
}
