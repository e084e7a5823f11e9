// Numeric conversions: setting a value to a number, and reading any value as
// a signed integer, an unsigned integer or a float, caching the result with
// flags that say how exact the cached form is.
#include <cctype>
#include <cmath>
#include <cstring>

#include "value/gv.h"
#include "value/mg.h"
#include "compile/cop.h"
#include "value/hv.h"
#include "value/overload.h"
#include "vm/run.h"
#include "value/utf8.h"
#include "base/util.h"
#include "base/zarn_types.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/numeric.h"
#include "value/locale.h"
#include "value/unicode.h"
#include "value/sv_uninit.h"

namespace {


constexpr NV TWO_POW_53 = 9007199254740992.0;
// Below 2^53 every integer has its own exact float; from there on neighbours can share one, as
// 2^53 + 1 rounds to 2^53. The caching code uses this bound to decide when either form may stand
// for the other.
constexpr UV UV_TWO_POW_53 = 1ULL << 53;
constexpr NV TWO_POW_63 = 9223372036854775808.0;
constexpr NV TWO_POW_64 = 18446744073709551616.0;
// One more than IV_MAX, added in unsigned arithmetic because the signed sum would overflow.
constexpr UV IV_MIN_MAGNITUDE = static_cast<UV>(IV_MAX) + 1;

inline void flags_on(SV* sv, U32 f) { sv->sv_flags |= f; }
inline void flags_off(SV* sv, U32 f) { sv->sv_flags &= ~f; }

// The negative number of the given magnitude (at most 2^63).
inline IV negated(UV magnitude) { return static_cast<IV>(0 - magnitude); }

// Negating after the cast to unsigned keeps IV_MIN well defined: it gives 2^63, which no IV can
// hold.
inline UV magnitude_of(IV iv) { return iv < 0 ? 0 - static_cast<UV>(iv) : static_cast<UV>(iv); }

// Turns the OK flags, UTF8 and IsUV off, undoing a start offset first.
inline void ok_off(SV* sv) {
    if (SvOOK(sv)) Zarn_sv_backoff(sv);
    SvOK_off_flags(sv);
}

inline bool is_undefined(const SV* sv) { return !SvOK(sv); }

inline bool uninit_reportable(const SV* sv) {
    return !SvFLAG(sv, SVs_PADTMP) && !ZN_localizing && Zarn_ckwarn(WARN_UNINITIALIZED);
}

// A magical value read without caching: get magic, or a compiled
// Boyer-Moore string.
inline bool read_uncached(const SV* sv) {
    return SvGMAGICAL(sv) || (SvTYPE(sv) == SVt_PVGV && SvFLAG(sv, SVpbm_VALID));
}

// Makes the text printable before warning: UTF-8 text goes through the display helper, other text
// is escaped into a fixed buffer and cut if too long. Callers check first that the numeric warning
// is enabled.
void S_not_a_number(SV* sv) {
    char tmpbuf[64];
    const char* pv;
    if (SvUTF8(sv) && !IN_BYTES()) {
        SV* dsv = Zarn_sv_2mortal(Zarn_newSVpvn("", 0));
        pv = Zarn_sv_uni_display(dsv, sv, 10, 0);
    } else {
        char* d = tmpbuf;
        // The 8 bytes kept back cover the worst ending: a last byte written as four characters
        // (such as M-^A), three dots and the NUL.
        const char* const limit = tmpbuf + sizeof(tmpbuf) - 8;
        const U8* s = reinterpret_cast<const U8*>(SvPVX(sv));
        const U8* const end = s + SvCUR(sv);
        for (; s < end && d < limit; ++s) {
            int ch = *s;
            if ((ch & 0x80) && !isprint(ch)) {
                *d++ = 'M';
                *d++ = '-';
                ch &= 0x7F;
            }
            switch (ch) {
                case '\n': *d++ = '\\'; *d++ = 'n'; break;
                case '\r': *d++ = '\\'; *d++ = 'r'; break;
                case '\f': *d++ = '\\'; *d++ = 'f'; break;
                case '\\': *d++ = '\\'; *d++ = '\\'; break;
                case '\0': *d++ = '\\'; *d++ = '0'; break;
                default:
                    if (isprint(ch)) {
                        *d++ = static_cast<char>(ch);
                    } else {
                        *d++ = '^';
                        *d++ = static_cast<char>(ch ^ 0x40);
                    }
            }
        }
        if (s < end) {
            *d++ = '.';
            *d++ = '.';
            *d++ = '.';
        }
        *d = '\0';
        pv = tmpbuf;
    }
    if (ZN_op)
        Zarn_warner(WARN_NUMERIC, "Argument \"%s\" isn't numeric in %s", pv, OP_DESC(ZN_op));
    else
        Zarn_warner(WARN_NUMERIC, "Argument \"%s\" isn't numeric", pv);
}

// A glob read as a number: warns with its full name; the read gives 0.
bool S_glob_2number(GV* gv) {
    SV* name = Zarn_sv_newmortal();
    const U32 fake = SvFLAGS(gv) & SVf_FAKE;
    flags_off(gv, SVf_FAKE);
    Zarn_gv_efullname4(name, gv, "*", true);
    flags_on(gv, fake);
    if (Zarn_ckwarn(WARN_NUMERIC)) S_not_a_number(name);
    // S_sv_2iuv_common passes this on, where true tells integer_read to give 0.
    return true;
}

[[noreturn]] void coerce_croak(SV* sv, const char* what, const char* (*op_text)(const OP*)) {
    if (ZN_op) Zarn_croak("Can't coerce %s to %s in %s", Zarn_sv_reftype(sv, 0), what, op_text(ZN_op));
    Zarn_croak("Can't coerce %s to %s", Zarn_sv_reftype(sv, 0), what);
}

// A glob is refused only while it has its GP. The setters ask this after their upgrade cases, so a
// type that is not refused is taken to have the number slot already.
bool cannot_hold_number(const SV* sv) {
    switch (SvTYPE(sv)) {
        case SVt_PVGV: return isGV_with_GP(sv);
        case SVt_PVAV:
        case SVt_PVHV:
        case SVt_PVCV:
        case SVt_PVFM:
        case SVt_PVIO: return true;
        default: return false;
    }
}

void maybe_taint(SV* sv) {
    if (ZN_tainting && ZN_tainted) Zarn_sv_magic(sv, nullptr, ZARN_MAGIC_taint, nullptr, 0);
}

// Floats of magnitude 2^53 or more.
void S_sv_2iuv_non_preserve(SV* sv) {
    const NV nv = SvNVX(sv);
    flags_on(sv, SVp_IOK | SVf_NOK | SVp_NOK);
    // Floats out of range saturate: -1e19 gives IV_MIN and 1e20 gives UV_MAX. Only pIOK is set for
    // them, so the float stays the public form.
    if (nv < -TWO_POW_63) {
        SvIVX(sv) = IV_MIN;
    } else if (nv > TWO_POW_64) {
        flags_on(sv, SVf_IVisUV);
        SvUVX(sv) = UV_MAX;
    } else if (nv <= TWO_POW_63) {
        SvIVX(sv) = Zarn_cast_iv(nv);
        if (static_cast<NV>(SvIVX(sv)) == nv) SvIOK_on(sv);
    } else {
        flags_on(sv, SVf_IVisUV);
        SvUVX(sv) = Zarn_cast_uv(nv);
        // UV_MAX is 2^64 - 1 and rounds to 2^64 as a float, so the comparison alone would accept
        // UV_MAX as the exact integer for nv = 2^64. The second test refuses it.
        if (static_cast<NV>(SvUVX(sv)) == nv && SvUVX(sv) != UV_MAX) SvIOK_on(sv);
    }
}

// Stores the integer of a parsed text that had GROK_IN_UV (and pIOK).
// Returns false when a negative integer is beyond IV_MIN; the value then
// holds its float with IVX at IV_MIN.
bool store_parsed_integer(SV* sv, int numtype, UV value) {
    if (!(numtype & GROK_NEG)) {
        // 9223372036854775807 is stored signed; one more goes to UVX with IsUV on, because an IV
        // cannot hold it.
        if (value <= static_cast<UV>(IV_MAX)) {
            SvIVX(sv) = static_cast<IV>(value);
        } else {
            SvUVX(sv) = value;
            flags_on(sv, SVf_IVisUV);
        }
        return true;
    }
    if (value <= IV_MIN_MAGNITUDE) {
        SvIVX(sv) = negated(value);
        return true;
    }
    // Nothing has been stored at this point. S_sv_2iuv_common then switches to the float itself,
    // while cache_string_as_float sorts such text out before it calls.
    return false;
}

// What the general number parser answers, taken directly for a short run
// of plain decimal digits with nothing but whitespace after them (the
// common case of numbers read from text).  The whitespace is only taken
// so when no locale radix could begin there.
inline int S_grok_number_quick(const char* pv, STRLEN len, UV* valuep) {
    constexpr STRLEN most_digits = 18;  // cannot overflow 64 bits
    const char* const end = pv + len;
    const char* const digits_end = pv + (len < most_digits ? len : most_digits);
    const char* s = pv;
    UV value = 0;
    for (; s < digits_end; ++s) {
        // Characters below '0' wrap round to huge unsigned values, so one test for more than 9
        // rejects both sides: a space gives 32 - 48, which wraps far above 9.
        const unsigned digit = static_cast<unsigned>(static_cast<U8>(*s)) - '0';
        if (digit > 9) break;
        value = value * 10 + digit;
    }
    // The general parser takes over when no digit leads (empty text, a sign, leading space), when
    // a 19th digit follows, or when a locale radix might begin at s.
    if (s == pv || (s < end && (zarn_num_digit(*s) || (ZN_numeric_radix_sv && IN_LOCALE()))))
        return Zarn_grok_number(pv, len, valuep);
    while (s < end && zarn_num_space(*s)) ++s;
    // "42\n" gets past this test with 42, while "12abc" stops at a character only the general
    // parser can judge.
    if (s < end) return Zarn_grok_number(pv, len, valuep);
    *valuep = value;
    return GROK_IN_UV;
}

// Caches the integer form; true when the caller must return 0.
bool S_sv_2iuv_common(SV* sv) {
    // A float already held is used before any string, so the text is not parsed again. The integer
    // gets at least pIOK; IOK follows only when it is exact.
    if (SvNOKp(sv)) {
        if (SvTYPE(sv) == SVt_NV) Zarn_sv_upgrade(sv, SVt_PVNV);
        flags_on(sv, SVp_IOK);
        const NV nv = SvNVX(sv);
        if (nv < TWO_POW_63) {
            SvIVX(sv) = Zarn_cast_iv(nv);
            // 3.0 gives 3 and IOK. 3.5 gives 3, which turns back into 3.0, so only pIOK stays on.
            // 2^53 fails the bound, since 2^53 + 1 would round to the same float. A float that is
            // only private does not make a public integer.
            if (static_cast<NV>(SvIVX(sv)) == nv && magnitude_of(SvIVX(sv)) < UV_TWO_POW_53 && SvNOK(sv))
                SvIOK_on(sv);
        } else {
            flags_on(sv, SVf_IVisUV);
            SvUVX(sv) = Zarn_cast_uv(nv);
            if (static_cast<NV>(SvUVX(sv)) == nv && SvUVX(sv) < UV_TWO_POW_53 && SvNOK(sv)) SvIOK_on(sv);
        }
        return false;
    }

    if (SvPOKp(sv) && SvLEN(sv)) {
        UV value = 0;
        const int numtype = S_grok_number_quick(SvPVX(sv), SvCUR(sv), &value);
        // Plain means an integer text whose magnitude fits a UV, such as "42". It needs no float,
        // so a PVIV body is enough; other text gets a body with a float slot too.
        const bool plain = (numtype & (GROK_IN_UV | GROK_NOT_INT)) == GROK_IN_UV;
        if (plain) {
            if (SvTYPE(sv) < SVt_PVIV) Zarn_sv_upgrade(sv, SVt_PVIV);
            SvIOK_on(sv);
        } else if (SvTYPE(sv) < SVt_PVNV) {
            Zarn_sv_upgrade(sv, SVt_PVNV);
        }
        if (numtype & GROK_IN_UV) {
            flags_on(sv, SVp_IOK);
            // For "-9223372036854775809" the magnitude is 2^63 + 1, so nothing is stored: the IOK
            // set above comes off, the float becomes the public form and IVX is clamped to IV_MIN
            // with pIOK only. The body may be just a PVIV, hence the second upgrade.
            if (!store_parsed_integer(sv, numtype, value)) {
                if (SvTYPE(sv) < SVt_PVNV) Zarn_sv_upgrade(sv, SVt_PVNV);
                flags_off(sv, SVf_IOK | SVp_IOK | SVf_IVisUV);
                flags_on(sv, SVp_IOK | SVf_NOK | SVp_NOK);
                SvNVX(sv) = -static_cast<NV>(value);
                SvIVX(sv) = IV_MIN;
            }
        }
        if (plain) return false;

        SvNVX(sv) = Zarn_my_atof(SvPVX(sv));
        if (!numtype && Zarn_ckwarn(WARN_NUMERIC)) S_not_a_number(sv);
        const NV nv = SvNVX(sv);
        if ((numtype & (GROK_IN_UV | GROK_NOT_INT)) == (GROK_IN_UV | GROK_NOT_INT)) {
            SvNOK_on(sv);
        } else if (Zarn_cast_uv(std::fabs(nv)) < UV_TWO_POW_53) {
            flags_on(sv, SVp_IOK | SVf_NOK | SVp_NOK);
            // Here the integer is taken from the float: 1000.0 gives 1000 and IOK, while a float
            // with a fraction keeps pIOK only.
            SvIVX(sv) = Zarn_cast_iv(nv);
            if (static_cast<NV>(SvIVX(sv)) == nv) SvIOK_on(sv);
        } else {
            S_sv_2iuv_non_preserve(sv);
        }
        // Text that is not a number, such as "abc", keeps its 0 under the private flags only. A
        // later integer read finds pIOK and returns the cached 0 without a second warning.
        if (!numtype) flags_off(sv, SVf_IOK | SVf_NOK);
        return false;
    }

    if (isGV_with_GP(sv)) return S_glob_2number(sv);
    if (uninit_reportable(sv)) Zarn_report_uninit(sv);
    if (SvTYPE(sv) == SVt_NULL) Zarn_sv_upgrade(sv, SVt_IV);
    return true;
}

// The "0+" method's result when it is not a reference to the same referent.
SV* numeric_overload(SV* sv) {
    if (!SvAMAGIC(sv)) return nullptr;
    SV* tmp = Zarn_amagic_call(sv, nullptr, AMG_NUMER, OVL_NO_RIGHT | OVL_UNARY);
    // A reference to the same referent would call the method again on conversion, without end.
    // Null tells the callers to use the address instead.
    if (tmp && (!SvROK(tmp) || SvRV(tmp) != SvRV(sv))) return tmp;
    return nullptr;
}

// Integer read, shared by the signed and unsigned forms: returns the 64
// bits of the result.
template <bool Unsigned>
U64 integer_read(SV* sv, I32 flags) {
    if (!sv) return 0;
    if (read_uncached(sv)) {
        if ((flags & CONV_GET_MAGIC) && SvGMAGICAL(sv)) Zarn_mg_get(sv);
        // UVX and IVX are the same 64 bits, so one return serves both forms; the signed wrapper
        // casts the result back.
        if (SvIOKp(sv)) return SvUVX(sv);
        if (SvNOKp(sv))
            return Unsigned ? Zarn_cast_uv(SvNVX(sv)) : static_cast<U64>(Zarn_cast_iv(SvNVX(sv)));
        if (SvPOKp(sv) && SvLEN(sv)) {
            UV value = 0;
            const int numtype = S_grok_number_quick(SvPVX(sv), SvCUR(sv), &value);
            if ((numtype & (GROK_IN_UV | GROK_NOT_INT)) == GROK_IN_UV) {
                // The signed form takes IV_MIN to IV_MAX, the unsigned form any UV without a minus
                // sign. The rest, such as "-1" read as unsigned, goes through the float and its
                // cast.
                if (!(numtype & GROK_NEG)) {
                    if (Unsigned || value <= static_cast<UV>(IV_MAX)) return value;
                } else if (!Unsigned && value <= IV_MIN_MAGNITUDE) {
                    return static_cast<U64>(negated(value));
                }
            }
            if (!numtype && Zarn_ckwarn(WARN_NUMERIC)) S_not_a_number(sv);
            const NV nv = Zarn_my_atof(SvPVX(sv));
            return Unsigned ? Zarn_cast_uv(nv) : static_cast<U64>(Zarn_cast_iv(nv));
        }
        if (!SvROK(sv)) {
            if (!SvIOKp(sv) && S_sv_2iuv_common(sv)) return 0;
            return SvUVX(sv);
        }
    } else if (SvTHINKFIRST(sv) && !SvROK(sv)) {
        // A value both READONLY and FAKE is turned into an ordinary one before anything is cached
        // in it. If it is still READONLY and undefined, it gives 0 and is not upgraded.
        if (SvREADONLY(sv) && SvFAKE(sv)) Zarn_sv_force_normal_flags(sv, 0);
        if (SvREADONLY(sv) && is_undefined(sv)) {
            if (Zarn_ckwarn(WARN_UNINITIALIZED)) Zarn_report_uninit(sv);
            return 0;
        }
    }

    if (SvROK(sv)) {
        if (SV* tmp = numeric_overload(sv)) {
            if (SvIOK(tmp)) return SvUVX(tmp);
            return Unsigned ? Zarn_sv_2uv_flags(tmp, CONV_GET_MAGIC)
                            : static_cast<U64>(Zarn_sv_2iv_flags(tmp, CONV_GET_MAGIC));
        }
        return reinterpret_cast<UV>(SvRV(sv));
    }

    if (!SvIOKp(sv) && S_sv_2iuv_common(sv)) return 0;
    return SvUVX(sv);
}

void prepare_integer_store(SV* sv) {
    if (SvTHINKFIRST(sv)) Zarn_sv_force_normal_flags(sv, SV_COW_DROP_PV);
    switch (SvTYPE(sv)) {
        case SVt_NULL:
            // an empty value becomes a bodyless integer, its OK flags off
            SvIV_please_bodyless(sv);
            sv->sv_flags = (sv->sv_flags & ~(SVTYPEMASK | SVf_OK | SVf_IVisUV | SVf_UTF8)) | SVt_IV;
            return;
        case SVt_NV: Zarn_sv_upgrade(sv, SVt_IV); break;
        case SVt_PV: Zarn_sv_upgrade(sv, SVt_PVIV); break;
        default:
            if (cannot_hold_number(sv)) coerce_croak(sv, "integer", OP_DESC);
    }
    // The old forms must lose their flags before the new integer is stored, or the value would
    // still claim its former string or float.
    ok_off(sv);
}

}  // namespace

