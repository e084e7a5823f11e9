// String equality and ordering (bytewise and under the collation locale),
// the record reader that fills a scalar from a handle according to $/, and
// ++ and -- with their overflow rules and the alphanumeric increment.
#include <sys/stat.h>

#include <climits>
#include <cstring>

#include "value/mg.h"
#include "compile/cop.h"
#include "value/gv.h"
#include "value/hv.h"
#include "value/overload.h"
#include "value/utf8.h"
#include "base/util.h"
#include "io/zarnio_fast.h"
#include "base/zarn_types.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/numeric.h"
#include "base/util_rt.h"
#include "value/sv_utf8cache.h"
#include "value/sv_recode.h"
#include "value/locale.h"

namespace {

// A value with one of these flags may run code, or build its text afresh, each time its text is
// fetched, so Zarn_sv_eq must not fetch it twice when both operands are the same value.
constexpr U32 SAME_VALUE_RISKY = SVf_READONLY | SVf_FAKE | SVs_GMG | SVf_ROK;  // 0x9200800
// From 2^53 upwards a double can't hold every integer: 2^53 + 1 rounds back to 2^53, so a step of
// 1 can vanish.
constexpr NV TWO_POW_53 = 9007199254740992.0;
// UV_MAX + 1, the first count that no longer fits an integer slot; increment_integer continues
// from here as a float.
constexpr NV TWO_POW_64 = 18446744073709551616.0;

// The text of an operand; a null operand is the empty string.
const char* operand_text(SV* sv, STRLEN& len) {
    if (!sv) {
        len = 0;
        // Length 0 also keeps callers from looking at the flags of a null operand, because
        // mixed_encodings tests the lengths first.
        return "";
    }
    return SvPV_flags(sv, len, CONV_GET_MAGIC);
}

// Temporaries made while bringing two texts to one encoding.
struct conversion_temps {
    // The compared pointers may point into these two, so the struct has to stay in scope until the
    // final comparison is done. The destructor then releases them on every return path.
    SV* recoded = nullptr;
    char* buffer = nullptr;
    ~conversion_temps() {
        if (recoded) Zarn_sv_free(recoded);
        if (buffer) Zarn_safesysfree(buffer);
    }
};

// The byte text decoded through ${^ENCODING}.
const char* recode_bytes(conversion_temps& temps, const char* pv, STRLEN& len) {
    // Decodes a private copy, leaving the operand as it was. The returned text belongs to temps,
    // and len changes to the decoded length.
    temps.recoded = Zarn_newSVpvn(pv, len);
    Zarn_sv_recode_to_utf8(temps.recoded, ZN_encoding);
    len = SvCUR(temps.recoded);
    return SvPVX(temps.recoded);
}

// The length tests come first for a reason: a null operand has length 0, so SvUTF8 is never
// reached with a null pointer. An empty text reads the same in both encodings and needs no
// conversion.
bool mixed_encodings(SV* sv1, STRLEN cur1, SV* sv2, STRLEN cur2) {
    return cur1 && cur2 && SvUTF8(sv1) != SvUTF8(sv2) && !IN_BYTES();
}

// Returns exactly -1, 0 or 1. When the shared length matches, the shorter text sorts first: "ab"
// against "abc" ties over 2 bytes, then 2 < 3 gives -1.
int compare_bytes(const char* pv1, STRLEN cur1, const char* pv2, STRLEN cur2) {
    if (!cur1) return cur2 ? -1 : 0;
    if (!cur2) return 1;
    int r = memcmp(pv1, pv2, cur1 < cur2 ? cur1 : cur2);
    if (r) return r < 0 ? -1 : 1;
    if (cur1 == cur2) return 0;
    return cur1 < cur2 ? -1 : 1;
}

}  // namespace

