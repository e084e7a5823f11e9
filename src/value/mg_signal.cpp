// Signals: the name table of this platform's signals, the %SIG element
// callbacks that install and remove handlers, the deferring native handler
// that only counts arrivals, the dispatch of counted signals at a safe
// point between ops, and the function that runs a script handler.
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "interp/interp.h"
#include "value/mg.h"
#include "base/zarn_types.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "vm/scope.h"
#include "base/util.h"
#include "base/util_rt.h"
#include "vm/run.h"

// ---------------------------------------------------------------- the name table
// Entries 0 to NSIG - 1 name the signal of that number; the aliases follow.
// The C library keeps the first two real-time signals for its own use, so
// the script-visible real-time range starts two above the kernel's.
namespace {
constexpr int SIG_RTMIN_NUM = 34;
constexpr int SIG_RTMAX_NUM = NSIG - 1;
constexpr int SIG_ALIASES = 3;
}  // namespace

static_assert(NSIG == 65 && SIG_RTMAX_NUM == 64, "signal numbering of this platform");
static_assert(NSIG + SIG_ALIASES < ZARN_SIG_SLOTS, "the per-signal arrays hold every number");

extern "C" {
constexpr const char* ZN_sig_name[] = {
    "ZERO",   "HUP",    "INT",    "QUIT",   "ILL",    "TRAP",   "ABRT",   "BUS",    "FPE",
    "KILL",   "USR1",   "SEGV",   "USR2",   "PIPE",   "ALRM",   "TERM",   "STKFLT", "CHLD",
    "CONT",   "STOP",   "TSTP",   "TTIN",   "TTOU",   "URG",    "XCPU",   "XFSZ",   "VTALRM",
    "PROF",   "WINCH",  "IO",     "PWR",    "SYS",    "NUM32",  "NUM33",  "RTMIN",  "NUM35",
    "NUM36",  "NUM37",  "NUM38",  "NUM39",  "NUM40",  "NUM41",  "NUM42",  "NUM43",  "NUM44",
    "NUM45",  "NUM46",  "NUM47",  "NUM48",  "NUM49",  "NUM50",  "NUM51",  "NUM52",  "NUM53",
    "NUM54",  "NUM55",  "NUM56",  "NUM57",  "NUM58",  "NUM59",  "NUM60",  "NUM61",  "NUM62",
    "NUM63",  "RTMAX",
    "IOT",    "CLD",    "POLL",
    nullptr,
};

constexpr int ZN_sig_num[] = {
    0,         SIGHUP,    SIGINT,    SIGQUIT,   SIGILL,    SIGTRAP,   SIGABRT,   SIGBUS,
    SIGFPE,    SIGKILL,   SIGUSR1,   SIGSEGV,   SIGUSR2,   SIGPIPE,   SIGALRM,   SIGTERM,
    SIGSTKFLT, SIGCHLD,   SIGCONT,   SIGSTOP,   SIGTSTP,   SIGTTIN,   SIGTTOU,   SIGURG,
    SIGXCPU,   SIGXFSZ,   SIGVTALRM, SIGPROF,   SIGWINCH,  SIGIO,     SIGPWR,    SIGSYS,
    32,        33,        SIG_RTMIN_NUM,
    35,        36,        37,        38,        39,        40,        41,        42,
    43,        44,        45,        46,        47,        48,        49,        50,
    51,        52,        53,        54,        55,        56,        57,        58,
    59,        60,        61,        62,        63,        SIG_RTMAX_NUM,
    SIGIOT,    SIGCHLD,   SIGPOLL,
    0,
};
}

