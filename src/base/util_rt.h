// Runtime utilities: fixed-string search and the compiled search string,
// child processes behind pipes and signal installation, small system
// helpers, broken-down time and strftime, and the start-up options and
// seeds (-C flags, random seed, hash seed).
#ifndef ZARN_UTIL_RT_H
#define ZARN_UTIL_RT_H

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include "value/mg.h"
#include "value/sv.h"
#include "base/zarn_types.h"

// ---------------------------------------------------------------- compiled search string
// Zarn_fbm_compile turns a string value into a search string in place: body
// type PVGV (not a glob), flag VALID, TAIL when compiled with tail flags,
// the skip table after the terminator for texts of 3 bytes or more, and the
// fields below in the numeric slots of the body.
constexpr U32 FBMcf_TAIL = 0x0F;            // any of these tail flags: the literal ends the subject
constexpr U32 FBMcf_TAIL_DOLLAR = 0x01;
constexpr U32 FBMcf_TAIL_DOLLARM = 0x02;
constexpr U32 FBMcf_TAIL_Z = 0x04;
constexpr U32 FBMcf_TAIL_z = 0x08;
constexpr U32 FBMrf_MULTILINE = 0x01;       // Zarn_fbm_instr: the pattern has /m
constexpr I32 BM_USEFUL_START = 100;

// Overlay of the float slot: position and value of the rarest byte.
struct zarn_bm_nv_slot {
    U32 previous;  // position of the rare byte in the text
    U8 flags;      // flags Zarn_fbm_compile was given
    U8 rare;       // the rare byte
    U8 spare[2];
};
static_assert(sizeof(struct zarn_bm_nv_slot) == 8 && offsetof(struct zarn_bm_nv_slot, rare) == 5,
              "search-string fields share the float slot");

inline zarn_bm_nv_slot& BmNVSLOT(SV* sv) {
    return *reinterpret_cast<zarn_bm_nv_slot*>(&SvBODY(sv)->xnv_u);
}
inline U32& BmPREVIOUS(SV* sv) { return BmNVSLOT(sv).previous; }
inline U8& BmFLAGS(SV* sv) { return BmNVSLOT(sv).flags; }
inline U8& BmRARE(SV* sv) { return BmNVSLOT(sv).rare; }
// The usefulness counter: the first 32-bit half of the integer slot.
inline I32& BmUSEFUL(SV* sv) { return *reinterpret_cast<I32*>(&SvBODY(sv)->xiv_u); }
// The skip table: 256 bytes after the text's terminator.
inline U8* BmTABLE(SV* sv) { return reinterpret_cast<U8*>(SvPVX(sv) + SvCUR(sv) + 1); }

inline bool SvVALID(const SV* sv) { return SvFLAG(sv, SVpbm_VALID); }
inline bool SvTAIL(const SV* sv) {
    return (sv->sv_flags & (SVpbm_VALID | SVpbm_TAIL)) == (SVpbm_VALID | SVpbm_TAIL);
}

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
void Zarn_fbm_compile(SV* sv, U32 flags);
char* Zarn_fbm_instr(unsigned char* big, unsigned char* bigend, SV* littlestr, U32 flags);
char* Zarn_screaminstr(SV* bigstr, SV* littlestr, I32 start_shift, I32 end_shift, I32* old_posp,
                       I32 last);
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
