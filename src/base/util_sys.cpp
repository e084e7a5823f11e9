// System helpers: repeated copies, the -S search on PATH, the warning about
// I/O on a bad handle, the current directory as a value, DB::sub, the
// pattern behind a value, table accessors for modules, the sharing hooks
// and thin wrappers over system calls.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "value/cv.h"
#include "value/gv.h"
#include "value/sv_conv.h"
#include "interp/interp.h"
#include "io/io.h"
#include "compile/op.h"
#include "vm/scope.h"
#include "base/util.h"
#include "base/util_rt.h"
#include "io/zarnio.h"

struct stat ZN_statbuf;
void (*ZN_sharehook)(SV* sv) = Zarn_sv_nosharing;
void (*ZN_lockhook)(SV* sv) = Zarn_sv_nosharing;
void (*ZN_unlockhook)(SV* sv) = Zarn_sv_nounlocking;
bool (*ZN_destroyhook)(SV* sv) = Zarn_sv_destroyable;

// ---------------------------------------------------------------- repeated copies
extern "C" void Zarn_repeatcpy(char* to, const char* from, I32 len, I32 count) {
    if (count <= 0 || len <= 0) return;
    const size_t n = static_cast<size_t>(len);
    const size_t copies = static_cast<size_t>(count);
    if (n == 1) {
        memset(to, *from, copies);
        return;
    }
    // A few plain copies, then double the written prefix while it fits.
    char* p = to;
    size_t done = 0;
    for (; done < copies && done < 4; ++done, p += n) memcpy(p, from, n);
    while (done <= copies / 2) {
        memcpy(p, to, done * n);
        p += done * n;
        done *= 2;
    }
    if (done < copies) memcpy(p, to, (copies - done) * n);
}

// ---------------------------------------------------------------- -S: the script on PATH
namespace {

constexpr size_t SEARCH_BUF = 1024;

bool S_is_dir(const struct stat& st) { return S_ISDIR(st.st_mode); }

bool S_runnable(const struct stat& st) {
    return S_ISREG(st.st_mode) && Zarn_cando(S_IRUSR, true, &st) && Zarn_cando(S_IXUSR, true, &st);
}

}  // namespace

extern "C" char* Zarn_find_script(const char* scriptname, bool dosearch, const char* const* search_ext,
                                  I32 flags) {
    (void)search_ext;
    if (!scriptname) return nullptr;
    const char* path = getenv("PATH");
    if (!dosearch || strchr(scriptname, '/') || !path) return Zarn_savepv(scriptname);

    const size_t namelen = strlen(scriptname);
    char tmpbuf[SEARCH_BUF];
    bool seen_dot = false;
    char* xfailed = nullptr;
    const char* s = path;
    const char* const bufend = path + strlen(path);
    while (s < bufend) {
        I32 len = 0;
        s = Zarn_delimcpy(tmpbuf, tmpbuf + sizeof tmpbuf, s, bufend, ':', &len);
        if (s < bufend) ++s;
        if (static_cast<size_t>(len) + 1 + namelen >= sizeof tmpbuf) continue;
        size_t at = static_cast<size_t>(len);
        if (at) {
            tmpbuf[at++] = '/';
            if (at == 2 && tmpbuf[0] == '.') seen_dot = true;
        }
        memcpy(tmpbuf + at, scriptname, namelen + 1);

        if (stat(tmpbuf, &ZN_statbuf) < 0 || S_is_dir(ZN_statbuf)) continue;
        if (S_runnable(ZN_statbuf)) {
            Zarn_safesysfree(xfailed);
            return Zarn_savepv(tmpbuf);
        }
        if (!xfailed) xfailed = Zarn_savepv(tmpbuf);
    }

    if (!seen_dot && !xfailed && (stat(scriptname, &ZN_statbuf) < 0 || S_is_dir(ZN_statbuf)))
        seen_dot = true;  // nothing of that name here either: no hint about "."
    if (flags & 1) {
        if (xfailed) {
            SV* failed = Zarn_sv_2mortal(Zarn_newSVpvn(xfailed, strlen(xfailed)));
            Zarn_safesysfree(xfailed);
            Zarn_croak("Can't %s %s%s%s", "execute", SvPVX(failed), "", "");
        }
        Zarn_croak("Can't %s %s%s%s", "find", scriptname, " on PATH", seen_dot ? "" : ", '.' not in PATH");
    }
    Zarn_safesysfree(xfailed);
    return nullptr;
}

