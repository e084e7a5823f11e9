// The start-up state: the main stash and its well-known globs, the taint
// decision of set-id runs, the opened script, the standard handles, @ARGV
// with the -s variables, $0, %ENV, $$, $^X, the debugger's variables and the
// native sub Internals::V.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "value/av.h"
#include "compile/cop.h"
#include "value/gv.h"
#include "value/hv.h"
#include "interp/interp.h"
#include "io/io.h"
#include "value/locale.h"
#include "value/mg.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "base/util.h"
#include "base/util_rt.h"
#include "value/utf8.h"
#include "io/zarnio.h"
#include "interp/zarn_internal.h"

// init_env compares the environment it is given with this one to decide whether the process's own
// has to be replaced.
extern char** environ;

namespace {

GV* fetch_glob(const char* name, I32 flags, svtype type) {
    return Zarn_gv_fetchpvn_flags(name, std::strlen(name), flags, type);
}

SV* glob_scalar(GV* gv) { return GvSV(Zarn_gv_add_by_type(gv, SVt_NULL)); }
AV* glob_array(GV* gv) { return GvAV(Zarn_gv_add_by_type(gv, SVt_PVAV)); }
HV* glob_hash(GV* gv) { return GvHV(Zarn_gv_add_by_type(gv, SVt_PVHV)); }

IO* glob_io(GV* gv) {
    // The IO is made on first use, so a glob that already has one keeps it.
    if (!GvIOp(gv)) GvIOp(gv) = Zarn_newIO();
    return GvIOp(gv);
}

// One standard handle: the glob NAME with an IO of `type` on `in` and `out`,
// shared by the glob of its lower-case alias.
GV* standard_handle(const char* name, const char* alias, char type, ZarnIO* in, ZarnIO* out) {
    GV* gv = fetch_glob(name, GV_ADD | GV_NOTQUAL, SVt_PVIO);
    GvMULTI_on(gv);
    IO* io = glob_io(gv);
    IoTYPE(io) = type;
    IoIFP(io) = in;
    IoOFP(io) = out;
    GV* alias_gv = fetch_glob(alias, GV_ADD | GV_NOTQUAL, SVt_PV);
    GvMULTI_on(alias_gv);
    IO* old = GvIOp(alias_gv);
    // The new reference is taken before the old IO is released. If the alias already shares this
    // IO, as it can on a second call, the count never falls to zero in between.
    GvIOp(alias_gv) = static_cast<IO*>(SvREFCNT_inc(io));
    if (old) Zarn_sv_free(old);
    return gv;
}

// Sets a -s variable: -NAME=VALUE gives VALUE, -NAME alone 1.
void set_switch_variable(const char* text) {
    // The first "=" ends the name: "size=a=b" sets $size to "a=b". The caller has removed one
    // leading hyphen.
    const char* eq = std::strchr(text, '=');
    const STRLEN namelen = eq ? static_cast<STRLEN>(eq - text) : std::strlen(text);
    SV* sv = glob_scalar(Zarn_gv_fetchpvn_flags(text, namelen, GV_ADD, SVt_PV));
    if (eq)
        Zarn_sv_setpv(sv, eq + 1);
    else
        Zarn_sv_setiv(sv, 1);
}

bool unicode_applies() { return !(ZN_unicode & ZARN_UNICODE_LOCALE) || ZN_utf8locale; }

// One %ENV entry per NAME=VALUE string; strings without "=" or starting
// with it are skipped.  Returns the stored value, or null.
SV* store_env_string(HV* hv, const char* entry) {
    const char* eq = std::strchr(entry, '=');
    if (!eq || eq == entry) return nullptr;
    SV* value = Zarn_newSVpv(eq + 1, 0);
    SV** slot = hv_store(hv, entry, static_cast<I32>(eq - entry), value, 0);
    return slot ? *slot : nullptr;
}

void init_env(char** env) {
    ZN_envgv = fetch_glob("ENV", GV_ADD | GV_NOTQUAL, SVt_PVHV);
    GvMULTI_on(ZN_envgv);
    HV* hv = glob_hash(ZN_envgv);
    Zarn_sv_magic(hv, nullptr, ZARN_MAGIC_env, nullptr, 0);
    // This is settled before a null env is replaced by environ, so both a null pointer and the
    // process's own environment count as not foreign and are only read into %ENV.
    const bool foreign = env && env != environ;
    if (!env) env = environ;
    // A given environment replaces the process's: its values are written
    // back through their set-magic.
    char** strings = env;
    // Clearing comes before the loop, since the loop writes the new values back one by one;
    // clearing later would wipe them out.
    if (foreign) Zarn_my_clearenv();
    for (; strings && *strings; ++strings) {
        SV* stored = store_env_string(hv, *strings);
        if (foreign && stored && SvSMAGICAL(stored)) Zarn_mg_set(stored);
    }
}

void set_pid_variable() {
    GV* gv = fetch_glob("$", GV_ADD | GV_NOTQUAL, SVt_PV);
    if (!gv) return;
    SV* sv = glob_scalar(gv);
    // The variable is still read-only from an earlier start in the same process, so the flag is
    // lifted for the assignment and put back afterwards.
    SvFLAG_off(sv, SVf_READONLY);
    Zarn_sv_setiv(sv, static_cast<IV>(getpid()));
    SvFLAG_on(sv, SVf_READONLY);
}

}  // namespace

