// Trace output of the pattern engine: the selection register, the colours,
// node descriptions and the program dump.  Only the re module's build of the
// engine has them; the built-in engine's regprop and regdump do nothing.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "regex/regtrace.h"
#include "regex/regcomp_internal.h"
#include "interp/dump.h"
#include "interp/interp.h"
#include "io/zarnio.h"
#include "value/av.h"
#include "value/hv.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/sv_format.h"
#include "value/unicode.h"
#include "value/utf8.h"
#include "base/util.h"

#ifndef ZARN_RE_TRACE

// This build has no node descriptions, so the buffer is emptied instead. A caller that prints it
// then gets no text left from earlier use. A null sv is accepted.
extern "C" void Zarn_regprop(const REGEXP*, SV* sv, const struct prog_node*) {
    if (sv) Zarn_sv_setpvn(sv, "", 0);
}
extern "C" void Zarn_regdump(const REGEXP*) {}

#else

using namespace regop;

// ---------------------------------------------------------------- register and colours
U32 regtrace_flags() {
    // The variable's name starts with the control character Ctrl-R, octal 022. An octal escape
    // takes at most three digits, so the E after it stays a plain letter.
    SV* const sv = Zarn_get_sv("\022E_DEBUG_FLAGS", 1);
    if (!sv) return TRACE_DEFAULT_FLAGS;
    // A variable without an integer value is overwritten with the default set. Later calls then
    // read the stored number, and a script that wants other flags has to store an integer.
    if (!SvIOK(sv)) Zarn_sv_setuv(sv, TRACE_DEFAULT_FLAGS);
    return static_cast<U32>(SvUVX(sv));
}

void regtrace_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    ZarnIO_vprintf(Zarn_ZarnIO_stderr(), fmt, ap);
    va_end(ap);
}

// Fills the colour table on first use, when ZN_colorset is still 0. The index must lie in 0..5.
// Callers use the entries in pairs, an even index to switch a colour on and the next odd one to
// switch it off.
const char* regtrace_color(int i) {
    if (!ZN_colorset) Zarn_reginitcolors();
    const char* c = ZN_colors[i];
    return c ? c : "";
}

const char* regtrace_pretty(SV* sv, const char* text, STRLEN len, STRLEN max, bool utf8) {
    // The two flag words differ only in bit 0x100, which is set for UTF-8 text.
    return Zarn_pv_pretty(sv, text, len, max, regtrace_color(0), regtrace_color(1),
                          utf8 ? 0x8103 : 0x8003);
}

// Cuts the wrapper off the stored pattern text: the prefix in front and one closing character at
// the end. With 12 stored bytes and a prefix of 8, the result starts at byte 8 and is 12 - 8 - 1 =
// 3 bytes long. A prefix as long as the whole text gives length 0. The result points into the
// pattern's own buffer and lives no longer than it.
void regtrace_pattern_text(const REGEXP* rx, const char** text, STRLEN* len) {
    SV* const value = const_cast<REGEXP*>(rx);
    const char* const wrapped = SvPVX(value);
    const STRLEN all = SvCUR(value);
    const STRLEN prefix = RxPREFIX_LEN(rx);
    *text = wrapped + (prefix <= all ? prefix : all);
    *len = all > prefix ? all - prefix - 1 : 0;
}

// Prints the left columns of a parse trace line: the pattern text ahead, the node number and the
// indented tag. Text or number that has not changed since the previous line is left blank, which
// is why both are remembered in the compile state.
void regtrace_parse_prefix(compile_state* st, const char* tag, U32 depth) {
    if (st->parse != st->trace_pos) {
        const long left = st->text_end > st->parse ? static_cast<long>(st->text_end - st->parse) : 0;
        const int shown = static_cast<int>(std::min(left, 10L));
        // Both branches fill 16 columns so the bars line up. With 3 bytes left, the 2 of " >", the
        // 3 shown and a padded field of 11 make 16. A "<" marks the end of the pattern, "..." that
        // more than 10 bytes remain.
        regtrace_printf(" >%.*s%-*s", shown, st->parse, 10 - shown + 4, left <= 10 ? "<" : "...");
    } else {
        regtrace_printf("%16s", "");
    }
    // The sizing pass is numbered from the running size, the emitting pass from the distance
    // between the emit pointer and the program start.
    const I32 node = sizing_pass(st) ? st->size + 1 : static_cast<I32>(st->emit - st->prog_start);
    if (node != st->trace_node)
        regtrace_printf("|%4d", static_cast<int>(node));
    else
        regtrace_printf("|%4s", "");
    regtrace_printf("|%*s%-4s", static_cast<int>(2 * depth), "", tag);
    st->trace_pos = st->parse;
    st->trace_node = node;
}

void regtrace_parse_step(compile_state* st, const char* tag, U32 depth) {
    regtrace_parse_prefix(st, tag, depth);
    // The width of 4 counts the newline itself, so three blanks are printed before it.
    regtrace_printf("%4s", "\n");
}

namespace {

// Null means that no offsets are being recorded. The functions below that write to the table test
// for it before they touch an entry.
U32* S_offsets_table(const compile_state* st) {
    return st->rx_private ? st->rx_private->offs_u.offsets : nullptr;
}

}  // namespace

