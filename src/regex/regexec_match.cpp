// The backtracking matcher: one loop over the program's nodes that keeps
// every choice it may have to undo as a state on an explicit stack of
// slabs.  Failure resumes the newest state at its failure entry; success of
// a sub-match unwinds to the state waiting for it (the success chain).  The
// loop is S_regmatch; the handlers of the node kinds are the member
// functions of match_run, grouped as literals and classes, groups and
// back-references, alternation and tries, look-around and conditions,
// repetitions, code blocks and calls, and verbs.
#include <cstdio>
#include <cstring>

#include "value/av.h"
#include "value/gv.h"
#include "value/hv.h"
#include "value/mg.h"
#include "base/zarn_types.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "vm/scope.h"
#include "vm/context.h"
#include "base/util.h"
#include "base/util_rt.h"
#include "value/utf8.h"
#include "value/unicode.h"
#include "compile/cop.h"
#include "compile/pad.h"
#include "vm/run.h"
#include "regex/regexp.h"
#include "compile/op.h"
#include "regex/regexec_internal.h"
#include "regex/regtrace.h"
#include "interp/dump.h"

using namespace regop;

namespace {

inline matcher_state& RS() { return ZN_reg_state; }

// Nodes are counted in units. This skips the node and the one unit of argument after it, so it
// reaches the body of CURLY, SUSPEND or BRANCHJ. Kinds without an argument unit, such as BRANCH,
// STAR and PLUS, have their body at n + 1.
inline prog_node* node_after_arg(prog_node* n) { return n + 2; }

// The test makes a second unwind to the same mark a no-op, so failure handlers can call this
// without knowing whether anything was saved since the mark.
inline void unwind_to(I32 mark) {
    if (ZN_savestack_ix > mark) Zarn_leave_scope(mark);
}

// Grapheme-cluster tables, all created the first time one is needed.
void load_cluster_swashes() {
    // The V table is requested last below, so its presence stands for the whole set. A table added
    // to the list belongs before it.
    if (ZN_utf8_X_V) return;
    Zarn_push_scope();
    Zarn_save_re_context();
    const U8* a = reinterpret_cast<const U8*>("a");
    Zarn_is_utf8_X_begin(a);
    Zarn_is_utf8_X_non_hangul(a);
    Zarn_is_utf8_X_extend(a);
    Zarn_is_utf8_X_prepend(a);
    Zarn_is_utf8_X_L(a);
    Zarn_is_utf8_X_LV(a);
    Zarn_is_utf8_X_LVT(a);
    Zarn_is_utf8_X_LV_LVT_V(a);
    Zarn_is_utf8_X_T(a);
    Zarn_is_utf8_X_V(a);
    Zarn_pop_scope();
}
// A missing table answers false, so match_clump falls back to its plain cases instead of reading
// through null.
inline bool in_swash(SV* sw, const char* p) {
    return sw && Zarn_swash_fetch(sw, reinterpret_cast<const U8*>(p), true);
}

// End of the extended grapheme cluster at p (p < end), or null.
char* match_clump(char* p, char* end, bool utf8) {
    if (!utf8) {
        // Without UTF-8 a cluster is one byte, except that CR LF counts as one cluster of two. At
        // "\r\nx" the result is p + 2, and for a lone "\r" at the end it is p + 1.
        char* q = p + 1;
        if (*p == '\r' && q < end && *q == '\n') ++q;
        return q;
    }
    // CR LF is settled before the tables are loaded, so it costs no table lookup.
    if (*p == '\r' && p + 1 < end && p[1] == '\n') return p + 2;
    load_cluster_swashes();
    auto step = [&](char* q) { return q + UTF8SKIP(reinterpret_cast<const U8*>(q)); };
    char* const s = p;
    char* q = p;
    // Prepending characters belong to the cluster of the character they precede. The last one is
    // remembered because the run may turn out to have nothing to attach to.
    char* last_prepend = nullptr;
    while (q < end && in_swash(ZN_utf8_X_prepend, q)) {
        last_prepend = q;
        q = step(q);
    }
    // Nothing after the run can begin a cluster, so the last prepending character is itself tried
    // as the beginning.
    if (last_prepend && (q >= end || !in_swash(ZN_utf8_X_begin, q))) q = last_prepend;
    // With no beginning found, the cluster is one character counted from s, not from q: prepending
    // characters skipped above are given back. Extending characters can still be added at the end.
    if (q >= end || !in_swash(ZN_utf8_X_begin, q)) {
        q = step(s);
    } else if (in_swash(ZN_utf8_X_non_hangul, q)) {
        q = step(q);
    } else if (in_swash(ZN_utf8_X_T, q)) {
        while (q < end && in_swash(ZN_utf8_X_T, q)) q = step(q);
    } else {
        while (q < end && in_swash(ZN_utf8_X_L, q)) q = step(q);
        // The Hangul part takes L*, then either one LVT, or one LV or V followed by V*, and after
        // either of them T*. A run of L with no vowel after it ends here and is a cluster by
        // itself.
        if (q < end && in_swash(ZN_utf8_X_LV_LVT_V, q)) {
            if (in_swash(ZN_utf8_X_LVT, q)) {
                q = step(q);
            } else {
                q = step(q);
                while (q < end && in_swash(ZN_utf8_X_V, q)) q = step(q);
            }
            while (q < end && in_swash(ZN_utf8_X_T, q)) q = step(q);
        }
    }
    while (q < end && in_swash(ZN_utf8_X_extend, q)) q = step(q);
    // A last character whose lead byte promises more bytes than the subject holds would put q past
    // end. Null makes clump() fail instead of moving past the subject.
    return q > end ? nullptr : q;
}

// Word-ness of the characters on both sides of p.
bool word_before(char* p, bool utf8, bool locale) {
    matcher_state& rs = RS();
    // The start of the subject counts as a non-word neighbour, which is what lets a word boundary
    // match before a word at offset 0. It also keeps the code below from reading in front of the
    // buffer.
    if (p == rs.bostr) return false;
    if (utf8) {
        char* r = S_reghop3(p, -1, rs.bostr);
        STRLEN len;
        const UV c = regexec_decode(r, &len);
        return locale ? is_word_locale(c) : Zarn_is_uni_alnum(c);
    }
    const U8 c = static_cast<U8>(p[-1]);
    return locale ? is_word_locale(c) : is_word_ascii(c);
}
bool word_at(char* p, bool utf8, bool locale) {
    matcher_state& rs = RS();
    // The end of the subject is a non-word neighbour too, matching word_before at the other side.
    if (p >= rs.regeol) return false;
    const U8 c = static_cast<U8>(*p);
    if (locale) {
        if (utf8 && c >= 0x80) {
            STRLEN len;
            return is_word_locale(regexec_decode(p, &len));
        }
        return is_word_locale(c);
    }
    // Bytes below 0x80 are whole characters in UTF-8 as well, so the table lookup is needed just
    // for multi-byte characters.
    if (utf8 && c >= 0x80) return utf8_is_word(p);
    return is_word_ascii(c);
}

// The first character(s) the continuation of a repetition can begin with.
void continuation_chars(prog_node* b, bool curlym, backtrack_state* cur_eval, I32* c1, I32* c2) {
    *c1 = *c2 = CHRTEST_VOID;
    // A node may be stepped over when the continuation still has to begin with what follows it or
    // with its body: it consumes nothing, or it runs its body at least once, as PLUS does.
    auto skippable = [&](prog_node* n) {
        const U8 k = ZN_regkind[n->type];
        switch (n->type) {
        case OPEN:
        case EVAL:
        case SUSPEND:
        case IFMATCH:
        case PLUS:
        case MINMOD:
        case KEEPS: return true;
        // The CLOSE that ends the running call is not followed by its successor in the program but
        // by the caller's continuation, so nothing can be said about the next character here.
        case CLOSE: return !(cur_eval && cur_eval->u.eval.end_group == node_arg(n));
        default: break;
        }
        // A verb is not stepped over: refusing a position must not skip
        // the cut its failure would make (nor the mark it would set).
        if (k == CURLY) return node_minmax(n).min > 0;
        return false;
    };
    // A look-ahead (flags 0) is entered, since its body must match at this very position. A
    // look-behind has nonzero flags and says nothing about the next character, so the walk goes to
    // its successor.
    while (b && skippable(b)) {
        const U8 k = ZN_regkind[b->type];
        if (b->type == SUSPEND || k == CURLY)
            b = node_after_arg(b);
        else if (b->type == PLUS)
            b = b + 1;
        else if (b->type == IFMATCH)
            b = b->flags ? next_node(b) : node_after_arg(b);
        else
            b = next_node(b);
    }
    // Returning here leaves CHRTEST_VOID in both results, which switches the pre-test off. That
    // happens for a continuation that does not begin with a literal and for a literal of length 0,
    // the length being kept in flags.
    if (!b || ZN_regkind[b->type] != EXACT || b->flags == 0) return;
    const U8 first = static_cast<U8>(*node_string(b));
    // In a UTF-8 pattern the candidates are code points, to be compared with the output of
    // char_for_test. For a folding literal that starts with "k" they are the lower-case and the
    // upper-case form.
    if (!curlym && (RS().state_flags & RS_PATTERN_UTF8)) {
        if (b->type == EXACTFL) return;  // case variants under locale are not known here
        const U8* s = reinterpret_cast<const U8*>(node_string(b));
        if (b->type == EXACTF) {
            U8 tmp[UTF8_MAXBYTES_CASE + 1];
            STRLEN len;
            *c1 = static_cast<I32>(Zarn_to_utf8_lower(s, tmp, &len));
            *c2 = static_cast<I32>(Zarn_to_utf8_upper(s, tmp, &len));
        } else {
            STRLEN len;
            *c1 = *c2 = static_cast<I32>(regexec_decode(reinterpret_cast<const char*>(s), &len));
        }
        return;
    }
    // CURLYM compares one raw byte with char1, not a decoded character. The other case of a
    // multi-byte character can start with a different byte, so a folding literal in a UTF-8
    // pattern gets no test.
    if (curlym && (RS().state_flags & RS_PATTERN_UTF8) && b->type != EXACT) return;
    *c1 = first;
    // The fold table gives the other case of the byte: for a literal starting with "a", c1 is 'a'
    // and c2 is 'A'. Without folding both are equal and one comparison is redundant.
    if (b->type == EXACTF)
        *c2 = ZN_fold[first];
    else if (b->type == EXACTFL)
        *c2 = ZN_fold_locale[first];
    else
        *c2 = first;
}

// The character at p for the repetition pre-tests, -1 at the end.
inline I32 char_for_test(const char* p, bool utf8) {
    // Candidates taken from a literal are not negative, so -1 makes the pre-test refuse at the end
    // of the subject without reading a byte there.
    if (p >= RS().regeol) return -1;
    if (utf8) {
        STRLEN len;
        return static_cast<I32>(regexec_decode(p, &len));
    }
    return static_cast<U8>(*p);
}

// Reading of a trie's characters.
enum trie_mode { TRIE_PLAIN, TRIE_UTF8, TRIE_UTF8_FOLD, TRIE_LATIN1_FOLD };

U16 trie_char_id(const trie_data* trie, HV* widecharmap, UV c) {
    // The result is the character's column in the trie, and 0 means that no word uses it.
    // Characters from 256 up are looked up in the hash under the eight raw bytes of the value, so
    // the table has to be filled with a key of the same width and byte order.
    if (c < 256) return trie->char_map[c];
    if (!widecharmap) return 0;
    const U64 key = c;
    SV** v = hv_fetch(widecharmap, reinterpret_cast<const char*>(&key), sizeof key, false);
    return v && *v ? static_cast<U16>(SvIV(*v)) : 0;
}

// GV_ADD creates the variable when the program has not mentioned it, so callers can assign to the
// result at once.
SV* main_scalar(const char* name) { return Zarn_get_sv(name, GV_ADD); }

// What a node handler asks the backtracking loop to do next.
enum class step : U8 {
    // The successor is taken from `next`, which a handler may change first, as if_then does. A
    // null successor is treated by the loop as a broken program.
    next,      // the node matched in place: go on to its successor
    jump,      // `scan` holds the node to run next
    push,      // push a state resuming at `state_num`, then run `scan` from rs.cur_pos
    push_yes,  // the same, the state also joining the success chain
    yes,       // the current path succeeded
    no,        // the current path failed
    no_silent, // failed, the failure already traced
    corrupt,   // the program is broken
};

// What `scan` shows once a call has returned: the called pattern's nodes
// may be freed, and the trace reads the node for its position context.
prog_node left_call = {0, NOTHING, 0};

inline step verdict(bool ok) { return ok ? step::next : step::no; }

// Where a repetition's pre-test refusal leaves a CURLYM.
enum class retreat : U8 { fail, body, tail };

// The state of one match attempt: the node in hand, the position, the
// backtracking stack and the flags the nodes pass to each other.  Each
// handler below runs one node kind (or one resume state) on this record; the
// loop in S_regmatch acts on the step it returns.  The handlers are inlined
// into that loop so the record's fields stay in registers.
struct match_run {
    matcher_state& rs;
    match_info* reginfo;
    REGEXP* rex_sv;
    XPVREGEXP* rex;
    const bool utf8;
    // The position of the node being run. rs.cur_pos is the hand-over value: a push stores
    // locinput in the state as the place to come back to and then continues from rs.cur_pos, so
    // the two may differ, as for a look-behind.
    char* locinput;
    char* const match_start;
    prog_node* scan;
    // Set by the loop before a node is run, and not when a state is resumed. Resume handlers
    // therefore take their successor from the state, not from here.
    prog_node* next = nullptr;
    // Either a node type or the resume value of a state. A state's failure entry is its resume
    // value plus 1, so the regop numbering has to keep each pair adjacent.
    I32 state_num = 0;
    // The free state on top of the stack while a node runs: handlers fill its union before they
    // ask for a push. While a state is being resumed it is that state, with the fields filled
    // earlier, and a handler that pushes again reuses it.
    backtrack_state* st = nullptr;
    // Head of the success chain, linked through older_yes. The sub-match that began last is the
    // first to be told of a success.
    backtrack_state* yes_state = nullptr;
    // The innermost CURLYX whose body is running. It is set to the outer loop while a loop's
    // continuation runs, and put back when that continuation is left.
    backtrack_state* cur_curlyx = nullptr;
    // The state of the running pattern call or recursion, null at the outermost level. Its
    // saved_pos is where the call began, which is how calls that make no progress are noticed.
    backtrack_state* cur_eval = nullptr;
    backtrack_state* mark_state = nullptr;
    // The number of states this attempt has pushed. At 0 a failure ends the attempt, which keeps
    // step_back from entering states that belong to an enclosing match.
    I32 depth = 0;
    // Set while a verb's cut is under way. Failure then goes along the success chain alone, so the
    // plain choices pushed in between are dropped without being resumed.
    bool no_final = false;
    // Marks the cut as one that stops at the nearest alternation. branch_failed and trie_choice
    // clear it together with no_final and go on with the next alternative.
    bool do_cutgroup = false;
    // The mark name a failed SKIP is looking for. markpoint_failed compares it while the cut
    // travels down the stack.
    SV* popmark = nullptr;
    SV* sv_commit = nullptr;
    SV* sv_yes_mark = nullptr;
    // Counts calls and code blocks run without the position moving since the call began. The limit
    // is three times the number of groups, but at least 1000: 10 groups give 1000, 400 groups give
    // 1200.
    I32 nochange_depth = 0;
    const I32 max_nochange;
    // A one-shot flag: MINMOD sets it and the quantifier that follows reads and clears it. Left
    // set, it would turn a later quantifier into a minimal one.
    bool minmod = false;
    // Also one-shot. For a code block 0 means keep the value, 1 means use it as a condition, and
    // other values mean run it as a pattern. A look-around treats a nonzero value as condition
    // mode.
    I32 logical = 0;
    // The outcome of the last condition, left here for the IFTHEN node that follows.
    bool sw = false;
    const bool has_cutgroup;
    // The scalar behind $^R at entry. A code block localises $^R, so a value set during the match
    // has to be copied here before the scopes are closed.
    SV* const oreplsv;
    prog_node* program;
    reg_data* data;
    const U32 trace;
    SV* const trace_sv;
    // The inner pattern and start of a pattern call (set before enter_call).
    REGEXP* call_re = nullptr;
    prog_node* call_start = nullptr;
    // The group whose CLOSE ends the call. 0 stands for a call that runs to the END node, which is
    // why call_ends_at refuses group 0.
    U32 call_end_group = 0;

