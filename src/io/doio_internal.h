// The handle operators and the open/close machinery beneath them: what they
// export that no header declares yet, what they use of components that do
// not declare it yet, and the helpers their source files share.
#ifndef ZARN_DOIO_INTERNAL_H
#define ZARN_DOIO_INTERNAL_H

#ifndef ZARN_CORE
#error "an internal header of the interpreter: extension modules include zarn.h and xsub.h"
#endif

#include <sys/stat.h>

#include "base/zarn_types.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/gv.h"
#include "io/io.h"
#include "value/mg.h"
#include "compile/cop.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "interp/interp.h"
#include "value/taint.h"
#include "io/zarnio.h"

// Shared by the files of this component only: never exported.
#pragma GCC visibility push(hidden)


// ================================================================ shared by the handle files
namespace handles {

// Number of operands the compiler recorded for the running op.
inline int op_maxarg() { return ZN_op->op_private & 15; }

inline SV* op_target() { return ZN_curpad[ZN_op->targ]; }

inline void get_magic(SV* sv) {
    if (SvGMAGICAL(sv)) Zarn_mg_get(sv);
}
inline void set_magic(SV* sv) {
    if (SvSMAGICAL(sv)) Zarn_mg_set(sv);
}

// A glob, or the glob a reference points to; null for anything else.
inline GV* sv_glob(SV* sv) {
    if (!sv) return nullptr;
    if (isGV_with_GP(sv)) return sv;
    if (SvROK(sv) && SvRV(sv) && isGV_with_GP(SvRV(sv))) return SvRV(sv);
    return nullptr;
}
inline IO* glob_io(GV* gv) { return gv && isGV_with_GP(gv) && GvGP(gv) ? GvIOp(gv) : nullptr; }
// Gives the glob an I/O body when it has none.
inline IO* glob_io_add(GV* gv) {
    if (!gv || !isGV_with_GP(gv)) return nullptr;
    if (!GvIOp(gv)) Zarn_gv_add_by_type(gv, SVt_PVIO);
    return GvIOp(gv);
}
inline GV* glob_egv(GV* gv) { return gv && GvGP(gv) && GvEGV(gv) ? GvEGV(gv) : gv; }

// Tie magic of a handle's I/O body, or null.
inline MAGIC* io_tied(IO* io) {
    return io && SvRMAGICAL(io) ? Zarn_mg_find(io, ZARN_MAGIC_tiedscalar) : nullptr;
}
// The object a tied method is called on.
inline SV* tie_object(IO* io, MAGIC* mg) {
    return mg->mg_obj ? mg->mg_obj : Zarn_sv_2mortal(Zarn_newRV(io));
}

// Calls method on the tie object at mark[1] with the items above it up to
// ZN_stack_sp, inside a scope of its own; the results are left from mark[1].
void tied_call_at(SV** mark, const char* method, I32 gimme);
// Pushes the tie object and nargs further values above sp and calls method.
void tied_call(SV** sp, IO* io, MAGIC* mg, const char* method, I32 gimme, SV* const* args,
               int nargs);

// The taint check of an operation, made only under taint checks.
inline void taint_proper(const char* what) {
    if (ZN_tainting) Zarn_taint_proper(nullptr, what);
}

// Pushes one value and returns the next op.
inline OP* push_result(SV* sv) {
    SV** sp = stack_extend(ZN_stack_sp, 1);
    *++sp = sv;
    ZN_stack_sp = sp;
    return ZN_op->next;
}
// The op's target set to an integer, a number or bytes (set-magic run).
SV* target_iv(IV iv);
SV* target_nv(NV nv);
SV* target_pvn(const char* s, STRLEN len);

// Whether a string has a newline (for the "Unsuccessful %s" warnings).
bool has_newline(const char* s, STRLEN len);

// Sets the close-on-exec flag of fd by the $^F rule, keeping errno.
void set_cloexec_by_maxsysfd(int fd);

// Sets $? and ${^CHILD_ERROR_NATIVE} from a raw wait status (-1: failed).
void set_child_status(int status);

}  // namespace handles

#pragma GCC visibility pop

#endif
