// The substring pre-check: decides cheaply, from the must-substrings, the
// anchoring and the start class that the optimiser found, where a match
// can begin, or that none can.  Keeps a usefulness score on the check
// substring and gives the check up when it keeps failing to help.
#include <cstring>

#include "interp/interp.h"
#include "regex/regexec_internal.h"
#include "regex/regtrace.h"
#include "vm/run.h"
#include "value/sv.h"
#include "base/util.h"
#include "base/util_rt.h"
#include "value/fbm.h"

using namespace regop;

namespace {

inline matcher_state& RS() { return ZN_reg_state; }

// Moves n characters (bytes in a byte subject), never beyond lim.
inline char* hop(char* s, I64 n, const char* lim) {
    if (n > 0x7FFFFFFF) n = 0x7FFFFFFF;
    if (n < -0x7FFFFFFF) n = -0x7FFFFFFF;
    if (n == 0) return s;
    if (RS().subject_utf8) return S_reghop3(s, static_cast<I32>(n), lim);
    if (n > 0) return lim - s < n ? const_cast<char*>(lim) : s + n;
    return s - lim < -n ? const_cast<char*>(lim) : s + n;
}

inline STRLEN chars_between(const char* a, const char* b) {
    if (b <= a) return 0;
    if (!RS().subject_utf8) return static_cast<STRLEN>(b - a);
    return Zarn_utf8_length(reinterpret_cast<const U8*>(a), reinterpret_cast<const U8*>(b));
}

inline STRLEN sv_chars(SV* sv) {
    const U8* p = reinterpret_cast<const U8*>(SvPVX(sv));
    return SvUTF8(sv) ? Zarn_utf8_length(p, p + SvCUR(sv)) : SvCUR(sv);
}

// The subject form of an entry (after the converters have run), or null.
inline SV* form_of(const must_substring& e) { return RS().subject_utf8 ? e.utf8_substr : e.substr; }

// A substring as the trace shows it.
const char* trace_substr(SV* str, bool utf8) {
    SV* const shown = Zarn_sv_2mortal(Zarn_newSVpvn("", 0));
    // An entry that cannot exist in this form (the immortal undef) shows empty.
    if (!str || str == &ZN_sv_undef || !SvPOK(str)) return regtrace_pretty(shown, "", 0, 30, utf8);
    return regtrace_pretty(shown, SvPVX(str), SvCUR(str), 30, utf8);
}

inline char* fbm(char* from, char* to, SV* little, U32 ext) {
    if (!little || little == &ZN_sv_undef || to < from) return nullptr;
    return Zarn_fbm_instr(reinterpret_cast<unsigned char*>(from), reinterpret_cast<unsigned char*>(to), little,
                          (ext & RXf_MULTILINE) ? FBMrf_MULTILINE : 0);
}

}  // namespace

namespace {

// The steps of the guess; each one names the step that follows it.
enum class step {
    search_check,     // search for the check substring from s
    place_other,      // where the other substring must stand, or how far back a match can start
    find_anchored,    // the anchored substring near the floating check
    find_floating,    // the floating substring near the anchored check
    at_offset,        // a match cannot start before t
    at_start,         // a match can start at strpos
    usefulness,       // score the check and give it up when it keeps failing to help
    find_line_start,  // /^/m: the next line start from t
    start_class,      // the start class from s
    retry_floating,   // the start class failed: search the check past the last place
    done,
};

// What the guess knows while it runs.
struct guess {
    REGEXP* rx;
    SV* sv;
    XPVREGEXP* prog;
    study_scan_data* data;
    must_substrings* subs;
    U32 flags;
    U32 trace;
    bool do_utf8;
    SV* check = nullptr;
    char* s = nullptr;
    char* t = nullptr;
    char* check_at = nullptr;
    char* other_from = nullptr;
    char* last_restart = nullptr;  // where the previous search for the check began
    // The anchored substring was last found at the subject's end (a tail
    // string): the search after it, which begins past that place, finds nothing.
    bool anch_searched_to_end = false;
    char* last_class_from = nullptr;  // start and end of the previous start-class scan that failed
    char* last_class_end = nullptr;
    I32 start_shift = 0;
    I32 end_shift = 0;
    bool ml_anch = false;
    bool check_disabled = false;
    U32 ext = 0;
    I32 minlen = 0;
    char* strpos = nullptr;
    char* strend = nullptr;
    char* strbeg = nullptr;
    I32 local_scan_pos = -1;
    const prog_node* stclass = nullptr;
    // Trace lines give positions from where this call was asked to start.
    bool tr = false;
    bool tr_more = false;
    char* call_strpos = nullptr;
    const char* c0 = "";
    const char* c1 = "";
    const must_substring* ck = nullptr;
    const must_substring* ae = nullptr;
    const must_substring* fe = nullptr;
    SV* anch = nullptr;
    SV* flt = nullptr;
    bool anch_exists = false;
    bool check_is_anch = false;
    bool tail = false;
    char* result = nullptr;