// Writes one half of a node's entry. table[0] holds the highest node number covered, and node n
// keeps its offset in table[2n-1] and its length in table[2n], so node 3 uses elements 5 and 6.
// Nothing is stored during the sizing pass.
void regtrace_store_offset(compile_state* st, const struct prog_node* node, U32 value, bool length, int place) {
    U32* const table = S_offsets_table(st);
    if (!table || sizing_pass(st)) return;
    const long n = static_cast<long>(node - st->prog_start);
    // A node in front of the program start is an error in the caller and raises an exception,
    // unlike a node beyond the table, which is dropped quietly.
    if (n < 0) Zarn_croak(length ? "value of node is %d in Length macro" : "value of node is %d in Offset macro",
                          static_cast<int>(n));
    // Node 0 has no entry: its offset would fall on element -1 and its length would overwrite the
    // count in table[0].
    if (n == 0 || static_cast<U32>(n) > table[0]) return;
    table[2 * n - 1 + (length ? 1 : 0)] = value;
    if (regtrace_flags() & TRACE_OFFSETS_DEBUG)
        Zarn_warn("** (%d) %s of node %d is %d.\n", place, length ? "size" : "offset", static_cast<int>(n),
                  static_cast<int>(value));
}

// Records the stretch of pattern text a node came from, as a byte offset and a length. A start
// outside the text drops the call, while the end is clamped: in a 10-byte text, from 4 to 15 is
// stored as offset 4, length 6. A missing or earlier end gives length 0.
void regtrace_set_span(compile_state* st, const struct prog_node* node, const char* from, const char* to, int place) {
    if (sizing_pass(st) || !S_offsets_table(st) || !from || from < st->text_start || from > st->text_end) return;
    if (!to || to < from) to = from;
    if (to > st->text_end) to = st->text_end;
    regtrace_store_offset(st, node, static_cast<U32>(from - st->text_start), false, place);
    regtrace_store_offset(st, node, static_cast<U32>(to - from), true, place);
}

// Records the offset of a node just emitted and leaves its length element as it was. The arg_form
// switch changes the wording of the trace message and nothing else.
void regtrace_emitted(compile_state* st, const char* who, int place, U8 op, const struct prog_node* node, U32 offset,
                      bool arg_form) {
    U32* const table = S_offsets_table(st);
    if (!table || sizing_pass(st)) return;
    const unsigned long n = static_cast<unsigned long>(node - st->prog_start);
    if (regtrace_flags() & TRACE_OFFSETS_DEBUG) {
        // The warning is text only. regtrace_store_offset applies the same limit and drops an
        // entry beyond the table.
        const char* const state = n > table[0] ? "Overwriting end of array!\n" : "OK";
        if (arg_form)
            Zarn_warn("%s(%d): (op %s) %s %lu <- %lu (max %lu).\n", who, place, ZN_reg_name[op], state, n,
                      static_cast<unsigned long>(offset), static_cast<unsigned long>(table[0]));
        else
            Zarn_warn("%s:%d: (op %s) %s %lu (len %lu) (max %lu).\n", who, place, ZN_reg_name[op], state, n,
                      static_cast<unsigned long>(offset), static_cast<unsigned long>(table[0]));
    }
    regtrace_store_offset(st, node, offset, false, place);
}

// Makes room in the offsets table when nodes are inserted in front of existing ones: the entries
// of [from, end) move up by the given number of units, and the units freed at the front are
// cleared.
void regtrace_move_offsets(compile_state* st, int place, U8 op, const struct prog_node* from,
                           const struct prog_node* end, int by) {
    U32* const table = S_offsets_table(st);
    if (!table || sizing_pass(st) || by <= 0) return;
    const bool traced = (regtrace_flags() & TRACE_OFFSETS_DEBUG) != 0;
    // Runs from the back because source and target overlap. Moving nodes 5..7 up by 2 copies 7 to
    // 9, 6 to 8, then 5 to 7. Going forward, 5 would overwrite entry 7 before it had been copied.
    for (const prog_node* src = end - 1; src >= from; --src) {
        const unsigned long old_n = static_cast<unsigned long>(src - st->prog_start);
        const unsigned long new_n = old_n + static_cast<unsigned long>(by);
        if (traced)
            Zarn_warn("%s(%d): (op %s) %s copy %lu -> %lu (max %lu).\n", "reg_insert", place, ZN_reg_name[op],
                      new_n > table[0] ? "Overwriting end of array!\n" : "OK", old_n, new_n,
                      static_cast<unsigned long>(table[0]));
        // Node 0 has no entry to copy, and a target beyond the table is dropped, so a move near
        // the end can lose entries but does not write past the array.
        if (old_n == 0 || new_n > table[0]) continue;
        table[2 * new_n - 1] = table[2 * old_n - 1];
        table[2 * new_n] = table[2 * old_n];
    }
    // The inserted units still hold the entries of the nodes that stood there. Zero marks them as
    // having no recorded position until one is stored.
    for (const prog_node* u = from; u < from + by; ++u) {
        const unsigned long n = static_cast<unsigned long>(u - st->prog_start);
        if (n == 0 || n > table[0]) continue;
        table[2 * n - 1] = table[2 * n] = 0;
    }
}

void regtrace_dump_offsets(const REGEXP* rx) {
    const prog_private* const pp = RxBODY(rx)->pprivate;
    const U32* const table = pp ? pp->offs_u.offsets : nullptr;
    if (!table || !(regtrace_flags() & TRACE_OFFSETS)) return;
    regtrace_printf("Offsets: [%lu]\n\t", static_cast<unsigned long>(table[0]));
    for (U32 n = 1; n <= table[0]; n++) {
        // An entry with both halves zero was not recorded and is skipped. Node 3 at offset 4 with
        // length 6 prints as "3:4[6]".
        if (table[2 * n - 1] || table[2 * n])
            regtrace_printf("%lu:%lu[%lu] ", static_cast<unsigned long>(n), static_cast<unsigned long>(table[2 * n - 1]),
                            static_cast<unsigned long>(table[2 * n]));
    }
    regtrace_printf("\n");
}

