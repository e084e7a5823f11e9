// Sys::Hostname: the host name, through the system's gethostname.
#include <unistd.h>

#include <cstring>

#include "zarn.h"
#include "xsub.h"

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


// The bootstrap parameter, else $XS_VERSION when defined, else $VERSION,
// must equal the version this half was built as.
void check_version(SV** args, I32 items, const char* package) {
    xs_version_bootcheck(items >= 2 ? args[1] : nullptr, package, MODULE_VERSION);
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