    long off(const char* p) const { return static_cast<long>(p - call_strpos); }

    step finish(char* r) {
        result = r;
        return step::done;
    }
    // No match: the check did not help.
    step score_fail() {
        if (!check_disabled) BmUSEFUL(check) += 5;
        return finish(nullptr);
    }
};

// The matcher's state and the pattern's flags tell the subject's form.
void set_subject_form(REGEXP* rx, bool do_utf8) {
    matcher_state& rs = RS();
    XPVREGEXP* const prog = RxBODY(rx);
    if (do_utf8)
        prog->extflags |= RXf_MATCH_UTF8;
    else
        prog->extflags &= ~RXf_MATCH_UTF8;
    rs.subject_utf8 = do_utf8;
    // Set or clear: a bit left over from another pattern would misread this one's literals.
    if (SvUTF8(rx))
        rs.state_flags |= RS_PATTERN_UTF8;
    else
        rs.state_flags &= ~RS_PATTERN_UTF8;
}

// The setup: the subject's form, the check in it and the other substrings.
// False when no match is possible.
bool prepare(guess& g) {
    if (!g.subs) return false;
    if (g.minlen > g.strend - g.strpos) {
        if (g.trace & TRACE_EXECUTE) regtrace_printf("String too short... [re_intuit_start]\n");
        return false;
    }
    RS().regeol = g.strend;

    must_substring& ck = g.subs->data[MUST_CHECK];
    // Every substring needs the subject's form, not only the check: the
    // anchored one can lack it where the check has it.
    auto lacks_form = [&](const must_substring& e) {
        return g.do_utf8 ? !e.utf8_substr && e.substr : !e.substr && e.utf8_substr;
    };
    if (lacks_form(ck) || lacks_form(g.subs->data[MUST_ANCHORED]) || lacks_form(g.subs->data[MUST_FLOATING])) {
        if (g.do_utf8)
            S_to_utf8_substr(g.rx);
        else
            S_to_byte_substr(g.rx);
    }
    g.check = form_of(ck);
    if (!g.check || g.check == &ZN_sv_undef) {
        if (g.trace & TRACE_EXECUTE) regtrace_printf("Non-utf8 string cannot match utf8 check string\n");
        return false;
    }
    g.ck = &ck;
    g.ae = &g.subs->data[MUST_ANCHORED];
    g.fe = &g.subs->data[MUST_FLOATING];
    g.anch = form_of(*g.ae);
    g.anch_exists = g.ae->substr || g.ae->utf8_substr;
    g.check_is_anch = g.anch && g.check == g.anch;
    g.tail = SvTAIL(g.check);
    g.flt = form_of(*g.fe);
    // A required substring with characters a byte subject cannot hold (its
    // byte form is the immortal undef) rules the match out, as for the check.
    return g.anch != &ZN_sv_undef && g.flt != &ZN_sv_undef;
}

// An anchored check at a fixed place is compared there; otherwise the
// shifts around the check are set for its search.
step check_anchoring(guess& g) {
    const must_substring& ck = *g.ck;
    const U32 ext = g.ext;
    if (!(ext & RXf_ANCH)) {
        g.s = g.strpos;
        g.start_shift = ck.min_offset;
        g.end_shift = ck.end_shift;
        return step::search_check;
    }
    g.ml_anch = !(ext & (RXf_ANCH_SBOL | RXf_ANCH_GPOS)) && !((ext & RXf_ANCH_BOL) && !(ext & RXf_MULTILINE));
    if (!g.ml_anch) {
        if (!(ext & RXf_ANCH_GPOS) && !(g.prog->engine_flags & RXENG_IMPLICIT) && g.sv && !SvROK(g.sv) &&
            g.strpos != g.strbeg) {
            if (g.trace & TRACE_EXECUTE) regtrace_printf("Not at start...\n");
            return g.finish(nullptr);
        }
        if (ck.min_offset == ck.max_offset && !(ext & RXf_CANY_SEEN)) {
            char* const s = hop(g.strpos, ck.min_offset, g.strend);
            g.s = s;
            const ptrdiff_t slen = static_cast<ptrdiff_t>(SvCUR(g.check));
            const ptrdiff_t left = g.strend - s;
            const char* little = SvPVX(g.check);
            auto refuse = [&](const char* why) {
                if (g.trace & TRACE_EXECUTE) regtrace_printf("%s", why);
                return g.score_fail();
            };
            if (g.tail) {
                if (left > slen || left < slen - 1 || (left == slen && g.strend[-1] != '\n'))
                    return refuse("String too long...\n");
                if (slen > 1 && (*little != *s || std::memcmp(little, s, slen - 1) != 0))
                    return refuse("String not equal...\n");
            } else {
                if (left < slen || (slen && *little != *s) || (slen > 1 && std::memcmp(little, s, slen) != 0))
                    return refuse("String not equal...\n");
            }
            g.check_at = s;
            g.start_shift = g.end_shift = 0;
            return step::usefulness;
        }
    }
    g.s = g.strpos;
    g.start_shift = ck.min_offset;
    g.end_shift = ck.end_shift;
    if (!g.ml_anch) {
        const I64 need =
            static_cast<I64>(chars_between(g.s, g.strend)) -
            (static_cast<I64>(ck.max_offset) + static_cast<I64>(sv_chars(g.check)) - (g.tail ? 1 : 0));
        if (need > g.end_shift && need <= 0x7FFFFFFF) g.end_shift = static_cast<I32>(need);
    }
    return step::search_check;
}

// The check through the scream table of a studied subject.
char* scream_check(guess& g, I64 srch_start, I64 srch_end) {
    I32* pos = g.data && g.data->scan_pos ? g.data->scan_pos : &g.local_scan_pos;
    char* s = Zarn_screaminstr(g.sv, g.check, static_cast<I32>(srch_start + (g.s - g.strbeg)),
                               static_cast<I32>(srch_end), pos, 0);
    if (s && (g.ext & RXf_COPY_DONE)) s = g.strbeg + (s - SvPVX(g.sv));
    if (g.data && g.data->last_found) *g.data->last_found = s;
    return s;
}

// The check searched between the shifts around s.
char* fbm_check(guess& g, I64 srch_start, I64 srch_end) {
    char* const s = g.s;
    char* const strbeg = g.strbeg;
    char* const strend = g.strend;
    char* from = (g.ext & RXf_CANY_SEEN) ? (srch_start < 0 ? (s - strbeg < -srch_start ? strbeg : s + srch_start)
                                                           : (strend - s < srch_start ? strend : s + srch_start))
                                         : hop(s, srch_start, srch_start < 0 ? strbeg : strend);
    // The search never ends past the subject, whatever the shift says.
    char* to = (g.ext & RXf_CANY_SEEN) ? (srch_end < 0                  ? strend
                                          : strend - strbeg < srch_end ? strbeg
                                                                       : strend - srch_end)
                                       : hop(strend, -srch_end, srch_end >= 0 ? strbeg : strend);
    if (g.tr_more) {
        const long region = to > from ? static_cast<long>(to - from) : 0;
        regtrace_printf("fbm_instr len=%d str=<%.*s>\n", static_cast<int>(region),
                        static_cast<int>(region < 20 ? region : 20), from);
    }
    return fbm(from, to, g.check, g.ext);
}

step search_check(guess& g) {
    // Every retry begins past the one before.  One that does not (shifts in
    // characters applied to a pattern that also steps through bytes) would
    // find the same check again forever: the engine then decides from here.
    if (g.last_restart && g.s <= g.last_restart) return g.finish(g.s > g.strpos ? g.s : g.strpos);
    g.last_restart = g.s;
    I64 srch_start = g.start_shift;
    I64 srch_end = g.end_shift;
    if (g.start_shift < 0 && g.strbeg - g.s > g.start_shift) {
        srch_start = g.strbeg - g.s;
        srch_end -= srch_start - g.start_shift;
    }
    if (g.tr_more)
        regtrace_printf("Check offset min: %ld Start shift: %ld End shift %ld Real End Shift: %ld\n",
                        static_cast<long>(g.ck->min_offset), static_cast<long>(srch_start),
                        static_cast<long>(srch_end), static_cast<long>(g.ck->end_shift));
    if (g.flags & EXEC_STUDIED) {
        const U8 rare = BmRARE(g.check);
        if (!(ZN_screamfirst && ZN_screamfirst[rare] >= 0) &&
            !(rare == '\n' && BmPREVIOUS(g.check) == SvCUR(g.check) - 1 && g.tail))
            return g.score_fail();
        g.s = scream_check(g, srch_start, srch_end);
    } else {
        g.s = fbm_check(g, srch_start, srch_end);
    }
    char* const s = g.s;
    if (g.tr) {
        regtrace_printf("%s %s substr %s%s%s", s ? "Found" : "Did not find", g.check_is_anch ? "anchored" : "floating",
                        trace_substr(g.check, g.do_utf8), g.tail ? "$" : "", s ? " at offset " : "...\n");
        if (s) regtrace_printf("%ld...\n", g.off(s));
    }
    if (!s) return g.score_fail();
    g.check_at = s;
    return step::place_other;
}

// After the check is found: the other substring, or without one how far
// before the check a match can start.
step place_other(guess& g) {
    const must_substring& ck = *g.ck;
    if (g.anch && g.flt) {
        if (!g.other_from) g.other_from = g.strpos;
        return g.check_is_anch ? step::find_floating : step::find_anchored;
    }
    char* const s = g.s;
    if (ck.max_offset < 0) {
        g.t = hop(s, -static_cast<I64>(ck.max_offset), g.strend);
    } else {
        g.t = hop(s, -static_cast<I64>(ck.max_offset), g.strpos);
    }
    if (g.tr_more)
        regtrace_printf("Check offset min:%ld max:%ld S:%ld t:%ld D:%ld end:%ld\n", static_cast<long>(ck.min_offset),
                        static_cast<long>(ck.max_offset), g.off(s), g.off(g.t), static_cast<long>(g.t - s),
                        g.off(g.strend));
    bool forbidden = s - g.strpos > ck.max_offset;
    if (forbidden && g.do_utf8 && ck.max_offset >= 0) {
        char* back = S_reghopmaybe3(s, -ck.max_offset, g.strpos);
        forbidden = back && back > g.strpos;
    }
    return forbidden ? step::at_offset : step::at_start;
}

step find_anchored(guess& g) {
    const must_substring& ck = *g.ck;
    const must_substring& ae = *g.ae;
    char* const strpos = g.strpos;
    char* const strbeg = g.strbeg;
    char* const strend = g.strend;
    char* const last = hop(g.s, -static_cast<I64>(g.start_shift), strbeg);
    char* const s0 = g.s;
    char* t;
    if (s0 - strpos > ck.max_offset) {
        char* back = hop(s0, -static_cast<I64>(ck.max_offset), strpos);
        t = (!g.do_utf8 || back > strpos) ? back : strpos;
    } else {
        t = strpos;
    }
    t = hop(t, ae.min_offset, strend);
    if (g.other_from && t < g.other_from) t = g.other_from;
    char* const limit = hop(strend, -static_cast<I64>(g.minlen), strbeg);
    char* const last1 = last < limit ? last : limit;
    char* to = hop(last1, ae.min_offset, strend);
    to = (strend - to < static_cast<ptrdiff_t>(SvCUR(g.anch))) ? strend : to + SvCUR(g.anch);
    if (SvTAIL(g.anch) && to > t) to = hop(to, -1, strbeg);
    g.t = t;
    char* found = g.anch_searched_to_end ? nullptr : fbm(t, to, g.anch, g.ext);
    if (g.tr)
        regtrace_printf("%s anchored substr %s%s", found ? "Found" : "Contradicts", trace_substr(g.anch, g.do_utf8),
                        g.anch && SvTAIL(g.anch) ? "$" : "");
    if (!found) {
        if (last1 >= limit) {
            if (g.tr) regtrace_printf(", giving up...\n");
            return g.score_fail();
        }
        if (g.tr) regtrace_printf(", trying floating at offset %ld...\n", g.off(hop(s0, 1, strend)));
        g.other_from = hop(last1, static_cast<I64>(ae.min_offset) + 1, strend);
        g.s = hop(last, 1, strend);
        return step::search_check;
    }
    if (g.tr) regtrace_printf(" at offset %ld...\n", g.off(found));
    g.t = hop(found, -static_cast<I64>(ae.min_offset), strbeg);
    g.other_from = hop(found, 1, strend);
    g.anch_searched_to_end = found >= strend;
    g.s = s0;
    return g.t == strpos ? step::at_start : step::at_offset;
}

step find_floating(guess& g) {
    const must_substring& fe = *g.fe;
    char* const strend = g.strend;
    char* const t = hop(g.s, -static_cast<I64>(g.start_shift), g.strbeg);
    g.t = t;
    char* const s0 = g.s;
    const I64 delta = static_cast<I64>(fe.min_offset) - g.minlen;
    char* last = hop(strend, delta, delta < 0 ? g.strbeg : strend);
    char* const last1 = last;
    if (static_cast<I64>(chars_between(t, last)) > fe.max_offset) last = hop(t, fe.max_offset, strend);
    char* s = hop(t, fe.min_offset, strend);
    if (g.other_from > s) s = g.other_from;
    g.s = s;
    char* to = (strend - last < static_cast<ptrdiff_t>(SvCUR(g.flt))) ? strend : last + SvCUR(g.flt);
    if (SvTAIL(g.flt) && to > s) to = hop(to, -1, g.strbeg);
    char* found = fbm(s, to, g.flt, g.ext);
    if (g.tr)
        regtrace_printf("%s floating substr %s%s", found ? "Found" : "Contradicts", trace_substr(g.flt, g.do_utf8),
                        g.flt && SvTAIL(g.flt) ? "$" : "");
    if (!found) {
        if (last == last1) {
            if (g.tr) regtrace_printf(", giving up...\n");
            return g.score_fail();
        }
        if (g.tr) regtrace_printf(", trying anchored starting at offset %ld...\n", g.off(s0) + 1);
        g.other_from = last;
        g.s = hop(t, 1, strend);
        return step::search_check;
    }
    if (g.tr) regtrace_printf(" at offset %ld...\n", g.off(found));
    g.other_from = found;
    g.s = s0;
    return t == g.strpos ? step::at_start : step::at_offset;
}

step at_offset(guess& g) {
    if (g.ml_anch && g.t > g.strbeg && g.t[-1] != '\n') return step::find_line_start;
    if (g.tr) regtrace_printf("Starting position does not contradict /%s^%s/m...\n", g.c0, g.c1);
    g.s = g.t;
    if (!g.check_disabled) ++BmUSEFUL(g.check);
    return step::start_class;
}

step at_start(guess& g) {
    if (g.ml_anch && g.sv && !SvROK(g.sv) && g.strpos != g.strbeg && g.strpos[-1] != '\n' &&
        !(g.prog->engine_flags & RXENG_IMPLICIT)) {
        g.t = g.strpos;
        return step::find_line_start;
    }
    if (g.tr && g.ml_anch)
        regtrace_printf("Position at offset %ld does not contradict /%s^%s/m...\n", g.off(g.strpos), g.c0, g.c1);
    return step::usefulness;
}

step usefulness(guess& g) {
    if (!(g.prog->engine_flags & RXENG_NAUGHTY) && !g.check_disabled && --BmUSEFUL(g.check) < 0 &&
        g.check == form_of(g.subs->data[MUST_FLOATING])) {
        if (g.tr) regtrace_printf("... Disabling check substring...\n");
        must_substring& fe = g.subs->data[MUST_FLOATING];
        if (fe.substr && fe.substr != &ZN_sv_undef) SvREFCNT_dec(fe.substr);
        if (fe.utf8_substr) SvREFCNT_dec(fe.utf8_substr);
        fe.substr = fe.utf8_substr = nullptr;
        g.subs->data[MUST_CHECK].substr = g.subs->data[MUST_CHECK].utf8_substr = nullptr;
        g.prog->extflags &= ~(RXf_USE_INTUIT_NOML | RXf_USE_INTUIT_ML);
        g.check_disabled = true;
    }
    g.s = g.strpos;
    return step::start_class;
}

step find_line_start(guess& g) {
    const char* const c0 = g.c0;
    const char* const c1 = g.c1;
    for (char* t = g.t; t < g.strend - g.minlen; ++t) {
        g.t = t;
        if (*t != '\n') continue;
        if (t < g.check_at - g.ck->min_offset) {
            if (g.anch && !g.check_is_anch) {
                g.strpos = t + 1;
                if (g.tr)
                    regtrace_printf("Found /%s^%s/m at offset %ld, rescanning for anchored from offset %ld...\n", c0,
                                    c1, g.off(g.strpos), g.off(g.strpos) + static_cast<long>(g.ae->min_offset));
                g.s = g.check_at;
                return step::find_anchored;
            }
            g.s = t + 1;
            if (g.tr) regtrace_printf("Found /%s^%s/m at offset %ld...\n", c0, c1, g.off(g.s));
            if (!g.check_disabled) ++BmUSEFUL(g.check);
            return step::start_class;
        }
        if (g.tr)
            regtrace_printf("Found /%s^%s/m, restarting lookup for check-string at offset %ld...\n", c0, c1,
                            g.off(t + 1));
        g.other_from = g.strpos = g.s = t + 1;
        return step::search_check;
    }
    if (g.tr) regtrace_printf("Did not find /%s^%s/m...\n", c0, c1);
    return g.score_fail();
}

// The start class's length in characters.
I64 class_length(const prog_node* stclass) {
    if (ZN_regkind[stclass->type] != EXACT) return 1;
    if (!(RS().state_flags & RS_PATTERN_UTF8)) return stclass->flags;
    return static_cast<I64>(Zarn_utf8_length(reinterpret_cast<const U8*>(node_string(stclass)),
                                             reinterpret_cast<const U8*>(node_string(stclass) + stclass->flags)));
}

step could_not_match_class(guess& g) {
    if (g.tr) regtrace_printf("Could not match STCLASS...\n");
    return g.finish(nullptr);
}

// No match can start at p when the check substring would have to begin
// past the end (also when the shifts disagree).
bool check_beyond_end(const guess& g, char* p) {
    const I64 at = static_cast<I64>(p - g.strbeg);
    const I64 end = static_cast<I64>(g.strend - g.strbeg);
    return at + g.start_shift + g.end_shift > end || at + g.start_shift > end;
}

void trace_looking_for(const guess& g, const char* which) {
    if (g.tr)
        regtrace_printf("Looking for %s substr starting at offset %ld...\n", which,
                        g.off(g.s) + static_cast<long>(g.start_shift));
}

// The start class failed from t up to endpos: where to look again, if anywhere.
step retry_after_class(guess& g, char* endpos) {
    if (endpos == g.strend) return could_not_match_class(g);
    if (g.tr) regtrace_printf("This position contradicts STCLASS...\n");
    g.last_class_from = g.t;
    g.last_class_end = endpos;
    if ((g.ext & RXf_ANCH) && !g.ml_anch) return g.finish(nullptr);
    if (g.anch_exists && g.check_is_anch) {
        g.s = hop(g.t, 1, g.strend);
        if (check_beyond_end(g, g.s)) return could_not_match_class(g);
        if (g.check_disabled) return g.finish(g.s);
        trace_looking_for(g, "anchored");
        return step::search_check;
    }
    if (g.anch_exists) {
        if (g.t + g.start_shift >= g.check_at) return step::retry_floating;
        g.s = g.check_at;
        if (g.check_disabled) return g.finish(g.s);
        if (g.tr)
            regtrace_printf("Looking for anchored substr starting at offset %ld...\n",
                            g.other_from ? g.off(g.other_from) : 0L);
        return step::find_anchored;
    }
    if (g.ml_anch) {
        g.s = g.t = g.t + 1;
        if (g.check_disabled) return g.finish(g.s);
        if (g.tr) regtrace_printf("Looking for /%s^%s/m starting at offset %ld...\n", g.c0, g.c1, g.off(g.t));
        return step::at_offset;
    }
    if (g.check_disabled || !form_of(g.subs->data[MUST_FLOATING])) return g.finish(nullptr);
    return step::retry_floating;
}

step retry_floating(guess& g) {
    g.t = g.check_at - g.start_shift;
    g.s = hop(g.t, 1, g.strend);
    if (check_beyond_end(g, g.s)) return could_not_match_class(g);
    if (g.check_disabled) return g.finish(g.s);
    trace_looking_for(g, "floating");
    return step::search_check;
}

step start_class(guess& g) {
    const prog_node* const stclass = g.stclass;
    if (!stclass || ZN_regkind[stclass->type] == TRIE) return g.finish(g.s);
    const I64 cl_l = class_length(stclass);
    const bool flt_exists = g.fe->substr || g.fe->utf8_substr;
    char* const s = g.s;
    char* endpos;
    if (g.anch_exists || g.ml_anch)
        endpos = hop(s, g.minlen ? cl_l : 0, g.strend);
    else if (flt_exists)
        endpos = hop(hop(g.check_at, -static_cast<I64>(g.start_shift), g.strbeg), cl_l, g.strend);
    else
        endpos = g.strend;
    if (g.tr)
        regtrace_printf("start_shift: %ld check_at: %ld s: %ld endpos: %ld\n", static_cast<long>(g.start_shift),
                        static_cast<long>(g.check_at ? g.check_at - g.strbeg : 0), static_cast<long>(s - g.strbeg),
                        static_cast<long>(endpos - g.strbeg));
    // A retry that scans no further than the one that failed before
    // would fail the same way for ever: the engine decides from here.
    if (g.last_class_from && s <= g.last_class_from && endpos <= g.last_class_end) return g.finish(s);
    g.t = s;
    g.s = S_find_byclass(g.rx, stclass, s, endpos, nullptr);
    if (!g.s) return retry_after_class(g, endpos);
    if (g.tr) {
        if (g.s != g.t)
            regtrace_printf("By STCLASS: moving %ld --> %ld\n", g.off(g.t), g.off(g.s));
        else
            regtrace_printf("Does not contradict STCLASS...\n");
    }
    return g.finish(g.s);
}

step run_step(guess& g, step st) {
    switch (st) {
    case step::search_check: return search_check(g);
    case step::place_other: return place_other(g);
    case step::find_anchored: return find_anchored(g);
    case step::find_floating: return find_floating(g);
    case step::at_offset: return at_offset(g);
    case step::at_start: return at_start(g);
    case step::usefulness: return usefulness(g);
    case step::find_line_start: return find_line_start(g);
    case step::start_class: return start_class(g);
    case step::retry_floating: return retry_floating(g);
    case step::done: break;
    }
    return step::done;
}

// The guess itself; the operation below adds its trace.
char* intuit_guess(REGEXP* rx, SV* sv, char* strpos, char* strend, U32 flags, void* data, U32 trace) {
    XPVREGEXP* const prog = RxBODY(rx);
    const bool do_utf8 = regexec_subject_utf8(sv);
    set_subject_form(rx, do_utf8);
    guess g{.rx = rx, .sv = sv, .prog = prog, .data = static_cast<study_scan_data*>(data), .subs = prog->substrs,
            .flags = flags, .trace = trace, .do_utf8 = do_utf8};
    g.ext = prog->extflags;
    g.minlen = prog->minlen;
    g.strpos = strpos;
    g.strend = strend;
    g.strbeg = sv && SvPOK(sv) ? strend - SvCUR(sv) : strpos;
    g.stclass = prog->pprivate ? prog->pprivate->regstclass : nullptr;
    g.tr = (trace & TRACE_EXECUTE) != 0;
    g.tr_more = (trace & (TRACE_OPTIMISE | TRACE_OPTIMISE_MORE)) == (TRACE_OPTIMISE | TRACE_OPTIMISE_MORE);
    g.call_strpos = strpos;
    g.c0 = g.tr ? regtrace_color(0) : "";
    g.c1 = g.tr ? regtrace_color(1) : "";
    if (!prepare(g)) return nullptr;
    for (step st = check_anchoring(g); st != step::done;) st = run_step(g, st);
    return g.result;
}

}  // namespace

extern "C" char* Zarn_re_intuit_start(REGEXP* rx, SV* sv, char* strpos, char* strend, U32 flags, void* data) {
    const U32 trace = regtrace_flags();
    if (trace & TRACE_EXECUTE)
        regtrace_start_match(rx, sv && SvUTF8(sv), strpos, strend,
                             sv ? "Guessing start of match in sv for" : "Guessing start of match in string for");
    char* const s = intuit_guess(rx, sv, strpos, strend, flags, data, trace);
    if (trace & TRACE_EXECUTE) {
        if (!s)
            regtrace_printf("%sMatch rejected by optimizer%s\n", regtrace_color(4), regtrace_color(5));
        else
            regtrace_printf("%s%s:%s match at offset %ld\n", regtrace_color(4),
                            RxCHECK_SUBSTR(rx) ? "Guessed" : "Giving up", regtrace_color(5),
                            static_cast<long>(s - strpos));
    }
    return s;
}