// Returns 1 for equal and 0 otherwise. Both texts are fetched first and brought to one encoding
// only if they differ in it; the lengths are compared after that, since conversion changes them.
extern "C" I32 Zarn_sv_eq(SV* sv1, SV* sv2) {
    const char* pv1;
    const char* pv2;
    STRLEN cur1, cur2;

    // One value passed as both operands: its text is fetched once and compared with a mortal copy
    // of that text. A second fetch could run get magic again and yield different text, or disturb
    // the buffer pv1 points to.
    if (sv1 && sv1 == sv2 && (SvFLAGS(sv1) & SAME_VALUE_RISKY)) {
        pv1 = operand_text(sv1, cur1);
        SV* copy = Zarn_sv_2mortal(Zarn_newSVpvn(pv1, cur1));
        // Without the flag the copy would look like bytes beside a UTF-8 original and be converted
        // needlessly, with a wrong answer for non-ASCII text.
        if (SvUTF8(sv1)) SvUTF8_on(copy);
        sv2 = copy;
    } else {
        pv1 = operand_text(sv1, cur1);
    }
    pv2 = operand_text(sv2, cur2);

    conversion_temps temps;
    if (mixed_encodings(sv1, cur1, sv2, cur2)) {
        // With an encoding set, the byte text is decoded up to UTF-8; without one, the UTF-8 text
        // is brought down to bytes.
        if (ZN_encoding) {
            if (SvUTF8(sv1))
                pv2 = recode_bytes(temps, pv2, cur2);
            else
                pv1 = recode_bytes(temps, pv1, cur1);
        } else {
            bool is_utf8 = true;
            // These references alias pv1/cur1 or pv2/cur2, so the conversion updates the operand
            // used by the final comparison. For example, the two bytes C3 A9 become the single
            // byte E9 and the length drops from 2 to 1.
            const char*& wide = SvUTF8(sv1) ? pv1 : pv2;
            STRLEN& wide_len = SvUTF8(sv1) ? cur1 : cur2;
            const U8* bytes = Zarn_bytes_from_utf8(reinterpret_cast<const U8*>(wide), &wide_len, &is_utf8);
            if (is_utf8) return 0;  // a character above 255 cannot equal bytes
            // Only a pointer that differs from the input is a new buffer for temps to free; the
            // input itself belongs to the value.
            if (reinterpret_cast<const char*>(bytes) != wide) {
                temps.buffer = reinterpret_cast<char*>(const_cast<U8*>(bytes));
                wide = temps.buffer;
            }
        }
    }
    if (cur1 != cur2) return 0;
    return pv1 == pv2 || memcmp(pv1, pv2, cur1) == 0;
}

// Orders two texts by bytes. Unlike Zarn_sv_eq it widens the byte side, because an order is needed
// even when a character is above 255. UTF-8 byte order follows code point order: byte E9 becomes
// C3 A9 and sorts before U+0100, which is C4 80, whereas the raw bytes would sort the other way.
extern "C" I32 Zarn_sv_cmp(SV* sv1, SV* sv2) {
    STRLEN cur1, cur2;
    const char* pv1 = operand_text(sv1, cur1);
    const char* pv2 = operand_text(sv2, cur2);

    conversion_temps temps;
    if (mixed_encodings(sv1, cur1, sv2, cur2)) {
        const char*& narrow = SvUTF8(sv1) ? pv2 : pv1;
        STRLEN& narrow_len = SvUTF8(sv1) ? cur2 : cur1;
        if (ZN_encoding) {
            narrow = recode_bytes(temps, narrow, narrow_len);
        } else {
            temps.buffer = reinterpret_cast<char*>(
                Zarn_bytes_to_utf8(reinterpret_cast<const U8*>(narrow), &narrow_len));
            narrow = temps.buffer;
        }
    }
    return compare_bytes(pv1, cur1, pv2, cur2);
}

// Compares the collation keys from Zarn_sv_collxfrm. A value with no key sorts before one with a
// key. If neither has a key, or the keys tie over the shorter length, Zarn_sv_cmp decides, so
// texts that merely collate alike still get a fixed order.
extern "C" I32 Zarn_sv_cmp_locale(SV* sv1, SV* sv2) {
    if (ZN_collation_standard) return Zarn_sv_cmp(sv1, sv2);
    STRLEN len1 = 0, len2 = 0;
    const char* pv1 = sv1 ? Zarn_sv_collxfrm(sv1, &len1) : nullptr;
    const char* pv2 = sv2 ? Zarn_sv_collxfrm(sv2, &len2) : nullptr;
    if (!pv1 || !len1) {
        if (pv2 && len2) return -1;
        return Zarn_sv_cmp(sv1, sv2);
    }
    if (!pv2 || !len2) return 1;
    int r = memcmp(pv1, pv2, len1 < len2 ? len1 : len2);
    if (r) return r < 0 ? -1 : 1;
    return Zarn_sv_cmp(sv1, sv2);
}

