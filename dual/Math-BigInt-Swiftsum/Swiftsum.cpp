// Swiftsum: primitives over the number representation of the script-level
// big-integer library.  A number is a reference to an array of parts, least
// significant first; each part holds a non-negative integer below the base
// (a digit string, an integer or a float).  The subs build new numbers or
// change one in place.
//
// The base settings start at 0: until _set_XS_BASE makes them, the subs
// that depend on them croak instead of cutting strings into empty pieces.
// A number that is not a reference to an array croaks too.
#include <cmath>
#include <cstring>

#include "zarn.h"
#include "xsub.h"

namespace {

constexpr char MODULE_FILE[] = "Swiftsum";
constexpr char MODULE_VERSION[] = "0.19";
constexpr char PACKAGE[] = "Math::BigInt::Swiftsum";

NV XS_BASE = 0;
NV XS_BASE_LEN = 0;

// ---------------------------------------------------------------- helpers
void require_base() {
    if (!(XS_BASE_LEN >= 1)) Zarn_croak("Math::BigInt::Swiftsum: the base is not set (call _set_XS_BASE first)");
}

// The parts array of a number.
AV* parts_of(SV* number) {
    if (!SvROK(number) || SvTYPE(SvRV(number)) != SVt_PVAV)
        Zarn_croak("Math::BigInt::Swiftsum: not a reference to an array of parts");
    return SvRV(number);
}

SSize_t highest_index(AV* av) { return AvFILLp(av); }

// Part i for reading; a hole reads as undefined.
SV* part_at(AV* av, SSize_t i) {
    SV** svp = Zarn_av_fetch(av, static_cast<I32>(i), 0);
    return svp && *svp ? *svp : &ZN_sv_undef;
}

// Part i for writing, created when it is a hole.
SV* part_for_write(AV* av, SSize_t i) { return *Zarn_av_fetch(av, static_cast<I32>(i), 1); }

NV float_value(SV* part) { return SvNOK(part) ? SvNVX(part) : Zarn_sv_2nv(part); }

IV integer_value(SV* part) { return SvIOK(part) ? SvIVX(part) : Zarn_sv_2iv_flags(part, SV_GMAGIC); }

STRLEN string_length(SV* part) {
    if (SvPOK(part)) return SvCUR(part);
    STRLEN len = 0;
    Zarn_sv_2pv_flags(part, &len, SV_GMAGIC);
    return len;
}

// The number of decimal digits in one part, as an integer.
STRLEN digits_per_part() {
    const NV len = XS_BASE_LEN;
    return len >= 1e15 ? static_cast<STRLEN>(1e15) : static_cast<STRLEN>(len);
}

SV* new_number_ref(AV* av) { return Zarn_sv_2mortal(Zarn_newRV_noinc(av)); }

SV* new_constant(IV value) {
    AV* av = Zarn_newAV();
    Zarn_av_push(av, Zarn_newSViv(value));
    return new_number_ref(av);
}

SV* yes_no(bool yes) { return yes ? &ZN_sv_yes : &ZN_sv_no; }

// ---------------------------------------------------------------- the subs
void XS_set_XS_BASE(CV*) {
    const XsArgs args = xs_begin();
    XS_BASE = float_value(args[0]);
    XS_BASE_LEN = static_cast<NV>(integer_value(args[1]));
    xs_return_empty(args);
}

// _new(class, x): the parts of x, from an unsigned integer below the base
// or cut from the digit string from its end.
void XS_new(CV*) {
    const XsArgs args = xs_begin();
    SV* x = args[1];
    AV* av = Zarn_newAV();
    SV* result = new_number_ref(av);
    if (SvIOK(x) && SvIsUV(x) && static_cast<NV>(SvUVX(x)) < XS_BASE) {
        Zarn_av_push(av, Zarn_newSVuv(SvUVX(x)));
    } else {
        STRLEN len = 0;
        const char* digits = SvPOK(x) ? SvPVX(x) : Zarn_sv_2pv_flags(x, &len, SV_GMAGIC);
        if (SvPOK(x)) len = SvCUR(x);
        if (len > 0) require_base();
        const STRLEN piece = digits_per_part();
        STRLEN end = len;
        while (end > 0) {
            const STRLEN take = end < piece ? end : piece;
            Zarn_av_push(av, Zarn_newSVpvn(digits + end - take, take));
            end -= take;
        }
    }
    xs_return_one(args, result);
}

void XS_copy(CV*) {
    const XsArgs args = xs_begin();
    AV* from = parts_of(args[1]);
    AV* av = Zarn_newAV();
    SV* result = new_number_ref(av);
    const SSize_t top = highest_index(from);
    if (top >= 0) Zarn_av_extend(av, static_cast<I32>(top));
    for (SSize_t i = top; i >= 0; --i) Zarn_av_store(av, static_cast<I32>(i), Zarn_newSVnv(float_value(part_at(from, i))));
    xs_return_one(args, result);
}

void XS_strip_zeros(CV*) {
    const XsArgs args = xs_begin();
    SV* x = args[0];
    AV* av = parts_of(x);
    const SSize_t top = highest_index(av);
    if (top < 0) {
        Zarn_av_push(av, Zarn_newSViv(0));
    } else if (top > 0) {
        SSize_t keep = top;
        while (keep > 0 && float_value(part_at(av, keep)) == 0) --keep;
        for (SSize_t i = top; i > keep; --i) SvREFCNT_dec(Zarn_av_pop(av));
    }
    xs_return_one(args, x);
}

void XS_inc(CV*) {
    const XsArgs args = xs_begin();
    SV* x = args[1];
    AV* av = parts_of(x);
    require_base();
    const SSize_t top = highest_index(av);
    bool carried = true;
    for (SSize_t i = 0; i <= top; ++i) {
        SV* part = part_for_write(av, i);
        Zarn_sv_setnv(part, float_value(part) + 1);
        if (SvNVX(part) < XS_BASE) {
            carried = false;
            break;
        }
        Zarn_sv_setiv(part, 0);
    }
    if (carried) Zarn_av_push(av, Zarn_newSViv(1));
    xs_return_one(args, x);
}

void XS_dec(CV*) {
    const XsArgs args = xs_begin();
    SV* x = args[1];
    AV* av = parts_of(x);
    require_base();
    const SSize_t top = highest_index(av);
    for (SSize_t i = 0; i <= top; ++i) {
        SV* part = part_for_write(av, i);
        Zarn_sv_setnv(part, float_value(part) - 1);
        if (SvNVX(part) >= 0) break;
        Zarn_sv_setnv(part, XS_BASE - 1);
    }
    if (highest_index(av) > 0 && integer_value(part_at(av, highest_index(av))) == 0)
        SvREFCNT_dec(Zarn_av_pop(av));
    xs_return_one(args, x);
}

void XS_num(CV*) {
    const XsArgs args = xs_begin();
    AV* av = parts_of(args[1]);
    const SSize_t top = highest_index(av);
    if (top == 0) return xs_return_one(args, part_at(av, 0));
    NV sum = 0;
    NV factor = 1;
    for (SSize_t i = 0; i <= top; ++i) {
        sum += float_value(part_at(av, i)) * factor;
        factor *= XS_BASE;
    }
    xs_return_one(args, Zarn_sv_2mortal(Zarn_newSVnv(sum)));
}

template <IV VALUE>
void XS_constant(CV*) {
    const XsArgs args = xs_begin();
    xs_return_one(args, new_constant(VALUE));
}

// _is_even / _is_odd: the lowest bit of part 0 (the base is even).
template <IV BIT>
void XS_parity(CV*) {
    const XsArgs args = xs_begin();
    AV* av = parts_of(args[1]);
    const UV low = static_cast<UV>(integer_value(part_at(av, 0))) & 1;
    xs_return_one(args, yes_no(low == static_cast<UV>(BIT)));
}

// _is_zero, _is_one, _is_two, _is_ten: one part holding that value.
template <IV VALUE>
void XS_is_value(CV*) {
    const XsArgs args = xs_begin();
    AV* av = parts_of(args[1]);
    const bool yes = highest_index(av) == 0 && integer_value(part_at(av, 0)) == VALUE;
    xs_return_one(args, yes_no(yes));
}

void XS_len(CV*) {
    const XsArgs args = xs_begin();
    AV* av = parts_of(args[1]);
    require_base();
    const SSize_t top = highest_index(av);
    IV digits = 0;
    if (top >= 0) {
        const UV total = static_cast<UV>(string_length(part_at(av, top))) +
                         static_cast<UV>(top) * static_cast<UV>(digits_per_part());
        digits = static_cast<IV>(total);
    }
    xs_return_one(args, Zarn_sv_2mortal(Zarn_newSViv(digits)));
}

I32 compare_abs(AV* cx, AV* cy) {
    const SSize_t top_x = highest_index(cx);
    const SSize_t top_y = highest_index(cy);
    if (top_x != top_y) return top_x > top_y ? 1 : -1;
    if (top_x < 0) return 0;
    const I32 len_x = static_cast<I32>(string_length(part_at(cx, top_x)));
    const I32 len_y = static_cast<I32>(string_length(part_at(cy, top_y)));
    if (len_x != len_y) return len_x > len_y ? 1 : -1;
    NV diff = 0;
    for (SSize_t i = top_x; i >= 0; --i) {
        diff = float_value(part_at(cx, i)) - float_value(part_at(cy, i));
        if (diff != 0) break;
    }
    return diff > 0 ? 1 : diff < 0 ? -1 : 0;
}

void XS_acmp(CV*) {
    const XsArgs args = xs_begin();
    AV* cx = parts_of(args[1]);
    AV* cy = parts_of(args[2]);
    xs_return_one(args, Zarn_sv_2mortal(Zarn_newSViv(compare_abs(cx, cy))));
}

#define SUB(name) "Math::BigInt::Swiftsum::" name
constexpr XsSub SUBS[] = {
    {SUB("_set_XS_BASE"), XS_set_XS_BASE, nullptr, {2, 2, "BASE, BASE_LEN"}},
    {SUB("_new"), XS_new, nullptr, {2, 2, "class, x"}},
    {SUB("_copy"), XS_copy, nullptr, {2, 2, "class, x"}},
    {SUB("__strip_zeros"), XS_strip_zeros, nullptr, {1, 1, "x"}},
    {SUB("_dec"), XS_dec, nullptr, {2, 2, "class, x"}},
    {SUB("_inc"), XS_inc, nullptr, {2, 2, "class, x"}},
    {SUB("_num"), XS_num, nullptr, {2, 2, "class, x"}},
    {SUB("_zero"), XS_constant<0>, nullptr, {1, 1, "class"}},
    {SUB("_one"), XS_constant<1>, nullptr, {1, 1, "class"}},
    {SUB("_two"), XS_constant<2>, nullptr, {1, 1, "class"}},
    {SUB("_ten"), XS_constant<10>, nullptr, {1, 1, "class"}},
    {SUB("_is_even"), XS_parity<0>, nullptr, {2, 2, "class, x"}},
    {SUB("_is_odd"), XS_parity<1>, nullptr, {2, 2, "class, x"}},
    {SUB("_is_one"), XS_is_value<1>, nullptr, {2, 2, "class, x"}},
    {SUB("_is_two"), XS_is_value<2>, nullptr, {2, 2, "class, x"}},
    {SUB("_is_ten"), XS_is_value<10>, nullptr, {2, 2, "class, x"}},
    {SUB("_is_zero"), XS_is_value<0>, nullptr, {2, 2, "class, x"}},
    {SUB("_len"), XS_len, nullptr, {2, 2, "class, x"}},
    {SUB("_acmp"), XS_acmp, nullptr, {3, 3, "class, cx, cy"}},
};
#undef SUB

}  // namespace

extern "C" void boot_Math__BigInt__Swiftsum(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<SUBS>(MODULE_FILE);
    xs_boot_end(args);
}
