// Transliteration tables of tr///, built once at compile time: a table of
// 16-bit entries by byte value when both lists are bytes, else a mapping
// object built from a text list of character ranges.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "value/hv.h"
#include "interp/interp.h"
#include "compile/op_internal.h"
#include "compile/op_internal.h"
#include "compile/op.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/unicode.h"
#include "value/utf8.h"
#include "base/util.h"

namespace {

// Marks a range X-Y in a list: X, this byte, Y (never a byte of UTF-8).
constexpr U8 RANGE_MARK = 0xFF;
// Table entries of the byte table.
constexpr I16 TR_UNMAPPED = -1;
// Both special entries are negative, so they cannot be mistaken for a replacement byte, which is
// stored as 0 to 255.
constexpr I16 TR_DELETE = -2;
// Replacement of characters beyond the end of the replacement list.
constexpr UV TR_PAST_END = 0xFFFFFFFF;

// The string pointers are borrowed from the two constant ops, so S_pmtrans frees those ops only
// after a table is built. The builders take this by reference and change it: an empty replacement
// list may become the search list, and the UTF-8 builder points it at converted copies.
struct trans_lists {
    const U8* t;  // search list
    STRLEN tlen;
    const U8* r;  // replacement list
    STRLEN rlen;
    bool complement, del, squash;
};

}  // namespace

// qsort order of (start, end) code-point pairs.
namespace {

// Compares rather than subtracts, because the difference of two UV values may not fit an int.
// S_complement_list needs the order by start to sweep the ranges once.
int uvcompare(const void* a, const void* b) {
    const UV* x = static_cast<const UV*>(a);
    const UV* y = static_cast<const UV*>(b);
    if (x[0] != y[0]) return x[0] < y[0] ? -1 : 1;
    if (x[1] != y[1]) return x[1] < y[1] ? -1 : 1;
    return 0;
}

// ============================================================ byte table

bool S_byte_table(OP* o, trans_lists& l) {
    // The op arrives with its table allocated. Entries 0 to 255 are written, and for a complement
    // without /d also up to entry 257, so the buffer must already hold that many.
    auto* tbl = reinterpret_cast<I16*>(cPVOPx(o)->pv);
    bool grows = false;
    if (!l.complement) {
        // With no replacement list and no /d each character maps to itself, so the search list
        // doubles as the replacement.
        if (!l.rlen && !l.del) {
            l.r = l.t;
            l.rlen = l.tlen;
            if (!l.squash) o->op_private |= OPpTRANS_IDENTICAL;
        } else if (!l.squash && l.rlen == l.tlen && !std::memcmp(l.t, l.r, l.tlen)) {
            o->op_private |= OPpTRANS_IDENTICAL;
        }
        for (int i = 0; i < 256; i++) tbl[i] = TR_UNMAPPED;
        for (STRLEN i = 0, j = 0; i < l.tlen; i++, j++) {
            if (j >= l.rlen) {
                if (l.del) {
                    if (tbl[l.t[i]] == TR_UNMAPPED) tbl[l.t[i]] = TR_DELETE;
                    continue;
                }
                // The loop raises j past the end again, so each further search byte comes back
                // here. For abcd to xy, a becomes x and b, c and d become y.
                j = l.rlen - 1;  // the last replacement repeats
            }
            // The first mention of a byte wins. With search aab and replacement xyz, a becomes x,
            // the second a uses up y without effect, and b becomes z.
            if (tbl[l.t[i]] == TR_UNMAPPED) {
                // In UTF-8 a byte below 128 takes one byte and one from 128 up takes two, so this
                // is the kind of mapping that can lengthen a string.
                if (l.t[i] < 128 && l.r[j] >= 128) grows = true;
                tbl[l.t[i]] = l.r[j];
            }
        }
        return grows;
    }

    // Zero here means "not in the search list". The loop below visits each entry once, so a
    // replacement byte of zero stored there is not taken for that mark.
    for (int i = 0; i < 256; i++) tbl[i] = 0;
    for (STRLEN i = 0; i < l.tlen; i++) tbl[l.t[i]] = TR_UNMAPPED;
    STRLEN j = 0;
    // Bytes outside the search list use up the replacements in ascending order. After the last one
    // they are deleted under /d, repeat the last replacement, or map to themselves if there is
    // none.
    for (int i = 0; i < 256; i++) {
        if (tbl[i]) continue;
        if (j < l.rlen) {
            if (i < 128 && l.r[j] >= 128) grows = true;
            tbl[i] = l.r[j++];
        } else {
            tbl[i] = l.del ? TR_DELETE : l.rlen ? l.r[l.rlen - 1] : static_cast<I16>(i);
        }
    }
    if (!l.del) {
        if (!l.rlen) {
            j = 0;
            if (!l.squash) o->op_private |= OPpTRANS_IDENTICAL;
        } else if (j >= l.rlen) {
            // The replacements are used up, so just the last one is kept for characters above 255:
            // with rlen 3, j becomes 2 and one entry is stored.
            j = l.rlen - 1;
        } else {
            // Replacement characters left over serve characters above 255.
            tbl = static_cast<I16*>(
                Zarn_safesysrealloc(tbl, (257 + l.rlen - j) * sizeof(I16)));
            cPVOPx(o)->pv = reinterpret_cast<char*>(tbl);
        }
        // Entry 256 holds the number of replacements that follow it. With rlen 300 and 250 bytes
        // outside the search list, j is 250, and 50 entries go to 257 through 306.
        const STRLEN extra = l.rlen - j;
        tbl[256] = static_cast<I16>(extra);
        for (STRLEN k = 0; k < extra; k++) tbl[257 + k] = l.r[j + k];
    }
    return grows;
}

// Runs after S_byte_table, which sets rlen to tlen when the search list stands in for an empty
// replacement list, so that case draws neither warning.
void S_byte_table_warnings(const trans_lists& l) {
    if (l.del && l.rlen == l.tlen)
        Zarn_ck_warner(packWARN(WARN_MISC),
                       "Useless use of /d modifier in transliteration operator");
    else if (l.rlen > l.tlen)
        Zarn_ck_warner(packWARN(WARN_MISC), "Replacement list is longer than search list");
}

}  // namespace

