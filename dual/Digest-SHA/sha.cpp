// The SHA digest engine: compression functions, bit-granular input, the
// standard padding, output forms and HMAC.
#include "sha.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Set only when compiling for x86; it gates the intrinsics code and the run-time test that selects
// it. Elsewhere sha256_blocks contains just the portable loop.
#define DIGEST_SHA_X86 1
#endif

#include "zarn.h"

namespace digest_sha {

namespace {

// ---------------------------------------------------------------- constants
constexpr uint32_t K256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint64_t K512[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

// Five words only: the remaining three words of H stay zero after sharewind, and sha1 does not
// touch them.
constexpr uint32_t H01[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
// SHA-224 runs the same compression as SHA-256; these starting values and the shorter digestlen
// are the whole difference.
constexpr uint32_t H0224[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                               0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
constexpr uint32_t H0256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
// SHA-384 likewise shares sha512 with SHA-512 and differs by its starting values and by being cut
// to 48 bytes.
constexpr uint64_t H0384[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                               0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                               0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
constexpr uint64_t H0512[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                               0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                               0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

constexpr char map[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char hexdigits[] = "0123456789abcdef";

// ---------------------------------------------------------------- word helpers
constexpr uint32_t rotr32(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }
// For the rotate helpers n must lie from 1 to one less than the word size, because n = 0 would
// shift by the full width, which is undefined. The callers here pass constants within that range.
constexpr uint32_t rotl32(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }
constexpr uint64_t rotr64(uint64_t x, unsigned n) { return (x >> n) | (x << (64 - n)); }

// Assembles the word byte by byte, most significant first, so the result depends neither on the
// host's byte order nor on the alignment of p. Each byte is widened to unsigned before shifting,
// so the top byte cannot overflow a signed int.
inline uint32_t load32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline uint64_t load64(const unsigned char* p) {
    return (uint64_t{load32(p)} << 32) | load32(p + 4);
}
inline void w64mem(unsigned char* mem, uint64_t w) {
    w32mem(mem, static_cast<uint32_t>(w >> 32));
    w32mem(mem + 4, static_cast<uint32_t>(w));
}

// Rounds up to whole bytes: 16 bits give 2, 17 bits give 3. Adding the remainder test after the
// shift avoids the overflow that bits + 7 could have near the top of the range.
constexpr unsigned long nbytes(unsigned long bits) { return (bits >> 3) + ((bits & 7) != 0); }

// Bits are numbered from the most significant end of each byte: position 10 is byte 1, mask 0x80
// >> 2 = 0x20. The other bits of that byte are kept.
inline void setbit(unsigned char* block, uint32_t pos) {
    block[pos >> 3] = static_cast<unsigned char>(block[pos >> 3] | (0x80u >> (pos & 7)));
}

// Clears the bits of block from position from up to (not including) to.
void clearbits(unsigned char* block, uint32_t from, uint32_t to) {
    if (from >= to) return;
    // The first byte may hold message bits that must survive. With from = 11 the mask keeps the
    // top 3 bits of byte 1, and from moves on to 16. This step clears to the end of that byte
    // whatever to is, which suits the callers because they pass a to that is a multiple of 8.
    if (from & 7) {
        const uint32_t keep = 0xFFu << (8 - (from & 7));
        block[from >> 3] = static_cast<unsigned char>(block[from >> 3] & keep);
        from = (from | 7) + 1;
    }
    // With from = 16 and to = 448 this zeroes 56 - 2 = 54 bytes, starting at byte 2.
    if (from < to) std::memset(block + (from >> 3), 0, nbytes(to) - (from >> 3));
}

// Zeroing that the compiler may not drop before a free.
void wipe(void* p, size_t n) { explicit_bzero(p, n); }

// ---------------------------------------------------------------- compression
void sha1(ShaState* s, const unsigned char* block) {
    // Expands the 16 big-endian words of the block to 80, one for each round. The block is only
    // read, so it may be the caller's own input as well as the state's buffer.
    uint32_t W[80];
    for (int t = 0; t < 16; ++t) W[t] = load32(block + 4 * t);
    for (int t = 16; t < 80; ++t) W[t] = rotl32(W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16], 1);
    uint32_t* H = s->H.w32;
    uint32_t a = H[0], b = H[1], c = H[2], d = H[3], e = H[4];
    for (int t = 0; t < 80; ++t) {
        // f and k change every 20 rounds: choose, parity, majority, then parity again with another
        // constant.
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5a827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ed9eba1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8f1bbcdc;
        } else {
            f = b ^ c ^ d;
            k = 0xca62c1d6;
        }
        const uint32_t temp = rotl32(a, 5) + f + e + k + W[t];
        e = d;
        d = c;
        c = rotl32(b, 30);
        b = a;
        a = temp;
    }
    // The working variables are added to the old chaining value rather than replacing it; this
    // feed-forward is part of the standard and links one block to the next.
    H[0] += a;
    H[1] += b;
    H[2] += c;
    H[3] += d;
    H[4] += e;
}

// The portable SHA-256 compression of one block.
void sha256_portable(uint32_t* H, const unsigned char* block) {
    uint32_t W[64];
    for (int t = 0; t < 16; ++t) W[t] = load32(block + 4 * t);
    for (int t = 16; t < 64; ++t) {
        const uint32_t s0 = rotr32(W[t - 15], 7) ^ rotr32(W[t - 15], 18) ^ (W[t - 15] >> 3);
        const uint32_t s1 = rotr32(W[t - 2], 17) ^ rotr32(W[t - 2], 19) ^ (W[t - 2] >> 10);
        W[t] = W[t - 16] + s0 + W[t - 7] + s1;
    }
    // v[0] to v[7] are the standard's working variables a to h. They are worked on as a copy
    // because the old H is still needed for the final addition.
    uint32_t v[8];
    std::copy(H, H + 8, v);
    for (int t = 0; t < 64; ++t) {
        const uint32_t S1 = rotr32(v[4], 6) ^ rotr32(v[4], 11) ^ rotr32(v[4], 25);
        const uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
        const uint32_t T1 = v[7] + S1 + ch + K256[t] + W[t];
        const uint32_t S0 = rotr32(v[0], 2) ^ rotr32(v[0], 13) ^ rotr32(v[0], 22);
        const uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
        const uint32_t T2 = S0 + maj;
        // The shift runs from v[7] downwards so that each value is read before it is overwritten;
        // T1 and T2 were computed from the old values beforehand.
        v[7] = v[6];
        v[6] = v[5];
        v[5] = v[4];
        v[4] = v[3] + T1;
        v[3] = v[2];
        v[2] = v[1];
        v[1] = v[0];
        v[0] = T1 + T2;
    }
    for (int i = 0; i < 8; ++i) H[i] += v[i];
}

#ifdef DIGEST_SHA_X86
// SHA-256 over whole blocks with the processor's SHA instructions.  The
// chaining value is kept as the register pairs ABEF and CDGH that the
// round instruction works on.
__attribute__((target("sha,ssse3,sse4.1"))) void sha256_ni(uint32_t* H, const unsigned char* data,
                                                          size_t blocks) {
    // Shuffle mask that reverses the four bytes within each 32-bit lane, turning big-endian
    // message words into native ones, as load32 does in the portable code.
    const __m128i byteswap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // The next four lines reorder the words in memory order a..h into the layout of the round
    // instruction. Listed from the lowest lane, dcba holds b, a, d, c and hgfe holds h, g, f, e;
    // abef then becomes f, e, b, a and cdgh becomes h, g, d, c.
    const __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(H)), 0xB1);
    const __m128i hgfe = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(H + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(dcba, hgfe, 8);
    __m128i cdgh = _mm_blend_epi16(hgfe, dcba, 0xF0);
    for (; blocks; --blocks, data += 64) {
        const __m128i abef_in = abef, cdgh_in = cdgh;
        __m128i w[4];
        for (int i = 0; i < 4; ++i)
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteswap);
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            // Each pass does four rounds: w is a ring of the four latest word groups, and group g
            // uses constants 4g to 4g + 3.
            __m128i msg = _mm_add_epi32(w[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(K256 + 4 * g)));
            // Two rounds yield a new ABEF, while the old ABEF serves as the new CDGH. The first
            // call therefore leaves the roles swapped between the two variables and the second
            // call swaps them back, so the order of the two calls and of their operands matters.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, msg);
            // The instruction reads only the two low words of msg, so the upper two are moved down
            // for the second pair of rounds.
            msg = _mm_shuffle_epi32(msg, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, msg);
            // Pass g prepares group g + 4, so the last one needed, group 15, is made when g = 11.
            if (g < 12) {
                // The schedule's next four words, from the four groups g to g + 3.
                __m128i next = _mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]);
                // Adds the W[t - 7] terms, which straddle two groups: for W[16] to W[19], at g =
                // 0, these are W[9] to W[12]. The msg1 step before supplied W[t - 16] + s0, and
                // msg2 after it adds s1, including the terms that depend on words produced in the
                // same step.
                next = _mm_add_epi32(next, _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
                w[g & 3] = _mm_sha256msg2_epu32(next, w[(g + 3) & 3]);
            }
        }
        abef = _mm_add_epi32(abef, abef_in);
        cdgh = _mm_add_epi32(cdgh, cdgh_in);
    }
    // Undoes the reordering made on entry, so that H again holds a to h in memory order and the
    // portable code could carry on from it.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(H), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(H + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// Whether the processor has the SHA extensions (and the SSSE3 and SSE4.1
// shuffles they are used with).  ZARN_SHA_PORTABLE set to a non-empty value
// keeps the portable code, so that both paths can be checked.
bool detect_sha_ni() {
    const char* portable = std::getenv("ZARN_SHA_PORTABLE");
    if (portable && *portable) return false;
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Leaf 1 reports SSSE3 and SSE4.1 in ecx. A zero return means that the processor lacks the
    // leaf, which selects the portable code.
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    // Must be taken before the next query, which overwrites c.
    const bool ssse3 = c & bit_SSSE3, sse41 = c & bit_SSE4_1;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3 && sse41 && (b & bit_SHA);
}

bool have_sha_ni() {
    // Detection runs once, at the first call, and initialisation of a function-local static is
    // thread-safe. Changing the environment variable after that has no effect.
    static const bool have = detect_sha_ni();
    return have;
}
#endif

// SHA-256 (and SHA-224) compression of `blocks` consecutive blocks.
void sha256_blocks(uint32_t* H, const unsigned char* data, size_t blocks) {
#ifdef DIGEST_SHA_X86
    if (have_sha_ni()) {
        sha256_ni(H, data, blocks);
        return;
    }
#endif
    for (; blocks; --blocks, data += 64) sha256_portable(H, data);
}

// Single-block adapter with the signature that s->transform needs. shadirect also compares
// s->transform with this function to recognise SHA-224 and SHA-256 states, so those algorithms
// must keep using it.
void sha256(ShaState* s, const unsigned char* block) { sha256_blocks(s->H.w32, block, 1); }

void sha512(ShaState* s, const unsigned char* block) {
    // The same structure as SHA-256, but with 64-bit words, 128-byte blocks, 80 rounds and other
    // rotation counts.
    uint64_t W[80];
    for (int t = 0; t < 16; ++t) W[t] = load64(block + 8 * t);
    for (int t = 16; t < 80; ++t) {
        const uint64_t s0 = rotr64(W[t - 15], 1) ^ rotr64(W[t - 15], 8) ^ (W[t - 15] >> 7);
        const uint64_t s1 = rotr64(W[t - 2], 19) ^ rotr64(W[t - 2], 61) ^ (W[t - 2] >> 6);
        W[t] = W[t - 16] + s0 + W[t - 7] + s1;
    }
    uint64_t* H = s->H.w64;
    uint64_t v[8];
    std::copy(H, H + 8, v);
    for (int t = 0; t < 80; ++t) {
        const uint64_t S1 = rotr64(v[4], 14) ^ rotr64(v[4], 18) ^ rotr64(v[4], 41);
        const uint64_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
        const uint64_t T1 = v[7] + S1 + ch + K512[t] + W[t];
        const uint64_t S0 = rotr64(v[0], 28) ^ rotr64(v[0], 34) ^ rotr64(v[0], 39);
        const uint64_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
        const uint64_t T2 = S0 + maj;
        v[7] = v[6];
        v[6] = v[5];
        v[5] = v[4];
        v[4] = v[3] + T1;
        v[3] = v[2];
        v[2] = v[1];
        v[1] = v[0];
        v[0] = T1 + T2;
    }
    for (int i = 0; i < 8; ++i) H[i] += v[i];
}

// ---------------------------------------------------------------- input paths
// Nothing pending: whole blocks straight from the caller's bytes, the tail
// copied into block.
unsigned long shadirect(const unsigned char* bitstr, unsigned long bitcnt, ShaState* s) {
    const unsigned long savecnt = bitcnt;
    // Hands all whole blocks over in one call, so that the processor check and the register
    // reordering happen once per run instead of once per block. For 1300 bits, two blocks are
    // compressed, bitstr advances 128 bytes and 276 bits remain.
    if (s->transform == sha256 && bitcnt >= 512) {
        const unsigned long blocks = bitcnt / 512;
        sha256_blocks(s->H.w32, bitstr, blocks);
        bitstr += blocks * 64;
        bitcnt -= blocks * 512;
    }
    // Handles the other algorithms; after the batch above fewer than 512 bits are left and it does
    // not run.
    while (bitcnt >= s->blocksize) {
        s->transform(s, bitstr);
        bitstr += s->blocksize >> 3;
        bitcnt -= s->blocksize;
    }
    // A partial last byte is copied whole: 276 bits take 35 bytes. The surplus low bits in it are
    // not counted in blockcnt, and shabits or shafinish overwrites them later.
    if (bitcnt > 0) std::memcpy(s->block, bitstr, nbytes(bitcnt));
    s->blockcnt = static_cast<uint32_t>(bitcnt);
    return savecnt;
}

// Pending bits end on a byte boundary: append bytes, completing the block
// first when the input reaches past it.
unsigned long shabytes(const unsigned char* bitstr, unsigned long bitcnt, ShaState* s) {
    const unsigned long savecnt = bitcnt;
    // Uses >= so that an exactly filled block is compressed at once, which keeps blockcnt below
    // blocksize between writes. With 448 bits pending and 128 arriving, 8 bytes complete the block
    // and the other 64 bits go to shadirect.
    if (s->blockcnt + bitcnt >= s->blocksize) {
        const unsigned long offset = (s->blocksize - s->blockcnt) >> 3;
        std::memcpy(s->block + (s->blockcnt >> 3), bitstr, offset);
        s->transform(s, s->block);
        s->blockcnt = 0;
        shadirect(bitstr + offset, bitcnt - (offset << 3), s);
    } else {
        std::memcpy(s->block + (s->blockcnt >> 3), bitstr, nbytes(bitcnt));
        s->blockcnt += static_cast<uint32_t>(bitcnt);
    }
    return savecnt;
}

// Pending bits end inside a byte: fill that byte, then feed the rest of the
// input realigned through a fixed buffer.
unsigned long shabits(const unsigned char* bitstr, unsigned long bitcnt, ShaState* s) {
    const unsigned long savecnt = bitcnt;
    // Free bits in the last pending byte, from 1 to 7, as the caller has ruled out a byte
    // boundary. With blockcnt ending in 3 bits, gap is 5: the top 3 bits stay and the top 5 bits
    // of bitstr[0] fill the rest.
    const unsigned gap = 8 - (s->blockcnt & 7);
    unsigned char& last = s->block[s->blockcnt >> 3];
    last = static_cast<unsigned char>((last & (0xFFu << gap)) | (bitstr[0] >> (8 - gap)));
    // Input shorter than the gap counts only its own bits. Whatever else was merged into the byte
    // lies beyond blockcnt, and the next write masks it off.
    s->blockcnt += static_cast<uint32_t>(std::min<unsigned long>(bitcnt, gap));
    if (bitcnt < gap) return savecnt;
    // Filling the gap can complete the block, and shabytes must find it already compressed and
    // blockcnt back at 0.
    if (s->blockcnt == s->blocksize) {
        s->transform(s, s->block);
        s->blockcnt = 0;
    }
    if (bitcnt == gap) return savecnt;

    const unsigned long inbytes = nbytes(bitcnt);
    unsigned long rest = bitcnt - gap;
    unsigned long pos = 0;  // index of the input byte that starts the next output byte
    // 512 bytes is a whole number of bytes, so after every full chunk the pending bits still end
    // on a byte boundary, as shabytes requires. Only the final chunk can end inside a byte.
    unsigned char buf[512];
    while (rest > 0) {
        const unsigned long chunkbits = std::min<unsigned long>(rest, sizeof buf * 8);
        const unsigned long chunkbytes = nbytes(chunkbits);
        for (unsigned long i = 0; i < chunkbytes; ++i, ++pos) {
            // Each output byte joins the low bits of one input byte to the top gap bits of the
            // next one. With gap = 5 that is 3 bits from bitstr[pos] and 5 from bitstr[pos + 1].
            unsigned v = (bitstr[pos] << gap) & 0xFFu;
            // Prevents a read past the input: 8 bits with gap 5 leave 3 bits, all in byte 0, and
            // no byte 1 exists.
            if (pos + 1 < inbytes) v |= bitstr[pos + 1] >> (8 - gap);
            buf[i] = static_cast<unsigned char>(v);
        }
        shabytes(buf, chunkbits, s);
        rest -= chunkbits;
    }
    return savecnt;
}

// Adds bitcnt to the 128-bit length, carrying upwards (wrapping past 2^128).
void addlength(ShaState* s, unsigned long bitcnt) {
    uint64_t low = (uint64_t{s->lenlh} << 32) | s->lenll;
    // Unsigned addition wraps, so a sum smaller than the old value is exactly the case in which a
    // carry goes to the upper 64 bits.
    const uint64_t sum = low + bitcnt;
    const bool carry = sum < low;
    low = sum;
    s->lenll = static_cast<uint32_t>(low);
    s->lenlh = static_cast<uint32_t>(low >> 32);
    if (carry) {
        const uint64_t high = ((uint64_t{s->lenhh} << 32) | s->lenhl) + 1;
        s->lenhl = static_cast<uint32_t>(high);
        s->lenhh = static_cast<uint32_t>(high >> 32);
    }
}

ShaState* new_state() { return static_cast<ShaState*>(Zarn_safesyscalloc(1, sizeof(ShaState))); }

}  // namespace

// ---------------------------------------------------------------- digests
ShaState* shaopen(int alg) {
    // Rejects unsupported algorithms before allocating, so sharewind below is sure to find a case
    // for alg.
    if (alg != 1 && alg != 224 && alg != 256 && alg != 384 && alg != 512) return nullptr;
    ShaState* s = new_state();
    if (!s) return nullptr;
    // Must come before sharewind, which reads the algorithm from the state to set up everything
    // else.
    s->alg = alg;
    sharewind(s);
    return s;
}

// Returns a state to the start of an empty message, keeping only its algorithm. The settings are
// gathered in locals first because the memset wipes the whole structure; an unknown alg returns
// before that and leaves the state unchanged.
void sharewind(ShaState* s) {
    const int alg = s->alg;
    ShaTransform transform = nullptr;
    uint32_t blocksize = 512;
    int32_t digestlen = 0;
    switch (alg) {
        case 1: transform = sha1; digestlen = 20; break;
        case 224: transform = sha256; digestlen = 28; break;
        case 256: transform = sha256; digestlen = 32; break;
        case 384: transform = sha512; digestlen = 48; blocksize = 1024; break;
        case 512: transform = sha512; digestlen = 64; blocksize = 1024; break;
        default: return;
    }
    std::memset(s, 0, sizeof *s);
    s->alg = alg;
    s->transform = transform;
    s->blocksize = blocksize;
    s->digestlen = digestlen;
    switch (alg) {
        case 1: std::copy(H01, H01 + 5, s->H.w32); break;
        case 224: std::copy(H0224, H0224 + 8, s->H.w32); break;
        case 256: std::copy(H0256, H0256 + 8, s->H.w32); break;
        case 384: std::copy(H0384, H0384 + 8, s->H.w64); break;
        default: std::copy(H0512, H0512 + 8, s->H.w64); break;
    }
}

unsigned long shawrite(const unsigned char* bitstr, unsigned long bitcnt, ShaState* s) {
    // Returns before bitstr is looked at, so an empty write changes nothing.
    if (bitcnt == 0) return 0;
    // The length is counted here and nowhere else. The input paths call one another directly, not
    // through shawrite, so realigned or split input is not counted twice.
    addlength(s, bitcnt);
    if (s->blockcnt == 0) return shadirect(bitstr, bitcnt, s);
    if ((s->blockcnt & 7) == 0) return shabytes(bitstr, bitcnt, s);
    return shabits(bitstr, bitcnt, s);
}

void shafinish(ShaState* s) {
    // Where the length field starts: the last 64 bits of a 512-bit block, or the last 128 bits of
    // a 1024-bit one.
    const uint32_t lenpos = s->blocksize == 512 ? 448 : 896;
    // The mandatory 1 bit after the message. There is room for it because blockcnt is below
    // blocksize between writes.
    setbit(s->block, s->blockcnt++);
    // No room left for the length: pad out this block and put the length in another. With 512-bit
    // blocks, 447 pending bits become 448 and still fit, while 448 become 449 and need the extra
    // block.
    if (s->blockcnt > lenpos) {
        clearbits(s->block, s->blockcnt, s->blocksize);
        s->transform(s, s->block);
        s->blockcnt = 0;
    }
    // Also erases what the extra block left behind, since blockcnt is then 0. For a 24-bit
    // message, bit 24 is the marker and bits 25 to 447 are cleared.
    clearbits(s->block, s->blockcnt, lenpos);
    s->blockcnt = lenpos;
    // Only the larger blocks carry the upper half of the 128-bit length; 512-bit blocks store the
    // length modulo 2^64.
    if (s->blocksize == 1024) {
        w32mem(s->block + 112, s->lenhh);
        w32mem(s->block + 116, s->lenhl);
    }
    const uint32_t end = s->blocksize >> 3;
    w32mem(s->block + end - 8, s->lenlh);
    w32mem(s->block + end - 4, s->lenll);
    // H now holds the result. The padding has become part of the state, so sharewind must come
    // before a new message.
    s->transform(s, s->block);
}

// Serialises H as it stands, without padding, so shafinish must have run for a final digest. All
// eight words are written whatever the algorithm; digestlen decides how many bytes count, for
// example 28 of 32 for SHA-224.
void digcpy(ShaState* s) {
    if (s->alg <= 256) {
        for (int i = 0; i < 8; ++i) w32mem(s->digest + 4 * i, s->H.w32[i]);
    } else {
        for (int i = 0; i < 8; ++i) w64mem(s->digest + 8 * i, s->H.w64[i]);
    }
}

// The pointer leads into the state, so its bytes must be used or copied before sharewind or
// shaclose erases them.
unsigned char* shadigest(ShaState* s) {
    digcpy(s);
    return s->digest;
}

char* shahex(ShaState* s) {
    digcpy(s);
    s->hex[0] = '\0';
    const size_t n = static_cast<size_t>(s->digestlen);
    // If the text and its terminator would not fit, the result is the empty string set above. The
    // longest digest, 64 bytes, needs 129 characters.
    if (2 * n + 1 > sizeof s->hex) return s->hex;
    for (size_t i = 0; i < n; ++i) {
        s->hex[2 * i] = hexdigits[s->digest[i] >> 4];
        s->hex[2 * i + 1] = hexdigits[s->digest[i] & 15];
    }
    s->hex[2 * n] = '\0';
    return s->hex;
}

char* shabase64(ShaState* s) {
    digcpy(s);
    s->base64[0] = '\0';
    const size_t n = static_cast<size_t>(s->digestlen);
    // Length without '=' padding, which is not produced: 20 bytes give 20 + 6 + 1 = 27 characters,
    // and 48 bytes give 64.
    const size_t textlen = n % 3 ? n + n / 3 + 1 : 4 * n / 3;
    if (textlen + 1 > sizeof s->base64) return s->base64;
    char* out = s->base64;
    for (size_t i = 0; i < n; i += 3) {
        const int group = static_cast<int>(std::min<size_t>(3, n - i));
        encbase64(s->digest + i, group, out);
        // A group of n bytes yields n + 1 characters, and the next group overwrites the terminator
        // that encbase64 put after them.
        out += group + 1;
    }
    return s->base64;
}

int shadsize(const ShaState* s) { return s->digestlen; }

ShaState* shadup(const ShaState* s) {
    ShaState* p = new_state();
    if (!p) return nullptr;
    // A plain byte copy is enough: the only block shaclose frees is the state itself. The copy
    // continues independently and needs its own shaclose.
    std::memcpy(p, s, sizeof *p);
    return p;
}

int shaclose(ShaState* s) {
    // Null is accepted, which the clean-up in hmacopen and hmacclose relies on. The wipe must
    // precede the free, as the state can hold message or key material.
    if (s) {
        wipe(s, sizeof *s);
        Zarn_safesysfree(s);
    }
    return 0;
}

// ---------------------------------------------------------------- HMAC
HmacState* hmacopen(int alg, const unsigned char* key, unsigned long keylen) {
    auto* h = static_cast<HmacState*>(Zarn_safesyscalloc(1, sizeof(HmacState)));
    if (!h) return nullptr;
    h->isha = shaopen(alg);
    // Skipped if the first open failed, so the single test of osha below covers both failures.
    h->osha = h->isha ? shaopen(alg) : nullptr;
    if (!h->osha) {
        shaclose(h->isha);
        Zarn_safesysfree(h);
        return nullptr;
    }
    const uint32_t blockbits = h->isha->blocksize;
    const unsigned long blockbytes = blockbits >> 3;
    // A key of up to one block is used as it is, and the zeroed allocation supplies the padding. A
    // longer one is replaced by its digest: with SHA-256, 64 key bytes are copied, but 65 are
    // hashed down to 32.
    if (keylen <= blockbytes) {
        if (keylen) std::memcpy(h->key, key, keylen);
    } else {
        h->ksha = shaopen(alg);
        shawrite(key, keylen << 3, h->ksha);
        shafinish(h->ksha);
        std::memcpy(h->key, shadigest(h->ksha), static_cast<size_t>(h->ksha->digestlen));
        shaclose(h->ksha);
        h->ksha = nullptr;
    }
    for (unsigned long i = 0; i < blockbytes; ++i) h->key[i] ^= 0x5c;
    // Exactly one block, so it is compressed at once and the outer state waits with nothing
    // pending for the inner digest.
    shawrite(h->key, blockbits, h->osha);
    // Removes the outer pad and applies the inner one in a single pass: 0x5c ^ 0x36 is 0x6a, and
    // key ^ 0x5c ^ 0x6a equals key ^ 0x36.
    for (unsigned long i = 0; i < blockbytes; ++i) h->key[i] ^= 0x5c ^ 0x36;
    shawrite(h->key, blockbits, h->isha);
    // Both states have absorbed the padded key by now, so the copy is no longer needed.
    wipe(h->key, sizeof h->key);
    return h;
}

unsigned long hmacwrite(const unsigned char* bitstr, unsigned long bitcnt, HmacState* h) {
    // Message bits go to the inner state only. This must happen before hmacfinish, which closes
    // that state.
    return shawrite(bitstr, bitcnt, h->isha);
}

void hmacfinish(HmacState* h) {
    shafinish(h->isha);
    // The inner digest lives inside isha, so it has to be fed to the outer state before isha is
    // closed. digestlen is in bytes, hence the shift to bits.
    shawrite(shadigest(h->isha), static_cast<unsigned long>(h->isha->digestlen) << 3, h->osha);
    shaclose(h->isha);
    // Keeps hmacclose from freeing the inner state a second time.
    h->isha = nullptr;
    shafinish(h->osha);
}

// This and the two text forms read the outer state, so they give the HMAC only after hmacfinish.
unsigned char* hmacdigest(HmacState* h) { return shadigest(h->osha); }
char* hmachex(HmacState* h) { return shahex(h->osha); }
char* hmacbase64(HmacState* h) { return shabase64(h->osha); }

int hmacclose(HmacState* h) {
    if (h) {
        shaclose(h->isha);  // still open only when the HMAC was never finished
        shaclose(h->osha);
        wipe(h, sizeof *h);
        Zarn_safesysfree(h);
    }
    return 0;
}

// ---------------------------------------------------------------- helpers
void w32mem(unsigned char* mem, uint32_t w) {
    // Most significant byte first on any host, the inverse of load32; both the length field and
    // the digest bytes depend on this order.
    mem[0] = static_cast<unsigned char>(w >> 24);
    mem[1] = static_cast<unsigned char>(w >> 16);
    mem[2] = static_cast<unsigned char>(w >> 8);
    mem[3] = static_cast<unsigned char>(w);
}

void encbase64(const unsigned char* in, int n, char* out) {
    out[0] = '\0';
    // Any other group size leaves out as an empty string.
    if (n < 1 || n > 3) return;
    // Missing input bytes count as zero bits, so the table lookups below are defined for short
    // groups too.
    unsigned char b[3] = {0, 0, 0};
    std::memcpy(b, in, static_cast<size_t>(n));
    const char chars[4] = {map[b[0] >> 2], map[((b[0] & 3) << 4) | (b[1] >> 4)],
                           map[((b[1] & 15) << 2) | (b[2] >> 6)], map[b[2] & 63]};
    // Only n + 1 characters carry data: the single byte 0x4d gives indexes 19 and 16, that is
    // "TQ". With the terminator, out needs room for n + 2 characters.
    std::memcpy(out, chars, static_cast<size_t>(n) + 1);
    out[n + 1] = '\0';
}

}  // namespace digest_sha
