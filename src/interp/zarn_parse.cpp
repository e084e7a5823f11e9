// The parse driver: from a constructed interpreter to a compiled main
// program.  Records the argument area, takes the re-hash seed, and under a
// catch point runs the switches, ZARN5OPT, @INC, the script, the core
// packages, the start-up variables and the grammar driver; the UNITCHECK and
// CHECK queues run however parsing ends.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "value/cv.h"
#include "value/gv.h"
#include "interp/interp.h"
#include "io/io.h"
#include "value/locale.h"
#include "value/mg.h"
#include "value/mro.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "compile/parser.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "compile/toke.h"
#include "interp/universal.h"
#include "base/util.h"
#include "base/util_rt.h"
#include "io/zarnio.h"
#include "compile/zarny.h"
#include "interp/zarn_internal.h"

namespace {

// White space here is these five characters whatever the locale; a vertical tab is not among them
// and stays part of a word.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Bytes of the contiguous argument-string area that $0 may overwrite.
STRLEN argument_area(int argc, char** argv) {
    // Zero means there is nothing to overwrite. Otherwise the count takes in the last string's
    // NUL, so a lone "zarn" gives 5.
    if (argc <= 0 || !argv || !argv[0]) return 0;  // no argument area at all
    const char* start = argv[0];
    const char* end = start + std::strlen(start);
    const bool aligned = (reinterpret_cast<uintptr_t>(start) & 7) == 0;
    for (int i = 1; i < argc && argv[i]; ++i) {
        const char* next = argv[i];
        // The first multiple of 8 above the terminating NUL: an end at 0x1005 gives 0x1008, and
        // one at 0x1008 gives 0x1010. With an aligned first string, an argument starting no later
        // than this still belongs to the area, which allows for strings padded to 8 bytes.
        const uintptr_t boundary = (reinterpret_cast<uintptr_t>(end) + 8) & ~static_cast<uintptr_t>(7);
        const bool adjacent = next == end + 1;
        const bool padded = aligned && next > end && reinterpret_cast<uintptr_t>(next) <= boundary;
        // The first gap ends the area, even if later arguments lie close together again, because
        // the bytes in the gap are not known to be argument text.
        if (!adjacent && !padded) break;
        end = next + std::strlen(next);
    }
    return static_cast<STRLEN>(end - start) + 1;
}

void run_check_queues(I32 oldscope) {
    // UNITCHECK goes before CHECK, and an absent queue is skipped. zarn_parse comes here after a
    // finished parse and after an exit or failure, but not on JMP_DIE.
    if (ZN_unitcheckav) Zarn_call_list(oldscope, ZN_unitcheckav);
    if (ZN_checkav) Zarn_call_list(oldscope, ZN_checkav);
}

Sighandler_t handler_of(void (*h)(int)) {
    return reinterpret_cast<Sighandler_t>(reinterpret_cast<void*>(h));
}

// ZARN5OPT: one switch per word, from a fixed set of letters; a leading -T
// turns taint checks on and ignores the rest.
void read_zarn5opt() {
    const char* env = std::getenv("ZARN5OPT");
    if (!env) return;
    while (is_space(*env)) ++env;
    // This form counts only at the very front. T is missing from the letters accepted below, so
    // "-w -T" croaks at its second word.
    if (env[0] == '-' && env[1] == 'T') {
        ZN_tainting = true;
        ZN_taint_warn = false;
        return;
    }
    // Words are cut in a copy: the environment is never written.
    SV* copy = Zarn_sv_2mortal(Zarn_newSVpv(env, 0));
    char* s = SvPVX(copy);
    for (;;) {
        while (is_space(*s)) ++s;
        if (*s == '-') {
            ++s;
            // A hyphen followed by white space is dropped. The hyphen is optional as well: "w" is
            // handled just like "-w".
            if (is_space(*s)) continue;
        }
        if (!*s) break;
        const char* word = s;
        // Only the first letter of a word is checked. The end-of-string test has to come before
        // this one, since strchr also finds the terminating NUL of the set.
        if (!std::strchr("CDIMUdmtwW", *s)) Zarn_croak("Illegal switch in ZARN5OPT: -%c", *s);
        while (*++s) {
            if (is_space(*s)) {
                *s++ = '\0';
                break;
            }
        }
        if (*word == 't') {
            // When taint checks are already on they stay as they are, so t cannot turn them into
            // mere warnings.
            if (!ZN_tainting) {
                ZN_taint_warn = true;
                ZN_tainting = true;
            }
        } else {
            (void)Zarn_moreswitches(word);
        }
    }
}

void binmode_utf8(GV* gv, bool output) {
    if (!gv || !isGV_with_GP(gv) || !GvGP(gv) || !GvIOp(gv)) return;
    IO* io = GvIOp(gv);
    ZarnIO* f = output ? IoOFP(io) : IoIFP(io);
    if (f) ZarnIO_binmode(f, output ? IoTYPE_WRONLY : IoTYPE_RDONLY, 0, ":utf8");
}

// The -C flags: UTF-8 layers on the standard handles and ${^OPEN}.
void apply_unicode_flags() {
    // With the locale flag set, the other flags take effect only under a UTF-8 locale.
    if (!ZN_unicode || ((ZN_unicode & ZARN_UNICODE_LOCALE) && !ZN_utf8locale)) return;
    if (ZN_unicode & ZARN_UNICODE_STDIN) binmode_utf8(ZN_stdingv, false);
    if (ZN_unicode & ZARN_UNICODE_STDOUT) binmode_utf8(ZN_defoutgv, true);
    if (ZN_unicode & ZARN_UNICODE_STDERR) binmode_utf8(ZN_stderrgv, true);
    if (!(ZN_unicode & ZARN_UNICODE_INOUT)) return;
    const bool in = ZN_unicode & ZARN_UNICODE_IN;
    const bool out = ZN_unicode & ZARN_UNICODE_OUT;
    const char* pair = in && out ? ":utf8\0:utf8" : in ? ":utf8\0" : "\0:utf8";
    // The length is given by hand because the value holds a NUL between the input and output
    // layers: 5 + 1 + 5 = 11 for both, 5 + 1 = 6 for one side. Measuring the string would stop at
    // that NUL.
    const STRLEN len = in && out ? 11 : 6;
    SV* open = Zarn_get_sv("\017PEN", GV_ADD);
    Zarn_sv_setpvn(open, pair, len);
    if (SvSMAGICAL(open)) Zarn_mg_set(open);
}

void read_zarn_signals() {
    const char* value = std::getenv("ZARN_SIGNALS");
    if (!value) return;
    if (std::strcmp(value, "unsafe") == 0)
        ZN_signals |= 1;
    else if (std::strcmp(value, "zozo") == 0)
        ZN_signals &= ~1u;
    else
        Zarn_croak("ZARN_SIGNALS illegal: \"%s\"", value);
}

void reset_ignored_sigchld() {
    // POSIX systems discard the status of children while SIGCHLD is ignored, and a parent that
    // inherited this setting could not collect them with wait.
    if (Zarn_rsignal_state(SIGCHLD) != handler_of(SIG_IGN)) return;
    Zarn_ck_warner(WARN_SIGNAL, "Can't ignore signal CHLD, forcing to default");
    Zarn_rsignal(SIGCHLD, handler_of(SIG_DFL));
}

void make_main_cv() {
    // Both names refer to one CV while the main program compiles. zarn_parse has released the CV
    // of an earlier parse by now.
    ZN_main_cv = ZN_compcv = Zarn_newSV_type(SVt_PVCV);
    CvFLAG_on(ZN_compcv, CVf_UNIQUE);
    CvPADLIST(ZN_compcv) = Zarn_pad_new(0);
    ZN_isarev = Zarn_newHV();
}

void register_core_packages(XSINIT_t xsinit) {
    Zarn_boot_core_ZarnIO();
    Zarn_boot_core_UNIVERSAL();
    Zarn_boot_core_mro();
    Zarn_newXS("Internals::V", XS_Internals_V, "zarn");
    if (xsinit) xsinit();
}

void compile_program() {
    errno = 0;
    const int failed = Zarn_yyparse();
    // The parser can recover from an error and still return 0, so the error count is tested as
    // well.
    if (failed || (ZN_parser && ZN_parser->error_count)) {
        if (ZN_minus_c) Zarn_croak("%s had compilation errors.\n", ZN_origfilename);
        Zarn_croak("Execution of %s aborted due to compilation errors.\n", ZN_origfilename);
    }
}

void finish_parse() {
    ZN_curcop->line = 0;
    ZN_curstash = ZN_defstash;
    if (ZN_e_script) {
        SV* text = ZN_e_script;
        // The global is cleared before the release, so nothing reached from the release can find
        // the dying value through it.
        ZN_e_script = nullptr;
        Zarn_sv_free(text);
    }
    if (ZN_do_undump) Zarn_my_unexec();
    if (ZN_dowarn & (DOWARN_SWITCH | DOWARN_ONCE)) {
        // File and line are saved on the scope that is popped just below, so changes made to them
        // during the glob check do not outlast it.
        Zarn_save_generic_svref(reinterpret_cast<SV**>(&ZN_curcop->filegv));
        Zarn_save_I32(reinterpret_cast<I32*>(&ZN_curcop->line));
        Zarn_gv_check(ZN_defstash);
    }
    Zarn_pop_scope();
    free_tmps();
    Zarn_push_scope();
    ZN_restartop = nullptr;
}

void parse_body(char** env, XSINIT_t xsinit) {
    SV* linestr = Zarn_sv_2mortal(Zarn_newSV_type(SVt_PVIV));
    Zarn_sv_grow(linestr, 80);
    Zarn_sv_setpvn(linestr, "", 0);
    S_init_main_stash();

    command_line cl = S_command_line_switches(ZN_origargc, ZN_origargv);
    if (!ZN_tainting) read_zarn5opt();

    int argc = cl.argc;
    char** argv = cl.argv;
    const char* scriptname = cl.script_is_null ? "/dev/null" : argc > 0 ? argv[0] : "-";
    // Zarn_init_argv_symbols drops the first entry as the script name, but -e leaves no such
    // entry. For "zarn -e CODE a b" the count goes from 2 to 3 and argv steps back to CODE;
    // dropping that leaves a and b for @ARGV.
    if (ZN_e_script) {  // the last switch argument stands in the script name's slot
        ++argc;
        --argv;
    }

    ZN_tainted = true;
    S_set_caret_X();
    ZN_tainted = false;
    // This must follow S_set_caret_X, because built-in directories beginning with ".../" are
    // resolved against $^X.
    S_init_zarnlib();

    bool suidscript = false;
    ZarnIO* rsfp = nullptr;
    S_open_script(scriptname, cl.dosearch, &suidscript, &rsfp);
    reset_ignored_sigchld();

    if (ZN_doextract) {
        S_forbid_setid('x', suidscript);
        S_find_beginning(linestr, rsfp);
        Zarn_sv_setpvn(linestr, "", 0);  // the #! line is consumed; the lexer reads on from the handle
        // The directory changes only after the script is open, so a relative script name is still
        // looked up from the starting directory.
        if (cl.cddir && chdir(cl.cddir) < 0) Zarn_croak("Can't chdir to %s", cl.cddir);
    }

    make_main_cv();
    register_core_packages(xsinit);
    S_init_predump_symbols();
    // The script must be open by now: $0 is taken from ZN_origfilename, which S_open_script sets.
    if (!ZN_do_undump) S_init_postdump_symbols(argc, argv, env);
    // The standard handles have to exist first; S_init_predump_symbols creates the globs whose
    // layers are set here.
    apply_unicode_flags();
    read_zarn_signals();

    Zarn_lex_start(linestr, rsfp, true);
    if (ZN_subname) Zarn_sv_free(ZN_subname);
    ZN_subname = Zarn_newSVpvn("main", 4);
    if (ZN_e_script) Zarn_filter_add(read_e_script, nullptr);

    compile_program();
    finish_parse();
}

}  // namespace

