// The interpreter's life cycle: construction and destruction, the run
// driver, the exit functions, and the catch points that every non-local
// exit of the interpreter goes through.  Also the interpreter-wide globals
// that belong to no single component.
#ifndef ZARN_INTERP_H
#define ZARN_INTERP_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include <csignal>
#include <new>
#include <type_traits>
#include <utility>

#include "base/zarn_types.h"
#include "value/sv.h"

// ---------------------------------------------------------------------------
// Catch points
//
// A catch point is a JMPENV record on the machine stack, chained from
// ZN_top_env down to the bottom record ZN_start_env.  A jump with code v goes
// to the innermost record: it is a C++ exception (zarn_jump) carrying v and
// the record it is aimed at.  Only catch points catch it; everybody else lets
// it pass (a catch (...) must rethrow).
//
// Jump codes.
constexpr int JMP_FIRST = 0;    // the push itself: run the protected code
constexpr int JMP_FAILURE = 1;  // raised by nothing; handled as a status-1 exit or a restart
constexpr int JMP_EXIT = 2;     // the process is exiting with ZN_statusvalue
constexpr int JMP_DIE = 3;      // a die caught by an eval; resume at ZN_restartop

struct jmpenv {
    JMPENV* je_prev;    // the enclosing catch point; null only in ZN_start_env
    I32 je_ret;         // code of the last jump to this record; 0 after the push
    bool je_mustcatch;  // eval operators run their body under a catch point of their own
};

// The exception a jump throws.  `target` is the record that was innermost
// when the jump was made; only that record's catch point handles it.
struct zarn_jump {
    int code;
    JMPENV* target;
};

extern "C" {
extern JMPENV ZN_start_env;  // the bottom catch point
extern JMPENV* ZN_top_env;   // the innermost catch point
extern OP* ZN_restartop;     // op to resume at after a die caught by an eval
extern PMOP* ZN_curpm;       // the pattern op of the last successful match

// Jump to the innermost catch point with `code`.  At the bottom record code 2
// ends the process at once with ZN_statusvalue; any other code prints
// "panic: top_env\n" and exits with 1.
[[noreturn]] void Zarn_jmpenv_jump(int code);

// The exit after a failed allocation: "Out of memory!\n", status 1.
[[noreturn]] void Zarn_no_memory(void);
}

inline void Zarn_jmpenv_push(JMPENV* env) {
    env->je_prev = ZN_top_env;
    env->je_ret = JMP_FIRST;
    env->je_mustcatch = false;
    ZN_top_env = env;
}

inline void Zarn_jmpenv_pop(JMPENV* env) { ZN_top_env = env->je_prev; }

// Runs one catch point.  Pushes a record, calls dispatch(env, 0); when a jump
// aimed at this record arrives, stores its code in env.je_ret and calls
// dispatch(env, code) again (outside the handler, so the dispatch may jump
// again).  The record is popped on every way out, and the dispatch's result
// is returned.
//
// To pass a jump on, the dispatch pops the record itself and then jumps:
//     Zarn_jmpenv_pop(&env); Zarn_jmpenv_jump(code);
// A jump made while the record is still innermost comes back to this record
// (as a jump to one's own catch point does).
//
// The C++ runtime's own out-of-memory exception becomes the interpreter's
// out-of-memory exit, taken from this record.
template <class Dispatch>
inline auto Zarn_jmpenv_catch(Dispatch&& dispatch) -> decltype(dispatch(std::declval<JMPENV&>(), 0)) {
    using Result = decltype(dispatch(std::declval<JMPENV&>(), 0));
    JMPENV env;
    Zarn_jmpenv_push(&env);
    int code = JMP_FIRST;
    bool out_of_memory = false;
    for (;;) {
        try {
            if (out_of_memory) {
                out_of_memory = false;
                Zarn_no_memory();
            }
            if constexpr (std::is_void_v<Result>) {
                dispatch(env, code);
                if (ZN_top_env == &env) Zarn_jmpenv_pop(&env);
                return;
            } else {
                Result result = dispatch(env, code);
                if (ZN_top_env == &env) Zarn_jmpenv_pop(&env);
                return result;
            }
        } catch (const zarn_jump& jump) {
            if (jump.target != &env) {
                // Aimed further out (the record was already popped): let it go.
                if (ZN_top_env == &env) Zarn_jmpenv_pop(&env);
                throw;
            }
            code = jump.code;
        } catch (const std::bad_alloc&) {
            out_of_memory = true;
        } catch (...) {
            // Not a jump: keep the chain sound.
            if (ZN_top_env == &env) Zarn_jmpenv_pop(&env);
            throw;
        }
        ZN_top_env = &env;
        env.je_ret = code;
    }
}

