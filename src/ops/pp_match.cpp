// Run functions of the pattern operators other than substitution and
// split: m//, qr//, the pattern operand of split, run-time pattern
// compilation, pos, study and reset.  Every call into a pattern engine
// goes through the table recorded in the compiled pattern.
#include <algorithm>
#include <cstring>

#include "compile/cop.h"
#include "value/gv.h"
#include "value/hv.h"
#include "value/mg.h"
#include "base/zarn_types.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/overload.h"
#include "vm/scope.h"
#include "vm/context.h"
#include "base/util.h"
#include "value/utf8.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "vm/run.h"
#include "regex/regexp.h"
#include "opnames.h"
#include "ops/pp.h"

extern "C" {
// Indexed by byte value: the offset of that byte's first occurrence in the studied scalar, or -1
// when the scalar does not hold it.
I32* ZN_screamfirst = nullptr;
// Indexed by offset: the distance to the next occurrence of the same byte. A value of zero or less
// ends the chain.
I32* ZN_screamnext = nullptr;
// Number of entries ZN_screamnext has room for. It is -1 until S_size_study_tables allocates both
// tables, and that value selects the first allocation there.
I32 ZN_maxscream = -1;
// Counted reference to the scalar the tables describe. There is one set of tables, so studying
// another scalar takes the SVp_SCREAM flag from this one.
SV* ZN_lastscream = nullptr;
}

namespace {

inline OP* S_push(SV* sv) {
    SV** sp = stack_extend(ZN_stack_sp, 1);
    *++sp = sv;
    ZN_stack_sp = sp;
    return ZN_op->next;
}

// $_, made when its glob has no scalar yet.
inline SV* S_default_subject() {
    if (!GvSV(ZN_defgv)) Zarn_gv_add_by_type(ZN_defgv, SVt_NULL);
    return GvSV(ZN_defgv);
}

// The type is tested first because a body below SVt_PVMG has no magic chain to read.
inline MAGIC* S_pos_magic(SV* sv) {
    return SvTYPE(sv) >= SVt_PVMG && SvMAGIC(sv) ? Zarn_mg_find(sv, ZARN_MAGIC_regex_global) : nullptr;
}

// The subject's position magic, added (with no position) when missing.
MAGIC* S_pos_magic_add(SV* sv) {
    if (MAGIC* mg = S_pos_magic(sv)) return mg;
    // A length of -1 means "no position", the same value a failed /g match writes back.
    return Zarn_sv_magicext(sv, nullptr, ZARN_MAGIC_regex_global, &ZN_vtbl_mglob, nullptr, -1);
}

// pos() after a successful /g match: the end of the whole match.
void S_update_pos(SV* targ, const REGEXP* rx) {
    // Positions are kept as byte offsets; Zarn_pp_pos turns them into characters when asked.
    MAGIC* mg = S_pos_magic_add(targ);
    const XPVREGEXP* r = RxBODY(rx);
    const capture_span whole = r->offs[0];
    if (whole.start == -1) return;
    mg->mg_len = whole.end;
    // An empty match sets MGf_MINMATCH so that the next /g must end further on. With gpos_offset
    // 0, a match from 3 to 3 sets it and one from 3 to 5 clears it.
    if (static_cast<I64>(whole.start) + r->gpos_offset == whole.end)
        mg->mg_flags |= MGf_MINMATCH;
    else
        mg->mg_flags &= ~MGf_MINMATCH;
}

inline bool S_zero_length(const XPVREGEXP* r) {
    return r->offs[0].start != -1 && static_cast<I64>(r->offs[0].start) + r->gpos_offset == r->offs[0].end;
}

// True when a match lies beyond the previous one of a list-context /g.
inline bool S_advances(const capture_span& match, const capture_span& previous) {
    // With a previous match of 2 to 5, a match of 3 to 5 or 1 to 6 advances, while 2 to 5 again or
    // 1 to 5 does not.
    return match.end > previous.end || (match.end == previous.end && match.start > previous.start);
}

// A failure before the engine ran: nothing in list context, else no.
inline OP* S_quick_fail(I32 gimme) {
    // This path does not go through no_match, so pos() keeps its value even for a /g without /c.
    if (gimme == G_ARRAY) return ZN_op->next;
    return S_push(&ZN_sv_no);
}

// Pushes the captures of one match (or the whole match for a /g match
// without groups) as new mortals.
void S_push_captures(const XPVREGEXP* r, const char* truebase, const char* strend, bool global,
                     bool utf8_subject) {
    const U32 n = r->capture_count;
    // A /g match without groups yields span 0, the whole match. With two groups, spans 1 and 2 are
    // pushed. Without /g and without groups nothing is pushed, and the caller supplies the true
    // value.
    const U32 first = global && n == 0 ? 0 : 1;
    SV** sp = stack_extend(ZN_stack_sp, static_cast<SSize_t>(n) + 1);
    // Room for all the mortals is made in one step before the loop, as is the room on the value
    // stack.
    if (ZN_tmps_ix + static_cast<I64>(n) + 1 >= ZN_tmps_max) Zarn_tmps_grow(static_cast<I32>(n) + 1);
    for (U32 i = first; i <= n; ++i) {
        SV* value = Zarn_sv_newmortal();
        *++sp = value;
        const capture_span span = r->offs[i];
        // A group that took no part in the match leaves its new mortal undefined, so the list
        // still has one value per group and later groups keep their places.
        if (span.start == -1 || span.end == -1) continue;
        const I64 length = static_cast<I64>(span.end) - span.start;
        // Offsets that fall outside the subject would copy foreign memory, so they stop the
        // program. The stack pointer is stored first because the loop works on a local copy.
        if (span.start < 0 || span.end < 0 || length < 0 || truebase + span.start + length > strend) {
            ZN_stack_sp = sp;
            Zarn_croak("panic: pp_match start/end pointers");
        }
        const char* p = truebase + span.start;
        Zarn_sv_setpvn(value, p, static_cast<STRLEN>(length));
        // The flag is set only when the captured bytes are well-formed UTF-8 by themselves,
        // whatever the subject's own flag says.
        if (utf8_subject && Zarn_is_utf8_string(reinterpret_cast<const U8*>(p), static_cast<STRLEN>(length)))
            SvUTF8_on(value);
    }
    ZN_stack_sp = sp;
}

}  // namespace

