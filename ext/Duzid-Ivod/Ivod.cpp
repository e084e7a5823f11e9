// Duzid::Ivod: a look at the interpreter's inside for debugging scripts —
// value dumps, the main op tree, reference counts, the glob of a sub, the
// run loop in use and a report on the pads of compiled subs.  Everything
// goes to standard error.
#include "zarn.h"
#include "xsub.h"

namespace {

constexpr char MODULE_FILE[] = "Ivod.cpp";
constexpr char MODULE_VERSION[] = "1.04";
constexpr char PACKAGE[] = "Duzid::Ivod";
constexpr I32 SLOT_BYTES = 8;  // bytes of one slot of an array's table

ZarnIO* error_stream() { return Zarn_ZarnIO_stderr(); }

// How many characters of each string a dump shows: $Duzid::Ivod::pv_limit
// when it exists, else 0 (all of them).
STRLEN dump_pv_limit() {
    SV* limit = Zarn_get_sv("Duzid::Ivod::pv_limit", 0);
    if (!limit) return 0;
    const IV value = SvIV(limit);
    return value > 0 ? static_cast<STRLEN>(value) : 0;
}

// Whether dumps of code values include their op trees.
bool dump_with_ops() {
    SV* flag = Zarn_get_sv("Duzid::Ivod::dump_ops", 0);
    return flag && Zarn_sv_true(flag);
}

// Sets the dumper's indentation for one dump; restored on every way out.
class DumpIndent {
public:
    explicit DumpIndent(U16 step) : saved_(ZN_dumpindent) { ZN_dumpindent = step; }
    ~DumpIndent() { ZN_dumpindent = saved_; }
    DumpIndent(const DumpIndent&) = delete;
    DumpIndent& operator=(const DumpIndent&) = delete;
private:
    U16 saved_;
};

void dump_value(SV* sv, I32 lim) {
    Zarn_do_sv_dump(0, error_stream(), sv, 0, lim, dump_with_ops(), dump_pv_limit());
}

void XS_Duzid__Ivod_Dump(CV*) {
    const XsArgs args = xs_begin();
    SV* sv = args[0];
    const I32 lim = args.items > 1 ? static_cast<I32>(SvIV(args[1])) : 4;
    DumpIndent indent(2);
    dump_value(sv, lim);
    xs_return_empty(args);
}

void XS_Duzid__Ivod_DumpArray(CV*) {
    const XsArgs args = xs_begin();
    const I32 lim = static_cast<I32>(SvIV(args[0]));
    DumpIndent indent(2);
    for (I32 i = 1; i < args.items; ++i) {
        SV* sv = args[i];
        ZarnIO_printf(error_stream(), "Elt No. %ld  0x%lx\n", static_cast<long>(i - 1),
                      reinterpret_cast<unsigned long>(sv));
        dump_value(sv, lim);
    }
    xs_return_empty(args);
}

void XS_Duzid__Ivod_DumpProg(CV*) {
    const XsArgs args = xs_begin();
    Zarn_warn("dumpindent is %d", static_cast<int>(ZN_dumpindent));
    if (ZN_main_root) Zarn_op_dump(ZN_main_root);
    xs_return_empty(args);
}

void XS_Duzid__Ivod_SvREFCNT(CV*) {
    const XsArgs args = xs_begin();
    const IV count = static_cast<IV>(SvREFCNT(args[0]));
    SV* target = xs_target();
    Zarn_sv_setiv(target, count);
    xs_return_one(args, target);
}

void XS_Duzid__Ivod_SvREFCNT_inc(CV*) {
    const XsArgs args = xs_begin();
    SV* sv = args[0];
    SvREFCNT_inc(sv);
    xs_return_one(args, sv);
}

// Lowers a count that other owners still hold.  The last count is never
// dropped here: the value is still on the stack and with its owner, and
// freeing it under them would leave both pointing at freed memory.
void XS_Duzid__Ivod_SvREFCNT_dec(CV*) {
    const XsArgs args = xs_begin();
    SV* sv = args[0];
    if (SvREFCNT(sv) <= 1)
        Zarn_croak("Duzid::Ivod::SvREFCNT_dec: the value's last reference can't be dropped");
    SvREFCNT_dec(sv);
    xs_return_one(args, sv);
}

// ---------------------------------------------------------------- pad report

// Counters of the pad report, for one level, one sub or all subs.
struct PadCounts {
    I32 refs = 0;
    I32 string_bytes = 0;
    I32 strings = 0;
    I32 argsarray = 0;
    I32 argsstrings = 0;
    void add(const PadCounts& o) {
        refs += o.refs;
        string_bytes += o.string_bytes;
        strings += o.strings;
        argsarray += o.argsarray;
        argsstrings += o.argsstrings;
    }
};

// The bytes of a value's own string buffer shared among its owners, or -1
// when it has none.  Only scalar bodies carry a string buffer.
I32 shared_buffer_bytes(SV* sv) {
    const svtype type = SvTYPE(sv);
    if (type < SVt_PV || type > SVt_PVLV || type == SVt_PVGV || SvROK(sv)) return -1;
    if (!SvPVX(sv) || SvLEN(sv) == 0) return -1;
    const U32 owners = SvREFCNT(sv) ? SvREFCNT(sv) : 1;
    return static_cast<I32>(SvLEN(sv) / owners);
}

void dump_pad_value(SV* sv) { Zarn_do_sv_dump(0, error_stream(), sv, 0, 4, false, 0); }

// The argument array of one level: its table's size, and what its owned
// elements hold.
void count_arguments(AV* args, PadCounts& level) {
    level.argsarray = static_cast<I32>(SLOT_BYTES * (AvMAX(args) + 1));
    if (!AvREAL(args) || !AvARRAY(args)) return;
    for (SSize_t i = 0; i <= AvFILLp(args); ++i) {
        SV* elt = AvARRAY(args)[i];
        if (!elt) continue;
        if (SvROK(elt)) {
            ZarnIO_printf(error_stream(), "     ref in args!\n");
            ++level.refs;
        } else {
            const I32 bytes = shared_buffer_bytes(elt);
            if (bytes >= 0) level.argsstrings += bytes;
        }
    }
}

// The slots of one level's pad from slot 1; returns whether it dumped any.
bool count_pad_slots(AV* pad, SSize_t last, PadCounts& level) {
    bool dumped = false;
    if (!AvARRAY(pad)) return false;
    if (last > AvFILLp(pad)) last = AvFILLp(pad);
    for (SSize_t j = 1; j <= last; ++j) {
        SV* value = AvARRAY(pad)[j];
        if (!value) continue;
        if (SvROK(value) || (SvTYPE(value) >= SVt_PVAV && SvTYPE(value) != SVTYPEMASK &&
                             !SvFLAG(value, SVs_PADMY))) {
            ++level.refs;
            dump_pad_value(value);
            dumped = true;
            continue;
        }
        const I32 bytes = shared_buffer_bytes(value);
        if (bytes >= 0) {
            ++level.strings;
            level.string_bytes += bytes;
        }
    }
    return dumped;
}

bool is_compiled_sub(SV* sv) {
    if (SvTYPE(sv) != SVt_PVCV || sv->sv_refcnt == 0) return false;
    CV* cv = reinterpret_cast<CV*>(sv);
    return !CvISXSUB(cv) && CvGV(cv) && CvROOT(cv) && CvPADLIST(cv);
}

// The report on one sub; adds its totals to `all`.
void report_sub(CV* cv, PadCounts& all) {
    Zarn_do_gvgv_dump(0, error_stream(), "GVGV::GV", CvGV(cv));
    if (CvDEPTH(cv) != 0) {
        ZarnIO_printf(error_stream(), "  busy\n");
        return;
    }
    AV* padlist = PadlistAV(CvPADLIST(cv));
    SV** levels = AvARRAY(padlist);
    if (!levels) return;
    const SSize_t fill = AvFILLp(padlist);
    // The slots examined at every level are those of the first level's pad.
    SSize_t last_slot = -1;
    if (fill >= 1 && levels[1] && SvTYPE(levels[1]) == SVt_PVAV)
        last_slot = AvFILLp(reinterpret_cast<AV*>(levels[1]));
    PadCounts sub_total;
    bool marked = false;
    for (SSize_t i = 1; i <= fill; ++i) {
        SV* pad_sv = levels[i];
        if (!pad_sv || SvTYPE(pad_sv) != SVt_PVAV) continue;
        AV* pad = reinterpret_cast<AV*>(pad_sv);
        SV* args_sv = AvARRAY(pad) && AvFILLp(pad) >= 0 ? AvARRAY(pad)[0] : nullptr;
        if (!args_sv || args_sv == &ZN_sv_undef || SvTYPE(args_sv) != SVt_PVAV) {
            ZarnIO_printf(error_stream(), "    closure-template\n");
            continue;
        }
        PadCounts level;
        count_arguments(reinterpret_cast<AV*>(args_sv), level);
        if (count_pad_slots(pad, last_slot, level)) marked = true;
        ZarnIO_printf(error_stream(),
                      "    level %i: refs: %i, strings: %i in %i,\targsarray: %i, argsstrings: %i\n",
                      static_cast<int>(i), level.refs, level.string_bytes, level.strings, level.argsarray,
                      level.argsstrings);
        sub_total.add(level);
        if (marked) Zarn_do_sv_dump(0, error_stream(), reinterpret_cast<SV*>(cv), 0, 2, false, 0);
    }
    if (fill > 1)
        ZarnIO_printf(error_stream(),
                      "  total: refs: %i, strings: %i in %i,\targsarrays: %i, argsstrings: %i\n",
                      sub_total.refs, sub_total.string_bytes, sub_total.strings, sub_total.argsarray,
                      sub_total.argsstrings);
    all.add(sub_total);
}

void XS_Duzid__Ivod_DeadCode(CV*) {
    const XsArgs args = xs_begin();
    PadCounts all;
    for (SV* arena = ZN_sv_arenaroot; arena; arena = static_cast<SV*>(arena->sv_any)) {
        SV* const end = arena + arena->sv_refcnt;
        for (SV* sv = arena + 1; sv < end; ++sv)
            if (is_compiled_sub(sv)) report_sub(reinterpret_cast<CV*>(sv), all);
    }
    ZarnIO_printf(error_stream(), "total: refs: %i, strings: %i in %i\targsarray: %i, argsstrings: %i\n",
                  all.refs, all.string_bytes, all.strings, all.argsarray, all.argsstrings);
    SV* list = Zarn_newRV_noinc(reinterpret_cast<SV*>(Zarn_newAV()));
    xs_return_one(args, Zarn_sv_2mortal(list));
}

// ---------------------------------------------------------------- the rest

void XS_Duzid__Ivod_CvGV(CV*) {
    const XsArgs args = xs_begin();
    SV* ref = args[0];
    SV* result = &ZN_sv_undef;
    if (SvROK(ref) && SvTYPE(SvRV(ref)) == SVt_PVCV) {
        GV* gv = CvGV(reinterpret_cast<CV*>(SvRV(ref)));
        if (gv) result = Zarn_sv_2mortal(SvREFCNT_inc(reinterpret_cast<SV*>(gv)));
    }
    xs_return_one(args, result);
}

void XS_Duzid__Ivod_runops_debug(CV*) {
    const XsArgs args = xs_begin();
    const IV flag = args.items > 0 ? SvIV(args[0]) : -1;
    const bool was_debug = ZN_runops == Zarn_runops_debug;
    if (flag >= 0) ZN_runops = flag ? Zarn_runops_debug : Zarn_runops_standard;
    xs_return_one(args, was_debug ? &ZN_sv_yes : &ZN_sv_no);
}

void XS_Duzid__Ivod_mstat(CV*) {
    const XsArgs args = xs_begin();
    const char* str = "Duzid::Ivod::mstat: ";
    if (args.items > 0) {
        STRLEN len = 0;
        str = SvPV(args[0], len);
    }
    ZarnIO_printf(error_stream(), "%s: zarn not compiled with MYMALLOC\n", str);
    xs_return_empty(args);
}

[[noreturn]] void no_mstats() { Zarn_croak("Cannot report mstats without Zarn malloc"); }

void XS_Duzid__Ivod_fill_mstats(CV*) {
    (void)xs_begin();
    no_mstats();
}

void XS_Duzid__Ivod_mstats2hash(CV*) {
    (void)xs_begin();
    no_mstats();
}

constexpr XsSub SUBS[] = {
    {"Duzid::Ivod::Dump", XS_Duzid__Ivod_Dump, nullptr, {1, 2, "sv, lim=4"}},
    {"Duzid::Ivod::DumpArray", XS_Duzid__Ivod_DumpArray, nullptr, {1, XS_UNBOUNDED, "lim, ..."}},
    {"Duzid::Ivod::DumpProg", XS_Duzid__Ivod_DumpProg, nullptr, {0, 0, ""}},
    {"Duzid::Ivod::SvREFCNT", XS_Duzid__Ivod_SvREFCNT, nullptr, {1, 1, "sv"}},
    {"Duzid::Ivod::SvREFCNT_inc", XS_Duzid__Ivod_SvREFCNT_inc, nullptr, {1, 1, "sv"}},
    {"Duzid::Ivod::SvREFCNT_dec", XS_Duzid__Ivod_SvREFCNT_dec, nullptr, {1, 1, "sv"}},
    {"Duzid::Ivod::DeadCode", XS_Duzid__Ivod_DeadCode, nullptr, {0, 0, ""}},
    {"Duzid::Ivod::CvGV", XS_Duzid__Ivod_CvGV, nullptr, {1, 1, "cv"}},
    {"Duzid::Ivod::runops_debug", XS_Duzid__Ivod_runops_debug, nullptr, {0, 1, "flag= -1"}},
    {"Duzid::Ivod::mstat", XS_Duzid__Ivod_mstat, nullptr, {0, 1, "str=\"Duzid::Ivod::mstat: \""}},
    {"Duzid::Ivod::fill_mstats", XS_Duzid__Ivod_fill_mstats, nullptr, {1, 2, "sv, level= 0"}},
    {"Duzid::Ivod::mstats_fillhash", XS_Duzid__Ivod_fill_mstats, "\\%;$", {1, 2, "sv, level= 0"}},
    {"Duzid::Ivod::mstats2hash", XS_Duzid__Ivod_mstats2hash, "$\\%;$", {2, 3, "sv, rv, level= 0"}},
};

}  // namespace

extern "C" void boot_Duzid__Ivod(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<SUBS>(MODULE_FILE);
    xs_boot_end(args);
}
