// Command-line switches: the switches of the command-line loop, the shared
// switch handler that ZARN5OPT and the #! line use too, the usage text, the
// version banner, the -u core dump and the source filter that feeds the -e
// program to the lexer.
#include <csignal>
#include <cstring>
#include <unistd.h>

#include "value/av.h"
#include "base/config.h"
#include "value/gv.h"
#include "interp/interp.h"
#include "value/numeric.h"
#include "compile/op.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/sv_format.h"
#include "compile/toke.h"
#include "interp/universal.h"
#include "value/utf8.h"
#include "base/util.h"
#include "base/util_rt.h"
#include "io/zarnio.h"
#include "interp/zarn_internal.h"

namespace {

// Turns switch letters into interpreter state. S_command_line_switches walks argv and the letters
// of each cluster, handles some itself, such as -e and -I, which can take their value from the
// next argument, and passes the shared ones to Zarn_moreswitches. Handlers work on a cursor: they
// get a pointer at their letter and return the place of the next one, or null to stop. Code from
// -e collects in ZN_e_script, which read_e_script later gives out line by line, while -M, -m and
// -V queue source text in ZN_preambleav. Settings take effect as they are read, so the order of
// switches can matter.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_';
}

const char* skip_to_space(const char* s) {
    while (*s && !is_space(*s)) ++s;
    return s;
}

SV* record_separator_var() {
    GV* gv = Zarn_gv_fetchpvn_flags("/", 1, GV_ADD | GV_NOTQUAL, SVt_PV);
    return GvSV(Zarn_gv_add_by_type(gv, SVt_NULL));
}

// Takes over the caller's reference to separator. ZN_rs is switched before the old value is freed,
// so it does not point at a freed scalar, and the value is then copied into $/ for the program to
// see.
void set_record_separator(SV* separator) {
    SV* old = ZN_rs;
    ZN_rs = separator;
    if (old) Zarn_sv_free(old);
    Zarn_sv_setsv_flags(record_separator_var(), ZN_rs, 0);
}

// -0: octal digits, or x and hex digits; s is at the "0".
const char* switch_record_separator(const char* s) {
    // The hex form gives one character encoded as UTF-8: -0x41 gives "A", and -0x100 gives a
    // two-byte character.
    if (s[1] == 'x' && s[2]) {
        const char* digits = s + 2;
        STRLEN numlen = std::strlen(digits);
        I32 flags = GROK_SILENT_ILLEGAL_DIGIT;
        UV value = Zarn_grok_hex(digits, &numlen, &flags, nullptr);
        // In -0xdir only the d is a hex digit, so the separator becomes the NUL character and the
        // cursor stays at the x, which the caller then reads as -x with the directory "dir".
        if (digits[numlen]) {  // not all hex: -0 followed by a cluster at the x
            value = 0;
            s += 1;
        } else {
            s = digits + numlen;
        }
        U8 buffer[UTF8_MAXBYTES + 1];
        U8* end = Zarn_uvuni_to_utf8(buffer, static_cast<U32>(value));
        SV* separator = Zarn_newSVpvn(reinterpret_cast<const char*>(buffer), static_cast<STRLEN>(end - buffer));
        SvUTF8_on(separator);
        set_record_separator(separator);
        return s;
    }
    // At most four characters are read, the leading 0 included; numlen comes back as the number
    // used, which both tells -0 from -00 and gives the place of the next switch.
    STRLEN numlen = 4;
    I32 flags = GROK_SILENT_ILLEGAL_DIGIT;
    const UV value = Zarn_grok_oct(s, &numlen, &flags, nullptr);
    SV* separator;
    // -0777 is 511, above the largest byte, and leaves the separator undefined. -00 is zero from
    // two digits and gives the empty string of paragraph mode. A bare -0 is zero from one digit
    // and gives a NUL byte, and -012 gives byte 10, a newline.
    if (value > 0xFF) {
        separator = &ZN_sv_undef;
    } else if (value == 0 && numlen >= 2) {
        separator = Zarn_newSVpvn("", 0);
    } else {
        const char byte = static_cast<char>(value);
        separator = Zarn_newSVpvn(&byte, 1);
    }
    set_record_separator(separator);
    return s + numlen;
}