// ---------------------------------------------------------------- m//
extern "C" OP* Zarn_pp_match(void) {
    PMOP* const op = cPMOPx(ZN_op);  // the /g, /c and ?? flags are always this op's
    const I32 gimme = pp_gimme_want();
    // The savestack level at entry. The exits after the search unwind to it, which undoes whatever
    // was saved during the match.
    const I32 oldsave = ZN_savestack_ix;

    SV* targ;
    if (op->flags & OPf_STACKED) {
        targ = *ZN_stack_sp--;
    } else {
        targ = op->op_private & OPpTARGET_MY ? ZN_curpad[op->targ] : S_default_subject();
        // Nothing was popped in this case, so a slot for the scalar result is reserved here.
        ZN_stack_sp = stack_extend(ZN_stack_sp, 1);
    }

    PMOP* pm = op;
    REGEXP* rx = pm->pmpattern;
    STRLEN len = 0;
    // When Zarn_pp_regcomp installs a copy of a compiled pattern it has already run the subject's
    // get magic. Reading such a subject with flags 0 avoids a second fetch of a tied value.
    char* truebase = RxBODY(rx)->parent_pattern ? SvPV_flags(targ, len, 0) : SvPV(targ, len);
    if (!truebase) Zarn_croak("panic: pp_match");
    char* strend = truebase + len;

    // Taint is gathered before the global flag is cleared, and is raised again only after a
    // successful match.
    const bool rxtainted =
        (RxBODY(rx)->extflags & RXf_TAINTED) || (ZN_tainted && (op->pmflags & PMf_RETAINT));
    ZN_tainted = false;

    const bool utf8_subject = ppb::is_utf8_text(targ);
    regexp_set_match_utf8(rx, utf8_subject);

    // A pattern with PMf_ONCE sets PMf_USED at its first success and from then on fails here.
    if (op->pmflags & PMf_USED) return S_quick_fail(gimme);

    // An empty pattern stands for the last one that matched: after a successful /b/, an empty m//
    // searches for b again. Only the pattern is borrowed; /g and /c still come from op. The UTF-8
    // state has to be set again because rx is now another pattern.
    if (regexp_pattern_len(rx) <= 0 && ZN_curpm && ZN_curpm->pmpattern) {
        pm = ZN_curpm;
        rx = pm->pmpattern;
        regexp_set_match_utf8(rx, utf8_subject);
    }
    XPVREGEXP* const r = RxBODY(rx);
    // A character takes at least one byte, so a subject with fewer bytes than minlen cannot match
    // and the engine is not started.
    if (r->minlen > static_cast<I32>(len)) return S_quick_fail(gimme);

    const bool global = (op->pmflags & PMf_GLOBAL) != 0;
    U32 r_flags = EXEC_CHECKED;
    I32 minend = 0;
    bool take_minend = true;  // false: the first pass keeps the minimum end from pos()
    void* gpos_data = nullptr;
    if (global) {
        // A start of -1 tells the loop below that there is no previous end to continue from, so
        // the search begins at the start of the subject.
        r->offs[0].start = -1;
        if (MAGIC* mg = S_pos_magic(targ); mg && mg->mg_len >= 0) {
            const I32 pos = mg->mg_len;
            if (!(r->extflags & RXf_GPOS_SEEN)) {
                // pos() is entered as if a previous match had ended there; the loop derives its
                // start from that span.
                r->offs[0].start = r->offs[0].end = pos;
            } else if (r->extflags & RXf_ANCH_GPOS) {
                r->offs[0].start = r->offs[0].end = pos;
                r_flags |= EXEC_IGNORE_POS;
            } else if (r->extflags & RXf_GPOS_FLOAT) {
                // Where \G floats, the position is handed to the engine through the pointer
                // argument. The span stays at -1, so the search still begins at the start of the
                // subject.
                gpos_data = reinterpret_cast<void*>(static_cast<uintptr_t>(pos));
            } else {
                r->offs[0].start = r->offs[0].end = pos;
            }
            // The minimum end is counted from the search start. With pos 3, gpos_offset 0 and an
            // empty previous match it is 1, so the next match must end at 4 or later and cannot be
            // the same empty one.
            minend = mg->mg_flags & MGf_MINMATCH ? static_cast<I32>(r->gpos_offset + 1) : 0;
            take_minend = false;
        }
    }

    // A subject with get magic (a tied value) gets a new buffer at every
    // read, pos() included, and the text of a reference or a glob is made
    // for this statement only: the match keeps its own copy of the text.
    const bool volatile_subject = SvGMAGICAL(targ) || !Zarn_reg_owns_text(targ, truebase, len);
    // Captures read later need text that outlives the subject: a temporary may be gone by then,
    // and a non-global match with groups must not see later changes to the variable.
    if ((!global && r->capture_count) || SvTEMP(targ) || ZN_sawampersand || volatile_subject ||
        (r->extflags & (RXf_EVAL_SEEN | RXf_PMf_KEEPCOPY)))
        r_flags |= EXEC_COPY_SUBJECT;
    if ((SvFLAGS(targ) & (SVp_SCREAM | SVp_POK)) == (SVp_SCREAM | SVp_POK)) r_flags |= EXEC_STUDIED;
    if (char* text = Zarn_reg_subject_text(rx, truebase, len); text != truebase) {
        // Both ends move together, because all offsets in the pattern are relative to truebase.
        truebase = text;
        strend = text + len;
        r_flags &= ~EXEC_STUDIED;  // the study tables index the subject, not the copy
    }

    bool had_zerolen = false;
    bool have_previous = false;
    I32 minend_extra = 0;
    capture_span previous{-1, -1};
    // One pass per match. Scalar context and a list match without /g leave after the first
    // success. A list /g goes round until the search fails, and no_match then returns the values
    // pushed so far.
    for (;;) {
        char* s = truebase;
        if (global && r->offs[0].start != -1) {
            // The search starts where a \G after the start of the pattern
            // would stand at the previous end, but not before the subject.
            const I64 previous_end = r->offs[0].end;
            // With a previous end of 5 and gpos_offset 2 the search starts at 3 with a minimum end
            // of 2, which is again offset 5. After an empty match the minimum is 3.
            const I64 start = std::max<I64>(previous_end - r->gpos_offset, 0);
            if (start + r->minlen > static_cast<I64>(len)) goto no_match;
            s = truebase + start;
            // The next match ends no earlier than the previous one (later,
            // when that one was empty).
            if (take_minend) minend = static_cast<I32>(previous_end - start) + (had_zerolen ? 1 : 0) + minend_extra;
            // The minimum taken from pos() applies to the first pass; from the second on it is
            // computed from the previous match.
            take_minend = true;
        }

        {
            bool intuit_alone = false;
            // The engine's intuit step looks for a likely start, and a null result rules out a
            // match. It is used only when pattern and subject agree about UTF-8, since it compares
            // their bytes.
            if ((r->extflags & (RXf_USE_INTUIT_NOML | RXf_USE_INTUIT_ML)) &&
                utf8_subject == SvUTF8(rx)) {
                ZN_reg_state.bostr = truebase;
                s = r->engine->intuit(rx, targ, s, strend, r_flags, nullptr);
                if (!s) goto no_match;
                // If the text intuit checks is the whole pattern, its hit is the match and exec
                // can be skipped. That holds only when nobody needs a copy of the subject, because
                // this shortcut does not make one for a volatile value or for ZN_sawampersand.
                intuit_alone = (r->extflags & RXf_CHECK_ALL) && !ZN_sawampersand &&
                               !(r->extflags & RXf_PMf_KEEPCOPY) &&
                               ((r->extflags & RXf_NOSCAN) || !(r->extflags & RXf_INTUIT_TAIL) ||
                                !(r_flags & EXEC_STUDIED)) &&
                               !SvROK(targ) && !volatile_subject;
            }
            if (!intuit_alone && !r->engine->exec(rx, s, strend, truebase, minend, targ, gpos_data, r_flags))
                goto no_match;

            // Set on success only, so after a failed match the captures and the empty pattern
            // still refer to the last pattern that matched.
            ZN_curpm = pm;
            if (op->pmflags & PMf_ONCE) op->pmflags |= PMf_USED;
            if (rxtainted) r->extflags |= RXf_TAINTED_SEEN;
            if (r->extflags & RXf_TAINTED_SEEN) ZN_tainted = true;

            if (intuit_alone) {
                // RXf_COPY_DONE means the pattern owns subbeg. The old copy is freed and the flag
                // cleared before subbeg is pointed elsewhere; otherwise the subject's own buffer
                // could be freed later.
                if (r->extflags & RXf_COPY_DONE) Zarn_safesysfree(r->subbeg);
                r->extflags &= ~RXf_COPY_DONE;
                r->subbeg = nullptr;
                const I32 start = static_cast<I32>(s - truebase);
                if (global) {
                    r->subbeg = truebase;
                    r->offs[0].start = start;
                    // The match length is counted in characters here. Three characters of two
                    // bytes each put the end six bytes after the start, so UTF-8 text has to be
                    // hopped over.
                    const char* end = r->extflags & RXf_MATCH_UTF8
                                          ? reinterpret_cast<char*>(Zarn_utf8_hop(
                                                reinterpret_cast<U8*>(s), r->min_match_length))
                                          : s + r->min_match_length;
                    r->offs[0].end = static_cast<I32>(end - truebase);
                    r->sublen = static_cast<I32>(len);
                    Zarn_reg_note_subject(rx, targ);
                } else {
                    if (ZN_sawampersand || (r->extflags & RXf_PMf_KEEPCOPY)) {
                        r->subbeg = Zarn_savepvn(truebase, static_cast<I32>(len));
                        r->sublen = static_cast<I32>(len);
                        r->extflags |= RXf_COPY_DONE;
                    }
                    r->offs[0].start = start;
                    r->offs[0].end = start + r->min_match_length;
                    r->capture_count = r->lastparen = r->lastcloseparen = 0;
                    Zarn_leave_scope(oldsave);
                    return S_push(&ZN_sv_yes);
                }
            }
        }

        if (gimme == G_ARRAY && global) {
            // Each match of the list must lie beyond the one before (it ends
            // later, or at the same end starts later): a pattern whose \G is
            // not at its start restarts before the previous end, and could
            // otherwise find the same match again and again.  One that does
            // not is searched for again, now ending one further on.
            const capture_span whole = r->offs[0];
            if (have_previous && !S_advances(whole, previous)) {
                if (static_cast<I64>(previous.end) + minend_extra >= static_cast<I64>(len)) goto no_match;
                // The span is put back so that the next pass computes the same start, with a
                // minimum end one greater. With a previous end of 5, the retry must end at 6 or
                // later. The test above stops this at the end of the subject.
                r->offs[0] = previous;
                ++minend_extra;
                continue;
            }
            previous = whole;
            have_previous = true;
            minend_extra = 0;
        }
        if (gimme == G_ARRAY) {
            S_push_captures(r, truebase, strend, global, utf8_subject);
            if (global) {
                // Without /c the final failure clears pos() anyway, so only a /gc list match
                // records it after each match.
                if (op->pmflags & PMf_CONTINUE) S_update_pos(targ, rx);
                had_zerolen = S_zero_length(r);
                // From the second match on, the search continues from the recorded span instead of
                // the subject's position magic.
                r_flags |= EXEC_IGNORE_POS | EXEC_NOT_FIRST;
                continue;
            }
            // A successful list match without groups returns a single true value, so it can be
            // told from a failure, which returns an empty list.
            if (r->capture_count == 0) S_push(&ZN_sv_yes);
            Zarn_leave_scope(oldsave);
            return ZN_op->next;
        }
        if (global) S_update_pos(targ, rx);
        Zarn_leave_scope(oldsave);
        return S_push(&ZN_sv_yes);
    }

no_match:
    // A failed /g starts over next time unless /c asks to keep the position. Magic is not added
    // just to clear it.
    if (global && !(op->pmflags & PMf_CONTINUE))
        if (MAGIC* mg = S_pos_magic(targ)) mg->mg_len = -1;
    Zarn_leave_scope(oldsave);
    if (gimme == G_ARRAY) return ZN_op->next;
    return S_push(&ZN_sv_no);
}

