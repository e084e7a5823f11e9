// The one frame of every extension module's native half: the calling frame
// (xs_frame.h), the boot-time version check shared with the loader, the
// table that installs a module's native subs, and the end of a boot function.
//
//   void XS_Pkg_fn(CV*) {
//       const XsArgs args = xs_begin();
//       xs_return_one(args, result);
//   }
//   constexpr XsSub SUBS[] = {
//       {"Pkg::fn", XS_Pkg_fn, "$", {1, 1, "value"}},
//   };
//   extern "C" void boot_Pkg(CV* cv) {
//       const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
//       xs_install<SUBS>(MODULE_FILE);
//       xs_boot_end(args);
//   }
//
// A row names its sub, its function and prototype, how many arguments the
// sub takes with the parameter text of its usage message, and the alias its
// function reads from the sub's XSANY slot.  The function itself never
// counts its arguments: the table is a constant, so xs_install makes for
// the counted rows entries, xs_counted, with a row's limits and function
// built in; the rows of one function with the same count and usage text
// (aliases, told apart by XSANY) share one entry.  The entry compares the
// count with the limits, croaks "Usage: %s::%s(%s)" through
// Zarn_croak_xs_usage with the row's text on a mismatch, and calls the
// function directly: a few instructions a call, and the sub's one word
// (XSANY) stays the alias's.  A row without a count
// (XS_ANY_COUNT) is installed as its function itself.  Checks that are not
// plain limits (a count that depends on an argument's value, an argument
// that must be a reference) stay in the function.  Subs whose names are made
// at run time go one at a time through xs_install_sub, with rows that carry
// no count.
#ifndef ZARN_XSUB_H
#define ZARN_XSUB_H

#include <iterator>
#include <utility>

#include "zarn.h"
#include "xs_frame.h"

// The value of $Package::Name, or null when there is no such variable.
inline SV* xs_package_scalar(const char* package, const char* name) {
    SV* full = Zarn_sv_2mortal(Zarn_newSVpvf("%s::%s", package, name));
    return Zarn_get_sv(SvPVX(full), 0);
}

// The bootstrap parameter (given), else $XS_VERSION when defined, else
// $VERSION, must equal the version the native half was built as; a mismatch
// croaks naming both.  Nothing to check without any of them.
inline void xs_version_bootcheck(SV* given, const char* package, const char* built) {
    SV* checked = given;
    const char* varname = nullptr;
    if (!checked) {
        checked = xs_package_scalar(package, "XS_VERSION");
        varname = "XS_VERSION";
        if (!checked || !SvOK(checked)) {
            checked = xs_package_scalar(package, "VERSION");
            varname = "VERSION";
        }
    }
    if (!checked) return;
    SV* wanted = Zarn_sv_2mortal(Zarn_sv_derived_from(checked, "version") ? SvREFCNT_inc(checked)
                                                                          : Zarn_new_version(checked));
    SV* compiled = Zarn_upg_version(Zarn_sv_2mortal(Zarn_newSVpv(built, 0)), false);
    if (Zarn_vcmp(compiled, wanted) == 0) return;
    SV* message = Zarn_sv_2mortal(Zarn_newSVpvf(
        "%s object version %-p does not match %s%s%s%s %-p", package,
        Zarn_sv_2mortal(Zarn_vstringify(compiled)), varname ? "$" : "", varname ? package : "",
        varname ? "::" : "", varname ? varname : "bootstrap parameter",
        Zarn_sv_2mortal(Zarn_vstringify(wanted))));
    Zarn_croak("%s", SvPVX(message));
}

// How many arguments a native sub takes, and the parameter text of its usage
// message: from `least` to `most` (XS_UNBOUNDED: no upper limit).  A count
// without a text (XS_ANY_COUNT) is not checked.
constexpr I32 XS_UNBOUNDED = -1;
struct XsCount {
    I32 least = 0;
    I32 most = XS_UNBOUNDED;
    const char* params = nullptr;
    constexpr XsCount() = default;
    constexpr XsCount(I32 at_least, I32 at_most, const char* text) : least(at_least), most(at_most), params(text) {}
};
constexpr XsCount XS_ANY_COUNT{};

