// The exec operation of the built-in pattern engine: prepares the matcher
// state, chooses the start positions a match can have, tries them one by
// one and records the result.  Also the capture save frames, the slabs of
// the backtracking stack and the restoration after code blocks.
#include <climits>
#include <cstring>

#include "vm/context.h"
#include "value/gv.h"
#include "value/hv.h"
#include "value/mg.h"
#include "base/zarn_types.h"
#include "value/sv.h"
#include "vm/scope.h"
#include "base/util.h"
#include "base/util_rt.h"
#include "value/fbm.h"
#include "value/utf8.h"
#include "compile/cop.h"
#include "regex/regexp.h"
#include "compile/op.h"
#include "regex/regexec_internal.h"
#include "regex/regtrace.h"
#include "value/sv_conv.h"

using namespace regop;

extern "C" {
// The slab in use, a link in a two-way chain. S_push_slab moves it forward and reads its next link
// without a test, so a first slab must be in place before that call.
backtrack_slab* ZN_regmatch_slab = nullptr;
backtrack_state* ZN_regmatch_state = nullptr;
}

namespace {

inline matcher_state& RS() { return ZN_reg_state; }

// Moves n characters (bytes in a byte subject), never beyond lim.
inline char* hop_chars(char* s, I32 n, const char* lim) {
    if (n == 0) return s;
    if (RS().subject_utf8) return S_reghop3(s, n, lim);
    // The distance left is compared, not a pointer past the limit. lim is the end of the subject
    // for a positive n and its start for a negative one: at offset 2 with n = -5 and lim at offset
    // 0, 2 < 5 and the result is lim.
    if (n > 0) return lim - s < n ? const_cast<char*>(lim) : s + n;
    return s - lim < -static_cast<ptrdiff_t>(n) ? const_cast<char*>(lim) : s + n;
}
inline STRLEN one_char(const char* s) {
    return RS().subject_utf8 ? UTF8SKIP(reinterpret_cast<const U8*>(s)) : 1;
}

// The subject form of a must-substring entry, made when missing; the
// immortal undef when it cannot exist in that form; null when none.
SV* subject_form(REGEXP* rx, int which) {
    must_substrings* subs = RxBODY(rx)->substrs;
    if (!subs) return nullptr;
    must_substring& e = subs->data[which];
    if (!e.substr && !e.utf8_substr) return nullptr;
    // The converted form stays in the entry, so later calls find it ready. Callers have to test
    // for both null and the undef before they read the string.
    if (RS().subject_utf8) {
        if (!e.utf8_substr) S_to_utf8_substr(rx);
        return e.utf8_substr;
    }
    if (!e.substr) S_to_byte_substr(rx);
    return e.substr;
}

// True when either form exists, which does not mean that the form this subject needs can be had:
// subject_form decides that.
inline bool has_substr(const XPVREGEXP* prog, int which) {
    return prog->substrs && (prog->substrs->data[which].substr || prog->substrs->data[which].utf8_substr);
}

inline STRLEN length_in_chars(SV* sv) {
    const U8* p = reinterpret_cast<const U8*>(SvPVX(sv));
    // Counts by the flag of the string itself, not by that of the subject, because offsets and
    // hops are in characters while SvCUR is in bytes.
    return SvUTF8(sv) ? Zarn_utf8_length(p, p + SvCUR(sv)) : SvCUR(sv);
}

// Searches a must-substring from start to strend.
char* find_substr(REGEXP* rx, SV* sv, SV* must, char* start, char* strend, char* strbeg, U32 flags,
                  I32* scan_pos, bool last) {
    const XPVREGEXP* prog = RxBODY(rx);
    if (flags & EXEC_STUDIED) {
        char* f = Zarn_screaminstr(sv, must, static_cast<I32>(start - strbeg), 0, scan_pos, last);
        // The studied search answers with a pointer into the buffer of sv. With RXf_COPY_DONE set,
        // its offset is carried over to strbeg, since callers compare the result with pointers
        // into the subject they were given.
        if (f && (prog->extflags & RXf_COPY_DONE)) f = strbeg + (f - SvPVX(sv));
        return f;
    }
    return Zarn_fbm_instr(reinterpret_cast<unsigned char*>(start), reinterpret_cast<unsigned char*>(strend),
                          must, (prog->extflags & RXf_MULTILINE) ? FBMrf_MULTILINE : 0);
}

// The last place the floating substring can stand, for trimming the scan.
char* last_float(REGEXP* rx, SV* sv, SV* fl, char* s, char* strend, char* strbeg, U32 flags, char* last_found) {
    const XPVREGEXP* prog = RxBODY(rx);
    if (flags & EXEC_STUDIED) {
        I32 pos = -1;
        char* f = Zarn_screaminstr(sv, fl, static_cast<I32>(s - strbeg), 0, &pos, 1);
        if (!f) return last_found;
        if (prog->extflags & RXf_COPY_DONE) f = strbeg + (f - SvPVX(sv));
        return f;
    }
    const STRLEN len = SvCUR(fl);
    const char* little = SvPVX(fl);
    // With a tail, the last byte of the substring may be missing at the end of the subject. For
    // "ab\n" (len 3), the subject "xxab" passes the first test with its last 2 bytes, and "xxab\n"
    // passes the second with its last 3; both give offset 2. Without RXf_MULTILINE no other place
    // counts, so the answer is null; with it the plain reverse search goes on.
    if (SvTAIL(fl)) {
        if (len >= 1 && static_cast<STRLEN>(strend - s) >= len - 1 &&
            std::memcmp(strend - (len - 1), little, len - 1) == 0)
            return strend - len + 1;
        if (!(prog->extflags & RXf_MULTILINE)) {
            if (static_cast<STRLEN>(strend - s) >= len && std::memcmp(strend - len, little, len) == 0)
                return strend - len;
            return nullptr;
        }
    }
    // An empty substring stands at the very end, so the caller trims nothing on its account except
    // the minimum offset.
    if (len == 0) return strend;
    return Zarn_rninstr(s, strend, little, little + len);
}

}  // namespace

