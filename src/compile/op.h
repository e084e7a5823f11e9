// Op records and the op-type tables.
//
// A compiled program is a tree of ops.  Every op starts with the same head;
// the op classes add their own fields after it.  Kids hang off `first` and
// are chained through `sibling`; `next` threads the ops in execution order.
// The op-type tables, indexed by an op's 9-bit type, give each type its name,
// description, argument-flag word, check function and run function.  The type
// numbers (OP_NULL ... OP_CUSTOM) and the function declarations are generated
// from tools/optable.txt into opnames.h and pp_proto.h.
#ifndef ZARN_OP_H
#define ZARN_OP_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include <cstddef>

#include "base/zarn_types.h"

// Pad offsets are unsigned words; all ones means "not in the pad".
typedef U64 PADOFFSET;
constexpr PADOFFSET NOT_IN_PAD = ~PADOFFSET(0);

// ---------------------------------------------------------------- the head
struct op {
    OP* next;              // next op in execution order
    OP* sibling;           // next kid of the same parent
    Zarn_ppaddr_t ppaddr;  // run function
    PADOFFSET targ;        // pad target; former type of a nulled op; owner count
    U16 type_word;         // type (9 bits) opt latefree latefreed attached spare (3)
    U8 flags;              // OPf_ bits
    U8 op_private;         // OPp bits, by op type
};
static_assert(sizeof(struct op) == 40, "op head");
static_assert(offsetof(struct op, targ) == 24 && offsetof(struct op, type_word) == 32 &&
              offsetof(struct op, flags) == 34 && offsetof(struct op, op_private) == 35,
              "op head layout");

// The packed type word, most significant bits first.
constexpr unsigned OPtw_TYPE_SHIFT = 7;
constexpr U16 OPtw_TYPE = 0xFF80;
constexpr U16 OPtw_OPT = 0x0040;        // visited by the peephole optimiser
constexpr U16 OPtw_LATEFREE = 0x0020;   // Zarn_op_free marks instead of releasing
constexpr U16 OPtw_LATEFREED = 0x0010;  // Zarn_op_free has run on a late-free op
constexpr U16 OPtw_ATTACHED = 0x0008;
constexpr U16 OPtw_SPARE = 0x0007;

inline unsigned OpTYPE(const OP* o) { return o->type_word >> OPtw_TYPE_SHIFT; }
// Sets the type alone, keeping the other bits of the word.
inline void OpTYPE_set(OP* o, unsigned type) {
    o->type_word = static_cast<U16>((o->type_word & ~OPtw_TYPE) |
                                    ((type << OPtw_TYPE_SHIFT) & OPtw_TYPE));
}
inline bool OpTWBIT(const OP* o, U16 bit) { return (o->type_word & bit) != 0; }
inline void OpTWBIT_set(OP* o, U16 bit, bool on) {
    o->type_word = static_cast<U16>(on ? (o->type_word | bit) : (o->type_word & ~bit));
}
inline bool OpOPT(const OP* o) { return OpTWBIT(o, OPtw_OPT); }
inline bool OpLATEFREE(const OP* o) { return OpTWBIT(o, OPtw_LATEFREE); }
inline bool OpLATEFREED(const OP* o) { return OpTWBIT(o, OPtw_LATEFREED); }
inline bool OpATTACHED(const OP* o) { return OpTWBIT(o, OPtw_ATTACHED); }
inline unsigned OpSPARE(const OP* o) { return o->type_word & OPtw_SPARE; }

// ---------------------------------------------------------------- op classes
struct unop : op {
    OP* first;  // the only kid, or the first of several
};
struct binop : unop {
    OP* last;  // last kid (points into the kid chain, owns nothing)
};
struct logop : unop {
    OP* other;  // successor when the test goes the other way
};
struct listop : unop {
    OP* last;
};
struct pmop : listop {
    REGEXP* pmpattern;  // compiled pattern, one count owned
    U32 pmflags;        // PMf_ bits
    union {
        OP* pmreplroot;  // subst: root of the replacement tree, owned
        GV* pmtargetgv;  // pushre: glob of the array split fills, counted, or null
    };
    union {
        OP* pmreplstart;  // subst: first op of the replacement
        HV* pmstash;      // match with PMf_ONCE: package whose reset list holds the op
    };
};
struct svop : op {
    SV* sv;  // one count owned
};
struct padop : op {
    PADOFFSET padix;
};
struct pvop : op {
    char* pv;  // owned: a NUL-terminated label, or a byte transliteration table
};
struct loop : listop {
    OP* redoop;
    OP* nextop;
    OP* lastop;
};
struct cop : op {
    U32 line;
    HV* stash;         // package
    GV* filegv;        // glob "_<" plus the file name, one count owned
    U32 hints;         // copy of ZN_hints
    U32 cop_seq;       // lexical-scope sequence number
    STRLEN* warnings;  // COPWARN_ special, or an owned length word plus mask bytes
    RHE* hints_hash;   // %^H chain, one count owned; the label under key ":"
};

