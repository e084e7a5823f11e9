// The tokeniser: the entry of Zarn_yylex, the lexer states (forced tokens,
// interpolated strings, case modifiers, format lines), the dispatch on the
// first character of a token, and what happens at the end of a chunk of
// source: the start-of-program text, reading the next line, documentation,
// the #! line, and the early ends of the program text.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "value/av.h"
#include "value/gv.h"
#include "value/hv.h"
#include "io/io.h"
#include "value/sv_conv.h"
#include "value/sv_format.h"
#include "compile/toke_internal.h"
#include "value/utf8.h"
#include "io/zarnio.h"

using namespace toke;

namespace toke {

// ---------------------------------------------------------------------------
// Bracket bookkeeping.  Every raise of bracket_depth makes room first, so
// that the entry at the new depth is always inside the array.

// Past depth 100 the array must hold depth + 10 entries; it grows by
// doubling, so that deep nesting does not copy it once per bracket.
void bracket_room(I32 depth) {
    // Entries are one byte each, so the usable size of the allocation counts entries directly. At
    // depth 101 the need is 111, which the initial 120 bytes meet. At depth 111 the need is 121,
    // and a block that offers less grows to 242. The realloc may move the array, so pointers into
    // it do not survive this call.
    parser_state* p = PS();
    if (depth > 100) {
        const STRLEN need = static_cast<STRLEN>(depth) + 10;
        if (malloc_usable_size(p->bracket_expects) >= need) return;
        const STRLEN size = 2 * need;
        const STRLEN old = static_cast<STRLEN>(depth);  // entries below depth are live
        p->bracket_expects = static_cast<U8*>(Zarn_safesysrealloc(p->bracket_expects, size));
        std::memset(p->bracket_expects + old, EXP_OPERATOR, size - old);
    }
}

// Saves the expectation to restore when the bracket closes. Room is made for the current depth
// before the store, and the depth is raised as part of it, so the newest entry sits at
// bracket_depth - 1.
void bracket_push(U8 expect) {
    parser_state* p = PS();
    bracket_room(p->bracket_depth);
    p->bracket_expects[p->bracket_depth++] = expect;
}

}  // namespace toke

// ---------------------------------------------------------------------------
// Lexer states

