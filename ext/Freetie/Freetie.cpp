// Freetie: hashes tied to gdbm databases.
#include <gdbm.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "zarn.h"
#include "xsub.h"
#include "xs_name_lookup.h"
#include "xs_dbm_tie.h"

namespace {

constexpr char MODULE_FILE[] = "Freetie.c";
constexpr char MODULE_VERSION[] = "1.1";
constexpr char PACKAGE[] = "Freetie";

// The names of the constant sub, grouped by length.
#ifdef GDBM_OPENMASK
#define FREETIE_OPENMASK xs_iv_constant("GDBM_OPENMASK", GDBM_OPENMASK)
#else
#define FREETIE_OPENMASK xs_undefined_constant("GDBM_OPENMASK")
#endif
constexpr XsNamedConstant NAME_ROWS[] = {
    xs_iv_constant("GDBM_FAST", GDBM_FAST),
    xs_iv_constant("GDBM_SYNC", GDBM_SYNC),
    xs_iv_constant("GDBM_NEWDB", GDBM_NEWDB),
    xs_iv_constant("GDBM_NOLOCK", GDBM_NOLOCK),
    xs_iv_constant("GDBM_INSERT", GDBM_INSERT),
    xs_iv_constant("GDBM_READER", GDBM_READER),
    xs_iv_constant("GDBM_WRITER", GDBM_WRITER),
    xs_iv_constant("GDBM_REPLACE", GDBM_REPLACE),
    xs_iv_constant("GDBM_WRCREAT", GDBM_WRCREAT),
    xs_iv_constant("GDBM_CENTFREE", GDBM_CENTFREE),
    xs_iv_constant("GDBM_FASTMODE", GDBM_FASTMODE),
    FREETIE_OPENMASK,
    xs_iv_constant("GDBM_SYNCMODE", GDBM_SYNCMODE),
    xs_iv_constant("GDBM_CACHESIZE", GDBM_CACHESIZE),
    xs_iv_constant("GDBM_COALESCEBLKS", GDBM_COALESCEBLKS),
};
#undef FREETIE_OPENMASK
constexpr XsNameTable<std::size(NAME_ROWS)> NAMES(NAME_ROWS);

// ---------------------------------------------------------------- fatal errors
// gdbm reports a fatal error to one handler with the message alone.  The
// handler given to TIEHASH is kept per database, and every call into gdbm
// names the database it works on, so the handler finds the right one.
std::unordered_map<GDBM_FILE, SV*>& fatal_handlers() {
    static auto* handlers = new std::unordered_map<GDBM_FILE, SV*>;
    return *handlers;
}

SV* active_handler = nullptr;  // of the gdbm call running, or null: croak

// Makes the handler of `db` (or `handler`) the active one while it lives.
class FatalScope {
public:
    explicit FatalScope(GDBM_FILE db) : saved_(active_handler) {
        auto it = fatal_handlers().find(db);
        active_handler = it == fatal_handlers().end() ? nullptr : it->second;
    }
    explicit FatalScope(SV* handler) : saved_(active_handler) { active_handler = handler; }
    ~FatalScope() { active_handler = saved_; }
    FatalScope(const FatalScope&) = delete;
    FatalScope& operator=(const FatalScope&) = delete;

private:
    SV* saved_;
};

// A croak from here unwinds through gdbm's own frames: the database may be
// left half updated, as after any fatal error of the library.
void fatal_error(const char* message) {
    SV* handler = active_handler;
    if (!handler) Zarn_croak("%s", message);
    SV** sp = ZN_stack_sp;
    push_mark(sp);
    sp = stack_extend(sp, 1);
    *++sp = Zarn_sv_2mortal(Zarn_newSVpv(message, 0));
    ZN_stack_sp = sp;
    Zarn_call_sv(handler, G_DISCARD);
}

// ---------------------------------------------------------------- methods
GDBM_FILE db_of(DbmTieHandle* h) { return static_cast<GDBM_FILE>(h->db); }

// The gdbm database, as the shared method frames see it.
struct Tie : DbmDatumTie<datum, PACKAGE> {
    static constexpr const char* store_usage = "db, key, value, flags = GDBM_REPLACE";
    static constexpr int replace_flag = GDBM_REPLACE;
    static constexpr const char* store_what = "gdbm";
    static constexpr bool key_counted = true;

