// Opening and closing handles: the open machinery behind open, sysopen, the
// ARGV loop and the glob child; closing (pipes wait for their child), the
// end-of-file test, tell, seek and sysseek on handles; the default output
// handle; and the small helpers the handle operators share.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/doio_internal.h"
#include "value/av.h"
#include "value/taint.h"
#include "base/util.h"
#include "base/util_rt.h"
#include "io/zarnio.h"
#include "xs_frame.h"

using namespace handles;

extern "C" {
// Opens, closes and positions the streams that hang on a handle's I/O body. Zarn_do_openn drives
// an open: it first sets aside or closes what the handle held, lets an `opening` object read the
// mode and produce a stream, checks what was opened, and then attaches it as the input stream, the
// output stream or both. Descriptors up to ZN_maxsysfd are treated apart: they are not closed on
// reopening, keep their number, and stay open across exec. Failures are reported through errno and
// a false or -1 result, so cleanup steps save errno around their own system calls.
// Zarn_report_evil_fh words the warnings for unusable handles.
I32 ZN_maxsysfd = 2;
}

// ================================================================ shared helpers
namespace handles {

void tied_call_at(SV** mark, const char* method, I32 gimme) {
    push_mark(mark);
    Zarn_push_scope();
    Zarn_call_method(method, gimme);
    Zarn_pop_scope();
}

void tied_call(SV** sp, IO* io, MAGIC* mg, const char* method, I32 gimme, SV* const* args,
               int nargs) {
    // Room is needed for the object and the arguments. Extending may move the stack, so the mark
    // is taken from the returned pointer, and ZN_stack_sp is stored last so that the method sees
    // the whole list.
    sp = stack_extend(sp, nargs + 1);
    SV** mark = sp;
    *++sp = tie_object(io, mg);
    for (int i = 0; i < nargs; ++i) *++sp = args[i];
    ZN_stack_sp = sp;
    tied_call_at(mark, method, gimme);
}

SV* target_iv(IV iv) { return xs_put_iv(op_target(), iv); }

SV* target_nv(NV nv) { return xs_put_nv(op_target(), nv); }

SV* target_pvn(const char* s, STRLEN len) {
    SV* targ = op_target();
    Zarn_sv_setpvn(targ, s, len);
    set_magic(targ);
    return targ;
}

bool has_newline(const char* s, STRLEN len) { return s && memchr(s, '\n', len) != nullptr; }

void set_cloexec_by_maxsysfd(int fd) {
    if (fd < 0) return;
    // Called in the middle of opens, so errno must come out as it went in. With the limit at 2,
    // descriptor 3 is closed on exec while 0 to 2 are inherited.
    const int saved = errno;
    fcntl(fd, F_SETFD, fd > ZN_maxsysfd ? FD_CLOEXEC : 0);
    errno = saved;
}

// Splits a wait status. Exit code 3 arrives as 0x0300 and is kept as 768. Death by signal 11 with
// a core dump arrives as 0x8B and is kept as 139, the signal plus the core bit. Other patterns,
// such as that of a stopped child, give 0, and -1 is passed on as the mark of failure.
void set_child_status(int status) {
    ZN_statusvalue_posix = status;
    if (status == -1) {
        ZN_statusvalue = -1;
        return;
    }
    const int low = status & 0xFF;
    const int high = (status >> 8) & 0xFF;
    if (low == 0)
        ZN_statusvalue = status & 0xFF00;
    else if ((low & 0x7F) != 0 && high == 0)
        ZN_statusvalue = (status & 0x7F) | (status & 0x80);
    else
        ZN_statusvalue = 0;
}

}  // namespace handles

