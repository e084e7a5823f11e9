// Value heads, the flags word, body types and the common body prefix.
//
// A value is a fixed head that never moves plus a body whose layout depends
// on the body type (the low byte of the flags word).  Bodies share one prefix
// of six 8-byte fields; a type that never uses the leading fields does not
// allocate them, and its stored body pointer is set back by their width so
// that every field sits at the same offset for every type.
#ifndef ZARN_SV_H
#define ZARN_SV_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include "base/zarn_types.h"

// ---------------------------------------------------------------- body types
enum svtype : U8 {
    SVt_NULL = 0,
    SVt_BIND = 1,
    SVt_IV = 2,
    SVt_NV = 3,
    SVt_PV = 4,
    SVt_PVIV = 5,
    SVt_PVNV = 6,
    SVt_PVMG = 7,
    SVt_REGEXP = 8,
    SVt_PVGV = 9,
    SVt_PVLV = 10,
    SVt_PVAV = 11,
    SVt_PVHV = 12,
    SVt_PVCV = 13,
    SVt_PVFM = 14,
    SVt_PVIO = 15,
    SVt_LAST = 16,
};
constexpr U32 SVTYPEMASK = 0xFF;  // body type 0xFF marks a free head

// ---------------------------------------------------------------- flags word
constexpr U32 SVf_IOK = 0x00000100;
constexpr U32 SVf_NOK = 0x00000200;
constexpr U32 SVf_POK = 0x00000400;
constexpr U32 SVf_ROK = 0x00000800;
constexpr U32 SVp_IOK = 0x00001000;
constexpr U32 SVp_NOK = 0x00002000;
constexpr U32 SVp_POK = 0x00004000;
constexpr U32 SVp_SCREAM = 0x00008000;
constexpr U32 SVs_PADSTALE = 0x00010000;
constexpr U32 SVs_PADTMP = 0x00020000;
constexpr U32 SVs_PADMY = 0x00040000;
constexpr U32 SVs_TEMP = 0x00080000;
constexpr U32 SVs_OBJECT = 0x00100000;
constexpr U32 SVs_GMG = 0x00200000;
constexpr U32 SVs_SMG = 0x00400000;
constexpr U32 SVs_RMG = 0x00800000;
constexpr U32 SVf_FAKE = 0x01000000;
constexpr U32 SVf_OOK = 0x02000000;
constexpr U32 SVf_BREAK = 0x04000000;
constexpr U32 SVf_READONLY = 0x08000000;
constexpr U32 SVf_AMAGIC = 0x10000000;  // OVERLOAD: the referent's class overloads
constexpr U32 SVf_OVERLOAD = SVf_AMAGIC;
constexpr U32 SVf_UTF8 = 0x20000000;
constexpr U32 SVf_IVisUV = 0x80000000;

// Names the value dumper uses for the same bits.
constexpr U32 SVf_IOK_PUBLIC = SVf_IOK;
constexpr U32 SVf_SCREAM = SVp_SCREAM;

// Meanings of the shared bits on particular body types.
constexpr U32 SVpcs_IMPORTED = SVp_SCREAM;  // with ROK: reference imported as a constant sub
constexpr U32 SVphv_CLONEABLE = SVp_SCREAM;
constexpr U32 SVpgv_GP = SVp_SCREAM;        // GV/PVLV without pPOK: value slot holds a GP
constexpr U32 SVpad_STATE = SVs_PADSTALE;   // on a pad name
constexpr U32 SVpad_TYPED = SVs_PADTMP;
constexpr U32 SVpad_OUR = SVs_PADMY;
constexpr U32 SVpad_NAME = 0x40000000;      // PVNV/PVMG: marks a pad name
constexpr U32 SVphv_REHASH = SVf_FAKE;
constexpr U32 SVf_GLOBCOPY = SVf_FAKE;      // on a GV: a copy of a glob, not a glob
constexpr U32 SVphv_HAS_AUX = SVf_OOK;
constexpr U32 SVphv_SHAREKEYS = SVf_UTF8;
constexpr U32 SVpav_REAL = 0x40000000;
constexpr U32 SVphv_LAZYDEL = 0x40000000;
constexpr U32 SVpbm_VALID = 0x40000000;
constexpr U32 SVprv_WEAKREF = SVf_IVisUV;
constexpr U32 SVpav_REIFY = 0x80000000;
constexpr U32 SVphv_HASKFLAGS = 0x80000000;
constexpr U32 SVpbm_TAIL = 0x80000000;

