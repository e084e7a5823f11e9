// given/when, break and continue, and the smart-match operator.
#include <cstring>

#include "value/av.h"
#include "vm/context.h"
#include "vm/context_inline.h"
#include "compile/cop.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "value/mg.h"
#include "vm/pp_ctl_internal.h"
#include "compile/op.h"
#include "value/overload.h"
#include "compile/pad.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "base/util.h"

namespace {

// The op's own context wins; only when it has none (0) is the enclosing block's context looked up.
inline U8 S_gimme() {
    const U8 w = OpWANT(ZN_op);
    return w ? w : static_cast<U8>(Zarn_block_gimme());
}

}  // namespace

// ================================================================ given and when
OP* Zarn_pp_entergiven(void) {
    const U8 gimme = S_gimme();
    Zarn_push_scope();
    save_tmps();
    // The value is popped before the context record is pushed, so the stack pointer recorded there
    // lies below it and leaving the block restores the stack without it.
    SV* value = *ZN_stack_sp--;
    // A nonzero targ names a lexical in the current pad as the topic. Otherwise the global `$_` is
    // localised, which must follow Zarn_push_scope so that the Zarn_pop_scope in
    // S_leave_topicalizer restores the old `$_`. Either way the topic gets a copy of the value.
    if (ZN_op->targ) {
        Zarn_sv_setsv_flags(ZN_curpad[ZN_op->targ], value, SV_GMAGIC);
    } else {
        SV* topic = Zarn_save_scalar(ZN_defgv);
        Zarn_sv_setsv_flags(topic, value, SV_GMAGIC);
    }
    BlockContext* cx = context_push(CXt_GIVEN, ZN_stack_sp, gimme);
    cx->cx_u.blk.u.given.exit_op = cLOGOPx(ZN_op)->other;
    return ZN_op->next;
}

// The common end of leavegiven and leavewhen: no value is left.
namespace {

// Undoes the entry in reverse: the context record goes first, then the scope with its saved
// values. Both enter ops must therefore push exactly one scope and one record.
OP* S_leave_topicalizer() {
    SV** newsp;
    PMOP* old_curpm;
    context_pop(&newsp, nullptr, &old_curpm);
    ZN_stack_sp = newsp;
    ZN_curpm = old_curpm;
    Zarn_pop_scope();
    return ZN_op->next;
}

}  // namespace

OP* Zarn_pp_leavegiven(void) { return S_leave_topicalizer(); }

OP* Zarn_pp_enterwhen(void) {
    const U8 gimme = S_gimme();
    if (!(ZN_op->flags & OPf_SPECIAL)) {
        SV* cond = *ZN_stack_sp--;
        // With a false condition neither scope nor record has been pushed, so control must skip
        // the leave op itself and go to the op after it. With OPf_SPECIAL no condition is on the
        // stack, and the block is entered unconditionally.
        if (!ctl_sv_true(cond)) return cLOGOPx(ZN_op)->other->next;
    }
    Zarn_push_scope();
    save_tmps();
    BlockContext* cx = context_push(CXt_WHEN, ZN_stack_sp, gimme);
    cx->cx_u.blk.u.given.exit_op = cLOGOPx(ZN_op)->other;
    return ZN_op->next;
}

OP* Zarn_pp_leavewhen(void) { return S_leave_topicalizer(); }

OP* Zarn_pp_continue(void) {
    const I32 cxix = S_dopoptowhen(cx_top_index());
    if (cxix < 0) Zarn_die("Can't \"continue\" outside a when block");
    // Control goes to exit_op itself, not past it as after a false condition: the when block was
    // entered, so its leave op still has to run.
    return cx_unwind_and_reset(cxix)->cx_u.blk.u.given.exit_op;
}

OP* Zarn_pp_break(void) {
    // OPf_SPECIAL marks the break that ends a when block by itself. It may act on a foreach loop,
    // where it moves on to the next iteration; an explicit break there dies.
    const bool implicit = (ZN_op->flags & OPf_SPECIAL) != 0;
    const I32 cxix = S_dopoptogiven(cx_top_index());
    if (cxix < 0) {
        if (implicit) Zarn_die("Can't use when() outside a topicalizer");
        Zarn_die("Can't \"break\" outside a given block");
    }
    if (CxFOREACHDEF(cx_at(cxix)) && !implicit) Zarn_die("Can't \"break\" in a loop topicalizer");
    BlockContext* cx = cx_unwind_and_reset(cxix);
    if (CxFOREACHDEF(cx)) return cx->cx_u.blk.u.loop.loop_next_op;
    return cx->cx_u.blk.u.given.exit_op;
}

