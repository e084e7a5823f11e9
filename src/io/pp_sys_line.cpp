// Record input and output: readline (and the append and glob forms that
// share its reader), print and say, backticks and the external glob.
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "io/doio_internal.h"
#include "io/zarnio_fast.h"
#include "value/av.h"
#include "value/overload.h"
#include "value/sv_format.h"
#include "value/taint.h"
#include "value/utf8.h"
#include "base/util.h"
#include "base/util_rt.h"

using namespace handles;

namespace {

// A stream flagged IOf_UNTAINT is exempt, while a missing io is not. The global mark is set in
// either mode, but the value gets magic only when taint checking is on.
inline void S_maybe_taint_line(IO* io, SV* sv) {
    if (io && (IoFLAGS(io) & IOf_UNTAINT)) return;
    ZN_tainted = true;
    if (ZN_tainting) Zarn_sv_magic(sv, nullptr, ZARN_MAGIC_taint, nullptr, 0);
}

inline void S_set_undef(SV* sv) { Zarn_sv_setsv_flags(sv, &ZN_sv_undef, 0); }

// Gives a string buffer back to the allocator down to `size` bytes.
void S_shrink_buffer(SV* sv, STRLEN size) {
    // With SvOOK the string pointer is not the start of the allocated block, so it cannot be given
    // to realloc. A size no larger than the current length is refused because it would leave no
    // room for the terminator: length 10 needs at least 11.
    if (SvOOK(sv) || !SvPVX(sv) || size >= SvLEN(sv) || size <= SvCUR(sv)) return;
    SvPVX(sv) = static_cast<char*>(Zarn_safesysrealloc(SvPVX(sv), size));
    SvLEN(sv) = size;
}

// Characters that make a glob result a pattern that matched nothing.
bool S_has_glob_meta(const char* s, STRLEN len) {
    static constexpr char meta[] = "$&*(){}[]';\\|?<>~`\"";
    // strchr also finds the terminator of its own string, so without the s[i] test a NUL byte
    // would count as a metacharacter.
    for (STRLEN i = 0; i < len; ++i)
        if (s[i] && strchr(meta, s[i])) return true;
    return false;
}

void S_check_utf8_record(SV* sv, STRLEN offset) {
    if (!Zarn_ckwarn(packWARN(WARN_UTF8))) return;
    // Only the bytes from offset on are checked, so text that was there before an append is not
    // reported again.
    const U8* s = reinterpret_cast<const U8*>(SvPVX(sv)) + offset;
    const STRLEN n = SvCUR(sv) - offset;
    const U8* fault = nullptr;
    if (Zarn_is_utf8_string_loclen(s, n, &fault, nullptr)) return;
    // Only the first malformed byte is named; 0 stands in when no fault position lies inside the
    // record.
    const unsigned byte = fault && fault < s + n ? *fault : 0;
    Zarn_warner(packWARN(WARN_UTF8), "utf8 \"\\x%02X\" does not map to Unicode", byte);
}

// The flag bits a value read into loses before it becomes a string.
constexpr U32 S_read_cleared = SVf_IOK | SVf_NOK | SVf_POK | SVf_ROK | SVp_IOK | SVp_NOK | SVp_POK |
                               SVp_SCREAM | SVf_UTF8 | SVf_IVisUV;
static_assert(~S_read_cleared == 0x5FFF00FFu, "the bits Zarn_sv_gets keeps");

// The byte of a $/ that is one byte of text, or -1.
inline int S_one_byte_separator() {
    // Undefined, empty, longer, UTF-8 and reference separators all give -1 and leave the read to
    // the general loop, as does code run during compilation. The U8 cast keeps byte 0xFF at 255,
    // distinct from -1.
    SV* rs = ZN_rs;
    if (!rs || ZN_curcop == &ZN_compiling) return -1;
    if ((SvFLAGS(rs) & (SVf_POK | SVf_ROK | SVf_UTF8)) != SVf_POK || SvCUR(rs) != 1) return -1;
    return static_cast<U8>(*SvPVX(rs));
}

// A scalar readline into a plain string from a plain buffer that already
// holds the whole record: the record read as Zarn_sv_gets and the loop of
// Zarn_do_readline would read it.  False, with nothing done, for every
// other case.
bool S_readline_buffered(SV* targ, IO* io) {
    const int sep = S_one_byte_separator();
    if (sep < 0 || IoTYPE(io) == IoTYPE_WRONLY) return false;
    ZarnIOBuf* b = zarnio_plain_read_buffer(IoIFP(io));
    if (!b) return false;
    // A target with magic, or one that needs special handling before a write, must take the
    // general path; so must one without a string buffer of its own.
    constexpr U32 general = SV_CHECK_THINKFIRST_MASK | SVs_GMG | SVs_SMG | SVs_RMG;
    if ((SvFLAGS(targ) & general) || SvTYPE(targ) < SVt_PV || SvTYPE(targ) > SVt_PVMG || SvLEN(targ) == 0)
        return false;
    // A count of 0 means no record was taken, and the general path then does the whole read.
    const size_t n = zarnio_take_buffered_record(b, static_cast<U8>(sep), SvPVX(targ), SvLEN(targ));
    if (n == 0) return false;
    // The bytes have been replaced, so numeric, reference and UTF-8 flags describing the old value
    // must go, or later readers would trust them.
    SvFLAGS(targ) = (SvFLAGS(targ) & ~S_read_cleared) | SVf_POK | SVp_POK;
    SvCUR(targ) = n;
    S_maybe_taint_line(io, targ);
    // The same bookkeeping as in the general loop, so line counts and the empty-file test there do
    // not depend on which path was taken.
    ++IoLINES(io);
    IoFLAGS(io) |= IOf_NOLINE;
    return true;
}

}  // namespace

