// Encode::CN: compiled tables of simplified Chinese character sets.  The module has no subs of
// its own; its boot hands every table, in order, to Encode, whose Encode::XS
// methods then walk the pages that lie in this module's data.
#include "zarn.h"
#include "xsub.h"
#include "encode_xs.h"

extern "C" {
extern const encode_table* const encode_cn_tables[];
}

extern "C" void boot_Encode__CN(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin("Encode::CN", "2.03");
    for (const encode_table* const* table = encode_cn_tables; *table; ++table)
        encode_register_table(*table);
    xs_boot_end(args);
}
