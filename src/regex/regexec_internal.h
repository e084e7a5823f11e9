// Records and helpers shared by the matcher's source files: the record of
// one exec call, the backtracking stack, and the helpers that move through
// a subject, test classes and save captures.
#ifndef ZARN_REGEXEC_INTERNAL_H
#define ZARN_REGEXEC_INTERNAL_H

#ifndef ZARN_CORE
#error "an internal header of the interpreter: extension modules include zarn.h and xsub.h"
#endif

#include <cstring>

#include "compile/cop.h"
#include "regex/regcomp_internal.h"
#include "regex/regexp.h"
#include "value/fbm.h"
#include "value/utf8.h"
#include "base/zarn_types.h"

// ---------------------------------------------------------------- one exec call
struct match_info {
    REGEXP* prog;       // the pattern being run
    char* scan_start;   // where exec was asked to start
    char* min_end;      // a match must not end before this
    SV* subject;        // the subject value
    char* ganch;        // the \G position (patterns with GPOS_SEEN)
    char* cutpoint;     // set by the verbs: where the next attempt must start
};

// The record the substring pre-check shares with exec's study-table search.
struct study_scan_data {
    char** last_found;  // receives the last place the check string was found
    I32* scan_pos;      // running position of Zarn_screaminstr (-1 at the start)
};

// ---------------------------------------------------------------- backtracking stack
struct backtrack_state;

// An accepted word of a trie walk.
struct trie_word {
    char* end;  // subject position after the word
    U16 word;   // word number, 1-based
};

// Variants; those on the success chain begin with older_yes, so the
// field can be read through any of them.
struct bt_yes {
    backtrack_state* older_yes;
};
// The capture marks of a choice: `lastparen` and `lastcloseparen` when it
// was made; groups above paren_mark that a failed path set are unset again.
struct bt_branch {
    backtrack_state* older_yes;
    U32 paren_mark;
    U32 close_mark;
    I32 save_mark;
    prog_node* alternative;
};
struct bt_trie {
    backtrack_state* older_yes;
    U32 paren_mark;
    U32 close_mark;
    I32 save_mark;
    trie_word* words;
    U32 words_left;
    U16* word_jumps;
    prog_node* after;
    prog_node* node;
};
struct bt_eval {
    backtrack_state* older_yes;
    backtrack_state* outer_call;
    backtrack_state* outer_loop;
    REGEXP* outer_pattern;
    U32 flag_toggle;
    I32 save_mark;
    I32 capture_mark;
    U32 end_group;
    prog_node* after;
};
// A look-around keeps the cut point and the sought mark of its entry: a
// verb in its body cuts the body only.
struct bt_ifmatch {
    backtrack_state* older_yes;
    I32 want;
    I32 cond_mode;
    prog_node* node;
    char* cutpoint;
    SV* sought_mark;
};
struct bt_mark {
    backtrack_state* older_yes;
    backtrack_state* older_mark;
    SV* name;
    char* mark_pos;
};
struct bt_keeper {
    I32 old_start;
};
struct bt_curlyx {
    backtrack_state* older_yes;
    backtrack_state* outer_loop;
    prog_node* body;
    prog_node* after;
    I32 save_mark;
    bool minimal;
    I32 paren_floor;
    I32 min;
    I32 max;
    I32 count;
    char* last_pos;
};
struct bt_whilem {
    backtrack_state* older_yes;
    backtrack_state* loop;
    I32 save_mark;
    I32 capture_mark;
    char* saved_last_pos;
    I32 cache_byte;
    I32 cache_bit;
};
struct bt_curlym {
    backtrack_state* older_yes;
    I32 char1;
    I32 char2;
    I32 save_mark;
    I32 body_len;
    I32 count;
    U32 paren_mark;
    U32 close_mark;
    bool minimal;
    prog_node* body;
    prog_node* after;
    prog_node* node;
};
struct bt_curly {
    U32 group;
    I32 save_mark;
    I32 char1;
    I32 char2;
    char* max_pos;
    char* old_pos;
    I32 count;
    I32 min;
    I32 max;
    U32 paren_mark;
    U32 close_mark;
    prog_node* body;
    prog_node* after;
};

struct backtrack_state {
    I32 resume;       // resume state; resume + 1 is the failure entry
    char* saved_pos;  // position when pushed; restored on failure
    union {
        bt_yes yes;
        bt_branch branch;
        bt_trie trie;
        bt_eval eval;
        bt_ifmatch ifmatch;
        bt_mark mark;
        bt_keeper keeper;
        bt_curlyx curlyx;
        bt_whilem whilem;
        bt_curlym curlym;
        bt_curly curly;
    } u;
};

constexpr int BACKTRACK_SLAB_STATES = 50;
struct backtrack_slab {
    backtrack_state states[BACKTRACK_SLAB_STATES];
    backtrack_slab* prev;
    backtrack_slab* next;
};

