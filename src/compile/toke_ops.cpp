// Punctuation, numbers and quotes: every operator token, the decisions that
// depend on what the grammar expects, braces (block, subscript or anonymous
// hash), file tests, documentation after "=", and attribute lists.
#include <cstring>

#include "value/cv.h"
#include "value/gv.h"
#include "compile/toke_internal.h"

using namespace toke;

namespace {

// A term return whose token comes from the interpolation start: the term's
// expectation is set first, so what the interpolation sets wins.
int term_sublex(char* s) {
    lower_statement_line();
    PS()->expectation = EXP_OPERATOR;
    PS()->read_pos = s;
    return S_sublex_start();
}

bool op_pos() { return PS()->expectation == EXP_OPERATOR; }

bool at_line_start(const char* s) { return s == PS()->line_start || s[-1] == '\n'; }

// ---------------------------------------------------------------- file tests
I32 file_test_op(char c) {
    switch (c) {
    case 'r': return OP_FTEREAD;
    case 'w': return OP_FTEWRITE;
    case 'x': return OP_FTEEXEC;
    case 'o': return OP_FTEOWNED;
    case 'R': return OP_FTRREAD;
    case 'W': return OP_FTRWRITE;
    case 'X': return OP_FTREXEC;
    case 'O': return OP_FTROWNED;
    case 'e': return OP_FTIS;
    case 'z': return OP_FTZERO;
    case 's': return OP_FTSIZE;
    case 'f': return OP_FTFILE;
    case 'd': return OP_FTDIR;
    case 'l': return OP_FTLINK;
    case 'p': return OP_FTPIPE;
    case 'S': return OP_FTSOCK;
    case 'u': return OP_FTSUID;
    case 'g': return OP_FTSGID;
    case 'k': return OP_FTSVTX;
    case 'b': return OP_FTBLK;
    case 'c': return OP_FTCHR;
    case 't': return OP_FTTTY;
    case 'T': return OP_FTTEXT;
    case 'B': return OP_FTBINARY;
    case 'M': return OP_FTMTIME;
    case 'A': return OP_FTATIME;
    case 'C': return OP_FTCTIME;
    default: return 0;
    }
}

// Tries the special readings first: a one-letter word after '-', then "--" and "->", and last
// subtraction or negation, which depend on whether an operator is expected. The file test comes
// before that question, and its letter must stand alone: -e is a test, -exp is not.
int lex_minus(char* s) {
    parser_state* p = PS();
    if (is_alpha(s[1]) && !is_word_char(s[2])) {
        char* t = s + 2;
        while (is_blank(*t)) t++;
        // Before "=>" the letter is a plain word, so -e => 1 gives a minus and the bareword e
        // instead of a file test.
        if (t[0] == '=' && t[1] == '>') {
            char* after = S_force_word(s + 1, BAREWORD, false, false, false);
            return ret_operator('-', after);
        }
        const I32 ft = file_test_op(s[1]);
        if (ft) {
            // lex_punctuation compares this position when '(' follows, and lex_pattern when a
            // pattern does.
            p->last_unary_pos = p->prev_token_pos;
            if (s[1] == 'M' || s[1] == 'A' || s[1] == 'C') Zarn_gv_fetchpvn_flags("\024", 1, GV_ADD, SVt_PV);
            p->last_list_op_type = static_cast<U16>(ft);
            p->token_value.ival = ft;
            // With this expectation lex_slash_or_question reads a following "//" as defined-or,
            // while a single '/' still starts a pattern.
            p->expectation = EXP_TERM_OR_DOR;
            return ret_plain(UNARY_OP, t);
        }
    }
    if (s[1] == '-') return op_pos() ? ret_term(POST_DEC, s + 2) : ret_operator(PRE_DEC, s + 2);
    if (s[1] == '>') {
        char* t = S_skipspace(s + 2);
        if (ident_starts(t)) {
            t = S_force_word(t, METHOD_NAME, false, true, false);
            return ret_plain(DEREF_ARROW, t);
        }
        if (*t == '$') return ret_operator(DEREF_ARROW, t);
        return ret_term(DEREF_ARROW, t);
    }
    if (op_pos()) {
        p->token_value.ival = OP_SUBTRACT;
        return ret_operator_assign(ADD_OP, s + 1);
    }
    // read_pos still marks where the text before this token ended. The check is skipped only for
    // space before the '-' and none after, as in shift -1.
    if (is_space_char(s[1]) || !is_space_char(*p->read_pos)) S_check_uni();
    return ret_operator('-', s + 1);
}

int lex_plus(char* s) {
    parser_state* p = PS();
    if (s[1] == '+') return op_pos() ? ret_term(POST_INC, s + 2) : ret_operator(PRE_INC, s + 2);
    if (op_pos()) {
        p->token_value.ival = OP_ADD;
        return ret_operator_assign(ADD_OP, s + 1);
    }
    if (is_space_char(s[1]) || !is_space_char(*p->read_pos)) S_check_uni();
    return ret_operator('+', s + 1);
}

int lex_pattern(char* s) {
    parser_state* p = PS();
    // Right after a named unary operator a slash could be meant as a division, so S_check_uni is
    // asked; only the word study, whole and not as the start of a longer name, is exempt.
    if (p->last_unary_pos && p->prev_prev_token_pos == p->last_unary_pos) {
        const char* u = p->last_unary_pos;
        if (!(std::strncmp(u, "study", 5) == 0 && !word_continues(u + 5))) S_check_uni();
    }
    s = S_scan_pat(s, OP_MATCH);
    return term_sublex(s);
}

// The expectation decides: "//" where a term or defined-or may come is the operator, in operator
// position '?' and '/' are operators too, and otherwise both open a pattern.
int lex_slash_or_question(char* s) {
    parser_state* p = PS();
    if (s[0] == '/' && s[1] == '/' && p->expectation == EXP_TERM_OR_DOR)
        return ret_operator_assign(DOR_OP, s + 2);
    if (op_pos()) {
        if (*s == '?') return ret_operator('?', s + 1);
        if (s[1] == '/') return ret_operator_assign(DOR_OP, s + 2);
        p->token_value.ival = OP_DIVIDE;
        return ret_operator_assign(MUL_OP, s + 1);
    }
    return lex_pattern(s);
}

int lex_number(char* s) {
    parser_state* p = PS();
    s = Zarn_scan_num(s, &p->token_value);
    if (op_pos()) {
        // The remark can end the compilation (too many errors): the number's
        // constant op is freed then, not lost.
        struct op_owner {
            OP* op;
            ~op_owner() { if (op) Zarn_op_free(op); }
        } owner{p->token_value.opval};
        S_no_op("Number", s);
        owner.op = nullptr;
    }
    return ret_term(TERM_VALUE, s);
}

int lex_dot(char* s) {
    parser_state* p = PS();
    // A '.' alone on a line ends the format, provided the brackets inside it are closed.
    // lex_close_brace steps over one character whatever it is, so the '.' acts as the '}' of the
    // bracket that lex_equals opened.
    if (p->format_bracket_level && p->format_bracket_level == p->bracket_depth &&
        (s[1] == '\n' || (s[1] == '\r' && s[2] == '\n')) && at_line_start(s)) {
        p->format_bracket_level = 0;
        p->expectation = EXP_STATEMENT;
        return lex_close_brace(s);
    }
    if (s[1] == '.' && s[2] == '.' && p->expectation == EXP_STATEMENT) return ret_operator(ELLIPSIS_STMT, s + 3);
    // Where no operator is expected, .5 is a number; after a term, as in $x .5, the point
    // concatenates.
    if (!op_pos() && is_digit(s[1])) return lex_number(s);
    if (s[1] == '.') {
        const bool three = s[2] == '.';
        p->token_value.ival = three ? 128 : 0;
        return ret_operator(RANGE_OP, s + (three ? 3 : 2));
    }
    p->token_value.ival = OP_CONCAT;
    return ret_operator_assign(ADD_OP, s + 1);
}

// A string in operator position: a missing comma in a format argument line,
// else the "found where operator expected" remark.  Returns true when the
// comma is supplied instead.
bool string_in_op_pos(char* s, const char* what) {
    parser_state* p = PS();
    if (!op_pos()) return false;
    if (p->format_bracket_level && p->format_bracket_level == p->bracket_depth) return true;
    S_no_op(what, s);
    return false;
}

int lex_quote(char* s) {
    parser_state* p = PS();
    const char q = *s;
    char* start = s;
    // Read from a file, a string that needs more lines replaces the text it
    // started in: it can then not be lexed again.
    const U32 line_before = cur_line();
    s = S_scan_str(s, false, false);
    const bool start_replaced = p->source_handle && cur_line() != line_before;
    const char* what = q == '`' ? "Backticks" : "String";
    if (!s) {
        // The source ended inside the string; start may point into text
        // that reading further lines has replaced, so it is not used again.
        string_in_op_pos(nullptr, what);
        // s is null from here on, so the code below relies on this call not returning.
        S_missingterm(nullptr);
    }
    if (!start_replaced && string_in_op_pos(s, what)) {
        // The string is lexed again after the supplied comma.
        SvREFCNT_dec(p->quote_text);
        p->quote_text = nullptr;
        p->read_pos = start;
        return S_deprecate_commaless_var_list();
    }
    if (q == '`') {
        S_readpipe_override();
        return term_sublex(s);
    }
    p->token_value.ival = OP_CONST;
    if (q == '"') {
        STRLEN len = SvCUR(p->quote_text);
        // A double-quoted string stays a constant when nothing in it needs work: "abc" does, "a$b"
        // and "a\n" do not, nor does one with a byte of 0x80 or more. Counting by length lets the
        // scan pass a NUL inside the string.
        for (const char* d = SvPVX(p->quote_text); len; len--, d++) {
            if (*d == '$' || *d == '@' || *d == '\\' || uchar(*d) >= 0x80) {
                p->token_value.ival = OP_STRINGIFY;
                break;
            }
        }
    }
    return term_sublex(s);
}

int lex_less(char* s) {
    parser_state* p = PS();
    if (op_pos()) {
        if (s[1] == '<') {
            p->token_value.ival = OP_LEFT_SHIFT;
            return ret_operator_assign(SHIFT_OP, s + 2);
        }
        // Tested before "<=", which would otherwise take the first two characters and leave the
        // '>' behind.
        if (s[1] == '=' && s[2] == '>') return ret_comparison(EQ_OP, OP_NCMP, s + 3);
        if (s[1] == '=') return ret_comparison(REL_OP, OP_LE, s + 2);
        return ret_comparison(REL_OP, OP_LT, s + 1);
    }
    if (s[1] != '<' && !std::strchr(s, '>')) S_check_uni();
    if (s[1] == '<')
        s = S_scan_heredoc(s);
    else
        s = S_scan_inputsymbol(s);
    return term_sublex(s);
}

int lex_greater(char* s) {
    parser_state* p = PS();
    if (s[1] == '>') {
        p->token_value.ival = OP_RIGHT_SHIFT;
        return ret_operator_assign(SHIFT_OP, s + 2);
    }
    if (s[1] == '=') return ret_comparison(REL_OP, OP_GE, s + 2);
    return ret_comparison(REL_OP, OP_GT, s + 1);
}

int lex_bang(char* s) {
    parser_state* p = PS();
    if (s[1] == '=') {
        // The warning comes only when a pattern seems to follow, as in $x !=~ /a/, since $x != ~$y
        // is valid. Either way the token is "!=" and the '~' is lexed on its own.
        if (s[2] == '~' && Zarn_ckwarn(WARN_SYNTAX)) {
            const char* t = s + 3;
            while (is_space_char(*t)) t++;
            if (*t == '/' || *t == '?' || ((*t == 'm' || *t == 's' || *t == 'y') && !is_word_char(t[1])) ||
                (t[0] == 't' && t[1] == 'r' && !is_word_char(t[2])))
                Zarn_warner(WARN_SYNTAX, "!=~ should be !~");
        }
        return ret_comparison(EQ_OP, OP_NE, s + 2);
    }
    if (s[1] == '~') {
        p->token_value.ival = OP_NOT;
        return ret_operator(BIND_OP, s + 2);
    }
    return ret_operator('!', s + 1);
}

// s is a reference because skipping documentation moves it: LEX_DISPATCH then has the caller lex
// on from the new place.
int lex_equals(char*& s) {
    parser_state* p = PS();
    if (s[1] == '=') return ret_comparison(EQ_OP, OP_EQ, s + 2);
    if (s[1] == '>') return ret_operator(',', s + 2);
    if (s[1] == '~') {
        p->token_value.ival = OP_MATCH;
        return ret_operator(BIND_OP, s + 2);
    }
    // The space is required so that $x =-1 stays silent while $x =- 1 warns. s[1] is tested first
    // because strchr also matches the closing NUL.
    if (s[1] && std::strchr("+-*/%.^&|<", s[1]) && is_space_char(s[2]) && Zarn_ckwarn(WARN_SYNTAX))
        Zarn_warner(WARN_SYNTAX, "Reversed %c= operator", s[1]);
    // A '=' with a letter at the start of a line opens documentation, but only where a statement
    // may begin; in an assignment continued on that line it remains an operator.
    if (p->expectation == EXP_STATEMENT && is_alpha(s[1]) && at_line_start(s)) {
        // With a source handle, or outside an eval, the rest of the buffer is dropped and
        // ZN_doextract is set before lexing restarts. An eval without a handle has its text in the
        // buffer, so "=cut" is searched for below.
        if (p->source_handle || !ZN_in_eval) {
            p->read_pos = p->buffer_end;
            ZN_doextract = true;
            return LEX_RESTART;
        }
        char* t = s;
        char* end = p->buffer_end;
        while (t < end) {
            if (*t++ != '\n') continue;
            S_incline(t);
            if (std::strncmp(t, "=cut", 4) == 0) {
                char* nl = std::strchr(t, '\n');
                t = nl ? nl + 1 : end;
                S_incline(t);
                break;
            }
        }
        s = t;
        return LEX_DISPATCH;
    }
    // The '=' of a format head, followed by nothing but blanks or a comment, opens the format as a
    // block would. Its bracket is closed by the '.' in lex_dot.
    if (p->bracket_depth < p->format_bracket_level) {
        const char* t = s + 1;
        while (*t == ' ' || *t == '\t' || *t == '\r') t++;
        if (*t == '\n' || *t == '#') {
            p->expectation = EXP_BLOCK;
            return lex_open_brace(s);
        }
    }
    p->token_value.ival = 0;
    return ret_operator(ASSIGN_OP, s + 1);
}

// ---------------------------------------------------------------- braces
// Whether the first term inside a "{" at t makes it an anonymous hash.
bool anon_hash_follows(char* t) {
    // Kept for the last test, which depends on how the first term began. A term that starts with
    // none of the forms below, such as $x, is not skipped, so { $x => 1 } gives false.
    const char* s = t;
    const char* end = PS()->buffer_end;
    if (*t == '\'' || *t == '"' || *t == '`') {
        const char q = *t++;
        for (; t < end && *t != q; t++)
            if (*t == '\\' && t + 1 < end && (t[1] == '\\' || t[1] == q)) t++;
        t++;
    } else if (*t == 'q') {
        // Only q, qq and qx before a non-word character are quotes; a longer word such as quit is
        // skipped like other words.
        if (++t < end && (!is_word_char(*t) || ((*t == 'q' || *t == 'x') && ++t < end && !is_word_char(*t)))) {
            while (t < end && is_space_char(*t)) t++;
            // Here the q is itself the key, as in { q => 1 }, not a quote with '=' as delimiter.
            if (t + 1 < end && t[0] == '=' && t[1] == '>') return true;
            const char open = *t;
            char close = open;
            // The partner stands five places after the opener: '(' at 0 finds ')' at 5. A closer
            // used as opener finds itself five places on, so it ends its own string.
            const char* pair = open ? std::strchr("([{< )]}> )]}>", open) : nullptr;
            if (pair) close = pair[5];
            if (open == close) {
                for (t++; t < end; t++) {
                    if (*t == '\\' && t + 1 < end && open != '\\')
                        t++;
                    else if (*t == open)
                        break;
                }
            } else {
                // Nested pairs count, so q(a(b)c) ends at the second ')': the count goes 1, 2, 1,
                // 0.
                int brackets = 1;
                for (t++; t < end; t++) {
                    if (*t == '\\' && t + 1 < end)
                        t++;
                    else if (*t == close && --brackets <= 0)
                        break;
                    else if (*t == open)
                        brackets++;
                }
            }
            t++;
        } else {
            while (t < end && word_continues(t)) t += source_is_utf8() ? ZN_utf8skip[uchar(*t)] : 1;
        }
    } else if (word_continues(t)) {
        while (t < end && word_continues(t)) t += source_is_utf8() ? ZN_utf8skip[uchar(*t)] : 1;
    }
    while (t < end && is_space_char(*t)) t++;
    // Before "=>" the term is a hash key in any case. A comma counts unless the term began with a
    // lower-case letter other than q, since { foo, 1 } may be a block that calls foo, while { "a",
    // 1 } and { Foo, 1 } are taken for hashes.
    return t < end && ((*t == ',' && (*s == 'q' || !is_lower(*s))) || (t[0] == '=' && t[1] == '>'));
}

// ---------------------------------------------------------------- attributes
bool is_attr_stop_word(I32 key) {
    switch (key < 0 ? -key : key) {
    case KEY_or: case KEY_and: case KEY_for: case KEY_foreach:
    case KEY_unless: case KEY_if: case KEY_while: case KEY_until:
        return true;
    default:
        return false;
    }
}

// Reads "name" and "name(text)" items into a list of constant ops, forced as one token behind
// ATTR_COLON. The function owns attrs until force_op, so the error paths free it before they
// report. backoff is the place to resume when the colon proves not to introduce attributes.
int lex_attributes(char* s, char* backoff) {
    parser_state* p = PS();
    OP* attrs = nullptr;
    s = S_skipspace(s + 1);
    while (ident_starts(s)) {
        STRLEN len = 0;
        char* d = S_scan_word(s, p->token_buffer, sizeof p->token_buffer, false, &len);
        if (is_lower(*s) && is_attr_stop_word(Zarn_keyword(p->token_buffer, static_cast<I32>(len), false)))
            break;
        if (*d == '(') {
            d = S_scan_str(d, true, true);
            if (!d) {
                // The failed scan read to the end of the source and left the
                // read position in the last buffer; s belongs to an older one.
                // (An error can end the compilation: the list goes first.)
                if (attrs) Zarn_op_free(attrs);
                Zarn_yyerror("Unterminated attribute parameter in attribute list");
                return END_OF_INPUT;
            }
            SV* sv = Zarn_newSVpvn(s, len);
            Zarn_sv_catsv_flags(sv, p->quote_text, 0);
            SvREFCNT_dec(p->quote_text);
            p->quote_text = nullptr;
            attrs = Zarn_append_elem(OP_LIST, attrs, new_const(sv));
        } else if (len == 6 && std::strncmp(s, "unique", 6) == 0) {
            if (p->declaring == KEY_our)
                Zarn_ck_warner_d(WARN_DEPRECATED, "Use of :unique is deprecated");
            else {
                if (attrs) Zarn_op_free(attrs);
                Zarn_croak("The 'unique' attribute may only be applied to 'our' variables");
            }
        } else if (!p->declaring && len == 6 && std::strncmp(s, "lvalue", 6) == 0) {
            // With no declaration under way the attributes belong to a sub: lvalue and method are
            // set as flags on the sub being compiled and add nothing to the list. In a variable
            // declaration the same names go into the list.
            if (ZN_compcv) CvFLAG_on(ZN_compcv, CVf_LVALUE);
        } else if (!p->declaring && len == 6 && std::strncmp(s, "method", 6) == 0) {
            if (ZN_compcv) CvFLAG_on(ZN_compcv, CVf_METHOD);
        } else if (!p->declaring && len == 6 && std::strncmp(s, "locked", 6) == 0) {
            Zarn_ck_warner_d(WARN_DEPRECATED, "Use of :locked is deprecated");
        } else {
            attrs = Zarn_append_elem(OP_LIST, attrs, new_const(Zarn_newSVpvn(s, len)));
        }
        s = S_skipspace(d);
        // Blanks or a single ':' separate attributes; "::" does not. If neither followed the item,
        // s equals d and the list ends.
        if (*s == ':' && s[1] != ':')
            s = S_skipspace(s + 1);
        else if (s == d)
            break;
    }
    const char want = p->expectation == EXP_OPERATOR ? '=' : '{';
    if (*s != ';' && *s != '}' && *s != want && (want != '=' || *s != ')')) {
        // In $c ? my $x : $y the colon belongs to the conditional. No attribute was found, so
        // lexing resumes right after it.
        if (!attrs && want == '=') return ret_operator(':', backoff);
        const char q = *s == '\'' ? '"' : '\'';
        p->read_pos = s;
        if (attrs) Zarn_op_free(attrs);
        if (*s)
            Zarn_yyerror(Zarn_form("Invalid separator character %c%c%c in attribute list", q, *s, q));
        else
            Zarn_yyerror("Unterminated attribute list");
        return ret_operator(':', s);
    }
    if (attrs) force_op(TERM_VALUE, attrs);
    return ret_plain(ATTR_COLON, s);
}

int lex_colon(char* s) {
    parser_state* p = PS();
    if (s[1] == ':') return lex_word(s);
    switch (p->expectation) {
    case EXP_OPERATOR:
        // After a term, a colon opens attributes only while a variable is being declared in plain
        // code; otherwise it is an ordinary ':'.
        if (!p->declaring || p->lex_state != LS_CODE) return ret_operator(':', s + 1);
        p->read_pos = s + 1;
        if (s[1] == '=') Zarn_ck_warner_d(WARN_DEPRECATED, "Use of := for an empty attribute list is deprecated");
        return lex_attributes(s, s + 1);
    case EXP_ATTR_BLOCK:
        p->expectation = EXP_BLOCK;
        return lex_attributes(s, s + 1);
    case EXP_ATTR_TERM:
        p->expectation = EXP_TERM_BLOCK;
        return lex_attributes(s, s + 1);
    default:
        return ret_operator(':', s + 1);
    }
}

}  // namespace

