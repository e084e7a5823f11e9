// The parser state: everything the lexer and the grammar driver keep between
// two tokens for one compilation unit.  ZN_parser points to the record of
// the unit being compiled; each record points to the one that was current
// when it was made.  Extension modules read and write fields of it directly,
// so its field order and widths are fixed.
#ifndef ZARN_PARSER_H
#define ZARN_PARSER_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include <cstddef>

#include "base/zarn_types.h"

// Value of a token or of a grammar symbol: the integer member sits in the
// first half of the word.
union parse_value {
    I32 ival;   // op type, line number, scope or pad index, flag
    OP* opval;
    SV* svval;
    GV* gvval;
    char* pval;
};
static_assert(sizeof(union parse_value) == 8, "one 8-byte word");

// One frame of the grammar driver's parse stack.
struct parse_stack_frame {
    union parse_value val;  // semantic value of the symbol the frame stands for
    I16 state;              // automaton state entered when the frame was pushed
    I32 savestack_ix;       // ZN_savestack_ix when the frame was pushed
    CV* compcv;             // ZN_compcv when the frame was pushed; one count held
};
static_assert(sizeof(struct parse_stack_frame) == 24 &&
              offsetof(struct parse_stack_frame, state) == 8 &&
              offsetof(struct parse_stack_frame, savestack_ix) == 12 &&
              offsetof(struct parse_stack_frame, compcv) == 16, "parse-stack frame");

// Expectation codes: what the grammar can take next.
constexpr U8 EXP_OPERATOR = 0;
constexpr U8 EXP_TERM = 1;
constexpr U8 EXP_REF = 2;
constexpr U8 EXP_STATEMENT = 3;
constexpr U8 EXP_BLOCK = 4;
constexpr U8 EXP_ATTR_BLOCK = 5;
constexpr U8 EXP_ATTR_TERM = 6;
constexpr U8 EXP_TERM_BLOCK = 7;
constexpr U8 EXP_TERM_OR_DOR = 8;
constexpr U8 EXP_FAKE_BRACKET = 0x80;  // on a stored expectation: "}" gives no token
constexpr U8 EXP_CODE_MASK = 0x7F;

// Lexer states (field lex_state).
constexpr U8 LS_CODE = 10;
constexpr U8 LS_VAR_CODE = 9;
constexpr U8 LS_CASE_MOD = 8;
constexpr U8 LS_SUBLEX_PUSH = 7;
constexpr U8 LS_VAR_START = 6;
constexpr U8 LS_VAR_END = 5;
constexpr U8 LS_VAR_END_MAYBE = 4;
constexpr U8 LS_STRING_PART = 3;
constexpr U8 LS_FORMAT_LINE = 1;
constexpr U8 LS_FORCED = 0;

// Sizes and sentinels of the record.
constexpr I32 PARSER_INITIAL_FRAMES = 200;
constexpr size_t PARSER_BRACKET_EXPECTS = 120;  // bytes of bracket_expects
constexpr size_t PARSER_CASE_MODS = 12;         // bytes of case_mods
constexpr int PARSER_MAX_FORCED = 5;
constexpr size_t PARSER_TOKEN_BUFFER = 256;
constexpr I32 PARSER_NO_LOOKAHEAD = -2;
constexpr U32 PARSER_NO_LINE = 0xFFFFFFFF;      // statement_line: none

