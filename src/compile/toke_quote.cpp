// Delimited bodies of quote-like constructs and the constructs built on
// them: patterns, substitutions and transliterations with their modifiers.
#include <cstring>

#include "value/hv.h"
#include "value/mg.h"
#include "value/sv_conv.h"
#include "compile/toke_internal.h"
#include "value/utf8.h"

using namespace toke;

namespace {

// Turns the text after a quote-like operator into a body scalar and, for patterns, substitutions
// and transliterations, an op carrying the modifiers. S_scan_str picks the delimiters and fills
// the body chunk by chunk, through copy_body or, under a source encoding, decode_body, reading
// more source when a chunk ends first. The first body lands in p->quote_text and the next in
// p->replacement, so a two-part construct scans twice and needs quote_text empty beforehand. The
// construct scanners leave their op in p->construct_op and return the position after the last
// modifier.
constexpr char bracket_pairs[] = "([{< )]}> )]}>";

// The terminator of an opening delimiter.
I32 terminator_of(I32 open) {
    // The lower bound keeps 0 away from strchr, which would match the end of the table and make
    // t[5] read beyond it.
    if (open > 0 && open < 128) {
        // An opener sits five places before its closer: '(' at 0 gives the ')' at 5. A closer used
        // as the opening delimiter maps to itself, since ')' at 5 gives the ')' at 10.
        const char* t = std::strchr(bracket_pairs, static_cast<char>(open));
        if (t) return uchar(t[5]);
    }
    return open;
}

// Copies text of the current buffer into the body up to the terminator;
// returns true when the terminator was found (s then at it).
bool copy_body(char*& s, SV* sv, const U8* termstr, STRLEN termlen, bool keep_quoted, I32& brackets,
               bool& has_utf8) {
    parser_state* p = PS();
    const char term = static_cast<char>(termstr[0]);
    // Equal delimiters cannot nest, so depth is counted only in the paired branch. A multi-byte
    // delimiter has the same lead byte in both fields and is therefore unpaired.
    const bool paired = p->multi_open != p->multi_close;
    const bool utf = source_is_utf8();
    char* end = p->buffer_end;
    // Room for the whole rest of the buffer and the final NUL is reserved at once, so the loop
    // stores without bounds checks; dropping escapes only shortens the text. SvCUR is not updated
    // until the loop has ended.
    char* to = Zarn_sv_grow(sv, SvCUR(sv) + (end - s) + 1) + SvCUR(sv);
    bool found = false;
    for (; s < end; s++, to++) {
        // With a source handle, S_scan_str counts one line per chunk instead. Without one, a
        // single buffer may hold many lines.
        if (*s == '\n' && !p->source_handle) cur_line()++;
        if (!paired) {
            // A backslash used as the delimiter cannot also escape, so the first one met ends the
            // body.
            if (term == '\\') {
                if (*s == '\\') {
                    found = true;
                    break;
                }
            } else if (*s == '\\' && s + 1 < end) {
                // An escaped delimiter loses its backslash unless keep_quoted is set: between
                // slashes, a\/b becomes a/b, while a\n keeps both characters. Either way s moves
                // onto the escaped character, which is stored below without being tested as a
                // terminator.
                if (!keep_quoted && s[1] == term)
                    s++;
                else
                    *to++ = *s++;
            } else if (*s == term && (termlen == 1 || (STRLEN(end - s) >= termlen &&
                                                       std::memcmp(s, termstr, termlen) == 0))) {
                found = true;
                break;
            } else if (!has_utf8 && utf && uchar(*s) >= 0x80) {
                has_utf8 = true;
            }
        } else {
            if (*s == '\\' && s + 1 < end) {
                if (!keep_quoted && (s[1] == p->multi_open || s[1] == p->multi_close))
                    s++;
                else
                    *to++ = *s++;
            } else if (*s == p->multi_close && --brackets <= 0) {
                found = true;
                break;
            } else if (*s == p->multi_open) {
                brackets++;
            } else if (!has_utf8 && utf && uchar(*s) >= 0x80) {
                has_utf8 = true;
            }
        }
        *to = *s;
    }
    *to = '\0';
    SvCUR(sv) = to - SvPVX(sv);
    return found;
}

// Line ends of a chunk that ends inside the body become "\n".
void normalise_line_end(SV* sv) {
    char* b = SvPVX(sv);
    char* to = b + SvCUR(sv);
    if (to - b >= 2) {
        // Either two-byte line end shrinks to one byte, so the length drops by one; a lone "\r" is
        // replaced in place.
        if ((to[-2] == '\r' && to[-1] == '\n') || (to[-2] == '\n' && to[-1] == '\r')) {
            to[-2] = '\n';
            to--;
            *to = '\0';
            SvCUR(sv) = to - b;
        } else if (to[-1] == '\r') {
            to[-1] = '\n';
        }
    } else if (to - b == 1 && to[-1] == '\r') {
        to[-1] = '\n';
    }
}

// The body under a source encoding: decoded chunk by chunk up to the terminator.
bool decode_body(char*& s, SV* sv, const U8* termstr, STRLEN termlen, bool keep_quoted, bool keep_delims,
                 I32& brackets) {
    parser_state* p = PS();
    const char term = static_cast<char>(termstr[0]);
    STRLEN last_off = SvCUR(sv);
    for (;;) {
        int offset = static_cast<int>(s - SvPVX(p->line_buffer));
        // The decoder moves offset past what it consumed and appends the terminator along with the
        // text, which is why the code below finds the terminator at the end of sv.
        const bool found = Zarn_sv_cat_decode(sv, ZN_encoding, p->line_buffer, &offset,
                                              reinterpret_cast<char*>(const_cast<U8*>(termstr)),
                                              static_cast<int>(termlen));
        const char* ns = SvPVX(p->line_buffer) + offset;
        for (; s < ns; s++)
            if (*s == '\n' && !p->source_handle) cur_line()++;
        if (!found) return false;
        char* b = SvPVX(sv);
        char* svlast = b + SvCUR(sv) - 1;
        if (SvCUR(sv) > 1 && svlast[-1] == '\\') {
            char* t = svlast - 2;
            while (t >= b && *t == '\\') t--;
            // The distance is the number of backslashes right before the terminator. An odd run
            // escapes it, as in a\/, so it is text and decoding goes on; an even run, as in a\\/,
            // is made of escaped backslashes and the terminator counts.
            if ((svlast - 1 - t) % 2) {
                if (!keep_quoted) {
                    svlast[-1] = term;
                    *svlast = '\0';
                    SvCUR(sv)--;
                }
                continue;
            }
        }
        if (p->multi_open != p->multi_close) {
            // The text added since last_off is compacted in place: t reads, and w falls one behind
            // for each backslash dropped. Openers met on the way raise the depth, and the closer
            // just found lowers it afterwards.
            char* w = b + last_off;
            char* t = w;
            for (; t < svlast; w++, t++) {
                if (*t == '\\' && t + 1 < svlast && (t[1] == p->multi_open || t[1] == p->multi_close) &&
                    !keep_quoted)
                    t++;
                else if (*t == p->multi_open)
                    brackets++;
                *w = *t;
            }
            // Dropped backslashes leave the text shorter, so the terminator is written again at
            // its new end, where the next pass or the trimming below expects it.
            if (w < t) {
                *w++ = term;
                *w = '\0';
                SvCUR(sv) = w - b;
            }
            last_off = w - b;
            if (--brackets > 0) continue;
        }
        if (!keep_delims) {
            SvCUR(sv) -= termlen;
            SvPVX(sv)[SvCUR(sv)] = '\0';
        }
        return true;
    }
}

void shrink_body(SV* sv) {
    // Up to five spare bytes are not worth a reallocation. A 10-byte body in an 80-byte buffer is
    // cut to 11, the extra byte holding the NUL.
    if (SvLEN(sv) - SvCUR(sv) > 5) {
        SvPVX(sv) = static_cast<char*>(Zarn_safesysrealloc(SvPVX(sv), SvCUR(sv) + 1));
        SvLEN(sv) = SvCUR(sv) + 1;
    }
}

}  // namespace

