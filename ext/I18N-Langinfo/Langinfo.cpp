// I18N::Langinfo: pieces of locale information from the system's
// nl_langinfo, and the names of its item codes through a lookup by name
// length.  The item codes are this platform's own values.
#include <langinfo.h>

#include <iterator>

#include "zarn.h"
#include "xs_name_lookup.h"

namespace {

constexpr char MODULE_FILE[] = "Langinfo.cpp";
constexpr char MODULE_VERSION[] = "0.03";
constexpr char PACKAGE[] = "I18N::Langinfo";

#include "names.inc"

constexpr XsNameTable<std::size(NAME_ROWS)> NAMES(NAME_ROWS);
static_assert(NAMES.sound());
static_assert(std::size(NAME_ROWS) == 57);

// constant(sv): (undef, value) for a known name, else one message string.
void XS_I18N__Langinfo_constant(CV*) { xs_name_constant_reply(NAMES, PACKAGE); }

// langinfo(code): the system's text for the item, or undef for a null answer.
void XS_I18N__Langinfo_langinfo(CV*) {
    const XsArgs args = xs_begin();
    const char* text = nl_langinfo(static_cast<nl_item>(SvIV(args[0])));
    xs_return_one(args, text ? Zarn_sv_2mortal(Zarn_newSVpv(text, 0)) : &ZN_sv_undef);
}

constexpr XsSub SUBS[] = {
    {"I18N::Langinfo::constant", XS_I18N__Langinfo_constant, "$", {1, 1, "sv"}},
    {"I18N::Langinfo::langinfo", XS_I18N__Langinfo_langinfo, "$", {1, 1, "code"}},
};

}  // namespace

extern "C" void boot_I18N__Langinfo(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<SUBS>(MODULE_FILE);
    xs_boot_end(args);
}
