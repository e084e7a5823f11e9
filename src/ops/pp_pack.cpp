// pack and unpack: the template reader, the character-mode helpers and the
// address registry both engines share, and the entry points.  The engines
// are in pp_pack_unpack.cpp and pp_pack_pack.cpp.
#include <cstring>
#include <string>

#include "ops/pp_pack_internal.h"
#include "vm/context.h"
#include "compile/cop.h"
#include "ops/doop.h"
#include "value/mg.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "value/ptr_table.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/unicode.h"
#include "value/utf8.h"
#include "base/util.h"

namespace pack {

static_assert(TF_STRING_UTF8 == FLAG_UNPACK_DO_UTF8 && TF_ONE_ITEM == FLAG_UNPACK_ONLY_ONE,
              "the public unpack flags are the reader's own");

namespace {

// ================================================================ the template reader

inline TemplateCursor new_cursor(const char* pat, const char* patend, U32 flags) {
    return TemplateCursor{pat, patend, nullptr, nullptr, 0, 0, COUNT_NONE, 0, flags, 0, nullptr};
}

inline const char* action(const TemplateCursor* c) { return (c->flags & TF_PACK) ? "pack" : "unpack"; }


// Types that accept '!'. The byte-order list below also holds '(', since a group passes its order
// on to its members.
constexpr char SHRIEK_LETTERS[] = "sSiIlLxXnNvV@.";
constexpr char ENDIAN_LETTERS[] = "sSiIlLqQjJfFdDpP(";

// strchr would find the terminator for letter 0, so that case is excluded first.
inline bool in_set(const char* set, U8 letter) { return letter && std::strchr(set, letter) != nullptr; }

// Skips a '#' comment: to just after its newline, or to the limit.
inline const char* skip_comment(const char* p, const char* limit) {
    while (p < limit && *p != '\n') ++p;
    return p < limit ? p + 1 : p;
}

// p must stand on a digit. Another digit is refused once the value reaches 214748364, so the
// largest count is 2147483639 and the multiplication cannot overflow.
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
    // p must stand just after the opening character. For "a[2])x" with ')' wanted, '[' adds ']',
    // which "]" removes again, and the next ')' empties the stack: its position is returned.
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
    // Names the innermost closer still missing, which need not be the one the caller asked for.
    Zarn_croak("No group ending character '%c' found in template", wanted.back());
}

// Declared ahead because the two functions call each other: a bracketed template is measured by
// reading its symbols.
I32 S_measure_struct(TemplateCursor* c);

}  // namespace

