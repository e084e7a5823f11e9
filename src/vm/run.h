// The run loop: the op being run, its pad and context, and the loop that runs ops.
#ifndef ZARN_RUN_H
#define ZARN_RUN_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include "base/zarn_types.h"
#include "value/sv.h"
#include "interp/interp.h"
#include "compile/op.h"

typedef int (*Zarn_runops_t)(void);

// Bits of ZN_delaymagic: set-magic deferred until a list assignment ends.
constexpr U16 DM_RUID = 0x001;   // $<
constexpr U16 DM_EUID = 0x002;   // $>
constexpr U16 DM_DELAY = 0x004;  // an array's set-magic (@ISA)
constexpr U16 DM_RGID = 0x010;   // $(
constexpr U16 DM_EGID = 0x020;   // $)
constexpr U16 DM_ACTIVE = 0x100; // a list assignment or push is running

extern "C" {
extern U16 ZN_delaymagic;
// The study index of the last studied string.
extern I32* ZN_screamfirst;  // first position of each byte value, or -1
extern I32* ZN_screamnext;   // per position: distance to the next same byte, or minus the position
extern OP* ZN_op;                 // the op being run, or null
extern SV** ZN_curpad;            // element array of ZN_comppad (compile/pad.h): the ops' targets
extern Zarn_runops_t ZN_runops;   // the run loop in use
int Zarn_runops_standard(void);
int Zarn_runops_debug(void);
}

extern "C" {
extern U32 ZN_debug;            // $^D trace switches
extern char** ZN_watchaddr;     // word watched by the debugging loop, or null
extern char* ZN_watchok;        // its value when the watch was set
extern U32* ZN_profiledata;     // per-op-type counts of the debugging loop, or null
int Zarn_debop(const OP* o);
void Zarn_watch(char** addr);
void Zarn_debprofdump(void);
GV* Zarn_softref2xv(SV* sv, const char* what, svtype type, SV*** spp);
void Zarn_vivify_ref(SV* sv, U32 to_what);
}

extern "C" {
extern I32 ZN_maxscream;   // entries ZN_screamnext has room for; -1 before the first study
extern SV* ZN_lastscream;  // the studied value (one reference), or null
}

// Context of the innermost sub, format or eval (G_VOID, G_SCALAR, G_ARRAY).
extern "C" {
I32 Zarn_block_gimme(void);
I32 Zarn_dowantarray(void);
// The sub or format being run (the compiling one inside eval STRING, else
// the main program); seq_out, when given, gets the running statement's
// sequence number.
CV* Zarn_find_runcv(U32* seq_out);
}

// Context of the running op; unknown (0) asks the innermost sub, format or
// eval.  The "want" form reports void as scalar.
inline I32 pp_gimme_block() {
    const U8 w = OpWANT(ZN_op);
    return w ? w : Zarn_block_gimme();
}
inline I32 pp_gimme_want() {
    const U8 w = OpWANT(ZN_op);
    if (w) return w == OPf_WANT_VOID ? G_SCALAR : w;
    return Zarn_dowantarray();
}

#endif
