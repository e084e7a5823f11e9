// Names and descriptions of ops of type custom.  A module that puts ops of
// its own into a tree registers them in two hashes keyed by the decimal text
// of the op's run-function address.
#include "value/hv.h"
#include "compile/op.h"
#include "value/sv.h"
#include "value/sv_conv.h"

extern "C" {
HV* ZN_custom_op_names = nullptr;
HV* ZN_custom_op_descs = nullptr;
}

// The text registered for o's run function in hv, or the fallback.
namespace {

const char* S_custom_op_text(HV* hv, const OP* o, const char* fallback) {
    if (!hv) return fallback;
    SV* key = Zarn_sv_2mortal(Zarn_newSViv(static_cast<IV>(reinterpret_cast<uintptr_t>(o->ppaddr))));
    auto* slot = static_cast<SV**>(
        Zarn_hv_common(hv, key, nullptr, 0, 0, ACT_RETURN_SLOT, nullptr, 0));
    if (!slot || !*slot) return fallback;
    SV* text = *slot;
    if (SvPOK(text)) return SvPVX(text);
    STRLEN len;
    return SvPV(text, len);
}

}  // namespace

extern "C" const char* Zarn_custom_op_name(const OP* o) {
    return S_custom_op_text(ZN_custom_op_names, o, ZN_op_name[OP_CUSTOM]);
}

extern "C" const char* Zarn_custom_op_desc(const OP* o) {
    return S_custom_op_text(ZN_custom_op_descs, o, ZN_op_desc[OP_CUSTOM]);
}
