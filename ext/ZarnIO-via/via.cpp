// ZarnIO::via: the "via" layer, which lets a class written in script code
// act as an I/O layer.  :via(Name) binds the class ZarnIO::via::Name when
// that package exists, else the class Name; each layer operation calls at
// most one method of the layer's object.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "zarn.h"
#include "xsub.h"

namespace {

constexpr char MODULE_VERSION[] = "0.09";
constexpr char PACKAGE[] = "ZarnIO::via";
constexpr char CLASS_PREFIX[] = "ZarnIO::via::";

// The cached method slots, in record order.
enum ViaMethod : int {
    M_PUSHED, M_POPPED, M_OPEN, M_FDOPEN, M_SYSOPEN, M_GETARG, M_FILENO, M_READ, M_WRITE, M_FILL,
    M_CLOSE, M_SEEK, M_TELL, M_UNREAD, M_FLUSH, M_SETLINEBUF, M_CLEARERR, M_ERROR, M_EOF, M_BINMODE,
    M_UTF8, M_COUNT
};

constexpr const char* METHOD_NAMES[M_COUNT] = {
    "PUSHED", "POPPED", "OPEN",  "FDOPEN", "SYSOPEN", "GETARG",     "FILENO",
    "READ",   "WRITE",  "FILL",  "CLOSE",  "SEEK",    "TELL",       "UNREAD",
    "FLUSH",  "SETLINEBUF", "CLEARERR", "ERROR", "EOF", "BINMODE", "UTF8",
};

// Method calls nested deeper than this (a layer's method reading its own
// handle, say) stop with an error instead of exhausting the native stack.
constexpr int MAX_METHOD_DEPTH = 50;
int S_method_depth = 0;

}  // namespace

// The layer record.  A method slot holds null (not looked up yet),
// VIA_NO_METHOD (the class has none) or the method's code.
struct zarnio_via_rec {
    ZarnIO_layer_rec base;
    HV* stash;     // the class
    SV* obj;       // the class name, or the object PUSHED or an open method returned (owned)
    SV* var;       // the fill buffer, or null
    SSize_t cnt;   // its bytes not yet consumed, counted from its end
    IO* io;        // the I/O body of the glob standing for the layer below
    SV* fh;        // a reference to that glob
    CV* methods[M_COUNT];
};
typedef struct zarnio_via_rec ZarnIOVia;
static_assert(sizeof(ZarnIOVia) == 240 && offsetof(ZarnIOVia, stash) == 24 &&
                  offsetof(ZarnIOVia, fh) == 64 && offsetof(ZarnIOVia, methods) == 72,
              "via layer record");

namespace {

CV* const VIA_NO_METHOD = reinterpret_cast<CV*>(~static_cast<uintptr_t>(0));

ZarnIOVia* S_self(ZarnIO* f) { return reinterpret_cast<ZarnIOVia*>(*f); }
bool S_can_read(ZarnIO* f) { return ((*f)->flags & ZARNIO_F_READABLE) != 0; }
bool S_has_below(ZarnIO* f) { return *ZarnIONext(f) != nullptr; }

SV* S_mortal_iv(IV v) { return Zarn_sv_2mortal(Zarn_newSViv(v)); }

// Replaces the layer's object by a value a method returned.
void S_take_object(ZarnIOVia* s, SV* result) {
    SV* old = s->obj;
    s->obj = Zarn_newSVsv(result);
    if (old) SvREFCNT_dec(old);
}

// Drops the fill buffer and whatever of it was not consumed.
void S_drop_fill_buffer(ZarnIOVia* s) {
    SV* var = s->var;
    s->var = nullptr;
    s->cnt = 0;
    if (var) SvREFCNT_dec(var);
}

// The glob standing for the layer below: a generated glob of the class's
// package, taken out of the package at once so that it is anonymous.
void S_make_below_glob(ZarnIOVia* s) {
    const char* pkg = HvNAME_get(s->stash);
    GV* gv = Zarn_newGVgen(pkg ? pkg : "main");
    s->fh = Zarn_newRV(reinterpret_cast<SV*>(gv));
    s->io = reinterpret_cast<IO*>(GvIOp(Zarn_gv_add_by_type(gv, SVt_PVIO)));
    Zarn_hv_delete(s->stash, GvNAME(gv), GvNAMELEN(gv), G_DISCARD);
}

}  // namespace

