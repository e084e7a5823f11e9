%{
// The awk grammar: builds the program's op tree in the op array.
#include "trawk.h"

#define YYMAXDEPTH 500
#define YYINITDEPTH 500

static int begins;   // the BEGIN chain
static int ends;     // the END chain

// Assigning to a field, or to NF, changes the record that print rebuilds.
static int S_field_lvalue(int op) {
    int t = op_type(op);
    if (t == OFLD || t == OVFLD || is_nf(op))
        lval_field = 1;
    return op;
}
%}

%define api.value.type {int32_t}

%token TK_BEGIN 257 TK_END 258 TK_REGEX 259 TK_SEMINL 260 TK_NEWLINE 261 TK_COMMENT 262
%token TK_BUILTIN1 263 TK_BUILTINN 264 TK_APPEND 265 TK_PRINT 266 TK_PRINTF 267
%token TK_SPRINTF_OLD 268 TK_SPRINTF 269 TK_SPLIT 270 TK_IF 271 TK_ELSE 272 TK_WHILE 273
%token TK_FOR 274 TK_IN 275 TK_EXIT 276 TK_NEXT 277 TK_BREAK 278 TK_CONTINUE 279
%token TK_RETURN 280 TK_GETLINE 281 TK_DO 282 TK_SUB 283 TK_GSUB 284 TK_MATCH 285
%token TK_FUNCTION 286 TK_FUNCNAME 287 TK_DELETE 288 TK_ASSIGNOP 289 TK_OROR 290
%token TK_ANDAND 291 TK_NUMBER 292 TK_NAME 293 TK_SUBSTR 294 TK_INDEX 295 TK_MATCHOP 296
%token TK_RELOP 297 TK_STRING 299 TK_NOT 301 TK_INCR 302 TK_DECR 303 TK_FIELD 304
%token TK_DOLLAR 305 TK_VFIELD 306

/* Lowest first.  A comparison, a match or a getline from a file ends before a
   following number, name, substr or index (those tokens sit below CMPEND) and
   takes any other term into its right operand by concatenation. */
%precedence TK_ASSIGNOP
%right '?' ':'
%left TK_OROR
%left TK_ANDAND
%precedence TK_NOT
%precedence TK_NUMBER TK_NAME TK_SUBSTR TK_INDEX
%precedence CMPEND
%precedence TK_IN
%left '+' '-'
%left '*' '/' '%'
%precedence UNARY
%right '^'
%precedence TK_DOLLAR

%expect 314

%start script

%%

script : filler units
        { root = oper4(OPROG, $1, begins, $2, ends); }
    ;

begin_unit : TK_BEGIN '{' opt_nl stmts '}' filler
        { begins = oper4(OJUNK, begins, $3, $4, $6); in_begin = 0; $$ = 0; }
    ;

end_unit : TK_END '{' opt_nl stmts '}'
        { ends = oper3(OJUNK, ends, $3, $4); $$ = 0; }
    | end_unit TK_NEWLINE
        { $$ = $1; }
    ;

units : units unit filler
        { $$ = oper3(OHUNKS, $1, $2, $3); }
    | %empty
        { $$ = 0; }
    ;

unit : selector
        { $$ = oper1(OHUNK, $1); need_entire = 1; saw_bare_pattern = 1; }
    | selector '{' opt_nl stmts '}'
        { $$ = oper2(OHUNK, $1, oper2(OJUNK, $3, $4)); }
    | TK_FUNCTION TK_FUNCNAME '(' params ')' opt_nl '{' opt_nl stmts '}'
        { fixfargs($2, $4, 0); $$ = oper5(OUSERDEF, $2, $4, $6, $8, $9); }
    | '{' opt_nl stmts '}'
        { $$ = oper2(OHUNK, 0, oper2(OJUNK, $2, $3)); }
    | begin_unit
    | end_unit
    ;

params : exprs
        { $$ = rememberargs($1); }
    ;

selector : cond
        { $$ = oper1(OPAT, $1); }
    | cond ',' cond
        { $$ = oper2(ORANGE, $1, $3); }
    ;

cond : expr
    | matching
    | comparison
    | logical
    | cond '?' expr ':' expr
        { $$ = oper3(OCOND, $1, $3, $5); }
    ;

logical : '(' logical ')'
        { $$ = oper1(OCPAREN, $2); }
    | cond TK_ANDAND opt_nl cond
        { $$ = oper3(OCANDAND, $1, $3, $4); }
    | cond TK_OROR opt_nl cond
        { $$ = oper3(OCOROR, $1, $3, $4); }
    | TK_NOT cond
        { $$ = oper1(OCNOT, $2); }
    ;

