// The work behind several string operators: transliteration, join, the
// front of sprintf, vec, chop and chomp, the bitwise string operators and
// keys/values.
#include <cstring>

#include "value/av.h"
#include "vm/context.h"
#include "compile/cop.h"
#include "ops/doop.h"
#include "value/hv.h"
#include "value/sv_utf8cache.h"
#include "value/sv_recode.h"
#include "value/mg.h"
#include "base/zarn_types.h"
#include "value/sv.h"
#include "value/sv_fast.h"
#include "value/sv_conv.h"
#include "value/sv_format.h"
#include "vm/scope.h"
#include "base/util.h"
#include "value/utf8.h"
#include "value/unicode.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "vm/run.h"

namespace {

// ---------------------------------------------------------------- small value helpers

inline bool do_utf8(const SV* sv) { return SvUTF8(sv) && !IN_BYTES(); }

// String of a value without running get-magic.
inline const char* pv_nomg(SV* sv, STRLEN& len) {
    // A ready string is used as it stands. Anything else is converted with flags 0, which leaves
    // get-magic out, and a null result becomes an empty string so that callers can pass the
    // pointer on.
    if (SvPOK(sv)) {
        len = SvCUR(sv);
        return SvPVX(sv);
    }
    const char* p = Zarn_sv_2pv_flags(sv, &len, 0);
    return p ? p : "";
}

// Number flags off: the value is a string only (the UTF-8 mark stays).
inline void niok_off(SV* sv) { SvFLAGS(sv) &= ~(SVf_IOK | SVp_IOK | SVf_NOK | SVp_NOK | SVf_IVisUV); }

// A plain string value with its UTF-8 mark kept.
inline void pok_only_utf8(SV* sv) {
    // SVf_OK covers the number and reference flags along with the string flag, so POK has to be
    // set again right after. SVf_UTF8 is not in the mask and survives.
    SvFLAGS(sv) &= ~(SVf_OK | SVf_IVisUV);
    SvPOK_on(sv);
}

// Both conditions count: taint checks must be on, and something tainted must have been read by
// now. Call it after the value has been written.
inline void taint_if_tainted(SV* sv) {
    if (ZN_tainting && ZN_tainted) Zarn_sv_magic(sv, nullptr, ZARN_MAGIC_taint, nullptr, 0);
}

inline void set_empty(SV* sv) { Zarn_sv_setpvn(sv, "", 0); }

// A read-only value may still be a shared string that only needs a buffer
// of its own.
inline void check_modifiable(SV* sv) {
    if (SvREADONLY(sv)) {
        Zarn_sv_force_normal_flags(sv, 0);
        // Still read-only after getting its own buffer means a real constant, so the operator dies
        // before changing anything.
        if (SvREADONLY(sv)) Zarn_croak("%s", ZN_no_modify);
    }
}

// Decoder flags of the translators: malformations pass silently unless
// UTF-8 warnings are on.
inline U32 lenient_decode_flags() { return Zarn_ckwarn(packWARN(WARN_UTF8)) ? 0 : UTF8_ACCEPT_ANY; }

// Decodes one character, always moving forward by at least one byte.
inline UV decode_char(const U8* s, const U8* send, STRLEN& len, U32 flags) {
    const UV c = Zarn_utf8n_to_uvuni(s, static_cast<STRLEN>(send - s), &len, flags);
    // A length of 0, the bad-length marker or a length past the end cannot be used to advance. The
    // lead byte's nominal length is taken instead and cut at the end: a three-byte lead with two
    // bytes left gives 2. Loops that add len therefore finish exactly at send.
    if (len == 0 || len == UTF8_BAD_LENGTH || len > static_cast<STRLEN>(send - s)) {
        len = UTF8SKIP(s);
        if (len > static_cast<STRLEN>(send - s)) len = static_cast<STRLEN>(send - s);
    }
    return c;
}

// ---------------------------------------------------------------- transliteration: byte tables

// An output area: the input itself (translating in place) or a new block
// twice the input's size plus one (when the result can grow).
struct TransOut {
    U8* start;
    U8* d;
    U8* end;   // in place: the read position bounds the writes
    // True when start is a separate block, which trans_finish_utf8 then hands over to the value.
    bool fresh;
};

// The extra byte is for the closing NUL and is not counted in end. Without grows, output and input
// are the same memory, so each write has to stay behind the reader.
inline TransOut trans_output(U8* s, STRLEN len, bool grows) {
    if (grows) {
        U8* p = static_cast<U8*>(Zarn_safesysmalloc(len * 2 + 1));
        return TransOut{p, p, p + len * 2, true};
    }
    return TransOut{s, s, s + len, false};
}

// Writes a character; in place it must not pass the read position.
inline void put_char(TransOut& o, UV c, const U8* read_pos, const char* who, int line) {
    // Callers step past the source character first, so read_pos is the end of the character being
    // replaced. Replacing a one-byte "a" with U+00E9 at the start would need two bytes where only
    // one has been read, and panics rather than overwrite unread input.
    if (!o.fresh && o.d + UNISKIP(c) > read_pos) Zarn_croak("panic: %s line %d", who, line);
    o.d = Zarn_uvuni_to_utf8_flags(o.d, c, 0xF);
}
inline void put_bytes(TransOut& o, const U8* s, STRLEN n) {
    // memmove and not memcpy: in place, source and destination overlap as soon as an earlier
    // replacement was shorter than its original.
    std::memmove(o.d, s, n);
    o.d += n;
}

// Gives the value its translated UTF-8 string.
void trans_finish_utf8(SV* sv, TransOut& o) {
    *o.d = '\0';
    if (o.fresh) {
        // The value takes over the block, so it must not be freed here. The flag promises a NUL
        // just after the counted length, which is why it is written first.
        Zarn_sv_usepvn_flags(sv, reinterpret_cast<char*>(o.start), static_cast<STRLEN>(o.d - o.start),
                             SV_HAS_TRAILING_NUL);
    } else {
        SvCUR(sv) = static_cast<STRLEN>(o.d - o.start);
    }
    SvUTF8_on(sv);
    SvSETMAGIC(sv);
}

// The table belongs to the running op and is indexed by byte value. An entry of 0 or more is the
// replacement, -1 means no match and -2 means delete. The name and line passed in only serve the
// panic message.
const I16* byte_table(const char* who, int line) {
    const I16* tbl = reinterpret_cast<const I16*>(cPVOPx(ZN_op)->pv);
    if (!tbl) Zarn_croak("panic: %s line %d", who, line);
    return tbl;
}

// One-for-one replacement without squeezing or deleting. Any negative entry leaves the character
// alone, and a character mapped to itself still counts as a match. Returns the number of matches.
I32 S_do_trans_simple(SV* sv) {
    const I16* tbl = byte_table("do_trans_simple", __LINE__);
    STRLEN len;
    U8* s = reinterpret_cast<U8*>(Zarn_sv_pvn_force_flags(sv, &len, 0));
    U8* const send = s + len;
    I32 matches = 0;
    // In a byte string each replacement is exactly one byte, so the buffer is rewritten where it
    // is and the length never changes.
    if (!SvUTF8(sv)) {
        for (; s < send; ++s) {
            const I16 ch = tbl[*s];
            if (ch >= 0) {
                ++matches;
                *s = static_cast<U8>(ch);
            }
        }
        SvSETMAGIC(sv);
        return matches;
    }
    const U32 dflags = lenient_decode_flags();
    TransOut o = trans_output(s, len, (ZN_op->op_private & OPpTRANS_GROWS) != 0);
    while (s < send) {
        STRLEN ulen;
        const UV c = decode_char(s, send, ulen, dflags);
        I16 ch;
        // The range test must come first because only 256 entries can be indexed by character
        // here; characters from U+0100 up are copied unchanged.
        if (c < 0x100 && (ch = tbl[c]) >= 0) {
            ++matches;
            // Advance before writing, because put_char takes s as the limit for writes in place.
            s += ulen;
            put_char(o, static_cast<UV>(ch), s, "do_trans_simple", __LINE__);
        } else {
            put_bytes(o, s, ulen);
            s += ulen;
        }
    }
    trans_finish_utf8(sv, o);
    return matches;
}

// Counts without changing the value, so it neither forces a private buffer nor runs set-magic.
I32 S_do_trans_count(SV* sv) {
    const I16* tbl = byte_table("do_trans_count", __LINE__);
    STRLEN len;
    const U8* s = reinterpret_cast<const U8*>(SvPV_flags(sv, len, 0));
    const U8* const send = s + len;
    I32 matches = 0;
    if (!SvUTF8(sv)) {
        for (; s < send; ++s)
            if (tbl[*s] >= 0) ++matches;
        return matches;
    }
    const bool complement = (ZN_op->op_private & OPpTRANS_COMPLEMENT) != 0;
    const U32 dflags = lenient_decode_flags();
    while (s < send) {
        STRLEN ulen;
        const UV c = decode_char(s, send, ulen, dflags);
        // The table says nothing about characters above 0xFF. They lie outside the listed
        // characters, so they match only when the list is complemented.
        if (c < 0x100) {
            if (tbl[c] >= 0) ++matches;
        } else if (complement) {
            ++matches;
        }
        s += ulen;
    }
    return matches;
}

// Handles squeezing, deletion and complemented lists. Byte strings are compacted in place, since
// the output can only be as long as the input or shorter; UTF-8 strings go through a TransOut and
// may need a new block.
I32 S_do_trans_complex(SV* sv) {
    const I16* tbl = byte_table("do_trans_complex", __LINE__);
    const U8 priv = ZN_op->op_private;
    const bool squash = (priv & OPpTRANS_SQUASH) != 0;
    STRLEN len;
    U8* s = reinterpret_cast<U8*>(Zarn_sv_pvn_force_flags(sv, &len, 0));
    U8* const send = s + len;
    I32 matches = 0;
    if (!SvUTF8(sv)) {
        U8* const dstart = s;
        U8* d = s;
        const U8* p = nullptr;  // the last byte written by a translation
        for (; s < send; ++s) {
            const I16 ch = tbl[*s];
            if (ch >= 0) {
                ++matches;
                *d = static_cast<U8>(ch);
                // The byte is already stored at d, and this decides whether to keep it. It is
                // dropped only if squeezing is on, the byte just before d came from a translation
                // and both are equal. With a and b both mapped to x, "aab" becomes "x" with 3
                // matches, while "a?b" becomes "x?x" because the copied "?" breaks the run.
                if (!squash || p != d - 1 || *p != *d) p = d++;
            } else if (ch == -1) {
                *d++ = *s;
            } else if (ch == -2) {
                ++matches;
            }
        }
        *d = '\0';
        // Deleted and squeezed bytes leave d behind s, so the length has to be set from what was
        // written.
        SvCUR(sv) = static_cast<STRLEN>(d - dstart);
        SvSETMAGIC(sv);
        return matches;
    }
    const bool complement = (priv & OPpTRANS_COMPLEMENT) != 0;
    const bool del = (priv & OPpTRANS_DELETE) != 0;
    // For a complemented list without deletion, slot 0x100 holds how many replacements follow for
    // characters from U+0100 up. In the other cases the slot is not read.
    const I32 extra_count = (complement && !del) ? tbl[0x100] : 0;
    const U32 dflags = lenient_decode_flags();
    TransOut o = trans_output(s, len, (priv & OPpTRANS_GROWS) != 0);
    // All bits set, so it differs from every replacement taken from the 16-bit table.
    constexpr UV NO_PREVIOUS = ~UV(0);
    UV previous = NO_PREVIOUS;  // last character written by a translation
    while (s < send) {
        STRLEN ulen;
        const UV c = decode_char(s, send, ulen, dflags);
        // With no extra replacements, the lookup further down would read the count in slot 0x100
        // as if it were a character. This case has to be settled before it.
        if (c >= 0x100 && complement && !del && extra_count == 0) {
            // Translated to itself: counted and squeezed like any translation.
            ++matches;
            if (!squash || previous != c) put_bytes(o, s, ulen);
            // Set even when the repeat was not written, so that a run of any length shrinks to one
            // character.
            previous = c;
            s += ulen;
            continue;
        }
        I32 ch;
        if (c < 0x100) {
            ch = tbl[c];
        } else if (!complement) {
            ch = -1;
        } else if (del) {
            ch = -2;
        } else {
            const UV off = c - 0x100;
            // The last replacement is repeated for all characters beyond the list. With
            // extra_count 2, U+0100 uses tbl[0x101], U+0101 uses tbl[0x102], and U+0102 and above
            // use tbl[0x102] again.
            ch = off < static_cast<UV>(extra_count) ? tbl[0x101 + off] : tbl[0x100 + extra_count];
        }
        if (ch >= 0) {
            ++matches;
            s += ulen;
            if (!squash || previous != static_cast<UV>(ch))
                put_char(o, static_cast<UV>(ch), s, "do_trans_complex", __LINE__);
            previous = static_cast<UV>(ch);
        } else if (ch == -2) {
            ++matches;
            s += ulen;
            previous = NO_PREVIOUS;
        } else {
            put_bytes(o, s, ulen);
            s += ulen;
            // An untouched character ends a run: equal translations on either side of it are both
            // kept.
            previous = NO_PREVIOUS;
        }
    }
    trans_finish_utf8(sv, o);
    return matches;
}

// ---------------------------------------------------------------- transliteration: mapping tables

struct SwashInfo {
    SV* swash;
    // Lookup results below none are replacement characters; none itself means that the character
    // is not in the search list.
    UV none;
    // Always none + 1: the character matched but has no replacement of its own, so it gets the
    // final character if there is one.
    UV extra;
    // Meaningful only when has_final is set, because 0 is itself a possible character.
    UV final_char;
    bool has_final;
};

// Reads the mapping from the running op, which must carry an SV here and not a byte table. The
// swash is borrowed: no reference is taken, so the result must not outlive the op.
SwashInfo swash_info() {
    SwashInfo w{};
    w.swash = cSVOPx(ZN_op)->sv;
    HV* hv = SvROK(w.swash) ? SvRV(w.swash) : nullptr;
    // Stands when the hash has no NONE entry; extra then becomes 0x80000000.
    w.none = 0x7fffffff;
    if (hv && SvTYPE(hv) == SVt_PVHV) {
        if (SV** svp = hv_fetch(hv, "NONE", 4, false)) w.none = SvUV(*svp);
        if (SV** svp = hv_fetch(hv, "FINAL", 5, false)) {
            w.final_char = SvUV(*svp);
            w.has_final = true;
        }
    }
    w.extra = w.none + 1;
    return w;
}

// The target's characters as UTF-8: the value's own buffer, or a temporary
// upgraded copy for a byte string holding bytes of 128 and above.
struct Utf8Source {
    // Points into the value's own buffer or into copy, so it is valid only while neither of them
    // is replaced.
    U8* s;
    STRLEN len;
    // Whoever hands the copy to a value must set this to null, or the destructor frees memory that
    // the value now owns. Passing the struct by value would free it twice, hence the references.
    U8* copy;  // owned temporary copy, or null
    ~Utf8Source() {
        if (copy) Zarn_safesysfree(copy);
    }
};

// With writable set, the value gets a private string buffer that the translators may overwrite;
// without it the caller must only read through s.
void utf8_source(SV* sv, Utf8Source& src, bool writable) {
    STRLEN len;
    U8* s = writable ? reinterpret_cast<U8*>(Zarn_sv_pvn_force_flags(sv, &len, 0))
                     : reinterpret_cast<U8*>(const_cast<char*>(SvPV_flags(sv, len, 0)));
    src.copy = nullptr;
    // Pure ASCII reads the same in both encodings and needs no copy. A byte string holding just
    // 0xE9 does: it becomes the two bytes C3 A9, and len is updated to 2.
    if (!SvUTF8(sv) && !Zarn_is_ascii_string(s, len)) {
        src.copy = Zarn_bytes_to_utf8(s, &len);
        s = src.copy;
    }
    src.s = s;
    src.len = len;
}

// Output of a mapping-table translation: in place, or a growing block.
struct MapOut {
    U8* start;
    U8* d;
    U8* end;
    // How much a fresh block grows at a time; 0 in place, where nothing may grow.
    STRLEN step;
    bool fresh;
    // Room for one more character in a growing block.
    void room() {
        if (d + UTF8_MAXBYTES > end) {
            // The reallocation may move the block, so the write position is kept as an offset and
            // rebuilt afterwards. One step is at least UTF8_MAXBYTES, so a single growth always
            // makes enough room. The allocation is one byte larger than end shows, for the closing
            // NUL.
            const STRLEN used = static_cast<STRLEN>(d - start);
            const STRLEN size = static_cast<STRLEN>(end - start) + step;
            start = static_cast<U8*>(Zarn_safesysrealloc(start, size + 1));
            d = start + used;
            end = start + size;
        }
    }
};

inline MapOut map_output(U8* s, STRLEN len, bool grows) {
    if (grows) {
        // Three output bytes for each input byte: as long as no replacement is longer than three
        // bytes, the block never has to be reallocated.
        const STRLEN size = len * 3 + UTF8_MAXBYTES;
        U8* p = static_cast<U8*>(Zarn_safesysmalloc(size + 1));
        return MapOut{p, p, p + size, len + UTF8_MAXBYTES, true};
    }
    return MapOut{s, s, s + len, 0, false};
}

inline void map_put(MapOut& o, UV c, const U8* read_pos, const char* who, int line) {
    if (o.fresh) {
        o.room();
    } else if (o.d + UNISKIP(c) > read_pos) {
        Zarn_croak("panic: %s line %d", who, line);
    }
    o.d = Zarn_uvuni_to_utf8_flags(o.d, c, 0xF);
}
inline void map_copy(MapOut& o, const U8* s, STRLEN n) {
    // Needs no check in place: the n bytes are copied from the read position to the same place or
    // an earlier one. In a fresh block, space for one more character of full length stays free
    // afterwards.
    if (o.fresh && o.d + n + UTF8_MAXBYTES > o.end) {
        const STRLEN used = static_cast<STRLEN>(o.d - o.start);
        const STRLEN size = static_cast<STRLEN>(o.end - o.start) + o.step + n;
        o.start = static_cast<U8*>(Zarn_safesysrealloc(o.start, size + 1));
        o.d = o.start + used;
        o.end = o.start + size;
    }
    std::memmove(o.d, s, n);
    o.d += n;
}

// Goes by the lead byte alone, without decoding. The cut at send keeps a truncated last character
// from carrying the loop, or a copy, past the buffer.
inline STRLEN char_skip(const U8* s, const U8* send) {
    STRLEN n = UTF8SKIP(s);
    const STRLEN left = static_cast<STRLEN>(send - s);
    return n > left ? left : n;
}

void map_finish(SV* sv, MapOut& o, Utf8Source& src) {
    *o.d = '\0';
    const STRLEN n = static_cast<STRLEN>(o.d - o.start);
    // Three owners are possible. A fresh block goes to the value, and any upgraded copy was only
    // input and is freed by its destructor. Without a fresh block, the result lies either in the
    // copy, which then replaces the value's buffer, or in the value's buffer itself, where only
    // the length changes.
    if (o.fresh) {
        Zarn_sv_usepvn_flags(sv, reinterpret_cast<char*>(o.start), n, SV_HAS_TRAILING_NUL);
    } else if (src.copy) {
        Zarn_sv_usepvn_flags(sv, reinterpret_cast<char*>(src.copy), n, SV_HAS_TRAILING_NUL);
        // Ownership has passed to the value, so the destructor must find nothing to free.
        src.copy = nullptr;
    } else {
        SvCUR(sv) = n;
    }
    SvUTF8_on(sv);
    SvSETMAGIC(sv);
}

// Both a mapped character and one that matched without a replacement count. The value is only
// read; an upgraded copy lives until the return.
I32 S_do_trans_count_utf8(SV* sv) {
    const SwashInfo w = swash_info();
    Utf8Source src;
    utf8_source(sv, src, false);
    const U8* s = src.s;
    const U8* const send = s + src.len;
    I32 matches = 0;
    while (s < send) {
        const UV uv = Zarn_swash_fetch(w.swash, s, true);
        if (uv < w.none || uv == w.extra) ++matches;
        s += char_skip(s, send);
    }
    return matches;
}

// Mapping-table counterpart of S_do_trans_simple. A lookup result above extra drops the character
// without counting it.
I32 S_do_trans_simple_utf8(SV* sv) {
    const SwashInfo w = swash_info();
    Utf8Source src;
    utf8_source(sv, src, true);
    U8* s = src.s;
    U8* const send = s + src.len;
    MapOut o = map_output(s, src.len, (ZN_op->op_private & OPpTRANS_GROWS) != 0);
    I32 matches = 0;
    while (s < send) {
        const UV uv = Zarn_swash_fetch(w.swash, s, true);
        // Measured while s still points at the character. After that the order differs by case:
        // map_copy reads from s and must run before the advance, map_put uses s as its write limit
        // and must run after it.
        const STRLEN n = char_skip(s, send);
        if (uv < w.none) {
            ++matches;
            s += n;
            map_put(o, uv, s, "do_trans_simple_utf8", __LINE__);
        } else if (uv == w.none || (uv == w.extra && !w.has_final)) {
            map_copy(o, s, n);
            s += n;
            if (uv == w.extra) ++matches;
        } else if (uv == w.extra) {
            ++matches;
            s += n;
            map_put(o, w.final_char, s, "do_trans_simple_utf8", __LINE__);
        } else {
            s += n;
        }
    }
    map_finish(sv, o, src);
    return matches;
}

// Same mapping as S_do_trans_simple_utf8, with squeezing and deletion added. previous holds the
// last character a match produced, and an unmatched character resets it.
I32 S_do_trans_complex_utf8(SV* sv) {
    const SwashInfo w = swash_info();
    const U8 priv = ZN_op->op_private;
    const bool squash = (priv & OPpTRANS_SQUASH) != 0;
    const bool del = (priv & OPpTRANS_DELETE) != 0;
    Utf8Source src;
    utf8_source(sv, src, true);
    U8* s = src.s;
    U8* const send = s + src.len;
    MapOut o = map_output(s, src.len, (priv & OPpTRANS_GROWS) != 0);
    I32 matches = 0;
    constexpr UV NO_PREVIOUS = ~UV(0);
    UV previous = NO_PREVIOUS;
    while (s < send) {
        const UV uv = Zarn_swash_fetch(w.swash, s, true);
        const STRLEN n = char_skip(s, send);
        if (uv < w.none) {
            ++matches;
            s += n;
            if (!squash || uv != previous) map_put(o, uv, s, "do_trans_complex_utf8", __LINE__);
            // Also updated when the character was squeezed away, so the rest of the run is
            // compared with the same character.
            previous = uv;
        } else if (uv == w.none) {
            map_copy(o, s, n);
            s += n;
            previous = NO_PREVIOUS;
        } else if (uv == w.extra && !del) {
            ++matches;
            if (w.has_final) {
                s += n;
                if (!squash || w.final_char != previous)
                    map_put(o, w.final_char, s, "do_trans_complex_utf8", __LINE__);
                previous = w.final_char;
            } else {
                // No final character: copied unchanged, but squeezed.
                STRLEN clen;
                // The lookup result says only that the character matched, not which one it is, so
                // it has to be decoded to compare it with previous.
                const UV c = decode_char(s, send, clen, UTF8_ACCEPT_ANY);
                if (!squash || c != previous) map_copy(o, s, clen);
                previous = c;
                s += clen;
            }
        } else {
            // Reached by matches without a replacement when deleting, and by results above extra:
            // counted, but nothing is written.
            ++matches;
            s += n;
        }
    }
    map_finish(sv, o, src);
    return matches;
}

}  // namespace

