// Overloading: the per-class overload table kept in 'c' magic on the stash,
// its rebuild, the single-slot accessor, the dispatcher with its
// substitution rules and copy constructor, and the one-op method call.
#include <cstring>
#include <initializer_list>

#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "interp/interp.h"
#include "value/mg.h"
#include "value/mro.h"
#include "value/overload.h"
#include "vm/scope.h"
#include "base/stack_guard.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "base/util.h"
#include "compile/cop.h"
#include "value/cv.h"
#include "interp/interp.h"
#include "value/mg.h"
#include "value/mro.h"
#include "value/overload.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "value/sv_conv.h"
#include "value/unicode.h"
#include "value/sv_isa.h"
#include "base/util.h"

extern "C" {
// Every overload table is stamped with the value this counter had when the table was built.
// Changing the counter therefore makes the tables of all classes stale at once, and each is
// rebuilt at its next use.
I64 ZN_amagic_generation = 0;
}

namespace {

// The pointer belongs to the stash's magic. Zarn_Gv_AMupdate removes that magic before it builds a
// new table, so fetch the pointer again after any call to it.
AMG_TABLE* table_of(HV* stash) {
    MAGIC* mg = Zarn_mg_find(stash, ZARN_MAGIC_overload_table);
    return mg ? reinterpret_cast<AMG_TABLE*>(mg->mg_ptr) : nullptr;
}

// The table holds the class's own methods as well as inherited ones (the
// rule in mro.h).
U32 table_generation(HV* stash) { return gv_method_cache_generation(stash, true); }

// Both stamps must match: am_gen catches a global change and sub_gen a change in this class's
// methods. A null table counts as stale, so the first use of a class builds one.
bool table_is_current(const AMG_TABLE* t, U32 generation) {
    return t && t->am_gen == ZN_amagic_generation && t->sub_gen == generation;
}

// Drops the one count the table holds on each method. A slot is cleared before its count goes, so
// code run by that drop cannot find a dead pointer in the table. Slot 0 is skipped because the
// rebuild stores nothing there.
void release_methods(AMG_TABLE& t) {
    for (int i = 1; i < AMG_COUNT; ++i) {
        SV* sv = t.methods[i];
        t.methods[i] = nullptr;
        SvREFCNT_dec(sv);
    }
}

bool is_glob(const SV* sv) { return SvTYPE(sv) == SVt_PVGV && isGV_with_GP(sv) && sv->sv_u.gp; }

// The placeholder sub overload::nil stands for a method named by string.
bool is_overload_nil(CV* cv) {
    // The match is by the names of the sub's glob and stash, not by address. Lengths are compared
    // first, so memcmp reads no further than the key.
    GV* gv = CvGV(cv);
    if (!gv || SvTYPE(gv) != SVt_PVGV) return false;
    const HEK* name = GvNAME_HEK(gv);
    if (!name || HEK_LEN(name) != 3 || std::memcmp(HEK_KEY(name), "nil", 3) != 0) return false;
    HV* stash = GvSTASH(gv);
    const HEK* pkg = stash ? gv_stash_hek(stash) : nullptr;
    return pkg && HEK_LEN(pkg) == 8 && std::memcmp(HEK_KEY(pkg), "overload", 8) == 0;
}

// Gives an empty string rather than null, so the result can go straight into a %s format.
const char* package_name(HV* stash) {
    const HEK* hek = stash ? gv_stash_hek(stash) : nullptr;
    return hek ? HEK_KEY(hek) : "";
}

// The overload table of an overloaded operand (rebuilt when stale), or null.
AMG_TABLE* operand_table(SV* sv) {
    // Null means the operand takes no part in overloading. A table without AMTF_ANY also gives
    // null, because it was stored in the short form without a usable method array; callers may
    // therefore index methods[] on any non-null result. A rebuild here passes destructing as
    // false, so it can croak on an unresolvable method name.
    if (!sv || !SvROK(sv)) return nullptr;
    SV* referent = SvRV(sv);
    if (!referent || !(SvFLAGS(referent) & SVf_OVERLOAD) || !SvOBJECT(referent)) return nullptr;
    HV* stash = SvSTASH(referent);
    if (!stash) return nullptr;
    AMG_TABLE* t = table_of(stash);
    if (!table_is_current(t, table_generation(stash))) {
        Zarn_Gv_AMupdate(stash, false);
        t = table_of(stash);
    }
    return t && (t->state_flags & AMTF_ANY) ? t : nullptr;
}

bool overloaded_flag(SV* sv) { return sv && SvAMAGIC(sv); }

// The operand must be a reference to a blessed value; the error message below checks
// overloaded_flag before calling this.
const char* class_of(SV* sv) { return package_name(SvSTASH(SvRV(sv))); }

}  // namespace

