// The optimiser: one walk over the emitted program that measures it,
// collects the must-appear strings and the start class, and rewrites
// nodes in place (joined literals, shortened empty chains, cheaper loops).
#include "regex/regcomp_internal.h"
#include "regex/regtrace.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/utf8.h"
#include "base/util.h"
#include "base/util_rt.h"
#include "base/stack_guard.h"

using namespace regop;

// ---------------------------------------------------------------- start classes

void S_cl_anything(const compile_state* st, start_class* cl) {
    std::memset(cl->classflags, 0, sizeof cl->classflags);
    std::memset(cl->bitmap, 0xFF, sizeof cl->bitmap);
    cl->node.flags = CLASS_EMPTY_OK | CLASS_WIDE_ALL;
    if (st->flags & RXf_LOCALE) cl->node.flags |= CLASS_LOCALE;
}

int S_cl_is_anything(const start_class* cl) {
    for (int k = 0; k < 16; k++)
        if (bit_test(cl->classflags, 2u * k) && bit_test(cl->classflags, 2u * k + 1)) return 1;
    if (!(cl->node.flags & CLASS_WIDE_ALL)) return 0;
    for (U8 b : cl->bitmap)
        if (b != 0xFF) return 0;
    return 1;
}

void S_cl_init(const compile_state* st, start_class* cl) {
    std::memset(cl, 0, sizeof *cl);
    cl->node.type = ANYOF;
    S_cl_anything(st, cl);
}

void S_cl_init_zero(const compile_state* st, start_class* cl) {
    S_cl_init(st, cl);
    if (st->flags & RXf_LOCALE) cl->node.flags |= CLASS_LOCALE;
}

void S_cl_and(start_class* cl, const start_class* and_with) {
    const U8 cf = cl->node.flags, af = and_with->node.flags;
    if (!(cf & CLASS_NAMED) && !(af & CLASS_NAMED) && (cf & CLASS_LOCALE) == (af & CLASS_LOCALE) &&
        !(cf & CLASS_FOLD) && !(af & CLASS_FOLD)) {
        for (int i = 0; i < ANYOF_BITMAP_BYTES; i++)
            cl->bitmap[i] &= (af & CLASS_INVERT) ? static_cast<U8>(~and_with->bitmap[i]) : and_with->bitmap[i];
    }
    if (!(af & CLASS_EMPTY_OK)) cl->node.flags &= static_cast<U8>(~CLASS_EMPTY_OK);
    if ((cl->node.flags & CLASS_WIDE_ALL) && (af & CLASS_WIDE) && !(af & CLASS_INVERT)) {
        cl->node.flags = static_cast<U8>((cl->node.flags & ~CLASS_WIDE_ALL) | CLASS_WIDE);
        cl->arg = and_with->arg;
    }
    if (!(af & CLASS_INVERT)) {
        if (!(af & CLASS_WIDE_ALL)) cl->node.flags &= static_cast<U8>(~CLASS_WIDE_ALL);
        if (!(af & (CLASS_WIDE | CLASS_WIDE_ALL))) cl->node.flags &= static_cast<U8>(~CLASS_WIDE);
    }
}

void S_cl_or(const compile_state* st, start_class* cl, const start_class* or_with) {
    const U8 of = or_with->node.flags;
    const bool same_locale = (cl->node.flags & CLASS_LOCALE) == (of & CLASS_LOCALE);
    if (of & CLASS_INVERT) {
        if (same_locale && !(cl->node.flags & CLASS_FOLD) && !(of & CLASS_FOLD)) {
            for (int i = 0; i < ANYOF_BITMAP_BYTES; i++) cl->bitmap[i] |= static_cast<U8>(~or_with->bitmap[i]);
        } else {
            S_cl_anything(st, cl);
        }
    } else if (same_locale && (!(of & CLASS_FOLD) || (cl->node.flags & CLASS_FOLD))) {
        for (int i = 0; i < ANYOF_BITMAP_BYTES; i++) cl->bitmap[i] |= or_with->bitmap[i];
        if (of & CLASS_NAMED) {
            for (int i = 0; i < 4; i++) cl->classflags[i] |= or_with->classflags[i];
            cl->node.flags |= CLASS_NAMED;
        }
    } else {
        S_cl_anything(st, cl);
    }
    if (of & CLASS_EMPTY_OK) cl->node.flags |= CLASS_EMPTY_OK;
    if (((cl->node.flags & CLASS_WIDE) && (of & CLASS_WIDE) && cl->arg != or_with->arg) ||
        (of & CLASS_WIDE_ALL)) {
        cl->node.flags = static_cast<U8>((cl->node.flags | CLASS_WIDE_ALL) & ~CLASS_WIDE);
    }
}