// Runs the current op's transliteration on sv and returns the number of matches. The op's private
// flags select both the kind of table and the function that does the work.
extern "C" I32 Zarn_do_trans(SV* sv) {
    const U8 priv = ZN_op->op_private;
    const bool identical = (priv & OPpTRANS_IDENTICAL) != 0;
    const bool mapping = (priv & (OPpTRANS_FROM_UTF | OPpTRANS_TO_UTF)) != 0;
    // A list that maps to itself only counts, so it may run on a constant. In the other cases the
    // test comes before the empty-string return, so a read-only value dies even when it is empty.
    if (!identical) check_modifiable(sv);
    STRLEN len;
    (void)SvPV(sv, len);
    if (!len) return 0;
    if (!identical) {
        if (!SvPOKp(sv)) (void)Zarn_sv_pvn_force_flags(sv, &len, 0);
        // The text is about to change, so a number cached beside it would be stale: "12" with a
        // cached 12 must not still read as 12 once its digits are replaced.
        pok_only_utf8(sv);
    }
    // The two UTF bits say which table form is in use and are removed here. What remains picks the
    // algorithm: nothing set means plain replacement, identical with or without complement means
    // counting, and everything else takes the complex path.
    const U8 kind = priv & 0xaf & ~(OPpTRANS_FROM_UTF | OPpTRANS_TO_UTF);
    if (kind == 0) return mapping ? S_do_trans_simple_utf8(sv) : S_do_trans_simple(sv);
    if (kind == OPpTRANS_IDENTICAL || kind == (OPpTRANS_IDENTICAL | OPpTRANS_COMPLEMENT))
        return mapping ? S_do_trans_count_utf8(sv) : S_do_trans_count(sv);
    return mapping ? S_do_trans_complex_utf8(sv) : S_do_trans_complex(sv);
}