// ---------------------------------------------------------------- capture save frames
namespace {

// Where group p was last opened, as an offset, for the capture trace.
long S_open_offset(const matcher_state& rs, I32 p) {
    const char* const at = rs.open_starts[p];
    return at ? static_cast<long>(at - rs.bostr) : -1;
}

}  // namespace

// Saves groups floor + 1 to paren_high, four slots each, then seven slots of common state, and
// returns the save-stack index from before the push. With floor 1 and paren_high 3 that is 8 + 7 =
// 15 slots. S_regcppop reads them in exactly the reverse order, so a slot added or moved here must
// be changed there too.
I32 S_regcppush(I32 floor) {
    matcher_state& rs = RS();
    const bool traced = (regtrace_flags() & TRACE_BUFFERS) != 0;
    const I32 paren_elems = (rs.paren_high - floor) * 4;
    if (paren_elems < 0) Zarn_croak("panic: paren_elems_to_push < 0");
    const I32 before = ZN_savestack_ix;
    // Room for the whole frame is made first, because the writes below go straight to the array;
    // ZN_savestack is read after this, as growing may move it.
    if (ZN_savestack_ix + paren_elems + 7 > ZN_savestack_max) Zarn_savestack_grow_cnt(paren_elems + 7);
    SaveSlot* ss = ZN_savestack;
    I32 ix = ZN_savestack_ix;
    for (I32 p = rs.paren_high; p > floor; --p) {
        ss[ix++].any_i32 = rs.regoffs[p].end;
        ss[ix++].any_i32 = rs.regoffs[p].start;
        ss[ix++].any_pv = rs.open_starts[p];
        ss[ix++].any_i32 = p;
        if (traced)
            regtrace_printf("     saving \\%lu %ld(%ld)..%ld\n", static_cast<unsigned long>(p),
                            static_cast<long>(rs.regoffs[p].start), S_open_offset(rs, p),
                            static_cast<long>(rs.regoffs[p].end));
    }
    ss[ix++].any_ptr = rs.regoffs;
    ss[ix++].any_i32 = rs.paren_high;
    ss[ix++].any_i32 = static_cast<I32>(*rs.reglastparen);
    ss[ix++].any_i32 = static_cast<I32>(*rs.reglastcloseparen);
    ss[ix++].any_pv = rs.cur_pos;
    // The count leaves out itself and the type slot: for two groups it is 8 + 5 = 13, from which
    // the pop gets (13 - 5) / 4 = 2 groups.
    ss[ix++].any_i32 = paren_elems + 5;
    ss[ix++].any_i32 = SK_MATCH_CONTEXT;
    ZN_savestack_ix = ix;
    return before;
}

