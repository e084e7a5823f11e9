// ZarnIO::scalar: the "scalar" layer, which makes a scalar variable act as
// a file.  The handle reads and writes the variable's own string (its
// bytes, whatever its UTF-8 flag says); the string's length is the end of
// the file and the layer keeps only the position.
#include <cerrno>
#include <climits>
#include <cstring>

#include "zarn.h"
#include "xsub.h"

namespace {

constexpr char MODULE_VERSION[] = "0.08";
constexpr char PACKAGE[] = "ZarnIO::scalar";

// Duplication flags of Getarg.
constexpr int DUP_CLONE = 0x1;  // thread cloning
constexpr int DUP_COPY = 0x2;   // descriptor duplication: a copy of the value

}  // namespace

// The layer record: the head, the bound scalar (one count owned) and the
// byte position in its string.
struct zarnio_scalar_rec {
    ZarnIO_layer_rec base;
    SV* var;
    Off_t posn;
};
typedef struct zarnio_scalar_rec ZarnIOScalar;
static_assert(sizeof(ZarnIOScalar) == 40 && offsetof(ZarnIOScalar, var) == 24 &&
                  offsetof(ZarnIOScalar, posn) == 32,
              "scalar layer record");

namespace {

ZarnIOScalar* S_self(ZarnIO* f) { return reinterpret_cast<ZarnIOScalar*>(*f); }
bool S_can_read(ZarnIO* f) { return ((*f)->flags & ZARNIO_F_READABLE) != 0; }

// True for a value the layer can bind: a scalar, not an aggregate, code, a
// glob or a compiled pattern itself (copies of those held in a scalar are
// turned into strings).
bool S_bindable(SV* sv) {
    if (SvTYPE(sv) >= SVt_PVAV) return false;
    if (isGV_with_GP(sv) || SvTYPE(sv) == SVt_REGEXP) return SvFAKE(sv);
    return true;
}

// A read-only value whose bytes may not change.  A shared key string is
// read-only only in form: it gets a private copy before a change.
bool S_frozen(SV* sv) {
    if (!SvREADONLY(sv)) return false;
    const svtype type = SvTYPE(sv);
    return !(SvFAKE(sv) && type >= SVt_PV && type <= SVt_PVMG);
}

// The bytes of the bound scalar as the file's content, without magic.  A
// value that is no longer a plain string (a number, a reference, a glob
// assigned to it) is turned into its string form first, when it may
// change; an undefined or unconvertible value reads as empty.
const char* S_bytes(SV* var, STRLEN& len) {
    len = 0;
    if (!S_bindable(var)) return "";
    if (SvPOKp(var) && !SvROK(var) && !isGV_with_GP(var) && SvTYPE(var) != SVt_REGEXP && SvPVX(var)) {
        len = SvCUR(var);
        return SvPVX(var);
    }
    if (!SvOK(var) || S_frozen(var)) return "";
    return Zarn_sv_pvn_force_flags(var, &len, 0);
}

// Makes the bound scalar's string a private, changeable buffer (an
// undefined value becomes an empty string).  False for a value that may not
// change.
bool S_make_changeable(SV* var) {
    if (!S_bindable(var) || S_frozen(var)) return false;
    if (SvOK(var) || isGV_with_GP(var)) {
        STRLEN len;
        Zarn_sv_pvn_force_flags(var, &len, 0);
        return true;
    }
    if (SvTYPE(var) < SVt_PV) Zarn_sv_upgrade(var, SVt_PV);
    Zarn_sv_grow(var, 1);
    SvCUR(var) = 0;
    SvPVX(var)[0] = '\0';
    SvPOK_on(var);
    return true;
}

// After a write the value is a string and nothing else: cached numbers
// no longer describe it.
void S_string_only(SV* var) {
    SvFLAGS(var) &= ~(SVf_IOK | SVp_IOK | SVf_NOK | SVp_NOK | SVf_IVisUV);
    SvPOK_on(var);
}

// Binds the scalar named by arg: the referent of a reference, the global
// of that name for a string, a new empty string without one.  Null, with
// errno set, when it cannot be bound.
SV* S_bind(const char* mode, SV* arg) {
    if (arg && SvROK(arg)) {
        SV* var = SvRV(arg);
        if (!S_bindable(var)) {
            errno = EINVAL;
            return nullptr;
        }
        if (S_frozen(var) && mode && *mode != 'r') {
            Zarn_ck_warner(packWARN(WARN_LAYER), "%s", ZN_no_modify);
            errno = EINVAL;
            return nullptr;
        }
        SvREFCNT_inc(var);
        // A copy of a shared key string gets bytes of its own.
        if (SvREADONLY(var) && !S_frozen(var)) Zarn_sv_force_normal_flags(var, 0);
        SvGETMAGIC(var);
        if (SvOK(var) && !(SvPOK(var) && !SvROK(var))) {
            STRLEN len;
            if (S_frozen(var))
                Zarn_sv_2pv_flags(var, &len, 0);
            else
                Zarn_sv_pvn_force_flags(var, &len, 0);
        }
        return var;
    }
    if (arg && SvOK(arg)) {
        STRLEN len;
        const char* name = SvPV(arg, len);
        SV* var = SvREFCNT_inc(Zarn_get_sv(name, GV_ADD | GV_ADDMULTI));
        if (!S_bindable(var)) {
            SvREFCNT_dec(var);
            errno = EINVAL;
            return nullptr;
        }
        return var;
    }
    return Zarn_newSVpvn("", 0);
}

// Runs the bound scalar's get-magic.  The magic (a tied FETCH) may close
// this very handle: the scalar is kept alive meanwhile, and false says the
// layer is gone and the operation must stop.
bool S_get_magic(ZarnIO* f) {
    SV* var = S_self(f)->var;
    if (!SvGMAGICAL(var)) return true;
    const ZarnIOl* self = *f;
    Zarn_sv_2mortal(SvREFCNT_inc(var));
    Zarn_mg_get(var);
    if (*f == self) return true;
    errno = EBADF;
    return false;
}

// The scalar's length, or 0 for a value that reads as empty.
STRLEN S_length(SV* var) {
    STRLEN len;
    S_bytes(var, len);
    return len;
}

}  // namespace

