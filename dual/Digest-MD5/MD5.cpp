// Digest::MD5: MD5 message digests (RFC 1321), as objects fed piece by
// piece from strings or file handles, and as plain functions over their
// arguments.  A digest comes as 16 raw bytes, 32 lower-case hexadecimal
// characters or 22 Base64 characters without padding.
#include <cstddef>
#include <cstring>
#include <unordered_set>

#include "zarn.h"
#include "xsub.h"

namespace {

// Computes MD5 digests for scripts through two routes that share one engine. Objects keep an
// Md5Context on the heap between calls: new or clone creates it, add and addfile feed it, a digest
// call finishes and resets it, and DESTROY frees it. The plain functions run the same MD5Init,
// MD5Update, MD5Final sequence on a context on the stack. An object holds its context's address as
// an integer, so methods reach the context through get_md5_ctx, which checks that address against
// the set of live contexts. The alias index of the called sub selects raw, hexadecimal or Base64
// output in make_mortal_sv.
constexpr char MODULE_FILE[] = "MD5.cpp";
constexpr char MODULE_VERSION[] = "2.39";
constexpr char PACKAGE[] = "Digest::MD5";
constexpr U32 MD5_CONTEXT_MAGIC = 0x4D44355Au;  // "MD5Z"
constexpr size_t MD5_BLOCK = 64;
constexpr size_t ADDFILE_CHUNK = 4096;

// ---------------------------------------------------------------- the engine
struct Md5Context {
    // Set by new_md5_ctx and cleared by free_md5_ctx; MD5Init leaves it alone, so resetting an
    // object keeps it valid.
    U32 magic;
    U32 A, B, C, D;
    // A byte count, turned into bits only in MD5Final. Its value modulo 64 is also the sole record
    // of how many bytes wait in pending_block.
    U32 count_low, count_high;  // bytes digested, low word first
    // Between calls fewer than 64 bytes are pending. The second block is room for MD5Final, whose
    // padding and length may spill past the first.
    U8 pending_block[2 * MD5_BLOCK];
};
// Four bytes of magic, 16 of state, 8 of count and 128 of buffer make 156, so the compiler has
// added no padding.
static_assert(offsetof(Md5Context, A) == 4 && offsetof(Md5Context, count_low) == 20 &&
                  offsetof(Md5Context, pending_block) == 28 && sizeof(Md5Context) == 156,
              "context fields in order, 32-bit words then two blocks");

// One 0x80 byte, then zeros. MD5Final copies at most 64 bytes of it, when 56 bytes are pending.
constexpr U8 PADDING[MD5_BLOCK] = {0x80};

// Needs n from 1 to 31, since n = 0 would shift a 32-bit value by 32, which is undefined. The
// table's shifts run from 4 to 23.
constexpr U32 rotl(U32 x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// Assembles the word bytewise, so the input needs no alignment and the host's byte order does not
// matter. Each byte is widened to U32 first, as shifting a promoted int by 24 could reach the sign
// bit.
U32 le32(const U8* p) {
    return static_cast<U32>(p[0]) | static_cast<U32>(p[1]) << 8 | static_cast<U32>(p[2]) << 16 |
           static_cast<U32>(p[3]) << 24;
}

void u2s(U32 value, U8* out) {
    out[0] = static_cast<U8>(value);
    out[1] = static_cast<U8>(value >> 8);
    out[2] = static_cast<U8>(value >> 16);
    out[3] = static_cast<U8>(value >> 24);
}

// Per step of the 64: the additive constant, the shift, the message word.
struct Md5Step {
    U32 k;
    U8 shift;
    U8 word;
};

constexpr U8 ROUND_SHIFTS[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
constexpr U32 SINE_CONSTANTS[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

struct Md5Steps {
    Md5Step step[64];
};

// Builds the table at compile time. Each round visits all 16 message words in its own order: step
// 17 is in round 1 and takes word (5 * 17 + 1) % 16 = 6, with shift ROUND_SHIFTS[1][1] = 9.
constexpr Md5Steps make_steps() {
    Md5Steps t{};
    for (unsigned i = 0; i < 64; ++i) {
        const unsigned round = i / 16;
        const unsigned word = round == 0   ? i
                              : round == 1 ? (5 * i + 1) % 16
                              : round == 2 ? (3 * i + 5) % 16
                                           : (7 * i) % 16;
        t.step[i] = {SINE_CONSTANTS[i], ROUND_SHIFTS[round][i % 4], static_cast<U8>(word)};
    }
    return t;
}
constexpr Md5Steps MD5_STEPS = make_steps();

void MD5Init(Md5Context* ctx) {
    ctx->A = 0x67452301;
    ctx->B = 0xefcdab89;
    ctx->C = 0x98badcfe;
    ctx->D = 0x10325476;
    ctx->count_low = ctx->count_high = 0;
}

// Digests n consecutive 64-byte blocks, carrying the state in locals and storing it once at the
// end. It leaves the byte count alone; that is MD5Update's job.
void MD5Transform(Md5Context* ctx, const U8* blocks, size_t n) {
    U32 a = ctx->A, b = ctx->B, c = ctx->C, d = ctx->D;
    for (; n > 0; --n, blocks += MD5_BLOCK) {
        U32 x[16];
        for (unsigned i = 0; i < 16; ++i) x[i] = le32(blocks + 4 * i);
        // The state before the block, added back after the 64 steps so that each block chains onto
        // the previous one.
        const U32 a0 = a, b0 = b, c0 = c, d0 = d;
        // Unrolled, every step's constant, shift and word become immediates.
#pragma GCC unroll 64
        for (unsigned i = 0; i < 64; ++i) {
            U32 mix;
            switch (i / 16) {
            // Picks the bit of c where b is set and of d where it is clear, with one operation
            // fewer than the form on the right.
            case 0: mix = d ^ (b & (c ^ d)); break;  // (b & c) | (~b & d)
            case 1: mix = c ^ (d & (b ^ c)); break;  // (b & d) | (c & ~d)
            case 2: mix = b ^ c ^ d; break;
            default: mix = c ^ (b | ~d); break;
            }
            const Md5Step& s = MD5_STEPS.step[i];
            const U32 next = b + rotl(a + mix + s.k + x[s.word], s.shift);
            // The four words change roles at each step. The order matters: each assignment takes
            // the old value of the next variable before that one is overwritten.
            a = d;
            d = c;
            c = b;
            b = next;
        }
        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    ctx->A = a;
    ctx->B = b;
    ctx->C = c;
    ctx->D = d;
}

// Accepts any length, including 0. With 60 bytes pending and 100 arriving, 4 complete the pending
// block, 64 are digested directly from the input and the last 32 are kept.
void MD5Update(Md5Context* ctx, const U8* bytes, size_t len) {
    // Must be read before the count is advanced. The low word is enough because 64 divides 2^32.
    const size_t fill = ctx->count_low % MD5_BLOCK;
    const U64 count = ((static_cast<U64>(ctx->count_high) << 32) | ctx->count_low) + len;
    ctx->count_low = static_cast<U32>(count);
    ctx->count_high = static_cast<U32>(count >> 32);
    if (fill) {
        const size_t missing = MD5_BLOCK - fill;
        // Still short of a block: the bytes are only stored, and the count updated above already
        // includes them.
        if (len < missing) {
            std::memcpy(ctx->pending_block + fill, bytes, len);
            return;
        }
        std::memcpy(ctx->pending_block + fill, bytes, missing);
        MD5Transform(ctx, ctx->pending_block, 1);
        bytes += missing;
        len -= missing;
    }
    const size_t whole = len / MD5_BLOCK;
    if (whole) MD5Transform(ctx, bytes, whole);
    // Any earlier pending block has been digested by now, so the remainder starts at offset 0, in
    // step with the new count modulo 64.
    std::memcpy(ctx->pending_block, bytes + whole * MD5_BLOCK, len % MD5_BLOCK);
}

// Pads the pending bytes and appends the length. The context is spent afterwards: the state holds
// the result and the count is stale, so MD5Init must run before it is fed again.
void MD5Final(U8 digest[16], Md5Context* ctx) {
    const size_t fill = ctx->count_low % MD5_BLOCK;
    // The 0x80 byte and the 8 length bytes must both fit. With 55 bytes pending, one padding byte
    // leads to offset 56 and one block suffices; with 56, padding runs to offset 120 and two
    // blocks are digested.
    const size_t length_at = fill < 56 ? 56 : 120;
    std::memcpy(ctx->pending_block + fill, PADDING, length_at - fill);
    U8* bits = ctx->pending_block + length_at;
    u2s(ctx->count_low << 3, bits);
    // Multiplying by 8 pushes the top three bits of the low word into the high one: 2^29 bytes
    // give a low word of 0 and a high word of 1.
    u2s((ctx->count_high << 3) | (ctx->count_low >> 29), bits + 4);
    MD5Transform(ctx, ctx->pending_block, length_at == 56 ? 1 : 2);
    u2s(ctx->A, digest);
    u2s(ctx->B, digest + 4);
    u2s(ctx->C, digest + 8);
    u2s(ctx->D, digest + 12);
}

// ---------------------------------------------------------------- digest forms
constexpr char HEX_DIGITS[] = "0123456789abcdef";
constexpr char BASE64_DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// These values double as alias indexes in NATIVE_SUBS and as subscripts of FUNCTION_NAMES, so the
// three must stay in step.
enum DigestForm { FORM_RAW = 0, FORM_HEX = 1, FORM_BASE64 = 2 };

void hex_16(const U8* digest, char out[33]) {
    for (unsigned i = 0; i < 16; ++i) {
        out[2 * i] = HEX_DIGITS[digest[i] >> 4];
        out[2 * i + 1] = HEX_DIGITS[digest[i] & 0xF];
    }
    out[32] = '\0';
}

// Five groups of 3 bytes give 20 characters. The sixteenth byte gives two more, its top 6 bits and
// then its low 2 bits shifted left by 4, making 22 plus the terminator.
void base64_16(const U8* digest, char out[23]) {
    char* d = out;
    for (unsigned i = 0; i < 15; i += 3) {
        const U8 c1 = digest[i], c2 = digest[i + 1], c3 = digest[i + 2];
        *d++ = BASE64_DIGITS[c1 >> 2];
        *d++ = BASE64_DIGITS[((c1 & 0x3) << 4) | (c2 >> 4)];
        *d++ = BASE64_DIGITS[((c2 & 0xF) << 2) | (c3 >> 6)];
        *d++ = BASE64_DIGITS[c3 & 0x3F];
    }
    *d++ = BASE64_DIGITS[digest[15] >> 2];
    *d++ = BASE64_DIGITS[(digest[15] & 0x3) << 4];
    *d = '\0';
}

// A form other than hexadecimal or Base64 yields the raw bytes. The length is passed explicitly
// because a raw digest may contain zero bytes.
SV* make_mortal_sv(const U8* digest, int form) {
    char text[33];
    const char* bytes = reinterpret_cast<const char*>(digest);
    STRLEN len = 16;
    if (form == FORM_HEX) {
        hex_16(digest, text);
        bytes = text;
        len = 32;
    } else if (form == FORM_BASE64) {
        base64_16(digest, text);
        bytes = text;
        len = 22;
    }
    return Zarn_sv_2mortal(Zarn_newSVpvn(bytes, len));
}

// ---------------------------------------------------------------- objects
// The contexts this module has allocated and not yet freed.  An object's
// address is only followed when it names one of them, so that a script
// cannot make the module read or free memory through a forged object.
// Never destroyed: objects may still be freed while the process exits.
std::unordered_set<const Md5Context*>& live_contexts() {
    static auto* live = new std::unordered_set<const Md5Context*>;
    return *live;
}

// Turns a script value into a context or croaks; there is no return after the croak, so callers
// can use the result untested.
Md5Context* get_md5_ctx(SV* sv) {
    if (SvROK(sv)) {
        SV* referent = SvRV(sv);
        if (SvIOK(referent)) {
            auto* ctx = reinterpret_cast<Md5Context*>(SvIVX(referent));
            // The order matters: the set lookup compares the address without following it, and
            // only a listed address has its magic read. Zero, left behind by DESTROY, fails the
            // first test.
            if (ctx && live_contexts().count(ctx) && ctx->magic == MD5_CONTEXT_MAGIC) return ctx;
        }
    }
    Zarn_croak("Not a reference to a Digest::MD5 object");
}

// Registers the context but leaves state, count and buffer unset; the caller must run MD5Init or
// copy another context over it.
Md5Context* new_md5_ctx() {
    auto* ctx = static_cast<Md5Context*>(Zarn_safesysmalloc(sizeof(Md5Context)));
    ctx->magic = MD5_CONTEXT_MAGIC;
    live_contexts().insert(ctx);
    return ctx;
}

// Takes only contexts from new_md5_ctx. The address leaves the set before the memory is released,
// so it is never listed while dangling.
void free_md5_ctx(Md5Context* ctx) {
    live_contexts().erase(ctx);
    ctx->magic = 0;
    Zarn_safesysfree(ctx);
}

// A new mortal object of the class: a reference to a read-only integer
// holding the context's address.
SV* new_md5_object(const char* klass, Md5Context* ctx) {
    SV* obj = Zarn_sv_newmortal();
    Zarn_sv_setref_pv(obj, klass, ctx);
    // The flag goes on the integer behind the reference, so ordinary script assignment cannot
    // change the stored address.
    SvFLAG_on(SvRV(obj), SVf_READONLY);
    return obj;
}

void add_bytes(Md5Context* ctx, SV* sv) {
    STRLEN len = 0;
    const char* bytes = Zarn_sv_2pvbyte(sv, &len);
    MD5Update(ctx, reinterpret_cast<const U8*>(bytes), len);
}

// ---------------------------------------------------------------- native subs
// new(xclass)
void XS_Digest__MD5_new(CV*) {
    const XsArgs args = xs_begin();
    SV* xclass = args[0];
    // Called on an existing object, new restarts that object's digest in place and returns the
    // same reference instead of allocating.
    if (SvROK(xclass)) {
        MD5Init(get_md5_ctx(xclass));
        return xs_return_one(args, xclass);
    }
    STRLEN len = 0;
    const char* klass = SvPV(xclass, len);
    Md5Context* ctx = new_md5_ctx();
    SV* obj = new_md5_object(klass, ctx);
    MD5Init(ctx);
    xs_return_one(args, obj);
}

// clone(self)
void XS_Digest__MD5_clone(CV*) {
    const XsArgs args = xs_begin();
    SV* self = args[0];
    const Md5Context* ctx = get_md5_ctx(self);
    const char* klass = Zarn_sv_reftype(SvRV(self), 1);
    // The struct holds no pointers, so plain assignment duplicates state, count and pending bytes,
    // and the two objects then advance independently. The magic copied along is the same value.
    Md5Context* copy = new_md5_ctx();
    *copy = *ctx;
    xs_return_one(args, new_md5_object(klass, copy));
}

// DESTROY(context).  The referent forgets the address: a second call, or
// any use after it, is refused.
void XS_Digest__MD5_DESTROY(CV*) {
    const XsArgs args = xs_begin();
    Md5Context* ctx = get_md5_ctx(args[0]);
    // Cleared while the context is still valid, so the object never holds a freed address. This
    // writes the integer directly, despite its read-only flag.
    SvIVX(SvRV(args[0])) = 0;
    free_md5_ctx(ctx);
    xs_return_empty(args);
}

// add(self, data...)
void XS_Digest__MD5_add(CV*) {
    const XsArgs args = xs_begin();
    Md5Context* ctx = get_md5_ctx(args[0]);
    // Arguments are digested in order as one stream, so adding "a" and "b" equals adding "ab".
    // Returning the object lets calls be chained.
    for (I32 i = 1; i < args.items; ++i) add_bytes(ctx, args[i]);
    xs_return_one(args, args[0]);
}

// addfile(self, fh)
void XS_Digest__MD5_addfile(CV*) {
    const XsArgs args = xs_begin();
    SV* self = args[0];
    IO* io = Zarn_sv_2io(args[1]);
    Md5Context* ctx = get_md5_ctx(self);
    ZarnIO* fp = IoIFP(io);
    if (!fp) Zarn_croak("No filehandle passed");
    U8 buffer[ADDFILE_CHUNK];
    // Complete a pending partial block first, so that later reads are
    // digested block by block straight from the buffer.
    if (const size_t fill = ctx->count_low % MD5_BLOCK) {
        // With 10 bytes pending this asks for 54. A shorter read is harmless, since MD5Update
        // continues from any fill.
        const SSize_t n = Zarn_ZarnIO_read(fp, buffer, MD5_BLOCK - fill);
        if (n < 1) return xs_return_one(args, self);
        MD5Update(ctx, buffer, static_cast<size_t>(n));
    }
    for (;;) {
        const SSize_t n = Zarn_ZarnIO_read(fp, buffer, sizeof buffer);
        if (n <= 0) break;
        MD5Update(ctx, buffer, static_cast<size_t>(n));
    }
    // The loop ends alike at end of file and on failure, so the handle's error state tells them
    // apart. Bytes read before a failure stay in the context.
    if (Zarn_ZarnIO_error(fp)) Zarn_croak("Reading from filehandle failed");
    xs_return_one(args, self);
}

// digest(context), hexdigest(context), b64digest(context): alias index is
// the form.  The context starts over afterwards.
void XS_Digest__MD5_digest(CV* cv) {
    const XsArgs args = xs_begin();
    Md5Context* ctx = get_md5_ctx(args[0]);
    U8 digest[16];
    MD5Final(digest, ctx);
    MD5Init(ctx);
    xs_return_one(args, make_mortal_sv(digest, static_cast<int>(CvXSUBANY(cv).any_iv)));
}

constexpr const char* FUNCTION_NAMES[] = {"md5", "md5_hex", "md5_base64"};
constexpr char CLASS_NAME[] = "Digest::MD5";

// The message of a likely misuse of the functions as methods, or null.
const char* misuse_message(const XsArgs& args) {
    if (args.items == 1) {
        // A lone plain string is accepted even if it equals the class name, since that is
        // legitimate data to digest.
        if (!SvROK(args[0])) return nullptr;
        return Zarn_sv_isa(args[0], CLASS_NAME) ? "probably called as method"
                                                  : "called with reference argument";
    }
    if (args.items > 1) {
        STRLEN len = 0;
        const char* first = Zarn_sv_2pvbyte(args[0], &len);
        // A class method call passes the class name first, so Digest::MD5->md5("x") arrives as two
        // arguments. The length excludes the terminator counted by sizeof.
        if (len == sizeof CLASS_NAME - 1 && std::memcmp(first, CLASS_NAME, len) == 0)
            return "probably called as class method";
        if (Zarn_sv_isa(args[0], CLASS_NAME)) return "probably called as method";
    }
    return nullptr;
}

// md5(data...), md5_hex(data...), md5_base64(data...): alias index is the form.
void XS_Digest__MD5_md5(CV* cv) {
    const XsArgs args = xs_begin();
    const IV form = CvXSUBANY(cv).any_iv;
    // Lives on the stack and is never registered or given a magic, which is fine because it never
    // passes through get_md5_ctx.
    Md5Context ctx;
    MD5Init(&ctx);
    if (ZN_dowarn & DOWARN_SWITCH) {
        if (const char* msg = misuse_message(args)) {
            const char* name = form >= 0 && form <= 2 ? FUNCTION_NAMES[form] : "md5";
            Zarn_warn("&Digest::MD5::%s function %s", name, msg);
        }
    }
    for (I32 i = 0; i < args.items; ++i) add_bytes(&ctx, args[i]);
    U8 digest[16];
    MD5Final(digest, &ctx);
    xs_return_one(args, make_mortal_sv(digest, static_cast<int>(form)));
}



// Subs sharing a handler differ only in the trailing form, which the handler reads back through
// CvXSUBANY. The handlers index args[0] and args[1] without checking the count, so they depend on
// the argument bounds given here.
constexpr XsSub NATIVE_SUBS[] = {
    {"Digest::MD5::new", XS_Digest__MD5_new, nullptr, {1, 1, "xclass"}},
    {"Digest::MD5::clone", XS_Digest__MD5_clone, nullptr, {1, 1, "self"}},
    {"Digest::MD5::DESTROY", XS_Digest__MD5_DESTROY, nullptr, {1, 1, "context"}},
    {"Digest::MD5::add", XS_Digest__MD5_add, nullptr, {1, XS_UNBOUNDED, "self, ..."}},
    {"Digest::MD5::addfile", XS_Digest__MD5_addfile, nullptr, {2, 2, "self, fh"}},
    {"Digest::MD5::digest", XS_Digest__MD5_digest, nullptr, {1, 1, "context"}, FORM_RAW},
    {"Digest::MD5::hexdigest", XS_Digest__MD5_digest, nullptr, {1, 1, "context"}, FORM_HEX},
    {"Digest::MD5::b64digest", XS_Digest__MD5_digest, nullptr, {1, 1, "context"}, FORM_BASE64},
    {"Digest::MD5::md5", XS_Digest__MD5_md5, nullptr, XS_ANY_COUNT, FORM_RAW},
    {"Digest::MD5::md5_hex", XS_Digest__MD5_md5, nullptr, XS_ANY_COUNT, FORM_HEX},
    {"Digest::MD5::md5_base64", XS_Digest__MD5_md5, nullptr, XS_ANY_COUNT, FORM_BASE64},
};

}  // namespace

extern "C" void boot_Digest__MD5(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<NATIVE_SUBS>(MODULE_FILE);
    xs_boot_end(args);
}