// ---------------------------------------------------------------------------
// Main stash

namespace {

void S_clear_errsv_at_start() {
    SV* err = glob_scalar(ZN_errgv);
    // A read-only $@ cannot be emptied in place, so the glob gets a fresh value and the old one is
    // released.
    if (SvREADONLY(err)) {
        GvSV(ZN_errgv) = Zarn_newSVpvn("", 0);
        Zarn_sv_free(err);
        return;
    }
    // Magic is removed before the value is set, leaving $@ as a plain empty string with its buffer
    // already grown to 240 bytes.
    if (SvMAGICAL(err)) {
        Zarn_mg_free(err);
        SvFLAG_off(err, SVs_MAGIC_MASK);
    }
    Zarn_sv_grow(err, 240);
    Zarn_sv_setpvn(err, "", 0);
}

}  // namespace

void S_init_main_stash(void) {
    ZN_defstash = ZN_curstash = Zarn_newHV();
    ZN_curstname = Zarn_share_hek("main", 4, zarn_hash_bytes(static_cast<U32>(ZN_hash_seed), "main", 4));

    GV* main_gv = Zarn_gv_fetchpvn_flags("main::", 6, GV_ADD | GV_NOTQUAL, SVt_PVHV);
    HV* old = GvHV(main_gv);
    // The entry "main::" inside the main stash is made to point back at that same stash, so
    // main::x and main::main::x name one variable. The stash holds a counted reference to itself,
    // and whatever hash the fetch created is released.
    GvHV(main_gv) = static_cast<HV*>(SvREFCNT_inc(ZN_defstash));
    if (old) Zarn_sv_free(old);
    Zarn_hv_name_set(ZN_defstash, "main", 4, 0);
    SvFLAG_on(main_gv, SVf_READONLY);

    // inc_array uses this glob for @INC, so it must be set before S_init_zarnlib runs. The array
    // and the hash are both created now.
    ZN_incgv = SvREFCNT_inc(fetch_glob("INC", GV_ADD | GV_NOTQUAL, SVt_PVAV));
    GvMULTI_on(ZN_incgv);
    glob_array(ZN_incgv);
    glob_hash(ZN_incgv);
    ZN_hintgv = fetch_glob("\010", GV_ADD | GV_NOTQUAL, SVt_PV);
    GvMULTI_on(ZN_hintgv);
    ZN_defgv = SvREFCNT_inc(fetch_glob("_", GV_ADD | GV_NOTQUAL, SVt_PVAV));
    ZN_errgv = SvREFCNT_inc(fetch_glob("@", GV_ADD | GV_NOTQUAL, SVt_PV));
    GvMULTI_on(ZN_errgv);
    glob_hash(ZN_errgv);
    ZN_replgv = fetch_glob("\022", GV_ADD | GV_NOTQUAL, SVt_PV);
    GvMULTI_on(ZN_replgv);

    (void)Zarn_form("%240s", "");  // the message buffer at its working size
    // ZN_errgv must be in place by this point, as $@ is reached through it.
    S_clear_errsv_at_start();

    ZN_curstash = ZN_defstash;
    ZN_compiling.stash = ZN_defstash;
    ZN_debstash = Zarn_gv_stashpvn("DB", 2, GV_ADDMULTI);
    ZN_globalstash = Zarn_gv_stashpvn("CORE::GLOBAL", 12, GV_ADDMULTI);
    Zarn_sv_setpvn(glob_scalar(fetch_glob("/", GV_ADD | GV_NOTQUAL, SVt_PV)), "\n", 1);
}

