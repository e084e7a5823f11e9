// Running a code block in the middle of a match.  The block is script code:
// it may run other matches (of any pattern, the running one included), die
// into an eval outside the match, or try to leave by a loop control.  What
// the interrupted match keeps outside its own stack frame is set aside
// before the block runs and put back after it:
//
// - the matcher's global state (capture array, last-paren pointers, subject
//   bounds, open positions, loop cache), whose growable buffers the block's
//   matches get afresh;
// - the current-pattern op and the pattern of the matcher's own match op;
// - the match fields (captures, last-paren numbers, subject copy, flags) of
//   every pattern the match is running, which a nested match of the same
//   pattern overwrites.
//
// The set-aside record belongs to a save-stack entry, so that a die out of
// the block puts everything back in the order of the unwinding, before the
// entries of the interrupted match below it are undone.  The entry below it
// restores the pad that was current.  The block runs on a stack segment of
// its own, as a sort comparator does, so that last, next, redo and return
// cannot leave it for a loop or sub of the code around the match.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/stack_guard.h"
#include "base/util.h"
#include "base/zarn_types.h"
#include "compile/op.h"
#include "regex/regexec_internal.h"
#include "regex/regexp.h"
#include "value/sv.h"
#include "vm/context.h"
#include "vm/run.h"
#include "vm/scope.h"

namespace {

// The match fields of one pattern the interrupted match is running (the
// match holds a reference to each of them); its capture spans follow it.
struct held_pattern {
    REGEXP* rx;
    U32 extflags;
    U32 lastparen;
    U32 lastcloseparen;
    I32 sublen;
    char* subbeg;  // a private subject copy is owned here while set aside
    U32 spans;
};

// The set-aside record, kept in a save-stack allocation (addressed by its
// offset: the save stack may move when it grows).  The held patterns
// follow it.
struct block_frame {
    bool armed;  // false once put back: unwinding the entry then does nothing
    U32 count;
    matcher_state state;
    PMOP* curpm;
    REGEXP* match_op_pattern;
};

inline block_frame* frame_at(I32 offset) {
    return reinterpret_cast<block_frame*>(reinterpret_cast<char*>(ZN_savestack) + offset);
}
inline held_pattern* first_held(block_frame* f) { return reinterpret_cast<held_pattern*>(f + 1); }
inline capture_span* spans_of(held_pattern* h) { return reinterpret_cast<capture_span*>(h + 1); }
inline held_pattern* next_held(held_pattern* h) {
    return reinterpret_cast<held_pattern*>(spans_of(h) + h->spans);
}

// The patterns whose match fields the interrupted match relies on: the
// running one and the callers of all the active pattern calls, each once,
// however deep the calls nest.
std::vector<REGEXP*> patterns_in_use(REGEXP* running, backtrack_state* call) {
    std::vector<REGEXP*> out{running};
    for (; call; call = call->u.eval.outer_call) {
        REGEXP* rx = call->u.eval.outer_pattern;
        if (std::find(out.begin(), out.end(), rx) == out.end()) out.push_back(rx);
    }
    return out;
}

void hold_pattern(held_pattern* h, REGEXP* rx) {
    XPVREGEXP* r = RxBODY(rx);
    *h = held_pattern{rx, r->extflags, r->lastparen, r->lastcloseparen, r->sublen, r->subbeg, r->nparens + 1};
    std::memcpy(spans_of(h), r->offs, h->spans * sizeof(capture_span));
    // A nested success frees a private subject copy it finds: this one is
    // kept out of its reach.
    r->extflags &= ~RXf_COPY_DONE;
}

void put_back_pattern(held_pattern* h) {
    XPVREGEXP* r = RxBODY(h->rx);
    if ((r->extflags & RXf_COPY_DONE) && r->subbeg != h->subbeg) Zarn_safesysfree(r->subbeg);
    r->extflags = h->extflags;
    r->lastparen = h->lastparen;
    r->lastcloseparen = h->lastcloseparen;
    r->subbeg = h->subbeg;
    r->sublen = h->sublen;
    std::memcpy(r->offs, spans_of(h), h->spans * sizeof(capture_span));
}

void put_back(block_frame* f) {
    matcher_state& rs = ZN_reg_state;
    if (rs.open_starts != f->state.open_starts) Zarn_safesysfree(rs.open_starts);
    if (rs.whilem_cache != f->state.whilem_cache) Zarn_safesysfree(rs.whilem_cache);
    rs = f->state;
    ZN_curpm = f->curpm;
    if (rs.fake_pmop) rs.fake_pmop->pmpattern = f->match_op_pattern;
    held_pattern* h = first_held(f);
    for (U32 i = 0; i < f->count; ++i, h = next_held(h)) put_back_pattern(h);
    f->armed = false;
}

// The save-stack entry's action: a die left the block (put everything
// back), or the block returned and its own entries are being undone.
void frame_unwound(void* offset) {
    block_frame* f = frame_at(static_cast<I32>(reinterpret_cast<intptr_t>(offset)));
    if (f->armed) put_back(f);
}

// Sets aside what the block may disturb, in a save-stack allocation whose
// offset is returned; the live state keeps no growable buffer of the match.
I32 set_aside(REGEXP* running, backtrack_state* call) {
    const std::vector<REGEXP*> patterns = patterns_in_use(running, call);
    const size_t count = patterns.size();
    size_t size = sizeof(block_frame);
    for (REGEXP* rx : patterns) size += sizeof(held_pattern) + (RxBODY(rx)->nparens + 1) * sizeof(capture_span);
    if (size > static_cast<size_t>(I32_MAX / 2)) Zarn_croak("%s", ZN_memory_wrap);
    const I32 offset = Zarn_save_alloc(static_cast<I32>(size), 0);
    matcher_state& rs = ZN_reg_state;
    block_frame* f = frame_at(offset);
    *f = block_frame{true, static_cast<U32>(count), rs, ZN_curpm, rs.fake_pmop ? rs.fake_pmop->pmpattern : nullptr};
    held_pattern* h = first_held(f);
    for (size_t i = 0; i < count; ++i, h = next_held(h)) hold_pattern(h, patterns[i]);
    regexp_detach_match_buffers();
    return offset;
}

// An eval inside the block must catch its own dies here, not in the run
// loop that started the match.
void run_ops() {
    JMPENV* const env = ZN_top_env;
    const bool old_mustcatch = env ? env->je_mustcatch : false;
    if (env) env->je_mustcatch = true;
    try {
        ZN_runops();
    } catch (...) {
        if (env) env->je_mustcatch = old_mustcatch;
        throw;
    }
    if (env) env->je_mustcatch = old_mustcatch;
}

}  // namespace

