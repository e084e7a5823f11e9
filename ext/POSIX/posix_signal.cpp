// Signal sets (POSIX::SigSet), sigaction with POSIX::SigAction hashes, and
// the process signal mask.
#include <signal.h>

#include <climits>
#include <cstring>

#include "posix_internal.h"

namespace posix {
namespace {

sigset_t* sigset_arg(SV* arg, const char* sub, const char* param = "sigset") {
    return record_arg<sigset_t>(arg, sub, param, SIGSET_CLASS);
}

// A signal-number argument.  A number beyond the range of an int names no
// signal: it becomes -1, which the library refuses, rather than being cut to
// 32 bits, which could turn it into a real signal.
int signal_arg(SV* sv) {
    const IV sig = iv_arg(sv);
    return sig < INT_MIN || sig > INT_MAX ? -1 : static_cast<int>(sig);
}

// The set of a value that is exactly a POSIX::SigSet object, else null.
sigset_t* exact_sigset(SV* sv) {
    if (!sv || !Zarn_sv_isa(sv, SIGSET_CLASS)) return nullptr;
    return reinterpret_cast<sigset_t*>(static_cast<intptr_t>(SvIV(SvRV(sv))));
}

// Scope-exit action: puts back the signal mask saved in a string value.
void restore_sigmask(void* saved) {
    SV* sv = static_cast<SV*>(saved);
    STRLEN len = 0;
    const char* bytes = SvPV(sv, len);
    if (len >= sizeof(sigset_t))
        sigprocmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(bytes), nullptr);
}

void* handler_address(const struct sigaction& act) {
    return reinterpret_cast<void*>(act.sa_sigaction);
}

// Fills an old-action hash: HANDLER from %SIG, then the system's MASK,
// FLAGS and whether the deferring handler is installed (ZOZO).  False when
// the disposition cannot be read.
bool fill_old_action(HV* old, int sig, SV* sig_entry) {
    SV** handler = hv_fetch(old, "HANDLER", 7, true);
    if (!handler) Zarn_croak("Can't supply an oldaction without a HANDLER");
    if (is_true(sig_entry))
        Zarn_sv_setsv_flags(*handler, sig_entry, SV_GMAGIC);
    else
        Zarn_sv_setpvn(*handler, "DEFAULT", 7);
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) == -1) return false;
    SV** mask = hv_fetch(old, "MASK", 4, true);
    sigset_t* set = mask ? exact_sigset(*mask) : nullptr;
    if (!set && mask) {
        set = static_cast<sigset_t*>(Zarn_safesysmalloc(sizeof(sigset_t)));
        sigemptyset(set);
        Zarn_sv_setref_iv(*mask, SIGSET_CLASS, static_cast<IV>(reinterpret_cast<intptr_t>(set)));
    }
    if (set) *set = current.sa_mask;
    if (SV** flags = hv_fetch(old, "FLAGS", 5, true)) Zarn_sv_setiv(*flags, current.sa_flags);
    if (SV** zozo = hv_fetch(old, "ZOZO", 4, true))
        Zarn_sv_setiv(*zozo, handler_address(current) == reinterpret_cast<void*>(ZN_csighandlerp));
    return true;
}