// Returns the collation key of a value and caches it in the value's magic. The stored block begins
// with a U32 generation number; the caller gets a pointer just past it, owned by the magic and not
// to be freed, with the key length in *nxp.
extern "C" char* Zarn_sv_collxfrm(SV* sv, STRLEN* nxp) {
    MAGIC* mg = SvMAGICAL(sv) ? Zarn_mg_find(sv, ZARN_MAGIC_collxfrm) : nullptr;
    bool fresh = false;
    if (mg && mg->mg_ptr) {
        U32 generation;
        memcpy(&generation, mg->mg_ptr, sizeof generation);
        // A cached key counts only while its generation equals ZN_collation_ix; once that changes,
        // the key is rebuilt below.
        fresh = generation == ZN_collation_ix;
    }
    if (!fresh) {
        STRLEN len;
        const char* s = SvPV_flags(sv, len, CONV_GET_MAGIC);
        STRLEN xlen = 0;
        char* key = Zarn_mem_collxfrm(s, len, &xlen);
        if (mg) {
            Zarn_safesysfree(mg->mg_ptr);
        } else if (key) {
            // The magic is attached empty and then given the key block directly, so it holds the
            // block that Zarn_mem_collxfrm returned.
            mg = Zarn_sv_magicext(sv, nullptr, ZARN_MAGIC_collxfrm, &ZN_vtbl_collxfrm, nullptr, 0);
        }
        if (mg) {
            mg->mg_ptr = key;
            mg->mg_len = key ? static_cast<I32>(xlen) : -1;
        }
    }
    if (mg && mg->mg_ptr) {
        *nxp = static_cast<STRLEN>(mg->mg_len);
        return mg->mg_ptr + sizeof(U32);
    }
    *nxp = 0;
    // Without a key the result is null with length 0, which Zarn_sv_cmp_locale takes as a cue to
    // compare bytes.
    return nullptr;
}

// ---------------------------------------------------------------- the record reader

