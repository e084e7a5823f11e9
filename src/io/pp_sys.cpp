// The operators on whole file handles: open, close, pipe, fileno, umask,
// binmode, select (default output handle and descriptor wait), getc,
// printf, sysopen, eof, tell, seek and sysseek.  Every one of them hands a
// tied handle to the tie object's method first.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/doio_internal.h"
#include "value/av.h"
#include "value/hv.h"
#include "value/sv_format.h"
#include "value/taint.h"
#include "value/utf8.h"
#include "base/util.h"
#include "base/util_rt.h"

using namespace handles;

namespace {

inline SV* S_pop(SV**& sp) { return *sp--; }

// The stack may move when it is extended, so sp is replaced by what stack_extend returns before
// anything is written. Storing ZN_stack_sp here also drops whatever the caller popped through its
// local copy of the pointer.
inline OP* S_push_at(SV** sp, SV* sv) {
    sp = stack_extend(sp, 1);
    *++sp = sv;
    ZN_stack_sp = sp;
    return ZN_op->next;
}

inline OP* S_push_bool(SV** sp, bool yes) { return S_push_at(sp, yes ? &ZN_sv_yes : &ZN_sv_no); }
inline OP* S_push_undef(SV** sp) { return S_push_at(sp, &ZN_sv_undef); }

// Hands an operator whose operands were popped to the tie object's method.
inline OP* S_tied(SV** sp, IO* io, MAGIC* mg, const char* method, I32 gimme,
                  std::initializer_list<SV*> args = {}) {
    // Read before the call, so the operator that follows does not depend on where ZN_op points
    // once the method has run.
    OP* next = ZN_op->next;
    tied_call(sp, io, mg, method, gimme, args.begin(), static_cast<int>(args.size()));
    return next;
}

// Hands a list operator (operands above the mark, the handle at mark[1]
// when it was given) to the tie object's method; without a handle operand
// the items are shifted up to make room for the object.
OP* S_tied_list(I32 markix, bool handle_given, IO* io, MAGIC* mg, const char* method) {
    // Works from a mark index, not a pointer, because the stack can move. With two items and no
    // handle, mark[1] and mark[2] shift to mark[2] and mark[3], leaving mark[1] for the object.
    // With a handle given, the object simply replaces it and nothing moves.
    OP* next = ZN_op->next;
    SV** sp = ZN_stack_sp;
    SV** mark = ZN_stack_base + markix;
    if (!handle_given) {
        const SSize_t items = sp - mark;
        sp = stack_extend(sp, 1);
        // Extending may have moved the stack, so mark is worked out again from the index before
        // the items are shifted; the old pointer could refer to freed memory.
        mark = ZN_stack_base + markix;
        memmove(mark + 2, mark + 1, static_cast<size_t>(items) * sizeof(SV*));
        ++sp;
    }
    mark[1] = tie_object(io, mg);
    ZN_stack_sp = sp;
    tied_call_at(mark, method, G_SCALAR);
    return next;
}

// Puts "-" into the glob's scalar, making the scalar first when the glob has none. Pp_eof uses it
// after opening "-", so that the name on show matches the input being read.
void S_set_argv_dash(GV* gv) {
    if (!GvSV(gv)) Zarn_gv_add_by_type(gv, SVt_NULL);
    Zarn_sv_setpvn(GvSV(gv), "-", 1);
    set_magic(GvSV(gv));
}

}  // namespace

