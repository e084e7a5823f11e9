// Devel::Callmeter: a profiler of sub calls.  DB::sub and DB::goto are
// replaced by native functions that stamp each entry, exit, goto and
// unwinding with the process times and write the records, in batches, to
// the profile file ("tmon.out" by default).
//
// The file: a header of assignments (clock rate, calibrated overhead, a
// blank slot for the run totals), "PART2", then one record per line.  The
// totals are written into their slot only at the end, after every record
// has reached the file, so a file whose slot is still blank is one whose
// run did not end normally.
#include <pthread.h>
#include <sys/times.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "zarn.h"
#include "xsub.h"

namespace {

constexpr char MODULE_FILE[] = "Callmeter.cpp";
constexpr char MODULE_VERSION[] = "20080331.00";
constexpr char PACKAGE[] = "Devel::Callmeter";
constexpr char DEFAULT_OUT_FILE[] = "tmon.out";
constexpr char CALIBRATION_SUB[] = "Devel::Callmeter::NONESUCH_noxs";
constexpr I32 DEFAULT_BUFFER_LIMIT = 0x4000;
constexpr I32 INITIAL_CAPACITY = 128;
constexpr I32 CALIBRATION_BUFFER_LIMIT = 1000000;
constexpr int CALIBRATION_ROUNDS = 100;
constexpr int CALLS_PER_ROUND = 100;
constexpr int TOTALS_SLOT_WIDTH = 240;
constexpr U32 DEBUGGER_FLAGS = 0x01 | 0x40 | 0x80;  // route subs, $DB::sub an address, DB::goto
constexpr I32 SLOT_ROOM = 10;                        // slots one mark may add
constexpr uintptr_t STACK_MARGIN = 512 * 1024;       // native stack kept free below profiled calls

// Record kinds: the op numbers of the ops they stand for.
enum RecordKind : U32 {
    KIND_NAME = OP_GV,
    KIND_ENTER = OP_ENTERSUB,
    KIND_LEAVE = OP_LEAVESUB,
    KIND_DIE = OP_DIE,
    KIND_GOTO = OP_GOTO,
    KIND_TIME = OP_TIME,
};

// One slot of the record buffer: a kind word, or an operand.
union Slot {
    U32 kind;
    long ticks;
    unsigned long id;
    char* name;  // an owned copy, freed when the buffer is emptied
};
static_assert(sizeof(Slot) == 8, "a buffer slot is 8 bytes");

struct ProfState {
    char* out_name = nullptr;
    FILE* out = nullptr;
    long totals_offset = 0;
    I32 buffer_limit = DEFAULT_BUFFER_LIMIT;
    I32 pid = 0;
    struct tms start_times {};
    struct tms end_times {};
    clock_t start_real = 0;
    clock_t end_real = 0;
    clock_t write_user = 0, write_system = 0, write_real = 0;
    clock_t last_user = 0, last_system = 0, last_real = 0;
    Slot* marks = nullptr;
    I32 marks_capacity = INITIAL_CAPACITY;
    I32 marks_used = 0;
    HV* sub_ids = nullptr;
    SV* key_buffer = nullptr;
    U32 total_marks = 0;
    U32 last_id = 0;
    U32 debugger_flags = 0;
    U64 depth = 0;
};
ProfState g_prof_state;

void XS_Devel__Callmeter_END(CV* cv);
void XS_DB_sub(CV* cv);
void XS_DB_goto(CV* cv);
void XS_Devel__Callmeter_NONESUCH(CV* cv);

constexpr XsSub SUBS[] = {
    {"Devel::Callmeter::END", XS_Devel__Callmeter_END, nullptr, {0, 0, ""}},
    {"Devel::Callmeter::NONESUCH", XS_Devel__Callmeter_NONESUCH, nullptr, {0, 0, ""}},
};
// The function the module's END sub runs as, which is not profiled.
constexpr XSUBADDR_t END_ENTRY = xs_entry<SUBS, 0>();

bool is_profiled_process() { return g_prof_state.pid == static_cast<I32>(getpid()); }

// ---------------------------------------------------------------- the sub named

// The head arenas, sorted, to tell whether an address from $DB::sub is a
// live code value.  Arenas are only ever added, at the front of the list.
class ArenaIndex {
public:
    bool holds_code_value(uintptr_t address) {
        refresh();
        auto it = std::upper_bound(ranges_.begin(), ranges_.end(), std::make_pair(address, UINTPTR_MAX));
        if (it == ranges_.begin()) return false;
        --it;
        const uintptr_t first = it->first;
        const uintptr_t end = it->second;
        if (address >= end || (address - first) % sizeof(SV) != 0) return false;
        const SV* sv = reinterpret_cast<const SV*>(address);
        return SvTYPE(sv) == SVt_PVCV && sv->sv_refcnt > 0;
    }

private:
    void refresh() {
        if (ZN_sv_arenaroot == known_root_) return;
        for (SV* arena = ZN_sv_arenaroot; arena && arena != known_root_;
             arena = static_cast<SV*>(arena->sv_any)) {
            const uintptr_t first = reinterpret_cast<uintptr_t>(arena + 1);
            ranges_.emplace_back(first, reinterpret_cast<uintptr_t>(arena + arena->sv_refcnt));
        }
        std::sort(ranges_.begin(), ranges_.end());
        known_root_ = ZN_sv_arenaroot;
    }
    std::vector<std::pair<uintptr_t, uintptr_t>> ranges_;
    SV* known_root_ = nullptr;
};
ArenaIndex g_arenas;

// The sub that $DB::sub names, or null when it names none.
CV* named_sub() {
    SV* named = ZN_DBsub ? GvSV(ZN_DBsub) : nullptr;
    if (!named) return nullptr;
    if (SvIOK(named) && !SvROK(named)) {
        const uintptr_t address = static_cast<uintptr_t>(SvIVX(named));
        return g_arenas.holds_code_value(address) ? reinterpret_cast<CV*>(address) : nullptr;
    }
    if (SvPOK(named)) {
        const I32 flags = GV_ADD | (SvUTF8(named) ? GVFETCH_UTF8 : 0);
        return Zarn_get_cvn_flags(SvPVX(named), SvCUR(named), flags);
    }
    if (SvROK(named)) {
        SV* target = SvRV(named);
        return SvTYPE(target) == SVt_PVCV ? reinterpret_cast<CV*>(target) : nullptr;
    }
    return nullptr;
}

// The profiler's own hooks are never the sub profiled: calling one from
// itself would never end.
bool is_hook(CV* cv) {
    return CvISXSUB(cv) && (CvXSUB(cv) == XS_DB_sub || CvXSUB(cv) == XS_DB_goto);
}

CV* named_sub_or_croak() {
    CV* cv = named_sub();
    if (!cv || is_hook(cv)) Zarn_croak("Callmeter: don't know what subroutine to profile");
    return cv;
}

// The package and sub name of a sub, "(null)" where not known.
std::pair<const char*, const char*> sub_names(CV* cv) {
    GV* gv = CvGV(cv);
    if (!gv || !isGV_with_GP(reinterpret_cast<SV*>(gv))) return {"(null)", "(null)"};
    HV* stash = GvSTASH(gv);
    const char* package = stash ? HvNAME_get(stash) : nullptr;
    return {package ? package : "(null)", GvNAME(gv)};
}

// ---------------------------------------------------------------- writing

void write_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void write_line(const char* fmt, ...) {
    if (!g_prof_state.out) return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(g_prof_state.out, fmt, ap);
    va_end(ap);
}

void flush_out() {
    if (g_prof_state.out) std::fflush(g_prof_state.out);
}

void write_call_record(U32 kind, unsigned long id) {
    switch (kind) {
        case KIND_ENTER: write_line("+ %lx\n", id); break;
        case KIND_LEAVE: write_line("- %lx\n", id); break;
        case KIND_DIE: write_line("/ %lx\n", id); break;
        default: write_line("* %lx\n", id); break;
    }
}

// Empties the buffer, releasing the names its records own.
void drop_buffer() {
    ProfState& p = g_prof_state;
    for (I32 i = 0; i < p.marks_used;) {
        const U32 kind = p.marks[i].kind;
        if (kind == KIND_NAME) {
            Zarn_safesysfree(p.marks[i + 2].name);
            Zarn_safesysfree(p.marks[i + 3].name);
            i += 4;
        } else {
            i += kind == KIND_TIME ? 4 : 2;
        }
    }
    p.marks_used = 0;
}

// Writes the buffered records, then the time the writing took.
void write_buffer() {
    ProfState& p = g_prof_state;
    struct tms w1t;
    const clock_t w1 = times(&w1t);
    for (I32 i = 0; i < p.marks_used;) {
        const Slot* s = p.marks + i;
        switch (s[0].kind) {
            case KIND_TIME:
                write_line("@ %ld %ld %ld\n", s[1].ticks, s[2].ticks, s[3].ticks);
                i += 4;
                break;
            case KIND_NAME:
                write_line("& %lx %s %s\n", s[1].id, s[2].name, s[3].name);
                i += 4;
                break;
            default:
                write_call_record(s[0].kind, s[1].id);
                i += 2;
                break;
        }
    }
    drop_buffer();
    flush_out();
    struct tms w2t;
    const clock_t w2 = times(&w2t);
    const clock_t du = w2t.tms_utime - w1t.tms_utime;
    const clock_t ds = w2t.tms_stime - w1t.tms_stime;
    const clock_t dr = w2 - w1;
    if (du || ds || dr) {
        p.write_user += du;
        p.write_system += ds;
        p.write_real += dr;
        write_line("+ & Devel::Callmeter::write\n");
        write_line("@ %ld %ld %ld\n", static_cast<long>(du), static_cast<long>(ds), static_cast<long>(dr));
        write_line("- & Devel::Callmeter::write\n");
        p.last_user = w2t.tms_utime;
        p.last_system = w2t.tms_stime;
        p.last_real = w2;
        flush_out();
    }
}

// ---------------------------------------------------------------- marks

bool buffering() { return g_prof_state.buffer_limit > 0; }

void grow_buffer_for_mark() {
    ProfState& p = g_prof_state;
    if (p.marks_used + SLOT_ROOM <= p.marks_capacity) return;
    const I64 wanted = static_cast<I64>(p.marks_capacity) * 3 / 2;
    if (wanted > INT32_MAX / static_cast<I64>(sizeof(Slot))) Zarn_croak("%s", ZN_memory_wrap);
    p.marks_capacity = static_cast<I32>(std::max<I64>(wanted, p.marks_used + SLOT_ROOM));
    p.marks = static_cast<Slot*>(Zarn_safesysrealloc(p.marks, sizeof(Slot) * p.marks_capacity));
}

void append(Slot s) { g_prof_state.marks[g_prof_state.marks_used++] = s; }
Slot kind_slot(U32 kind) { Slot s{}; s.kind = kind; return s; }
Slot ticks_slot(clock_t t) { Slot s{}; s.ticks = static_cast<long>(t); return s; }
Slot id_slot(unsigned long id) { Slot s{}; s.id = id; return s; }
Slot name_slot(const char* name) { Slot s{}; s.name = Zarn_savepv(name); return s; }

// Records the time since the last time record, when any passed.
void mark_time() {
    ProfState& p = g_prof_state;
    struct tms now;
    const clock_t real = times(&now);
    const clock_t du = now.tms_utime - p.last_user;
    const clock_t ds = now.tms_stime - p.last_system;
    const clock_t dr = real - p.last_real;
    if (du || ds || dr) {
        if (buffering()) {
            append(kind_slot(KIND_TIME));
            append(ticks_slot(du));
            append(ticks_slot(ds));
            append(ticks_slot(dr));
        } else if (is_profiled_process()) {
            write_line("@ %ld %ld %ld\n", static_cast<long>(du), static_cast<long>(ds), static_cast<long>(dr));
            flush_out();
        }
    }
    p.last_user = now.tms_utime;
    p.last_system = now.tms_stime;
    p.last_real = real;
}

// The identifier of a sub, declaring it on first sight; 0 for the
// profiler's own END, which leaves no record.
unsigned long sub_identifier(CV* cv) {
    ProfState& p = g_prof_state;
    const auto names = sub_names(cv);
    SV* key = p.key_buffer;
    Zarn_sv_setpvn(key, reinterpret_cast<const char*>(&cv), sizeof cv);
    Zarn_sv_catpvn_flags(key, names.first, std::strlen(names.first), 0);
    Zarn_sv_catpvn_flags(key, "::", 2, 0);
    Zarn_sv_catpvn_flags(key, names.second, std::strlen(names.second), 0);
    SV* entry = *hv_fetch(p.sub_ids, SvPVX(key), static_cast<I32>(SvCUR(key)), true);
    if (SvOK(entry)) return static_cast<unsigned long>(SvIV(entry));
    const unsigned long id = ++p.last_id;
    Zarn_sv_setiv(entry, static_cast<IV>(id));
    if (CvISXSUB(cv) && CvXSUB(cv) == END_ENTRY) return 0;
    if (buffering()) {
        append(kind_slot(KIND_NAME));
        append(id_slot(id));
        append(name_slot(names.first));
        append(name_slot(names.second));
    } else if (is_profiled_process()) {
        write_line("& %lx %s %s\n", id, names.first, names.second);
        flush_out();
    } else {
        ZN_zarndb = 0;
    }
    return id;
}

// One record of `kind` for the sub `cv`.
void mark(U32 kind, CV* cv) {
    ProfState& p = g_prof_state;
    // A load that failed half-way leaves the hooks in place but no buffer.
    if (!p.marks || !p.sub_ids) return;
    if (buffering()) grow_buffer_for_mark();
    mark_time();
    const unsigned long id = sub_identifier(cv);
    if (id == 0) return;
    ++p.total_marks;
    if (buffering()) {
        append(kind_slot(kind));
        append(id_slot(id));
        if (p.marks_used > p.buffer_limit) {
            if (is_profiled_process())
                write_buffer();
            else
                ZN_zarndb = 0;
            drop_buffer();
        }
    } else if (is_profiled_process()) {
        write_call_record(kind, id);
        flush_out();
    } else {
        ZN_zarndb = 0;
    }
}

// Run when the scope of a DB::sub call ends: a call left by an exception
// gets one "die" record per level unwound.
void depth_check(void* saved_depth) {
    ProfState& p = g_prof_state;
    const U64 saved = static_cast<U64>(reinterpret_cast<uintptr_t>(saved_depth));
    if (p.depth == saved) return;
    if (p.depth < saved) {
        Zarn_warn("garbled call depth when profiling");
        return;
    }
    CV* cv = named_sub();
    for (U64 level = saved; level < p.depth; ++level)
        if (cv) mark(KIND_DIE, cv);
    p.depth = saved;
}

// Every profiled call nests a native call of the run loop, so the native
// stack, not the interpreter's, bounds how deep profiled calls can go; the
// profiler refuses a call that would come near its end.
uintptr_t g_stack_low = 0;

void find_stack_bounds() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0) g_stack_low = reinterpret_cast<uintptr_t>(low);
    pthread_attr_destroy(&attr);
}

