/* The grammar of the language.
 *
 * tools/gen_grammar.py runs bison on this file and extracts the LALR(1)
 * tables into grammar_tables.h, which the table-driven parser in
 * src/compile/zarny.cpp reads.  The parser bison would generate is not used, so the
 * rules carry no code: each rule's action is in src/compile/zarny_actions.cpp,
 * in the handler of its section, under the rule's name: its left side, two
 * underscores and its right side (`rule::binary_expr__term_ADD_OP_term`;
 * character terminals by name, `lbrace` for '{').  The build fails when a
 * rule has no action there, and an action whose rule changed or went no
 * longer compiles.
 *
 * Value kinds, given as type tags: <ival> an integer the driver need not
 * free, <opval> an op the driver frees when it abandons a frame, <pval> a
 * string.  Untagged terminals carry an integer too.
 *
 * Terminals are numbered by their order in the %token list below: 3 to 14
 * the characters, then the named tokens with the codes the lexer uses.
 */

%define lr.type lalr
%expect 0
%expect-rr 0

%token '{' '}' '[' ']' '-' '+' '$' '@' '%' '*' '&' ';'

%token <opval> BAREWORD 258 METHOD_NAME 259 METHOD_CALL_NAME 260 TERM_VALUE 261
%token <opval> PATTERN_OP 262 LEXICAL_VAR 263 SUB_NOARGS 264 SUB_UNARY 265
%token <opval> SUB_BLOCK_LIST 266 PLUGIN_EXPR 267 PLUGIN_STMT 268
%token <pval> LABEL_NAME 269
%token KW_FORMAT 270 KW_SUB 271 KW_ANON_SUB 272 KW_PACKAGE 273 KW_USE 274
%token KW_WHILE 275 KW_UNTIL 276 KW_IF 277 KW_UNLESS 278 KW_ELSE 279 KW_ELSIF 280
%token KW_CONTINUE 281 KW_FOR 282 KW_GIVEN 283 KW_WHEN 284 KW_DEFAULT 285
%token LOOP_CONTROL 286 RANGE_OP 287 ELLIPSIS_STMT 288 FUNC_NOARGS 289
%token FUNC_UNARY_PAREN 290 FUNC_LIST_PAREN 291 UNARY_OP 292 LIST_OP 293
%token REL_OP 294 EQ_OP 295 MUL_OP 296 ADD_OP 297 LAST_INDEX_SIGIL 298 KW_DO 299
%token ANON_HASH_OPEN 300 PLAIN_CALL_MARK 301 KW_LOCAL 302 KW_MY 303 KW_MY_SUB 304
%token KW_REQUIRE 305 ATTR_COLON 306
%token <ival> PREC_LOWEST 307 LOW_DOR 308 LOW_OR 309 LOW_AND 310 LOW_NOT 311
%token <ival> ','
%token <ival> ASSIGN_OP 312
%token <ival> '?' ':'
%token <ival> DOR_OP 313 OR_OP 314 AND_OP 315 BIT_OR_OP 316 BIT_AND_OP 317
%token <ival> SHIFT_OP 318 BIND_OP 319
%token <ival> '!' '~'
%token <ival> REF_OP 320 PREC_NEGATE 321 POW_OP 322 POST_DEC 323 POST_INC 324
%token <ival> PRE_DEC 325 PRE_INC 326 DEREF_ARROW 327
%token <ival> ')' '('
%token PREC_PAREN 328

/* Nonterminals, in the order that numbers them (93 is bison's accept). */
%nterm <ival> program
%nterm <opval> block
%nterm <ival> scope_open given_topic program_open
%nterm <opval> inner_block
%nterm <ival> inner_scope_open
%nterm <opval> statements statement simple_statement else_part conditional
%nterm <opval> when_statement continue_part loop given_statement
%nterm <ival> intro_mark
%nterm <opval> optional_expr loop_condition negated_expr intro_expr
%nterm <opval> intro_optional_expr intro_negated_expr
%nterm <pval> label
%nterm <opval> declaration placeholder_declaration format_declaration format_name
%nterm <opval> lexical_sub_declaration named_sub_declaration
%nterm <ival> named_sub_start anon_sub_start format_start
%nterm <opval> sub_name prototype optional_attributes my_attribute_list routine_body
%nterm <opval> package_declaration use_declaration
%nterm <ival> use_mark
%nterm <opval> expr arg_list list_op_call
%nterm <ival> anon_block_arg
%nterm <opval> method subscripted binary_expr unary_expr anon_constructor do_expr
%nterm <opval> term my_term_decl my_target optional_list optional_comma_list
%nterm <opval> loop_my_scalar amper_ref scalar_ref array_ref hash_ref
%nterm <opval> last_index_ref glob_ref indirect_object

/* Precedence, loosest first.  Prefix operators and the tokens that only
 * ever meet lower levels have no associativity of their own. */