// ---------------------------------------------------------------- the table
extern "C" int Zarn_magic_freeovrld(SV* sv, MAGIC* mg) {
    (void)sv;
    auto* t = reinterpret_cast<AMG_TABLE*>(mg->mg_ptr);
    // A class without methods has a short table that ends before the method array, so both the
    // length and AMTF_ANY are checked before any slot is read.
    if (t && static_cast<size_t>(mg->mg_len) >= sizeof(AMG_TABLE) && (t->state_flags & AMTF_ANY))
        release_methods(*t);
    return 0;
}

// Resolves a method declared by name through the placeholder overload::nil.
// Returns false when it cannot be resolved.
namespace {

bool S_resolve_named_method(HV* stash, GV* found, CV** cvp) {
    // The glob's scalar slot holds the method name as a string. The lookup starts at the class
    // whose table is being built, so a subclass that redefines the named method gets its own
    // version.
    SV* namesv = GvSV(found);
    if (!namesv || !SvPOK(namesv)) return false;
    GV* ngv = Zarn_gv_fetchmethod_autoload(stash, SvPVX(namesv), 0);
    // The yes value is what the method lookup returns for a missing import or unimport. It is not
    // a glob, so it counts as unresolved.
    if (!ngv || ngv == &ZN_sv_yes) return false;
    *cvp = is_glob(ngv) ? GvCV(ngv) : nullptr;
    return true;
}

[[noreturn]] void S_unresolved(HV* stash, GV* found, CV* placeholder, int slot) {
    SV* namesv = GvSV(found);
    const char* method = namesv && SvPOK(namesv) ? SvPVX(namesv) : "???";
    (void)stash;
    Zarn_croak("%s method \"%.256s\" overloading \"%s\" in package \"%.256s\"",
               GvCVGEN(found) ? "Stub found while resolving" : "Can't resolve", method,
               AMG_operator_name(slot), package_name(GvSTASH(CvGV(placeholder))));
}

}  // namespace