typedef struct unop UNOP;
typedef struct binop BINOP;
typedef struct logop LOGOP;
typedef struct listop LISTOP;
typedef struct svop SVOP;
typedef struct padop PADOP;
typedef struct pvop PVOP;
typedef struct loop LOOP;

static_assert(sizeof(UNOP) == 48 && sizeof(BINOP) == 56 && sizeof(LOGOP) == 56 &&
              sizeof(LISTOP) == 56 && sizeof(PMOP) == 88 && sizeof(SVOP) == 48 &&
              sizeof(PADOP) == 48 && sizeof(PVOP) == 48 && sizeof(LOOP) == 80 &&
              sizeof(COP) == 88, "op class records: the head, then their own fields");

// Views of an op as its class record (the caller knows the class).
inline UNOP* cUNOPx(OP* o) { return static_cast<UNOP*>(o); }
inline BINOP* cBINOPx(OP* o) { return static_cast<BINOP*>(o); }
inline LOGOP* cLOGOPx(OP* o) { return static_cast<LOGOP*>(o); }
inline LISTOP* cLISTOPx(OP* o) { return static_cast<LISTOP*>(o); }
inline PMOP* cPMOPx(OP* o) { return static_cast<PMOP*>(o); }
inline SVOP* cSVOPx(OP* o) { return static_cast<SVOP*>(o); }
inline PADOP* cPADOPx(OP* o) { return static_cast<PADOP*>(o); }
inline PVOP* cPVOPx(OP* o) { return static_cast<PVOP*>(o); }
inline LOOP* cLOOPx(OP* o) { return static_cast<LOOP*>(o); }
inline COP* cCOPx(OP* o) { return static_cast<COP*>(o); }
inline const COP* cCOPx(const OP* o) { return static_cast<const COP*>(o); }

// Compile-time hint bits of ZN_hints, copied into each statement's `hints`.
constexpr U32 HINT_INTEGER = 0x1;
constexpr U32 HINT_STRICT_REFS = 0x2;
constexpr U32 HINT_LOCALE = 0x4;
constexpr U32 HINT_BYTES = 0x8;
constexpr U32 HINT_ARYBASE = 0x10;
constexpr U32 HINT_BLOCK_SCOPE = 0x100;
constexpr U32 HINT_STRICT_SUBS = 0x200;
constexpr U32 HINT_STRICT_VARS = 0x400;
constexpr U32 HINT_UNI_8_BIT = 0x800;
constexpr U32 HINT_NEW_INTEGER = 0x1000;
constexpr U32 HINT_NEW_FLOAT = 0x2000;
constexpr U32 HINT_NEW_BINARY = 0x4000;
constexpr U32 HINT_NEW_STRING = 0x8000;
constexpr U32 HINT_NEW_RE = 0x10000;
constexpr U32 HINT_LOCALIZE_HH_BIT = 0x20000;
constexpr U32 HINT_RE_TAINT = 0x100000;
constexpr U32 HINT_RE_EVAL = 0x200000;
constexpr U32 HINT_FILETEST_ACCESS = 0x400000;
constexpr U32 HINT_UTF8 = 0x800000;

// Special values of a statement's `warnings`.
constexpr uintptr_t COPWARN_STD = 0;    // no lexical warnings: the -w flag decides
constexpr uintptr_t COPWARN_ALL = 8;    // every category on
constexpr uintptr_t COPWARN_NONE = 16;  // every category off
inline STRLEN* COPWARN_special(uintptr_t which) { return reinterpret_cast<STRLEN*>(which); }
inline bool COPWARN_is_special(const STRLEN* w) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(w);
    return v == COPWARN_STD || v == COPWARN_ALL || v == COPWARN_NONE;
}