// Flag groups.
constexpr U32 SVf_OK = 0x0000FF00;  // IOK NOK POK ROK pIOK pNOK pPOK SCREAM
constexpr U32 SVp_OK_MASK = SVp_IOK | SVp_NOK | SVp_POK;
constexpr U32 SVs_MAGIC_MASK = SVs_GMG | SVs_SMG | SVs_RMG;
constexpr U32 SV_CHECK_THINKFIRST_MASK = SVf_ROK | SVf_FAKE | SVf_READONLY;

// Flags arguments of the value functions.
constexpr U32 SV_IMMEDIATE_UNREF = 0x1;
constexpr U32 SV_GMAGIC = 0x2;        // CONV_GET_MAGIC
constexpr U32 SV_COW_DROP_PV = 0x4;
constexpr U32 SV_UTF8_NO_ENCODING = 0x8;
constexpr U32 SV_NOSTEAL = 0x10;      // COPY_NO_STEAL
constexpr U32 SV_CONST_RETURN = 0x20;
constexpr U32 SV_SMAGIC = 0x80;       // COPY_SET_MAGIC
constexpr U32 SV_HAS_TRAILING_NUL = 0x100;
constexpr U32 SV_COW_SHARED_HASH_KEYS = 0x200;
constexpr U32 SV_UNDEF_RETURNS_NULL = 0x800;
constexpr U32 SV_FORCE_UTF8_UPGRADE = 0x1000;
// Flags of the system's ordinary copies (get-magic on the source, shared
// key strings may stay shared).
constexpr I32 SV_COPY_STD = 0x602;
constexpr U32 CONV_GET_MAGIC = SV_GMAGIC;
constexpr U32 CONV_UNDEF_NULL = SV_UNDEF_RETURNS_NULL;
constexpr U32 COPY_NO_STEAL = SV_NOSTEAL;
constexpr U32 COPY_SET_MAGIC = SV_SMAGIC;
constexpr U32 COPY_HAS_TRAILING_NUL = SV_HAS_TRAILING_NUL;
constexpr U32 COPY_SHARE_KEYS = SV_COW_SHARED_HASH_KEYS;
constexpr U32 UTF8_NO_ENCODING = SV_UTF8_NO_ENCODING;
constexpr U32 UTF8_FORCE_UPGRADE = SV_FORCE_UTF8_UPGRADE;

// ---------------------------------------------------------------- the head
union sv_slot {
    IV iv;
    UV uv;
    SV* rv;      // referent of a reference
    char* pv;    // string buffer of every string-capable type
    SV** array;  // array elements
    HE** hash;   // hash bucket array
    GP* gp;      // glob body
};

struct sv {
    void* sv_any;      // body; for a free head, the next free head
    U32 sv_refcnt;     // reference count
    U32 sv_flags;      // flags word; low byte is the body type
    union sv_slot sv_u;
};
static_assert(sizeof(struct sv) == 24, "value head is four fields");
static_assert(offsetof(struct sv, sv_refcnt) == 8 && offsetof(struct sv, sv_flags) == 12 &&
              offsetof(struct sv, sv_u) == 16, "value head layout");

constexpr U32 SvREFCNT_IMMORTAL = 0x7FFFFFFF;

