// Encode::Symbol: compiled tables of symbol and dingbat sets.  The module has no subs of
// its own; its boot hands every table, in order, to Encode, whose Encode::XS
// methods then walk the pages that lie in this module's data.
#include "zarn.h"
#include "xsub.h"
#include "encode_xs.h"

extern "C" {
extern const encode_table* const encode_symbol_tables[];
}

extern "C" void boot_Encode__Symbol(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin("Encode::Symbol", "2.02");
    for (const encode_table* const* table = encode_symbol_tables; *table; ++table)
        encode_register_table(*table);
    xs_boot_end(args);
}
