// Records and helpers shared by the pattern compiler's source files: the
// compile state, the parse flags, node accessors, character-class layout,
// the optimiser's scan data and start classes, and the trie records.
#ifndef ZARN_REGCOMP_INTERNAL_H
#define ZARN_REGCOMP_INTERNAL_H

#ifndef ZARN_CORE
#error "an internal header of the interpreter: extension modules include zarn.h and xsub.h"
#endif

#include <algorithm>
#include <cctype>
#include <cstring>

#include "regex/regexp.h"
#include "regcomp_nodes.h"
#include "base/zarn_types.h"

// ---------------------------------------------------------------- parse flags
constexpr U32 CONSUMES = 0x1;     // can match a non-empty string
constexpr U32 SIMPLE_NODE = 0x2;  // one simple node: operand of STAR, PLUS, CURLY
constexpr U32 STAR_START = 0x4;   // may begin with a repetition
constexpr U32 RETRY = 0x8;        // nothing was emitted; parse on
constexpr U32 DEFERRED = 0x10;    // width unknown at compile time

// `seen` bits.
constexpr U32 SEEN_LOOKBEHIND = 0x2;
constexpr U32 SEEN_GPOS = 0x4;
constexpr U32 SEEN_EVAL = 0x8;
constexpr U32 SEEN_CANY = 0x10;
constexpr U32 SEEN_RECURSE = 0x20;
constexpr U32 SEEN_TOP_BRANCHES = 0x40;
constexpr U32 SEEN_VERBARG = 0x80;
constexpr U32 SEEN_CUTGROUP = 0x100;
constexpr U32 SEEN_RUN_ON_COMMENT = 0x200;

// Character-class flags of an ANYOF node and of a start class.
constexpr U8 CLASS_LOCALE = 0x1;
constexpr U8 CLASS_FOLD = 0x2;
constexpr U8 CLASS_INVERT = 0x4;
constexpr U8 CLASS_NAMED = 0x8;
constexpr U8 CLASS_EMPTY_OK = 0x10;
constexpr U8 CLASS_WIDE = 0x20;
constexpr U8 CLASS_WIDE_ALL = 0x40;
constexpr U8 CLASS_LARGE = 0x80;

constexpr int ANYOF_UNITS = 11;        // node, arg, 8 bitmap units, class-flags word
constexpr int ANYOF_LARGE_UNITS = 12;  // with CLASS_LARGE
constexpr int ANYOF_BITMAP_BYTES = 32;

constexpr int LITERAL_MAX = 127;       // a literal run stops growing at this length

// ---------------------------------------------------------------- compile state
struct compile_state {
    U32 flags;                 // current modifiers, laid out like extflags
    char* pattern;             // the pattern text
    REGEXP* rx_value;          // the pattern being built (emit pass)
    XPVREGEXP* rx;             // its body
    struct prog_private* rx_private;
    char* text_start;
    char* text_end;
    char* parse;               // scan position
    I32 loop_count;            // CURLYX loops
    struct prog_node* prog_start;
    struct prog_node* prog_limit;
    struct prog_node* emit;    // &ZN_regdummy during the sizing pass
    I32 naughtiness;
    I32 backref_seen;
    U32 seen;
    I32 size;
    I32 next_group;
    I32 outer_group;
    I32 long_jump_units;
    I32 zero_width_count;
    I32 code_block_count;
    struct prog_node** group_opens;
    struct prog_node** group_closes;
    struct prog_node* opend;
    I32 utf8;
    I32 orig_utf8;
    HV* paren_names;
    struct prog_node** recursions;
    I32 recursion_count;
    I32 study_call_depth;      // pattern calls the optimiser is walking through:
                               // under them it rewrites no nodes, since a walk
                               // outside the call may be part way through them
    char* trace_pos;
    I32 trace_node;
    AV* group_name_list;
};

extern "C" {
extern struct prog_node ZN_regdummy;  // the sizing pass's write sink
}

inline bool sizing_pass(const compile_state* st) { return st->emit == &ZN_regdummy; }

