// Globs, their shared bodies, stashes, symbol lookup and method lookup.
//
// A glob is a value of body type PVGV whose body is the common six-field
// prefix: the stash it belongs to in the NVX field, the glob flags in the
// CUR field and its name key record in the IVX field.  While the head flag
// SVpgv_GP is set (and pPOK is clear) the head's value slot points to the
// glob body GP, which aliased globs share.
#ifndef ZARN_GV_H
#define ZARN_GV_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include "base/zarn_types.h"
#include "value/sv.h"
#include "value/hv.h"

// ---------------------------------------------------------------- glob body
struct gp {
    SV* gp_sv;       // scalar slot (null until first needed)
    IO* gp_io;       // I/O handle slot
    CV* gp_cv;       // code slot; also a cached inherited method
    U32 gp_cvgen;    // 0: gp_cv is the glob's own sub; else the cache generation
    U32 gp_refcnt;   // number of globs sharing this body
    HV* gp_hv;       // hash slot; for a "Name::" entry, the package's stash
    AV* gp_av;       // array slot
    CV* gp_form;     // format slot
    GV* gp_egv;      // glob that created the body (not counted)
    U32 gp_line;     // line of the statement that created the body
    HEK* gp_file_hek;  // file of that statement (one share of the key)
};
static_assert(offsetof(struct gp, gp_sv) == 0 && offsetof(struct gp, gp_io) == 8 &&
              offsetof(struct gp, gp_cv) == 16 && offsetof(struct gp, gp_cvgen) == 24 &&
              offsetof(struct gp, gp_refcnt) == 28 && offsetof(struct gp, gp_hv) == 32 &&
              offsetof(struct gp, gp_av) == 40 && offsetof(struct gp, gp_form) == 48 &&
              offsetof(struct gp, gp_egv) == 56 && offsetof(struct gp, gp_line) == 64 &&
              offsetof(struct gp, gp_file_hek) == 72 && sizeof(struct gp) == 80,
              "glob body layout");

// The glob's own body is the common prefix.
typedef struct xpvmg XPVGV;

// ---------------------------------------------------------------- glob flags
constexpr U32 GVf_INTRO = 0x01;        // the body was localized
constexpr U32 GVf_MULTI = 0x02;        // seen more than once: no used-only-once warning
constexpr U32 GVf_ASSUMECV = 0x04;     // the code slot was assigned
constexpr U32 GVf_IN_PAD = 0x08;
constexpr U32 GVf_IMPORTED_SV = 0x10;  // slot imported from another package
constexpr U32 GVf_IMPORTED_AV = 0x20;
constexpr U32 GVf_IMPORTED_HV = 0x40;
constexpr U32 GVf_IMPORTED_CV = 0x80;
constexpr U32 GVf_IMPORTED = 0xF0;     // all four imported bits
constexpr U32 GVf_FLAGS_MASK = 0xFF;   // the glob flags are the low byte of the field

// ---------------------------------------------------------------- lookup flags
constexpr I32 GVFETCH_ADD = 0x01;           // create when missing
constexpr I32 GVFETCH_ADDMULTI = 0x02;      // create, and mark MULTI
constexpr I32 GVFETCH_ADDWARN = 0x04;       // create, warning "Had to create %s unexpectedly"
constexpr I32 GVFETCH_ADDINEVAL = 0x08;     // add while in eval: counts as add
constexpr I32 GVFETCH_NOINIT = 0x10;        // add, but return new/placeholder entries unchanged
constexpr I32 GVFETCH_NOADD_NOINIT = 0x20;  // no add; return a placeholder unchanged
constexpr I32 GVFETCH_NOEXPAND = 0x40;      // return a reference placeholder unchanged
constexpr I32 GVFETCH_NOTQUAL = 0x80;       // the name has no package part
constexpr I32 GVFETCH_AUTOLOAD = 0x100;     // method lookup: fall back to AUTOLOAD
constexpr I32 GVFETCH_CROAK = 0x200;        // method lookup: croak when nothing is found
constexpr I32 GVFETCH_UTF8 = static_cast<I32>(SVf_UTF8);  // the name is UTF-8

// Bits that do not ask for creation; every other bit counts as add.
constexpr I32 GVFETCH_NOADD_MASK = GVFETCH_NOADD_NOINIT | GVFETCH_NOEXPAND | GVFETCH_NOTQUAL |
                                   GVFETCH_UTF8;
inline bool GVFETCH_adds(I32 flags) { return (flags & ~GVFETCH_NOADD_MASK) != 0; }

// Short names used by the embedding API.
constexpr I32 GV_ADD = GVFETCH_ADD;
constexpr I32 GV_ADDMULTI = GVFETCH_ADDMULTI;
constexpr I32 GV_ADDWARN = GVFETCH_ADDWARN;
constexpr I32 GV_ADDINEVAL = GVFETCH_ADDINEVAL;
constexpr I32 GV_NOINIT = GVFETCH_NOINIT;
constexpr I32 GV_NOADD_NOINIT = GVFETCH_NOADD_NOINIT;
constexpr I32 GV_NOEXPAND = GVFETCH_NOEXPAND;
constexpr I32 GV_NOTQUAL = GVFETCH_NOTQUAL;
constexpr I32 GV_AUTOLOAD = GVFETCH_AUTOLOAD;
constexpr I32 GV_CROAK = GVFETCH_CROAK;

