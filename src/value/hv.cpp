// Hashes: the engine behind every fetch, store, exists and delete, bucket
// growth and re-hashing, copying, clearing; iteration and the auxiliary
// record; the shared key table, placeholders and the hints chain.
#include "value/hv.h"
#include "value/hv_quick.h"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "value/cv.h"
#include "value/gv.h"
#include "interp/interp.h"
#include "value/mg.h"
#include "value/mro.h"
#include "value/sv_conv.h"
#include "value/sv_release.h"
#include "value/utf8.h"
#include "base/util.h"

extern "C" {
U64 ZN_hash_seed = 0;
U64 ZN_rehash_seed = 0;
HV* ZN_strtab = nullptr;
HE* ZN_hv_fetch_ent_mh = nullptr;
}

namespace {

constexpr int ENTRIES_PER_ARENA = 4080 / sizeof(HE);
constexpr U32 CHAIN_SPLIT_LIMIT = 14;  // longer chains split (or re-hash) the hash
constexpr int FREE_ENTRIES_ROUNDS = 100;

SV* placeholder() { return &ZN_sv_placeholder; }

bool is_immortal(const SV* sv) {
    return sv == &ZN_sv_undef || sv == &ZN_sv_yes || sv == &ZN_sv_no || sv == &ZN_sv_placeholder;
}

SV* refcnt_inc(SV* sv) { return SvREFCNT_inc(sv); }

void release(SV* sv) { SvREFCNT_dec(sv); }

bool hv_shares_keys(const HV* hv) { return SvFLAG(hv, SVphv_SHAREKEYS); }
bool hv_rehashing(const HV* hv) { return SvFLAG(hv, SVphv_REHASH); }

void free_key_if_owned(const char* key, int flags) {
    if (flags & KEY_FREE) Zarn_safesysfree(const_cast<char*>(key));
}

SV* mortal_key_sv(const char* key, STRLEN klen, bool utf8) {
    return Zarn_sv_2mortal(Zarn_newSVpvn_flags(key, klen, utf8 ? SVf_UTF8 : 0));
}

size_t aux_size(const HV* hv) { return SvOOK(hv) ? sizeof(HV_AUX) : 0; }

HV* new_hash() {
    HV* hv = Zarn_newSV(0);
    Zarn_sv_upgrade(hv, SVt_PVHV);
    return hv;
}

// ---------------------------------------------------------------- entry arena
[[gnu::noinline]] void more_he() {
    HE* arena = static_cast<HE*>(Zarn_get_arena(ENTRIES_PER_ARENA * sizeof(HE), SVt_NULL));
    for (int i = 0; i < ENTRIES_PER_ARENA - 1; ++i) arena[i].hent_next = &arena[i + 1];
    arena[ENTRIES_PER_ARENA - 1].hent_next = nullptr;
    ZN_body_roots[SVt_NULL] = arena;
}

HE* new_he() {
    if (!ZN_body_roots[SVt_NULL]) more_he();
    HE* he = static_cast<HE*>(ZN_body_roots[SVt_NULL]);
    ZN_body_roots[SVt_NULL] = he->hent_next;
    he->hent_next = nullptr;
    he->hent_hek = nullptr;
    he->he_valu.val = nullptr;
    return he;
}

void del_he(HE* he) {
    he->hent_next = static_cast<HE*>(ZN_body_roots[SVt_NULL]);
    ZN_body_roots[SVt_NULL] = he;
}

// ---------------------------------------------------------------- key records
HEK* save_hek_flags(const char* str, STRLEN len, U32 hash, int flags) {
    HEK* hek = static_cast<HEK*>(Zarn_safesysmalloc(hek_size(static_cast<I32>(len))));
    hek->hek_hash = hash;
    hek->hek_len = static_cast<I32>(len);
    std::memcpy(hek->hek_key, str, len);
    hek->hek_key[len] = '\0';
    HEK_FLAGS(hek) = static_cast<U8>((flags & 0xFF) | KEY_UNSHARED);
    free_key_if_owned(str, flags);
    return hek;
}

shared_he* shared_he_of(HEK* hek) {
    return reinterpret_cast<shared_he*>(reinterpret_cast<char*>(hek) - offsetof(shared_he, shared_he_hek));
}

// ---------------------------------------------------------------- shared key blocks
// A shared key is one block, its table entry followed by its key record.
// Blocks of up to SMALL_KEY_BLOCK bytes, in steps of KEY_BLOCK_STEP, are cut
// from large chunks and go on a free list of their size when released, so
// that making and dropping many keys costs no allocator call; larger ones
// come from the allocator.
constexpr size_t KEY_BLOCK_STEP = 16;
constexpr size_t SMALL_KEY_BLOCK = 128;
constexpr size_t KEY_CHUNK = 64 * 1024;

struct KeyBlockPool {
    void* free_lists[SMALL_KEY_BLOCK / KEY_BLOCK_STEP + 1] = {};
    char* next = nullptr;  // the unused rest of the newest chunk
    char* end = nullptr;
    void* chunks = nullptr;  // newest chunk; each chunk's first word links the one before
};
KeyBlockPool key_blocks;

size_t key_block_size(STRLEN len) {
    return offsetof(shared_he, shared_he_hek) + hek_size(static_cast<I32>(len));
}

// A small block of size bytes (at most SMALL_KEY_BLOCK) from the pool.
// Under the address sanitizer each block is the allocator's own, so that
// it still sees every overflow and every use after release; it comes from
// operator new there, so that a pool block given to the system allocator's
// free, or a block of that allocator given back to the pool, is reported.
void* new_small_block(size_t size) {
#ifdef ZARN_ASAN
    return ::operator new(size);
#else
    const size_t steps = (size + KEY_BLOCK_STEP - 1) / KEY_BLOCK_STEP;
    void*& head = key_blocks.free_lists[steps];
    if (void* block = head) {
        head = *static_cast<void**>(block);
        return block;
    }
    const size_t bytes = steps * KEY_BLOCK_STEP;
    if (static_cast<size_t>(key_blocks.end - key_blocks.next) < bytes) {
        char* chunk = static_cast<char*>(Zarn_safesysmalloc(KEY_CHUNK));
        *reinterpret_cast<void**>(chunk) = key_blocks.chunks;
        key_blocks.chunks = chunk;
        key_blocks.next = chunk + KEY_BLOCK_STEP;
        key_blocks.end = chunk + KEY_CHUNK;
    }
    void* block = key_blocks.next;
    key_blocks.next += bytes;
    return block;
#endif
}

void free_small_block(void* block, size_t size) {
#ifdef ZARN_ASAN
#if defined(__cpp_sized_deallocation)
    ::operator delete(block, size);
#else
    (void)size;  // a compiler without sized delete still pairs new with delete
    ::operator delete(block);
#endif
#else
    void*& head = key_blocks.free_lists[(size + KEY_BLOCK_STEP - 1) / KEY_BLOCK_STEP];
    *static_cast<void**>(block) = head;
    head = block;
#endif
}

shared_he* new_key_block(STRLEN len) {
    const size_t size = key_block_size(len);
    if (size > SMALL_KEY_BLOCK) return static_cast<shared_he*>(Zarn_safesysmalloc(size));
    return static_cast<shared_he*>(new_small_block(size));
}

void free_key_block(shared_he* block) {
    const size_t size = key_block_size(static_cast<STRLEN>(block->shared_he_hek.hek_len));
    if (size > SMALL_KEY_BLOCK) {
        Zarn_safesysfree(block);
        return;
    }
    free_small_block(block, size);
}

HE** strtab_array();
void hsplit(HV* hv);

HEK* share_hek_flags(const char* str, STRLEN len, U32 hash, int flags) {
    const U8 fl = static_cast<U8>(flags & 0xFF);
    HE** const array = strtab_array();
    HV* tab = ZN_strtab;
    HE** oentry = &array[hash & HvMAX(tab)];
    HE* entry = *oentry;
    for (; entry; entry = HeNEXT(entry)) {
        HEK* k = HeKEY_hek(entry);
        if (k->hek_hash != hash || static_cast<STRLEN>(k->hek_len) != len) continue;
        if (k->hek_key != str && std::memcmp(k->hek_key, str, len) != 0) continue;
        if (HEK_FLAGS(k) != fl) continue;
        break;
    }
    if (!entry) {
        shared_he* block = new_key_block(len);
        HEK* k = &block->shared_he_hek;
        k->hek_hash = hash;
        k->hek_len = static_cast<I32>(len);
        std::memcpy(k->hek_key, str, len);
        k->hek_key[len] = '\0';
        HEK_FLAGS(k) = fl;
        entry = &block->shared_he_he;
        entry->hent_hek = k;
        entry->he_valu.refcnt = 0;
        entry->hent_next = *oentry;
        *oentry = entry;
        ++HvKEYS_total(tab);
        if (!entry->hent_next)
            ++HvFILL(tab);
        else if (static_cast<SSize_t>(HvKEYS_total(tab)) > HvMAX(tab))
            hsplit(tab);
    }
    ++entry->he_valu.refcnt;
    free_key_if_owned(str, flags);
    return HeKEY_hek(entry);
}

// Downgrade UTF-8 key bytes when every character fits in a byte.  Returns
// the key to use; adds KEY_UTF8 (still UTF-8) or KEY_WASUTF8 | KEY_FREE (a
// byte copy was made, the input freed when it was owned) to *flags.
const char* downgrade_key(const char* key, STRLEN* klen, int* flags) {
    bool utf8 = true;
    const char* bytes = reinterpret_cast<const char*>(
        Zarn_bytes_from_utf8(reinterpret_cast<const U8*>(key), klen, &utf8));
    if (utf8) {
        *flags |= KEY_UTF8;
        return key;
    }
    *flags &= ~KEY_UTF8;
    if (bytes != key) {
        free_key_if_owned(key, *flags);
        *flags |= KEY_WASUTF8 | KEY_FREE;
    }
    return bytes;
}

void warn_nonexistent_shared(const char* key, STRLEN len, bool utf8) {
    std::string text(key, len);
    Zarn_ck_warner_d(WARN_INTERNAL, "Attempt to free non-existent shared string '%s'%s", text.c_str(),
                     utf8 ? " (utf8)" : "");
}

// Whether a shared key is the text given, with its hash and flags.
bool shared_key_is(const HEK* k, const char* str, STRLEN klen, U32 hash, int flags) {
    if (k->hek_hash != hash || static_cast<STRLEN>(k->hek_len) != klen) return false;
    if (k->hek_key != str && (!str || std::memcmp(k->hek_key, str, klen) != 0)) return false;
    return HEK_FLAGS(k) == (flags & 0xFF);
}

void unshare_hek_or_pvn(HEK* hek, const char* str, I32 len, U32 hash) {
    HV* tab = ZN_strtab;
    int flags = 0;
    STRLEN klen = 0;
    if (hek) {
        shared_he* block = shared_he_of(hek);
        if (block->shared_he_he.he_valu.refcnt > 1) {
            --block->shared_he_he.he_valu.refcnt;
            return;
        }
        hash = hek->hek_hash;
    } else {
        klen = static_cast<STRLEN>(len < 0 ? -static_cast<I64>(len) : len);
        if (len < 0) str = downgrade_key(str, &klen, &flags);
    }
    HE* entry = nullptr;
    HE** oentry = nullptr;
    if (tab && HvARRAY(tab)) {
        HE** first = &HvARRAY(tab)[hash & HvMAX(tab)];
        for (oentry = first; (entry = *oentry); oentry = &HeNEXT(entry)) {
            HEK* k = HeKEY_hek(entry);
            if (hek ? k == hek : shared_key_is(k, str, klen, hash, flags)) break;
        }
        if (entry && --entry->he_valu.refcnt == 0) {
            *oentry = HeNEXT(entry);
            if (!*first) --HvFILL(tab);
            free_key_block(shared_he_of(HeKEY_hek(entry)));
            --HvKEYS_total(tab);
        }
    }
    if (!entry) {
        if (hek)
            warn_nonexistent_shared(hek->hek_key, static_cast<STRLEN>(hek->hek_len), HEK_UTF8(hek));
        else
            warn_nonexistent_shared(str, klen, (flags & KEY_UTF8) != 0);
    }
    free_key_if_owned(str, flags);
}

// The shared key table, made on first use when interpreter construction
// has not made it yet.
HE** strtab_array() {
    if (!ZN_strtab) {
        ZN_strtab = new_hash();
        SvFLAG_off(ZN_strtab, SVphv_SHAREKEYS);
        Zarn_hv_ksplit(ZN_strtab, 512);
    }
    if (!HvARRAY(ZN_strtab))
        HvARRAY(ZN_strtab) = static_cast<HE**>(Zarn_safesyscalloc(HvMAX(ZN_strtab) + 1, sizeof(HE*)));
    return HvARRAY(ZN_strtab);
}


// ---------------------------------------------------------------- bucket blocks
// The bucket array a hash gets at its first store (8 buckets, no auxiliary
// record) is a small block of the pool: many small hashes then cost no
// allocator call and no allocator overhead each.  Every other bucket block
// is the allocator's.  A block is released by its bucket count and
// auxiliary record as they were when it was made.
constexpr size_t POOLED_BUCKETS = 8;

bool pooled_buckets(size_t count, size_t auxbytes) { return count == POOLED_BUCKETS && auxbytes == 0; }

// Whether a block of count buckets for the hash, without record room, is
// the pool's (the shared key table's never is).
bool pool_block_fits(HV* hv, size_t count) { return pooled_buckets(count, 0) && hv != ZN_strtab; }

// A zeroed block of count buckets for the hash, without record room.
HE** new_buckets(HV* hv, size_t count) {
    if (!pool_block_fits(hv, count)) return static_cast<HE**>(Zarn_safesyscalloc(count, sizeof(HE*)));
    HE** block = static_cast<HE**>(new_small_block(POOLED_BUCKETS * sizeof(HE*)));
    std::memset(block, 0, POOLED_BUCKETS * sizeof(HE*));
    return block;
}

// The zeroed buckets of a hash's first store.
HE** first_buckets(HV* hv) { return new_buckets(hv, static_cast<size_t>(HvMAX(hv)) + 1); }

void free_buckets(HE** block, size_t count, size_t auxbytes) {
    if (block && pooled_buckets(count, auxbytes))
        free_small_block(block, POOLED_BUCKETS * sizeof(HE*));
    else
        Zarn_safesysfree(block);
}

// ---------------------------------------------------------------- placeholders
void clear_placeholders(HV* hv, U32 items);

I32 placeholders_of(HV* hv) { return SvMAGIC(hv) ? Zarn_hv_placeholders_get(hv) : 0; }

void adjust_placeholders(HV* hv, I32 delta) {
    Zarn_hv_placeholders_set(hv, Zarn_hv_placeholders_get(hv) + delta);
}

// ---------------------------------------------------------------- the auxiliary record
HV_AUX* hv_auxinit(HV* hv) {
    const size_t bytes = static_cast<size_t>(HvMAX(hv) + 1) * sizeof(HE*) + sizeof(HV_AUX);
    const size_t count = static_cast<size_t>(HvMAX(hv)) + 1;
    HE** old = HvARRAY(hv);
    if (old && pooled_buckets(count, 0)) {
        HvARRAY(hv) = static_cast<HE**>(Zarn_safesysmalloc(bytes));
        std::memcpy(HvARRAY(hv), old, count * sizeof(HE*));
        free_buckets(old, count, 0);
    } else if (old) {
        HvARRAY(hv) = static_cast<HE**>(Zarn_safesysrealloc(old, bytes));
    } else {
        HvARRAY(hv) = static_cast<HE**>(Zarn_safesyscalloc(1, bytes));
    }
    SvFLAG_on(hv, SVf_OOK);
    HV_AUX* aux = HvAUX(hv);
    aux->xhv_name = nullptr;
    aux->xhv_backreferences = nullptr;
    aux->xhv_eiter = nullptr;
    aux->xhv_riter = -1;
    aux->xhv_mro_meta = nullptr;
    return aux;
}

HV_AUX* aux_of(HV* hv) { return SvOOK(hv) ? HvAUX(hv) : hv_auxinit(hv); }

HE* current_eiter(HV* hv) { return SvOOK(hv) ? HvAUX(hv)->xhv_eiter : nullptr; }

// ---------------------------------------------------------------- growth
// Move the bucket pointers (and the auxiliary record) into a block of
// newsize buckets; the tail is zeroed.  Returns false, hash unchanged, when
// the block cannot be had.
bool grow_buckets(HV* hv, size_t newsize) {
    const size_t oldsize = static_cast<size_t>(HvMAX(hv)) + 1;
    const size_t auxbytes = aux_size(hv);
    ZN_nomemok = 1;
    char* block = !auxbytes && pool_block_fits(hv, newsize)
                      ? static_cast<char*>(new_small_block(POOLED_BUCKETS * sizeof(HE*)))
                      : static_cast<char*>(Zarn_safesysmalloc(newsize * sizeof(HE*) + auxbytes));
    if (!block) {
        ZN_nomemok = 0;
        return false;
    }
    HE** old = HvARRAY(hv);
    std::memcpy(block, old, oldsize * sizeof(HE*));
    if (auxbytes) std::memcpy(block + newsize * sizeof(HE*), &old[oldsize], auxbytes);
    if (oldsize >= 64)
        Zarn_offer_nice_chunk(old, static_cast<U32>(oldsize * sizeof(HE*) + auxbytes));
    else
        free_buckets(old, oldsize, auxbytes);
    ZN_nomemok = 0;
    std::memset(block + oldsize * sizeof(HE*), 0, (newsize - oldsize) * sizeof(HE*));
    HvARRAY(hv) = reinterpret_cast<HE**>(block);
    HvMAX(hv) = static_cast<SSize_t>(newsize) - 1;
    return true;
}

// Switch a hash to the re-hash seed: private keys, new bucket positions.
void rehash(HV* hv) {
    const size_t size = static_cast<size_t>(HvMAX(hv)) + 1;
    const size_t auxbytes = aux_size(hv);
    char* block = auxbytes ? static_cast<char*>(Zarn_safesyscalloc(1, size * sizeof(HE*) + auxbytes))
                           : reinterpret_cast<char*>(new_buckets(hv, size));
    HE** old = HvARRAY(hv);
    if (auxbytes) std::memcpy(block + size * sizeof(HE*), &old[size], auxbytes);
    HE** fresh = reinterpret_cast<HE**>(block);
    const bool was_shared = hv_shares_keys(hv);
    HvFILL(hv) = 0;
    SvFLAG_off(hv, SVphv_SHAREKEYS);
    SvFLAG_on(hv, SVphv_REHASH);
    const U32 seed = static_cast<U32>(ZN_rehash_seed);
    for (size_t i = 0; i < size; ++i) {
        HE* entry = old[i];
        while (entry) {
            HE* next = HeNEXT(entry);
            HEK* k = HeKEY_hek(entry);
            const U32 h = zarn_hash_bytes(seed, k->hek_key, static_cast<STRLEN>(k->hek_len));
            if (was_shared) {
                HEK* priv = save_hek_flags(k->hek_key, static_cast<STRLEN>(k->hek_len), h, HEK_FLAGS(k));
                Zarn_unshare_hek(k);
                HeKEY_hek(entry) = k = priv;
            } else {
                k->hek_hash = h;
            }
            HEK_FLAGS(k) |= KEY_REHASH;
            HE** bucket = &fresh[h & HvMAX(hv)];
            if (!*bucket) ++HvFILL(hv);
            HeNEXT(entry) = *bucket;
            *bucket = entry;
            entry = next;
        }
    }
    free_buckets(old, size, auxbytes);
    HvARRAY(hv) = fresh;
}

void hsplit(HV* hv) {
    const size_t oldsize = static_cast<size_t>(HvMAX(hv)) + 1;
    if (SvMAGIC(hv) && !SvREADONLY(hv) && Zarn_hv_placeholders_get(hv)) Zarn_hv_clear_placeholders(hv);
    if (!grow_buckets(hv, oldsize * 2)) return;
    HE** array = HvARRAY(hv);
    const size_t newmax = static_cast<size_t>(HvMAX(hv));
    U32 longest = 0;
    for (size_t i = 0; i < oldsize; ++i) {
        HE** oentry = &array[i];
        if (!*oentry) continue;
        HE** bentry = &array[i + oldsize];
        U32 stayers = 0, movers = 0;
        HE* entry;
        while ((entry = *oentry)) {
            if ((HeHASH(entry) & newmax) != i) {
                *oentry = HeNEXT(entry);
                if (!*bentry) ++HvFILL(hv);
                HeNEXT(entry) = *bentry;
                *bentry = entry;
                ++movers;
            } else {
                oentry = &HeNEXT(entry);
                ++stayers;
            }
        }
        if (!array[i]) --HvFILL(hv);
        if (stayers > longest) longest = stayers;
        if (movers > longest) longest = movers;
    }
    if (longest <= CHAIN_SPLIT_LIMIT || hv_rehashing(hv) || hv == ZN_strtab) return;
    rehash(hv);
}

// ---------------------------------------------------------------- magic helpers
struct magic_check {
    bool needs_copy = false;
    bool needs_store = true;
};

magic_check hv_magic_check(HV* hv) {
    magic_check r;
    for (MAGIC* mg = SvMAGIC(hv); mg; mg = mg->mg_next) {
        const char t = mg->mg_type;
        if (t >= 'A' && t <= 'Z') {
            r.needs_copy = true;
            if (t == 'P') {
                r.needs_store = false;
                return r;
            }
        }
    }
    return r;
}

[[noreturn]] void hv_notallowed(int flags, const char* key, STRLEN klen, const char* msg) {
    SV* sv = mortal_key_sv(key, klen, (flags & KEY_UTF8) != 0);
    free_key_if_owned(key, flags);
    Zarn_croak(msg, sv);
}

[[noreturn]] void strtab_refused(const char* key, int flags, const char* what) {
    free_key_if_owned(key, flags);
    Zarn_croak("Cannot modify shared string table in hv_%s", what);
}

void* entry_result(HE* entry, int action) {
    return (action & ACT_RETURN_SLOT) ? static_cast<void*>(&HeVAL(entry)) : static_cast<void*>(entry);
}

// A fetch from a tied hash: a proxy that runs FETCH when read.
void* tied_fetch(HV* hv, SV* keysv, const char* key, STRLEN klen, int flags, bool utf8, int action) {
    SV* keyval = keysv ? Zarn_newSVsv(keysv) : Zarn_newSVpvn_flags(key, klen, utf8 ? SVf_UTF8 : 0);
    SV* proxy = Zarn_sv_newmortal();
    Zarn_mg_copy(hv, proxy, reinterpret_cast<const char*>(keyval), HEf_SVKEY);
    HE* entry = ZN_hv_fetch_ent_mh;
    if (entry) {
        ZN_hv_fetch_ent_mh = HeNEXT(entry);
        HeNEXT(entry) = nullptr;
    } else {
        entry = new_he();
        HeKEY_hek(entry) = static_cast<HEK*>(Zarn_safesyscalloc(1, HEK_SVKEY_SIZE));
    }
    HEK* k = HeKEY_hek(entry);
    k->hek_len = HEf_SVKEY;
    HEK_SVKEY(k) = keyval;
    HeVAL(entry) = proxy;
    Zarn_sv_upgrade(proxy, SVt_PVLV);
    SvLVBODY(proxy)->xlv_type = 'T';
    SvLVBODY(proxy)->xlv_targ = reinterpret_cast<SV*>(entry);
    free_key_if_owned(key, flags);
    return entry_result(entry, action);
}

void* tied_exists(HV* hv, SV* keysv, const char* key, STRLEN klen, int flags, bool utf8) {
    SV* result = Zarn_sv_newmortal();
    SV* proxy = Zarn_sv_newmortal();
    if (keysv || utf8) {
        SV* k = keysv ? Zarn_sv_2mortal(Zarn_newSVsv(keysv)) : mortal_key_sv(key, klen, true);
        Zarn_mg_copy(hv, proxy, reinterpret_cast<const char*>(k), HEf_SVKEY);
    } else {
        Zarn_mg_copy(hv, proxy, key, static_cast<I32>(klen));
    }
    free_key_if_owned(key, flags);
    MAGIC* mg = SvTYPE(proxy) >= SVt_PVMG ? Zarn_mg_find(proxy, 'p') : nullptr;
    if (!mg) return nullptr;
    Zarn_magic_existspack(result, mg);
    return Zarn_sv_2bool(result) ? static_cast<void*>(hv) : nullptr;
}

// Give a value stored in a magical hash the element forms of its magic.
void copy_container_magic(HV* hv, SV* val, SV* keysv, const char* key, STRLEN klen, bool utf8) {
    if (keysv || utf8) {
        const bool was_tainted = ZN_tainted;
        if (ZN_tainting && keysv) ZN_tainted = Zarn_sv_tainted(keysv);
        SV* k = keysv ? Zarn_sv_2mortal(Zarn_newSVsv(keysv)) : mortal_key_sv(key, klen, true);
        Zarn_mg_copy(hv, val, reinterpret_cast<const char*>(k), HEf_SVKEY);
        if (was_tainted) ZN_tainted = true;
    } else {
        Zarn_mg_copy(hv, val, key, static_cast<I32>(klen));
    }
}

void* hv_delete_common(HV* hv, SV* keysv, const char* key, STRLEN klen, int flags, int dflags, U32 hash);

U32 key_hash(HV* hv, SV* keysv, const char* key, STRLEN klen, int* flags, U32 hash) {
    if (hv_rehashing(hv)) {
        *flags |= KEY_REHASH;
        return zarn_hash_bytes(static_cast<U32>(ZN_rehash_seed), key, klen);
    }
    if (hash) return hash;
    if (keysv && sv_is_shared_key(keysv)) return hek_from_key_buffer(SvPVX(keysv))->hek_hash;
    return hv_hash_with_seed(key, klen);
}

}  // namespace

