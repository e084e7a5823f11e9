// Seqtools: the native half of List::Util and Scalar::Util.
//
// Every sub works on the argument stack directly.  first and reduce run
// their block once per element in a nested run loop, on a sort-kind stack
// segment under a sub context marked MULTICALL, without a call op.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "zarn.h"
#include "xsub.h"

namespace {

// Computes list reductions and scalar inspections on the values in the caller's argument slots. A
// call starts by capturing those slots with xs_begin and ends by placing its result there; shuffle
// instead permutes the slots themselves. min, max, sum, minstr and maxstr loop in plain C++, and
// one function serves two names by reading an alias index stored on its CV. first and reduce hand
// their block to BlockCall, whose order is setup, run per element, teardown, all inside a scope
// that restores the globals they replace. boot_List__Util registers the table of subs and then
// sets the REAL_MULTICALL flag.
constexpr char MODULE_FILE[] = "Seqtools";
constexpr char MODULE_VERSION[] = "1.22";

SV* target_iv(IV value) { return xs_put_iv(xs_target(), value); }

SV* target_uv(UV value) { return xs_put_uv(xs_target(), value); }

SV* target_pv(const char* text) {
    SV* targ = xs_target();
    Zarn_sv_setpv(targ, text);
    // Zarn_sv_setpv stores the text without running set magic, so that has to be triggered here as
    // a separate step.
    SvSETMAGIC(targ);
    return targ;
}

// ---------------------------------------------------------------- value helpers
bool is_overloaded(const SV* sv) { return SvAMAGIC(sv); }

// The number a list element counts by.
NV element_number(SV* sv) {
    // The unsigned case is split off because a large UV read through the signed slot would turn
    // negative: 18446744073709551615 would count as -1.
    if (SvIOK(sv)) return SvIsUV(sv) ? static_cast<NV>(SvUVX(sv)) : static_cast<NV>(SvIVX(sv));
    if (SvNOK(sv)) return SvNVX(sv);
    // Values with neither numeric flag, such as strings, undef or overloaded objects, go through
    // the full conversion.
    return Zarn_sv_2nv(sv);
}

NV float_of(SV* sv) { return SvNOK(sv) ? SvNVX(sv) : Zarn_sv_2nv(sv); }

// ---------------------------------------------------------------- min, max
// Alias index: 0 min, 1 max.
void XS_List__Util_min(CV* cv) {
    // Keeps a current winner and its cached number. Overloaded values are compared with their own
    // ">" method, the rest as floating-point numbers. The winning argument itself is returned, not
    // a number made from it, so an object or string comes back unchanged.
    const XsArgs args = xs_begin();
    if (args.items == 0) return xs_return_one(args, &ZN_sv_undef);
    const bool want_max = CvXSUBANY(cv).any_iv != 0;
    SV* winner = args[0];
    bool winner_overloaded = is_overloaded(winner);
    // 0.0 is only a placeholder here: winner_num has no meaning while winner_overloaded is true,
    // and it is refreshed before numeric use.
    NV winner_num = winner_overloaded ? 0.0 : element_number(winner);
    for (I32 i = 1; i < args.items; ++i) {
        SV* elem = args[i];
        if (winner_overloaded || is_overloaded(elem)) {
            if (SV* gt = Zarn_amagic_call(winner, elem, AMG_GT, 0)) {
                // gt answers "winner > elem". For max a false answer moves the win to elem, for
                // min a true one does. With winner 3 and elem 5, gt is false, so max takes 5 and
                // min keeps 3.
                if (SvTRUE(gt) != want_max) {
                    winner = elem;
                    winner_overloaded = is_overloaded(winner);
                    if (!winner_overloaded) winner_num = element_number(winner);
                }
                continue;
            }
        }
        const NV num = element_number(elem);
        // Reached when no usable ">" was found for an overloaded winner. It is converted to a
        // number once, and clearing the flag lets later plain elements compare against that cached
        // number.
        if (winner_overloaded) {
            winner_num = element_number(winner);
            winner_overloaded = false;
        }
        // Ties differ by direction: max moves on to the later of two equal elements, while min
        // keeps the earlier one.
        if (want_max ? !(num < winner_num) : num < winner_num) {
            winner = elem;
            winner_num = num;
        }
    }
    xs_return_one(args, winner);
}

// ---------------------------------------------------------------- sum
void XS_List__Util_sum(CV* cv) {
    (void)cv;
    // Runs in two modes. Plain numbers add up in total; from the first overloaded element on, the
    // sum lives in the scalar running, and a non-null running marks that mode for the rest of the
    // list.
    const XsArgs args = xs_begin();
    if (args.items == 0) return xs_return_one(args, &ZN_sv_undef);
    SV* running = nullptr;
    NV total = 0.0;
    if (is_overloaded(args[0])) {
        // The first term is copied into a fresh mortal so that storing later sums in running does
        // not assign to the caller's argument.
        running = Zarn_sv_newmortal();
        Zarn_sv_setsv_flags(running, args[0], SV_GMAGIC);
    } else {
        total = element_number(args[0]);
    }
    for (I32 i = 1; i < args.items; ++i) {
        SV* elem = args[i];
        if (!running && !is_overloaded(elem)) {
            total += element_number(elem);
            continue;
        }
        if (!running) {
            running = Zarn_sv_newmortal();
            // Carries the plain sum so far into the scalar. For (1, 2, $obj) running starts at 3
            // and is then added to $obj.
            Zarn_sv_setnv(running, total);
        }
        // A plain "+" method (taken when there is no "+=") returns the sum
        // without touching its operands, so the result becomes the running
        // value; otherwise an overloaded sum would stay at its first term.
        SV* result = Zarn_amagic_call(running, elem, AMG_ADD, OVL_ASSIGN);
        // A null result means no overloaded addition applied, so both sides are added as numbers.
        // A result equal to running was already updated in place and needs no copy.
        if (!result)
            Zarn_sv_setnv(running, float_of(running) + float_of(elem));
        else if (result != running)
            Zarn_sv_setsv_flags(running, result, 0);
    }
    if (!running) {
        running = Zarn_sv_newmortal();
        Zarn_sv_setnv(running, total);
    }
    xs_return_one(args, running);
}

// ---------------------------------------------------------------- minstr, maxstr
// Alias index: 2 minstr, 0 maxstr; the index minus one is the comparison
// result that makes the element the new winner.
void XS_List__Util_minstr(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items == 0) return xs_return_one(args, &ZN_sv_undef);
    // For minstr this gives 2 - 1 = 1: the winner sorts after the element, so the element replaces
    // it. For maxstr it gives 0 - 1 = -1. Equal strings compare as 0 and leave the earlier winner
    // in place.
    const I32 wins_on = static_cast<I32>(CvXSUBANY(cv).any_iv) - 1;
    SV* winner = args[0];
    for (I32 i = 1; i < args.items; ++i)
        if (Zarn_sv_cmp(winner, args[i]) == wins_on) winner = args[i];
    xs_return_one(args, winner);
}

