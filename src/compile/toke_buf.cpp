// The parser state record of a compilation unit, and the lexer's input
// buffer: reading more source, inserting and removing text, skipping white
// space and comments, and following the line number (line directives
// included).
#include <cstring>
#include <string>

#include "value/av.h"
#include "value/gv.h"
#include "value/hv.h"
#include "value/sv_conv.h"
#include "compile/toke_internal.h"
#include "value/utf8.h"
#include "io/zarnio.h"

using namespace toke;

extern "C" {
parser_state* ZN_parser = nullptr;
}

namespace toke {

bool source_is_utf8() { return Zarn_lex_bufutf8(); }

bool debugger_keeps_lines() {
    return ZN_zarndb && (ZN_zarndb & (0x2 | 0x400)) && ZN_curstash != ZN_debstash;
}

// Positions are saved as offsets because growing or refilling the string can move it and leave raw
// pointers stale. The two optional pointers are stored as offset plus one so that 0 can mean null:
// a last_unary_pos at offset 0 is saved as 1 and comes back as base + 0.
buffer_marks remember_positions() {
    parser_state* p = PS();
    const char* base = SvPVX(p->line_buffer);
    buffer_marks m;
    m.read = p->read_pos - base;
    m.prev = p->prev_token_pos - base;
    m.prev_prev = p->prev_prev_token_pos - base;
    m.end = p->buffer_end - base;
    m.line = p->line_start - base;
    m.unary = p->last_unary_pos ? STRLEN(p->last_unary_pos - base) + 1 : 0;
    m.list_op = p->last_list_op_pos ? STRLEN(p->last_list_op_pos - base) + 1 : 0;
    return m;
}

// Reads the base afresh, so it must run after the string has been changed. buffer_end returns to
// its old offset; a caller that appended text has to set it again.
void restore_positions(const buffer_marks& m) {
    parser_state* p = PS();
    char* base = SvPVX(p->line_buffer);
    p->read_pos = base + m.read;
    p->prev_token_pos = base + m.prev;
    p->prev_prev_token_pos = base + m.prev_prev;
    p->buffer_end = base + m.end;
    p->line_start = base + m.line;
    p->last_unary_pos = m.unary ? base + m.unary - 1 : nullptr;
    p->last_list_op_pos = m.list_op ? base + m.list_op - 1 : nullptr;
}

void reset_positions_to_start() {
    parser_state* p = PS();
    char* base = SvPVX(p->line_buffer);
    p->read_pos = p->prev_token_pos = p->prev_prev_token_pos = p->line_start = base;
    p->buffer_end = base + SvCUR(p->line_buffer);
    p->last_unary_pos = p->last_list_op_pos = nullptr;
}

}  // namespace toke

// ---------------------------------------------------------------------------
// The parser state record

extern "C" void Zarn_lex_start(SV* line, ZarnIO* rsfp, bool new_filter) {
    // The memory is zeroed, so fields not assigned below, such as format_bracket_level and
    // sub_op_type that S_skipspace tests, start at zero.
    auto* parser = static_cast<parser_state*>(Zarn_safesyscalloc(1, sizeof(parser_state)));
    parser->outer = ZN_parser;
    ZN_parser = parser;

    parser->stack_base = static_cast<parse_stack_frame*>(
        Zarn_safesyscalloc(PARSER_INITIAL_FRAMES, sizeof(parse_stack_frame)));
    parser->stack_top = parser->stack_base;
    parser->stack_base->state = 0;
    parser->frame_capacity = PARSER_INITIAL_FRAMES;
    parser->error_recovery = 0;
    parser->lookahead = PARSER_NO_LOOKAHEAD;

    Zarn_save_pushptr(parser, SK_PARSER);

    parser->forced_count = 0;
    parser->saved_statement = ZN_curcop;
    parser->error_count = parser->outer ? parser->outer->error_count : 0;
    parser->statement_line = PARSER_NO_LINE;
    parser->lex_state = LS_CODE;
    parser->expectation = EXP_STATEMENT;
    parser->source_handle = rsfp;

    // Without new_filter a nested unit shares the outer filter chain; otherwise it starts with an
    // empty one. Either way this record owns one reference, which Zarn_parser_free drops.
    if (parser->outer && !new_filter)
        parser->filters = SvREFCNT_inc(parser->outer->filters);
    else
        parser->filters = Zarn_newAV();

    parser->bracket_expects = static_cast<U8*>(Zarn_safesyscalloc(PARSER_BRACKET_EXPECTS, 1));
    parser->case_mods = static_cast<char*>(Zarn_safesyscalloc(PARSER_CASE_MODS, 1));

    // The lexer writes into its buffer (line ends, here-documents, cut
    // comments), so it always works on a private copy of the caller's text.
    STRLEN len = 0;
    const char* text = line ? SvPV(line, len) : nullptr;
    if (!text || len == 0) {
        parser->line_buffer = Zarn_newSVpvn("\n;", 2);
    } else {
        parser->line_buffer = Zarn_newSVpvn(text, len);
        if (SvUTF8(line)) SvUTF8_on(parser->line_buffer);
        // The newline keeps a trailing comment from swallowing the added semicolon: "f() # x"
        // becomes "f() # x", a line end and then ";".
        if (text[len - 1] != ';') Zarn_sv_catpvn_flags(parser->line_buffer, "\n;", 2, 0);
    }
    reset_positions_to_start();
}