// ================================================================ join and sprintf

namespace {

// An integer that only a mortal holds and that has no text yet: its
// digits go straight into the result, without giving it a string that
// would go with it at the statement's end.
inline bool is_passing_integer(SV* item) {
    constexpr U32 kinds = SVf_IOK | SVp_IOK | SVf_NOK | SVp_NOK | SVf_POK | SVp_POK | SVf_ROK;
    // The integer flags must be the only value flags set. A float, string or reference needs the
    // general conversion, and a second reference would mean that a cached string could still be of
    // use.
    const U32 flags = SvFLAGS(item);
    return (flags & SVs_TEMP) && !(flags & SVs_MAGIC_MASK) && (flags & kinds) == (SVf_IOK | SVp_IOK) &&
           SvREFCNT(item) == 1 && !SvAMAGIC(item);
}

// Decimal digits of the integer at the end of buf (of 24 bytes); returns
// where they start.
char* integer_digits(SV* item, char* buf_end) {
    // Written backwards from the end without a closing NUL, so callers take the length as end
    // minus start. 24 bytes are enough for 64 bits: at most 20 digits, or a sign and 19 digits.
    char* p = buf_end;
    const bool negative = !SvIsUV(item) && SvIVX(item) < 0;
    // The negation is done unsigned because the most negative integer has no positive counterpart
    // in the signed type.
    UV u = SvIsUV(item) ? SvUVX(item) : negative ? UV(0) - static_cast<UV>(SvIVX(item)) : static_cast<UV>(SvIVX(item));
    // The test sits at the end so that 0 still produces one digit.
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (negative) *--p = '-';
    return p;
}

// A value whose own bytes can be appended as they are: a byte string
// without get-magic that is not the result itself.
inline bool plain_join_bytes(SV* value, SV* result) {
    return value != result && (SvFLAGS(value) & (SVf_POK | SVf_UTF8 | SVs_GMG)) == SVf_POK;
}

// Appends a plain byte string to a byte result, in place when its buffer
// (sized for the whole result up front) has the room.
inline void append_join_bytes(SV* result, SV* value) {
    const STRLEN cur = SvCUR(result), n = SvCUR(value);
    constexpr U32 watched = SVf_UTF8 | SVf_OOK | SV_CHECK_THINKFIRST_MASK;
    // The comparison is strict to leave a byte for the NUL: with a buffer of 10 and 4 used, at
    // most 5 bytes fit. A result that has become UTF-8, is shared or has an offset buffer goes
    // through the general append, and so does tainted data, which this path would not mark.
    if (SvPOK(result) && !(SvFLAGS(result) & watched) && SvLEN(result) > cur && n < SvLEN(result) - cur &&
        !(ZN_tainting && ZN_tainted)) {
        char* d = SvPVX(result) + cur;
        std::memcpy(d, SvPVX(value), n);
        d[n] = '\0';
        SvCUR(result) = cur + n;
    } else {
        Zarn_sv_catsv_flags(result, value, 0);
    }
}

}  // namespace