// The backtracking score is only compared with a small threshold, so it
// saturates well below the I32 range instead of overflowing on long
// chains of quantifiers (each general quantifier doubles it).
constexpr I64 NAUGHTINESS_CAP = I64(1) << 30;
inline void set_naughtiness(compile_state* st, I64 score) {
    st->naughtiness = static_cast<I32>(score < NAUGHTINESS_CAP ? score : NAUGHTINESS_CAP);
}
inline void add_naughtiness(compile_state* st, I64 n) { set_naughtiness(st, I64(st->naughtiness) + n); }

// ---------------------------------------------------------------- node access
// A node's argument units follow its first unit; these accessors read and
// write them without assuming their alignment.
inline U32 node_arg(const prog_node* n) {
    U32 v;
    std::memcpy(&v, n + 1, sizeof v);
    return v;
}
inline void node_set_arg(prog_node* n, U32 v) { std::memcpy(n + 1, &v, sizeof v); }
inline I32 node_arg2(const prog_node* n) {
    I32 v;
    std::memcpy(&v, n + 2, sizeof v);
    return v;
}
inline void node_set_arg2(prog_node* n, I32 v) { std::memcpy(n + 2, &v, sizeof v); }
inline prog_arg_minmax node_minmax(const prog_node* n) {
    prog_arg_minmax mm;
    std::memcpy(&mm, n + 1, sizeof mm);
    return mm;
}
inline void node_set_minmax(prog_node* n, U16 min, U16 max) {
    const prog_arg_minmax mm{min, max};
    std::memcpy(n + 1, &mm, sizeof mm);
}
inline char* node_string(prog_node* n) { return reinterpret_cast<char*>(n + 1); }
inline const char* node_string(const prog_node* n) { return reinterpret_cast<const char*>(n + 1); }
inline int string_units(U32 len) { return static_cast<int>((len + 3) / 4); }

inline U8 node_kind(const prog_node* n) { return ZN_regkind[n->type]; }
inline bool is_simple_type(U8 t) { return t && std::strchr(reinterpret_cast<const char*>(ZN_simple), t); }
inline bool is_varies_type(U8 t) { return t && std::strchr(reinterpret_cast<const char*>(ZN_varies), t); }

// The distance to the next node, wherever the type keeps it.
inline U32 node_next_distance(const prog_node* n) {
    return reg_off_by_arg[n->type] ? node_arg(n) : n->next;
}
inline prog_node* next_node(prog_node* n) {
    if (!n) return nullptr;
    const U32 d = node_next_distance(n);
    return d ? n + d : nullptr;
}
inline const prog_node* next_node(const prog_node* n) { return next_node(const_cast<prog_node*>(n)); }

// ANYOF layout.
inline U8* anyof_bitmap(prog_node* n) { return reinterpret_cast<U8*>(n + 2); }
inline U8* anyof_classflags(prog_node* n) { return reinterpret_cast<U8*>(n + 10); }
inline bool bit_test(const U8* map, unsigned c) { return (map[c >> 3] >> (c & 7)) & 1; }
inline void bit_set(U8* map, unsigned c) { map[c >> 3] |= static_cast<U8>(1u << (c & 7)); }
inline void bit_clear(U8* map, unsigned c) { map[c >> 3] &= static_cast<U8>(~(1u << (c & 7))); }

// ---------------------------------------------------------------- start class
struct start_class {
    prog_node node;   // flags: class flags; type ANYOF
    U32 arg;          // data slot of the Unicode part (CLASS_WIDE)
    U8 bitmap[ANYOF_BITMAP_BYTES];
    U8 classflags[4];
};
static_assert(sizeof(start_class) == 44, "start class is a large ANYOF body");

ZARN_INTERNAL void S_cl_anything(const compile_state* st, start_class* cl);
ZARN_INTERNAL int S_cl_is_anything(const start_class* cl);
ZARN_INTERNAL void S_cl_init(const compile_state* st, start_class* cl);
ZARN_INTERNAL void S_cl_init_zero(const compile_state* st, start_class* cl);
ZARN_INTERNAL void S_cl_and(start_class* cl, const start_class* and_with);
ZARN_INTERNAL void S_cl_or(const compile_state* st, start_class* cl, const start_class* or_with);

