// Version objects: the validator with its strict and lax rules, the parser
// that builds the blessed hash, the numeric, dotted and string forms, the
// comparison, and the natives of package version.
//
// A version object is a reference to a hash blessed into "version" holding
// "original" (the text as written), "version" (a reference to the array of
// integer parts, most significant first) and, when set, "qv", "alpha",
// "width" and "vinf".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "value/av.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "interp/interp.h"
#include "value/locale.h"
#include "value/mg.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/sv_format.h"
#include "interp/universal.h"
#include "base/util.h"
#include "interp/universal_internal.h"

namespace {

constexpr IV VERSION_MAX = 0x7FFFFFFF;  // the largest part

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Tab, newline, form feed, carriage return and space.
inline bool is_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
// What may follow a version: the end of the text, ";" or "}".
inline bool is_terminator(char c) { return c == '\0' || c == ';' || c == '}'; }

const char* skip_space(const char* s) {
    while (is_space(*s)) ++s;
    return s;
}

// ---------------------------------------------------------------- hash access
SV* fetch_key(HV* hv, const char* key) {
    SV** svp = hv_fetch(hv, key, static_cast<I32>(std::strlen(key)), false);
    return svp ? *svp : nullptr;
}

bool has_key(HV* hv, const char* key) { return hv_exists(hv, key, static_cast<I32>(std::strlen(key))); }

void store_key(HV* hv, const char* key, SV* value) {
    hv_store(hv, key, static_cast<I32>(std::strlen(key)), value, 0);
}

// The hash of a version object given as a reference or as the hash itself;
// croaks when the value is not a version object.
HV* version_hash(SV* vs) {
    if (!Zarn_vverify(vs)) Zarn_croak("Invalid version object");
    return SvROK(vs) ? SvRV(vs) : vs;
}

AV* parts_of(HV* hv) {
    SV* sv = fetch_key(hv, "version");
    return sv && SvROK(sv) && SvTYPE(SvRV(sv)) == SVt_PVAV ? SvRV(sv) : nullptr;
}

// Part i as the signed 32-bit value it is stored as.
I32 part_at(AV* av, I32 i) {
    SV** svp = Zarn_av_fetch(av, i, 0);
    return svp ? static_cast<I32>(SvIV(*svp)) : 0;
}

I64 magnitude(I32 v) { return v < 0 ? -static_cast<I64>(v) : static_cast<I64>(v); }

// The v-string magic of a value, or null.
MAGIC* vstring_magic(SV* sv) {
    return SvTYPE(sv) >= SVt_PVMG && SvMAGIC(sv) ? Zarn_mg_find(sv, ZARN_MAGIC_vstring) : nullptr;
}

// ---------------------------------------------------------------- the validator
// The state of one validation: the flags it reports and the error it stops with.
struct prescan_state {
    bool strict;
    bool qv;
    bool alpha;
    int saw_decimal;
    const char* error;
};

// Marks the validation failed with an error text; returns null so that the
// scanners can stop at once.
const char* bad(prescan_state& st, const char* text) {
    st.error = text;
    return nullptr;
}

// Dotted-decimal form; d is at the first part's digits.  Returns the end of
// the version, or null on an error.
const char* prescan_dotted(prescan_state& st, const char* d) {
    if (st.strict && d[0] == '0' && is_digit(d[1]))
        return bad(st, "Invalid version format (no leading zeros)");
    while (is_digit(*d)) ++d;
    if (*d == '.' && is_digit(d[1])) {
        ++st.saw_decimal;
        ++d;
        for (;;) {
            int digits = 0;
            while (is_digit(*d)) {
                ++d;
                if (st.strict && ++digits > 3)
                    return bad(st, "Invalid version format (maximum 3 digits between decimals)");
            }
            if (st.strict) {
                if (*d == '_') return bad(st, "Invalid version format (no underscores)");
                if (*d != '.' || !is_digit(d[1])) break;
                ++st.saw_decimal;
                ++d;
            } else if (*d == '_') {
                if (st.alpha) return bad(st, "Invalid version format (multiple underscores)");
                if (!is_digit(d[1])) break;
                st.alpha = true;
                ++d;
            } else if (*d == '.') {
                if (st.alpha) return bad(st, "Invalid version format (underscores before decimal)");
                if (!is_digit(d[1])) break;
                ++st.saw_decimal;
                ++d;
            } else {
                break;
            }
        }
    }
    if (st.strict && st.saw_decimal < 2)
        return bad(st, "Invalid version format (dotted-decimal versions require at least three parts)");
    return d;
}

// Decimal form from the start of the text.  A second "." in lax mode turns
// the text into a dotted-decimal version, validated again from its start.
const char* prescan_decimal(prescan_state& st, const char* s) {
    const char* d = s;
    if (st.strict) {
        if (*d == '.') return bad(st, "Invalid version format (0 before decimal required)");
        if (d[0] == '0' && is_digit(d[1])) return bad(st, "Invalid version format (no leading zeros)");
    }
    while (is_digit(*d)) ++d;
    const bool saw_digits = d > s;

    if (*d == '.') {
        if (is_digit(d[1])) {
            st.saw_decimal = 1;
            ++d;
            for (;;) {
                while (is_digit(*d)) ++d;
                if (*d == '_') {
                    if (st.strict) return bad(st, "Invalid version format (no underscores)");
                    if (st.alpha) return bad(st, "Invalid version format (multiple underscores)");
                    if (!is_digit(d[1])) return bad(st, "Invalid version format (misplaced underscore)");
                    st.alpha = true;
                    ++d;
                    continue;
                }
                if (*d == '.') {
                    if (st.strict)
                        return bad(st, "Invalid version format (dotted-decimal versions must begin with 'v')");
                    if (st.alpha) return bad(st, "Invalid version format (underscores before decimal)");
                    st.qv = true;
                    st.saw_decimal = 0;
                    return prescan_dotted(st, s);
                }
                break;
            }
            return d;
        }
        if (st.strict) return bad(st, "Invalid version format (fractional part required)");
        if (is_space(d[1]) || is_terminator(d[1])) {
            st.saw_decimal = 1;
            ++d;
        }
        return d;
    }

    if (is_space(*d) || is_terminator(*d)) {
        if (!saw_digits) return bad(st, "Invalid version format (version required)");
        return d;
    }
    if (!saw_digits) return bad(st, "Invalid version format (non-numeric data)");
    if (*d == '_') {
        if (st.strict) return bad(st, "Invalid version format (no underscores)");
        if (!is_digit(d[1])) return bad(st, "Invalid version format (misplaced underscore)");
        return bad(st, "Invalid version format (alpha without decimal)");
    }
    return bad(st, "Invalid version format (non-numeric data)");
}

// ---------------------------------------------------------------- the parser
// Reads the parts of a validated version into av.  s is at the first part
// (after any "v"); returns the end of the version.
struct parse_result {
    const char* end;
    bool overflowed;
};

parse_result read_parts(const char* s, AV* av, bool qv, int saw_decimal) {
    const char* pos = s;
    while (is_digit(*pos)) ++pos;  // the first part spans all its digits
    if (is_alpha(*pos)) return {s, false};  // "undef": nothing to read

    bool first = true;
    for (;;) {
        IV value = 0;
        bool overflow = false;
        if (!first && !qv && saw_decimal == 1) {
            // A fraction part: its digits weigh 100, 10 and 1.
            IV weight = 100;
            for (const char* p = s; p < pos; ++p) {
                if (*p == '_') continue;
                value += (*p - '0') * weight;
                weight /= 10;
            }
            if (value > VERSION_MAX) {
                Zarn_ck_warner(packWARN(WARN_OVERFLOW), "Integer overflow in version %d",
                               static_cast<int>(VERSION_MAX));
                overflow = true;
            }
        } else {
            for (const char* p = s; p < pos; ++p) {
                if (*p == '_') continue;
                value = value * 10 + (*p - '0');
                if (value > VERSION_MAX) {
                    Zarn_ck_warner(packWARN(WARN_OVERFLOW), "Integer overflow in version");
                    overflow = true;
                    break;
                }
            }
        }
        if (overflow) {
            Zarn_av_push(av, Zarn_newSViv(VERSION_MAX));
            return {pos, true};
        }
        Zarn_av_push(av, Zarn_newSViv(value));
        first = false;

        // Where the next part starts, if there is one.
        if (*pos == '.' || ((*pos == '_' || *pos == ',') && is_digit(pos[1])))
            s = pos + 1;
        else if (is_digit(*pos))
            s = pos;
        else
            return {pos, false};

        // Its span: all digits of a dotted part, up to 3 digits of a fraction.
        pos = s;
        if (qv) {
            while (is_digit(*pos)) ++pos;
        } else {
            int digits = 0;
            while (digits < 3 && (is_digit(*pos) || *pos == '_')) {
                if (*pos != '_') ++digits;
                ++pos;
            }
        }
    }
}

// Makes rv a reference to a new empty hash blessed into "version".
HV* new_version_hash(SV* rv) {
    SV* hv = Zarn_newSVrv(rv, nullptr);
    Zarn_sv_upgrade(hv, SVt_PVHV);  // shares its keys
    Zarn_sv_bless(rv, Zarn_gv_stashpvn("version", 7, GVFETCH_ADD));
    return hv;
}

// The text a value is parsed from: a number in its "%.9f" form under the
// standard numeric locale, trailing zeros and a trailing "." dropped; the
// literal text of a v-string; else the string.
std::string version_text(SV* ver, bool& qv) {
    if (SvNOK(ver) && !(SvPOK(ver) && SvCUR(ver) == 3)) {
        char buf[512];
        const bool was_standard = ZN_numeric_standard;
        if (!was_standard) Zarn_set_numeric_standard();
        const int n = Zarn_my_snprintf(buf, sizeof buf, "%.9f", SvNVX(ver));
        if (!was_standard) Zarn_set_numeric_local();
        std::string text(buf, static_cast<size_t>(n > 0 ? n : 0));
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
        return text;
    }
    if (MAGIC* mg = vstring_magic(ver)) {
        qv = true;
        return std::string(mg->mg_ptr ? mg->mg_ptr : "", mg->mg_len > 0 ? static_cast<size_t>(mg->mg_len) : 0);
    }
    STRLEN len = 0;
    const char* p = SvPV(ver, len);
    return std::string(p, len);
}

// A part-by-part copy of a version object, blessed into "version".
SV* copy_version(SV* ver) {
    HV* src = version_hash(ver);
    SV* rv = Zarn_newSV(0);
    HV* hv = new_version_hash(rv);
    if (has_key(src, "qv")) store_key(hv, "qv", Zarn_newSViv(1));
    if (has_key(src, "alpha")) store_key(hv, "alpha", Zarn_newSViv(1));
    if (SV* width = fetch_key(src, "width")) store_key(hv, "width", Zarn_newSViv(SvIV(width)));
    if (SV* original = fetch_key(src, "original")) store_key(hv, "original", Zarn_newSVsv(original));
    AV* from = parts_of(src);
    AV* av = Zarn_newAV();
    const I32 last = from ? Zarn_av_len(from) : -1;
    for (I32 i = 0; i <= last; ++i) Zarn_av_push(av, Zarn_newSViv(part_at(from, i)));
    store_key(hv, "version", Zarn_newRV_noinc(av));
    return rv;
}

}  // namespace