// ---------------------------------------------------------------- bodies
// The common prefix.  Field 1 (NVX) is reused by globs, pad names and
// Boyer-Moore strings; fields 2-4 by arrays, hashes and globs.
struct xpv_seq_range {  // pad name: statement-sequence bounds
    U32 low;
    U32 high;
};
union xnv_field {
    NV nv;
    HV* gv_stash;
    struct xpv_seq_range cop_seq;
};
union xcur_field {
    STRLEN cur;
    SSize_t fill;   // arrays and hashes: FILL
    U32 gv_flags;   // globs: the glob flags
};
union xlen_field {
    STRLEN len;
    SSize_t max;    // arrays and hashes: MAX
};
union xiv_field {
    IV iv;
    UV uv;
    HEK* namehek;   // globs: the name key record
    SV** alloc;     // arrays: start of the allocated element block
    STRLEN keys;    // hashes: KEYS
};
union xmg_field {
    MAGIC* magic;
};

struct xpvmg {
    union xnv_field xnv_u;    // 1 NVX
    union xcur_field xcur_u;  // 2 CUR
    union xlen_field xlen_u;  // 3 LEN
    union xiv_field xiv_u;    // 4 IVX/UVX
    MAGIC* xmg_magic;         // 5 MAGIC
    HV* xmg_stash;            // 6 SvSTASH
};
static_assert(sizeof(struct xpvmg) == 48, "six 8-byte fields");
typedef struct xpvmg XPVMG;

// Width of the leading NVX field that PV, PVIV, REGEXP, AV, HV, CV and IO
// bodies omit.
constexpr size_t BODY_NV_OFFSET = offsetof(struct xpvmg, xcur_u);

struct xpvlv {
    struct xpvmg mg;
    STRLEN xlv_targoff;
    STRLEN xlv_targlen;
    SV* xlv_targ;
    char xlv_type;
};
typedef struct xpvlv XPVLV;

// The bodies of REGEXP, AV, HV, CV, FM and IO continue after the prefix with
// fields of their own; those records are declared by their components and
// begin with `struct xpvmg` so that the prefix is shared.

// ---------------------------------------------------------------- accessors
inline U32& SvFLAGS(SV* sv) { return sv->sv_flags; }
inline U32& SvREFCNT(SV* sv) { return sv->sv_refcnt; }
inline void*& SvANY(SV* sv) { return sv->sv_any; }
inline svtype SvTYPE(const SV* sv) { return static_cast<svtype>(sv->sv_flags & SVTYPEMASK); }
inline XPVMG* SvBODY(const SV* sv) { return static_cast<XPVMG*>(sv->sv_any); }
inline XPVLV* SvLVBODY(const SV* sv) { return static_cast<XPVLV*>(sv->sv_any); }

inline bool SvFLAG(const SV* sv, U32 f) { return (sv->sv_flags & f) != 0; }
inline void SvFLAG_on(SV* sv, U32 f) { sv->sv_flags |= f; }
inline void SvFLAG_off(SV* sv, U32 f) { sv->sv_flags &= ~f; }