void check_stack_room() {
    char here = 0;
    const uintptr_t at = reinterpret_cast<uintptr_t>(&here);
    if (g_stack_low && at > g_stack_low && at - g_stack_low < STACK_MARGIN)
        Zarn_croak("Callmeter: subroutine calls nested too deeply to profile");
}

I32 caller_context() {
    const U8 want = ZN_op ? OpWANT(ZN_op) : 0;
    return want ? want : Zarn_block_gimme();
}

// ---------------------------------------------------------------- DB hooks

void XS_DB_sub(CV*) {
    const XsArgs args = xs_begin();
    ProfState& p = g_prof_state;
    CV* target = named_sub_or_croak();
    check_stack_room();
    HV* stash = ZN_curstash;
    const I32 scope_ix = ZN_scopestack_ix;
    const I32 context_ix = ZN_curstackinfo->context_ix;
    Zarn_save_destructor_x(depth_check, reinterpret_cast<void*>(static_cast<uintptr_t>(p.depth)));
    ++p.depth;
    mark(KIND_ENTER, target);
    push_mark(ZN_stack_base + args.ax - 1);
    const I32 count = Zarn_call_sv(reinterpret_cast<SV*>(target), caller_context() | G_NODEBUG);
    ZN_curstash = stash;
    if (scope_ix != ZN_scopestack_ix || context_ix != ZN_curstackinfo->context_ix)
        Zarn_croak("panic: Devel::Callmeter inconsistent subroutine return");
    mark(KIND_LEAVE, target);
    --p.depth;
    xs_return(args, count);
}

