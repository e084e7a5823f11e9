// Method-resolution registry: the linearisation algorithms, the per-class
// metadata, the depth-first linearisation, the reverse-ISA index and the
// two change notifications (@ISA changed, methods changed).
#include <cstring>

#include "value/av.h"
#include "value/gv.h"
#include "value/hv.h"
#include "interp/interp.h"
#include "value/mro.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "base/util.h"
#include "value/cv.h"
#include "value/mg.h"
#include "value/mro.h"
#include "value/overload.h"
#include "value/sv_conv.h"
#include "value/unicode.h"
#include "base/util.h"

namespace {

// Works out the order in which a class's ancestors are searched for methods, caches it in the
// class's metadata, and outdates dependent caches when @ISA or methods change. A request goes
// through the class's current algorithm, which returns the held list or builds one by recursing
// through @ISA and storing the result. A change to @ISA drops the lists of the class and its known
// subclasses, rebuilds the class's own, and records the class under each ancestor in ZN_isarev.
// That index is what later notifications walk to reach subclasses, so it has to be filled before a
// change in an ancestor can be passed down.
AV* S_mro_get_linear_isa_dfs(HV* stash, U32 level);

}  // namespace

extern "C" {
// Added into the generation of each class, so a single increment outdates the cached methods of
// all classes at once.
U32 ZN_sub_generation = 1;
const MRO_ALG ZN_mro_dfs = {S_mro_get_linear_isa_dfs, "dfs", 3, 0, 0};
}

namespace {

constexpr char UNIVERSAL_NAME[] = "UNIVERSAL";
constexpr I32 UNIVERSAL_LEN = 9;

bool hek_is(const HEK* hek, const char* s, size_t len) {
    return static_cast<size_t>(HEK_LEN(hek)) == len && std::memcmp(HEK_KEY(hek), s, len) == 0;
}

// The hash calls take a negative length to mean a UTF-8 key: a 5-byte UTF-8 name gives -5, a plain
// one 5.
I32 hek_klen(const HEK* hek) { return HEK_UTF8(hek) ? -HEK_LEN(hek) : HEK_LEN(hek); }

// Lookup helpers over the hash engine.
SV** fetch_slot(HV* hv, const char* key, I32 klen) { return hv_fetch(hv, key, klen, false); }

bool set_has(HV* set, SV* name) {
    return Zarn_hv_common(set, name, nullptr, 0, 0, ACT_EXISTS, nullptr, 0) != nullptr;
}

// The store takes over one reference to the value, hence the increment; callers can pass shared
// scalars such as ZN_sv_undef without losing them.
void set_add(HV* set, SV* name, SV* value) {
    Zarn_hv_common(set, name, nullptr, 0, 0, ACT_STORE, SvREFCNT_inc(value), 0);
}

void set_add_key(HV* set, const char* key, I32 klen, SV* value) {
    hv_store(set, key, klen, SvREFCNT_inc(value), 0);
}

// The reverse-ISA set of a class (its subclasses), or null.
HV* isarev_of(const HEK* name) {
    if (!ZN_isarev) return nullptr;
    SV** svp = fetch_slot(ZN_isarev, HEK_KEY(name), hek_klen(name));
    // An entry that is not a hash counts as no subclasses; Zarn_mro_isa_changed_in replaces such
    // an entry when it next adds to it.
    return svp && SvTYPE(*svp) == SVt_PVHV ? *svp : nullptr;
}

bool isarev_has_universal(HV* revset) {
    return revset && hv_exists(revset, UNIVERSAL_NAME, UNIVERSAL_LEN);
}

// Drops the class's cached linearisations and its isa set.
void drop_linearisations(MRO_META* meta) {
    // With linear_by_alg present, that hash owns the lists and linear_now only points at one of
    // them, so freeing both would release a list twice. Without it, linear_now holds the reference
    // itself.
    if (meta->linear_by_alg) {
        SvREFCNT_dec(meta->linear_by_alg);
        meta->linear_by_alg = nullptr;
    } else if (meta->linear_now) {
        SvREFCNT_dec(meta->linear_now);
    }
    meta->linear_now = nullptr;
    if (meta->isa_set) {
        SvREFCNT_dec(meta->isa_set);
        meta->isa_set = nullptr;
    }
}

void clear_next_cache(MRO_META* meta) {
    if (meta->next_cache) Zarn_hv_clear(meta->next_cache);
}

// Calls fn(key record) for every key of a set.
template <class Fn>
void for_each_key(HV* set, Fn&& fn) {
    if (!set) return;
    // The iterator position lives in the hash itself, so fn must not iterate over or add to the
    // same set.
    Zarn_hv_iterinit(set);
    while (HE* entry = hv_iternext(set)) fn(HeKEY_hek(entry));
}

// A copy of a class name for a linearisation: a shared-key string stays one.
SV* copy_name(SV* name) {
    // These flags together mark a string whose buffer lies inside a shared key, so the key record
    // can be recovered from the buffer and reused. Other names are copied as ordinary scalars.
    if (SvPOK(name) && SvREADONLY(name) && SvFAKE(name) && SvLEN(name) == 0)
        return Zarn_newSVhek(hek_from_key_buffer(SvPVX(name)));
    return Zarn_newSVsv(name);
}

// A READONLY shared-key string of a class name.
SV* shared_name(SV* name) {
    STRLEN len;
    const char* p = SvPV_flags(name, len, 0);
    SV* sv = Zarn_newSVpvn_share(p, SvUTF8(name) ? -static_cast<I32>(len) : static_cast<I32>(len), 0);
    SvFLAG_on(sv, SVf_READONLY);
    return sv;
}

// UNIVERSAL goes in even when no @ISA names it, because each class implicitly inherits from it.
// The linearisation itself does not gain the name this way.
HV* new_set_with_universal() {
    HV* set = Zarn_newHV();
    set_add_key(set, UNIVERSAL_NAME, UNIVERSAL_LEN, &ZN_sv_undef);
    return set;
}

}  // namespace