// ---------------------------------------------------------------- optimiser data
constexpr I32 SF_LAST_AT_EOS = 0x1;
constexpr I32 SF_LAST_AT_MEOL = 0x2;
constexpr I32 SF_FIXED_AT_EOS = 0x4;
constexpr I32 SF_FIXED_AT_MEOL = 0x8;
constexpr I32 SF_FLOAT_AT_EOS = 0x10;
constexpr I32 SF_FLOAT_AT_MEOL = 0x20;
constexpr I32 SF_INFINITE = 0x40;
constexpr I32 SF_HAS_GROUP = 0x80;
constexpr I32 SF_IS_GROUP = 0x100;
constexpr I32 SF_HAS_CODE = 0x200;
constexpr I32 SF_HAS_VERB = 0x10000;  // the chunk holds a backtracking verb

constexpr I32 STUDY_SUBSTR = 0x400;
constexpr I32 STUDY_CLASS_AND = 0x800;
constexpr I32 STUDY_CLASS_OR = 0x1000;
constexpr I32 STUDY_WHILEM_POS = 0x2000;
constexpr I32 STUDY_RESTUDY = 0x4000;
constexpr I32 STUDY_ACCEPT = 0x8000;

constexpr I32 OFFSET_INFINITY = 0x7FFFFFFF;

struct scan_data {
    I32 min_pos;
    I32 pos_slack;
    SV* last_found;
    I32 last_end_pos;
    I32 last_min_start;
    I32 last_max_start;
    SV** longest_slot;
    SV* fixed_str;
    I32 fixed_offset;
    I32* fixed_minlen;
    I32 fixed_lookbehind;
    SV* float_str;
    I32 float_min;
    I32 float_max;
    I32* float_minlen;
    I32 float_lookbehind;
    I32 flags;
    I32 whilem_count;
    I32* last_close;
    start_class* stclass;
};

ZARN_INTERNAL I32 S_study_chunk(compile_state* st, prog_node** scanp, I32* minlenp, I32* deltap, prog_node* last,
                  scan_data* data, I32 stopparen, U8* recursed, start_class* and_withp, U32 flags,
                  U32 depth);
ZARN_INTERNAL void S_scan_commit(compile_state* st, scan_data* data, I32* minlenp, int unbounded);

// ---------------------------------------------------------------- tries
struct trie_state {
    U16 word;           // word ending here, 1-based; 0 none
    union {
        U32 base;       // index base into trans; 0: no transitions
        void* list;     // list compiler: the state's transition list
    };
};
static_assert(sizeof(trie_state) == 16, "trie state");

struct trie_trans {
    U32 next_state;
    U32 check;          // owning state
};
static_assert(sizeof(trie_trans) == 8, "trie transition");

struct trie_data {
    U32 ref_count;
    U32 trans_count;
    U16* char_map;      // 256 entries
    trie_state* states;
    trie_trans* trans;
    U8* first_bitmap;   // 32 bytes, or null
    U32* word_lens;
    U16* jump;
    U16* next_word;
    U16 char_count;
    U32 start_state;
    U64 min_len;
    U64 max_len;
    U32 state_count;
    U32 word_count;
    U64 total_chars;
};

struct ahocorasick_data {
    U32 ref_count;
    U32 trie_slot;
    U32* fail;
    trie_state* states;
};

// Replaces the run of alternatives from the BRANCH first up to (not
// including) last by a trie; flags is the run's literal type.  Returns 1
// (a trie), 2 (a trie with a jump table), 4 (a common prefix was split off)
// or 0 when the run was left as it is.
ZARN_INTERNAL I32 S_make_trie(compile_state* st, prog_node* startbranch, prog_node* first, prog_node* last, prog_node* tail,
                U32 word_count, U32 flags, U32 depth);
ZARN_INTERNAL void S_make_trie_failtable(compile_state* st, prog_node* source, prog_node* stclass, U32 depth);

