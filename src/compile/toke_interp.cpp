// Interpolation: a nested lexing level over the body of a quote-like
// construct, the constant pieces between interpolated variables with their
// escapes, the heuristic that decides whether "[" or "{" continues a
// variable, and the indirect-object method heuristic.
#include <cstdio>
#include <cstring>

#include "value/cv.h"
#include "value/gv.h"
#include "value/numeric.h"
#include "value/sv_conv.h"
#include "compile/toke_internal.h"
#include "value/unicode.h"
#include "value/utf8.h"

using namespace toke;

namespace toke {

// ---------------------------------------------------------------------------
// Levels

int S_sublex_start() {
    // The op type left in token_value.ival picks the route. OP_NULL, constants, readline and an
    // overridden backtick finish here as a single TERM_VALUE. Anything else needs a nested level,
    // so this call only records what S_sublex_push will need and returns the token that comes
    // before its "(".
    parser_state* p = PS();
    const I32 op_type = p->token_value.ival;
    if (op_type == OP_NULL) {
        p->token_value.opval = p->construct_op;
        p->construct_op = nullptr;
        return TERM_VALUE;
    }
    if (op_type == OP_CONST || op_type == OP_READLINE) {
        // No interpolation is needed here, so the whole body becomes one constant. S_tokeq takes
        // quote_text, and the field is cleared below because the new op now holds the string.
        SV* sv = S_tokeq(p->quote_text);
        // A body of type SVt_PVIV is copied into a fresh string, so the op holds a plain string
        // value. The UTF-8 flag has to be carried over by hand, since the copy is made from bytes
        // and a length.
        if (SvTYPE(sv) == SVt_PVIV) {
            STRLEN len = 0;
            const char* pv = SvPV(sv, len);
            SV* plain = Zarn_newSVpvn_flags(pv, len, SvUTF8(sv) ? SVf_UTF8 : 0);
            SvREFCNT_dec(sv);
            sv = plain;
        }
        p->token_value.opval = Zarn_newSVOP(op_type, 0, sv);
        p->quote_text = nullptr;
        if (op_type == OP_READLINE) p->expectation = EXP_TERM_OR_DOR;
        return TERM_VALUE;
    }
    if (op_type == OP_BACKTICK && p->construct_op) {
        // The command text goes into the const op of the override call.
        OP* args = cUNOPx(p->construct_op)->first;
        // The call's arguments are searched for the first const op, whose placeholder string is
        // released before the command text replaces it. Without the break, a second constant would
        // be given the same text.
        for (OP* kid = (args->flags & OPf_KIDS) ? cUNOPx(args)->first : nullptr; kid; kid = kid->sibling) {
            if (OpTYPE(kid) == OP_CONST) {
                SvREFCNT_dec(cSVOPx(kid)->sv);
                cSVOPx(kid)->sv = S_tokeq(p->quote_text);
                break;
            }
        }
        p->token_value.opval = p->construct_op;
        p->construct_op = nullptr;
        p->quote_text = nullptr;
        return TERM_VALUE;
    }
    // The current state is parked in sub_outer_state because lex_state is about to be overwritten
    // with LS_SUBLEX_PUSH. quote_text stays set on this path, and S_sublex_push takes it over as
    // the new line buffer.
    p->sub_outer_state = p->lex_state;
    p->sub_op_type = static_cast<U16>(op_type);
    p->sub_op = p->construct_op;
    p->lex_state = LS_SUBLEX_PUSH;
    p->expectation = EXP_TERM;
    if (p->construct_op) {
        p->token_value.opval = p->construct_op;
        p->construct_op = nullptr;
        return PATTERN_OP;
    }
    return FUNC_LIST_PAREN;
}

void S_new_level_buffers() {
    parser_state* p = PS();
    // Both arrays are zero-filled, so case_mods starts as an empty string. The old pointers are
    // overwritten without being freed, so a caller must have saved them first, as S_sublex_push
    // does.
    p->bracket_expects = static_cast<U8*>(Zarn_safesyscalloc(PARSER_BRACKET_EXPECTS, 1));
    p->case_mods = static_cast<char*>(Zarn_safesyscalloc(PARSER_CASE_MODS, 1));
}

int S_sublex_push() {
    // Opens a scope, saves every piece of parser state that the nested level changes, then points
    // the lexer at the quoted body. S_sublex_done pops that scope, so a field changed here without
    // a matching save would leak into the surrounding code.
    parser_state* p = PS();
    Zarn_push_scope();
    // This must come before lex_state is saved below. Otherwise popping the scope would restore
    // LS_SUBLEX_PUSH and the lexer would try to enter the level again.
    p->lex_state = p->sub_outer_state;
    Zarn_save_bool(reinterpret_cast<bool*>(&p->join_pending));
    Zarn_save_I32(&p->bracket_depth);
    Zarn_save_I32(&p->case_mod_depth);
    Zarn_save_I32(&p->interp_count);
    Zarn_save_I8(reinterpret_cast<I8*>(&p->lex_state));
    Zarn_save_vptr(&p->pattern_op);
    Zarn_save_I16(reinterpret_cast<I16*>(&p->quote_op_type));
    Zarn_save_I32(reinterpret_cast<I32*>(&ZN_curcop->line));
    Zarn_save_pptr(&p->read_pos);
    Zarn_save_pptr(&p->buffer_end);
    Zarn_save_pptr(&p->prev_token_pos);
    Zarn_save_pptr(&p->prev_prev_token_pos);
    Zarn_save_pptr(&p->last_list_op_pos);
    Zarn_save_pptr(&p->last_unary_pos);
    Zarn_save_pptr(&p->line_start);
    Zarn_save_sptr(&p->line_buffer);
    Zarn_save_generic_pvref(reinterpret_cast<char**>(&p->bracket_expects));
    Zarn_save_generic_pvref(&p->case_mods);

    // The body moves from quote_text to line_buffer. The positions still point into the outer
    // buffer until reset_positions_to_start runs, and the scope then owns the string and releases
    // it when the level ends.
    p->line_buffer = p->quote_text;
    p->quote_text = nullptr;
    reset_positions_to_start();
    Zarn_save_freesv(p->line_buffer);

    p->join_pending = false;
    p->bracket_depth = 0;
    S_new_level_buffers();
    p->case_mod_depth = 0;
    p->interp_count = 0;
    p->lex_state = LS_STRING_PART;
    // Lines inside the body are counted from where the construct began. The outer line number was
    // saved above and comes back when the scope is popped.
    cur_line() = static_cast<U32>(p->multi_start_line);

    p->quote_op_type = p->sub_op_type;
    const U16 t = p->sub_op_type;
    // A non-null pattern_op is how the rest of this file recognises regex text. It changes how
    // escapes, "$", "#" and brackets are read, so it is set for match, qr and the first half of a
    // substitution only.
    p->pattern_op = (t == OP_MATCH || t == OP_QR || t == OP_SUBST) ? p->sub_op : nullptr;
    return '(';
}

int S_empty_string_term() {
    parser_state* p = PS();
    // Raising the count here means the next S_sublex_done no longer sees zero and goes on to close
    // the group. An empty body therefore gives "(", one empty constant, then ")".
    p->interp_count++;
    SV* sv = Zarn_newSVpvn("", 0);
    if (SvUTF8(p->line_buffer)) SvUTF8_on(sv);
    p->expectation = EXP_OPERATOR;
    p->token_value.opval = new_const(sv);
    return TERM_VALUE;
}

int S_sublex_done() {
    // Called at the end of a nested body, possibly several times for one construct: once to supply
    // an empty term, again to close open case modifiers, again to move to the replacement, and
    // finally to leave the level.
    parser_state* p = PS();
    if (p->interp_count == 0) return S_empty_string_term();
    p->interp_count++;
    // A body such as "\Uabc" ends with a case modifier still open. The lexer is re-entered in
    // LS_CASE_MOD to deal with it before the group can be closed.
    if (p->case_mod_depth) {
        p->lex_state = LS_CASE_MOD;
        return Zarn_yylex();
    }
    if (p->replacement && (p->quote_op_type == OP_SUBST || p->quote_op_type == OP_TRANS)) {
        // The second half of s/// or tr/// reuses the same level instead of pushing another. The
        // counters are reset by hand, and pattern_op is cleared so that the replacement is read as
        // string text and not as a regex.
        p->line_buffer = p->replacement;
        p->pattern_op = nullptr;
        reset_positions_to_start();
        Zarn_save_freesv(p->line_buffer);
        p->join_pending = false;
        p->bracket_depth = 0;
        p->case_mod_depth = 0;
        p->case_mods[0] = '\0';
        p->interp_count = 0;
        // Replacement code is lexed as code, and the raised count keeps an empty one from being
        // given an empty string term. Here replacement stays set, so it must be cleared before
        // this function runs again, or this branch would be taken a second time. For string text
        // it is cleared at once.
        if (SvFLAGS(p->line_buffer) & SVf_EVALED_CODE) {
            p->lex_state = LS_VAR_CODE;
            p->interp_count++;
        } else {
            p->lex_state = LS_STRING_PART;
            p->replacement = nullptr;
        }
        return ',';
    }
    Zarn_pop_scope();
    // The end is worked out again from the outer buffer's current length, so it is right even if
    // that buffer changed while the nested level was active.
    p->buffer_end = SvPVX(p->line_buffer) + SvCUR(p->line_buffer);
    p->expectation = EXP_OPERATOR;
    p->sub_op_type = 0;
    return ')';
}

// ---------------------------------------------------------------------------
// Constant pieces

namespace {

// A growing output string with a raw write position. While writing goes on, SvCUR is stale and d
// marks the true end, so finish_cur has to run before anything reads the string's length. Any call
// that can grow the buffer may move it, so d must be reread afterwards.
struct const_out {
    SV* sv;
    char* d;
    bool utf8;
    // Makes room for n more bytes (and a NUL) at d.
    void room(STRLEN n) {
        // The position is kept as an offset because growing may move the buffer. Half the current
        // size is added on top of the need, so that long constants do not reallocate for each
        // character.
        const STRLEN off = d - SvPVX(sv);
        if (off + n + 1 > SvLEN(sv)) d = Zarn_sv_grow(sv, off + n + 1 + (SvLEN(sv) >> 1)) + off;
    }
    void finish_cur() {
        SvCUR(sv) = d - SvPVX(sv);
        *d = '\0';
    }
    // Turns the output so far into UTF-8, keeping room for extra bytes.
    void upgrade(STRLEN extra) {
        if (utf8) return;
        // The upgrade works on the string's recorded length, so the length and the string flag
        // must be current first. Bytes from 0x80 up become two bytes each, which is why d is
        // recomputed afterwards.
        finish_cur();
        SvPOK_on(sv);
        Zarn_sv_utf8_upgrade_flags_grow(sv, SV_GMAGIC | SV_FORCE_UTF8_UPGRADE, extra);
        d = SvPVX(sv) + SvCUR(sv);
        utf8 = true;
        room(extra);
    }
    void put_byte(char c) {
        room(2);
        // In UTF-8 output a high byte stands for the code point of the same number and takes two
        // bytes, for example 0xE9 becomes C3 A9. That is what the room for two is for.
        if (utf8 && uchar(c) >= 0x80) {
            d = reinterpret_cast<char*>(Zarn_uvchr_to_utf8(reinterpret_cast<U8*>(d), uchar(c)));
        } else {
            *d++ = c;
        }
    }
    void put_uv(UV uv) {
        room(14);
        d = reinterpret_cast<char*>(Zarn_uvuni_to_utf8_flags(reinterpret_cast<U8*>(d), uv, 15));
    }
};

bool latin1_letter(UV c) {
    return (c < 0x80 && is_alpha(static_cast<int>(c))) || c == 0xAA || c == 0xB5 || c == 0xBA ||
           (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7);
}

void check_charname(const char* s, const char* e, bool utf) {
    // Checks the name as written in the source, and only when deprecation warnings are on. The
    // first character must be a letter; later ones may also be digits, spaces or a few punctuation
    // marks. Code points above 0xFF are accepted anywhere, and the first mismatch ends the check.
    if (!Zarn_ckwarn(WARN_DEPRECATED)) return;
    bool first = true;
    for (const char* t = s; t < e;) {
        STRLEN len = 1;
        UV c = uchar(*t);
        if (utf && c >= 0x80) {
            c = Zarn_utf8n_to_uvuni(reinterpret_cast<const U8*>(t), e - t, &len, 512);
            // A malformed sequence still moves forward by one byte, so the loop is sure to end.
            if (len == 0 || len == static_cast<STRLEN>(-1)) len = 1;
        }
        bool ok;
        if (c > 0xFF)
            ok = true;
        else if (first)
            ok = latin1_letter(c);
        else
            ok = latin1_letter(c) || is_digit(static_cast<int>(c)) || c == ' ' || c == '(' || c == ')' ||
                 c == '-' || c == ':' || c == '_' || c == 0xA0;
        if (!ok) {
            Zarn_warner(WARN_DEPRECATED, "Deprecated character(s) in \\N{...} starting at '%.*s'",
                        static_cast<int>(e - t), t);
            return;
        }
        first = false;
        t += len;
    }
}

// What the scan of one constant piece knows while it runs.
struct const_scan {
    parser_state* p;
    char* start;
    char* send;
    bool is_tr;
    OP* in_pat;
    const_out out;
    bool this_utf8;  // the source text at s is UTF-8
    bool dorange = false;
    bool didrange = false;
    char* s;

