// Opcode: sets of op types (a bit per op) and the compiler's op mask built
// from them, permanently or for one call into a restricted compartment.
#include <cstring>

#include "zarn.h"
#include "xsub.h"

namespace {

constexpr char MODULE_FILE[] = "Opcode.cpp";
constexpr char MODULE_VERSION[] = "1.15";
constexpr char PACKAGE[] = "Opcode";

// The module's state: op names and tags, the full set, a set's length.
struct OpcodeState {
    HV* name_table = nullptr;
    SV* full_set = nullptr;
    STRLEN opset_len = 0;
};
OpcodeState my_cxt;

U8 opset_bit(unsigned op) { return static_cast<U8>(1u << (op % 8)); }

// Bits of the last byte that stand for no op.
U8 unused_high_bits() {
    const unsigned used = MAXO % 8;
    return used == 0 ? 0 : static_cast<U8>(0xFFu << used);
}

// verify_opset: 1 when the value is a set of the right length; else 0 or,
// with `fatal`, a croak naming the reason.
int verify_opset(SV* opset, bool fatal) {
    const char* err = nullptr;
    if (!opset || !SvOK(opset))
        err = "undefined";
    else if (!SvPOK(opset))
        err = "wrong type";
    else if (SvCUR(opset) != my_cxt.opset_len)
        err = "wrong size";
    if (err && fatal) Zarn_croak("Invalid opset: %s", err);
    return err ? 0 : 1;
}

// A new set: a checked copy of `old`, or the empty set for none.
SV* new_opset(SV* old) {
    if (old) {
        verify_opset(old, true);
        return Zarn_newSVpvn(SvPVX(old), SvCUR(old));
    }
    SV* opset = Zarn_newSVpvn("", 0);
    char* buf = Zarn_sv_grow(opset, my_cxt.opset_len + 1);
    std::memset(buf, 0, my_cxt.opset_len + 1);
    SvCUR(opset) = my_cxt.opset_len;
    return opset;
}

U8* opset_bytes(SV* opset) { return reinterpret_cast<U8*>(SvPVX(opset)); }

// The bit spec stored for a name or tag (an op number or a set), or null.
SV* get_op_bitspec(const char* name, STRLEN len, bool fatal) {
    if (len == 0) len = std::strlen(name);
    SV** slot = hv_fetch(my_cxt.name_table, name, static_cast<I32>(len), false);
    if (slot && SvOK(*slot)) return *slot;
    if (!fatal) return nullptr;
    const char first = len ? name[0] : '\0';
    if (first == ':') Zarn_croak("Unknown operator tag \"%s\"", name);
    if (first == '!') Zarn_croak("Can't negate operators here (\"%s\")", name);
    if ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'))
        Zarn_croak("Unknown operator name \"%s\"", name);
    Zarn_croak("Unknown operator prefix \"%s\"", name);
}

// Enters a new tag; a tag is never redefined.
void put_op_bitspec(const char* tag, STRLEN len, SV* opset) {
    verify_opset(opset, true);
    if (len == 0) len = std::strlen(tag);
    SV** slot = hv_fetch(my_cxt.name_table, tag, static_cast<I32>(len), true);
    if (SvOK(*slot)) Zarn_croak("Opcode tag \"%s\" already defined", tag);
    Zarn_sv_setsv(*slot, opset);
    SvFLAG_on(*slot, SVf_READONLY);
}

// Sets or clears in `bitmap` the bits a bit spec stands for.
void set_opset_bits(U8* bitmap, SV* bitspec, bool on, const char* name) {
    if (SvIOK(bitspec)) {
        const IV op = SvIVX(bitspec);
        if (op < 0 || op >= static_cast<IV>(MAXO))
            Zarn_croak("panic: opcode \"%s\" value %d is invalid", name, static_cast<int>(op));
        const U8 bit = opset_bit(static_cast<unsigned>(op));
        if (on)
            bitmap[op / 8] |= bit;
        else
            bitmap[op / 8] &= static_cast<U8>(~bit);
    } else if (SvPOK(bitspec) && SvCUR(bitspec) == my_cxt.opset_len) {
        const U8* bits = opset_bytes(bitspec);
        for (STRLEN i = 0; i < my_cxt.opset_len; ++i) {
            if (on)
                bitmap[i] |= bits[i];
            else
                bitmap[i] &= static_cast<U8>(~bits[i]);
        }
    } else {
        Zarn_croak("panic: invalid bitspec for \"%s\" (type %u)", name,
                   static_cast<unsigned>(SvTYPE(bitspec)));
    }
}

// Applies one argument of opset or the mask editors: a set, or a name or
// tag whose leading "!" reverses `on`.
void apply_opset_argument(U8* bitmap, SV* arg, bool on) {
    if (verify_opset(arg, false)) {
        set_opset_bits(bitmap, arg, on, "(opset)");
        return;
    }
    STRLEN len = 0;
    const char* name = SvPV(arg, len);
    if (len > 0 && name[0] == '!') {
        on = !on;
        ++name;
        --len;
    }
    SV* bitspec = get_op_bitspec(name, len ? len : 0, true);
    set_opset_bits(bitmap, bitspec, on, name);
}

void op_names_init() {
    my_cxt.name_table = Zarn_newHV();
    const char* const* names = Zarn_get_op_names();
    for (unsigned op = 0; op < MAXO; ++op) {
        SV* number = Zarn_newSViv(static_cast<IV>(op));
        SvFLAG_on(number, SVf_READONLY);
        hv_store(my_cxt.name_table, names[op], static_cast<I32>(std::strlen(names[op])), number, 0);
    }
    SV* none = Zarn_sv_2mortal(new_opset(nullptr));
    put_op_bitspec(":none", 0, none);
    SV* full = new_opset(nullptr);
    U8* bits = opset_bytes(full);
    std::memset(bits, 0xFF, my_cxt.opset_len);
    bits[my_cxt.opset_len - 1] &= static_cast<U8>(~unused_high_bits());
    my_cxt.full_set = full;
    put_op_bitspec(":all", 0, full);
}

// The context a call was made in: void counts as scalar.
I32 caller_wants() {
    const U8 want = ZN_op ? OpWANT(ZN_op) : 0;
    if (want == OPf_WANT_LIST) return G_ARRAY;
    if (want) return G_SCALAR;
    return Zarn_dowantarray();
}

// --- op sets ---

void XS_Opcode_opset(CV*) {
    const XsArgs args = xs_begin();
    SV* result = Zarn_sv_2mortal(new_opset(nullptr));
    U8* bitmap = opset_bytes(result);
    for (I32 i = 0; i < args.items; ++i) apply_opset_argument(bitmap, args[i], true);
    xs_return_one(args, result);
}

void XS_Opcode_opset_to_ops(CV*) {
    const XsArgs args = xs_begin();
    SV* opset = args[0];
    const bool desc = args.items > 1 && SvIV(args[1]) != 0;
    verify_opset(opset, true);
    // Copy the bits aside: the results are pushed over the arguments.
    U8 bits[(MAXO + 7) / 8];
    std::memcpy(bits, SvPVX(opset), my_cxt.opset_len);
    const char* const* names = desc ? Zarn_get_op_descs() : Zarn_get_op_names();
    XsResults out(args);
    for (unsigned op = 0; op < MAXO; ++op)
        if (bits[op / 8] & opset_bit(op)) out.push(Zarn_sv_2mortal(Zarn_newSVpvn(names[op], std::strlen(names[op]))));
    out.done();
}

void XS_Opcode_opdesc(CV*) {
    const XsArgs args = xs_begin();
    // The arguments are copied aside first: results are pushed over them.
    AV* names = reinterpret_cast<AV*>(Zarn_sv_2mortal(reinterpret_cast<SV*>(Zarn_newAV())));
    for (I32 i = 0; i < args.items; ++i) Zarn_av_push(names, Zarn_newSVsv(args[i]));
    const char* const* descs = Zarn_get_op_descs();
    XsResults out(args);
    for (SSize_t i = 0; i <= AvFILLp(names); ++i) {
        STRLEN len = 0;
        const char* name = SvPV(AvARRAY(names)[i], len);
        SV* bitspec = get_op_bitspec(name, len, true);
        if (SvIOK(bitspec)) {
            const IV op = SvIVX(bitspec);
            if (op < 0 || op >= static_cast<IV>(MAXO))
                Zarn_croak("panic: opcode %d (%s) out of range", static_cast<int>(op), name);
            out.push(Zarn_sv_2mortal(Zarn_newSVpvn(descs[op], std::strlen(descs[op]))));
        } else if (SvPOK(bitspec) && SvCUR(bitspec) == my_cxt.opset_len) {
            const U8* bits = opset_bytes(bitspec);
            for (unsigned op = 0; op < MAXO; ++op)
                if (bits[op / 8] & opset_bit(op))
                    out.push(Zarn_sv_2mortal(Zarn_newSVpvn(descs[op], std::strlen(descs[op]))));
        } else {
            Zarn_croak("panic: invalid bitspec for \"%s\" (type %u)", name,
                       static_cast<unsigned>(SvTYPE(bitspec)));
        }
    }
    out.done();
}

void XS_Opcode_invert_opset(CV*) {
    const XsArgs args = xs_begin();
    SV* result = Zarn_sv_2mortal(new_opset(args[0]));
    U8* bits = opset_bytes(result);
    for (STRLEN i = 0; i < my_cxt.opset_len; ++i) bits[i] = static_cast<U8>(~bits[i]);
    bits[my_cxt.opset_len - 1] &= static_cast<U8>(~unused_high_bits());
    xs_return_one(args, result);
}

void XS_Opcode_verify_opset(CV*) {
    const XsArgs args = xs_begin();
    const bool fatal = args.items > 1 && SvIV(args[1]) != 0;
    const int ok = verify_opset(args[0], fatal);
    SV* target = xs_target();
    Zarn_sv_setiv(target, ok);
    xs_return_one(args, target);
}

void XS_Opcode_define_optag(CV*) {
    const XsArgs args = xs_begin();
    STRLEN len = 0;
    const char* tag = SvPV(args[0], len);
    if (len == 0) Zarn_croak("Unknown operator tag \"%s\"", tag);
    put_op_bitspec(tag, len, args[1]);
    xs_return_one(args, &ZN_sv_yes);
}

void XS_Opcode_empty_opset(CV*) {
    const XsArgs args = xs_begin();
    xs_return_one(args, Zarn_sv_2mortal(new_opset(nullptr)));
}

void XS_Opcode_full_opset(CV*) {
    const XsArgs args = xs_begin();
    xs_return_one(args, Zarn_sv_2mortal(new_opset(my_cxt.full_set)));
}

void XS_Opcode_opcodes(CV*) {
    const XsArgs args = xs_begin();
    if (caller_wants() == G_ARRAY) Zarn_croak("opcodes in list context not yet implemented");
    xs_return_one(args, Zarn_sv_2mortal(Zarn_newSViv(static_cast<IV>(MAXO))));
}

// --- the op mask ---

void opmask_add(SV* opset) {
    verify_opset(opset, true);
    const U8* bits = opset_bytes(opset);
    for (unsigned op = 0; op < MAXO; ++op) {
        const U8 bit = bits[op / 8] & opset_bit(op);
        if (bit) ZN_op_mask[op] = static_cast<char>(ZN_op_mask[op] | bit);
    }
}

// Points the mask at `buffer` (a copy of the outer mask plus `opset`) until
// the enclosing scope ends.
void opmask_addlocal(SV* opset, char* buffer) {
    char* outer = ZN_op_mask;
    Zarn_save_vptr(&ZN_op_mask);
    ZN_op_mask = buffer;
    if (outer)
        std::memcpy(buffer, outer, MAXO);
    else
        std::memset(buffer, 0, MAXO);
    opmask_add(opset);
}

void XS_Opcode_opmask_add(CV*) {
    const XsArgs args = xs_begin();
    verify_opset(args[0], true);
    if (!ZN_op_mask) ZN_op_mask = static_cast<char*>(Zarn_safesyscalloc(MAXO, 1));
    opmask_add(args[0]);
    xs_return_empty(args);
}

void XS_Opcode_opmask(CV*) {
    const XsArgs args = xs_begin();
    SV* result = Zarn_sv_2mortal(new_opset(nullptr));
    if (ZN_op_mask) {
        U8* bits = opset_bytes(result);
        for (unsigned op = 0; op < MAXO; ++op)
            if (ZN_op_mask[op]) bits[op / 8] |= opset_bit(op);
    }
    xs_return_one(args, result);
}

// permit_only (0), permit (1), deny_only (2), deny (3): edit the "Mask" of
// a compartment object, where a set bit denies the op.
void XS_Opcode_permit_only(CV* cv) {
    const XsArgs args = xs_begin();
    const IV form = CvXSUBANY(cv).any_iv;
    SV* zozo = args[0];
    if (!SvROK(zozo) || !SvOBJECT(SvRV(zozo)) || SvTYPE(SvRV(zozo)) != SVt_PVHV)
        Zarn_croak("Not a Zozo object");
    HV* object = reinterpret_cast<HV*>(SvRV(zozo));
    SV* mask = *hv_fetch(object, "Mask", 4, true);
    if (form == 0 || form == 2) {
        SV* fresh = Zarn_sv_2mortal(new_opset(form == 0 ? my_cxt.full_set : nullptr));
        Zarn_sv_setsv(mask, fresh);
    }
    verify_opset(mask, true);
    // The set is edited in its own buffer, never in one it shares.
    if (SvFLAG(mask, SV_CHECK_THINKFIRST_MASK)) Zarn_sv_force_normal(mask);
    const bool deny = form >= 2;
    for (I32 i = 1; i < args.items; ++i) {
        // An argument may be the mask itself; read it before editing.
        SV* arg = args[i] == mask ? Zarn_sv_2mortal(Zarn_newSVsv(mask)) : args[i];
        apply_opset_argument(opset_bytes(mask), arg, deny);
    }
    xs_return_one(args, &ZN_sv_yes);
}

void XS_Opcode__zozo_pkg_prep(CV*) {
    const XsArgs args = xs_begin();
    Zarn_push_scope();
    HV* stash = Zarn_gv_stashsv(args[0], GV_ADDWARN);
    const char* name = HvNAME_get(stash);
    if (!name || std::strcmp(name, "main") != 0) {
        Zarn_hv_name_set(stash, "main", 4, 0);
        hv_store(stash, "_", 1, SvREFCNT_inc(reinterpret_cast<SV*>(ZN_defgv)), 0);
        // The error of an eval inside is the one the program's die sets.
        hv_store(stash, "@", 1, SvREFCNT_inc(reinterpret_cast<SV*>(ZN_errgv)), 0);
    }
    Zarn_pop_scope();
    xs_return_empty(args);
}

// The program's loader of native halves serves the code inside too: a
// module required there loads its shared object through the loader package
// the program booted, which searches the program's @INC.  The compartment's
// own main:: has neither the loader's boot sub nor that @INC, so its
// VudoZizove:: is the program's and its %INC notes the loader as loaded.
constexpr char LOADER_STASH[] = "VudoZizove::";
constexpr char LOADER_FILE[] = "VudoZizove.zm";

struct ProgramLoader {
    SV* glob;       // the glob "VudoZizove::" of the program's main stash
    SV* inc_entry;  // its %INC entry
};

ProgramLoader program_loader() {
    SV** glob = hv_fetch(ZN_defstash, LOADER_STASH, sizeof LOADER_STASH - 1, false);
    HV* inc = GvHV(ZN_incgv);
    SV** entry = inc ? hv_fetch(inc, LOADER_FILE, sizeof LOADER_FILE - 1, false) : nullptr;
    if (!glob || !isGV_with_GP(*glob) || !entry) return {nullptr, nullptr};
    return {*glob, *entry};
}

void share_loader(const ProgramLoader& loader, HV* root, HV* inc) {
    if (!loader.glob) return;
    hv_store(root, LOADER_STASH, sizeof LOADER_STASH - 1, SvREFCNT_inc(loader.glob), 0);
    if (!hv_exists(inc, LOADER_FILE, sizeof LOADER_FILE - 1))
        hv_store(inc, LOADER_FILE, sizeof LOADER_FILE - 1, Zarn_newSVsv(loader.inc_entry), 0);
}

void XS_Opcode__zozo_call_sv(CV*) {
    const XsArgs args = xs_begin();
    SV* package = args[0];
    SV* mask = args[1];
    SV* codesv = args[2];
    char buffer[MAXO];
    const I32 context = caller_wants();
    verify_opset(mask, true);

    Zarn_push_scope();
    opmask_addlocal(mask, buffer);

    Zarn_save_aptr(&ZN_endav);
    ZN_endav = reinterpret_cast<AV*>(Zarn_sv_2mortal(reinterpret_cast<SV*>(Zarn_newAV())));

    const ProgramLoader loader = program_loader();
    Zarn_save_hptr(&ZN_defstash);
    ZN_defstash = Zarn_gv_stashsv(package, GV_ADDWARN);
    Zarn_save_hptr(&ZN_curstash);
    ZN_curstash = ZN_defstash;

    GV* root = Zarn_gv_fetchpvn_flags("main::", 6, GV_ADDWARN, SVt_PVHV);
    HV* old_root = GvHV(root);
    GvHV(root) = reinterpret_cast<HV*>(SvREFCNT_inc(reinterpret_cast<SV*>(ZN_defstash)));
    if (old_root) SvREFCNT_dec(reinterpret_cast<SV*>(old_root));

    Zarn_save_hash(ZN_incgv);
    HV* placeholder = GvHV(ZN_incgv);
    GV* inc = Zarn_gv_fetchpvn_flags("INC", 3, GV_ADD, SVt_PVHV);
    if (!GvHV(inc)) GvHV(inc) = Zarn_newHV();
    GvHV(ZN_incgv) = reinterpret_cast<HV*>(SvREFCNT_inc(reinterpret_cast<SV*>(GvHV(inc))));
    if (placeholder) SvREFCNT_dec(reinterpret_cast<SV*>(placeholder));
    share_loader(loader, ZN_defstash, GvHV(ZN_incgv));

    ++ZN_sub_generation;
    if (ZN_stashcache) Zarn_hv_clear(ZN_stashcache);

    push_mark(ZN_stack_base + args.ax - 1);
    ZN_stack_sp = ZN_stack_base + args.ax - 1;
    const I32 count = Zarn_call_sv(codesv, context | G_EVAL | G_KEEPERR);
    SV** results = ZN_stack_sp - count + 1;
    Zarn_pop_scope();
    // The results lie above the mark the call was made at: the first
    // argument slot onward.
    const I32 first = static_cast<I32>(results - ZN_stack_base);
    if (first != args.ax)
        for (I32 i = 0; i < count; ++i) ZN_stack_base[args.ax + i] = ZN_stack_base[first + i];
    xs_return(args, count);
}

constexpr XsSub OPCODE_SUBS[] = {
    {"Opcode::opset", XS_Opcode_opset, ";@"},
    {"Opcode::opset_to_ops", XS_Opcode_opset_to_ops, "$;$", {1, 2, "opset, desc = 0"}},
    {"Opcode::opdesc", XS_Opcode_opdesc, ";@"},
    {"Opcode::invert_opset", XS_Opcode_invert_opset, "$", {1, 1, "opset"}},
    {"Opcode::verify_opset", XS_Opcode_verify_opset, "$;$", {1, 2, "opset, fatal = 0"}},
    {"Opcode::define_optag", XS_Opcode_define_optag, "$$", {2, 2, "optagsv, mask"}},
    {"Opcode::empty_opset", XS_Opcode_empty_opset, "", {0, 0, ""}},
    {"Opcode::full_opset", XS_Opcode_full_opset, "", {0, 0, ""}},
    {"Opcode::opcodes", XS_Opcode_opcodes, "", {0, 0, ""}},
    {"Opcode::opmask_add", XS_Opcode_opmask_add, "$", {1, 1, "opset"}},
    {"Opcode::opmask", XS_Opcode_opmask, "", {0, 0, ""}},
    {"Opcode::permit_only", XS_Opcode_permit_only, "$;@", {1, XS_UNBOUNDED, "zozo, ..."}, 0},
    {"Opcode::permit", XS_Opcode_permit_only, "$;@", {1, XS_UNBOUNDED, "zozo, ..."}, 1},
    {"Opcode::deny_only", XS_Opcode_permit_only, "$;@", {1, XS_UNBOUNDED, "zozo, ..."}, 2},
    {"Opcode::deny", XS_Opcode_permit_only, "$;@", {1, XS_UNBOUNDED, "zozo, ..."}, 3},
    {"Opcode::_zozo_pkg_prep", XS_Opcode__zozo_pkg_prep, "$", {1, 1, "Package"}},
    {"Opcode::_zozo_call_sv", XS_Opcode__zozo_call_sv, "$$$", {3, 3, "Package, mask, codesv"}},
};

}  // namespace

extern "C" void boot_Opcode(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<OPCODE_SUBS>(MODULE_FILE);
    if (!my_cxt.name_table) {
        my_cxt.opset_len = (MAXO + 7) / 8;
        op_names_init();
    }
    xs_boot_end(args);
}
