// Run function of split: cuts a string into fields where a pattern
// matches, and delivers them as a list, straight into an array, or only as
// a count.  Whitespace, line-start, character and literal separators have
// fast paths that never call the engine.
#include <cctype>
#include <cstring>

#include "value/av.h"
#include "compile/cop.h"
#include "value/gv.h"
#include "value/mg.h"
#include "base/zarn_types.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "vm/scope.h"
#include "base/util.h"
#include "base/util_rt.h"
#include "value/utf8.h"
#include "value/unicode.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "vm/run.h"
#include "regex/regexp.h"
#include "ops/pp.h"

namespace {

enum class space_rule { utf8, locale, ascii };

inline bool S_ascii_space(U8 c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Whether the character at s is whitespace; len gets its byte length.
inline bool S_space_at(const char* s, const char* strend, space_rule rule, STRLEN& len) {
    const U8 c = static_cast<U8>(*s);
    switch (rule) {
    case space_rule::utf8: {
        len = UTF8SKIP(reinterpret_cast<const U8*>(s));
        if (len > static_cast<STRLEN>(strend - s)) len = static_cast<STRLEN>(strend - s);
        return c == ' ' || Zarn_is_utf8_space(reinterpret_cast<const U8*>(s));
    }
    case space_rule::locale:
        len = 1;
        return std::isspace(c) != 0;
    case space_rule::ascii:
        break;
    }
    len = 1;
    return S_ascii_space(c);
}

// The old elements of a target array that the new fields can reuse: plain
// strings that only the array holds, so that refilling the array costs no
// new values.  What is not reused goes when the split ends, or on a die.
struct spare_fields {
    static constexpr size_t ROOM = 64;
    SV* held[ROOM];
    size_t count = 0;
    size_t next = 0;

    static bool plain(SV* sv) {
        constexpr U32 keep_out = SVs_MAGIC_MASK | SVs_OBJECT | SVf_READONLY | SVf_FAKE | SVf_ROK;
        return SvREFCNT(sv) == 1 && !(SvFLAGS(sv) & keep_out) && SvTYPE(sv) <= SVt_PVMG;
    }
    // Takes the reusable elements out of the array before it is cleared,
    // only when every element is plain (the others' release order and
    // effects stay those of a clear).
    void collect(AV* ary) {
        if (SvMAGICAL(ary) || SvREADONLY(ary) || !AvREAL(ary) || ZN_tainting) return;
        const SSize_t fill = AvFILLp(ary);
        if (fill < 0 || static_cast<size_t>(fill) >= ROOM) return;
        SV** slots = AvARRAY(ary);
        for (SSize_t i = 0; i <= fill; ++i)
            if (slots[i] && slots[i] != &ZN_sv_undef && !plain(slots[i])) return;
        for (SSize_t i = 0; i <= fill; ++i) {
            if (slots[i] && slots[i] != &ZN_sv_undef && SvTYPE(slots[i]) == SVt_PV) {
                held[count++] = slots[i];
                slots[i] = &ZN_sv_undef;
            }
        }
    }
    // A field holding from..to: a reused element when one is left.
    SV* take(const char* from, STRLEN len, bool utf8) {
        if (next == count) return Zarn_newSVpvn_flags(from, len, utf8 ? SVf_UTF8 : 0);
        SV* sv = held[next++];
        Zarn_sv_setpvn(sv, from, len);
        if (utf8)
            SvFLAG_on(sv, SVf_UTF8);
        else
            SvFLAG_off(sv, SVf_UTF8);
        return sv;
    }
    ~spare_fields() {
        while (next < count) SvREFCNT_dec(held[next++]);
    }
};

// Where the fields go and how they are counted.
struct field_sink {
    bool count_only;   // scalar context without an array: count, make nothing
    bool mortal;       // fields on the argument stack are mortal
    bool utf8;         // fields carry the UTF8 flag
    spare_fields* spares = nullptr;  // array mode: old elements to refill
    I64 counted = 0;   // count mode: fields so far
    I64 trailing_empty = 0;

    void text(const char* from, const char* to) {
        if (count_only) {
            ++counted;
            trailing_empty = to == from ? trailing_empty + 1 : 0;
            return;
        }
        const STRLEN len = static_cast<STRLEN>(to - from);
        SV* field = spares ? spares->take(from, len, utf8) : Zarn_newSVpvn_flags(from, len, utf8 ? SVf_UTF8 : 0);
        if (mortal) Zarn_sv_2mortal(field);
        push(field);
    }
    void undef() {
        if (count_only) {
            ++counted;
            ++trailing_empty;
            return;
        }
        push(&ZN_sv_undef);
    }
    void push(SV* sv) {
        SV** sp = stack_extend(ZN_stack_sp, 1);
        *++sp = sv;
        ZN_stack_sp = sp;
    }
};

inline bool S_empty_field(SV* sv) { return !sv || !SvANY(sv) || SvCUR(sv) == 0; }

// The count of a split that returns no list, in the op's pad target.
OP* S_push_count(I64 iters) {
    SV* targ = ZN_curpad[ZN_op->targ];
    Zarn_sv_setiv(targ, iters);
    SvSETMAGIC(targ);
    SV** sp = stack_extend(ZN_stack_sp, 1);
    *++sp = targ;
    ZN_stack_sp = sp;
    return ZN_op->next;
}

}  // namespace

extern "C" OP* Zarn_pp_split(void) {
    // Operands from the top: the limit, the subject, the pattern op.
    SV** const sp = ZN_stack_sp;
    SV* const limit_sv = sp[0];
    SV* const subject = sp[-1];
    PMOP* const pm = reinterpret_cast<PMOP*>(sp[-2]);
    ZN_stack_sp = sp - 3;
    const IV origlimit = SvIV(limit_sv);
    STRLEN len = 0;
    char* s = SvPV(subject, len);
    const bool do_utf8 = SvUTF8(subject) && !IN_BYTES();
    const I64 slen = s && do_utf8 ? static_cast<I64>(Zarn_utf8_length(reinterpret_cast<U8*>(s),
                                                                       reinterpret_cast<U8*>(s + len)))
                                  : static_cast<I64>(len);
    I32 maxiters = static_cast<I32>(static_cast<U32>(slen + 10));

    const I32 gimme = pp_gimme_block();
    const I32 oldsave = ZN_savestack_ix;
    if (!pm || !s) Zarn_croak("panic: pp_split");
    REGEXP* const rx = pm->pmpattern;
    XPVREGEXP* const r = RxBODY(rx);
    char* strend = s + len;
    char* orig = s;

    if ((r->extflags & RXf_PMf_LOCALE) && (r->extflags & (RXf_WHITE | RXf_SKIPWHITE))) ZN_tainted = true;
    if (do_utf8)
        r->extflags |= RXf_MATCH_UTF8;
    else
        r->extflags &= ~RXf_MATCH_UTF8;
    ZN_reg_state.subject_utf8 = do_utf8;

    // Array mode: the fields go straight into the target array.
    AV* ary = nullptr;
    MAGIC* tied = nullptr;
    if (GV* gv = pm->pmtargetgv) {
        if (!GvAV(gv)) Zarn_gv_add_by_type(gv, SVt_PVAV);
        ary = GvAV(gv);
    }
    const bool realarray = ary && (gimme != G_ARRAY || (pm->pmflags & PMf_ONCE));
    spare_fields spares;
    if (realarray) {
        Zarn_av_extend(ary, 0);
        spares.collect(ary);
        Zarn_av_clear(ary);
        if (SvRMAGICAL(ary) && (tied = Zarn_mg_find(ary, ZARN_MAGIC_tied))) {
            push_mark(ZN_stack_sp);
            SV* obj = tied->mg_obj ? tied->mg_obj : Zarn_sv_2mortal(Zarn_newRV(ary));
            SV** top = stack_extend(ZN_stack_sp, 1);
            *++top = obj;
            ZN_stack_sp = top;
        } else {
            if (!AvREAL(ary)) {
                SvFLAG_on(ary, SVpav_REAL);
                SvFLAG_off(ary, SVpav_REIFY);
            }
            Zarn_save_pushptrptr(ZN_curstack, ary, SK_SWITCH_STACK);
            switch_argstack(ZN_curstack, ary);
        }
    }

    field_sink out{gimme == G_SCALAR && !ary, !realarray || tied != nullptr, do_utf8,
                   realarray && !tied ? &spares : nullptr};
    const SSize_t base = ZN_stack_sp - ZN_stack_base;
    const space_rule spaces = do_utf8                         ? space_rule::utf8
                              : r->extflags & RXf_PMf_LOCALE ? space_rule::locale
                                                             : space_rule::ascii;
    STRLEN step = 1;
    if (r->extflags & RXf_SKIPWHITE)
        while (s < strend && S_space_at(s, strend, spaces, step)) s += step;

    IV limit = origlimit ? origlimit : static_cast<IV>(maxiters) + 2;
    const U32 nparens = r->capture_count;

    if (r->extflags & RXf_WHITE) {
        while (--limit) {
            char* m = s;
            while (m < strend && !S_space_at(m, strend, spaces, step)) m += step;
            if (m >= strend) break;
            out.text(s, m);
            s = m + step;
            while (s < strend && S_space_at(s, strend, spaces, step)) s += step;
        }
    } else if (r->extflags & RXf_START_ONLY) {
        while (--limit) {
            char* m = s;
            while (m < strend && *m != '\n') ++m;
            ++m;
            if (m >= strend) break;
            out.text(s, m);
            s = m;
        }
    } else if ((r->extflags & RXf_NULL) && s < strend) {
        if (!out.count_only) {
            const U64 room = static_cast<U32>(limit - 1) < static_cast<U64>(slen) ? static_cast<U32>(limit - 1)
                                                                                : static_cast<U64>(slen);
            ZN_stack_sp = stack_extend(ZN_stack_sp, static_cast<SSize_t>(room));
        }
        while (--limit) {
            char* m = s;
            STRLEN n = do_utf8 ? UTF8SKIP(reinterpret_cast<U8*>(s)) : 1;
            if (n > static_cast<STRLEN>(strend - s)) n = static_cast<STRLEN>(strend - s);
            s += n;
            out.text(m, s);
            if (s >= strend) break;
        }
    } else if (do_utf8 == SvUTF8(rx) && (r->extflags & (RXf_USE_INTUIT_NOML | RXf_USE_INTUIT_ML)) &&
               (r->extflags & RXf_CHECK_ALL) && !nparens && !(r->extflags & RXf_ANCH) &&
               r->min_match_length > 0 && r->engine->checkstr) {
        SV* csv = r->engine->checkstr(rx);
        const I32 rlen = r->min_match_length;
        if (rlen == 1 && !SvUTF8(csv) && !(r->extflags & RXf_INTUIT_TAIL)) {
            STRLEN n = 0;
            const char sep = *SvPV(csv, n);
            while (--limit) {
                char* m = s;
                while (m < strend && *m != sep) ++m;
                if (m >= strend) break;
                out.text(s, m);
                s = m + 1;
            }
        } else {
            const U32 fbm_flags = r->extflags & RXf_PMf_MULTILINE ? FBMrf_MULTILINE : 0;
            while (s < strend && --limit) {
                char* m = Zarn_fbm_instr(reinterpret_cast<U8*>(s), reinterpret_cast<U8*>(strend), csv, fbm_flags);
                if (!m) break;
                out.text(s, m);
                s = do_utf8 ? reinterpret_cast<char*>(Zarn_utf8_hop(reinterpret_cast<U8*>(m), rlen)) : m + rlen;
                if (s > strend) s = strend;
            }
        }
    } else {
        maxiters = static_cast<I32>(static_cast<U32>(static_cast<I64>(maxiters) + slen * nparens));
        while (s < strend && --limit) {
            if (!r->engine->exec(rx, s, strend, orig, 1, subject, nullptr, 0)) break;
            if (r->extflags & RXf_TAINTED_SEEN) ZN_tainted = true;
            if ((r->extflags & RXf_COPY_DONE) && r->subbeg != orig) {
                const ptrdiff_t at = s - orig;
                const ptrdiff_t end = strend - orig;
                orig = r->subbeg;
                s = orig + at;
                strend = orig + end;
            }
            out.text(s, orig + r->offs[0].start);
            for (U32 i = 1; i <= nparens; ++i) {
                const capture_span span = r->offs[i];
                if (span.start >= 0 && span.end >= 0)
                    out.text(orig + span.start, orig + span.end);
                else
                    out.undef();
            }
            s = orig + r->offs[0].end;
        }
    }

    I64 iters = out.count_only ? out.counted : static_cast<I64>(ZN_stack_sp - ZN_stack_base) - base;
    if (iters > maxiters) Zarn_croak("Split loop");

    if (s < strend || (iters && origlimit)) {
        out.text(s, strend);
        ++iters;
    } else if (!origlimit) {
        if (out.count_only) {
            iters -= out.trailing_empty;
        } else {
            SV** top = ZN_stack_sp;
            while (iters > 0 && S_empty_field(*top)) {
                if (*top && SvANY(*top) && !out.mortal) Zarn_sv_2mortal(*top);
                *top-- = &ZN_sv_undef;
                --iters;
            }
            ZN_stack_sp = top;
        }
    }

    Zarn_leave_scope(oldsave);  // ends the array-as-stack switch of array mode

    if (realarray && !tied) {
        if (SvSMAGICAL(ary)) Zarn_mg_set(ary);
        if (gimme != G_ARRAY) return S_push_count(iters);
        SV** top = stack_extend(ZN_stack_sp, static_cast<SSize_t>(iters));
        zarn_check_count<SV*>(static_cast<size_t>(iters));
        std::memcpy(top + 1, AvARRAY(ary), static_cast<size_t>(iters) * sizeof(SV*));
        ZN_stack_sp = top + iters;
        return ZN_op->next;
    }
    if (realarray) {
        Zarn_push_scope();
        Zarn_call_method("PUSH", G_SCALAR | G_DISCARD);
        Zarn_pop_scope();
        if (gimme != G_ARRAY) return S_push_count(iters);
        SV** top = stack_extend(ZN_stack_sp, static_cast<SSize_t>(iters));
        for (I64 i = 0; i < iters; ++i) {
            SV** svp = Zarn_av_fetch(ary, static_cast<I32>(i), 0);
            *++top = svp && *svp ? *svp : &ZN_sv_undef;
        }
        ZN_stack_sp = top;
        return ZN_op->next;
    }
    if (gimme == G_ARRAY) return ZN_op->next;
    return S_push_count(iters);
}