    // Members are initialised in the order they are declared, not in the order listed here.
    // max_nochange, has_cutgroup, program and data read rex, and trace_sv reads trace, so those
    // two must stay declared in front of them.
    match_run(match_info* info, prog_node* prog)
        : rs(RS()),
          reginfo(info),
          rex_sv(info->prog),
          rex(RxBODY(info->prog)),
          utf8(rs.subject_utf8),
          locinput(rs.cur_pos),
          match_start(rs.cur_pos),
          scan(prog),
          max_nochange(static_cast<I32>(rex->nparens) * 3 > 1000 ? static_cast<I32>(rex->nparens) * 3 : 1000),
          has_cutgroup((rex->engine_flags & RXENG_CUTGROUP_SEEN) != 0),
          oreplsv(ZN_replgv ? GvSV(ZN_replgv) : nullptr),
          program(rex->pprivate->program),
          data(rex->pprivate->data),
          trace(regtrace_flags()),
          trace_sv(trace ? Zarn_newSVpvn("", 0) : nullptr) {}

    // ------------------------------------------------------------ tracing
    // A trace line of the node in hand, indented under the node lines.
    [[gnu::always_inline]] void trace_note(const char* what) {
        regtrace_printf("%*s  %s%s%s\n", 32 + depth * 2, "", regtrace_color(4), what, regtrace_color(5));
    }
    // Word `word` of the trie behind node, shown for the trace.
    [[gnu::always_inline]] const char* trace_trie_word(const prog_node* node, U16 word) {
        // The list of words sits two slots after the trie and is marked 'u' when present. Word
        // numbers start at 1, hence word - 1 as the index.
        const U32 words_slot = node_arg(node) + 2;
        if (words_slot < data->count && data->what[words_slot] == 'u') {
            AV* const list = static_cast<AV*>(data->data[words_slot]);
            SV** const w = list ? Zarn_av_fetch(list, word - 1, false) : nullptr;
            if (w && *w) {
                STRLEN wlen = 0;
                const char* text = SvPV(*w, wlen);
                return Zarn_pv_pretty(Zarn_sv_2mortal(Zarn_newSVpvn("", 0)), text, wlen, 60, regtrace_color(0),
                                      regtrace_color(1), SvUTF8(*w) ? 0x100 : 0);
            }
        }
        return "not compiled under -Dr";
    }
    // "%*s  <text>" lines of the loops, with one numeric argument or two.
    [[gnu::always_inline]] void trace_loop(const char* fmt, long a, long b = 0, long c = 0) {
        // The format has to take its numbers as %ld, since they are passed on as long. Callers
        // pass 0 for numbers that the format does not use.
        regtrace_printf("%*s  ", 32 + depth * 2, "");
        regtrace_printf(fmt, a, b, c);
    }
    // The whole state stack, newest first, at a push; `top` is the state
    // being pushed with resume state `resume`.
    [[gnu::always_inline]] void trace_stack(backtrack_state* top, I32 resume) {
        // Goes from the top state down through the slabs: below the first state of a slab comes
        // the last state of the previous one. It ends after depth + 1 states, so states of an
        // enclosing match are not shown.
        backtrack_slab* slab = ZN_regmatch_slab;
        backtrack_state* cur = top;
        for (I32 level = depth; level >= 0; --level) {
            bool on_chain = false;
            for (backtrack_state* y = yes_state; y; y = y->u.yes.older_yes)
                if (y == cur) on_chain = true;
            // The loop traces before it stores the resume value, so for the top state the value
            // comes from the parameter.
            const I32 r = cur == top ? resume : cur->resume;
            const char* const name = r >= 0 && r < REGMATCH_STATE_MAX ? ZN_reg_name[r] : "?";
            regtrace_printf("%*s#%-3d %-10s %s\n", 34 + 2 * depth, "", static_cast<int>(level), name,
                            on_chain ? "yes" : "");
            if (!level) break;
            if (cur == &slab->states[0]) {
                slab = slab->prev;
                if (!slab) break;
                cur = &slab->states[BACKTRACK_SLAB_STATES - 1];
            } else {
                --cur;
            }
        }
    }
    // A state popped: after the position context, the word and the markers.
    [[gnu::always_inline]] void trace_pop(const char* word) {
        regtrace_exec_pos(locinput, scan, rs.regeol, rs.bostr, rs.reg_starttry, utf8);
        // Must run after step_back and before yes_state is moved on, otherwise the popped state
        // could no longer be recognised as the head of its chain.
        const bool is_yes = st == yes_state;
        const bool is_mark = st == mark_state;
        const I32 r = st->resume;
        regtrace_printf("    %*s%s %s%s%s%s%s\n", depth * 2, "", word,
                        r >= 0 && r < REGMATCH_STATE_MAX ? ZN_reg_name[r] : "?", is_yes || is_mark ? "[" : "",
                        is_yes ? "Y" : "", is_mark ? "M" : "", is_yes || is_mark ? "]" : "");
    }
    // One line per node run: the position context, the node and its successor.
    [[gnu::always_inline]] void trace_node() {
        regtrace_exec_pos(locinput, scan, rs.regeol, rs.bostr, rs.reg_starttry, utf8);
        Zarn_regprop(rex_sv, trace_sv, scan);
        const long after = next && ZN_regkind[scan->type] != END ? static_cast<long>(next - program) : 0;
        regtrace_printf("%3ld:%*s%s(%ld)\n", static_cast<long>(scan - program), depth * 2, "", SvPVX(trace_sv),
                        after);
    }

    // ------------------------------------------------------------ shared helpers
    [[gnu::always_inline]] void step_back() {
        // A slab is filled to its last state before the next one is used, so going down from its
        // first state leads to the last state of the previous slab. Call it only when a state lies
        // below; there is no test for the bottom. ZN_regmatch_state is left for the caller to set.
        if (st == &ZN_regmatch_slab->states[0]) {
            ZN_regmatch_slab = ZN_regmatch_slab->prev;
            st = &ZN_regmatch_slab->states[BACKTRACK_SLAB_STATES - 1];
        } else {
            --st;
        }
    }
    // Goes back k characters, stopping at the start of the subject. In a byte subject at offset 3
    // with k = 5 the result is offset 0, not an address before the buffer.
    [[gnu::always_inline]] char* hop_back(char* p, I32 k) {
        if (utf8) return S_reghop3(p, -k, rs.bostr);
        return p - rs.bostr < k ? rs.bostr : p - k;
    }
    [[gnu::always_inline]] STRLEN one_char(const char* p) {
        return utf8 ? UTF8SKIP(reinterpret_cast<const U8*>(p)) : 1;
    }
    // A choice notes the last group set and closed; when it is resumed after
    // a failure, the groups the failed path set above that mark are unset.
    // (A pattern without groups has nothing to note.)
    [[gnu::always_inline]] void mark_parens(U32& paren_mark, U32& close_mark) {
        // With no groups the marks in the state stay unwritten; unwind_parens makes the same test
        // and so does not read them.
        if (!rex->nparens) return;
        paren_mark = *rs.reglastparen;
        close_mark = *rs.reglastcloseparen;
    }
    [[gnu::always_inline]] void unwind_parens(U32 paren_mark, U32 close_mark) {
        if (!rex->nparens) return;
        // Setting end to -1 is enough to unset a group; start keeps its old value. With a mark of
        // 1 and a last group of 3, groups 3 and 2 are unset and the count goes back to 1. Groups
        // at or below the mark are left as they are.
        U32* const last = rs.reglastparen;
        if (*last > paren_mark) {
            for (U32 p = *last; p > paren_mark; --p) rs.regoffs[p].end = -1;
            *last = paren_mark;
        }
        *rs.reglastcloseparen = close_mark;
    }
    [[gnu::always_inline]] bool call_ends_at(U32 group) {
        return cur_eval && group && cur_eval->u.eval.end_group == group;
    }
    [[gnu::always_inline]] void* slot(U32 i) { return data->data[i]; }
    // rex_sv, rex, program and data describe one pattern and must change together. The captures
    // are not switched here: point_at_running moves the two counters, and regoffs is dealt with by
    // the callers.
    [[gnu::always_inline]] void switch_running(REGEXP* to) {
        rex_sv = to;
        rex = RxBODY(to);
        program = rex->pprivate->program;
        data = rex->pprivate->data;
        if (rs.code_scope_set && rs.fake_pmop) rs.fake_pmop->pmpattern = to;
    }
    [[gnu::always_inline]] void point_at_running() {
        rs.reglastparen = &rex->lastparen;
        rs.reglastcloseparen = &rex->lastcloseparen;
    }
    // Run `to` next from rs.cur_pos, with a state resuming at `resume`.
    [[gnu::always_inline]] step push(prog_node* to, I32 resume) {
        // rs.cur_pos must be set before this is returned: the loop takes it as the new position
        // after saving locinput in the state.
        scan = to;
        state_num = resume;
        return step::push;
    }
    [[gnu::always_inline]] step push_yes(prog_node* to, I32 resume) {
        scan = to;
        state_num = resume;
        return step::push_yes;
    }

    // ------------------------------------------------------------ anchors and one character
    [[gnu::always_inline]] step multiline_bol() {
        // After a newline that ends the subject there is no new line, unless the byte at the end
        // is nonzero. With a zero byte there, "a\n" has line starts at offset 0 but not at 2,
        // while "a\nb" has one at 2.
        return verdict(locinput == rs.bostr || ((locinput < rs.regeol || *locinput) && locinput[-1] == '\n'));
    }
    [[gnu::always_inline]] step end_of_line() {
        // Holds at the very end or in front of a newline that is the last byte. In "ab\n" offsets
        // 2 and 3 pass; in "a\nb" offset 1 fails, because two bytes are left.
        return verdict((locinput >= rs.regeol || *locinput == '\n') && rs.regeol - locinput <= 1);
    }
    [[gnu::always_inline]] step class_node() {
        STRLEN len;
        if (!class_node_matches(rex_sv, scan, locinput, rs.regeol, utf8, &len)) return step::no;
        locinput += len;
        return step::next;
    }
    [[gnu::always_inline]] step anyof() {
        if (locinput >= rs.regeol) return step::no;
        if (utf8) {
            // len is passed both ways: the bytes available going in, the bytes matched coming out.
            // A match may cover more than one character, so the position moves by len, with one
            // character as the fallback when it comes back as 0.
            STRLEN len = static_cast<STRLEN>(rs.regeol - locinput);
            if (S_reginclass(rex_sv, scan, reinterpret_cast<U8*>(locinput), &len, true)) {
                locinput += len ? len : one_char(locinput);
                if (locinput > rs.regeol) return step::no;
                return step::next;
            }
        } else if (scan->flags == 0 ? bit_test(anyof_bitmap(scan), static_cast<U8>(*locinput))
                                    : S_reginclass(rex_sv, scan, reinterpret_cast<U8*>(locinput), nullptr, false)) {
            ++locinput;
            return step::next;
        }
        // A sharp s in a folding Unicode class also matches "ss".
        if (bit_test(anyof_bitmap(scan), 0xDF) && (scan->flags & CLASS_WIDE) && (scan->flags & CLASS_FOLD) &&
            rs.regeol - locinput >= 2 && (locinput[0] | 0x20) == 's' && (locinput[1] | 0x20) == 's') {
            // Setting bit 0x20 turns 'S' (0x53) into 's' (0x73), so "ss", "sS", "Ss" and "SS" are
            // accepted. Two bytes are consumed for a single class item.
            locinput += 2;
            return step::next;
        }
        return step::no;
    }
    [[gnu::always_inline]] step linebreak() {
        // CR LF is tested first and taken as a unit. No state is pushed, so a later failure cannot
        // come back and match the CR alone.
        if (locinput < rs.regeol && locinput[0] == '\r' && locinput + 1 < rs.regeol && locinput[1] == '\n') {
            locinput += 2;
            return step::next;
        }
        const STRLEN len = vertws_len(locinput, rs.regeol, utf8);
        if (!len) return step::no;
        locinput += len;
        return step::next;
    }
    [[gnu::always_inline]] step clump() {
        if (locinput >= rs.regeol) return step::no;
        char* const s = match_clump(locinput, rs.regeol, utf8);
        if (!s) return step::no;
        locinput = s;
        return step::next;
    }
    [[gnu::always_inline]] step word_boundary() {
        const bool locale = scan->type == BOUNDL || scan->type == NBOUNDL;
        if (locale) rs.state_flags |= RS_TAINTED;
        // Both sides are compared as word or non-word. In "ab c" at offset 2 they differ, so BOUND
        // matches and NBOUND fails. In an empty subject both sides are non-word, so it is NBOUND
        // that matches.
        const bool differ = word_before(locinput, utf8, locale) != word_at(locinput, utf8, locale);
        const bool want = scan->type == BOUND || scan->type == BOUNDL;
        return verdict(differ == want);
    }