// ---------------------------------------------------------------- op flags
constexpr U8 OPf_WANT = 3;  // context mask: 0 not yet known
constexpr U8 OPf_WANT_VOID = 1;
constexpr U8 OPf_WANT_SCALAR = 2;
constexpr U8 OPf_WANT_LIST = 3;
constexpr U8 OPf_KIDS = 4;       // `first` is valid
constexpr U8 OPf_PARENS = 8;     // written with parentheses; a block with its own scope
constexpr U8 OPf_REF = 16;       // yield the container; a file test's handle argument
constexpr U8 OPf_MOD = 32;       // modified (an lvalue)
constexpr U8 OPf_STACKED = 64;   // an extra operand on the stack
constexpr U8 OPf_SPECIAL = 128;  // meaning by type

inline U8 OpWANT(const OP* o) { return o->flags & OPf_WANT; }

// ---------------------------------------------------------------- private bits
constexpr U8 OPpLVAL_INTRO = 128;
constexpr U8 OPpOUR_INTRO = 16;
constexpr U8 OPpLVAL_DEFER = 16;
constexpr U8 OPpMAYBE_LVSUB = 8;
constexpr U8 OPpDEREF = 96;
constexpr U8 OPpDEREF_AV = 32;
constexpr U8 OPpDEREF_HV = 64;
constexpr U8 OPpDEREF_SV = 96;
constexpr U8 OPpPAD_STATE = 16;
constexpr U8 OPpTARGET_MY = 16;
constexpr U8 OPpREFCOUNTED = 64;
constexpr U8 OPpASSIGN_COMMON = 64;
constexpr U8 OPpASSIGN_BACKWARDS = 64;
constexpr U8 OPpASSIGN_CV_TO_GV = 128;
constexpr U8 OPpRUNTIME = 64;
constexpr U8 OPpTRANS_FROM_UTF = 1;
constexpr U8 OPpTRANS_TO_UTF = 2;
constexpr U8 OPpTRANS_IDENTICAL = 4;
constexpr U8 OPpTRANS_SQUASH = 8;
constexpr U8 OPpTRANS_COMPLEMENT = 32;
constexpr U8 OPpTRANS_GROWS = 64;
constexpr U8 OPpTRANS_DELETE = 128;
constexpr U8 OPpREPEAT_DOLIST = 64;
constexpr U8 OPpENTERSUB_INARGS = 4;
constexpr U8 OPpENTERSUB_AMPER = 8;
constexpr U8 OPpENTERSUB_DB = 16;
constexpr U8 OPpENTERSUB_HASTARG = 32;
constexpr U8 OPpENTERSUB_NOMOD = 64;
constexpr U8 OPpENTERSUB_NOPAREN = 128;
// A call op whose call may enter the sub it finds at once (when the sub
// enters directly, cv_enters_directly): not compiled for the debugger,
// whose calls run DB::sub in the sub's place.  The optimiser settles calls
// on this test and the run functions that find their sub make it.
inline bool entersub_enters_directly(const struct op* call) { return !(call->op_private & OPpENTERSUB_DB); }
constexpr U8 OPpMAY_RETURN_CONSTANT = 1;
constexpr U8 OPpEARLY_CV = 32;
constexpr U8 OPpDONT_INIT_GV = 4;
constexpr U8 OPpITER_REVERSED = 4;
constexpr U8 OPpITER_DEF = 8;
constexpr U8 OPpCONST_NOVER = 2;
constexpr U8 OPpCONST_SHORTCIRCUIT = 4;
constexpr U8 OPpCONST_STRICT = 8;
constexpr U8 OPpCONST_ENTERED = 16;
constexpr U8 OPpCONST_ARYBASE = 32;
constexpr U8 OPpCONST_BARE = 64;
constexpr U8 OPpCONST_WARNING = 128;
constexpr U8 OPpFLIP_LINENUM = 64;
constexpr U8 OPpLIST_GUESSED = 64;
constexpr U8 OPpSLICE = 64;
constexpr U8 OPpEXISTS_SUB = 64;
constexpr U8 OPpSORT_NUMERIC = 1;
constexpr U8 OPpSORT_INTEGER = 2;
constexpr U8 OPpSORT_REVERSE = 4;
constexpr U8 OPpSORT_INPLACE = 8;
constexpr U8 OPpSORT_DESCEND = 16;
constexpr U8 OPpSORT_QSORT = 32;
constexpr U8 OPpSORT_STABLE = 64;
constexpr U8 OPpREVERSE_INPLACE = 8;
constexpr U8 OPpOPEN_IN_RAW = 16;
constexpr U8 OPpOPEN_IN_CRLF = 32;
constexpr U8 OPpOPEN_OUT_RAW = 64;
constexpr U8 OPpOPEN_OUT_CRLF = 128;
constexpr U8 OPpHUSH_VMSISH = 64;
constexpr U8 OPpEXIT_VMSISH = 128;
constexpr U8 OPpFT_ACCESS = 2;
constexpr U8 OPpFT_STACKED = 4;
constexpr U8 OPpGREP_LEX = 2;
constexpr U8 OPpEVAL_HAS_HH = 2;