namespace {
constexpr bool same_text(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}
constexpr bool table_is_by_number() {
    for (int n = 0; n < NSIG; ++n)
        if (ZN_sig_num[n] != n || !ZN_sig_name[n]) return false;
    return same_text(ZN_sig_name[SIG_RTMIN_NUM], "RTMIN") && same_text(ZN_sig_name[SIG_RTMAX_NUM], "RTMAX") &&
           same_text(ZN_sig_name[SIGCHLD], "CHLD") && ZN_sig_name[NSIG + SIG_ALIASES] == nullptr;
}
static_assert(table_is_by_number(), "signal names sit at their numbers");
static_assert(sizeof(ZN_sig_name) / sizeof(ZN_sig_name[0]) == sizeof(ZN_sig_num) / sizeof(ZN_sig_num[0]),
              "names and numbers are parallel");

constexpr I32 MAX_PENDING_SIGNALS = 120;

// Set by the deferring handler when the pending total reaches the limit;
// the dispatch point raises the error.
volatile sig_atomic_t pending_overflow = 0;

inline Sighandler_t plain_handler(void (*h)(int)) {
    return reinterpret_cast<Sighandler_t>(reinterpret_cast<void (*)()>(h));
}
}  // namespace

// ---------------------------------------------------------------- globals
extern "C" {
SV** ZN_psig_ptr = nullptr;
SV** ZN_psig_name = nullptr;
I32* ZN_psig_pend = nullptr;
volatile sig_atomic_t ZN_sig_pending = 0;
Sighandler_t ZN_csighandlerp = Zarn_csighandler;
Sighandler_t ZN_sighandlerp = Zarn_sighandler;
SV* ZN_sig_sv = nullptr;
}

extern "C" I32 Zarn_whichsig(const char* sig) {
    for (int i = 0; ZN_sig_name[i]; ++i)
        if (std::strcmp(sig, ZN_sig_name[i]) == 0) return ZN_sig_num[i];
    if (std::strcmp(sig, "CHLD") == 0 || std::strcmp(sig, "CLD") == 0) return SIGCHLD;
    return -1;
}

// ---------------------------------------------------------------- %SIG elements
namespace {

// The entry's key: the key copy of the record or its key value's string.
const char* sig_key(const MAGIC* mg) {
    if (mg->mg_len == MGLEN_SVKEY) {
        STRLEN len;
        return SvPV(reinterpret_cast<SV*>(mg->mg_ptr), len);
    }
    return mg->mg_len > 0 && mg->mg_ptr ? mg->mg_ptr : "";
}

// The signal number of the entry, looked up once and cached in the record
// (0: not looked up yet; negative: no such signal).
I32 entry_signal(MAGIC* mg, const char* name) {
    I16 cached = static_cast<I16>(mg->mg_private);
    if (cached == 0) {
        const I32 n = Zarn_whichsig(name);
        cached = static_cast<I16>(n > 0 && n < ZARN_SIG_SLOTS ? n : -1);
        mg->mg_private = static_cast<U16>(cached);
    }
    return cached;
}

bool has_text(SV* sv, const char* text) {
    STRLEN len;
    const char* s = SvPV(sv, len);
    return len == std::strlen(text) && std::memcmp(s, text, len) == 0;
}

void block_signal(int sig, int how) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(how, &set, nullptr);
}

}  // namespace

// Save-stack destructor: puts back the whole signal mask held in saved.
namespace {

void restore_sigmask(void* saved) {
    const SV* sv = static_cast<SV*>(saved);
    sigprocmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(SvPVX_const(sv)), nullptr);
}

}  // namespace

