// Constructs that are not simply delimited: here-documents, the input
// operator in angle brackets, and the picture lines of formats.
#include <cstring>

#include "value/gv.h"
#include "value/hv.h"
#include "compile/pad.h"
#include "value/sv_conv.h"
#include "value/sv_format.h"
#include "compile/toke_internal.h"
#include "base/util_rt.h"
#include "value/utf8.h"

using namespace toke;

namespace {

// Replaces "\r\n", "\n\r" and a lone "\r" by "\n" in the buffer from s on.
void normalise_rest(char* s) {
    parser_state* p = PS();
    // Text without a carriage return is left untouched. Otherwise it is rewritten in place, which
    // works because the result is never longer: the six bytes "a\r\nb\rc" become the five
    // "a\nb\nc".
    char* d = std::strchr(s, '\r');
    if (!d || d >= p->buffer_end) return;
    char* t = d;
    while (t < p->buffer_end) {
        if (*t == '\r') {
            *d++ = '\n';
            if (*++t == '\n') t++;
        } else if (*t == '\n' && t[1] == '\r') {
            *d++ = *t++;
            t++;
        } else {
            *d++ = *t++;
        }
    }
    *d = '\0';
    // The end pointer and the stored length describe the same buffer and have to shrink together.
    p->buffer_end = d;
    SvCUR(p->line_buffer) = d - SvPVX(p->line_buffer);
}

// The end of a line just read becomes "\n".
void normalise_line(SV* buf, char* line_start) {
    char* end = SvPVX(buf) + SvCUR(buf);
    // Two-byte endings are looked for only when the line has two bytes, so that end[-2] cannot
    // fall before its start. Such an ending shortens the buffer by one, which is why the caller
    // sets buffer_end again afterwards.
    if (end - line_start >= 2) {
        if ((end[-2] == '\r' && end[-1] == '\n') || (end[-2] == '\n' && end[-1] == '\r')) {
            end[-2] = '\n';
            end[-1] = '\0';
            SvCUR(buf)--;
        } else if (end[-1] == '\r') {
            end[-1] = '\n';
        }
    } else if (end - line_start == 1 && end[-1] == '\r') {
        end[-1] = '\n';
    }
}

// A body taken from the source: UTF-8 when the source is, else recoded
// through the source encoding when one is in force.
void flag_body(SV* body) {
    if (IN_BYTES()) return;
    if (source_is_utf8() && Zarn_is_utf8_string(reinterpret_cast<const U8*>(SvPVX(body)), SvCUR(body)))
        SvUTF8_on(body);
    else if (ZN_encoding)
        Zarn_sv_recode_to_utf8(body, ZN_encoding);
}

// Gives back spare room once a body is complete, keeping one byte for the final zero. A 20-byte
// text in 80 bytes shrinks to 21; one in 25 bytes is left alone. The string may move, so older
// pointers into it must not be used after this.
void shrink(SV* sv) {
    if (SvLEN(sv) > SvCUR(sv) + 5) {
        SvPVX(sv) = static_cast<char*>(Zarn_safesysrealloc(SvPVX(sv), SvCUR(sv) + 1));
        SvLEN(sv) = SvCUR(sv) + 1;
    }
}

// Reads one more line of a unit read from a handle; false at the end of input.
bool read_line() {
    parser_state* p = PS();
    if (!p->source_handle) return false;
    // The whole buffer is marked as used before more is asked for. Positions held in the old text
    // are stale afterwards, so callers start again from read_pos or line_buffer.
    p->read_pos = p->buffer_end;
    if (!Zarn_lex_next_chunk(0)) return false;
    // The end of input leaves only the implicit end of the program.
    return p->source_handle != nullptr;
}

// Looks for an imported sub named readline, first from the current package and then in the global
// stash. Null means the built-in operator is to be used.
GV* readline_override() {
    GV* gv = Zarn_gv_fetchpvn_flags("readline", 8, GV_NOTQUAL, SVt_PVCV);
    if (gv && isGV_with_GP(gv) && GvCVu(gv) && (GvFLAGS(gv) & GVf_IMPORTED_CV)) return gv;
    if (ZN_globalstash) {
        SV** gvp = hv_fetch(ZN_globalstash, "readline", 8, false);
        GV* g = gvp ? *gvp : nullptr;
        if (g && isGV_with_GP(g) && GvCVu(g) && (GvFLAGS(g) & GVf_IMPORTED_CV)) return g;
    }
    return nullptr;
}

// With an override this is a call with arg as its argument, and flags is not used; otherwise it is
// the built-in read with those flags.
OP* read_from(OP* arg, GV* override, U8 flags) {
    if (override)
        return Zarn_newUNOP(OP_ENTERSUB, OPf_STACKED,
                            Zarn_append_elem(OP_LIST, arg, Zarn_newCVREF(0, Zarn_newGVOP(OP_GV, 0, override))));
    return Zarn_newUNOP(OP_READLINE, flags, arg);
}

}  // namespace

