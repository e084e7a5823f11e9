// The interpreter's life cycle: process set-up, construction, the parse and
// run drivers, the exits and catch points, and destruction.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "base/config.h"
#include "vm/context.h"
#include "interp/interp.h"
#include "regex/regexp.h"
#include "value/mg.h"
#include "value/gv_method_site.h"
#include "vm/scope.h"
#include "base/util.h"
#include "io/zarnio.h"
#include "value/av.h"
#include "compile/cop.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "io/io.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "vm/run.h"
#include "value/sv_conv.h"
#include "base/util_rt.h"
#include "base/zarn_types.h"
#include "value/sv.h"
#include "value/sv_format.h"
#include "value/mro.h"
#include "value/unicode.h"
#include "value/locale.h"

extern char** environ;

// ---------------------------------------------------------------------------
// Globals

extern "C" {
JMPENV ZN_start_env;
JMPENV* ZN_top_env;
OP* ZN_restartop;

void* ZN_curinterp;
struct sigaction ZN_sigfpe_saved;
I8 ZN_zarn_destruct_level;
U8 ZN_exit_flags;
I32 ZN_statusvalue;
I32 ZN_statusvalue_posix;
ZarnExitListEntry* ZN_exitlist;
I32 ZN_exitlistlen;
int (*ZN_threadhook)(void) = Zarn_nothreadhook;
int ZN_veto_cleanup;
bool ZN_dirty;

SV ZN_sv_undef;
SV ZN_sv_no;
SV ZN_sv_yes;
SV ZN_sv_placeholder;
const char ZN_No[] = "";
const char ZN_Yes[] = "1";

SV* ZN_rs;
HV* ZN_modglobal;
SV* ZN_errors;
SV* ZN_debug_pad[3];
char** ZN_origenviron;
long ZN_clocktick;
HV* ZN_stashcache;
SV* ZN_patchlevel;
IV ZN_mmap_page_size;
char* ZN_osname;
HV* ZN_registered_mros;
static const char* const S_no_local_patches[] = {nullptr};
const char* const* ZN_localpatches;

int ZN_origargc;
char** ZN_origargv;
STRLEN ZN_origalen;
bool ZN_rehash_seed_set;
time_t ZN_basetime;
char* ZN_origfilename;
CV* ZN_main_cv;
OP* ZN_main_root;
OP* ZN_main_start;
CV* ZN_compcv;
HV* ZN_isarev;
bool ZN_tainting;
bool ZN_taint_warn;
bool ZN_tainted;
U32 ZN_signals;
SV* ZN_subname;
OP* ZN_eval_root;
OP* ZN_eval_start;
COP* ZN_curcop;
COP ZN_compiling;
I32 ZN_glob_index;
SV* ZN_formfeed;
char* ZN_chopset = const_cast<char*>(" \n-");
U8 ZN_in_eval;
U32 ZN_hints;
SV* ZN_e_script;

bool ZN_minus_a, ZN_minus_n, ZN_minus_p, ZN_minus_l, ZN_minus_F, ZN_minus_E;
U8 ZN_minus_c;
SV* ZN_Sv;
void* ZN_Xpv;
SV* ZN_encoding;
char* ZN_splitstr = const_cast<char*>(" ");
SV* ZN_ors_sv;
char* ZN_inplace;
U32 ZN_unicode;
I8 ZN_utf8cache = 1;
bool ZN_doswitches;
bool ZN_unsafe;
bool ZN_do_undump;
bool ZN_doextract;
U8 ZN_dowarn;
U32 ZN_zarndb;
AV* ZN_preambleav;
bool ZN_sawampersand;

AV* ZN_beginav;
AV* ZN_beginav_save;
AV* ZN_unitcheckav;
AV* ZN_unitcheckav_save;
AV* ZN_checkav;
AV* ZN_checkav_save;
AV* ZN_initav;
AV* ZN_endav;
bool ZN_savebegin;

HV* ZN_defstash;
HV* ZN_curstash;
HEK* ZN_curstname;
GV* ZN_incgv;
GV* ZN_hintgv;
GV* ZN_defgv;
GV* ZN_errgv;
GV* ZN_replgv;
HV* ZN_debstash;
HV* ZN_globalstash;
GV* ZN_stdingv;
GV* ZN_stderrgv;
GV* ZN_defoutgv;
GV* ZN_ofsgv;
GV* ZN_argvgv;
GV* ZN_argvoutgv;
GV* ZN_envgv;
GV* ZN_last_in_gv;
SV* ZN_toptarget;
SV* ZN_bodytarget;
SV* ZN_formtarget;
SV* ZN_statname;
AV* ZN_dbargs;
GV* ZN_DBgv;
GV* ZN_DBline;
GV* ZN_DBsub;
SV* ZN_DBsingle;
SV* ZN_DBtrace;
SV* ZN_DBsignal;
U32 ZN_uid, ZN_euid, ZN_gid, ZN_egid;

const char ZN_no_modify[] = "Modification of a read-only value attempted";
const char ZN_no_usym[] = "Can't use an undefined value as %s reference";
const char ZN_no_aelem[] = "Modification of non-creatable array value attempted, subscript %d";
const char ZN_no_helem_sv[] = "Modification of non-creatable hash value attempted, subscript \"%-p\"";
const char ZN_no_localize_ref[] = "Can't localize through a reference";
const char ZN_warn_nosemi[] = "Semicolon seems to be missing";
const char ZN_warn_reserved[] = "Unquoted string \"%s\" may clash with future reserved word";
const char ZN_no_myglob[] = "\"%s\" variable %s can't be in a package";
bool ZN_srand_called;
STRLEN ZN_na;
}