// ---------------------------------------------------------------- layer operations

extern "C" IV ZarnIOScalar_pushed(ZarnIO* f, const char* mode, SV* arg, const ZarnIO_layer_table* tab) {
    SV* var = S_bind(mode, arg);
    if (!var) return -1;
    ZarnIOScalar* s = S_self(f);
    s->var = var;
    if (SvTYPE(var) < SVt_PV) Zarn_sv_upgrade(var, SVt_PV);
    const IV code = ZarnIOBase_pushed(f, mode, nullptr, tab);
    if (!SvOK(var) || ((*f)->flags & ZARNIO_F_TRUNCATE)) {
        // A read-only value is only ever bound for reading: an undefined
        // one (the shared undef among them) is left as it is.
        if (!S_frozen(var) && SvPVX(var)) {
            SvCUR(var) = 0;
            SvPVX(var)[0] = '\0';
        }
    }
    s->posn = ((*f)->flags & ZARNIO_F_APPEND) ? static_cast<Off_t>(S_length(var)) : 0;
    SvSETMAGIC(var);
    return code;
}

extern "C" IV ZarnIOScalar_popped(ZarnIO* f) {
    ZarnIOScalar* s = S_self(f);
    SV* var = s->var;
    s->var = nullptr;
    if (var) SvREFCNT_dec(var);
    return 0;
}

extern "C" ZarnIO* ZarnIOScalar_open(const ZarnIO_layer_table* self, ZarnIO_list* layers, IV n,
                                     const char* mode, int, int, int, ZarnIO* f, int narg, SV** args) {
    SV* arg = narg > 0 ? args[0] : ZarnIO_arg_fetch(layers, n);
    if (!arg || !(SvROK(arg) || SvPOK(arg))) {
        errno = EINVAL;
        return nullptr;
    }
    if (!f) f = ZarnIO_allocate();
    if (!f) return nullptr;
    f = ZarnIO_push(f, self, mode, arg);
    if (f) (*f)->flags |= ZARNIO_F_LAYER_OPEN;
    return f;
}

extern "C" SV* ZarnIOScalar_arg(ZarnIO* f, void* param, int flags) {
    SV* var = S_self(f)->var;
    if (!var) return nullptr;
    if (flags & DUP_CLONE) return Zarn_newRV_noinc(ZarnIO_sv_dup(var, param));
    if (flags & DUP_COPY) return Zarn_newRV_noinc(Zarn_newSVsv(var));
    return Zarn_newRV(var);
}

