// What the symbol tables, method lookup, linearisation and overloading use
// of other components whose headers do not declare it yet, plus the few
// globals and helpers these files share among themselves.
#ifndef ZARN_NEEDS_GV_H
#define ZARN_NEEDS_GV_H

#include "zarn_types.h"
#include "sv.h"
#include "hv.h"
#include "mro.h"
#include "cv.h"

extern "C" {

// ---------------------------------------------------------------- compiler (op, pad)
extern OP* ZN_op;                // the op being run
extern COP ZN_compiling;         // the statement that stands for compile time
extern OP* (*ZN_runops)(void);   // the run loop
CV* Zarn_newCONSTSUB(HV* stash, const char* name, SV* sv);
I32 Zarn_start_subparse(I32 is_format, U32 flags);
void Zarn_load_module(U32 flags, SV* name, SV* ver, ...);
CV* Zarn_newXS_flags(const char* name, XSUBADDR_t subaddr, const char* filename,
                     const char* proto, U32 flags);
void Zarn_qerror(SV* err);
SV* Zarn_cv_const_sv(const CV* cv);

// ---------------------------------------------------------------- universal, versions
[[noreturn]] void Zarn_croak_xs_usage(const CV* cv, const char* params);
bool Zarn_sv_derived_from(SV* sv, const char* name);
SV* Zarn_new_version(SV* ver);
SV* Zarn_upg_version(SV* ver, bool qv);
SV* Zarn_vnumify(SV* vs);

// ---------------------------------------------------------------- Unicode properties
bool Zarn_is_utf8_alnum(const U8* p);
bool Zarn_is_utf8_digit(const U8* p);

// ---------------------------------------------------------------- special variables, formats
extern SV* ZN_formfeed;          // $^L
extern char* ZN_chopset;         // $: (" \n-" at start)

// ---------------------------------------------------------------- defined by the gv files
// These belong in gv.h / mro.h; declared here until those headers carry them.
extern U32 ZN_sub_generation;    // global method-cache generation; 1 at start
extern I32 ZN_gensym;            // counter of generated globs
}

// Op type of the sub-call operator; its run function is ZN_ppaddr[173].
constexpr unsigned GV_OP_ENTERSUB = 173;

// Flags of Zarn_load_module.
constexpr U32 GV_LOADMOD_NOIMPORT = 2;

// Warning categories used by the symbol-table code.
constexpr U32 GV_WARN_DEPRECATED = 2;
constexpr U32 GV_WARN_ONCE = 14;
constexpr U32 GV_WARN_INTERNAL = 24;
constexpr U32 GV_WARN_SYNTAX = 28;

// ---------------------------------------------------------------- shared helpers
// The class metadata of a stash, created on first use.
inline MRO_META* gv_mro_meta(HV* stash) {
    MRO_META* meta = SvOOK(stash) ? HvAUX(stash)->xhv_mro_meta : nullptr;
    return meta ? meta : Zarn_mro_meta_init(stash);
}

// The name key record of a stash, or null for an anonymous one.
inline HEK* gv_stash_hek(HV* stash) { return SvOOK(stash) ? HvAUX(stash)->xhv_name : nullptr; }

// Method-cache generation of a class.
inline U32 gv_class_generation(HV* stash) {
    return gv_mro_meta(stash)->class_gen + ZN_sub_generation;
}

// True when the sub has compiled ops or a native function (one shared word).
inline bool gv_cv_has_body(CV* cv) {
    return CvROOT(cv) != nullptr;
}

#endif