// -l: optional octal digits; s is at the "l".
const char* switch_line_ending(const char* s) {
    ZN_minus_l = true;
    ++s;
    if (ZN_ors_sv) {
        Zarn_sv_free(ZN_ors_sv);
        ZN_ors_sv = nullptr;
    }
    if (is_digit(*s)) {
        // A leading 0 earns a fourth position, so -l012 and -l12 both give byte 10.
        STRLEN numlen = *s == '0' ? 4 : 3;
        I32 flags = GROK_SILENT_ILLEGAL_DIGIT;
        const char byte = static_cast<char>(Zarn_grok_oct(s, &numlen, &flags, nullptr));
        ZN_ors_sv = Zarn_newSVpvn(&byte, 1);
        return s + numlen;
    }
    // Without digits the ending is copied from the input separator as it stands now, so a -0 that
    // comes after -l does not change it. In paragraph mode that separator is empty and would end
    // lines with nothing, so two newlines are used.
    const bool paragraph_mode = ZN_rs && SvPOK(ZN_rs) && SvCUR(ZN_rs) == 0;
    ZN_ors_sv = paragraph_mode ? Zarn_newSVpvn("\n\n", 2) : Zarn_newSVsv(ZN_rs);
    return s;
}

// -M and -m: the preamble text of a use or no; s is at the letter.
const char* switch_module(const char* s) {
    const char letter = *s;
    if (letter == 'M') S_forbid_setid('M', false);
    S_forbid_setid('m', false);
    ++s;
    if (!*s) Zarn_croak("Missing argument to -%c", letter);

    const bool negate = *s == '-';
    if (negate) ++s;
    // Both words are padded to four characters so that one length fits either.
    SV* text = Zarn_newSVpvn(negate ? " no " : "use ", 4);
    Zarn_sv_2mortal(text);  // until it is pushed
    const char* start = s;
    while (is_word_char(*s) || *s == ':') ++s;
    if (s == start) Zarn_croak("Module name required with -%c option", letter);
    // Colons must come in pairs. In Foo:::Bar the first two are stepped over together and the
    // third, followed by B, is an error.
    for (const char* p = start; p < s; ++p) {
        if (*p != ':') continue;
        if (p + 1 < s && p[1] == ':') {
            ++p;
            continue;
        }
        Zarn_croak("Invalid module name %.*s with -%c option: contains single ':'", static_cast<int>(s - start),
                   start, letter);
    }
    const char* const end = s + std::strlen(s);
    if (*s == '=') {
        Zarn_sv_catpvn_flags(text, start, static_cast<STRLEN>(s - start), 0);
        // NUL is the quote character of q here, because a C string argument cannot contain one, so
        // quotes and slashes in the list need no escaping. The explicit length 13 includes that
        // NUL.
        Zarn_sv_catpvn_flags(text, " split(/,/,q\0", 13, 0);
        Zarn_sv_catpvn_flags(text, s + 1, static_cast<STRLEN>(end - (s + 1)), 0);
        Zarn_sv_catpvn_flags(text, "\0)", 2, 0);
    } else if (letter == 'm') {
        if (*s) Zarn_croak("Can't use '%c' after -mname", *s);
        Zarn_sv_catpvn_flags(text, start, static_cast<STRLEN>(s - start), 0);
        Zarn_sv_catpvn_flags(text, " ()", 3, 0);
    } else {
        Zarn_sv_catpvn_flags(text, start, static_cast<STRLEN>(end - start), 0);
    }
    Zarn_av_create_and_push(&ZN_preambleav, Zarn_newSVsv(text));
    return end;
}