// ---------------------------------------------------------------- setters

extern "C" void Zarn_sv_setiv(SV* sv, IV i) {
    prepare_integer_store(sv);
    SvIVX(sv) = i;
    SvIOK_on(sv);
    maybe_taint(sv);
}

extern "C" void Zarn_sv_setuv(SV* sv, UV u) {
    // Numbers an IV can hold take the signed path, so this setter turns IsUV on only from 2^63 up.
    if (u <= static_cast<UV>(IV_MAX)) {
        Zarn_sv_setiv(sv, static_cast<IV>(u));
        return;
    }
    // Storing 0 prepares the body, sets IOK and handles taint; the real bits then replace the 0.
    // IsUV has to follow, because the preparation clears it.
    Zarn_sv_setiv(sv, 0);
    flags_on(sv, SVf_IVisUV);
    SvUVX(sv) = u;
}

extern "C" void Zarn_sv_setnv(SV* sv, NV n) {
    if (SvTHINKFIRST(sv)) Zarn_sv_force_normal_flags(sv, SV_COW_DROP_PV);
    switch (SvTYPE(sv)) {
        case SVt_NULL:
        // A type without a float slot is raised to one that has it before NVX is written below.
        case SVt_IV: Zarn_sv_upgrade(sv, SVt_NV); break;
        case SVt_PV:
        case SVt_PVIV: Zarn_sv_upgrade(sv, SVt_PVNV); break;
        default:
            if (cannot_hold_number(sv)) coerce_croak(sv, "number", OP_NAME);
    }
    ok_off(sv);
    SvNVX(sv) = n;
    SvNOK_on(sv);
    maybe_taint(sv);
}

