// Entry points of components still to be built.  Each stands in for the
// real function so that the interpreter links; calling one dies with a
// message naming it.  They are weak: a component that defines the real
// function takes its place, and its line here can go.
extern "C" [[noreturn]] void Zarn_croak(const char* pat, ...);

namespace {
// Shared end of the stubs. Since Zarn_croak is declared noreturn, this function can be too, and no
// stub has to produce a value for its caller. Zarn_croak is declared by hand above because a
// header giving the real prototypes of these functions would clash with the void, argument-free
// forms used here.
[[noreturn]] void not_built(const char* name) {
    Zarn_croak("panic: %s is not built in this version of zarn", name);
}
}  // namespace

extern "C" {
// C linkage leaves the symbol without parameter types, so the linker matches a stub to its callers
// by name alone and the differing signature goes unnoticed. The name is written twice on each line
// and nothing checks that the two agree, so a copied line needs both changed.
__attribute__((weak)) void Zarn_pp_accept() { not_built("Zarn_pp_accept"); }
__attribute__((weak)) void Zarn_pp_alarm() { not_built("Zarn_pp_alarm"); }
__attribute__((weak)) void Zarn_pp_bind() { not_built("Zarn_pp_bind"); }
__attribute__((weak)) void Zarn_pp_connect() { not_built("Zarn_pp_connect"); }
__attribute__((weak)) void Zarn_pp_egrent() { not_built("Zarn_pp_egrent"); }
__attribute__((weak)) void Zarn_pp_ehostent() { not_built("Zarn_pp_ehostent"); }
__attribute__((weak)) void Zarn_pp_enetent() { not_built("Zarn_pp_enetent"); }
__attribute__((weak)) void Zarn_pp_eprotoent() { not_built("Zarn_pp_eprotoent"); }
__attribute__((weak)) void Zarn_pp_epwent() { not_built("Zarn_pp_epwent"); }
__attribute__((weak)) void Zarn_pp_eservent() { not_built("Zarn_pp_eservent"); }
__attribute__((weak)) void Zarn_pp_getlogin() { not_built("Zarn_pp_getlogin"); }
__attribute__((weak)) void Zarn_pp_getpeername() { not_built("Zarn_pp_getpeername"); }
__attribute__((weak)) void Zarn_pp_ggrent() { not_built("Zarn_pp_ggrent"); }
__attribute__((weak)) void Zarn_pp_ghostent() { not_built("Zarn_pp_ghostent"); }
// A weak definition still has an address, so a function table can hold a stub like any other
// entry, and testing the pointer for null does not show whether the real function is present.
__attribute__((weak)) void Zarn_pp_gmtime() { not_built("Zarn_pp_gmtime"); }
__attribute__((weak)) void Zarn_pp_gnetent() { not_built("Zarn_pp_gnetent"); }
__attribute__((weak)) void Zarn_pp_gprotoent() { not_built("Zarn_pp_gprotoent"); }
__attribute__((weak)) void Zarn_pp_gpwent() { not_built("Zarn_pp_gpwent"); }
__attribute__((weak)) void Zarn_pp_gservent() { not_built("Zarn_pp_gservent"); }
// Taking a line out before a real definition is linked in leaves the symbol undefined, and the
// link fails if anything refers to it.
__attribute__((weak)) void Zarn_pp_listen() { not_built("Zarn_pp_listen"); }
__attribute__((weak)) void Zarn_pp_semctl() { not_built("Zarn_pp_semctl"); }
__attribute__((weak)) void Zarn_pp_semget() { not_built("Zarn_pp_semget"); }
__attribute__((weak)) void Zarn_pp_sgrent() { not_built("Zarn_pp_sgrent"); }
__attribute__((weak)) void Zarn_pp_shmwrite() { not_built("Zarn_pp_shmwrite"); }
__attribute__((weak)) void Zarn_pp_shostent() { not_built("Zarn_pp_shostent"); }
__attribute__((weak)) void Zarn_pp_shutdown() { not_built("Zarn_pp_shutdown"); }
__attribute__((weak)) void Zarn_pp_sleep() { not_built("Zarn_pp_sleep"); }
__attribute__((weak)) void Zarn_pp_snetent() { not_built("Zarn_pp_snetent"); }
// When the real function comes from a static library, the linker may not fetch it, since the weak
// definition already satisfies the symbol; linking the object file directly avoids that.
__attribute__((weak)) void Zarn_pp_socket() { not_built("Zarn_pp_socket"); }
__attribute__((weak)) void Zarn_pp_sockpair() { not_built("Zarn_pp_sockpair"); }
__attribute__((weak)) void Zarn_pp_sprotoent() { not_built("Zarn_pp_sprotoent"); }
__attribute__((weak)) void Zarn_pp_spwent() { not_built("Zarn_pp_spwent"); }
__attribute__((weak)) void Zarn_pp_sservent() { not_built("Zarn_pp_sservent"); }
__attribute__((weak)) void Zarn_pp_ssockopt() { not_built("Zarn_pp_ssockopt"); }
__attribute__((weak)) void Zarn_pp_syscall() { not_built("Zarn_pp_syscall"); }
__attribute__((weak)) void Zarn_pp_time() { not_built("Zarn_pp_time"); }
__attribute__((weak)) void Zarn_pp_tms() { not_built("Zarn_pp_tms"); }
// From here on the entries are not run functions but regular expression services, called from
// other code; the same rule holds, that a call ends in the panic message.
__attribute__((weak)) void Zarn_re_intuit_start() { not_built("Zarn_re_intuit_start"); }
__attribute__((weak)) void Zarn_re_intuit_string() { not_built("Zarn_re_intuit_string"); }
__attribute__((weak)) void Zarn_reg_named_buff() { not_built("Zarn_reg_named_buff"); }
__attribute__((weak)) void Zarn_reg_named_buff_iter() { not_built("Zarn_reg_named_buff_iter"); }
__attribute__((weak)) void Zarn_reg_numbered_buff_fetch() { not_built("Zarn_reg_numbered_buff_fetch"); }
__attribute__((weak)) void Zarn_reg_numbered_buff_length() { not_built("Zarn_reg_numbered_buff_length"); }
__attribute__((weak)) void Zarn_reg_numbered_buff_store() { not_built("Zarn_reg_numbered_buff_store"); }
__attribute__((weak)) void Zarn_reg_qr_package() { not_built("Zarn_reg_qr_package"); }
__attribute__((weak)) void Zarn_regfree_internal() { not_built("Zarn_regfree_internal"); }
}