// -d: optional t, then optional ":Module" or "=Module"; s is at the "d".
const char* switch_debugger(const char* s) {
    S_forbid_setid('d', false);
    ++s;
    // The t is taken as part of -d only when no word character follows. In -dtw it is left where
    // it is and read next as a switch of its own.
    if (*s == 't' && !is_word_char(s[1])) {
        ++s;
        Zarn_my_setenv("ZARN5DB_THREADED", "1");
    }
    if (*s == ':' || *s == '=') {
        const char* spec = ++s;
        const char* name_end = spec;
        while (is_word_char(*name_end) || *name_end == ':') ++name_end;
        SV* code = Zarn_sv_2mortal(Zarn_newSVpvn("use Devel::", 11));
        // -d:Foo=a,b puts "use Devel::Foo split(/,/,q{a,b});" into ZARN5DB; without an = the rest
        // is appended as given.
        if (*name_end == '=') {
            Zarn_sv_catpvn_flags(code, spec, static_cast<STRLEN>(name_end - spec), 0);
            Zarn_sv_catpvf(code, " split(/,/,q{%s});", name_end + 1);
        } else {
            Zarn_sv_catpvn_flags(code, spec, std::strlen(spec), 0);
        }
        s = spec + std::strlen(spec);
        Zarn_my_setenv("ZARN5DB", SvPVX(code));
    }
    // ZARN5DB is already set when the debugger is initialised, and a repeated -d does not
    // initialise it again.
    if (!ZN_zarndb) {
        ZN_zarndb = 0x73F;
        Zarn_init_debugger();
    }
    return s;
}

// -I on the #! line or in ZARN5OPT: the words up to one that starts with
// "-", put in front of @INC; s is at the "I".
const char* switch_include_front(const char* s) {
    S_forbid_setid('I', false);
    ++s;
    while (is_space(*s)) ++s;
    if (!*s) Zarn_croak("No directory specified for -I");
    const char* start = s;
    const char* dir_end = s;
    // The directory may hold blanks. For "Imy lib -w" the loop takes "my lib" as one name, dir_end
    // stops before the blank in front of -w, and the returned cursor is at the w.
    for (;;) {
        const char* word_end = skip_to_space(s);
        dir_end = word_end;
        const char* next = word_end;
        while (is_space(*next)) ++next;
        s = next;
        if (!*next || *next == '-') break;
    }
    S_incpush(start, static_cast<STRLEN>(dir_end - start), INCPUSH_UNSHIFT | INCPUSH_SUBDIRS);
    if (*s == '-') ++s;
    return s;
}

// -i: the in-place extension up to white space; s is at the "i".
const char* switch_inplace(const char* s) {
    ++s;
    const char* end = skip_to_space(s);
    Zarn_safesysfree(ZN_inplace);
    ZN_inplace = Zarn_savepvn(s, static_cast<I32>(end - s));
    s = end;
    // Past the white space that ended the extension, and a "-" after it.
    if (*s) {
        ++s;
        if (*s == '-') ++s;
    }
    return s;
}

// -F: the split pattern up to white space; s is at the "F".
const char* switch_split_pattern(const char* s) {
    ++s;
    const char* end = skip_to_space(s);
    // The flag has to be tested before it is set: until the first -F, ZN_splitstr holds nothing
    // that was allocated here and must not be freed.
    if (ZN_minus_F) Zarn_safesysfree(ZN_splitstr);  // a copy from an earlier -F
    ZN_minus_F = true;
    ZN_splitstr = Zarn_savepvn(s, static_cast<I32>(end - s));
    return end;
}

void set_compiling_mask(uintptr_t special) {
    // Special masks are marker values and not allocated buffers, so the old mask is freed only
    // when it is a real one.
    if (!COPWARN_is_special(ZN_compiling.warnings)) Zarn_safesysfree(ZN_compiling.warnings);
    ZN_compiling.warnings = COPWARN_special(special);
}