// ---------------------------------------------------------------- method calls

// Looks a method up in the class and caches the result in its slot.  The
// slot keeps a count on the code, so that a method redefined later cannot
// leave the handle calling freed code.
extern "C" CV* ZarnIOVia_fetchmethod(ZarnIOVia* s, const char* method, CV** save) {
    GV* gv = s->stash ? Zarn_gv_fetchmeth(s->stash, method, strlen(method), 0) : nullptr;
    CV* cv = gv && isGV_with_GP(gv) && GvCV(gv) ? GvCV(gv) : VIA_NO_METHOD;
    if (cv != VIA_NO_METHOD) SvREFCNT_inc(reinterpret_cast<SV*>(cv));
    *save = cv;
    return cv;
}

// Calls a method of the layer's object with the extra arguments (ending
// with null) and, when a layer lies below, the glob standing for it.
// Returns the method's result as a mortal (undef when it left none), or
// null when the class has no such method.
extern "C" SV* ZarnIOVia_method(ZarnIO* f, const char* method, CV** save, int flags, ...) {
    ZarnIOVia* s = S_self(f);
    CV* cv = *save ? *save : ZarnIOVia_fetchmethod(s, method, save);
    if (cv == VIA_NO_METHOD) return nullptr;

    Zarn_push_scope();
    Zarn_save_int(&S_method_depth);
    if (++S_method_depth > MAX_METHOD_DEPTH)
        Zarn_croak("Too deep nesting of via layer methods (in %s::%s)",
                   s->stash && HvNAME_get(s->stash) ? HvNAME_get(s->stash) : "?", method);
    save_tmps();
    push_stackinfo(ZARNSI_MAGIC);

    SV** sp = ZN_stack_sp;
    push_mark(sp);
    sp = stack_extend(sp, 1);
    *++sp = s->obj;
    va_list ap;
    va_start(ap, flags);
    while (SV* arg = va_arg(ap, SV*)) {
        sp = stack_extend(sp, 1);
        *++sp = arg;
    }
    va_end(ap);
    if (S_has_below(f)) {
        if (!s->fh) S_make_below_glob(s);
        IoIFP(s->io) = ZarnIONext(f);
        IoOFP(s->io) = ZarnIONext(f);
        sp = stack_extend(sp, 1);
        *++sp = s->fh;
    } else {
        ZarnIO_debug("No next\n");
    }
    ZN_stack_sp = sp;

    const ZarnIOl* self = *f;
    const I32 count = Zarn_call_sv(reinterpret_cast<SV*>(cv), flags);
    SV* result = count > 0 ? *ZN_stack_sp-- : &ZN_sv_undef;
    // The result outlives the method's temporaries.
    SvREFCNT_inc(result);
    pop_stackinfo();
    free_tmps();
    Zarn_pop_scope();
    Zarn_sv_2mortal(result);
    // A method that closed or popped its own handle has freed this record:
    // the operation that called it cannot go on.
    if (*f != self) Zarn_croak("A %s method removed its own via layer", method);
    return result;
}

