// A tiny extension module: one native function, Zarn::Testboot::add, and the
// boot function that checks the module's version and registers it.
#include "zarn.h"
#include "xsub.h"

namespace {

constexpr char MODULE_FILE[] = "Testboot.cpp";
constexpr char MODULE_VERSION[] = "0.01";

// add(a, b): the sum of two integers, computed without signed overflow.
void XS_Zarn__Testboot_add(CV*) {
    const XsArgs args = xs_begin();
    const UV sum = static_cast<UV>(SvIV(args[0])) + static_cast<UV>(SvIV(args[1]));
    xs_return_one(args, Zarn_sv_2mortal(Zarn_newSViv(static_cast<IV>(sum))));
}

}  // namespace

constexpr XsSub SUBS[] = {
    {"Zarn::Testboot::add", XS_Zarn__Testboot_add, nullptr, {2, 2, "a, b"}},
};

extern "C" void boot_Zarn__Testboot(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin("Zarn::Testboot", MODULE_VERSION);
    xs_install<SUBS>(MODULE_FILE);
    xs_boot_end(args);
}
