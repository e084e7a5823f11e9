// Class membership: the isa test with its per-class isa set (the names a
// class is), and the role test, which asks the invocant's own isa method.
#include "value/sv_isa.h"

#include <cstring>

#include "value/av.h"
#include "value/gv.h"
#include "value/hv.h"
#include "value/mg.h"
#include "value/mro.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "interp/interp.h"
#include "vm/scope.h"
#include "base/util.h"

namespace {

// ---------------------------------------------------------------- the isa set

bool isa_set_has(HV* isa, const char* key, STRLEN len, int flags, U32 hash) {
    return Zarn_hv_common(isa, nullptr, key, len, flags, ACT_EXISTS, nullptr, hash) != nullptr;
}

void isa_set_add(HV* isa, SV* keysv, const char* key, STRLEN len, int flags, U32 hash) {
    Zarn_hv_common(isa, keysv, key, len, flags, ACT_STORE, &ZN_sv_undef, hash);
}

// The names a class is: its linearised @ISA, its own name and UNIVERSAL.
// Built on first use; the method-resolution code drops it when @ISA changes.
HV* S_get_isa_hash(HV* stash) {
    if (HV* isa = gv_mro_meta(stash)->isa_set) return isa;
    AV* linear = Zarn_mro_get_linear_isa(stash);
    MRO_META* meta = gv_mro_meta(stash);
    if (meta->isa_set) return meta->isa_set;  // the linearisation built it

    HV* isa = Zarn_newHV();
    const I32 last = linear ? Zarn_av_len(linear) : -1;
    for (I32 i = 0; i <= last; ++i) {
        SV** svp = Zarn_av_fetch(linear, i, 0);
        if (svp && *svp) isa_set_add(isa, *svp, nullptr, 0, 0, 0);
    }
    if (HEK* name = gv_stash_hek(stash))
        isa_set_add(isa, nullptr, HEK_KEY(name), static_cast<STRLEN>(HEK_LEN(name)), HEK_UTF8(name) ? KEY_UTF8 : 0,
                    HEK_HASH(name));
    isa_set_add(isa, nullptr, "UNIVERSAL", 9, 0, 0);
    SvFLAG_on(isa, SVf_READONLY);
    meta->isa_set = isa;
    return isa;
}

// Is name one of the names the class is, spelt as given or canonically
// (main::Foo, ::Foo and Foo are one class)?
bool S_isa_lookup(HV* stash, const char* name) {
    HV* isa = S_get_isa_hash(stash);
    const STRLEN len = std::strlen(name);
    if (isa_set_has(isa, name, len, 0, 0)) return true;
    HV* named = Zarn_gv_stashpvn(name, static_cast<U32>(len), 0);
    if (!named) return false;
    HEK* canonical = gv_stash_hek(named);
    return canonical && isa_set_has(isa, HEK_KEY(canonical), static_cast<STRLEN>(HEK_LEN(canonical)),
                                    HEK_UTF8(canonical) ? KEY_UTF8 : 0, HEK_HASH(canonical));
}

// The string of a value whose get-magic has already run.
const char* string_nomg(SV* sv) {
    STRLEN len = 0;
    return SvPOK(sv) ? SvPVX(sv) : Zarn_sv_2pv_flags(sv, &len, 0);
}

}  // namespace

bool usable_invocant(SV* sv) {
    if (!SvOK(sv)) return false;
    if (SvROK(sv)) return true;
    if (SvPOK(sv) || (SvGMAGICAL(sv) && SvPOKp(sv))) return SvCUR(sv) > 0;
    return false;
}

bool core_derived_from_nomg(SV* sv, const char* name) {
    HV* stash = nullptr;
    if (SvROK(sv)) {
        SV* referent = SvRV(sv);
        const char* type = Zarn_sv_reftype(referent, 0);
        if (type && std::strcmp(name, type) == 0) return true;
        if (SvOBJECT(referent)) stash = SvSTASH(referent);
    } else {
        stash = Zarn_gv_stashsv(sv, 0);
    }
    return stash && S_isa_lookup(stash, name);
}

extern "C" bool Zarn_sv_derived_from(SV* sv, const char* name) {
    SvGETMAGIC(sv);
    return core_derived_from_nomg(sv, name);
}

extern "C" bool Zarn_sv_does(SV* sv, const char* name) {
    const I32 sp_offset = static_cast<I32>(ZN_stack_sp - ZN_stack_base);
    Zarn_push_scope();
    save_tmps();

    SvGETMAGIC(sv);
    if (!usable_invocant(sv)) {
        Zarn_pop_scope();
        return false;
    }
    const char* classname = Zarn_sv_isobject(sv) ? Zarn_sv_reftype(SvRV(sv), 1) : string_nomg(sv);
    if (std::strcmp(name, classname) == 0) {
        Zarn_pop_scope();
        return true;
    }

    // Ask the invocant's own isa method, so that a class overriding it decides.
    SV** sp = stack_extend(ZN_stack_sp, 2);
    push_mark(sp);
    *++sp = sv;
    *++sp = Zarn_newSVpvn_flags(name, std::strlen(name), SVs_TEMP);
    ZN_stack_sp = sp;
    SV* method = Zarn_newSVpvn_flags("isa", 3, SVs_TEMP);
    SvFLAG_on(method, SVp_SCREAM);  // the method name is the string itself
    Zarn_call_sv(method, G_SCALAR | G_METHOD);
    const bool result = Zarn_sv_true(*ZN_stack_sp) != 0;
    ZN_stack_sp = ZN_stack_base + sp_offset;

    free_tmps();
    Zarn_pop_scope();
    return result;
}
