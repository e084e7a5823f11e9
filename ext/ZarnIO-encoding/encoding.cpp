// ZarnIO::encoding: the "encoding" layer.  :encoding(NAME) converts between
// the bytes of the layer below, in the named encoding, and the UTF-8 text
// the layers above see, through the encoding objects of the Encode module.
// It is a buffered layer whose buffer lies inside a string value: reading
// decodes a buffer's worth of bytes from below into it, flushing encodes
// what was written into it.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "zarn.h"
#include "xsub.h"

namespace {

constexpr char MODULE_VERSION[] = "0.12";
constexpr char PACKAGE[] = "ZarnIO::encoding";
constexpr Size_t LAYER_BUFFER_SIZE = 1024;
constexpr int NEEDS_LINES = 0x1;
constexpr IV CHECK_LEAVE_SRC = 0x8;
constexpr IV CHECK_ZARNQQ = 0x100;

}  // namespace

// The layer record: the buffering layer's record, then the layer's values.
struct zarnio_encode_rec {
    ZarnIOBuf base;      // its buffer always lies inside text_buffer
    SV* text_buffer;     // the buffer's UTF-8 text
    SV* raw_pending;     // bytes from below awaiting decoding (at times an alias of below's buffer)
    SV* encoding_object;
    SV* check_value;     // the check argument of every decode and encode call
    int flags;           // NEEDS_LINES
    int encode_running;  // 1 while Flush's encode call runs
};
typedef struct zarnio_encode_rec ZarnIOEncode;
static_assert(sizeof(ZarnIOEncode) == sizeof(ZarnIOBuf) + 4 * sizeof(SV*) + 2 * sizeof(int) &&
                  offsetof(ZarnIOEncode, text_buffer) == sizeof(ZarnIOBuf),
              "encoding layer record");

namespace {

ZarnIOEncode* S_self(ZarnIO* f) { return reinterpret_cast<ZarnIOEncode*>(*f); }
U32& S_flags(ZarnIO* f) { return (*f)->flags; }

// ---------------------------------------------------------------- method calls
// Every call into script code runs on a stack segment of its own, inside a
// scope with its own temporaries floor.
void S_enter_frame() {
    Zarn_push_scope();
    save_tmps();
    push_stackinfo(ZARNSI_MAGIC);
}

void S_leave_frame() {
    pop_stackinfo();
    free_tmps();
    Zarn_pop_scope();
}

// Pushes a mark and the arguments (ending with null).
void S_push_args(SV* first, SV* second = nullptr, SV* third = nullptr) {
    SV** sp = ZN_stack_sp;
    push_mark(sp);
    for (SV* arg : {first, second, third}) {
        if (!arg) break;
        sp = stack_extend(sp, 1);
        *++sp = arg;
    }
    ZN_stack_sp = sp;
}

// Calls a method in scalar context; the one result, or null when the call
// left none or several (the results are taken off the stack either way).
SV* S_call_method(const char* method, I32 flags, SV* obj, SV* a = nullptr, SV* b = nullptr) {
    S_push_args(obj, a, b);
    const I32 count = Zarn_call_method(method, flags);
    SV* result = count == 1 ? *ZN_stack_sp : nullptr;
    ZN_stack_sp -= count > 0 ? count : 0;
    return result;
}

bool S_eval_failed() {
    SV* err = ZN_errgv ? GvSV(ZN_errgv) : nullptr;
    return err && Zarn_sv_true(err);
}

// The check value a new layer takes: $ZarnIO::encoding::fallback without
// LEAVE_SRC.  The layer learns what the codec left unconverted only from
// the codec shortening its source, so with that bit reading would decode
// the same bytes again and flushing would write the same text again.  A
// callback (which implies LEAVE_SRC) cannot serve here: ZARNQQ stands in.
SV* S_layer_check_value() {
    SV* fallback = Zarn_get_sv("ZarnIO::encoding::fallback", GV_ADD | GV_ADDMULTI);
    if (SvROK(fallback)) return Zarn_newSViv(CHECK_ZARNQQ);
    if (!SvOK(fallback)) return Zarn_newSViv(0);
    const IV check = SvIV(fallback);
    if (check & CHECK_LEAVE_SRC) return Zarn_newSViv(check & ~CHECK_LEAVE_SRC);
    return Zarn_newSVsv(fallback);
}

// The layer argument for messages: the name, or an empty string.
SV* S_name_arg(SV* arg) { return arg ? arg : Zarn_sv_2mortal(Zarn_newSVpvn("", 0)); }

// A buffer position outside the buffer: the record is corrupt.
void S_check_position(const ZarnIOEncode* e) {
    const U8* start = e->base.buf;
    const U8* limit = start + SvLEN(e->text_buffer);
    if (e->base.ptr < start || e->base.ptr > limit) {
        Zarn_warn(" ptr %p(%p)%p", static_cast<const void*>(start), static_cast<const void*>(e->base.ptr),
                  static_cast<const void*>(limit));
        std::abort();
    }
}

// Points the buffer at the start of text_buffer's string, keeping the
// position and end at their offsets.
void S_resync_buffer(ZarnIOEncode* e) {
    const Size_t ptr_off = e->base.ptr ? static_cast<Size_t>(e->base.ptr - e->base.buf) : 0;
    const Size_t end_off = e->base.end ? static_cast<Size_t>(e->base.end - e->base.buf) : 0;
    e->base.buf = reinterpret_cast<U8*>(SvPVX(e->text_buffer));
    e->base.ptr = e->base.buf + ptr_off;
    e->base.end = e->base.buf + end_off;
}

// Makes raw_pending an alias of `len` bytes at `at` (no string of its own).
void S_alias_pending(SV* pending, U8* at, STRLEN len) {
    if (SvLEN(pending) && SvPVX(pending)) Zarn_safesysfree(SvPVX(pending));
    SvPVX(pending) = reinterpret_cast<char*>(at);
    SvLEN(pending) = 0;
    SvCUR(pending) = len;
    SvOK_off_flags(pending);
    SvPOK_on(pending);
}

// The bytes left below after taking `use` of `avail`.
SSize_t S_rest(SSize_t avail, SSize_t use) { return avail > use ? avail - use : 0; }

// Gives raw_pending a string of its own holding its current bytes.
void S_own_pending(SV* pending) {
    if (SvLEN(pending)) return;
    const STRLEN len = SvCUR(pending);
    char* own = static_cast<char*>(Zarn_safesysmalloc(len + 1));
    if (len) memcpy(own, SvPVX(pending), len);
    own[len] = '\0';
    SvPVX(pending) = own;
    SvLEN(pending) = len + 1;
}

}  // namespace

