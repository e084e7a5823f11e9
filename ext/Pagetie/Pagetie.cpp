// Pagetie: hashes tied to page-hash databases (sdbm/).
#include <cerrno>

#include "zarn.h"
#include "xsub.h"
#include "dbm_tie.h"
#include "sdbm/sdbm.h"

namespace {

constexpr char MODULE_FILE[] = "Pagetie.c";
constexpr char MODULE_VERSION[] = "1.06";
constexpr char PACKAGE[] = "Pagetie";

PageDb* db_of(DbmTieHandle* h) { return static_cast<PageDb*>(h->db); }

// The bytes of a key or value argument, as the database takes them.
PageDatum datum_of(SV* sv) {
    STRLEN len = 0;
    char* bytes = Zarn_sv_2pvbyte(sv, &len);
    if (len > static_cast<STRLEN>(INT32_MAX)) len = INT32_MAX;  // refused by the store's size check
    return {bytes, static_cast<int32_t>(len)};
}

SV* result_of(PageDatum d) { return dbm_new_result(d.bytes, d.bytes ? static_cast<size_t>(d.length) : 0); }

void XS_Pagetie_TIEHASH(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items != 4) Zarn_croak_xs_usage(cv, "dbtype, filename, flags, mode");
    STRLEN len = 0;
    const char* dbtype = SvPV(args[0], len);
    const char* filename = SvPV(args[1], len);
    const auto flags = static_cast<int32_t>(SvIV(args[2]));
    const auto mode = static_cast<int32_t>(SvIV(args[3]));
    PageDb* db = sdbm_open(filename, flags, mode);
    xs_return_one(args, dbm_new_object(dbtype, db ? dbm_new_handle(db) : nullptr));
}

void XS_Pagetie_DESTROY(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items != 1) Zarn_croak_xs_usage(cv, "db");
    if (DbmTieHandle* h = dbm_destroy_arg(args[0], PACKAGE)) {
        if (h->db) sdbm_close(db_of(h));
        dbm_free_handle(h);
    }
    xs_return_empty(args);
}

void XS_Pagetie_FETCH(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items != 2) Zarn_croak_xs_usage(cv, "db, key");
    SV* obj = args[0];
    DbmTieHandle* h = dbm_handle_arg(obj, PACKAGE, "FETCH");
    SV* key = dbm_filter(obj, h, DBM_FILTER_STORE_KEY, args[1]);
    SV* result = result_of(sdbm_fetch(db_of(h), datum_of(key)));
    xs_return_one(args, dbm_filter(obj, h, DBM_FILTER_FETCH_VALUE, result));
}

void XS_Pagetie_STORE(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items < 3 || args.items > 4) Zarn_croak_xs_usage(cv, "db, key, value, flags = DBM_REPLACE");
    SV* obj = args[0];
    DbmTieHandle* h = dbm_handle_arg(obj, PACKAGE, "STORE");
    SV* key_sv = dbm_filter(obj, h, DBM_FILTER_STORE_KEY, args[1]);
    const PageDatum key = datum_of(key_sv);
    SV* value_sv = dbm_filter(obj, h, DBM_FILTER_STORE_VALUE, args[2]);
    PageDatum value{const_cast<char*>(""), 0};
    if (SvOK(value_sv)) value = datum_of(value_sv);
    const int flags = args.items > 3 ? static_cast<int32_t>(SvIV(args[3])) : DBM_REPLACE;
    errno = 0;  // the message's errno is this store's alone
    const int result = sdbm_store(db_of(h), key, value, flags);
    if (result != 0) dbm_store_failed("sdbm", result, key.bytes, key.length, false);
    dbm_return_iv(args, result);
}

void XS_Pagetie_DELETE(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items != 2) Zarn_croak_xs_usage(cv, "db, key");
    SV* obj = args[0];
    DbmTieHandle* h = dbm_handle_arg(obj, PACKAGE, "DELETE");
    SV* key = dbm_filter(obj, h, DBM_FILTER_STORE_KEY, args[1]);
    dbm_return_iv(args, sdbm_delete(db_of(h), datum_of(key)));
}

