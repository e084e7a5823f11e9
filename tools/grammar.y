/* The grammar of the language.
 *
 * tools/gen_grammar.py runs bison on this file and extracts the LALR(1)
 * tables into grammar_tables.h, which the table-driven parser in
 * src/compile/zarny.cpp reads.  The parser bison would generate is not used, so the
 * rules carry no code: each rule's action is the case of its number in
 * S_reduce (src/compile/zarny.cpp).  Rules are numbered in the order they appear
 * here, from 2 (rule 1 is the accept rule bison adds); the comments give
 * the numbers, and the order of rules must not change.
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
program:                                                    /*   2 */
      program_open statements
    ;
block:                                                      /*   3 */
      '{' scope_open statements '}'
    ;
scope_open: %empty ;                                        /*   4 */
given_topic: %empty ;                                       /*   5 */
program_open: %empty ;                                      /*   6 */
inner_block:                                                /*   7 */
      '{' inner_scope_open statements '}'
    ;
inner_scope_open: %empty ;                                  /*   8 */

/* ------------------------------------------------ statements */
statements:
      %empty                                                /*   9 */
    | statements declaration                                /*  10 */
    | statements statement                                  /*  11 */
    ;
statement:
      label conditional                                     /*  12 */
    | loop                                                  /*  13 */
    | given_statement                                       /*  14 */
    | label when_statement                                  /*  15 */
    | label ';'                                             /*  16 */
    | label simple_statement ';'                            /*  17 */
    | label PLUGIN_STMT                                     /*  18 */
    ;
simple_statement:
      error                                                 /*  19 */
    | expr                                                  /*  20 */
    | expr KW_IF expr                                       /*  21 */
    | expr KW_UNLESS expr                                   /*  22 */
    | expr KW_WHILE expr                                    /*  23 */
    | expr KW_UNTIL negated_expr                            /*  24 */
    | expr KW_FOR expr                                      /*  25 */
    | expr KW_WHEN expr                                     /*  26 */
    ;

/* ------------------------------------------------ compound statements */
else_part:
      %empty                                                /*  27 */
    | KW_ELSE inner_block                                   /*  28 */
    | KW_ELSIF '(' intro_expr ')' inner_block else_part     /*  29 */
    ;
conditional:
      KW_IF '(' scope_open intro_expr ')' inner_block else_part                 /*  30 */
    | KW_UNLESS '(' scope_open intro_negated_expr ')' inner_block else_part     /*  31 */
    ;
when_statement:
      KW_WHEN '(' scope_open intro_expr ')' inner_block    /*  32 */
    | KW_DEFAULT block                                      /*  33 */
    ;
continue_part:
      %empty                                                /*  34 */
    | KW_CONTINUE block                                     /*  35 */
    ;
loop:
      label KW_WHILE '(' scope_open loop_condition ')' intro_mark inner_block continue_part       /*  36 */
    | label KW_UNTIL '(' scope_open negated_expr ')' intro_mark inner_block continue_part        /*  37 */
    | label KW_FOR KW_MY scope_open loop_my_scalar '(' intro_expr ')' inner_block continue_part  /*  38 */
    | label KW_FOR scalar_ref '(' scope_open intro_expr ')' inner_block continue_part           /*  39 */
    | label KW_FOR '(' scope_open intro_expr ')' inner_block continue_part                      /*  40 */
    | label KW_FOR '(' scope_open intro_optional_expr ';' loop_condition ';' intro_mark
            intro_optional_expr ')' inner_block                                                 /*  41 */
    | label block continue_part                                                                 /*  42 */
    ;
given_statement:
      label KW_GIVEN '(' scope_open given_topic intro_expr ')' inner_block                     /*  43 */
    ;

/* ------------------------------------------------ expression wrappers */
intro_mark: %empty ;                                        /*  44 */
optional_expr:
      %empty                                                /*  45 */
    | simple_statement                                      /*  46 */
    ;
loop_condition:
      %empty                                                /*  47 */
    | expr                                                  /*  48 */
    ;
negated_expr: expr ;                                        /*  49 */
intro_expr: expr ;                                          /*  50 */
intro_optional_expr: optional_expr ;                        /*  51 */
intro_negated_expr: negated_expr ;                          /*  52 */
label:
      %empty                                                /*  53 */
    | LABEL_NAME                                            /*  54 */
    ;

/* ------------------------------------------------ declarations */
declaration:
      format_declaration                                    /*  55 */
    | named_sub_declaration                                 /*  56 */
    | lexical_sub_declaration                               /*  57 */
    | package_declaration                                   /*  58 */
    | use_declaration                                       /*  59 */
    | placeholder_declaration                               /*  60 */
    ;
placeholder_declaration: PREC_PAREN ;                       /*  61 */
format_declaration:                                         /*  62 */
      KW_FORMAT format_start format_name block
    ;
