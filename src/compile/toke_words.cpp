// Words: keywords, built-in function tokens with their op types, labels,
// sub calls of every shape, method names and plain barewords; the keyword
// plug-in hook, imported overrides of built-ins and the CORE:: prefixes.
#include <cstring>

#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "value/sv_conv.h"
#include "value/sv_format.h"
#include "compile/toke_internal.h"
#include "value/utf8.h"

using namespace toke;

namespace {

// ---------------------------------------------------------------- built-in functions
enum builtin_kind : U8 {
    BI_UNARY,       // named unary operator, a term follows
    BI_UNARY_DOR,   // named unary operator defaulting to $_: "//" is defined-or
    BI_NOARGS,      // takes no arguments
    BI_LIST,        // list operator, a term follows
    BI_LIST_REF,    // list operator taking a handle or block first
    BI_REL,         // string comparison (lt gt le ge)
    BI_EQ,          // string equality (eq ne cmp)
};

// One row of the table below: the keyword number, which lex_builtin handling it gets, and the op
// type that handling passes on to the parser.
struct builtin {
    I32 key;
    builtin_kind kind;
    U16 optype;
};

// Row order does not matter, because builtin_index re-sorts the rows by key; if a key were listed
// twice, the later row would win. lex_keyword consults this table before its switch, so adding a
// row here for a keyword that has its own case, such as KEY_print, would make that case
// unreachable.
constexpr builtin builtins[] = {
    {KEY_abs, BI_UNARY, OP_ABS}, {KEY_alarm, BI_UNARY, OP_ALARM}, {KEY_caller, BI_UNARY, OP_CALLER},
    {KEY_chdir, BI_UNARY, OP_CHDIR}, {KEY_chomp, BI_UNARY, OP_CHOMP}, {KEY_chop, BI_UNARY, OP_CHOP},
    {KEY_chr, BI_UNARY, OP_CHR}, {KEY_chroot, BI_UNARY, OP_CHROOT}, {KEY_close, BI_UNARY, OP_CLOSE},
    {KEY_closedir, BI_UNARY, OP_CLOSEDIR}, {KEY_cos, BI_UNARY, OP_COS},
    {KEY_dbmclose, BI_UNARY, OP_DBMCLOSE}, {KEY_defined, BI_UNARY, OP_DEFINED},
    {KEY_delete, BI_UNARY, OP_DELETE}, {KEY_each, BI_UNARY, OP_EACH}, {KEY_eof, BI_UNARY, OP_EOF},
    {KEY_exists, BI_UNARY, OP_EXISTS}, {KEY_exit, BI_UNARY, OP_EXIT}, {KEY_exp, BI_UNARY, OP_EXP},
    {KEY_fileno, BI_UNARY, OP_FILENO}, {KEY_getgrgid, BI_UNARY, OP_GGRGID},
    {KEY_getgrnam, BI_UNARY, OP_GGRNAM}, {KEY_gethostbyname, BI_UNARY, OP_GHBYNAME},
    {KEY_getnetbyname, BI_UNARY, OP_GNBYNAME}, {KEY_getpeername, BI_UNARY, OP_GETPEERNAME},
    {KEY_getpgrp, BI_UNARY, OP_GETPGRP}, {KEY_getprotobyname, BI_UNARY, OP_GPBYNAME},
    {KEY_getpwnam, BI_UNARY, OP_GPWNAM}, {KEY_getpwuid, BI_UNARY, OP_GPWUID},
    {KEY_getsockname, BI_UNARY, OP_GETSOCKNAME}, {KEY_gmtime, BI_UNARY, OP_GMTIME},
    {KEY_hex, BI_UNARY, OP_HEX}, {KEY_int, BI_UNARY, OP_INT}, {KEY_keys, BI_UNARY, OP_KEYS},
    {KEY_lc, BI_UNARY, OP_LC}, {KEY_lcfirst, BI_UNARY, OP_LCFIRST}, {KEY_length, BI_UNARY, OP_LENGTH},
    {KEY_localtime, BI_UNARY, OP_LOCALTIME}, {KEY_lock, BI_UNARY, OP_LOCK}, {KEY_log, BI_UNARY, OP_LOG},
    {KEY_lstat, BI_UNARY, OP_LSTAT}, {KEY_oct, BI_UNARY, OP_OCT}, {KEY_ord, BI_UNARY, OP_ORD},
    {KEY_prototype, BI_UNARY, OP_PROTOTYPE}, {KEY_quotemeta, BI_UNARY, OP_QUOTEMETA},
    {KEY_rand, BI_UNARY, OP_RAND}, {KEY_readdir, BI_UNARY, OP_READDIR}, {KEY_ref, BI_UNARY, OP_REF},
    {KEY_reset, BI_UNARY, OP_RESET}, {KEY_rewinddir, BI_UNARY, OP_REWINDDIR},
    {KEY_rmdir, BI_UNARY, OP_RMDIR}, {KEY_scalar, BI_UNARY, OP_SCALAR},
    {KEY_sethostent, BI_UNARY, OP_SHOSTENT}, {KEY_setnetent, BI_UNARY, OP_SNETENT},
    {KEY_setprotoent, BI_UNARY, OP_SPROTOENT}, {KEY_setservent, BI_UNARY, OP_SSERVENT},
    {KEY_sin, BI_UNARY, OP_SIN}, {KEY_sleep, BI_UNARY, OP_SLEEP}, {KEY_sqrt, BI_UNARY, OP_SQRT},
    {KEY_srand, BI_UNARY, OP_SRAND}, {KEY_stat, BI_UNARY, OP_STAT}, {KEY_study, BI_UNARY, OP_STUDY},
    {KEY_tell, BI_UNARY, OP_TELL}, {KEY_telldir, BI_UNARY, OP_TELLDIR}, {KEY_tied, BI_UNARY, OP_TIED},
    {KEY_uc, BI_UNARY, OP_UC}, {KEY_ucfirst, BI_UNARY, OP_UCFIRST}, {KEY_untie, BI_UNARY, OP_UNTIE},
    {KEY_values, BI_UNARY, OP_VALUES}, {KEY_write, BI_UNARY, OP_ENTERWRITE},

    {KEY_getc, BI_UNARY_DOR, OP_GETC}, {KEY_pop, BI_UNARY_DOR, OP_POP}, {KEY_pos, BI_UNARY_DOR, OP_POS},
    {KEY_readline, BI_UNARY_DOR, OP_READLINE}, {KEY_readlink, BI_UNARY_DOR, OP_READLINK},
    {KEY_readpipe, BI_UNARY_DOR, OP_BACKTICK}, {KEY_shift, BI_UNARY_DOR, OP_SHIFT},
    {KEY_umask, BI_UNARY_DOR, OP_UMASK}, {KEY_undef, BI_UNARY_DOR, OP_UNDEF},

    {KEY_break, BI_NOARGS, OP_BREAK}, {KEY_endgrent, BI_NOARGS, OP_EGRENT},
    {KEY_endhostent, BI_NOARGS, OP_EHOSTENT}, {KEY_endnetent, BI_NOARGS, OP_ENETENT},
    {KEY_endprotoent, BI_NOARGS, OP_EPROTOENT}, {KEY_endpwent, BI_NOARGS, OP_EPWENT},
    {KEY_endservent, BI_NOARGS, OP_ESERVENT}, {KEY_fork, BI_NOARGS, OP_FORK},
    {KEY_getgrent, BI_NOARGS, OP_GGRENT}, {KEY_gethostent, BI_NOARGS, OP_GHOSTENT},
    {KEY_getlogin, BI_NOARGS, OP_GETLOGIN}, {KEY_getnetent, BI_NOARGS, OP_GNETENT},
    {KEY_getppid, BI_NOARGS, OP_GETPPID}, {KEY_getprotoent, BI_NOARGS, OP_GPROTOENT},
    {KEY_getpwent, BI_NOARGS, OP_GPWENT}, {KEY_getservent, BI_NOARGS, OP_GSERVENT},
    {KEY_setgrent, BI_NOARGS, OP_SGRENT}, {KEY_setpwent, BI_NOARGS, OP_SPWENT},
    {KEY_time, BI_NOARGS, OP_TIME}, {KEY_times, BI_NOARGS, OP_TMS}, {KEY_wait, BI_NOARGS, OP_WAIT},
    {KEY_wantarray, BI_NOARGS, OP_WANTARRAY},

    {KEY_accept, BI_LIST, OP_ACCEPT}, {KEY_atan2, BI_LIST, OP_ATAN2}, {KEY_bind, BI_LIST, OP_BIND},
    {KEY_binmode, BI_LIST, OP_BINMODE}, {KEY_bless, BI_LIST, OP_BLESS}, {KEY_chmod, BI_LIST, OP_CHMOD},
    {KEY_chown, BI_LIST, OP_CHOWN}, {KEY_connect, BI_LIST, OP_CONNECT}, {KEY_crypt, BI_LIST, OP_CRYPT},
    {KEY_dbmopen, BI_LIST, OP_DBMOPEN}, {KEY_die, BI_LIST, OP_DIE}, {KEY_fcntl, BI_LIST, OP_FCNTL},
    {KEY_flock, BI_LIST, OP_FLOCK}, {KEY_formline, BI_LIST, OP_FORMLINE},
    {KEY_gethostbyaddr, BI_LIST, OP_GHBYADDR}, {KEY_getnetbyaddr, BI_LIST, OP_GNBYADDR},
    {KEY_getpriority, BI_LIST, OP_GETPRIORITY}, {KEY_getprotobynumber, BI_LIST, OP_GPBYNUMBER},
    {KEY_getservbyname, BI_LIST, OP_GSBYNAME}, {KEY_getservbyport, BI_LIST, OP_GSBYPORT},
    {KEY_getsockopt, BI_LIST, OP_GSOCKOPT}, {KEY_glob, BI_LIST, OP_GLOB}, {KEY_index, BI_LIST, OP_INDEX},
    {KEY_ioctl, BI_LIST, OP_IOCTL}, {KEY_join, BI_LIST, OP_JOIN}, {KEY_kill, BI_LIST, OP_KILL},
    {KEY_link, BI_LIST, OP_LINK}, {KEY_listen, BI_LIST, OP_LISTEN}, {KEY_mkdir, BI_LIST, OP_MKDIR},
    {KEY_msgctl, BI_LIST, OP_MSGCTL}, {KEY_msgget, BI_LIST, OP_MSGGET}, {KEY_msgrcv, BI_LIST, OP_MSGRCV},
    {KEY_msgsnd, BI_LIST, OP_MSGSND}, {KEY_opendir, BI_LIST, OP_OPEN_DIR}, {KEY_pack, BI_LIST, OP_PACK},
    {KEY_pipe, BI_LIST, OP_PIPE_OP}, {KEY_push, BI_LIST, OP_PUSH}, {KEY_read, BI_LIST, OP_READ},
    {KEY_recv, BI_LIST, OP_RECV}, {KEY_rename, BI_LIST, OP_RENAME}, {KEY_reverse, BI_LIST, OP_REVERSE},
    {KEY_rindex, BI_LIST, OP_RINDEX}, {KEY_seek, BI_LIST, OP_SEEK}, {KEY_seekdir, BI_LIST, OP_SEEKDIR},
    {KEY_select, BI_LIST, OP_SELECT}, {KEY_semctl, BI_LIST, OP_SEMCTL}, {KEY_semget, BI_LIST, OP_SEMGET},
    {KEY_semop, BI_LIST, OP_SEMOP}, {KEY_send, BI_LIST, OP_SEND}, {KEY_setpgrp, BI_LIST, OP_SETPGRP},
    {KEY_setpriority, BI_LIST, OP_SETPRIORITY}, {KEY_setsockopt, BI_LIST, OP_SSOCKOPT},
    {KEY_shmctl, BI_LIST, OP_SHMCTL}, {KEY_shmget, BI_LIST, OP_SHMGET}, {KEY_shmread, BI_LIST, OP_SHMREAD},
    {KEY_shmwrite, BI_LIST, OP_SHMWRITE}, {KEY_shutdown, BI_LIST, OP_SHUTDOWN},
    {KEY_socket, BI_LIST, OP_SOCKET}, {KEY_socketpair, BI_LIST, OP_SOCKPAIR},
    {KEY_splice, BI_LIST, OP_SPLICE}, {KEY_split, BI_LIST, OP_SPLIT}, {KEY_sprintf, BI_LIST, OP_SPRINTF},
    {KEY_substr, BI_LIST, OP_SUBSTR}, {KEY_symlink, BI_LIST, OP_SYMLINK},
    {KEY_syscall, BI_LIST, OP_SYSCALL}, {KEY_sysopen, BI_LIST, OP_SYSOPEN},
    {KEY_sysread, BI_LIST, OP_SYSREAD}, {KEY_sysseek, BI_LIST, OP_SYSSEEK},
    {KEY_syswrite, BI_LIST, OP_SYSWRITE}, {KEY_tie, BI_LIST, OP_TIE}, {KEY_truncate, BI_LIST, OP_TRUNCATE},
    {KEY_unlink, BI_LIST, OP_UNLINK}, {KEY_unpack, BI_LIST, OP_UNPACK}, {KEY_unshift, BI_LIST, OP_UNSHIFT},
    {KEY_utime, BI_LIST, OP_UTIME}, {KEY_vec, BI_LIST, OP_VEC}, {KEY_waitpid, BI_LIST, OP_WAITPID},
    {KEY_warn, BI_LIST, OP_WARN},

    {KEY_exec, BI_LIST_REF, OP_EXEC}, {KEY_grep, BI_LIST_REF, OP_GREPSTART},
    {KEY_map, BI_LIST_REF, OP_MAPSTART}, {KEY_system, BI_LIST_REF, OP_SYSTEM},

    {KEY_lt, BI_REL, OP_SLT}, {KEY_gt, BI_REL, OP_SGT}, {KEY_le, BI_REL, OP_SLE}, {KEY_ge, BI_REL, OP_SGE},
    {KEY_eq, BI_EQ, OP_SEQ}, {KEY_ne, BI_EQ, OP_SNE}, {KEY_cmp, BI_EQ, OP_SCMP},
};

// Built-in of each keyword number, or null.
struct builtin_index {
    // One slot more than KEY_COUNT, so KEY_COUNT itself is a valid index. Slots without a row stay
    // null, which is how lex_keyword knows to go on to its switch.
    const builtin* by_key[KEY_COUNT + 1] = {};
    constexpr builtin_index() {
        // The stored pointers refer to elements of the static table, so they stay valid for the
        // life of the program.
        for (const builtin& b : builtins) by_key[b.key] = &b;
    }
};
// Built during compilation, so a row whose key lies outside by_key is a compile error rather than
// a stray write at startup.
constexpr builtin_index builtin_of;

// Common exit for quote-like constructs whose text has already been scanned. The construct as a
// whole is a term, hence EXP_OPERATOR, and read_pos must already point past the closing delimiter
// when S_sublex_start takes over.
int term_sublex(char* s) {
    lower_statement_line();
    PS()->expectation = EXP_OPERATOR;
    PS()->read_pos = s;
    return S_sublex_start();
}

bool op_pos() { return PS()->expectation == EXP_OPERATOR; }

// There is a single shared buffer, so the next scan into it replaces the word. Callers that still
// need the old text must use or copy it first.
char* token_buf() { return PS()->token_buffer; }

// What a word turned out to be, for the plain-word path.
struct word_state {
    // Length of the word in token_buffer. plain_word raises it when it appends package parts and
    // lowers it when it strips a trailing "::".
    STRLEN len = 0;
    // The sign tells the two uses apart: lex_word stores the negative keyword number of an
    // overridden built-in, while lex_core stores the positive KEY_require or KEY_do. A comparison
    // with KEY_require therefore matches the CORE:: form alone. In plain_word a nonzero value also
    // turns off the second method-call guess.
    I32 orig_keyword = 0;  // the overridden keyword, or CORE:: written before require/do
    GV* gv = nullptr;      // winner of an override, or the glob found for the word
    // Set when the winner came from ZN_globalstash, which makes plain_word spell the name with a
    // CORE::GLOBAL:: prefix.
    bool global_override = false;
};

// Created on first use and then reused, so the text stays until the next declaration overwrites
// it. Prototype warnings and declaration errors print it.
SV* subname_sv() {
    if (!ZN_subname) ZN_subname = Zarn_newSV(0);
    return ZN_subname;
}

// With no current package the name has to carry a package part itself, hence the longer form.
void set_anon_subname() { Zarn_sv_setpv(subname_sv(), ZN_curstash ? "__ANON__" : "__ANON__::__ANON__"); }

// ---------------------------------------------------------------- plain words
CV* sub_of_glob(GV* gv) {
    // A symbol table entry can be a full glob, whose code slot is read, or a bare reference
    // straight to a sub. Null and other shapes give null, so callers can pass a failed lookup
    // without testing it.
    if (!gv) return nullptr;
    if (SvTYPE(gv) == SVt_PVGV && isGV_with_GP(gv)) return GvCVu(gv);
    if (SvROK(gv) && SvTYPE(SvRV(gv)) == SVt_PVCV) return SvRV(gv);
    return nullptr;
}

// The UTF-8 flag is set just for text that needs it: the source is UTF-8, byte semantics are off,
// and the bytes are valid but not pure ASCII. A word like "foo" therefore stays unflagged even in
// UTF-8 source.
void set_word_text(SV* sv, const char* word, STRLEN len) {
    Zarn_sv_setpvn(sv, word, len);
    const U8* u = reinterpret_cast<const U8*>(word);
    if (source_is_utf8() && !IN_BYTES() && Zarn_is_utf8_string(u, len) && !Zarn_is_ascii_string(u, len))
        SvUTF8_on(sv);
}

int plain_word(char* s, word_state& w) {
    // On entry token_buffer holds the first w.len bytes of the word, s points just after them and
    // read_pos still marks where the word began. The tests below run from most to least specific:
    // class name, handle or comparator, "=>" string, call with parentheses, method call, known
    // sub, and at last a bareword.
    parser_state* p = PS();
    char* buf = token_buf();
    const char* base = SvPVX(p->line_buffer);
    // The character just before the word, used to spot "-foo", "&foo" and the like. It is 0 at the
    // start of the buffer, where read_pos[-1] would fall outside it.
    const char lastchar = (p->read_pos == p->prev_prev_token_pos || p->read_pos == base) ? 0 : p->read_pos[-1];
    bool pkgname = false;
    // The first scan stopped at the package separator, so the rest is appended in place behind it.
    // For "Foo::Bar" the buffer holds "Foo" with length 3, the second scan adds "::Bar" with
    // morelen 5, and w.len becomes 8. A separator with nothing valid after it is fatal.
    if (*s == '\'' || (s[0] == ':' && s[1] == ':')) {
        STRLEN morelen = 0;
        s = S_scan_word(s, buf + w.len, sizeof p->token_buffer - w.len, true, &morelen);
        if (!morelen) Zarn_croak("Bad name after %s%s", buf, *s == '\'' ? "'" : "::");
        w.len += morelen;
        pkgname = true;
    }
    if (op_pos()) {
        // A word where an operator was due at the very start of a line points to a semicolon left
        // off the line before, so it gets that warning instead of the general one.
        if (p->read_pos == p->line_start)
            warn_semicolon_missing();
        else
            S_no_op("Bareword", s);
    }
    bool class_name = false;
    // A trailing "::" marks the word as a class name: "Foo::" shrinks from length 5 to 3 and is
    // returned as a bareword even if a sub Foo exists, which is why the glob and override are
    // dropped. The length test keeps a lone "::" from becoming an empty name. The package lookup
    // for the warning runs before the trim and uses the untrimmed name.
    if (w.len > 2 && buf[w.len - 2] == ':' && buf[w.len - 1] == ':') {
        if (Zarn_ckwarn(WARN_BAREWORD) && !Zarn_gv_stashpvn(buf, static_cast<U32>(w.len), 0))
            Zarn_warner(WARN_BAREWORD, "Bareword \"%s\" refers to nonexistent package", buf);
        w.len -= 2;
        buf[w.len] = '\0';
        w.gv = nullptr;
        w.global_override = false;
        class_name = true;
    } else if (!w.gv) {
        w.gv = Zarn_gv_fetchpvn_flags(buf, w.len, GV_NOADD_NOINIT, SVt_PVCV);
    }
    SV* sv = Zarn_newSV(0);
    // The prefix is 14 bytes long and makes the name resolve to the global override instead of a
    // sub in the current package.
    if (w.global_override) {
        Zarn_sv_setpvn(sv, "CORE::GLOBAL::", 14);
        Zarn_sv_catpvn_flags(sv, buf, w.len, 0);
    } else {
        set_word_text(sv, buf, w.len);
    }
    lower_statement_line();
    OP* word = new_const(sv);
    // The op is put in token_value early, so the bareword exits below can return without setting
    // it. Paths that give the op away or free it must replace token_value.opval themselves.
    word->op_private = OPpCONST_BARE;
    p->token_value.opval = word;

    // Op for calling the word as a sub, built before it is known whether there will be a call.
    // Each exit after its creation must either hand it to the parser or release it through
    // drop_rv2cv, which nulls the pointer so that a second call does nothing.
    OP* rv2cv = nullptr;
    CV* cv = nullptr;
    auto drop_rv2cv = [&]() {
        if (rv2cv) Zarn_op_free(rv2cv);
        rv2cv = nullptr;
    };
    auto bareword_warnings_and_return = [&]() -> int {
        // A sigil character touching the word could be a sigil or an operator. It has already been
        // taken as an operator by now, so the warning tells the user which reading won.
        if (lastchar == '*' || lastchar == '%' || lastchar == '&') {
            Zarn_ck_warner_d(WARN_AMBIGUOUS, "Operator or semicolon missing before %c%s", lastchar, buf);
            Zarn_ck_warner_d(WARN_AMBIGUOUS, "Ambiguous use of %c resolved as operator %c", lastchar, lastchar);
        }
        return ret_plain(BAREWORD, s);
    };
    auto plain_bareword = [&]() -> int {
        const U16 last = p->last_list_op_type;
        // After these operators the word may have been meant as a handle or program, but under
        // strict subs the constant is still marked, so it cannot pass unnoticed as a string.
        if ((last == OP_PRINT || last == OP_PRTF || last == OP_SAY || last == OP_SYSTEM || last == OP_EXEC) &&
            (ZN_hints & HINT_STRICT_SUBS))
            word->op_private |= OPpCONST_STRICT;
        // Warns for words made up of lower-case letters alone: "foo" runs to the terminating NUL,
        // while "fooBar" stops at "B" and is left alone. An existing package of that name, or a
        // preceding "-", also silences it.
        if (lastchar != '-' && Zarn_ckwarn(WARN_RESERVED)) {
            const char* d = buf;
            while (is_lower(*d)) d++;
            if (!*d && !Zarn_gv_stashpv(buf, 0)) Zarn_warner(WARN_RESERVED, ZN_warn_reserved, buf);
        }
        drop_rv2cv();
        return bareword_warnings_and_return();
    };
    // Has to come before rv2cv is created, since this exit does not release it.
    if (class_name) return bareword_warnings_and_return();

    // Works on a copy of the name, because sv belongs to the word op and the two ops can be freed
    // independently.
    rv2cv = Zarn_newCVREF(0, new_const(Zarn_newSVsv(sv)));
    cv = sub_of_glob(w.gv);

    // Indirect object of a list operator or named unary operator.
    if (p->prev_prev_token_pos && p->prev_prev_token_pos < p->read_pos &&
        (p->prev_prev_token_pos == p->last_list_op_pos || p->prev_prev_token_pos == p->last_unary_pos) &&
        (p->expectation == EXP_REF ||
         (OA_operand_of(ZN_opargs[p->last_list_op_type], 0) & OA_KIND_MASK) == OA_FILEREF)) {
        // Recorded before spaces are skipped, because the distinction is lost afterwards: "print
        // foo(1)" is a call to foo, whereas in "print foo (1)" foo can still be the handle.
        const bool immediate_paren = *s == '(';
        s = S_skipspace(s);
        if (ident_starts(s) || *s == '$') {
            // A nonzero answer is a finished token for a method call, so it is returned at once
            // and the prepared call op is dropped.
            const int t = S_intuit_method(s, w.gv, cv);
            if (t) {
                drop_rv2cv();
                return t;
            }
        }
        const bool filestat = OA_class_of(ZN_opargs[p->last_list_op_type]) == OC_FILETEST;
        // After sort the word is taken as the comparator even if a sub of that name exists. After
        // other operators it is a handle when no such sub is known, except for map and grep, whose
        // first operand is not a handle. A lone "_" after a file test is accepted in all cases,
        // parenthesis or not.
        if ((!immediate_paren &&
             (p->last_list_op_type == OP_SORT ||
              (!cv && p->last_list_op_type != OP_MAPSTART && p->last_list_op_type != OP_GREPSTART))) ||
            (buf[0] == '_' && buf[1] == '\0' && filestat)) {
            // After a list operator the arguments still follow, as in "print FH 1", so a term
            // comes next. After a unary operator the handle was the whole operand.
            p->expectation = p->last_list_op_pos == p->prev_prev_token_pos ? EXP_TERM : EXP_OPERATOR;
            return plain_bareword();
        }
    }

    p->expectation = EXP_OPERATOR;
    s = S_skipspace(s);

    // lex_word has already looked for "=>" past plain spaces within the buffer; this test looks
    // past whatever S_skipspace skips. The text is set again because an override may have given it
    // the CORE::GLOBAL:: prefix, which must not show up in a string. Words extended with a package
    // part above are excluded.
    if (s[0] == '=' && s[1] == '>' && !pkgname) {
        drop_rv2cv();
        lower_statement_line();
        set_word_text(sv, buf, w.len);
        return ret_term(BAREWORD, s);
    }

    bool constant_call = false;
    if (*s == '(') {
        lower_statement_line();
        // A constant sub called with empty parentheses is folded: for "PI()" or "PI( )" s moves
        // past the ")" and the constant branch further down supplies the value. "PI(1)" has an
        // argument and goes through the ordinary call.
        if (cv && Zarn_cv_const_sv(cv)) {
            char* d = s + 1;
            while (is_blank(*d)) d++;
            if (*d == ')') {
                s = d + 1;
                constant_call = true;
            }
        }
        if (!constant_call) {
            // The call is presented as "&" followed by the name, so the parser sees the same
            // tokens as for "&foo(...)". The name op now belongs to the forced token, hence
            // token_value is cleared.
            p->expectation = EXP_OPERATOR;
            force_op(BAREWORD, word);
            drop_rv2cv();
            p->token_value.opval = nullptr;
            p->token_value.ival = 0;
            return ret_plain('&', s);
        }
    }

    // An unknown word before a variable or block is read as a method with an indirect object, as
    // in "new $class". If a sub of that name is known, it stays a sub call.
    if (!constant_call && (*s == '$' || *s == '{') && !cv) {
        drop_rv2cv();
        p->last_list_op_pos = p->prev_token_pos;
        p->last_list_op_type = OP_METHOD;
        return ret_block(METHOD_NAME, s);
    }

    // An overridden built-in must keep its function-call meaning, so the method guess is skipped
    // for it.
    if (!w.orig_keyword && (ident_starts(s) || *s == '$')) {
        const int t = S_intuit_method(s, w.gv, cv);
        if (t) {
            drop_rv2cv();
            return t;
        }
    }

    if (cv) {
        if (lastchar == '-')
            Zarn_ck_warner_d(WARN_AMBIGUOUS, "Ambiguous use of -%s resolved as -&%s()", buf, buf);
        if (SV* constant = Zarn_cv_const_sv(cv)) {
            drop_rv2cv();
            // The name inside the op is replaced by the sub's constant. The op needs its own
            // reference, since the sub keeps one too, and clearing op_private removes the bareword
            // mark so the value counts as a normal constant.
            SvREFCNT_dec(cSVOPx(word)->sv);
            cSVOPx(word)->sv = SvREFCNT_inc(constant);
            word->op_private = 0;
            return ret_plain(BAREWORD, s);
        }
        // The word op is no longer needed, because rv2cv takes its place as the token value and
        // passes to the parser.
        Zarn_op_free(word);
        p->token_value.opval = rv2cv;
        rv2cv->op_private |= OPpENTERSUB_NOPAREN;
        p->last_list_op_pos = p->prev_token_pos;
        p->last_list_op_type = OP_ENTERSUB;
        // The prototype is stored as the string value of the sub and decides how much the call
        // takes. An empty one takes no arguments, and exactly "$" or "_" makes the call a unary
        // operator. Leading semicolons are skipped after that length test, so ";$" is not unary,
        // while ";&@" before "{" still takes a block.
        if (SvPOK(cv)) {
            const char* proto = SvPVX(cv);
            const STRLEN protolen = SvCUR(cv);
            if (!protolen) return ret_term(SUB_NOARGS, s);
            if (protolen == 1 && (*proto == '$' || *proto == '_')) return ret_operator(SUB_UNARY, s);
            while (*proto == ';') proto++;
            if (*proto == '&' && *s == '{') {
                set_anon_subname();
                return ret_block(SUB_BLOCK_LIST, s);
            }
        }
        // Without a deciding prototype the call is a list operator without parentheses: the marker
        // token goes first and the forced name follows it.
        p->expectation = EXP_TERM;
        force_op(BAREWORD, rv2cv);
        return ret_plain(PLAIN_CALL_MARK, s);
    }

    // No sub, handle or method was found, so under strict subs the constant carries the strict
    // mark; otherwise the word becomes a string after the reserved-word check.
    if (ZN_hints & HINT_STRICT_SUBS) {
        word->op_private |= OPpCONST_STRICT;
        drop_rv2cv();
        return bareword_warnings_and_return();
    }
    return plain_bareword();
}

// ---------------------------------------------------------------- subs and formats
void check_prototype(char* proto) {
    // Squeezes spaces out of the prototype in place and, if the warning is enabled, checks it on
    // the way. The squeezing must happen either way, because the result is stored as the sub's
    // prototype. The argument must be the buffer of quote_text, whose length is corrected at the
    // end.
    const bool warn = Zarn_ckwarn(WARN_ILLEGALPROTO);
    bool bad = false, after_greedy = false, in_brackets = false, must_be_last = false;
    bool underscore = false, seen_underscore = false;
    char greedy = 0;
    STRLEN n = 0;
    for (char* q = proto; *q; ++q) {
        if (is_space_char(*q)) continue;
        // n never runs ahead of the read position, so writing into the same buffer cannot
        // overwrite unread characters.
        proto[n++] = *q;
        if (!warn) continue;
        // Reached for a character that follows a slurping "@" or "%". In "@$" the "@" sets
        // must_be_last and the "$" then sets after_greedy.
        if (must_be_last) after_greedy = true;
        if (!std::strchr("$@%*;[]&\\_", *q)) {
            bad = true;
            continue;
        }
        // After "_" a ";" or the end is accepted: "_;$" passes and "_$" is reported.
        if (underscore) {
            if (*q != ';') bad = true;
            underscore = false;
        }
        if (*q == '[')
            in_brackets = true;
        else if (*q == ']')
            in_brackets = false;
        else if ((*q == '@' || *q == '%') && (n < 2 || proto[n - 2] != '\\') && !in_brackets) {
            // n already counts the current character, so proto[n - 2] is the previous non-space
            // one. That makes "\@" a reference to one array, not a slurping argument, and
            // characters inside brackets are alternatives that do not slurp either.
            must_be_last = true;
            greedy = *q;
        } else if (*q == '_') {
            underscore = seen_underscore = true;
        }
    }
    proto[n] = '\0';
    SvCUR(PS()->quote_text) = n;
    if (after_greedy)
        Zarn_warner(WARN_ILLEGALPROTO, "Prototype after '%c' for %-p : %s", greedy, subname_sv(), proto);
    if (bad)
        Zarn_warner(WARN_ILLEGALPROTO, "Illegal character %sin prototype for %-p : %s",
                    seen_underscore ? "after '_' " : "", subname_sv(), proto);
}

int sub_or_format(char* s, I32 key) {
    // Handles named and anonymous subs, lexical subs and formats after their keyword. Tokens are
    // forced in reverse, the prototype before the name, so the parser receives the keyword, then
    // the name, then the prototype.
    parser_state* p = PS();
    s = S_skipspace(s);
    bool have_name = false;
    // A local copy, because the name is not forced until the prototype and following spaces have
    // been scanned, and the shared token buffer may not last that long.
    char name_buf[sizeof p->token_buffer];
    STRLEN name_len = 0;
    U8 attrful;
    if (ident_starts(s) || *s == '\'' || (s[0] == ':' && s[1] == ':')) {
        p->expectation = EXP_BLOCK;
        attrful = EXP_ATTR_BLOCK;
        char* tmpbuf = name_buf;
        STRLEN len = 0;
        char* d = S_scan_word(s, tmpbuf, sizeof name_buf, true, &len);
        name_len = len;
        SV* name = subname_sv();
        // A qualified name is kept as written; others get the current package in front, so "foo"
        // in package Bar becomes "Bar::foo". This full form is for messages, while the forced
        // token uses the name as written.
        if (std::memchr(tmpbuf, ':', len)) {
            Zarn_sv_setpvn(name, tmpbuf, len);
        } else {
            if (ZN_curstname)
                Zarn_sv_setpvn(name, HEK_KEY(ZN_curstname), HEK_LEN(ZN_curstname));
            else
                Zarn_sv_setpvn(name, "", 0);
            Zarn_sv_catpvn_flags(name, "::", 2, 0);
            Zarn_sv_catpvn_flags(name, tmpbuf, len, 0);
        }
        s = S_skipspace(d);
        have_name = true;
    } else {
        if (key == KEY_my) Zarn_croak("Missing name in \"my sub\"");
        p->expectation = EXP_TERM_BLOCK;
        attrful = EXP_ATTR_TERM;
        // Placeholder for messages issued before set_anon_subname gives the final name.
        Zarn_sv_setpv(subname_sv(), "?");
    }
    auto force_name = [&]() { force_op(BAREWORD, new_bareword(name_buf, name_len)); };
    if (key == KEY_format) {
        if (*s == '=') p->format_bracket_level = p->bracket_depth + 1;
        if (have_name) force_name();
        return ret_operator(KW_FORMAT, s);
    }
    bool have_proto = false;
    if (*s == '(') {
        s = S_scan_str(s, false, false);
        if (!s) Zarn_croak("Prototype not terminated");
        check_prototype(SvPVX(p->quote_text));
        have_proto = true;
        s = S_skipspace(s);
    }
    // A single ":" starts attributes, so the expectation switches to the attribute state chosen
    // above for the named or the anonymous form. "::" is ruled out since it is a package
    // separator.
    if (s[0] == ':' && s[1] != ':') {
        p->expectation = attrful;
    } else if (*s != '{' && key == KEY_sub) {
        // Without a body just a forward declaration is possible. It needs a name and must end at
        // ";" or at the "}" closing the enclosing block.
        if (!have_name) Zarn_croak("Illegal declaration of anonymous subroutine");
        if (*s != ';' && *s != '}') Zarn_croak("Illegal declaration of subroutine %-p", subname_sv());
    }
    if (have_proto) {
        SV* proto = p->quote_text;
        // The text now belongs to the constant op, so the parser state must let go of it.
        p->quote_text = nullptr;
        force_op(TERM_VALUE, new_const(proto));
    }
    if (!have_name) {
        set_anon_subname();
        return ret_plain(KW_ANON_SUB, s);
    }
    force_name();
    return ret_plain(key == KEY_my ? KW_MY_SUB : KW_SUB, s);
}

// ---------------------------------------------------------------- keyword handlers
int lex_qw(char* s) {
    // Turns qw(a b) into three tokens: "(", one TERM_VALUE holding the list of two constants, and
    // ")".
    parser_state* p = PS();
    s = S_scan_str(s, false, false);
    if (!s) S_missingterm(nullptr);
    p->expectation = EXP_OPERATOR;
    // The closing parenthesis is forced before the words because the token forced last is
    // delivered first.
    force_int(')', 0);
    SV* text = p->quote_text;
    p->quote_text = nullptr;
    OP* words = nullptr;
    if (SvCUR(text)) {
        bool warned = false;
        STRLEN len = 0;
        const char* d = Zarn_sv_pvn_force_flags(text, &len, 0);
        while (len) {
            for (; len && is_space_char(*d); --len, ++d) {}
            if (!len) break;
            const char* b = d;
            // Checks characters for commas and "#" until a word has triggered a warning; later
            // words then take the plain scan, so a long comma-separated list does not warn word by
            // word.
            if (!warned && Zarn_ckwarn(WARN_QW)) {
                for (; len && !is_space_char(*d); --len, ++d) {
                    if (*d == ',') {
                        Zarn_warner(WARN_QW, "Possible attempt to separate words with commas");
                        warned = true;
                    } else if (*d == '#') {
                        Zarn_warner(WARN_QW, "Possible attempt to put comments in qw() list");
                        warned = true;
                    }
                }
            } else {
                for (; len && !is_space_char(*d); --len, ++d) {}
            }
            // Words are copies, so each must take over the UTF-8 flag, and the source text can be
            // released after the loop.
            SV* word = Zarn_newSVpvn(b, d - b);
            if (SvUTF8(text)) SvUTF8_on(word);
            words = Zarn_append_elem(OP_LIST, words, new_const(S_tokeq(word)));
        }
        // An empty or all-space qw() forces no list, leaving just "()".
        if (words) force_op(TERM_VALUE, words);
    }
    SvREFCNT_dec(text);
    p->expectation = EXP_TERM;
    return ret_plain('(', s);
}

int lex_for(char* s) {
    parser_state* p = PS();
    p->token_value.ival = static_cast<I32>(cur_line());
    s = S_skipspace(s);
    // Looks ahead with q to make sure a loop variable follows, while s stays put so the
    // declaration is lexed normally afterwards. For "for my Dog $x" q passes "my", then the class
    // name, and must land on "$". "for (" does not start with an identifier and skips the check.
    if (p->expectation == EXP_STATEMENT && ident_starts(s)) {
        char* q = s;
        if (p->buffer_end - q >= 3 && std::strncmp(q, "my", 2) == 0 && is_space_char(q[2]))
            q += 2;
        else if (p->buffer_end - q >= 4 && std::strncmp(q, "our", 3) == 0 && is_space_char(q[3]))
            q += 3;
        q = S_skipspace(q);
        if (ident_starts(q)) {
            char name[sizeof p->token_buffer];
            STRLEN len = 0;
            q = S_scan_word(q, name, sizeof name, true, &len);
            q = S_skipspace(q);
        }
        if (*q != '$') Zarn_croak("Missing $ on loop variable");
    }
    return ret_operator(KW_FOR, s);
}

int lex_require(char* s, const word_state& w) {
    parser_state* p = PS();
    s = S_skipspace(s);
    // Tries a version first, then a module name. For "v" plus a digit S_force_version may decline
    // and leave s on the "v"; the comma expression detects that and treats the text as a word
    // after all.
    if (is_digit(*s)) {
        s = S_force_version(s, false);
    } else if (*s != 'v' || !is_digit(s[1]) || (s = S_force_version(s, true), *s == 'v')) {
        // Emptied first, so that a name found in the buffer afterwards must have come from
        // S_force_word. The package is created just when a token was really forced as well.
        p->token_buffer[0] = '\0';
        const I32 before = p->forced_count;
        s = S_force_word(s, BAREWORD, true, true, false);
        if (p->forced_count > before && ident_starts(p->token_buffer))
            Zarn_gv_stashpvn(p->token_buffer, static_cast<U32>(std::strlen(p->token_buffer)), GV_ADD);
        else if (*s == '<')
            Zarn_yyerror("<> should be quotes");
    }
    // 1 marks the CORE::require spelling recorded by lex_core, 0 the plain one.
    p->token_value.ival = w.orig_keyword == KEY_require ? 1 : 0;
    p->expectation = EXP_TERM;
    p->read_pos = s;
    // These two are set by hand so that plain_word treats the next word as the operand of a unary
    // operator.
    p->last_unary_pos = p->prev_token_pos;
    p->last_list_op_type = OP_REQUIRE;
    S_skipspace(s);
    return KW_REQUIRE;
}

int lex_open(char* s) {
    s = S_skipspace(s);
    if (ident_starts(s)) {
        const char* d = s;
        while (word_continues(d)) d += source_is_utf8() ? ZN_utf8skip[uchar(*d)] : 1;
        const char* t = d;
        while (is_space_char(*t)) t++;
        // Catches "open FOO || die", where "||" binds to FOO instead of to the result of open. The
        // test of *t comes first because strchr also matches the terminating NUL, and "=>" is
        // exempt because it is not an assignment.
        if (*t && std::strchr("|&*+-=!?:.", *t) && Zarn_ckwarn_d(WARN_PRECEDENCE) && !(t[0] == '=' && t[1] == '>')) {
            const int n = static_cast<int>(d - s);
            Zarn_warner(WARN_PRECEDENCE, "Precedence problem: open %.*s should be open(%.*s)", n, s, n, s);
        }
    }
    return S_lop(OP_OPEN, EXP_TERM, s);
}

int lex_declaration(char* s, I32 key) {
    parser_state* p = PS();
    // Stored before anything else is scanned, so it is in place when the variable itself is lexed.
    p->declaring = static_cast<U16>(key);
    s = S_skipspace(s);
    if (ident_starts(s)) {
        STRLEN len = 0;
        s = S_scan_word(s, p->token_buffer, sizeof p->token_buffer, true, &len);
        // "my sub foo" leaves for the sub path with the declaring keyword as key. Another word
        // here is a class, as in "my Dog $x", and an unknown class is reported but lexing goes on.
        if (len == 3 && std::strncmp(p->token_buffer, "sub", 3) == 0) return sub_or_format(s, key);
        p->declared_class = S_find_in_my_stash(p->token_buffer, len);
        if (!p->declared_class) {
            p->read_pos = s;
            Zarn_yyerror(Zarn_form("No such class %.1000s", p->token_buffer));
        }
    }
    p->token_value.ival = 1;
    return ret_operator(KW_MY, s);
}

int lex_builtin(const builtin& b, char* s) {
    // Looks up globals with an add flag so that they exist before the op that uses them, for
    // instance %ENV for chdir. These side effects must come before the token is returned below.
    switch (b.key) {
    case KEY_chdir: Zarn_gv_fetchpvn_flags("ENV", 3, GV_ADD | GV_NOTQUAL, SVt_PVHV); break;
    case KEY_write: Zarn_gv_fetchpvn_flags("\f", 1, GV_ADD | GV_NOTQUAL, SVt_PV); break;
    case KEY_dbmopen: Zarn_gv_fetchpvn_flags("Anytie::ISA", 11, GV_ADDMULTI, SVt_PVAV); break;
    case KEY_die:
    case KEY_warn: ZN_hints |= HINT_BLOCK_SCOPE; break;
    default: break;
    }
    switch (b.kind) {
    case BI_UNARY: return ret_unary(b.optype, s);
    // The operand is optional, so in "shift // 0" the "//" has to be the defined-or operator and
    // not an empty pattern.
    case BI_UNARY_DOR: return ret_unary(b.optype, s, EXP_TERM_OR_DOR);
    case BI_NOARGS: return ret_noargs(b.optype, s);
    case BI_LIST: return S_lop(b.optype, EXP_TERM, s);
    case BI_LIST_REF: return S_lop(b.optype, EXP_REF, s);
    case BI_REL: return ret_comparison(REL_OP, b.optype, s);
    case BI_EQ: return ret_comparison(EQ_OP, b.optype, s);
    }
    return ret_plain(BAREWORD, s);
}

int lex_print(char* s, I32 optype) {
    // Needs the keyword's own text, so it runs while token_buffer still holds it. The EXP_REF
    // below is what lets plain_word consider the next word as a handle.
    S_checkcomma(s, token_buf(), "filehandle");
    return S_lop(optype, EXP_REF, s);
}

int lex_sort(char* s) {
    parser_state* p = PS();
    S_checkcomma(s, token_buf(), "subroutine name");
    s = S_skipspace(s);
    if (*s == ';' || *s == ')') Zarn_croak("sort is now a reserved word");
    p->expectation = EXP_TERM;
    // A comparator name is forced ahead of the list, so this must happen before S_lop returns the
    // operator token.
    s = S_force_word(s, BAREWORD, true, true, false);
    return S_lop(OP_SORT, EXP_REF, s);
}

int lex_q_string(char* s, I32 optype) {
    parser_state* p = PS();
    s = S_scan_str(s, false, false);
    if (!s) S_missingterm(nullptr);
    p->token_value.ival = optype;
    // The IV slot of the text holds the delimiter. A single quote there would make qq'$x' look
    // like a non-interpolating string, so it is cleared.
    if (optype == OP_STRINGIFY && SvIVX(p->quote_text) == '\'') SvIVX(p->quote_text) = 0;
    return term_sublex(s);
}

// Declared ahead because lex_core and lex_keyword call each other.
int lex_keyword(I32 key, char* s, word_state& w);

int lex_core(char* s, word_state& w) {
    // CORE without "::" is an ordinary word.
    if (!(s[0] == ':' && s[1] == ':')) return plain_word(s, w);
    s += 2;
    STRLEN len = 0;
    // Overwrites "CORE" in token_buffer with the keyword after it, so later messages and scans see
    // the keyword.
    s = S_scan_word(s, token_buf(), sizeof PS()->token_buffer, false, &len);
    I32 key = Zarn_keyword(token_buf(), static_cast<I32>(len), false);
    if (!key) Zarn_croak("CORE::%s is not a keyword", token_buf());
    // A negative number marks a keyword that may be overridden. Flipping the sign and going
    // straight to lex_keyword bypasses the override search in lex_word, which is the point of the
    // prefix.
    if (key < 0)
        key = -key;
    else if (key == KEY_require || key == KEY_do)
        w.orig_keyword = key;
    w.len = len;
    return lex_keyword(key, s, w);
}

int lex_keyword(I32 key, char* s, word_state& w) {
    // The key must be zero or positive here: it indexes by_key directly, so callers flip negative
    // numbers first. Zero means an ordinary or overridden word.
    parser_state* p = PS();
    if (key == 0) return plain_word(s, w);
    if (const builtin* b = builtin_of.by_key[key]) return lex_builtin(*b, s);
    switch (key) {
    case KEY___FILE__: {
        const char* f = CopFILE(ZN_curcop);
        p->token_value.opval = new_const(Zarn_newSVpv(f ? f : "", 0));
        return ret_term(TERM_VALUE, s);
    }
    case KEY___LINE__:
        p->token_value.opval = new_const(Zarn_newSVpvf("%ld", static_cast<long>(cur_line())));
        return ret_term(TERM_VALUE, s);
    case KEY___PACKAGE__: {
        SV* name = Zarn_newSV(0);
        // Outside a package the constant is left undefined.
        if (ZN_curstash && HvNAME_get(ZN_curstash)) Zarn_sv_set_stash_name(name, ZN_curstash);
        p->token_value.opval = new_const(name);
        return ret_term(TERM_VALUE, s);
    }
    case KEY___DATA__:
    case KEY___END__: return lex_data_section(key == KEY___DATA__);
    case KEY_AUTOLOAD: case KEY_BEGIN: case KEY_UNITCHECK: case KEY_DESTROY:
    case KEY_END: case KEY_INIT: case KEY_CHECK:
        // At the start of a statement these names declare a sub even without the sub keyword.
        // Scanning restarts at read_pos, the beginning of the word, so sub_or_format picks it up
        // as the sub's name.
        if (p->expectation == EXP_STATEMENT) return sub_or_format(p->read_pos, KEY_sub);
        return plain_word(s, w);
    case KEY_CORE: return lex_core(s, w);
    case KEY_and: return ret_operator(LOW_AND, s);
    case KEY_or:
    case KEY_xor:
        p->token_value.ival = key == KEY_or ? OP_OR : OP_XOR;
        return ret_operator(LOW_OR, s);
    case KEY_not:
        // Spaces are skipped just when "(" does not follow directly. "not(...)" and "not (...)"
        // both become a function-style call, and other forms become the low-precedence operator.
        if (*s == '(' || (s = S_skipspace(s), *s == '(')) {
            p->token_value.ival = OP_NOT;
            p->expectation = EXP_OPERATOR;
            return ret_plain(FUNC_UNARY_PAREN, s);
        }
        return ret_operator(LOW_NOT, s);
    case KEY_x:
        // Repetition applies where an operator is due, including the "x=" form; elsewhere x can be
        // a sub or a plain word.
        if (op_pos()) {
            p->token_value.ival = OP_REPEAT;
            return ret_operator_assign(MUL_OP, s);
        }
        S_check_uni();
        return plain_word(s, w);
    // The line is kept with the token because the condition and block may end many lines further
    // on.
    case KEY_if: p->token_value.ival = static_cast<I32>(cur_line()); return ret_operator(KW_IF, s);
    case KEY_unless: p->token_value.ival = static_cast<I32>(cur_line()); return ret_operator(KW_UNLESS, s);
    case KEY_while: p->token_value.ival = static_cast<I32>(cur_line()); return ret_operator(KW_WHILE, s);
    case KEY_until: p->token_value.ival = static_cast<I32>(cur_line()); return ret_operator(KW_UNTIL, s);
    case KEY_elsif: p->token_value.ival = static_cast<I32>(cur_line()); return ret_operator(KW_ELSIF, s);
    case KEY_given: p->token_value.ival = static_cast<I32>(cur_line()); return ret_operator(KW_GIVEN, s);
    case KEY_when: p->token_value.ival = static_cast<I32>(cur_line()); return ret_operator(KW_WHEN, s);
    case KEY_for:
    case KEY_foreach: return lex_for(s);
    case KEY_else: return ret_block(KW_ELSE, s);
    case KEY_default: return ret_block(KW_DEFAULT, s);
    case KEY_continue:
        if ((ZN_hints & HINT_LOCALIZE_HH_BIT) && S_feature_is_enabled("switch", 6)) {
            char* t = S_skipspace(s);
            // With the switch feature on, "continue" without a block is an operator of its own;
            // with a block, or with the feature off, it is the loop's continue block.
            if (*t != '{') return ret_noargs(OP_CONTINUE, t);
            return ret_block(KW_CONTINUE, t);
        }
        return ret_block(KW_CONTINUE, s);
    case KEY_last: case KEY_next: case KEY_redo: case KEY_dump: case KEY_goto: {
        s = S_force_word(s, BAREWORD, true, false, false);
        I32 op = OP_LAST;
        if (key == KEY_next) op = OP_NEXT;
        else if (key == KEY_redo) op = OP_REDO;
        else if (key == KEY_dump) op = OP_DUMP;
        else if (key == KEY_goto) op = OP_GOTO;
        p->token_value.ival = op;
        return ret_operator(LOOP_CONTROL, s);
    }
    case KEY_return:
        p->token_value.ival = OP_RETURN;
        return ret_operator(LIST_OP, s);
    case KEY_do:
        s = S_skipspace(s);
        if (*s == '{') return ret_term_block(KW_DO, s);
        // A word after do is forced as a name, while a quoted file name is left for the normal
        // lexing of strings.
        if (*s != '\'') s = S_force_word(s, BAREWORD, true, true, false);
        p->token_value.ival = w.orig_keyword == KEY_do ? 1 : 0;
        return ret_operator(KW_DO, s);
    case KEY_eval:
        s = S_skipspace(s);
        // A block and a string eval are different ops, so the choice is made on the next non-space
        // character.
        if (*s == '{') return ret_unary(OP_ENTERTRY, s, EXP_TERM_BLOCK, false);
        return ret_unary(OP_ENTEREVAL, s, EXP_TERM, false);
    case KEY_local:
        p->token_value.ival = 0;
        return ret_operator(KW_LOCAL, s);
    case KEY_my:
    case KEY_our:
    case KEY_state: return lex_declaration(s, key);
    case KEY_sub:
    case KEY_format: return sub_or_format(s, key);
    case KEY_package:
        // The name has to be forced before the version is looked for, since the version follows
        // it.
        s = S_force_word(s, BAREWORD, false, true, false);
        s = S_skipspace(s);
        s = S_force_strict_version(s);
        return ret_operator(KW_PACKAGE, s);
    case KEY_use:
    case KEY_no:
        s = S_tokenize_use(key == KEY_use, s);
        return ret_operator(KW_USE, s);
    case KEY_require: return lex_require(s, w);
    case KEY_open: return lex_open(s);
    case KEY_print: return lex_print(s, OP_PRINT);
    case KEY_printf: return lex_print(s, OP_PRTF);
    case KEY_say: return lex_print(s, OP_SAY);
    case KEY_sort: return lex_sort(s);
    case KEY_q: return lex_q_string(s, OP_CONST);
    case KEY_qq: return lex_q_string(s, OP_STRINGIFY);
    case KEY_qx:
        s = S_scan_str(s, false, false);
        if (!s) S_missingterm(nullptr);
        S_readpipe_override();
        return term_sublex(s);
    case KEY_qw: return lex_qw(s);
    case KEY_m: return term_sublex(S_scan_pat(s, OP_MATCH));
    case KEY_qr: return term_sublex(S_scan_pat(s, OP_QR));
    case KEY_s:
        s = S_scan_subst(s);
        if (p->construct_op) return term_sublex(s);
        return ret_plain(1, s);
    case KEY_tr:
    case KEY_y: return term_sublex(S_scan_trans(s));
    default: return plain_word(s, w);
    }
}

// Matches m, s, y, q, tr, qq, qw, qx and qr. Because ":" can be their delimiter, lex_word must not
// read "s:a:b:" as a label or "q::" as a package name.
bool takes_any_delimiter(const char* w, STRLEN len) {
    if (len == 1) return std::strchr("msyq", w[0]) != nullptr;
    if (len == 2)
        return (w[0] == 't' && w[1] == 'r') ||
               (w[0] == 'q' && (w[1] == 'q' || w[1] == 'w' || w[1] == 'x' || w[1] == 'r'));
    return false;
}

}  // namespace