// ---------------------------------------------------------------- pattern flags
constexpr U32 PMf_MULTILINE = 1;
constexpr U32 PMf_SINGLELINE = 2;
constexpr U32 PMf_FOLD = 4;
constexpr U32 PMf_EXTENDED = 8;
constexpr U32 PMf_KEEPCOPY = 16;
constexpr U32 PMf_LOCALE = 32;
constexpr U32 PMf_COMPILETIME = 0x3F;  // the six flags handed to the pattern compiler
constexpr U32 PMf_RETAINT = 64;
constexpr U32 PMf_ONCE = 128;
constexpr U32 PMf_UNUSED = 256;
constexpr U32 PMf_MAYBE_CONST = 512;
constexpr U32 PMf_USED = 1024;
constexpr U32 PMf_CONST = 2048;
constexpr U32 PMf_KEEP = 4096;
constexpr U32 PMf_GLOBAL = 8192;
constexpr U32 PMf_CONTINUE = 16384;
constexpr U32 PMf_EVAL = 32768;

// ---------------------------------------------------------------- the ZN_opargs word
// Bits 0-8: flags.
constexpr U32 OA_MARK = 1;           // needs a stack mark
constexpr U32 OA_FOLDCONST = 2;      // may be folded
constexpr U32 OA_RETSCALAR = 4;      // always yields a scalar
constexpr U32 OA_TARGET = 8;         // needs a pad target
constexpr U32 OA_RETINTEGER = 16;    // yields an integer
constexpr U32 OA_OTHERINT = 32;      // the next type is its integer variant
constexpr U32 OA_DANGEROUS = 64;     // may change variables behind an assignment's back
constexpr U32 OA_DEFGV = 128;        // the argument defaults to $_
constexpr U32 OA_TARGLEX = 256;      // the target may be a lexical variable
constexpr U32 OA_FLAGS_MASK = 0x1FF;

// Bits 9-12: the op class, the record an op type uses.
constexpr unsigned OCSHIFT = 9;
constexpr U32 OA_CLASS_MASK = 0xFu << OCSHIFT;
enum opclass : U8 {
    OC_OP = 0,
    OC_UNOP = 1,
    OC_BINOP = 2,
    OC_LOGOP = 3,
    OC_LISTOP = 4,
    OC_PMOP = 5,
    OC_SVOP = 6,
    OC_PADOP = 7,
    OC_PVOP_OR_SVOP = 8,  // PVOP, or SVOP when a side of tr/// is UTF-8
    OC_LOOP = 9,
    OC_COP = 10,
    OC_OP_OR_UNOP = 11,   // OP without an argument, UNOP with one
    OC_FILETEST = 12,     // UNOP, SVOP holding a glob, or OP
    OC_LOOPEXIT = 13,     // OP, UNOP with a computed target, or PVOP with a label
};

// From bit 13: the operand kinds, 4 bits each, first operand lowest; a zero
// group ends the list.
constexpr unsigned OASHIFT = 13;
constexpr U32 OA_SCALAR = 1;
constexpr U32 OA_LIST = 2;
constexpr U32 OA_AVREF = 3;
constexpr U32 OA_HVREF = 4;
constexpr U32 OA_CVREF = 5;
constexpr U32 OA_FILEREF = 6;
constexpr U32 OA_SCALARREF = 7;
constexpr U32 OA_OPTIONAL = 8;
constexpr U32 OA_KIND_MASK = 7;