// ---------------------------------------------------------------- the interface

extern "C" const char* Zarn_prescan_version(const char* s, bool strict, const char** errstr, bool* sqv,
                                            int* ssaw_decimal, int* swidth, bool* salpha) {
    prescan_state st{strict, sqv && *sqv, false, 0, nullptr};
    const char* d = nullptr;
    if (*s == 'v') {
        if (!is_digit(s[1]))
            d = bad(st, "Invalid version format (dotted-decimal versions require at least three parts)");
        else {
            st.qv = true;
            d = prescan_dotted(st, s + 1);
        }
    } else if (st.qv && is_digit(*s)) {
        d = prescan_dotted(st, s);
    } else {
        d = prescan_decimal(st, s);
    }
    if (d) {
        const char* after = skip_space(d);
        if (!is_digit(*after) && !is_terminator(*after)) d = bad(st, "Invalid version format (non-numeric data)");
        else d = after;
    }
    if (!d) {
        if (errstr) *errstr = st.error;
        return s;
    }
    if (sqv) *sqv = st.qv;
    if (ssaw_decimal) *ssaw_decimal = st.saw_decimal;
    if (swidth) *swidth = 3;
    if (salpha) *salpha = st.alpha;
    return d;
}

extern "C" const char* Zarn_scan_version(const char* s, SV* rv, bool qv) {
    HV* hv = new_version_hash(rv);

    s = skip_space(s);
    const char* error = nullptr;
    int saw_decimal = 0;
    int width = 3;
    bool alpha = false;
    Zarn_prescan_version(s, false, &error, &qv, &saw_decimal, &width, &alpha);
    if (error && std::strcmp(s, "undef") != 0) Zarn_croak("%s", error);

    const char* start = s;
    if (*s == 'v') ++s;
    if (qv) store_key(hv, "qv", Zarn_newSViv(1));
    if (alpha) store_key(hv, "alpha", Zarn_newSViv(1));
    if (width < 3) store_key(hv, "width", Zarn_newSViv(width));

    AV* av = Zarn_newAV();
    parse_result parsed;
    try {
        parsed = read_parts(s, av, qv, saw_decimal);  // an overflow warning may be fatal
    } catch (...) {
        SvREFCNT_dec(av);
        throw;
    }
    const char* end = parsed.end;
    if (qv)
        while (Zarn_av_len(av) < 2) Zarn_av_push(av, Zarn_newSViv(0));

    if (parsed.overflowed) {
        store_key(hv, "original", Zarn_newSVpvn("v.Inf", 5));
        store_key(hv, "vinf", Zarn_newSViv(1));
    } else if (end > start) {
        SV* original = Zarn_newSVpvn("", 0);
        if (qv && saw_decimal == 1 && *start != 'v') Zarn_sv_catpvn_flags(original, "v", 1, 0);
        Zarn_sv_catpvn_flags(original, start, static_cast<STRLEN>(end - start), 0);
        store_key(hv, "original", original);
    } else {
        store_key(hv, "original", Zarn_newSVpvn("0", 1));
        Zarn_av_clear(av);
        Zarn_av_push(av, Zarn_newSViv(0));
    }
    store_key(hv, "version", Zarn_newRV_noinc(av));

    if (std::strncmp(end, "undef", 5) == 0) end += 5;
    return end;
}

