// pack and unpack: the template reader, the encodings they share (BER
// compressed integers, uuencoding, characters read and written as bytes)
// and the two engines with their run functions.
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "vm/context.h"
#include "compile/cop.h"
#include "ops/doop.h"
#include "value/mg.h"
#include "value/numeric.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "value/ptr_table.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/sv_format.h"
#include "value/unicode.h"
#include "value/utf8.h"
#include "base/util.h"

namespace {

// ================================================================ the template reader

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
static_assert(TF_STRING_UTF8 == FLAG_UNPACK_DO_UTF8 && TF_ONE_ITEM == FLAG_UNPACK_ONLY_ONE,
              "the public unpack flags are the reader's own");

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

inline TemplateCursor new_cursor(const char* pat, const char* patend, U32 flags) {
    return TemplateCursor{pat, patend, nullptr, nullptr, 0, 0, COUNT_NONE, 0, flags, 0, nullptr};
}

// Letter properties: size in the low 6 bits, 0x40 size varies, 0x80 no checksum.
constexpr U8 PROP_SIZE_MASK = 0x3F;
constexpr U8 PROP_VARIES = 0x40;
constexpr U8 PROP_NO_CHECKSUM = 0x80;

constexpr std::array<U8, 512> make_packprops() {
    std::array<U8, 512> t{};
    auto set = [&t](const char* letters, int base, U8 v) {
        for (const char* p = letters; *p; ++p) t[base + static_cast<U8>(*p)] = v;
    };
    set("cC", 0, 0x01);
    set("sSnv", 0, 0x02);
    set("iIlLNVf", 0, 0x04);
    set("qQjJdF", 0, 0x08);
    set("p", 0, 0x88);
    set("UW", 0, 0x41);
    set("w", 0, 0xC1);
    set("sSnv", 256, 0x02);
    set("iINV", 256, 0x04);
    set("lL", 256, 0x08);
    return t;
}
constexpr std::array<U8, 512> packprops = make_packprops();

inline U8 letter_of(I32 code) { return static_cast<U8>(code & 0xFF); }
inline I32 without_byteorder(I32 code) { return code & ~MOD_BYTEORDER; }
inline U8 props_of(I32 code) {
    return packprops[letter_of(code) + ((code & MOD_SHRIEK) ? 256 : 0)];
}

inline const char* action(const TemplateCursor* c) { return (c->flags & TF_PACK) ? "pack" : "unpack"; }

inline bool is_blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r'; }
inline bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

constexpr char SHRIEK_LETTERS[] = "sSiIlLxXnNvV@.";
constexpr char ENDIAN_LETTERS[] = "sSiIlLqQjJfFdDpP(";

inline bool in_set(const char* set, U8 letter) { return letter && std::strchr(set, letter) != nullptr; }

// Skips a '#' comment: to just after its newline, or to the limit.
inline const char* skip_comment(const char* p, const char* limit) {
    while (p < limit && *p != '\n') ++p;
    return p < limit ? p + 1 : p;
}

const char* S_get_num(const char* p, I32* out) {
    I32 value = *p++ - '0';
    while (is_digit(*p)) {
        if (value >= 214748364) Zarn_croak("pack/unpack repeat count overflow");
        value = value * 10 + (*p++ - '0');
    }
    *out = value;
    return p;
}

// The position of the character that closes the group or bracket that
// begins at p.  Nested groups and brackets are tracked on a small stack of
// wanted closers, so deep nesting costs no machine stack.
const char* S_group_end(const char* p, const char* limit, char ender) {
    std::string wanted(1, ender);
    while (p < limit) {
        const char c = *p;
        if (c == wanted.back()) {
            wanted.pop_back();
            if (wanted.empty()) return p;
            ++p;
        } else if (c == '#') {
            p = skip_comment(p, limit);
        } else {
            if (c == '(')
                wanted.push_back(')');
            else if (c == '[')
                wanted.push_back(']');
            ++p;
        }
    }
    Zarn_croak("No group ending character '%c' found in template", wanted.back());
}

I32 S_measure_struct(TemplateCursor* c);

bool S_next_symbol(TemplateCursor* c) {
    c->flags &= ~TF_SLASH;
    const char* p = c->cursor;
    const char* const limit = c->limit;
    while (p < limit) {
        const char ch = *p;
        if (is_blank(ch)) {
            ++p;
            continue;
        }
        if (ch == '#') {
            p = skip_comment(p, limit);
            continue;
        }
        if (ch == ',') {
            ++p;
            if (!(c->flags & TF_COMMA_WARNED) && Zarn_ckwarn(packWARN(WARN_UNPACK))) {
                c->flags |= TF_COMMA_WARNED;
                Zarn_warner(packWARN(WARN_UNPACK), "Invalid type ',' in %s", action(c));
            }
            continue;
        }
        // A letter.
        const U8 letter = static_cast<U8>(ch);
        I32 code = letter;
        ++p;
        if (letter == '(') {
            if (p < limit && (is_digit(*p) || *p == '*' || *p == '['))
                Zarn_croak("()-group starts with a count in %s", action(c));
            c->group_first = p;
            p = S_group_end(p, limit, ')');
            c->group_last = p;
            if (c->depth >= 100) Zarn_croak("Too deeply nested ()-groups in %s", action(c));
            ++p;
        }
        const I32 inherited =
            in_set(ENDIAN_LETTERS, letter) ? static_cast<I32>(c->flags & (TF_GROUP_BIG | TF_GROUP_LITTLE)) : 0;
        while (p < limit) {
            I32 bit;
            const char* allowed;
            switch (*p) {
            case '!': bit = MOD_SHRIEK; allowed = SHRIEK_LETTERS; break;
            case '>': bit = MOD_BIG; allowed = ENDIAN_LETTERS; break;
            case '<': bit = MOD_LITTLE; allowed = ENDIAN_LETTERS; break;
            default: bit = 0; allowed = nullptr; break;
            }
            if (!bit) break;
            if (!in_set(allowed, letter))
                Zarn_croak("'%c' allowed only after types %s in %s", *p, allowed, action(c));
            if (((code | bit) & MOD_BYTEORDER) == MOD_BYTEORDER)
                Zarn_croak("Can't use both '<' and '>' after type '%c' in %s", letter, action(c));
            if (((code | bit | inherited) & MOD_BYTEORDER) == MOD_BYTEORDER)
                Zarn_croak("Can't use '%c' in a group with different byte-order in %s", *p, action(c));
            if ((code & bit) && Zarn_ckwarn(packWARN(WARN_UNPACK)))
                Zarn_warner(packWARN(WARN_UNPACK), "Duplicate modifier '%c' after '%c' in %s", *p, letter,
                            action(c));
            code |= bit;
            ++p;
        }
        code |= inherited;
        // The count.
        if (p < limit && is_digit(*p)) {
            p = S_get_num(p, &c->count);
            c->count_kind = COUNT_NUMBER;
        } else if (p < limit && *p == '*') {
            ++p;
            c->count_kind = COUNT_STAR;
        } else if (p < limit && *p == '[') {
            const char* inside = ++p;
            const char* close = S_group_end(p, limit, ']');
            p = close + 1;
            c->count_kind = COUNT_NUMBER;
            if (is_digit(*inside)) {
                const char* after = S_get_num(inside, &c->count);
                if (after != close) Zarn_croak("Malformed integer in [] in %s", action(c));
            } else {
                TemplateCursor copy = *c;
                copy.cursor = inside;
                copy.limit = close;
                c->count = S_measure_struct(&copy);
            }
        } else {
            c->count_kind = COUNT_NONE;
            c->count = 1;
        }
        // A length marker.
        while (p < limit) {
            if (is_blank(*p))
                ++p;
            else if (*p == '#')
                p = skip_comment(p, limit);
            else
                break;
        }
        if (p < limit && *p == '/') {
            c->flags |= TF_SLASH;
            ++p;
            if (p < limit && (is_digit(*p) || *p == '*' || *p == '['))
                Zarn_croak("'/' does not take a repeat count in %s", action(c));
        }
        c->code = code;
        c->cursor = p;
        return true;
    }
    c->cursor = p;
    return false;
}

// Byte size of the template between cursor and limit.
I32 S_measure_struct(TemplateCursor* c) {
    I64 total = 0;
    auto check = [c](I64 v) {
        if (v > I32_MAX) Zarn_croak("pack/unpack repeat count overflow");
        (void)c;
        return v;
    };
    while (S_next_symbol(c)) {
        if (c->count_kind == COUNT_STAR) Zarn_croak("Within []-length '*' not allowed in %s", action(c));
        const I64 len = c->count;
        const I32 code = without_byteorder(c->code);
        const U8 letter = letter_of(code);
        if (letter == '@' || letter == '.' || letter == '/' || letter == 'u' || letter == 'U' || letter == 'w')
            Zarn_croak("Within []-length '%c' not allowed in %s", letter, action(c));
        const U8 size = props_of(code) & PROP_SIZE_MASK;
        if (size) {
            total = check(total + len * size);
            continue;
        }
        switch (code) {
        case '%': break;
        case '(': {
            TemplateCursor copy = *c;
            copy.cursor = c->group_first;
            copy.limit = c->group_last;
            copy.depth = c->depth + 1;
            total = check(total + len * S_measure_struct(&copy));
            break;
        }
        case 'x': case 'A': case 'Z': case 'a': total = check(total + len); break;
        case 'B': case 'b': total = check(total + (len + 7) / 8); break;
        case 'H': case 'h': total = check(total + (len + 1) / 2); break;
        case 'P': total = check(total + 8); break;
        case 'X':
            if (len > total) Zarn_croak("'X' outside of string in %s", action(c));
            total -= len;
            break;
        case 'X' | MOD_SHRIEK: {
            const I64 n = len ? len : 1;
            total -= total % n;
            break;
        }
        case 'x' | MOD_SHRIEK: {
            const I64 n = len ? len : 1;
            const I64 r = total % n;
            if (r) total = check(total + n - r);
            break;
        }
        default: Zarn_croak("Invalid type '%c' in %s", letter, action(c));
        }
    }
    return static_cast<I32>(total);
}

// The template's first character outside comments, or 0.
char S_first_symbol(const char* pat, const char* patend) {
    while (pat < patend) {
        if (*pat != '#') return *pat;
        pat = static_cast<const char*>(std::memchr(pat, '\n', static_cast<size_t>(patend - pat)));
        if (!pat) return 0;
        ++pat;
    }
    return 0;
}

// The template begins with 'U' or holds 'U0' outside comments.
bool S_need_utf8(const char* pat, const char* patend) {
    bool first = true;
    while (pat < patend) {
        if (*pat == '#') {
            pat = static_cast<const char*>(std::memchr(pat, '\n', static_cast<size_t>(patend - pat)));
            if (!pat) return false;
        } else if (*pat == 'U') {
            if (first || (pat + 1 < patend && pat[1] == '0')) return true;
        } else {
            first = false;
        }
        ++pat;
    }
    return false;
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

// The fixed-size numeric letters: size, signedness, floating.
struct NumericKind {
    unsigned size;
    bool is_signed;
    bool is_float;
};

bool numeric_kind(I32 code, NumericKind& k) {
    const bool shriek = (code & MOD_SHRIEK) != 0;
    switch (letter_of(code)) {
    case 's': k = {2, true, false}; return true;
    case 'S': k = {2, false, false}; return true;
    case 'n': case 'v': k = {2, shriek, false}; return true;
    case 'i': k = {4, true, false}; return true;
    case 'I': k = {4, false, false}; return true;
    case 'l': k = {shriek ? 8u : 4u, true, false}; return true;
    case 'L': k = {shriek ? 8u : 4u, false, false}; return true;
    case 'N': case 'V': k = {4, shriek, false}; return true;
    case 'q': case 'j': k = {8, true, false}; return true;
    case 'Q': case 'J': k = {8, false, false}; return true;
    case 'f': k = {4, true, true}; return true;
    case 'd': case 'F': k = {8, true, true}; return true;
    default: return false;
    }
}

inline IV sign_extend(U64 v, unsigned size) {
    if (size < 8) {
        const U64 sign = U64(1) << (8 * size - 1);
        if (v & sign) v |= ~((sign << 1) - 1);
    }
    return static_cast<IV>(v);
}

// ================================================================ character-mode helpers

constexpr I32 PACK_MARKER = 0x800;  // or-ed into a letter handed to uni_to_bytes by pack

inline U32 char_mode_decode_flags() { return Zarn_ckwarn(packWARN(WARN_UTF8)) ? 0 : UTF8_ACCEPT_ANY; }

// Decodes one character; false when it does not decode under the flags
// (the decoder then reports it when its warnings allow).
bool decode_one(const char* s, const char* end, U32 flags, UV& value, STRLEN& len) {
    const U8* p = reinterpret_cast<const U8*>(s);
    const STRLEN avail = static_cast<STRLEN>(end - s);
    value = Zarn_utf8n_to_uvuni(p, avail, &len, flags | UTF8_QUIET_CHECK);
    if (len == UTF8_BAD_LENGTH || len == 0 || len > avail) {
        if (!(flags & UTF8_QUIET_CHECK)) (void)Zarn_utf8n_to_uvuni(p, avail, nullptr, flags);
        return false;
    }
    return true;
}

U8 uni_to_byte(const char** s, const char* end, I32 datumtype) {
    UV val;
    STRLEN retlen;
    if (!decode_one(*s, end, char_mode_decode_flags(), val, retlen))
        Zarn_croak("Malformed UTF-8 string in '%c' format in unpack", letter_of(datumtype));
    if (val >= 0x100) {
        Zarn_ck_warner(packWARN(WARN_UNPACK), "Character in '%c' format wrapped in unpack", letter_of(datumtype));
        val &= 0xff;
    }
    *s += retlen;
    return static_cast<U8>(val);
}

bool uni_to_bytes(const char** s, const char* end, U8* buf, size_t n, I32 datumtype) {
    const U32 flags = char_mode_decode_flags();
    const char* from = *s;
    bool bad = false;
    UV seen = 0;
    for (size_t i = 0; i < n; ++i) {
        if (from >= end) return false;
        UV val;
        STRLEN retlen;
        if (!decode_one(from, end, flags | UTF8_QUIET_CHECK, val, retlen)) {
            retlen = UTF8SKIP(reinterpret_cast<const U8*>(from));
            bad = true;
        }
        from += retlen;
        seen |= val;
        buf[i] = static_cast<U8>(val);
    }
    if (bad) {
        // Decode them once more so that the decoder reports the bad ones.
        const char* p = *s;
        for (size_t i = 0; i < n && p < end; ++i) {
            STRLEN retlen;
            (void)Zarn_utf8n_to_uvuni(reinterpret_cast<const U8*>(p), static_cast<STRLEN>(end - p), &retlen, flags);
            if (retlen == 0 || retlen == UTF8_BAD_LENGTH) retlen = 1;
            p += retlen;
        }
        if (from > end) from = end;
    }
    if (seen >= 0x100) {
        const bool pack = (datumtype & PACK_MARKER) != 0;
        Zarn_ck_warner(packWARN(pack ? WARN_PACK : WARN_UNPACK), "Character(s) in '%c' format wrapped in %s",
                       letter_of(datumtype), pack ? "pack" : "unpack");
    }
    *s = from;
    return true;
}

bool next_uni_uu(const char** s, const char* end, I32* out) {
    UV val;
    STRLEN retlen;
    if (*s < end && decode_one(*s, end, UTF8_QUIET_CHECK | (Zarn_ckwarn(packWARN(WARN_UTF8)) ? 0 : UTF8_ACCEPT_ANY), val, retlen) &&
        val < 0x100 && val >= ' ' && val <= '`') {
        *out = ZN_uudmap[val] & 077;
        *s += retlen;
        return true;
    }
    *out = 0;
    return false;
}

U8* S_bytes_to_uni(const U8* start, STRLEN len, U8* dest) {
    const U8* const end = start + len;
    for (; start < end; ++start) {
        const U8 b = *start;
        if (b < 0x80) {
            *dest++ = b;
        } else {
            *dest++ = static_cast<U8>(0xC0 | (b >> 6));
            *dest++ = static_cast<U8>(0x80 | (b & 0x3F));
        }
    }
    return dest;
}

// ================================================================ BER and decimal text

SV* S_mul128(SV* sv, U8 m) {
    STRLEN len;
    char* s = SvPV(sv, len);
    if (len < 4 || std::memcmp(s, "0000", 4) != 0) {
        SV* fresh = Zarn_newSVpvn("0000000000", 10);
        Zarn_sv_catsv_flags(fresh, sv, 0);
        Zarn_sv_free(sv);
        sv = fresh;
        s = SvPV(sv, len);
    }
    char* t = s + len - 1;
    while (t > s && !*t) --t;  // a recorded trailing NUL
    unsigned carry = m;
    while (t > s) {
        const unsigned i = static_cast<unsigned>(*t - '0') * 128 + carry;
        *t-- = static_cast<char>('0' + i % 10);
        carry = i / 10;
    }
    return sv;
}

int S_div128(SV* pnum, bool* done) {
    STRLEN len;
    char* const s = SvPV(pnum, len);
    char* t = s;
    int r = 0;
    *done = true;
    while (*t) {
        const int i = r * 10 + (*t - '0');
        const int digit = i >> 7;
        r = i & 0x7F;
        *t++ = static_cast<char>('0' + digit);
        if (digit) *done = false;
    }
    SvCUR(pnum) = static_cast<STRLEN>(t - s) + 1;
    return r;
}

SV* S_is_an_int(const char* s, STRLEN l) {
    SV* result = Zarn_newSVpvn(s, l);
    char* const out_start = SvPVX(result);
    char* out = out_start;
    bool no_digit_yet = true, ignore = false;
    for (const char* p = out_start; *p; ++p) {
        const char c = *p;
        if (c == ' ') continue;
        if (c == '+') {
            if (!no_digit_yet) {
                Zarn_sv_free(result);
                return nullptr;
            }
            continue;
        }
        if (is_digit(c)) {
            no_digit_yet = false;
            if (!ignore) *out++ = c;
            continue;
        }
        if (c == '.') {
            ignore = true;
            continue;
        }
        Zarn_sv_free(result);
        return nullptr;
    }
    *out++ = '\0';
    SvCUR(result) = static_cast<STRLEN>(out - out_start);
    return result;
}

// ================================================================ uuencoding

char* doencodes(char* h, const U8* s, I32 len) {
    *h++ = ZN_uuemap[len];
    while (len > 2) {
        *h++ = ZN_uuemap[077 & (s[0] >> 2)];
        *h++ = ZN_uuemap[077 & (((s[0] << 4) & 060) | ((s[1] >> 4) & 017))];
        *h++ = ZN_uuemap[077 & (((s[1] << 2) & 074) | ((s[2] >> 6) & 03))];
        *h++ = ZN_uuemap[077 & (s[2] & 077)];
        s += 3;
        len -= 3;
    }
    if (len > 0) {
        const U8 r = len > 1 ? s[1] : 0;
        *h++ = ZN_uuemap[077 & (s[0] >> 2)];
        *h++ = ZN_uuemap[077 & (((s[0] << 4) & 060) | ((r >> 4) & 017))];
        *h++ = ZN_uuemap[077 & ((r << 2) & 074)];
        *h++ = ZN_uuemap[0];
    }
    *h++ = '\n';
    return h;
}

inline bool is_uu_char(U8 c) { return c >= ' ' && c <= '`'; }

// ================================================================ addresses handed out by 'p' and 'P'

// Unpack reads strings behind addresses only when pack handed them out: the
// registry maps each address to the value whose buffer it was (one counted
// reference, so the value stays alive), and an address is honoured only
// while that value's buffer is still there.
PTR_TABLE* S_pointer_registry = nullptr;

void register_pointer(SV* sv, const char* addr) {
    if (!addr) return;
    if (!S_pointer_registry) S_pointer_registry = Zarn_ptr_table_new();
    SV* old = static_cast<SV*>(Zarn_ptr_table_fetch(S_pointer_registry, addr));
    if (old == sv) return;
    Zarn_ptr_table_store(S_pointer_registry, addr, SvREFCNT_inc(sv));
    if (old) Zarn_sv_free(old);
}

// The value whose live buffer starts at addr and holds at least need bytes.
SV* registered_buffer(const char* addr, STRLEN need) {
    if (!addr || !S_pointer_registry) return nullptr;
    SV* sv = static_cast<SV*>(Zarn_ptr_table_fetch(S_pointer_registry, addr));
    if (!sv || SvTYPE(sv) < SVt_PV || SvPVX(sv) != addr) return nullptr;
    if (need > SvLEN(sv) && need > SvCUR(sv)) return nullptr;
    return sv;
}

// ================================================================ unpack

inline void push_value(SV* sv) {
    SV** sp = stack_extend(ZN_stack_sp, 1);
    *++sp = Zarn_sv_2mortal(sv);
    ZN_stack_sp = sp;
}

inline size_t utf8_chars(const char* from, const char* to) {
    return Zarn_utf8_length(reinterpret_cast<const U8*>(from), reinterpret_cast<const U8*>(to));
}

struct Checksum {
    I32 bits = 0;  // 0: no checksum active
    UV iv = 0;
    NV nv = 0;
    void add_signed(IV v) {
        if (bits > 64)
            nv += static_cast<NV>(v);
        else
            iv += static_cast<UV>(v);
    }
    void add_unsigned(UV v) {
        if (bits > 64)
            nv += static_cast<NV>(v);
        else
            iv += v;
    }
};

I32 S_unpack_rec(TemplateCursor* symptr, const char* s, const char* strbeg, const char* strend, const char** new_s);

// Pushes the checksum of the letter just read and ends it.
void push_checksum(Checksum& ck, I32 datumtype) {
    const U8 letter = letter_of(datumtype);
    const bool as_float = std::strchr("fFdD", letter) != nullptr ||
                          (ck.bits > 64 && std::strchr("cCsSiIlLnNUWvVqQjJaAZ", letter) != nullptr);
    if (as_float) {
        NV m = static_cast<NV>(1u << (ck.bits & 15));
        for (I32 w = ck.bits; w >= 16; w -= 16) m *= 65536.0;
        NV sum = ck.nv;
        if (std::isfinite(sum) && std::isfinite(m)) {
            // Reduce first: adding m to a huge negative sum would never end.
            sum = std::fmod(sum, m);
            if (sum < 0) sum += m;
            NV whole;
            sum = std::modf(sum / m, &whole) * m;
        }
        push_value(Zarn_newSVnv(sum));
    } else {
        UV v = ck.iv;
        if (ck.bits < 64) v &= (UV(1) << ck.bits) - 1;
        push_value(Zarn_newSVuv(v));
    }
    ck.bits = 0;
}

I32 S_unpack_rec(TemplateCursor* symptr, const char* s, const char* strbeg, const char* strend, const char** new_s) {
    const I32 start_sp = static_cast<I32>(ZN_stack_sp - ZN_stack_base);
    bool utf8 = (symptr->flags & TF_CHAR_MODE) != 0;
    const U32 decode_flags = char_mode_decode_flags();
    Checksum ck;
    symptr->group_offset = static_cast<size_t>(s - strbeg);
    auto pushed = [start_sp]() { return static_cast<I32>(ZN_stack_sp - ZN_stack_base) - start_sp; };

    while (S_next_symbol(symptr)) {
        I32 datumtype = symptr->code;
        if ((symptr->flags & TF_ONE_ITEM) && pushed() == 1 && letter_of(datumtype) != '/') break;
        const int howlen = symptr->count_kind;
        I64 len = howlen == COUNT_STAR ? static_cast<I64>(strend - strbeg) : symptr->count;
        bool explicit_length = true;

    redo_switch:
        const bool beyond = s >= strend;
        const U8 props = props_of(datumtype);
        if (props) {
            const I64 size = props & PROP_SIZE_MASK;
            const I64 howmany = (strend - s) / size;
            if (len > howmany) len = howmany;
            if (!ck.bits || (props & PROP_NO_CHECKSUM)) {
                if (len && (symptr->flags & TF_ONE_ITEM)) len = 1;
                ZN_stack_sp = stack_extend(ZN_stack_sp, len);
                Zarn_tmps_grow(static_cast<I32>(len));
            }
        }

        const I32 code = without_byteorder(datumtype);
        NumericKind nk;
        switch (code) {
        case '%':
            ck.bits = howlen == COUNT_NONE ? 16 : static_cast<I32>(len);
            ck.iv = 0;
            ck.nv = 0;
            continue;
        case '(': {
            TemplateCursor saved = *symptr;
            const U32 group_modifiers = static_cast<U32>(datumtype & MOD_BYTEORDER) & ~symptr->flags;
            symptr->flags |= group_modifiers;
            symptr->limit = saved.group_last;
            if (symptr->flags & TF_ONE_ITEM) len = len ? 1 : 0;
            ++symptr->depth;
            symptr->outer = &saved;
            while (len-- > 0) {
                symptr->cursor = saved.group_first;
                if (utf8)
                    symptr->flags |= TF_CHAR_MODE;
                else
                    symptr->flags &= ~TF_CHAR_MODE;
                (void)S_unpack_rec(symptr, s, strbeg, strend, &s);
                if (s == strend && saved.count_kind == COUNT_STAR) break;
            }
            saved.flags = symptr->flags & ~group_modifiers;
            *symptr = saved;
            break;
        }
        case '/':
            Zarn_croak("'/' must follow a numeric type in unpack");
        case '@' | MOD_SHRIEK:
        case '@': {
            s = strbeg + symptr->group_offset;
            if (utf8 && !(datumtype & MOD_SHRIEK)) {
                while (len > 0) {
                    if (s >= strend) Zarn_croak("'@' outside of string in unpack");
                    s += UTF8SKIP(reinterpret_cast<const U8*>(s));
                    --len;
                }
                if (s > strend) Zarn_croak("'@' outside of string with malformed UTF-8 in unpack");
            } else {
                if (strend - s < len) Zarn_croak("'@' outside of string in unpack");
                s += len;
            }
            break;
        }
        case '.' | MOD_SHRIEK:
        case '.': {
            const char* from;
            if (howlen == COUNT_STAR) {
                from = strbeg;
            } else if (len <= 0) {
                from = s;
            } else {
                TemplateCursor* group = symptr;
                while (--len && group) group = group->outer;
                from = group ? strbeg + group->group_offset : strbeg;
            }
            const bool chars = utf8 && !(datumtype & MOD_SHRIEK);
            if (from <= s) {
                const UV d = chars ? utf8_chars(from, s) : static_cast<UV>(s - from);
                push_value(Zarn_newSVuv(d));
            } else {
                const UV d = chars ? utf8_chars(s, from) : static_cast<UV>(from - s);
                push_value(Zarn_newSViv(-static_cast<IV>(d)));
            }
            break;
        }
        case 'x' | MOD_SHRIEK: {
            if (len <= 0) break;
            const I64 r = static_cast<I64>((utf8 ? utf8_chars(strbeg, s) : static_cast<size_t>(s - strbeg)) %
                                           static_cast<size_t>(len));
            if (r == 0) break;
            len -= r;
        }
            [[fallthrough]];
        case 'x':
            if (utf8) {
                while (len > 0) {
                    if (s >= strend) Zarn_croak("'x' outside of string in unpack");
                    s += UTF8SKIP(reinterpret_cast<const U8*>(s));
                    --len;
                }
            } else {
                if (len > strend - s) Zarn_croak("'x' outside of string in unpack");
                s += len;
            }
            break;
        case 'X' | MOD_SHRIEK: {
            if (len <= 0) break;
            if (utf8) {
                const char* hop = strbeg;
                const char* last = strbeg;
                I64 n = 0;
                while (hop < s) {
                    hop += UTF8SKIP(reinterpret_cast<const U8*>(hop));
                    if (++n == len) {
                        n = 0;
                        last = hop;
                    }
                }
                if (last > s) Zarn_croak("Malformed UTF-8 string in unpack");
                s = last;
                break;
            }
            len = (s - strbeg) % len;
        }
            [[fallthrough]];
        case 'X':
            if (utf8) {
                while (len > 0) {
                    if (s <= strbeg) Zarn_croak("'X' outside of string in unpack");
                    --s;
                    while (s > strbeg && UTF8_IS_CONTINUATION(static_cast<U8>(*s))) --s;
                    --len;
                }
            } else {
                if (len > s - strbeg) Zarn_croak("'X' outside of string in unpack");
                s -= len;
            }
            break;
        case 'A':
        case 'Z':
        case 'a': {
            if (ck.bits) {
                if (len > strend - s) len = strend - s;
                goto sum_like_w;
            }
            if (utf8) {
                const char* hop = s;
                I64 l = len;
                while (l > 0 && hop < strend) {
                    hop += UTF8SKIP(reinterpret_cast<const U8*>(hop));
                    --l;
                }
                if (hop > strend) Zarn_croak("Malformed UTF-8 string in unpack");
                len = hop - s;
            } else if (len > strend - s) {
                len = strend - s;
            }
            SV* sv;
            if (code == 'Z') {
                const char* ptr = s;
                const char* const end = s + len;
                while (ptr < end && *ptr) ++ptr;
                sv = Zarn_newSVpvn(s, static_cast<STRLEN>(ptr - s));
                if (howlen == COUNT_STAR) len = (ptr - s) + (ptr < strend ? 1 : 0);
            } else if (code == 'A') {
                I64 keep = len;
                if (utf8 && (symptr->flags & TF_WAS_UTF8)) {
                    I64 i = len - 1;
                    for (; i >= 0; --i) {
                        const U8 c = static_cast<U8>(s[i]);
                        if (c == 0 || UTF8_IS_CONTINUATION(c)) continue;
                        if (!Zarn_is_utf8_space(reinterpret_cast<const U8*>(s + i))) break;
                    }
                    keep = i >= 0 ? i + static_cast<I64>(UTF8SKIP(reinterpret_cast<const U8*>(s + i))) : 0;
                    if (keep > len) Zarn_croak("Malformed UTF-8 string in unpack");
                } else {
                    while (keep > 0 && (s[keep - 1] == 0 || is_blank(s[keep - 1]))) --keep;
                }
                sv = Zarn_newSVpvn(s, static_cast<STRLEN>(keep));
            } else {
                sv = Zarn_newSVpvn(s, static_cast<STRLEN>(len));
            }
            if (utf8) {
                SvUTF8_on(sv);
                if (!(symptr->flags & TF_WAS_UTF8)) (void)Zarn_sv_utf8_downgrade(sv, false);
            }
            push_value(sv);
            s += len;
            break;
        }
        case 'B':
        case 'b': {
            if (howlen == COUNT_STAR || len > (strend - s) * 8) len = (strend - s) * 8;
            const bool low_first = code == 'b';
            if (ck.bits) {
                auto next_byte = [&]() -> U8 {
                    return utf8 ? uni_to_byte(&s, strend, datumtype) : static_cast<U8>(*s++);
                };
                while (len >= 8 && s < strend) {
                    ck.iv += static_cast<U8>(ZN_bitcount[next_byte()]);
                    len -= 8;
                }
                if (len > 0 && s < strend) {
                    U8 bits = next_byte();
                    while (len-- > 0) {
                        if (low_first) {
                            if (bits & 1) ++ck.iv;
                            bits >>= 1;
                        } else {
                            if (bits & 0x80) ++ck.iv;
                            bits = static_cast<U8>(bits << 1);
                        }
                    }
                }
                break;
            }
            SV* sv = Zarn_newSV(static_cast<STRLEN>(len ? len : 1));
            SvPOK_on(sv);
            char* str = SvPVX(sv);
            U8 bits = 0;
            for (I64 i = 0; i < len; ++i) {
                if (i & 7) {
                    bits = low_first ? static_cast<U8>(bits >> 1) : static_cast<U8>(bits << 1);
                } else if (utf8) {
                    if (s >= strend) break;
                    bits = uni_to_byte(&s, strend, datumtype);
                } else {
                    bits = static_cast<U8>(*s++);
                }
                *str++ = (low_first ? (bits & 1) : (bits & 0x80)) ? '1' : '0';
            }
            *str = '\0';
            SvCUR(sv) = static_cast<STRLEN>(str - SvPVX(sv));
            push_value(sv);
            break;
        }
        case 'H':
        case 'h': {
            if (howlen == COUNT_STAR || len > (strend - s) * 2) len = (strend - s) * 2;
            const bool low_first = code == 'h';
            SV* sv = nullptr;
            char* str = nullptr;
            if (!ck.bits) {
                sv = Zarn_newSV(static_cast<STRLEN>(len ? len : 1));
                SvPOK_on(sv);
                str = SvPVX(sv);
            }
            U8 bits = 0;
            for (I64 i = 0; i < len; ++i) {
                if (i & 1) {
                    bits = low_first ? static_cast<U8>(bits >> 4) : static_cast<U8>(bits << 4);
                } else if (utf8) {
                    if (s >= strend) break;
                    bits = uni_to_byte(&s, strend, datumtype);
                } else {
                    bits = static_cast<U8>(*s++);
                }
                if (str) *str++ = ZN_hexdigit[low_first ? (bits & 15) : ((bits >> 4) & 15)];
            }
            if (sv) {
                *str = '\0';
                SvCUR(sv) = static_cast<STRLEN>(str - SvPVX(sv));
                push_value(sv);
            }
            break;
        }
        case 'C':
            if (len == 0) {
                if (explicit_length && howlen != COUNT_STAR) utf8 = (symptr->flags & TF_STRING_UTF8) != 0;
                break;
            }
            [[fallthrough]];
        case 'c':
            while (len-- > 0 && s < strend) {
                UV val;
                if (utf8) {
                    STRLEN retlen;
                    if (!decode_one(s, strend, decode_flags, val, retlen))
                        Zarn_croak("Malformed UTF-8 string in unpack");
                    s += retlen;
                } else {
                    val = static_cast<U8>(*s++);
                }
                if (code == 'c') {
                    const IV v = static_cast<IV>(val & 0xFF) >= 128 ? static_cast<IV>(val & 0xFF) - 256
                                                                    : static_cast<IV>(val & 0xFF);
                    const IV iv = utf8 ? (val >= 128 ? static_cast<IV>(val) - 256 : static_cast<IV>(val)) : v;
                    if (ck.bits)
                        ck.add_signed(iv);
                    else
                        push_value(Zarn_newSViv(iv));
                } else if (ck.bits) {
                    ck.add_unsigned(val);
                } else {
                    push_value(Zarn_newSVuv(val));
                }
            }
            break;
        case 'W':
        sum_like_w:
            while (len-- > 0 && s < strend) {
                UV val;
                if (utf8) {
                    STRLEN retlen;
                    if (!decode_one(s, strend, decode_flags, val, retlen))
                        Zarn_croak("Malformed UTF-8 string in unpack");
                    s += retlen;
                } else {
                    val = static_cast<U8>(*s++);
                }
                if (ck.bits)
                    ck.add_unsigned(val);
                else
                    push_value(Zarn_newSVuv(val));
            }
            break;
        case 'U': {
            if (len == 0) {
                if (explicit_length && howlen != COUNT_STAR) {
                    if (!(symptr->flags & TF_STRING_UTF8)) Zarn_croak("U0 mode on a byte string");
                    utf8 = false;
                }
                break;
            }
            const U32 uflags = Zarn_ckwarn(packWARN(WARN_UTF8)) ? 0 : UTF8_ACCEPT_ANY_VALUE;
            while (len-- > 0 && s < strend) {
                UV auv;
                STRLEN retlen;
                if (utf8) {
                    U8 result[UTF8_MAXBYTES + 1];
                    const char* ptr = s;
                    if (!uni_to_bytes(&ptr, strend, result, 1, 'U')) break;
                    const size_t need = UTF8SKIP(result);
                    if (need > 1 && !uni_to_bytes(&ptr, strend, result + 1, need - 1, 'U')) break;
                    if (!decode_one(reinterpret_cast<const char*>(result), reinterpret_cast<const char*>(result) + need,
                                    uflags, auv, retlen))
                        Zarn_croak("Malformed UTF-8 string in unpack");
                    s = ptr;
                } else {
                    if (!decode_one(s, strend, uflags, auv, retlen)) Zarn_croak("Malformed UTF-8 string in unpack");
                    s += retlen;
                }
                if (ck.bits)
                    ck.add_unsigned(auv);
                else
                    push_value(Zarn_newSVuv(auv));
            }
            break;
        }
        case 'p': {
            while (len-- > 0) {
                U8 buf[8];
                if (utf8) {
                    if (!uni_to_bytes(&s, strend, buf, 8, datumtype)) break;
                } else {
                    if (strend - s < 8) break;
                    std::memcpy(buf, s, 8);
                    s += 8;
                }
                const char* addr = reinterpret_cast<const char*>(
                    static_cast<uintptr_t>(load_uint(buf, 8, is_big_endian(datumtype))));
                SV* owner = registered_buffer(addr, 1);
                push_value(owner ? Zarn_newSVpvn(addr, std::strlen(addr)) : Zarn_newSV(0));
            }
            break;
        }
        case 'P': {
            if (howlen == COUNT_STAR) Zarn_croak("'P' must have an explicit size in unpack");
            U8 buf[8];
            bool have = false;
            if (utf8) {
                have = uni_to_bytes(&s, strend, buf, 8, datumtype);
            } else if (strend - s >= 8) {
                std::memcpy(buf, s, 8);
                s += 8;
                have = true;
            }
            if (!have) break;
            const char* addr =
                reinterpret_cast<const char*>(static_cast<uintptr_t>(load_uint(buf, 8, is_big_endian(datumtype))));
            SV* owner = registered_buffer(addr, static_cast<STRLEN>(len));
            push_value(owner ? Zarn_newSVpvn(addr, static_cast<STRLEN>(len)) : Zarn_newSV(0));
            break;
        }
        case 'u': {
            SV* sv = nullptr;
            if (!ck.bits) {
                const STRLEN room = static_cast<STRLEN>(strend - s) * 3 / 4;
                sv = Zarn_newSV(room);
                // An empty string all the same: terminated, so that a '/'
                // reading its count never runs past the buffer.
                Zarn_sv_setpvn(sv, "", 0);
            }
            auto append = [&](const U8* hunk, I32 n) {
                if (sv) Zarn_sv_catpvn_flags(sv, reinterpret_cast<const char*>(hunk), static_cast<STRLEN>(n), 0);
            };
            if (utf8) {
                I32 L;
                while (next_uni_uu(&s, strend, &L)) {
                    while (L > 0) {
                        I32 a, b, c, d;
                        next_uni_uu(&s, strend, &a);
                        next_uni_uu(&s, strend, &b);
                        next_uni_uu(&s, strend, &c);
                        next_uni_uu(&s, strend, &d);
                        const U8 hunk[3] = {static_cast<U8>((a << 2) | (b >> 4)), static_cast<U8>((b << 4) | (c >> 2)),
                                            static_cast<U8>((c << 6) | d)};
                        append(hunk, L > 3 ? 3 : L);
                        L -= 3;
                    }
                    if (s < strend && *s == '\n') {
                        ++s;
                    } else if (s < strend) {
                        const char* ptr = s + UTF8SKIP(reinterpret_cast<const U8*>(s));
                        if (ptr < strend && *ptr == '\n') s = ptr + 1;
                    }
                }
            } else {
                auto next6 = [&]() -> I32 {
                    if (s < strend && is_uu_char(static_cast<U8>(*s))) return ZN_uudmap[static_cast<U8>(*s++)] & 077;
                    return 0;
                };
                while (s < strend && static_cast<U8>(*s) > ' ' && static_cast<U8>(*s) <= '`') {
                    I32 L = ZN_uudmap[static_cast<U8>(*s++)] & 077;
                    while (L > 0) {
                        const I32 a = next6(), b = next6(), c = next6(), d = next6();
                        const U8 hunk[3] = {static_cast<U8>((a << 2) | (b >> 4)), static_cast<U8>((b << 4) | (c >> 2)),
                                            static_cast<U8>((c << 6) | d)};
                        append(hunk, L > 3 ? 3 : L);
                        L -= 3;
                    }
                    if (s < strend && *s == '\n')
                        ++s;
                    else if (s + 1 < strend && s[1] == '\n')
                        s += 2;
                }
            }
            if (sv) push_value(sv);
            break;
        }
        case 'w': {
            UV auv = 0;
            U32 bytes = 0;
            while (len > 0 && s < strend) {
                U8 ch = utf8 ? uni_to_byte(&s, strend, datumtype) : static_cast<U8>(*s++);
                auv = (auv << 7) | (ch & 0x7f);
                if (ch < 0x80) {
                    bytes = 0;
                    push_value(Zarn_newSVuv(auv));
                    --len;
                    auv = 0;
                    continue;
                }
                if (++bytes >= 8) {
                    // Longer than 64 bits can hold: go on in decimal text.
                    SV* sv = Zarn_newSVpvf("%.*lu", 20, static_cast<unsigned long>(auv));
                    while (s < strend) {
                        ch = utf8 ? uni_to_byte(&s, strend, datumtype) : static_cast<U8>(*s++);
                        sv = S_mul128(sv, ch & 0x7f);
                        if (!(ch & 0x80)) {
                            bytes = 0;
                            break;
                        }
                    }
                    const char* t = SvPVX(sv);
                    while (*t == '0' && t[1]) ++t;
                    Zarn_sv_chop(sv, t);
                    push_value(sv);
                    --len;
                    auv = 0;
                }
            }
            if (s >= strend && bytes) Zarn_croak("Unterminated compressed integer in unpack");
            break;
        }
        default:
            if (numeric_kind(code, nk) && letter_of(code) != 'D') {
                const bool big = is_big_endian(datumtype);
                while (len-- > 0) {
                    U8 buf[8];
                    if (utf8) {
                        if (!uni_to_bytes(&s, strend, buf, nk.size, datumtype)) break;
                    } else {
                        if (static_cast<size_t>(strend - s) < nk.size) break;
                        std::memcpy(buf, s, nk.size);
                        s += nk.size;
                    }
                    const U64 bits = load_uint(buf, nk.size, big);
                    if (nk.is_float) {
                        NV v;
                        if (nk.size == 4) {
                            const U32 b32 = static_cast<U32>(bits);
                            float f;
                            std::memcpy(&f, &b32, 4);
                            v = f;
                        } else {
                            std::memcpy(&v, &bits, 8);
                        }
                        if (ck.bits)
                            ck.nv += v;
                        else
                            push_value(Zarn_newSVnv(v));
                    } else if (nk.is_signed) {
                        const IV v = sign_extend(bits, nk.size);
                        if (ck.bits)
                            ck.add_signed(v);
                        else
                            push_value(Zarn_newSViv(v));
                    } else {
                        if (ck.bits)
                            ck.add_unsigned(bits);
                        else
                            push_value(Zarn_newSVuv(bits));
                    }
                }
                break;
            }
            Zarn_croak("Invalid type '%c' in unpack", letter_of(code));
        }

        if (ck.bits) push_checksum(ck, datumtype);

        if (symptr->flags & TF_SLASH) {
            if (pushed() <= 0) Zarn_croak("'/' must follow a numeric type in unpack");
            if (!S_next_symbol(symptr)) Zarn_croak("Code missing after '/' in unpack");
            if (symptr->count_kind == COUNT_NUMBER) Zarn_croak("Count after length/code in unpack");
            if (beyond) Zarn_croak("length/code after end of string in unpack");
            SV* top = *ZN_stack_sp--;
            const IV count = SvIV(top);
            if (count < 0) Zarn_croak("Negative '/' count in unpack");
            datumtype = symptr->code;
            len = count;
            explicit_length = false;
            if (letter_of(datumtype) == 'P' && symptr->count_kind == COUNT_STAR)
                Zarn_croak("'P' must have an explicit size in unpack");
            goto redo_switch;
        }
    }
    if (new_s) *new_s = s;
    return pushed();
}

// ================================================================ pack

struct PackOut {
    SV* cat;
    char* start;
    char* cur;
    void sync() {
        SvCUR(cat) = static_cast<STRLEN>(cur - start);
        *cur = '\0';
    }
    void reload() {
        start = SvPVX(cat);
        cur = start + SvCUR(cat);
    }
    // Room for `needed` more bytes and a NUL after the write position.
    void grow(STRLEN needed) {
        const STRLEN used = static_cast<STRLEN>(cur - start);
        const STRLEN len = SvLEN(cat);
        if (len > used && len - used > needed) return;
        if (needed > SIZE_MAX / 4 || len > SIZE_MAX / 4) Zarn_croak("%s", ZN_memory_wrap);
        SvCUR(cat) = used;
        const STRLEN extend = needed > len ? needed : len;
        start = Zarn_sv_grow(cat, len + extend + 1);
        cur = start + used;
    }
    void put_byte(U8 b, bool utf8) {
        grow(2);
        if (utf8)
            cur = reinterpret_cast<char*>(S_bytes_to_uni(&b, 1, reinterpret_cast<U8*>(cur)));
        else
            *cur++ = static_cast<char>(b);
    }
    void put_bytes(const void* p, STRLEN n, bool utf8) {
        grow(utf8 ? n * 2 : n);
        if (utf8) {
            cur = reinterpret_cast<char*>(S_bytes_to_uni(static_cast<const U8*>(p), n, reinterpret_cast<U8*>(cur)));
        } else {
            std::memcpy(cur, p, n);
            cur += n;
        }
    }
    void fill(U8 b, STRLEN n) {
        grow(n);
        std::memset(cur, b, n);
        cur += n;
    }
};

// Converts the output to UTF-8 in place, moving the group start offsets of
// the cursor and its enclosing groups to the same characters.
void marked_upgrade(SV* sv, TemplateCursor* group) {
    if (SvUTF8(sv)) return;
    if (SvOOK(sv)) Zarn_sv_backoff(sv);
    const U8* const from_start = reinterpret_cast<const U8*>(SvPVX(sv));
    const STRLEN old_len = SvCUR(sv);
    const U8* const from_end = from_start + old_len;
    const U8* from_ptr = from_start;
    while (from_ptr < from_end && *from_ptr < 0x80) ++from_ptr;
    if (from_ptr == from_end) {
        SvUTF8_on(sv);
        return;
    }
    const STRLEN plain = static_cast<STRLEN>(from_ptr - from_start);
    const STRLEN size = static_cast<STRLEN>(from_end - from_ptr) * 2 + plain + 1;
    U8* const to_start = static_cast<U8*>(Zarn_safesysmalloc(size));
    std::memcpy(to_start, from_start, plain);
    U8* const to_end = S_bytes_to_uni(from_ptr, static_cast<STRLEN>(from_end - from_ptr), to_start + plain);
    for (TemplateCursor* g = group; g; g = g->outer) {
        if (g->group_offset > old_len) {
            Zarn_safesysfree(to_start);
            Zarn_croak("panic: marks beyond string end");
        }
        size_t high = 0;
        for (size_t i = plain; i < g->group_offset; ++i)
            if (from_start[i] >= 0x80) ++high;
        g->group_offset += high;
    }
    const STRLEN new_len = static_cast<STRLEN>(to_end - to_start);
    *to_end = '\0';
    Zarn_sv_usepvn_flags(sv, reinterpret_cast<char*>(to_start), new_len, SV_HAS_TRAILING_NUL);
    SvLEN(sv) = size;
    SvUTF8_on(sv);
}

// Moves the group starts that lie beyond a shortened output back to its end.
void cut_back(TemplateCursor* symptr, TemplateCursor& lookahead, size_t newlen) {
    if (symptr->group_offset <= newlen) return;
    for (TemplateCursor* g = symptr; g; g = g->outer)
        if (g->group_offset > newlen) g->group_offset = newlen;
    lookahead.group_offset = symptr->group_offset;
}

// Length of an item as '/' measures it: characters for UTF-8 text.
STRLEN do_utf8_len(SV* sv) {
    STRLEN len;
    const char* p = SvPV(sv, len);
    if (SvUTF8(sv) && !IN_BYTES()) return utf8_chars(p, p + len);
    return len;
}

SV** S_pack_rec(SV* cat, TemplateCursor* symptr, SV** beglist, SV** endlist) {
    PackOut out{cat, nullptr, nullptr};
    out.reload();
    bool found = S_next_symbol(symptr);
    bool utf8 = (symptr->flags & TF_CHAR_MODE) != 0;
    const bool warn_utf8 = Zarn_ckwarn(packWARN(WARN_UTF8));
    const UV encode_flags = warn_utf8 ? 0 : 0xF;
    if (symptr->depth == 0 && found && letter_of(symptr->code) == 'U') {
        marked_upgrade(cat, symptr);
        symptr->flags |= TF_STRING_UTF8;
        utf8 = false;
        out.reload();
    }
    symptr->group_offset = SvCUR(cat);
    SSize_t items = endlist - beglist;
    SV* lengthcode = nullptr;
    auto next_item = [&]() -> SV* {
        if (lengthcode) return lengthcode;
        if (items > 0) {
            --items;
            return *beglist++;
        }
        return &ZN_sv_no;
    };

    while (found) {
        const I32 datumtype = symptr->code;
        const I32 code = without_byteorder(datumtype);
        const U8 letter = letter_of(datumtype);
        const int howlen = symptr->count_kind;
        I64 len;
        if (howlen == COUNT_STAR)
            len = std::strchr("@Xxu", letter) ? 0 : items;
        else
            len = symptr->count;
        const U8 props = props_of(datumtype);
        if (len && props && !(props & PROP_VARIES)) {
            const STRLEN need = static_cast<STRLEN>(len) * (props & PROP_SIZE_MASK);
            out.grow(utf8 ? need * 2 : need);
        }

        TemplateCursor lookahead = *symptr;
        found = S_next_symbol(&lookahead);

        if (symptr->flags & TF_SLASH) {
            if (!found) Zarn_croak("Code missing after '/' in pack");
            I64 count;
            if (std::strchr("aAZ", letter_of(lookahead.code))) {
                if (lookahead.count_kind == COUNT_NUMBER) {
                    count = lookahead.count;
                } else {
                    if (items > 0) {
                        SV* item = *beglist;
                        if (SvGMAGICAL(item) || (SvAMAGIC(item) && SvOBJECT(SvRV(item)))) {
                            STRLEN l;
                            const char* p = SvPV(item, l);
                            SV* copy = Zarn_newSVpvn_flags(p, l, SvUTF8(item) ? SVf_UTF8 : 0);
                            *beglist = Zarn_sv_2mortal(copy);
                        }
                        count = static_cast<I64>(do_utf8_len(*beglist));
                    } else {
                        count = 0;
                    }
                    if (letter_of(lookahead.code) == 'Z') ++count;
                }
            } else {
                if (lookahead.count_kind == COUNT_NUMBER && lookahead.count < items)
                    count = lookahead.count;
                else
                    count = items;
            }
            lookahead.count_kind = COUNT_NUMBER;
            lookahead.count = static_cast<I32>(count);
            lengthcode = Zarn_sv_2mortal(Zarn_newSViv(count));
        }

        NumericKind nk;
        switch (code) {
        case '%':
            Zarn_croak("'%%' may not be used in pack");
        case '.' | MOD_SHRIEK:
        case '.':
        case '@' | MOD_SHRIEK:
        case '@': {
            const bool is_dot = letter == '.';
            const bool shriek = (datumtype & MOD_SHRIEK) != 0;
            char* from;
            I64 target;
            if (is_dot) {
                if (howlen == COUNT_STAR) {
                    from = out.start;
                } else if (len == 0) {
                    from = out.cur;
                } else {
                    TemplateCursor* group = symptr;
                    I64 n = len;
                    while (--n && group) group = group->outer;
                    from = group ? out.start + group->group_offset : out.start;
                }
                target = SvIV(next_item());
            } else {
                from = out.start + symptr->group_offset;
                target = len;
            }
            if (!utf8 || shriek) {
                // Offsets, not pointers: the target may lie far outside the
                // buffer, and is checked before any address is formed.
                const I64 base = from - out.start;
                const I64 written = out.cur - from;
                if (target >= 0 && target > written) {
                    out.fill(0, static_cast<STRLEN>(target - written));
                } else {
                    if (target < -base) {
                        out.sync();
                        Zarn_croak("'%c' outside of string in pack", letter);
                    }
                    out.cur = from + target;
                    cut_back(symptr, lookahead, static_cast<size_t>(out.cur - out.start));
                }
            } else if (target >= 0) {
                char* s = from;
                while (target && s < out.cur) {
                    s += UTF8SKIP(reinterpret_cast<const U8*>(s));
                    --target;
                }
                if (s > out.cur) {
                    out.sync();
                    Zarn_croak("Malformed UTF-8 string in pack");
                }
                if (target) {
                    out.fill(0, static_cast<STRLEN>(target));
                } else if (s < out.cur) {
                    out.cur = s;
                    cut_back(symptr, lookahead, static_cast<size_t>(out.cur - out.start));
                }
            } else {
                out.cur = from;
                // Counted unsigned: the most negative target has no negation.
                for (U64 n = U64{0} - static_cast<U64>(target); n > 0; --n) {
                    if (out.cur <= out.start) {
                        out.sync();
                        Zarn_croak("'%c' outside of string in pack", letter);
                    }
                    --out.cur;
                    while (out.cur > out.start && UTF8_IS_CONTINUATION(static_cast<U8>(*out.cur))) --out.cur;
                }
                cut_back(symptr, lookahead, static_cast<size_t>(out.cur - out.start));
            }
            break;
        }
        case '(': {
            TemplateCursor saved = *symptr;
            const U32 group_modifiers = static_cast<U32>(datumtype & MOD_BYTEORDER) & ~symptr->flags;
            symptr->flags |= group_modifiers;
            symptr->limit = saved.group_last;
            ++symptr->depth;
            symptr->outer = &saved;
            while (len-- > 0) {
                symptr->cursor = saved.group_first;
                if (utf8)
                    symptr->flags |= TF_CHAR_MODE;
                else
                    symptr->flags &= ~TF_CHAR_MODE;
                const bool was_utf8 = SvUTF8(cat);
                out.sync();
                beglist = S_pack_rec(cat, symptr, beglist, endlist);
                items = endlist - beglist;
                out.reload();
                if (SvUTF8(cat) && !was_utf8) utf8 = true;
                if (howlen == COUNT_STAR && beglist == endlist) break;
            }
            saved.flags = symptr->flags & ~group_modifiers;
            *symptr = saved;
            lookahead.flags = (lookahead.flags & TF_SLASH) | (symptr->flags & ~TF_SLASH);
            lookahead.group_offset = symptr->group_offset;
            items = endlist - beglist;
            break;
        }
        case 'x' | MOD_SHRIEK: {
            const I64 n = len ? len : 1;
            const I64 have = static_cast<I64>(utf8 ? utf8_chars(out.start, out.cur)
                                                   : static_cast<size_t>(out.cur - out.start));
            const I64 r = have % n;
            if (r) out.fill(0, static_cast<STRLEN>(n - r));
            break;
        }
        case 'x':
            out.fill(0, static_cast<STRLEN>(len));
            break;
        case 'X' | MOD_SHRIEK: {
            const I64 n = len ? len : 1;
            if (utf8) {
                const char* hop = out.start;
                const char* last = out.start;
                I64 k = 0;
                while (hop < out.cur) {
                    hop += UTF8SKIP(reinterpret_cast<const U8*>(hop));
                    if (++k == n) {
                        k = 0;
                        last = hop;
                    }
                }
                if (last > out.cur) {
                    out.sync();
                    Zarn_croak("Malformed UTF-8 string in pack");
                }
                out.cur = const_cast<char*>(last);
                cut_back(symptr, lookahead, static_cast<size_t>(out.cur - out.start));
                break;
            }
            len = (out.cur - out.start) % n;
        }
            [[fallthrough]];
        case 'X':
            if (utf8) {
                for (; len > 0; --len) {
                    if (out.cur <= out.start) {
                        out.sync();
                        Zarn_croak("'%c' outside of string in pack", 'X');
                    }
                    --out.cur;
                    while (out.cur > out.start && UTF8_IS_CONTINUATION(static_cast<U8>(*out.cur))) --out.cur;
                }
            } else {
                if (out.cur - out.start < len) {
                    out.sync();
                    Zarn_croak("'%c' outside of string in pack", 'X');
                }
                out.cur -= len;
            }
            cut_back(symptr, lookahead, static_cast<size_t>(out.cur - out.start));
            break;
        case 'A':
        case 'Z':
        case 'a': {
            SV* fromstr = next_item();
            STRLEN fromlen;
            const char* aptr = SvPV(fromstr, fromlen);
            const bool text_utf8 = SvUTF8(fromstr) && !IN_BYTES();
            const U8 pad = code == 'A' ? ' ' : 0;
            if (text_utf8 && !utf8 && !SvUTF8(cat)) {
                out.sync();
                marked_upgrade(cat, symptr);
                lookahead.flags |= TF_STRING_UTF8;
                lookahead.group_offset = symptr->group_offset;
                utf8 = true;
                out.reload();
            }
            if (!text_utf8) {
                if (howlen == COUNT_STAR) len = static_cast<I64>(fromlen) + (code == 'Z');
                I64 fill = static_cast<I64>(fromlen);
                const I64 room = code == 'Z' ? (len > 0 ? len - 1 : 0) : len;
                if (fill > room) fill = room;
                out.put_bytes(aptr, static_cast<STRLEN>(fill), utf8);
                out.fill(pad, static_cast<STRLEN>(len - fill));
            } else if (utf8) {
                const char* const end = aptr + fromlen;
                if (howlen == COUNT_STAR) {
                    out.grow(fromlen + 1);
                    std::memcpy(out.cur, aptr, fromlen);
                    out.cur += fromlen;
                    if (code == 'Z') out.fill(0, 1);
                } else {
                    const I64 want = code == 'Z' ? (len > 0 ? len - 1 : 0) : len;
                    const char* p = aptr;
                    I64 taken = 0;
                    while (taken < want && p < end) {
                        p += UTF8SKIP(reinterpret_cast<const U8*>(p));
                        ++taken;
                    }
                    if (p > end) {
                        out.sync();
                        Zarn_croak("Malformed UTF-8 string in pack");
                    }
                    const STRLEN bytes = static_cast<STRLEN>(p - aptr);
                    out.grow(bytes);
                    std::memcpy(out.cur, aptr, bytes);
                    out.cur += bytes;
                    out.fill(pad, static_cast<STRLEN>(len - taken));
                }
            } else {
                // Characters of a UTF-8 text written as bytes (after U0).
                const char* const end = aptr + fromlen;
                const I64 chars = static_cast<I64>(utf8_chars(aptr, end));
                if (howlen == COUNT_STAR) len = chars + (code == 'Z');
                I64 fill = chars;
                const I64 room = code == 'Z' ? (len > 0 ? len - 1 : 0) : len;
                if (fill > room) fill = room;
                out.grow(static_cast<STRLEN>(fill));
                if (!uni_to_bytes(&aptr, end, reinterpret_cast<U8*>(out.cur), static_cast<size_t>(fill),
                                  datumtype | PACK_MARKER)) {
                    out.sync();
                    Zarn_croak("panic: predicted utf8 length not available");
                }
                out.cur += fill;
                out.fill(pad, static_cast<STRLEN>(len - fill));
            }
            if (ZN_tainting && ZN_tainted) {
                out.sync();
                Zarn_sv_magic(cat, nullptr, ZARN_MAGIC_taint, nullptr, 0);
                out.reload();
            }
            break;
        }
        case 'B':
        case 'b':
        case 'H':
        case 'h': {
            SV* fromstr = next_item();
            STRLEN fromlen;
            const char* str = SvPV(fromstr, fromlen);
            const char* const end = str + fromlen;
            const bool src_utf8 = SvUTF8(fromstr) && !IN_BYTES();
            const bool bits_letter = code == 'B' || code == 'b';
            if (howlen == COUNT_STAR) len = static_cast<I64>(fromlen);
            const I64 field = bits_letter ? (len + 7) / 8 : (len + 1) / 2;
            out.grow(static_cast<STRLEN>(utf8 ? field * 2 : field));
            if (len > static_cast<I64>(fromlen)) len = static_cast<I64>(fromlen);
            const U32 dflags = char_mode_decode_flags();
            I64 written = 0;
            U8 bits = 0;
            I64 l = 0;
            for (; l < len && str < end; ++l) {
                UV c;
                if (src_utf8) {
                    STRLEN retlen;
                    if (!decode_one(str, end, dflags, c, retlen)) {
                        out.sync();
                        Zarn_croak("Malformed UTF-8 string in pack");
                    }
                    str += retlen;
                } else {
                    c = static_cast<U8>(*str++);
                }
                if (bits_letter) {
                    if (code == 'B') {
                        bits |= static_cast<U8>(c & 1);
                        if ((l + 1) & 7) {
                            bits = static_cast<U8>(bits << 1);
                            continue;
                        }
                    } else {
                        if (c & 1) bits |= 0x80;
                        if ((l + 1) & 7) {
                            bits >>= 1;
                            continue;
                        }
                    }
                } else {
                    const bool alpha = c < 256 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
                    const U8 nib = static_cast<U8>(alpha ? ((c + 9) & 0xF) : (c & 0xF));
                    if (code == 'H') {
                        bits |= nib;
                        if ((l + 1) & 1) {
                            bits = static_cast<U8>(bits << 4);
                            continue;
                        }
                    } else {
                        bits |= static_cast<U8>(nib << 4);
                        if ((l + 1) & 1) {
                            bits >>= 4;
                            continue;
                        }
                    }
                }
                out.put_byte(bits, utf8);
                ++written;
                bits = 0;
            }
            if (bits_letter ? (l & 7) : (l & 1)) {
                if (bits_letter) {
                    const unsigned shift = static_cast<unsigned>(7 - (l & 7));
                    bits = code == 'B' ? static_cast<U8>(bits << shift) : static_cast<U8>(bits >> shift);
                }
                out.put_byte(bits, utf8);
                ++written;
            }
            if (howlen != COUNT_STAR && field > written) out.fill(0, static_cast<STRLEN>(field - written));
            break;
        }
        case 'c':
            while (len-- > 0) {
                const IV v = SvIV(next_item());
                if ((v < -128 || v > 127) && Zarn_ckwarn(packWARN(WARN_PACK)))
                    Zarn_warner(packWARN(WARN_PACK), "Character in 'c' format wrapped in pack");
                out.put_byte(static_cast<U8>(static_cast<UV>(v) & 0xff), utf8);
            }
            break;
        case 'C':
            if (len == 0) {
                utf8 = (symptr->flags & TF_STRING_UTF8) != 0;
                break;
            }
            while (len-- > 0) {
                const IV v = SvIV(next_item());
                if ((v < 0 || v > 0xff) && Zarn_ckwarn(packWARN(WARN_PACK)))
                    Zarn_warner(packWARN(WARN_PACK), "Character in 'C' format wrapped in pack");
                out.put_byte(static_cast<U8>(static_cast<UV>(v) & 0xff), utf8);
            }
            break;
        case 'W':
            while (len-- > 0) {
                UV auv = SvUV(next_item());
                if (IN_BYTES()) auv &= 0xff;
                if (!utf8 && auv >= 0x100) {
                    if (!SvUTF8(cat)) {
                        out.sync();
                        marked_upgrade(cat, symptr);
                        lookahead.flags |= TF_STRING_UTF8;
                        lookahead.group_offset = symptr->group_offset;
                        utf8 = true;
                        out.reload();
                    } else {
                        Zarn_ck_warner(packWARN(WARN_PACK), "Character in 'W' format wrapped in pack");
                        auv &= 0xff;
                    }
                }
                if (utf8) {
                    out.grow(UTF8_MAXBYTES);
                    out.cur = reinterpret_cast<char*>(
                        Zarn_uvuni_to_utf8_flags(reinterpret_cast<U8*>(out.cur), auv, encode_flags));
                } else {
                    out.put_byte(static_cast<U8>(auv), false);
                }
            }
            break;
        case 'U':
            if (len == 0) {
                if (!(symptr->flags & TF_STRING_UTF8)) {
                    out.sync();
                    marked_upgrade(cat, symptr);
                    lookahead.flags |= TF_STRING_UTF8;
                    lookahead.group_offset = symptr->group_offset;
                    out.reload();
                }
                utf8 = false;
                break;
            }
            while (len-- > 0) {
                const UV auv = SvUV(next_item());
                U8 buffer[UTF8_MAXBYTES + 1];
                U8* const e = Zarn_uvuni_to_utf8_flags(buffer, auv, encode_flags);
                out.put_bytes(buffer, static_cast<STRLEN>(e - buffer), utf8);
            }
            break;
        case 'p':
        case 'P': {
            if (code == 'P') len = 1;
            while (len-- > 0) {
                SV* fromstr = next_item();
                SvGETMAGIC(fromstr);
                const char* aptr = nullptr;
                if (SvOK(fromstr)) {
                    if (SvTEMP(fromstr) || (SvFLAG(fromstr, SVs_PADTMP) && !SvREADONLY(fromstr)))
                        Zarn_ck_warner(packWARN(WARN_PACK), "Attempt to pack pointer to temporary value");
                    STRLEN l;
                    if (SvPOK(fromstr) || SvFLAG(fromstr, SVf_IOK | SVf_NOK))
                        aptr = Zarn_sv_2pv_flags(fromstr, &l, 0);
                    else
                        aptr = Zarn_sv_pvn_force_flags(fromstr, &l, 0);
                    register_pointer(fromstr, aptr);
                }
                U8 buf[8];
                store_uint(buf, static_cast<U64>(reinterpret_cast<uintptr_t>(aptr)), 8, is_big_endian(datumtype));
                out.put_bytes(buf, 8, utf8);
            }
            break;
        }
        case 'u': {
            SV* fromstr = next_item();
            STRLEN fromlen;
            const char* aptr = SvPV(fromstr, fromlen);
            const bool src_utf8 = SvUTF8(fromstr) && !IN_BYTES();
            const char* const end = aptr + fromlen;
            if (src_utf8) fromlen = utf8_chars(aptr, end);
            I64 n = len < 3 ? 45 : len / 3 * 3;
            if (n > 63) {
                Zarn_ck_warner(packWARN(WARN_PACK), "Field too wide in 'u' format in pack");
                n = 63;
            }
            const STRLEN reserve = (fromlen + 2) / 3 * 4 + ((fromlen + static_cast<STRLEN>(n) - 1) / static_cast<STRLEN>(n)) * 2;
            out.grow(utf8 ? reserve * 2 : reserve);
            while (fromlen > 0) {
                const STRLEN todo = fromlen > static_cast<STRLEN>(n) ? static_cast<STRLEN>(n) : fromlen;
                U8 hunk[64];
                const U8* line = reinterpret_cast<const U8*>(aptr);
                if (src_utf8) {
                    if (!uni_to_bytes(&aptr, end, hunk, todo, 'u' | PACK_MARKER)) {
                        out.sync();
                        Zarn_croak("panic: string is shorter than advertised");
                    }
                    line = hunk;
                } else {
                    aptr += todo;
                }
                char encoded[1 + 64 / 3 * 4 + 8];
                const char* const e = doencodes(encoded, line, static_cast<I32>(todo));
                out.put_bytes(encoded, static_cast<STRLEN>(e - encoded), utf8);
                fromlen -= todo;
            }
            break;
        }
        case 'w':
            while (len-- > 0) {
                SV* fromstr = next_item();
                NV anv = SvNV(fromstr);
                if (anv < 0) {
                    out.sync();
                    Zarn_croak("Cannot compress negative numbers in pack");
                }
                if (SvIOK(fromstr) || anv < 18446744073709551616.0) {
                    UV auv = SvUV(fromstr);
                    U8 buf[10];
                    U8* in = buf + sizeof buf;
                    do {
                        *--in = static_cast<U8>((auv & 0x7f) | 0x80);
                        auv >>= 7;
                    } while (auv);
                    buf[sizeof buf - 1] &= 0x7f;
                    out.put_bytes(in, static_cast<STRLEN>(buf + sizeof buf - in), utf8);
                } else if (SvNOKp(fromstr) && !SvPOKp(fromstr)) {
                    // Infinity needs more bytes than any number has, and NaN
                    // is no number at all.
                    if (!std::isfinite(anv)) {
                        out.sync();
                        Zarn_croak("Cannot compress integer in pack");
                    }
                    U8 buf[155];
                    U8* in = buf + sizeof buf;
                    anv = std::floor(anv);
                    do {
                        const NV next = std::floor(anv / 128);
                        if (in <= buf) {
                            out.sync();
                            Zarn_croak("Cannot compress integer in pack");
                        }
                        *--in = static_cast<U8>(static_cast<unsigned>(anv - next * 128) | 0x80);
                        anv = next;
                    } while (anv > 0);
                    buf[sizeof buf - 1] &= 0x7f;
                    out.put_bytes(in, static_cast<STRLEN>(buf + sizeof buf - in), utf8);
                } else {
                    STRLEN l;
                    const char* from = SvPV(fromstr, l);
                    SV* norm = S_is_an_int(from, l);
                    if (!norm) {
                        out.sync();
                        Zarn_croak("Can only compress unsigned integers in pack");
                    }
                    U8* result = static_cast<U8*>(Zarn_safesysmalloc(l ? l : 1));
                    U8* in = result + (l ? l : 1);
                    bool done = false;
                    while (!done && in > result) *--in = static_cast<U8>(S_div128(norm, &done) | 0x80);
                    result[(l ? l : 1) - 1] &= 0x7F;
                    out.put_bytes(in, static_cast<STRLEN>(result + (l ? l : 1) - in), utf8);
                    Zarn_safesysfree(result);
                    Zarn_sv_free(norm);
                }
            }
            break;
        default:
            if (numeric_kind(code, nk) && letter != 'D') {
                const bool big = is_big_endian(datumtype);
                while (len-- > 0) {
                    SV* fromstr = next_item();
                    U8 buf[8];
                    if (nk.is_float) {
                        const NV anv = SvNV(fromstr);
                        if (nk.size == 4) {
                            float f;
                            if (std::isnan(anv))
                                f = static_cast<float>(anv);
                            else if (anv > FLT_MAX)
                                f = HUGE_VALF;
                            else if (anv < -FLT_MAX)
                                f = -HUGE_VALF;
                            else
                                f = static_cast<float>(anv);
                            U32 b32;
                            std::memcpy(&b32, &f, 4);
                            store_uint(buf, b32, 4, big);
                        } else {
                            U64 b64;
                            std::memcpy(&b64, &anv, 8);
                            store_uint(buf, b64, 8, big);
                        }
                    } else {
                        const U64 v = nk.is_signed ? static_cast<U64>(SvIV(fromstr)) : SvUV(fromstr);
                        store_uint(buf, v, nk.size, big);
                    }
                    out.put_bytes(buf, nk.size, utf8);
                }
                break;
            }
            out.sync();
            Zarn_croak("Invalid type '%c' in pack", letter);
        }
        out.sync();
        lengthcode = nullptr;
        *symptr = lookahead;
    }
    out.sync();
    return beglist;
}

}  // namespace

// ================================================================ entry points

extern "C" I32 Zarn_unpackstring(const char* pat, const char* patend, const char* s, const char* strend,
                                 U32 flags) {
    if (flags & TF_STRING_UTF8) {
        flags |= TF_WAS_UTF8;
    } else if (S_need_utf8(pat, patend)) {
        STRLEN len = static_cast<STRLEN>(strend - s);
        U8* copy = Zarn_bytes_to_utf8(reinterpret_cast<const U8*>(s), &len);
        Zarn_save_freepv(reinterpret_cast<char*>(copy));
        s = reinterpret_cast<const char*>(copy);
        strend = s + len;
        flags |= TF_STRING_UTF8;
    }
    if ((flags & TF_STRING_UTF8) && S_first_symbol(pat, patend) != 'U') flags |= TF_CHAR_MODE;
    TemplateCursor sym = new_cursor(pat, patend, flags);
    return S_unpack_rec(&sym, s, s, strend, nullptr);
}

extern "C" void Zarn_packlist(SV* cat, const char* pat, const char* patend, SV** beglist, SV** endlist) {
    TemplateCursor sym = new_cursor(pat, patend, TF_PACK);
    const U32 f = SvFLAGS(cat);
    if (!((f & SVf_POK) && !(f & (SVf_ROK | SVf_FAKE | SVf_READONLY)))) {
        STRLEN len;
        (void)Zarn_sv_pvn_force_flags(cat, &len, 0);
    }
    if (SvUTF8(cat) && !IN_BYTES()) sym.flags |= TF_STRING_UTF8 | TF_CHAR_MODE;
    (void)S_pack_rec(cat, &sym, beglist, endlist);
}

extern "C" OP* Zarn_pp_pack(void) {
    OP* const op = ZN_op;
    const I32 markix = pop_mark();
    const I32 topix = static_cast<I32>(ZN_stack_sp - ZN_stack_base);
    SV* cat = ZN_curpad[op->targ];
    SV* pat = ZN_stack_base[markix + 1];
    STRLEN patlen;
    const char* pats = SvPV(pat, patlen);
    Zarn_sv_setpvn(cat, "", 0);
    SvUTF8_off(cat);
    Zarn_packlist(cat, pats, pats + patlen, ZN_stack_base + markix + 2, ZN_stack_base + topix + 1);
    SvSETMAGIC(cat);
    SV** sp = ZN_stack_base + markix;
    *++sp = cat;
    ZN_stack_sp = sp;
    return op->next;
}

extern "C" OP* Zarn_pp_unpack(void) {
    OP* const op = ZN_op;
    SV** sp = ZN_stack_sp;
    SV* right = *sp--;
    SV* left = *sp--;
    I32 gimme;
    switch (OpWANT(op)) {
    case OPf_WANT_VOID: gimme = G_VOID; break;
    case OPf_WANT_SCALAR: gimme = G_SCALAR; break;
    case OPf_WANT_LIST: gimme = G_ARRAY; break;
    default: gimme = Zarn_block_gimme(); break;
    }
    STRLEN llen, rlen;
    const char* pat = SvPV(left, llen);
    const char* s = SvPV(right, rlen);
    ZN_stack_sp = sp;
    U32 flags = 0;
    if (gimme == G_SCALAR) flags |= TF_ONE_ITEM;
    if (SvUTF8(right) && !IN_BYTES()) flags |= TF_STRING_UTF8;
    const I32 cnt = Zarn_unpackstring(pat, pat + llen, s, s + rlen, flags);
    if (!cnt && gimme == G_SCALAR) {
        sp = stack_extend(ZN_stack_sp, 1);
        *++sp = &ZN_sv_undef;
        ZN_stack_sp = sp;
    }
    return op->next;
}
