// Unixtie: hashes tied to databases of the system's ndbm interface.
#include <fcntl.h>
#include <gdbm.h>

// The ndbm header declares C functions without saying so to C++.
extern "C" {
#include <ndbm.h>
}

#include <cerrno>
#include <string>

#include "zarn.h"
#include "xsub.h"
#include "../Pagetie/dbm_tie.h"

namespace {

constexpr char MODULE_FILE[] = "Unixtie.c";
constexpr char MODULE_VERSION[] = "1.08";
constexpr char PACKAGE[] = "Unixtie";

DBM* db_of(DbmTieHandle* h) { return static_cast<DBM*>(h->db); }

datum datum_of(SV* sv) {
    STRLEN len = 0;
    char* bytes = Zarn_sv_2pvbyte(sv, &len);
    if (len > static_cast<STRLEN>(INT32_MAX)) Zarn_croak("%s: key or value too long", PACKAGE);
    return {bytes, static_cast<int>(len)};
}

// The interface's data stay its own until the next call: copied at once.
SV* result_of(datum d) { return dbm_new_result(d.dptr, d.dptr ? static_cast<size_t>(d.dsize) : 0); }

void XS_Unixtie_TIEHASH(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items != 4) Zarn_croak_xs_usage(cv, "dbtype, filename, flags, mode");
    STRLEN len = 0;
    const char* dbtype = SvPV(args[0], len);
    std::string filename(SvPV(args[1], len));
    const auto flags = static_cast<int32_t>(SvIV(args[2]));
    const auto mode = static_cast<int32_t>(SvIV(args[3]));
    DBM* db = dbm_open(filename.data(), flags, mode);
    xs_return_one(args, dbm_new_object(dbtype, db ? dbm_new_handle(db) : nullptr));
}

void XS_Unixtie_DESTROY(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items != 1) Zarn_croak_xs_usage(cv, "db");
    if (DbmTieHandle* h = dbm_destroy_arg(args[0], PACKAGE)) {
        if (h->db) dbm_close(db_of(h));
        dbm_free_handle(h);
    }
    xs_return_empty(args);
}

void XS_Unixtie_FETCH(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items != 2) Zarn_croak_xs_usage(cv, "db, key");
    SV* obj = args[0];
    DbmTieHandle* h = dbm_handle_arg(obj, PACKAGE, "FETCH");
    const datum key = datum_of(dbm_filter(obj, h, DBM_FILTER_STORE_KEY, args[1]));
    SV* result = result_of(dbm_fetch(db_of(h), key));
    xs_return_one(args, dbm_filter(obj, h, DBM_FILTER_FETCH_VALUE, result));
}

void XS_Unixtie_STORE(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items < 3 || args.items > 4) Zarn_croak_xs_usage(cv, "db, key, value, flags = DBM_REPLACE");
    SV* obj = args[0];
    DbmTieHandle* h = dbm_handle_arg(obj, PACKAGE, "STORE");
    const datum key = datum_of(dbm_filter(obj, h, DBM_FILTER_STORE_KEY, args[1]));
    SV* value_sv = dbm_filter(obj, h, DBM_FILTER_STORE_VALUE, args[2]);
    datum value{const_cast<char*>(""), 0};
    if (SvOK(value_sv)) value = datum_of(value_sv);
    const int flags = args.items > 3 ? static_cast<int32_t>(SvIV(args[3])) : DBM_REPLACE;
    errno = 0;  // the message's errno is this store's alone
    const int result = dbm_store(db_of(h), key, value, flags);
    // The interface refuses a read-only database's stores without errno.
    if (result < 0 && dbm_rdonly(db_of(h))) errno = EPERM;
    if (result != 0) dbm_store_failed("ndbm", result, key.dptr, key.dsize, false);
    dbm_return_iv(args, result);
}

void XS_Unixtie_DELETE(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items != 2) Zarn_croak_xs_usage(cv, "db, key");
    SV* obj = args[0];
    DbmTieHandle* h = dbm_handle_arg(obj, PACKAGE, "DELETE");
    const datum key = datum_of(dbm_filter(obj, h, DBM_FILTER_STORE_KEY, args[1]));
    dbm_return_iv(args, dbm_delete(db_of(h), key));
}

void XS_Unixtie_FIRSTKEY(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items != 1) Zarn_croak_xs_usage(cv, "db");
    SV* obj = args[0];
    DbmTieHandle* h = dbm_handle_arg(obj, PACKAGE, "FIRSTKEY");
    SV* result = result_of(dbm_firstkey(db_of(h)));
    xs_return_one(args, dbm_filter(obj, h, DBM_FILTER_FETCH_KEY, result));
}

// The key argument is ignored: the interface keeps its own place.
void XS_Unixtie_NEXTKEY(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items != 2) Zarn_croak_xs_usage(cv, "db, key");
    SV* obj = args[0];
    DbmTieHandle* h = dbm_handle_arg(obj, PACKAGE, "NEXTKEY");
    SV* result = result_of(dbm_nextkey(db_of(h)));
    xs_return_one(args, dbm_filter(obj, h, DBM_FILTER_FETCH_KEY, result));
}

void XS_Unixtie_error(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items != 1) Zarn_croak_xs_usage(cv, "db");
    DbmTieHandle* h = dbm_handle_arg(args[0], PACKAGE, "error");
    dbm_return_iv(args, dbm_error(db_of(h)));
}

void XS_Unixtie_clearerr(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items != 1) Zarn_croak_xs_usage(cv, "db");
    DbmTieHandle* h = dbm_handle_arg(args[0], PACKAGE, "clearerr");
    dbm_clearerr(db_of(h));
    xs_return_empty(args);
}

void XS_Unixtie_filter_fetch_key(CV* cv) { dbm_filter_accessor(cv, PACKAGE, DBM_FILTER_FETCH_KEY); }
void XS_Unixtie_filter_store_key(CV* cv) { dbm_filter_accessor(cv, PACKAGE, DBM_FILTER_STORE_KEY); }
void XS_Unixtie_filter_fetch_value(CV* cv) { dbm_filter_accessor(cv, PACKAGE, DBM_FILTER_FETCH_VALUE); }
void XS_Unixtie_filter_store_value(CV* cv) { dbm_filter_accessor(cv, PACKAGE, DBM_FILTER_STORE_VALUE); }

constexpr XsSub SUBS[] = {
    {"Unixtie::TIEHASH", XS_Unixtie_TIEHASH},
    {"Unixtie::DESTROY", XS_Unixtie_DESTROY},
    {"Unixtie::FETCH", XS_Unixtie_FETCH},
    {"Unixtie::STORE", XS_Unixtie_STORE},
    {"Unixtie::DELETE", XS_Unixtie_DELETE},
    {"Unixtie::FIRSTKEY", XS_Unixtie_FIRSTKEY},
    {"Unixtie::NEXTKEY", XS_Unixtie_NEXTKEY},
    {"Unixtie::error", XS_Unixtie_error},
    {"Unixtie::clearerr", XS_Unixtie_clearerr},
    {"Unixtie::filter_fetch_key", XS_Unixtie_filter_fetch_key},
    {"Unixtie::filter_store_key", XS_Unixtie_filter_store_key},
    {"Unixtie::filter_fetch_value", XS_Unixtie_filter_fetch_value},
    {"Unixtie::filter_store_value", XS_Unixtie_filter_store_value},
};

}  // namespace

extern "C" void boot_Unixtie(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install(SUBS, MODULE_FILE);
    xs_boot_end(args);
}