// ============================================================ UTF-8 table

namespace {

// Reads the items (characters or ranges) of a UTF-8 list.
struct item_reader {
    const U8* s;
    const U8* end;
    U32 flags;

    bool more() const { return s < end; }
    UV next_char() {
        STRLEN len = 0;
        const UV c = Zarn_utf8n_to_uvuni(s, static_cast<STRLEN>(end - s), &len, flags);
        // A zero length still advances one byte, so the reader cannot get stuck on a character it
        // fails to decode.
        s += len ? len : 1;
        return c;
    }
    void next_item(UV& first, UV& last) {
        first = last = next_char();
        if (s < end && *s == RANGE_MARK) {
            s++;
            // A mark at the very end of the list has no upper bound after it, and the item stays a
            // single character.
            if (s < end) last = next_char();
            if (last < first) {
                invalid_range(first, last);
                // The table builder subtracts first from last as unsigned values; collapsing the
                // range keeps that from wrapping after the error is queued.
                last = first;
            }
        }
    }
    // A range whose first character comes after its last is refused, as in
    // a list of bytes; the error is queued, so the compilation fails when it
    // ends and frees what it built.
    static void invalid_range(UV first, UV last) {
        SV* from = Zarn_sv_2mortal(Zarn_newSVpvn("", 0));
        SV* to = Zarn_sv_2mortal(Zarn_newSVpvn("", 0));
        U8 buf[UTF8_MAXBYTES + 1];
        Zarn_sv_catpvn_flags(from, reinterpret_cast<const char*>(buf),
                             static_cast<STRLEN>(Zarn_uvuni_to_utf8_flags(buf, first, UNICODE_ACCEPT_SUPER) - buf), 0);
        Zarn_sv_catpvn_flags(to, reinterpret_cast<const char*>(buf),
                             static_cast<STRLEN>(Zarn_uvuni_to_utf8_flags(buf, last, UNICODE_ACCEPT_SUPER) - buf), 0);
        SvUTF8_on(from);
        SvUTF8_on(to);
        Zarn_qerror(Zarn_mess("Invalid range \"%-p-%-p\" in transliteration operator", from, to));
    }
};

void S_cat_char(SV* list, UV c, UV flags) {
    U8 buf[UTF8_MAXBYTES + 1];
    const U8* end = Zarn_uvuni_to_utf8_flags(buf, c, flags);
    Zarn_sv_catpvn_flags(list, reinterpret_cast<const char*>(buf),
                         static_cast<STRLEN>(end - buf), 0);
}

void S_cat_line(SV* list, const char* fmt, UV a, UV b = 0, UV c = 0) {
    char line[80];
    // The result is used as a length without a check, so each format must fit the buffer. The
    // longest one prints three numbers of at most 16 hex digits, two tabs and a newline, 51 bytes.
    const int n = std::snprintf(line, sizeof line, fmt, static_cast<unsigned long>(a),
                                static_cast<unsigned long>(b), static_cast<unsigned long>(c));
    Zarn_sv_catpvn_flags(list, line, static_cast<STRLEN>(n), 0);
}

}  // namespace