extern "C" int Zarn_Gv_AMupdate(HV* stash, bool destructing) {
    // The stamp is read before the lookups. If the class generation moves while they run, the
    // finished table is already stale and gets rebuilt, instead of passing as current with old
    // methods.
    const U32 generation = table_generation(stash);
    if (MAGIC* mg = Zarn_mg_find(stash, ZARN_MAGIC_overload_table)) {
        auto* old = reinterpret_cast<AMG_TABLE*>(mg->mg_ptr);
        if (table_is_current(old, generation)) return (old->state_flags & AMTF_OPERATORS) ? 1 : 0;
        // From here until the new table is attached the stash has none, so a build that fails
        // partway is tried again at the next use.
        Zarn_sv_unmagic(stash, ZARN_MAGIC_overload_table);
    }

    AMG_TABLE amt{};
    amt.am_gen = ZN_amagic_generation;
    amt.sub_gen = generation;
    amt.fallback_mode = FALLBACK_UNDEF;

    int first = AMG_DESTROY;  // without "()" only DESTROY is looked at
    if (GV* gv = Zarn_gv_fetchmeth(stash, ZN_AMG_names[AMG_FALLBACK], ZN_AMG_namelens[AMG_FALLBACK], -1)) {
        first = 1;
        // The scalar beside the "()" entry sets the mode: true gives FALLBACK_YES, defined but
        // false gives FALLBACK_NEVER, and undef or no scalar leaves FALLBACK_UNDEF. With fallback
        // => 0, for example, Zarn_amagic_call tries no substitutes from this class.
        if (SV* sv = GvSV(gv)) {
            if (Zarn_sv_2bool(sv))
                amt.fallback_mode = FALLBACK_YES;
            else if (SvOK(sv))
                amt.fallback_mode = FALLBACK_NEVER;
        }
    }

    bool filled = false;
    bool operators = false;
    for (int i = first; i < AMG_COUNT; ++i) {
        // Level -1 searches the ancestors and UNIVERSAL without creating an entry in the class for
        // each operator. DESTROY uses level 0, which makes an entry and so caches the answer, and
        // its lookup may return a glob without code when an AUTOLOAD could serve it.
        GV* gv = i < AMG_DESTROY ? Zarn_gv_fetchmeth(stash, ZN_AMG_names[i], ZN_AMG_namelens[i], -1)
                                 : Zarn_gv_fetchmeth_autoload(stash, ZN_AMG_names[i], ZN_AMG_namelens[i], 0);
        if (!gv || !is_glob(gv)) continue;
        SV* store;
        if (CV* cv = GvCV(gv)) {
            if (is_overload_nil(cv)) {
                CV* resolved = nullptr;
                if (!S_resolve_named_method(stash, gv, &resolved)) {
                    // The references gathered so far belong to the local table, which no magic
                    // owns yet, so they must be dropped by hand. During destruction -1 is returned
                    // in place of the croak, and Zarn_gv_handler then looks up DESTROY directly.
                    release_methods(amt);
                    if (destructing) return -1;
                    S_unresolved(stash, gv, cv, i);
                }
                cv = resolved;
            }
            store = cv;
            filled = true;
            if (cv && i < AMG_DESTROY) operators = true;
        } else {
            // Storing the glob leaves the AUTOLOAD lookup to Zarn_gv_handler, which does it at the
            // time of use.
            store = gv;  // an autoload candidate
            filled = true;
        }
        // The table owns one count per filled slot, given back by release_methods.
        amt.methods[i] = SvREFCNT_inc(store);
    }

    if (filled) {
        amt.state_flags = AMTF_ANY | (operators ? AMTF_OPERATORS : 0);
        Zarn_sv_magicext(stash, nullptr, ZARN_MAGIC_overload_table, &ZN_vtbl_ovrld,
                         reinterpret_cast<const char*>(&amt), static_cast<I32>(sizeof amt));
        // A class with just a DESTROY gets a full table but returns 0, since no operator is
        // overloaded.
        return operators ? 1 : 0;
    }
    // The absence of methods is recorded too. Without this short table each use would repeat the
    // whole search; with it a comparison of stamps is enough.
    amt.state_flags = 0;
    Zarn_sv_magicext(stash, nullptr, ZARN_MAGIC_overload_table, &ZN_vtbl_ovrld,
                     reinterpret_cast<const char*>(&amt), static_cast<I32>(AMG_TABLE_SHORT_SIZE));
    return 0;
}

extern "C" CV* Zarn_gv_handler(HV* stash, I32 id) {
    // The returned sub is borrowed: its count stays with the table or the glob. A stash without a
    // name, or an id outside the table, has no handler.
    if (!stash || !gv_stash_hek(stash) || id < 0 || id >= AMG_COUNT) return nullptr;
    AMG_TABLE* t = table_of(stash);
    if (!table_is_current(t, table_generation(stash))) {
        // Passing true for DESTROY keeps an unresolvable operator name from croaking while an
        // object is being destroyed. The -1 that comes back leads to a plain method lookup with
        // AUTOLOAD allowed.
        if (Zarn_Gv_AMupdate(stash, id == AMG_DESTROY) == -1) {
            if (id != AMG_DESTROY) return nullptr;
            GV* gv = Zarn_gv_fetchmethod_autoload(stash, "DESTROY", 1);
            return gv && gv != &ZN_sv_yes && is_glob(gv) ? GvCV(gv) : nullptr;
        }
        // The rebuild replaced the magic, so the earlier pointer is no longer valid.
        t = table_of(stash);
    }
    if (!t || !(t->state_flags & AMTF_ANY)) return nullptr;
    SV* slot = t->methods[id];
    // A glob in the slot is an autoload candidate. Resolving it now also sets $AUTOLOAD for the
    // coming call; if that finds no code, the slot's own value is returned.
    if (slot && SvTYPE(slot) == SVt_PVGV) {
        GV* gv = Zarn_gv_fetchmethod_autoload(stash, ZN_AMG_names[id], 1);
        if (gv && gv != &ZN_sv_yes && is_glob(gv) && GvCV(gv)) return GvCV(gv);
    }
    return slot;
}

