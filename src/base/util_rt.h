// Runtime utilities: fixed-string search (the compiled search string of a
// value is in value/fbm.h), child processes behind pipes and signal installation, small system
// helpers, broken-down time and strftime, and the start-up options and
// seeds (-C flags, random seed, hash seed).
#ifndef ZARN_UTIL_RT_H
#define ZARN_UTIL_RT_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include "base/zarn_types.h"

// ---------------------------------------------------------------- Unicode feature flags (-C)
constexpr U32 ZARN_UNICODE_STDIN = 0x0001;         // I
constexpr U32 ZARN_UNICODE_STDOUT = 0x0002;        // O
constexpr U32 ZARN_UNICODE_STDERR = 0x0004;        // E
constexpr U32 ZARN_UNICODE_STD = 0x0007;           // S
constexpr U32 ZARN_UNICODE_IN = 0x0008;            // i
constexpr U32 ZARN_UNICODE_OUT = 0x0010;           // o
constexpr U32 ZARN_UNICODE_INOUT = 0x0018;         // D
constexpr U32 ZARN_UNICODE_ARGV = 0x0020;          // A
constexpr U32 ZARN_UNICODE_LOCALE = 0x0040;        // L
constexpr U32 ZARN_UNICODE_WIDESYSCALLS = 0x0080;  // numbers only: decode @ARGV
constexpr U32 ZARN_UNICODE_UTF8CACHEASSERT = 0x0100;  // a
constexpr U32 ZARN_UNICODE_ALL_FLAGS = 0x01FF;
constexpr U32 ZARN_UNICODE_DEFAULT_FLAGS = 0x005F;  // an empty -C

// The signal save area of Zarn_rsignal_save and Zarn_rsignal_restore.
typedef struct sigaction Sigsave_t;
// A signal handler with the three-argument form of sigaction.
typedef void (*Sighandler_t)(int sig, siginfo_t* info, void* context);

extern "C" {

// ---------------------------------------------------------------- string search
extern const U8 ZN_freq[256];        // frequency rank per byte value (255 = most common)
extern const U8 ZN_fold[256];        // ASCII letters to the other case
extern U8 ZN_fold_locale[256];       // the same for the character-type locale (the locale code's)

char* Zarn_delimcpy(char* to, const char* toend, const char* from, const char* fromend, int delim,
                    I32* retlen);
char* Zarn_instr(const char* big, const char* little);
char* Zarn_ninstr(const char* big, const char* bigend, const char* little, const char* lend);
char* Zarn_rninstr(const char* big, const char* bigend, const char* little, const char* lend);
I32 Zarn_ibcmp(const char* a, const char* b, I32 len);
I32 Zarn_ibcmp_locale(const char* a, const char* b, I32 len);

// ---------------------------------------------------------------- processes and signals
extern AV* ZN_fdpid;           // child process id (IV) by descriptor of a piped open
extern I32 ZN_forkprocess;     // last child started; 0 in the child of a fork-only open

ZarnIO* Zarn_my_popen(const char* cmd, const char* mode);
ZarnIO* Zarn_my_popen_list(const char* mode, int n, SV** args);
I32 Zarn_my_pclose(ZarnIO* ptr);
I32 Zarn_wait4pid(pid_t pid, int* statusp, int flags);
pid_t Zarn_my_fork(void);
void Zarn_atfork_lock(void);
void Zarn_atfork_unlock(void);
Sighandler_t Zarn_rsignal(int sig, Sighandler_t handler);
Sighandler_t Zarn_rsignal_state(int sig);
int Zarn_rsignal_save(int sig, Sighandler_t handler, Sigsave_t* save);
int Zarn_rsignal_restore(int sig, Sigsave_t* save);
void Zarn_my_setenv(const char* nam, const char* val);
void Zarn_my_swabn(void* ptr, int n);

// ---------------------------------------------------------------- system helpers
extern struct stat ZN_statbuf;          // result of the last stat of Zarn_find_script
extern void (*ZN_sharehook)(SV* sv);
extern void (*ZN_lockhook)(SV* sv);
extern void (*ZN_unlockhook)(SV* sv);
extern bool (*ZN_destroyhook)(SV* sv);

void Zarn_repeatcpy(char* to, const char* from, I32 len, I32 count);
char* Zarn_find_script(const char* scriptname, bool dosearch, const char* const* search_ext,
                       I32 flags);
void* Zarn_get_context(void);
void Zarn_set_context(void* thx);
const char* const* Zarn_get_op_names(void);
const char* const* Zarn_get_op_descs(void);
const char* Zarn_get_no_modify(void);
const U32* Zarn_get_opargs(void);
Zarn_ppaddr_t* Zarn_get_ppaddr(void);
char* Zarn_getenv_len(const char* env_elem, unsigned long* len);
const MAGIC_VTBL* Zarn_get_vtbl(int vtbl_id);
I32 Zarn_my_fflush_all(void);
void Zarn_report_evil_fh(const GV* gv, const IO* io, I32 op);
int Zarn_getcwd_sv(SV* sv);
int Zarn_my_socketpair(int family, int type, int protocol, int fd[2]);
void Zarn_sv_nosharing(SV* sv);
bool Zarn_sv_destroyable(SV* sv);
void Zarn_my_clearenv(void);
void Zarn_get_db_sub(SV** svp, CV* cv);
int Zarn_my_dirfd(DIR* dir);
REGEXP* Zarn_get_re_arg(SV* sv);

// ---------------------------------------------------------------- broken-down time
void Zarn_init_tm(struct tm* ptm);
void Zarn_mini_mktime(struct tm* ptm);
char* Zarn_my_strftime(const char* fmt, int sec, int min, int hour, int mday, int mon, int year,
                       int wday, int yday, int isdst);

// ---------------------------------------------------------------- start-up options and seeds
U32 Zarn_parse_unicode_opts(const char** popt);
U32 Zarn_seed(void);
UV Zarn_get_hash_seed(void);

}  // extern "C"

#endif
