// What the lexer's source files share: short access to the parser state,
// the ways a handler finishes a token, and the scanners and helpers that are
// called from more than one file.  Nothing here is exported.
#ifndef ZARN_TOKE_INTERNAL_H
#define ZARN_TOKE_INTERNAL_H

#ifndef ZARN_CORE
#error "an internal header of the interpreter: extension modules include zarn.h and xsub.h"
#endif

#include <cstring>

#include "compile/cop.h"
#include "keywords.h"
#include "base/zarn_types.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/sv_utf8cache.h"
#include "value/sv_uninit.h"
#include "value/sv_recode.h"
#include "value/sv_format.h"
#include "value/numeric.h"
#include "value/hv.h"
#include "value/av.h"
#include "value/gv.h"
#include "value/mg.h"
#include "vm/scope.h"
#include "interp/interp.h"
#include "base/util.h"
#include "base/util_rt.h"
#include "value/utf8.h"
#include "value/unicode.h"
#include "compile/op.h"
#include "value/cv.h"
#include "compile/pad.h"
#include "compile/parser.h"
#include "compile/toke.h"
#include "regex/regexp.h"
#include "io/io.h"
#include "io/zarnio.h"
#include "interp/universal.h"

// Shared by the files of this component only: never exported.
#pragma GCC visibility push(hidden)

