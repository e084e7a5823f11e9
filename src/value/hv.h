// Hashes: entries, key records, the hash body and its auxiliary record,
// the shared key table and the refcounted hints chain.
//
// A hash's head holds its bucket array (one block of MAX + 1 entry
// pointers, followed by the auxiliary record when OOK is set); its body is
// the common body prefix with FILL in CUR, MAX in LEN and KEYS in IVX.
#ifndef ZARN_HV_H
#define ZARN_HV_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include "base/zarn_types.h"
#include "value/sv.h"

// ---------------------------------------------------------------- key records
// HASH, length, the key bytes, a NUL, the flags byte.  A length of
// HEf_SVKEY marks a record whose key is a value (one counted reference,
// stored right after the length) instead of bytes.
struct hek {
    U32 hek_hash;
    I32 hek_len;
    char hek_key[1];  // len bytes, NUL, flags byte (allocated to fit)
};
static_assert(offsetof(struct hek, hek_len) == 4 && offsetof(struct hek, hek_key) == 8,
              "key record layout");

constexpr I32 HEf_SVKEY = -2;

// Key flags (the flags byte of a record).
constexpr U32 KEY_UTF8 = 0x01;
constexpr U32 KEY_WASUTF8 = 0x02;
constexpr U32 KEY_REHASH = 0x04;
constexpr U32 KEY_UNSHARED = 0x08;
constexpr U32 KEY_VALUE_KIND_MASK = 0x70;  // hints-chain keys only
// A stash name's record only: the name was given as UTF-8 text.  Shown names
// carry it; lookups never see it (they use the name's bytes).
constexpr U32 KEY_NAME_TEXT = 0x80;
// Bits of the engine's flags argument that never reach a record.
constexpr U32 KEY_FREE = 0x100;         // the callee owns (and frees) the key buffer
constexpr U32 KEY_PLACEHOLDER = 0x200;  // accepted and ignored: a stored placeholder counts itself
constexpr U32 KEY_SHAREDSV = 0x400;     // the key is already a shared-key string's record

// Total bytes of a record with len key bytes.
constexpr size_t hek_size(I32 len) { return offsetof(struct hek, hek_key) + static_cast<size_t>(len) + 2; }

inline U32 HEK_HASH(const HEK* k) { return k->hek_hash; }
inline I32 HEK_LEN(const HEK* k) { return k->hek_len; }
inline char* HEK_KEY(HEK* k) { return k->hek_key; }
inline const char* HEK_KEY(const HEK* k) { return k->hek_key; }
inline U8& HEK_FLAGS(HEK* k) { return reinterpret_cast<U8*>(k->hek_key)[k->hek_len + 1]; }
inline U8 HEK_FLAGS(const HEK* k) { return reinterpret_cast<const U8*>(k->hek_key)[k->hek_len + 1]; }
inline bool HEK_UTF8(const HEK* k) { return (HEK_FLAGS(k) & KEY_UTF8) != 0; }
inline bool HEK_WASUTF8(const HEK* k) { return (HEK_FLAGS(k) & KEY_WASUTF8) != 0; }
// The key value of a HEf_SVKEY record.
inline SV*& HEK_SVKEY(HEK* k) { return *reinterpret_cast<SV**>(k->hek_key); }
constexpr size_t HEK_SVKEY_SIZE = offsetof(struct hek, hek_key) + sizeof(SV*);

// The key record behind the buffer of a shared-key string value.
inline HEK* hek_from_key_buffer(const char* pv) {
    return reinterpret_cast<HEK*>(const_cast<char*>(pv) - offsetof(struct hek, hek_key));
}

// ---------------------------------------------------------------- entries
union he_value {
    SV* val;        // ordinary entries: the value (one counted reference)
    STRLEN refcnt;  // entries of the shared key table: the share count
};

struct he {
    HE* hent_next;
    HEK* hent_hek;
    union he_value he_valu;
};
static_assert(sizeof(struct he) == 24, "entry is three words");

inline HE*& HeNEXT(HE* e) { return e->hent_next; }
inline HEK*& HeKEY_hek(HE* e) { return e->hent_hek; }
inline SV*& HeVAL(HE* e) { return e->he_valu.val; }
inline U32 HeHASH(const HE* e) { return e->hent_hek->hek_hash; }

// An entry of the shared key table: one block, the entry then its record.
struct shared_he {
    HE shared_he_he;
    HEK shared_he_hek;
};

// ---------------------------------------------------------------- the body
// Nothing follows the prefix: FILL, MAX, KEYS, MAGIC and SvSTASH are all in it.
struct xpvhv {
    struct xpvmg mg;
};

// HvARRAY and HvMAX come with the value head (sv.h).
inline SSize_t& HvFILL(HV* hv) { return SvBODY(hv)->xcur_u.fill; }
inline STRLEN& HvKEYS_total(HV* hv) { return SvBODY(hv)->xiv_u.keys; }

