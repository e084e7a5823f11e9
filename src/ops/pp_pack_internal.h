// What the pack files share: the template cursor and its reader, the letter
// table (properties and both engines' handlers), byte order, the
// character-mode helpers both engines use and
// the registry of addresses handed out by 'p' and 'P'.
#ifndef ZARN_PP_PACK_INTERNAL_H
#define ZARN_PP_PACK_INTERNAL_H

#ifndef ZARN_CORE
#error "an internal header of the interpreter: extension modules include zarn.h and xsub.h"
#endif

#include <array>
#include <bit>
#include <cstddef>
#include <type_traits>

#include "base/zarn_types.h"
#include "base/util.h"
#include "value/sv.h"
#include "value/utf8.h"

// Shared by the files of this component only: never exported.
#pragma GCC visibility push(hidden)

namespace pack {

// ================================================================ the template cursor

// Modifier bits of a symbol's code.
constexpr I32 MOD_SHRIEK = 0x100;
constexpr I32 MOD_BIG = 0x200;
constexpr I32 MOD_LITTLE = 0x400;
constexpr I32 MOD_BYTEORDER = MOD_BIG | MOD_LITTLE;

// Bits of TemplateCursor::flags.
constexpr U32 TF_PACK = 0x01;
constexpr U32 TF_COMMA_WARNED = 0x02;
constexpr U32 TF_SLASH = 0x04;
constexpr U32 TF_STRING_UTF8 = 0x08;
constexpr U32 TF_ONE_ITEM = 0x10;
constexpr U32 TF_CHAR_MODE = 0x20;
constexpr U32 TF_WAS_UTF8 = 0x40;
constexpr U32 TF_GROUP_BIG = 0x200;
constexpr U32 TF_GROUP_LITTLE = 0x400;

enum count_kind : int { COUNT_NONE = 0, COUNT_NUMBER = 1, COUNT_STAR = 2 };

struct TemplateCursor {
    const char* cursor;       // next unread template byte
    const char* limit;        // end of the template (for a group pass: its ')')
    const char* group_first;  // first byte after the '(' of the last group read
    const char* group_last;   // the ')' closing it
    I32 code;                 // letter in bits 0-7, plus the modifier bits
    I32 count;                // repeat count; 1 when none is written
    int count_kind;
    I32 depth;                // group nesting level
    U32 flags;                // TF_ bits
    size_t group_offset;      // data offset where the current group (or pass) starts
    TemplateCursor* outer;    // saved cursor of the enclosing group
};

// Reads the next symbol into the cursor; false at the end of the template.
ZARN_INTERNAL bool S_next_symbol(TemplateCursor* c);

// The engines: one pass over the cursor's template (a whole template or
// one repetition of a group).
ZARN_INTERNAL I32 S_unpack_rec(TemplateCursor* symptr, const char* s, const char* strbeg, const char* strend,
                               const char** new_s);
ZARN_INTERNAL SV** S_pack_rec(SV* cat, TemplateCursor* symptr, SV** beglist, SV** endlist);

// ================================================================ letters

// Letter properties: size in the low 6 bits, 0x40 size varies, 0x80 no checksum.
constexpr U8 PROP_SIZE_MASK = 0x3F;
constexpr U8 PROP_VARIES = 0x40;
constexpr U8 PROP_NO_CHECKSUM = 0x80;

// Index of a symbol in the letter tables: the letter, plus 256 with '!'
// (the byte-order bits choose no entry).
constexpr size_t LETTER_SLOTS = 512;
constexpr size_t SHRIEK_SLOTS = 256;
inline size_t letter_slot(I32 code) { return static_cast<size_t>(code & ~MOD_BYTEORDER); }

// Sets the entry of each of the letters in a letter table (from base
// SHRIEK_SLOTS: their forms with '!').
template <typename T>
constexpr void set_letters(std::array<T, LETTER_SLOTS>& table, const char* letters, size_t base,
                           std::type_identity_t<T> value) {
    for (const char* p = letters; *p; ++p) table[base + static_cast<U8>(*p)] = value;
}

// The letter table: a row for each group of letters that both engines treat
// alike, with their slot base (0, or SHRIEK_SLOTS for their forms with '!'),
// their properties, and the handlers of pack and of unpack.  Each engine
// expands it taking its own column; a letter in no row is invalid in both.
// (unpack starts a '%' checksum in its dispatch loop, before the table.)
#define PACK_LETTER_ROWS(ROW)                                                 \
    ROW("aAZ", 0, 0x00, pack_string, unpack_string)                           \
    ROW("bB", 0, 0x00, pack_bit_or_hex_string, unpack_bits)                   \
    ROW("hH", 0, 0x00, pack_bit_or_hex_string, unpack_hex)                    \
    ROW("c", 0, 0x01, pack_signed_chars, unpack_signed_chars)                 \
    ROW("C", 0, 0x01, pack_octets, unpack_octets)                             \
    ROW("W", 0, 0x41, pack_chars, unpack_chars)                               \
    ROW("U", 0, 0x41, pack_unicode, unpack_unicode)                           \
    ROW("sSnv", 0, 0x02, pack_integer, unpack_integer)                        \
    ROW("iIlLNV", 0, 0x04, pack_integer, unpack_integer)                      \
    ROW("qQjJ", 0, 0x08, pack_integer, unpack_integer)                        \
    ROW("sSnv", SHRIEK_SLOTS, 0x02, pack_integer, unpack_integer)             \
    ROW("iINV", SHRIEK_SLOTS, 0x04, pack_integer, unpack_integer)             \
    ROW("lL", SHRIEK_SLOTS, 0x08, pack_integer, unpack_integer)               \
    ROW("f", 0, 0x04, pack_float, unpack_float)                               \
    ROW("dF", 0, 0x08, pack_float, unpack_float)                              \
    ROW("p", 0, 0x88, pack_pointer, unpack_pointer)                           \
    ROW("P", 0, 0x00, pack_pointer, unpack_block_pointer)                     \
    ROW("u", 0, 0x00, pack_uu, unpack_uu)                                     \
    ROW("w", 0, 0xC1, pack_ber, unpack_ber)                                   \
    ROW("@", 0, 0x00, pack_position, unpack_at)                               \
    ROW("@", SHRIEK_SLOTS, 0x00, pack_position, unpack_at)                    \
    ROW(".", 0, 0x00, pack_position, unpack_offset)                           \
    ROW(".", SHRIEK_SLOTS, 0x00, pack_position, unpack_offset)                \
    ROW("x", 0, 0x00, pack_nuls, unpack_skip)                                 \
    ROW("x", SHRIEK_SLOTS, 0x00, pack_align_forward, unpack_align_forward)    \
    ROW("X", 0, 0x00, pack_back, unpack_back)                                 \
    ROW("X", SHRIEK_SLOTS, 0x00, pack_align_back, unpack_align_back)          \
    ROW("(", 0, 0x00, pack_group, unpack_group)                               \
    ROW("%", 0, 0x00, pack_checksum, unpack_invalid)                          \
    ROW("/", 0, 0x00, pack_invalid, unpack_lone_slash)

constexpr std::array<U8, LETTER_SLOTS> make_packprops() {
    std::array<U8, LETTER_SLOTS> t{};
#define PACK_PROPS_COLUMN(letters, base, props, pack_fn, unpack_fn) set_letters(t, letters, base, props);
    PACK_LETTER_ROWS(PACK_PROPS_COLUMN)
#undef PACK_PROPS_COLUMN
    return t;
}
inline constexpr std::array<U8, LETTER_SLOTS> packprops = make_packprops();

inline U8 letter_of(I32 code) { return static_cast<U8>(code & 0xFF); }
inline I32 without_byteorder(I32 code) { return code & ~MOD_BYTEORDER; }
inline U8 props_of(I32 code) { return packprops[letter_slot(code)]; }

inline bool is_blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r'; }
inline bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

// The fixed-size numeric letters: size, signedness, floating.
struct NumericKind {
    unsigned size;
    bool is_signed;
    bool is_float;
};

// The kind of a numeric letter (the engines' tables send only those here).
inline NumericKind numeric_kind(I32 code) {
    const bool shriek = (code & MOD_SHRIEK) != 0;
    switch (letter_of(code)) {
    case 's': return {2, true, false};
    case 'S': return {2, false, false};
    case 'n': case 'v': return {2, shriek, false};
    case 'i': return {4, true, false};
    case 'I': return {4, false, false};
    case 'l': return {shriek ? 8u : 4u, true, false};
    case 'L': return {shriek ? 8u : 4u, false, false};
    case 'N': case 'V': return {4, shriek, false};
    case 'q': case 'j': return {8, true, false};
    case 'Q': case 'J': return {8, false, false};
    case 'f': return {4, true, true};
    case 'd': case 'F': return {8, true, true};
    default: return {0, false, false};
    }
}

// ================================================================ byte order

constexpr bool NATIVE_BIG = std::endian::native == std::endian::big;

// Letters whose items are written most significant byte first.
inline bool is_big_endian(I32 code) {
    const U8 letter = letter_of(code);
    if (letter == 'n' || letter == 'N') return true;
    if (letter == 'v' || letter == 'V') return false;
    if (code & MOD_BIG) return true;
    if (code & MOD_LITTLE) return false;
    return NATIVE_BIG;
}

inline void store_uint(U8* d, U64 v, unsigned size, bool big) {
    for (unsigned i = 0; i < size; ++i) {
        const unsigned shift = 8 * (big ? size - 1 - i : i);
        d[i] = static_cast<U8>(v >> shift);
    }
}

inline U64 load_uint(const U8* s, unsigned size, bool big) {
    U64 v = 0;
    for (unsigned i = 0; i < size; ++i) {
        const unsigned shift = 8 * (big ? size - 1 - i : i);
        v |= static_cast<U64>(s[i]) << shift;
    }
    return v;
}

// ================================================================ character-mode helpers

constexpr I32 PACK_MARKER = 0x800;  // or-ed into a letter handed to uni_to_bytes by pack

inline U32 char_mode_decode_flags() { return Zarn_ckwarn(packWARN(WARN_UTF8)) ? 0 : UTF8_ACCEPT_ANY; }

inline size_t utf8_chars(const char* from, const char* to) {
    return Zarn_utf8_length(reinterpret_cast<const U8*>(from), reinterpret_cast<const U8*>(to));
}

// Decodes one character; false when it does not decode under the flags
// (the decoder then reports it when its warnings allow).
inline bool decode_one(const char* s, const char* end, U32 flags, UV& value, STRLEN& len) {
    const U8* p = reinterpret_cast<const U8*>(s);
    const STRLEN avail = static_cast<STRLEN>(end - s);
    value = Zarn_utf8n_to_uvuni(p, avail, &len, flags | UTF8_QUIET_CHECK);
    if (len == UTF8_BAD_LENGTH || len == 0 || len > avail) {
        if (!(flags & UTF8_QUIET_CHECK)) (void)Zarn_utf8n_to_uvuni(p, avail, nullptr, flags);
        return false;
    }
    return true;
}

// Reads n characters as n bytes; false (nothing moved) when fewer remain.
ZARN_INTERNAL bool uni_to_bytes(const char** s, const char* end, U8* buf, size_t n, I32 datumtype);

// ================================================================ addresses handed out by 'p' and 'P'

// Records that addr is the buffer of sv (pack).
ZARN_INTERNAL void register_pointer(SV* sv, const char* addr);
// The value whose live buffer starts at addr and holds at least need bytes
// (unpack); null for an address pack did not hand out.
ZARN_INTERNAL SV* registered_buffer(const char* addr, STRLEN need);

}  // namespace pack

#pragma GCC visibility pop

#endif
