// Warning categories: the per-statement warnings mask, the tests whether a
// category is on, and the categorised warning calls.
//
// A category has two bits in the mask, on (bit 2c) and fatal (bit 2c+1).
// A category argument packs up to four category numbers, one per byte.
#include <cstdarg>
#include <cstring>

#include "vm/context.h"
#include "compile/cop.h"
#include "base/util.h"

namespace {

const STRLEN* current_mask() { return ZN_curcop->warnings; }

bool mask_is(const STRLEN* mask, uintptr_t special) {
    return reinterpret_cast<uintptr_t>(mask) == special;
}

// Bit `bit` (0 = on, 1 = fatal) of category c in a real mask record.
bool mask_bit(const STRLEN* mask, unsigned c, unsigned bit) {
    const STRLEN nbytes = mask[0];
    const unsigned index = c / 4;
    if (index >= nbytes) return false;
    const U8* bytes = reinterpret_cast<const U8*>(mask + 1);
    return (bytes[index] >> ((c % 4) * 2 + bit)) & 1;
}

}  // namespace

namespace {

bool S_ckwarn_common(U32 w) {
    const STRLEN* mask = current_mask();
    if (mask_is(mask, COPWARN_ALL)) return true;
    if (mask_is(mask, COPWARN_NONE)) return false;
    for (U32 c = w; c; c >>= 8)
        if (mask_bit(mask, c & 0xFF, 0)) return true;
    return false;
}

}  // namespace

extern "C" bool Zarn_ckwarn(U32 w) {
    if (mask_is(current_mask(), COPWARN_STD)) return (ZN_dowarn & DOWARN_SWITCH) != 0;
    return S_ckwarn_common(w);
}

extern "C" bool Zarn_ckwarn_d(U32 w) {
    if (mask_is(current_mask(), COPWARN_STD)) return true;
    return S_ckwarn_common(w);
}

// Is a warning of these categories fatal in the current statement?
namespace {

bool S_warning_is_fatal(U32 w) {
    if (ZN_warnhook == &ZN_sv_placeholder) return true;
    const STRLEN* mask = current_mask();
    if (COPWARN_is_special(mask)) return false;
    if (mask_bit(mask, 0, 1)) return true;
    for (int i = 0; i < 4; ++i) {
        const unsigned c = (w >> (8 * i)) & 0xFF;
        if (c && mask_bit(mask, c, 1)) return true;
    }
    return false;
}

}  // namespace

extern "C" void Zarn_vwarner(U32 w, const char* pat, va_list* args) {
    if (S_warning_is_fatal(w)) {
        SV* msv = Zarn_vmess(pat, args);
        util_run_diehook(msv);
        Zarn_die_where(msv);
    }
    Zarn_vwarn(pat, args);
}

extern "C" void Zarn_warner(U32 w, const char* pat, ...) {
    va_list ap;
    va_start(ap, pat);
    Zarn_vwarner(w, pat, &ap);
    va_end(ap);
}

extern "C" void Zarn_ck_warner(U32 w, const char* pat, ...) {
    if (!Zarn_ckwarn(w)) return;
    va_list ap;
    va_start(ap, pat);
    Zarn_vwarner(w, pat, &ap);
    va_end(ap);
}

extern "C" void Zarn_ck_warner_d(U32 w, const char* pat, ...) {
    if (!Zarn_ckwarn_d(w)) return;
    va_list ap;
    va_start(ap, pat);
    Zarn_vwarner(w, pat, &ap);
    va_end(ap);
}

extern "C" STRLEN* Zarn_new_warnings_bitfield(STRLEN* old, const char* bytes, STRLEN n) {
    const size_t size = sizeof(STRLEN) + n;
    STRLEN* mask = COPWARN_is_special(old) ? static_cast<STRLEN*>(Zarn_safesysmalloc(size))
                                           : static_cast<STRLEN*>(Zarn_safesysrealloc(old, size));
    mask[0] = n;
    std::memcpy(mask + 1, bytes, n);
    return mask;
}
