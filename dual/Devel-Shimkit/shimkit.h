// Functions one compilation unit of Devel::Shimkit offers the others.  Each
// unit reaches the same interpreter; several tests compare what the units see.
#ifndef DEVEL_SHIMKIT_H
#define DEVEL_SHIMKIT_H

#include "zarn.h"

extern "C" {
void call_newCONSTSUB_1(void);
void call_newCONSTSUB_2(void);
void call_newCONSTSUB_3(void);
U32 get_ZN_signals_1(void);
U32 get_ZN_signals_2(void);
U32 get_ZN_signals_3(void);
int no_dummy_parser_vars(int check);
int dummy_parser_warning(void);
int exception(int throw_e);
}

#endif