comparison : expr TK_RELOP expr %prec CMPEND
        { $$ = oper3(ORELOP, $2, $1, $3); }
    | expr '>' expr %prec CMPEND
        { $$ = oper3(ORELOP, string(">", 1), $1, $3); }
    | expr '<' expr %prec CMPEND
        { $$ = oper3(ORELOP, string("<", 1), $1, $3); }
    | '(' comparison ')'
        { $$ = oper1(ORPAREN, $2); }
    ;

matching : expr TK_MATCHOP expr %prec CMPEND
        { $$ = oper3(OMATCHOP, $2, $1, $3); }
    | expr TK_MATCHOP TK_REGEX
        { $$ = oper3(OMATCHOP, $2, $1, oper1(OREGEX, $3)); }
    | TK_REGEX
        { $$ = oper1(OREGEX, $1); }
    | '(' matching ')'
        { $$ = oper1(OMPAREN, $2); }
    ;

expr : term
    | expr term
        { $$ = oper2(OCONCAT, $1, $2); }
    | expr '?' expr ':' expr
        { $$ = oper3(OCOND, $1, $3, $5); }
    | lvalue TK_ASSIGNOP cond
        { $$ = oper3(OASSIGN, $2, S_field_lvalue($1), $3); }
    ;

sprintf_kw : TK_SPRINTF
    | TK_SPRINTF_OLD
    ;

term : lvalue
    | TK_NUMBER
        { $$ = oper1(ONUM, $1); }
    | TK_STRING
        { $$ = oper1(OSTR, $1); }
    | term '+' term
        { $$ = oper2(OADD, $1, $3); }
    | term '-' term
        { $$ = oper2(OSUBTRACT, $1, $3); }
    | term '*' term
        { $$ = oper2(OMULT, $1, $3); }
    | term '/' term
        { $$ = oper2(ODIV, $1, $3); }
    | term '%' term
        { $$ = oper2(OMOD, $1, $3); }
    | term '^' term
        { $$ = oper2(OPOW, $1, $3); }
    | term TK_IN TK_NAME %prec TK_IN
        { $$ = oper2(ODEFINED, aryrefarg($3), $1); }
    | lvalue TK_INCR
        { $$ = oper1(OPOSTINCR, S_field_lvalue($1)); }
    | lvalue TK_DECR
        { $$ = oper1(OPOSTDECR, S_field_lvalue($1)); }
    | TK_INCR lvalue
        { $$ = oper1(OPREINCR, S_field_lvalue($2)); }
    | TK_DECR lvalue
        { $$ = oper1(OPREDECR, S_field_lvalue($2)); }
    | '-' term %prec UNARY
        { $$ = oper1(OUMINUS, $2); }
    | '+' term %prec UNARY
        { $$ = oper1(OUPLUS, $2); }
    | '(' cond ')'
        { $$ = oper1(OPAREN, $2); }
    | TK_GETLINE
        { $$ = oper0(OGETLINE); }
    | TK_GETLINE lvalue
        { $$ = oper1(OGETLINE, $2); }
    | TK_GETLINE '<' expr %prec CMPEND
        { $$ = oper3(OGETLINE, 0, string("<", 1), $3); fancy_open_check($3); }
    | TK_GETLINE lvalue '<' expr %prec CMPEND
        { $$ = oper3(OGETLINE, $2, string("<", 1), $4); fancy_open_check($4); }
    | term 'p' TK_GETLINE
        { $$ = oper3(OGETLINE, 0, string("|", 1), $1); fancy_open_check($1); }
    | term 'p' TK_GETLINE lvalue
        { $$ = oper3(OGETLINE, $4, string("|", 1), $1); fancy_open_check($1); }
    | TK_BUILTIN1
        { $$ = oper0($1); do_chop = need_entire = 1; }
    | TK_BUILTIN1 '(' ')'
        { $$ = oper1($1, 0); do_chop = need_entire = 1; }
    | TK_BUILTIN1 '(' expr ')'
        { $$ = oper1($1, $3); }
    | TK_BUILTINN '(' exprs ')'
        { $$ = oper1($1, $3); }
    | TK_FUNCNAME '(' exprs ')'
        { $$ = oper2(OUSERFUN, $1, $3); }
    | TK_SPRINTF '(' exprs ')'
        { $$ = oper1(OSPRINTF, $3); }
    | sprintf_kw exprs
        { $$ = oper1(OSPRINTF, $2); }
    | TK_SUBSTR '(' expr ',' expr ',' expr ')'
        { $$ = oper3(OSUBSTR, $3, $5, $7); }
    | TK_SUBSTR '(' expr ',' expr ')'
        { $$ = oper2(OSUBSTR, $3, $5); }
    | TK_SPLIT '(' expr ',' TK_NAME ',' expr ')'
        { $$ = oper3(OSPLIT, $3, aryrefarg(numary($5)), $7); }
    | TK_SPLIT '(' expr ',' TK_NAME ',' TK_REGEX ')'
        { $$ = oper3(OSPLIT, $3, aryrefarg(numary($5)), oper1(OREGEX, $7)); }
    | TK_SPLIT '(' expr ',' TK_NAME ')'
        { $$ = oper2(OSPLIT, $3, aryrefarg(numary($5))); }
    | TK_INDEX '(' expr ',' expr ')'
        { $$ = oper2(OINDEX, $3, $5); }
    | TK_MATCH '(' expr ',' TK_REGEX ')'
        { $$ = oper2(OMATCH, $3, oper1(OREGEX, $5)); }
    | TK_MATCH '(' expr ',' expr ')'
        { $$ = oper2(OMATCH, $3, $5); }
    | TK_SUB '(' expr ',' expr ')'
        { $$ = oper2(OSUB, $3, $5); }
    | TK_SUB '(' TK_REGEX ',' expr ')'
        { $$ = oper2(OSUB, oper1(OREGEX, $3), $5); }
    | TK_GSUB '(' expr ',' expr ')'
        { $$ = oper2(OGSUB, $3, $5); }
    | TK_GSUB '(' TK_REGEX ',' expr ')'
        { $$ = oper2(OGSUB, oper1(OREGEX, $3), $5); }
    | TK_SUB '(' expr ',' expr ',' expr ')'
        { $$ = oper3(OSUB, $3, $5, $7); }
    | TK_SUB '(' TK_REGEX ',' expr ',' expr ')'
        { $$ = oper3(OSUB, oper1(OREGEX, $3), $5, $7); }
    | TK_GSUB '(' expr ',' expr ',' expr ')'
        { $$ = oper3(OGSUB, $3, $5, $7); }
    | TK_GSUB '(' TK_REGEX ',' expr ',' expr ')'
        { $$ = oper3(OGSUB, oper1(OREGEX, $3), $5, $7); }
    ;