// ---------------------------------------------------------------------------
// Ids and set-id refusals

int Zarn_doing_taint(int argc, char** argv, char** env) {
    (void)env;
    const uid_t uid = getuid();
    // Differing ids force taint checks only when the real user is not root: uid 1000 with
    // effective uid 0 gives 1, while a real uid of 0 passes on to the switch test.
    if (uid && (geteuid() != uid || getegid() != getgid())) return 1;
    // Only the first letter of the first argument counts here: "-T" and "-tw" are recognised,
    // "-wT" is not.
    if (argc > 1 && argv && argv[1] && argv[1][0] == '-' && (argv[1][1] == 't' || argv[1][1] == 'T'))
        return 1;
    return 0;
}

void S_forbid_setid(char flag, bool suidscript) {
    char what[3] = {'-', flag, '\0'};
    // A zero flag stands for a program read from standard input, which has no switch letter to
    // show.
    const char* message = flag ? what : "program input from stdin";
    if (ZN_euid != ZN_uid) Zarn_croak("No %s allowed while running setuid", message);
    if (ZN_egid != ZN_gid) Zarn_croak("No %s allowed while running setgid", message);
    if (suidscript) Zarn_croak("No %s allowed with (suid) fdscript", message);
}

// ---------------------------------------------------------------------------
// Debugger variables

void Zarn_init_dbargs(void) {
    AV* args = glob_array(fetch_glob("DB::args", GV_ADDMULTI, SVt_PVAV));
    ZN_dbargs = args;
    // Elements are released only if the array owns them. The flag is then turned off, so the array
    // starts out holding borrowed pointers without reference counts.
    if (AvREAL(args)) Zarn_av_clear(args);
    SvFLAG_off(args, SVpav_REAL);
}

void dbargs_release_ref(SV* ref) {
    AV* dbargs = ZN_dbargs;
    // An array of borrowed pointers has no references to give back, so there is nothing to do for
    // it.
    if (!dbargs || !AvREAL(dbargs)) return;
    for (SSize_t i = 0; i <= AvFILLp(dbargs); ++i) {
        if (AvARRAY(dbargs)[i] != ref) continue;
        // The slot is overwritten before the release, so the array never shows a freed value. The
        // loop continues because the same value can sit in several slots, each with its own
        // reference.
        AvARRAY(dbargs)[i] = &ZN_sv_undef;
        SvREFCNT_dec(ref);
    }
}

void Zarn_init_debugger(void) {
    // The current package is switched to DB only while the debugger's globs are made, and is put
    // back at the end.
    HV* const saved = ZN_curstash;
    ZN_curstash = ZN_debstash;
    Zarn_init_dbargs();
    ZN_DBgv = fetch_glob("DB::DB", GV_ADDMULTI, SVt_PVGV);
    ZN_DBline = fetch_glob("DB::dbline", GV_ADDMULTI, SVt_PVAV);
    ZN_DBsub = fetch_glob("DB::sub", GV_ADDMULTI, SVt_PVHV);
    glob_hash(ZN_DBsub);
    ZN_DBsingle = glob_scalar(fetch_glob("DB::single", GV_ADDMULTI, SVt_PV));
    Zarn_sv_setiv(ZN_DBsingle, 0);
    ZN_DBtrace = glob_scalar(fetch_glob("DB::trace", GV_ADDMULTI, SVt_PV));
    Zarn_sv_setiv(ZN_DBtrace, 0);
    ZN_DBsignal = glob_scalar(fetch_glob("DB::signal", GV_ADDMULTI, SVt_PV));
    Zarn_sv_setiv(ZN_DBsignal, 0);
    ZN_curstash = saved;
}