// A native sub of a module: its full name, function, prototype (null for
// none) and argument count.  `alias` is stored in the sub's XSANY slot for
// subs that share one function.
struct XsSub {
    const char* name;
    XSUBADDR_t fn;
    const char* proto = nullptr;
    XsCount count = XS_ANY_COUNT;
    IV alias = 0;
};

// Whether two parameter texts read the same.
constexpr bool xs_same_text(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// The first counted row of the table SUBS with the count of row I: the same
// limits and the same usage text (I itself when no earlier row has them).
template <const auto& SUBS, size_t I>
constexpr size_t xs_count_row() {
    constexpr XsCount count = SUBS[I].count;
    for (size_t j = 0; j < I; ++j) {
        const XsCount& other = SUBS[j].count;
        if (other.params && other.least == count.least && other.most == count.most &&
            xs_same_text(other.params, count.params))
            return j;
    }
    return I;
}

// The entry of counted rows: checks the number of arguments above the call's
// mark against the count of row C of the table SUBS, then runs FN.  The
// entry is named by the function and the first row of its count, so the
// rows of one function and one count (aliases, told apart by XSANY) share
// it: one native function.  (Functions are told apart as template
// arguments, never by comparing their addresses, which not every build can
// do while compiling.)
template <XSUBADDR_t FN, const auto& SUBS, size_t C>
void xs_counted(CV* cv) {
    constexpr XsCount count = SUBS[C].count;
    const I32 items = static_cast<I32>(ZN_stack_sp - ZN_stack_base) - top_mark();
    if (items < count.least || (count.most != XS_UNBOUNDED && items > count.most))
        Zarn_croak_xs_usage(cv, count.params);
    FN(cv);
}

// The function row I of the table SUBS is installed as.
template <const auto& SUBS, size_t I>
constexpr XSUBADDR_t xs_entry() {
    if constexpr (SUBS[I].count.params != nullptr) return xs_counted<SUBS[I].fn, SUBS, xs_count_row<SUBS, I>()>;
    else return SUBS[I].fn;
}

// Installs one sub under its row's name with the given function.
inline void xs_install_as(const XsSub& sub, XSUBADDR_t entry, const char* file) {
    CV* cv = Zarn_newXS_flags(sub.name, entry, file, sub.proto, 0);
    CvXSUBANY(cv).any_iv = sub.alias;
}

// Installs one sub of a row made at run time (a computed name); such a row
// carries no count.
inline void xs_install_sub(const XsSub& sub, const char* file) {
    if (sub.count.params) Zarn_croak("panic: the count of %s needs a constant table", sub.name);
    xs_install_as(sub, sub.fn, file);
}

// Installs every sub of a constant table, in its order.
template <const auto& SUBS>
void xs_install(const char* file) {
    [file]<size_t... I>(std::index_sequence<I...>) {
        (xs_install_as(SUBS[I], xs_entry<SUBS, I>(), file), ...);
    }(std::make_index_sequence<std::size(SUBS)>());
}

// Starts a boot function: pops its frame and checks the bootstrap parameter
// (args[1]), else $XS_VERSION, else $VERSION of the package named by args[0]
// (`package` when there is none) against the version built.
inline XsArgs xs_boot_begin(const char* package, const char* built) {
    const XsArgs args = xs_begin();
    const char* named = package;
    if (args.items > 0) {
        STRLEN len = 0;
        named = SvPV(args[0], len);
    }
    xs_version_bootcheck(args.items >= 2 ? args[1] : nullptr, named, built);
    return args;
}

// Ends a boot function: runs the UNITCHECK blocks the module's load queued,
// and returns true.
inline void xs_boot_end(const XsArgs& args) {
    if (ZN_unitcheckav && AvFILLp(ZN_unitcheckav) >= 0) Zarn_call_list(ZN_scopestack_ix, ZN_unitcheckav);
    xs_return_one(args, &ZN_sv_yes);
}

#endif