// Takes off the frame on top of the save stack and returns the input position stored in it.
// rs.cur_pos is not set here, so a caller that wants to resume there must use the return value.
char* S_regcppop(const XPVREGEXP* rex) {
    matcher_state& rs = RS();
    const bool traced = (regtrace_flags() & TRACE_BUFFERS) != 0;
    SaveSlot* ss = ZN_savestack;
    I32 ix = ZN_savestack_ix;
    // The type slot went in last and comes out first. Another type on top means that pushes and
    // pops have lost their pairing, and reading on would take unrelated slots for captures.
    const I32 type = ss[--ix].any_i32;
    if (type != SK_MATCH_CONTEXT) Zarn_croak("panic: regcppop");
    const I32 count = ss[--ix].any_i32;
    char* const input = ss[--ix].any_pv;
    *rs.reglastcloseparen = static_cast<U32>(ss[--ix].any_i32);
    *rs.reglastparen = static_cast<U32>(ss[--ix].any_i32);
    rs.paren_high = ss[--ix].any_i32;
    // The span array and the last-paren number must be back before the loop: it writes through the
    // one and compares with the other.
    rs.regoffs = static_cast<capture_span*>(ss[--ix].any_ptr);
    for (I32 i = (count - 5) / 4; i > 0; --i) {
        const I32 p = ss[--ix].any_i32;
        rs.open_starts[p] = ss[--ix].any_pv;
        rs.regoffs[p].start = ss[--ix].any_i32;
        const I32 end = ss[--ix].any_i32;
        // A group above the restored last paren had not closed when the frame was made, so its
        // stored end is dropped and the loop at the bottom sets it to -1.
        const bool restored = static_cast<U32>(p) <= *rs.reglastparen;
        if (restored) rs.regoffs[p].end = end;
        if (traced)
            regtrace_printf("     restoring \\%lu to %ld(%ld)..%ld%s\n", static_cast<unsigned long>(p),
                            static_cast<long>(rs.regoffs[p].start), S_open_offset(rs, p), static_cast<long>(end),
                            restored ? "" : "(no)");
    }
    ZN_savestack_ix = ix;
    if (traced && *rs.reglastparen + 1 <= rex->nparens)
        regtrace_printf("     restoring \\%ld..\\%ld to undef\n", static_cast<long>(*rs.reglastparen + 1),
                        static_cast<long>(rex->nparens));
    // Groups past the last closed one lose their end, but one that was already open keeps its
    // start. With last paren 1, paren_high 2 and three groups, group 2 keeps its start with end
    // -1, and group 3 gets -1 for both.
    for (U32 p = *rs.reglastparen + 1; p <= rex->nparens; ++p) {
        if (static_cast<I32>(p) > rs.paren_high) rs.regoffs[p].start = -1;
        rs.regoffs[p].end = -1;
    }
    return input;
}

// ---------------------------------------------------------------- backtracking slabs
backtrack_state* S_push_slab() {
    // A slab left over from earlier, deeper backtracking is used again; memory is allocated only
    // at the end of the chain. The caller gets the first state of the new current slab.
    backtrack_slab* s = ZN_regmatch_slab->next;
    if (!s) {
        s = static_cast<backtrack_slab*>(Zarn_safesysmalloc(sizeof(backtrack_slab)));
        s->prev = ZN_regmatch_slab;
        s->next = nullptr;
        ZN_regmatch_slab->next = s;
    }
    ZN_regmatch_slab = s;
    return &s->states[0];
}

// Frees the slabs after the current one and keeps the current one for the next match. The link is
// cut before the first free, so the chain does not point at released memory.
void S_clear_backtrack_stack(void*) {
    backtrack_slab* s = ZN_regmatch_slab ? ZN_regmatch_slab->next : nullptr;
    if (ZN_regmatch_slab) ZN_regmatch_slab->next = nullptr;
    while (s) {
        backtrack_slab* next = s->next;
        Zarn_safesysfree(s);
        s = next;
    }
}

// ---------------------------------------------------------------- named groups
I32 S_reg_check_named_buff_matched(const XPVREGEXP* rex, const prog_node* scan) {
    // The data item doubles as an array: its string buffer holds the group numbers as I32 values
    // and its integer value says how many there are.
    SV* list = static_cast<SV*>(rex->pprivate->data->data[node_arg(scan)]);
    const I32* nums = reinterpret_cast<const I32*>(SvPVX(list));
    const IV count = SvIVX(list);
    const matcher_state& rs = RS();
    for (IV i = 0; i < count; ++i) {
        const I32 n = nums[i];
        // The first number in list order that has matched wins. Spans above the last paren count
        // as unset whatever they hold, and 0 can stand for "none" because group 0 is the whole
        // match.
        if (n > 0 && static_cast<U32>(n) <= *rs.reglastparen && rs.regoffs[n].end != -1) return n;
    }
    return 0;
}

// ---------------------------------------------------------------- after code blocks
void restore_pos(void* arg) {
    matcher_state& rs = RS();
    // Runs both from the end of an exec and from the save-stack entry made by setup_code_scope.
    // The flag makes the second call do nothing, so a later position or current pattern is not
    // overwritten.
    if (!rs.code_scope_set) return;
    REGEXP* rx = static_cast<REGEXP*>(arg);
    XPVREGEXP* prog = RxBODY(rx);
    if (rs.saved_subbeg) {
        // Gives the pattern back the private subject copy set aside during setup. RXf_COPY_DONE
        // goes back with it, as that flag marks the copy as owned and lets a later success free
        // it.
        prog->subbeg = rs.saved_subbeg;
        prog->sublen = static_cast<I32>(rs.saved_sublen);
        prog->extflags |= RXf_COPY_DONE;
        rs.saved_subbeg = nullptr;
    }
    if (rs.pos_magic) rs.pos_magic->mg_len = rs.saved_pos_offset;
    rs.code_scope_set = 0;
    ZN_curpm = rs.saved_curpm;
}