// ---------------------------------------------------------------- dispatch
namespace {

// What Zarn_amagic_call still has to do with the sub's result when a substitute operator was
// called in place of the one asked for.
enum class post_action { none, assign_to_left, negate, compare };

// Filled in step by step by Zarn_amagic_call; a null method means that no candidate has been found
// yet. The method pointer is borrowed from an operand's table.
struct call_plan {
    SV* method = nullptr;     // the sub (or autoload glob) to call
    int slot = -1;            // the slot it came from
    bool right_first = false; // operands swapped
    bool assign_form = false; // the call counts as an assignment
    bool force_copy = false;  // copy a shared left referent before the call
    bool nomethod = false;    // pass the operator name as a fourth argument
    post_action post = post_action::none;
};

// Lexical switch-off through %^H{overloading}; true when this slot is off.
bool overloading_disabled(int slot) {
    if (!ZN_curcop || !(ZN_curcop->hints & HINT_NO_AMAGIC)) return false;
    // With the hint bit set, a missing or undefined entry switches off every slot. A string is a
    // bit mask with one bit per slot: slot 10 is bit 2 of byte 1 (10 / 8 = 1, 10 % 8 = 2). Slots
    // past the end of the string stay on.
    SV* lex = Zarn_refcounted_he_fetch(ZN_curcop->hints_hash, nullptr, "overloading", 11, 0, 0);
    if (!lex || lex == &ZN_sv_placeholder || !SvOK(lex)) return true;
    if (SvPOK(lex)) {
        const STRLEN byte = static_cast<STRLEN>(slot) / 8;
        if (byte < SvCUR(lex) && (static_cast<U8>(SvPVX(lex)[byte]) >> (slot % 8)) & 1) return true;
    }
    return false;
}

bool take(call_plan& plan, AMG_TABLE* t, int slot) {
    // A miss leaves the plan untouched, so attempts can be chained. A null table is accepted and
    // counts as a miss, which lets callers pass an operand that has no overloading.
    if (!t || !t->methods[slot]) return false;
    plan.method = t->methods[slot];
    plan.slot = slot;
    return true;
}

bool take_first(call_plan& plan, AMG_TABLE* t, std::initializer_list<int> slots) {
    for (int slot : slots)
        if (take(plan, t, slot)) return true;
    return false;
}

}  // namespace