void regtrace_start_match(const REGEXP* rx, bool utf8, const char* start, const char* end, const char* blurb) {
    const bool pattern_utf8 = SvUTF8(const_cast<REGEXP*>(rx)) != 0;
    const char* text = nullptr;
    STRLEN len = 0;
    regtrace_pattern_text(rx, &text, &len);
    // Two buffers are needed because both shortened texts are arguments of the same print call,
    // and a shared one would be overwritten. They are mortal, so nothing here frees them.
    SV* const shown_re = Zarn_sv_2mortal(Zarn_newSVpvn("", 0));
    SV* const shown_subject = Zarn_sv_2mortal(Zarn_newSVpvn("", 0));
    regtrace_printf("%s%s REx%s %s against %s\n", regtrace_color(4), blurb, regtrace_color(5),
                    regtrace_pretty(shown_re, text, len, 60, pattern_utf8),
                    regtrace_pretty(shown_subject, start, static_cast<STRLEN>(end - start), 60, utf8));
    // With both sides in UTF-8 the line reads "UTF-8 pattern and string...".
    if (pattern_utf8 || utf8)
        regtrace_printf("UTF-8 %s%s%s...\n", pattern_utf8 ? "pattern" : "", pattern_utf8 && utf8 ? " and " : "",
                        utf8 ? "string" : "");
}

// Prints one line of matcher progress: the offset, then a window on the subject in three parts,
// namely text before the current attempt's start, text from there to the current position, and
// text still ahead.
void regtrace_exec_pos(const char* locinput, const struct prog_node* scan, const char* regeol,
                       const char* bostr, const char* starttry, bool utf8) {
    const bool coloured = *regtrace_color(0) || *regtrace_color(2) || *regtrace_color(4);
    const long tail_width = coloured ? 10 : 7;
    const long rest = static_cast<long>(regeol - locinput);
    const long before = static_cast<long>(locinput - bostr);
    const long l = std::min(rest, tail_width);
    // The text before the position gets the room the text ahead does not use. Without colours the
    // budget is 7 + 5 = 12 bytes: with 20 bytes ahead and 30 behind, 7 count ahead and 5 are shown
    // behind; with 2 ahead, 10 are shown behind.
    long pref_len = std::min(before, tail_width + 5 - l);
    // Bytes of the form 10xxxxxx continue a UTF-8 character. The window is widened backwards until
    // it starts on a character's first byte, or at the start of the subject.
    if (utf8)
        while (pref_len < before && (static_cast<U8>(locinput[-pref_len]) & 0xC0) == 0x80) pref_len++;
    // Splits the text behind the position at the attempt's start. With 5 bytes shown and the start
    // 2 bytes back, 3 belong to the first part and 2 to the second. The clamp covers a start that
    // lies before the window (0) or after the position (the whole window).
    long pref0_len = pref_len - static_cast<long>(locinput - starttry);
    pref0_len = std::clamp(pref0_len, 0L, pref_len);
    // The UTF-8 bit 0x100 is left out for a CANY node, and when no node is given, even if the
    // subject is UTF-8.
    const U32 flags = 0x8000 | (utf8 && scan && scan->type != regop::CANY ? 0x100 : 0);
    SV* const dsv0 = Zarn_sv_2mortal(Zarn_newSVpvn("", 0));
    SV* const dsv1 = Zarn_sv_2mortal(Zarn_newSVpvn("", 0));
    SV* const dsv2 = Zarn_sv_2mortal(Zarn_newSVpvn("", 0));
    const char* const from = locinput - pref_len;
    const char* s0 = Zarn_pv_pretty(dsv0, from, static_cast<STRLEN>(pref0_len), 60, regtrace_color(4),
                                    regtrace_color(5), flags);
    const char* s1 = Zarn_pv_pretty(dsv1, from + pref0_len, static_cast<STRLEN>(pref_len - pref0_len), 60,
                                    regtrace_color(2), regtrace_color(3), flags);
    // The whole rest is passed with a limit of 10. The smaller figure worked out above serves to
    // size the text behind the position.
    const char* s2 = Zarn_pv_pretty(dsv2, locinput, static_cast<STRLEN>(rest), 10, regtrace_color(0),
                                    regtrace_color(1), flags);
    // The lengths are taken from the finished buffers, since escapes and colour codes make them
    // differ from the lengths of the source text.
    const int len0 = static_cast<int>(SvCUR(dsv0));
    const int len1 = static_cast<int>(SvCUR(dsv1));
    const int len2 = static_cast<int>(SvCUR(dsv2));
    // Without colours the position has to be marked in the text itself, as in "<abc> <def>".
    const char* const separator = coloured ? "" : "> <";
    const int shown = len0 + len1 + len2 + static_cast<int>(std::strlen(separator));
    // Pads to 19 so the following column lines up: parts of 5 and 7 with the 3-character separator
    // make 15, so 4 blanks follow. A longer window gets no padding.
    regtrace_printf("%4ld <%.*s%.*s%s%.*s>%*s|", before, len0, s0, len1, s1, separator, len2, s2,
                    shown < 19 ? 19 - shown : 0, "");
}

