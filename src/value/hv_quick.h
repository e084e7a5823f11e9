// The quick paths of the hash engine, in line for the engine and the
// hottest element ops: the lookup of a byte-string key and the store under
// a shared-key string, both in a plain hash.  What they refuse goes to the
// general engine (hv_common_general in hv.cpp), which defines the outcome;
// a refusal is made before the bucket is searched, or the search's answer
// is final, so that a key is looked for in its bucket once.
#ifndef ZARN_HV_QUICK_H
#define ZARN_HV_QUICK_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include <cstring>

#include "value/hv.h"
#include "value/sv_fast.h"

// The general engine's entry points behind the quick paths (hv.cpp): a
// lookup by a key value with the hash taken so far (0 for none), a store
// by a key value, the replacement of an entry's value, and a new arena of
// free entries.
ZARN_INTERNAL void* Zarn_hv_common_general(HV* hv, SV* keysv, int action, U32 hash);
ZARN_INTERNAL void Zarn_hv_store_keysv_general(HV* hv, SV* keysv, SV* val);
ZARN_INTERNAL void Zarn_hv_replace_value(HE* entry, SV* val);
ZARN_INTERNAL void Zarn_hv_more_entries(void);

// A hash whose entries are all there is to it: no magic, no re-hash seed.
[[gnu::always_inline]] inline bool hv_is_plain(HV* hv) {
    return (SvFLAGS(hv) & (SVTYPEMASK | SVs_MAGIC_MASK | SVphv_REHASH)) == SVt_PVHV;
}

// A plain hash that may take a new key (not restricted).
[[gnu::always_inline]] inline bool hv_is_plain_unrestricted(HV* hv) {
    return (SvFLAGS(hv) & (SVTYPEMASK | SVs_MAGIC_MASK | SVphv_REHASH | SVf_READONLY)) == SVt_PVHV;
}

// A plain hash whose keys are shared records and that may take a new key
// (not restricted).  The shared key table itself never shares its keys.
[[gnu::always_inline]] inline bool hv_is_plain_sharing(HV* hv) {
    constexpr U32 marks = SVTYPEMASK | SVs_MAGIC_MASK | SVphv_REHASH | SVf_READONLY | SVphv_SHAREKEYS;
    return (SvFLAGS(hv) & marks) == (SVt_PVHV | SVphv_SHAREKEYS);
}

// Whether the first and last word of type W of n bytes (W <= n <= 2 W) at
// a and b are the same, which covers all n bytes.
template <typename W>
inline bool hv_head_and_tail_equal(const char* a, const char* b, STRLEN n) {
    W a_head, b_head, a_tail, b_tail;
    std::memcpy(&a_head, a, sizeof(W));
    std::memcpy(&b_head, b, sizeof(W));
    std::memcpy(&a_tail, a + n - sizeof(W), sizeof(W));
    std::memcpy(&b_tail, b + n - sizeof(W), sizeof(W));
    return ((a_head ^ b_head) | (a_tail ^ b_tail)) == 0;
}

