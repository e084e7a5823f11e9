// Statement ops: what a statement records about where and how it was
// compiled, and the tests of the current statement's hints.
#ifndef ZARN_COP_H
#define ZARN_COP_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include "value/gv.h"
#include "interp/interp.h"
#include "compile/op.h"

// A statement's file name: its file glob's name after the "_<" prefix;
// null when the statement names no file.
inline const char* CopFILE(const COP* c) { return c->filegv ? GvNAME(c->filegv) + 2 : nullptr; }
inline GV* CopFILEGV(const COP* c) { return c->filegv; }
inline U32 CopLINE(const COP* c) { return c->line; }
inline U32 CopHINTS(const COP* c) { return c->hints; }
inline HV* CopSTASH(const COP* c) { return c->stash; }

// Hints of the statement being compiled or run.
inline U32 curcop_hints() { return ZN_curcop ? CopHINTS(ZN_curcop) : 0; }
inline bool IN_BYTES() { return (curcop_hints() & HINT_BYTES) != 0; }
inline bool IN_LOCALE_RUNTIME() { return (curcop_hints() & HINT_LOCALE) != 0; }
// The locale hint: while compiling, the hints being compiled; else the statement's.
inline bool IN_LOCALE() {
    const U32 hints = ZN_curcop == &ZN_compiling ? ZN_hints : curcop_hints();
    return (hints & HINT_LOCALE) != 0;
}

#endif