namespace {

SV* S_call(ZarnIO* f, ViaMethod m, int flags = G_SCALAR) {
    return ZarnIOVia_method(f, METHOD_NAMES[m], &S_self(f)->methods[m], flags, static_cast<SV*>(nullptr));
}
SV* S_call(ZarnIO* f, ViaMethod m, SV* a) {
    return ZarnIOVia_method(f, METHOD_NAMES[m], &S_self(f)->methods[m], G_SCALAR, a, static_cast<SV*>(nullptr));
}
SV* S_call(ZarnIO* f, ViaMethod m, SV* a, SV* b) {
    return ZarnIOVia_method(f, METHOD_NAMES[m], &S_self(f)->methods[m], G_SCALAR, a, b,
                            static_cast<SV*>(nullptr));
}
SV* S_call(ZarnIO* f, ViaMethod m, SV* a, SV* b, SV* c) {
    return ZarnIOVia_method(f, METHOD_NAMES[m], &S_self(f)->methods[m], G_SCALAR, a, b, c,
                            static_cast<SV*>(nullptr));
}

// The class for a layer argument: ZarnIO::via::NAME when that package
// exists, else NAME.  Sets the record's stash and object; false when
// neither package exists.
bool S_find_class(ZarnIOVia* s, SV* arg) {
    STRLEN len;
    const char* name = SvPV(arg, len);
    SV* full = Zarn_sv_2mortal(Zarn_newSVpvn(CLASS_PREFIX, sizeof CLASS_PREFIX - 1));
    Zarn_sv_catpvn_flags(full, name, len, 0);
    // The record keeps a count on the class, which may be deleted while the
    // handle is open.
    if (HV* stash = Zarn_gv_stashpvn(SvPVX(full), static_cast<U32>(SvCUR(full)), 0)) {
        s->stash = reinterpret_cast<HV*>(SvREFCNT_inc(reinterpret_cast<SV*>(stash)));
        s->obj = Zarn_newSVsv(full);
        return true;
    }
    if (HV* stash = Zarn_gv_stashpvn(name, static_cast<U32>(len), 0)) {
        s->stash = reinterpret_cast<HV*>(SvREFCNT_inc(reinterpret_cast<SV*>(stash)));
        s->obj = Zarn_newSVsv(arg);
        return true;
    }
    Zarn_ck_warner(packWARN(WARN_LAYER), "Cannot find package '%.*s'", static_cast<int>(len), name);
    return false;
}

}  // namespace

// ---------------------------------------------------------------- layer operations

extern "C" IV ZarnIOVia_pushed(ZarnIO* f, const char* mode, SV* arg, const ZarnIO_layer_table* tab) {
    const IV code = ZarnIOBase_pushed(f, mode, nullptr, tab);
    if (code != 0) return code;
    ZarnIOVia* s = S_self(f);
    if (!arg || !SvOK(arg)) {
        Zarn_ck_warner(packWARN(WARN_LAYER), "No package specified");
        errno = EINVAL;
        return -1;
    }
    if (!S_find_class(s, arg)) {
        errno = ENOSYS;
        return -1;
    }
    char modebuf[8];
    if (!mode) mode = ZarnIO_modestr(f, modebuf);
    SV* result = S_call(f, M_PUSHED, Zarn_sv_2mortal(Zarn_newSVpv(mode, 0)));
    if (!result) {
        errno = ENOSYS;
        return -1;
    }
    if (Zarn_sv_isobject(result)) {
        S_take_object(s, result);
    } else if (const IV status = SvIV(result)) {
        return status;
    }
    const bool below_utf8 = S_has_below(f) && ((*ZarnIONext(f))->flags & ZARNIO_F_UTF8);
    SV* utf8 = S_call(f, M_UTF8, S_mortal_iv(below_utf8 ? 1 : 0));
    if (utf8 && Zarn_sv_true(utf8))
        (*f)->flags |= ZARNIO_F_UTF8;
    else
        (*f)->flags &= ~ZARNIO_F_UTF8;
    if (ZarnIOVia_fetchmethod(s, METHOD_NAMES[M_FILL], &s->methods[M_FILL]) != VIA_NO_METHOD)
        (*f)->flags |= ZARNIO_F_FAST_GETS;
    else
        (*f)->flags &= ~ZARNIO_F_FAST_GETS;
    return 0;
}

extern "C" IV ZarnIOVia_popped(ZarnIO* f) {
    ZarnIOVia* s = S_self(f);
    S_call(f, M_POPPED, G_VOID);
    S_drop_fill_buffer(s);
    if (s->io) {
        IoIFP(s->io) = nullptr;
        IoOFP(s->io) = nullptr;
    }
    SV* fh = s->fh;
    s->fh = nullptr;
    s->io = nullptr;
    if (fh) SvREFCNT_dec(fh);
    SV* obj = s->obj;
    s->obj = nullptr;
    if (obj) SvREFCNT_dec(obj);
    for (CV*& slot : s->methods) {
        CV* cv = slot;
        slot = nullptr;
        if (cv && cv != VIA_NO_METHOD) SvREFCNT_dec(reinterpret_cast<SV*>(cv));
    }
    HV* stash = s->stash;
    s->stash = nullptr;
    if (stash) SvREFCNT_dec(reinterpret_cast<SV*>(stash));
    return 0;
}