void XS_DB_goto(CV*) {
    const XsArgs args = xs_begin();
    mark(KIND_GOTO, named_sub_or_croak());
    xs_return_empty(args);
}

// ---------------------------------------------------------------- set-up

using ProcessTimes = struct tms;

clock_t elapsed(const ProcessTimes& a, const ProcessTimes& b, clock_t ProcessTimes::*field) {
    return b.*field - a.*field;
}

// Calls the calibration sub 100 x 100 times, dropping the records.
void calibration_pass(CV* sub, HV* stash) {
    HV* saved_stash = ZN_curstash;
    ZN_curstash = stash;
    ZN_zarndb = DEBUGGER_FLAGS;
    for (int round = 0; round < CALIBRATION_ROUNDS; ++round) {
        drop_buffer();
        for (int call = 0; call < CALLS_PER_ROUND && sub; ++call) {
            push_mark(ZN_stack_sp);
            const I32 count = Zarn_call_sv(reinterpret_cast<SV*>(sub), G_SCALAR);
            ZN_stack_sp -= count;
        }
    }
    drop_buffer();
    ZN_curstash = saved_stash;
}

// The ticks profiling adds to 10000 calls: a profiled pass less one that
// is not profiled.
void calibrate(long& over_user, long& over_system, long& over_real) {
    ProfState& p = g_prof_state;
    CV* sub = Zarn_get_cv(CALIBRATION_SUB, 0);
    const U32 saved_marks = p.total_marks;
    const I32 saved_limit = p.buffer_limit;
    const U32 saved_zarndb = ZN_zarndb;
    p.buffer_limit = CALIBRATION_BUFFER_LIMIT;
    Zarn_push_scope();
    save_tmps();
    struct tms t1, t2, t3;
    const clock_t r1 = times(&t1);
    calibration_pass(sub, ZN_defstash);
    const clock_t r2 = times(&t2);
    calibration_pass(sub, ZN_debstash);
    const clock_t r3 = times(&t3);
    free_tmps();
    Zarn_pop_scope();
    over_real = static_cast<long>((r2 - r1) - (r3 - r2));
    over_user = static_cast<long>(elapsed(t1, t2, &ProcessTimes::tms_utime) - elapsed(t2, t3, &ProcessTimes::tms_utime));
    over_system = static_cast<long>(elapsed(t1, t2, &ProcessTimes::tms_stime) - elapsed(t2, t3, &ProcessTimes::tms_stime));
    p.buffer_limit = saved_limit;
    p.total_marks = saved_marks;
    ZN_zarndb = saved_zarndb;
}