// ================================================================ readline
extern "C" OP* Zarn_pp_readline(void) {
    SV** sp = ZN_stack_sp;
    SV* top = *sp;
    // An overloaded iterator replaces the read altogether. Its result is copied into the op's
    // target, which takes the operand's slot, so the stack depth does not change. A null from the
    // call falls through to an ordinary read.
    if (SvAMAGIC(top)) {
        if (SV* r = Zarn_amagic_call(top, &ZN_sv_undef, AMG_ITER, OVL_UNARY)) {
            SV* targ = op_target();
            Zarn_sv_setsv_flags(targ, r, SV_GMAGIC);
            set_magic(targ);
            *sp = targ;
            return ZN_op->next;
        }
    }
    GV* gv = sv_glob(top);
    if (!gv) {
        // Resolves the operand on the stack in place, hence the look at ZN_stack_sp afterwards
        // instead of at the saved top.
        Zarn_pp_rv2gv();
        gv = isGV_with_GP(*ZN_stack_sp) ? *ZN_stack_sp : nullptr;
    }
    // The handle travels in ZN_last_in_gv from here on, so its stack slot is dropped before the
    // shared reader runs.
    --ZN_stack_sp;
    ZN_last_in_gv = gv;
    return Zarn_do_readline();
}

extern "C" OP* Zarn_pp_rcatline(void) {
    // This op carries its handle itself, so nothing is popped for it.
    ZN_last_in_gv = static_cast<SVOP*>(ZN_op)->sv;
    return Zarn_do_readline();
}