// ---------------------------------------------------------------- the light-weight call
// Restores the must-catch flag of the innermost catch point, also when a
// die in the block unwinds through the caller.
class MustCatchGuard {
public:
    // Construction only records the flag; nothing changes until arm is called. A null ZN_top_env
    // is tolerated throughout and makes the guard do nothing.
    MustCatchGuard() : env_(ZN_top_env), saved_(env_ ? env_->je_mustcatch : false) {}
    void arm() {
        if (env_) env_->je_mustcatch = true;
    }
    ~MustCatchGuard() {
        if (env_) env_->je_mustcatch = saved_;
    }
    // A copy would restore the saved flag a second time, at the wrong moment.
    MustCatchGuard(const MustCatchGuard&) = delete;
    MustCatchGuard& operator=(const MustCatchGuard&) = delete;

private:
    JMPENV* env_;
    bool saved_;
};

// The block of first or reduce, resolved from the first argument.  A sub
// with ops runs in the nested run loop; a native sub or a declared sub
// without a body goes through the call API, which gives the interpreter's
// own behaviour (and errors) for them.
class BlockCall {
public:
    explicit BlockCall(SV* block) : cv_(resolve(block)) {}

    // Set-up: call once, inside a scope the caller has entered.
    void setup() {
        // Armed before the runs_ops test so that blocks going through the call API are covered as
        // well.
        guard_.arm();
        if (!runs_ops()) return;
        save_tmps();
        // run overwrites ZN_op on every pass, so the caller's op is saved here and comes back when
        // the scope is left.
        Zarn_save_vptr(&ZN_op);
        push_stackinfo(ZARNSI_SORT);
        BlockContext* cx = context_push(CXt_SUB | CXp_MULTICALL, ZN_stack_sp, G_SCALAR);
        struct cx_block& b = cx->cx_u.blk;
        b.cx_extra = static_cast<U16>(calling_private_ & 0x84);
        struct cx_sub_part& s = b.u.sub;
        s.return_op = nullptr;
        s.called_cv = cv_;
        s.caller_args = nullptr;
        s.args_av = nullptr;
        // Must be read before the depth is incremented below, since it records the depth to return
        // to.
        s.old_depth = CvDEPTH(cv_);
        s.callee_pad = nullptr;
        was_idle_ = CvDEPTH(cv_) == 0;
        if (was_idle_) {
            // Two references are taken for a sub that was not already running: teardown drops one,
            // and the save-stack entry registered next releases the other when the scope ends. The
            // sub thus outlives its own block even if the block removes the last outside
            // reference.
            SvREFCNT(cv_) += 2;
            Zarn_save_pushptr(cv_, SK_FREE_SV);
        }
        const I32 depth = ++CvDEPTH(cv_);
        // Depth 1 uses the pad the sub already has. A sub that is already running, say at depth 1,
        // goes to depth 2 and needs a pad of its own, or the two activations would share lexicals.
        if (depth >= 2) Zarn_pad_push(CvPADLIST(cv_), depth);
        // The old pad has to be saved before ZN_comppad and ZN_curpad are pointed at the one for
        // this depth.
        Zarn_save_pushptr(ZN_comppad, SK_PAD);
        AV* pad = reinterpret_cast<AV*>(AvARRAY(PadlistAV(CvPADLIST(cv_)))[depth]);
        ZN_comppad = pad;
        ZN_curpad = AvARRAY(pad);
        start_ = CvSTART(cv_);
        active_ = true;
    }