// Installs a new action: %SIG first (with its set-magic), then the system's
// disposition.  Returns the result of sigaction.
int install_action(HV* action, int sig, SV* sig_entry) {
    SV** zozo = hv_fetch(action, "ZOZO", 4, false);
    Sighandler_t chosen = zozo && is_true(*zozo) ? ZN_csighandlerp : ZN_sighandlerp;
    SV** handler = hv_fetch(action, "HANDLER", 7, false);
    if (!handler) Zarn_croak("Can't supply an action without a HANDLER");
    Zarn_sv_setsv_flags(sig_entry, *handler, SV_GMAGIC);
    Zarn_mg_set(sig_entry);

    struct sigaction act;
    std::memset(&act, 0, sizeof act);
    SV** flags = hv_fetch(action, "FLAGS", 5, false);
    act.sa_flags = flags ? int_arg(*flags) : 0;
    act.sa_sigaction = chosen;
    if (SvPOK(*handler)) {
        const char* text = SvPVX(*handler);
        const STRLEN len = SvCUR(*handler);
        if (len == 6 && std::memcmp(text, "IGNORE", 6) == 0) act.sa_handler = SIG_IGN;
        else if (len == 7 && std::memcmp(text, "DEFAULT", 7) == 0) act.sa_handler = SIG_DFL;
    }
    SV** mask = hv_fetch(action, "MASK", 4, false);
    sigset_t* set = mask ? exact_sigset(*mask) : nullptr;
    if (set)
        act.sa_mask = *set;
    else
        sigemptyset(&act.sa_mask);
    return sigaction(sig, &act, nullptr);
}

}  // namespace

void XS_POSIX__SigSet_new(CV* cv) {
    (void)cv;
    const XsArgs args = xs_begin();
    if (args.items > 0) str_arg(args[0]);
    sigset_t* set = nullptr;
    SV* object = new_record_object<sigset_t>(SIGSET_CLASS, &set);
    sigemptyset(set);
    for (I32 i = 1; i < args.items; ++i) sigaddset(set, signal_arg(args[i]));
    xs_return_one(args, object);
}

void XS_POSIX__SigSet_DESTROY(CV*) {
    destroy_record("POSIX::SigSet::DESTROY", "sigset", SIGSET_CLASS);
}

void XS_POSIX__SigSet_addset(CV*) {
    const XsArgs args = xs_begin();
    sigset_t* set = sigset_arg(args[0], "POSIX::SigSet::addset");
    xs_return_one(args, syscall_result(sigaddset(set, signal_arg(args[1]))));
}

void XS_POSIX__SigSet_delset(CV*) {
    const XsArgs args = xs_begin();
    sigset_t* set = sigset_arg(args[0], "POSIX::SigSet::delset");
    xs_return_one(args, syscall_result(sigdelset(set, signal_arg(args[1]))));
}

void XS_POSIX__SigSet_emptyset(CV*) {
    const XsArgs args = xs_begin();
    sigset_t* set = sigset_arg(args[0], "POSIX::SigSet::emptyset");
    xs_return_one(args, syscall_result(sigemptyset(set)));
}

void XS_POSIX__SigSet_fillset(CV*) {
    const XsArgs args = xs_begin();
    sigset_t* set = sigset_arg(args[0], "POSIX::SigSet::fillset");
    xs_return_one(args, syscall_result(sigfillset(set)));
}

void XS_POSIX__SigSet_ismember(CV*) {
    const XsArgs args = xs_begin();
    sigset_t* set = sigset_arg(args[0], "POSIX::SigSet::ismember");
    const int sig = signal_arg(args[1]);
    xs_return_one(args, iv_result(sigismember(set, sig)));
}