extern "C" OP* Zarn_do_readline(void) {
    OP* const op = ZN_op;
    const unsigned type = OpTYPE(op);
    SV** sp = ZN_stack_sp;
    // When stacked, the destination lies on top of the stack; for a glob the pattern is directly
    // beneath it.
    SV* targ = (op->flags & OPf_STACKED) ? *sp-- : op_target();
    const I32 gimme = pp_gimme_block();
    GV* gv = ZN_last_in_gv;
    IO* io = type == OP_GLOB ? glob_io_add(gv) : glob_io(gv);

    if (type == OP_READLINE && gimme == G_SCALAR && io && !SvRMAGICAL(io) && S_readline_buffered(targ, io)) {
        sp = stack_extend(sp, 1);
        *++sp = targ;
        ZN_stack_sp = sp;
        return op->next;
    }

    // A whole file read into the op's own temporary would stay there after
    // an assignment copied it out; a new temporary is taken over instead.
    if ((SvFLAGS(targ) & SVs_PADTMP) && (!ZN_rs || !SvOK(ZN_rs)) && type == OP_READLINE && gimme == G_SCALAR &&
        ZN_curcop != &ZN_compiling)
        targ = Zarn_sv_2mortal(Zarn_newSV(0));
    if (MAGIC* mg = io_tied(io)) {
        // In scalar context the method's result is copied into targ and put back in its place, so
        // an assignment target is really written. In other contexts the results stay as the call
        // left them.
        tied_call(sp, io, mg, "READLINE", gimme, nullptr, 0);
        if (gimme == G_SCALAR) {
            SV* result = *ZN_stack_sp;
            Zarn_sv_setsv_flags(targ, result, SV_GMAGIC);
            set_magic(targ);
            *ZN_stack_sp = targ;
        }
        return op->next;
    }

    ZarnIO* fp = nullptr;
    if (io) {
        fp = IoIFP(io);
        if (!fp) {
            if (IoFLAGS(io) & IOf_ARGV) {
                bool started = false;
                if (IoFLAGS(io) & IOf_START) {
                    IoLINES(io) = 0;
                    AV* argv = GvAV(gv);
                    // Zarn_av_len gives the last index, so -1 means an empty list. In that case
                    // "-" is opened on the handle and also stored in its scalar; the start flag is
                    // cleared so this happens once.
                    if (!argv || Zarn_av_len(argv) < 0) {
                        IoFLAGS(io) &= static_cast<U8>(~IOf_START);
                        Zarn_do_openn(gv, "-", 1, 0, 0, 0, nullptr, nullptr, 0);
                        if (!GvSV(gv)) Zarn_gv_add_by_type(gv, SVt_NULL);
                        Zarn_sv_setpvn(GvSV(gv), "-", 1);
                        set_magic(GvSV(gv));
                        fp = IoIFP(io);
                        started = true;
                    }
                }
                if (!started) {
                    ZN_stack_sp = sp;
                    // Null here means there are no more files, and the handle is closed.
                    fp = Zarn_nextargv(gv);
                    if (!fp) Zarn_do_close(gv, false);
                }
            } else if (type == OP_GLOB) {
                // The pattern is needed only to start the child. On later calls, or without an IO,
                // it is still on the stack and the branches below just drop it.
                SV* pattern = *sp--;
                ZN_stack_sp = sp;
                fp = Zarn_start_glob(pattern, io);
            }
        } else if (type == OP_GLOB) {
            --sp;
        } else if (IoTYPE(io) == IoTYPE_WRONLY && Zarn_ckwarn(packWARN(WARN_IO))) {
            // Reading from a write-only handle only warns; the read is still attempted below.
            Zarn_report_evil_fh(gv, io, -2);
        }
    } else if (type == OP_GLOB) {
        --sp;
    }

    if (!fp) {
        if ((!io || !(IoFLAGS(io) & IOf_START)) && Zarn_ckwarn(packWARN2(WARN_GLOB, WARN_CLOSED))) {
            if (type == OP_GLOB)
                Zarn_ck_warner_d(packWARN(WARN_GLOB), "glob failed (can't start child: %s)",
                                 strerror(errno));
            else
                Zarn_report_evil_fh(gv, io, static_cast<I32>(type));
        }
        if (gimme == G_SCALAR) {
            // An append keeps the text it already has when there is nothing to read; a plain read
            // becomes undef. List context pushes nothing at all.
            if (type != OP_RCATLINE) S_set_undef(targ);
            sp = stack_extend(sp, 1);
            *++sp = targ;
        }
        ZN_stack_sp = sp;
        return op->next;
    }

    // The value that receives the records.
    SV* sv;
    STRLEN offset = 0;
    bool buffer_here = false;
    if (gimme == G_SCALAR) {
        sv = targ;
        if (type == OP_RCATLINE) get_magic(sv);
        // An append needs the reference turned into its string form first, whereas a plain read
        // simply drops the reference.
        if (SvROK(sv)) {
            if (type == OP_RCATLINE)
                Zarn_sv_pvn_force_flags(sv, nullptr, 0);
            else
                Zarn_sv_unref_flags(sv, 0);
        } else if (isGV_with_GP(sv)) {
            Zarn_sv_pvn_force_flags(sv, nullptr, 0);
        }
        if (SvTYPE(sv) < SVt_PV) Zarn_sv_upgrade(sv, SVt_PV);
        if (!SvLEN(sv) && !SvREADONLY(sv)) {
            Zarn_sv_grow(sv, 80);
            // Remembers that the buffer was allocated here, so that only such a buffer is trimmed
            // after the read.
            buffer_here = true;
        }
        if (type == OP_RCATLINE && SvOK(sv)) {
            if (!SvPOK(sv)) Zarn_sv_pvn_force_flags(sv, nullptr, 0);
            // New bytes go after the existing text; every other form leaves offset at 0 and
            // overwrites.
            offset = SvCUR(sv);
        }
    } else {
        sv = Zarn_sv_2mortal(Zarn_newSV(80));
    }

    for (;;) {
        // Published before the read and reloaded after it, because the read may run code that uses
        // or moves the stack.
        ZN_stack_sp = sp;
        const bool got = Zarn_sv_gets(sv, fp, static_cast<I32>(offset)) != nullptr;
        sp = ZN_stack_sp;
        // A null read normally ends the input. The exception is the first scalar read with an
        // undefined $/ on a handle that has given nothing yet: it falls through and returns an
        // empty string. That sets IOf_NOLINE, so reading an empty file gives "" once and undef the
        // next time.
        if (!got && (type == OP_GLOB || gimme != G_SCALAR || SvCUR(sv) ||
                     (IoFLAGS(io) & IOf_NOLINE) || SvOK(ZN_rs) || Zarn_ZarnIO_error(fp))) {
            Zarn_ZarnIO_clearerr(fp);
            if (IoFLAGS(io) & IOf_ARGV) {
                fp = Zarn_nextargv(gv);
                // The next file is read into the same value at the same offset.
                if (fp) continue;
                Zarn_do_close(gv, false);
            } else if (type == OP_GLOB) {
                // Closing the pipe yields the child's wait status. The exit code is in the high
                // byte, so 256 is reported as status 1, and bit 0x80 marks a core dump.
                if (!Zarn_do_close(gv, false))
                    Zarn_ck_warner(packWARN(WARN_GLOB), "glob failed (child exited with status %d%s)",
                                   static_cast<int>(ZN_statusvalue >> 8),
                                   (ZN_statusvalue & 0x80) ? ", core dumped" : "");
            }
            if (gimme == G_SCALAR) {
                if (type != OP_RCATLINE) S_set_undef(sv);
                sp = stack_extend(sp, 1);
                *++sp = targ;
            }
            S_maybe_taint_line(io, sv);
            ZN_stack_sp = sp;
            return op->next;
        }

        S_maybe_taint_line(io, sv);
        ++IoLINES(io);
        IoFLAGS(io) |= IOf_NOLINE;
        set_magic(sv);
        sp = stack_extend(sp, 1);
        *++sp = sv;

        if (type == OP_GLOB) {
            // The separator is not part of a file name. Zarn_pp_glob sets $/ to one NUL byte, and
            // that is what is removed here.
            if (SvCUR(sv) > 0 && SvPOK(ZN_rs) && SvCUR(ZN_rs) > 0 &&
                SvPVX(sv)[SvCUR(sv) - 1] == *SvPVX(ZN_rs)) {
                SvPVX(sv)[--SvCUR(sv)] = '\0';
            }
            struct stat st;
            // A pattern without matches comes back unchanged. A name holding wildcard characters
            // is therefore kept only if it exists; lstat lets a dangling link count as existing.
            // Otherwise the push is undone and the next name is read into the same value.
            if (S_has_glob_meta(SvPVX(sv), SvCUR(sv)) && lstat(SvPVX(sv), &st) < 0) {
                --sp;  // an unmatched wildcard
                continue;
            }
        } else if (SvUTF8(sv)) {
            S_check_utf8_record(sv, offset);
        }

        // List context goes round until the end-of-input branch returns. A 10-byte record in an
        // 80-byte buffer has 70 spare bytes, so it is cut to 11, and the next record gets a fresh
        // value because this one is now on the stack.
        if (gimme == G_ARRAY) {
            if (SvLEN(sv) - SvCUR(sv) > 20) S_shrink_buffer(sv, SvCUR(sv) + 1);
            sv = Zarn_sv_2mortal(Zarn_newSV(80));
            continue;
        }
        // Capacity the program's own variable already had is left alone. A 50-byte record in a
        // 200-byte buffer shrinks to 80, and a 100-byte one in 300 shrinks to 140, leaving some
        // room for appends.
        if (gimme == G_SCALAR && buffer_here && SvLEN(sv) - SvCUR(sv) > 80)
            S_shrink_buffer(sv, SvCUR(sv) < 60 ? 80 : SvCUR(sv) + 40);
        ZN_stack_sp = sp;
        return op->next;
    }
}

