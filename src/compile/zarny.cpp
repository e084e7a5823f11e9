// The grammar driver.
//
// Zarn_yyparse runs the packed LALR(1) tables of grammar_tables.h (made from
// tools/grammar.y by tools/gen_grammar.py) as a shift-reduce automaton.  The
// parse stack lives in the parser state record; each frame keeps the value
// of its grammar symbol, the state it entered, the save-stack height and the
// sub being compiled when it was pushed (one count held).  The action of
// every rule is in zarny_actions.cpp.
#include <cstring>

#include "compile/cop.h"
#include "value/cv.h"
#include "grammar_tables.h"
#include "compile/op_internal.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "compile/parser.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "compile/toke.h"
#include "base/util.h"
#include "compile/zarny.h"
#include "compile/zarny_internal.h"

using namespace grammar;

extern "C" {
I32 ZN_subline = 0;
}

namespace {

constexpr int KIND_OP = 2;
constexpr int KIND_PV = 3;
constexpr int TERMINAL_ERROR = 1;
constexpr int TERMINAL_UNDEFINED = 2;

inline int S_terminal_of(int code) {
    if (code <= 0) return 0;
    return code < static_cast<int>(sizeof grammar_token_map) ? grammar_token_map[code]
                                                            : TERMINAL_UNDEFINED;
}

inline int S_frame_kind(const parse_stack_frame* f) {
    return grammar_value_kind[grammar_accessing_symbol[f->state]];
}

// Frees a token's value that no frame took: its op, or its saved text (a label).
void S_free_token_value(int terminal, parse_value value) {
    const int kind = grammar_value_kind[terminal];
    if (kind == KIND_OP) Zarn_op_free(value.opval);
    else if (kind == KIND_PV) Zarn_safesysfree(value.pval);
}

// Makes the sub a frame was pushed under the one being compiled again, so
// that freeing the frame's ops releases their pad entries in the right pad.
void S_restore_compcv(CV* cv) {
    if (!cv || cv == ZN_compcv) return;
    ZN_compcv = cv;
    PADLIST* padlist = CvPADLIST(cv);
    if (!padlist) return;
    AV* pad = reinterpret_cast<AV*>(AvARRAY(PadlistAV(padlist))[1]);
    ZN_comppad = pad;
    ZN_curpad = pad ? AvARRAY(pad) : nullptr;
}

// Tokens queued by an interpolation level that the parser abandoned while
// they were pending: leaving the level's scope gave the lexer its outer
// state back, in which the queue is empty.
void S_drop_tokens_of_left_level(parser_state* parser) {
    if (!parser || parser->forced_count == 0 || parser->lex_state == LS_FORCED) return;
    for (I32 i = 0; i < parser->forced_count; ++i)
        S_free_token_value(S_terminal_of(parser->forced_types[i]), parser->forced_values[i]);
    parser->forced_count = 0;
    parser->deferred_state = LS_CODE;
}

// Releases one frame being abandoned: what its text opened on the save
// stack, its op, its count of the compiling sub.
void S_discard_frame(parse_stack_frame* f, bool clear_latefree) {
    if (ZN_savestack_ix > f->savestack_ix) {
        Zarn_leave_scope(f->savestack_ix);
        S_drop_tokens_of_left_level(ZN_parser);
    }
    const int kind = S_frame_kind(f);
    if (kind == KIND_OP && f->val.opval) {
        S_restore_compcv(f->compcv);
        if (clear_latefree) OpTWBIT_set(f->val.opval, OPtw_LATEFREE, false);
        Zarn_op_free(f->val.opval);
    } else if (kind == KIND_PV) {
        Zarn_safesysfree(f->val.pval);
    }
    SvREFCNT_dec(f->compcv);
}

void S_push_frame(parser_state* parser, I16 state, parse_value value) {
    parse_stack_frame* f = ++parser->stack_top;
    f->val = value;
    f->state = state;
    f->savestack_ix = ZN_savestack_ix;
    f->compcv = SvREFCNT_inc(ZN_compcv);
}

void S_grow_stack(parser_state* parser) {
    const I32 top = static_cast<I32>(parser->stack_top - parser->stack_base);
    if (parser->frame_capacity > I32_MAX / 2) Zarn_croak("%s", ZN_memory_wrap);
    const I32 capacity = parser->frame_capacity * 2;
    parser->stack_base = zarn_renew_array(parser->stack_base, static_cast<size_t>(capacity));
    parser->stack_top = parser->stack_base + top;
    parser->frame_capacity = capacity;
}

// Pops every frame above the bottom one, releasing only the counts of the
// compiling sub.
void S_release_all_frames(parser_state* parser) {
    while (parser->stack_top > parser->stack_base) {
        SvREFCNT_dec(parser->stack_top->compcv);
        --parser->stack_top;
    }
}

// The ops of tokens read but not yet shifted: the lookahead and the tokens
// the lexer has queued.
void S_discard_pending_tokens(parser_state* parser) {
    if (parser->lookahead > 0) S_free_token_value(S_terminal_of(parser->lookahead), parser->token_value);
    parser->lookahead = PARSER_NO_LOOKAHEAD;
    for (I32 i = 0; i < parser->forced_count; ++i)
        S_free_token_value(S_terminal_of(parser->forced_types[i]), parser->forced_values[i]);
    parser->forced_count = 0;
}

// Frees what the parse stack still holds when a die unwinds the parse.
// Also run when the parse ends normally (the stack is then empty): a token
// read ahead but never shifted goes with it.
void S_clear_yystack(void* arg) {
    auto* parser = static_cast<parser_state*>(arg);
    if (!parser->stack_base) return;
    S_drop_deferred_die(parser);  // another die overtook it
    S_discard_pending_tokens(parser);
    if (parser->stack_top == parser->stack_base) return;
    parse_stack_frame* f = parser->stack_top;
    // The frames of the reduction in progress: their values already belong
    // to the action that was running.
    for (I32 i = 0; i < parser->reduce_length && f > parser->stack_base; ++i, --f)
        SvREFCNT_dec(f->compcv);
    for (; f > parser->stack_base; --f) S_discard_frame(f, false);
}

// The state after reducing to nonterminal lhs from the state below.
I16 S_goto_state(int lhs, int below) {
    const int nt = lhs - YYNTOKENS;
    const int i = grammar_goto_base[nt] + below;
    if (i >= 0 && i <= YYLAST && grammar_check[i] == below) return grammar_packed[i];
    return grammar_default_goto[nt];
}

// The state that shifts the error token from state s, or 0.
int S_error_shift(int s) {
    int n = grammar_action_base[s];
    if (n == YYPACT_NINF) return 0;
    n += TERMINAL_ERROR;
    if (n < 0 || n > YYLAST || grammar_check[n] != TERMINAL_ERROR) return 0;
    return grammar_packed[n] > 0 ? grammar_packed[n] : 0;
}

}  // namespace