void write_header(long over_user, long over_system, long over_real) {
    ProfState& p = g_prof_state;
    write_line("#fOrTyTwO\n");
    write_line("$hz=%ld;\n", sysconf(_SC_CLK_TCK));
    write_line("$XS_VERSION='Callmeter %s';\n", MODULE_VERSION);
    write_line("# All values are given in HZ\n");
    write_line("$over_utime=%ld; $over_stime=%ld; $over_rtime=%ld;\n", over_user, over_system, over_real);
    write_line("$over_tests=%d;\n", CALIBRATION_ROUNDS * CALLS_PER_ROUND);
    p.totals_offset = std::ftell(p.out);
    write_line("%*s\n", TOTALS_SLOT_WIDTH, "");
    write_line("\n");
    write_line("PART2\n");
    flush_out();
}

// The debugger's call hooks, installed once the output file is open.
constexpr XsSub DEBUGGER_HOOKS[] = {
    {"DB::sub", XS_DB_sub},
    {"DB::goto", XS_DB_goto},
};

void start_profiling() {
    ProfState& p = g_prof_state;
    p.buffer_limit = DEFAULT_BUFFER_LIMIT;
    p.marks_capacity = INITIAL_CAPACITY;
    if (!ZN_DBsub) Zarn_croak("Callmeter: run zarn with -d to use Callmeter.\n");
    // The file is opened before the hooks go in, so a load that fails on
    // it leaves the program's calls as they were.
    if (const char* limit = std::getenv("ZARN_CALLMETER_BUFFER")) p.buffer_limit = std::atoi(limit);
    if (p.buffer_limit < 0) p.buffer_limit = 0;
    const char* name = std::getenv("ZARN_CALLMETER_OUT_FILE_NAME");
    p.out_name = Zarn_savepv(name ? name : DEFAULT_OUT_FILE);
    p.out = std::fopen(p.out_name, "w");
    if (!p.out) Zarn_croak("Callmeter: unable to write '%s', errno = %d\n", p.out_name, errno);

    const U8 saved_dowarn = ZN_dowarn;
    ZN_dowarn = 0;
    xs_install<DEBUGGER_HOOKS>(MODULE_FILE);
    ZN_dowarn = saved_dowarn;
    if (ZN_DBsingle) Zarn_sv_setiv(ZN_DBsingle, 0);

    p.debugger_flags = DEBUGGER_FLAGS;
    p.sub_ids = Zarn_newHV();
    p.key_buffer = Zarn_newSV(256);
    Zarn_sv_setpvn(p.key_buffer, "", 0);
    p.pid = static_cast<I32>(getpid());
    find_stack_bounds();
    p.marks = static_cast<Slot*>(Zarn_safesyscalloc(static_cast<size_t>(p.marks_capacity), sizeof(Slot)));

    long over_user = 0, over_system = 0, over_real = 0;
    calibrate(over_user, over_system, over_real);
    write_header(over_user, over_system, over_real);

    p.start_real = times(&p.start_times);
    p.last_user = p.start_times.tms_utime;
    p.last_system = p.start_times.tms_stime;
    p.last_real = p.start_real;
    ZN_zarndb = p.debugger_flags;
}

