// The compiled search string: a string value turned into a fixed-string
// search (skip table, rarest byte, tail flags) and the searches that use it.
#ifndef ZARN_FBM_H
#define ZARN_FBM_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include <cstddef>

#include "base/zarn_types.h"
#include "value/sv.h"

// Zarn_fbm_compile turns a string value into a search string in place: body
// type PVGV (not a glob), flag VALID, TAIL when compiled with tail flags,
// the skip table after the terminator for texts of 3 bytes or more, and the
// fields below in the numeric slots of the body.
constexpr U32 FBMcf_TAIL = 0x0F;            // any of these tail flags: the literal ends the subject
constexpr U32 FBMcf_TAIL_DOLLAR = 0x01;
constexpr U32 FBMcf_TAIL_DOLLARM = 0x02;
constexpr U32 FBMcf_TAIL_Z = 0x04;
constexpr U32 FBMcf_TAIL_z = 0x08;
constexpr U32 FBMrf_MULTILINE = 0x01;       // Zarn_fbm_instr: the pattern has /m
constexpr I32 BM_USEFUL_START = 100;

// Overlay of the float slot: position and value of the rarest byte.
struct zarn_bm_nv_slot {
    U32 previous;  // position of the rare byte in the text
    U8 flags;      // flags Zarn_fbm_compile was given
    U8 rare;       // the rare byte
    U8 spare[2];
};
static_assert(sizeof(struct zarn_bm_nv_slot) == 8 && offsetof(struct zarn_bm_nv_slot, rare) == 5,
              "search-string fields share the float slot");

inline zarn_bm_nv_slot& BmNVSLOT(SV* sv) {
    return *reinterpret_cast<zarn_bm_nv_slot*>(&SvBODY(sv)->xnv_u);
}
inline U32& BmPREVIOUS(SV* sv) { return BmNVSLOT(sv).previous; }
inline U8& BmFLAGS(SV* sv) { return BmNVSLOT(sv).flags; }
inline U8& BmRARE(SV* sv) { return BmNVSLOT(sv).rare; }
// The usefulness counter: the first 32-bit half of the integer slot.
inline I32& BmUSEFUL(SV* sv) { return *reinterpret_cast<I32*>(&SvBODY(sv)->xiv_u); }
// The skip table: 256 bytes after the text's terminator.
inline U8* BmTABLE(SV* sv) { return reinterpret_cast<U8*>(SvPVX(sv) + SvCUR(sv) + 1); }

inline bool SvVALID(const SV* sv) { return SvFLAG(sv, SVpbm_VALID); }
inline bool SvTAIL(const SV* sv) {
    return (sv->sv_flags & (SVpbm_VALID | SVpbm_TAIL)) == (SVpbm_VALID | SVpbm_TAIL);
}

extern "C" {

void Zarn_fbm_compile(SV* sv, U32 flags);
char* Zarn_fbm_instr(unsigned char* big, unsigned char* bigend, SV* littlestr, U32 flags);
char* Zarn_screaminstr(SV* bigstr, SV* littlestr, I32 start_shift, I32 end_shift, I32* old_posp,
                       I32 last);

}  // extern "C"

#endif