%precedence PREC_LOWEST
%left LOW_OR LOW_DOR
%left LOW_AND
%precedence LOW_NOT
%precedence ','
%precedence LOOP_CONTROL
%right ASSIGN_OP
%right '?' ':'
%nonassoc RANGE_OP
%left OR_OP DOR_OP
%left AND_OP
%left BIT_OR_OP
%left BIT_AND_OP
%nonassoc EQ_OP
%nonassoc REL_OP
%precedence UNARY_OP KW_REQUIRE SUB_UNARY KW_LOCAL KW_DO
%left SHIFT_OP
%left ADD_OP
%left MUL_OP
%left BIND_OP
%precedence '!' '~' REF_OP PREC_NEGATE
%right POW_OP
%nonassoc PRE_INC PRE_DEC POST_INC POST_DEC
%precedence DEREF_ARROW '['

%start program

%%

/* ------------------------------------------------ programs and blocks */
program:
      program_open statements
    ;
block:
      '{' scope_open statements '}'
    ;
scope_open: %empty ;
given_topic: %empty ;
program_open: %empty ;
inner_block:
      '{' inner_scope_open statements '}'
    ;
inner_scope_open: %empty ;

/* ------------------------------------------------ statements */
statements:
      %empty
    | statements declaration
    | statements statement
    ;
statement:
      label conditional
    | loop
    | given_statement
    | label when_statement
    | label ';'
    | label simple_statement ';'
    | label PLUGIN_STMT
    ;
simple_statement:
      error
    | expr
    | expr KW_IF expr
    | expr KW_UNLESS expr
    | expr KW_WHILE expr
    | expr KW_UNTIL negated_expr
    | expr KW_FOR expr
    | expr KW_WHEN expr
    ;

/* ------------------------------------------------ compound statements */
else_part:
      %empty
    | KW_ELSE inner_block
    | KW_ELSIF '(' intro_expr ')' inner_block else_part
    ;
conditional:
      KW_IF '(' scope_open intro_expr ')' inner_block else_part
    | KW_UNLESS '(' scope_open intro_negated_expr ')' inner_block else_part
    ;
when_statement:
      KW_WHEN '(' scope_open intro_expr ')' inner_block
    | KW_DEFAULT block
    ;
continue_part:
      %empty
    | KW_CONTINUE block
    ;
loop:
      label KW_WHILE '(' scope_open loop_condition ')' intro_mark inner_block continue_part
    | label KW_UNTIL '(' scope_open negated_expr ')' intro_mark inner_block continue_part
    | label KW_FOR KW_MY scope_open loop_my_scalar '(' intro_expr ')' inner_block continue_part
    | label KW_FOR scalar_ref '(' scope_open intro_expr ')' inner_block continue_part
    | label KW_FOR '(' scope_open intro_expr ')' inner_block continue_part
    | label KW_FOR '(' scope_open intro_optional_expr ';' loop_condition ';' intro_mark
            intro_optional_expr ')' inner_block
    | label block continue_part
    ;
given_statement:
      label KW_GIVEN '(' scope_open given_topic intro_expr ')' inner_block
    ;

/* ------------------------------------------------ expression wrappers */
intro_mark: %empty ;
optional_expr:
      %empty
    | simple_statement
    ;
loop_condition:
      %empty
    | expr
    ;
negated_expr: expr ;
intro_expr: expr ;
intro_optional_expr: optional_expr ;
intro_negated_expr: negated_expr ;
label:
      %empty
    | LABEL_NAME
    ;

/* ------------------------------------------------ declarations */
declaration:
      format_declaration
    | named_sub_declaration
    | lexical_sub_declaration
    | package_declaration
    | use_declaration
    | placeholder_declaration
    ;
placeholder_declaration: PREC_PAREN ;
format_declaration:
      KW_FORMAT format_start format_name block
    ;
format_name:
      BAREWORD
    | %empty
    ;
lexical_sub_declaration:
      KW_MY_SUB named_sub_start sub_name prototype optional_attributes routine_body
    ;
named_sub_declaration:
      KW_SUB named_sub_start sub_name prototype optional_attributes routine_body
    ;
named_sub_start: %empty ;
anon_sub_start: %empty ;
format_start: %empty ;
sub_name: BAREWORD ;
prototype:
      %empty
    | TERM_VALUE
    ;
optional_attributes:
      %empty
    | ATTR_COLON TERM_VALUE
    | ATTR_COLON
    ;
my_attribute_list:
      ATTR_COLON TERM_VALUE
    | ATTR_COLON
    ;
routine_body:
      block
    | ';'
    ;
package_declaration:
      KW_PACKAGE BAREWORD BAREWORD ';'
    ;
use_mark: %empty ;
use_declaration:
      KW_USE named_sub_start use_mark BAREWORD BAREWORD optional_list ';'
    ;

/* ------------------------------------------------ expressions and lists */
expr:
      expr LOW_AND expr
    | expr LOW_OR expr
    | expr LOW_DOR expr
    | arg_list %prec PREC_LOWEST
    ;
arg_list:
      arg_list ','
    | arg_list ',' term
    | term %prec PREC_LOWEST
    ;