// ================================================================ open
namespace {

inline bool is_open_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
inline const char* skip_space(const char* s) {
    while (is_open_space(*s)) ++s;
    return s;
}
// Matches "-" alone or before a blank or a layer, as in "-:raw"; "-file" is an ordinary name.
inline bool std_dash_follows(const char* s) {
    return s[0] == '-' && (s[1] == '\0' || is_open_space(s[1]) || s[1] == ':');
}
inline bool is_idfirst(char c) {
    return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The mode string handed to the layer system, built letter by letter.
struct open_mode {
    char text[8] = {};
    int len = 0;
    // Letters may arrive out of order: for "+<" the '+' is put at 1 first and the 'r' at 0 later,
    // which gives "r+". len follows the highest position, so a letter added afterwards goes to the
    // end, as in "r+b".
    void put(int at, char c) {
        text[at] = c;
        if (at >= len) len = at + 1;
        text[len] = '\0';
    }
    void add(char c) { put(len, c); }
};

// Open-op private bits: the default layers of the open pragma.
struct open_defaults {
    bool in_raw = false, in_crlf = false, out_raw = false, out_crlf = false;
};

open_defaults S_open_defaults() {
    open_defaults d;
    // The private bits have this meaning on an open op only; for another op, or none, the defaults
    // stay off.
    if (ZN_op && OpTYPE(ZN_op) == OP_OPEN) {
        const U8 p = ZN_op->op_private;
        d.in_raw = p & OPpOPEN_IN_RAW;
        d.in_crlf = p & OPpOPEN_IN_CRLF;
        d.out_raw = p & OPpOPEN_OUT_RAW;
        d.out_crlf = p & OPpOPEN_OUT_CRLF;
    }
    return d;
}

void S_add_binary_letter(open_mode& m, bool raw, bool crlf) {
    // Raw wins when both bits are set.
    if (raw)
        m.add('b');
    else if (crlf)
        m.add('t');
}

const char* S_glob_name(GV* gv) {
    GV* e = glob_egv(gv);
    return e && isGV_with_GP(e) ? GvNAME(e) : "";
}

// The handle a duplication names: a glob, a reference to a glob or to an
// I/O body, or the name of a glob (not created).
IO* S_dup_source_io(SV* sv) {
    if (GV* gv = sv_glob(sv)) return glob_io(gv);
    if (SvROK(sv) && SvRV(sv) && SvTYPE(SvRV(sv)) == SVt_PVIO) return SvRV(sv);
    if (SvTYPE(sv) == SVt_PVIO) return sv;
    GV* gv = Zarn_gv_fetchsv(sv, 0, SVt_PVIO);
    return glob_io(gv);
}

// Moves the child's pid from one descriptor's slot to another when a pipe changes its number. The
// old slot is zeroed so that the pid is not recorded twice, and slots not yet of an integer type
// are upgraded before their integer field is written.
void S_move_fdpid(int from, int to) {
    if (!ZN_fdpid || from < 0 || to < 0) return;
    SV** fromp = Zarn_av_fetch(ZN_fdpid, from, 1);
    if (!fromp) return;
    IV pid = SvTYPE(*fromp) >= SVt_IV ? SvIVX(*fromp) : 0;
    if (SvTYPE(*fromp) < SVt_IV) Zarn_sv_upgrade(*fromp, SVt_IV);
    SvIVX(*fromp) = 0;
    SV** top = Zarn_av_fetch(ZN_fdpid, to, 1);
    if (!top) return;
    if (SvTYPE(*top) < SVt_IV) Zarn_sv_upgrade(*top, SVt_IV);
    SvIVX(*top) = pid;
}

inline void S_taint_env() {
    if (ZN_tainting) Zarn_taint_env();
}

// What a handle held before it was reopened: a standard descriptor is kept
// and reused so that descriptors 0 to $^F stay in place.
struct saved_handle {
    ZarnIO* ifp = nullptr;
    ZarnIO* ofp = nullptr;
    char type = IoTYPE_CLOSED;
    int fd = -1;
};

// Detaches the old streams in one of four ways: a standard stream opened by "-" is just let go,
// one on a low descriptor is kept in saved, a pipe is closed with a wait for its child, and others
// are closed. For a pair, the result of the output stream counts, since buffered data is written
// there.
void S_close_for_reopen(GV* gv, IO* io, saved_handle& saved) {
    ZarnIO* ifp = IoIFP(io);
    if (!ifp) return;
    const int fd = Zarn_ZarnIO_fileno(ifp);
    int result = 0;
    if (IoTYPE(io) == IoTYPE_STD) {
        // A standard stream opened by "-" stays open.
    } else if (fd >= 0 && fd <= ZN_maxsysfd) {
        saved.ifp = ifp;
        saved.ofp = IoOFP(io);
        saved.type = IoTYPE(io);
        saved.fd = fd;
    } else if (IoTYPE(io) == IoTYPE_PIPE) {
        result = Zarn_my_pclose(ifp);
    } else if (IoOFP(io) && IoOFP(io) != ifp) {
        result = Zarn_ZarnIO_close(IoOFP(io));
        Zarn_ZarnIO_close(ifp);
    } else {
        result = Zarn_ZarnIO_close(ifp);
    }
    if (result == -1 && fd > ZN_maxsysfd)
        Zarn_write_errlog(
            Zarn_form("Warning: unable to close filehandle %s properly.\n", S_glob_name(gv)));
    // From here until attach or fail the handle holds no stream; those set aside are reachable
    // through saved alone.
    IoIFP(io) = IoOFP(io) = nullptr;
}

// Opens a name (or the argument values) with explicit layers.
ZarnIO* S_open_name(const char* layers, const open_mode& m, const char* rest, SV** svp, I32 num) {
    // With values, the layers come from the mode text and the values go through as they are.
    // Without them, rest is itself the name and no layers are named.
    if (num > 0) return ZarnIO_openn(layers, m.text, -1, 0, 0, nullptr, num, svp);
    SV* namesv = Zarn_sv_2mortal(Zarn_newSVpvn(rest, strlen(rest)));
    return ZarnIO_openn(nullptr, m.text, -1, 0, 0, nullptr, 1, &namesv);
}

[[noreturn]] void S_unknown_mode(const char* oname, I32 len) {
    Zarn_croak("Unknown open() mode '%.*s'", static_cast<int>(len), oname);
}

}  // namespace

// Translates open flags into a stdio-style mode and returns the handle type: O_RDWR gives "r+",
// O_RDWR with O_APPEND gives "a+", and O_WRONLY gives "w". The buffer needs three bytes at most,
// the closing NUL included. writing may be null.
extern "C" char ZarnIO_intmode2str(int rawmode, char* mode, int* writing) {
    const int access = rawmode & O_ACCMODE;
    char ptype;
    int ix = 0;
    if (access == O_RDONLY)
        ptype = IoTYPE_RDONLY;
    else if (access == O_WRONLY)
        ptype = IoTYPE_WRONLY;
    else
        ptype = IoTYPE_RDWR;
    if (writing) *writing = access != O_RDONLY;
    if (access == O_RDONLY) {
        mode[ix++] = 'r';
    } else if (rawmode & O_APPEND) {
        mode[ix++] = 'a';
        if (access != O_WRONLY) mode[ix++] = '+';
    } else if (access == O_WRONLY) {
        mode[ix++] = 'w';
    } else {
        mode[ix++] = 'r';
        mode[ix++] = '+';
    }
    mode[ix] = '\0';
    return ptype;
}

extern "C" int Zarn_mode_from_discipline(const char* s, STRLEN len) {
    // Binary and text modes are the same here: the walk only steps over the
    // layer names.
    const char* e = s ? s + len : s;
    while (s && s < e) {
        if (*s == ':') {
            const STRLEN left = static_cast<STRLEN>(e - s);
            // A name matches only when the text, a colon or a blank ends it, so ":rawx" is not
            // taken for ":raw". Each pass of the loop moves s forward, so the walk ends.
            auto token_at = [&](const char* tok, STRLEN tl) {
                return left >= tl && memcmp(s, tok, tl) == 0 &&
                       (left == tl || s[tl] == ':' || is_open_space(s[tl]));
            };
            if (token_at(":raw", 4)) {
                s += 4;
                continue;
            }
            if (token_at(":crlf", 5)) {
                s += 5;
                continue;
            }
        }
        if (is_open_space(*s)) {
            ++s;
            continue;
        }
        ++s;
        while (s < e && *s != ':') ++s;
    }
    return 0;
}

namespace {

// One open in progress: what the mode text asked for and what was opened.
// Each step returns false when the open failed (errno set); `fail` then
// gives the handle back what it held.
struct opening {
    GV* gv;
    IO* io;
    const char* oname;  // the mode text as given (the whole two-argument text)
    I32 len;
    SV** svp;  // the argument values after the mode, num of them
    I32 num;
    ZarnIO* supplied_fp;
    open_mode m;
    open_defaults defs = S_open_defaults();
    int writing = 0;
    ZarnIO* fp = nullptr;
    bool was_fdopen = false;
    const char* layers = nullptr;  // explicit layers of the open, for a second stream
    saved_handle saved;
    // The trimmed mode text, the part not read yet, and the name.
    char* type = nullptr;
    char* tend = nullptr;
    STRLEN tlen = 0;
    const char* name = nullptr;
    // Set on an '&' after '<' or '>'; by_mode_text then runs dup_open, with type still at the '&'.
    bool duplicate = false;
    bool name_open = false;  // a '<' or '>' open whose failure tests the mode text