// ---------------------------------------------------------------- qr//
extern "C" OP* Zarn_pp_qr(void) {
    REGEXP* rx = cPMOPx(ZN_op)->pmpattern;
    const reg_engine* engine = RxBODY(rx)->engine;
    // The caller owns the returned package name: it is released below once the reference is
    // blessed.
    SV* pkg = engine && engine->qr_package ? engine->qr_package(rx) : nullptr;

    SV* rv = Zarn_sv_newmortal();
    Zarn_sv_upgrade(rv, SVt_IV);
    // The reference holds a copy, not the op's own pattern, so blessing or matching through it
    // leaves the op's pattern alone.
    SvRV(rv) = Zarn_reg_temp_copy(nullptr, rx);
    SvROK_on(rv);

    if (pkg) {
        STRLEN n = 0;
        const char* name = SvPV(pkg, n);
        HV* stash = Zarn_gv_stashpvn(name, static_cast<U32>(n), GV_ADD | (SvUTF8(pkg) ? GVFETCH_UTF8 : 0));
        Zarn_sv_bless(rv, stash);
        SvREFCNT_dec(pkg);
    }
    if ((RxBODY(rx)->extflags & RXf_TAINTED) && ZN_tainting) Zarn_sv_taint(rv);
    return S_push(rv);
}