namespace {

// Opens the stream below the via layer with the nearest lower layer of the
// list that can open, then pushes the list's layers between the two.
ZarnIO* S_open_below(ZarnIO* f, ZarnIO_list* layers, IV n, const char* mode, int fd, int imode, int perm,
                     int narg, SV** args) {
    for (IV m = n - 1; m >= 0; --m) {
        const ZarnIO_layer_table* tab = ZarnIO_layer_fetch(layers, m, nullptr);
        if (!tab || !tab->Open) continue;
        ZarnIO* below = tab->Open(tab, layers, m, mode, fd, imode, perm, ZarnIONext(f), narg, args);
        if (!below) {
            ZarnIO_debug("Open fail %s => %p->%p\n", tab->name, static_cast<void*>(f),
                         static_cast<void*>(*ZarnIONext(f)));
            ZarnIO_pop(f);
            return nullptr;
        }
        ZarnIO_debug("Opened with %s => %p->%p\n", tab->name, static_cast<void*>(f),
                     static_cast<void*>(*ZarnIONext(f)));
        if (m + 1 < n && ZarnIO_apply_layera(ZarnIONext(f), mode, layers, m + 1, n) != 0) {
            Zarn_ZarnIO_close(f);
            return nullptr;
        }
        return f;
    }
    ZarnIO_debug("Nothing to open with");
    ZarnIO_pop(f);
    return nullptr;
}

}  // namespace

extern "C" ZarnIO* ZarnIOVia_open(const ZarnIO_layer_table* self, ZarnIO_list* layers, IV n, const char* mode,
                                  int fd, int imode, int perm, ZarnIO* f, int narg, SV** args) {
    if (!f) f = ZarnIO_allocate();
    if (!f || !ZarnIO_push(f, self, mode, ZarnIO_arg_fetch(layers, n))) return nullptr;
    SV* result = nullptr;
    if (fd >= 0) {
        result = S_call(f, M_FDOPEN, S_mortal_iv(fd));
    } else if (narg > 0) {
        if (mode && *mode == '#')
            result = S_call(f, M_SYSOPEN, args[0], S_mortal_iv(imode), S_mortal_iv(perm));
        else
            result = S_call(f, M_OPEN, args[0]);
    }
    if (!result) return S_open_below(f, layers, n, mode, fd, imode, perm, narg, args);
    if (Zarn_sv_isobject(result)) {
        S_take_object(S_self(f), result);
        return f;
    }
    if (Zarn_sv_true(result)) return f;
    // A refused open leaves nothing of this layer behind.
    ZarnIO_pop(f);
    return nullptr;
}

extern "C" IV ZarnIOVia_binmode(ZarnIO* f) {
    SV* result = S_call(f, M_BINMODE);
    if (result && SvOK(result)) return SvIV(result);
    ZarnIO_pop(f);
    return 0;
}

extern "C" SV* ZarnIOVia_getarg(ZarnIO* f, void*, int) {
    SV* result = S_call(f, M_GETARG);
    return result ? Zarn_newSVsv(result) : nullptr;
}

extern "C" int ZarnIOVia_fileno(ZarnIO* f) {
    SV* result = S_call(f, M_FILENO);
    return result ? static_cast<int>(SvIV(result)) : Zarn_ZarnIO_fileno(ZarnIONext(f));
}

extern "C" ZarnIO* ZarnIOVia_dup(ZarnIO* f, ZarnIO* o, void* param, int flags) {
    return ZarnIOBase_dup(f, o, param, flags);
}

extern "C" SSize_t ZarnIOVia_read(ZarnIO* f, void* vbuf, Size_t count) {
    if (!S_can_read(f)) return 0;
    if ((*f)->flags & ZARNIO_F_FAST_GETS) return ZarnIOBase_read(f, vbuf, count);
    SV* buffer = Zarn_sv_2mortal(Zarn_newSV(count));
    SV* result = S_call(f, M_READ, buffer, S_mortal_iv(static_cast<IV>(count)));
    if (!result) return 0;
    const IV reported = SvIV(result);
    if (reported < 0) {
        (*f)->flags |= ZARNIO_F_IN_ERROR;
        errno = EIO;
        return -1;
    }
    // The method's count is trusted no further than the room it was given
    // and the bytes it really put into the buffer.
    STRLEN have = 0;
    const char* bytes = SvOK(buffer) ? SvPV(buffer, have) : "";
    Size_t take = static_cast<Size_t>(reported);
    if (take > count) take = count;
    if (take > have) take = have;
    memcpy(vbuf, bytes, take);
    return static_cast<SSize_t>(take);
}