/* ------------------------------------------------ list operators, methods */
list_op_call:
      LIST_OP indirect_object arg_list %prec PREC_LOWEST
    | FUNC_LIST_PAREN '(' indirect_object expr ')'
    | term DEREF_ARROW method '(' optional_comma_list ')'
    | term DEREF_ARROW method
    | METHOD_NAME indirect_object optional_list
    | METHOD_CALL_NAME indirect_object '(' optional_comma_list ')'
    | LIST_OP optional_list
    | FUNC_LIST_PAREN '(' optional_comma_list ')'
    ;
anon_block_arg: %empty ;
list_op_call:
      SUB_BLOCK_LIST anon_sub_start block anon_block_arg optional_list
    ;
method:
      METHOD_NAME
    | scalar_ref
    ;

/* ------------------------------------------------ subscripts */
subscripted:
      glob_ref '{' expr ';' '}'
    | scalar_ref '[' expr ']'
    | term DEREF_ARROW '[' expr ']'
    | subscripted '[' expr ']'
    | scalar_ref '{' expr ';' '}'
    | term DEREF_ARROW '{' expr ';' '}'
    | subscripted '{' expr ';' '}'
    | term DEREF_ARROW '(' ')'
    | term DEREF_ARROW '(' expr ')'
    | subscripted '(' expr ')'
    | subscripted '(' ')'
    | '(' expr ')' '[' expr ']'
    | '(' ')' '[' expr ']'
    ;

/* ------------------------------------------------ infix operators */
binary_expr:
      term ASSIGN_OP term
    | term POW_OP term
    | term MUL_OP term
    | term ADD_OP term
    | term SHIFT_OP term
    | term REL_OP term
    | term EQ_OP term
    | term BIT_AND_OP term
    | term BIT_OR_OP term
    | term RANGE_OP term
    | term AND_OP term
    | term OR_OP term
    | term DOR_OP term
    | term BIND_OP term
    ;

/* ------------------------------------------------ unary operators, constructors */
unary_expr:
      '-' term %prec PREC_NEGATE
    | '+' term %prec PREC_NEGATE
    | '!' term
    | '~' term
    | term POST_INC
    | term POST_DEC
    | PRE_INC term
    | PRE_DEC term
    ;
anon_constructor:
      '[' expr ']'
    | '[' ']'
    | ANON_HASH_OPEN expr ';' '}'
    | ANON_HASH_OPEN ';' '}'
    | KW_ANON_SUB anon_sub_start prototype optional_attributes block
    ;

/* ------------------------------------------------ do */
do_expr:
      KW_DO term
    | KW_DO block
    | KW_DO BAREWORD '(' ')'
    | KW_DO BAREWORD '(' expr ')'
    | KW_DO scalar_ref '(' ')'
    | KW_DO scalar_ref '(' expr ')'
    ;

/* ------------------------------------------------ terms */
term:
      binary_expr
    | unary_expr
    | anon_constructor
    | do_expr
    | term '?' term ':' term
    | REF_OP term
    | my_term_decl
    | KW_LOCAL term
    | '(' expr ')'
    | '(' ')'
    | scalar_ref
    | glob_ref
    | hash_ref
    | array_ref
    | last_index_ref
    | subscripted
    | array_ref '[' expr ']'
    | array_ref '{' expr ';' '}'
    | TERM_VALUE
    | amper_ref
    | amper_ref '(' ')'
    | amper_ref '(' expr ')'
    | PLAIN_CALL_MARK BAREWORD optional_list
    | LOOP_CONTROL
    | LOOP_CONTROL term
    | LOW_NOT arg_list
    | UNARY_OP
    | UNARY_OP block
    | UNARY_OP term
    | KW_REQUIRE
    | KW_REQUIRE term
    | SUB_UNARY
    | SUB_UNARY term
    | FUNC_NOARGS
    | FUNC_NOARGS '(' ')'
    | SUB_NOARGS
    | FUNC_UNARY_PAREN '(' ')'
    | FUNC_UNARY_PAREN '(' expr ')'
    | PATTERN_OP '(' arg_list ')'
    | BAREWORD
    | list_op_call
    | ELLIPSIS_STMT
    | PLUGIN_EXPR
    ;

/* ------------------------------------------------ declarations as terms */
my_term_decl:
      KW_MY my_target my_attribute_list
    | KW_MY my_target
    ;
my_target:
      '(' expr ')'
    | '(' ')'
    | scalar_ref
    | hash_ref
    | array_ref
    ;
optional_list:
      %empty %prec PREC_LOWEST
    | arg_list %prec PREC_LOWEST
    ;
optional_comma_list:
      %empty
    | expr
    | expr ','
    ;
loop_my_scalar: scalar_ref ;
amper_ref: '&' indirect_object ;
scalar_ref: '$' indirect_object ;
array_ref: '@' indirect_object ;
hash_ref: '%' indirect_object ;
last_index_ref: LAST_INDEX_SIGIL indirect_object ;
glob_ref: '*' indirect_object ;
indirect_object:
      BAREWORD
    | scalar_ref %prec PREC_LOWEST
    | block
    | LEXICAL_VAR
    ;

%%