// Runs the sub as a one-op sub call on an overload stack segment.
namespace {

SV* S_call_method(const call_plan& plan, SV* left, SV* right, int opname_slot) {
    // The method runs in a nested run loop: one more level of machine stack.
    c_stack_check(STACK_MSG_RECURSION);
    // The flag is forced on for the nested run loop and put back once the call is over.
    JMPENV* env = ZN_top_env;
    const bool old_mustcatch = env ? env->je_mustcatch : false;
    if (env) env->je_mustcatch = true;

    BINOP myop;
    std::memset(static_cast<void*>(&myop), 0, sizeof myop);
    myop.last = &myop;
    // The op lives in this C frame and has no successor, so the nested run loop stops when the sub
    // returns.
    myop.next = nullptr;
    myop.flags = OPf_WANT_SCALAR | OPf_STACKED;
    OpTYPE_set(&myop, OP_ENTERSUB);
    myop.ppaddr = ZN_ppaddr[OP_ENTERSUB];
    if ((ZN_zarndb & 0x2) && ZN_curstash != ZN_debstash) myop.op_private |= OPpENTERSUB_DB;

    push_stackinfo(ZARNSI_OVERLOAD);
    Zarn_push_scope();
    // ZN_op is about to point into this frame. Saving it in the new scope lets Zarn_pop_scope
    // restore the caller's op before the frame goes away.
    Zarn_save_pushptr(ZN_op, SK_OP);
    ZN_op = &myop;

    SV** sp = ZN_stack_sp;
    push_mark(sp);
    // The sub receives the two operands and a marker: yes when they are swapped, undef for ++ and
    // -- done through another operator, no otherwise. For 5 - $obj with just $obj overloaded it
    // sees ($obj, 5, yes). A nomethod sub also gets the operator's name, hence the larger
    // reservation.
    sp = stack_extend(sp, plan.nomethod ? 6 : 5);
    *++sp = plan.right_first ? right : left;
    *++sp = plan.right_first ? left : right;
    *++sp = plan.right_first ? &ZN_sv_yes : plan.assign_form ? &ZN_sv_undef : &ZN_sv_no;
    if (plan.nomethod) {
        const char* opname = AMG_operator_name(opname_slot);
        *++sp = Zarn_sv_2mortal(Zarn_newSVpvn(opname, std::strlen(opname)));
    }
    *++sp = plan.method;
    ZN_stack_sp = sp;

    // A null return means there is no op left to run, so the loop is skipped.
    if ((ZN_op = ZN_ppaddr[OP_ENTERSUB]())) ZN_runops();

    Zarn_pop_scope();
    // The result lies on the overload stack segment and must be taken off before pop_stackinfo
    // switches back.
    SV* result = *ZN_stack_sp--;
    pop_stackinfo();
    if (env) env->je_mustcatch = old_mustcatch;
    return result;
}

bool S_compare_answer(int slot, IV cmp) {
    // Turns a three-way result into the answer for the operator asked for: with -1, <= is true and
    // >= is false. The default case serves != and ne.
    switch (slot) {
    case AMG_LT: case AMG_SLT: return cmp < 0;
    case AMG_LE: case AMG_SLE: return cmp <= 0;
    case AMG_GT: case AMG_SGT: return cmp > 0;
    case AMG_GE: case AMG_SGE: return cmp >= 0;
    case AMG_EQ: case AMG_SEQ: return cmp == 0;
    default: return cmp != 0;
    }
}

// A copy of a plain blessed scalar referent: the default copy constructor.
SV* S_default_copy(SV* left) {
    SV* referent = SvRV(left);
    // Containers, code and referents that themselves hold a reference are refused, as copying just
    // the scalar value would not duplicate what they refer to.
    if (SvROK(referent) || SvTYPE(referent) > SVt_PVMG) return nullptr;
    SV* copy = Zarn_newSVsv(referent);
    if (SvTYPE(copy) < SVt_PVMG) Zarn_sv_upgrade(copy, SVt_PVMG);
    // The copy is blessed by hand into the same class: it takes its own count on the stash, sets
    // the object and overload flags and enters the object count. The caller receives the bare
    // referent with one count, not a reference to it.
    SvSTASH(copy) = static_cast<HV*>(SvREFCNT_inc(SvSTASH(referent)));
    SvFLAG_on(copy, SVs_OBJECT | SVf_OVERLOAD);
    ++ZN_sv_objcount;
    return copy;
}

}  // namespace