// Joins mark[1] through sp[0] into sv; mark[0] is not an item. A first pass may size the buffer
// and a second one appends. The size is only an estimate, because the general append can still
// grow the buffer.
extern "C" void Zarn_do_join(SV* sv, SV* delim, SV** mark, SV** sp) {
    const SSize_t items = sp - mark;
    STRLEN delimlen;
    (void)SvPV(delim, delimlen);
    if (SvTYPE(sv) < SVt_PV) Zarn_sv_upgrade(sv, SVt_PV);
    STRLEN len = items > 0 ? delimlen * static_cast<STRLEN>(items - 1) : 0;
    char digits[24];
    char* const digits_end = digits + sizeof digits;
    // Measuring all the items is worth it only when the buffer cannot hold even the delimiters
    // plus one byte for each item.
    if (SvLEN(sv) < len + static_cast<STRLEN>(items)) {
        for (SSize_t i = 1; i <= items; ++i) {
            SV* item = mark[i];
            if (item && is_passing_integer(item)) {
                len += static_cast<STRLEN>(digits_end - integer_digits(item, digits_end));
            } else if (item && SvOK(item) && !SvGMAGICAL(item) && !SvAMAGIC(item)) {
                STRLEN l;
                (void)SvPV_flags(item, l, 0);
                len += l;
            }
        }
        Zarn_sv_grow(sv, len + 1);
    }
    set_empty(sv);
    // The result starts as a byte string. An item or delimiter in UTF-8 takes the general append,
    // and from then on append_join_bytes sees the mark and takes it too.
    SvUTF8_off(sv);
    if (ZN_tainting && SvMAGICAL(sv)) Zarn_sv_untaint(sv);
    const bool plain_delim = plain_join_bytes(delim, sv);
    for (SSize_t i = 1; i <= items; ++i) {
        // Written before the item is looked at, so null and undefined items still get their
        // delimiter.
        if (i > 1 && delimlen) {
            if (plain_delim)
                append_join_bytes(sv, delim);
            else
                Zarn_sv_catsv_flags(sv, delim, 0);
        }
        SV* item = mark[i];
        if (!item) continue;
        if (is_passing_integer(item)) {
            const char* from = integer_digits(item, digits_end);
            Zarn_sv_catpvn_flags(sv, from, static_cast<STRLEN>(digits_end - from), 0);
        } else if (plain_join_bytes(item, sv)) {
            append_join_bytes(sv, item);
        } else {
            Zarn_sv_catsv_flags(sv, item, 0);
        }
    }
    SvSETMAGIC(sv);
}

