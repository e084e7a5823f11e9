// Functions the pattern compiler calls that other components own and whose
// headers do not declare them yet.  None at present: Zarn_regcurly and
// Zarn_save_re_context are declared in regexp.h, Zarn_sv_compile_2op in
// context.h.
#ifndef ZARN_NEEDS_REGCOMP_H
#define ZARN_NEEDS_REGCOMP_H

#endif
