// stat, lstat and the file tests, with the stat cache they share (the `_`
// handle reuses it), and the permission test from a stat record.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "io/doio_internal.h"
#include "value/overload.h"
#include "value/utf8.h"
#include "base/util.h"
#include "base/util_rt.h"

using namespace handles;

extern "C" {
// Record filled by the latest stat, lstat or fstat made here. Its contents count only while
// ZN_laststatval is not negative.
struct stat ZN_statcache;
// Starts at -1, so a test on `_` before any stat fails instead of reading an empty record.
I32 ZN_laststatval = -1;
// Tells whether the record came from stat or lstat. The link tests on `_` need this, because a
// stat has already followed the link.
U32 ZN_laststype = OP_STAT;
// The handle behind the cached record, or null when it came from a path. The text and binary tests
// use it to find the data again for `_`.
GV* ZN_statgv;
}

namespace {

inline OP* S_push(SV* sv) { return push_result(sv); }
inline OP* S_yes() { return S_push(&ZN_sv_yes); }
inline OP* S_no() { return S_push(&ZN_sv_no); }
inline OP* S_undef() { return S_push(&ZN_sv_undef); }
inline OP* S_bool(bool b) { return b ? S_yes() : S_no(); }

inline GV* S_op_glob() { return static_cast<SVOP*>(ZN_op)->sv; }

inline SV* S_statname() {
    if (!ZN_statname) ZN_statname = Zarn_newSV(0);
    return ZN_statname;
}
// Keeps a private copy of the path, so that a later test on `_` or a stacked test can open or
// check the same file after the operand has gone. The returned pointer belongs to that copy.
inline const char* S_set_statname(const char* s, STRLEN len) {
    SV* sn = S_statname();
    Zarn_sv_setpvn(sn, s, len);
    return SvPVX(sn);
}

// Called after a failure, since a name with a newline often means an input line that was not
// chomped.
inline void S_warn_newline(const char* name, STRLEN len, const char* what) {
    if (has_newline(name, len))
        Zarn_ck_warner(packWARN(WARN_NEWLINE), "Unsuccessful %s on filename containing newline", what);
}

const char* S_gv_name(GV* gv) { return gv && isGV_with_GP(gv) ? GvNAME(glob_egv(gv)) : ""; }

// Relies on the file test opcodes being numbered without foreign ones between OP_FTRREAD and
// OP_FTBINARY.
inline bool S_is_filetest(const OP* o) {
    const unsigned t = OpTYPE(o);
    return t >= OP_FTRREAD && t <= OP_FTBINARY;
}

// Overloaded file test: true when the overload answered (next op in *next).
bool S_ft_overloaded(char letter, OP** next) {
    // Without a child op there is no operand on the stack, so the top must not be looked at. The
    // operand is peeked at here and not popped, which is why the test operators call this before
    // anything else.
    if (!(ZN_op->flags & OPf_KIDS)) return false;
    SV* arg = *ZN_stack_sp;
    if (!SvAMAGIC(arg)) return false;
    SV* r = Zarn_amagic_call(arg, Zarn_sv_2mortal(Zarn_newSVpvn(&letter, 1)), AMG_FTEST, OVL_UNARY);
    if (!r) return false;
    OP* nxt = ZN_op->next;
    *next = nxt;
    // When another stacked test follows and this one was true, the object is left in place of the
    // result, so that test can ask the same object. A false result replaces the object and ends
    // the chain.
    if (nxt && S_is_filetest(nxt) && (nxt->op_private & OPpFT_STACKED) && Zarn_sv_true(r))
        return true;  // the object stays for the outer test
    *ZN_stack_sp = r;
    return true;
}

// A stacked test takes the inner test's result: a false one is the answer.
bool S_ft_stacked_false() {
    if (!(ZN_op->op_private & OPpFT_STACKED)) return false;
    SV* top = *ZN_stack_sp;
    if (!top || !Zarn_sv_true(top)) return true;
    --ZN_stack_sp;
    return false;
}

// Prefers an open file stream over a directory handle and stores the outcome in ZN_laststatval.
// With neither, or with no IO at all, the cache is marked as failed.
I32 S_fstat_io(IO* io) {
    if (io) {
        if (IoIFP(io)) return ZN_laststatval = fstat(Zarn_ZarnIO_fileno(IoIFP(io)), &ZN_statcache);
        if (IoDIRP(io) && !(IoFLAGS(io) & IOf_FAKE_DIRP))
            return ZN_laststatval = fstat(Zarn_my_dirfd(IoDIRP(io)), &ZN_statcache);
    }
    return ZN_laststatval = -1;
}

void S_report(GV* gv, IO* io) {
    if (Zarn_ckwarn(packWARN2(WARN_UNOPENED, WARN_CLOSED)))
        Zarn_report_evil_fh(gv, io, static_cast<I32>(OpTYPE(ZN_op)));
}

I32 S_stat_handle(GV* gv, IO* io) {
    ZN_laststype = OP_STAT;
    ZN_statgv = gv;
    // The old path is cleared, since the record no longer belongs to it.
    S_set_statname("", 0);
    // The warning is for handles that are not open. An fstat that fails on an open handle is left
    // to errno.
    if (S_fstat_io(io) < 0 && !(io && (IoIFP(io) || IoDIRP(io)))) S_report(gv, io);
    return ZN_laststatval;
}

bool S_ingroup(gid_t testgid, bool effective) {
    if (testgid == static_cast<gid_t>(effective ? ZN_egid : ZN_gid)) return true;
    // The first call asks how many supplementary groups there are and the second fetches them. If
    // the second fails, got is -1, the loop does not run and the answer is no.
    const int n = getgroups(0, nullptr);
    if (n <= 0) return false;
    gid_t* list = zarn_new_array<gid_t>(static_cast<size_t>(n));
    const int got = getgroups(n, list);
    bool found = false;
    for (int i = got - 1; i >= 0; --i)
        if (list[i] == testgid) {
            found = true;
            break;
        }
    Zarn_safesysfree(list);
    return found;
}

// access() under the effective ids: the real and effective ids are
// swapped for the duration of the call.
int S_emulate_eaccess(const char* path, int mode) {
    const uid_t ruid = getuid(), euid = geteuid();
    const gid_t rgid = getgid(), egid = getegid();
    if (setreuid(euid, ruid)) Zarn_croak("entering effective uid failed");
    if (setregid(egid, rgid)) Zarn_croak("entering effective gid failed");
    const int res = access(path, mode);
    if (setreuid(ruid, euid)) Zarn_croak("leaving effective uid failed");
    if (setregid(rgid, egid)) Zarn_croak("leaving effective gid failed");
    return res;
}

}  // namespace