// Undoes Zarn_lex_start and makes the outer record current again. outer is read until the end, so
// the record itself is released last.
extern "C" void Zarn_parser_free(parser_state* parser) {
    ZN_curcop = parser->saved_statement;
    SvREFCNT_dec(parser->line_buffer);
    // Standard input stays open and has its error and end-of-file state cleared so that it can be
    // read again. A handle shared with the outer record also stays open, since the outer unit
    // still uses it.
    if (parser->source_handle) {
        if (parser->source_handle == Zarn_ZarnIO_stdin())
            Zarn_ZarnIO_clearerr(parser->source_handle);
        else if (!parser->outer || parser->outer->source_handle != parser->source_handle)
            Zarn_ZarnIO_close(parser->source_handle);
    }
    SvREFCNT_dec(parser->filters);
    Zarn_safesysfree(parser->stack_base);
    Zarn_safesysfree(parser->bracket_expects);
    Zarn_safesysfree(parser->case_mods);
    ZN_parser = parser->outer;
    Zarn_safesysfree(parser);
}

extern "C" void Zarn_lex_end(void) { ZN_doextract = false; }

// ---------------------------------------------------------------------------
// The buffer

namespace {

void S_flags_check(U32 flags, U32 allowed, const char* name) {
    if (flags & ~allowed) Zarn_croak("Lexing code internal error (%s)", name);
}

}  // namespace

extern "C" bool Zarn_lex_bufutf8(void) {
    SV* buf = ZN_parser ? ZN_parser->line_buffer : nullptr;
    return (buf && SvUTF8(buf) && !IN_BYTES()) || (ZN_hints & HINT_UTF8);
}

// len is the whole allocation wanted, with the terminating NUL included. Growing may move the
// string: the parser's own positions are rebased, but a pointer the caller holds must be
// recomputed.
extern "C" char* Zarn_lex_grow_linestr(STRLEN len) {
    SV* buf = PS()->line_buffer;
    if (len <= SvLEN(buf)) return SvPVX(buf);
    buffer_marks m = remember_positions();
    Zarn_sv_grow(buf, len);
    restore_positions(m);
    return SvPVX(buf);
}

namespace {
// Makes every categorised warning fatal while it lives.
struct fatal_warnings {
    SV* saved = ZN_warnhook;
    fatal_warnings() { ZN_warnhook = &ZN_sv_placeholder; }
    ~fatal_warnings() { ZN_warnhook = saved; }
    fatal_warnings(const fatal_warnings&) = delete;
    fatal_warnings& operator=(const fatal_warnings&) = delete;
};

// Decodes the malformed UTF-8 at p with fatal warnings, so that the
// decoder croaks with its own message.
void S_croak_malformed(const U8* p, const U8* e) {
    fatal_warnings guard;
    STRLEN len = 0;
    Zarn_utf8n_to_uvuni(p, e - p, &len, 0);
}
}  // namespace

// Opens len bytes of room at read_pos and returns the position to fill.
namespace {

// Growing comes first because it can move the buffer, so read_pos is fetched afterwards. The tail
// moves with its NUL, hence the + 1. read_pos itself stays put, which makes the inserted text the
// next to be lexed.
char* S_open_gap(STRLEN len) {
    parser_state* p = PS();
    SV* buf = p->line_buffer;
    Zarn_lex_grow_linestr(SvCUR(buf) + len + 1);
    char* at = p->read_pos;
    std::memmove(at + len, at, p->buffer_end - at + 1);
    SvCUR(buf) += len;
    p->buffer_end += len;
    return at;
}

}  // namespace

