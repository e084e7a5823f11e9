// The pack engine: one handler per group of template letters, chosen
// through a table by the dispatch loop of S_pack_rec.
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "ops/pp_pack_internal.h"
#include "compile/cop.h"
#include "interp/interp.h"
#include "value/mg.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/unicode.h"
#include "value/utf8.h"
#include "base/util.h"

namespace pack {

namespace {

// ================================================================ writing bytes as characters

// Writes each byte as the UTF-8 of the character with its number.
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

// ================================================================ BER beyond 64 bits

// Divides decimal digits by 128 in place, giving the remainder; done once
// every digit is 0.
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

// The decimal digits of an unsigned integer text, or null for other text.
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

// Writes one uuencoded line of len bytes and its newline.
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

// ================================================================ the output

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
    // Whether the output can take n more bytes at all: a larger count is
    // no length a string can have.
    bool can_add(U64 n) const {
        const STRLEN used = static_cast<STRLEN>(cur - start);
        return n <= SIZE_MAX / 4 - used;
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
// ================================================================ the state of a pass

// One pass over a template (or one repetition of a group), as the letter
// handlers see it.
struct Packer {
    SV* cat;
    PackOut out;
    TemplateCursor* symptr;
    TemplateCursor lookahead;  // the cursor after the current symbol
    SV** beglist;              // the items not yet taken
    SV** endlist;
    SSize_t items;
    SV* lengthcode;  // the count a '/' gives, packed as the length item
    bool utf8;       // the output is written as characters
    UV encode_flags;
    I32 datumtype;  // the symbol's code
    int howlen;     // its count kind
    I64 len;        // its count

    SV* next_item() {
        if (lengthcode) return lengthcode;
        if (items > 0) {
            --items;
            return *beglist++;
        }
        return &ZN_sv_no;
    }
};

// Makes the output UTF-8 from here on; the cursor after this symbol learns
// it too.
void upgrade_output(Packer& p) {
    p.out.sync();
    marked_upgrade(p.cat, p.symptr);
    p.lookahead.flags |= TF_STRING_UTF8;
    p.lookahead.group_offset = p.symptr->group_offset;
    p.out.reload();
}

// The output position moved back: group starts beyond it follow.
inline void moved_back(Packer& p) { cut_back(p.symptr, p.lookahead, static_cast<size_t>(p.out.cur - p.out.start)); }

[[noreturn]] void outside_of_string(Packer& p, U8 letter) {
    p.out.sync();
    Zarn_croak("'%c' outside of string in pack", letter);
}

[[noreturn]] void malformed_utf8(Packer& p) {
    p.out.sync();
    Zarn_croak("Malformed UTF-8 string in pack");
}

// Makes room for the bytes of a fixed-size letter.
void reserve_output(Packer& p) {
    const U8 props = props_of(p.datumtype);
    if (p.len && props && !(props & PROP_VARIES)) {
        const STRLEN need = static_cast<STRLEN>(p.len) * (props & PROP_SIZE_MASK);
        p.out.grow(p.utf8 ? need * 2 : need);
    }
}

// A letter followed by '/': the count of the next symbol (read into the
// lookahead) becomes the length item, packed by this letter.
void take_length_item(Packer& p, bool found) {
    if (!found) Zarn_croak("Code missing after '/' in pack");
    TemplateCursor& next = p.lookahead;
    I64 count;
    if (std::strchr("aAZ", letter_of(next.code))) {
        if (next.count_kind == COUNT_NUMBER) {
            count = next.count;
        } else {
            if (p.items > 0) {
                SV* item = *p.beglist;
                if (SvGMAGICAL(item) || (SvAMAGIC(item) && SvOBJECT(SvRV(item)))) {
                    STRLEN l;
                    const char* s = SvPV(item, l);
                    SV* copy = Zarn_newSVpvn_flags(s, l, SvUTF8(item) ? SVf_UTF8 : 0);
                    *p.beglist = Zarn_sv_2mortal(copy);
                }
                count = static_cast<I64>(do_utf8_len(*p.beglist));
            } else {
                count = 0;
            }
            if (letter_of(next.code) == 'Z') ++count;
        }
    } else {
        if (next.count_kind == COUNT_NUMBER && next.count < p.items)
            count = next.count;
        else
            count = p.items;
    }
    next.count_kind = COUNT_NUMBER;
    next.count = static_cast<I32>(count);
    p.lengthcode = Zarn_sv_2mortal(Zarn_newSViv(count));
}

// ================================================================ groups and positions

// '(': the group's template, count times (with '*' until the items end).
void pack_group(Packer& p) {
    TemplateCursor* const symptr = p.symptr;
    TemplateCursor saved = *symptr;
    const U32 group_modifiers = static_cast<U32>(p.datumtype & MOD_BYTEORDER) & ~symptr->flags;
    symptr->flags |= group_modifiers;
    symptr->limit = saved.group_last;
    ++symptr->depth;
    symptr->outer = &saved;
    I64 len = p.len;
    while (len-- > 0) {
        symptr->cursor = saved.group_first;
        if (p.utf8)
            symptr->flags |= TF_CHAR_MODE;
        else
            symptr->flags &= ~TF_CHAR_MODE;
        const bool was_utf8 = SvUTF8(p.cat);
        p.out.sync();
        p.beglist = S_pack_rec(p.cat, symptr, p.beglist, p.endlist);
        p.items = p.endlist - p.beglist;
        p.out.reload();
        if (SvUTF8(p.cat) && !was_utf8) p.utf8 = true;
        if (p.howlen == COUNT_STAR && p.beglist == p.endlist) break;
    }
    saved.flags = symptr->flags & ~group_modifiers;
    *symptr = saved;
    p.lookahead.flags = (p.lookahead.flags & TF_SLASH) | (symptr->flags & ~TF_SLASH);
    p.lookahead.group_offset = symptr->group_offset;
    p.items = p.endlist - p.beglist;
}

// Moves to target bytes from `from`: padding with NULs forward, cutting the
// output back.  Offsets, not pointers: the target may lie far outside the
// buffer, and is checked before any address is formed.
void move_to_byte_offset(Packer& p, char* from, I64 target, U8 letter) {
    PackOut& out = p.out;
    const I64 base = from - out.start;
    const I64 written = out.cur - from;
    if (target >= 0 && target > written) {
        if (!out.can_add(static_cast<U64>(target - written))) outside_of_string(p, letter);
        out.fill(0, static_cast<STRLEN>(target - written));
    } else {
        if (target < -base) outside_of_string(p, letter);
        out.cur = from + target;
        moved_back(p);
    }
}

// The same counted in characters of the UTF-8 output.
void move_to_char_offset(Packer& p, char* from, I64 target, U8 letter) {
    PackOut& out = p.out;
    if (target >= 0) {
        char* s = from;
        while (target && s < out.cur) {
            s += UTF8SKIP(reinterpret_cast<const U8*>(s));
            --target;
        }
        if (s > out.cur) malformed_utf8(p);
        if (target) {
            if (!out.can_add(static_cast<U64>(target))) outside_of_string(p, letter);
            out.fill(0, static_cast<STRLEN>(target));
        } else if (s < out.cur) {
            out.cur = s;
            moved_back(p);
        }
        return;
    }
    out.cur = from;
    // Counted unsigned: the most negative target has no negation.
    for (U64 n = U64{0} - static_cast<U64>(target); n > 0; --n) {
        if (out.cur <= out.start) outside_of_string(p, letter);
        --out.cur;
        while (out.cur > out.start && UTF8_IS_CONTINUATION(static_cast<U8>(*out.cur))) --out.cur;
    }
    moved_back(p);
}

// The offset a '.' takes from the next item.  A number beyond the integer
// range is an offset no string reaches, not the integer it wraps to.
I64 S_offset_item(Packer& p, U8 letter) {
    SV* sv = p.next_item();
    if (SvGMAGICAL(sv)) sv = Zarn_sv_mortalcopy(sv);  // one fetch for both readings
    const IV iv = SvIV(sv);
    const NV nv = SvNV(sv);
    if (!(nv >= -9223372036854775808.0 && nv < 9223372036854775808.0)) outside_of_string(p, letter);
    return iv;
}

// '@' (an offset from the start of the innermost group, given by the
// count) and '.' (an offset from a group's start given by the next item).
void pack_position(Packer& p) {
    const U8 letter = letter_of(p.datumtype);
    const bool shriek = (p.datumtype & MOD_SHRIEK) != 0;
    PackOut& out = p.out;
    char* from;
    I64 target;
    if (letter == '.') {
        if (p.howlen == COUNT_STAR) {
            from = out.start;
        } else if (p.len == 0) {
            from = out.cur;
        } else {
            TemplateCursor* group = p.symptr;
            I64 n = p.len;
            while (--n && group) group = group->outer;
            from = group ? out.start + group->group_offset : out.start;
        }
        target = S_offset_item(p, letter);
    } else {
        from = out.start + p.symptr->group_offset;
        target = p.len;
    }
    if (!p.utf8 || shriek)
        move_to_byte_offset(p, from, target, letter);
    else
        move_to_char_offset(p, from, target, letter);
}

// 'x': NUL bytes.
void pack_nuls(Packer& p) { p.out.fill(0, static_cast<STRLEN>(p.len)); }

// 'x!': NULs up to a multiple of count.
void pack_align_forward(Packer& p) {
    PackOut& out = p.out;
    const I64 n = p.len ? p.len : 1;
    const I64 have =
        static_cast<I64>(p.utf8 ? utf8_chars(out.start, out.cur) : static_cast<size_t>(out.cur - out.start));
    const I64 r = have % n;
    if (r) out.fill(0, static_cast<STRLEN>(n - r));
}

// 'X': backs up count bytes (characters in character mode).
void pack_back(Packer& p) {
    PackOut& out = p.out;
    I64 len = p.len;
    if (p.utf8) {
        for (; len > 0; --len) {
            if (out.cur <= out.start) outside_of_string(p, 'X');
            --out.cur;
            while (out.cur > out.start && UTF8_IS_CONTINUATION(static_cast<U8>(*out.cur))) --out.cur;
        }
    } else {
        if (out.cur - out.start < len) outside_of_string(p, 'X');
        out.cur -= len;
    }
    moved_back(p);
}

// 'X!': backs up to a multiple of count.
void pack_align_back(Packer& p) {
    PackOut& out = p.out;
    const I64 n = p.len ? p.len : 1;
    if (p.utf8) {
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
        if (last > out.cur) malformed_utf8(p);
        out.cur = const_cast<char*>(last);
        moved_back(p);
        return;
    }
    p.len = (out.cur - out.start) % n;
    pack_back(p);
}

// ================================================================ strings

// 'a', 'A' and 'Z'.
void pack_string(Packer& p) {
    const U8 letter = letter_of(p.datumtype);
    SV* fromstr = p.next_item();
    STRLEN fromlen;
    const char* aptr = SvPV(fromstr, fromlen);
    const bool text_utf8 = SvUTF8(fromstr) && !IN_BYTES();
    const U8 pad = letter == 'A' ? ' ' : 0;
    I64 len = p.len;
    PackOut& out = p.out;
    if (text_utf8 && !p.utf8 && !SvUTF8(p.cat)) {
        upgrade_output(p);
        p.utf8 = true;
    }
    if (!text_utf8) {
        if (p.howlen == COUNT_STAR) len = static_cast<I64>(fromlen) + (letter == 'Z');
        I64 fill = static_cast<I64>(fromlen);
        const I64 room = letter == 'Z' ? (len > 0 ? len - 1 : 0) : len;
        if (fill > room) fill = room;
        out.put_bytes(aptr, static_cast<STRLEN>(fill), p.utf8);
        out.fill(pad, static_cast<STRLEN>(len - fill));
    } else if (p.utf8) {
        const char* const end = aptr + fromlen;
        if (p.howlen == COUNT_STAR) {
            out.grow(fromlen + 1);
            std::memcpy(out.cur, aptr, fromlen);
            out.cur += fromlen;
            if (letter == 'Z') out.fill(0, 1);
        } else {
            const I64 want = letter == 'Z' ? (len > 0 ? len - 1 : 0) : len;
            const char* s = aptr;
            I64 taken = 0;
            while (taken < want && s < end) {
                s += UTF8SKIP(reinterpret_cast<const U8*>(s));
                ++taken;
            }
            if (s > end) malformed_utf8(p);
            const STRLEN bytes = static_cast<STRLEN>(s - aptr);
            out.grow(bytes);
            std::memcpy(out.cur, aptr, bytes);
            out.cur += bytes;
            out.fill(pad, static_cast<STRLEN>(len - taken));
        }
    } else {
        // Characters of a UTF-8 text written as bytes (after U0).
        const char* const end = aptr + fromlen;
        const I64 chars = static_cast<I64>(utf8_chars(aptr, end));
        if (p.howlen == COUNT_STAR) len = chars + (letter == 'Z');
        I64 fill = chars;
        const I64 room = letter == 'Z' ? (len > 0 ? len - 1 : 0) : len;
        if (fill > room) fill = room;
        out.grow(static_cast<STRLEN>(fill));
        if (!uni_to_bytes(&aptr, end, reinterpret_cast<U8*>(out.cur), static_cast<size_t>(fill),
                          p.datumtype | PACK_MARKER)) {
            out.sync();
            Zarn_croak("panic: predicted utf8 length not available");
        }
        out.cur += fill;
        out.fill(pad, static_cast<STRLEN>(len - fill));
    }
    if (ZN_tainting && ZN_tainted) {
        out.sync();
        Zarn_sv_magic(p.cat, nullptr, ZARN_MAGIC_taint, nullptr, 0);
        out.reload();
    }
}

// 'b', 'B', 'h' and 'H': bit and hex strings, from the low bit of each
// character (or the hex digit it stands for).
void pack_bit_or_hex_string(Packer& p) {
    const U8 letter = letter_of(p.datumtype);
    PackOut& out = p.out;
    SV* fromstr = p.next_item();
    STRLEN fromlen;
    const char* str = SvPV(fromstr, fromlen);
    const char* const end = str + fromlen;
    const bool src_utf8 = SvUTF8(fromstr) && !IN_BYTES();
    const bool bits_letter = letter == 'B' || letter == 'b';
    I64 len = p.len;
    if (p.howlen == COUNT_STAR) len = static_cast<I64>(fromlen);
    const I64 field = bits_letter ? (len + 7) / 8 : (len + 1) / 2;
    out.grow(static_cast<STRLEN>(p.utf8 ? field * 2 : field));
    if (len > static_cast<I64>(fromlen)) len = static_cast<I64>(fromlen);
    const U32 dflags = char_mode_decode_flags();
    I64 written = 0;
    U8 bits = 0;
    I64 l = 0;
    for (; l < len && str < end; ++l) {
        UV c;
        if (src_utf8) {
            STRLEN retlen;
            if (!decode_one(str, end, dflags, c, retlen)) malformed_utf8(p);
            str += retlen;
        } else {
            c = static_cast<U8>(*str++);
        }
        if (bits_letter) {
            if (letter == 'B') {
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
            if (letter == 'H') {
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
        out.put_byte(bits, p.utf8);
        ++written;
        bits = 0;
    }
    if (bits_letter ? (l & 7) : (l & 1)) {
        if (bits_letter) {
            const unsigned shift = static_cast<unsigned>(7 - (l & 7));
            bits = letter == 'B' ? static_cast<U8>(bits << shift) : static_cast<U8>(bits >> shift);
        }
        out.put_byte(bits, p.utf8);
        ++written;
    }
    if (p.howlen != COUNT_STAR && field > written) out.fill(0, static_cast<STRLEN>(field - written));
}

// 'u': uuencoded lines.
void pack_uu(Packer& p) {
    PackOut& out = p.out;
    SV* fromstr = p.next_item();
    STRLEN fromlen;
    const char* aptr = SvPV(fromstr, fromlen);
    const bool src_utf8 = SvUTF8(fromstr) && !IN_BYTES();
    const char* const end = aptr + fromlen;
    if (src_utf8) fromlen = utf8_chars(aptr, end);
    I64 n = p.len < 3 ? 45 : p.len / 3 * 3;
    if (n > 63) {
        Zarn_ck_warner(packWARN(WARN_PACK), "Field too wide in 'u' format in pack");
        n = 63;
    }
    const STRLEN reserve =
        (fromlen + 2) / 3 * 4 + ((fromlen + static_cast<STRLEN>(n) - 1) / static_cast<STRLEN>(n)) * 2;
    out.grow(p.utf8 ? reserve * 2 : reserve);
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
        out.put_bytes(encoded, static_cast<STRLEN>(e - encoded), p.utf8);
        fromlen -= todo;
    }
}

// ================================================================ characters

// 'c' and 'C': one byte each, wrapped with a warning.
void pack_bytes_wrapped(Packer& p, IV lowest, IV highest, const char* warning) {
    I64 len = p.len;
    while (len-- > 0) {
        const IV v = SvIV(p.next_item());
        if ((v < lowest || v > highest) && Zarn_ckwarn(packWARN(WARN_PACK))) Zarn_warner(packWARN(WARN_PACK), "%s", warning);
        p.out.put_byte(static_cast<U8>(static_cast<UV>(v) & 0xff), p.utf8);
    }
}

void pack_signed_chars(Packer& p) { pack_bytes_wrapped(p, -128, 127, "Character in 'c' format wrapped in pack"); }

// 'C': octets; 'C0' writes bytes on UTF-8 output as characters.
void pack_octets(Packer& p) {
    if (p.len == 0) {
        p.utf8 = (p.symptr->flags & TF_STRING_UTF8) != 0;
        return;
    }
    pack_bytes_wrapped(p, 0, 0xff, "Character in 'C' format wrapped in pack");
}

// 'W': character numbers; one above 255 makes the output UTF-8.
void pack_chars(Packer& p) {
    I64 len = p.len;
    while (len-- > 0) {
        UV auv = SvUV(p.next_item());
        if (IN_BYTES()) auv &= 0xff;
        if (!p.utf8 && auv >= 0x100) {
            if (!SvUTF8(p.cat)) {
                upgrade_output(p);
                p.utf8 = true;
            } else {
                Zarn_ck_warner(packWARN(WARN_PACK), "Character in 'W' format wrapped in pack");
                auv &= 0xff;
            }
        }
        if (p.utf8) {
            p.out.grow(UTF8_MAXBYTES);
            p.out.cur = reinterpret_cast<char*>(
                Zarn_uvuni_to_utf8_flags(reinterpret_cast<U8*>(p.out.cur), auv, p.encode_flags));
        } else {
            p.out.put_byte(static_cast<U8>(auv), false);
        }
    }
}

// 'U': characters written as UTF-8; 'U0' makes the output UTF-8 and
// writes bytes from here on.
void pack_unicode(Packer& p) {
    if (p.len == 0) {
        if (!(p.symptr->flags & TF_STRING_UTF8)) upgrade_output(p);
        p.utf8 = false;
        return;
    }
    I64 len = p.len;
    while (len-- > 0) {
        const UV auv = SvUV(p.next_item());
        U8 buffer[UTF8_MAXBYTES + 1];
        U8* const e = Zarn_uvuni_to_utf8_flags(buffer, auv, p.encode_flags);
        p.out.put_bytes(buffer, static_cast<STRLEN>(e - buffer), p.utf8);
    }
}

// ================================================================ numbers

// The integer letters s S i I l L q Q j J n N v V.
void pack_integer(Packer& p) {
    const NumericKind nk = numeric_kind(p.datumtype);
    const bool big = is_big_endian(p.datumtype);
    I64 len = p.len;
    while (len-- > 0) {
        SV* fromstr = p.next_item();
        U8 buf[8];
        const U64 v = nk.is_signed ? static_cast<U64>(SvIV(fromstr)) : SvUV(fromstr);
        store_uint(buf, v, nk.size, big);
        p.out.put_bytes(buf, nk.size, p.utf8);
    }
}

// The floating letters f d F; a single-precision float too large for one
// becomes an infinity.
void pack_float(Packer& p) {
    const NumericKind nk = numeric_kind(p.datumtype);
    const bool big = is_big_endian(p.datumtype);
    I64 len = p.len;
    while (len-- > 0) {
        const NV anv = SvNV(p.next_item());
        U8 buf[8];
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
        p.out.put_bytes(buf, nk.size, p.utf8);
    }
}

// BER of an unsigned integer, built backwards in a 10-byte buffer.
void ber_from_uv(Packer& p, UV auv) {
    U8 buf[10];
    U8* in = buf + sizeof buf;
    do {
        *--in = static_cast<U8>((auv & 0x7f) | 0x80);
        auv >>= 7;
    } while (auv);
    buf[sizeof buf - 1] &= 0x7f;
    p.out.put_bytes(in, static_cast<STRLEN>(buf + sizeof buf - in), p.utf8);
}

// BER of a whole floating value beyond 64 bits.
void ber_from_nv(Packer& p, NV anv) {
    // Infinity needs more bytes than any number has, and NaN is no number
    // at all.
    if (!std::isfinite(anv)) {
        p.out.sync();
        Zarn_croak("Cannot compress integer in pack");
    }
    U8 buf[155];
    U8* in = buf + sizeof buf;
    anv = std::floor(anv);
    do {
        const NV next = std::floor(anv / 128);
        if (in <= buf) {
            p.out.sync();
            Zarn_croak("Cannot compress integer in pack");
        }
        *--in = static_cast<U8>(static_cast<unsigned>(anv - next * 128) | 0x80);
        anv = next;
    } while (anv > 0);
    buf[sizeof buf - 1] &= 0x7f;
    p.out.put_bytes(in, static_cast<STRLEN>(buf + sizeof buf - in), p.utf8);
}

// BER of a decimal text beyond 64 bits.
void ber_from_decimal(Packer& p, SV* fromstr) {
    STRLEN l;
    const char* from = SvPV(fromstr, l);
    SV* norm = S_is_an_int(from, l);
    if (!norm) {
        p.out.sync();
        Zarn_croak("Can only compress unsigned integers in pack");
    }
    U8* result = static_cast<U8*>(Zarn_safesysmalloc(l ? l : 1));
    U8* in = result + (l ? l : 1);
    bool done = false;
    while (!done && in > result) *--in = static_cast<U8>(S_div128(norm, &done) | 0x80);
    result[(l ? l : 1) - 1] &= 0x7F;
    p.out.put_bytes(in, static_cast<STRLEN>(result + (l ? l : 1) - in), p.utf8);
    Zarn_safesysfree(result);
    Zarn_sv_free(norm);
}

// 'w': BER compressed unsigned integers.
void pack_ber(Packer& p) {
    I64 len = p.len;
    while (len-- > 0) {
        SV* fromstr = p.next_item();
        const NV anv = SvNV(fromstr);
        if (anv < 0) {
            p.out.sync();
            Zarn_croak("Cannot compress negative numbers in pack");
        }
        if (SvIOK(fromstr) || anv < 18446744073709551616.0)
            ber_from_uv(p, SvUV(fromstr));
        else if (SvNOKp(fromstr) && !SvPOKp(fromstr))
            ber_from_nv(p, anv);
        else
            ber_from_decimal(p, fromstr);
    }
}

// ================================================================ pointers

// 'p' (count addresses) and 'P' (one): the string buffers of the items.
void pack_pointer(Packer& p) {
    I64 len = letter_of(p.datumtype) == 'P' ? 1 : p.len;
    while (len-- > 0) {
        SV* fromstr = p.next_item();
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
        store_uint(buf, static_cast<U64>(reinterpret_cast<uintptr_t>(aptr)), 8, is_big_endian(p.datumtype));
        p.out.put_bytes(buf, 8, p.utf8);
    }
}

[[noreturn]] void pack_checksum(Packer&) { Zarn_croak("'%%' may not be used in pack"); }

[[noreturn]] void pack_invalid(Packer& p) {
    p.out.sync();
    Zarn_croak("Invalid type '%c' in pack", letter_of(p.datumtype));
}

// ================================================================ the letter table

using PackHandler = void (*)(Packer&);

constexpr std::array<PackHandler, LETTER_SLOTS> make_pack_table() {
    std::array<PackHandler, LETTER_SLOTS> t{};
    t.fill(pack_invalid);
#define PACK_COLUMN(letters, base, props, pack_fn, unpack_fn) set_letters(t, letters, base, pack_fn);
    PACK_LETTER_ROWS(PACK_COLUMN)
#undef PACK_COLUMN
    return t;
}
constexpr std::array<PackHandler, LETTER_SLOTS> PACK_HANDLERS = make_pack_table();

}  // namespace

SV** S_pack_rec(SV* cat, TemplateCursor* symptr, SV** beglist, SV** endlist) {
    Packer p{cat, PackOut{cat, nullptr, nullptr}, symptr, {}, beglist, endlist, endlist - beglist, nullptr,
             (symptr->flags & TF_CHAR_MODE) != 0, 0, 0, COUNT_NONE, 0};
    p.out.reload();
    bool found = S_next_symbol(symptr);
    p.encode_flags = Zarn_ckwarn(packWARN(WARN_UTF8)) ? 0 : 0xF;
    if (symptr->depth == 0 && found && letter_of(symptr->code) == 'U') {
        marked_upgrade(cat, symptr);
        symptr->flags |= TF_STRING_UTF8;
        p.utf8 = false;
        p.out.reload();
    }
    symptr->group_offset = SvCUR(cat);

    while (found) {
        p.datumtype = symptr->code;
        p.howlen = symptr->count_kind;
        if (p.howlen == COUNT_STAR)
            p.len = std::strchr("@Xxu", letter_of(p.datumtype)) ? 0 : p.items;
        else
            p.len = symptr->count;
        reserve_output(p);
        p.lookahead = *symptr;
        found = S_next_symbol(&p.lookahead);
        if (symptr->flags & TF_SLASH) take_length_item(p, found);
        PACK_HANDLERS[letter_slot(p.datumtype)](p);
        p.out.sync();
        p.lengthcode = nullptr;
        *symptr = p.lookahead;
    }
    p.out.sync();
    return p.beglist;
}

}  // namespace pack