struct parser_state {
    parser_state* outer;              //  1 record current when this one was made
    union parse_value token_value;    //  2 value of the lookahead token
    I32 lookahead;                    //  3 lookahead token code; -2 for none
    I32 error_recovery;               //  4 tokens to shift before errors are reported again
    I32 frame_capacity;               //  5 frames allocated in the parse stack
    I32 reduce_length;                //  6 frames of the rule being reduced
    parse_stack_frame* stack_base;    //  7 first frame of the parse stack
    parse_stack_frame* stack_top;     //  8 current top frame
    I32 bracket_depth;                //  9 open brackets recorded in bracket_expects
    I32 case_mod_depth;               // 10 case modifiers open at this interpolation level
    U8* bracket_expects;              // 11 120 bytes: expectation to restore per bracket
    char* case_mods;                  // 12 12 bytes: open case-modifier letters, NUL-ended
    U8 deferred_state;                // 13 lexer state once the forced tokens run out
    U8 join_pending;                  // 14 boolean: join interpolated array elements with $"
    U8 deferred_expect;               // 15 expectation once the forced tokens run out
    U8 expectation;                   // 16 EXP_ code
    I32 format_bracket_level;         // 17 bracket depth of format lines; 0 outside a format
    OP* pattern_op;                   // 18 pattern op whose text this level lexes
    OP* construct_op;                 // 19 op of the quote-like construct just scanned
    SV* replacement;                  // 20 waiting replacement of s/// or tr///
    U16 quote_op_type;                // 21 op type of the construct this level lexes
    U16 last_list_op_type;            // 22 op type of the last list operator
    I32 interp_count;                 // 23 pieces produced at this interpolation level
    SV* quote_text;                   // 24 body of the construct; IVX: closing delimiter
    I32 multi_start_line;             // 25 line where the multi-line construct starts
    I32 multi_end_line;               // 26 line where it ends
    char multi_open;                  // 27 opening delimiter
    char multi_close;                 // 28 closing delimiter
    char pending_ident;               // 29 sigil of an identifier awaiting lookup, or 0
    U8 preamble_done;                 // 30 boolean: start-of-program text injected
    U8 sub_outer_state;               // 31 hand-over: lexer state of the enclosing level
    U16 sub_op_type;                  // 32 hand-over: op type of the construct
    OP* sub_op;                       // 33 hand-over: op of that construct
    char* sub_outer_pos;              // 34 enclosing source just after an s///e
    char* sub_outer_end;              // 35 end of the enclosing buffer at that moment
    SV* line_buffer;                  // 36 chunk of source being lexed, one count owned
    char* read_pos;                   // 37 current read position
    char* prev_token_pos;             // 38 start of the most recent token
    char* prev_prev_token_pos;        // 39 start of the token before it
    char* buffer_end;                 // 40 end of the text (the terminating NUL)
    char* line_start;                 // 41 start of the current line
    char* last_unary_pos;             // 42 last named unary operator, or null
    char* last_list_op_pos;           // 43 last list operator, or null
    U32 statement_line;               // 44 line for the next statement op; all ones: none
    U16 declaring;                    // 45 keyword number of my/our/state; 0 outside one
    U8 lex_state;                     // 46 LS_ code
    U8 error_count;                   // 47 compile errors counted so far
    HV* declared_class;               // 48 class of a typed declaration
    ZarnIO* source_handle;            // 49 handle the source is read from, or null
    AV* filters;                      // 50 active source filters
    union parse_value forced_values[PARSER_MAX_FORCED];  // 51 values of the forced tokens
    I32 forced_types[PARSER_MAX_FORCED];                 // 52 codes of the forced tokens
    I32 forced_count;                 // 53 forced tokens held (0 to 5)
    COP* saved_statement;             // 54 ZN_curcop when made; put back when freed
    char token_buffer[PARSER_TOKEN_BUFFER];  // 55 scratch text of the current word
};

static_assert(offsetof(parser_state, token_value) == 8 &&
              offsetof(parser_state, stack_base) == 32 &&
              offsetof(parser_state, bracket_expects) == 56 &&
              offsetof(parser_state, deferred_state) == 72 &&
              offsetof(parser_state, expectation) == 75 &&
              offsetof(parser_state, pattern_op) == 80 &&
              offsetof(parser_state, quote_op_type) == 104 &&
              offsetof(parser_state, quote_text) == 112 &&
              offsetof(parser_state, multi_open) == 128 &&
              offsetof(parser_state, sub_op_type) == 134 &&
              offsetof(parser_state, sub_op) == 136 &&
              offsetof(parser_state, line_buffer) == 160 &&
              offsetof(parser_state, statement_line) == 224 &&
              offsetof(parser_state, lex_state) == 230 &&
              offsetof(parser_state, declared_class) == 232 &&
              offsetof(parser_state, forced_values) == 256 &&
              offsetof(parser_state, forced_types) == 296 &&
              offsetof(parser_state, forced_count) == 316 &&
              offsetof(parser_state, saved_statement) == 320 &&
              offsetof(parser_state, token_buffer) == 328 && sizeof(parser_state) == 584,
              "parser state: the 55 fields in order at their natural widths");

extern "C" {
extern parser_state* ZN_parser;  // record of the unit being compiled

void Zarn_lex_start(SV* line, ZarnIO* source_handle, bool new_filter);
void Zarn_parser_free(parser_state* parser);
void Zarn_lex_end(void);
}

#endif
