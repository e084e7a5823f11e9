// The compile driver of the built-in pattern engine: the two parser passes,
// the compiled-pattern record, the wrapped pattern text, the study rounds
// and what they yield (anchors, start class, must-appear substrings).
#include "interp/interp.h"
#include "regex/regcomp_internal.h"
#include "regex/regtrace.h"
#include "value/av.h"
#include "value/hv.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/utf8.h"
#include "base/util.h"
#include "base/util_rt.h"
#include "value/fbm.h"

using namespace regop;

// Turns pattern text into a compiled program and exports the function table of the engine.
// Zarn_re_compile drives the work: size_pattern runs the parser to measure, new_program allocates
// the record to that size, emit_program runs the parser again to write nodes, and study_program
// examines them for anchors, a start class and required substrings. set_program_fields,
// mark_special_pattern and finish_program then complete the record. All steps share one
// compile_state and must keep this order, because each relies on sizes, counts or nodes left by
// earlier ones.
extern "C" const reg_engine ZN_core_reg_engine = {
    Zarn_re_compile,
    Zarn_regexec_flags,
    Zarn_re_intuit_start,
    Zarn_re_intuit_string,
    Zarn_regfree_internal,
    Zarn_reg_numbered_buff_fetch,
    Zarn_reg_numbered_buff_store,
    Zarn_reg_numbered_buff_length,
    Zarn_reg_named_buff,
    Zarn_reg_named_buff_iter,
    Zarn_reg_qr_package,
};

// ---------------------------------------------------------------- data slots

U32 S_add_data(compile_state* st, U32 n, const char* s) {
    // Appends n slots and returns the index of the first new one, which callers store in a node or
    // use to fill the slot. With 2 slots present and n of 1, total becomes 3 and the result is 2.
    // The bytes of s give one type letter per slot, kept in what parallel to data. The private
    // part must exist, so this cannot be called while sizing.
    prog_private* const pp = st->rx_private;
    const U32 count = pp->data ? pp->data->count : 0;
    const size_t total = static_cast<size_t>(count) + n;
    // Dividing the limit instead of multiplying the count keeps the check itself from wrapping
    // around.
    if (total > (SIZE_MAX - offsetof(reg_data, data)) / sizeof(void*)) Zarn_croak("%s", ZN_memory_wrap);
    const size_t bytes = offsetof(reg_data, data) + total * sizeof(void*);
    reg_data* d = static_cast<reg_data*>(Zarn_safesysrealloc(pp->data, bytes));
    // A first allocation leaves what uninitialised, and the next line hands it to realloc, which
    // needs null or a real block.
    if (!pp->data) d->what = nullptr;
    d->what = static_cast<char*>(Zarn_safesysrealloc(d->what, total));
    std::memcpy(d->what + count, s, n);
    // New slots start as null, so a slot whose pointer has not been filled in yet never holds
    // garbage.
    for (size_t i = count; i < total; i++) d->data[i] = nullptr;
    d->count = static_cast<U32>(total);
    // The block may have moved when it grew, so pointers into the old data array must not be kept
    // across a call.
    pp->data = d;
    return count;
}

IV regcomp_trie_maxbuf() {
    // A variable holding no integer is given the default of 65536, which is written back so that
    // later reads find it. When there is no variable at all, the same default is returned without
    // being stored.
    SV* const sv = Zarn_get_sv("\022E_TRIE_MAXBUF", 1);
    if (!sv) return 65536;
    if (!SvIOK(sv)) Zarn_sv_setiv(sv, 65536);
    return SvIVX(sv);
}

// ---------------------------------------------------------------- helpers

