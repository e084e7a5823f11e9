// Character-level services of the matcher: moving by characters, class
// membership, the one-character class tests, counting repetitions of a
// one-character node, and the must-substring form converters.
#include <cctype>
#include <cstring>

#include "value/av.h"
#include "interp/interp.h"
#include "base/zarn_types.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "vm/scope.h"
#include "base/util.h"
#include "base/util_rt.h"
#include "value/fbm.h"
#include "value/utf8.h"
#include "value/unicode.h"
#include "regex/regexp.h"
#include "regex/regexec_internal.h"
#include "regex/regtrace.h"

using namespace regop;

namespace {

inline matcher_state& RS() { return ZN_reg_state; }

// Decoder flags for class tests: malformations are reported, not accepted.
constexpr U32 INCLASS_DECODE_STRICT = 0x240;
constexpr U32 INCLASS_DECODE_LENIENT = 0x269;

// A class swash, created on first use inside a scope of its own that keeps
// the state of the match in progress.
bool swash_test(SV*& slot, bool (*loader)(const U8*), const char* sample, const char* p) {
    // The loader is called for its side effect of filling slot, so its result is ignored; the
    // sample character merely gives it something to test. Later calls find the slot filled and
    // skip the scope altogether. If the slot is still null afterwards, the character does not
    // match.
    if (!slot) {
        Zarn_push_scope();
        Zarn_save_re_context();
        loader(reinterpret_cast<const U8*>(sample));
        Zarn_pop_scope();
    }
    return slot && Zarn_swash_fetch(slot, reinterpret_cast<const U8*>(p), true);
}

// The flag is only ever set here, so one locale-dependent test marks the match even if that test
// fails or the matcher later backtracks past it.
inline void taint_match() { RS().state_flags |= RS_TAINTED; }

// The code point at p and its length (one byte in a byte subject).
inline UV char_at(const char* p, bool utf8, STRLEN* len) {
    // Bytes below 0x80 are whole characters in UTF-8 too, so only higher ones need the decoder.
    if (utf8 && static_cast<U8>(*p) >= 0x80) return regexec_decode(p, len);
    *len = 1;
    return static_cast<U8>(*p);
}

// Callers must pass c below 256, because the ctype functions are defined only for unsigned char
// values and EOF. Those cases follow the current C locale, while cases 5, 12, 13 and 14 compare
// fixed code points.
bool posix_class_test(unsigned cls, UV c) {
    const int ch = static_cast<int>(c);
    switch (cls) {
    case 0: return std::isalnum(ch) || ch == '_';
    case 1: return std::isspace(ch);
    case 2: return std::isdigit(ch);
    case 3: return std::isalnum(ch);
    case 4: return std::isalpha(ch);
    case 5: return c < 128;
    case 6: return std::iscntrl(ch);
    case 7: return std::isgraph(ch);
    case 8: return std::islower(ch);
    case 9: return std::isprint(ch);
    case 10: return std::ispunct(ch);
    case 11: return std::isupper(ch);
    case 12: return is_digit_ascii(static_cast<U8>(c)) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    case 13: return c == ' ' || (c >= 9 && c <= 13);
    case 14: return c == ' ' || c == '\t';
    default: return false;
    }
}

}  // namespace

// ---------------------------------------------------------------- small shared tests
U32 regexec_decode_flags() { return Zarn_ckwarn(WARN_UTF8) ? 0 : UTF8_ACCEPT_ANY_VALUE; }

bool is_word_locale(UV c) {
    taint_match();
    // Code points above 255 are outside the range the ctype functions accept, so they take the
    // Unicode-aware route. The taint is set before either test, because a negative answer depends
    // on the locale as well.
    if (c > 255) return Zarn_is_uni_alnum_lc(c);
    return std::isalnum(static_cast<int>(c)) || c == '_';
}
bool is_space_locale(UV c) {
    taint_match();
    if (c > 255) return Zarn_is_uni_space_lc(c);
    return std::isspace(static_cast<int>(c));
}
bool is_digit_locale(UV c) {
    taint_match();
    if (c > 255) return Zarn_is_uni_digit_lc(c);
    return std::isdigit(static_cast<int>(c));
}

