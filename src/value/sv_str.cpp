// String conversion: the string form of numbers, references, globs and
// undefined values; truth; and the conversions between byte and UTF-8
// strings that keep the UTF8 flag truthful.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "value/gv.h"
#include "value/hv.h"
#include "value/mg.h"
#include "compile/cop.h"
#include "value/overload.h"
#include "regex/regexp.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "value/utf8.h"
#include "base/util.h"
#include "base/zarn_types.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/numeric.h"
#include "value/sv_uninit.h"
#include "value/sv_recode.h"

namespace {

constexpr STRLEN FLOAT_BUFFER = 35;  // room for every 15-digit float text

// The float text: 15 significant digits, no trailing zeros or point.
int S_gconvert(NV nv, char* buf, size_t size) { return snprintf(buf, size, "%.15g", nv); }

inline void flags_on(SV* sv, U32 f) { sv->sv_flags |= f; }
inline void flags_off(SV* sv, U32 f) { sv->sv_flags &= ~f; }

// Callers must not write through this pointer: it is the shared constant "".
char* empty_string() { return const_cast<char*>(""); }

inline void set_len(STRLEN* lp, STRLEN len) {
    if (lp) *lp = len;
}

// Copies text of len bytes (plus its NUL) into the value's own buffer.
char* store_text(SV* sv, const char* text, STRLEN len) {
    // The text must not lie in the value's own buffer, which growing may move. The string flag is
    // left to the caller, who turns on the public or the private one.
    char* s = Zarn_sv_grow(sv, len + 1);
    memcpy(s, text, len);
    s[len] = '\0';
    SvCUR(sv) = len;
    return s;
}

// Decimal digits written backwards so that they end at buf_end.
char* S_uiv_2buf(char* buf_end, IV iv, UV uv, bool is_uv, char** peob) {
    // No NUL is written: the length is *peob minus the returned pointer. For -42 the 2 goes in
    // first, then the 4, then the sign.
    char* ptr = buf_end;
    *peob = buf_end;
    bool negative = false;
    UV u;
    if (is_uv) {
        u = uv;
    } else if (iv >= 0) {
        u = static_cast<UV>(iv);
    } else {
        u = 0 - static_cast<UV>(iv);
        negative = true;
    }
    // The body runs once even for 0, which gives "0" and not an empty text.
    do {
        *--ptr = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (negative) *--ptr = '-';
    return ptr;
}

// A block that lives until the current scope ends.
char* scope_block(size_t size) {
    char* block = static_cast<char*>(Zarn_safesysmalloc(size));
    Zarn_save_pushptr(block, SK_FREE_PV);
    return block;
}

void utf8_like(SV* sv, bool utf8) {
    if (utf8)
        SvUTF8_on(sv);
    else
        SvUTF8_off(sv);
}

// Gives the overloaded text, the pattern of a compiled regexp, or a text such as Foo=HASH(0x1f).
// The string is not cached in the reference, but the reference's UTF8 flag may be changed to match
// it, since that is how the caller learns the encoding.
char* reference_text(SV* sv, STRLEN* lp, I32 flags) {
    SV* referent = SvRV(sv);
    if (referent && SvAMAGIC(sv)) {
        SV* tmp = Zarn_amagic_call(sv, nullptr, AMG_STRING, OVL_NO_RIGHT | OVL_UNARY);
        // A result that refers to the same referent falls through to the default text; converting
        // it would call the method again without end.
        if (tmp && (!SvROK(tmp) || SvRV(tmp) != referent)) {
            char* pv;
            if (SvPOK(tmp)) {
                pv = SvPVX(tmp);
                set_len(lp, SvCUR(tmp));
            } else {
                pv = Zarn_sv_2pv_flags(tmp, lp, flags);
            }
            utf8_like(sv, SvUTF8(tmp));
            return pv;
        }
    }
    if (!referent) {
        char* block = scope_block(sizeof "NULLREF");
        memcpy(block, "NULLREF", sizeof "NULLREF");
        set_len(lp, sizeof "NULLREF" - 1);
        return block;
    }
    if (SvTYPE(referent) == SVt_REGEXP) {
        utf8_like(sv, SvUTF8(referent));
        if (U32 evals = RxCODE_BLOCKS(referent)) ZN_reginterp_cnt += static_cast<I32>(evals);
        set_len(lp, SvCUR(referent));
        return SvPVX(referent);
    }

    const char* type = Zarn_sv_reftype(referent, 0);
    const STRLEN typelen = strlen(type);
    const char* classname = nullptr;
    if (SvOBJECT(referent)) {
        HV* stash = SvSTASH(referent);
        const char* name = stash ? HvNAME_get(stash) : nullptr;
        if (name) {
            classname = name;
            utf8_like(sv, HvNAME_is_text(stash));
        } else {
            classname = "__ANON__";
        }
    }
    const STRLEN classlen = classname ? strlen(classname) : 0;
    // The 22 is "=", "(", "0x", up to 16 hex digits, ")" and the NUL; without a class name the "="
    // goes. Foo and HASH need 3 + 4 + 22 = 29 bytes.
    const size_t size = classname ? classlen + typelen + 22 : typelen + 21;
    char* block = scope_block(size);
    // The text is written from the end back, as the number of hex digits is not known beforehand.
    // It may therefore start inside the block, so the returned pointer must not be used to free
    // it.
    char* const end = block + size - 1;
    char* p = end;
    *p = '\0';
    *--p = ')';
    UV addr = reinterpret_cast<UV>(referent);
    do {
        *--p = ZN_hexdigit[addr & 0xF];
        addr >>= 4;
    } while (addr);
    *--p = 'x';
    *--p = '0';
    *--p = '(';
    p -= typelen;
    memcpy(p, type, typelen);
    if (classname) {
        *--p = '=';
        p -= classlen;
        memcpy(p, classname, classlen);
    }
    set_len(lp, static_cast<STRLEN>(end - p));
    return p;
}

char* glob_or_undefined_text(SV* sv, STRLEN* lp, I32 flags) {
    if (isGV_with_GP(sv)) {
        // The name lives in a mortal, so the returned pointer lasts only until temporaries are
        // freed.
        SV* name = Zarn_sv_newmortal();
        const U32 fake = SvFLAGS(sv) & SVf_FAKE;
        flags_off(sv, SVf_FAKE);
        Zarn_gv_efullname4(name, sv, "*", true);
        flags_on(sv, fake);
        set_len(lp, SvCUR(name));
        return SvPVX(name);
    }
    set_len(lp, 0);
    // With this flag the caller can tell undefined from empty, and no warning is given.
    if (flags & CONV_UNDEF_NULL) return nullptr;
    if (!ZN_localizing && !SvFLAG(sv, SVs_PADTMP) && Zarn_ckwarn(WARN_UNINITIALIZED))
        Zarn_report_uninit(sv);
    if (SvTYPE(sv) == SVt_NULL) Zarn_sv_upgrade(sv, SVt_PV);
    return empty_string();
}

// A magical value's number text, kept with pPOK only.
char* magical_number_text(SV* sv, STRLEN* lp) {
    char tbuf[64];
    int len;
    if (SvIOKp(sv))
        len = SvIsUV(sv) ? snprintf(tbuf, sizeof tbuf, "%lu", static_cast<unsigned long>(SvUVX(sv)))
                         : snprintf(tbuf, sizeof tbuf, "%ld", static_cast<long>(SvIVX(sv)));
    else
        len = S_gconvert(SvNVX(sv), tbuf, sizeof tbuf);
    if (SvTYPE(sv) < SVt_PV) Zarn_sv_upgrade(sv, SVt_PV);
    char* s = store_text(sv, tbuf, static_cast<STRLEN>(len));
    flags_on(sv, SVp_POK);
    set_len(lp, static_cast<STRLEN>(len));
    return s;
}

}  // namespace

// Magic, ready strings, references and read-only undefined values are dealt with first, in that
// order. A number that gets past them is converted and cached with POK, so the next read returns
// the stored text.
extern "C" char* Zarn_sv_2pv_flags(SV* sv, STRLEN* lp, I32 flags) {
    if (!sv) {
        set_len(lp, 0);
        return empty_string();
    }
    if (SvGMAGICAL(sv)) {
        // Magic must run before the flags are tested, since it may replace the value. A caller
        // that leaves the flag out gets the form already held.
        if (flags & CONV_GET_MAGIC) Zarn_mg_get(sv);
        if (SvPOKp(sv)) {
            set_len(lp, SvCUR(sv));
            return SvPVX(sv);
        }
        if (SvIOKp(sv) || SvNOKp(sv)) return magical_number_text(sv, lp);
        if (SvROK(sv)) return reference_text(sv, lp, flags);
        return glob_or_undefined_text(sv, lp, flags);
    }
    if (SvPOK(sv) && !SvROK(sv)) {
        // A plain string: callers usually take it directly, but one that
        // does not must still get the string, never an empty text.
        set_len(lp, SvCUR(sv));
        return SvPVX(sv);
    }
    if (SvTHINKFIRST(sv)) {
        if (SvROK(sv)) return reference_text(sv, lp, flags);
        // An undefined read-only value must stop here, because the general path may upgrade its
        // type.
        if (SvREADONLY(sv) && !SvOK(sv)) {
            set_len(lp, 0);
            if (flags & CONV_UNDEF_NULL) return nullptr;
            if (Zarn_ckwarn(WARN_UNINITIALIZED)) Zarn_report_uninit(sv);
            return empty_string();
        }
    }

    char* s;
    // A private integer beside a float may be only its cut-off form: 3.5 once read as an integer
    // holds 3 with pIOK, and its text must still be "3.5". A public integer is exact and goes
    // first.
    if (SvIOK(sv) || (SvIOKp(sv) && !SvNOKp(sv))) {
        if (SvTYPE(sv) < SVt_PVIV) Zarn_sv_upgrade(sv, SVt_PVIV);
        // 24 bytes are enough: UV_MAX has 20 digits, and IV_MIN has 19 and a sign.
        char buf[24];
        char* end;
        char* digits = S_uiv_2buf(buf + sizeof buf, SvIVX(sv), SvUVX(sv), SvIsUV(sv), &end);
        s = store_text(sv, digits, static_cast<STRLEN>(end - digits));
    } else if (SvNOKp(sv)) {
        // Growing the buffer and formatting may change errno, so it is put back and a mere string
        // read leaves no trace there.
        const int saved_errno = errno;
        if (SvTYPE(sv) < SVt_PVNV) Zarn_sv_upgrade(sv, SVt_PVNV);
        s = Zarn_sv_grow(sv, FLOAT_BUFFER);
        int len = S_gconvert(SvNVX(sv), s, SvLEN(sv) ? SvLEN(sv) : FLOAT_BUFFER);
        errno = saved_errno;
        SvCUR(sv) = static_cast<STRLEN>(len);
    } else {
        return glob_or_undefined_text(sv, lp, flags);
    }
    SvPOK_on(sv);
    set_len(lp, SvCUR(sv));
    return s;
}

// The stash's name as the script sees it: its bytes, UTF-8 when the name was
// given as UTF-8 text; "__ANON__" for a stash without a name.
extern "C" void Zarn_sv_set_stash_name(SV* sv, HV* stash) {
    const HEK* name = stash && SvOOK(stash) ? HvAUX(stash)->xhv_name : nullptr;
    if (name)
        Zarn_sv_setpvn(sv, HEK_KEY(name), static_cast<STRLEN>(HEK_LEN(name)));
    else
        Zarn_sv_setpvn(sv, "__ANON__", 8);
    utf8_like(sv, name && HvNAME_is_text(stash));
}

extern "C" void Zarn_sv_copypv(SV* dsv, SV* ssv) {
    STRLEN len;
    const char* s = SvPV_flags(ssv, len, CONV_GET_MAGIC);
    Zarn_sv_setpvn(dsv, s, len);
    // The flag is read after SvPV_flags, because converting ssv can change it, as with an
    // overloaded reference.
    utf8_like(dsv, SvUTF8(ssv));
}

extern "C" char* Zarn_sv_2pvbyte(SV* sv, STRLEN* lp) {
    // This changes sv itself, not a copy. A character above 0xFF croaks, since fail_ok is false.
    Zarn_sv_utf8_downgrade(sv, false);
    STRLEN len;
    char* s = SvPV_flags(sv, len, CONV_GET_MAGIC);
    set_len(lp, len);
    return s;
}

extern "C" char* Zarn_sv_2pvutf8(SV* sv, STRLEN* lp) {
    Zarn_sv_utf8_upgrade_flags_grow(sv, CONV_GET_MAGIC, 0);
    STRLEN len;
    char* s = SvPV_flags(sv, len, CONV_GET_MAGIC);
    set_len(lp, len);
    return s;
}

// A reference follows its overloaded truth, or else its pointer. After that a string decides
// before an integer and an integer before a float, and the private flags are enough for each.
extern "C" bool Zarn_sv_2bool(SV* sv) {
    if (SvGMAGICAL(sv)) Zarn_mg_get(sv);
    if (!SvOK(sv)) return false;
    if (SvROK(sv)) {
        if (SvAMAGIC(sv)) {
            SV* tmp = Zarn_amagic_call(sv, nullptr, AMG_BOOL, OVL_NO_RIGHT | OVL_UNARY);
            if (tmp && (!SvROK(tmp) || SvRV(tmp) != SvRV(sv))) return SvTRUE(tmp);
        }
        return SvRV(sv) != nullptr;
    }
    if (SvPOKp(sv)) return SvTRUE_pvn(SvPVX(sv), SvCUR(sv));
    if (SvIOKp(sv)) return SvIVX(sv) != 0;
    if (SvNOKp(sv)) return SvNVX(sv) != 0.0;
    return isGV_with_GP(sv);
}

// ---------------------------------------------------------------- UTF-8 flag

namespace {

inline void grow_by_extra(SV* sv, STRLEN extra) {
    if (extra) Zarn_sv_grow(sv, SvCUR(sv) + extra);
}

// Latin-1 bytes from first_high on become two-byte UTF-8 sequences.
void upgrade_bytes(SV* sv, U8* first_high, STRLEN extra) {
    U8* const start = reinterpret_cast<U8*>(SvPVX(sv));
    U8* const end = start + SvCUR(sv);
    const STRLEN before = static_cast<STRLEN>(first_high - start);
    // The worst case doubles each byte from first_high on. "ab" followed by 0xE9 needs 2 * 1 + 2 +
    // 1 = 5 bytes with no extra: 61 62 C3 A9 00.
    const STRLEN size = 2 * static_cast<STRLEN>(end - first_high) + before + 1 + extra;

    if (SvLEN(sv) < size) {
        U8* dst = static_cast<U8*>(Zarn_safesysmalloc(size));
        memcpy(dst, start, before);
        U8* d = dst + before;
        for (const U8* t = first_high; t < end; ++t) {
            U8 c = *t;
            if (c & 0x80) {
                *d++ = static_cast<U8>(0xC0 | (c >> 6));
                *d++ = static_cast<U8>(0x80 | (c & 0x3F));
            } else {
                *d++ = c;
            }
        }
        *d = '\0';
        // The offset is undone after the copy, since start and end point into the old text, and
        // before the free, which needs the real beginning of the buffer.
        if (SvOOK(sv)) Zarn_sv_backoff(sv);
        if (SvLEN(sv)) Zarn_safesysfree(SvPVX(sv));
        SvPVX(sv) = reinterpret_cast<char*>(dst);
        SvLEN(sv) = size;
        SvCUR(sv) = static_cast<STRLEN>(d - dst);
        return;
    }

    STRLEN high = 0;
    for (const U8* t = first_high; t < end; ++t) high += *t >> 7;
    U8* d = end + high;
    *d = '\0';
    // Working from back to front keeps d at or past t, so no byte is overwritten before it has
    // been read.
    for (const U8* t = end; t > first_high;) {
        U8 c = *--t;
        if (c & 0x80) {
            *--d = static_cast<U8>(0x80 | (c & 0x3F));
            *--d = static_cast<U8>(0xC0 | (c >> 6));
        } else {
            *--d = c;
        }
    }
    SvCUR(sv) += high;
}

}  // namespace

extern "C" STRLEN Zarn_sv_utf8_upgrade_flags_grow(SV* sv, I32 flags, STRLEN extra) {
    if (sv == &ZN_sv_undef) return 0;
    if (!SvPOK(sv)) {
        STRLEN len = 0;
        // A read-only value that holds something is only read as text here; other values are
        // forced into strings in place.
        if (SvREADONLY(sv) && (SvPOKp(sv) || SvIOKp(sv) || SvNOKp(sv))) {
            Zarn_sv_2pv_flags(sv, &len, flags);
            if (SvUTF8(sv)) {
                grow_by_extra(sv, extra);
                return len;
            }
        } else {
            Zarn_sv_pvn_force_flags(sv, &len, flags & CONV_GET_MAGIC);
        }
    }
    if (SvUTF8(sv)) {
        grow_by_extra(sv, extra);
        return SvCUR(sv);
    }
    if (SvREADONLY(sv) && SvFAKE(sv)) Zarn_sv_force_normal_flags(sv, 0);
    // With a source encoding in force the bytes are decoded through it and not taken as Latin-1,
    // unless UTF8_NO_ENCODING is passed.
    if (ZN_encoding && !(flags & UTF8_NO_ENCODING)) {
        Zarn_sv_recode_to_utf8(sv, ZN_encoding);
        grow_by_extra(sv, extra);
        return SvCUR(sv);
    }
    if (SvCUR(sv) == 0) {
        if (extra) Zarn_sv_grow(sv, extra);
    } else {
        U8* s = reinterpret_cast<U8*>(SvPVX(sv));
        U8* const e = s + SvCUR(sv);
        U8* t = s;
        while (t < e && !(*t & 0x80)) ++t;
        // ASCII text has the same bytes in both forms, so here turning the flag on is the whole
        // conversion.
        if (t == e && !(flags & UTF8_FORCE_UPGRADE)) {
            SvUTF8_on(sv);
            return SvCUR(sv);
        }
        if (t < e) upgrade_bytes(sv, t, extra);
        else grow_by_extra(sv, extra);
    }
    SvUTF8_on(sv);
    return SvCUR(sv);
}

extern "C" bool Zarn_sv_utf8_downgrade(SV* sv, bool fail_ok) {
    if (SvPOKp(sv) && SvUTF8(sv) && SvCUR(sv)) {
        if (SvREADONLY(sv) && SvFAKE(sv)) Zarn_sv_force_normal_flags(sv, 0);
        STRLEN len;
        U8* s;
        if (SvPOK(sv)) {
            s = reinterpret_cast<U8*>(SvPVX(sv));
            len = SvCUR(sv);
        } else {
            s = reinterpret_cast<U8*>(Zarn_sv_2pv_flags(sv, &len, CONV_GET_MAGIC));
        }
        // The bytes are converted in place and len is updated: C3 A9 becomes E9, and 2 becomes 1.
        // When a character does not fit a byte, fail_ok chooses between returning false, with the
        // UTF8 flag still on, and croaking.
        if (!Zarn_utf8_to_bytes(s, &len)) {
            if (fail_ok) return false;
            if (ZN_op) Zarn_croak("Wide character in %s", OP_DESC(ZN_op));
            Zarn_croak("Wide character");
        }
        SvCUR(sv) = len;
    }
    SvUTF8_off(sv);
    return true;
}

extern "C" void Zarn_sv_utf8_encode(SV* sv) {
    if (SvREADONLY(sv) && SvFAKE(sv)) Zarn_sv_force_normal_flags(sv, 0);
    if (SvREADONLY(sv)) Zarn_croak("%s", ZN_no_modify);
    Zarn_sv_utf8_upgrade_flags_grow(sv, CONV_GET_MAGIC, 0);
    // Only the flag goes; the bytes stay UTF-8 and now count as separate characters, so a lone
    // 0xE9 ends as a string of two, C3 and A9.
    SvUTF8_off(sv);
}

extern "C" bool Zarn_sv_utf8_decode(SV* sv) {
    if (!SvPOKp(sv)) return true;
    // Text already flagged is first brought down to bytes. If a character is too wide for that,
    // there are no bytes to decode and the answer is false.
    if (!Zarn_sv_utf8_downgrade(sv, true)) return false;
    const U8* c = reinterpret_cast<const U8*>(SvPVX(sv));
    const U8* const e = c + SvCUR(sv);
    // The count takes in the trailing NUL, itself valid UTF-8. On failure the string stays as
    // bytes with the flag off.
    if (!Zarn_is_utf8_string(c, SvCUR(sv) + 1)) return false;
    for (; c < e; ++c) {
        if (*c & 0x80) {
            SvUTF8_on(sv);
            break;
        }
    }
    return true;
}

// ---------------------------------------------------------------- a value's text as a new C string
extern "C" char* Zarn_savesvpv(SV* sv) {
    // The caller owns the copy, which comes from Zarn_safesysmalloc. Copying by length keeps any
    // NUL inside the text, and one more is added at the end.
    STRLEN len;
    const char* pv;
    if (SvPOK(sv)) {
        pv = SvPVX(sv);
        len = SvCUR(sv);
    } else {
        pv = Zarn_sv_2pv_flags(sv, &len, SV_GMAGIC);
    }
    char* copy = static_cast<char*>(Zarn_safesysmalloc(len + 1));
    memcpy(copy, pv, len);
    copy[len] = '\0';
    return copy;
}