namespace {

// Offsets of a required substring past the I32 range (nested counted loops
// multiply lengths) make it no use to the search, which then goes without.
bool fits_i32(I64 v) { return v >= I32_MIN && v <= I32_MAX; }

void save_free(char* p) { Zarn_save_freepv(p); }

template <class T>
T* zero_array(size_t n) {
    // A count of 0 still allocates one element, so callers receive a real block even for an empty
    // table.
    if (n && n > SIZE_MAX / sizeof(T)) Zarn_croak("%s", ZN_memory_wrap);
    return static_cast<T*>(Zarn_safesyscalloc(n ? n : 1, sizeof(T)));
}

// Prepares the state for a sizing run and is called again when the run restarts in UTF-8. The utf8
// and orig_utf8 fields are left alone on purpose: size_pattern compares them to decide on a
// restart, and the restarted run has to know that its text is UTF-8 now.
void reset_for_sizing(compile_state* st, char* text, STRLEN len, U32 flags) {
    st->pattern = st->text_start = text;
    st->parse = text;
    st->text_end = text + len;
    st->flags = flags;
    st->backref_seen = 0;
    st->seen = 0;
    st->code_block_count = 0;
    st->long_jump_units = 0;
    st->naughtiness = 0;
    st->outer_group = 0;
    st->size = 0;
    st->loop_count = 0;
    // S_regatom adds 1 for each ^ atom, so starting at -1 lets a leading ^ bring the count back to
    // 0 in this pass. A pattern such as "a^b" starts at 0 and ends the pass at 1. study_single_top
    // sets RXf_CHECK_ALL only when the count is 0.
    st->zero_width_count = (len && text[0] == '^') ? -1 : 0;
    st->next_group = 1;
    // There is no program to write into yet, so emit points at the shared dummy node until
    // emit_program aims it at the real one.
    st->emit = &ZN_regdummy;
    st->group_opens = st->group_closes = nullptr;
    st->opend = nullptr;
    st->paren_names = nullptr;
    st->group_name_list = nullptr;
    st->recursions = nullptr;
    st->recursion_count = 0;
}

// "(?" [p] on-letters ["-" off-letters] ":" text ["\n"] ")".
void build_wrapped(REGEXP* rx, const compile_state* st, const char* text, STRLEN len, U32 flags,
                   bool utf8) {
    // Sixteen bytes are enough: the longest prefix is "(?p", four option letters, one "-" and one
    // ":", which makes 9. Each option letter is written exactly once, either before or after the
    // minus sign.
    char prefix[16];
    size_t n = 0;
    prefix[n++] = '(';
    prefix[n++] = '?';
    if (flags & RXf_KEEPCOPY) prefix[n++] = 'p';
    static const struct {
        char c;
        U32 bit;
    } on[] = {{'m', RXf_MULTILINE}, {'s', RXf_SINGLELINE}, {'i', RXf_FOLD}, {'x', RXf_EXTENDED}};
    bool any_off = false;
    for (const auto& o : on) {
        if (flags & o.bit) prefix[n++] = o.c;
        else any_off = true;
    }
    if (any_off) {
        prefix[n++] = '-';
        // The off letters come out in reverse table order. With only RXf_FOLD set, the text "ab"
        // becomes "(?i-xsm:ab)", with a prefix length of 8.
        for (int i = 3; i >= 0; i--)
            if (!(flags & on[i].bit)) prefix[n++] = on[i].c;
    }
    prefix[n++] = ':';
    // A comment that runs to the end of the text would swallow the closing parenthesis, so a
    // newline is put in between to end it.
    const bool newline = st->seen & SEEN_RUN_ON_COMMENT;
    // The total counts the closing parenthesis but not the terminating zero byte, which is why one
    // more byte is allocated. For "(?i-xsm:ab)" the total is 11 and the buffer 12.
    const STRLEN total = n + len + (newline ? 1 : 0) + 1;
    char* const buf = static_cast<char*>(Zarn_safesysmalloc(total + 1));
    std::memcpy(buf, prefix, n);
    std::memcpy(buf + n, text, len);
    STRLEN at = n + len;
    if (newline) buf[at++] = '\n';
    buf[at++] = ')';
    buf[at] = '\0';
    SvPVX(rx) = buf;
    SvCUR(rx) = at;
    SvLEN(rx) = total + 1;
    SvPOK_on(rx);
    if (utf8) SvUTF8_on(rx);
    // The recorded prefix length lets the original pattern text be found again inside the wrapped
    // string.
    RxPREFIX_LEN_set(rx, static_cast<U32>(n));
}

[[noreturn]] void out_of_space(const char* text, STRLEN len) {
    // Text of up to 127 bytes is shown whole. Anything longer is cut to 117 bytes plus "...", so a
    // 200-byte pattern shows 120 characters at most.
    const bool cut = len > 127;
    Zarn_croak("%s in regex m/%.*s%s/", "Regexp out of space", static_cast<int>(cut ? 117 : len), text,
               cut ? "..." : "");
}

// Step 13: the first atom of a single top-level alternative.
prog_node* find_first_atom(compile_state* st, prog_node* first, bool* sawopen, bool* sawplus) {
    // Walks from the start of the program through nodes that merely wrap or precede the first real
    // atom. For OPEN, PLUS, EXACT it returns the EXACT node with both sawopen and sawplus set.
    // Steps are counted in program units, so nodes with arguments need regarglen added.
    for (;;) {
        const U8 t = first->type;
        const prog_node* const nx = next_node(first);
        if (t == OPEN) {
            *sawopen = true;
            first += 1 + regarglen[t];
        } else if (t == BRANCH && !(nx && nx->type == BRANCH)) {
            // A BRANCH followed by another BRANCH is a real choice with no single first atom, so
            // the walk enters only a lone one.
            first += 1;
        } else if (t == IFMATCH && first->flags == 0) {
            first += 1 + regarglen[t];
        } else if (t == PLUS) {
            *sawplus = true;
            first += 1;
        } else if (t == MINMOD) {
            first += 1;
        } else if (ZN_regkind[t] == CURLY && node_minmax(first).min > 0) {
            // A minimum above 0 means the body has to match, so its first atom is also the first
            // atom of the pattern. A loop such as {2,5} is entered, while {0,5} ends the walk
            // because its body may be skipped.
            first += 1 + regarglen[t];
        } else if (t == NOTHING && nx && ZN_regkind[nx->type] != END) {
            // A NOTHING directly before the end is returned as the atom itself, since there is no
            // later atom to move on to.
            first += 1;
        } else {
            return first;
        }
    }
    (void)st;
}

// Step 14: classify the first atom; returns the atom classified last.
prog_node* classify_first(compile_state* st, prog_node* first, bool sawopen) {
    XPVREGEXP* const r = st->rx;
    prog_private* const pp = st->rx_private;
    // Loops because anchors are recorded and then stepped over, so that the atom behind them can
    // still provide a start class. With BOL followed by ALNUM, the anchor flag is set first and
    // ALNUM then becomes regstclass.
    for (;;) {
        const U8 t = first->type;
        const U8 k = ZN_regkind[t];
        if constexpr (RE_TRACED) {
            if (regtrace_flags() & TRACE_OPTIMISE) {
                SV* const sv = Zarn_sv_2mortal(Zarn_newSVpvn("", 0));
                Zarn_regprop(st->rx_value, sv, first);
                const prog_node* const after = next_node(first);
                regtrace_printf("%*sfirst:>%3d: %s (%d)\n", 0, "", static_cast<int>(first - st->prog_start),
                                SvPVX(sv), after ? static_cast<int>(after - st->prog_start) : 0);
            }
        }
        if (k == EXACT) {
            // Plain EXACT text gets no start class, as its string can serve as a required
            // substring. The folding variants cannot be searched for that way and become the start
            // class instead.
            if (t != EXACT) pp->regstclass = first;
            return first;
        }
        if (k == TRIE) {
            trie_data* const trie = static_cast<trie_data*>(pp->data->data[node_arg(first)]);
            // A trie that can match the empty string says nothing about the first character, so it
            // yields no start class.
            if (trie->min_len > 0) {
                const size_t bytes = t == TRIE ? 8 : 40;
                // The node is duplicated because its type is changed for use as a start class,
                // while the program must go on running the original trie node.
                prog_node* const copy = static_cast<prog_node*>(Zarn_safesysmalloc(bytes));
                std::memcpy(copy, first, bytes);
                copy->type = static_cast<U8>(copy->type + 2);
                S_make_trie_failtable(st, first, copy, 0);
                pp->regstclass = copy;
            }
            return first;
        }
        if (is_simple_type(t) || k == BOUND || k == NBOUND) {
            pp->regstclass = first;
            return first;
        }
        if (k == BOL) {
            // The three anchor kinds get separate flags because they permit different start
            // positions: after any newline for MBOL, and the start of the string for SBOL.
            r->extflags |= t == MBOL ? RXf_ANCH_MBOL : t == SBOL ? RXf_ANCH_SBOL : RXf_ANCH_BOL;
            first = first + 1;
            continue;
        }
        if (t == GPOS) {
            r->extflags |= RXf_ANCH_GPOS;
            first = first + 1;
            continue;
        }
        // A leading .* already tries everything up to the end of the line, so a failed attempt
        // there rules out later starts on the same line. The pattern can thus be treated as
        // anchored, at line starts for REG_ANY and at the string start for the other kinds.
        // Back-references to a captured group and code blocks can make a later start behave
        // differently, so they prevent this.
        if (t == STAR && ZN_regkind[first[1].type] == REG_ANY && !(sawopen && st->backref_seen) &&
            !(r->extflags & RXf_ANCH) && !(st->seen & SEEN_EVAL)) {
            r->extflags |= first[1].type == REG_ANY ? RXf_ANCH_MBOL : RXf_ANCH_SBOL;
            r->engine_flags |= RXENG_IMPLICIT;
            first = first + 1;
            continue;
        }
        return first;
    }
}

// Lengths and offsets of required substrings are compared in characters, not bytes. A two-byte
// UTF-8 character counts as 1, and a null string counts as 0.
STRLEN string_chars(SV* sv, bool utf8) {
    if (!sv) return 0;
    return utf8 ? static_cast<STRLEN>(Zarn_utf8_length(reinterpret_cast<U8*>(SvPVX(sv)),
                                                       reinterpret_cast<U8*>(SvPVX(sv) + SvCUR(sv))))
                : SvCUR(sv);
}

void install_stclass(compile_state* st, const start_class* cl) {
    const U32 slot = S_add_data(st, 1, "f");
    // The class passed in lives inside the program_study on the driver's stack, so the compiled
    // pattern needs a heap copy. The data slot holds that copy, and regstclass points at the node
    // inside it.
    start_class* const copy = static_cast<start_class*>(Zarn_safesysmalloc(sizeof(start_class)));
    std::memcpy(copy, cl, sizeof *copy);
    st->rx_private->data->data[slot] = copy;
    st->rx_private->regstclass = &copy->node;
    // The skip flag was derived from the first atom of the program and does not apply to a class
    // built by the study.
    st->rx->engine_flags &= ~RXENG_PLUS_SKIP;
    if constexpr (RE_TRACED) {
        if (regtrace_flags() & TRACE_COMPILE) {
            SV* const sv = Zarn_sv_2mortal(Zarn_newSVpvn("", 0));
            Zarn_regprop(st->rx_value, sv, &copy->node);
            regtrace_printf("synthetic stclass \"%s\".\n", SvPVX(sv));
        }
    }
}

// The trace keeps the group names by number in a data slot, for the node
// descriptions; returns the slot.
U32 trace_name_list(compile_state* st) {
    AV* const list = Zarn_newAV();
    HV* const names = st->paren_names;
    Zarn_hv_iterinit(names);
    while (HE* const entry = hv_iternext(names)) {
        SV* const numbers = HeVAL(entry);
        if (!numbers || !SvPOK(numbers)) continue;
        I32 klen = 0;
        const char* const key = Zarn_hv_iterkey(entry, &klen);
        // The string buffer of each value holds an array of I32 group numbers and its integer part
        // holds their count, since one name may belong to several groups.
        const I32* const groups = reinterpret_cast<const I32*>(SvPVX(numbers));
        for (IV i = 0; i < SvIVX(numbers); i++) {
            SV* const name = Zarn_newSVpvn(key, static_cast<STRLEN>(klen));
            if (HEK_UTF8(entry->hent_hek)) SvUTF8_on(name);
            // When the store is refused, the list has not taken over the name, so it is released
            // here.
            if (!Zarn_av_store(list, groups[i], name)) SvREFCNT_dec(name);
        }
    }
    const U32 slot = S_add_data(st, 1, "p");
    st->rx_private->data->data[slot] = list;
    return slot;
}

// The compile banner: the pattern as it is about to be compiled.
void trace_banner(U32 trace, const char* exp, STRLEN plen, bool utf8) {
    if (!(trace & TRACE_COMPILE)) return;
    SV* const shown = Zarn_sv_2mortal(Zarn_newSVpvn("", 0));
    regtrace_printf("%sCompiling REx%s %s\n", regtrace_color(4), regtrace_color(5),
                    regtrace_pretty(shown, exp, plen, 60, utf8));
}

// The program dump after compilation.
void trace_final_program(const REGEXP* rx) {
    if (regtrace_flags() & TRACE_DUMP) {
        regtrace_printf("Final program:\n");
        Zarn_regdump(rx);
    }
    regtrace_dump_offsets(rx);
}

}  // namespace

