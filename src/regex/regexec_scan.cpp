// The start-class scan: finds the subject positions where the first element
// of a pattern can match, and with a match_info tries the whole pattern
// there.
#include <cstring>

#include "value/hv.h"
#include "regex/regexec_internal.h"
#include "regex/regtrace.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/unicode.h"
#include "base/util.h"
#include "base/util_rt.h"

using namespace regop;

namespace {

inline matcher_state& RS() { return ZN_reg_state; }

inline STRLEN char_len(const char* s, bool utf8) { return utf8 ? UTF8SKIP(reinterpret_cast<const U8*>(s)) : 1; }

// Whether the candidate at *s is accepted: without reginfo every candidate
// is, with it only one where the whole pattern matches.
inline bool accept_at(match_info* reginfo, char** s) { return !reginfo || S_regtry(reginfo, s); }

// Scans with a one-position test.  Within a run of matching positions only
// the first is tried unless every position must be (no leading repetition).
template <class Test>
char* scan_run(char* s, const char* strend, match_info* reginfo, bool utf8, bool try_every, Test matches) {
    // Matching positions that follow each other form a run. With try_every false, hits at 0, 1 and
    // 2 lead to a try at 0 only; one non-matching character ends the run and makes the next hit
    // eligible again.
    bool in_run = false;
    while (s < strend) {
        STRLEN step = 1;
        if (utf8) {
            step = char_len(s, true);
            // A UTF-8 character whose length byte reaches past strend ends the scan, so the test
            // is not handed a cut-off character.
            if (s + step > strend) break;
        }
        // The test may raise step when it consumed more than one character, and the advance at the
        // bottom of the loop then passes all of it.
        if (matches(s, &step)) {
            if (!in_run || try_every) {
                char* const before = s;
                if (accept_at(reginfo, &s)) return s;
                // A failed try may itself have moved s. Scanning then resumes exactly there,
                // without adding step, and the run is forgotten because the new position need not
                // adjoin the old one.
                if (s != before) {
                    in_run = false;
                    continue;
                }
            }
            in_run = true;
        } else {
            in_run = false;
        }
        s += step;
    }
    return nullptr;
}

// Maps a code point to its column in the trie's transitions. Values below 256 index char_map
// directly; larger ones are looked up under the eight raw bytes of the U64, so the map's keys must
// have that same layout. A result of 0 means the character has no id, and the automaton then finds
// no transition for it.
U16 char_id(const trie_data* trie, HV* widecharmap, UV c) {
    if (c < 256) return trie->char_map[c];
    if (!widecharmap) return 0;
    const U64 key = c;
    SV** v = hv_fetch(widecharmap, reinterpret_cast<const char*>(&key), sizeof key, false);
    return v && *v ? static_cast<U16>(SvIV(*v)) : 0;
}

// Looks for the node's string without regard to case. The first character is checked cheaply
// against its two case forms, c1 and c2, and only a hit there pays for comparing the whole string.
// ln counts the string's bytes; lnc counts its characters when a UTF-8 pattern under EXACTF needs
// the distinction.
char* scan_exactf(REGEXP*, const prog_node* c, char* s, const char* strend, match_info* reginfo) {
    matcher_state& rs = RS();
    const bool utf8 = rs.subject_utf8;
    const bool pat_utf8 = (rs.state_flags & RS_PATTERN_UTF8) != 0;
    const char* m = node_string(c);
    const I32 ln = c->flags;
    UV c1, c2;
    I32 lnc = ln;
    if (c->type == EXACTF && pat_utf8) {
        U8 tmp[UTF8_MAXBYTES_CASE + 1];
        STRLEN l;
        c1 = Zarn_to_utf8_lower(reinterpret_cast<const U8*>(m), tmp, &l);
        c2 = Zarn_to_utf8_upper(reinterpret_cast<const U8*>(m), tmp, &l);
        lnc = static_cast<I32>(Zarn_utf8_length(reinterpret_cast<const U8*>(m), reinterpret_cast<const U8*>(m + ln)));
    } else {
        c1 = static_cast<U8>(*m);
        c2 = c->type == EXACTF ? ZN_fold[c1] : ZN_fold_locale[c1];
    }
    // e is the last start that leaves room for lnc characters: with 5 bytes left and lnc 3, it is
    // s + 2. If a byte subject is too short, e becomes s - 1 and the loop does not run. In UTF-8
    // the hop back counts characters, with s as its limit.
    char* e = utf8 ? S_reghop3(const_cast<char*>(strend), -lnc, s)
                   : (strend - s >= lnc ? const_cast<char*>(strend) - lnc : s - 1);
    // Without reginfo, s itself is still examined even when fewer than lnc characters remain
    // before strend.
    if (!reginfo && e < s) e = s;

    if (!utf8 && !pat_utf8) {
        for (; s <= e; ++s) {
            const U8 b = static_cast<U8>(*s);
            if (b != c1 && b != c2) continue;
            // The room is measured to regeol here, not to strend, before the comparison reads ln
            // bytes. A one-byte string needs no comparison, as the test against c1 and c2 has
            // already settled it.
            if (rs.regeol - s < ln) continue;
            if (ln > 1 && (c->type == EXACTF ? Zarn_ibcmp(s, m, ln) : Zarn_ibcmp_locale(s, m, ln))) continue;
            if (accept_at(reginfo, &s)) return s;
        }
        return nullptr;
    }
    // Each comparison gets a fresh limit: the callee moves it on equality.
    auto equal_here = [&](char* p) {
        char* lim = rs.regeol;
        return Zarn_ibcmp_utf8(p, &lim, 0, utf8, m, nullptr, static_cast<UV>(ln), pat_utf8) == 0;
    };
    while (s <= e) {
        STRLEN len = 1;
        UV ch = static_cast<U8>(*s);
        if (utf8 && ch >= 0x80) ch = regexec_decode(s, &len);
        // Capital sigma (0x3A3) and final sigma (0x3C2) are read as small sigma. For a pattern
        // starting with small sigma, c1 is 0x3C3 and c2 is 0x3A3, so a final sigma in the subject
        // would otherwise equal neither.
        if (c1 != c2 && (ch == 0x3A3 || ch == 0x3C2)) ch = 0x3C3;
        bool hit = (ch == c1 || ch == c2) && (static_cast<STRLEN>(ln) == len || equal_here(s));
        // Some characters reach c1 or c2 only through case folding. The Kelvin sign, 0x212A, folds
        // to k (0x6B): it misses the direct test for a pattern k, then hits here, and equal_here
        // confirms it because its 3 bytes differ from ln 1.
        if (!hit) {
            U8 tmp[UTF8_MAXBYTES + 1];
            U8 folded[UTF8_MAXBYTES_CASE + 1];
            STRLEN flen;
            Zarn_uvuni_to_utf8_flags(tmp, ch, 0);
            const UV f = Zarn_to_utf8_fold(tmp, folded, &flen);
            hit = f != ch && (f == c1 || f == c2) && (static_cast<STRLEN>(ln) == len || equal_here(s));
        }
        if (hit) {
            char* const before = s;
            if (accept_at(reginfo, &s)) return s;
            if (s != before) continue;
        }
        s += len;
    }
    return nullptr;
}

// Finds word boundaries, or non-boundaries for the NBOUND types, by comparing the word status of
// each character with that of the one before it, kept in tmp. On "ab c" the boundaries are at 0, 2
// and 3, plus the end at 4.
char* scan_bound(REGEXP* prog, const prog_node* c, char* s, const char* strend, match_info* reginfo) {
    matcher_state& rs = RS();
    const bool utf8 = rs.subject_utf8;
    const bool locale = c->type == BOUNDL || c->type == NBOUNDL;
    const bool bound = c->type == BOUND || c->type == BOUNDL;
    if (locale) rs.state_flags |= RS_TAINTED;
    bool tmp = false;
    // At the very start of the subject nothing precedes s, and tmp stays false as if a non-word
    // character did. When the scan begins further in, the real preceding character must be read,
    // or the first comparison would be wrong.
    if (s != rs.bostr) {
        if (utf8) {
            char* r = S_reghop3(s, -1, rs.bostr);
            STRLEN len;
            const UV ch = regexec_decode(r, &len);
            tmp = locale ? is_word_locale(ch) : Zarn_is_uni_alnum(ch);
        } else {
            const U8 ch = static_cast<U8>(s[-1]);
            tmp = locale ? is_word_locale(ch) : is_word_ascii(ch);
        }
    }
    while (s < strend) {
        const STRLEN step = char_len(s, utf8);
        if (s + step > strend) break;
        const U8 b = static_cast<U8>(*s);
        bool w;
        if (locale) {
            STRLEN len = 1;
            w = is_word_locale(utf8 && b >= 0x80 ? regexec_decode(s, &len) : b);
        } else {
            w = utf8 && b >= 0x80 ? utf8_is_word(s) : is_word_ascii(b);
        }
        bool candidate;
        // A change of status is a boundary; tmp is updated only then, since otherwise it already
        // equals w.
        if (w != tmp) {
            tmp = w;
            candidate = bound;
        } else {
            candidate = !bound;
        }
        if (candidate) {
            char* const before = s;
            if (accept_at(reginfo, &s)) return s;
            if (s != before) continue;
        }
        s += step;
    }
    // The end counts as being followed by a non-word character, so it is a boundary exactly when
    // the last character was a word character. It is tried only for patterns of minimum length 0,
    // as nothing is left to consume.
    if (RxBODY(prog)->minlen == 0 && tmp == bound && accept_at(reginfo, &s)) return s;
    return nullptr;
}

// Searches for all words of a trie at once. Each pass of the outer loop walks the automaton from
// s, finds the leftmost start of a word and tries the pattern there; after a failure the next pass
// begins one character later.
char* scan_ahocorasick(REGEXP* prog, const prog_node* c, char* s, const char* strend, match_info* reginfo) {
    matcher_state& rs = RS();
    const bool utf8 = rs.subject_utf8;
    const bool pat_utf8 = (rs.state_flags & RS_PATTERN_UTF8) != 0;
    const ahocorasick_data* aho = static_cast<ahocorasick_data*>(rx_data(prog, node_arg(c)));
    const trie_data* trie = static_cast<trie_data*>(rx_data(prog, aho->trie_slot));
    const reg_data* data = rx_private(prog)->data;
    // The map for characters above 255 sits in the data slot right after the trie, and is present
    // only if that slot exists and is marked 'u'.
    HV* widecharmap = aho->trie_slot + 1 < data->count && data->what[aho->trie_slot + 1] == 'u'
                          ? static_cast<HV*>(data->data[aho->trie_slot + 1])
                          : nullptr;
    const bool folds = c->flags != EXACT;
    const bool utf8_fold = folds && utf8;
    const bool latin1_fold = folds && !utf8 && pat_utf8;
    const U8* bitmap = trie->first_bitmap;
    if (!bitmap && c->type == AHOCORASICKC) bitmap = reinterpret_cast<const U8*>(c + 2);
    // The bitmap is tested against raw subject bytes, whereas this mode looks up folded
    // characters, so the quick skip cannot be used with it.
    if (utf8_fold) bitmap = nullptr;
    // positions is a ring with one slot per character of the longest word; at least one slot is
    // kept because the index is taken modulo slots.
    const U64 maxlen = trie->max_len ? trie->max_len : 1;
    if (maxlen > 0xFFFF) return nullptr;
    const U32 slots = static_cast<U32>(maxlen);

    // The ring's buffer is a mortal value tied to this scope. From here on the loop leaves by
    // break with the result in found, so that Zarn_pop_scope is reached on every normal exit.
    Zarn_push_scope();
    save_tmps();
    SV* buffer = Zarn_sv_2mortal(Zarn_newSV(slots * sizeof(char*)));
    char** positions = reinterpret_cast<char**>(SvPVX(buffer));

    // The walk's trace (bit 0x400): the position context of uc, then the step.
    const bool traced = (regtrace_flags() & TRACE_TRIE_EXEC) != 0;
    const char* const scan_start = s;
    auto trace_pos = [&](const char* at, const char* try_start) {
        regtrace_exec_pos(at, c, strend, rs.bostr, try_start, utf8);
    };

    const I64 room = strend - s;
    char* const last_start = room >= static_cast<I64>(trie->min_len) ? const_cast<char*>(strend) - trie->min_len : s - 1;
    char* found = nullptr;
    while (s <= last_start) {
        // State 1 is the root and state 0 means that no state is left. count is the number of
        // characters fed to the automaton in this pass, and also selects the next ring slot.
        U32 state = 1;
        U64 count = 0;
        char* leftmost = nullptr;
        U16 leftmost_word = 0;
        char* uc = s;
        U8 foldbuf[UTF8_MAXBYTES_CASE + 1];
        STRLEN fold_left = 0;
        U8* fold_p = foldbuf;
        // Turns a word ending in this state into its start address. With 5 characters read and a
        // word of length 3, the start is the entry for count 2. The ring holds the longest word,
        // so that entry is not yet overwritten; the check of wl against count prevents unsigned
        // wraparound.
        auto consider = [&](U32 st_) {
            const U16 word = aho->states[st_].word;
            if (!word) return;
            const U64 wl = trie->word_lens[word - 1];
            if (wl > count) return;
            char* start = positions[(count - wl) % slots];
            if (!leftmost || start < leftmost) {
                leftmost = start;
                leftmost_word = word;
            }
        };
        // The bound includes strend so that the state reached by the last character is still
        // considered. The walk also goes on after a find, since a word ending later may start
        // earlier: with bc and abcd on "abcd", abcd at 0 must win over bc at 1.
        while (state && uc <= strend) {
            if (state == 1 && bitmap) {
                if (traced && uc <= last_start && !bit_test(bitmap, static_cast<U8>(*uc))) {
                    trace_pos(uc, s);
                    regtrace_printf(" Scanning for legal start char...\n");
                }
                while (uc <= last_start && !bit_test(bitmap, static_cast<U8>(*uc))) ++uc;
                // No word is in progress at the root, so the start of the pass moves along with
                // the skipped bytes.
                s = uc;
            }
            if (state == 1 && uc > last_start) break;
            consider(state);
            if (aho->states[state].word && !aho->states[state].base) break;
            if (uc >= strend && !fold_left) break;
            positions[count % slots] = uc;
            ++count;
            UV uvc;
            STRLEN used;
            // One subject character can fold to several, which are fed one per round. Sharp s
            // (0xDF) folds to "ss": the first round takes one s and advances uc, the second takes
            // the other from foldbuf with used 0, so uc stays put.
            if (fold_left) {
                STRLEN l;
                uvc = regexec_decode(reinterpret_cast<char*>(fold_p), &l);
                fold_p += l;
                fold_left = l > fold_left ? 0 : fold_left - l;
                used = 0;
            } else if (utf8_fold || latin1_fold) {
                UV sc;
                if (utf8_fold) {
                    sc = regexec_decode(uc, &used);
                } else {
                    sc = static_cast<U8>(*uc);
                    used = 1;
                }
                STRLEN flen, l;
                Zarn_to_uni_fold(sc, foldbuf, &flen);
                uvc = regexec_decode(reinterpret_cast<char*>(foldbuf), &l);
                fold_p = foldbuf + l;
                fold_left = flen > l ? flen - l : 0;
            } else if (utf8) {
                uvc = regexec_decode(uc, &used);
            } else {
                uvc = static_cast<U8>(*uc);
                used = 1;
            }
            const U16 id = char_id(trie, widecharmap, uvc);
            if (traced) {
                trace_pos(uc, s);
                regtrace_printf(" Charid:%3u CP:%4lx ", id, static_cast<unsigned long>(uvc));
            }
            bool failed = false;
            // Retries the same character along the fail links until some state has a transition
            // for it or no state is left.
            for (bool after_fail = false;; after_fail = true) {
                const U32 base = aho->states[state].base;
                if (traced) {
                    if (after_fail) trace_pos(uc, s);
                    regtrace_printf("%sState: %4lx, word=%lx", after_fail ? " Fail transition to " : "",
                                    static_cast<unsigned long>(state),
                                    static_cast<unsigned long>(aho->states[state].word));
                }
                if (!base) {
                    if (traced) regtrace_printf(" - accepting\n");
                    failed = true;
                    break;
                }
                // Transitions of all states share one table, so check must confirm that the entry
                // belongs to this state. With base 10, id 3 and char_count 5, ix is 7. The first
                // test keeps the unsigned subtraction from wrapping, and the second bounds ix
                // above.
                if (id && base + id > trie->char_count) {
                    const U32 ix = base + id - 1 - trie->char_count;
                    if (ix < trie->trans_count && trie->trans[ix].check == state && trie->trans[ix].next_state) {
                        state = trie->trans[ix].next_state;
                        if (traced) regtrace_printf(" - legal\n");
                        break;
                    }
                }
                if (traced) regtrace_printf(" - fail\n");
                state = aho->fail[state];
                if (!state) {
                    failed = true;
                    break;
                }
            }
            uc += used;
            // A recorded word ends the walk, as no pending state can still improve on it.
            // Otherwise the character is passed over and the search resumes from the root.
            if (failed) {
                if (leftmost) break;
                if (!state) state = 1;
            }
        }
        // State 0 is not looked up. Considering a state twice at the same count is harmless,
        // because only a strictly smaller start replaces leftmost.
        if (state) consider(state);
        if (!leftmost) {
            if (traced) regtrace_printf("No match.\n");
            break;
        }
        s = leftmost;
        if (traced)
            regtrace_printf("Matches word #%lx at position %ld. Trying full pattern...\n",
                            static_cast<unsigned long>(leftmost_word), static_cast<long>(s - scan_start));
        if (accept_at(reginfo, &s)) {
            found = s;
            break;
        }
        if (traced) regtrace_printf("Pattern failed. Looking for new start point...\n");
        // Only one character is skipped, not the whole word, so overlapping words that begin
        // inside it are still found.
        s += char_len(s, utf8);
    }
    Zarn_pop_scope();
    return found;
}

}  // namespace