    // One run of the block; returns its value.
    SV* run() {
        if (!runs_ops()) return call_through_api();
        // The run loop moves ZN_op along as it executes, so it is set back to the block's first op
        // each time. The returned value is still the one on the block's stack: test or copy it
        // before the next run.
        ZN_op = start_;
        ZN_runops();
        return *ZN_stack_sp;
    }

    // Tear-down after the last run; the caller then leaves its scope.
    void teardown() {
        // Blocks that went through the call API never became active, so there is no depth, context
        // or stack segment to undo.
        if (!active_) return;
        active_ = false;
        if (was_idle_) SvREFCNT(cv_) -= 1;
        --CvDEPTH(cv_);
        // The context was pushed onto the new stack segment, so it has to be popped before that
        // segment is.
        context_pop(nullptr, nullptr, &ZN_curpm);
        pop_stackinfo();
    }

private:
    static CV* resolve(SV* block) {
        HV* stash = nullptr;
        GV* gv = nullptr;
        // Resolution happens in the constructor's first initializer, so a croak here comes before
        // the catch flag is touched or a context is pushed.
        CV* cv = Zarn_sv_2cv(block, &stash, &gv, 0);
        if (!cv) Zarn_croak("Not a subroutine reference");
        return cv;
    }

    bool runs_ops() const { return !CvISXSUB(cv_) && CvROOT(cv_) && CvSTART(cv_); }