// sarg[0] is the format and len counts it, so the arguments start at sarg + 1 and there are len -
// 1 of them.
extern "C" void Zarn_do_sprintf(SV* sv, I32 len, SV** sarg) {
    STRLEN patlen;
    const char* pat = SvPV(*sarg, patlen);
    bool do_taint = false;
    SvUTF8_off(sv);
    // The result takes the format's encoding before any text is produced.
    if (do_utf8(*sarg)) SvUTF8_on(sv);
    Zarn_sv_vsetpvfn(sv, pat, patlen, nullptr, sarg + 1, len - 1, &do_taint);
    SvSETMAGIC(sv);
    // A tainted value read while formatting (by any conversion, ZN_tainted)
    // taints the result, as the locale does.
    if (ZN_tainting && (do_taint || ZN_tainted)) Zarn_sv_magic(sv, nullptr, ZARN_MAGIC_taint, nullptr, 0);
}

// ================================================================ vec

namespace {

// A power of two shares no bit with the number below it: 8 & 7 is 0, while 6 & 5 is 4 and is
// refused. There is no upper bound here, so callers have to handle sizes above 64 themselves.
inline bool valid_vec_size(I64 size) { return size >= 1 && (size & (size - 1)) == 0; }

void warn_vec64() {
    Zarn_ck_warner(packWARN(WARN_PORTABLE), "Bit vector size > 32 non-portable");
}

}  // namespace

// Reads element number offset of size bits. Anything beyond the end of the string reads as zero
// bits, and a negative offset gives 0 even before the size is checked.
extern "C" UV Zarn_do_vecget(SV* sv, I32 offset, I32 size) {
    STRLEN srclen;
    const char* p = SvPV(sv, srclen);
    if (offset < 0) return 0;
    if (!valid_vec_size(size)) Zarn_croak("Illegal number of bits in vec");
    if (SvUTF8(sv)) {
        (void)Zarn_sv_utf8_downgrade(sv, true);
        // The downgrade may rewrite the buffer and shorten it, so both pointer and length are
        // fetched again.
        p = SvPVX(sv);
        srclen = SvCUR(sv);
    }
    const U8* s = reinterpret_cast<const U8*>(p);
    if (size == 64) warn_vec64();
    if (size < 8) {
        // Small elements are packed from the low bits of each byte upward. Offset 5 with size 2 is
        // bit 10 of the string: index 5 / 4 = 1 and shift 5 * 2 % 8 = 2, so bits 2 and 3 of the
        // second byte.
        const UV index = static_cast<UV>(offset) / static_cast<UV>(8 / size);
        const unsigned bitoffs = static_cast<unsigned>((static_cast<UV>(offset) % 8) * size % 8);
        if (index >= srclen) return 0;
        return (s[index] >> bitoffs) & ((1u << size) - 1);
    }
    if (size > 64) return 0;
    const STRLEN bytes = static_cast<STRLEN>(size / 8);
    const UV start = static_cast<UV>(offset) * bytes;
    UV value = 0;
    for (STRLEN i = 0; i < bytes; ++i) {
        const UV at = start + i;
        // Most significant byte first, with missing bytes taken as zero. Offset 1 with size 16 on
        // "abc" starts at byte 2 and gives 0x6300: the "c", then nothing.
        value = (bytes > 1 ? value << 8 : 0) | (at < srclen ? s[at] : 0);
    }
    return value;
}

// Stores the value assigned to a vec expression. sv is the proxy: its target is the string,
// xlv_targoff the element number and xlv_targlen the element size in bits. Without a target there
// is nothing to do.
extern "C" void Zarn_do_vecset(SV* sv) {
    SV* targ = LvTARG(sv);
    if (!targ) return;
    STRLEN targlen;
    char* p = Zarn_sv_pvn_force_flags(targ, &targlen, SV_GMAGIC);
    if (SvUTF8(targ)) {
        (void)Zarn_sv_utf8_downgrade(targ, true);
        p = SvPVX(targ);
        targlen = SvCUR(targ);
    }
    // From here on the target is a plain byte string; old number values and the UTF-8 mark would
    // not fit the bytes about to be written.
    SvFLAGS(targ) &= ~(SVf_OK | SVf_IVisUV | SVf_UTF8);
    SvPOK_on(targ);
    const UV value = SvUV(sv);
    const IV offset = static_cast<IV>(SvLVBODY(sv)->xlv_targoff);
    IV size = static_cast<IV>(SvLVBODY(sv)->xlv_targlen);
    if (offset < 0) Zarn_croak("Negative offset to vec in lvalue context");
    if (!valid_vec_size(size)) Zarn_croak("Illegal number of bits in vec");
    if (size > (IV(1) << 30)) size = IV(1) << 30;
    // Positions in 64 bits: an offset and a size that both fit cannot wrap.
    UV index;
    unsigned bitoffs = 0;
    if (size < 8) {
        index = static_cast<UV>(offset) / static_cast<UV>(8 / size);
        bitoffs = static_cast<unsigned>((static_cast<UV>(offset) % 8) * static_cast<UV>(size) % 8);
    } else {
        const UV bytes = static_cast<UV>(size / 8);
        // Keeps index within a quarter of the unsigned range, so that adding the element's size
        // and the NUL below cannot wrap around to a small allocation.
        if (static_cast<UV>(offset) > (UV_MAX >> 2) / bytes) Zarn_croak("%s", ZN_memory_wrap);
        index = static_cast<UV>(offset) * bytes;
    }
    // The byte count the string must have, rounded up. Offset 5 with size 2 gives 1 + (2 + 2 + 7)
    // / 8 = 2; offset 1 with size 16 gives 2 + (0 + 16 + 7) / 8 = 4.
    const UV needed = index + (bitoffs + static_cast<UV>(size) + 7) / 8;
    U8* s = reinterpret_cast<U8*>(p);
    if (needed > targlen) {
        s = reinterpret_cast<U8*>(Zarn_sv_grow(targ, static_cast<STRLEN>(needed + 1)));
        // Clears the gap between the old end and the element as well as the closing NUL, since
        // grown memory holds arbitrary bytes.
        std::memset(s + targlen, 0, static_cast<size_t>(needed + 1 - targlen));
        SvCUR(targ) = static_cast<STRLEN>(needed);
    }
    if (size == 64) warn_vec64();
    if (size < 8) {
        const unsigned mask = (1u << size) - 1;
        // Only the element's own bits change. The value is cut to its size, so storing 7 in a
        // 2-bit element stores 3.
        s[index] = static_cast<U8>((s[index] & ~(mask << bitoffs)) | ((value & mask) << bitoffs));
    } else if (size <= 64) {
        const unsigned bytes = static_cast<unsigned>(size / 8);
        // The highest byte goes first, matching Zarn_do_vecget: 0x1234 in 16 bits is stored as 12
        // 34.
        for (unsigned i = 0; i < bytes; ++i)
            s[index + i] = static_cast<U8>(value >> (8 * (bytes - 1 - i)));
    }
    // A string written from tainted data is tainted.
    taint_if_tainted(targ);
    SvSETMAGIC(targ);
}