// ---------------------------------------------------------------- registry
extern "C" void Zarn_mro_register(const MRO_ALG* alg) {
    // The registry keeps the record's address as an unsigned integer, and Zarn_mro_get_from_name
    // casts it back. The record must therefore stay in place for as long as it is registered.
    SV* addr = Zarn_newSVuv(reinterpret_cast<UV>(alg));
    if (!Zarn_hv_common(ZN_registered_mros, nullptr, alg->alg_name, alg->name_len, alg->name_flags,
                        ACT_STORE, addr, alg->name_hash)) {
        // A failed store does not take the reference, so it is released before the croak leaves
        // the function.
        SvREFCNT_dec(addr);
        Zarn_croak("panic: hv_store() failed in mro_register() for '%.*s' %d",
                   static_cast<int>(alg->name_len), alg->alg_name, static_cast<int>(alg->name_flags));
    }
}

extern "C" const MRO_ALG* Zarn_mro_get_from_name(SV* name) {
    if (!ZN_registered_mros) return nullptr;
    SV** svp = static_cast<SV**>(
        Zarn_hv_common(ZN_registered_mros, name, nullptr, 0, 0, ACT_RETURN_SLOT, nullptr, 0));
    if (!svp || !*svp) return nullptr;
    return reinterpret_cast<const MRO_ALG*>(SvUV(*svp));
}

extern "C" MRO_META* Zarn_mro_meta_init(HV* stash) {
    Zarn_hv_riter_p(stash);  // makes sure the auxiliary record exists
    // Zeroed memory leaves the lists, the next-method cache and isa_set null, which the other
    // functions read as not computed yet.
    auto* meta = static_cast<MRO_META*>(Zarn_safesyscalloc(1, sizeof(MRO_META)));
    meta->class_gen = 1;
    meta->method_gen = 1;
    meta->current_alg = &ZN_mro_dfs;
    HvAUX(stash)->xhv_mro_meta = meta;
    return meta;
}

// ---------------------------------------------------------------- per-algorithm data
extern "C" AV* Zarn_mro_get_private_data(MRO_META* meta, const MRO_ALG* alg) {
    if (!meta->linear_by_alg) return nullptr;
    SV** svp = static_cast<SV**>(Zarn_hv_common(meta->linear_by_alg, nullptr, alg->alg_name,
                                                 alg->name_len, alg->name_flags, ACT_RETURN_SLOT,
                                                 nullptr, alg->name_hash));
    AV* data = svp ? *svp : nullptr;
    // Remembers the hit, so the next MRO_GET_PRIVATE_DATA for the current algorithm is a plain
    // pointer read. The hash keeps ownership.
    if (data && alg == meta->current_alg) meta->linear_now = data;
    return data;
}

