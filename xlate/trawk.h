// trawk: translator from awk programs to Zarn scripts.
// Shared records, op types, token codes and the translator's global state.
#ifndef TRAWK_H
#define TRAWK_H

#include <cstdint>
#include <cstdio>

// ---------------------------------------------------------------- strings

struct STRBUF {
    char *str_ptr;        // NUL-terminated buffer, null until first used
    double str_nval;      // number, meaningful when str_nok
    int32_t str_cap;      // bytes allocated for str_ptr
    int32_t str_cur;      // bytes of text, without the NUL
    STRBUF *str_link;     // next record while on the free list
    uint8_t str_pok;      // text is valid
    uint8_t str_nok;      // number is valid
};

extern STRBUF *freestrroot;
extern const char Yes[];
extern const char No[];

STRBUF *str_new(int len);
void str_free(STRBUF *str);
void str_set(STRBUF *str, const char *text);
void str_nset(STRBUF *str, const char *bytes, int n);
void str_sset(STRBUF *dst, const STRBUF *src);
void str_numset(STRBUF *str, double value);
char *str_2ptr(STRBUF *str);
void str_cat(STRBUF *str, const char *text);
void str_ncat(STRBUF *str, const char *bytes, int n);
void str_scat(STRBUF *dst, STRBUF *src);
int str_len(STRBUF *str);
STRBUF *str_make(const char *text);
char *str_gets(STRBUF *str, FILE *fp);
void growstr(char **buf, int32_t *cap, int32_t n);

// The record's text, made valid first.
inline char *str_get(STRBUF *str) {
    return str && str->str_pok && str->str_ptr ? str->str_ptr : str_2ptr(str);
}

// ---------------------------------------------------------------- hash tables

struct HENT {
    HENT *hent_next;
    char *hent_key;
    STRBUF *hent_val;
    int32_t hent_hash;
};

struct HASH {
    HENT **tbl_array;
    int32_t tbl_max;      // highest bucket index, a power of two minus one
    int32_t tbl_fill;     // non-empty chains
    int32_t tbl_riter;    // iteration index
    HENT *tbl_eiter;      // iteration entry
};

HASH *hnew();
STRBUF *hfetch(HASH *tb, const char *key);
int hstore(HASH *tb, const char *key, STRBUF *val);
void hsplit(HASH *tb);
void hiterinit(HASH *tb);
void hfree(HASH *tb);     // the table, its keys and its values; null is ignored
int32_t hash_key(const char *key);

// ---------------------------------------------------------------- memory and text

void *safemalloc(size_t n);
void *saferealloc(void *p, size_t n);
void safefree(void *p);
char *savestr(const char *text);
char *instr(const char *big, const char *little);
char *cpytill(char *to, const char *from, int delim);
char *cpy2(char *to, const char *from, int delim);
[[noreturn]] void Myfatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Called by Myfatal after the message instead of exiting, when set; it must
// not return (a harness that translates many programs in one process throws).
extern void (*fatal_hook)();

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
extern const char *namelist;

// ---------------------------------------------------------------- generator

enum : int { P_COMMA = 10, P_ASSIGN = 15, P_COND = 20, P_DOTDOT = 25, P_OROR = 30,
             P_ANDAND = 35, P_REL = 55, P_DEFINED = 60, P_ADD = 75, P_MUL = 80,
             P_MATCH = 85, P_UNARY = 90, P_POW = 95, P_INCR = 100, P_MAX = 999 };

constexpr int ARYMAX = 100;   // names 1 to 99 given with -n
extern char *nameary[ARYMAX];
extern int arymax;

extern STRBUF *opens;
extern STRBUF *subs;
extern int saw_getline, saw_FNR, exitval, realexit, subretnum, saw_fh, saw_argv0, saw_subst;
extern int saw_open;   // a file or command named by a literal is opened at its first use
extern int checkers;

STRBUF *walk(int useval, int level, int node, int *numericptr, int minprec);
int prewalk(int numit, int level, int node, int *numericptr);
int numericize(int node);
void tab(STRBUF *str, int level);
void fixtab(STRBUF *str, int level);
void addsemi(STRBUF *str);
void emit_split(STRBUF *str, int level);

// Protected text: bytes copied from literals, patterns and comments are
// marked so that the output stage neither breaks lines in them nor edits
// them.  An ASCII byte is marked by setting bit 7; a byte that already has
// bit 7 set (or is DEL) travels as the pair PROT_ESC, byte.
constexpr unsigned char PROT_ESC = 0x80;
constexpr unsigned char DOUBT = 0xFF;
void str_protect(STRBUF *str, unsigned char c);
void str_protect_text(STRBUF *str, const char *text);
char *unprotect(const char *text);    // a plain copy

// Nesting the generator and the analysis pass follow before giving up.
constexpr int NEST_MAX = 20000;
void nest_enter();
void nest_stack(size_t room);   // the running thread has about room bytes of stack left
inline void nest_leave() {
    extern int nest_depth;
    nest_depth--;
}
// Counts one level of nesting for the life of the object.
struct NestGuard {
    NestGuard() { nest_enter(); }
    ~NestGuard() { nest_leave(); }
    NestGuard(const NestGuard &) = delete;
    NestGuard &operator=(const NestGuard &) = delete;
};

void fixup(STRBUF *str);
void putlines(STRBUF *str);
void putone();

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
void translate();                             // parses rsfp and writes the script
int trawk_main(int argc, char **argv);

#endif