// ================================================================ chop and chomp

namespace {

// Highest index of an array, asking the magic of a tied one.
inline SSize_t array_top(AV* av) {
    return SvRMAGICAL(av) ? static_cast<SSize_t>(Zarn_mg_size(av)) : AvFILLp(av);
}

// Prepares a scalar for chop or chomp; returns its string.
char* chop_prepare(SV* sv, STRLEN& len) {
    // The order matters: a constant must die before recoding touches it, and recoding may replace
    // the string, so the pointer is fetched only afterwards.
    check_modifiable(sv);
    if (ZN_encoding && !SvUTF8(sv)) (void)Zarn_sv_recode_to_utf8(sv, ZN_encoding);
    char* s = SvPV(sv, len);
    // A number or reference with a non-empty text becomes a real string here, because the callers
    // write into the returned buffer.
    if (len && !SvPOK(sv)) s = Zarn_sv_pvn_force_flags(sv, &len, 0);
    return s;
}

}  // namespace

// Removes the last character of sv and leaves it in astr. Arrays and hash values are handled one
// by one with the same astr, which therefore ends up with the character taken from the last
// element.
extern "C" void Zarn_do_chop(SV* astr, SV* sv) {
    if (SvTYPE(sv) == SVt_PVAV) {
        const SSize_t max = array_top(sv);
        for (SSize_t i = 0; i <= max; ++i) {
            SV** svp = Zarn_av_fetch(sv, static_cast<I32>(i), 0);
            // Missing elements come back as null because the fetch does not create them, and the
            // shared undef must not be modified.
            if (svp && *svp != &ZN_sv_undef) Zarn_do_chop(astr, *svp);
        }
        return;
    }
    if (SvTYPE(sv) == SVt_PVHV) {
        (void)Zarn_hv_iterinit(sv);
        while (HE* entry = Zarn_hv_iternext_flags(sv, 0)) Zarn_do_chop(astr, Zarn_hv_iterval(sv, entry));
        return;
    }
    STRLEN len;
    char* s = chop_prepare(sv, len);
    // Nothing to cut, but astr is emptied so that it does not keep a character from an earlier
    // element.
    if (!s || !len) {
        set_empty(astr);
        SvUTF8_off(astr);
    } else if (do_utf8(sv)) {
        char* const start = s;
        char* const send = s + len;
        // Goes back from the last byte over continuation bytes to the start of the character. For
        // 61 C3 A9 it stops at C3, so two bytes go and the length becomes 1.
        s = send - 1;
        while (s > start && UTF8_IS_CONTINUATION(static_cast<U8>(*s))) --s;
        // If the tail is not valid UTF-8, nothing is cut and astr keeps what it had.
        if (Zarn_is_utf8_string(reinterpret_cast<U8*>(s), static_cast<STRLEN>(send - s))) {
            // Copy first: the NUL written next overwrites the character's first byte.
            Zarn_sv_setpvn(astr, s, static_cast<STRLEN>(send - s));
            *s = '\0';
            SvCUR(sv) = static_cast<STRLEN>(s - start);
            niok_off(sv);
            SvUTF8_on(astr);
        }
    } else {
        s += len - 1;
        Zarn_sv_setpvn(astr, s, 1);
        SvUTF8_off(astr);
        *s = '\0';
        SvCUR(sv) = len - 1;
        // Under IN_BYTES a UTF-8 string comes here too. It loses a single byte, possibly from the
        // middle of a character, so it can no longer be marked as UTF-8.
        SvUTF8_off(sv);
        niok_off(sv);
    }
    SvSETMAGIC(sv);
}

namespace {

// A string chomp can cut in place: no magic, nothing shared or read-only,
// no encoding to apply first.
inline bool plain_string(SV* sv) { return sv_takes_string_in_place(sv) && SvPOK(sv) && !ZN_encoding; }

// A separator of one byte below 0x80, the same in bytes and in UTF-8.
inline bool one_ascii_byte(SV* rs) {
    return SvPOK(rs) && !SvGMAGICAL(rs) && SvCUR(rs) == 1 && static_cast<U8>(*SvPVX(rs)) < 0x80;
}

}  // namespace