namespace {

void S_store_alg_data(MRO_META* meta, const MRO_ALG* alg, AV* data) {
    if (!Zarn_hv_common(meta->linear_by_alg, nullptr, alg->alg_name, alg->name_len, alg->name_flags,
                        ACT_STORE, data, alg->name_hash))
        Zarn_croak("panic: hv_store() failed in set_mro_private_data() for '%.*s' %d",
                   static_cast<int>(alg->name_len), alg->alg_name, static_cast<int>(alg->name_flags));
}

HV* S_new_alg_hash() {
    HV* hv = Zarn_newHV();
    HvMAX(hv) = 1;  // two buckets
    return hv;
}

}  // namespace

// Takes over the caller's reference to data. If "dfs" is current and holds list L, storing a list
// for a second algorithm creates the hash, moves L under "dfs" and adds the new list beside it;
// linear_now still points at L, now owned by the hash.
extern "C" AV* Zarn_mro_set_private_data(MRO_META* meta, const MRO_ALG* alg, AV* data) {
    if (!meta->linear_by_alg) {
        if (alg == meta->current_alg) {
            // Only the current algorithm's data: linear_now owns it.
            if (meta->linear_now && meta->linear_now != data) SvREFCNT_dec(meta->linear_now);
            meta->linear_now = data;
            return data;
        }
        meta->linear_by_alg = S_new_alg_hash();
        if (meta->linear_now) S_store_alg_data(meta, meta->current_alg, meta->linear_now);
    }
    if (alg == meta->current_alg) meta->linear_now = data;
    S_store_alg_data(meta, alg, data);
    return data;
}

// ---------------------------------------------------------------- linearisation
extern "C" AV* Zarn_mro_get_linear_isa(HV* stash) {
    if (!SvOOK(stash)) Zarn_croak("Can't linearize anonymous symbol table");
    MRO_META* meta = gv_mro_meta(stash);
    if (!meta->current_alg) Zarn_croak("panic: invalid MRO!");
    // The list still belongs to the metadata, so a caller that needs it across a possible @ISA
    // change must take its own reference, as Zarn_mro_isa_changed_in does.
    return meta->current_alg->linearise(stash, 0);
}

