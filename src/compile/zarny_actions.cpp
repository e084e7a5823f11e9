// The rule actions of the grammar.
//
// Each reduction of the driver in zarny.cpp comes here: the rule's
// nonterminal picks the handler of its family (the sections of
// tools/grammar.y), and the handler runs the action of the rule, named by
// the rule's constant in grammar_tables.h.  A build step checks that every
// rule of the grammar has an action here.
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
#include "compile/zarny_internal.h"

using namespace grammar;

namespace {

// Two callers use this: a sub whose name is one of the special words, and every use declaration.
// CVf_UNIQUE is read back in the format rule, which skips its pad entry when the enclosing sub
// carries the flag. A null sub is ignored.
void S_mark_special(CV* cv) {
    if (!cv) return;
    CvFLAG_on(cv, CVf_UNIQUE);
    SvFLAG_on(cv, SVf_FAKE);
}

// Only a constant op that holds a value can match; a missing or computed name gives false. Lengths
// are compared before bytes, so "BEG" and "BEGINS" both fail against "BEGIN", and memcmp never
// reads past the shorter string.
bool S_names_special_block(OP* name) {
    if (!name || OpTYPE(name) != OP_CONST || !cSVOPx(name)->sv) return false;
    STRLEN len = 0;
    const char* s = Zarn_sv_2pv_flags(cSVOPx(name)->sv, &len, SV_GMAGIC);
    static constexpr const char* special[] = {"BEGIN", "END", "INIT", "CHECK", "UNITCHECK"};
    for (const char* word : special)
        if (std::strlen(word) == len && std::memcmp(word, s, len) == 0) return true;
    return false;
}

void S_warn_do_sub() {
    Zarn_ck_warner_d(packWARN(WARN_DEPRECATED), "Use of \"do\" to call subroutines is deprecated");
}

// The call's operand list ends with the method op: for `$o->m(1, 2)` the caller has already put
// `$o` in front of `1, 2`, and OP_METHOD is appended after them. Callers must therefore pass the
// invocant as the first element.
OP* S_new_method_call(OP* invocant_and_args, OP* method) {
    return Zarn_convert(OP_ENTERSUB, OPf_STACKED,
                        Zarn_append_elem(OP_LIST, invocant_and_args,
                                         Zarn_newUNOP(OP_METHOD, 0, method)));
}

// An element through a reference: the container is built before the
// subscript is taken, so a croak on the container frees the subscript too.
OP* S_deref_elem(I32 type, OP* ref, OP* subscript) {
    // The subscript is owned by this holder until take() hands it over below.
    held_op held(subscript);
    OP* container = type == OP_AELEM ? Zarn_doref(Zarn_newAVREF(ref), OP_RV2AV, true)
                                     : Zarn_doref(Zarn_newHVREF(ref), OP_RV2HV, true);
    // An array index is put in scalar context, while a hash key goes through Zarn_jmaybe, as in
    // the direct `$h{...}` rule.
    OP* key = type == OP_AELEM ? Zarn_scalar(held.take()) : Zarn_jmaybe(held.take());
    return Zarn_newBINOP(type, 0, container, key);
}

// Places the code reference after the arguments, the same layout the other call rules give
// OP_ENTERSUB. A call without arguments does not come here; its rule wraps the reference alone.
OP* S_call_through_ref(OP* args, OP* ref) {
    return Zarn_newUNOP(OP_ENTERSUB, OPf_STACKED,
                        Zarn_append_elem(OP_LIST, args, Zarn_newCVREF(0, Zarn_scalar(ref))));
}

// The operands end up as pushmark, subscripts, container. The same type is given to the list op
// and to the prepend, so the pushmark is meant for that op itself and not for a new list around
// it. The caller converts the container with Zarn_doref first.
OP* S_slice(I32 type, OP* subscripts, OP* container) {
    return Zarn_prepend_elem(type, Zarn_newOP(OP_PUSHMARK, 0),
                             Zarn_newLISTOP(type, 0, Zarn_list(subscripts), container));
}

// Reached from the default of every handler and of run(). It does not return, so a rule without a
// case cannot fall through and leave $1 as its value unnoticed.
[[noreturn]] void S_no_action(int r) {
    Zarn_croak("panic: no action for grammar rule %d", r);
}

// One reduction: the rule, the frames of its right side and the value the
// rule's nonterminal gets.  $k of a rule of length n is top[k - n]; result
// starts as $1.
struct Reduction {
    parser_state* const parser;
    const int r;
    // Points into the parser's frame array. Growing the stack may move that array, but the driver
    // does so only at the head of its loop, before the reduction starts.
    parse_stack_frame* const top;
    parse_value& result;
    const int n;
    // Another name for result.opval: assigning to out sets the value the driver pushes for the
    // nonterminal. A case that only breaks therefore passes $1 on, and one with an integer or text
    // value writes result.ival or result.pval instead.
    OP*& out;

    // Members are initialised in the order they are declared, so r is set before n; n is looked up
    // from the constructor's own parameter.
    Reduction(parser_state* p, int rule, parse_stack_frame* t, parse_value& res)
        : parser(p), r(rule), top(t), result(res), n(grammar_rule_length[rule]), out(res.opval) {}

    // Valid for k from 1 to n. With n = 3, V(1) is top[-2] and V(3) is top[0]. An empty rule has n
    // = 0 and no right side to read through this.
    parse_value& V(int k) const { return top[k - n].val; }
    OP* O(int k) const { return V(k).opval; }
    I32 I(int k) const { return V(k).ival; }

