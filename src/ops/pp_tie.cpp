// The tie operators: tie, untie, tied and dbmopen (the tie magic's
// callbacks are in value/mg_tie.cpp).
#include <fcntl.h>
#include "value/gv.h"
#include "value/hv.h"
#include "interp/interp.h"
#include "value/mg.h"
#include "compile/op.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "base/util.h"

namespace {

bool is_aggregate(const SV* sv) { return SvTYPE(sv) == SVt_PVHV || SvTYPE(sv) == SVt_PVAV; }

// Magic type of a tie: 'P' on hashes and arrays, 'q' on everything else.
char tie_type(const SV* sv) { return is_aggregate(sv) ? ZARN_MAGIC_tied : ZARN_MAGIC_tiedscalar; }

// The variable untie and tied work on: a glob stands for its handle (null
// when it has none).
SV* tied_variable(SV* sv) { return isGV_with_GP(sv) && GvGP(sv) ? GvIOp(sv) : sv; }

// The tie record of a variable, or null.
MAGIC* tie_record(SV* sv, char how) { return SvRMAGICAL(sv) ? Zarn_mg_find(sv, how) : nullptr; }

// The constructor of a class named by a string (no get magic), or a die.
CV* constructor_of(SV* classarg, const char* method) {
    // An undefined class is looked up as an empty name of length 0, and the message below then
    // prints ZN_sv_no in its place.
    STRLEN len = 0;
    const char* name = SvOK(classarg) ? Zarn_sv_2pv_flags(classarg, &len, 0) : "";
    HV* stash = Zarn_gv_stashpvn(name, static_cast<U32>(len), SvUTF8(classarg) ? GVFETCH_UTF8 : 0);
    // The last argument asks for the autoload fallback; the UNTIE lookup in pp_untie passes 0 and
    // does without it.
    GV* gv = stash ? Zarn_gv_fetchmethod_autoload(stash, method, 1) : nullptr;
    CV* cv = gv && SvTYPE(gv) == SVt_PVGV && GvGP(gv) ? GvCV(gv) : nullptr;
    if (!cv)
        Zarn_croak("Can't locate object method \"%s\" via package \"%-p\"", method,
                   SvOK(classarg) ? classarg : &ZN_sv_no);
    return cv;
}

}  // namespace

// Picks the constructor from the variable's type, runs it on a stack of its own, and attaches tie
// magic only when it returns an object. Any other result leaves an earlier tie in place and is
// still handed back, in place of all the arguments.
extern "C" OP* Zarn_pp_tie(void) {
    SV** sp = ZN_stack_sp;
    SV** mark = ZN_stack_base + pop_mark();
    // Held as an offset, not a pointer, because the stack may move while the constructor runs; the
    // pointer is rebuilt from the current base at the end.
    const SSize_t markoff = mark - ZN_stack_base;
    SV* varsv = mark[1];
    SV* classarg = mark[2];

    const char* method;
    char how;
    if (SvTYPE(varsv) == SVt_PVHV) {
        method = "TIEHASH";
        how = ZARN_MAGIC_tied;
        // Drops the hash's current iterator entry, so that a later walk of the tied hash does not
        // go on from an entry of the ordinary one.
        if (SvOOK(varsv)) Zarn_hv_eiter_set(varsv, nullptr);
    } else if (SvTYPE(varsv) == SVt_PVAV) {
        method = "TIEARRAY";
        how = ZARN_MAGIC_tied;
    } else if (isGV_with_GP(varsv) && GvGP(varsv)) {
        method = "TIEHANDLE";
        how = ZARN_MAGIC_tiedscalar;
        // The magic goes on the handle, not the glob, so a glob without one gets it here.
        // tied_variable makes the same step for untie and tied.
        if (!GvIOp(varsv)) GvIOp(varsv) = Zarn_newIO();
        varsv = GvIOp(varsv);
    } else {
        method = "TIESCALAR";
        how = ZARN_MAGIC_tiedscalar;
    }

    Zarn_push_scope();
    // An object in the class position has the method called on it by name. A class name is
    // resolved first, so a missing constructor dies before the new stack is entered.
    const bool by_object = Zarn_sv_isobject(classarg);
    CV* code = by_object ? nullptr : constructor_of(classarg, method);

    push_stackinfo(ZARNSI_MAGIC);
    SV** nsp = ZN_stack_sp;
    push_mark(nsp);
    // Everything above the mark except the variable is passed on: for tie %h, "C", 1, 2 there are
    // four items, and the three from "C" on are copied.
    nsp = stack_extend(nsp, sp - mark - 1);
    for (SV** arg = mark + 2; arg <= sp; ++arg) *++nsp = *arg;
    ZN_stack_sp = nsp;
    const I32 count = by_object ? Zarn_call_method(method, G_SCALAR) : Zarn_call_sv(code, G_SCALAR);
    // Must be read before pop_stackinfo, while ZN_stack_sp still belongs to the constructor's
    // stack.
    SV* result = count > 0 ? *ZN_stack_sp : &ZN_sv_undef;
    pop_stackinfo();

    if (Zarn_sv_isobject(result)) {
        // Removing the old record first makes a second tie replace the first instead of adding to
        // it.
        Zarn_sv_unmagic(varsv, how);
        // An object that refers to the variable itself would form a reference cycle if stored, so
        // the record gets a null object, from which pp_tied makes a fresh reference.
        const bool self_tie = SvRV(result) == varsv;
        if (self_tie && is_aggregate(varsv)) Zarn_croak("Self-ties of arrays and hashes are not supported");
        Zarn_sv_magic(varsv, self_tie ? nullptr : result, how, nullptr, 0);
    }
    Zarn_pop_scope();

    sp = ZN_stack_base + markoff;
    *++sp = result;
    ZN_stack_sp = sp;
    return ZN_op->next;
}