extern "C" int Zarn_magic_setsig(SV* sv, MAGIC* mg) {
    const char* name = sig_key(mg);
    SV* to_dec = nullptr;  // released last: releasing may run script code
    SV** hook = nullptr;
    I32 sig = 0;

    if (name[0] == '_') {
        if (std::strcmp(name, "__DIE__") == 0)
            hook = &ZN_diehook;
        else if (std::strcmp(name, "__WARN__") == 0 && (sv || ZN_warnhook != &ZN_sv_placeholder))
            hook = &ZN_warnhook;
        else if (sv)
            Zarn_croak("No such hook: %s", name);
        if (hook && *hook) {
            if (*hook != &ZN_sv_placeholder) to_dec = *hook;
            *hook = nullptr;
        }
    } else {
        sig = entry_signal(mg, name);
        if (sig <= 0) {
            if (sv) Zarn_ck_warner(packWARN(WARN_SIGNAL), "No such signal: SIG%s", name);
            return 0;
        }
        // Block the signal while its disposition changes; the old mask
        // comes back when the scope closes.
        sigset_t set, old;
        sigemptyset(&set);
        sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &old);
        Zarn_push_scope();
        SV* saved = Zarn_newSVpvn(reinterpret_cast<const char*>(&old), sizeof old);
        Zarn_save_freesv(saved);
        Zarn_save_destructor_x(restore_sigmask, saved);
        if (ZN_sig_pending) Zarn_despatch_signals();

        to_dec = ZN_psig_ptr[sig];
        if (sv) {
            ZN_psig_ptr[sig] = SvREFCNT_inc(sv);
            SvFLAG_off(sv, SVs_TEMP);
            if (!ZN_psig_name[sig]) {
                ZN_psig_name[sig] = Zarn_newSVpvn(name, std::strlen(name));
                SvFLAG_on(ZN_psig_name[sig], SVf_READONLY);
            }
        } else {
            SvREFCNT_dec(ZN_psig_name[sig]);
            ZN_psig_name[sig] = nullptr;
            ZN_psig_ptr[sig] = nullptr;
        }
    }

    if (sv && ((SvTYPE(sv) == SVt_PVGV && isGV_with_GP(sv)) || SvROK(sv))) {
        if (sig)
            Zarn_rsignal(sig, ZN_csighandlerp);
        else
            *hook = SvREFCNT_inc(sv);
    } else if (sv && SvOK(sv)) {
        STRLEN len;
        const char* s = Zarn_sv_pvn_force_flags(sv, &len, 0);
        if (has_text(sv, "IGNORE")) {
            if (sig) Zarn_rsignal(sig, plain_handler(SIG_IGN));
        } else if (len == 0 || has_text(sv, "DEFAULT")) {
            if (sig) Zarn_rsignal(sig, plain_handler(SIG_DFL));
        } else {
            if (!std::memchr(s, ':', len) && !std::memchr(s, '\'', len))
                Zarn_sv_insert_flags(sv, 0, 0, "main::", 6, 0);
            if (sig)
                Zarn_rsignal(sig, ZN_csighandlerp);
            else
                *hook = SvREFCNT_inc(sv);
        }
    } else if (sig) {
        Zarn_rsignal(sig, plain_handler(SIG_DFL));
    }

    if (sig) Zarn_pop_scope();
    if (to_dec) SvREFCNT_dec(to_dec);
    return 0;
}

extern "C" int Zarn_magic_getsig(SV* sv, MAGIC* mg) {
    const I32 sig = entry_signal(mg, sig_key(mg));
    if (sig <= 0) return 0;
    if (ZN_psig_ptr[sig]) {
        Zarn_sv_setsv_flags(sv, ZN_psig_ptr[sig], 0);
        return 0;
    }
    if (Zarn_rsignal_state(sig) == plain_handler(SIG_IGN))
        Zarn_sv_setpvn(sv, "IGNORE", 6);
    else
        Zarn_sv_setsv_flags(sv, &ZN_sv_undef, 0);
    // Remember the answer, so the disposition is not asked again.
    ZN_psig_ptr[sig] = SvREFCNT_inc(sv);
    SvFLAG_off(sv, SVs_TEMP);
    return 0;
}

extern "C" int Zarn_magic_clearsig(SV* sv, MAGIC* mg) {
    Zarn_magic_setsig(nullptr, mg);
    return Zarn_sv_unmagic(sv, mg->mg_type);
}

// ---------------------------------------------------------------- native handlers
extern "C" void Zarn_csighandler(int sig, siginfo_t*, void*) {
    // Faults cannot wait for the next op; unsafe mode delivers at once too.
    if (sig == SIGILL || sig == SIGBUS || sig == SIGSEGV || (ZN_signals & 1)) {
        ZN_sighandlerp(sig, nullptr, nullptr);
        return;
    }
    // Only count: everything else happens at the next dispatch point.
    volatile I32* pend = ZN_psig_pend;
    if (!pend || sig <= 0 || sig >= ZARN_SIG_SLOTS) return;
    if (pend[sig] < MAX_PENDING_SIGNALS) pend[sig] = pend[sig] + 1;
    if (ZN_sig_pending < MAX_PENDING_SIGNALS) {
        ZN_sig_pending = ZN_sig_pending + 1;
        if (ZN_sig_pending == MAX_PENDING_SIGNALS) pending_overflow = 1;
    }
}

