// threads: this interpreter has no thread support, so the native half is
// only a boot function.  It checks the version and offers nothing to call.
#include "zarn.h"
#include "xsub.h"

namespace {
constexpr char PACKAGE[] = "threads";
constexpr char MODULE_VERSION[] = "1.75";
}  // namespace

extern "C" void boot_threads(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_boot_end(args);
}
