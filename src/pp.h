// The helpers the operator files share among themselves.
#ifndef ZARN_PP_H
#define ZARN_PP_H

#include "zarn_types.h"
#include "sv.h"
#include "op.h"
#include "context.h"
#include "interp.h"
#include "sv_conv.h"
#include "run.h"
#include "mg.h"
#include "scope.h"
#include "mathoms.h"

#include "dump.h"

// Services of the string operators, declared here until their header exists.
extern "C" {
void Zarn_do_join(SV* sv, SV* delim, SV** mark, SV** sp);
void Zarn_do_sprintf(SV* sv, I32 len, SV** sarg);
}


// ---------------------------------------------------------------- shared by the operator files
namespace runa {

// Flags of the system's ordinary copies (get-magic on the source, shared
// key strings may stay shared).
constexpr I32 SV_COPY_STD = 0x602;

// Context of the running op; unknown (0) asks the innermost sub, format or
// eval.  The "want" form reports void as scalar.
inline I32 pp_gimme_block() {
    const U8 w = OpWANT(ZN_op);
    return w ? w : Zarn_block_gimme();
}
inline I32 pp_gimme_want() {
    const U8 w = OpWANT(ZN_op);
    if (w) return w == OPf_WANT_VOID ? G_SCALAR : w;
    return Zarn_dowantarray();
}

// Undefined in the sense of the dereference rules: no OK flag, looking
// through a bound value to the value it stands for.
inline bool pp_sv_undefined(SV* sv) {
    if (SvTYPE(sv) == SVt_BIND && SvRV(sv)) sv = SvRV(sv);
    return !SvOK(sv);
}

// Readies a value to hold a reference: its string buffer is released and
// its other forms dropped; the body is at least IV (pp_ref.cpp).
void pp_prepare_for_reference(SV* sv);
// Element count of an array: FETCHSIZE for a tied one.
inline SSize_t pp_array_count(AV* av) {
    return SvRMAGICAL(av) ? static_cast<SSize_t>(Zarn_mg_size(av)) + 1 : AvFILLp(av) + 1;
}

// IV arithmetic that wraps instead of overflowing.
inline IV pp_iv_add(IV a, IV b) { return static_cast<IV>(static_cast<UV>(a) + static_cast<UV>(b)); }
inline IV pp_iv_sub(IV a, IV b) { return static_cast<IV>(static_cast<UV>(a) - static_cast<UV>(b)); }

// A subscript as the array functions take it; false when out of their range.
inline bool pp_index_i32(IV ix, I32& out) {
    if (ix < I32_MIN || ix > I32_MAX) return false;
    out = static_cast<I32>(ix);
    return true;
}

// Integer value of a stack item; a null item (a hole) counts as 0.
inline IV pp_item_iv(SV* sv) { return sv ? SvIV(sv) : 0; }

// Result of a list operator outside list context: the last item of the
// list above the mark, or undef, at mark + 1.  Returns the new top.
inline SV** pp_last_item(SV** sp, I32 markix) {
    SV** first = ZN_stack_base + markix + 1;
    if (first <= sp) {
        *first = *sp;
        return first;
    }
    sp = stack_extend(sp, 1);
    first = ZN_stack_base + markix + 1;
    *first = &ZN_sv_undef;
    return first;
}

// $[ for the current statement (pp_var.cpp).
IV pp_array_base();
// Follows overloaded dereference of slot k (1 scalar, 2 array, 3 hash, 4
// glob) until it settles; returns the reference to dereference (pp_var.cpp).
SV* pp_deref_overload(SV* sv, int slot);
// Whether `local` on an element of the container can keep the element's
// existence (pp_elem.cpp).
bool pp_can_preserve_existence(SV* container, bool is_hash);

}  // namespace runa
using namespace runa;

#endif