// Releases a trie record's tables (the free operation calls it at count 0).
void regcomp_trie_free(trie_data* trie);
void regcomp_ahocorasick_free(ahocorasick_data* ac);

// ---------------------------------------------------------------- emitters (regcomp_emit.cpp)
ZARN_INTERNAL prog_node* S_reg_node(compile_state* st, U8 op);
ZARN_INTERNAL prog_node* S_reganode(compile_state* st, U8 op, U32 arg);
ZARN_INTERNAL STRLEN S_reguni(const compile_state* st, UV uv, char* s);
ZARN_INTERNAL void S_reginsert(compile_state* st, U8 op, prog_node* opnd, U32 depth);
ZARN_INTERNAL void S_regtail(compile_state* st, prog_node* p, const prog_node* val, U32 depth);
// Links as S_regtail; the traced build also works out (and traces) the
// literal type the chain has in common.  The built-in engine links only.
ZARN_INTERNAL U8 S_regtail_study(compile_state* st, prog_node* p, const prog_node* val, U32 depth);
ZARN_INTERNAL char* S_nextchar(compile_state* st);
ZARN_INTERNAL char* S_regwhite(compile_state* st, char* p);
ZARN_INTERNAL int S_reg_skipcomment(compile_state* st);
void clear_re(void* value);
[[noreturn]] ZARN_INTERNAL void S_re_croak2(const char* pat1, const char* pat2, ...);

// Errors and warnings in the two forms.
[[noreturn]] void regcomp_fail(compile_state* st, const char* msg);     // pattern form
[[noreturn]] void regcomp_fail_at(compile_state* st, const char* msg);  // marker at parse
// Registers the release of the half-built pattern before an emit-pass error.
void regcomp_prepare_croak(compile_state* st);
constexpr const char* MARKER_SUFFIX = " in regex; marked by <-- HERE in m/%.*s <-- HERE %s/";
// Bytes of the pattern in front of the marker at parse.
int regcomp_marker_len(const compile_state* st);
// Issues a marker-form warning whose message part is fmt (without suffix).
void regcomp_vwarn_at(compile_state* st, U32 category, bool default_on, const char* fmt, ...);

// Marker-form error whose message has arguments of its own.
template <class... A>
[[noreturn]] void regcomp_fail_fmt(compile_state* st, const char* fmt, A... args) {
    regcomp_prepare_croak(st);
    S_re_croak2(fmt, MARKER_SUFFIX, args..., regcomp_marker_len(st), st->pattern, st->parse);
}
// Marker-form warning in a category (tested here).
template <class... A>
void regcomp_warn_at(compile_state* st, U32 category, const char* fmt, A... args) {
    regcomp_vwarn_at(st, category, false, fmt, args...);
}

// ---------------------------------------------------------------- parser
ZARN_INTERNAL prog_node* S_reg(compile_state* st, I32 paren, U32* flagp, U32 depth);
ZARN_INTERNAL prog_node* S_regbranch(compile_state* st, U32* flagp, I32 first, U32 depth);
ZARN_INTERNAL prog_node* S_regpiece(compile_state* st, U32* flagp, U32 depth);
ZARN_INTERNAL SV* S_reg_scan_name(compile_state* st, U32 mode);
ZARN_INTERNAL prog_node* S_regatom(compile_state* st, U32* flagp, U32 depth);
ZARN_INTERNAL prog_node* S_reg_namedseq(compile_state* st, UV* valuep, U32* flagp);
ZARN_INTERNAL UV S_reg_recode(char byte, SV** encp);
ZARN_INTERNAL prog_node* S_regclass(compile_state* st, U32 depth);

ZARN_INTERNAL U32 S_add_data(compile_state* st, U32 n, const char* s);

// Reads one character of the pattern at p (UTF-8 in a UTF-8 pattern).
UV regcomp_char_at(const compile_state* st, const char* p, STRLEN* len);

// Maximum trie table; ${^RE_TRIE_MAXBUF}.
IV regcomp_trie_maxbuf();

#endif