// ---------------------------------------------------------------- one attempt
namespace {

// Sets up, once per exec call, what code blocks need while they run.
void setup_code_scope(match_info* reginfo) {
    matcher_state& rs = RS();
    REGEXP* rx = reginfo->prog;
    XPVREGEXP* prog = RxBODY(rx);
    // Set at once so that S_regtry, which tests it at each start position, does not repeat the
    // setup within the same exec.
    rs.code_scope_set = 1;
    // A block may compile the match op's pattern anew, dropping this one
    // while it runs: it is held until the caller's scope ends.
    Zarn_save_freesv(SvREFCNT_inc(rx));
    StackInfo* si = ZN_curstackinfo;
    // A substitution's record (s///e) has no stack position to set.
    if (si && si->context_ix >= 0 && CxTYPE(&si->contexts[si->context_ix]) != CXt_SUBST) {
        BlockContext& cx = si->contexts[si->context_ix];
        // The three slots are written directly, so room comes first. They go in as old value,
        // record index and type, with the type on top; the record then takes the present stack
        // depth as an offset from the stack base.
        save_room(3);
        ZN_savestack[ZN_savestack_ix++].any_i32 = cx.cx_u.blk.old_sp;
        ZN_savestack[ZN_savestack_ix++].any_i32 = si->context_ix;
        ZN_savestack[ZN_savestack_ix++].any_i32 = SK_CONTEXT_SP;
        cx.cx_u.blk.old_sp = static_cast<I32>(ZN_stack_sp - ZN_stack_base);
    }
    save_tmps();
    if (SV* subject = reginfo->subject) {
        GV* gv = ZN_defgv;
        if (!GvSV(gv)) GvSV(gv) = Zarn_newSV(0);
        // The default variable is made to hold the subject itself, with a reference of its own,
        // not a copy. The old state is saved before the swap so that leaving the scope can undo
        // it; if it holds the subject already, nothing is touched.
        if (GvSV(gv) != subject) {
            Zarn_save_scalar(gv);
            SvREFCNT_dec(GvSV(gv));
            GvSV(gv) = SvREFCNT_inc(subject);
        }
        MAGIC* mg = SvMAGICAL(subject) ? Zarn_mg_find(subject, 'g') : nullptr;
        if (!mg) {
            mg = Zarn_sv_magicext(subject, nullptr, 'g', &ZN_vtbl_mglob, nullptr, 0);
            // A length of -1 means that no position is set; the \G code in exec accepts only
            // values from 0 up. The value noted below is what restore_pos writes back after the
            // blocks have changed it.
            mg->mg_len = -1;
        }
        rs.pos_magic = mg;
        rs.saved_pos_offset = mg->mg_len;
        Zarn_save_destructor_x(restore_pos, rx);
    }
    // Allocated once and kept for later matches; only its pattern is changed. Making it the
    // current op lets code in a block see the captures of the match in progress.
    if (!rs.fake_pmop) rs.fake_pmop = static_cast<PMOP*>(Zarn_safesyscalloc(1, sizeof(PMOP)));
    rs.fake_pmop->pmpattern = rx;
    rs.saved_curpm = ZN_curpm;
    ZN_curpm = rs.fake_pmop;
    if (prog->extflags & RXf_COPY_DONE) {
        // The private copy of the previous match is kept aside and its flag cleared, because
        // subbeg is about to point at the live subject, which the pattern does not own and must
        // not free.
        rs.saved_subbeg = prog->subbeg;
        rs.saved_sublen = static_cast<STRLEN>(prog->sublen);
        prog->extflags &= ~RXf_COPY_DONE;
    } else {
        rs.saved_subbeg = nullptr;
    }
    prog->subbeg = rs.bostr;
    prog->sublen = static_cast<I32>(rs.regeol - rs.bostr);
}

void grow_open_starts(U32 nparens) {
    matcher_state& rs = RS();
    // Index 0 is used too, so nparens groups need nparens + 1 entries. Growth leaves spare room:
    // 10 groups give 10 * 3 / 2 + 3 = 18 entries. The sum is done in 64 bits so that it cannot
    // wrap before the limit check.
    if (rs.open_starts_size > nparens) return;
    const U64 size = static_cast<U64>(nparens) * 3 / 2 + 3;
    if (size > 0xFFFFFFFFu || size > SIZE_MAX / sizeof(char*)) Zarn_croak("%s", ZN_memory_wrap);
    rs.open_starts = static_cast<char**>(Zarn_safesysrealloc(rs.open_starts, size * sizeof(char*)));
    rs.open_starts_size = static_cast<U32>(size);
}

}  // namespace

void regexec_grow_open_starts(U32 nparens) { grow_open_starts(nparens); }

