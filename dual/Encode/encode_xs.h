// Registration of a compiled encoding table with the Encode module: the one
// piece of Encode that every table module carries a copy of.  Include after
// "zarn.h" and "xsub.h".
#ifndef ZARN_ENCODE_XS_H
#define ZARN_ENCODE_XS_H

#include <cstring>

#include "encode.h"

// Every table record handed to Encode is noted in ZN_modglobal, where no
// script reaches, under this prefix followed by the record's address bytes;
// Encode uses an Encode::XS object only when its address was noted so.
class encode_table_key {
  public:
    explicit encode_table_key(const void* table) {
        std::memcpy(bytes_, PREFIX, sizeof PREFIX - 1);
        std::memcpy(bytes_ + sizeof PREFIX - 1, &table, sizeof table);
    }
    const char* bytes() const { return bytes_; }
    static constexpr I32 length() { return static_cast<I32>(sizeof bytes_); }

  private:
    static constexpr char PREFIX[] = "Encode::XS table ";
    char bytes_[sizeof PREFIX - 1 + sizeof(void*)];
};

inline void encode_note_table(const encode_table* table) {
    const encode_table_key key(table);
    SV* mark = Zarn_newSViv(1);
    if (!hv_store(ZN_modglobal, key.bytes(), key.length(), mark, 0)) SvREFCNT_dec(mark);
}

// Whether the address is that of a table record registered with Encode.
inline bool encode_table_known(const void* table) {
    const encode_table_key key(table);
    return hv_exists(ZN_modglobal, key.bytes(), key.length());
}

// Makes an Encode::XS object for the table (a blessed reference to an
// integer holding the record's address) and hands it, with the table's
// names, to the script-level Encode::define_encoding, which keeps it.  A
// failure there passes to the caller: the call is made without an eval.
inline void encode_register_table(const encode_table* table) {
    encode_note_table(table);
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