// ---------------------------------------------------------------- split's pattern operand
extern "C" OP* Zarn_pp_pushre(void) { return S_push(reinterpret_cast<SV*>(ZN_op)); }

// ---------------------------------------------------------------- run-time compilation
extern "C" OP* Zarn_pp_regcreset(void) {
    ZN_reginterp_cnt = 0;
    // Cleared before the pattern's operands are evaluated, so that the taint Zarn_pp_regcomp finds
    // comes from them.
    ZN_tainted = false;
    return ZN_op->next;
}

namespace {

// A reference to an object with overloading goes through its qr method;
// the result must be a compiled pattern (or a reference to one).
SV* S_through_qr_overload(SV* sv) {
    // A value without overloading, or whose class gives no qr result, is returned unchanged and
    // goes on as ordinary text or as a pattern.
    if (!SvAMAGIC(sv)) return sv;
    SV* result = Zarn_amagic_call(sv, &ZN_sv_undef, AMG_REGEXP, OVL_UNARY);
    if (!result) return sv;
    if (SvROK(result)) result = SvRV(result);
    if (SvTYPE(result) != SVt_REGEXP) Zarn_croak("Overloaded qr did not return a REGEXP");
    return result;
}

// The pieces of an interpolated pattern joined into the op's pad target.
SV* S_join_pieces() {
    const I32 markix = pop_mark();
    SV** const sp = ZN_stack_sp;  // the pieces stay put while overloads may run
    SV* joined = ZN_curpad[ZN_op->targ];
    Zarn_sv_setpvn(joined, "", 0);
    for (SV** item = ZN_stack_base + markix + 1; item <= sp; ++item) {
        SV* piece = *item;
        // A zero generation means no overloading is in use, and the pieces are then simply
        // appended.
        if (ZN_amagic_generation) {
            piece = S_through_qr_overload(piece);
            if (SvAMAGIC(joined) || SvAMAGIC(piece)) {
                // An overloaded concatenation may return an object. It is copied into the target,
                // so the next piece can meet the overloading of the joined value itself.
                if (SV* result = Zarn_amagic_call(joined, piece, AMG_CONCAT_ASSIGN, OVL_ASSIGN)) {
                    Zarn_sv_setsv_flags(joined, result, SV_COPY_STD);
                    continue;
                }
            }
        }
        Zarn_sv_catsv_flags(joined, piece, SV_GMAGIC);
    }
    ZN_stack_sp = ZN_stack_base + markix;
    return joined;
}

// Runs the get magic of the subject a match op will look at.
void S_subject_get_magic(PMOP* pm) {
    SV* subject;
    // The pattern operand has been popped by now, so the top of the stack is the subject.
    if (pm->flags & OPf_STACKED)
        subject = *ZN_stack_sp;
    else if (pm->op_private & OPpTARGET_MY)
        subject = ZN_curpad[pm->targ];
    else
        subject = GvSV(ZN_defgv);
    if (!subject) return;
    const bool was_tainted = ZN_tainted;
    SvGETMAGIC(subject);
    // Taint picked up from the subject is dropped, because the caller is about to mark the pattern
    // by ZN_tainted.
    ZN_tainted = was_tainted;
}

// The engine named by "regcomp" in the running statement's hints, or null.
const reg_engine* S_hinted_engine() {
    if (!ZN_curcop) return nullptr;
    SV* value = Zarn_refcounted_he_fetch(ZN_curcop->hints_hash, nullptr, "regcomp", 7, 0, 0);
    // The hint stores the engine table's address as an integer; a missing, non-integer or zero
    // value selects the built-in compiler.
    if (!value || !SvIOK(value) || SvIVX(value) == 0) return nullptr;
    return reinterpret_cast<const reg_engine*>(SvIVX(value));
}

inline bool S_same_text(const REGEXP* rx, const char* text, STRLEN len) {
    const I64 have = regexp_pattern_len(rx);
    if (have < 0 || static_cast<STRLEN>(have) != len) return false;
    // The stored string has a prefix before the pattern's own text, so the comparison starts after
    // it.
    return len == 0 || std::memcmp(SvPVX_const(rx) + RxPREFIX_LEN(rx), text, len) == 0;
}

// Compiles only when the text differs from that of the current pattern, so a loop whose variables
// keep their values compiles once. Undefined counts as empty text.
void S_compile_text(PMOP* pm, SV* value) {
    SvGETMAGIC(value);
    STRLEN len = 0;
    const char* text = SvOK(value) ? SvPV_flags(value, len, 0) : "";
    if (!text) text = "";
    REGEXP* old = pm->pmpattern;
    if (old && S_same_text(old, text, len)) return;

    const reg_engine* engine = nullptr;
    if (old) {
        // A recompiled pattern stays with the engine that made the old one; the hints are
        // consulted only for the first.
        engine = RxBODY(old)->engine;
        // The op lets go of the pattern before it is released, so if the compiler below dies, the
        // op holds null and not a freed pattern.
        pm->pmpattern = nullptr;
        SvREFCNT_dec(old);
    } else {
        engine = S_hinted_engine();
    }
    // Raised for this one compilation and set back to 0 right after it.
    if (ZN_op->flags & OPf_SPECIAL) ZN_reginterp_cnt = I32_MAX;
    SV* pattern = value;
    // Under byte semantics the same bytes are compiled from a temporary without the UTF-8 flag,
    // leaving the operand untouched.
    if (SvUTF8(value) && IN_BYTES()) pattern = Zarn_newSVpvn_flags(text, len, SVs_TEMP);
    const U32 flags = pm->pmflags & PMf_COMPILETIME;
    pm->pmpattern = engine ? engine->comp(pattern, flags) : Zarn_pregcomp(pattern, flags);
    ZN_reginterp_cnt = 0;
}

}  // namespace