namespace toke {

// The record being lexed.
inline parser_state* PS() { return ZN_parser; }

// Results of a character handler besides a token code: lex again from the
// start (read_pos says where), or go back to the dispatch at the position
// the handler left in its s argument.
constexpr int LEX_RESTART = -1;
constexpr int LEX_DISPATCH = -2;

// ---------------------------------------------------------------- character classes
inline bool is_space_char(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
inline bool is_blank(int c) { return c == ' ' || c == '\t'; }
inline bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_upper(int c) { return c >= 'A' && c <= 'Z'; }
inline bool is_lower(int c) { return c >= 'a' && c <= 'z'; }
inline bool is_alnum(int c) { return is_alpha(c) || is_digit(c); }
inline bool is_word_char(int c) { return is_alnum(c) || c == '_'; }
inline bool is_ident_first(int c) { return is_alpha(c) || c == '_'; }
inline bool is_xdigit(int c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline U8 uchar(char c) { return static_cast<U8>(c); }

// The source is UTF-8 text (line buffer flagged or the utf8 hint) and the
// current statement is not under byte semantics.
bool source_is_utf8();
// The character at s starts an identifier (UTF-8 aware under UTF-8 source).
bool ident_starts(const char* s);
// The character at s may continue a word (UTF-8 aware under UTF-8 source).
bool word_continues(const char* s);

// ---------------------------------------------------------------- line number
inline U32& cur_line() { return ZN_curcop->line; }
inline void lower_statement_line() {
    if (cur_line() < PS()->statement_line) PS()->statement_line = cur_line();
}

// ---------------------------------------------------------------- ways to finish a token
inline int ret_plain(int code, char* s) {
    PS()->read_pos = s;
    return code;
}
inline int ret_operator(int code, char* s) {
    PS()->expectation = EXP_TERM;
    return ret_plain(code, s);
}
inline int ret_term(int code, char* s) {
    lower_statement_line();
    PS()->expectation = EXP_OPERATOR;
    return ret_plain(code, s);
}
inline int ret_block(int code, char* s) {
    PS()->expectation = EXP_BLOCK;
    return ret_plain(code, s);
}
inline int ret_term_block(int code, char* s) {
    PS()->expectation = EXP_TERM_BLOCK;
    return ret_plain(code, s);
}
inline int ret_ref(int code, char* s) {
    PS()->expectation = EXP_REF;
    return ret_plain(code, s);
}
int S_ao(int token);
inline int ret_operator_assign(int code, char* s) {
    ret_operator(code, s);
    return S_ao(code);
}
inline int ret_comparison(int code, I32 optype, char* s) {
    PS()->token_value.ival = optype;
    return ret_operator(code, s);
}
inline int ret_noargs(I32 optype, char* s) {
    PS()->token_value.ival = optype;
    PS()->expectation = EXP_OPERATOR;
    return ret_plain(FUNC_NOARGS, s);
}
// Named unary operator; set_last_type is false only for eval.
int ret_unary(I32 optype, char* s, U8 expect = EXP_TERM, bool set_last_type = true);

// ---------------------------------------------------------------- buffer (toke_buf.cpp)
char* S_skipspace(char* s);
void S_incline(const char* s);
void S_update_debugger_info(SV* orig, const char* text, STRLEN len);
bool debugger_keeps_lines();
// Offsets of every position of the parser state, to rebase after the buffer moves.
struct buffer_marks {
    STRLEN read, prev, prev_prev, end, line;
    STRLEN unary, list_op;  // offset + 1, 0 for a null position
};
buffer_marks remember_positions();
void restore_positions(const buffer_marks& m);
// Points every position at the start of the line buffer (optional ones null).
void reset_positions_to_start();

// ---------------------------------------------------------------- source filters (toke_filter.cpp)
char* S_filter_gets(SV* sv, STRLEN append);
char* S_swallow_bom(char* s);

// ---------------------------------------------------------------- forced tokens and helpers (toke_helpers.cpp)
void S_force_next(I32 type);
char* S_force_word(char* start, int token, bool check_keyword, bool allow_pack, bool allow_tick);
void S_force_ident(const char* name, int kind);
char* S_force_version(char* s, bool guessing);
char* S_force_strict_version(char* s);
SV* S_tokeq(SV* sv);
void S_check_uni();
int S_lop(I32 optype, U8 expect, char* s);
SV* S_newSV_maybe_utf8(const char* s, STRLEN len);
void S_no_op(const char* what, char* s);
[[noreturn]] void S_missingterm(char* s);
int S_deprecate_commaless_var_list();
bool S_feature_is_enabled(const char* name, STRLEN len);
HV* S_find_in_my_stash(const char* name, STRLEN len);
void S_readpipe_override();
char* S_tokenize_use(int is_use, char* s);
int S_yywarn(const char* msg);
// Queues a forced token with its value.
inline void force_token(I32 type, union parse_value value) {
    PS()->forced_values[PS()->forced_count] = value;
    S_force_next(type);
}
inline void force_int(I32 type, I32 value) {
    union parse_value v;
    v.opval = nullptr;
    v.ival = value;
    force_token(type, v);
}
inline void force_op(I32 type, OP* o) {
    union parse_value v;
    v.opval = o;
    force_token(type, v);
}
// A const op holding sv.
OP* new_const(SV* sv);
// A bareword const op (private flag 64) of the word's text.
OP* new_bareword(const char* s, STRLEN len);
// Warns with the statement line lowered by one while the warning is issued.
void warn_semicolon_missing();

// ---------------------------------------------------------------- identifiers (toke_ident.cpp)
char* S_scan_word(char* s, char* dest, STRLEN destlen, bool allow_package, STRLEN* slp);
char* S_scan_ident(char* s, const char* send, char* dest, STRLEN destlen, bool check_unary);
void S_checkcomma(const char* s, const char* name, const char* what);

// ---------------------------------------------------------------- numbers (toke_num.cpp)
// Zarn_scan_num is exported (toke.h); Zarn_scan_vstring is in value/numeric.h.

// ---------------------------------------------------------------- interpolation (toke_interp.cpp)
int S_sublex_start();
int S_sublex_push();
int S_sublex_done();
// An empty string as the term of a group that has none (interp_count 0).
int S_empty_string_term();
char* S_scan_const(char* start);
bool S_intuit_more(char* s);
int S_intuit_method(char* start, GV* gv, CV* cv);

// ---------------------------------------------------------------- quote-like constructs (toke_quote.cpp)
char* S_scan_str(char* start, bool keep_quoted, bool keep_delims);
char* S_scan_pat(char* start, I32 type);
char* S_scan_subst(char* start);
char* S_scan_trans(char* start);
U32 S_pmflag(U32 pmfl, int ch);
// The replacement value of s///e: marked as code.
constexpr U32 SVf_EVALED_CODE = 0x40000000;

// ---------------------------------------------------------------- here-documents (toke_heredoc.cpp)
char* S_scan_heredoc(char* s);
char* S_scan_inputsymbol(char* start);
char* S_scan_formline(char* s);

// ---------------------------------------------------------------- overloaded constants (toke_const.cpp)
SV* S_new_constant(const char* s, STRLEN len, const char* key, STRLEN keylen, SV* sv, SV* pv,
                   const char* type, STRLEN typelen);

// ---------------------------------------------------------------- character handlers
// Each takes the dispatch position s and returns a token code, LEX_RESTART or
// LEX_DISPATCH (then s holds the new position).
int lex_punctuation(char*& s);  // toke_ops.cpp
int lex_open_brace(char* s);    // toke_ops.cpp: "{" (and the "=" that opens a format)
int lex_close_brace(char* s);   // toke_ops.cpp: "}" (s at the closing character)
int lex_word(char* s);          // toke_words.cpp
int lex_variable(char* s);      // toke_vars.cpp: "$" and "@"
int lex_sigil(char* s);         // toke_vars.cpp: "%", "&", "*" in term position
int S_pending_ident();          // toke_vars.cpp
int lex_buffer_end(char*& s);   // toke.cpp: the NUL at the end of a chunk
int lex_early_end();            // toke.cpp: control-D, control-Z, __END__, __DATA__
int lex_data_section(bool is_data);  // toke.cpp: __END__ and __DATA__

// Grows bracket_expects so that index depth is inside it; new entries are
// EXP_OPERATOR.
void bracket_room(I32 depth);
// Pushes an expectation for a "{".
void bracket_push(U8 expect);

}  // namespace toke

#pragma GCC visibility pop

#endif