bool utf8_is_word(const char* p) { return swash_test(ZN_utf8_alnum, Zarn_is_utf8_alnum, "a", p); }
bool utf8_is_space(const char* p) { return swash_test(ZN_utf8_space, Zarn_is_utf8_space, " ", p); }
bool utf8_is_digit(const char* p) { return swash_test(ZN_utf8_digit, Zarn_is_utf8_digit, "0", p); }

// Returns the byte length of one vertical space character at p, or 0 if there is none. A "\r\n"
// pair yields 1 here, for the "\r" alone; count_repeats joins the pair itself for LNBREAK.
STRLEN vertws_len(const char* p, const char* end, bool utf8) {
    if (p >= end) return 0;
    const U8 c = static_cast<U8>(*p);
    if (c >= 10 && c <= 13) return 1;
    if (!utf8) return c == 0x85 ? 1 : 0;
    const ptrdiff_t left = end - p;
    const U8* u = reinterpret_cast<const U8*>(p);
    // These are the UTF-8 forms of U+0085 (C2 85) and, on the next line, U+2028 and U+2029 (E2 80
    // A8 and A9). Each test checks the bytes left before looking past the first one.
    if (c == 0xC2 && left >= 2 && u[1] == 0x85) return 2;
    if (c == 0xE2 && left >= 3 && u[1] == 0x80 && (u[2] == 0xA8 || u[2] == 0xA9)) return 3;
    return 0;
}

STRLEN horizws_len(const char* p, const char* end, bool utf8) {
    if (p >= end) return 0;
    const U8 c = static_cast<U8>(*p);
    if (c == '\t' || c == ' ') return 1;
    if (!utf8) return c == 0xA0 ? 1 : 0;
    const ptrdiff_t left = end - p;
    const U8* u = reinterpret_cast<const U8*>(p);
    if (c == 0xC2 && left >= 2 && u[1] == 0xA0) return 2;
    // All remaining candidates are three bytes long, so this one check covers the reads of u[1]
    // and u[2] below.
    if (left < 3) return 0;
    // The three-byte forms are U+1680 and U+180E here, then U+2000 to U+200A with U+202F, then
    // U+205F, and last U+3000.
    if (c == 0xE1 && ((u[1] == 0x9A && u[2] == 0x80) || (u[1] == 0xA0 && u[2] == 0x8E))) return 3;
    if (c == 0xE2 && u[1] == 0x80 && ((u[2] >= 0x80 && u[2] <= 0x8A) || u[2] == 0xAF)) return 3;
    if (c == 0xE2 && u[1] == 0x81 && u[2] == 0x9F) return 3;
    if (c == 0xE3 && u[1] == 0x80 && u[2] == 0x80) return 3;
    return 0;
}

