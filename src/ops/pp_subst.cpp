// Run functions of s///: the substitution itself, with its in-place and
// copying strategies for constant replacements, and the step that runs
// once per match when the replacement is an expression, together with the
// match state a substitution keeps while its replacement runs.
#include <cstring>

#include "vm/context.h"
#include "compile/cop.h"
#include "value/gv.h"
#include "value/mg.h"
#include "base/zarn_types.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "vm/scope.h"
#include "base/util.h"
#include "value/utf8.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "vm/run.h"
#include "regex/regexp.h"
#include "ops/pp.h"

namespace {

// Taint bits of a substitution.
constexpr U16 SUBST_PATTERN_TAINTED = 1;
// Both bits make S_finish_target raise ZN_tainted again, but the pattern bit also raises it
// earlier, before the operator's own result is pushed.
constexpr U16 SUBST_DATA_TAINTED = 2;

// Layout of the saved match state: the owned subject copy, the capture
// count, subbeg, sublen, then one start/end pair per capture span.
constexpr size_t RXRES_COPY = 0;
constexpr size_t RXRES_NPARENS = 1;
constexpr size_t RXRES_SUBBEG = 2;
constexpr size_t RXRES_SUBLEN = 3;
constexpr size_t RXRES_SPANS = 4;
// Four header words plus a start/end pair for span 0 and for each of nparens groups: 4 + 2 *
// (nparens + 1). With 2 groups that is 10 words, spans 0 to 2 filling words 4 to 9.
inline size_t rxres_words(U32 nparens) { return 2 * static_cast<size_t>(nparens) + 6; }

// The slot pointer comes from stack_extend, since making room may move the stack; ZN_stack_sp is
// written back after the store.
inline OP* S_push(SV* sv) {
    SV** sp = stack_extend(ZN_stack_sp, 1);
    *++sp = sv;
    ZN_stack_sp = sp;
    return ZN_op->next;
}

inline I32 S_wrap_i32(I64 v) { return static_cast<I32>(static_cast<U32>(static_cast<U64>(v))); }

// Appends bytes to dst as UTF-8 text, upgrading dst first when needed.
void S_cat_upgraded(SV* dst, const char* p, STRLEN n) {
    // A byte of 0x80 or more becomes two, so 2 * n + 1 covers the worst case and the final NUL.
    // For example, 0xE9 is written as 0xC3 0xA9. The upgrade has to come before SvCUR is read,
    // because converting the old text can lengthen it.
    if (!SvUTF8(dst)) Zarn_sv_utf8_upgrade_flags_grow(dst, 0, 2 * n + 1);
    const STRLEN old = SvCUR(dst);
    char* out = Zarn_sv_grow(dst, old + 2 * n + 1) + old;
    char* const start = out;
    for (STRLEN i = 0; i < n; ++i) {
        const U8 c = static_cast<U8>(p[i]);
        if (c < 0x80) {
            *out++ = static_cast<char>(c);
        } else {
            *out++ = static_cast<char>(0xC0 | (c >> 6));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    *out = '\0';
    // The appended length comes from how far the write pointer moved, as it lies anywhere between
    // n and 2 * n.
    SvCUR(dst) = old + static_cast<STRLEN>(out - start);
}

inline void S_cat(SV* dst, const char* p, STRLEN n, bool upgrade) {
    if (upgrade)
        S_cat_upgraded(dst, p, n);
    else
        Zarn_sv_catpvn_flags(dst, p, n, 0);
}

// Frees the value's string buffer, which may have been chopped at the front.
void S_free_pv(SV* sv) {
    // A zero SvLEN means there is no buffer here to release, so the pointer is just dropped.
    if (SvLEN(sv) && SvPVX(sv)) {
        // After a chop SvPVX points past the start of the allocation, and the allocator needs the
        // address it first returned, so the offset is subtracted.
        const STRLEN front = SvOOK(sv) ? SvOOK_offset(sv) : 0;
        Zarn_safesysfree(SvPVX(sv) - front);
    }
    SvFLAG_off(sv, SVf_OOK);
    SvPVX(sv) = nullptr;
    SvLEN(sv) = 0;
}

// The target takes over the result's buffer; the result keeps none.
void S_take_buffer(SV* targ, SV* result) {
    // This releases the bytes the target held, so a caller must have finished reading the subject
    // through pointers into them. The UTF8 flag is not carried over; callers work it out before
    // this call and set it afterwards.
    S_free_pv(targ);
    SvPVX(targ) = SvPVX(result);
    SvCUR(targ) = SvCUR(result);
    SvLEN(targ) = SvLEN(result);
    // Clearing the result keeps the buffer with one owner: the result is still due to be freed by
    // the save stack and would otherwise free the target's new string.
    SvPVX(result) = nullptr;
    SvCUR(result) = 0;
    SvLEN(result) = 0;
    SvOK_off_flags(result);
}

// The target after a substitution: a plain string (UTF8 kept), set magic
// run, tainted when the substitution was.
void S_finish_target(SV* targ, U16 rxtainted) {
    // Dropping the old OK flags discards any number cached from the previous text, which the new
    // string no longer matches.
    SvFLAGS(targ) = (SvFLAGS(targ) & ~(SVf_OK | SVf_IVisUV)) | SVf_POK | SVp_POK;
    // ZN_tainted was cleared before matching, so it is raised here, ahead of the test that taints
    // the target.
    if (rxtainted) ZN_tainted = true;
    SvSETMAGIC(targ);
    if (ZN_tainting && ZN_tainted) Zarn_sv_taint(targ);
}

inline U16 S_taint_of_match(const REGEXP* rx) {
    return RxBODY(rx)->extflags & RXf_TAINTED_SEEN ? SUBST_DATA_TAINTED : 0;
}

// Moves pointers of the subject into the engine's private copy of it.
inline void S_follow_copy(const REGEXP* rx, char*& orig, char*& s, char*& strend) {
    const XPVREGEXP* r = RxBODY(rx);
    // Nothing to move when the engine made no copy, or when an earlier call already switched to
    // it.
    if (!(r->extflags & RXf_COPY_DONE) || r->subbeg == orig) return;
    // Both offsets are taken before orig changes. A position 5 bytes into the old subject becomes
    // byte 5 of the copy.
    const ptrdiff_t at = s - orig;
    const ptrdiff_t end = strend - orig;
    orig = r->subbeg;
    s = orig + at;
    strend = orig + end;
}

// Gives the regexp back the state stored by Zarn_rxres_save, undoing what matches run in between
// did to its captures. A null block means nothing was saved.
void S_rxres_restore(UV** rsp, REGEXP* rx) {
    UV* p = *rsp;
    if (!p) return;
    XPVREGEXP* r = RxBODY(rx);
    // A copy made since the save belongs to the regexp and is freed before subbeg is overwritten,
    // or it would leak.
    if (r->extflags & RXf_COPY_DONE) Zarn_safesysfree(r->subbeg);
    r->extflags &= ~RXf_COPY_DONE;
    if (p[RXRES_COPY]) r->extflags |= RXf_COPY_DONE;
    // Ownership of the saved copy returns to the regexp; zeroing the slot stops S_rxres_free from
    // freeing it as well.
    p[RXRES_COPY] = 0;
    r->capture_count = static_cast<U32>(p[RXRES_NPARENS]);
    r->subbeg = reinterpret_cast<char*>(p[RXRES_SUBBEG]);
    r->sublen = static_cast<I32>(p[RXRES_SUBLEN]);
    // The bound is inclusive because span 0 holds the whole match and the groups start at 1.
    for (U32 i = 0; i <= r->capture_count; ++i) {
        r->offs[i].start = static_cast<I32>(p[RXRES_SPANS + 2 * i]);
        r->offs[i].end = static_cast<I32>(p[RXRES_SPANS + 2 * i + 1]);
    }
}


// The substitution's target: stacked, a pad variable, or $_.
SV* S_pop_target(const OP* o) {
    // A stacked target gives up its slot, which the result can reuse; the other two cases reserve
    // a fresh one.
    if (o->flags & OPf_STACKED) return *ZN_stack_sp--;
    ZN_stack_sp = stack_extend(ZN_stack_sp, 1);
    if (o->op_private & OPpTARGET_MY) return ZN_curpad[o->targ];
    if (!GvSV(ZN_defgv)) Zarn_gv_add_by_type(ZN_defgv, SVt_NULL);
    return GvSV(ZN_defgv);
}

void S_check_target(SV* targ) {
    // This has to precede the read-only test below, which would otherwise reject a value that
    // merely carries both flags and can be turned into an ordinary one.
    if ((SvFLAGS(targ) & (SVf_READONLY | SVf_FAKE)) == (SVf_READONLY | SVf_FAKE))
        Zarn_sv_force_normal_flags(targ, 0);
    const bool real_glob = SvTYPE(targ) == SVt_PVGV && isGV_with_GP(targ) && !SvFAKE(targ);
    if (SvREADONLY(targ) || real_glob || SvTYPE(targ) > SVt_PVLV) Zarn_croak("%s", ZN_no_modify);
}

// The replacement of a constant substitution as bytes to copy in.
struct replacement {
    const char* text = nullptr;
    STRLEN len = 0;
    bool utf8 = false;
};

// Without a constant replacement the default, empty one is returned. Bytes destined for a UTF-8
// target are converted here; the reverse case, a UTF-8 replacement for a byte target, is reported
// through utf8 and left to the caller.
replacement S_replacement(SV* dstr, bool target_utf8) {
    replacement r;
    if (!dstr) return r;
    if (target_utf8 && !ppb::is_utf8_text(dstr)) {
        // Converting a mortal copy leaves the constant itself unchanged for later runs, and r.text
        // stays valid for as long as that mortal lives.
        SV* copy = Zarn_sv_mortalcopy(dstr);
        if (ZN_encoding)
            Zarn_sv_recode_to_utf8(copy, ZN_encoding);
        else
            Zarn_sv_utf8_upgrade_flags_grow(copy, 0, 0);
        r.text = SvPV(copy, r.len);
        r.utf8 = true;
    } else {
        r.text = SvPV(dstr, r.len);
        r.utf8 = ppb::is_utf8_text(dstr);
    }
    return r;
}

// A single in-place replacement of the match [m, d) by the replacement.
void S_replace_once_in_place(SV* targ, char* orig, char* strend, char* m, char* d, const replacement& rep) {
    // Moves whichever side of the match is shorter. It relies on the replacement being no longer
    // than the match, which is what the min_match_length test in Zarn_pp_subst is for.
    const STRLEN before = static_cast<STRLEN>(m - orig);
    const STRLEN after = static_cast<STRLEN>(strend - d);
    const STRLEN r = rep.len;
    // Shorter tail: the head stays and the tail slides left. For "hello world" with "wor" replaced
    // by "X", X goes to byte 6, "ld" moves to byte 7 and the length becomes 9.
    if (before > after) {
        if (r) std::memcpy(m, rep.text, r);
        m += r;
        if (m != d) std::memmove(m, d, after);
        m += after;
        *m = '\0';
        SvCUR(targ) = static_cast<STRLEN>(m - orig);
    } else if (before > 0) {
        // Shorter head: it slides right against the replacement and the front is chopped off. For
        // "a123456" with "123" replaced by "X", d is byte 4, so the head moves to byte 2 and X
        // lands on byte 3, giving "aX456".
        char* head = d - r - before;
        std::memmove(head, orig, before);
        Zarn_sv_chop(targ, head);
        if (r) std::memcpy(d - r, rep.text, r);
    } else if (r > 0) {
        // The match starts the string, so there is no head to move: the replacement is written
        // over the end of the match and whatever precedes it is chopped.
        Zarn_sv_chop(targ, d - r);
        std::memcpy(d - r, rep.text, r);
    } else {
        Zarn_sv_chop(targ, d);
    }
}

}  // namespace

void S_rxres_free(UV** rsp) {
    // Frees a saved copy only if the block still owns one. The handle is nulled at the end, so a
    // repeated call does nothing.
    UV* p = *rsp;
    if (!p) return;
    if (p[RXRES_COPY]) Zarn_safesysfree(reinterpret_cast<void*>(p[RXRES_COPY]));
    Zarn_safesysfree(p);
    *rsp = nullptr;
}

// ---------------------------------------------------------------- saved match state
extern "C" void Zarn_rxres_save(UV** rsp, REGEXP* rx) {
    // Moves the match state out of the regexp so that code run next may match with it again.
    // S_rxres_restore must have run since the last save on the same block, because the copy slot
    // is overwritten without being freed.
    XPVREGEXP* r = RxBODY(rx);
    const U32 n = r->capture_count;
    UV* p = *rsp;
    // A block with room for enough spans is reused, so repeated matches of one substitution
    // normally need a single allocation.
    if (!p || p[RXRES_NPARENS] < n) {
        p = zarn_renew_array(p, rxres_words(n));
        if (!*rsp) p[RXRES_COPY] = 0;
        *rsp = p;
    }
    p[RXRES_COPY] = r->extflags & RXf_COPY_DONE ? reinterpret_cast<UV>(r->subbeg) : 0;
    // With the flag off, the regexp no longer counts the copy as its own and will not free it on a
    // later match, while subbeg still points into it so the captures stay readable.
    r->extflags &= ~RXf_COPY_DONE;
    p[RXRES_NPARENS] = n;
    p[RXRES_SUBBEG] = reinterpret_cast<UV>(r->subbeg);
    // Going through IV keeps the sign, so an offset of -1 comes back as -1 when restored.
    p[RXRES_SUBLEN] = static_cast<UV>(static_cast<IV>(r->sublen));
    for (U32 i = 0; i <= n; ++i) {
        p[RXRES_SPANS + 2 * i] = static_cast<UV>(static_cast<IV>(r->offs[i].start));
        p[RXRES_SPANS + 2 * i + 1] = static_cast<UV>(static_cast<IV>(r->offs[i].end));
    }
}

// ---------------------------------------------------------------- s///
extern "C" OP* Zarn_pp_subst(void) {
    PMOP* const op = cPMOPx(ZN_op);  // /g always comes from this op
    // Everything saved from here on is undone by leaving scope back to this mark, on each return
    // path or later in S_substcont_finish.
    const I32 oldsave = ZN_savestack_ix;
    // The constant lies above a stacked target, so it has to be popped first.
    SV* dstr = op->pmflags & PMf_CONST ? *ZN_stack_sp-- : nullptr;
    SV* targ = S_pop_target(op);
    S_check_target(targ);

    STRLEN len = 0;
    char* s = SvPV(targ, len);
    // A target without string flags, such as a number, is first matched through its string form.
    // It is made a plain string only if that match succeeds, so a failed s/// does not convert it.
    bool force_on_match = !SvPOKp(targ) || isGV_with_GP(targ);
    const bool global = (op->pmflags & PMf_GLOBAL) != 0;
    U16 rxtainted = 0;

    for (;;) {  // runs twice when the target must first be made a plain string
        REGEXP* rx = op->pmpattern;
        if ((RxBODY(rx)->extflags & RXf_TAINTED) || (ZN_tainted && (op->pmflags & PMf_RETAINT)))
            rxtainted |= SUBST_PATTERN_TAINTED;
        if (ZN_tainted) rxtainted |= SUBST_DATA_TAINTED;
        // The state has been folded into rxtainted, so the flag can start clean for this match.
        ZN_tainted = false;
        const bool do_utf8 = ppb::is_utf8_text(targ);
        regexp_set_match_utf8(rx, do_utf8);

        if (!s) Zarn_croak("panic: pp_subst");
        char* strend = s + len;
        const I64 slen = do_utf8 ? static_cast<I64>(Zarn_utf8_length(reinterpret_cast<U8*>(s),
                                                                      reinterpret_cast<U8*>(strend)))
                                 : static_cast<I64>(len);
        // A bound against endless matching. Each character can yield at most a non-empty match and
        // an empty one, so twice the length plus slack is enough: 3 characters give 16.
        const I32 maxiters = S_wrap_i32(2 * slen + 10);

        PMOP* pm = op;
        // An empty pattern stands for the last one that matched successfully, if there is one.
        // Only pm and rx change; the replacement and flags still come from op.
        if (regexp_pattern_len(rx) <= 0 && ZN_curpm && ZN_curpm->pmpattern) {
            pm = ZN_curpm;
            rx = pm->pmpattern;
            regexp_set_match_utf8(rx, do_utf8);
        }
        XPVREGEXP* const r = RxBODY(rx);

        U32 r_flags = 0;
        // Captures and the match variables can be read after the target has changed, so the engine
        // must then keep its own copy of the subject.
        if (r->capture_count || SvTEMP(targ) || ZN_sawampersand ||
            (r->extflags & (RXf_EVAL_SEEN | RXf_PMf_KEEPCOPY)))
            r_flags |= EXEC_COPY_SUBJECT;
        if ((SvFLAGS(targ) & (SVp_SCREAM | SVp_POK)) == (SVp_SCREAM | SVp_POK)) r_flags |= EXEC_STUDIED;

        // A pattern with code blocks matches a copy, and the result is built
        // from it: the target may change while the blocks run.
        char* const text = Zarn_reg_subject_text(rx, s, static_cast<STRLEN>(strend - s));
        const bool private_text = text != s;
        if (private_text) {
            // The new end is computed while s still holds the old start.
            strend = text + (strend - s);
            s = text;
            r_flags &= ~EXEC_STUDIED;
        }
        char* orig = s;
        bool matched = true;
        // The engine's quick check either rules out a match or moves s forward to the earliest
        // place worth trying.
        if (r->extflags & (RXf_USE_INTUIT_NOML | RXf_USE_INTUIT_ML)) {
            ZN_reg_state.bostr = orig;
            s = r->engine->intuit(rx, targ, s, strend, r_flags, nullptr);
            if (!s) matched = false;
        }
        if (matched) matched = r->engine->exec(rx, s, strend, orig, 0, targ, nullptr, r_flags | EXEC_CHECKED) != 0;
        if (matched) rxtainted |= S_taint_of_match(rx);

        const replacement rep = S_replacement(dstr, do_utf8);
        // In-place editing needs a replacement no longer than the shortest match, so writing
        // cannot overtake reading. It is also ruled out by lookbehind, which could read bytes
        // already overwritten, by /g with a kept subject copy, and by UTF-8 text going into a byte
        // target.
        const bool in_place = dstr && !private_text &&
                              S_wrap_i32(static_cast<I64>(rep.len)) <= r->min_match_length &&
                              (!global || !(r_flags & EXEC_COPY_SUBJECT)) &&
                              !(r->extflags & RXf_LOOKBEHIND_SEEN) && (!rep.utf8 || SvUTF8(targ));

        if (!matched) {
            S_push(&ZN_sv_no);
            Zarn_leave_scope(oldsave);
            return ZN_op->next;
        }
        if (force_on_match) {
            // Cleared before the retry, so the loop body runs at most twice.
            force_on_match = false;
            // Forcing a string can move or create the buffer, so s and len are refreshed and the
            // match is repeated; the first offsets may not refer to this buffer.
            s = SvPOK(targ) && !SvTHINKFIRST(targ) ? SvPVX(targ)
                                                    : Zarn_sv_pvn_force_flags(targ, &len, SV_GMAGIC);
            len = SvCUR(targ);
            continue;
        }

        if (in_place) {
            ZN_curpm = pm;
            // The studied mark describes the old contents, which are about to change.
            SvFLAG_off(targ, SVp_SCREAM);
            if (!global) {
                S_replace_once_in_place(targ, orig, strend, orig + r->offs[0].start, orig + r->offs[0].end, rep);
                if (rxtainted & SUBST_PATTERN_TAINTED) ZN_tainted = true;
                S_push(&ZN_sv_yes);
            } else {
                I32 iters = 0;
                // s reads and d writes in the same buffer, with d at or behind s. For "a--b--c"
                // with "--" replaced by "+", d is 2 and s is 3 after the first round, 4 and 6
                // after the second; the final move brings "c" to byte 4 and the length is 5.
                char* d = s;
                char* m;
                do {
                    if (iters++ > maxiters) Zarn_croak("Substitution loop");
                    m = orig + r->offs[0].start;
                    if (m > s) {
                        if (s != d) std::memmove(d, s, static_cast<size_t>(m - s));
                        d += m - s;
                    }
                    if (rep.len) {
                        std::memcpy(d, rep.text, rep.len);
                        d += rep.len;
                    }
                    s = orig + r->offs[0].end;
                } while (r->engine->exec(rx, s, strend, orig, s == m, targ, nullptr,
                                         EXEC_IGNORE_POS | EXEC_NOT_FIRST) &&
                         (rxtainted |= S_taint_of_match(rx), true));
                // Equal pointers mean that the replacements filled their matches exactly, so
                // neither tail nor length changes.
                if (s != d) {
                    const size_t rest = static_cast<size_t>(strend - s);
                    // The extra byte carries the terminating NUL along.
                    std::memmove(d, s, rest + 1);
                    SvCUR(targ) = static_cast<STRLEN>(d - SvPVX(targ)) + rest;
                }
                if (rxtainted & SUBST_PATTERN_TAINTED) ZN_tainted = true;
                S_push(Zarn_sv_2mortal(Zarn_newSViv(iters)));
            }
            S_finish_target(targ, rxtainted);
            if (rep.utf8) SvUTF8_on(targ);
            Zarn_leave_scope(oldsave);
            return ZN_op->next;
        }

        // The result so far: the text before the search start.
        SV* result = Zarn_newSVpvn_flags(orig, static_cast<STRLEN>(s - orig), do_utf8 ? SVf_UTF8 : 0);
        // The save stack owns the result from here, so it is released on an error as well as on
        // the normal exit.
        Zarn_save_freesv(result);
        ZN_curpm = pm;

        if (!dstr) {
            // An expression replacement is run by the op loop, not from here. What the loop needs
            // is parked in a context and Zarn_pp_substcont carries on from it.
            const I32 ix = context_next_index();
            ZN_curstackinfo->context_ix = ix;
            struct cx_subst& sb = ZN_curstackinfo->contexts[ix].cx_u.sbst;
            sb.cx_type = static_cast<U8>(CXt_SUBST | (global ? 0 : CXp_ONCE));
            sb.subst_rflags = static_cast<U8>(r_flags);
            sb.subst_rxtainted = rxtainted;
            sb.subst_iters = 0;
            sb.subst_maxiters = maxiters;
            sb.subst_oldsave = oldsave;
            sb.subst_orig = orig;
            sb.subst_dstr = result;
            sb.subst_targ = targ;
            sb.subst_s = s;
            sb.subst_m = orig;
            sb.subst_strend = strend;
            sb.subst_rxres = nullptr;
            // The context holds its own reference, because the op's pattern may be swapped while
            // the replacement runs.
            sb.subst_rx = SvREFCNT_inc(rx);
            // The first match is already made. It is saved for the first visit of
            // Zarn_pp_substcont, which sees subst_iters at 0 and uses it without matching again.
            Zarn_rxres_save(&sb.subst_rxres, rx);
            return op->pmreplroot;
        }

        // Copy: the result is built piece by piece and handed to the target.
        const bool upgrade_pieces = rep.utf8 && !do_utf8;
        I32 iters = 0;
        for (;;) {
            if (iters++ > maxiters) Zarn_croak("Substitution loop");
            // The last match may have made a private copy, and offsets are applied to orig below,
            // so the pointers are moved first.
            S_follow_copy(rx, orig, s, strend);
            char* m = orig + r->offs[0].start;
            // This call matters even for an empty piece: with upgrade_pieces set it converts the
            // result to UTF-8 before the replacement's raw UTF-8 bytes are appended.
            S_cat(result, s, static_cast<STRLEN>(m - s), upgrade_pieces);
            Zarn_sv_catpvn_flags(result, rep.text, rep.len, 0);
            s = orig + r->offs[0].end;
            // After an empty match s equals m, so the minimum end passed is 1 and not 0, which
            // keeps the same empty match from being found again.
            if (!global ||
                !r->engine->exec(rx, s, strend, orig, s == m, targ, nullptr,
                                 r_flags | EXEC_IGNORE_POS | EXEC_NOT_FIRST))
                break;
            rxtainted |= S_taint_of_match(rx);
        }
        S_cat(result, s, static_cast<STRLEN>(strend - s), upgrade_pieces);
        // Read before the buffer is handed over, since S_take_buffer clears the result's flags.
        const bool result_utf8 = rep.utf8 || ppb::is_utf8_text(result);
        S_take_buffer(targ, result);
        if (rxtainted & SUBST_PATTERN_TAINTED) ZN_tainted = true;
        S_push(Zarn_sv_2mortal(Zarn_newSViv(iters)));
        if (result_utf8)
            SvUTF8_on(targ);
        else
            SvUTF8_off(targ);
        S_finish_target(targ, rxtainted);
        Zarn_leave_scope(oldsave);
        return ZN_op->next;
    }
}

// ---------------------------------------------------------------- one visit per replacement
namespace {

// The substitution context on top of the context stack.  Looked up again
// after anything that may run script code (and so grow the context stack).
inline struct cx_subst& S_top_subst() {
    return ZN_curstackinfo->contexts[ZN_curstackinfo->context_ix].cx_u.sbst;
}

// Appends the rest of the subject and hands the result to the target;
// pushes the number of replacements and pops the substitution context.
OP* S_substcont_finish(PMOP* pm, const char* tail) {
    struct cx_subst& sb = S_top_subst();
    SV* const targ = sb.subst_targ;
    SV* const dstr = sb.subst_dstr;
    // The tail is in the target's encoding. If a replacement has turned the result into UTF-8
    // while the target is still bytes, the tail must be converted.
    const bool upgrade = ppb::is_utf8_text(dstr) && !SvUTF8(targ);
    S_cat(dstr, tail, static_cast<STRLEN>(sb.subst_strend - tail), upgrade);
    const bool result_utf8 = ppb::is_utf8_text(dstr);
    S_take_buffer(targ, dstr);
    if (result_utf8) SvUTF8_on(targ);

    const U16 rxtainted = sb.subst_rxtainted;
    // The first visit counts but appends nothing. Two replacements take three visits, so 3 - 1 = 2
    // is pushed.
    const I32 replacements = sb.subst_iters - 1;
    const I32 oldsave = sb.subst_oldsave;
    if (rxtainted & SUBST_PATTERN_TAINTED) ZN_tainted = true;
    S_push(Zarn_sv_2mortal(Zarn_newSViv(replacements)));
    S_finish_target(targ, rxtainted);

    // Frees the emptied result along with anything else saved since the substitution began.
    Zarn_leave_scope(oldsave);
    // The context goes first, so that a failure below cannot free it twice.
    struct cx_subst& top = ZN_curstackinfo->contexts[ZN_curstackinfo->context_ix--].cx_u.sbst;
    // The match state was restored on entry to this visit, so the block owns no copy now and the
    // regexp keeps its captures.
    S_rxres_free(&top.subst_rxres);
    REGEXP* held = top.subst_rx;
    top.subst_rx = nullptr;
    SvREFCNT_dec(held);
    return pm->next;
}

}  // namespace

extern "C" OP* Zarn_pp_substcont(void) {
    PMOP* const pm = cPMOPx(cLOGOPx(ZN_op)->other);
    REGEXP* const rx = S_top_subst().subst_rx;
    SV* const targ = S_top_subst().subst_targ;

    // The replacement may have put another regexp into this op. The one this substitution started
    // with is put back, and its count is raised before the old one is released.
    if (pm->pmpattern != rx) {
        REGEXP* old = pm->pmpattern;
        pm->pmpattern = SvREFCNT_inc(rx);
        SvREFCNT_dec(old);
    }
    // Must come before captures are read or the next match is run, as the replacement may itself
    // have matched with this regexp.
    S_rxres_restore(&S_top_subst().subst_rxres, rx);
    regexp_set_match_utf8(rx, ppb::is_utf8_text(targ));
    XPVREGEXP* const r = RxBODY(rx);

    // On later visits the stack top holds the value the replacement produced, which is appended
    // before looking for the next match. The first visit skips all this.
    if (S_top_subst().subst_iters++) {
        {
            struct cx_subst& sb = S_top_subst();
            if (sb.subst_iters > sb.subst_maxiters) Zarn_croak("Substitution loop");
            SV* value = *ZN_stack_sp;
            if (!(sb.subst_rxtainted & SUBST_DATA_TAINTED) && SvMAGICAL(value) && Zarn_sv_tainted(value))
                sb.subst_rxtainted |= SUBST_DATA_TAINTED;
            // The value is popped after the append, so it stays on the stack while its get magic
            // runs; that magic can run code, hence the fresh lookup below.
            Zarn_sv_catsv_flags(sb.subst_dstr, value, SV_GMAGIC);
            --ZN_stack_sp;
        }
        struct cx_subst& sb = S_top_subst();
        // Step back over what a \G pattern may look at before its position.
        const I64 from = static_cast<I64>(sb.subst_s - sb.subst_orig) - r->gpos_offset;
        if (from < 0) return S_substcont_finish(pm, sb.subst_s);
        char* const s = sb.subst_orig + from;
        if (sb.cx_type & CXp_ONCE) return S_substcont_finish(pm, s);
        // With no \G offset this is 1 after an empty match and 0 otherwise, so a subject such as
        // "abc" is not matched emptily at the same place twice.
        const I32 minend = static_cast<I32>((s == sb.subst_m) + r->gpos_offset);
        // A copy is requested unless the first match was already told to make one.
        const U32 flags = EXEC_IGNORE_POS | EXEC_NOT_FIRST |
                          (sb.subst_rflags & EXEC_COPY_SUBJECT ? 0 : EXEC_COPY_SUBJECT);
        if (!r->engine->exec(rx, s, sb.subst_strend, sb.subst_orig, minend, targ, nullptr, flags))
            return S_substcont_finish(pm, s);
        S_top_subst().subst_rxtainted |= S_taint_of_match(rx);
    }

    struct cx_subst& sb = S_top_subst();
    SV* const dstr = sb.subst_dstr;
    char* orig = sb.subst_orig;
    char* s = sb.subst_s;
    char* strend = sb.subst_strend;
    // Moved pointers are stored back, so the context and the next visit work on the engine's copy
    // from now on.
    S_follow_copy(rx, orig, s, strend);
    sb.subst_orig = orig;
    sb.subst_s = s;
    sb.subst_strend = strend;

    char* const m = orig + r->offs[0].start;
    sb.subst_m = m;
    // The next visit resumes after this match, while the local s still marks the end of the
    // previous one; the text between s and m is copied unchanged.
    sb.subst_s = orig + r->offs[0].end;
    if (m > s) S_cat(dstr, s, static_cast<STRLEN>(m - s), ppb::is_utf8_text(dstr) && !SvUTF8(targ));

    if (SvTYPE(targ) < SVt_PVMG) Zarn_sv_upgrade(targ, SVt_PVMG);
    // The match start is recorded as the target's position, which is what pos() consults, so the
    // replacement can see where it is. Existing magic is reused.
    MAGIC* mg = Zarn_mg_find(targ, ZARN_MAGIC_regex_global);
    if (!mg) mg = Zarn_sv_magicext(targ, nullptr, ZARN_MAGIC_regex_global, &ZN_vtbl_mglob, nullptr, 0);
    mg->mg_len = static_cast<I32>(m - orig);

    // The state is parked again before the replacement runs; its last value is then picked up from
    // the stack when this step runs again.
    Zarn_rxres_save(&S_top_subst().subst_rxres, rx);
    return pm->pmreplstart;
}