extern "C" int ZarnIOScalar_fileno(ZarnIO*) { return -1; }

extern "C" ZarnIO* ZarnIOScalar_dup(ZarnIO* f, ZarnIO* o, void* param, int flags) {
    f = ZarnIOBase_dup(f, o, param, flags);
    if (f) S_self(f)->posn = S_self(o)->posn;
    return f;
}

extern "C" SSize_t ZarnIOScalar_read(ZarnIO* f, void* vbuf, Size_t count) {
    if (!S_can_read(f)) {
        (*f)->flags |= ZARNIO_F_IN_ERROR;
        errno = EBADF;
        return 0;
    }
    if (!S_get_magic(f)) return -1;
    ZarnIOScalar* s = S_self(f);
    SV* var = s->var;
    STRLEN len;
    const char* bytes = S_bytes(var, len);
    if (s->posn < 0 || static_cast<UV>(s->posn) >= len) return 0;
    const STRLEN at = static_cast<STRLEN>(s->posn);
    const STRLEN take = count < len - at ? count : len - at;
    memcpy(vbuf, bytes + at, take);
    s->posn += static_cast<Off_t>(take);
    return static_cast<SSize_t>(take);
}

extern "C" SSize_t ZarnIOScalar_write(ZarnIO* f, const void* vbuf, Size_t count) {
    if (!((*f)->flags & ZARNIO_F_WRITABLE)) return 0;
    if (!S_get_magic(f)) return -1;
    ZarnIOScalar* s = S_self(f);
    SV* var = s->var;
    if (!S_make_changeable(var)) {
        // A read-only value opened for update ("r+") keeps its bytes.
        Zarn_ck_warner(packWARN(WARN_LAYER), "%s", ZN_no_modify);
        (*f)->flags |= ZARNIO_F_IN_ERROR;
        errno = EBADF;
        return -1;
    }
    // Nothing written changes nothing, not even past the end.
    if (count == 0) return 0;
    const STRLEN old_len = SvCUR(var);
    const STRLEN at = ((*f)->flags & ZARNIO_F_APPEND) || s->posn < 0 ? old_len : static_cast<STRLEN>(s->posn);
    if (count > static_cast<Size_t>(SSIZE_MAX) - 1 || at > static_cast<STRLEN>(SSIZE_MAX) - 1 - count) {
        (*f)->flags |= ZARNIO_F_IN_ERROR;
        errno = EFBIG;
        return -1;
    }
    const STRLEN end = at + count;
    char* buf = Zarn_sv_grow(var, (end > old_len ? end : old_len) + 1);
    // The gap left by a position past the end reads as zero bytes.
    if (at > old_len) memset(buf + old_len, 0, at - old_len);
    memmove(buf + at, vbuf, count);
    if (end > old_len) {
        SvCUR(var) = end;
        buf[end] = '\0';
    }
    s->posn = static_cast<Off_t>(end);
    S_string_only(var);
    SvSETMAGIC(var);
    return static_cast<SSize_t>(count);
}

extern "C" IV ZarnIOScalar_seek(ZarnIO* f, Off_t offset, int whence) {
    if (!S_get_magic(f)) return -1;
    ZarnIOScalar* s = S_self(f);
    SV* var = s->var;
    Off_t base = s->posn;
    if (whence == SEEK_SET) base = 0;
    if (whence == SEEK_END) base = static_cast<Off_t>(S_length(var));
    Off_t target = s->posn;
    if ((whence == SEEK_SET || whence == SEEK_CUR || whence == SEEK_END) &&
        __builtin_add_overflow(base, offset, &target))
        target = -1;
    if (target < 0) {
        // The position stays where it was.
        Zarn_ck_warner(packWARN(WARN_LAYER), "Offset outside string");
        errno = EINVAL;
        return -1;
    }
    // A seek is no write: the bytes of a gap past the end are zeroed when a
    // write fills it.  A value that may not change is not touched.
    if (!S_frozen(var) && !SvPOK(var)) S_make_changeable(var);
    s->posn = target;
    return 0;
}

extern "C" Off_t ZarnIOScalar_tell(ZarnIO* f) { return S_self(f)->posn; }

