// The run loops, the trivial run functions and the developer traces of the
// debugging loop (op trace lines, watched word, op-type counts).
#include "vm/run.h"

#include "vm/context.h"
#include "compile/cop.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/mg.h"
#include "ops/pp.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "base/util.h"
#include "io/zarnio.h"

extern "C" {
// The op about to run or running. Run functions take no argument and find their op here, so both
// loops store each returned op before calling the next one.
OP* ZN_op = nullptr;
Zarn_runops_t ZN_runops = Zarn_runops_standard;
U16 ZN_delaymagic = 0;
U32 ZN_debug = 0;
// The watched address and, in ZN_watchok, the word it held when Zarn_watch was called. The saved
// word is not refreshed after a change, so the warning repeats before each traced op for as long
// as the two differ.
char** ZN_watchaddr = nullptr;
char* ZN_watchok = nullptr;
U32* ZN_profiledata = nullptr;
}

namespace {

constexpr U32 DEBUG_STACK = 0x2;
constexpr U32 DEBUG_TRACE = 0x8;
constexpr U32 DEBUG_COUNT = 0x40;
constexpr U32 DEBUG_STACK_ALL = 0x100000;
constexpr U32 DEBUG_IN_DB = 0x80000;

// Statements compiled in package DB are left out of the traces unless asked for.
bool S_skip_debugger_code() {
    // ZN_curcop is tested first because CopSTASH reads through it.
    return ZN_curcop && CopSTASH(ZN_curcop) == ZN_debstash && !(ZN_debug & DEBUG_IN_DB);
}

void S_errprintf(const char* fmt, unsigned long a, unsigned long b, unsigned long c = 0) {
    ZarnIO_printf(Zarn_ZarnIO_stderr(), fmt, a, b, c);
}

}  // namespace

// ---------------------------------------------------------------- the loops
// The innermost loop of the interpreter: per op one read of the pending
// signal count and one indirect call, nothing else.
extern "C" int Zarn_runops_standard(void) {
    // ZN_op must be non-null on entry, as the first op is called without a test; Zarn_runops_debug
    // does test it.
    OP* o = ZN_op;
    for (;;) {
        o = o->ppaddr();
        ZN_op = o;
        // A null op ends the run before the signal test, so a signal that arrives during the last
        // op stays pending when the loop returns.
        if (!o) break;
        if (__builtin_expect(ZN_sig_pending != 0, 0)) {
            Zarn_despatch_signals();
            // Dispatching may run code that moves ZN_op, so the local copy is read again and the
            // loop goes on from there.
            o = ZN_op;
        }
    }
    ZN_tainted = false;
    return 0;
}

namespace {

void S_debprof(const OP* o) {
    if (S_skip_debugger_code()) return;
    // The table is allocated on the first count, zeroed, with one slot per op type below MAXO.
    if (!ZN_profiledata) ZN_profiledata = zarn_new_zeroed_array<U32>(MAXO);
    ++ZN_profiledata[OpTYPE(o)];
}

void S_debug_before_op() {
    if (ZN_watchaddr && *ZN_watchaddr != ZN_watchok)
        S_errprintf("WARNING: %lx changed from %lx to %lx\n", reinterpret_cast<unsigned long>(ZN_watchaddr),
                    reinterpret_cast<unsigned long>(ZN_watchok),
                    reinterpret_cast<unsigned long>(*ZN_watchaddr));
    if (ZN_debug & DEBUG_STACK) {
        if (ZN_debug & DEBUG_STACK_ALL) {
            ZarnIO_printf(Zarn_ZarnIO_stderr(), "\n");
            Zarn_deb_stack_all();
        } else {
            Zarn_debstack();
        }
    }
    if (ZN_debug & DEBUG_TRACE) Zarn_debop(ZN_op);
    if (ZN_debug & DEBUG_COUNT) S_debprof(ZN_op);
}

}  // namespace

extern "C" int Zarn_runops_debug(void) {
    if (!ZN_op) {
        Zarn_ck_warner_d(packWARN(WARN_DEBUGGING), "NULL OP IN RUN");
        return 0;
    }
    do {
        // Signals are handled before the op here, and after it in the standard loop, so one
        // already pending on entry is dispatched before the first op runs.
        if (ZN_sig_pending) Zarn_despatch_signals();
        // With ZN_debug at zero the watched word is not compared either, so a watch needs at least
        // one debug flag set to report anything.
        if (ZN_debug) S_debug_before_op();
    } while ((ZN_op = ZN_op->ppaddr()));
    ZN_tainted = false;
    return 0;
}

extern "C" OP* Zarn_unimplemented_op(void) {
    const OP* o = ZN_op;
    const unsigned type = OpTYPE(o);
    // All custom ops share the type OP_CUSTOM, so their name is looked up from the op itself
    // instead of the table.
    const char* name = type == OP_CUSTOM ? Zarn_custom_op_name(o) : ZN_op_name[type];
    return Zarn_die("panic: unimplemented op %s (#%d) called", name, static_cast<int>(type));
}