extern "C" SV* Zarn_upg_version(SV* ver, bool qv) {
    const std::string text = version_text(ver, qv);
    const char* begin = text.c_str();
    const char* end = Zarn_scan_version(begin, ver, qv);
    if (end < begin + text.size())
        Zarn_ck_warner(packWARN(WARN_MISC), "Version string '%s' contains invalid data; ignoring: '%s'", begin, end);
    return ver;
}

extern "C" SV* Zarn_new_version(SV* ver) {
    if (core_is_version_object(ver)) return copy_version(ver);
    SV* rv = Zarn_newSV(0);
    if (MAGIC* mg = vstring_magic(ver)) {
        const STRLEN len = mg->mg_len > 0 ? static_cast<STRLEN>(mg->mg_len) : 0;
        if (len > 0 && is_digit(mg->mg_ptr[0])) Zarn_sv_setpvn(rv, "v", 1);
        else Zarn_sv_setpvn(rv, "", 0);
        Zarn_sv_catpvn_flags(rv, mg->mg_ptr, len, 0);
    } else {
        Zarn_sv_setsv_flags(rv, ver, SV_NOSTEAL);  // get-magic has run
    }
    try {
        Zarn_upg_version(rv, false);
    } catch (...) {
        SvREFCNT_dec(rv);  // the copy is ours: an invalid version must not leak it
        throw;
    }
    return rv;
}