// ---------------------------------------------------------------------------
// Standard handles, @ARGV, $0, %ENV, $$

void S_init_predump_symbols(void) {
    Zarn_sv_setpvn(glob_scalar(fetch_glob("\"", GV_ADD | GV_NOTQUAL, SVt_PV)), " ", 1);
    ZN_ofsgv = SvREFCNT_inc(fetch_glob(",", GV_ADD | GV_NOTQUAL, SVt_PV));

    AV* isa = glob_array(fetch_glob("IO::File::ISA", GV_ADD | GV_ADDMULTI, SVt_PVAV));
    for (const char* parent : {"IO::Handle", "IO::Seekable", "Exporter"}) {
        Zarn_av_push(isa, Zarn_newSVpv(parent, 0));
        Zarn_gv_stashpvn(parent, static_cast<U32>(std::strlen(parent)), GV_ADD);
    }

    // Standard input has no output side, while the two output handles carry the same stream on
    // both. binmode_utf8 relies on this when it picks the input or output side.
    ZN_stdingv = standard_handle("STDIN", "stdin", IoTYPE_RDONLY, Zarn_ZarnIO_stdin(), nullptr);
    ZarnIO* out = Zarn_ZarnIO_stdout();
    Zarn_setdefout(standard_handle("STDOUT", "stdout", IoTYPE_WRONLY, out, out));
    ZarnIO* err = Zarn_ZarnIO_stderr();
    ZN_stderrgv = standard_handle("STDERR", "stderr", IoTYPE_WRONLY, err, err);

    if (ZN_statname) Zarn_sv_free(ZN_statname);
    ZN_statname = Zarn_newSV(0);
}

void Zarn_init_argv_symbols(int argc, char** argv) {
    if (argc > 0) {  // the script name
        --argc;
        ++argv;
    }
    if (ZN_doswitches) {
        // Switches end at the first argument without a hyphen, at "-", which stays, or at "--",
        // which is removed. After the script name, "-x -n=5 -- a" sets $x to 1 and $n to "5" and
        // leaves only "a" for @ARGV.
        for (; argc > 0 && argv[0] && argv[0][0] == '-'; --argc, ++argv) {
            const char* s = argv[0] + 1;
            if (!*s) break;  // "-" stays as an argument
            if (s[0] == '-' && !s[1]) {
                --argc;
                ++argv;
                break;
            }
            set_switch_variable(s);
        }
    }
    ZN_argvgv = fetch_glob("ARGV", GV_ADD | GV_ADDMULTI, SVt_PVAV);
    GvMULTI_on(ZN_argvgv);
    AV* av = glob_array(ZN_argvgv);
    // Emptied first, so that a second parse does not add its arguments to those of the first.
    Zarn_av_clear(av);
    const bool mark_utf8 = (ZN_unicode & ZARN_UNICODE_ARGV) && unicode_applies();
    for (; argc > 0 && argv[0]; --argc, ++argv) {
        SV* sv = Zarn_newSVpv(argv[0], 0);
        // Only well-formed text is marked: a malformed argument stays bytes.
        if (mark_utf8 && Zarn_is_utf8_string(reinterpret_cast<const U8*>(SvPVX(sv)), SvCUR(sv)))
            SvUTF8_on(sv);
        if (ZN_unicode & ZARN_UNICODE_WIDESYSCALLS) (void)Zarn_sv_utf8_decode(sv);
        Zarn_av_push(av, sv);
    }
}