// ================================================================ open, close, pipe
extern "C" OP* Zarn_pp_open(void) {
    // Operands lie above the mark: the handle at mark[1], then optionally the mode or path at
    // mark[2], then further arguments from mark[3]. The mark is kept as an index so that the stack
    // position can be rebuilt after the open.
    const I32 markix = pop_mark();
    SV** mark = ZN_stack_base + markix;
    SV** sp = ZN_stack_sp;
    GV* gv = mark < sp ? sv_glob(mark[1]) : nullptr;
    if (!gv) Zarn_croak("Can't use an undefined value as %s reference", "filehandle");
    if (IO* io = glob_io(gv)) {
        // The untaint flag belongs to what the handle had open before, so it is cleared before a
        // new open and does not carry over to the next file.
        IoFLAGS(io) &= static_cast<U8>(~IOf_UNTAINT);
        if (IoDIRP(io) && !(IoFLAGS(io) & IOf_FAKE_DIRP))
            Zarn_ck_warner_d(packWARN2(WARN_IO, WARN_DEPRECATED), "Opening dirhandle %s also as a file",
                             GvNAME(glob_egv(gv)));
        if (MAGIC* mg = io_tied(io)) {
            OP* next = ZN_op->next;
            // The object takes the handle's place and the other operands stay where they are, so
            // the method receives them as its arguments without copying.
            mark[1] = tie_object(io, mg);
            tied_call_at(mark, "OPEN", G_SCALAR);
            return next;
        }
    }
    SV* sv;
    if (sp - mark > 1) {
        sv = mark[2];
    } else {
        // With the handle as sole operand, the text to open comes from the scalar of the same
        // glob. It is created if absent, so SvPV has a value to read.
        if (!GvSV(gv)) Zarn_gv_add_by_type(gv, SVt_NULL);
        sv = GvSV(gv);
    }
    STRLEN len;
    const char* tmps = SvPV(sv, len);
    // Counts only operands past the handle and the mode. Four operands give sp - mark = 4 and
    // nargs = 2, starting at mark + 3; with one or two operands nargs is 0 and that pointer must
    // not be read.
    const I32 nargs = sp - mark > 2 ? static_cast<I32>(sp - mark - 2) : 0;
    const bool ok = Zarn_do_openn(gv, tmps, static_cast<I32>(len), 0, 0, 0, nullptr, mark + 3, nargs);
    sp = ZN_stack_base + markix;
    if (ok) return S_push_at(sp, target_iv(ZN_forkprocess));
    // A false result with ZN_forkprocess at 0 still yields a defined 0, which the program can tell
    // apart from the undef of an ordinary failure.
    if (ZN_forkprocess == 0) return S_push_at(sp, target_iv(0));
    return S_push_undef(sp);
}

extern "C" OP* Zarn_pp_close(void) {
    SV** sp = ZN_stack_sp;
    SV* operand = op_maxarg() == 0 ? ZN_defoutgv : S_pop(sp);
    if (GV* g = sv_glob(operand)) {
        IO* io = glob_io(g);
        if (MAGIC* mg = io_tied(io)) return S_tied(sp, io, mg, "CLOSE", G_SCALAR);
        operand = g;
    }
    ZN_stack_sp = sp;
    // A value that is no glob must not turn into the ARGV default.
    const bool ok = operand && Zarn_do_close(operand, true);
    if (!operand) errno = EBADF;
    return S_push_bool(sp, ok);
}

extern "C" OP* Zarn_pp_pipe_op(void) {
    SV** sp = ZN_stack_sp;
    SV* wsv = S_pop(sp);
    SV* rsv = S_pop(sp);
    if (!wsv || !rsv) return S_push_undef(sp);
    GV* rgv = sv_glob(rsv);
    GV* wgv = sv_glob(wsv);
    if (!rgv || !wgv) Zarn_croak("Can't use an undefined value as %s reference", "filehandle");
    IO* rio = glob_io_add(rgv);
    IO* wio = glob_io_add(wgv);
    ZN_stack_sp = sp;
    // Both old streams are closed before the pipe is made, so a failing pipe() leaves the two
    // handles closed and does not bring back what they had open.
    if (IoIFP(rio)) Zarn_do_close(rgv, false);
    if (IoIFP(wio)) Zarn_do_close(wgv, false);
    int fd[2];
    if (pipe(fd) < 0) return S_push_undef(sp);
    IoIFP(rio) = ZarnIO_fdopen(fd[0], "r");
    // Each end stores its single stream in both slots. Code that closes or changes both slots must
    // compare them first, as pp_binmode does, or it would handle one stream twice.
    IoOFP(rio) = IoIFP(rio);
    IoOFP(wio) = ZarnIO_fdopen(fd[1], "w");
    IoIFP(wio) = IoOFP(wio);
    IoTYPE(rio) = IoTYPE_RDONLY;
    IoTYPE(wio) = IoTYPE_WRONLY;
    if (!IoIFP(rio) || !IoOFP(wio)) {
        // Closing can change errno, so the value from the failed fdopen is kept and put back. An
        // end that got a stream is closed through it, which closes the descriptor too; only an end
        // without a stream needs a plain close().
        const int saved = errno;
        if (IoIFP(rio))
            Zarn_ZarnIO_close(IoIFP(rio));
        else
            close(fd[0]);
        if (IoOFP(wio))
            Zarn_ZarnIO_close(IoOFP(wio));
        else
            close(fd[1]);
        IoIFP(rio) = IoOFP(rio) = nullptr;
        IoIFP(wio) = IoOFP(wio) = nullptr;
        errno = saved;
        return S_push_undef(sp);
    }
    set_cloexec_by_maxsysfd(fd[0]);
    set_cloexec_by_maxsysfd(fd[1]);
    return S_push_at(sp, &ZN_sv_yes);
}