// Set magic has to run after the store, so that its handlers see the new value.
extern "C" void Zarn_sv_setiv_mg(SV* sv, IV i) {
    Zarn_sv_setiv(sv, i);
    if (SvSMAGICAL(sv)) Zarn_mg_set(sv);
}
extern "C" void Zarn_sv_setuv_mg(SV* sv, UV u) {
    Zarn_sv_setuv(sv, u);
    if (SvSMAGICAL(sv)) Zarn_mg_set(sv);
}
extern "C" void Zarn_sv_setnv_mg(SV* sv, NV n) {
    Zarn_sv_setnv(sv, n);
    if (SvSMAGICAL(sv)) Zarn_mg_set(sv);
}

// ---------------------------------------------------------------- reads

extern "C" IV Zarn_sv_2iv_flags(SV* sv, I32 flags) { return static_cast<IV>(integer_read<false>(sv, flags)); }

extern "C" UV Zarn_sv_2uv_flags(SV* sv, I32 flags) { return integer_read<true>(sv, flags); }

namespace {

NV undefined_as_float(SV* sv) {
    if (isGV_with_GP(sv)) {
        S_glob_2number(sv);
        return 0.0;
    }
    if (uninit_reportable(sv)) Zarn_report_uninit(sv);
    return 0.0;
}

NV reference_as_float(SV* sv) {
    if (SV* tmp = numeric_overload(sv)) return SvNOK(tmp) ? SvNVX(tmp) : Zarn_sv_2nv(tmp);
    return static_cast<NV>(reinterpret_cast<UV>(SvRV(sv)));
}

// Caches the float of a parsed string (and its integer when exact).
void cache_string_as_float(SV* sv) {
    UV value = 0;
    const int numtype = S_grok_number_quick(SvPVX(sv), SvCUR(sv), &value);
    if (!SvIOKp(sv) && !numtype && Zarn_ckwarn(WARN_NUMERIC)) S_not_a_number(sv);
    const NV nv = Zarn_my_atof(SvPVX(sv));
    SvNVX(sv) = nv;
    // A negative integer past IV_MIN fits no integer slot, so it keeps only the float. This also
    // means that store_parsed_integer below cannot return false.
    const bool neg_beyond = (numtype & GROK_NEG) && value > IV_MIN_MAGNITUDE;
    if (Zarn_cast_uv(std::fabs(nv)) < UV_TWO_POW_53 || !(numtype & GROK_IN_UV) || neg_beyond) {
        SvNOK_on(sv);
    } else {
        flags_on(sv, SVp_IOK | SVp_NOK);
        store_parsed_integer(sv, numtype, value);
        if (!(numtype & GROK_NOT_INT)) {
            SvIOK_on(sv);
            // "9007199254740993" (2^53 + 1) parses to the float 9007199254740992. Cast back, that
            // differs from the stored integer, so IOK is public and the float stays at pNOK.
            bool exact = nv < TWO_POW_63
                             ? Zarn_cast_iv(nv) == SvIVX(sv)
                             : Zarn_cast_uv(nv) == SvUVX(sv) && SvUVX(sv) != UV_MAX;
            if (exact) flags_on(sv, SVf_NOK);
        }
    }
    if (!numtype) flags_off(sv, SVf_IOK | SVf_NOK);
}

}  // namespace

