// Unicode::Normalize: the normalisation forms NFD, NFC, NFKD, NFKC and FCC,
// their steps (decompose, reorder, compose), the quick checks and the
// per-character queries, over character data compiled into the module.
//
// Every operation reads its text as characters (a byte string is Latin-1)
// and returns a new UTF8 string.  Working space lives in mortal values, so a
// croak or a fatal warning in the middle of an operation loses nothing.
#include <cstdlib>
#include <cstring>

#include "zarn.h"
#include "xsub.h"

namespace {

// Turns text into the Unicode normalisation forms and answers questions about single characters,
// working on UTF-8 bytes and compiled tables. A conversion runs in fixed order: pv_utf8_decompose
// expands characters, pv_utf8_reorder sorts the marks between starters, and pv_utf8_compose joins
// pairs again, each pass reading the block that the one before it wrote. text_of supplies the
// UTF-8 source and Block::finish turns the last block into the returned value. The quick checks
// and queries read the same tables without building a converted text. At the outer edge one native
// function often serves several script names, and the alias number in SUBS picks the variant.
constexpr char MODULE_FILE[] = "Normalize.cpp";
constexpr char MODULE_VERSION[] = "1.03";
constexpr char PACKAGE[] = "Unicode::Normalize";

// One entry of a list kept per first character. Since 0 in nextchar ends the list, a pair whose
// second character is 0 cannot be stored.
struct UNF_complist {
    uint64_t nextchar;   // second character of the pair; 0 ends the list
    uint64_t composite;  // the primary composite
};

// The character data: generated from the Unicode Character Database at
// configure time, or the copy kept beside this file when the database is
// not at hand (the build names the file in UNF_TABLES).
#ifndef UNF_TABLES
#define UNF_TABLES "unf_tables.h"
#endif
#include UNF_TABLES

// ---------------------------------------------------------------- lookups

constexpr UV UNICODE_END = 0x110000;

// Splits a code point into a plane (uv >> 16), a row (the next eight bits) and a cell (the low
// eight bits), so 0x1E69 is read from plane 0, row 0x1E, cell 0x69. A null pointer at either upper
// level stands for a whole plane or row of empty cells, which keeps the tables small.
template <typename Cell>
Cell three_level(const Cell* const* const* top, UV uv, Cell empty) {
    // Must come before the first index: it holds the plane number to 0x10 at most. Values past the
    // Unicode range can come from scripts through the query subs, and they get the empty answer.
    if (uv >= UNICODE_END) return empty;
    const Cell* const* plane = top[uv >> 16];
    if (!plane) return empty;
    const Cell* row = plane[(uv >> 8) & 0xff];
    if (!row) return empty;
    return row[uv & 0xff];
}

// A character without a table entry has class 0 and so counts as a starter; that includes values
// past the Unicode range.
U8 getCombinClass(UV uv) { return three_level<U8>(UNF_combin, uv, 0); }
// Null means that the table holds no canonical text. Callers take strlen of a text, so it must be
// NUL-terminated, and they treat Hangul syllables apart through is_hangul.
const char* dec_canonical(UV uv) { return three_level<const char*>(UNF_canon, uv, nullptr); }
// With compat on, pv_utf8_decompose looks in this table alone, so a character that has just a
// canonical text must be listed here too or NFKD would leave it whole.
const char* dec_compat(UV uv) { return three_level<const char*>(UNF_compat, uv, nullptr); }

// Hangul syllables by the conjoining-jamo arithmetic.
constexpr UV HANGUL_S_BASE = 0xAC00;
constexpr UV HANGUL_L_BASE = 0x1100;
constexpr UV HANGUL_V_BASE = 0x1161;
// Lies one before the first trailing consonant, so that a trailing index of 0 can mean that the
// syllable has none.
constexpr UV HANGUL_T_BASE = 0x11A7;
constexpr UV HANGUL_L_COUNT = 19;
constexpr UV HANGUL_V_COUNT = 21;
constexpr UV HANGUL_T_COUNT = 28;
constexpr UV HANGUL_N_COUNT = HANGUL_V_COUNT * HANGUL_T_COUNT;  // 588
constexpr UV HANGUL_S_COUNT = HANGUL_L_COUNT * HANGUL_N_COUNT;  // 11172
// The three FINAL bounds are inclusive, as the range tests in composite_uv use them with <=.
constexpr UV HANGUL_L_FINAL = HANGUL_L_BASE + HANGUL_L_COUNT - 1;
constexpr UV HANGUL_V_FINAL = HANGUL_V_BASE + HANGUL_V_COUNT - 1;
constexpr UV HANGUL_T_FIRST = HANGUL_T_BASE + 1;
constexpr UV HANGUL_T_FINAL = HANGUL_T_BASE + HANGUL_T_COUNT - 1;
constexpr STRLEN HANGUL_DECOMP_MAX = 9;  // three jamo of three bytes

// Covers 0xAC00 to 0xD7A3, that is 11172 syllables starting at the base.
bool is_hangul(UV uv) { return uv >= HANGUL_S_BASE && uv - HANGUL_S_BASE < HANGUL_S_COUNT; }

// Writes uv as UTF-8 at d, quietly (surrogates and non-characters pass
// through normalisation unchanged); returns the position after it.
inline U8* put_char(U8* d, UV uv) {
    // There is no room check here: the caller must leave UTF8_MAXBYTES at d, or know a tighter
    // bound as the Hangul callers do.
    if (uv < 0x80) {
        *d = static_cast<U8>(uv);
        return d + 1;
    }
    // Six low bits go into the second byte and the rest into the first: 0xE9 becomes 0xC0 | 3 =
    // 0xC3, then 0x80 | 0x29 = 0xA9.
    if (uv < 0x800) {
        d[0] = static_cast<U8>(0xC0 | (uv >> 6));
        d[1] = static_cast<U8>(0x80 | (uv & 0x3F));
        return d + 2;
    }
    // Surrogates take this branch like their neighbours, so 0xD800 is written as ED A0 80 with no
    // call to the interpreter and no warning.
    if (uv < 0x10000) {
        d[0] = static_cast<U8>(0xE0 | (uv >> 12));
        d[1] = static_cast<U8>(0x80 | ((uv >> 6) & 0x3F));
        d[2] = static_cast<U8>(0x80 | (uv & 0x3F));
        return d + 3;
    }
    return Zarn_uvuni_to_utf8_flags(d, uv, UNICODE_ACCEPT_SURROGATE | UNICODE_ACCEPT_FDD0 |
                                               UNICODE_ACCEPT_FFFF | UNICODE_ACCEPT_SUPER);
}

// Appends two or three jamo and returns the new end, or returns d unmoved when uv is no syllable.
// For 0xD55C the index s is 10588: 10588 / 588 = 18 gives 0x1112, the remainder 4 / 28 = 0 gives
// 0x1161, and 10588 % 28 = 4 gives 0x11AB.
U8* pv_cat_decompHangul(U8* d, UV uv) {
    if (!is_hangul(uv)) return d;
    const UV s = uv - HANGUL_S_BASE;
    d = put_char(d, HANGUL_L_BASE + s / HANGUL_N_COUNT);
    d = put_char(d, HANGUL_V_BASE + (s % HANGUL_N_COUNT) / HANGUL_T_COUNT);
    // A remainder of 0 marks a syllable without trailing consonant; writing T_BASE + 0 would add a
    // character that does not belong to it.
    if (s % HANGUL_T_COUNT) d = put_char(d, HANGUL_T_BASE + s % HANGUL_T_COUNT);
    return d;
}

// Returns the character that the pair forms, or 0 when it forms none. Exclusions are not filtered
// here: pv_utf8_compose tests them itself, while getComposite hands out the bare result.
UV composite_uv(UV uv, UV uv2) {
    if (uv2 == 0 || uv >= UNICODE_END || uv2 >= UNICODE_END) return 0;
    // A leading consonant and a vowel give a syllable without trailing consonant: 0x1112 with
    // 0x1161 is 0xAC00 + 18 * 588 + 0 = 0xD558.
    if (uv >= HANGUL_L_BASE && uv <= HANGUL_L_FINAL && uv2 >= HANGUL_V_BASE && uv2 <= HANGUL_V_FINAL)
        return HANGUL_S_BASE + (uv - HANGUL_L_BASE) * HANGUL_N_COUNT + (uv2 - HANGUL_V_BASE) * HANGUL_T_COUNT;
    // Only a syllable whose index is a multiple of 28 still has its trailing place free. 0xD558
    // with 0x11AB gives 0xD558 + 4 = 0xD55C, while 0xD55C itself takes no further consonant.
    if (is_hangul(uv) && (uv - HANGUL_S_BASE) % HANGUL_T_COUNT == 0 && uv2 >= HANGUL_T_FIRST &&
        uv2 <= HANGUL_T_FINAL)
        return uv + (uv2 - HANGUL_T_BASE);
    const UNF_complist* list = three_level<const UNF_complist*>(UNF_compos, uv, nullptr);
    if (!list) return 0;
    for (; list->nextchar; ++list)
        if (list->nextchar == uv2) return list->composite;
    return 0;
}

// Joins the three table tests for characters that composed text may not contain; check_nfc, the
// FCC check and the isNFC_NO query share this answer.
bool is_comp_ex(UV uv) { return isExclusion(uv) || isSingleton(uv) || isNonStDecomp(uv); }

// True when uv's compatibility text differs from its canonical one (or it
// has only a compatibility text).
bool compat_differs(UV uv) {
    const char* compat = dec_compat(uv);
    if (!compat) return false;
    const char* canon = dec_canonical(uv);
    // Equal pointers settle the question at once; different pointers may still hold equal bytes,
    // so strcmp has the last word.
    return !canon || (canon != compat && std::strcmp(canon, compat) != 0);
}

// ---------------------------------------------------------------- reading text

// Malformations that the decoder lets through as the values they spell.
constexpr U32 DECODE_FLAGS = UTF8_ACCEPT_SURROGATE | UTF8_ACCEPT_FFFF | UTF8_ACCEPT_FE_FF;

// A source text as UTF-8: the value's own bytes when it is marked UTF8,
// else a Latin-1 upgrade in a mortal copy.
struct Text {
    // A borrowed view that owns nothing: the bytes stay valid as long as the value or the Block
    // behind them lives and keeps its buffer.
    const U8* start;
    STRLEN len;
    const U8* end() const { return start + len; }
};

Text text_of(SV* sv) {
    STRLEN len = 0;
    const char* p = SvPV(sv, len);
    if (!SvUTF8(sv)) {
        // The upgrade works on a copy so that the script's own value keeps its bytes and its flag.
        SV* copy = Zarn_sv_2mortal(Zarn_newSVpvn(p, len));
        Zarn_sv_utf8_upgrade_flags_grow(copy, 0, 0);
        // Pointer and length are both read again, because the upgrade can move the buffer and
        // lengthens it: the single byte 0xE9 becomes C3 A9, so len goes from 1 to 2.
        p = SvPV(copy, len);
    }
    return {reinterpret_cast<const U8*>(p), len};
}

bool is_continuation(U8 b) { return (b & 0xC0) == 0x80; }

// The character at p (before e), advancing p; a zero-length report croaks.
// Characters of one to three bytes in their shortest form are read here,
// everything else by the interpreter's decoder.
inline UV next_char(const U8*& p, const U8* e, const char* what) {
    // The first byte is read without comparing p with e, so the loops test p < end before they
    // call.
    const U8 b = *p;
    if (b < 0x80) {
        ++p;
        return b;
    }
    const STRLEN left = static_cast<STRLEN>(e - p);
    // Lead bytes C0 and C1 are left out because they could only spell ASCII in two bytes; they
    // fall through to the interpreter's decoder.
    if (b >= 0xC2 && b <= 0xDF && left >= 2 && is_continuation(p[1])) {
        const UV uv = (UV{b & 0x1Fu} << 6) | (p[1] & 0x3Fu);
        p += 2;
        return uv;
    }
    if (b >= 0xE0 && b <= 0xEF && left >= 3 && is_continuation(p[1]) && is_continuation(p[2])) {
        const UV uv = (UV{b & 0x0Fu} << 12) | (UV{p[1] & 0x3Fu} << 6) | (p[2] & 0x3Fu);
        // Overlong forms and surrogates are turned away here and leave p unmoved for the decoder.
        // E0 82 A9, for one, spells 0xA9, which is below 0x800.
        if (uv >= 0x800 && (uv < 0xD800 || uv > 0xDFFF)) {
            p += 3;
            return uv;
        }
    }
    STRLEN retlen = 0;
    const UV uv = Zarn_utf8n_to_uvuni(p, static_cast<STRLEN>(e - p), &retlen, DECODE_FLAGS);
    // With no bytes consumed p would stay where it is and the calling loop would never end.
    if (retlen == 0) Zarn_croak("panic (Unicode::Normalize %s): zero-length character", what);
    // The step is cut to the bytes that remain, so p lands on e at most even if the decoder
    // reports a longer character at a broken end of text.
    p += retlen > static_cast<STRLEN>(e - p) ? static_cast<STRLEN>(e - p) : retlen;
    return uv;
}

// The start of the character before p, never before start.
const U8* back_one(const U8* start, const U8* p) {
    // Standing at start there is no character to go back to, so this croaks; last_class would end
    // here for an empty text.
    if (p <= start) Zarn_croak("panic (Unicode::Normalize): hopping before start");
    --p;
    while (p > start && UTF8_IS_CONTINUATION(*p)) --p;
    return p;
}

// The length of the run of ASCII bytes at p.
STRLEN ascii_run(const U8* p, const U8* e) {
    // Gives 0 when the first byte is not ASCII. Callers test that byte first and so get at least
    // 1, which pv_utf8_compose needs for its p[n - 1].
    const U8* q = p;
    while (q < e && *q < 0x80) ++q;
    return static_cast<STRLEN>(q - p);
}

// ---------------------------------------------------------------- working space

// A byte block in a mortal value: freed with the temporaries, croak or not.
class Block {
public:
    // One byte more than the asked room is allocated, for the terminator that finish writes.
    // Copies of a Block are handles on the same value.
    explicit Block(STRLEN room) : sv_(Zarn_sv_2mortal(Zarn_newSV(room + 1))), room_(room) {}
    // Ask for the base again after each grow; a pointer kept from before may point into the old
    // buffer.
    U8* base() const { return reinterpret_cast<U8*>(SvPVX(sv_)); }
    STRLEN room() const { return room_; }
    // Makes the room `extra` bytes larger; the block may move.
    void grow(STRLEN extra) {
        // Tested by subtraction so that the test itself cannot wrap; afterwards room_ + extra and
        // the additional terminator byte both fit in a STRLEN.
        if (extra > SIZE_MAX - room_ - 2) Zarn_croak("%s", ZN_memory_wrap);
        room_ += extra;
        Zarn_sv_grow(sv_, room_ + 1);
    }
    // Turns the first len bytes into the value's string, marked UTF8.
    SV* finish(STRLEN len) {
        // len may equal room(), since the terminator has a byte of its own, but must not exceed
        // it.
        base()[len] = 0;
        SvCUR(sv_) = len;
        SvPOK_on(sv_);
        SvUTF8_on(sv_);
        return sv_;
    }

private:
    SV* sv_;
    STRLEN room_;
};

// A list that keeps its first entries in the frame and moves to a mortal
// block when it outgrows them.  T must be trivially copyable.
template <typename T>
class ScratchList {
public:
    static constexpr size_t IN_FRAME = 10;
    void push(const T& item) {
        if (count_ == room_) grow();
        items_[count_++] = item;
    }
    T* begin() { return items_; }
    T* end() { return items_ + count_; }
    size_t size() const { return count_; }
    // A grown block is kept, so later runs of marks in the same text reuse it.
    void clear() { count_ = 0; }

private:
    void grow() {
        // Called when the list is full, first at 10 entries, so the room doubles: 20, then 40.
        size_t room = count_ + (count_ > 5 ? count_ : 5);
        if (room > SIZE_MAX / sizeof(T) - 1) Zarn_croak("%s", ZN_memory_wrap);
        // An outgrown block is not freed here; it goes with the other temporaries.
        SV* block = Zarn_sv_2mortal(Zarn_newSV(room * sizeof(T)));
        T* items = reinterpret_cast<T*>(SvPVX(block));
        std::memcpy(static_cast<void*>(items), items_, count_ * sizeof(T));
        items_ = items;
        room_ = room;
    }
    T local_[IN_FRAME];
    // Points into the object itself at first, so a list must not be copied or moved: the copy
    // would go on using the original's entries.
    T* items_ = local_;
    size_t room_ = IN_FRAME;
    size_t count_ = 0;
};

// ---------------------------------------------------------------- decompose

// Decomposes src into a new block; returns its length through *out_len.
Block pv_utf8_decompose(Text src, bool compat, STRLEN* out_len) {
    // Starts with room for the source's length, enough when nothing expands; each branch below
    // grows the block before it writes.
    Block block(src.len);
    STRLEN used = 0;
    for (const U8* p = src.start; p < src.end();) {
        if (*p < 0x80) {
            // ASCII decomposes to itself.
            const STRLEN n = ascii_run(p, src.end());
            // Adding n whatever room was left always suffices for n more bytes.
            if (block.room() - used < n) block.grow(n);
            std::memcpy(block.base() + used, p, n);
            used += n;
            p += n;
            continue;
        }
        const UV uv = next_char(p, src.end(), "decompose");
        if (is_hangul(uv)) {
            // More than the at most nine bytes that three jamo take.
            if (block.room() - used < 39) block.grow(39);
            used = static_cast<STRLEN>(pv_cat_decompHangul(block.base() + used, uv) - block.base());
            continue;
        }
        // The stored text is copied as it is and not looked up again, so the table must hold full
        // decompositions.
        const char* text = compat ? dec_compat(uv) : dec_canonical(uv);
        if (text) {
            const STRLEN n = std::strlen(text);
            if (block.room() - used < n) block.grow(n);
            std::memcpy(block.base() + used, text, n);
            used += n;
        } else {
            // The character is encoded anew from its value instead of being copied, so an odd
            // spelling that the decoder let through comes out in put_char's form.
            if (block.room() - used < UTF8_MAXBYTES) block.grow(UTF8_MAXBYTES);
            used = static_cast<STRLEN>(put_char(block.base() + used, uv) - block.base());
        }
    }
    *out_len = used;
    return block;
}

// ---------------------------------------------------------------- reorder

struct ReorderEntry {
    U8 cc;
    UV uv;
    // Place of the mark within its run, used to break ties in compare_cc.
    size_t pos;
};

int compare_cc(const void* a, const void* b) {
    const auto* x = static_cast<const ReorderEntry*>(a);
    const auto* y = static_cast<const ReorderEntry*>(b);
    if (x->cc != y->cc) return x->cc < y->cc ? -1 : 1;
    // qsort promises no order for equal keys, yet marks of one class must keep their source order,
    // because exchanging them would change the text's meaning.
    return x->pos < y->pos ? -1 : x->pos > y->pos ? 1 : 0;
}

// Output cursor with the operations' overrun check.
struct Writer {
    U8* d;
    // As long as d is not past this point, one more character of up to UTF8_MAXBYTES bytes fits;
    // that is why put may check after it has written.
    const U8* limit;  // dst + dstlen - 13
    const char* what;
    void put(UV uv) {
        d = put_char(d, uv);
        if (d > limit) Zarn_croak("panic (Unicode::Normalize %s): longer than source", what);
    }
    // Copies n bytes of characters that pass unchanged.
    void put_run(const U8* s, STRLEN n) {
        // A run can be of any length, so unlike put this checks before copying.
        if (n > static_cast<STRLEN>(limit - d)) Zarn_croak("panic (Unicode::Normalize %s): longer than source", what);
        std::memcpy(d, s, n);
        d += n;
    }
};

Writer start_writer(U8* dst, STRLEN srclen, STRLEN dstlen, const char* what) {
    // Guarantees that limit is at least srclen bytes into dst, so output no longer than the source
    // passes the overrun checks.
    if (dstlen < srclen + UTF8_MAXBYTES) Zarn_croak("panic (Unicode::Normalize %s): target not enough", what);
    return {dst, dst + dstlen - UTF8_MAXBYTES, what};
}

// Reorders src into dst (room dstlen); returns the bytes written.
STRLEN pv_utf8_reorder(Text src, U8* dst, STRLEN dstlen) {
    // Collects marks (class not 0) until a starter or the end of the text, then writes them sorted
    // by class. The sequence a, 0x0301 (class 230), 0x0323 (class 220) comes out as a, 0x0323,
    // 0x0301.
    Writer out = start_writer(dst, src.len, dstlen, "reorder");
    ScratchList<ReorderEntry> marks;
    for (const U8* p = src.start; p < src.end();) {
        // With marks waiting, the ASCII character must take the slow path below, which writes
        // those marks first; copying it here would put it in front of them.
        if (*p < 0x80 && marks.size() == 0) {
            // ASCII is of class 0: it stays where it is.
            const STRLEN n = ascii_run(p, src.end());
            out.put_run(p, n);
            p += n;
            continue;
        }
        const UV uv = next_char(p, src.end(), "reorder");
        const U8 cc = getCombinClass(uv);
        if (cc != 0) {
            marks.push({cc, uv, marks.size()});
            // At the end of the text no starter will follow, so the last mark falls through to the
            // flush instead of being lost.
            if (p < src.end()) continue;
        }
        if (marks.size() > 1) std::qsort(marks.begin(), marks.size(), sizeof(ReorderEntry), compare_cc);
        for (const ReorderEntry& e : marks) out.put(e.uv);
        marks.clear();
        // The starter that ended the run is written after the marks that stood before it.
        if (cc == 0) out.put(uv);
    }
    return static_cast<STRLEN>(out.d - dst);
}

// ---------------------------------------------------------------- compose

STRLEN pv_utf8_compose(Text src, U8* dst, STRLEN dstlen, bool contiguous) {
    // Holds one starter back and tries to join each later character to it; what does not join
    // waits in pending. Starter and pending are written when the next starter arrives, so the
    // source must already be decomposed and in canonical order.
    Writer out = start_writer(dst, src.len, dstlen, "compose");
    ScratchList<UV> pending;
    bool have_starter = false;
    UV starter = 0;
    U8 uncomposed_cc = 0;
    for (const U8* p = src.start; p < src.end();) {
        if (*p < 0x80 && have_starter) {
            // ASCII is of class 0 and never the second of a composition:
            // each one ends what precedes it, and the last one of a run is
            // the next starter.
            const STRLEN n = ascii_run(p, src.end());
            out.put(starter);
            for (UV mark : pending) out.put(mark);
            pending.clear();
            out.put_run(p, n - 1);
            starter = p[n - 1];
            uncomposed_cc = 0;
            p += n;
            continue;
        }
        const UV uv = next_char(p, src.end(), "compose");
        const U8 cc = getCombinClass(uv);
        if (!have_starter) {
            // Marks ahead of the first starter have nothing to join and are written straight away.
            if (cc != 0) {
                out.put(uv);
            } else {
                starter = uv;
                have_starter = true;
            }
            continue;
        }
        // After an unjoined mark of class 230 another 230 or a 220 is blocked, while after an
        // unjoined 220 a 230 may still reach the starter. Contiguous composition is stricter: one
        // waiting mark blocks whatever follows. A following starter has class 0 and so can join
        // only when no mark waits.
        const bool blocked = (contiguous && pending.size() != 0) || (cc != 0 && cc == uncomposed_cc) ||
                             cc < uncomposed_cc;
        if (!blocked) {
            const UV composite = composite_uv(starter, uv);
            // An excluded composite must stay in parts, or NFC text would hold characters that
            // check_nfc refuses.
            if (composite && !isExclusion(composite)) {
                // The joined character disappears into the starter. uncomposed_cc is left alone,
                // since it describes the last character that did not join.
                starter = composite;
                continue;
            }
        }
        uncomposed_cc = cc;
        if (cc != 0) {
            pending.push(uv);
            continue;
        }
        out.put(starter);
        for (UV mark : pending) out.put(mark);
        pending.clear();
        starter = uv;
    }
    // The last starter has no successor to push it out. Text made of marks alone never sets the
    // flag and has been written already.
    if (have_starter) {
        out.put(starter);
        for (UV mark : pending) out.put(mark);
    }
    return static_cast<STRLEN>(out.d - dst);
}

// ---------------------------------------------------------------- pipelines

// Room of a result for a source of n bytes, and the limit handed on.
constexpr STRLEN result_room(STRLEN n) { return n + UTF8_MAXBYTES + 1; }

// The Block is one byte larger than the dstlen passed on, and dstlen leaves exactly the
// UTF8_MAXBYTES of slack that start_writer asks for.
SV* reorder_to_result(Text src) {
    Block result(result_room(src.len));
    return result.finish(pv_utf8_reorder(src, result.base(), src.len + UTF8_MAXBYTES));
}

SV* compose_to_result(Text src, bool contiguous) {
    Block result(result_room(src.len));
    return result.finish(pv_utf8_compose(src, result.base(), src.len + UTF8_MAXBYTES, contiguous));
}

SV* nfd(SV* sv, bool compat) {
    STRLEN len = 0;
    Block decomposed = pv_utf8_decompose(text_of(sv), compat, &len);
    return reorder_to_result({decomposed.base(), len});
}

SV* nfc(SV* sv, bool compat, bool contiguous) {
    STRLEN len = 0;
    Block decomposed = pv_utf8_decompose(text_of(sv), compat, &len);
    // Sized from the decomposed length, not from the source, because decomposition may have
    // lengthened the text.
    Block reordered(result_room(len));
    const STRLEN reordered_len = pv_utf8_reorder({decomposed.base(), len}, reordered.base(), len + UTF8_MAXBYTES);
    return compose_to_result({reordered.base(), reordered_len}, contiguous);
}

// ---------------------------------------------------------------- quick checks

SV* check_nfd(Text src, bool compat) {
    // Stops at the first character that decomposition would change or that stands out of canonical
    // order; the empty text is normal.
    U8 prev_cc = 0;
    for (const U8* p = src.start; p < src.end();) {
        const UV uv = next_char(p, src.end(), "checkNFD or -NFKD");
        const U8 cc = getCombinClass(uv);
        // Class 0 begins a new run and equal classes are in order, so just a drop to a lower class
        // other than 0 is a fault in the text.
        if (cc != 0 && cc < prev_cc) return &ZN_sv_no;
        if (is_hangul(uv) || (compat ? dec_compat(uv) : dec_canonical(uv))) return &ZN_sv_no;
        prev_cc = cc;
    }
    return &ZN_sv_yes;
}

// Has three answers: yes, no, and undef for text that only a real normalisation can decide.
SV* check_nfc(Text src, bool compat) {
    U8 prev_cc = 0;
    bool maybe = false;
    for (const U8* p = src.start; p < src.end();) {
        const UV uv = next_char(p, src.end(), "checkNFC or -NFKC");
        const U8 cc = getCombinClass(uv);
        if (cc != 0 && cc < prev_cc) return &ZN_sv_no;
        if (!is_hangul(uv)) {
            if (is_comp_ex(uv)) return &ZN_sv_no;
            // A character that may join its predecessor makes the answer uncertain, but the loop
            // goes on, since a later character can still turn it into a no.
            if (isComp2nd(uv))
                maybe = true;
            else if (compat && compat_differs(uv))
                return &ZN_sv_no;
        }
        prev_cc = cc;
    }
    return maybe ? &ZN_sv_undef : &ZN_sv_yes;
}

// Class of the first and of the last character of a stored text.
U8 first_class(const char* text) {
    const U8* p = reinterpret_cast<const U8*>(text);
    const U8* e = p + std::strlen(text);
    return getCombinClass(next_char(p, e, "checkFCD or -FCC"));
}

U8 last_class(const char* text) {
    const U8* start = reinterpret_cast<const U8*>(text);
    const U8* e = start + std::strlen(text);
    const U8* p = back_one(start, e);
    return getCombinClass(next_char(p, e, "checkFCD or -FCC"));
}

// Tests the order the marks would have after decomposition without decomposing: each character
// counts with the class its canonical text begins with and leaves behind the class it ends with.
SV* check_fcd(Text src, bool fcc) {
    U8 prev_cc = 0;
    bool maybe = false;
    for (const U8* p = src.start; p < src.end();) {
        const UV uv = next_char(p, src.end(), "checkFCD or -FCC");
        const char* canon = dec_canonical(uv);
        // 0xE9 stands for e and 0x0301, so it begins with class 0 and ends with class 230; a
        // following 0x0323 of class 220 is then out of order and gives no.
        const U8 first = canon ? first_class(canon) : getCombinClass(uv);
        if (first != 0 && first < prev_cc) return &ZN_sv_no;
        if (fcc) {
            if (is_comp_ex(uv)) return &ZN_sv_no;
            if (isComp2nd(uv)) maybe = true;
        }
        prev_cc = canon ? last_class(canon) : getCombinClass(uv);
    }
    return fcc && maybe ? &ZN_sv_undef : &ZN_sv_yes;
}

// ---------------------------------------------------------------- native subs

IV alias_of(CV* cv) { return CvXSUBANY(cv).any_iv; }

// Sets the flag without looking at the bytes, so p must already be UTF-8.
SV* utf8_mortal(const char* p, STRLEN len) {
    SV* sv = Zarn_sv_2mortal(Zarn_newSVpvn(p, len));
    SvUTF8_on(sv);
    return sv;
}

void XS_decompose(CV*) {
    const XsArgs args = xs_begin();
    const bool compat = args.items > 1 && Zarn_sv_true(args[1]);
    STRLEN len = 0;
    Block block = pv_utf8_decompose(text_of(args[0]), compat, &len);
    xs_return_one(args, block.finish(len));
}

void XS_reorder(CV*) {
    const XsArgs args = xs_begin();
    xs_return_one(args, reorder_to_result(text_of(args[0])));
}

void XS_compose(CV* cv) {
    const XsArgs args = xs_begin();
    xs_return_one(args, compose_to_result(text_of(args[0]), alias_of(cv) == 1));
}

void XS_NFD(CV* cv) {
    const XsArgs args = xs_begin();
    xs_return_one(args, nfd(args[0], alias_of(cv) == 1));
}

// Aliases 0, 1 and 2 are NFC, NFKC and FCC: 1 switches to compatibility texts, 2 to contiguous
// composition.
void XS_NFC(CV* cv) {
    const XsArgs args = xs_begin();
    xs_return_one(args, nfc(args[0], alias_of(cv) == 1, alias_of(cv) == 2));
}

void XS_checkNFD(CV* cv) {
    const XsArgs args = xs_begin();
    xs_return_one(args, check_nfd(text_of(args[0]), alias_of(cv) == 1));
}

void XS_checkNFC(CV* cv) {
    const XsArgs args = xs_begin();
    xs_return_one(args, check_nfc(text_of(args[0]), alias_of(cv) == 1));
}

void XS_checkFCD(CV* cv) {
    const XsArgs args = xs_begin();
    xs_return_one(args, check_fcd(text_of(args[0]), alias_of(cv) == 1));
}

UV uv_arg(const XsArgs& args) {
    return SvUV(args[0]);
}

SV* yes_no(bool b) { return b ? &ZN_sv_yes : &ZN_sv_no; }

void XS_getCombinClass(CV*) {
    const XsArgs args = xs_begin();
    const UV uv = uv_arg(args);
    SV* target = xs_target();
    Zarn_sv_setiv_mg(target, getCombinClass(uv));
    xs_return_one(args, target);
}

void XS_isExclusion(CV*) {
    const XsArgs args = xs_begin();
    xs_return_one(args, yes_no(isExclusion(uv_arg(args))));
}

void XS_isSingleton(CV*) {
    const XsArgs args = xs_begin();
    xs_return_one(args, yes_no(isSingleton(uv_arg(args))));
}

void XS_isNonStDecomp(CV*) {
    const XsArgs args = xs_begin();
    xs_return_one(args, yes_no(isNonStDecomp(uv_arg(args))));
}

// Serves isComp2nd, isNFC_MAYBE and isNFKC_MAYBE with one answer, so the alias is not read.
void XS_isComp2nd(CV*) {
    const XsArgs args = xs_begin();
    xs_return_one(args, yes_no(isComp2nd(uv_arg(args))));
}

void XS_isNFD_NO(CV* cv) {
    const XsArgs args = xs_begin();
    const UV uv = uv_arg(args);
    const bool compat = alias_of(cv) == 1;
    xs_return_one(args, yes_no(is_hangul(uv) || (compat ? dec_compat(uv) : dec_canonical(uv))));
}

void XS_isComp_Ex(CV* cv) {
    const XsArgs args = xs_begin();
    const UV uv = uv_arg(args);
    const bool compat = alias_of(cv) == 1;
    xs_return_one(args, yes_no(is_comp_ex(uv) || (compat && compat_differs(uv))));
}

void XS_getComposite(CV*) {
    const XsArgs args = xs_begin();
    const UV composite = composite_uv(SvUV(args[0]), SvUV(args[1]));
    xs_return_one(args, composite ? Zarn_sv_2mortal(Zarn_newSVuv(composite)) : &ZN_sv_undef);
}

void XS_getCanon(CV* cv) {
    const XsArgs args = xs_begin();
    const UV uv = uv_arg(args);
    // Syllables are decomposed by arithmetic for both getCanon and getCompat, before the tables
    // are asked.
    if (is_hangul(uv)) {
        U8 buf[HANGUL_DECOMP_MAX + UTF8_MAXBYTES];
        const U8* e = pv_cat_decompHangul(buf, uv);
        xs_return_one(args, utf8_mortal(reinterpret_cast<const char*>(buf), static_cast<STRLEN>(e - buf)));
        return;
    }
    const char* text = alias_of(cv) == 1 ? dec_compat(uv) : dec_canonical(uv);
    xs_return_one(args, text ? utf8_mortal(text, std::strlen(text)) : &ZN_sv_undef);
}

void XS_splitOnLastStarter(CV*) {
    const XsArgs args = xs_begin();
    const Text src = text_of(args[0]);
    const U8* p = src.end();
    // Walks back from the end to the last character of class 0. For e, 0x0301, a, 0x0323 it stops
    // at a, and the halves are e, 0x0301 and a, 0x0323; without a starter p reaches the start and
    // the first half is empty.
    while (p > src.start) {
        p = back_one(src.start, p);
        const U8* q = p;
        if (getCombinClass(next_char(q, src.end(), "splitOnLastStarter")) == 0) break;
    }
    const char* start = reinterpret_cast<const char*>(src.start);
    const STRLEN head = static_cast<STRLEN>(p - src.start);
    // Two values go back where one argument came in, so the stack needs room before args[1] is
    // written.
    xs_room(args, 2);
    args[0] = utf8_mortal(start, head);
    args[1] = utf8_mortal(start + head, src.len - head);
    xs_return(args, 2);
}

// The braces give the least and greatest number of arguments and the usage text; the number after
// them is the alias that alias_of reads.
constexpr XsSub SUBS[] = {
    {"Unicode::Normalize::decompose", XS_decompose, "$;$", {1, 2, "src, compat = &ZN_sv_no"}},
    {"Unicode::Normalize::reorder", XS_reorder, "$", {1, 1, "src"}},
    {"Unicode::Normalize::composeContiguous", XS_compose, "$", {1, 1, "src"}, 1},
    {"Unicode::Normalize::compose", XS_compose, "$", {1, 1, "src"}, 0},
    {"Unicode::Normalize::NFKD", XS_NFD, "$", {1, 1, "src"}, 1},
    {"Unicode::Normalize::NFD", XS_NFD, "$", {1, 1, "src"}, 0},
    {"Unicode::Normalize::NFC", XS_NFC, "$", {1, 1, "src"}, 0},
    {"Unicode::Normalize::FCC", XS_NFC, "$", {1, 1, "src"}, 2},
    {"Unicode::Normalize::NFKC", XS_NFC, "$", {1, 1, "src"}, 1},
    {"Unicode::Normalize::checkNFD", XS_checkNFD, "$", {1, 1, "src"}, 0},
    {"Unicode::Normalize::checkNFKD", XS_checkNFD, "$", {1, 1, "src"}, 1},
    {"Unicode::Normalize::checkNFC", XS_checkNFC, "$", {1, 1, "src"}, 0},
    {"Unicode::Normalize::checkNFKC", XS_checkNFC, "$", {1, 1, "src"}, 1},
    {"Unicode::Normalize::checkFCD", XS_checkFCD, "$", {1, 1, "src"}, 0},
    {"Unicode::Normalize::checkFCC", XS_checkFCD, "$", {1, 1, "src"}, 1},
    {"Unicode::Normalize::getCombinClass", XS_getCombinClass, "$", {1, 1, "uv"}},
    {"Unicode::Normalize::isExclusion", XS_isExclusion, "$", {1, 1, "uv"}},
    {"Unicode::Normalize::isSingleton", XS_isSingleton, "$", {1, 1, "uv"}},
    {"Unicode::Normalize::isNonStDecomp", XS_isNonStDecomp, "$", {1, 1, "uv"}},
    {"Unicode::Normalize::isNFKC_MAYBE", XS_isComp2nd, "$", {1, 1, "uv"}, 2},
    {"Unicode::Normalize::isComp2nd", XS_isComp2nd, "$", {1, 1, "uv"}, 0},
    {"Unicode::Normalize::isNFC_MAYBE", XS_isComp2nd, "$", {1, 1, "uv"}, 1},
    {"Unicode::Normalize::isNFKD_NO", XS_isNFD_NO, "$", {1, 1, "uv"}, 1},
    {"Unicode::Normalize::isNFD_NO", XS_isNFD_NO, "$", {1, 1, "uv"}, 0},
    {"Unicode::Normalize::isNFKC_NO", XS_isComp_Ex, "$", {1, 1, "uv"}, 1},
    {"Unicode::Normalize::isComp_Ex", XS_isComp_Ex, "$", {1, 1, "uv"}, 0},
    {"Unicode::Normalize::isNFC_NO", XS_isComp_Ex, "$", {1, 1, "uv"}, 0},
    {"Unicode::Normalize::getComposite", XS_getComposite, "$$", {2, 2, "uv, uv2"}},
    {"Unicode::Normalize::getCanon", XS_getCanon, "$", {1, 1, "uv"}, 0},
    {"Unicode::Normalize::getCompat", XS_getCanon, "$", {1, 1, "uv"}, 1},
    {"Unicode::Normalize::splitOnLastStarter", XS_splitOnLastStarter, nullptr, {1, 1, "src"}},
};

}  // namespace

// Runs once when the module loads: it opens the boot call with the package and version, installs
// the SUBS table and closes the call.
extern "C" void boot_Unicode__Normalize(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<SUBS>(MODULE_FILE);
    xs_boot_end(args);
}