namespace {

// ---------------------------------------------------------------- class notation
// One byte of a class: controls and non-ASCII in octal, the class's own
// metacharacters behind a backslash.
void S_put_byte(SV* sv, int c) {
    if (c < 32 || c > 126) {
        // The octal number is not padded to three digits: byte 10 becomes \12 and byte 200 becomes
        // \310.
        Zarn_sv_catpvf(sv, "\\%o", static_cast<unsigned>(c));
        return;
    }
    if (c == '-' || c == '\\' || c == ']' || c == '^') Zarn_sv_catpvn(sv, "\\", 1);
    const char ch = static_cast<char>(c);
    Zarn_sv_catpvn(sv, &ch, 1);
}

// Appends one run [first, last] of bytes: four or more as "first-last".
void S_put_run(SV* sv, int first, int last) {
    // A difference of 3 means four bytes: 97..100 gives "a-d", while 97..99 is written out as
    // "abc", where a dash would save nothing.
    if (last - first >= 3) {
        S_put_byte(sv, first);
        Zarn_sv_catpvn(sv, "-", 1);
        S_put_byte(sv, last);
    } else {
        for (int c = first; c <= last; c++) S_put_byte(sv, c);
    }
}

// Appends the runs of set bits of a 256-bit map; true when any was written.
template <typename Test>
bool S_put_runs(SV* sv, Test&& is_set) {
    bool any = false;
    for (int c = 0; c < 256; c++) {
        if (!is_set(c)) continue;
        int last = c;
        while (last + 1 < 256 && is_set(last + 1)) last++;
        S_put_run(sv, c, last);
        any = true;
        // The loop's own increment then moves on to the byte after the run.
        c = last;
    }
    // S_describe_class uses this result to decide whether the bitmap part needs a bracket pair of
    // its own.
    return any;
}

bool S_put_bitmap(SV* sv, const U8* map) {
    return S_put_runs(sv, [map](int c) { return bit_test(map, static_cast<unsigned>(c)); });
}

// The index is the bit number in a class node's flag word, so the order must match those bits. An
// even entry is a class and the odd one after it its negation.
constexpr const char* CLASS_NAMES[30] = {
    "\\w",         "\\W",          "\\s",         "\\S",          "\\d",         "\\D",
    "[:alnum:]",   "[:^alnum:]",   "[:alpha:]",   "[:^alpha:]",   "[:ascii:]",   "[:^ascii:]",
    "[:cntrl:]",   "[:^cntrl:]",   "[:graph:]",   "[:^graph:]",   "[:lower:]",   "[:^lower:]",
    "[:print:]",   "[:^print:]",   "[:punct:]",   "[:^punct:]",   "[:upper:]",   "[:^upper:]",
    "[:xdigit:]",  "[:^xdigit:]",  "[:space:]",   "[:^space:]",   "[:blank:]",   "[:^blank:]",
};

// Appends the code points 0..255 that the swash holds, each as its UTF-8
// bytes, with the run rule of the bitmap.
void S_put_swash_runs(SV* sv, SV* swash) {
    // The swash is looked up by encoded character, not by number, so the code point is first
    // written as UTF-8.
    auto holds = [swash](int c) {
        U8 buf[16];
        Zarn_uvuni_to_utf8(buf, static_cast<UV>(c));
        return Zarn_swash_fetch(swash, buf, true) != 0;
    };
    // Bytes from 128 up come out in octal, so code point 233 is shown as its two bytes, \303\251.
    auto put_utf8 = [sv](int c) {
        U8 buf[16];
        const U8* end = Zarn_uvuni_to_utf8(buf, static_cast<UV>(c));
        for (const U8* p = buf; p < end; p++) S_put_byte(sv, *p);
    };
    for (int c = 0; c < 256; c++) {
        if (!holds(c)) continue;
        int last = c;
        while (last + 1 < 256 && holds(last + 1)) last++;
        if (last - c >= 3) {
            put_utf8(c);
            Zarn_sv_catpvn(sv, "-", 1);
            put_utf8(last);
        } else {
            for (int k = c; k <= last; k++) put_utf8(k);
        }
        c = last;
    }
}

// The list text of a class without its first line, newlines as blanks and
// a trailing blank dropped.
void S_put_class_list(SV* sv, SV* list) {
    // A list text "x\n0061\n0062\n" is appended as "0061 0062". Text without a newline has nothing
    // after its first line and adds nothing.
    STRLEN len = 0;
    const char* text = SvPV(list, len);
    const char* nl = static_cast<const char*>(std::memchr(text, '\n', len));
    if (!nl) return;
    // The newlines are replaced in a copy, so the list held by the pattern stays unchanged.
    std::string rest(nl + 1, text + len);
    for (char& c : rest)
        if (c == '\n') c = ' ';
    if (!rest.empty() && rest.back() == ' ') rest.pop_back();
    Zarn_sv_catpvn(sv, rest.data(), rest.size());
}

// Describes a class in the order bitmap, named classes, wide part. A part that wrote something
// closes its bracket and opens another, repeating the "^" of an inverted class. Without colours a
// class holding just the bytes a to z therefore reads "[a-z][]", the last pair being the empty
// wide part.
void S_describe_class(const REGEXP* prog, SV* sv, const prog_node* node) {
    prog_node* const n = const_cast<prog_node*>(node);
    const U8 flags = node->flags;
    const bool invert = (flags & CLASS_INVERT) != 0;
    const char* const c0 = regtrace_color(0);
    const char* const c1 = regtrace_color(1);
    if (flags & CLASS_LOCALE) Zarn_sv_catpv(sv, "{loc}");
    if (flags & CLASS_FOLD) Zarn_sv_catpv(sv, "{i}");
    Zarn_sv_catpvf(sv, "[%s", c0);
    if (invert) Zarn_sv_catpv(sv, "^");
    if (S_put_bitmap(sv, anyof_bitmap(n))) {
        Zarn_sv_catpvf(sv, "%s][%s", c1, c0);
        if (invert) Zarn_sv_catpv(sv, "^");
    }
    if (flags & CLASS_NAMED) {
        U32 named = 0;
        // Copied rather than read through a U32 pointer, so the flag bytes need not be aligned for
        // one.
        std::memcpy(&named, anyof_classflags(n), sizeof named);
        bool any = false;
        for (int bit = 0; bit < 30; bit++) {
            if (!(named & (1u << bit))) continue;
            Zarn_sv_catpv(sv, CLASS_NAMES[bit]);
            any = true;
        }
        if (any) {
            Zarn_sv_catpvf(sv, "%s][%s", c1, c0);
            if (invert) Zarn_sv_catpv(sv, "^");
        }
    }
    if (flags & CLASS_WIDE)
        Zarn_sv_catpv(sv, "{unicode}");
    else if (flags & CLASS_WIDE_ALL)
        Zarn_sv_catpv(sv, "{unicode_all}");
    if (flags & CLASS_WIDE) {
        SV* list = nullptr;
        // Passing true lets Zarn_regclass_swash build a swash that does not exist yet and store it
        // with the class data, so describing a node can add to the pattern's data.
        SV* const swash = Zarn_regclass_swash(prog, node, true, &list, nullptr);
        if (list) {
            if (swash) {
                S_put_swash_runs(sv, swash);
                // The runs stop at code point 255. The dots stand for whatever lies above, and the
                // list text that follows gives the definition in full.
                Zarn_sv_catpv(sv, "...");
            }
            S_put_class_list(sv, list);
        }
    }
    Zarn_sv_catpvf(sv, "%s]", c1);
}

// ---------------------------------------------------------------- node data
const prog_private* S_private(const REGEXP* prog) { return RxBODY(prog)->pprivate; }

// Gives null both for a slot out of range and for a pattern without data, so callers have one test
// to make.
void* S_data_slot(const REGEXP* prog, U32 slot) {
    const prog_private* const pp = S_private(prog);
    if (!pp || !pp->data || slot >= pp->data->count) return nullptr;
    return pp->data->data[slot];
}

// The letter tells which type the untyped pointer in the same slot has. The trie lookups below
// compare it before they cast. 0 means there is no such slot.
char S_data_letter(const REGEXP* prog, U32 slot) {
    const prog_private* const pp = S_private(prog);
    if (!pp || !pp->data || slot >= pp->data->count) return 0;
    return pp->data->what[slot];
}

// The trie behind a TRIE-kind node (an Aho-Corasick node names it).
const trie_data* S_node_trie(const REGEXP* prog, const prog_node* node, U32* trie_slot) {
    // For an Aho-Corasick node the argument names a 'T' slot, whose data in turn names the 't'
    // slot of the trie. Other nodes name the 't' slot directly. The caller's trie_slot is not set
    // when a letter does not match, so the returned pointer must be tested first.
    U32 slot = node_arg(node);
    if (node->type == AHOCORASICK || node->type == AHOCORASICKC) {
        if (S_data_letter(prog, slot) != 'T') return nullptr;
        const auto* ac = static_cast<const ahocorasick_data*>(S_data_slot(prog, slot));
        if (!ac) return nullptr;
        slot = ac->trie_slot;
    }
    if (S_data_letter(prog, slot) != 't') return nullptr;
    if (trie_slot) *trie_slot = slot;
    return static_cast<const trie_data*>(S_data_slot(prog, slot));
}

// The word list of a trie: kept in the slot two after the trie's own.
AV* S_trie_words(const REGEXP* prog, U32 trie_slot) {
    // A slot number past the end yields letter 0, so the addition needs no range check here.
    if (S_data_letter(prog, trie_slot + 2) != 'u') return nullptr;
    SV* const words = static_cast<SV*>(S_data_slot(prog, trie_slot + 2));
    return words && SvTYPE(words) == SVt_PVAV ? reinterpret_cast<AV*>(words) : nullptr;
}

// The name of group number n from the pattern's name list, or null.
SV* S_group_name(const REGEXP* prog, I32 n) {
    if (!RxPAREN_NAMES(prog)) return nullptr;
    const prog_private* const pp = S_private(prog);
    // Index 0 means that the pattern has no name list, so a list placed in slot 0 would not be
    // found.
    if (!pp || !pp->name_list_idx) return nullptr;
    SV* const list = static_cast<SV*>(S_data_slot(prog, pp->name_list_idx));
    if (!list || SvTYPE(list) != SVt_PVAV) return nullptr;
    SV** const name = Zarn_av_fetch(reinterpret_cast<AV*>(list), n, false);
    return name && *name && SvPOK(*name) ? *name : nullptr;
}

void S_describe_trie(const REGEXP* prog, SV* sv, const prog_node* node) {
    // In a trie node the flags hold another node type, shown as a suffix. A value out of range is
    // shown as PSEUDO rather than used to index the name table.
    Zarn_sv_catpvf(sv, "-%s", ZN_reg_name[node->flags <= REGNODE_MAX ? node->flags : static_cast<U8>(PSEUDO)]);
    const trie_data* const trie = S_node_trie(prog, node, nullptr);
    if (trie && (regtrace_flags() & TRACE_TRIE)) {
        Zarn_sv_catpvf(sv, "<S:%lu/%ld W:%lu L:%lu/%lu C:%lu/%lu>",
                       static_cast<unsigned long>(trie->start_state),
                       static_cast<long>(trie->state_count) - 1,
                       static_cast<unsigned long>(trie->word_count),
                       static_cast<unsigned long>(trie->min_len),
                       static_cast<unsigned long>(trie->max_len),
                       static_cast<unsigned long>(trie->total_chars),
                       static_cast<unsigned long>(trie->char_count));
    }
    const U8* bitmap = nullptr;
    // These two types carry their bitmap in the program itself, two units after the node's start.
    // For the others it comes from the trie data and may be absent.
    if (node->type == TRIEC || node->type == AHOCORASICKC)
        bitmap = reinterpret_cast<const U8*>(node + 2);
    else if (trie)
        bitmap = trie->first_bitmap;
    if (bitmap) {
        Zarn_sv_catpv(sv, "[");
        S_put_bitmap(sv, bitmap);
        Zarn_sv_catpv(sv, "]");
    }
}

// The numbered-name part of NREF-family nodes: the group numbers of the
// name and the name itself.
void S_describe_named_ref(const REGEXP* prog, SV* sv, const prog_node* node) {
    const U32 slot = node_arg(node);
    Zarn_sv_catpvf(sv, "%d", static_cast<int>(slot));
    if (!RxPAREN_NAMES(prog)) return;
    SV* const numbers = static_cast<SV*>(S_data_slot(prog, slot));
    if (!numbers || !SvPOK(numbers)) return;
    const I32 count = static_cast<I32>(SvIVX(numbers));
    // This scalar holds two things at once: its integer is the number of groups, and its string
    // buffer is a raw array of that many I32 group numbers, not text.
    const I32* groups = reinterpret_cast<const I32*>(SvPVX(numbers));
    if (count <= 0) return;
    // The groups listed share one name, so looking up the first is enough.
    SV* const name = S_group_name(prog, groups[0]);
    if (!name) return;
    for (I32 i = 0; i < count; i++) Zarn_sv_catpvf(sv, "%s%ld", i ? "," : "", static_cast<long>(groups[i]));
    Zarn_sv_catpvf(sv, " '%s'", SvPVX(name));
}

}  // namespace