void S_init_postdump_symbols(int argc, char** argv, char** env) {
    ZN_toptarget = Zarn_newSV_type(SVt_PVFM);
    Zarn_sv_setpvn(ZN_toptarget, "", 0);
    ZN_bodytarget = Zarn_newSV_type(SVt_PVFM);
    Zarn_sv_setpvn(ZN_bodytarget, "", 0);
    ZN_formtarget = ZN_bodytarget;

    // The flag covers everything that comes from outside the program: the arguments with their -s
    // variables, the script name and the environment. The process id is set after it is dropped.
    ZN_tainted = true;
    Zarn_init_argv_symbols(argc, argv);
    Zarn_sv_setpv(glob_scalar(fetch_glob("0", GV_ADD | GV_NOTQUAL, SVt_PV)),
                  ZN_origfilename ? ZN_origfilename : "");
    init_env(env);
    ZN_tainted = false;

    set_pid_variable();
    if (ZN_minus_a) glob_array(fetch_glob("main::F", GV_ADD | GV_ADDMULTI, SVt_PVAV));
}

void S_set_caret_X(void) {
    GV* gv = fetch_glob("\030", GV_ADD | GV_NOTQUAL, SVt_PV);
    if (!gv) return;
    // The name is used as the program was called, with no search along PATH, and is empty without
    // an argument list. zarn_parse has to record ZN_origargv before this.
    const char* name = ZN_origargv && ZN_origargc > 0 && ZN_origargv[0] ? ZN_origargv[0] : "";
    Zarn_sv_setpv(glob_scalar(gv), name);
}

// ---------------------------------------------------------------------------
// The script

// A script named /dev/fd/N reads descriptor N; with "/name" after the
// digits it is a set-id fd script of that name.
namespace {

int S_fd_script(const char* name, bool* suidscript) {
    // At least one digit is required, so "/dev/fd/" and "/dev/fd/x" are ordinary file names and
    // give -1.
    if (std::strncmp(name, "/dev/fd/", 8) != 0 || !(name[8] >= '0' && name[8] <= '9')) return -1;
    const char* s = name + 8;
    const int fd = std::atoi(s);
    while (*s >= '0' && *s <= '9') ++s;
    // "/dev/fd/3" ends here with descriptor 3 and the flag untouched. "/dev/fd/3/job" also gives
    // 3, but sets the flag and makes "job" the script's name; "/dev/fd/3x" croaks.
    if (*s) {
        *suidscript = true;
        if (*s != '/') Zarn_croak("Wrong syntax (suid) fd script name \"%s\"\n", s);
        if (!s[1]) Zarn_croak("Missing (suid) fd script name\n");
        // The copy must come before the free: S_open_script passes ZN_origfilename itself as the
        // name, so s points into the buffer about to be released.
        char* copy = Zarn_savepv(s + 1);
        Zarn_safesysfree(ZN_origfilename);
        ZN_origfilename = copy;
    }
    return fd;
}

}  // namespace

