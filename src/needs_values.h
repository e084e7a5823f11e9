// Functions of other components that the UTF-8 offset cache, the
// uninitialized-value reports, source recoding and the compatibility entry
// points call before those components declare them.
#ifndef ZARN_NEEDS_VALUES_H
#define ZARN_NEEDS_VALUES_H

#include "zarn_types.h"

extern "C" {
// Dumper: the quoted, escaped display form of a byte string (at most pvlim
// characters); appends "\0" when len > cur and pv[cur] is a NUL.  Returns
// the destination's buffer.
char* Zarn_pv_display(SV* dsv, const char* pv, STRLEN cur, STRLEN len, STRLEN pvlim);

// Control flow: the code value whose code runs now (seqp may be null).
CV* Zarn_find_runcv(U32* db_seqp);

// Pack and unpack.
void Zarn_packlist(SV* cat, const char* pat, const char* patend, SV** beglist, SV** endlist);
I32 Zarn_unpackstring(const char* pat, const char* patend, const char* s, const char* strend,
                      U32 flags);

// Opening files and running programs.
bool Zarn_do_openn(GV* gv, const char* oname, I32 len, int as_raw, int rawmode, int rawperm,
                   ZarnIO* supplied_fp, SV** svp, I32 num);
bool Zarn_do_exec3(const char* cmd, int fd, int do_report);
bool Zarn_do_aexec5(SV* really, SV** mark, SV** sp, int fd, int do_report);
}

#endif
