// The usage error of every native, the UNIVERSAL methods, and the table of
// core natives registered at start-up (class membership itself is in
// value/sv_isa.cpp).
#include <cstring>

#include "value/av.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "interp/interp.h"
#include "value/mg.h"
#include "value/mro.h"
#include "value/overload.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "interp/universal.h"
#include "base/util.h"
#include "interp/universal_internal.h"
#include "value/sv_isa.h"

namespace {

// Implements the isa, can, DOES and VERSION methods and fills the symbol table with the core
// natives at start-up. Each method opens its argument frame, checks the argument count before it
// reads a slot, and hands back one value: a shared immortal such as undef, yes or no, or a fresh
// mortal. The boot routine walks three static tables in a fixed order, with the overload
// generation bump and the Regexp destructor placed between them. All these natives share the file
// name below.
constexpr char UNIVERSAL_FILE[] = "universal";

}  // namespace

// Does not return: callers index their argument slots straight after the count check and rely on
// that. The name comes from the sub's glob, so isa called with one argument reports "Usage:
// UNIVERSAL::isa(reference, kind)".
extern "C" void Zarn_croak_xs_usage(const CV* ccv, const char* params) {
    CV* cv = const_cast<CV*>(ccv);
    GV* gv = CvGV(cv);
    // Without a glob there is no name to print, so the address identifies the sub.
    if (!gv) Zarn_croak("Usage: CODE(0x%lx)(%s)", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(cv)), params);
    HV* stash = GvSTASH(gv);
    const char* package = stash ? HvNAME_get(stash) : nullptr;
    if (package) Zarn_croak("Usage: %s::%s(%s)", package, GvNAME(gv), params);
    Zarn_croak("Usage: %s(%s)", GvNAME(gv), params);
}

// ---------------------------------------------------------------- the UNIVERSAL methods

void XS_UNIVERSAL_isa(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items != 2) Zarn_croak_xs_usage(cv, "reference, kind");
    SV* sv = a[0];
    // Get-magic has to run first, since a tied invocant has no current value to judge before it.
    SvGETMAGIC(sv);
    // An unusable invocant gives undef rather than no, so a caller can tell it from a failed class
    // test.
    if (!usable_invocant(sv)) {
        xs_return_one(a, &ZN_sv_undef);
        return;
    }
    const char* name = core_sv_string(a[1]);
    xs_return_one(a, Zarn_sv_derived_from(sv, name) ? &ZN_sv_yes : &ZN_sv_no);
}

// Returns a code reference rather than a yes, so the result can be called directly. Undef covers
// an unusable invocant, an unblessed reference, an unknown package and a missing method alike.
void XS_UNIVERSAL_can(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items != 2) Zarn_croak_xs_usage(cv, "object-ref, method");
    SV* sv = a[0];
    SvGETMAGIC(sv);
    if (!usable_invocant(sv)) {
        xs_return_one(a, &ZN_sv_undef);
        return;
    }
    const char* name = core_sv_string(a[1]);
    HV* pkg = nullptr;
    if (SvROK(sv)) {
        SV* referent = SvRV(sv);
        if (SvOBJECT(referent)) pkg = SvSTASH(referent);
    } else {
        // A plain string is taken as a package name; the zero flag only looks the package up and
        // does not create it.
        pkg = Zarn_gv_stashsv(sv, 0);
    }
    SV* result = &ZN_sv_undef;
    if (pkg) {
        // The last argument turns autoloading off, so an AUTOLOAD sub does not make every name
        // look available.
        GV* gv = Zarn_gv_fetchmethod_autoload(pkg, name, 0);
        if (gv && SvTYPE(gv) == SVt_PVGV && isGV_with_GP(gv) && GvCV(gv))
            result = Zarn_sv_2mortal(Zarn_newRV(GvCV(gv)));
    }
    xs_return_one(a, result);
}

// Leaves the invocant checks to Zarn_sv_does and spells out its own usage text, so it has no need
// of its CV.
void XS_UNIVERSAL_DOES(CV*) {
    XsArgs a = xs_begin();
    if (a.items != 2) Zarn_croak("Usage: invocant->DOES(kind)");
    const bool does = Zarn_sv_does(a[0], core_sv_string(a[1]));
    xs_return_one(a, does ? &ZN_sv_yes : &ZN_sv_no);
}