// ================================================================ the cache
extern "C" bool Zarn_cando(mode_t mode, bool effective, const struct stat* statbufp) {
    const uid_t uid = effective ? ZN_euid : ZN_uid;
    if (uid == 0) {
        // Root may read and write regardless of the mode, but may execute a file just when at
        // least one execute bit is set. Directories count as searchable.
        if (mode == S_IXUSR) return (statbufp->st_mode & 0111) || S_ISDIR(statbufp->st_mode);
        return true;
    }
    if (statbufp->st_uid == uid) return (statbufp->st_mode & mode) != 0;
    if (S_ingroup(statbufp->st_gid, effective)) return (statbufp->st_mode & (mode >> 3)) != 0;
    return (statbufp->st_mode & (mode >> 6)) != 0;
}

// Fills the cache for the current test and returns the stat result, negative on failure. `_` and
// stacked tests return the earlier result without a new system call. Otherwise the operand is
// taken as a handle, a bare IO object or a path, in that order.
extern "C" I32 Zarn_my_stat(void) {
    if (ZN_op->flags & OPf_REF) {
        GV* gv = S_op_glob();
        if (gv == ZN_defgv) return ZN_laststatval;
        return S_stat_handle(gv, glob_io(gv));
    }
    // S_ft_stacked_false has already popped the inner result, so there is no operand left to take
    // here.
    if (ZN_op->op_private & OPpFT_STACKED) return ZN_laststatval;
    SV* sv = *ZN_stack_sp--;
    if (GV* gv = sv_glob(sv)) {
        if (gv == ZN_defgv) return ZN_laststatval;
        return S_stat_handle(gv, glob_io(gv));
    }
    if (SvROK(sv) && SvRV(sv) && SvTYPE(SvRV(sv)) == SVt_PVIO) return S_stat_handle(nullptr, SvRV(sv));
    STRLEN len;
    const char* s = SvPV(sv, len);
    // Handle, name and kind of call are recorded along with the result, so that later tests on `_`
    // refer to the same file.
    ZN_statgv = nullptr;
    const char* name = S_set_statname(s, len);
    ZN_laststype = OP_STAT;
    ZN_laststatval = stat(name, &ZN_statcache);
    if (ZN_laststatval < 0) S_warn_newline(name, len, "stat");
    return ZN_laststatval;
}