// Removes one trailing record separator, ZN_rs, and returns how many characters went, summed over
// the elements of an array or the values of a hash. An undefined separator removes nothing.
extern "C" I32 Zarn_do_chomp(SV* sv) {
    SV* rs = ZN_rs;
    if (!rs || !SvOK(rs)) return 0;
    // Quick path for the usual newline. In UTF-8 a byte below 0x80 is always a whole character, so
    // comparing the last byte is enough in either encoding.
    if (plain_string(sv) && one_ascii_byte(rs)) {
        const STRLEN len = SvCUR(sv);
        if (!len || SvPVX(sv)[len - 1] != *SvPVX(rs)) return 0;
        SvCUR(sv) = len - 1;
        SvPVX(sv)[len - 1] = '\0';
        niok_off(sv);
        return 1;
    }
    // A reference to a positive number asks for fixed-size records, which have no separator to
    // remove.
    if (SvROK(rs) && SvIV(SvRV(rs)) > 0) return 0;
    I32 count = 0;
    if (SvTYPE(sv) == SVt_PVAV) {
        const SSize_t max = array_top(sv);
        for (SSize_t i = 0; i <= max; ++i) {
            SV** svp = Zarn_av_fetch(sv, static_cast<I32>(i), 0);
            if (svp && *svp != &ZN_sv_undef) count += Zarn_do_chomp(*svp);
        }
        return count;
    }
    if (SvTYPE(sv) == SVt_PVHV) {
        (void)Zarn_hv_iterinit(sv);
        while (HE* entry = Zarn_hv_iternext_flags(sv, 0))
            count += Zarn_do_chomp(Zarn_hv_iterval(sv, entry));
        return count;
    }
    STRLEN len;
    char* s = chop_prepare(sv, len);
    if (!s || !len) return 0;
    STRLEN keep;  // bytes left after the removed separator
    if (SvPOK(rs) && SvCUR(rs) == 0) {
        // Paragraph mode: every trailing newline goes.
        if (s[len - 1] != '\n') return 0;
        keep = len;
        // "a\n\n\n" has length 4 and ends with keep 1 and count 3. A string of newlines alone
        // stops at 0.
        while (keep && s[keep - 1] == '\n') {
            --keep;
            ++count;
        }
    } else {
        STRLEN rslen;
        const char* rsptr = SvPV(rs, rslen);
        // The return value counts characters, so the length in characters is taken separately from
        // the length in bytes and stays valid when the separator is converted below.
        STRLEN rs_charlen = SvUTF8(rs) ? Zarn_sv_len_utf8(rs) : rslen;
        U8* temp = nullptr;   // converted separator bytes, owned
        SV* recoded = nullptr;
        // The bytes can only be compared in the same encoding, so it is the separator that is
        // converted, never the value.
        if (SvUTF8(rs) != SvUTF8(sv)) {
            if (SvUTF8(rs)) {
                bool is_utf8 = true;
                STRLEN n = rslen;
                U8* b = Zarn_bytes_from_utf8(reinterpret_cast<const U8*>(rsptr), &n, &is_utf8);
                if (is_utf8) return 0;  // characters above 255 never match bytes
                temp = b;
                rsptr = reinterpret_cast<const char*>(b);
                rslen = n;
            } else if (ZN_encoding) {
                recoded = Zarn_newSVpvn(rsptr, rslen);
                (void)Zarn_sv_recode_to_utf8(recoded, ZN_encoding);
                rsptr = SvPV(recoded, rslen);
                rs_charlen = Zarn_sv_len_utf8(recoded);
            } else {
                STRLEN n = rslen;
                // A separator byte 0xE9 becomes C3 A9 to match the value's tail. Two bytes are
                // then removed, but the count stays 1.
                temp = Zarn_bytes_to_utf8(reinterpret_cast<const U8*>(rsptr), &n);
                rsptr = reinterpret_cast<const char*>(temp);
                rslen = n;
            }
        }
        bool matched;
        if (rslen == 1) {
            matched = s[len - 1] == *rsptr;
            if (matched) count = 1;
        } else {
            // The length test comes first so that the address compared never lies before the start
            // of the string.
            matched = rslen <= len && std::memcmp(s + len - rslen, rsptr, rslen) == 0;
            if (matched) count = static_cast<I32>(rs_charlen);
        }
        if (temp) Zarn_safesysfree(temp);
        if (recoded) Zarn_sv_free(recoded);
        if (!matched) return 0;
        // rslen is by now the length in the value's own encoding, so the difference is a valid
        // byte position.
        keep = len - rslen;
    }
    // Left until a match is certain, so that a value without the separator is not turned into a
    // string for nothing.
    if (!SvPOK(sv) || SvTHINKFIRST(sv)) s = Zarn_sv_pvn_force_flags(sv, &len, 0);
    SvCUR(sv) = keep;
    SvPVX(sv)[keep] = '\0';
    niok_off(sv);
    SvSETMAGIC(sv);
    return count;
}

// ================================================================ bitwise string operators

extern "C" void Zarn_do_vop(I32 optype, SV* sv, SV* left, SV* right) {
    // Only the three bitwise operators are handled. The range check keeps an invalid number from
    // indexing past the table of names while the message is built.
    if (optype != OP_BIT_AND && optype != OP_BIT_XOR && optype != OP_BIT_OR)
        Zarn_croak("panic: do_vop called for op %u (%s)", static_cast<unsigned>(optype),
                   optype >= 0 && optype < static_cast<I32>(MAXO) ? ZN_op_name[optype] : "unknown");
    // A separate target starts out empty. An undefined left side that is also the target counts as
    // an empty string for OR and XOR.
    if (sv != left || (optype != OP_BIT_AND && !SvOK(sv) && !SvGMAGICAL(sv))) set_empty(sv);
    STRLEN leftlen, rightlen;
    const char* lc = sv == left ? Zarn_sv_pvn_force_flags(left, &leftlen, 0) : pv_nomg(left, leftlen);
    const char* rc = pv_nomg(right, rightlen);
    if (sv != left) {
        STRLEN dummy;
        (void)Zarn_sv_pvn_force_flags(sv, &dummy, 0);
    }
    bool left_utf = do_utf8(left), right_utf = do_utf8(right);
    U8* temp = nullptr;  // upgraded copy of the byte operand
    if (left_utf != right_utf) {
        if (left_utf) {
            // With mixed encodings the byte operand is upgraded in a temporary copy, so that
            // characters are combined with characters. The operand itself stays as it was.
            temp = Zarn_bytes_to_utf8(reinterpret_cast<const U8*>(rc), &rightlen);
            rc = reinterpret_cast<const char*>(temp);
            right_utf = true;
        } else {
            temp = Zarn_bytes_to_utf8(reinterpret_cast<const U8*>(lc), &leftlen);
            lc = reinterpret_cast<const char*>(temp);
            left_utf = true;
        }
    }
    const bool utf = left_utf || right_utf;
    const STRLEN len = leftlen < rightlen ? leftlen : rightlen;
    const char* const lsave = lc;
    const char* const rsave = rc;
    // Must wait until both operands have been read and their encodings noted, because sv may be
    // one of them.
    SvFLAGS(sv) &= ~(SVf_OK | SVf_IVisUV | SVf_UTF8);
    SvPOK_on(sv);

    // The target is a string now, so it always has a buffer of its own to
    // grow, unless it is an operand of a UTF-8 operation: then the result
    // is built in a new block.
    char* dc;
    char* fresh = nullptr;
    STRLEN needlen = 0;
    if (utf && (sv == left || sv == right)) {
        // An AND is never larger than either character, so the shorter length is enough. OR and
        // XOR may need as many bytes as the longer character of each pair, which the sum of both
        // lengths covers.
        needlen = optype == OP_BIT_AND ? len : leftlen + rightlen;
        fresh = static_cast<char*>(Zarn_safesyscalloc(needlen + 1, 1));
        dc = fresh;
    } else {
        const STRLEN want = (optype != OP_BIT_AND && utf) ? leftlen + rightlen + 1 : len + 1;
        const STRLEN had = SvLEN(sv) ? SvCUR(sv) : 0;
        dc = SvLEN(sv) < want ? Zarn_sv_grow(sv, want) : SvPVX(sv);
        if (had < want) std::memset(dc + had, 0, want - had);
    }
    SvCUR(sv) = len;

    if (utf) {
        const U8* l = reinterpret_cast<const U8*>(lc);
        const U8* r = reinterpret_cast<const U8*>(rc);
        STRLEN lulen = leftlen, rulen = rightlen;
        U8* d = reinterpret_cast<U8*>(dc);
        // Combines the operands character by character until one runs out. A length that cannot be
        // used advances by one byte, so malformed input still ends the loop.
        while (lulen && rulen) {
            STRLEN ul;
            const UV luc = Zarn_utf8n_to_uvuni(l, lulen, &ul, UTF8_ACCEPT_ANY | UTF8_QUIET_CHECK);
            if (ul == 0 || ul == UTF8_BAD_LENGTH || ul > lulen) ul = 1;
            l += ul;
            lulen -= ul;
            const UV ruc = Zarn_utf8n_to_uvuni(r, rulen, &ul, UTF8_ACCEPT_ANY | UTF8_QUIET_CHECK);
            if (ul == 0 || ul == UTF8_BAD_LENGTH || ul > rulen) ul = 1;
            r += ul;
            rulen -= ul;
            const UV duc = optype == OP_BIT_AND ? (luc & ruc) : optype == OP_BIT_XOR ? (luc ^ ruc) : (luc | ruc);
            d = Zarn_uvuni_to_utf8_flags(d, duc, 0xF);
        }
        const STRLEN produced = static_cast<STRLEN>(d - reinterpret_cast<U8*>(dc));
        // The unused rest of the longer operand, saved before the buffer changes.
        const U8* rest = nullptr;
        STRLEN restlen = 0;
        if (optype != OP_BIT_AND) {
            if (rulen) {
                rest = r;
                restlen = rulen;
            } else if (lulen) {
                rest = l;
                restlen = lulen;
            }
        }
        // rest may point into the very buffer that the new block is about to replace, so it has to
        // be copied out first.
        char* restcopy = restlen ? static_cast<char*>(Zarn_safesysmalloc(restlen)) : nullptr;
        if (restlen) std::memcpy(restcopy, rest, restlen);
        // Handed over at its full size because the zeroed block is sure to have a NUL there; the
        // real length is set right after.
        if (fresh) Zarn_sv_usepvn_flags(sv, fresh, needlen, SV_HAS_TRAILING_NUL);
        SvCUR(sv) = produced;
        if (restlen) {
            // The shorter operand acts as if padded with zeros, and both x | 0 and x ^ 0 are x, so
            // the rest goes in unchanged.
            Zarn_sv_catpvn_flags(sv, restcopy, restlen, 0);
            Zarn_safesysfree(restcopy);
        } else {
            *SvEND(sv) = '\0';
        }
        SvUTF8_on(sv);
    } else {
        const U8* l = reinterpret_cast<const U8*>(lc);
        const U8* r = reinterpret_cast<const U8*>(rc);
        U8* d = reinterpret_cast<U8*>(dc);
        STRLEN i = 0;
        // Whole words where the three buffers allow it.
        if (len >= 4 * sizeof(UV)) {
            // Byte order does not matter to these operators, and memcpy allows unaligned buffers.
            // Each word is read before it is written, so the target may be the left operand.
            for (; i + sizeof(UV) <= len; i += sizeof(UV)) {
                UV a, b;
                std::memcpy(&a, l + i, sizeof a);
                std::memcpy(&b, r + i, sizeof b);
                const UV c = optype == OP_BIT_AND ? (a & b) : optype == OP_BIT_XOR ? (a ^ b) : (a | b);
                std::memcpy(d + i, &c, sizeof c);
            }
        }
        for (; i < len; ++i)
            d[i] = static_cast<U8>(optype == OP_BIT_AND ? (l[i] & r[i]) : optype == OP_BIT_XOR ? (l[i] ^ r[i]) : (l[i] | r[i]));
        SvCUR(sv) = len;
        if (optype == OP_BIT_AND) {
            SvPVX(sv)[len] = '\0';
        } else if (rightlen > len) {
            // For OR and XOR the longer operand's tail is kept: "ab" | "  cd" combines two bytes
            // to "ab" and then appends "cd". AND keeps only the common length.
            Zarn_sv_catpvn_flags(sv, rsave + len, rightlen - len, 0);
        } else if (leftlen > len) {
            Zarn_sv_catpvn_flags(sv, lsave + len, leftlen - len, 0);
        } else {
            SvPVX(sv)[len] = '\0';
        }
    }
    // Only now, since the tail copied above may have come from this block.
    if (temp) Zarn_safesysfree(temp);
    taint_if_tainted(sv);
}