// Reads one item with its modifiers, count and '/' marker, and leaves the cursor after it. "n/a*"
// first gives code 'n' with count 1 and TF_SLASH set, the cursor standing at "a*". Returns false
// when only blanks, commas and comments are left.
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
            // The flag lives in the cursor, so a template with many commas warns once.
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
            // Only the bounds of the group are recorded; whoever handles the item walks them with
            // a cursor of its own. Modifiers and count after the ')' are read below like those of
            // a letter.
            c->group_first = p;
            p = S_group_end(p, limit, ')');
            c->group_last = p;
            if (c->depth >= 100) Zarn_croak("Too deeply nested ()-groups in %s", action(c));
            ++p;
        }
        // The byte order of the enclosing group, for the types that have one.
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
            // MOD_BYTEORDER is both order bits together, so equality means that '<' and '>' have
            // met. The second test adds the group's order, which rejects '<' inside a group marked
            // '>'.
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
            // The count field is not set for '*', so count_kind must be looked at before count.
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
                // The inner template is measured on a copy, so the outer cursor and flags do not
                // move. "x[a3a2]" gets the count 5.
                TemplateCursor copy = *c;
                copy.cursor = inside;
                copy.limit = close;
                c->count = S_measure_struct(&copy);
            }
        } else {
            c->count_kind = COUNT_NONE;
            // A missing count acts as 1, but stays distinguishable through count_kind.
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
            // The flag tells the engine that this item is the length of the next one. It is
            // cleared at the start of every call, so it describes the latest symbol only.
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

namespace {


// Byte size of the template between cursor and limit.
I32 S_measure_struct(TemplateCursor* c) {
    // The sum is kept in 64 bits and checked after it grows, so a 32-bit count times an item size
    // cannot wrap before the test.
    I64 total = 0;
    auto check = [c](I64 v) {
        if (v > I32_MAX) Zarn_croak("pack/unpack repeat count overflow");
        (void)c;
        return v;
    };
    while (S_next_symbol(c)) {
        if (c->count_kind == COUNT_STAR) Zarn_croak("Within []-length '*' not allowed in %s", action(c));
        const I64 len = c->count;
        // Byte order does not change a size, so it is removed before the lookup and the switch.
        const I32 code = without_byteorder(c->code);
        const U8 letter = letter_of(code);
        // The size these take depends on the data or on a position, not on the template alone.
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
            // Counting the depth here lets the nesting limit in S_next_symbol apply while
            // measuring too.
            copy.depth = c->depth + 1;
            total = check(total + len * S_measure_struct(&copy));
            break;
        }
        case 'x': case 'A': case 'Z': case 'a': total = check(total + len); break;
        // Bits round up to whole bytes, so "b9" takes 2; hex digits go two to a byte, so "h3"
        // takes 2 as well.
        case 'B': case 'b': total = check(total + (len + 7) / 8); break;
        case 'H': case 'h': total = check(total + (len + 1) / 2); break;
        // One address, whatever the count, which for this type is not a repeat.
        case 'P': total = check(total + 8); break;
        case 'X':
            if (len > total) Zarn_croak("'X' outside of string in %s", action(c));
            total -= len;
            break;
        // Moves back to a multiple of the count: from 7, "X!4" gives 4. The aligning 'x' goes
        // forward instead, from 5 to 8. A count of 0 is taken as 1, which avoids dividing by zero.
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
        // A blank counts as a symbol here, so a template that starts with a space is not taken to
        // start with 'U'.
        if (*pat != '#') return *pat;
        pat = static_cast<const char*>(std::memchr(pat, '\n', static_cast<size_t>(patend - pat)));
        if (!pat) return 0;
        ++pat;
    }
    return 0;
}

// The template begins with 'U' or holds 'U0' outside comments.
bool S_need_utf8(const char* pat, const char* patend) {
    // Stays true across leading comments and nothing else, so a plain 'U' counts only as the very
    // first symbol, while "U0" counts anywhere.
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

}  // namespace

// ================================================================ character-mode helpers

bool uni_to_bytes(const char** s, const char* end, U8* buf, size_t n, I32 datumtype) {
    const U32 flags = char_mode_decode_flags();
    const char* from = *s;
    bool bad = false;
    UV seen = 0;
    for (size_t i = 0; i < n; ++i) {
        // Too few characters: *s has not been moved, so the caller still stands where it was.
        if (from >= end) return false;
        UV val;
        STRLEN retlen;
        if (!decode_one(from, end, flags | UTF8_QUIET_CHECK, val, retlen)) {
            // An undecodable character is stepped over by the length its first byte announces, and
            // the loop goes on so that n bytes are still produced.
            retlen = UTF8SKIP(reinterpret_cast<const U8*>(from));
            bad = true;
        }
        from += retlen;
        // Collecting the bits of all values lets one test after the loop find any character above
        // 0xFF. Such a character keeps its low byte: 0x141 is stored as 0x41, with the warning.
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
        // The announced length of a cut-off last character can reach past the end.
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

// ================================================================ addresses handed out by 'p' and 'P'

// Unpack reads strings behind addresses only when pack handed them out: the
// registry maps each address to the value whose buffer it was (one counted
// reference, so the value stays alive), and an address is honoured only
// while that value's buffer is still there.
namespace {
// Null until the first address is registered, in which case every lookup fails.
PTR_TABLE* S_pointer_registry = nullptr;
}  // namespace

void register_pointer(SV* sv, const char* addr) {
    if (!addr) return;
    if (!S_pointer_registry) S_pointer_registry = Zarn_ptr_table_new();
    SV* old = static_cast<SV*>(Zarn_ptr_table_fetch(S_pointer_registry, addr));
    // Registering the same pair again must not add a second reference.
    if (old == sv) return;
    // An address reused by another value is handed over: the new value is counted and stored
    // before the old one is freed.
    Zarn_ptr_table_store(S_pointer_registry, addr, SvREFCNT_inc(sv));
    if (old) Zarn_sv_free(old);
}

SV* registered_buffer(const char* addr, STRLEN need) {
    if (!addr || !S_pointer_registry) return nullptr;
    SV* sv = static_cast<SV*>(Zarn_ptr_table_fetch(S_pointer_registry, addr));
    // If the value has since been given another buffer, the address is stale and is not honoured.
    if (!sv || SvTYPE(sv) < SVt_PV || SvPVX(sv) != addr) return nullptr;
    // The request must fit the allocated size or the current length; the second covers buffers
    // with no allocation of their own recorded.
    if (need > SvLEN(sv) && need > SvCUR(sv)) return nullptr;
    return sv;
}

}  // namespace pack

// ================================================================ entry points

using namespace pack;

extern "C" I32 Zarn_unpackstring(const char* pat, const char* patend, const char* s, const char* strend,
                                 U32 flags) {
    if (flags & TF_STRING_UTF8) {
        // Records that the caller's string was UTF-8 from the start, as opposed to one converted
        // below.
        flags |= TF_WAS_UTF8;
    } else if (S_need_utf8(pat, patend)) {
        STRLEN len = static_cast<STRLEN>(strend - s);
        U8* copy = Zarn_bytes_to_utf8(reinterpret_cast<const U8*>(s), &len);
        // The converted copy belongs to the save stack and is freed when the enclosing scope is
        // left, so s may point into it throughout the unpacking.
        Zarn_save_freepv(reinterpret_cast<char*>(copy));
        s = reinterpret_cast<const char*>(copy);
        strend = s + len;
        flags |= TF_STRING_UTF8;
    }
    // UTF-8 input is read character by character, unless the template opens with 'U', in which
    // case reading starts on the encoded bytes.
    if ((flags & TF_STRING_UTF8) && S_first_symbol(pat, patend) != 'U') flags |= TF_CHAR_MODE;
    TemplateCursor sym = new_cursor(pat, patend, flags);
    return S_unpack_rec(&sym, s, s, strend, nullptr);
}

extern "C" void Zarn_packlist(SV* cat, const char* pat, const char* patend, SV** beglist, SV** endlist) {
    TemplateCursor sym = new_cursor(pat, patend, TF_PACK);
    const U32 f = SvFLAGS(cat);
    // Anything but a plain writable string, such as a reference or a number, is first turned into
    // a string that can be appended to.
    if (!((f & SVf_POK) && !(f & (SVf_ROK | SVf_FAKE | SVf_READONLY)))) {
        STRLEN len;
        (void)Zarn_sv_pvn_force_flags(cat, &len, 0);
    }
    // Appending to a string that is already UTF-8 has to go on in characters.
    if (SvUTF8(cat) && !IN_BYTES()) sym.flags |= TF_STRING_UTF8 | TF_CHAR_MODE;
    (void)S_pack_rec(cat, &sym, beglist, endlist);
}

extern "C" OP* Zarn_pp_pack(void) {
    OP* const op = ZN_op;
    const I32 markix = pop_mark();
    // Taken as an index, so the end of the list is computed from the stack base.
    const I32 topix = static_cast<I32>(ZN_stack_sp - ZN_stack_base);
    SV* cat = ZN_curpad[op->targ];
    SV* pat = ZN_stack_base[markix + 1];
    STRLEN patlen;
    const char* pats = SvPV(pat, patlen);
    Zarn_sv_setpvn(cat, "", 0);
    // The target is reused from run to run. A flag left by an earlier result would start
    // Zarn_packlist in character mode.
    SvUTF8_off(cat);
    Zarn_packlist(cat, pats, pats + patlen, ZN_stack_base + markix + 2, ZN_stack_base + topix + 1);
    SvSETMAGIC(cat);
    // The base is read again after packing, and the result replaces the mark's whole list,
    // template included.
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
    // The operands are popped before unpacking, because the results are pushed through the global
    // stack pointer.
    ZN_stack_sp = sp;
    U32 flags = 0;
    // In scalar context the engine stops after one item.
    if (gimme == G_SCALAR) flags |= TF_ONE_ITEM;
    if (SvUTF8(right) && !IN_BYTES()) flags |= TF_STRING_UTF8;
    const I32 cnt = Zarn_unpackstring(pat, pat + llen, s, s + rlen, flags);
    // Scalar context needs exactly one value, so undef stands in when the template produced
    // nothing.
    if (!cnt && gimme == G_SCALAR) {
        sp = stack_extend(ZN_stack_sp, 1);
        *++sp = &ZN_sv_undef;
        ZN_stack_sp = sp;
    }
    return op->next;
}