// The joining token between two pieces of an interpolated string.
namespace {

// At the top level of a pattern the pieces stay separate list items for the pattern op, so a comma
// joins them. Elsewhere, including inside a case-modifier group within a pattern, they are
// concatenated into one string.
int S_join_token(char* s, bool at_top_of_pattern) {
    parser_state* p = PS();
    if (at_top_of_pattern && p->pattern_op) return ret_operator(',', s);
    p->token_value.ival = OP_CONCAT;
    return ret_operator_assign(ADD_OP, s);
}

// Hands out the forced tokens last in, first out, so callers force a sequence in reverse of the
// order the grammar should see. At least one token must be held on entry. With the last one gone,
// the deferred lexer state and expectation take effect again, and the deferred state goes back to
// its default.
int S_state_forced() {
    parser_state* p = PS();
    p->forced_count--;
    p->token_value = p->forced_values[p->forced_count];
    if (p->forced_count == 0) {
        p->lex_state = p->deferred_state;
        p->expectation = p->deferred_expect;
        p->deferred_state = LS_CODE;
    }
    return p->forced_types[p->forced_count];
}

// Gives the op type for a modifier letter. The caller asks before it records the letter, so an
// unknown one croaks with case_mods and its depth unchanged.
I32 S_case_mod_op(char letter) {
    switch (letter) {
    case 'l': return OP_LCFIRST;
    case 'u': return OP_UCFIRST;
    case 'L': return OP_LC;
    case 'U': return OP_UC;
    case 'Q': return OP_QUOTEMETA;
    default: Zarn_croak("panic: yylex");
    }
}

char S_case_mod_pop() {
    parser_state* p = PS();
    const char m = p->case_mods[--p->case_mod_depth];
    p->case_mods[p->case_mod_depth] = '\0';
    return m;
}

// Runs with read_pos on a backslash or at the end of the body. Each call closes at most one group
// and leaves the state as it is where more may need closing, so a run of closing parentheses comes
// from repeated calls. At the end of the body this goes on until case_mod_depth is 0, then the
// string state finishes the level.
int S_state_case_mod() {
    parser_state* p = PS();
    char* rp = p->read_pos;
    const bool at_end = rp == p->buffer_end;
    if (at_end || (rp[0] == '\\' && rp[1] == 'E')) {
        if (p->case_mod_depth > 0) {
            // A group closed before it holds anything gets an empty
            // string, so that what follows is joined to a term.
            if (p->interp_count == 0) return S_empty_string_term();
            const char m = S_case_mod_pop();
            if (!at_end && (m == 'Q' || m == 'L' || m == 'U')) {
                p->read_pos += 2;
                p->lex_state = LS_STRING_PART;
            }
            return ')';
        }
        // A \E with no group open is skipped and has no effect on the string.
        if (!at_end) p->read_pos += 2;
        p->lex_state = LS_STRING_PART;
        return LEX_RESTART;
    }
    char* s = rp + 1;  // the letter
    // A modifier closed at once, as in \U\E, is dropped whole, so no function call is made for an
    // empty group.
    if (s[1] == '\\' && s[2] == 'E') {
        p->read_pos = s + 3;
        p->lex_state = LS_STRING_PART;
        return LEX_RESTART;
    }
    if ((s[0] == 'L' && s[1] == '\\' && s[2] == 'u') || (s[0] == 'U' && s[1] == '\\' && s[2] == 'l')) {
        const char tmp = s[0];
        s[0] = s[2];
        s[2] = tmp;
    }
    // L and U do not nest in each other. The read position is not advanced, so the same letter is
    // looked at again after each ")". With "UQ" open, \L closes Q, then U, and opens its own group
    // on the third call.
    if ((*s == 'L' || *s == 'U') && (std::strchr(p->case_mods, 'L') || std::strchr(p->case_mods, 'U'))) {
        // \U\L closes the \U first (an empty group as above).
        if (p->interp_count == 0) return S_empty_string_term();
        S_case_mod_pop();
        return ')';
    }
    const I32 optype = S_case_mod_op(*s);
    // The letter and its NUL need depth + 2 bytes. At depth 10 they fill indexes 10 and 11 of the
    // initial 12 bytes; at depth 11 the block becomes 13 bytes.
    if (p->case_mod_depth > 10)
        p->case_mods = static_cast<char*>(Zarn_safesysrealloc(p->case_mods, p->case_mod_depth + 2));
    p->case_mods[p->case_mod_depth++] = *s;
    p->case_mods[p->case_mod_depth] = '\0';
    p->lex_state = LS_STRING_PART;
    // Forced in reverse: the grammar receives the function token first and the parenthesis second.
    // Any joining token returned below comes before both.
    force_int('(', 0);
    force_int(FUNC_LIST_PAREN, optype);
    p->read_pos = s + 1;
    // The count starts again at 0 inside the group, so its first piece gets no joining token. The
    // depth has already been raised for this group, hence the test for 1 here where the other
    // callers of S_join_token test for 0.
    if (p->interp_count) {
        p->interp_count = 0;
        return S_join_token(p->read_pos, p->case_mod_depth == 1);
    }
    return LEX_RESTART;
}

int S_state_var_start() {
    parser_state* p = PS();
    if (p->read_pos == p->buffer_end) return S_sublex_done();
    p->expectation = EXP_TERM;
    p->join_pending = *p->read_pos == '@';
    p->lex_state = LS_VAR_CODE;
    // Turns "@a" into join($", @a). Because forced tokens come out in reverse, the grammar sees
    // the join function, "(", "$", the name, and the comma, and then the array lexed as code.
    // S_state_var_end supplies the closing parenthesis when it finds join_pending set.
    if (p->join_pending) {
        force_int(',', 0);
        S_force_ident("\"", '$');
        force_int('$', 0);
        force_int('(', 0);
        force_int(FUNC_LIST_PAREN, OP_JOIN);
    }
    // The count before the increment decides: the first piece at this level stands alone, and
    // later ones are preceded by a joining token.
    if (p->interp_count++) return S_join_token(p->read_pos, p->case_mod_depth == 0);
    return LEX_RESTART;
}

int S_state_string_part() {
    parser_state* p = PS();
    if (p->read_pos == p->buffer_end) return S_sublex_done();
    SV* buf = p->line_buffer;
    char* s;
    // The integer slot holds the closing delimiter, and the type test comes first because smaller
    // value bodies have no such slot. With a single quote as delimiter nothing is interpolated, so
    // the whole body becomes one constant and the position moves straight to the end.
    if (SvTYPE(buf) >= SVt_PVIV && SvIVX(buf) == '\'') {
        SV* sv = Zarn_newSVpvn(SvPVX(buf), SvCUR(buf));
        if (SvUTF8(buf)) SvUTF8_on(sv);
        if (!p->pattern_op)
            sv = S_tokeq(sv);
        else if (ZN_hints & HINT_NEW_RE)
            sv = S_new_constant(nullptr, 0, "qr", 2, sv, sv, "q", 1);
        p->token_value.opval = new_const(sv);
        s = p->buffer_end;
    } else {
        p->token_value.opval = nullptr;
        s = S_scan_const(p->read_pos);
        // The scan stops at a backslash that starts a case modifier, at a variable, or at the end
        // of the body. The next state is chosen here, before the constant is forced, so that it is
        // the one resumed afterwards.
        p->lex_state = *s == '\\' ? LS_CASE_MOD : LS_VAR_START;
    }
    // No constant text lies before the modifier or variable, so no token is made and the state
    // just chosen runs at once.
    if (s == p->read_pos) return LEX_RESTART;
    p->expectation = EXP_TERM;
    force_token(TERM_VALUE, p->token_value);
    if (p->interp_count++ == 0) {
        p->read_pos = s;
        return LEX_RESTART;
    }
    p->read_pos = s;
    return S_join_token(s, p->case_mod_depth == 0);
}

// Ends an interpolated variable. An array first gets the ")" of its join call; otherwise lexing
// goes on with the constant text that follows.
int S_state_var_end() {
    parser_state* p = PS();
    if (p->join_pending) {
        p->join_pending = false;
        p->lex_state = LS_STRING_PART;
        return ')';
    }
    if (p->quote_op_type == OP_SUBST && p->replacement && p->line_buffer == p->replacement &&
        (SvFLAGS(p->replacement) & SVf_EVALED_CODE)) {
        // An evaluated replacement must be a single expression that uses up its whole text. With
        // the position at the end, the call below goes straight to S_sublex_done, and by then the
        // replacement is no longer marked as waiting.
        if (p->read_pos != p->buffer_end) Zarn_croak("Bad evalled substitution pattern");
        p->replacement = nullptr;
    }
    return S_state_string_part();
}

int S_state_format_line() {
    parser_state* p = PS();
    p->lex_state = LS_CODE;
    char* s = S_scan_formline(p->read_pos);
    // The level is tested after the scan, so a format that ended during it is closed like a block.
    // If the format goes on, the line ends as a statement.
    if (!p->format_bracket_level) return lex_close_brace(s);
    return ret_operator(';', s);
}

// ---------------------------------------------------------------------------
// The dispatch

// Program text that is read line by line drops the rest of a line at a
// comment by cutting the buffer there.
bool S_cuts_lines() {
    parser_state* p = PS();
    // States 2 and LS_NOT_PARSING are lexed as program text.
    const bool code = p->lex_state == LS_CODE || p->lex_state == 2 || p->lex_state == LS_NOT_PARSING;
    // In a string eval the buffer holds the complete text, so cutting it at a comment would lose
    // the lines that follow.
    return code && !(ZN_in_eval && !p->source_handle);
}

// Where the buffer may not be cut, s moves past the newline and lexing goes on in the same buffer.
// Otherwise the text ends here: the dispatcher finds the NUL with s equal to buffer_end and goes
// on to the next chunk.
int S_line_end_or_comment(char*& s) {
    parser_state* p = PS();
    if (!S_cuts_lines()) {
        if (*s == '#' && s == p->line_start && ZN_in_eval && !p->source_handle) {
            cur_line()--;
            S_incline(s);
        }
        char* d = s;
        while (d < p->buffer_end && *d != '\n') d++;
        if (d < p->buffer_end)
            d++;
        else if (d > p->buffer_end)
            Zarn_croak("panic: input overflow");
        s = d;
        S_incline(s);
        // Once the brackets are back at the level of the format, the next line is a picture line
        // and must not be dispatched as code.
        if (p->format_bracket_level && p->bracket_depth <= p->format_bracket_level) {
            p->read_pos = s;
            p->lex_state = LS_FORMAT_LINE;
            return LEX_RESTART;
        }
    } else {
        *s = '\0';
        p->buffer_end = s;
    }
    return LEX_DISPATCH;
}

// Shows at most ten characters of context before the offending one. With 25 characters before it
// the message holds the last 10 and says column 26. The byte is saved and the context found before
// the NUL is written, which makes the context end just before the bad character.
[[noreturn]] void S_unrecognized(char* s) {
    parser_state* p = PS();
    const bool utf = source_is_utf8();
    const U8* ls = reinterpret_cast<const U8*>(p->line_start);
    const U8* us = reinterpret_cast<const U8*>(s);
    const STRLEN column = utf ? Zarn_utf8_length(ls, us) : STRLEN(us - ls);
    const char* context = p->line_start;
    if (column > 10)
        context = utf ? reinterpret_cast<const char*>(Zarn_utf8_hop(us, -10)) : s - 10;
    const U8 byte = uchar(*s);
    *s = '\0';
    Zarn_croak("Unrecognized character \\x%02X; marked by <-- HERE after %s<-- HERE near column %d",
               static_cast<unsigned>(byte), context, static_cast<int>(column + 1));
}

// Blanks advance s and ask for another round, so the position reached must come back through the
// reference. ASCII identifier starts are tested before punctuation, and the wider ident_starts
// test runs only for characters neither of those took.
int S_dispatch(char*& s) {
    const U8 c = uchar(*s);
    switch (c) {
    case 0: return lex_buffer_end(s);
    case 4:
    case 26: return lex_early_end();
    case '\t': case '\v': case '\f': case '\r': case ' ':
        s++;
        return LEX_DISPATCH;
    case '\n':
    case '#': return S_line_end_or_comment(s);
    case '$':
    case '@': return lex_variable(s);
    default: break;
    }
    if (is_ident_first(c)) return lex_word(s);
    if (c > 32 && c < 127) return lex_punctuation(s);
    if (ident_starts(s)) return lex_word(s);
    S_unrecognized(s);
}

}  // namespace

