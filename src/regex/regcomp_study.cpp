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
    // The named-class bits can be cleared because the full bitmap and CLASS_WIDE_ALL already
    // accept every character. The type and arg fields are left as they are, so a fresh class has
    // to go through S_cl_init.
    std::memset(cl->classflags, 0, sizeof cl->classflags);
    std::memset(cl->bitmap, 0xFF, sizeof cl->bitmap);
    // A plain assignment, so that old CLASS_INVERT, CLASS_FOLD, CLASS_NAMED and CLASS_WIDE bits go
    // away. A leftover CLASS_INVERT would turn the full bitmap into an empty set.
    cl->node.flags = CLASS_EMPTY_OK | CLASS_WIDE_ALL;
    if (st->flags & RXf_LOCALE) cl->node.flags |= CLASS_LOCALE;
}

// Gives 1 for two shapes: a named class together with its complement, which sit at bits 2k and
// 2k+1 (bits 0 and 1 are what ALNUM and NALNUM set), or CLASS_WIDE_ALL with every bitmap byte at
// 0xFF. CLASS_EMPTY_OK plays no part in the answer.
int S_cl_is_anything(const start_class* cl) {
    for (int k = 0; k < 16; k++)
        if (bit_test(cl->classflags, 2u * k) && bit_test(cl->classflags, 2u * k + 1)) return 1;
    if (!(cl->node.flags & CLASS_WIDE_ALL)) return 0;
    for (U8 b : cl->bitmap)
        if (b != 0xFF) return 0;
    return 1;
}

// The class is dressed up as an ANYOF node because it shares that node's layout: class_step_simple
// copies program nodes straight into a start_class. Zeroing first also clears arg, which
// S_cl_anything does not touch.
void S_cl_init(const compile_state* st, start_class* cl) {
    std::memset(cl, 0, sizeof *cl);
    cl->node.type = ANYOF;
    S_cl_anything(st, cl);
}

void S_cl_init_zero(const compile_state* st, start_class* cl) {
    S_cl_init(st, cl);
    if (st->flags & RXf_LOCALE) cl->node.flags |= CLASS_LOCALE;
}

// Narrows cl in place to what both classes accept. Where the two cannot be compared bit by bit
// (named classes, folding, different locale settings) the bitmap stays as it was: that is still a
// superset of the intersection, and a start class may accept too much but must not refuse a
// character that can start a match.
void S_cl_and(start_class* cl, const start_class* and_with) {
    const U8 cf = cl->node.flags, af = and_with->node.flags;
    if (!(cf & CLASS_NAMED) && !(af & CLASS_NAMED) && (cf & CLASS_LOCALE) == (af & CLASS_LOCALE) &&
        !(cf & CLASS_FOLD) && !(af & CLASS_FOLD)) {
        // For an inverted operand the bitmap lists the refused characters, so its complement is
        // used: 0xFF in cl with 0x0F in the operand leaves 0xF0.
        for (int i = 0; i < ANYOF_BITMAP_BYTES; i++)
            cl->bitmap[i] &= (af & CLASS_INVERT) ? static_cast<U8>(~and_with->bitmap[i]) : and_with->bitmap[i];
    }
    // An empty match remains possible only if both sides allow it.
    if (!(af & CLASS_EMPTY_OK)) cl->node.flags &= static_cast<U8>(~CLASS_EMPTY_OK);
    // One side accepts all wide characters and the other a particular set, so the intersection is
    // that set: cl takes over its arg and trades CLASS_WIDE_ALL for CLASS_WIDE. If both already
    // name a set, cl keeps its own, which is again a superset.
    if ((cl->node.flags & CLASS_WIDE_ALL) && (af & CLASS_WIDE) && !(af & CLASS_INVERT)) {
        cl->node.flags = static_cast<U8>((cl->node.flags & ~CLASS_WIDE_ALL) | CLASS_WIDE);
        cl->arg = and_with->arg;
    }
    if (!(af & CLASS_INVERT)) {
        if (!(af & CLASS_WIDE_ALL)) cl->node.flags &= static_cast<U8>(~CLASS_WIDE_ALL);
        if (!(af & (CLASS_WIDE | CLASS_WIDE_ALL))) cl->node.flags &= static_cast<U8>(~CLASS_WIDE);
    }
}

// Widens cl in place to cover both classes. Whenever the two cannot be united exactly, the result
// falls back to S_cl_anything, because leaving out a character that one side accepts would make
// the matcher skip real matches.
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
        // A folding operand gets here only if cl folds too. Otherwise its bits would lose the
        // other case of each letter once they sit in a class without CLASS_FOLD.
        for (int i = 0; i < ANYOF_BITMAP_BYTES; i++) cl->bitmap[i] |= or_with->bitmap[i];
        if (of & CLASS_NAMED) {
            for (int i = 0; i < 4; i++) cl->classflags[i] |= or_with->classflags[i];
            cl->node.flags |= CLASS_NAMED;
        }
    } else {
        S_cl_anything(st, cl);
    }
    if (of & CLASS_EMPTY_OK) cl->node.flags |= CLASS_EMPTY_OK;
    // There is a single arg, so two different wide sets cannot be kept side by side. They are
    // replaced by the wider CLASS_WIDE_ALL.
    if (((cl->node.flags & CLASS_WIDE) && (of & CLASS_WIDE) && cl->arg != or_with->arg) ||
        (of & CLASS_WIDE_ALL)) {
        cl->node.flags = static_cast<U8>((cl->node.flags | CLASS_WIDE_ALL) & ~CLASS_WIDE);
    }
}

