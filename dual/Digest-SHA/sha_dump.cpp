// The SHA state as text: eight tagged lines written by shadump and read
// back, tolerantly, by shaload.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sha.h"
#include "zarn.h"

namespace digest_sha {

namespace {

constexpr size_t LINE_BUFFER = 512;

void put_text(ZarnIO* f, const char* text, size_t len) { Zarn_ZarnIO_write(f, text, len); }

// "tag" then ":%02x" per byte, as one line.
void put_bytes_line(ZarnIO* f, const char* tag, const unsigned char* bytes, size_t n,
                    size_t group) {
    static constexpr char digits[] = "0123456789abcdef";
    char line[LINE_BUFFER];
    size_t len = std::strlen(tag);
    std::memcpy(line, tag, len);
    for (size_t i = 0; i < n; ++i) {
        if (i % group == 0) line[len++] = ':';
        line[len++] = digits[bytes[i] >> 4];
        line[len++] = digits[bytes[i] & 15];
    }
    line[len++] = '\n';
    put_text(f, line, len);
}

void put_number_line(ZarnIO* f, const char* tag, unsigned long value) {
    char line[64];
    const int len = std::snprintf(line, sizeof line, "%s:%lu\n", tag, value);
    put_text(f, line, static_cast<size_t>(len));
}

// ---------------------------------------------------------------- reading
// Reads one line of at most LINE_BUFFER - 1 bytes, ending after the first
// newline; false at end of input with nothing read.
bool read_line(ZarnIO* f, char* buf) {
    size_t len = 0;
    while (len < LINE_BUFFER - 1) {
        const int c = ZarnIO_getc(f);
        if (c < 0) break;
        buf[len++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buf[len] = '\0';
    return len > 0;
}

bool is_blank(const char* line) {
    for (; *line; ++line)
        if (!std::isspace(static_cast<unsigned char>(*line))) return false;
    return true;
}

// The next line that is neither a comment nor blank.
bool next_line(ZarnIO* f, char* buf) {
    while (read_line(f, buf))
        if (buf[0] != '#' && !is_blank(buf)) return true;
    return false;
}

bool is_separator(char c) { return c == ':' || std::isspace(static_cast<unsigned char>(c)); }

// Cuts the next token off *cursor (NUL-terminating it in place); null when
// none is left.
char* next_token(char** cursor) {
    char* p = *cursor;
    while (*p && is_separator(*p)) ++p;
    if (!*p) return nullptr;
    char* start = p;
    while (*p && !is_separator(*p)) ++p;
    if (*p) *p++ = '\0';
    *cursor = p;
    return start;
}

// Leading hexadecimal digits of the token, stopping at the first other one.
uint64_t hex_word64(const char* token) {
    uint64_t value = 0;
    for (; std::isxdigit(static_cast<unsigned char>(*token)); ++token) {
        const char c = *token;
        const unsigned digit = c <= '9' ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
        value = (value << 4) | digit;
    }
    return value;
}

enum class FieldKind { Byte, Word32, Word64 };

// Reads the next line with the given tag and stores up to n values of the
// kind into the field; fewer values leave the rest unchanged.
bool load_field(ZarnIO* f, const char* tag, FieldKind kind, void* field, size_t n, int base) {
    char line[LINE_BUFFER];
    if (!next_line(f, line)) return false;
    char* cursor = line;
    const char* first = next_token(&cursor);
    if (!first || std::strcmp(first, tag) != 0) return false;
    for (size_t i = 0; i < n; ++i) {
        const char* token = next_token(&cursor);
        if (!token) break;
        switch (kind) {
            case FieldKind::Byte:
                static_cast<unsigned char*>(field)[i] =
                    static_cast<unsigned char>(std::strtoul(token, nullptr, base));
                break;
            case FieldKind::Word32:
                static_cast<uint32_t*>(field)[i] =
                    static_cast<uint32_t>(std::strtoul(token, nullptr, base));
                break;
            case FieldKind::Word64:
                static_cast<uint64_t*>(field)[i] = hex_word64(token);
                break;
        }
    }
    return true;
}

// The body of shaload on an open stream: a new state, or null.
ShaState* load_state(ZarnIO* f) {
    uint32_t alg = 0;
    if (!load_field(f, "alg", FieldKind::Word32, &alg, 1, 10)) return nullptr;
    ShaState* s = alg <= 512 ? shaopen(static_cast<int>(alg)) : nullptr;
    if (!s) return nullptr;
    const bool wide = s->alg > 256;
    bool ok = wide ? load_field(f, "H", FieldKind::Word64, s->H.w64, 8, 16)
                   : load_field(f, "H", FieldKind::Word32, s->H.w32, 8, 16);
    ok = ok && load_field(f, "block", FieldKind::Byte, s->block, s->blocksize >> 3, 16);
    ok = ok && load_field(f, "blockcnt", FieldKind::Word32, &s->blockcnt, 1, 10);
    ok = ok && s->blockcnt < s->blocksize;
    ok = ok && load_field(f, "lenhh", FieldKind::Word32, &s->lenhh, 1, 10);
    ok = ok && load_field(f, "lenhl", FieldKind::Word32, &s->lenhl, 1, 10);
    ok = ok && load_field(f, "lenlh", FieldKind::Word32, &s->lenlh, 1, 10);
    ok = ok && load_field(f, "lenll", FieldKind::Word32, &s->lenll, 1, 10);
    if (ok) return s;
    shaclose(s);
    return nullptr;
}

}  // namespace

int shadump(const char* file, ShaState* s) {
    const bool to_stdout = !file || !*file;
    ZarnIO* f = to_stdout ? Zarn_ZarnIO_stdout() : ZarnIO_open(file, "w");
    if (!f) return 0;
    digcpy(s);
    put_number_line(f, "alg", static_cast<unsigned long>(s->alg));
    const size_t word = s->alg <= 256 ? 4 : 8;
    put_bytes_line(f, "H", s->digest, 8 * word, word);
    put_bytes_line(f, "block", s->block, s->blocksize >> 3, 1);
    put_number_line(f, "blockcnt", s->blockcnt);
    put_number_line(f, "lenhh", s->lenhh);
    put_number_line(f, "lenhl", s->lenhl);
    put_number_line(f, "lenlh", s->lenlh);
    put_number_line(f, "lenll", s->lenll);
    if (!to_stdout) Zarn_ZarnIO_close(f);
    return 1;
}

ShaState* shaload(const char* file) {
    const bool from_stdin = !file || !*file;
    ZarnIO* f = from_stdin ? Zarn_ZarnIO_stdin() : ZarnIO_open(file, "r");
    if (!f) return nullptr;
    ShaState* s = load_state(f);
    if (!from_stdin) Zarn_ZarnIO_close(f);
    return s;
}

}  // namespace digest_sha