// ================================================================ smart match helpers
namespace {

inline SV** S_push(SV* sv) {
    // Extending may move the stack, so only the pointer it returns is used from here on.
    SV** sp = stack_extend(ZN_stack_sp, 1);
    *++sp = sv;
    ZN_stack_sp = sp;
    return sp;
}

// Reads ZN_op for the next op, so a caller that ran a matcher must call S_destroy_matcher first;
// until then ZN_op is the matcher.
OP* S_result(bool yes) {
    S_push(yes ? &ZN_sv_yes : &ZN_sv_no);
    return ZN_op->next;
}

inline bool S_refers_to(SV* sv, svtype type) { return SvROK(sv) && SvTYPE(SvRV(sv)) == type; }
inline bool S_is_object(SV* sv) { return SvROK(sv) && SvOBJECT(SvRV(sv)); }

// The matcher: a scalar, stacked match op for one compiled pattern.
PMOP* S_make_matcher(REGEXP* re) {
    PMOP* matcher = cPMOPx(Zarn_newPMOP(OP_MATCH, OPf_WANT_SCALAR | OPf_STACKED));
    matcher->pmpattern = SvREFCNT_inc(re);
    // Registered before the inner scope is pushed, so the op outlives S_destroy_matcher and is
    // freed with the surrounding scope. ZN_op is saved after the push, so S_destroy_matcher does
    // restore it.
    Zarn_save_freeop(matcher);
    Zarn_push_scope();
    save_tmps();
    Zarn_save_vptr(&ZN_op);
    return matcher;
}

bool S_matcher_matches_sv(PMOP* matcher, SV* sv) {
    // Zarn_pp_match takes its op from ZN_op, and OPf_STACKED makes it match the value pushed here.
    // ZN_op is left on the matcher between calls.
    ZN_op = matcher;
    S_push(sv);
    Zarn_pp_match();
    SV* result = *ZN_stack_sp--;
    return ctl_sv_true(result);
}

void S_destroy_matcher(PMOP*) {
    free_tmps();
    Zarn_pop_scope();
}

// Whether a key of hv matches the pattern.
bool S_any_key_matches(HV* hv, REGEXP* re) {
    PMOP* matcher = S_make_matcher(re);
    bool found = false;
    Zarn_hv_iterinit(hv);
    while (HE* he = hv_iternext(hv)) {
        if (S_matcher_matches_sv(matcher, Zarn_hv_iterkeysv(he))) {
            // Stopping midway would leave the hash's iterator on this key, so it is reset for
            // whoever iterates next.
            Zarn_hv_iterinit(hv);
            found = true;
            break;
        }
    }
    S_destroy_matcher(matcher);
    return found;
}

bool S_any_element_matches(AV* av, REGEXP* re) {
    PMOP* matcher = S_make_matcher(re);
    bool found = false;
    for (I32 i = 0; i <= Zarn_av_len(av) && !found; ++i) {
        SV** svp = Zarn_av_fetch(av, i, 0);
        // A null slot is an element that was never set; it is skipped, not matched as an empty
        // string.
        if (svp && S_matcher_matches_sv(matcher, *svp)) found = true;
    }
    S_destroy_matcher(matcher);
    return found;
}

bool S_key_exists(HV* hv, SV* key) {
    return Zarn_hv_common(hv, key, nullptr, 0, 0, ACT_EXISTS, nullptr, 0) != nullptr;
}

bool S_any_element_is_key(AV* av, HV* hv) {
    for (I32 i = 0; i <= Zarn_av_len(av); ++i) {
        SV** svp = Zarn_av_fetch(av, i, 0);
        if (svp && S_key_exists(hv, *svp)) return true;
    }
    return false;
}

// Calls code with one argument (or none) in scalar context; null when it
// returned no value.
SV* S_call_code(SV* code, SV* arg) {
    Zarn_push_scope();
    save_tmps();
    // The mark goes below the argument, since the callee takes everything above it as its
    // arguments; a null arg thus gives an empty list.
    push_mark(ZN_stack_sp);
    if (arg) S_push(arg);
    const I32 count = Zarn_call_sv(code, G_SCALAR);
    SV* result = nullptr;
    if (count > 0) {
        result = *ZN_stack_sp--;
        if (SvTEMP(result)) SvREFCNT_inc(result);
    }
    Zarn_pop_scope();
    if (result && SvREFCNT(result) > 1 && SvTEMP(result)) Zarn_sv_2mortal(result);
    return result;
}

bool S_code_true(SV* code, SV* arg) {
    SV* r = S_call_code(code, arg);
    return r && ctl_sv_true(r);
}

IV S_used_keys(HV* hv) {
    // Placeholders are deleted keys that a restricted hash still counts: a total of 5 with 2
    // placeholders gives 3.
    return static_cast<IV>(HvKEYS_total(hv)) - Zarn_hv_placeholders_get(hv);
}

// Compares key sets only, never values. A tied hash has no usable stored count, so it is walked
// and counted; when only the left one is tied the roles are swapped, which leaves a second walk
// necessary only if both are tied.
bool S_hash_keys_equal(HV* right, HV* left) {
    const bool right_tied = SvRMAGICAL(right) && Zarn_mg_find(right, ZARN_MAGIC_tied);
    const bool left_tied = SvRMAGICAL(left) && Zarn_mg_find(left, ZARN_MAGIC_tied);
    HV* walked = right;
    HV* other = left;
    bool other_tied = left_tied;
    if (!right_tied && left_tied) {
        walked = left;
        other = right;
        other_tied = false;
    }
    if (!right_tied && !left_tied && S_used_keys(right) != S_used_keys(left)) return false;
    IV walked_count = 0;
    Zarn_hv_iterinit(walked);
    while (HE* he = hv_iternext(walked)) {
        ++walked_count;
        if (!S_key_exists(other, Zarn_hv_iterkeysv(he))) {
            Zarn_hv_iterinit(walked);
            return false;
        }
    }
    IV other_count;
    if (other_tied) {
        other_count = 0;
        Zarn_hv_iterinit(other);
        while (hv_iternext(other)) ++other_count;
    } else {
        other_count = S_used_keys(other);
    }
    // Each walked key was found in the other hash, so equal counts mean equal sets. With a tied
    // {a, b} walked against {a, b, c}, both lookups succeed but 2 != 3 gives false.
    return walked_count == other_count;
}

HV* S_mortal_hv() { return Zarn_sv_2mortal(Zarn_newHV()); }

bool S_seen(HV* set, SV* sv) {
    // The key is the bytes of the pointer itself, so the set records identity: two scalars with
    // equal contents are different entries.
    return hv_exists(set, reinterpret_cast<const char*>(&sv), sizeof sv);
}
void S_mark_seen(HV* set, SV* sv) {
    // The set takes over one reference to its value, hence the increment on the shared undef. Only
    // the key's presence matters.
    hv_store(set, reinterpret_cast<const char*>(&sv), sizeof sv, SvREFCNT_inc(&ZN_sv_undef), 0);
}

OP* S_do_smartmatch(HV* right_done, HV* left_done);

// Runs a nested smart match of left against right; its truth.
bool S_nested_match(SV* left, SV* right, HV* right_done, HV* left_done) {
    // The order is fixed: S_do_smartmatch takes the top value as the right operand. It leaves one
    // result, popped here, and the next op it returns is ignored.
    S_push(left);
    S_push(right);
    S_do_smartmatch(right_done, left_done);
    SV* r = *ZN_stack_sp--;
    return ctl_sv_true(r);
}

bool S_arrays_match(AV* right, AV* left, HV* right_done, HV* left_done) {
    if (Zarn_av_len(right) != Zarn_av_len(left)) return false;
    // The outermost array comparison creates both sets, and nested ones share them, so arrays that
    // contain themselves do not recurse forever.
    if (!right_done) {
        right_done = S_mortal_hv();
        left_done = S_mortal_hv();
    }
    for (I32 i = 0; i <= Zarn_av_len(right); ++i) {
        SV** xp = Zarn_av_fetch(right, i, 0);
        SV** yp = Zarn_av_fetch(left, i, 0);
        if (!xp || !yp) {
            SV** present = xp ? xp : yp;
            // A missing element equals a missing or undefined one: a gap against undef goes on, a
            // gap against 0 fails.
            if (present && SvOK(*present)) return false;
            continue;
        }
        SV* x = *xp;
        SV* y = *yp;
        // An element met before on either side is not descended into again; the pair then counts
        // as equal only if both are the very same scalar.
        if (S_seen(right_done, x) || S_seen(left_done, y)) {
            if (x != y) return false;
            continue;
        }
        S_mark_seen(right_done, x);
        S_mark_seen(left_done, y);
        if (!S_nested_match(y, x, right_done, left_done)) return false;
    }
    return true;
}

// ================================================================ smart match
OP* S_match_code(SV* d, SV* e, bool object_on_left) {
    if (!object_on_left && S_refers_to(d, SVt_PVHV)) {
        HV* hv = SvRV(d);
        if (Zarn_hv_iterinit(hv) == 0) return S_result(true);
        bool all = true;
        while (HE* he = hv_iternext(hv))
            if (!S_code_true(e, Zarn_hv_iterkeysv(he))) all = false;
        return S_result(all);
    }
    if (!object_on_left && S_refers_to(d, SVt_PVAV)) {
        AV* av = SvRV(d);
        if (Zarn_av_len(av) < 0) return S_result(true);
        bool all = true;
        for (I32 i = 0; i <= Zarn_av_len(av); ++i) {
            SV** svp = Zarn_av_fetch(av, i, 0);
            // A missing element calls the code with no argument at all, rather than with undef.
            if (!S_code_true(e, svp ? *svp : nullptr)) all = false;
        }
        return S_result(all);
    }
    SV* r = S_call_code(e, d);
    // The code's own return value becomes the result, not a yes or no made from it.
    S_push(r ? r : &ZN_sv_no);
    return ZN_op->next;
}

OP* S_match_hash(SV* d, HV* hv, bool object_on_left) {
    if (!object_on_left) {
        // An undefined left value never matches a hash, even one with an empty-string key.
        if (!SvOK(d)) return S_result(false);
        if (S_refers_to(d, SVt_PVHV)) return S_result(S_hash_keys_equal(hv, SvRV(d)));
        if (S_refers_to(d, SVt_PVAV)) return S_result(S_any_element_is_key(SvRV(d), hv));
        if (S_refers_to(d, SVt_REGEXP)) return S_result(S_any_key_matches(hv, SvRV(d)));
    }
    // An object on the left lands here whatever it is built on, and is used as a key rather than
    // looked into.
    return S_result(S_key_exists(hv, d));
}

OP* S_match_array(SV* d, AV* av, bool object_on_left, HV* right_done, HV* left_done) {
    if (!object_on_left) {
        if (S_refers_to(d, SVt_PVHV)) return S_result(S_any_element_is_key(av, SvRV(d)));
        if (S_refers_to(d, SVt_PVAV)) return S_result(S_arrays_match(av, SvRV(d), right_done, left_done));
        if (S_refers_to(d, SVt_REGEXP)) return S_result(S_any_element_matches(av, SvRV(d)));
        if (!SvOK(d)) {
            for (I32 i = 0; i <= Zarn_av_len(av); ++i) {
                SV** svp = Zarn_av_fetch(av, i, 0);
                if (!svp || !SvOK(*svp)) return S_result(true);
            }
            return S_result(false);
        }
    }
    for (I32 i = 0; i <= Zarn_av_len(av); ++i) {
        SV** svp = Zarn_av_fetch(av, i, 0);
        // The element is the right operand, so its type picks the rule. For 3 against [1, "3"], 3
        // == 1 fails, then "3" looks like a number beside the number 3 and matches.
        if (svp && S_nested_match(d, *svp, nullptr, nullptr)) return S_result(true);
    }
    return S_result(false);
}

OP* S_match_pattern(SV* d, REGEXP* re) {
    if (S_refers_to(d, SVt_PVHV)) return S_result(S_any_key_matches(SvRV(d), re));
    if (S_refers_to(d, SVt_PVAV)) return S_result(S_any_element_matches(SvRV(d), re));
    PMOP* matcher = S_make_matcher(re);
    const bool yes = S_matcher_matches_sv(matcher, d);
    S_destroy_matcher(matcher);
    return S_result(yes);
}

OP* S_match_scalars(SV* d, SV* e, bool skip_undef_test) {
    if (!skip_undef_test && !SvOK(d)) return S_result(false);
    // The right side decides: a number there forces numeric comparison, a numeric-looking string
    // only if the left is a number. So 1 against "1.0" is true, while "1" against "1.0" compares
    // as strings and is false.
    const bool numeric = (SvFLAGS(e) & (SVf_IOK | SVf_NOK)) ||
                         (SvPOK(e) && Zarn_looks_like_number(e) && (SvFLAGS(d) & (SVf_IOK | SVf_NOK)));
    S_push(d);
    S_push(e);
    if (!numeric) return Zarn_pp_seq();
    if (CopHINTS(ZN_curcop) & HINT_INTEGER)
        Zarn_pp_i_eq();
    else
        Zarn_pp_eq();
    SV* r = *ZN_stack_sp--;
    return S_result(ctl_sv_true(r));
}

// The right operand's type selects the rule, in the order of the tests below. Every path that
// returns replaces the two operands with one result, which S_nested_match relies on.
OP* S_do_smartmatch(HV* right_done, HV* left_done) {
    SV** sp = ZN_stack_sp;
    SV* e = sp[0];
    SV* d = sp[-1];
    // The right operand's overloading is tried first, with both operands still on the stack; the
    // left one's gets its turn only after the right operand's type has selected no rule.
    if (e && SvAMAGIC(e)) {
        if (SV* r = Zarn_amagic_call(d, e, AMG_SMART, 0)) {
            sp[-1] = r;
            ZN_stack_sp = sp - 1;
            return ZN_op->next;
        }
    }
    ZN_stack_sp = sp - 2;
    if (!d) d = &ZN_sv_undef;
    if (!e) e = &ZN_sv_undef;
    // Copying a magical value runs its get magic once; the many tests that follow then read a
    // plain, stable value.
    if (SvGMAGICAL(e)) e = Zarn_sv_mortalcopy(e);
    if (SvGMAGICAL(d)) d = Zarn_sv_mortalcopy(d);

    if (!SvOK(e)) return S_result(!SvOK(d));
    // Reached also by an object with overloading whose call above gave no result. Compiled
    // patterns are blessed too, so they are exempted here and on the left.
    if (S_is_object(e) && SvTYPE(SvRV(e)) != SVt_REGEXP)
        Zarn_croak("Smart matching a non-overloaded object breaks encapsulation");
    const bool object_on_left = S_is_object(d) && SvTYPE(SvRV(d)) != SVt_REGEXP;

    if (S_refers_to(e, SVt_PVCV)) return S_match_code(d, e, object_on_left);
    if (S_refers_to(e, SVt_PVHV)) return S_match_hash(d, SvRV(e), object_on_left);
    if (S_refers_to(e, SVt_PVAV)) return S_match_array(d, SvRV(e), object_on_left, right_done, left_done);
    if (!object_on_left && S_refers_to(e, SVt_REGEXP)) return S_match_pattern(d, SvRV(e));
    if (object_on_left && (SvFLAGS(SvRV(d)) & SVf_AMAGIC)) {
        if (SV* r = Zarn_amagic_call(d, e, AMG_SMART, OVL_NO_RIGHT)) {
            S_push(r);
            return ZN_op->next;
        }
        // The left object is a reference, so the undef test is skipped and the operands go
        // straight to numeric or string comparison.
        return S_match_scalars(d, e, true);
    }
    return S_match_scalars(d, e, false);
}

}  // namespace

// No sets are passed at the top level; S_arrays_match creates them if two arrays meet.
OP* Zarn_pp_smartmatch(void) { return S_do_smartmatch(nullptr, nullptr); }