void XS_UNIVERSAL_VERSION(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items < 1) Zarn_croak_xs_usage(cv, "sv, ...");
    SV* sv = a[0];
    SvGETMAGIC(sv);
    HV* pkg = nullptr;
    if (SvROK(sv)) {
        SV* referent = SvRV(sv);
        // Stricter than can, which answers undef for the same argument.
        if (!SvOBJECT(referent)) Zarn_croak("Cannot find version of an unblessed reference");
        pkg = SvSTASH(referent);
    } else {
        pkg = Zarn_gv_stashsv(sv, 0);
    }

    SV* version = &ZN_sv_undef;
    if (pkg) {
        // The lookup must not create the entry, or asking for a version would add a VERSION glob
        // to the package.
        SV** gvp = hv_fetch(pkg, "VERSION", 7, false);
        GV* gv = gvp ? *gvp : nullptr;
        SV* slot = gv && SvTYPE(gv) == SVt_PVGV && isGV_with_GP(gv) ? GvSV(gv) : nullptr;
        // A magical variable may not look defined until its get-magic runs, so it is let through
        // here and tested again once copied.
        if (slot && (SvOK(slot) || SvGMAGICAL(slot))) {
            // Zarn_upg_version converts its argument in place; working on a copy keeps the
            // package's own variable as it was.
            SV* copy = Zarn_sv_mortalcopy(slot);
            if (SvOK(copy)) {
                if (!core_is_version_object(copy)) Zarn_upg_version(copy, false);
                version = copy;
            }
        }
    }
    // Compares addresses: version still points at the shared undef unless a defined copy replaced
    // it.
    const bool defined = version != &ZN_sv_undef;

    if (a.items > 1) {
        const char* package = pkg ? HvNAME_get(pkg) : nullptr;
        // A missing version is an error only when one was requested; otherwise undef is returned
        // at the end.
        if (!defined) {
            if (pkg)
                Zarn_croak("%s does not define $%s::VERSION--version check failed", package ? package : "__ANON__",
                           package ? package : "__ANON__");
            Zarn_croak("%s defines neither package nor VERSION--version check failed", core_sv_string(a[0]));
        }
        SV* req = a[1];
        if (!core_is_version_object(req)) req = Zarn_sv_2mortal(Zarn_new_version(req));
        if (Zarn_vcmp(req, version) > 0) {
            // The request's own style picks the format for both numbers, so the message never sets
            // a dotted version against a decimal one.
            const bool dotted = hv_exists(SvRV(req), "qv", 2);
            SV* wanted = Zarn_sv_2mortal(dotted ? Zarn_vnormal(req) : Zarn_vstringify(req));
            SV* have = Zarn_sv_2mortal(dotted ? Zarn_vnormal(version) : Zarn_vstringify(version));
            Zarn_croak("%s version %-p required--this is only version %-p", package ? package : "__ANON__", wanted,
                       have);
        }
    }

    // Only the new string is made mortal; the undef is the shared immortal and is passed through
    // untouched.
    xs_return_one(a, defined ? Zarn_sv_2mortal(Zarn_vstringify(version)) : version);
}

