// Arrays: a block of value pointers with spare room at both ends.
//
// The head's value slot (ARRAY) points to element 0; the body is the common
// prefix with FILL in CUR, MAX in LEN and ALLOC (start of the block) in IVX.
// Slots between ALLOC and ARRAY are front space left by shift.  A slot that
// holds null or ZN_sv_undef is an element that does not exist.
#ifndef ZARN_AV_H
#define ZARN_AV_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include "base/zarn_types.h"
#include "value/sv.h"

// Nothing follows the prefix: FILL, MAX, ALLOC, MAGIC and SvSTASH are all in it.
struct xpvav {
    struct xpvmg mg;
};

// AvFILLp, AvMAX, AvALLOC and AvARRAY come with the value head (sv.h).
inline bool AvREAL(const AV* av) { return SvFLAG(av, SVpav_REAL); }
inline bool AvREIFY(const AV* av) { return SvFLAG(av, SVpav_REIFY); }
// Slots of front space before element 0.
inline SSize_t AvFRONT(AV* av) { return AvARRAY(av) - AvALLOC(av); }

extern "C" {

void Zarn_av_extend(AV* av, I32 key);
SV** Zarn_av_fetch(AV* av, I32 key, I32 lval);
SV** Zarn_av_store(AV* av, I32 key, SV* val);
AV* Zarn_av_make(I32 size, SV** strp);
AV* Zarn_av_make_taking(I32 size, SV** strp);
void Zarn_av_clear(AV* av);
void Zarn_av_undef(AV* av);
void Zarn_av_push(AV* av, SV* val);
SV* Zarn_av_pop(AV* av);
SV* Zarn_av_shift(AV* av);
void Zarn_av_unshift(AV* av, I32 num);
void Zarn_av_create_and_push(AV** avp, SV* val);
SV** Zarn_av_create_and_unshift_one(AV** avp, SV* val);
I32 Zarn_av_len(AV* av);
void Zarn_av_fill(AV* av, I32 fill);
SV* Zarn_av_delete(AV* av, I32 key, I32 flags);
bool Zarn_av_exists(AV* av, I32 key);
void Zarn_av_reify(AV* av);
SV** Zarn_av_arylen_p(AV* av);
IV* Zarn_av_iter_p(AV* av);
// Gives back the block of an array whose elements are gone (kept for reuse
// when small); the array is left empty, with no block.
ZARN_INTERNAL void Zarn_av_give_up_block(AV* av);
// Frees the small blocks kept for reuse (interpreter destruction).
ZARN_INTERNAL void Zarn_av_free_spare_blocks(void);
// A new mortal reference to target that takes over the caller's count
// of it, as an anonymous constructor pushes (sv.cpp).
ZARN_INTERNAL SV* Zarn_newRV_noinc_mortal(SV* target);

}  // extern "C"

#endif