    opening(GV* g, IO* handle, const char* text, I32 text_len, SV** values, I32 count, ZarnIO* given)
        : gv(g), io(handle), oname(text), len(text_len), svp(values), num(count), supplied_fp(given) {}

    // Puts back the streams and type that S_close_for_reopen set aside. When nothing was set
    // aside, the handle ends up closed. Returning false lets callers write `return fail();`.
    bool fail() {
        IoIFP(io) = saved.ifp;
        IoOFP(io) = saved.ofp;
        IoTYPE(io) = saved.ifp ? saved.type : IoTYPE_CLOSED;
        return false;
    }
    bool close_and_fail(ZarnIO* stream) {
        // The close may overwrite the error that explains why the open failed.
        const int saved_errno = errno;
        Zarn_ZarnIO_close(stream);
        errno = saved_errno;
        return fail();
    }

    void sysopen(int rawmode, int rawperm);
    bool by_mode_text();
    void read_mode_text();
    bool missing_command(const char* cmd);
    bool pipe_to();
    void write_to();
    void read_from();
    bool pipe_from();
    void bare_name();
    bool dup_open();
    bool dup_of_handle(int dodup);
    void dup_of_descriptor(int dodup);
    void check_reopened_std();
    bool note_kind(bool& statted);
    bool keep_std_descriptor(int& fd);
    bool attach(int fd, bool statted);
};

// sysopen: the mode is open flags and a permission.
void opening::sysopen(int rawmode, int rawperm) {
    if (num > 0) Zarn_croak("panic: sysopen with multiple args");
    if (rawmode & (O_WRONLY | O_RDWR | O_CREAT | O_APPEND | O_TRUNC)) taint_proper("sysopen");
    rawmode |= O_LARGEFILE;
    // The first character marks the mode as numeric, and the letters derived from the flags follow
    // it. The letters describe the stream, while rawmode and rawperm carry the real request.
    // attach skips the mark when it builds a second mode.
    m.text[0] = IoTYPE_NUMERIC;
    IoTYPE(io) = ZarnIO_intmode2str(rawmode, m.text + 1, &writing);
    m.len = static_cast<int>(strlen(m.text));
    SV* namesv = Zarn_sv_2mortal(Zarn_newSVpvn(oname, static_cast<STRLEN>(len)));
    fp = ZarnIO_openn(nullptr, m.text, -1, rawmode, rawperm, nullptr, 1, &namesv);
}

// A private copy of the mode text, trimmed, the name, and a leading '+'.
void opening::read_mode_text() {
    // The copy is cut and edited in place by the later steps. It sits on the save stack, so it is
    // freed at scope exit even when an open croaks.
    char* copy = Zarn_savepvn(oname, len);
    Zarn_save_freepv(copy);
    type = copy;
    tlen = static_cast<STRLEN>(len);
    while (tlen && is_open_space(*type)) ++type, --tlen;
    while (tlen && is_open_space(type[tlen - 1])) type[--tlen] = '\0';
    tend = type + tlen;

    name = type;
    if (num > 0) {
        SV* first = *svp;
        // Magic is fetched once here and the string is then read with flags 0, so a tied or
        // magical value is not asked twice. An undefined value counts as an empty name.
        get_magic(first);
        name = SvOK(first) ? Zarn_sv_2pv_flags(first, nullptr, 0) : "";
    }
    IoTYPE(io) = *type;

    // A '+' not followed by '<' or '>' is no mode and stays part of the text, as in a file called
    // "+notes".
    if (*type == IoTYPE_RDWR && tlen > 1 && (type[1] == '<' || type[1] == '>') &&
        (num == 0 || tend[-1] != IoTYPE_PIPE)) {
        taint_proper("open");
        m.put(1, '+');
        ++type;
        writing = 1;
    }
}

// open's modes: the text before the name (or the values) says what to open.
bool opening::by_mode_text() {
    read_mode_text();
    // The leading character is tested before a trailing '|', so "|cmd|" is a pipe to the command.
    // The pipe steps return false after restoring the handle themselves; the file steps leave fp
    // null on failure and Zarn_do_openn restores it.
    if (*type == IoTYPE_PIPE) {
        if (!pipe_to()) return false;
    } else if (*type == IoTYPE_WRONLY) {
        write_to();
    } else if (*type == IoTYPE_RDONLY) {
        read_from();
    } else if ((num > 0 && type[0] == '-' && type[1] == IoTYPE_PIPE) ||
               (num == 0 && tlen > 1 && tend[-1] == IoTYPE_PIPE)) {
        if (!pipe_from()) return false;
    } else {
        bare_name();
    }
    if (duplicate && !dup_open()) return false;

    // With argument values the text left after the mode is a layer
    // specification; in the two-argument form it is the name (or the
    // handle or descriptor duplicated), whose failure is an ordinary one.
    if (!fp && name_open && num > 0 && *type && *type != ':' && !is_idfirst(*type))
        S_unknown_mode(oname, len);
    return true;
}

// Returns true when the command is empty, with errno set; the caller then has to call fail.
bool opening::missing_command(const char* cmd) {
    if (*cmd) return false;
    Zarn_ck_warner(packWARN(WARN_PIPE), "Missing command in piped open");
    errno = EPIPE;
    return true;
}

// "|cmd", "|-" with values: a pipe to a command.
bool opening::pipe_to() {
    if (num > 0 && type[1] != '-') S_unknown_mode(oname, len);
    // Steps over "|", or over "|-" when there are values; what remains is then the command, or the
    // layers.
    ++type;
    if (num > 0) ++type;
    type = const_cast<char*>(skip_space(type));
    char* cmd = num > 0 ? const_cast<char*>(name) : type;
    if (missing_command(cmd)) return fail();
    // A two-argument "-" names no command to run, so the environment check is skipped for it.
    if (!(cmd[0] == '-' && cmd[1] == '\0' && num == 0)) S_taint_env();
    taint_proper("piped open");
    if (num == 0) {
        const STRLEN clen = strlen(cmd);
        // The command text is cut at its trailing '|' and the pipe still opens, for writing alone,
        // with a warning.
        if (clen && cmd[clen - 1] == IoTYPE_PIPE) {
            cmd[clen - 1] = '\0';
            Zarn_ck_warner(packWARN(WARN_PIPE), "Can't open bidirectional pipe");
        }
    }
    m.put(0, 'w');
    S_add_binary_letter(m, defs.out_raw, defs.out_crlf);
    writing = 1;
    // Several values go to the child as a list; a single one is handed over as one command string.
    fp = num > 1 ? Zarn_my_popen_list(m.text, num, svp) : Zarn_my_popen(cmd, m.text);
    if (fp && num > 0 && *type && ZarnIO_apply_layers(fp, m.text, type) != 0) {
        Zarn_my_pclose(fp);
        return fail();
    }
    return true;
}

// ">", ">>", ">&", ">-".
void opening::write_to() {
    taint_proper("open");
    ++type;
    if (*type == IoTYPE_WRONLY) {
        // Position 0 is overwritten and a '+' already put at 1 stays, so "+>>" gives "a+" and "+>"
        // gives "w+".
        m.put(0, IoTYPE_APPEND);
        IoTYPE(io) = IoTYPE_APPEND;
        ++type;
    } else {
        m.put(0, 'w');
    }
    writing = 1;
    S_add_binary_letter(m, defs.out_raw, defs.out_crlf);
    if (*type == '&') {
        duplicate = true;
        return;
    }
    type = const_cast<char*>(skip_space(type));
    if (std_dash_follows(type)) {
        ++type;
        if (num > 1) Zarn_croak("More than one argument to '>%c' open", IoTYPE_STD);
        fp = Zarn_ZarnIO_stdout();
        // This type makes Zarn_io_close and S_close_for_reopen leave the process's standard stream
        // open when the handle lets go of it.
        IoTYPE(io) = IoTYPE_STD;
        return;
    }
    // Remembered in the object because attach may open a second stream on the same descriptor and
    // must give it the same layers.
    layers = num > 0 && *type ? type : nullptr;
    fp = S_open_name(layers, m, type, svp, num);
    name_open = true;
}

// "<", "<&", "<-".
void opening::read_from() {
    // writing is not touched here: it is already 1 when read_mode_text saw a '+', and stays 0 for
    // a plain read.
    type = const_cast<char*>(skip_space(type + 1));
    m.put(0, 'r');
    S_add_binary_letter(m, defs.in_raw, defs.in_crlf);
    if (*type == '&') {
        duplicate = true;
    } else if (std_dash_follows(type)) {
        ++type;
        if (num > 1) Zarn_croak("More than one argument to '<%c' open", IoTYPE_STD);
        fp = Zarn_ZarnIO_stdin();
        IoTYPE(io) = IoTYPE_STD;
    } else {
        layers = num > 0 && *type ? type : nullptr;
        fp = S_open_name(layers, m, type, svp, num);
        name_open = true;
    }
}

// "cmd|", "-|" with values: a pipe from a command.
bool opening::pipe_from() {
    char* cmd;
    if (num > 0) {
        type += 2;
        cmd = const_cast<char*>(name);
    } else {
        // Drops the trailing '|' and the blanks before it, so "ls  |" leaves the command "ls".
        --tend;
        while (tend > type && is_open_space(tend[-1])) --tend;
        *tend = '\0';
        type = const_cast<char*>(skip_space(type));
        cmd = type;
    }
    if (missing_command(cmd)) return fail();
    if (!(cmd[0] == '-' && cmd[1] == '\0' && num == 0)) S_taint_env();
    taint_proper("piped open");
    m.put(0, 'r');
    S_add_binary_letter(m, defs.in_raw, defs.in_crlf);
    fp = num > 1 ? Zarn_my_popen_list(m.text, num, svp) : Zarn_my_popen(cmd, m.text);
    // Set by hand, as the first character of the text belongs to the command or is the '-' of
    // "-|".
    IoTYPE(io) = IoTYPE_PIPE;
    if (fp && num > 0) {
        type = const_cast<char*>(skip_space(type));
        if (*type && ZarnIO_apply_layers(fp, m.text, type) != 0) {
            Zarn_my_pclose(fp);
            return fail();
        }
    }
    return true;
}

// No mode: the whole text is a name to read ("-" is standard input).
void opening::bare_name() {
    // With separate values the text must be a mode, so open(FH, "foo", "bar") ends here with an
    // error.
    if (num > 0) S_unknown_mode(oname, len);
    IoTYPE(io) = IoTYPE_RDONLY;
    m.put(0, 'r');
    S_add_binary_letter(m, defs.in_raw, defs.in_crlf);
    if (type[0] == '-' && type[1] == '\0') {
        fp = Zarn_ZarnIO_stdin();
        IoTYPE(io) = IoTYPE_STD;
    } else {
        SV* namesv = Zarn_sv_2mortal(Zarn_newSVpvn(type, tlen));
        fp = ZarnIO_openn(nullptr, m.text, -1, 0, 0, nullptr, 1, &namesv);
    }
}

// "&" after the mode: a duplicate of a handle or a descriptor ("&=" opens
// the descriptor itself).
bool opening::dup_open() {
    name_open = true;
    ++type;  // the '&'
    // Plain '&' makes a new descriptor; '=' clears the flag and the stream is put on the given
    // descriptor itself.
    int dodup = ZARNIO_DUP_FD;
    if (*type == '=') {
        dodup = 0;
        ++type;
    }
    // An '&' with nothing after it takes the stream the caller supplied, if there is one.
    if (num == 0 && !*type && supplied_fp) {
        fp = supplied_fp;
        return true;
    }
    if (num > 1) Zarn_croak("More than one argument to '%c&' open", IoTYPE(io));
    type = const_cast<char*>(skip_space(type));
    // A value counts as a descriptor when it is an integer or a string that looks like a number;
    // in the two-argument form the first digit decides. Anything else names a handle.
    const bool by_number = num > 0 ? SvIOK(*svp) || (SvPOKp(*svp) && Zarn_looks_like_number(*svp))
                                   : *type >= '0' && *type <= '9';
    if (!by_number) return dup_of_handle(dodup);
    dup_of_descriptor(dodup);
    return true;
}

void opening::dup_of_descriptor(int dodup) {
    // For ">&5" the number 5 is replaced by a fresh duplicate. For ">&=5" it is used as it is, and
    // was_fdopen records that the descriptor is borrowed, which matters in keep_std_descriptor.
    int wanted = num > 0 ? static_cast<int>(SvIV(*svp)) : atoi(type);
    if (dodup)
        wanted = wanted >= 0 ? dup(wanted) : -1;
    else
        was_fdopen = true;
    // The descriptor is the whole source: no layers or values go with it.
    layers = nullptr;
    fp = wanted >= 0 ? ZarnIO_openn(layers, m.text, wanted, 0, 0, nullptr, 0, svp) : nullptr;
    // Only a duplicate made here is closed; with "&=" the descriptor belongs to someone else and
    // stays open.
    if (!fp && dodup && wanted >= 0) {
        const int saved_errno = errno;
        close(wanted);
        errno = saved_errno;
    }
    if (!fp && wanted < 0 && errno == 0) errno = EBADF;
}

bool opening::dup_of_handle(int dodup) {
    IO* thatio;
    if (num > 0) {
        thatio = S_dup_source_io(*svp);
    } else {
        GV* thatgv = Zarn_gv_fetchpvn_flags(type, static_cast<STRLEN>(tend - type), 0, SVt_PVIO);
        thatio = glob_io(thatgv);
    }
    // A source that cannot be found ends the open at once with EINVAL. One that exists but is not
    // open sets EBADF and leaves fp null, which Zarn_do_openn treats as a failed open.
    if (!thatio) {
        errno = EINVAL;
        return fail();
    }
    ZarnIO* that_fp = IoIFP(thatio);
    if (!that_fp) {
        errno = EBADF;
        fp = nullptr;
        return true;
    }
    // Both streams will share one file position, so output still buffered in the old one is
    // written before the new one can write.
    Zarn_ZarnIO_flush(that_fp);
    if (that_fp == Zarn_ZarnIO_stdout() || that_fp == Zarn_ZarnIO_stderr())
        IoTYPE(io) = IoTYPE_WRONLY;
    else if (that_fp == Zarn_ZarnIO_stdin())
        IoTYPE(io) = IoTYPE_RDONLY;
    else if (IoTYPE(thatio) == IoTYPE_SOCKET)
        IoTYPE(io) = IoTYPE_SOCKET;
    fp = ZarnIO_fdupopen(that_fp, nullptr, dodup);
    return true;
}

void opening::check_reopened_std() {
    if (!Zarn_ckwarn(packWARN(WARN_IO))) return;
    if (IoTYPE(io) == IoTYPE_RDONLY && (fp == Zarn_ZarnIO_stdout() || fp == Zarn_ZarnIO_stderr()))
        Zarn_warner(packWARN(WARN_IO), "Filehandle STD%s reopened as %s only for input",
                    fp == Zarn_ZarnIO_stdout() ? "OUT" : "ERR", S_glob_name(gv));
    else if (IoTYPE(io) == IoTYPE_WRONLY && fp == Zarn_ZarnIO_stdin())
        Zarn_warner(packWARN(WARN_IO), "Filehandle STDIN reopened as %s only for output",
                    S_glob_name(gv));
}

// What was opened, by fstat: a socket gets its own kind.
bool opening::note_kind(bool& statted) {
    const int fd = Zarn_ZarnIO_fileno(fp);
    // Pipes and standard streams already have their kind, and a stream without a descriptor cannot
    // be asked. statted then stays false, which tells attach not to look at ZN_statbuf.
    if (!IoTYPE(io) || IoTYPE(io) == IoTYPE_PIPE || IoTYPE(io) == IoTYPE_STD || fd < 0) return true;
    if (fstat(fd, &ZN_statbuf) < 0) return close_and_fail(fp);
    statted = true;
    if (S_ISSOCK(ZN_statbuf.st_mode)) {
        IoTYPE(io) = IoTYPE_SOCKET;
    } else if ((ZN_statbuf.st_mode & S_IFMT) == 0 && IoTYPE(io) != IoTYPE_WRONLY &&
               IoTYPE(io) != IoTYPE_RDONLY) {
        // Some systems report a socket with no file type bits. getsockname settles it: success, or
        // an error other than ENOTSOCK, means a socket. errno is restored because this is a probe
        // and not part of the open.
        char buf[256];
        socklen_t blen = sizeof buf;
        const int saved_errno = errno;
        if (getsockname(fd, reinterpret_cast<struct sockaddr*>(buf), &blen) >= 0 || errno != ENOTSOCK)
            IoTYPE(io) = IoTYPE_SOCKET;
        errno = saved_errno;
    }
    return true;
}

// A reopened standard descriptor keeps its number: the new file is put on
// it and the old stream goes on.
bool opening::keep_std_descriptor(int& fd) {
    // Output written before the reopen must reach the old file while the descriptor still refers
    // to it.
    if (saved.ofp) {
        Zarn_ZarnIO_flush(saved.ofp);
        if (saved.ofp != saved.ifp) Zarn_ZarnIO_close(saved.ofp);
        saved.ofp = nullptr;
    }
    if (saved.fd != fd) {
        // Reopening STDOUT on a file that came up as descriptor 5 puts that file on 1, closes 5,
        // and goes on with the old stream. A child's pid moves along, so a pipe is still found by
        // its new number.
        if (dup2(fd, saved.fd) < 0) {
            saved.ofp = nullptr;
            return close_and_fail(fp);
        }
        S_move_fdpid(fd, saved.fd);
        if (was_fdopen) {
            // The borrowed descriptor must survive the close of its stream.
            const int copy = dup(fd);
            // The flags are read before the stream is closed, because dup2 clears close-on-exec on
            // the descriptor it restores.
            const int flags = fcntl(fd, F_GETFD);
            Zarn_ZarnIO_close(fp);
            if (copy >= 0) {
                dup2(copy, fd);
                if (flags >= 0) fcntl(fd, F_SETFD, flags);
                close(copy);
            }
        } else {
            Zarn_ZarnIO_close(fp);
        }
    }
    // The old stream now leads to the new file, so its error and end-of-file marks from the old
    // one are cleared, and the caller's fd is updated through the reference.
    fp = saved.ifp;
    Zarn_ZarnIO_clearerr(fp);
    fd = Zarn_ZarnIO_fileno(fp);
    return true;
}

// The streams go on the handle; a socket or a character device written to
// gets a second stream for output.
bool opening::attach(int fd, bool statted) {
    set_cloexec_by_maxsysfd(fd);
    IoIFP(io) = fp;
    IoOFP(io) = nullptr;
    IoFLAGS(io) &= static_cast<U8>(~IOf_NOLINE);
    if (!writing) return true;
    // For regular files and the like one stream serves both directions. The device test relies on
    // ZN_statbuf, which is current only when statted is true.
    if (!(IoTYPE(io) == IoTYPE_SOCKET ||
          (IoTYPE(io) == IoTYPE_WRONLY && statted && S_ISCHR(ZN_statbuf.st_mode)))) {
        IoOFP(io) = fp;
        return true;
    }
    char omode[8];
    const char* src = m.text;
    if (*src == IoTYPE_IMPLICIT || *src == IoTYPE_NUMERIC) ++src;
    strncpy(omode, src, sizeof omode - 1);
    omode[sizeof omode - 1] = '\0';
    // The second stream is for output whatever the first was opened with: "r+" becomes "w+", with
    // the numeric mark already skipped.
    omode[0] = 'w';
    IoOFP(io) = ZarnIO_openn(layers, omode, fd, 0, 0, nullptr, 0, svp);
    if (!IoOFP(io)) {
        const int saved_errno = errno;
        Zarn_ZarnIO_close(fp);
        IoIFP(io) = nullptr;
        errno = saved_errno;
        // fp may be the very stream that was set aside, and it has just been closed. Clearing the
        // saved pointer makes fail mark the handle closed and not hand back a dead stream.
        saved.ifp = nullptr;
        return fail();
    }
    return true;
}

}  // namespace

extern "C" bool Zarn_do_openn(GV* gv, const char* oname, I32 len, int as_raw, int rawmode,
                              int rawperm, ZarnIO* supplied_fp, SV** svp, I32 num) {
    IO* io = glob_io_add(gv);
    if (!io) {
        errno = EBADF;
        return false;
    }
    opening op(gv, io, oname, len, svp, num, supplied_fp);
    ZN_forkprocess = 1;
    // The old streams go before the mode text is read, so a failed open still loses an ordinary
    // file; a low descriptor comes back through fail.
    S_close_for_reopen(gv, io, op.saved);

    if (as_raw)
        op.sysopen(rawmode, rawperm);
    else if (!op.by_mode_text())
        return false;

    if (!op.fp) {
        if (IoTYPE(io) == IoTYPE_RDONLY && has_newline(oname, static_cast<STRLEN>(len)))
            Zarn_ck_warner(packWARN(WARN_NEWLINE), "Unsuccessful %s on filename containing newline",
                           "open");
        return op.fail();
    }
    op.check_reopened_std();
    bool statted = false;
    if (!op.note_kind(statted)) return false;
    int fd = Zarn_ZarnIO_fileno(op.fp);
    // This may replace op.fp by the old stream and change fd, so attach must come after it.
    if (op.saved.ifp && !op.keep_std_descriptor(fd)) return false;
    return op.attach(fd, statted);
}

// ================================================================ close
extern "C" bool Zarn_io_close(IO* io, bool not_implicit) {
    bool retval;
    if (IoIFP(io)) {
        if (IoTYPE(io) == IoTYPE_PIPE) {
            const int status = Zarn_my_pclose(IoIFP(io));
            // An explicit close records the child's status and succeeds only when that status is
            // 0. An implicit one leaves the recorded status alone and fails only when the wait
            // itself did.
            if (not_implicit) {
                set_child_status(status);
                retval = ZN_statusvalue == 0;
            } else {
                retval = status != -1;
            }
        } else if (IoTYPE(io) == IoTYPE_STD) {
            retval = true;
        } else {
            // With two streams the output one decides the result. Its error mark is read first,
            // because closing discards it: a write that failed earlier makes the close fail even
            // if the last flush works.
            ZarnIO* main = IoOFP(io) && IoOFP(io) != IoIFP(io) ? IoOFP(io) : IoIFP(io);
            const bool prev_err = Zarn_ZarnIO_error(main) > 0;
            retval = Zarn_ZarnIO_close(main) != -1 && !prev_err;
            if (main != IoIFP(io)) Zarn_ZarnIO_close(IoIFP(io));
        }
        IoOFP(io) = IoIFP(io) = nullptr;
    } else {
        if (not_implicit) errno = EBADF;
        retval = false;
    }
    return retval;
}

extern "C" bool Zarn_do_close(GV* gv, bool not_implicit) {
    if (!gv) gv = ZN_argvgv;
    if (!gv || !isGV_with_GP(gv)) {
        if (not_implicit) errno = EBADF;
        return false;
    }
    IO* io = GvIOp(gv);
    if (!io) {
        if (not_implicit) {
            if (Zarn_ckwarn(packWARN(WARN_UNOPENED)))
                Zarn_report_evil_fh(gv, io, ZN_op ? static_cast<I32>(OpTYPE(ZN_op)) : OP_CLOSE);
            errno = EBADF;
        }
        return false;
    }
    const bool retval = Zarn_io_close(io, not_implicit);
    // The line and page counts are reset by an explicit close only, so line numbering runs on over
    // an implicit one.
    if (not_implicit) {
        IoLINES(io) = 0;
        IoPAGE(io) = 0;
        IoLINES_LEFT(io) = IoPAGE_LEN(io);
    }
    IoTYPE(io) = IoTYPE_CLOSED;
    return retval;
}

// ================================================================ eof, tell, seek
namespace {
inline I32 S_optype(I32 fallback) { return ZN_op ? static_cast<I32>(OpTYPE(ZN_op)) : fallback; }

void S_report_unusable(GV* gv, IO* io, I32 fallback) {
    if (Zarn_ckwarn(packWARN2(WARN_UNOPENED, WARN_CLOSED)))
        Zarn_report_evil_fh(gv, io, S_optype(fallback));
    errno = EBADF;
}
}  // namespace

extern "C" bool Zarn_do_eof(GV* gv) {
    IO* io = glob_io(gv);
    if (!io) return true;
    if (IoTYPE(io) == IoTYPE_WRONLY && Zarn_ckwarn(packWARN(WARN_IO)))
        Zarn_report_evil_fh(gv, io, -2);
    // The input stream is read anew on each pass because moving to the next ARGV file replaces it.
    // Buffered data answers at once; otherwise one character is read and pushed back, with errno
    // kept as it was.
    while (ZarnIO* f = IoIFP(io)) {
        if (ZarnIO_has_cntptr(f) && Zarn_ZarnIO_get_cnt(f) > 0) return false;
        const int saved_errno = errno;
        const int ch = ZarnIO_getc(f);
        errno = saved_errno;
        if (ch != EOF) {
            ZarnIO_ungetc(f, ch);
            return false;
        }
        if (ZarnIO_has_cntptr(f) && ZarnIO_canset_cnt(f) && Zarn_ZarnIO_get_cnt(f) < -1)
            Zarn_ZarnIO_set_cnt(f, -1);
        const bool whole_argv = ZN_op && (ZN_op->flags & OPf_SPECIAL);
        // Only the form of eof marked OPf_SPECIAL, on the ARGV handle, goes on to the next file,
        // so it is true after the last file and not at the end of each.
        if (!whole_argv || gv != ZN_argvgv || !Zarn_nextargv(gv)) return true;
    }
    return true;
}

extern "C" Off_t Zarn_do_tell(GV* gv) {
    IO* io = glob_io(gv);
    if (io && IoIFP(io)) return Zarn_ZarnIO_tell(IoIFP(io));
    S_report_unusable(gv, io, OP_TELL);
    return -1;
}

extern "C" bool Zarn_do_seek(GV* gv, Off_t pos, int whence) {
    IO* io = glob_io(gv);
    if (io && IoIFP(io)) return Zarn_ZarnIO_seek(IoIFP(io), pos, whence) >= 0;
    S_report_unusable(gv, io, OP_SEEK);
    return false;
}

extern "C" Off_t Zarn_do_sysseek(GV* gv, Off_t pos, int whence) {
    IO* io = glob_io(gv);
    // Moves the descriptor directly and takes no account of data buffered in the stream, unlike
    // Zarn_do_seek.
    if (io && IoIFP(io)) return lseek(Zarn_ZarnIO_fileno(IoIFP(io)), pos, whence);
    S_report_unusable(gv, io, OP_SYSSEEK);
    return -1;
}

// ================================================================ default output handle
extern "C" void Zarn_setdefout(GV* gv) {
    // The new handle is counted before the old one is released, so selecting the current handle
    // again does not free it.
    SvREFCNT_inc(gv);
    GV* old = ZN_defoutgv;
    ZN_defoutgv = gv;
    Zarn_sv_free(old);
}

// ---------------------------------------------------------------- flushing everything and I/O on a bad handle
extern "C" I32 Zarn_my_fflush_all(void) { return Zarn_ZarnIO_flush(nullptr); }

namespace {

const char* S_handle_name(GV* gv) {
    if (!gv || !isGV_with_GP(gv) || !GvGP(gv)) return nullptr;
    GV* egv = GvEGV(gv) ? GvEGV(gv) : gv;
    const HEK* hek = GvNAME_HEK(egv);
    return hek && HEK_LEN(hek) > 0 ? HEK_KEY(hek) : nullptr;
}

const char* S_op_text(I32 op) {
    if (op == OP_READLINE) return "readline";
    if (op == OP_LEAVEWRITE) return "write";
    // Negative codes and codes past the table give an empty text and do not index it.
    if (op < 0 || static_cast<unsigned>(op) >= MAXO) return "";
    return ZN_op_desc[op];
}

bool S_has_real_dirhandle(IO* io) { return IoDIRP(io) && !(IoFLAGS(io) & IOf_FAKE_DIRP); }

}  // namespace

extern "C" void Zarn_report_evil_fh(const GV* cgv, const IO* cio, I32 op) {
    GV* gv = const_cast<GV*>(cgv);
    IO* io = const_cast<IO*>(cio);
    const char* name = S_handle_name(gv);

    // These two values are not ops but name a wrong direction: -1 ends the message with "input"
    // and -2 with "output", as when Zarn_do_eof meets a write-only handle.
    if (op == -1 || op == -2) {
        if (!Zarn_ckwarn(packWARN(WARN_IO))) return;
        const char* direction = op == -1 ? "in" : "out";
        if (name)
            Zarn_warner(packWARN(WARN_IO), "Filehandle %s opened only for %sput", name, direction);
        else
            Zarn_warner(packWARN(WARN_IO), "Filehandle opened only for %sput", direction);
        return;
    }

    const bool closed = gv && io && IoTYPE(io) == IoTYPE_CLOSED;
    const U32 category = closed ? packWARN(WARN_CLOSED) : packWARN(WARN_UNOPENED);
    if (!Zarn_ckwarn(category)) return;

    const char* state = closed ? "closed" : "unopened";
    const char* func = S_op_text(op);
    // File tests print without parentheses. This test and the socket test below compare ranges, so
    // they depend on the op codes of each group being consecutive.
    const char* pars = op >= OP_FTRREAD && op <= OP_FTBINARY ? "" : "()";
    const bool socket = (op >= OP_SEND && op <= OP_GETPEERNAME) || (gv && io && IoTYPE(io) == IoTYPE_SOCKET);
    const char* kind = socket ? "socket" : "filehandle";

    if (name) {
        Zarn_warner(category, "%s%s on %s %s %s", func, pars, state, kind, name);
        // The hint appears when the same name also holds a directory handle, which suggests that a
        // directory call was meant.
        if (io && S_has_real_dirhandle(io))
            Zarn_warner(category, "\t(Are you trying to call %s%s on dirhandle %s?)\n", func, pars, name);
    } else {
        Zarn_warner(category, "%s%s on %s %s", func, pars, state, kind);
        if (gv && io && S_has_real_dirhandle(io))
            Zarn_warner(category, "\t(Are you trying to call %s%s on dirhandle?)\n", func, pars);
    }
}

// The descriptor of STDERR (or of the standard error stream when STDERR is
// gone), for the out-of-memory message, which must not allocate.
int stderr_descriptor() {
    ZarnIO* fp = nullptr;
    if (ZN_stderrgv && SvTYPE(ZN_stderrgv) == SVt_PVGV && isGV_with_GP(ZN_stderrgv)) {
        IO* io = GvIOp(ZN_stderrgv);
        if (io) fp = IoOFP(io);
    }
    // Also reached when STDERR exists but has no output stream.
    if (!fp) fp = Zarn_ZarnIO_stderr();
    return Zarn_ZarnIO_fileno(fp);
}

// Writes out what the output streams hold, the standard ones first, for an
// exit that cannot take the normal path.
void flush_output_streams() {
    // Handles are flushed through their output streams, and a glob that is missing or no longer a
    // real glob is passed over, as this can run in a half torn-down interpreter.
    for (GV* gv : {ZN_defoutgv, ZN_stderrgv}) {
        if (!gv || SvTYPE(gv) != SVt_PVGV || !isGV_with_GP(gv)) continue;
        IO* io = GvIOp(gv);
        if (io && IoOFP(io)) Zarn_ZarnIO_flush(IoOFP(io));
    }
    for (ZarnIO* f : {Zarn_ZarnIO_stdout(), Zarn_ZarnIO_stderr()})
        if (f) Zarn_ZarnIO_flush(f);
    // The null argument covers the remaining streams of the layer system; the call after it does
    // the same for C stdio, which buffers separately.
    Zarn_ZarnIO_flush(nullptr);
    std::fflush(nullptr);
}