// One-character class nodes at p (p < end): whether the node matches and how
// many bytes the character takes.
bool class_node_matches(const REGEXP* prog, const prog_node* n, const char* p, const char* end, bool utf8,
                        STRLEN* len) {
    if (p >= end) return false;
    const U8 c = static_cast<U8>(*p);
    const bool wide = utf8 && c >= 0x80;
    *len = wide ? UTF8SKIP(reinterpret_cast<const U8*>(p)) : 1;
    // A character cut off by end fails here, before any case below can decode past the limit.
    if (p + *len > end) return false;
    STRLEN dlen;
    switch (n->type) {
    case REG_ANY: return c != '\n';
    case SANY: return true;
    // CANY takes a single byte even in a UTF-8 subject, so the character length computed above is
    // overridden.
    case CANY: *len = 1; return true;
    case ANYOF:
        // With no flags on the node and a byte subject, the bitmap alone decides, which avoids the
        // full class test.
        if (!utf8 && n->flags == 0) return bit_test(anyof_bitmap(const_cast<prog_node*>(n)), c);
        // A null length pointer means that folds to several characters are not tried, so a match
        // here is one character and the length set above holds.
        return S_reginclass(prog, n, reinterpret_cast<const U8*>(p), nullptr, utf8);
    case ALNUM: return wide ? utf8_is_word(p) : is_word_ascii(c);
    case NALNUM: return !(wide ? utf8_is_word(p) : is_word_ascii(c));
    // The decoder's length goes to dlen and is dropped; the caller's length was already set from
    // the lead byte.
    case ALNUML: return is_word_locale(char_at(p, utf8, &dlen));
    case NALNUML: return !is_word_locale(char_at(p, utf8, &dlen));
    case SPACE: return wide ? utf8_is_space(p) : is_space_ascii(c);
    case NSPACE: return !(wide ? utf8_is_space(p) : is_space_ascii(c));
    case SPACEL: return is_space_locale(char_at(p, utf8, &dlen));
    case NSPACEL: return !is_space_locale(char_at(p, utf8, &dlen));
    case DIGIT: return wide ? utf8_is_digit(p) : is_digit_ascii(c);
    case NDIGIT: return !(wide ? utf8_is_digit(p) : is_digit_ascii(c));
    case DIGITL: return is_digit_locale(char_at(p, utf8, &dlen));
    case NDIGITL: return !is_digit_locale(char_at(p, utf8, &dlen));
    case VERTWS: return (*len = vertws_len(p, end, utf8)) != 0;
    // The negated forms leave the length alone, so a match steps over the whole character that is
    // not a space, not over 0 bytes.
    case NVERTWS: return vertws_len(p, end, utf8) == 0;
    case HORIZWS: return (*len = horizws_len(p, end, utf8)) != 0;
    case NHORIZWS: return horizws_len(p, end, utf8) == 0;
    default: return false;
    }
}

// ---------------------------------------------------------------- moving by characters
U8* S_reghop3(U8* s, I32 off, const U8* lim) {
    // Moves by up to off characters and stops quietly at lim, so the caller cannot tell from the
    // result whether the full distance was covered. Forward steps trust the lead byte for the
    // length.
    if (off >= 0) {
        while (off > 0 && s < lim) {
            s += UTF8SKIP(s);
            --off;
        }
    } else {
        while (off < 0 && s > lim) {
            // One step back goes to the previous byte and then over continuation bytes to the lead
            // byte. From just after C3 A9, off = -1 moves two bytes, unless lim comes first.
            --s;
            while (s > lim && UTF8_IS_CONTINUATION(*s)) --s;
            ++off;
        }
    }
    return s;
}

U8* S_reghopmaybe3(U8* s, I32 off, const U8* lim) {
    if (off >= 0) {
        while (off > 0 && s < lim) {
            s += UTF8SKIP(s);
            --off;
        }
    } else {
        while (off < 0 && s > lim) {
            --s;
            while (s > lim && UTF8_IS_CONTINUATION(*s)) --s;
            ++off;
        }
    }
    // Unlike S_reghop3, running into lim with characters still to go gives null. Moving by 3 with
    // two characters left ends with off at 1.
    return off == 0 ? s : nullptr;
}