    // ------------------------------------------------------------ literals
    [[gnu::always_inline]] step exact() {
        const char* s = node_string(scan);
        const I32 ln = scan->flags;
        const bool pat_utf8 = (rs.state_flags & RS_PATTERN_UTF8) != 0;
        // With the same encoding on both sides the bytes can be compared directly. The length test
        // comes first so that memcmp stays inside the subject, and the first byte is tried alone
        // as a cheap refusal.
        if (utf8 == pat_utf8) {
            if (rs.regeol - locinput < ln || *s != *locinput || (ln > 1 && std::memcmp(s, locinput, ln) != 0))
                return step::no;
            locinput += ln;
            return step::next;
        }
        STRLEN len;
        // Byte pattern, UTF-8 subject: each pattern byte is a code point. Byte 0xE9 matches the
        // two subject bytes C3 A9, so the position moves by the decoded length, not by ln.
        if (utf8) {
            for (I32 i = 0; i < ln; ++i) {
                if (locinput >= rs.regeol) return step::no;
                const UV ch = regexec_decode(locinput, &len);
                if (ch != static_cast<U8>(s[i])) return step::no;
                locinput += len;
            }
            return step::next;
        }
        // The opposite case: ln counts the UTF-8 bytes of the pattern, while each subject byte is
        // one character. The pattern bytes C3 A9 use up the single subject byte 0xE9. A pattern
        // character above 0xFF cannot equal a byte and fails.
        for (const char* e = s + ln; s < e;) {
            if (locinput >= rs.regeol) return step::no;
            const UV ch = regexec_decode(s, &len);
            if (ch != static_cast<U8>(*locinput)) return step::no;
            s += len;
            ++locinput;
        }
        return step::next;
    }
    [[gnu::always_inline]] step exact_fold() {
        char* const s = node_string(scan);
        const I32 ln = scan->flags;
        if (scan->type == EXACTFL) rs.state_flags |= RS_TAINTED;
        const bool pat_utf8 = (rs.state_flags & RS_PATTERN_UTF8) != 0;
        if (utf8 || pat_utf8) {
            // e goes in as the limit of the subject and comes back as the end of the match. The
            // new position has to come from it, since folded text may differ in length from the ln
            // bytes of the pattern.
            char* e = rs.regeol;
            if (Zarn_ibcmp_utf8(locinput, &e, 0, utf8, s, nullptr, static_cast<UV>(ln), pat_utf8) != 0)
                return step::no;
            locinput = e;
            return step::next;
        }
        const U8* fold = scan->type == EXACTF ? ZN_fold : ZN_fold_locale;
        if (rs.regeol - locinput < ln) return step::no;
        // The subject byte is mapped to its other case: pattern "a" against "A" passes because
        // fold['A'] is 'a'. The longer comparison runs just for literals of more than one byte.
        if (*s != *locinput && static_cast<U8>(*s) != fold[static_cast<U8>(*locinput)]) return step::no;
        if (ln > 1 && (scan->type == EXACTF ? Zarn_ibcmp(s, locinput, ln) : Zarn_ibcmp_locale(s, locinput, ln)))
            return step::no;
        locinput += ln;
        return step::next;
    }
    [[gnu::always_inline]] step foldchar() {
        const UV cp = node_arg(scan);
        if (locinput >= rs.regeol) return step::no;
        if (utf8) {
            const U8* u = reinterpret_cast<const U8*>(locinput);
            // A subject character that is the node's own character is accepted without folding.
            // The byte pairs are the UTF-8 forms: U+00DF is C3 9F, U+0390 is CE 90 and U+03B0 is
            // CE B0.
            if (rs.regeol - locinput >= 2 &&
                ((cp == 0xDF && u[0] == 0xC3 && u[1] == 0x9F) || (cp == 0x390 && u[0] == 0xCE && u[1] == 0x90) ||
                 (cp == 0x3B0 && u[0] == 0xCE && u[1] == 0xB0))) {
                locinput += 2;
                return step::next;
            }
        } else if (cp == 0xDF && static_cast<U8>(*locinput) == 0xDF) {
            ++locinput;
            return step::next;
        }
        // With byte strings on both sides a sharp s matches itself and nothing else, so "ss" is
        // not tried.
        if (cp == 0xDF && !utf8 && !(rs.state_flags & RS_PATTERN_UTF8)) return step::no;
        U8 folded[UTF8_MAXBYTES_CASE + 1];
        STRLEN flen;
        // Otherwise the folded form is compared with the folded subject. U+00DF folds to "ss", so
        // a subject "SS" matches and e comes back two bytes further on.
        Zarn_to_uni_fold(cp, folded, &flen);
        char* e = rs.regeol;
        if (Zarn_ibcmp_utf8(reinterpret_cast<char*>(folded), nullptr, flen, true, locinput, &e, 0, utf8) != 0)
            return step::no;
        locinput = e;
        return step::next;
    }

    // ------------------------------------------------------------ groups and back-references
    [[gnu::always_inline]] step open_group() {
        const I32 n = static_cast<I32>(node_arg(scan));
        // Opening a group just notes where it began. The span in regoffs changes at CLOSE, so
        // until then a back-reference to the group still sees the span of its previous pass.
        rs.open_starts[n] = locinput;
        if (n > rs.paren_high) rs.paren_high = n;
        return step::next;
    }
    [[gnu::always_inline]] step close_group() {
        const I32 n = static_cast<I32>(node_arg(scan));
        rs.regoffs[n].start = static_cast<I32>(rs.open_starts[n] - rs.bostr);
        rs.regoffs[n].end = static_cast<I32>(locinput - rs.bostr);
        // reglastparen is the highest group closed so far and reglastcloseparen the one closed
        // last. After ((a)b) they are 2 and 1, because group 2 closes first.
        if (static_cast<U32>(n) > *rs.reglastparen) *rs.reglastparen = static_cast<U32>(n);
        *rs.reglastcloseparen = static_cast<U32>(n);
        // A recursion into group n ends at that group's CLOSE. The match then goes on in the
        // caller, not at the node after the CLOSE.
        if (cur_eval && cur_eval->u.eval.end_group == static_cast<U32>(n)) return end_reached();
        return step::next;
    }
    [[gnu::always_inline]] step backref() {
        const U8 type = scan->type;
        const bool named = type == NREF || type == NREFF || type == NREFFL;
        const bool locale = type == REFFL || type == NREFFL;
        const bool folding = type != REF && type != NREF;
        if (locale) rs.state_flags |= RS_TAINTED;
        const I32 n = named ? S_reg_check_named_buff_matched(rex, scan) : static_cast<I32>(node_arg(scan));
        if (named && !n) return step::no;
        // What follows now depends on the captures, which the loop cache does not record.
        // Refilling the countdown turns the cache off, and it is cleared before it comes into use
        // again.
        rs.whilem_iter_left = rs.whilem_iter_limit;
        // A reference to a group that has not taken part in the match fails; it does not act as an
        // empty string. Groups above reglastparen count as unset whatever their offsets hold.
        if (*rs.reglastparen < static_cast<U32>(n) || rs.regoffs[n].start == -1 || rs.regoffs[n].end == -1)
            return step::no;
        char* s = rs.bostr + rs.regoffs[n].start;
        char* const e = rs.bostr + rs.regoffs[n].end;
        // A group that matched the empty string matches here without consuming anything, also at
        // the end of the subject.
        if (s == e) return step::next;
        if (utf8 && folding) {
            // Captured text and subject are lower-cased character by character and advance
            // separately, because the two cases of a character can take a different number of
            // bytes.
            char* l = locinput;
            while (s < e) {
                if (l >= rs.regeol) return step::no;
                U8 a[UTF8_MAXBYTES_CASE + 1], b[UTF8_MAXBYTES_CASE + 1];
                STRLEN alen, blen;
                Zarn_to_utf8_lower(reinterpret_cast<U8*>(s), a, &alen);
                Zarn_to_utf8_lower(reinterpret_cast<U8*>(l), b, &blen);
                if (alen != blen || std::memcmp(a, b, alen) != 0) return step::no;
                s += UTF8SKIP(reinterpret_cast<U8*>(s));
                l += UTF8SKIP(reinterpret_cast<U8*>(l));
            }
            if (l > rs.regeol) return step::no;
            locinput = l;
            return step::next;
        }
        const I32 ln = static_cast<I32>(e - s);
        if (locinput >= rs.regeol && ln) return step::no;
        {
            const U8 b = static_cast<U8>(*locinput);
            // The first byte is compared on its own, exactly or through the fold table, to turn
            // away most candidates before the length test and the full comparison. The end of the
            // subject was ruled out above.
            const bool first_ok = *s == *locinput || (type == REFF || type == NREFF ? static_cast<U8>(*s) == ZN_fold[b]
                                                      : locale && static_cast<U8>(*s) == ZN_fold_locale[b]);
            if (!first_ok) return step::no;
        }
        if (rs.regeol - locinput < ln) return step::no;
        if (ln > 1) {
            const I32 diff = !folding ? std::memcmp(s, locinput, ln)
                             : locale  ? Zarn_ibcmp_locale(s, locinput, ln)
                                       : Zarn_ibcmp(s, locinput, ln);
            if (diff) return step::no;
        }
        locinput += ln;
        return step::next;
    }

    // ------------------------------------------------------------ alternation
    [[gnu::always_inline]] step branch() {
        mark_parens(st->u.branch.paren_mark, st->u.branch.close_mark);
        st->u.branch.save_mark = ZN_savestack_ix;
        // The successor of a branch node is the next alternative, or after the last one the node
        // where the alternation ends. branch_failed tells the two apart by the node type.
        st->u.branch.alternative = next;
        rs.cur_pos = locinput;
        scan = scan->type == BRANCH ? scan + 1 : node_after_arg(scan);
        state_num = BRANCH_next;
        // A cut visits just the states on the success chain. With (*THEN) in the pattern the
        // alternation has to be on it, or the cut would run past the alternatives it should fall
        // back to.
        return has_cutgroup ? step::push_yes : step::push;
    }
    [[gnu::always_inline]] step branch_failed() {
        // A cut other than (*THEN)'s passes the alternatives by.
        const bool cut_through = no_final && !do_cutgroup;
        // A (*THEN) cut ends at this alternation: with both flags cleared the next alternative
        // runs as after a normal failure. cut_through is worked out first because it needs the old
        // values.
        if (do_cutgroup) {
            do_cutgroup = false;
            no_final = false;
        }
        unwind_to(st->u.branch.save_mark);
        unwind_parens(st->u.branch.paren_mark, st->u.branch.close_mark);
        prog_node* alt = st->u.branch.alternative;
        // Anything but another branch node means the alternatives are used up, so the alternation
        // fails. It must not be run as a node here.
        if (cut_through || !alt || (alt->type != BRANCH && alt->type != BRANCHJ)) return step::no_silent;
        scan = alt;
        // The loop has already set locinput back to the saved position, so the next alternative
        // starts where the first one did.
        return step::jump;
    }

