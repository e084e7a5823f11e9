// Classictie: a hash tied to the one database of the old dbm interface.
#include <fcntl.h>
#include <gdbm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "zarn.h"
#include "xsub.h"
#include "../Pagetie/dbm_tie.h"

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

datum datum_of(SV* sv) {
    STRLEN len = 0;
    char* bytes = Zarn_sv_2pvbyte(sv, &len);
    if (len > static_cast<STRLEN>(INT32_MAX)) Zarn_croak("%s: key or value too long", PACKAGE);
    return {bytes, static_cast<int>(len)};
}

// The interface's data stay its own until the next call: copied at once.
SV* result_of(datum d) { return dbm_new_result(d.dptr, d.dptr ? static_cast<size_t>(d.dsize) : 0); }

// Creates an empty file, dying when that fails.
void create_empty(const std::string& path, int mode, const char* filename) {
    const int fd = creat(path.c_str(), static_cast<mode_t>(mode));
    if (fd < 0 || close(fd) != 0) Zarn_croak("Classictie: Can't create %s", filename);
}

void XS_Classictie_TIEHASH(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items != 4) Zarn_croak_xs_usage(cv, "dbtype, filename, flags, mode");
    STRLEN len = 0;
    const char* dbtype = SvPV(args[0], len);
    const char* filename = SvPV(args[1], len);
    const auto flags = static_cast<int32_t>(SvIV(args[2]));
    const auto mode = static_cast<int32_t>(SvIV(args[3]));
    if (open_count != 0) Zarn_croak("Old dbm can only open one database");
    const std::string base(filename);
    struct stat st;
    if (stat((base + ".dir").c_str(), &st) != 0) {
        if (!(flags & O_CREAT)) Zarn_croak("CLASSICTIE: Can't open %s", filename);
        if (mode < 0) Zarn_croak("Classictie: Can't create %s", filename);
        create_empty(base + ".dir", mode, filename);
        create_empty(base + ".pag", mode, filename);
    }
    std::string name(base);
    // A failed open gives undef, like the other DBM classes: an object on
    // no open database would hand the interface's calls no database.
    if (dbminit(name.data()) < 0) {
        xs_return_one(args, &ZN_sv_undef);
        return;
    }
    ++open_count;
    xs_return_one(args, dbm_new_object(dbtype, dbm_new_handle(&open_marker)));
}

void XS_Classictie_DESTROY(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items != 1) Zarn_croak_xs_usage(cv, "db");
    if (DbmTieHandle* h = dbm_destroy_arg(args[0], PACKAGE)) {
        --open_count;
        dbmclose();
        dbm_free_handle(h);
    }
    xs_return_empty(args);
}

void XS_Classictie_FETCH(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items != 2) Zarn_croak_xs_usage(cv, "db, key");
    SV* obj = args[0];
    DbmTieHandle* h = dbm_handle_arg(obj, PACKAGE, "FETCH");
    const datum key = datum_of(dbm_filter(obj, h, DBM_FILTER_STORE_KEY, args[1]));
    SV* result = result_of(fetch(key));
    xs_return_one(args, dbm_filter(obj, h, DBM_FILTER_FETCH_VALUE, result));
}

// The flags are read (their magic runs) but the interface takes none.
void XS_Classictie_STORE(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items < 3 || args.items > 4) Zarn_croak_xs_usage(cv, "db, key, value, flags = DBM_REPLACE");
    SV* obj = args[0];
    DbmTieHandle* h = dbm_handle_arg(obj, PACKAGE, "STORE");
    const datum key = datum_of(dbm_filter(obj, h, DBM_FILTER_STORE_KEY, args[1]));
    SV* value_sv = dbm_filter(obj, h, DBM_FILTER_STORE_VALUE, args[2]);
    datum value{const_cast<char*>(""), 0};
    if (SvOK(value_sv)) value = datum_of(value_sv);
    const int flags = args.items > 3 ? static_cast<int32_t>(SvIV(args[3])) : DBM_REPLACE;
    (void)flags;
    errno = 0;  // the message's errno is this store's alone
    const int result = store(key, value);
    // gdbm tells a reader's store by its own error code.
    if (result < 0 && gdbm_errno == GDBM_READER_CANT_STORE) errno = EPERM;
    if (result != 0) dbm_store_failed("odbm", result, key.dptr, key.dsize, false);
    dbm_return_iv(args, result);
}

void XS_Classictie_DELETE(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items != 2) Zarn_croak_xs_usage(cv, "db, key");
    SV* obj = args[0];
    DbmTieHandle* h = dbm_handle_arg(obj, PACKAGE, "DELETE");
    const datum key = datum_of(dbm_filter(obj, h, DBM_FILTER_STORE_KEY, args[1]));
    dbm_return_iv(args, old_dbm_delete(key));
}

void XS_Classictie_FIRSTKEY(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items != 1) Zarn_croak_xs_usage(cv, "db");
    SV* obj = args[0];
    DbmTieHandle* h = dbm_handle_arg(obj, PACKAGE, "FIRSTKEY");
    SV* result = result_of(firstkey());
    xs_return_one(args, dbm_filter(obj, h, DBM_FILTER_FETCH_KEY, result));
}

void XS_Classictie_NEXTKEY(CV* cv) {
    const XsArgs args = xs_begin();
    if (args.items != 2) Zarn_croak_xs_usage(cv, "db, key");
    SV* obj = args[0];
    DbmTieHandle* h = dbm_handle_arg(obj, PACKAGE, "NEXTKEY");
    const datum previous = datum_of(dbm_filter(obj, h, DBM_FILTER_STORE_KEY, args[1]));
    SV* result = result_of(nextkey(previous));
    xs_return_one(args, dbm_filter(obj, h, DBM_FILTER_FETCH_KEY, result));
}

void XS_Classictie_filter_fetch_key(CV* cv) { dbm_filter_accessor(cv, PACKAGE, DBM_FILTER_FETCH_KEY); }
void XS_Classictie_filter_store_key(CV* cv) { dbm_filter_accessor(cv, PACKAGE, DBM_FILTER_STORE_KEY); }
void XS_Classictie_filter_fetch_value(CV* cv) { dbm_filter_accessor(cv, PACKAGE, DBM_FILTER_FETCH_VALUE); }
void XS_Classictie_filter_store_value(CV* cv) { dbm_filter_accessor(cv, PACKAGE, DBM_FILTER_STORE_VALUE); }

constexpr XsSub SUBS[] = {
    {"Classictie::TIEHASH", XS_Classictie_TIEHASH},
    {"Classictie::DESTROY", XS_Classictie_DESTROY},
    {"Classictie::FETCH", XS_Classictie_FETCH},
    {"Classictie::STORE", XS_Classictie_STORE},
    {"Classictie::DELETE", XS_Classictie_DELETE},
    {"Classictie::FIRSTKEY", XS_Classictie_FIRSTKEY},
    {"Classictie::NEXTKEY", XS_Classictie_NEXTKEY},
    {"Classictie::filter_fetch_key", XS_Classictie_filter_fetch_key},
    {"Classictie::filter_store_key", XS_Classictie_filter_store_key},
    {"Classictie::filter_fetch_value", XS_Classictie_filter_fetch_value},
    {"Classictie::filter_store_value", XS_Classictie_filter_store_value},
};

}  // namespace

extern "C" void boot_Classictie(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install(SUBS, MODULE_FILE);
    xs_boot_end(args);
}