namespace {

constexpr int IO_EOF = -1;
constexpr size_t SLOW_BUFFER = 8192;

// How the next record ends. If fixed is set, only record_size matters; otherwise a null rsptr
// means read to end of file. The separator text is borrowed, never freed here, and must stay valid
// for the whole read.
struct record_mode {
    const char* rsptr = nullptr;  // separator, or null for none
    STRLEN rslen = 0;
    bool paragraph = false;
    bool fixed = false;
    UV record_size = 0;
};

record_mode choose_mode(bool utf8_handle) {
    record_mode m;
    SV* rs = ZN_rs;
    // While compiling, input is read by lines whatever $/ holds.
    if (ZN_curcop == &ZN_compiling) {
        m.rsptr = "\n";
        m.rslen = 1;
    } else if (!rs || !SvOK(rs)) {
        // slurp: no separator
    } else if (SvROK(rs) && SvIV(SvRV(rs)) >= 1) {
        // A reference to a number of at least 1 asks for fixed-size records: $/ = \1024 reads up
        // to 1024 bytes at a time. A reference to a smaller number falls through and is used as
        // separator text.
        m.fixed = true;
        m.record_size = SvUV(SvRV(rs));
    } else if (SvPOK(rs) && SvCUR(rs) == 0) {
        m.paragraph = true;
        m.rsptr = "\n\n";
        m.rslen = 2;
    } else {
        // Separators are matched byte for byte, so the separator must be in the handle's own
        // encoding.
        if (utf8_handle) {
            m.rsptr = Zarn_sv_2pvutf8(rs, &m.rslen);
        } else {
            // The downgrade works on $/ itself and fails if a character doesn't fit in a byte;
            // such a separator could never match on a byte handle.
            if (SvUTF8(rs) && !Zarn_sv_utf8_downgrade(rs, true)) Zarn_croak("Wide character in $/");
            m.rsptr = SvPV(rs, m.rslen);
        }
        if (!m.rslen) m.rsptr = nullptr;  // an empty text separates nothing
    }
    return m;
}

// Does the text ending at end (with at least have bytes) end with the separator?
inline bool ends_with(const char* end, STRLEN have, const record_mode& m) {
    // The length test comes first so that memcmp never reads before the start of the text.
    return have >= m.rslen && memcmp(end - m.rslen, m.rsptr, m.rslen) == 0;
}

// Skips newlines, pushing the first other byte back.  False at end of file.
bool skip_newlines(ZarnIO* fp) {
    for (;;) {
        int i = ZarnIO_getc(fp);
        if (i == '\n') continue;
        if (i == IO_EOF) return false;
        ZarnIO_ungetc(fp, i);
        return true;
    }
}

// Before a paragraph: null result when only newlines are left.
bool paragraph_start(ZarnIO* fp) {
    for (;;) {
        if (Zarn_ZarnIO_eof(fp)) return false;
        int i = ZarnIO_getc(fp);
        if (i == '\n') continue;
        if (i == IO_EOF) return false;
        ZarnIO_ungetc(fp, i);
        return true;
    }
}

void presize_for_slurp(SV* sv, ZarnIO* fp, I32 append) {
    int fd = Zarn_ZarnIO_fileno(fp);
    struct stat st;
    // Only a regular file has a size worth trusting as a hint. For anything else the buffer grows
    // as data arrives.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    off_t offset = Zarn_ZarnIO_tell(fp);
    // Room for the kept text, the rest of the file and the closing NUL: 1000 bytes at offset 200
    // with append 50 asks for 800 + 50 + 1 = 851.
    if (offset != -1 && st.st_size + append > offset)
        Zarn_sv_grow(sv, static_cast<STRLEN>(st.st_size - offset) + static_cast<STRLEN>(append) + 1);
}

void read_fixed_record(SV* sv, ZarnIO* fp, I32 append, UV size) {
    // A size no allocation can satisfy is left to the allocator to refuse,
    // without letting the sum wrap.
    const UV limit = static_cast<UV>(SSIZE_MAX) - static_cast<UV>(append) - 1;
    if (size > limit) size = limit;
    char* buffer = Zarn_sv_grow(sv, size + static_cast<STRLEN>(append) + 1);
    SSize_t got = Zarn_ZarnIO_read(fp, buffer + append, size);
    // A failed read counts as zero bytes, leaving the length at append, so Zarn_sv_gets reports
    // null. A short last record is kept as it is.
    if (got < 0) got = 0;
    SvCUR(sv) = static_cast<STRLEN>(append) + static_cast<STRLEN>(got);
    buffer[SvCUR(sv)] = '\0';
}

inline SSize_t buffered_count(ZarnIO* fp) {
    SSize_t cnt = Zarn_ZarnIO_get_cnt(fp);
    return cnt < 0 ? 0 : cnt;
}

// Reads straight out of the handle's buffer.  Returns true at end of file.
bool read_from_buffer(SV* sv, ZarnIO* fp, I32 append, const record_mode& m) {
    // The scan looks for the separator's last byte only, and ends_with then checks the rest. With
    // "\r\n", a lone "\n" is a hit that fails the check, and scanning goes on.
    const char rslast = m.rsptr ? m.rsptr[m.rslen - 1] : '\0';
    SSize_t cnt = buffered_count(fp);
    SSize_t shortbuffered = 0;
    const SSize_t room = static_cast<SSize_t>(SvLEN(sv)) - append;
    if (room <= cnt + 1) {
        // With plenty buffered, the record probably ends early, so only what fits is scanned
        // before paying for growth. For SvLEN 100, append 0 and 500 buffered, shortbuffered is 401
        // and cnt 99, which leaves one byte for the NUL.
        if (m.rsptr && cnt > 80 && static_cast<SSize_t>(SvLEN(sv)) > append) {
            shortbuffered = cnt - static_cast<SSize_t>(SvLEN(sv)) + append + 1;
            cnt -= shortbuffered;
        } else {
            Zarn_sv_grow(sv, static_cast<STRLEN>(append) + static_cast<STRLEN>(cnt > 0 ? cnt + 1 : 2));
        }
    }
    char* bp = SvPVX(sv) + append;
    U8* ptr = Zarn_ZarnIO_get_ptr(fp);
    bool at_eof = false;

    // Growing may move the string buffer, so positions are carried across a growth as offsets and
    // bp is rebuilt afterwards.
    auto offset = [&] { return static_cast<STRLEN>(bp - SvPVX(sv)); };
    for (;;) {
        bool hit = false;
        if (m.rsptr) {
            // Up to and including the next separator's last byte.
            if (cnt > 0) {
                const void* end = memchr(ptr, static_cast<U8>(rslast), static_cast<size_t>(cnt));
                const SSize_t n = end ? static_cast<const U8*>(end) - ptr + 1 : cnt;
                memcpy(bp, ptr, static_cast<size_t>(n));
                bp += n;
                ptr += n;
                cnt -= n;
                hit = end != nullptr;
            }
        } else if (cnt > 0) {
            memcpy(bp, ptr, static_cast<size_t>(cnt));
            bp += cnt;
            ptr += cnt;
            cnt = 0;
        }
        if (hit) {
            // the byte found is the whole of a one-byte separator
            if (m.rslen == 1 || ends_with(bp, offset(), m)) break;
            continue;
        }
        // The window filled up without a separator: make room for the bytes held back and scan
        // them too. They directly follow ptr, so only the count changes.
        if (shortbuffered) {
            STRLEN at = offset();
            SvCUR(sv) = at;
            Zarn_sv_grow(sv, SvLEN(sv) + static_cast<STRLEN>(shortbuffered) + static_cast<STRLEN>(append) + 2);
            bp = SvPVX(sv) + at;
            cnt = shortbuffered;
            shortbuffered = 0;
            continue;
        }
        // The handle must learn how far its buffer was consumed before ZarnIO_getc, which may
        // refill it. Count and pointer are fetched again afterwards for the same reason.
        Zarn_ZarnIO_set_ptrcnt(fp, ptr, cnt);
        int i = ZarnIO_getc(fp);
        cnt = buffered_count(fp);
        ptr = Zarn_ZarnIO_get_ptr(fp);
        if (i == IO_EOF) {
            at_eof = true;
            break;
        }
        STRLEN at = offset();
        SvCUR(sv) = at;
        // Room for the byte just read, everything now buffered and the closing NUL.
        Zarn_sv_grow(sv, at + static_cast<STRLEN>(cnt) + 2);
        bp = SvPVX(sv) + at;
        *bp++ = static_cast<char>(i);
        // The byte from the refill can itself finish a separator. Since ends_with looks at the
        // collected string, not the handle's buffer, a separator split across two refills is still
        // found.
        if (m.rsptr && static_cast<char>(i) == rslast && ends_with(bp, offset(), m)) break;
    }
    // Bytes held back but never scanned still belong to the handle, so they are added back to its
    // count.
    if (ptr) Zarn_ZarnIO_set_ptrcnt(fp, ptr, cnt + shortbuffered);
    *bp = '\0';
    SvCUR(sv) = offset();
    return at_eof;
}

// Reads through a local buffer.  Returns true at end of file.
// Sets append to -1 once a second round appends.
bool read_through_copy(SV* sv, ZarnIO* fp, I32& append, const record_mode& m) {
    char buf[SLOW_BUFFER];
    const char rslast = m.rsptr ? m.rsptr[m.rslen - 1] : '\0';
    for (;;) {
        char* bp = buf;
        char* const bpe = buf + sizeof buf;
        int i;
        if (m.rsptr) {
            while ((i = ZarnIO_getc(fp)) != IO_EOF) {
                *bp++ = static_cast<char>(i);
                if (static_cast<char>(i) == rslast || bp == bpe) break;
            }
        } else {
            SSize_t got = Zarn_ZarnIO_read(fp, buf, sizeof buf);
            if (got < 0) got = 0;
            bp = buf + got;
            // When slurping, i only tells data from end of file; the cast to U8 keeps a last byte
            // of FF from looking like IO_EOF.
            i = got > 0 ? static_cast<U8>(buf[got - 1]) : IO_EOF;
        }
        const STRLEN cnt = static_cast<STRLEN>(bp - buf);
        // The first round replaces the old text when append is 0; later rounds must add to it,
        // which is why append becomes -1 below.
        if (append == 0)
            Zarn_sv_setpvn(sv, buf, cnt);
        else
            Zarn_sv_catpvn_flags(sv, buf, cnt, 0);
        if (i == IO_EOF) return true;
        if (m.rsptr && static_cast<char>(i) == rslast && ends_with(SvEND(sv), SvCUR(sv), m)) return false;
        // A short chunk at end of file ends the read here, without another attempt on the handle.
        if (cnt < sizeof buf && Zarn_ZarnIO_eof(fp)) return true;
        // The caller sees this change as well: its closing test compares the length with -1, never
        // a match, so text from earlier rounds is returned even if the last round adds nothing.
        append = -1;
    }
}

}  // namespace