// ================================================================ fileno, umask, binmode
extern "C" OP* Zarn_pp_fileno(void) {
    SV** sp = ZN_stack_sp;
    if (op_maxarg() == 0) return S_push_undef(sp);
    GV* gv = sv_glob(S_pop(sp));
    IO* io = glob_io(gv);
    // The tie is tested before the stream, since a tied handle need not have any stream open and
    // would otherwise give undef.
    if (MAGIC* mg = io_tied(io)) return S_tied(sp, io, mg, "FILENO", G_SCALAR);
    if (!io || !IoIFP(io)) return S_push_undef(sp);
    return S_push_at(sp, target_iv(Zarn_ZarnIO_fileno(IoIFP(io))));
}

extern "C" OP* Zarn_pp_umask(void) {
    SV** sp = ZN_stack_sp;
    SV* mask = op_maxarg() > 0 ? S_pop(sp) : nullptr;
    mode_t previous;
    if (!mask) {
        // The system has no call that only reads the mask, so reading means setting one and
        // restoring the old. If the old mask was already 022, the first call changed nothing and
        // the second is skipped.
        previous = umask(022);
        if (previous != 022) umask(previous);
    } else {
        previous = umask(static_cast<mode_t>(SvIV(mask)));
    }
    taint_proper("umask");
    return S_push_at(sp, target_iv(static_cast<IV>(previous)));
}

extern "C" OP* Zarn_pp_binmode(void) {
    SV** sp = ZN_stack_sp;
    const int maxarg = op_maxarg();
    if (maxarg == 0) return S_push_undef(sp);
    SV* discp = maxarg > 1 ? S_pop(sp) : nullptr;
    GV* gv = sv_glob(S_pop(sp));
    IO* io = glob_io(gv);
    if (MAGIC* mg = io_tied(io)) {
        if (discp) return S_tied(sp, io, mg, "BINMODE", G_SCALAR, {discp});
        return S_tied(sp, io, mg, "BINMODE", G_SCALAR);
    }
    if (!io || !IoIFP(io)) {
        if (Zarn_ckwarn(packWARN2(WARN_UNOPENED, WARN_CLOSED)))
            Zarn_report_evil_fh(gv, io, static_cast<I32>(OpTYPE(ZN_op)));
        errno = EBADF;
        return S_push_undef(sp);
    }
    const char* d = nullptr;
    STRLEN len = 0;
    if (discp) d = SvPV(discp, len);
    const int mode = Zarn_mode_from_discipline(d, len);
    ZN_stack_sp = sp;
    if (!ZarnIO_binmode(IoIFP(io), IoTYPE(io), mode, d)) return S_push_undef(sp);
    // The output stream is changed only when it differs from the input stream. A socket handle has
    // two streams and needs both calls, while a pipe end shares one and must not have the layer
    // applied twice. A failure here leaves the input stream already changed.
    if (IoOFP(io) && IoOFP(io) != IoIFP(io) && !ZarnIO_binmode(IoOFP(io), IoTYPE(io), mode, d))
        return S_push_undef(sp);
    return S_push_at(sp, &ZN_sv_yes);
}

