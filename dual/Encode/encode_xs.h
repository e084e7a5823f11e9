// Registration of a compiled encoding table with the Encode module: the one
// piece of Encode that every table module carries a copy of.  Include after
// "zarn.h" and "xsub.h".
#ifndef ZARN_ENCODE_XS_H
#define ZARN_ENCODE_XS_H

#include "encode.h"

// Makes an Encode::XS object for the table (a blessed reference to an
// integer holding the record's address) and hands it, with the table's
// names, to the script-level Encode::define_encoding, which keeps it.  A
// failure there passes to the caller: the call is made without an eval.
inline void encode_register_table(const encode_table* table) {
    HV* stash = Zarn_gv_stashpvn("Encode::XS", 10, GV_ADD);
    SV* address = Zarn_newSViv(static_cast<IV>(reinterpret_cast<intptr_t>(table)));
    SV* obj = Zarn_sv_bless(Zarn_newRV_noinc(address), stash);
    SV** sp = ZN_stack_sp;
    push_mark(sp);
    sp = stack_extend(sp, 1);
    *++sp = obj;
    for (const char* const* name = table->names; *name; ++name) {
        sp = stack_extend(sp, 1);
        *++sp = Zarn_sv_2mortal(Zarn_newSVpv(*name, 0));
    }
    ZN_stack_sp = sp;
    Zarn_call_pv("Encode::define_encoding", G_DISCARD);
    SvREFCNT_dec(obj);
}

#endif