namespace toke {

// Returns the position just after the closing delimiter, or null when the source ends first; in
// that case no body is stored and the line counter is back at the opening line. Pointers into the
// buffer taken before the call may be stale afterwards, because reading a chunk can move the text.
char* S_scan_str(char* start, bool keep_quoted, bool keep_delims) {
    parser_state* p = PS();
    char* s = start;
    if (is_space_char(*s)) s = S_skipspace(s);
    lower_statement_line();
    U8 termstr[16];
    STRLEN termlen = 1;
    I32 termcode;
    const bool utf = source_is_utf8();
    if (utf && uchar(*s) >= 0x80) {
        termcode = static_cast<I32>(Zarn_utf8_to_uvchr(reinterpret_cast<U8*>(s), &termlen));
        // An undecodable or overlong character falls back to its first byte, which keeps the copy
        // within termstr.
        if (termlen == 0 || termlen > sizeof termstr) termlen = 1;
        std::memcpy(termstr, s, termlen);
    } else {
        termcode = uchar(*s);
        termstr[0] = uchar(*s);
    }
    p->multi_start_line = static_cast<I32>(cur_line());
    p->multi_open = static_cast<char>(termstr[0]);
    if (termlen == 1) {
        termcode = terminator_of(termcode);
        termstr[0] = static_cast<U8>(termcode);
    }
    p->multi_close = static_cast<char>(termstr[0]);

    SV* sv = Zarn_newSV_type(SVt_PVIV);
    Zarn_sv_grow(sv, 80);
    // The terminator's code travels in the integer slot, while the flags set next present the
    // scalar as a string only.
    SvIVX(sv) = termcode;
    SvFLAGS(sv) = (SvFLAGS(sv) & ~(SVf_OK | SVf_UTF8 | SVf_IVisUV)) | SVf_POK | SVp_POK;
    SvCUR(sv) = 0;
    SvPVX(sv)[0] = '\0';
    if (keep_delims) Zarn_sv_catpvn_flags(sv, s, termlen, 0);
    s += termlen;

    I32 brackets = 1;
    bool has_utf8 = false;
    const bool decoding = ZN_encoding && !utf;
    for (;;) {
        bool found;
        if (decoding) {
            found = decode_body(s, sv, termstr, termlen, keep_quoted, keep_delims, brackets);
        } else {
            found = copy_body(s, sv, termstr, termlen, keep_quoted, brackets, has_utf8);
        }
        if (found) break;
        normalise_line_end(sv);
        cur_line()++;
        // The chunk is marked as used up before the next is requested, and s is taken afresh from
        // read_pos afterwards because the old pointer may no longer be valid.
        p->read_pos = p->buffer_end;
        if (!Zarn_lex_next_chunk(0)) {
            SvREFCNT_dec(sv);
            cur_line() = static_cast<U32>(p->multi_start_line);
            return nullptr;
        }
        s = p->read_pos;
    }
    // decode_body has already consumed the terminator and kept or trimmed it, so only the copying
    // path still has to add and step over it.
    if (!decoding) {
        if (keep_delims) Zarn_sv_catpvn_flags(sv, s, termlen, 0);
        s += termlen;
    }
    if (has_utf8 || decoding) SvUTF8_on(sv);
    p->multi_end_line = static_cast<I32>(cur_line());
    shrink_body(sv);
    // An occupied quote_text is what tells the second part of a construct from the first.
    if (p->quote_text)
        p->replacement = sv;
    else
        p->quote_text = sv;
    return s;
}

// An unknown letter leaves the flags unchanged and is not reported, so callers check the letter
// against their own list first.
U32 S_pmflag(U32 pmfl, int ch) {
    switch (ch) {
    case 'c': return pmfl | PMf_CONTINUE;
    case 'g': return pmfl | PMf_GLOBAL;
    case 'i': return pmfl | PMf_FOLD;
    case 'm': return pmfl | PMf_MULTILINE;
    case 'o': return pmfl | PMf_KEEP;
    case 'p': return pmfl | PMf_KEEPCOPY;
    case 's': return pmfl | PMf_SINGLELINE;
    case 'x': return pmfl | PMf_EXTENDED;
    default: return pmfl;
    }
}

// Records a ?pattern? op in its package's reset list (magic ':').
void S_register_once(OP* pm) {
    HV* stash = ZN_curstash;
    if (!stash) return;
    MAGIC* mg = Zarn_mg_find(stash, ':');
    if (!mg) mg = Zarn_sv_magicext(stash, nullptr, ':', nullptr, nullptr, 0);
    // mg_len is in bytes while the list holds op pointers: with 8-byte pointers, a length of 16
    // means two ops, and adding one makes it 24. The limit below keeps the new byte length within
    // the I32 field.
    const STRLEN count = static_cast<STRLEN>(mg->mg_len) / sizeof(OP*);
    if (count + 1 > static_cast<STRLEN>(I32_MAX) / sizeof(OP*)) Zarn_croak("%s", ZN_memory_wrap);
    OP** ops = static_cast<OP**>(Zarn_safesysrealloc(mg->mg_ptr, (count + 1) * sizeof(OP*)));
    ops[count] = pm;
    mg->mg_ptr = reinterpret_cast<char*>(ops);
    mg->mg_len = static_cast<I32>((count + 1) * sizeof(OP*));
    cPMOPx(pm)->pmstash = stash;
}

char* S_scan_pat(char* start, I32 type) {
    parser_state* p = PS();
    char* s = S_scan_str(start, false, false);
    if (!s) {
        // Reading further lines may have moved or refilled the buffer, so
        // start is stale here; the scan kept the opening delimiter.
        Zarn_croak(p->multi_open == '?' ? "Search pattern not terminated or ternary operator parsed as search pattern"
                                        : "Search pattern not terminated");
    }
    OP* pm = Zarn_newPMOP(type, 0);
    if (p->multi_open == '?') {
        cPMOPx(pm)->pmflags |= PMf_ONCE;
        S_register_once(pm);
    }
    // A qr pattern does not take g or c, so scanning stops there and the letter is left in the
    // text for the caller. The test of *s in the loop is needed because strchr also matches the
    // terminating NUL.
    const char* valid = type == OP_QR ? "msixop" : "msixopgc";
    while (*s && std::strchr(valid, *s)) cPMOPx(pm)->pmflags = S_pmflag(cPMOPx(pm)->pmflags, *s++);
    if ((cPMOPx(pm)->pmflags & PMf_CONTINUE) && !(cPMOPx(pm)->pmflags & PMf_GLOBAL))
        Zarn_ck_warner(WARN_REGEXP, "Use of /c modifier is meaningless without /g");
    p->construct_op = pm;
    p->token_value.ival = OP_MATCH;
    return s;
}

char* S_scan_subst(char* start) {
    parser_state* p = PS();
    p->token_value.ival = OP_NULL;
    char* s = S_scan_str(start, false, false);
    if (!s) Zarn_croak("Substitution pattern not terminated");
    // With equal delimiters the middle one closes the first part and opens the second, so s steps
    // back onto it: in s/a/b/ the scan stops at b and returns to the slash. In s{a}{b} the
    // preceding character is '}', not '{', and the second part brings its own opener.
    if (s[-1] == p->multi_open) s--;
    const I32 first_line = p->multi_start_line;
    s = S_scan_str(s, false, false);
    if (!s) {
        SvREFCNT_dec(p->quote_text);
        p->quote_text = nullptr;
        Zarn_croak("Substitution replacement not terminated");
    }
    // The second scan overwrote the start line, and the construct as a whole begins where its
    // first part did.
    p->multi_start_line = first_line;
    OP* pm = Zarn_newPMOP(OP_SUBST, 0);
    int es = 0;
    while (*s) {
        if (*s == 'e') {
            s++;
            es++;
        } else if (std::strchr("msixopgc", *s)) {
            cPMOPx(pm)->pmflags = S_pmflag(cPMOPx(pm)->pmflags, *s++);
        } else {
            break;
        }
    }
    if (cPMOPx(pm)->pmflags & PMf_CONTINUE) Zarn_ck_warner(WARN_REGEXP, "Use of /c modifier is meaningless in s///");
    if (es) {
        p->sub_outer_pos = s;
        p->sub_outer_end = p->buffer_end;
        p->multi_end_line = 0;
        cPMOPx(pm)->pmflags |= PMf_EVAL;
        // The replacement is rebuilt as source code. One e gives do {body}, and each further e
        // puts one more "eval " in front, so ee gives eval do {body}.
        SV* repl = Zarn_newSV_type(SVt_PVIV);
        Zarn_sv_setpvn(repl, "", 0);
        SvIVX(repl) = 0;
        while (--es) Zarn_sv_catpvn_flags(repl, "eval ", 5, 0);
        Zarn_sv_catpvn_flags(repl, "do ", 3, 0);
        Zarn_sv_catpvn_flags(repl, "{", 1, 0);
        Zarn_sv_catsv_flags(repl, p->replacement, 0);
        // A comment at the end of the body would swallow the closing brace, so a newline goes
        // before it. Any '#' triggers this, even one inside a string, where the extra newline
        // falls outside that string.
        if (std::memchr(SvPVX(p->replacement), '#', SvCUR(p->replacement)))
            Zarn_sv_catpvn_flags(repl, "\n", 1, 0);
        Zarn_sv_catpvn_flags(repl, "}", 1, 0);
        SvFLAGS(repl) |= SVf_EVALED_CODE;
        SvREFCNT_dec(p->replacement);
        p->replacement = repl;
    }
    p->construct_op = pm;
    p->token_value.ival = OP_SUBST;
    return s;
}

char* S_scan_trans(char* start) {
    parser_state* p = PS();
    p->token_value.ival = OP_NULL;
    char* s = S_scan_str(start, false, false);
    if (!s) Zarn_croak("Transliteration pattern not terminated");
    // As in S_scan_subst, a shared middle delimiter is read again as the opener of the second
    // part.
    if (s[-1] == p->multi_open) s--;
    s = S_scan_str(s, false, false);
    if (!s) {
        SvREFCNT_dec(p->quote_text);
        p->quote_text = nullptr;
        Zarn_croak("Transliteration replacement not terminated");
    }
    bool complement = false, del = false, squash = false;
    for (;;) {
        if (*s == 'c')
            complement = true;
        else if (*s == 'd')
            del = true;
        else if (*s == 's')
            squash = true;
        else
            break;
        s++;
    }
    // The table starts zeroed and is not filled in here. Complementing without deletion gets two
    // entries beyond the 256 byte values.
    const STRLEN entries = (complement && !del) ? 258 : 256;
    auto* table = static_cast<short*>(Zarn_safesyscalloc(entries, sizeof(short)));
    OP* o = Zarn_newPVOP(OP_TRANS, 0, reinterpret_cast<char*>(table));
    U8 priv = o->op_private & 0x10;
    if (del) priv |= OPpTRANS_DELETE;
    if (complement) priv |= OPpTRANS_COMPLEMENT;
    if (squash) priv |= OPpTRANS_SQUASH;
    if (!IN_BYTES()) {
        if (SvUTF8(p->quote_text)) priv |= OPpTRANS_FROM_UTF;
        if (SvUTF8(p->replacement)) priv |= OPpTRANS_TO_UTF;
    }
    o->op_private = priv;
    p->construct_op = o;
    p->token_value.ival = OP_TRANS;
    return s;
}

}  // namespace toke

extern "C" void Zarn_pmflag(U32* pmfl, int ch) {
    Zarn_ck_warner_d(WARN_DEPRECATED, "Zarn_pmflag() is deprecated, and will be removed from the XS API");
    // Codes of 256 and above leave the caller's flags untouched.
    if (ch < 256) *pmfl = toke::S_pmflag(*pmfl, ch);
}
