// Globals of components still to be built, defined weakly so that the
// interpreter links; the component's own definition takes their place.
#include "regexp.h"
#include "run.h"

extern "C" {
__attribute__((weak)) PMOP* ZN_curpm;
__attribute__((weak)) struct matcher_state ZN_reg_state;
__attribute__((weak)) I32 ZN_reginterp_cnt;
__attribute__((weak)) I32* ZN_screamfirst;
__attribute__((weak)) I32* ZN_screamnext;
}