// The class's own @ISA, or null.
namespace {

AV* S_own_isa(HV* stash) {
    SV** gvp = fetch_slot(stash, "ISA", 3);
    // A stash slot can hold something other than a full glob, so this is checked before the array
    // is read. A glob without an array also gives null.
    if (!gvp || !isGV_with_GP(*gvp) || !GvGP(*gvp)) return nullptr;
    return GvAV(*gvp);
}

// Depth-first, left to right, first occurrence wins.  Partial results are
// mortal until they are stored, so a croak part-way leaks nothing.
AV* S_mro_get_linear_isa_dfs(HV* stash, U32 level) {
    HEK* stashhek = gv_stash_hek(stash);
    if (!stashhek) Zarn_croak("Can't linearize anonymous symbol table");
    // A cycle in @ISA never reaches a cached list, so the depth limit is what ends it: levels 0 to
    // 100 are accepted and 101 croaks.
    if (level > MRO_MAX_LEVEL)
        Zarn_croak("Recursive inheritance detected in package '%s'", HEK_KEY(stashhek));

    MRO_META* meta = gv_mro_meta(stash);
    if (AV* cached = MRO_GET_PRIVATE_DATA(meta, &ZN_mro_dfs)) return cached;

    AV* result = Zarn_sv_2mortal(Zarn_newAV());
    Zarn_av_push(result, Zarn_newSVhek(stashhek));
    HV* seen = nullptr;

    AV* isa = S_own_isa(stash);
    if (!isa || AvFILLp(isa) < 0) {
        seen = Zarn_sv_2mortal(new_set_with_universal());
    } else {
        bool first = true;
        for (SSize_t i = 0; i <= AvFILLp(isa); ++i) {
            SV* parent = AvARRAY(isa)[i];
            if (!parent || parent == &ZN_sv_undef) continue;
            // The 0 avoids creating the package. A parent without a stash contributes just its own
            // name, through the one-element view set up below.
            HV* basestash = Zarn_gv_stashsv(parent, 0);
            SV** names = &parent;
            SSize_t count = 1;
            if (basestash) {
                AV* sub = S_mro_get_linear_isa_dfs(basestash, level + 1);
                names = AvARRAY(sub);
                count = AvFILLp(sub) + 1;
            }
            if (first) {
                first = false;
                // No duplicate check is needed here: the first parent's list is already free of
                // repeats, and its isa_set is copied as the starting seen set.
                for (SSize_t j = 0; j < count; ++j) Zarn_av_push(result, copy_name(names[j]));
                if (basestash) {
                    HV* parent_set = gv_mro_meta(basestash)->isa_set;
                    seen = parent_set ? Zarn_newHVhv(parent_set) : Zarn_newHV();
                    // The parent's set is read-only, but this copy still has to take the names of
                    // further parents and of the class itself.
                    SvFLAG_off(seen, SVf_READONLY);
                } else {
                    seen = new_set_with_universal();
                    set_add(seen, parent, &ZN_sv_undef);
                }
                Zarn_sv_2mortal(seen);
                continue;
            }
            // With D inheriting from B and C, and both from A, the first parent gives D, B, A. The
            // second list is C, A: C is new and appended, A is already seen and skipped, so the
            // result is D, B, A, C.
            for (SSize_t j = 0; j < count; ++j) {
                SV* name = names[j];
                if (set_has(seen, name)) continue;
                set_add(seen, name, &ZN_sv_undef);
                Zarn_av_push(result, shared_name(name));
            }
        }
    }

    set_add_key(seen, HEK_KEY(stashhek), hek_klen(stashhek), &ZN_sv_undef);
    SvFLAG_on(seen, SVf_READONLY);
    // An earlier set can still be here, for instance when the list is rebuilt after a switch of
    // algorithm, which does not clear isa_set.
    if (meta->isa_set) SvREFCNT_dec(meta->isa_set);
    meta->isa_set = SvREFCNT_inc(seen);

    SvFLAG_on(result, SVf_READONLY);
    // The extra reference goes to the metadata; the mortal one lapses later without freeing the
    // list.
    return Zarn_mro_set_private_data(meta, &ZN_mro_dfs, SvREFCNT_inc(result));
}

}  // namespace

// ---------------------------------------------------------------- switching algorithm
extern "C" void Zarn_mro_set_mro(MRO_META* meta, SV* name) {
    const MRO_ALG* which = Zarn_mro_get_from_name(name);
    if (!which) Zarn_croak("Invalid mro name: '%-p'", name);
    if (meta->current_alg == which) return;
    // The old algorithm's list is moved into the hash before linear_now is cleared, otherwise its
    // only reference would be lost.
    if (meta->linear_now && !meta->linear_by_alg) {
        meta->linear_by_alg = S_new_alg_hash();
        S_store_alg_data(meta, meta->current_alg, meta->linear_now);
    }
    // Left in place, the old list would be returned as the new algorithm's order, since the
    // current algorithm's data is read straight from linear_now.
    meta->linear_now = nullptr;
    ++meta->class_gen;
    meta->current_alg = which;
    clear_next_cache(meta);
}