namespace {

bool word_char(unsigned c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
// Code 11 is missing here although vert_char has it, so the class built for SPACE and the one
// built for VERTWS differ there, and NSPACE accepts 11.
bool space_char(unsigned c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
bool digit_char(unsigned c) { return c >= '0' && c <= '9'; }
bool vert_char(unsigned c) { return (c >= 10 && c <= 13) || c == 133; }
bool horiz_char(unsigned c) { return c == 9 || c == 32 || c == 160; }

// Keeps (and-mode) or adds (or-mode) the characters for which pred is `want`.
template <class P>
void class_restrict(start_class* cl, P pred, bool want) {
    // Bits are only cleared, so the class can shrink but not grow. Characters above 255 are
    // outside the bitmap and are governed by the CLASS_WIDE flags, which this helper leaves alone.
    for (unsigned c = 0; c < 256; c++)
        if (pred(c) != want) bit_clear(cl->bitmap, c);
}
template <class P>
void class_add(start_class* cl, P pred, bool want) {
    // Bits are only set, so whatever the class accepted before stays accepted.
    for (unsigned c = 0; c < 256; c++)
        if (pred(c) == want) bit_set(cl->bitmap, c);
}

void class_step_simple(compile_state* st, start_class* cl, const prog_node* n, bool and_mode,
                       const start_class* and_withp) {
    // Brings one single-character node into the start class. In and-mode the node narrows the
    // class, in or-mode it is added as one more way to start, and the sum is then limited by
    // and_withp. The node consumes a character, so study_simple closes the class right after this.
    const bool locale = st->flags & RXf_LOCALE;
    // Both facts are read before S_cl_anything wipes the bitmap and flags. The REG_ANY case needs
    // them to decide whether newline was already accepted.
    const bool had_nl = bit_test(cl->bitmap, 10);
    const bool had_named = cl->node.flags & CLASS_NAMED;
    cl->node.flags &= static_cast<U8>(~CLASS_EMPTY_OK);
    const U8 k = ZN_regkind[n->type];
    // Handles a named class and its complement, whose bits are neighbours: ALNUM passes 0 and 1,
    // NALNUM passes 1 and 0. Under locale the members are not known while compiling, so or-mode
    // records only the class bit and and-mode leaves the class wider than it could be. Otherwise
    // the bitmap is worked out from pred.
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
        // SANY matches newline as well, so in and-mode it rules nothing out and the class is left
        // alone.
        if (n->type == SANY) {
            if (!and_mode) S_cl_anything(st, cl);
        } else if (and_mode) {
            bit_clear(cl->bitmap, 10);
        } else {
            S_cl_anything(st, cl);
            // Newline is taken out again unless something added earlier accepts it. A class that
            // held newline from an optional part must go on accepting it.
            if (!had_nl && !had_named) bit_clear(cl->bitmap, 10);
        }
        break;
    case ANYOF: {
        start_class other;
        // Relies on an ANYOF node taking up at least sizeof(start_class) bytes in the program,
        // with the same field order.
        std::memcpy(&other, n, sizeof other);
        if (and_mode) S_cl_and(cl, &other);
        else S_cl_or(st, cl, &other);
        break;
    }
    case ALNUM: named_pair(0, 1, word_char, true); break;
    case NALNUM: named_pair(1, 0, word_char, false); break;
    case SPACE: named_pair(2, 3, space_char, true); break;
    case NSPACE: named_pair(3, 2, space_char, false); break;
    // DIGIT and NDIGIT do not go through named_pair because in and-mode they narrow the bitmap
    // under locale too.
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
        // For a kind without a rule here, or-mode has to assume that any character fits. In
        // and-mode leaving the class as it is already errs on the wide side.
        if (!and_mode) S_cl_anything(st, cl);
    }
    // and_withp holds what was known before the optional part (see to_or_mode). Applying it last
    // keeps the union from growing beyond that limit.
    if (!and_mode && and_withp) S_cl_and(cl, and_withp);
}

// Gives the code point a literal starts with. An empty literal yields 0, the same value as one
// that starts with a NUL. Only a UTF-8 lead byte of 0x80 or above needs decoding, since lower
// bytes stand for themselves.
UV first_char(const compile_state* st, const prog_node* n) {
    const U8* const s = reinterpret_cast<const U8*>(node_string(n));
    if (!n->flags) return 0;
    if (st->utf8 && s[0] >= 0x80) return Zarn_utf8n_to_uvuni(s, n->flags, nullptr, 0x69);
    return s[0];
}

// The node's flags field holds the literal's length in bytes, whereas the study measures
// characters. In a UTF-8 pattern the bytes C3 A9 give 2 in flags but 1 here.
STRLEN literal_chars(const compile_state* st, const prog_node* n) {
    const U8* const s = reinterpret_cast<const U8*>(node_string(n));
    return st->utf8 ? static_cast<STRLEN>(Zarn_utf8_length(s, s + n->flags)) : n->flags;
}

void class_step_literal(const compile_state* st, start_class* cl, const prog_node* n, bool and_mode,
                        const start_class* and_withp) {
    const UV c = first_char(st, n);
    const bool folded = n->type != EXACT;
    if (and_mode) {
        // Tells whether the class so far leaves room for the literal's first character. With named
        // classes or locale the bitmap is not the whole truth, so any c below 256 passes. With
        // folding, the other case of the letter is good enough: a class holding only A is
        // compatible with a folded a.
        const bool compatible =
            c < 256 && ((cl->node.flags & (CLASS_NAMED | CLASS_LOCALE)) || bit_test(cl->bitmap, static_cast<unsigned>(c)) ||
                        ((folded || (cl->node.flags & CLASS_FOLD)) && bit_test(cl->bitmap, ZN_fold[c])));
        // A required literal leaves at most one possible first character, so the old set is
        // dropped and at most one bit is put back. If the literal did not fit, the bitmap stays
        // empty.
        std::memset(cl->classflags, 0, sizeof cl->classflags);
        std::memset(cl->bitmap, 0, sizeof cl->bitmap);
        cl->node.flags &= static_cast<U8>(~CLASS_NAMED);
        if (!folded) {
            if (compatible) bit_set(cl->bitmap, static_cast<unsigned>(c));
            cl->node.flags &= static_cast<U8>(~CLASS_EMPTY_OK);
            // For a first character of 256 or more CLASS_WIDE_ALL has to survive, because the
            // bitmap has no bit for it.
            if (c < 256) cl->node.flags &= static_cast<U8>(~CLASS_WIDE_ALL);
        } else if (compatible) {
            bit_set(cl->bitmap, static_cast<unsigned>(c));
            cl->node.flags &= static_cast<U8>(~CLASS_EMPTY_OK);
            // One bit is enough for both cases of the letter; CLASS_FOLD stands for the other one.
            cl->node.flags |= CLASS_FOLD;
            if (n->type == EXACTFL) cl->node.flags |= CLASS_LOCALE;
        }
    } else {
        if (!folded) {
            // A wide first character cannot be recorded on its own here, so all wide characters
            // are let in.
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
    // Nodes are numbered by their distance in units from prog_start, and a successor shown as 0
    // means that the chain ends here.
    regtrace_printf("%*s%s>%3d: %s (%d)\n", static_cast<int>(2 * depth), "", what,
                    static_cast<int>(node - st->prog_start), SvPVX(sv),
                    after ? static_cast<int>(after - st->prog_start) : 0);
}

// Looks along the chain after the literal scan. Empty nodes are jumped over by lengthening scan's
// link, and a literal of the same type that begins right behind scan's text is moved into scan.
// The value added to *min is zero or negative, and study_literal applies it to the length it has
// measured.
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
            // After a TAIL, or an empty node lying beyond the original end of scan's text,
            // literals are no longer pulled in, but the link can still be shortened past further
            // empty nodes.
            if (cur->type == TAIL || cur > stringend) merging = false;
            // The link is a 16-bit distance and the sum is held below 32767. With 30000 already in
            // scan, a step of 3000 ends the loop and leaves the empty node in the chain, which is
            // harmless to matching.
            if (scan->next + cur->next >= 32767) break;
            if (traced) trace_study_node(st, "skip:", cur, depth);
            scan->next = static_cast<U16>(scan->next + cur->next);
            cur = next_node(cur);
            continue;
        }
        if (merging && cur->type == scan->type && cur->next && scan->next + cur->next < 32767 &&
            cur == scan + 1 + string_units(scan->flags)) {
            const U32 total = scan->flags + cur->flags;
            // The length lives in the 8-bit flags field: 200 and 55 bytes can be joined, 200 and
            // 56 cannot.
            if (total > 255) break;
            if (traced) trace_study_node(st, "merg", cur, depth);
            // Length and link are saved before the move, because the text slides down over cur's
            // own head and may overwrite both.
            const U8 add_len = cur->flags;
            const U16 add_next = cur->next;
            std::memmove(node_string(scan) + scan->flags, node_string(cur), add_len);
            scan->next = static_cast<U16>(scan->next + add_next);
            scan->flags = static_cast<U8>(total);
            merged_end = cur + 1 + string_units(add_len);
            // Asks scan for its successor anew, since the updated link now leads past the absorbed
            // node.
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
        // Starts at 2 because every hit needs the two bytes in front of the four-byte tail. In a
        // literal of exactly 6 bytes, i = 2 is the one place to look.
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
    // Steps over TAIL nodes to the node where all alternatives meet again. That node is handed to
    // S_make_trie as the common continuation; without one no trie is built.
    prog_node* tail = end;
    while (tail && tail->type == TAIL) tail = next_node(tail);
    if (!tail) return;
    prog_node* run_first = nullptr;
    U8 run_type = 0;
    U32 count = 0;
    I32 made = 0;
    prog_node* made_first = nullptr;
    bool made_to_end = false;
    // Ends the current run of alternatives. A trie needs at least two of them, and a run of any
    // type but EXACT is converted only in a UTF-8 pattern. The last successful conversion is
    // remembered for the restudy decision below.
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
        // A BRANCH takes one unit, so cur[1] is the first node of the alternative.
        const U8 ot = cur[1].type;
        const bool literal = ZN_regkind[ot] == EXACT;
        // A run holds literals of one type, and empty alternatives fit into any run. For
        // foo|bar|[xy]|baz the run foo, bar is closed with count 2 at [xy], while baz forms a run
        // of 1 and stays a BRANCH. The count is capped at 65535.
        const bool joins = (ot == NOTHING || (literal && (!run_first || run_type == NOTHING || run_type == ot))) &&
                           count < 65535;
        if (joins) {
            if (!run_first) {
                run_first = cur;
                run_type = ot;
            } else if (run_type == NOTHING) {
                // The run began with empty alternatives, so the first literal decides its type.
                run_type = ot;
            }
            count++;
            continue;
        }
        close_run(cur);
        // A literal that could not join the old run opens the next one. Anything else leaves no
        // run open.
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
        // The trie covers the alternation from its first alternative to its end, so no BRANCH is
        // left at the top.
        if (made_first == startbranch && made_to_end) st->seen &= ~SEEN_TOP_BRANCHES;
    }
}

// What must be put back when a walk that stepped into a SUSPEND body or a called group comes out
// again. Frames form a stack linked through prev. Each is allocated with new and deleted by
// leave_frame, or by S_study_chunk's release object if the walk is cut short.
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

// Closes the string under construction: last_found replaces the string in the current slot (fixed
// or floating) if it is longer, and is then emptied in any case. Callers commit before they switch
// longest_slot to the floating string, so that text whose position was still certain lands in the
// fixed slot.
void S_scan_commit(compile_state* st, scan_data* data, I32* minlenp, int unbounded) {
    const bool utf8 = SvUTF8(data->last_found);
    // Lengths are compared in characters, so a UTF-8 string gains nothing from its longer
    // encoding.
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
    // On a tie the newer string wins only if it sits at an end of line or string, which pins it
    // down better. In foo.bar$ both strings have 3 characters and bar replaces foo.
    if (l > old || (l == old && last_bits)) {
        Zarn_sv_setsv(longest, data->last_found);
        if (data->longest_slot == &data->fixed_str) {
            // An empty string has no recorded start, so the current position serves instead. This
            // happens when only an end-of-line condition is being stored.
            data->fixed_offset = l ? data->last_min_start : data->min_pos;
            // The shifts depend on the flag layout: the SF_FIXED bits lie 2 above the SF_LAST bits
            // and the SF_FLOAT bits 4 above. Renumbering one group means renumbering all three.
            data->flags = (data->flags & ~(SF_FIXED_AT_EOS | SF_FIXED_AT_MEOL)) |
                          (last_bits ? (last_bits << 2) : 0);
            // The pointer is stored, not the number, because the minimum length is still being
            // measured. The integer must therefore live as long as anyone reads this scan data.
            data->fixed_minlen = minlenp;
            data->fixed_lookbehind = 0;
        } else {
            data->float_min = l ? data->last_min_start : data->min_pos;
            // Summed in 64 bits so that a large position plus a large slack cannot wrap. An
            // unbounded, negative or too large result becomes OFFSET_INFINITY.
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
    // -1 means that no string is open. The next EXACT literal then records new start positions
    // instead of extending an old string.
    data->last_end_pos = -1;
    data->flags &= ~(SF_LAST_AT_EOS | SF_LAST_AT_MEOL);
    if constexpr (RE_TRACED) trace_study_data(data, "commit: ", 0, unbounded != 0);
    (void)st;
}

// ---------------------------------------------------------------- the walk

namespace {

// Adds two offsets and clamps the sum to plus or minus OFFSET_INFINITY. Infinity plus 5 stays
// infinity, but infinity plus a negative number is a finite value again, so callers that must stay
// unbounded set OFFSET_INFINITY themselves.
I32 sat_add(I64 a, I64 b) {
    const I64 s = a + b;
    return s >= OFFSET_INFINITY ? OFFSET_INFINITY : s < -OFFSET_INFINITY ? -OFFSET_INFINITY : static_cast<I32>(s);
}

// A fixed string repeated by a counted loop grows with the product of the
// counts of nested loops; beyond this length it is not repeated (the loop
// is then accounted for as one whose text is not fixed).
constexpr STRLEN max_fixed_repeat = STRLEN(1) << 20;

// found already contains one copy of part, so count - 1 more are needed. Dividing the room avoids
// a product that could overflow. With 1000 bytes in both and count 2000, the room is 1047576,
// which allows 524 bytes per copy, so the answer is false.
bool repeat_fits(SV* found, SV* part, I32 count) {
    const STRLEN add = SvCUR(part);
    if (count <= 1 || add == 0) return true;
    const STRLEN room = max_fixed_repeat - std::min(SvCUR(found), max_fixed_repeat);
    return add <= room / static_cast<STRLEN>(count - 1);
}

// One walk over a node chain: where it stands, the lengths measured so far
// and what it collects into the caller's scan data.
struct study_walk {
    compile_state* st;
    I32* minlenp;
    scan_data* data;
    prog_node* scan;
    // Exclusive bound: the walk ends when scan reaches this node, and also at an END node or a
    // null link.
    prog_node* last;
    // Number of the group being walked on behalf of a call. Its CLOSE ends that walk, its OPEN is
    // not counted as an inner group.
    I32 stopparen;
    // One bit per group already entered through a call, shared with the nested walks. It may be
    // null until the first call is met.
    U8* recursed;
    start_class* and_withp;
    U32 flags;
    U32 depth;
    const U32 trace = regtrace_flags();
    // min is the least number of characters matched so far and delta how many more there may be.
    // Both are 64-bit, so the products of loop counts and lengths are clamped only when the walk
    // ends.
    I64 min = 0, delta = 0;
    bool is_inf = false;
    bool is_inf_internal = false;
    // Set once the current position has no upper bound. Strings found from then on get an infinite
    // latest start.
    bool inf_ctx;
    // Number of the group that opens this chain, or 0. It survives only if the group also closes
    // the chain, and then tells an enclosing loop that its body is exactly one group.
    I32 whole_group;
    I32 groups_seen = 0;
    // Shortest length at which an ACCEPT could end the match; infinite while none has been met.
    // finish_walk returns the smaller of this and min.
    I64 accept_min = OFFSET_INFINITY;
    start_class and_with_store;
    study_frame* frame = nullptr;
    // At the top, tries made at the pattern's first real node ask for a
    // second study round.
    prog_node* first_non_open = nullptr;

    study_walk(compile_state* st_, prog_node* scan_, I32* minlenp_, prog_node* last_, scan_data* data_,
               I32 stopparen_, U8* recursed_, start_class* and_withp_, U32 flags_, U32 depth_)
        : st(st_), minlenp(minlenp_), data(data_), scan(scan_), last(last_), stopparen(stopparen_),
          recursed(recursed_), and_withp(and_withp_), flags(flags_), depth(depth_) {
        inf_ctx = collecting() && (data->flags & SF_INFINITE);
        whole_group = scan && scan->type == OPEN ? static_cast<I32>(node_arg(scan)) : 0;
        if (depth == 0) {
            first_non_open = scan;
            while (first_non_open && first_non_open->type == OPEN) first_non_open = next_node(first_non_open);
        }
    }
    // A copy would share the owned frames, and and_withp may point to and_with_store inside this
    // very object.
    study_walk(const study_walk&) = delete;
    study_walk& operator=(const study_walk&) = delete;

    // study_end, an ACCEPT in an alternative and one in a loop body clear STUDY_SUBSTR, which
    // turns collecting off for the rest of the walk.
    bool collecting() const { return (flags & STUDY_SUBSTR) && data; }
    // Node rewrites that a walk outside a pattern call must not find half done.
    bool may_rewrite() const { return st->study_call_depth == 0; }
    bool classing() const { return (flags & (STUDY_CLASS_AND | STUDY_CLASS_OR)) && data && data->stclass; }
    void stop_class() { flags &= ~(STUDY_CLASS_AND | STUDY_CLASS_OR); }
    // Called when the first part can be skipped, so the next node may start the match as well. For
    // x*y the class known so far is saved as the limit, stclass becomes {x} with CLASS_EMPTY_OK,
    // and the literal y then widens it to {x, y} and applies the saved limit.
    void to_or_mode(const start_class* optional_part) {
        if (!and_withp) and_withp = &and_with_store;
        std::memcpy(and_withp, data->stclass, sizeof *and_withp);
        std::memcpy(data->stclass, optional_part, sizeof *data->stclass);
        data->stclass->node.flags |= CLASS_EMPTY_OK;
        flags = (flags & ~STUDY_CLASS_AND) | STUDY_CLASS_OR;
    }
    // For a node of unknown width. min is not raised, since the node may match nothing. The commit
    // comes before the slot changes, so text ahead of the node can still count as fixed. In
    // and-mode the class simply stays as wide as it is.
    void unbounded_varies() {
        if (collecting()) {
            S_scan_commit(st, data, minlenp, 1);
            data->longest_slot = &data->float_str;
        }
        is_inf = is_inf_internal = true;
        inf_ctx = inf_ctx || collecting();
        if (classing() && (flags & STUDY_CLASS_OR)) S_cl_anything(st, data->stclass);
        stop_class();
    }
    // A fixed-width step of `n` characters in what is collected.
    void advance_collected(I64 n) {
        if (collecting()) data->min_pos = sat_add(data->min_pos, n);
    }
    // A step whose width varies: what follows floats.
    void advance_varying(I64 n, I64 slack) {
        // The open string is committed while its position is still exact. Only then do the
        // position and slack move on and the slot change to the floating string.
        if (!collecting()) return;
        S_scan_commit(st, data, minlenp, 0);
        data->min_pos = sat_add(data->min_pos, n);
        data->pos_slack = sat_add(data->pos_slack, slack);
        data->longest_slot = &data->float_str;
    }
};

// What the driver does after a node's handler.
enum class study_step { next, moved, stop };

// Scan data for a nested walk (an alternative, a look-around's body, a
// trie word's continuation).
scan_data nested_data(const study_walk& w, I32* dummy_close) {
    // Starts from zeroed data. whilem_count is handed in here and handed back by the caller, so
    // that loops in different alternatives get different numbers. The string fields and
    // longest_slot stay null, so a walk using this data must not be given STUDY_SUBSTR.
    // dummy_close must outlive the result.
    scan_data sub{};
    sub.whilem_count = w.data ? w.data->whilem_count : 0;
    sub.last_close = w.data ? w.data->last_close : dummy_close;
    return sub;
}

// What an alternative (or a trie word's continuation) tells the walk around
// it; `accept_at` is the match length should it end in an ACCEPT.
void absorb_alternative(study_walk& w, const scan_data& sub, I64 accept_at) {
    if (sub.flags & (SF_HAS_GROUP | SF_IS_GROUP)) w.groups_seen++;
    if (!w.data) return;
    w.data->flags |= sub.flags & (SF_HAS_CODE | SF_HAS_VERB);
    w.data->whilem_count = sub.whilem_count;
    if (sub.flags & STUDY_ACCEPT) {
        if (accept_at < w.accept_min) w.accept_min = accept_at;
        w.data->flags |= STUDY_ACCEPT;
        // One path can end the match right there, so no text after this point is required any
        // more.
        w.flags &= ~STUDY_SUBSTR;
    }
}

// A varying width [min1, max1] added to the walk.
void add_range(study_walk& w, I64 min1, I64 max1) {
    // For a|bcd the range is 1 to 3: position and min grow by 1, slack and delta by 2, and later
    // strings float. For ab|cd the range is 2 to 2 and what follows can still be fixed, unless the
    // position was already unbounded.
    if (w.collecting()) {
        w.data->min_pos = sat_add(w.data->min_pos, min1);
        w.data->pos_slack = sat_add(w.data->pos_slack, max1 - min1);
        if (max1 != min1 || w.inf_ctx) w.data->longest_slot = &w.data->float_str;
    }
    w.min += min1;
    w.delta += max1 - min1;
}

// The node's trace, its literal joined with the next ones, and its link
// moved past the empty nodes after it.  Returns the length change a fold
// of the joined literal makes.
I32 peep(study_walk& w) {
    prog_node* const scan = w.scan;
    const U8 t = scan->type;
    I32 fold_shrink = 0;
    if constexpr (RE_TRACED) trace_study_data(w.data, "Peep:", static_cast<int>(2 * w.depth), w.inf_ctx);
    if (w.trace & TRACE_OPTIMISE) trace_study_node(w.st, "Peep", scan, w.depth);
    if (ZN_regkind[t] == EXACT) S_join_exact(w.st, scan, &fold_shrink, w.depth);
    // The link of a CURLYX stays untouched because number_whilem finds the loop's WHILEM by
    // looking just before the node that link leads to.
    if (t == CURLYX) return fold_shrink;
    // Some node types keep their distance in the 32-bit argument instead of the 16-bit next field,
    // so both the limit and the place to store the sum depend on the type.
    const bool by_arg = reg_off_by_arg[t];
    U64 sum = node_next_distance(scan);
    prog_node* n = next_node(scan);
    while (n && ((ZN_regkind[n->type] == NOTHING && n->next) || (n->type == LONGJMP && node_arg(n)))) {
        const U64 add = node_next_distance(n);
        if (sum + add >= (by_arg ? 0x7FFFFFFFull : 65535ull)) break;
        sum += add;
        n = next_node(n);
    }
    // A sum of 0 means that the node has no successor, and the link stays empty.
    if (sum) {
        if (by_arg) node_set_arg(scan, static_cast<U32>(sum));
        else scan->next = static_cast<U16>(sum);
    }
    return fold_shrink;
}

// ------------------------------------------------ alternations and tries

void study_alternation(study_walk& w, U8 t) {
    // Studies each alternative with a walk of its own, then moves the outer walk on by the
    // shortest minimum and the longest maximum. The text before the alternation is committed
    // first, as no single alternative's text is bound to appear.
    compile_state* const st = w.st;
    if (w.collecting()) S_scan_commit(st, w.data, w.minlenp, 0);
    start_class accum;
    const bool cls = w.classing();
    if (cls) S_cl_init_zero(st, &accum);
    I64 min1 = OFFSET_INFINITY, max1 = 0;
    int branches = 0;
    prog_node* b = w.scan;
    while (b && b->type == t) {
        I32 dummy_close = 0;
        scan_data sub = nested_data(w, &dummy_close);
        // The variation met before the alternation is passed down as slack. Without it a GPOS node
        // inside an alternative would see a walk starting at zero and take its distance from the
        // match start for fixed.
        sub.pos_slack = static_cast<I32>(std::min<I64>(w.delta, OFFSET_INFINITY));
        start_class this_class;
        U32 f = w.flags & STUDY_WHILEM_POS;
        if (cls) {
            S_cl_init(st, &this_class);
            sub.stclass = &this_class;
            f |= STUDY_CLASS_AND;
        }
        // BRANCH is one unit long, while BRANCHJ and IFTHEN have an argument unit behind the head.
        prog_node* body = b + (t == BRANCH ? 1 : 2);
        prog_node* const next_b = next_node(b);
        I32 d = 0;
        const I32 mn = S_study_chunk(st, &body, w.minlenp, &d, next_b ? next_b : w.last, &sub, w.stopparen,
                                     w.recursed, nullptr, f, w.depth + 1);
        if (mn < min1) min1 = mn;
        // An unbounded alternative (a recursion, a star) leaves no bound on
        // where what follows the alternation starts.
        if (d == OFFSET_INFINITY) {
            w.is_inf = w.is_inf_internal = true;
            max1 = OFFSET_INFINITY;
        } else if (mn + static_cast<I64>(d) > max1) {
            max1 = mn + static_cast<I64>(d);
        }
        absorb_alternative(w, sub, w.min + mn);
        if (cls) S_cl_or(st, &accum, &this_class);
        branches++;
        b = next_b;
    }
    // A condition without a second branch matches nothing when it fails, so the whole may have
    // length 0.
    if (t == IFTHEN && branches < 2) min1 = 0;
    if (min1 == OFFSET_INFINITY) min1 = 0;
    if (max1 < min1) max1 = min1;
    add_range(w, min1, max1);
    if (cls) {
        if (w.flags & STUDY_CLASS_OR) {
            S_cl_or(st, w.data->stclass, &accum);
            // A minimum above 0 means that some character was consumed, so the start class is
            // settled. With 0 the next node may still supply the first character and the class
            // stays open.
            if (min1) {
                if (w.and_withp) S_cl_and(w.data->stclass, w.and_withp);
                w.stop_class();
            }
        } else if (min1) {
            S_cl_and(w.data->stclass, &accum);
            w.stop_class();
        } else {
            w.to_or_mode(&accum);
        }
    }
    // Tries are built only now, because making them rewrites the BRANCH nodes that the loop above
    // was following. b is the node after the last alternative. A negative trie_maxbuf switches
    // tries off.
    if (t == BRANCH && regcomp_trie_maxbuf() >= 0 && w.may_rewrite())
        make_tries(st, w.scan, b, w.first_non_open, &w.flags, w.depth);
    w.scan = b;
}

void study_trie(study_walk& w) {
    compile_state* const st = w.st;
    prog_node* const scan = w.scan;
    if (w.collecting()) S_scan_commit(st, w.data, w.minlenp, 0);
    trie_data* const trie = static_cast<trie_data*>(st->rx_private->data->data[node_arg(scan)]);
    // The trie's lengths are clamped before narrowing, so a huge value reads as unbounded and not
    // as a negative number.
    const I64 wmin = static_cast<I64>(std::min<U64>(trie->min_len, OFFSET_INFINITY));
    const I64 wmax = static_cast<I64>(std::min<U64>(trie->max_len, OFFSET_INFINITY));
    I64 min1 = wmin, max1 = wmax;
    if (trie->jump) {
        // Each word is an alternative: its literal, then what follows it up
        // to the next BRANCH.
        min1 = OFFSET_INFINITY;
        max1 = 0;
        // jump[0] leads to the end of the first continuation. jump[word] leads to what follows
        // that word, and 0 means that nothing does.
        prog_node* bound = scan + trie->jump[0];
        bool past_first_jump = false;
        for (U32 word = 1; word <= trie->word_count; word++) {
            I32 minnext = 0, deltanext = 0;
            if (trie->jump[word]) {
                past_first_jump = true;
                I32 dummy_close = 0;
                scan_data sub = nested_data(w, &dummy_close);
                sub.pos_slack = static_cast<I32>(std::min<I64>(w.delta, OFFSET_INFINITY));
                prog_node* body = scan + trie->jump[word];
                minnext = S_study_chunk(st, &body, w.minlenp, &deltanext, bound, &sub, w.stopparen, w.recursed,
                                        nullptr, w.flags & STUDY_WHILEM_POS, w.depth + 1);
                absorb_alternative(w, sub, w.min + minnext + wmin);
            }
            // From the first word with a continuation on, the bound moves one BRANCH further per
            // word, so each continuation is studied up to the start of the next alternative.
            if (past_first_jump && bound->type == BRANCH) bound = next_node(bound);
            // Only the shortest and longest word of the whole trie are known, so the range may be
            // wider than the true one. Words of 2 to 4 characters with a continuation of 3 to 5
            // give 5 to 9.
            if (minnext + wmin < min1) min1 = minnext + wmin;
            // An unbounded continuation (a star, a recursion) leaves no
            // bound on where what follows starts.
            if (deltanext == OFFSET_INFINITY) {
                w.is_inf = w.is_inf_internal = true;
                max1 = OFFSET_INFINITY;
            } else if (minnext + static_cast<I64>(deltanext) + wmax > max1) {
                max1 = minnext + static_cast<I64>(deltanext) + wmax;
            }
        }
        if (max1 < min1) max1 = min1;
    }
    add_range(w, min1, max1);
    // The words themselves are not in any class this walk computes, so the
    // class can only become match-anything.
    if (w.classing()) {
        if (w.flags & STUDY_CLASS_OR) S_cl_anything(st, w.data->stclass);
        w.stop_class();
    }
}

// ------------------------------------------------ look-arounds and calls

void study_lookaround(study_walk& w, U8 t) {
    // Studies the body for its width and flags but adds nothing to min or delta, because a
    // look-around consumes no characters.
    compile_state* const st = w.st;
    prog_node* const scan = w.scan;
    I32 dummy_close = 0;
    scan_data sub = nested_data(w, &dummy_close);
    start_class this_class;
    U32 f = w.flags & STUDY_WHILEM_POS;
    // Only a positive look-ahead says something about the next character. Non-zero flags mark a
    // look-behind, and UNLESSM states what must not match.
    const bool cls = w.classing() && t == IFMATCH && !scan->flags;
    if (cls) {
        S_cl_init(st, &this_class);
        sub.stclass = &this_class;
        f |= STUDY_CLASS_AND;
    }
    prog_node* body = scan + 2;
    I32 d = 0;
    const I32 mn = S_study_chunk(st, &body, w.minlenp, &d, w.last, &sub, w.stopparen, w.recursed, nullptr, f,
                                 w.depth + 1);
    if (scan->flags) {
        // The matcher has to step back by a known distance, so any variation in the body's width
        // is an error.
        if (d) regcomp_fail(st, "Variable length lookbehind not implemented");
        if (mn > 255) {
            regcomp_prepare_croak(st);
            const I32 len = static_cast<I32>(st->text_end - st->pattern);
            Zarn_croak("Lookbehind longer than %lu not implemented in regex m/%.*s%s/", 255ul,
                       static_cast<int>(len > 127 ? 117 : len), st->pattern, len > 127 ? "..." : "");
        }
        // The flag that marked the look-behind now carries its length, 3 for (?<=abc). The field
        // has 8 bits, which is why anything above 255 was refused above.
        scan->flags = static_cast<U8>(mn);
    }
    if (w.data) {
        if (sub.flags & (SF_HAS_GROUP | SF_IS_GROUP)) w.groups_seen++;
        w.data->flags |= sub.flags & SF_HAS_CODE;
        w.data->whilem_count = sub.whilem_count;
    }
    if (cls) {
        if (w.flags & STUDY_CLASS_OR) {
            S_cl_init(st, w.data->stclass);
        } else {
            // The look-ahead narrows the first character without consuming it. CLASS_EMPTY_OK is
            // restored and the class stays open, so that the node after it can narrow the class
            // further.
            const U8 was_empty_ok = w.data->stclass->node.flags & CLASS_EMPTY_OK;
            S_cl_and(w.data->stclass, &this_class);
            w.data->stclass->node.flags |= was_empty_ok;
        }
    }
}

// A pattern call is studied through the group it calls (the whole program
// for GOSTART), once per walk: a group met again is recursive and its width
// unknown.
void study_call(study_walk& w, U8 t) {
    compile_state* const st = w.st;
    prog_node* const scan = w.scan;
    prog_node* const nx = next_node(scan);
    I32 paren = 0;
    prog_node* body = nullptr;
    prog_node* body_end = nullptr;
    if (t == GOSUB) {
        paren = static_cast<I32>(node_arg(scan));
        if (st->recursions) {
            const I32 idx = node_arg2(scan);
            if (idx >= 0 && idx < st->recursion_count) st->recursions[idx] = scan;
        }
        // Groups count from 1 but the tables from 0. A number outside the known groups leaves body
        // null and is treated as unknown width below.
        if (st->group_opens && paren >= 1 && paren < st->next_group) {
            body = st->group_opens[paren - 1];
            body_end = st->group_closes[paren - 1];
        }
    } else {
        body = st->prog_start + 1;
        body_end = st->opend;
    }
    if (!w.recursed) {
        // The bit used is paren + 1, at most next_group, so (next_group >> 3) + 1 bytes are
        // enough: with next_group 8, group 7 uses bit 8 in the second of 2 bytes. The whole
        // program, paren 0, uses bit 1.
        const size_t bytes = (static_cast<size_t>(st->next_group) >> 3) + 1;
        w.recursed = static_cast<U8*>(Zarn_safesyscalloc(bytes, 1));
        Zarn_save_freepv(reinterpret_cast<char*>(w.recursed));
    }
    const unsigned bit = static_cast<unsigned>(paren) + 1;
    // Entered bits are not cleared again. In (a)(?1)(?1) the first call walks the group and raises
    // min to 2, while the second counts as unbounded and adds nothing to min.
    if (!body || !body_end || bit_test(w.recursed, bit)) {
        w.unbounded_varies();
        w.scan = nx;
        return;
    }
    bit_set(w.recursed, bit);
    // The frame stores the old bound and stopparen, so it has to be made before they are
    // overwritten. Raising study_call_depth turns off node rewriting until leave_frame lowers it
    // again.
    w.frame = new study_frame{nx, w.last, w.stopparen, w.frame, true};
    ++st->study_call_depth;
    w.last = body_end;
    w.stopparen = paren;
    w.scan = body;
}

// A SUSPEND's body is walked in line; the walk resumes after it.
void enter_suspend(study_walk& w) {
    prog_node* const nx = next_node(w.scan);
    // The frame is not marked as a call, so nodes in the body may still be rewritten. The body
    // starts behind the node's argument unit and is bounded by the node after the SUSPEND.
    w.frame = new study_frame{nx, w.last, w.stopparen, w.frame, false};
    w.last = nx;
    w.scan = w.scan + 2;
}

// Back from a SUSPEND's body or a called group; false at the walk's end.
bool leave_frame(study_walk& w) {
    study_frame* const frame = w.frame;
    if (!frame) return false;
    w.scan = frame->resume;
    w.last = frame->last;
    w.stopparen = frame->stopparen;
    if (frame->is_call) --w.st->study_call_depth;
    w.frame = frame->prev;
    delete frame;
    return true;
}

// ------------------------------------------------ literals and single characters

void study_literal(study_walk& w, I32 fold_shrink) {
    compile_state* const st = w.st;
    prog_node* const scan = w.scan;
    const bool exact = scan->type == EXACT;
    // The text of a folded literal can appear in several spellings, so it cannot serve as a
    // must-appear string. Only the text before it is committed, and the position still moves on by
    // a fixed width.
    if (!exact && w.collecting()) S_scan_commit(st, w.data, w.minlenp, 0);
    const I64 l = static_cast<I64>(literal_chars(st, scan));
    w.min += l;
    if (fold_shrink) w.min = std::max<I64>(w.min + fold_shrink, 0);
    if (exact && w.collecting()) {
        scan_data* const data = w.data;
        // No string is open, so one starts at the current position. Otherwise the literal extends
        // the open one: in ab(cd) the group's nodes do not commit, and the result is the single
        // string abcd.
        if (data->last_end_pos == -1) {
            data->last_min_start = data->min_pos;
            data->last_max_start = w.inf_ctx ? OFFSET_INFINITY : sat_add(data->min_pos, data->pos_slack);
        }
        Zarn_sv_catpvn(data->last_found, node_string(scan), scan->flags);
        if (st->utf8) SvUTF8_on(data->last_found);
        data->last_end_pos = sat_add(data->min_pos, l);
        data->min_pos = sat_add(data->min_pos, l);
        // More text follows, so an end-of-line condition noted earlier no longer holds at the end
        // of the string.
        data->flags &= ~(SF_LAST_AT_EOS | SF_LAST_AT_MEOL);
    } else {
        w.advance_collected(l);
    }
    if (w.classing()) class_step_literal(st, w.data->stclass, scan, w.flags & STUDY_CLASS_AND, w.and_withp);
    w.stop_class();
}

void study_lnbreak(study_walk& w) {
    // The node matches one or two characters, so min and delta both grow by 1 and later text
    // floats.
    w.min += 1;
    w.delta += 1;
    w.advance_varying(1, 1);
    if (w.classing()) {
        start_class* const cl = w.data->stclass;
        cl->node.flags &= static_cast<U8>(~CLASS_EMPTY_OK);
        if (w.flags & STUDY_CLASS_AND) class_restrict(cl, vert_char, true);
        else {
            class_add(cl, vert_char, true);
            if (w.and_withp) S_cl_and(cl, w.and_withp);
        }
    }
    w.stop_class();
}

void study_foldchar(study_walk& w) {
    w.stop_class();
    // Width is 1 to 2 characters for the argument 0xDF and 1 to 3 for the others.
    const I32 d = node_arg(w.scan) == 0xDF ? 1 : 2;
    w.min += 1;
    w.delta += d;
    w.advance_varying(1, d);
}

void study_simple(study_walk& w) {
    if (w.collecting()) {
        // A single-character node interrupts the string but has a fixed width, so the slot is not
        // changed: in a.b the b is still a fixed string at offset 2.
        S_scan_commit(w.st, w.data, w.minlenp, 0);
        w.data->min_pos = sat_add(w.data->min_pos, 1);
    }
    w.min += 1;
    if (w.classing()) class_step_simple(w.st, w.data->stclass, w.scan, w.flags & STUDY_CLASS_AND, w.and_withp);
    w.stop_class();
}

void study_gpos(study_walk& w) {
    auto* const rx = w.st->rx;
    // The distance from the match start to this node is usable only if nothing before it varies.
    // For ab\G the offset becomes 2, and with several such nodes the largest wins. Once
    // RXf_GPOS_FLOAT is set, later nodes cannot take it back.
    if (w.delta == 0 && !w.inf_ctx && (!w.data || w.data->pos_slack == 0) && !(rx->extflags & RXf_GPOS_FLOAT)) {
        if (!(rx->extflags & RXf_ANCH) && w.collecting()) rx->extflags |= RXf_ANCH_GPOS;
        if (rx->gpos_offset < w.min) rx->gpos_offset = static_cast<U32>(w.min);
    } else {
        rx->extflags |= RXf_GPOS_FLOAT;
        rx->gpos_offset = 0;
    }
}

// ------------------------------------------------ groups, code and verbs

void study_open(study_walk& w) {
    if (static_cast<I32>(node_arg(w.scan)) != w.stopparen) w.groups_seen++;
}

study_step study_close(study_walk& w) {
    const I32 paren = static_cast<I32>(node_arg(w.scan));
    if (paren == w.stopparen) return study_step::stop;
    const prog_node* const nx = next_node(w.scan);
    // More of the chain follows this CLOSE, so the chain is not just one group: for (a)b the mark
    // is dropped. A WHILEM behind it is only the end of the enclosing loop and does not count.
    if (paren == w.whole_group && nx && nx->type != WHILEM && nx < w.last) w.whole_group = 0;
    // Remembers the group closed last. study_repeat_body stores this number in the flags of the
    // next CURLYX.
    if (w.data && w.data->last_close) *w.data->last_close = paren;
    return study_step::next;
}

// END, SUCCEED, ACCEPT: nothing after them is required.
void study_end(study_walk& w, U8 t) {
    if (w.collecting()) {
        // The strings found up to here are required and are kept; STUDY_SUBSTR is then cleared so
        // that later text is not taken as required too.
        S_scan_commit(w.st, w.data, w.minlenp, 0);
        w.flags &= ~STUDY_SUBSTR;
    }
    if (t != ACCEPT) return;
    if (w.data) {
        w.data->flags |= STUDY_ACCEPT;
        if (w.min < w.accept_min) w.accept_min = w.min;
    }
    // The match may end here: what follows says nothing about the
    // characters a match starts with.
    if (w.classing()) {
        S_cl_anything(w.st, w.data->stclass);
        w.stop_class();
    }
}

// ------------------------------------------------ repetitions

// A loop under study: its counts, its operand and what the operand's walk
// found.
struct repeat_study {
    U8 t;
    I32 mincount = 0, maxcount = 0;
    prog_node* operand = nullptr;
    // Minimum width of one pass and how much a pass can vary.
    I32 minnext = 0, deltanext = 0;
    // Position at which the body starts. repeat_substrings compares it with the start of the last
    // string to see whether the body begins with that text.
    I32 pos_before = 0;
    I32 saved_flags = 0;
    bool cls = false;
    start_class this_class;
    bool body_accepts = false;
    bool body_needs_states = false;
    // Set if the loop as a whole has no upper limit on its width, through its count or its body.
    bool inf_here = false;
};

// A STAR or PLUS whose operand need not be studied for a class or a fixed
// string: the walk just goes unbounded past it.
void skip_star_plus(study_walk& w, U8 t) {
    // PLUS needs at least one pass, which counts as one character. Further passes only make the
    // end position unbounded.
    if (t == PLUS) {
        w.min += 1;
        w.advance_collected(1);
    }
    w.is_inf = w.is_inf_internal = true;
    if (w.collecting()) {
        S_scan_commit(w.st, w.data, w.minlenp, 1);
        w.data->longest_slot = &w.data->float_str;
        w.inf_ctx = true;
    }
    prog_node* const scan = w.scan;
    for (prog_node* n2 = next_node(scan);
         n2 && ZN_regkind[n2->type] == NOTHING && n2->next && scan->next + n2->next < 65535; n2 = next_node(scan))
        scan->next = static_cast<U16>(scan->next + n2->next);
    w.scan = next_node(scan);
}

// The operand's walk, with the scan data's group, code and verb flags and
// its class set aside for the loop's own.
void study_repeat_body(study_walk& w, repeat_study& r) {
    compile_state* const st = w.st;
    prog_node* const scan = w.scan;
    scan_data* const data = w.data;
    const U8 t = r.t;
    // Notes the group closed last before the loop, cut to 255 for the 8-bit field, or 0 if
    // unknown.
    if (t == CURLYX) scan->flags = data && data->last_close ? static_cast<U8>(std::min(*data->last_close, 255)) : 0;
    // A loop that may run zero times contributes no required text, so the string before it is
    // closed here and the body is studied without STUDY_SUBSTR.
    if (w.collecting() && r.mincount == 0) S_scan_commit(st, data, w.minlenp, 0);
    r.pos_before = w.collecting() ? data->min_pos : 0;
    r.saved_flags = data ? data->flags : 0;
    if (data) {
        data->flags &= ~(SF_HAS_GROUP | SF_IS_GROUP | SF_HAS_CODE | SF_HAS_VERB | STUDY_ACCEPT);
        // Tells the body's walk that its start position is unbounded. finish_repeat removes the
        // mark unless it was there before the loop.
        if (w.inf_ctx) data->flags |= SF_INFINITE;
    }
    start_class* const saved_class = data ? data->stclass : nullptr;
    r.cls = w.classing();
    U32 f = 0;
    if (r.cls) {
        S_cl_init(st, &r.this_class);
        data->stclass = &r.this_class;
        f |= STUDY_CLASS_AND;
    }
    if (r.maxcount == REG_INFTY || r.maxcount == r.mincount + 1) f |= w.flags & STUDY_WHILEM_POS;
    if (r.mincount && w.collecting()) f |= STUDY_SUBSTR;
    prog_node* op = r.operand;
    // The body's walk works on the same scan data. If the loop must run at least once,
    // data->min_pos has therefore already moved by one pass afterwards, which repeat_substrings
    // takes into account. The bodies of the other loop types are bounded by w.last, and a WHILEM
    // stops the walk earlier.
    r.minnext = S_study_chunk(st, &op, w.minlenp, &r.deltanext,
                              (t == STAR || t == PLUS || t == CURLY) ? next_node(scan) : w.last, data, w.stopparen,
                              w.recursed, nullptr, f, w.depth + 1);
    if (data) data->stclass = saved_class;
    // An ACCEPT in the body may end the match in the first pass: the match
    // can be as short as the way to it, and nothing after the loop is
    // required.
    r.body_accepts = data && (data->flags & STUDY_ACCEPT);
    // A verb in the body must be met again when the match backs into the
    // loop, which a fixed-length loop does not do; nor does it keep the
    // alternatives a pass took, where a later (*THEN) goes back to.
    r.body_needs_states = data && ((data->flags & SF_HAS_VERB) || (st->seen & SEEN_CUTGROUP));
    if (r.body_accepts) {
        if (w.min + r.minnext < w.accept_min) w.accept_min = w.min + r.minnext;
        if (w.collecting()) S_scan_commit(st, data, w.minlenp, 0);
        w.flags &= ~STUDY_SUBSTR;
    }
}

void repeat_class(study_walk& w, repeat_study& r) {
    if (!r.cls) return;
    start_class* const cl = w.data->stclass;
    // The loop can match nothing, so its class is only one of the ways to start and the class
    // stays open for the node after it.
    if (r.mincount == 0 || r.minnext == 0) {
        if (w.flags & STUDY_CLASS_OR) S_cl_or(w.st, cl, &r.this_class);
        else w.to_or_mode(&r.this_class);
        return;
    }
    if (w.flags & STUDY_CLASS_OR) {
        S_cl_or(w.st, cl, &r.this_class);
        if (w.and_withp) S_cl_and(cl, w.and_withp);
    } else {
        S_cl_and(cl, &r.this_class);
    }
    w.stop_class();
}

void repeat_lengths(study_walk& w, repeat_study& r) {
    compile_state* const st = w.st;
    if ((r.mincount || r.operand->type == EVAL || r.maxcount != 1) && r.minnext == 0 && r.deltanext == 0 &&
        w.data && !(w.data->flags & (SF_HAS_GROUP | SF_IS_GROUP)) && r.maxcount <= REG_INFTY / 3) {
        // The parse position is moved to the end of the pattern just for the warning and put back
        // at once.
        char* const save = st->parse;
        st->parse = st->text_end;
        regcomp_warn_at(st, packWARN(WARN_REGEXP), "Quantifier unexpected on zero-length expression");
        st->parse = save;
    }
    // With a body of 3 to 4 characters and counts 2 to 5, min grows by 3 * 2 = 6 and delta by 4 *
    // 5 - 6 = 14, for a longest match of 20. The casts keep the products in 64 bits.
    w.min += static_cast<I64>(r.minnext) * r.mincount;
    r.inf_here = (r.maxcount == REG_INFTY && r.minnext + static_cast<I64>(r.deltanext) > 0) ||
                 r.deltanext == OFFSET_INFINITY;
    if (r.inf_here) w.is_inf = w.is_inf_internal = true;
    else
        w.delta += (r.minnext + static_cast<I64>(r.deltanext)) * r.maxcount -
                   static_cast<I64>(r.minnext) * r.mincount;
}

// Cheaper forms of a general loop.  A loop over one group keeps its general
// form when the pattern calls groups: the cheaper forms drop the group's
// OPEN and CLOSE, where a call into the group must start and return.
bool group_may_be_called(const compile_state* st) { return (st->seen & SEEN_RECURSE) != 0; }

// A loop over a group holding one single-character node becomes CURLYN.
void curlyx_to_curlyn(study_walk& w, repeat_study& r) {
    compile_state* const st = w.st;
    prog_node* const scan = w.scan;
    if (!(r.t == CURLYX && w.data && (w.data->flags & SF_IS_GROUP) && !(w.data->flags & SF_HAS_CODE) &&
          r.deltanext == 0 && r.minnext == 1 && !group_may_be_called(st) && w.may_rewrite()))
        return;
    prog_node* const open = r.operand;
    // OPEN takes two units, so the group's content starts behind its argument unit. The test below
    // then demands exactly one single-character node followed by the CLOSE.
    prog_node* const content = open + 2;
    prog_node* const cn = next_node(content);
    if (!(open->type == OPEN && cn && cn->type == CLOSE &&
          (is_simple_type(content->type) || (ZN_regkind[content->type] == EXACT && content->flags == 1))))
        return;
    // Read before the traced build clears the OPEN's argument unit.
    const U32 group = node_arg(open);
    scan->type = CURLYN;
    // The group number fits into 8 bits because finish_walk reports SF_IS_GROUP only for numbers
    // up to 255.
    scan->flags = static_cast<U8>(group);
    // The NOTHING still leads to the content, and the content to nothing
    // more: a later study of the loop (the second round, after tries) sees
    // one character per repetition, as this one did.
    open->type = NOTHING;
    content->next = 0;
    if constexpr (RE_TRACED) {
        // The dump walks units: leave no stale node behind.
        for (prog_node* u : {open + 1, cn, cn + 1}) *u = {0, OPTIMIZED, 0};
    }
    if (st->group_opens && group >= 1) {
        // The OPEN and CLOSE are no longer there to be found, so the group tables now point to the
        // loop itself and to the unit behind the two-unit CLOSE.
        st->group_opens[group - 1] = scan;
        st->group_closes[group - 1] = cn + 2;
    }
}

// A fixed-width loop body without inner groups (or one whole group) becomes
// CURLYM.
void curlyx_to_curlym(study_walk& w, repeat_study& r) {
    compile_state* const st = w.st;
    prog_node* const scan = w.scan;
    scan_data* const data = w.data;
    // Tests the node's present type and not r.t, since curlyx_to_curlyn may just have changed it.
    // The body needs one fixed, non-zero width.
    if (!(scan->type == CURLYX && data && !(data->flags & SF_HAS_GROUP) && !(data->flags & SF_HAS_CODE) &&
          r.deltanext == 0 && r.minnext != 0 && !((data->flags & SF_IS_GROUP) && group_may_be_called(st)) &&
          !r.body_accepts && !r.body_needs_states && w.may_rewrite()))
        return;
    prog_node* const operand = r.operand;
    prog_node* wm = operand;
    prog_node* before_w = nullptr;
    // Follows the body to the WHILEM that ends it and keeps the node before, which must be the
    // CLOSE if the body is one whole group.
    while (wm && wm->type != WHILEM) {
        before_w = wm;
        wm = next_node(wm);
    }
    if (!wm) return;
    scan->type = CURLYM;
    // The body now ends by itself after each pass instead of returning into the general loop.
    wm->type = SUCCEED;
    if (!(data->flags & SF_IS_GROUP)) {
        // Group number 0 stands for a loop that captures nothing.
        scan->flags = 0;
        return;
    }
    if (!before_w || before_w->type != CLOSE) regcomp_fail(st, "Panic opt close");
    scan->flags = static_cast<U8>(node_arg(before_w));
    operand->type = OPTIMIZED;
    before_w->type = OPTIMIZED;
    if constexpr (RE_TRACED) {
        // The dump walks units: the argument units of the former OPEN and
        // CLOSE read as nodes.
        for (prog_node* arg_unit : {operand + 1, before_w + 1}) *arg_unit = {0, OPTIMIZED, 0};
    }
    // Without the group the body's literals may join.
    prog_node* again = operand;
    I32 again_delta = 0;
    // Run only for its effect on the nodes: no scan data is passed and the measured lengths are
    // thrown away.
    S_study_chunk(st, &again, w.minlenp, &again_delta, before_w, nullptr, w.stopparen, w.recursed, nullptr, 0,
                  w.depth + 1);
}

// An unbounded general loop's WHILEM gets a number for the matcher's
// position cache.
void number_whilem(study_walk& w, repeat_study& r) {
    prog_node* const scan = w.scan;
    if (!(scan->type == CURLYX && (w.flags & STUDY_WHILEM_POS) && r.maxcount == REG_INFTY && w.data)) return;
    // A backtracking verb makes a failure depend on more than the loop and
    // the position (a cut, the marks passed, the names it leaves): no loop
    // of such a pattern may refuse a position because it failed there once.
    if (w.st->seen & (SEEN_VERBARG | SEEN_CUTGROUP)) return;
    // Counted even when no number can be given. The low 4 bits of the WHILEM's flags hold the
    // number, so only 1 to 15 fit and later loops stay unnumbered.
    w.data->whilem_count++;
    if (w.data->whilem_count >= 16) return;
    prog_node* const nx = next_node(scan);
    if (!nx) return;
    // The WHILEM is normally the unit right before the loop's successor. If a NOTHING lies there,
    // the search goes one link further and looks before that node instead.
    prog_node* wm = nx - 1;
    if (wm->type == NOTHING) {
        prog_node* const lj = next_node(nx);
        if (lj) wm = lj - 1;
    }
    // The number goes into the low half and the pattern's loop count into the high half: number 3
    // with loop_count 5 gives 3 + 80 = 83.
    if (wm->type == WHILEM) wm->flags = static_cast<U8>(w.data->whilem_count | (w.st->loop_count << 4));
}

// The loop's share of the collected strings: a fixed body's literal is
// repeated, a varying count makes what follows float.
void repeat_substrings(study_walk& w, repeat_study& r) {
    if (!w.collecting()) return;
    scan_data* const data = w.data;
    const I32 mincount = r.mincount, maxcount = r.maxcount, minnext = r.minnext, deltanext = r.deltanext;
    // The body's walk has already moved the position by one pass if the loop is required, so one
    // pass less is added below.
    const I32 counted = mincount ? 1 : 0;
    SV* last_part = nullptr;
    if (data->last_end_pos > 0 && mincount) {
        // Finds the part of the open string that belongs to the loop. For ab(?:cd){3} the string
        // is abcd from 0 and the body starts at 2, so the part is cd.
        const I32 b = std::max(r.pos_before, data->last_min_start);
        const STRLEN off = static_cast<STRLEN>(b - data->last_min_start);
        if (off <= SvCUR(data->last_found)) {
            last_part = Zarn_newSVpvn(SvPVX(data->last_found) + off, SvCUR(data->last_found) - off);
            if (SvUTF8(data->last_found)) SvUTF8_on(last_part);
        }
        // Copies may be appended only if the body has a fixed width and begins with this text. In
        // the example two more cd give abcdcdcd, with its end at 4 + 2 * 2 = 8.
        if (deltanext == 0 && r.pos_before == b && last_part && repeat_fits(data->last_found, last_part, mincount)) {
            for (I32 i = 1; i < mincount; i++) Zarn_sv_catsv(data->last_found, last_part);
            data->last_end_pos =
                sat_add(data->last_end_pos, static_cast<I64>(SvCUR(last_part)) * (mincount - 1));
        } else {
            // The string cannot be repeated, so it is taken as the one from the last required
            // pass. In (?:.x){3} the x found at 1 moves to 1 + 2 * 2 = 5.
            data->last_min_start = sat_add(data->last_min_start, static_cast<I64>(minnext) * (mincount - 1));
            data->last_max_start =
                w.inf_ctx ? OFFSET_INFINITY
                          : sat_add(data->last_max_start,
                                    static_cast<I64>(maxcount - 1) * (static_cast<I64>(minnext) + data->pos_slack));
        }
    }
    data->min_pos = sat_add(data->min_pos, static_cast<I64>(minnext) * (mincount - counted));
    // Slack is the longest total minus the required total, less the variation that the body's own
    // walk has already added. For (?:ab){2,4} that is 2 * 4 - 2 * 2 = 4.
    data->pos_slack = sat_add(data->pos_slack, r.inf_here ? OFFSET_INFINITY
                                                          : (minnext + static_cast<I64>(deltanext)) * maxcount -
                                                                static_cast<I64>(minnext) * mincount -
                                                                static_cast<I64>(counted) * deltanext);
    if (mincount != maxcount) {
        // The number of passes varies, so the string cannot go on through the loop's end at a
        // fixed place. It is committed before the slot changes to the floating string.
        S_scan_commit(w.st, data, w.minlenp, r.inf_here);
        // Whatever the count, the last pass ends with last_part, so text after the loop can attach
        // to it. For (?:ab){2,4}c a new string ab starts between 2 and 6, and c makes it abc.
        if (mincount && last_part) {
            Zarn_sv_setsv(data->last_found, last_part);
            data->last_end_pos = data->min_pos;
            data->last_min_start = data->min_pos - static_cast<I32>(SvCUR(last_part));
            data->last_max_start = w.inf_ctx ? OFFSET_INFINITY
                                             : sat_add(data->min_pos,
                                                       data->pos_slack - static_cast<I64>(SvCUR(last_part)));
        }
        data->longest_slot = &data->float_str;
    }
    Zarn_sv_free(last_part);
}

// The flags set aside for the body back, and the loop's link moved past the
// empty nodes after it.
void finish_repeat(study_walk& w, repeat_study& r) {
    scan_data* const data = w.data;
    if (data) {
        data->flags = (data->flags & ~SF_HAS_CODE) | (r.saved_flags & SF_HAS_CODE);
        if (!(r.saved_flags & SF_INFINITE)) data->flags &= ~SF_INFINITE;
        data->flags |= r.saved_flags & (STUDY_ACCEPT | SF_HAS_VERB);
    }
    prog_node* const scan = w.scan;
    // As in peep, a loop that is still general keeps its link, because the place of its WHILEM is
    // found through it.
    if (scan->type == CURLYX) return;
    prog_node* n2 = next_node(scan);
    while (n2 && ZN_regkind[n2->type] == NOTHING && n2->next && scan->next + n2->next < 65535) {
        scan->next = static_cast<U16>(scan->next + n2->next);
        n2 = next_node(n2);
    }
}

// The order of the steps matters: the body must be measured before class and lengths are derived,
// CURLYN is tried before the broader CURLYM, and only a loop that is still a CURLYX afterwards
// gets a WHILEM number.
study_step study_repeat(study_walk& w, U8 t) {
    prog_node* const scan = w.scan;
    repeat_study r;
    r.t = t;
    if (t == STAR || t == PLUS) {
        r.mincount = t == PLUS ? 1 : 0;
        r.maxcount = REG_INFTY;
        r.operand = scan + 1;
        // Without an open class, only a PLUS over an EXACT literal has something to offer while
        // strings are collected, so all other cases take the short way.
        if (!w.classing() && !(t == PLUS && w.collecting() && r.operand->type == EXACT)) {
            skip_star_plus(w, t);
            return study_step::moved;
        }
    } else {
        const prog_arg_minmax mm = node_minmax(scan);
        r.mincount = mm.min;
        r.maxcount = mm.max;
        // The walk came here through a call to the group that this loop has absorbed. A call runs
        // the group once, so the loop's own counts do not apply.
        if ((t == CURLYN || t == CURLYM) && w.stopparen > 0 && static_cast<I32>(scan->flags) == w.stopparen)
            r.mincount = r.maxcount = 1;
        r.operand = scan + 2;
    }
    study_repeat_body(w, r);
    repeat_class(w, r);
    repeat_lengths(w, r);
    curlyx_to_curlyn(w, r);
    curlyx_to_curlym(w, r);
    number_whilem(w, r);
    if (w.data && (w.data->flags & (SF_HAS_GROUP | SF_IS_GROUP))) w.groups_seen++;
    repeat_substrings(w, r);
    finish_repeat(w, r);
    return study_step::next;
}

// ------------------------------------------------ the driver

bool is_alternation(U8 t, const prog_node* nx) {
    // A lone BRANCH or BRANCHJ with no sibling behind it is no choice, and study_node simply steps
    // into its body. An IFTHEN counts as soon as it has a successor, because its missing branch
    // has to be considered.
    return (t == BRANCH || t == BRANCHJ || t == IFTHEN) && nx && (nx->type == t || nx->type == IFTHEN || t == IFTHEN);
}

// One node: the handler of its kind.  The order of the tests matters where
// kinds overlap.
study_step study_node(study_walk& w, I32 fold_shrink) {
    // The result tells S_study_chunk how to go on: next follows the node's link, moved means that
    // the handler has already set w.scan, and stop ends the current chain.
    prog_node* const scan = w.scan;
    const U8 t = scan->type;
    const U8 k = ZN_regkind[t];
    if (is_alternation(t, next_node(scan))) {
        study_alternation(w, t);
        return study_step::moved;
    }
    if (t == BRANCH || t == BRANCHJ) {
        w.scan = scan + (t == BRANCH ? 1 : 2);
        return study_step::moved;
    }
    if (t == SUSPEND) {
        enter_suspend(w);
        return study_step::moved;
    }
    if (t == GOSUB || t == GOSTART) {
        study_call(w, t);
        return study_step::moved;
    }
    if (k == EXACT) study_literal(w, fold_shrink);
    else if (t == STAR || t == PLUS || k == CURLY) return study_repeat(w, t);
    else if (t == WHILEM) return study_step::stop;
    else if (is_varies_type(t) || (t == LOGICAL && scan->flags == 2)) w.unbounded_varies();
    else if (t == LNBREAK) study_lnbreak(w);
    else if (t == FOLDCHAR) study_foldchar(w);
    else if (is_simple_type(t)) study_simple(w);
    else if (k == EOL && w.collecting()) w.data->flags |= t == MEOL ? SF_LAST_AT_MEOL : SF_LAST_AT_EOS;
    else if ((t == IFMATCH || t == UNLESSM) && (scan->flags || w.data || w.classing())) study_lookaround(w, t);
    else if (t == OPEN) study_open(w);
    else if (t == CLOSE) return study_close(w);
    else if (t == EVAL) {
        if (w.data) w.data->flags |= SF_HAS_CODE;
    } else if (k == VERB) {
        if (w.data) w.data->flags |= SF_HAS_VERB;
    } else if (k == ENDLIKE) study_end(w, t);
    else if (t == GPOS) study_gpos(w);
    else if (k == TRIE) study_trie(w);
    return study_step::next;
}

// The walk's results: the width it leaves for what follows, the group
// flags, and the class bound by what came before an optional part.
I32 finish_walk(study_walk& w, prog_node** scanp, I32* deltap) {
    scan_data* const data = w.data;
    if constexpr (RE_TRACED) trace_study_data(data, "pre-fin:", static_cast<int>(2 * w.depth), w.inf_ctx);
    *scanp = w.scan;
    *deltap = (w.is_inf_internal || w.delta >= OFFSET_INFINITY) ? OFFSET_INFINITY : static_cast<I32>(w.delta);
    // The slack is chosen so that min_pos + pos_slack is exactly OFFSET_INFINITY, which leaves no
    // overflow for later sums.
    if (w.collecting() && w.inf_ctx) data->pos_slack = OFFSET_INFINITY - data->min_pos;
    // CURLYN and CURLYM store the group number in 8 bits, so a larger group must not be reported
    // as the whole body.
    if (w.whole_group > 255) w.whole_group = 0;
    if (data) {
        // (a) alone is reported as SF_IS_GROUP, whereas (a)(b) and (a(b)) give SF_HAS_GROUP, which
        // keeps an enclosing loop out of the forms that hold a single group.
        if (w.whole_group && w.groups_seen == 1) data->flags = (data->flags | SF_IS_GROUP) & ~SF_HAS_GROUP;
        else if (w.groups_seen > 0) data->flags = (data->flags | SF_HAS_GROUP) & ~SF_IS_GROUP;
        if ((w.flags & STUDY_CLASS_OR) && data->stclass && w.and_withp && w.and_withp != &w.and_with_store)
            S_cl_and(data->stclass, w.and_withp);
        if (w.flags & STUDY_RESTUDY) data->flags |= STUDY_RESTUDY;
    }
    if constexpr (RE_TRACED) trace_study_data(data, "post-fin:", static_cast<int>(2 * w.depth), w.inf_ctx);
    // For ab(*ACCEPT)cd min is 4 but the match may already end after 2 characters, so 2 is
    // returned.
    const I64 result = std::min(w.min, w.accept_min);
    return result > OFFSET_INFINITY ? OFFSET_INFINITY : static_cast<I32>(result);
}

}  // namespace

// Studies the chain from *scanp up to, but not including, last. It returns the least number of
// characters matched, puts the possible extra into *deltap (OFFSET_INFINITY if unbounded) and
// moves *scanp to where the walk stopped. data may be null if only lengths or node rewrites are
// wanted. Handlers call it again for alternatives, look-arounds and loop bodies.
I32 S_study_chunk(compile_state* st, prog_node** scanp, I32* minlenp, I32* deltap, prog_node* last,
                  scan_data* data, I32 stopparen, U8* recursed, start_class* and_withp, U32 flags,
                  U32 depth) {
    // Groups and loops are studied one level deeper each.
    if (c_stack_low()) regcomp_fail(st, "Groups nested too deeply");
    study_walk w(st, *scanp, minlenp, last, data, stopparen, recursed, and_withp, flags, depth);
    // A compile error raised inside a body leaves its frames behind.
    struct frames_release {
        study_walk& walk;
        ~frames_release() {
            while (walk.frame) {
                study_frame* const prev = walk.frame->prev;
                delete walk.frame;
                walk.frame = prev;
            }
        }
    } release{w};
    // The inner loop follows one chain. When it ends, leave_frame returns to the chain that
    // entered a called group or SUSPEND body, until no frame is left.
    do {
        while (w.scan && w.scan->type != END && w.scan < w.last) {
            // peep has to come first: it may lengthen the literal and change the link, and the
            // handler reads both.
            const I32 fold_shrink = peep(w);
            const study_step step = study_node(w, fold_shrink);
            if (step == study_step::stop) break;
            if (step == study_step::next) w.scan = next_node(w.scan);
        }
    } while (leave_frame(w));
    return finish_walk(w, scanp, deltap);
}
