// The UTF-8 codec of Encode::utf8 (checks and copies UTF-8 instead of
// walking a table) and the functions of package Encode that look at or
// change a string's UTF8 flag.
#include <cstring>

#include "zarn.h"
#include "xsub.h"
#include "encode_internal.h"
#include "utf8_scan.h"

// Conversions of a byte string in a named encoding: not provided.
extern "C" void _encoded_bytes_to_utf8(SV* sv, const char* encoding);
extern "C" void _encoded_utf8_to_bytes(SV* sv, const char* encoding);

namespace {

constexpr U32 UTF8_LAX_FLAGS = 0x279;     // surrogates, U+FFFF and large values pass
constexpr U32 UTF8_STRICT_FLAGS = 0x200;  // check only, nothing extra accepted
constexpr UV UNICODE_LAST = 0x10FFFF;
constexpr U8 REPLACEMENT_UTF8[] = {0xEF, 0xBF, 0xBD};

// The value undef stands for: a fresh empty string in place of the
// immortal undefined value, which must not be changed.
SV* source_value(SV* src) { return src == &ZN_sv_undef ? Zarn_sv_2mortal(Zarn_newSVpvn("", 0)) : src; }

// A new plain string with room for at least len bytes.
SV* new_result(STRLEN len) {
    SV* out = Zarn_newSVpvn("", 0);
    Zarn_sv_grow(out, (len ? len : 1) + 1);
    return out;
}

// True when the object is a hash whose "strict_utf8" entry is true.
bool strict_utf8(SV* obj) {
    if (!SvROK(obj) || SvTYPE(SvRV(obj)) != SVt_PVHV) return false;
    SV** slot = hv_fetch(reinterpret_cast<HV*>(SvRV(obj)), "strict_utf8", 11, false);
    return slot && *slot && Zarn_sv_true(*slot);
}

// Keeps in src only the bytes from `rest` to `end` (none: empty).
void keep_rest(SV* src, const U8* rest, const U8* end) {
    const STRLEN len = static_cast<STRLEN>(end - rest);
    if (len) {
        Zarn_sv_setpvn(src, reinterpret_cast<const char*>(rest), len);
    } else if (SvPOK(src)) {
        SvCUR(src) = 0;
        *SvPVX(src) = '\0';
    } else {
        Zarn_sv_setpvn(src, "", 0);
    }
    SvSETMAGIC(src);
}

// Appends the substitute for an error of value v and length len.
void append_substitute(SV* dst, int check, SV* fallback, UV v, STRLEN len, bool encoding) {
    const unsigned long value = static_cast<unsigned long>(v);
    if (!(check & (ENCODE_ZARNQQ | ENCODE_HTMLCREF | ENCODE_XMLCREF))) {
        Zarn_sv_catpvn_flags(dst, reinterpret_cast<const char*>(REPLACEMENT_UTF8), sizeof REPLACEMENT_UTF8, 0);
        return;
    }
    SV* sub;
    if (SvOK(fallback))
        sub = encode_fallback_cb(v, fallback);
    else if (check & ENCODE_ZARNQQ)
        sub = len == 1 ? Zarn_newSVpvf("\\x%02lX", value) : Zarn_newSVpvf("\\x{%04lX}", value);
    else if (check & ENCODE_HTMLCREF)
        sub = Zarn_newSVpvf("&#%lu;", value);
    else
        sub = Zarn_newSVpvf("&#x%lx;", value);
    Zarn_sv_2mortal(sub);
    STRLEN slen = 0;
    const char* s = SvPV(sub, slen);
    if (encoding || SvUTF8(sub)) {
        Zarn_sv_catpvn_flags(dst, s, slen, 0);
        return;
    }
    U8* up = Zarn_bytes_to_utf8(reinterpret_cast<const U8*>(s), &slen);
    Zarn_sv_catpvn_flags(dst, reinterpret_cast<const char*>(up), slen, 0);
    Zarn_safesysfree(up);
}

// The end of the stretch from p on that both checkers pass as it is: ASCII
// and well-formed characters that are scalar values other than U+FFFF.
const U8* accepted_run_end(const U8* p, const U8* end) {
    while (p < end) {
        if (*p < 0x80) {
            p = encode_scan::ascii_run_end(p + 1, end);
            continue;
        }
        UV cp = 0;
        const STRLEN n = encode_scan::scalar_utf8(p, end, &cp);
        if (!n || cp == 0xFFFF) break;
        p += n;
    }
    return p;
}

// The checker: copies well-formed UTF-8 from s to end into dst, a stretch
// between errors at a time, and applies the check policy to every malformed
// or rejected sequence.  Returns where it stopped (end, or an error's or a
// cut-off character's first byte).
const U8* process_utf8(SV* dst, const U8* s, const U8* end, SV* check_sv, bool encoding, bool strict,
                       bool stop_at_partial) {
    SV* fallback = nullptr;
    const int check = encode_check_of(check_sv, &fallback);
    Zarn_sv_setpvn(dst, "", 0);
    SvUTF8_off(dst);
    const U8* p = s;
    const U8* clean = s;  // start of the stretch not yet copied
    auto flush = [&] {
        if (p > clean) Zarn_sv_catpvn_flags(dst, reinterpret_cast<const char*>(clean), static_cast<STRLEN>(p - clean), 0);
    };
    while (p < end) {
        p = accepted_run_end(p, end);
        if (p == end) break;
        const U8 b = *p;
        UV value = b;
        STRLEN len = 1;
        if (b >= 0xC0 && b <= 0xFD) {
            const STRLEN n = UTF8SKIP(p);
            if (n > static_cast<STRLEN>(end - p)) {
                if (stop_at_partial || (check & ENCODE_STOP_AT_PARTIAL)) break;
                // else: the lead byte alone is the error
            } else {
                STRLEN got = 0;
                if (strict) {
                    const UV uv = Zarn_utf8n_to_uvuni(p, n, &got, UTF8_STRICT_FLAGS);
                    if (got == n && uv <= UNICODE_LAST) {
                        p += n;
                        continue;
                    }
                    const UV lax = Zarn_utf8n_to_uvuni(p, n, &got, UTF8_LAX_FLAGS);
                    if (got == n) {
                        value = lax;
                        len = n;
                    }
                } else {
                    Zarn_utf8n_to_uvuni(p, n, &got, UTF8_LAX_FLAGS);
                    if (got == n) {
                        p += n;
                        continue;
                    }
                }
            }
        }
        // An error of value `value` and length `len`.
        flush();
        const unsigned long v = static_cast<unsigned long>(value);
        if (check & ENCODE_DIE_ON_ERR) {
            if (encoding) Zarn_croak("\"\\x{%04lx}\" does not map to %s", v, "utf8");
            Zarn_croak("%s \"\\x%02lX\" does not map to Unicode", "utf8", v);
        }
        if (check & ENCODE_WARN_ON_ERR) {
            if (encoding)
                Zarn_warner(packWARN(WARN_UTF8), "\"\\x{%04lx}\" does not map to %s", v, "utf8");
            else
                Zarn_warner(packWARN(WARN_UTF8), "%s \"\\x%02lX\" does not map to Unicode", "utf8", v);
        }
        clean = p;
        if (check & ENCODE_RETURN_ON_ERR) break;
        append_substitute(dst, check, fallback, value, len, encoding);
        p += len;
        clean = p;
    }
    flush();
    *SvEND(dst) = '\0';
    return p;
}

// True when every character of the UTF-8 text s is below 0x100.
bool fits_bytes(const U8* s, STRLEN len) {
    bool is_utf8 = true;
    U8* bytes = Zarn_bytes_from_utf8(s, &len, &is_utf8);
    if (is_utf8) return false;
    Zarn_safesysfree(bytes);
    return true;
}

// The object's renewed() result, low 8 bits: true once a layer owns it.
bool renewed(SV* obj) {
    Zarn_push_scope();
    save_tmps();
    SV** sp = ZN_stack_sp;
    push_mark(sp);
    sp = stack_extend(sp, 1);
    *++sp = obj;
    ZN_stack_sp = sp;
    const I32 count = Zarn_call_method("renewed", G_SCALAR);
    bool result = false;
    if (count == 1) result = (SvIV(*ZN_stack_sp) & 0xFF) != 0;
    ZN_stack_sp -= count > 0 ? count : 0;
    free_tmps();
    Zarn_pop_scope();
    return result;
}

void XS_Encode__utf8_decode_xs(CV*) {
    const XsArgs args = xs_begin();
    SV* obj = args[0];
    SV* src = source_value(args[1]);
    SV* check_sv = args.items > 2 ? args[2] : &ZN_sv_no;
    SV* fallback = nullptr;
    const int check = encode_check_of(check_sv, &fallback);
    const bool stop_at_partial = renewed(obj);
    STRLEN slen = 0;
    const U8* s = reinterpret_cast<const U8*>(SvPV(src, slen));
    if (SvUTF8(src)) {
        // Wide characters are refused before the source is touched, so a
        // read-only source gets this error too.
        if (!fits_bytes(s, slen)) Zarn_croak("Cannot decode string with wide characters");
        // Bytes given as characters: back to bytes, in place.
        char* buf = Zarn_sv_pvn_force_flags(src, &slen, CONV_GET_MAGIC);
        STRLEN len = slen;
        if (!Zarn_utf8_to_bytes(reinterpret_cast<U8*>(buf), &len))
            Zarn_croak("Cannot decode string with wide characters");
        SvCUR(src) = len;
        SvUTF8_off(src);
        s = reinterpret_cast<const U8*>(SvPVX(src));
        slen = len;
    }
    SV* dst = Zarn_sv_2mortal(new_result(slen));
    const U8* end = s + slen;
    const U8* stop = process_utf8(dst, s, end, check_sv, false, strict_utf8(obj), stop_at_partial);
    if (check && !(check & ENCODE_LEAVE_SRC)) keep_rest(src, stop, end);
    SvUTF8_on(dst);
    xs_return_one(args, dst);
}

void XS_Encode__utf8_encode_xs(CV*) {
    const XsArgs args = xs_begin();
    SV* obj = args[0];
    SV* check_sv = args.items > 2 ? args[2] : &ZN_sv_no;
    SV* fallback = nullptr;
    const int check = encode_check_of(check_sv, &fallback);
    SV* src = source_value(args[1]);
    STRLEN slen = 0;
    const U8* s = reinterpret_cast<const U8*>(SvPV(src, slen));
    const U8* end = s + slen;
    SV* dst = Zarn_sv_2mortal(new_result(slen));
    const U8* stop = end;
    if (SvUTF8(src)) {
        if (strict_utf8(obj))
            stop = process_utf8(dst, s, end, check_sv, true, true, false);
        else
            Zarn_sv_setpvn(dst, reinterpret_cast<const char*>(s), slen);
    } else {
        if (slen > (SIZE_MAX - 1) / 2) Zarn_croak("%s", ZN_memory_wrap);
        U8* d = reinterpret_cast<U8*>(Zarn_sv_grow(dst, 2 * slen + 1));
        for (const U8* p = s; p < end; ++p) {
            if (*p < 0x80) {
                *d++ = *p;
            } else {
                *d++ = static_cast<U8>(0xC0 | (*p >> 6));
                *d++ = static_cast<U8>(0x80 | (*p & 0x3F));
            }
        }
        SvCUR(dst) = static_cast<STRLEN>(d - reinterpret_cast<U8*>(SvPVX(dst)));
        *d = '\0';
    }
    if (check && !(check & ENCODE_LEAVE_SRC)) keep_rest(src, stop, end);
    SvOK_off_flags(dst);
    SvPOK_on(dst);
    xs_return_one(args, dst);
}

// _bytes_to_utf8(sv, ...): sv's bytes as UTF-8 in place; the new length.
void XS_Encode__bytes_to_utf8(CV*) {
    const XsArgs args = xs_begin();
    SV* sv = args[0];
    if (args.items == 2) {
        STRLEN len = 0;
        _encoded_bytes_to_utf8(sv, SvPV(args[1], len));
    }
    STRLEN len = 0;
    const U8* s = reinterpret_cast<const U8*>(SvPV(sv, len));
    U8* converted = Zarn_bytes_to_utf8(s, &len);
    Zarn_sv_setpvn(sv, reinterpret_cast<const char*>(converted), len);
    Zarn_safesysfree(converted);
    SvUTF8_on(sv);
    SvSETMAGIC(sv);
    xs_return_one(args, Zarn_sv_2mortal(Zarn_newSViv(static_cast<IV>(len))));
}

// _utf8_to_bytes(sv, ...): sv's UTF-8 as bytes in place; the new length,
// 0 (sv unchanged) when it holds a malformed or wide character.
void XS_Encode__utf8_to_bytes(CV*) {
    const XsArgs args = xs_begin();
    SV* sv = args[0];
    if (args.items >= 2) {
        STRLEN len = 0;
        _encoded_utf8_to_bytes(sv, SvPV(args[1], len));
    }
    STRLEN len = 0;
    SvPV(sv, len);
    // Convert a copy, so that a failure leaves sv as it was.
    SV* copy = Zarn_sv_2mortal(Zarn_newSVsv(sv));
    STRLEN clen = 0;
    char* buf = Zarn_sv_pvn_force_flags(copy, &clen, 0);
    STRLEN newlen = clen;
    IV result = 0;
    if (Zarn_utf8_to_bytes(reinterpret_cast<U8*>(buf), &newlen)) {
        Zarn_sv_setpvn(sv, buf, newlen);
        SvUTF8_off(sv);
        SvSETMAGIC(sv);
        result = static_cast<IV>(newlen);
    }
    xs_return_one(args, Zarn_sv_2mortal(Zarn_newSViv(result)));
}

void XS_Encode_is_utf8(CV*) {
    const XsArgs args = xs_begin();
    SV* sv = args[0];
    const bool check = args.items > 1 && Zarn_sv_true(args[1]);
    if (SvGMAGICAL(sv)) sv = Zarn_sv_2mortal(Zarn_newSVsv(sv));
    bool result = SvUTF8(sv);
    if (result && check) {
        STRLEN len = 0;
        const char* s = SvPV(sv, len);
        result = len == 0 || Zarn_is_utf8_string(reinterpret_cast<const U8*>(s), len);
    }
    xs_return_one(args, result ? &ZN_sv_yes : &ZN_sv_no);
}

// _plain_text(sv, utf8): whether sv is a plain string, with no magic, not
// a reference, whose UTF8 flag is on (utf8 true) or off: a value the codecs
// may read where it lies, without running any of its magic.
void XS_Encode__plain_text(CV*) {
    const XsArgs args = xs_begin();
    SV* sv = args[0];
    const bool plain = SvTYPE(sv) <= SVt_PVMG && !SvMAGICAL(sv) && !SvROK(sv) && SvPOK(sv) &&
                       static_cast<bool>(SvUTF8(sv)) == Zarn_sv_true(args[1]);
    xs_return_one(args, plain ? &ZN_sv_yes : &ZN_sv_no);
}

// Sets or clears the UTF8 flag of a string; the flag's previous bit value,
// or undef (nothing changed) for a value that holds no string.
void set_utf8_flag(bool on) {
    const XsArgs args = xs_begin();
    SV* sv = args[0];
    if (!SvPOKp(sv)) {
        xs_return_one(args, &ZN_sv_undef);
        return;
    }
    SV* was = Zarn_sv_2mortal(Zarn_newSViv(SvUTF8(sv) ? static_cast<IV>(SVf_UTF8) : 0));
    if (on)
        SvUTF8_on(sv);
    else
        SvUTF8_off(sv);
    xs_return_one(args, was);
}

void XS_Encode__utf8_on(CV*) { set_utf8_flag(true); }
void XS_Encode__utf8_off(CV*) { set_utf8_flag(false); }

constexpr XsSub UTILITY_SUBS[] = {
    {"Encode::_bytes_to_utf8", XS_Encode__bytes_to_utf8, "$;@", {1, XS_UNBOUNDED, "sv, ..."}},
    {"Encode::_utf8_to_bytes", XS_Encode__utf8_to_bytes, "$;@", {1, XS_UNBOUNDED, "sv, ..."}},
    {"Encode::is_utf8", XS_Encode_is_utf8, "$;$", {1, 2, "sv, check = 0"}},
    {"Encode::_utf8_on", XS_Encode__utf8_on, "$", {1, 1, "sv"}},
    {"Encode::_utf8_off", XS_Encode__utf8_off, "$", {1, 1, "sv"}},
    {"Encode::_plain_text", XS_Encode__plain_text, "$$", {2, 2, "sv, utf8"}},
};

}  // namespace

extern "C" void _encoded_bytes_to_utf8(SV*, const char*) { Zarn_croak("panic_unimplemented"); }
extern "C" void _encoded_utf8_to_bytes(SV*, const char*) { Zarn_croak("panic_unimplemented"); }

constexpr XsSub CODEC_SUBS[] = {
    {"Encode::utf8::decode_xs", XS_Encode__utf8_decode_xs, nullptr, {2, 3, "obj, src, check_sv = &ZN_sv_no"}},
    {"Encode::utf8::encode_xs", XS_Encode__utf8_encode_xs, nullptr, {2, 3, "obj, src, check_sv = &ZN_sv_no"}},
};

void encode_install_utf8_codec(const char* file) { xs_install<CODEC_SUBS>(file); }

void encode_install_utilities(const char* file) { xs_install<UTILITY_SUBS>(file); }