// Reads one record into sv at offset append and returns the string buffer, or null if nothing was
// added. The target is first made a writable string in the handle's encoding, then the mode is
// chosen, and then one of the readers runs.
extern "C" char* Zarn_sv_gets(SV* sv, ZarnIO* fp, I32 append) {
    if (SvTHINKFIRST(sv)) Zarn_sv_force_normal_flags(sv, append ? 0 : SV_COW_DROP_PV);
    if (SvTYPE(sv) < SVt_PV) Zarn_sv_upgrade(sv, SVt_PV);
    SvFLAGS(sv) &= ~SVp_SCREAM;

    const bool utf8_handle = ZarnIO_isutf8(fp) > 0;
    if (append) {
        if (utf8_handle && !SvUTF8(sv)) {
            Zarn_sv_utf8_upgrade_flags_grow(sv, CONV_GET_MAGIC, 0);
            // The upgrade can lengthen the kept text, so append is turned from characters into
            // bytes: after a single byte E9, append 1 becomes 2.
            Zarn_sv_pos_u2b(sv, &append, nullptr);
        } else if (!utf8_handle && SvUTF8(sv)) {
            // A byte handle feeding a UTF-8 string: the record is read alone into a temporary,
            // upgraded and then joined. The inner call passes append 0, so it can't recurse again.
            SV* tsv = Zarn_newSV(0);
            Zarn_sv_gets(tsv, fp, 0);
            Zarn_sv_utf8_upgrade_flags_grow(tsv, CONV_GET_MAGIC, 0);
            SvCUR(sv) = static_cast<STRLEN>(append);
            Zarn_sv_catpvn_flags(sv, SvPVX(tsv), SvCUR(tsv), 0);
            Zarn_sv_free(tsv);
            return static_cast<SSize_t>(SvCUR(sv)) == append ? nullptr : SvPVX(sv);
        }
    }

    // The mask keeps the type byte and the high flags but clears all OK bits, UTF8 and IsUV. The
    // value is then purely a string, and UTF8 is set again only to match the handle.
    SvFLAGS(sv) = (SvFLAGS(sv) & 0x5FFF00FF) | SVf_POK | SVp_POK;
    if (utf8_handle) SvUTF8_on(sv);

    const record_mode m = choose_mode(utf8_handle);
    // A whole record waiting in a plain buffer, taken without the layer calls
    // (looked up after $/ is read: reading it can run code).
    ZarnIOBuf* const plain = m.rslen == 1 && !m.paragraph && !m.fixed ? zarnio_plain_read_buffer(fp) : nullptr;
    if (plain && SvLEN(sv) > static_cast<STRLEN>(append)) {
        const STRLEN at = static_cast<STRLEN>(append);
        const STRLEN n = zarnio_take_buffered_record(plain, static_cast<U8>(*m.rsptr), SvPVX(sv) + at, SvLEN(sv) - at);
        // A count of 0 means the shortcut delivered nothing, and the general readers below take
        // over.
        if (n) {
            SvCUR(sv) = at + n;
            return SvPVX(sv);
        }
    }
    if (m.fixed) {
        read_fixed_record(sv, fp, append, m.record_size);
        return static_cast<SSize_t>(SvCUR(sv)) == append ? nullptr : SvPVX(sv);
    }
    if (m.paragraph && !paragraph_start(fp)) return nullptr;
    if (!m.rsptr && !m.paragraph) presize_for_slurp(sv, fp, append);

    bool at_eof;
    if (ZarnIO_fast_gets(fp)) {
        at_eof = read_from_buffer(sv, fp, append, m);
    } else {
        at_eof = read_through_copy(sv, fp, append, m);
    }
    // Extra blank lines are consumed now: "a\n\n\n\nb" yields "a\n\n" and the next read starts at
    // "b".
    if (m.paragraph && !at_eof) skip_newlines(fp);
    return static_cast<SSize_t>(SvCUR(sv)) == append ? nullptr : SvPVX(sv);
}

