// What the four DBM tie classes share: the handle record behind a tie
// object, the checks of the object argument, the key and value filters and
// their accessors, the store-failure message and the frames of the tie
// methods.  Each module compiles its own copy; only the package name in the
// messages differs.
//
// The method frames take a description of the module's database, `Tie`:
//   Tie::package           the class name, for messages
//   Tie::Datum             the database's key and value record
//   Tie::handle_arg(obj, method)  the handle of a method's object
//   Tie::datum_of(sv)      the record of a key or value argument
//   Tie::result_of(datum)  a new mortal holding a record the database gave
// and, for STORE, Tie::replace_flag, Tie::store_what,
// Tie::key_counted and Tie::key_bytes(datum) / Tie::key_length(datum).
// DbmTieBase and DbmDatumTie below give the common parts of it.
#ifndef ZARN_XS_DBM_TIE_H
#define ZARN_XS_DBM_TIE_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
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
void dbm_filter_accessor(const char* package, DbmFilterKind kind) {
    const XsArgs args = xs_begin();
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

// ---------------------------------------------------------------- method frames
// What most databases' `Tie` descriptions hold alike: the package and the
// check of a method's object.
template <const char* Package>
struct DbmTieBase {
    static constexpr const char* package = Package;
    static DbmTieHandle* handle_arg(SV* obj, const char* method) { return dbm_handle_arg(obj, Package, method); }
};

// The records of the interfaces whose datum is {dptr, dsize}: the key and
// value bytes as given (a longer one than an int counts is refused), the
// data they give copied at once (they stay the interface's own until its
// next call).
template <class Datum_, const char* Package>
struct DbmDatumTie : DbmTieBase<Package> {
    using Datum = Datum_;
    static Datum datum_of(SV* sv) {
        STRLEN len = 0;
        char* bytes = Zarn_sv_2pvbyte(sv, &len);
        if (len > static_cast<STRLEN>(INT32_MAX)) Zarn_croak("%s: key or value too long", Package);
        return {bytes, static_cast<int>(len)};
    }
    static SV* result_of(Datum d) { return dbm_new_result(d.dptr, d.dptr ? static_cast<size_t>(d.dsize) : 0); }
    static const char* key_bytes(Datum d) { return d.dptr; }
    static int key_length(Datum d) { return d.dsize; }
};

// The arguments of TIEHASH(dbtype, filename, flags, mode), read in order.
struct DbmTieArgs {
    const char* dbtype;
    std::string filename;
    int32_t flags;
    int32_t mode;
};

[[maybe_unused]] DbmTieArgs dbm_tiehash_args(const XsArgs& args) {
    STRLEN len = 0;
    const char* dbtype = SvPV(args[0], len);
    std::string filename(SvPV(args[1], len));
    const auto flags = static_cast<int32_t>(SvIV(args[2]));
    const auto mode = static_cast<int32_t>(SvIV(args[3]));
    return {dbtype, std::move(filename), flags, mode};
}

// DESTROY(db): `close(h)` while the handle has a database, then the handle
// is freed.
template <class Tie, class Close>
void dbm_destroy_method(Close close) {
    const XsArgs args = xs_begin();
    if (DbmTieHandle* h = dbm_destroy_arg(args[0], Tie::package)) {
        if (h->db) close(h);
        dbm_free_handle(h);
    }
    xs_return_empty(args);
}

// The handle and the filtered, converted key of a method (db, key).
template <class Tie>
struct DbmKeyCall {
    SV* obj;
    DbmTieHandle* h;
    typename Tie::Datum key;
};

template <class Tie>
DbmKeyCall<Tie> dbm_key_call(const XsArgs& args, const char* method) {
    SV* obj = args[0];
    DbmTieHandle* h = Tie::handle_arg(obj, method);
    const auto key = Tie::datum_of(dbm_filter(obj, h, DBM_FILTER_STORE_KEY, args[1]));
    return {obj, h, key};
}

// A method (db, key) giving the record `lookup(h, key)` gives, through the
// fetch filter of `kind`.
template <class Tie, class Lookup>
void dbm_key_lookup_method(const char* method, DbmFilterKind kind, Lookup lookup) {
    const XsArgs args = xs_begin();
    const DbmKeyCall<Tie> call = dbm_key_call<Tie>(args, method);
    SV* result = Tie::result_of(lookup(call.h, call.key));
    xs_return_one(args, dbm_filter(call.obj, call.h, kind, result));
}

// FETCH(db, key): the value `lookup(h, key)` gives, through the fetch-value
// filter.
template <class Tie, class Lookup>
void dbm_fetch_method(Lookup lookup) {
    dbm_key_lookup_method<Tie>("FETCH", DBM_FILTER_FETCH_VALUE, lookup);
}

// A method (db, key) giving the integer `act(h, key)` gives (DELETE, EXISTS).
template <class Tie, class Act>
void dbm_key_iv_method(const char* method, Act act) {
    const XsArgs args = xs_begin();
    const DbmKeyCall<Tie> call = dbm_key_call<Tie>(args, method);
    dbm_return_iv(args, act(call.h, call.key));
}

// STORE(db, key, value, flags): `store(h, key, value, flags)` gives the
// database's result (and may set errno for the message); an undefined value
// is stored as the empty string.
template <class Tie, class Store>
void dbm_store_method(Store store) {
    const XsArgs args = xs_begin();
    SV* obj = args[0];
    DbmTieHandle* h = Tie::handle_arg(obj, "STORE");
    const auto key = Tie::datum_of(dbm_filter(obj, h, DBM_FILTER_STORE_KEY, args[1]));
    SV* value_sv = dbm_filter(obj, h, DBM_FILTER_STORE_VALUE, args[2]);
    typename Tie::Datum value{const_cast<char*>(""), 0};
    if (SvOK(value_sv)) value = Tie::datum_of(value_sv);
    const int flags = args.items > 3 ? static_cast<int32_t>(SvIV(args[3])) : Tie::replace_flag;
    errno = 0;  // the message's errno is this store's alone
    const int result = store(h, key, value, flags);
    if (result != 0)
        dbm_store_failed(Tie::store_what, result, Tie::key_bytes(key), Tie::key_length(key), Tie::key_counted);
    dbm_return_iv(args, result);
}

// FIRSTKEY(db), or a NEXTKEY(db, key) whose database keeps its own place
// and never looks at the key: the key `step(h)` gives, through the fetch-key
// filter.
template <class Tie, class Step>
void dbm_walk_method(const char* method, Step step) {
    const XsArgs args = xs_begin();
    SV* obj = args[0];
    DbmTieHandle* h = Tie::handle_arg(obj, method);
    SV* result = Tie::result_of(step(h));
    xs_return_one(args, dbm_filter(obj, h, DBM_FILTER_FETCH_KEY, result));
}

// NEXTKEY(db, key): the key `step(h, previous)` gives after the filtered,
// converted previous key, through the fetch-key filter.
template <class Tie, class Step>
void dbm_nextkey_method(Step step) {
    dbm_key_lookup_method<Tie>("NEXTKEY", DBM_FILTER_FETCH_KEY, step);
}

// The xsub of the filter accessor of `Kind`.
template <class Tie, DbmFilterKind Kind>
void dbm_filter_xsub(CV*) {
    dbm_filter_accessor(Tie::package, Kind);
}

}  // namespace

#endif