// Gives the object's class a chance to react through UNTIE, or else warns if the object is still
// referenced elsewhere, then strips the magic. The result is yes even when nothing was tied.
extern "C" OP* Zarn_pp_untie(void) {
    SV** sp = ZN_stack_sp;
    SV* sv = *sp;
    const char how = tie_type(sv);
    sv = tied_variable(sv);
    if (!sv) {
        *sp = &ZN_sv_yes;
        return ZN_op->next;
    }

    if (MAGIC* mg = tie_record(sv, how)) {
        SV* obj = tied_object(sv, mg);
        SV* referent = SvROK(obj) ? SvRV(obj) : nullptr;
        if (referent) {
            HV* stash = SvOBJECT(referent) ? SvSTASH(referent) : nullptr;
            GV* gv = stash ? Zarn_gv_fetchmethod_autoload(stash, "UNTIE", 0) : nullptr;
            CV* code = gv && SvTYPE(gv) == SVt_PVGV && GvGP(gv) ? GvCV(gv) : nullptr;
            // UNTIE receives the object and the number of references besides the tie's own: a
            // count of 3 is passed as 2. The warning is given only when the class has no such
            // method.
            if (code) {
                SV** psp = ZN_stack_sp;
                push_mark(psp);
                psp = stack_extend(psp, 2);
                *++psp = obj;
                *++psp = Zarn_sv_2mortal(Zarn_newSViv(static_cast<IV>(SvREFCNT(referent)) - 1));
                ZN_stack_sp = psp;
                Zarn_push_scope();
                Zarn_call_sv(code, G_VOID);
                Zarn_pop_scope();
                ZN_stack_sp = sp;
            } else if (SvREFCNT(referent) > 1) {
                Zarn_ck_warner(packWARN(WARN_UNTIE),
                               "untie attempted while %lu inner references still exist",
                               static_cast<unsigned long>(SvREFCNT(referent) - 1));
            }
        }
    }
    // Comes after the UNTIE call, so the variable is still tied while that method runs.
    Zarn_sv_unmagic(sv, how);
    *sp = &ZN_sv_yes;
    return ZN_op->next;
}