// Counterpart of Zarn_my_stat for the link test. It accepts a cached record on `_` if lstat made
// it, since a record from stat describes the link's target.
extern "C" I32 Zarn_my_lstat(void) {
    if (ZN_op->flags & OPf_REF) {
        GV* gv = S_op_glob();
        if (gv == ZN_defgv) {
            if (ZN_laststype != OP_LSTAT) Zarn_croak("The stat preceding -l _ wasn't an lstat");
            return ZN_laststatval;
        }
        // An open handle refers to the file a link led to, so asking whether it is a link warns
        // and fails.
        Zarn_ck_warner(packWARN(WARN_IO), "Use of -l on filehandle %s", S_gv_name(gv));
        return ZN_laststatval = -1;
    }
    if (ZN_op->op_private & OPpFT_STACKED) {
        if (ZN_laststype != OP_LSTAT && Zarn_ckwarn(packWARN(WARN_IO)))
            Zarn_croak("The stat preceding -l _ wasn't an lstat");
        // The inner test's result stands in for the operand: test its lstat.
        --ZN_stack_sp;
        return ZN_laststatval;
    }
    // Recorded before the operand is examined, so even a failed lstat is remembered as one.
    ZN_laststype = OP_LSTAT;
    ZN_statgv = nullptr;
    SV* sv = *ZN_stack_sp--;
    if (SvROK(sv) && SvRV(sv) && isGV_with_GP(SvRV(sv))) {
        Zarn_ck_warner(packWARN(WARN_IO), "Use of -l on filehandle %s", GvNAME(SvRV(sv)));
        return ZN_laststatval = -1;
    }
    STRLEN len;
    const char* s = SvPV(sv, len);
    const char* name = S_set_statname(s, len);
    ZN_laststatval = lstat(name, &ZN_statcache);
    if (ZN_laststatval < 0) S_warn_newline(name, len, "lstat");
    return ZN_laststatval;
}

