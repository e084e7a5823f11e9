// The forced-token queue and the small helpers of the tokeniser: forced
// words, identifiers and versions, list operators, assignment forms, the
// "found where operator expected" remarks, and the syntax-error reporter.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "value/sv_conv.h"
#include "value/sv_format.h"
#include "compile/toke_internal.h"
#include "value/utf8.h"

using namespace toke;

namespace toke {

// ---------------------------------------------------------------------------
// Forced tokens

void S_force_next(I32 type) {
    parser_state* p = PS();
    // The bound is tested before the slot is written, so forced_types never gets an entry at index
    // PARSER_MAX_FORCED.
    if (p->forced_count >= PARSER_MAX_FORCED) Zarn_croak("panic: too many forced tokens");
    p->forced_types[p->forced_count] = type;
    p->forced_count++;
    // Only the first forced token saves the lexer state and the expectation. A second push finds
    // LS_FORCED already set and leaves them alone; saving again would make LS_FORCED itself the
    // state to go back to.
    if (p->lex_state != LS_FORCED) {
        p->deferred_state = p->lex_state;
        p->deferred_expect = p->expectation;
        p->lex_state = LS_FORCED;
    }
}

OP* new_const(SV* sv) { return Zarn_newSVOP(OP_CONST, 0, sv); }

// The string comes from S_newSV_maybe_utf8, so the word is flagged as UTF-8 by the rules there.
// OPpCONST_BARE then marks the constant as an unquoted word.
OP* new_bareword(const char* s, STRLEN len) {
    OP* o = new_const(S_newSV_maybe_utf8(s, len));
    o->op_private |= OPpCONST_BARE;
    return o;
}

// Queues the word at start as a token and returns the position after it. When no word begins
// there, or check_keyword is set and the word is a keyword, nothing is queued and the result is
// start with the blanks skipped, so a caller can go on from either result.
char* S_force_word(char* start, int token, bool check_keyword, bool allow_pack, bool allow_tick) {
    parser_state* p = PS();
    start = S_skipspace(start);
    char* s = start;
    if (!(ident_starts(s) || (allow_pack && *s == ':') || (allow_tick && *s == '\''))) return start;
    STRLEN len = 0;
    s = S_scan_word(s, p->token_buffer, sizeof p->token_buffer, allow_pack, &len);
    if (check_keyword && Zarn_keyword(p->token_buffer, static_cast<I32>(len), false)) return start;
    // A method name looks past the blanks for its argument list: "(" makes a term come next,
    // anything else an operator. This is settled before the token is queued, because S_force_next
    // saves the expectation as it stands at the first forced token.
    if (token == METHOD_NAME) {
        s = S_skipspace(s);
        p->expectation = *s == '(' ? EXP_TERM : EXP_OPERATOR;
    }
    force_op(token, new_bareword(p->token_buffer, len));
    return s;
}

// Maps a sigil to the slot type asked of the glob lookup. Sigils other than the three listed, such
// as '&' and '*', ask for the glob itself.
svtype S_sigil_type(int kind) {
    switch (kind) {
    case '$': return SVt_PV;
    case '@': return SVt_PVAV;
    case '%': return SVt_PVHV;
    default: return SVt_PVGV;
    }
}

// Queues a name as a constant; an empty name queues nothing. A nonzero kind is the sigil: the glob
// is then created at once, with the type from S_sigil_type, and the constant is marked as entered.
// With kind 0 the symbol table is not touched.
void S_force_ident(const char* name, int kind) {
    if (!*name) return;
    const STRLEN len = std::strlen(name);
    OP* o = new_const(Zarn_newSVpvn(name, len));
    force_op(BAREWORD, o);
    if (kind) {
        o->op_private = OPpCONST_ENTERED;
        Zarn_gv_fetchpvn_flags(name, len, ZN_in_eval ? (GV_ADDMULTI | GV_ADDINEVAL) : GV_ADD,
                               S_sigil_type(kind));
    }
}

// Queues a version number, or a BAREWORD with a null op when there is none, so the grammar still
// gets its token. The one way out without queueing is guessing on and digits that turn out not to
// be a version; s then stays on them for the caller to read otherwise.
char* S_force_version(char* s, bool guessing) {
    OP* version = nullptr;
    s = S_skipspace(s);
    char* d = s;
    if (*d == 'v') d++;
    if (is_digit(*d)) {
        while (is_digit(*d) || *d == '_' || *d == '.') d++;
        // The run of digits, dots and underscores counts as a version only if a separator or the
        // end follows. "5.010;" passes, while "5x" stops at the 'x' and is refused.
        if (*d == ';' || is_space_char(*d) || *d == '}' || !*d) {
            union parse_value v;
            s = Zarn_scan_num(s, &v);
            version = v.opval;
            SV* ver = version ? cSVOPx(version)->sv : nullptr;
            // A version that came back as a string only gets a numeric value beside it, so it can
            // be used both ways. The upgrade comes first because types below SVt_PVNV have no room
            // for the number.
            if (ver && SvPOK(ver) && !(SvFLAGS(ver) & (SVf_IOK | SVf_NOK))) {
                if (SvTYPE(ver) < SVt_PVNV) Zarn_sv_upgrade(ver, SVt_PVNV);
                SvNVX(ver) = Zarn_str_to_version(ver);
                SvNOK_on(ver);
            }
        } else if (guessing) {
            return s;
        }
    }
    force_op(BAREWORD, version);
    return s;
}

// Accepts only the strict version syntax, which the true argument of the prescan asks for. On
// success a version object is queued; with ';' or '}' next, a null op is queued instead.
char* S_force_strict_version(char* s) {
    parser_state* p = PS();
    OP* version = nullptr;
    const char* errstr = nullptr;
    while (is_space_char(*s)) s++;
    bool qv = false, alpha = false;
    int saw_decimal = 0, width = 0;
    const char* d = Zarn_prescan_version(s, true, &errstr, &qv, &saw_decimal, &width, &alpha);
    if (d > s && !errstr) {
        SV* ver = Zarn_newSV(0);
        s = const_cast<char*>(Zarn_scan_version(s, ver, false));
        version = new_const(ver);
    } else {
        s = S_skipspace(s);
        if (*s != ';' && *s != '}') {
            // The position is stored before the error is raised, since Zarn_yyerror builds its
            // "near" text from read_pos. On this path no token is queued.
            p->read_pos = s;
            if (errstr) Zarn_yyerror(errstr);
            return s;
        }
    }
    force_op(BAREWORD, version);
    return s;
}

// ---------------------------------------------------------------------------
// Helpers

SV* S_tokeq(SV* sv) {
    if (!SvPOK(sv) || !SvLEN(sv)) return sv;
    // The value -1 is the mark S_scan_heredoc puts on the body of a <<'EOT' document, whose
    // backslashes must stay as written. The type is tested first because smaller types have no
    // integer slot to read.
    if (SvTYPE(sv) >= SVt_PVIV && SvIVX(sv) == -1) return sv;
    STRLEN len = 0;
    char* s = Zarn_sv_pvn_force_flags(sv, &len, 0);
    char* send = s + len;
    SV* before = nullptr;
    char* bs = static_cast<char*>(std::memchr(s, '\\', len));
    // Folds each pair of backslashes into one, in place: the four characters a\\b become the three
    // a\b, while a backslash before another character is kept. Writing never overtakes reading, as
    // d moves at most as fast as s.
    if (bs) {
        // The text as written is copied before the fold destroys it, because S_new_constant is
        // given both forms. It is a temporary, so nothing here has to release it, and it stays
        // null when there was no backslash.
        if (ZN_hints & HINT_NEW_STRING)
            before = Zarn_newSVpvn_flags(SvPVX(sv), len, SVs_TEMP | (SvUTF8(sv) ? SVf_UTF8 : 0));
        char* d = bs;
        for (s = bs; s < send;) {
            if (*s == '\\' && s + 1 < send && s[1] == '\\') s++;
            *d++ = *s++;
        }
        *d = '\0';
        SvCUR(sv) = d - SvPVX(sv);
    }
    if (ZN_hints & HINT_NEW_STRING) return S_new_constant(nullptr, 0, "q", 1, sv, before, "q", 1);
    return sv;
}

void S_check_uni() {
    parser_state* p = PS();
    // Goes on only if the token two back is the unary operator whose position ret_unary recorded.
    if (!p->last_unary_pos || p->prev_prev_token_pos != p->last_unary_pos) return;
    while (is_space_char(*p->last_unary_pos)) p->last_unary_pos++;
    char* s = p->last_unary_pos;
    while (word_continues(s) || *s == '-') s += source_is_utf8() ? ZN_utf8skip[uchar(*s)] : 1;
    // A "(" between the end of the operator's name and read_pos shows that the argument is
    // parenthesised, so no warning is due.
    if (s < p->read_pos && std::memchr(s, '(', p->read_pos - s)) return;
    Zarn_ck_warner_d(WARN_AMBIGUOUS, "Warning: Use of \"%.*s\" without parentheses is ambiguous",
                     static_cast<int>(s - p->last_unary_pos), p->last_unary_pos);
}

// Sets up a list operator and returns the token for it: FUNC_LIST_PAREN when "(" follows, with or
// without blanks between, else LIST_OP. The look past the blanks is only a peek, since read_pos
// has already been set to the end of the name.
int S_lop(I32 optype, U8 expect, char* s) {
    parser_state* p = PS();
    p->token_value.ival = optype;
    lower_statement_line();
    p->expectation = expect;
    p->read_pos = s;
    p->last_list_op_pos = p->prev_token_pos;
    p->last_list_op_type = static_cast<U16>(optype);
    // With tokens queued, the next token comes from the queue and not from the text at s, so the
    // character there must not decide the form.
    if (p->forced_count) return LIST_OP;
    if (*s == '(') return FUNC_LIST_PAREN;
    s = S_skipspace(s);
    return *s == '(' ? FUNC_LIST_PAREN : LIST_OP;
}

SV* S_newSV_maybe_utf8(const char* s, STRLEN len) {
    SV* sv = Zarn_newSVpvn(s, len);
    const U8* u = reinterpret_cast<const U8*>(s);
    // Plain ASCII is left unflagged because its bytes read the same either way, and malformed
    // bytes stay bytes. With a UTF-8 source, C3 A9 is flagged but a lone E9 is not.
    if (!IN_BYTES() && (Zarn_lex_bufutf8() || (ZN_hints & HINT_UTF8)) && !Zarn_is_ascii_string(u, len) &&
        Zarn_is_utf8_string(u, len))
        SvUTF8_on(sv);
    return sv;
}

// Turns a logical operator into its assignment form when "=" follows. The caller must have moved
// read_pos past the operator: for "&&=" it points at "=", which is consumed here, and the result
// is ASSIGN_OP with OP_ANDASSIGN as its value. Without "=", the token comes back unchanged.
int S_ao(int token) {
    parser_state* p = PS();
    if (*p->read_pos != '=') return token;
    p->read_pos++;
    if (token == AND_OP)
        p->token_value.ival = OP_ANDASSIGN;
    else if (token == OR_OP)
        p->token_value.ival = OP_ORASSIGN;
    else if (token == DOR_OP)
        p->token_value.ival = OP_DORASSIGN;
    return ASSIGN_OP;
}

void S_no_op(const char* what, char* s) {
    parser_state* p = PS();
    // read_pos is moved to s for the length of this call, so that the message raised through
    // S_yywarn shows the unexpected text as well. The old value is also the start of that text in
    // the last remark below.
    char* oldbp = p->read_pos;
    const bool is_first = p->prev_token_pos == p->line_start;
    if (s)
        p->read_pos = s;
    else
        s = p->read_pos;
    S_yywarn(Zarn_form("%s found where operator expected", what));
    if (Zarn_ckwarn_d(WARN_SYNTAX)) {
        // The token before the unexpected one opened its line, so the likeliest cause is a
        // statement left open on the line above.
        if (is_first) {
            Zarn_warner(WARN_SYNTAX, "\t(Missing semicolon on previous line?)\n");
        } else if (p->prev_prev_token_pos && ident_starts(p->prev_prev_token_pos)) {
            // A name two tokens back may be a call to a sub not yet declared, as in "foo $x". The
            // loop finds the end of the name, package parts included.
            const char* t = p->prev_prev_token_pos;
            while (word_continues(t) || *t == ':') t += source_is_utf8() ? ZN_utf8skip[uchar(*t)] : 1;
            if (t < p->read_pos && is_space_char(*t))
                Zarn_warner(WARN_SYNTAX, "\t(Do you need to predeclare %.*s?)\n",
                            static_cast<int>(t - p->prev_prev_token_pos), p->prev_prev_token_pos);
        } else if (s >= oldbp) {
            Zarn_warner(WARN_SYNTAX, "\t(Missing operator before %.*s?)\n", static_cast<int>(s - oldbp),
                        oldbp);
        }
    }
    // These were remarks only, so lexing goes on from where it stood.
    p->read_pos = oldbp;
}

// Reports an unclosed string. A given s is cut at its last newline in the caller's own buffer, so
// it must be writable; with a null s the closing delimiter is taken from multi_close. Control does
// not come back: S_scan_heredoc relies on that, as it would otherwise go on with a position past
// the text.
void S_missingterm(char* s) {
    char tmpbuf[3];
    if (s) {
        char* nl = std::strrchr(s, '\n');
        if (nl) *nl = '\0';
    } else {
        const U8 c = uchar(PS()->multi_close);
        if (c < 32 || c == 127) {
            tmpbuf[0] = '^';
            // Flipping bit 64 gives the caret form of a control character: 1 becomes 65, shown as
            // ^A, and 127 becomes 63, shown as ^?.
            tmpbuf[1] = static_cast<char>((is_lower(c) ? c - 32 : c) ^ 64);
            tmpbuf[2] = '\0';
        } else {
            tmpbuf[0] = static_cast<char>(c);
            tmpbuf[1] = '\0';
        }
        s = tmpbuf;
    }
    // The quote around the terminator is chosen so as not to clash with a double quote inside it.
    const char q = std::strchr(s, '"') ? '\'' : '"';
    Zarn_croak("Can't find string terminator %c%s%c anywhere before EOF", q, s, q);
}

// Returns ',' as if the comma had been written, so the grammar needs no rule of its own for the
// old form.
int S_deprecate_commaless_var_list() {
    PS()->expectation = EXP_TERM;
    Zarn_ck_warner_d(WARN_DEPRECATED, "Use of comma-less variable list is deprecated");
    return ',';
}

bool S_feature_is_enabled(const char* name, STRLEN len) {
    HV* hinthv = ZN_hintgv && GvGP(ZN_hintgv) ? GvHV(ZN_hintgv) : nullptr;
    // The prefix takes 8 bytes, so a name of at most 24 just fills the 32-byte key. No terminating
    // zero is needed because the length is passed along: "say" gives an 11-byte key.
    if (!hinthv || len > 24) return false;
    char key[32];
    std::memcpy(key, "feature_", 8);
    std::memcpy(key + 8, name, len);
    return hv_exists(hinthv, key, static_cast<I32>(8 + len));
}

// Resolves a class name to its stash, or null if there is none. The order matters: __PACKAGE__
// first, then a name ending in "::", then a constant sub whose value is the class name, and last
// the name itself. The lookups pass no add flag, so asking creates no package.
HV* S_find_in_my_stash(const char* name, STRLEN len) {
    if (len == 11 && std::memcmp(name, "__PACKAGE__", 11) == 0) return ZN_curstash;
    if (len > 2 && name[len - 2] == ':' && name[len - 1] == ':') {
        GV* gv = Zarn_gv_fetchpvn_flags(name, len, 0, SVt_PVHV);
        if (gv && SvTYPE(gv) == SVt_PVGV && GvGP(gv)) return GvHV(gv);
    }
    GV* gv = Zarn_gv_fetchpvn_flags(name, len, 0, SVt_PVCV);
    if (gv && SvTYPE(gv) == SVt_PVGV && GvGP(gv) && GvCV(gv)) {
        SV* sv = Zarn_cv_const_sv(GvCV(gv));
        // SvPV sets len along with name, so the stash lookup below uses the constant's text and
        // its length together.
        if (sv) name = SvPV(sv, len);
    }
    return Zarn_gv_stashpvn(name, static_cast<U32>(len), 0);
}

// A sub of that glob imported into its package, not a cached method.
bool S_imported_sub(GV* gv) {
    return gv && isGV_with_GP(gv) && GvCVu(gv) && (GvFLAGS(gv) & GVf_IMPORTED_CV);
}

void S_readpipe_override() {
    parser_state* p = PS();
    // The plain backtick operator is the default and stands unless an override is found.
    p->token_value.ival = OP_BACKTICK;
    GV* gv = Zarn_gv_fetchpvn_flags("readpipe", 8, GV_NOTQUAL, SVt_PVCV);
    if (!S_imported_sub(gv)) {
        gv = nullptr;
        // The current package is asked first and the global stash second, as in readline_override.
        // Only an imported sub counts, so merely defining a sub called readpipe does not change
        // backticks.
        if (ZN_globalstash) {
            SV** gvp = hv_fetch(ZN_globalstash, "readpipe", 8, false);
            if (gvp && S_imported_sub(*gvp)) gv = *gvp;
        }
    }
    if (!gv) return;
    // Builds a call in the same shape as read_from: the argument first, the code reference last.
    // Here an undef constant stands in the argument's position.
    OP* args = Zarn_append_elem(OP_LIST, new_const(&ZN_sv_undef),
                                Zarn_newCVREF(0, Zarn_newGVOP(OP_GV, 0, gv)));
    p->construct_op = Zarn_newUNOP(OP_ENTERSUB, OPf_STACKED, args);
}

char* S_tokenize_use(int is_use, char* s) {
    parser_state* p = PS();
    if (p->expectation != EXP_STATEMENT)
        Zarn_yyerror(Zarn_form("\"%s\" not allowed in expression", is_use ? "use" : "no"));
    s = S_skipspace(s);
    if (is_digit(*s) || (*s == 'v' && is_digit(s[1]))) {
        s = S_force_version(s, true);
        if (*s != ';' && *s != '}') s = S_skipspace(s);
        if (*s == ';' || *s == '}') {
            // "use 5.010;" has a version but no module, so a null word is queued as the second
            // token. The module form also queues two, a word and a version.
            force_op(BAREWORD, nullptr);
        } else if (*s == 'v') {
            // A module name such as v5foo begins like a version. S_force_version, called with
            // guessing on, queued nothing for it and left s on the 'v', so it is now read as a
            // name.
            s = S_force_word(s, BAREWORD, false, true, false);
            s = S_force_version(s, false);
        }
    } else {
        s = S_force_word(s, BAREWORD, false, true, false);
        s = S_force_version(s, false);
    }
    p->token_value.ival = is_use;
    return s;
}

void warn_semicolon_missing() {
    // The fault is noticed a line late, so the line number is stepped back for the warning and
    // then restored.
    cur_line()--;
    Zarn_warner(WARN_SEMICOLON, "%s", ZN_warn_nosemi);
    cur_line()++;
}

// The counterpart of S_lop for operators with one argument. It records where the operator began,
// which S_check_uni later compares with the token positions, and peeks for "(" without moving
// read_pos.
int ret_unary(I32 optype, char* s, U8 expect, bool set_last_type) {
    parser_state* p = PS();
    p->token_value.ival = optype;
    p->expectation = expect;
    p->read_pos = s;
    p->last_unary_pos = p->prev_token_pos;
    if (set_last_type) p->last_list_op_type = static_cast<U16>(optype);
    if (*s == '(') return FUNC_UNARY_PAREN;
    s = S_skipspace(s);
    return *s == '(' ? FUNC_UNARY_PAREN : UNARY_OP;
}

// ---------------------------------------------------------------------------
// Syntax errors

int S_yywarn(const char* msg) {
    // Bit 2 tells Zarn_yyerror to issue the message as a warning and not queue it as an error. It
    // is cleared straight after, so that later errors count as errors again.
    ZN_in_eval |= 2;
    Zarn_yyerror(msg);
    ZN_in_eval &= static_cast<U8>(~2);
    return 0;
}

}  // namespace toke

