// What the life cycle uses of components not built yet.
#ifndef ZARN_NEEDS_LIFE_H
#define ZARN_NEEDS_LIFE_H

#include "zarn_types.h"

extern "C" {
int Zarn_init_i18nl10n(int printwarn);
void Zarn_set_numeric_standard(void);
void Zarn_setdefout(GV* gv);
CV* Zarn_newXS(const char* name, XSUBADDR_t subaddr, const char* filename);
void boot_VudoZizove(CV* cv);
}

#endif