lvalue : TK_NAME
        { $$ = oper1(OVAR, $1); }
    | TK_NAME '[' exprs ']'
        { $$ = oper2(OVAR, aryrefarg($1), $3); }
    | TK_FIELD
        { $$ = oper1(OFLD, $1); }
    | TK_VFIELD
        { $$ = oper1(OVFLD, oper1(OVAR, $1)); }
    | TK_VFIELD '[' exprs ']'
        { $$ = oper1(OVFLD, oper2(OVAR, aryrefarg($1), $3)); }
    | TK_DOLLAR term
        { $$ = oper1(OVFLD, $2); if (is_record($$)) do_chop = need_entire = 1; }
    ;

exprs : expr
    | comma_list
    | %empty
        { $$ = 0; }
    ;

comma_list : expr ',' opt_nl expr
        { $$ = oper3(OCOMMA, $1, $3, $4); }
    | comma_list ',' opt_nl expr
        { $$ = oper3(OCOMMA, $1, $3, $4); }
    | '(' comma_list ')'
        { $$ = $2; }
    ;

filler : filler unit_sep
        { $$ = oper2(OJUNK, $1, $2); }
    | %empty
        { $$ = 0; }
    ;

unit_sep : ';'
        { $$ = oper2(OJUNK, oper0(OSEMICOLON), oper0(ONEWLINE)); }
    | TK_SEMINL
        { $$ = oper2(OJUNK, oper0(OSEMICOLON), oper0(ONEWLINE)); }
    | TK_NEWLINE
        { $$ = oper0(ONEWLINE); }
    | TK_COMMENT
        { $$ = oper1(OCOMMENT, $1); }
    ;

opt_nl : opt_nl nl_item
        { $$ = oper2(OJUNK, $1, $2); }
    | %empty
        { $$ = 0; }
    ;