// ---------------------------------------------------------------- node description
extern "C" void Zarn_regprop(const REGEXP* prog, SV* sv, const struct prog_node* node) {
    // Replaces the contents of sv with a description of one node. The first switch goes by the
    // node's kind, which covers whole families and mostly returns. What remains is told apart by
    // exact type, and a node matching neither shows just its name.
    Zarn_sv_setpvn(sv, "", 0);
    const U8 op = node->type;
    // Checked before the type is used as an index into the name and kind tables, so a damaged
    // program raises an exception instead of reading past them.
    if (op > REGNODE_MAX) Zarn_croak("Corrupted regexp opcode %d > %d", static_cast<int>(op), REGNODE_MAX);
    Zarn_sv_catpv(sv, ZN_reg_name[op]);
    const U8 kind = ZN_regkind[op];
    switch (kind) {
    case EXACT:
        Zarn_sv_catpvn(sv, " ", 1);
        // For string nodes the flags field is the length of the string in bytes.
        Zarn_pv_pretty(sv, node_string(node), node->flags, 60, regtrace_color(0), regtrace_color(1), 0x4206);
        return;
    case TRIE:
        S_describe_trie(prog, sv, node);
        return;
    case CURLY: {
        if (op == CURLYN || op == CURLYM || op == CURLYX) Zarn_sv_catpvf(sv, "[%d]", node->flags);
        const prog_arg_minmax mm = node_minmax(node);
        Zarn_sv_catpvf(sv, " {%d,%d}", mm.min, mm.max);
        return;
    }
    case WHILEM:
        // The flags pack two 4-bit numbers, low one first in the output: 0x21 is shown as [1/2].
        // Zero means there is nothing to show.
        if (node->flags) Zarn_sv_catpvf(sv, "[%d/%d]", node->flags & 0xF, node->flags >> 4);
        return;
    case ANYOF:
        S_describe_class(prog, sv, node);
        return;
    case LOGICAL:
        Zarn_sv_catpvf(sv, "[%d]", node->flags);
        return;
    case BRANCHJ:
        // The flags hold a distance as a positive number and it is shown negated, so 3 appears as
        // [-3]. Other nodes of this kind show no bracket.
        if (op == IFMATCH || op == UNLESSM) Zarn_sv_catpvf(sv, "[%d]", -static_cast<int>(node->flags));
        return;
    case VERB:
        // Non-zero flags mean that the verb has no name, and its argument is then not used as a
        // data slot.
        if (!node->flags) {
            SV* const name = static_cast<SV*>(S_data_slot(prog, node_arg(node)));
            if (name && SvPOK(name)) Zarn_sv_catpvf(sv, ":%s", SvPVX(name));
        }
        return;
    default:
        break;
    }
    if (op == NREF || op == NREFF || op == NREFFL) {
        S_describe_named_ref(prog, sv, node);
    } else if (op == OPEN || op == CLOSE || kind == REF || op == GROUPP || op == ACCEPT) {
        const I32 n = static_cast<I32>(node_arg(node));
        Zarn_sv_catpvf(sv, "%d", static_cast<int>(n));
        if (SV* const name = S_group_name(prog, n)) Zarn_sv_catpvf(sv, " '%s'", SvPVX(name));
    } else if (op == GOSUB) {
        // The second argument is printed with its sign, as in "2[+3]" or "2[-4]".
        Zarn_sv_catpvf(sv, "%d[%+d]", static_cast<int>(node_arg(node)), static_cast<int>(node_arg2(node)));
    } else if (op == FOLDCHAR) {
        Zarn_sv_catpvf(sv, "[0x%lX]", static_cast<unsigned long>(node_arg(node)));
    }
}