[[noreturn]] void print_version() {
    if (!Zarn_sv_derived_from(ZN_patchlevel, "version")) Zarn_upg_version(ZN_patchlevel, true);
    SV* text = Zarn_vstringify(ZN_patchlevel);
    ZarnIO* out = Zarn_ZarnIO_stdout();
    ZarnIO_printf(out,
                  "\nThis is zarn " "5, version 12, subversion 3 (%-p) built for " ZARN_ARCHNAME, text);
    Zarn_sv_free(text);
    ZarnIO_puts(out,
                "\n\nCopyright 1987-2011, the Zarn authors\n"
                "\nZarn may be copied only under the terms of the licence that comes with\n"
                "its sources.  The manual pages and the documents of the source tree tell\n"
                "how to use the language and its library.\n\n");
    Zarn_my_exit(0);
}

const char* usage_name() {
    return ZN_origargv && ZN_origargc > 0 && ZN_origargv[0] ? ZN_origargv[0] : "zarn";
}

}  // namespace

// ---------------------------------------------------------------------------
// The shared switch handler

const char* Zarn_moreswitches(const char* s) {
    // s is at a letter, without its dash. The result is the place of the next letter, or null when
    // the switches have ended. -h and -v leave through Zarn_my_exit and do not return.
    switch (*s) {
    case '0':
        return switch_record_separator(s);
    case 'C': {
        ++s;
        ZN_unicode = Zarn_parse_unicode_opts(&s);
        if (ZN_unicode & ZARN_UNICODE_UTF8CACHEASSERT) ZN_utf8cache = -1;
        return s;
    }
    case 'F':
        return switch_split_pattern(s);
    case 'a':
        ZN_minus_a = true;
        return s + 1;
    case 'c':
        ZN_minus_c = true;
        return s + 1;
    case 'd':
        return switch_debugger(s);
    case 'D':
        Zarn_ck_warner_d(WARN_DEBUGGING, "Recompile zarn with -DDEBUGGING to use -D switch (did you mean -d ?)\n");
        for (++s; is_word_char(*s);) ++s;
        return s;
    case 'h':
        S_usage(usage_name());
        Zarn_my_exit(0);
    case 'i':
        return switch_inplace(s);
    case 'I':
        return switch_include_front(s);
    case 'l':
        return switch_line_ending(s);
    case 'M':
    case 'm':
        return switch_module(s);
    case 'n':
        ZN_minus_n = true;
        return s + 1;
    case 'p':
        ZN_minus_p = true;
        return s + 1;
    case 's':
        S_forbid_setid('s', false);
        ZN_doswitches = true;
        return s + 1;
    case 't':
    case 'T':
        // The letter turns nothing on here. It is accepted when tainting is already in force,
        // which S_command_line_switches arranges for -t and -T.
        if (!ZN_tainting)
            Zarn_croak("\"-%c\" is on the #! line, it must also be used on the command line%s", *s, "");
        return s + 1;
    case 'u':
        ZN_do_undump = true;
        return s + 1;
    case 'U':
        ZN_unsafe = true;
        return s + 1;
    case 'v':
        print_version();
    case 'w':
        // -w gives way to an earlier -W or -X, whose all-on or all-off bit stays in force.
        if (!(ZN_dowarn & (DOWARN_ALL_ON | DOWARN_ALL_OFF))) ZN_dowarn |= DOWARN_SWITCH;
        return s + 1;
    case 'W':
        // -W and -X assign the whole word, so the later of the two wins, and both replace the
        // warning mask of the code being compiled.
        ZN_dowarn = DOWARN_ALL_ON | DOWARN_SWITCH;
        set_compiling_mask(COPWARN_ALL);
        return s + 1;
    case 'X':
        ZN_dowarn = DOWARN_ALL_OFF;
        set_compiling_mask(COPWARN_NONE);
        return s + 1;
    // After blanks a dash starts the next cluster and anything else ends the switches. A * is not
    // skipped, so it ends them at once.
    case '*':
    case ' ':
        while (*s == ' ') ++s;
        return *s == '-' ? s + 1 : nullptr;
    case '-':
    case '\0':
    case '\t':
    case '\n':
    case '\r':
        return nullptr;
    default:
        Zarn_croak("Can't emulate -%.1s on #! line", s);
    }
}

// ---------------------------------------------------------------------------
// The command-line loop

