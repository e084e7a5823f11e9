// Decoding byte strings through a source-encoding object: the object's
// "decode" and "cat_decode" methods are called through the call API, in a
// scope of their own with the pattern engine's state saved.
#include <cstring>

#include "compile/cop.h"
#include "regex/regexp.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "base/util.h"

namespace {

// Scope, temps bracket and saved match state around a method call.
void S_enter_call_scope() {
    Zarn_push_scope();
    save_tmps();
    Zarn_save_re_context();
}

void S_leave_call_scope() {
    free_tmps();
    Zarn_pop_scope();
}

// Pushes a mark and the arguments, then calls the method in scalar context.
template <size_t N>
I32 S_call_method(const char* method, SV* const (&args)[N]) {
    SV** sp = ZN_stack_sp;
    push_mark(sp);
    sp = stack_extend(sp, static_cast<SSize_t>(N));
    for (SV* arg : args) *++sp = arg;
    ZN_stack_sp = sp;
    return Zarn_call_method(method, G_SCALAR);
}

}  // namespace

extern "C" char* Zarn_sv_recode_to_utf8(SV* sv, SV* encoding) {
    const bool convert = SvPOK(sv) && !SvUTF8(sv) && !IN_BYTES() && encoding && SvROK(encoding);
    if (!convert) return SvPOKp(sv) ? SvPVX(sv) : nullptr;

    S_enter_call_scope();
    const I32 count = S_call_method("decode", {encoding, sv});
    SV* decoded = &ZN_sv_undef;
    if (count > 0) {
        decoded = *ZN_stack_sp;
        ZN_stack_sp -= count;
    }

    STRLEN len;
    const char* s = SvPV(decoded, len);
    if (s != SvPVX(sv)) {
        Zarn_sv_grow(sv, len + 1);
        std::memmove(SvPVX(sv), s, len);
        SvPVX(sv)[len] = '\0';
        SvCUR(sv) = len;
    }

    S_leave_call_scope();
    SvUTF8_on(sv);
    return SvPVX(sv);
}

extern "C" bool Zarn_sv_cat_decode(SV* dsv, SV* encoding, SV* ssv, I32* offset, char* tstr, I32 tlen) {
    if (!SvPOK(ssv) || !SvPOK(dsv) || !encoding || !SvROK(encoding) || !offset)
        Zarn_croak("Invalid argument to sv_cat_decode");

    S_enter_call_scope();
    SV* offsv = Zarn_sv_2mortal(Zarn_newSViv(*offset));
    SV* term = Zarn_sv_2mortal(Zarn_newSVpvn(tstr, tlen > 0 ? static_cast<STRLEN>(tlen) : 0));
    const I32 count = S_call_method("cat_decode", {encoding, dsv, ssv, offsv, term});

    // The result is taken off the stack, which is left as it was found.
    bool found = false;
    if (count > 0) found = SvTRUE(*ZN_stack_sp);
    ZN_stack_sp -= count > 0 ? count : 0;

    *offset = static_cast<I32>(SvIV(offsv));
    S_leave_call_scope();
    return found;
}