// ================================================================ print
extern "C" bool Zarn_do_print(SV* sv, ZarnIO* fp) {
    if (!sv) return true;
    // A pure integer is formatted straight to the stream without giving the value a string form.
    // Unsigned values need their own format, since those above the signed maximum would print as
    // negative.
    if (SvTYPE(sv) == SVt_IV && SvIOK(sv)) {
        if (SvIsUV(sv))
            ZarnIO_printf(fp, "%lu", static_cast<unsigned long>(SvUVX(sv)));
        else
            ZarnIO_printf(fp, "%ld", static_cast<long>(SvIVX(sv)));
        return Zarn_ZarnIO_error(fp) == 0;
    }
    STRLEN len;
    const char* s = SvPV(sv, len);
    U8* copy = nullptr;
    if (ZarnIO_isutf8(fp) > 0) {
        // Byte text going to a UTF-8 stream is widened first, and len follows: the single byte E9
        // becomes the two bytes C3 A9.
        if (!SvUTF8(sv)) {
            copy = Zarn_bytes_to_utf8(reinterpret_cast<const U8*>(s), &len);
            s = reinterpret_cast<const char*>(copy);
        }
    } else if (SvUTF8(sv) && !IN_BYTES()) {
        bool is_utf8 = true;
        U8* bytes = Zarn_bytes_from_utf8(reinterpret_cast<const U8*>(s), &len, &is_utf8);
        // is_utf8 still being true means some character does not fit in one byte; the UTF-8 bytes
        // are then written as they are, after a warning. Only a successful conversion is stored in
        // copy and freed below.
        if (is_utf8) {
            Zarn_ck_warner_d(packWARN(WARN_UTF8), "Wide character in %s", "print");
        } else {
            copy = bytes;
            s = reinterpret_cast<const char*>(copy);
        }
    }
    bool happy = true;
    // An empty string skips the write, because a count of 0 would look like a failure.
    if (len && Zarn_ZarnIO_write(fp, s, len) == 0) happy = false;
    Zarn_safesysfree(copy);
    return happy && Zarn_ZarnIO_error(fp) == 0;
}