namespace toke {

// Decides whether '{' opens a block, a subscript or an anonymous hash, and pushes what is expected
// after the matching '}', which lex_close_brace pops again.
int lex_open_brace(char* s) {
    parser_state* p = PS();
    s++;
    bracket_room(p->bracket_depth);
    // In print {$fh} "x" a term follows the '}', so after a list operator EXP_TERM is pushed
    // instead of EXP_OPERATOR.
    const bool after_list_op = p->prev_prev_token_pos && p->prev_prev_token_pos == p->last_list_op_pos;
    switch (p->expectation) {
    case EXP_TERM:
        // In a format line the brace is lexed twice: KW_DO goes out first, then read_pos leads
        // back to the '{', which now opens a do block under EXP_TERM_BLOCK.
        if (p->format_bracket_level) {
            p->expectation = EXP_TERM_BLOCK;
            p->read_pos = s - 1;
            return KW_DO;
        }
        bracket_push(after_list_op ? EXP_TERM : EXP_OPERATOR);
        return ret_operator(ANON_HASH_OPEN, s);
    case EXP_OPERATOR: {
        char* t = s;
        while (is_blank(*t)) t++;
        const bool minus = *t == '-';
        char* w = t;
        if (minus) {
            w++;
            while (is_blank(*w)) w++;
        }
        // A lone word in a subscript, as in $h{foo} or $h{-foo}, becomes a bareword key. The '}'
        // must follow directly or after blanks, so $h{foo()} remains an expression.
        if (ident_starts(w)) {
            STRLEN len = 0;
            char* e = S_scan_word(w, p->token_buffer, sizeof p->token_buffer, false, &len);
            while (is_blank(*e)) e++;
            if (*e == '}') {
                s = S_force_word(minus ? t + 1 : t, BAREWORD, false, true, false);
                if (minus) force_int('-', 0);
            }
        }
    }
        [[fallthrough]];
    case EXP_BLOCK:
    case EXP_ATTR_BLOCK:
        bracket_push(EXP_STATEMENT);
        p->expectation = EXP_STATEMENT;
        break;
    case EXP_ATTR_TERM:
    case EXP_TERM_BLOCK:
        // These blocks are values, such as the body of a do, so an operator may follow the '}'.
        bracket_push(EXP_OPERATOR);
        p->expectation = EXP_STATEMENT;
        break;
    default: {
        bracket_push(after_list_op ? EXP_TERM : EXP_OPERATOR);
        s = S_skipspace(s);
        // Empty braces make an anonymous hash, except in interpolated code where a reference is
        // expected: there they are a syntax error.
        if (*s == '}') {
            if (p->expectation == EXP_REF && p->lex_state == LS_VAR_CODE) {
                p->expectation = EXP_TERM;
                p->read_pos = s + 1;
                Zarn_yyerror("syntax error");
                break;
            }
            return ret_operator(ANON_HASH_OPEN, s);
        }
        if (anon_hash_follows(s)) return ret_operator(ANON_HASH_OPEN, s);
        if (p->expectation == EXP_REF) {
            p->expectation = EXP_TERM;
        } else {
            p->bracket_expects[p->bracket_depth - 1] = EXP_STATEMENT;
            p->expectation = EXP_STATEMENT;
        }
        break;
    }
    }
    p->token_value.ival = static_cast<I32>(cur_line());
    if (is_space_char(*s) || *s == '#') p->statement_line = PARSER_NO_LINE;
    return ret_plain('{', s);
}

int lex_close_brace(char* s) {
    parser_state* p = PS();
    s++;
    if (p->bracket_depth > 0)
        p->expectation = p->bracket_expects[--p->bracket_depth];
    else
        Zarn_yyerror("Unmatched right curly bracket");
    if (p->bracket_depth < p->format_bracket_level && p->lex_state != LS_VAR_CODE) p->format_bracket_level = 0;
    if (p->lex_state == LS_VAR_CODE && p->bracket_depth == 0) {
        // The saved expectation can carry a flag for a bracket whose end must not reach the
        // grammar. The flag is masked off and no '}' is given out; lexing just restarts.
        if (p->expectation & EXP_FAKE_BRACKET) {
            p->expectation &= EXP_CODE_MASK;
            p->lex_state = LS_VAR_END;
            p->read_pos = s;
            return LEX_RESTART;
        }
        // In a string, "$h{a}[1]" goes on as code because a bracket follows at once, "$h{a}->"
        // leaves the matter open, and other text ends the variable.
        if (s[0] == '-' && s[1] == '>')
            p->lex_state = LS_VAR_END_MAYBE;
        else if (*s != '[' && *s != '{')
            p->lex_state = LS_VAR_END;
    }
    if (p->expectation & EXP_FAKE_BRACKET) {
        p->expectation &= EXP_CODE_MASK;
        p->read_pos = s;
        return LEX_RESTART;
    }
    // The grammar gets ';' first and '}' after it, so the last statement in a block needs no
    // semicolon.
    force_int('}', 0);
    return ret_plain(';', s);
}

int lex_punctuation(char*& s) {
    parser_state* p = PS();
    switch (*s) {
    case ',': return ret_operator(',', s + 1);
    case ';':
        lower_statement_line();
        return ret_operator(';', s + 1);
    case '[':
        bracket_push(EXP_OPERATOR);
        return ret_operator('[', s + 1);
    case ']':
        s++;
        if (p->bracket_depth <= 0)
            Zarn_yyerror("Unmatched right square bracket");
        else
            --p->bracket_depth;
        if (p->lex_state == LS_VAR_CODE && p->bracket_depth == 0) {
            if (s[0] == '-' && s[1] == '>')
                p->lex_state = LS_VAR_END_MAYBE;
            else if (*s != '[' && *s != '{')
                p->lex_state = LS_VAR_END;
        }
        return ret_term(']', s);
    case '(':
        if (p->prev_prev_token_pos &&
            (p->prev_prev_token_pos == p->last_list_op_pos || p->prev_prev_token_pos == p->last_unary_pos))
            p->prev_token_pos = p->prev_prev_token_pos;
        else
            p->expectation = EXP_TERM;
        return ret_plain('(', S_skipspace(s + 1));
    case ')': {
        char* t = S_skipspace(s + 1);
        // A '{' after ')' opens a block, as in if ($x) {, not a subscript.
        return *t == '{' ? ret_block(')', t) : ret_term(')', t);
    }
    case '~':
        // In term position "~~" is two complements, one after the other.
        if (s[1] == '~' && (p->expectation == EXP_OPERATOR || p->expectation == EXP_TERM_OR_DOR))
            return ret_comparison(EQ_OP, OP_SMARTMATCH, s + 2);
        return ret_operator('~', s + 1);
    case '^':
        p->token_value.ival = OP_BIT_XOR;
        return ret_operator_assign(BIT_OR_OP, s + 1);
    case '|':
        if (s[1] == '|') return ret_operator_assign(OR_OP, s + 2);
        p->token_value.ival = OP_BIT_OR;
        return ret_operator_assign(BIT_OR_OP, s + 1);
    case '&':
        if (s[1] == '&') return ret_operator_assign(AND_OP, s + 2);
        if (!op_pos()) return lex_sigil(s);
        // A '&' at the start of a line, after a complete term and before a name, may well be a
        // call whose previous line lacks its semicolon; it is still lexed as the bit operator.
        if (s == p->line_start && Zarn_ckwarn(WARN_SEMICOLON) && ident_starts(s + 1)) warn_semicolon_missing();
        p->token_value.ival = OP_BIT_AND;
        return ret_operator_assign(BIT_AND_OP, s + 1);
    case '*':
        if (!op_pos()) return lex_sigil(s);
        if (s[1] == '*') {
            p->token_value.ival = OP_POW;
            return ret_operator_assign(POW_OP, s + 2);
        }
        p->token_value.ival = OP_MULTIPLY;
        return ret_operator_assign(MUL_OP, s + 1);
    case '%':
        if (!op_pos()) return lex_sigil(s);
        p->token_value.ival = OP_MODULO;
        return ret_operator_assign(MUL_OP, s + 1);
    case '\\':
        if (p->quote_op_type && is_digit(s[1]))
            Zarn_ck_warner(WARN_SYNTAX, "Can't use \\%c to mean $%c in expression", s[1], s[1]);
        if (op_pos()) S_no_op("Backslash", s);
        return ret_operator(REF_OP, s + 1);
    case '?':
    case '/': return lex_slash_or_question(s);
    case '<': return lex_less(s);
    case '>': return lex_greater(s);
    case '!': return lex_bang(s);
    case '=': return lex_equals(s);
    case '-': return lex_minus(s);
    case '+': return lex_plus(s);
    case '.': return lex_dot(s);
    case ':': return lex_colon(s);
    case '{': return lex_open_brace(s);
    case '}': return lex_close_brace(s);
    case '\'':
    case '"':
    case '`': return lex_quote(s);
    default:
        if (is_digit(*s)) return lex_number(s);
        // "$" and "@" have their own handlers; nothing else reaches here.
        return lex_word(s);
    }
}

}  // namespace toke
