// Pads and pad names.
//
// Every code value keeps its lexical variables, operator targets and some
// constants in numbered pad slots; an op names its slot through `targ`.  A
// PADLIST is an array value (REAL off): element 0 the pad-name array, element
// d the pad for recursion depth d.  Pad element 0 is @_ of a sub, or
// ZN_sv_undef.  A pad name is a PVNV (PVMG when typed or `our`) holding the
// name with its sigil and the range of statements that see it.
#ifndef ZARN_PAD_H
#define ZARN_PAD_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include "base/zarn_types.h"
#include "value/sv.h"
#include "compile/op.h"
#include "vm/run.h"  // ZN_curpad

// A PADLIST is an array value.  These two convert between the handle type
// the code value stores and the array itself.
inline AV* PadlistAV(PADLIST* padlist) { return reinterpret_cast<AV*>(padlist); }
inline PADLIST* AvPADLIST(AV* av) { return reinterpret_cast<PADLIST*>(av); }

// ---------------------------------------------------------------- pad names
typedef SV PADNAME;

// Sequence bounds of a pad name: visible to code whose sequence number s
// satisfies LOW < s <= HIGH (unsigned).
constexpr U32 PAD_SEQ_PENDING_LOW = 0x7FFFFFFF;   // declared, not yet introduced
constexpr U32 PAD_SEQ_PENDING_HIGH = 0;
constexpr U32 PAD_SEQ_OPEN_HIGH = 0x7FFFFFFF;     // introduced, scope still open
constexpr U32 PAD_SEQ_ANON_LOW = 1;               // the "&" slot of an anonymous sub
constexpr U32 PAD_SEQ_ANON_HIGH = 0xFFFFFFFF;

// The two words live in the name's NVX field, LOW first.
inline U32& COP_SEQ_RANGE_LOW(PADNAME* pn) { return SvBODY(pn)->xnv_u.cop_seq.low; }
inline U32& COP_SEQ_RANGE_HIGH(PADNAME* pn) { return SvBODY(pn)->xnv_u.cop_seq.high; }
// On a captured name (SVf_FAKE) the same words say where it came from.
inline U32& PARENT_PAD_INDEX(PADNAME* pn) { return SvBODY(pn)->xnv_u.cop_seq.low; }
inline U32& PARENT_FAKELEX_FLAGS(PADNAME* pn) { return SvBODY(pn)->xnv_u.cop_seq.high; }

constexpr U32 PAD_FAKELEX_ANON = 1;   // found in the pad of an anonymous sub
constexpr U32 PAD_FAKELEX_MULTI = 2;  // found in a named sub still being compiled

// Name flags: each includes the pad-name marker bit and is tested whole.
constexpr U32 PADNAME_TYPED = SVpad_NAME | SVpad_TYPED;  // 0x40020000: has a type stash
constexpr U32 PADNAME_OUR = SVpad_NAME | SVpad_OUR;      // 0x40040000: declared with our
constexpr U32 PADNAME_STATE = SVpad_NAME | SVpad_STATE;  // 0x40010000: declared with state
static_assert(PADNAME_TYPED == 0x40020000 && PADNAME_OUR == 0x40040000 &&
              PADNAME_STATE == 0x40010000, "pad name flags");

inline bool PadnameIS(const PADNAME* pn, U32 flag) { return (pn->sv_flags & flag) == flag; }
inline bool SvPAD_TYPED(const PADNAME* pn) { return PadnameIS(pn, PADNAME_TYPED); }
inline bool SvPAD_OUR(const PADNAME* pn) { return PadnameIS(pn, PADNAME_OUR); }
inline bool SvPAD_STATE(const PADNAME* pn) { return PadnameIS(pn, PADNAME_STATE); }
inline void SvPAD_TYPED_on(PADNAME* pn) { pn->sv_flags |= PADNAME_TYPED; }
inline void SvPAD_OUR_on(PADNAME* pn) { pn->sv_flags |= PADNAME_OUR; }
inline void SvPAD_STATE_on(PADNAME* pn) { pn->sv_flags |= PADNAME_STATE; }