extern "C" NV Zarn_sv_2nv(SV* sv) {
    if (!sv) return 0.0;
    if (read_uncached(sv)) {
        if (SvGMAGICAL(sv)) Zarn_mg_get(sv);
        if (SvNOKp(sv)) return SvNVX(sv);
        if (SvPOKp(sv) && SvLEN(sv) && !SvIOKp(sv)) {
            if (Zarn_ckwarn(WARN_NUMERIC) && !Zarn_grok_number(SvPVX(sv), SvCUR(sv), nullptr))
                S_not_a_number(sv);
            return Zarn_my_atof(SvPVX(sv));
        }
        if (SvIOKp(sv)) return SvIsUV(sv) ? static_cast<NV>(SvUVX(sv)) : static_cast<NV>(SvIVX(sv));
        if (SvROK(sv)) return reference_as_float(sv);
        return undefined_as_float(sv);
    }
    if (SvTHINKFIRST(sv)) {
        if (SvROK(sv)) return reference_as_float(sv);
        if (SvREADONLY(sv) && SvFAKE(sv)) Zarn_sv_force_normal_flags(sv, 0);
        if (SvREADONLY(sv) && is_undefined(sv)) {
            if (Zarn_ckwarn(WARN_UNINITIALIZED)) Zarn_report_uninit(sv);
            return 0.0;
        }
    }

    // The conversions below write NVX, so the body needs a float slot first. A value that may hold
    // a string goes to PVNV, which has room for both.
    if (SvTYPE(sv) < SVt_NV)
        Zarn_sv_upgrade(sv, SVt_NV);
    else if (SvTYPE(sv) < SVt_PVNV)
        Zarn_sv_upgrade(sv, SVt_PVNV);
    if (SvNOKp(sv)) return SvNVX(sv);

    if (SvIOKp(sv)) {
        const NV nv = SvIsUV(sv) ? static_cast<NV>(SvUVX(sv)) : static_cast<NV>(SvIVX(sv));
        SvNVX(sv) = nv;
        // NOK promises that the float equals the integer. 2^53 + 1 becomes 2^53 as a float and
        // differs when cast back, so it gets pNOK only.
        bool exact = (SvIOK(sv) && SvIsUV(sv)) ? SvUVX(sv) != UV_MAX && Zarn_cast_uv(nv) == SvUVX(sv)
                                               : Zarn_cast_iv(nv) == SvIVX(sv);
        flags_on(sv, exact ? (SVf_NOK | SVp_NOK) : SVp_NOK);
    } else if (SvPOKp(sv) && SvLEN(sv)) {
        cache_string_as_float(sv);
    } else {
        return undefined_as_float(sv);
    }
    return SvNVX(sv);
}