namespace {

// ---------------------------------------------------------------- program dump
// The units a node takes, for the walk over nodes without nested parts.
long S_node_units(const prog_node* node) {
    // The result must be exact, because S_dumpuntil adds it to reach the next node, and a wrong
    // size would make it read the middle of a node as a node. Classes come in two sizes, string
    // nodes grow with their text, and the rest are one unit plus their arguments.
    const U8 op = node->type;
    if (op == ANYOF) return (node->flags & CLASS_LARGE) ? ANYOF_LARGE_UNITS : ANYOF_UNITS;
    if (ZN_regkind[op] == EXACT) return 1 + string_units(node->flags);
    return 1 + regarglen[op];
}

// The part of the dump that stays the same through the recursion. The sv is one scratch buffer
// that describing a node overwrites, so its text has to be printed before the walk goes on. Node
// numbers are distances from start.
struct dump_walk {
    const REGEXP* prog;
    const prog_node* start;
    SV* sv;
    bool show_optimized;
};

// Declared ahead because the trie listing and this walk call each other.
const prog_node* S_dumpuntil(const dump_walk& w, const prog_node* node, const prog_node* last, int indent);

void S_dump_trie_words(const dump_walk& w, const prog_node* node, const prog_node* next, int indent) {
    U32 slot = 0;
    const trie_data* const trie = S_node_trie(w.prog, node, &slot);
    if (!trie) return;
    AV* const words = S_trie_words(w.prog, slot);
    const prog_node* bound = nullptr;
    for (U32 i = 0; i < trie->word_count; i++) {
        SV** const word = words ? Zarn_av_fetch(words, static_cast<I32>(i), false) : nullptr;
        const char* shown = "???";
        if (word && *word) {
            STRLEN len = 0;
            const char* text = SvPV(*word, len);
            shown = Zarn_pv_pretty(Zarn_sv_2mortal(Zarn_newSVpvn("", 0)), text, len, 60, regtrace_color(0),
                                   regtrace_color(1), 0x6 | (SvUTF8(*word) ? 0x100 : 0));
        }
        regtrace_printf("%*s%s ", 2 * (indent + 3), "", shown);
        if (!trie->jump) {
            regtrace_printf("\n");
            continue;
        }
        // Jump entries are counted from 1 for the words, entry 0 being used for the first bound
        // below. A distance of 0 means the word continues at the node after the trie.
        const U16 dist = trie->jump[i + 1];
        const prog_node* const target = dist ? node + dist : next;
        regtrace_printf("(%lu)\n", static_cast<unsigned long>(target ? target - w.start : 0));
        if (dist) {
            // The bound is where the part after a word ends. It starts at the place given by entry
            // 0 and then moves from branch to branch as the words advance.
            if (!bound) bound = node + trie->jump[0];
            S_dumpuntil(w, node + dist, bound, indent + 1);
        }
        if (bound && ZN_regkind[bound->type] == BRANCH) bound = next_node(bound);
    }
}

// Prints nodes until last is reached or an END node has been printed, calling itself for nested
// parts with a deeper indent. It returns the node where it stopped, which lets the caller go on
// when there is no next node to jump to.
const prog_node* S_dumpuntil(const dump_walk& w, const prog_node* node, const prog_node* last, int indent) {
    U8 op = PSEUDO;
    const prog_node* optstart = nullptr;
    while (op != END && (!last || node < last)) {
        op = node->type;
        // Done before printing, so that a closing node lines up with its OPEN or CURLYX, whose
        // indent was raised after they were printed.
        if (op == CLOSE || op == WHILEM) indent--;
        const prog_node* const next = next_node(node);
        bool print = true;
        // A run of optimized nodes takes one line or none. The first is printed without a newline,
        // and the first other node completes the line with the count: a run from 4 to 9 ends in
        // "(5 nodes)".
        if (op == OPTIMIZED) {
            if (!w.show_optimized || optstart) print = false;
            else optstart = node;
        } else if (optstart) {
            regtrace_printf(" (%ld nodes)\n", static_cast<long>(node - optstart));
            optstart = nullptr;
        }
        if (print) {
            Zarn_regprop(w.prog, w.sv, node);
            regtrace_printf("%4ld:%*s%s", static_cast<long>(node - w.start), 2 * indent + 1, "", SvPVX(w.sv));
            if (op != OPTIMIZED) {
                // No next node is shown as 0. A branch whose next node is not a branch is the last
                // alternative, so it is marked FAIL.
                if (!next)
                    regtrace_printf(" (0)");
                else if (ZN_regkind[op] == BRANCH && ZN_regkind[next->type] != BRANCH)
                    regtrace_printf(" (FAIL)");
                else
                    regtrace_printf(" (%ld)", static_cast<long>(next - w.start));
                regtrace_printf("\n");
            }
        }
        const U8 kind = ZN_regkind[op];
        if (kind == BRANCHJ) {
            // The alternative's body ends where the next one starts. If a LONGJMP stands there, it
            // is followed one step further to find that end.
            const prog_node* const bound = next && next->type == LONGJMP ? next_node(next) : next;
            node = S_dumpuntil(w, node + 2, bound, indent + 1);
            if (bound) node = bound;
        } else if (kind == BRANCH) {
            node = S_dumpuntil(w, node + 1, next, indent + 1);
            if (next) node = next;
        } else if (op == CURLYN || op == CURLYM) {
            node = S_dumpuntil(w, node + 2, next, indent + 1);
            if (next) node = next;
        } else if (op == CURLY || op == STAR || op == PLUS) {
            // The operand of these quantifiers is a single node, so its own size bounds the nested
            // walk. It starts after one unit for STAR and PLUS, and after two for CURLY, which
            // carries its limits as well.
            const prog_node* const operand = node + (op == CURLY ? 2 : 1);
            S_dumpuntil(w, operand, operand + S_node_units(operand), indent + 1);
            node = operand + S_node_units(operand);
        } else if (kind == TRIE) {
            S_dump_trie_words(w, node, next, indent);
            node = next ? next : node + S_node_units(node);
            // The node after a trie can lie beyond the range being dumped. Stopping at last keeps
            // the caller from skipping nodes.
            if (last && node > last) node = last;
        } else if (op == CURLYX) {
            // The deeper indent holds until the matching WHILEM takes it back. The loop body is
            // walked by this same call, not by a nested one.
            indent++;
            node += 2;
        } else {
            if (op == OPEN) indent++;
            node += S_node_units(node);
        }
    }
    // A run that reaches the end of the range has no later node to complete its line.
    if (optstart) regtrace_printf(" (%ld nodes)\n", static_cast<long>(node - optstart));
    return node;
}

// One must-substring of the summary line.
void S_summary_substring(const char* what, const must_substring& m, bool floating) {
    // The plain form is preferred. The UTF-8 form is used when it is the one present, and is then
    // labelled as such.
    SV* const text = m.substr ? m.substr : m.utf8_substr;
    if (!text) return;
    STRLEN len = 0;
    const char* pv = SvPV(text, len);
    const bool tail = (SvFLAGS(text) & 0x80000000u) != 0;
    SV* const shown = Zarn_sv_2mortal(Zarn_newSVpvn("", 0));
    Zarn_pv_pretty(shown, pv, len, 30, regtrace_color(0), regtrace_color(1), 0x8003);
    regtrace_printf("%s%s %s%s at %ld", what, m.substr ? "" : " utf8", SvPVX(shown), tail ? "$" : "",
                    static_cast<long>(m.min_offset));
    // Shown as an unsigned 32-bit number, so a maximum of -1 prints as 4294967295.
    if (floating) regtrace_printf("..%lu", static_cast<unsigned long>(static_cast<U32>(m.max_offset)));
    regtrace_printf(" ");
}

// Prints the names of the set bits, lowest first, so the name table needs 32 entries. The lead
// text is held back until a set bit turns up. With a null lead neither the "[none-set]" text nor
// the newline is written, and the caller has to end the line.
void S_regdump_extflags(const char* lead, U32 flags) {
    bool any = false;
    for (int bit = 0; bit < 32; bit++) {
        if (!(flags & (1u << bit))) continue;
        if (!any && lead) regtrace_printf("%s", lead);
        regtrace_printf("%s ", ZN_reg_extflags_name[bit]);
        any = true;
    }
    if (!lead) return;
    if (any)
        regtrace_printf("\n");
    else
        regtrace_printf("%s[none-set]\n", lead);
}

}  // namespace

