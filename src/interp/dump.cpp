// The value dumper: printable forms of byte and character strings, the
// one-line summary of a value used in traces and warnings, and the full
// multi-line dump of a value's head, flags, body, magic chain and contents.
#include "interp/dump.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "value/av.h"
#include "compile/cop.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "interp/interp.h"
#include "io/io.h"
#include "value/locale.h"
#include "value/mg.h"
#include "value/mro.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "regex/regexp.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "value/sv_format.h"
#include "value/unicode.h"
#include "base/util_rt.h"
#include "value/fbm.h"
#include "value/utf8.h"
#include "io/zarnio.h"
#include "interp/dump_support.h"

extern "C" {
// Columns per indentation level. Zarn_dump_vindent and Zarn_do_sv_dump both multiply the level by
// this, so their lines stay aligned when it changes; at 4, level 2 starts at column 8.
U16 ZN_dumpindent = 4;
}

namespace {

using dump_support::addr;
using dump_support::Scratch;

// ---------------------------------------------------------------- small helpers
constexpr bool is_print(unsigned c) { return c >= 0x20 && c <= 0x7E; }
constexpr bool is_digit(unsigned c) { return c >= '0' && c <= '9'; }

// Formats numbers with the standard radix while the current statement is
// under the locale hint, restoring the local radix afterwards.
class StandardNumeric {
public:
    // The hint is sampled once and kept, so the destructor undoes exactly what the constructor did
    // even if the current statement has changed in between.
    StandardNumeric() : active_(IN_LOCALE_RUNTIME()) {
        if (active_) Zarn_set_numeric_standard();
    }
    ~StandardNumeric() {
        if (active_) Zarn_set_numeric_local();
    }
    // A copy would run the destructor a second time and bring back the local radix while the first
    // object still needs the standard one.
    StandardNumeric(const StandardNumeric&) = delete;
    StandardNumeric& operator=(const StandardNumeric&) = delete;

private:
    bool active_;
};

// Indexed directly by the type number, so the order must follow the SVt_ enumerators. A list
// shorter than SVt_LAST still compiles and leaves null pointers at its end; Zarn_do_sv_dump checks
// the type against SVt_LAST before it indexes.
constexpr const char* const long_type_names[SVt_LAST] = {
    "NULL", "BIND", "IV",   "NV",   "PV",   "PVIV", "PVNV", "PVMG",
    "REGEXP", "PVGV", "PVLV", "PVAV", "PVHV", "PVCV", "PVFM", "PVIO",
};
// The names peek_contents uses, in the same order as the table above but shorter for containers,
// for instance AV where the full dump says PVAV.
constexpr const char* const short_type_names[SVt_LAST] = {
    "UNDEF", "BIND", "IV", "NV", "PV", "PVIV", "PVNV", "PVMG",
    "REGEXP", "GV",  "PVLV", "AV", "HV", "CV", "FM", "IO",
};

struct magic_name {
    char type;
    const char* name;
};
// dump_one_magic pastes the name after "ZARN_MAGIC_", so a tied container prints as
// ZARN_MAGIC_tied(P). The character in parentheses is part of the string and has to be kept in
// step with the constant by hand.
constexpr magic_name magic_names[] = {
    {ZARN_MAGIC_sv, "sv(\\0)"},
    {ZARN_MAGIC_arylen, "arylen(#)"},
    {ZARN_MAGIC_rhash, "rhash(%)"},
    {ZARN_MAGIC_pos, "pos(.)"},
    {ZARN_MAGIC_symtab, "symtab(:)"},
    {ZARN_MAGIC_backref, "backref(<)"},
    {ZARN_MAGIC_arylen_p, "arylen_p(@)"},
    {ZARN_MAGIC_overload, "overload(A)"},
    {ZARN_MAGIC_bm, "bm(B)"},
    {ZARN_MAGIC_regdata, "regdata(D)"},
    {ZARN_MAGIC_env, "env(E)"},
    {ZARN_MAGIC_hints, "hints(H)"},
    {ZARN_MAGIC_isa, "isa(I)"},
    {ZARN_MAGIC_dbfile, "dbfile(L)"},
    {ZARN_MAGIC_shared, "shared(N)"},
    {ZARN_MAGIC_tied, "tied(P)"},
    {ZARN_MAGIC_sig, "sig(S)"},
    {ZARN_MAGIC_uvar, "uvar(U)"},
    {ZARN_MAGIC_overload_elem, "overload_elem(a)"},
    {ZARN_MAGIC_overload_table, "overload_table(c)"},
    {ZARN_MAGIC_regdatum, "regdatum(d)"},
    {ZARN_MAGIC_envelem, "envelem(e)"},
    {ZARN_MAGIC_fm, "fm(f)"},
    {ZARN_MAGIC_regex_global, "regex_global(g)"},
    {ZARN_MAGIC_hintselem, "hintselem(h)"},
    {ZARN_MAGIC_isaelem, "isaelem(i)"},
    {ZARN_MAGIC_nkeys, "nkeys(k)"},
    {ZARN_MAGIC_dbline, "dbline(l)"},
    {ZARN_MAGIC_shared_scalar, "shared_scalar(n)"},
    {ZARN_MAGIC_collxfrm, "collxfrm(o)"},
    {ZARN_MAGIC_tiedelem, "tiedelem(p)"},
    {ZARN_MAGIC_tiedscalar, "tiedscalar(q)"},
    {ZARN_MAGIC_qr, "qr(r)"},
    {ZARN_MAGIC_sigelem, "sigelem(s)"},
    {ZARN_MAGIC_taint, "taint(t)"},
    {ZARN_MAGIC_uvar_elem, "uvar_elem(u)"},
    {ZARN_MAGIC_vec, "vec(v)"},
    {ZARN_MAGIC_vstring, "vstring(V)"},
    {ZARN_MAGIC_utf8, "utf8(w)"},
    {ZARN_MAGIC_substr, "substr(x)"},
    {ZARN_MAGIC_defelem, "defelem(y)"},
    {ZARN_MAGIC_ext, "ext(~)"},
};
// Adding or removing an entry fails to compile until this count is changed too. It checks the
// number of entries, not whether their types are distinct; the lookup takes the first match.
static_assert(sizeof(magic_names) / sizeof(magic_names[0]) == 42, "42 magic type names");

struct vtbl_name {
    const MAGIC_VTBL* vtbl;
    const char* name;
};
// Tables are recognised by address, not by content, so a table defined elsewhere with the same
// functions has no name here and is printed as a raw address.
const vtbl_name vtbl_names[] = {
    {&ZN_vtbl_sv, "sv"},
    {&ZN_vtbl_env, "env"},
    {&ZN_vtbl_envelem, "envelem"},
    {&ZN_vtbl_sig, "sig"},
    {&ZN_vtbl_sigelem, "sigelem"},
    {&ZN_vtbl_pack, "pack"},
    {&ZN_vtbl_packelem, "packelem"},
    {&ZN_vtbl_dbline, "dbline"},
    {&ZN_vtbl_isa, "isa"},
    {&ZN_vtbl_arylen, "arylen"},
    {&ZN_vtbl_mglob, "mglob"},
    {&ZN_vtbl_nkeys, "nkeys"},
    {&ZN_vtbl_taint, "taint"},
    {&ZN_vtbl_substr, "substr"},
    {&ZN_vtbl_vec, "vec"},
    {&ZN_vtbl_pos, "pos"},
    {&ZN_vtbl_bm, "bm"},
    {&ZN_vtbl_fm, "fm"},
    {&ZN_vtbl_uvar, "uvar"},
    {&ZN_vtbl_defelem, "defelem"},
    {&ZN_vtbl_collxfrm, "collxfrm"},
    {&ZN_vtbl_amagic, "amagic"},
    {&ZN_vtbl_amagicelem, "amagicelem"},
    {&ZN_vtbl_backref, "backref"},
    {&ZN_vtbl_utf8, "utf8"},
    {&ZN_vtbl_arylen_p, "arylen_p"},
    {&ZN_vtbl_hintselem, "hintselem"},
    {&ZN_vtbl_hints, "hints"},
};

// Returns null for a type outside the table; dump_one_magic then prints the type as an octal
// escape under UNKNOWN.
const char* magic_type_name(char type) {
    for (const magic_name& m : magic_names)
        if (m.type == type) return m.name;
    return nullptr;
}

// Returns null for an unlisted table. The caller deals with a null vtbl before it asks, so null
// here means unknown rather than absent.
const char* vtbl_table_name(const MAGIC_VTBL* vtbl) {
    for (const vtbl_name& v : vtbl_names)
        if (v.vtbl == vtbl) return v.name;
    return nullptr;
}

// The pattern text of a compiled pattern: its wrapped text after the
// wrapper's prefix, without the closing parenthesis.
void pattern_text(REGEXP* rx, const char*& text, STRLEN& len) {
    // Both outputs are set before the early return, so a missing pattern or one without a buffer
    // gives the caller an empty string it can print as usual.
    text = "";
    len = 0;
    if (!rx || !SvPVX(rx)) return;
    const STRLEN prefix = RxPREFIX_LEN(rx);
    const STRLEN wrapped = SvCUR(rx);
    // The prefix is clamped to the length of the wrapped text, so text cannot start beyond the end
    // of the string even if the two lengths disagree.
    text = SvPVX(rx) + (prefix <= wrapped ? prefix : wrapped);
    // The extra one removed is the closing parenthesis. For (?i:ab) with a prefix of 4 the wrapped
    // length is 7, which leaves 7 - 4 - 1 = 2 for "ab". The comparison keeps the unsigned
    // subtraction from wrapping when nothing follows the prefix.
    len = wrapped > prefix ? wrapped - prefix - 1 : 0;
}

// ---------------------------------------------------------------- escaping
// The output for one character u: its escape text or the character itself;
// `next` is the byte after the character (null at the end of the input).
struct piece {
    // Large enough for the longest form, the hexadecimal one: four characters of wrapping, 16
    // digits for a 64-bit value and the terminating null.
    char text[32];
    STRLEN len;
};

// Picks the form in order: hexadecimal for wide characters or when hex is forced, the plain
// character when it needs no escape, then a letter or octal escape. Zarn_pv_escape calls it once
// per character and appends the result whole.
piece escape_piece(UV u, U32 flags, char esc, char quote, const char* next) {
    piece p{};
    const unsigned c = static_cast<unsigned>(u & 0xFF);
    auto set_text = [&](const char* s) {
        p.len = std::strlen(s);
        std::memcpy(p.text, s, p.len + 1);
    };
    auto set_char = [&](char a) {
        p.text[0] = a;
        p.text[1] = '\0';
        p.len = 1;
    };
    auto set_pair = [&](char a, char b) {
        p.text[0] = a;
        p.text[1] = b;
        p.text[2] = '\0';
        p.len = 2;
    };
    // Returning here for values above 255 is what lets the rest work on the low byte c alone.
    // U+263A becomes \x{263a}, or the bare digits 263a when just the first character is wanted.
    if (u > 255 || (flags & DISPLAY_HEX_ALL)) {
        char buf[32];
        if (flags & DISPLAY_FIRST_ONLY)
            std::snprintf(buf, sizeof buf, "%lx", static_cast<unsigned long>(u));
        else
            std::snprintf(buf, sizeof buf, "%cx{%lx}", esc, static_cast<unsigned long>(u));
        set_text(buf);
        return p;
    }
    // The quote and the escape character are printable but still need escaping, or the output
    // could not be read back unambiguously. Raw mode passes both of them and control bytes through
    // unchanged.
    const bool needs_escape = !(flags & DISPLAY_RAW_BYTES) &&
                              (c == static_cast<U8>(quote) || c == static_cast<U8>(esc) || !is_print(c));
    if (!needs_escape) {
        set_char(static_cast<char>(c));
        return p;
    }
    switch (c) {
    case '\\':
    case '%':
        if (c == static_cast<U8>(esc))
            set_pair(esc, esc);
        else
            set_char(static_cast<char>(c));
        break;
    case '\t': set_pair(esc, 't'); break;
    case '\n': set_pair(esc, 'n'); break;
    case '\v': set_pair(esc, 'v'); break;
    case '\f': set_pair(esc, 'f'); break;
    case '\r': set_pair(esc, 'r'); break;
    case '"':
        if (quote == '"')
            set_pair(esc, '"');
        else
            set_char('"');
        break;
    default: {
        char buf[32];
        // An octal escape is normally as short as possible, but is padded to three digits when a
        // digit follows. Byte 1 before the character 2 becomes \0012; the short form \12 would
        // read as a single byte of value 10.
        if (next && is_digit(static_cast<U8>(*next)))
            std::snprintf(buf, sizeof buf, "%c%03o", esc, c);
        else
            std::snprintf(buf, sizeof buf, "%c%o", esc, c);
        set_text(buf);
        break;
    }
    }
    return p;
}

}  // namespace