// Type stash of a typed name: the value's stash field, counted.
inline HV*& SvPAD_TYPESTASH(PADNAME* pn) { return SvSTASH(pn); }
// Package of an `our` name: kept in the PVMG's magic-chain field, counted.
inline HV* SvOURSTASH(PADNAME* pn) { return reinterpret_cast<HV*>(SvBODY(pn)->xmg_magic); }
inline void SvOURSTASH_set(PADNAME* pn, HV* stash) {
    SvBODY(pn)->xmg_magic = reinterpret_cast<MAGIC*>(stash);
}

// ---------------------------------------------------------------- operation flags
// Zarn_pad_new
constexpr int NEWPAD_FOR_CLONE = 1;
constexpr int NEWPAD_SAVE_OUTER = 2;
constexpr int NEWPAD_SAVE_SUB_STATE = 4;
// Zarn_pad_add_name
constexpr U32 ADDNAME_OUR = 1;
constexpr U32 ADDNAME_STATE = 2;
constexpr U32 ADDNAME_NO_DUP_CHECK = 4;
constexpr U32 ADDNAME_ALL_FLAGS = ADDNAME_OUR | ADDNAME_STATE | ADDNAME_NO_DUP_CHECK;
// Zarn_pad_tidy
enum padtidy_type : int {
    TIDY_SUB = 0,
    TIDY_CLOSURE_PROTO = 1,
    TIDY_FORMAT = 2,
};

extern "C" {

// ---------------------------------------------------------------- compile-time globals
extern CV* ZN_compcv;                 // the code value being compiled
extern AV* ZN_comppad;                // its pad (at run time: the running sub's pad)
extern AV* ZN_comppad_name;           // pad-name array of ZN_compcv
extern I32 ZN_comppad_name_fill;      // names above it close at the end of the block
extern I32 ZN_comppad_name_floor;     // name-array fill when the current block began
extern I32 ZN_min_intro_pending;      // lowest name declared, not introduced (0: none)
extern I32 ZN_max_intro_pending;      // highest such name
extern I32 ZN_padix;                  // last slot handed out as a temporary
extern I32 ZN_padix_floor;            // ZN_padix at the start of the current block
extern bool ZN_pad_reset_pending;     // set after each statement is appended
extern bool ZN_cv_has_eval;           // the code contains an eval or run-time pattern code
extern U32 ZN_cop_seqmax;             // statement sequence counter

// ---------------------------------------------------------------- pad operations
PADLIST* Zarn_pad_new(int flags);
void Zarn_pad_undef(CV* cv);
PADOFFSET Zarn_pad_add_name(const char* name, STRLEN len, U32 flags, HV* typestash,
                            HV* ourstash);
PADOFFSET Zarn_pad_add_anon(SV* sv, I32 optype);
PADOFFSET Zarn_pad_alloc(I32 optype, U32 tmptype);
void Zarn_pad_swipe(PADOFFSET po, bool refadjust);
void Zarn_pad_free(PADOFFSET po);
void Zarn_pad_tidy(padtidy_type kind);
void Zarn_pad_block_start(int full);
U32 Zarn_intro_my(void);
void Zarn_pad_leavemy(void);
HV* Zarn_pad_compname_type(PADOFFSET po);
void Zarn_do_dump_pad(I32 level, ZarnIO* file, PADLIST* padlist, int full);

// Lexical lookup, closures and recursion pads.
PADOFFSET Zarn_pad_findmy(const char* name, STRLEN len, U32 flags);
PADOFFSET Zarn_find_rundefsvoffset(void);
CV* Zarn_cv_clone(CV* proto);
void Zarn_pad_fixup_inner_anons(PADLIST* padlist, CV* old_cv, CV* new_cv);
void Zarn_pad_push(PADLIST* padlist, int depth);
}

#endif
