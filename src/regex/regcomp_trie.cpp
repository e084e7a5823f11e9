// Tries: alternations of literals compiled into one deterministic automaton
// (TRIE and TRIEC nodes), the Aho-Corasick fail table of a start-class trie
// and the release of both records.
#include <string>
#include <vector>

#include "value/hv.h"
#include "interp/dump.h"
#include "regex/regcomp_internal.h"
#include "regex/regtrace.h"
#include "value/av.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/unicode.h"
#include "value/utf8.h"
#include "base/util.h"
#include "base/util_rt.h"

using namespace regop;

namespace {

// The target of state s on character id c (0-based), or 0.
U32 trie_target(const trie_data* trie, const trie_state* states, U32 s, U32 c) {
    // The compilers store base as char_count plus the row's place in trans minus the row's lowest
    // id, so taking char_count off again gives the cell. With char_count 5, a row at cell 7 whose
    // lowest id is 2 has base 10, and id 4 lands on cell 10 + 4 - 5 = 9.
    const U32 base = states[s].base;
    if (!base) return 0;
    // The sum is taken in 64 bits so that a large base cannot wrap, and both ends are tested
    // before trans is indexed.
    const U64 idx = static_cast<U64>(base) + c;
    if (idx < trie->char_count || idx >= static_cast<U64>(trie->trans_count) + trie->char_count) return 0;
    const trie_trans& t = trie->trans[idx - trie->char_count];
    // Rows share one array and fill each other's gaps, so a cell in range may belong to another
    // state. A check that differs from s means s has no transition on c.
    return t.check == s ? t.next_state : 0;
}

}  // namespace

// Walks the trie breadth first from state 1 and gives each state reached a fail link: the state
// for the longest proper suffix of its path that is itself a path in the trie. The new record goes
// into a data slot of its own, which stclass gets as its argument. It refers to the trie by slot
// and does not copy its transitions, so it is of use only together with that trie.
void S_make_trie_failtable(compile_state* st, prog_node* source, prog_node* stclass, U32 depth) {
    const U32 trie_slot = node_arg(source);
    const trie_data* const trie = static_cast<trie_data*>(st->rx_private->data->data[trie_slot]);
    const U32 n = trie->state_count;
    const U32 slot = S_add_data(st, 1, "T");
    node_set_arg(stclass, slot);
    ahocorasick_data* const ac = static_cast<ahocorasick_data*>(Zarn_safesyscalloc(1, sizeof(ahocorasick_data)));
    ac->ref_count = 1;
    ac->trie_slot = trie_slot;
    ac->states = static_cast<trie_state*>(Zarn_safesyscalloc(n, sizeof(trie_state)));
    // The walk below writes inherited word numbers into the states, so it works on a copy. The
    // trie's own states must keep just the words that really end there.
    std::memcpy(ac->states, trie->states, n * sizeof(trie_state));
    ac->fail = static_cast<U32*>(Zarn_safesyscalloc(n, sizeof(U32)));
    st->rx_private->data->data[slot] = ac;
    // A ring of n cells is enough without an overflow test: the trie is a tree, so a state is
    // reached through one parent and queued once.
    U32* const q = static_cast<U32*>(Zarn_safesyscalloc(n ? n : 1, sizeof(U32)));
    U32 q_read = 0, q_write = 0;
    // While links are being built the root fails to itself, which gives the search below a fixed
    // place to stop. The value is changed once the walk is done.
    ac->fail[0] = ac->fail[1] = 1;
    for (U32 c = 0; c < trie->char_count; c++) {
        const U32 t = trie_target(trie, ac->states, 1, c);
        if (t) {
            q[q_write++ % n] = t;
            // After one character the only proper suffix is the empty one, so these states fail to
            // the root.
            ac->fail[t] = 1;
        }
    }
    while (q_read != q_write) {
        const U32 cur = q[q_read++ % n];
        for (U32 c = 0; c < trie->char_count; c++) {
            const U32 t = trie_target(trie, ac->states, cur, c);
            if (!t) continue;
            // The fail state of cur is nearer the root than cur, so breadth-first order guarantees
            // that its own link is already final. The search follows links until a state has a
            // transition on c or the root has been tried.
            U32 f = ac->fail[cur];
            U32 target;
            for (;;) {
                target = trie_target(trie, ac->states, f, c);
                if (target || f == 1) break;
                f = ac->fail[f];
            }
            // For abcd|bc the states are 2 to 5 for abcd and 6, 7 for bc. State 3 (ab) fails to 6
            // (b), so for c the search starts at 6, finds 7, and state 4 (abc) fails to 7.
            ac->fail[t] = target ? target : 1;
            // A state where no word ends takes over the word of its fail state, so a word that is
            // a suffix of the path is noticed without following links. In abcd|bc state 4 gets
            // word 2 from state 7. One step is enough because the fail state has already inherited
            // its own.
            if (!ac->states[t].word && ac->states[ac->fail[t]].word)
                ac->states[t].word = ac->states[ac->fail[t]].word;
            q[q_write++ % n] = t;
        }
    }
    // With the links complete, 0 marks the end of a chain: 0 is not a real state, so following
    // links from the root stops there.
    ac->fail[0] = ac->fail[1] = 0;
    if (regtrace_flags() & TRACE_TRIE) {
        regtrace_printf("%*sStclass Failtable (%lu states): 0", static_cast<int>(2 * depth), "",
                        static_cast<unsigned long>(n));
        for (U32 i = 1; i < n; i++) regtrace_printf(", %lu", static_cast<unsigned long>(ac->fail[i]));
        regtrace_printf("\n");
    }
    Zarn_safesysfree(q);
}