// Whether n bytes at a and b are the same; keys of up to 16 bytes without a
// call, as two words that may overlap.
inline bool hv_bytes_equal(const char* a, const char* b, STRLEN n) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    if (n >= 8) return hv_head_and_tail_equal<U64>(a, b, n);
    if (n >= 4) return hv_head_and_tail_equal<U32>(a, b, n);
    for (STRLEN i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Key of a search: the bytes of an entry compare equal (a shared-key
// string's own record at once).
[[gnu::always_inline]] inline bool hv_key_matches(const HEK* k, U32 hash, const char* key, STRLEN klen, int flags) {
    if (k->hek_key == key) return ((HEK_FLAGS(k) ^ flags) & KEY_UTF8) == 0;
    if (k->hek_hash != hash || k->hek_len < 0 || static_cast<STRLEN>(k->hek_len) != klen) return false;
    if (!hv_bytes_equal(k->hek_key, key, klen)) return false;
    return ((HEK_FLAGS(k) ^ flags) & KEY_UTF8) == 0;
}

// The hash of a key's bytes under the process's seed.
inline U32 hv_hash_with_seed(const char* key, STRLEN len) {
    return zarn_hash_bytes(static_cast<U32>(ZN_hash_seed), key, len);
}

// The answer of the quick lookup.
struct hv_quick_found {
    void* result;  // the entry (its value's slot for ACT_RETURN_SLOT), or null
    bool final;    // the result is the engine's: for a null, the key is absent
};

// The answer for the entry of the key: its value in place, unless an
// lvalue fetch would change the key's flags.
[[gnu::always_inline]] inline hv_quick_found hv_quick_hit(HE* entry, int action) {
    if ((action & ACT_LVALUE) && (HEK_FLAGS(HeKEY_hek(entry)) & ~KEY_UNSHARED & 0xFF)) return {nullptr, false};
    if (HeVAL(entry) == &ZN_sv_placeholder) return {nullptr, false};
    return {(action & ACT_RETURN_SLOT) ? static_cast<void*>(&HeVAL(entry)) : static_cast<void*>(entry), true};
}

// The answer for a key absent from its bucket: final for a fetch or an
// exists in a hash that is not restricted.  An lvalue fetch of a new key
// goes on to the shared key table: start fetching its slot while the
// general path searches again.
[[gnu::always_inline]] inline hv_quick_found hv_quick_miss(HV* hv, int action, U32 hash) {
    if (action & ACT_LVALUE) {
        if (SvFLAG(hv, SVphv_SHAREKEYS) && ZN_strtab && HvARRAY(ZN_strtab))
            __builtin_prefetch(&HvARRAY(ZN_strtab)[hash & HvMAX(ZN_strtab)]);
        return {nullptr, false};
    }
    return {nullptr, !SvREADONLY(hv)};
}

// The search of a bucket from entry for a byte key of the given hash.
[[gnu::always_inline]] inline hv_quick_found hv_search_by_bytes(HV* hv, HE* entry, SV* keysv, U32 hash, int action) {
    const char* const key = SvPVX(keysv);
    const STRLEN klen = SvCUR(keysv);
    for (; entry; entry = HeNEXT(entry))
        if (hv_key_matches(HeKEY_hek(entry), hash, key, klen, 0)) return hv_quick_hit(entry, action);
    return hv_quick_miss(hv, action, hash);
}

// The search of a bucket for a shared-key string's own record: up to the
// first entry of the same hash under another record, which may hold the
// same bytes, from where the bytes are compared.
[[gnu::always_inline]] inline hv_quick_found hv_search_by_record(HV* hv, SV* keysv, const HEK* hek, int action) {
    const U32 hash = hek->hek_hash;
    for (HE* entry = HvARRAY(hv)[hash & HvMAX(hv)]; entry; entry = HeNEXT(entry)) {
        if (__builtin_expect(HeKEY_hek(entry) == hek, 1) && !(HEK_FLAGS(hek) & KEY_UTF8))
            return hv_quick_hit(entry, action);
        if (HeKEY_hek(entry)->hek_hash == hash) return hv_search_by_bytes(hv, entry, keysv, hash, action);
    }
    return hv_quick_miss(hv, action, hash);
}

// The quick lookup's part for a key that is not a shared-key string of a
// byte key, in a plain hash with buckets: a byte-string key is hashed (when
// *hash is 0) and its bucket searched.
[[gnu::always_inline]] inline hv_quick_found hv_quick_lookup_by_bytes(HV* hv, SV* keysv, int action, U32* hash) {
    if ((SvFLAGS(keysv) & (SVf_POK | SVf_UTF8)) != SVf_POK) return {nullptr, false};
    if (!*hash) *hash = hv_hash_with_seed(SvPVX(keysv), SvCUR(keysv));
    return hv_search_by_bytes(hv, HvARRAY(hv)[*hash & HvMAX(hv)], keysv, *hash, action);
}

// The common lookup: a byte-string key (a public string, not UTF-8) in a
// plain hash, by a fetch, an exists or an lvalue fetch.  A key found with
// its value in place (an lvalue fetch needs no change of the key's flags)
// is the result; a key absent from its bucket is final for a fetch or an
// exists in a hash that is not restricted.  Anything else is not final,
// with *hash set when it was taken, for the general engine to go on with.
// A shared-key string is looked for by its record first.
[[gnu::always_inline]] inline hv_quick_found hv_quick_lookup(HV* hv, SV* keysv, int action, U32* hash) {
    if (!hv_is_plain(hv) || !HvARRAY(hv)) return {nullptr, false};
    if (sv_is_shared_byte_key(keysv)) {
        const HEK* const hek = hek_from_key_buffer(SvPVX(keysv));
        if (!*hash || *hash == hek->hek_hash) {
            *hash = hek->hek_hash;
            return hv_search_by_record(hv, keysv, hek, action);
        }
    }
    return hv_quick_lookup_by_bytes(hv, keysv, action, hash);
}

// The part of the quick lookup an element read keeps in line: a shared-key
// string of a byte key (sv_is_shared_byte_key) in a plain hash that is not
// restricted, looked for by its record alone.  Final when its entry holds a
// value, and for a key absent from its bucket; not final for anything else
// (an entry of the same hash under another record among them), which
// hv_fetch_element takes from the start.
[[gnu::always_inline]] inline hv_quick_found hv_quick_fetch_by_record(HV* hv, SV* keysv) {
    if (!hv_is_plain_unrestricted(hv) || !HvARRAY(hv)) return {nullptr, false};
    const HEK* const hek = hek_from_key_buffer(SvPVX(keysv));
    const U32 hash = hek->hek_hash;
    for (HE* entry = HvARRAY(hv)[hash & HvMAX(hv)]; entry; entry = HeNEXT(entry)) {
        if (__builtin_expect(HeKEY_hek(entry) == hek, 1)) {
            if ((HEK_FLAGS(hek) & KEY_UTF8) || HeVAL(entry) == &ZN_sv_placeholder) return {nullptr, false};
            return {entry, true};
        }
        if (HeKEY_hek(entry)->hek_hash == hash) return {nullptr, false};
    }
    return {nullptr, true};
}

// An element fetch by a key value (action 0 or ACT_LVALUE): the quick
// lookup, then the general engine.
[[gnu::always_inline]] inline HE* hv_fetch_element(HV* hv, SV* keysv, int action) {
    U32 hash = 0;
    const hv_quick_found found = hv_quick_lookup(hv, keysv, action, &hash);
    if (__builtin_expect(found.final, 1)) return static_cast<HE*>(found.result);
    return static_cast<HE*>(Zarn_hv_common_general(hv, keysv, action, hash));
}

// The same for a key that is not a shared-key string of a byte key.
[[gnu::always_inline]] inline HE* hv_fetch_element_by_bytes(HV* hv, SV* keysv, int action) {
    U32 hash = 0;
    hv_quick_found found = {nullptr, false};
    if (hv_is_plain(hv) && HvARRAY(hv)) found = hv_quick_lookup_by_bytes(hv, keysv, action, &hash);
    if (__builtin_expect(found.final, 1)) return static_cast<HE*>(found.result);
    return static_cast<HE*>(Zarn_hv_common_general(hv, keysv, action, hash));
}

// After an entry went in before old_head: the counts, and the growth the
// engine makes.
[[gnu::always_inline]] inline void hv_count_inserted_before(HV* hv, HE* old_head) {
    ++HvKEYS_total(hv);
    if (!old_head)
        ++HvFILL(hv);
    else
        Zarn_hv_count_in_chain(hv, old_head);
}

// The quick store under a shared-key string of a byte key (its record has
// no flags, as the engine would store it), in a plain sharing hash: the
// record is the key value's own, so the key is neither hashed nor looked up in the shared key table.  A new key goes
// in; the value of an entry under the same record is replaced.  False,
// with nothing done, for anything else (an entry of the same hash under
// another record, a placeholder), which the general store handles.
[[gnu::always_inline]] inline bool hv_quick_store(HV* hv, SV* keysv, SV* val) {
    if (!hv_is_plain_sharing(hv) || !sv_is_shared_byte_key(keysv)) return false;
    HEK* const hek = hek_from_key_buffer(SvPVX(keysv));
    if (HEK_FLAGS(hek) != 0) return false;
    if (!ZN_body_roots[SVt_NULL]) Zarn_hv_more_entries();
    HE** const array = HvARRAY(hv) ? HvARRAY(hv) : Zarn_hv_first_buckets(hv);
    const U32 hash = hek->hek_hash;
    HE** const bucket = &array[hash & HvMAX(hv)];
    HE* const old_head = *bucket;
    for (HE* e = old_head; e; e = HeNEXT(e)) {
        if (HeKEY_hek(e)->hek_hash != hash) continue;
        if (HeKEY_hek(e) != hek || HeVAL(e) == &ZN_sv_placeholder) return false;
        Zarn_hv_replace_value(e, val);
        return true;
    }
    HE* const entry = static_cast<HE*>(ZN_body_roots[SVt_NULL]);
    ZN_body_roots[SVt_NULL] = entry->hent_next;
    ++reinterpret_cast<shared_he*>(reinterpret_cast<char*>(hek) - offsetof(shared_he, shared_he_hek))
          ->shared_he_he.he_valu.refcnt;
    HeKEY_hek(entry) = hek;
    HeVAL(entry) = val;
    HeNEXT(entry) = old_head;
    *bucket = entry;
    hv_count_inserted_before(hv, old_head);
    return true;
}

// The store of the engine by a key value (action ACT_STORE): the quick
// store, then the general engine.
[[gnu::always_inline]] inline void hv_store_keysv(HV* hv, SV* keysv, SV* val) {
    if (!hv_quick_store(hv, keysv, val)) Zarn_hv_store_keysv_general(hv, keysv, val);
}

#endif
