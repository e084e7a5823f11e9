// Variables: the sigils $ @ % & * and $#, the array-base constant $[, the
// look-ahead after a scalar that may be a handle, and the pending-identifier
// lookup that makes a sigil and a name a lexical or a package variable.
#include <cstring>

#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "compile/pad.h"
#include "value/sv_conv.h"
#include "value/sv_format.h"
#include "compile/toke_internal.h"

using namespace toke;

namespace {

// Lexes tokens that begin with a variable sigil and later resolves the names they carry. For $,
// $#, @ and %, the name goes into p->token_buffer behind the sigil of the container it refers to,
// and p->pending_ident records the kind. S_pending_ident then turns that buffer into a pad op or a
// package-variable constant, so nothing may overwrite the buffer in between. Names after & and *
// go straight to S_force_ident instead. An empty name means the sigil applies to an expression and
// is returned through ret_ref.
bool op_pos() { return PS()->expectation == EXP_OPERATOR; }

// The nonzero test matters because both levels are 0 outside any bracket, which would otherwise
// compare equal.
bool in_format_arguments() {
    parser_state* p = PS();
    return p->format_bracket_level && p->format_bracket_level == p->bracket_depth;
}

// Whether a scalar after a list operator is its handle: the next text looks
// like the start of a term.
bool term_follows_handle(const char* s) {
    const char c = *s;
    // The trailing test of c rejects the end of the text, since strchr finds the NUL too.
    if (std::strchr("$@\"'`q", c) && c) return true;
    if (c && std::strchr("&*<%", c) && ident_starts(s + 1)) return true;
    if (ident_starts(s)) {
        // A local buffer is used because token_buffer still holds the scalar's name, which is
        // looked up later.
        char tmpbuf[sizeof PS()->token_buffer];
        STRLEN len = 0;
        S_scan_word(const_cast<char*>(s), tmpbuf, sizeof tmpbuf, true, &len);
        const I32 key = Zarn_keyword(tmpbuf, static_cast<I32>(len), false);
        if (!key) return true;
        // A word is taken as a term unless it is one of these infix operators, so print $fh foo
        // sees a handle and print $x eq $y does not. The keyword code may be negative, so its sign
        // is dropped first.
        switch (key < 0 ? -key : key) {
        case KEY_x: case KEY_eq: case KEY_ne: case KEY_lt: case KEY_gt:
        case KEY_le: case KEY_ge: case KEY_cmp:
            return false;
        default:
            return true;
        }
    }
    if (is_digit(c) || (c == '.' && is_digit(s[1]))) return true;
    // Spacing decides between a sign and an operator: print $x -1 reads as a handle and a term,
    // print $x - 1 as a subtraction. A following '=' means an assignment operator.
    if ((c == '+' || c == '-' || c == '?') && !is_space_char(s[1]) && s[1] != '=') return true;
    if (c == '/' && !is_space_char(s[1]) && s[1] != '=' && s[1] != '/') return true;
    if (c == '<' && s[1] == '<' && !is_space_char(s[2]) && s[2] != '=') return true;
    return false;
}

// The array-base constant $[ of the statement being compiled.
OP* array_base_const() {
    // The base is 0 unless the hint is on and the compile-time hints hold an integer under "$[".
    IV base = 0;
    if (ZN_compiling.hints & HINT_ARYBASE) {
        SV* v = Zarn_refcounted_he_fetch(ZN_compiling.hints_hash, nullptr, "$[", 2, 0, 0);
        if (v && v != &ZN_sv_placeholder && (SvFLAGS(v) & (SVf_IOK | SVp_IOK))) base = SvIVX(v);
    }
    OP* o = new_const(Zarn_newSViv(base));
    o->op_private = OPpCONST_ARYBASE;
    return o;
}

// Catches $a[1,2], where a comma follows a simple first index. The skipping stops at any other
// character, so $a[f(1),2] passes without a warning.
void warn_multidimensional(char* bracket) {
    parser_state* p = PS();
    if (!Zarn_ckwarn(WARN_SYNTAX)) return;
    const char* t = bracket + 1;
    while (is_space_char(*t) || is_word_char(*t) || *t == '$') t++;
    if (*t != ',') return;
    char* from = S_skipspace(p->read_pos);
    const char* close = std::strchr(from, ']');
    if (!close) return;
    Zarn_warner(WARN_SYNTAX, "Multidimensional syntax %.*s not supported", static_cast<int>(close - from + 1),
                from);
}

// Looks for a handler assigned as a bare word, as in $SIG{INT} = handler; and warns only if the
// word is followed by a semicolon and names an existing sub. The lookup passes no flags, so it
// does not create one.
void warn_sig_quote(char* brace) {
    if (!Zarn_ckwarn(WARN_SYNTAX)) return;
    const char* close = std::strchr(brace, '}');
    if (!close) return;
    const char* eq = std::strchr(close, '=');
    if (!eq) return;
    char* t = const_cast<char*>(eq + 1);
    while (is_space_char(*t)) t++;
    if (!ident_starts(t)) return;
    char word[sizeof PS()->token_buffer];
    STRLEN len = 0;
    t = S_scan_word(t, word, sizeof word, true, &len);
    while (is_space_char(*t)) t++;
    if (*t == ';' && Zarn_get_cvn_flags(word, len, 0))
        Zarn_warner(WARN_SYNTAX, "You need to quote \"%s\"", word);
}

int lex_scalar(char* s) {
    parser_state* p = PS();
    lower_statement_line();
    if (op_pos() && in_format_arguments()) return S_deprecate_commaless_var_list();
    char* buf = p->token_buffer;
    // Only a name or one of these characters after $# makes it a last-index sigil; otherwise the
    // text is scanned as an ordinary scalar below.
    if (s[1] == '#' && (ident_starts(s + 2) || (s[2] && std::strchr("{$:+-", s[2])))) {
        // $#x refers to the array @x, so the buffer gets '@' and the scan starts at the '#',
        // putting the name right behind it.
        buf[0] = '@';
        s = S_scan_ident(s + 1, p->buffer_end, buf + 1, sizeof p->token_buffer - 1, false);
        if (op_pos()) S_no_op("Array length", s);
        if (!buf[1]) return ret_ref(LAST_INDEX_SIGIL, s);
        p->expectation = EXP_OPERATOR;
        p->pending_ident = '#';
        return ret_plain(LAST_INDEX_SIGIL, s);
    }
    buf[0] = '$';
    s = S_scan_ident(s, p->buffer_end, buf + 1, sizeof p->token_buffer - 1, false);
    if (op_pos()) S_no_op("Scalar", s);
    if (!buf[1]) {
        if (s == p->buffer_end) Zarn_yyerror("Final $ should be \\$ or $name");
        return ret_ref('$', s);
    }
    if (buf[1] == '[' && buf[2] == '\0') {
        p->token_value.opval = array_base_const();
        return ret_term(TERM_VALUE, s);
    }
    // The character after the name is saved before spaces are skipped, because the handle check
    // below needs to know whether a space was there.
    const char t = *s;
    if (p->lex_state == LS_CODE || p->bracket_depth) s = S_skipspace(s);
    if (!(p->expectation == EXP_REF && p->prev_prev_token_pos != p->last_list_op_pos) && S_intuit_more(s)) {
        if (*s == '[') {
            // A subscript changes which container is looked up, not the token returned: $x[0] is
            // stored as @x and $x{k} as %x, while the token stays '$'.
            buf[0] = '@';
            warn_multidimensional(s);
        } else if (*s == '{') {
            buf[0] = '%';
            if (std::strcmp(buf + 1, "SIG") == 0) warn_sig_quote(s);
        }
    }
    p->expectation = EXP_OPERATOR;
    // After a list operator, a scalar followed by a space and the start of a term is taken as its
    // handle, so print $fh "text" expects a term next instead of an operator. The scalar must
    // directly follow the operator, and grep-like operators are excluded.
    if (p->lex_state == LS_CODE && is_space_char(t) && p->last_list_op_pos == p->prev_prev_token_pos &&
        p->last_list_op_type != OP_GREPSTART && term_follows_handle(s))
        p->expectation = EXP_TERM;
    p->pending_ident = '$';
    return ret_plain('$', s);
}

int lex_array(char* s) {
    parser_state* p = PS();
    if (op_pos()) S_no_op("Array", s);
    char* buf = p->token_buffer;
    buf[0] = '@';
    s = S_scan_ident(s, p->buffer_end, buf + 1, sizeof p->token_buffer - 1, false);
    if (!buf[1]) return ret_ref('@', s);
    if (p->lex_state == LS_CODE) s = S_skipspace(s);
    if (!(p->expectation == EXP_REF && p->prev_prev_token_pos != p->last_list_op_pos) && S_intuit_more(s)) {
        // A slice in braces takes its values from a hash, so @x{...} is looked up as %x.
        if (*s == '{') buf[0] = '%';
        if ((*s == '[' || *s == '{') && Zarn_ckwarn(WARN_SYNTAX)) {
            // The scan covers a single plain subscript. @x[0] reaches its bracket and draws the
            // warning, while @x[1,2] stops at the comma and does not.
            const char* t = s + 1;
            while (*t && (is_word_char(*t) || std::strchr(" \t$#+-'\"", *t))) t++;
            if (*t == '}' || *t == ']') {
                t++;
                char* from = S_skipspace(p->read_pos);
                const int n = static_cast<int>(t - from);
                if (n > 1)
                    Zarn_warner(WARN_SYNTAX, "Scalar value %.*s better written as $%.*s", n, from, n - 1, from + 1);
            }
        }
    }
    p->pending_ident = '@';
    return ret_term('@', s);
}

}  // namespace