SV* regexec_run_block(OP* start, AV* pad, REGEXP* running, backtrack_state* call) {
    // Each block that starts another match runs it on the machine stack.
    // (The re module builds this file too: it reaches the guard through
    // the exported check, not through c_stack_check.)
    if (c_stack_low()) Zarn_croak("%s", STACK_MSG_RECURSION);
    OP* const old_op = ZN_op;
    COP* const old_curcop = ZN_curcop;
    AV* const old_comppad = ZN_comppad;
    SV** const old_curpad = ZN_curpad;

    const I32 mark = ZN_savestack_ix;
    Zarn_save_pushptr(ZN_comppad, SK_PAD);
    const I32 frame = set_aside(running, call);
    Zarn_save_destructor_x(frame_unwound, reinterpret_cast<void*>(static_cast<intptr_t>(frame)));
    const I32 entries_end = ZN_savestack_ix;

    ZN_comppad = pad;
    ZN_curpad = pad ? AvARRAY(pad) : nullptr;
    // A stack segment of its own with a pseudo-block at its base: last,
    // next, redo and return find nothing to leave to from inside the block.
    push_stackinfo(ZARNSI_MAGIC);
    context_push(CXt_NULL, ZN_stack_base, G_SCALAR);
    ZN_op = start;
    run_ops();
    SV* const ret = ZN_stack_sp > ZN_stack_base ? *ZN_stack_sp : &ZN_sv_undef;
    if (ZN_curstackinfo->context_ix > 0) Zarn_dounwind(0);
    context_pop(nullptr, nullptr, nullptr);
    pop_stackinfo();

    ZN_op = old_op;
    ZN_comppad = old_comppad;
    ZN_curpad = old_curpad;
    ZN_curcop = old_curcop;
    put_back(frame_at(frame));
    if (ZN_savestack_ix == entries_end)
        Zarn_leave_scope(mark);
    else
        Zarn_save_pushptr(pad, SK_PAD);  // the block's own entries are undone with its pad current
    return ret;
}