// Tries one start position. On success it returns 1 with the span of group 0 filled in; on failure
// it returns 0 and may move *startpos to a cutpoint set by the match, so scanning loops must step
// on from the updated pointer, not from a saved one.
I32 S_regtry(match_info* reginfo, char** startpos) {
    matcher_state& rs = RS();
    REGEXP* rx = reginfo->prog;
    XPVREGEXP* prog = RxBODY(rx);
    reginfo->cutpoint = nullptr;
    if ((prog->extflags & RXf_EVAL_SEEN) && !rs.code_scope_set) setup_code_scope(reginfo);
    rs.reg_starttry = *startpos;
    // Spans are offsets from rs.bostr, the start of the whole subject, not from the place where
    // this search began.
    prog->offs[0].start = static_cast<I32>(*startpos - rs.bostr);
    rs.cur_pos = *startpos;
    rs.reglastparen = &prog->lastparen;
    rs.reglastcloseparen = &prog->lastcloseparen;
    prog->lastparen = 0;
    prog->lastcloseparen = 0;
    rs.paren_high = 0;
    rs.regoffs = prog->offs;
    grow_open_starts(prog->nparens);
    for (U32 i = 1; i <= prog->nparens; ++i) prog->offs[i].start = prog->offs[i].end = -1;
    // Taken after the code scope is set up, so a failed attempt undoes its own entries but leaves
    // the once-per-exec ones in place for the next start position.
    const I32 save_mark = ZN_savestack_ix;
    const bool traced = (regtrace_flags() & TRACE_STATE) != 0;
    if (traced) regtrace_printf("  Setting an EVAL scope, savestack=%ld\n", static_cast<long>(save_mark));
    // Node 0 holds only the magic value that exec checks, so matching starts at node 1.
    if (S_regmatch(reginfo, prog->pprivate->program + 1)) {
        prog->offs[0].end = static_cast<I32>(rs.cur_pos - rs.bostr);
        return 1;
    }
    if (reginfo->cutpoint) *startpos = reginfo->cutpoint;
    if (ZN_savestack_ix > save_mark) {
        if (traced)
            regtrace_printf("  Clearing an EVAL scope, savestack=%ld..%ld\n", static_cast<long>(save_mark),
                            static_cast<long>(ZN_savestack_ix));
        Zarn_leave_scope(save_mark);
    }
    return 0;
}

