// The context stack: one BlockContext record per active block, loop, sub
// call, format, eval, given/when, substitution and sort comparator.  The
// records live in an array owned by the current stack segment.
#ifndef ZARN_CONTEXT_H
#define ZARN_CONTEXT_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include "base/zarn_types.h"

struct loop;  // the loop op record (enterloop, enteriter)

// ---------------------------------------------------------------- context types
// Low 4 bits of the record's first byte.
constexpr U8 CXt_NULL = 0;         // sort comparator block (pseudo-block)
constexpr U8 CXt_WHEN = 1;
constexpr U8 CXt_BLOCK = 2;
constexpr U8 CXt_GIVEN = 3;
constexpr U8 CXt_LOOP_FOR = 4;     // foreach over a list or an array
constexpr U8 CXt_LOOP_PLAIN = 5;   // while, until, bare-block loops
constexpr U8 CXt_LOOP_LAZYSV = 6;  // foreach over a string range
constexpr U8 CXt_LOOP_LAZYIV = 7;  // foreach over an integer range
constexpr U8 CXt_SUB = 8;
constexpr U8 CXt_FORMAT = 9;
constexpr U8 CXt_EVAL = 10;
constexpr U8 CXt_SUBST = 11;
constexpr U8 CXTYPEMASK = 0x0F;
constexpr U8 CXt_LOOP_MASK = 0x0C;  // (type & mask) == CXt_LOOP_FOR for every loop type

// Flag bits in the high 4 bits; equal values are told apart by the type.
constexpr U8 CXp_MULTICALL = 0x10;  // SUB, NULL: ops run by a native caller's run loop
constexpr U8 CXp_HASARGS = 0x20;    // SUB: the call has its own @_
constexpr U8 CXp_REAL = 0x20;       // EVAL: eval STRING
constexpr U8 CXp_TRYBLOCK = 0x40;   // EVAL: eval BLOCK
constexpr U8 CXp_FOR_DEF = 0x10;    // loops: foreach over the global $_
constexpr U8 CXp_ONCE = 0x10;       // SUBST: not global

// ---------------------------------------------------------------- per-type parts
struct cx_sub_part {  // SUB, and NULL pushed by sort
    OP* return_op;    // op after the call; null for MULTICALL
    CV* called_cv;
    AV* caller_args;  // HASARGS: the array @_'s glob held before the call
    AV* args_av;      // HASARGS: this call's @_
    I32 old_depth;    // the CV's depth before the call
    I32 result_targ;  // a call site that consumes its value at once: the
                      // caller's pad slot the scalar value goes to; else 0
    AV* callee_pad;   // the callee's pad at this depth
};

struct cx_format_part {
    OP* return_op;     // where write continues
    CV* called_cv;     // the format
    GV* format_gv;     // glob of the handle written
    GV* saved_defout;  // default output glob at push (counted)
};

struct cx_eval_part {
    OP* return_op;        // op after the eval or require
    SV* require_name;     // require: the name as passed; null for eval
    OP* saved_eval_root;  // ZN_eval_root at push
    SV* source_text;      // the parser's line buffer at push, or null
    CV* eval_cv;          // compiled unit of eval STRING / require
    JMPENV* catch_env;    // ZN_top_env at push
};

struct cx_iter_array {   // LOOP_FOR
    AV* iter_ary;        // counted, or null when the list is on the argument stack
    IV iter_ix;
};
struct cx_iter_lazyiv {  // LOOP_LAZYIV
    IV lazy_cur;
    IV lazy_end;
};
struct cx_iter_lazysv {  // LOOP_LAZYSV (both counted)
    SV* lazy_cur;
    SV* lazy_end;
};
union cx_loop_state {
    struct cx_iter_array ary;
    struct cx_iter_lazyiv iv;
    struct cx_iter_lazysv sv;
};

struct cx_loop_part {
    I32 list_base_sp;       // argument-stack index results are cut back to
    struct loop* loop_op;   // enterloop / enteriter op
    OP* loop_next_op;       // where next continues
    SV** loop_var_slot;     // pad slot or glob scalar slot; null for a plain loop
    union cx_loop_state state;
};

struct cx_given_part {  // GIVEN and WHEN
    OP* exit_op;        // op after the construct
};

union cx_block_parts {
    struct cx_sub_part sub;
    struct cx_format_part fmt;
    struct cx_eval_part eval;
    struct cx_loop_part loop;
    struct cx_given_part given;
};

// Common header plus the per-type part.
struct cx_block {
    U8 cx_type;      // type (low 4 bits) and flags (high 4 bits)
    U8 gimme;        // calling context of the construct
    U16 cx_extra;    // SUB: entering op's private & 0x84; EVAL: op type << 7 | old in_eval
    I32 old_sp;      // argument-stack index to cut back to
    COP* old_cop;    // statement current at push
    I32 old_markix;  // mark-stack index
    I32 old_scopeix; // scope-stack index
    PMOP* old_curpm; // last successful match at push
    union cx_block_parts u;
};

// A substitution uses the whole record and shares only the type byte.
// The substitution operator's own field names are given as aliases.
struct cx_subst {
    U8 cx_type;
    union { U8 subst_match_flags; U8 subst_rflags; };  // exec flags of the first match
    union { U16 subst_taint; U16 subst_rxtainted; };   // 1 pattern tainted, 2 data tainted
    I32 subst_iters;
    union { I32 subst_max_iters; I32 subst_maxiters; };
    union { I32 subst_save_ix; I32 subst_oldsave; };
    char* subst_orig;                                   // start of the subject text
    union { SV* subst_result; SV* subst_dstr; };        // result being built
    union { SV* subst_target; SV* subst_targ; };
    union { char* subst_cursor; char* subst_s; };       // end of the last match
    union { char* subst_match_start; char* subst_m; };  // start of the last match
    union { char* subst_str_end; char* subst_strend; };
    union { UV* subst_saved_state; UV* subst_rxres; };  // saved match state, or null
    union { REGEXP* subst_pattern; REGEXP* subst_rx; }; // counted
};