// ---------------------------------------------------------------- ++ and --

namespace {

inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only the integer flags stay (IsUV as given).
void integer_only(SV* sv, bool is_uv) {
    // Only flags change here; the integer slot is left alone, so callers may step the existing
    // number afterwards.
    if (SvOOK(sv)) Zarn_sv_backoff(sv);
    SvOK_off_flags(sv);
    SvIOK_on(sv);
    if (is_uv) SvFLAG_on(sv, SVf_IVisUV);
}

void float_only(SV* sv) {
    if (SvOOK(sv)) Zarn_sv_backoff(sv);
    SvOK_off_flags(sv);
    SvNOK_on(sv);
}

// The checks before ++ or --; true when overloading did the work.
bool prepare_step(SV* sv, int slot) {
    // Get magic goes first because every test after it depends on the flags of the current value.
    if (SvGMAGICAL(sv)) Zarn_mg_get(sv);
    if (SvTHINKFIRST(sv)) {
        // Read-only together with FAKE is first made an ordinary value; if the read-only mark is
        // still there afterwards, the step is refused, except during compilation.
        if (SvREADONLY(sv) && SvFAKE(sv)) Zarn_sv_force_normal_flags(sv, 0);
        if (SvREADONLY(sv) && ZN_curcop != &ZN_compiling) Zarn_croak("%s", ZN_no_modify);
        if (SvROK(sv)) {
            if (SvAMAGIC(sv) && Zarn_amagic_call(sv, nullptr, slot, OVL_NO_RIGHT | OVL_UNARY)) return true;
            // Without an overloaded operator a reference turns into the integer address of its
            // referent, and the caller steps that number.
            IV address = static_cast<IV>(reinterpret_cast<UV>(SvRV(sv)));
            Zarn_sv_setiv(sv, address);
        }
    }
    return false;
}

inline bool integer_form(U32 flags) {
    // A private integer flag counts only if there is no private float flag; with both, the float
    // is stepped, since the integer may be just a truncated view of it.
    return (flags & SVf_IOK) || (flags & (SVp_IOK | SVp_NOK)) == SVp_IOK;
}

void upgrade_for_small_integer(SV* sv) {
    if (SvTYPE(sv) == SVt_NV || SvTYPE(sv) == SVt_PV)
        Zarn_sv_upgrade(sv, SVt_PVIV);
    else if (SvTYPE(sv) < SVt_IV)
        Zarn_sv_upgrade(sv, SVt_IV);
}

// Letters then digits to the very end: the alphanumeric increment applies.
bool is_magic_incrementable(SV* sv) {
    // "az", "Zz9" and "99" pass; "a9z" and "9a" don't. Digits alone qualify, so "99" is stepped as
    // text. The caller has already excluded the empty string.
    const char* d = SvPVX(sv);
    const char* const end = d + SvCUR(sv);
    while (d < end && is_alpha(*d)) ++d;
    while (d < end && is_digit(*d)) ++d;
    return d == end;
}

void magic_increment(SV* sv) {
    char* const start = SvPVX(sv);
    // Works from the last byte, moving left only while a byte wraps: "Az" becomes "Ba", because z
    // wraps to a and A then becomes B.
    for (char* d = start + SvCUR(sv) - 1; d >= start; --d) {
        if (is_digit(*d)) {
            if (*d < '9') {
                ++*d;
                return;
            }
            *d = '0';
        } else {
            if (*d != 'z' && *d != 'Z') {
                ++*d;
                return;
            }
            *d = *d == 'z' ? 'a' : 'A';
        }
    }
    // The carry passed the first byte: one more at the front.
    const STRLEN len = SvCUR(sv);
    // One byte more for the new first character and one for the NUL.
    char* s = Zarn_sv_grow(sv, len + 2);
    memmove(s + 1, s, len);
    s[len + 1] = '\0';
    // The new first character follows the wrapped one: "99" became "00" and ends as "100", while
    // "zZ9" became "aA0" and ends as "aaA0".
    s[0] = is_digit(s[1]) ? '1' : s[1];
    SvCUR(sv) = len + 1;
}

// A number-looking string that converts to an exact integer.
bool string_became_integer(SV* sv) {
    int numtype = Zarn_grok_number(SvPVX(sv), SvCUR(sv), nullptr);
    // Text that isn't a number, or is infinite, is left to the caller's float path, as is "1.5",
    // which has no exact integer.
    if (!numtype || (numtype & GROK_INFINITY)) return false;
    Zarn_sv_2iv_flags(sv, 0);
    return SvIOK(sv);
}

void increment_integer(SV* sv) {
    if (SvIsUV(sv)) {
        // Each integer form moves on to a wider one instead of wrapping: IV_MAX becomes the
        // unsigned 2^63, and UV_MAX becomes the float 2^64.
        if (SvUVX(sv) == UV_MAX) {
            Zarn_sv_setnv(sv, TWO_POW_64);
        } else {
            integer_only(sv, true);
            ++SvUVX(sv);
        }
    } else if (SvIVX(sv) == IV_MAX) {
        Zarn_sv_setuv(sv, static_cast<UV>(IV_MAX) + 1);
    } else {
        integer_only(sv, false);
        ++SvIVX(sv);
    }
}

void increment_float(SV* sv) {
    const NV was = SvNVX(sv);
    if (was >= TWO_POW_53 && Zarn_ckwarn(WARN_IMPRECISION))
        Zarn_warner(WARN_IMPRECISION, "Lost precision when incrementing %f by 1", was);
    float_only(sv);
    SvNVX(sv) = was + 1.0;
}

void decrement_float(SV* sv) {
    const NV was = SvNVX(sv);
    if (was <= -TWO_POW_53 && Zarn_ckwarn(WARN_IMPRECISION))
        Zarn_warner(WARN_IMPRECISION, "Lost precision when decrementing %f by 1", was);
    float_only(sv);
    SvNVX(sv) = was - 1.0;
}

void decrement_integer(SV* sv) {
    if (SvIsUV(sv)) {
        if (SvUVX(sv) == 0) {
            // Going below unsigned zero needs a signed value, so IsUV is dropped and -1 stored.
            integer_only(sv, false);
            SvIVX(sv) = -1;
        } else {
            integer_only(sv, true);
            --SvUVX(sv);
        }
    } else if (SvIVX(sv) == IV_MIN) {
        // IV_MIN has no integer below it, so it continues as a float. At -2^63 the subtraction is
        // lost to rounding, and the value stays there, with the precision warning if enabled.
        Zarn_sv_setnv(sv, static_cast<NV>(IV_MIN));
        decrement_float(sv);
    } else {
        integer_only(sv, false);
        --SvIVX(sv);
    }
}

}  // namespace

