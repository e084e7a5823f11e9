// The small blocks arrays give up, kept one free list per slot count for
// the next array that needs a block of that size: short-lived small arrays
// then cost no trip through the system allocator.  A kept block is an
// ordinary block of the checked allocator, so whatever frees or
// reallocates an array's block elsewhere stays right; its first slot links
// the next kept block.  Under AddressSanitizer none is kept, so that every
// block is still allocated and released on its own.
//
// Shared by the array functions and the release of a plain array.
#ifndef ZARN_AV_BLOCKS_H
#define ZARN_AV_BLOCKS_H

#ifndef ZARN_CORE
#error "an internal header of the interpreter"
#endif

#include "base/util.h"
#include "value/av.h"

namespace av_blocks {

constexpr SSize_t SPARE_BLOCK_SLOTS = 16;                      // the largest block kept
constexpr size_t SPARE_SLOTS_MAX = (1u << 20) / sizeof(SV*);  // at most 1 MiB of slots kept, all sizes together

ZARN_INTERNAL extern void* spare_blocks[SPARE_BLOCK_SLOTS + 1];  // a list for each slot count
ZARN_INTERNAL extern size_t spare_slots;                         // slots kept in all lists

constexpr bool keeps_spare_blocks() {
#ifdef ZARN_ASAN
    return false;
#else
    return true;
#endif
}

// Gives up the block of an array: kept when small, else freed.
inline void give_up_block(SV** block, SSize_t slots) {
    if (keeps_spare_blocks() && block && static_cast<size_t>(slots - 1) < static_cast<size_t>(SPARE_BLOCK_SLOTS) &&
        spare_slots + static_cast<size_t>(slots) <= SPARE_SLOTS_MAX) {
        *reinterpret_cast<void**>(block) = spare_blocks[slots];
        spare_blocks[slots] = block;
        spare_slots += static_cast<size_t>(slots);
        return;
    }
    Zarn_safesysfree(block);
}

// Slots of an array's block: its front space and MAX + 1.
inline SSize_t block_slots(AV* av) { return AvFRONT(av) + AvMAX(av) + 1; }

// What Zarn_av_give_up_block does: the array is left empty, with no block.
inline void give_up_array_block(AV* av) {
    if (SV** block = AvALLOC(av)) give_up_block(block, block_slots(av));
    AvALLOC(av) = nullptr;
    AvARRAY(av) = nullptr;
    AvMAX(av) = AvFILLp(av) = -1;
}

}  // namespace av_blocks

#endif