// ================================================================ select
extern "C" OP* Zarn_pp_select(void) {
    SV** sp = ZN_stack_sp;
    GV* newdefout = op_maxarg() > 0 ? sv_glob(S_pop(sp)) : nullptr;
    GV* egv = glob_egv(ZN_defoutgv);
    HV* stash = egv ? GvSTASH(egv) : nullptr;
    SV* result;
    if (!stash) {
        result = &ZN_sv_undef;
    } else {
        // The name is returned only if looking it up in the stash still leads to this very glob.
        // If the entry was deleted or replaced, the name would select another handle or none, so a
        // reference to the glob is returned instead.
        SV** gvp = hv_fetch(stash, GvNAME(egv), GvNAMELEN(egv), false);
        if (gvp && *gvp == egv) {
            result = op_target();
            Zarn_gv_efullname4(result, ZN_defoutgv, nullptr, true);
        } else {
            result = Zarn_sv_2mortal(Zarn_newRV(egv));
        }
    }
    // The switch comes after the result is built, because the result must describe the handle that
    // was the default until now.
    if (newdefout) {
        glob_io_add(newdefout);
        Zarn_setdefout(newdefout);
    }
    return S_push_at(sp, result);
}

namespace {
// A bit vector of select: byte n/8, bit n%8 of the string is descriptor n.
// The system's set holds descriptor n in bit n%64 of 64-bit word n/64.
void S_string_to_fdset(const U8* s, STRLEN bytes, U64* words) {
    // Bytes are ORed in, so the words must start zeroed. Byte 9 lands in word 1 shifted by 8, so
    // its bit 0 is descriptor 72 in both forms. Shifting, unlike copying, keeps this true whatever
    // the machine's byte order.
    for (STRLEN i = 0; i < bytes; ++i)
        words[i / 8] |= static_cast<U64>(s[i]) << (8 * (i % 8));
}
void S_fdset_to_string(const U64* words, U8* s, STRLEN bytes) {
    for (STRLEN i = 0; i < bytes; ++i) s[i] = static_cast<U8>(words[i / 8] >> (8 * (i % 8)));
}
}  // namespace

// Takes three bit vectors and a timeout, turns each non-empty vector into a word array for
// select(), then writes the outcome back into the same scalars. Returns the count from select(),
// and in list context with a timeout also the time left in the timeval.
extern "C" OP* Zarn_pp_sselect(void) {
    SV** sp = ZN_stack_sp;
    SV* timeout_sv = sp[0];
    SV* vec[3] = {sp[-3], sp[-2], sp[-1]};
    sp -= 4;

    STRLEN maxlen = 0;
    for (SV* sv : vec) {
        if (!sv || !SvOK(sv)) continue;
        if (SvREADONLY(sv)) {
            // Forcing the scalar to a normal one may lift the read-only state, hence the second
            // test. A read-only empty string is accepted because the loop below skips empty
            // vectors and writes nothing to them.
            if (SvFAKE(sv)) Zarn_sv_force_normal_flags(sv, 0);
            if (SvREADONLY(sv) && !(SvPOK(sv) && SvCUR(sv) == 0)) Zarn_croak("%s", ZN_no_modify);
        }
        if (!SvPOK(sv)) {
            Zarn_ck_warner(packWARN(WARN_MISC), "Non-string passed as bitmask");
            Zarn_sv_pvn_force_flags(sv, nullptr, SV_GMAGIC);
        }
        if (SvCUR(sv) > maxlen) maxlen = SvCUR(sv);
    }

    struct timeval timebuf = {0, 0};
    struct timeval* tbuf = nullptr;
    // An undefined timeout leaves tbuf null, which makes select() wait without limit. A timeout of
    // 0 polls and returns at once.
    if (timeout_sv && SvOK(timeout_sv)) {
        NV value = SvNV(timeout_sv);
        // Written as a negated comparison so that NaN becomes 0 along with negative values. The
        // upper cap keeps the cast to time_t in range. A value of 2.5 gives 2 seconds and 500000
        // microseconds.
        if (!(value > 0)) value = 0;
        if (value > 1e15) value = 1e15;
        timebuf.tv_sec = static_cast<time_t>(value);
        timebuf.tv_usec = static_cast<suseconds_t>((value - static_cast<NV>(timebuf.tv_sec)) * 1000000.0);
        tbuf = &timebuf;
    }

    // Rounds up to a multiple of 8 that is strictly greater than maxlen: 2 gives 8, 8 gives 16.
    // The buffers thus fill whole 64-bit words and keep at least one zero byte after the string.
    const STRLEN growsize = maxlen + 8 - (maxlen % 8);
    U64* sets[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; ++i) {
        SV* sv = vec[i];
        if (!sv || !SvOK(sv) || SvCUR(sv) == 0) continue;
        Zarn_sv_grow(sv, growsize);
        // Bytes past the string's end are cleared so that a shorter vector adds no stray
        // descriptors. SvCUR is not changed, so each string keeps its own length afterwards.
        memset(SvPVX(sv) + SvCUR(sv), 0, growsize - SvCUR(sv));
        sets[i] = zarn_new_zeroed_array<U64>(growsize / 8);
        S_string_to_fdset(reinterpret_cast<const U8*>(SvPVX(sv)), growsize, sets[i]);
    }
    // The first argument is one more than the highest descriptor examined: a longest vector of 2
    // bytes gives 16, covering descriptors 0 to 15.
    const int nfound = select(static_cast<int>(maxlen * 8), reinterpret_cast<fd_set*>(sets[0]),
                              reinterpret_cast<fd_set*>(sets[1]), reinterpret_cast<fd_set*>(sets[2]),
                              tbuf);
    // Freeing the sets and running set magic may disturb errno, so the value from select() is
    // saved here and restored after the loop.
    const int saved = errno;
    for (int i = 0; i < 3; ++i) {
        if (!sets[i]) continue;
        S_fdset_to_string(sets[i], reinterpret_cast<U8*>(SvPVX(vec[i])), growsize);
        Zarn_safesysfree(sets[i]);
        set_magic(vec[i]);
    }
    errno = saved;
    sp = stack_extend(sp, 2);
    *++sp = target_iv(nfound);
    if (pp_gimme_block() == G_ARRAY && tbuf) {
        const NV left = static_cast<NV>(timebuf.tv_sec) + static_cast<NV>(timebuf.tv_usec) / 1000000.0;
        *++sp = Zarn_sv_2mortal(Zarn_newSVnv(left));
    }
    ZN_stack_sp = sp;
    return ZN_op->next;
}

