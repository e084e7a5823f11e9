// The sharing hooks: what a value does when it is shared, locked or
// unlocked, and whether it may be destroyed.  Without threads, nothing.
#include "value/sv.h"
#include "base/util_rt.h"

extern "C" void Zarn_sv_nosharing(SV* sv) { (void)sv; }
extern "C" bool Zarn_sv_destroyable(SV* sv) {
    (void)sv;
    return true;
}

void (*ZN_sharehook)(SV* sv) = Zarn_sv_nosharing;
void (*ZN_lockhook)(SV* sv) = Zarn_sv_nosharing;
void (*ZN_unlockhook)(SV* sv) = Zarn_sv_nounlocking;
bool (*ZN_destroyhook)(SV* sv) = Zarn_sv_destroyable;