void XS_POSIX_sigaction(CV*) {
    const XsArgs args = xs_begin();
    SV* sig_arg = args[0];
    SV* optaction = args[1];
    // A signal name is not a number: it converts to 0 without a warning.
    const bool is_name = SvPOK(sig_arg) && !SvIOK(sig_arg) && !SvNOK(sig_arg) &&
                         !Zarn_looks_like_number(sig_arg);
    // The number is taken whole, so that one beyond 32 bits is refused
    // below instead of being cut down to a real signal.
    IV sig = is_name ? 0 : iv_arg(sig_arg);
    HV* old = nullptr;
    if (args.items > 2) {
        SV* oldaction = args[2];
        if (!SvROK(oldaction) || SvTYPE(SvRV(oldaction)) != SVt_PVHV)
            Zarn_croak("%s: %s is not a hash reference", "POSIX::sigaction", "oldaction");
        old = reinterpret_cast<HV*>(SvRV(oldaction));
    }
    GV* sig_gv = Zarn_gv_fetchpvn_flags("SIG", 3, GV_ADD, SVt_PVHV);
    if (sig < 0) Zarn_croak("Negative signals are not allowed");
    if (sig == 0 && SvPOK(sig_arg)) {
        const char* name = SvPVX(sig_arg);
        sig = Zarn_whichsig(name);
        if (sig < 0 && std::strncmp(name, "SIG", 3) == 0) sig = Zarn_whichsig(name + 3);
        if (sig < 0) {
            if (Zarn_ckwarn(packWARN(WARN_SIGNAL)))
                Zarn_warner(packWARN(WARN_SIGNAL), "No such signal: SIG%s", name);
            xs_return_one(args, &ZN_sv_undef);
            return;
        }
    }
    // Signals run from 1 to NSIG - 1; a larger number is refused before
    // %SIG is touched, since its element names there may be aliases of
    // real signals.
    if (sig >= NSIG) {
        Zarn_warner(packWARN(WARN_SIGNAL), "No such signal: %ld", static_cast<long>(sig));
        xs_return_one(args, &ZN_sv_undef);
        return;
    }
    HV* sig_hash = GvHV(sig_gv) ? GvHV(sig_gv) : GvHV(Zarn_gv_add_by_type(sig_gv, SVt_PVHV));
    const int signo = static_cast<int>(sig);
    const char* sig_name = ZN_sig_name[signo];
    SV** sig_entry = hv_fetch(sig_hash, sig_name, static_cast<I32>(std::strlen(sig_name)), true);

    HV* action = nullptr;
    if (is_true(optaction)) {
        if (!Zarn_sv_isa(optaction, "POSIX::SigAction") || SvTYPE(SvRV(optaction)) != SVt_PVHV)
            Zarn_croak("action is not of type POSIX::SigAction");
        action = reinterpret_cast<HV*>(SvRV(optaction));
    }

    // No signal may arrive while the disposition is read and changed.
    sigset_t full, saved_mask;
    sigfillset(&full);
    if (sigprocmask(SIG_BLOCK, &full, &saved_mask) == -1) {
        xs_return_one(args, &ZN_sv_undef);
        return;
    }
    Zarn_push_scope();
    SV* saved = Zarn_newSVpvn(reinterpret_cast<const char*>(&saved_mask), sizeof saved_mask);
    Zarn_save_freesv(saved);
    Zarn_save_destructor_x(restore_sigmask, saved);

    SV* result = &ZN_sv_undef;
    bool ok = true;
    if (old && sig_entry) {
        ok = fill_old_action(old, signo, *sig_entry);
        if (ok) result = syscall_result(0);
    }
    if (ok && action && sig_entry) result = syscall_result(install_action(action, signo, *sig_entry));
    Zarn_pop_scope();
    xs_return_one(args, result);
}

void XS_POSIX_sigpending(CV*) {
    const XsArgs args = xs_begin();
    sigset_t* set = sigset_arg(args[0], "POSIX::sigpending");
    xs_return_one(args, syscall_result(sigpending(set)));
}

void XS_POSIX_sigprocmask(CV*) {
    const XsArgs args = xs_begin();
    const int how = int_arg(args[0]);
    sigset_t* set = nullptr;
    SV* set_arg = args[1];
    if (SvOK(set_arg)) {
        set = exact_sigset(set_arg);
        if (!set) Zarn_croak("sigset is not of type POSIX::SigSet");
    }
    sigset_t* old = nullptr;
    if (args.items > 2 && SvOK(args[2])) {
        old = exact_sigset(args[2]);
        if (!old) Zarn_croak("oldsigset is not of type POSIX::SigSet");
    }
    xs_return_one(args, syscall_result(sigprocmask(how, set, old)));
}

void XS_POSIX_sigsuspend(CV*) {
    const XsArgs args = xs_begin();
    sigset_t* set = sigset_arg(args[0], "POSIX::sigsuspend", "signal_mask");
    xs_return_one(args, syscall_result(sigsuspend(set)));
}

}  // namespace posix