// Appends pieces from escape_piece until the input ends or the next piece would exceed max. That
// limit counts output bytes and 0 means no limit, while *escaped receives the number of input
// bytes consumed, which lets Zarn_pv_pretty tell whether anything was cut. The returned pointer is
// the buffer of dsv, so a later change to dsv can invalidate it.
extern "C" char* Zarn_pv_escape(SV* dsv, const char* str, STRLEN count, STRLEN max, STRLEN* escaped,
                                U32 flags) {
    const char esc = (flags & DISPLAY_PERCENT) ? '%' : '\\';
    // Without quoting, quote is the same as esc, so the quote test in escape_piece matches nothing
    // extra and a double quote is shown plain.
    const char quote = (flags & DISPLAY_QUOTED) ? '"' : esc;
    if (!(flags & DISPLAY_APPEND)) Zarn_sv_setpvn(dsv, "", 0);
    const U8* s = reinterpret_cast<const U8*>(str);
    // A null str gives an empty range whatever count says, and the loop below does not run.
    const U8* const end = s + (str ? count : 0);
    // The explicit flag takes the caller's word that the text is UTF-8; detection turns decoding
    // on only when the whole input is well formed. Either way each sequence is checked again in
    // the loop.
    const bool as_utf8 =
        (flags & DISPLAY_UTF8) ||
        ((flags & DISPLAY_DETECT_UTF8) && count > 0 && str && Zarn_is_utf8_string(s, count));
    STRLEN wrote = 0;
    const U8* pv = s;
    while (pv < end && (!max || wrote < max)) {
        STRLEN readsize = 1;
        UV u = *pv;
        // A truncated or malformed sequence is shown byte by byte, so the
        // decoder never reads past the input.
        if (as_utf8 && !UTF8_IS_INVARIANT(*pv) && UTF8SKIP(pv) <= static_cast<STRLEN>(end - pv)) {
            STRLEN got = 0;
            const UV decoded = Zarn_utf8_to_uvchr(pv, &got);
            // On a failed decode u and readsize keep their starting values, so just the lead byte
            // is shown and the next round resumes one byte later.
            if (got > 0 && got != static_cast<STRLEN>(-1) && got <= static_cast<STRLEN>(end - pv)) {
                u = decoded;
                readsize = got;
            }
        }
        // Computed from readsize, so after a multi-byte character the digit test looks at the
        // following character and not at a continuation byte.
        const char* next = pv + readsize < end ? reinterpret_cast<const char*>(pv + readsize) : nullptr;
        const piece p = escape_piece(u, flags, esc, quote, next);
        // Tested before appending, so an escape is not split. With max 5, "ab" followed by two
        // newlines stops at ab\n: that is 4 bytes written, the second newline would make 6, and 3
        // input bytes are reported as consumed.
        if (max && wrote + p.len > max) break;
        Zarn_sv_catpvn_flags(dsv, p.text, p.len, 0);
        wrote += p.len;
        if (flags & DISPLAY_FIRST_ONLY) break;
        pv += readsize;
    }
    if (escaped) *escaped = static_cast<STRLEN>(pv - s);
    return SvPVX(dsv);
}

// Wraps the output of Zarn_pv_escape. The order is opening mark, start colour, text, end colour,
// closing mark, dots, so max limits the text alone and the dots fall outside the quotes: "abcdef"
// with max 3 gives "abc"... when quoting and the ellipsis are both asked for.
extern "C" char* Zarn_pv_pretty(SV* dsv, const char* str, STRLEN count, STRLEN max,
                                const char* start_color, const char* end_color, U32 flags) {
    // Quotes win when both styles are requested. The angle brackets are decoration only: unlike
    // quotes, they are not escaped where they occur inside the text.
    const char* open = (flags & DISPLAY_QUOTED) ? "\"" : (flags & DISPLAY_ANGLED) ? "<" : nullptr;
    const char* close = (flags & DISPLAY_QUOTED) ? "\"" : (flags & DISPLAY_ANGLED) ? ">" : nullptr;
    if (!(flags & DISPLAY_APPEND)) Zarn_sv_setpvn(dsv, "", 0);
    if (open) Zarn_sv_catpvn_flags(dsv, open, 1, 0);
    if (start_color) Zarn_sv_catpvn_flags(dsv, start_color, std::strlen(start_color), 0);
    STRLEN escaped = 0;
    // Append mode is forced because dsv already holds the opening mark and colour, which the
    // escaper would otherwise clear.
    Zarn_pv_escape(dsv, str, count, max, &escaped, flags | DISPLAY_APPEND);
    if (end_color) Zarn_sv_catpvn_flags(dsv, end_color, std::strlen(end_color), 0);
    if (close) Zarn_sv_catpvn_flags(dsv, close, 1, 0);
    if ((flags & DISPLAY_ELLIPSIS) && escaped < count) Zarn_sv_catpvn_flags(dsv, "...", 3, 0);
    return SvPVX(dsv);
}

// Quotes the cur bytes of content and adds \0 after the closing quote if a null byte follows them
// in the buffer, so a terminated abc shows as "abc"\0. Here len is the size of the buffer; callers
// pass 0 when they cannot or do not want to look beyond the content.
extern "C" char* Zarn_pv_display(SV* dsv, const char* pv, STRLEN cur, STRLEN len, STRLEN pvlim) {
    Zarn_pv_pretty(dsv, pv, cur, pvlim, nullptr, nullptr, DISPLAY_QUOTED | DISPLAY_ELLIPSIS);
    // The comparison of len with cur comes first because pv[cur] lies inside the buffer only when
    // len is larger.
    if (pv && len > cur && pv[cur] == '\0') Zarn_sv_catpvn_flags(dsv, "\\0", 2, 0);
    return SvPVX(dsv);
}