// ---------------------------------------------------------------- layer operations

extern "C" IV ZarnIOEncode_pushed(ZarnIO* f, const char* mode, SV* arg, const ZarnIO_layer_table* tab) {
    ZarnIOEncode* e = S_self(f);
    IV code = ZarnIOBuf_pushed(f, mode, nullptr, tab);
    SV* name = S_name_arg(arg);
    S_enter_frame();
    S_push_args(name);
    const I32 count = Zarn_call_pv("Encode::find_encoding", G_SCALAR);
    if (count != 1) Zarn_croak("Encode::find_encoding did not return a value");
    SV* found = *ZN_stack_sp--;
    // A layer pushed again (a reopen) lets go of its earlier object.
    e->flags &= ~NEEDS_LINES;
    if (SV* old = e->encoding_object) {
        e->encoding_object = nullptr;
        SvREFCNT_dec(old);
    }
    if (!SvROK(found) || !SvOBJECT(SvRV(found))) {
        e->encoding_object = nullptr;
        if (Zarn_ckwarn_d(packWARN(WARN_IO))) Zarn_warner(packWARN(WARN_IO), "Cannot find encoding \"%-p\"", name);
        errno = EINVAL;
        code = -1;
    } else {
        SV* renewed = S_call_method("renew", G_SCALAR | G_EVAL, found);
        if (renewed && !S_eval_failed()) {
            found = renewed;
        } else if (Zarn_ckwarn_d(packWARN(WARN_IO))) {
            Zarn_warner(packWARN(WARN_IO), "\"%-p\" does not support renew method", name);
        }
        e->encoding_object = Zarn_newSVsv(found);
        SV* lines = S_call_method("needs_lines", G_SCALAR | G_EVAL, e->encoding_object);
        if (lines && !S_eval_failed()) {
            if (Zarn_sv_true(lines)) e->flags |= NEEDS_LINES;
        } else if (Zarn_ckwarn_d(packWARN(WARN_IO))) {
            Zarn_warner(packWARN(WARN_IO), "\"%-p\" does not support needs_lines", name);
        }
        S_flags(f) |= ZARNIO_F_UTF8;
    }
    if (e->check_value) SvREFCNT_dec(e->check_value);
    e->check_value = S_layer_check_value();
    e->encode_running = 0;
    S_leave_frame();
    return code;
}

