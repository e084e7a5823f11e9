// Names: barewords and package names, the names after sigils (punctuation,
// numbered, caret and braced forms), the comma check after list operators
// that take a handle, and the keyword recogniser.
#include <cstdlib>
#include <cstring>

#include "value/cv.h"
#include "value/gv.h"
#include "compile/toke_internal.h"
#include "value/unicode.h"
#include "value/utf8.h"

using namespace toke;

extern "C" {
// The hook for keyword extensions. It starts out as the standard function, which returns 0 for
// each word and leaves op untouched.
Zarn_keyword_plugin_t ZN_keyword_plugin = Zarn_keyword_plugin_standard;

int Zarn_keyword_plugin_standard(char* keyword, STRLEN length, OP** op) {
    (void)keyword;
    (void)length;
    (void)op;
    return 0;
}

I32 Zarn_keyword(const char* name, I32 len, bool all_keywords) {
    // "elseif" is a common slip, so it earns a warning, but it is still reported as no keyword.
    if (len == 6 && std::memcmp(name, "elseif", 6) == 0) {
        Zarn_ck_warner_d(WARN_SYNTAX, "elseif should be elsif");
        return 0;
    }
    if (len <= 0) return 0;
    const I32 key = keyword_lookup(name, static_cast<STRLEN>(len));
    // Keywords tied to a feature count only where that feature is switched on, unless the caller
    // asks for all of them. The lookup may give a negative number: its absolute value finds the
    // feature, and the sign is kept in the result.
    if (key && !all_keywords) {
        const char* feature = keyword_feature(std::abs(key));
        if (feature && !((ZN_hints & HINT_LOCALIZE_HH_BIT) && S_feature_is_enabled(feature, std::strlen(feature))))
            return 0;
    }
    return key;
}
}