// Returns the next token to the grammar. State handlers answer in three ways: a token code is
// returned as it is, LEX_RESTART looks at lex_state again, and LEX_DISPATCH falls through to the
// first-character dispatch. A pending identifier goes before any state, since its sigil has
// already been read.
extern "C" int Zarn_yylex(void) {
    for (;;) {
        parser_state* p = PS();
        if (p->pending_ident) return S_pending_ident();
        int r = LEX_DISPATCH;
        switch (p->lex_state) {
        case LS_FORCED: return S_state_forced();
        case LS_CASE_MOD: r = S_state_case_mod(); break;
        case LS_SUBLEX_PUSH: return S_sublex_push();
        case LS_VAR_START: r = S_state_var_start(); break;
        case LS_VAR_END_MAYBE:
            // If the text after the variable reads as a subscript, r stays LEX_DISPATCH and the
            // bracket is lexed as code in this same pass.
            if (S_intuit_more(p->read_pos)) {
                p->lex_state = LS_VAR_CODE;
                break;
            }
            r = S_state_var_end();
            break;
        case LS_VAR_END: r = S_state_var_end(); break;
        case LS_STRING_PART: r = S_state_string_part(); break;
        case LS_FORMAT_LINE: r = S_state_format_line(); break;
        default: break;
        }
        if (r == LEX_RESTART) continue;
        if (r != LEX_DISPATCH) return r;
        p->prev_prev_token_pos = p->prev_token_pos;
        char* s = p->prev_token_pos = p->read_pos;
        do {
            r = S_dispatch(s);
        } while (r == LEX_DISPATCH);
        if (r == LEX_RESTART) continue;
        return r;
    }
}