namespace toke {

int lex_word(char* s) {
    parser_state* p = PS();
    // "x" and "v" followed by a digit may be an operator or a version.
    if (*s == 'x' && is_digit(s[1]) && op_pos()) {
        // Without this "x3" in "$a x3" would be scanned as one word. Passing s + 1 consumes the
        // "x" and leaves "3" as the next token.
        p->token_value.ival = OP_REPEAT;
        return ret_operator_assign(MUL_OP, s + 1);
    }
    if (*s == 'v' && is_digit(s[1]) && !op_pos()) {
        char* e = s + 1;
        while (is_digit(*e) || *e == '_') e++;
        // A dot with a digit after it settles it, so "v5.10" is a version whatever subs exist.
        if (*e == '.' && is_digit(e[1])) {
            s = Zarn_scan_num(s, &p->token_value);
            return ret_term(TERM_VALUE, s);
        }
        const U8 x = p->expectation;
        // "v5" alone is ambiguous. It is a version where a term can start, unless a letter follows
        // or a sub of that name is known, in which case it falls through to the word path.
        if (!is_alpha(*e) && (x == EXP_TERM || x == EXP_REF || x == EXP_STATEMENT || x == EXP_TERM_OR_DOR)) {
            GV* gv = Zarn_gv_fetchpvn_flags(s, e - s, 0, SVt_PVCV);
            if (!gv || !sub_of_glob(gv)) {
                s = Zarn_scan_num(s, &p->token_value);
                return ret_term(TERM_VALUE, s);
            }
        }
    }

    word_state w;
    // Marks the start of the word. plain_word reads the character before it, and sub_or_format
    // restarts from it for names like BEGIN.
    p->read_pos = s;
    s = S_scan_word(s, p->token_buffer, sizeof p->token_buffer, false, &w.len);
    char* buf = p->token_buffer;
    const bool anydelim = takes_any_delimiter(buf, w.len);
    // A qualified name such as "print::foo" is not a keyword, so keyword and plug-in lookups are
    // skipped. CORE goes on to lex_core, and quote operators may use ":" as delimiter.
    if (!anydelim && s[0] == ':' && s[1] == ':' && std::strcmp(buf, "CORE") != 0) return plain_word(s, w);

    char* d = s;
    while (d < p->buffer_end && is_space_char(*d)) d++;
    // Tested before plug-ins, labels and keywords, so "print => 1" yields the string "print".
    if (d[0] == '=' && d[1] == '>') {
        lower_statement_line();
        p->token_value.opval = new_bareword(buf, w.len);
        return ret_term(BAREWORD, s);
    }

    {
        // read_pos is both input and output for the plug-in: it starts after the word and is left
        // where the plug-in stopped. If the plug-in declines with 0, the start of the word is put
        // back, because the code below relies on it. 1 means a full statement and 2 an expression,
        // which is why the expectation differs.
        char* saved = p->read_pos;
        p->read_pos = s;
        OP* plugged = nullptr;
        const int answer = ZN_keyword_plugin(buf, w.len, &plugged);
        s = p->read_pos;
        if (answer == 0) {
            p->read_pos = saved;
        } else if (answer == 1) {
            p->token_value.opval = plugged;
            lower_statement_line();
            p->expectation = EXP_STATEMENT;
            return PLUGIN_STMT;
        } else if (answer == 2) {
            p->token_value.opval = plugged;
            lower_statement_line();
            p->expectation = EXP_OPERATOR;
            return PLUGIN_EXPR;
        } else {
            Zarn_croak("Bad plugin affecting keyword '%s'", buf);
        }
    }

    I32 key = Zarn_keyword(buf, static_cast<I32>(w.len), false);

    // Checked before the keyword number is used, so a keyword can serve as a label. Spaces before
    // the ":" are allowed, and the name is copied because token_buffer will be reused.
    if (!anydelim && p->expectation == EXP_STATEMENT && d[0] == ':' && d[1] != ':') {
        p->token_value.pval = Zarn_savepvn(buf, static_cast<I32>(w.len));
        lower_statement_line();
        return ret_plain(LABEL_NAME, d + 1);
    }

    if (key < 0) {
        GV* winner = nullptr;
        GV* loser = nullptr;
        GV* found = nullptr;
        bool global = false;
        // No override is looked for where an operator is due, nor for a word that starts a package
        // name.
        if (p->expectation != EXP_OPERATOR && !(s[0] == ':' && s[1] == ':')) {
            found = Zarn_gv_fetchpvn_flags(buf, w.len, 0, SVt_PVCV);
            CV* cv = sub_of_glob(found);
            // found may be a plain reference to a sub, which has no glob flags to read, so it must
            // be a full glob before its flags are tested.
            if (cv && isGV_with_GP(found)) {
                // An imported sub beats the built-in. One merely defined in the package loses to
                // it and is remembered for the ambiguity warning, unless it is a method, which is
                // not called by its bare name.
                if (GvFLAGS(found) & GVf_IMPORTED_CV)
                    winner = found;
                else if (!CvMETHOD(cv))
                    loser = found;
            }
            // An imported sub in the current package takes precedence, so the global table is
            // searched just when there is none. An entry there also has to carry the imported flag
            // to count.
            if (!winner && ZN_globalstash) {
                SV** gvp = hv_fetch(ZN_globalstash, buf, static_cast<I32>(w.len), false);
                GV* g = gvp ? *gvp : nullptr;
                if (g && isGV_with_GP(g) && GvCVu(g) && (GvFLAGS(g) & GVf_IMPORTED_CV)) {
                    winner = g;
                    global = true;
                }
            }
        }
        if (winner) {
            w.orig_keyword = key;
            w.gv = winner;
            w.global_override = global;
            // Zero sends the word to plain_word, which then builds a sub call from w.gv.
            key = 0;
        } else if (found && -key == KEY_lock && sub_of_glob(found)) {
            // lock yields to a sub of the same name even if it was not imported.
            w.gv = found;
            key = 0;
        } else {
            // From here on the built-in applies and the key must be positive for lex_keyword.
            key = -key;
            if (key == KEY_dump) Zarn_ck_warner(WARN_MISC, "dump() better written as CORE::dump()");
            if (loser && key != KEY_x && key != KEY_CORE)
                Zarn_ck_warner(WARN_AMBIGUOUS, "Ambiguous call resolved as CORE::%s(), %s", GvNAME(loser),
                               "qualify as such or use &");
        }
    }
    return lex_keyword(key, s, w);
}

}  // namespace toke
