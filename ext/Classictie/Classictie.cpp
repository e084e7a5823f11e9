// Classictie: a hash tied to the one database of the old dbm interface.
#include <fcntl.h>
#include <gdbm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "zarn.h"
#include "xsub.h"
#include "xs_dbm_tie.h"

// The old dbm interface (gdbm's), declared here: its header names one of
// its functions `delete`, which C++ cannot.
extern "C" {
int dbminit(char* file);
datum fetch(datum key);
int store(datum key, datum content);
int old_dbm_delete(datum key) __asm__("delete");
datum firstkey(void);
datum nextkey(datum key);
int dbmclose(void);
}

namespace {

constexpr char MODULE_FILE[] = "Classictie.c";
constexpr char MODULE_VERSION[] = "1.07";
constexpr char PACKAGE[] = "Classictie";
constexpr int DBM_REPLACE = 1;

// The interface works on one database per process: the handle holds only
// this marker, and the module counts the open ties.
char open_marker;
int open_count = 0;

// The old dbm database, as the shared method frames see it.
struct Tie : DbmDatumTie<datum, PACKAGE> {
    static constexpr const char* store_usage = "db, key, value, flags = DBM_REPLACE";
    static constexpr int replace_flag = DBM_REPLACE;
    static constexpr const char* store_what = "odbm";
    static constexpr bool key_counted = false;
};

// Creates an empty file, dying when that fails.
void create_empty(const std::string& path, int mode, const char* filename) {
    const int fd = creat(path.c_str(), static_cast<mode_t>(mode));
    if (fd < 0 || close(fd) != 0) Zarn_croak("Classictie: Can't create %s", filename);
}

void XS_Classictie_TIEHASH(CV*) {
    const XsArgs args = xs_begin();
    const DbmTieArgs tie = dbm_tiehash_args(args);
    const char* filename = tie.filename.c_str();
    if (open_count != 0) Zarn_croak("Old dbm can only open one database");
    const std::string& base = tie.filename;
    struct stat st;
    if (stat((base + ".dir").c_str(), &st) != 0) {
        if (!(tie.flags & O_CREAT)) Zarn_croak("CLASSICTIE: Can't open %s", filename);
        if (tie.mode < 0) Zarn_croak("Classictie: Can't create %s", filename);
        create_empty(base + ".dir", tie.mode, filename);
        create_empty(base + ".pag", tie.mode, filename);
    }
    std::string name(base);
    // A failed open gives undef, like the other DBM classes: an object on
    // no open database would hand the interface's calls no database.
    if (dbminit(name.data()) < 0) {
        xs_return_one(args, &ZN_sv_undef);
        return;
    }
    ++open_count;
    xs_return_one(args, dbm_new_object(tie.dbtype, dbm_new_handle(&open_marker)));
}

// The handle's database is always the marker: every handle closes.
void XS_Classictie_DESTROY(CV*) {
    dbm_destroy_method<Tie>([](DbmTieHandle*) {
        --open_count;
        dbmclose();
    });
}

void XS_Classictie_FETCH(CV*) {
    dbm_fetch_method<Tie>([](DbmTieHandle*, datum key) { return fetch(key); });
}

// The flags are read (their magic runs) but the interface takes none.
void XS_Classictie_STORE(CV*) {
    dbm_store_method<Tie>([](DbmTieHandle*, datum key, datum value, int) {
        const int result = store(key, value);
        // gdbm tells a reader's store by its own error code.
        if (result < 0 && gdbm_errno == GDBM_READER_CANT_STORE) errno = EPERM;
        return result;
    });
}

void XS_Classictie_DELETE(CV*) {
    dbm_key_iv_method<Tie>("DELETE", [](DbmTieHandle*, datum key) { return old_dbm_delete(key); });
}

void XS_Classictie_FIRSTKEY(CV*) {
    dbm_walk_method<Tie>("FIRSTKEY", [](DbmTieHandle*) { return firstkey(); });
}

void XS_Classictie_NEXTKEY(CV*) {
    dbm_nextkey_method<Tie>([](DbmTieHandle*, datum previous) { return nextkey(previous); });
}

constexpr XsSub SUBS[] = {
    {"Classictie::TIEHASH", XS_Classictie_TIEHASH, nullptr, {4, 4, "dbtype, filename, flags, mode"}},
    {"Classictie::DESTROY", XS_Classictie_DESTROY, nullptr, {1, 1, "db"}},
    {"Classictie::FETCH", XS_Classictie_FETCH, nullptr, {2, 2, "db, key"}},
    {"Classictie::STORE", XS_Classictie_STORE, nullptr, {3, 4, Tie::store_usage}},
    {"Classictie::DELETE", XS_Classictie_DELETE, nullptr, {2, 2, "db, key"}},
    {"Classictie::FIRSTKEY", XS_Classictie_FIRSTKEY, nullptr, {1, 1, "db"}},
    {"Classictie::NEXTKEY", XS_Classictie_NEXTKEY, nullptr, {2, 2, "db, key"}},
    {"Classictie::filter_fetch_key", dbm_filter_xsub<Tie, DBM_FILTER_FETCH_KEY>, nullptr, {2, 2, "db, code"}},
    {"Classictie::filter_store_key", dbm_filter_xsub<Tie, DBM_FILTER_STORE_KEY>, nullptr, {2, 2, "db, code"}},
    {"Classictie::filter_fetch_value", dbm_filter_xsub<Tie, DBM_FILTER_FETCH_VALUE>, nullptr, {2, 2, "db, code"}},
    {"Classictie::filter_store_value", dbm_filter_xsub<Tie, DBM_FILTER_STORE_VALUE>, nullptr, {2, 2, "db, code"}},
};

}  // namespace

extern "C" void boot_Classictie(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<SUBS>(MODULE_FILE);
    xs_boot_end(args);
}
