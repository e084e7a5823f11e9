// The compiled pattern (a value of body type REGEXP), the records it points
// to, the pattern flags, and the engine table through which the rest of
// the interpreter reaches a pattern engine.
#ifndef ZARN_REGEXP_H
#define ZARN_REGEXP_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include "base/zarn_types.h"
#include "value/sv.h"

// ---------------------------------------------------------------- program units
// One 4-byte unit of a program.  A node starts with one unit; its
// arguments follow in further units.
struct prog_node {
    U8 flags;   // meaning depends on the type
    U8 type;    // node type
    U16 next;   // distance in units to the next node; 0: none
};
static_assert(sizeof(struct prog_node) == 4, "4-byte program units");

// Argument unit forms.
struct prog_arg_minmax {  // the CURLY family
    U16 min;
    U16 max;             // REG_INFTY: no upper limit
};
constexpr U16 REG_INFTY = 0x7FFF;
constexpr U8 REG_MAGIC = 0x9C;  // flags byte of a program's unit 0

// ---------------------------------------------------------------- match data
struct capture_span {
    I32 start;  // byte offset from subbeg; -1 when unset
    I32 end;
};

// One must-appear substring found by the optimiser.
struct must_substring {
    I32 min_offset;    // earliest start, in characters from the match start
    I32 max_offset;    // latest start; 0x7fffffff unbounded; unused when anchored
    SV* substr;        // byte form, or null
    SV* utf8_substr;   // UTF-8 form, or null
    I32 end_shift;     // characters the rest of the pattern needs after it
};
// Anchored, floating and check entries; the check entry copies one of the
// other two and holds no reference of its own.
struct must_substrings {
    struct must_substring data[3];
};
constexpr int MUST_ANCHORED = 0;
constexpr int MUST_FLOATING = 1;
constexpr int MUST_CHECK = 2;
constexpr I32 MUST_OFFSET_UNBOUNDED = 0x7FFFFFFF;

// Data slots of a program: a count, one code letter per slot, the slots.
struct reg_data {
    U32 count;
    char* what;     // code letters, not NUL-terminated
    void* data[1];  // `count` slots
};

// The engine-private part: header and the program in one block.
struct prog_private {
    U32 name_list_idx;        // data slot of the capture-name list, or 0
    union {
        U32* offsets;         // node-offsets table (traced build)
        UV program_len;       // program length in units (built-in engine)
    } offs_u;
    struct prog_node* regstclass;  // start-class node, or null
    struct reg_data* data;    // data slots, or null
    struct prog_node program[1];   // unit 0 holds REG_MAGIC; the first node is unit 1
};

// ---------------------------------------------------------------- the body
// After the common prefix (NVX not allocated; the integer slot holds
// paren_names).  Names the pattern operators use are given as aliases.
struct regexp_body {
    struct xpvmg mg;
    const reg_engine* engine;                                         // engine that compiled it
    union { REGEXP* mother_re; REGEXP* parent_pattern; };             // lightweight copy: the original
    U32 extflags;                                                     // RXf_ bits
    I32 minlen;                                                       // shortest matching subject part
    union { I32 minlenret; I32 min_match_length; };                   // shortest matched text
    U32 gpos_offset;                                                  // characters before \G
    union { struct must_substrings* substrs; struct must_substrings* must_substrings; };
    union { U32 nparens; U32 capture_count; };                        // capture groups
    U32 engine_flags;                                                 // RXENG_ bits
    union { struct prog_private* pprivate; struct prog_private* engine_data; };
    U32 lastparen;                                                    // highest group that matched
    U32 lastcloseparen;                                               // group that closed last
    struct capture_span* offs;                                        // nparens + 1 spans
    char* subbeg;                                                     // subject of the last match
    I32 sublen;
    U32 prefix_code;  // prefix_len in the top 4 bits, code_blocks in the low 28
};
typedef struct regexp_body XPVREGEXP;
static_assert(offsetof(struct regexp_body, engine) == 48 &&
              offsetof(struct regexp_body, mother_re) == 56 &&
              offsetof(struct regexp_body, extflags) == 64 &&
              offsetof(struct regexp_body, minlen) == 68 &&
              offsetof(struct regexp_body, minlenret) == 72 &&
              offsetof(struct regexp_body, gpos_offset) == 76 &&
              offsetof(struct regexp_body, substrs) == 80 &&
              offsetof(struct regexp_body, nparens) == 88 &&
              offsetof(struct regexp_body, engine_flags) == 92 &&
              offsetof(struct regexp_body, pprivate) == 96 &&
              offsetof(struct regexp_body, lastparen) == 104 &&
              offsetof(struct regexp_body, lastcloseparen) == 108 &&
              offsetof(struct regexp_body, offs) == 112 &&
              offsetof(struct regexp_body, subbeg) == 120 &&
              offsetof(struct regexp_body, sublen) == 128 &&
              offsetof(struct regexp_body, prefix_code) == 132 &&
              sizeof(struct regexp_body) == 136,
              "compiled-pattern body layout");