    // ------------------------------------------------------------ tries
    [[gnu::always_inline]] step trie_class() {
        // The bitmap of possible first bytes lies behind the node and its argument. It is not
        // consulted for a folding trie on a UTF-8 subject, where the walk decides alone. At the
        // end of the subject byte 0 stands in.
        if ((scan->flags == EXACT || !utf8) &&
            !bit_test(reinterpret_cast<U8*>(scan + 2), static_cast<U8>(locinput < rs.regeol ? *locinput : 0))) {
            if (trace & TRACE_EXECUTE) trace_note("failed to match trie start class...");
            return step::no_silent;
        }
        return trie();
    }
    // Walks the trie from locinput, collecting every word it accepts, then
    // tries them shortest-numbered first.
    [[gnu::always_inline]] step trie() {
        // The argument is the slot of the trie. The slot after it, when marked 'u', holds the ids
        // of the characters above 255; without it those characters are in no word.
        const U32 tslot = node_arg(scan);
        trie_data* trie = static_cast<trie_data*>(slot(tslot));
        HV* widecharmap = tslot + 1 < data->count && data->what[tslot + 1] == 'u'
                              ? static_cast<HV*>(slot(tslot + 1))
                              : nullptr;
        const bool folds = scan->flags != EXACT;
        const bool pat_utf8 = (rs.state_flags & RS_PATTERN_UTF8) != 0;
        // Folding with neither side in UTF-8 stays TRIE_PLAIN: the bytes are looked up unchanged,
        // so ignoring case rests on char_map giving both cases the same id.
        trie_mode mode = TRIE_PLAIN;
        if (!folds)
            mode = utf8 ? TRIE_UTF8 : TRIE_PLAIN;
        else if (utf8)
            mode = TRIE_UTF8_FOLD;
        else if (pat_utf8)
            mode = TRIE_LATIN1_FOLD;
        if (trie->first_bitmap && mode != TRIE_UTF8_FOLD &&
            !bit_test(trie->first_bitmap, static_cast<U8>(locinput < rs.regeol ? *locinput : 0))) {
            // The start state accepts a word, so the trie matches the empty string even though no
            // longer word can begin here.
            if (trie->states[trie->start_state].word) {
                if (trace & TRACE_EXECUTE) trace_note("matched empty string...");
                return step::next;
            }
            if (trace & TRACE_EXECUTE) trace_note("failed to match trie start class...");
            return step::no_silent;
        }
        st->u.trie.words_left = 0;
        st->u.trie.after = next;
        st->u.trie.word_jumps = trie->jump;
        st->u.trie.node = scan;
        U32 state = trie->start_state;
        char* r = locinput;
        SV* words_sv = nullptr;
        U32 nwords = 0;
        U8 foldbuf[UTF8_MAXBYTES_CASE + 1];
        // One subject character can fold to several, which are fed to the trie one at a time from
        // foldbuf. For a UTF-8 sharp s the first "s" moves r by 2 bytes and the second by 0, since
        // it comes out of the buffer.
        STRLEN fold_left = 0;
        U8* fold_p = foldbuf;
        STRLEN len = 0;
        auto append = [&](U16 word) {
            // The scope is opened at the first accepted word, so a walk that accepts none has
            // nothing to close. The second save_tmps puts the list below the new floor, which
            // keeps it alive when temporaries are freed during the match. Each way out of the trie
            // after this must pair free_tmps with Zarn_pop_scope.
            if (!words_sv) {
                Zarn_push_scope();
                save_tmps();
                words_sv = Zarn_sv_2mortal(Zarn_newSV(4 * sizeof(trie_word)));
                save_tmps();
            }
            if ((nwords + 1) * sizeof(trie_word) > SvLEN(words_sv))
                Zarn_sv_grow(words_sv, 2 * SvLEN(words_sv) + sizeof(trie_word));
            trie_word* w = reinterpret_cast<trie_word*>(SvPVX(words_sv));
            w[nwords].end = r;
            w[nwords].word = word;
            ++nwords;
        };
        const bool trace_walk = (trace & TRACE_TRIE_EXEC) != 0;
        // r may equal regeol here, so that a word ending exactly at the end of the subject is
        // still accepted. The byte at r is read further down, after a separate test. State 0 means
        // the walk is over.
        while (state && r <= rs.regeol) {
            // Several words can end in the same state. next_word chains them, and 0 ends the
            // chain. They are noted with the same end position.
            if (U16 word = trie->states[state].word) {
                append(word);
                while (trie->next_word && (word = trie->next_word[word]) != 0) append(word);
            }
            if (trace_walk) {
                regtrace_exec_pos(r, scan, rs.regeol, rs.bostr, rs.reg_starttry, utf8);
                regtrace_printf("%*s  %sState: %4lx Accepted: %4lx ", 2 + depth * 2, "", regtrace_color(4),
                                static_cast<unsigned long>(state), static_cast<unsigned long>(nwords));
            }
            // One step of the walk: the character read and the state it leads to.
            UV uvc = 0;
            U16 id = 0;
            auto trace_step = [&] {
                if (trace_walk)
                    regtrace_printf("Charid:%3x CP:%4lx After State: %4lx%s\n", id, static_cast<unsigned long>(uvc),
                                    static_cast<unsigned long>(state), regtrace_color(5));
            };
            // A state without a base has no way on, so its word, if it has one, was the last to be
            // found.
            if (!trie->states[state].base) {
                state = 0;
                trace_step();
                break;
            }
            STRLEN used;
            if (fold_left) {
                uvc = regexec_decode(reinterpret_cast<char*>(fold_p), &len);
                fold_p += len;
                // The clamp keeps the unsigned count from wrapping round when the decoder reports
                // more bytes than are left.
                fold_left -= len > fold_left ? fold_left : len;
                used = 0;
            } else {
                if (r >= rs.regeol) {
                    state = 0;
                    trace_step();
                    break;
                }
                switch (mode) {
                case TRIE_PLAIN:
                    uvc = static_cast<U8>(*r);
                    used = 1;
                    break;
                case TRIE_UTF8: uvc = regexec_decode(r, &used); break;
                default: {
                    UV subject_char;
                    if (mode == TRIE_UTF8_FOLD) {
                        subject_char = regexec_decode(r, &used);
                    } else {
                        subject_char = static_cast<U8>(*r);
                        used = 1;
                    }
                    STRLEN flen;
                    Zarn_to_uni_fold(subject_char, foldbuf, &flen);
                    uvc = regexec_decode(reinterpret_cast<char*>(foldbuf), &len);
                    fold_p = foldbuf + len;
                    fold_left = flen > len ? flen - len : 0;
                    break;
                }
                }
            }
            id = trie_char_id(trie, widecharmap, uvc);
            const U32 base = trie->states[state].base;
            U32 nstate = 0;
            // States share one transition table, and check says which state owns a slot. With
            // char_count 26, base 30 and id 3 the index is 30 + 3 - 1 - 26 = 6, used if
            // trans[6].check is the current state. The comparison with char_count keeps the
            // unsigned subtraction from going below 0.
            if (id && base + id > trie->char_count) {
                const U32 ix = base + id - 1 - trie->char_count;
                if (ix < trie->trans_count && trie->trans[ix].check == state) nstate = trie->trans[ix].next_state;
            }
            state = nstate;
            r += used;
            trace_step();
        }
        // A plain failure is right here: with no word accepted, the scope for the list was not
        // opened.
        if (!nwords) return step::no;
        if (trace & TRACE_EXECUTE)
            regtrace_printf("%*s  %sgot %ld possible matches%s\n", 32 + depth * 2, "", regtrace_color(4),
                            static_cast<long>(nwords), regtrace_color(5));
        // This points into the buffer of words_sv, so it is taken after the last append, which
        // could have moved the buffer.
        st->u.trie.words = reinterpret_cast<trie_word*>(SvPVX(words_sv));
        st->u.trie.words_left = nwords;
        return trie_choice();
    }
    [[gnu::always_inline]] step trie_failed() {
        unwind_to(st->u.trie.save_mark);
        unwind_parens(st->u.trie.paren_mark, st->u.trie.close_mark);
        // When a cut passes, the list is not needed any more and the scope opened by the walk is
        // closed before the failure is handed on.
        if (no_final && !do_cutgroup) {  // a cut other than (*THEN)'s passes the words by
            free_tmps();
            Zarn_pop_scope();
            return step::no_silent;
        }
        return trie_choice();
    }
    // Tries the next of the words a trie walk accepted.
    [[gnu::always_inline]] step trie_choice() {
        if (do_cutgroup) {
            do_cutgroup = false;
            no_final = false;
        }
        // The marks are taken again for each word, after the groups of the failed word have been
        // unset.
        mark_parens(st->u.trie.paren_mark, st->u.trie.close_mark);
        st->u.trie.save_mark = ZN_savestack_ix;
        trie_word* words = st->u.trie.words;
        auto continuation = [&](U16 word) -> prog_node* {
            // A word may have a continuation of its own, given as an offset from the trie node.
            // Otherwise the words share the node after the trie.
            const U16* jumps = st->u.trie.word_jumps;
            if (jumps && jumps[word]) return st->u.trie.node + jumps[word];
            return st->u.trie.after;
        };
        // The words already tried have been moved to the end of the list, so the last one is at
        // index 0. Without (*THEN) no choice remains, and no state is pushed. Position and node
        // are read before free_tmps releases the list.
        if (st->u.trie.words_left == 1) {
            if (trace & TRACE_EXECUTE)
                regtrace_printf("%*s  %sonly one match left: #%d <%s>%s\n", 32 + depth * 2, "", regtrace_color(4),
                                words[0].word, trace_trie_word(st->u.trie.node, words[0].word), regtrace_color(5));
            locinput = words[0].end;
            scan = continuation(words[0].word);
            if (!has_cutgroup) {
                free_tmps();
                Zarn_pop_scope();
                return step::jump;
            }
            // With (*THEN) the state is still needed, to stop a cut. The count of 0 makes its
            // failure end in the branch below.
            st->u.trie.words_left = 0;
            rs.cur_pos = locinput;
            state_num = TRIE_next;
            return step::push_yes;
        }
        if (st->u.trie.words_left == 0) {
            if (trace & TRACE_EXECUTE) trace_note("TRIE failed...");
            free_tmps();
            Zarn_pop_scope();
            return step::no_silent;
        }
        // Alternatives must be tried in pattern order, which is the order of word numbers. From
        // words 3, 1, 2 the 1 is chosen and swapped to the end, giving 3, 2, 1. The next failure
        // picks 2, and 3 is then the only one left.
        const U32 last = --st->u.trie.words_left;
        U32 best = 0;
        for (U32 i = 1; i <= last; ++i) {
            if (trace & TRACE_TRIE_EXEC)
                regtrace_printf("%*s  %sgot %ld (%d) as best, looking at %ld (%d)%s\n", 32 + depth * 2, "",
                                regtrace_color(4), static_cast<long>(best), words[best].word, static_cast<long>(i),
                                words[i].word, regtrace_color(5));
            if (words[i].word < words[best].word) best = i;
        }
        if (best != last) std::swap(words[best], words[last]);
        rs.cur_pos = words[last].end;
        scan = continuation(words[last].word);
        if (trace & TRACE_EXECUTE)
            regtrace_printf("%*s  %strying alternation #%d <%s> at node #%d %s\n", 32 + depth * 2, "",
                            regtrace_color(4), words[last].word, trace_trie_word(st->u.trie.node, words[last].word),
                            static_cast<int>(scan - program), regtrace_color(5));
        state_num = TRIE_next;
        return step::push_yes;
    }
    [[gnu::always_inline]] step trie_matched() {
        // $^R is copied to the outer scalar before the scope is closed, because closing it undoes
        // the localised value that a code block set.
        if (ZN_replgv && GvSV(ZN_replgv) != oreplsv && oreplsv) Zarn_sv_setsv_flags(oreplsv, GvSV(ZN_replgv), 0);
        free_tmps();
        Zarn_pop_scope();
        return step::yes;
    }

    // ------------------------------------------------------------ look-around and conditions
    [[gnu::always_inline]] step lookaround() {
        const I32 want = scan->type != UNLESSM;
        char* start = locinput;
        if (scan->type != SUSPEND && scan->flags) {
            // For a look-behind flags holds how many characters to go back. The body then runs
            // forward from start, while saved_pos keeps the original position.
            const I32 k = scan->flags;
            start = utf8 ? S_reghopmaybe3(locinput, -k, rs.bostr) : (locinput - rs.bostr >= k ? locinput - k : nullptr);
            // There is not enough text before the position, so the body cannot match. That is a
            // success for a negative look-behind, and a failure or a false condition for a
            // positive one. No state is pushed.
            if (!start) {
                if (logical) {
                    sw = !want;
                    logical = 0;
                } else if (want) {
                    return step::no;
                }
                return step::next;
            }
        }
        st->u.ifmatch.want = want;
        // The condition flag is moved into the state and cleared, or the first look-around or code
        // block inside the body would take it for its own.
        st->u.ifmatch.cond_mode = logical;
        logical = 0;
        st->u.ifmatch.node = scan;
        st->u.ifmatch.cutpoint = reginfo->cutpoint;
        st->u.ifmatch.sought_mark = popmark;
        rs.cur_pos = start;
        return push_yes(node_after_arg(scan), IFMATCH_A);
    }
    // The look-around's body matched (or, `failed`, did not).  A verb cut
    // in the body of an assertion ends there: the body has failed, and the
    // match goes on from the assertion's result.  An independent group
    // passes the cut on.
    [[gnu::always_inline]] step lookaround_done(bool failed) {
        if (st->u.ifmatch.node->type != SUSPEND) {
            reginfo->cutpoint = st->u.ifmatch.cutpoint;
            popmark = st->u.ifmatch.sought_mark;
            no_final = do_cutgroup = false;
        }
        // After this, want says whether the construct holds. UNLESSM starts with 0: a matching
        // body leaves 0 and fails, and a failing body turns it into 1. IFMATCH and SUSPEND start
        // with 1 and go the other way.
        if (failed) st->u.ifmatch.want = !st->u.ifmatch.want;
        if (st->u.ifmatch.cond_mode)
            sw = st->u.ifmatch.want != 0;
        else if (!st->u.ifmatch.want)
            return step::no;
        // An assertion consumes nothing, so the position goes back to where it was before the
        // push, which for a look-behind is not where the body began. An independent group keeps
        // what its body matched.
        if (st->u.ifmatch.node->type != SUSPEND) locinput = st->saved_pos;
        // `next` belongs to the node run last inside the body, so the successor is worked out from
        // the node kept in the state.
        scan = next_node(st->u.ifmatch.node);
        if (!scan) return step::corrupt;
        return step::jump;
    }
    [[gnu::always_inline]] step if_then() {
        // The branch taken depends on sw and not on the position alone, so the loop cache is put
        // off here just as for a back-reference.
        rs.whilem_iter_left = rs.whilem_iter_limit;
        // When the condition is true the body after this node runs. When it is false and the
        // successor is another IFTHEN, that node's body is the "no" branch. With any other
        // successor there is no "no" branch and the match simply goes on.
        if (sw) {
            next = node_after_arg(scan);
        } else if (next && next->type == IFTHEN) {
            next = node_after_arg(next);
        }
        return step::next;
    }
    [[gnu::always_inline]] step group_matched_test() {
        const I32 n = static_cast<I32>(node_arg(scan));
        // Groups above reglastparen count as unset even if an old end value is still stored for
        // them.
        sw = *rs.reglastparen >= static_cast<U32>(n) && rs.regoffs[n].end != -1;
        return step::next;
    }
    [[gnu::always_inline]] step in_call_test() {
        const I32 n = static_cast<I32>(node_arg(scan));
        // Number 0 asks whether a call of some kind is running; another number asks for a call to
        // that very group. Without a call the result is false.
        sw = cur_eval && (n == 0 || cur_eval->u.eval.end_group == static_cast<U32>(n));
        return step::next;
    }