void Zarn_hv_count_in_chain(HV* hv, HE* old_head) {
    if (static_cast<SSize_t>(HvKEYS_total(hv)) > HvMAX(hv)) {
        hsplit(hv);
        return;
    }
    if (hv_rehashing(hv)) return;
    U32 chain = 0;
    for (HE* e = old_head; e; e = HeNEXT(e)) ++chain;
    if (chain > CHAIN_SPLIT_LIMIT) hsplit(hv);
}

namespace {

void count_inserted(HV* hv, HE** bucket, HE* entry) {
    (void)bucket;
    hv_count_inserted_before(hv, HeNEXT(entry));
}

constexpr U32 ORDINARY_KEY_BITS = KEY_REHASH | KEY_UNSHARED;

}  // namespace

// ---------------------------------------------------------------- the engine
namespace {
void* hv_common_general(HV* hv, SV* keysv, const char* key, STRLEN klen, int flags, int action, SV* val,
                        U32 hash);
}  // namespace

// The quick lookup first, in a frame of its own; the rest in the general
// engine.
extern "C" void* Zarn_hv_common(HV* hv, SV* keysv, const char* key, STRLEN klen, int flags, int action,
                                SV* val, U32 hash) {
    if (!hv || (SvFLAGS(hv) & SVTYPEMASK) == SVTYPEMASK) return nullptr;
    flags &= ~KEY_PLACEHOLDER;
    if (keysv && !flags && !(action & (ACT_STORE | ACT_DELETE))) {
        const hv_quick_found found = hv_quick_lookup(hv, keysv, action, &hash);
        if (found.final) return found.result;
    }
    return hv_common_general(hv, keysv, key, klen, flags, action, val, hash);
}

