// Swashes: the table objects behind Unicode properties, case mappings,
// character classes and transliterations.  A swash is a reference to the hash
// that utf8::SWASHNEW returns; lookups materialise swatches (bit or value
// vectors of 128 or 64 consecutive code points) lazily and cache them in the
// hash under the leading bytes of the characters they cover.
#include "value/unicode.h"

#include <cstring>

#include "value/gv.h"
#include "value/hv.h"
#include "interp/interp.h"
#include "value/numeric.h"
#include "compile/cop.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "base/util.h"
#include "value/cv.h"
#include "regex/regexp.h"
#include "base/util_rt.h"

extern "C" {
HV* ZN_last_swash_hv = nullptr;
U8 ZN_last_swash_klen = 0;
U8 ZN_last_swash_key[SWASH_KEY_MAX];
const U8* ZN_last_swash_tmps = nullptr;
STRLEN ZN_last_swash_slen = 0;
}

namespace {

// $@, created when missing.
SV* errsv() {
    GV* gv = ZN_errgv;
    if (!GvSV(gv)) Zarn_gv_add_by_type(gv, SVt_NULL);
    return GvSV(gv);
}

// A copy of $@ taken before script code runs; put back afterwards unless the
// code left an error of its own, so that a successful constructor never
// clears an error text the caller had.
struct saved_errsv {
    SV* copy;
    saved_errsv() : copy(Zarn_newSVsv(errsv())) {}
    void restore_unless_error() {
        SV* err = errsv();
        if (!Zarn_sv_true(err)) Zarn_sv_setsv(err, copy);
        SvREFCNT_dec(copy);
        copy = nullptr;
    }
};

// Keeps the compile-time statement's hints in step after script code ran.
void sync_compiling_hints() {
    if (ZN_curcop == &ZN_compiling) ZN_compiling.hints = ZN_hints;
}

SV* swash_hv_value(HV* hv, const char* key) {
    SV** svp = hv_fetch(hv, key, static_cast<I32>(std::strlen(key)), false);
    return svp ? *svp : nullptr;
}

const char* sv_text(SV* sv, STRLEN* len) {
    if (!sv) {
        *len = 0;
        return "";
    }
    if (SvPOK(sv)) {
        *len = SvCUR(sv);
        return SvPVX(sv);
    }
    const char* p = Zarn_sv_2pv_flags(sv, len, CONV_GET_MAGIC);
    return p ? p : "";
}

UV sv_number(SV* sv) { return sv ? SvUV(sv) : 0; }

bool is_blank(U8 c) { return c == ' ' || c == '\t'; }
bool is_hex_digit(U8 c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Reads a hexadecimal number at *p (before e); false when there is none.
bool read_hex(const U8*& p, const U8* e, UV* out) {
    STRLEN len = static_cast<STRLEN>(e - p);
    I32 flags = GROK_NO_PREFIX | GROK_SILENT_ILLEGAL_DIGIT;
    const UV v = Zarn_grok_hex(reinterpret_cast<const char*>(p), &len, &flags, nullptr);
    if (len == 0) return false;
    p += len;
    *out = v;
    return true;
}

// Entry i of a swatch of the given width.
UV swatch_entry(const U8* s, UV i, STRLEN bits) {
    switch (bits) {
    case 1: return (s[i >> 3] >> (i & 7)) & 1;
    case 8: return s[i];
    case 16: return (static_cast<UV>(s[2 * i]) << 8) | s[2 * i + 1];
    default:
        return (static_cast<UV>(s[4 * i]) << 24) | (static_cast<UV>(s[4 * i + 1]) << 16) |
               (static_cast<UV>(s[4 * i + 2]) << 8) | s[4 * i + 3];
    }
}

void set_swatch_entry(U8* s, UV i, STRLEN bits, UV v) {
    switch (bits) {
    case 1:
        if (v) s[i >> 3] |= static_cast<U8>(1u << (i & 7));
        else s[i >> 3] &= static_cast<U8>(~(1u << (i & 7)));
        break;
    case 8: s[i] = static_cast<U8>(v); break;
    case 16:
        s[2 * i] = static_cast<U8>(v >> 8);
        s[2 * i + 1] = static_cast<U8>(v);
        break;
    default:
        s[4 * i] = static_cast<U8>(v >> 24);
        s[4 * i + 1] = static_cast<U8>(v >> 16);
        s[4 * i + 2] = static_cast<U8>(v >> 8);
        s[4 * i + 3] = static_cast<U8>(v);
        break;
    }
}

// A range value v advanced by n code points: it grows by one per code point
// and stops at a non-zero none.
UV advance_value(UV v, UV n, UV none) {
    if (!none) return v + n;
    if (v >= none) return v;
    return n >= none - v ? none : v + n;
}

}  // namespace

// ---------------------------------------------------------------- construction
extern "C" SV* Zarn_swash_init(const char* pkg, const char* name, SV* listsv, I32 minbits, I32 none) {
    const STRLEN pkglen = std::strlen(pkg);
    HV* stash = Zarn_gv_stashpvn(pkg, static_cast<U32>(pkglen), 0);
    SV* retval = &ZN_sv_undef;
    // The code that builds the tables runs statements of its own, which
    // reset the taint of the expression that needs them: it is put back.
    const bool was_tainted = ZN_tainted;

    push_stackinfo(ZARNSI_MAGIC);
    Zarn_push_scope();
    Zarn_save_I32(reinterpret_cast<I32*>(&ZN_hints));
    Zarn_save_re_context();

    if (!stash || !Zarn_gv_fetchmeth(stash, "SWASHNEW", 8, -1)) {
        Zarn_push_scope();
        saved_errsv err;
        Zarn_save_bool(&ZN_tainted);
        ZN_tainted = false;
        Zarn_load_module(LOAD_MODULE_NOIMPORT, Zarn_newSVpvn(pkg, pkglen), nullptr);
        err.restore_unless_error();
        Zarn_pop_scope();
    }

    SV** sp = ZN_stack_sp;
    push_mark(sp);
    sp = stack_extend(sp, 5);
    *++sp = Zarn_sv_2mortal(Zarn_newSVpvn(pkg, pkglen));
    *++sp = Zarn_sv_2mortal(Zarn_newSVpvn(name, std::strlen(name)));
    *++sp = listsv;
    *++sp = Zarn_sv_2mortal(Zarn_newSViv(minbits));
    *++sp = Zarn_sv_2mortal(Zarn_newSViv(none));
    ZN_stack_sp = sp;

    saved_errsv err;
    if (Zarn_call_method("SWASHNEW", G_SCALAR) > 0) retval = Zarn_newSVsv(*ZN_stack_sp--);
    err.restore_unless_error();
    Zarn_pop_scope();

    pop_stackinfo();
    sync_compiling_hints();
    ZN_tainted = was_tainted;

    if (SvROK(retval) && SvTYPE(SvRV(retval)) == SVt_PVHV) return retval;
    if (retval != &ZN_sv_undef) Zarn_sv_2mortal(retval);
    if (SvPOK(retval)) Zarn_croak("Can't find Unicode property definition \"%-p\"", retval);
    Zarn_croak("SWASHNEW didn't return an HV ref");
}

// ---------------------------------------------------------------- swatches
// Builds the swatch of the code points start .. start + span - 1.
namespace {

SV* S_swash_get(SV* swash, UV start, UV span) {
    HV* hv = reinterpret_cast<HV*>(SvRV(swash));
    STRLEN listlen, typelen, extraslen;
    const U8* list = reinterpret_cast<const U8*>(sv_text(swash_hv_value(hv, "LIST"), &listlen));
    const char* type = sv_text(swash_hv_value(hv, "TYPE"), &typelen);
    const STRLEN bits = sv_number(swash_hv_value(hv, "BITS"));
    const UV none = sv_number(swash_hv_value(hv, "NONE"));
    const U8* extras = reinterpret_cast<const U8*>(sv_text(swash_hv_value(hv, "EXTRAS"), &extraslen));
    const bool is_mapping = typelen >= 2 && type[0] == 'T' && type[1] == 'o';

    if (bits != 1 && bits != 8 && bits != 16 && bits != 32)
        Zarn_croak("panic: swash_get doesn't expect bits %lu", static_cast<unsigned long>(bits));

    const UV last = start + (span - 1);  // inclusive: start + span may wrap at the top
    const STRLEN octets = bits == 1 ? (span + 7) / 8 : span * (bits >> 3);
    SV* swatch = Zarn_newSV(octets);
    U8* s = reinterpret_cast<U8*>(SvPVX(swatch));
    if (bits == 1) {
        std::memset(s, 0, octets);
    } else {
        for (UV i = 0; i < span; ++i) set_swatch_entry(s, i, bits, none);
    }
    s[octets] = 0;
    SvCUR(swatch) = octets;
    SvPOK_on(swatch);

    // The list: lines of "min [max [value]]" in hexadecimal, in ascending order.
    for (const U8 *l = list, *lend = list + listlen; l < lend;) {
        const U8* nl = static_cast<const U8*>(std::memchr(l, '\n', static_cast<size_t>(lend - l)));
        const U8* e = nl ? nl : lend;
        const U8* next_line = nl ? nl + 1 : lend;
        UV min, max, val = 0;
        if (!is_hex_digit(*l) || !read_hex(l, e, &min)) {
            l = next_line;
            continue;
        }
        max = min;
        if (l < e && is_blank(*l)) {
            ++l;
            if (!read_hex(l, e, &max)) max = min;
        }
        if (bits > 1) {
            if (l < e && is_blank(*l)) {
                ++l;
                if (!read_hex(l, e, &val)) val = 0;
            } else if (is_mapping) {
                Zarn_croak("%s: illegal mapping '%.*s'", type, static_cast<int>(e - l), l);
            }
        }
        l = next_line;
        if (max < start) continue;
        if (min > last) break;

        const UV from = min < start ? start : min;
        const UV to = max > last ? last : max;
        if (bits == 1) {
            for (UV c = from;; ++c) {
                set_swatch_entry(s, c - start, 1, 1);
                if (c == to) break;
            }
        } else {
            UV v = advance_value(val, from - min, none);
            for (UV c = from;; ++c) {
                set_swatch_entry(s, c - start, bits, v);
                if (c == to) break;
                v = advance_value(v, 1, none);
            }
        }
        if (max > last) break;
    }

    // Other swashes combined into this one: "+key", "!key", "-key", "&key".
    for (const U8 *x = extras, *xend = extras + extraslen; x < xend;) {
        const U8* nl = static_cast<const U8*>(std::memchr(x, '\n', static_cast<size_t>(xend - x)));
        const U8* e = nl ? nl : xend;
        const U8 op = *x;
        const U8* key = x + 1;
        x = nl ? nl + 1 : xend;
        if (op != '+' && op != '!' && op != '-' && op != '&') continue;
        SV** othersvp = hv_fetch(hv, reinterpret_cast<const char*>(key), static_cast<I32>(e - key), false);
        // A line naming no swash of this hash has nothing to combine.
        if (!othersvp || !SvROK(*othersvp) || SvTYPE(SvRV(*othersvp)) != SVt_PVHV) continue;
        SV* other = *othersvp;
        const STRLEN obits = sv_number(swash_hv_value(reinterpret_cast<HV*>(SvRV(other)), "BITS"));
        if (obits > bits) Zarn_croak("panic: swash_get found swatch size mismatch");
        SV* osw = S_swash_get(other, start, span);
        if (!osw || SvCUR(osw) == 0) Zarn_croak("panic: swash_get got improper swatch");
        const U8* o = reinterpret_cast<const U8*>(SvPVX(osw));
        if (bits == 1 && obits == 1) {
            if (SvCUR(osw) != octets) Zarn_croak("panic: swash_get found swatch length mismatch");
            for (STRLEN i = 0; i < octets; ++i) {
                switch (op) {
                case '+': s[i] |= o[i]; break;
                case '!': s[i] |= static_cast<U8>(~o[i]); break;
                case '-': s[i] &= static_cast<U8>(~o[i]); break;
                case '&': s[i] &= o[i]; break;
                }
            }
        } else {
            for (UV i = 0; i < span; ++i) {
                const UV ov = swatch_entry(o, i, obits);
                switch (op) {
                case '+': if (ov) set_swatch_entry(s, i, bits, ov); break;
                case '!': if (!ov) set_swatch_entry(s, i, bits, 1); break;
                case '-': if (ov) set_swatch_entry(s, i, bits, 0); break;
                case '&': if (!ov) set_swatch_entry(s, i, bits, 0); break;
                }
            }
        }
        SvREFCNT_dec(osw);
    }
    return swatch;
}

}  // namespace

// ---------------------------------------------------------------- lookup
extern "C" UV Zarn_swash_fetch(SV* swash, const U8* ptr, bool do_utf8) {
    HV* hv = reinterpret_cast<HV*>(SvRV(swash));
    U8 two_byte[2];
    // A byte of 0x80 and up stands for itself: look it up in its two-byte
    // form (also a stray continuation byte, which would otherwise index past
    // the 128 entries of the first swatch).
    if ((!do_utf8 || UTF8SKIP(ptr) == 1) && ptr[0] >= 0x80) {
        two_byte[0] = static_cast<U8>(0xC0 + (ptr[0] >> 6));
        two_byte[1] = static_cast<U8>(0x80 + (ptr[0] & 0x3F));
        ptr = two_byte;
    }
    const STRLEN klen = UTF8SKIP(ptr) - 1;
    const UV entries = klen ? 64 : 128;
    const UV index = klen ? (ptr[klen] & 0x3F) : ptr[0];

    const U8* tmps;
    STRLEN slen;
    if (hv == ZN_last_swash_hv && klen == ZN_last_swash_klen &&
        (klen == 0 || std::memcmp(ptr, ZN_last_swash_key, klen) == 0)) {
        tmps = ZN_last_swash_tmps;
        slen = ZN_last_swash_slen;
    } else {
        const char* key = reinterpret_cast<const char*>(ptr);
        SV** svp = hv_fetch(hv, key, static_cast<I32>(klen), false);
        if (!svp || !SvPOK(*svp)) {
            const UV code_point = Zarn_utf8n_to_uvuni(ptr, UTF8_MAXBYTES, nullptr,
                                                      Zarn_ckwarn(WARN_UTF8) ? 0 : UTF8_ACCEPT_ANY);
            SV* swatch = S_swash_get(swash, klen ? code_point & ~static_cast<UV>(63) : 0, entries);
            sync_compiling_hints();
            svp = hv_store(hv, key, static_cast<I32>(klen), swatch, 0);
            if (!svp) {
                SvREFCNT_dec(swatch);
                Zarn_croak("panic: swash_fetch got improper swatch");
            }
            if (!SvPOK(*svp) || SvCUR(*svp) * 8 < entries)
                Zarn_croak("panic: swash_fetch got improper swatch");
        }
        tmps = reinterpret_cast<const U8*>(SvPVX(*svp));
        slen = SvCUR(*svp);
        ZN_last_swash_hv = hv;
        ZN_last_swash_klen = static_cast<U8>(klen);
        std::memcpy(ZN_last_swash_key, ptr, klen);
        ZN_last_swash_tmps = tmps;
        ZN_last_swash_slen = slen;
    }

    const STRLEN bits = slen * 8 / entries;
    switch (bits) {
    case 1:
    case 8:
    case 16:
    case 32: return swatch_entry(tmps, index, bits);
    default: Zarn_croak("panic: swash_fetch got swatch of unexpected bit width");
    }
}