// Picks the scan for the type of node c and returns the accepted position, or nullptr if there is
// none. A type without a scan here raises a panic.
char* S_find_byclass(REGEXP* prog, const prog_node* c, char* s, const char* strend, match_info* reginfo) {
    matcher_state& rs = RS();
    const bool utf8 = rs.subject_utf8;
    const bool try_every = !(RxBODY(prog)->engine_flags & RXENG_PLUS_SKIP);
    switch (c->type) {
    case ANYOF:
        if (!utf8) {
            const U8* bitmap = anyof_bitmap(const_cast<prog_node*>(c));
            // A folding class that contains sharp s can also match the two bytes "ss" in either
            // case: setting bit 0x20 turns S (0x53) into s (0x73). The step becomes 2 so that the
            // scan passes both.
            const bool sharp_s = bit_test(bitmap, 0xDF) && (c->flags & CLASS_WIDE) && (c->flags & CLASS_FOLD);
            return scan_run(s, strend, reginfo, false, try_every, [&](const char* p, STRLEN* step) {
                const U8 b = static_cast<U8>(*p);
                // With no flags set the bitmap alone decides; any flag calls for the fuller
                // S_reginclass test.
                if (c->flags == 0 ? bit_test(bitmap, b)
                                  : S_reginclass(prog, c, reinterpret_cast<const U8*>(p), nullptr, false))
                    return true;
                if (sharp_s && strend - p >= 2 && (p[0] | 0x20) == 's' && (p[1] | 0x20) == 's') {
                    *step = 2;
                    return true;
                }
                return false;
            });
        }
        [[fallthrough]];
    REGOP_CLASS_NODE_CASES:
    case SANY:
        return scan_run(s, strend, reginfo, utf8, try_every, [&](const char* p, STRLEN* step) {
            STRLEN len;
            const bool hit = class_node_matches(prog, c, p, strend, utf8, &len);
            if (hit) *step = len;
            return hit;
        });
    case LNBREAK:
        // The step is left at one character even where the line break is longer, so the next
        // position is tested on its own.
        return scan_run(s, strend, reginfo, utf8, try_every, [&](const char* p, STRLEN*) {
            return vertws_len(p, strend, utf8) != 0;
        });
    // Any position can start a match, and the scan advances by single bytes even in a UTF-8
    // subject. If not every position must be tried, the whole rest is one run and a failure at its
    // first position ends the search.
    case CANY:
        if (s >= strend) return nullptr;
        if (!reginfo) return s;
        while (s < strend) {
            char* const before = s;
            if (S_regtry(reginfo, &s)) return s;
            if (!try_every) return nullptr;
            if (s == before) ++s;
        }
        return nullptr;
    case EXACTF:
    case EXACTFL: return scan_exactf(prog, c, s, strend, reginfo);
    case BOUND:
    case BOUNDL:
    case NBOUND:
    case NBOUNDL: return scan_bound(prog, c, s, strend, reginfo);
    case AHOCORASICK:
    case AHOCORASICKC: return scan_ahocorasick(prog, c, s, strend, reginfo);
    default: Zarn_croak("panic: unknown regstclass %d", static_cast<int>(c->type));
    }
}
