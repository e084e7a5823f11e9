// UNIVERSAL methods, version objects and the core natives
// registered at start-up.
#ifndef ZARN_UNIVERSAL_H
#define ZARN_UNIVERSAL_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include "base/zarn_types.h"
#include "value/sv_isa.h"

extern "C" {
// Declares the start-up registration of the core natives and the version-object functions, which
// the VERSION method uses to build, compare and print versions.
void Zarn_boot_core_UNIVERSAL(void);

// Version objects.
const char* Zarn_prescan_version(const char* s, bool strict, const char** errstr, bool* sqv,
                                 int* ssaw_decimal, int* swidth, bool* salpha);
const char* Zarn_scan_version(const char* s, SV* rv, bool qv);
SV* Zarn_new_version(SV* ver);
// Upgrades ver itself, so pass a copy if the original must survive.
SV* Zarn_upg_version(SV* ver, bool qv);
bool Zarn_vverify(SV* vs);
SV* Zarn_vnumify(SV* vs);
SV* Zarn_vnormal(SV* vs);
SV* Zarn_vstringify(SV* vs);
// Above zero when lhv is the higher version, zero when equal.
int Zarn_vcmp(SV* lhv, SV* rhv);
}

#endif