// ================================================================ getc, printf, sysopen
extern "C" OP* Zarn_pp_getc(void) {
    SV** sp = ZN_stack_sp;
    GV* gv = op_maxarg() == 0 ? ZN_stdingv : sv_glob(S_pop(sp));
    IO* io = glob_io(gv);
    if (MAGIC* mg = io_tied(io)) {
        const I32 gimme = pp_gimme_block();
        OP* next = ZN_op->next;
        SV* targ = op_target();
        // The method's result sits on top of the stack. In scalar context it is copied to the
        // operator's own target, which then replaces it; in other contexts the results stay as the
        // method left them.
        tied_call(sp, io, mg, "GETC", gimme, nullptr, 0);
        if (gimme == G_SCALAR) {
            Zarn_sv_setsv_flags(targ, *ZN_stack_sp, SV_GMAGIC);
            set_magic(targ);
            *ZN_stack_sp = targ;
        }
        return next;
    }
    ZN_stack_sp = sp;
    if (!gv || Zarn_do_eof(gv)) {
        // End of input also arrives here and gives undef with errno EBADF. The warning is limited
        // to a handle with no I/O body, or one without an input stream that was not opened
        // write-only.
        if ((!io || (!IoIFP(io) && IoTYPE(io) != IoTYPE_WRONLY)) &&
            Zarn_ckwarn(packWARN2(WARN_UNOPENED, WARN_CLOSED)))
            Zarn_report_evil_fh(gv, io, static_cast<I32>(OpTYPE(ZN_op)));
        errno = EBADF;
        return S_push_undef(sp);
    }
    ZN_tainted = true;
    SV* targ = op_target();
    ZarnIO* fp = IoIFP(io);
    const int ch = ZarnIO_getc(fp);
    const char byte = static_cast<char>(ch);
    Zarn_sv_setpvn(targ, &byte, 1);
    // The target is reused each time the operator runs, so a UTF-8 flag left by an earlier
    // character must be cleared before this one is judged.
    SvUTF8_off(targ);
    if (ZarnIO_isutf8(fp) > 0) {
        // The first byte tells the length of the whole character: 0xC3 means 2, so one more byte
        // is read. After a short read the length counts only the bytes that arrived.
        const STRLEN need = UTF8SKIP(reinterpret_cast<const U8*>(SvPVX(targ)));
        if (need > 1) {
            Zarn_sv_grow(targ, need + 1);
            const SSize_t got = Zarn_ZarnIO_read(fp, SvPVX(targ) + 1, need - 1);
            SvCUR(targ) = 1 + static_cast<STRLEN>(got > 0 ? got : 0);
            SvPVX(targ)[SvCUR(targ)] = '\0';
        }
        SvUTF8_on(targ);
    }
    set_magic(targ);
    return S_push_at(sp, targ);
}