// ---------------------------------------------------------------- the summary
namespace {

constexpr U32 PEEK_MAGIC = SVs_GMG | SVs_SMG | SVs_RMG;

// True while the value is still read-only and carries no content, string offset, class or magic;
// anything else means that something has modified the shared undef.
bool immortal_undef_ok(const SV* sv) {
    return !(sv->sv_flags & (SVf_OK | SVf_OOK | SVs_OBJECT | PEEK_MAGIC)) &&
           (sv->sv_flags & SVf_READONLY);
}

// Checks flags, then type, then contents. The type test has to come before SvCUR and SvNVX,
// because only bodies from SVt_PVNV up are known here to have both a string and a number field.
bool immortal_bool_ok(SV* sv, STRLEN len, const char* text, NV value) {
    constexpr U32 must = SVf_POK | SVf_NOK | SVf_READONLY | SVp_POK | SVp_NOK;
    if (sv->sv_flags & (SVf_ROK | SVf_OOK | SVs_OBJECT | PEEK_MAGIC)) return false;
    if ((sv->sv_flags & must) != must || SvTYPE(sv) < SVt_PVNV) return false;
    if (SvCUR(sv) != len || SvNVX(sv) != value) return false;
    // An empty text needs no comparison, so the false value passes even when its buffer pointer is
    // null.
    return len == 0 || (SvPVX(sv) && std::memcmp(SvPVX(sv), text, len) == 0);
}

// Tells Zarn_sv_peek what to do next: treat the value as an ordinary one, stop after the name, or
// go on to describe contents that differ from what the name promises.
enum class immortal { none, done, continues };

// Step for the four immortal values: their name, then either the end of
// the summary or ":" and the rest of the description.
immortal peek_immortal(SV* t, SV* sv) {
    const char* name = nullptr;
    bool ok = false;
    // The four are told apart by address, so a copy of the true value is described like any other
    // scalar.
    if (sv == &ZN_sv_undef) {
        name = "SV_UNDEF";
        ok = immortal_undef_ok(sv);
    } else if (sv == &ZN_sv_no) {
        name = "SV_NO";
        ok = immortal_bool_ok(sv, 0, "", 0.0);
    } else if (sv == &ZN_sv_yes) {
        name = "SV_YES";
        ok = immortal_bool_ok(sv, 1, "1", 1.0);
    } else if (sv == &ZN_sv_placeholder) {
        name = "SV_PLACEHOLDER";
        ok = immortal_undef_ok(sv);
    } else {
        return immortal::none;
    }
    Zarn_sv_catpv(t, name);
    if (ok) return immortal::done;
    // An altered immortal is shown with its name and then its present contents, so a true value
    // overwritten with 5 starts SV_YES: and goes on with the type name.
    Zarn_sv_catpv(t, ":");
    return immortal::continues;
}

// Searches from the top of the stack down to index 0, which is linear in its depth. Zarn_sv_peek
// calls it only under a debug bit, so ordinary summaries do not pay for it.
bool on_temps_stack(const SV* sv) {
    if (!ZN_tmps_stack) return false;
    for (I32 i = ZN_tmps_ix; i >= 0; --i)
        if (ZN_tmps_stack[i] == sv) return true;
    return false;
}

// The type name and contents of a value that is not a reference.
void peek_contents(SV* t, SV* sv, SV* tmp) {
    // Taken from the raw flag bits, so it can exceed the last valid type. The check against
    // SVt_LAST below must stay ahead of the table lookup.
    const unsigned type = sv->sv_flags & SVTYPEMASK;
    if (type == SVt_PVCV) {
        GV* gv = CvGV(sv);
        Zarn_sv_catpvf(t, "CV(%s)", gv && GvNAME_HEK(gv) ? GvNAME(gv) : "");
        return;
    }
    if (type >= SVt_LAST) {
        Zarn_sv_catpv(t, "FREED");
        return;
    }
    Zarn_sv_catpv(t, short_type_names[type]);
    // A value without a body stops here: the string and number accessors further down read body
    // fields.
    if (type == SVt_NULL) return;
    // One representation is shown, the string first, then the floating number, then the integer. A
    // value that holds both "42" and 42 therefore appears as its string.
    if (SvPOKp(sv)) {
        if (!SvPVX(sv)) {
            Zarn_sv_catpv(t, "(null)");
            return;
        }
        Zarn_sv_catpv(t, "(");
        if (SvOOK(sv)) {
            // Bytes chopped from the front stay in memory just before SvPVX, and delta is how many
            // there are. Dropping foo from foobar shows PV(["foo"]"bar"\0). The same scratch value
            // serves each display, since its text is copied into t before the next one overwrites
            // it.
            const STRLEN delta = SvOOK_offset(sv);
            Zarn_sv_catpvf(t, "[%s]", Zarn_pv_display(tmp, SvPVX(sv) - delta, delta, 0, 127));
        }
        Zarn_sv_catpvf(t, "%s)", Zarn_pv_display(tmp, SvPVX(sv), SvCUR(sv), SvLEN(sv), 127));
        if (SvUTF8(sv))
            Zarn_sv_catpvf(t, " [UTF8 \"%s\"]", Zarn_sv_uni_display(tmp, sv, 6 * SvCUR(sv), UNI_DISPLAY_QQ));
    } else if (SvNOKp(sv)) {
        // Lives to the end of this branch, so that the number is formatted with the standard radix
        // and the local one comes back right after.
        StandardNumeric standard;
        Zarn_sv_catpvf(t, "(%g)", SvNVX(sv));
    } else if (SvIOKp(sv)) {
        if (SvIsUV(sv))
            Zarn_sv_catpvf(t, "(%lu)", static_cast<unsigned long>(SvUVX(sv)));
        else
            Zarn_sv_catpvf(t, "(%ld)", static_cast<long>(SvIVX(sv)));
    } else {
        Zarn_sv_catpv(t, "()");
    }
}

}  // namespace

// Follows references, writing one backslash for each, until it reaches something to describe; a
// reference to the integer 42 gives \IV(42). The text lives in a mortal, so the returned pointer
// is good only until that temporary is freed and a caller that keeps the text must copy it.
extern "C" char* Zarn_sv_peek(SV* sv) {
    SV* t = Zarn_sv_newmortal();
    Zarn_sv_setpvn(t, "", 0);
    Scratch tmp;
    // Number of opening parentheses written for values whose reference count is zero. They stay
    // open while the chain is followed and are closed together at the end.
    STRLEN unref = 0;
    // The value examined by the taint test after the loop. It is set to null where the walk ends
    // at something that should not be read further.
    SV* last = sv;
    for (;;) {
        last = sv;
        if (!sv) {
            Zarn_sv_catpv(t, "VOID");
            break;
        }
        // The address is compared before the flags are read, so the first pattern is recognised
        // without following the pointer.
        if (reinterpret_cast<uintptr_t>(sv) == 0x55555555 || (sv->sv_flags & SVTYPEMASK) == 0x55) {
            Zarn_sv_catpv(t, "WILD");
            last = nullptr;
            break;
        }
        const immortal im = peek_immortal(t, sv);
        if (im == immortal::done) break;
        // An immortal with altered contents skips this step and goes straight to its description,
        // without count or temporary marks.
        if (im == immortal::none) {
            if (SvREFCNT(sv) == 0) {
                Zarn_sv_catpv(t, "(");
                ++unref;
            } else if (ZN_debug & 0x40000) {
                const bool found = on_temps_stack(sv);
                // The count is shown only above 1 and T marks a value on the temporaries stack, so
                // <3T> means three references and present there, while a lone T stands for a count
                // of 1.
                if (SvREFCNT(sv) > 1)
                    Zarn_sv_catpvf(t, "<%lu%s>", static_cast<unsigned long>(SvREFCNT(sv)), found ? "T" : "");
                else if (found)
                    Zarn_sv_catpv(t, "<T>");
            }
        }
        if (SvROK(sv)) {
            Zarn_sv_catpv(t, "\\");
            // Bounds long and circular chains. With no open parentheses, ten backslashes still
            // pass; the eleventh makes the length 11, the text is cut back to three, and the
            // result is \\\... with no description of the target. Open parentheses count double,
            // as each will need its closing partner.
            if (SvCUR(t) + unref > 10) {
                const STRLEN keep = unref + 3 < SvCUR(t) ? unref + 3 : SvCUR(t);
                // The string is shortened in place, so length and terminator are both written by
                // hand; the append that follows starts at the new end.
                SvCUR(t) = keep;
                SvPVX(t)[keep] = '\0';
                Zarn_sv_catpv(t, "...");
                last = nullptr;
                break;
            }
            sv = SvRV(sv);
            continue;
        }
        peek_contents(t, sv, tmp.get());
        break;
    }
    while (unref--) Zarn_sv_catpv(t, ")");
    // The type test keeps a freed value out, and the magic test avoids the lookup for values that
    // cannot carry taint. The condition starts with ZN_tainting so that runs without taint
    // checking skip the whole of it.
    if (ZN_tainting && last && (last->sv_flags & SVTYPEMASK) < SVt_LAST && SvMAGICAL(last) &&
        Zarn_sv_tainted(last))
        Zarn_sv_catpv(t, " [tainted]");
    return SvPVX(t);
}

// ---------------------------------------------------------------- indentation
extern "C" void Zarn_dump_vindent(I32 level, ZarnIO* file, const char* pat, va_list* args) {
    // Multiplied as long and clamped at zero. A negative width in a printf pattern means
    // left-justify to the absolute width, so a negative level would otherwise indent as well.
    const long width = static_cast<long>(level) * ZN_dumpindent;
    ZarnIO_printf(file, "%*s", static_cast<int>(width > 0 ? width : 0), "");
    // Formatting uses up a va_list, so it works on a copy; the caller's list stays at its first
    // argument and is still the caller's to end.
    va_list copy;
    va_copy(copy, *args);
    ZarnIO_vprintf(file, pat, copy);
    va_end(copy);
}