extern "C" IV ZarnIOEncode_popped(ZarnIO* f) {
    ZarnIOEncode* e = S_self(f);
    SV** fields[] = {&e->encoding_object, &e->text_buffer, &e->raw_pending, &e->check_value};
    for (SV** field : fields) {
        SV* value = *field;
        *field = nullptr;
        if (value) SvREFCNT_dec(value);
    }
    // The buffer lay inside text_buffer.
    e->base.buf = e->base.ptr = e->base.end = nullptr;
    return 0;
}

extern "C" SV* ZarnIOEncode_getarg(ZarnIO* f, void*, int) {
    ZarnIOEncode* e = S_self(f);
    if (!e->encoding_object) return &ZN_sv_undef;
    S_enter_frame();
    SV* name = S_call_method("name", G_SCALAR, e->encoding_object);
    SV* result = name ? Zarn_newSVsv(name) : &ZN_sv_undef;
    S_leave_frame();
    return result;
}

extern "C" ZarnIO* ZarnIOEncode_dup(ZarnIO* f, ZarnIO* o, void* param, int flags) {
    f = ZarnIOBase_dup(f, o, param, flags);
    if (!f) return nullptr;
    ZarnIOEncode* fe = S_self(f);
    ZarnIOEncode* oe = S_self(o);
    if (oe->encoding_object) {
        SV* old = fe->encoding_object;
        fe->encoding_object = ZarnIO_sv_dup(oe->encoding_object, param);
        if (old) SvREFCNT_dec(old);
    }
    return f;
}

extern "C" U8* ZarnIOEncode_get_base(ZarnIO* f) {
    ZarnIOEncode* e = S_self(f);
    if (!e->base.bufsiz) e->base.bufsiz = LAYER_BUFFER_SIZE;
    if (!e->text_buffer) {
        e->text_buffer = Zarn_newSV(e->base.bufsiz);
        Zarn_sv_setpvn(e->text_buffer, "", 0);
    }
    if (e->base.buf != reinterpret_cast<U8*>(SvPVX(e->text_buffer))) {
        // A position left from a buffer elsewhere would be meaningless.
        if (e->base.ptr && !e->base.buf) e->base.ptr = nullptr;
        if (e->base.end && !e->base.buf) e->base.end = nullptr;
    }
    if (!e->base.ptr) e->base.ptr = reinterpret_cast<U8*>(SvPVX(e->text_buffer));
    if (!e->base.end) e->base.end = e->base.ptr;
    if (!e->base.buf) e->base.buf = reinterpret_cast<U8*>(SvPVX(e->text_buffer));
    S_check_position(e);
    if (SvLEN(e->text_buffer) < e->base.bufsiz) {
        Zarn_sv_grow(e->text_buffer, e->base.bufsiz);
        S_resync_buffer(e);
        S_check_position(e);
    }
    return e->base.buf;
}

namespace {

// Makes sure the buffer exists and lies in text_buffer, before the
// buffering layer's operations touch it.
void S_ensure_base(ZarnIO* f) {
    if (!S_self(f)->base.buf) ZarnIOEncode_get_base(f);
}

}  // namespace

extern "C" SSize_t ZarnIOEncode_unread(ZarnIO* f, const void* vbuf, Size_t count) {
    S_ensure_base(f);
    return ZarnIOBuf_unread(f, vbuf, count);
}

