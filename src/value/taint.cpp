// Taint checks.
#include "value/taint.h"

#include <cstring>

#include "value/gv.h"
#include "value/hv.h"
#include "interp/interp.h"
#include "value/mg.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "base/util.h"

// Decides whether tainted data stops the program or only draws a warning, and applies that test to
// the environment handed to commands. Zarn_taint_env looks through %ENV and sends what it finds to
// helpers that set ZN_tainted first, because Zarn_taint_proper returns at once while that marker
// is clear. A format passed to Zarn_taint_proper needs two %s: the caller's word, then the
// run-mode suffix.
extern "C" const char ZN_no_security[] = "Insecure dependency in %s%s";

namespace {

// Completes every taint message: why the checks are on.
const char* S_taint_suffix() {
    // The first match wins: with both ids changed, the message says setuid.
    if (ZN_uid != ZN_euid) return " while running setuid";
    if (ZN_gid != ZN_egid) return " while running setgid";
    if (ZN_taint_warn) return " while running with -t switch";
    return " while running with -T switch";
}

// The value of %ENV's element `name`, or null when there is none.
SV* S_env_value(HV* env, const char* name) {
    SV** svp = hv_fetch(env, name, static_cast<I32>(strlen(name)), false);
    return svp ? *svp : nullptr;
}

bool S_is_tainted(SV* sv) { return SvTYPE(sv) >= SVt_PVMG && SvMAGIC(sv) && Zarn_sv_tainted(sv); }

// Reports a problem found by the environment check.
void S_insecure(const char* f, const char* s) {
    // When the report only warns, the marker stays set after the return.
    ZN_tainted = true;
    Zarn_taint_proper(f, s);
}

// TERM may hold only letters, digits and "-_.+".
bool S_term_is_safe(SV* sv) {
    // Saved and put back so that fetching the string leaves the marker as it was.
    const bool was_tainted = ZN_tainted;
    STRLEN len = 0;
    const char* t = SvPV(sv, len);
    ZN_tainted = was_tainted;
    for (STRLEN i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-' || c == '.' || c == '+';
        if (!ok) return false;
    }
    return true;
}

// %ENV is not the environment any more: report it under the glob's name.
void S_report_aliased_env() {
    GV* egv = GvEGV(ZN_envgv) ? GvEGV(ZN_envgv) : ZN_envgv;
    const HEK* hek = GvNAME_HEK(egv);
    const char* name = hek ? HEK_KEY(hek) : "";
    // Restored on both ways out, since a croak can leave here as an exception.
    const bool was_tainted = ZN_tainted;
    ZN_tainted = true;
    try {
        // A glob still called ENV would otherwise give "%ENV is aliased to %ENV".
        if (strcmp(name, "ENV") == 0)
            Zarn_taint_proper("%%ENV is aliased to %s%s", "another variable");
        else
            Zarn_taint_proper("%%ENV is aliased to %%%s%s", name);
    } catch (...) {
        ZN_tainted = was_tainted;
        throw;
    }
    ZN_tainted = was_tainted;
}

}  // namespace

extern "C" void Zarn_taint_proper(const char* f, const char* s) {
    if (!ZN_tainted) return;
    if (!f) f = ZN_no_security;
    const char* suffix = S_taint_suffix();
    if (ZN_unsafe || ZN_taint_warn)
        Zarn_ck_warner_d(packWARN(WARN_TAINT), f, s, suffix);
    else
        Zarn_croak(f, s, suffix);
}

extern "C" void Zarn_taint_env(void) {
    if (!ZN_envgv) return;

    HV* env = GvGP(ZN_envgv) ? GvHV(ZN_envgv) : nullptr;
    if (!env || SvTYPE(env) < SVt_PVMG || !Zarn_mg_find(env, ZARN_MAGIC_env)) {
        S_report_aliased_env();
        // After a mere warning, a replacement hash still gets the element checks below; without a
        // hash there is nothing to look up.
        if (!env) return;
    }

    if (SV* path = S_env_value(env, "PATH")) {
        if (S_is_tainted(path)) S_insecure("Insecure %s%s", "$ENV{PATH}");
        if (SvTYPE(path) >= SVt_PVMG && SvMAGIC(path)) {
            MAGIC* mg = Zarn_mg_find(path, ZARN_MAGIC_envelem);
            if (mg && (mg->mg_flags & MGf_TAINTEDDIR)) S_insecure("Insecure directory in %s%s", "$ENV{PATH}");
        }
    }

    if (SV* term = S_env_value(env, "TERM")) {
        // Taint alone is tolerated here: a tainted "xterm-256color" passes, while one holding a
        // space or a slash is reported.
        if (S_is_tainted(term) && !S_term_is_safe(term)) S_insecure("Insecure $ENV{%s}%s", "TERM");
    }

    static const char* const risky[] = {"IFS", "CDPATH", "ENV", "BASH_ENV"};
    for (const char* name : risky) {
        SV* sv = S_env_value(env, name);
        // No character test here: for these names taint is enough.
        if (sv && sv != &ZN_sv_undef && S_is_tainted(sv)) S_insecure("Insecure $ENV{%s}%s", name);
    }
}