inline bool SvOK(const SV* sv) { return (sv->sv_flags & SVf_OK) != 0; }
inline bool SvIOK(const SV* sv) { return SvFLAG(sv, SVf_IOK); }
inline bool SvNOK(const SV* sv) { return SvFLAG(sv, SVf_NOK); }
inline bool SvPOK(const SV* sv) { return SvFLAG(sv, SVf_POK); }
inline bool SvROK(const SV* sv) { return SvFLAG(sv, SVf_ROK); }
inline bool SvIOKp(const SV* sv) { return SvFLAG(sv, SVp_IOK); }
inline bool SvNOKp(const SV* sv) { return SvFLAG(sv, SVp_NOK); }
inline bool SvPOKp(const SV* sv) { return SvFLAG(sv, SVp_POK); }
inline bool SvIsUV(const SV* sv) { return SvFLAG(sv, SVf_IVisUV); }
inline bool SvUTF8(const SV* sv) { return SvFLAG(sv, SVf_UTF8); }
inline bool SvOOK(const SV* sv) { return SvFLAG(sv, SVf_OOK); }
inline bool SvREADONLY(const SV* sv) { return SvFLAG(sv, SVf_READONLY); }
inline bool SvFAKE(const SV* sv) { return SvFLAG(sv, SVf_FAKE); }
inline bool SvTEMP(const SV* sv) { return SvFLAG(sv, SVs_TEMP); }
inline bool SvOBJECT(const SV* sv) { return SvFLAG(sv, SVs_OBJECT); }
inline bool SvGMAGICAL(const SV* sv) { return SvFLAG(sv, SVs_GMG); }
inline bool SvSMAGICAL(const SV* sv) { return SvFLAG(sv, SVs_SMG); }
inline bool SvRMAGICAL(const SV* sv) { return SvFLAG(sv, SVs_RMG); }
inline bool SvMAGICAL(const SV* sv) { return SvFLAG(sv, SVs_MAGIC_MASK); }
inline bool SvTHINKFIRST(const SV* sv) { return SvFLAG(sv, SV_CHECK_THINKFIRST_MASK); }
inline bool SvAMAGIC(const SV* sv);  // defined below: needs the referent
inline bool SvWEAKREF(const SV* sv) {
    return (sv->sv_flags & (SVf_ROK | SVprv_WEAKREF)) == (SVf_ROK | SVprv_WEAKREF);
}
inline bool isGV_with_GP(const SV* sv) {
    return (sv->sv_flags & (SVp_POK | SVpgv_GP)) == SVpgv_GP &&
           (SvTYPE(sv) == SVt_PVGV || SvTYPE(sv) == SVt_PVLV);
}
// A mortal nothing else holds (only the temps stack counts it) that is a
// plain scalar: no magic, blessing, sharing, read-only mark or weakness, not
// a pad target.  It can become an element or a hash value itself instead of
// being copied: a copy would be indistinguishable, and the mortal goes at
// the statement's end anyway.  The taker clears TEMP (so that nothing takes
// it twice) and adds its own count (the temps stack keeps its one).
inline bool SvTAKEABLE_MORTAL(const SV* sv) {
    constexpr U32 keep_out = SVs_MAGIC_MASK | SVs_OBJECT | SVf_READONLY | SVf_FAKE | SVs_PADTMP;
    const U32 flags = sv->sv_flags;
    if ((flags & (SVs_TEMP | keep_out)) != SVs_TEMP || sv->sv_refcnt != 1) return false;
    if ((flags & SVTYPEMASK) > SVt_PVMG) return false;
    return (flags & (SVf_ROK | SVprv_WEAKREF)) != (SVf_ROK | SVprv_WEAKREF);
}
inline SV* SvTAKE_MORTAL(SV* sv) {
    sv->sv_flags &= ~SVs_TEMP;
    ++sv->sv_refcnt;
    return sv;
}

// Value slot of the head.
inline IV& SvIVX(SV* sv) { return SvBODY(sv)->xiv_u.iv; }
inline UV& SvUVX(SV* sv) { return SvBODY(sv)->xiv_u.uv; }
inline NV& SvNVX(SV* sv) { return SvBODY(sv)->xnv_u.nv; }
inline char*& SvPVX(SV* sv) { return sv->sv_u.pv; }
inline const char* SvPVX_const(const SV* sv) { return sv->sv_u.pv; }
inline SV*& SvRV(SV* sv) { return sv->sv_u.rv; }
inline STRLEN& SvCUR(SV* sv) { return SvBODY(sv)->xcur_u.cur; }
inline STRLEN& SvLEN(SV* sv) { return SvBODY(sv)->xlen_u.len; }
inline char* SvEND(SV* sv) { return sv->sv_u.pv + SvCUR(sv); }
inline MAGIC*& SvMAGIC(SV* sv) { return SvBODY(sv)->xmg_magic; }
inline HV*& SvSTASH(SV* sv) { return SvBODY(sv)->xmg_stash; }

inline bool SvAMAGIC(const SV* sv) {
    return SvROK(sv) && (sv->sv_u.rv->sv_flags & SVf_AMAGIC) != 0;
}

// The OK flags off: also clears UTF8 and IsUV (a start offset must be
// undone by the caller first, see Zarn_sv_backoff).
inline void SvOK_off_flags(SV* sv) { sv->sv_flags &= ~(SVf_OK | SVf_IVisUV | SVf_UTF8); }

