// Pattern atoms: anchors, the dot, classes, groups, backslash escapes,
// back-references, \N and runs of literal characters.
#include "interp/interp.h"
#include "value/sv_recode.h"
#include "value/numeric.h"
#include "regex/regcomp_internal.h"
#include "regex/regtrace.h"
#include "value/sv.h"
#include "value/unicode.h"
#include "value/utf8.h"
#include "base/util.h"

using namespace regop;

namespace {

// Parses one pattern atom at a time and appends its node to the program. S_regatom looks at the
// byte at parse and hands over to a helper for a literal run, class, group, escape or
// back-reference. The same code serves both passes: while sizing, lengths are added to st->size,
// and while emitting, text and slots are written, so both passes must take identical decisions.
// Helpers leave parse on the last byte of their construct and call S_nextchar to step over it.
// Through flagp they report whether the atom consumes text and is simple.
bool at_end(const compile_state* st) { return st->parse >= st->text_end; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_xdigit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The node type fixes how the text is compared at match time: exactly, folded by the locale's
// rules, or folded by the general ones.
U8 literal_type(const compile_state* st) {
    if (!(st->flags & RXf_FOLD)) return EXACT;
    return (st->flags & RXf_LOCALE) ? EXACTFL : EXACTF;
}

bool folds_to_several(const compile_state* st) {
    return (st->flags & RXf_FOLD) && !(st->flags & RXf_LOCALE);
}

// The multi-character-fold characters at p: their code point, or 0.
UV foldchar_at(const compile_state* st, const char* p, STRLEN* len) {
    // Recognises three characters whose case fold is several characters long, such as 0xDF, which
    // folds to "ss". They cannot sit in an ordinary folded run and get a FOLDCHAR node. In UTF-8
    // they are matched as byte pairs, so C3 9F gives 0xDF. In byte text only 0xDF can occur.
    const U8 c = static_cast<U8>(*p);
    if (!st->utf8) {
        *len = 1;
        return c == 0xDF ? 0xDF : 0;
    }
    // Each of the known sequences takes two bytes, so a single remaining byte cannot be one. The
    // length is left unset here, and callers use it only when the result is not 0.
    if (st->text_end - p < 2) return 0;
    const U8 d = static_cast<U8>(p[1]);
    *len = 2;
    if (c == 0xC3 && d == 0x9F) return 0xDF;
    if (c == 0xCE && d == 0x90) return 0x390;
    if (c == 0xCE && d == 0xB0) return 0x3B0;
    return 0;
}

// Escapes that are atoms of their own and end a literal run.
bool escape_is_atom(char c) {
    // The letters must agree with the escape cases in S_regatom. A letter missing here would be
    // read as plain text in the middle of a run, and one listed here without a case there would
    // give an empty run that makes no progress. strchr also finds the terminating zero, so a zero
    // byte after the backslash has to be excluded.
    return std::strchr("ABCDGHKNPRSVWXZbdghkpsvwz", c) != nullptr && c != '\0';
}

bool quantifier_at(const compile_state* st, const char* p) {
    if (p >= st->text_end) return false;
    // A brace counts only when it forms a valid repeat: "{2}" is a quantifier, while the brace in
    // "{x" is ordinary text.
    return *p == '*' || *p == '+' || *p == '?' || (*p == '{' && Zarn_regcurly(p));
}

// \1 .. \9 (or a longer number below next_group) at p, the backslash.
bool is_backref_escape(const compile_state* st, const char* p) {
    // A single digit is always a reference. Longer numbers are references only if that many groups
    // have been opened so far: "\10" refers to group 10 when next_group is 11, but is octal 8 when
    // next_group is 5.
    if (p + 1 >= st->text_end || p[1] < '1' || p[1] > '9') return false;
    if (p + 2 >= st->text_end || !is_digit(p[2])) return true;
    I64 n = 0;
    for (const char* q = p + 1; q < st->text_end && is_digit(*q); q++) {
        n = n * 10 + (*q - '0');
        // Stopping at the first value past 31 bits keeps a long row of digits from overflowing the
        // 64-bit sum.
        if (n > 0x7FFFFFFF) return false;
    }
    return n < st->next_group;
}

// The storing places of this file in the offsets bookkeeping trace.
constexpr int SPAN_PLACE = 2000;

// Emits the back-reference node; parse is just after its text, which
// begins at the backslash `from`.
prog_node* emit_backref(compile_state* st, I32 num, U32* flagp, const char* from) {
    // The number of groups is known only once sizing has finished, so this check waits for the
    // emit pass. A reference to a group that opens later in the pattern is therefore accepted.
    if (!sizing_pass(st) && num > static_cast<I32>(st->rx->nparens))
        regcomp_fail_at(st, "Reference to nonexistent group");
    const U8 op = !(st->flags & RXf_FOLD) ? REF : (st->flags & RXf_LOCALE) ? REFFL : REFF;
    prog_node* const ret = S_reganode(st, op, static_cast<U32>(num));
    regtrace_set_span(st, ret, from, st->parse, SPAN_PLACE + __LINE__);
    // The study reads this to turn off shortcuts that would be wrong when captured text is
    // compared again.
    st->backref_seen = 1;
    *flagp |= CONSUMES;
    // The parser already stands behind the number, and S_nextchar steps over one byte, so it is
    // moved back first.
    st->parse--;
    S_nextchar(st);
    return ret;
}

// Serves both \k and \g{name}. In each the text before the name is three bytes long, for example
// "\k<" or "\g{", which is how the backslash is found again for messages and for the trace.
prog_node* parse_named_backref(compile_state* st, U32* flagp, char open) {
    // parse at the byte after the opener
    const char term = open == '<' ? '>' : open == '{' ? '}' : '\'';
    char* const seq = st->parse - 3;  // the backslash
    char* const name_start = st->parse;
    SV* const list = S_reg_scan_name(st, sizing_pass(st) ? 0 : 2);
    // An empty name is refused, and the closing byte must be the partner of the opener, so "\k<a}"
    // fails.
    if (st->parse == name_start || at_end(st) || *st->parse != term)
        regcomp_fail_fmt(st, "Sequence %.3s... not terminated", seq);
    U32 slot = 0;
    if (!sizing_pass(st)) {
        // Data slots exist only once the program has been allocated, so sizing writes 0 as the
        // argument. The node takes the same space either way.
        slot = S_add_data(st, 1, "S");
        // The slot holds its own reference, so the list stays alive as long as the compiled
        // pattern needs it.
        st->rx_private->data->data[slot] = SvREFCNT_inc(list);
    }
    const U8 op = !(st->flags & RXf_FOLD) ? NREF : (st->flags & RXf_LOCALE) ? NREFFL : NREFF;
    prog_node* const ret = S_reganode(st, op, slot);
    regtrace_set_span(st, ret, seq, st->parse + 1, SPAN_PLACE + __LINE__);
    st->backref_seen = 1;
    *flagp |= CONSUMES;
    S_nextchar(st);  // over the terminator
    return ret;
}

// Accepts \g1, \g-1, \g{1}, \g{-1} and \g{name}. Within braces, anything that starts with neither
// a digit nor a minus sign is taken as a name.
prog_node* parse_g_backref(compile_state* st, U32* flagp) {
    // parse at the "g"
    const char* const backslash = st->parse - 1;
    char* p = st->parse + 1;
    const bool braced = p < st->text_end && *p == '{';
    if (braced) p++;
    if (braced && p < st->text_end && !is_digit(*p) && *p != '-') {
        st->parse = p;
        return parse_named_backref(st, flagp, '{');
    }
    bool relative = false;
    if (p < st->text_end && *p == '-') {
        relative = true;
        p++;
    }
    char* const digits = p;
    I64 num = 0;
    while (p < st->text_end && is_digit(*p)) {
        // Digits are read to the end, but the sum stops growing once it reaches 0x7FFFFFFF. It can
        // pass that limit by one step, which still fits in 64 bits, and is cut back after the
        // loop.
        if (num < 0x7FFFFFFF) num = num * 10 + (*p - '0');
        p++;
    }
    if (num > 0x7FFFFFFF) num = 0x7FFFFFFF;
    st->parse = p;
    // A missing number and an explicit 0 get the same message, as neither names a group.
    if (p == digits || num == 0) regcomp_fail_at(st, "Reference to invalid group 0");
    if (relative) {
        // Relative numbers count back from the next group to be opened. After two opened groups
        // next_group is 3, so \g-1 means group 2, while \g-3 gives 0 and is refused.
        num = st->next_group - num;
        if (num < 1) regcomp_fail_at(st, "Reference to nonexistent or unclosed group");
    }
    if (braced) {
        if (p >= st->text_end || *p != '}') regcomp_fail_at(st, "Unterminated \\g{...} pattern");
        st->parse = p + 1;
    }
    return emit_backref(st, static_cast<I32>(num), flagp, backslash);
}

// A node for the one-byte construct at parse.
prog_node* simple_node(compile_state* st, U8 op, U32* flagp, U32 fl) {
    prog_node* const ret = S_reg_node(st, op);
    // The span is recorded before S_nextchar, which moves parse away from the construct.
    regtrace_set_span(st, ret, st->parse, st->parse + 1, SPAN_PLACE + __LINE__);
    *flagp |= fl;
    S_nextchar(st);
    return ret;
}

// A node for the escape whose letter is at parse.
prog_node* escape_node(compile_state* st, U8 op, U32* flagp, U32 fl) {
    prog_node* const ret = S_reg_node(st, op);
    regtrace_set_span(st, ret, st->parse - 1, st->parse + 1, SPAN_PLACE + __LINE__);
    *flagp |= fl;
    S_nextchar(st);
    return ret;
}

// Reads a hexadecimal escape after "\x" at p; sets *end past it.
UV read_hex_escape(compile_state* st, char* p, char** end) {
    if (p < st->text_end && *p == '{') {
        // The search for the brace stops at text_end and does not depend on a terminating byte.
        char* const close = static_cast<char*>(std::memchr(p, '}', static_cast<size_t>(st->text_end - p)));
        if (!close) {
            st->parse = p + 1;
            regcomp_fail_at(st, "Missing right brace on \\x{}");
        }
        // Leaves out both braces: for "{41}" the closing brace is 3 bytes after the opening one,
        // so n is 2.
        STRLEN n = static_cast<STRLEN>(close - p - 1);
        I32 gflags = 0x1 | 0x4;  // underscores, silent
        const UV v = Zarn_grok_hex(p + 1, &n, &gflags, nullptr);
        *end = close + 1;
        return v;
    }
    // Without braces at most two digits are read, so "\x4a5" gives 0x4A and leaves the 5 as text.
    // With no digit at all the value is 0 and nothing after the x is used up.
    STRLEN n = 0;
    while (n < 2 && p + n < st->text_end && is_xdigit(p[n])) n++;
    I32 gflags = 0x4;
    const UV v = n ? Zarn_grok_hex(p, &n, &gflags, nullptr) : 0;
    *end = p + n;
    return v;
}

// Reads up to three octal digits, including a leading 0. "\1234" gives octal 123, which is 83, and
// leaves the 4. The largest value is 511, which is why the caller has to deal with values above
// 255.
UV read_octal_escape(compile_state* st, char* p, char** end) {
    STRLEN n = 0;
    while (n < 3 && p + n < st->text_end && p[n] >= '0' && p[n] <= '7') n++;
    I32 gflags = 0;
    const UV v = n ? Zarn_grok_oct(p, &n, &gflags, nullptr) : 0;
    *end = p + n;
    return v;
}

// A literal run starting at parse.
prog_node* parse_literal_run(compile_state* st, U32* flagp) {
    // The node is added first and its text is placed in the units behind it. The run ends before
    // anything that is an atom of its own, or once a character with a quantifier is complete.
    prog_node* const ret = S_reg_node(st, literal_type(st));
    // A null s marks the sizing pass, in which only len grows. Both passes have to add the same
    // number of bytes, or the text would outgrow the measured space.
    char* const s = sizing_pass(st) ? nullptr : node_string(ret);
    STRLEN len = 0;
    UV last_char = 0;
    int chars = 0;
    char* p = st->parse;
    char* oldp = p;
    // The run's text: from its first character to the end of its last.
    const char* const run_start = st->parse;
    const char* run_end = run_start;
    while (p < st->text_end && len < LITERAL_MAX) {
        // Remembers where this character began, including blanks before it, so that it can be
        // handed back whole to the next atom.
        oldp = p;
        if (st->flags & RXf_EXTENDED) p = S_regwhite(st, p);
        if (p >= st->text_end) break;
        UV ender = 0;
        bool octal_or_hex = false;
        bool octal = false;
        const char c = *p;
        // Quantifiers are missing from this list because the character before one has already
        // ended the run below. A brace that is not a quantifier goes on as text.
        if (c == '^' || c == '$' || c == '.' || c == '[' || c == '(' || c == ')' || c == '|') {
            p = oldp;
            break;
        }
        if (c == '#' && (st->flags & RXf_EXTENDED)) {
            p = S_regwhite(st, p);
            continue;
        }
        if (c == '\\') {
            if (p + 1 >= st->text_end) {
                st->parse = p;
                regcomp_fail(st, "Trailing \\");
            }
            const char e = p[1];
            // These escapes need their own node, so the run stops before the backslash and
            // S_regatom meets the escape next.
            if (escape_is_atom(e) || is_backref_escape(st, p)) {
                p = oldp;
                break;
            }
            switch (e) {
            case 'n': ender = '\n'; p += 2; break;
            case 'r': ender = '\r'; p += 2; break;
            case 't': ender = '\t'; p += 2; break;
            case 'f': ender = '\f'; p += 2; break;
            case 'e': ender = 27; p += 2; break;
            case 'a': ender = 7; p += 2; break;
            case 'c': {
                if (p + 2 >= st->text_end) {
                    st->parse = p;
                    regcomp_fail(st, "Trailing \\");
                }
                char x = p[2];
                // Control letters ignore case: "\ca" becomes A, 65, and flipping bit 64 gives 1.
                // "\c[" turns 91 into 27.
                if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
                ender = static_cast<U8>(x) ^ 64;
                p += 3;
                break;
            }
            case 'x':
                ender = read_hex_escape(st, p + 2, &p);
                octal_or_hex = true;
                // A code point above 255 needs UTF-8. If this happens while sizing byte text,
                // size_pattern converts the text and measures again.
                if (ender > 255) st->utf8 = 1;
                break;
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                // The digits 8 and 9 are not octal, so they stand for themselves. "\89" without
                // that many groups gives an 8 here and leaves the 9 for the next turn.
                if (e >= '8') {
                    ender = static_cast<U8>(e);
                    p += 2;
                } else {
                    ender = read_octal_escape(st, p + 1, &p);
                    octal_or_hex = octal = true;
                }
                break;
            default:
                if (st->utf8 && static_cast<U8>(e) >= 0x80) {
                    STRLEN l = 0;
                    ender = regcomp_char_at(st, p + 1, &l);
                    p += 1 + l;
                } else {
                    // Warns in the emit pass only, as sizing may run twice. The warning takes its
                    // position from parse, which is moved for the call and then put back.
                    if (!sizing_pass(st) && is_ascii_letter(e)) {
                        char* const save = st->parse;
                        st->parse = p + 2;
                        regcomp_warn_at(st, packWARN(WARN_REGEXP),
                                        "Unrecognized escape \\%c passed through", e);
                        st->parse = save;
                    }
                    ender = static_cast<U8>(e);
                    p += 2;
                }
            }
        } else {
            if (folds_to_several(st)) {
                STRLEN fl = 0;
                // Characters that fold to several are left to S_regatom, which gives them a
                // FOLDCHAR node. The run therefore ends before them.
                if (foldchar_at(st, p, &fl)) {
                    p = oldp;
                    break;
                }
            }
            if (st->utf8 && static_cast<U8>(c) >= 0x80) {
                STRLEN l = 0;
                ender = regcomp_char_at(st, p, &l);
                p += l;
            } else {
                ender = static_cast<U8>(c);
                p++;
            }
        }
        // Byte text cannot hold values above 255, so after a warning only the low 8 bits remain:
        // "\400" is 256 and becomes 0, and "\777" is 511 and becomes 255.
        if (octal && ender > 255 && !st->utf8 && !ZN_encoding) {
            if (sizing_pass(st)) {
                char* const save = st->parse;
                st->parse = p;
                regcomp_vwarn_at(st, packWARN2(WARN_DEPRECATED, WARN_REGEXP), true,
                                 "Use of octal value above 377 is deprecated");
                st->parse = save;
            }
            ender &= 0xFF;
        }
        // With a source encoding in force, numeric escapes below 256 name bytes in that encoding.
        // They are translated to a code point, and the pattern has to become UTF-8 to hold it.
        if (ZN_encoding && octal_or_hex && ender < 256) {
            SV* enc = ZN_encoding;
            ender = S_reg_recode(static_cast<char>(ender), &enc);
            if (!enc && sizing_pass(st)) {
                char* const save = st->parse;
                st->parse = p;
                regcomp_warn_at(st, packWARN(WARN_REGEXP), "Invalid escape in the specified encoding");
                st->parse = save;
            }
            st->utf8 = 1;
        }
        // Taken before trailing blanks are skipped, so that the traced span ends with the
        // character itself.
        const char* const char_end = p;
        // Blanks may stand between a character and its quantifier under RXf_EXTENDED, so they must
        // be skipped before looking for one.
        if (st->flags & RXf_EXTENDED) p = S_regwhite(st, p);
        U8 foldbuf[UTF8_MAXBYTES_CASE + 1];
        STRLEN foldlen = 0;
        const bool fold_utf8 = st->utf8 && (st->flags & RXf_FOLD);
        if (fold_utf8) Zarn_to_uni_fold(ender, foldbuf, &foldlen);
        const bool quant_next = quantifier_at(st, p);
        // A quantifier applies to the last character alone. For "abc*" the run is cut to "ab" and
        // c is handed back. On the next call len is 0, so c is stored and the run ends after it.
        if (quant_next && len > 0) {
            p = oldp;
            break;
        }
        // Append the character.
        if (st->utf8) {
            if (fold_utf8) {
                // Folded text is stored already folded, and one character may become several
                // bytes, so len grows by the folded length.
                if (s) std::memcpy(s + len, foldbuf, foldlen);
                len += foldlen;
            } else {
                len += S_reguni(st, ender, s ? s + len : nullptr);
            }
        } else {
            if (s) s[len] = static_cast<char>(ender);
            len++;
        }
        last_char = ender;
        chars++;
        run_end = char_end;
        if (quant_next) break;
    }
    regtrace_set_span(st, ret, run_start, run_end, SPAN_PLACE + __LINE__);
    // Moves to one byte before the unread text, because S_nextchar steps forward by one.
    st->parse = p - 1;
    S_nextchar(st);
    if (len) *flagp |= CONSUMES;
    // Only a single one-byte character below 128 is reported as simple. Multi-byte characters and
    // longer runs are not.
    if (chars == 1 && len == 1 && last_char < 128) *flagp |= SIMPLE_NODE;
    if (sizing_pass(st)) {
        // The text is counted in whole program units. The emit branch moves by the same function
        // of len, which keeps the two passes in step.
        st->size += string_units(static_cast<U32>(len));
    } else {
        ret->flags = static_cast<U8>(len);
        st->emit += string_units(static_cast<U32>(len));
    }
    return ret;
}

// Has S_regclass parse the property as if it were the content of a bracketed class. text_end is
// moved to the end of the property for the duration, so the class parser stops there.
prog_node* parse_property(compile_state* st, U32* flagp) {
    // parse at the "p" or "P"
    const char letter = *st->parse;
    char* end;
    if (st->parse + 1 < st->text_end && st->parse[1] == '{') {
        char* const close = static_cast<char*>(
            std::memchr(st->parse + 2, '}', static_cast<size_t>(st->text_end - st->parse - 2)));
        if (!close) {
            st->parse += 2;
            regcomp_fail_fmt(st, "Missing right brace on \\%c{}", letter);
        }
        end = close + 1;
    } else {
        // The short form has a one-byte name: in "\pL" the end is two bytes after the p. The limit
        // handles a pattern that ends at the p.
        end = std::min(st->parse + 2, st->text_end);
    }
    char* const save_end = st->text_end;
    st->text_end = end;
    st->parse--;  // at the backslash
    char* const backslash = st->parse;
    prog_node* const ret = S_regclass(st, 0);
    // The real end must be back in place before S_nextchar, which would otherwise take the
    // property for the end of the pattern.
    st->text_end = save_end;
    regtrace_set_span(st, ret, backslash, end, SPAN_PLACE + __LINE__);
    st->parse = end - 1;
    S_nextchar(st);
    *flagp |= CONSUMES | SIMPLE_NODE;
    return ret;
}

}  // namespace

// Reads one character as its code point. The length it reports is at least 1 even if the decoder
// reports none, so callers that advance by it cannot stand still on malformed text.
UV regcomp_char_at(const compile_state* st, const char* p, STRLEN* len) {
    if (!st->utf8 || static_cast<U8>(*p) < 0x80) {
        *len = 1;
        return static_cast<U8>(*p);
    }
    const U32 flags = Zarn_ckwarn(packWARN(WARN_UTF8)) ? 0 : 0x69;
    STRLEN l = 0;
    const UV v = Zarn_utf8n_to_uvuni(reinterpret_cast<const U8*>(p), static_cast<STRLEN>(st->text_end - p),
                                     &l, flags);
    *len = l ? l : 1;
    return v;
}

// Translates one byte through the given encoding. If the translation is empty or is more than one
// character, the caller's encoding pointer is set to null as the failure sign and U+FFFD is
// returned. Callers pass a local copy of the pointer for that reason.
UV S_reg_recode(char byte, SV** encp) {
    SV* const sv = Zarn_sv_2mortal(Zarn_newSVpvn(&byte, 1));
    const char* const s = Zarn_sv_recode_to_utf8(sv, *encp);
    const STRLEN len = SvCUR(sv);
    if (!s || !len) {
        *encp = nullptr;
        return 0xFFFD;
    }
    STRLEN l = 0;
    const U32 flags = Zarn_ckwarn(packWARN(WARN_UTF8)) ? 0 : 0x69;
    const UV uv = Zarn_utf8n_to_uvuni(reinterpret_cast<const U8*>(s), len, &l, flags);
    if (l != len) {
        *encp = nullptr;
        return 0xFFFD;
    }
    return uv;
}

// Handles \N as "not a newline", the empty \N{}, and \N{U+...} with one or more code points. A
// non-null valuep means the call comes from a character class: the value goes through it, and the
// result is null for exactly one code point and the dummy node for none or several.
prog_node* S_reg_namedseq(compile_state* st, UV* valuep, U32* flagp) {
    // parse is after "\N"
    char* const after_n = st->parse;
    if (st->flags & RXf_EXTENDED) st->parse = S_regwhite(st, st->parse);
    // A brace that forms a valid repeat belongs to a plain \N, so "\N{3}" means three characters
    // that are not newlines.
    if (at_end(st) || *st->parse != '{' || Zarn_regcurly(st->parse)) {
        if (valuep) regcomp_fail_at(st, "\\N in a character class must be a named character: \\N{...}");
        st->parse--;
        prog_node* const ret = S_reg_node(st, REG_ANY);
        regtrace_set_span(st, ret, after_n - 2, after_n, SPAN_PLACE + __LINE__);
        *flagp |= CONSUMES | SIMPLE_NODE;
        add_naughtiness(st, 1);
        S_nextchar(st);
        return ret;
    }
    // Blanks before the brace were skipped above for the sake of a quantifier. In front of a name
    // they are not allowed.
    if (st->parse != after_n) regcomp_fail_at(st, "Missing braces on \\N{}");
    char* const open = st->parse;
    char* const close =
        static_cast<char*>(std::memchr(open, '}', static_cast<size_t>(st->text_end - open)));
    // The empty form is decided before the checks for "U+", which it could not pass.
    const bool empty = close == open + 1;
    if (!empty && (!close || close - open < 3 || open[1] != 'U' || open[2] != '+')) {
        if (close) st->parse = close;
        regcomp_fail_at(st, "\\N{NAME} must be resolved by the lexer");
    }
    if (empty) {
        st->parse = close;
        if (valuep) {
            if (sizing_pass(st))
                regcomp_warn_at(st, packWARN(WARN_REGEXP), "Ignoring zero length \\N{} in character class");
            *valuep = 0;
            st->parse = close + 1;
            return &ZN_regdummy;
        }
        prog_node* const ret = S_reg_node(st, NOTHING);
        regtrace_set_span(st, ret, after_n - 2, close + 1, SPAN_PLACE + __LINE__);
        S_nextchar(st);
        return ret;
    }
    // Named characters are stored as UTF-8, so byte text is sent through the restart in
    // size_pattern.
    st->utf8 = 1;
    // Code points separated by ".".
    UV points[64] = {};
    int count = 0;
    char* p = open + 3;
    // Each turn reads up to the next "." or the closing brace: "{U+41.42}" gives 0x41 and 0x42.
    // The test includes close so that a trailing "." leaves an empty piece, which is refused as an
    // invalid number.
    while (p <= close) {
        char* q = p;
        while (q < close && *q != '.') q++;
        STRLEN n = static_cast<STRLEN>(q - p);
        I32 gflags = 0x1 | 0x2 | 0x4;
        STRLEN used = n;
        const UV v = n ? Zarn_grok_hex(p, &used, &gflags, nullptr) : 0;
        if (!n || used != n) {
            st->parse = p + used + 1;
            regcomp_fail_at(st, "Invalid hexadecimal number in \\N{U+...}");
        }
        // Code points past the 64th are still checked for valid digits but are not stored.
        if (count < 64) points[count++] = v;
        p = q + 1;
    }
    st->parse = close + 1;
    if (valuep) {
        *valuep = points[0];
        if (count > 1) {
            if (sizing_pass(st))
                regcomp_warn_at(st, packWARN(WARN_REGEXP),
                                "Using just the first character returned by \\N{} in character class");
            return &ZN_regdummy;
        }
        return nullptr;
    }
    prog_node* const ret = S_reg_node(st, literal_type(st));
    regtrace_set_span(st, ret, after_n - 2, close + 1, SPAN_PLACE + __LINE__);
    char* const s = sizing_pass(st) ? nullptr : node_string(ret);
    STRLEN len = 0;
    bool dropped = false;
    for (int i = 0; i < count; i++) {
        U8 buf[UTF8_MAXBYTES_CASE + 1];
        STRLEN l = 0;
        if (st->flags & RXf_FOLD) {
            Zarn_to_uni_fold(points[i], buf, &l);
        } else {
            l = static_cast<STRLEN>(Zarn_uvuni_to_utf8_flags(buf, points[i], 0) - buf);
        }
        // The length is kept in the node's one-byte flags field, so the text may not exceed 255
        // bytes. The limit is applied per whole character and never cuts one in half.
        if (len + l > 255) {
            dropped = true;
            break;
        }
        if (s) std::memcpy(s + len, buf, l);
        len += l;
    }
    if (dropped && sizing_pass(st))
        regcomp_warn_at(st, packWARN(WARN_REGEXP), "Using just the first characters returned by \\N{}");
    if (sizing_pass(st)) {
        st->size += string_units(static_cast<U32>(len));
    } else {
        ret->flags = static_cast<U8>(len);
        st->emit += string_units(static_cast<U32>(len));
    }
    *flagp |= CONSUMES;
    st->parse--;
    S_nextchar(st);
    return ret;
}

// Returns the node of one atom. A null result with RETRY means there was no atom here, only the
// end of an alternative or a group without a node. Null without RETRY means the parser gave up.
prog_node* S_regatom(compile_state* st, U32* flagp, U32 depth) {
    if (regtrace_flags() & TRACE_PARSE) regtrace_parse_step(st, "atom", depth);
    *flagp = 0;
tryagain:
    if (at_end(st)) return parse_literal_run(st, flagp);
    const char c = *st->parse;
    switch (c) {
    case '^':
        // Zero-width atoms are counted so that the study does not take a found substring for a
        // complete match.
        st->zero_width_count++;
        return simple_node(st,
                           (st->flags & RXf_MULTILINE)    ? MBOL
                           : (st->flags & RXf_SINGLELINE) ? SBOL
                                                          : BOL,
                           flagp, 0);
    case '$': {
        const U8 op = (st->flags & RXf_MULTILINE)    ? MEOL
                      : (st->flags & RXf_SINGLELINE) ? SEOL
                                                     : EOL;
        prog_node* const ret = simple_node(st, op, flagp, 0);
        // Tested after the parser has moved past the $, so one that ends the pattern is not
        // counted: "abc$" adds nothing, while "a$b" adds 1.
        if (!at_end(st)) st->zero_width_count++;
        return ret;
    }
    case '.':
        add_naughtiness(st, 1);
        return simple_node(st, (st->flags & RXf_SINGLELINE) ? SANY : REG_ANY, flagp,
                           CONSUMES | SIMPLE_NODE);
    case '[': {
        // Keeps the position just inside the bracket, so an unclosed class is reported where it
        // starts and not at the end of the pattern.
        char* const open = ++st->parse;
        prog_node* const ret = S_regclass(st, depth + 1);
        if (at_end(st) || *st->parse != ']') {
            st->parse = open;
            regcomp_fail_at(st, "Unmatched [");
        }
        regtrace_set_span(st, ret, open - 1, st->parse + 1, SPAN_PLACE + __LINE__);
        S_nextchar(st);
        *flagp |= CONSUMES | SIMPLE_NODE;
        return ret;
    }
    case '(': {
        st->parse++;
        U32 f = 0;
        prog_node* const ret = S_reg(st, 1, &f, depth + 1);
        if (!ret) {
            // A group that produced no node, such as a bare option setting, is passed over and the
            // atom behind it is parsed instead. At the end of the pattern there is none, so RETRY
            // goes up to the caller.
            if (f & RETRY) {
                if (at_end(st)) {
                    *flagp = RETRY;
                    return nullptr;
                }
                goto tryagain;
            }
            return nullptr;
        }
        *flagp |= f & (CONSUMES | SIMPLE_NODE | STAR_START | DEFERRED);
        return ret;
    }
    case '|':
    case ')':
        if (*flagp & RETRY) return nullptr;
        *flagp = RETRY;
        return nullptr;
    case '?':
    case '+':
    case '*':
        st->parse++;
        // A quantifier is read together with the atom before it, so one found at the start of an
        // atom has nothing to repeat.
        regcomp_fail_at(st, "Quantifier follows nothing");
    case '{':
        if (Zarn_regcurly(st->parse)) {
            st->parse++;
            regcomp_fail_at(st, "Quantifier follows nothing");
        }
        return parse_literal_run(st, flagp);
    case '#':
        if (st->flags & RXf_EXTENDED) {
            if (S_reg_skipcomment(st)) goto tryagain;
        }
        return parse_literal_run(st, flagp);
    case '\\':
        break;
    default: {
        if (folds_to_several(st)) {
            STRLEN l = 0;
            const UV fc = foldchar_at(st, st->parse, &l);
            if (fc) {
                prog_node* const ret = S_reganode(st, FOLDCHAR, static_cast<U32>(fc));
                regtrace_set_span(st, ret, st->parse, st->parse + l, SPAN_PLACE + __LINE__);
                // Moves to the last byte of the character, which is 1 further for a two-byte one,
                // and S_nextchar then steps over it.
                st->parse += l - 1;
                S_nextchar(st);
                *flagp |= CONSUMES;
                return ret;
            }
        }
        return parse_literal_run(st, flagp);
    }
    }

    // Backslash escapes.
    if (st->parse + 1 >= st->text_end) regcomp_fail(st, "Trailing \\");
    const char e = st->parse[1];
    const bool locale = st->flags & RXf_LOCALE;
    switch (e) {
    case 'A':
        // Escape cases move parse to the letter first, because escape_node takes the backslash to
        // be one byte before it.
        st->parse++;
        st->zero_width_count++;
        return escape_node(st, SBOL, flagp, SIMPLE_NODE);
    case 'z':
        st->parse++;
        st->zero_width_count++;
        return escape_node(st, EOS, flagp, SIMPLE_NODE);
    case 'Z':
        st->parse++;
        st->zero_width_count++;
        return escape_node(st, SEOL, flagp, SIMPLE_NODE);
    case 'G':
        st->parse++;
        // \G is tracked by this bit and not by the zero-width count. The study tests the bit
        // together with the \G anchor before it sets RXf_CHECK_ALL.
        st->seen |= SEEN_GPOS;
        return escape_node(st, GPOS, flagp, SIMPLE_NODE);
    case 'b':
    case 'B':
        st->parse++;
        st->zero_width_count++;
        // A word boundary depends on the character before the position, so the pattern is marked
        // as looking behind its start.
        st->seen |= SEEN_LOOKBEHIND;
        return escape_node(st, e == 'b' ? (locale ? BOUNDL : BOUND) : (locale ? NBOUNDL : NBOUND),
                           flagp, SIMPLE_NODE);
    case 'K':
        st->parse++;
        st->zero_width_count++;
        st->seen |= SEEN_LOOKBEHIND;
        return escape_node(st, KEEPS, flagp, SIMPLE_NODE);
    case 'C':
        st->parse++;
        st->seen |= SEEN_CANY;
        return escape_node(st, CANY, flagp, CONSUMES | SIMPLE_NODE);
    case 'X':
        st->parse++;
        // Not reported as simple, since a cluster may span several characters and its length
        // varies.
        return escape_node(st, CLUMP, flagp, CONSUMES);
    case 'w': st->parse++; return escape_node(st, locale ? ALNUML : ALNUM, flagp, CONSUMES | SIMPLE_NODE);
    case 'W': st->parse++; return escape_node(st, locale ? NALNUML : NALNUM, flagp, CONSUMES | SIMPLE_NODE);
    case 's': st->parse++; return escape_node(st, locale ? SPACEL : SPACE, flagp, CONSUMES | SIMPLE_NODE);
    case 'S': st->parse++; return escape_node(st, locale ? NSPACEL : NSPACE, flagp, CONSUMES | SIMPLE_NODE);
    case 'd': st->parse++; return escape_node(st, DIGIT, flagp, CONSUMES | SIMPLE_NODE);
    case 'D': st->parse++; return escape_node(st, NDIGIT, flagp, CONSUMES | SIMPLE_NODE);
    case 'v': st->parse++; return escape_node(st, VERTWS, flagp, CONSUMES | SIMPLE_NODE);
    case 'V': st->parse++; return escape_node(st, NVERTWS, flagp, CONSUMES | SIMPLE_NODE);
    case 'h': st->parse++; return escape_node(st, HORIZWS, flagp, CONSUMES | SIMPLE_NODE);
    case 'H': st->parse++; return escape_node(st, NHORIZWS, flagp, CONSUMES | SIMPLE_NODE);
    case 'R': st->parse++; return escape_node(st, LNBREAK, flagp, CONSUMES | SIMPLE_NODE);
    case 'N':
        // Moves past both the backslash and the N, as S_reg_namedseq expects to start behind them.
        st->parse += 2;
        return S_reg_namedseq(st, nullptr, flagp);
    case 'p':
    case 'P':
        st->parse++;
        return parse_property(st, flagp);
    case 'k': {
        // A pattern that ends after \k gives a zero byte here, which matches none of the openers
        // and so leads to the same message.
        const char open = st->parse + 2 < st->text_end ? st->parse[2] : '\0';
        if (open != '<' && open != '\'' && open != '{') {
            st->parse += 2;
            regcomp_fail_fmt(st, "Sequence %.2s... not terminated", st->parse - 2);
        }
        st->parse += 3;
        return parse_named_backref(st, flagp, open);
    }
    case 'g':
        st->parse++;
        return parse_g_backref(st, flagp);
    case '1': case '2': case '3': case '4': case '5':
    case '6': case '7': case '8': case '9':
        // Numbers that are not references fall through to the literal run, which reads them as
        // octal or as plain digits.
        if (is_backref_escape(st, st->parse)) {
            const char* const backslash = st->parse;
            st->parse++;
            I64 num = 0;
            while (!at_end(st) && is_digit(*st->parse)) {
                if (num < 0x7FFFFFFF) num = num * 10 + (*st->parse - '0');
                st->parse++;
            }
            return emit_backref(st, static_cast<I32>(std::min<I64>(num, 0x7FFFFFFF)), flagp, backslash);
        }
        return parse_literal_run(st, flagp);
    default:
        return parse_literal_run(st, flagp);
    }
}