    SV* call_through_api() {
        // The mark is set with nothing pushed after it, so the sub gets no arguments; it sees its
        // input through $_ or $a and $b.
        push_mark(ZN_stack_sp);
        const I32 count = Zarn_call_sv(reinterpret_cast<SV*>(cv_), G_SCALAR);
        SV* value = count > 0 ? *ZN_stack_sp : &ZN_sv_undef;
        // Removes the result from the stack so that repeated runs do not pile values up on it.
        ZN_stack_sp -= count;
        return value;
    }

    CV* cv_;
    // Declared after cv_ and therefore initialized after it. The flag is restored when the
    // BlockCall is destroyed, which is after teardown and the caller's scope exit.
    MustCatchGuard guard_;
    // Taken at construction, while ZN_op is still the op that called first or reduce; once run has
    // started, ZN_op belongs to the block.
    U8 calling_private_ = ZN_op ? ZN_op->op_private : 0;
    OP* start_ = nullptr;
    bool was_idle_ = false;
    bool active_ = false;
};

// ---------------------------------------------------------------- first
void XS_List__Util_first(CV*) {
    const XsArgs args = xs_begin();
    // With only the block and no list, the answer is undef and the block argument is not even
    // resolved.
    if (args.items == 1) return xs_return_one(args, &ZN_sv_undef);
    Zarn_push_scope();
    // The block runs on a stack of its own: the list is read through the
    // caller's stack, captured before the switch.
    SV** const list = args.slots();
    BlockCall block(list[0]);
    block.setup();
    // Saved inside the scope, so Zarn_pop_scope puts the caller's $_ back after the last run.
    Zarn_save_sptr(&GvSV(ZN_defgv));
    SV* found = &ZN_sv_undef;
    for (I32 i = 1; i < args.items; ++i) {
        // $_ is the element itself, not a copy, so an assignment to $_ in the block changes the
        // caller's value.
        GvSV(ZN_defgv) = list[i];
        if (SvTRUE(block.run())) {
            // The search stops at the first true result. The element is returned, not the block's
            // value, so a matching element that is undef looks the same as no match.
            found = list[i];
            break;
        }
    }
    block.teardown();
    Zarn_pop_scope();
    xs_return_one(args, found);
}

// ---------------------------------------------------------------- reduce
void XS_List__Util_reduce(CV*) {
    const XsArgs args = xs_begin();
    if (args.items == 1) return xs_return_one(args, &ZN_sv_undef);
    // Created before setup calls save_tmps, so the accumulator stays outside the range of
    // temporaries belonging to the block.
    SV* acc = Zarn_sv_newmortal();
    Zarn_push_scope();
    SV** const list = args.slots();  // read through the caller's stack, as in first
    BlockCall block(list[0]);
    block.setup();
    GV* agv = Zarn_gv_fetchpv("a", GV_ADD, SVt_PV);
    GV* bgv = Zarn_gv_fetchpv("b", GV_ADD, SVt_PV);
    Zarn_save_sptr(&GvSV(agv));
    Zarn_save_sptr(&GvSV(bgv));
    // $a is bound to acc once and stays bound; each step changes the content of acc, not the
    // binding.
    GvSV(agv) = acc;
    // Copying the first element keeps the caller's list unchanged as acc is overwritten. With one
    // element the loop below does not run, and this copy is the result.
    if (acc != list[1]) Zarn_sv_setsv_flags(acc, list[1], SV_GMAGIC);
    for (I32 i = 2; i < args.items; ++i) {
        GvSV(bgv) = list[i];
        SV* value = block.run();
        // The block's value may be reused by the next run, so it is copied at once. For { $a + $b
        // } over 1, 2, 3, acc goes 1, 3, 6.
        if (value != acc) Zarn_sv_setsv_flags(acc, value, SV_GMAGIC);
    }
    block.teardown();
    Zarn_pop_scope();
    xs_return_one(args, acc);
}