inline XPVREGEXP* RxBODY(const REGEXP* rx) { return static_cast<XPVREGEXP*>(rx->sv_any); }

// The name hash lives in the integer slot of the prefix.
inline HV* RxPAREN_NAMES(const REGEXP* rx) {
    return reinterpret_cast<HV*>(RxBODY(rx)->mg.xiv_u.uv);
}
inline void RxPAREN_NAMES_set(REGEXP* rx, HV* names) {
    RxBODY(rx)->mg.xiv_u.uv = reinterpret_cast<UV>(names);
}

constexpr U32 RX_PREFIX_SHIFT = 28;
constexpr U32 RX_CODE_BLOCKS_MASK = 0x0FFFFFFF;
inline U32 RxPREFIX_LEN(const REGEXP* rx) { return RxBODY(rx)->prefix_code >> RX_PREFIX_SHIFT; }
inline U32 RxCODE_BLOCKS(const REGEXP* rx) { return RxBODY(rx)->prefix_code & RX_CODE_BLOCKS_MASK; }
inline void RxPREFIX_LEN_set(REGEXP* rx, U32 len) {
    U32& w = RxBODY(rx)->prefix_code;
    w = (w & RX_CODE_BLOCKS_MASK) | ((len & 0xF) << RX_PREFIX_SHIFT);
}
inline void RxCODE_BLOCKS_set(REGEXP* rx, U32 n) {
    U32& w = RxBODY(rx)->prefix_code;
    w = (w & ~RX_CODE_BLOCKS_MASK) | (n & RX_CODE_BLOCKS_MASK);
}
// The check substring (either form), or null.
inline SV* RxCHECK_SUBSTR(const REGEXP* rx) {
    const struct must_substrings* s = RxBODY(rx)->substrs;
    if (!s) return nullptr;
    return s->data[MUST_CHECK].substr ? s->data[MUST_CHECK].substr
                                      : s->data[MUST_CHECK].utf8_substr;
}

// ---------------------------------------------------------------- extflags
constexpr U32 RXf_MULTILINE = 0x1;    // /m
constexpr U32 RXf_SINGLELINE = 0x2;   // /s
constexpr U32 RXf_FOLD = 0x4;         // /i
constexpr U32 RXf_EXTENDED = 0x8;     // /x
constexpr U32 RXf_KEEPCOPY = 0x10;    // /p
constexpr U32 RXf_LOCALE = 0x20;      // compiled under use locale
// The standard modifiers sit at the bottom of the flags.
constexpr U32 RXf_PMf_STD_PMMOD_SHIFT = 0;
constexpr U32 RXf_PMf_MULTILINE = RXf_MULTILINE;
constexpr U32 RXf_PMf_SINGLELINE = RXf_SINGLELINE;
constexpr U32 RXf_PMf_FOLD = RXf_FOLD;
constexpr U32 RXf_PMf_EXTENDED = RXf_EXTENDED;
constexpr U32 RXf_PMf_KEEPCOPY = RXf_KEEPCOPY;
constexpr U32 RXf_PMf_LOCALE = RXf_LOCALE;
constexpr U32 RXf_PMf_COMPILETIME = 0x3F;  // the six modifier bits
constexpr U32 RXf_UNUSED_BIT_6 = 0x40;
constexpr U32 RXf_UNUSED_BIT_7 = 0x80;
constexpr U32 RXf_ANCH_BOL = 0x100;
constexpr U32 RXf_ANCH_MBOL = 0x200;
constexpr U32 RXf_ANCH_SBOL = 0x400;
constexpr U32 RXf_ANCH_GPOS = 0x800;
constexpr U32 RXf_ANCH = 0xF00;       // any anchor
constexpr U32 RXf_GPOS_SEEN = 0x1000;
constexpr U32 RXf_GPOS_FLOAT = 0x2000;
constexpr U32 RXf_LOOKBEHIND_SEEN = 0x4000;
constexpr U32 RXf_EVAL_SEEN = 0x8000;
constexpr U32 RXf_CANY_SEEN = 0x10000;
constexpr U32 RXf_NOSCAN = 0x20000;
constexpr U32 RXf_CHECK_ALL = 0x40000;
constexpr U32 RXf_UNUSED_BIT_19 = 0x80000;
constexpr U32 RXf_MATCH_UTF8 = 0x100000;
constexpr U32 RXf_USE_INTUIT_NOML = 0x200000;
constexpr U32 RXf_USE_INTUIT_ML = 0x400000;
constexpr U32 RXf_INTUIT_TAIL = 0x800000;
constexpr U32 RXf_SPLIT = 0x1000000;
constexpr U32 RXf_COPY_DONE = 0x2000000;
constexpr U32 RXf_TAINTED_SEEN = 0x4000000;
constexpr U32 RXf_TAINTED = 0x8000000;
constexpr U32 RXf_START_ONLY = 0x10000000;
constexpr U32 RXf_SKIPWHITE = 0x20000000;
constexpr U32 RXf_WHITE = 0x40000000;
constexpr U32 RXf_NULL = 0x80000000;