    // Each handler covers the nonterminals that run() sends to it. A new rule needs its case in
    // the handler of its left side; a new nonterminal also needs an entry in run(), otherwise the
    // reduction ends in the panic of S_no_action.
    void programs_and_blocks();
    void statements();
    void compound_statements();
    void expression_wrappers();
    void declarations();
    void expressions_and_lists();
    void list_operators_methods();
    void subscripts();
    void infix_operators();
    void unary_operators_constructors();
    void do_expressions();
    void terms();
    void declarations_as_terms();
    void run();
};

// Programs and blocks
void Reduction::programs_and_blocks() {
    switch (r) {
    case rule::program__program_open_statements:
        // Zarn_block_end gets the value that Zarn_block_start returned when program_open was
        // reduced, so the pair must stay matched. The same pairing holds for every scope_open and
        // inner_scope_open below.
        Zarn_newPROG(Zarn_block_end(I(1), O(2)));
        result.ival = I(1);
        break;
    case rule::block__lbrace_scope_open_statements_rbrace:
    case rule::inner_block__lbrace_inner_scope_open_statements_rbrace:
        if (parser->statement_line > static_cast<U32>(I(1)))
            parser->statement_line = static_cast<U32>(I(1));
        out = Zarn_block_end(I(2), O(3));
        break;
    // The scope is opened by an empty rule because it must be open before the parser reaches what
    // follows it. Doing it in the action of the enclosing rule would be too late, since that runs
    // after the whole text has been parsed.
    case rule::scope_open__empty: result.ival = Zarn_block_start(1); break;
    // The pad offset of `$_` travels as an integer in this frame and is cast back to PADOFFSET
    // when the given statement is reduced. The scope has been opened just before, so the entry
    // belongs to it.
    case rule::given_topic__empty: result.ival = static_cast<I32>(Zarn_allocmy("$_", 2, 0)); break;
    case rule::program_open__empty:
        parser->expectation = EXP_STATEMENT;
        result.ival = Zarn_block_start(1);
        break;
    case rule::inner_scope_open__empty: result.ival = Zarn_block_start(0); break;
    default:
        S_no_action(r);
    }
}

// Statements
void Reduction::statements() {
    switch (r) {
    // A list of statements starts as null and stays null until a statement yields an op; the
    // append below has to accept that.
    case rule::statements__empty: out = nullptr; break;
    // A declaration adds nothing to the list: its work was done in its own action, and the list so
    // far is passed on.
    case rule::statements__statements_declaration: out = O(1); break;
    case rule::statements__statements_statement: {
        OP* list = O(1);
        OP* statement = O(2);
        out = Zarn_append_list(OP_LINESEQ, list, statement);
        ZN_pad_reset_pending = true;
        // Set only when a statement joins a list that already has ops. For `a; b;` the first
        // append has a null list and leaves the hint alone, and the second sets it. Declarations
        // in between do not count.
        if (list && statement) ZN_hints |= HINT_BLOCK_SCOPE;
        break;
    }
    case rule::statement__label_conditional:
    case rule::statement__label_when_statement:
    case rule::statement__label_PLUGIN_STMT:
        out = Zarn_newSTATEOP(0, V(1).pval, O(2)); break;
    // The loop actions have already built their state op with the label, so $1 passes through and
    // must not be wrapped again.
    case rule::statement__loop: break;
    case rule::statement__given_statement: out = O(1); break;
    case rule::statement__label_semi:
        // A label needs an op to sit on, so `L: ;` becomes a state op over a null op. A lone
        // semicolon yields nothing, and the recorded line is reset so that it does not carry over
        // to the next statement.
        if (V(1).pval) {
            out = Zarn_newSTATEOP(0, V(1).pval, Zarn_newOP(OP_NULL, 0));
        } else {
            out = nullptr;
            parser->statement_line = PARSER_NO_LINE;
        }
        parser->expectation = EXP_STATEMENT;
        break;
    case rule::statement__label_simple_statement_semi:
        out = Zarn_newSTATEOP(0, V(1).pval, O(2));
        parser->expectation = EXP_STATEMENT;
        break;
    // After error recovery the broken statement has no op, yet the semicolon rule still builds a
    // state op around the null body and parsing goes on, so that further errors can be reported.
    case rule::simple_statement__error: out = nullptr; break;
    case rule::simple_statement__expr: out = O(1); break;
    // The condition is written last but tested first, hence $3 before $1. `f() if $x` becomes `$x
    // and f()`, and the unless form becomes `$x or f()`.
    case rule::simple_statement__expr_KW_IF_expr: out = Zarn_newLOGOP(OP_AND, 0, O(3), O(1)); break;
    case rule::simple_statement__expr_KW_UNLESS_expr:
        out = Zarn_newLOGOP(OP_OR, 0, O(3), O(1)); break;
    case rule::simple_statement__expr_KW_WHILE_expr:
        out = Zarn_newLOOPOP(OPf_PARENS, 1, Zarn_scalar(O(3)), O(1)); break;
    // No Zarn_scalar is needed here: negated_expr has already applied it and inverted the
    // condition, so this is the while form with a negated test.
    case rule::simple_statement__expr_KW_UNTIL_negated_expr:
        out = Zarn_newLOOPOP(OPf_PARENS, 1, O(3), O(1)); break;
    // The null arguments are the label, the loop variable and the continue block, which a
    // statement modifier cannot have. The integer is the line of the keyword.
    case rule::simple_statement__expr_KW_FOR_expr:
        out = Zarn_newFOROP(0, nullptr, I(2), nullptr, O(3), O(1), nullptr); break;
    case rule::simple_statement__expr_KW_WHEN_expr:
        out = Zarn_newWHENOP(O(3), Zarn_scope(O(1))); break;
    default:
        S_no_action(r);
    }
}

// Compound statements
void Reduction::compound_statements() {
    switch (r) {
    case rule::else_part__empty: out = nullptr; break;
    case rule::else_part__KW_ELSE_inner_block:
        // The flag goes on the block's own op before Zarn_scope is given it. An empty else block
        // can have no op, hence the test.
        if (O(2)) O(2)->flags |= OPf_PARENS;
        out = Zarn_scope(O(2));
        break;
    case rule::else_part__KW_ELSIF_lparen_intro_expr_rparen_inner_block_else_part:
        // The line is moved to the elsif keyword before any op of this branch is made, so whatever
        // reads it from here on sees the elsif's line and not that of a later block.
        parser->statement_line = static_cast<U32>(I(1));
        // The rest of the chain is $6 and was reduced first, so chains nest to the right: `if (A)
        // {} elsif (B) {} else {}` is cond(A, block, cond(B, block, else block)). With nothing
        // after it, $6 is null.
        out = Zarn_newCONDOP(0, Zarn_newSTATEOP(OPf_SPECIAL, nullptr, O(3)), Zarn_scope(O(5)),
                             O(6));
        ZN_hints |= HINT_BLOCK_SCOPE;
        break;
    // Both forms share one action because the unless condition arrives already negated. The scope
    // opened at $3 is closed only around the finished op, so a `my` in the condition is visible in
    // the block and in the elsif and else parts.
    case rule::conditional__KW_IF_lparen_scope_open_intro_expr_rparen_inner_block_else_part:
    case rule::conditional__KW_UNLESS_lparen_scope_open_intro_negated_expr_rparen_inner_block_else_part:
        parser->statement_line = static_cast<U32>(I(1));
        out = Zarn_block_end(I(3), Zarn_newCONDOP(0, O(4), Zarn_scope(O(6)), O(7)));
        break;
    case rule::when_statement__KW_WHEN_lparen_scope_open_intro_expr_rparen_inner_block:
        out = Zarn_block_end(I(3), Zarn_newWHENOP(O(4), Zarn_scope(O(6)))); break;
    // A default block is a when without a condition, which the null first argument expresses.
    case rule::when_statement__KW_DEFAULT_block:
        out = Zarn_newWHENOP(nullptr, Zarn_scope(O(2))); break;
    case rule::continue_part__empty: out = nullptr; break;
    case rule::continue_part__KW_CONTINUE_block: out = Zarn_scope(O(2)); break;
    // $5 is the condition, negated already for until; $8 is the body, $9 the continue part and $7
    // the flag from intro_mark. The state op with the label lies inside the scope that
    // Zarn_block_end closes.
    case rule::loop__label_KW_WHILE_lparen_scope_open_loop_condition_rparen_intro_mark_inner_block_continue_part:
    case rule::loop__label_KW_UNTIL_lparen_scope_open_negated_expr_rparen_intro_mark_inner_block_continue_part:
        parser->statement_line = static_cast<U32>(I(2));
        out = Zarn_block_end(I(4), Zarn_newSTATEOP(0, V(1).pval,
                                                   Zarn_newWHILEOP(0, 1, nullptr, I(2), O(5),
                                                                   O(8), O(9), I(7))));
        break;
    case rule::loop__label_KW_FOR_KW_MY_scope_open_loop_my_scalar_lparen_intro_expr_rparen_inner_block_continue_part:
        out = Zarn_block_end(I(4), Zarn_newFOROP(0, V(1).pval, I(2), O(5), O(7), O(9), O(10)));
        break;
    // The loop variable stands before the parenthesis, outside the scope, which is why the scope
    // is $5 here and $4 in the other forms. Zarn_mod prepares it as something the loop assigns to;
    // the `my` form gets its variable ready from loop_my_scalar.
    case rule::loop__label_KW_FOR_scalar_ref_lparen_scope_open_intro_expr_rparen_inner_block_continue_part:
        out = Zarn_block_end(I(5), Zarn_newFOROP(0, V(1).pval, I(2),
                                                 Zarn_mod(O(3), OP_ENTERLOOP), O(6), O(8),
                                                 O(9)));
        break;
    case rule::loop__label_KW_FOR_lparen_scope_open_intro_expr_rparen_inner_block_continue_part:
        out = Zarn_block_end(I(4), Zarn_newFOROP(0, V(1).pval, I(2), nullptr, O(5), O(7), O(8)));
        break;
    // The three-part form is built as a while loop: $7 is the test, $12 the body, and the step
    // expression $10 takes the place of the continue block. In `for ($i = 0; $i < 3; $i++) {}` the
    // `$i++` therefore sits where a while loop has its continue part.
    case rule::loop__label_KW_FOR_lparen_scope_open_intro_optional_expr_semi_loop_condition_semi_intro_mark_intro_optional_expr_rparen_inner_block:
        {
        char* label = V(1).pval;
        parser->statement_line = static_cast<U32>(I(2));
        OP* loop = Zarn_newSTATEOP(0, label,
                                   Zarn_newWHILEOP(0, 1, nullptr, I(2), Zarn_scalar(O(7)),
                                                   O(12), O(10), I(9)));
        // Only a loop with an initialiser gets a statement in front of it, joined to the loop by
        // OP_LINESEQ. Both stay within the scope of $4, so a `my` in the initialiser ends with the
        // loop.
        if (O(5))
            loop = Zarn_append_elem(OP_LINESEQ,
                                    Zarn_newSTATEOP(0, label ? Zarn_savepv(label) : nullptr, O(5)),
                                    loop);
        out = Zarn_block_end(I(4), loop);
        break;
    }
    // A bare block is also built with Zarn_newWHILEOP, with no condition, -1 in place of a line
    // and no pending variables. That gives it a place for a label and a continue part like any
    // other loop.
    case rule::loop__label_block_continue_part:
        out = Zarn_newSTATEOP(0, V(1).pval,
                              Zarn_newWHILEOP(0, 1, nullptr, -1, nullptr, O(2), O(3), 0));
        break;
    // $5 is the offset that given_topic stored, $6 the topic expression and $8 the block.
    // given_topic comes before the expression in the rule, so the entry exists by the time the
    // expression is parsed.
    case rule::given_statement__label_KW_GIVEN_lparen_scope_open_given_topic_intro_expr_rparen_inner_block:
        parser->statement_line = static_cast<U32>(I(2));
        out = Zarn_block_end(I(4), Zarn_newSTATEOP(0, V(1).pval,
                                                   Zarn_newGIVENOP(O(6), Zarn_scope(O(8)),
                                                                   static_cast<PADOFFSET>(I(5)))));
        break;
    default:
        S_no_action(r);
    }
}

// Expression wrappers
void Reduction::expression_wrappers() {
    switch (r) {
    case rule::intro_mark__empty:
        // The range must be read before Zarn_intro_my introduces the pending variables. A range of
        // 3 to 4 gives 1; a minimum of 0, or a minimum of 5 with a maximum of 4, gives 0. The loop
        // rules pass this on to Zarn_newWHILEOP.
        result.ival = (ZN_min_intro_pending && ZN_max_intro_pending >= ZN_min_intro_pending) ? 1 : 0;
        Zarn_intro_my();
        break;
    case rule::optional_expr__empty: out = nullptr; break;
    case rule::optional_expr__simple_statement: break;
    // An empty condition, as in `for (;;)` or `while ()`, stands for a true one, so the number 1
    // is scanned into a constant op. The loop rules thus always receive an op here.
    case rule::loop_condition__empty: {
        parse_value one{};
        Zarn_scan_num("1", &one);
        out = one.opval;
        break;
    }
    case rule::loop_condition__expr: break;
    // The one place where until and unless conditions are negated; rules that use negated_expr
    // must not invert again.
    case rule::negated_expr__expr: out = Zarn_invert(Zarn_scalar(O(1))); break;
    // Variables declared in an expression become visible only once the whole expression has been
    // parsed. In `if (my $x = $x)` the right-hand `$x` is therefore still the outer one, while the
    // block sees the new one.
    case rule::intro_expr__expr:
    case rule::intro_optional_expr__optional_expr:
    case rule::intro_negated_expr__negated_expr:
        out = O(1);
        Zarn_intro_my();
        break;
    case rule::label__empty: result.pval = nullptr; break;
    case rule::label__LABEL_NAME: break;
    default:
        S_no_action(r);
    }
}

// Declarations
void Reduction::declarations() {
    switch (r) {
    case rule::declaration__format_declaration:
    case rule::declaration__named_sub_declaration:
    case rule::declaration__lexical_sub_declaration:
    case rule::declaration__package_declaration:
    case rule::declaration__use_declaration:
    case rule::declaration__placeholder_declaration:
        out = O(1); break;
    case rule::placeholder_declaration__PREC_PAREN: out = Zarn_newOP(OP_NULL, 0); break;
    case rule::format_declaration__KW_FORMAT_format_start_format_name_block: {
        // Keeps hold of the format being compiled, since ZN_compcv may name another sub once
        // Zarn_newFORM has run and the format is still needed below.
        CV* format = SvREFCNT_inc(ZN_compcv);
        Zarn_newFORM(I(2), O(3), O(4));
        out = nullptr;
        CV* outside = format ? CvOUTSIDE(format) : nullptr;
        // A format inside an ordinary sub is also entered in the pad, with a count of its own for
        // that entry. An enclosing unit marked CVf_UNIQUE, such as a BEGIN block, gets no such
        // entry.
        if (outside && !CvUNIQUE(outside)) {
            SvREFCNT_inc(format);
            Zarn_pad_add_anon(format, OP_NULL);
        }
        break;
    }
    case rule::format_name__BAREWORD: out = O(1); break;
    case rule::format_name__empty: out = nullptr; break;
    case rule::lexical_sub_declaration__KW_MY_SUB_named_sub_start_sub_name_prototype_optional_attributes_routine_body:
        // The start rule left an SK_FREE_SV entry on the save stack that drops one count of this
        // sub when the scope is left. The extra count keeps the finished sub alive past that; the
        // named, anonymous and use rules take one for the same reason.
        SvREFCNT_inc(ZN_compcv);
        Zarn_newMYSUB(I(2), O(3), O(4), O(5), O(6));
        out = nullptr;
        break;
    case rule::named_sub_declaration__KW_SUB_named_sub_start_sub_name_prototype_optional_attributes_routine_body:
        SvREFCNT_inc(ZN_compcv);
        Zarn_newATTRSUB(I(2), O(3), O(4), O(5), O(6));
        out = nullptr;
        break;
    // The value is the save-stack height from before the sub's state was saved, which the
    // finishing rule passes on with the body. Only a format passes 1, and only an anonymous sub
    // gets CVf_ANON.
    case rule::named_sub_start__empty:
    case rule::anon_sub_start__empty:
    case rule::format_start__empty:
        result.ival = Zarn_start_subparse(r == rule::format_start__empty ? 1 : 0,
                                          r == rule::anon_sub_start__empty ? CVf_ANON : 0);
        // Must follow Zarn_start_subparse: only then is ZN_compcv the new sub. Pushed earlier, the
        // entry would release the enclosing sub instead. If a die unwinds the parse, this entry
        // drops the half-built one.
        Zarn_save_pushptr(ZN_compcv, SK_FREE_SV);
        break;
    case rule::sub_name__BAREWORD:
        // The name is checked as soon as it is read, so the sub already carries its flags while
        // its prototype, attributes and body are parsed.
        if (S_names_special_block(O(1))) S_mark_special(ZN_compcv);
        out = O(1);
        break;
    case rule::prototype__empty: out = nullptr; break;
    case rule::prototype__TERM_VALUE: break;
    case rule::optional_attributes__empty: out = nullptr; break;
    case rule::optional_attributes__ATTR_COLON_TERM_VALUE: out = O(2); break;
    case rule::optional_attributes__ATTR_COLON: out = nullptr; break;
    case rule::my_attribute_list__ATTR_COLON_TERM_VALUE: out = O(2); break;
    case rule::my_attribute_list__ATTR_COLON: out = nullptr; break;
    case rule::routine_body__block: out = O(1); break;
    // A semicolon in place of a block means a forward declaration such as `sub f;`. The null body
    // tells the constructor that there is none.
    case rule::routine_body__semi:
        out = nullptr;
        parser->expectation = EXP_STATEMENT;
        break;
    case rule::package_declaration__KW_PACKAGE_BAREWORD_BAREWORD_semi:
        // The name is the second word here and the version the first, null when none was written.
        // The package is entered first, so that the version is applied to it and not to the
        // previous one.
        Zarn_package(O(3));
        if (O(2)) Zarn_package_version(O(2));
        out = nullptr;
        break;
    // A use declaration is compiled as a sub of its own. This runs right after named_sub_start, so
    // the sub is marked before the module name and the import list are parsed.
    case rule::use_mark__empty: S_mark_special(ZN_compcv); break;
    case rule::use_declaration__KW_USE_named_sub_start_use_mark_BAREWORD_BAREWORD_optional_list_semi:
        SvREFCNT_inc(ZN_compcv);
        Zarn_utilize(I(1), I(2), O(4), O(5), O(6));
        out = nullptr;
        break;
    default:
        S_no_action(r);
    }
}

// Expressions and lists
void Reduction::expressions_and_lists() {
    switch (r) {
    case rule::expr__expr_LOW_AND_expr: out = Zarn_newLOGOP(OP_AND, 0, O(1), O(3)); break;
    // The op type comes from the token, so one rule can serve several operators of this
    // precedence; the and and dor rules name their type outright.
    case rule::expr__expr_LOW_OR_expr: out = Zarn_newLOGOP(I(2), 0, O(1), O(3)); break;
    case rule::expr__expr_LOW_DOR_expr: out = Zarn_newLOGOP(OP_DOR, 0, O(1), O(3)); break;
    case rule::expr__arg_list: break;
    // A trailing comma adds no element: `(1, 2,)` keeps the two-element list it had.
    case rule::arg_list__arg_list_comma: out = O(1); break;
    case rule::arg_list__arg_list_comma_term: out = Zarn_append_elem(OP_LIST, O(1), O(3)); break;
    case rule::arg_list__term: break;
    default:
        S_no_action(r);
    }
}

// List operators, methods
void Reduction::list_operators_methods() {
    switch (r) {
    // The handle of `print FH 1, 2` becomes the first element of the list, and OPf_STACKED
    // distinguishes this from the forms without a handle, which pass 0.
    case rule::list_op_call__LIST_OP_indirect_object_arg_list:
        out = Zarn_convert(I(1), OPf_STACKED,
                           Zarn_prepend_elem(OP_LIST, Zarn_newGVREF(I(1), O(2)), O(3)));
        break;
    case rule::list_op_call__FUNC_LIST_PAREN_lparen_indirect_object_expr_rparen:
        out = Zarn_convert(I(1), OPf_STACKED,
                           Zarn_prepend_elem(OP_LIST, Zarn_newGVREF(I(1), O(3)), O(4)));
        break;
    case rule::list_op_call__term_DEREF_ARROW_method_lparen_optional_comma_list_rparen:
        out = S_new_method_call(Zarn_prepend_elem(OP_LIST, Zarn_scalar(O(1)), O(5)), O(3));
        break;
    case rule::list_op_call__term_DEREF_ARROW_method:
        out = S_new_method_call(Zarn_scalar(O(1)), O(3)); break;
    // In the form `new Foo 1, 2` the method is written first, so it is $1 and the invocant $2, the
    // reverse of the arrow form.
    case rule::list_op_call__METHOD_NAME_indirect_object_optional_list:
        out = S_new_method_call(Zarn_prepend_elem(OP_LIST, O(2), O(3)), O(1)); break;
    case rule::list_op_call__METHOD_CALL_NAME_indirect_object_lparen_optional_comma_list_rparen:
        out = S_new_method_call(Zarn_prepend_elem(OP_LIST, O(2), O(4)), O(1)); break;
    case rule::list_op_call__LIST_OP_optional_list: out = Zarn_convert(I(1), 0, O(2)); break;
    case rule::list_op_call__FUNC_LIST_PAREN_lparen_optional_comma_list_rparen:
        out = Zarn_convert(I(1), 0, O(3)); break;
    case rule::anon_block_arg__empty: {
        // Inside the rule of a block-taking list operator, after its block: top is the block, top[-1] the
        // anon_sub_start frame.  The block now belongs to the new sub, so
        // its frame lets go of it.
        SvREFCNT_inc(ZN_compcv);
        // This rule is empty, so V() has nothing to address and the frames are read through top
        // directly. The integer is the save-stack height stored by anon_sub_start.
        out = Zarn_newANONATTRSUB(top[-1].val.ival, nullptr, nullptr, top[0].val.opval);
        // The block's frame stays on the stack until the outer rule is reduced. If an error
        // discarded it while it still pointed at the block, S_discard_frame would free an op the
        // new sub already uses.
        top[0].val.opval = nullptr;
        break;
    }
    // $3 is null by now; the sub made from the block is $4 and becomes the first argument, ahead
    // of the list in $5. The sub being called, $1, goes last as in other calls.
    case rule::list_op_call__SUB_BLOCK_LIST_anon_sub_start_block_anon_block_arg_optional_list:
        out = Zarn_newUNOP(OP_ENTERSUB, OPf_STACKED,
                           Zarn_append_elem(OP_LIST, Zarn_prepend_elem(OP_LIST, O(4), O(5)), O(1)));
        break;
    case rule::method__METHOD_NAME: case rule::method__scalar_ref: break;
    default:
        S_no_action(r);
    }
}

// Subscripts
void Reduction::subscripts() {
    switch (r) {
    case rule::subscripted__glob_ref_lbrace_expr_semi_rbrace:
        out = Zarn_newBINOP(OP_GELEM, 0, O(1), Zarn_scalar(O(3)));
        // A closing brace could also end a block, after which a new statement would begin. Here it
        // ends a subscript, so an operator is expected next: in `$h{a} / 2` the slash divides. The
        // rules that end in a bracket do not set this.
        parser->expectation = EXP_OPERATOR;
        break;
    // `$x[0]` is first reduced as the scalar `$x`; only the bracket shows that the array `@x` is
    // meant, so Zarn_oopsAV converts the op. The brace form does the same for a hash with
    // Zarn_oopsHV.
    case rule::subscripted__scalar_ref_lbracket_expr_rbracket:
        out = Zarn_newBINOP(OP_AELEM, 0, Zarn_oopsAV(O(1)), Zarn_scalar(O(3))); break;
    case rule::subscripted__term_DEREF_ARROW_lbracket_expr_rbracket:
        out = S_deref_elem(OP_AELEM, O(1), O(4)); break;
    // Between subscripts the arrow may be left out: `$x->[0][1]` builds the same ops as
    // `$x->[0]->[1]`, only with the index at $3 and not $4.
    case rule::subscripted__subscripted_lbracket_expr_rbracket:
        out = S_deref_elem(OP_AELEM, O(1), O(3)); break;
    case rule::subscripted__scalar_ref_lbrace_expr_semi_rbrace:
        out = Zarn_newBINOP(OP_HELEM, 0, Zarn_oopsHV(O(1)), Zarn_jmaybe(O(3)));
        parser->expectation = EXP_OPERATOR;
        break;
    case rule::subscripted__term_DEREF_ARROW_lbrace_expr_semi_rbrace:
        out = S_deref_elem(OP_HELEM, O(1), O(4));
        parser->expectation = EXP_OPERATOR;
        break;
    case rule::subscripted__subscripted_lbrace_expr_semi_rbrace:
        out = S_deref_elem(OP_HELEM, O(1), O(3));
        parser->expectation = EXP_OPERATOR;
        break;
    case rule::subscripted__term_DEREF_ARROW_lparen_rparen:
    case rule::subscripted__subscripted_lparen_rparen:
        out = Zarn_newUNOP(OP_ENTERSUB, OPf_STACKED, Zarn_newCVREF(0, Zarn_scalar(O(1))));
        break;
    case rule::subscripted__term_DEREF_ARROW_lparen_expr_rparen:
        out = S_call_through_ref(O(4), O(1)); break;
    case rule::subscripted__subscripted_lparen_expr_rparen:
        out = S_call_through_ref(O(3), O(1)); break;
    // Zarn_newSLICEOP takes the subscripts before the list, the reverse of how `(LIST)[...]` is
    // written. An empty list is passed as null.
    case rule::subscripted__lparen_expr_rparen_lbracket_expr_rbracket:
        out = Zarn_newSLICEOP(0, O(5), O(2)); break;
    case rule::subscripted__lparen_rparen_lbracket_expr_rbracket:
        out = Zarn_newSLICEOP(0, O(4), nullptr); break;
    default:
        S_no_action(r);
    }
}

// Infix operators
void Reduction::infix_operators() {
    switch (r) {
    case rule::binary_expr__term_ASSIGN_OP_term:
        out = Zarn_newASSIGNOP(OPf_STACKED, O(1), I(2), O(3)); break;
    case rule::binary_expr__term_POW_OP_term:
    case rule::binary_expr__term_ADD_OP_term:
    case rule::binary_expr__term_SHIFT_OP_term:
    case rule::binary_expr__term_REL_OP_term:
    case rule::binary_expr__term_EQ_OP_term:
    case rule::binary_expr__term_BIT_AND_OP_term:
    case rule::binary_expr__term_BIT_OR_OP_term:
        // Both operands are put in scalar context, and the token's integer chooses the op, so all
        // operators of these precedence levels share one line.
        out = Zarn_newBINOP(I(2), 0, Zarn_scalar(O(1)), Zarn_scalar(O(3)));
        break;
    case rule::binary_expr__term_MUL_OP_term: {
        // The left side of a repetition must not be forced to scalar: `(1, 2) x 3` repeats the
        // list, which scalar context would reduce to one value. The other operators of this level
        // take a scalar on both sides.
        OP* left = I(2) == OP_REPEAT ? O(1) : Zarn_scalar(O(1));
        out = Zarn_newBINOP(I(2), 0, left, Zarn_scalar(O(3)));
        break;
    }
    case rule::binary_expr__term_RANGE_OP_term:
        out = Zarn_newRANGE(I(2), Zarn_scalar(O(1)), Zarn_scalar(O(3))); break;
    // Unlike the arithmetic rules, the logical ones pass their operands on without Zarn_scalar,
    // leaving the context to Zarn_newLOGOP and whatever uses the result.
    case rule::binary_expr__term_AND_OP_term: out = Zarn_newLOGOP(OP_AND, 0, O(1), O(3)); break;
    case rule::binary_expr__term_OR_OP_term: out = Zarn_newLOGOP(OP_OR, 0, O(1), O(3)); break;
    case rule::binary_expr__term_DOR_OP_term: out = Zarn_newLOGOP(OP_DOR, 0, O(1), O(3)); break;
    case rule::binary_expr__term_BIND_OP_term: out = Zarn_bind_match(I(2), O(1), O(3)); break;
    default:
        S_no_action(r);
    }
}

// Unary operators, constructors
void Reduction::unary_operators_constructors() {
    switch (r) {
    case rule::unary_expr__minus_term: out = Zarn_newUNOP(OP_NEGATE, 0, Zarn_scalar(O(2))); break;
    // Unary plus makes no op; it only separates, as in `print +(1), 2`.
    case rule::unary_expr__plus_term: out = O(2); break;
    case rule::unary_expr__bang_term: out = Zarn_newUNOP(OP_NOT, 0, Zarn_scalar(O(2))); break;
    case rule::unary_expr__tilde_term:
        out = Zarn_newUNOP(OP_COMPLEMENT, 0, Zarn_scalar(O(2))); break;
    case rule::unary_expr__term_POST_INC:
        // The operand is put in scalar context first and then marked as modified, with the type of
        // the very op that will wrap it. The postfix forms take $1, the prefix forms $2.
        out = Zarn_newUNOP(OP_POSTINC, 0, S_mod_owned(Zarn_scalar(O(1)), OP_POSTINC)); break;
    case rule::unary_expr__term_POST_DEC:
        out = Zarn_newUNOP(OP_POSTDEC, 0, S_mod_owned(Zarn_scalar(O(1)), OP_POSTDEC)); break;
    case rule::unary_expr__PRE_INC_term:
        out = Zarn_newUNOP(OP_PREINC, 0, S_mod_owned(Zarn_scalar(O(2)), OP_PREINC)); break;
    case rule::unary_expr__PRE_DEC_term:
        out = Zarn_newUNOP(OP_PREDEC, 0, S_mod_owned(Zarn_scalar(O(2)), OP_PREDEC)); break;
    case rule::anon_constructor__lbracket_expr_rbracket: out = Zarn_newANONLIST(O(2)); break;
    case rule::anon_constructor__lbracket_rbracket: out = Zarn_newANONLIST(nullptr); break;
    case rule::anon_constructor__ANON_HASH_OPEN_expr_semi_rbrace:
        out = Zarn_newANONHASH(O(2)); break;
    case rule::anon_constructor__ANON_HASH_OPEN_semi_rbrace: out = Zarn_newANONHASH(nullptr); break;
    case rule::anon_constructor__KW_ANON_SUB_anon_sub_start_prototype_optional_attributes_block:
        SvREFCNT_inc(ZN_compcv);
        out = Zarn_newANONATTRSUB(I(2), O(3), O(4), O(5));
        break;
    default:
        S_no_action(r);
    }
}

// Do
void Reduction::do_expressions() {
    switch (r) {
    case rule::do_expr__KW_DO_term: out = Zarn_dofile(O(2), I(1)); break;
    case rule::do_expr__KW_DO_block:
        // A do block is a scope under a null op; OPf_SPECIAL marks it apart from other null ops.
        out = Zarn_newUNOP(OP_NULL, OPf_SPECIAL, Zarn_scope(O(2))); break;
    case rule::do_expr__KW_DO_BAREWORD_lparen_rparen:
    case rule::do_expr__KW_DO_scalar_ref_lparen_rparen:
        {
        S_warn_do_sub();
        // Both argument-less forms land here, and only a bareword callee gets the 0x800 flag. The
        // null second operand below makes a list that holds nothing but the callee.
        OP* sub = Zarn_scalar(Zarn_newCVREF(r == rule::do_expr__KW_DO_BAREWORD_lparen_rparen ? 0x800 : 0, Zarn_scalar(O(2))));
        out = Zarn_newUNOP(OP_ENTERSUB, OPf_SPECIAL | OPf_STACKED,
                           Zarn_prepend_elem(OP_LIST, sub, nullptr));
        break;
    }
    case rule::do_expr__KW_DO_BAREWORD_lparen_expr_rparen: {
        S_warn_do_sub();
        OP* sub = Zarn_scalar(Zarn_newCVREF(0x800, Zarn_scalar(O(2))));
        out = Zarn_newUNOP(OP_ENTERSUB, OPf_SPECIAL | OPf_STACKED,
                           Zarn_append_elem(OP_LIST, O(4), sub));
        break;
    }
    case rule::do_expr__KW_DO_scalar_ref_lparen_expr_rparen: {
        S_warn_do_sub();
        OP* sub = Zarn_scalar(Zarn_newCVREF(0, Zarn_scalar(O(2))));
        // Prepending the arguments to the callee leaves the callee last, the same order that the
        // bareword form reaches by appending.
        out = Zarn_newUNOP(OP_ENTERSUB, OPf_SPECIAL | OPf_STACKED,
                           Zarn_prepend_elem(OP_LIST, O(4), sub));
        break;
    }
    default:
        S_no_action(r);
    }
}

// Terms
void Reduction::terms() {
    switch (r) {
    case rule::term__binary_expr:
    case rule::term__unary_expr:
    case rule::term__anon_constructor:
    case rule::term__do_expr:
        break;
    case rule::term__term_question_term_colon_term:
        out = Zarn_newCONDOP(0, O(1), O(3), O(5)); break;
    case rule::term__REF_OP_term:
        out = Zarn_newUNOP(OP_REFGEN, 0, Zarn_mod(O(2), OP_REFGEN)); break;
    case rule::term__my_term_decl: out = O(1); break;
    case rule::term__KW_LOCAL_term: out = Zarn_localize(O(2), I(1)); break;
    case rule::term__lparen_expr_rparen: out = Zarn_sawparens(O(2)); break;
    // Empty parentheses still need an op to carry the mark that Zarn_sawparens sets, hence the
    // null list.
    case rule::term__lparen_rparen: out = Zarn_sawparens(Zarn_newNULLLIST()); break;
    case rule::term__scalar_ref:
    case rule::term__glob_ref:
    case rule::term__hash_ref:
    case rule::term__array_ref:
        out = O(1); break;
    case rule::term__last_index_ref:
        // `$#x` arrives as a plain array reference op, built by the same action as `@x`; the
        // wrapping here is what turns it into the last index.
        out = Zarn_newUNOP(OP_AV2ARYLEN, 0, Zarn_doref(O(1), OP_AV2ARYLEN, true));
        break;
    case rule::term__subscripted: out = O(1); break;
    case rule::term__array_ref_lbracket_expr_rbracket:
        out = S_slice(OP_ASLICE, O(3), Zarn_doref(O(1), OP_ASLICE, true)); break;
    case rule::term__array_ref_lbrace_expr_semi_rbrace:
        // `@h{...}` looks like an array until the brace is seen, so the container is converted to
        // a hash before it is dereferenced for the slice.
        out = S_slice(OP_HSLICE, O(3), Zarn_doref(Zarn_oopsHV(O(1)), OP_HSLICE, true));
        parser->expectation = EXP_OPERATOR;
        break;
    case rule::term__TERM_VALUE: out = O(1); break;
    // `&f` without parentheses leaves OPf_STACKED off, which keeps it distinct from `&f()`: the
    // first passes the caller's own arguments on, the second an empty list.
    case rule::term__amper_ref: out = Zarn_newUNOP(OP_ENTERSUB, 0, Zarn_scalar(O(1))); break;
    case rule::term__amper_ref_lparen_rparen:
        out = Zarn_newUNOP(OP_ENTERSUB, OPf_STACKED, Zarn_scalar(O(1))); break;
    case rule::term__amper_ref_lparen_expr_rparen:
        out = Zarn_newUNOP(OP_ENTERSUB, OPf_STACKED,
                           Zarn_append_elem(OP_LIST, O(3), Zarn_scalar(O(1))));
        break;
    case rule::term__PLAIN_CALL_MARK_BAREWORD_optional_list:
        out = Zarn_newUNOP(OP_ENTERSUB, OPf_STACKED,
                           Zarn_append_elem(OP_LIST, O(3), Zarn_scalar(O(2))));
        break;
    case rule::term__LOOP_CONTROL:
        out = Zarn_newOP(I(1), OPf_SPECIAL);
        ZN_hints |= HINT_BLOCK_SCOPE;
        break;
    case rule::term__LOOP_CONTROL_term: out = Zarn_newLOOPEX(I(1), O(2)); break;
    case rule::term__LOW_NOT_arg_list: out = Zarn_newUNOP(OP_NOT, 0, Zarn_scalar(O(2))); break;
    case rule::term__UNARY_OP: out = Zarn_newOP(I(1), 0); break;
    case rule::term__UNARY_OP_block:
    case rule::term__UNARY_OP_term:
        out = Zarn_newUNOP(I(1), 0, O(2)); break;
    case rule::term__KW_REQUIRE: out = Zarn_newOP(OP_REQUIRE, I(1) ? OPf_SPECIAL : 0); break;
    case rule::term__KW_REQUIRE_term:
        out = Zarn_newUNOP(OP_REQUIRE, I(1) ? OPf_SPECIAL : 0, O(2)); break;
    case rule::term__SUB_UNARY:
        out = Zarn_newUNOP(OP_ENTERSUB, OPf_STACKED, Zarn_scalar(O(1))); break;
    case rule::term__SUB_UNARY_term:
        out = Zarn_newUNOP(OP_ENTERSUB, OPf_STACKED,
                           Zarn_append_elem(OP_LIST, O(2), Zarn_scalar(O(1))));
        break;
    case rule::term__FUNC_NOARGS:
    case rule::term__FUNC_NOARGS_lparen_rparen:
        out = Zarn_newOP(I(1), 0); break;
    case rule::term__SUB_NOARGS:
        out = Zarn_newUNOP(OP_ENTERSUB, OPf_STACKED, Zarn_scalar(O(1))); break;
    case rule::term__FUNC_UNARY_PAREN_lparen_rparen:
        // `not()` negates a constant 0, so it is true. Other functions called with empty
        // parentheses get OPf_SPECIAL, which tells `shift()` from a bare `shift`, built with flags
        // 0 by the UNARY_OP rule.
        if (I(1) == OP_NOT)
            out = Zarn_newUNOP(OP_NOT, 0, Zarn_newSVOP(OP_CONST, 0, Zarn_newSViv(0)));
        else
            out = Zarn_newOP(I(1), OPf_SPECIAL);
        break;
    case rule::term__FUNC_UNARY_PAREN_lparen_expr_rparen: out = Zarn_newUNOP(I(1), 0, O(3)); break;
    case rule::term__PATTERN_OP_lparen_arg_list_rparen:
        out = Zarn_pmruntime(O(1), O(3), true); break;
    case rule::term__BAREWORD: case rule::term__list_op_call: break;
    // The `...` statement compiles to a die whose argument list is a pushmark and the constant
    // message; 13 is the length of that text. It therefore fails only when it is run, not when it
    // is parsed.
    case rule::term__ELLIPSIS_STMT:
        out = Zarn_newLISTOP(OP_DIE, 0, Zarn_newOP(OP_PUSHMARK, 0),
                             Zarn_newSVOP(OP_CONST, 0, Zarn_newSVpvn("Unimplemented", 13)));
        break;
    case rule::term__PLUGIN_EXPR: break;
    default:
        S_no_action(r);
    }
}

// Declarations as terms
void Reduction::declarations_as_terms() {
    switch (r) {
    case rule::my_term_decl__KW_MY_my_target_my_attribute_list:
        out = Zarn_my_attrs(O(2), O(3)); break;
    // Without attributes, `my` shares Zarn_localize with local; the integer of the keyword tells
    // the two apart.
    case rule::my_term_decl__KW_MY_my_target: out = Zarn_localize(O(2), I(1)); break;
    case rule::my_target__lparen_expr_rparen: out = Zarn_sawparens(O(2)); break;
    case rule::my_target__lparen_rparen: out = Zarn_sawparens(Zarn_newNULLLIST()); break;
    case rule::my_target__scalar_ref:
    case rule::my_target__hash_ref:
    case rule::my_target__array_ref:
        out = O(1); break;
    case rule::optional_list__empty: out = nullptr; break;
    case rule::optional_list__arg_list: out = O(1); break;
    case rule::optional_comma_list__empty: out = nullptr; break;
    case rule::optional_comma_list__expr:
    case rule::optional_comma_list__expr_comma:
        out = O(1); break;
    case rule::loop_my_scalar__scalar_ref:
        // The declaration covers just this one variable, so the state is cleared before the list
        // in parentheses is read; names there are ordinary uses.
        parser->declaring = 0;
        out = Zarn_my_attrs(O(1), nullptr);
        break;
    case rule::amper_ref__amp_indirect_object: out = Zarn_newCVREF(I(1), O(2)); break;
    case rule::scalar_ref__dollar_indirect_object: out = Zarn_newSVREF(O(2)); break;
    case rule::array_ref__at_indirect_object:
    case rule::last_index_ref__LAST_INDEX_SIGIL_indirect_object:
        out = Zarn_newAVREF(O(2)); break;
    case rule::hash_ref__percent_indirect_object: out = Zarn_newHVREF(O(2)); break;
    // Passes 0 where the list operators pass their own op type, since no operator owns this glob.
    case rule::glob_ref__star_indirect_object: out = Zarn_newGVREF(0, O(2)); break;
    case rule::indirect_object__BAREWORD:
    case rule::indirect_object__scalar_ref:
        out = Zarn_scalar(O(1)); break;
    // A block such as the one in `@{ ... }` is kept as a scope, without the Zarn_scalar call that
    // a name or a scalar gets.
    case rule::indirect_object__block: out = Zarn_scope(O(1)); break;
    case rule::indirect_object__LEXICAL_VAR: break;
    default:
        S_no_action(r);
    }
}

// Chooses the handler by the nonterminal on the rule's left side, so all alternatives of one
// nonterminal must be handled in the same method. The handler then switches on the rule itself.
void Reduction::run() {
    switch (grammar_rule_lhs[r]) {
    case nt::program:
    case nt::block:
    case nt::inner_block:
    case nt::scope_open:
    case nt::given_topic:
    case nt::program_open:
    case nt::inner_scope_open:
        return programs_and_blocks();
    case nt::statements: case nt::statement: case nt::simple_statement:
        return statements();
    case nt::else_part:
    case nt::conditional:
    case nt::when_statement:
    case nt::continue_part:
    case nt::loop:
    case nt::given_statement:
        return compound_statements();
    case nt::intro_mark:
    case nt::optional_expr:
    case nt::loop_condition:
    case nt::negated_expr:
    case nt::intro_expr:
    case nt::intro_optional_expr:
    case nt::intro_negated_expr:
    case nt::label:
        return expression_wrappers();
    case nt::declaration:
    case nt::placeholder_declaration:
    case nt::format_declaration:
    case nt::format_name:
    case nt::lexical_sub_declaration:
    case nt::named_sub_declaration:
    case nt::named_sub_start:
    case nt::anon_sub_start:
    case nt::format_start:
    case nt::sub_name:
    case nt::prototype:
    case nt::optional_attributes:
    case nt::my_attribute_list:
    case nt::routine_body:
    case nt::package_declaration:
    case nt::use_mark:
    case nt::use_declaration:
        return declarations();
    case nt::expr: case nt::arg_list:
        return expressions_and_lists();
    case nt::list_op_call: case nt::anon_block_arg: case nt::method:
        return list_operators_methods();
    case nt::subscripted:
        return subscripts();
    case nt::binary_expr:
        return infix_operators();
    case nt::unary_expr: case nt::anon_constructor:
        return unary_operators_constructors();
    case nt::do_expr:
        return do_expressions();
    case nt::term:
        return terms();
    case nt::my_term_decl:
    case nt::my_target:
    case nt::optional_list:
    case nt::optional_comma_list:
    case nt::loop_my_scalar:
    case nt::amper_ref:
    case nt::scalar_ref:
    case nt::array_ref:
    case nt::last_index_ref:
    case nt::hash_ref:
    case nt::glob_ref:
    case nt::indirect_object:
        return declarations_as_terms();
    default:
        S_no_action(r);
    }
}

}  // namespace

// After this returns, the driver pops the rule's frames and drops only their counts of the
// compiling sub, never their values. Each action must therefore put the ops and label text of its
// right side to use or pass them on. If an action dies, S_clear_yystack likewise leaves the values
// of these frames alone, so ops still unattached must be held by the action, as held_op does.
void S_reduce(parser_state* parser, int rule, parse_stack_frame* top, parse_value& result) {
    Reduction(parser, rule, top, result).run();
}