// ---------------------------------------------------------------- table accessors and contexts
extern "C" void* Zarn_get_context(void) { return nullptr; }
extern "C" void Zarn_set_context(void* thx) { (void)thx; }
extern "C" const char* const* Zarn_get_op_names(void) { return ZN_op_name; }
extern "C" const char* const* Zarn_get_op_descs(void) { return ZN_op_desc; }
extern "C" const char* Zarn_get_no_modify(void) { return ZN_no_modify; }
extern "C" const U32* Zarn_get_opargs(void) { return ZN_opargs; }
extern "C" Zarn_ppaddr_t* Zarn_get_ppaddr(void) { return ZN_ppaddr; }

extern "C" char* Zarn_getenv_len(const char* env_elem, unsigned long* len) {
    char* value = getenv(env_elem);
    if (value) *len = strlen(value);
    return value;
}

extern "C" const MAGIC_VTBL* Zarn_get_vtbl(int vtbl_id) {
    static const MAGIC_VTBL* const tables[] = {
        &ZN_vtbl_sv,       &ZN_vtbl_env,      &ZN_vtbl_envelem,  &ZN_vtbl_sig,        &ZN_vtbl_sigelem,
        &ZN_vtbl_pack,     &ZN_vtbl_packelem, &ZN_vtbl_dbline,   &ZN_vtbl_isa,        &ZN_vtbl_isaelem,
        &ZN_vtbl_arylen,   nullptr,           &ZN_vtbl_mglob,    &ZN_vtbl_nkeys,      &ZN_vtbl_taint,
        &ZN_vtbl_substr,   &ZN_vtbl_vec,      &ZN_vtbl_pos,      &ZN_vtbl_bm,         &ZN_vtbl_fm,
        &ZN_vtbl_uvar,     &ZN_vtbl_defelem,  &ZN_vtbl_regexp,   &ZN_vtbl_collxfrm,   &ZN_vtbl_amagic,
        &ZN_vtbl_amagicelem, &ZN_vtbl_regdata, &ZN_vtbl_regdatum, &ZN_vtbl_backref,   &ZN_vtbl_utf8,
    };
    constexpr int count = static_cast<int>(sizeof tables / sizeof tables[0]);
    static_assert(count == 30, "numbered tables 0 to 29");
    return vtbl_id >= 0 && vtbl_id < count ? tables[vtbl_id] : nullptr;
}

extern "C" I32 Zarn_my_fflush_all(void) { return Zarn_ZarnIO_flush(nullptr); }

// ---------------------------------------------------------------- I/O on a bad handle
namespace {

const char* S_handle_name(GV* gv) {
    if (!gv || !isGV_with_GP(gv) || !GvGP(gv)) return nullptr;
    GV* egv = GvEGV(gv) ? GvEGV(gv) : gv;
    const HEK* hek = GvNAME_HEK(egv);
    return hek && HEK_LEN(hek) > 0 ? HEK_KEY(hek) : nullptr;
}

const char* S_op_text(I32 op) {
    if (op == OP_READLINE) return "readline";
    if (op == OP_LEAVEWRITE) return "write";
    if (op < 0 || static_cast<unsigned>(op) >= MAXO) return "";
    return ZN_op_desc[op];
}

bool S_has_real_dirhandle(IO* io) { return IoDIRP(io) && !(IoFLAGS(io) & IOf_FAKE_DIRP); }

}  // namespace