// Prepares the pattern of the op in "other". A compiled pattern is copied in without recompiling,
// and anything else is treated as text. With OPf_STACKED the operand is a marked list of pieces,
// otherwise one value.
extern "C" OP* Zarn_pp_regcomp(void) {
    OP* const self = ZN_op;
    PMOP* pm = cPMOPx(cLOGOPx(self)->other);

    SV* value;
    if (self->flags & OPf_STACKED) {
        value = S_join_pieces();
        SvSETMAGIC(value);
    } else {
        value = *ZN_stack_sp--;
        value = S_through_qr_overload(value);
    }

    REGEXP* re = nullptr;
    if (SvROK(value) && SvTYPE(SvRV(value)) == SVt_REGEXP)
        re = SvRV(value);
    else if (SvTYPE(value) == SVt_REGEXP)
        re = value;
    if (re) {
        if (OpTYPE(pm) == OP_MATCH) S_subject_get_magic(pm);
        REGEXP* old = pm->pmpattern;
        pm->pmpattern = Zarn_reg_temp_copy(nullptr, re);
        // Released after the copy is taken, in case the old pattern was what kept re alive.
        SvREFCNT_dec(old);
    } else {
        S_compile_text(pm, value);
    }

    if (ZN_tainting && pm->pmpattern) {
        if (ZN_tainted)
            RxBODY(pm->pmpattern)->extflags |= RXf_TAINTED;
        else
            RxBODY(pm->pmpattern)->extflags &= ~RXf_TAINTED;
    }

    PMOP* keeper = pm;
    // An empty pattern will be replaced by ZN_curpm at match time, so that op's flags decide.
    if (pm->pmpattern && regexp_pattern_len(pm->pmpattern) <= 0 && ZN_curpm) keeper = ZN_curpm;
    if (keeper->pmflags & PMf_KEEP) {
        keeper->op_private &= ~OPpRUNTIME;
        // PMf_KEEP freezes the pattern: the first child now leads straight to the op after this
        // one, so later runs through it do not compile again.
        cLOGOPx(self)->first->next = self->next;
    }
    return self->next;
}

