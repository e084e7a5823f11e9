// What the source files of the Encode module share among themselves.
#ifndef ZARN_ENCODE_INTERNAL_H
#define ZARN_ENCODE_INTERNAL_H

#include "encode.h"

#define ENCODE_PRIVATE __attribute__((visibility("hidden")))

// Reads a check argument: a reference gives ZARNQQ|LEAVE_SRC and becomes the
// fallback callback (*fallback), anything else its integer value (and
// *fallback ZN_sv_undef).
ENCODE_PRIVATE int encode_check_of(SV* check_sv, SV** fallback);

// Calls the fallback callback with the code point or byte value, as a
// number; returns a new string value (the caller releases it).  Croaks
// "fallback sub must return scalar!" unless it returns one value.
ENCODE_PRIVATE SV* encode_fallback_cb(UV value, SV* callback);

// The conversion driver over a compiled table (see Encode.cpp).
ENCODE_PRIVATE SV* encode_method(const encode_table* table, const encode_page* network, SV* src, int check,
                                 STRLEN* offset, SV* term, int* retcode, SV* fallback);

// Installs Encode::utf8's two native methods, and the UTF8-flag utilities.
ENCODE_PRIVATE void encode_install_utf8_codec(const char* file);
ENCODE_PRIVATE void encode_install_utilities(const char* file);

#endif