void* Zarn_hv_common_general(HV* hv, SV* keysv, int action, U32 hash) {
    if (!hv || (SvFLAGS(hv) & SVTYPEMASK) == SVTYPEMASK) return nullptr;
    return hv_common_general(hv, keysv, nullptr, 0, 0, action, nullptr, hash);
}

HE** Zarn_hv_first_buckets(HV* hv) { return HvARRAY(hv) = first_buckets(hv); }

void Zarn_hv_more_entries(void) { more_he(); }

// The rare turn of the quick store, out of line so that it stays small.
void Zarn_hv_replace_value(HE* entry, SV* val) {
    SV* old = HeVAL(entry);
    HeVAL(entry) = val;
    release(old);
}

void Zarn_hv_store_keysv_general(HV* hv, SV* keysv, SV* val) {
    Zarn_hv_common(hv, keysv, nullptr, 0, 0, ACT_STORE, val, 0);
}

// The store by a key value and the element fetch, with their quick paths,
// for the callers outside the engine's line.
void Zarn_hv_store_keysv(HV* hv, SV* keysv, SV* val) {
    if (hv) hv_store_keysv(hv, keysv, val);
}

void* Zarn_hv_fetch_element(HV* hv, SV* keysv, int action) {
    U32 hash = 0;
    const hv_quick_found found = hv_quick_lookup(hv, keysv, action, &hash);
    if (found.final) return found.result;
    return Zarn_hv_common_general(hv, keysv, action, hash);
}

namespace {
[[gnu::noinline]] void* hv_common_general(HV* hv, SV* keysv, const char* key, STRLEN klen, int flags, int action,
                                          SV* val, U32 hash) {

    // Key filter: a 'U' record without a set function sees (and may
    // replace) the key of every operation.
    if (SvGMAGICAL(hv) && SvSMAGICAL(hv) && !(action & ACT_NO_KEY_FILTER)) {
        MAGIC* mg = Zarn_mg_find(hv, 'U');
        if (mg && mg->mg_ptr) {
            auto* uf = reinterpret_cast<UVAR_FUNCS*>(mg->mg_ptr);
            if (!uf->uf_set) {
                if (!keysv) keysv = mortal_key_sv(key, klen, (flags & KEY_UTF8) != 0);
                SV* saved = mg->mg_obj;
                mg->mg_obj = keysv;
                uf->uf_index = action;
                Zarn_magic_getuvar(hv, mg);
                keysv = mg->mg_obj;
                mg->mg_obj = saved;
                hash = 0;
            }
        }
    }

    bool utf8 = (flags & KEY_UTF8) != 0;
    if (keysv) {
        free_key_if_owned(key, flags);
        if (SvPOK(keysv)) {
            key = SvPVX(keysv);
            klen = SvCUR(keysv);
        } else {
            key = Zarn_sv_2pv_flags(keysv, &klen, CONV_GET_MAGIC);
        }
        utf8 = SvUTF8(keysv);
        flags = sv_is_shared_key(keysv) ? (KEY_SHAREDSV | (utf8 ? KEY_UTF8 : 0)) : 0;
    }

    if (action & ACT_DELETE)
        return hv_delete_common(hv, keysv, key, klen, flags | (utf8 ? KEY_UTF8 : 0), action, hash);

    if (SvMAGICAL(hv)) {
        if (SvRMAGICAL(hv) && !(action & (ACT_STORE | ACT_EXISTS))) {
            if (Zarn_mg_find(hv, 'P') || SvGMAGICAL(hv))
                return tied_fetch(hv, keysv, key, klen, flags, utf8, action);
        } else if (SvRMAGICAL(hv) && (action & ACT_EXISTS)) {
            if (Zarn_mg_find(hv, 'P') || SvGMAGICAL(hv)) {
                void* r = tied_exists(hv, keysv, key, klen, flags, utf8);
                if (r || Zarn_mg_find(hv, 'P')) return r;
                return nullptr;
            }
        } else if (action & ACT_STORE) {
            const magic_check mc = hv_magic_check(hv);
            if (mc.needs_copy) {
                copy_container_magic(hv, val, keysv, key, klen, utf8);
                if (!mc.needs_store) {
                    free_key_if_owned(key, flags);
                    return nullptr;
                }
            }
        }
    }

    if (!HvARRAY(hv)) {
        if (!(action & (ACT_STORE | ACT_LVALUE))) {
            free_key_if_owned(key, flags);
            return nullptr;
        }
        HvARRAY(hv) = first_buckets(hv);
    }

    if (utf8 && !(flags & KEY_SHAREDSV)) {
        const char* before = key;
        key = downgrade_key(key, &klen, &flags);
        utf8 = (flags & KEY_UTF8) != 0;
        if (key != before) hash = 0;
    }
    hash = key_hash(hv, keysv, key, klen, &flags, hash);

    HE** bucket = &HvARRAY(hv)[hash & HvMAX(hv)];
    for (HE* entry = *bucket; entry; entry = HeNEXT(entry)) {
        HEK* k = HeKEY_hek(entry);
        if (!hv_key_matches(k, hash, key, klen, flags)) continue;
        if (action & (ACT_LVALUE | ACT_STORE)) {
            const U8 want = static_cast<U8>(flags & 0xFF);
            if ((HEK_FLAGS(k) ^ want) & ~KEY_UNSHARED & 0xFF) {
                if (hv == ZN_strtab) strtab_refused(key, flags, (action & ACT_STORE) ? "store" : "fetch");
                if (hv_shares_keys(hv)) {
                    HEK* fresh = share_hek_flags(key, klen, hash, want);
                    Zarn_unshare_hek(k);
                    HeKEY_hek(entry) = fresh;
                } else {
                    HEK_FLAGS(k) = static_cast<U8>(want | (HEK_FLAGS(k) & KEY_UNSHARED));
                }
                if (want & ~ORDINARY_KEY_BITS) SvFLAG_on(hv, SVphv_HASKFLAGS);
            }
            if (HeVAL(entry) == placeholder()) {
                if (action & ACT_LVALUE) {
                    if (SvMAGICAL(hv)) goto lvalue_store;
                    HeVAL(entry) = Zarn_newSV(0);
                    adjust_placeholders(hv, -1);
                } else {
                    if (val != placeholder()) adjust_placeholders(hv, -1);
                    HeVAL(entry) = val;
                }
            } else if (action & ACT_STORE) {
                SV* old = HeVAL(entry);
                HeVAL(entry) = val;
                release(old);
            }
            free_key_if_owned(key, flags);
            return entry_result(entry, action);
        }
        free_key_if_owned(key, flags);
        if (HeVAL(entry) == placeholder()) return nullptr;
        return entry_result(entry, action);
    }

    if (SvREADONLY(hv) && !(action & ACT_EXISTS))
        hv_notallowed(flags, key, klen, "Attempt to access disallowed key '%-p' in a restricted hash");
    if (!(action & (ACT_LVALUE | ACT_STORE))) {
        free_key_if_owned(key, flags);
        return nullptr;
    }

    if (action & ACT_LVALUE) {
    lvalue_store:
        val = Zarn_newSV(0);
        if (SvMAGICAL(hv))
            return Zarn_hv_common(hv, nullptr, key, klen, flags,
                                  ACT_STORE | ACT_NO_KEY_FILTER | (action & ACT_RETURN_SLOT), val, hash);
    }

    if (hv == ZN_strtab) strtab_refused(key, flags, "store");
    if (!HvARRAY(hv)) HvARRAY(hv) = first_buckets(hv);
    HE* entry = new_he();
    const int recflags = flags & ~KEY_SHAREDSV;
    HeKEY_hek(entry) = hv_shares_keys(hv) ? share_hek_flags(key, klen, hash, recflags)
                                          : save_hek_flags(key, klen, hash, recflags);
    HeVAL(entry) = val;
    if (val == placeholder()) adjust_placeholders(hv, 1);
    if (flags & ~ORDINARY_KEY_BITS & 0xFF) SvFLAG_on(hv, SVphv_HASKFLAGS);
    bucket = &HvARRAY(hv)[hash & HvMAX(hv)];
    HeNEXT(entry) = *bucket;
    *bucket = entry;
    count_inserted(hv, bucket, entry);
    return entry_result(entry, action);
}
}  // namespace