// ---------------------------------------------------------------- change notifications
extern "C" void Zarn_mro_isa_changed_in(HV* stash) {
    HEK* stashhek = gv_stash_hek(stash);
    if (!stashhek) Zarn_croak("Can't call mro_isa_changed_in() on anonymous symbol table");

    MRO_META* meta = gv_mro_meta(stash);
    // This must come before the linearisation below, which would otherwise return the list built
    // from the old @ISA.
    drop_linearisations(meta);
    ++meta->method_gen;

    HV* revset = isarev_of(stashhek);
    // A class that UNIVERSAL inherits from affects all classes just as UNIVERSAL does, so both
    // cases raise the global counter instead of single class counters.
    const bool is_universal = hek_is(stashhek, UNIVERSAL_NAME, UNIVERSAL_LEN) || isarev_has_universal(revset);
    if (is_universal)
        ++ZN_sub_generation;
    else
        ++meta->class_gen;
    clear_next_cache(meta);

    // A subclass's list contains this class's ancestors, so it is outdated too. It is only dropped
    // here and gets rebuilt on the next request.
    for_each_key(revset, [&](HEK* sub) {
        HV* substash = Zarn_gv_stashpvn(HEK_KEY(sub), static_cast<U32>(HEK_LEN(sub)), 0);
        if (!substash) return;
        MRO_META* submeta = gv_mro_meta(substash);
        drop_linearisations(submeta);
        clear_next_cache(submeta);
        if (!is_universal) ++submeta->class_gen;
    });

    // Every ancestor learns that this class and all its subclasses inherit from it.
    AV* linear = Zarn_mro_get_linear_isa(stash);
    if (!ZN_isarev) return;
    SvREFCNT_inc(linear);
    Zarn_sv_2mortal(linear);
    // Element 0 is the class itself. If C inherits from B and B's @ISA gains A, the set of A
    // receives B and also C, taken from B's own set.
    for (SSize_t i = 1; i <= AvFILLp(linear); ++i) {
        SV* ancestor = AvARRAY(linear)[i];
        SV** svp = static_cast<SV**>(Zarn_hv_common(ZN_isarev, ancestor, nullptr, 0, 0,
                                                     ACT_LVALUE | ACT_RETURN_SLOT, nullptr, 0));
        if (!svp) continue;
        if (!*svp || SvTYPE(*svp) != SVt_PVHV) {
            SvREFCNT_dec(*svp);
            *svp = Zarn_newHV();
        }
        HV* ancestor_set = *svp;
        if (ancestor_set == revset) continue;  // a cycle: the class is its own ancestor
        set_add_key(ancestor_set, HEK_KEY(stashhek), hek_klen(stashhek), &ZN_sv_yes);
        for_each_key(revset, [&](HEK* sub) {
            set_add_key(ancestor_set, HEK_KEY(sub), hek_klen(sub), &ZN_sv_yes);
        });
    }
}

extern "C" void Zarn_mro_method_changed_in(HV* stash) {
    HEK* stashhek = gv_stash_hek(stash);
    if (!stashhek) Zarn_croak("Can't call mro_method_changed_in() on anonymous symbol table");
    HV* revset = isarev_of(stashhek);

    // Only method_gen moves for the class itself: its own glob already shows the changed method,
    // so class_gen is raised just for the subclasses.
    ++gv_mro_meta(stash)->method_gen;

    if (hek_is(stashhek, UNIVERSAL_NAME, UNIVERSAL_LEN) || isarev_has_universal(revset)) {
        ++ZN_sub_generation;
        return;
    }
    for_each_key(revset, [&](HEK* sub) {
        HV* substash = Zarn_gv_stashpvn(HEK_KEY(sub), static_cast<U32>(HEK_LEN(sub)), 0);
        if (!substash) return;
        MRO_META* submeta = gv_mro_meta(substash);
        ++submeta->class_gen;
        clear_next_cache(submeta);
    });
}

// ---------------------------------------------------------------- core registration
// mro::method_changed_in(classname)
namespace {

void XS_mro_method_changed_in(CV* cv) {
    SV** sp = ZN_stack_sp;
    // The mark is the stack position below the first argument, so sp - mark is the argument count
    // and mark[1] the class name. Resetting the stack pointer to mark at the end returns an empty
    // list.
    SV** mark = ZN_stack_base + pop_mark();
    if (sp - mark != 1) Zarn_croak_xs_usage(cv, "classname");
    SV* classname = mark[1];
    HV* stash = Zarn_gv_stashsv(classname, 0);
    if (!stash) Zarn_croak("No such class: '%-p'!", classname);
    Zarn_mro_method_changed_in(stash);
    ZN_stack_sp = mark;
}

}  // namespace

// ZN_registered_mros has to exist before this runs, as registration stores into it without a null
// check.
extern "C" void Zarn_boot_core_mro(void) {
    Zarn_mro_register(&ZN_mro_dfs);
    Zarn_newXS_flags("mro::method_changed_in", XS_mro_method_changed_in, "mro", "$", 0);
}