format_name:
      BAREWORD                                              /*  63 */
    | %empty                                                /*  64 */
    ;
lexical_sub_declaration:                                    /*  65 */
      KW_MY_SUB named_sub_start sub_name prototype optional_attributes routine_body
    ;
named_sub_declaration:                                      /*  66 */
      KW_SUB named_sub_start sub_name prototype optional_attributes routine_body
    ;
named_sub_start: %empty ;                                   /*  67 */
anon_sub_start: %empty ;                                    /*  68 */
format_start: %empty ;                                      /*  69 */
sub_name: BAREWORD ;                                        /*  70 */
prototype:
      %empty                                                /*  71 */
    | TERM_VALUE                                            /*  72 */
    ;
optional_attributes:
      %empty                                                /*  73 */
    | ATTR_COLON TERM_VALUE                                 /*  74 */
    | ATTR_COLON                                            /*  75 */
    ;
my_attribute_list:
      ATTR_COLON TERM_VALUE                                 /*  76 */
    | ATTR_COLON                                            /*  77 */
    ;
routine_body:
      block                                                 /*  78 */
    | ';'                                                   /*  79 */
    ;
package_declaration:                                        /*  80 */
      KW_PACKAGE BAREWORD BAREWORD ';'
    ;
use_mark: %empty ;                                          /*  81 */
use_declaration:                                            /*  82 */
      KW_USE named_sub_start use_mark BAREWORD BAREWORD optional_list ';'
    ;

/* ------------------------------------------------ expressions and lists */
expr:
      expr LOW_AND expr                                     /*  83 */
    | expr LOW_OR expr                                      /*  84 */
    | expr LOW_DOR expr                                     /*  85 */
    | arg_list %prec PREC_LOWEST                            /*  86 */
    ;
arg_list:
      arg_list ','                                          /*  87 */
    | arg_list ',' term                                     /*  88 */
    | term %prec PREC_LOWEST                                /*  89 */
    ;

/* ------------------------------------------------ list operators, methods */
list_op_call:
      LIST_OP indirect_object arg_list %prec PREC_LOWEST                        /*  90 */
    | FUNC_LIST_PAREN '(' indirect_object expr ')'                              /*  91 */
    | term DEREF_ARROW method '(' optional_comma_list ')'                      /*  92 */
    | term DEREF_ARROW method                                                   /*  93 */
    | METHOD_NAME indirect_object optional_list                                 /*  94 */
    | METHOD_CALL_NAME indirect_object '(' optional_comma_list ')'              /*  95 */
    | LIST_OP optional_list                                                     /*  96 */
    | FUNC_LIST_PAREN '(' optional_comma_list ')'                               /*  97 */
    ;
anon_block_arg: %empty ;                                    /*  98 */
list_op_call:
      SUB_BLOCK_LIST anon_sub_start block anon_block_arg optional_list          /*  99 */
    ;
method:
      METHOD_NAME                                           /* 100 */
    | scalar_ref                                            /* 101 */
    ;

/* ------------------------------------------------ subscripts */
subscripted:
      glob_ref '{' expr ';' '}'                             /* 102 */
    | scalar_ref '[' expr ']'                               /* 103 */
    | term DEREF_ARROW '[' expr ']'                         /* 104 */
    | subscripted '[' expr ']'                              /* 105 */
    | scalar_ref '{' expr ';' '}'                           /* 106 */
    | term DEREF_ARROW '{' expr ';' '}'                     /* 107 */
    | subscripted '{' expr ';' '}'                          /* 108 */
    | term DEREF_ARROW '(' ')'                              /* 109 */
    | term DEREF_ARROW '(' expr ')'                         /* 110 */
    | subscripted '(' expr ')'                              /* 111 */
    | subscripted '(' ')'                                   /* 112 */
    | '(' expr ')' '[' expr ']'                             /* 113 */
    | '(' ')' '[' expr ']'                                  /* 114 */
    ;

/* ------------------------------------------------ infix operators */
binary_expr:
      term ASSIGN_OP term                                   /* 115 */
    | term POW_OP term                                      /* 116 */
    | term MUL_OP term                                      /* 117 */
    | term ADD_OP term                                      /* 118 */
    | term SHIFT_OP term                                    /* 119 */
    | term REL_OP term                                      /* 120 */
    | term EQ_OP term                                       /* 121 */
    | term BIT_AND_OP term                                  /* 122 */
    | term BIT_OR_OP term                                   /* 123 */
    | term RANGE_OP term                                    /* 124 */
    | term AND_OP term                                      /* 125 */
    | term OR_OP term                                       /* 126 */
    | term DOR_OP term                                      /* 127 */
    | term BIND_OP term                                     /* 128 */
    ;