// The characters not in the search list, as a UTF-8 list of ranges.
namespace {

SV* S_complement_list(item_reader search, STRLEN tlen) {
    // Each item takes at least one byte of the list, so tlen pairs are enough. The check keeps the
    // size product from wrapping.
    if (tlen > (~STRLEN(0)) / (2 * sizeof(UV))) Zarn_croak("%s", ZN_memory_wrap);
    auto* pairs = static_cast<UV*>(Zarn_safesysmalloc((tlen ? tlen : 1) * 2 * sizeof(UV)));
    STRLEN n = 0;
    while (search.more()) {
        search.next_item(pairs[2 * n], pairs[2 * n + 1]);
        n++;
    }
    std::qsort(pairs, n, 2 * sizeof(UV), uvcompare);

    SV* list = Zarn_newSVpvn("", 0);
    // The lowest code point not yet covered. For the ranges b-d and c-f the first gap ends at a,
    // next_free moves to e and then to g, and the closing range starts at g.
    UV next_free = 0;
    for (STRLEN i = 0; i < n; i++) {
        const UV start = pairs[2 * i], end = pairs[2 * i + 1];
        if (start > next_free) {
            S_cat_char(list, next_free, 0);
            if (start - next_free > 1) {
                const char mark = static_cast<char>(RANGE_MARK);
                Zarn_sv_catpvn_flags(list, &mark, 1, 0);
                S_cat_char(list, start - 1, 0);
            }
        }
        // A range that lies inside an earlier one must not move next_free back.
        if (end >= next_free) next_free = end + 1;
    }
    S_cat_char(list, next_free, 0);
    const char mark = static_cast<char>(RANGE_MARK);
    Zarn_sv_catpvn_flags(list, &mark, 1, 0);
    S_cat_char(list, 0x7FFFFFFF, UNICODE_ACCEPT_SUPER);
    Zarn_safesysfree(pairs);
    return list;
}

// Pairs the two lists range by range and writes each pair as a line of text, from which
// Zarn_swash_init builds the mapping that replaces the op's byte table. A list still in bytes is
// converted first, since the readers expect UTF-8.
bool S_utf8_table(OP* o, trans_lists& l) {
    const U32 flags = Zarn_ckwarn(packWARN(WARN_UTF8)) ? 0 : UTF8_ACCEPT_ANY_VALUE;
    U8* t_copy = nullptr;
    U8* r_copy = nullptr;
    if (!(o->op_private & OPpTRANS_FROM_UTF)) {
        STRLEN len = l.tlen;
        l.t = t_copy = Zarn_bytes_to_utf8(l.t, &len);
        l.tlen = len;
    }
    if (!(o->op_private & OPpTRANS_TO_UTF) && l.rlen) {
        STRLEN len = l.rlen;
        l.r = r_copy = Zarn_bytes_to_utf8(l.r, &len);
        l.rlen = len;
    }
    // Kept because l.rlen may be overwritten below, while the test for an identical mapping and
    // the FINAL entry depend on whether a replacement list was given.
    const STRLEN given_rlen = l.rlen;

    SV* complement = nullptr;
    if (l.complement) {
        complement = S_complement_list(item_reader{l.t, l.t + l.tlen, flags}, l.tlen);
        l.t = reinterpret_cast<const U8*>(SvPVX(complement));
        l.tlen = SvCUR(complement);
    } else if (!l.rlen && !l.del) {
        l.r = l.t;
        l.rlen = l.tlen;
    }
    if (!l.squash && ((!given_rlen && !l.del) ||
                      (l.tlen == l.rlen && !std::memcmp(l.t, l.r, l.tlen))))
        o->op_private |= OPpTRANS_IDENTICAL;

    SV* list = Zarn_newSVpvn("# comment\n", 10);
    item_reader search{l.t, l.t + l.tlen, flags};
    item_reader repl{l.r, l.r + l.rlen, flags};
    // A first above its last marks a range as used up, so these values make the loop read an item
    // from each list at once.
    UV tfirst = 1, tlast = 0, rfirst = 1, rlast = 0, max = 0, final = 0;
    bool have_final = false, grows = false;
    while (search.more() || tfirst <= tlast) {
        if (tfirst > tlast) search.next_item(tfirst, tlast);
        if (rfirst > rlast) {
            if (repl.more()) {
                repl.next_item(rfirst, rlast);
            } else {
                if (!have_final) {
                    // rlast still holds the end of the last replacement range, the character that
                    // repeats. It is saved before both ends become TR_PAST_END, after which no
                    // more replacements are read.
                    final = rlast;
                    have_final = true;
                }
                rfirst = rlast = TR_PAST_END;
            }
        }
        // The shorter remainder sets the step. For a-e to x-z followed by A-B, the first line maps
        // a-c to x-z with diff 2, and the second maps d-e to A-B.
        const UV tdiff = tlast - tfirst, rdiff = rlast - rfirst;
        UV diff = tdiff < rdiff ? tdiff : rdiff;
        if (rfirst == TR_PAST_END) {
            diff = tdiff;
            if (diff)
                S_cat_line(list, "%04lx\t%04lx\tXXXX\n", tfirst, tlast);
            else
                S_cat_line(list, "%04lx\t\tXXXX\n", tfirst);
        } else {
            if (diff)
                S_cat_line(list, "%04lx\t%04lx\t%04lx\n", tfirst, tfirst + diff, rfirst);
            else
                S_cat_line(list, "%04lx\t\t%04lx\n", tfirst, rfirst);
            if (rfirst + diff > max) max = rfirst + diff;
            if (!grows) grows = tfirst < rfirst && UNISKIP(tfirst) < UNISKIP(rfirst + diff);
            rfirst += diff + 1;
        }
        tfirst += diff + 1;
    }

    // One past the highest replacement character, so no real mapping equals it; /d reserves one
    // more value. The entry width must hold both: with a highest character of 0xFF, none is 0x100
    // and entries take 16 bits.
    const UV none = max + 1;
    max = l.del ? max + 2 : none;
    const I32 bits = max > 0xFFFF ? 32 : max > 0xFF ? 16 : 8;
    Zarn_safesysfree(cPVOPx(o)->pv);
    // Cleared so that the op holds no freed pointer while the mapping is being built.
    cPVOPx(o)->pv = nullptr;
    SV* swash = Zarn_swash_init("utf8", "", list, bits, static_cast<I32>(none));
    cSVOPx(o)->sv = swash;
    SvREFCNT_dec(list);
    if (complement) SvREFCNT_dec(complement);
    if (!l.del && have_final && given_rlen && swash && SvROK(swash) &&
        SvTYPE(SvRV(swash)) == SVt_PVHV)
        hv_store(static_cast<HV*>(SvRV(swash)), "FINAL", 5, Zarn_newSVuv(final), 0);
    Zarn_safesysfree(t_copy);
    Zarn_safesysfree(r_copy);
    return grows;
}

}  // namespace

