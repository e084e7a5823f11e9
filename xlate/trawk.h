// trawk: translator from awk programs to Zarn scripts (trawk.cpp, grammar.y).
// The op array, the lexer and the facts it gathers, and the driver.
#ifndef TRAWK_H
#define TRAWK_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include "hash.h"
#include "str.h"
#include "util.h"
#include "walk.h"

// ---------------------------------------------------------------- op array

union OPCELL {
    int32_t ival;
    char *cval;
};
static_assert(sizeof(OPCELL) == 8, "an op cell holds an integer or a text pointer");

constexpr int OPSMAX = 50000;
extern OPCELL ops[OPSMAX];
extern int mop;

enum OpType : int {
    O0 = 0, OPROG, OJUNK, OHUNKS, ORANGE, OPAT, OHUNK, OPPAREN, OPANDAND, OPOROR, OPNOT,
    OCPAREN, OCANDAND, OCOROR, OCNOT, ORELOP, ORPAREN, OMATCHOP, OMPAREN, OCONCAT, OASSIGN,
    OADD, OSUBTRACT, OMULT, ODIV, OMOD, OPOSTINCR, OPOSTDECR, OPREINCR, OPREDECR, OUMINUS,
    OUPLUS, OPAREN, OGETLINE, OSPRINTF, OSUBSTR, OSTRING, OSPLIT, OSNEWLINE, OINDEX, ONUM,
    OSTR, OVAR, OFLD, ONEWLINE, OCOMMENT, OCOMMA, OSEMICOLON, OSCOMMENT, OSTATES, OSTATE,
    OPRINT, OPRINTF, OBREAK, ONEXT, OEXIT, OCONTINUE, OREDIR, OIF, OWHILE, OFOR,
    OFORIN, OVFLD, OBLOCK, OREGEX, OLENGTH, OLOG, OEXP, OSQRT, OINT, ODO,
    OPOW, OSUB, OGSUB, OMATCH, OUSERFUN, OUSERDEF, OCLOSE, OATAN2, OSIN, OCOS,
    ORAND, OSRAND, ODELETE, OSYSTEM, OCOND, ORETURN, ODEFINED, OSTAR, O89,
    OPTYPES
};
static_assert(OPTYPES == 90, "90 op types");
extern const char *const opname[OPTYPES];

inline int op_type(int node) { return ops[node].ival & 255; }
inline int op_len(int node) { return ops[node].ival >> 8; }
inline int op_arg(int node, int i) { return ops[node + i].ival; }
inline char *op_text(int node) { return ops[node + 1].cval; }   // of a STRING op

// Whether the op is the plain variable NF.
inline bool is_nf(int node) {
    return op_type(node) == OVAR && op_len(node) == 1 && op_text(op_arg(node, 1))[0] == 'N' &&
           op_text(op_arg(node, 1))[1] == 'F' && !op_text(op_arg(node, 1))[2];
}

int oper0(int type);
int oper1(int type, int a1);
int oper2(int type, int a1, int a2);
int oper3(int type, int a1, int a2, int a3);
int oper4(int type, int a1, int a2, int a3, int a4);
int oper5(int type, int a1, int a2, int a3, int a4, int a5);
int string(const char *text, int n);
int bl(int stmt, int optnl);
int numary(int op);
int rememberargs(int op);
int aryrefarg(int op);
int fixfargs(int name, int params, int pos);
int fixrargs(const char *name, int args, int pos);
void fancy_open_check(int op);

extern int root;
extern HASH *symtab;
extern HASH *curarghash;

// ---------------------------------------------------------------- lexer

extern STRBUF *linestr;
extern char *bufptr;
extern STRBUF *Str;
extern FILE *rsfp;
extern int line;
extern const char *filename;
extern const char *myname;
extern int32_t expectterm;
extern int idtype;

int yylex();
char *scanpat(char *s);
char *scannum(char *s);
void yyerror(const char *message);
int yyparse();

// Facts about the program, gathered while scanning and parsing.
extern int do_split, split_to_array, do_chop, need_entire, maxfld, absmaxfld;
extern int saw_FS, const_FS, saw_RS, saw_OFS, saw_ORS, saw_line_op;
extern int do_fancy_opens, do_opens, lval_field, in_begin, old_awk;
extern int fswitch;
extern int saw_bare_pattern;   // a unit has a pattern and no action
extern int saw_ENVIRON;        // the program names ENVIRON
// awk names that the translation spells otherwise, and how.
extern std::map<std::string, std::string> renamed;
extern const char *namelist;

// ---------------------------------------------------------------- driver

// Literal field numbers above this are kept in the field array, never in
// variables of their own; the -N option may not ask for more.
constexpr int FIELD_VARS_MAX = 1000;
// The highest literal field number the translator accepts.
constexpr int64_t FIELD_MAX = 2147483647;

void grammar_reset();
void walk_reset();
void trawk_reset();                           // fresh state for one translation
int trawk_options(int argc, char **argv);     // reads the options; returns how many
extern int usage_wanted;                      // -h was given
void translate();                             // parses rsfp and writes the script
int trawk_main(int argc, char **argv);

#endif