extern "C" SV* Zarn_amagic_call(SV* left, SV* right, int method, int flags) {
    // Null tells the caller to run the built-in operator. Candidates are tried in a fixed order:
    // the left operand's method, substitutes for a unary operator, the right operand's method, the
    // three-way comparisons, then nomethod; if all fail, the fallback mode decides between null
    // and a croak. A result is borrowed, except for AMG_COPY, which hands over a counted referent.
    if (method < 0 || method >= AMG_COUNT) return nullptr;
    if (overloading_disabled(method)) return nullptr;
    if (!right) right = &ZN_sv_undef;

    // The assignment variant of an operator sits in the slot right after it, so method + assign
    // names the variant when one is wanted. The bound keeps that index inside the table.
    const int assign = (flags & OVL_ASSIGN) && method + 1 < AMG_COUNT ? 1 : 0;
    const bool unary = (flags & OVL_UNARY) != 0;
    call_plan plan;
    AMG_TABLE* lt = !(flags & OVL_NO_LEFT) ? operand_table(left) : nullptr;
    AMG_TABLE* rt = nullptr;
    SV* zero = nullptr;  // the mortal 0 of abs and neg

    // The left operand's own method.
    if (lt && !take(plan, lt, method + assign) && assign && lt->fallback_mode > FALLBACK_NEVER)
        take(plan, lt, method);

    // Substitutions for unary operations and conversions.
    if (!plan.method && lt && lt->fallback_mode > FALLBACK_NEVER && unary) {
        switch (method) {
        case AMG_DEREF_SV: case AMG_DEREF_AV: case AMG_DEREF_HV: case AMG_DEREF_GV: case AMG_DEREF_CV:
            // Returning the operand itself tells the caller to dereference it as it stands.
            return left;
        case AMG_INC: case AMG_DEC: {
            // ++ and -- become += 1 and -= 1, with the yes value as the 1. The assignment variant
            // may change the referent in place, so a shared one is copied first. The plain
            // operator yields a new value that must be stored back: $x++ with just + calls ($x, 1,
            // undef) and assigns the result to $x.
            const int binop = method == AMG_INC ? AMG_ADD : AMG_SUBTRACT;
            if (take(plan, lt, binop + 1))
                plan.force_copy = true;
            else if (take(plan, lt, binop))
                plan.post = post_action::assign_to_left;
            else
                plan.force_copy = true;  // for a nomethod call
            right = &ZN_sv_yes;
            plan.assign_form = true;
            break;
        }
        // The conversions stand in for one another, and the order of each list is the order of
        // preference.
        case AMG_BOOL: take_first(plan, lt, {AMG_NUMER, AMG_STRING}); break;
        case AMG_NUMER: take_first(plan, lt, {AMG_STRING, AMG_BOOL}); break;
        case AMG_STRING: take_first(plan, lt, {AMG_NUMER, AMG_BOOL}); break;
        case AMG_NOT:
            if (take_first(plan, lt, {AMG_BOOL, AMG_NUMER, AMG_STRING})) plan.post = post_action::negate;
            break;
        case AMG_COPY:
            // The default copy is returned at once, without calling a sub. If the referent's type
            // is refused, the search goes on to nomethod.
            if (SV* copy = S_default_copy(left)) return copy;
            break;
        case AMG_ABS: {
            // abs needs a way to test the sign and a way to negate. For an object worth -3 with <
            // and neg, the test against 0 is true and neg is then called, giving 3; for 3 the
            // operand itself is returned. With <=> the sign of its result is used.
            const int cmp = lt->methods[AMG_LT] ? AMG_LT : lt->methods[AMG_NCMP] ? AMG_NCMP : -1;
            const int neg = lt->methods[AMG_NEG] ? AMG_NEG : lt->methods[AMG_SUBTRACT] ? AMG_SUBTRACT : -1;
            if (cmp < 0 || neg < 0) break;
            zero = Zarn_sv_2mortal(Zarn_newSViv(0));
            SV* r = Zarn_amagic_call(left, zero, cmp, OVL_NO_RIGHT);
            const bool negative = r && (cmp == AMG_LT ? Zarn_sv_2bool(r) : SvNV(r) < 0);
            if (!negative) return left;
            take(plan, lt, neg);
            if (neg == AMG_SUBTRACT) {  // 0 - left, called as (left, 0, swapped)
                right = left;
                left = zero;
                plan.right_first = true;
            }
            break;
        }
        case AMG_NEG:
            if (take(plan, lt, AMG_SUBTRACT)) {  // 0 - left, called as (left, 0, swapped)
                right = left;
                left = zero = Zarn_sv_2mortal(Zarn_newSViv(0));
                plan.right_first = true;
            }
            break;
        case AMG_ITER: case AMG_INT: case AMG_FTEST: case AMG_REGEXP:
            // These go straight to the built-in behaviour, bypassing nomethod and the croak below.
            return nullptr;
        default:
            break;
        }
    }

    // The right operand's method, called with the operands swapped.
    if (!plan.method && !(flags & OVL_NO_RIGHT)) {
        rt = operand_table(right);
        // The plain slot is asked for even in an assignment: $n -= $obj uses the right operand's -
        // with swapped operands, not its -=, which would modify the wrong side.
        if (take(plan, rt, method)) plan.right_first = true;
    }

    // Fallback through the comparison operators.
    if (!plan.method && !unary) {
        AMG_TABLE* ft = lt && lt->fallback_mode > FALLBACK_NEVER ? lt
                        : rt && rt->fallback_mode > FALLBACK_NEVER ? rt : nullptr;
        if (ft) {
            // Repetition and concatenation are left to the built-in operator before nomethod is
            // considered.
            if (method >= AMG_REPEAT && method <= AMG_CONCAT_ASSIGN) return nullptr;
            const int cmp = method >= AMG_LT && method <= AMG_NE ? AMG_NCMP
                            : method >= AMG_SLT && method <= AMG_SNE ? AMG_SCMP : -1;
            // If $a < $b finds just <=>, that sub is called, and a result of -1 becomes true
            // through S_compare_answer. When the table is the right operand's, the operands are
            // swapped and the sub is told so; its answer is not negated here.
            if (cmp >= 0 && take(plan, ft, cmp)) {
                plan.post = post_action::compare;
                plan.right_first = ft != lt;
            }
        }
    }

    if (!plan.method) {
        if (method >= AMG_DEREF_SV && method <= AMG_DEREF_CV) return left;
        if (take(plan, lt, AMG_NOMETHOD)) {
            plan.right_first = false;
        } else if (take(plan, rt, AMG_NOMETHOD)) {
            plan.right_first = true;
        }
        if (plan.method) {
            plan.nomethod = true;
            // A nomethod sub may carry out the assignment in place, so a shared referent is copied
            // first.
            if (assign) plan.force_copy = true;
        } else {
            if (!lt && !rt) return nullptr;  // neither operand overloads anything
            // When both operands have tables, the right one's mode decides. FALLBACK_YES lets the
            // built-in operator run; the other modes croak.
            AMG_TABLE* last = rt ? rt : lt;
            if (last->fallback_mode == FALLBACK_YES) return nullptr;
            const bool lo = overloaded_flag(left), ro = overloaded_flag(right);
            Zarn_croak("Operation \"%s\": no method found,%sargument %s%s%s%s",
                       AMG_operator_name(method + assign), unary ? " " : "\n\tleft ",
                       lo ? "in overloaded package " : "has no overloaded magic", lo ? class_of(left) : "",
                       ro ? ",\n\tright argument in overloaded package "
                          : unary ? "" : ",\n\tright argument has no overloaded magic",
                       ro ? class_of(right) : "");
        }
    }

    // Copy before mutation.
    const bool mutator = plan.slot == method + assign && (assign || method == AMG_INC || method == AMG_DEC);
    // After $b = $a, both refer to one object with a count of 2. $a += 1 must then work on a copy,
    // or $b would change as well. With a count of 1 nobody else can see the change.
    if ((plan.force_copy || mutator) && SvROK(left) && SvREFCNT(SvRV(left)) > 1) {
        if (SV* copy = Zarn_amagic_call(left, &ZN_sv_undef, AMG_COPY, OVL_NO_RIGHT | OVL_UNARY)) {
            SV* old = SvRV(left);
            // The copy arrives with its own count, which passes to the reference. The old referent
            // is released after the switch, so left does not point at a freed value.
            SvRV(left) = copy;
            SvREFCNT_dec(old);
        }
    }

    SV* result = S_call_method(plan, left, right, method + assign);

    switch (plan.post) {
    case post_action::compare:
        return S_compare_answer(method, SvIV(result)) ? &ZN_sv_yes : &ZN_sv_no;
    case post_action::assign_to_left:
        // The sub may have returned the left operand itself, and then there is nothing to store.
        if (result != left) Zarn_sv_setsv(left, result);
        return left;
    case post_action::negate:
        return Zarn_sv_2bool(result) ? &ZN_sv_no : &ZN_sv_yes;
    case post_action::none:
        break;
    }
    if (method == AMG_COPY) {
        if (!SvROK(result)) Zarn_croak("Copy method did not return a reference");
        // The caller gets the referent, not the reference, with a count of its own, because the
        // reference returned by the sub may go away.
        return SvREFCNT_inc(SvRV(result));
    }
    return result;
}