/* ------------------------------------------------ unary operators, constructors */
unary_expr:
      '-' term %prec PREC_NEGATE                            /* 129 */
    | '+' term %prec PREC_NEGATE                            /* 130 */
    | '!' term                                              /* 131 */
    | '~' term                                              /* 132 */
    | term POST_INC                                         /* 133 */
    | term POST_DEC                                         /* 134 */
    | PRE_INC term                                          /* 135 */
    | PRE_DEC term                                          /* 136 */
    ;
anon_constructor:
      '[' expr ']'                                          /* 137 */
    | '[' ']'                                               /* 138 */
    | ANON_HASH_OPEN expr ';' '}'                           /* 139 */
    | ANON_HASH_OPEN ';' '}'                                /* 140 */
    | KW_ANON_SUB anon_sub_start prototype optional_attributes block   /* 141 */
    ;

/* ------------------------------------------------ do */
do_expr:
      KW_DO term                                            /* 142 */
    | KW_DO block                                           /* 143 */
    | KW_DO BAREWORD '(' ')'                                /* 144 */
    | KW_DO BAREWORD '(' expr ')'                           /* 145 */
    | KW_DO scalar_ref '(' ')'                              /* 146 */
    | KW_DO scalar_ref '(' expr ')'                         /* 147 */
    ;

/* ------------------------------------------------ terms */
term:
      binary_expr                                           /* 148 */
    | unary_expr                                            /* 149 */
    | anon_constructor                                      /* 150 */
    | do_expr                                               /* 151 */
    | term '?' term ':' term                                /* 152 */
    | REF_OP term                                           /* 153 */
    | my_term_decl                                          /* 154 */
    | KW_LOCAL term                                         /* 155 */
    | '(' expr ')'                                          /* 156 */
    | '(' ')'                                               /* 157 */
    | scalar_ref                                  /* 158 */
    | glob_ref                                              /* 159 */
    | hash_ref                                              /* 160 */
    | array_ref                                   /* 161 */
    | last_index_ref                                        /* 162 */
    | subscripted                                           /* 163 */
    | array_ref '[' expr ']'                                /* 164 */
    | array_ref '{' expr ';' '}'                            /* 165 */
    | TERM_VALUE                                            /* 166 */
    | amper_ref                                             /* 167 */
    | amper_ref '(' ')'                                     /* 168 */
    | amper_ref '(' expr ')'                                /* 169 */
    | PLAIN_CALL_MARK BAREWORD optional_list                /* 170 */
    | LOOP_CONTROL                                          /* 171 */
    | LOOP_CONTROL term                                     /* 172 */
    | LOW_NOT arg_list                                      /* 173 */
    | UNARY_OP                                              /* 174 */
    | UNARY_OP block                                        /* 175 */
    | UNARY_OP term                                         /* 176 */
    | KW_REQUIRE                                            /* 177 */
    | KW_REQUIRE term                                       /* 178 */
    | SUB_UNARY                                             /* 179 */
    | SUB_UNARY term                                        /* 180 */
    | FUNC_NOARGS                                           /* 181 */
    | FUNC_NOARGS '(' ')'                                   /* 182 */
    | SUB_NOARGS                                            /* 183 */
    | FUNC_UNARY_PAREN '(' ')'                              /* 184 */
    | FUNC_UNARY_PAREN '(' expr ')'                         /* 185 */
    | PATTERN_OP '(' arg_list ')'                           /* 186 */
    | BAREWORD                                              /* 187 */
    | list_op_call                                          /* 188 */
    | ELLIPSIS_STMT                                         /* 189 */
    | PLUGIN_EXPR                                           /* 190 */
    ;

/* ------------------------------------------------ declarations as terms */
my_term_decl:
      KW_MY my_target my_attribute_list                     /* 191 */
    | KW_MY my_target                                       /* 192 */
    ;
my_target:
      '(' expr ')'                                          /* 193 */
    | '(' ')'                                               /* 194 */
    | scalar_ref                                  /* 195 */
    | hash_ref                                    /* 196 */
    | array_ref                                   /* 197 */
    ;
optional_list:
      %empty %prec PREC_LOWEST                              /* 198 */
    | arg_list %prec PREC_LOWEST                            /* 199 */
    ;
optional_comma_list:
      %empty                                                /* 200 */
    | expr                                                  /* 201 */
    | expr ','                                              /* 202 */
    ;
loop_my_scalar: scalar_ref ;                                /* 203 */
amper_ref: '&' indirect_object ;                            /* 204 */
scalar_ref: '$' indirect_object ;                           /* 205 */
array_ref: '@' indirect_object ;                            /* 206 */
hash_ref: '%' indirect_object ;                             /* 207 */
last_index_ref: LAST_INDEX_SIGIL indirect_object ;          /* 208 */
glob_ref: '*' indirect_object ;                             /* 209 */
indirect_object:
      BAREWORD                                              /* 210 */
    | scalar_ref %prec PREC_LOWEST                          /* 211 */
    | block                                                 /* 212 */
    | LEXICAL_VAR                                           /* 213 */
    ;

%%