// Public flag setters that keep the private bit in step.
inline void SvIOK_on(SV* sv) { sv->sv_flags |= SVf_IOK | SVp_IOK; }
inline void SvNOK_on(SV* sv) { sv->sv_flags |= SVf_NOK | SVp_NOK; }
inline void SvPOK_on(SV* sv) { sv->sv_flags |= SVf_POK | SVp_POK; }
inline void SvROK_on(SV* sv) { sv->sv_flags |= SVf_ROK; }
inline void SvIOK_off(SV* sv) { sv->sv_flags &= ~(SVf_IOK | SVp_IOK | SVf_IVisUV); }
inline void SvNOK_off(SV* sv) { sv->sv_flags &= ~(SVf_NOK | SVp_NOK); }
inline void SvPOK_off(SV* sv) { sv->sv_flags &= ~(SVf_POK | SVp_POK); }
inline void SvUTF8_on(SV* sv) { sv->sv_flags |= SVf_UTF8; }
inline void SvUTF8_off(SV* sv) { sv->sv_flags &= ~SVf_UTF8; }

// ---------------------------------------------------------------- the body table
struct body_details {
    U8 body_size;    // bytes allocated, omitted leading fields excluded
    U8 copy;         // bytes of an old body of this type that an upgrade copies
    U8 offset;       // width of the omitted leading fields
    U8 type;         // body type (the row's index)
    bool cant_upgrade;
    bool zero_nv;    // has no float field
    bool arena;      // bodies come from an arena
    U32 arena_size;  // bytes per arena
};

// Rows 0-15 are indexed by body type; row SV_IV_REF_ROW describes an IV-type
// value that holds a reference (no body, nothing to copy, nothing to free).
constexpr int SV_IV_REF_ROW = SVt_LAST;
extern const struct body_details bodies_by_type[SVt_LAST + 1];

// ---------------------------------------------------------------- arenas
constexpr size_t SV_HEAD_ARENA_SIZE = 4080;
constexpr U32 ARENAS_PER_SET = 169;

struct arena_desc {
    char* arena;   // the arena's address
    size_t size;   // its size in bytes
    U32 utype;     // the body type it was carved for
};
struct arena_set {
    struct arena_set* next;
    U32 set_size;  // capacity: ARENAS_PER_SET
    U32 curr;      // entries used
    struct arena_desc set[ARENAS_PER_SET];
};

// Bodies that omit their leading fields are stored set back by the omitted
// width; an IV-type value points its body at the head so that IVX falls on
// the value slot.
inline void* SvBODY_start(const SV* sv, U8 offset) {
    return static_cast<char*>(sv->sv_any) + offset;
}
inline void SvIV_please_bodyless(SV* sv) {
    sv->sv_any = reinterpret_cast<char*>(&sv->sv_u) - offsetof(struct xpvmg, xiv_u);
}

// Start offset of a chopped string: the distance moved forward is stored in
// the byte before the string, or as 8 bytes before a 0 byte when >= 256.
inline STRLEN SvOOK_offset(const SV* sv) {
    const U8* p = reinterpret_cast<const U8*>(sv->sv_u.pv);
    // The compiler cannot know that the buffer starts before the pointer;
    // hide where the pointer comes from so that it does not warn.
    __asm__("" : "+r"(p));
    STRLEN delta = p[-1];
    if (delta == 0) __builtin_memcpy(&delta, p - 1 - sizeof(STRLEN), sizeof(STRLEN));
    return delta;
}

