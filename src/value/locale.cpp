// Locale set-up at start, the numeric radix switch, the locale case-fold
// table and collation keys.
#include "value/locale.h"

#include <array>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <string>

#include "interp/interp.h"
#include "value/sv.h"
#include "base/util.h"
#include "value/cv.h"
#include "base/util_rt.h"

// Takes the process's locale from the environment at start and keeps what the interpreter derives
// from it in globals: the case-fold table, the collation name with its key-size estimate, and the
// numeric name with its radix string. Zarn_init_i18nl10n calls setlocale first and then
// Zarn_new_ctype, Zarn_new_collate and Zarn_new_numeric, which read the C library's current locale
// and so depend on that order. Later, the numeric pair switches LC_NUMERIC between "C" and the
// saved name, while Zarn_mem_collxfrm builds sort keys from the collation state.
extern char** environ;

namespace {

// Swaps case rather than lowering it: 'A' (65) maps to 97 and 'a' (97) back to 65. Other bytes,
// those from 128 up included, map to themselves.
constexpr std::array<U8, 256> make_ascii_fold() {
    std::array<U8, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = static_cast<U8>(c >= 'A' && c <= 'Z' ? c + 32 : c >= 'a' && c <= 'z' ? c - 32 : c);
    return t;
}
constexpr std::array<U8, 256> ascii_fold = make_ascii_fold();

}  // namespace

extern "C" {
char* ZN_numeric_name = nullptr;
// These two flags tell which locale LC_NUMERIC is in, and both are true when the user's own locale
// is "C" or "POSIX". In that state neither switch function calls setlocale.
bool ZN_numeric_standard = true;
bool ZN_numeric_local = true;
SV* ZN_numeric_radix_sv = nullptr;
char* ZN_collation_name = nullptr;
bool ZN_collation_standard = true;
// Goes up whenever the collation changes and is copied into the head of each key, so keys made
// under different collations differ there.
U32 ZN_collation_ix = 0;
STRLEN ZN_collxfrm_base = 0;
STRLEN ZN_collxfrm_mult = 2;
// Starts as the ASCII table, so folding works before Zarn_new_ctype runs and after a failed
// set-up, which does not call it.
U8 ZN_fold_locale[256] = {
#define F(c) ascii_fold[c]
#define F8(c) F(c), F(c + 1), F(c + 2), F(c + 3), F(c + 4), F(c + 5), F(c + 6), F(c + 7)
#define F64(c) F8(c), F8(c + 8), F8(c + 16), F8(c + 24), F8(c + 32), F8(c + 40), F8(c + 48), F8(c + 56)
    F64(0), F64(64), F64(128), F64(192),
#undef F64
#undef F8
#undef F
};
bool ZN_utf8locale = false;
}

namespace {

bool S_is_standard_name(const char* name) {
    return std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0;
}

// Repairs, in place, a name of the form NAME=VALUE followed by a final
// newline (the value, through its newline, moves to the front).
char* S_stdize_locale(char* locs) {
    char* eq = std::strchr(locs, '=');
    if (!eq) return locs;
    const STRLEN len = std::strlen(locs);
    const char* dot = std::strchr(eq, '.');
    if (dot && len > 0 && locs[len - 1] == '\n' && locs + len - 1 > dot) {
        const STRLEN keep = len - static_cast<STRLEN>(eq + 1 - locs);
        std::memmove(locs, eq + 1, keep);
        locs[keep] = '\0';
        return locs;
    }
    Zarn_croak("Can't fix broken locale name \"%s\"", locs);
}

}  // namespace