// ---------------------------------------------------------------------------
// End of a chunk, start of the program, the next line

namespace {

// Both pointers refer to text in the line buffer, so they are cleared before that text is replaced
// or moved.
void S_clear_optional_positions() {
    PS()->last_unary_pos = PS()->last_list_op_pos = nullptr;
}

// Appends the -F text with its backslashes doubled, as the body of a q
// construct delimited by NUL bytes.
void S_append_split_text(SV* buf) {
    Zarn_sv_catpvn_flags(buf, "our @F=split(q", 14, 0);
    Zarn_sv_catpvn_flags(buf, "", 1, 0);
    for (const char* t = ZN_splitstr; *t; t++) {
        if (*t == '\\') Zarn_sv_catpvn_flags(buf, "\\", 1, 0);
        Zarn_sv_catpvn_flags(buf, t, 1, 0);
    }
    Zarn_sv_catpvn_flags(buf, "", 1, 0);
    Zarn_sv_catpvn_flags(buf, ");", 2, 0);
}

// Fills the line buffer with generated text that is lexed ahead of the first source line. The flag
// is set first, so the next end of buffer reads the real source.
int S_inject_preamble(char*& s) {
    parser_state* p = PS();
    p->preamble_done = true;
    SV* buf = p->line_buffer;
    if (ZN_zarndb) {
        // The environment supplies no program text under taint checks.
        const char* hook = ZN_tainting ? nullptr : std::getenv("ZARN5DB");
        if (hook) {
            Zarn_sv_setpv(buf, hook);
            Zarn_sv_catpvn_flags(buf, ";", 1, 0);
        } else {
            Zarn_sv_setpv(buf, "BEGIN { require 'zarn5db.zs' };");
        }
    } else {
        Zarn_sv_setpvn(buf, "", 0);
    }
    if (ZN_preambleav) {
        AV* pre = ZN_preambleav;
        // The global is cleared as the array is taken, so the items are used once and released
        // here. A null item still leaves a harmless empty statement.
        ZN_preambleav = nullptr;
        for (SSize_t i = 0; i <= AvFILLp(pre); i++) {
            SV* item = AvARRAY(pre)[i];
            if (item) Zarn_sv_catsv_flags(buf, item, 2);
            Zarn_sv_catpvn_flags(buf, ";", 1, 0);
        }
        SvREFCNT_dec(pre);
    }
    if (ZN_minus_E) Zarn_sv_catpv(buf, "use feature ':5.12';");
    if (ZN_minus_n || ZN_minus_p) {
        // The brace stays open in this text, so the program lines read afterwards form the body of
        // the loop.
        Zarn_sv_catpv(buf, "LINE: while (<>) {");
        if (ZN_minus_l) Zarn_sv_catpv(buf, "chomp;");
        if (ZN_minus_a) {
            if (ZN_minus_F && ZN_splitstr) {
                const char q = ZN_splitstr[0];
                // A split text that brings its own delimiters is used as it stands: /:/ gives
                // split(/:/). A bare : has no closing partner and is quoted by
                // S_append_split_text.
                if ((q == '/' || q == '\'' || q == '"') && std::strchr(ZN_splitstr + 1, q))
                    Zarn_sv_catpvf(buf, "our @F=split(%s);", ZN_splitstr);
                else
                    S_append_split_text(buf);
            } else {
                Zarn_sv_catpv(buf, "our @F=split(' ');");
            }
        }
    }
    Zarn_sv_catpvn_flags(buf, "\n", 1, 0);
    reset_positions_to_start();
    s = p->read_pos;
    if (debugger_keeps_lines()) S_update_debugger_info(buf, nullptr, 0);
    return LEX_DISPATCH;
}

int S_shebang(char* s);

// Reads the next chunk; early marks an early end of the program text.
int S_next_chunk(char*& s, bool early) {
    parser_state* p = PS();
    do {
        bool bof = early ? false : p->source_handle != nullptr;
        // The old text is marked as consumed before the read. The line number is put back before
        // the result is tested, so a failed read leaves it unchanged.
        p->read_pos = p->buffer_end;
        cur_line()++;
        const bool got = Zarn_lex_next_chunk(early ? LEX_FLAG_NO_MORE : 0);
        cur_line()--;
        // The end of the text yields a semicolon first, which completes a last statement written
        // without one.
        if (!got) return ret_plain(';', p->read_pos);
        s = p->read_pos;
        // Only first bytes that could begin a byte-order mark or 16-bit text are worth the
        // position check. The handle is tested again because the read may have given it up.
        if (bof && p->source_handle &&
            (!*s || uchar(*s) == 0xEF || uchar(*s) >= 0xFE || (s + 1 < p->buffer_end && s[1] == '\0'))) {
            // The file position equals the buffer length only for the first line: a first line of
            // 20 bytes leaves it at 20, but a second line of 15 bytes leaves it at 35.
            bof = Zarn_ZarnIO_tell(p->source_handle) == static_cast<Off_t>(SvCUR(p->line_buffer));
            if (bof) {
                p->buffer_end = SvPVX(p->line_buffer) + SvCUR(p->line_buffer);
                s = S_swallow_bom(s);
            }
        }
        // Documentation is skipped chunk by chunk until its =cut line, which is itself emptied so
        // that it is not lexed. A longer word such as =cutter does not end the section.
        if (ZN_doextract && std::strncmp(s, "=cut", 4) == 0 && !is_alpha(s[4])) {
            SV* buf = p->line_buffer;
            SvCUR(buf) = 0;
            SvPVX(buf)[0] = '\0';
            reset_positions_to_start();
            s = p->read_pos;
            ZN_doextract = false;
        }
        if (p->source_handle) S_incline(s);
        early = false;
    } while (ZN_doextract);
    // The read can replace the buffer's storage, so all positions are set anew from the current
    // text.
    p->line_start = p->read_pos = p->prev_token_pos = p->prev_prev_token_pos = s;
    p->buffer_end = SvPVX(p->line_buffer) + SvCUR(p->line_buffer);
    S_clear_optional_positions();
    if (cur_line() == 1) {
        const int r = S_shebang(s);
        if (r != LEX_DISPATCH) return r;
    }
    if (p->format_bracket_level && p->bracket_depth <= p->format_bracket_level) {
        p->read_pos = s;
        p->lex_state = LS_FORMAT_LINE;
        return LEX_RESTART;
    }
    return LEX_DISPATCH;
}

}  // namespace