// Inserts text at read_pos, converted to the buffer's encoding. pv must not point into the line
// buffer, which may move. The text is checked before the gap is opened, so a croak over its
// encoding leaves the buffer unchanged.
extern "C" void Zarn_lex_stuff_pvn(const char* pv, STRLEN len, U32 flags) {
    S_flags_check(flags, LEX_FLAG_TEXT_UTF8, "lex_stuff_pvn");
    const U8* s = reinterpret_cast<const U8*>(pv);
    const U8* e = s + len;
    if (Zarn_lex_bufutf8() && !(flags & LEX_FLAG_TEXT_UTF8)) {
        STRLEN highs = 0;
        for (const U8* q = s; q < e; q++) highs += *q >= 0x80;
        if (highs) {
            // A Latin-1 byte from 0x80 up takes two bytes in UTF-8: 0xE9 becomes 0xC3 (0xC0 | 3)
            // and 0xA9 (0x80 | 0x29).
            U8* d = reinterpret_cast<U8*>(S_open_gap(len + highs));
            for (const U8* q = s; q < e; q++) {
                if (*q < 0x80) {
                    *d++ = *q;
                } else {
                    *d++ = static_cast<U8>(0xC0 | (*q >> 6));
                    *d++ = static_cast<U8>(0x80 | (*q & 0x3F));
                }
            }
            return;
        }
    } else if (!Zarn_lex_bufutf8() && (flags & LEX_FLAG_TEXT_UTF8)) {
        STRLEN pairs = 0;
        for (const U8* q = s; q < e; q++) {
            if (*q < 0x80) continue;
            // Lead bytes 0xC2 and 0xC3 cover U+0080 to U+00FF, which one Latin-1 byte can hold;
            // 0xC4 and above stand for larger characters. A stray continuation byte or an
            // incomplete pair falls through to the malformed case.
            if (*q >= 0xC4)
                Zarn_croak("Lexing code attempted to stuff non-Latin-1 character into Latin-1 input");
            if ((*q == 0xC2 || *q == 0xC3) && q + 1 < e && (q[1] & 0xC0) == 0x80) {
                pairs++;
                q++;
                continue;
            }
            S_croak_malformed(q, e);
            // A decoder that did not croak: refuse the text all the same.
            Zarn_croak("Malformed UTF-8 character");
        }
        if (pairs) {
            // Each pair shrinks to one byte: 0xC3 0xA9 gives (3 << 6) | 0x29, which is 0xE9. The
            // scan above has proved each pair complete, so q[1] lies within the text.
            U8* d = reinterpret_cast<U8*>(S_open_gap(len - pairs));
            for (const U8* q = s; q < e; q++) {
                if (*q < 0x80) {
                    *d++ = *q;
                } else {
                    *d++ = static_cast<U8>(((q[0] & 0x03) << 6) | (q[1] & 0x3F));
                    q++;
                }
            }
            return;
        }
    }
    // Reached when the encodings agree or the text is pure ASCII, which has the same bytes in
    // both.
    std::memcpy(S_open_gap(len), pv, len);
}

extern "C" void Zarn_lex_stuff_sv(SV* sv, U32 flags) {
    S_flags_check(flags, 0, "lex_stuff_sv");
    STRLEN len = 0;
    const char* pv = SvPV(sv, len);
    Zarn_lex_stuff_pvn(pv, len, SvUTF8(sv) ? LEX_FLAG_TEXT_UTF8 : 0);
}

// Deletes unread text from read_pos up to ptr. The line number is left alone even if newlines go;
// Zarn_lex_read_to is the call that consumes text and counts them.
extern "C" void Zarn_lex_unstuff(char* ptr) {
    parser_state* p = PS();
    if (ptr < p->read_pos || ptr > p->buffer_end) Zarn_croak("Lexing code internal error (%s)", "lex_unstuff");
    STRLEN gone = ptr - p->read_pos;
    std::memmove(p->read_pos, ptr, p->buffer_end - ptr + 1);
    SvCUR(p->line_buffer) -= gone;
    p->buffer_end -= gone;
}

// ptr must lie in the unread part of the buffer, since going back would count newlines twice later
// on.
extern "C" void Zarn_lex_read_to(char* ptr) {
    parser_state* p = PS();
    if (ptr < p->read_pos || ptr > p->buffer_end) Zarn_croak("Lexing code internal error (%s)", "lex_read_to");
    for (char* s = p->read_pos; s < ptr; s++) {
        if (*s == '\n') {
            cur_line()++;
            p->line_start = s + 1;
        }
    }
    p->read_pos = ptr;
}

