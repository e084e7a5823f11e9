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
#include "xs_dbm_tie.h"

namespace {

constexpr char MODULE_FILE[] = "Unixtie.c";
constexpr char MODULE_VERSION[] = "1.08";
constexpr char PACKAGE[] = "Unixtie";

// The handle holds the database as an untyped pointer, so this cast is right only for handles
// built from the DBM that TIEHASH opens. The methods below that call ndbm reach their database
// through it.
DBM* db_of(DbmTieHandle* h) { return static_cast<DBM*>(h->db); }

// The ndbm database, as the shared method frames see it.
struct Tie : DbmDatumTie<datum, PACKAGE> {
    // SUBS reuses this text for STORE, whose fourth argument is optional. The default it names
    // must agree with replace_flag.
    static constexpr const char* store_usage = "db, key, value, flags = DBM_REPLACE";
    static constexpr int replace_flag = DBM_REPLACE;
    static constexpr const char* store_what = "ndbm";
    static constexpr bool key_counted = false;
};

void XS_Unixtie_TIEHASH(CV*) {
    const XsArgs args = xs_begin();
    DbmTieArgs tie = dbm_tiehash_args(args);
    // The name is a base to which the library adds its own suffixes. data() points into tie, which
    // has to outlive this call.
    DBM* db = dbm_open(tie.filename.data(), tie.flags, tie.mode);
    // A failed open does not stop here: dbm_new_object is still called, with a null handle in
    // place of a database.
    xs_return_one(args, dbm_new_object(tie.dbtype, db ? dbm_new_handle(db) : nullptr));
}

void XS_Unixtie_DESTROY(CV*) {
    dbm_destroy_method<Tie>([](DbmTieHandle* h) { dbm_close(db_of(h)); });
}

void XS_Unixtie_FETCH(CV*) {
    // The datum returned points into storage owned by the database, which a later call may
    // overwrite, so its bytes must be used or copied before then. A null dptr means the key is
    // absent.
    dbm_fetch_method<Tie>([](DbmTieHandle* h, datum key) { return dbm_fetch(db_of(h), key); });
}

void XS_Unixtie_STORE(CV*) {
    dbm_store_method<Tie>([](DbmTieHandle* h, datum key, datum value, int flags) {
        // dbm_store gives 0 when stored, 1 when DBM_INSERT meets an existing key, and a negative
        // value on failure. Only the last may touch errno, so a refused insert passes through as
        // 1.
        const int result = dbm_store(db_of(h), key, value, flags);
        // The interface refuses a read-only database's stores without errno.
        if (result < 0 && dbm_rdonly(db_of(h))) errno = EPERM;
        return result;
    });
}

void XS_Unixtie_DELETE(CV*) {
    // The callback yields a status, 0 on removal and negative on failure, not the value that was
    // deleted.
    dbm_key_iv_method<Tie>("DELETE", [](DbmTieHandle* h, datum key) { return dbm_delete(db_of(h), key); });
}

void XS_Unixtie_FIRSTKEY(CV*) {
    // This restarts the walk. Keys come in the database's own hash order, and a null dptr marks
    // the end.
    dbm_walk_method<Tie>("FIRSTKEY", [](DbmTieHandle* h) { return dbm_firstkey(db_of(h)); });
}

// The key argument is ignored: the interface keeps its own place.
void XS_Unixtie_NEXTKEY(CV*) {
    // That place belongs to the open database, so two walks over one handle disturb each other.
    dbm_walk_method<Tie>("NEXTKEY", [](DbmTieHandle* h) { return dbm_nextkey(db_of(h)); });
}

void XS_Unixtie_error(CV*) {
    const XsArgs args = xs_begin();
    DbmTieHandle* h = dbm_handle_arg(args[0], PACKAGE, "error");
    // The error condition is sticky: it stays nonzero until clearerr resets it.
    dbm_return_iv(args, dbm_error(db_of(h)));
}

void XS_Unixtie_clearerr(CV*) {
    const XsArgs args = xs_begin();
    DbmTieHandle* h = dbm_handle_arg(args[0], PACKAGE, "clearerr");
    dbm_clearerr(db_of(h));
    xs_return_empty(args);
}


constexpr XsSub SUBS[] = {
    {"Unixtie::TIEHASH", XS_Unixtie_TIEHASH, nullptr, {4, 4, "dbtype, filename, flags, mode"}},
    {"Unixtie::DESTROY", XS_Unixtie_DESTROY, nullptr, {1, 1, "db"}},
    {"Unixtie::FETCH", XS_Unixtie_FETCH, nullptr, {2, 2, "db, key"}},
    {"Unixtie::STORE", XS_Unixtie_STORE, nullptr, {3, 4, Tie::store_usage}},
    {"Unixtie::DELETE", XS_Unixtie_DELETE, nullptr, {2, 2, "db, key"}},
    {"Unixtie::FIRSTKEY", XS_Unixtie_FIRSTKEY, nullptr, {1, 1, "db"}},
    {"Unixtie::NEXTKEY", XS_Unixtie_NEXTKEY, nullptr, {2, 2, "db, key"}},
    {"Unixtie::error", XS_Unixtie_error, nullptr, {1, 1, "db"}},
    {"Unixtie::clearerr", XS_Unixtie_clearerr, nullptr, {1, 1, "db"}},
    {"Unixtie::filter_fetch_key", dbm_filter_xsub<Tie, DBM_FILTER_FETCH_KEY>, nullptr, {2, 2, "db, code"}},
    {"Unixtie::filter_store_key", dbm_filter_xsub<Tie, DBM_FILTER_STORE_KEY>, nullptr, {2, 2, "db, code"}},
    {"Unixtie::filter_fetch_value", dbm_filter_xsub<Tie, DBM_FILTER_FETCH_VALUE>, nullptr, {2, 2, "db, code"}},
    {"Unixtie::filter_store_value", dbm_filter_xsub<Tie, DBM_FILTER_STORE_VALUE>, nullptr, {2, 2, "db, code"}},
};

}  // namespace

extern "C" void boot_Unixtie(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<SUBS>(MODULE_FILE);
    xs_boot_end(args);
}