extern "C" IV ZarnIOEncode_flush(ZarnIO* f) {
    ZarnIOEncode* e = S_self(f);
    IV code = 0;
    if (!e->text_buffer) return 0;
    ZarnIO* below = ZarnIONext(f);
    if ((S_flags(f) & ZARNIO_F_WRITE_BUFFERED) && e->base.ptr > e->base.buf) {
        if (e->encode_running) return 0;
        S_enter_frame();
        SvCUR(e->text_buffer) = static_cast<STRLEN>(e->base.ptr - e->base.buf);
        SvUTF8_on(e->text_buffer);
        // The text now belongs to the codec: when it croaks, the text it
        // refused is not offered again by every later flush and close.
        e->base.ptr = e->base.buf;
        Zarn_save_int(&e->encode_running);
        e->encode_running = 1;
        SV* bytes = S_call_method("encode", G_SCALAR, e->encoding_object, e->text_buffer, e->check_value);
        e->encode_running = 0;
        if (!bytes) Zarn_croak("panic: encode did not return a value");
        STRLEN len = 0;
        const char* s = SvPV(bytes, len);
        if (Zarn_ZarnIO_write(below, s, len) < static_cast<SSize_t>(len)) code = -1;
        S_leave_frame();
        if (Zarn_ZarnIO_flush(below) != 0) code = -1;
        // The codec may have moved the string while shortening it.
        e->base.buf = reinterpret_cast<U8*>(SvPVX(e->text_buffer));
        if (SvCUR(e->text_buffer) >= e->base.bufsiz) {
            // A codec that keeps a whole buffer (or more) back would leave
            // no room for the next write: its text is dropped, the handle
            // reports an error.
            SvCUR(e->text_buffer) = 0;
            S_flags(f) |= ZARNIO_F_IN_ERROR;
            code = -1;
        } else if (SvCUR(e->text_buffer)) {
            // Text the codec left (a cut-off character) waits for the rest.
            e->base.ptr = e->base.buf + SvCUR(e->text_buffer);
            e->base.end = e->base.ptr;
            return code;
        }
    } else if (S_flags(f) & ZARNIO_F_READ_BUFFERED) {
        if (e->raw_pending && SvCUR(e->raw_pending)) {
            const STRLEN len = SvCUR(e->raw_pending);
            if (Zarn_ZarnIO_unread(below, SvPVX(e->raw_pending), len) < static_cast<SSize_t>(len)) code = -1;
            SvCUR(e->raw_pending) = 0;
        }
        if (e->base.ptr < e->base.end) {
            if (e->encode_running) return 0;
            S_enter_frame();
            // The unread text, lent to the codec without a copy.
            SV* text = Zarn_sv_2mortal(Zarn_newSV(0));
            Zarn_sv_upgrade(text, SVt_PV);
            SvPVX(text) = reinterpret_cast<char*>(e->base.ptr);
            SvCUR(text) = static_cast<STRLEN>(e->base.end - e->base.ptr);
            SvLEN(text) = 0;
            SvPOK_on(text);
            SvUTF8_on(text);
            Zarn_save_int(&e->encode_running);
            e->encode_running = 1;
            SV* bytes = S_call_method("encode", G_SCALAR, e->encoding_object, text, e->check_value);
            e->encode_running = 0;
            if (!bytes) Zarn_croak("panic: encode did not return a value");
            STRLEN len = 0;
            const char* s = SvPV(bytes, len);
            if (Zarn_ZarnIO_unread(below, s, len) < static_cast<SSize_t>(len)) code = -1;
            S_leave_frame();
        }
    }
    e->base.ptr = e->base.end = e->base.buf;
    S_flags(f) &= ~(ZARNIO_F_READ_BUFFERED | ZARNIO_F_WRITE_BUFFERED);
    return code;
}