// ---------------------------------------------------------------- shuffle
void XS_List__Util_shuffle(CV* cv) {
    (void)cv;
    const XsArgs args = xs_begin();
    // ZN_srand_called is shared interpreter state: a generator that is already seeded is left
    // alone, so a sequence the program chose itself continues.
    if (!ZN_srand_called) {
        srand48(static_cast<long>(Zarn_seed()));
        ZN_srand_called = true;
    }
    // Fisher-Yates from the end: the first n slots are still open, one of them is drawn and
    // swapped into the last open slot. With n = 4 and a draw of 0.6, j is 2, so slots 2 and 3 are
    // exchanged and n becomes 3.
    for (I32 n = args.items; n > 1;) {
        I32 j = static_cast<I32>(drand48() * static_cast<double>(n));
        if (j >= n) j = n - 1;  // guards a generator that could reach 1.0
        --n;
        SV* tmp = args[j];
        args[j] = args[n];
        args[n] = tmp;
    }
    // The shuffled slots are the return list, so the stack pointer is set to the last of them.
    // With no arguments it lands one below the first slot, an empty list.
    ZN_stack_sp = args.slots() + args.items - 1;
}

// ---------------------------------------------------------------- Scalar::Util
void get_magic_if_any(SV* sv) {
    if (SvMAGICAL(sv)) Zarn_mg_get(sv);
}

bool is_tainted(SV* sv) { return SvMAGICAL(sv) && Zarn_sv_tainted(sv); }

// Builds a scalar whose string and numeric values are independent. The string is stored first
// because setting it resets the value flags; the numeric flags are then added on top with "|=".
void XS_Scalar__Util_dualvar(CV*) {
    const XsArgs args = xs_begin();
    SV* num = args[0];
    SV* str = args[1];
    STRLEN len = 0;
    const char* bytes = SvPOK(str) ? (len = SvCUR(str), SvPVX(str)) : Zarn_sv_2pv_flags(str, &len, SV_GMAGIC);
    SV* result = Zarn_sv_newmortal();
    // SVt_PVNV is needed before the direct slot writes below, as it has room for a string and a
    // number together.
    Zarn_sv_upgrade(result, SVt_PVNV);
    Zarn_sv_setpvn(result, bytes, len);
    // Checked after the string was fetched, since converting a non-string can itself set the UTF-8
    // flag.
    if (SvUTF8(str)) SvUTF8_on(result);
    if (SvNOK(num)) {
        SvNVX(result) = SvNVX(num);
        SvFLAGS(result) |= SVf_NOK | SVp_NOK;
    } else if (SvPOK(num) || SvMAGICAL(num)) {
        SvNVX(result) = Zarn_sv_2nv(num);
        SvFLAGS(result) |= SVf_NOK | SVp_NOK;
    } else if (SvIOK(num) && SvIsUV(num)) {
        SvUVX(result) = SvUVX(num);
        SvFLAGS(result) |= SVf_IOK | SVp_IOK | SVf_IVisUV;
    } else {
        SvIVX(result) = Zarn_sv_2iv_flags(num, SV_GMAGIC);
        SvFLAGS(result) |= SVf_IOK | SVp_IOK;
    }
    // The result counts as tainted if either input was, and only while taint checking is on.
    if (ZN_tainting && (is_tainted(num) || is_tainted(str))) Zarn_sv_magic(result, nullptr, 't', nullptr, 0);
    xs_return_one(args, result);
}

void XS_Scalar__Util_blessed(CV*) {
    const XsArgs args = xs_begin();
    SV* sv = args[0];
    // Magic is fetched first so that a tied or otherwise magical argument is judged by its current
    // value.
    get_magic_if_any(sv);
    if (!Zarn_sv_isobject(sv)) return xs_return_one(args, &ZN_sv_undef);
    SV* targ = xs_target();
    Zarn_sv_set_stash_name(targ, SvSTASH(SvRV(sv)));
    SvSETMAGIC(targ);
    xs_return_one(args, targ);
}

