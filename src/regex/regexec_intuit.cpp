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

// The guess itself; the operation below adds its trace.
char* intuit_guess(REGEXP* rx, SV* sv, char* strpos, char* strend, U32 flags, void* data_, U32 trace) {
    matcher_state& rs = RS();
    XPVREGEXP* prog = RxBODY(rx);
    study_scan_data* data = static_cast<study_scan_data*>(data_);
    const bool do_utf8 = sv && SvUTF8(sv);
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

    must_substrings* subs = prog->substrs;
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
    const U32 ext = prog->extflags;
    const I32 minlen = prog->minlen;
    char* const strbeg = sv && SvPOK(sv) ? strend - SvCUR(sv) : strpos;
    I32 local_scan_pos = -1;
    const prog_node* stclass = prog->pprivate ? prog->pprivate->regstclass : nullptr;
    // Trace lines give positions from where this call was asked to start.
    const bool tr = (trace & TRACE_EXECUTE) != 0;
    const bool tr_more = (trace & (TRACE_OPTIMISE | TRACE_OPTIMISE_MORE)) == (TRACE_OPTIMISE | TRACE_OPTIMISE_MORE);
    char* const call_strpos = strpos;
    auto off = [call_strpos](const char* p) { return static_cast<long>(p - call_strpos); };
    const char* const c0 = tr ? regtrace_color(0) : "";
    const char* const c1 = tr ? regtrace_color(1) : "";

    if (!subs) return nullptr;
    if (minlen > strend - strpos) {
        if (trace & TRACE_EXECUTE) regtrace_printf("String too short... [re_intuit_start]\n");
        return nullptr;
    }
    rs.regeol = strend;

    {
        must_substring& ck = subs->data[MUST_CHECK];
        if (do_utf8 ? !ck.utf8_substr && ck.substr : !ck.substr && ck.utf8_substr) {
            if (do_utf8)
                S_to_utf8_substr(rx);
            else
                S_to_byte_substr(rx);
        }
        check = form_of(ck);
        if (!check || check == &ZN_sv_undef) {
            if (trace & TRACE_EXECUTE) regtrace_printf("Non-utf8 string cannot match utf8 check string\n");
            return nullptr;
        }
    }
    const must_substring& ck = subs->data[MUST_CHECK];
    SV* const anch = form_of(subs->data[MUST_ANCHORED]);
    const bool anch_exists = subs->data[MUST_ANCHORED].substr || subs->data[MUST_ANCHORED].utf8_substr;
    const bool check_is_anch = anch && check == anch;
    const bool tail = SvTAIL(check);
    SV* const flt = form_of(subs->data[MUST_FLOATING]);
    const must_substring& ae = subs->data[MUST_ANCHORED];
    const must_substring& fe = subs->data[MUST_FLOATING];
    // A required substring with characters a byte subject cannot hold (its
    // byte form is the immortal undef) rules the match out, as for the check.
    if (anch == &ZN_sv_undef || flt == &ZN_sv_undef) return nullptr;

    auto score_fail = [&]() -> char* {
        if (!check_disabled) BmUSEFUL(check) += 5;
        return nullptr;
    };

    if (ext & RXf_ANCH) {
        ml_anch = !(ext & (RXf_ANCH_SBOL | RXf_ANCH_GPOS)) && !((ext & RXf_ANCH_BOL) && !(ext & RXf_MULTILINE));
        if (!ml_anch) {
            if (!(ext & RXf_ANCH_GPOS) && !(prog->engine_flags & RXENG_IMPLICIT) && sv && !SvROK(sv) &&
                strpos != strbeg) {
                if (trace & TRACE_EXECUTE) regtrace_printf("Not at start...\n");
                return nullptr;
            }
            if (ck.min_offset == ck.max_offset && !(ext & RXf_CANY_SEEN)) {
                s = hop(strpos, ck.min_offset, strend);
                const ptrdiff_t slen = static_cast<ptrdiff_t>(SvCUR(check));
                const ptrdiff_t left = strend - s;
                const char* little = SvPVX(check);
                auto refuse = [&](const char* why) {
                    if (trace & TRACE_EXECUTE) regtrace_printf("%s", why);
                    return score_fail();
                };
                if (tail) {
                    if (left > slen || left < slen - 1 || (left == slen && strend[-1] != '\n'))
                        return refuse("String too long...\n");
                    if (slen > 1 && (*little != *s || std::memcmp(little, s, slen - 1) != 0))
                        return refuse("String not equal...\n");
                } else {
                    if (left < slen || (slen && *little != *s) || (slen > 1 && std::memcmp(little, s, slen) != 0))
                        return refuse("String not equal...\n");
                }
                check_at = s;
                start_shift = end_shift = 0;
                goto usefulness;
            }
        }
        s = strpos;
        start_shift = ck.min_offset;
        end_shift = ck.end_shift;
        if (!ml_anch) {
            const I64 need = static_cast<I64>(chars_between(s, strend)) -
                             (static_cast<I64>(ck.max_offset) + static_cast<I64>(sv_chars(check)) - (tail ? 1 : 0));
            if (need > end_shift && need <= 0x7FFFFFFF) end_shift = static_cast<I32>(need);
        }
    } else {
        s = strpos;
        start_shift = ck.min_offset;
        end_shift = ck.end_shift;
    }

restart : {
    // Every retry begins past the one before.  One that does not (shifts in
    // characters applied to a pattern that also steps through bytes) would
    // find the same check again forever: the engine then decides from here.
    if (last_restart && s <= last_restart) return s > strpos ? s : strpos;
    last_restart = s;
    I64 srch_start = start_shift;
    I64 srch_end = end_shift;
    if (start_shift < 0 && strbeg - s > start_shift) {
        srch_start = strbeg - s;
        srch_end -= srch_start - start_shift;
    }
    if (tr_more)
        regtrace_printf("Check offset min: %ld Start shift: %ld End shift %ld Real End Shift: %ld\n",
                        static_cast<long>(ck.min_offset), static_cast<long>(srch_start), static_cast<long>(srch_end),
                        static_cast<long>(ck.end_shift));
    if (flags & EXEC_STUDIED) {
        const U8 rare = BmRARE(check);
        if (!(ZN_screamfirst && ZN_screamfirst[rare] >= 0) &&
            !(rare == '\n' && BmPREVIOUS(check) == SvCUR(check) - 1 && tail))
            return score_fail();
        I32* pos = data && data->scan_pos ? data->scan_pos : &local_scan_pos;
        s = Zarn_screaminstr(sv, check, static_cast<I32>(srch_start + (s - strbeg)), static_cast<I32>(srch_end), pos,
                             0);
        if (s && (ext & RXf_COPY_DONE)) s = strbeg + (s - SvPVX(sv));
        if (data && data->last_found) *data->last_found = s;
    } else {
        char* from = (ext & RXf_CANY_SEEN) ? (srch_start < 0 ? (s - strbeg < -srch_start ? strbeg : s + srch_start)
                                                             : (strend - s < srch_start ? strend : s + srch_start))
                                           : hop(s, srch_start, srch_start < 0 ? strbeg : strend);
        // The search never ends past the subject, whatever the shift says.
        char* to = (ext & RXf_CANY_SEEN) ? (srch_end < 0                  ? strend
                                            : strend - strbeg < srch_end ? strbeg
                                                                         : strend - srch_end)
                                         : hop(strend, -srch_end, srch_end >= 0 ? strbeg : strend);
        if (tr_more) {
            const long region = to > from ? static_cast<long>(to - from) : 0;
            regtrace_printf("fbm_instr len=%d str=<%.*s>\n", static_cast<int>(region),
                            static_cast<int>(region < 20 ? region : 20), from);
        }
        s = fbm(from, to, check, ext);
    }
    if (tr) {
        regtrace_printf("%s %s substr %s%s%s", s ? "Found" : "Did not find", check_is_anch ? "anchored" : "floating",
                        trace_substr(check, do_utf8), tail ? "$" : "", s ? " at offset " : "...\n");
        if (s) regtrace_printf("%ld...\n", off(s));
    }
    if (!s) return score_fail();
    check_at = s;
}

    // Where the other substring must stand.
    if (anch && flt) {
        if (!other_from) other_from = strpos;
        if (!check_is_anch) {
        find_anchored : {
            char* const last = hop(s, -static_cast<I64>(start_shift), strbeg);
            char* const s0 = s;
            if (s0 - strpos > ck.max_offset) {
                char* back = hop(s0, -static_cast<I64>(ck.max_offset), strpos);
                t = (!do_utf8 || back > strpos) ? back : strpos;
            } else {
                t = strpos;
            }
            t = hop(t, ae.min_offset, strend);
            if (other_from && t < other_from) t = other_from;
            char* const limit = hop(strend, -static_cast<I64>(minlen), strbeg);
            char* const last1 = last < limit ? last : limit;
            char* to = hop(last1, ae.min_offset, strend);
            to = (strend - to < static_cast<ptrdiff_t>(SvCUR(anch))) ? strend : to + SvCUR(anch);
            if (SvTAIL(anch) && to > t) to = hop(to, -1, strbeg);
            char* found = anch_searched_to_end ? nullptr : fbm(t, to, anch, ext);
            if (tr)
                regtrace_printf("%s anchored substr %s%s", found ? "Found" : "Contradicts", trace_substr(anch, do_utf8),
                                anch && SvTAIL(anch) ? "$" : "");
            if (!found) {
                if (last1 >= limit) {
                    if (tr) regtrace_printf(", giving up...\n");
                    return score_fail();
                }
                if (tr) regtrace_printf(", trying floating at offset %ld...\n", off(hop(s0, 1, strend)));
                other_from = hop(last1, static_cast<I64>(ae.min_offset) + 1, strend);
                s = hop(last, 1, strend);
                goto restart;
            }
            if (tr) regtrace_printf(" at offset %ld...\n", off(found));
            t = hop(found, -static_cast<I64>(ae.min_offset), strbeg);
            other_from = hop(found, 1, strend);
            anch_searched_to_end = found >= strend;
            s = s0;
            if (t == strpos) goto at_start;
            goto at_offset;
        }
        }
        {
            t = hop(s, -static_cast<I64>(start_shift), strbeg);
            char* const s0 = s;
            const I64 delta = static_cast<I64>(fe.min_offset) - minlen;
            char* last = hop(strend, delta, delta < 0 ? strbeg : strend);
            char* const last1 = last;
            if (static_cast<I64>(chars_between(t, last)) > fe.max_offset) last = hop(t, fe.max_offset, strend);
            s = hop(t, fe.min_offset, strend);
            if (other_from > s) s = other_from;
            char* to = (strend - last < static_cast<ptrdiff_t>(SvCUR(flt))) ? strend : last + SvCUR(flt);
            if (SvTAIL(flt) && to > s) to = hop(to, -1, strbeg);
            char* found = fbm(s, to, flt, ext);
            if (tr)
                regtrace_printf("%s floating substr %s%s", found ? "Found" : "Contradicts", trace_substr(flt, do_utf8),
                                flt && SvTAIL(flt) ? "$" : "");
            if (!found) {
                if (last == last1) {
                    if (tr) regtrace_printf(", giving up...\n");
                    return score_fail();
                }
                if (tr) regtrace_printf(", trying anchored starting at offset %ld...\n", off(s0) + 1);
                other_from = last;
                s = hop(t, 1, strend);
                goto restart;
            }
            if (tr) regtrace_printf(" at offset %ld...\n", off(found));
            other_from = found;
            s = s0;
            if (t == strpos) goto at_start;
            goto at_offset;
        }
    }

    // Without another substring: how far before the check a match can start.
    {
        if (ck.max_offset < 0) {
            t = hop(s, -static_cast<I64>(ck.max_offset), strend);
        } else {
            t = hop(s, -static_cast<I64>(ck.max_offset), strpos);
        }
        if (tr_more)
            regtrace_printf("Check offset min:%ld max:%ld S:%ld t:%ld D:%ld end:%ld\n",
                            static_cast<long>(ck.min_offset), static_cast<long>(ck.max_offset), off(s), off(t),
                            static_cast<long>(t - s), off(strend));
        bool forbidden = s - strpos > ck.max_offset;
        if (forbidden && do_utf8 && ck.max_offset >= 0) {
            char* back = S_reghopmaybe3(s, -ck.max_offset, strpos);
            forbidden = back && back > strpos;
        }
        if (forbidden) goto at_offset;
        goto at_start;
    }

at_offset:
    // A match cannot start before t.
    if (ml_anch && t > strbeg && t[-1] != '\n') goto find_line_start;
    if (tr) regtrace_printf("Starting position does not contradict /%s^%s/m...\n", c0, c1);
    s = t;
    if (!check_disabled) ++BmUSEFUL(check);
    goto start_class;

at_start:
    // A match can start at strpos.
    if (ml_anch && sv && !SvROK(sv) && strpos != strbeg && strpos[-1] != '\n' &&
        !(prog->engine_flags & RXENG_IMPLICIT)) {
        t = strpos;
        goto find_line_start;
    }
    if (tr && ml_anch)
        regtrace_printf("Position at offset %ld does not contradict /%s^%s/m...\n", off(strpos), c0, c1);

usefulness:
    if (!(prog->engine_flags & RXENG_NAUGHTY) && !check_disabled && --BmUSEFUL(check) < 0 &&
        check == form_of(subs->data[MUST_FLOATING])) {
        if (tr) regtrace_printf("... Disabling check substring...\n");
        must_substring& fe = subs->data[MUST_FLOATING];
        if (fe.substr && fe.substr != &ZN_sv_undef) SvREFCNT_dec(fe.substr);
        if (fe.utf8_substr) SvREFCNT_dec(fe.utf8_substr);
        fe.substr = fe.utf8_substr = nullptr;
        subs->data[MUST_CHECK].substr = subs->data[MUST_CHECK].utf8_substr = nullptr;
        prog->extflags &= ~(RXf_USE_INTUIT_NOML | RXf_USE_INTUIT_ML);
        check_disabled = true;
    }
    s = strpos;
    goto start_class;

find_line_start:
    while (t < strend - minlen) {
        if (*t == '\n') {
            if (t < check_at - ck.min_offset) {
                if (anch && !check_is_anch) {
                    strpos = t + 1;
                    if (tr)
                        regtrace_printf("Found /%s^%s/m at offset %ld, rescanning for anchored from offset %ld...\n",
                                        c0, c1, off(strpos), off(strpos) + static_cast<long>(ae.min_offset));
                    s = check_at;
                    goto find_anchored;
                }
                s = t + 1;
                if (tr) regtrace_printf("Found /%s^%s/m at offset %ld...\n", c0, c1, off(s));
                if (!check_disabled) ++BmUSEFUL(check);
                goto start_class;
            }
            if (tr)
                regtrace_printf("Found /%s^%s/m, restarting lookup for check-string at offset %ld...\n", c0, c1,
                                off(t + 1));
            other_from = strpos = s = t + 1;
            goto restart;
        }
        ++t;
    }
    if (tr) regtrace_printf("Did not find /%s^%s/m...\n", c0, c1);
    return score_fail();

start_class:
    if (stclass && ZN_regkind[stclass->type] != TRIE) {
        const I64 cl_l = ZN_regkind[stclass->type] == EXACT
                             ? static_cast<I64>(
                                   (RS().state_flags & RS_PATTERN_UTF8)
                                       ? Zarn_utf8_length(reinterpret_cast<const U8*>(node_string(stclass)),
                                                          reinterpret_cast<const U8*>(node_string(stclass) + stclass->flags))
                                       : stclass->flags)
                             : 1;
        const bool flt_exists = subs->data[MUST_FLOATING].substr || subs->data[MUST_FLOATING].utf8_substr;
        char* endpos;
        if (anch_exists || ml_anch)
            endpos = hop(s, minlen ? cl_l : 0, strend);
        else if (flt_exists)
            endpos = hop(hop(check_at, -static_cast<I64>(start_shift), strbeg), cl_l, strend);
        else
            endpos = strend;
        if (tr)
            regtrace_printf("start_shift: %ld check_at: %ld s: %ld endpos: %ld\n", static_cast<long>(start_shift),
                            static_cast<long>(check_at ? check_at - strbeg : 0), static_cast<long>(s - strbeg),
                            static_cast<long>(endpos - strbeg));
        // A retry that scans no further than the one that failed before
        // would fail the same way for ever: the engine decides from here.
        if (last_class_from && s <= last_class_from && endpos <= last_class_end) return s;
        t = s;
        s = S_find_byclass(rx, stclass, s, endpos, nullptr);
        if (s && tr) {
            if (s != t)
                regtrace_printf("By STCLASS: moving %ld --> %ld\n", off(t), off(s));
            else
                regtrace_printf("Does not contradict STCLASS...\n");
        }
        if (!s) {
            auto cannot_match = [tr]() -> char* {
                if (tr) regtrace_printf("Could not match STCLASS...\n");
                return nullptr;
            };
            if (endpos == strend) return cannot_match();
            if (tr) regtrace_printf("This position contradicts STCLASS...\n");
            last_class_from = t;
            last_class_end = endpos;
            if ((ext & RXf_ANCH) && !ml_anch) return nullptr;
            // No match can start at p when the check substring would have
            // to begin past the end (also when the shifts disagree).
            auto beyond = [&](char* p) {
                const I64 at = static_cast<I64>(p - strbeg);
                const I64 end = static_cast<I64>(strend - strbeg);
                return at + start_shift + end_shift > end || at + start_shift > end;
            };
            auto looking_for = [&](const char* which) {
                if (tr)
                    regtrace_printf("Looking for %s substr starting at offset %ld...\n", which,
                                    off(s) + static_cast<long>(start_shift));
            };
            if (anch_exists && check_is_anch) {
                s = hop(t, 1, strend);
                if (beyond(s)) return cannot_match();
                if (check_disabled) return s;
                looking_for("anchored");
                goto restart;
            }
            if (anch_exists) {
                if (t + start_shift >= check_at) goto retry_floating;
                s = check_at;
                if (check_disabled) return s;
                if (tr)
                    regtrace_printf("Looking for anchored substr starting at offset %ld...\n",
                                    other_from ? off(other_from) : 0L);
                goto find_anchored;
            }
            if (ml_anch) {
                s = t = t + 1;
                if (check_disabled) return s;
                if (tr) regtrace_printf("Looking for /%s^%s/m starting at offset %ld...\n", c0, c1, off(t));
                goto at_offset;
            }
            if (check_disabled || !form_of(subs->data[MUST_FLOATING])) return nullptr;
        retry_floating:
            t = check_at - start_shift;
            s = hop(t, 1, strend);
            if (beyond(s)) return cannot_match();
            if (check_disabled) return s;
            looking_for("floating");
            goto restart;
        }
    }
    return s;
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