// ---------------------------------------------------------------- the driver

namespace {

// Sizing pass, once more in UTF-8 when a wide character turned up.  The
// pattern text is replaced by its UTF-8 form then.  False when the parser
// gave up.
bool size_pattern(compile_state* st, char*& exp, STRLEN& plen, U32 orig_flags, U32* flags, U32 trace) {
    // Runs at most twice. If the parser turned on utf8 for byte text, the text is converted and
    // measured again, because a byte such as 0xE9 grows to two and the first size no longer holds.
    // Setting orig_utf8 then makes the restart condition false. Both exp and plen are references,
    // so the emit pass reads the converted text as well.
    for (;;) {
        reset_for_sizing(st, exp, plen, orig_flags);
        if (trace & TRACE_PARSE) regtrace_printf("Starting first pass (sizing)\n");
        if (!S_reg(st, 0, flags, 1)) {
            st->pattern = nullptr;
            return false;
        }
        if (!(st->utf8 && !st->orig_utf8)) return true;
        if (trace & TRACE_PARSE) regtrace_printf("UTF8 mismatch! Converting to utf8 for resizing and compile\n");
        STRLEN len = plen;
        char* const conv = reinterpret_cast<char*>(Zarn_bytes_to_utf8(reinterpret_cast<U8*>(exp), &len));
        // The converted text stays in use until compilation ends, so it is put on the save stack
        // rather than freed here.
        save_free(conv);
        exp = conv;
        plen = len;
        st->orig_utf8 = 1;
    }
}

// The compiled pattern and its private part, sized by the first pass.
REGEXP* new_program(compile_state* st, SV* pattern, const char* exp, STRLEN plen, U32 orig_flags, U32 trace) {
    if (trace & TRACE_PARSE)
        regtrace_printf("Required size %ld nodes\nStarting second pass (creation)\n", static_cast<long>(st->size));
    // Programs above 65535 units get the extra space that the sizing pass counted for long jumps.
    // A size of 65536 with 10 such units becomes 65546, while a size of 65535 stays as it is and
    // has the count cleared.
    if (st->size > 65535 && st->long_jump_units) st->size += st->long_jump_units;
    else st->long_jump_units = 0;
    if (st->loop_count > 15) st->loop_count = 15;

    REGEXP* const rx = Zarn_newSV_type(SVt_REGEXP);
    // One unit is added for the magic node at index 0, so the pattern's own nodes start at index
    // 1.
    const size_t units = static_cast<size_t>(st->size) + 1;
    if (units > (SIZE_MAX - offsetof(prog_private, program)) / sizeof(prog_node))
        Zarn_croak("%s", ZN_memory_wrap);
    prog_private* const pp = static_cast<prog_private*>(
        Zarn_safesysmalloc(offsetof(prog_private, program) + units * sizeof(prog_node)));
    if (!rx || !RxBODY(rx) || !pp) out_of_space(exp, plen);
    // Only the header is cleared. The program units hold garbage until the emit pass writes them.
    std::memset(pp, 0, offsetof(prog_private, program));
    XPVREGEXP* const r = RxBODY(rx);
    r->pprivate = pp;
    r->engine = &ZN_core_reg_engine;
    r->extflags = orig_flags;
    build_wrapped(rx, st, exp, plen, orig_flags, SvUTF8(pattern) || st->utf8);
    r->engine_flags = 0;
    // next_group is one past the last group, so 3 means 2 groups. The total must be known before
    // the emit pass because emit_backref checks against it, which lets a reference come before the
    // group it names.
    r->nparens = static_cast<U32>(st->next_group - 1);
    if (st->seen & SEEN_RECURSE) {
        // finish_program indexes the opening table by group number minus 1. Both tables are
        // temporary and are released through the save stack.
        st->group_opens = zero_array<prog_node*>(static_cast<size_t>(st->next_group));
        st->group_closes = zero_array<prog_node*>(static_cast<size_t>(st->next_group));
        Zarn_save_freepv(reinterpret_cast<char*>(st->group_opens));
        Zarn_save_freepv(reinterpret_cast<char*>(st->group_closes));
    }
    if constexpr (RE_TRACED) {
        // The node-offsets table: two entries per unit, the unit count first.
        U32* const table = zero_array<U32>(2 * static_cast<size_t>(st->size) + 1);
        table[0] = static_cast<U32>(st->size);
        pp->offs_u.offsets = table;
        if (trace & TRACE_OFFSETS)
            regtrace_printf("%s %lu bytes for offset annotations.\n", "Got",
                            static_cast<unsigned long>((2 * static_cast<size_t>(st->size) + 1) * sizeof(U32)));
    } else {
        pp->offs_u.program_len = static_cast<UV>(st->size);
    }
    return rx;
}

// Emit pass into the program.  False (the pattern freed) when the parser
// gave up.
bool emit_program(compile_state* st, REGEXP* rx, char* exp, STRLEN plen, U32 orig_flags, U32* flags) {
    XPVREGEXP* const r = RxBODY(rx);
    prog_private* const pp = static_cast<prog_private*>(r->pprivate);
    // The record has to be in the state before the parser runs: emit_backref reads the group total
    // from rx, and S_add_data grows the slots in rx_private.
    st->rx_value = rx;
    st->rx = r;
    st->rx_private = pp;
    // Text position, flags and group numbering return to their starting values so that the second
    // pass takes the same path as the first. A pass that took another path would not fit the
    // measured size.
    st->flags = orig_flags;
    st->parse = exp;
    st->text_end = exp + plen;
    st->naughtiness = 0;
    st->next_group = 1;
    st->opend = nullptr;
    st->prog_start = st->emit = pp->program;
    st->prog_limit = pp->program + st->size + 1;
    RxCODE_BLOCKS_set(rx, static_cast<U32>(st->code_block_count));
    pp->program[0].flags = REG_MAGIC;
    pp->program[0].type = 0;
    pp->program[0].next = 0;
    st->emit = pp->program + 1;
    if (!S_reg(st, 0, flags, 1)) {
        Zarn_sv_free(rx);
        return false;
    }
    st->rx_value = rx;

    // The record starts zeroed and is cleared again for each study round. A null string in it
    // means that no such substring is required.
    r->substrs = zero_array<must_substrings>(1);
    if (st->recursion_count > 0) {
        // Entries start as null, and finish_program skips those still null when it resolves
        // pattern calls.
        st->recursions = zero_array<prog_node*>(static_cast<size_t>(st->recursion_count));
        Zarn_save_freepv(reinterpret_cast<char*>(st->recursions));
    }
    return true;
}

// The study of the whole program: what a round found and keeps.
struct program_study {
    compile_state* st;
    REGEXP* rx;
    XPVREGEXP* r;
    prog_private* pp;
    U32 orig_flags;
    U32 trace;
    // Filled by S_study_chunk through a pointer, whereas result is its return value. The larger of
    // the two becomes r->minlen, and result alone becomes minlenret.
    I32 minlen = 0;
    I32 result = 0;
    // Holds pointers to ch_class and to the strings below during a round, so this record must not
    // be moved while the study runs.
    scan_data data{};
    SV* longest_fixed = nullptr;
    SV* longest_float = nullptr;
    SV* last_str = nullptr;
    start_class ch_class{};
    // Tells choose_check that ch_class was filled in this round, which happens only when the first
    // atom gave no start class.
    bool computed_class = false;
};

// A must-appear substring kept: its string (by its encoding), where it sits
// and its search table (one that may match at the end of a line if `eol`).
void store_substring(must_substring& m, SV* sv, I64 end_shift, I64 min_offset, bool eol) {
    // Just one of the two string fields is set, and the other stays null from the clearing in
    // study_program. The record takes over the string. Callers have checked that both offsets fit
    // I32, so the casts below lose nothing.
    if (SvUTF8(sv)) m.utf8_substr = sv;
    else m.substr = sv;
    m.end_shift = static_cast<I32>(end_shift);
    m.min_offset = static_cast<I32>(min_offset);
    Zarn_fbm_compile(sv, eol ? 15 : 0);
}

// A substring not worth keeping; its length counts as 0.
STRLEN drop_substring(SV** sv) {
    Zarn_sv_free(*sv);
    *sv = nullptr;
    return 0;
}

// The floating substring, if worth keeping; returns its length in characters.
STRLEN keep_floating(program_study& ps) {
    const scan_data& data = ps.data;
    STRLEN float_len = string_chars(ps.longest_float, ps.st->utf8);
    const bool float_eol = (data.flags & (SF_FLOAT_AT_EOS | SF_FLOAT_AT_MEOL)) &&
                           (!(data.flags & SF_FLOAT_AT_MEOL) || (ps.r->extflags & RXf_MULTILINE));
    // An empty string is still worth keeping when it is tied to a line or string end, as its
    // search table can then look for that end.
    bool keep_float = float_len > 0 || float_eol;
    // A floating string with the same offset and byte length as the fixed one adds no information,
    // so only the fixed one is kept.
    if (SvCUR(ps.longest_fixed) && data.fixed_offset == data.float_min &&
        SvCUR(ps.longest_fixed) == SvCUR(ps.longest_float))
        keep_float = false;
    const I32 float_ml = data.float_minlen ? *data.float_minlen : static_cast<I32>(float_len);
    // Counts the characters that must still follow the substring. A minimum length of 5, an offset
    // of 1 and a length of 3 leave 1. The sum is done in 64 bits so that large loop counts are
    // caught by fits_i32 instead of wrapping.
    const I64 float_shift = I64(float_ml) - data.float_min - I64(float_len) + data.float_lookbehind;
    const I64 float_min_offset = I64(data.float_min) - data.float_lookbehind;
    if (!fits_i32(float_shift) || !fits_i32(float_min_offset)) keep_float = false;
    if (!keep_float) return drop_substring(&ps.longest_float);
    must_substring& f = ps.r->substrs->data[MUST_FLOATING];
    // Infinity is passed on unchanged, since subtracting the lookbehind would turn it into an
    // ordinary finite limit.
    f.max_offset = data.float_max == OFFSET_INFINITY ? data.float_max : data.float_max - data.float_lookbehind;
    store_substring(f, ps.longest_float, float_shift, float_min_offset, float_eol);
    return float_len;
}

// The fixed (anchored) substring, if worth keeping; returns its length in
// characters.
STRLEN keep_fixed(program_study& ps) {
    const scan_data& data = ps.data;
    const bool fixed_eol = (data.flags & (SF_FIXED_AT_EOS | SF_FIXED_AT_MEOL)) &&
                           (!(data.flags & SF_FIXED_AT_MEOL) || (ps.r->extflags & RXf_MULTILINE));
    STRLEN fixed_len = string_chars(ps.longest_fixed, ps.st->utf8);
    const I32 fixed_ml = data.fixed_minlen ? *data.fixed_minlen : static_cast<I32>(fixed_len);
    // The same calculation as for the floating string: a minimum length of 6, an offset of 2 and a
    // length of 3 leave 1 character after it.
    const I64 fixed_shift = I64(fixed_ml) - data.fixed_offset - I64(fixed_len) + data.fixed_lookbehind;
    const I64 fixed_min_offset = I64(data.fixed_offset) - data.fixed_lookbehind;
    const bool fixed_fits = fits_i32(fixed_shift) && fits_i32(fixed_min_offset);
    if (!((fixed_len > 0 || fixed_eol) && fixed_fits)) return drop_substring(&ps.longest_fixed);
    store_substring(ps.r->substrs->data[MUST_ANCHORED], ps.longest_fixed, fixed_shift, fixed_min_offset, fixed_eol);
    return fixed_len;
}

// The start class, and the substring the matcher checks first.
void choose_check(program_study& ps, STRLEN fixed_len, STRLEN float_len) {
    XPVREGEXP* const r = ps.r;
    prog_private* const pp = ps.pp;
    must_substrings* const ms = r->substrs;
    // A class that accepts almost any character rejects hardly any start position, so testing it
    // would only cost time.
    if (pp->regstclass && (pp->regstclass->type == REG_ANY || pp->regstclass->type == SANY))
        pp->regstclass = nullptr;
    // The computed class is used when no fixed string sits at offset 0, where a string is the
    // sharper test. A class that allows an empty match or accepts anything could not rule out a
    // start, so it is left out.
    if (ps.computed_class && (!ps.longest_fixed || ms->data[MUST_ANCHORED].min_offset != 0) &&
        !(ps.ch_class.node.flags & CLASS_EMPTY_OK) && !S_cl_is_anything(&ps.ch_class))
        install_stclass(ps.st, &ps.ch_class);
    // The longer string is checked first, and a tie goes to the floating one. When both were
    // dropped, both lengths are 0 and the copied floating entry has null strings, so the search
    // flags below stay off.
    if (fixed_len > float_len) {
        ms->data[MUST_CHECK] = ms->data[MUST_ANCHORED];
        // A fixed string has a single possible offset, so its upper limit equals its lower one.
        ms->data[MUST_CHECK].max_offset = ms->data[MUST_ANCHORED].min_offset;
        if (r->extflags & (RXf_ANCH_SBOL | RXf_ANCH_GPOS)) r->extflags |= RXf_NOSCAN;
    } else {
        ms->data[MUST_CHECK] = ms->data[MUST_FLOATING];
    }
    const must_substring& c = ms->data[MUST_CHECK];
    SV* const check = c.substr ? c.substr : c.utf8_substr;
    if (check && !(r->extflags & RXf_ANCH_GPOS)) {
        r->extflags |= RXf_USE_INTUIT_NOML | RXf_USE_INTUIT_ML;
        if (SvFLAGS(check) & 0x80000000u) r->extflags |= RXf_INTUIT_TAIL;
    }
}

// A program with one top-level alternative: its anchors, start class and
// must-appear substrings.  True when the study asks for another round.
bool study_single_top(program_study& ps, int round) {
    compile_state* const st = ps.st;
    XPVREGEXP* const r = ps.r;
    prog_private* const pp = ps.pp;
    scan_data& data = ps.data;
    prog_node* scan = pp->program + 1;
    I32 delta = 0;
    bool sawopen = false, sawplus = false;
    prog_node* const first = find_first_atom(st, scan, &sawopen, &sawplus);
    const prog_node* const atom = classify_first(st, first, sawopen);
    // With a leading x+, a failed start at the beginning of a run also rules out starts further
    // into it: if \d+x fails at the 1 of "123y", it fails at the 2 and 3 too. Groups with
    // back-references and code blocks break that reasoning.
    if (sawplus && !(sawopen && st->backref_seen) && !(st->seen & SEEN_EVAL)) r->engine_flags |= RXENG_PLUS_SKIP;
    if (round == 0 && (ps.trace & TRACE_PARSE)) regtrace_printf("first at %ld\n", static_cast<long>(atom - scan + 1));

    ps.longest_fixed = Zarn_newSVpvn("", 0);
    ps.longest_float = Zarn_newSVpvn("", 0);
    ps.last_str = Zarn_newSVpvn("", 0);
    data.fixed_str = ps.longest_fixed;
    data.float_str = ps.longest_float;
    data.last_found = ps.last_str;
    // Substrings count as fixed to begin with, so the first longest string is collected in the
    // fixed slot.
    data.longest_slot = &data.fixed_str;
    data.last_end_pos = -1;
    data.last_close = nullptr;
    U32 sflags = STUDY_SUBSTR | STUDY_WHILEM_POS;
    // A class is computed only when the first atom gave none, because the one from the atom is
    // cheaper to test.
    if (!pp->regstclass) {
        S_cl_init(st, &ps.ch_class);
        data.stclass = &ps.ch_class;
        sflags |= STUDY_CLASS_AND;
        ps.computed_class = true;
    }
    I32 last_close = 0;
    data.last_close = &last_close;
    ps.result = S_study_chunk(st, &scan, &ps.minlen, &delta, pp->program + 1 + st->size, &data, -1, nullptr,
                              nullptr, sflags, 0);
    // The study may have replaced the strings, so the pointers are read back before anything uses
    // or frees them.
    ps.longest_fixed = data.fixed_str;
    ps.longest_float = data.float_str;
    ps.last_str = data.last_found;
    // Only round 0 may ask for a repeat, which limits the study to two rounds. The strings stay in
    // ps, where study_program frees them.
    if ((data.flags & STUDY_RESTUDY) && round == 0) return true;

    // Holds when the pattern is nothing but one fixed string at offset 0, without groups or
    // zero-width tests, so that finding the string is already the match. It reads the last-string
    // fields and therefore comes before S_scan_commit processes them.
    if (st->next_group == 1 && data.longest_slot == &data.fixed_str && data.last_min_start == 0 &&
        data.last_end_pos > 0 && st->zero_width_count == 0 && !(st->seen & SEEN_VERBARG) &&
        (!(st->seen & SEEN_GPOS) || (r->extflags & RXf_ANCH_GPOS)))
        r->extflags |= RXf_CHECK_ALL;
    S_scan_commit(st, &data, &ps.minlen, 0);
    ps.longest_fixed = data.fixed_str;
    ps.longest_float = data.float_str;
    Zarn_sv_free(data.last_found);
    ps.last_str = nullptr;

    // The floating string goes first because it is compared with the fixed one, which keep_fixed
    // may free and set to null.
    const STRLEN float_len = keep_floating(ps);
    const STRLEN fixed_len = keep_fixed(ps);
    choose_check(ps, fixed_len, float_len);
    return false;
}

// A program of several top-level alternatives: only a start class.  True
// when the study asks for another round.
bool study_top_branches(program_study& ps, int round) {
    compile_state* const st = ps.st;
    scan_data& data = ps.data;
    prog_node* scan = ps.pp->program + 1;
    I32 delta = 0;
    if (ps.trace & TRACE_PARSE) regtrace_printf("\nMulti Top Level\n");
    // Several alternatives share no required substring, so STUDY_SUBSTR is not requested and the
    // cleared substring record stays empty. What they can share is the set of possible first
    // characters.
    S_cl_init(st, &ps.ch_class);
    data.stclass = &ps.ch_class;
    data.last_end_pos = -1;
    I32 last_close = 0;
    data.last_close = &last_close;
    ps.result = S_study_chunk(st, &scan, &ps.minlen, &delta, ps.pp->program + 1 + st->size, &data, -1, nullptr,
                              nullptr, STUDY_CLASS_AND | STUDY_WHILEM_POS, 0);
    if ((data.flags & STUDY_RESTUDY) && round == 0) return true;
    if (!(ps.ch_class.node.flags & CLASS_EMPTY_OK) && !S_cl_is_anything(&ps.ch_class))
        install_stclass(st, &ps.ch_class);
    return false;
}

// Study rounds: a second one, from the state the emit pass left, when the
// first made tries that change what the program starts with.
void study_program(program_study& ps) {
    compile_state* const st = ps.st;
    XPVREGEXP* const r = ps.r;
    // Studying changes the state, so a copy of what the emit pass left is kept for a second round
    // to start from.
    const compile_state saved = *st;
    for (int round = 0; round < 2; round++) {
        ps.minlen = 0;
        std::memset(r->substrs, 0, sizeof(must_substrings));
        if (round == 1) {
            if (ps.trace & TRACE_OPTIMISE) regtrace_printf("Restudying\n");
            // This bit is carried over from round 0 and not from the saved copy, because joining
            // the alternatives into a trie may leave a single top-level node. The second round can
            // then take the study_single_top path.
            const U32 top = st->seen & SEEN_TOP_BRANCHES;
            *st = saved;
            st->seen = (st->seen & ~SEEN_TOP_BRANCHES) | top;
            Zarn_sv_free(ps.longest_fixed);
            Zarn_sv_free(ps.longest_float);
            Zarn_sv_free(ps.last_str);
            ps.longest_fixed = ps.longest_float = ps.last_str = nullptr;
        }
        ps.data = scan_data{};
        // Assigned, not or-ed, so anchors and search flags found by an earlier round disappear.
        // Flags that must survive have to be added after the study.
        r->extflags = st->flags | (ps.orig_flags & ~RXf_PMf_COMPILETIME);
        if (st->utf8) SvUTF8_on(ps.rx);
        ps.pp->regstclass = nullptr;
        if (st->naughtiness >= 10) r->engine_flags |= RXENG_NAUGHTY;
        ps.computed_class = false;
        const bool again = !(st->seen & SEEN_TOP_BRANCHES) ? study_single_top(ps, round)
                                                            : study_top_branches(ps, round);
        if (!again) break;
    }
}

// What the study found and the parser saw, into the program's fields.
void set_program_fields(const compile_state* st, REGEXP* rx, const program_study& ps) {
    XPVREGEXP* const r = RxBODY(rx);
    if (ps.trace & TRACE_OPTIMISE)
        regtrace_printf("minlen: %ld r->minlen:%ld\n", static_cast<long>(ps.result), static_cast<long>(ps.minlen));
    r->minlenret = ps.result;
    r->minlen = std::max(ps.minlen, ps.result);
    if (st->seen & SEEN_GPOS) r->extflags |= RXf_GPOS_SEEN;
    if (st->seen & SEEN_LOOKBEHIND) r->extflags |= RXf_LOOKBEHIND_SEEN;
    if (st->seen & SEEN_EVAL) r->extflags |= RXf_EVAL_SEEN;
    if (st->seen & SEEN_CANY) r->extflags |= RXf_CANY_SEEN;
    if (st->seen & SEEN_VERBARG) r->engine_flags |= RXENG_VERB_SEEN;
    if (st->seen & SEEN_CUTGROUP) r->engine_flags |= RXENG_CUTGROUP_SEEN;
    // The compiled pattern takes its own reference to the name table held by the compile state.
    RxPAREN_NAMES_set(rx, st->paren_names
                              ? reinterpret_cast<HV*>(SvREFCNT_inc(reinterpret_cast<SV*>(st->paren_names)))
                              : nullptr);
}

// Patterns the callers treat specially: split's single space, the empty
// pattern, a lone ^, \s+.
void mark_special_pattern(REGEXP* rx, const char* exp, STRLEN plen) {
    XPVREGEXP* const r = RxBODY(rx);
    const prog_private* const pp = static_cast<const prog_private*>(r->pprivate);
    const prog_node* const first = pp->program + 1;
    const prog_node* const after = next_node(first);
    // The branches are tested in order, and the split case comes first because it goes by the
    // pattern text alone. The others require END right after the first node, so "^" gets
    // RXf_START_ONLY while "^a" gets nothing.
    if ((r->extflags & RXf_SPLIT) && plen == 1 && exp[0] == ' ') {
        r->extflags |= RXf_SKIPWHITE | RXf_WHITE;
    } else if (ZN_regkind[first->type] == NOTHING && after && after->type == END) {
        r->extflags |= RXf_NULL;
    } else if (ZN_regkind[first->type] == BOL && after && after->type == END) {
        r->extflags |= RXf_START_ONLY;
    } else if (first->type == PLUS && first[1].type == SPACE && after && after->type == END) {
        r->extflags |= RXf_WHITE;
    }
}

// The trace's name list, the pattern calls' distances to the groups they
// call, and the capture spans.
void finish_program(compile_state* st, REGEXP* rx) {
    XPVREGEXP* const r = RxBODY(rx);
    prog_private* const pp = static_cast<prog_private*>(r->pprivate);
    pp->name_list_idx = 0;
    if constexpr (RE_TRACED) {
        if (st->paren_names) pp->name_list_idx = trace_name_list(st);
    }
    // Stores the distance in units from each call to the opening node of its group, which is
    // negative for a group opened earlier. A call at unit 9 to a group opening at unit 1 stores
    // -8, and group 0 stores 0.
    for (I32 i = st->recursion_count - 1; i >= 0; i--) {
        prog_node* const g = st->recursions[i];
        if (!g) continue;
        const U32 group = node_arg(g);
        prog_node* const open = group ? st->group_opens[group - 1] : nullptr;
        node_set_arg2(g, open ? static_cast<I32>(open - g) : 0);
    }
    // One span for each group plus one for the whole match: with 2 groups next_group is 3, giving
    // indexes 0 to 2.
    r->offs = zero_array<capture_span>(static_cast<size_t>(st->next_group));
    if constexpr (RE_TRACED) trace_final_program(rx);
}

}  // namespace