// ---------------------------------------------------------------- auxiliary record
struct hv_aux {
    HEK* xhv_name;           // NAME: shared record of the stash name
    AV* xhv_backreferences;  // weak references to this hash
    HE* xhv_eiter;           // EITER
    I32 xhv_riter;           // RITER
    MRO_META* xhv_mro_meta;  // method-resolution data of a stash
};

// The record after the last bucket; valid only with OOK.
inline HV_AUX* HvAUX(HV* hv) {
    return reinterpret_cast<HV_AUX*>(&HvARRAY(hv)[HvMAX(hv) + 1]);
}
inline bool HvHAS_AUX(const HV* hv) { return SvOOK(hv); }
inline const char* HvNAME_get(HV* hv) {
    if (!SvOOK(hv) || !HvAUX(hv)->xhv_name) return nullptr;
    return HEK_KEY(HvAUX(hv)->xhv_name);
}
inline bool HvNAME_is_text(HV* hv) {
    return SvOOK(hv) && HvAUX(hv)->xhv_name && (HEK_FLAGS(HvAUX(hv)->xhv_name) & KEY_NAME_TEXT);
}

// Iteration flag.
constexpr I32 ITER_PLACEHOLDERS = 1;

// ---------------------------------------------------------------- engine actions
constexpr I32 ACT_NO_KEY_FILTER = 0x01;
constexpr I32 ACT_STORE = 0x04;
constexpr I32 ACT_DISCARD = 0x04;  // with ACT_DELETE: do not return the deleted value
constexpr I32 ACT_EXISTS = 0x08;
constexpr I32 ACT_LVALUE = 0x10;
constexpr I32 ACT_RETURN_SLOT = 0x20;
constexpr I32 ACT_DELETE = 0x40;

// ---------------------------------------------------------------- hints chain
struct refcounted_he {
    RHE* refcounted_he_next;
    HEK* refcounted_he_hek;
    union {
        IV refcounted_he_u_iv;
        UV refcounted_he_u_uv;
        STRLEN refcounted_he_u_len;
    } refcounted_he_val;
    U32 refcounted_he_refcnt;
    U8 refcounted_he_flags;
    char refcounted_he_data[1];  // string kinds: the value bytes and a NUL
};
static_assert(offsetof(struct refcounted_he, refcounted_he_refcnt) == 24 &&
              offsetof(struct refcounted_he, refcounted_he_flags) == 28,
              "hints entry layout");

// Value kinds (flags AND RHE_KIND_MASK) and key bits of a hints entry.
constexpr U8 RHE_KIND_MASK = 0x70;
constexpr U8 RHE_KIND_UNDEF = 0x00;
constexpr U8 RHE_KIND_DELETED = 0x10;
constexpr U8 RHE_KIND_IV = 0x20;
constexpr U8 RHE_KIND_UV = 0x30;
constexpr U8 RHE_KIND_PV = 0x40;
constexpr U8 RHE_KIND_UTF8 = 0x50;
constexpr U8 RHE_KEY_UTF8 = 0x01;
constexpr U8 RHE_KEY_WASUTF8 = 0x02;

// Flag returned by Zarn_fetch_cop_label for a UTF-8 label.
constexpr U32 LABEL_UTF8 = SVf_UTF8;