// Class field of an argument-flag word.
constexpr unsigned OA_class_of(U32 opargs) { return (opargs >> OCSHIFT) & 15; }
// Kind of operand i (from 0) of an argument-flag word; 0 past the last one.
constexpr unsigned OA_operand_of(U32 opargs, unsigned i) {
    return i < (32 - OASHIFT + 3) / 4 ? (opargs >> (OASHIFT + 4 * i)) & 15 : 0;
}

// ---------------------------------------------------------------- the tables
typedef void (*Zarn_ophook_t)(OP*);

extern "C" {
// Read-only, one entry per op type (MAXO of them).
extern const char* const ZN_op_name[];
extern const char* const ZN_op_desc[];
extern const U32 ZN_opargs[];
// Writable: a module may wrap an op type's check or run function.
extern Zarn_check_t ZN_check[];
extern Zarn_ppaddr_t ZN_ppaddr[];

extern char* ZN_op_mask;             // null, or a byte per op type: non-zero refuses it
extern Zarn_ophook_t ZN_opfreehook;  // called with each op about to be released
extern HV* ZN_custom_op_names;       // run-function address (decimal text) to name
extern HV* ZN_custom_op_descs;       // and to description

// Puts the built-in check and run functions into ZN_check and ZN_ppaddr.
void Zarn_init_op_tables(void);

// Construction (names and arguments of the op builders).
OP* Zarn_newOP(I32 type, I32 flags);
OP* Zarn_newUNOP(I32 type, I32 flags, OP* first);
OP* Zarn_newBINOP(I32 type, I32 flags, OP* first, OP* last);
OP* Zarn_newLISTOP(I32 type, I32 flags, OP* first, OP* last);
OP* Zarn_newSVOP(I32 type, I32 flags, SV* sv);
OP* Zarn_newGVOP(I32 type, I32 flags, GV* gv);
OP* Zarn_newPVOP(I32 type, I32 flags, char* pv);
OP* Zarn_newPMOP(I32 type, I32 flags);
OP* Zarn_convert(I32 type, I32 flags, OP* o);
OP* Zarn_append_elem(I32 type, OP* first, OP* last);
OP* Zarn_append_list(I32 type, OP* first, OP* last);
OP* Zarn_prepend_elem(I32 type, OP* first, OP* last);
OP* Zarn_newNULLLIST(void);
OP* Zarn_newSLICEOP(I32 flags, OP* subscript, OP* listop);
OP* Zarn_jmaybe(OP* o);

// Lifetime.
void Zarn_op_free(OP* o);
void Zarn_op_clear(OP* o);
void Zarn_op_null(OP* o);
void Zarn_op_refcnt_lock(void);
void Zarn_op_refcnt_unlock(void);

// Name and description of an op of type custom; the caller must not free them.
const char* Zarn_custom_op_name(const OP* o);
const char* Zarn_custom_op_desc(const OP* o);
}

// Class field and operand kinds of an op type.
inline unsigned OpCLASS_of_type(unsigned type) { return OA_class_of(ZN_opargs[type]); }
inline unsigned OpOPERAND_of_type(unsigned type, unsigned i) {
    return OA_operand_of(ZN_opargs[type], i);
}

// Changes an op's type in place: the type and the run function go together.
inline void OpCHANGE_TYPE(OP* o, unsigned type) {
    OpTYPE_set(o, type);
    o->ppaddr = ZN_ppaddr[type];
}

// The record an op actually uses.  Numbered like the class codes that name
// one record; the classes 8, 11, 12 and 13 resolve to one of these per op.
enum oprecord : U8 {
    OPREC_OP = 0,
    OPREC_UNOP = 1,
    OPREC_BINOP = 2,
    OPREC_LOGOP = 3,
    OPREC_LISTOP = 4,
    OPREC_PMOP = 5,
    OPREC_SVOP = 6,
    OPREC_PADOP = 7,
    OPREC_PVOP = 8,
    OPREC_LOOP = 9,
    OPREC_COP = 10,
};