extern "C" IV ZarnIOScalar_close(ZarnIO* f) {
    const IV code = ZarnIOBase_close(f);
    (*f)->flags &= ~(ZARNIO_F_WRITE_BUFFERED | ZARNIO_F_READ_BUFFERED);
    return code;
}

extern "C" IV ZarnIOScalar_flush(ZarnIO*) { return 0; }
extern "C" IV ZarnIOScalar_fill(ZarnIO*) { return -1; }

extern "C" U8* ZarnIOScalar_get_base(ZarnIO* f) {
    if (!S_can_read(f) || !S_get_magic(f)) return nullptr;
    STRLEN len;
    return reinterpret_cast<U8*>(const_cast<char*>(S_bytes(S_self(f)->var, len)));
}

extern "C" Size_t ZarnIOScalar_bufsiz(ZarnIO* f) {
    if (!S_can_read(f) || !S_get_magic(f)) return 0;
    return S_length(S_self(f)->var);
}

extern "C" U8* ZarnIOScalar_get_ptr(ZarnIO* f) {
    if (!S_can_read(f)) return nullptr;
    ZarnIOScalar* s = S_self(f);
    STRLEN len;
    const char* bytes = S_bytes(s->var, len);
    const STRLEN at = s->posn <= 0 ? 0 : static_cast<UV>(s->posn) < len ? static_cast<STRLEN>(s->posn) : len;
    return reinterpret_cast<U8*>(const_cast<char*>(bytes + at));
}

extern "C" SSize_t ZarnIOScalar_get_cnt(ZarnIO* f) {
    if (!S_can_read(f)) return 0;
    ZarnIOScalar* s = S_self(f);
    const STRLEN len = S_length(s->var);
    if (s->posn < 0 || static_cast<UV>(s->posn) >= len) return 0;
    return static_cast<SSize_t>(len - static_cast<STRLEN>(s->posn));
}

extern "C" void ZarnIOScalar_set_ptrcnt(ZarnIO* f, U8*, SSize_t cnt) {
    ZarnIOScalar* s = S_self(f);
    const Off_t len = static_cast<Off_t>(S_length(s->var));
    // A count larger than the string would put the position before its start.
    s->posn = cnt > len ? 0 : len - cnt;
}

// ---------------------------------------------------------------- the table

namespace {
constexpr ZarnIO_layer_table S_table() {
    ZarnIO_layer_table t{};
    t.fsize = sizeof(ZarnIO_layer_table);
    t.name = "scalar";
    t.size = sizeof(ZarnIOScalar);
    t.kind = ZARNIO_KIND_RAW_OK | ZARNIO_KIND_BUFFERED;
    t.Pushed = ZarnIOScalar_pushed;
    t.Popped = ZarnIOScalar_popped;
    t.Open = ZarnIOScalar_open;
    t.Binmode = ZarnIOBase_binmode;
    t.Getarg = ZarnIOScalar_arg;
    t.Fileno = ZarnIOScalar_fileno;
    t.Dup = ZarnIOScalar_dup;
    t.Read = ZarnIOScalar_read;
    t.Unread = nullptr;
    t.Write = ZarnIOScalar_write;
    t.Seek = ZarnIOScalar_seek;
    t.Tell = ZarnIOScalar_tell;
    t.Close = ZarnIOScalar_close;
    t.Flush = ZarnIOScalar_flush;
    t.Fill = ZarnIOScalar_fill;
    t.Eof = ZarnIOBase_eof;
    t.Error = ZarnIOBase_error;
    t.Clearerr = ZarnIOBase_clearerr;
    t.Setlinebuf = ZarnIOBase_setlinebuf;
    t.Get_base = ZarnIOScalar_get_base;
    t.Get_bufsiz = ZarnIOScalar_bufsiz;
    t.Get_ptr = ZarnIOScalar_get_ptr;
    t.Get_cnt = ZarnIOScalar_get_cnt;
    t.Set_ptrcnt = ZarnIOScalar_set_ptrcnt;
    return t;
}
}  // namespace

// The layer table, under its own name for code that looks it up.
extern "C" constinit const ZarnIO_layer_table ZarnIO_scalar = S_table();
static_assert(sizeof(ZarnIO_layer_table) == 224, "layer table size");

extern "C" void boot_ZarnIO__scalar(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    ZarnIO_define_layer(&ZarnIO_scalar);
    xs_boot_end(args);
}
