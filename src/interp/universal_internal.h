// What the UNIVERSAL, version and core-native files share among themselves:
// the native-call helpers and the natives that the start-up registration
// table installs.  Nothing here is exported to modules.
#ifndef ZARN_UNIVERSAL_INTERNAL_H
#define ZARN_UNIVERSAL_INTERNAL_H

#include "zarn.h"

#include "base/zarn_types.h"
#include "value/sv.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "vm/run.h"
#include "vm/scope.h"

// ---------------------------------------------------------------- native calls
// The argument slots of a native call, kept as an offset from the stack base
// so that a call that grows the stack (a method call, a tie) leaves them valid.
struct core_xs_args {
    I32 ax;     // slot of the first argument
    I32 items;  // number of arguments
    SV*& operator[](I32 i) const { return ZN_stack_base[ax + i]; }
};

// Pops the mark of the call and describes its arguments.
inline core_xs_args core_xs_begin() {
    const I32 mark = pop_mark();
    return {mark + 1, static_cast<I32>(ZN_stack_sp - ZN_stack_base) - mark};
}

// Makes room for `count` results from the first argument slot on.
inline void core_xs_room(const core_xs_args& a, I32 count) {
    const SSize_t have = (ZN_stack_sp - ZN_stack_base) - (a.ax - 1);
    if (count > have) ZN_stack_sp = stack_extend(ZN_stack_sp, count - have);
}

// Ends the call with `count` results in the slots from the first argument on.
inline void core_xs_return(const core_xs_args& a, I32 count) {
    ZN_stack_sp = ZN_stack_base + a.ax + count - 1;
}

// Ends the call with one result.
inline void core_xs_return_one(const core_xs_args& a, SV* result) {
    core_xs_room(a, 1);
    a[0] = result;
    core_xs_return(a, 1);
}

// The value a native returns one computed result in: the calling op's pad
// target when it has one, else a new mortal.
inline SV* core_xs_target() {
    const OP* op = ZN_op;
    if (op && (op->op_private & OPpENTERSUB_HASTARG) && ZN_curpad) return ZN_curpad[op->targ];
    return Zarn_sv_newmortal();
}

// The string of a value (running get-magic), NUL-terminated.
const char* core_sv_string(SV* sv);

// Zarn_sv_derived_from once get-magic has run on sv.
bool core_derived_from_nomg(SV* sv, const char* name);

// A reference to an object of class version or of a subclass.  A string
// that merely names the class is not one.
bool core_is_version_object(SV* sv);

// ---------------------------------------------------------------- the natives
// UNIVERSAL (universal.cpp).
void XS_UNIVERSAL_isa(CV* cv);
void XS_UNIVERSAL_can(CV* cv);
void XS_UNIVERSAL_DOES(CV* cv);
void XS_UNIVERSAL_VERSION(CV* cv);

// version:: (version.cpp).
void XS_version_new(CV* cv);
void XS_version_stringify(CV* cv);
void XS_version_numify(CV* cv);
void XS_version_normal(CV* cv);
void XS_version_vcmp(CV* cv);
void XS_version_boolean(CV* cv);
void XS_version_noop(CV* cv);
void XS_version_is_alpha(CV* cv);
void XS_version_qv(CV* cv);
void XS_version_is_qv(CV* cv);

// utf8::, Internals::, ZarnIO::, re::, Tie::Hash::NamedCapture (universal_natives.cpp).
void XS_utf8_is_utf8(CV* cv);
void XS_utf8_valid(CV* cv);
void XS_utf8_encode(CV* cv);
void XS_utf8_decode(CV* cv);
void XS_utf8_upgrade(CV* cv);
void XS_utf8_downgrade(CV* cv);
void XS_utf8_native_to_unicode(CV* cv);
void XS_utf8_unicode_to_native(CV* cv);
void XS_Internals_SvREADONLY(CV* cv);
void XS_Internals_SvREFCNT(CV* cv);
void XS_Internals_hv_clear_placehold(CV* cv);
void XS_ZarnIO_get_layers(CV* cv);
void XS_Internals_hash_seed(CV* cv);
void XS_Internals_rehash_seed(CV* cv);
void XS_Internals_HvREHASH(CV* cv);
void XS_re_is_regexp(CV* cv);
void XS_re_regname(CV* cv);
void XS_re_regnames(CV* cv);
void XS_re_regnames_count(CV* cv);
void XS_re_regexp_pattern(CV* cv);
void XS_Tie_Hash_NamedCapture_FETCH(CV* cv);
void XS_Tie_Hash_NamedCapture_STORE(CV* cv);
void XS_Tie_Hash_NamedCapture_DELETE(CV* cv);
void XS_Tie_Hash_NamedCapture_CLEAR(CV* cv);
void XS_Tie_Hash_NamedCapture_EXISTS(CV* cv);
void XS_Tie_Hash_NamedCapture_FIRSTK(CV* cv);
void XS_Tie_Hash_NamedCapture_NEXTK(CV* cv);
void XS_Tie_Hash_NamedCapture_SCALAR(CV* cv);
void XS_Tie_Hash_NamedCapture_flags(CV* cv);

#endif