namespace {
// $, when it should be printed: it exists and has get-magic or is defined.
SV* S_ofs() {
    if (!ZN_ofsgv || !isGV_with_GP(ZN_ofsgv)) return nullptr;
    SV* ofs = GvSV(ZN_ofsgv);
    return ofs && (SvGMAGICAL(ofs) || SvOK(ofs)) ? ofs : nullptr;
}
}  // namespace

extern "C" OP* Zarn_pp_print(void) {
    OP* const op = ZN_op;
    const I32 markix = pop_mark();
    SV** mark = ZN_stack_base + markix;
    SV** sp = ZN_stack_sp;
    const bool stacked = op->flags & OPf_STACKED;
    const bool say = OpTYPE(op) == OP_SAY;
    // An explicit handle occupies the first slot, and stepping mark over it leaves only the values
    // to print above.
    GV* gv = stacked ? *++mark : ZN_defoutgv;
    IO* io = glob_io(gv);
    // The glob's GvEGV is consulted only when this glob has no IO, and its IO is used only if
    // tied.
    if (!io && gv && isGV_with_GP(gv) && GvEGV(gv) && io_tied(glob_io(GvEGV(gv))))
        io = glob_io(GvEGV(gv));

    if (MAGIC* mg = io_tied(io)) {
        if (!stacked) {
            // The method needs its object as first argument. An explicit handle's slot is reused
            // for it; otherwise the values move up one, so [1, 2] becomes [object, 1, 2]. mark is
            // recomputed because extending the stack may have moved it.
            const SSize_t items = sp - mark;
            sp = stack_extend(sp, 1);
            mark = ZN_stack_base + markix;
            memmove(mark + 2, mark + 1, static_cast<size_t>(items) * sizeof(SV*));
            ++sp;
            ++mark;
        }
        *mark = tie_object(io, mg);
        ZN_stack_sp = sp;
        Zarn_push_scope();
        if (say) {
            // The tied method has no other way to see that this is say, so the output record
            // separator is a newline for the length of the call. Leaving the scope restores it.
            Zarn_save_generic_svref(&ZN_ors_sv);
            ZN_ors_sv = Zarn_newSVpvn("\n", 1);
        }
        tied_call_at(mark - 1, "PRINT", G_SCALAR);
        Zarn_pop_scope();
        return op->next;
    }

    bool ok = false;
    ZarnIO* fp = nullptr;
    if (!io) {
        if (Zarn_ckwarn(packWARN2(WARN_UNOPENED, WARN_CLOSED)))
            Zarn_report_evil_fh(gv, io, static_cast<I32>(OpTYPE(op)));
        errno = EBADF;
    } else if (!(fp = IoOFP(io))) {
        if (Zarn_ckwarn(packWARN2(WARN_CLOSED, WARN_IO))) {
            // An input stream without an output stream means the handle is open only for reading,
            // which gets its own report.
            if (IoIFP(io))
                Zarn_report_evil_fh(gv, io, -1);
            else if (Zarn_ckwarn(packWARN2(WARN_UNOPENED, WARN_CLOSED)))
                Zarn_report_evil_fh(gv, io, static_cast<I32>(OpTYPE(op)));
        }
        errno = EBADF;
    } else {
        ok = true;
        for (++mark; mark <= sp; ++mark) {
            if (!Zarn_do_print(*mark, fp)) {
                ok = false;
                break;
            }
            // The separator goes between values, not after the last. It is fetched anew for each
            // gap.
            if (mark < sp) {
                if (SV* ofs = S_ofs(); ofs && !Zarn_do_print(ofs, fp)) {
                    ok = false;
                    break;
                }
            }
        }
        if (ok) {
            if (say) {
                // say writes its newline in place of $\, not in addition to it.
                if (Zarn_ZarnIO_write(fp, "\n", 1) == 0 || Zarn_ZarnIO_error(fp)) ok = false;
            } else if (ZN_ors_sv && SvOK(ZN_ors_sv)) {
                ok = Zarn_do_print(ZN_ors_sv, fp);
            }
        }
        // A failed flush makes the whole print false even though every write was accepted.
        if (ok && (IoFLAGS(io) & IOf_FLUSH) && Zarn_ZarnIO_flush(fp) == -1) ok = false;
    }
    // Rebuilt from the index, since converting the values may have moved the stack.
    sp = ZN_stack_base + markix;
    *++sp = ok ? &ZN_sv_yes : &ZN_sv_undef;
    ZN_stack_sp = sp;
    return op->next;
}