nl_item : TK_NEWLINE
        { $$ = oper0(ONEWLINE); }
    | TK_COMMENT
        { $$ = oper1(OCOMMENT, $1); }
    ;

stmt_sep : ';' opt_nl
        { $$ = oper2(OJUNK, oper0(OSEMICOLON), $2); }
    | TK_SEMINL opt_nl
        { $$ = oper2(OJUNK, oper0(OSNEWLINE), $2); }
    | TK_NEWLINE opt_nl
        { $$ = oper2(OJUNK, oper0(OSNEWLINE), $2); }
    | TK_COMMENT opt_nl
        { $$ = oper2(OJUNK, oper1(OSCOMMENT, $1), $2); }
    ;

stmts : stmts stmt
        { $$ = oper2(OSTATES, $1, $2); }
    | %empty
        { $$ = 0; }
    ;

stmt : simple_stmt stmt_sep opt_nl
        { $$ = oper2(OJUNK, oper2(OSTATE, $1, $2), $3); }
    | ';' opt_nl
        { $$ = oper2(OSTATE, 0, oper2(OJUNK, oper0(OSEMICOLON), $2)); }
    | TK_SEMINL opt_nl
        { $$ = oper2(OSTATE, 0, oper2(OJUNK, oper0(OSNEWLINE), $2)); }
    | compound_stmt
    ;

opt_simple : simple_stmt
    | %empty
        { $$ = 0; }
    ;

simple_stmt : expr
    | TK_PRINT exprs redirection expr
        { $$ = oper3(OPRINT, $2, $3, $4);
          do_opens = saw_OFS = saw_ORS = 1;
          if (!$2) need_entire = 1;
          fancy_open_check($4); }
    | TK_PRINT exprs
        { $$ = oper1(OPRINT, $2);
          if (!$2) need_entire = 1;
          saw_ORS = saw_OFS = 1; }
    | TK_PRINTF exprs redirection expr
        { $$ = oper3(OPRINTF, $2, $3, $4);
          do_opens = 1;
          if (!$2) need_entire = 1;
          fancy_open_check($4); }
    | TK_PRINTF exprs
        { $$ = oper1(OPRINTF, $2);
          if (!$2) need_entire = 1; }
    | TK_BREAK
        { $$ = oper0(OBREAK); }
    | TK_NEXT
        { $$ = oper0(ONEXT); }
    | TK_EXIT
        { $$ = oper0(OEXIT); }
    | TK_EXIT expr
        { $$ = oper1(OEXIT, $2); }
    | TK_CONTINUE
        { $$ = oper0(OCONTINUE); }
    | TK_RETURN
        { $$ = oper0(ORETURN); }
    | TK_RETURN expr
        { $$ = oper1(ORETURN, $2); }
    | TK_DELETE TK_NAME '[' exprs ']'
        { $$ = oper2(ODELETE, aryrefarg($2), $4); }
    ;

redirection : '>'
        { $$ = oper1(OREDIR, string(">", 1)); }
    | TK_APPEND
        { $$ = oper1(OREDIR, string(">>", 2)); }
    | '|'
        { $$ = oper1(OREDIR, string("|", 1)); }
    ;

compound_stmt : TK_IF '(' cond ')' opt_nl stmt
        { $$ = oper2(OIF, $3, bl($6, $5)); }
    | TK_IF '(' cond ')' opt_nl stmt TK_ELSE opt_nl stmt
        { $$ = oper3(OIF, $3, bl($6, $5), bl($9, $8)); }
    | TK_WHILE '(' cond ')' opt_nl stmt
        { $$ = oper2(OWHILE, $3, bl($6, $5)); }
    | TK_DO opt_nl stmt TK_WHILE '(' cond ')'
        { $$ = oper2(ODO, bl($3, $2), $6); }
    | TK_FOR '(' opt_simple ';' cond ';' opt_simple ')' opt_nl stmt
        { $$ = oper4(OFOR, $3, $5, $7, bl($10, $9)); }
    | TK_FOR '(' opt_simple ';' ';' opt_simple ')' opt_nl stmt
        { $$ = oper4(OFOR, $3, string("", 0), $6, bl($9, $8)); }
    | TK_FOR '(' expr ')' opt_nl stmt
        { $$ = oper2(OFORIN, $3, bl($6, $5)); }
    | '{' opt_nl stmts '}' opt_nl
        { $$ = oper3(OBLOCK, oper2(OJUNK, $2, $3), 0, $5); }
    ;

%%

void grammar_reset() { begins = ends = 0; }