extern "C" I32 Zarn_start_subparse(I32 is_format, U32 flags) {
    const I32 floor = ZN_savestack_ix;
    CV* outside = ZN_compcv;
    Zarn_save_I32(&ZN_subline);
    if (ZN_subname) Zarn_save_item(ZN_subname);
    Zarn_save_sptr(&ZN_compcv);
    ZN_compcv = Zarn_newSV_type(is_format ? SVt_PVFM : SVt_PVCV);
    CvFLAG_on(ZN_compcv, static_cast<U16>(flags));
    ZN_subline = static_cast<I32>(ZN_curcop->line);
    CvPADLIST(ZN_compcv) = Zarn_pad_new(NEWPAD_SAVE_OUTER | NEWPAD_SAVE_SUB_STATE);
    CvOUTSIDE(ZN_compcv) = SvREFCNT_inc(outside);
    CvOUTSIDE_SEQ(ZN_compcv) = ZN_cop_seqmax;
    return floor;
}

extern "C" int Zarn_yyparse(void) {
    parser_state* const parser = ZN_parser;
    Zarn_push_scope();
    Zarn_save_destructor_x(S_clear_yystack, parser);

    int terminal = 0;  // terminal of the lookahead
    for (;;) {
        parser->reduce_length = 0;
        if (parser->stack_top - parser->stack_base + 1 >= parser->frame_capacity - 1)
            S_grow_stack(parser);

        const int state = parser->stack_top->state;
        int rule = 0;
        int action = grammar_action_base[state];
        if (action != YYPACT_NINF) {
            if (parser->lookahead == PARSER_NO_LOOKAHEAD) parser->lookahead = Zarn_yylex();
            if (parser->lookahead <= 0) parser->lookahead = 0;
            terminal = S_terminal_of(parser->lookahead);
            action += terminal;
            if (action >= 0 && action <= YYLAST && grammar_check[action] == terminal) {
                const int entry = grammar_packed[action];
                if (entry == 0 || entry == YYTABLE_NINF) goto syntax_error;
                if (entry < 0) {
                    rule = -entry;
                } else {
                    if (entry == YYFINAL) goto accept;
                    if (parser->lookahead != 0) parser->lookahead = PARSER_NO_LOOKAHEAD;
                    S_push_frame(parser, static_cast<I16>(entry), parser->token_value);
                    if (parser->error_recovery) parser->error_recovery--;
                    continue;
                }
            }
        }
        if (!rule) {
            rule = grammar_default_action[state];
            if (!rule) goto syntax_error;
        }

        {   // Reduce by rule.
            const int len = grammar_rule_length[rule];
            parser->reduce_length = len;
            parse_value result{};
            if (len) result = parser->stack_top[1 - len].val;
            S_reduce(parser, rule, parser->stack_top, result);
            for (int i = 0; i < len; ++i) {
                SvREFCNT_dec(parser->stack_top->compcv);
                --parser->stack_top;
            }
            parser->reduce_length = 0;
            const I16 next = S_goto_state(grammar_rule_lhs[rule], parser->stack_top->state);
            S_push_frame(parser, next, result);
            // A die the action's constant lists met goes on now that the
            // parse stack holds what the action built.
            S_raise_deferred_die(parser);
            continue;
        }

    syntax_error:
        if (parser->error_recovery == 0) Zarn_yyerror("syntax error");
        if (parser->error_recovery == 3) {
            if (parser->lookahead == 0) {
                // Nothing shifted since the last error, and the input is over.
                SvREFCNT_dec(parser->stack_top->compcv);
                --parser->stack_top;
                while (parser->stack_top > parser->stack_base) {
                    S_discard_frame(parser->stack_top, true);
                    --parser->stack_top;
                }
                Zarn_pop_scope();
                return 1;
            }
            S_free_token_value(terminal, parser->token_value);
            parser->lookahead = PARSER_NO_LOOKAHEAD;
        }
        parser->error_recovery = 3;
        {
            int target;
            while (!(target = S_error_shift(parser->stack_top->state))) {
                if (parser->stack_top == parser->stack_base) {
                    Zarn_pop_scope();
                    return 1;
                }
                S_discard_frame(parser->stack_top, true);
                --parser->stack_top;
            }
            if (target == YYFINAL) goto accept;
            S_push_frame(parser, static_cast<I16>(target), parser->token_value);
        }
    }

accept:
    S_release_all_frames(parser);
    Zarn_pop_scope();
    return 0;
}