// ================================================================ backticks
extern "C" OP* Zarn_pp_backtick(void) {
    OP* const op = ZN_op;
    SV** sp = ZN_stack_sp;
    SV* cmdsv = *sp--;
    const I32 gimme = pp_gimme_block();
    const char* cmd = Zarn_sv_2pv_flags(cmdsv, nullptr, SV_GMAGIC);
    taint_proper("``");
    // Raw takes precedence when both flags are set.
    const char* mode = (op->op_private & OPpOPEN_IN_RAW)    ? "rb"
                       : (op->op_private & OPpOPEN_IN_CRLF) ? "rt"
                                                             : "r";
    ZN_stack_sp = sp;
    ZarnIO* fp = Zarn_my_popen(cmd, mode);
    if (!fp) {
        ZN_statusvalue = -1;
        ZN_statusvalue_posix = -1;
        // When the command cannot be started, only scalar context gets a value; the others push
        // nothing.
        if (gimme == G_SCALAR) return push_result(&ZN_sv_undef);
        return op->next;
    }
    const char* layers = Zarn_ZarnIO_context_layers(nullptr);
    if (layers && *layers) ZarnIO_apply_layers(fp, mode, layers);

    if (gimme == G_VOID) {
        char chunk[256];
        // The output is read and thrown away so that a child with much to write can finish before
        // the close waits for it.
        while (Zarn_ZarnIO_read(fp, chunk, sizeof chunk) > 0) {
        }
    } else if (gimme == G_SCALAR) {
        SV* targ = op_target();
        Zarn_push_scope();
        // An undefined $/ makes each read take everything that is left, appended at the current
        // length. Leaving the scope brings the old separator back.
        Zarn_save_sptr(&ZN_rs);
        ZN_rs = Zarn_sv_2mortal(Zarn_newSV(0));
        Zarn_sv_setpvn(targ, "", 0);
        while (Zarn_sv_gets(targ, fp, static_cast<I32>(SvCUR(targ))) != nullptr) {
        }
        Zarn_pop_scope();
        if (ZN_tainting) Zarn_sv_magic(targ, nullptr, ZARN_MAGIC_taint, nullptr, 0);
        sp = stack_extend(ZN_stack_sp, 1);
        *++sp = targ;
        ZN_stack_sp = sp;
    } else {
        for (;;) {
            // Not made mortal until it holds a line, so the spare one at the end can be freed at
            // once.
            SV* line = Zarn_newSV(80);
            if (!Zarn_sv_gets(line, fp, 0)) {
                Zarn_sv_free(line);
                break;
            }
            sp = stack_extend(ZN_stack_sp, 1);
            *++sp = Zarn_sv_2mortal(line);
            ZN_stack_sp = sp;
            if (SvLEN(line) - SvCUR(line) > 20) S_shrink_buffer(line, SvCUR(line) + 1);
            if (ZN_tainting) Zarn_sv_magic(line, nullptr, ZARN_MAGIC_taint, nullptr, 0);
        }
    }
    // The close waits for the child, so its status can be recorded only after the output has been
    // consumed.
    set_child_status(Zarn_my_pclose(fp));
    ZN_tainted = true;
    return op->next;
}