// ---------------------------------------------------------------- numeric radix
extern "C" void Zarn_set_numeric_radix(void) {
    // localeconv describes the LC_NUMERIC in effect now, so callers change the locale before
    // coming here. A null radix value stands for the plain ".".
    const struct lconv* lc = std::localeconv();
    if (!lc || !lc->decimal_point) {
        ZN_numeric_radix_sv = nullptr;
        return;
    }
    if (std::strcmp(lc->decimal_point, ".") == 0) {
        if (ZN_numeric_radix_sv) Zarn_sv_free(ZN_numeric_radix_sv);
        ZN_numeric_radix_sv = nullptr;
        return;
    }
    if (ZN_numeric_radix_sv)
        Zarn_sv_setpv(ZN_numeric_radix_sv, lc->decimal_point);
    else
        ZN_numeric_radix_sv = Zarn_newSVpv(lc->decimal_point, 0);
}

// Records a numeric locale that the caller has already put in effect; it does not call setlocale
// itself. A null name resets to the standard state.
extern "C" void Zarn_new_numeric(const char* newnum) {
    if (!newnum) {
        Zarn_safesysfree(ZN_numeric_name);
        ZN_numeric_name = nullptr;
        ZN_numeric_standard = true;
        ZN_numeric_local = true;
        return;
    }
    if (ZN_numeric_name && std::strcmp(ZN_numeric_name, newnum) == 0) return;
    Zarn_safesysfree(ZN_numeric_name);
    ZN_numeric_name = S_stdize_locale(Zarn_savepv(newnum));
    ZN_numeric_standard = S_is_standard_name(newnum);
    ZN_numeric_local = true;
    Zarn_set_numeric_radix();
}

extern "C" void Zarn_set_numeric_standard(void) {
    if (ZN_numeric_standard) return;
    std::setlocale(LC_NUMERIC, "C");
    ZN_numeric_standard = true;
    ZN_numeric_local = false;
    Zarn_set_numeric_radix();
}

// The saved name is not null at the setlocale call: the local flag is cleared only by
// Zarn_set_numeric_standard, which acts only after a non-standard name was recorded.
extern "C" void Zarn_set_numeric_local(void) {
    if (ZN_numeric_local) return;
    std::setlocale(LC_NUMERIC, ZN_numeric_name);
    ZN_numeric_standard = false;
    ZN_numeric_local = true;
    Zarn_set_numeric_radix();
}

// ---------------------------------------------------------------- character case
extern "C" void Zarn_new_ctype(const char* /*newctype*/) {
    // The argument is unused, because isupper and its kin answer for the current LC_CTYPE. The
    // range 0 to 255 is what those functions accept.
    for (int c = 0; c < 256; ++c) {
        int folded = c;
        if (std::isupper(c)) folded = std::tolower(c);
        else if (std::islower(c)) folded = std::toupper(c);
        ZN_fold_locale[c] = static_cast<U8>(folded);
    }
}

// ---------------------------------------------------------------- collation
extern "C" void Zarn_new_collate(const char* newcoll) {
    if (!newcoll) {
        if (ZN_collation_name) {
            ++ZN_collation_ix;
            Zarn_safesysfree(ZN_collation_name);
            ZN_collation_name = nullptr;
        }
        ZN_collation_standard = true;
        ZN_collxfrm_base = 0;
        ZN_collxfrm_mult = 2;
        return;
    }
    if (ZN_collation_name && std::strcmp(ZN_collation_name, newcoll) == 0) return;
    ++ZN_collation_ix;
    Zarn_safesysfree(ZN_collation_name);
    ZN_collation_name = S_stdize_locale(Zarn_savepv(newcoll));
    ZN_collation_standard = S_is_standard_name(newcoll);

    // Key size is modelled as a line, base + mult * length, measured on one and two letters. If
    // "a" takes 4 bytes and "ab" takes 7, mult is 3 and base is 1, which gives back 4 and 7.
    char scratch[100];
    const SSize_t fa = static_cast<SSize_t>(std::strxfrm(scratch, "a", sizeof scratch));
    const SSize_t fb = static_cast<SSize_t>(std::strxfrm(scratch, "ab", sizeof scratch));
    const SSize_t mult = fb - fa;
    // Also keeps the multiplier from being zero, since Zarn_mem_collxfrm divides by it.
    if (mult < 1) Zarn_croak("strxfrm() gets absurd");
    ZN_collxfrm_mult = static_cast<STRLEN>(mult);
    ZN_collxfrm_base = fa > mult ? static_cast<STRLEN>(fa - mult) : 0;
}