    // The handle of a method that needs the database open.
    static DbmTieHandle* handle_arg(SV* obj, const char* method) {
        DbmTieHandle* h = dbm_handle_arg(obj, PACKAGE, method);
        if (!h->db) Zarn_croak("%s::%s: the database is closed", PACKAGE, method);
        return h;
    }

    // The result of a datum gdbm handed over: copied, then released.
    static SV* result_of(datum d) {
        SV* result = DbmDatumTie::result_of(d);
        std::free(d.dptr);
        return result;
    }
};

void close_db(DbmTieHandle* h) {
    GDBM_FILE db = db_of(h);
    h->db = nullptr;
    {
        FatalScope scope(db);
        gdbm_close(db);
    }
    auto it = fatal_handlers().find(db);
    if (it != fatal_handlers().end()) {
        Zarn_sv_free(it->second);
        fatal_handlers().erase(it);
    }
}

void XS_Freetie_constant(CV*) { xs_name_constant_reply(NAMES, PACKAGE); }

void XS_Freetie_TIEHASH(CV*) {
    const XsArgs args = xs_begin();
    STRLEN len = 0;
    const char* dbtype = SvPV(args[0], len);
    const char* name = SvPV(args[1], len);
    const auto read_write = static_cast<int32_t>(SvIV(args[2]));
    const auto mode = static_cast<int32_t>(SvIV(args[3]));
    SV* handler = args.items > 4 ? Zarn_newSVsv(args[4]) : nullptr;
    GDBM_FILE db = nullptr;
    {
        FatalScope scope(handler);
        db = gdbm_open(name, 0, read_write, mode, fatal_error);
    }
    DbmTieHandle* h = nullptr;
    if (db) {
        if (handler) fatal_handlers()[db] = handler;
        h = dbm_new_handle(db);
    } else if (handler) {
        Zarn_sv_free(handler);
    }
    xs_return_one(args, dbm_new_object(dbtype, h));
}

void XS_Freetie_close(CV*) {
    const XsArgs args = xs_begin();
    DbmTieHandle* h = dbm_handle_arg(args[0], PACKAGE, "close");
    if (h->db) close_db(h);
    xs_return_empty(args);
}

void XS_Freetie_DESTROY(CV*) { dbm_destroy_method<Tie>(close_db); }

void XS_Freetie_FETCH(CV*) {
    dbm_fetch_method<Tie>([](DbmTieHandle* h, datum key) {
        FatalScope scope(db_of(h));
        return gdbm_fetch(db_of(h), key);
    });
}

void XS_Freetie_STORE(CV*) {
    dbm_store_method<Tie>([](DbmTieHandle* h, datum key, datum value, int flags) {
        int result;
        {
            FatalScope scope(db_of(h));
            result = gdbm_store(db_of(h), key, value, flags);
        }
        // gdbm tells a reader's store by its own error code.
        if (result < 0 && gdbm_errno == GDBM_READER_CANT_STORE) errno = EPERM;
        return result;
    });
}

void XS_Freetie_DELETE(CV*) {
    dbm_key_iv_method<Tie>("DELETE", [](DbmTieHandle* h, datum key) {
        FatalScope scope(db_of(h));
        return gdbm_delete(db_of(h), key);
    });
}

void XS_Freetie_EXISTS(CV*) {
    dbm_key_iv_method<Tie>("EXISTS", [](DbmTieHandle* h, datum key) {
        FatalScope scope(db_of(h));
        return gdbm_exists(db_of(h), key);
    });
}

void XS_Freetie_FIRSTKEY(CV*) {
    dbm_walk_method<Tie>("FIRSTKEY", [](DbmTieHandle* h) {
        FatalScope scope(db_of(h));
        return gdbm_firstkey(db_of(h));
    });
}

void XS_Freetie_NEXTKEY(CV*) {
    dbm_nextkey_method<Tie>([](DbmTieHandle* h, datum previous) {
        FatalScope scope(db_of(h));
        return gdbm_nextkey(db_of(h), previous);
    });
}

void XS_Freetie_reorganize(CV*) {
    const XsArgs args = xs_begin();
    DbmTieHandle* h = Tie::handle_arg(args[0], "reorganize");
    FatalScope scope(db_of(h));
    dbm_return_iv(args, gdbm_reorganize(db_of(h)));
}

void XS_Freetie_sync(CV*) {
    const XsArgs args = xs_begin();
    DbmTieHandle* h = Tie::handle_arg(args[0], "sync");
    {
        FatalScope scope(db_of(h));
        gdbm_sync(db_of(h));
    }
    xs_return_empty(args);
}

// The option value lies at the start of a buffer larger than any option
// gdbm reads or writes, so that an option length that does not match the
// int given cannot make gdbm reach past it.
void XS_Freetie_setopt(CV*) {
    const XsArgs args = xs_begin();
    DbmTieHandle* h = Tie::handle_arg(args[0], "setopt");
    const auto optflag = static_cast<int32_t>(SvIV(args[1]));
    const auto optval = static_cast<int32_t>(SvIV(args[2]));
    const auto optlen = static_cast<int32_t>(SvIV(args[3]));
    alignas(16) unsigned char buffer[64] = {};
    std::memcpy(buffer, &optval, sizeof optval);
    int result = -1;
    if (optlen < 0 || static_cast<size_t>(optlen) > sizeof buffer) {
        errno = EINVAL;
    } else {
        FatalScope scope(db_of(h));
        result = gdbm_setopt(db_of(h), optflag, buffer, optlen);
    }
    dbm_return_iv(args, result);
}


constexpr XsSub SUBS[] = {
    {"Freetie::constant", XS_Freetie_constant, nullptr, {1, 1, "sv"}},
    {"Freetie::TIEHASH", XS_Freetie_TIEHASH, nullptr,
     {4, 5, "dbtype, name, read_write, mode, fatal_func = (FATALFUNC)croak"}},
    {"Freetie::close", XS_Freetie_close, nullptr, {1, 1, "db"}},
    {"Freetie::DESTROY", XS_Freetie_DESTROY, nullptr, {1, 1, "db"}},
    {"Freetie::FETCH", XS_Freetie_FETCH, nullptr, {2, 2, "db, key"}},
    {"Freetie::STORE", XS_Freetie_STORE, nullptr, {3, 4, Tie::store_usage}},
    {"Freetie::DELETE", XS_Freetie_DELETE, nullptr, {2, 2, "db, key"}},
    {"Freetie::FIRSTKEY", XS_Freetie_FIRSTKEY, nullptr, {1, 1, "db"}},
    {"Freetie::NEXTKEY", XS_Freetie_NEXTKEY, nullptr, {2, 2, "db, key"}},
    {"Freetie::reorganize", XS_Freetie_reorganize, nullptr, {1, 1, "db"}},
    {"Freetie::sync", XS_Freetie_sync, nullptr, {1, 1, "db"}},
    {"Freetie::EXISTS", XS_Freetie_EXISTS, nullptr, {2, 2, "db, key"}},
    {"Freetie::setopt", XS_Freetie_setopt, nullptr, {4, 4, "db, optflag, optval, optlen"}},
    {"Freetie::filter_fetch_key", dbm_filter_xsub<Tie, DBM_FILTER_FETCH_KEY>, nullptr, {2, 2, "db, code"}},
    {"Freetie::filter_store_key", dbm_filter_xsub<Tie, DBM_FILTER_STORE_KEY>, nullptr, {2, 2, "db, code"}},
    {"Freetie::filter_fetch_value", dbm_filter_xsub<Tie, DBM_FILTER_FETCH_VALUE>, nullptr, {2, 2, "db, code"}},
    {"Freetie::filter_store_value", dbm_filter_xsub<Tie, DBM_FILTER_STORE_VALUE>, nullptr, {2, 2, "db, code"}},
};

}  // namespace

static_assert(NAMES.sound());

extern "C" void boot_Freetie(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<SUBS>(MODULE_FILE);
    xs_boot_end(args);
}
