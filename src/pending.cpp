// Entry points of components still to be built.  Each stands in for the
// real function so that the interpreter links; calling one dies with a
// message naming it.  They are weak: a component that defines the real
// function takes its place, and its line here can go.
extern "C" [[noreturn]] void Zarn_croak(const char* pat, ...);

namespace {
[[noreturn]] void not_built(const char* name) {
    Zarn_croak("panic: %s is not built in this version of zarn", name);
}
}  // namespace

extern "C" {
__attribute__((weak)) void Zarn_cando() { not_built("Zarn_cando"); }
__attribute__((weak)) void Zarn_do_aexec5() { not_built("Zarn_do_aexec5"); }
__attribute__((weak)) void Zarn_do_exec3() { not_built("Zarn_do_exec3"); }
__attribute__((weak)) void Zarn_do_execfree() { not_built("Zarn_do_execfree"); }
__attribute__((weak)) void Zarn_do_op_dump() { not_built("Zarn_do_op_dump"); }
__attribute__((weak)) void Zarn_packlist() { not_built("Zarn_packlist"); }
__attribute__((weak)) void Zarn_pp_accept() { not_built("Zarn_pp_accept"); }
__attribute__((weak)) void Zarn_pp_alarm() { not_built("Zarn_pp_alarm"); }
__attribute__((weak)) void Zarn_pp_bind() { not_built("Zarn_pp_bind"); }
__attribute__((weak)) void Zarn_pp_chdir() { not_built("Zarn_pp_chdir"); }
__attribute__((weak)) void Zarn_pp_chown() { not_built("Zarn_pp_chown"); }
__attribute__((weak)) void Zarn_pp_chroot() { not_built("Zarn_pp_chroot"); }
__attribute__((weak)) void Zarn_pp_closedir() { not_built("Zarn_pp_closedir"); }
__attribute__((weak)) void Zarn_pp_connect() { not_built("Zarn_pp_connect"); }
__attribute__((weak)) void Zarn_pp_egrent() { not_built("Zarn_pp_egrent"); }
__attribute__((weak)) void Zarn_pp_ehostent() { not_built("Zarn_pp_ehostent"); }
__attribute__((weak)) void Zarn_pp_enetent() { not_built("Zarn_pp_enetent"); }
__attribute__((weak)) void Zarn_pp_eprotoent() { not_built("Zarn_pp_eprotoent"); }
__attribute__((weak)) void Zarn_pp_epwent() { not_built("Zarn_pp_epwent"); }
__attribute__((weak)) void Zarn_pp_eservent() { not_built("Zarn_pp_eservent"); }
__attribute__((weak)) void Zarn_pp_exec() { not_built("Zarn_pp_exec"); }
__attribute__((weak)) void Zarn_pp_fork() { not_built("Zarn_pp_fork"); }
__attribute__((weak)) void Zarn_pp_ftis() { not_built("Zarn_pp_ftis"); }
__attribute__((weak)) void Zarn_pp_ftlink() { not_built("Zarn_pp_ftlink"); }
__attribute__((weak)) void Zarn_pp_ftrowned() { not_built("Zarn_pp_ftrowned"); }
__attribute__((weak)) void Zarn_pp_ftrread() { not_built("Zarn_pp_ftrread"); }
__attribute__((weak)) void Zarn_pp_fttext() { not_built("Zarn_pp_fttext"); }
__attribute__((weak)) void Zarn_pp_fttty() { not_built("Zarn_pp_fttty"); }
__attribute__((weak)) void Zarn_pp_getlogin() { not_built("Zarn_pp_getlogin"); }
__attribute__((weak)) void Zarn_pp_getpeername() { not_built("Zarn_pp_getpeername"); }
__attribute__((weak)) void Zarn_pp_getpgrp() { not_built("Zarn_pp_getpgrp"); }
__attribute__((weak)) void Zarn_pp_getppid() { not_built("Zarn_pp_getppid"); }
__attribute__((weak)) void Zarn_pp_getpriority() { not_built("Zarn_pp_getpriority"); }
__attribute__((weak)) void Zarn_pp_ggrent() { not_built("Zarn_pp_ggrent"); }
__attribute__((weak)) void Zarn_pp_ghostent() { not_built("Zarn_pp_ghostent"); }
__attribute__((weak)) void Zarn_pp_gmtime() { not_built("Zarn_pp_gmtime"); }
__attribute__((weak)) void Zarn_pp_gnetent() { not_built("Zarn_pp_gnetent"); }
__attribute__((weak)) void Zarn_pp_gprotoent() { not_built("Zarn_pp_gprotoent"); }
__attribute__((weak)) void Zarn_pp_gpwent() { not_built("Zarn_pp_gpwent"); }
__attribute__((weak)) void Zarn_pp_gservent() { not_built("Zarn_pp_gservent"); }
__attribute__((weak)) void Zarn_pp_link() { not_built("Zarn_pp_link"); }
__attribute__((weak)) void Zarn_pp_listen() { not_built("Zarn_pp_listen"); }
__attribute__((weak)) void Zarn_pp_match() { not_built("Zarn_pp_match"); }
__attribute__((weak)) void Zarn_pp_mkdir() { not_built("Zarn_pp_mkdir"); }
__attribute__((weak)) void Zarn_pp_open_dir() { not_built("Zarn_pp_open_dir"); }
__attribute__((weak)) void Zarn_pp_pack() { not_built("Zarn_pp_pack"); }
__attribute__((weak)) void Zarn_pp_pos() { not_built("Zarn_pp_pos"); }
__attribute__((weak)) void Zarn_pp_pushre() { not_built("Zarn_pp_pushre"); }
__attribute__((weak)) void Zarn_pp_qr() { not_built("Zarn_pp_qr"); }
__attribute__((weak)) void Zarn_pp_readdir() { not_built("Zarn_pp_readdir"); }
__attribute__((weak)) void Zarn_pp_readlink() { not_built("Zarn_pp_readlink"); }
__attribute__((weak)) void Zarn_pp_regcomp() { not_built("Zarn_pp_regcomp"); }
__attribute__((weak)) void Zarn_pp_regcreset() { not_built("Zarn_pp_regcreset"); }
__attribute__((weak)) void Zarn_pp_rename() { not_built("Zarn_pp_rename"); }
__attribute__((weak)) void Zarn_pp_reset() { not_built("Zarn_pp_reset"); }
__attribute__((weak)) void Zarn_pp_rewinddir() { not_built("Zarn_pp_rewinddir"); }
__attribute__((weak)) void Zarn_pp_rmdir() { not_built("Zarn_pp_rmdir"); }
__attribute__((weak)) void Zarn_pp_seekdir() { not_built("Zarn_pp_seekdir"); }
__attribute__((weak)) void Zarn_pp_semctl() { not_built("Zarn_pp_semctl"); }
__attribute__((weak)) void Zarn_pp_semget() { not_built("Zarn_pp_semget"); }
__attribute__((weak)) void Zarn_pp_setpgrp() { not_built("Zarn_pp_setpgrp"); }
__attribute__((weak)) void Zarn_pp_setpriority() { not_built("Zarn_pp_setpriority"); }
__attribute__((weak)) void Zarn_pp_sgrent() { not_built("Zarn_pp_sgrent"); }
__attribute__((weak)) void Zarn_pp_shmwrite() { not_built("Zarn_pp_shmwrite"); }
__attribute__((weak)) void Zarn_pp_shostent() { not_built("Zarn_pp_shostent"); }
__attribute__((weak)) void Zarn_pp_shutdown() { not_built("Zarn_pp_shutdown"); }
__attribute__((weak)) void Zarn_pp_sleep() { not_built("Zarn_pp_sleep"); }
__attribute__((weak)) void Zarn_pp_snetent() { not_built("Zarn_pp_snetent"); }
__attribute__((weak)) void Zarn_pp_socket() { not_built("Zarn_pp_socket"); }
__attribute__((weak)) void Zarn_pp_sockpair() { not_built("Zarn_pp_sockpair"); }
__attribute__((weak)) void Zarn_pp_split() { not_built("Zarn_pp_split"); }
__attribute__((weak)) void Zarn_pp_sprotoent() { not_built("Zarn_pp_sprotoent"); }
__attribute__((weak)) void Zarn_pp_spwent() { not_built("Zarn_pp_spwent"); }
__attribute__((weak)) void Zarn_pp_sservent() { not_built("Zarn_pp_sservent"); }
__attribute__((weak)) void Zarn_pp_ssockopt() { not_built("Zarn_pp_ssockopt"); }
__attribute__((weak)) void Zarn_pp_stat() { not_built("Zarn_pp_stat"); }
__attribute__((weak)) void Zarn_pp_study() { not_built("Zarn_pp_study"); }
__attribute__((weak)) void Zarn_pp_subst() { not_built("Zarn_pp_subst"); }
__attribute__((weak)) void Zarn_pp_substcont() { not_built("Zarn_pp_substcont"); }
__attribute__((weak)) void Zarn_pp_syscall() { not_built("Zarn_pp_syscall"); }
__attribute__((weak)) void Zarn_pp_system() { not_built("Zarn_pp_system"); }
__attribute__((weak)) void Zarn_pp_telldir() { not_built("Zarn_pp_telldir"); }
__attribute__((weak)) void Zarn_pp_time() { not_built("Zarn_pp_time"); }
__attribute__((weak)) void Zarn_pp_tms() { not_built("Zarn_pp_tms"); }
__attribute__((weak)) void Zarn_pp_unpack() { not_built("Zarn_pp_unpack"); }
__attribute__((weak)) void Zarn_pp_wait() { not_built("Zarn_pp_wait"); }
__attribute__((weak)) void Zarn_pp_waitpid() { not_built("Zarn_pp_waitpid"); }
__attribute__((weak)) void Zarn_pregcomp() { not_built("Zarn_pregcomp"); }
__attribute__((weak)) void Zarn_pregfree2() { not_built("Zarn_pregfree2"); }
__attribute__((weak)) void Zarn_reg_temp_copy() { not_built("Zarn_reg_temp_copy"); }
__attribute__((weak)) void Zarn_regcurly() { not_built("Zarn_regcurly"); }
__attribute__((weak)) void Zarn_save_re_context() { not_built("Zarn_save_re_context"); }
__attribute__((weak)) void Zarn_unpackstring() { not_built("Zarn_unpackstring"); }
}