// Array and hash fields of the body prefix.
inline SSize_t& AvFILLp(AV* av) { return SvBODY(av)->xcur_u.fill; }
inline SSize_t& AvMAX(AV* av) { return SvBODY(av)->xlen_u.max; }
inline SV**& AvALLOC(AV* av) { return SvBODY(av)->xiv_u.alloc; }
inline SV**& AvARRAY(AV* av) { return av->sv_u.array; }
inline SSize_t& HvMAX(HV* hv) { return SvBODY(hv)->xlen_u.max; }
inline HE**& HvARRAY(HV* hv) { return hv->sv_u.hash; }
// Glob fields of the body prefix.
inline HV*& GvSTASH(GV* gv) { return SvBODY(gv)->xnv_u.gv_stash; }
inline U32& GvFLAGS(GV* gv) { return SvBODY(gv)->xcur_u.gv_flags; }
inline HEK*& GvNAME_HEK(GV* gv) { return SvBODY(gv)->xiv_u.namehek; }
inline GP*& GvGP(GV* gv) { return gv->sv_u.gp; }
// PVLV fields.
inline SV*& LvTARG(SV* sv) { return SvLVBODY(sv)->xlv_targ; }
inline char& LvTYPE(SV* sv) { return SvLVBODY(sv)->xlv_type; }