// ================================================================ stat, lstat
extern "C" OP* Zarn_pp_stat(void) {
    OP* const op = ZN_op;
    const bool is_lstat = OpTYPE(op) == OP_LSTAT;
    GV* gv = nullptr;
    IO* io = nullptr;
    bool by_handle = false;
    bool io_ref = false;
    SV* sv = nullptr;
    if (op->flags & OPf_REF) {
        gv = S_op_glob();
        by_handle = true;
    } else {
        sv = *ZN_stack_sp--;
        if ((gv = sv_glob(sv))) {
            by_handle = true;
        } else if (SvROK(sv) && SvRV(sv) && SvTYPE(SvRV(sv)) == SVt_PVIO) {
            io = SvRV(sv);
            by_handle = io_ref = true;
        }
    }

    bool ok;
    if (by_handle) {
        if (is_lstat) {
            // lstat on `_` reuses the cached record under the same condition as the link test. On
            // another handle it warns and then behaves like stat.
            if (gv == ZN_defgv) {
                if (ZN_laststype != OP_LSTAT) Zarn_croak("The stat preceding lstat() wasn't an lstat");
            } else {
                Zarn_ck_warner(packWARN(WARN_IO), "lstat() on filehandle %s", io_ref ? "" : S_gv_name(gv));
            }
        }
        if (io_ref) {
            S_fstat_io(io);
        } else if (gv != ZN_defgv) {
            ZN_laststype = OP_STAT;
            ZN_statgv = gv;
            S_set_statname("", 0);
            io = glob_io(gv);
            S_fstat_io(io);
        }
        // For `_` no branch above touched the cache, so this reports the outcome of the earlier
        // call again.
        ok = ZN_laststatval >= 0;
        if (!ok && gv != ZN_defgv) S_report(gv, io);
    } else {
        STRLEN len;
        const char* s = SvPV(sv, len);
        const char* name = S_set_statname(s, len);
        ZN_statgv = nullptr;
        // Remembers which of the two calls ran, so that a later link test on `_` can be accepted
        // or refused.
        ZN_laststype = OpTYPE(op);
        ZN_laststatval = is_lstat ? lstat(name, &ZN_statcache) : stat(name, &ZN_statcache);
        ok = ZN_laststatval >= 0;
        if (!ok) S_warn_newline(name, len, "stat");
    }

    // In scalar context the answer is success or failure, in void context nothing is pushed, and
    // in list context a failure gives an empty list.
    const I32 gimme = pp_gimme_block();
    if (gimme != G_ARRAY) {
        if (gimme == G_VOID) return op->next;
        return S_bool(ok);
    }
    if (!ok) return op->next;
    const struct stat& st = ZN_statcache;
    // Room is made for the 13 values pushed below. Programs pick them by position, so the order is
    // fixed: counting from 0, the size is at 7 and the modification time at 9.
    SV** sp = stack_extend(ZN_stack_sp, 13);
    auto iv = [](IV v) { return Zarn_sv_2mortal(Zarn_newSViv(v)); };
    auto uv = [](UV v) { return Zarn_sv_2mortal(Zarn_newSVuv(v)); };
    *++sp = iv(static_cast<IV>(st.st_dev));
    *++sp = iv(static_cast<IV>(st.st_ino));
    *++sp = uv(st.st_mode);
    *++sp = uv(st.st_nlink);
    *++sp = uv(st.st_uid);
    *++sp = uv(st.st_gid);
    *++sp = iv(static_cast<IV>(st.st_rdev));
    *++sp = iv(static_cast<IV>(st.st_size));
    *++sp = iv(static_cast<IV>(st.st_atime));
    *++sp = iv(static_cast<IV>(st.st_mtime));
    *++sp = iv(static_cast<IV>(st.st_ctime));
    *++sp = uv(static_cast<UV>(st.st_blksize));
    *++sp = uv(static_cast<UV>(st.st_blocks));
    ZN_stack_sp = sp;
    return op->next;
}

// ================================================================ file tests
namespace {
// Ties an access test to the two ways of answering it: bits is the owner bit for Zarn_cando, amode
// the matching argument of access().
struct access_test {
    char letter;
    mode_t bits;
    int amode;
    bool effective;
};
// Upper case letters test with the real ids, lower case ones with the effective ids.
constexpr access_test S_access_test(unsigned type) {
    switch (type) {
    case OP_FTRREAD: return {'R', S_IRUSR, R_OK, false};
    case OP_FTRWRITE: return {'W', S_IWUSR, W_OK, false};
    case OP_FTREXEC: return {'X', S_IXUSR, X_OK, false};
    case OP_FTEREAD: return {'r', S_IRUSR, R_OK, true};
    case OP_FTEWRITE: return {'w', S_IWUSR, W_OK, true};
    default: return {'x', S_IXUSR, X_OK, true};
    }
}
}  // namespace