namespace toke {

const U8* U(const char* s) { return reinterpret_cast<const U8*>(s); }

bool ident_starts(const char* s) {
    if (is_ident_first(*s)) return true;
    // Bytes from 0x80 to 0xBF only continue a character, so they cannot start a name. Digits of
    // other scripts are refused as well, just as ASCII digits cannot come first.
    return source_is_utf8() && uchar(*s) >= 0xC0 && uchar(*s) <= 0xFD && Zarn_is_utf8_idcont(U(s)) &&
           !Zarn_is_utf8_digit(U(s));
}

// Unlike ident_starts this lets digits through, so "x1" is one word although "1" cannot begin one.
bool word_continues(const char* s) {
    if (is_word_char(*s)) return true;
    return source_is_utf8() && uchar(*s) >= 0xC0 && Zarn_is_utf8_alnum(U(s));
}

// Copies the UTF-8 character at s and the combining marks after it to *d,
// croaking when they would reach the limit e.
void S_copy_utf8_char(char*& s, char*& d, const char* e) {
    const char* start = s;
    s += ZN_utf8skip[uchar(*s)];
    while (uchar(*s) >= 0x80 && Zarn_is_utf8_mark(U(s))) s += ZN_utf8skip[uchar(*s)];
    // The room is checked for the whole group before anything is copied, so a character is never
    // cut in half.
    if (d + (s - start) >= e) Zarn_croak("Identifier too long");
    std::memcpy(d, start, s - start);
    d += s - start;
}

// "'" before an identifier start: an old-style package separator.
bool S_tick_separator(const char* s) {
    if (*s != '\'') return false;
    if (is_ident_first(s[1])) return true;
    return source_is_utf8() && uchar(s[1]) >= 0xC0 && Zarn_is_utf8_idcont(U(s + 1)) &&
           !Zarn_is_utf8_digit(U(s + 1));
}

// One step of a name: copies the next name character(s); false at the end.
bool S_name_step(char*& s, char*& d, const char* e, bool allow_package) {
    // The package forms write two colons without a check of their own, relying on the margin the
    // callers keep. "Foo'bar" comes out as "Foo::bar". In "Foo::$x" the scan stops before the
    // colons, and a single colon ends the name.
    if (is_word_char(*s)) {
        *d++ = *s++;
    } else if (allow_package && S_tick_separator(s)) {
        *d++ = ':';
        *d++ = ':';
        s++;
    } else if (allow_package && s[0] == ':' && s[1] == ':' && s[2] != '$') {
        *d++ = *s++;
        *d++ = *s++;
    } else if (source_is_utf8() && uchar(*s) >= 0xC0 && Zarn_is_utf8_alnum(U(s))) {
        S_copy_utf8_char(s, d, e);
    } else {
        return false;
    }
    return true;
}

char* S_scan_word(char* s, char* dest, STRLEN destlen, bool allow_package, STRLEN* slp) {
    char* d = dest;
    // The three spare bytes cover one step that starts just below the limit: two colons and the
    // final zero still fit.
    const char* e = dest + destlen - 3;
    for (;;) {
        if (d >= e) Zarn_croak("Identifier too long");
        if (!S_name_step(s, d, e, allow_package)) break;
    }
    *d = '\0';
    *slp = d - dest;
    return s;
}

bool S_is_control_name(U8 c) { return c < 32 || c == 127; }

// Reads the name after the sigil at s into dest, without the sigil. An empty dest on return means
// no name was found, as for a dereference or a block, and the result is where parsing should go
// on.
char* S_scan_ident(char* s, const char* send, char* dest, STRLEN destlen, bool check_unary) {
    parser_state* p = PS();
    char* bracket = nullptr;
    char funny = *s++;
    char* d = dest;
    const char* e = dest + destlen - 3;
    if (is_space_char(*s)) s = S_skipspace(s);
    // A name that starts with a digit is all digits, so "$1a" gives the name "1" and leaves the
    // "a".
    if (is_digit(*s)) {
        while (is_digit(*s)) {
            if (d >= e) Zarn_croak("Identifier too long");
            *d++ = *s++;
        }
    } else {
        for (;;) {
            if (d >= e) Zarn_croak("Identifier too long");
            if (!S_name_step(s, d, e, true)) break;
        }
    }
    *d = '\0';
    d = dest;
    if (*d) {
        // Inside a string the variable may still be followed by a subscript, so the state asks for
        // that check.
        if (p->lex_state != LS_CODE) p->lex_state = LS_VAR_END_MAYBE;
        return s;
    }
    // In "$$name" the first "$" is a dereference of the second, so the name stays empty and s is
    // left on the second. Only when no name, "$" or "{" follows is "$" itself the variable.
    if (*s == '$' && s[1] &&
        (word_continues(s + 1) || s[1] == '$' || s[1] == '{' || std::strncmp(s + 1, "::", 2) == 0))
        return s;
    if (*s == '{') {
        bracket = s;
        s++;
    } else if (check_unary) {
        S_check_uni();
    }
    const char* taken = nullptr;  // where the one-character name came from
    if (s < send) {
        taken = s;
        *d = *s++;
    }
    d[1] = '\0';
    // A caret and a letter stand for one control character: for "^W", 87 with bit 64 flipped is
    // 23.
    if (*d == '^' && *s && (is_upper(*s) || std::strchr("[\\]^_?", *s))) {
        *d = static_cast<char>(*s ^ 64);
        s++;
    }
    if (bracket) {
        // In "${ name }" the character just taken was a blank, so the first one that is not a
        // blank replaces it.
        if (is_space_char(s[-1])) {
            while (s < send) {
                const char ch = *s++;
                if (!is_blank(ch)) {
                    taken = s - 1;
                    *d = ch;
                    break;
                }
            }
        }
        // The comparison with s - 1 rules out the caret form, where two characters were read for
        // one, so its letter is not taken for the start of a name.
        if (taken && taken == s - 1 && ident_starts(taken)) {
            // A name in braces: ${name}, ${name[...]}, ${name{...}}.
            if (uchar(*d) >= 0x80) {
                // The first character was taken as one byte: take the rest of it.
                char* from = s - 1;
                char* to = d;
                S_copy_utf8_char(from, to, e);
                s = from;
                d = to;
            } else {
                d++;
            }
            for (;;) {
                if (d >= e) Zarn_croak("Identifier too long");
                if (is_word_char(*s) || *s == ':')
                    *d++ = *s++;
                else if (source_is_utf8() && uchar(*s) >= 0xC0 && Zarn_is_utf8_alnum(U(s)))
                    S_copy_utf8_char(s, d, e);
                else
                    break;
            }
            *d = '\0';
            while (s < send && is_blank(*s)) s++;
            // A subscript inside the braces, as in ${name[1]}, belongs to the variable. "sub"
            // before "{" is left out because that opens an anonymous sub.
            if (*s == '[' || (*s == '{' && std::strcmp(dest, "sub") != 0)) {
                if (Zarn_ckwarn(WARN_AMBIGUOUS) && Zarn_keyword(dest, static_cast<I32>(d - dest), false)) {
                    const char* brack = *s == '[' ? "[...]" : "{...}";
                    Zarn_warner(WARN_AMBIGUOUS, "Ambiguous use of %c{%s%s} resolved to %c%s%s", funny, dest,
                                brack, funny, dest, brack);
                }
                // The opening brace has already been passed, so it is pushed here, with a mark
                // that tells it from an ordinary one.
                bracket_push(EXP_OPERATOR | EXP_FAKE_BRACKET);
                return s;
            }
        } else if (S_is_control_name(uchar(*d)) && is_word_char(*s)) {
            // ${^NAME}
            d++;
            while (is_word_char(*s)) {
                if (d >= e) Zarn_croak("Identifier too long");
                *d++ = *s++;
            }
            *d = '\0';
        }
        if (*s == '}') {
            s++;
            // In a string, with no bracket open, the closing brace also ends the variable.
            if (p->lex_state == LS_VAR_CODE && p->bracket_depth == 0) {
                p->lex_state = LS_VAR_END;
                p->expectation = EXP_REF;
            }
            if (p->lex_state == LS_CODE && Zarn_ckwarn(WARN_AMBIGUOUS)) {
                const STRLEN len = std::strlen(dest);
                if (Zarn_keyword(dest, static_cast<I32>(len), false) || Zarn_get_cvn_flags(dest, len, 0)) {
                    if (funny == '#') funny = '@';
                    Zarn_warner(WARN_AMBIGUOUS, "Ambiguous use of %c{%s} resolved to %c%s", funny, dest, funny,
                                dest);
                }
            }
        } else {
            // What stands in the braces is not a plain name, so s goes back to the brace and the
            // name is emptied; the caller can then parse an expression.
            s = bracket;
            *dest = '\0';
        }
    } else if (p->lex_state == LS_VAR_CODE && p->bracket_depth == 0 && !S_intuit_more(s)) {
        p->lex_state = LS_VAR_END;
    }
    return s;
}

void S_checkcomma(const char* s, const char* name, const char* what) {
    parser_state* p = PS();
    if (*s == ' ' && s[1] == '(' && Zarn_ckwarn(WARN_SYNTAX)) {
        // Finds the parenthesis that matches the first one, counting nested pairs.
        int level = 1;
        const char* w = s + 2;
        for (; *w && level; w++) {
            if (*w == '(')
                ++level;
            else if (*w == ')')
                --level;
        }
        while (is_space_char(*w)) ++w;
        // What follows the ")" decides: an operator or the first letter of a word such as "or" or
        // "if" is taken as intended. The end of the text is tested first, since strchr would also
        // match the zero byte.
        if (!*w || !std::strchr(";&/|})]oaiuwef!=", *w))
            Zarn_warner(WARN_SYNTAX, "%s (...) interpreted as function", name);
    }
    while (s < p->buffer_end && is_space_char(*s)) s++;
    if (*s == '(') s++;
    while (s < p->buffer_end && is_space_char(*s)) s++;
    if (!ident_starts(s)) return;
    const char* w = s;
    s += source_is_utf8() ? ZN_utf8skip[uchar(*s)] : 1;
    while (word_continues(s)) s += source_is_utf8() ? ZN_utf8skip[uchar(*s)] : 1;
    const STRLEN len = s - w;
    while (s < p->buffer_end && is_space_char(*s)) s++;
    // Only a word directly followed by a comma is suspect, as in "print STDERR, $x".
    if (*s != ',') return;
    // A keyword or a defined sub may well be the first item of the list, so the comma after it is
    // allowed. Any other word is taken for a handle, and the comma is an error.
    if (Zarn_keyword(w, static_cast<I32>(len), false)) return;
    GV* gv = Zarn_gv_fetchpvn_flags(w, len, 0, SVt_PVCV);
    if (gv && isGV_with_GP(gv) && GvCVu(gv)) return;
    Zarn_croak("No comma allowed after %s", what);
}

}  // namespace toke