// ---------------------------------------------------------------------------
// Exit flags (ZN_exit_flags)
constexpr U8 EXIT_EXPECTED = 1;       // the program called exit
constexpr U8 EXIT_DESTRUCT_END = 2;   // END blocks run in zarn_destruct

// Destruct levels (ZN_zarn_destruct_level)
constexpr I8 DESTRUCT_NONE = 0;       // the process exit does the rest
constexpr I8 DESTRUCT_FULL = 1;       // release everything
constexpr I8 DESTRUCT_REPORT = 2;     // release everything and report imbalances

// One entry of the exit list.
typedef void (*ZarnExitListFn)(void* user);
struct exitlistentry {
    ZarnExitListFn fn;
    void* ptr;
};
typedef struct exitlistentry ZarnExitListEntry;

// ---------------------------------------------------------------------------
// Call flags of the embedding call API.
constexpr I32 G_VOID = 1;
constexpr I32 G_SCALAR = 2;
constexpr I32 G_ARRAY = 3;
constexpr I32 G_WANT = 3;
constexpr I32 G_DISCARD = 4;
constexpr I32 G_EVAL = 8;
constexpr I32 G_NOARGS = 16;
constexpr I32 G_KEEPERR = 32;
constexpr I32 G_NODEBUG = 64;
constexpr I32 G_METHOD = 128;
constexpr I32 G_FAKINGEVAL = 256;

// ---------------------------------------------------------------------------
// Life cycle and run driver
typedef void (*XSINIT_t)(void);

extern "C" {
void* zarn_alloc(void);
void zarn_construct(void* my_zarn);
int zarn_destruct(void* my_zarn);
void zarn_free(void* my_zarn);
int zarn_parse(void* my_zarn, XSINIT_t xsinit, int argc, char** argv, char** env);
int zarn_run(void* my_zarn);

void Zarn_sys_init(int* argc, char*** argv);
void Zarn_sys_init3(int* argc, char*** argv, char*** env);
void Zarn_sys_term(void);
void Zarn_call_atexit(ZarnExitListFn fn, void* ptr);
int Zarn_nothreadhook(void);

[[noreturn]] void Zarn_my_exit(U32 status);
[[noreturn]] void Zarn_my_failure_exit(void);
// Undoes contexts, stack segments and the save stack, then passes an exit on
// to the next catch point.
[[noreturn]] void Zarn_my_exit_jump(void);

// Start-up state.
void Zarn_init_stacks(void);

// Special-block queues and the embedding call API.
void Zarn_call_list(I32 oldscope, AV* paramList);
// Pops scopes until the scope stack is back at oldscope.
ZARN_INTERNAL void leave_scopes_to(I32 oldscope);
// What a catch point around start-up or a special block does when an exit
// (JMP_EXIT) or a failure (JMP_FAILURE, exit status 1) reaches it: leaves
// the scopes entered since oldscope, frees the temporaries and makes main
// the current package again.
ZARN_INTERNAL void unwind_for_exit(I32 oldscope, int code);
SV* Zarn_get_sv(const char* name, I32 flags);
AV* Zarn_get_av(const char* name, I32 flags);
HV* Zarn_get_hv(const char* name, I32 flags);
CV* Zarn_get_cvn_flags(const char* name, STRLEN len, I32 flags);
CV* Zarn_get_cv(const char* name, I32 flags);
I32 Zarn_call_argv(const char* sub_name, I32 flags, char** argv);
I32 Zarn_call_pv(const char* sub_name, I32 flags);
I32 Zarn_call_method(const char* methname, I32 flags);
I32 Zarn_call_sv(SV* sv, I32 flags);
I32 Zarn_eval_sv(SV* sv, I32 flags);
SV* Zarn_eval_pv(const char* p, I32 croak_on_error);
void Zarn_require_pv(const char* pv);

// The error log: STDERR's output stream when ZN_stderrgv has one, else the
// process's standard-error stream.  Writes the bytes as they are.
void Zarn_write_errlog(const char* text);
}