extern "C" bool Zarn_vverify(SV* vs) {
    if (!vs) return false;
    if (SvROK(vs)) vs = SvRV(vs);
    if (SvTYPE(vs) != SVt_PVHV) return false;
    return parts_of(vs) != nullptr;
}

extern "C" SV* Zarn_vnumify(SV* vs) {
    HV* hv = version_hash(vs);
    SV* width_sv = fetch_key(hv, "width");
    const IV width = width_sv ? SvIV(width_sv) : 3;
    const bool alpha = has_key(hv, "alpha");
    AV* av = parts_of(hv);
    const I32 last = av ? Zarn_av_len(av) : -1;
    if (last < 0) return Zarn_newSVpvn("0", 1);

    const int w = static_cast<int>(width < I32_MIN ? I32_MIN : width > I32_MAX ? I32_MAX : width);
    SV* sv = Zarn_newSVpvf("%d.", static_cast<int>(magnitude(part_at(av, 0))));
    for (I32 i = 1; i < last; ++i) {
        const I32 digit = part_at(av, i);
        if (w < 3) {
            const I64 denom = w == 2 ? 10 : 100;
            const I64 m = magnitude(digit);
            Zarn_sv_catpvf(sv, "%0*d_%d", w, static_cast<int>(m / denom), static_cast<int>(m % denom));
        } else {
            Zarn_sv_catpvf(sv, "%0*d", w, static_cast<int>(digit));
        }
    }
    if (last > 0) {
        if (alpha && w == 3) Zarn_sv_catpvn_flags(sv, "_", 1, 0);
        Zarn_sv_catpvf(sv, "%0*d", w, static_cast<int>(part_at(av, last)));
    } else {
        Zarn_sv_catpvn_flags(sv, "000", 3, 0);
    }
    return sv;
}

