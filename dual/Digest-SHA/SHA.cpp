// Digest::SHA: the native half.  Low-level functions on SHAPtr handles, the
// functional digest and HMAC subs (one native function each, told apart by
// the alias index), and the methods that the class's objects use.
#include <cstdint>

#include "sha.h"
#include "zarn.h"
#include "xsub.h"

namespace {

using digest_sha::HmacState;
using digest_sha::ShaState;

constexpr char MODULE_FILE[] = "SHA.cpp";
constexpr char MODULE_VERSION[] = "5.47";
constexpr char HANDLE_CLASS[] = "SHAPtr";

// Algorithm of each alias index; index % 3 picks the output form.
constexpr int ix2alg[15] = {1, 1, 1, 224, 224, 224, 256, 256, 256, 384, 384, 384, 512, 512, 512};
enum OutputForm { RAW = 0, HEX = 1, BASE64 = 2 };

SV* integer_result(UV value) {
    SV* target = xs_target();
    Zarn_sv_setuv(target, value);
    SvSETMAGIC(target);
    return target;
}

IV alias_index(CV* cv) { return CvXSUBANY(cv).any_iv; }



// ---------------------------------------------------------------- handles
ShaState* state_of_handle(SV* handle) {
    return reinterpret_cast<ShaState*>(static_cast<uintptr_t>(SvIV(SvRV(handle))));
}

bool is_handle(SV* sv) { return SvROK(sv) && Zarn_sv_derived_from(sv, HANDLE_CLASS); }

// The state behind a low-level function's handle argument; a closed handle
// (its address cleared by shaclose) is no handle any more.
ShaState* handle_state(SV* sv, const char* subname) {
    if (is_handle(sv))
        if (ShaState* s = state_of_handle(sv)) return s;
    Zarn_croak("%s: %s is not of type %s", subname, "s", HANDLE_CLASS);
}

// The state of a Digest::SHA object: a reference to a scalar holding a handle.
ShaState* object_state(SV* self, const char* subname) {
    if (SvROK(self) && is_handle(SvRV(self)))
        if (ShaState* s = state_of_handle(SvRV(self))) return s;
    Zarn_croak("%s: %s is not of type %s", subname, "self", "Digest::SHA");
}

SV* new_handle(ShaState* s) { return Zarn_sv_setref_pv(Zarn_sv_newmortal(), HANDLE_CLASS, s); }

// ---------------------------------------------------------------- data
// Writes a value's string bytes (its internal bytes, UTF-8 or not).
template <typename Write, typename State>
void write_value(SV* sv, Write write, State* state) {
    STRLEN len = 0;
    const char* p = SvPV(sv, len);
    write(reinterpret_cast<const unsigned char*>(p), static_cast<unsigned long>(len) << 3, state);
}

SV* digest_result(ShaState* s, IV form) {
    switch (form) {
        case RAW:
            return Zarn_sv_2mortal(Zarn_newSVpvn(reinterpret_cast<const char*>(digest_sha::shadigest(s)),
                                                 static_cast<STRLEN>(digest_sha::shadsize(s))));
        case HEX: return Zarn_sv_2mortal(Zarn_newSVpv(digest_sha::shahex(s), 0));
        default: return Zarn_sv_2mortal(Zarn_newSVpv(digest_sha::shabase64(s), 0));
    }
}

// States and HMACs that a native function owns only while it runs.
struct OwnedState {
    ShaState* s;
    ~OwnedState() { digest_sha::shaclose(s); }
};
struct OwnedHmac {
    HmacState* h;
    ~OwnedHmac() { digest_sha::hmacclose(h); }
};

// ---------------------------------------------------------------- low-level functions
void XS_Digest__SHA_shaopen(CV*) {
    const XsArgs args = xs_begin();
    const IV alg = SvIV(args[0]);
    ShaState* s = alg >= 1 && alg <= 512 ? digest_sha::shaopen(static_cast<int>(alg)) : nullptr;
    xs_return_one(args, new_handle(s));
}

void XS_Digest__SHA_shawrite(CV*) {
    const XsArgs args = xs_begin();
    STRLEN len = 0;
    const char* bitstr = SvPV(args[0], len);
    UV bitcnt = SvUV(args[1]);
    ShaState* s = handle_state(args[2], "Digest::SHA::shawrite");
    // Never read past the string: at most its own bits are written.
    const UV available = static_cast<UV>(len) << 3;
    if (bitcnt > available) bitcnt = available;
    const UV written = digest_sha::shawrite(reinterpret_cast<const unsigned char*>(bitstr), bitcnt, s);
    xs_return_one(args, integer_result(written));
}

void XS_Digest__SHA_sharewind(CV*) {
    const XsArgs args = xs_begin();
    digest_sha::sharewind(handle_state(args[0], "Digest::SHA::sharewind"));
    xs_return_empty(args);
}

void XS_Digest__SHA_shadup(CV*) {
    const XsArgs args = xs_begin();
    ShaState* s = handle_state(args[0], "Digest::SHA::shadup");
    xs_return_one(args, new_handle(digest_sha::shadup(s)));
}

void XS_Digest__SHA_shadump(CV*) {
    const XsArgs args = xs_begin();
    STRLEN len = 0;
    const char* file = SvPV(args[0], len);
    ShaState* s = handle_state(args[1], "Digest::SHA::shadump");
    xs_return_one(args, integer_result(static_cast<UV>(digest_sha::shadump(file, s))));
}

void XS_Digest__SHA_shaload(CV*) {
    const XsArgs args = xs_begin();
    STRLEN len = 0;
    const char* file = SvPV(args[0], len);
    xs_return_one(args, new_handle(digest_sha::shaload(file)));
}

// Frees the state and clears the handle's address, so that a second close
// does nothing and any other use of the handle is refused.
void XS_Digest__SHA_shaclose(CV*) {
    const XsArgs args = xs_begin();
    SV* handle = args[0];
    if (!is_handle(handle)) Zarn_croak("%s: %s is not of type %s", "Digest::SHA::shaclose", "s", HANDLE_CLASS);
    if (ShaState* s = state_of_handle(handle)) {
        digest_sha::shaclose(s);
        Zarn_sv_setiv(SvRV(handle), 0);
    }
    xs_return_one(args, integer_result(0));
}

// ---------------------------------------------------------------- functional interface
// sha1(data...) and its 14 aliases: the digest of all arguments together.
void XS_Digest__SHA_sha1(CV* cv) {
    const XsArgs args = xs_begin();
    const IV ix = alias_index(cv);
    OwnedState owned{digest_sha::shaopen(ix2alg[ix])};
    for (I32 i = 0; i < args.items; ++i) write_value(args[i], digest_sha::shawrite, owned.s);
    digest_sha::shafinish(owned.s);
    xs_return_one(args, digest_result(owned.s, ix % 3));
}

// hmac_sha1(data..., key) and its 14 aliases.  Without any argument the key
// is empty as well as the message.
void XS_Digest__SHA_hmac_sha1(CV* cv) {
    const XsArgs args = xs_begin();
    const IV ix = alias_index(cv);
    STRLEN keylen = 0;
    const char* key = args.items > 0 ? SvPV(args[args.items - 1], keylen) : "";
    OwnedHmac owned{digest_sha::hmacopen(ix2alg[ix], reinterpret_cast<const unsigned char*>(key),
                                         static_cast<unsigned long>(keylen))};
    for (I32 i = 0; i + 1 < args.items; ++i) write_value(args[i], digest_sha::hmacwrite, owned.h);
    digest_sha::hmacfinish(owned.h);
    xs_return_one(args, digest_result(owned.h->osha, ix % 3));
}

// ---------------------------------------------------------------- object methods
constexpr const char* size_names[2] = {"Digest::SHA::hashsize", "Digest::SHA::algorithm"};
constexpr const char* digest_names[3] = {"Digest::SHA::digest", "Digest::SHA::Hexdigest",
                                         "Digest::SHA::B64digest"};

// hashsize(self) (ix 0): the digest size in bits; algorithm(self) (ix 1):
// the same, with 160 reported as 1.
void XS_Digest__SHA_hashsize(CV* cv) {
    const XsArgs args = xs_begin();
    const IV ix = alias_index(cv);
    const ShaState* s = object_state(args[0], size_names[ix]);
    UV bits = static_cast<UV>(digest_sha::shadsize(s)) << 3;
    if (ix == 1 && bits == 160) bits = 1;
    xs_return_one(args, Zarn_sv_2mortal(Zarn_newSVuv(bits)));
}

// add(self, data...): appends each argument's bytes; returns self.
void XS_Digest__SHA_add(CV*) {
    const XsArgs args = xs_begin();
    ShaState* s = object_state(args[0], "Digest::SHA::add");
    for (I32 i = 1; i < args.items; ++i) write_value(args[i], digest_sha::shawrite, s);
    ZN_stack_sp = args.slots();
}

// digest(self), Hexdigest(self), B64digest(self): the finished digest in
// its form; the object then starts a new message.
void XS_Digest__SHA_digest(CV* cv) {
    const XsArgs args = xs_begin();
    const IV ix = alias_index(cv);
    ShaState* s = object_state(args[0], digest_names[ix]);
    digest_sha::shafinish(s);
    SV* result = digest_result(s, ix);
    digest_sha::sharewind(s);
    xs_return_one(args, result);
}

// ---------------------------------------------------------------- registration

constexpr const char* functional_names[15] = {
    "sha1",   "sha1_hex",   "sha1_base64",   "sha224", "sha224_hex", "sha224_base64",
    "sha256", "sha256_hex", "sha256_base64", "sha384", "sha384_hex", "sha384_base64",
    "sha512", "sha512_hex", "sha512_base64",
};

constexpr XsSub NATIVES[] = {
    {"Digest::SHA::shaclose", XS_Digest__SHA_shaclose, "$", {1, 1, "s"}},
    {"Digest::SHA::shadump", XS_Digest__SHA_shadump, "$$", {2, 2, "file, s"}},
    {"Digest::SHA::shadup", XS_Digest__SHA_shadup, "$", {1, 1, "s"}},
    {"Digest::SHA::shaload", XS_Digest__SHA_shaload, "$", {1, 1, "file"}},
    {"Digest::SHA::shaopen", XS_Digest__SHA_shaopen, "$", {1, 1, "alg"}},
    {"Digest::SHA::sharewind", XS_Digest__SHA_sharewind, "$", {1, 1, "s"}},
    {"Digest::SHA::shawrite", XS_Digest__SHA_shawrite, "$$$", {3, 3, "bitstr, bitcnt, s"}},
    {"Digest::SHA::hashsize", XS_Digest__SHA_hashsize, "$", {1, 1, "self"}},
    {"Digest::SHA::algorithm", XS_Digest__SHA_hashsize, "$", {1, 1, "self"}, 1},
    {"Digest::SHA::add", XS_Digest__SHA_add, "$;@", {1, XS_UNBOUNDED, "self, ..."}},
    {"Digest::SHA::digest", XS_Digest__SHA_digest, "$", {1, 1, "self"}},
    {"Digest::SHA::Hexdigest", XS_Digest__SHA_digest, "$", {1, 1, "self"}, 1},
    {"Digest::SHA::B64digest", XS_Digest__SHA_digest, "$", {1, 1, "self"}, 2},
};

// The functional interface: one sub for each algorithm and output form, and
// its keyed twin, telling the form by its alias.
void install_functional_subs() {
    for (IV ix = 0; ix < 15; ++ix) {
        SV* plain = Zarn_sv_2mortal(Zarn_newSVpvf("Digest::SHA::%s", functional_names[ix]));
        xs_install_sub({SvPVX(plain), XS_Digest__SHA_sha1, ";@", XS_ANY_COUNT, ix}, MODULE_FILE);
        SV* keyed = Zarn_sv_2mortal(Zarn_newSVpvf("Digest::SHA::hmac_%s", functional_names[ix]));
        xs_install_sub({SvPVX(keyed), XS_Digest__SHA_hmac_sha1, ";@", XS_ANY_COUNT, ix}, MODULE_FILE);
    }
}

}  // namespace

extern "C" void boot_Digest__SHA(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin("Digest::SHA", MODULE_VERSION);
    xs_install<NATIVES>(MODULE_FILE);
    install_functional_subs();
    xs_boot_end(args);
}
