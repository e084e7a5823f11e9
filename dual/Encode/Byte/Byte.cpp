// Encode::Byte: compiled tables of single-byte code pages.  The module has no subs of
// its own; its boot hands every table, in order, to Encode, whose Encode::XS
// methods then walk the pages that lie in this module's data.
#include "zarn.h"
#include "xsub.h"
#include "encode_xs.h"

extern "C" {
extern const encode_table* const encode_byte_tables[];
}

extern "C" void boot_Encode__Byte(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin("Encode::Byte", "2.04");
    for (const encode_table* const* table = encode_byte_tables; *table; ++table)
        encode_register_table(*table);
    xs_boot_end(args);
}