// Dumps the program and then a one-line summary of what the engine can use to reject or place a
// match early. A pattern without private data prints nothing.
extern "C" void Zarn_regdump(const REGEXP* prog) {
    const XPVREGEXP* const r = RxBODY(prog);
    const prog_private* const pp = r->pprivate;
    if (!pp) return;
    const U32 trace = regtrace_flags();
    SV* const sv = Zarn_sv_2mortal(Zarn_newSVpvn("", 0));
    const dump_walk walk{prog, pp->program, sv, (trace & TRACE_OPTIMISE) != 0};
    // The walk starts at unit 1, so printed node numbers agree with the offsets table, which has
    // no entry for node 0. With no upper bound it runs to the END node.
    S_dumpuntil(walk, pp->program + 1, nullptr, 0);

    const must_substrings* const subs = r->must_substrings;
    if (subs) {
        S_summary_substring("anchored", subs->data[MUST_ANCHORED], false);
        S_summary_substring("floating", subs->data[MUST_FLOATING], true);
    }
    SV* const check = RxCHECK_SUBSTR(prog);
    if (check) {
        const must_substring& fl = subs->data[MUST_FLOATING];
        const bool is_floating = check == fl.substr || check == fl.utf8_substr;
        regtrace_printf(is_floating ? "(checking floating" : "(checking anchored");
    }
    if (r->extflags & RXf_NOSCAN) regtrace_printf(" noscan");
    if (r->extflags & RXf_CHECK_ALL) regtrace_printf(" isall");
    // Closes the parenthesis opened above, so the flags printed between end up inside it, as in
    // "(checking anchored isall)".
    if (check) regtrace_printf(") ");
    if (pp->regstclass) {
        // Reuses the buffer of the walk, which is finished by now.
        Zarn_regprop(prog, sv, pp->regstclass);
        regtrace_printf("stclass %s ", SvPVX(sv));
    }
    if (r->extflags & RXf_ANCH) {
        regtrace_printf("anchored");
        if (r->extflags & RXf_ANCH_BOL) regtrace_printf("(BOL)");
        if (r->extflags & RXf_ANCH_MBOL) regtrace_printf("(MBOL)");
        if (r->extflags & RXf_ANCH_SBOL) regtrace_printf("(SBOL)");
        if (r->extflags & RXf_ANCH_GPOS) regtrace_printf("(GPOS)");
        regtrace_printf(" ");
    }
    if (r->extflags & RXf_GPOS_SEEN) regtrace_printf("GPOS:%lu ", static_cast<unsigned long>(r->gpos_offset));
    if (r->engine_flags & RXENG_PLUS_SKIP) regtrace_printf("plus ");
    if (r->engine_flags & RXENG_IMPLICIT) regtrace_printf("implicit ");
    regtrace_printf("minlen %ld ", static_cast<long>(r->minlen));
    if (r->extflags & RXf_EVAL_SEEN) regtrace_printf("with eval ");
    regtrace_printf("\n");
    if (trace & TRACE_EXTFLAGS) S_regdump_extflags("r->extflags: ", r->extflags);
}

#endif