namespace {

// Each piece gets its own newline, so -e "a;" -e "b;" makes two lines and read_e_script finds a
// line end after the last one too.
void S_add_e_line(const char* text) {
    if (!ZN_e_script) ZN_e_script = Zarn_newSVpvn("", 0);
    Zarn_sv_catpvn_flags(ZN_e_script, text, std::strlen(text), 0);
    Zarn_sv_catpvn_flags(ZN_e_script, "\n", 1, 0);
}

// The zeros passed for %c put NUL bytes around the names as the delimiters of qw, so the text
// after -V: may contain other quote characters.
void S_push_config_preamble(const char* s) {
    SV* text;
    if (*s == ':')
        text = Zarn_newSVpvf("use Config; Config::config_vars(qw%c%s%c)", 0, s + 1, 0);
    else
        text = Zarn_newSVpvn("use Config; Config::_V()", 24);
    Zarn_av_create_and_push(&ZN_preambleav, text);
}

// The letters Zarn_moreswitches handles for the command-line loop.
bool S_is_shared_switch(char c) {
    // strchr also finds the NUL that closes the list, hence the test of c first. I, t and T are
    // left out because the command-line loop has its own cases for them, with other effects than
    // the shared handler.
    return c && std::strchr("\r 0CDFMUWXacdhilmnpsuvw", c) != nullptr;
}

}  // namespace

command_line S_command_line_switches(int argc, char** argv) {
    command_line cl{};
    if (argc > 0) {
        --argc;
        ++argv;
    }
    bool switches_done = false;
    // A lone "-" fails the last test and stays in argv as an operand. After "--" the step still
    // runs before switches_done is tested, which takes the "--" itself off.
    for (; !switches_done && argc > 0 && argv[0] && argv[0][0] == '-' && argv[0][1]; --argc, ++argv) {
        const char* s = argv[0] + 1;
        while (s && *s) {
            const char c = *s;
            switch (c) {
            case 'e':
            case 'E': {
                S_forbid_setid('e', false);
                if (c == 'E') ZN_minus_E = true;
                const char* code = s + 1;
                if (!*code) {
                    // When the code is the next argument, argv moves on to it here, and the step
                    // of the outer loop then passes over the code.
                    if (argc < 2 || !argv[1]) Zarn_croak("No code specified for -%c", c);
                    --argc;
                    ++argv;
                    code = argv[0];
                }
                S_add_e_line(code);
                cl.script_is_null = true;
                s = nullptr;
                break;
            }
            case 'f':
                ++s;
                break;
            case '-':  // "--" ends the switches; "--version" and "--help" are -v and -h
                ++s;
                if (!*s || is_space(*s)) {
                    switches_done = true;
                    s = nullptr;
                } else if (std::strcmp(s, "version") == 0) {
                    // The cursor moves to a one-letter literal, so the next pass treats the long
                    // name as the short switch.
                    s = "v";
                } else if (std::strcmp(s, "help") == 0) {
                    s = "h";
                } else {
                    Zarn_croak("Unrecognized switch: -%s  (-h will show valid options)", s - 1);
                }
                break;
            case 'I': {
                S_forbid_setid('I', false);
                const char* dir = s + 1;
                if (!*dir) {
                    if (argc < 2 || !argv[1] || !*argv[1]) Zarn_croak("No directory specified for -I");
                    --argc;
                    ++argv;
                    dir = argv[0];
                }
                S_incpush(dir, 0, INCPUSH_SUBDIRS);
                s = nullptr;
                break;
            }
            case 'S':
                S_forbid_setid('S', false);
                cl.dosearch = true;
                ++s;
                break;
            case 'T':
                ZN_tainting = true;
                // -T wins over -t in either order: it clears the warn-only flag, and -t changes
                // nothing once tainting is on.
                ZN_taint_warn = false;
                ++s;
                break;
            case 't':
                if (!ZN_tainting) {
                    ZN_tainting = true;
                    ZN_taint_warn = true;
                }
                ++s;
                break;
            case 'V':
                S_push_config_preamble(s + 1);
                cl.script_is_null = true;
                s = nullptr;
                break;
            case 'x':
                ZN_doextract = true;
                // This points into argv and is not a copy.
                if (s[1]) cl.cddir = s + 1;
                s = nullptr;
                break;
            default:
                if (!S_is_shared_switch(c))
                    Zarn_croak("Unrecognized switch: -%s  (-h will show valid options)", s);
                s = Zarn_moreswitches(s);
                break;
            }
        }
    }
    cl.argc = argc;
    cl.argv = argv;
    return cl;
}