extern "C" void* Zarn_hv_common_key_len(HV* hv, const char* key, I32 klen, int action, SV* val, U32 hash) {
    int flags = 0;
    STRLEN len = static_cast<STRLEN>(klen);
    if (klen < 0) {
        flags = KEY_UTF8;
        len = static_cast<STRLEN>(-static_cast<I64>(klen));
    }
    return Zarn_hv_common(hv, nullptr, key, len, flags, action, val, hash);
}

// ---------------------------------------------------------------- delete
namespace {

// One of a live hash's values may hold the hash's last reference: the hash
// is held while its entries go, and when nothing else holds it after, it
// goes at the end of the statement (the caller may still fill it, as a list
// assignment does).  A hash being freed (count 0) has nothing to lose.
bool hold_live_hash(HV* hv) {
    if (hv->sv_refcnt == 0) return false;
    ++hv->sv_refcnt;
    return true;
}

// A glob taken out of a named stash by delete may live on elsewhere (a
// reference to it, a call site): its sub is no longer a method of the
// class either way, so the change is announced now, not when the glob dies.
void announce_deleted_method(HV* hv, SV* val) {
    if (!val || !SvOOK(hv) || !HvAUX(hv)->xhv_name) return;
    if (SvTYPE(val) != SVt_PVGV || !isGV_with_GP(val) || !GvGP(val)) return;
    const GP* gp = GvGP(val);
    if (gp->gp_cv && gp->gp_cvgen == 0) Zarn_mro_method_changed_in(hv);
}

void drop_live_hash_hold(HV* hv, bool held) {
    if (!held) return;
    if (hv->sv_refcnt == 1)
        Zarn_sv_2mortal(hv);
    else
        --hv->sv_refcnt;
}

void* hv_delete_common(HV* hv, SV* keysv, const char* key, STRLEN klen, int flags, int dflags, U32 hash) {
    if (SvRMAGICAL(hv)) {
        const magic_check mc = hv_magic_check(hv);
        if (mc.needs_copy) {
            auto* entry = static_cast<HE*>(Zarn_hv_common(hv, keysv, key, klen, flags & ~KEY_FREE,
                                                          ACT_LVALUE | ACT_NO_KEY_FILTER, nullptr, hash));
            SV* sv = entry ? HeVAL(entry) : nullptr;
            if (sv) {
                if (SvMAGICAL(sv)) Zarn_mg_clear(sv);
                if (!mc.needs_store) {
                    free_key_if_owned(key, flags);
                    if (SvTYPE(sv) >= SVt_PVMG && Zarn_mg_find(sv, 'p')) {
                        Zarn_sv_unmagic(sv, 'p');
                        return sv;
                    }
                    return nullptr;
                }
            }
        }
    }
    if (!HvARRAY(hv)) {
        free_key_if_owned(key, flags);
        return nullptr;
    }
    if ((flags & KEY_UTF8) && !(flags & KEY_SHAREDSV)) {
        const char* before = key;
        key = downgrade_key(key, &klen, &flags);
        if (key != before) hash = 0;
        SvFLAG_on(hv, SVphv_HASKFLAGS);
    }
    hash = key_hash(hv, keysv, key, klen, &flags, hash);

    HE** first = &HvARRAY(hv)[hash & HvMAX(hv)];
    HE* entry;
    for (HE** oentry = first; (entry = *oentry); oentry = &HeNEXT(entry)) {
        if (!hv_key_matches(HeKEY_hek(entry), hash, key, klen, flags)) continue;
        if (hv == ZN_strtab) strtab_refused(key, flags, "delete");
        if (HeVAL(entry) == placeholder()) {
            free_key_if_owned(key, flags);
            return nullptr;
        }
        if (SvREADONLY(hv) && HeVAL(entry) && SvREADONLY(HeVAL(entry)))
            hv_notallowed(flags, key, klen, "Attempt to delete readonly key '%-p' from a restricted hash");
        free_key_if_owned(key, flags);

        SV* sv = nullptr;
        if (!(dflags & ACT_DISCARD)) {
            sv = Zarn_sv_2mortal(HeVAL(entry));
            HeVAL(entry) = placeholder();
            announce_deleted_method(hv, sv);
        }
        const bool held = hold_live_hash(hv);
        if (SvREADONLY(hv)) {
            SV* old = HeVAL(entry);
            HeVAL(entry) = placeholder();
            if (old != placeholder()) release(old);
            adjust_placeholders(hv, 1);
            drop_live_hash_hold(hv, held);
            return sv;
        }
        *oentry = HeNEXT(entry);
        if (!*first) --HvFILL(hv);
        if (--HvKEYS_total(hv) == 0) SvFLAG_off(hv, SVphv_HASKFLAGS);
        if (entry == current_eiter(hv))
            SvFLAG_on(hv, SVphv_LAZYDEL);
        else
            Zarn_hv_free_ent(hv, entry);
        drop_live_hash_hold(hv, held);
        return sv;
    }
    if (SvREADONLY(hv))
        hv_notallowed(flags, key, klen, "Attempt to delete disallowed key '%-p' from a restricted hash");
    free_key_if_owned(key, flags);
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- scalar value, pre-size
extern "C" SV* Zarn_hv_scalar(HV* hv) {
    if (SvRMAGICAL(hv)) {
        if (MAGIC* mg = Zarn_mg_find(hv, 'P')) return Zarn_magic_scalarpack(hv, mg);
    }
    if (HvFILL(hv)) {
        char buf[48];
        const int n = std::snprintf(buf, sizeof buf, "%ld/%ld", static_cast<long>(HvFILL(hv)),
                                    static_cast<long>(HvMAX(hv) + 1));
        return Zarn_sv_2mortal(Zarn_newSVpvn(buf, static_cast<STRLEN>(n)));
    }
    return Zarn_sv_2mortal(Zarn_newSViv(0));
}

extern "C" void Zarn_hv_ksplit(HV* hv, IV newmax) {
    const size_t oldsize = static_cast<size_t>(HvMAX(hv)) + 1;
    if (newmax > I32_MAX || newmax <= static_cast<IV>(oldsize)) return;
    size_t newsize = 1;
    while (newsize < static_cast<size_t>(newmax)) newsize <<= 1;
    if (newsize > static_cast<size_t>(I32_MAX)) return;
    if (HvARRAY(hv)) {
        if (!grow_buckets(hv, newsize)) return;
    } else {
        HvARRAY(hv) = new_buckets(hv, newsize);
        HvMAX(hv) = static_cast<SSize_t>(newsize) - 1;
    }
    if (!HvFILL(hv)) return;
    HE** array = HvARRAY(hv);
    const size_t mask = static_cast<size_t>(HvMAX(hv));
    for (size_t i = 0; i < oldsize; ++i) {
        HE** oentry = &array[i];
        if (!*oentry) continue;
        HE* entry;
        while ((entry = *oentry)) {
            const size_t j = HeHASH(entry) & mask;
            if (j != i) {
                *oentry = HeNEXT(entry);
                if (!array[j]) ++HvFILL(hv);
                HeNEXT(entry) = array[j];
                array[j] = entry;
            } else {
                oentry = &HeNEXT(entry);
            }
        }
        if (!array[i]) --HvFILL(hv);
    }
}

// ---------------------------------------------------------------- copies
namespace {

SV* copy_value(SV* val) { return is_immortal(val) ? val : Zarn_newSVsv(val); }

void take_key_marks(HV* hv, HV* ohv) {
    SvFLAG_off(hv, SVphv_SHAREKEYS | SVphv_REHASH);
    SvFLAG_on(hv, SvFLAGS(ohv) & (SVphv_SHAREKEYS | SVphv_REHASH));
}

// Smallest bucket count that still holds the source's used buckets well.
SSize_t shrunk_max(HV* ohv) {
    SSize_t max = HvMAX(ohv);
    while (max && max + 1 >= 2 * HvFILL(ohv)) max /= 2;
    return max;
}

// Store under an entry's key into another hash.
void store_like(HV* hv, HE* from, SV* val) {
    HEK* k = HeKEY_hek(from);
    if (k->hek_len == HEf_SVKEY) {
        Zarn_hv_common(hv, HEK_SVKEY(k), nullptr, 0, 0, ACT_STORE | ACT_RETURN_SLOT, val, 0);
        return;
    }
    Zarn_hv_common(hv, nullptr, k->hek_key, static_cast<STRLEN>(k->hek_len), HEK_FLAGS(k) & ~KEY_UNSHARED,
                   ACT_STORE | ACT_RETURN_SLOT, val, k->hek_hash);
}

void copy_buckets(HV* hv, HV* ohv) {
    const size_t size = static_cast<size_t>(HvMAX(ohv)) + 1;
    HE** array = new_buckets(hv, size);
    const bool shared = hv_shares_keys(ohv);
    HE** oarray = HvARRAY(ohv);
    for (size_t i = 0; i < size; ++i) {
        HE** tail = &array[i];
        for (HE* oent = oarray[i]; oent; oent = HeNEXT(oent)) {
            HEK* k = HeKEY_hek(oent);
            HE* ent = new_he();
            HeVAL(ent) = copy_value(HeVAL(oent));
            const STRLEN len = static_cast<STRLEN>(k->hek_len);
            HeKEY_hek(ent) = shared ? share_hek_flags(k->hek_key, len, k->hek_hash, HEK_FLAGS(k))
                                    : save_hek_flags(k->hek_key, len, k->hek_hash, HEK_FLAGS(k));
            *tail = ent;
            tail = &HeNEXT(ent);
        }
    }
    HvARRAY(hv) = array;
    HvMAX(hv) = HvMAX(ohv);
    HvFILL(hv) = HvFILL(ohv);
    HvKEYS_total(hv) = HvKEYS_total(ohv);
    // A restricted source's placeholders are copied as entries; the copy
    // keeps their count so that its key count stays right.
    if (const I32 ph = placeholders_of(ohv)) Zarn_hv_placeholders_set(hv, ph);
}

}  // namespace

extern "C" HV* Zarn_newHVhv(HV* ohv) {
    HV* hv = new_hash();
    if (!ohv || !HvFILL(ohv)) return hv;
    take_key_marks(hv, ohv);
    if (!SvMAGICAL(ohv)) {
        copy_buckets(hv, ohv);
        return hv;
    }
    const HvIterPosition it = hv_iter_position(ohv);
    HvMAX(hv) = shrunk_max(ohv);
    Zarn_hv_iterinit(ohv);
    while (HE* entry = Zarn_hv_iternext_flags(ohv, 0)) {
        SV* val = Zarn_hv_iterval(ohv, entry);
        store_like(hv, entry, copy_value(val));
    }
    hv_iter_position_restore(ohv, it);
    return hv;
}

extern "C" HV* Zarn_hv_copy_hints_hv(HV* ohv) {
    HV* hv = new_hash();
    if (ohv && HvFILL(ohv)) {
        take_key_marks(hv, ohv);
        const HvIterPosition it = hv_iter_position(ohv);
        HvMAX(hv) = shrunk_max(ohv);
        Zarn_hv_iterinit(ohv);
        while (HE* entry = Zarn_hv_iternext_flags(ohv, 0)) {
            SV* val = Zarn_newSVsv(HeVAL(entry));
            SV* keysv = Zarn_newSVhek(HeKEY_hek(entry));
            Zarn_sv_magic(val, nullptr, 'h', reinterpret_cast<const char*>(keysv), HEf_SVKEY);
            release(keysv);
            store_like(hv, entry, val);
        }
        hv_iter_position_restore(ohv, it);
    }
    Zarn_sv_magic(hv, nullptr, 'H', nullptr, 0);
    return hv;
}

// ---------------------------------------------------------------- entry freeing
namespace {

// A sub named by a glob of a dying stash entry is renamed to
// <stash>::__ANON__ (or __ANON__::__ANON__) and marked anonymous.
bool anonymise_cv(const HEK* stashname, SV* val) {
    if (!val || SvTYPE(val) != SVt_PVGV || !isGV_with_GP(val) || !GvGP(val)) return false;
    CV* cv = GvGP(val)->gp_cv;
    // During global destruction the code slot may still name a sub that was
    // freed already: a freed head is no sub and its body is gone.
    if (!cv || SvTYPE(cv) != SVt_PVCV || CvGV(cv) != val) return false;
    std::string name = stashname ? std::string(stashname->hek_key, static_cast<size_t>(stashname->hek_len))
                                 : std::string("__ANON__");
    name += "::__ANON__";
    CvGV(cv) = Zarn_gv_fetchpvn_flags(name.data(), name.size(), GVFETCH_ADDMULTI, SVt_PVCV);
    CvFLAG_on(cv, CVf_ANON);
    return true;
}

// Linearisations (all of them, or the current one when only that is held),
// the next-method cache and the isa set go with the record.
void free_mro_meta(MRO_META* meta) {
    if (meta->linear_by_alg)
        release(meta->linear_by_alg);
    else
        release(meta->linear_now);
    release(meta->next_cache);
    release(meta->isa_set);
    Zarn_safesysfree(meta);
}

void free_key_record(HV* hv, HEK* k) {
    if (!k) return;
    if (k->hek_len == HEf_SVKEY) {
        release(HEK_SVKEY(k));
        Zarn_safesysfree(k);
    } else if (hv_shares_keys(hv)) {
        Zarn_unshare_hek(k);
    } else {
        Zarn_safesysfree(k);
    }
}

// Gives back an entry's key record: a shared key that other entries or
// strings still hold only loses a count, without a call.
inline void release_key_record(HV* hv, HEK* k) {
    if (k && k->hek_len != HEf_SVKEY && hv_shares_keys(hv)) {
        STRLEN& count = shared_he_of(k)->shared_he_he.he_valu.refcnt;
        if (count > 1) {
            --count;
            return;
        }
    }
    free_key_record(hv, k);
}

// Zarn_hv_free_ent of an entry.
inline void free_entry(HV* hv, HE* entry) {
    SV* val = HeVAL(entry);
    if (SvOOK(hv) && HvAUX(hv)->xhv_name) {
        // Announced whoever named the sub (an anonymous sub assigned to the
        // glob is a method too, and the glob may outlive its entry), but
        // during global destruction only for a sub renamed here.
        const bool renamed = anonymise_cv(HvAUX(hv)->xhv_name, val);
        if (renamed || !ZN_dirty) announce_deleted_method(hv, val);
    }
    HeVAL(entry) = nullptr;
    if (val && val->sv_refcnt == 1) {
        val->sv_refcnt = 0;
        if (!sv_free_leaf(val)) Zarn_sv_free2(val);
    } else {
        release(val);
    }
    release_key_record(hv, HeKEY_hek(entry));
    del_he(entry);
}

}  // namespace

extern "C" void Zarn_hv_free_ent(HV* hv, HE* entry) {
    if (entry) free_entry(hv, entry);
}

extern "C" void Zarn_hv_delayfree_ent(HV* hv, HE* entry) {
    if (!entry) return;
    Zarn_sv_2mortal(refcnt_inc(HeVAL(entry)));
    HEK* k = HeKEY_hek(entry);
    if (k && k->hek_len == HEf_SVKEY) Zarn_sv_2mortal(refcnt_inc(HEK_SVKEY(k)));
    Zarn_hv_free_ent(hv, entry);
}

// ---------------------------------------------------------------- clearing
namespace {

void release_backrefs(HV* hv, HV_AUX* aux) {
    AV* backrefs = aux->xhv_backreferences;
    if (!backrefs) return;
    aux->xhv_backreferences = nullptr;
    Zarn_sv_free(backrefs);
    if (SvBODY(backrefs)->xcur_u.fill == -1)
        Zarn_sv_free(backrefs);
    else
        Zarn_sv_magic(hv, backrefs, '<', nullptr, 0);
}

// Buckets at most that one batch of the walk below covers: freed without
// its look-ahead, which pays only where entries lie far apart.
constexpr SSize_t FREE_BATCH = 32;

// Frees the entries of the few buckets array[max] down to array[0], in that
// order, each chain from its head, each as Zarn_hv_free_ent does.
[[gnu::noinline]] void free_few_bucket_entries(HV* hv, HE** array, SSize_t max) {
    for (HE** bucket = array + max + 1; bucket-- != array;) {
        HE* e = *bucket;
        if (!e) continue;
        *bucket = nullptr;
        do {
            HE* next = HeNEXT(e);
            free_entry(hv, e);
            e = next;
        } while (e);
    }
}

// Frees the entries of the buckets array[max] down to array[0], in that
// order, each as Zarn_hv_free_ent does.  The buckets go a batch at a time:
// the entries, then their values and keys (and the shared-string slots of
// keys about to go) are fetched ahead, so that their cache misses overlap
// instead of following one another.
[[gnu::noinline]] void free_bucket_entries_in_order(HV* hv, HE** array, SSize_t max) {
    constexpr int BATCH = FREE_BATCH;
    HE* heads[BATCH];
    HE** const strtab = ZN_strtab ? HvARRAY(ZN_strtab) : nullptr;
    const STRLEN strmax = strtab ? HvMAX(ZN_strtab) : 0;
    const bool shared = hv_shares_keys(hv);
    for (SSize_t i = max; i >= 0;) {
        int n = 0;
        for (; i >= 0 && n < BATCH; --i) {
            if (HE* entry = array[i]) {
                array[i] = nullptr;
                heads[n++] = entry;
                __builtin_prefetch(entry);
            }
        }
        for (int j = 0; j < n; ++j)
            for (HE* e = heads[j]; e; e = HeNEXT(e)) {
                __builtin_prefetch(HeVAL(e));
                __builtin_prefetch(HeKEY_hek(e));
            }
        if (shared && strtab)
            for (int j = 0; j < n; ++j)
                for (HE* e = heads[j]; e; e = HeNEXT(e)) {
                    HEK* k = HeKEY_hek(e);
                    if (k && k->hek_len != HEf_SVKEY && shared_he_of(k)->shared_he_he.he_valu.refcnt == 1)
                        __builtin_prefetch(&strtab[k->hek_hash & strmax]);
                }
        for (int j = 0; j < n; ++j) {
            for (HE* e = heads[j]; e;) {
                HE* next = HeNEXT(e);
                free_entry(hv, e);
                e = next;
            }
        }
    }
}

// Whether giving back one reference to a value runs no code and changes
// nothing but the value's own memory, even when it is the last reference:
// an immortal, or a plain scalar that holds no reference and no magic.
bool releases_quietly(SV* sv) {
    if (!sv || is_immortal(sv)) return true;
    if (sv->sv_refcnt == 0) return false;
    const U32 flags = sv->sv_flags;
    const U32 type = flags & SVTYPEMASK;
    if (type <= SVt_IV) return !(flags & (SVf_ROK | SVf_READONLY));
    return type <= SVt_PVNV && !(flags & (SVf_ROK | SVf_OOK | SVf_FAKE | SVf_READONLY));
}

// Hashes with at least this many keys are freed in address order when that
// cannot be told apart from bucket order.
constexpr STRLEN ADDRESS_ORDER_MIN_KEYS = 4096;

// Gathers every entry of the buckets into `out` when all of their values
// can be released without running code; false when one cannot.  (Keys that
// are values belong to tied-fetch entries only, which never sit in buckets.)
bool gather_quiet_entries(HE** array, SSize_t max, HE** out, STRLEN room, STRLEN* count) {
    constexpr SSize_t AHEAD = 16;
    STRLEN n = 0;
    for (SSize_t i = 0; i <= max; ++i) {
        // Chain heads some buckets ahead, then their values and successors.
        if (i + AHEAD <= max && array[i + AHEAD]) __builtin_prefetch(array[i + AHEAD]);
        if (i + AHEAD / 2 <= max)
            if (HE* e = array[i + AHEAD / 2]) {
                __builtin_prefetch(HeVAL(e));
                if (HeNEXT(e)) __builtin_prefetch(HeNEXT(e));
            }
        for (HE* e = array[i]; e; e = HeNEXT(e)) {
            if (n == room || !releases_quietly(HeVAL(e))) return false;
            out[n++] = e;
        }
    }
    *count = n;
    return true;
}

// Sorts entry pointers by the cache line they lie in (their order within a
// line does not matter), a radix sort over the span of addresses they
// cover; `scratch` has room for n pointers.
void sort_by_address(HE** entries, STRLEN n, HE** scratch) {
    if (n < 2) return;
    constexpr unsigned DIGIT_BITS = 11;
    constexpr size_t DIGITS = size_t{1} << DIGIT_BITS;
    uintptr_t lowest = UINTPTR_MAX, highest = 0;
    for (STRLEN i = 0; i < n; ++i) {
        const auto a = reinterpret_cast<uintptr_t>(entries[i]);
        if (a < lowest) lowest = a;
        if (a > highest) highest = a;
    }
    constexpr unsigned LINE_BITS = 6;
    const uintptr_t span = (highest - lowest) >> LINE_BITS;
    HE** from = entries;
    HE** to = scratch;
    std::vector<STRLEN> count(DIGITS);
    for (unsigned shift = 0; shift < sizeof(uintptr_t) * 8 && (span >> shift) != 0; shift += DIGIT_BITS) {
        auto digit = [&](const HE* e) {
            return ((reinterpret_cast<uintptr_t>(e) - lowest) >> LINE_BITS >> shift) & (DIGITS - 1);
        };
        std::fill(count.begin(), count.end(), 0);
        for (STRLEN i = 0; i < n; ++i) ++count[digit(from[i])];
        STRLEN start = 0;
        for (STRLEN& c : count) {
            const STRLEN here = c;
            c = start;
            start += here;
        }
        for (STRLEN i = 0; i < n; ++i) to[count[digit(from[i])]++] = from[i];
        std::swap(from, to);
    }
    if (from != entries) std::memcpy(entries, from, n * sizeof(HE*));
}

// Frees the gathered entries lowest address first: entries, values and keys
// made one after another lie one after another, so the freeing walks memory
// in order and the free lists hand them out in order again.
void free_entries_by_address(HV* hv, HE** entries, STRLEN n, HE** scratch) {
    sort_by_address(entries, n, scratch);
    HE** const strtab = ZN_strtab && hv_shares_keys(hv) ? HvARRAY(ZN_strtab) : nullptr;
    const STRLEN strmax = strtab ? HvMAX(ZN_strtab) : 0;
    constexpr STRLEN AHEAD = 8;
    for (STRLEN j = 0; j < n; ++j) {
        if (strtab && j + AHEAD < n)
            if (const HEK* k = HeKEY_hek(entries[j + AHEAD])) __builtin_prefetch(&strtab[k->hek_hash & strmax]);
        Zarn_hv_free_ent(hv, entries[j]);
    }
}

// A block for n entry pointers, or null when memory is short (the caller
// then does without).
HE** entry_list(STRLEN n) {
    ZN_nomemok = 1;
    auto* list = static_cast<HE**>(Zarn_safesysmalloc(n * sizeof(HE*)));
    ZN_nomemok = 0;
    return list;
}

// Frees every entry of the buckets (leaving them empty) in address order
// when no value's release can run code; false, nothing freed, when one can
// (or memory is short).
[[gnu::noinline]] bool free_bucket_entries_by_address(HV* hv, HE** array, SSize_t max, STRLEN keys) {
    HE** entries = entry_list(keys);
    if (!entries) return false;
    STRLEN n = 0;
    if (gather_quiet_entries(array, max, entries, keys, &n)) {
        // The buckets are the sort's scratch space when they are enough.
        const auto buckets = static_cast<STRLEN>(max + 1);
        HE** scratch = buckets >= n ? array : entry_list(n);
        if (scratch) {
            free_entries_by_address(hv, entries, n, scratch);
            if (scratch != array) Zarn_safesysfree(scratch);
            std::memset(array, 0, buckets * sizeof(HE*));
            Zarn_safesysfree(entries);
            return true;
        }
    }
    Zarn_safesysfree(entries);
    return false;
}

// Frees every entry of the buckets (leaving them empty): in address order
// when the hash is large and no value's release can run code, else bucket
// by bucket.
inline void free_bucket_entries(HV* hv, HE** array, SSize_t max, STRLEN keys) {
    if (max < FREE_BATCH) {
        free_few_bucket_entries(hv, array, max);
        return;
    }
    if (keys >= ADDRESS_ORDER_MIN_KEYS && !ZN_dirty && free_bucket_entries_by_address(hv, array, max, keys)) return;
    free_bucket_entries_in_order(hv, array, max);
}

// Every entry in the buckets goes, the hash looking empty meanwhile; the
// buckets of a later round (a destructor refilled the hash) go too, told
// the record room they were made with.
[[gnu::always_inline]] inline void free_bucket_round(HV* hv, HE** kept_array, size_t auxbytes) {
    HE** const array = HvARRAY(hv);
    if (!array) return;
    const SSize_t max = HvMAX(hv);
    const STRLEN keys = HvKEYS_total(hv);
    HvARRAY(hv) = nullptr;
    HvFILL(hv) = 0;
    HvKEYS_total(hv) = 0;
    free_bucket_entries(hv, array, max, keys);
    if (array != kept_array) free_buckets(array, static_cast<size_t>(max) + 1, auxbytes);
}

// The first part of a round for a hash with an auxiliary record: its
// references and iterator state go, and the record with them.  Returns the
// record room of the bucket block the hash is left with: none when the
// release of a lazily deleted entry ran code that took the record (and
// perhaps the block) away.
size_t release_aux_state(HV* hv) {
    HV_AUX* aux = HvAUX(hv);
    release_backrefs(hv, aux);
    aux = HvAUX(hv);
    if (aux->xhv_eiter && SvFLAG(hv, SVphv_LAZYDEL)) {
        HE* lazy = aux->xhv_eiter;
        aux->xhv_eiter = nullptr;
        SvFLAG_off(hv, SVphv_LAZYDEL);
        Zarn_hv_free_ent(hv, lazy);
        if (!SvOOK(hv)) return 0;
        aux = HvAUX(hv);
    }
    aux->xhv_riter = -1;
    aux->xhv_eiter = nullptr;
    if (aux->xhv_mro_meta) {
        MRO_META* meta = aux->xhv_mro_meta;
        aux->xhv_mro_meta = nullptr;
        free_mro_meta(meta);
    }
    SvFLAG_off(hv, SVf_OOK);
    return sizeof(HV_AUX);
}

// One round of the freeing.
void free_entries_round(HV* hv, HE** kept_array) {
    const size_t auxbytes = SvOOK(hv) ? release_aux_state(hv) : 0;
    free_bucket_round(hv, kept_array, auxbytes);
}

// The bucket block that outlives the freeing, with its size and the record
// room it was made with.
struct KeptBuckets {
    HE** array;
    SSize_t max;
    size_t auxbytes;
};

// The kept block goes back to the hash, and a kept name with a record.
void restore_kept_buckets(HV* hv, const KeptBuckets& kept, HEK* name) {
    HvARRAY(hv) = kept.array;
    HvMAX(hv) = kept.max;
    if (!name) return;
    HV_AUX* aux = nullptr;
    if (kept.array && kept.auxbytes) {
        SvFLAG_on(hv, SVf_OOK);
        aux = HvAUX(hv);
        aux->xhv_backreferences = nullptr;
        aux->xhv_eiter = nullptr;
        aux->xhv_riter = -1;
        aux->xhv_mro_meta = nullptr;
    } else {
        aux = hv_auxinit(hv);  // the block was made without room for the record
    }
    aux->xhv_name = name;
}

// The rounds from `round` on (a round after the first frees what the
// destructors of the one before added), until one leaves the hash empty;
// then the hash gets the kept buckets and its name back.
[[gnu::noinline]] void free_entries_rounds(HV* hv, const KeptBuckets& kept, HEK* name, int round) {
    for (;; ++round) {
        if (round > 0) {
            if (SvOOK(hv) && HvAUX(hv)->xhv_name) {
                Zarn_unshare_hek(HvAUX(hv)->xhv_name);
                HvAUX(hv)->xhv_name = nullptr;
            }
            if (round >= FREE_ENTRIES_ROUNDS)
                Zarn_croak("panic: hfreeentries failed to free hash - something is repeatedly re-creating entries");
        }
        free_entries_round(hv, kept.array);
        if (!HvARRAY(hv)) break;
    }
    restore_kept_buckets(hv, kept, name);
}

[[gnu::noinline]] size_t free_entries_with_aux(HV* hv);

// Free every entry.  Destructors run meanwhile and may add entries, so the
// hash looks empty while they run and the work is repeated until it stays
// so.  A hash without an auxiliary record that no destructor refills is
// done in one round here.  Returns the record room the bucket block left
// in place was made with (what its release is to be told).
inline size_t hfreeentries(HV* hv) {
    HE** const array = HvARRAY(hv);
    if (!array) return 0;
    if (SvOOK(hv)) return free_entries_with_aux(hv);
    const SSize_t max = HvMAX(hv);
    free_bucket_round(hv, array, 0);
    if (HvARRAY(hv)) {
        free_entries_rounds(hv, KeptBuckets{array, max, 0}, nullptr, 1);
        return 0;
    }
    HvARRAY(hv) = array;
    HvMAX(hv) = max;
    return 0;
}

// The kept block is the one the hash has once its record's state is gone
// (a destructor run from there may have grown the hash or given it another
// block).
size_t free_entries_with_aux(HV* hv) {
    if (HvAUX(hv)->xhv_name) {
        const SSize_t max = HvMAX(hv);
        for (SSize_t i = 0; i <= max; ++i)
            for (HE* e = HvARRAY(hv)[i]; e; e = HeNEXT(e)) anonymise_cv(nullptr, HeVAL(e));
    }
    HEK* name = nullptr;
    if (SvOOK(hv)) {
        name = HvAUX(hv)->xhv_name;
        HvAUX(hv)->xhv_name = nullptr;
    }
    const size_t auxbytes = SvOOK(hv) ? release_aux_state(hv) : 0;
    const KeptBuckets kept{HvARRAY(hv), HvMAX(hv), auxbytes};
    free_bucket_round(hv, kept.array, auxbytes);
    if (HvARRAY(hv))
        free_entries_rounds(hv, kept, name, 1);
    else
        restore_kept_buckets(hv, kept, name);
    return name ? sizeof(HV_AUX) : auxbytes;
}

// A block of the first bucket count made with record room is the
// allocator's, where one without is the pool's: a hash that keeps such a
// block without its record moves its buckets to a block of the pool, so
// that every later release of the block finds it where it came from.
void keep_block_origin(HV* hv, size_t auxbytes) {
    HE** const block = HvARRAY(hv);
    if (!auxbytes || SvOOK(hv) || !block || !pool_block_fits(hv, static_cast<size_t>(HvMAX(hv)) + 1)) return;
    HE** const pooled = static_cast<HE**>(new_small_block(POOLED_BUCKETS * sizeof(HE*)));
    std::memcpy(pooled, block, POOLED_BUCKETS * sizeof(HE*));
    HvARRAY(hv) = pooled;
    Zarn_safesysfree(block);
}

void clear_placeholders(HV* hv, U32 items) {
    if (!items || !HvARRAY(hv)) return;
    const U32 removed_total = items;
    for (SSize_t i = HvMAX(hv); i >= 0 && items; --i) {
        HE** oentry = &HvARRAY(hv)[i];
        HE* entry;
        while (items && (entry = *oentry)) {
            if (HeVAL(entry) != placeholder()) {
                oentry = &HeNEXT(entry);
                continue;
            }
            *oentry = HeNEXT(entry);
            if (!HvARRAY(hv)[i]) --HvFILL(hv);
            if (entry == current_eiter(hv)) {
                SvFLAG_on(hv, SVphv_LAZYDEL);
            } else {
                HeVAL(entry) = nullptr;
                Zarn_hv_free_ent(hv, entry);
            }
            --items;
        }
    }
    HvKEYS_total(hv) -= removed_total - items;
    if (HvKEYS_total(hv) == 0) SvFLAG_off(hv, SVphv_HASKFLAGS);
}

}  // namespace

extern "C" void Zarn_hv_clear_placeholders(HV* hv) {
    if (!SvMAGIC(hv)) return;
    const I32 items = Zarn_hv_placeholders_get(hv);
    if (items <= 0) return;
    clear_placeholders(hv, static_cast<U32>(items));
    Zarn_hv_placeholders_set(hv, 0);
}

extern "C" void Zarn_hv_clear(HV* hv) {
    if (!hv) return;
    const bool held = hold_live_hash(hv);
    if (SvREADONLY(hv) && HvARRAY(hv)) {
        for (SSize_t i = 0; i <= HvMAX(hv); ++i) {
            for (HE* entry = HvARRAY(hv)[i]; entry; entry = HeNEXT(entry)) {
                SV* val = HeVAL(entry);
                if (val == placeholder()) continue;
                if (val && SvREADONLY(val)) {
                    SV* key = Zarn_hv_iterkeysv(entry);
                    drop_live_hash_hold(hv, held);
                    Zarn_croak("Attempt to delete readonly key '%-p' from a restricted hash", key);
                }
                HeVAL(entry) = placeholder();
                adjust_placeholders(hv, 1);
                release(val);
            }
        }
    } else {
        keep_block_origin(hv, hfreeentries(hv));
        Zarn_hv_placeholders_set(hv, 0);
        if (HvARRAY(hv))
            std::memset(HvARRAY(hv), 0, static_cast<size_t>(HvMAX(hv) + 1) * sizeof(HE*));
        if (SvRMAGICAL(hv)) Zarn_mg_clear(hv);
        SvFLAG_off(hv, SVphv_HASKFLAGS | SVphv_REHASH);
    }
    if (SvOOK(hv)) {
        if (HvAUX(hv)->xhv_name) Zarn_mro_isa_changed_in(hv);
        HvAUX(hv)->xhv_eiter = nullptr;
    }
    drop_live_hash_hold(hv, held);
}

extern "C" void Zarn_hv_undef(HV* hv) {
    if (!hv) return;
    const bool held = hold_live_hash(hv);
    HEK* name = SvOOK(hv) ? HvAUX(hv)->xhv_name : nullptr;
    size_t room = 0;  // the record room the bucket block was made with
    if (name) {
        if (!ZN_dirty) Zarn_mro_isa_changed_in(hv);
        room = hfreeentries(hv);
        name = SvOOK(hv) ? HvAUX(hv)->xhv_name : nullptr;
        if (name && ZN_stashcache) {
            const I32 len = HEK_UTF8(name) ? -name->hek_len : name->hek_len;
            Zarn_hv_common_key_len(ZN_stashcache, name->hek_key, len, ACT_DELETE | ACT_DISCARD, nullptr, 0);
        }
        Zarn_hv_name_set(hv, nullptr, 0, 0);
    } else {
        room = hfreeentries(hv);
    }
    free_buckets(HvARRAY(hv), static_cast<size_t>(HvMAX(hv)) + 1, room);
    SvFLAG_off(hv, SVf_OOK);
    HvMAX(hv) = 7;
    HvARRAY(hv) = nullptr;
    if (SvMAGIC(hv)) Zarn_hv_placeholders_set(hv, 0);
    if (SvRMAGICAL(hv)) Zarn_mg_clear(hv);
    drop_live_hash_hold(hv, held);
}

extern "C" void Zarn_free_tied_hv_pool(void) {
    HE* entry = ZN_hv_fetch_ent_mh;
    while (entry) {
        HE* next = HeNEXT(entry);
        Zarn_safesysfree(HeKEY_hek(entry));
        del_he(entry);
        entry = next;
    }
    ZN_hv_fetch_ent_mh = nullptr;
}

// ---------------------------------------------------------------- iteration
extern "C" I32 Zarn_hv_iterinit(HV* hv) {
    if (!hv) Zarn_croak("Bad hash");
    if (SvOOK(hv)) {
        HV_AUX* aux = HvAUX(hv);
        HE* entry = aux->xhv_eiter;
        aux->xhv_eiter = nullptr;
        aux->xhv_riter = -1;
        if (entry && SvFLAG(hv, SVphv_LAZYDEL)) {
            SvFLAG_off(hv, SVphv_LAZYDEL);
            Zarn_hv_free_ent(hv, entry);
            // A destructor run by the free may have moved the iterator on.
            aux = aux_of(hv);
            aux->xhv_eiter = nullptr;
            aux->xhv_riter = -1;
        }
    } else {
        hv_auxinit(hv);
    }
    return static_cast<I32>(HvKEYS_total(hv));
}

namespace {

HE* tied_iternext(HV* hv, MAGIC* mg) {
    SV* key = Zarn_sv_newmortal();
    HE* entry = HvAUX(hv)->xhv_eiter;
    if (entry) {
        HEK* k = HeKEY_hek(entry);
        if (k && k->hek_len == HEf_SVKEY) {
            SV* prev = HEK_SVKEY(k);
            if (prev) {
                Zarn_sv_setsv_flags(key, prev, CONV_GET_MAGIC);
                HEK_SVKEY(k) = nullptr;
                release(prev);
            }
        } else if (k) {
            Zarn_sv_setsv_flags(key, Zarn_sv_2mortal(Zarn_newSVpvn(k->hek_key, static_cast<STRLEN>(k->hek_len))),
                                CONV_GET_MAGIC);
        }
    } else {
        entry = new_he();
        HeKEY_hek(entry) = static_cast<HEK*>(Zarn_safesyscalloc(1, HEK_SVKEY_SIZE));
        HeKEY_hek(entry)->hek_len = HEf_SVKEY;
        HvAUX(hv)->xhv_eiter = entry;
    }
    Zarn_magic_nextpack(hv, mg, key);
    if (SvOK(key)) {
        HEK* k = HeKEY_hek(entry);
        k->hek_len = HEf_SVKEY;
        HEK_SVKEY(k) = refcnt_inc(key);
        return entry;
    }
    release(HeVAL(entry));
    Zarn_safesysfree(HeKEY_hek(entry));
    del_he(entry);
    HvAUX(hv)->xhv_eiter = nullptr;
    return nullptr;
}

HE* skip_placeholders(HE* entry, I32 flags) {
    if (!(flags & ITER_PLACEHOLDERS))
        while (entry && HeVAL(entry) == placeholder()) entry = HeNEXT(entry);
    return entry;
}

// The entry after old in iteration order (old's successor, else the head of
// the next bucket that has one), moving RITER on; null at the end, RITER
// then -1.
HE* next_entry(HV* hv, HV_AUX* aux, HE* old, I32 flags) {
    HE* entry = old ? skip_placeholders(HeNEXT(old), flags) : nullptr;
    if (entry) return entry;
    const IV offered =
        static_cast<IV>(HvKEYS_total(hv)) - ((flags & ITER_PLACEHOLDERS) ? 0 : placeholders_of(hv));
    if (offered <= 0 || !HvARRAY(hv)) return nullptr;
    while (!entry) {
        ++aux->xhv_riter;
        if (aux->xhv_riter > static_cast<I32>(HvMAX(hv))) {
            aux->xhv_riter = -1;
            break;
        }
        entry = skip_placeholders(HvARRAY(hv)[aux->xhv_riter], flags);
    }
    return entry;
}

// The entry after the iterator's, or null at the end; the iterator is left
// on it.  The entry the iterator leaves, when it was deleted meanwhile, is
// freed only then, and as that may run code which moves the iterator on or
// empties the hash, the advance then starts again from the hash's state.
HE* plain_iternext(HV* hv, I32 flags) {
    for (;;) {
        HV_AUX* aux = aux_of(hv);
        HE* const old = aux->xhv_eiter;
        HE* const entry = next_entry(hv, aux, old, flags);
        aux->xhv_eiter = entry;
        if (!old || !SvFLAG(hv, SVphv_LAZYDEL)) return entry;
        SvFLAG_off(hv, SVphv_LAZYDEL);
        Zarn_hv_free_ent(hv, old);
        if (SvOOK(hv) && HvAUX(hv)->xhv_eiter == entry) return entry;
    }
}

}  // namespace

extern "C" HE* Zarn_hv_iternext_flags(HV* hv, I32 flags) {
    if (!hv) Zarn_croak("Bad hash");
    aux_of(hv);
    if (SvRMAGICAL(hv)) {
        if (MAGIC* mg = Zarn_mg_find(hv, 'P')) return tied_iternext(hv, mg);
    }
    return plain_iternext(hv, flags);
}

extern "C" char* Zarn_hv_iterkey(HE* entry, I32* retlen) {
    HEK* k = HeKEY_hek(entry);
    if (k->hek_len == HEf_SVKEY) {
        SV* sv = HEK_SVKEY(k);
        STRLEN len;
        char* p;
        if (SvPOK(sv)) {
            p = SvPVX(sv);
            len = SvCUR(sv);
        } else {
            p = Zarn_sv_2pv_flags(sv, &len, CONV_GET_MAGIC);
        }
        *retlen = static_cast<I32>(len);
        return p;
    }
    *retlen = k->hek_len;
    return k->hek_key;
}

extern "C" SV* Zarn_hv_iterkeysv(HE* entry) { return Zarn_sv_2mortal(Zarn_newSVhek(HeKEY_hek(entry))); }

extern "C" SV* Zarn_hv_iterval(HV* hv, HE* entry) {
    if (SvRMAGICAL(hv) && Zarn_mg_find(hv, 'P')) {
        SV* sv = Zarn_sv_newmortal();
        HEK* k = HeKEY_hek(entry);
        if (k->hek_len == HEf_SVKEY)
            Zarn_mg_copy(hv, sv, reinterpret_cast<const char*>(HEK_SVKEY(k)), HEf_SVKEY);
        else
            Zarn_mg_copy(hv, sv, k->hek_key, k->hek_len);
        return sv;
    }
    return HeVAL(entry);
}

extern "C" SV* Zarn_hv_iternextsv(HV* hv, char** key, I32* retlen) {
    HE* entry = Zarn_hv_iternext_flags(hv, 0);
    if (!entry) return nullptr;
    *key = Zarn_hv_iterkey(entry, retlen);
    return Zarn_hv_iterval(hv, entry);
}

extern "C" I32* Zarn_hv_riter_p(HV* hv) {
    if (!hv) Zarn_croak("Bad hash");
    return &aux_of(hv)->xhv_riter;
}

extern "C" HE** Zarn_hv_eiter_p(HV* hv) {
    if (!hv) Zarn_croak("Bad hash");
    return &aux_of(hv)->xhv_eiter;
}

extern "C" void Zarn_hv_riter_set(HV* hv, I32 riter) {
    if (!hv) Zarn_croak("Bad hash");
    if (!SvOOK(hv) && riter == -1) return;
    aux_of(hv)->xhv_riter = riter;
}

extern "C" void Zarn_hv_eiter_set(HV* hv, HE* eiter) {
    if (!hv) Zarn_croak("Bad hash");
    if (!SvOOK(hv) && !eiter) return;
    aux_of(hv)->xhv_eiter = eiter;
}

namespace {

bool has_high_byte(const char* s, U32 len) {
    for (U32 i = 0; i < len; ++i)
        if (static_cast<U8>(s[i]) > 0x7F) return true;
    return false;
}

// The record of a stash name: always the name's bytes, so every lookup by
// name finds it; a name given as UTF-8 text with a non-ASCII byte is marked.
HEK* share_stash_name(const char* name, U32 len, U32 flags) {
    const int mark = (flags & SVf_UTF8) && has_high_byte(name, len) ? KEY_NAME_TEXT : 0;
    return share_hek_flags(name, len, hv_hash_with_seed(name, len), mark);
}

}  // namespace

// flags: SVf_UTF8 when the name is UTF-8 text.
extern "C" void Zarn_hv_name_set(HV* hv, const char* name, U32 len, U32 flags) {
    if (static_cast<I32>(len) < 0) Zarn_croak("panic: hv name too long (%lu)", static_cast<unsigned long>(len));
    HV_AUX* aux;
    if (SvOOK(hv)) {
        aux = HvAUX(hv);
        if (aux->xhv_name) Zarn_unshare_hek(aux->xhv_name);
    } else {
        if (!name) return;
        aux = hv_auxinit(hv);
    }
    aux->xhv_name = name ? share_stash_name(name, len, flags) : nullptr;
}

extern "C" AV** Zarn_hv_backreferences_p(HV* hv) { return &aux_of(hv)->xhv_backreferences; }

extern "C" void Zarn_hv_kill_backrefs(HV* hv) {
    if (!SvOOK(hv)) return;
    AV* av = HvAUX(hv)->xhv_backreferences;
    if (!av) return;
    HvAUX(hv)->xhv_backreferences = nullptr;
    Zarn_sv_kill_backrefs(hv, av);
    Zarn_sv_free(av);
}

// ---------------------------------------------------------------- shared keys
extern "C" HEK* Zarn_share_hek(const char* str, I32 len, U32 hash) {
    int flags = 0;
    STRLEN klen = static_cast<STRLEN>(len);
    if (len < 0) {
        klen = static_cast<STRLEN>(-static_cast<I64>(len));
        str = downgrade_key(str, &klen, &flags);
    }
    return share_hek_flags(str, klen, hash, flags);
}

extern "C" void Zarn_unshare_hek(HEK* hek) { unshare_hek_or_pvn(hek, nullptr, 0, 0); }

extern "C" void Zarn_hv_free_shared_entry(HE* entry) { free_key_block(shared_he_of(HeKEY_hek(entry))); }

extern "C" void Zarn_hv_free_key_blocks(void) {
    for (void* chunk = key_blocks.chunks; chunk;) {
        void* before = *static_cast<void**>(chunk);
        Zarn_safesysfree(chunk);
        chunk = before;
    }
    key_blocks = KeyBlockPool{};
}

extern "C" void Zarn_unsharepvn(const char* str, I32 len, U32 hash) { unshare_hek_or_pvn(nullptr, str, len, hash); }

extern "C" I32* Zarn_hv_placeholders_p(HV* hv) {
    MAGIC* mg = SvMAGIC(hv) ? Zarn_mg_find(hv, '%') : nullptr;
    if (!mg) {
        mg = Zarn_sv_magicext(hv, nullptr, '%', nullptr, nullptr, 0);
        if (!mg) Zarn_croak("panic: hv_placeholders_p");
    }
    return &mg->mg_len;
}

extern "C" I32 Zarn_hv_placeholders_get(HV* hv) {
    MAGIC* mg = SvMAGIC(hv) ? Zarn_mg_find(hv, '%') : nullptr;
    return mg ? mg->mg_len : 0;
}

extern "C" void Zarn_hv_placeholders_set(HV* hv, I32 count) {
    MAGIC* mg = SvMAGIC(hv) ? Zarn_mg_find(hv, '%') : nullptr;
    if (mg) {
        mg->mg_len = count;
    } else if (count) {
        mg = Zarn_sv_magicext(hv, nullptr, '%', nullptr, nullptr, 0);
        if (!mg) Zarn_croak("panic: hv_placeholders_set");
        mg->mg_len = count;
    }
}

// ---------------------------------------------------------------- hints chain
namespace {

bool rhe_is_string(U8 flags) {
    const U8 kind = flags & RHE_KIND_MASK;
    return kind == RHE_KIND_PV || kind == RHE_KIND_UTF8;
}

// Hints entries come from the checked allocator, so a failed allocation
// takes the out-of-memory exit instead of handing back a null entry.
RHE* refcounted_he_new_common(RHE* parent, const char* key, STRLEN klen, U8 flags, const char* str,
                              STRLEN slen, IV num) {
    const bool is_string = rhe_is_string(flags);
    const size_t size = is_string ? offsetof(RHE, refcounted_he_data) + slen + 1 : sizeof(RHE);
    RHE* he = static_cast<RHE*>(Zarn_safesysmalloc(size));
    he->refcounted_he_next = parent;
    if (is_string) {
        std::memcpy(he->refcounted_he_data, str, slen);
        he->refcounted_he_data[slen] = '\0';
        he->refcounted_he_val.refcounted_he_u_len = slen;
    } else {
        he->refcounted_he_val.refcounted_he_u_iv = num;
    }
    he->refcounted_he_hek = share_hek_flags(key, klen, hv_hash_with_seed(key, klen), flags);
    he->refcounted_he_refcnt = 1;
    he->refcounted_he_flags = flags;
    return he;
}

SV* refcounted_he_value(const RHE* he) {
    switch (he->refcounted_he_flags & RHE_KIND_MASK) {
    case RHE_KIND_UNDEF:
        return Zarn_newSV(0);
    case RHE_KIND_DELETED:
        return placeholder();
    case RHE_KIND_IV:
        return Zarn_newSViv(he->refcounted_he_val.refcounted_he_u_iv);
    case RHE_KIND_UV:
        return Zarn_newSVuv(he->refcounted_he_val.refcounted_he_u_uv);
    case RHE_KIND_PV:
    case RHE_KIND_UTF8: {
        SV* sv = Zarn_newSV(0);
        Zarn_sv_upgrade(sv, SVt_PV);
        SvPVX(sv) = const_cast<char*>(he->refcounted_he_data);
        SvCUR(sv) = he->refcounted_he_val.refcounted_he_u_len;
        SvLEN(sv) = 0;
        SvFLAG_on(sv, SVf_READONLY | SVf_POK | SVp_POK);
        if ((he->refcounted_he_flags & RHE_KIND_MASK) == RHE_KIND_UTF8) SvUTF8_on(sv);
        return sv;
    }
    default:
        Zarn_croak("panic: refcounted_he_value bad flags %x", static_cast<unsigned>(he->refcounted_he_flags));
    }
}

const char* string_of(SV* sv, STRLEN* len) {
    if (SvPOK(sv)) {
        *len = SvCUR(sv);
        return SvPVX(sv);
    }
    return Zarn_sv_2pv_flags(sv, len, CONV_GET_MAGIC);
}

}  // namespace

extern "C" RHE* Zarn_refcounted_he_new(RHE* parent, SV* key, SV* value) {
    STRLEN klen;
    const char* kp = string_of(key, &klen);
    const bool key_utf8 = SvUTF8(key);

    U8 kind;
    const char* str = nullptr;
    STRLEN slen = 0;
    IV num = 0;
    if (SvPOK(value)) {
        kind = SvUTF8(value) ? RHE_KIND_UTF8 : RHE_KIND_PV;
        str = SvPVX(value);
        slen = SvCUR(value);
    } else if (SvIOK(value)) {
        kind = SvIsUV(value) ? RHE_KIND_UV : RHE_KIND_IV;
        num = SvIVX(value);
    } else if (value == placeholder()) {
        kind = RHE_KIND_DELETED;
    } else if (SvOK(value)) {
        str = Zarn_sv_2pv_flags(value, &slen, 0);
        kind = SvUTF8(value) ? RHE_KIND_UTF8 : RHE_KIND_PV;
    } else {
        kind = RHE_KIND_UNDEF;
    }

    U8 flags = kind;
    const char* keybytes = kp;
    if (key_utf8) {
        bool utf8 = true;
        keybytes = reinterpret_cast<const char*>(
            Zarn_bytes_from_utf8(reinterpret_cast<const U8*>(kp), &klen, &utf8));
        if (utf8)
            flags |= RHE_KEY_UTF8;
        else if (keybytes != kp)
            flags |= RHE_KEY_WASUTF8;
    }
    RHE* he = refcounted_he_new_common(parent, keybytes, klen, flags, str, slen, num);
    if (keybytes != kp) Zarn_safesysfree(const_cast<char*>(keybytes));
    return he;
}

extern "C" SV* Zarn_refcounted_he_fetch(const RHE* chain, SV* keysv, const char* key, STRLEN klen, int flags,
                                        U32 hash) {
    if (!chain) {
        free_key_if_owned(key, flags);
        return placeholder();
    }
    bool utf8 = (flags & KEY_UTF8) != 0;
    if (keysv) {
        free_key_if_owned(key, flags);
        flags = 0;
        key = string_of(keysv, &klen);
        utf8 = SvUTF8(keysv);
    }
    if (!hash)
        hash = (keysv && sv_is_shared_key(keysv)) ? hek_from_key_buffer(SvPVX(keysv))->hek_hash
                                                  : hv_hash_with_seed(key, klen);
    for (const RHE* he = chain; he; he = he->refcounted_he_next) {
        const HEK* k = he->refcounted_he_hek;
        if (k->hek_hash != hash || static_cast<STRLEN>(k->hek_len) != klen) continue;
        if (k->hek_key != key && std::memcmp(k->hek_key, key, klen) != 0) continue;
        if (((HEK_FLAGS(k) & KEY_UTF8) != 0) != utf8) continue;
        free_key_if_owned(key, flags);
        return Zarn_sv_2mortal(refcounted_he_value(he));
    }
    free_key_if_owned(key, flags);
    return placeholder();
}

extern "C" HV* Zarn_refcounted_he_chain_2hv(const RHE* chain) {
    HV* hv = new_hash();
    HvARRAY(hv) = first_buckets(hv);
    U32 deleted = 0;
    for (const RHE* he = chain; he; he = he->refcounted_he_next) {
        HEK* k = he->refcounted_he_hek;
        HE** bucket = &HvARRAY(hv)[k->hek_hash & HvMAX(hv)];
        bool seen = false;
        for (HE* e = *bucket; e && !seen; e = HeNEXT(e)) {
            HEK* ek = HeKEY_hek(e);
            if (ek->hek_hash != k->hek_hash) continue;
            seen = ek == k || (ek->hek_len == k->hek_len && ((HEK_FLAGS(ek) ^ HEK_FLAGS(k)) & KEY_UTF8) == 0 &&
                               std::memcmp(ek->hek_key, k->hek_key, static_cast<size_t>(k->hek_len)) == 0);
        }
        if (seen) continue;
        HE* entry = new_he();
        ++shared_he_of(k)->shared_he_he.he_valu.refcnt;
        HeKEY_hek(entry) = k;
        HeVAL(entry) = refcounted_he_value(he);
        if (!*bucket) ++HvFILL(hv);
        HeNEXT(entry) = *bucket;
        *bucket = entry;
        ++HvKEYS_total(hv);
        if (HeVAL(entry) == placeholder()) ++deleted;
    }
    clear_placeholders(hv, deleted);
    SvFLAG_on(hv, SVphv_HASKFLAGS);
    return hv;
}

extern "C" void Zarn_refcounted_he_free(RHE* chain) {
    while (chain) {
        if (--chain->refcounted_he_refcnt > 0) return;
        RHE* next = chain->refcounted_he_next;
        Zarn_unshare_hek(chain->refcounted_he_hek);
        Zarn_safesysfree(chain);
        chain = next;
    }
}

extern "C" RHE* Zarn_store_cop_label(RHE* chain, const char* label) {
    return refcounted_he_new_common(chain, ":", 1, RHE_KIND_PV, label, std::strlen(label), 0);
}

extern "C" const char* Zarn_fetch_cop_label(RHE* chain, STRLEN* len, U32* flags) {
    if (!chain) return nullptr;
    const HEK* k = chain->refcounted_he_hek;
    if (k->hek_len != 1 || k->hek_key[0] != ':') return nullptr;
    const U8 kind = chain->refcounted_he_flags & RHE_KIND_MASK;
    if (kind != RHE_KIND_PV && kind != RHE_KIND_UTF8) return nullptr;
    if (len) *len = chain->refcounted_he_val.refcounted_he_u_len;
    if (flags) *flags = kind == RHE_KIND_UTF8 ? LABEL_UTF8 : 0;
    return chain->refcounted_he_data;
}