extern "C" OP* Zarn_pp_prtf(void) {
    const I32 markix = pop_mark();
    SV** mark = ZN_stack_base + markix;
    SV** sp = ZN_stack_sp;
    const bool stacked = ZN_op->flags & OPf_STACKED;
    GV* gv = stacked ? sv_glob(mark[1]) : ZN_defoutgv;
    IO* io = glob_io(gv);
    if (MAGIC* mg = io_tied(io)) return S_tied_list(markix, stacked, io, mg, "PRINTF");
    // Steps over the handle so that mark + 1 is the format in both forms. With a handle, a format
    // and one value, sp - mark goes from 3 to 2, the count passed to the formatter.
    if (stacked) ++mark;

    bool ok = false;
    ZarnIO* fp = nullptr;
    if (!io) {
        if (Zarn_ckwarn(packWARN2(WARN_UNOPENED, WARN_CLOSED)))
            Zarn_report_evil_fh(gv, io, static_cast<I32>(OpTYPE(ZN_op)));
        errno = EBADF;
    } else if (!(fp = IoOFP(io))) {
        if (Zarn_ckwarn(packWARN2(WARN_CLOSED, WARN_IO))) {
            if (IoIFP(io))
                Zarn_report_evil_fh(gv, io, -1);
            else if (Zarn_ckwarn(packWARN(WARN_CLOSED)))
                Zarn_report_evil_fh(gv, io, static_cast<I32>(OpTYPE(ZN_op)));
        }
        errno = EBADF;
    } else if (mark < sp) {
        if (ZN_tainting && Zarn_sv_tainted(mark[1])) taint_proper("printf");
        SV* sv = Zarn_sv_2mortal(Zarn_newSV(0));
        Zarn_do_sprintf(sv, static_cast<I32>(sp - mark), mark + 1);
        ok = Zarn_do_print(sv, fp);
        if (ok && (IoFLAGS(io) & IOf_FLUSH) && Zarn_ZarnIO_flush(fp) == -1) ok = false;
    } else {
        ok = true;
    }
    // Rebuilt from the saved index because mark may have advanced past the handle and formatting
    // may have moved the stack. This drops the handle and the items together.
    sp = ZN_stack_base + markix;
    return S_push_at(sp, ok ? &ZN_sv_yes : &ZN_sv_undef);
}

extern "C" OP* Zarn_pp_sysopen(void) {
    SV** sp = ZN_stack_sp;
    // Operands come off in reverse order, so the optional permissions must be taken first. The
    // default 0666 is what the process umask then cuts down when a file is created.
    const int perm = op_maxarg() > 3 ? static_cast<int>(SvIV(S_pop(sp))) : 0666;
    const int mode = static_cast<int>(SvIV(S_pop(sp)));
    SV* namesv = S_pop(sp);
    GV* gv = sv_glob(S_pop(sp));
    ZN_stack_sp = sp;
    STRLEN len;
    const char* name = SvPV(namesv, len);
    if (gv && Zarn_do_openn(gv, name, static_cast<I32>(len), 1, mode, perm, nullptr, nullptr, 0)) {
        IoLINES(GvIOp(gv)) = 0;
        return S_push_at(sp, &ZN_sv_yes);
    }
    return S_push_undef(sp);
}