    // ------------------------------------------------------------ simple repetitions (STAR, PLUS, CURLY, CURLYN)
    [[gnu::always_inline]] step curly(U32 group, I32 min, I32 max, prog_node* body) {
        st->u.curly.group = group;
        st->u.curly.min = min;
        st->u.curly.max = max;
        st->u.curly.body = body;
        return curly_start();
    }
    [[gnu::always_inline]] step curly_node() {
        const prog_arg_minmax mm = node_minmax(scan);
        return curly(0, mm.min, mm.max, node_after_arg(scan));
    }
    [[gnu::always_inline]] step curlyn() {
        const prog_arg_minmax mm = node_minmax(scan);
        const U32 g = scan->flags;
        st->u.curly.group = g;
        st->u.curly.min = mm.min;
        st->u.curly.max = mm.max;
        // A recursion into this group must run it exactly once and then return to the caller,
        // however often the quantifier would repeat it.
        if (call_ends_at(g)) st->u.curly.min = st->u.curly.max = 1;
        // The group's OPEN and CLOSE are not run as nodes, so the bookkeeping they would do is
        // done here. reglastparen is raised before curly_start takes its mark, so unwind_parens
        // leaves group g alone and the curly handlers unset it themselves.
        st->u.curly.body = node_after_arg(node_after_arg(scan));  // past the group's OPEN
        if (rs.paren_high < static_cast<I32>(g)) rs.paren_high = static_cast<I32>(g);
        if (*rs.reglastparen < g) *rs.reglastparen = g;
        return curly_start();
    }
    [[gnu::always_inline]] step curly_start() {
        // A range whose minimum is above its maximum cannot be satisfied. Such a node fails
        // without looking at the subject.
        if (st->u.curly.min > st->u.curly.max) return step::no;
        continuation_chars(next, false, cur_eval, &st->u.curly.char1, &st->u.curly.char2);
        st->u.curly.after = next;
        mark_parens(st->u.curly.paren_mark, st->u.curly.close_mark);
        rs.cur_pos = locinput;
        if (minmod) {
            minmod = false;
            // A minimal repetition first takes its required minimum in one go, then adds one at a
            // time. S_regrepeat leaves the end position in rs.cur_pos.
            if (st->u.curly.min > 0 && S_regrepeat(rex_sv, st->u.curly.body, st->u.curly.min, depth) < st->u.curly.min)
                return step::no;
            st->u.curly.count = st->u.curly.min;
            locinput = rs.cur_pos;
            st->u.curly.save_mark = ZN_savestack_ix;
            if (st->u.curly.char1 == CHRTEST_VOID) return curly_try_min();
            st->u.curly.old_pos = locinput;
            // max_pos is the last place where the known character can still stand. Without a limit
            // it is the last character of the subject, found in UTF-8 by stepping back over
            // continuation bytes. For an empty subject it lies before the start, so the search
            // ends at once.
            if (st->u.curly.max == REG_INFTY) {
                char* lastc = rs.regeol > rs.bostr ? rs.regeol - 1 : rs.bostr - 1;
                if (utf8)
                    while (lastc > rs.bostr && UTF8_IS_CONTINUATION(static_cast<U8>(*lastc))) --lastc;
                st->u.curly.max_pos = lastc;
            } else if (utf8) {
                st->u.curly.max_pos = S_reghop3(locinput, st->u.curly.max - st->u.curly.min, rs.regeol);
            } else {
                // The distance is compared before it is added, so the pointer does not run past
                // the subject. In a subject of 10 bytes at offset 2, {0,3}? gives offset 5, while
                // {0,20}? is held at offset 9.
                const ptrdiff_t room = rs.regeol - 1 - locinput;
                const I32 more = st->u.curly.max - st->u.curly.min;
                st->u.curly.max_pos = room < more ? rs.regeol - 1 : locinput + more;
            }
            return curly_try_known();
        }
        // A greedy repetition takes as much as it can at once and gives characters back from
        // there.
        st->u.curly.count = S_regrepeat(rex_sv, st->u.curly.body, st->u.curly.max, depth);
        locinput = rs.cur_pos;
        if (st->u.curly.count < st->u.curly.min) return step::no;
        // Before an end-of-line node giving back is nearly pointless: the continuation can match
        // at the end or just before a final newline. For an any-character body on "ab\n" count is
        // 3 and min becomes 2, so offsets 3 and 2 are tried and nothing earlier. count is above
        // min, hence at least 1, so locinput[-1] was matched by the body.
        if (st->u.curly.count > st->u.curly.min && next && ZN_regkind[next->type] == EOL && next->type != MEOL) {
            st->u.curly.min = st->u.curly.count;
            if (locinput[-1] == '\n' && next->type != EOS) st->u.curly.min = st->u.curly.count - 1;
        }
        st->u.curly.save_mark = ZN_savestack_ix;
        return curly_try_max();
    }
    // The group a CURLYN captures, set to the last repetition or unset.
    [[gnu::always_inline]] void set_curly_group() {
        const U32 g = st->u.curly.group;
        if (!g) return;
        // A repeated group keeps its last repetition, which for this node is the one character
        // before the position. With no repetition the group is unset.
        if (st->u.curly.count > 0) {
            rs.regoffs[g].start = static_cast<I32>(hop_back(locinput, 1) - rs.bostr);
            rs.regoffs[g].end = static_cast<I32>(locinput - rs.bostr);
            *rs.reglastcloseparen = g;
        } else {
            rs.regoffs[g].end = -1;
        }
    }
    // Greedy: the continuation after `count` repetitions, fewer on each failure.
    [[gnu::always_inline]] step curly_try_max() {
        for (;;) {
            if (call_ends_at(st->u.curly.group)) return end_reached();
            // A continuation whose first character is known to be wrong is refused here, without
            // pushing a state. For a*b on "aaac" the offsets 3, 2, 1 and 0 are all turned down in
            // this loop.
            if (st->u.curly.char1 != CHRTEST_VOID) {
                const I32 c = char_for_test(locinput, utf8);
                if (c != st->u.curly.char1 && c != st->u.curly.char2) {  // refused: nothing was tried
                    if (!curly_give_back()) return step::no;
                    continue;
                }
            }
            set_curly_group();
            rs.cur_pos = locinput;
            // The state does not join the success chain: once the continuation has matched, the
            // repetition has nothing left to do. So run_state has a failure entry for it and no
            // success entry.
            return push(st->u.curly.after, CURLY_B_max);
        }
    }
    // One repetition fewer; false when fewer than the minimum remain.
    [[gnu::always_inline]] bool curly_give_back() {
        // The group is unset here because its number is not above the mark, so unwind_parens does
        // not reach it.
        if (st->u.curly.group && st->u.curly.count > 0) rs.regoffs[st->u.curly.group].end = -1;
        unwind_to(st->u.curly.save_mark);
        // The count is lowered before the test: with min 2 and count 2 it becomes 1 and the
        // repetition fails.
        if (--st->u.curly.count < st->u.curly.min) return false;
        locinput = hop_back(locinput, 1);
        return true;
    }
    // Minimal: the continuation after `count` repetitions, resuming at `resume`.
    [[gnu::always_inline]] step curly_try_tail(I32 resume) {
        set_curly_group();
        if (call_ends_at(st->u.curly.group)) return end_reached();
        rs.cur_pos = locinput;
        return push(st->u.curly.after, resume);
    }
    // Undoes a minimal repetition's failed continuation.
    [[gnu::always_inline]] void curly_undo_tail() {
        if (st->u.curly.group && st->u.curly.count > 0) rs.regoffs[st->u.curly.group].end = -1;
        unwind_to(st->u.curly.save_mark);
        unwind_parens(st->u.curly.paren_mark, st->u.curly.close_mark);
    }
    [[gnu::always_inline]] step curly_max_failed() {
        unwind_parens(st->u.curly.paren_mark, st->u.curly.close_mark);
        if (!curly_give_back()) return step::no;
        return curly_try_max();
    }
    // Minimal: the continuation after `count` repetitions, one more on each failure.
    [[gnu::always_inline]] step curly_try_min() {
        return curly_try_tail(CURLY_B_min);
    }
    [[gnu::always_inline]] step curly_min_failed() {
        curly_undo_tail();
        rs.cur_pos = locinput;
        // locinput is back at the end of the repetitions matched so far, and that is where one
        // more has to match. If the body does not match there, no longer repetition exists either.
        if (S_regrepeat(rex_sv, st->u.curly.body, 1, depth) == 1) {
            locinput = rs.cur_pos;
            ++st->u.curly.count;
            if (st->u.curly.max == REG_INFTY ? st->u.curly.count > 0 : st->u.curly.count <= st->u.curly.max)
                return curly_try_min();
        }
        return step::no;
    }
    // Minimal with a known first character of the continuation: skips
    // straight to the next place it occurs.
    [[gnu::always_inline]] step curly_try_known() {
        I32 steps = 0;
        const I32 c1 = st->u.curly.char1, c2 = st->u.curly.char2;
        char* const max_pos = st->u.curly.max_pos;
        if (!utf8) {
            while (locinput <= max_pos && static_cast<U8>(*locinput) != c1 && static_cast<U8>(*locinput) != c2)
                ++locinput;
            // On a byte subject the number of repetitions added is the number of bytes skipped
            // since old_pos, because the body matches one character at a time.
            steps = static_cast<I32>(locinput - st->u.curly.old_pos);
        } else {
            // After a failed continuation curly_known_failed has already moved one character on,
            // and that character counts as a repetition too. On the first call nothing has been
            // skipped yet.
            steps = locinput != st->u.curly.old_pos ? 1 : 0;
            while (locinput <= max_pos) {
                const I32 c = char_for_test(locinput, true);
                if (c == c1 || c == c2) break;
                locinput += one_char(locinput);
                ++steps;
            }
        }
        if (locinput > max_pos) return step::no;
        if (steps > 0) {
            st->u.curly.count += steps;
            rs.cur_pos = st->u.curly.old_pos;
            // The skipped characters must all be matched by the body, ending exactly at the place
            // found. For .*?c on "abxc" that is 3 repetitions from offset 0 to offset 3. If one
            // does not match, a later occurrence would have to cross it as well, so the whole
            // repetition fails.
            if (S_regrepeat(rex_sv, st->u.curly.body, steps, depth) < steps || rs.cur_pos != locinput)
                return step::no;
        }
        return curly_try_tail(CURLY_B_min_known);
    }
    [[gnu::always_inline]] step curly_known_failed() {
        curly_undo_tail();
        // The search goes on one character after the refused place, and old_pos marks how far the
        // body has been checked.
        st->u.curly.old_pos = locinput;
        if (locinput >= rs.regeol) return step::no;
        locinput += one_char(locinput);
        return curly_try_known();
    }

    // ------------------------------------------------------------ fixed-length bodies (CURLYM)
    [[gnu::always_inline]] step curlym() {
        const U32 g = scan->flags;
        st->u.curlym.node = scan;
        prog_node* body = node_after_arg(scan);
        if (g) {
            if (rs.paren_high < static_cast<I32>(g)) rs.paren_high = static_cast<I32>(g);
            // As for CURLYN, the group's own nodes are skipped, so its number is noted here, ahead
            // of mark_parens.
            if (*rs.reglastparen < g) *rs.reglastparen = g;
            body = node_after_arg(body);  // past the group's OPEN
        }
        st->u.curlym.body = body;
        st->u.curlym.after = next;
        st->u.curlym.body_len = 0;
        st->u.curlym.count = 0;
        st->u.curlym.minimal = minmod;
        minmod = false;
        // The first characters are worked out when a continuation is first tried, so a body that
        // fails too early does not pay for it.
        st->u.curlym.char1 = CHRTEST_NOT_SET;
        st->u.curlym.save_mark = ZN_savestack_ix;
        mark_parens(st->u.curlym.paren_mark, st->u.curlym.close_mark);
        const prog_arg_minmax mm = node_minmax(scan);
        // A minimal loop first aims at its minimum and a greedy one at its maximum. If that is 0,
        // no body runs and the continuation is tried at once.
        if ((st->u.curlym.minimal ? mm.min : mm.max) == 0) return curlym_try_tail();
        return curlym_try_body();
    }
    [[gnu::always_inline]] step curlym_try_body() {
        rs.cur_pos = locinput;
        return push_yes(st->u.curlym.body, CURLYM_A);
    }
    [[gnu::always_inline]] step curlym_body_matched() {
        const prog_arg_minmax mm = node_minmax(st->u.curlym.node);
        const I32 limit = st->u.curlym.minimal ? mm.min : mm.max;
        char* const body_end = locinput;
        // The push saved the position at which this body began, so the body's span is saved_pos to
        // locinput.
        char* const body_start = st->saved_pos;
        if (++st->u.curlym.count == 1) {
            // The bodies have the same length, so it is measured once, in characters. Giving one
            // body back is then a step of body_len characters and needs no record of where each
            // began.
            st->u.curlym.body_len = utf8 ? static_cast<I32>(Zarn_utf8_length(reinterpret_cast<U8*>(body_start),
                                                                             reinterpret_cast<U8*>(body_end)))
                                         : static_cast<I32>(body_end - body_start);
            if (st->u.curlym.body_len == 0) st->u.curlym.count = limit;
        }
        if (trace & TRACE_EXECUTE)
            trace_loop("CURLYM now matched %ld times, len=%ld...\n", st->u.curlym.count, st->u.curlym.body_len);
        locinput = body_end;
        // The running call was made to this group, and one body completes it.
        if (call_ends_at(st->u.curlym.node->flags)) return end_reached();
        if (limit == REG_INFTY || st->u.curlym.count < limit) return curlym_try_body();
        return curlym_try_tail();
    }
    [[gnu::always_inline]] step curlym_body_failed() {
        const prog_arg_minmax mm = node_minmax(st->u.curlym.node);
        unwind_to(st->u.curlym.save_mark);
        // The position is back where the failed body began, the end of the bodies that did match.
        // A greedy loop with enough of them tries its continuation there. A minimal loop asked for
        // this body because it needed it, so it fails.
        if (st->u.curlym.minimal || st->u.curlym.count < mm.min || call_ends_at(st->u.curlym.node->flags))
            return step::no;
        return curlym_try_tail();
    }
    // The continuation after `count` bodies.
    [[gnu::always_inline]] step curlym_try_tail() {
        for (;;) {
            rs.cur_pos = locinput;
            if (st->u.curlym.char1 == CHRTEST_NOT_SET)
                continuation_chars(st->u.curlym.after, true, cur_eval, &st->u.curlym.char1, &st->u.curlym.char2);
            if (trace & TRACE_EXECUTE) trace_loop("CURLYM trying tail with matches=%ld...\n", st->u.curlym.count);
            if (st->u.curlym.char1 != CHRTEST_VOID) {
                // One raw byte is compared, which is the form continuation_chars gives for CURLYM,
                // not a decoded character.
                const I32 b = locinput < rs.regeol ? static_cast<U8>(*locinput) : -1;
                if (b != st->u.curlym.char1 && b != st->u.curlym.char2) {  // refused: nothing was tried
                    if (trace & TRACE_OPTIMISE)
                        trace_loop("CURLYM Fast bail c1=%ld c2=%ld\n", st->u.curlym.char1, st->u.curlym.char2);
                    // Nothing was pushed or captured for this attempt, so the next choice can be
                    // made inside the loop.
                    const retreat r = curlym_retreat();
                    if (r == retreat::fail) return step::no;
                    if (r == retreat::body) return curlym_try_body();
                    continue;
                }
            }
            const U32 g = st->u.curlym.node->flags;
            if (g) {
                if (st->u.curlym.count > 0) {
                    // The group's span is worked out backwards from the position: with body_len 2
                    // at offset 6 it runs from 4 to 6.
                    rs.regoffs[g].start = static_cast<I32>(hop_back(locinput, st->u.curlym.body_len) - rs.bostr);
                    rs.regoffs[g].end = static_cast<I32>(locinput - rs.bostr);
                    *rs.reglastcloseparen = g;
                } else {
                    rs.regoffs[g].end = -1;
                }
                if (call_ends_at(g)) {
                    if (st->u.curlym.count > 0) return end_reached();
                    return step::no;
                }
            }
            return push(st->u.curlym.after, CURLYM_B);
        }
    }
    // After the continuation failed: one body more (minimal) or fewer.
    [[gnu::always_inline]] retreat curlym_retreat() {
        const prog_arg_minmax mm = node_minmax(st->u.curlym.node);
        unwind_to(st->u.curlym.save_mark);
        // A minimal loop grows. It fails at its maximum or when its bodies are empty, as another
        // empty body would lead to the same place again.
        if (st->u.curlym.minimal) {
            if (mm.max != REG_INFTY && st->u.curlym.count == mm.max) return retreat::fail;
            // A body that matched the empty string cannot make progress.
            if (st->u.curlym.count > 0 && st->u.curlym.body_len == 0) return retreat::fail;
            return retreat::body;
        }
        // A greedy loop shrinks down to its minimum. For (?:ab)* on "ababab" the count goes from 3
        // to 2 and the position from offset 6 to 4.
        if (st->u.curlym.count == mm.min) return retreat::fail;
        --st->u.curlym.count;
        locinput = hop_back(locinput, st->u.curlym.body_len);
        return retreat::tail;
    }
    [[gnu::always_inline]] step curlym_tail_failed() {
        // A continuation was really run here, so the groups it set are unset first. The refusal in
        // curlym_try_tail needs no such step.
        unwind_parens(st->u.curlym.paren_mark, st->u.curlym.close_mark);
        const retreat r = curlym_retreat();
        if (r == retreat::fail) return step::no;
        if (r == retreat::body) return curlym_try_body();
        return curlym_try_tail();
    }