struct block_context {
    union {
        struct cx_block blk;
        struct cx_subst sbst;
    } cx_u;
};

static_assert(offsetof(struct cx_block, gimme) == 1 && offsetof(struct cx_block, cx_extra) == 2 &&
              offsetof(struct cx_block, old_sp) == 4 && offsetof(struct cx_block, old_cop) == 8 &&
              offsetof(struct cx_block, old_markix) == 16 &&
              offsetof(struct cx_block, old_scopeix) == 20 &&
              offsetof(struct cx_block, old_curpm) == 24 && offsetof(struct cx_block, u) == 32,
              "context header layout");
static_assert(offsetof(struct cx_sub_part, old_depth) == 32 && offsetof(struct cx_sub_part, result_targ) == 36 &&
              offsetof(struct cx_sub_part, callee_pad) == 40, "sub part layout");
static_assert(offsetof(struct cx_eval_part, catch_env) == 40, "eval part layout");
static_assert(offsetof(struct cx_loop_part, loop_op) == 8 &&
              offsetof(struct cx_loop_part, state) == 32 && sizeof(struct cx_loop_part) == 48,
              "loop part layout");
static_assert(offsetof(struct cx_subst, subst_iters) == 4 &&
              offsetof(struct cx_subst, subst_save_ix) == 12 &&
              offsetof(struct cx_subst, subst_orig) == 16 &&
              offsetof(struct cx_subst, subst_pattern) == 72, "substitution layout");
static_assert(sizeof(struct block_context) == 80 && sizeof(struct cx_block) == 80,
              "one fixed-size record");

// ---------------------------------------------------------------- record helpers
inline U8 CxTYPE(const BlockContext* cx) { return cx->cx_u.blk.cx_type & CXTYPEMASK; }
inline bool CxTYPE_is_LOOP(const BlockContext* cx) {
    return (cx->cx_u.blk.cx_type & CXt_LOOP_MASK) == CXt_LOOP_FOR;
}
inline bool CxMULTICALL(const BlockContext* cx) { return (cx->cx_u.blk.cx_type & CXp_MULTICALL) != 0; }
inline bool CxHASARGS(const BlockContext* cx) {
    return CxTYPE(cx) == CXt_SUB && (cx->cx_u.blk.cx_type & CXp_HASARGS) != 0;
}
inline bool CxREALEVAL(const BlockContext* cx) {
    return (cx->cx_u.blk.cx_type & (CXTYPEMASK | CXp_REAL)) == (CXt_EVAL | CXp_REAL);
}
inline bool CxTRYBLOCK(const BlockContext* cx) {
    return (cx->cx_u.blk.cx_type & (CXTYPEMASK | CXp_TRYBLOCK)) == (CXt_EVAL | CXp_TRYBLOCK);
}
inline bool CxFOREACHDEF(const BlockContext* cx) {
    return CxTYPE_is_LOOP(cx) && CxTYPE(cx) != CXt_LOOP_PLAIN &&
           (cx->cx_u.blk.cx_type & CXp_FOR_DEF) != 0;
}
inline U8 CxOLD_IN_EVAL(const BlockContext* cx) { return cx->cx_u.blk.cx_extra & 0x7F; }
inline U16 CxOLD_OP_TYPE(const BlockContext* cx) { return cx->cx_u.blk.cx_extra >> 7; }

// Bytes that fill fresh records.
constexpr U8 CX_FRESH_FILL = 0xAB;
constexpr I32 CX_MAIN_SIZE = 101;   // records of the main segment
constexpr I32 CX_OTHER_SIZE = 24;   // records of every other segment

// ---------------------------------------------------------------- push, pop, release
// Claim the next record of the current segment and fill the common header.
extern "C" BlockContext* Zarn_context_push(U8 type, SV** sp, U8 gimme);
inline BlockContext* context_push(U8 type, SV** sp, U8 gimme) { return Zarn_context_push(type, sp, gimme); }
// Pop the top record, restoring ZN_curcop, ZN_markstack_ptr and
// ZN_scopestack_ix; hands back the stack position, gimme and old match.
extern "C" BlockContext* Zarn_context_pop(SV*** newsp, U8* gimme, PMOP** old_curpm);
inline BlockContext* context_pop(SV*** newsp, U8* gimme, PMOP** old_curpm) {
    return Zarn_context_pop(newsp, gimme, old_curpm);
}
void call_context_release(BlockContext* cx);
void loop_context_release(BlockContext* cx);
void eval_context_restore(BlockContext* cx);
void format_context_release(BlockContext* cx);
void subst_context_release(BlockContext* cx);

extern "C" {
// Dies with msg (null: $@ already holds what is thrown); never returns.
[[noreturn]] void Zarn_die_where(SV* msg);
void Zarn_create_eval_scope(U32 flags);
void Zarn_delete_eval_scope(void);
void Zarn_dounwind(I32 cxix);
I32 Zarn_is_lvalue_sub(void);
OP* Zarn_pp_wantarray(void);
}

extern "C" {
extern U32 ZN_evalseq;          // compilation units made by eval STRING and code blocks
extern OP* ZN_lastgotoprobe;    // tree searched by the previous step of goto LABEL
extern COP* ZN_curcopdb;        // statement to make current around a debugged native call
OP* Zarn_sv_compile_2op(SV* sv, OP** root_out, const char* code, AV** pad_out);
void Zarn_sub_crush_depth(CV* cv);
}

#endif