// Releases the record and the arrays it owns without looking at ref_count, so the caller must know
// that the last user is gone. The wide character map is not freed here, since it sits in a data
// slot of its own. next_word, jump and first_bitmap may be null.
void regcomp_trie_free(trie_data* trie) {
    if (!trie) return;
    Zarn_safesysfree(trie->char_map);
    Zarn_safesysfree(trie->states);
    Zarn_safesysfree(trie->trans);
    Zarn_safesysfree(trie->first_bitmap);
    Zarn_safesysfree(trie->word_lens);
    Zarn_safesysfree(trie->jump);
    Zarn_safesysfree(trie->next_word);
    Zarn_safesysfree(trie);
}

// Frees the fail links and the private copy of the states. The trie is known here by slot number
// only and stays with its own data slot.
void regcomp_ahocorasick_free(ahocorasick_data* ac) {
    if (!ac) return;
    Zarn_safesysfree(ac->fail);
    Zarn_safesysfree(ac->states);
    Zarn_safesysfree(ac);
}

// ---------------------------------------------------------------- construction

namespace {

// The fold table for the bytes of a trie of literal type op, or null.
const U8* byte_fold_table(U8 op) {
    // The table is chosen by literal type alone; on a UTF-8 pattern read_word has already folded
    // the characters by the Unicode rules before this table is applied to ids.
    if (op == EXACTF) return ZN_fold;
    if (op == EXACTFL) return ZN_fold_locale;
    return nullptr;
}

bool folds(U8 op) { return op == EXACTF || op == EXACTFL; }

// Appends the characters of a literal node as the trie reads them: bytes of
// a byte pattern, decoded characters of a UTF-8 one, and on a folding UTF-8
// trie the characters of each character's case fold.
void read_word(const compile_state* st, const prog_node* n, bool fold_utf8, std::vector<UV>& out) {
    // A literal node keeps its length in bytes in flags, so the end comes from there and not from
    // a terminator.
    const U8* s = reinterpret_cast<const U8*>(node_string(n));
    const U8* const e = s + n->flags;
    const U32 decode_flags = Zarn_ckwarn(packWARN(WARN_UTF8)) ? 0 : 0x69;
    while (s < e) {
        UV c = *s;
        STRLEN len = 1;
        if (st->utf8 && c >= 0x80) {
            c = Zarn_utf8n_to_uvuni(s, static_cast<STRLEN>(e - s), &len, decode_flags);
            // A decoder that reports no length would leave s where it is, so at least one byte is
            // consumed and the loop must end.
            if (!len) len = 1;
        }
        s += len;
        if (!fold_utf8) {
            out.push_back(c);
            continue;
        }
        // One character may fold to several, so the fold is decoded piece by piece and each piece
        // becomes a trie character of its own. Word lengths and ids therefore count folded
        // characters, not those in the pattern.
        U8 buf[UTF8_MAXBYTES_CASE + 1];
        STRLEN fl = 0;
        Zarn_to_uni_fold(c, buf, &fl);
        for (STRLEN i = 0; i < fl;) {
            STRLEN l = 0;
            out.push_back(Zarn_utf8n_to_uvuni(buf + i, fl - i, &l, 0x69));
            i += l ? l : 1;
        }
    }
}

// The first byte of c's UTF-8 form, for c from 128 to 255.
U8 utf8_lead_byte(UV c) { return static_cast<U8>(0xC0 | (c >> 6)); }

// Sets the first-byte bits of character c (below 256) and of its fold, and
// for characters above 127 the first byte of their UTF-8 form too, so that
// a UTF-8 subject is not refused on its first byte.
void bitmap_add_char(U8* map, UV c, const U8* fold) {
    // c indexes a 256-entry table, so callers test the range first. For 0xE9 without folding the
    // bits set are 0xE9, for a byte subject, and 0xC3, for a UTF-8 one.
    const UV other = fold ? fold[c] : c;
    for (const UV x : {c, other}) {
        bit_set(map, static_cast<unsigned>(x));
        if (x >= 128) bit_set(map, utf8_lead_byte(x));
    }
}

// One alternative of the run, read in the first pass.
struct trie_word {
    prog_node* branch;    // its BRANCH
    prog_node* after;     // the node after its literal
    size_t first_id;      // its character ids in the id list
    size_t length;        // characters
};

// The trace keeps each trie's words, in alternative order, and its
// characters by id, for the program dump and the matcher's trace.
AV* trace_word_list(const compile_state* st, const std::vector<trie_word>& words) {
    AV* const list = Zarn_newAV();
    for (const trie_word& w : words) {
        const prog_node* const noper = w.branch + 1;
        // The text is taken from the node as written, before any folding, so it can differ from
        // the characters the trie was built from.
        SV* const word = noper->type == NOTHING ? Zarn_newSVpvn("", 0)
                                                : Zarn_newSVpvn(node_string(noper), noper->flags);
        if (st->utf8) SvUTF8_on(word);
        Zarn_av_push(list, word);
    }
    return list;
}

AV* trace_char_list(const compile_state* st, const std::vector<UV>& chars) {
    AV* const list = Zarn_newAV();
    // The list is in id order and 0-based, so the character with id 5 is at index 4.
    for (const UV c : chars) {
        U8 buf[16];
        SV* char_sv;
        if (st->utf8) {
            const U8* const end = Zarn_uvuni_to_utf8(buf, c);
            char_sv = Zarn_newSVpvn(reinterpret_cast<const char*>(buf), static_cast<STRLEN>(end - buf));
            SvUTF8_on(char_sv);
        } else {
            buf[0] = static_cast<U8>(c);
            char_sv = Zarn_newSVpvn(reinterpret_cast<const char*>(buf), 1);
        }
        Zarn_av_push(list, char_sv);
    }
    return list;
}

// The transition of state s on character id (1-based), or 0.
U32 trie_step(const trie_data* trie, U32 s, U32 id) {
    const U32 base = trie->states[s].base;
    // The test comes before the subtraction below because the index is unsigned: a sum of
    // char_count or less would wrap round to a huge cell number.
    if (!base || static_cast<U64>(base) + id <= trie->char_count) return 0;
    const U64 idx = static_cast<U64>(base) + id - 1 - trie->char_count;
    if (idx >= trie->trans_count) return 0;
    const trie_trans& t = trie->trans[idx];
    return t.check == s ? t.next_state : 0;
}

// The added part must be zero, since a next_state of 0 is how the compilers recognise a free cell.
// It suits only types for which zero bytes are a valid empty value.
template <class T>
T* grow_zeroed(T* p, size_t old_n, size_t new_n) {
    p = zarn_renew_array<T>(p, new_n);
    std::memset(p + old_n, 0, (new_n - old_n) * sizeof(T));
    return p;
}

// A state's outgoing transitions while the list compiler builds the trie.
struct trans_list {
    U32 used;
    U32 cap;
    struct entry {
        U32 id;      // character id - 1
        U32 target;
    } e[1];
};

trans_list* list_new() {
    trans_list* const l = static_cast<trans_list*>(
        Zarn_safesysmalloc(offsetof(trans_list, e) + 4 * sizeof(trans_list::entry)));
    l->used = 0;
    l->cap = 4;
    return l;
}

// Does not look for an existing entry, so the caller must know that id is new. The block may move
// when it grows, so the returned pointer has to replace the old one.
trans_list* list_append(trans_list* l, U32 id, U32 target) {
    if (l->used == l->cap) {
        // Tests the size of the doubled list before cap changes, so neither the count nor the byte
        // size can overflow.
        if (l->cap > (SIZE_MAX - offsetof(trans_list, e)) / (2 * sizeof(trans_list::entry)))
            Zarn_croak("%s", ZN_memory_wrap);
        l->cap *= 2;
        l = static_cast<trans_list*>(
            Zarn_safesysrealloc(l, offsetof(trans_list, e) + l->cap * sizeof(trans_list::entry)));
    }
    l->e[l->used++] = {id, target};
    return l;
}

// ---------------------------------------------------------------- trace

// How the trace shows the characters of one trie: a column per character,
// six wide when the trie has characters above 255, else four.
struct trie_trace_view {
    const compile_state* st;
    const std::vector<UV>* chars;  // id - 1 -> character
    int width;
    int indent;
};

// The text is built in a mortal string, so the caller neither frees it nor keeps it beyond the
// current statement or so.
const char* trace_char(const trie_trace_view& v, UV c, STRLEN max) {
    U8 buf[16];
    STRLEN len = 1;
    if (v.st->utf8) len = static_cast<STRLEN>(Zarn_uvuni_to_utf8(buf, c) - buf);
    else buf[0] = static_cast<U8>(c);
    return Zarn_pv_pretty(Zarn_sv_2mortal(Zarn_newSVpvn("", 0)), reinterpret_cast<const char*>(buf), len, max,
                          regtrace_color(0), regtrace_color(1), v.st->utf8 ? 0x100 : 0);
}

void trace_char_columns(const trie_trace_view& v) {
    for (const UV c : *v.chars) regtrace_printf("%*s", v.width, trace_char(v, c, static_cast<STRLEN>(v.width)));
}

void trace_rule(const trie_trace_view& v) {
    for (size_t i = 0; i < v.chars->size(); i++) regtrace_printf("%.*s", v.width, "--------");
}

// The compressed trie: per state its word, base and row of targets.
void dump_trie(const trie_trace_view& v, const trie_data* trie) {
    const U32 cc = trie->char_count;
    regtrace_printf("%*sChar : %-6s%-6s%-4s ", v.indent, "", "Match", "Base", "Ofs");
    trace_char_columns(v);
    regtrace_printf("\n%*sState|-----------------------", v.indent, "");
    trace_rule(v);
    // Tells whether the cell at this offset lies inside trans and belongs to s. Cells of other
    // states inside the row's span are shown as dots.
    auto owned = [&](U32 s, U64 base, U32 ofs) {
        const U64 at = base + ofs;
        return at >= cc && at - cc < trie->trans_count && trie->trans[at - cc].check == s;
    };
    for (U32 s = 1; s < trie->state_count; s++) {
        const U32 base = trie->states[s].base;
        regtrace_printf("\n%*s#%4lX|", v.indent, "", static_cast<unsigned long>(s));
        if (trie->states[s].word) regtrace_printf(" W%4X", trie->states[s].word);
        else regtrace_printf("%6s", "");
        regtrace_printf(" @%4lX ", static_cast<unsigned long>(base));
        // A base of 0 means no transitions, so there is no row to print for a leaf.
        if (!base) continue;
        U32 ofs = 0;
        while (ofs < cc && !owned(s, base, ofs)) ofs++;
        regtrace_printf("+%2lX[ ", static_cast<unsigned long>(ofs));
        for (; ofs < cc; ofs++) {
            if (owned(s, base, ofs))
                regtrace_printf("%*lX", v.width,
                                static_cast<unsigned long>(trie->trans[base + ofs - cc].next_state));
            else
                regtrace_printf("%*s", v.width, "   .");
        }
        regtrace_printf("]");
    }
    regtrace_printf("\n");
}

// The list compiler's per-state transition lists, before compression.
void dump_trie_interim_list(const trie_trace_view& v, const trie_data* trie, U32 next_state, int depth) {
    regtrace_printf("%*sState :Word | Transition Data\n%*s%s", v.indent, "", v.indent, "",
                    "------:-----+-----------------\n");
    for (U32 s = 1; s < next_state; s++) {
        regtrace_printf("%*s %4lX :", v.indent, "", static_cast<unsigned long>(s));
        if (trie->states[s].word) regtrace_printf("W%4x| ", trie->states[s].word);
        else regtrace_printf("%5s| ", "");
        // A leaf has no list at all, hence the null test in the loop.
        const trans_list* const l = static_cast<const trans_list*>(trie->states[s].list);
        for (U32 k = 0; l && k < l->used; k++) {
            const UV c = l->e[k].id < v.chars->size() ? (*v.chars)[l->e[k].id] : 0;
            regtrace_printf("%*s:%3X=%4lX | ", v.width, trace_char(v, c, static_cast<STRLEN>(v.width)),
                            l->e[k].id, static_cast<unsigned long>(l->e[k].target));
            if ((k + 1) % 10 == 0) regtrace_printf("\n%*s| ", 2 * depth + 14, "");
        }
        regtrace_printf("\n");
    }
}

// The table compiler's full rows, before compression.
void dump_trie_interim_table(const trie_trace_view& v, const trie_data* trie, size_t next_row) {
    const size_t cc = trie->char_count;
    regtrace_printf("%*sChar : ", v.indent, "");
    trace_char_columns(v);
    regtrace_printf("\n%*sState+-", v.indent, "");
    trace_rule(v);
    regtrace_printf("\n");
    // Rows start at cell 1 and are char_count cells long, and next_state still holds the first
    // cell of the target row. With char_count 3 the rows at 1, 4 and 7 are states 1, 2 and 3, by
    // (row - 1) / 3 + 1.
    for (size_t row = 1; row < next_row; row += cc) {
        const U32 s = static_cast<U32>((row - 1) / cc + 1);
        regtrace_printf("%*s%4lX : ", v.indent, "", static_cast<unsigned long>(s));
        for (size_t c = 0; c < cc; c++) {
            const U32 nx = trie->trans[row + c].next_state;
            if (nx) regtrace_printf("%*lX", v.width, static_cast<unsigned long>((nx - 1) / cc + 1));
            else regtrace_printf("%*s", v.width, ".");
        }
        if (trie->states[s].word)
            regtrace_printf(" (%4lX) W%4X\n", static_cast<unsigned long>(trie->trans[row].check),
                            trie->states[s].word);
        else
            regtrace_printf(" (%4lX)\n", static_cast<unsigned long>(trie->trans[row].check));
    }
}

// Both bits must be set for the detailed trace, so users compare the masked flags with this whole
// value.
constexpr U32 TRACE_TRIE_DETAIL = TRACE_TRIE | TRACE_TRIE_MORE;

// Records a word ending in state s: a duplicate is chained behind the word
// that ended there first.
void accept_word(trie_data* trie, U32 s, U32 wordnum) {
    // Word numbers start at 1, so 0 means that no word ends here yet. The earliest alternative
    // stays in the state itself, which keeps alternation order.
    if (!trie->states[s].word) {
        trie->states[s].word = static_cast<U16>(wordnum);
        return;
    }
    // Allocated at the first duplicate and indexed by word number, with 0 ending a chain. For
    // foo|bar|foo the end state keeps word 1 and next_word[1] becomes 3.
    if (!trie->next_word) trie->next_word = zarn_new_zeroed_array<U16>(trie->word_count + 1);
    U32 w = trie->states[s].word;
    while (trie->next_word[w]) w = trie->next_word[w];
    trie->next_word[w] = static_cast<U16>(wordnum);
}

// Per-state transition lists, then overlapped into one array.
// `detail` (null unless traced) receives the interim dump.
void compile_by_lists(trie_data* trie, const std::vector<trie_word>& words, const std::vector<U32>& ids,
                      const trie_trace_view* detail, int depth) {
    const U32 cc = trie->char_count;
    U64 max_states = 0;
    for (const trie_word& w : words) max_states += w.length;
    // In the worst case no prefix is shared and each character makes a state. The two extra
    // entries are the unused state 0 and the root, state 1.
    trie->states = zarn_new_zeroed_array<trie_state>(static_cast<size_t>(max_states) + 2);
    U32 next_state = 2;
    // Starts at 1 to leave room for the empty cell that closes the array.
    size_t trans_needed = 1;
    U32 wordnum = 0;
    for (const trie_word& w : words) {
        U32 state = 1;
        for (size_t i = 0; i < w.length; i++) {
            const U32 id = ids[w.first_id + i] - 1;
            trans_list* l = static_cast<trans_list*>(trie->states[state].list);
            if (!l) l = list_new();
            U32 target = 0;
            for (U32 k = 0; k < l->used; k++)
                if (l->e[k].id == id) target = l->e[k].target;
            if (!target) {
                target = next_state++;
                l = list_append(l, id, target);
                trans_needed++;
            }
            // Stored back on each step because the list may be new or may have moved while
            // growing.
            trie->states[state].list = l;
            state = target;
        }
        accept_word(trie, state, ++wordnum);
    }
    trie->state_count = next_state;
    if (detail) dump_trie_interim_list(*detail, trie, next_state, depth);

    size_t size = trans_needed;
    trie->trans = zarn_new_zeroed_array<trie_trans>(size);
    size_t tp = 0, zp = 0;
    // The first size counts transitions only, but a row with gaps takes its whole span of ids, so
    // the array may have to grow. The size starts at 1 or more, so doubling gets there.
    auto ensure = [&](size_t need) {
        if (need <= size) return;
        size_t n = size;
        while (n < need) {
            if (n > SIZE_MAX / 2) Zarn_croak("%s", ZN_memory_wrap);
            n *= 2;
        }
        trie->trans = grow_zeroed(trie->trans, size, n);
        size = n;
    };
    for (U32 s = 1; s < trie->state_count; s++) {
        trans_list* const l = static_cast<trans_list*>(trie->states[s].list);
        // The list pointer is taken out of the state before anything else; base is written at the
        // end of the round, and a state without a list keeps an empty base.
        trie->states[s].list = nullptr;
        if (!l) continue;
        U32 minid = l->e[0].id, maxid = l->e[0].id;
        for (U32 k = 1; k < l->used; k++) {
            minid = std::min(minid, l->e[k].id);
            maxid = std::max(maxid, l->e[k].id);
        }
        size_t at = tp;
        // A single transition fits in any free cell, so it goes into a gap left by an earlier wide
        // row when there is one. zp moves only forward, so cells already passed over are not
        // searched again.
        if (l->used == 1) {
            size_t hole = zp;
            while (hole < tp && trie->trans[hole].next_state) hole++;
            if (hole < tp) {
                at = hole;
                zp = hole + 1;
            } else {
                ensure(tp + 1);
                tp++;
                zp = tp;
            }
            trie->trans[at] = {l->e[0].target, s};
        } else {
            // A row with several transitions is appended as a block from its lowest to its highest
            // id. Ids 2 and 6 take five cells, and the three between them stay zero for later
            // single transitions.
            ensure(tp + (maxid - minid) + 1);
            for (U32 k = 0; k < l->used; k++) trie->trans[tp + (l->e[k].id - minid)] = {l->e[k].target, s};
            tp += maxid - minid + 1;
        }
        // minid is below char_count, so the result is at least 1 and cannot be taken for the 0
        // that means no transitions.
        trie->states[s].base = static_cast<U32>(cc + at - minid);
        Zarn_safesysfree(l);
    }
    ensure(tp + 1);
    trie->trans[tp] = {0, 0};
    trie->trans_count = static_cast<U32>(tp + 1);
    trie->states = zarn_renew_array<trie_state>(trie->states, trie->state_count);
}

// One full row per state, then compressed in place.
void compile_by_table(trie_data* trie, const std::vector<trie_word>& words, const std::vector<U32>& ids,
                      size_t table_size, const trie_trace_view* detail, int indent) {
    const size_t cc = trie->char_count;
    U64 max_states = 0;
    for (const trie_word& w : words) max_states += w.length;
    trie->trans = zarn_new_zeroed_array<trie_trans>(table_size);
    trie->states = zarn_new_zeroed_array<trie_state>(static_cast<size_t>(max_states) + 2);
    // Cell 0 is left unused so that a next_state of 0 can mean no transition; the root's row is at
    // cell 1.
    size_t next_row = cc + 1;
    U32 wordnum = 0;
    for (const trie_word& w : words) {
        size_t row = 1;
        for (size_t i = 0; i < w.length; i++) {
            trie_trans& t = trie->trans[row + ids[w.first_id + i] - 1];
            if (!t.next_state) {
                t.next_state = static_cast<U32>(next_row);
                trie->trans[row].check++;
                next_row += cc;
            }
            row = t.next_state;
        }
        accept_word(trie, static_cast<U32>((row - 1) / cc + 1), ++wordnum);
    }
    // One more than the highest state number, because state 0 is counted: with char_count 3 and
    // next_row 10 the states are 1 to 3 and the count is 4.
    trie->state_count = static_cast<U32>((next_row - 1) / cc + 1);
    if (detail) dump_trie_interim_table(*detail, trie, next_row);

    // Rows are read in ascending order and always written below the row
    // being read, so the compression can work in place.
    size_t pos = 0, zp = 0;
    for (U32 s = 1; s < trie->state_count; s++) {
        const size_t row = (static_cast<size_t>(s) - 1) * cc + 1;
        // The transition count must be read and cleared before the row is packed, since check
        // means the owning state from here on.
        const U32 used = trie->trans[row].check;
        trie->trans[row].check = 0;
        trie->states[s].list = nullptr;
        if (!used) continue;
        if (used == 1) {
            size_t col = 0;
            while (!trie->trans[row + col].next_state) col++;
            // The target is picked up before any cell is written, and its row start is turned into
            // a state number.
            const U32 target = static_cast<U32>((trie->trans[row + col].next_state - 1) / cc + 1);
            while (zp < pos && trie->trans[zp].next_state) zp++;
            // The search for a gap ends at pos, because cells from there on may still hold rows
            // that have not been read. If no gap was found, zp equals pos and the cell extends the
            // packed part.
            trie->trans[zp] = {target, s};
            trie->states[s].base = static_cast<U32>(zp + cc - col);
            zp++;
            if (zp > pos) pos = zp;
            continue;
        }
        // At least two cells of the row are in use, so both scans stop inside it.
        size_t lo = 0, hi = cc - 1;
        while (!trie->trans[row + lo].next_state) lo++;
        while (!trie->trans[row + hi].next_state) hi--;
        trie->states[s].base = static_cast<U32>(pos + cc - lo);
        for (size_t col = lo; col <= hi; col++) {
            // The cell is read before the write below. pos starts no higher than row - 1, so the
            // write falls at least one cell behind the read.
            const U32 nx = trie->trans[row + col].next_state;
            trie->trans[pos++] = {nx ? static_cast<U32>((nx - 1) / cc + 1) : 0, s};
        }
    }
    // An empty cell closes the array. It fits because packing uses no more than the full rows, and
    // cell 0 was spare.
    trie->trans[pos] = {0, 0};
    trie->trans_count = static_cast<U32>(pos + 1);
    if (detail)
        regtrace_printf("%*sAlloc: %d Orig: %ld elements, Final:%ld. Savings of %%%5.2f\n", indent, "",
                        static_cast<int>(table_size), static_cast<long>(next_row), static_cast<long>(pos),
                        (static_cast<double>(next_row) - static_cast<double>(pos)) * 100.0 / static_cast<double>(next_row));
    trie->trans = zarn_renew_array<trie_trans>(trie->trans, trie->trans_count);
    trie->states = zarn_renew_array<trie_state>(trie->states, trie->state_count);
}

}  // namespace