void XS_Pagetie_EXISTS(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items != 2) Zarn_croak_xs_usage(cv, "db, key");
    SV* obj = args[0];
    DbmTieHandle* h = dbm_handle_arg(obj, PACKAGE, "EXISTS");
    SV* key = dbm_filter(obj, h, DBM_FILTER_STORE_KEY, args[1]);
    dbm_return_iv(args, sdbm_exists(db_of(h), datum_of(key)));
}

void XS_Pagetie_FIRSTKEY(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items != 1) Zarn_croak_xs_usage(cv, "db");
    SV* obj = args[0];
    DbmTieHandle* h = dbm_handle_arg(obj, PACKAGE, "FIRSTKEY");
    SV* result = result_of(sdbm_firstkey(db_of(h)));
    xs_return_one(args, dbm_filter(obj, h, DBM_FILTER_FETCH_KEY, result));
}

void XS_Pagetie_NEXTKEY(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items != 2) Zarn_croak_xs_usage(cv, "db, key");
    SV* obj = args[0];
    DbmTieHandle* h = dbm_handle_arg(obj, PACKAGE, "NEXTKEY");
    // The key is filtered and converted, but the walk keeps its own place.
    (void)datum_of(dbm_filter(obj, h, DBM_FILTER_STORE_KEY, args[1]));
    SV* result = result_of(sdbm_nextkey(db_of(h)));
    xs_return_one(args, dbm_filter(obj, h, DBM_FILTER_FETCH_KEY, result));
}

void XS_Pagetie_error(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items != 1) Zarn_croak_xs_usage(cv, "db");
    DbmTieHandle* h = dbm_handle_arg(args[0], PACKAGE, "error");
    dbm_return_iv(args, db_of(h)->flags & PAGEDB_IOERROR);
}

void XS_Pagetie_clearerr(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items != 1) Zarn_croak_xs_usage(cv, "db");
    DbmTieHandle* h = dbm_handle_arg(args[0], PACKAGE, "clearerr");
    PageDb* db = db_of(h);
    db->flags &= ~PAGEDB_IOERROR;
    dbm_return_iv(args, db->flags);
}

void XS_Pagetie_filter_fetch_key(CV* cv) { dbm_filter_accessor(cv, PACKAGE, DBM_FILTER_FETCH_KEY); }
void XS_Pagetie_filter_store_key(CV* cv) { dbm_filter_accessor(cv, PACKAGE, DBM_FILTER_STORE_KEY); }
void XS_Pagetie_filter_fetch_value(CV* cv) { dbm_filter_accessor(cv, PACKAGE, DBM_FILTER_FETCH_VALUE); }
void XS_Pagetie_filter_store_value(CV* cv) { dbm_filter_accessor(cv, PACKAGE, DBM_FILTER_STORE_VALUE); }

constexpr XsSub SUBS[] = {
    {"Pagetie::TIEHASH", XS_Pagetie_TIEHASH},
    {"Pagetie::DESTROY", XS_Pagetie_DESTROY},
    {"Pagetie::FETCH", XS_Pagetie_FETCH},
    {"Pagetie::STORE", XS_Pagetie_STORE},
    {"Pagetie::DELETE", XS_Pagetie_DELETE},
    {"Pagetie::EXISTS", XS_Pagetie_EXISTS},
    {"Pagetie::FIRSTKEY", XS_Pagetie_FIRSTKEY},
    {"Pagetie::NEXTKEY", XS_Pagetie_NEXTKEY},
    {"Pagetie::error", XS_Pagetie_error},
    {"Pagetie::clearerr", XS_Pagetie_clearerr},
    {"Pagetie::filter_fetch_key", XS_Pagetie_filter_fetch_key},
    {"Pagetie::filter_store_key", XS_Pagetie_filter_store_key},
    {"Pagetie::filter_fetch_value", XS_Pagetie_filter_fetch_value},
    {"Pagetie::filter_store_value", XS_Pagetie_filter_store_value},
};

}  // namespace

extern "C" void boot_Pagetie(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install(SUBS, MODULE_FILE);
    xs_boot_end(args);
}
