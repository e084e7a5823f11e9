// The release of a value whose count reached 0 when it is a leaf: a plain
// number or string that holds nothing but its own body and buffer, so that
// freeing it runs no code.  Zarn_sv_free2 takes these first; the hash
// teardown takes them in line.
#ifndef ZARN_SV_RELEASE_H
#define ZARN_SV_RELEASE_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include "base/util.h"
#include "value/sv.h"

// How many values wait on the worklist of deep releases (sv.cpp): a value
// freed at once leaves it first.
ZARN_INTERNAL extern size_t ZN_sv_parked_frees;
ZARN_INTERNAL void Zarn_sv_unpark(SV* sv);

// A bodyless value that holds nothing (undef or an integer).
[[gnu::always_inline]] inline bool sv_is_bodyless_empty(U32 flags) {
    return (flags & SVTYPEMASK) <= SVt_IV && !(flags & (SVf_ROK | SVf_READONLY));
}

// A float or string body below the magical types holding no reference, no
// offset and no shared buffer.
[[gnu::always_inline]] inline bool sv_is_plain_scalar(U32 flags) {
    const U32 type = flags & SVTYPEMASK;
    return type >= SVt_NV && type <= SVt_PVNV && !(flags & (SVf_ROK | SVf_OOK | SVf_FAKE | SVf_READONLY));
}

[[gnu::always_inline]] inline void sv_unpark_if_waiting(SV* sv) {
    if (__builtin_expect(ZN_sv_parked_frees != 0, 0)) Zarn_sv_unpark(sv);
}

// Gives a head back, given the flags it had: one marked SVf_BREAK stays
// out of the free list.
[[gnu::always_inline]] inline void sv_release_head(SV* sv, U32 flags) {
    sv->sv_flags = SVTYPEMASK;
    if (!(flags & SVf_BREAK)) {
        sv->sv_any = ZN_sv_root;
        ZN_sv_root = sv;
    }
    --ZN_sv_count;
}

// A plain scalar's buffer, body and head go back (the buffer last, with
// nothing left to do after it).
[[gnu::always_inline]] inline void sv_free_plain_scalar(SV* sv, U32 flags) {
    const svtype type = static_cast<svtype>(flags & SVTYPEMASK);
    sv_unpark_if_waiting(sv);
    char* const buffer = type >= SVt_PV && SvLEN(sv) ? SvPVX(sv) : nullptr;
    void* const body = static_cast<char*>(sv->sv_any) + bodies_by_type[type].offset;
    *static_cast<void**>(body) = ZN_body_roots[type];
    ZN_body_roots[type] = body;
    sv->sv_any = nullptr;
    sv_release_head(sv, flags);
    if (buffer) Zarn_safesysfree(buffer);
}

[[gnu::always_inline]] inline void sv_free_bodyless_empty(SV* sv, U32 flags) {
    sv_unpark_if_waiting(sv);
    sv_release_head(sv, flags);
}

// Frees a value whose count just reached 0 when it is a leaf; false, with
// nothing done, for any other value.
[[gnu::always_inline]] inline bool sv_free_leaf(SV* sv) {
    const U32 flags = sv->sv_flags;
    if (sv_is_bodyless_empty(flags)) {
        sv_free_bodyless_empty(sv, flags);
        return true;
    }
    if (sv_is_plain_scalar(flags)) {
        sv_free_plain_scalar(sv, flags);
        return true;
    }
    return false;
}

#endif