// ---------------------------------------------------------------------------
// Globals of the life cycle
extern "C" {
extern void* ZN_curinterp;                 // the first handle ever allocated
extern struct sigaction ZN_sigfpe_saved;   // SIGFPE disposition found at start
extern I8 ZN_zarn_destruct_level;
extern U8 ZN_exit_flags;
extern I32 ZN_statusvalue;                 // the exit status
extern I32 ZN_statusvalue_posix;           // the same in the system's native form
extern ZarnExitListEntry* ZN_exitlist;
extern I32 ZN_exitlistlen;
extern int (*ZN_threadhook)(void);
extern int ZN_veto_cleanup;
extern bool ZN_dirty;                      // global destruction has begun

// The immortal values.
extern SV ZN_sv_undef;
extern SV ZN_sv_no;
extern SV ZN_sv_yes;
extern SV ZN_sv_placeholder;
extern const char ZN_No[];                 // ""
extern const char ZN_Yes[];                // "1"

// State made by construction.
extern SV* ZN_rs;                          // $/, the input record separator
extern HV* ZN_modglobal;                   // process-wide data of modules
extern SV* ZN_errors;                      // queued compile errors
extern SV* ZN_debug_pad[3];                // scratch values of the dumpers
extern char** ZN_origenviron;
extern long ZN_clocktick;
extern HV* ZN_stashcache;                  // package name to stash
extern SV* ZN_patchlevel;                  // "v5.12.3"
extern IV ZN_mmap_page_size;
extern char* ZN_osname;                    // "solaris"
extern HV* ZN_registered_mros;             // method-resolution algorithms
extern const char* const* ZN_localpatches;  // names of local patches; empty list

// Parse and run phases.
extern int ZN_origargc;
extern char** ZN_origargv;
extern STRLEN ZN_origalen;
extern U64 ZN_rehash_seed;
extern bool ZN_rehash_seed_set;
extern time_t ZN_basetime;                 // $^T
extern I32 ZN_maxsysfd;                    // $^F: descriptors above it are closed on exec
extern char* ZN_origfilename;
extern CV* ZN_main_cv;
extern OP* ZN_main_root;
extern OP* ZN_main_start;
extern CV* ZN_compcv;
extern HV* ZN_isarev;
extern bool ZN_tainting;
extern bool ZN_taint_warn;
extern bool ZN_tainted;
extern U32 ZN_signals;                     // bit 1: unsafe (immediate) signal delivery
extern SV* ZN_subname;
extern OP* ZN_eval_root;
extern OP* ZN_eval_start;
extern COP* ZN_curcop;                     // the current statement
extern COP ZN_compiling;
extern const char ZN_cshname[];            // "/bin/csh"
extern I32 ZN_glob_index;                 // sequence of the glob operator's generated handles
extern SV* ZN_formfeed;                   // $^L
extern char* ZN_chopset;                  // $: (" \n-" at start)                   // the statement that stands for compile time
extern U8 ZN_in_eval;
// Bits of ZN_in_eval.
constexpr U8 EVAL_NULL = 0x0;       // not in an eval
constexpr U8 EVAL_INEVAL = 0x1;     // compiling or running an eval
constexpr U8 EVAL_WARNONLY = 0x2;   // a compile error only warns
constexpr U8 EVAL_KEEPERR = 0x4;    // $@ is kept, not set
constexpr U8 EVAL_INREQUIRE = 0x8;  // the eval is a require
extern U32 ZN_hints;                       // compile-time hints ($^H)
extern SV* ZN_e_script;                    // -e program text

// Switches.
extern bool ZN_minus_a, ZN_minus_n, ZN_minus_p, ZN_minus_l, ZN_minus_F, ZN_minus_E;
extern U8 ZN_minus_c;  // -c; $^C keeps its low 8 bits
extern SV* ZN_Sv;      // scratch value saved around signal handlers
extern void* ZN_Xpv;   // scratch body pointer saved around signal handlers
extern char* ZN_splitstr;                  // -F pattern text
extern SV* ZN_ors_sv;                      // $\ from -l
extern char* ZN_inplace;                   // -i extension
extern U32 ZN_unicode;                     // -C feature bits
extern I8 ZN_utf8cache;
extern bool ZN_doswitches;                 // -s
extern bool ZN_unsafe;                     // -U
extern bool ZN_do_undump;                  // -u
extern bool ZN_doextract;                  // -x
extern U8 ZN_dowarn;                       // -w -W -X
extern U32 ZN_zarndb;                      // -d debugger feature bits
extern AV* ZN_preambleav;                  // -M -m -V code texts
extern bool ZN_sawampersand;               // a match variable was seen

// Special-block queues.
extern AV* ZN_beginav;
extern AV* ZN_beginav_save;
extern AV* ZN_unitcheckav;
extern AV* ZN_unitcheckav_save;
extern AV* ZN_checkav;
extern AV* ZN_checkav_save;
extern AV* ZN_initav;
extern AV* ZN_endav;
extern bool ZN_savebegin;

// Start-up state: stashes, well-known globs, ids.
extern HV* ZN_defstash;                    // the main stash
extern HV* ZN_curstash;                    // the current package
extern HEK* ZN_curstname;
extern GV* ZN_incgv;
extern GV* ZN_hintgv;
extern GV* ZN_defgv;
extern GV* ZN_errgv;
extern GV* ZN_replgv;
extern HV* ZN_debstash;
extern HV* ZN_globalstash;
extern GV* ZN_stdingv;
extern GV* ZN_stderrgv;
extern GV* ZN_defoutgv;
extern GV* ZN_ofsgv;
extern GV* ZN_argvgv;
extern GV* ZN_argvoutgv;
extern GV* ZN_envgv;
extern GV* ZN_last_in_gv;                  // the last handle read from
extern SV* ZN_toptarget;
extern SV* ZN_bodytarget;
extern SV* ZN_formtarget;
extern SV* ZN_statname;
extern AV* ZN_dbargs;
extern GV* ZN_DBgv;
extern GV* ZN_DBline;
extern GV* ZN_DBsub;
extern SV* ZN_DBsingle;
extern SV* ZN_DBtrace;
extern SV* ZN_DBsignal;
extern U32 ZN_uid, ZN_euid, ZN_gid, ZN_egid;

// Globals that other components use and no component of its own defines.
extern const char ZN_no_modify[];          // "Modification of a read-only value attempted"
extern const char ZN_no_usym[];
extern const char ZN_no_aelem[];
extern const char ZN_no_helem_sv[];
extern const char ZN_no_localize_ref[];    // "Can't localize through a reference"
extern const char ZN_warn_nosemi[];
extern const char ZN_warn_reserved[];
extern const char ZN_no_myglob[];
extern char ZN_uuemap[65];                 // uuencode alphabet
extern char ZN_uudmap[256];                // its inverse
extern char ZN_bitcount[256];              // set bits per byte value
extern bool ZN_srand_called;
extern STRLEN ZN_na;                       // a length nobody reads
}

extern "C" {
// Start-up pieces shared by the parse driver and the switch code.
const char* Zarn_moreswitches(const char* s);
void Zarn_my_unexec(void);
int Zarn_doing_taint(int argc, char** argv, char** env);
void Zarn_init_argv_symbols(int argc, char** argv);
void Zarn_init_dbargs(void);
void Zarn_init_debugger(void);
extern CV* ZN_DBcv;       // the debugger's DB::sub, once looked up
extern SV* ZN_encoding;   // ${^ENCODING}: the source encoding object, or null
void boot_VudoZizove(CV* cv);
}

// @DB::args holds references to the values it shows (caller fills it from
// package DB).  A DESTROY call's reference to its object is let go from it
// when the call is over, so that it does not bring the object back.
ZARN_INTERNAL void dbargs_release_ref(SV* ref);

#endif