// ---------------------------------------------------------------- traces
// The code value whose pad is current, found from context record ix down.
namespace {

// Contexts that match no case, such as loops, are stepped over: with a loop at 2 and a sub at 1, a
// search from 2 returns the sub's called_cv. An ix of -1 gives null.
CV* S_deb_curcv(I32 ix) {
    const StackInfo* si = ZN_curstackinfo;
    for (; ix >= 0; --ix) {
        const BlockContext* cx = &si->contexts[ix];
        const U8 type = CxTYPE(cx);
        if (type == CXt_SUB) return cx->cx_u.blk.u.sub.called_cv;
        if (type == CXt_FORMAT) return cx->cx_u.blk.u.fmt.called_cv;
        // An eval whose masked type equals 0x4A does not end the search, which carries on outward;
        // any other eval yields ZN_compcv.
        if (type == CXt_EVAL && (cx->cx_u.blk.cx_type & 0x4F) != 0x4A) return ZN_compcv;
        if (ix == 0) return si->kind == ZARNSI_MAIN ? ZN_main_cv : nullptr;
    }
    return nullptr;
}

// Name of the pad variable at targ in the running code, or null.
const char* S_pad_var_name(PADOFFSET targ) {
    CV* cv = ZN_curstackinfo ? S_deb_curcv(ZN_curstackinfo->context_ix) : nullptr;
    if (!cv || !CvPADLIST(cv)) return nullptr;
    AV* padlist = PadlistAV(CvPADLIST(cv));
    if (AvFILLp(padlist) < 0) return nullptr;
    // Element 0 of the padlist is the array of names, indexed by the same targ as the variables.
    SV* names = AvARRAY(padlist)[0];
    if (!names || SvTYPE(names) != SVt_PVAV || targ > static_cast<PADOFFSET>(AvFILLp(names)))
        return nullptr;
    SV* name = AvARRAY(names)[targ];
    if (!name || name == &ZN_sv_undef || !SvPOKp(name) || !SvPVX(name)) return nullptr;
    return SvPVX(name);
}

}  // namespace

// Prints the op name, then its operand, then a newline. A pad op with targ 5 shows its variable's
// name in parentheses, or [5] when no name is found. The result is 0 in every case.
extern "C" int Zarn_debop(const OP* o) {
    if (S_skip_debugger_code()) return 0;
    const unsigned type = OpTYPE(o);
    Zarn_deb("%s", type == OP_CUSTOM ? Zarn_custom_op_name(o) : ZN_op_name[type]);
    ZarnIO* err = Zarn_ZarnIO_stderr();
    switch (type) {
    case OP_CONST:
    case OP_HINTSEVAL:
        ZarnIO_printf(err, "(%s)", Zarn_sv_peek(static_cast<const SVOP*>(o)->sv));
        break;
    case OP_GVSV:
    case OP_GV: {
        GV* gv = reinterpret_cast<GV*>(static_cast<const SVOP*>(o)->sv);
        if (gv) {
            SV* name = Zarn_newSV(0);
            Zarn_gv_fullname4(name, gv, nullptr, true);
            ZarnIO_printf(err, "(%s)", SvPOK(name) ? SvPVX(name) : "");
            // The temporary owns the printed string, so it is released only after the print.
            SvREFCNT_dec(name);
        } else {
            ZarnIO_printf(err, "(NULL)");
        }
        break;
    }
    case OP_PADSV:
    case OP_PADAV:
    case OP_PADHV:
        if (const char* name = S_pad_var_name(o->targ))
            ZarnIO_printf(err, "(%s)", name);
        else
            ZarnIO_printf(err, "[%lu]", static_cast<unsigned long>(o->targ));
        break;
    default:
        break;
    }
    ZarnIO_printf(err, "\n");
    return 0;
}

extern "C" void Zarn_watch(char** addr) {
    ZN_watchaddr = addr;
    // addr is read at once, so it must point to readable memory, and stay readable while the
    // debugging loop compares it. A new call replaces the earlier watch.
    ZN_watchok = *addr;
    ZarnIO_printf(Zarn_ZarnIO_stderr(), "WATCHING, %lx is currently %lx\n",
                  reinterpret_cast<unsigned long>(addr), reinterpret_cast<unsigned long>(ZN_watchok));
}

extern "C" void Zarn_debprofdump(void) {
    if (!ZN_profiledata) return;
    // Types that never ran are left out. The counts are not reset, so a later dump includes the
    // earlier ones.
    for (unsigned type = 0; type < MAXO; ++type)
        if (ZN_profiledata[type])
            ZarnIO_printf(Zarn_ZarnIO_stderr(), "%5lu %s\n", static_cast<unsigned long>(ZN_profiledata[type]),
                          ZN_op_name[type]);
}