// engine_flags bits.
constexpr U32 RXENG_PLUS_SKIP = 0x1;     // a leading repeat lets the start scan skip runs
constexpr U32 RXENG_IMPLICIT = 0x2;      // anchoring implied by a leading .*
constexpr U32 RXENG_NAUGHTY = 0x4;       // naughtiness exceeded 9
constexpr U32 RXENG_VERB_SEEN = 0x8;     // a backtracking verb with a name
constexpr U32 RXENG_CUTGROUP_SEEN = 0x10;  // (*THEN)

// ---------------------------------------------------------------- exec flags
constexpr U32 EXEC_COPY_SUBJECT = 0x1;
constexpr U32 EXEC_CHECKED = 0x2;
constexpr U32 EXEC_STUDIED = 0x4;
constexpr U32 EXEC_IGNORE_POS = 0x8;
constexpr U32 EXEC_NOT_FIRST = 0x10;

// ---------------------------------------------------------------- named-buffer flags
constexpr U32 NAMED_BUFF_FETCH = 0x1;
constexpr U32 NAMED_BUFF_STORE = 0x2;
constexpr U32 NAMED_BUFF_DELETE = 0x4;
constexpr U32 NAMED_BUFF_CLEAR = 0x8;
constexpr U32 NAMED_BUFF_EXISTS = 0x10;
constexpr U32 NAMED_BUFF_SCALAR = 0x20;
constexpr U32 NAMED_BUFF_FIRSTKEY = 0x40;
constexpr U32 NAMED_BUFF_NEXTKEY = 0x80;
constexpr U32 NAMED_BUFF_ONE = 0x100;
constexpr U32 NAMED_BUFF_ALL = 0x200;
constexpr U32 NAMED_BUFF_REGNAMES = 0x800;
constexpr U32 NAMED_BUFF_REGNAMES_COUNT = 0x1000;

// Group indexes of the numbered-buffer operations.
constexpr I32 RX_BUFF_IDX_PREMATCH = -2;
constexpr I32 RX_BUFF_IDX_POSTMATCH = -1;
constexpr I32 RX_BUFF_IDX_FULLMATCH = 0;

// The re module compiles the engine a second time with its trace output on;
// that copy's operations and table carry names of their own.
#ifdef ZARN_RE_TRACE
#define Zarn_re_compile my_re_compile
#define Zarn_regexec_flags my_regexec
#define Zarn_re_intuit_start my_re_intuit_start
#define Zarn_re_intuit_string my_re_intuit_string
#define Zarn_regfree_internal my_regfree
#define Zarn_reg_numbered_buff_fetch my_reg_numbered_buff_fetch
#define Zarn_reg_numbered_buff_store my_reg_numbered_buff_store
#define Zarn_reg_numbered_buff_length my_reg_numbered_buff_length
#define Zarn_reg_named_buff my_reg_named_buff
#define Zarn_reg_named_buff_iter my_reg_named_buff_iter
#define Zarn_reg_qr_package my_reg_qr_package
#define Zarn_regprop my_regprop
#define Zarn_regdump my_regdump
#define ZN_core_reg_engine my_reg_engine
#endif