// The variadic front of Zarn_dump_vindent. It adds no newline, which lets callers print the start
// of a line here and finish it with direct writes to the file.
extern "C" void Zarn_dump_indent(I32 level, ZarnIO* file, const char* pat, ...) {
    va_list args;
    va_start(args, pat);
    Zarn_dump_vindent(level, file, pat, &args);
    va_end(args);
}

// ---------------------------------------------------------------- one-line records
namespace {

// The tests depend on their order: null, then type, then whether the value carries glob contents,
// and only then the name field, which has no meaning for the others.
bool glob_has_name(GV* gv) {
    return gv && (SvTYPE(gv) == SVt_PVGV || SvTYPE(gv) == SVt_PVLV) && isGV_with_GP(gv) &&
           GvNAME_HEK(gv);
}

// Accepts null and values that are not hashes, giving null for both, so the record printers can
// pass on whatever a field holds.
const char* stash_name(HV* hv) {
    return hv && SvTYPE(hv) == SVt_PVHV ? HvNAME_get(hv) : nullptr;
}

}  // namespace

// Prints the address first and then the name if there is one, so a missing or anonymous stash
// still yields a complete line.
extern "C" void Zarn_do_hv_dump(I32 level, ZarnIO* file, const char* name, HV* hv) {
    Zarn_dump_indent(level, file, "%s = 0x%lx", name, addr(hv));
    if (const char* hvname = stash_name(hv))
        ZarnIO_printf(file, "\t\"%s\"\n", hvname);
    else
        ZarnIO_putc(file, '\n');
}

// Same layout as the stash line. glob_has_name does the checking, so gv may be null or, as with
// the handle fields, may not be a glob.
extern "C" void Zarn_do_gv_dump(I32 level, ZarnIO* file, const char* name, GV* gv) {
    Zarn_dump_indent(level, file, "%s = 0x%lx", name, addr(gv));
    if (glob_has_name(gv))
        ZarnIO_printf(file, "\t\"%s\"\n", GvNAME(gv));
    else
        ZarnIO_putc(file, '\n');
}

// Adds the package to the glob line, as in "main" :: "foo". A glob whose stash has no name shows
// just its own name in quotes.
extern "C" void Zarn_do_gvgv_dump(I32 level, ZarnIO* file, const char* name, GV* gv) {
    Zarn_dump_indent(level, file, "%s = 0x%lx", name, addr(gv));
    if (!glob_has_name(gv)) {
        ZarnIO_putc(file, '\n');
        return;
    }
    ZarnIO_puts(file, "\t\"");
    // The opening quote is already out, so this string closes it after the package and opens a new
    // one for the glob name.
    if (const char* pkg = stash_name(GvSTASH(gv))) ZarnIO_printf(file, "%s\" :: \"", pkg);
    ZarnIO_printf(file, "%s\"\n", GvNAME(gv));
}

// ---------------------------------------------------------------- magic chains
namespace {

void dump_magic_object(I32 level, ZarnIO* file, const MAGIC* mg, I32 nest, I32 maxnest, bool dumpops,
                       STRLEN pvlim) {
    Zarn_dump_indent(level, file, "    MG_OBJ = 0x%lx\n", addr(mg->mg_obj));
    // For this type the object is a compiled pattern, so its text is shown as well as its address.
    // Percent escaping leaves the many backslashes of a pattern undoubled, and the text is cut at
    // 60 output bytes regardless of pvlim.
    if (mg->mg_type == ZARN_MAGIC_qr) {
        REGEXP* rx = mg->mg_obj;
        const char* text;
        STRLEN len;
        pattern_text(rx, text, len);
        U32 flags = DISPLAY_QUOTED | DISPLAY_ELLIPSIS | DISPLAY_PERCENT;
        if (SvUTF8(rx)) flags |= DISPLAY_UTF8;
        Scratch shown;
        Zarn_dump_indent(level + 1, file, "    PAT = %s\n",
                         Zarn_pv_pretty(shown.get(), text, len, 60, nullptr, nullptr, flags));
        Zarn_dump_indent(level + 1, file, "    REFCNT = %ld\n", static_cast<long>(SvREFCNT(rx)));
    }
    // Objects held with a counted reference are dumped in full; for the rest the address above is
    // all that is printed. Passing nest + 1 makes the object's own contents subject to the same
    // depth limit.
    if (mg->mg_flags & MGf_REFCOUNTED)
        Zarn_do_sv_dump(level + 2, file, mg->mg_obj, nest + 1, maxnest, dumpops, pvlim);
}

// Prints the pointer line; false when the record ends with it.
bool dump_magic_pointer(I32 level, ZarnIO* file, const MAGIC* mg, I32 nest, I32 maxnest, bool dumpops,
                        STRLEN pvlim) {
    // Leaves the line open, since what completes it depends on mg_len: a displayed string, a key
    // held as a value, or the marker for another negative length.
    Zarn_dump_indent(level, file, "    MG_PTR = 0x%lx", addr(mg->mg_ptr));
    if (mg->mg_len >= 0) {
        // For this type the pointer leads to an array of numbers and not to text. dump_one_magic
        // prints them after this function has finished the line.
        if (mg->mg_type != ZARN_MAGIC_utf8) {
            Scratch shown;
            ZarnIO_printf(file, " %s",
                          Zarn_pv_display(shown.get(), mg->mg_ptr, static_cast<STRLEN>(mg->mg_len), 0, pvlim));
        }
    } else if (mg->mg_len == MGLEN_SVKEY) {
        // This special length says that mg_ptr is itself a value and not bytes, so it is dumped as
        // one. The newline is already written, and false tells the caller to stop.
        ZarnIO_puts(file, " => HEf_SVKEY\n");
        Zarn_do_sv_dump(level + 2, file, reinterpret_cast<SV*>(mg->mg_ptr), nest + 1, maxnest, dumpops,
                        pvlim);
        return false;
    } else {
        ZarnIO_puts(file, " ???? - please notify QV");
    }
    ZarnIO_putc(file, '\n');
    return true;
}

// Prints one record of the chain: table, type, flags, object, length, pointer. Fields that are
// zero are left out, apart from the table, which is always reported.
void dump_one_magic(I32 level, ZarnIO* file, const MAGIC* mg, I32 nest, I32 maxnest, bool dumpops,
                    STRLEN pvlim) {
    Zarn_dump_indent(level, file, "  MAGIC = 0x%lx\n", addr(mg));
    if (!mg->mg_vtbl)
        Zarn_dump_indent(level, file, "    MG_VIRTUAL = 0\n");
    else if (const char* vname = vtbl_table_name(mg->mg_vtbl))
        Zarn_dump_indent(level, file, "    MG_VIRTUAL = &ZN_vtbl_%s\n", vname);
    else
        Zarn_dump_indent(level, file, "    MG_VIRTUAL = 0x%lx\n", addr(mg->mg_vtbl));
    if (mg->mg_private) Zarn_dump_indent(level, file, "    MG_PRIVATE = %d\n", static_cast<int>(mg->mg_private));
    if (const char* tname = magic_type_name(mg->mg_type))
        Zarn_dump_indent(level, file, "    MG_TYPE = ZARN_MAGIC_%s\n", tname);
    else
        Zarn_dump_indent(level, file, "    MG_TYPE = UNKNOWN(\\%o)\n",
                         static_cast<unsigned>(static_cast<U8>(mg->mg_type)));
    if (mg->mg_flags) {
        Zarn_dump_indent(level, file, "    MG_FLAGS = 0x%02X\n", static_cast<unsigned>(mg->mg_flags));
        // This flag and MINMATCH below are named only for the one magic type each belongs to; for
        // other types the bits show just in the hexadecimal value above.
        if (mg->mg_type == ZARN_MAGIC_envelem && (mg->mg_flags & MGf_TAINTEDDIR))
            Zarn_dump_indent(level, file, "      TAINTEDDIR\n");
        if (mg->mg_flags & MGf_REFCOUNTED) Zarn_dump_indent(level, file, "      REFCOUNTED\n");
        if (mg->mg_flags & MGf_GSKIP) Zarn_dump_indent(level, file, "      GSKIP\n");
        if (mg->mg_type == ZARN_MAGIC_regex_global && (mg->mg_flags & MGf_MINMATCH))
            Zarn_dump_indent(level, file, "      MINMATCH\n");
    }
    if (mg->mg_obj) dump_magic_object(level, file, mg, nest, maxnest, dumpops, pvlim);
    if (mg->mg_len) Zarn_dump_indent(level, file, "    MG_LEN = %ld\n", static_cast<long>(mg->mg_len));
    if (mg->mg_ptr && !dump_magic_pointer(level, file, mg, nest, maxnest, dumpops, pvlim)) return;
    // The block is read as two pairs of lengths, so it must hold at least four STRLEN values.
    // Entries 0 and 1 form the first line, 2 and 3 the second.
    if (mg->mg_type == ZARN_MAGIC_utf8 && mg->mg_ptr) {
        const STRLEN* cache = reinterpret_cast<const STRLEN*>(mg->mg_ptr);
        for (long n = 0; n < 2; ++n)
            Zarn_dump_indent(level, file, "      %2ld: %lu -> %lu\n", n,
                             static_cast<unsigned long>(cache[2 * n]),
                             static_cast<unsigned long>(cache[2 * n + 1]));
    }
}

}  // namespace