int S_open_script(const char* scriptname, bool dosearch, bool* suidscript, ZarnIO** rsfpp) {
    int fdscript = -1;
    *suidscript = false;
    Zarn_safesysfree(ZN_origfilename);
    if (ZN_e_script) {
        ZN_origfilename = Zarn_savepvn("-e", 2);
    } else {
        // The last argument asks for a croak when a PATH search fails, so a search that returns
        // has found a file.
        ZN_origfilename = Zarn_find_script(scriptname, dosearch, nullptr, 1);
        if (!ZN_origfilename) ZN_origfilename = Zarn_savepv(scriptname);
        fdscript = S_fd_script(ZN_origfilename, suidscript);
    }
    GV* old_file = ZN_curcop->filegv;
    // Errors and warnings take the file name from this glob. The new reference is taken before the
    // old one is dropped, in case both are the same glob.
    ZN_curcop->filegv = static_cast<GV*>(SvREFCNT_inc(Zarn_gv_fetchfile(ZN_origfilename)));
    if (old_file) Zarn_sv_free(old_file);

    ZarnIO* rsfp;
    bool is_stdin = false;
    if (fdscript >= 0) {
        rsfp = ZarnIO_fdopen(fdscript, "r");
    } else if (!*scriptname || std::strcmp(scriptname, "-") == 0) {
        // Refused for set-id runs, where whoever starts the program would also supply its text.
        S_forbid_setid(0, *suidscript);
        rsfp = Zarn_ZarnIO_stdin();
        is_stdin = true;
    } else {
        // A script looked up along PATH opens under the name the search found.
        rsfp = ZarnIO_open(ZN_e_script ? scriptname : ZN_origfilename, "r");
    }
    if (!rsfp) {
        // The error number is kept at once, because the calls that build the message may change
        // it.
        const int err = errno;
        if (ZN_e_script || std::strcmp(scriptname, "/dev/null") == 0)
            Zarn_croak("Can't open /dev/null: %s\n", std::strerror(err));
        const char* file = ZN_curcop ? CopFILE(ZN_curcop) : nullptr;
        Zarn_croak("Can't open zarn script \"%s\": %s\n", file ? file : ZN_origfilename, std::strerror(err));
    }
    if (!is_stdin) {
        const int fd = Zarn_ZarnIO_fileno(rsfp);
        // Programs started by the script do not inherit its handle. Standard input is left alone,
        // since they may need it.
        if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    *rsfpp = rsfp;
    return fdscript;
}

// The start of the text that matches `word`, or null.
namespace {

const char* S_find_word(const char* line, const char* word) {
    return std::strstr(line, word);
}

}  // namespace

void S_find_beginning(SV* linestr, ZarnIO* rsfp) {
    for (;;) {
        if (!Zarn_sv_gets(linestr, rsfp, 0)) Zarn_croak("No Zarn script found in input\n");
        const char* line = SvPVX(linestr);
        // Lines ahead of the #! line, such as mail headers, are read and dropped; so is a #! line
        // that names some other program.
        if (line[0] != '#' || line[1] != '!') continue;
        const char* match = S_find_word(line, "zarn");
        if (!match) match = S_find_word(line, "ZARN");
        if (!match) continue;

        ZarnIO_ungetc(rsfp, '\n');  // keeps the line numbers right
        ZN_doextract = false;
        const char* s = match;
        while (*s && *s != ' ' && *s != '\t' && *s != '\n' && *s != '\r' && *s != '\f' && *s != '#') ++s;
        const char* word_end = s;
        while (*s == ' ' || *s == '\t') ++s;
        if (*s++ == '-') {
            // A version is trimmed off the end of the word: "zarn5.12.3" becomes "zarn". The
            // trimming stops at the start of the match.
            while (word_end > match && ((*(word_end - 1) >= '0' && *(word_end - 1) <= '9') ||
                                        *(word_end - 1) == '-' || *(word_end - 1) == '.' ||
                                        *(word_end - 1) == '_'))
                --word_end;
            // Switches are taken only from a word ending in lower-case "zarn". A line matched
            // through "ZARN" still marks the start of the program, but its switches are ignored.
            // The length test keeps the comparison inside the line.
            if (word_end - line >= 4 && std::memcmp(word_end - 4, "zarn", 4) == 0) {
                const char* rest = s;
                while (rest) rest = Zarn_moreswitches(rest);
            }
        }
        return;
    }
}

// ---------------------------------------------------------------------------
// Internals::V

void XS_Internals_V(CV* cv) {
    (void)cv;
    const I32 mark = pop_mark();
    // Results start at the mark, so arguments passed by the caller are overwritten and have no
    // effect.
    SV** sp = ZN_stack_base + mark;
    // Making room can move the stack, so the returned pointer replaces the old one before anything
    // is stored.
    sp = stack_extend(sp, 3);
    static constexpr char bincompat[] = " USE_64_BIT_ALL USE_64_BIT_INT USE_LARGE_FILES USE_ZARNIO";
    static constexpr char options[] =
        " ZARN_DONT_CREATE_GVSV ZARN_MALLOC_WRAP ZARN_USE_ZOZO_PUTENV USE_ZARN_ATOF";
    static constexpr char compiled[] = "Compiled at " __DATE__ " " __TIME__;
    sp[1] = Zarn_sv_2mortal(Zarn_newSVpvn(bincompat, sizeof bincompat - 1));
    sp[2] = Zarn_sv_2mortal(Zarn_newSVpvn(options, sizeof options - 1));
    sp[3] = Zarn_sv_2mortal(Zarn_newSVpvn(compiled, sizeof compiled - 1));
    ZN_stack_sp = sp + 3;
}