namespace {

const char* S_curcop_file() {
    const char* f = ZN_curcop ? CopFILE(ZN_curcop) : nullptr;
    return f ? f : "";
}

// Moves a remembered token position forward over blanks, not past read_pos.
char* S_skip_blanks_upto(char*& pos, const char* limit) {
    while (pos < limit && is_space_char(*pos)) pos++;
    return pos;
}

}  // namespace

// Builds the full message from the best description of the place it can find: the text from two
// tokens back, then from one token back, then the lookahead token or the lexer state. The message
// is then issued or queued, and compilation stops once there are too many errors.
extern "C" int Zarn_yyerror(const char* msg) {
    parser_state* p = PS();
    const char* context = nullptr;
    STRLEN contlen = 0;
    char where_buf[32];
    const char* where = nullptr;
    const int yychar = p->lookahead;
    char* bufptr = p->read_pos;
    if (yychar == 0 || (yychar == ';' && !p->source_handle)) {
        where = "at EOF";
    } else if (p->prev_prev_token_pos && p->prev_prev_token_pos < bufptr &&
               bufptr - p->prev_prev_token_pos < 200 && p->prev_prev_token_pos != p->prev_token_pos &&
               p->prev_token_pos != bufptr) {
        // The helper takes the position by reference, so the parser's own remembered position
        // moves over the blanks too. Text of 200 bytes or more is not quoted.
        context = S_skip_blanks_upto(p->prev_prev_token_pos, bufptr);
        contlen = bufptr - context;
    } else if (p->prev_token_pos && p->prev_token_pos < bufptr && bufptr - p->prev_token_pos < 200) {
        context = S_skip_blanks_upto(p->prev_token_pos, bufptr);
        contlen = bufptr - context;
    } else if (yychar > 255) {
        where = "next token ???";
    } else if (yychar == PARSER_NO_LOOKAHEAD) {
        // While forced tokens are pending, the state that matters is the one they interrupted.
        if (p->lex_state == LS_CODE || (p->lex_state == LS_FORCED && p->deferred_state == LS_CODE))
            where = "at end of line";
        else if (p->pattern_op)
            where = "within pattern";
        else
            where = "within string";
    } else {
        // Control characters are shown in caret form: a tab, 9, becomes 73, giving "^I".
        if (yychar < 32)
            std::snprintf(where_buf, sizeof where_buf, "next char ^%c", static_cast<char>(yychar ^ 64));
        else if (std::isprint(yychar))
            std::snprintf(where_buf, sizeof where_buf, "next char %c", static_cast<char>(yychar));
        else
            std::snprintf(where_buf, sizeof where_buf, "next char \\%03o", yychar & 255);
        where = where_buf;
    }
    SV* message = Zarn_sv_2mortal(Zarn_newSVpv(msg, 0));
    Zarn_sv_catpvf(message, " at %s line %ld, ", S_curcop_file(), static_cast<long>(cur_line()));
    if (context)
        Zarn_sv_catpvf(message, "near \"%.*s\"\n", static_cast<int>(contlen), context);
    else
        Zarn_sv_catpvf(message, "%s\n", where);
    if (p->multi_start_line < p->multi_end_line &&
        (static_cast<I32>(cur_line()) == p->multi_end_line ||
         static_cast<I32>(cur_line()) == p->multi_end_line + 1)) {
        Zarn_sv_catpvf(message, "  (Might be a runaway multi-line %c%c string starting on line %ld)\n",
                       p->multi_open, p->multi_close, static_cast<long>(p->multi_start_line));
        // Clearing the end line keeps the hint from being repeated for the same string.
        p->multi_end_line = 0;
    }
    if (ZN_in_eval & 2) {
        Zarn_ck_warner_d(WARN_SYNTAX, "%-p", message);
    } else {
        Zarn_qerror(message);
    }
    // Nine errors are tolerated; a count of ten ends the compilation. Inside an eval the text
    // already in the error variable is put first, so the earlier messages are not lost.
    if (p->error_count > 9) {
        SV* errsv = ZN_errgv && GvGP(ZN_errgv) ? GvSV(ZN_errgv) : nullptr;
        if (ZN_in_eval && errsv && SvPOK(errsv) && SvCUR(errsv))
            Zarn_croak("%-p%s has too many errors.\n", errsv, S_curcop_file());
        Zarn_croak("%s has too many errors.\n", S_curcop_file());
    }
    // A declaration cut short by the error must not colour the names that follow it.
    p->declaring = 0;
    p->declared_class = nullptr;
    return 0;
}
