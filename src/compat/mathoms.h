// The exported entry points that keep the older names of the value, hash,
// save-stack, glob, I/O and run function interfaces working.
#ifndef ZARN_MATHOMS_H
#define ZARN_MATHOMS_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include <cstdarg>

#include "base/zarn_types.h"

extern "C" {

// ---------------------------------------------------------------- older names: values
IV Zarn_sv_2iv(SV* sv);
// Everything declared here has C linkage, so a name stands for one signature and cannot be
// overloaded: a variant with other parameters needs a name of its own, as Zarn_sv_pv and
// Zarn_sv_pvn have. The parameter types are no part of the exported symbol, so after a change here
// a module that was compiled earlier still links and passes the old arguments.
UV Zarn_sv_2uv(SV* sv);
char* Zarn_sv_2pv(SV* sv, STRLEN* lp);
char* Zarn_sv_2pv_nolen(SV* sv);
char* Zarn_sv_2pvbyte_nolen(SV* sv);
char* Zarn_sv_2pvutf8_nolen(SV* sv);
IV Zarn_sv_iv(SV* sv);
UV Zarn_sv_uv(SV* sv);
NV Zarn_sv_nv(SV* sv);
char* Zarn_sv_pvn(SV* sv, STRLEN* lp);
char* Zarn_sv_pvn_nomg(SV* sv, STRLEN* lp);
char* Zarn_sv_pv(SV* sv);
char* Zarn_sv_pvbyte(SV* sv);
char* Zarn_sv_pvbyten(SV* sv, STRLEN* lp);
char* Zarn_sv_pvutf8(SV* sv);
char* Zarn_sv_pvutf8n(SV* sv, STRLEN* lp);
STRLEN Zarn_sv_utf8_upgrade(SV* sv);
void Zarn_sv_taint(SV* sv);
void Zarn_sv_nolocking(SV* sv);
void Zarn_sv_nounlocking(SV* sv);
NV Zarn_huge(void);

// ---------------------------------------------------------------- older names: hashes
HE* Zarn_hv_store_ent(HV* hv, SV* keysv, SV* val, U32 hash);
bool Zarn_hv_exists_ent(HV* hv, SV* keysv, U32 hash);
HE* Zarn_hv_fetch_ent(HV* hv, SV* keysv, I32 lval, U32 hash);
SV* Zarn_hv_delete_ent(HV* hv, SV* keysv, I32 flags, U32 hash);
// The string-key functions count the key in a signed I32, so a length held in a wider type has to
// fit that range before it is narrowed. Store and fetch return a slot (SV**) here, where their
// _ent forms return a whole entry (HE*).
SV** Zarn_hv_store_flags(HV* hv, const char* key, I32 klen, SV* val, U32 hash, int flags);
SV** Zarn_hv_store(HV* hv, const char* key, I32 klen, SV* val, U32 hash);
bool Zarn_hv_exists(HV* hv, const char* key, I32 klen);
SV** Zarn_hv_fetch(HV* hv, const char* key, I32 klen, I32 lval);
SV* Zarn_hv_delete(HV* hv, const char* key, I32 klen, I32 flags);
HE* Zarn_hv_iternext(HV* hv);
void Zarn_hv_magic(HV* hv, GV* gv, int how);

// ---------------------------------------------------------------- older names: save stack
// Zarn_save_freesv, Zarn_save_mortalizesv, Zarn_save_freeop and
// Zarn_save_freepv are exported by mathoms.cpp as well; scope.h keeps
// inline forms of the same names for the interpreter's own callers.
void Zarn_save_long(long* longp);
void Zarn_save_iv(IV* ivp);
void Zarn_save_nogv(GV* gv);
void Zarn_save_list(SV** sarg, I32 maxsarg);
void Zarn_save_op(void);

// ---------------------------------------------------------------- older names: globs
GV* Zarn_gv_SVadd(GV* gv);
GV* Zarn_gv_AVadd(GV* gv);
GV* Zarn_gv_HVadd(GV* gv);
GV* Zarn_gv_IOadd(GV* gv);
// The name is delivered in the caller's sv and nothing is returned, so the caller supplies the
// destination. S_gv_ename in op.cpp follows the same pattern with Zarn_gv_efullname4, handing it a
// fresh mortal.
void Zarn_gv_fullname(SV* sv, const GV* gv);
void Zarn_gv_efullname(SV* sv, const GV* gv);
void Zarn_gv_fullname3(SV* sv, const GV* gv, const char* prefix);
void Zarn_gv_efullname3(SV* sv, const GV* gv, const char* prefix);
GV* Zarn_gv_fetchmethod(HV* stash, const char* name);

// ---------------------------------------------------------------- older names: Unicode, locale, pack
bool Zarn_is_utf8_string_loc(const U8* s, STRLEN len, const U8** ep);
int Zarn_init_i18nl14n(int printwarn);
I32 Zarn_unpack_str(const char* pat, const char* patend, const char* s, const char* strbeg,
                    const char* strend, char** new_s, I32 ocnt, U32 flags);
void Zarn_pack_cat(SV* cat, const char* pat, const char* patend, SV** beglist, SV** endlist,
                   SV*** next_in_list, U32 flags);

// ---------------------------------------------------------------- older names: I/O and processes
bool Zarn_do_open(GV* gv, const char* name, I32 len, int as_raw, int rawmode, int rawperm,
                  ZarnIO* supplied_fp);
bool Zarn_do_open9(GV* gv, const char* name, I32 len, int as_raw, int rawmode, int rawperm,
                   ZarnIO* supplied_fp, SV* svs, I32 num);
int Zarn_do_binmode(ZarnIO* fp, int iotype, int mode);
bool Zarn_do_aexec(SV* really, SV** mark, SV** sp);
bool Zarn_do_exec(const char* cmd);
// The compiler applies only the default promotions to the arguments after format (a short arrives
// as an int, a float as a double). The caller must make each one match its conversion, with a cast
// where an interpreter type such as IV may differ in width.
int Zarn_fprintf_nocontext(ZarnIO* stream, const char* format, ...);
int Zarn_printf_nocontext(const char* format, ...);

// ---------------------------------------------------------------- run functions of shared op types
OP* Zarn_pp_read(void);
// The op to run is not a parameter. S_gen_constant_list in op.cpp shows what a direct call of a
// run function involves: it sets ZN_op first, calls through ZN_ppaddr with no argument, and takes
// the result from the interpreter's stack through ZN_stack_sp.
OP* Zarn_pp_recv(void);
OP* Zarn_pp_seek(void);
OP* Zarn_pp_syswrite(void);
OP* Zarn_pp_fcntl(void);
OP* Zarn_pp_gsockopt(void);
OP* Zarn_pp_getsockname(void);
OP* Zarn_pp_lstat(void);
// The compiler does not tell file tests by their run functions: op.cpp asks whether ZN_check[type]
// is Zarn_ck_ftst. On such an op OPf_REF means that it holds a handle, which Zarn_op_clear then
// releases.
OP* Zarn_pp_ftsize(void);
OP* Zarn_pp_ftmtime(void);
OP* Zarn_pp_ftatime(void);
OP* Zarn_pp_ftctime(void);
OP* Zarn_pp_ftrwrite(void);
OP* Zarn_pp_ftrexec(void);
OP* Zarn_pp_fteread(void);
OP* Zarn_pp_ftewrite(void);
OP* Zarn_pp_fteexec(void);
OP* Zarn_pp_fteowned(void);
OP* Zarn_pp_ftzero(void);
OP* Zarn_pp_ftsock(void);
OP* Zarn_pp_ftchr(void);
OP* Zarn_pp_ftblk(void);
OP* Zarn_pp_ftfile(void);
OP* Zarn_pp_ftdir(void);
OP* Zarn_pp_ftpipe(void);
OP* Zarn_pp_ftsuid(void);
OP* Zarn_pp_ftsgid(void);
OP* Zarn_pp_ftsvtx(void);
OP* Zarn_pp_ftbinary(void);
OP* Zarn_pp_unlink(void);
OP* Zarn_pp_chmod(void);
OP* Zarn_pp_utime(void);
OP* Zarn_pp_kill(void);
OP* Zarn_pp_symlink(void);
OP* Zarn_pp_localtime(void);
OP* Zarn_pp_shmget(void);
OP* Zarn_pp_msgget(void);
OP* Zarn_pp_shmctl(void);
OP* Zarn_pp_msgctl(void);
OP* Zarn_pp_shmread(void);
OP* Zarn_pp_msgsnd(void);
OP* Zarn_pp_msgrcv(void);
OP* Zarn_pp_semop(void);
OP* Zarn_pp_ghbyname(void);
OP* Zarn_pp_ghbyaddr(void);
OP* Zarn_pp_gnbyname(void);
OP* Zarn_pp_gnbyaddr(void);
OP* Zarn_pp_gpbyname(void);
OP* Zarn_pp_gpbynumber(void);
OP* Zarn_pp_gsbyname(void);
OP* Zarn_pp_gsbyport(void);
OP* Zarn_pp_gpwnam(void);
OP* Zarn_pp_gpwuid(void);
OP* Zarn_pp_ggrnam(void);
OP* Zarn_pp_ggrgid(void);
OP* Zarn_pp_dbmclose(void);
OP* Zarn_pp_dump(void);
OP* Zarn_pp_dofile(void);
OP* Zarn_pp_dor(void);
OP* Zarn_pp_dorassign(void);
OP* Zarn_pp_andassign(void);
OP* Zarn_pp_orassign(void);
OP* Zarn_pp_keys(void);
OP* Zarn_pp_values(void);
OP* Zarn_pp_rv2hv(void);
OP* Zarn_pp_pop(void);
OP* Zarn_pp_cos(void);
OP* Zarn_pp_exp(void);
OP* Zarn_pp_log(void);
OP* Zarn_pp_sqrt(void);
OP* Zarn_pp_hex(void);
OP* Zarn_pp_bit_xor(void);
OP* Zarn_pp_rindex(void);
OP* Zarn_pp_lcfirst(void);
// S_fold_constants leaves OP_SLT, OP_SGT and OP_SGE unfolded while HINT_LOCALE is set, so they
// then run even on two constants.
OP* Zarn_pp_slt(void);
OP* Zarn_pp_sgt(void);
OP* Zarn_pp_sge(void);

// Run functions of op types that are never run on their own.
OP* Zarn_pp_scalar(void);
OP* Zarn_pp_regcmaybe(void);
OP* Zarn_pp_lineseq(void);
OP* Zarn_pp_scope(void);
OP* Zarn_pp_padany(void);
OP* Zarn_pp_mapstart(void);

}  // extern "C"

#endif
