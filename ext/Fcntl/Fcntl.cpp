// Fcntl: the file-control, open-mode, lock and file-mode constants of the
// system.  The boot function installs every constant this platform defines
// into %Fcntl:: as a proxy constant (a stash entry holding a reference to a
// read-only value), declares the names the platform lacks, and records them
// in the package's missing-name hash, which Fcntl::constant consults to
// explain a call of one.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "zarn.h"
#include "xs_proxy_constants.h"

namespace {

constexpr char MODULE_FILE[] = "Fcntl.cpp";
constexpr char MODULE_VERSION[] = "1.06";
constexpr char PACKAGE[] = "Fcntl";

#include "constants.inc"

// constant(sv): why the name is not available as a constant.
void XS_Fcntl_constant(CV*) { xs_proxy_constant_reply(PACKAGE); }

}  // namespace

constexpr XsSub SUBS[] = {
    {"Fcntl::constant", XS_Fcntl_constant, nullptr, {1, 1, "sv"}},
};

extern "C" void boot_Fcntl(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<SUBS>(MODULE_FILE);
    xs_install_proxy_constants(PACKAGE, IV_ROWS, MISSING_ROWS);
    xs_boot_end(args);
}