// ---------------------------------------------------------------- engine table
struct regexp_engine {
    REGEXP* (*comp)(SV* pattern, U32 flags);
    I32 (*exec)(REGEXP* rx, char* stringarg, char* strend, char* strbeg, I32 minend, SV* sv,
                void* data, U32 flags);
    char* (*intuit)(REGEXP* rx, SV* sv, char* strpos, char* strend, U32 flags, void* data);
    SV* (*checkstr)(REGEXP* rx);
    void (*free)(REGEXP* rx);
    void (*numbered_buff_fetch)(REGEXP* rx, I32 paren, SV* sv);
    void (*numbered_buff_store)(REGEXP* rx, I32 paren, SV* value);
    I32 (*numbered_buff_length)(REGEXP* rx, SV* sv, I32 paren);
    SV* (*named_buff)(REGEXP* rx, SV* key, SV* value, U32 flags);
    SV* (*named_buff_iter)(REGEXP* rx, SV* lastkey, U32 flags);
    SV* (*qr_package)(REGEXP* rx);
};
static_assert(sizeof(struct regexp_engine) == 11 * sizeof(void*), "eleven operations");

// The matcher's global state: everything the matcher of the current match
// shares between its functions.  One size in both builds of the engine.
struct matcher_state {
    U32 state_flags;         // 0x1 tainted by locale, 0x2 warned, 0x8 UTF-8 pattern
    U32 open_starts_size;    // entries allocated in open_starts
    I32 code_scope_set;      // the code-block scope is set up for this exec call
    bool subject_utf8;       // the subject is matched as UTF-8 text
    char* bostr;             // beginning of the subject
    char* cur_pos;           // current input position
    char* regeol;            // end of the subject
    struct capture_span* regoffs;  // the capture array being filled
    U32* reglastparen;
    U32* reglastcloseparen;
    char** open_starts;      // where each group was last opened
    MAGIC* pos_magic;        // the subject's pos() magic
    PMOP* saved_curpm;
    PMOP* fake_pmop;
    char* saved_subbeg;
    STRLEN saved_sublen;
    STRLEN whilem_cache_size;
    I32 saved_pos_offset;
    I32 whilem_iter_limit;
    I32 whilem_iter_left;
    I32 paren_high;
    U8* whilem_cache;        // the super-linear cache bitmap
    char* reg_starttry;      // traced build: start of the current attempt
};
static_assert(sizeof(struct matcher_state) <= 19 * 8, "the state fits the 19 save-stack slots");

constexpr U32 RS_TAINTED = 0x1;
constexpr U32 RS_WARNED = 0x2;
constexpr U32 RS_PATTERN_UTF8 = 0x8;

extern "C" {
extern struct matcher_state ZN_reg_state;
extern const reg_engine ZN_core_reg_engine;
extern const reg_engine my_reg_engine;  // the re module's traced engine

// Node tables shared with the traced engine.
extern const char* const ZN_reg_name[];          // 131 entries
extern const U8 ZN_regkind[];                    // 131 entries
extern const U8 ZN_simple[];                     // 0-terminated
extern const U8 ZN_varies[];                     // 0-terminated
extern const char* const ZN_reg_extflags_name[]; // 32 entries, bit 0 first

// The built-in engine's operations.
REGEXP* Zarn_re_compile(SV* pattern, U32 flags);
I32 Zarn_regexec_flags(REGEXP* rx, char* stringarg, char* strend, char* strbeg, I32 minend,
                       SV* sv, void* data, U32 flags);
char* Zarn_re_intuit_start(REGEXP* rx, SV* sv, char* strpos, char* strend, U32 flags,
                           void* data);
SV* Zarn_re_intuit_string(REGEXP* rx);
void Zarn_regfree_internal(REGEXP* rx);
void Zarn_reg_numbered_buff_fetch(REGEXP* rx, I32 paren, SV* sv);
void Zarn_reg_numbered_buff_store(REGEXP* rx, I32 paren, SV* value);
I32 Zarn_reg_numbered_buff_length(REGEXP* rx, SV* sv, I32 paren);
SV* Zarn_reg_named_buff(REGEXP* rx, SV* key, SV* value, U32 flags);
SV* Zarn_reg_named_buff_iter(REGEXP* rx, SV* lastkey, U32 flags);
SV* Zarn_reg_qr_package(REGEXP* rx);

// Pattern glue of the run loop.
REGEXP* Zarn_pregcomp(SV* pattern, U32 flags);
void Zarn_save_re_context(void);
void Zarn_pregfree(REGEXP* rx);
void Zarn_pregfree2(REGEXP* rx);
REGEXP* Zarn_reg_temp_copy(REGEXP* ret_x, REGEXP* rx);
// A match that keeps no copy of its subject points into the subject's
// buffer, which an assignment may free.  The pattern notes the subject
// until its next match so the readers can tell whether that buffer is still
// the one matched; the notes go when the pattern does, or all at once when
// the interpreter ends.
void Zarn_reg_note_subject(REGEXP* rx, SV* subject);
void Zarn_reg_forget_subject(REGEXP* rx);
void Zarn_reg_forget_all_subjects(void);
// Whether subject is a plain scalar whose own buffer is text, len bytes or
// more.  The text of any other subject (a reference, a glob, a code value)
// is a stringification that goes when the statement ends.
bool Zarn_reg_owns_text(SV* subject, const char* text, STRLEN len);
// The text the match offsets index, or null when there is none or the
// subject no longer holds it.
const char* Zarn_reg_match_text(const REGEXP* rx);
// The text to match: a copy, freed at the caller's scope exit, when the
// pattern has code blocks (which may change the subject); else text.
char* Zarn_reg_subject_text(const REGEXP* rx, char* text, STRLEN len);
}