// Returns a buffer that the caller owns: the collation index, the transformed bytes, then a NUL.
// Empty input gives just the header and the NUL, with *xlen 0.
extern "C" char* Zarn_mem_collxfrm(const char* s, STRLEN len, STRLEN* xlen) {
    // The limit is tested by division, because the product in the size below could wrap before it
    // was compared.
    if (len > (SIZE_MAX - COLLXFRM_HDR_LEN - 1 - ZN_collxfrm_base) / ZN_collxfrm_mult)
        Zarn_croak("%s", ZN_memory_wrap);
    STRLEN xalloc = COLLXFRM_HDR_LEN + ZN_collxfrm_base + ZN_collxfrm_mult * len + 1;
    char* xbuf = static_cast<char*>(Zarn_safesysmalloc(xalloc));
    std::memcpy(xbuf, &ZN_collation_ix, COLLXFRM_HDR_LEN);
    STRLEN xout = COLLXFRM_HDR_LEN;

    std::string last_piece;  // the final piece when the input has no NUL after it
    // strxfrm stops at a NUL, so the input is transformed piece by piece and the results are
    // joined: "ab\0cd" gives the key of "ab" followed by that of "cd". The last piece is copied to
    // gain the terminator strxfrm needs.
    for (const char *p = s, *e = s + len; p < e;) {
        const char* nul = static_cast<const char*>(std::memchr(p, '\0', static_cast<size_t>(e - p)));
        const char* piece = p;
        if (!nul) {
            last_piece.assign(p, static_cast<size_t>(e - p));
            piece = last_piece.c_str();
        }
        for (;;) {
            // strxfrm returns the full length needed, without the NUL, even when the room is too
            // small. Only a result strictly below the room fits; otherwise the output is unusable,
            // and the same piece is redone in a larger buffer, with earlier pieces kept by the
            // realloc.
            const size_t used = std::strxfrm(xbuf + xout, piece, xalloc - xout);
            if (used >= 2147483647) {
                Zarn_safesysfree(xbuf);
                *xlen = 0;
                return nullptr;
            }
            if (used < xalloc - xout) {
                xout += used;
                break;
            }
            xalloc = 2 * xalloc + 1;
            xbuf = static_cast<char*>(Zarn_safesysrealloc(xbuf, xalloc));
        }
        p = nul ? nul + 1 : e;
    }
    xbuf[xout] = '\0';
    *xlen = xout - COLLXFRM_HDR_LEN;
    return xbuf;
}

// ---------------------------------------------------------------- set-up at start
namespace {

bool names_utf8_codeset(const char* name) {
    return name && (Zarn_ibcmp(name, "UTF-8", 5) == 0 || Zarn_ibcmp(name, "UTF8", 4) == 0);
}

void append_setting(std::string& out, const char* label, const char* value, const char* tail) {
    out += "\t";
    out += label;
    out += " = ";
    if (value) {
        out += '"';
        out += value;
        out += '"';
    } else {
        out += "(unset)";
    }
    out += tail;
}

void report_locale_failure(const char* lc_all, const char* lang) {
    std::string msg =
        "zarn: warning: Setting locale failed.\n"
        "zarn: warning: Please check that your locale settings:\n";
    append_setting(msg, "LC_ALL", lc_all, ",\n");
    for (char** e = environ; e && *e; ++e) {
        const char* entry = *e;
        // LC_ALL is skipped because it has been listed above, set or not.
        if (std::strncmp(entry, "LC_", 3) != 0 || std::strncmp(entry, "LC_ALL=", 7) == 0) continue;
        const char* eq = std::strchr(entry, '=');
        if (!eq) continue;
        msg += "\t";
        msg.append(entry, static_cast<size_t>(eq - entry));
        msg += " = \"";
        msg += eq + 1;
        msg += "\",\n";
    }
    append_setting(msg, "LANG", lang, "\n");
    msg += "    are supported and installed on your system.\n";
    Zarn_write_errlog(msg.c_str());
}

char* copy_or_null(const char* s) { return s ? Zarn_savepv(s) : nullptr; }

}  // namespace