// ---------------------------------------------------------------- class membership
bool S_reginclass(const REGEXP* prog, const prog_node* n, const U8* p, STRLEN* lenp, bool do_utf8) {
    const U8 flags = n->flags;
    prog_node* node = const_cast<prog_node*>(n);
    const U8* bitmap = anyof_bitmap(node);
    UV c = *p;
    STRLEN clen = 1;
    if (do_utf8 && c >= 0x80) {
        const U32 dflags = Zarn_ckwarn(WARN_UTF8) ? INCLASS_DECODE_STRICT : INCLASS_DECODE_LENIENT;
        c = Zarn_utf8n_to_uvuni(p, UTF8_MAXBYTES, &clen, dflags);
        if (clen == UTF8_BAD_LENGTH) Zarn_croak("Malformed UTF-8 character (fatal)");
    }
    // The length pointer works both ways: on entry it holds the bytes available at p, which must
    // be saved before it is zeroed below, and on a match it receives the bytes consumed.
    const STRLEN avail = lenp ? *lenp : clen;
    // These flags mean the bitmap is not the whole answer for a character below 256, so the quick
    // accept below is ruled out.
    const bool runtime = (flags & (CLASS_LOCALE | CLASS_FOLD | CLASS_INVERT | CLASS_NAMED)) != 0;
    bool match = false;

    if (do_utf8 || (flags & CLASS_WIDE)) {
        // Zero stands for "not yet known". A multi-character fold stores its own length, and the
        // later checks for zero fill in a single character's length without overwriting it.
        if (lenp) *lenp = 0;
        if (do_utf8 && !runtime && c < 256 && bit_test(bitmap, static_cast<unsigned>(c))) {
            match = true;
        } else if (do_utf8 && c >= 256 && (flags & CLASS_WIDE_ALL)) {
            match = true;
        } else {
            SV* folds = nullptr;
            SV* swash = Zarn_regclass_swash(prog, n, true, nullptr, &folds);
            if (swash) {
                U8 tmp[UTF8_MAXBYTES + 1];
                const U8* chr = p;
                // The swash is looked up by UTF-8 bytes, so a character of a byte subject is
                // encoded first: byte E9 becomes C3 A9.
                if (!do_utf8) {
                    Zarn_uvuni_to_utf8(tmp, c);
                    chr = tmp;
                }
                match = Zarn_swash_fetch(swash, chr, true);
                if (!match && (flags & CLASS_FOLD)) {
                    // Entries of this array are strings compared with the subject at p, and one
                    // may span several characters. They are tried only if the caller gave a length
                    // pointer, since otherwise it could not learn how far the match reached.
                    if (lenp && folds && SvTYPE(folds) == SVt_PVAV) {
                        AV* av = folds;
                        for (SSize_t i = 0; i <= AvFILLp(av) && !match; ++i) {
                            SV* alt = AvARRAY(av)[i];
                            if (!alt || !SvPOK(alt)) continue;
                            const STRLEN alen = SvCUR(alt);
                            // The length is compared first so that memcmp stays within the bytes
                            // the caller said were available.
                            if (alen <= avail && std::memcmp(SvPVX(alt), p, alen) == 0) {
                                match = true;
                                *lenp = alen;
                            }
                        }
                    }
                    if (!match) {
                        U8 folded[UTF8_MAXBYTES_CASE + 1];
                        STRLEN flen;
                        // With no listed string matching, the character's own case fold is looked
                        // up, so a class holding the folded form also accepts this one.
                        Zarn_to_utf8_fold(chr, folded, &flen);
                        match = Zarn_swash_fetch(swash, folded, true);
                    }
                }
            }
        }
        if (match && lenp && *lenp == 0) *lenp = do_utf8 ? clen : 1;
    }

    // The bitmap is consulted for low characters even after the swash has said no, because either
    // source may hold the member.
    if (!match && c < 256) {
        const unsigned b = static_cast<unsigned>(c);
        if (bit_test(bitmap, b)) {
            match = true;
        } else if (flags & CLASS_FOLD) {
            unsigned f;
            if (flags & CLASS_LOCALE) {
                taint_match();
                f = ZN_fold_locale[b];
            } else {
                f = ZN_fold[b];
            }
            // A character that folds to itself was already tested above, so only a different
            // partner is worth a look.
            match = f != b && bit_test(bitmap, f);
        }
        if (!match && (flags & CLASS_NAMED)) {
            taint_match();
            const U8* named = anyof_classflags(node);
            // The bits come in pairs, one pair for each of the 15 classes: an even bit is the
            // class, the odd bit after it the negation. Bit 5 gives 5 / 2 = 2, the digit test, and
            // being odd it matches what is not a digit.
            for (unsigned bit = 0; bit < 30 && !match; ++bit) {
                if (!bit_test(named, bit)) continue;
                const bool in = posix_class_test(bit / 2, c);
                match = (bit & 1) ? !in : in;
            }
        }
    }
    if (match && lenp && *lenp == 0) *lenp = do_utf8 ? clen : 1;
    // Inversion comes last so that it applies to the combined result of swash, bitmap, folds and
    // named classes.
    return (flags & CLASS_INVERT) ? !match : match;
}