extern "C" {
extern backtrack_slab* ZN_regmatch_slab;   // slab holding the current state
extern backtrack_state* ZN_regmatch_state; // the current state
}

// ---------------------------------------------------------------- continuation pre-test
constexpr I32 CHRTEST_VOID = -1000;     // no pre-test
constexpr I32 CHRTEST_NOT_SET = -1001;  // not computed yet (CURLYM)

// Flags of the UTF-8 decoder: lenient unless utf8 warnings are on.
U32 regexec_decode_flags();
inline UV regexec_decode(const char* s, STRLEN* len) {
    return Zarn_utf8n_to_uvuni(reinterpret_cast<const U8*>(s), UTF8_MAXBYTES, len,
                               regexec_decode_flags());
}

// Whether a subject is matched as UTF-8 text: it has the flag and the
// bytes pragma is off.  The match and its pre-check must agree on this.
inline bool regexec_subject_utf8(const SV* sv) { return sv && SvUTF8(sv) && !IN_BYTES(); }

// ---------------------------------------------------------------- driver (regexec.cpp)
ZARN_INTERNAL I32 S_regtry(match_info* reginfo, char** startpos);
ZARN_INTERNAL I32 S_regcppush(I32 floor);
ZARN_INTERNAL char* S_regcppop(const XPVREGEXP* rex);
ZARN_INTERNAL backtrack_state* S_push_slab();
ZARN_INTERNAL void S_clear_backtrack_stack(void* p);
ZARN_INTERNAL I32 S_reg_check_named_buff_matched(const XPVREGEXP* rex, const prog_node* scan);
void restore_pos(void* rx);
// Makes room in the open-position array for a pattern of nparens groups.
void regexec_grow_open_starts(U32 nparens);

// ---------------------------------------------------------------- matcher (regexec_match.cpp)
ZARN_INTERNAL I32 S_regmatch(match_info* reginfo, prog_node* prog);

// ---------------------------------------------------------------- code blocks (regexec_block.cpp)
// Runs the block whose first op is start with pad current, keeping intact
// the match it interrupts: running is the pattern being run, call the
// active pattern call (or null), whose outer patterns are kept as well.
// Returns the block's value (undef when it left none).
ZARN_INTERNAL SV* regexec_run_block(OP* start, AV* pad, REGEXP* running, backtrack_state* call);

// ---------------------------------------------------------------- helpers (regexec_class.cpp)
ZARN_INTERNAL I32 S_regrepeat(const REGEXP* prog, const prog_node* p, I32 max, I32 depth);
ZARN_INTERNAL bool S_reginclass(const REGEXP* prog, const prog_node* n, const U8* p, STRLEN* lenp, bool do_utf8);
ZARN_INTERNAL U8* S_reghop3(U8* s, I32 off, const U8* lim);
ZARN_INTERNAL U8* S_reghopmaybe3(U8* s, I32 off, const U8* lim);
ZARN_INTERNAL inline char* S_reghop3(char* s, I32 off, const char* lim) {
    return reinterpret_cast<char*>(S_reghop3(reinterpret_cast<U8*>(s), off, reinterpret_cast<const U8*>(lim)));
}
ZARN_INTERNAL inline char* S_reghopmaybe3(char* s, I32 off, const char* lim) {
    return reinterpret_cast<char*>(
        S_reghopmaybe3(reinterpret_cast<U8*>(s), off, reinterpret_cast<const U8*>(lim)));
}
ZARN_INTERNAL char* S_find_byclass(REGEXP* prog, const prog_node* c, char* s, const char* strend, match_info* reginfo);
ZARN_INTERNAL void S_to_utf8_substr(REGEXP* prog);
ZARN_INTERNAL void S_to_byte_substr(REGEXP* prog);

// Character tests shared by the matcher, the repeat counter and the scan.
inline bool is_word_ascii(U8 c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
inline bool is_space_ascii(U8 c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
inline bool is_digit_ascii(U8 c) { return c >= '0' && c <= '9'; }
bool is_word_locale(UV c);    // locale word rule (taints)
bool is_space_locale(UV c);
bool is_digit_locale(UV c);
// Unicode class tables, loaded on first use.
bool utf8_is_word(const char* p);
bool utf8_is_space(const char* p);
bool utf8_is_digit(const char* p);
// Bytes of the vertical / horizontal white-space character at p, 0 when none.
STRLEN vertws_len(const char* p, const char* end, bool utf8);
STRLEN horizws_len(const char* p, const char* end, bool utf8);

// Whether a byte subject position matches a one-character class node.
bool class_node_matches(const REGEXP* prog, const prog_node* n, const char* p, const char* end, bool utf8,
                        STRLEN* len);

// The pattern's private part.
inline prog_private* rx_private(const REGEXP* rx) { return RxBODY(rx)->pprivate; }
inline prog_node* rx_program(const REGEXP* rx) { return rx_private(rx)->program; }
inline void* rx_data(const REGEXP* rx, U32 n) { return rx_private(rx)->data->data[n]; }

#endif