constexpr size_t op_record_size(oprecord rec) {
    switch (rec) {
    case OPREC_OP: return sizeof(OP);
    case OPREC_UNOP: return sizeof(UNOP);
    case OPREC_BINOP: return sizeof(BINOP);
    case OPREC_LOGOP: return sizeof(LOGOP);
    case OPREC_LISTOP: return sizeof(LISTOP);
    case OPREC_PMOP: return sizeof(PMOP);
    case OPREC_SVOP: return sizeof(SVOP);
    case OPREC_PADOP: return sizeof(PADOP);
    case OPREC_PVOP: return sizeof(PVOP);
    case OPREC_LOOP: return sizeof(LOOP);
    case OPREC_COP: return sizeof(COP);
    }
    return sizeof(OP);
}

// Record of an op whose type has class field cls, given the op's flags and
// private bits.
constexpr oprecord op_record_of(unsigned cls, U8 flags, U8 priv) {
    switch (cls) {
    case OC_PVOP_OR_SVOP:
        return (priv & (OPpTRANS_FROM_UTF | OPpTRANS_TO_UTF)) ? OPREC_SVOP : OPREC_PVOP;
    case OC_OP_OR_UNOP:
        return (flags & OPf_KIDS) ? OPREC_UNOP : OPREC_OP;
    case OC_FILETEST:
        return (flags & OPf_KIDS) ? OPREC_UNOP : (flags & OPf_REF) ? OPREC_SVOP : OPREC_OP;
    case OC_LOOPEXIT:
        return (flags & OPf_SPECIAL) ? OPREC_OP : (flags & OPf_STACKED) ? OPREC_UNOP : OPREC_PVOP;
    default:
        return cls <= OC_COP ? static_cast<oprecord>(cls) : OPREC_OP;
    }
}

#if __has_include("opnames.h")
#include "opnames.h"
#include "pp_proto.h"

// Specialised run functions (pp_special.h, from tools/pp_special.txt).  The
// markless calls and return take the list's mark out of the ops run, for
// operands that each push one value: tables indexed by the operand count.
constexpr int MARKLESS_MAX_OPERANDS = 4;
// Markless named and method calls whose call op is settled: a plain call
// (or one whose value is consumed at once) with an argument list, neither
// for the debugger nor an lvalue, its context fixed.  want: a SETTLED_
// value, the context the op gives or the consumed scalar.
constexpr int SETTLED_RUNTIME = 0;  // the enclosing sub's context, at run time
constexpr int SETTLED_CONSUMED = 4;  // scalar, consumed at once (the call op's target)
constexpr int SETTLED_KINDS = 5;     // and 1 to 3: void, scalar, list
#include "pp_special.h"

// The record an op of the given type uses, from the type's class field and
// the op's flags and private bits.  A nulled op still has the record of its
// former type: pass `targ` as the type for it.
inline oprecord OpRECORD(const OP* o, unsigned type) {
    return type < MAXO ? op_record_of(OpCLASS_of_type(type), o->flags, o->op_private) : OPREC_OP;
}
inline oprecord OpRECORD(const OP* o) { return OpRECORD(o, OpTYPE(o)); }

// Name and description of an op for messages.
inline const char* OP_NAME(const OP* o) {
    return OpTYPE(o) == OP_CUSTOM ? Zarn_custom_op_name(o) : ZN_op_name[OpTYPE(o)];
}
inline const char* OP_DESC(const OP* o) {
    return OpTYPE(o) == OP_CUSTOM ? Zarn_custom_op_desc(o) : ZN_op_desc[OpTYPE(o)];
}

// A removed op keeps its place in the tree as type null, with its former
// type in `targ`.
inline bool OpIS_TYPE_OR_NULLED(const OP* o, unsigned type) {
    return OpTYPE(o) == type || (OpTYPE(o) == OP_NULL && o->targ == type);
}
// A statement op: nextstate, dbstate, or one of them nulled.
inline bool OpIS_STATEMENT(const OP* o) {
    return OpIS_TYPE_OR_NULLED(o, OP_NEXTSTATE) || OpIS_TYPE_OR_NULLED(o, OP_DBSTATE);
}
// A list: list, or a nulled list.
inline bool OpIS_LIST(const OP* o) { return OpIS_TYPE_OR_NULLED(o, OP_LIST); }
// A null op with OPf_SPECIAL is a do-block.
inline bool OpIS_DO_BLOCK(const OP* o) {
    return OpTYPE(o) == OP_NULL && (o->flags & OPf_SPECIAL) != 0;
}
#endif


