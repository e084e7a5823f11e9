// The lexer: turns script text into tokens for the grammar driver.
//
// Zarn_yylex returns one token code per call and leaves the token's value in
// ZN_parser->token_value.  A code is 0 (end of input), a single character, or
// one of the named tokens below.  The parser state record and the EXP_ and
// LS_ codes live in parser.h.
#ifndef ZARN_TOKE_H
#define ZARN_TOKE_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include "base/zarn_types.h"

union parse_value;

// ---------------------------------------------------------------- token codes
enum token_code : int {
    END_OF_INPUT = 0,
    BAREWORD = 258,
    METHOD_NAME = 259,
    METHOD_CALL_NAME = 260,
    TERM_VALUE = 261,
    PATTERN_OP = 262,
    LEXICAL_VAR = 263,
    SUB_NOARGS = 264,
    SUB_UNARY = 265,
    SUB_BLOCK_LIST = 266,
    PLUGIN_EXPR = 267,
    PLUGIN_STMT = 268,
    LABEL_NAME = 269,
    KW_FORMAT = 270,
    KW_SUB = 271,
    KW_ANON_SUB = 272,
    KW_PACKAGE = 273,
    KW_USE = 274,
    KW_WHILE = 275,
    KW_UNTIL = 276,
    KW_IF = 277,
    KW_UNLESS = 278,
    KW_ELSE = 279,
    KW_ELSIF = 280,
    KW_CONTINUE = 281,
    KW_FOR = 282,
    KW_GIVEN = 283,
    KW_WHEN = 284,
    KW_DEFAULT = 285,
    LOOP_CONTROL = 286,
    RANGE_OP = 287,
    ELLIPSIS_STMT = 288,
    FUNC_NOARGS = 289,
    FUNC_UNARY_PAREN = 290,
    FUNC_LIST_PAREN = 291,
    UNARY_OP = 292,
    LIST_OP = 293,
    REL_OP = 294,
    EQ_OP = 295,
    MUL_OP = 296,
    ADD_OP = 297,
    LAST_INDEX_SIGIL = 298,
    KW_DO = 299,
    ANON_HASH_OPEN = 300,
    PLAIN_CALL_MARK = 301,
    KW_LOCAL = 302,
    KW_MY = 303,
    KW_MY_SUB = 304,
    KW_REQUIRE = 305,
    ATTR_COLON = 306,
    PREC_LOWEST = 307,
    LOW_DOR = 308,
    LOW_OR = 309,
    LOW_AND = 310,
    LOW_NOT = 311,
    ASSIGN_OP = 312,
    DOR_OP = 313,
    OR_OP = 314,
    AND_OP = 315,
    BIT_OR_OP = 316,
    BIT_AND_OP = 317,
    SHIFT_OP = 318,
    BIND_OP = 319,
    REF_OP = 320,
    PREC_NEGATE = 321,
    POW_OP = 322,
    POST_DEC = 323,
    POST_INC = 324,
    PRE_DEC = 325,
    PRE_INC = 326,
    DEREF_ARROW = 327,
    PREC_PAREN = 328,
};
constexpr int TOKEN_ERROR = 256;       // the grammar driver's own error token
constexpr int TOKEN_FIRST_NAMED = 258;
constexpr int TOKEN_LAST_NAMED = 328;

// Lexer state an eval leaves behind once its text is compiled.
constexpr unsigned char LS_NOT_PARSING = 11;

// ---------------------------------------------------------------- buffer API flags
constexpr U32 LEX_FLAG_TEXT_UTF8 = 0x1;         // lex_stuff_pvn: the text is UTF-8
constexpr U32 LEX_FLAG_KEEP_TEXT = 0x2;         // keep the buffer's text when reading more
constexpr U32 LEX_FLAG_NO_MORE = 0x80000000u;   // act as if the input had ended

// A keyword plug-in: (word, length, op slot) -> 0 declined, 1 statement, 2 expression.
typedef int (*Zarn_keyword_plugin_t)(char* keyword, STRLEN length, OP** op);

// A source filter callback: (index, buffer value, maximum length) -> > 0 text
// appended, 0 end of input, < 0 error.
typedef I32 (*filter_t)(int idx, SV* buf_sv, int maxlen);

extern "C" {
// ---------------------------------------------------------------- tokeniser
int Zarn_yylex(void);
int Zarn_yyerror(const char* msg);

extern Zarn_keyword_plugin_t ZN_keyword_plugin;  // consulted for every bareword
int Zarn_keyword_plugin_standard(char* keyword, STRLEN length, OP** op);

// Keyword number of a word: 0 none, > 0 reserved, < 0 overridable built-in.
I32 Zarn_keyword(const char* name, I32 len, bool all_keywords);

// ---------------------------------------------------------------- literals
// Reads a number literal at start; stores a const op (or null) in *lvalp's op
// member and returns the position after the literal.
char* Zarn_scan_num(const char* start, union parse_value* lvalp);
NV Zarn_str_to_version(SV* sv);
void Zarn_pmflag(U32* pmfl, int ch);

// ---------------------------------------------------------------- lexer buffer
bool Zarn_lex_bufutf8(void);
char* Zarn_lex_grow_linestr(STRLEN len);
void Zarn_lex_stuff_pvn(const char* pv, STRLEN len, U32 flags);
void Zarn_lex_stuff_sv(SV* sv, U32 flags);
void Zarn_lex_unstuff(char* ptr);
void Zarn_lex_read_to(char* ptr);
void Zarn_lex_discard_to(char* ptr);
bool Zarn_lex_next_chunk(U32 flags);
I32 Zarn_lex_peek_unichar(U32 flags);
I32 Zarn_lex_read_unichar(U32 flags);
void Zarn_lex_read_space(U32 flags);

// ---------------------------------------------------------------- source filters
SV* Zarn_filter_add(filter_t funcp, SV* datasv);
void Zarn_filter_del(filter_t funcp);
I32 Zarn_filter_read(int idx, SV* buf_sv, int maxlen);
}

#endif