namespace toke {

int lex_buffer_end(char*& s) {
    parser_state* p = PS();
    // Code interpolated in a string ends with the string's body: the next
    // line of the source belongs to the outer level, never to this buffer.
    if (!p->source_handle || p->lex_state == LS_VAR_CODE) {
        S_clear_optional_positions();
        if (p->bracket_depth)
            Zarn_yyerror(p->format_bracket_level ? "Format not terminated"
                                                 : "Missing right curly or square bracket");
        return ret_plain(END_OF_INPUT, s);
    }
    // A NUL before buffer_end is part of the source text and is passed over like a blank.
    if (s < p->buffer_end) {
        s++;
        return LEX_DISPATCH;
    }
    S_clear_optional_positions();
    // Evals go straight to the next chunk; for a main program the first arrival here supplies the
    // generated text instead.
    if (ZN_in_eval || p->preamble_done) return S_next_chunk(s, false);
    return S_inject_preamble(s);
}

// Ends the program text before the source is exhausted. The new position is in a local here, so it
// is stored in read_pos and the lexer restarts from there.
int lex_early_end() {
    char* s = nullptr;
    const int r = S_next_chunk(s, true);
    if (r == LEX_DISPATCH) {
        PS()->read_pos = s;
        return LEX_RESTART;
    }
    return r;
}

// Hands the source handle to the DATA handle of the current package, or of main when is_data is
// false, so the program can read what follows the marker. In an eval this happens only when
// is_data is set. The program text ends here in either case.
int lex_data_section(bool is_data) {
    parser_state* p = PS();
    if (p->source_handle && (!ZN_in_eval || is_data)) {
        const char* pname = "main";
        if (is_data) {
            HV* stash = ZN_curstash ? ZN_curstash : ZN_defstash;
            const char* n = stash ? HvNAME_get(stash) : nullptr;
            if (n) pname = n;
        }
        SV* name = Zarn_sv_2mortal(Zarn_newSVpvf("%s::DATA", pname));
        GV* gv = Zarn_gv_fetchpv(SvPVX(name), GV_ADD, SVt_PVIO);
        GvMULTI_on(gv);
        if (!GvIOp(gv)) GvIOp(gv) = Zarn_newIO();
        IO* io = GvIOp(gv);
        ZarnIO* handle = p->source_handle;
        IoIFP(io) = handle;
        const int fd = Zarn_ZarnIO_fileno(handle);
        // Sets the close-on-exec flag, so programs started later do not inherit the handle; the
        // three standard descriptors are left alone.
        if (fd >= 3) fcntl(fd, F_SETFD, fd > 2);
        IoFLAGS(io) |= IOf_UNTAINT;
        IoTYPE(io) = handle == Zarn_ZarnIO_stdin() ? IoTYPE_STD : IoTYPE_RDONLY;
        if (!IN_BYTES()) {
            if (source_is_utf8()) {
                ZarnIO_apply_layers(handle, nullptr, ":utf8");
            } else if (ZN_encoding) {
                Zarn_push_scope();
                save_tmps();
                SV** sp = ZN_stack_sp;
                push_mark(sp);
                // Extending the stack may move it, so the returned pointer replaces sp before the
                // argument is stored.
                sp = stack_extend(sp, 1);
                *++sp = ZN_encoding;
                ZN_stack_sp = sp;
                Zarn_call_method("name", G_SCALAR);
                SV* enc = *ZN_stack_sp--;
                SV* layer = Zarn_sv_2mortal(Zarn_newSVpvf(":encoding(%-p)", enc));
                // The layer name is a temporary, so it has to be applied before free_tmps releases
                // it.
                ZarnIO_apply_layers(handle, nullptr, SvPVX(layer));
                free_tmps();
                Zarn_pop_scope();
            }
        }
        // The record lets go of the handle, so the lexer reads no further and the rest stays for
        // the DATA handle.
        p->source_handle = nullptr;
    }
    return lex_early_end();
}

}  // namespace toke