// ---------------------------------------------------------------- the key hash
// One-at-a-time hash over the key bytes, seeded; unsigned 32-bit throughout.
inline U32 zarn_hash_bytes(U32 seed, const char* key, STRLEN len) {
    U32 h = seed;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(key);
    for (STRLEN i = 0; i < len; ++i) {
        h += s[i];
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    return h;
}

extern "C" {

// Seeds (low 32 bits used), the shared key table, the tied-fetch proxy pool.
extern U64 ZN_hash_seed;
extern U64 ZN_rehash_seed;
extern HV* ZN_strtab;
extern HE* ZN_hv_fetch_ent_mh;

// The engine.
void* Zarn_hv_common(HV* hv, SV* keysv, const char* key, STRLEN klen, int flags, int action,
                     SV* val, U32 hash);
void* Zarn_hv_common_key_len(HV* hv, const char* key, I32 klen, int action, SV* val, U32 hash);
// An element fetch by a key value (action 0 or ACT_LVALUE): the engine's
// quick lookup without its other arguments, for the element ops.
ZARN_INTERNAL void* Zarn_hv_fetch_element(HV* hv, SV* keysv, int action);
// The store of the engine by a key value (action ACT_STORE), quicker for a
// shared-key string in a plain hash.
ZARN_INTERNAL void Zarn_hv_store_keysv(HV* hv, SV* keysv, SV* val);
// After an entry went in before old_head (a chain that was not empty): the
// hash grows when it has more keys than buckets or the chain got long.
ZARN_INTERNAL void Zarn_hv_count_in_chain(HV* hv, HE* old_head);
// The buckets a hash gets at its first store, installed.
ZARN_INTERNAL HE** Zarn_hv_first_buckets(HV* hv);
SV* Zarn_hv_scalar(HV* hv);
void Zarn_hv_ksplit(HV* hv, IV newmax);
HV* Zarn_newHVhv(HV* ohv);
HV* Zarn_hv_copy_hints_hv(HV* ohv);
void Zarn_hv_free_ent(HV* hv, HE* entry);
void Zarn_hv_delayfree_ent(HV* hv, HE* entry);
void Zarn_hv_clear(HV* hv);
void Zarn_hv_clear_placeholders(HV* hv);
void Zarn_hv_undef(HV* hv);
void Zarn_free_tied_hv_pool(void);

// Iteration, the auxiliary record, stash names.
I32 Zarn_hv_iterinit(HV* hv);
HE* Zarn_hv_iternext_flags(HV* hv, I32 flags);
char* Zarn_hv_iterkey(HE* entry, I32* retlen);
SV* Zarn_hv_iterkeysv(HE* entry);
SV* Zarn_hv_iterval(HV* hv, HE* entry);
SV* Zarn_hv_iternextsv(HV* hv, char** key, I32* retlen);
I32* Zarn_hv_riter_p(HV* hv);
HE** Zarn_hv_eiter_p(HV* hv);
void Zarn_hv_riter_set(HV* hv, I32 riter);
void Zarn_hv_eiter_set(HV* hv, HE* eiter);
// Where a hash's iterator stands, saved before an iteration of one's own
// over the hash and put back after it.
struct HvIterPosition {
    I32 riter = -1;
    HE* eiter = nullptr;
};
inline HvIterPosition hv_iter_position(HV* hv) {
    HvIterPosition at;
    if (HvHAS_AUX(hv)) {
        at.riter = HvAUX(hv)->xhv_riter;
        at.eiter = HvAUX(hv)->xhv_eiter;
    }
    return at;
}
inline void hv_iter_position_restore(HV* hv, const HvIterPosition& at) {
    Zarn_hv_riter_set(hv, at.riter);
    Zarn_hv_eiter_set(hv, at.eiter);
}
void Zarn_hv_name_set(HV* hv, const char* name, U32 len, U32 flags);
AV** Zarn_hv_backreferences_p(HV* hv);
void Zarn_hv_kill_backrefs(HV* hv);

// Shared key table and placeholders.
HEK* Zarn_share_hek(const char* str, I32 len, U32 hash);
void Zarn_unshare_hek(HEK* hek);
void Zarn_unsharepvn(const char* str, I32 len, U32 hash);
// For the interpreter's teardown: frees an entry of the shared key table,
// and at the end the blocks all entries were cut from.
void Zarn_hv_free_shared_entry(HE* entry);
void Zarn_hv_free_key_blocks(void);
I32* Zarn_hv_placeholders_p(HV* hv);
I32 Zarn_hv_placeholders_get(HV* hv);
void Zarn_hv_placeholders_set(HV* hv, I32 count);

// Hints chain.
RHE* Zarn_refcounted_he_new(RHE* parent, SV* key, SV* value);
SV* Zarn_refcounted_he_fetch(const RHE* chain, SV* keysv, const char* key, STRLEN klen, int flags,
                             U32 hash);
HV* Zarn_refcounted_he_chain_2hv(const RHE* chain);
void Zarn_refcounted_he_free(RHE* chain);
RHE* Zarn_store_cop_label(RHE* chain, const char* label);
const char* Zarn_fetch_cop_label(RHE* chain, STRLEN* len, U32* flags);

}  // extern "C"

// Convenience forms over the engine.
inline SV** hv_fetch(HV* hv, const char* key, I32 klen, bool lval) {
    return static_cast<SV**>(Zarn_hv_common_key_len(
        hv, key, klen, lval ? (ACT_LVALUE | ACT_RETURN_SLOT) : ACT_RETURN_SLOT, nullptr, 0));
}
inline SV** hv_store(HV* hv, const char* key, I32 klen, SV* val, U32 hash) {
    return static_cast<SV**>(
        Zarn_hv_common_key_len(hv, key, klen, ACT_STORE | ACT_RETURN_SLOT, val, hash));
}
inline bool hv_exists(HV* hv, const char* key, I32 klen) {
    return Zarn_hv_common_key_len(hv, key, klen, ACT_EXISTS, nullptr, 0) != nullptr;
}
inline SV* hv_delete(HV* hv, const char* key, I32 klen, I32 dflags) {
    return static_cast<SV*>(Zarn_hv_common_key_len(hv, key, klen, dflags | ACT_DELETE, nullptr, 0));
}
inline HE* hv_iternext(HV* hv) { return Zarn_hv_iternext_flags(hv, 0); }

#endif
