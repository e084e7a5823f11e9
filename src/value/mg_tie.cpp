// Tied variables: the callbacks that turn reads, writes, deletes, clears,
// size queries and iteration of a tied value into method calls on its tie
// object (the operators tie, untie, tied and dbmopen are in ops/pp_tie.cpp).
#include <fcntl.h>

#include "value/gv.h"
#include "value/hv.h"
#include "interp/interp.h"
#include "value/mg.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "base/util.h"

namespace {

// The key or index argument of an element record, or null for a record
// that names no element (the container, a tied scalar).
SV* element_argument(const MAGIC* mg) {
    if (mg->mg_ptr) {
        if (mg->mg_len >= 0)
            return Zarn_sv_2mortal(Zarn_newSVpvn(mg->mg_ptr, static_cast<STRLEN>(mg->mg_len)));
        if (mg->mg_len == MGLEN_SVKEY) return reinterpret_cast<SV*>(mg->mg_ptr);
        return nullptr;
    }
    if (mg->mg_type == ZARN_MAGIC_tiedelem) return Zarn_sv_2mortal(Zarn_newSViv(mg->mg_len));
    return nullptr;
}

// Pushes the object, the key or index (n > 1) and the value (n > 2) and
// calls the method; returns the number of results.
I32 S_magic_methcall(SV* sv, const MAGIC* mg, const char* method, I32 flags, int n, SV* val) {
    SV** sp = ZN_stack_sp;
    push_mark(sp);
    sp = stack_extend(sp, n);
    *++sp = tied_object(sv, mg);
    if (n > 1) {
        if (SV* arg = element_argument(mg)) *++sp = arg;
    }
    if (n > 2) *++sp = val;
    ZN_stack_sp = sp;
    return Zarn_call_method(method, flags);
}

// The top result of a call, popped; null when the call returned nothing.
SV* pop_result(I32 count) {
    if (count <= 0) return nullptr;
    return *ZN_stack_sp--;
}

// One method with the key in scalar context; its result is copied into sv.
void S_magic_methpack(SV* sv, const MAGIC* mg, const char* method) {
    Zarn_push_scope();
    save_tmps();
    push_stackinfo(ZARNSI_MAGIC);
    if (SV* ret = pop_result(S_magic_methcall(sv, mg, method, G_SCALAR, 2, nullptr)))
        Zarn_sv_setsv_flags(sv, ret, static_cast<I32>(SV_GMAGIC));
    pop_stackinfo();
    free_tmps();
    Zarn_pop_scope();
}

}  // namespace

extern "C" int Zarn_magic_getpack(SV* sv, MAGIC* mg) {
    // A hash element proxy fetches once: a second read of the same proxy
    // keeps what the first one got.
    if (mg->mg_ptr) mg->mg_flags |= MGf_GSKIP;
    S_magic_methpack(sv, mg, "FETCH");
    return 0;
}

extern "C" int Zarn_magic_setpack(SV* sv, MAGIC* mg) {
    Zarn_push_scope();
    push_stackinfo(ZARNSI_MAGIC);
    S_magic_methcall(sv, mg, "STORE", G_SCALAR | G_DISCARD, 3, sv);
    pop_stackinfo();
    Zarn_pop_scope();
    return 0;
}

extern "C" int Zarn_magic_clearpack(SV* sv, MAGIC* mg) {
    S_magic_methpack(sv, mg, "DELETE");
    return 0;
}

extern "C" int Zarn_magic_existspack(SV* sv, const MAGIC* mg) {
    S_magic_methpack(sv, mg, "EXISTS");
    return 0;
}

extern "C" U32 Zarn_magic_sizepack(SV* sv, MAGIC* mg) {
    U32 highest = 0;
    Zarn_push_scope();
    save_tmps();
    push_stackinfo(ZARNSI_MAGIC);
    if (SV* ret = pop_result(S_magic_methcall(sv, mg, "FETCHSIZE", G_SCALAR, 2, nullptr))) {
        const IV size = SvIV(ret);
        if (size < 0) Zarn_croak("FETCHSIZE returned a negative value");
        highest = static_cast<U32>(size - 1);  // 0 elements: -1 as a signed index
    }
    pop_stackinfo();
    free_tmps();
    Zarn_pop_scope();
    return highest;
}

extern "C" int Zarn_magic_wipepack(SV* sv, MAGIC* mg) {
    Zarn_push_scope();
    push_stackinfo(ZARNSI_MAGIC);
    S_magic_methcall(sv, mg, "CLEAR", G_SCALAR | G_DISCARD, 1, nullptr);
    pop_stackinfo();
    Zarn_pop_scope();
    return 0;
}

extern "C" int Zarn_magic_nextpack(SV* sv, MAGIC* mg, SV* key) {
    const bool first = !SvOK(key);
    Zarn_push_scope();
    save_tmps();
    push_stackinfo(ZARNSI_MAGIC);
    SV** sp = ZN_stack_sp;
    push_mark(sp);
    sp = stack_extend(sp, 2);
    *++sp = tied_object(sv, mg);
    if (!first) *++sp = key;
    ZN_stack_sp = sp;
    if (SV* ret = pop_result(Zarn_call_method(first ? "FIRSTKEY" : "NEXTKEY", G_SCALAR)))
        Zarn_sv_setsv_flags(key, ret, static_cast<I32>(SV_GMAGIC));
    pop_stackinfo();
    free_tmps();
    Zarn_pop_scope();
    return 0;
}

extern "C" SV* Zarn_magic_scalarpack(HV* hv, MAGIC* mg) {
    SV* obj = tied_object(hv, mg);
    SV* referent = SvROK(obj) ? SvRV(obj) : nullptr;
    HV* stash = referent && SvOBJECT(referent) ? SvSTASH(referent) : nullptr;
    GV* method = stash ? Zarn_gv_fetchmethod_autoload(stash, "SCALAR", 0) : nullptr;

    if (!method) {
        // Without SCALAR: true inside an iteration, else whether a first key exists.
        if (SvOOK(hv) && HvAUX(hv)->xhv_eiter) return &ZN_sv_yes;
        SV* key = Zarn_sv_newmortal();
        Zarn_magic_nextpack(hv, mg, key);
        Zarn_hv_eiter_set(hv, nullptr);
        return SvOK(key) ? &ZN_sv_yes : &ZN_sv_no;
    }

    Zarn_push_scope();
    push_stackinfo(ZARNSI_MAGIC);
    SV** sp = ZN_stack_sp;
    push_mark(sp);
    sp = stack_extend(sp, 1);
    *++sp = obj;
    ZN_stack_sp = sp;
    SV* ret = pop_result(Zarn_call_method("SCALAR", G_SCALAR));
    pop_stackinfo();
    Zarn_pop_scope();
    return ret ? ret : &ZN_sv_undef;
}
