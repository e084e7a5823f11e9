// Hash operations in line for the hottest element ops: a store and a fetch
// under a shared-key string in a plain hash, each found by the key's record
// alone.  Whatever they do not handle goes to the engine's own entry
// points, which give the same outcome.
#ifndef ZARN_HV_QUICK_H
#define ZARN_HV_QUICK_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include "interp/interp.h"
#include "value/hv.h"

// Zarn_hv_store_keysv in line for the commonest store of a hash's build: a
// key under a shared-key string of no flags, new to a plain hash, with an
// entry at hand.  Anything else (even a key of the same hash already in
// the bucket) goes to Zarn_hv_store_keysv.
inline void hv_store_keysv_quick(HV* hv, SV* keysv, SV* val) {
    constexpr U32 hv_special = SVTYPEMASK | SVs_MAGIC_MASK | SVphv_REHASH | SVf_READONLY | SVphv_SHAREKEYS;
    constexpr U32 key_marks = SVf_READONLY | SVf_FAKE | SVp_POK | SVs_MAGIC_MASK | SVf_UTF8;
    if ((SvFLAGS(hv) & hv_special) != (SVt_PVHV | SVphv_SHAREKEYS) || !ZN_body_roots[SVt_NULL] ||
        (SvFLAGS(keysv) & key_marks) != (SVf_READONLY | SVf_FAKE | SVp_POK) || SvTYPE(keysv) < SVt_PV ||
        SvLEN(keysv) || !SvPVX(keysv) || HEK_FLAGS(hek_from_key_buffer(SvPVX(keysv))) != 0) {
        Zarn_hv_store_keysv(hv, keysv, val);
        return;
    }
    HE** const array = HvARRAY(hv) ? HvARRAY(hv) : Zarn_hv_first_buckets(hv);
    HEK* const hek = hek_from_key_buffer(SvPVX(keysv));
    const U32 hash = hek->hek_hash;
    HE** const bucket = &array[hash & HvMAX(hv)];
    HE* const old_head = *bucket;
    for (HE* e = old_head; e; e = HeNEXT(e))
        if (HeKEY_hek(e)->hek_hash == hash) {
            Zarn_hv_store_keysv(hv, keysv, val);
            return;
        }
    HE* const entry = static_cast<HE*>(ZN_body_roots[SVt_NULL]);
    ZN_body_roots[SVt_NULL] = entry->hent_next;
    ++reinterpret_cast<shared_he*>(reinterpret_cast<char*>(hek) - offsetof(shared_he, shared_he_hek))
          ->shared_he_he.he_valu.refcnt;
    HeKEY_hek(entry) = hek;
    HeVAL(entry) = val;
    HeNEXT(entry) = old_head;
    *bucket = entry;
    ++HvKEYS_total(hv);
    if (!old_head)
        ++HvFILL(hv);
    else
        Zarn_hv_count_in_chain(hv, old_head);
}

// The entry of a shared-key string of no flags in a plain hash, found by
// its record alone, when it holds a value; null when the search is the
// engine's (the key is absent, or an entry under another record of the same
// hash may hold it).
inline HE* hv_entry_of_shared_key(HV* hv, SV* keysv) {
    constexpr U32 hv_special = SVTYPEMASK | SVs_MAGIC_MASK | SVphv_REHASH;
    constexpr U32 key_marks = SVf_READONLY | SVf_FAKE | SVf_POK | SVp_POK | SVs_MAGIC_MASK | SVf_UTF8;
    HE** const array = HvARRAY(hv);
    if ((SvFLAGS(hv) & hv_special) != SVt_PVHV || !array ||
        (SvFLAGS(keysv) & key_marks) != (SVf_READONLY | SVf_FAKE | SVf_POK | SVp_POK) || SvTYPE(keysv) < SVt_PV ||
        SvLEN(keysv) || !SvPVX(keysv))
        return nullptr;
    const HEK* const hek = hek_from_key_buffer(SvPVX(keysv));
    const U32 hash = hek->hek_hash;
    for (HE* entry = array[hash & HvMAX(hv)]; entry; entry = HeNEXT(entry)) {
        if (HeKEY_hek(entry) == hek)
            return HEK_FLAGS(hek) == 0 && HeVAL(entry) != &ZN_sv_placeholder ? entry : nullptr;
        if (HeKEY_hek(entry)->hek_hash == hash) return nullptr;
    }
    return nullptr;
}

#endif
