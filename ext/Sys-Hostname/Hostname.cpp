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

// ghname(): the host name, or undef when gethostname fails.  A name that
// fills the whole buffer without a terminator is cut at the buffer's end.
void XS_Sys__Hostname_ghname(CV*) {
    const XsArgs args = xs_begin();
    char buf[HOSTNAME_BUFFER];
    SV* result = &ZN_sv_undef;
    if (gethostname(buf, sizeof buf) != -1)
        result = Zarn_sv_2mortal(Zarn_newSVpvn(buf, strnlen(buf, sizeof buf)));
    xs_return_one(args, result);
}

// Every native sub of the module.
constexpr XsSub SUBS[] = {
    {"Sys::Hostname::ghname", XS_Sys__Hostname_ghname, nullptr, {0, 0, ""}},
};

}  // namespace

extern "C" void boot_Sys__Hostname(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<SUBS>(MODULE_FILE);
    xs_boot_end(args);
}