// Turns the word_count alternatives from first up to, but not including, last into one trie node
// whose next is tail. The low byte of flags is the literal type the alternatives share. Returns 0
// with the program unchanged if the run is not usable, 2 if some word has a continuation to jump
// to, 4 if a common prefix was split off, and otherwise 1.
I32 S_make_trie(compile_state* st, prog_node* startbranch, prog_node* first, prog_node* last, prog_node* tail,
                U32 word_count, U32 flags, U32 depth) {
    const U8 op = static_cast<U8>(flags);
    const U32 trace = regtrace_flags();
    const int indent = static_cast<int>(2 * depth + 2);
    if (trace & TRACE_OPTIMISE)
        regtrace_printf("%*smake_trie start==%d, first==%d, last==%d, tail==%d depth=%d\n", indent, "",
                        static_cast<int>(startbranch - st->prog_start), static_cast<int>(first - st->prog_start),
                        static_cast<int>(last - st->prog_start), static_cast<int>(tail - st->prog_start),
                        static_cast<int>(depth));
    const bool fold_utf8 = st->utf8 && folds(op);
    const U8* const fold = byte_fold_table(op);
    const IV maxbuf = regcomp_trie_maxbuf();

    // First pass: character ids, lengths and the first-byte bitmap.  Nothing
    // in the program changes until the run is known to make a usable trie.
    U16* char_map = zarn_new_zeroed_array<U16>(256);
    // A folding UTF-8 trie gets no bitmap, and since the steps below test for one, it also gets
    // neither a split-off prefix nor a TRIEC node.
    U8* first_bitmap = fold_utf8 ? nullptr : zarn_new_zeroed_array<U8>(ANYOF_BITMAP_BYTES);
    HV* widecharmap = nullptr;
    std::vector<UV> revcharmap;  // id - 1 -> character
    std::vector<trie_word> words;
    std::vector<U32> ids;
    std::vector<UV> chars;
    U64 total_chars = 0, min_len = 0, max_len = 0;
    U32 char_count = 0;
    bool usable = true;
    for (prog_node* cur = first; cur && cur != last && words.size() < word_count; cur = next_node(cur)) {
        prog_node* const noper = cur + 1;
        // The operand follows its BRANCH directly. What comes after the operand is noted now and
        // compared with tail later to find words that continue.
        trie_word w{cur, next_node(noper), ids.size(), 0};
        chars.clear();
        if (noper->type != NOTHING) read_word(st, noper, fold_utf8, chars);
        for (const UV c : chars) {
            total_chars++;
            U32 id;
            if (c < 256) {
                id = char_map[c];
                // char_count is stored in 16 bits, so ids stop at 0xFFFF and a further new
                // character gets 0.
                if (!id && char_count < 0xFFFF) {
                    id = char_map[c] = static_cast<U16>(++char_count);
                    // The folded counterpart shares the id, so both forms take the same transition
                    // and need no states of their own.
                    if (fold) char_map[fold[c]] = static_cast<U16>(char_count);
                    revcharmap.push_back(c);
                }
            } else {
                if (!widecharmap) widecharmap = Zarn_newHV();
                // The key is the eight raw bytes of the character number, not its UTF-8 form, and
                // the value is the id. Later lookups must build the key in the same way.
                const U64 key = c;
                SV** const e = hv_fetch(widecharmap, reinterpret_cast<const char*>(&key), sizeof key, false);
                id = e && *e ? static_cast<U32>(SvIV(*e)) : 0;
                if (!id && char_count < 0xFFFF) {
                    id = ++char_count;
                    if (!hv_store(widecharmap, reinterpret_cast<const char*>(&key), sizeof key, Zarn_newSViv(id), 0))
                        Zarn_croak("error creating/fetching widecharmap entry for 0x%lX", static_cast<unsigned long>(c));
                    revcharmap.push_back(c);
                }
            }
            // The id 0 still goes into the list, but the function returns before a compiler could
            // subtract 1 from it.
            if (!id) usable = false;  // more distinct characters than ids
            ids.push_back(id);
        }
        w.length = chars.size();
        if (first_bitmap && !chars.empty()) {
            // The literal's raw first byte is set as well as the character. For a UTF-8 literal
            // that starts above 255 this lead byte is the one bit it contributes.
            bit_set(first_bitmap, static_cast<U8>(node_string(noper)[0]));
            if (chars[0] < 256) bitmap_add_char(first_bitmap, chars[0], fold);
        }
        if (words.empty()) {
            min_len = max_len = w.length;
        } else if (w.length < min_len) {
            min_len = w.length;
        } else if (w.length > max_len) {
            max_len = w.length;
        }
        words.push_back(w);
    }
    // A run of empty alternatives only (a UTF-8 (?:|)) has nothing to walk.
    if (!char_count || words.size() != word_count) usable = false;
    if (!usable) {
        // Nothing has been handed to the data array yet, so the maps are released here.
        Zarn_safesysfree(char_map);
        Zarn_safesysfree(first_bitmap);
        if (widecharmap) SvREFCNT_dec(reinterpret_cast<SV*>(widecharmap));
        return 0;
    }

    // The letters give the kinds of consecutive slots, and S_add_data returns the first. The order
    // must match the stores below: trie, wide character map, then in a traced build the word and
    // character lists.
    const U32 slot = RE_TRACED ? S_add_data(st, 4, "tuuu") : S_add_data(st, 2, "tu");
    trie_data* const trie = zarn_new_zeroed_array<trie_data>(1);
    st->rx_private->data->data[slot] = trie;
    // May be null, when no character is above 255. The slot is taken regardless, so the map is
    // always found right after the trie.
    st->rx_private->data->data[slot + 1] = widecharmap;
    if constexpr (RE_TRACED) {
        st->rx_private->data->data[slot + 2] = trace_word_list(st, words);
        st->rx_private->data->data[slot + 3] = trace_char_list(st, revcharmap);
    }
    trie->ref_count = 1;
    trie->start_state = 1;
    trie->word_count = word_count;
    trie->char_map = char_map;
    trie->first_bitmap = first_bitmap;
    trie->char_count = static_cast<U16>(char_count);
    trie->min_len = min_len;
    trie->max_len = max_len;
    trie->total_chars = total_chars;
    trie->word_lens = zarn_new_zeroed_array<U32>(word_count);
    for (size_t i = 0; i < words.size(); i++) trie->word_lens[i] = static_cast<U32>(words[i].length);

    // The node that becomes the trie: the first BRANCH when the trie takes
    // the whole alternation, else the first alternative's operand.
    prog_node* convert = (first == startbranch && last->type != BRANCH) ? first : first + 1;

    if (trace & TRACE_TRIE)
        regtrace_printf("%*sTRIE(%s): W:%d C:%d Uq:%d Min:%d Max:%d\n", indent, "", widecharmap ? "UTF8" : "NATIVE",
                        static_cast<int>(word_count), static_cast<int>(total_chars), static_cast<int>(char_count),
                        static_cast<int>(min_len), static_cast<int>(max_len));
    const bool detailed = (trace & TRACE_TRIE_DETAIL) == TRACE_TRIE_DETAIL;
    const trie_trace_view view{st, &revcharmap, widecharmap ? 6 : 4, static_cast<int>(2 * (depth + 1) + 2)};
    const trie_trace_view* const detail = detailed ? &view : nullptr;

    // A row for the root, one for each character read, and cell 0. For foo|bar|baz there are 6
    // distinct characters and 9 in total, so 6 * 10 + 1 = 61 cells.
    const U64 table = static_cast<U64>(char_count) * (total_chars + 1) + 1;
    // The list compiler takes over when the full table would pass the configured limit or its byte
    // size would overflow.
    if (table > static_cast<U64>(maxbuf) || table > SIZE_MAX / sizeof(trie_trans)) {
        if (detailed) regtrace_printf("%*sCompiling trie using list compiler\n", indent, "");
        compile_by_lists(trie, words, ids, detail, static_cast<int>(depth + 1));
    } else {
        if (detailed) regtrace_printf("%*sCompiling trie using table compiler\n", indent, "");
        compile_by_table(trie, words, ids, static_cast<size_t>(table), detail, indent);
    }
    if (detailed)
        regtrace_printf("%*sStatecount:%lx Lasttrans:%lx\n", indent, "", static_cast<unsigned long>(trie->state_count),
                        static_cast<unsigned long>(trie->trans_count));
    if (trace & TRACE_TRIE) dump_trie(view, trie);

    // Words that continue after their literal jump to that continuation.
    prog_node* jump_limit = nullptr;
    prog_node* next_branch = nullptr;
    for (size_t i = 0; i < words.size(); i++) {
        const trie_word& w = words[i];
        if (!w.after || w.after >= tail) continue;
        if (!trie->jump) trie->jump = zarn_new_zeroed_array<U16>(word_count + 1);
        // Entries are indexed by word number and hold the distance from the trie node; 0 means the
        // word does not jump.
        trie->jump[i + 1] = static_cast<U16>(w.after - convert);
        // The first continuation found is where the replaced text ends: the nodes from there on
        // are still executed and must not be overwritten.
        if (!jump_limit) {
            jump_limit = w.after;
            next_branch = next_node(w.branch);
        }
    }

    // The first BRANCH stays in the program when only its operand becomes the trie, so it must now
    // lead past the whole run to last.
    if (convert != first) first->next = static_cast<U16>(last - first);

    // The traced build gives the trie node the source span of the text it
    // replaces.
    U32 twk_offset = 0, twk_length = 0;
    if constexpr (RE_TRACED) {
        const U32* const offsets = st->rx_private ? st->rx_private->offs_u.offsets : nullptr;
        const long n = static_cast<long>((convert == first ? first + 1 : convert) - st->prog_start);
        // offsets[0] is the number of entries. Entry n has its position at 2n - 1 and its length
        // at 2n, so n must be at least 1.
        if (offsets && n > 0 && static_cast<U32>(n) <= offsets[0]) {
            twk_offset = offsets[2 * n - 1];
            twk_length = offsets[2 * n];
        }
        if (trace & TRACE_OPTIMISE)
            regtrace_printf("%*sTWK offset:%lu TWK length:%lu\n", indent, "", static_cast<unsigned long>(twk_offset),
                            static_cast<unsigned long>(twk_length));
    }

    // A common prefix of every word becomes a literal in front of the trie.
    bool took_prefix = false;
    // Jump distances were measured from convert, and a prefix would move the trie node, so the two
    // are not combined. Without a wide map each character is below 256 and takes at most two
    // bytes.
    if (trie->first_bitmap && !widecharmap && !trie->jump) {
        U32 s = 1;
        // Counting s up follows the common path because the first word created its states in
        // sequence, so the sole child of state s is s + 1.
        for (; s + 1 < trie->state_count; s++) {
            // A word that ends here counts as a way out, so a state with a word and one transition
            // makes two and ends the prefix. For foo|foobar the prefix is foo.
            U32 only_id = 0, count = trie->states[s].word ? 1 : 0;
            for (U32 id = 1; id <= char_count && count < 2; id++)
                if (trie_step(trie, s, id)) {
                    only_id = id;
                    count++;
                }
            if (count == 1 && only_id) {
                if (trace & TRACE_OPTIMISE)
                    regtrace_printf("%*sPrefix State: %lu Idx:%lu Char='%s'\n", indent, "",
                                    static_cast<unsigned long>(s), static_cast<unsigned long>(only_id - 1),
                                    trace_char(view, revcharmap[only_id - 1], 6));
                // The node becomes an empty literal at the first prefix character, and the others
                // are appended to it. Its old text may be overwritten because the words are
                // already in the trie.
                if (s == 1) {
                    convert->type = op;
                    convert->flags = 0;
                    convert->next = 0;
                }
                const UV c = revcharmap[only_id - 1];
                char* const str = node_string(convert);
                if (st->utf8 && c >= 128) {
                    // Writes the two-byte UTF-8 form: 0xE9 becomes 0xC3 0xA9, and the length in
                    // flags grows by 2.
                    str[convert->flags] = static_cast<char>(utf8_lead_byte(c));
                    str[convert->flags + 1] = static_cast<char>(0x80 | (c & 0x3F));
                    convert->flags = static_cast<U8>(convert->flags + 2);
                } else {
                    str[convert->flags] = static_cast<char>(c);
                    convert->flags = static_cast<U8>(convert->flags + 1);
                }
                continue;
            }
            // The bitmap built in the first pass describes the first character of the words, which
            // the literal now consumes, so it is rebuilt for the state where the trie starts.
            if (count >= 2 && s > 1) {
                // The start class of the trie that remains: what leaves s.
                std::memset(trie->first_bitmap, 0, ANYOF_BITMAP_BYTES);
                if (trace & TRACE_OPTIMISE)
                    regtrace_printf("%*sNew Start State=%lu Class: [", indent, "", static_cast<unsigned long>(s));
                for (U32 id = 1; id <= char_count; id++) {
                    if (!trie_step(trie, s, id)) continue;
                    bitmap_add_char(trie->first_bitmap, revcharmap[id - 1], fold);
                    if (trace & TRACE_OPTIMISE) regtrace_printf("%s", trace_char(view, revcharmap[id - 1], 6));
                }
                if (trace & TRACE_OPTIMISE) regtrace_printf("]\n");
            }
            break;
        }
        if (s > 1) {
            took_prefix = true;
            // One unit for the node itself plus the units its string fills; the trie node is
            // placed directly after them.
            const U16 size = static_cast<U16>(1 + string_units(convert->flags));
            convert->next = size;
            trie->start_state = s;
            // Prefix characters are no longer matched by the trie. For foobar|foobaz the loop
            // stops at state 6, the literal is fooba, and both lengths drop from 6 to 1.
            trie->min_len -= s - 1;
            trie->max_len -= s - 1;
            if (trie->max_len > 0) convert += size;
            else convert->next = static_cast<U16>(tail - convert);
        }
    }

    // Nothing is left when the words are the same, as in foo|foo: the literal alone does the work
    // and no trie node is written.
    if (trie->max_len > 0) {
        const prog_node* const room_end = jump_limit ? jump_limit : last;
        // The bitmap is stored inside the program, so the node needs 10 units: 2 for itself and
        // its argument and 8 for the bits. A word ending in the start state matches without
        // reading a character, so a first-byte test would wrongly refuse it.
        const bool with_bitmap =
            !trie->states[trie->start_state].word && trie->first_bitmap && room_end - convert >= 10;
        convert->type = with_bitmap ? TRIEC : TRIE;
        convert->flags = op;
        convert->next = static_cast<U16>(tail - convert);
        node_set_arg(convert, slot);
        // Entry 0 belongs to no word and holds the distance to the branch after the first word
        // that continues.
        if (trie->jump) trie->jump[0] = static_cast<U16>(next_branch - convert);
        if (with_bitmap) {
            std::memcpy(convert + 2, trie->first_bitmap, ANYOF_BITMAP_BYTES);
            // The node has its own copy now. The pointer is cleared so that regcomp_trie_free does
            // not release the block a second time.
            Zarn_safesysfree(trie->first_bitmap);
            trie->first_bitmap = nullptr;
        }
    }
    if constexpr (RE_TRACED) {
        // The units the trie replaced are dead now: the dump shows them as
        // OPTIMIZED and the offsets table forgets them.
        prog_node* dead = convert + 1 + string_units(convert->flags);
        if (trie->max_len > 0) {
            // Skips the node and its argument, and the 8 units of bitmap if it has one, so that
            // live data is not wiped.
            dead = convert + 2 + (convert->type == TRIEC ? 8 : 0);
            regtrace_store_offset(st, convert, twk_offset, false, 70);
            regtrace_store_offset(st, convert, twk_length, true, 71);
        }
        // Clearing stops at the first continuation, because the jump table still leads there.
        prog_node* const dead_end = jump_limit ? jump_limit : last;
        for (prog_node* u = dead; u < dead_end; u++) {
            *u = {0, OPTIMIZED, 0};
            regtrace_store_offset(st, u, 0, false, 72);
            regtrace_store_offset(st, u, 0, true, 73);
        }
    }
    if (trie->jump) return 2;
    return took_prefix ? 4 : 1;
}
