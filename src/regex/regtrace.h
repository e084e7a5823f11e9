// Trace output of the pattern engine.  The engine is built twice: into the
// interpreter without trace output, and into the re module with it
// (ZARN_RE_TRACE).  Trace code is guarded by `if constexpr (RE_TRACED)` or
// by a zero trace mask, so the built-in engine carries none of it.
#ifndef ZARN_REGTRACE_H
#define ZARN_REGTRACE_H

#ifndef ZARN_CORE
#error "an internal header of the interpreter: extension modules include zarn.h and xsub.h"
#endif

#include "regex/regexp.h"
#include "base/zarn_types.h"

#ifdef ZARN_RE_TRACE
inline constexpr bool RE_TRACED = true;
#else
inline constexpr bool RE_TRACED = false;
#endif

// Bits of ${^RE_DEBUG_FLAGS}.
constexpr U32 TRACE_COMPILE = 0xFF;       // banner, synthetic start class
constexpr U32 TRACE_PARSE = 0x1;          // parser and emitter
constexpr U32 TRACE_OPTIMISE = 0x2;       // optimiser; OPTIMIZED runs in dumps
constexpr U32 TRACE_TRIE = 0x4;           // trie construction and statistics
constexpr U32 TRACE_DUMP = 0x8;           // "Final program:"
constexpr U32 TRACE_EXTFLAGS = 0x10;      // extflags names after the dump
constexpr U32 TRACE_EXECUTE = 0xFF00;     // the match trace
constexpr U32 TRACE_TRIE_EXEC = 0x400;    // trie walks while matching
constexpr U32 TRACE_TRIE_MORE = 0x10000;
constexpr U32 TRACE_OFFSETS = 0x20000;
constexpr U32 TRACE_OFFSETS_DEBUG = 0x40000;
constexpr U32 TRACE_STATE = 0x80000;      // code-block scopes, state pops
constexpr U32 TRACE_STACK = 0x200000;     // state-stack listing
constexpr U32 TRACE_OPTIMISE_MORE = 0x100000;
constexpr U32 TRACE_BUFFERS = 0x400000;   // capture save and restore
constexpr U32 TRACE_GPOS = 0x800000;

constexpr U32 TRACE_DEFAULT_FLAGS = 0xFF08;

struct compile_state;

#ifdef ZARN_RE_TRACE
// The parse trace: the scan position, the node number and the tag of the
// parser or emitter step, indented by depth; regtrace_parse_step ends the
// line, regtrace_parse_prefix leaves it open for the step's own text.
void regtrace_parse_prefix(compile_state* st, const char* tag, U32 depth);
void regtrace_parse_step(compile_state* st, const char* tag, U32 depth);

// The node-offsets table of the traced build: the pattern offset (or the
// length) of the construct that node stands for; `place` tells the storing
// places apart in the bookkeeping trace.
void regtrace_store_offset(compile_state* st, const struct prog_node* node, U32 value, bool length, int place);
// The final source span of the construct that node stands for: the bytes
// [from, to) of the pattern text.
void regtrace_set_span(compile_state* st, const struct prog_node* node, const char* from, const char* to, int place);
// The emitters' bookkeeping line for a node emitted (or inserted) at `node`.
void regtrace_emitted(compile_state* st, const char* who, int place, U8 op, const struct prog_node* node, U32 offset,
                      bool arg_form);
// Moves the table entries of the units from..end up by `by` units (an insert).
void regtrace_move_offsets(compile_state* st, int place, U8 op, const struct prog_node* from,
                           const struct prog_node* end, int by);
// "Offsets: ..." after the dump.
void regtrace_dump_offsets(const REGEXP* rx);

// The selection register: ${^RE_DEBUG_FLAGS}, set to TRACE_DEFAULT_FLAGS
// first when it holds no integer.  Always 0 in the built-in engine.
U32 regtrace_flags();

// Writes one piece of trace output to standard error.
void regtrace_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Colour i of the trace (0..5), set up from ZARN_RE_COLORS when needed.
const char* regtrace_color(int i);

// sv = a pattern text shown for the trace: at most `max` characters between
// colours 0 and 1, quoted, "..." when cut, pattern escapes, Unicode escapes
// when utf8.  Returns its buffer.
const char* regtrace_pretty(SV* sv, const char* text, STRLEN len, STRLEN max, bool utf8);

// A pattern's own text (inside its wrapping), for the trace lines.
void regtrace_pattern_text(const REGEXP* rx, const char** text, STRLEN* len);

// "Matching REx ... against ..." (blurb "Matching" for exec, "Guessing
// start of match in sv for" for the pre-check) and the UTF-8 line.
void regtrace_start_match(const REGEXP* rx, bool utf8, const char* start, const char* end, const char* blurb);

// The position context that starts each line of the match trace.
void regtrace_exec_pos(const char* locinput, const struct prog_node* scan, const char* regeol,
                       const char* bostr, const char* starttry, bool utf8);

#else
// The built-in engine traces nothing: its trace mask is always 0, so the
// compiler drops every trace statement.
inline U32 regtrace_flags() { return 0; }
inline void regtrace_parse_prefix(compile_state*, const char*, U32) {}
inline void regtrace_parse_step(compile_state*, const char*, U32) {}
inline void regtrace_store_offset(compile_state*, const struct prog_node*, U32, bool, int) {}
inline void regtrace_set_span(compile_state*, const struct prog_node*, const char*, const char*, int) {}
inline void regtrace_emitted(compile_state*, const char*, int, U8, const struct prog_node*, U32, bool) {}
inline void regtrace_move_offsets(compile_state*, int, U8, const struct prog_node*, const struct prog_node*, int) {}
inline void regtrace_dump_offsets(const REGEXP*) {}
inline void regtrace_printf(const char*, ...) {}
inline const char* regtrace_color(int) { return ""; }
inline const char* regtrace_pretty(SV*, const char*, STRLEN, STRLEN, bool) { return ""; }
inline void regtrace_pattern_text(const REGEXP*, const char**, STRLEN*) {}
inline void regtrace_start_match(const REGEXP*, bool, const char*, const char*, const char*) {}
inline void regtrace_exec_pos(const char*, const struct prog_node*, const char*, const char*, const char*,
                              bool) {}

#endif

extern "C" {
// sv = a one-line description of node (a no-op in the built-in engine).
void Zarn_regprop(const REGEXP* prog, SV* sv, const struct prog_node* node);
// Prints the program dump and the summary line (a no-op in the built-in engine).
void Zarn_regdump(const REGEXP* prog);
}

#endif
