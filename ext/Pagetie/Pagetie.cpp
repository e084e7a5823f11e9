// Pagetie: hashes tied to page-hash databases (sdbm/).
#include <cerrno>

#include "zarn.h"
#include "xsub.h"
#include "xs_dbm_tie.h"
#include "sdbm/sdbm.h"

namespace {

// Connects tied hashes of package Pagetie to the sdbm functions. boot_Pagetie installs the table
// of subs; TIEHASH opens a database and wraps it in a DbmTieHandle, from which later methods
// recover the PageDb through db_of. Tie supplies the conversions between script values and
// PageDatum for the shared method frames. Page buffer, walk position and error flag live in the
// PageDb, so the methods of one object share them.
constexpr char MODULE_FILE[] = "Pagetie.c";
constexpr char MODULE_VERSION[] = "1.06";
constexpr char PACKAGE[] = "Pagetie";

PageDb* db_of(DbmTieHandle* h) { return static_cast<PageDb*>(h->db); }

// The page-hash database, as the shared method frames see it.
struct Tie : DbmTieBase<PACKAGE> {
    static constexpr const char* store_usage = "db, key, value, flags = DBM_REPLACE";
    // Under this flag sdbm_store removes an existing pair first; otherwise it returns 1 and leaves
    // that pair alone.
    static constexpr int replace_flag = DBM_REPLACE;
    static constexpr const char* store_what = "sdbm";
    static constexpr bool key_counted = false;
    using Datum = PageDatum;

    // The bytes of a key or value argument, as the database takes them.
    static PageDatum datum_of(SV* sv) {
        STRLEN len = 0;
        char* bytes = Zarn_sv_2pvbyte(sv, &len);
        // Without the clamp, a length of 4294967301 would narrow to 5 and name a different,
        // shorter key.
        if (len > static_cast<STRLEN>(INT32_MAX)) len = INT32_MAX;  // refused by the store's size check
        return {bytes, static_cast<int32_t>(len)};
    }

    // Database bytes point into the page buffer, which a later page read overwrites, so they are
    // copied. A stored empty value has a non-null pointer and gives an empty string, not undef.
    static SV* result_of(PageDatum d) { return dbm_new_result(d.bytes, d.bytes ? static_cast<size_t>(d.length) : 0); }
    static const char* key_bytes(PageDatum d) { return d.bytes; }
    static int key_length(PageDatum d) { return d.length; }
};

void XS_Pagetie_TIEHASH(CV*) {
    const XsArgs args = xs_begin();
    const DbmTieArgs tie = dbm_tiehash_args(args);
    PageDb* db = sdbm_open(tie.filename.c_str(), tie.flags, tie.mode);
    // A failed open gives undef instead of an object, so no handle made here holds a null
    // database.
    xs_return_one(args, dbm_new_object(tie.dbtype, db ? dbm_new_handle(db) : nullptr));
}

void XS_Pagetie_DESTROY(CV*) {
    dbm_destroy_method<Tie>([](DbmTieHandle* h) { sdbm_close(db_of(h)); });
}

void XS_Pagetie_FETCH(CV*) {
    dbm_fetch_method<Tie>([](DbmTieHandle* h, PageDatum key) { return sdbm_fetch(db_of(h), key); });
}

void XS_Pagetie_STORE(CV*) {
    dbm_store_method<Tie>([](DbmTieHandle* h, PageDatum key, PageDatum value, int flags) {
        return sdbm_store(db_of(h), key, value, flags);
    });
}

void XS_Pagetie_DELETE(CV*) {
    // The result is 0 for a deleted pair, and -1 for a missing key as well as for a failure.
    dbm_key_iv_method<Tie>("DELETE", [](DbmTieHandle* h, PageDatum key) { return sdbm_delete(db_of(h), key); });
}

void XS_Pagetie_EXISTS(CV*) {
    dbm_key_iv_method<Tie>("EXISTS", [](DbmTieHandle* h, PageDatum key) { return sdbm_exists(db_of(h), key); });
}

void XS_Pagetie_FIRSTKEY(CV*) {
    // Resets the database's single walk position to page 0, so a second walk on the same object
    // disrupts the first.
    dbm_walk_method<Tie>("FIRSTKEY", [](DbmTieHandle* h) { return sdbm_firstkey(db_of(h)); });
}

// The key is filtered and converted, but the walk keeps its own place.
void XS_Pagetie_NEXTKEY(CV*) {
    dbm_nextkey_method<Tie>([](DbmTieHandle* h, PageDatum) { return sdbm_nextkey(db_of(h)); });
}

void XS_Pagetie_error(CV*) {
    const XsArgs args = xs_begin();
    DbmTieHandle* h = dbm_handle_arg(args[0], PACKAGE, "error");
    // The bit stays set until clearerr; a key walk reaching its end sets it too.
    dbm_return_iv(args, db_of(h)->flags & PAGEDB_IOERROR);
}

void XS_Pagetie_clearerr(CV*) {
    const XsArgs args = xs_begin();
    DbmTieHandle* h = dbm_handle_arg(args[0], PACKAGE, "clearerr");
    PageDb* db = db_of(h);
    db->flags &= ~PAGEDB_IOERROR;
    // Only the error bit was cleared, so a read-only database still gives a nonzero result.
    dbm_return_iv(args, db->flags);
}


constexpr XsSub SUBS[] = {
    {"Pagetie::TIEHASH", XS_Pagetie_TIEHASH, nullptr, {4, 4, "dbtype, filename, flags, mode"}},
    {"Pagetie::DESTROY", XS_Pagetie_DESTROY, nullptr, {1, 1, "db"}},
    {"Pagetie::FETCH", XS_Pagetie_FETCH, nullptr, {2, 2, "db, key"}},
    {"Pagetie::STORE", XS_Pagetie_STORE, nullptr, {3, 4, Tie::store_usage}},
    {"Pagetie::DELETE", XS_Pagetie_DELETE, nullptr, {2, 2, "db, key"}},
    {"Pagetie::EXISTS", XS_Pagetie_EXISTS, nullptr, {2, 2, "db, key"}},
    {"Pagetie::FIRSTKEY", XS_Pagetie_FIRSTKEY, nullptr, {1, 1, "db"}},
    {"Pagetie::NEXTKEY", XS_Pagetie_NEXTKEY, nullptr, {2, 2, "db, key"}},
    {"Pagetie::error", XS_Pagetie_error, nullptr, {1, 1, "db"}},
    {"Pagetie::clearerr", XS_Pagetie_clearerr, nullptr, {1, 1, "db"}},
    {"Pagetie::filter_fetch_key", dbm_filter_xsub<Tie, DBM_FILTER_FETCH_KEY>, nullptr, {2, 2, "db, code"}},
    {"Pagetie::filter_store_key", dbm_filter_xsub<Tie, DBM_FILTER_STORE_KEY>, nullptr, {2, 2, "db, code"}},
    {"Pagetie::filter_fetch_value", dbm_filter_xsub<Tie, DBM_FILTER_FETCH_VALUE>, nullptr, {2, 2, "db, code"}},
    {"Pagetie::filter_store_value", dbm_filter_xsub<Tie, DBM_FILTER_STORE_VALUE>, nullptr, {2, 2, "db, code"}},
};

}  // namespace

extern "C" void boot_Pagetie(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<SUBS>(MODULE_FILE);
    xs_boot_end(args);
}
