// Method-resolution registry: linearisation algorithms, the per-class
// metadata that caches a class's linearisation and method-cache
// generations, and the change notifications that keep caches right.
#ifndef ZARN_MRO_H
#define ZARN_MRO_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include "base/zarn_types.h"
#include "value/sv.h"
#include "value/hv.h"

// One linearisation algorithm (a static record owned by its registrant).
struct mro_alg {
    AV* (*linearise)(HV* stash, U32 level);
    const char* alg_name;
    U16 name_len;
    U16 name_flags;  // key flags for hashing the name
    U32 name_hash;   // 0: computed when needed
};
static_assert(offsetof(struct mro_alg, alg_name) == 8 && offsetof(struct mro_alg, name_len) == 16 &&
              offsetof(struct mro_alg, name_flags) == 18 &&
              offsetof(struct mro_alg, name_hash) == 20 && sizeof(struct mro_alg) == 24,
              "algorithm record layout");

// Per-class metadata, in the stash's auxiliary record.
struct mro_meta {
    HV* linear_by_alg;          // algorithm name -> linearisation; null while only one is held
    AV* linear_now;             // the current algorithm's linearisation
    HV* next_cache;             // next-method dispatch cache of the mro module
    U32 class_gen;              // method-cache generation; starts at 1
    U32 method_gen;             // changes to own methods and @ISA; starts at 1
    const MRO_ALG* current_alg; // "dfs" at creation
    HV* isa_set;                // names the class is (linearisation + UNIVERSAL)
};
static_assert(offsetof(struct mro_meta, class_gen) == 24 && offsetof(struct mro_meta, method_gen) == 28 &&
              offsetof(struct mro_meta, current_alg) == 32 && offsetof(struct mro_meta, isa_set) == 40 &&
              sizeof(struct mro_meta) == 48,
              "class metadata layout");

// Recursion depth beyond which linearisation croaks.
constexpr U32 MRO_MAX_LEVEL = 100;

extern "C" {
extern HV* ZN_registered_mros;  // name -> address of the MRO_ALG record
extern HV* ZN_isarev;           // class name -> set of classes inheriting from it
extern const MRO_ALG ZN_mro_dfs;  // the core depth-first algorithm

void Zarn_mro_register(const MRO_ALG* alg);
const MRO_ALG* Zarn_mro_get_from_name(SV* name);
MRO_META* Zarn_mro_meta_init(HV* stash);
extern U32 ZN_sub_generation;  // global method-cache generation; 1 at start
AV* Zarn_mro_get_private_data(MRO_META* meta, const MRO_ALG* alg);
AV* Zarn_mro_set_private_data(MRO_META* meta, const MRO_ALG* alg, AV* data);
AV* Zarn_mro_get_linear_isa(HV* stash);
void Zarn_mro_set_mro(MRO_META* meta, SV* name);
void Zarn_mro_isa_changed_in(HV* stash);
void Zarn_mro_method_changed_in(HV* stash);
void Zarn_boot_core_mro(void);
}

// The cached linearisation of an algorithm (current one without a lookup).
inline AV* MRO_GET_PRIVATE_DATA(MRO_META* meta, const MRO_ALG* alg) {
    return alg == meta->current_alg ? meta->linear_now : Zarn_mro_get_private_data(meta, alg);
}

// A stash's method-resolution data, made on first use.
inline MRO_META* gv_mro_meta(HV* stash) {
    MRO_META* meta = SvOOK(stash) ? HvAUX(stash)->xhv_mro_meta : nullptr;
    return meta ? meta : Zarn_mro_meta_init(stash);
}
inline HEK* gv_stash_hek(HV* stash) { return SvOOK(stash) ? HvAUX(stash)->xhv_name : nullptr; }
// The validity rule of every method cache.  A cached answer of a lookup
// that starts in a class carries the class's generation at the time it was
// found and serves only while the generation still has that value.  The
// generation is a sum of counters that only grow: ZN_sub_generation (a
// change in UNIVERSAL, which every class sees), the class's class_gen (its
// @ISA or an ancestor's methods changed) and, for a cache that does not
// look at the class's own glob first, its method_gen (the class's own
// methods changed).  The caches: the inherited methods kept in the class's
// own globs (Zarn_gv_fetchmeth), the call-site records (gv_method_site.h)
// and the overload and DESTROY table (gv_amagic.cpp).
inline U32 gv_method_cache_generation(HV* stash, bool covers_own_methods) {
    const MRO_META* meta = gv_mro_meta(stash);
    return ZN_sub_generation + meta->class_gen + (covers_own_methods ? meta->method_gen : 0);
}
// The generation of a method cached in the class's own glob: the glob
// itself shows a method of the class's own.
inline U32 gv_class_generation(HV* stash) { return gv_method_cache_generation(stash, false); }

#endif