namespace {

bool word_char(unsigned c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool space_char(unsigned c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
bool digit_char(unsigned c) { return c >= '0' && c <= '9'; }
bool vert_char(unsigned c) { return (c >= 10 && c <= 13) || c == 133; }
bool horiz_char(unsigned c) { return c == 9 || c == 32 || c == 160; }

// Keeps (and-mode) or adds (or-mode) the characters for which pred is `want`.
template <class P>
void class_restrict(start_class* cl, P pred, bool want) {
    for (unsigned c = 0; c < 256; c++)
        if (pred(c) != want) bit_clear(cl->bitmap, c);
}
template <class P>
void class_add(start_class* cl, P pred, bool want) {
    for (unsigned c = 0; c < 256; c++)
        if (pred(c) == want) bit_set(cl->bitmap, c);
}

void class_step_simple(compile_state* st, start_class* cl, const prog_node* n, bool and_mode,
                       const start_class* and_withp) {
    const bool locale = st->flags & RXf_LOCALE;
    const bool had_nl = bit_test(cl->bitmap, 10);
    const bool had_named = cl->node.flags & CLASS_NAMED;
    cl->node.flags &= static_cast<U8>(~CLASS_EMPTY_OK);
    const U8 k = ZN_regkind[n->type];
    auto named_pair = [&](unsigned set_bit, unsigned clear_bit, auto pred, bool want) {
        if (and_mode) {
            if (!locale) {
                bit_clear(cl->classflags, clear_bit);
                class_restrict(cl, pred, want);
            }
        } else if (locale) {
            bit_set(cl->classflags, set_bit);
            cl->node.flags |= CLASS_NAMED;
        } else {
            class_add(cl, pred, want);
        }
    };
    switch (k) {
    case REG_ANY:
        if (n->type == SANY) {
            if (!and_mode) S_cl_anything(st, cl);
        } else if (and_mode) {
            bit_clear(cl->bitmap, 10);
        } else {
            S_cl_anything(st, cl);
            if (!had_nl && !had_named) bit_clear(cl->bitmap, 10);
        }
        break;
    case ANYOF: {
        start_class other;
        std::memcpy(&other, n, sizeof other);
        if (and_mode) S_cl_and(cl, &other);
        else S_cl_or(st, cl, &other);
        break;
    }
    case ALNUM: named_pair(0, 1, word_char, true); break;
    case NALNUM: named_pair(1, 0, word_char, false); break;
    case SPACE: named_pair(2, 3, space_char, true); break;
    case NSPACE: named_pair(3, 2, space_char, false); break;
    case DIGIT:
        if (and_mode) {
            bit_clear(cl->classflags, 5);
            class_restrict(cl, digit_char, true);
        } else if (locale) {
            bit_set(cl->classflags, 4);
            cl->node.flags |= CLASS_NAMED;
        } else {
            class_add(cl, digit_char, true);
        }
        break;
    case NDIGIT:
        if (and_mode) {
            bit_clear(cl->classflags, 4);
            class_restrict(cl, digit_char, false);
        } else if (locale) {
            bit_set(cl->classflags, 5);
            cl->node.flags |= CLASS_NAMED;
        } else {
            class_add(cl, digit_char, false);
        }
        break;
    case VERTWS:
        if (and_mode) class_restrict(cl, vert_char, true);
        else class_add(cl, vert_char, true);
        break;
    case NVERTWS:
        if (and_mode) class_restrict(cl, vert_char, false);
        else class_add(cl, vert_char, false);
        break;
    case HORIZWS:
        if (and_mode) class_restrict(cl, horiz_char, true);
        else class_add(cl, horiz_char, true);
        break;
    case NHORIZWS:
        if (and_mode) class_restrict(cl, horiz_char, false);
        else class_add(cl, horiz_char, false);
        break;
    default:
        if (!and_mode) S_cl_anything(st, cl);
    }
    if (!and_mode && and_withp) S_cl_and(cl, and_withp);
}

UV first_char(const compile_state* st, const prog_node* n) {
    const U8* const s = reinterpret_cast<const U8*>(node_string(n));
    if (!n->flags) return 0;
    if (st->utf8 && s[0] >= 0x80) return Zarn_utf8n_to_uvuni(s, n->flags, nullptr, 0x69);
    return s[0];
}

STRLEN literal_chars(const compile_state* st, const prog_node* n) {
    const U8* const s = reinterpret_cast<const U8*>(node_string(n));
    return st->utf8 ? static_cast<STRLEN>(Zarn_utf8_length(s, s + n->flags)) : n->flags;
}

void class_step_literal(const compile_state* st, start_class* cl, const prog_node* n, bool and_mode,
                        const start_class* and_withp) {
    const UV c = first_char(st, n);
    const bool folded = n->type != EXACT;
    if (and_mode) {
        const bool compatible =
            c < 256 && ((cl->node.flags & (CLASS_NAMED | CLASS_LOCALE)) || bit_test(cl->bitmap, static_cast<unsigned>(c)) ||
                        ((folded || (cl->node.flags & CLASS_FOLD)) && bit_test(cl->bitmap, ZN_fold[c])));
        std::memset(cl->classflags, 0, sizeof cl->classflags);
        std::memset(cl->bitmap, 0, sizeof cl->bitmap);
        cl->node.flags &= static_cast<U8>(~CLASS_NAMED);
        if (!folded) {
            if (compatible) bit_set(cl->bitmap, static_cast<unsigned>(c));
            cl->node.flags &= static_cast<U8>(~CLASS_EMPTY_OK);
            if (c < 256) cl->node.flags &= static_cast<U8>(~CLASS_WIDE_ALL);
        } else if (compatible) {
            bit_set(cl->bitmap, static_cast<unsigned>(c));
            cl->node.flags &= static_cast<U8>(~CLASS_EMPTY_OK);
            cl->node.flags |= CLASS_FOLD;
            if (n->type == EXACTFL) cl->node.flags |= CLASS_LOCALE;
        }
    } else {
        if (!folded) {
            if (c < 256) bit_set(cl->bitmap, static_cast<unsigned>(c));
            else cl->node.flags |= CLASS_WIDE_ALL;
            cl->node.flags &= static_cast<U8>(~CLASS_EMPTY_OK);
        } else if (cl->node.flags & CLASS_FOLD) {
            if (c < 256) bit_set(cl->bitmap, static_cast<unsigned>(c));
            cl->node.flags &= static_cast<U8>(~CLASS_EMPTY_OK);
        }
        if (and_withp) S_cl_and(cl, and_withp);
    }
}

// Merges the literal nodes that follow scan into it.
// One optimiser trace line: "<what>>" with the node's number, description
// and successor.
void trace_study_node(compile_state* st, const char* what, const prog_node* node, U32 depth) {
    if (!st->rx_value) return;
    SV* const sv = Zarn_sv_2mortal(Zarn_newSVpvn("", 0));
    Zarn_regprop(st->rx_value, sv, node);
    const prog_node* const after = next_node(node);
    regtrace_printf("%*s%s>%3d: %s (%d)\n", static_cast<int>(2 * depth), "", what,
                    static_cast<int>(node - st->prog_start), SvPVX(sv),
                    after ? static_cast<int>(after - st->prog_start) : 0);
}

void S_join_exact(compile_state* st, prog_node* scan, I32* min, U32 depth) {
    const bool traced = (regtrace_flags() & TRACE_OPTIMISE) != 0;
    if (traced) trace_study_node(st, "join", scan, depth);
    prog_node* n = scan + 1 + string_units(scan->flags);
    prog_node* const stringend = n;
    bool merging = true;
    prog_node* cur = next_node(scan);
    prog_node* merged_end = nullptr;  // past the last literal merged in
    while (cur) {
        const U8 k = ZN_regkind[cur->type];
        if (k == NOTHING && cur->next) {
            if (cur->type == TAIL || cur > stringend) merging = false;
            if (scan->next + cur->next >= 32767) break;
            if (traced) trace_study_node(st, "skip:", cur, depth);
            scan->next = static_cast<U16>(scan->next + cur->next);
            cur = next_node(cur);
            continue;
        }
        if (merging && cur->type == scan->type && cur->next && scan->next + cur->next < 32767 &&
            cur == scan + 1 + string_units(scan->flags)) {
            const U32 total = scan->flags + cur->flags;
            if (total > 255) break;
            if (traced) trace_study_node(st, "merg", cur, depth);
            const U8 add_len = cur->flags;
            const U16 add_next = cur->next;
            std::memmove(node_string(scan) + scan->flags, node_string(cur), add_len);
            scan->next = static_cast<U16>(scan->next + add_next);
            scan->flags = static_cast<U8>(total);
            merged_end = cur + 1 + string_units(add_len);
            cur = next_node(scan);
            continue;
        }
        break;
    }
    if (traced && merged_end) trace_study_node(st, "finl", scan, depth);
    if constexpr (RE_TRACED) {
        // The dump walks units: the absorbed literals are no nodes any more.
        // (The merged literals lay next to each other: only their heads and
        // text units are in the range, and the text is not read.)
        for (prog_node* u = scan + 1 + string_units(scan->flags); u < merged_end; u++) *u = {0, OPTIMIZED, 0};
    }
    // U+0390 and U+03B0 fold to three characters (CE B9 / CF 85, then CC 88
    // CC 81); a subject can hold them as one, so the literal may match fewer.
    if (st->utf8 && scan->type == EXACTF && scan->flags >= 6) {
        static constexpr char TAIL_BYTES[] = "\xCC\x88\xCC\x81";
        const char* const str = node_string(scan);
        const U32 len = scan->flags;
        for (U32 i = 2; i + 4 <= len; i++) {
            if (std::memcmp(str + i, TAIL_BYTES, 4) != 0) continue;
            const U8 b0 = static_cast<U8>(str[i - 2]);
            const U8 b1 = static_cast<U8>(str[i - 1]);
            if ((b0 == 0xCE && b1 == 0xB9) || (b0 == 0xCF && b1 == 0x85)) *min -= 4;
        }
    }
}

// Replaces the runs of literal (or empty) alternatives of the BRANCH
// alternation from startbranch up to end by tries.
void make_tries(compile_state* st, prog_node* startbranch, prog_node* end, const prog_node* first_non_open,
                U32* study_flags, U32 depth) {
    prog_node* tail = end;
    while (tail && tail->type == TAIL) tail = next_node(tail);
    if (!tail) return;
    prog_node* run_first = nullptr;
    U8 run_type = 0;
    U32 count = 0;
    I32 made = 0;
    prog_node* made_first = nullptr;
    bool made_to_end = false;
    auto close_run = [&](prog_node* cur) {
        if (count >= 2 && (st->utf8 || run_type == EXACT)) {
            const I32 r = S_make_trie(st, startbranch, run_first, cur, tail, count, run_type, depth + 1);
            if (r) {
                made = r;
                made_first = run_first;
                made_to_end = cur == end;
            }
        }
    };
    for (prog_node* cur = startbranch; cur && cur != end; cur = next_node(cur)) {
        const U8 ot = cur[1].type;
        const bool literal = ZN_regkind[ot] == EXACT;
        const bool joins = (ot == NOTHING || (literal && (!run_first || run_type == NOTHING || run_type == ot))) &&
                           count < 65535;
        if (joins) {
            if (!run_first) {
                run_first = cur;
                run_type = ot;
            } else if (run_type == NOTHING) {
                run_type = ot;
            }
            count++;
            continue;
        }
        close_run(cur);
        if (literal) {
            run_first = cur;
            run_type = ot;
            count = 1;
        } else {
            run_first = nullptr;
            count = 0;
        }
    }
    close_run(end);
    if (!made || depth != 0) return;
    if ((made == 4 && made_first == startbranch) || made_first == first_non_open) {
        *study_flags |= STUDY_RESTUDY;
        if (made_first == startbranch && made_to_end) st->seen &= ~SEEN_TOP_BRANCHES;
    }
}

struct study_frame {
    prog_node* resume;
    prog_node* last;
    I32 stopparen;
    study_frame* prev;
    bool is_call;  // the walk through a called group (or the whole program)
};

}  // namespace

// ---------------------------------------------------------------- commit

namespace {

const char* study_text(SV* sv) { return sv && SvPOK(sv) && SvPVX(sv) ? SvPVX(sv) : ""; }

// The optimiser's view of the study data (bits 0x2 and 0x100000 together):
// positions, flags, the strings found so far.
void trace_study_data(const scan_data* data, const char* what, int indent, bool inf) {
    if (!data || (regtrace_flags() & (TRACE_OPTIMISE | TRACE_OPTIMISE_MORE)) != (TRACE_OPTIMISE | TRACE_OPTIMISE_MORE))
        return;
    regtrace_printf("%*s%sPos:%ld/%ld Flags: 0x%lX Whilem_c: %ld Lcp: %ld %s", indent, "", what,
                    static_cast<long>(data->min_pos), static_cast<long>(data->pos_slack),
                    static_cast<unsigned long>(static_cast<U32>(data->flags)), static_cast<long>(data->whilem_count),
                    static_cast<long>(data->last_close ? *data->last_close : -1), inf ? "INF " : "");
    if (data->last_found)
        regtrace_printf("Last:'%s' %ld:%ld/%ld %sFixed:'%s' @ %ld %sFloat: '%s' @ %ld/%ld", study_text(data->last_found),
                        static_cast<long>(data->last_end_pos), static_cast<long>(data->last_min_start),
                        static_cast<long>(data->last_max_start), data->longest_slot == &data->fixed_str ? "*" : "",
                        study_text(data->fixed_str), static_cast<long>(data->fixed_offset),
                        data->longest_slot == &data->float_str ? "*" : "", study_text(data->float_str),
                        static_cast<long>(data->float_min), static_cast<long>(data->float_max));
    regtrace_printf("\n");
}

}  // namespace

void S_scan_commit(compile_state* st, scan_data* data, I32* minlenp, int unbounded) {
    const bool utf8 = SvUTF8(data->last_found);
    const STRLEN l = utf8 ? static_cast<STRLEN>(Zarn_utf8_length(reinterpret_cast<U8*>(SvPVX(data->last_found)),
                                                                reinterpret_cast<U8*>(SvEND(data->last_found))))
                          : SvCUR(data->last_found);
    SV* const longest = *data->longest_slot;
    const STRLEN old = longest ? (SvUTF8(longest) ? static_cast<STRLEN>(Zarn_utf8_length(
                                                        reinterpret_cast<U8*>(SvPVX(longest)),
                                                        reinterpret_cast<U8*>(SvEND(longest))))
                                                  : SvCUR(longest))
                               : 0;
    const I32 last_bits = data->flags & (SF_LAST_AT_EOS | SF_LAST_AT_MEOL);
    if (l > old || (l == old && last_bits)) {
        Zarn_sv_setsv(longest, data->last_found);
        if (data->longest_slot == &data->fixed_str) {
            data->fixed_offset = l ? data->last_min_start : data->min_pos;
            data->flags = (data->flags & ~(SF_FIXED_AT_EOS | SF_FIXED_AT_MEOL)) |
                          (last_bits ? (last_bits << 2) : 0);
            data->fixed_minlen = minlenp;
            data->fixed_lookbehind = 0;
        } else {
            data->float_min = l ? data->last_min_start : data->min_pos;
            I64 mx = l ? data->last_max_start : static_cast<I64>(data->min_pos) + data->pos_slack;
            if (unbounded || mx < 0 || mx > OFFSET_INFINITY) mx = OFFSET_INFINITY;
            data->float_max = static_cast<I32>(mx);
            data->flags = (data->flags & ~(SF_FLOAT_AT_EOS | SF_FLOAT_AT_MEOL)) |
                          (last_bits ? (last_bits << 4) : 0);
            data->float_minlen = minlenp;
            data->float_lookbehind = 0;
        }
    }
    SvCUR(data->last_found) = 0;
    if (SvPVX(data->last_found)) SvPVX(data->last_found)[0] = '\0';
    data->last_end_pos = -1;
    data->flags &= ~(SF_LAST_AT_EOS | SF_LAST_AT_MEOL);
    if constexpr (RE_TRACED) trace_study_data(data, "commit: ", 0, unbounded != 0);
    (void)st;
}

// ---------------------------------------------------------------- the walk

namespace {

I32 sat_add(I64 a, I64 b) {
    const I64 s = a + b;
    return s >= OFFSET_INFINITY ? OFFSET_INFINITY : s < -OFFSET_INFINITY ? -OFFSET_INFINITY : static_cast<I32>(s);
}

// A fixed string repeated by a counted loop grows with the product of the
// counts of nested loops; beyond this length it is not repeated (the loop
// is then accounted for as one whose text is not fixed).
constexpr STRLEN max_fixed_repeat = STRLEN(1) << 20;

bool repeat_fits(SV* found, SV* part, I32 count) {
    const STRLEN add = SvCUR(part);
    if (count <= 1 || add == 0) return true;
    const STRLEN room = max_fixed_repeat - std::min(SvCUR(found), max_fixed_repeat);
    return add <= room / static_cast<STRLEN>(count - 1);
}

}  // namespace

I32 S_study_chunk(compile_state* st, prog_node** scanp, I32* minlenp, I32* deltap, prog_node* last,
                  scan_data* data, I32 stopparen, U8* recursed, start_class* and_withp, U32 flags,
                  U32 depth) {
    // Groups and loops are studied one level deeper each.
    if (c_stack_low()) regcomp_fail(st, "Groups nested too deeply");
    prog_node* scan = *scanp;
    I64 min = 0, delta = 0;
    bool is_inf = false;
    bool is_inf_internal = false;
    const bool collecting_base = (flags & STUDY_SUBSTR) && data;
    bool inf_ctx = collecting_base && (data->flags & SF_INFINITE);
    I32 whole_group = scan && scan->type == OPEN ? static_cast<I32>(node_arg(scan)) : 0;
    I32 groups_seen = 0;
    I64 accept_min = OFFSET_INFINITY;
    start_class and_with_store;
    study_frame* frame = nullptr;
    // At the top, tries made at the pattern's first real node ask for a
    // second study round.
    prog_node* first_non_open = nullptr;
    if (depth == 0) {
        first_non_open = scan;
        while (first_non_open && first_non_open->type == OPEN) first_non_open = next_node(first_non_open);
    }

    auto collecting = [&]() { return (flags & STUDY_SUBSTR) && data; };
    // Node rewrites that a walk outside a pattern call must not find half done.
    auto may_rewrite = [&]() { return st->study_call_depth == 0; };
    auto classing = [&]() { return (flags & (STUDY_CLASS_AND | STUDY_CLASS_OR)) && data && data->stclass; };
    auto stop_class = [&]() { flags &= ~(STUDY_CLASS_AND | STUDY_CLASS_OR); };
    auto to_or_mode = [&](const start_class* optional_part) {
        if (!and_withp) {
            and_withp = &and_with_store;
        }
        std::memcpy(and_withp, data->stclass, sizeof *and_withp);
        std::memcpy(data->stclass, optional_part, sizeof *data->stclass);
        data->stclass->node.flags |= CLASS_EMPTY_OK;
        flags = (flags & ~STUDY_CLASS_AND) | STUDY_CLASS_OR;
    };
    auto unbounded_varies = [&]() {
        if (collecting()) {
            S_scan_commit(st, data, minlenp, 1);
            data->longest_slot = &data->float_str;
        }
        is_inf = is_inf_internal = true;
        inf_ctx = inf_ctx || collecting();
        if (classing() && (flags & STUDY_CLASS_OR)) S_cl_anything(st, data->stclass);
        stop_class();
    };

    const U32 trace = regtrace_flags();
    for (;;) {
        while (scan && scan->type != END && scan < last) {
            const U8 t = scan->type;
            const U8 k = ZN_regkind[t];
            I32 fold_shrink = 0;
            if constexpr (RE_TRACED) trace_study_data(data, "Peep:", static_cast<int>(2 * depth), inf_ctx);
            if (trace & TRACE_OPTIMISE) trace_study_node(st, "Peep", scan, depth);
            if (k == EXACT) S_join_exact(st, scan, &fold_shrink, depth);
            // Short cut over empty nodes.
            if (t != CURLYX) {
                const bool by_arg = reg_off_by_arg[t];
                U64 sum = node_next_distance(scan);
                prog_node* n = next_node(scan);
                while (n && ((ZN_regkind[n->type] == NOTHING && n->next) ||
                             (n->type == LONGJMP && node_arg(n)))) {
                    const U64 add = node_next_distance(n);
                    if (sum + add >= (by_arg ? 0x7FFFFFFFull : 65535ull)) break;
                    sum += add;
                    n = next_node(n);
                }
                if (sum) {
                    if (by_arg) node_set_arg(scan, static_cast<U32>(sum));
                    else scan->next = static_cast<U16>(sum);
                }
            }

            prog_node* const nx = next_node(scan);
            if ((t == BRANCH || t == BRANCHJ || t == IFTHEN) && nx &&
                (nx->type == t || nx->type == IFTHEN || t == IFTHEN)) {
                // Alternation.
                if (collecting()) S_scan_commit(st, data, minlenp, 0);
                start_class accum;
                const bool cls = classing();
                if (cls) S_cl_init_zero(st, &accum);
                I64 min1 = OFFSET_INFINITY, max1 = 0;
                int branches = 0;
                prog_node* b = scan;
                while (b && b->type == t) {
                    scan_data sub{};
                    I32 dummy_close = 0;
                    sub.whilem_count = data ? data->whilem_count : 0;
                    sub.last_close = data ? data->last_close : &dummy_close;
                    sub.pos_slack = static_cast<I32>(std::min<I64>(delta, OFFSET_INFINITY));
                    start_class this_class;
                    U32 f = flags & STUDY_WHILEM_POS;
                    if (cls) {
                        S_cl_init(st, &this_class);
                        sub.stclass = &this_class;
                        f |= STUDY_CLASS_AND;
                    }
                    prog_node* body = b + (t == BRANCH ? 1 : 2);
                    prog_node* const next_b = next_node(b);
                    I32 d = 0;
                    I32 mn = S_study_chunk(st, &body, minlenp, &d, next_b ? next_b : last, &sub, stopparen,
                                           recursed, nullptr, f, depth + 1);
                    if (mn < min1) min1 = mn;
                    // An unbounded alternative (a recursion, a star) leaves
                    // no bound on where what follows the alternation starts.
                    if (d == OFFSET_INFINITY) {
                        is_inf = is_inf_internal = true;
                        max1 = OFFSET_INFINITY;
                    } else if (mn + static_cast<I64>(d) > max1) {
                        max1 = mn + static_cast<I64>(d);
                    }
                    if (sub.flags & (SF_HAS_GROUP | SF_IS_GROUP)) groups_seen++;
                    if (data) {
                        data->flags |= sub.flags & (SF_HAS_CODE | SF_HAS_VERB);
                        data->whilem_count = sub.whilem_count;
                        if (sub.flags & STUDY_ACCEPT) {
                            if (min + mn < accept_min) accept_min = min + mn;
                            data->flags |= STUDY_ACCEPT;
                            flags &= ~STUDY_SUBSTR;
                        }
                    }
                    if (cls) S_cl_or(st, &accum, &this_class);
                    branches++;
                    b = next_b;
                }
                if (t == IFTHEN && branches < 2) min1 = 0;
                if (min1 == OFFSET_INFINITY) min1 = 0;
                if (max1 < min1) max1 = min1;
                if (collecting()) {
                    data->min_pos = sat_add(data->min_pos, min1);
                    data->pos_slack = sat_add(data->pos_slack, max1 - min1);
                    if (max1 != min1 || inf_ctx) data->longest_slot = &data->float_str;
                }
                min += min1;
                delta += max1 - min1;
                if (cls) {
                    if (flags & STUDY_CLASS_OR) {
                        S_cl_or(st, data->stclass, &accum);
                        if (min1) {
                            if (and_withp) S_cl_and(data->stclass, and_withp);
                            stop_class();
                        }
                    } else if (min1) {
                        S_cl_and(data->stclass, &accum);
                        stop_class();
                    } else {
                        to_or_mode(&accum);
                    }
                }
                if (t == BRANCH && regcomp_trie_maxbuf() >= 0 && may_rewrite())
                    make_tries(st, scan, b, first_non_open, &flags, depth);
                scan = b;
                continue;
            }
            if (t == BRANCH) {
                scan = scan + 1;
                continue;
            }
            if (t == BRANCHJ) {
                scan = scan + 2;
                continue;
            }
            if (t == SUSPEND) {
                study_frame* const f = new study_frame{nx, last, stopparen, frame, false};
                frame = f;
                last = nx;
                scan = scan + 2;
                continue;
            }
            if (t == GOSUB || t == GOSTART) {
                // A pattern call is studied through the group it calls (the
                // whole program for GOSTART), once per walk: a group met
                // again is recursive and its width unknown.
                I32 paren = 0;
                prog_node* body = nullptr;
                prog_node* body_end = nullptr;
                if (t == GOSUB) {
                    paren = static_cast<I32>(node_arg(scan));
                    if (st->recursions) {
                        const I32 idx = node_arg2(scan);
                        if (idx >= 0 && idx < st->recursion_count) st->recursions[idx] = scan;
                    }
                    if (st->group_opens && paren >= 1 && paren < st->next_group) {
                        body = st->group_opens[paren - 1];
                        body_end = st->group_closes[paren - 1];
                    }
                } else {
                    body = st->prog_start + 1;
                    body_end = st->opend;
                }
                if (!recursed) {
                    const size_t bytes = (static_cast<size_t>(st->next_group) >> 3) + 1;
                    recursed = static_cast<U8*>(Zarn_safesyscalloc(bytes, 1));
                    Zarn_save_freepv(reinterpret_cast<char*>(recursed));
                }
                const unsigned bit = static_cast<unsigned>(paren) + 1;
                if (!body || !body_end || bit_test(recursed, bit)) {
                    unbounded_varies();
                    scan = nx;
                    continue;
                }
                bit_set(recursed, bit);
                frame = new study_frame{nx, last, stopparen, frame, true};
                ++st->study_call_depth;
                last = body_end;
                stopparen = paren;
                scan = body;
                continue;
            }
            if (t == EXACT) {
                const I64 l = static_cast<I64>(literal_chars(st, scan));
                min += l;
                if (fold_shrink) min = std::max<I64>(min + fold_shrink, 0);
                if (collecting()) {
                    if (data->last_end_pos == -1) {
                        data->last_min_start = data->min_pos;
                        data->last_max_start = inf_ctx ? OFFSET_INFINITY : sat_add(data->min_pos, data->pos_slack);
                    }
                    Zarn_sv_catpvn(data->last_found, node_string(scan), scan->flags);
                    if (st->utf8) SvUTF8_on(data->last_found);
                    data->last_end_pos = sat_add(data->min_pos, l);
                    data->min_pos = sat_add(data->min_pos, l);
                    data->flags &= ~(SF_LAST_AT_EOS | SF_LAST_AT_MEOL);
                }
                if (classing()) class_step_literal(st, data->stclass, scan, flags & STUDY_CLASS_AND, and_withp);
                stop_class();
            } else if (k == EXACT) {
                if (collecting()) S_scan_commit(st, data, minlenp, 0);
                const I64 l = static_cast<I64>(literal_chars(st, scan));
                min += l;
                if (fold_shrink) min = std::max<I64>(min + fold_shrink, 0);
                if (collecting()) data->min_pos = sat_add(data->min_pos, l);
                if (classing()) class_step_literal(st, data->stclass, scan, flags & STUDY_CLASS_AND, and_withp);
                stop_class();
            } else if (t == STAR || t == PLUS || k == CURLY) {
                I32 mincount, maxcount;
                prog_node* operand;
                if (t == STAR || t == PLUS) {
                    mincount = t == PLUS ? 1 : 0;
                    maxcount = REG_INFTY;
                    operand = scan + 1;
                    if (!classing() && !(t == PLUS && collecting() && operand->type == EXACT)) {
                        if (t == PLUS) {
                            min += 1;
                            if (collecting()) data->min_pos = sat_add(data->min_pos, 1);
                        }
                        is_inf = is_inf_internal = true;
                        if (collecting()) {
                            S_scan_commit(st, data, minlenp, 1);
                            data->longest_slot = &data->float_str;
                            inf_ctx = true;
                        }
                        for (prog_node* n2 = next_node(scan);
                             n2 && ZN_regkind[n2->type] == NOTHING && n2->next && scan->next + n2->next < 65535;
                             n2 = next_node(scan))
                            scan->next = static_cast<U16>(scan->next + n2->next);
                        scan = next_node(scan);
                        continue;
                    }
                } else {
                    const prog_arg_minmax mm = node_minmax(scan);
                    mincount = mm.min;
                    maxcount = mm.max;
                    if ((t == CURLYN || t == CURLYM) && stopparen > 0 &&
                        static_cast<I32>(scan->flags) == stopparen)
                        mincount = maxcount = 1;
                    operand = scan + 2;
                }
                if (t == CURLYX) scan->flags = data && data->last_close ? static_cast<U8>(std::min(*data->last_close, 255)) : 0;
                if (collecting() && mincount == 0) S_scan_commit(st, data, minlenp, 0);
                const I32 pos_before = collecting() ? data->min_pos : 0;
                const I32 saved_flags = data ? data->flags : 0;
                if (data) {
                    data->flags &= ~(SF_HAS_GROUP | SF_IS_GROUP | SF_HAS_CODE | SF_HAS_VERB | STUDY_ACCEPT);
                    if (inf_ctx) data->flags |= SF_INFINITE;
                }
                start_class this_class;
                start_class* const saved_class = data ? data->stclass : nullptr;
                const bool cls = classing();
                U32 f = 0;
                if (cls) {
                    S_cl_init(st, &this_class);
                    data->stclass = &this_class;
                    f |= STUDY_CLASS_AND;
                }
                if (maxcount == REG_INFTY || maxcount == mincount + 1) f |= flags & STUDY_WHILEM_POS;
                if (mincount && collecting()) f |= STUDY_SUBSTR;
                prog_node* op = operand;
                I32 deltanext = 0;
                prog_node* const op_last = t == CURLYX ? last : (t == STAR || t == PLUS) ? operand + 1 + 0 : last;
                (void)op_last;
                const I32 minnext = S_study_chunk(st, &op, minlenp, &deltanext,
                                                  (t == STAR || t == PLUS || t == CURLY) ? next_node(scan) : last,
                                                  data, stopparen, recursed, nullptr, f, depth + 1);
                if (data) data->stclass = saved_class;
                // An ACCEPT in the body may end the match in the first pass:
                // the match can be as short as the way to it, and nothing
                // after the loop is required.
                const bool body_accepts = data && (data->flags & STUDY_ACCEPT);
                // A verb in the body must be met again when the match backs
                // into the loop, which a fixed-length loop does not do; nor
                // does it keep the alternatives a pass took, where a later
                // (*THEN) goes back to.
                const bool body_needs_states = data && ((data->flags & SF_HAS_VERB) || (st->seen & SEEN_CUTGROUP));
                if (body_accepts) {
                    if (min + minnext < accept_min) accept_min = min + minnext;
                    if (collecting()) S_scan_commit(st, data, minlenp, 0);
                    flags &= ~STUDY_SUBSTR;
                }
                if (cls) {
                    if (mincount == 0 || minnext == 0) {
                        if (flags & STUDY_CLASS_OR) S_cl_or(st, data->stclass, &this_class);
                        else to_or_mode(&this_class);
                    } else {
                        if (flags & STUDY_CLASS_OR) {
                            S_cl_or(st, data->stclass, &this_class);
                            if (and_withp) S_cl_and(data->stclass, and_withp);
                        } else {
                            S_cl_and(data->stclass, &this_class);
                        }
                        stop_class();
                    }
                }
                if ((mincount || operand->type == EVAL || maxcount != 1) && minnext == 0 && deltanext == 0 &&
                    data && !(data->flags & (SF_HAS_GROUP | SF_IS_GROUP)) && maxcount <= REG_INFTY / 3) {
                    char* const save = st->parse;
                    st->parse = st->text_end;
                    regcomp_warn_at(st, packWARN(WARN_REGEXP), "Quantifier unexpected on zero-length expression");
                    st->parse = save;
                }
                min += static_cast<I64>(minnext) * mincount;
                const bool inf_here = (maxcount == REG_INFTY && minnext + static_cast<I64>(deltanext) > 0) ||
                                      deltanext == OFFSET_INFINITY;
                if (inf_here) is_inf = is_inf_internal = true;
                else delta += (minnext + static_cast<I64>(deltanext)) * maxcount - static_cast<I64>(minnext) * mincount;

                // Cheaper forms of a general loop.  A loop over one group
                // keeps its general form when the pattern calls groups: the
                // cheaper forms drop the group's OPEN and CLOSE, where a call
                // into the group must start and return.
                const bool group_may_be_called = (st->seen & SEEN_RECURSE) != 0;
                if (t == CURLYX && data && (data->flags & SF_IS_GROUP) && !(data->flags & SF_HAS_CODE) &&
                    deltanext == 0 && minnext == 1 && !group_may_be_called && may_rewrite()) {
                    prog_node* const open = operand;
                    prog_node* const content = open + 2;
                    prog_node* const cn = next_node(content);
                    if (open->type == OPEN && cn && cn->type == CLOSE &&
                        (is_simple_type(content->type) || (ZN_regkind[content->type] == EXACT && content->flags == 1))) {
                        // Read before the traced build clears the OPEN's argument unit.
                        const U32 group = node_arg(open);
                        scan->type = CURLYN;
                        scan->flags = static_cast<U8>(group);
                        open->type = NOTHING;
                        open->next = 0;
                        if constexpr (RE_TRACED) {
                            // The dump walks units: leave no stale node behind.
                            for (prog_node* u : {open + 1, cn, cn + 1}) *u = {0, OPTIMIZED, 0};
                            content->next = 0;
                        }
                        if (st->group_opens && group >= 1) {
                            st->group_opens[group - 1] = scan;
                            st->group_closes[group - 1] = cn + 2;
                        }
                    }
                }
                if (scan->type == CURLYX && data && !(data->flags & SF_HAS_GROUP) && !(data->flags & SF_HAS_CODE) &&
                    deltanext == 0 && minnext != 0 && !((data->flags & SF_IS_GROUP) && group_may_be_called) &&
                    !body_accepts && !body_needs_states && may_rewrite()) {
                    prog_node* w = operand;
                    prog_node* before_w = nullptr;
                    while (w && w->type != WHILEM) {
                        before_w = w;
                        w = next_node(w);
                    }
                    if (w) {
                        scan->type = CURLYM;
                        w->type = SUCCEED;
                        if (data->flags & SF_IS_GROUP) {
                            if (!before_w || before_w->type != CLOSE) regcomp_fail(st, "Panic opt close");
                            scan->flags = static_cast<U8>(node_arg(before_w));
                            operand->type = OPTIMIZED;
                            before_w->type = OPTIMIZED;
                            if constexpr (RE_TRACED) {
                                // The dump walks units: the argument units
                                // of the former OPEN and CLOSE read as nodes.
                                for (prog_node* arg_unit : {operand + 1, before_w + 1}) *arg_unit = {0, OPTIMIZED, 0};
                            }
                            // Without the group the body's literals may join.
                            prog_node* again = operand;
                            I32 again_delta = 0;
                            S_study_chunk(st, &again, minlenp, &again_delta, before_w, nullptr, stopparen, recursed,
                                          nullptr, 0, depth + 1);
                        } else {
                            scan->flags = 0;
                        }
                    }
                }
                if (scan->type == CURLYX && (flags & STUDY_WHILEM_POS) && maxcount == REG_INFTY && data) {
                    data->whilem_count++;
                    if (data->whilem_count < 16) {
                        prog_node* w = next_node(scan);
                        if (w) {
                            prog_node* wm = w - 1;
                            if (wm->type == NOTHING) {
                                prog_node* const lj = next_node(w);
                                if (lj) wm = lj - 1;
                            }
                            if (wm->type == WHILEM)
                                wm->flags = static_cast<U8>(data->whilem_count | (st->loop_count << 4));
                        }
                    }
                }
                if (data && (data->flags & (SF_HAS_GROUP | SF_IS_GROUP))) groups_seen++;

                if (collecting()) {
                    const I32 counted = mincount ? 1 : 0;
                    SV* last_part = nullptr;
                    if (data->last_end_pos > 0 && mincount) {
                        const I32 b = std::max(pos_before, data->last_min_start);
                        const STRLEN off = static_cast<STRLEN>(b - data->last_min_start);
                        if (off <= SvCUR(data->last_found)) {
                            last_part = Zarn_newSVpvn(SvPVX(data->last_found) + off, SvCUR(data->last_found) - off);
                            if (SvUTF8(data->last_found)) SvUTF8_on(last_part);
                        }
                        if (deltanext == 0 && pos_before == b && last_part &&
                            repeat_fits(data->last_found, last_part, mincount)) {
                            for (I32 i = 1; i < mincount; i++) Zarn_sv_catsv(data->last_found, last_part);
                            data->last_end_pos = sat_add(data->last_end_pos,
                                                         static_cast<I64>(SvCUR(last_part)) * (mincount - 1));
                        } else {
                            data->last_min_start = sat_add(data->last_min_start, static_cast<I64>(minnext) * (mincount - 1));
                            data->last_max_start = inf_ctx ? OFFSET_INFINITY
                                                           : sat_add(data->last_max_start,
                                                                     static_cast<I64>(maxcount - 1) * (static_cast<I64>(minnext) + data->pos_slack));
                        }
                    }
                    data->min_pos = sat_add(data->min_pos, static_cast<I64>(minnext) * (mincount - counted));
                    data->pos_slack = sat_add(data->pos_slack,
                                              inf_here ? OFFSET_INFINITY
                                                       : (minnext + static_cast<I64>(deltanext)) * maxcount -
                                                             static_cast<I64>(minnext) * mincount -
                                                             static_cast<I64>(counted) * deltanext);
                    if (mincount != maxcount) {
                        S_scan_commit(st, data, minlenp, inf_here);
                        if (mincount && last_part) {
                            Zarn_sv_setsv(data->last_found, last_part);
                            data->last_end_pos = data->min_pos;
                            data->last_min_start = data->min_pos - static_cast<I32>(SvCUR(last_part));
                            data->last_max_start = inf_ctx ? OFFSET_INFINITY
                                                           : sat_add(data->min_pos, data->pos_slack - static_cast<I64>(SvCUR(last_part)));
                        }
                        data->longest_slot = &data->float_str;
                    }
                    Zarn_sv_free(last_part);
                }
                if (data) data->flags = (data->flags & ~SF_HAS_CODE) | (saved_flags & SF_HAS_CODE) |
                                        (saved_flags & ~(SF_HAS_GROUP | SF_IS_GROUP | SF_HAS_CODE | SF_INFINITE) & 0);
                if (data && !(saved_flags & SF_INFINITE)) data->flags &= ~SF_INFINITE;
                if (data) data->flags |= saved_flags & (STUDY_ACCEPT | SF_HAS_VERB);
                if (scan->type != CURLYX) {
                    prog_node* n2 = next_node(scan);
                    while (n2 && ZN_regkind[n2->type] == NOTHING && n2->next && scan->next + n2->next < 65535) {
                        scan->next = static_cast<U16>(scan->next + n2->next);
                        n2 = next_node(n2);
                    }
                }
            } else if (t == WHILEM) {
                break;
            } else if (is_varies_type(t) || (t == LOGICAL && scan->flags == 2)) {
                unbounded_varies();
            } else if (t == LNBREAK) {
                min += 1;
                delta += 1;
                if (collecting()) {
                    S_scan_commit(st, data, minlenp, 0);
                    data->min_pos = sat_add(data->min_pos, 1);
                    data->pos_slack = sat_add(data->pos_slack, 1);
                    data->longest_slot = &data->float_str;
                }
                if (classing()) {
                    start_class* const cl = data->stclass;
                    cl->node.flags &= static_cast<U8>(~CLASS_EMPTY_OK);
                    if (flags & STUDY_CLASS_AND) class_restrict(cl, vert_char, true);
                    else {
                        class_add(cl, vert_char, true);
                        if (and_withp) S_cl_and(cl, and_withp);
                    }
                }
                stop_class();
            } else if (t == FOLDCHAR) {
                stop_class();
                const I32 d = node_arg(scan) == 0xDF ? 1 : 2;
                min += 1;
                delta += d;
                if (collecting()) {
                    S_scan_commit(st, data, minlenp, 0);
                    data->min_pos = sat_add(data->min_pos, 1);
                    data->pos_slack = sat_add(data->pos_slack, d);
                    data->longest_slot = &data->float_str;
                }
            } else if (is_simple_type(t)) {
                if (collecting()) {
                    S_scan_commit(st, data, minlenp, 0);
                    data->min_pos = sat_add(data->min_pos, 1);
                }
                min += 1;
                if (classing()) class_step_simple(st, data->stclass, scan, flags & STUDY_CLASS_AND, and_withp);
                stop_class();
            } else if (k == EOL && collecting()) {
                data->flags |= t == MEOL ? SF_LAST_AT_MEOL : SF_LAST_AT_EOS;
            } else if ((t == IFMATCH || t == UNLESSM) && (scan->flags || data || classing())) {
                scan_data sub{};
                I32 dummy_close = 0;
                sub.whilem_count = data ? data->whilem_count : 0;
                sub.last_close = data ? data->last_close : &dummy_close;
                start_class this_class;
                U32 f = flags & STUDY_WHILEM_POS;
                const bool cls = classing() && t == IFMATCH && !scan->flags;
                if (cls) {
                    S_cl_init(st, &this_class);
                    sub.stclass = &this_class;
                    f |= STUDY_CLASS_AND;
                }
                prog_node* body = scan + 2;
                I32 d = 0;
                const I32 mn = S_study_chunk(st, &body, minlenp, &d, last, &sub, stopparen, recursed, nullptr, f,
                                             depth + 1);
                if (scan->flags) {
                    if (d) regcomp_fail(st, "Variable length lookbehind not implemented");
                    if (mn > 255) {
                        regcomp_prepare_croak(st);
                        const I32 len = static_cast<I32>(st->text_end - st->pattern);
                        Zarn_croak("Lookbehind longer than %lu not implemented in regex m/%.*s%s/", 255ul,
                                   static_cast<int>(len > 127 ? 117 : len), st->pattern, len > 127 ? "..." : "");
                    }
                    scan->flags = static_cast<U8>(mn);
                }
                if (data) {
                    if (sub.flags & (SF_HAS_GROUP | SF_IS_GROUP)) groups_seen++;
                    data->flags |= sub.flags & SF_HAS_CODE;
                    data->whilem_count = sub.whilem_count;
                }
                if (cls) {
                    if (flags & STUDY_CLASS_OR) {
                        S_cl_init(st, data->stclass);
                    } else {
                        const U8 was_empty_ok = data->stclass->node.flags & CLASS_EMPTY_OK;
                        S_cl_and(data->stclass, &this_class);
                        data->stclass->node.flags |= was_empty_ok;
                    }
                }
            } else if (t == OPEN) {
                if (static_cast<I32>(node_arg(scan)) != stopparen) groups_seen++;
            } else if (t == CLOSE) {
                if (static_cast<I32>(node_arg(scan)) == stopparen) break;
                if (static_cast<I32>(node_arg(scan)) == whole_group && nx && nx->type != WHILEM && nx < last)
                    whole_group = 0;
                if (data && data->last_close) *data->last_close = static_cast<I32>(node_arg(scan));
            } else if (t == EVAL) {
                if (data) data->flags |= SF_HAS_CODE;
            } else if (k == VERB) {
                if (data) data->flags |= SF_HAS_VERB;
            } else if (k == ENDLIKE) {
                if (collecting()) {
                    S_scan_commit(st, data, minlenp, 0);
                    flags &= ~STUDY_SUBSTR;
                }
                if (t == ACCEPT && data) {
                    data->flags |= STUDY_ACCEPT;
                    if (min < accept_min) accept_min = min;
                }
                // The match may end here: what follows says nothing about
                // the characters a match starts with.
                if (t == ACCEPT && classing()) {
                    S_cl_anything(st, data->stclass);
                    stop_class();
                }
            } else if (t == GPOS) {
                if (delta == 0 && !inf_ctx && (!data || data->pos_slack == 0) &&
                    !(st->rx->extflags & RXf_GPOS_FLOAT)) {
                    if (!(st->rx->extflags & RXf_ANCH) && collecting()) st->rx->extflags |= RXf_ANCH_GPOS;
                    if (st->rx->gpos_offset < min) st->rx->gpos_offset = static_cast<U32>(min);
                } else {
                    st->rx->extflags |= RXf_GPOS_FLOAT;
                    st->rx->gpos_offset = 0;
                }
            } else if (k == TRIE) {
                if (collecting()) S_scan_commit(st, data, minlenp, 0);
                trie_data* const trie = static_cast<trie_data*>(st->rx_private->data->data[node_arg(scan)]);
                const I64 wmin = static_cast<I64>(std::min<U64>(trie->min_len, OFFSET_INFINITY));
                const I64 wmax = static_cast<I64>(std::min<U64>(trie->max_len, OFFSET_INFINITY));
                I64 min1 = wmin, max1 = wmax;
                if (trie->jump) {
                    // Each word is an alternative: its literal, then what
                    // follows it up to the next BRANCH.
                    min1 = OFFSET_INFINITY;
                    max1 = 0;
                    prog_node* bound = scan + trie->jump[0];
                    bool past_first_jump = false;
                    for (U32 w = 1; w <= trie->word_count; w++) {
                        I32 minnext = 0, deltanext = 0;
                        if (trie->jump[w]) {
                            past_first_jump = true;
                            scan_data sub{};
                            I32 dummy_close = 0;
                            sub.whilem_count = data ? data->whilem_count : 0;
                            sub.last_close = data ? data->last_close : &dummy_close;
                            sub.pos_slack = static_cast<I32>(std::min<I64>(delta, OFFSET_INFINITY));
                            prog_node* body = scan + trie->jump[w];
                            minnext = S_study_chunk(st, &body, minlenp, &deltanext, bound, &sub, stopparen, recursed,
                                                    nullptr, flags & STUDY_WHILEM_POS, depth + 1);
                            if (sub.flags & (SF_HAS_GROUP | SF_IS_GROUP)) groups_seen++;
                            if (data) {
                                data->flags |= sub.flags & (SF_HAS_CODE | SF_HAS_VERB);
                                data->whilem_count = sub.whilem_count;
                                if (sub.flags & STUDY_ACCEPT) {
                                    if (min + minnext + wmin < accept_min) accept_min = min + minnext + wmin;
                                    data->flags |= STUDY_ACCEPT;
                                    flags &= ~STUDY_SUBSTR;
                                }
                            }
                        }
                        if (past_first_jump && bound->type == BRANCH) bound = next_node(bound);
                        if (minnext + wmin < min1) min1 = minnext + wmin;
                        // An unbounded continuation (a star, a recursion)
                        // leaves no bound on where what follows starts.
                        if (deltanext == OFFSET_INFINITY) {
                            is_inf = is_inf_internal = true;
                            max1 = OFFSET_INFINITY;
                        } else if (minnext + static_cast<I64>(deltanext) + wmax > max1) {
                            max1 = minnext + static_cast<I64>(deltanext) + wmax;
                        }
                    }
                    if (max1 < min1) max1 = min1;
                }
                if (collecting()) {
                    data->min_pos = sat_add(data->min_pos, min1);
                    data->pos_slack = sat_add(data->pos_slack, max1 - min1);
                    if (max1 != min1 || inf_ctx) data->longest_slot = &data->float_str;
                }
                min += min1;
                delta += max1 - min1;
                // The words themselves are not in any class this walk
                // computes, so the class can only become match-anything.
                if (classing()) {
                    if (flags & STUDY_CLASS_OR) S_cl_anything(st, data->stclass);
                    stop_class();
                }
            }
            scan = next_node(scan);
        }
        if (!frame) break;
        scan = frame->resume;
        last = frame->last;
        stopparen = frame->stopparen;
        if (frame->is_call) --st->study_call_depth;
        study_frame* const prev = frame->prev;
        delete frame;
        frame = prev;
    }

    if constexpr (RE_TRACED) trace_study_data(data, "pre-fin:", static_cast<int>(2 * depth), inf_ctx);
    *scanp = scan;
    *deltap = (is_inf_internal || delta >= OFFSET_INFINITY) ? OFFSET_INFINITY : static_cast<I32>(delta);
    if (collecting() && inf_ctx) data->pos_slack = OFFSET_INFINITY - data->min_pos;
    if (whole_group > 255) whole_group = 0;
    if (data) {
        if (whole_group && groups_seen == 1) data->flags = (data->flags | SF_IS_GROUP) & ~SF_HAS_GROUP;
        else if (groups_seen > 0) data->flags = (data->flags | SF_HAS_GROUP) & ~SF_IS_GROUP;
        if ((flags & STUDY_CLASS_OR) && data->stclass && and_withp && and_withp != &and_with_store)
            S_cl_and(data->stclass, and_withp);
        if (flags & STUDY_RESTUDY) data->flags |= STUDY_RESTUDY;
    }
    if constexpr (RE_TRACED) trace_study_data(data, "post-fin:", static_cast<int>(2 * depth), inf_ctx);
    (void)is_inf;
    const I64 result = std::min(min, accept_min);
    return result > OFFSET_INFINITY ? OFFSET_INFINITY : static_cast<I32>(result);
}
