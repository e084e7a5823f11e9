// The native half of Hash::Util: the key walks that see the placeholder
// entries of restricted hashes, and a store that shares the value it is
// given instead of copying it.
#include "zarn.h"
#include "xsub.h"

namespace {

constexpr char MODULE_FILE[] = "Util";
constexpr char MODULE_VERSION[] = "0.07";

// ---------------------------------------------------------------- argument frame
struct Frame {
    SV** args;  // args[0 .. items-1]
    I32 items;
};

Frame enter_xsub() {
    const I32 mark = pop_mark();
    return Frame{ZN_stack_base + mark + 1, static_cast<I32>(ZN_stack_sp - ZN_stack_base) - mark};
}

void return_one(const Frame& f, SV* result) {
    SV** sp = stack_extend(f.args - 1, 1);
    sp[1] = result;
    ZN_stack_sp = sp + 1;
}

// The referent of a reference to a value of the given type, else null.
SV* referent_of_type(SV* sv, U32 type) {
    if (!SvROK(sv)) return nullptr;
    SV* target = SvRV(sv);
    return SvTYPE(target) == type ? target : nullptr;
}

HV* hash_argument(SV* sv, const char* message) {
    SV* target = referent_of_type(sv, SVt_PVHV);
    if (!target) Zarn_croak("%s", message);
    return reinterpret_cast<HV*>(target);
}

AV* array_argument(SV* sv, const char* message) {
    SV* target = referent_of_type(sv, SVt_PVAV);
    if (!target) Zarn_croak("%s", message);
    return reinterpret_cast<AV*>(target);
}

bool is_placeholder(const HE* entry) { return entry->he_valu.val == &ZN_sv_placeholder; }

// Walks every entry of the hash, placeholders included, in iteration order.
template <typename Visit>
void walk_all_entries(HV* hv, Visit visit) {
    Zarn_hv_iterinit(hv);
    while (HE* entry = Zarn_hv_iternext_flags(hv, ITER_PLACEHOLDERS)) visit(entry);
}

// Returns on the stack the key of every entry that passes the test.
template <typename Want>
void return_keys(const Frame& f, HV* hv, Want wanted) {
    SV** sp = f.args - 1;
    walk_all_entries(hv, [&](HE* entry) {
        if (!wanted(entry)) return;
        sp = stack_extend(sp, 1);
        *++sp = Zarn_hv_iterkeysv(entry);
    });
    ZN_stack_sp = sp;
}

// ---------------------------------------------------------------- natives
// all_keys(\%hash, \@keys, \@placeholder): the keys with a value go to the
// first array, the keys held by placeholders to the second.
void XS_Hash__Util_all_keys(CV* cv) {
    const Frame f = enter_xsub();
    if (f.items != 3) Zarn_croak_xs_usage(cv, "hash, keys, placeholder");
    HV* hv = hash_argument(f.args[0], "First argument to all_keys() must be an HASH reference");
    AV* keys = array_argument(f.args[1], "Second argument to all_keys() must be an ARRAY reference");
    AV* placeholders = array_argument(f.args[2], "Third argument to all_keys() must be an ARRAY reference");
    Zarn_av_clear(keys);
    Zarn_av_clear(placeholders);
    walk_all_entries(hv, [&](HE* entry) {
        SV* key = SvREFCNT_inc(Zarn_hv_iterkeysv(entry));
        Zarn_av_push(is_placeholder(entry) ? placeholders : keys, key);
    });
    return_one(f, f.args[0]);
}

// hidden_ref_keys(\%hash): the keys held by placeholders.
void XS_Hash__Util_hidden_ref_keys(CV* cv) {
    const Frame f = enter_xsub();
    if (f.items != 1) Zarn_croak_xs_usage(cv, "hash");
    HV* hv = hash_argument(f.args[0], "First argument to hidden_keys() must be an HASH reference");
    return_keys(f, hv, [](const HE* entry) { return is_placeholder(entry); });
}

// legal_ref_keys(\%hash): every key, placeholders included.
void XS_Hash__Util_legal_ref_keys(CV* cv) {
    const Frame f = enter_xsub();
    if (f.items != 1) Zarn_croak_xs_usage(cv, "hash");
    HV* hv = hash_argument(f.args[0], "First argument to legal_keys() must be an HASH reference");
    return_keys(f, hv, [](const HE*) { return true; });
}

// hv_store(\%hash, $key, $value): stores the value itself, not a copy.
void XS_Hash__Util_hv_store(CV* cv) {
    const Frame f = enter_xsub();
    if (f.items != 3) Zarn_croak_xs_usage(cv, "hvref, key, val");
    HV* hv = hash_argument(f.args[0], "First argument to hv_store() must be a hash reference");
    SV* key = f.args[1];
    SV* val = SvREFCNT_inc(f.args[2]);
    void* stored = nullptr;
    try {
        stored = Zarn_hv_common(hv, key, nullptr, 0, 0, ACT_STORE, val, 0);
    } catch (...) {
        // A refused key (a restricted hash) dies here: give the count back.
        SvREFCNT_dec(val);
        throw;
    }
    if (!stored) SvREFCNT_dec(val);
    return_one(f, stored ? &ZN_sv_yes : &ZN_sv_no);
}


// The bootstrap parameter, else $XS_VERSION when defined, else $VERSION
// must match the compiled-in version; nothing to check without them.
void check_version(const Frame& f, const char* package) {
    xs_version_bootcheck(f.items >= 2 ? f.args[1] : nullptr, package, MODULE_VERSION);
}

}  // namespace

extern "C" void boot_Hash__Util(CV* cv) {
    (void)cv;
    const Frame f = enter_xsub();
    STRLEN len = 0;
    const char* package = f.items > 0 ? SvPV(f.args[0], len) : "Hash::Util";
    check_version(f, package);
    Zarn_newXS_flags("Hash::Util::all_keys", XS_Hash__Util_all_keys, MODULE_FILE, "\\%\\@\\@", 0);
    Zarn_newXS("Hash::Util::hidden_ref_keys", XS_Hash__Util_hidden_ref_keys, MODULE_FILE);
    Zarn_newXS("Hash::Util::legal_ref_keys", XS_Hash__Util_legal_ref_keys, MODULE_FILE);
    Zarn_newXS_flags("Hash::Util::hv_store", XS_Hash__Util_hv_store, MODULE_FILE, "\\%$$", 0);
    if (ZN_unitcheckav && AvFILLp(ZN_unitcheckav) >= 0) Zarn_call_list(ZN_scopestack_ix, ZN_unitcheckav);
    return_one(f, &ZN_sv_yes);
}
