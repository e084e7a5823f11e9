// Trie records: the Aho-Corasick fail table of a start-class trie and the
// release of both records.
#include "regcomp_internal.h"
#include "util.h"

using namespace regop;

namespace {

// The target of state s on character id c (0-based), or 0.
U32 trie_target(const trie_data* trie, const trie_state* states, U32 s, U32 c) {
    const U32 base = states[s].base;
    if (!base) return 0;
    // Added in 64 bits so that a large base cannot wrap. Entries start at char_count: with
    // char_count 4, base 6 and c 1, idx is 7 and the entry is trans[3].
    const U64 idx = static_cast<U64>(base) + c;
    if (idx < trie->char_count || idx >= static_cast<U64>(trie->trans_count) + trie->char_count) return 0;
    const trie_trans& t = trie->trans[idx - trie->char_count];
    // States share one packed table, so an entry counts only if its check field names this state.
    return t.check == s ? t.next_state : 0;
}

}  // namespace

// Builds the fail links breadth first from state 1, the root, so a state's fallback, being
// shallower, is complete before it is used.
void S_make_trie_failtable(compile_state* st, prog_node* source, prog_node* stclass, U32 /*depth*/) {
    const U32 trie_slot = node_arg(source);
    const trie_data* const trie = static_cast<trie_data*>(st->rx_private->data->data[trie_slot]);
    const U32 n = trie->state_count;
    const U32 slot = S_add_data(st, 1, "T");
    node_set_arg(stclass, slot);
    ahocorasick_data* const ac = static_cast<ahocorasick_data*>(Zarn_safesyscalloc(1, sizeof(ahocorasick_data)));
    ac->ref_count = 1;
    ac->trie_slot = trie_slot;
    ac->states = static_cast<trie_state*>(Zarn_safesyscalloc(n, sizeof(trie_state)));
    // A private copy, because word fields are changed below and the trie must keep its own.
    std::memcpy(ac->states, trie->states, n * sizeof(trie_state));
    ac->fail = static_cast<U32*>(Zarn_safesyscalloc(n, sizeof(U32)));
    st->rx_private->data->data[slot] = ac;
    // Each state is queued at most once, so n places suffice.
    U32* const q = static_cast<U32*>(Zarn_safesyscalloc(n ? n : 1, sizeof(U32)));
    U32 q_read = 0, q_write = 0;
    // The root falls back to itself while building, which ends the search below.
    ac->fail[0] = ac->fail[1] = 1;
    for (U32 c = 0; c < trie->char_count; c++) {
        const U32 t = trie_target(trie, ac->states, 1, c);
        if (t) {
            q[q_write++ % n] = t;
            ac->fail[t] = 1;
        }
    }
    while (q_read != q_write) {
        const U32 cur = q[q_read++ % n];
        for (U32 c = 0; c < trie->char_count; c++) {
            const U32 t = trie_target(trie, ac->states, cur, c);
            if (!t) continue;
            U32 f = ac->fail[cur];
            U32 target;
            // With "he" and "shed", "sh" falls back to "h", so "she" falls back to "he".
            for (;;) {
                target = trie_target(trie, ac->states, f, c);
                if (target || f == 1) break;
                f = ac->fail[f];
            }
            ac->fail[t] = target ? target : 1;
            // Reaching "she" also means "he" has matched, so a state without a word takes its
            // fallback's.
            if (!ac->states[t].word && ac->states[ac->fail[t]].word)
                ac->states[t].word = ac->states[ac->fail[t]].word;
            q[q_write++ % n] = t;
        }
    }
    // Afterwards 0 marks the end of the chain.
    ac->fail[0] = ac->fail[1] = 0;
    Zarn_safesysfree(q);
}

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

// The states are this record's own copy; the trie, known only by slot, is left alone. ref_count is
// not consulted, so the caller must hold the last use.
void regcomp_ahocorasick_free(ahocorasick_data* ac) {
    if (!ac) return;
    Zarn_safesysfree(ac->fail);
    Zarn_safesysfree(ac->states);
    Zarn_safesysfree(ac);
}