// The uuencode alphabet (0 is the back-quote, 1..63 are '!'..'_'), its
// inverse, and the number of set bits of each byte value.
struct byte_tables {
    char uuemap[65];
    char uudmap[256];
    char bitcount[256];
};

namespace {

constexpr byte_tables S_make_byte_tables() {
    byte_tables t{};
    t.uuemap[0] = '`';
    for (int v = 1; v < 64; ++v) t.uuemap[v] = static_cast<char>(32 + v);
    t.uuemap[64] = '\0';
    for (int v = 1; v < 64; ++v) t.uudmap[32 + v] = static_cast<char>(v);
    for (int b = 0; b < 256; ++b) {
        int n = 0;
        for (int x = b; x; x >>= 1) n += x & 1;
        t.bitcount[b] = static_cast<char>(n);
    }
    return t;
}

constexpr byte_tables S_byte_tables = S_make_byte_tables();

}  // namespace

extern "C" {
char ZN_uuemap[65];
char ZN_uudmap[256];
char ZN_bitcount[256];
}

// The tables are data of the process: fill them before anything runs.
[[gnu::constructor]] static void S_init_byte_tables() {
    memcpy(ZN_uuemap, S_byte_tables.uuemap, sizeof ZN_uuemap);
    memcpy(ZN_uudmap, S_byte_tables.uudmap, sizeof ZN_uudmap);
    memcpy(ZN_bitcount, S_byte_tables.bitcount, sizeof ZN_bitcount);
}

// ---------------------------------------------------------------------------
// Error log and catch points

