// Bodies of code values (subs, body type PVCV) and formats (PVFM).
//
// Both continue the common body prefix with the same code fields.  A sub
// keeps its recursion depth in the first 32 bits of the prefix's IVX field; a
// format keeps its line count (signed 64-bit) in the whole field.  A native
// sub keeps its function where a compiled sub keeps its root op, and one word
// of its own where a compiled sub keeps its first op, so "has a body" is one
// non-null word.  The prototype, when present (POK), is the value's own
// string.
#ifndef ZARN_CV_H
#define ZARN_CV_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include <cstddef>

#include <cstdarg>

#include "base/zarn_types.h"
#include "value/sv.h"

// The native function's own word; a constant sub keeps its value here.
union xsub_any {
    IV any_iv;
    SV* any_sv;
    void* any_ptr;
};

struct xpvcv {
    struct xpvmg mg;  // IVX: recursion depth, signed 32-bit, in its first half
    HV* xcv_stash;    // package of the sub
    union {
        OP* xcv_start;                // first op in execution order
        union xsub_any xcv_xsubany;   // native sub: its own word
    };
    union {
        OP* xcv_root;         // root op; non-null once compiled
        XSUBADDR_t xcv_xsub;  // native sub: the function
    };
    GV* xcv_gv;               // glob the sub is named by, not counted
    char* xcv_file;           // file name, NUL-terminated, may be null
    PADLIST* xcv_padlist;
    CV* xcv_outside;          // enclosing code; counted unless CVf_WEAKOUTSIDE
    U32 xcv_outside_seq;      // sequence number of the enclosing code at definition
    U16 xcv_flags;            // CVf_ bits
};
typedef struct xpvcv XPVCV;

// A format body has the sub's layout; the IVX field holds the line count.
struct xpvfm {
    struct xpvmg mg;  // IVX: line count, signed 64-bit
    HV* xcv_stash;
    union {
        OP* xcv_start;
        union xsub_any xcv_xsubany;
    };
    union {
        OP* xcv_root;
        XSUBADDR_t xcv_xsub;
    };
    GV* xcv_gv;
    char* xcv_file;
    PADLIST* xcv_padlist;
    CV* xcv_outside;
    U32 xcv_outside_seq;
    U16 xcv_flags;
};
typedef struct xpvfm XPVFM;

static_assert(sizeof(union xsub_any) == 8, "one word");
static_assert(sizeof(XPVCV) == 112 && offsetof(XPVCV, xcv_stash) == 48 &&
              offsetof(XPVCV, xcv_start) == 56 && offsetof(XPVCV, xcv_root) == 64 &&
              offsetof(XPVCV, xcv_gv) == 72 && offsetof(XPVCV, xcv_file) == 80 &&
              offsetof(XPVCV, xcv_padlist) == 88 && offsetof(XPVCV, xcv_outside) == 96 &&
              offsetof(XPVCV, xcv_outside_seq) == 104 && offsetof(XPVCV, xcv_flags) == 108,
              "code body: the prefix, then the code fields in order");
static_assert(sizeof(XPVFM) == sizeof(XPVCV) &&
              offsetof(XPVFM, xcv_stash) == offsetof(XPVCV, xcv_stash) &&
              offsetof(XPVFM, xcv_start) == offsetof(XPVCV, xcv_start) &&
              offsetof(XPVFM, xcv_root) == offsetof(XPVCV, xcv_root) &&
              offsetof(XPVFM, xcv_gv) == offsetof(XPVCV, xcv_gv) &&
              offsetof(XPVFM, xcv_file) == offsetof(XPVCV, xcv_file) &&
              offsetof(XPVFM, xcv_padlist) == offsetof(XPVCV, xcv_padlist) &&
              offsetof(XPVFM, xcv_outside) == offsetof(XPVCV, xcv_outside) &&
              offsetof(XPVFM, xcv_outside_seq) == offsetof(XPVCV, xcv_outside_seq) &&
              offsetof(XPVFM, xcv_flags) == offsetof(XPVCV, xcv_flags),
              "a format body has the layout of a code body");

// Bytes a body allocates: a CV body omits the leading NVX field, a format body
// is one block of the full size.
constexpr size_t CV_BODY_ALLOC = sizeof(XPVCV) - BODY_NV_OFFSET;
constexpr size_t FM_BODY_ALLOC = sizeof(XPVFM);

// ---------------------------------------------------------------- flags
constexpr U16 CVf_METHOD = 0x0001;       // method attribute
constexpr U16 CVf_LVALUE = 0x0004;       // lvalue attribute
constexpr U16 CVf_BUILTIN_ATTRS = CVf_METHOD | CVf_LVALUE;
constexpr U16 CVf_WEAKOUTSIDE = 0x0010;  // OUTSIDE is not counted
constexpr U16 CVf_CLONE = 0x0020;        // a closure prototype: call through a clone
constexpr U16 CVf_CLONED = 0x0040;       // a clone of a prototype
constexpr U16 CVf_ANON = 0x0080;         // anonymous sub
constexpr U16 CVf_UNIQUE = 0x0100;       // runs once: main program, eval text, special blocks
constexpr U16 CVf_NODEBUG = 0x0200;      // not called through the debugger
constexpr U16 CVf_CONST = 0x0400;        // constant sub
constexpr U16 CVf_ISXSUB = 0x0800;       // native sub

// ---------------------------------------------------------------- accessors
// These work on subs and formats alike (a format's body has the same layout).
inline XPVCV* CvBODY(const CV* cv) { return static_cast<XPVCV*>(cv->sv_any); }
inline XPVFM* FmBODY(const CV* fm) { return static_cast<XPVFM*>(fm->sv_any); }

