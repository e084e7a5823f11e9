// Declarations the pattern operators need that no header carries yet.
//
// The first block is the pattern glue's own interface (defined in
// regexp_glue.cpp, pp_match.cpp and pp_subst.cpp); it belongs beside the
// rest of the glue in regexp.h.
#ifndef ZARN_NEEDS_PATTERN_H
#define ZARN_NEEDS_PATTERN_H

#include "zarn_types.h"
#include "regexp.h"

extern "C" {
// ---------------------------------------------------------------- pattern glue (regexp_glue.cpp)
REGEXP* Zarn_pregcomp(SV* pattern, U32 flags);
I32 Zarn_pregexec(REGEXP* prog, char* stringarg, char* strend, char* strbeg, I32 minend,
                  SV* screamer, U32 nosave);
struct prog_node* Zarn_regnext(struct prog_node* node);
void Zarn_reginitcolors(void);
SV* Zarn_regclass_swash(const REGEXP* prog, const struct prog_node* node, bool doinit,
                        SV** listsvp, SV** altsvp);
extern const char* ZN_colors[6];  // trace colours, used in pairs
extern U8 ZN_colorset;            // the colours have been set up

// ---------------------------------------------------------------- study tables (pp_match.cpp)
// ZN_screamfirst and ZN_screamnext are declared in run.h.
extern I32 ZN_maxscream;   // entries ZN_screamnext has room for; -1 before the first study
extern SV* ZN_lastscream;  // the studied value (one reference), or null

// ---------------------------------------------------------------- substitution state (pp_subst.cpp)
// Saves the match state of rx into the array at *rsp (allocated or grown
// as needed) and takes over rx's private copy of the subject.
void Zarn_rxres_save(UV** rsp, REGEXP* rx);
}

#endif