extern "C" void Zarn_despatch_signals(void) {
    if (pending_overflow) {
        // The counts stay, so the signals are still delivered at the next point.
        pending_overflow = 0;
        Zarn_croak("Maximal count of pending signals (%lu) exceeded",
                   static_cast<unsigned long>(MAX_PENDING_SIGNALS));
    }
    volatile I32* pend = ZN_psig_pend;
    ZN_sig_pending = 0;
    if (!pend) return;
    int sig = 1;
    try {
        for (; sig < ZARN_SIG_SLOTS; ++sig) {
            if (!pend[sig]) continue;
            pend[sig] = 0;
            block_signal(sig, SIG_BLOCK);
            ZN_sighandlerp(sig, nullptr, nullptr);
            block_signal(sig, SIG_UNBLOCK);
        }
    } catch (...) {
        // A handler died: signals counted behind it wait for the next point.
        for (int later = sig + 1; later < ZARN_SIG_SLOTS; ++later)
            if (pend[later]) ZN_sig_pending = ZN_sig_pending + 1;
        throw;
    }
}

namespace {
constexpr U32 GUARD_SAVESTACK = 1;
constexpr U32 GUARD_MARKSTACK = 4;
constexpr U32 GUARD_SCOPESTACK = 16;
constexpr U32 GUARD_NAME_HELD = 64;
constexpr I32 GUARD_SAVE_SLOTS = 5;  // reserved below the destructor entry
constexpr I32 DESTRUCTOR_X_SLOTS = 3;
}  // namespace

// Save-stack destructor run when a script handler died past its guards.
namespace {

void S_unwind_handler_stack(void* arg) {
    const U32 flags = static_cast<U32>(reinterpret_cast<uintptr_t>(arg));
    if (flags & GUARD_SAVESTACK) ZN_savestack_ix -= GUARD_SAVE_SLOTS;
    if (flags & GUARD_NAME_HELD) {
        // The name value of the handler that died (null when it never took one).
        SV* held = ZN_sig_sv;
        ZN_sig_sv = nullptr;
        SvREFCNT_dec(held);
    }
}

}  // namespace

namespace {

// The code a handler names or holds, or null; name receives what the
// "not defined" warning reports.
CV* handler_code(SV* handler, const char** name) {
    *name = "__ANON__";
    if (SvROK(handler) && SvTYPE(SvRV(handler)) == SVt_PVCV) {
        CV* cv = SvRV(handler);
        if (CvGV(cv) && GvNAME_HEK(CvGV(cv))) *name = GvNAME(CvGV(cv));
        return cv;
    }
    HV* stash = nullptr;
    GV* gv = nullptr;
    CV* cv = Zarn_sv_2cv(handler, &stash, &gv, GV_ADD);
    if (gv && GvNAME_HEK(gv))
        *name = GvNAME(gv);
    else if (cv && CvGV(cv) && GvNAME_HEK(CvGV(cv)))
        *name = GvNAME(CvGV(cv));
    return cv;
}

bool has_body(CV* cv) { return CvISXSUB(cv) ? CvXSUB(cv) != nullptr : CvROOT(cv) != nullptr; }

// Arguments of a handler installed to receive signal information.
void push_siginfo(SV**& sp, int sig, const siginfo_t* info) {
    struct sigaction act;
    if (!info || sigaction(sig, nullptr, &act) != 0 || !(act.sa_flags & SA_SIGINFO)) return;
    HV* details = Zarn_newHV();
    hv_store(details, "signo", 5, Zarn_newSViv(info->si_signo), 0);
    hv_store(details, "code", 4, Zarn_newSViv(info->si_code), 0);
    sp = stack_extend(sp, 2);
    *++sp = Zarn_sv_2mortal(Zarn_newRV_noinc(details));
    *++sp = Zarn_sv_2mortal(Zarn_newSVpvn(reinterpret_cast<const char*>(info), sizeof *info));
}

}  // namespace

