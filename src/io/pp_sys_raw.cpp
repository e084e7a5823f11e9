// Byte-level reads and writes (read, sysread, recv, syswrite, send) and the
// descriptor controls (truncate, ioctl, fcntl, flock).
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "io/doio_internal.h"
#include "value/taint.h"
#include "value/sv_utf8cache.h"
#include "value/utf8.h"
#include "base/util.h"
#include "base/util_rt.h"

using namespace handles;

namespace {

// Drops the operands and leaves one result in the slot after the mark. It takes an index rather
// than a pointer, so it stays right if the stack was moved since the mark was popped.
inline OP* S_result_at(I32 markix, SV* sv) {
    SV** sp = ZN_stack_base + markix;
    *++sp = sv;
    ZN_stack_sp = sp;
    return ZN_op->next;
}

inline OP* S_push(SV** sp, SV* sv) {
    sp = stack_extend(sp, 1);
    *++sp = sv;
    ZN_stack_sp = sp;
    return ZN_op->next;
}

// A plain string: no numeric or reference form, UTF-8 flag off.
inline void S_pok_only(SV* sv) {
    SvFLAGS(sv) &= ~(SVf_OK | SVf_IVisUV | SVf_UTF8);
    SvPOK_on(sv);
}

// Under taint checks, data from outside is marked tainted unless the handle carries IOf_UNTAINT.
inline void S_maybe_taint(IO* io, SV* sv) {
    if (ZN_tainting && !(IoFLAGS(io) & IOf_UNTAINT)) Zarn_sv_magic(sv, nullptr, ZARN_MAGIC_taint, nullptr, 0);
}

// Byte offset of character `chars` of a UTF-8 string (stepping over lead bytes).
STRLEN S_utf8_bytes_for(const U8* s, const U8* e, STRLEN chars) {
    const U8* p = s;
    while (chars-- && p < e) p += UTF8SKIP(p);
    return static_cast<STRLEN>((p > e ? e : p) - s);
}

void S_report_unusable_read(GV* gv, IO* io) {
    if (Zarn_ckwarn(packWARN2(WARN_UNOPENED, WARN_CLOSED)))
        Zarn_report_evil_fh(gv, io, static_cast<I32>(OpTYPE(ZN_op)));
    // Set after the warning, so that nothing done while reporting can replace the errno the
    // program sees.
    errno = EBADF;
}

}  // namespace

