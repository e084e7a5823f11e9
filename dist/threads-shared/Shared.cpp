// threads::shared: without thread support the native half is only a boot
// function that checks the version.
#include "zarn.h"
#include "xsub.h"

namespace {
constexpr char PACKAGE[] = "threads::shared";
constexpr char MODULE_VERSION[] = "1.32";
}  // namespace

extern "C" void boot_threads__shared(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_boot_end(args);
}