// ---------------------------------------------------------------- exec
extern "C" I32 Zarn_regexec_flags(REGEXP* rx, char* stringarg, char* strend, char* strbeg, I32 minend,
                                  SV* sv, void* data, U32 flags) {
    matcher_state& rs = RS();
    XPVREGEXP* prog = rx ? RxBODY(rx) : nullptr;
    const bool do_utf8 = regexec_subject_utf8(sv);
    if (!prog || !stringarg) Zarn_croak("NULL regexp parameter");
    if (do_utf8)
        prog->extflags |= RXf_MATCH_UTF8;
    else
        prog->extflags &= ~RXf_MATCH_UTF8;
    rs.subject_utf8 = do_utf8;
    const U32 trace = regtrace_flags();
    if (trace & TRACE_EXECUTE) regtrace_start_match(rx, do_utf8, stringarg, strend, "Matching");

    // Capture offsets are 32-bit: a longer subject cannot be matched safely.
    if (strend - strbeg > static_cast<ptrdiff_t>(INT32_MAX) - 1)
        Zarn_croak("Subject too long for a regular expression match");

    const I32 check_min = prog->substrs ? prog->substrs->data[MUST_CHECK].min_offset : 0;
    // A negative minimum offset lowers the length demanded: with minlen 5 and offset -2, three
    // remaining bytes are let through and two are turned away.
    if (strend - stringarg < static_cast<ptrdiff_t>(prog->minlen) + (check_min < 0 ? check_min : 0)) {
        if (trace & TRACE_EXECUTE) regtrace_printf("String too short [regexec_flags]...\n");
        return 0;
    }
    prog_private* priv = prog->pprivate;
    if (!priv || priv->program[0].flags != REG_MAGIC) Zarn_croak("corrupted regexp program");

    rs.state_flags = SvUTF8(rx) ? RS_PATTERN_UTF8 : 0;
    // Cleared for every exec, so that the first attempt of a pattern with code blocks does the
    // setup for this subject.
    rs.code_scope_set = 0;
    rs.whilem_iter_limit = 0;
    match_info reginfo{rx, stringarg, stringarg + minend, sv, nullptr, nullptr};
    rs.regeol = strend;
    rs.bostr = strbeg;
    char* startpos = stringarg;
    char* s = stringarg;

    if (prog->extflags & RXf_GPOS_SEEN) {
        MAGIC* mg;
        const bool traced = (trace & TRACE_GPOS) != 0;
        // The \G position comes from the first source that applies: the search start when
        // positions are ignored, then the position magic of the subject, then the offset passed in
        // data, then the start of the subject. data is a number in a pointer, and an offset of 0
        // falls to the last case with the same result.
        if (flags & EXEC_IGNORE_POS) {
            reginfo.ganch = startpos + prog->gpos_offset;
            if (traced)
                regtrace_printf("GPOS IGNOREPOS: reginfo.ganch = startpos + %lx\n",
                                static_cast<unsigned long>(prog->gpos_offset));
        } else if (sv && SvMAGICAL(sv) && (mg = Zarn_mg_find(sv, 'g')) && mg->mg_len >= 0) {
            reginfo.ganch = strbeg + mg->mg_len;
            if (traced) regtrace_printf("GPOS MAGIC: reginfo.ganch = strbeg + %ld\n", static_cast<long>(mg->mg_len));
            if (prog->extflags & RXf_ANCH_GPOS) {
                // A search that starts past \G cannot match. Otherwise the scan moves to it less
                // the offset: \G at 7 with an offset of 3 gives s at 4, and a result before the
                // subject fails.
                if (s > reginfo.ganch) return 0;
                s = reginfo.ganch - prog->gpos_offset;
                if (traced)
                    regtrace_printf("GPOS ANCH_GPOS: s = ganch - %lx\n", static_cast<unsigned long>(prog->gpos_offset));
                if (s < strbeg) return 0;
            }
        } else if (data) {
            reginfo.ganch = strbeg + reinterpret_cast<UV>(data);
            if (traced)
                regtrace_printf("GPOS DATA: reginfo.ganch= strbeg + %lx\n",
                                static_cast<unsigned long>(reinterpret_cast<UV>(data)));
        } else {
            reginfo.ganch = strbeg;
            if (traced) regtrace_printf("GPOS: reginfo.ganch = strbeg\n");
        }
    }

    // The captures of the last successful match stay visible until this
    // one succeeds: a failure puts them back.  Their copy lives in a mortal
    // buffer, so that a die inside the match loses nothing.
    capture_span* kept_offs = nullptr;
    if (ZN_curpm && ZN_curpm->pmpattern == rx) {
        const size_t spans_size = (static_cast<size_t>(prog->nparens) + 1) * sizeof(capture_span);
        SV* keeper = Zarn_sv_newmortal();
        kept_offs = reinterpret_cast<capture_span*>(Zarn_sv_grow(keeper, spans_size));
        std::memcpy(kept_offs, prog->offs, spans_size);
        // From here on the old captures exist only in the kept copy, so an unsuccessful exit has
        // to go through failure(); a bare return 0 would leave the spans cleared.
        std::memset(prog->offs, 0, spans_size);
    }

    char* last_found = nullptr;
    I32 scan_pos = -1;
    auto attempt = [&](char** p) { return S_regtry(&reginfo, p) != 0; };
    auto success = [&]() -> I32 {
        if (rs.state_flags & RS_TAINTED)
            prog->extflags |= RXf_TAINTED_SEEN;
        else
            prog->extflags &= ~RXf_TAINTED_SEEN;
        // Must come before the subject is recorded: it brings back the copy of the previous match,
        // which is then freed below. Run later, it would put that old copy over the new one.
        if (rs.code_scope_set) restore_pos(rx);
        if (HV* names = RxPAREN_NAMES(rx)) Zarn_hv_iterinit(names);
        // A repeated match leaves the subject record as it is and returns with the new spans
        // alone.
        if (flags & EXEC_NOT_FIRST) return 1;
        if (prog->extflags & RXf_COPY_DONE) {
            Zarn_safesysfree(prog->subbeg);
            prog->extflags &= ~RXf_COPY_DONE;
        }
        if (flags & EXEC_COPY_SUBJECT) {
            prog->subbeg = Zarn_savepvn(strbeg, static_cast<I32>(rs.regeol - strbeg));
            prog->extflags |= RXf_COPY_DONE;
        } else {
            // Borrowed from the caller: RXf_COPY_DONE is clear at this point, so the pattern will
            // not free it.
            prog->subbeg = strbeg;
        }
        prog->sublen = static_cast<I32>(rs.regeol - strbeg);
        if (flags & EXEC_COPY_SUBJECT)
            Zarn_reg_forget_subject(rx);
        else
            Zarn_reg_note_subject(rx, sv);
        return 1;
    };
    auto failure = [&]() -> I32 {
        if (trace & TRACE_EXECUTE) regtrace_printf("%sMatch failed%s\n", regtrace_color(4), regtrace_color(5));
        if (rs.code_scope_set) restore_pos(rx);
        if (kept_offs)
            std::memcpy(prog->offs, kept_offs, (static_cast<size_t>(prog->nparens) + 1) * sizeof(capture_span));
        return 0;
    };

    if (!(flags & EXEC_CHECKED) && has_substr(prog, MUST_CHECK)) {
        study_scan_data d{&last_found, &scan_pos};
        // Moves s to the first start the check substring allows, or gives null when no match is
        // possible. startpos stays behind, and the anchored branch compares the two to see whether
        // anything was skipped.
        s = Zarn_re_intuit_start(rx, sv, s, strend, flags, &d);
        if (!s) {
            if (trace & TRACE_EXECUTE) regtrace_printf("Not present...\n");
            return failure();
        }
    }

    const U32 ext = prog->extflags;
    const I32 minlen = prog->minlen;

    // A. Anchored at the start or at line starts.
    if (ext & (RXf_ANCH_BOL | RXf_ANCH_MBOL | RXf_ANCH_SBOL)) {
        if (s == startpos) {
            if (attempt(&startpos)) return success();
            // The attempt may have moved startpos to a cutpoint, so the scan goes on from there.
            s = startpos;
        }
        // Without one of these flags only the very start can match, so a single attempt settles
        // it.
        if (!(ext & (RXf_MULTILINE | RXf_ANCH_MBOL)) && !(prog->engine_flags & RXENG_IMPLICIT))
            return failure();
        // The bound for the newline scan. With the end at offset 10 and minlen 3 it is 10 - 2 - 1
        // = 7: a newline at 6 gives a start at 7 with three characters left, while one at 7 would
        // leave too few.
        char* line_end = (minlen ? hop_chars(strend, -(minlen - 1), strbeg) : strend) - 1;
        if (has_substr(prog, MUST_CHECK)) {
            // The start was already tried above unless the pre-check moved s, so the first round
            // only looks for the next candidate.
            bool skip_attempt = s == startpos;
            for (;;) {
                if (!skip_attempt && attempt(&s)) return success();
                skip_attempt = false;
                if (s > line_end) return failure();
                // Read afresh: a pre-check call of this loop may have given
                // the check substring up.
                if (prog->extflags & (RXf_USE_INTUIT_NOML | RXf_USE_INTUIT_ML)) {
                    s = Zarn_re_intuit_start(rx, sv, s + one_char(s), strend, flags, nullptr);
                    if (!s) return failure();
                } else {
                    s += one_char(s);
                }
            }
        }
        // Steps back onto the byte before s, so that a newline there makes s itself a line start
        // to try.
        if (s > startpos) --s;
        while (s < line_end) {
            if (*s++ == '\n' && attempt(&s)) return success();
        }
        return failure();
    }

    // B. Anchored at \G.
    if ((ext & RXf_ANCH_GPOS) && (ext & RXf_GPOS_SEEN)) {
        // One attempt only, at the \G position less the offset, counted in characters for a UTF-8
        // subject. A null result or a place before the subject fails.
        char* p = rs.subject_utf8 ? S_reghopmaybe3(reginfo.ganch, -static_cast<I32>(prog->gpos_offset), strbeg)
                                  : reginfo.ganch - prog->gpos_offset;
        if (p && p >= strbeg && attempt(&p)) return success();
        return failure();
    }

    // C. A leading run of one character.
    if (has_substr(prog, MUST_ANCHORED) && (prog->engine_flags & RXENG_PLUS_SKIP)) {
        SV* must = subject_form(rx, MUST_ANCHORED);
        if (!must || must == &ZN_sv_undef || SvCUR(must) == 0) return failure();
        const char ch = SvPVX(must)[0];
        while (s < strend) {
            if (*s == ch) {
                // Only the first character of a run is tried; the rest of the run is skipped, as
                // starting later in it cannot help. In "xaaab" the attempt is at 1, the skip ends
                // at 4, and the step below passes the b as well.
                if (attempt(&s)) return success();
                s += one_char(s);
                while (s < strend && *s == ch) s += one_char(s);
            }
            ++s;
        }
        return failure();
    }

    // D. Driven by a must-substring.
    const must_substrings* subs = prog->substrs;
    // A floating substring is used only if its maximum offset is less than what remains of the
    // subject; otherwise its window would rule out too little and the later branches take over.
    if (has_substr(prog, MUST_ANCHORED) ||
        (has_substr(prog, MUST_FLOATING) && subs->data[MUST_FLOATING].max_offset < strend - s)) {
        SV* must;
        I32 shift_min, shift_max;
        if (has_substr(prog, MUST_ANCHORED)) {
            must = subject_form(rx, MUST_ANCHORED);
            shift_min = shift_max = subs->data[MUST_ANCHORED].min_offset;
        } else {
            must = subject_form(rx, MUST_FLOATING);
            shift_min = subs->data[MUST_FLOATING].min_offset;
            shift_max = subs->data[MUST_FLOATING].max_offset;
        }
        if (!must || must == &ZN_sv_undef) return failure();
        const bool tail = SvTAIL(must);
        char* scan_limit = strend;
        if (shift_min >= 0) {
            // Characters needed from a start to the end of the substring, less the optional tail.
            // With 4 characters, no tail and a minimum offset of 2, starts within the last 5
            // characters cannot hold it, so the limit is 6 back from the end.
            const I64 back = static_cast<I64>(length_in_chars(must)) - (tail ? 1 : 0) + shift_min;
            scan_limit = hop_chars(strend, -static_cast<I32>(back), strbeg);
        }
        // The last start already dealt with, at first the one before s. At the start of the
        // subject a hop would be held at strbeg, hence the plain s - 1, which the step to the next
        // start further down allows for.
        char* window_end = s == rs.bostr ? s - 1 : hop_chars(s, -1, strbeg);
        I32 spos = -1;
        bool found_any = false;
        while (s <= scan_limit) {
            char* start = shift_min < 0 ? hop_chars(s, shift_min, strbeg) : hop_chars(s, shift_min, strend);
            char* f = find_substr(rx, sv, must, start, strend, strbeg, flags, &spos, false);
            if (!f) break;
            found_any = true;
            // A hit at f permits starts from f - shift_max to f - shift_min. With offsets 1 to 3
            // and a hit at 10 that is 7 to 9; if an earlier window ended at 8, only 9 is left, so
            // no start is tried twice.
            char* back_max = hop_chars(f, -shift_max, strbeg);
            if (back_max > window_end) {
                window_end = hop_chars(f, -shift_min, strbeg);
                s = back_max;
            } else {
                s = window_end < rs.bostr ? window_end + 1 : window_end + one_char(window_end);
                window_end = hop_chars(f, -shift_min, strbeg);
            }
            while (s <= window_end) {
                if (attempt(&s)) return success();
                s += one_char(s);
            }
        }
        if (!found_any && (trace & TRACE_EXECUTE)) {
            STRLEN len = 0;
            const char* const text = SvPV(must, len);
            regtrace_printf("Did not find %s substr %s%s...\n", has_substr(prog, MUST_ANCHORED) ? "anchored" : "floating",
                            regtrace_pretty(Zarn_sv_2mortal(Zarn_newSVpvn("", 0)), text, len, 30, rs.subject_utf8),
                            tail ? "$" : "");
        }
        return failure();
    }

    // E. A start class.
    if (const prog_node* cl = priv->regstclass) {
        const U8 kind = ZN_regkind[cl->type];
        char* end = strend;
        // Starts too close to the end for minlen are cut off: minlen 4 puts the bound 3 characters
        // before strend. The exact, trie and CANY classes get the full end instead.
        if (minlen && kind != EXACT && kind != TRIE && cl->type != CANY)
            end = hop_chars(strend, -(minlen - 1), strbeg);
        if (trace & TRACE_EXECUTE) {
            SV* const desc = Zarn_sv_2mortal(Zarn_newSVpvn("", 0));
            Zarn_regprop(rx, desc, cl);
            regtrace_printf("Matching stclass %.*s against %s (%d chars)\n", static_cast<int>(SvCUR(desc)), SvPVX(desc),
                            regtrace_pretty(Zarn_sv_2mortal(Zarn_newSVpvn("", 0)), s,
                                            static_cast<STRLEN>(end > s ? end - s : 0), 60, rs.subject_utf8),
                            static_cast<int>(end > s ? end - s : 0));
        }
        // The scan and the attempts happen inside this call, so a nonzero result means that a
        // match is already recorded in the spans.
        if (S_find_byclass(rx, cl, s, end, &reginfo)) return success();
        return failure();
    }

    // F. Every position.
    char* end = strend;
    I64 tail_skip = 0;
    if (has_substr(prog, MUST_FLOATING)) {
        SV* fl = subject_form(rx, MUST_FLOATING);
        if (!fl || fl == &ZN_sv_undef) return failure();
        char* last = last_float(rx, sv, fl, s, strend, strbeg, flags, last_found);
        if (!last) return failure();
        // The last start that can still reach the floating substring, as a distance from the end.
        // With the end at 20, the last hit at 15 and a minimum offset of 2 it is 5 + 2 = 7, so the
        // scan stops at 13.
        tail_skip = (strend - last) + subs->data[MUST_FLOATING].min_offset;
    }
    if (minlen && tail_skip < minlen) tail_skip = minlen - 1;
    // Checked before end is computed, which would otherwise lie before s.
    if (tail_skip > strend - s) return failure();
    end = strend - tail_skip;
    if (rs.subject_utf8) {
        for (;;) {
            if (attempt(&s)) return success();
            // tail_skip is in bytes, so end may fall inside a character; testing for at or past it
            // still stops the loop. The attempt comes first, so an empty remainder gets its one
            // try.
            if (s >= end) return failure();
            s += one_char(s);
        }
    }
    // The bound is included, so that a pattern able to match nothing is also tried at the very end
    // of the subject.
    for (; s <= end; ++s) {
        if (attempt(&s)) return success();
    }
    return failure();
}