extern "C" void Zarn_lex_discard_to(char* ptr) {
    parser_state* p = PS();
    char* base = SvPVX(p->line_buffer);
    if (ptr < base || ptr > p->read_pos) Zarn_croak("Lexing code internal error (%s)", "lex_discard_to");
    if (ptr == base) return;
    // Positions inside the discarded part are clamped to ptr, which becomes offset 0 after the
    // subtraction; the optional operator positions become null instead. With ptr at offset 10, a
    // prev_token_pos at 4 ends up at 0 and a line_start at 12 ends up at 2.
    if (p->prev_token_pos < ptr) p->prev_token_pos = ptr;
    if (p->prev_prev_token_pos < ptr) p->prev_prev_token_pos = ptr;
    if (p->line_start < ptr) p->line_start = ptr;
    if (p->last_unary_pos && p->last_unary_pos < ptr) p->last_unary_pos = nullptr;
    if (p->last_list_op_pos && p->last_list_op_pos < ptr) p->last_list_op_pos = nullptr;
    STRLEN gone = ptr - base;
    std::memmove(base, ptr, p->buffer_end - ptr + 1);
    SvCUR(p->line_buffer) -= gone;
    p->buffer_end -= gone;
    p->read_pos -= gone;
    p->prev_token_pos -= gone;
    p->prev_prev_token_pos -= gone;
    p->line_start -= gone;
    if (p->last_unary_pos) p->last_unary_pos -= gone;
    if (p->last_list_op_pos) p->last_list_op_pos -= gone;
}

// Appends more source and returns true if it did. At the end of input it appends closing text and
// still returns true; source_handle is null from then on, so the next call without
// LEX_FLAG_NO_MORE returns false.
extern "C" bool Zarn_lex_next_chunk(U32 flags) {
    S_flags_check(flags, LEX_FLAG_KEEP_TEXT | LEX_FLAG_NO_MORE, "lex_next_chunk");
    parser_state* p = PS();
    SV* buf = p->line_buffer;
    buffer_marks m;
    if (!(flags & LEX_FLAG_KEEP_TEXT) && p->read_pos == p->buffer_end) {
        // The old text is used up, so it is dropped and the saved offsets become 0. An operator
        // position at the very end coincides with the start of the new text and is saved as 1,
        // meaning offset 0; otherwise it becomes null.
        const bool unary_at_end = p->last_unary_pos == p->buffer_end;
        const bool list_at_end = p->last_list_op_pos == p->buffer_end;
        m = buffer_marks{0, 0, 0, 0, 0, unary_at_end ? 1u : 0u, list_at_end ? 1u : 0u};
        SvCUR(buf) = 0;
        SvPVX(buf)[0] = '\0';
    } else {
        m = remember_positions();
    }
    const STRLEN old_len = SvCUR(buf);
    if (!(flags & LEX_FLAG_NO_MORE)) {
        if (!p->source_handle) {
            restore_positions(m);
            p->buffer_end = SvPVX(buf) + SvCUR(buf);
            return false;
        }
        if (S_filter_gets(buf, old_len)) {
            restore_positions(m);
            p->buffer_end = SvPVX(buf) + SvCUR(buf);
            if (debugger_keeps_lines())
                S_update_debugger_info(nullptr, SvPVX(buf) + old_len, SvCUR(buf) - old_len);
            return true;
        }
    }
    // End of input.
    if (!SvPOK(buf)) Zarn_sv_setpvn(buf, "", 0);
    if (p->source_handle) {
        if (p->source_handle == Zarn_ZarnIO_stdin())
            Zarn_ZarnIO_clearerr(p->source_handle);
        else
            Zarn_ZarnIO_close(p->source_handle);
    }
    p->source_handle = nullptr;
    ZN_doextract = false;
    // The last statement needs a terminator. For -n and -p the added text also closes the brace of
    // the loop around the script, and the switches are cleared so that this happens once.
    if (ZN_in_eval) {
        Zarn_sv_catpvn_flags(buf, ";", 1, 0);
    } else if (ZN_minus_p) {
        static const char end_p[] = ";}continue{print or die qq(-p destination: $!\\n);}";
        Zarn_sv_catpvn_flags(buf, end_p, sizeof end_p - 1, 0);
        ZN_minus_p = ZN_minus_n = false;
    } else if (ZN_minus_n) {
        Zarn_sv_catpvn_flags(buf, ";}", 2, 0);
        ZN_minus_n = false;
    } else {
        Zarn_sv_catpvn_flags(buf, ";", 1, 0);
    }
    restore_positions(m);
    p->buffer_end = SvPVX(buf) + SvCUR(buf);
    return true;
}