// ================================================================ read, sysread, recv
extern "C" OP* Zarn_pp_sysread(void) {
    OP* const op = ZN_op;
    const unsigned type = OpTYPE(op);
    const I32 markix = pop_mark();
    SV** mark = ZN_stack_base + markix;
    SV** sp = ZN_stack_sp;
    SV* hsv = mark < sp ? mark[1] : nullptr;
    GV* gv = sv_glob(hsv);
    IO* io = glob_io(gv);
    // recv is not forwarded to a tied handle. For the other two the handle operand is swapped for
    // the tie object, which makes the operand list the argument list of the READ method.
    if (type != OP_RECV) {
        if (MAGIC* mg = io_tied(io)) {
            mark[1] = tie_object(io, mg);
            tied_call_at(mark, "READ", G_SCALAR);
            return op->next;
        }
    }
    if (!hsv || sp - mark < 3) return S_result_at(markix, &ZN_sv_undef);

    SV* bufsv = mark[2];
    // An undefined buffer becomes an empty string first, so the forcing to a string below has a
    // defined value to work on.
    if (!SvOK(bufsv)) Zarn_sv_setpvn(bufsv, "", 0);
    SSize_t length = static_cast<SSize_t>(SvIV(mark[3]));
    errno = 0;
    // The optional fourth operand is an offset into the buffer for read and sysread, but holds the
    // flags for recv. It is clamped to the 32-bit range before being narrowed.
    IV offset_iv = sp - mark > 3 ? SvIV(mark[4]) : 0;
    if (offset_iv > I32_MAX || offset_iv < I32_MIN) offset_iv = offset_iv < 0 ? I32_MIN : I32_MAX;
    SSize_t offset = static_cast<I32>(offset_iv);

    if (!io || !IoIFP(io)) {
        S_report_unusable_read(gv, io);
        return S_result_at(markix, &ZN_sv_undef);
    }
    ZarnIO* fp = IoIFP(io);
    const bool bytes_hint = IN_BYTES();
    // Three cases follow. A UTF-8 handle makes the buffer a character string and counts in
    // characters. A byte handle with a byte buffer counts in bytes. A byte handle with a character
    // buffer is mixed: the bytes go to a scratch string and are appended at the end. The bytes
    // hint turns character handling off.
    const bool fp_utf8 = ZarnIO_isutf8(fp) > 0 && !bytes_hint;
    bool mixed = false;
    STRLEN blen;
    if (fp_utf8) {
        Zarn_sv_pvutf8n_force(bufsv, &blen);
        SvUTF8_on(bufsv);
    } else {
        Zarn_sv_pvn_force_flags(bufsv, &blen, SV_GMAGIC);
        mixed = !bytes_hint && SvUTF8(bufsv);
    }
    if (length < 0) Zarn_croak("Negative length");

    if (type == OP_RECV) {
        char namebuf[1024];
        socklen_t namelen = sizeof namebuf;
        char* buffer = Zarn_sv_grow(bufsv, static_cast<STRLEN>(length) + 1);
        const SSize_t count = recvfrom(Zarn_ZarnIO_fileno(fp), buffer, static_cast<size_t>(length),
                                       static_cast<int>(offset),
                                       reinterpret_cast<struct sockaddr*>(namebuf), &namelen);
        if (count < 0) return S_result_at(markix, &ZN_sv_undef);
        // recvfrom wrote straight into the string's memory, so length, terminator and flags are
        // brought in line by hand before set magic runs.
        SvCUR(bufsv) = static_cast<STRLEN>(count);
        SvPVX(bufsv)[count] = '\0';
        S_pok_only(bufsv);
        if (fp_utf8) SvUTF8_on(bufsv);
        set_magic(bufsv);
        S_maybe_taint(io, bufsv);
        // recvfrom reports the full address length even when the address was cut to fit, so it is
        // limited to what namebuf holds. The sender's address, not a byte count, is the result of
        // recv.
        if (namelen > sizeof namebuf) namelen = sizeof namebuf;
        return S_result_at(markix, target_pvn(namebuf, namelen));
    }

    const bool buf_utf8 = SvUTF8(bufsv) && !bytes_hint;
    // From here blen counts characters for a character buffer, which makes the offset checks work
    // in characters as well.
    if (buf_utf8) blen = Zarn_sv_len_utf8(bufsv);
    // A negative offset counts from the end: with blen 5, -2 becomes 3, while -6 croaks.
    if (offset < 0) {
        if (static_cast<STRLEN>(-offset) > blen) Zarn_croak("Offset outside string");
        offset += static_cast<SSize_t>(blen);
    }
    if (buf_utf8) {
        const STRLEN bytes = SvCUR(bufsv);
        const U8* s = reinterpret_cast<const U8*>(SvPVX(bufsv));
        // Turns the character offset into a byte offset. Past the end, each padding character is
        // one zero byte: a buffer of one two-byte character with offset 3 gives 3 + (2 - 1) = 4,
        // which is the 2 existing bytes and 2 zeros.
        if (static_cast<STRLEN>(offset) >= blen)
            offset += static_cast<SSize_t>(bytes - blen);
        else
            offset = static_cast<SSize_t>(S_utf8_bytes_for(s, s + bytes, static_cast<STRLEN>(offset)));
    }

    // length is a byte count for the next read and changes from round to round, so the number of
    // characters requested is kept apart.
    const SSize_t want_chars = length;
    SSize_t got_chars = 0;
    SSize_t partial_need = 0;  // bytes still missing of a character cut by the last read
    SSize_t count = 0;
    SV* read_sv = bufsv;
    for (;;) {
        const STRLEN cur = SvCUR(bufsv);
        // Keeps length plus offset within a quarter of the STRLEN range, so the size passed to
        // Zarn_sv_grow cannot wrap around.
        if (static_cast<STRLEN>(length) > (~STRLEN(0) >> 2) - static_cast<STRLEN>(offset))
            Zarn_croak("%s", ZN_memory_wrap);
        // The buffer may move when it grows, so pointers into it are taken anew in each round.
        char* buffer = Zarn_sv_grow(bufsv, static_cast<STRLEN>(length + offset) + 1);
        // An offset beyond the current end leaves a gap, which is zeroed so that no uninitialised
        // memory becomes part of the string.
        if (offset > 0 && static_cast<STRLEN>(offset) > cur)
            memset(buffer + cur, 0, static_cast<size_t>(offset) - cur);
        char* target = buffer + offset;
        if (mixed) {
            // Cutting the buffer at the offset makes the later append land exactly there. Going
            // through an append lets bytes of 0x80 and above be converted to characters instead of
            // being stored raw in a UTF-8 string.
            SvCUR(bufsv) = static_cast<STRLEN>(offset);
            read_sv = Zarn_sv_2mortal(Zarn_newSV(static_cast<STRLEN>(length) + 1));
            Zarn_sv_setpvn(read_sv, "", 0);
            target = Zarn_sv_grow(read_sv, static_cast<STRLEN>(length) + 1);
        }
        // sysread goes straight to the descriptor and bypasses the handle's buffer. read uses the
        // buffered layer, where a count of 0 can be end of file or an error, so the error flag is
        // consulted to tell them apart.
        if (type == OP_SYSREAD) {
            count = read(Zarn_ZarnIO_fileno(fp), target, static_cast<size_t>(length));
        } else {
            count = Zarn_ZarnIO_read(fp, target, static_cast<Size_t>(length));
            if (count == 0 && Zarn_ZarnIO_error(fp)) count = -1;
        }
        if (count < 0) {
            if (IoTYPE(io) == IoTYPE_WRONLY && Zarn_ckwarn(packWARN(WARN_IO)))
                Zarn_report_evil_fh(gv, io, -2);
            return S_result_at(markix, &ZN_sv_undef);
        }
        char* start = SvPVX(read_sv);
        // The string ends where the new data ends, so old content after that point is dropped. For
        // a scratch string target equals start and the length is simply count.
        SvCUR(read_sv) = static_cast<STRLEN>(target - start) + static_cast<STRLEN>(count);
        start[SvCUR(read_sv)] = '\0';
        S_pok_only(read_sv);
        // Byte reads are done after one call, even a short one.
        if (!fp_utf8) break;

        // Count the characters just read; finish a cut character and fetch
        // more while fewer characters than asked for arrived.
        const U8* s = reinterpret_cast<const U8*>(target);
        const U8* e = s + count;
        // The new bytes first complete the character cut by the previous round; it is counted once
        // its last byte has arrived.
        if (partial_need > 0) {
            if (count < partial_need) {
                // Input ended in the middle of a character. Its bytes stay in the buffer but it is
                // not counted.
                if (count == 0) break;
                partial_need -= count;
                length = partial_need;
                offset = static_cast<SSize_t>(SvCUR(bufsv));
                continue;
            }
            s += partial_need;
            partial_need = 0;
            ++got_chars;
        }
        while (s < e) {
            // The lead byte tells the character's length. If that reaches past the data, the
            // shortfall is noted: a three-byte character with one byte present leaves partial_need
            // at 2.
            const STRLEN skip = UTF8SKIP(s);
            if (s + skip > e) {
                partial_need = static_cast<SSize_t>(s + skip - e);
                break;
            }
            ++got_chars;
            s += skip;
        }
        const SSize_t asked = length;
        // Asks for exactly the missing bytes, so nothing beyond the cut character is consumed.
        if (partial_need > 0 && count > 0) {
            length = partial_need;
            offset = static_cast<SSize_t>(SvCUR(bufsv));
            continue;
        }
        // A character takes at least one byte, so asking for as many bytes as characters are
        // missing cannot read too far. Wanting 2 characters from C3 A9 E2 82 AC reads 2 bytes (one
        // character), then 1 byte (cut, 2 missing), then 2 bytes, and ends with 2. A short read
        // ends the loop, since more input may not be ready.
        if (got_chars < want_chars && count > 0 && count == asked) {
            length = want_chars - got_chars;
            offset = static_cast<SSize_t>(SvCUR(bufsv));
            continue;
        }
        break;
    }
    // The result is in characters for a UTF-8 handle and in bytes otherwise, where 0 means end of
    // file if a nonzero length was asked for.
    IV result = count;
    if (fp_utf8) {
        result = got_chars;
        SvUTF8_on(bufsv);
    } else if (mixed) {
        Zarn_sv_catsv_flags(bufsv, read_sv, 0);
    }
    set_magic(bufsv);
    S_maybe_taint(io, bufsv);
    return S_result_at(markix, target_iv(result));
}