// A result that is itself an overloaded reference is asked in turn, until a plain value comes
// back. If there is no further method, or the same referent returns, the address of the last
// referent is given as a new mortal number.
extern "C" SV* Zarn_sv_2num(SV* sv) {
    if (!SvROK(sv)) return sv;
    SV* cur = sv;
    while (SvAMAGIC(cur)) {
        SV* tmp = Zarn_amagic_call(cur, nullptr, AMG_NUMER, OVL_NO_RIGHT | OVL_UNARY);
        if (!tmp) break;
        if (!SvROK(tmp)) return tmp;
        if (SvRV(tmp) == SvRV(cur)) break;
        cur = tmp;
    }
    return Zarn_sv_2mortal(Zarn_newSVuv(reinterpret_cast<UV>(SvRV(cur))));
}

extern "C" I32 Zarn_looks_like_number(SV* sv) {
    const char* s;
    STRLEN len;
    if (SvPOK(sv)) {
        s = SvPVX(sv);
        len = SvCUR(sv);
    } else if (SvPOKp(sv)) {
        s = Zarn_sv_2pv_flags(sv, &len, CONV_GET_MAGIC);
    } else {
        // Without a string there is nothing to parse: any numeric flag gives a nonzero answer, and
        // a value with none gives 0.
        return static_cast<I32>(SvFLAGS(sv) & (SVf_NOK | SVp_NOK | SVf_IOK | SVp_IOK));
    }
    return Zarn_grok_number(s, len, nullptr);
}