// Returns 1 when the environment's locale was set, 0 after falling back to "C", and -1 when even
// that failed.
extern "C" int Zarn_init_i18nl10n(int printwarn) {
    const char* lc_all = std::getenv("LC_ALL");
    const char* lang = std::getenv("LANG");
    char* curctype = nullptr;
    char* curcoll = nullptr;
    char* curnum = nullptr;
    bool failed = false;

    if (std::setlocale(LC_ALL, "")) {
        const char* r;
        // Each name is copied at once, as a later setlocale call may overwrite the string returned
        // by an earlier one.
        if ((r = std::setlocale(LC_CTYPE, ""))) curctype = Zarn_savepv(r); else failed = true;
        if ((r = std::setlocale(LC_COLLATE, ""))) curcoll = Zarn_savepv(r); else failed = true;
        if ((r = std::setlocale(LC_NUMERIC, ""))) curnum = Zarn_savepv(r); else failed = true;
    } else {
        failed = true;
    }

    int ok = 1;
    if (!failed) {
        Zarn_new_ctype(curctype);
        Zarn_new_collate(curcoll);
        Zarn_new_numeric(curnum);
    } else {
        bool report = printwarn >= 2;
        // At level 1 the warning is silenced by a ZARN_BADLANG that atoi reads as 0, such as "0"
        // or an empty value; level 2 and up ignores the variable, and lower levels stay quiet.
        if (printwarn == 1) {
            const char* bad = std::getenv("ZARN_BADLANG");
            report = !bad || std::atoi(bad) != 0;
        }
        if (report) report_locale_failure(lc_all, lang);
        if (std::setlocale(LC_ALL, "C")) {
            ok = 0;
            if (report) Zarn_write_errlog("zarn: warning: Falling back to the standard locale (\"C\").\n");
        } else {
            ok = -1;
            if (report) Zarn_write_errlog("zarn: warning: Failed to fall back to the standard locale (\"C\").\n");
        }
        Zarn_safesysfree(curctype);
        Zarn_safesysfree(curcoll);
        Zarn_safesysfree(curnum);
        // A null locale argument only asks for the current name, so these calls change nothing.
        curctype = copy_or_null(std::setlocale(LC_CTYPE, nullptr));
        curcoll = copy_or_null(std::setlocale(LC_COLLATE, nullptr));
        curnum = copy_or_null(std::setlocale(LC_NUMERIC, nullptr));
    }

    // The code set decides when the platform reports one; else the names,
    // LC_ALL last.
    const char* codeset = nl_langinfo(CODESET);
    if (codeset && *codeset) {
        if (names_utf8_codeset(codeset)) ZN_utf8locale = true;
    } else {
        bool is_utf8 = false;
        if (lang) is_utf8 = names_utf8_codeset(lang);
        if (curctype) is_utf8 = names_utf8_codeset(curctype);
        if (lc_all) is_utf8 = names_utf8_codeset(lc_all);
        if (is_utf8) ZN_utf8locale = true;
    }

    const char* unicode = std::getenv("ZARN_UNICODE");
    ZN_unicode = unicode ? Zarn_parse_unicode_opts(&unicode) : 0;
    if (ZN_unicode & 0x100) ZN_utf8cache = -1;

    // Only the working copies go here; the collation and numeric globals hold duplicates of their
    // own.
    Zarn_safesysfree(curctype);
    Zarn_safesysfree(curcoll);
    Zarn_safesysfree(curnum);
    return ok;
}
