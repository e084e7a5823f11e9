// The extended UTF-8 encoding of the interpreter's strings: encoder,
// decoder, validators, counting and stepping, and conversions to and from
// bytes and UTF-16.
//
// Ordinary UTF-8 up to 0x7FFFFFFF, then a 7-byte form (0xFE, 36 bits) and a
// 13-byte form (0xFF, 64 bits), so that every unsigned 64-bit value is a
// character.
#ifndef ZARN_UTF8_H
#define ZARN_UTF8_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include "base/zarn_types.h"

// Room one encoded character may need.
constexpr unsigned UTF8_MAXBYTES = 13;

// Encoder flags: each switches one warning off.
constexpr U32 UNICODE_ACCEPT_SURROGATE = 0x1;
constexpr U32 UNICODE_ACCEPT_FDD0 = 0x2;
constexpr U32 UNICODE_ACCEPT_FFFF = 0x4;
constexpr U32 UNICODE_ACCEPT_SUPER = 0x8;

// Decoder flags: each accepts one kind of malformation.
constexpr U32 UTF8_ACCEPT_EMPTY = 0x1;
constexpr U32 UTF8_ACCEPT_CONTINUATION = 0x2;
constexpr U32 UTF8_ACCEPT_NON_CONTINUATION = 0x4;
constexpr U32 UTF8_ACCEPT_FE_FF = 0x8;
constexpr U32 UTF8_ACCEPT_SHORT = 0x10;
constexpr U32 UTF8_ACCEPT_SURROGATE = 0x20;
constexpr U32 UTF8_ACCEPT_FFFF = 0x40;
constexpr U32 UTF8_ACCEPT_LONG = 0x80;
constexpr U32 UTF8_ACCEPT_ANY = 0xFF;
constexpr U32 UTF8_ACCEPT_ANY_VALUE = 0x69;
constexpr U32 UTF8_QUIET_CHECK = 0x200;

// The failure mark in length results.
constexpr STRLEN UTF8_BAD_LENGTH = ~STRLEN(0);

extern "C" {
extern const U8 ZN_utf8skip[256];

U8* Zarn_uvuni_to_utf8_flags(U8* d, UV uv, UV flags);
U8* Zarn_uvuni_to_utf8(U8* d, UV uv);
U8* Zarn_uvchr_to_utf8(U8* d, UV uv);
U8* Zarn_uvchr_to_utf8_flags(U8* d, UV uv, UV flags);
UV Zarn_utf8n_to_uvuni(const U8* s, STRLEN curlen, STRLEN* retlen, U32 flags);
UV Zarn_utf8n_to_uvchr(const U8* s, STRLEN curlen, STRLEN* retlen, U32 flags);
UV Zarn_utf8_to_uvchr(const U8* s, STRLEN* retlen);
UV Zarn_utf8_to_uvuni(const U8* s, STRLEN* retlen);

bool Zarn_is_ascii_string(const U8* s, STRLEN len);
STRLEN Zarn_is_utf8_char(const U8* s);
bool Zarn_is_utf8_string(const U8* s, STRLEN len);
bool Zarn_is_utf8_string_loclen(const U8* s, STRLEN len, const U8** ep, STRLEN* el);

STRLEN Zarn_utf8_length(const U8* s, const U8* e);
IV Zarn_utf8_distance(const U8* a, const U8* b);
U8* Zarn_utf8_hop(const U8* s, I32 off);

U8* Zarn_utf8_to_bytes(U8* s, STRLEN* len);
U8* Zarn_bytes_from_utf8(const U8* s, STRLEN* len, bool* is_utf8);
U8* Zarn_bytes_to_utf8(const U8* s, STRLEN* len);
U8* Zarn_utf16_to_utf8(U8* p, U8* d, I32 bytelen, I32* newlen);
U8* Zarn_utf16_to_utf8_reversed(U8* p, U8* d, I32 bytelen, I32* newlen);
}

inline STRLEN UTF8SKIP(const U8* s) { return ZN_utf8skip[*s]; }
inline bool UTF8_IS_INVARIANT(U8 c) { return c < 0x80; }
inline bool UTF8_IS_CONTINUATION(U8 c) { return c >= 0x80 && c <= 0xBF; }
inline bool UTF8_IS_START(U8 c) { return c >= 0xC0 && c <= 0xFD; }

// Bytes needed to encode uv.
constexpr STRLEN UNISKIP(UV uv) {
    return uv < 0x80 ? 1
         : uv < 0x800 ? 2
         : uv < 0x10000 ? 3
         : uv < 0x200000 ? 4
         : uv < 0x4000000 ? 5
         : uv < 0x80000000 ? 6
         : uv < 0x1000000000 ? 7
         : 13;
}

#endif
