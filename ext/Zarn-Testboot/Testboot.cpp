// A tiny extension module: one native function, Zarn::Testboot::add, and the
// boot function that checks the module's version and registers it.
#include "value/cv.h"
#include "interp/interp.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/sv_format.h"
#include "interp/universal.h"
#include "base/util.h"
#include "xsub.h"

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


// The boot protocol's version check: the bootstrap parameter, else
// $XS_VERSION when defined, else $VERSION; nothing to check without them.
void check_version(SV** args, I32 items, const char* package) {
    xs_version_bootcheck(items >= 2 ? args[1] : nullptr, package, MODULE_VERSION);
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