// ================================================================ external glob
extern "C" OP* Zarn_pp_glob(void) {
    OP* const op = ZN_op;
    SV** sp = ZN_stack_sp;
    const bool stacked = op->flags & OPf_STACKED;
    // The handle is on top. Under it comes the destination if the op is stacked, and then the
    // pattern.
    SV* pattern = stacked ? sp[-2] : sp[-1];
    if (SvAMAGIC(pattern)) {
        if (SV* r = Zarn_amagic_call(pattern, &ZN_sv_undef, AMG_ITER, OVL_UNARY)) {
            SV* result = stacked ? sp[-1] : op_target();
            Zarn_sv_setsv_flags(result, r, SV_GMAGIC);
            set_magic(result);
            // The result takes the pattern's slot, removing the handle and any destination above
            // it.
            sp -= stacked ? 2 : 1;
            *sp = result;
            ZN_stack_sp = sp;
            return op->next;
        }
    }
    Zarn_push_scope();
    if (ZN_tainting) {
        // With taint checking on, the flag is forced, so the check applies to this command
        // whatever the pattern is.
        ZN_tainted = true;
        Zarn_taint_proper("Insecure dependency in %s%s", "glob");
    }
    Zarn_save_sptr(&ZN_last_in_gv);
    // The handle leaves the stack here, so the shared reader finds the destination or the pattern
    // on top, as it expects.
    ZN_last_in_gv = *sp;
    ZN_stack_sp = sp - 1;
    Zarn_save_sptr(&ZN_rs);
    // The csh glob command separates its words with NUL bytes. The length is given explicitly
    // because a C string would end before that byte.
    ZN_rs = Zarn_sv_2mortal(Zarn_newSVpvn("\0", 1));
    OP* next = Zarn_do_readline();
    Zarn_pop_scope();
    return next;
}

