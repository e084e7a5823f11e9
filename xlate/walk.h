// trawk: the code generator and the analysis pass over the op array (walk.cpp).
#ifndef TRAWK_WALK_H
#define TRAWK_WALK_H

#include <cstddef>
#include <cstdint>
#include "str.h"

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
bool is_record(int node);   // $0, or a computed field that is 0, such as $(0)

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

#endif