// ---------------------------------------------------------------- pos
extern "C" OP* Zarn_pp_pos(void) {
    OP* const o = ZN_op;
    SV** sp = ZN_stack_sp;
    SV* sv = *sp;
    SV* targ = ZN_curpad[o->targ];

    if ((o->flags & OPf_MOD) || ((o->op_private & OPpMAYBE_LVSUB) && Zarn_is_lvalue_sub())) {
        // Used as an lvalue, pos returns a proxy whose magic refers to the scalar. The proxy is
        // the op's pad target, so it is upgraded once and reused by later runs.
        if (SvTYPE(targ) < SVt_PVLV) {
            Zarn_sv_upgrade(targ, SVt_PVLV);
            Zarn_sv_magic(targ, nullptr, ZARN_MAGIC_pos, nullptr, 0);
        }
        LvTYPE(targ) = ZARN_MAGIC_pos;
        if (LvTARG(targ) != sv) {
            SV* previous = LvTARG(targ);
            // The new scalar is counted before the old one is released, as releasing may free it.
            LvTARG(targ) = SvREFCNT_inc(sv);
            SvREFCNT_dec(previous);
        }
        *sp = targ;
        return o->next;
    }

    MAGIC* mg = S_pos_magic(sv);
    if (!mg || mg->mg_len < 0) {
        *sp = &ZN_sv_undef;
        return o->next;
    }
    I32 pos = mg->mg_len;
    // Bytes become characters: after one two-byte character the stored offset 2 is reported as 1.
    if (ppb::is_utf8_text(sv)) Zarn_sv_pos_b2u(sv, &pos);
    Zarn_sv_setiv(targ, pp_iv_add(pos, pp_array_base()));
    SvSETMAGIC(targ);
    *sp = targ;
    return o->next;
}

