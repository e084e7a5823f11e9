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
#include "xsub.h"

namespace {

constexpr char MODULE_FILE[] = "Fcntl.cpp";
constexpr char MODULE_VERSION[] = "1.06";
constexpr char PACKAGE[] = "Fcntl";

struct IvRow {
    const char* name;
    I32 len;
    IV value;
};

struct MissingRow {
    const char* name;
    I32 len;
};

#include "constants.inc"

// ---------------------------------------------------------------- calling frame
struct XsFrame {
    SV** args;
    I32 items;
};

XsFrame xs_frame() {
    const I32 mark = pop_mark();
    SV** args = ZN_stack_base + mark + 1;
    return {args, static_cast<I32>(ZN_stack_sp - ZN_stack_base) - mark};
}

// Leaves the single value result as the native's one return value.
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

// ---------------------------------------------------------------- table-installed constants
// An entry is defined when any "defined" bit is set (for a binding, on the
// bound value); a glob always has one of them.
bool entry_defined(SV* entry) {
    SV* content = SvTYPE(entry) == SVt_BIND && SvRV(entry) ? SvRV(entry) : entry;
    return (SvFLAGS(content) & SVf_OK) != 0;
}

// The stash slot of name, created when absent.
SV* stash_entry(HV* stash, const char* name, I32 len) {
    auto slot = static_cast<SV**>(
        Zarn_hv_common_key_len(stash, name, len, ACT_LVALUE | ACT_RETURN_SLOT, nullptr, 0));
    if (!slot || !*slot) Zarn_croak("Couldn't add key '%s' to %%Fcntl::", name);
    return *slot;
}

// Installs one constant; the stash takes over the caller's reference to value.
void constant_add_symbol(HV* stash, const char* name, I32 len, SV* value) {
    SV* entry = stash_entry(stash, name, len);
    if (entry_defined(entry) || SvTYPE(entry) == SVt_PVGV) {
        Zarn_newCONSTSUB(stash, name, value);
        return;
    }
    if (SvTYPE(entry) < SVt_IV) Zarn_sv_upgrade(entry, SVt_IV);
    SvRV(entry) = value;
    SvROK_on(entry);
    SvFLAG_on(value, SVf_READONLY);
}

// %ExtUtils::Constant::ProxySubs::Missing{Fcntl}: the hash of the names this
// platform does not define, created on first use.
HV* get_missing_hash() {
    HV* all = Zarn_get_hv("ExtUtils::Constant::ProxySubs::Missing", 2);
    auto slot = static_cast<SV**>(Zarn_hv_common_key_len(
        all, PACKAGE, sizeof PACKAGE - 1, ACT_LVALUE | ACT_RETURN_SLOT, nullptr, 0));
    if (!slot || !*slot) return nullptr;
    SV* element = *slot;
    if (SvROK(element)) return reinterpret_cast<HV*>(SvRV(element));
    HV* missing = reinterpret_cast<HV*>(Zarn_newSV_type(SVt_PVHV));
    if (SvTYPE(element) < SVt_IV) Zarn_sv_upgrade(element, SVt_IV);
    SvRV(element) = reinterpret_cast<SV*>(missing);
    SvROK_on(element);
    return missing;
}

// Declares a name this platform lacks: an empty entry becomes a declaration
// with the empty prototype; a glob or other defined value becomes a sub
// without a body.
void declare_missing(HV* stash, const char* name, I32 len) {
    SV* entry = stash_entry(stash, name, len);
    if (!entry_defined(entry) && SvTYPE(entry) != SVt_PVGV) {
        Zarn_sv_setpvn(entry, "", 0);
    } else if (!(SvPOK(entry) && SvCUR(entry) == 0)) {
        CV* cv = Zarn_newCONSTSUB(stash, name, &ZN_sv_yes);
        Zarn_sv_free(CvXSUBANY(cv).any_sv);
        CvFLAG_off(cv, CVf_CONST);
        CvXSUB(cv) = nullptr;
        CvXSUBANY(cv).any_ptr = nullptr;
    }
}

void install_constants() {
    HV* stash = Zarn_gv_stashpvn(PACKAGE, sizeof PACKAGE - 1, GV_ADD);
    for (const IvRow* row = IV_ROWS; row->name; ++row)
        constant_add_symbol(stash, row->name, row->len, Zarn_newSViv(row->value));
    HV* missing = get_missing_hash();
    for (const MissingRow* row = MISSING_ROWS; row->name; ++row) {
        declare_missing(stash, row->name, row->len);
        const bool stored = missing && Zarn_hv_common_key_len(missing, row->name, row->len,
                                                              ACT_STORE | ACT_RETURN_SLOT,
                                                              &ZN_sv_yes, 0) != nullptr;
        if (!stored) Zarn_croak("Couldn't add key '%s' to missing_hash", row->name);
    }
    ++ZN_sub_generation;
}

// ---------------------------------------------------------------- the natives
// constant(sv): why the name is not available as a constant.
void XS_Fcntl_constant(CV* cv) {
    const XsFrame f = xs_frame();
    if (f.items != 1) Zarn_croak_xs_usage(cv, "sv");
    SV* sv = f.args[0];
    STRLEN len = 0;
    const char* name = SvPV(sv, len);
    HV* missing = get_missing_hash();
    const I32 klen = SvUTF8(sv) ? -static_cast<I32>(len) : static_cast<I32>(len);
    const bool is_missing =
        missing && Zarn_hv_common_key_len(missing, name, klen, ACT_EXISTS, nullptr, 0) != nullptr;
    SV* text = is_missing ? Zarn_newSVpvf("Your vendor has not defined Fcntl macro %-p, used", sv)
                          : Zarn_newSVpvf("%-p is not a valid Fcntl macro", sv);
    xs_return_one(f.args, Zarn_sv_2mortal(text));
}

}  // namespace

extern "C" void boot_Fcntl(CV* cv) {
    (void)cv;
    const XsFrame f = xs_frame();
    STRLEN len = 0;
    const char* package = f.items > 0 ? SvPV(f.args[0], len) : PACKAGE;
    check_version(f.args, f.items, package);
    Zarn_newXS("Fcntl::constant", XS_Fcntl_constant, MODULE_FILE);
    install_constants();
    if (ZN_unitcheckav) Zarn_call_list(ZN_scopestack_ix, ZN_unitcheckav);
    xs_return_one(f.args, &ZN_sv_yes);
}