extern "C" void Zarn_sighandler(int sig, siginfo_t* info, void*) {
    OP* const saved_op = ZN_op;
    SV* const saved_sv = ZN_Sv;
    void* const saved_xpv = ZN_Xpv;
    SV* const saved_sig_sv = ZN_sig_sv;  // a handler interrupted between its ops
    ZN_sig_sv = nullptr;

    if (!ZN_psig_ptr || sig <= 0 || sig >= ZARN_SIG_SLOTS || !ZN_psig_ptr[sig]) {
        const char* name = sig > 0 && sig < NSIG ? ZN_sig_name[sig] : "UNKNOWN";
        Zarn_write_errlog(Zarn_form("Signal SIG%s received, but no signal handler set.\n", name));
        std::exit(sig);
    }

    U32 flags = 0;
    if (ZN_savestack_ix + 15 <= ZN_savestack_max) flags |= GUARD_SAVESTACK;
    if (ZN_markstack_max - ZN_markstack_ptr >= 2) flags |= GUARD_MARKSTACK;
    if (ZN_scopestack_max - ZN_scopestack_ix >= 3) flags |= GUARD_SCOPESTACK;
    SV* name_sv = ZN_psig_name ? ZN_psig_name[sig] : nullptr;
    if (name_sv) flags |= GUARD_NAME_HELD;

    // Keep clear of whatever the interrupted code was building.
    if (flags & GUARD_SAVESTACK) {
        ZN_savestack_ix += GUARD_SAVE_SLOTS;
        Zarn_save_destructor_x(S_unwind_handler_stack, reinterpret_cast<void*>(static_cast<uintptr_t>(flags)));
    }
    if (flags & GUARD_MARKSTACK) ++ZN_markstack_ptr;
    if (flags & GUARD_SCOPESTACK) ++ZN_scopestack_ix;

    const char* code_name;
    CV* cv = handler_code(ZN_psig_ptr[sig], &code_name);
    SV* held = nullptr;
    if (!cv || !has_body(cv)) {
        Zarn_ck_warner(packWARN(WARN_SIGNAL), "SIG%s handler \"%s\" not defined.\n", ZN_sig_name[sig],
                       code_name);
    } else {
        SV* arg;
        if (name_sv) {
            arg = held = SvREFCNT_inc(name_sv);
            ZN_sig_sv = held;
        } else {
            arg = Zarn_sv_2mortal(Zarn_newSVpvn(ZN_sig_name[sig], std::strlen(ZN_sig_name[sig])));
        }
        push_stackinfo(ZARNSI_SIGNAL);
        SV** sp = ZN_stack_sp;
        push_mark(sp);
        sp = stack_extend(sp, 1);
        *++sp = arg;
        push_siginfo(sp, sig, info);
        ZN_stack_sp = sp;
        Zarn_call_sv(cv, G_DISCARD | G_EVAL);
        pop_stackinfo();

        SV* err = GvSV(ZN_errgv);
        if (err && Zarn_sv_true(err)) {
            // Entered with the signal blocked; unblock it before the die goes on.
            block_signal(sig, SIG_UNBLOCK);
            Zarn_die(nullptr);
        }
    }

    if (flags & GUARD_SAVESTACK) ZN_savestack_ix -= GUARD_SAVE_SLOTS + DESTRUCTOR_X_SLOTS;
    if (flags & GUARD_MARKSTACK) --ZN_markstack_ptr;
    if (flags & GUARD_SCOPESTACK) --ZN_scopestack_ix;
    ZN_sig_sv = saved_sig_sv;
    if (held) SvREFCNT_dec(held);
    ZN_op = saved_op;
    ZN_Sv = saved_sv;
    ZN_Xpv = saved_xpv;
}