    // ------------------------------------------------------------ general loops (CURLYX / WHILEM)
    [[gnu::always_inline]] step curlyx() {
        prog_node* b = next;
        if (!b) return step::corrupt;
        if (b[-1].type == NOTHING) b = b + node_arg(b);
        // S_regcppush is given this floor for each pass. It is capped at the last group closed so
        // far.
        I32 floor = scan->flags;
        if (static_cast<I32>(*rs.reglastparen) < floor) floor = static_cast<I32>(*rs.reglastparen);
        const prog_arg_minmax mm = node_minmax(scan);
        st->u.curlyx.paren_floor = floor;
        st->u.curlyx.outer_loop = cur_curlyx;
        cur_curlyx = st;
        st->u.curlyx.save_mark = ZN_savestack_ix;
        st->u.curlyx.min = mm.min;
        st->u.curlyx.max = mm.max;
        st->u.curlyx.body = node_after_arg(scan);
        st->u.curlyx.after = b;
        st->u.curlyx.minimal = minmod;
        minmod = false;
        // The loop starts at its WHILEM (the push of b - 1), before a body has run. whilem() adds
        // 1 first, so this first visit counts as pass 0.
        st->u.curlyx.count = -1;
        // Null equals no position, so the first visit is not taken for an empty pass.
        st->u.curlyx.last_pos = nullptr;
        rs.cur_pos = locinput;
        return push_yes(b - 1, CURLYX_end);
    }
    [[gnu::always_inline]] step curlyx_end_failed() {
        // CURLYX made itself the current loop; both leaving ways, this one and CURLYX_end, put the
        // outer loop back.
        unwind_to(st->u.curlyx.save_mark);
        cur_curlyx = st->u.curlyx.outer_loop;
        return step::no;
    }
    // The end of one pass through the loop's body.
    [[gnu::always_inline]] step whilem() {
        backtrack_state* loop = cur_curlyx;
        if (!loop) return step::corrupt;
        // The number of passes finished. For {2,4} the counts 0 and 1 must run the body again, 2
        // and 3 have a choice, and 4 leaves the continuation alone.
        const I32 n = ++loop->u.curlyx.count;
        st->u.whilem.loop = loop;
        // last_pos and count live in the loop's state and are shared by its passes, so this pass
        // keeps the old position and its failure puts both back.
        st->u.whilem.saved_last_pos = loop->u.curlyx.last_pos;
        st->u.whilem.cache_byte = 0;
        st->u.whilem.cache_bit = 0;
        rs.cur_pos = locinput;
        if (trace & TRACE_EXECUTE)
            trace_loop("whilem: matched %ld out of %ld..%ld\n", n, loop->u.curlyx.min, loop->u.curlyx.max);
        if (n < loop->u.curlyx.min) {
            // The captures are saved here too: a later pass that fails must
            // not leave its open positions and spans to the passes before.
            st->u.whilem.save_mark = S_regcppush(loop->u.curlyx.paren_floor);
            loop->u.curlyx.last_pos = locinput;
            // save_mark is what S_regcppush returned, and capture_mark lies above the saved
            // captures. A failed pass unwinds to capture_mark, and S_regcppop then takes the
            // captures off the top.
            st->u.whilem.capture_mark = ZN_savestack_ix;
            return push_pass(loop->u.curlyx.body, WHILEM_A_pre);
        }
        // The last pass consumed nothing, so another one would do the same for ever. The test
        // stands after the one for the minimum, so empty passes can still fill up the required
        // count.
        if (locinput == loop->u.curlyx.last_pos) {
            if (trace & TRACE_EXECUTE) trace_loop("whilem: empty match detected, trying continuation...\n", 0);
            return whilem_try_tail();
        }
        if (scan->flags && whilem_cached()) {  // this pass is not counted
            --loop->u.curlyx.count;
            return step::no;
        }
        if (loop->u.curlyx.minimal) {
            // The continuation is outside this loop, so a WHILEM met there has to find the outer
            // loop.
            cur_curlyx = loop->u.curlyx.outer_loop;
            st->u.whilem.save_mark = S_regcppush(loop->u.curlyx.paren_floor);
            st->u.whilem.capture_mark = ZN_savestack_ix;
            return push_yes(loop->u.curlyx.after, WHILEM_B_min);
        }
        if (n < loop->u.curlyx.max) {
            st->u.whilem.save_mark = S_regcppush(loop->u.curlyx.paren_floor);
            loop->u.curlyx.last_pos = locinput;
            st->u.whilem.capture_mark = ZN_savestack_ix;
            return push_pass(loop->u.curlyx.body, WHILEM_A_max);
        }
        return whilem_try_tail();
    }
    // The super-linear cache: whether this loop already failed at this
    // position; otherwise notes the bit to set should it fail now.
    [[gnu::always_inline]] bool whilem_cached() {
        // flags holds the number of loops sharing the cache in its upper bits and this loop's
        // number, from 1, in the lower four. There is one bit per loop and position, the end
        // included: 9 bytes and 2 loops give 10 * 2 = 20 bits, 3 bytes.
        const U32 N = scan->flags >> 4;
        const U32 k = scan->flags & 0xF;
        const I64 subject_len = rs.regeol - rs.bostr;
        const I64 bits = (subject_len + 1) * static_cast<I64>(N);
        // A cache too large for 32-bit bookkeeping stays off.
        if (!N || !k || bits > 0x7FFFFFFF) return false;
        if (!rs.whilem_iter_limit) {
            rs.whilem_iter_limit = static_cast<I32>(bits);
            rs.whilem_iter_left = rs.whilem_iter_limit;
        }
        // The cache is off until as many visits as it has bits have been counted down, so ordinary
        // matches do not pay for it. The step at exactly 0 happens once per countdown and clears
        // the buffer. Stopping at INT32_MIN prevents an overflow.
        const I32 was = rs.whilem_iter_left;
        if (rs.whilem_iter_left > INT32_MIN) --rs.whilem_iter_left;
        if (was == 0) {
            const STRLEN size = (static_cast<STRLEN>(rs.whilem_iter_limit) + 7) / 8;
            if (rs.whilem_cache && rs.whilem_cache_size >= size) {
                std::memset(rs.whilem_cache, 0, rs.whilem_cache_size);
            } else {
                Zarn_safesysfree(rs.whilem_cache);
                rs.whilem_cache = static_cast<U8*>(Zarn_safesyscalloc(size, 1));
                rs.whilem_cache_size = size;
            }
            if (trace & TRACE_EXECUTE)
                regtrace_printf("%swhilem: Detected a super-linear match, switching on caching%s...\n",
                                regtrace_color(4), regtrace_color(5));
        }
        if (rs.whilem_iter_left < 0 && rs.whilem_cache) {
            // With 2 loops, loop 2 at offset 4 has bit 2 - 1 + 4 * 2 = 9, which is byte 1 and mask
            // 2.
            const I64 offset = static_cast<I64>(k) - 1 + (locinput - rs.bostr) * static_cast<I64>(N);
            const I64 byte = offset / 8;
            const I32 mask = 1 << (offset % 8);
            if (static_cast<STRLEN>(byte) < rs.whilem_cache_size) {
                if (rs.whilem_cache[byte] & mask) {
                    if (trace & TRACE_EXECUTE) trace_loop("whilem: (cache) already tried at this position...\n", 0);
                    return true;
                }
                // The bit is noted and not yet set, since this position has not failed so far.
                // whilem_fail_cache sets it.
                st->u.whilem.cache_byte = static_cast<I32>(byte);
                st->u.whilem.cache_bit = mask;
            }
        }
        return false;
    }
    [[gnu::always_inline]] void warn_loop_limit(const backtrack_state* loop) {
        // RS_WARNED in the state flags keeps a long match from repeating the warning at each pass.
        if (loop->u.curlyx.count >= 32767 && Zarn_ckwarn(WARN_REGEXP) && !(rs.state_flags & RS_WARNED)) {
            rs.state_flags |= RS_WARNED;
            Zarn_warner(packWARN(WARN_REGEXP), "%s limit (%d) exceeded", "Complex regular subexpression recursion",
                        32766);
        }
    }
    // The continuation after the loop.
    [[gnu::always_inline]] step whilem_try_tail() {
        backtrack_state* loop = cur_curlyx;
        warn_loop_limit(loop);
        st->u.whilem.loop = loop;
        // As for the minimal case, the continuation sees the enclosing loop. The state remembers
        // this one, so that it can be made current again on success and on failure.
        cur_curlyx = loop->u.curlyx.outer_loop;
        return push_yes(loop->u.curlyx.after, WHILEM_B_max);
    }
    // One more pass of the loop.  With (*THEN) in the pattern the pass is
    // on the success chain, so that a cut coming back through it undoes it.
    [[gnu::always_inline]] step push_pass(prog_node* body, I32 resume) {
        return has_cutgroup ? push_yes(body, resume) : push(body, resume);
    }
    // A cut passing back through a pass of the loop: the pass is undone,
    // and neither the loop's end nor the cache is tried.
    [[gnu::always_inline]] step whilem_pass_cut() {
        backtrack_state* loop = st->u.whilem.loop;
        // The order matters: first the save stack goes down to the saved captures, then they are
        // popped, and then the loop's count and position are set back to what they were before
        // this pass.
        unwind_to(st->u.whilem.capture_mark);
        S_regcppop(rex);
        cur_curlyx = loop;
        loop->u.curlyx.last_pos = st->u.whilem.saved_last_pos;
        --loop->u.curlyx.count;
        return step::no;
    }
    [[gnu::always_inline]] step whilem_body_failed(bool captured) {
        cur_curlyx = st->u.whilem.loop;
        // The continuation pushed by whilem_try_tail saved no captures, so popping them for it
        // would take entries that belong to someone else.
        if (captured) {
            unwind_to(st->u.whilem.capture_mark);
            S_regcppop(rex);
            cur_curlyx = st->u.whilem.loop;
        }
        return whilem_pass_failed();
    }
    // The pass ending here fails: undone, and noted in the cache.
    [[gnu::always_inline]] step whilem_pass_failed() {
        // Needs cur_curlyx to be this pass's loop, which whilem_body_failed sees to before
        // calling.
        cur_curlyx->u.curlyx.last_pos = st->u.whilem.saved_last_pos;
        --cur_curlyx->u.curlyx.count;
        return whilem_fail_cache();
    }
    [[gnu::always_inline]] step whilem_fail_cache() {
        // cache_bit is 0 when the cache was off or not consulted at this visit, and nothing is
        // recorded then.
        if (st->u.whilem.cache_bit && rs.whilem_cache &&
            static_cast<STRLEN>(st->u.whilem.cache_byte) < rs.whilem_cache_size)
            rs.whilem_cache[st->u.whilem.cache_byte] |= static_cast<U8>(st->u.whilem.cache_bit);
        return step::no;
    }
    [[gnu::always_inline]] step whilem_max_body_failed() {
        cur_curlyx = st->u.whilem.loop;
        // Another pass did not work out, so the loop stops here and its continuation is tried from
        // the same position. The count is not lowered yet: this pass still stands, and the failure
        // of WHILEM_B_max takes it back.
        unwind_to(st->u.whilem.capture_mark);
        S_regcppop(rex);
        rs.cur_pos = locinput;
        if (trace & TRACE_EXECUTE) trace_loop("whilem: failed, trying continuation...\n", 0);
        return whilem_try_tail();
    }
    [[gnu::always_inline]] step whilem_min_tail_failed() {
        backtrack_state* loop = st->u.whilem.loop;
        cur_curlyx = loop;
        unwind_to(st->u.whilem.capture_mark);
        S_regcppop(rex);
        if (no_final) {  // a verb's cut: no longer match is tried
            --loop->u.curlyx.count;
            return step::no;
        }
        // No further pass is allowed, so this position is a real failure for the loop and is noted
        // in the cache.
        if (loop->u.curlyx.count >= loop->u.curlyx.max) {
            warn_loop_limit(loop);
            --loop->u.curlyx.count;
            return whilem_fail_cache();
        }
        if (trace & TRACE_EXECUTE) trace_loop("trying longer...\n", 0);
        rs.cur_pos = locinput;
        loop->u.curlyx.last_pos = locinput;
        // The captures were popped above to undo the continuation, so they are saved afresh for
        // the new pass.
        st->u.whilem.save_mark = S_regcppush(loop->u.curlyx.paren_floor);
        st->u.whilem.capture_mark = ZN_savestack_ix;
        return push_pass(loop->u.curlyx.body, WHILEM_A_min);
    }