extern "C" void Zarn_report_evil_fh(const GV* cgv, const IO* cio, I32 op) {
    GV* gv = const_cast<GV*>(cgv);
    IO* io = const_cast<IO*>(cio);
    const char* name = S_handle_name(gv);

    if (op == -1 || op == -2) {
        if (!Zarn_ckwarn(packWARN(WARN_IO))) return;
        const char* direction = op == -1 ? "in" : "out";
        if (name)
            Zarn_warner(packWARN(WARN_IO), "Filehandle %s opened only for %sput", name, direction);
        else
            Zarn_warner(packWARN(WARN_IO), "Filehandle opened only for %sput", direction);
        return;
    }

    const bool closed = gv && io && IoTYPE(io) == IoTYPE_CLOSED;
    const U32 category = closed ? packWARN(WARN_CLOSED) : packWARN(WARN_UNOPENED);
    if (!Zarn_ckwarn(category)) return;

    const char* state = closed ? "closed" : "unopened";
    const char* func = S_op_text(op);
    const char* pars = op >= OP_FTRREAD && op <= OP_FTBINARY ? "" : "()";
    const bool socket = (op >= OP_SEND && op <= OP_GETPEERNAME) || (gv && io && IoTYPE(io) == IoTYPE_SOCKET);
    const char* kind = socket ? "socket" : "filehandle";

    if (name) {
        Zarn_warner(category, "%s%s on %s %s %s", func, pars, state, kind, name);
        if (io && S_has_real_dirhandle(io))
            Zarn_warner(category, "\t(Are you trying to call %s%s on dirhandle %s?)\n", func, pars, name);
    } else {
        Zarn_warner(category, "%s%s on %s %s", func, pars, state, kind);
        if (gv && io && S_has_real_dirhandle(io))
            Zarn_warner(category, "\t(Are you trying to call %s%s on dirhandle?)\n", func, pars);
    }
}

// ---------------------------------------------------------------- values from the system
extern "C" int Zarn_getcwd_sv(SV* sv) {
    if (ZN_tainting) Zarn_sv_magic(sv, nullptr, ZARN_MAGIC_taint, nullptr, 0);
    char buf[1024];
    if (getcwd(buf, sizeof buf - 1)) {
        Zarn_sv_setpv(sv, buf);
        return 1;
    }
    Zarn_sv_setsv(sv, &ZN_sv_undef);
    return 0;
}

extern "C" int Zarn_my_socketpair(int family, int type, int protocol, int fd[2]) {
    return socketpair(family, type, protocol, fd);
}

extern "C" void Zarn_sv_nosharing(SV* sv) { (void)sv; }
extern "C" bool Zarn_sv_destroyable(SV* sv) {
    (void)sv;
    return true;
}

extern "C" void Zarn_my_clearenv(void) { clearenv(); }

extern "C" int Zarn_my_dirfd(DIR* dir) { return dir ? dirfd(dir) : -1; }

// ---------------------------------------------------------------- DB::sub
namespace {

SV* S_glob_scalar(GV* gv) {
    if (!GvSV(gv)) Zarn_gv_add_by_type(gv, SVt_NULL);
    return GvSV(gv);
}

bool S_glob_holds(SV* slot, CV* cv) {
    return slot && SvTYPE(slot) == SVt_PVGV && isGV_with_GP(slot) && GvGP(slot) && GvCV(slot) == cv;
}

// The debugger gets a reference instead of a name when the name would not
// find this sub again.
bool S_needs_reference(SV** svp, CV* cv, GV* gv) {
    if (CvFLAGS(cv) & (CVf_ANON | CVf_CLONED)) return true;
    const HEK* hek = GvNAME_HEK(gv);
    if (hek && strcmp(HEK_KEY(hek), "END") == 0) return true;
    return GvCV(gv) != cv && !S_glob_holds(*svp, cv);
}

}  // namespace

extern "C" void Zarn_get_db_sub(SV** svp, CV* cv) {
    SV* dbsv = S_glob_scalar(ZN_DBsub);
    Zarn_save_item(dbsv);

    if (ZN_zarndb & 0x40) {
        // The debugger asked for the sub's address.  Setting it as a whole
        // drops what the scalar held (a reference among them), which the
        // address would otherwise overwrite in place.
        Zarn_sv_setiv(dbsv, static_cast<IV>(reinterpret_cast<intptr_t>(cv)));
        return;
    }

    GV* gv = CvGV(cv);
    if (svp && S_needs_reference(svp, cv, gv)) {
        SV* ref = Zarn_newRV(cv);
        Zarn_sv_setsv(dbsv, ref);
        SvREFCNT_dec(ref);
        return;
    }
    Zarn_gv_efullname4(dbsv, gv, nullptr, true);
}

extern "C" REGEXP* Zarn_get_re_arg(SV* sv) {
    if (!sv) return nullptr;
    if (SvMAGICAL(sv)) Zarn_mg_get(sv);
    if (SvROK(sv)) sv = SvRV(sv);
    return SvTYPE(sv) == SVt_REGEXP ? sv : nullptr;
}