// Returns null when the parser gives up, while errors in the pattern raise an exception. Temporary
// tables and converted text go on the save stack, and no scope is opened here, so they last until
// the caller's scope ends.
REGEXP* Zarn_re_compile(SV* pattern, U32 orig_flags) {
    STRLEN plen = 0;
    char* exp = SvPV(pattern, plen);
    compile_state state{};
    compile_state* const st = &state;
    // Both fields start equal. They differ only after the parser turns on utf8 for byte text,
    // which is the signal for the restart in size_pattern.
    st->utf8 = st->orig_utf8 = SvUTF8(pattern) ? 1 : 0;
    U32 flags = 0;
    const U32 trace = regtrace_flags();
    if constexpr (RE_TRACED) {
        if (!ZN_colorset) Zarn_reginitcolors();
        trace_banner(trace, exp, plen, st->utf8);
    }
    if (!size_pattern(st, exp, plen, orig_flags, &flags, trace)) return nullptr;
    REGEXP* const rx = new_program(st, pattern, exp, plen, orig_flags, trace);
    if (!emit_program(st, rx, exp, plen, orig_flags, &flags)) return nullptr;

    program_study ps{st, rx, RxBODY(rx), static_cast<prog_private*>(RxBODY(rx)->pprivate), orig_flags, trace};
    study_program(ps);
    // Has to follow the study, as each study round overwrites extflags and would erase the bits
    // added here and in mark_special_pattern.
    set_program_fields(st, rx, ps);
    mark_special_pattern(rx, exp, plen);
    finish_program(st, rx);
    return rx;
}