    // ------------------------------------------------------------ code blocks and recursion
    // Runs the code block; its value is kept in $^R, becomes the condition,
    // or (`(??{...})`) is the pattern called here.
    [[gnu::always_inline]] step code_block() {
        const U32 n0 = node_arg(scan);
        // Counts blocks run at the position where the current call began. Progress since then, or
        // being outside a call, starts the count again.
        if (cur_eval && locinput == cur_eval->saved_pos) {
            if (++nochange_depth > max_nochange) Zarn_croak("EVAL without pos change exceeded limit in regex");
        } else {
            nochange_depth = 0;
        }
        OP* const start = static_cast<OP*>(slot(n0));
        if (trace & TRACE_STATE) regtrace_printf("  re_eval 0x%lx\n", reinterpret_cast<unsigned long>(start));
        // The end of group 0, pos() and $REGMARK are brought up to date, so the code sees the
        // match as it stands at this node.
        rs.regoffs[0].end = static_cast<I32>(locinput - rs.bostr);
        if (rs.pos_magic) rs.pos_magic->mg_len = static_cast<I32>(locinput - rs.bostr);
        if (sv_yes_mark) Zarn_sv_setsv_flags(main_scalar("REGMARK"), sv_yes_mark, 0);
        SV* const ret = regexec_run_block(start, static_cast<AV*>(slot(n0 + 2)), rex_sv, cur_eval);
        if (logical == 0) {
            if (ZN_replgv) {
                // $^R is saved on the save stack before it is assigned, so that backtracking past
                // the block restores the earlier value.
                Zarn_save_scalar(ZN_replgv);
                Zarn_sv_setsv_flags(GvSV(ZN_replgv), ret, 0);
            }
            return step::next;
        }
        if (logical == 1) {
            sw = Zarn_sv_2bool(ret);
            logical = 0;
            return step::next;
        }
        logical = 0;
        REGEXP* const re = pattern_of(ret);
        XPVREGEXP* inner = RxBODY(re);
        // The inner pattern works on the outer one's subject. The buffer is borrowed, so the flag
        // for a copy of its own is cleared.
        inner->extflags &= ~RXf_COPY_DONE;
        inner->subbeg = rex->subbeg;
        inner->sublen = rex->sublen;
        for (U32 i = 1; i <= inner->nparens; ++i) inner->offs[i].start = inner->offs[i].end = -1;
        regexec_grow_open_starts(inner->nparens);
        call_re = re;
        // Execution starts one unit into the program, as in recurse() for a whole pattern. Group 0
        // makes the call run to END.
        call_start = inner->pprivate->program + 1;
        call_end_group = 0;
        return enter_call();
    }
    // The pattern a code block's value stands for: a compiled one (copied),
    // or its text compiled (and cached on the value where it may be).
    [[gnu::always_inline]] REGEXP* pattern_of(SV* ret) {
        REGEXP* re = nullptr;
        if (SvROK(ret)) {
            SV* r = SvRV(ret);
            if (SvTYPE(r) == SVt_REGEXP) {
                re = r;
            } else if (SvSMAGICAL(r)) {
                MAGIC* mg = Zarn_mg_find(r, 'r');
                if (mg) re = mg->mg_obj;
            }
        } else if (SvTYPE(ret) == SVt_REGEXP) {
            re = ret;
        } else if (SvSMAGICAL(ret)) {
            // A value with get magic can differ at each read, so a pattern cached on it is dropped
            // and compiled anew.
            if (SvGMAGICAL(ret)) {
                Zarn_sv_unmagic(ret, 'r');
            } else if (MAGIC* mg = Zarn_mg_find(ret, 'r')) {
                re = mg->mg_obj;
            }
        }
        // A copy is made because the call writes captures into the pattern's own record, and the
        // same pattern may be running further out.
        if (re) return Zarn_reg_temp_copy(nullptr, re);
        // Compiling may change paren_high, which the running match still needs.
        const I32 old_high = rs.paren_high;
        SV* pattern = ret;
        if (SvUTF8(ret) && IN_BYTES()) {
            STRLEN plen;
            const char* pv = SvPV(ret, plen);
            pattern = Zarn_sv_2mortal(Zarn_newSVpvn(pv, plen));
        }
        re = Zarn_pregcomp(pattern, 0);
        // The compiled pattern is kept on the value to spare the next run the work. Temporaries,
        // read-only values and values with get magic are left out.
        if (!(SvFLAGS(ret) & (SVs_TEMP | SVs_PADTMP | SVf_READONLY | SVs_GMG))) Zarn_sv_magic(ret, re, 'r', nullptr, 0);
        rs.paren_high = old_high;
        return re;
    }
    [[gnu::always_inline]] step recurse() {
        const U32 target = scan->type == GOSUB ? node_arg(scan) : 0;
        if (cur_eval && locinput == cur_eval->saved_pos) {
            // The same group is entered again at the position where it began, so it would recurse
            // without end. Loops through several groups are not caught by this test, and the
            // counter below stops them.
            if (target == cur_eval->u.eval.end_group) Zarn_croak("Infinite recursion in regex");
            if (++nochange_depth > max_nochange)
                Zarn_croak("Pattern subroutine nesting without pos change exceeded limit in regex");
        } else {
            nochange_depth = 0;
        }
        // The pattern is its own callee, and the extra reference is the one that call_returned or
        // call_failed gives up. code_block hands over a reference of its own in the same way.
        call_re = SvREFCNT_inc(rex_sv);
        call_start = scan->type == GOSUB ? scan + node_arg2(scan) : program + 1;
        call_end_group = target;
        return enter_call();
    }
    // Runs call_re from call_start with its own captures, the caller's kept.
    [[gnu::always_inline]] step enter_call() {
        XPVREGEXP* inner = RxBODY(call_re);
        // The caller's captures are saved before the counters are reset below. In a recursion
        // inner is the caller's own pattern, so resetting first would lose them.
        st->u.eval.save_mark = S_regcppush(0);
        st->u.eval.capture_mark = ZN_savestack_ix;
        rs.regoffs = inner->offs;
        rs.reglastparen = &inner->lastparen;
        rs.reglastcloseparen = &inner->lastcloseparen;
        inner->lastparen = inner->lastcloseparen = 0;
        rs.cur_pos = locinput;
        rs.paren_high = 0;
        // A limit of 0 makes the next WHILEM set the cache up anew. Bits recorded for the caller's
        // loops say nothing about those of the called pattern. The same is done when the call is
        // left.
        rs.whilem_iter_limit = 0;
        const U32 old_flags = rs.state_flags;
        if (SvUTF8(call_re))
            rs.state_flags |= RS_PATTERN_UTF8;
        else
            rs.state_flags &= ~RS_PATTERN_UTF8;
        // The XOR holds just the flags that changed. Applying it once more brings the old ones
        // back, whichever way the switch went.
        st->u.eval.flag_toggle = old_flags ^ rs.state_flags;
        st->u.eval.outer_pattern = rex_sv;
        st->u.eval.outer_loop = cur_curlyx;
        switch_running(call_re);
        // A WHILEM in the called pattern must not find a loop of the caller. The caller's loop
        // waits in the state.
        cur_curlyx = nullptr;
        st->u.eval.after = next;
        st->u.eval.outer_call = cur_eval;
        st->u.eval.end_group = call_end_group;
        cur_eval = st;
        return push_yes(call_start, EVAL_AB);
    }
    [[gnu::always_inline]] step call_returned() {
        // Serves both the state pushed by enter_call and the one end_reached pushed for the
        // caller's tail. Each drops the reference taken for the pattern it entered and goes back
        // to outer_pattern, so the two resumed one after the other leave the outermost pattern
        // running.
        rs.state_flags ^= st->u.eval.flag_toggle;
        SvREFCNT_dec(rex_sv);
        scan = &left_call;  // the last node run was in the called pattern, which may be gone now
        switch_running(st->u.eval.outer_pattern);
        unwind_to(st->u.eval.save_mark);
        cur_eval = st->u.eval.outer_call;
        cur_curlyx = st->u.eval.outer_loop;
        point_at_running();
        rs.regoffs = rex->offs;
        rs.whilem_iter_limit = 0;
        if (nochange_depth) --nochange_depth;
        return step::yes;
    }
    [[gnu::always_inline]] step call_failed() {
        rs.state_flags ^= st->u.eval.flag_toggle;
        SvREFCNT_dec(rex_sv);
        scan = &left_call;  // the last node run was in the called pattern, which may be gone now
        // The pattern is switched back before S_regcppop, which is given rex and must get the one
        // whose captures were saved.
        switch_running(st->u.eval.outer_pattern);
        point_at_running();
        rs.cur_pos = locinput;
        // Unlike the successful return this pops the saved captures, because what the call set
        // must not be seen by the alternatives tried next.
        unwind_to(st->u.eval.capture_mark);
        S_regcppop(rex);
        cur_eval = st->u.eval.outer_call;
        cur_curlyx = st->u.eval.outer_loop;
        rs.whilem_iter_limit = 0;
        if (nochange_depth) --nochange_depth;
        return step::no_silent;
    }

    // ------------------------------------------------------------ ends
    // The end of the program, or of the group a call runs: inside a call the
    // caller goes on after it.
    [[gnu::always_inline]] step end_reached() {
        if (cur_eval) {
            // The call has matched, but its states stay on the stack and the caller's tail is run
            // above them. If the tail fails, the called pattern can still be backtracked into for
            // another way to match.
            backtrack_state* call = cur_eval;
            st->u.eval.flag_toggle = call->u.eval.flag_toggle;
            rs.state_flags ^= st->u.eval.flag_toggle;
            st->u.eval.outer_pattern = rex_sv;
            switch_running(call->u.eval.outer_pattern);
            cur_curlyx = call->u.eval.outer_loop;
            // Balances the release that call_returned or call_failed makes when this state is
            // resumed.
            SvREFCNT_inc(rex_sv);
            st->u.eval.save_mark = S_regcppush(0);
            point_at_running();
            st->u.eval.capture_mark = ZN_savestack_ix;
            rs.cur_pos = locinput;
            {
                // The caller's captures lie deeper in the save stack, at the call's capture_mark.
                // The index is moved there for the pop and then put back, so that the entries
                // above, which backtracking into the call needs, are kept.
                const I32 here = ZN_savestack_ix;
                ZN_savestack_ix = call->u.eval.capture_mark;
                S_regcppop(rex);
                ZN_savestack_ix = here;
            }
            st->u.eval.outer_call = call;
            // The tail belongs to the caller, so the call around the caller, if there is one,
            // becomes the current one.
            cur_eval = call->u.eval.outer_call;
            if (trace & TRACE_EXECUTE)
                regtrace_printf("%*s  EVAL trying tail ... %lx\n", 32 + depth * 2, "",
                                reinterpret_cast<unsigned long>(cur_eval));
            if (nochange_depth) --nochange_depth;
            scan = call->u.eval.after;
            if (!scan) return step::corrupt;
            state_num = EVAL_AB;
            return step::push_yes;
        }
        // A match shorter than the caller of the matcher asked for is treated as a failure, so
        // backtracking goes on to look for a longer one.
        if (locinput < reginfo->min_end) {
            if (trace & TRACE_EXECUTE)
                regtrace_printf("%sMatch possible, but length=%ld is smaller than requested=%ld, failing!%s\n",
                                regtrace_color(4), static_cast<long>(locinput - rs.reg_starttry),
                                static_cast<long>(reginfo->min_end - rs.reg_starttry), regtrace_color(5));
            return step::no_silent;
        }
        rs.cur_pos = locinput;
        return step::yes;
    }
    [[gnu::always_inline]] step succeed() {
        if (trace & TRACE_EXECUTE) trace_note("subpattern success...");
        // Ends a sub-pattern such as a look-around body. Success resumes the newest state on the
        // success chain, which is the one that started the body.
        rs.cur_pos = locinput;
        return step::yes;
    }
    // Whether the innermost construct that an (*ACCEPT) here ends is a
    // look-around or an independent group (not the running call or the
    // whole match): its state is on the success chain above the call's.
    [[gnu::always_inline]] bool accept_ends_lookaround() {
        // Going from the newest state outwards, a look-around met before the running call is the
        // inner of the two. With no call, the whole chain is searched.
        for (backtrack_state* y = yes_state; y && y != cur_eval; y = y->u.yes.older_yes)
            if (y->resume == IFMATCH_A) return true;
        return false;
    }
    // (*ACCEPT): closes the groups still open around it, then ends.  The
    // groups are found along the rest of the program, out of the loops
    // being run through their continuations: every CLOSE met there whose
    // group the walk did not open itself belongs to a group around the
    // ACCEPT, opened on the path that reached it.
    [[gnu::always_inline]] step accept() {
        const U32 g = node_arg(scan);
        if (g) {
            backtrack_state* loop = cur_curlyx;
            prog_node* cursor = scan;
            U32 opened_after = 0;  // groups the walk enters: not open at the ACCEPT
            while (cursor && cursor->type != END) {
                // The nodes after a WHILEM are not its successors in the program, so the walk
                // leaves the loop by its continuation and goes one loop further out.
                if (cursor->type == WHILEM && loop) {
                    cursor = loop->u.curlyx.after;
                    loop = loop->u.curlyx.outer_loop;
                    continue;
                }
                // In (a(*ACCEPT)b(c)d) the walk meets OPEN 2, counting 1, then CLOSE 2, counting
                // 0, and then CLOSE 1, which has no OPEN on the way. Group 1 is closed at the
                // ACCEPT and group 2 is left alone.
                if (cursor->type == OPEN) {
                    ++opened_after;
                } else if (cursor->type == CLOSE && opened_after) {
                    --opened_after;
                } else if (cursor->type == CLOSE) {
                    const U32 m = node_arg(cursor);
                    rs.regoffs[m].start = static_cast<I32>(rs.open_starts[m] - rs.bostr);
                    rs.regoffs[m].end = static_cast<I32>(locinput - rs.bostr);
                    if (m > *rs.reglastparen) *rs.reglastparen = m;
                    *rs.reglastcloseparen = m;
                    // The walk ends with the group named by the node, or with the one whose end is
                    // also the end of the running call.
                    if (m == g || (cur_eval && m == cur_eval->u.eval.end_group)) break;
                }
                cursor = next_node(cursor);
            }
        }
        // Inside a look-around the body has matched: the look-around's state
        // goes on from here (a call's end would leave that state waiting).
        if (accept_ends_lookaround()) return succeed();
        return end_reached();
    }