// ================================================================ eof, tell, seek
extern "C" OP* Zarn_pp_eof(void) {
    SV** sp = ZN_stack_sp;
    GV* gv;
    IV which;
    const bool whole_argv = ZN_op->flags & OPf_SPECIAL;
    if (op_maxarg() > 0) {
        gv = ZN_last_in_gv = sv_glob(S_pop(sp));
        // The number tells a tied EOF method which form was used: 1 for an explicit handle, 2 for
        // the whole argument list, 0 for the handle last read.
        which = 1;
    } else if (whole_argv) {
        gv = ZN_last_in_gv = glob_egv(ZN_argvgv);
        which = 2;
    } else {
        gv = ZN_last_in_gv;
        which = 0;
    }
    if (!gv) return S_push_bool(sp, false);
    IO* io = glob_io(gv);
    if (MAGIC* mg = io_tied(io))
        return S_tied(sp, io, mg, "EOF", G_SCALAR, {Zarn_sv_2mortal(Zarn_newSViv(which))});
    ZN_stack_sp = sp;
    if (which == 2 && io && !IoIFP(io)) {
        AV* argv = GvAV(gv);
        // Before the first read with an empty argument list, "-" is opened as the input, and
        // clearing the start flag keeps this from happening again. Otherwise the next argument is
        // opened, and having none left means the end of all input.
        if ((IoFLAGS(io) & IOf_START) && (!argv || Zarn_av_len(argv) < 0)) {
            IoLINES(io) = 0;
            IoFLAGS(io) &= static_cast<U8>(~IOf_START);
            Zarn_do_openn(gv, "-", 1, 0, 0, 0, nullptr, nullptr, 0);
            S_set_argv_dash(gv);
        } else if (!Zarn_nextargv(gv)) {
            return S_push_bool(sp, true);
        }
    }
    return S_push_bool(sp, Zarn_do_eof(gv));
}

extern "C" OP* Zarn_pp_tell(void) {
    SV** sp = ZN_stack_sp;
    // An operand also becomes the last-read handle, so a later tell or eof without an operand
    // refers to it. An operand that is no glob leaves that handle null.
    if (op_maxarg() > 0) ZN_last_in_gv = sv_glob(S_pop(sp));
    GV* gv = ZN_last_in_gv;
    IO* io = glob_io(gv);
    if (MAGIC* mg = io_tied(io)) return S_tied(sp, io, mg, "TELL", G_SCALAR);
    ZN_stack_sp = sp;
    if (!gv) {
        // An errno already set is kept; EBADF is filled in only when it is 0, so that the -1 comes
        // with some error code.
        if (errno == 0) errno = EBADF;
        return S_push_at(sp, target_iv(-1));
    }
    return S_push_at(sp, target_iv(static_cast<IV>(Zarn_do_tell(gv))));
}

// Serves both seek and sysseek, told apart by the operator type after the tie test, so a tied
// handle gets the same SEEK call for either. Seek gives a boolean, sysseek the new position.
extern "C" OP* Zarn_pp_sysseek(void) {
    SV** sp = ZN_stack_sp;
    SV* whence_sv = S_pop(sp);
    SV* offset_sv = S_pop(sp);
    const int whence = static_cast<int>(SvIV(whence_sv));
    const Off_t offset = static_cast<Off_t>(SvIV(offset_sv));
    GV* gv = ZN_last_in_gv = sv_glob(S_pop(sp));
    IO* io = glob_io(gv);
    if (MAGIC* mg = io_tied(io))
        return S_tied(sp, io, mg, "SEEK", G_SCALAR,
                      {Zarn_sv_2mortal(Zarn_newSViv(static_cast<IV>(offset))),
                       Zarn_sv_2mortal(Zarn_newSViv(whence))});
    ZN_stack_sp = sp;
    if (OpTYPE(ZN_op) == OP_SEEK) return S_push_bool(sp, Zarn_do_seek(gv, offset, whence));
    const Off_t pos = Zarn_do_sysseek(gv, offset, whence);
    if (pos < 0) return S_push_undef(sp);
    // Position 0 is a success but would test as false, so it is returned as a string that is true
    // and still counts as 0 in arithmetic. Failure is undef.
    if (pos == 0) return S_push_at(sp, Zarn_sv_2mortal(Zarn_newSVpvn("0 but true", 10)));
    return S_push_at(sp, Zarn_sv_2mortal(Zarn_newSViv(static_cast<IV>(pos))));
}