extern "C" IV ZarnIOEncode_fill(ZarnIO* f) {
    ZarnIOEncode* e = S_self(f);
    if (Zarn_ZarnIO_flush(f) != 0) return -1;
    if (!e->encoding_object) {
        S_flags(f) |= ZARNIO_F_IN_ERROR;
        return -1;
    }
    ZarnIO* below = ZarnIONext(f);
    if (!ZarnIO_fast_gets(below)) {
        char mode[8];
        if (!ZarnIO_push(below, &ZarnIO_zarnio, ZarnIO_modestr(f, mode), &ZN_sv_undef))
            Zarn_croak("panic: cannot push :zarnio for %p", static_cast<void*>(f));
    }
    S_enter_frame();
    IV code = -1;
    SSize_t avail = 0;
    for (;;) {
        avail = Zarn_ZarnIO_get_cnt(below);
        if (avail <= 0) {
            avail = Zarn_ZarnIO_fill(below);
            if (avail == 0)
                avail = Zarn_ZarnIO_get_cnt(below);
            else if (!Zarn_ZarnIO_error(below) && Zarn_ZarnIO_eof(below))
                avail = 0;
        }
        if (avail <= 0 && !(e->flags & NEEDS_LINES)) break;
        U8* ptr = Zarn_ZarnIO_get_ptr(below);
        SSize_t use = avail > 0 ? avail : 0;
        e->base.ptr = e->base.end = nullptr;
        ZarnIOEncode_get_base(f);
        if (!e->raw_pending) e->raw_pending = Zarn_newSVpvn("", 0);
        SV* pending = e->raw_pending;
        if (e->flags & NEEDS_LINES) {
            SSize_t line = use;
            while (line > 0 && ptr[line - 1] != '\n') --line;
            if (line > 0) {
                use = line;
            } else if (avail > 0) {
                // No whole line yet: keep the bytes and read on.
                S_own_pending(pending);
                Zarn_sv_catpvn_flags(pending, reinterpret_cast<char*>(ptr), static_cast<STRLEN>(use), 0);
                Zarn_ZarnIO_set_ptrcnt(below, ptr + use, 0);
                continue;
            } else if (SvCUR(pending) == 0) {
                break;
            }
        }
        const STRLEN held = SvCUR(pending);
        if (held > 0) {
            const Size_t total = held + static_cast<Size_t>(use);
            if (total > e->base.bufsiz) {
                if (e->flags & NEEDS_LINES) {
                    e->base.bufsiz = total;
                    ZarnIOEncode_get_base(f);
                } else {
                    // Never below nothing, however much is pending.
                    use = held < e->base.bufsiz ? static_cast<SSize_t>(e->base.bufsiz - held) : 0;
                }
            }
            S_own_pending(pending);
            Zarn_sv_catpvn_flags(pending, reinterpret_cast<char*>(ptr), static_cast<STRLEN>(use), 0);
        } else {
            if (static_cast<Size_t>(use) > e->base.bufsiz) {
                if (e->flags & NEEDS_LINES) {
                    e->base.bufsiz = static_cast<Size_t>(use);
                    ZarnIOEncode_get_base(f);
                } else {
                    use = static_cast<SSize_t>(e->base.bufsiz);
                }
            }
            S_alias_pending(pending, ptr, static_cast<STRLEN>(use));
        }
        SvUTF8_off(pending);
        SV* decoded = S_call_method("decode", G_SCALAR, e->encoding_object, pending, e->check_value);
        if (!decoded) Zarn_croak("panic: decode did not return a value");
        STRLEN len = 0;
        const char* text = SvPOK(decoded) ? Zarn_sv_2pvutf8(decoded, &len) : nullptr;
        // The codec shortened pending to the bytes it left unconverted.
        const STRLEN left = SvCUR(pending);
        if (text && len > 0) {
            Zarn_sv_setpvn(e->text_buffer, text, len);
            SvUTF8_on(e->text_buffer);
            e->base.buf = e->base.ptr = reinterpret_cast<U8*>(SvPVX(e->text_buffer));
            e->base.end = e->base.buf + len;
            S_flags(f) |= ZARNIO_F_READ_BUFFERED;
            if (left <= static_cast<STRLEN>(use)) {
                // What was left of this pass's bytes stays below.
                use -= static_cast<SSize_t>(left);
                Zarn_ZarnIO_set_ptrcnt(below, ptr + use, S_rest(avail, use));
                SvCUR(pending) = 0;
            } else {
                // More left than this pass took: keep it pending.
                S_own_pending(pending);
                Zarn_ZarnIO_set_ptrcnt(below, ptr + use, S_rest(avail, use));
            }
            code = 0;
            break;
        }
        // Nothing decoded: keep the bytes pending and read on, unless no new
        // byte came in, when the codec will never get further.
        S_own_pending(pending);
        Zarn_ZarnIO_set_ptrcnt(below, ptr + use, S_rest(avail, use));
        if (use == 0 && avail > 0) {
            S_flags(f) |= ZARNIO_F_IN_ERROR;
            errno = EILSEQ;
            S_leave_frame();
            return -1;
        }
        if (use == 0 && avail <= 0) break;
    }
    if (code != 0) S_flags(f) |= avail == 0 ? ZARNIO_F_AT_EOF : ZARNIO_F_IN_ERROR;
    S_leave_frame();
    return code;
}

