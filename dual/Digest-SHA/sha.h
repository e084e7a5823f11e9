// The SHA digest engine of Digest::SHA: bit-granular SHA-1, SHA-224,
// SHA-256, SHA-384 and SHA-512 states, their HMAC, the raw, hexadecimal and
// unpadded Base64 outputs, and the state dump text.
#ifndef DIGEST_SHA_SHA_H
#define DIGEST_SHA_SHA_H

#include <cstddef>
#include <cstdint>

namespace digest_sha {

struct ShaState;
using ShaTransform = void (*)(ShaState* s, const unsigned char* block);

// The chaining value in the machine's word order: eight 32-bit words for
// SHA-1/224/256 (SHA-1 uses five), eight 64-bit words for SHA-384/512.
union ShaChain {
    uint32_t w32[16];
    uint64_t w64[8];
};

struct ShaState {
    int32_t alg;             // 1, 224, 256, 384 or 512
    ShaTransform transform;  // compression of one block
    ShaChain H;
    unsigned char block[128];  // pending bits, most significant bit first
    uint32_t blockcnt;         // bits pending in block
    uint32_t blocksize;        // 512 or 1024 bits
    uint32_t lenhh, lenhl, lenlh, lenll;  // message length in bits, 128-bit
    unsigned char digest[64];  // H as big-endian bytes
    int32_t digestlen;         // 20, 28, 32, 48 or 64
    char hex[129];
    char base64[87];
};
static_assert(sizeof(ShaChain) == 64);
static_assert(offsetof(ShaState, H) == 16);
static_assert(offsetof(ShaState, block) == 80);
static_assert(offsetof(ShaState, blockcnt) == 208);
static_assert(offsetof(ShaState, lenll) == 228);
static_assert(offsetof(ShaState, digest) == 232);
static_assert(offsetof(ShaState, digestlen) == 296);
static_assert(offsetof(ShaState, hex) == 300);
static_assert(offsetof(ShaState, base64) == 429);

struct HmacState {
    ShaState* ksha;  // hashes a key longer than one block, then closed
    ShaState* isha;  // inner digest
    ShaState* osha;  // outer digest
    unsigned char key[128];
};

// ---------------------------------------------------------------- digests
ShaState* shaopen(int alg);
void sharewind(ShaState* s);
unsigned long shawrite(const unsigned char* bitstr, unsigned long bitcnt, ShaState* s);
void shafinish(ShaState* s);
unsigned char* shadigest(ShaState* s);
char* shahex(ShaState* s);
char* shabase64(ShaState* s);
int shadsize(const ShaState* s);
ShaState* shadup(const ShaState* s);
int shaclose(ShaState* s);

// ---------------------------------------------------------------- HMAC
HmacState* hmacopen(int alg, const unsigned char* key, unsigned long keylen);
unsigned long hmacwrite(const unsigned char* bitstr, unsigned long bitcnt, HmacState* h);
void hmacfinish(HmacState* h);
unsigned char* hmacdigest(HmacState* h);
char* hmachex(HmacState* h);
char* hmacbase64(HmacState* h);
int hmacclose(HmacState* h);

// ---------------------------------------------------------------- helpers
void digcpy(ShaState* s);
void w32mem(unsigned char* mem, uint32_t w);
void encbase64(const unsigned char* in, int n, char* out);

// ---------------------------------------------------------------- state text
// Writes the state as eight lines of text to file (null or empty: standard
// output); 1 on success, 0 when the file cannot be opened.
int shadump(const char* file, ShaState* s);
// Reads a state written by shadump from file (null or empty: standard
// input); null when the file cannot be read or the text is malformed.
ShaState* shaload(const char* file);

}  // namespace digest_sha

#endif