extern "C" SSize_t ZarnIOVia_unread(ZarnIO* f, const void* vbuf, Size_t count) {
    SV* result = S_call(f, M_UNREAD, Zarn_sv_2mortal(Zarn_newSVpvn(static_cast<const char*>(vbuf), count)));
    if (!result) return ZarnIOBase_unread(f, vbuf, count);
    const IV taken = SvIV(result);
    if (taken < 0) return -1;
    return static_cast<UV>(taken) > count ? static_cast<SSize_t>(count) : static_cast<SSize_t>(taken);
}

extern "C" SSize_t ZarnIOVia_write(ZarnIO* f, const void* vbuf, Size_t count) {
    if (!((*f)->flags & ZARNIO_F_WRITABLE)) return 0;
    // The bytes are released as soon as the call is over, also by a die.
    Zarn_push_scope();
    SV* bytes = Zarn_newSVpvn(static_cast<const char*>(vbuf), count);
    Zarn_save_freesv(bytes);
    SV* result = S_call(f, M_WRITE, bytes);
    Zarn_pop_scope();
    // A failed write marks the handle, so that print reports the failure.
    const IV written = result ? SvIV(result) : -1;
    if (written < 0) {
        (*f)->flags |= ZARNIO_F_IN_ERROR;
        return -1;
    }
    // No more accepted than offered: a larger count would make the layer
    // above skip past the end of its buffer.
    return static_cast<UV>(written) > count ? static_cast<SSize_t>(count) : static_cast<SSize_t>(written);
}

extern "C" IV ZarnIOVia_seek(ZarnIO* f, Off_t offset, int whence) {
    SV* result = S_call(f, M_SEEK, S_mortal_iv(offset), S_mortal_iv(whence));
    if (!result) return -1;
    const IV code = SvIV(result);
    // Bytes read ahead of the old position are not what follows the new one.
    if (code == 0) S_drop_fill_buffer(S_self(f));
    return code;
}

extern "C" Off_t ZarnIOVia_tell(ZarnIO* f) {
    SV* result = S_call(f, M_TELL);
    if (!result) return -1;
    if (SvNOK(result) && !SvIOK(result)) {
        const NV pos = std::trunc(SvNV(result));
        // Only a position that fits an offset is one.
        if (!(pos >= -9223372036854775808.0 && pos < 9223372036854775808.0)) return -1;
        return static_cast<Off_t>(pos);
    }
    return static_cast<Off_t>(SvIV(result));
}

extern "C" IV ZarnIOVia_close(ZarnIO* f) {
    IV code = ZarnIOBase_close(f);
    SV* result = S_call(f, M_CLOSE);
    if (result) {
        if (const IV status = SvIV(result)) code = status;
    }
    (*f)->flags &= ~(ZARNIO_F_WRITE_BUFFERED | ZARNIO_F_READ_BUFFERED);
    return code;
}

extern "C" IV ZarnIOVia_flush(ZarnIO* f) {
    // Unread bytes of the fill buffer stay: every handle is flushed before
    // a command runs or the process forks, and dropping them then would
    // lose input.
    SV* result = S_call(f, M_FLUSH);
    return result ? SvIV(result) : 0;
}

extern "C" IV ZarnIOVia_fill(ZarnIO* f) {
    if (!S_can_read(f)) return -1;
    SV* result = S_call(f, M_FILL);
    ZarnIOVia* s = S_self(f);
    S_drop_fill_buffer(s);
    if (result && SvOK(result)) {
        STRLEN len;
        const char* bytes = SvPV(result, len);
        s->var = Zarn_newSVpvn(bytes, len);
        s->cnt = static_cast<SSize_t>(len);
        return 0;
    }
    (*f)->flags |= ZARNIO_F_AT_EOF;
    return -1;
}

extern "C" IV ZarnIOVia_eof(ZarnIO* f) {
    SV* result = S_call(f, M_EOF);
    return result ? SvIV(result) : ZarnIOBase_eof(f);
}