// ================================================================ syswrite, send
extern "C" OP* Zarn_pp_send(void) {
    OP* const op = ZN_op;
    const unsigned type = OpTYPE(op);
    const I32 markix = pop_mark();
    SV** mark = ZN_stack_base + markix;
    SV** sp = ZN_stack_sp;
    SV* hsv = mark < sp ? mark[1] : nullptr;
    GV* gv = sv_glob(hsv);
    IO* io = glob_io(gv);
    if (type == OP_SYSWRITE) {
        if (MAGIC* mg = io_tied(io)) {
            // WRITE expects a length, so one is supplied when the program gave just handle and
            // buffer. mark is derived again because extending the stack may have moved it.
            if (sp - mark == 2) {
                SV* lensv = Zarn_sv_2mortal(Zarn_newSViv(static_cast<IV>(Zarn_sv_len(mark[2]))));
                sp = stack_extend(sp, 1);
                mark = ZN_stack_base + markix;
                *++sp = lensv;
                ZN_stack_sp = sp;
            }
            mark[1] = tie_object(io, mg);
            tied_call_at(mark, "WRITE", G_SCALAR);
            return op->next;
        }
    }
    if (!hsv || sp - mark < 2) return S_result_at(markix, &ZN_sv_undef);
    errno = 0;
    // A handle opened for reading only is refused before any system call is made, and is reported
    // differently from a closed one.
    if (!io || !IoIFP(io) || IoTYPE(io) == IoTYPE_RDONLY) {
        if (Zarn_ckwarn(packWARN2(WARN_UNOPENED, WARN_CLOSED))) {
            if (io && IoIFP(io))
                Zarn_report_evil_fh(gv, io, -1);
            else
                Zarn_report_evil_fh(gv, io, static_cast<I32>(type));
        }
        errno = EBADF;
        return S_result_at(markix, &ZN_sv_undef);
    }
    ZarnIO* fp = IoIFP(io);
    const int fd = Zarn_ZarnIO_fileno(fp);
    SV* bufsv = mark[2];
    STRLEN blen;
    const char* buffer = SvPV(bufsv, blen);
    bool doing_utf8 = SvUTF8(bufsv) && !IN_BYTES();
    STRLEN chars_known = 0;
    bool have_chars = false;
    // The bytes sent must match the handle's encoding. Byte data for a UTF-8 handle is upgraded,
    // and character data for a byte handle is downgraded, which croaks if a character does not fit
    // in a byte. Both conversions work on a mortal copy, leaving the program's buffer unchanged.
    if (ZarnIO_isutf8(fp) > 0) {
        if (!SvUTF8(bufsv)) {
            // Before the upgrade one byte is one character, so blen is already the character count
            // and need not be computed later.
            chars_known = blen;
            have_chars = true;
            SV* copy = Zarn_sv_2mortal(Zarn_newSVpvn(buffer, blen));
            Zarn_sv_utf8_upgrade_flags_grow(copy, CONV_GET_MAGIC, 0);
            buffer = SvPVX(copy);
            blen = SvCUR(copy);
            doing_utf8 = true;
        }
    } else if (doing_utf8) {
        SV* copy = Zarn_sv_2mortal(Zarn_newSVpvn_flags(buffer, blen, SVf_UTF8));
        if (!Zarn_sv_utf8_downgrade(copy, true)) Zarn_croak("Wide character in %s", OP_DESC(op));
        buffer = SvPVX(copy);
        blen = SvCUR(copy);
        doing_utf8 = false;
    }

    const U8* ub = reinterpret_cast<const U8*>(buffer);
    SSize_t count;
    STRLEN start = 0;
    if (type == OP_SEND) {
        const int flags = sp - mark > 2 ? static_cast<int>(SvIV(mark[3])) : 0;
        // A fourth operand is a packed socket address, which selects sendto over send.
        if (sp - mark > 3) {
            STRLEN tolen;
            const char* to = SvPV(mark[4], tolen);
            count = sendto(fd, buffer, blen, flags, reinterpret_cast<const struct sockaddr*>(to),
                           static_cast<socklen_t>(tolen));
        } else {
            count = send(fd, buffer, blen, flags);
        }
    } else {
        // Length and offset are given in characters when UTF-8 is being written, so they are
        // checked against the character count and converted to bytes last.
        const STRLEN blen_chars =
            doing_utf8 ? (have_chars ? chars_known : Zarn_utf8_length(ub, ub + blen)) : blen;
        SSize_t length = static_cast<SSize_t>(blen_chars);
        if (sp - mark > 2) {
            length = static_cast<SSize_t>(SvIV(mark[3]));
            if (length < 0) Zarn_croak("Negative length");
        }
        SSize_t offset = 0;
        if (sp - mark > 3) {
            offset = static_cast<SSize_t>(SvIV(mark[4]));
            if (offset < 0) {
                if (static_cast<STRLEN>(-offset) > blen_chars) Zarn_croak("Offset outside string");
                offset += static_cast<SSize_t>(blen_chars);
            } else if (static_cast<STRLEN>(offset) > blen_chars) {
                Zarn_croak("Offset outside string");
            }
        }
        // Limits the length to what follows the offset: 10 characters with offset 8 and length 5
        // write 2.
        if (length > static_cast<SSize_t>(blen_chars) - offset)
            length = static_cast<SSize_t>(blen_chars) - offset;
        STRLEN nbytes = static_cast<STRLEN>(length);
        start = static_cast<STRLEN>(offset);
        if (doing_utf8) {
            start = S_utf8_bytes_for(ub, ub + blen, static_cast<STRLEN>(offset));
            nbytes = S_utf8_bytes_for(ub + start, ub + blen, static_cast<STRLEN>(length));
        }
        count = write(fd, buffer + start, nbytes);
    }
    if (count < 0) return S_result_at(markix, &ZN_sv_undef);
    IV result = count;
    // Translates the bytes written back to characters. start is the byte offset used for syswrite
    // and stays 0 for send.
    if (doing_utf8) result = static_cast<IV>(Zarn_utf8_length(ub + start, ub + start + count));
    return S_result_at(markix, target_iv(result));
}