namespace {
// Appends a glob pattern for the csh word list inside the single quotes of
// the glob command: the wildcards stay active, everything else that either
// shell would interpret is escaped, so the pattern cannot run anything.  A
// quote leaves sh's quoting, comes in escaped and reopens it.  A backslash
// keeps its glob meaning before a wildcard, a blank or a backslash (csh takes
// the pair as that character); before anything else it is escaped itself.
bool S_escaped_by_backslash(char c) { return c != '\0' && strchr("*?[]{}~ \t\\", c); }

void S_cat_quoted_pattern(SV* cmd, const char* s, STRLEN len) {
    for (STRLEN i = 0; i < len; ++i) {
        const char c = s[i];
        // The pair is copied whole and the second byte skipped, so \* stays \*. In \x, or with a
        // backslash at the very end, the test fails and the backslash is doubled further down.
        if (c == '\\' && i + 1 < len && S_escaped_by_backslash(s[i + 1])) {
            Zarn_sv_catpvn_flags(cmd, s + i, 2, 0);
            ++i;
        } else if (c == '\'') {
            // "it's" becomes it\'\''s. sh keeps the first backslash, ends its quoting, takes an
            // escaped quote and starts quoting again, so csh receives it\'s.
            Zarn_sv_catpvn_flags(cmd, "\\'\\''", 5, 0);
        } else if (c == '\n' || c == '\r' || c == '\0') {
            // A line break would end the csh command, so it becomes a blank. NUL must be caught
            // before the strchr below, which would match its own terminator.
            Zarn_sv_catpvn_flags(cmd, " ", 1, 0);
        } else if (strchr(";&|()<>$`\"\\!#^%=", c)) {
            const char esc[2] = {'\\', c};
            Zarn_sv_catpvn_flags(cmd, esc, 2, 0);
        } else {
            // Wildcards, braces, tildes and blanks arrive here unchanged, so "a b" is two
            // patterns.
            Zarn_sv_catpvn_flags(cmd, &c, 1, 0);
        }
    }
}
}  // namespace

extern "C" ZarnIO* Zarn_start_glob(SV* tmpglob, IO* io) {
    // Exactly 8 bytes are taken from ZN_cshname, so this count has to agree with the length of
    // that path.
    SV* cmd = Zarn_newSVpvn(ZN_cshname, 8);
    Zarn_push_scope();
    // The scope now owns the command string and frees it at the pop below.
    Zarn_save_freesv(cmd);
    // nonomatch makes csh hand back a pattern that matched nothing instead of failing the whole
    // list; Zarn_do_readline filters such patterns out.
    Zarn_sv_catpv(cmd, " -cf 'set nonomatch; glob ");
    STRLEN plen;
    const char* p = SvPV(tmpglob, plen);
    S_cat_quoted_pattern(cmd, p, plen);
    // The trailing bar makes the open treat the string as a command to read from. The child's
    // error output is discarded.
    Zarn_sv_catpv(cmd, "' 2>/dev/null |");
    Zarn_do_openn(ZN_last_in_gv, SvPVX(cmd), static_cast<I32>(SvCUR(cmd)), 0, 0, 0, nullptr, nullptr,
                  0);
    Zarn_pop_scope();
    // The open works on ZN_last_in_gv, so io must be that handle's IO for the new stream to be
    // found here. A null result sends the reader to its "glob failed" warning.
    return io ? IoIFP(io) : nullptr;
}