OP* S_pmtrans(OP* o, OP* expr, OP* repl) {
    if (!expr || OpTYPE(expr) != OP_CONST || !repl || OpTYPE(repl) != OP_CONST)
        Zarn_croak("panic: transliteration lists are not constants");
    SV* tsv = cSVOPx(expr)->sv;
    SV* rsv = cSVOPx(repl)->sv;
    trans_lists l{};
    l.t = reinterpret_cast<const U8*>(SvPV(tsv, l.tlen));
    l.r = reinterpret_cast<const U8*>(SvPV(rsv, l.rlen));
    l.complement = (o->op_private & OPpTRANS_COMPLEMENT) != 0;
    l.del = (o->op_private & OPpTRANS_DELETE) != 0;
    l.squash = (o->op_private & OPpTRANS_SQUASH) != 0;

    ZN_hints |= HINT_BLOCK_SCOPE;
    // Set before a builder runs, because S_utf8_table reads these flags to decide which list still
    // needs converting.
    if (SvUTF8(tsv)) o->op_private |= OPpTRANS_FROM_UTF;
    if (SvUTF8(rsv)) o->op_private |= OPpTRANS_TO_UTF;

    bool grows;
    if (o->op_private & (OPpTRANS_FROM_UTF | OPpTRANS_TO_UTF)) {
        grows = S_utf8_table(o, l);
    } else {
        grows = S_byte_table(o, l);
        S_byte_table_warnings(l);
    }
    if (grows) o->op_private |= OPpTRANS_GROWS;
    Zarn_op_free(expr);
    Zarn_op_free(repl);
    return o;
}