int zarn_parse(void* my_zarn, XSINIT_t xsinit, int argc, char** argv, char** env) {
    (void)my_zarn;
    if (!ZN_rehash_seed_set) ZN_rehash_seed = Zarn_get_hash_seed();
    if (const char* debug = std::getenv("ZARN_HASH_SEED_DEBUG"); debug && std::atoi(debug) == 1)
        std::fprintf(stderr, "HASH_SEED = %lu\n", static_cast<unsigned long>(ZN_rehash_seed));
    ZN_origargc = argc;
    ZN_origargv = argv;
    // A length left from before is replaced by 1 instead of being measured again.
    ZN_origalen = ZN_origalen ? 1 : argument_area(argc, argv);

    if (ZN_main_root) {
        Zarn_op_free(ZN_main_root);
        ZN_main_root = nullptr;
    }
    ZN_main_start = nullptr;
    if (ZN_main_cv) {
        CV* old = ZN_main_cv;
        ZN_main_cv = nullptr;
        Zarn_sv_free(old);
    }

    ZN_basetime = time(nullptr);
    // Taken before the catch point, this is the depth to which an exit or failure unwinds before
    // the queues run.
    const I32 oldscope = ZN_scopestack_ix;
    ZN_dowarn = 0;

    return Zarn_jmpenv_catch([&](JMPENV&, int code) -> int {
        switch (code) {
        case JMP_FIRST:
            parse_body(env, xsinit);
            run_check_queues(oldscope);
            return 0;
        case JMP_FAILURE:
        case JMP_EXIT:
            // Scopes are unwound first, so the queued blocks do not run inside the half-finished
            // state of the parse. The result is then the exit status, not the jump code.
            unwind_for_exit(oldscope, code);
            run_check_queues(oldscope);
            return ZN_statusvalue;
        case JMP_DIE:
            Zarn_write_errlog("panic: top_env\n");
            return 1;
        default:
            return code;
        }
    });
}