inline HV*& CvSTASH(CV* cv) { return CvBODY(cv)->xcv_stash; }
inline OP*& CvSTART(CV* cv) { return CvBODY(cv)->xcv_start; }
inline OP*& CvROOT(CV* cv) { return CvBODY(cv)->xcv_root; }
inline XSUBADDR_t& CvXSUB(CV* cv) { return CvBODY(cv)->xcv_xsub; }
inline union xsub_any& CvXSUBANY(CV* cv) { return CvBODY(cv)->xcv_xsubany; }
inline GV*& CvGV(CV* cv) { return CvBODY(cv)->xcv_gv; }
inline char*& CvFILE(CV* cv) { return CvBODY(cv)->xcv_file; }
inline PADLIST*& CvPADLIST(CV* cv) { return CvBODY(cv)->xcv_padlist; }
inline CV*& CvOUTSIDE(CV* cv) { return CvBODY(cv)->xcv_outside; }
inline U32& CvOUTSIDE_SEQ(CV* cv) { return CvBODY(cv)->xcv_outside_seq; }
inline U16& CvFLAGS(CV* cv) { return CvBODY(cv)->xcv_flags; }
// The depth is the first 32 bits of the IVX field.
inline I32& CvDEPTH(CV* cv) { return *reinterpret_cast<I32*>(&CvBODY(cv)->mg.xiv_u); }
inline IV& FmLINES(CV* fm) { return FmBODY(fm)->mg.xiv_u.iv; }

inline bool CvFLAG(CV* cv, U16 f) { return (CvFLAGS(cv) & f) != 0; }
inline void CvFLAG_on(CV* cv, U16 f) { CvFLAGS(cv) = static_cast<U16>(CvFLAGS(cv) | f); }
inline void CvFLAG_off(CV* cv, U16 f) { CvFLAGS(cv) = static_cast<U16>(CvFLAGS(cv) & ~f); }
inline bool CvANON(CV* cv) { return CvFLAG(cv, CVf_ANON); }
inline bool CvCLONE(CV* cv) { return CvFLAG(cv, CVf_CLONE); }
inline bool CvCLONED(CV* cv) { return CvFLAG(cv, CVf_CLONED); }
inline bool CvCONST(CV* cv) { return CvFLAG(cv, CVf_CONST); }
inline bool CvISXSUB(CV* cv) { return CvFLAG(cv, CVf_ISXSUB); }
inline bool CvUNIQUE(CV* cv) { return CvFLAG(cv, CVf_UNIQUE); }
inline bool CvWEAKOUTSIDE(CV* cv) { return CvFLAG(cv, CVf_WEAKOUTSIDE); }
inline bool CvLVALUE(CV* cv) { return CvFLAG(cv, CVf_LVALUE); }
inline bool CvMETHOD(CV* cv) { return CvFLAG(cv, CVf_METHOD); }
inline bool CvNODEBUG(CV* cv) { return CvFLAG(cv, CVf_NODEBUG); }
// A sub whose call may enter its ops at once: a script sub with its body
// compiled.  A native sub and a stub (served by a newer sub or AUTOLOAD)
// take the general call, which defines what a call does.
inline bool cv_enters_directly(CV* cv) { return cv && !CvISXSUB(cv) && CvROOT(cv); }
// An anonymous closure prototype: ANON and CLONE, not CLONED.
inline bool CvIS_ANON_PROTO(CV* cv) {
    return (CvFLAGS(cv) & (CVf_ANON | CVf_CLONE | CVf_CLONED)) == (CVf_ANON | CVf_CLONE);
}
// A format is a code value of body type PVFM.
inline bool CvIS_FORMAT(const CV* cv) { return SvTYPE(cv) == SVt_PVFM; }

// Flags of Zarn_load_module.
constexpr U32 LOAD_MODULE_DENY = 0x1;       // "no" rather than "use"
constexpr U32 LOAD_MODULE_NOIMPORT = 0x2;
constexpr U32 LOAD_MODULE_IMPORTOPS = 0x4;
// Flag of Zarn_newXS_flags: keep a copy of the file name.
constexpr U32 XSFLAG_COPY_FILE = 1;

// ---------------------------------------------------------------- the code-value API
extern "C" {
CV* Zarn_newXS(const char* name, XSUBADDR_t subaddr, const char* filename);
CV* Zarn_newXS_flags(const char* name, XSUBADDR_t subaddr, const char* filename,
                     const char* proto, U32 flags);
CV* Zarn_newCONSTSUB(HV* stash, const char* name, SV* sv);
void Zarn_load_module(U32 flags, SV* name, SV* ver, ...);
void Zarn_vload_module(U32 flags, SV* name, SV* ver, va_list* args);
OP* Zarn_newANONSUB(I32 floor, OP* proto, OP* block);
SV* Zarn_op_const_sv(const OP* o, CV* cv);
void Zarn_apply_attrs_string(const char* stashpv, CV* cv, const char* attrstr, STRLEN len);
void const_sv_xsub(CV* cv);
extern U32 ZN_generation;          // stamps of list assignments to globs
extern U32 ZN_breakable_sub_gen;   // raised for every sub body compiled
CV* Zarn_newSUB(I32 floor, OP* o, OP* proto, OP* block);
CV* Zarn_newATTRSUB(I32 floor, OP* o, OP* proto, OP* attrs, OP* block);
I32 Zarn_start_subparse(I32 is_format, U32 flags);
void Zarn_cv_undef(CV* cv);
SV* Zarn_cv_const_sv(const CV* cv);
void Zarn_cv_ckproto_len(const CV* cv, const GV* gv, const char* p, STRLEN len);
}

#endif