void XS_Scalar__Util_reftype(CV*) {
    const XsArgs args = xs_begin();
    SV* sv = args[0];
    get_magic_if_any(sv);
    if (!SvROK(sv)) return xs_return_one(args, &ZN_sv_undef);
    // The zero asks for the underlying type, so a blessed hash reference yields "HASH" and not its
    // class name.
    xs_return_one(args, target_pv(Zarn_sv_reftype(SvRV(sv), 0)));
}

void XS_Scalar__Util_refaddr(CV*) {
    const XsArgs args = xs_begin();
    SV* sv = args[0];
    get_magic_if_any(sv);
    if (!SvROK(sv)) return xs_return_one(args, &ZN_sv_undef);
    // The address comes from the reference itself, so overloaded string or number conversions play
    // no part.
    xs_return_one(args, target_uv(reinterpret_cast<UV>(SvRV(sv))));
}

void XS_Scalar__Util_weaken(CV*) {
    const XsArgs args = xs_begin();
    // Acts on the caller's own scalar in its argument slot, which is why nothing is returned.
    Zarn_sv_rvweaken(args[0]);
    xs_return_empty(args);
}

void XS_Scalar__Util_isweak(CV*) {
    const XsArgs args = xs_begin();
    xs_return_one(args, SvWEAKREF(args[0]) ? &ZN_sv_yes : &ZN_sv_no);
}

void XS_Scalar__Util_readonly(CV*) {
    const XsArgs args = xs_begin();
    // Yields the masked flag bit and not a normalized 1, so callers should test it for truth only.
    xs_return_one(args, target_iv(static_cast<IV>(SvFLAGS(args[0]) & SVf_READONLY)));
}

void XS_Scalar__Util_tainted(CV*) {
    const XsArgs args = xs_begin();
    xs_return_one(args, target_iv(is_tainted(args[0]) ? 1 : 0));
}

void XS_Scalar__Util_isvstring(CV*) {
    const XsArgs args = xs_begin();
    SV* sv = args[0];
    const bool vstring = SvMAGICAL(sv) && Zarn_mg_find(sv, 'V') != nullptr;
    xs_return_one(args, vstring ? &ZN_sv_yes : &ZN_sv_no);
}

void XS_Scalar__Util_looks_like_number(CV*) {
    const XsArgs args = xs_begin();
    SV* sv = args[0];
    SV* tested = nullptr;
    // An overloaded object is judged by what its numeric conversion returns; without such a method
    // the argument itself is tested below.
    if (is_overloaded(sv)) tested = Zarn_amagic_call(sv, &ZN_sv_undef, AMG_NUMER, OVL_NO_RIGHT | OVL_UNARY);
    if (!tested) {
        SvGETMAGIC(sv);
        tested = sv;
    }
    xs_return_one(args, target_iv(Zarn_looks_like_number(tested)));
}

// A sub's prototype is held as the string value of its CV. The string flags decide whether there
// is one, so an empty prototype (flags set, length 0) differs from none at all.
void XS_Scalar__Util_set_prototype(CV*) {
    const XsArgs args = xs_begin();
    SV* subref = args[0];
    SV* proto = args[1];
    if (!SvROK(subref)) Zarn_croak("set_prototype: not a reference");
    SV* target = SvRV(subref);
    if (SvTYPE(target) != SVt_PVCV) Zarn_croak("set_prototype: not a subroutine reference");
    if (SvPOK(proto)) {
        const STRLEN len = SvCUR(proto);
        // Copied before growing: proto cannot share the sub's buffer, but
        // the length is fixed first all the same.
        char* buf = Zarn_sv_grow(target, len + 1);
        std::memmove(buf, SvPVX(proto), len);
        buf[len] = '\0';
        SvCUR(target) = len;
        SvFLAGS(target) |= SVf_POK | SVp_POK;
    } else {
        // Any proto that is not a string, undef included, removes the prototype by clearing the
        // flags; the buffer stays allocated.
        SvFLAGS(target) &= ~(SVf_POK | SVp_POK);
    }
    xs_return_one(args, subref);
}