extern "C" IV ZarnIOVia_error(ZarnIO* f) {
    SV* result = S_call(f, M_ERROR);
    return result ? SvIV(result) : ZarnIOBase_error(f);
}

extern "C" void ZarnIOVia_clearerr(ZarnIO* f) {
    S_call(f, M_CLEARERR, G_VOID);
    ZarnIOBase_clearerr(f);
}

extern "C" void ZarnIOVia_setlinebuf(ZarnIO* f) {
    S_call(f, M_SETLINEBUF, G_VOID);
    ZarnIOBase_setlinebuf(f);
}

namespace {
// The fill buffer when the handle can read and has one.
SV* S_fill_buffer(ZarnIO* f) { return S_can_read(f) ? S_self(f)->var : nullptr; }
}  // namespace

extern "C" U8* ZarnIOVia_get_base(ZarnIO* f) {
    SV* var = S_fill_buffer(f);
    return var ? reinterpret_cast<U8*>(SvPVX(var)) : nullptr;
}

extern "C" Size_t ZarnIOVia_bufsiz(ZarnIO* f) {
    SV* var = S_fill_buffer(f);
    return var ? SvCUR(var) : 0;
}

extern "C" U8* ZarnIOVia_get_ptr(ZarnIO* f) {
    SV* var = S_fill_buffer(f);
    if (!var) return nullptr;
    return reinterpret_cast<U8*>(SvPVX(var) + SvCUR(var) - S_self(f)->cnt);
}

extern "C" SSize_t ZarnIOVia_get_cnt(ZarnIO* f) { return S_fill_buffer(f) ? S_self(f)->cnt : 0; }

extern "C" void ZarnIOVia_set_ptrcnt(ZarnIO* f, U8*, SSize_t cnt) {
    ZarnIOVia* s = S_self(f);
    // The unread count always lies within the fill buffer.
    const SSize_t len = s->var ? static_cast<SSize_t>(SvCUR(s->var)) : 0;
    s->cnt = cnt < 0 ? 0 : cnt > len ? len : cnt;
}

// ---------------------------------------------------------------- the table

namespace {
constexpr ZarnIO_layer_table S_table() {
    ZarnIO_layer_table t{};
    t.fsize = sizeof(ZarnIO_layer_table);
    t.name = "via";
    t.size = sizeof(ZarnIOVia);
    t.kind = ZARNIO_KIND_BUFFERED | ZARNIO_KIND_POP_AT_DESTRUCT;
    t.Pushed = ZarnIOVia_pushed;
    t.Popped = ZarnIOVia_popped;
    t.Open = ZarnIOVia_open;
    t.Binmode = ZarnIOVia_binmode;
    t.Getarg = ZarnIOVia_getarg;
    t.Fileno = ZarnIOVia_fileno;
    t.Dup = ZarnIOVia_dup;
    t.Read = ZarnIOVia_read;
    t.Unread = ZarnIOVia_unread;
    t.Write = ZarnIOVia_write;
    t.Seek = ZarnIOVia_seek;
    t.Tell = ZarnIOVia_tell;
    t.Close = ZarnIOVia_close;
    t.Flush = ZarnIOVia_flush;
    t.Fill = ZarnIOVia_fill;
    t.Eof = ZarnIOVia_eof;
    t.Error = ZarnIOVia_error;
    t.Clearerr = ZarnIOVia_clearerr;
    t.Setlinebuf = ZarnIOVia_setlinebuf;
    t.Get_base = ZarnIOVia_get_base;
    t.Get_bufsiz = ZarnIOVia_bufsiz;
    t.Get_ptr = ZarnIOVia_get_ptr;
    t.Get_cnt = ZarnIOVia_get_cnt;
    t.Set_ptrcnt = ZarnIOVia_set_ptrcnt;
    return t;
}
}  // namespace

// The layer table, under its own name for code that looks it up.
extern "C" constinit const ZarnIO_layer_table ZarnIO_object = S_table();
static_assert(sizeof(ZarnIO_layer_table) == 224, "layer table size");

extern "C" void boot_ZarnIO__via(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    ZarnIO_define_layer(&ZarnIO_object);
    xs_boot_end(args);
}
