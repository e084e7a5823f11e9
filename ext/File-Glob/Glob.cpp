// File::Glob: runs the glob engine for a script, hands back the names it
// found as tainted strings, keeps the engine's status for GLOB_ERROR, and
// answers the module's constants.
#include <cerrno>
#include <iterator>

#include "zarn.h"
#include "xs_name_lookup.h"
#include "bsd_glob.h"

namespace {

constexpr char MODULE_FILE[] = "Glob.cpp";
constexpr char MODULE_VERSION[] = "1.07";
constexpr char PACKAGE[] = "File::Glob";

// The status of the latest doglob; 0 before the first.
int glob_status = 0;

IV last_glob_status() { return glob_status; }

#include "names.inc"

constexpr XsNameTable<std::size(NAME_ROWS)> NAMES(NAME_ROWS);
static_assert(NAMES.sound());

// A directory that cannot be read: go on past one that is unreadable or
// gone, stop at any other error.
int errfunc(const char* path, int err) {
    (void)path;
    return err == EACCES || err == ENOENT || err == ENOTDIR ? 0 : 1;
}

// Frees the engine's record when the call ends, also when a croak passes.
struct GlobRecord {
    GlobResult record{};
    ~GlobRecord() { bsd_globfree(&record); }
};

// doglob(pattern, flags = 0): the paths the pattern matches.
void XS_File__Glob_doglob(CV*) {
    const XsArgs args = xs_begin();
    STRLEN len = 0;
    const char* pattern = SvPV(args[0], len);
    const int flags = args.items > 1 ? static_cast<int>(SvIV(args[1])) : 0;
    GlobRecord found;
    glob_status = bsd_glob(pattern, flags, errfunc, &found.record);
    XsResults out(args);
    const GlobResult& g = found.record;
    for (int i = 0; g.paths && i < g.path_count; ++i) {
        SV* name = Zarn_sv_2mortal(Zarn_newSVpv(g.paths[g.reserved_slots + i], 0));
        if (ZN_tainting) Zarn_sv_taint(name);
        out.push(name);
    }
    ZN_tainted = true;
    out.done();
}

// constant(sv): (undef, value) for a known name, else one message string.
void XS_File__Glob_constant(CV*) { xs_name_constant_reply(NAMES, PACKAGE); }

}  // namespace

constexpr XsSub SUBS[] = {
    {"File::Glob::doglob", XS_File__Glob_doglob, "$;$", {1, XS_UNBOUNDED, "pattern, ..."}},
    {"File::Glob::constant", XS_File__Glob_constant, nullptr, {1, 1, "sv"}},
};

extern "C" void boot_File__Glob(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<SUBS>(MODULE_FILE);
    xs_boot_end(args);
}