    // A transliteration list with wide characters tells its op so.
    void mark_tr_utf8() {
        // While the first list is scanned, replacement is still set, which selects the FROM flag.
        // S_sublex_done clears it before the second list, which then selects TO.
        if (is_tr && p->sub_op) p->sub_op->op_private |= p->replacement ? OPpTRANS_FROM_UTF : OPpTRANS_TO_UTF;
    }
};

// What the scan does after a step.
enum class scan_next {
    next_round,  // the step consumed its input
    stop,        // the constant ends here
    proceed,     // go on to the escape check, then copy the character at s
    literal,     // copy the character at s
};

// A transliteration range: the endpoints are written, now the characters between.
void expand_tr_range(const_scan& sc) {
    const_out& out = sc.out;
    if (out.utf8) {
        // Mark the range for the compiler: 0xFF before the last endpoint.
        out.room(1);
        // This is reached when the range began in byte output and its last endpoint forced UTF-8.
        // For a-\x{100} the output is 61 C4 80; the last character moves up one byte and the
        // result is 61 FF C4 80.
        char* c = reinterpret_cast<char*>(Zarn_utf8_hop(reinterpret_cast<U8*>(out.d), -1));
        std::memmove(c + 1, c, out.d - c);
        *c = static_cast<char>(0xFF);
        out.d++;
    } else {
        out.room(256);
        // Steps back over the two endpoints and rewrites them as the full run. For a-c the output
        // holds "ac", so lo is 97 and hi is 99, and "abc" replaces it. Room for 256 covers the
        // widest byte range.
        out.d -= 2;
        const int lo = uchar(out.d[0]);
        const int hi = uchar(out.d[1]);
        if (lo > hi)
            Zarn_croak("Invalid range \"%c-%c\" in transliteration operator", static_cast<char>(lo),
                       static_cast<char>(hi));
        for (int i = lo; i <= hi; i++) *out.d++ = static_cast<char>(i);
    }
    sc.dorange = false;
    sc.didrange = true;
}

// Ranges in a transliteration list.
scan_next tr_step(const_scan& sc) {
    if (sc.dorange) {
        expand_tr_range(sc);
        return scan_next::next_round;
    }
    // A "-" in first or last place is an ordinary character. In byte output the range cannot be
    // expanded yet, because its far end may be an escape. dorange is set, the endpoint goes
    // through the normal path, and the next round expands.
    if (*sc.s == '-' && sc.s + 1 < sc.send && sc.s != sc.start) {
        // didrange is still set directly after an expanded range, so a-c-e is rejected. Any other
        // character in between clears it.
        if (sc.didrange) Zarn_croak("Ambiguous range in transliteration operator");
        if (sc.out.utf8) {
            sc.out.room(1);
            *sc.out.d++ = static_cast<char>(0xFF);
            sc.s++;
            return scan_next::next_round;
        }
        sc.dorange = true;
        sc.s++;
    } else {
        sc.didrange = false;
    }
    return scan_next::proceed;
}

// A pattern's (?#...) comment and (?{...}) code pass through as they stand.
void copy_pattern_group(const_scan& sc) {
    char*& s = sc.s;
    // Copying stops at the ")" without consuming it; the caller's ordinary path copies that
    // character. Nothing inside is examined, so a "$" in a comment does not end the constant.
    if (s[2] == '#') {
        while (s + 1 < sc.send && *s != ')') sc.out.put_byte(*s++);
    } else if (s[2] == '{' || (s[2] == '?' && s[3] == '{')) {
        // Braces are counted to find the end of the code, skipping any character after a
        // backslash. In (?{ {1} }) the count goes 1, 2, 1, 0, which leaves regparse at the final
        // ")". The code is copied whole, so its variables are not interpolated into the pattern.
        int count = 1;
        char* regparse = s + (s[2] == '{' ? 3 : 4);
        char c;
        while (count && (c = *regparse)) {
            if (c == '\\' && regparse[1])
                regparse++;
            else if (c == '{')
                count++;
            else if (c == '}')
                count--;
            regparse++;
        }
        if (*regparse != ')') regparse--;
        while (s < regparse) sc.out.put_byte(*s++);
    }
}

// Pattern comments pass through; a variable to interpolate ends the constant.
scan_next pattern_or_variable_step(const_scan& sc) {
    char*& s = sc.s;
    OP* const in_pat = sc.in_pat;
    if (*s == '(' && in_pat && s[1] == '?') {
        copy_pattern_group(sc);
    } else if (*s == '#' && in_pat && (cPMOPx(in_pat)->pmflags & PMf_EXTENDED)) {
        while (s + 1 < sc.send && *s != '\n') sc.out.put_byte(*s++);
    } else if (*s == '@' && s[1]) {
        // An "@" starts an array only before a word character or one of : ' { $, so "a @ b" stays
        // text. The arrays @+ and @- interpolate in strings but not in patterns.
        if (word_continues(s + 1)) return scan_next::stop;
        if (std::strchr(":'{$", s[1])) return scan_next::stop;
        if (!in_pat && (s[1] == '+' || s[1] == '-')) return scan_next::stop;
    } else if (*s == '$') {
        // Outside a pattern every "$" ends the constant. Inside one, a "$" at the end or before (
        // ) | or white space is an anchor and stays in the text, as in /foo$|bar/.
        if (!in_pat) return scan_next::stop;
        if (s + 1 < sc.send && !std::strchr("()| \r\n\t", s[1])) {
            if (s[1] == '\\') Zarn_ck_warner(WARN_AMBIGUOUS, "Possible unintended interpolation of $\\ in regex");
            return scan_next::stop;
        }
    }
    return scan_next::proceed;
}

// A code point from a numeric escape.
scan_next insert_code_point(const_scan& sc, UV uv) {
    const_out& out = sc.out;
    if (uv >= 0x80) {
        // Values from 0x80 to 0xFF stay single bytes while the output is bytes. In "\xe9\x{100}"
        // the first escape writes E9; the second upgrades that to C3 A9 and then appends C4 80.
        if (!out.utf8 && uv > 255) out.upgrade(14 + (sc.send - sc.s) + 1);
        if (out.utf8) {
            out.put_uv(uv);
            sc.mark_tr_utf8();
        } else {
            out.room(1);
            *out.d++ = static_cast<char>(uv);
        }
    } else {
        out.room(1);
        *out.d++ = static_cast<char>(uv);
    }
    return scan_next::next_round;
}

// \0 to \777: up to three octal digits at s.
scan_next octal_escape(const_scan& sc) {
    I32 flags = 0;
    STRLEN len = 3;
    const UV uv = Zarn_grok_oct(sc.s, &len, &flags, nullptr);
    sc.s += len;
    return insert_code_point(sc, uv);
}

// \xHH and \x{...}, s at the x.
scan_next hex_escape(const_scan& sc) {
    char*& s = sc.s;
    UV uv;
    ++s;
    if (*s == '{') {
        // The digits run up to the first "}". When there is none, the error is recorded and
        // scanning resumes just after the "{", so the rest is treated as ordinary text.
        char* e = std::strchr(s, '}');
        ++s;
        if (!e) {
            Zarn_yyerror("Missing right brace on \\x{}");
            return scan_next::next_round;
        }
        I32 flags = GROK_ALLOW_UNDERSCORES | GROK_NO_PREFIX;
        STRLEN len = e - s;
        uv = Zarn_grok_hex(s, &len, &flags, nullptr);
        s = e + 1;
    } else {
        I32 flags = GROK_NO_PREFIX;
        STRLEN len = 2;
        uv = Zarn_grok_hex(s, &len, &flags, nullptr);
        s += len;
    }
    return insert_code_point(sc, uv);
}

// \N{U+...}, s after the U+ and e at the closing brace.  False when the
// digits are no hexadecimal number.
bool charname_code_point(const_scan& sc, char* e) {
    char*& s = sc.s;
    s += 2;
    I32 flags = GROK_ALLOW_UNDERSCORES | GROK_NO_PREFIX | GROK_SILENT_ILLEGAL_DIGIT;
    STRLEN len = e - s;
    const UV uv = Zarn_grok_hex(s, &len, &flags, nullptr);
    // The parse must use up every character before the brace. An empty number, or a stray
    // character partway through, is an error and not a shorter number.
    if (len == 0 || len != static_cast<STRLEN>(e - s)) {
        Zarn_yyerror("Invalid hexadecimal number in \\N{U+...}");
        return false;
    }
    if (sc.in_pat) {
        // The pattern compiler reads the escape itself.
        s -= 5;
        sc.out.room(e - s + 1);
        std::memcpy(sc.out.d, s, e - s + 1);
        sc.out.d += e - s + 1;
    } else {
        sc.out.upgrade(14 + (sc.send - e) + 1);
        sc.out.put_uv(uv);
    }
    return true;
}

// A named character's UTF-8 (str, len) as the pattern compiler reads it: \N{U+X.Y...}.
void put_charname_in_pattern(const_out& out, const char* str, STRLEN len) {
    if (!len) {
        out.room(4);
        std::memcpy(out.d, "\\N{}", 4);
        out.d += 4;
        return;
    }
    const U8* u = reinterpret_cast<const U8*>(str);
    const U8* uend = u + len;
    bool first = true;
    while (u < uend) {
        STRLEN clen = 0;
        UV cp = Zarn_utf8n_to_uvuni(u, uend - u, &clen, 512);
        if (clen == 0 || clen == static_cast<STRLEN>(-1)) {
            // A sequence that cannot be decoded is written as U+FFFD and skipped one byte at a
            // time, so the loop always advances.
            cp = 0xFFFD;
            clen = 1;
        }
        char hex[24];
        // The first code point carries the opening text and later ones a dot, so a name that
        // stands for U+0041 followed by U+0300 gives \N{U+41.300}.
        const int n = std::snprintf(hex, sizeof hex, first ? "\\N{U+%X" : ".%X", static_cast<unsigned>(cp));
        out.room(n + 1);
        std::memcpy(out.d, hex, n);
        out.d += n;
        first = false;
        u += clen;
    }
    out.room(1);
    *out.d++ = '}';
}

// \N{name}, s at the name and e at the closing brace: the charnames handler's answer.
void charname_by_name(const_scan& sc, char* e) {
    char* const s = sc.s;
    SV* res = Zarn_newSVpvn(s, e - s);
    // The source text handed over starts three characters before the name and is four longer than
    // it, so it takes in "\N{" and "}".
    res = S_new_constant(nullptr, 0, "charnames", 9, res, nullptr, s - 3, e - s + 4);
    check_charname(s, e, sc.this_utf8);
    STRLEN len = 0;
    const char* str = "";
    if (res != &ZN_sv_undef && SvOK(res)) {
        if (!SvUTF8(res)) Zarn_sv_utf8_upgrade_flags_grow(res, SV_GMAGIC, 0);
        str = SvPV(res, len);
    }
    if (!Zarn_is_utf8_string(reinterpret_cast<const U8*>(str), len)) {
        Zarn_yyerror("Malformed UTF-8 returned by \\N");
    } else if (sc.in_pat) {
        put_charname_in_pattern(sc.out, str, len);
    } else {
        sc.out.upgrade(len + (sc.send - e) + 1);
        sc.out.room(len);
        std::memcpy(sc.out.d, str, len);
        sc.out.d += len;
    }
    // The answer is released here, except when it is the interpreter's shared undef value, which
    // this code does not own.
    if (res != &ZN_sv_undef) SvREFCNT_dec(res);
}

// \N{...}, s at the N.
scan_next charname_escape(const_scan& sc) {
    char*& s = sc.s;
    ++s;
    if (*s != '{') {
        Zarn_yyerror("Missing braces on \\N{}");
        return scan_next::next_round;
    }
    ++s;
    char* e = std::strchr(s, '}');
    if (!e) {
        Zarn_yyerror(sc.in_pat ? "Missing right brace on \\N{} or unescaped left brace after \\N."
                               : "Missing right brace on \\N{}");
        return scan_next::next_round;
    }
    // Any \N{...} turns the pattern into UTF-8, even when the character it names would fit in a
    // byte.
    if (sc.in_pat) sc.out.upgrade(3 + (sc.send - s) + 1);
    if (s[0] == 'U' && s[1] == '+') {
        if (!charname_code_point(sc, e)) {
            s = e + 1;
            return scan_next::next_round;
        }
    } else {
        charname_by_name(sc, e);
    }
    s = e + 1;
    return scan_next::next_round;
}

// \cX, s at the c.
scan_next control_escape(const_scan& sc) {
    char*& s = sc.s;
    s++;
    if (s < sc.send) {
        const U8 c = uchar(*s++);
        // Lower case is folded first, so \cA and \ca both give 65 ^ 64 = 1, and \c? gives 63 ^ 64
        // = 127.
        sc.out.put_byte(static_cast<char>((is_lower(c) ? c - 32 : c) ^ 64));
    } else {
        Zarn_yyerror("Missing control char name in \\c");
    }
    return scan_next::next_round;
}

// The one-letter escapes for control characters; 0 for any other letter.
char control_letter(char c) {
    switch (c) {
    case 'b': return '\b';
    case 'n': return '\n';
    case 'r': return '\r';
    case 'f': return '\f';
    case 't': return '\t';
    case 'e': return '\033';
    case 'a': return '\007';
    }
    return 0;
}

// A backslash and what follows it, s at the backslash.
scan_next escape_step(const_scan& sc) {
    char*& s = sc.s;
    parser_state* const p = sc.p;
    s++;
    // In a replacement, \1 to \9 mean the capture variables. The backslash in the buffer is
    // overwritten with "$" and the constant ends there, so the lexer next reads $1. A second digit
    // rules this out, so \10 is an octal escape.
    if (p->quote_op_type == OP_SUBST && !sc.in_pat && is_digit(*s) && *s != '0' && !is_digit(s[1])) {
        Zarn_ck_warner(WARN_SYNTAX, "\\%c better written as $%c", *s, *s);
        *--s = '$';
        return scan_next::stop;
    }
    // Case and quoting escapes end the constant with s back on the backslash, so the lexer meets
    // them itself. A transliteration list has no such escapes. The test for a non-NUL character is
    // needed because strchr would match the terminator.
    if (!sc.is_tr && *s && std::strchr("lLuUEQ", *s)) {
        --s;
        return scan_next::stop;
    }
    // The pattern compiler reads the other escapes itself.
    if (sc.in_pat && !(*s == 'N' && s[1] == '{' && !Zarn_regcurly(s + 1))) {
        sc.out.put_byte('\\');
        return scan_next::literal;
    }
    switch (*s) {
    case '-':
        if (sc.is_tr) {
            sc.out.put_byte(*s++);
            return scan_next::next_round;
        }
        break;
    case '0': case '1': case '2': case '3':
    case '4': case '5': case '6': case '7':
        return octal_escape(sc);
    case 'x': return hex_escape(sc);
    case 'N': return charname_escape(sc);
    case 'c': return control_escape(sc);
    default:
        if (const char c = control_letter(*s)) {
            sc.out.put_byte(c);
            s++;
            return scan_next::next_round;
        }
        break;
    }
    if (is_alnum(*s)) Zarn_ck_warner(WARN_MISC, "Unrecognized escape \\%c passed through", *s);
    return scan_next::literal;
}

// The character at s as it stands, widened when the output is UTF-8.
void copy_char(const_scan& sc) {
    char*& s = sc.s;
    if (uchar(*s) >= 0x80 && (sc.this_utf8 || sc.out.utf8)) {
        STRLEN len = 1;
        UV next = uchar(*s);
        if (sc.this_utf8) {
            next = Zarn_utf8n_to_uvuni(reinterpret_cast<const U8*>(s), sc.send - s, &len, 0);
            if (len == 0 || len == static_cast<STRLEN>(-1)) len = 1;
        }
        // Upgrades only on the first wide character; after that the call returns at once. When the
        // source is not UTF-8 but the output is, the byte's value is itself the code point.
        sc.out.upgrade(14 + (sc.send - s) + 1);
        s += len;
        sc.out.put_uv(next);
    } else {
        sc.out.room(1);
        *sc.out.d++ = *s++;
    }
}

// The output made a constant token, through the overload handlers when asked.
void finish_constant(const_scan& sc) {
    parser_state* const p = sc.p;
    const_out& out = sc.out;
    out.finish_cur();
    SV* sv = out.sv;
    if (SvCUR(sv) >= SvLEN(sv)) Zarn_croak("panic: constant overflowed allocated space");
    SvPOK_on(sv);
    bool utf8 = out.utf8;
    if (ZN_encoding && !utf8) {
        Zarn_sv_recode_to_utf8(sv, ZN_encoding);
        if (SvUTF8(sv)) utf8 = true;
    }
    if (utf8) {
        SvUTF8_on(sv);
        sc.mark_tr_utf8();
    }
    // A token value is set only if the scan moved past read_pos. When a variable stands at the
    // very start there is no constant piece, and the empty string is released.
    if (sc.s > p->read_pos) {
        const bool new_const_hint = (ZN_hints & (sc.in_pat ? HINT_NEW_RE : HINT_NEW_STRING)) != 0;
        if (new_const_hint) {
            const char* key = sc.in_pat ? "qr" : "q";
            const char* type = sc.is_tr ? "tr" : (p->quote_op_type == OP_SUBST && !sc.in_pat) ? "s" : "qq";
            sv = S_new_constant(sc.start, sc.s - sc.start, key, std::strlen(key), sv, nullptr, type,
                                std::strlen(type));
        }
        p->token_value.opval = new_const(sv);
    } else {
        SvREFCNT_dec(sv);
    }
}

}  // namespace

char* S_scan_const(char* start) {
    // Builds one constant piece from start and returns where it stopped: the end of the body, a
    // variable or a case escape. Each round runs the transliteration or variable step, then
    // perhaps the escape step, then perhaps a plain copy. The caller compares the returned
    // position with read_pos to see whether there is a token.
    parser_state* p = PS();
    char* send = p->buffer_end;
    const bool is_tr = p->quote_op_type == OP_TRANS;
    const_scan sc{.p = p, .start = start, .send = send, .is_tr = is_tr, .in_pat = p->pattern_op,
                  .out = const_out{Zarn_newSV(send - start + 1), nullptr, false}, .this_utf8 = source_is_utf8(),
                  .s = start};
    SvPOK_on(sc.out.sv);
    sc.out.d = SvPVX(sc.out.sv);
    if (is_tr && p->sub_op) {
        const U8 priv = p->sub_op->op_private;
        // If either list is already marked wide, this one is written as UTF-8 from the start.
        // After tr/\x{100}/a/ has scanned its first list, the second begins with UTF-8 output.
        sc.out.utf8 = (priv & (OPpTRANS_FROM_UTF | OPpTRANS_TO_UTF)) != 0;
        sc.this_utf8 = p->replacement ? (priv & OPpTRANS_FROM_UTF) != 0 : (priv & OPpTRANS_TO_UTF) != 0;
        if (sc.out.utf8) SvUTF8_on(sc.out.sv);
    }
    // The dorange test gives one more round after the input runs out. In "a-c" the "c" is the last
    // character, and the range is expanded only in the round that follows it.
    while (sc.s < send || sc.dorange) {
        scan_next next = is_tr ? tr_step(sc) : pattern_or_variable_step(sc);
        if (next == scan_next::proceed && *sc.s == '\\' && sc.s + 1 < send) next = escape_step(sc);
        if (next == scan_next::stop) break;
        if (next == scan_next::next_round) continue;
        copy_char(sc);
    }
    finish_constant(sc);
    return sc.s;
}

// ---------------------------------------------------------------------------
// Heuristics

bool S_brace_is_quantifier(const char* s) {
    // Accepts {3}, {3,} and {3,5}. A brace without a leading digit, such as {,3} or {x}, is not a
    // quantifier and so is taken as a hash subscript.
    const char* t = s + 1;
    if (!is_digit(*t)) return false;
    while (is_digit(*t)) t++;
    if (*t == ',') {
        t++;
        while (is_digit(*t)) t++;
    }
    return *t == '}';
}

bool S_intuit_more(char* s) {
    parser_state* p = PS();
    // Returns true when the text at s continues the variable just read. The certain cases come
    // first. What is left is a "[" after a variable in a pattern, which may be a subscript or a
    // character class, and the weighing below settles it.
    if (p->bracket_depth) return true;
    if (s[0] == '-' && s[1] == '>' && (s[2] == '[' || s[2] == '{')) return true;
    if (*s != '{' && *s != '[') return false;
    if (!p->pattern_op) return true;
    if (*s == '{') return !S_brace_is_quantifier(s);
    s++;
    if (*s == ']' || *s == '^') return false;
    char* send = std::strchr(s, ']');
    if (!send) return true;
    // Positive points favour a character class and negative ones a subscript. [12] scores 2 - 10 +
    // 5 = -3 and is a subscript, while [a-z] scores 2 + 30 + 30 = 62 and is a class.
    int weight = 2;
    U8 seen[256] = {};
    // 255 stands for "nothing before this", so a "-" in first place can be told apart. With it,
    // [-1] scores 2 - 5 = -3 and counts as a subscript.
    U8 un_char = 255, last_un_char;
    if (*s == '$') {
        weight -= 3;
    } else if (is_digit(*s)) {
        if (s[1] != ']') {
            if (is_digit(s[1]) && s[2] == ']') weight -= 10;
        } else {
            weight -= 100;
        }
    }
    for (; s < send; s++) {
        last_un_char = un_char;
        un_char = uchar(*s);
        switch (*s) {
        case '@':
        case '&':
        case '$':
            // A sigil that was already seen counts further towards a subscript, as does a variable
            // that exists. A name of one character is not looked up and gets the smaller
            // deduction.
            weight -= seen[un_char] * 10;
            if (word_continues(s + 1)) {
                char tmpbuf[1024];
                S_scan_ident(s, send, tmpbuf, sizeof tmpbuf, false);
                const STRLEN len = std::strlen(tmpbuf);
                if (len > 1 && Zarn_gv_fetchpvn_flags(tmpbuf, len, 0, SVt_PV))
                    weight -= 100;
                else
                    weight -= 10;
            } else if (*s == '$' && s[1] && std::strchr("[#!%*<>()-=", s[1])) {
                if (s[2] && std::strchr("])} =", s[2]))
                    weight -= 10;
                else
                    weight -= 1;
            }
            break;
        case '\\':
            un_char = 254;
            if (s[1]) {
                if (std::strchr("wds]", s[1]))
                    weight += 100;
                else if (seen[uchar('\'')] || seen[uchar('"')])
                    weight += 1;
                else if (std::strchr("rnftbxcav", s[1]))
                    weight += 40;
                else if (is_digit(s[1])) {
                    weight += 40;
                    while (s[1] && is_digit(s[1])) s++;
                }
            } else {
                weight += 100;
            }
            break;
        case '-':
            if (s[1] == '\\') weight += 50;
            if (last_un_char < 128 && last_un_char && std::strchr("aA01! ", last_un_char)) weight += 30;
            if (s[1] && std::strchr("zZ79~", s[1])) weight += 30;
            if (last_un_char == 255 && (is_digit(s[1]) || s[1] == '$')) weight -= 5;
            break;
        default:
            // A run of letters that starts a word is looked up whole, and a keyword weighs heavily
            // towards an expression. The loop moves s past the run, while un_char keeps its first
            // letter for the tests below.
            if (!is_alnum(last_un_char) && !(last_un_char == '$' || last_un_char == '@' || last_un_char == '&') &&
                is_alpha(*s) && s[1] && is_alpha(s[1])) {
                char tmpbuf[1024];
                char* d = tmpbuf;
                while (is_alpha(*s) && d < tmpbuf + sizeof tmpbuf - 1) *d++ = *s++;
                if (Zarn_keyword(tmpbuf, static_cast<I32>(d - tmpbuf), false)) weight -= 150;
            }
            // Neighbouring characters in ascending order, such as "ab", suggest a class. Repeated
            // ones count against it, since listing a character twice in a class has no effect.
            if (un_char == static_cast<U8>(last_un_char + 1)) weight += 5;
            weight -= seen[un_char];
            break;
        }
        seen[un_char]++;
    }
    return weight < 0;
}

int S_intuit_method(char* start, GV* gv, CV* cv) {
    // Decides whether a word followed by the text at start is a method call with its object
    // second, as in "new Foo(1)". Zero means no, and then neither read_pos nor the expectation has
    // been changed.
    parser_state* p = PS();
    char tmpbuf[sizeof p->token_buffer];
    if (gv) {
        // A first word that is also a file handle is not a method name. Nor is a sub whose
        // prototype begins with "*", after an optional ";", since what follows is then its
        // argument. A glob without a sub is treated as no glob at all.
        if (SvTYPE(gv) == SVt_PVGV && isGV_with_GP(gv) && GvIOp(gv)) return 0;
        if (cv) {
            if (SvPOK(cv)) {
                const char* proto = SvPVX(cv);
                if (*proto == ';') proto++;
                if (*proto == '*') return 0;
            }
        } else {
            gv = nullptr;
        }
    }
    STRLEN len = 0;
    char* s = S_scan_word(start, tmpbuf, sizeof tmpbuf, true, &len);
    if (*start == '$') {
        if (gv || p->last_list_op_type == OP_PRINT || p->last_list_op_type == OP_SAY || is_upper(p->token_buffer[0]))
            return 0;
        s = S_skipspace(s);
        // Reading resumes at the "$", so the variable itself is lexed as the next token instead of
        // being forced here.
        p->read_pos = start;
        p->expectation = EXP_REF;
        return *s == '(' ? METHOD_CALL_NAME : METHOD_NAME;
    }
    if (Zarn_keyword(tmpbuf, static_cast<I32>(len), false)) return 0;
    // A trailing "::" marks the word as a package name outright, so the lookups in the other
    // branch are skipped and "Foo::" is passed on as "Foo".
    if (len > 2 && tmpbuf[len - 2] == ':' && tmpbuf[len - 1] == ':') {
        len -= 2;
        tmpbuf[len] = '\0';
    } else {
        GV* indirgv = Zarn_gv_fetchpvn_flags(tmpbuf, len, 0, SVt_PVCV);
        if (indirgv && isGV_with_GP(indirgv) && GvCVu(indirgv)) return 0;
        const bool handle = indirgv && isGV_with_GP(indirgv) && GvIOp(indirgv);
        // If the first word is a known sub, the second must be a file handle or an existing
        // package to win over an ordinary call. With no such sub, an unknown name is accepted as a
        // class.
        if (gv && !handle && !Zarn_gv_stashpvn(tmpbuf, static_cast<U32>(len), 0)) return 0;
        s = S_skipspace(s);
        // A word before "=>" is a list key, not a class name.
        if (p->buffer_end - s >= 2 && s[0] == '=' && s[1] == '>') return 0;
    }
    // The class name is queued as a forced token, so the parser gets the method token first and
    // the name next. read_pos is already past the name, which keeps it from being read twice.
    force_op(BAREWORD, new_bareword(tmpbuf, len));
    p->expectation = EXP_TERM;
    p->read_pos = s;
    return *s == '(' ? METHOD_CALL_NAME : METHOD_NAME;
}

}  // namespace toke
