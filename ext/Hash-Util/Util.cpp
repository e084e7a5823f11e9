// The native half of Hash::Util: the key walks that see the placeholder
// entries of restricted hashes, and a store that shares the value it is
// given instead of copying it.
#include "zarn.h"
#include "xsub.h"

namespace {

constexpr char MODULE_FILE[] = "Util";
constexpr char MODULE_VERSION[] = "0.07";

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
void return_keys(const XsArgs& args, HV* hv, Want wanted) {
    SV** sp = args.slots() - 1;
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
void XS_Hash__Util_all_keys(CV*) {
    const XsArgs args = xs_begin();
    HV* hv = hash_argument(args[0], "First argument to all_keys() must be an HASH reference");
    AV* keys = array_argument(args[1], "Second argument to all_keys() must be an ARRAY reference");
    AV* placeholders = array_argument(args[2], "Third argument to all_keys() must be an ARRAY reference");
    Zarn_av_clear(keys);
    Zarn_av_clear(placeholders);
    walk_all_entries(hv, [&](HE* entry) {
        SV* key = SvREFCNT_inc(Zarn_hv_iterkeysv(entry));
        Zarn_av_push(is_placeholder(entry) ? placeholders : keys, key);
    });
    xs_return_one(args, args[0]);
}

// hidden_ref_keys(\%hash): the keys held by placeholders.
void XS_Hash__Util_hidden_ref_keys(CV*) {
    const XsArgs args = xs_begin();
    HV* hv = hash_argument(args[0], "First argument to hidden_keys() must be an HASH reference");
    return_keys(args, hv, [](const HE* entry) { return is_placeholder(entry); });
}

// legal_ref_keys(\%hash): every key, placeholders included.
void XS_Hash__Util_legal_ref_keys(CV*) {
    const XsArgs args = xs_begin();
    HV* hv = hash_argument(args[0], "First argument to legal_keys() must be an HASH reference");
    return_keys(args, hv, [](const HE*) { return true; });
}

// hv_store(\%hash, $key, $value): stores the value itself, not a copy.
void XS_Hash__Util_hv_store(CV*) {
    const XsArgs args = xs_begin();
    HV* hv = hash_argument(args[0], "First argument to hv_store() must be a hash reference");
    SV* key = args[1];
    SV* val = SvREFCNT_inc(args[2]);
    void* stored = nullptr;
    try {
        stored = Zarn_hv_common(hv, key, nullptr, 0, 0, ACT_STORE, val, 0);
    } catch (...) {
        // A refused key (a restricted hash) dies here: give the count back.
        SvREFCNT_dec(val);
        throw;
    }
    if (!stored) SvREFCNT_dec(val);
    xs_return_one(args, stored ? &ZN_sv_yes : &ZN_sv_no);
}



}  // namespace

constexpr XsSub SUBS[] = {
    {"Hash::Util::all_keys", XS_Hash__Util_all_keys, "\\%\\@\\@", {3, 3, "hash, keys, placeholder"}},
    {"Hash::Util::hidden_ref_keys", XS_Hash__Util_hidden_ref_keys, nullptr, {1, 1, "hash"}},
    {"Hash::Util::legal_ref_keys", XS_Hash__Util_legal_ref_keys, nullptr, {1, 1, "hash"}},
    {"Hash::Util::hv_store", XS_Hash__Util_hv_store, "\\%$$", {3, 3, "hvref, key, val"}},
};

extern "C" void boot_Hash__Util(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin("Hash::Util", MODULE_VERSION);
    xs_install<SUBS>(MODULE_FILE);
    xs_boot_end(args);
}