// Returns -1 at the end of input, while a NUL character returns 0. The call may read another chunk
// and so move the buffer.
extern "C" I32 Zarn_lex_peek_unichar(U32 flags) {
    S_flags_check(flags, LEX_FLAG_KEEP_TEXT, "lex_peek_unichar");
    parser_state* p = PS();
    if (p->read_pos == p->buffer_end && !Zarn_lex_next_chunk(flags)) return -1;
    if (p->read_pos == p->buffer_end) return -1;
    const U8 c = uchar(*p->read_pos);
    if (!Zarn_lex_bufutf8()) return c;
    if (c < 0x80) return c;
    // A character can be cut off at the end of the buffer, so chunks are added until the length
    // announced by its lead byte is present or input ends. A byte from 0x80 to 0xBF cannot start a
    // character and goes straight to the decoder.
    if (c >= 0xC0) {
        const STRLEN need = ZN_utf8skip[c];
        while (STRLEN(p->buffer_end - p->read_pos) < need) {
            if (!Zarn_lex_next_chunk(flags | LEX_FLAG_KEEP_TEXT)) break;
        }
    }
    const U8* s = reinterpret_cast<const U8*>(p->read_pos);
    const U8* e = reinterpret_cast<const U8*>(p->buffer_end);
    STRLEN len = 0;
    UV uv = Zarn_utf8n_to_uvuni(s, e - s, &len, 512);
    if (len == static_cast<STRLEN>(-1)) {
        S_croak_malformed(s, e);
        Zarn_croak("Malformed UTF-8 character");
    }
    return static_cast<I32>(uv);
}

extern "C" I32 Zarn_lex_read_unichar(U32 flags) {
    S_flags_check(flags, LEX_FLAG_KEEP_TEXT, "lex_read_unichar");
    I32 c = Zarn_lex_peek_unichar(flags);
    if (c == -1) return -1;
    parser_state* p = PS();
    if (c == '\n') cur_line()++;
    if (Zarn_lex_bufutf8())
        p->read_pos += ZN_utf8skip[uchar(*p->read_pos)];
    else
        p->read_pos++;
    return c;
}

extern "C" void Zarn_lex_read_space(U32 flags) {
    S_flags_check(flags, LEX_FLAG_KEEP_TEXT | LEX_FLAG_NO_MORE, "lex_read_space");
    parser_state* p = PS();
    // Set when a newline was the last character in the buffer. Counting the next line then waits
    // for its text, because S_incline has to look there for a directive.
    bool line_pending = false;
    char* s = p->read_pos;
    for (;;) {
        const char c = *s;
        if (c == '#') {
            while (s < p->buffer_end && *s != '\n') s++;
        } else if (c == '\n') {
            s++;
            p->line_start = s;
            if (s == p->buffer_end)
                line_pending = true;
            else
                S_incline(s);
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f') {
            s++;
        } else if (c == '\0' && s == p->buffer_end) {
            if (flags & LEX_FLAG_NO_MORE) break;
            p->read_pos = s;
            // The number is raised just for the read, so that the debugger's copy of the line is
            // stored under the new line's number. S_incline makes the lasting increment.
            cur_line()++;
            const bool got = Zarn_lex_next_chunk(flags);
            cur_line()--;
            s = p->read_pos;
            if (!got) break;
            // A null source_handle means that the chunk is the closing text added at the end of
            // input, not another source line.
            if (line_pending && p->source_handle) {
                S_incline(s);
                line_pending = false;
            }
        } else {
            break;
        }
    }
    p->read_pos = s;
}