// ---------------------------------------------------------------- the compiler
extern "C" {
// Lvalues counted while the left side of an assignment is marked;
// RETURN_UNLIMITED_NUMBER for an unbounded number.
extern I32 ZN_modcount;

// Context propagation.
OP* Zarn_scalar(OP* o);
OP* Zarn_scalarvoid(OP* o);
OP* Zarn_list(OP* o);
OP* Zarn_mod(OP* o, I32 type);
OP* Zarn_doref(OP* o, I32 type, bool set_op_ref);
OP* Zarn_ref(OP* o, I32 type);
OP* Zarn_sawparens(OP* o);
OP* Zarn_invert(OP* o);

// Statements, blocks and conditions.
OP* Zarn_newSTATEOP(I32 flags, char* label, OP* o);
int Zarn_block_start(int full);
OP* Zarn_block_end(I32 floor, OP* seq);
OP* Zarn_scope(OP* o);
void Zarn_newPROG(OP* o);
OP* Zarn_newLOGOP(I32 type, I32 flags, OP* first, OP* other);
OP* Zarn_newCONDOP(I32 flags, OP* first, OP* trueop, OP* falseop);
OP* Zarn_newRANGE(I32 flags, OP* left, OP* right);
}

extern "C" {
// ---------------------------------------------------------------- peephole optimiser (compiler, next step)
extern void (*ZN_peepp)(OP* o);
void Zarn_peep(OP* o);

// ---------------------------------------------------------------- loops, given/when (compiler, next step)
OP* Zarn_newLOOPOP(I32 flags, I32 debuggable, OP* expr, OP* block);
OP* Zarn_newWHILEOP(I32 flags, I32 debuggable, OP* loop, I32 whileline, OP* expr, OP* block,
                    OP* cont, I32 has_my);
OP* Zarn_newFOROP(I32 flags, char* label, I32 forline, OP* sv, OP* expr, OP* block, OP* cont);
OP* Zarn_newGIVENOP(OP* cond, OP* block, PADOFFSET defsv_off);
OP* Zarn_newWHENOP(OP* cond, OP* block);
OP* Zarn_newLOOPEX(I32 type, OP* label);

// ---------------------------------------------------------------- assignment, declarations (compiler, next step)
OP* Zarn_newASSIGNOP(I32 flags, OP* left, I32 optype, OP* right);
OP* Zarn_localize(OP* o, I32 lex);
OP* Zarn_my_attrs(OP* o, OP* attrs);
PADOFFSET Zarn_allocmy(const char* name, STRLEN len, U32 flags);

// ---------------------------------------------------------------- patterns (compiler, next step)
OP* Zarn_bind_match(I32 type, OP* left, OP* right);
OP* Zarn_pmruntime(OP* o, OP* expr, bool isreg);

// ---------------------------------------------------------------- packages and use (compiler, next step)
OP* Zarn_dofile(OP* term, I32 force_builtin);
void Zarn_package(OP* o);
void Zarn_package_version(OP* v);
void Zarn_utilize(int aver, I32 floor, OP* version, OP* idop, OP* arg);

// ---------------------------------------------------------------- subs (compiler, next step)
void Zarn_newFORM(I32 floor, OP* o, OP* block);
CV* Zarn_newMYSUB(I32 floor, OP* o, OP* proto, OP* attrs, OP* block);
CV* Zarn_newATTRSUB(I32 floor, OP* o, OP* proto, OP* attrs, OP* block);
OP* Zarn_newANONATTRSUB(I32 floor, OP* proto, OP* attrs, OP* block);
OP* Zarn_newANONLIST(OP* o);
OP* Zarn_newANONHASH(OP* o);
OP* Zarn_oopsAV(OP* o);
OP* Zarn_oopsHV(OP* o);
OP* Zarn_newGVREF(I32 type, OP* o);
OP* Zarn_newCVREF(I32 flags, OP* o);
OP* Zarn_newSVREF(OP* o);
OP* Zarn_newAVREF(OP* o);
OP* Zarn_newHVREF(OP* o);
}

#endif