// ---------------------------------------------------------------- study
namespace {

// A length as the study tables count it: a signed 32-bit number.
inline I32 S_study_len(STRLEN len) { return static_cast<I32>(static_cast<U32>(len)); }

// The first allocation adds 80 entries and later ones a quarter: length 100 gives 180, and a later
// 200 gives 250. Shorter scalars reuse the tables as they are.
void S_size_study_tables(I32 len) {
    if (len <= ZN_maxscream) return;
    const I64 want = ZN_maxscream < 0 ? static_cast<I64>(len) + 80 : static_cast<I64>(len) + len / 4;
    if (want > I32_MAX) Zarn_croak("%s", ZN_memory_wrap);
    if (ZN_maxscream < 0) {
        ZN_screamfirst = zarn_new_array<I32>(256);
        ZN_screamnext = zarn_new_array<I32>(static_cast<size_t>(want));
    } else {
        ZN_screamnext = zarn_renew_array(ZN_screamnext, static_cast<size_t>(want));
    }
    ZN_maxscream = static_cast<I32>(want);
}

}  // namespace

extern "C" OP* Zarn_pp_study(void) {
    SV** sp = ZN_stack_sp;
    SV* sv = *sp;
    constexpr U32 studied = SVp_SCREAM | SVp_POK;
    // The flag must still be set as well, since the same scalar without it has to be studied
    // again.
    if (sv == ZN_lastscream && (SvFLAGS(sv) & studied) == studied) {
        *sp = &ZN_sv_yes;
        return ZN_op->next;
    }
    STRLEN len = 0;
    SvPV(sv, len);
    // A length of 2^31 or more turns negative in S_study_len and is refused here with the empty
    // string.
    if (S_study_len(len) <= 0 || !SvPOK(sv) || SvUTF8(sv)) {
        *sp = &ZN_sv_no;
        return ZN_op->next;
    }

    SV* previous = ZN_lastscream;
    // Counted before the previous one is released, because both can be the same scalar.
    ZN_lastscream = SvREFCNT_inc(sv);
    if (previous) {
        SvFLAG_off(previous, SVp_SCREAM);
        SvREFCNT_dec(previous);
    }

    const U8* s = reinterpret_cast<const U8*>(SvPV(sv, len));
    const I32 n = S_study_len(len);
    if (n <= 0) {
        *sp = &ZN_sv_no;
        return ZN_op->next;
    }
    S_size_study_tables(n);
    if (!ZN_screamfirst || !ZN_screamnext) Zarn_croak("do_study: out of memory");

    for (int c = 0; c < 256; ++c) ZN_screamfirst[c] = -1;
    // Walking backwards makes the head of each chain the lowest offset. For "abab" the heads are
    // a=0 and b=1, and the next entries are 2, 2, -2, -3: two links of distance 2, then the ends.
    for (I32 p = n - 1; p >= 0; --p) {
        I32& first = ZN_screamfirst[s[p]];
        ZN_screamnext[p] = first >= 0 ? first - p : -p;
        first = p;
    }

    // Set once the tables are complete, since the flag is what makes Zarn_pp_match pass
    // EXEC_STUDIED.
    SvFLAG_on(sv, SVp_SCREAM);
    S_pos_magic_add(sv);
    *sp = &ZN_sv_yes;
    return ZN_op->next;
}

// ---------------------------------------------------------------- reset
extern "C" OP* Zarn_pp_reset(void) {
    const char* letters = "";
    // The low four bits hold the argument count; nothing is popped when they are zero.
    if (ZN_op->op_private & 0x0F) {
        SV* arg = *ZN_stack_sp--;
        STRLEN n = 0;
        letters = SvPV(arg, n);
        if (!letters) letters = "";
    }
    Zarn_sv_reset(letters, ZN_curcop ? CopSTASH(ZN_curcop) : nullptr);
    return S_push(&ZN_sv_yes);
}