namespace {

void S_write_fd2(const char* text) {
    size_t len = strlen(text);
    while (len) {
        ssize_t n = write(2, text, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += n;
        len -= static_cast<size_t>(n);
    }
}

// The output stream of a glob's IO handle, or null.
ZarnIO* S_gv_output_stream(GV* gv) {
    if (SvTYPE(gv) != SVt_PVGV || !isGV_with_GP(gv) || !GvGP(gv)) return nullptr;
    IO* io = GvIOp(gv);
    return io ? IoOFP(io) : nullptr;
}

}  // namespace

void Zarn_write_errlog(const char* text) {
    ZarnIO* stream = ZN_stderrgv ? S_gv_output_stream(ZN_stderrgv) : nullptr;
    if (!stream) stream = Zarn_ZarnIO_stderr();
    if (stream)
        Zarn_ZarnIO_write(stream, text, strlen(text));
    else
        S_write_fd2(text);
}

void Zarn_jmpenv_jump(int code) {
    JMPENV* top = ZN_top_env;
    if (top && top->je_prev) throw zarn_jump{code, top};
    // Only the bottom record is left.
    if (code == JMP_EXIT) exit(ZN_statusvalue);
    S_write_fd2("panic: top_env\n");
    exit(1);
}

// ---------------------------------------------------------------------------
// Process set-up and tear-down

void Zarn_sys_init(int* argc, char*** argv) {
    (void)argc;
    (void)argv;
    sigaction(SIGFPE, nullptr, &ZN_sigfpe_saved);
    signal(SIGFPE, SIG_IGN);
}

void Zarn_sys_init3(int* argc, char*** argv, char*** env) {
    (void)env;
    Zarn_sys_init(argc, argv);
}

void Zarn_sys_term(void) {
    if (!ZN_veto_cleanup) ZarnIO_teardown();
}

int Zarn_nothreadhook(void) { return 0; }

void Zarn_call_atexit(ZarnExitListFn fn, void* ptr) {
    if (ZN_exitlistlen >= I32_MAX) Zarn_croak("%s", "panic: memory wrap");
    size_t count = static_cast<size_t>(ZN_exitlistlen) + 1;
    ZN_exitlist = static_cast<ZarnExitListEntry*>(
        Zarn_safesysrealloc(ZN_exitlist, count * sizeof(ZarnExitListEntry)));
    ZN_exitlist[ZN_exitlistlen].fn = fn;
    ZN_exitlist[ZN_exitlistlen].ptr = ptr;
    ++ZN_exitlistlen;
}

// ---------------------------------------------------------------------------
// Construction

void* zarn_alloc(void) {
    void* handle = malloc(1);
    if (!handle) return nullptr;
    if (!ZN_curinterp) ZN_curinterp = handle;
    memset(handle, 0, 1);
    return handle;
}

void zarn_free(void* my_zarn) {
    if (!ZN_veto_cleanup) free(my_zarn);
}

// Start values of the life cycle's own globals, for a construction after a
// full teardown.
namespace {

void S_init_interp() {
    ZN_statname = nullptr;
    ZN_tmps_floor = -1;
    ZN_tmps_ix = -1;
    ZN_errors = nullptr;
    ZN_rehash_seed_set = false;
    ZN_splitstr = const_cast<char*>(" ");
    ZN_dirty = false;
    gv_method_sites_forget();
    ZN_zarn_destruct_level = DESTRUCT_NONE;
    ZN_exitlistlen = 0;
    ZN_exitlist = nullptr;
    ZN_savebegin = false;
    ZN_utf8cache = 1;
    ZN_beginav_save = ZN_checkav_save = ZN_unitcheckav_save = nullptr;
    ZN_clocktick = 0;
    ZN_threadhook = Zarn_nothreadhook;
    ZN_rehash_seed = 0;
    ZN_isarev = nullptr;
}

void S_make_immortal_undef(SV* sv) {
    sv->sv_any = nullptr;
    sv->sv_refcnt = SvREFCNT_IMMORTAL;
    sv->sv_flags = SVt_NULL | SVf_READONLY;
    sv->sv_u.pv = nullptr;
}

// A string immortal: its string first, then its number and integer forms.
void S_make_immortal_string(SV* sv, const char* text) {
    sv->sv_refcnt = SvREFCNT_IMMORTAL;
    Zarn_sv_setpv(sv, text);
    Zarn_sv_2nv(sv);
    Zarn_sv_2iv_flags(sv, 0);
    sv->sv_flags |= SVf_READONLY;
    sv->sv_refcnt = SvREFCNT_IMMORTAL;
}

void S_make_immortals() {
    S_make_immortal_undef(&ZN_sv_undef);
    S_make_immortal_string(&ZN_sv_no, ZN_No);
    // The empty string does not parse as a number: force its numeric forms.
    ZN_sv_no.sv_flags |= SVf_IOK | SVf_NOK | SVp_IOK | SVp_NOK;
    S_make_immortal_string(&ZN_sv_yes, ZN_Yes);
    S_make_immortal_undef(&ZN_sv_placeholder);
}

void S_init_ids() {
    ZN_uid = getuid();
    ZN_euid = geteuid();
    ZN_gid = getgid();
    ZN_egid = getegid();
    if (ZN_uid && (ZN_euid != ZN_uid || ZN_egid != ZN_gid)) ZN_tainting = true;
}

void S_init_page_size() {
    if (ZN_mmap_page_size != 0) return;
    errno = 0;
    long size = sysconf(_SC_PAGESIZE);
    if (size < 0) {
        int err = errno;
        // $@ does not exist yet while the interpreter is built: report errno's text.
        if (err) Zarn_croak("panic: sysconf: %s", strerror(err));
        Zarn_croak("panic: sysconf: pagesize unknown");
    }
    if (size == 0) Zarn_croak("panic: bad pagesize %ld", size);
    ZN_mmap_page_size = size;
}

HV* S_new_strtab() {
    HV* table = Zarn_newHV();
    table->sv_flags &= ~SVphv_SHAREKEYS;
    Zarn_hv_ksplit(table, 512);
    return table;
}

}  // namespace

// The main stack segment and the temps, mark, scope and save stacks at
// their construction sizes.
void Zarn_init_stacks(void) {
    StackInfo* si = Zarn_new_stackinfo(MAIN_STACK_SLOTS, MAIN_CONTEXTS);
    si->kind = ZARNSI_MAIN;
    ZN_curstackinfo = si;
    ZN_mainstack = si->arg_stack;
    load_argstack(si->arg_stack);

    ZN_tmps_stack = zarn_new_array<SV*>(TMPS_INITIAL);
    ZN_tmps_ix = -1;
    ZN_tmps_floor = -1;
    ZN_tmps_max = TMPS_INITIAL;

    ZN_markstack = zarn_new_array<I32>(MARKSTACK_INITIAL);
    ZN_markstack_ptr = ZN_markstack;
    ZN_markstack_max = ZN_markstack + MARKSTACK_INITIAL;

    ZN_scopestack = zarn_new_array<I32>(SCOPESTACK_INITIAL);
    ZN_scopestack_ix = 0;
    ZN_scopestack_max = SCOPESTACK_INITIAL;

    ZN_savestack = zarn_new_array<SaveSlot>(SAVESTACK_INITIAL);
    ZN_savestack_ix = 0;
    ZN_savestack_max = SAVESTACK_INITIAL;
}

// Frees every stack segment (newest first) and the other stacks.
namespace {

void S_nuke_stacks(void) {
    StackInfo* si = ZN_curstackinfo;
    if (si) {
        while (si->next) si = si->next;
        while (si) {
            StackInfo* prev = si->prev;
            Zarn_safesysfree(si->contexts);
            Zarn_safesysfree(si);
            si = prev;
        }
    }
    ZN_curstackinfo = nullptr;
    Zarn_safesysfree(ZN_tmps_stack);
    Zarn_safesysfree(ZN_markstack);
    Zarn_safesysfree(ZN_scopestack);
    Zarn_safesysfree(ZN_savestack);
    ZN_tmps_stack = nullptr;
    ZN_markstack = ZN_markstack_ptr = ZN_markstack_max = nullptr;
    ZN_scopestack = nullptr;
    ZN_savestack = nullptr;
}

}  // namespace

void zarn_construct(void* my_zarn) {
    (void)my_zarn;
    if (ZN_zarn_destruct_level > 0) S_init_interp();
    // The compile-time statement outlives interpreters: a parse that failed
    // left its line there.
    ZN_compiling.line = 0;
    ZN_curcop = &ZN_compiling;
    S_make_immortals();
    ZN_sighandlerp = Zarn_sighandler;
    ZN_rs = Zarn_newSVpvn("\n", 1);
    Zarn_init_stacks();
    S_init_ids();

    ZN_start_env = JMPENV{};
    ZN_start_env.je_ret = -1;
    ZN_start_env.je_mustcatch = true;
    ZN_top_env = &ZN_start_env;

    ZN_statusvalue = 0;
    ZN_statusvalue_posix = 0;
    Zarn_init_i18nl10n(1);
    Zarn_set_numeric_standard();
    ZN_localpatches = S_no_local_patches;
    ZarnIO_init();

    ZN_fdpid = Zarn_newAV();
    ZN_modglobal = Zarn_newHV();
    ZN_errors = Zarn_newSVpvn("", 0);
    for (SV*& pad : ZN_debug_pad) pad = Zarn_newSVpvn("", 0);
    ZN_strtab = S_new_strtab();
    ZN_origenviron = environ;

    ZN_clocktick = sysconf(_SC_CLK_TCK);
    if (ZN_clocktick <= 0) ZN_clocktick = sysconf(_SC_CLK_TCK);

    ZN_stashcache = Zarn_newHV();
    static constexpr char version[] = "v" ZARN_VERSION_STRING;
    ZN_patchlevel = Zarn_newSVpvn(version, sizeof version - 1);
    S_init_page_size();
    ZN_osname = Zarn_savepvn(ZARN_OSNAME, sizeof ZARN_OSNAME - 1);
    ZN_registered_mros = Zarn_newHV();
    HvMAX(ZN_registered_mros) = 0;  // one bucket
    Zarn_push_scope();
}

// ---------------------------------------------------------------------------
// Exits

namespace {

void S_free_sv(SV*& sv) {
    SV* old = sv;
    sv = nullptr;
    Zarn_sv_free(old);
}

// Back to the main stack segment, unwinding the contexts of every segment
// left.  A chain that ends before the main segment is an internal error: it
// is reported and the process exits with 1 without any further unwinding.
void S_pop_to_main_stack() {
    while (ZN_curstack != ZN_mainstack) {
        Zarn_dounwind(-1);
        if (!ZN_curstackinfo->prev) {
            Zarn_write_errlog("panic: POPSTACK\n");
            ZN_statusvalue = 1;
            ZN_statusvalue_posix = 1;
            Zarn_jmpenv_jump(JMP_EXIT);
        }
        pop_stackinfo();
    }
}

}  // namespace

[[noreturn]] void Zarn_my_exit_jump(void) {
    if (ZN_e_script) S_free_sv(ZN_e_script);
    S_pop_to_main_stack();
    Zarn_dounwind(-1);
    if (ZN_savestack_ix) Zarn_leave_scope(0);
    Zarn_jmpenv_jump(JMP_EXIT);
}

void Zarn_my_exit(U32 status) {
    switch (status) {
    case 0:
    case 1:
        ZN_statusvalue = static_cast<I32>(status);
        ZN_statusvalue_posix = static_cast<I32>(status);
        break;
    case 0xFFFFFFFFu:
        ZN_statusvalue = -1;
        break;
    default:
        ZN_statusvalue = static_cast<I32>(status & 0xFFFF);
        break;
    }
    Zarn_my_exit_jump();
}

// The status of a failure: a value of -1 is kept, others lose all but 16 bits.
namespace {

I32 S_failure_status(I32 value) { return value == -1 ? -1 : (value & 0xFFFF); }

}  // namespace

void Zarn_my_failure_exit(void) {
    int err = errno;
    if (err & 0xFF) {
        ZN_statusvalue = S_failure_status(err);
    } else {
        I32 child = ZN_statusvalue >> 8;  // $? of the last child
        ZN_statusvalue = (child & 0xFF) ? S_failure_status(child) : 255;
    }
    Zarn_my_exit_jump();
}

namespace {

void S_leave_scopes_to(I32 oldscope) {
    while (ZN_scopestack_ix > oldscope) Zarn_pop_scope();
}

void S_free_tmps_above_floor() {
    if (ZN_tmps_ix > ZN_tmps_floor) Zarn_free_tmps();
}

// ---------------------------------------------------------------------------
// Run driver

[[noreturn]] void S_run_body(I32 oldscope) {
    if (!ZN_restartop) {
        if (ZN_minus_c) {
            Zarn_write_errlog(ZN_origfilename ? ZN_origfilename : "-");
            Zarn_write_errlog(" syntax OK\n");
            Zarn_my_exit(0);
        }
        if ((ZN_zarndb & 0x20) && ZN_DBsingle) Zarn_sv_setiv(ZN_DBsingle, 1);
        if (ZN_initav) Zarn_call_list(oldscope, ZN_initav);
    }
    if (ZN_restartop) {
        ZN_op = ZN_restartop;
        ZN_restartop = nullptr;
        ZN_runops();
    } else if (ZN_main_start) {
        if (ZN_main_cv) CvDEPTH(ZN_main_cv) = 1;
        ZN_op = ZN_main_start;
        ZN_runops();
    }
    Zarn_my_exit(0);
}

}  // namespace

int zarn_run(void* my_zarn) {
    (void)my_zarn;
    I32 oldscope = ZN_scopestack_ix;
    return Zarn_jmpenv_catch([&](JMPENV&, int code) -> int {
        switch (code) {
        case JMP_FAILURE:
            ZN_curstackinfo->context_ix = -1;
            [[fallthrough]];
        case JMP_FIRST:
            S_run_body(oldscope);
        case JMP_EXIT:
            S_leave_scopes_to(oldscope);
            S_free_tmps_above_floor();
            ZN_curstash = ZN_defstash;
            if (!(ZN_exit_flags & EXIT_DESTRUCT_END) && ZN_endav && !ZN_minus_c)
                Zarn_call_list(oldscope, ZN_endav);
            return ZN_statusvalue;
        case JMP_DIE:
            if (ZN_restartop) {
                S_pop_to_main_stack();
                S_run_body(oldscope);
            }
            Zarn_write_errlog("panic: restartop\n");
            S_free_tmps_above_floor();
            return 1;
        default:
            return code;
        }
    });
}

// ---------------------------------------------------------------------------
// Destruction

namespace {

void S_run_end_blocks_in_destruct() {
    // An exit or an uncaught die inside an END block comes back here and
    // the queue goes on with the blocks not yet taken from it.
    Zarn_jmpenv_catch([](JMPENV&, int) {
        if (ZN_endav && !ZN_minus_c) Zarn_call_list(ZN_scopestack_ix, ZN_endav);
    });
}

// The first failure of a write to standard output seen at the end of the
// run: 0 for none, its error number, or -1 when an earlier write failed
// and its error number is gone.
int S_stdout_failure = 0;
// Whether a write the program made failed before the end (the program was
// told so: the print returned false).
bool S_stdout_failed_before = false;

// Flushes standard output (unless the program closed it) and notes a
// failure of this flush or of an earlier write.
void S_flush_stdout() {
    ZarnIO* out = Zarn_ZarnIO_stdout();
    if (!out || !*out) return;
    const bool failed_before = Zarn_ZarnIO_error(out) > 0;
    errno = 0;
    const bool failed_now = Zarn_ZarnIO_flush(out) != 0;
    if (S_stdout_failure > 0) return;
    if (failed_before) S_stdout_failed_before = true;
    if (failed_now)
        S_stdout_failure = errno ? errno : -1;
    else if (failed_before)
        S_stdout_failure = -1;
}

// Output that never reached standard output fails the run: the message
// goes to standard error and the exit status becomes non-zero.  A reader
// that went away (a broken pipe, with SIGPIPE ignored: else the signal
// ended the run) is such a failure too.  A standard output closed before
// the program started is none of the program's, and a program that was
// told of a failed write and failed itself has reported it already.
void S_report_stdout_failure() {
    S_flush_stdout();
    const int eno = S_stdout_failure;
    const bool told = S_stdout_failed_before;
    S_stdout_failure = 0;
    S_stdout_failed_before = false;
    if (eno == 0 || eno == EBADF) return;
    if (told && (ZN_statusvalue & 0xFF) != 0) return;
    ZarnIO* err = Zarn_ZarnIO_stderr();
    ZarnIO_printf(err, "Error closing STDOUT: %s\n", eno > 0 ? strerror(eno) : "an earlier write failed");
    Zarn_ZarnIO_flush(err);
    if ((ZN_statusvalue & 0xFF) == 0) ZN_statusvalue = 1;
}

void S_run_exit_list() {
    while (ZN_exitlistlen > 0) {
        --ZN_exitlistlen;
        ZarnExitListEntry& entry = ZN_exitlist[ZN_exitlistlen];
        entry.fn(entry.ptr);
    }
    Zarn_safesysfree(ZN_exitlist);
    ZN_exitlist = nullptr;
    ZN_exitlistlen = 0;
}

void S_free_av(AV*& av) { S_free_sv(av); }

// Frees every entry still in the shared key table, reporting those whose
// share count never came back to zero, then the table itself.
void S_empty_strtab() {
    HV* table = ZN_strtab;
    if (!table) return;
    if (HE** buckets = HvARRAY(table)) {
        const bool report = Zarn_ckwarn_d(WARN_INTERNAL);
        for (SSize_t i = 0; i <= HvMAX(table); ++i) {
            for (HE* entry = buckets[i]; entry;) {
                HE* next = HeNEXT(entry);
                if (report)
                    Zarn_warner(WARN_INTERNAL, "Unbalanced string table refcount: (%ld) for \"%s\"",
                                static_cast<long>(entry->he_valu.refcnt), HEK_KEY(HeKEY_hek(entry)));
                Zarn_hv_free_shared_entry(entry);
                entry = next;
            }
        }
        Zarn_hv_free_key_blocks();
        Zarn_safesysfree(buckets);
        HvARRAY(table) = nullptr;
    }
    HvKEYS_total(table) = 0;
    HvFILL(table) = 0;
    S_free_sv(ZN_strtab);
}

// The cached Unicode property swashes.
void S_free_unicode_tables() {
    for (SV** table : {&ZN_utf8_alnum, &ZN_utf8_idstart, &ZN_utf8_idcont, &ZN_utf8_alpha,
                       &ZN_utf8_ascii, &ZN_utf8_space, &ZN_utf8_zarn_space, &ZN_utf8_zarn_word,
                       &ZN_utf8_digit, &ZN_utf8_posix_digit, &ZN_utf8_upper, &ZN_utf8_lower,
                       &ZN_utf8_cntrl, &ZN_utf8_graph, &ZN_utf8_print, &ZN_utf8_punct,
                       &ZN_utf8_xdigit, &ZN_utf8_mark, &ZN_utf8_X_begin, &ZN_utf8_X_extend,
                       &ZN_utf8_X_prepend, &ZN_utf8_X_non_hangul, &ZN_utf8_X_L, &ZN_utf8_X_LV,
                       &ZN_utf8_X_LVT, &ZN_utf8_X_T, &ZN_utf8_X_V, &ZN_utf8_X_LV_LVT_V,
                       &ZN_utf8_toupper, &ZN_utf8_totitle, &ZN_utf8_tolower, &ZN_utf8_tofold})
        S_free_sv(*table);
}

// The per-signal tables of %SIG: the name table's block also holds the
// handler table.
void S_free_signal_tables() {
    Zarn_safesysfree(ZN_psig_name);
    Zarn_safesysfree(ZN_psig_pend);
    ZN_psig_name = ZN_psig_ptr = nullptr;
    ZN_psig_pend = nullptr;
}

void S_release_everything(I8 level) {
    Zarn_setdefout(nullptr);
    S_free_sv(ZN_stashcache);

    ZN_minus_n = ZN_minus_p = ZN_minus_l = ZN_minus_a = ZN_minus_F = false;
    ZN_minus_c = 0;
    ZN_dowarn = 0;
    ZN_unsafe = ZN_doextract = ZN_sawampersand = ZN_doswitches = false;
    if (ZN_inplace) {
        Zarn_safesysfree(ZN_inplace);
        ZN_inplace = nullptr;
    }
    S_free_sv(ZN_patchlevel);
    if (ZN_e_script) S_free_sv(ZN_e_script);
    ZN_zarndb = 0;

    S_free_sv(ZN_ors_sv);
    S_free_sv(ZN_rs);
    Zarn_safesysfree(ZN_osname);
    ZN_osname = nullptr;
    S_free_sv(ZN_statname);
    ZN_statgv = nullptr;
    S_free_sv(ZN_lastscream);
    Zarn_safesysfree(ZN_screamfirst);
    Zarn_safesysfree(ZN_screamnext);
    ZN_screamfirst = ZN_screamnext = nullptr;
    ZN_maxscream = -1;
    Zarn_safesysfree(ZN_efloatbuf);
    ZN_efloatbuf = nullptr;
    ZN_efloatsize = 0;

    for (AV** queue : {&ZN_beginav, &ZN_beginav_save, &ZN_endav, &ZN_checkav, &ZN_checkav_save,
                       &ZN_unitcheckav, &ZN_unitcheckav_save, &ZN_initav})
        S_free_av(*queue);

    // Well-known globs go with the main stash.
    ZN_envgv = ZN_incgv = ZN_hintgv = ZN_errgv = ZN_argvgv = ZN_argvoutgv = nullptr;
    ZN_stdingv = ZN_stderrgv = ZN_last_in_gv = ZN_replgv = nullptr;
    ZN_DBgv = ZN_DBline = ZN_DBsub = nullptr;
    ZN_DBsingle = ZN_DBtrace = ZN_DBsignal = nullptr;
    ZN_dbargs = nullptr;

    S_free_av(ZN_argvout_stack);
    S_free_sv(ZN_modglobal);
    S_free_av(ZN_preambleav);
    S_free_sv(ZN_subname);
    S_free_sv(ZN_toptarget);
    S_free_sv(ZN_bodytarget);
    ZN_formtarget = nullptr;
    Zarn_safesysfree(ZN_collation_name);
    Zarn_safesysfree(ZN_numeric_name);
    ZN_collation_name = ZN_numeric_name = nullptr;
    S_free_sv(ZN_numeric_radix_sv);
    S_free_unicode_tables();

    // The compile-time statement's warnings mask, hints chain and file.
    if (!COPWARN_is_special(ZN_compiling.warnings)) Zarn_safesysfree(ZN_compiling.warnings);
    ZN_compiling.warnings = COPWARN_special(COPWARN_STD);
    Zarn_refcounted_he_free(ZN_compiling.hints_hash);
    ZN_compiling.hints_hash = nullptr;
    if (ZN_compiling.filegv) {
        SvREFCNT_dec(ZN_compiling.filegv);
        ZN_compiling.filegv = nullptr;
    }

    S_free_sv(ZN_defstash);
    ZN_curstash = nullptr;
    if (ZN_curstname) {
        Zarn_unshare_hek(ZN_curstname);
        ZN_curstname = nullptr;
    }
    S_free_sv(ZN_errors);
    S_free_sv(ZN_isarev);
    S_free_tmps_above_floor();

    if (level >= DESTRUCT_REPORT) {
        if (ZN_scopestack_ix != 0)
            Zarn_ck_warner_d(24, "Unbalanced scopes: %ld more ENTERs than LEAVEs\n",
                             static_cast<long>(ZN_scopestack_ix));
        if (ZN_savestack_ix != 0)
            Zarn_ck_warner_d(24, "Unbalanced saves: %ld more saves than restores\n",
                             static_cast<long>(ZN_savestack_ix));
        if (ZN_tmps_floor != -1)
            Zarn_ck_warner_d(24, "Unbalanced tmps: %ld more allocs than frees\n",
                             static_cast<long>(ZN_tmps_floor) + 1);
        if (ZN_curstackinfo && ZN_curstackinfo->context_ix != -1)
            Zarn_ck_warner_d(24, "Unbalanced context: %ld more PUSHes than POPs\n",
                             static_cast<long>(ZN_curstackinfo->context_ix) + 1);
    }

    while (Zarn_sv_clean_all() > 2) {
    }
    if (ZN_fdpid) {
        ZN_fdpid->sv_flags &= ~SVpav_REAL;
        S_free_av(ZN_fdpid);
    }

    S_empty_strtab();

    for (SV* sv : {&ZN_sv_yes, &ZN_sv_no}) {
        // their strings are the only storage of theirs outside the arenas
        if (SvPVX(sv) && SvLEN(sv)) Zarn_safesysfree(SvPVX(sv));
        SvPVX(sv) = nullptr;
        sv->sv_refcnt = 0;
        sv->sv_flags = 0;
    }
    for (SV*& pad : ZN_debug_pad) pad = nullptr;
    if (ZN_sv_count != 0 && Zarn_ckwarn_d(24))
        Zarn_ck_warner_d(24, "Scalars leaked: %ld\n", static_cast<long>(ZN_sv_count));
    ZN_sv_count = 0;

    ZarnIO_cleanup();
    ZN_sv_undef.sv_refcnt = 0;
    ZN_sv_undef.sv_flags &= ~SVf_READONLY;
    Zarn_safesysfree(ZN_origfilename);
    ZN_origfilename = nullptr;
    Zarn_free_tied_hv_pool();
    Zarn_safesysfree(ZN_op_mask);
    ZN_op_mask = nullptr;
    S_free_signal_tables();
    ZN_tainting = ZN_taint_warn = ZN_tainted = false;
    ZN_hints = 0;
    S_nuke_stacks();
    Zarn_sv_free_arenas();
    regexec_free_match_slabs();
    if (ZN_mess_sv) {
        // Made outside the arenas: its magic, body and head are freed here.
        if (SvTYPE(ZN_mess_sv) >= SVt_PVMG && SvMAGIC(ZN_mess_sv)) Zarn_mg_free(ZN_mess_sv);
        if (SvPVX(ZN_mess_sv) && SvLEN(ZN_mess_sv)) Zarn_safesysfree(SvPVX(ZN_mess_sv));
        Zarn_safesysfree(ZN_mess_sv->sv_any);
        Zarn_safesysfree(ZN_mess_sv);
        ZN_mess_sv = nullptr;
    }
}

// Makes the first pad of a sub current, when the sub has a pad list.
void S_use_first_pad(CV* cv) {
    PADLIST* padlist = CvPADLIST(cv);
    if (!padlist || AvFILLp(padlist) < 1) return;
    AV* pad = reinterpret_cast<AV*>(AvARRAY(padlist)[1]);
    ZN_comppad = pad;
    ZN_curpad = AvARRAY(pad);
}

}  // namespace

int zarn_destruct(void* my_zarn) {
    (void)my_zarn;
    const I8 level = ZN_zarn_destruct_level;

    if (ZN_exit_flags & EXIT_DESTRUCT_END) S_run_end_blocks_in_destruct();

    Zarn_pop_scope();
    S_free_tmps_above_floor();
    S_flush_stdout();
    Zarn_my_fflush_all();

    if (ZN_threadhook()) {
        ZN_veto_cleanup = 1;
        return ZN_statusvalue;
    }

    ZN_curcop = &ZN_compiling;
    if (ZN_main_root) {
        if (ZN_main_cv) S_use_first_pad(ZN_main_cv);
        Zarn_op_free(ZN_main_root);
        ZN_main_root = nullptr;
    }
    ZN_main_start = nullptr;
    if (ZN_main_cv) S_free_sv(ZN_main_cv);

    ZN_dirty = true;
    ZarnIO_destruct();

    if (ZN_sv_objcount != 0) {
        Zarn_sv_clean_objs();
        ZN_sv_objcount = 0;
        if (ZN_defoutgv && ZN_defoutgv->sv_refcnt == 0) ZN_defoutgv = nullptr;
    }

    if (ZN_warnhook) S_free_sv(ZN_warnhook);
    if (ZN_diehook) S_free_sv(ZN_diehook);

    S_run_exit_list();
    S_report_stdout_failure();
    gv_method_sites_free_all();
    if (ZN_registered_mros) S_free_sv(ZN_registered_mros);

    Zarn_reg_forget_all_subjects();
    if (level == DESTRUCT_NONE) {
        ZarnIO_cleanup();
        if (ZN_compiling.filegv) {
            SvREFCNT_dec(ZN_compiling.filegv);
            ZN_compiling.filegv = nullptr;
        }
        return ZN_statusvalue;
    }
    S_release_everything(level);
    return ZN_statusvalue;
}
