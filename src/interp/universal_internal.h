// What the UNIVERSAL, version and core-native files share among themselves:
// the native-call helpers and the natives that the start-up registration
// table installs.  Nothing here is exported to modules.
#ifndef ZARN_UNIVERSAL_INTERNAL_H
#define ZARN_UNIVERSAL_INTERNAL_H

#ifndef ZARN_CORE
#error "an internal header of the interpreter: extension modules include zarn.h and xsub.h"
#endif

#include "base/zarn_types.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/sv_format.h"
#include "value/hv.h"
#include "value/av.h"
#include "value/gv.h"
#include "value/mro.h"
#include "value/overload.h"
#include "value/mg.h"
#include "vm/scope.h"
#include "xs_frame.h"
#include "vm/context.h"
#include "interp/interp.h"
#include "base/util.h"
#include "base/util_rt.h"
#include "value/utf8.h"
#include "compile/op.h"
#include "value/cv.h"
#include "compile/pad.h"
#include "vm/run.h"
#include "regex/regexp.h"
#include "io/io.h"
#include "io/zarnio.h"
#include "interp/universal.h"
#include "value/locale.h"

// Shared by the files of this component only: never exported.
#pragma GCC visibility push(hidden)


// ---------------------------------------------------------------- native calls
// The calling frame is the modules' own (xs_frame.h).
// The string of a value (running get-magic), NUL-terminated.
const char* core_sv_string(SV* sv);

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

#pragma GCC visibility pop

#endif