namespace toke {

char* S_scan_heredoc(char* s) {
    parser_state* p = PS();
    // True when the body is to be read line by line from the handle. Otherwise it must already be
    // in memory, as in an eval text or inside a quoted construct being parsed.
    const bool infile = p->source_handle && p->quote_op_type != OP_SCALAR;
    char* buf = p->token_buffer;
    char* d = buf;
    char* const e = buf + sizeof p->token_buffer - 1;
    // In memory the terminator is searched for with a newline on both sides, so it can match only
    // as a whole line: EOT is held as "\nEOT\n", five bytes. For input read by lines, "EOT\n" is
    // enough.
    if (!infile) *d++ = '\n';
    s += 2;
    char* peek = s;
    while (is_blank(*peek)) peek++;
    char term;
    // Blanks after << are allowed only before a quoted terminator. In the other case s has not
    // moved, so a blank there means an empty terminator.
    if (*peek == '`' || *peek == '\'' || *peek == '"') {
        s = peek;
        term = *s++;
        I32 copied = 0;
        s = Zarn_delimcpy(d, e, s, p->buffer_end, term, &copied);
        const STRLEN len = copied > 0 ? static_cast<STRLEN>(copied) : 0;
        // The length may exceed the room left, so d is held at e. The test below then sees a full
        // buffer and croaks.
        d += len < STRLEN(e - d) ? len : STRLEN(e - d);
        if (s < p->buffer_end) s++;
    } else {
        // <<\EOT means the same as <<'EOT'.
        if (*s == '\\') {
            s++;
            term = '\'';
        } else {
            term = '"';
        }
        if (!word_continues(s)) Zarn_ck_warner_d(WARN_DEPRECATED, "Use of bare << to mean <<\"\" is deprecated");
        for (; word_continues(s); s++) {
            if (d < e) *d++ = *s;
        }
    }
    // Stopping here leaves room for the newline and the zero byte written next.
    if (d >= buf + sizeof p->token_buffer - 1) Zarn_croak("Delimiter for here document is too long");
    *d++ = '\n';
    *d = '\0';
    const STRLEN len = d - buf;

    // Line ends must be plain newlines before the search, as the terminator is compared byte for
    // byte.
    normalise_rest(s);
    SV* herewas;
    char* nl = infile ? nullptr : static_cast<char*>(std::memchr(s, '\n', p->buffer_end - s));
    if (!nl) {
        herewas = Zarn_newSVpvn(s, p->buffer_end - s);
    } else {
        // The saved rest of the line takes one extra character in front, the last one before s.
        // The branch for text in memory skips it again with read_pos + 1.
        s--;
        herewas = Zarn_newSVpvn(s, nl - s);
    }
    s += SvCUR(herewas);

    SV* body = Zarn_newSV_type(SVt_PVIV);
    Zarn_sv_grow(body, 80);
    Zarn_sv_setpvn(body, "", 0);
    I32 op_type = OP_SCALAR;
    // The integer slot of the body records how it was quoted, which is why the value is made as
    // SVt_PVIV. S_tokeq looks for the -1 and leaves such text raw.
    if (term == '\'') {
        op_type = OP_CONST;
        SvIVX(body) = -1;
    } else if (term == '`') {
        op_type = OP_BACKTICK;
        SvIVX(body) = '\\';
    } else {
        SvIVX(body) = 0;
    }
    lower_statement_line();
    p->multi_start_line = static_cast<I32>(cur_line());
    p->multi_open = p->multi_close = '<';
    const char first = buf[0];
    // Both strings are released before the error leaves this function, and the line number goes
    // back to where the document began, so the message names that line.
    auto not_found = [&]() {
        SvREFCNT_dec(herewas);
        SvREFCNT_dec(body);
        cur_line() = static_cast<U32>(p->multi_start_line);
        S_missingterm(buf);
    };
    // The caller must have checked that len bytes remain, since the comparison does not look at
    // the end of the buffer.
    auto matches = [&](const char* t) { return *t == first && std::memcmp(t, buf, len) == 0; };

    if (p->quote_op_type == OP_SUBST && ZN_in_eval && !p->source_handle && p->sub_outer_pos) {
        // The body follows the line of the s///e in the enclosing eval text.
        char* bufptr = p->sub_outer_pos;
        char* bufend = p->sub_outer_end;
        char* const olds = s - SvCUR(herewas);
        char* t = static_cast<char*>(std::memchr(bufptr, '\n', bufend - bufptr));
        if (!t) t = bufend;
        char* start_line = t;
        while (t < bufend && !(STRLEN(bufend - t) >= len && matches(t))) {
            if (*t++ == '\n') cur_line()++;
        }
        if (t >= bufend) not_found();
        // The enclosing text is put together again without the body: the part through the first
        // newline, then what follows the terminator. The result is no longer than before, so it
        // can be copied back over the old text.
        Zarn_sv_setpvn(herewas, bufptr, start_line - bufptr + 1);
        Zarn_sv_setpvn(body, start_line + 1, t - start_line);
        t += len - 1;
        Zarn_sv_catpvn_flags(herewas, t, bufend - t, 0);
        std::memcpy(bufptr, SvPVX(herewas), SvCUR(herewas) + 1);
        s = olds + 1;
    } else if (!infile) {
        char* t = s;
        char* start_line = t;
        while (t < p->buffer_end && !(STRLEN(p->buffer_end - t) >= len && matches(t))) {
            if (*t++ == '\n') cur_line()++;
        }
        if (t >= p->buffer_end) not_found();
        // start_line and t both point at newlines, so the body begins after the first and ends
        // with the second. In "\nab\nEOT\n" they are 0 and 3, giving the three bytes "ab\n"; an
        // empty document gives length 0.
        Zarn_sv_setpvn(body, start_line + 1, t - start_line);
        // Moves to the newline that closes the terminator, which stays in the text to end the line
        // holding the << operator.
        t += len - 1;
        cur_line()++;
        Zarn_sv_catpvn_flags(herewas, t, p->buffer_end - t, 0);
        // herewas carries no UTF-8 flag, so assigning it would drop the one on the line buffer; it
        // is noted and set again.
        const bool utf8_text = SvUTF8(p->line_buffer);
        Zarn_sv_setsv_flags(p->line_buffer, herewas, 0);
        if (utf8_text) SvUTF8_on(p->line_buffer);
        reset_positions_to_start();
        s = p->read_pos + 1;
    } else {
        for (;;) {
            if (!read_line()) not_found();
            cur_line()++;
            SV* lb = p->line_buffer;
            char* line = SvPVX(lb);
            normalise_line(lb, line);
            p->buffer_end = SvPVX(lb) + SvCUR(lb);
            // The newline is part of the comparison, so a line "EOT2" does not end the document.
            if (STRLEN(p->buffer_end - line) >= len && matches(line)) {
                // The terminator's newline becomes a blank and the rest of the operator's line is
                // appended. "EOT\n" and ";\n" make "EOT ;\n", and lexing goes on at the ";", just
                // past the blank.
                const STRLEN off = SvCUR(lb) - 1;
                SvPVX(lb)[off] = ' ';
                Zarn_sv_catsv_flags(lb, herewas, 0);
                p->buffer_end = SvPVX(lb) + SvCUR(lb);
                // Appending may have moved the buffer, so the stored positions are set afresh
                // before s is worked out.
                reset_positions_to_start();
                s = SvPVX(lb) + off + 1;
                break;
            }
            Zarn_sv_catpvn_flags(body, line, SvCUR(lb), 0);
        }
    }
    // Together with the start line, this lets Zarn_yyerror suggest a runaway string for errors
    // just after the document.
    p->multi_end_line = static_cast<I32>(cur_line());
    shrink(body);
    SvREFCNT_dec(herewas);
    flag_body(body);
    p->quote_text = body;
    p->token_value.ival = op_type;
    return s;
}

char* S_scan_inputsymbol(char* start) {
    parser_state* p = PS();
    char* buf = p->token_buffer;
    // The closing ">" has to be on the same line; the search does not go past the newline.
    char* end = static_cast<char*>(std::memchr(start, '\n', p->buffer_end - start));
    if (!end) end = p->buffer_end;
    I32 copied = 0;
    char* s = Zarn_delimcpy(buf, buf + sizeof p->token_buffer, start + 1, end, '>', &copied);
    const STRLEN len = copied > 0 ? static_cast<STRLEN>(copied) : 0;
    if (len >= sizeof p->token_buffer) Zarn_croak("Excessively long <> operator");
    if (s >= end) Zarn_croak("Unterminated <> operator");
    s++;
    const char* d = buf;
    // A leading "$" is passed over only when something follows it, after which only name
    // characters are accepted.
    if (*d == '$' && d[1]) d++;
    while (*d && (word_continues(d) || *d == '\'' || *d == ':'))
        d += (source_is_utf8() && uchar(*d) >= 0x80) ? ZN_utf8skip[uchar(*d)] : 1;
    // If the name stops short of the whole text, this is a file pattern and is scanned again from
    // the start as a string. <STDIN> and <$fh> are handles, while <*.c> and <$h{x}> are patterns.
    if (STRLEN(d - buf) != len) {
        p->token_value.ival = OP_GLOB;
        s = S_scan_str(start, false, false);
        if (!s) Zarn_croak("Glob not terminated");
        return s;
    }
    GV* override = readline_override();
    char* name = buf;
    // An empty <> reads from ARGV.
    if (!len) std::strcpy(name, "ARGV");
    if (*name == '$') {
        const PADOFFSET off = Zarn_pad_findmy(name, std::strlen(name), 0);
        SV* sym = nullptr;
        if (off != NOT_IN_PAD) {
            // A lexical variable is read straight from its pad slot. One declared with "our" is
            // only an alias, so its name is completed with the package it belongs to and then
            // looked up as a global.
            PADNAME* pn = AvARRAY(ZN_comppad_name)[off];
            if (!SvPAD_OUR(pn)) {
                OP* o = Zarn_newOP(OP_PADSV, 0);
                o->targ = off;
                p->construct_op = read_from(o, override, OPf_SPECIAL);
                p->token_value.ival = OP_NULL;
                return s;
            }
            HV* stash = SvOURSTASH(pn);
            const char* pkg = stash ? HvNAME_get(stash) : nullptr;
            sym = Zarn_sv_2mortal(Zarn_newSVpvf("%s::%s", pkg ? pkg : "main", name + 1));
        }
        const char* gname = sym ? SvPVX(sym) : name + 1;
        GV* gv = Zarn_gv_fetchpv(gname, ZN_in_eval ? (GV_ADDINEVAL | GV_ADDMULTI) : GV_ADDMULTI, SVt_PV);
        p->construct_op = read_from(Zarn_newUNOP(OP_RV2SV, 0, Zarn_newGVOP(OP_GV, 0, gv)), override, OPf_SPECIAL);
    } else {
        GV* gv = Zarn_gv_fetchpv(name, GV_ADD, SVt_PVIO);
        p->construct_op = read_from(Zarn_newGVOP(OP_GV, 0, gv), override, 0);
    }
    // OP_NULL goes with a finished op in construct_op, in contrast to the OP_GLOB case, which
    // leaves text.
    p->token_value.ival = OP_NULL;
    return s;
}

// Collects picture lines into one string until a line needs arguments, a repeat line is due, or
// the format or input ends. Then it queues the tokens of a formline call on that string.
char* S_scan_formline(char* s) {
    parser_state* p = PS();
    SV* stuff = Zarn_newSVpvn("", 0);
    bool needargs = false;
    bool eofmt = false;
    while (!needargs) {
        // A dot followed only by blanks closes the format; a dot with other text after it is an
        // ordinary picture line.
        if (*s == '.') {
            const char* t = s + 1;
            while (*t == ' ' || *t == '\t' || *t == '\r') t++;
            if (*t == '\n' || t >= p->buffer_end) {
                eofmt = true;
                break;
            }
        }
        char* eol;
        // An eval holds all its lines in one buffer, so the end of the line has to be looked for.
        // From a handle the buffer ends with the line.
        if (ZN_in_eval && !p->source_handle) {
            eol = static_cast<char*>(std::memchr(s, '\n', p->buffer_end - s));
            eol = eol ? eol + 1 : p->buffer_end;
        } else {
            eol = p->buffer_end;
        }
        if (*s != '#') {
            bool repeat_line = false;
            for (const char* t = s; t < eol; t++) {
                // A line with "~~" is repeated on its own, so the lines gathered before it are
                // handed over first. s stays on it, and with nothing gathered it is taken
                // normally.
                if (t[0] == '~' && t[1] == '~' && SvCUR(stuff)) {
                    repeat_line = true;
                    break;
                }
                // Either character starts a field, and the values for it stand on the next line,
                // so collecting stops after this one.
                if (*t == '@' || *t == '^') needargs = true;
            }
            if (repeat_line) {
                needargs = false;
                break;
            }
            if (eol <= s) break;
            Zarn_sv_catpvn_flags(stuff, s, eol - s, 0);
            if (eol - s > 1 && eol[-2] == '\r' && eol[-1] == '\n') {
                char* end = SvPVX(stuff) + SvCUR(stuff);
                end[-2] = '\n';
                end[-1] = '\0';
                SvCUR(stuff)--;
            }
        }
        s = eol;
        if (p->source_handle) {
            if (!read_line()) {
                s = p->read_pos;
                break;
            }
            s = p->read_pos;
        }
        S_incline(s);
    }
    if (SvCUR(stuff)) {
        p->expectation = EXP_TERM;
        if (needargs) {
            // The argument line is read as code, and a comma is queued to join it to the picture.
            // The state is set before any token is queued, because S_force_next saves it as the
            // state to return to.
            p->lex_state = LS_CODE;
            force_int(',', 0);
        } else {
            p->lex_state = LS_FORMAT_LINE;
        }
        flag_body(stuff);
        force_op(TERM_VALUE, new_const(stuff));
        force_int(LIST_OP, OP_FORMLINE);
    } else {
        SvREFCNT_dec(stuff);
        // The format is closed only when no text is left to hand over. If lines were gathered
        // before the dot, they go out first and the level stays as it is.
        if (eofmt) p->format_bracket_level = 0;
        p->read_pos = s;
    }
    return s;
}

}  // namespace toke