extern "C" OP* Zarn_pp_ftrread(void) {
    const access_test t = S_access_test(OpTYPE(ZN_op));
    OP* next;
    // Order matters: the overload check needs the operand still on the stack, and the stacked
    // check must take the inner result off before a path is fetched.
    if (S_ft_overloaded(t.letter, &next)) return next;
    if (S_ft_stacked_false()) return ZN_op->next;
    // With OPpFT_ACCESS the system is asked, which can take into account things the mode bits do
    // not show, such as a read-only file system. Otherwise the answer is worked out from the stat
    // record.
    if (ZN_op->op_private & OPpFT_ACCESS) {
        const char* name;
        if (ZN_op->op_private & OPpFT_STACKED) {
            // In a stacked test the operand is gone, so the path is the one the cache remembers,
            // or an empty string if none was stored.
            name = SvPVX(S_statname()) ? SvPVX(S_statname()) : "";
        } else {
            SV* sv = *ZN_stack_sp--;
            name = Zarn_sv_2pv_flags(sv, nullptr, SV_GMAGIC);
        }
        const int r = t.effective ? S_emulate_eaccess(name, t.amode) : access(name, t.amode);
        if (r == 0) return S_yes();
        // Failure of access() gives undef, whether permission was denied or the file does not
        // exist; errno tells which.
        return r < 0 ? S_undef() : S_no();
    }
    if (Zarn_my_stat() < 0) return S_undef();
    return S_bool(Zarn_cando(t.bits, t.effective, &ZN_statcache));
}

extern "C" OP* Zarn_pp_ftis(void) {
    const unsigned type = OpTYPE(ZN_op);
    const char letter = type == OP_FTIS      ? 'e'
                        : type == OP_FTSIZE  ? 's'
                        : type == OP_FTMTIME ? 'M'
                        : type == OP_FTATIME ? 'A'
                                             : 'C';
    OP* next;
    if (S_ft_overloaded(letter, &next)) return next;
    if (S_ft_stacked_false()) return ZN_op->next;
    if (Zarn_my_stat() < 0) return S_undef();
    const struct stat& st = ZN_statcache;
    switch (type) {
    case OP_FTIS: return S_yes();
    // The size itself is the result, so an empty file gives 0 and the test is false.
    case OP_FTSIZE: return S_push(target_iv(static_cast<IV>(st.st_size)));
    case OP_FTMTIME:
        // Age in days relative to ZN_basetime: 43200 seconds give 0.5. A file changed after that
        // moment has a negative age.
        return S_push(target_nv(static_cast<NV>(ZN_basetime - st.st_mtime) / 86400.0));
    case OP_FTATIME:
        return S_push(target_nv(static_cast<NV>(ZN_basetime - st.st_atime) / 86400.0));
    default: return S_push(target_nv(static_cast<NV>(ZN_basetime - st.st_ctime) / 86400.0));
    }
}

extern "C" OP* Zarn_pp_ftrowned(void) {
    const unsigned type = OpTYPE(ZN_op);
    // Indexed by the distance from OP_FTROWNED, so the letters must stand in the order of the
    // opcodes.
    static constexpr char letters[] = "OozScbfdpugk";
    const char letter = type >= OP_FTROWNED && type <= OP_FTSVTX ? letters[type - OP_FTROWNED] : 'O';
    OP* next;
    if (S_ft_overloaded(letter, &next)) return next;
    if (S_ft_stacked_false()) return ZN_op->next;
    if (Zarn_my_stat() < 0) return S_undef();
    const struct stat& st = ZN_statcache;
    // The file type is a code, not a set of flags, and has to be compared as a whole: the value
    // for a socket, 0140000, contains the bits of both a regular file and a directory.
    const mode_t fmt = st.st_mode & S_IFMT;
    switch (type) {
    case OP_FTROWNED: return S_bool(st.st_uid == ZN_uid);
    case OP_FTEOWNED: return S_bool(st.st_uid == ZN_euid);
    case OP_FTZERO: return S_bool(st.st_size == 0);
    case OP_FTSOCK: return S_bool(fmt == S_IFSOCK);
    case OP_FTCHR: return S_bool(fmt == S_IFCHR);
    case OP_FTBLK: return S_bool(fmt == S_IFBLK);
    case OP_FTFILE: return S_bool(fmt == S_IFREG);
    case OP_FTDIR: return S_bool(fmt == S_IFDIR);
    case OP_FTPIPE: return S_bool(fmt == S_IFIFO);
    case OP_FTSUID: return S_bool(st.st_mode & S_ISUID);
    case OP_FTSGID: return S_bool(st.st_mode & S_ISGID);
    default: return S_bool(st.st_mode & S_ISVTX);
    }
}