// ================================================================ truncate
extern "C" OP* Zarn_pp_truncate(void) {
    SV** sp = ZN_stack_sp;
    const Off_t len = static_cast<Off_t>(SvIV(*sp--));
    SV* sv = *sp--;
    ZN_stack_sp = sp;
    errno = 0;
    bool ok = true;
    IO* io = nullptr;
    bool by_handle = false;
    // The target can be a handle given by name, a glob or a bare IO object; anything else is taken
    // as a path.
    if (ZN_op->flags & OPf_SPECIAL) {
        GV* gv = Zarn_gv_fetchsv(sv, 0, SVt_PVIO);
        by_handle = true;
        io = glob_io(gv);
    } else if (GV* gv = sv_glob(sv)) {
        by_handle = true;
        io = glob_io(gv);
    } else if (SvROK(sv) && SvRV(sv) && SvTYPE(SvRV(sv)) == SVt_PVIO) {
        by_handle = true;
        io = SvRV(sv);
    }
    if (by_handle) {
        if (!io) {
            ok = false;
        } else {
            taint_proper("truncate");
            if (!IoIFP(io)) {
                ok = false;
            } else {
                // Pending output must reach the file before it is cut, or a later flush could
                // write it back and lengthen the file again.
                Zarn_ZarnIO_flush(IoIFP(io));
                if (ftruncate(Zarn_ZarnIO_fileno(IoIFP(io)), len) < 0) ok = false;
            }
        }
    } else {
        const char* name = Zarn_sv_2pv_flags(sv, nullptr, SV_GMAGIC);
        taint_proper("truncate");
        if (truncate(name, len) < 0) ok = false;
    }
    if (ok) return S_push(sp, &ZN_sv_yes);
    // A missing or closed handle fails without a system call, so errno is still 0 and gets a
    // meaningful value here.
    if (errno == 0) errno = EBADF;
    return S_push(sp, &ZN_sv_undef);
}

