// Hash::Util::Keyward: field hashes.  In a field hash a reference used as a
// key stands for the identity of its referent (the object's id: its
// address, cached on the object as '~' magic), and in the safe mode the
// object's entries vanish by themselves when the object dies.
//
// The hash engine hands every key of a hash with key-filter uvar magic to
// the field hash's watch function, which puts the id in the reference's
// place.  Safe-mode hashes enter themselves in the object's trigger: a weak
// reference to the object, kept in the script half's registry under the
// id, whose set magic runs when the object dies and deletes the object's
// entries from every field hash the trigger lists.
#include <cstdint>
#include <cstring>

#include "zarn.h"
#include "xsub.h"

namespace {

constexpr char MODULE_FILE[] = "Keyward";
constexpr char MODULE_VERSION[] = "1.04";
constexpr char PACKAGE[] = "Hash::Util::Keyward";
// Tags the ext magic that holds an object's id. Other users of ext magic may hang theirs on the
// same object, so lookups test this value as well as the magic type.
constexpr U16 HUK_IDCACHE = 0x4944;
// The modes as scripts pass and receive them. HUK_mode_2func and HUK_func_2mode must stay inverse
// to each other over these values, with 0 meaning no field hash.
constexpr IV MODE_ID = 1;
constexpr IV MODE_SAFE = 2;

// The registry of the script half (id -> trigger), with one reference held
// so that it outlives every trigger that may still fire.
HV* my_cxt = nullptr;
// The value the test magic counts into (one reference held).
SV* counter = nullptr;

// ---------------------------------------------------------------- registry
HV* HUK_get_ob_reg() {
    // The scope and the temporaries floor confine whatever the script call leaves behind. The
    // caller receives a counted reference to the registry and must release it.
    Zarn_push_scope();
    save_tmps();
    push_mark(ZN_stack_sp);
    const I32 count = Zarn_call_pv("Hash::Util::Keyward::_ob_reg", G_SCALAR | G_NOARGS);
    HV* registry = nullptr;
    if (count == 1) {
        SV* result = *ZN_stack_sp;
        if (SvROK(result) && SvTYPE(SvRV(result)) == SVt_PVHV) registry = SvRV(result);
    }
    ZN_stack_sp -= count;
    // Counted before free_tmps, because the returned reference may be a temporary and freeing it
    // could take the hash along.
    if (registry) SvREFCNT_inc(registry);
    free_tmps();
    Zarn_pop_scope();
    // Croaks only after the stack and the scope are restored.
    if (!registry) Zarn_croak("Can't get object registry hash");
    return registry;
}

// how: 1 at load, 0 on clone, -1 on reset; each fetches the registry again.
void HUK_global(int how) {
    (void)how;
    // The new registry is fetched before the old one is released. If the fetch croaks, my_cxt is
    // still valid, and if both are the same hash its count cannot touch zero in between.
    HV* fresh = HUK_get_ob_reg();
    HV* old = my_cxt;
    my_cxt = fresh;
    if (old) SvREFCNT_dec(old);
}

// ---------------------------------------------------------------- ids
MAGIC* find_id_magic(SV* referent) {
    // Bodies below SVt_PVMG have no magic chain, so SvMAGIC must not be read on them.
    if (SvTYPE(referent) < SVt_PVMG) return nullptr;
    for (MAGIC* mg = SvMAGIC(referent); mg; mg = mg->mg_next)
        if (mg->mg_type == ZARN_MAGIC_ext && mg->mg_private == HUK_IDCACHE) return mg;
    return nullptr;
}

SV* new_address_value(SV* referent) { return Zarn_newSVuv(reinterpret_cast<uintptr_t>(referent)); }

// The id of a reference's referent, made and cached when missing.
SV* HUK_obj_id(SV* ref) {
    // The argument must be a reference; callers test SvROK first. The returned id is borrowed: it
    // belongs to the magic on the referent and lasts only as long as that magic keeps it.
    SV* referent = SvRV(ref);
    if (MAGIC* mg = find_id_magic(referent)) return mg->mg_obj;
    SV* id = new_address_value(referent);
    MAGIC* mg = Zarn_sv_magicext(referent, id, ZARN_MAGIC_ext, nullptr, nullptr, 0);
    mg->mg_private = HUK_IDCACHE;
    // Drops the creator's count, leaving the magic as the owner of the id.
    SvREFCNT_dec(id);
    return id;
}

// ---------------------------------------------------------------- uvar magic
void HUK_add_uvar_magic(SV* sv, I32 (*get)(IV, SV*), I32 (*set)(IV, SV*), IV index, SV* obj) {
    // uf is gone when this call returns, while uvar_funcs reads the functions back later through
    // mg_ptr. The sizeof uf length is what makes the magic keep its own copy of the bytes.
    UVAR_FUNCS uf;
    uf.uf_val = get;
    uf.uf_set = set;
    uf.uf_index = index;
    Zarn_sv_magic(sv, obj, ZARN_MAGIC_uvar, reinterpret_cast<const char*>(&uf), sizeof uf);
}

// Yields null for a value without uvar magic; found, when given, receives the magic itself so that
// its mg_obj can be reached too.
const UVAR_FUNCS* uvar_funcs(SV* sv, MAGIC** found = nullptr) {
    if (SvTYPE(sv) < SVt_PVMG) return nullptr;
    MAGIC* mg = Zarn_mg_find(sv, ZARN_MAGIC_uvar);
    if (found) *found = mg;
    return mg ? reinterpret_cast<const UVAR_FUNCS*>(mg->mg_ptr) : nullptr;
}

// The content is a two-slot array hung on the trigger's uvar magic: slot 0 holds the object's id,
// slot 1 the field table. Null means the value is not a trigger built by HUK_new_trigger.
AV* HUK_get_trigger_content(SV* trigger) {
    MAGIC* mg = nullptr;
    uvar_funcs(trigger, &mg);
    return mg && mg->mg_obj && SvTYPE(mg->mg_obj) == SVt_PVAV ? mg->mg_obj : nullptr;
}

// A plain lookup that does not create an entry for an unknown id. The trigger returned is borrowed
// from the registry.
SV* HUK_ask_trigger(SV* id) {
    if (!my_cxt) return nullptr;
    SV** svp = static_cast<SV**>(Zarn_hv_common(my_cxt, id, nullptr, 0, 0, ACT_RETURN_SLOT, nullptr, 0));
    return svp && *svp ? *svp : nullptr;
}

I32 HUK_destroy_obj(IV index, SV* trigger);

// Needs my_cxt to be set, which the callers check. The registry takes over the only count of the
// new trigger, so the pointer returned is borrowed.
SV* HUK_new_trigger(SV* obj, SV* ob_id) {
    SV* trigger = Zarn_newRV(SvRV(obj));
    // A strong reference here would let the registry keep the object alive for good, and the
    // trigger would never fire.
    Zarn_sv_rvweaken(trigger);
    // Mortal, since the magic holds a count of its own; the array then lives exactly as long as
    // the trigger needs it.
    AV* content = Zarn_sv_2mortal(Zarn_newAV());
    Zarn_av_store(content, 0, SvREFCNT_inc(ob_id));
    Zarn_av_store(content, 1, Zarn_newHV());
    // Only the set function is given: reading the trigger does nothing, and losing the referent
    // runs HUK_destroy_obj.
    HUK_add_uvar_magic(trigger, nullptr, HUK_destroy_obj, 0, content);
    Zarn_hv_common(my_cxt, ob_id, nullptr, 0, 0, ACT_STORE, trigger, 0);
    return trigger;
}

SV* HUK_get_trigger(SV* obj, SV* ob_id) {
    SV* trigger = HUK_ask_trigger(ob_id);
    return trigger ? trigger : HUK_new_trigger(obj, ob_id);
}

// The key of a field hash in a field table: its address bytes.
struct AddressKey {
    char bytes[sizeof(void*)];
    explicit AddressKey(const void* p) {
        const uintptr_t addr = reinterpret_cast<uintptr_t>(p);
        std::memcpy(bytes, &addr, sizeof bytes);
    }
};

// Fetches slot 1 without creating it; null when the slot is missing or is not a hash.
HV* field_table(AV* content) {
    SV** svp = Zarn_av_fetch(content, 1, 0);
    return svp && *svp && SvTYPE(*svp) == SVt_PVHV ? *svp : nullptr;
}

// Marking the same field hash twice is harmless, as the equal address key replaces the earlier
// entry. The stored reference is not weakened, so a listed field hash stays alive as long as the
// table does.
void HUK_mark_field(SV* trigger, HV* field) {
    AV* content = HUK_get_trigger_content(trigger);
    HV* table = content ? field_table(content) : nullptr;
    if (!table) return;
    const AddressKey key(field);
    hv_store(table, key.bytes, static_cast<I32>(sizeof key.bytes), Zarn_newRV(field), 0);
}

// The field hashes a field table lists (a new mortal array of references).
AV* listed_fields(HV* table) {
    // A snapshot: callers can delete and store entries while they walk it without upsetting the
    // table's iterator, and the counted references keep the field hashes alive meanwhile.
    AV* fields = Zarn_sv_2mortal(Zarn_newAV());
    Zarn_hv_iterinit(table);
    while (HE* entry = hv_iternext(table)) {
        SV* ref = HeVAL(entry);
        if (ref && SvROK(ref) && SvTYPE(SvRV(ref)) == SVt_PVHV) Zarn_av_push(fields, SvREFCNT_inc(ref));
    }
    return fields;
}

// The trigger's set magic: the object is dying, its entries go.  What is
// deleted is freed at the next statement, after the magic is done with
// the trigger.
I32 HUK_destroy_obj(IV index, SV* trigger) {
    (void)index;
    // A trigger that still holds a reference was merely assigned to, so its object is alive and
    // nothing may go. During the final clean-up the hashes may already be half gone, so they are
    // left alone.
    if (SvROK(trigger) || ZN_in_clean_all) return 0;
    AV* content = HUK_get_trigger_content(trigger);
    if (!content || !my_cxt) return 0;
    SV** idp = Zarn_av_fetch(content, 0, 0);
    HV* table = field_table(content);
    if (!idp || !*idp) return 0;
    // Slot 0 may hold the last count of the id, and removing the trigger below can free that slot;
    // the extra mortal count keeps the key valid through every deletion.
    SV* ob_id = Zarn_sv_2mortal(SvREFCNT_inc(*idp));
    if (table) {
        // The id is passed as a plain value, so HUK_watch_key_zozo leaves it as it is, and a
        // delete does not mark the field again.
        AV* fields = listed_fields(table);
        for (SSize_t i = 0; i <= AvFILLp(fields); ++i)
            Zarn_hv_common(SvRV(AvARRAY(fields)[i]), ob_id, nullptr, 0, 0, ACT_DELETE, nullptr, 0);
    }
    // The registry entry goes last, because it owns the trigger whose content is being used above.
    Zarn_hv_common(my_cxt, ob_id, nullptr, 0, 0, ACT_DELETE, nullptr, 0);
    return 0;
}

// ---------------------------------------------------------------- key watch
bool stores_entry(IV action) { return (action & (ACT_STORE | ACT_LVALUE)) && !(action & ACT_DELETE); }

// The hash engine puts the key of the current access in mg_obj before calling a watch function.
// Without it the function was called some other way, and there is no key to translate.
MAGIC* watched_key(HV* field, const char* who) {
    MAGIC* mg = SvTYPE(field) >= SVt_PVMG ? Zarn_mg_find(field, ZARN_MAGIC_uvar) : nullptr;
    if (!mg || !mg->mg_obj) Zarn_croak("Rogue call of '%s'", who);
    return mg;
}

// Reads translate the key as well as stores, so even a failed lookup caches an id on the object.
// Keys that are not references pass unchanged.
I32 HUK_watch_key_id(IV action, SV* field) {
    (void)action;
    MAGIC* mg = watched_key(field, "HUK_watch_key_id");
    if (SvROK(mg->mg_obj)) mg->mg_obj = HUK_obj_id(mg->mg_obj);
    return 0;
}

// Only accesses that can create an entry mark the field. A reference creates the object's trigger
// if need be; a plain key marks the field only when it equals the id of an object already
// registered, and is otherwise an ordinary key.
I32 HUK_watch_key_zozo(IV action, SV* field) {
    MAGIC* mg = watched_key(field, "HUK_watch_key_zozo");
    SV* keysv = mg->mg_obj;
    if (SvROK(keysv)) {
        SV* ob_id = HUK_obj_id(keysv);
        mg->mg_obj = ob_id;
        if (stores_entry(action) && my_cxt) HUK_mark_field(HUK_get_trigger(keysv, ob_id), field);
    } else if (stores_entry(action)) {
        if (SV* trigger = HUK_ask_trigger(keysv)) HUK_mark_field(trigger, field);
    }
    return 0;
}

// Any other mode yields null, which HUK_func_2mode reads back as 0.
I32 (*HUK_mode_2func(IV mode))(IV, SV*) {
    if (mode == MODE_SAFE) return HUK_watch_key_zozo;
    if (mode == MODE_ID) return HUK_watch_key_id;
    return nullptr;
}

IV HUK_func_2mode(I32 (*fn)(IV, SV*)) {
    if (fn == HUK_watch_key_zozo) return MODE_SAFE;
    if (fn == HUK_watch_key_id) return MODE_ID;
    return 0;
}

// A field hash carries a get function only, so uvar magic with a set function, such as the test
// hooks install, reports 0.
IV HUK_get_status(SV* hash) {
    if (SvTYPE(hash) != SVt_PVHV) return 0;
    const UVAR_FUNCS* uf = uvar_funcs(hash);
    if (!uf || uf->uf_set) return 0;
    return HUK_func_2mode(uf->uf_val);
}

// ---------------------------------------------------------------- re-keying after a clone
void HUK_fix_trigger(SV* trigger, SV* new_id) {
    // Moves one object's entries to its new id. With old id 1000 and new id 2000, a field's {1000
    // => v} becomes {2000 => v}. The table is rebuilt because its keys are field addresses, which
    // the clone changed too.
    AV* content = HUK_get_trigger_content(trigger);
    if (!content) return;
    SV** old_idp = Zarn_av_fetch(content, 0, 0);
    // Held by a mortal count, since storing the new id in slot 0 below releases the array's hold
    // on the old one.
    SV* old_id = old_idp && *old_idp ? Zarn_sv_2mortal(SvREFCNT_inc(*old_idp)) : nullptr;
    HV* old_table = field_table(content);
    HV* new_table = Zarn_newHV();
    if (old_table) {
        AV* fields = listed_fields(old_table);
        for (SSize_t i = 0; i <= AvFILLp(fields); ++i) {
            SV* ref = AvARRAY(fields)[i];
            HV* field = SvRV(ref);
            const AddressKey key(field);
            hv_store(new_table, key.bytes, static_cast<I32>(sizeof key.bytes), SvREFCNT_inc(ref), 0);
            if (!old_id) continue;
            SV* value = static_cast<SV*>(Zarn_hv_common(field, old_id, nullptr, 0, 0, ACT_DELETE, nullptr, 0));
            // The deleted value is only on loan from the delete, and the store takes over a count,
            // hence the increment.
            if (value) Zarn_hv_common(field, new_id, nullptr, 0, 0, ACT_STORE, SvREFCNT_inc(value), 0);
        }
    }
    Zarn_av_store(content, 0, SvREFCNT_inc(new_id));
    Zarn_av_store(content, 1, new_table);
}

void HUK_fix_objects() {
    if (!my_cxt) return;
    // The ids are copied out first, because the loop deletes and stores in the very registry it
    // would be iterating.
    AV* ids = Zarn_sv_2mortal(Zarn_newAV());
    Zarn_hv_iterinit(my_cxt);
    while (HE* entry = hv_iternext(my_cxt)) Zarn_av_push(ids, Zarn_newSVsv(Zarn_hv_iterkeysv(entry)));
    for (SSize_t i = 0; i <= AvFILLp(ids); ++i) {
        SV* old_id = AvARRAY(ids)[i];
        SV* trigger = static_cast<SV*>(Zarn_hv_common(my_cxt, old_id, nullptr, 0, 0, ACT_DELETE, nullptr, 0));
        // A trigger whose object is gone is simply not entered again.
        if (!trigger || !SvROK(trigger)) continue;
        SV* referent = SvRV(trigger);
        // Computed from the address directly: HUK_obj_id would return the cached id, which still
        // names the address from before the clone.
        SV* new_id = Zarn_sv_2mortal(new_address_value(referent));
        for (MAGIC* mg = SvTYPE(referent) >= SVt_PVMG ? SvMAGIC(referent) : nullptr; mg; mg = mg->mg_next) {
            if (mg->mg_type != ZARN_MAGIC_ext || mg->mg_private != HUK_IDCACHE) continue;
            SV* old = mg->mg_obj;
            mg->mg_obj = SvREFCNT_inc(new_id);
            // The magic now owns a count of the new id, and this flag makes it release that count
            // when it is freed.
            mg->mg_flags |= MGf_REFCOUNTED;
            if (old) SvREFCNT_dec(old);
        }
        HUK_fix_trigger(trigger, new_id);
        Zarn_hv_common(my_cxt, new_id, nullptr, 0, 0, ACT_STORE, SvREFCNT_inc(trigger), 0);
    }
}

// ---------------------------------------------------------------- the subs
bool is_hash_ref(SV* sv) { return SvROK(sv) && SvTYPE(SvRV(sv)) == SVt_PVHV; }

// The status is read back from the hash rather than echoed from the argument. Mode 0 or a first
// argument that is not a hash reference returns 0 and changes nothing, so 0 cannot be used to
// query a field hash.
void XS_keyward(CV*) {
    const XsArgs args = xs_begin();
    SV* href = args[0];
    const IV mode = SvIV(args[1]);
    IV status = 0;
    if (mode && is_hash_ref(href)) {
        HV* field = SvRV(href);
        HUK_add_uvar_magic(field, HUK_mode_2func(mode), nullptr, 0, nullptr);
        status = HUK_get_status(field);
    }
    xs_return_one(args, Zarn_sv_2mortal(Zarn_newSViv(status)));
}

// A plain value is returned as is, so taking the id of an id is harmless.
void XS_id(CV*) {
    const XsArgs args = xs_begin();
    SV* ref = args[0];
    xs_return_one(args, SvROK(ref) ? HUK_obj_id(ref) : ref);
}

// Finds only objects that have a trigger; having a cached id is not enough. The caller gets a
// fresh strong reference instead of the weak one in the registry, and undef for an unknown id.
void XS_id_2obj(CV*) {
    const XsArgs args = xs_begin();
    SV* trigger = HUK_ask_trigger(args[0]);
    SV* result = trigger && SvROK(trigger) ? Zarn_sv_2mortal(Zarn_newRV(SvRV(trigger))) : &ZN_sv_undef;
    xs_return_one(args, result);
}

void XS_register(CV*) {
    const XsArgs args = xs_begin();
    SV* obj = args[0];
    if (!SvROK(obj)) Zarn_croak("Attempt to register a non-ref");
    // HUK_new_trigger stores into the registry without a test of its own.
    if (!my_cxt) Zarn_croak("Can't get object registry hash");
    SV* result = Zarn_sv_2mortal(Zarn_newRV(SvRV(obj)));
    SV* trigger = HUK_get_trigger(obj, HUK_obj_id(obj));
    // Arguments that are not hash references are skipped: for (obj, \%a, 5, \%b) the loop marks
    // %b, passes over 5 and marks %a.
    for (I32 i = args.items - 1; i >= 1; --i)
        if (is_hash_ref(args[i])) HUK_mark_field(trigger, SvRV(args[i]));
    xs_return_one(args, result);
}

void XS_CLONE(CV*) {
    const XsArgs args = xs_begin();
    STRLEN len = 0;
    const char* name = SvPV(args[0], len);
    // A derived class can inherit CLONE and be called with its own name; only the call for this
    // package may re-key, so the work is not repeated for each class.
    if (len == std::strlen(PACKAGE) && std::memcmp(name, PACKAGE, len) == 0) {
        // The registry must be fetched anew before the objects are fixed, since HUK_fix_objects
        // works on whatever my_cxt points to.
        HUK_global(0);
        HUK_fix_objects();
    }
    xs_return_empty(args);
}

void XS_active_fields(CV*) {
    const XsArgs args = xs_begin();
    SV* obj = args[0];
    XsResults out(args);
    if (SvROK(obj)) {
        SV* ob_id = HUK_obj_id(obj);
        SV* trigger = HUK_ask_trigger(ob_id);
        AV* content = trigger ? HUK_get_trigger_content(trigger) : nullptr;
        HV* table = content ? field_table(content) : nullptr;
        if (table) {
            AV* fields = listed_fields(table);
            for (SSize_t i = 0; i <= AvFILLp(fields); ++i) {
                HV* field = SvRV(AvARRAY(fields)[i]);
                // Deleting an entry does not unmark its field, so the table can list hashes that
                // no longer hold the object; each is asked again.
                if (Zarn_hv_common(field, ob_id, nullptr, 0, 0, ACT_EXISTS, nullptr, 0))
                    out.push(Zarn_sv_2mortal(Zarn_newRV(field)));
            }
        }
    }
    out.done();
}

// Test hooks: count the accesses that uvar magic sees.
I32 HUK_inc_var(IV index, SV* sv) {
    (void)index;
    (void)sv;
    if (!counter) return 0;
    const IV now = SvIOK(counter) ? SvIVX(counter) : Zarn_sv_2iv_flags(counter, SV_GMAGIC);
    // Added as unsigned, so that the largest count wraps instead of overflowing a signed value.
    Zarn_sv_setiv(counter, static_cast<IV>(static_cast<UV>(now) + 1));
    return 0;
}

// GET and SET choose which of the two uvar functions count; both count into the one shared
// counter, so each call redirects the hooks installed earlier.
template <bool GET, bool SET>
void XS_test_uvar(CV*) {
    const XsArgs args = xs_begin();
    SV* svref = args[0];
    SV* countref = args[1];
    if (SvROK(svref) && SvROK(countref)) {
        // The new count is taken before the old one is released, as both may belong to the same
        // variable.
        SV* fresh = SvREFCNT_inc(SvRV(countref));
        if (counter) SvREFCNT_dec(counter);
        counter = fresh;
        Zarn_sv_setiv(counter, 0);
        SV* obj = GET && SET ? nullptr : counter;
        HUK_add_uvar_magic(SvRV(svref), GET ? HUK_inc_var : nullptr, SET ? HUK_inc_var : nullptr, 0, obj);
    }
    xs_return_empty(args);
}

#define SUB(name) "Hash::Util::Keyward::" name
// Each row gives the script name, the function, the prototype or null, and the least and greatest
// number of arguments. The functions index args without checking, so the minimum must cover every
// argument they read unconditionally.
constexpr XsSub SUBS[] = {
    {SUB("_keyward"), XS_keyward, "$$", {2, 2, "href, mode"}},
    {SUB("id"), XS_id, "$", {1, 1, "ref"}},
    {SUB("id_2obj"), XS_id_2obj, "$", {1, 1, "id"}},
    {SUB("register"), XS_register, "$@", {1, XS_UNBOUNDED, "obj, ..."}},
    {SUB("CLONE"), XS_CLONE, nullptr, {1, 1, "classname"}},
    {SUB("_active_fields"), XS_active_fields, nullptr, {1, 1, "obj"}},
    {SUB("_test_uvar_get"), XS_test_uvar<true, false>, nullptr, {2, 2, "svref, countref"}},
    {SUB("_test_uvar_set"), XS_test_uvar<false, true>, nullptr, {2, 2, "svref, countref"}},
    {SUB("_test_uvar_same"), XS_test_uvar<true, true>, nullptr, {2, 2, "svref, countref"}},
};
#undef SUB

}  // namespace

extern "C" void boot_Hash__Util__Keyward(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<SUBS>(MODULE_FILE);
    // Calls into the script half, so _ob_reg must already be defined when the module is loaded;
    // otherwise loading croaks.
    HUK_global(1);
    xs_boot_end(args);
}