extern "C" SV* Zarn_vnormal(SV* vs) {
    HV* hv = version_hash(vs);
    const bool alpha = has_key(hv, "alpha");
    AV* av = parts_of(hv);
    const I32 last = av ? Zarn_av_len(av) : -1;
    if (last < 0) return Zarn_newSVpvn("", 0);

    SV* sv = Zarn_newSVpvf("v%ld", static_cast<long>(part_at(av, 0)));
    for (I32 i = 1; i < last; ++i) Zarn_sv_catpvf(sv, ".%ld", static_cast<long>(part_at(av, i)));
    if (last > 0) Zarn_sv_catpvf(sv, alpha ? "_%ld" : ".%ld", static_cast<long>(part_at(av, last)));
    for (I32 written = last + 1; written < 3; ++written) Zarn_sv_catpvn_flags(sv, ".0", 2, 0);
    return sv;
}

extern "C" SV* Zarn_vstringify(SV* vs) {
    HV* hv = version_hash(vs);
    if (SV* original = fetch_key(hv, "original")) return SvPOK(original) ? Zarn_newSVsv(original) : &ZN_sv_undef;
    return has_key(hv, "qv") ? Zarn_vnormal(hv) : Zarn_vnumify(hv);
}

extern "C" int Zarn_vcmp(SV* lhv, SV* rhv) {
    HV* lh = version_hash(lhv);
    HV* rh = version_hash(rhv);
    AV* lav = parts_of(lh);
    AV* rav = parts_of(rh);
    const bool lalpha = has_key(lh, "alpha");
    const bool ralpha = has_key(rh, "alpha");
    const I32 l = Zarn_av_len(lav);
    const I32 r = Zarn_av_len(rav);
    const I32 m = l < r ? l : r;

    for (I32 i = 0; i <= m; ++i) {
        const I32 left = part_at(lav, i);
        const I32 right = part_at(rav, i);
        if (left != right) return left < right ? -1 : 1;
    }
    if (l == r) {
        if (lalpha && !ralpha) return -1;
        if (ralpha && !lalpha) return 1;
        return 0;
    }
    // The longer version is larger when it goes on with anything but zeros.
    AV* longer = l > r ? lav : rav;
    for (I32 i = m + 1; i <= (l > r ? l : r); ++i)
        if (part_at(longer, i) != 0) return l > r ? 1 : -1;
    return 0;
}

// ---------------------------------------------------------------- shared helpers

const char* core_sv_string(SV* sv) {
    STRLEN len = 0;
    return SvPV(sv, len);
}

bool core_is_version_object(SV* sv) {
    if (!sv) return false;
    SvGETMAGIC(sv);
    return SvROK(sv) && core_derived_from_nomg(sv, "version");
}

// ---------------------------------------------------------------- natives of package version
namespace {

// The referent of a version object passed as the first argument.
HV* invocant_version(const XsArgs& a) {
    if (a.items < 1 || !core_is_version_object(a[0])) Zarn_croak("lobj is not of type version");
    return SvRV(a[0]);
}

// The class a constructor blesses into: the class of an object, else the string.
const char* class_name_of(SV* sv) {
    if (Zarn_sv_isobject(sv)) {
        const char* name = HvNAME_get(SvSTASH(SvRV(sv)));
        return name ? name : "version";
    }
    return core_sv_string(sv);
}

void rebless_unless_version(SV* rv, const char* classname) {
    if (std::strcmp(classname, "version") != 0) Zarn_sv_bless(rv, Zarn_gv_stashpv(classname, GVFETCH_ADD));
}

// A value whose get-magic has run once: magical values are copied.
SV* fetched(SV* sv) { return SvGMAGICAL(sv) ? Zarn_sv_mortalcopy(sv) : sv; }

SV* mortal_string(const char* s) { return Zarn_newSVpvn_flags(s, std::strlen(s), SVs_TEMP); }

}  // namespace

