// The module search path: @INC at start-up from the environment, the
// built-in directories and ".", and the routine that adds one directory with
// its version and architecture subdirectories, at the end or in front.
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "value/av.h"
#include "base/config.h"
#include "value/gv.h"
#include "interp/interp.h"
#include "value/mg.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "interp/zarn_internal.h"

namespace {

constexpr char VERSION_ARCH_SUFFIX[] = "/" ZARN_VERSION_STRING "/" ZARN_ARCHNAME;
constexpr char VERSION_SUFFIX[] = "/" ZARN_VERSION_STRING;
constexpr char ARCH_SUFFIX[] = "/" ZARN_ARCHNAME;

constexpr const char* BUILTIN_DIRS[] = {ZARN_SITEARCH, ZARN_SITELIB, ZARN_ARCHLIB, ZARN_PRIVLIB};

AV* inc_array() {
    GV* gv = ZN_incgv ? ZN_incgv : Zarn_gv_fetchpvn_flags("INC", 3, GV_ADD | GV_NOTQUAL, SVt_PVAV);
    if (!GvAV(gv)) Zarn_gv_add_by_type(gv, SVt_PVAV);
    return GvAV(gv);
}

const char* memrchr_slash(const char* start, STRLEN len) {
    for (const char* p = start + len; p > start;)
        if (*--p == '/') return p;
    return nullptr;
}

// An entry beginning ".../" names a directory relative to the one holding
// $^X; each further "../" climbs one more component.
void relocate(SV* entry) {
    STRLEN elen = 0;
    const char* epv = SvPV(entry, elen);
    if (elen <= 3 || std::memcmp(epv, ".../", 4) != 0) return;

    const char* rest = epv + 4;
    STRLEN rlen = elen - 4;
    SV* caret_x = Zarn_get_sv("\030", 0);
    STRLEN plen = 0;
    const char* prefix = caret_x ? SvPV(caret_x, plen) : "";
    SV* result;
    const char* slash = memrchr_slash(prefix, plen);
    if (!slash) {
        result = Zarn_newSVpvn(rest, rlen);
    } else {
        plen = static_cast<STRLEN>(slash - prefix);
        while (rlen >= 3 && std::memcmp(rest, "../", 3) == 0) {
            const char* up = memrchr_slash(prefix, plen);
            if (!up || up + 1 == prefix + plen) break;  // no "/" left, or an empty last component
            plen = static_cast<STRLEN>(up - prefix);
            rest += 3;
            rlen -= 3;
        }
        result = Zarn_newSVpvn(prefix, plen);
        Zarn_sv_catpvn_flags(result, "/", 1, 0);
        Zarn_sv_catpvn_flags(result, rest, rlen, 0);
    }
    Zarn_sv_setsv_flags(entry, result, 0);
    Zarn_sv_free(result);
    if (ZN_tainting && (ZN_uid != ZN_euid || ZN_gid != ZN_egid))
        Zarn_sv_magic(entry, nullptr, ZARN_MAGIC_taint, nullptr, 0);
}

}  // namespace

// Offers one subdirectory: an existing directory joins `gather` (taking the
// scratch value) and a fresh copy of the entry comes back; otherwise the
// scratch value is cut back to the entry for the next suffix.
namespace {

SV* S_incpush_if_exists(AV* gather, SV* scratch, SV* entry) {
    struct stat st;
    if (stat(SvPVX(scratch), &st) == 0 && S_ISDIR(st.st_mode)) {
        Zarn_av_push(gather, scratch);
        return Zarn_newSVsv(entry);
    }
    SvCUR(scratch) = SvCUR(entry);
    SvPVX(scratch)[SvCUR(scratch)] = '\0';
    return scratch;
}

void S_add_suffix(SV*& scratch, AV* gather, SV* entry, const char* suffix, STRLEN len) {
    Zarn_sv_catpvn_flags(scratch, suffix, len, 0);
    scratch = S_incpush_if_exists(gather, scratch, entry);
}

}  // namespace

void S_incpush(const char* dir, STRLEN len, U32 flags) {
    if (!dir) return;
    if (!len) len = std::strlen(dir);
    if (!len) return;

    AV* inc = inc_array();
    const bool unshift = flags & INCPUSH_UNSHIFT;
    const bool subdirs = flags & INCPUSH_SUBDIRS;
    AV* gather = subdirs ? (unshift ? Zarn_newAV() : inc) : nullptr;

    SV* entry = Zarn_newSVpvn(dir, len);
    if (flags & INCPUSH_CAN_RELOCATE) relocate(entry);

    if (subdirs) {
        SV* scratch = Zarn_newSVsv(entry);
        if (flags & INCPUSH_VERSION_DIRS) {
            S_add_suffix(scratch, gather, entry, VERSION_ARCH_SUFFIX, sizeof VERSION_ARCH_SUFFIX - 1);
            S_add_suffix(scratch, gather, entry, VERSION_SUFFIX, sizeof VERSION_SUFFIX - 1);
        }
        if (flags & INCPUSH_ARCH_DIR)
            S_add_suffix(scratch, gather, entry, ARCH_SUFFIX, sizeof ARCH_SUFFIX - 1);
        Zarn_sv_free(scratch);
    }

    const bool with_base = !(flags & INCPUSH_NOT_BASEDIR);
    if (unshift) {
        const I32 extra = gather ? AvFILLp(gather) + 1 : 0;
        Zarn_av_unshift(inc, extra + (with_base ? 1 : 0));
        if (with_base) Zarn_av_store(inc, extra, SvREFCNT_inc(entry));
        for (I32 i = 0; i < extra; ++i) Zarn_av_store(inc, i, SvREFCNT_inc(AvARRAY(gather)[i]));
        if (gather) Zarn_sv_free(gather);
    } else if (with_base) {
        Zarn_av_push(inc, SvREFCNT_inc(entry));
    }
    Zarn_sv_free(entry);
}

void S_incpush_use_sep(const char* list, STRLEN len, U32 flags) {
    if (!list) return;
    if (!len) len = std::strlen(list);
    const char* const end = list + len;
    while (list < end) {
        const char* colon = static_cast<const char*>(std::memchr(list, ':', static_cast<size_t>(end - list)));
        const char* piece_end = colon ? colon : end;
        if (piece_end > list) S_incpush(list, static_cast<STRLEN>(piece_end - list), flags);
        list = colon ? colon + 1 : end;
    }
}

void S_init_zarnlib(void) {
    if (!ZN_tainting) {
        if (const char* lib = std::getenv("ZARN5LIB"))
            S_incpush_use_sep(lib, 0, INCPUSH_VERSION_DIRS | INCPUSH_ARCH_DIR);
        else if (const char* oldlib = std::getenv("ZARNLIB"))
            S_incpush_use_sep(oldlib, 0, 0);
    }
    for (const char* dir : BUILTIN_DIRS) S_incpush(dir, 0, INCPUSH_CAN_RELOCATE);
    if (!ZN_tainting) S_incpush(".", 0, 0);
}