extern "C" OP* Zarn_pp_ftlink(void) {
    OP* next;
    if (S_ft_overloaded('l', &next)) return next;
    // Uses lstat, because stat would follow the link and describe its target.
    if (Zarn_my_lstat() < 0) return S_undef();
    return S_bool(S_ISLNK(ZN_statcache.st_mode));
}

extern "C" OP* Zarn_pp_fttty(void) {
    OP* next;
    if (S_ft_overloaded('t', &next)) return next;
    if (S_ft_stacked_false()) return ZN_op->next;
    // Works on a descriptor and leaves the stat cache alone. An operand that is not a glob is
    // tried as the name of a handle before being read as a number.
    GV* gv = nullptr;
    SV* tmpsv = nullptr;
    if (ZN_op->flags & OPf_REF) {
        gv = S_op_glob();
    } else {
        tmpsv = *ZN_stack_sp--;
        gv = sv_glob(tmpsv);
        if (!gv && SvOK(tmpsv)) gv = Zarn_gv_fetchsv(tmpsv, 0, SVt_PVIO);
    }
    int fd;
    IO* io = glob_io(gv);
    if (io && IoIFP(io)) {
        fd = Zarn_ZarnIO_fileno(IoIFP(io));
    } else if (tmpsv && SvOK(tmpsv)) {
        const char* s = Zarn_sv_2pv_flags(tmpsv, nullptr, 0);
        // A string starting with a digit is taken as a descriptor number: "0" tests descriptor 0.
        // Other strings that name no open handle give undef.
        if (!(*s >= '0' && *s <= '9')) return S_undef();
        fd = atoi(s);
    } else {
        return S_undef();
    }
    return S_bool(isatty(fd));
}

namespace {
// At most a third of the bytes odd is text; a zero byte makes it binary.
bool S_looks_binary(const U8* s, SSize_t len) {
    SSize_t odd = 0;
    const bool locale = IN_LOCALE_RUNTIME();
    for (SSize_t i = 0; i < len; ++i) {
        const U8 c = s[i];
        if (c == 0) {
            // Adding the full length puts the count over the one-third limit at once, whatever was
            // counted before.
            odd += len;
            break;
        }
        if (c & 0x80) {
            // Under a locale, high bytes that are letters there pass as text.
            if (locale && isalpha(c)) continue;
            // A complete multi-byte UTF-8 sequence inside the sample counts as text. A lone
            // continuation byte or a broken sequence falls through and is counted as odd.
            if (UTF8_IS_START(c)) {
                const SSize_t ulen = static_cast<SSize_t>(ZN_utf8skip[c]);
                if (ulen < len - i) {
                    SSize_t j = 1;
                    while (j < ulen && UTF8_IS_CONTINUATION(s[i + j])) ++j;
                    if (j == ulen) {
                        // One less than the sequence length, because the loop adds the last step
                        // itself.
                        i += ulen - 1;
                        continue;
                    }
                }
            }
            ++odd;
        } else if (c < 32 && c != '\n' && c != '\r' && c != '\b' && c != '\t' && c != '\f' && c != 27) {
            // Control characters are odd apart from newline, carriage return, backspace, tab, form
            // feed and escape (27).
            ++odd;
        }
    }
    // In a sample of 512 bytes, 170 odd ones give 510 and pass as text, while 171 give 513 and
    // count as binary.
    return odd * 3 > len;
}
}  // namespace