// ================================================================ keys, values, hashes in list context

extern "C" OP* Zarn_do_kv(void) {
    OP* const op = ZN_op;
    SV** sp = ZN_stack_sp;
    HV* hv = *sp--;
    const unsigned type = OpTYPE(op);
    // A hash evaluated directly delivers both keys and values, hence its two op types appear in
    // both tests.
    const bool dokeys = type == OP_KEYS || type == OP_RV2HV || type == OP_PADHV;
    const bool dovalues = type == OP_VALUES || type == OP_RV2HV || type == OP_PADHV;
    I32 gimme;
    switch (OpWANT(op)) {
    case OPf_WANT_VOID: gimme = G_VOID; break;
    case OPf_WANT_SCALAR: gimme = G_SCALAR; break;
    case OPf_WANT_LIST: gimme = G_ARRAY; break;
    // The op does not fix its context, so it is taken from the calling block at run time.
    default: gimme = Zarn_block_gimme(); break;
    }
    const bool lvalue = (op->flags & OPf_MOD) || ((op->op_private & OPpMAYBE_LVSUB) && Zarn_is_lvalue_sub());
    // keys and values have a pad target; a hash in list context needs none.
    SV* targ = (type == OP_KEYS || type == OP_VALUES) ? ZN_curpad[op->targ] : nullptr;

    if (!hv) {
        // Even without a hash, an assignable keys needs something to assign to. Its target is
        // cleared so that the assignment does not reach the hash of an earlier run.
        if (lvalue && targ) {
            if (SvTYPE(targ) == SVt_PVLV) LvTARG(targ) = nullptr;
            *++sp = targ;
        }
        ZN_stack_sp = sp;
        return op->next;
    }
    (void)Zarn_hv_iterinit(hv);
    // In void context, resetting the iterator just above is the whole effect.
    if (gimme == G_VOID) {
        ZN_stack_sp = sp;
        return op->next;
    }
    if (gimme == G_SCALAR) {
        if (lvalue && targ) {
            // Done once for each pad target: afterwards it is an LV and already carries the nkeys
            // magic, through which an assignment reaches the hash.
            if (SvTYPE(targ) < SVt_PVLV) {
                Zarn_sv_upgrade(targ, SVt_PVLV);
                Zarn_sv_magic(targ, nullptr, ZARN_MAGIC_nkeys, nullptr, 0);
            }
            LvTYPE(targ) = 'k';
            if (LvTARG(targ) != hv) {
                SV* old = LvTARG(targ);
                // The target owns a reference to its hash. The new one is taken before the old one
                // is released.
                LvTARG(targ) = SvREFCNT_inc(hv);
                Zarn_sv_free(old);
            }
            *++sp = targ;
            ZN_stack_sp = sp;
            return op->next;
        }
        IV count;
        // A tied hash has its entries elsewhere, so they can be counted only by walking through
        // them.
        if (SvRMAGICAL(hv) && Zarn_mg_find(hv, ZARN_MAGIC_tied)) {
            count = 0;
            while (Zarn_hv_iternext_flags(hv, 0)) ++count;
        } else {
            // The total includes placeholders, which are not real keys: 5 entries with 2
            // placeholders count as 3.
            count = static_cast<IV>(HvKEYS_total(hv)) - Zarn_hv_placeholders_get(hv);
        }
        SV* result = targ ? targ : Zarn_sv_newmortal();
        Zarn_sv_setiv(result, count);
        SvSETMAGIC(result);
        *++sp = result;
        ZN_stack_sp = sp;
        return op->next;
    }
    const SSize_t per_entry = (dokeys && dovalues) ? 2 : 1;
    const SSize_t keys = static_cast<SSize_t>(HvKEYS_total(hv));
    // Room for everything is made once up front. The calls inside the loop cover a walk that
    // yields more entries than the total says, as a tied hash may.
    sp = stack_extend(sp, keys * per_entry);
    while (HE* entry = Zarn_hv_iternext_flags(hv, 0)) {
        if (dokeys) {
            SV* key = Zarn_hv_iterkeysv(entry);
            sp = stack_extend(sp, 2);
            *++sp = key;
        }
        if (dovalues) {
            // Fetching a value can run code that uses the stack or moves it. The pointer is
            // published before the call and read back after it, or the entries pushed so far could
            // be overwritten or the old stack written to.
            ZN_stack_sp = sp;
            SV* val = Zarn_hv_iterval(hv, entry);
            sp = stack_extend(ZN_stack_sp, 1);
            *++sp = val;
        }
    }
    ZN_stack_sp = sp;
    return op->next;
}