// ---------------------------------------------------------------- counting repetitions
namespace {

// How many times node p matches from the current position, at most max
// (REG_INFTY: no limit); the current position moves past them.
I32 count_repeats(const REGEXP* prog, const prog_node* p, I32 max) {
    matcher_state& rs = RS();
    char* scan = rs.cur_pos;
    char* const end = rs.regeol;
    const bool utf8 = rs.subject_utf8;
    // The "no limit" value is replaced by the largest I32, so the loops below need just one
    // comparison.
    if (max == REG_INFTY) max = 0x7FFFFFFF;
    char* loceol = end;
    // This caps the scan by bytes, which equals max repetitions only where each repetition is one
    // byte. With 10 bytes left and max 3, loceol is scan + 3. Loops over wider characters test
    // count against max instead.
    if (max < end - scan) loceol = scan + max;
    I32 count = 0;
    const U8 type = p->type;

    switch (type) {
    case SANY:
        // In a byte subject SANY accepts anything, so the scan jumps to the cap; a UTF-8 subject
        // has to be walked character by character.
        if (!utf8) {
            scan = loceol;
            break;
        }
        [[fallthrough]];
    REGOP_CLASS_NODE_CASES:
    case ANYOF: {
        // Characters differ in width here, so repetitions are counted one at a time and the
        // function returns directly. The subtraction at the end would give bytes: three 2-byte
        // characters would count as 6.
        if (utf8) {
            STRLEN len;
            while (count < max && scan < end && class_node_matches(prog, p, scan, end, true, &len)) {
                scan += len;
                ++count;
            }
            rs.cur_pos = scan;
            return count;
        }
        STRLEN len;
        while (scan < loceol && class_node_matches(prog, p, scan, loceol, false, &len)) scan += len;
        break;
    }
    case CANY: scan = loceol; break;
    case EXACT:
    case EXACTF:
    case EXACTFL: {
        const U8 lit = static_cast<U8>(*node_string(p));
        // Only the first byte of the node's string is compared, so this branch relies on being
        // given a one-character literal.
        U8 other = lit;
        // For plain EXACT, other stays equal to lit, which lets one loop serve the exact and the
        // folding node types.
        if (type == EXACTF) other = ZN_fold[lit];
        if (type == EXACTFL) {
            taint_match();
            other = ZN_fold_locale[lit];
        }
        if (utf8 && lit >= 0x80 && !(rs.state_flags & RS_PATTERN_UTF8)) {
            // A byte literal against a UTF-8 subject compares characters.
            while (count < max && scan < end) {
                STRLEN len;
                const UV c = regexec_decode(scan, &len);
                if (c != lit && c != other) break;
                scan += len;
                ++count;
            }
            rs.cur_pos = scan;
            return count;
        }
        while (scan < loceol && (static_cast<U8>(*scan) == lit || static_cast<U8>(*scan) == other)) ++scan;
        break;
    }
    case LNBREAK:
        while (count < max && scan < end) {
            STRLEN len;
            // "\r\n" is tested first so that the pair counts as one line break; "\r\n\n" gives 2
            // repetitions over 3 bytes.
            if (scan[0] == '\r' && scan + 1 < end && scan[1] == '\n')
                len = 2;
            else if (!(len = vertws_len(scan, end, utf8)))
                break;
            scan += len;
            ++count;
        }
        rs.cur_pos = scan;
        return count;
    default: break;
    }
    // Every path that reaches this point advanced one byte per repetition, so the distance is the
    // count. An unhandled node type has not moved and gives 0.
    count = static_cast<I32>(scan - rs.cur_pos);
    rs.cur_pos = scan;
    return count;
}

}  // namespace