    // ------------------------------------------------------------ verbs
    [[gnu::always_inline]] step prune() {
        // Nonzero flags mean the verb has no name, and the two values keep what an earlier verb
        // left in them.
        if (!scan->flags) sv_yes_mark = sv_commit = static_cast<SV*>(slot(node_arg(scan)));
        rs.cur_pos = locinput;
        return push(next, COMMIT_next);
    }
    [[gnu::always_inline]] step markpoint() {
        // Marks form a list through the states, newest first. The state joins the success chain so
        // that it is visited by success and by a cut alike, and the list is put right in both
        // cases.
        st->u.mark.older_mark = mark_state;
        st->u.mark.name = sv_commit = sv_yes_mark = static_cast<SV*>(slot(node_arg(scan)));
        mark_state = st;
        st->u.mark.mark_pos = locinput;
        rs.cur_pos = locinput;
        return push_yes(next, MARKPOINT_next);
    }
    // Where the next attempt starts after a cut back to mark position p.
    [[gnu::always_inline]] void cut_at(char* p) {
        // The cutpoint lies one character before p. Nothing is recorded for a mark at the start of
        // this attempt, since that would not move the search on.
        if (p > match_start) reginfo->cutpoint = utf8 ? S_reghopmaybe3(p, -1, rs.bostr) : p - 1;
    }
    [[gnu::always_inline]] step markpoint_failed() {
        // The first mark of that name met on the way down is the newest one. Clearing popmark
        // keeps older marks of the same name from moving the cutpoint again.
        if (popmark && Zarn_sv_eq(popmark, st->u.mark.name)) {
            cut_at(st->u.mark.mark_pos);
            popmark = nullptr;
            sv_commit = st->u.mark.name;
            if (trace & TRACE_EXECUTE) {
                STRLEN name_len = 0;
                const char* const name = sv_commit ? SvPV(sv_commit, name_len) : "";
                regtrace_printf("%*s  %ssetting cutpoint to mark:%.*s...%s\n", 32 + depth * 2, "", regtrace_color(4),
                                static_cast<int>(name_len), name, regtrace_color(5));
            }
        }
        // The mark is backtracked over, so the name reported on success is that of the mark before
        // it, if there is one.
        mark_state = st->u.mark.older_mark;
        sv_yes_mark = mark_state ? mark_state->u.mark.name : nullptr;
        return step::no;
    }
    [[gnu::always_inline]] step skip() {
        // Without a name the cut goes to this position. With a name the mark must already have
        // been passed on this path; otherwise the verb does nothing and the match goes on.
        if (scan->flags) {
            st->u.mark.name = nullptr;
            st->u.mark.mark_pos = locinput;
        } else {
            SV* name = static_cast<SV*>(slot(node_arg(scan)));
            backtrack_state* m = mark_state;
            while (m && !Zarn_sv_eq(m->u.mark.name, name)) m = m->u.mark.older_mark;
            if (!m) return step::next;
            st->u.mark.name = name;
            st->u.mark.mark_pos = locinput;
        }
        rs.cur_pos = locinput;
        return push(next, SKIP_next);
    }
    [[gnu::always_inline]] step skip_failed() {
        if (st->u.mark.name) {
            // The cutpoint for a name is set later, by the MARKPOINT state the cut comes through,
            // because that state knows its position.
            popmark = st->u.mark.name;
        } else {
            cut_at(st->u.mark.mark_pos);
            if (mark_state) sv_commit = mark_state->u.mark.name;
        }
        no_final = true;
        return step::no;
    }
    [[gnu::always_inline]] step cutgroup() {
        st->u.mark.name = scan->flags ? nullptr : static_cast<SV*>(slot(node_arg(scan)));
        sv_yes_mark = st->u.mark.name;
        rs.cur_pos = locinput;
        return push(next, CUTGROUP_next);
    }
    [[gnu::always_inline]] step cutgroup_failed() {
        // do_cutgroup sets this cut apart from the others: it removes the rest of the current
        // alternative and not the alternation itself.
        do_cutgroup = true;
        no_final = true;
        if (st->u.mark.name) sv_commit = st->u.mark.name;
        return step::no;
    }
    [[gnu::always_inline]] step keep() {
        // Moving the start of group 0 drops the text before it from the reported match. The old
        // start is kept so that backtracking over the node can put it back.
        st->u.keeper.old_start = rs.regoffs[0].start;
        rs.regoffs[0].start = static_cast<I32>(locinput - rs.bostr);
        rs.cur_pos = locinput;
        return push(next, KEEPS_next);
    }

    // ------------------------------------------------------------ dispatch
    // Runs the node (or resume state) `state_num`.
    [[gnu::always_inline]] step run_state() {
        // Node types and resume states share one switch. A resume value without a success entry
        // here belongs to a state pushed off the success chain, which success passes over.
        switch (state_num) {
        case BOL:
        case SBOL: return verdict(locinput == rs.bostr);
        case MBOL: return multiline_bol();
        case EOS: return verdict(locinput == rs.regeol);
        case MEOL: return verdict(locinput >= rs.regeol || *locinput == '\n');
        case EOL:
        case SEOL: return end_of_line();
        case GPOS: return verdict(locinput == reginfo->ganch);

        REGOP_CLASS_NODE_CASES:
        case SANY:
        case CANY: return class_node();
        case ANYOF: return anyof();
        case LNBREAK: return linebreak();
        case CLUMP: return clump();
        case BOUND:
        case BOUNDL:
        case NBOUND:
        case NBOUNDL: return word_boundary();

        case EXACT: return exact();
        case EXACTF:
        case EXACTFL: return exact_fold();
        case FOLDCHAR: return foldchar();

        case OPEN: return open_group();
        case CLOSE: return close_group();
        case NREF:
        case NREFF:
        case NREFFL:
        case REF:
        case REFF:
        case REFFL: return backref();

        case NOTHING:
        case TAIL:
        case BACK:
        case LONGJMP:
        case OPTIMIZED:  // folded into a neighbour by the optimiser
            return step::next;
        case MINMOD:
            minmod = true;
            return step::next;
        case LOGICAL:
            logical = scan->flags;
            return step::next;

        case BRANCH:
        case BRANCHJ: return branch();
        // Reached when the branch was put on the success chain for (*THEN). It has nothing to do
        // for a success and passes it to the next older state.
        case BRANCH_next: return step::yes;
        case BRANCH_next_fail: return branch_failed();

        case TRIEC: return trie_class();
        case TRIE: return trie();
        case TRIE_next_fail: return trie_failed();
        case TRIE_next: return trie_matched();

        case IFMATCH:
        case UNLESSM:
        case SUSPEND: return lookaround();
        case IFMATCH_A_fail: return lookaround_done(true);
        case IFMATCH_A: return lookaround_done(false);
        case IFTHEN: return if_then();
        case GROUPP: return group_matched_test();
        case NGROUPP:
            sw = S_reg_check_named_buff_matched(rex, scan) != 0;
            return step::next;
        case INSUBP: return in_call_test();
        case DEFINEP:
            // The condition is false by definition, so the block is passed by in normal running
            // and serves as a place for groups that are called from elsewhere.
            sw = false;
            return step::next;

        case STAR: return curly(0, 0, REG_INFTY, scan + 1);
        case PLUS: return curly(0, 1, REG_INFTY, scan + 1);
        case CURLY: return curly_node();
        case CURLYN: return curlyn();
        case CURLY_B_max_fail: return curly_max_failed();
        case CURLY_B_min_fail: return curly_min_failed();
        case CURLY_B_min_known_fail: return curly_known_failed();
        case CURLYM: return curlym();
        case CURLYM_A: return curlym_body_matched();
        case CURLYM_A_fail: return curlym_body_failed();
        case CURLYM_B_fail: return curlym_tail_failed();
        case CURLYX: return curlyx();
        case CURLYX_end:
            cur_curlyx = st->u.curlyx.outer_loop;
            return step::yes;
        case CURLYX_end_fail: return curlyx_end_failed();
        case WHILEM: return whilem();
        case WHILEM_A_pre:
        case WHILEM_A_min:
        case WHILEM_A_max: return step::yes;
        case WHILEM_A_pre_fail:
        case WHILEM_A_min_fail: return no_final ? whilem_pass_cut() : whilem_body_failed(true);
        case WHILEM_B_max_fail: return whilem_body_failed(false);
        case WHILEM_A_max_fail: return no_final ? whilem_pass_cut() : whilem_max_body_failed();
        case WHILEM_B_min:
        case WHILEM_B_max:
            // Success travels from the inside out, and the states below this one were pushed while
            // this loop was current, so it is made current again for them.
            cur_curlyx = st->u.whilem.loop;
            return step::yes;
        case WHILEM_B_min_fail: return whilem_min_tail_failed();

        case EVAL: return code_block();
        case GOSUB:
        case GOSTART: return recurse();
        case EVAL_AB: return call_returned();
        case EVAL_AB_fail: return call_failed();

        case END: return end_reached();
        case SUCCEED: return succeed();
        case ACCEPT: return accept();
        case OPFAIL: return step::no;

        case COMMIT:
            // Puts the cutpoint at the end of the subject, beyond the starts still to come, and
            // then behaves like PRUNE.
            reginfo->cutpoint = rs.regeol;
            [[fallthrough]];
        case PRUNE: return prune();
        case COMMIT_next_fail:
            no_final = true;
            return step::no;
        case MARKPOINT: return markpoint();
        case MARKPOINT_next:
            mark_state = st->u.mark.older_mark;
            return step::yes;
        case MARKPOINT_next_fail: return markpoint_failed();
        case SKIP: return skip();
        case SKIP_next_fail: return skip_failed();
        case CUTGROUP: return cutgroup();
        case CUTGROUP_next_fail: return cutgroup_failed();
        case KEEPS: return keep();
        case KEEPS_next_fail:
            rs.regoffs[0].start = st->u.keeper.old_start;
            return step::no_silent;

        default: return step::corrupt;
        }
    }
};

}  // namespace

// Runs one attempt from rs.cur_pos and returns 1 or 0. On success rs.cur_pos holds the end of the
// match. What the match put on the save stack is unwound before it returns.
I32 S_regmatch(match_info* reginfo, prog_node* prog) {
    match_run m(reginfo, prog);
    matcher_state& rs = m.rs;
    I32 result = 0;
    if ((m.trace & TRACE_OPTIMISE) && (m.trace & TRACE_EXECUTE)) regtrace_printf("regmatch start\n");

    // The first slab stays allocated for later matches, and the states go on from wherever
    // ZN_regmatch_state points.
    if (!ZN_regmatch_slab) {
        backtrack_slab* slab = static_cast<backtrack_slab*>(Zarn_safesysmalloc(sizeof(backtrack_slab)));
        slab->prev = slab->next = nullptr;
        ZN_regmatch_slab = slab;
        ZN_regmatch_state = &slab->states[0];
    }
    const I32 entry_ix = ZN_savestack_ix;
    // Not a mortal: a code block run by the match frees the temporaries.
    if (m.trace_sv) Zarn_save_freesv(m.trace_sv);
    // Saved entries are undone in reverse order: the state and slab pointers return to their old
    // values first, and the stack is cleared afterwards, when it can tell which slab is current
    // again.
    Zarn_save_destructor_x(S_clear_backtrack_stack, nullptr);
    Zarn_save_vptr(&ZN_regmatch_slab);
    Zarn_save_vptr(&ZN_regmatch_state);
    // A match started from a code block runs on the same stack. Beginning one state further up
    // keeps it from overwriting the state of the match that is waiting.
    if (++ZN_regmatch_state >= &ZN_regmatch_slab->states[BACKTRACK_SLAB_STATES]) ZN_regmatch_state = S_push_slab();
    m.st = ZN_regmatch_state;

    for (;;) {
        // Worked out for nodes only. A resumed state enters at the label below with state_num
        // already set, so `next` is out of date there.
        m.next = next_node(m.scan);
        m.state_num = m.scan->type;
        if constexpr (RE_TRACED) {
            if (m.trace & TRACE_EXECUTE) m.trace_node();
        }

    run_state:
        switch (m.run_state()) {
        case step::next:
            m.scan = m.next;
            if (!m.scan) goto corrupt;
            continue;
        case step::jump: continue;

        case step::push_yes:
            m.st->u.yes.older_yes = m.yes_state;
            m.yes_state = m.st;
            [[fallthrough]];
        case step::push:
            if (m.trace & (TRACE_STATE | TRACE_STACK)) m.trace_stack(m.st, m.state_num);
            // locinput is saved before it is replaced by rs.cur_pos. On a failure the match
            // returns to the first, and the pushed node starts from the second.
            m.st->resume = m.state_num;
            m.st->saved_pos = m.locinput;
            ++m.depth;
            if (++ZN_regmatch_state >= &ZN_regmatch_slab->states[BACKTRACK_SLAB_STATES])
                ZN_regmatch_state = S_push_slab();
            m.st = ZN_regmatch_state;
            m.locinput = rs.cur_pos;
            if (!m.scan) goto corrupt;
            continue;

        // Success resumes the newest state on the success chain.
        case step::yes:
        yes:
            // The states above the waiting one are dropped unvisited, so a finished sub-match
            // keeps no choices. With no state waiting, the whole pattern has matched.
            if (m.yes_state) {
                while (m.st != m.yes_state) {
                    m.step_back();
                    if (m.trace & TRACE_STATE) m.trace_pop(m.no_final ? "pop (no final)" : "pop (yes)");
                    --m.depth;
                }
                ZN_regmatch_state = m.st;
                m.yes_state = m.st->u.yes.older_yes;
                // This path is also used by a cut. The waiting state is then resumed as failed: at
                // its saved position and at its failure entry, one above its resume value.
                if (m.no_final) m.locinput = m.st->saved_pos;
                m.state_num = m.st->resume + (m.no_final ? 1 : 0);
                goto run_state;
            }
            if (m.trace & TRACE_EXECUTE)
                regtrace_printf("%sMatch successful!%s\n", regtrace_color(4), regtrace_color(5));
            // The value a code block left in $^R is copied out before the save stack is unwound,
            // which would restore the old one.
            if (rs.code_scope_set && ZN_replgv && m.oreplsv && GvSV(ZN_replgv) != m.oreplsv)
                Zarn_sv_setsv_flags(m.oreplsv, GvSV(ZN_replgv), 0);
            result = 1;
            goto final_exit;

        // Failure resumes the newest state at its failure entry.
        case step::no:
            if (m.trace & TRACE_EXECUTE)
                regtrace_printf("%*s  %sfailed...%s\n", 32 + m.depth * 2, "", regtrace_color(4), regtrace_color(5));
            [[fallthrough]];
        case step::no_silent:
            if (m.no_final) {
                // During a cut the newest state is not resumed. The cut goes straight to the
                // newest one on the success chain, and without one the attempt is over.
                if (m.yes_state) goto yes;
                result = 0;
                goto final_exit;
            }
            if (m.depth) {
                m.step_back();
                ZN_regmatch_state = m.st;
                m.locinput = m.st->saved_pos;
                if (m.trace & TRACE_STATE) m.trace_pop("pop");
                --m.depth;
                // A state that fails leaves the success chain. If its handler pushes it again with
                // push_yes, the loop links it in afresh.
                if (m.yes_state == m.st) m.yes_state = m.st->u.yes.older_yes;
                m.state_num = m.st->resume + 1;
                goto run_state;
            }
            result = 0;
            goto final_exit;

        case step::corrupt: goto corrupt;
        }
    }

corrupt: {
    char line[64];
    // The node type is printed just when there is a node; a null scan gives -1 in its place.
    std::snprintf(line, sizeof line, "%lx %d\n", reinterpret_cast<unsigned long>(m.scan),
                  m.scan ? static_cast<int>(m.state_num) : -1);
    Zarn_write_errlog(line);
}
    Zarn_croak("regexp memory corruption");

final_exit:
    // $REGERROR and $REGMARK are touched only for patterns that contain verbs. A match gives a
    // false $REGERROR and the last mark's name, or true without one. A failure gives the name of
    // the verb that cut, or true, and a false $REGMARK.
    if (RxBODY(reginfo->prog)->engine_flags & RXENG_VERB_SEEN) {
        if (result) {
            m.sv_commit = &ZN_sv_no;
            if (!m.sv_yes_mark) m.sv_yes_mark = &ZN_sv_yes;
        } else {
            if (!m.sv_commit) m.sv_commit = &ZN_sv_yes;
            m.sv_yes_mark = &ZN_sv_no;
        }
        Zarn_sv_setsv_flags(main_scalar("REGERROR"), m.sv_commit, 0);
        Zarn_sv_setsv_flags(main_scalar("REGMARK"), m.sv_yes_mark, 0);
    }
    // Done last: it releases the trace scalar, restores what code blocks localised and gives the
    // backtracking stack back to an enclosing match.
    unwind_to(entry_ix);
    return result;
}