// ================================================================ ioctl, fcntl
extern "C" OP* Zarn_pp_ioctl(void) {
    OP* const op = ZN_op;
    SV** sp = ZN_stack_sp;
    SV* argsv = *sp--;
    // Operands were pushed as handle, request, argument. The request keeps its low 32 bits and is
    // widened without sign extension.
    const unsigned long func = static_cast<unsigned long>(static_cast<U32>(SvUV(*sp--)));
    GV* gv = sv_glob(*sp--);
    ZN_stack_sp = sp;
    IO* io = glob_io_add(gv);
    if (!gv || !argsv || !io || !IoIFP(io)) {
        S_report_unusable_read(gv, io);
        return S_push(sp, &ZN_sv_undef);
    }
    // A string argument is a buffer the call may read and fill in. A purely numeric one is passed
    // by value in place of a pointer.
    const bool as_string = SvPOK(argsv) || !(SvIOK(argsv) || SvNOK(argsv));
    char* s;
    if (as_string) {
        STRLEN len;
        Zarn_sv_pvn_force_flags(argsv, &len, SV_GMAGIC);
        // The kernel is not told the buffer's size, so short strings are zero-padded to 256 bytes,
        // with one more byte for the marker: a 10-byte string gets 246 zeros. Longer strings keep
        // their length.
        if (len < 256) {
            s = Zarn_sv_grow(argsv, 257);
            memset(s + len, 0, 256 - len);
            SvCUR(argsv) = 256;
        }
        s = SvPVX(argsv);
        // The marker just past the string shows whether the call wrote beyond it. It is checked
        // after the call and then replaced by the usual terminator.
        s[SvCUR(argsv)] = 17;
    } else {
        s = reinterpret_cast<char*>(static_cast<intptr_t>(SvIV(argsv)));
    }
    taint_proper(OP_DESC(op));
    const int fd = Zarn_ZarnIO_fileno(IoIFP(io));
    const IV retval = OpTYPE(op) == OP_IOCTL ? ioctl(fd, func, s) : fcntl(fd, static_cast<int>(func), s);
    if (as_string) {
        if (s[SvCUR(argsv)] != 17)
            Zarn_croak("Possible memory corruption: %s overflowed 3rd argument", OP_NAME(op));
        s[SvCUR(argsv)] = '\0';
        set_magic(argsv);
    }
    if (retval == -1) return S_push(sp, &ZN_sv_undef);
    // Zero is a success but would read as false, so a string that is true and still counts as 0
    // stands for it. Failure is undef, and other values are returned as integers.
    if (retval == 0) return S_push(sp, Zarn_sv_2mortal(Zarn_newSVpvn("0 but true", 10)));
    return S_push(sp, target_iv(retval));
}

// ================================================================ flock
// Locks go through flock(2), so that other local programs' locks agree.
extern "C" OP* Zarn_pp_flock(void) {
    SV** sp = ZN_stack_sp;
    const int operation = static_cast<int>(SvIV(*sp--));
    // Without a handle operand the last handle read from is locked.
    GV* gv = op_maxarg() == 1 ? ZN_last_in_gv : sv_glob(*sp--);
    ZN_stack_sp = sp;
    IO* io = glob_io(gv);
    ZarnIO* fp = io ? IoIFP(io) : nullptr;
    IV value;
    if (fp) {
        // Buffered data is written out before the lock changes, so that on unlocking it reaches
        // the file while the lock is still held.
        Zarn_ZarnIO_flush(fp);
        value = flock(Zarn_ZarnIO_fileno(fp), operation) >= 0;
    } else {
        S_report_unusable_read(gv, io);
        value = 0;
    }
    return S_push(sp, target_iv(value));
}