extern "C" {
extern I32 ZN_reginterp_cnt;    // code blocks interpolated into the pattern being compiled
I32 Zarn_regcurly(const char* s);  // s begins with a brace quantifier
}

extern "C" {
// ---------------------------------------------------------------- pattern glue (regexp_glue.cpp)
I32 Zarn_pregexec(REGEXP* prog, char* stringarg, char* strend, char* strbeg, I32 minend,
                  SV* screamer, U32 nosave);
struct prog_node* Zarn_regnext(struct prog_node* node);
void Zarn_reginitcolors(void);
SV* Zarn_regclass_swash(const REGEXP* prog, const struct prog_node* node, bool doinit,
                        SV** listsvp, SV** altsvp);
extern const char* ZN_colors[6];  // trace colours, used in pairs
extern U8 ZN_colorset;            // the colours have been set up

// ---------------------------------------------------------------- study tables (pp_match.cpp)
// ZN_screamfirst and ZN_screamnext are declared in run.h.

// ---------------------------------------------------------------- substitution state (pp_subst.cpp)
// Saves the match state of rx into the array at *rsp (allocated or grown
// as needed) and takes over rx's private copy of the subject.
void Zarn_rxres_save(UV** rsp, REGEXP* rx);
}

// Frees a substitution's saved match state, the subject copy in it included.
ZARN_INTERNAL void S_rxres_free(UV** rsp);

// Length of the pattern's own text inside the wrapped text (0 or less: the
// empty pattern).
inline I64 regexp_pattern_len(const REGEXP* rx) {
    return static_cast<I64>(SvCUR(const_cast<REGEXP*>(rx))) - RxPREFIX_LEN(rx) - 1;
}

// Records whether a match operator's subject is UTF-8 text, on the pattern
// (RXf_MATCH_UTF8) and in the matcher's state alike.
inline void regexp_set_match_utf8(REGEXP* rx, bool utf8) {
    if (utf8)
        RxBODY(rx)->extflags |= RXf_MATCH_UTF8;
    else
        RxBODY(rx)->extflags &= ~RXf_MATCH_UTF8;
    ZN_reg_state.subject_utf8 = utf8;
}

// Leaves the live matcher state without its growable buffers, its loop
// counts and its kept subject copy, so that a nested match makes its own;
// the caller has kept the state to put back.
inline void regexp_detach_match_buffers() {
    matcher_state& rs = ZN_reg_state;
    rs.open_starts = nullptr;
    rs.open_starts_size = 0;
    rs.saved_subbeg = nullptr;
    rs.saved_sublen = 0;
    rs.whilem_cache_size = 0;
    rs.whilem_iter_limit = 0;
    rs.whilem_iter_left = 0;
    rs.whilem_cache = nullptr;
}

// Gives back the matcher's backtracking slabs (at the end of the interpreter).
ZARN_INTERNAL void regexec_free_match_slabs();

#endif