void XS_version_new(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items < 1 || a.items > 3) Zarn_croak_xs_usage(cv, "class, version");
    const std::string classname = class_name_of(a[0]);
    SV* vs = a.items > 1 ? fetched(a[1]) : nullptr;
    if (!vs || !SvOK(vs)) {
        vs = mortal_string("0");
    } else if (a.items == 3) {
        vs = Zarn_sv_newmortal();
        Zarn_sv_setpvf(vs, "v%s", core_sv_string(a[2]));
    }
    SV* rv = Zarn_sv_2mortal(Zarn_new_version(vs));
    rebless_unless_version(rv, classname.c_str());
    xs_return_one(a, rv);
}

void XS_version_stringify(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items < 1) Zarn_croak_xs_usage(cv, "lobj, ...");
    HV* lobj = invocant_version(a);
    xs_return_one(a, Zarn_sv_2mortal(Zarn_vstringify(lobj)));
}

void XS_version_numify(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items < 1) Zarn_croak_xs_usage(cv, "lobj, ...");
    HV* lobj = invocant_version(a);
    xs_return_one(a, Zarn_sv_2mortal(Zarn_vnumify(lobj)));
}

void XS_version_normal(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items < 1) Zarn_croak_xs_usage(cv, "lobj, ...");
    HV* lobj = invocant_version(a);
    xs_return_one(a, Zarn_sv_2mortal(Zarn_vnormal(lobj)));
}

void XS_version_vcmp(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items < 1) Zarn_croak_xs_usage(cv, "lobj, ...");
    HV* lobj = invocant_version(a);
    // Slots not passed read as undef and "not swapped".
    SV* robj = a.items > 1 ? fetched(a[1]) : &ZN_sv_undef;
    const IV swap = a.items > 2 ? SvIV(a[2]) : 0;
    if (!core_is_version_object(robj)) {
        if (!SvOK(robj)) robj = mortal_string("0");
        robj = Zarn_sv_2mortal(Zarn_new_version(robj));
    }
    const int rs = swap ? Zarn_vcmp(SvRV(robj), lobj) : Zarn_vcmp(lobj, SvRV(robj));
    xs_return_one(a, Zarn_sv_2mortal(Zarn_newSViv(rs)));
}

void XS_version_boolean(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items < 1) Zarn_croak_xs_usage(cv, "lobj, ...");
    HV* lobj = invocant_version(a);
    SV* zero = Zarn_sv_2mortal(Zarn_new_version(mortal_string("0")));
    const int rs = Zarn_vcmp(lobj, SvRV(zero));
    xs_return_one(a, Zarn_sv_2mortal(Zarn_newSViv(rs)));
}

void XS_version_noop(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items < 1) Zarn_croak_xs_usage(cv, "lobj, ...");
    if (Zarn_sv_derived_from(a[0], "version")) Zarn_croak("operation not supported with version object");
    Zarn_croak("lobj is not of type version");
}

void XS_version_is_alpha(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items != 1) Zarn_croak_xs_usage(cv, "lobj");
    HV* lobj = invocant_version(a);
    xs_return_one(a, has_key(lobj, "alpha") ? &ZN_sv_yes : &ZN_sv_no);
}

void XS_version_is_qv(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items != 1) Zarn_croak_xs_usage(cv, "lobj");
    HV* lobj = invocant_version(a);
    xs_return_one(a, has_key(lobj, "qv") ? &ZN_sv_yes : &ZN_sv_no);
}

void XS_version_qv(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items < 1) Zarn_croak_xs_usage(cv, "version");
    SV* ver = a[0];
    std::string classname;
    if (a.items == 2) {
        SvGETMAGIC(a[1]);
        if (SvOK(a[1])) {
            ver = a[1];
            classname = class_name_of(a[0]);
        }
    }
    SV* rv;
    if (vstring_magic(ver)) {
        rv = Zarn_sv_2mortal(Zarn_new_version(ver));
    } else {
        rv = Zarn_sv_2mortal(Zarn_newSVsv(ver));
        Zarn_upg_version(rv, true);
    }
    if (a.items == 2) rebless_unless_version(rv, classname.c_str());
    xs_return_one(a, rv);
}