// The subs index args without checking the count, so the bounds given here must match what they
// read: dualvar and set_prototype need both arguments. Entries sharing a function differ by their
// last number, where an omitted one counts as 0.
constexpr XsSub REGISTRATIONS[] = {
    {"List::Util::max", XS_List__Util_min, "@", XS_ANY_COUNT, 1},
    {"List::Util::min", XS_List__Util_min, "@"},
    {"List::Util::sum", XS_List__Util_sum, "@"},
    {"List::Util::minstr", XS_List__Util_minstr, "@", XS_ANY_COUNT, 2},
    {"List::Util::maxstr", XS_List__Util_minstr, "@"},
    {"List::Util::reduce", XS_List__Util_reduce, "&@", {1, XS_UNBOUNDED, "block, ..."}},
    {"List::Util::first", XS_List__Util_first, "&@", {1, XS_UNBOUNDED, "block, ..."}},
    {"List::Util::shuffle", XS_List__Util_shuffle, "@"},
    {"Scalar::Util::dualvar", XS_Scalar__Util_dualvar, "$$", {2, 2, "num, str"}},
    {"Scalar::Util::blessed", XS_Scalar__Util_blessed, "$", {1, 1, "sv"}},
    {"Scalar::Util::reftype", XS_Scalar__Util_reftype, "$", {1, 1, "sv"}},
    {"Scalar::Util::refaddr", XS_Scalar__Util_refaddr, "$", {1, 1, "sv"}},
    {"Scalar::Util::weaken", XS_Scalar__Util_weaken, "$", {1, 1, "sv"}},
    {"Scalar::Util::isweak", XS_Scalar__Util_isweak, "$", {1, 1, "sv"}},
    {"Scalar::Util::readonly", XS_Scalar__Util_readonly, "$", {1, 1, "sv"}},
    {"Scalar::Util::tainted", XS_Scalar__Util_tainted, "$", {1, 1, "sv"}},
    {"Scalar::Util::isvstring", XS_Scalar__Util_isvstring, "$", {1, 1, "sv"}},
    {"Scalar::Util::looks_like_number", XS_Scalar__Util_looks_like_number, "$", {1, 1, "sv"}},
    {"Scalar::Util::set_prototype", XS_Scalar__Util_set_prototype, "&$", {2, 2, "subref, proto"}},
};
static_assert(sizeof REGISTRATIONS / sizeof REGISTRATIONS[0] == 19, "nineteen native subs");

// $List::Util::REAL_MULTICALL: first and reduce run their blocks without a
// call op.
void set_real_multicall() {
    HV* stash = Zarn_gv_stashpv("List::Util", GV_ADD);
    // The true argument creates the slot if it is absent. 14 is the length of the name and must
    // change with it.
    SV** slot = hv_fetch(stash, "REAL_MULTICALL", 14, true);
    if (!slot) return;
    GV* gv = reinterpret_cast<GV*>(*slot);
    // A newly created slot is not yet a glob and has to be initialized as one; an existing glob is
    // kept, so variables already attached to it survive.
    if (SvTYPE(gv) != SVt_PVGV) Zarn_gv_init(gv, stash, "REAL_MULTICALL", 14, 1);
    SV* sv = GvSV(gv);
    // A glob can exist without a scalar, in which case one is added before the assignment.
    if (!sv) sv = GvSV(Zarn_gv_add_by_type(gv, SVt_NULL));
    Zarn_sv_setsv_flags(sv, &ZN_sv_yes, 0);
}

}  // namespace

extern "C" void boot_List__Util(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin("List::Util", MODULE_VERSION);
    xs_install<REGISTRATIONS>(MODULE_FILE);
    set_real_multicall();
    xs_boot_end(args);
}