namespace toke {

int lex_variable(char* s) { return *s == '$' ? lex_scalar(s) : lex_array(s); }

// Expects *s to be '%', '&' or '*' in term position; anything other than the first two is handled
// as '*'.
int lex_sigil(char* s) {
    parser_state* p = PS();
    char* buf = p->token_buffer;
    switch (*s) {
    case '%':
        buf[0] = '%';
        s = S_scan_ident(s, p->buffer_end, buf + 1, sizeof p->token_buffer - 1, false);
        if (!buf[1]) return ret_ref('%', s);
        p->pending_ident = '%';
        return ret_term('%', s);
    case '&':
        s = S_scan_ident(s, p->buffer_end, buf, sizeof p->token_buffer, true);
        if (!*buf) return ret_ref('&', s);
        p->expectation = EXP_OPERATOR;
        S_force_ident(buf, '&');
        p->token_value.ival = OPpENTERSUB_AMPER << 8;
        return ret_term('&', s);
    default:  // '*'
        s = S_scan_ident(s, p->buffer_end, buf, sizeof p->token_buffer, true);
        p->expectation = EXP_OPERATOR;
        S_force_ident(buf, '*');
        if (!*buf) return ret_ref('*', s);
        return ret_term('*', s);
    }
}

// The sort-comparison check: a lexical $a or $b used where sort passes its
// package variables.
void S_check_sort_lexical(const char* name) {
    // Applies only while sort is the last list operator. The rest of the line is searched for
    // "<=>" or "cmp" as plain text, and a match ends compilation with an error. In an eval the
    // search starts two tokens back instead of at the line start.
    parser_state* p = PS();
    if (p->last_list_op_type != OP_SORT) return;
    if (!(name[0] == '$' && (name[1] == 'a' || name[1] == 'b') && name[2] == '\0')) return;
    const char* from = ZN_in_eval ? p->prev_prev_token_pos : p->line_start;
    if (!from) return;
    const char* end = p->buffer_end;
    for (const char* t = from; t < end && *t != '\n'; t++) {
        if ((t + 3 <= end && std::strncmp(t, "<=>", 3) == 0) || (t + 3 <= end && std::strncmp(t, "cmp", 3) == 0))
            Zarn_croak("Can't use \"my %s\" in sort comparison", name);
    }
}

// Callers pass the first character of the buffer, not the pending kind: for $x[0] the kind is '$'
// but the buffer holds @x, so an array is wanted.
svtype S_pending_type(char kind) {
    switch (kind) {
    case '$': return SVt_PV;
    case '@': return SVt_PVAV;
    default: return SVt_PVHV;
    }
}

OP* S_padany(PADOFFSET offset) {
    OP* o = Zarn_newOP(OP_PADANY, 0);
    o->targ = offset;
    return o;
}

int S_pending_ident() {
    parser_state* p = PS();
    char* name = p->token_buffer;
    const STRLEN len = std::strlen(name);
    const char kind = p->pending_ident;
    // Cleared before any return or error, so the same name is not resolved twice.
    p->pending_ident = 0;
    const bool has_colon = std::memchr(name, ':', len) != nullptr;
    PADOFFSET offset = NOT_IN_PAD;

    if (p->declaring) {
        if (p->declaring == KEY_our) {
            if (has_colon) {
                Zarn_yyerror(Zarn_form("No package name allowed for variable %s in \"our\"", name));
                // The error is only queued, so the name is still entered and then resolved below
                // as a package variable.
                Zarn_allocmy(name, len, 0);
                offset = NOT_IN_PAD;
            } else {
                offset = Zarn_allocmy(name, len, 0);
            }
        } else {
            if (has_colon)
                Zarn_yyerror(Zarn_form(ZN_no_myglob, p->declaring == KEY_my ? "my" : "state", name));
            // A my or state variable is complete once it has its pad slot, so it skips the lookups
            // below.
            p->token_value.opval = S_padany(Zarn_allocmy(name, len, 0));
            return LEXICAL_VAR;
        }
    } else if (!has_colon) {
        // A name containing a colon is never searched for among lexicals.
        offset = Zarn_pad_findmy(name, len, 0);
    }

    if (offset != NOT_IN_PAD) {
        PADNAME* pn = ZN_comppad_name ? AvARRAY(ZN_comppad_name)[offset] : nullptr;
        // An our variable has a pad entry that only points to a package, so it becomes a full
        // package name: $x declared in Foo gives Foo::x.
        if (pn && SvPAD_OUR(pn)) {
            HV* stash = SvOURSTASH(pn);
            const char* pkg = stash ? HvNAME_get(stash) : nullptr;
            // The fetch can load a module and die: the name is a temporary
            // until the token's op is made after it.
            SV* full = Zarn_sv_2mortal(Zarn_newSVpvf("%s::%s", pkg ? pkg : "main", name + 1));
            STRLEN flen = 0;
            const char* fname = SvPV(full, flen);
            Zarn_gv_fetchpvn_flags(fname, flen, ZN_in_eval ? (GV_ADDMULTI | GV_ADDINEVAL) : GV_ADDMULTI,
                                   S_pending_type(name[0]));
            p->token_value.opval = new_const(Zarn_newSVpvn(fname, flen));
            p->token_value.opval->op_private = OPpCONST_ENTERED;
            return BAREWORD;
        }
        S_check_sort_lexical(name);
        p->token_value.opval = S_padany(offset);
        return LEXICAL_VAR;
    }

    if (Zarn_ckwarn(WARN_AMBIGUOUS) && kind == '@' && p->lex_state != LS_CODE && p->bracket_depth == 0) {
        const bool hash = name[0] == '%';
        // The lookup passes no creation flags, so testing whether the array or hash exists does
        // not bring it into being. The special arrays @- and @+ are exempt from the warning.
        GV* gv = Zarn_gv_fetchpvn_flags(name + 1, len - 1, 0, hash ? SVt_PVHV : SVt_PVAV);
        const bool exists = gv && isGV_with_GP(gv) && (hash ? GvHV(gv) != nullptr : GvAV(gv) != nullptr);
        if (!exists && !(len == 2 && (name[1] == '-' || name[1] == '+')))
            Zarn_warner(WARN_AMBIGUOUS, "Possible unintended interpolation of %s in string", name);
    }

    // Mentioning a variable normally creates it. A hash such as %Foo:: names a symbol table, and
    // its flags are zeroed so that the mention does not create the package.
    I32 flags = GV_ADD;
    if (name[0] == '%' && len > 2 && name[len - 2] == ':' && name[len - 1] == ':')
        flags = 0;
    else if (ZN_in_eval)
        flags = GV_ADDINEVAL | GV_ADDMULTI;
    // UTF-8 source names the packages it makes as UTF-8 text.
    if (source_is_utf8()) flags |= GVFETCH_UTF8;
    // The fetch can load a module and die: the token's op is made after it.
    Zarn_gv_fetchpvn_flags(name + 1, len - 1, flags, S_pending_type(name[0]));
    // The constant holds the name without its sigil; the kind of variable is conveyed by the token
    // returned earlier.
    OP* o = new_const(Zarn_newSVpvn(name + 1, len - 1));
    o->op_private = OPpCONST_ENTERED;
    p->token_value.opval = o;
    return BAREWORD;
}

}  // namespace toke