extern "C" OP* Zarn_pp_tied(void) {
    SV** sp = ZN_stack_sp;
    SV* sv = *sp;
    const char how = tie_type(sv);
    sv = tied_variable(sv);
    if (!sv) {
        *sp = &ZN_sv_undef;
        return ZN_op->next;
    }
    // A stored object is returned as a mortal copy, so assigning to the result cannot alter the
    // record; a null object means a self-tie and yields a new reference to the variable.
    MAGIC* mg = tie_record(sv, how);
    if (!mg)
        *sp = &ZN_sv_undef;
    else
        *sp = mg->mg_obj ? Zarn_sv_mortalcopy(mg->mg_obj) : Zarn_sv_2mortal(Zarn_newRV(sv));
    return ZN_op->next;
}

namespace {

// $@, created when missing.
SV* errsv() {
    if (!GvSV(ZN_errgv)) Zarn_gv_add_by_type(ZN_errgv, SVt_NULL);
    return GvSV(ZN_errgv);
}

// Loads the any-DBM module; the caller's $@ stays as it was unless the
// load failed.
void load_dbm_module() {
    // Copied by value, since loading the module writes to the same $@ scalar.
    SV* before = Zarn_sv_mortalcopy(errsv());
    Zarn_require_pv("Anytie.zm");
    SV* err = errsv();
    if (!Zarn_sv_true(err)) Zarn_sv_setsv(err, before);
}

// The any-DBM constructor, loading its module when the package lacks it.
CV* dbm_constructor(SV* classname) {
    // The first round tries the package as it stands and loads the module on failure; the second
    // looks again, and a second miss dies.
    for (int attempt = 0; attempt < 2; ++attempt) {
        HV* stash = Zarn_gv_stashsv(classname, 0);
        GV* gv = stash ? Zarn_gv_fetchmethod_autoload(stash, "TIEHASH", 1) : nullptr;
        CV* cv = gv && SvTYPE(gv) == SVt_PVGV && GvGP(gv) ? GvCV(gv) : nullptr;
        if (cv) return cv;
        if (attempt == 0) load_dbm_module();
    }
    Zarn_croak("No dbm on this machine");
}

// TIEHASH(class, file, flags, mode) on the current stack; its result.
SV* call_dbm_constructor(CV* cv, SV** base, SV* classname, SV* file, IV flags, SV* mode) {
    // Starting from base lets the retry overwrite what the first call left. The arguments also
    // overwrite the operator's own operands, which is why pp_dbmopen reads those into locals
    // first.
    ZN_stack_sp = base;
    SV** sp = base;
    push_mark(sp);
    sp = stack_extend(sp, 4);
    *++sp = classname;
    *++sp = file;
    *++sp = Zarn_sv_2mortal(Zarn_newSViv(flags));
    *++sp = mode;
    ZN_stack_sp = sp;
    const I32 count = Zarn_call_sv(cv, G_SCALAR);
    return count > 0 ? *ZN_stack_sp : &ZN_sv_undef;
}

}  // namespace

extern "C" OP* Zarn_pp_dbmopen(void) {
    SV** sp = ZN_stack_sp;
    SV* mode = sp[0];
    SV* file = sp[-1];
    HV* hv = sp[-2];
    SV** base = sp - 3;

    SV* classname = Zarn_sv_2mortal(Zarn_newSVpvn("Anytie", 6));
    CV* cv = dbm_constructor(classname);

    Zarn_push_scope();
    // A mode of 0 leaves out O_CREAT, so only an existing file can be opened.
    const IV rw_flags = SvIV(mode) ? (O_RDWR | O_CREAT) : O_RDWR;
    SV* result = call_dbm_constructor(cv, base, classname, file, rw_flags, mode);
    // A file that cannot be opened for writing gets a second try, read-only. If that fails too,
    // the hash keeps its old magic and the constructor's result is returned.
    if (!Zarn_sv_isobject(result)) result = call_dbm_constructor(cv, base, classname, file, O_RDONLY, mode);
    if (Zarn_sv_isobject(result)) {
        Zarn_sv_unmagic(hv, ZARN_MAGIC_tied);
        Zarn_sv_magic(hv, result, ZARN_MAGIC_tied, nullptr, 0);
    }
    Zarn_pop_scope();

    base[1] = result;
    ZN_stack_sp = base + 1;
    return ZN_op->next;
}
