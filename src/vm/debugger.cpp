// The debugger's hook in sub calls: $DB::sub names (or references) the sub
// being called.
#include <cstdint>
#include <cstring>

#include "value/cv.h"
#include "value/gv.h"
#include "value/sv_conv.h"
#include "interp/interp.h"
#include "vm/scope.h"
#include "base/util_rt.h"

namespace {

SV* S_glob_scalar(GV* gv) {
    if (!GvSV(gv)) Zarn_gv_add_by_type(gv, SVt_NULL);
    return GvSV(gv);
}

bool S_glob_holds(SV* slot, CV* cv) {
    return slot && SvTYPE(slot) == SVt_PVGV && isGV_with_GP(slot) && GvGP(slot) && GvCV(slot) == cv;
}

// The debugger gets a reference instead of a name when the name would not
// find this sub again.
bool S_needs_reference(SV** svp, CV* cv, GV* gv) {
    if (CvFLAGS(cv) & (CVf_ANON | CVf_CLONED)) return true;
    const HEK* hek = GvNAME_HEK(gv);
    if (hek && strcmp(HEK_KEY(hek), "END") == 0) return true;
    return GvCV(gv) != cv && !S_glob_holds(*svp, cv);
}

}  // namespace

extern "C" void Zarn_get_db_sub(SV** svp, CV* cv) {
    SV* dbsv = S_glob_scalar(ZN_DBsub);
    Zarn_save_item(dbsv);

    if (ZN_zarndb & 0x40) {
        // The debugger asked for the sub's address.  Setting it as a whole
        // drops what the scalar held (a reference among them), which the
        // address would otherwise overwrite in place.
        Zarn_sv_setiv(dbsv, static_cast<IV>(reinterpret_cast<intptr_t>(cv)));
        return;
    }

    GV* gv = CvGV(cv);
    if (svp && S_needs_reference(svp, cv, gv)) {
        SV* ref = Zarn_newRV(cv);
        Zarn_sv_setsv(dbsv, ref);
        SvREFCNT_dec(ref);
        return;
    }
    Zarn_gv_efullname4(dbsv, gv, nullptr, true);
}