// Tries the forms in a fixed order: integer, float, undefined or empty, alphanumeric text, numeric
// text. The alphanumeric test precedes the numeric one, so plain digit strings are stepped as
// text.
extern "C" void Zarn_sv_inc(SV* sv) {
    if (!sv) return;
    if (prepare_step(sv, AMG_INC)) return;

    // A float holding a whole number, such as 3.0, can gain an integer form here and be stepped
    // exactly. The flags must be read after this call because it may change them.
    if ((SvFLAGS(sv) & (SVp_NOK | SVp_IOK)) == SVp_NOK) Zarn_sv_2iv_flags(sv, CONV_GET_MAGIC);
    const U32 flags = SvFLAGS(sv);
    if (integer_form(flags)) return increment_integer(sv);
    if (flags & SVp_NOK) return increment_float(sv);
    if (!(flags & SVp_POK) || SvCUR(sv) == 0) {
        upgrade_for_small_integer(sv);
        integer_only(sv, false);
        SvIVX(sv) = 1;
        return;
    }
    if (is_magic_incrementable(sv)) return magic_increment(sv);
    if (string_became_integer(sv)) return increment_integer(sv);
    // What is left uses its leading number: "12abc" becomes 13.
    Zarn_sv_setnv(sv, Zarn_my_atof(SvPVX(sv)) + 1.0);
}

// Mirrors Zarn_sv_inc with two differences: a value that is only a float stays a float, and there
// is no alphanumeric decrement, so "ab" counts as 0 and becomes -1.
extern "C" void Zarn_sv_dec(SV* sv) {
    if (!sv) return;
    if (prepare_step(sv, AMG_DEC)) return;

    const U32 flags = SvFLAGS(sv);
    if (integer_form(flags)) return decrement_integer(sv);
    if (flags & SVp_NOK) return decrement_float(sv);
    // Only a value without string or number gets -1 directly; an empty string goes on to the
    // conversions below.
    if (!(flags & SVp_POK)) {
        upgrade_for_small_integer(sv);
        integer_only(sv, false);
        SvIVX(sv) = -1;
        return;
    }
    if (string_became_integer(sv)) return decrement_integer(sv);
    Zarn_sv_setnv(sv, Zarn_my_atof(SvPVX(sv)) - 1.0);
}