// ---------------------------------------------------------------- registration
namespace {

struct core_native {
    const char* name;
    XSUBADDR_t function;
    const char* proto;  // null: no prototype
};

constexpr core_native S_universal_natives[] = {
    {"UNIVERSAL::isa", XS_UNIVERSAL_isa, nullptr},
    {"UNIVERSAL::can", XS_UNIVERSAL_can, nullptr},
    {"UNIVERSAL::DOES", XS_UNIVERSAL_DOES, nullptr},
    {"UNIVERSAL::VERSION", XS_UNIVERSAL_VERSION, nullptr},
};

// The version natives and the natives up to the layer list; Regexp's
// destructor is made after them.
constexpr core_native S_early_natives[] = {
    {"version::()", XS_version_noop, nullptr},
    {"version::new", XS_version_new, nullptr},
    {"version::parse", XS_version_new, nullptr},
    {"version::(\"\"", XS_version_stringify, nullptr},
    {"version::stringify", XS_version_stringify, nullptr},
    {"version::(0+", XS_version_numify, nullptr},
    {"version::numify", XS_version_numify, nullptr},
    {"version::normal", XS_version_normal, nullptr},
    {"version::(cmp", XS_version_vcmp, nullptr},
    {"version::(<=>", XS_version_vcmp, nullptr},
    {"version::vcmp", XS_version_vcmp, nullptr},
    {"version::(bool", XS_version_boolean, nullptr},
    {"version::boolean", XS_version_boolean, nullptr},
    {"version::(nomethod", XS_version_noop, nullptr},
    {"version::noop", XS_version_noop, nullptr},
    {"version::is_alpha", XS_version_is_alpha, nullptr},
    {"version::qv", XS_version_qv, nullptr},
    {"version::declare", XS_version_qv, nullptr},
    {"version::is_qv", XS_version_is_qv, nullptr},
    {"utf8::is_utf8", XS_utf8_is_utf8, nullptr},
    {"utf8::valid", XS_utf8_valid, nullptr},
    {"utf8::encode", XS_utf8_encode, nullptr},
    {"utf8::decode", XS_utf8_decode, nullptr},
    {"utf8::upgrade", XS_utf8_upgrade, nullptr},
    {"utf8::downgrade", XS_utf8_downgrade, nullptr},
    {"utf8::native_to_unicode", XS_utf8_native_to_unicode, nullptr},
    {"utf8::unicode_to_native", XS_utf8_unicode_to_native, nullptr},
    {"Internals::SvREADONLY", XS_Internals_SvREADONLY, "\\[$%@];$"},
    {"Internals::SvREFCNT", XS_Internals_SvREFCNT, "\\[$%@];$"},
    {"Internals::hv_clear_placeholders", XS_Internals_hv_clear_placehold, "\\%"},
    {"ZarnIO::get_layers", XS_ZarnIO_get_layers, "*;@"},
};

// An empty prototype here differs from null: it declares a sub that takes no arguments.
constexpr core_native S_late_natives[] = {
    {"Internals::hash_seed", XS_Internals_hash_seed, ""},
    {"Internals::rehash_seed", XS_Internals_rehash_seed, ""},
    {"Internals::HvREHASH", XS_Internals_HvREHASH, "\\%"},
    {"re::is_regexp", XS_re_is_regexp, "$"},
    {"re::regname", XS_re_regname, ";$$"},
    {"re::regnames", XS_re_regnames, ";$"},
    {"re::regnames_count", XS_re_regnames_count, ""},
    {"re::regexp_pattern", XS_re_regexp_pattern, "$"},
    {"Tie::Hash::NamedCapture::FETCH", XS_Tie_Hash_NamedCapture_FETCH, nullptr},
    {"Tie::Hash::NamedCapture::STORE", XS_Tie_Hash_NamedCapture_STORE, nullptr},
    {"Tie::Hash::NamedCapture::DELETE", XS_Tie_Hash_NamedCapture_DELETE, nullptr},
    {"Tie::Hash::NamedCapture::CLEAR", XS_Tie_Hash_NamedCapture_CLEAR, nullptr},
    {"Tie::Hash::NamedCapture::EXISTS", XS_Tie_Hash_NamedCapture_EXISTS, nullptr},
    {"Tie::Hash::NamedCapture::FIRSTKEY", XS_Tie_Hash_NamedCapture_FIRSTK, nullptr},
    {"Tie::Hash::NamedCapture::NEXTKEY", XS_Tie_Hash_NamedCapture_NEXTK, nullptr},
    {"Tie::Hash::NamedCapture::SCALAR", XS_Tie_Hash_NamedCapture_SCALAR, nullptr},
    {"Tie::Hash::NamedCapture::flags", XS_Tie_Hash_NamedCapture_flags, nullptr},
};

// The row count is deduced from the array, so a row can be added without updating a length.
template <size_t N>
void register_natives(const core_native (&table)[N]) {
    for (const core_native& native : table) {
        // Tests the pointer, not the text, so "" still goes through Zarn_newXS_flags and gets its
        // empty prototype.
        if (native.proto)
            Zarn_newXS_flags(native.name, native.function, UNIVERSAL_FILE, native.proto, 0);
        else
            Zarn_newXS(native.name, native.function, UNIVERSAL_FILE);
    }
}

// Compiled patterns are destroyed by their own release code: their DESTROY
// method is a constant sub returning nothing.
void make_regexp_destroy() {
    // GVFETCH_ADD creates the Regexp package if it does not exist yet.
    CV* cv = Zarn_newCONSTSUB(Zarn_get_hv("Regexp::", GVFETCH_ADD), "DESTROY", nullptr);
    CvFILE(cv) = const_cast<char*>(UNIVERSAL_FILE);
}

}  // namespace

// Bumping the generation before the version rows go in makes overload tables cached under the old
// number stale, so the new "version::(" entries are noticed.
extern "C" void Zarn_boot_core_UNIVERSAL(void) {
    register_natives(S_universal_natives);
    ++ZN_amagic_generation;  // package version is about to overload
    register_natives(S_early_natives);
    make_regexp_destroy();
    register_natives(S_late_natives);
}