namespace toke {

// s may be ahead of read_pos, and the caller must go on with the returned pointer, as the buffer
// can move. read_pos is lent to Zarn_lex_read_space and then restored from its offset, which stays
// valid because LEX_FLAG_KEEP_TEXT stops earlier text from being dropped.
char* S_skipspace(char* s) {
    parser_state* p = PS();
    if (p->format_bracket_level && p->bracket_depth <= p->format_bracket_level) {
        while (s < p->buffer_end && is_blank(*s)) s++;
        return s;
    }
    const STRLEN old = p->read_pos - SvPVX(p->line_buffer);
    p->read_pos = s;
    U32 flags = LEX_FLAG_KEEP_TEXT;
    if (p->sub_op_type || p->lex_state == LS_FORMAT_LINE) flags |= LEX_FLAG_NO_MORE;
    Zarn_lex_read_space(flags);
    s = p->read_pos;
    p->read_pos = SvPVX(p->line_buffer) + old;
    // Skipping past a newline can leave read_pos before line_start, so it is moved up to the
    // current line.
    if (p->read_pos < p->line_start) p->read_pos = p->line_start;
    return s;
}

// A line directive: "# line N" with an optional file name, alone on its line.
void S_incline(const char* s) {
    cur_line()++;
    if (*s++ != '#') return;
    while (is_blank(*s)) s++;
    if (std::strncmp(s, "line", 4) != 0) return;
    s += 4;
    if (!is_blank(*s)) return;
    while (is_blank(*s)) s++;
    if (!is_digit(*s)) return;
    const char* digits = s;
    while (is_digit(*s)) s++;
    if (!(is_blank(*s) || *s == '\r' || *s == '\n' || *s == '\0')) return;
    while (is_blank(*s)) s++;
    // A quoted name needs its closing quote on the same line; otherwise the word up to the next
    // space is taken, opening quote included.
    const char* name = s;
    const char* name_end = nullptr;
    const char* close = nullptr;
    if (*s == '"') {
        for (const char* q = s + 1; *q && *q != '\n'; q++)
            if (*q == '"') {
                close = q;
                break;
            }
    }
    if (close) {
        name = s + 1;
        name_end = close;
        s = close + 1;
    } else {
        while (*s && !is_space_char(*s)) s++;
        name_end = s;
    }
    while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\f') s++;
    if (*s != '\n' && *s != '\0') return;
    if (name_end > name) {
        const STRLEN len = name_end - name;
        const char* cur = CopFILE(ZN_curcop);
        if (cur && std::strlen(cur) > 7 && std::strncmp(cur, "(eval ", 6) == 0) {
            // A directive inside eval text: the new file glob shares the
            // eval's source lines.
            std::string evalname = std::string("_<") + cur;
            GV** evalgvp = reinterpret_cast<GV**>(
                hv_fetch(ZN_defstash, evalname.c_str(), static_cast<I32>(evalname.size()), false));
            if (evalgvp && *evalgvp) {
                std::string newname = std::string("_<") + std::string(name, len);
                GV** gvp = reinterpret_cast<GV**>(
                    hv_fetch(ZN_defstash, newname.c_str(), static_cast<I32>(newname.size()), true));
                GV* gv2 = *gvp;
                if (SvTYPE(gv2) != SVt_PVGV) {
                    GV* evalgv = *evalgvp;
                    Zarn_gv_init(gv2, ZN_defstash, newname.c_str(), newname.size(), 0);
                    if (SvTYPE(evalgv) == SVt_PVGV && GvGP(evalgv)) {
                        GvHV(gv2) = reinterpret_cast<HV*>(SvREFCNT_inc(GvHV(evalgv)));
                        GvAV(gv2) = reinterpret_cast<AV*>(SvREFCNT_inc(GvAV(evalgv)));
                    }
                    Zarn_gv_add_by_type(gv2, SVt_PV);
                    Zarn_sv_setpvn(GvSV(gv2), name, len);
                }
            }
        }
        GV* newgv = Zarn_gv_fetchfile_flags(name, len, 0);
        SvREFCNT_dec(ZN_curcop->filegv);
        ZN_curcop->filegv = reinterpret_cast<GV*>(SvREFCNT_inc(newgv));
    }
    UV n = 0;
    for (const char* d = digits; is_digit(*d); d++) n = n * 10 + (*d - '0');
    cur_line() = static_cast<U32>(n - 1);
}

// Copies a source line into the file glob's array at the current line number, and does nothing if
// there is no such array. The stored value also carries the integer 0 beside its string.
void S_update_debugger_info(SV* orig, const char* text, STRLEN len) {
    GV* filegv = ZN_curcop->filegv;
    if (!filegv || !GvGP(filegv)) return;
    AV* av = GvAV(filegv);
    if (!av) return;
    SV* sv = Zarn_newSV_type(SVt_PVMG);
    if (orig)
        Zarn_sv_setsv_flags(sv, orig, 0x602);
    else
        Zarn_sv_setpvn(sv, text, len);
    SvIVX(sv) = 0;
    SvIOK_on(sv);
    Zarn_av_store(av, static_cast<I32>(cur_line()), sv);
}

}  // namespace toke