// ---------------------------------------------------------------- -S: the script on PATH
namespace {

constexpr size_t SEARCH_BUF = 1024;

bool S_is_dir(const struct stat& st) { return S_ISDIR(st.st_mode); }

bool S_runnable(const struct stat& st) {
    return S_ISREG(st.st_mode) && Zarn_cando(S_IRUSR, true, &st) && Zarn_cando(S_IXUSR, true, &st);
}

}  // namespace

extern "C" char* Zarn_find_script(const char* scriptname, bool dosearch, const char* const* search_ext,
                                  I32 flags) {
    (void)search_ext;
    if (!scriptname) return nullptr;
    const char* path = getenv("PATH");
    // A name with a slash, or a missing PATH, means no search: the name comes back as a copy
    // without a check that the file exists. The caller owns the returned string.
    if (!dosearch || strchr(scriptname, '/') || !path) return Zarn_savepv(scriptname);

    const size_t namelen = strlen(scriptname);
    char tmpbuf[SEARCH_BUF];
    bool seen_dot = false;
    char* xfailed = nullptr;
    const char* s = path;
    const char* const bufend = path + strlen(path);
    while (s < bufend) {
        I32 len = 0;
        s = Zarn_delimcpy(tmpbuf, tmpbuf + sizeof tmpbuf, s, bufend, ':', &len);
        if (s < bufend) ++s;
        // Room is needed for the directory, a slash, the name and its NUL. A sum of 1023 just fits
        // the 1024 bytes; longer candidates are skipped, not cut.
        if (static_cast<size_t>(len) + 1 + namelen >= sizeof tmpbuf) continue;
        size_t at = static_cast<size_t>(len);
        // An empty PATH entry gets no slash, so the bare name is tried in the current directory.
        if (at) {
            tmpbuf[at++] = '/';
            if (at == 2 && tmpbuf[0] == '.') seen_dot = true;
        }
        memcpy(tmpbuf + at, scriptname, namelen + 1);

        if (stat(tmpbuf, &ZN_statbuf) < 0 || S_is_dir(ZN_statbuf)) continue;
        if (S_runnable(ZN_statbuf)) {
            Zarn_safesysfree(xfailed);
            return Zarn_savepv(tmpbuf);
        }
        // The first file that exists but cannot be run is remembered while the search goes on; it
        // matters only if no later directory has a runnable one.
        if (!xfailed) xfailed = Zarn_savepv(tmpbuf);
    }

    if (!seen_dot && !xfailed && (stat(scriptname, &ZN_statbuf) < 0 || S_is_dir(ZN_statbuf)))
        seen_dot = true;  // nothing of that name here either: no hint about "."
    if (flags & 1) {
        if (xfailed) {
            // Zarn_croak does not come back, so the name moves into a mortal value and the plain
            // buffer is freed beforehand.
            SV* failed = Zarn_sv_2mortal(Zarn_newSVpvn(xfailed, strlen(xfailed)));
            Zarn_safesysfree(xfailed);
            Zarn_croak("Can't %s %s%s%s", "execute", SvPVX(failed), "", "");
        }
        Zarn_croak("Can't %s %s%s%s", "find", scriptname, " on PATH", seen_dot ? "" : ", '.' not in PATH");
    }
    Zarn_safesysfree(xfailed);
    return nullptr;
}