// ---------------------------------------------------------------- accessors
inline XPVGV* GvBODY(const GV* gv) { return static_cast<XPVGV*>(gv->sv_any); }
// GvGP, GvSTASH, GvFLAGS and GvNAME_HEK (fields of the prefix) are in sv.h.

inline bool GvFLAG(GV* gv, U32 f) { return (GvFLAGS(gv) & f) != 0; }
inline void GvFLAG_on(GV* gv, U32 f) { GvFLAGS(gv) |= f; }
inline void GvFLAG_off(GV* gv, U32 f) { GvFLAGS(gv) &= ~f; }
inline bool GvMULTI(GV* gv) { return GvFLAG(gv, GVf_MULTI); }
inline void GvMULTI_on(GV* gv) { GvFLAG_on(gv, GVf_MULTI); }
inline bool GvINTRO(GV* gv) { return GvFLAG(gv, GVf_INTRO); }

// Slots of the body (the glob must have one).
inline SV*& GvSV(GV* gv) { return GvGP(gv)->gp_sv; }
inline IO*& GvIOp(GV* gv) { return GvGP(gv)->gp_io; }
// The glob's name (NUL-terminated) and its length, from its name key.
extern "C" {
extern I32 ZN_gensym;  // counter of generated glob names
}

inline const char* GvNAME(GV* gv) { return HEK_KEY(GvNAME_HEK(gv)); }
inline I32 GvNAMELEN(GV* gv) { return HEK_LEN(GvNAME_HEK(gv)); }

inline CV*& GvCV(GV* gv) { return GvGP(gv)->gp_cv; }
inline U32& GvCVGEN(GV* gv) { return GvGP(gv)->gp_cvgen; }
inline U32& GvREFCNT(GV* gv) { return GvGP(gv)->gp_refcnt; }
inline HV*& GvHV(GV* gv) { return GvGP(gv)->gp_hv; }
inline AV*& GvAV(GV* gv) { return GvGP(gv)->gp_av; }
inline CV*& GvFORM(GV* gv) { return GvGP(gv)->gp_form; }
inline GV*& GvEGV(GV* gv) { return GvGP(gv)->gp_egv; }
inline U32& GvLINE(GV* gv) { return GvGP(gv)->gp_line; }
inline HEK*& GvFILE_HEK(GV* gv) { return GvGP(gv)->gp_file_hek; }
// The glob's own sub, not a cached method.
inline CV* GvCVu(GV* gv) { return GvCVGEN(gv) ? nullptr : GvCV(gv); }

// ---------------------------------------------------------------- symbol lookup
extern "C" {
GV* Zarn_gv_fetchpvn_flags(const char* name, STRLEN len, I32 flags, svtype sv_type);
GV* Zarn_gv_fetchpv(const char* name, I32 flags, svtype sv_type);
GV* Zarn_gv_fetchsv(SV* name, I32 flags, svtype sv_type);
HV* Zarn_gv_stashpvn(const char* name, U32 len, I32 flags);
HV* Zarn_gv_stashpv(const char* name, I32 flags);
HV* Zarn_gv_stashsv(SV* sv, I32 flags);
void Zarn_gv_init(GV* gv, HV* stash, const char* name, STRLEN len, int multi);
GV* Zarn_gv_add_by_type(GV* gv, svtype type);
GP* Zarn_newGP(GV* gv);
GP* Zarn_gp_ref(GP* gp);
void Zarn_gp_free(GV* gv);
void Zarn_gv_name_set(GV* gv, const char* name, U32 len, U32 flags);
void Zarn_gv_fullname4(SV* sv, const GV* gv, const char* prefix, bool keepmain);
void Zarn_gv_efullname4(SV* sv, const GV* gv, const char* prefix, bool keepmain);
GV* Zarn_gv_fetchfile(const char* name);
GV* Zarn_gv_fetchfile_flags(const char* name, STRLEN len, U32 flags);
SV* Zarn_gv_const_sv(GV* gv);
GV* Zarn_newGVgen(const char* pack);
void Zarn_gv_check(const HV* stash);
bool Zarn_is_gv_magical_sv(SV* name, U32 flags);
void Zarn_gv_try_downgrade(GV* gv);

// ---------------------------------------------------------------- method lookup
GV* Zarn_gv_fetchmeth(HV* stash, const char* name, STRLEN len, I32 level);
GV* Zarn_gv_fetchmeth_autoload(HV* stash, const char* name, STRLEN len, I32 level);
GV* Zarn_gv_fetchmethod_flags(HV* stash, const char* name, U32 flags);
GV* Zarn_gv_fetchmethod_autoload(HV* stash, const char* name, I32 autoload);
GV* Zarn_gv_autoload4(HV* stash, const char* name, STRLEN len, I32 method);
}

#endif