extern "C" OP* Zarn_pp_fttext(void) {
    const bool text = OpTYPE(ZN_op) == OP_FTTEXT;
    OP* next;
    if (S_ft_overloaded(text ? 'T' : 'B', &next)) return next;
    if (S_ft_stacked_false()) return ZN_op->next;
    GV* gv = nullptr;
    SV* sv = nullptr;
    if (ZN_op->flags & OPf_REF) {
        gv = S_op_glob();
    } else {
        sv = *ZN_stack_sp--;
        gv = sv_glob(sv);
    }

    U8 tbuf[512];
    const U8* sample;
    SSize_t len;
    // Samples the buffer of an open handle when one is named, or when `_` stands for a record made
    // from a handle. In the remaining cases the file is opened by path.
    if (gv && (gv != ZN_defgv || ZN_statgv)) {
        if (gv == ZN_defgv) {
            gv = ZN_statgv;
        } else {
            ZN_statgv = gv;
            // Marked as failed until the fstat below succeeds, so an early return does not leave
            // the previous file's result behind.
            ZN_laststatval = -1;
            S_set_statname("", 0);
        }
        IO* io = glob_io(gv);
        if (!io || !IoIFP(io)) {
            S_report(gv, io);
            errno = EBADF;
            return S_undef();
        }
        ZarnIO* fp = IoIFP(io);
        if (!ZarnIO_has_base(fp)) Zarn_croak("-T and -B not implemented on filehandles");
        ZN_laststatval = fstat(Zarn_ZarnIO_fileno(fp), &ZN_statcache);
        if (ZN_laststatval < 0) return S_undef();
        // A directory counts as binary, not as text.
        if (S_ISDIR(ZN_statcache.st_mode)) return S_bool(!text);
        // Reading one character fills an empty buffer, and pushing it back leaves the program's
        // read position where it was.
        if (Zarn_ZarnIO_get_cnt(fp) <= 0) {
            const int ch = ZarnIO_getc(fp);
            if (ch != EOF) ZarnIO_ungetc(fp, ch);
        }
        // With nothing to sample, as at end of file, the text and the binary test are both true.
        if (Zarn_ZarnIO_get_cnt(fp) <= 0) return S_yes();
        // The sample is taken from the start of the buffer, not from the read position, and
        // consumes nothing.
        sample = Zarn_ZarnIO_get_base(fp);
        len = Zarn_ZarnIO_get_bufsiz(fp);
        if (len > 512) len = 512;
    } else {
        ZN_statgv = nullptr;
        ZN_laststype = OP_STAT;
        STRLEN nlen;
        const char* name;
        // For `_` the remembered path is opened again, since the stat record holds none of the
        // file's contents.
        if (gv == ZN_defgv || !sv) {
            SV* sn = S_statname();
            name = SvPOK(sn) ? SvPVX(sn) : "";
            nlen = SvPOK(sn) ? SvCUR(sn) : 0;
        } else {
            const char* s = SvPV(sv, nlen);
            name = S_set_statname(s, nlen);
        }
        ZarnIO* fp = ZarnIO_open(name, "r");
        if (!fp) {
            S_warn_newline(name, nlen, "open");
            return S_undef();
        }
        // Refreshes the cache from the opened file, so following tests on `_` describe the file
        // that was sampled.
        ZN_laststatval = fstat(Zarn_ZarnIO_fileno(fp), &ZN_statcache);
        if (ZN_laststatval < 0) {
            Zarn_ZarnIO_close(fp);
            return S_undef();
        }
        // Binary mode keeps the layers from translating the data, so that raw bytes are judged.
        ZarnIO_binmode(fp, '<', 0, nullptr);
        len = Zarn_ZarnIO_read(fp, tbuf, sizeof tbuf);
        Zarn_ZarnIO_close(fp);
        // An empty file passes both tests. A directory, which yields no data here, passes just the
        // binary one.
        if (len <= 0) {
            if (S_ISDIR(ZN_statcache.st_mode) && text) return S_no();
            return S_yes();
        }
        sample = tbuf;
    }
    // Both operators share this line: for the text test the verdict is inverted, for the binary
    // test it stands as it is.
    return S_bool(S_looks_binary(sample, len) != text);
}