// Prints the records in chain order at the same level and nesting depth, since neighbours in a
// chain are not nested in each other. An empty chain prints nothing.
extern "C" void Zarn_do_magic_dump(I32 level, ZarnIO* file, const MAGIC* mg, I32 nest, I32 maxnest,
                                   bool dumpops, STRLEN pvlim) {
    for (; mg; mg = mg->mg_next) dump_one_magic(level, file, mg, nest, maxnest, dumpops, pvlim);
}

// With a depth limit of 0 the values attached to the magic do not have their own references or
// elements expanded. The final 0 means that strings are shown without a length limit.
extern "C" void Zarn_magic_dump(const MAGIC* mg) {
    Zarn_do_magic_dump(0, Zarn_ZarnIO_stderr(), mg, 0, 0, false, 0);
}

// ---------------------------------------------------------------- the full dump
namespace {

// The settings of one Zarn_do_sv_dump call, bundled so that the helpers need not pass each on.
// level controls indentation alone, while nest is compared with maxnest to stop the recursion; the
// two grow at different rates.
struct dump_args {
    I32 level;
    ZarnIO* file;
    I32 nest;
    I32 maxnest;
    bool dumpops;
    STRLEN pvlim;
};

// The attribute makes the compiler check the arguments against the pattern. Many call sites cast
// to long or unsigned long, and dropping such a cast would be reported here.
void line(const dump_args& a, const char* pat, ...) __attribute__((format(printf, 2, 3)));
void line(const dump_args& a, const char* pat, ...) {
    va_list args;
    va_start(args, pat);
    Zarn_dump_vindent(a.level, a.file, pat, &args);
    va_end(args);
}

// A nested dump one level deeper (or `extra` levels), one nesting deeper.
void nested(const dump_args& a, SV* sv, I32 extra = 1) {
    // Does not test the limit itself. A caller that must stop at maxnest checks before calling, as
    // the reference, array and outer-sub branches do.
    Zarn_do_sv_dump(a.level + extra, a.file, sv, a.nest + 1, a.maxnest, a.dumpops, a.pvlim);
}

// Pad names reuse fields and flag bits of ordinary scalars. The dumper asks this before reading
// such a field, so that a scope range is not printed as a floating number.
bool is_padname_nv_or_mg(U32 flags, unsigned type) {
    return (flags & SVpad_NAME) && (type == SVt_PVNV || type == SVt_PVMG);
}
// Needed for masks of several bits, where testing for a non-zero result would already accept one
// shared bit and report a flag that is not set.
bool all_set(U32 flags, U32 bits) { return (flags & bits) == bits; }

// The trailing comma lets names be added without knowing whether more follow; flag_names removes
// the last one.
void add(std::string& d, const char* name) {
    d += name;
    d += ',';
}

void common_tail_flags(std::string& d, U32 flags) {
    if (flags & 0x40000000) add(d, "EVALED");
    if ((flags & SVf_IVisUV) && !(flags & SVf_ROK)) add(d, "IsUV");
}

// Nearly all names come from the sub's own flags field. COMPILED is the exception: its bit is in
// the general flags word, which is why both are needed.
void code_flag_names(std::string& d, SV* sv, U32 flags) {
    const U16 cvf = CvFLAGS(sv);
    if (cvf & CVf_ANON) add(d, "ANON");
    if (cvf & CVf_UNIQUE) add(d, "UNIQUE");
    if (cvf & CVf_CLONE) add(d, "CLONE");
    if (cvf & CVf_CLONED) add(d, "CLONED");
    if (cvf & CVf_CONST) add(d, "CONST");
    if (cvf & CVf_NODEBUG) add(d, "NODEBUG");
    if (flags & 0x80000000) add(d, "COMPILED");
    if (cvf & CVf_LVALUE) add(d, "LVALUE");
    if (cvf & CVf_METHOD) add(d, "METHOD");
    if (cvf & CVf_WEAKOUTSIDE) add(d, "WEAKOUTSIDE");
}

// Works on the glob's flags and may be called only for a value that has glob contents;
// type_flag_names makes that check.
void glob_flag_names(std::string& d, SV* sv) {
    const U32 gvf = GvFLAGS(sv) & GVf_FLAGS_MASK;
    if (gvf & GVf_INTRO) add(d, "INTRO");
    if (gvf & GVf_MULTI) add(d, "MULTI");
    if (gvf & GVf_ASSUMECV) add(d, "ASSUMECV");
    if (gvf & GVf_IN_PAD) add(d, "IN_PAD");
    if (!(gvf & GVf_IMPORTED)) return;
    d += "IMPORT";
    // When the whole import mask is set the result is IMPORTALL, and otherwise the slots are
    // listed, so a scalar and a hash give IMPORT( SV HV ),.
    if ((gvf & GVf_IMPORTED) == GVf_IMPORTED) {
        d += "ALL,";
        return;
    }
    d += '(';
    if (gvf & GVf_IMPORTED_SV) d += " SV";
    if (gvf & GVf_IMPORTED_AV) d += " AV";
    if (gvf & GVf_IMPORTED_HV) d += " HV";
    if (gvf & GVf_IMPORTED_CV) d += " CV";
    d += " ),";
}

// Names the flags whose meaning depends on the type. It has to know the type because one bit can
// carry different names, for instance on a pad name and on a plain value.
void type_flag_names(std::string& d, SV* sv, U32 flags, unsigned type) {
    switch (type) {
    case SVt_PVCV:
    case SVt_PVFM: code_flag_names(d, sv, flags); return;
    case SVt_PVHV:
        if (flags & SVphv_SHAREKEYS) add(d, "SHAREKEYS");
        if (flags & SVphv_LAZYDEL) add(d, "LAZYDEL");
        if (flags & SVphv_HASKFLAGS) add(d, "HASKFLAGS");
        if (flags & SVphv_REHASH) add(d, "REHASH");
        if (flags & SVphv_CLONEABLE) add(d, "CLONEABLE");
        return;
    case SVt_PVGV:
    case SVt_PVLV:
        if (isGV_with_GP(sv)) glob_flag_names(d, sv);
        if (all_set(flags, SVpbm_VALID | SVpbm_TAIL)) add(d, "TAIL");
        if (flags & SVpbm_VALID) add(d, "VALID");
        common_tail_flags(d, flags);
        return;
    // Falls through on purpose: a name of this type can be a state variable as well, and it needs
    // the common flags at the end too.
    case SVt_PVMG:
        if (all_set(flags, PADNAME_TYPED)) add(d, "TYPED");
        if (all_set(flags, PADNAME_OUR)) add(d, "OUR");
        [[fallthrough]];
    case SVt_PVNV:
        if (all_set(flags, PADNAME_STATE)) add(d, "STATE");
        common_tail_flags(d, flags);
        return;
    case SVt_PVAV: return;
    default: common_tail_flags(d, flags); return;
    }
}

// The names of the flags word, each followed by a comma.
void flag_names(std::string& d, SV* sv) {
    // The text has no opening parenthesis because Zarn_do_sv_dump has written it already. An
    // integer yields IOK,pIOK) and a value without flags just the closing parenthesis.
    const U32 flags = sv->sv_flags;
    const unsigned type = flags & SVTYPEMASK;
    const bool padname_mg = (flags & SVpad_NAME) && type == SVt_PVMG;
    // For pad names these three words are held back, and type_flag_names reports STATE, TYPED or
    // OUR instead. STATE applies to both pad name types, TYPED and OUR to SVt_PVMG alone, which is
    // why the guards differ.
    if ((flags & SVs_PADSTALE) && !is_padname_nv_or_mg(flags, type)) add(d, "PADSTALE");
    if ((flags & SVs_PADTMP) && !padname_mg) add(d, "PADTMP");
    if ((flags & SVs_PADMY) && !padname_mg) add(d, "PADMY");
    struct bit {
        U32 mask;
        const char* name;
    };
    // The order of the entries is the order of the output. ROK sits between the two tables because
    // WEAKREF has to come directly after it.
    static constexpr bit plain[] = {
        {SVs_TEMP, "TEMP"}, {SVs_OBJECT, "OBJECT"}, {SVs_GMG, "GMG"}, {SVs_SMG, "SMG"},
        {SVs_RMG, "RMG"},   {SVf_IOK, "IOK"},       {SVf_NOK, "NOK"}, {SVf_POK, "POK"},
    };
    for (const bit& b : plain)
        if (flags & b.mask) add(d, b.name);
    if (flags & SVf_ROK) {
        add(d, "ROK");
        if (flags & SVprv_WEAKREF) add(d, "WEAKREF");
    }
    static constexpr bit more[] = {
        {SVf_OOK, "OOK"},           {SVf_FAKE, "FAKE"}, {SVf_READONLY, "READONLY"},
        {SVf_BREAK, "BREAK"},       {SVf_OVERLOAD, "OVERLOAD"}, {SVp_IOK, "pIOK"},
        {SVp_NOK, "pNOK"},          {SVp_POK, "pPOK"},
    };
    for (const bit& b : more)
        if (flags & b.mask) add(d, b.name);
    if ((flags & SVp_SCREAM) && type != SVt_PVHV && !isGV_with_GP(sv))
        add(d, (flags & SVf_ROK) ? "PCS_IMPORTED" : "SCREAM");
    type_flag_names(d, sv, flags, type);
    // Written without a comma as it is the last name. The line after it then strips a comma left
    // over when UTF8 was not added, and leaves an empty list alone.
    if ((flags & SVf_UTF8) && type != SVt_PVHV) d += "UTF8";
    if (!d.empty() && d.back() == ',') d.pop_back();
    d += ')';
}

void dump_string_part(const dump_args& a, SV* sv) {
    // A value can be of a string type and have no buffer yet; the single line PV = 0 then replaces
    // the content and both lengths.
    char* pv = SvPVX(sv);
    if (!pv) {
        line(a, "  PV = 0\n");
        return;
    }
    Scratch shown;
    STRLEN delta = 0;
    if (SvOOK(sv)) {
        // SvPVX points past bytes removed from the front, so pv - delta is where the buffer really
        // begins. For foobar without its foo, OFFSET is 3 and the content reads ( "foo" . )
        // "bar"\0.
        delta = SvOOK_offset(sv);
        line(a, "  OFFSET = %lu\n", static_cast<unsigned long>(delta));
    }
    line(a, "  PV = 0x%lx ", addr(pv));
    if (SvOOK(sv)) ZarnIO_printf(a.file, "( %s . ) ", Zarn_pv_display(shown.get(), pv - delta, delta, 0, a.pvlim));
    // SvLEN is passed here, unlike for the removed bytes, so that a terminating null is shown if
    // the buffer has one.
    ZarnIO_printf(a.file, "%s", Zarn_pv_display(shown.get(), pv, SvCUR(sv), SvLEN(sv), a.pvlim));
    if (SvUTF8(sv))
        ZarnIO_printf(a.file, " [UTF8 \"%s\"]", Zarn_sv_uni_display(shown.get(), sv, 6 * SvCUR(sv), UNI_DISPLAY_QQ));
    ZarnIO_putc(a.file, '\n');
    line(a, "  CUR = %ld\n", static_cast<long>(SvCUR(sv)));
    line(a, "  LEN = %ld\n", static_cast<long>(SvLEN(sv)));
}

void dump_lvalue(const dump_args& a, SV* sv) {
    line(a, "  TYPE = %c\n", LvTYPE(sv));
    line(a, "  TARGOFF = %ld\n", static_cast<long>(SvLVBODY(sv)->xlv_targoff));
    line(a, "  TARGLEN = %ld\n", static_cast<long>(SvLVBODY(sv)->xlv_targlen));
    line(a, "  TARG = 0x%lx\n", addr(LvTARG(sv)));
    // For these two types the target is given by address alone. For other types it is dumped
    // whatever the nesting depth, and a null target prints SV = 0.
    if (LvTYPE(sv) != 't' && LvTYPE(sv) != 'T') nested(a, LvTARG(sv));
}

void dump_glob(const dump_args& a, SV* sv) {
    // A scalar with a glob's type but without glob contents can hold a prepared search string. Its
    // fields are shown only if the table is marked valid, and the function then ends at the next
    // test.
    if (!isGV_with_GP(sv) && SvVALID(sv)) {
        line(a, "  FLAGS = %u\n", static_cast<unsigned>(BmFLAGS(sv)));
        line(a, "  RARE = %u\n", static_cast<unsigned>(BmRARE(sv)));
        line(a, "  PREVIOUS = %lu\n", static_cast<unsigned long>(BmPREVIOUS(sv)));
        line(a, "  USEFUL = %ld\n", static_cast<long>(BmUSEFUL(sv)));
    }
    if (!isGV_with_GP(sv)) return;
    HEK* name = GvNAME_HEK(sv);
    line(a, "  NAME = \"%s\"\n", name ? HEK_KEY(name) : "");
    line(a, "  NAMELEN = %ld\n", static_cast<long>(name ? HEK_LEN(name) : 0));
    Zarn_do_hv_dump(a.level, a.file, "  GvSTASH", GvSTASH(sv));
    GP* gp = GvGP(sv);
    line(a, "  GP = 0x%lx\n", addr(gp));
    // The shared part can be absent, and all that follows reads through it, so the zero address
    // above is then the last line.
    if (!gp) return;
    line(a, "    SV = 0x%lx\n", addr(gp->gp_sv));
    line(a, "    REFCNT = %ld\n", static_cast<long>(gp->gp_refcnt));
    line(a, "    IO = 0x%lx\n", addr(gp->gp_io));
    line(a, "    FORM = 0x%lx  \n", addr(gp->gp_form));
    line(a, "    AV = 0x%lx\n", addr(gp->gp_av));
    line(a, "    HV = 0x%lx\n", addr(gp->gp_hv));
    line(a, "    CV = 0x%lx\n", addr(gp->gp_cv));
    line(a, "    CVGEN = 0x%lx\n", static_cast<unsigned long>(gp->gp_cvgen));
    line(a, "    LINE = %ld\n", static_cast<long>(gp->gp_line));
    line(a, "    FILE = \"%s\"\n", gp->gp_file_hek ? HEK_KEY(gp->gp_file_hek) : "");
    // Masked in the same way as in glob_flag_names, so the number matches the names in the FLAGS
    // line of the head.
    line(a, "    FLAGS = 0x%lx\n", static_cast<unsigned long>(GvFLAGS(sv) & GVf_FLAGS_MASK));
    Zarn_do_gv_dump(a.level, a.file, "    EGV", gp->gp_egv);
}

void dump_array(const dump_args& a, SV* av) {
    SV** array = AvARRAY(av);
    SV** alloc = AvALLOC(av);
    line(a, "  ARRAY = 0x%lx", addr(array));
    // ARRAY differs from ALLOC when the first live element is not at the start of the allocation,
    // and the difference counts slots, not bytes.
    if (array != alloc) {
        ZarnIO_printf(a.file, " (offset=%ld)\n", static_cast<long>(array - alloc));
        line(a, "  ALLOC = 0x%lx\n", addr(alloc));
    } else {
        ZarnIO_putc(a.file, '\n');
    }
    // FILL is the highest used index and not a count: three elements give 2, and a negative value
    // means an empty array.
    line(a, "  FILL = %ld\n", static_cast<long>(AvFILLp(av)));
    line(a, "  MAX = %ld\n", static_cast<long>(AvMAX(av)));
    const MAGIC* arylen = SvMAGIC(av) ? Zarn_mg_find(av, ZARN_MAGIC_arylen_p) : nullptr;
    line(a, "  ARYLEN = 0x%lx\n", addr(arylen ? arylen->mg_obj : nullptr));
    // Each name brings its comma in front, and skipping one character drops the first:
    // ",REAL,REIFY" prints as REAL,REIFY.
    std::string flags;
    if (AvREAL(av)) flags += ",REAL";
    if (AvREIFY(av)) flags += ",REIFY";
    line(a, "  FLAGS = (%s)\n", flags.empty() ? "" : flags.c_str() + 1);
    if (a.nest >= a.maxnest || AvFILLp(av) < 0 || !array) return;
    // maxnest also limits how many elements are shown, so with 4 an array of ten shows indexes 0
    // to 3. A null slot gets its number and no dump.
    for (SSize_t i = 0; i <= AvFILLp(av) && i < a.maxnest; ++i) {
        Zarn_dump_indent(a.level + 1, a.file, "Elt No. %ld\n", static_cast<long>(i));
        if (array[i]) nested(a, array[i]);
    }
}

// The chain-length distribution line and the hash quality of a hash with
// k live keys.
void dump_hash_distribution(const dump_args& a, HV* hv, STRLEN keys) {
    // Chains of 199 or more entries are counted together in the last slot and printed as 199+.
    // This bounds both the table and the time spent on one chain; sum then treats them as exactly
    // 199 long.
    constexpr unsigned cap = 199;
    unsigned long freq[cap + 1] = {};
    const SSize_t max = HvMAX(hv);
    HE** buckets = HvARRAY(hv);
    unsigned top = 0;
    for (SSize_t i = 0; i <= max; ++i) {
        unsigned count = 0;
        for (HE* e = buckets[i]; e; e = HeNEXT(e))
            if (++count >= cap) {
                count = cap;
                break;
            }
        ++freq[count];
        // Remembers the longest chain, so that the loop below prints no further than needed.
        if (count > top) top = count;
    }
    ZarnIO_puts(a.file, "  (");
    double sum = 0;
    bool first = true;
    for (unsigned i = 0; i <= top; ++i) {
        if (!freq[i]) continue;
        ZarnIO_printf(a.file, "%s%d%s:%d", first ? "" : ", ", static_cast<int>(i), i == cap ? "+" : "",
                      static_cast<int>(freq[i]));
        first = false;
        // Squares weigh long chains heavily: three chains of one entry add 3, one chain of three
        // adds 9.
        sum += static_cast<double>(freq[i]) * i * i;
    }
    ZarnIO_putc(a.file, ')');
    ZarnIO_putc(a.file, '\n');
    // Ends as the smallest power of two above keys, which is the table size the expected value
    // assumes; the actual bucket count is not used. For 3 keys it is 4.
    double p = 1;
    while (p <= static_cast<double>(keys)) p *= 2;
    const double k = static_cast<double>(keys);
    // The sum of squares expected if the keys were spread at random over p buckets. For 3 keys it
    // is 3 + 3 * 2 / 4 = 4.5, so three separate chains, with a sum of 3, give 150.0%: above 100 is
    // better than chance.
    const double theory = k + k * (k - 1) / p;
    StandardNumeric standard;
    // No newline is written; dump_hash ends the line whether or not this function has run.
    line(a, "  hash quality = %.1f%%", sum > 0 ? theory / sum * 100 : 100.0);
}

void dump_mro(const dump_args& a, const MRO_META* meta) {
    const MRO_ALG* alg = meta->current_alg;
    // The name is printed with an explicit length, and a missing algorithm or name becomes an
    // empty string.
    line(a, "  MRO_WHICH = \"%.*s\" (0x%lx)\n", alg ? static_cast<int>(alg->name_len) : 0,
         alg && alg->alg_name ? alg->alg_name : "", addr(alg));
    line(a, "  CACHE_GEN = 0x%lx\n", static_cast<unsigned long>(meta->class_gen));
    line(a, "  PKG_GEN = 0x%lx\n", static_cast<unsigned long>(meta->method_gen));
    const struct {
        const char* pat;
        SV* sv;
    } parts[] = {
        {"  MRO_LINEAR_ALL = 0x%lx\n", meta->linear_by_alg},
        {"  MRO_LINEAR_CURRENT = 0x%lx\n", meta->linear_now},
        {"  MRO_NEXTMETHOD = 0x%lx\n", meta->next_cache},
        {"  ISA = 0x%lx\n", meta->isa_set},
    };
    for (const auto& part : parts) {
        // Parts that have not been built are left out entirely, without a zero line.
        if (!part.sv) continue;
        Zarn_dump_indent(a.level, a.file, part.pat, addr(part.sv));
        nested(a, part.sv);
    }
}

void dump_hash_entries(const dump_args& a, HV* hv) {
    // Uses the hash's own iterator, so any walk in progress would lose its place. dump_hash calls
    // this only when none is active, and the second reset at the end leaves the iterator at the
    // start again.
    Zarn_hv_iterinit(hv);
    Scratch shown;
    // The allowance shrinks with depth: with maxnest 4 a hash at nest 1 shows at most 3 entries.
    // Arrays differ and use maxnest itself.
    for (I32 count = a.maxnest - a.nest; count > 0; --count) {
        HE* he = Zarn_hv_iternext_flags(hv, ITER_PLACEHOLDERS);
        if (!he) break;
        HEK* hek = HeKEY_hek(he);
        I32 klen = 0;
        const char* key = Zarn_hv_iterkey(he, &klen);
        // With this length the key is stored as a value and not as bytes, so its UTF-8 flag is
        // read from that value and the key's own flag byte is not consulted.
        const bool svkey = hek->hek_len == HEf_SVKEY;
        const bool utf8 = svkey ? SvUTF8(HEK_SVKEY(hek)) : HEK_UTF8(hek);
        const bool rehash = !svkey && (HEK_FLAGS(hek) & KEY_REHASH);
        const STRLEN len = static_cast<STRLEN>(klen > 0 ? klen : 0);
        Zarn_dump_indent(a.level + 1, a.file, "Elt %s ", Zarn_pv_display(shown.get(), key, len, 0, a.pvlim));
        if (utf8)
            ZarnIO_printf(a.file, "[UTF8 \"%s\"] ",
                          Zarn_pv_uni_display(shown.get(), reinterpret_cast<const U8*>(key), len, 6 * len,
                                              UNI_DISPLAY_QQ));
        if (rehash) ZarnIO_puts(a.file, "[REHASH] ");
        ZarnIO_printf(a.file, "HASH = 0x%lx\n", static_cast<unsigned long>(HeHASH(he)));
        nested(a, HeVAL(he));
    }
    Zarn_hv_iterinit(hv);
}

void dump_hash(const dump_args& a, HV* hv) {
    const I32 placeholders = SvMAGIC(hv) ? Zarn_hv_placeholders_get(hv) : 0;
    const STRLEN total = HvKEYS_total(hv);
    // Placeholders are taken off the total, so 5 stored entries with 2 placeholders give 3 keys.
    // The result stops at zero, as the unsigned difference would otherwise wrap.
    const STRLEN keys = total > static_cast<STRLEN>(placeholders > 0 ? placeholders : 0)
                            ? total - static_cast<STRLEN>(placeholders > 0 ? placeholders : 0)
                            : 0;
    // The line stays open because the chain distribution is appended to it. An empty hash skips
    // that part and goes straight to the newline.
    line(a, "  ARRAY = 0x%lx", addr(HvARRAY(hv)));
    if (HvARRAY(hv) && keys) dump_hash_distribution(a, hv, keys);
    ZarnIO_putc(a.file, '\n');
    line(a, "  KEYS = %ld\n", static_cast<long>(keys));
    line(a, "  FILL = %ld\n", static_cast<long>(HvFILL(hv)));
    line(a, "  MAX = %ld\n", static_cast<long>(HvMAX(hv)));
    // The auxiliary record is looked up only when the flag is set and a bucket array exists.
    // Without it the iterator lines show -1 and a null entry, the state of a hash that is not
    // being walked.
    HV_AUX* aux = SvOOK(hv) && HvARRAY(hv) ? HvAUX(hv) : nullptr;
    line(a, "  RITER = %ld\n", static_cast<long>(aux ? aux->xhv_riter : -1));
    line(a, "  EITER = 0x%lx\n", addr(aux ? aux->xhv_eiter : nullptr));
    if (SvMAGIC(hv)) {
        const MAGIC* mg = Zarn_mg_find(hv, ZARN_MAGIC_symtab);
        if (mg && mg->mg_obj) line(a, "  PMROOT = 0x%lx\n", addr(mg->mg_obj));
    }
    if (const char* name = aux && aux->xhv_name ? HEK_KEY(aux->xhv_name) : nullptr)
        line(a, "  NAME = \"%s\"\n", name);
    if (aux) {
        if (aux->xhv_backreferences) {
            line(a, "  BACKREFS = 0x%lx\n", addr(aux->xhv_backreferences));
            nested(a, aux->xhv_backreferences);
        }
        if (aux->xhv_mro_meta) dump_mro(a, aux->xhv_mro_meta);
    }
    if (a.nest >= a.maxnest) return;
    // Listing the entries would reset the iterator and disturb the running program, so a hash in
    // the middle of a walk is dumped without its contents.
    const bool iterating = aux && (aux->xhv_riter != -1 || aux->xhv_eiter);
    if (!iterating) dump_hash_entries(a, hv);
}

// The first matching test wins, so the main program is reported as MAIN and not by a name or as
// UNIQUE. A named sub gives its glob's name without the package.
const char* outside_description(CV* outside) {
    if (!outside) return "null";
    if (CvANON(outside)) return "ANON";
    if (outside == ZN_main_cv) return "MAIN";
    if (CvUNIQUE(outside)) return "UNIQUE";
    GV* gv = CvGV(outside);
    return glob_has_name(gv) ? GvNAME(gv) : "UNDEFINED";
}

void dump_code(const dump_args& a, SV* cv, unsigned type) {
    // A sub keeps its prototype in the string field, which is why has_string_part leaves this type
    // out. SvPOK separates an empty prototype, which is printed, from none.
    if (type == SVt_PVCV && SvPOK(cv))
        line(a, "  PROTOTYPE = \"%.*s\"\n", static_cast<int>(SvCUR(cv)), SvPVX(cv) ? SvPVX(cv) : "");
    Zarn_do_hv_dump(a.level, a.file, "  COMP_STASH", CvSTASH(cv));
    if (CvISXSUB(cv)) {
        line(a, "  XSUB = 0x%lx\n", addr(reinterpret_cast<void*>(CvXSUB(cv))));
        // The same field holds either a value or an integer; the constant flag decides which, and
        // only a value may be followed and dumped.
        if (CvCONST(cv)) {
            line(a, "  XSUBANY = 0x%lx (CONST SV)\n", addr(CvXSUBANY(cv).any_sv));
            nested(a, CvXSUBANY(cv).any_sv);
        } else {
            line(a, "  XSUBANY = %ld\n", static_cast<long>(CvXSUBANY(cv).any_iv));
        }
    } else {
        if (CvSTART(cv))
            line(a, "  START = 0x%lx ===> %ld\n", addr(CvSTART(cv)),
                 static_cast<long>(dump_op_sequence_num(CvSTART(cv))));
        line(a, "  ROOT = 0x%lx\n", addr(CvROOT(cv)));
        // The op tree can be large, so it is printed only on request and only when the body
        // exists.
        if (a.dumpops && CvROOT(cv)) Zarn_do_op_dump(a.level + 1, a.file, CvROOT(cv));
    }
    Zarn_do_gvgv_dump(a.level, a.file, "  GVGV::GV", CvGV(cv));
    line(a, "  FILE = \"%s\"\n", CvFILE(cv) ? CvFILE(cv) : "");
    if (type == SVt_PVCV) line(a, "  DEPTH = %ld\n", static_cast<long>(CvDEPTH(cv)));
    line(a, "  FLAGS = 0x%lx\n", static_cast<unsigned long>(CvFLAGS(cv)));
    line(a, "  OUTSIDE_SEQ = %lu\n", static_cast<unsigned long>(CvOUTSIDE_SEQ(cv)));
    if (type == SVt_PVFM) line(a, "  LINES = %ld\n", static_cast<long>(FmLINES(cv)));
    line(a, "  PADLIST = 0x%lx\n", addr(CvPADLIST(cv)));
    if (a.nest < a.maxnest) Zarn_do_dump_pad(a.level + 1, a.file, CvPADLIST(cv), 1);
    CV* outside = CvOUTSIDE(cv);
    line(a, "  OUTSIDE = 0x%lx (%s)\n", addr(outside), outside_description(outside));
    // The address is printed above in all cases, but the enclosing sub is followed only for
    // closures and their prototypes, and only within the depth limit, since each outer sub can
    // lead to another.
    if (a.nest < a.maxnest && (CvCLONE(cv) || CvCLONED(cv)) && outside) nested(a, outside);
}

// A handle's top-of-page, format and bottom globs: a glob line, or the
// address and a dump of whatever else is stored there.
void dump_io_glob(const dump_args& a, const char* name_pat, const char* name, const char* gv_label,
                  const char* gv_pat, GV* gv) {
    if (name) line(a, name_pat, name);
    // Null also takes the other branch, where Zarn_do_gv_dump prints the address line without a
    // name.
    if (gv && SvTYPE(gv) != SVt_PVGV) {
        line(a, gv_pat, addr(gv));
        nested(a, gv);
    } else {
        Zarn_do_gv_dump(a.level, a.file, gv_label, gv);
    }
}

void dump_io(const dump_args& a, IO* io) {
    line(a, "  IFP = 0x%lx\n", addr(IoIFP(io)));
    line(a, "  OFP = 0x%lx\n", addr(IoOFP(io)));
    line(a, "  DIRP = 0x%lx\n", addr(IoBODY(io)->xio_dirpu.any));
    line(a, "  LINES = %ld\n", static_cast<long>(IoLINES(io)));
    line(a, "  PAGE = %ld\n", static_cast<long>(IoPAGE(io)));
    line(a, "  PAGE_LEN = %ld\n", static_cast<long>(IoPAGE_LEN(io)));
    line(a, "  LINES_LEFT = %ld\n", static_cast<long>(IoLINES_LEFT(io)));
    dump_io_glob(a, "  TOP_NAME = \"%s\"\n", IoTOP_NAME(io), "  TOP_GV", "  TOP_GV = 0x%lx\n", IoTOP_GV(io));
    dump_io_glob(a, "  FMT_NAME = \"%s\"\n", IoFMT_NAME(io), "  FMT_GV", "  FMT_GV = 0x%lx\n", IoFMT_GV(io));
    dump_io_glob(a, "  BOTTOM_NAME = \"%s\"\n", IoBOTTOM_NAME(io), "  BOTTOM_GV", "  BOTTOM_GV = 0x%lx\n",
                 IoBOTTOM_GV(io));
    // Converted to unsigned first, so that a byte from 0x80 up is printed as at most three octal
    // digits and not as a sign-extended number.
    const U8 t = static_cast<U8>(IoTYPE(io));
    if (is_print(t))
        line(a, "  TYPE = '%c'\n", static_cast<char>(t));
    else
        line(a, "  TYPE = '\\%o'\n", static_cast<unsigned>(t));
    line(a, "  FLAGS = 0x%lx\n", static_cast<unsigned long>(IoFLAGS(io)));
}

// A plain integer type that is really a reference has no line here; Zarn_do_sv_dump prints its RV
// line instead. Glob types qualify only when they have no glob contents.
bool has_iv_line(SV* sv, unsigned type) {
    switch (type) {
    case SVt_IV: return !SvROK(sv);
    case SVt_PVIV:
    case SVt_PVNV:
    case SVt_PVMG:
    case SVt_REGEXP: return true;
    case SVt_PVGV:
    case SVt_PVLV: return !isGV_with_GP(sv);
    default: return false;
    }
}

// Formats are included but subs are not, as dump_code shows a sub's string as its prototype.
bool has_string_part(SV* sv, unsigned type) {
    switch (type) {
    case SVt_PV:
    case SVt_PVIV:
    case SVt_PVNV:
    case SVt_PVMG:
    case SVt_REGEXP:
    case SVt_PVFM: return true;
    case SVt_PVGV:
    case SVt_PVLV: return !isGV_with_GP(sv);
    default: return false;
    }
}

void dump_numbers(const dump_args& a, SV* sv, unsigned type) {
    const U32 flags = sv->sv_flags;
    if (has_iv_line(sv, type)) {
        if (SvIsUV(sv))
            line(a, "  UV = %lu\n", static_cast<unsigned long>(SvUVX(sv)));
        else
            line(a, "  IV = %ld\n", static_cast<long>(SvIVX(sv)));
    }
    // Here the number field holds the two ends of a range of statement sequence numbers, and
    // returning early keeps them from being printed as an NV.
    if (is_padname_nv_or_mg(flags, type)) {
        line(a, "  COP_LOW = %lu\n", static_cast<unsigned long>(SvBODY(sv)->xnv_u.cop_seq.low));
        line(a, "  COP_HIGH = %lu\n", static_cast<unsigned long>(SvBODY(sv)->xnv_u.cop_seq.high));
        return;
    }
    const bool nv_kind = type == SVt_PVNV || type == SVt_PVMG || type == SVt_PVGV || type == SVt_PVLV;
    // The number is skipped for globs with contents and for values whose search table is valid,
    // the same cases in which dump_glob has fields of its own to print.
    if (type == SVt_NV || (nv_kind && !isGV_with_GP(sv) && !(flags & SVpbm_VALID))) {
        StandardNumeric standard;
        line(a, "  NV = %.*g\n", 15, SvNVX(sv));
    }
}

void dump_magic_and_stash(const dump_args& a, SV* sv, unsigned type) {
    const U32 flags = sv->sv_flags;
    // A name declared with our shows its package instead of a magic chain; the two are
    // alternatives, so the chain is not walked in that case.
    if (type == SVt_PVMG && all_set(flags, PADNAME_OUR)) {
        if (HV* ourstash = SvOURSTASH(sv)) Zarn_do_hv_dump(a.level, a.file, "  OURSTASH", ourstash);
    } else if (SvMAGIC(sv)) {
        Zarn_do_magic_dump(a.level, a.file, SvMAGIC(sv), a.nest, a.maxnest, a.dumpops, a.pvlim);
    }
    if (SvOBJECT(sv)) Zarn_do_hv_dump(a.level, a.file, "  STASH", SvSTASH(sv));
}

void dump_by_type(const dump_args& a, SV* sv, unsigned type) {
    switch (type) {
    // Prints its own fields first and then the glob part, because an lvalue can carry glob
    // contents or a search table as well.
    case SVt_PVLV:
        dump_lvalue(a, sv);
        dump_glob(a, sv);
        break;
    case SVt_PVGV: dump_glob(a, sv); break;
    case SVt_PVAV: dump_array(a, sv); break;
    case SVt_PVHV: dump_hash(a, sv); break;
    case SVt_PVCV:
    case SVt_PVFM: dump_code(a, sv, type); break;
    case SVt_PVIO: dump_io(a, sv); break;
    default: break;
    }
}

}  // namespace