extern "C" SSize_t ZarnIOEncode_write(ZarnIO* f, const void* vbuf, Size_t count) {
    ZarnIOEncode* e = S_self(f);
    S_ensure_base(f);
    if (!(e->flags & NEEDS_LINES)) return ZarnIOBuf_write(f, vbuf, count);
    const U8* p = static_cast<const U8*>(vbuf);
    const U8* const end = p + count;
    SSize_t done = 0;
    while (p < end) {
        const U8* nl = static_cast<const U8*>(memchr(p, '\n', static_cast<size_t>(end - p)));
        const U8* stop = nl ? nl + 1 : end;
        const SSize_t want = stop - p;
        const SSize_t put = ZarnIOBuf_write(f, p, static_cast<Size_t>(want));
        if (put < want) {
            if (put > 0) done += put;
            break;
        }
        done += put;
        p = stop;
        if (nl && Zarn_ZarnIO_flush(f) != 0) break;
    }
    return done;
}

extern "C" Off_t ZarnIOEncode_tell(ZarnIO* f) {
    ZarnIOEncode* e = S_self(f);
    Zarn_ZarnIO_flush(f);
    if (e->text_buffer && e->base.buf && e->base.ptr > e->base.buf) Zarn_croak("Cannot tell at partial character");
    return Zarn_ZarnIO_tell(ZarnIONext(f));
}

extern "C" IV ZarnIOEncode_close(ZarnIO* f) {
    ZarnIOEncode* e = S_self(f);
    if (S_flags(f) & ZARNIO_F_READ_BUFFERED) {
        // Nothing read ahead goes back to the layer below.
        if (e->raw_pending) SvCUR(e->raw_pending) = 0;
        e->base.ptr = e->base.end = e->base.buf;
    }
    const IV code = ZarnIOBase_close(f);
    bool partial = false;
    if (e->text_buffer) {
        partial = e->base.buf && e->base.ptr > e->base.buf;
        SV* text = e->text_buffer;
        e->text_buffer = nullptr;
        SvREFCNT_dec(text);
        e->base.buf = e->base.ptr = e->base.end = nullptr;
    }
    S_flags(f) &= ~(ZARNIO_F_READ_BUFFERED | ZARNIO_F_WRITE_BUFFERED);
    // The record is released first, so that closing again does not croak again.
    if (partial) Zarn_croak("Close with partial character");
    return code;
}

extern "C" const ZarnIO_layer_table ZarnIO_encode = {
    sizeof(ZarnIO_layer_table),
    "encoding",
    sizeof(ZarnIOEncode),
    ZARNIO_KIND_BUFFERED | ZARNIO_KIND_POP_AT_DESTRUCT,
    ZarnIOEncode_pushed,
    ZarnIOEncode_popped,
    ZarnIOBuf_open,
    nullptr,  // Binmode: binmode pops the layer
    ZarnIOEncode_getarg,
    ZarnIOBase_fileno,
    ZarnIOEncode_dup,
    ZarnIOBuf_read,
    ZarnIOEncode_unread,
    ZarnIOEncode_write,
    ZarnIOBuf_seek,
    ZarnIOEncode_tell,
    ZarnIOEncode_close,
    ZarnIOEncode_flush,
    ZarnIOEncode_fill,
    ZarnIOBase_eof,
    ZarnIOBase_error,
    ZarnIOBase_clearerr,
    ZarnIOBase_setlinebuf,
    ZarnIOEncode_get_base,
    ZarnIOBuf_bufsiz,
    ZarnIOBuf_get_ptr,
    ZarnIOBuf_get_cnt,
    ZarnIOBuf_set_ptrcnt,
};

extern "C" void boot_ZarnIO__encoding(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    SV* fallback = Zarn_get_sv("ZarnIO::encoding::fallback", GV_ADD | GV_ADDMULTI);
    push_stackinfo(ZARNSI_MAGIC);
    if (!Zarn_get_cvn_flags("Encode::ZARNQQ", 14, 0)) {
        Zarn_push_scope();
        Zarn_load_module(LOAD_MODULE_NOIMPORT, Zarn_newSVpvn("Encode", 6), nullptr);
        Zarn_pop_scope();
    }
    SV** sp = ZN_stack_sp;
    push_mark(sp);
    const I32 count = Zarn_call_pv("Encode::ZARNQQ", G_SCALAR);
    if (count != 1) Zarn_croak("%s did not return a value", "Encode::ZARNQQ");
    Zarn_sv_setsv(fallback, *ZN_stack_sp--);
    ZarnIO_define_layer(&ZarnIO_encode);
    pop_stackinfo();
    xs_boot_end(args);
}
