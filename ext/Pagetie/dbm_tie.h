// What the four DBM tie classes share: the handle record behind a tie
// object, the checks of the object argument, the key and value filters and
// their accessors, and the store-failure message.  Each module compiles its
// own copy; only the package name in the messages differs.
#ifndef ZARN_DBM_TIE_H
#define ZARN_DBM_TIE_H

#include <cerrno>
#include <cstddef>
#include <unordered_set>

#include "zarn.h"
#include "xsub.h"

// The record behind one tied hash.
struct DbmTieHandle {
    void* db;                 // the open database, or null
    SV* filter_fetch_key;     // run on keys returned by FIRSTKEY and NEXTKEY
    SV* filter_store_key;     // run on key arguments
    SV* filter_fetch_value;   // run on values returned by FETCH
    SV* filter_store_value;   // run on value arguments of STORE
    int filtering;            // 1 while one of these filters runs
};

namespace {

// The handles this module has made and not yet freed.  An object's address
// is only followed when it names one of them, so that a forged object
// cannot make the module read or free memory it does not own.  Never
// destroyed: objects may still be freed while the process exits.
std::unordered_set<const DbmTieHandle*>& dbm_live_handles() {
    static auto* live = new std::unordered_set<const DbmTieHandle*>;
    return *live;
}

DbmTieHandle* dbm_new_handle(void* db) {
    auto* h = static_cast<DbmTieHandle*>(Zarn_safesysmalloc(sizeof(DbmTieHandle)));
    *h = DbmTieHandle{db, nullptr, nullptr, nullptr, nullptr, 0};
    dbm_live_handles().insert(h);
    return h;
}

// The handle an object refers to, or null when it names none of ours.
DbmTieHandle* dbm_handle_of(SV* obj) {
    if (!SvROK(obj)) return nullptr;
    SV* referent = SvRV(obj);
    if (!SvIOK(referent)) return nullptr;
    auto* h = reinterpret_cast<DbmTieHandle*>(SvIVX(referent));
    return dbm_live_handles().count(h) ? h : nullptr;
}

// The handle of a method's first argument, which must be an object of the
// package (or a class derived from it).
DbmTieHandle* dbm_handle_arg(SV* obj, const char* package, const char* method) {
    if (SvROK(obj) && Zarn_sv_derived_from(obj, package))
        if (DbmTieHandle* h = dbm_handle_of(obj)) return h;
    Zarn_croak("%s::%s: %s is not of type %s", package, method, "db", package);
}

// DESTROY's object: any reference.  Gives the handle, or null when the
// reference names none (a forged object, or one already destroyed).
DbmTieHandle* dbm_destroy_arg(SV* obj, const char* package) {
    if (!SvROK(obj)) Zarn_croak("%s::DESTROY: %s is not a reference", package, "db");
    DbmTieHandle* h = dbm_handle_of(obj);
    if (h) SvIVX(SvRV(obj)) = 0;
    return h;
}

// Releases the filters (fetch key, store key, fetch value, store value)
// and the record.
void dbm_free_handle(DbmTieHandle* h) {
    dbm_live_handles().erase(h);
    for (SV* filter : {h->filter_fetch_key, h->filter_store_key, h->filter_fetch_value, h->filter_store_value})
        if (filter) Zarn_sv_free(filter);
    Zarn_safesysfree(h);
}

// The tie object: a new mortal reference to the handle's address, blessed
// into `dbtype`; undef without a handle.
SV* dbm_new_object(const char* dbtype, DbmTieHandle* h) {
    SV* result = Zarn_sv_newmortal();
    if (h) Zarn_sv_setref_pv(result, dbtype, h);
    return result;
}

enum DbmFilterKind { DBM_FILTER_FETCH_KEY, DBM_FILTER_STORE_KEY, DBM_FILTER_FETCH_VALUE, DBM_FILTER_STORE_VALUE };

constexpr const char* DBM_FILTER_NAMES[] = {"filter_fetch_key", "filter_store_key", "filter_fetch_value",
                                            "filter_store_value"};

SV*& dbm_filter_slot(DbmTieHandle* h, DbmFilterKind kind) {
    switch (kind) {
    case DBM_FILTER_FETCH_KEY: return h->filter_fetch_key;
    case DBM_FILTER_STORE_KEY: return h->filter_store_key;
    case DBM_FILTER_FETCH_VALUE: return h->filter_fetch_value;
    case DBM_FILTER_STORE_VALUE: break;
    }
    return h->filter_store_value;
}

bool dbm_is_store_filter(DbmFilterKind kind) {
    return kind == DBM_FILTER_STORE_KEY || kind == DBM_FILTER_STORE_VALUE;
}

// Runs the filter of `kind` on `value` with $_ aliased to it and gives the
// filtered value.  A store filter works on a mortal copy, so the caller's
// variable never changes; a fetch filter works on `value` itself, which
// must be a new mortal of the method's own.  `obj` is held until the
// statement ends, so that a filter that unties the hash cannot free the
// handle under the method.
SV* dbm_filter(SV* obj, DbmTieHandle* h, DbmFilterKind kind, SV* value) {
    SV* filter = dbm_filter_slot(h, kind);
    if (!filter) return value;
    if (h->filtering) Zarn_croak("recursion detected in %s", DBM_FILTER_NAMES[kind]);
    Zarn_sv_2mortal(SvREFCNT_inc(SvRV(obj)));
    if (dbm_is_store_filter(kind)) value = Zarn_sv_2mortal(Zarn_newSVsv(value));
    Zarn_push_scope();
    save_tmps();
    Zarn_save_int(&h->filtering);
    h->filtering = 1;
    Zarn_save_sptr(&GvSV(ZN_defgv));
    GvSV(ZN_defgv) = value;
    SvFLAG_off(value, SVs_TEMP);
    push_mark(ZN_stack_sp);
    Zarn_call_sv(filter, G_DISCARD);
    free_tmps();
    Zarn_pop_scope();
    return value;
}

// A new mortal holding a copy of `length` database bytes, or undef for
// none (`bytes` null).
SV* dbm_new_result(const char* bytes, size_t length) {
    SV* result = Zarn_sv_newmortal();
    if (bytes) Zarn_sv_setpvn(result, bytes, length);
    return result;
}

// Gives an integer result through the calling op's target.
void dbm_return_iv(const XsArgs& args, IV value) {
    SV* target = xs_target();
    Zarn_sv_setiv_mg(target, value);
    xs_return_one(args, target);
}

// The body of a filter accessor filter_X(db, code): gives the previous
// filter; a literal undef removes the filter, anything else is stored.
void dbm_filter_accessor(CV* cv, const char* package, DbmFilterKind kind) {
    const XsArgs args = xs_begin();
    if (args.items != 2) Zarn_croak_xs_usage(cv, "db, code");
    DbmTieHandle* h = dbm_handle_arg(args[0], package, DBM_FILTER_NAMES[kind]);
    SV* code = args[1];
    SV*& slot = dbm_filter_slot(h, kind);
    SV* previous = slot ? Zarn_sv_mortalcopy(slot) : &ZN_sv_undef;
    if (code == &ZN_sv_undef) {
        if (slot) Zarn_sv_free(slot);
        slot = nullptr;
    } else if (slot) {
        Zarn_sv_setsv_flags(slot, code, SV_GMAGIC);
    } else {
        slot = Zarn_newSVsv(code);
    }
    xs_return_one(args, previous);
}

// The store failure of `what` ("sdbm", "gdbm" ...): the write-permission
// message for a negative result with EPERM, else the result, errno and key.
[[noreturn]] void dbm_store_failed(const char* what, int result, const char* key, int key_length, bool key_counted) {
    const int err = errno;
    if (result < 0 && err == EPERM) Zarn_croak("No write permission to %s file", what);
    if (key_counted) Zarn_croak("%s store returned %d, errno %d, key \"%.*s\"", what, result, err, key_length, key);
    Zarn_croak("%s store returned %d, errno %d, key \"%s\"", what, result, err, key);
}

}  // namespace

#endif