// ---------------------------------------------------------------- interface
extern "C" {

extern SV* ZN_sv_root;
extern I32 ZN_sv_count;
extern SV* ZN_sv_arenaroot;
extern void* ZN_body_roots[SVt_LAST];
extern struct arena_set* ZN_body_arenas;
extern char* ZN_nice_chunk;
extern U32 ZN_nice_chunk_size;
extern bool ZN_in_clean_objs;
extern bool ZN_in_clean_all;
extern I32 ZN_sv_objcount;

// Heads, bodies, arenas, growth.
void Zarn_sv_upgrade(SV* sv, svtype new_type);
char* Zarn_sv_grow(SV* sv, STRLEN newlen);
int Zarn_sv_backoff(SV* sv);
void Zarn_offer_nice_chunk(void* chunk, U32 chunk_size);
void* Zarn_get_arena(size_t arena_size, U32 misc);
void Zarn_sv_clean_objs(void);
I32 Zarn_sv_clean_all(void);
void Zarn_sv_free_arenas(void);
void Zarn_sv_report_used(void);

// Release and weak references.
SV* Zarn_sv_newref(SV* sv);
void Zarn_sv_free(SV* sv);
void Zarn_sv_free2(SV* sv);
void Zarn_sv_clear(SV* sv);
SV* Zarn_sv_rvweaken(SV* sv);
void Zarn_sv_add_backref(SV* tsv, SV* sv);
int Zarn_sv_kill_backrefs(SV* sv, AV* av);
void Zarn_sv_insert_flags(SV* bigstr, STRLEN offset, STRLEN len, const char* little,
                          STRLEN littlelen, U32 flags);
void Zarn_sv_replace(SV* sv, SV* nsv);
STRLEN Zarn_sv_len(SV* sv);

// Assignment and string buffers.
void Zarn_sv_setsv_flags(SV* dsv, SV* ssv, I32 flags);
void Zarn_sv_setsv_mg(SV* dsv, SV* ssv);
void Zarn_sv_setpvn(SV* sv, const char* ptr, STRLEN len);
void Zarn_sv_setpvn_mg(SV* sv, const char* ptr, STRLEN len);
void Zarn_sv_setpv(SV* sv, const char* ptr);
void Zarn_sv_setpv_mg(SV* sv, const char* ptr);
void Zarn_sv_usepvn_flags(SV* sv, char* ptr, STRLEN len, U32 flags);
void Zarn_sv_catpvn_flags(SV* dsv, const char* sstr, STRLEN len, I32 flags);
void Zarn_sv_catsv_flags(SV* dsv, SV* ssv, I32 flags);
void Zarn_sv_catpv(SV* sv, const char* ptr);
void Zarn_sv_catpv_mg(SV* sv, const char* ptr);
void Zarn_sv_chop(SV* sv, const char* ptr);
void Zarn_sv_force_normal_flags(SV* sv, U32 flags);
SV* Zarn_newSV(STRLEN len);

// Constructors, mortals, references, blessing, coercions.
SV* Zarn_newSV_type(svtype type);
SV* Zarn_newSVpvn(const char* s, STRLEN len);
SV* Zarn_newSVpv(const char* s, STRLEN len);
SV* Zarn_newSVpvn_flags(const char* s, STRLEN len, U32 flags);
SV* Zarn_newSVpvn_share(const char* s, I32 len, U32 hash);
SV* Zarn_newSVhek(const HEK* hek);
SV* Zarn_newSVnv(NV n);
SV* Zarn_newSViv(IV i);
SV* Zarn_newSVuv(UV u);
SV* Zarn_newRV_noinc(SV* tmpRef);
SV* Zarn_newRV(SV* sv);
SV* Zarn_newSVsv(SV* old);
// A new value assigned from ssv as Zarn_sv_setsv_flags(fresh, ssv, flags) assigns.
SV* Zarn_sv_fresh_copy(SV* ssv, I32 flags);
SV* Zarn_sv_newmortal(void);
SV* Zarn_sv_mortalcopy(SV* oldsv);
SV* Zarn_sv_2mortal(SV* sv);
const char* Zarn_sv_reftype(const SV* sv, int ob);
int Zarn_sv_isobject(SV* sv);
int Zarn_sv_isa(SV* sv, const char* name);
SV* Zarn_newSVrv(SV* rv, const char* classname);
SV* Zarn_sv_setref_pv(SV* rv, const char* classname, void* pv);
SV* Zarn_sv_setref_iv(SV* rv, const char* classname, IV iv);
SV* Zarn_sv_setref_uv(SV* rv, const char* classname, UV uv);
SV* Zarn_sv_setref_nv(SV* rv, const char* classname, NV nv);
SV* Zarn_sv_setref_pvn(SV* rv, const char* classname, const char* pv, STRLEN n);
SV* Zarn_sv_bless(SV* sv, HV* stash);
void Zarn_sv_unref_flags(SV* ref, U32 flags);
IO* Zarn_sv_2io(SV* sv);
CV* Zarn_sv_2cv(SV* sv, HV** st, GV** gvp, I32 lref);
I32 Zarn_sv_true(SV* sv);
char* Zarn_sv_pvn_force_flags(SV* sv, STRLEN* lp, I32 flags);
char* Zarn_sv_pvbyten_force(SV* sv, STRLEN* lp);
char* Zarn_sv_pvutf8n_force(SV* sv, STRLEN* lp);
void Zarn_sv_reset(const char* s, HV* stash);
void Zarn_sv_untaint(SV* sv);
bool Zarn_sv_tainted(SV* sv);

// Short names: the flags forms with get magic (and set magic for _mg).
void Zarn_sv_setsv(SV* dsv, SV* ssv);
void Zarn_sv_catpvn(SV* dsv, const char* sstr, STRLEN len);
void Zarn_sv_catpvn_mg(SV* dsv, const char* sstr, STRLEN len);
void Zarn_sv_catsv(SV* dsv, SV* ssv);
void Zarn_sv_catsv_mg(SV* dsv, SV* ssv);
void Zarn_sv_usepvn(SV* sv, char* ptr, STRLEN len);
void Zarn_sv_usepvn_mg(SV* sv, char* ptr, STRLEN len);
void Zarn_sv_insert(SV* bigstr, STRLEN offset, STRLEN len, const char* little, STRLEN littlelen);
void Zarn_sv_unref(SV* sv);
void Zarn_sv_force_normal(SV* sv);
void Zarn_sv_nounlocking(SV* sv);
char* Zarn_sv_pvn_force(SV* sv, STRLEN* lp);
AV* Zarn_newAV(void);
HV* Zarn_newHV(void);
IO* Zarn_newIO(void);

}  // extern "C"

// Reference-count helpers used throughout the interpreter.
inline SV* SvREFCNT_inc(SV* sv) {
    if (sv) ++sv->sv_refcnt;
    return sv;
}
// A count that stays above 0 is dropped here; the last reference (and any
// odd case) goes through the full release.
inline void SvREFCNT_dec(SV* sv) {
    if (sv && sv->sv_refcnt > 1)
        --sv->sv_refcnt;
    else
        Zarn_sv_free(sv);
}

#endif
