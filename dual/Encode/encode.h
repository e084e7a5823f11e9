// Compiled encoding tables and the table engine: the record layout shared by
// Encode and every encoding-table module, and the engine that walks it.
//
// An encoding is one encode_table record with two networks of lookup pages:
// to_utf8 turns bytes of the encoding into UTF-8, from_utf8 turns UTF-8 into
// bytes of the encoding.  Tables are constant data, written by
// tools/gen_encode_tables.py from one mapping file per encoding.
//
// How a table module uses this header:
//   * its module.cmake runs tools/gen_encode_tables.py at configure time over
//     the module's mapping files, with --prefix <module>, and compiles the
//     generated file with the module; the generator emits one exported record
//     `<name>_encoding` per table ("-" written "_") and the list
//     `<prefix>_tables`, null-terminated, in the order of the mapping files;
//   * its boot function hands each record of that list, in order, to
//     encode_register_table() of encode_xs.h, an inline function of which
//     each module thus has its own copy (Encode::XS objects point into the
//     module's data, so the module is never unloaded);
//   * it needs Encode loaded first (its script half does "require Encode"):
//     the Encode::XS methods and do_encode of the Encode module do the work.
//
// Page invariants (the generator enforces them; do_encode relies on them):
//   * a page's entries are sorted by max_byte, the last one ending at 0xFF;
//   * bytes between one entry's max_byte and the next entry's min_byte are
//     unmapped;
//   * the output for byte b of an entry is the out_length bytes at
//     output + out_length * (b - min_byte);
//   * in-count 1 completes a character and points back to the network's
//     first page; in-count k > 1 is a prefix (out_length 0) whose next page
//     holds in-counts k - 1 or 0; in-count 0 is unmapped (out_length 0);
//   * ENCODE_FALLBACK_ONLY marks a mapping used only when approximating.
#ifndef ZARN_ENCODE_H
#define ZARN_ENCODE_H

#include <cstddef>
#include <cstdint>

typedef uint8_t U8;

struct encode_page {
    const U8* output;          // outputs of the entry's byte range; null when out_length is 0
    const encode_page* next;   // page of the byte that follows
    U8 min_byte;               // lowest source byte of the range
    U8 max_byte;               // highest source byte of the range
    U8 out_length;             // output bytes per source byte; 0 for none
    U8 in_length;              // bits 0-6: the in-count; bit 7: fallback-only
};

struct encode_table {
    const encode_page* to_utf8;    // decoding network
    const encode_page* from_utf8;  // encoding network
    const U8* rep_character;       // replacement for an unmappable character
    int32_t rep_length;            // bytes of rep_character written
    U8 min_octets;                 // fewest bytes per character
    U8 max_octets;                 // most bytes per character
    const char* names[2];          // the canonical name, then null
};

static_assert(sizeof(encode_page) == 24 && offsetof(encode_page, min_byte) == 16 &&
                  offsetof(encode_page, in_length) == 19,
              "encode_page layout");
static_assert(sizeof(encode_table) == 48 && offsetof(encode_table, rep_length) == 24 &&
                  offsetof(encode_table, min_octets) == 28 && offsetof(encode_table, names) == 32,
              "encode_table layout");

constexpr U8 ENCODE_IN_COUNT_MASK = 0x7F;
constexpr U8 ENCODE_FALLBACK_ONLY = 0x80;

// Results of do_encode.
enum : int {
    ENCODE_OK = 0,                // the whole source was converted
    ENCODE_NOSPACE = 1,           // the next character's output does not fit
    ENCODE_PARTIAL = 2,           // the source ends inside a character
    ENCODE_NOREP = 3,             // the current byte is unmapped
    ENCODE_FALLBACK = 4,          // a fallback-only entry was used (approximating)
    ENCODE_FOUND_TERM = 5,        // the terminator was written
};

// Check flags of the conversion entry points.
constexpr int ENCODE_DIE_ON_ERR = 0x0001;
constexpr int ENCODE_WARN_ON_ERR = 0x0002;
constexpr int ENCODE_RETURN_ON_ERR = 0x0004;
constexpr int ENCODE_LEAVE_SRC = 0x0008;
constexpr int ENCODE_ZARNQQ = 0x0100;
constexpr int ENCODE_HTMLCREF = 0x0200;
constexpr int ENCODE_XMLCREF = 0x0400;
constexpr int ENCODE_STOP_AT_PARTIAL = 0x0800;

extern "C" {
// Converts *slen bytes at src through the network whose first page is
// `page`, writing at most dlen bytes to dst (null: count only).  On return
// *slen holds the bytes consumed (always ending at a character's end) and
// *dout the bytes written or counted.  `approx` allows fallback-only
// entries; `term` (tlen bytes, null for none) stops the conversion right
// after a character whose output is exactly the terminator.  Returns one of
// the ENCODE_ codes above; allocates nothing and calls nothing.
int do_encode(const encode_page* page, const U8* src, size_t* slen, U8* dst, size_t dlen, size_t* dout,
              int approx, const U8* term, size_t tlen);
}

#endif