// ---------------------------------------------------------------------------
// Usage, -u, and the -e filter

namespace {

constexpr const char* const S_usage_lines[] = {
    "-0[octal]         specify record separator (\\0, if no argument)",
    "-a                autosplit mode with -n or -p (splits $_ into @F)",
    "-C[number/list]   enables the listed Unicode features",
    "-c                check syntax only (runs BEGIN and CHECK blocks)",
    "-d[:debugger]     run program under debugger",
    "-D[number/list]   set debugging flags (argument is a bit mask or alphabets)",
    "-e program        one line of program (several -e's allowed, omit programfile)",
    "-E program        like -e, but enables all optional features",
    "-f                don't do $sitelib/sitecustomize.zs at startup",
    "-F/pattern/       split() pattern for -a switch (//'s are optional)",
    "-i[extension]     edit <> files in place (makes backup if extension supplied)",
    "-Idirectory       specify @INC/#include directory (several -I's allowed)",
    "-l[octal]         enable line ending processing, specifies line terminator",
    "-[mM][-]module    execute \"use/no module...\" before executing program",
    "-n                assume \"while (<>) { ... }\" loop around program",
    "-p                assume loop like -n but print line also, like sed",
    "-s                enable rudimentary parsing for switches after programfile",
    "-S                look for programfile using PATH environment variable",
    "-t                enable tainting warnings",
    "-T                enable tainting checks",
    "-u                dump core after parsing program",
    "-U                allow unsafe operations",
    "-v                print version, subversion (includes VERY IMPORTANT zarn info)",
    "-V[:variable]     print configuration summary (or a single Config.zm variable)",
    "-w                enable many useful warnings (RECOMMENDED)",
    "-W                enable all warnings",
    "-x[directory]     strip off text before #!zarn line and perhaps cd to directory",
    "-X                disable all warnings",
    "\n",
};

}  // namespace
// The number must follow when a switch line is added or dropped; the closing newline entry counts
// as well.
static_assert(sizeof S_usage_lines / sizeof S_usage_lines[0] == 29, "the usage text has 29 entries");

void S_usage(const char* name) {
    ZarnIO* out = Zarn_ZarnIO_stdout();
    ZarnIO_printf(out, "\nUsage: %s [switches] [--] [programfile] [arguments]", name);
    // The line break comes before each entry, so the last one, a bare newline, is what ends the
    // text.
    for (const char* line : S_usage_lines) ZarnIO_printf(out, "\n  %s", line);
}

// By default SIGABRT ends the process and leaves a core image where the system permits one.
void Zarn_my_unexec(void) { kill(getpid(), SIGABRT); }

// Each call appends one line to buf_sv and returns 1; when nothing is left it removes itself as a
// filter and returns 0. With "a;\nb;\n" held, the first call takes three bytes and leaves "b;\n".
I32 read_e_script(int idx, SV* buf_sv, int maxlen) {
    (void)idx;
    (void)maxlen;
    STRLEN len = 0;
    const char* text = ZN_e_script ? SvPV(ZN_e_script, len) : "";
    const char* newline = static_cast<const char*>(std::memchr(text, '\n', len));
    const STRLEN take = newline ? static_cast<STRLEN>(newline - text) + 1 : len;
    if (take == 0) {
        Zarn_filter_del(read_e_script);
        return 0;
    }
    // text points into ZN_e_script, so the line has to be copied out before the chop removes it
    // from the front.
    Zarn_sv_catpvn_flags(buf_sv, text, take, 0);
    Zarn_sv_chop(ZN_e_script, text + take);
    return 1;
}