// ---------------------------------------------------------------------------
// The #! line

namespace {

// Replaces the process with the interpreter named on the first line; it returns to no caller. For
// the arguments "zarn script x" and a rest of "-e", the new list is path, "-e", "script", "x" and
// a null. The loop runs up to ZN_origargc inclusive to copy that null.
[[noreturn]] void S_exec_interpreter(char* path, char* rest) {
    char** argv = ZN_origargv;
    char** made = nullptr;
    if (*rest) {
        const size_t count = static_cast<size_t>(ZN_origargc) + 3;
        if (count < 3 || count > SIZE_MAX / sizeof(char*)) Zarn_croak("%s", ZN_memory_wrap);
        made = static_cast<char**>(Zarn_safesysmalloc(count * sizeof(char*)));
        char* word_end = rest;
        while (*word_end && !is_space_char(*word_end)) word_end++;
        *word_end = '\0';
        made[0] = path;
        made[1] = rest;
        for (int i = 1; i <= ZN_origargc; i++) made[i + 1] = ZN_origargv[i];
        argv = made;
    } else {
        argv[0] = path;
    }
    struct sigaction current;
    // The signal disposition is inherited across exec, so the saved one is restored for the new
    // program. execv comes back only on failure, and then the current handler is reinstated before
    // the croak.
    sigaction(SIGFPE, &ZN_sigfpe_saved, &current);
    execv(path, argv);
    sigaction(SIGFPE, &current, nullptr);
    Zarn_croak("Can't exec %s", path);
}

// Compares within the given bounds and does not rely on a terminating NUL. Returns null when the
// text does not occur.
const char* S_find_in_line(const char* s, const char* end, const char* what) {
    const size_t n = std::strlen(what);
    for (const char* t = s; t + n <= end; t++)
        if (std::memcmp(t, what, n) == 0) return t;
    return nullptr;
}

int S_shebang(char* s) {
    parser_state* p = PS();
    char* d = s;
    char* line_end = p->buffer_end;
    while (d < line_end && is_space_char(*d)) d++;
    if (*d == ':' && d[1] != ':') d++;
    char* ipath = nullptr;
    char* ipath_end = nullptr;
    if (!ZN_in_eval && d[0] == '#' && d[1] == '!') {
        ipath = d + 2;
        while (ipath < line_end && is_blank(*ipath)) ipath++;
        ipath_end = ipath;
        while (ipath_end < line_end && *ipath_end && !is_space_char(*ipath_end)) ipath_end++;
    }
    // The form with a dash is tried first because an earlier word may contain the name too. In
    // "#!/zarn/run zarn -w" a plain search would stop in the path, find no dash after that word,
    // and miss the switches.
    const char* found = S_find_in_line(d, line_end, "zarn -");
    if (!found) found = S_find_in_line(d, line_end, "zarn");
    if (!found) {
        // Another interpreter is run only if the line gives a path, this is not a syntax check,
        // the line lacks "indir", and the running program's own name contains "zarn".
        if (*d == '#' && ipath && ipath_end > ipath && !ZN_minus_c &&
            !S_find_in_line(d, line_end, "indir") && ZN_origargv && ZN_origargv[0] &&
            std::strstr(ZN_origargv[0], "zarn")) {
            char* rest = ipath_end;
            if (*rest) {
                *rest++ = '\0';
                while (rest < line_end && is_space_char(*rest)) rest++;
            }
            S_exec_interpreter(ipath, rest < line_end ? rest : const_cast<char*>(""));
        }
        return LEX_DISPATCH;
    }
    // Skips the rest of the word, such as a version suffix, then blanks. What follows must be a
    // dash for switches to be read.
    const char* w = found + 4;
    while (*w && !is_space_char(*w)) w++;
    while (is_blank(*w)) w++;
    if (*w++ != '-') return LEX_DISPATCH;
    // The settings from before the switches are kept, so that what this line newly turns on can be
    // told from what was already on.
    const bool switches_done = ZN_doswitches;
    const U32 old_db = ZN_zarndb;
    const bool old_n = ZN_minus_n, old_p = ZN_minus_p;
    const char* sw = w;
    do {
        bool bad_unicode = false;
        if (*sw == 'C') {
            // The options are parsed through a copy of the pointer, so sw still points at the
            // letter when Zarn_moreswitches gets it. A -C that matches the setting in force is
            // accepted.
            const char* after = sw + 1;
            if (Zarn_parse_unicode_opts(&after) != ZN_unicode) bad_unicode = true;
        }
        if (bad_unicode || *sw == 'M' || *sw == 'm') {
            const char* m = sw;
            while (*sw && !is_space_char(*sw)) sw++;
            Zarn_croak("Too late for \"-%.*s\" option", static_cast<int>(sw - m), m);
        }
        sw = Zarn_moreswitches(sw);
    } while (sw);
    if (ZN_doswitches && !switches_done) {
        int argc = ZN_origargc;
        char** argv = ZN_origargv;
        // Skips the program name and the switches after it, stopping at the first word without a
        // dash or at a lone "-". For "zarn -w script -x" it passes on "script" and "-x" with a
        // count of 2.
        do {
            argc--;
            argv++;
        } while (argc && argv[0][0] == '-' && argv[0][1]);
        Zarn_init_argv_symbols(argc, argv);
    }
    const bool db_lines = (ZN_zarndb & (0x2 | 0x400)) != 0;
    // The generated text was built before these switches were known. The line is emptied and
    // preamble_done cleared, so that the restart builds it again, now with the loop or the
    // debugger text. Comparing with the old settings keeps this from happening when nothing new
    // was turned on.
    if ((db_lines && !old_db) || ((ZN_minus_n || ZN_minus_p) && !(old_n || old_p))) {
        Zarn_sv_setpvn(p->line_buffer, "", 0);
        reset_positions_to_start();
        p->preamble_done = false;
        if (db_lines && ZN_origfilename) Zarn_gv_fetchfile(ZN_origfilename);
        return LEX_RESTART;
    }
    return LEX_DISPATCH;
}

}  // namespace
