// re: the native half of the re pragma.  It hands the traced build of the
// pattern engine to the script half and reports the substrings a compiled
// pattern must contain.
#include "zarn.h"
#include "xsub.h"

namespace {

constexpr char MODULE_FILE[] = "re";
constexpr char MODULE_VERSION[] = "0.11";
constexpr char PACKAGE[] = "re";

// One must-substring as a script value: a mortal copy of its byte form, or
// of its UTF-8 form when only that exists, or false when there is none.
SV* S_must_value(const must_substring& must) {
    if (must.substr) return Zarn_sv_2mortal(Zarn_newSVsv(must.substr));
    if (must.utf8_substr) return Zarn_sv_2mortal(Zarn_newSVsv(must.utf8_substr));
    return &ZN_sv_no;
}

// install(): the address of the traced engine's operation table.  The trace
// colours are read again at the next compilation.
void XS_re_install(CV*) {
    const XsArgs args = xs_begin();
    ZN_colorset = 0;
    xs_return_one(args, Zarn_sv_2mortal(Zarn_newSViv(reinterpret_cast<IV>(&my_reg_engine))));
}

// regmust(sv): the anchored and the floating substring of a compiled
// pattern, or undef when sv holds none.
void XS_re_regmust(CV*) {
    const XsArgs args = xs_begin();
    REGEXP* rx = Zarn_get_re_arg(args[0]);
    if (!rx) {
        xs_return_one(args, &ZN_sv_undef);
        return;
    }
    const must_substrings* subs = RxBODY(rx)->must_substrings;
    XsResults out(args);
    if (subs) {
        out.push(S_must_value(subs->data[MUST_ANCHORED]));
        out.push(S_must_value(subs->data[MUST_FLOATING]));
    } else {
        out.push(&ZN_sv_no);
        out.push(&ZN_sv_no);
    }
    out.done();
}

constexpr XsSub RE_SUBS[] = {
    {"re::install", XS_re_install, nullptr, {0, 0, ""}},
    {"re::regmust", XS_re_regmust, "$", {1, 1, "sv"}},
};

}  // namespace

// The module is built with hidden symbols; its boot function is the one the
// loader looks up.
extern "C" __attribute__((visibility("default"))) void boot_re(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<RE_SUBS>(MODULE_FILE);
    xs_boot_end(args);
}