// ---------------------------------------------------------------- END

void XS_Devel__Callmeter_END(CV*) {
    const XsArgs args = xs_begin();
    ProfState& p = g_prof_state;
    if (ZN_DBsub && p.out && is_profiled_process()) {
        p.end_real = times(&p.end_times);
        if (buffering()) write_buffer();
        std::fflush(p.out);
        const long run_user = static_cast<long>(p.end_times.tms_utime - p.start_times.tms_utime - p.write_user);
        const long run_system =
            static_cast<long>(p.end_times.tms_stime - p.start_times.tms_stime - p.write_system);
        const long run_real = static_cast<long>(p.end_real - p.start_real - p.write_real);
        if (std::fseek(p.out, p.totals_offset, SEEK_SET) == 0) {
            std::fprintf(p.out, "$rrun_utime=%ld; $rrun_stime=%ld; $rrun_rtime=%ld;", run_user, run_system,
                         run_real);
            std::fprintf(p.out, "\n$total_marks=%ld", static_cast<long>(p.total_marks));
        }
        std::fclose(p.out);
        p.out = nullptr;
    }
    xs_return_empty(args);
}

void XS_Devel__Callmeter_NONESUCH(CV*) {
    const XsArgs args = xs_begin();
    xs_return_empty(args);
}

}  // namespace

extern "C" void boot_Devel__Callmeter(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<SUBS>(MODULE_FILE);
    start_profiling();
    xs_boot_end(args);
}
