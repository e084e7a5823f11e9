// What the lexer uses of other components whose headers do not declare it
// yet.  Each entry names its owner.
#ifndef ZARN_NEEDS_LEXER_H
#define ZARN_NEEDS_LEXER_H

#include "zarn_types.h"

extern "C" {

// ---------------------------------------------------------------- compiler (op, pad)
OP* Zarn_newCVREF(I32 flags, OP* o);                       // rv2cv over o
U64 Zarn_allocmy(const char* name, STRLEN len, U32 flags);  // declares a my/our/state name

// ---------------------------------------------------------------- pattern engine glue
I32 Zarn_regcurly(const char* s);  // s begins with a brace quantifier

// ---------------------------------------------------------------- values
extern SV* ZN_encoding;  // source-encoding object of the encoding pragma, or null
char* Zarn_sv_recode_to_utf8(SV* sv, SV* encoding);
bool Zarn_sv_cat_decode(SV* dsv, SV* encoding, SV* ssv, int* offset, char* tstr, int tlen);

// ---------------------------------------------------------------- life cycle
const char* Zarn_moreswitches(const char* s);
void Zarn_init_argv_symbols(int argc, char** argv);
U32 Zarn_parse_unicode_opts(const char** popt);

}  // extern "C"

#endif