I32 S_regrepeat(const REGEXP* prog, const prog_node* p, I32 max, I32 depth) {
    // Counting has already moved the current position past the repetitions when the trace below is
    // printed, so a caller that wants fewer must move it back.
    const I32 count = count_repeats(prog, p, max);
    if constexpr (RE_TRACED) {
        if (regtrace_flags() & TRACE_EXECUTE) {
            SV* const sv = Zarn_sv_2mortal(Zarn_newSVpvn("", 0));
            Zarn_regprop(prog, sv, p);
            regtrace_printf("%*s  %s can match %ld times out of %ld...\n", 32 + 2 * depth, "", SvPVX(sv),
                            static_cast<long>(count), static_cast<long>(max == REG_INFTY ? 0x7FFFFFFF : max));
        }
    }
    return count;
}

// ---------------------------------------------------------------- must-substring forms
namespace {

// A plain copy of a prepared search string, without the newline that the
// preparation of a tail string appended.
SV* plain_copy(SV* source) {
    STRLEN len = SvCUR(source);
    // The appended newline must not reach the copy, because fbm_like compiles it with the same
    // flags and the tail newline would then be doubled. The length test keeps an empty string from
    // wrapping below zero.
    if (SvVALID(source) && (BmFLAGS(source) & FBMcf_TAIL) && len > 0) --len;
    SV* copy = Zarn_newSVpvn(SvPVX(source), len);
    if (SvUTF8(source)) SvUTF8_on(copy);
    return copy;
}

// Prepares copy for fast search like its source.
void fbm_like(SV* copy, SV* source) {
    // A source that was never prepared leaves the copy plain.
    if (SvVALID(source)) Zarn_fbm_compile(copy, BmFLAGS(source));
}

}  // namespace

void S_to_utf8_substr(REGEXP* prog) {
    must_substrings* subs = RxBODY(prog)->substrs;
    if (!subs) return;
    for (int i : {MUST_FLOATING, MUST_ANCHORED}) {
        must_substring& e = subs->data[i];
        // Skipped are slots with no byte form, those already converted, and the undef marker that
        // S_to_byte_substr leaves when a string has no byte form.
        if (!e.substr || e.utf8_substr || e.substr == &ZN_sv_undef) continue;
        SV* copy = plain_copy(e.substr);
        Zarn_sv_utf8_upgrade_flags_grow(copy, 0, 0);
        // Preparation has to follow the upgrade, since the search tables must describe the bytes
        // that will be searched for.
        fbm_like(copy, e.substr);
        e.utf8_substr = copy;
        // The check entry is an alias of the floating or anchored one, recognised by pointer
        // equality. It must get the same new scalar, and no count is added for it.
        if (subs->data[MUST_CHECK].substr == e.substr) subs->data[MUST_CHECK].utf8_substr = copy;
    }
}

void S_to_byte_substr(REGEXP* prog) {
    must_substrings* subs = RxBODY(prog)->substrs;
    if (!subs) return;
    for (int i : {MUST_FLOATING, MUST_ANCHORED}) {
        must_substring& e = subs->data[i];
        if (!e.utf8_substr || e.substr) continue;
        SV* copy = plain_copy(e.utf8_substr);
        // The second argument lets the downgrade fail by returning false, which happens when a
        // character is above 255 and so cannot be one byte.
        if (Zarn_sv_utf8_downgrade(copy, true)) {
            fbm_like(copy, e.utf8_substr);
        } else {
            SvREFCNT_dec(copy);
            // The shared undef records that no byte form exists. Being non-null, it also stops
            // later calls from repeating the failed conversion, so users of substr must compare
            // against it before searching.
            copy = &ZN_sv_undef;
        }
        e.substr = copy;
        // The marker is passed on to the check entry too, so both slots agree that the byte form
        // is unavailable.
        if (subs->data[MUST_CHECK].utf8_substr == e.utf8_substr) subs->data[MUST_CHECK].substr = copy;
    }
}