// Prints the head common to all types, then the parts the type has: numbers, reference, string,
// magic and class, and finally type-specific contents. The helpers call back into it through
// nested, with nest growing by one each time.
extern "C" void Zarn_do_sv_dump(I32 level, ZarnIO* file, SV* sv, I32 nest, I32 maxnest, bool dumpops,
                                STRLEN pvlim) {
    const dump_args a{level, file, nest, maxnest, dumpops, pvlim};
    if (!sv) {
        line(a, "SV = 0\n");
        return;
    }
    // The head spans several lines in one string, so the indentation of its later lines has to be
    // worked out here in the same way as in Zarn_dump_vindent.
    const long width = static_cast<long>(level) * ZN_dumpindent;
    const int w = static_cast<int>(width > 0 ? width : 0);
    Scratch head;
    Zarn_sv_setpvf(head.get(), "(0x%lx) at 0x%lx\n%*s  REFCNT = %ld\n%*s  FLAGS = (", addr(SvANY(sv)), addr(sv),
                   w, "", static_cast<long>(SvREFCNT(sv)), w, "");
    std::string names;
    const unsigned type = sv->sv_flags & SVTYPEMASK;
    // An invalid type gets an empty flag list, as flag_names would interpret bits and perhaps body
    // fields by a type that does not exist.
    if (type < SVt_LAST) flag_names(names, sv);
    else names = ")";
    Zarn_sv_catpvn_flags(head.get(), names.data(), names.size(), 0);

    line(a, "SV = ");
    // Stops after the head, because nothing is known about the body and the type cannot index the
    // name table.
    if (type >= SVt_LAST) {
        ZarnIO_printf(file, "UNKNOWN(0x%lx) %s\n", static_cast<unsigned long>(type), SvPVX(head.get()));
        return;
    }
    ZarnIO_printf(file, "%s%s\n", long_type_names[type], SvPVX(head.get()));
    if (type == SVt_NULL) return;

    dump_numbers(a, sv, type);
    if (SvROK(sv)) {
        line(a, "  RV = 0x%lx\n", addr(SvRV(sv)));
        // The depth test is what ends the dump of a circular reference: its address is still
        // printed, but at maxnest the target is not entered.
        if (nest < maxnest) nested(a, SvRV(sv));
    }
    // This and the later comparison with SVt_PVMG rely on the numeric order of the types: those
    // below SVt_PV have no string, magic or class to show.
    if (type < SVt_PV) return;
    if (has_string_part(sv, type)) dump_string_part(a, sv);
    if (type >= SVt_PVMG) dump_magic_and_stash(a, sv, type);
    dump_by_type(a, sv, type);
}

// A reference is followed up to four levels, while a value passed directly has depth 0 and shows
// no elements. Passing a reference to an array therefore lists up to four elements, but passing
// the array itself prints just its header fields.
extern "C" void Zarn_sv_dump(SV* sv) {
    Zarn_do_sv_dump(0, Zarn_ZarnIO_stderr(), sv, 0, sv && SvROK(sv) ? 4 : 0, false, 0);
}
