// The dynamic loader's native half: primitives to load a shared object,
// find a symbol in it and install a native function as a sub, and the boot
// function of package VudoZizove, which shows the protocol every module's
// boot function follows.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

#include "value/av.h"
#include "value/cv.h"
#include "value/gv.h"
#include "interp/interp.h"
#include "value/mg.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/sv_format.h"
#include "interp/universal.h"
#include "base/util.h"
#include "interp/zarn_internal.h"
#include "xsub.h"

namespace {

constexpr char LOADER_FILE[] = "VudoZizove";
constexpr char LOADER_VERSION[] = "1.10";

// The loader's private record.
struct loader_context {
    SV* last_error;  // message of the last failed primitive
    int nonlazy;     // ZARN_DL_NONLAZY at boot time
};
loader_context S_cxt;

// The argument slots of a native call: base[0] is the first argument.
struct xs_args {
    SV** base;
    I32 items;
    SV*& operator[](I32 i) const { return base[i]; }
};

xs_args take_args() {
    const I32 mark = pop_mark();
    return {ZN_stack_base + mark + 1, static_cast<I32>(ZN_stack_sp - ZN_stack_base) - mark};
}

void return_values(const xs_args& a, I32 count) { ZN_stack_sp = a.base + count - 1; }

// Room for one result when the call had no arguments.
void room_for_one(xs_args& a) {
    const SSize_t offset = a.base - ZN_stack_base;
    (void)stack_extend(a.base - 1, 1);
    a.base = ZN_stack_base + offset;
}

// The value a native returns one computed result in: the calling op's pad
// target when it has one, else a new mortal.
SV* result_target() {
    OP* op = ZN_op;
    if (op && (op->op_private & OPpENTERSUB_HASTARG) && ZN_curpad) return ZN_curpad[op->targ];
    return Zarn_sv_newmortal();
}

void set_result_iv(const xs_args& a, IV value) {
    SV* targ = result_target();
    Zarn_sv_setiv_mg(targ, value);
    a[0] = targ;
    return_values(a, 1);
}

void* address_of(SV* sv) { return reinterpret_cast<void*>(static_cast<uintptr_t>(SvIV(sv))); }

IV integer_of(const void* address) { return static_cast<IV>(reinterpret_cast<uintptr_t>(address)); }

const char* string_of(SV* sv) {
    STRLEN len = 0;
    return SvPV(sv, len);
}

// Stores a message as the last error; a message without a final newline
// gets the location of the current statement.
void save_error(const char* pat, ...) {
    va_list args;
    va_start(args, pat);
    SV* message = Zarn_vmess(pat, &args);
    va_end(args);
    if (!S_cxt.last_error) S_cxt.last_error = Zarn_newSVpvn("", 0);
    Zarn_sv_setsv_flags(S_cxt.last_error, message, 0);
}

const char* system_error() {
    const char* text = dlerror();
    return text ? text : "unknown dynamic-loading error";
}

void dl_private_init() {
    if (!S_cxt.last_error) S_cxt.last_error = Zarn_newSVpvn("", 0);
    Zarn_sv_setpvn(S_cxt.last_error, "", 0);
    const char* nonlazy = std::getenv("ZARN_DL_NONLAZY");
    S_cxt.nonlazy = nonlazy ? std::atoi(nonlazy) : 0;
}

// ---------------------------------------------------------------- the natives

void XS_dl_load_file(CV* cv) {
    xs_args a = take_args();
    if (a.items < 1 || a.items > 2) Zarn_croak_xs_usage(cv, "filename, flags=0");
    const char* filename = string_of(a[0]);
    const IV flags = a.items > 1 ? SvIV(a[1]) : 0;
    int mode = S_cxt.nonlazy ? RTLD_NOW : RTLD_LAZY;
    if (flags & 1) mode |= RTLD_GLOBAL;
    void* handle = dlopen(filename, mode);
    SV* result = Zarn_sv_newmortal();
    if (handle)
        Zarn_sv_setiv(result, integer_of(handle));
    else
        save_error("%s", system_error());
    a[0] = result;
    return_values(a, 1);
}

void XS_dl_unload_file(CV* cv) {
    xs_args a = take_args();
    if (a.items != 1) Zarn_croak_xs_usage(cv, "libref");
    const bool closed = dlclose(address_of(a[0])) == 0;
    if (!closed) save_error("%s", system_error());
    set_result_iv(a, closed ? 1 : 0);
}

void XS_dl_find_symbol(CV* cv) {
    xs_args a = take_args();
    if (a.items != 2) Zarn_croak_xs_usage(cv, "libhandle, symbolname");
    void* handle = address_of(a[0]);
    const char* name = string_of(a[1]);
    dlerror();
    void* symbol = dlsym(handle, name);
    SV* result = Zarn_sv_newmortal();
    if (symbol)
        Zarn_sv_setiv(result, integer_of(symbol));
    else
        save_error("%s", system_error());
    a[0] = result;
    return_values(a, 1);
}

void XS_dl_undef_symbols(CV* cv) {
    xs_args a = take_args();
    if (a.items != 0) Zarn_croak_xs_usage(cv, "");
    return_values(a, 0);
}

void XS_dl_install_xsub(CV* cv) {
    xs_args a = take_args();
    if (a.items < 2 || a.items > 3) Zarn_croak_xs_usage(cv, "zarn_name, symref, filename=\"$Package\"");
    const char* name = string_of(a[0]);
    const auto function = reinterpret_cast<XSUBADDR_t>(address_of(a[1]));
    const char* file = a.items > 2 ? string_of(a[2]) : LOADER_FILE;
    CV* sub = Zarn_newXS_flags(name, function, file, nullptr, 1);
    a[0] = Zarn_sv_2mortal(Zarn_newRV(sub));
    return_values(a, 1);
}

void XS_dl_error(CV* cv) {
    xs_args a = take_args();
    if (a.items != 0) Zarn_croak_xs_usage(cv, "");
    room_for_one(a);
    SV* targ = result_target();
    Zarn_sv_setpv(targ, S_cxt.last_error && SvPOK(S_cxt.last_error) ? SvPVX(S_cxt.last_error) : "");
    if (SvSMAGICAL(targ)) Zarn_mg_set(targ);
    a[0] = targ;
    return_values(a, 1);
}

// ---------------------------------------------------------------- the boot protocol


void check_version(const xs_args& a, const char* package) {
    xs_version_bootcheck(a.items >= 2 ? a[1] : nullptr, package, LOADER_VERSION);
}

struct native_entry {
    const char* name;
    XSUBADDR_t function;
};
constexpr native_entry S_natives[] = {
    {"VudoZizove::dl_load_file", XS_dl_load_file},
    {"VudoZizove::dl_unload_file", XS_dl_unload_file},
    {"VudoZizove::dl_find_symbol", XS_dl_find_symbol},
    {"VudoZizove::dl_undef_symbols", XS_dl_undef_symbols},
    {"VudoZizove::dl_install_xsub", XS_dl_install_xsub},
    {"VudoZizove::dl_error", XS_dl_error},
};

}  // namespace

void boot_VudoZizove(CV* cv) {
    (void)cv;
    xs_args a = take_args();
    const char* package = a.items > 0 ? string_of(a[0]) : LOADER_FILE;
    check_version(a, package);
    for (const native_entry& native : S_natives) Zarn_newXS(native.name, native.function, LOADER_FILE);
    dl_private_init();
    if (ZN_unitcheckav && Zarn_av_len(ZN_unitcheckav) >= 0) Zarn_call_list(ZN_scopestack_ix, ZN_unitcheckav);
    room_for_one(a);
    a[0] = &ZN_sv_yes;
    return_values(a, 1);
}
