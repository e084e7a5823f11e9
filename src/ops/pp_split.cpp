// Run function of split: cuts a string into fields where a pattern
// matches, and delivers them as a list, straight into an array, into the
// variables of the list assignment it feeds, or only as a count.  Whitespace, line-start, character and literal separators have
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
#include "value/fbm.h"
#include "value/utf8.h"
#include "value/unicode.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "vm/run.h"
#include "regex/regexp.h"
#include "ops/pp.h"

namespace {

enum class space_rule { utf8, locale, ascii };

// Space, tab, newline, carriage return and form feed, as one bit test.
constexpr U64 ascii_space_bits = (1ULL << ' ') | (1ULL << '\t') | (1ULL << '\n') | (1ULL << '\r') | (1ULL << '\f');

inline bool S_ascii_space(U8 c) { return c <= ' ' && ((ascii_space_bits >> c) & 1U) != 0; }

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The bytes of a word below '!', flagged by their high bit: the lowest is
// exact, those above it may be flagged wrongly but none is missed.
inline U64 S_flag_low_bytes(U64 word) {
    constexpr U64 ones = 0x0101010101010101ULL;
    constexpr U64 high_bits = 0x8080808080808080ULL;
    return (word - ones * static_cast<U64>('!')) & ~word & high_bits;
}

// The first flagged byte at s (in address order) that is whitespace and
// lies before end, or null.
inline char* S_first_flagged_space(char* s, const char* end, U64 flagged) {
    for (; flagged; flagged &= flagged - 1) {
        char* at = s + (__builtin_ctzll(flagged) >> 3);
        if (at >= end) return nullptr;
        if (S_ascii_space(static_cast<U8>(*at))) return at;
    }
    return nullptr;
}
#endif

// The first ASCII whitespace byte of s..end, or end; floor..end may all be
// read.  Eight bytes at a time; a tail shorter than a word is read as the
// last word of the string, shifted down to start at s.
inline char* S_find_ascii_space(char* s, char* const end, const char* floor) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    U64 word;
    while (end - s >= 8) {
        std::memcpy(&word, s, sizeof word);
        if (char* at = S_first_flagged_space(s, end, S_flag_low_bytes(word))) return at;
        s += 8;
    }
    const ptrdiff_t rest = end - s;
    if (rest > 0 && end - floor >= 8) {
        std::memcpy(&word, end - 8, sizeof word);
        word >>= 8 * (8 - rest);
        char* at = S_first_flagged_space(s, end, S_flag_low_bytes(word));
        return at ? at : end;
    }
#endif
    while (s < end && !S_ascii_space(static_cast<U8>(*s))) ++s;
    return s;
}

// Copies len bytes that may overlap the target; short runs without a call.
inline void S_move_bytes(char* to, const char* from, STRLEN len) {
    if (len > 16) {
        std::memmove(to, from, len);
    } else if (len >= 8) {
        U64 head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + len - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + len - 8, &tail, 8);
    } else if (len >= 4) {
        U32 head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + len - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + len - 4, &tail, 4);
    } else if (len) {
        const char first = from[0], middle = from[len / 2], last = from[len - 1];
        to[0] = first;
        to[len / 2] = middle;
        to[len - 1] = last;
    }
}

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

// Sets a string whose own buffer is longer than len to from..from+len; a
// short run is copied as one word when the eight bytes at from lie before
// text_end (the end of the text it is cut from) and fit the buffer.
inline void S_set_in_buffer(SV* sv, const char* from, STRLEN len, const char* text_end) {
    char* buf = SvPVX(sv);
    if (len < 8 && SvLEN(sv) >= 8 && text_end - from >= 8) {
        U64 word;
        std::memcpy(&word, from, sizeof word);
        std::memcpy(buf, &word, sizeof word);
    } else {
        S_move_bytes(buf, from, len);
    }
    buf[len] = '\0';
    SvCUR(sv) = len;
    SvFLAG_off(sv, SVf_OK | SVf_IVisUV | SVf_UTF8);
    SvPOK_on(sv);
}

// Sets a plain scalar to the string from..from+len, in its own buffer when
// that is big enough; the text it is cut from ends at text_end, when that
// is given.
inline void S_refill_string(SV* sv, const char* from, STRLEN len, bool utf8, const char* text_end = nullptr) {
    constexpr U32 in_place_not = SV_CHECK_THINKFIRST_MASK | SVf_OOK | SVs_MAGIC_MASK;
    if (SvTYPE(sv) >= SVt_PV && !(SvFLAGS(sv) & in_place_not) && SvPVX(sv) && SvLEN(sv) > len && !ZN_tainting) {
        S_set_in_buffer(sv, from, len, text_end ? text_end : from + len);
    } else {
        Zarn_sv_setpvn(sv, from, len);
        SvFLAG_off(sv, SVf_UTF8);
    }
    if (utf8) SvFLAG_on(sv, SVf_UTF8);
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
    // A string, or a string that was also read as a number: setting it
    // anew leaves nothing of the old value.
    static bool refillable(SV* sv) { return SvTYPE(sv) >= SVt_PV && SvTYPE(sv) <= SVt_PVNV; }
    enum class outcome { untouched, partly, emptied };
    // Takes the reusable elements out of the array before it is cleared,
    // only when every element is plain (the others' release order and
    // effects stay those of a clear).  Emptied: nothing is left for a
    // clear to do.
    outcome collect(AV* ary) {
        if (SvMAGICAL(ary) || SvREADONLY(ary) || !AvREAL(ary) || ZN_tainting) return outcome::untouched;
        const SSize_t fill = AvFILLp(ary);
        if (fill < 0 || static_cast<size_t>(fill) >= ROOM) return outcome::untouched;
        SV** slots = AvARRAY(ary);
        U8 taken_from[ROOM];  // where each held element was, to put it back
        bool all_taken = true;
        for (SSize_t i = 0; i <= fill; ++i) {
            SV* sv = slots[i];
            if (!sv || sv == &ZN_sv_undef) continue;
            if (!plain(sv)) {
                while (count) {
                    --count;
                    slots[taken_from[count]] = held[count];
                }
                return outcome::untouched;
            }
            if (refillable(sv)) {
                taken_from[count] = static_cast<U8>(i);
                held[count++] = sv;
                slots[i] = &ZN_sv_undef;
            } else {
                all_taken = false;
            }
        }
        if (!all_taken || AvFRONT(ary) != 0) return outcome::partly;
        AvFILLp(ary) = -1;
        return outcome::emptied;
    }
    // A field holding from..to: a reused element when one is left.
    SV* take(const char* from, STRLEN len, bool utf8) {
        if (next == count) return Zarn_newSVpvn_flags(from, len, utf8 ? SVf_UTF8 : 0);
        SV* sv = held[next++];
        S_refill_string(sv, from, len, utf8);
        return sv;
    }
    ~spare_fields() {
        while (next < count) SvREFCNT_dec(held[next++]);
    }
};

// The scalars of a list assignment that the fields are set into in turn;
// fields past the last are only counted.
struct scalar_targets {
    static constexpr size_t ROOM = 8;
    SV* sv[ROOM];
    size_t count = 0;

    void set_text(size_t i, const char* from, STRLEN len, bool utf8) {
        if (i < count) S_refill_string(sv[i], from, len, utf8);
    }
    void set_undef(size_t i) {
        if (i < count) Zarn_sv_setsv_flags(sv[i], &ZN_sv_undef, SV_COPY_STD);
    }
};

inline bool S_empty_field(SV* sv) { return !sv || !SvANY(sv) || SvCUR(sv) == 0; }

// Appends to a plain array that nothing else changes meanwhile.
inline void S_append(AV* av, SV* sv) {
    const SSize_t at = AvFILLp(av) + 1;
    if (at > AvMAX(av)) Zarn_av_extend(av, static_cast<I32>(at));
    AvARRAY(av)[at] = sv;
    AvFILLp(av) = at;
}

// split ' ' of a byte string into a plain array, refilling its old
// elements: the scan, the refill and the append in one loop, with the
// counters in registers.  Returns where the unsplit rest begins.
char* S_split_blanks_into(AV* ary, spare_fields& spares, char* s, char* const strend, const char* orig, IV& limit) {
    size_t next = spares.next;
    const size_t count = spares.count;
    IV left = limit;
    while (--left) {
        char* m = S_find_ascii_space(s, strend, orig);
        if (m >= strend) break;
        const STRLEN len = static_cast<STRLEN>(m - s);
        SV* field;
        if (next < count) {
            field = spares.held[next++];
            S_refill_string(field, s, len, false);
        } else {
            field = Zarn_newSVpvn_flags(s, len, 0);
        }
        S_append(ary, field);
        s = m + 1;
        while (s < strend && S_ascii_space(static_cast<U8>(*s))) ++s;
    }
    spares.next = next;
    limit = left;
    return s;
}

// split ' ' of a byte string onto the argument stack, each field a new
// mortal string: the scan, the copy and the push in one loop.  Returns
// where the unsplit rest begins.
char* S_split_blanks_onto_stack(char* s, char* const strend, const char* orig, IV& limit) {
    SV** sp = ZN_stack_sp;
    IV left = limit;
    while (--left) {
        char* m = S_find_ascii_space(s, strend, orig);
        if (m >= strend) break;
        SV* field = Zarn_newSVpvn_flags(s, static_cast<STRLEN>(m - s), SVs_TEMP);
        sp = stack_extend(sp, 1);
        *++sp = field;
        s = m + 1;
        while (s < strend && S_ascii_space(static_cast<U8>(*s))) ++s;
    }
    ZN_stack_sp = sp;
    limit = left;
    return s;
}

// ---------------------------------------------------------------- blanks into an array in place
//
// split ' ' of a byte string into a plain array whose old elements are all
// plain strings held by it alone: field i is written into the old element
// i, in that element's own buffer when it has room, and the elements left
// over go, so refilling the array costs no new values.

// Whether every old element of ary can take a field in place: each is a
// plain string (or a string also read as a number) that only the array
// holds (a reference to an old element must see it unchanged), without
// magic, and not the subject being split.
bool S_refills_in_place(AV* ary, const SV* subject) {
    if (SvMAGICAL(ary) || SvREADONLY(ary) || !AvREAL(ary) || ZN_tainting) return false;
    constexpr U32 keep_out = SVs_MAGIC_MASK | SVs_OBJECT | SVf_READONLY | SVf_FAKE | SVf_ROK | SVf_OOK;
    SV* const* const slots = AvARRAY(ary);
    const SSize_t fill = AvFILLp(ary);
    for (SSize_t i = 0; i <= fill; ++i) {
        SV* const sv = slots[i];
        if (!sv || sv == subject || SvREFCNT(sv) != 1) return false;
        const U32 type = SvFLAGS(sv) & (keep_out | SVTYPEMASK);
        if (type < SVt_PV || type > SVt_PVNV) return false;
    }
    return true;
}

// Field i of the array, from..from+len of a text ending at text_end:
// refills the old element at i (up to old_fill), or appends a new value
// past the old end.
inline void S_put_field(AV* ary, SSize_t i, SSize_t old_fill, const char* from, STRLEN len, const char* text_end) {
    if (i > old_fill) {
        S_append(ary, Zarn_newSVpvn_flags(from, len, 0));
        return;
    }
    SV* const sv = AvARRAY(ary)[i];
    if (SvLEN(sv) > len && SvPVX(sv))
        S_set_in_buffer(sv, from, len, text_end);
    else
        S_refill_string(sv, from, len, false);
}

// The old elements from index kept up to old_fill go (plain strings: their
// release runs no code), and the array ends before kept.
void S_drop_old_fields(AV* ary, SSize_t kept, SSize_t old_fill) {
    if (kept > old_fill) return;
    SV** const slots = AvARRAY(ary);
    for (SSize_t i = kept; i <= old_fill; ++i) {
        SV* const sv = slots[i];
        slots[i] = &ZN_sv_undef;
        SvREFCNT_dec(sv);
    }
    AvFILLp(ary) = kept - 1;
}

// split ' ' of the byte string s..strend: leading blanks skipped, at most
// limit - 1 cuts, and the rest as the last field (an empty rest only under
// a limit).  put(i, from, len) takes field i.  The count of fields.
template <class Put>
I64 S_split_blanks_with(char* s, char* const strend, const char* orig, IV limit, bool limited, Put put) {
    I64 fields = 0;
    while (s < strend && S_ascii_space(static_cast<U8>(*s))) ++s;
    while (--limit) {
        char* m = S_find_ascii_space(s, strend, orig);
        if (m >= strend) break;
        put(fields++, s, static_cast<STRLEN>(m - s));
        s = m + 1;
        while (s < strend && S_ascii_space(static_cast<U8>(*s))) ++s;
    }
    if (s < strend || (fields && limited)) put(fields++, s, static_cast<STRLEN>(strend - s));
    return fields;
}

// split ' ' of a byte string into ary, where S_refills_in_place holds.
I64 S_split_blanks_in_place(AV* ary, char* s, char* const strend, const char* orig, IV limit, bool limited) {
    const SSize_t old_fill = AvFILLp(ary);
    const I64 fields = S_split_blanks_with(s, strend, orig, limit, limited, [&](I64 i, const char* from, STRLEN len) {
        S_put_field(ary, static_cast<SSize_t>(i), old_fill, from, len, strend);
    });
    S_drop_old_fields(ary, static_cast<SSize_t>(fields), old_fill);
    return fields;
}

// split ' ' of a byte string into the plain scalars of a list assignment
// in turn; fields past the last scalar are only counted, scalars past the
// last field get undef.
I64 S_split_blanks_into_scalars(scalar_targets& scalars, char* s, char* const strend, const char* orig, IV limit,
                                bool limited) {
    const I64 fields = S_split_blanks_with(s, strend, orig, limit, limited, [&](I64 i, const char* from, STRLEN len) {
        if (static_cast<size_t>(i) < scalars.count) S_refill_string(scalars.sv[i], from, len, false, strend);
    });
    for (size_t i = static_cast<size_t>(fields); i < scalars.count; ++i) scalars.set_undef(i);
    return fields;
}

// Where the fields go and how they are counted.
struct field_sink {
    bool count_only;   // scalar context without an array: count, make nothing
    bool mortal;       // fields on the argument stack are mortal
    bool utf8;         // fields carry the UTF8 flag
    spare_fields* spares = nullptr;  // array mode: old elements to refill
    scalar_targets* scalars = nullptr;  // the fields go into these scalars
    AV* direct = nullptr;  // array mode: the array the fields are appended to
    I64 counted = 0;   // count and scalar modes: fields so far
    I64 trailing_empty = 0;

    bool counts() const { return count_only || scalars; }

    void text(const char* from, const char* to) {
        const STRLEN len = static_cast<STRLEN>(to - from);
        if (counts()) {
            if (scalars) scalars->set_text(static_cast<size_t>(counted), from, len, utf8);
            ++counted;
            trailing_empty = len == 0 ? trailing_empty + 1 : 0;
            return;
        }
        if (spares) {
            SV* field = spares->take(from, len, utf8);
            if (mortal) Zarn_sv_2mortal(field);
            push(field);
            return;
        }
        push(Zarn_newSVpvn_flags(from, len, (utf8 ? SVf_UTF8 : 0) | (mortal ? SVs_TEMP : 0)));
    }
    void undef() {
        if (counts()) {
            if (scalars) scalars->set_undef(static_cast<size_t>(counted));
            ++counted;
            ++trailing_empty;
            return;
        }
        push(&ZN_sv_undef);
    }
    void push(SV* sv) {
        if (direct) {
            S_append(direct, sv);
            return;
        }
        SV** sp = stack_extend(ZN_stack_sp, 1);
        *++sp = sv;
        ZN_stack_sp = sp;
    }
    // Room for n more fields.
    void reserve(SSize_t n) {
        if (direct)
            Zarn_av_extend(direct, static_cast<I32>(AvFILLp(direct) + n));
        else
            ZN_stack_sp = stack_extend(ZN_stack_sp, n);
    }
    // The fields made so far, pushed since the stack stood at base.
    I64 made(SSize_t base) const {
        if (counts()) return counted;
        if (direct) return static_cast<I64>(AvFILLp(direct) + 1);
        return static_cast<I64>(ZN_stack_sp - ZN_stack_base) - base;
    }
    // Drops the empty fields at the end of the list; returns how many are left.
    I64 drop_trailing_empty(I64 iters) {
        if (counts()) return iters - trailing_empty;
        if (direct) {
            SV** slots = AvARRAY(direct);
            while (iters > 0 && S_empty_field(slots[iters - 1])) {
                SV* sv = slots[iters - 1];
                slots[--iters] = &ZN_sv_undef;
                if (sv && SvANY(sv)) SvREFCNT_dec(sv);
            }
            AvFILLp(direct) = static_cast<SSize_t>(iters) - 1;
            return iters;
        }
        SV** top = ZN_stack_sp;
        while (iters > 0 && S_empty_field(*top)) {
            if (*top && SvANY(*top) && !mortal) Zarn_sv_2mortal(*top);
            *top-- = &ZN_sv_undef;
            --iters;
        }
        ZN_stack_sp = top;
        return iters;
    }
};

// Pushes the count of fields in the pad target of the op that returns it.
void S_push_count_of(const OP* o, I64 iters) {
    SV* targ = ZN_curpad[o->targ];
    Zarn_sv_setiv(targ, iters);
    SvSETMAGIC(targ);
    SV** sp = stack_extend(ZN_stack_sp, 1);
    *++sp = targ;
    ZN_stack_sp = sp;
}

// The count of a split that returns no list, in the op's pad target.
OP* S_push_count(I64 iters) {
    S_push_count_of(ZN_op, iters);
    return ZN_op->next;
}

// What a split that filled a plain array leaves: the count of fields, or
// the fields themselves.
OP* S_push_array_fields(AV* ary, I32 gimme, I64 iters) {
    if (SvSMAGICAL(ary)) Zarn_mg_set(ary);
    if (gimme != G_ARRAY) return S_push_count(iters);
    SV** top = stack_extend(ZN_stack_sp, static_cast<SSize_t>(iters));
    zarn_check_count<SV*>(static_cast<size_t>(iters));
    if (iters) std::memcpy(top + 1, AvARRAY(ary), static_cast<size_t>(iters) * sizeof(SV*));
    ZN_stack_sp = top + iters;
    return ZN_op->next;
}

// A separator found without the pattern engine: a literal string with no
// captures, scanned for directly.
bool S_literal_separator(const XPVREGEXP* r, REGEXP* rx, bool do_utf8) {
    return do_utf8 == SvUTF8(rx) && (r->extflags & (RXf_USE_INTUIT_NOML | RXf_USE_INTUIT_ML)) &&
           (r->extflags & RXf_CHECK_ALL) && !r->capture_count && !(r->extflags & RXf_ANCH) &&
           r->min_match_length > 0 && r->engine->checkstr;
}

// Whether the split runs no pattern code (code blocks, user-defined
// properties) that could see the targets half filled.
bool S_splits_without_engine(const XPVREGEXP* r, REGEXP* rx, bool do_utf8) {
    return (r->extflags & (RXf_WHITE | RXf_START_ONLY | RXf_NULL)) || S_literal_separator(r, rx, do_utf8);
}

// ---------------------------------------------------------------- the list assignment of the fields
//
// `@a = split ...` and `($x, $y) = split ...` where the compiler left the
// list assignment in place (the subject may alias an element, the targets
// are scalars): when the assignment takes the fields and nothing else, and
// its targets are plain variables, the split fills them itself, reusing
// their strings, and then does what the assignment would have left.

// Whether dropping the value runs no code and frees nothing that matters:
// only plain values, or values something else still holds.
bool S_drops_quietly(SV* sv) {
    return !sv || sv == &ZN_sv_undef || SvREFCNT(sv) > 1 || spare_fields::plain(sv);
}

// A plain scalar the fields can be set into like the assignment would.
bool S_plain_scalar(SV* sv, SV* subject) {
    constexpr U32 keep_out = SVs_MAGIC_MASK | SVs_OBJECT | SVf_READONLY | SVf_FAKE | SVf_ROK;
    return sv && sv != subject && SvTYPE(sv) <= SVt_PVMG && !(SvFLAGS(sv) & keep_out);
}

// A plain array, small enough that its elements can be looked at.
bool S_plain_array(AV* ary) {
    return ary && !SvMAGICAL(ary) && !SvREADONLY(ary) && AvFILLp(ary) < static_cast<SSize_t>(spare_fields::ROOM);
}

// Whether clearing the array runs no code.
bool S_clears_quietly(AV* ary) {
    for (SSize_t i = 0; i <= AvFILLp(ary); ++i)
        if (!S_drops_quietly(AvARRAY(ary)[i])) return false;
    return true;
}

inline GV* S_op_glob(const OP* o) { return reinterpret_cast<GV*>(static_cast<const SVOP*>(o)->sv); }

inline bool S_introduces(const OP* o) { return (o->op_private & OPpLVAL_INTRO) != 0; }

struct field_assignment {
    const OP* assign = nullptr;  // the list assignment taken over
    AV* ary = nullptr;           // its one array, or
    scalar_targets scalars;      // its scalars
    bool introduces = false;     // some target is a `my` variable

    // Adds the target the lvalue op at o pushes, and leaves o at the last
    // op that pushes it; false for any other op or target.
    bool add_target(const OP*& o, SV* subject) {
        switch (OpTYPE(o)) {
        case OP_GV: {
            const OP* deref = o->next;
            if (!deref || OpTYPE(deref) != OP_RV2AV || S_introduces(deref) || !(deref->flags & OPf_REF))
                return false;
            AV* av = GvAV(S_op_glob(o));
            o = deref;
            return add_array(av);
        }
        case OP_PADAV:
            introduces |= S_introduces(o);
            return (o->flags & OPf_REF) && add_array(static_cast<AV*>(ZN_curpad[o->targ]));
        case OP_GVSV:
            return !S_introduces(o) && add_scalar(GvSV(S_op_glob(o)), subject);
        case OP_PADSV:
            introduces |= S_introduces(o);
            return (o->flags & OPf_MOD) && !(o->op_private & OPpDEREF) && add_scalar(ZN_curpad[o->targ], subject);
        default:
            return false;
        }
    }
    // Back to no assignment and no targets.
    void forget() {
        assign = nullptr;
        ary = nullptr;
        scalars.count = 0;
        introduces = false;
    }
    bool add_array(AV* av) {
        if (ary || scalars.count || !S_plain_array(av)) return false;
        ary = av;
        return true;
    }
    bool add_scalar(SV* sv, SV* subject) {
        if (ary || scalars.count == scalar_targets::ROOM || !S_plain_scalar(sv, subject)) return false;
        scalars.sv[scalars.count++] = sv;
        return true;
    }
};

// Whether kids is a list of exactly a mark and then the split op.
bool S_list_of_split_alone(const OP* list, const OP* split) {
    if (!list || !(list->flags & OPf_KIDS)) return false;
    const OP* mark = static_cast<const UNOP*>(list)->first;
    return mark && OpTYPE(mark) == OP_PUSHMARK && mark->sibling == split && !split->sibling;
}

// Gathers into fa the list assignment that the split's fields go to, when
// the split can fill its targets itself: the assignment's right side is
// this split alone, its left side plain variables (one array, or scalars),
// nothing that runs code meanwhile.  False, with fa partly filled, when not.
bool S_gather_field_assignment(const OP* split, SV* subject, field_assignment& fa) {
    const OP* lhs_mark = split->next;
    if (!lhs_mark || OpTYPE(lhs_mark) != OP_PUSHMARK) return false;
    const OP* o = lhs_mark->next;
    for (; o && OpTYPE(o) != OP_AASSIGN; o = o->next)
        if (!fa.add_target(o, subject)) return false;
    if (!o || !(o->flags & OPf_KIDS)) return false;
    const BINOP* assign = static_cast<const BINOP*>(o);
    if (!S_list_of_split_alone(assign->first, split)) return false;
    const OP* lhs = assign->last;
    if (!lhs || !(lhs->flags & OPf_KIDS) || static_cast<const UNOP*>(lhs)->first != lhs_mark) return false;
    // The right side's mark is just below the split's operands.
    if (ZN_stack_base + top_mark() != ZN_stack_sp) return false;
    fa.assign = o;
    return true;
}

// Finds the list assignment the split fills itself (S_gather_field_assignment);
// a search that fails leaves found empty.
bool S_find_field_assignment(const OP* split, SV* subject, const XPVREGEXP* r, REGEXP* rx, bool do_utf8,
                             field_assignment& found) {
    // An op trace or op count ($^D) shows every op run: it gets them all.
    if (ZN_tainting || ZN_debug || !S_splits_without_engine(r, rx, do_utf8)) return false;
    if (S_gather_field_assignment(split, subject, found)) return true;
    found.forget();
    return false;
}

// What the left side's ops would have done besides pushing their targets:
// `my` variables are cleared when the scope ends.
void S_introduce_targets(const OP* lhs_mark, const OP* assign) {
    for (const OP* o = lhs_mark->next; o != assign; o = o->next) {
        const unsigned type = OpTYPE(o);
        if ((type == OP_PADSV || type == OP_PADAV) && (o->op_private & (OPpLVAL_INTRO | OPpPAD_STATE)) == OPpLVAL_INTRO)
            Zarn_save_clearsv(&ZN_curpad[o->targ]);
    }
}

// Leaves what the list assignment would have: nothing, the count of
// fields, or its targets; then goes on after it.
OP* S_finish_field_assignment(const field_assignment& fa, I64 iters) {
    if (fa.introduces) S_introduce_targets(ZN_op->next, fa.assign);
    pop_mark();  // the right side's
    const U8 want = OpWANT(fa.assign);
    const I32 gimme = want ? want : Zarn_block_gimme();
    if (gimme == G_SCALAR) {
        S_push_count_of(fa.assign, iters);
    } else if (gimme == G_ARRAY) {
        const bool array = fa.ary != nullptr;
        const size_t n = array ? static_cast<size_t>(AvFILLp(fa.ary) + 1) : fa.scalars.count;
        SV** sp = stack_extend(ZN_stack_sp, static_cast<SSize_t>(n));
        if (n) std::memcpy(sp + 1, array ? AvARRAY(fa.ary) : fa.scalars.sv, n * sizeof(SV*));
        ZN_stack_sp = sp + n;
    }
    return fa.assign->next;
}

// Whether the fields go into ary itself (else onto the stack).
bool S_fills_array(const AV* ary, I32 gimme, const PMOP* pm, const field_assignment& taken) {
    return ary && (gimme != G_ARRAY || (pm->pmflags & PMf_ONCE) || taken.assign);
}

// Keeps a value alive while the split reads it.
struct value_hold {
    SV* sv;
    explicit value_hold(SV* held) : sv(held) {
        if (sv) SvREFCNT_inc(sv);
    }
    ~value_hold() {
        if (sv) SvREFCNT_dec(sv);
    }
    value_hold(const value_hold&) = delete;
    value_hold& operator=(const value_hold&) = delete;
};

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
    s = Zarn_reg_subject_text(rx, s, len);  // code blocks may change the subject
    char* strend = s + len;
    char* orig = s;

    if ((r->extflags & RXf_PMf_LOCALE) && (r->extflags & (RXf_WHITE | RXf_SKIPWHITE))) ZN_tainted = true;
    regexp_set_match_utf8(rx, do_utf8);

    // Array mode: the fields go straight into the target array.
    AV* ary = nullptr;
    MAGIC* tied = nullptr;
    if (GV* gv = pm->pmtargetgv) {
        if (!GvAV(gv)) Zarn_gv_add_by_type(gv, SVt_PVAV);
        ary = GvAV(gv);
    }
    field_assignment taken;
    if (!ary && gimme == G_ARRAY && S_find_field_assignment(ZN_op, subject, r, rx, do_utf8, taken))
        ary = taken.ary;
    // split ' ' of a byte string into plain targets, in a loop of its own.
    if ((r->extflags & RXf_SKIPWHITE) && !do_utf8 && !(r->extflags & RXf_PMf_LOCALE)) {
        const IV limit = origlimit ? origlimit : static_cast<IV>(maxiters) + 2;
        if (S_fills_array(ary, gimme, pm, taken) && S_refills_in_place(ary, subject)) {
            const I64 iters = S_split_blanks_in_place(ary, s, strend, orig, limit, origlimit != 0);
            if (taken.assign) return S_finish_field_assignment(taken, iters);
            return S_push_array_fields(ary, gimme, iters);
        }
        if (taken.assign && !taken.ary) {
            const I64 iters = S_split_blanks_into_scalars(taken.scalars, s, strend, orig, limit, origlimit != 0);
            return S_finish_field_assignment(taken, iters);
        }
    }
    // An element of the array may be the subject itself.
    const value_hold subject_hold(taken.ary ? subject : nullptr);
    spare_fields spares;
    spare_fields::outcome reuse = spare_fields::outcome::untouched;
    if (taken.ary) {
        // The old elements go before the split: only when that runs no code.
        reuse = spares.collect(ary);
        if (reuse == spare_fields::outcome::untouched && !S_clears_quietly(ary)) {
            taken = field_assignment{};
            ary = nullptr;
        }
    }
    const bool realarray = S_fills_array(ary, gimme, pm, taken);
    if (realarray) {
        // Room for one element (a tied array hears of it); a plain array
        // with room already needs no call.
        if (SvRMAGICAL(ary) || AvMAX(ary) < 0) Zarn_av_extend(ary, 0);
        if (!taken.ary) reuse = spares.collect(ary);
        if (reuse != spare_fields::outcome::emptied) Zarn_av_clear(ary);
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
        }
    }

    field_sink out{gimme == G_SCALAR && !ary, !realarray || tied != nullptr, do_utf8,
                   realarray && !tied ? &spares : nullptr,
                   taken.assign && !taken.ary ? &taken.scalars : nullptr, realarray && !tied ? ary : nullptr};
    const SSize_t base = ZN_stack_sp - ZN_stack_base;
    const space_rule spaces = do_utf8                         ? space_rule::utf8
                              : r->extflags & RXf_PMf_LOCALE ? space_rule::locale
                                                             : space_rule::ascii;
    STRLEN step = 1;
    if (r->extflags & RXf_SKIPWHITE)
        while (s < strend && S_space_at(s, strend, spaces, step)) s += step;

    IV limit = origlimit ? origlimit : static_cast<IV>(maxiters) + 2;
    const U32 nparens = r->capture_count;

    if ((r->extflags & RXf_WHITE) && spaces == space_rule::ascii && out.direct) {
        s = S_split_blanks_into(out.direct, spares, s, strend, orig, limit);
    } else if ((r->extflags & RXf_WHITE) && spaces == space_rule::ascii && out.mortal && !out.counts() &&
               !out.direct && !out.spares) {
        s = S_split_blanks_onto_stack(s, strend, orig, limit);
    } else if ((r->extflags & RXf_WHITE) && spaces == space_rule::ascii) {
        while (--limit) {
            char* m = S_find_ascii_space(s, strend, orig);
            if (m >= strend) break;
            out.text(s, m);
            s = m + 1;
            while (s < strend && S_ascii_space(static_cast<U8>(*s))) ++s;
        }
    } else if (r->extflags & RXf_WHITE) {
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
            out.reserve(static_cast<SSize_t>(room));
        }
        while (--limit) {
            char* m = s;
            STRLEN n = do_utf8 ? UTF8SKIP(reinterpret_cast<U8*>(s)) : 1;
            if (n > static_cast<STRLEN>(strend - s)) n = static_cast<STRLEN>(strend - s);
            s += n;
            out.text(m, s);
            if (s >= strend) break;
        }
    } else if (S_literal_separator(r, rx, do_utf8)) {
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
            // A match anchored before the position (\G) leaves an empty field.
            char* m = orig + r->offs[0].start;
            out.text(s, m < s ? s : m);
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

    I64 iters = out.made(base);
    if (iters > maxiters) Zarn_croak("Split loop");

    if (s < strend || (iters && origlimit)) {
        out.text(s, strend);
        ++iters;
    } else if (!origlimit) {
        iters = out.drop_trailing_empty(iters);
    }

    if (ZN_savestack_ix > oldsave) Zarn_leave_scope(oldsave);

    if (taken.assign) {
        // scalars left without a field (or with a dropped empty one) get none
        for (size_t i = static_cast<size_t>(iters); out.scalars && i < out.scalars->count; ++i)
            out.scalars->set_undef(i);
        return S_finish_field_assignment(taken, iters);
    }

    if (realarray && !tied) return S_push_array_fields(ary, gimme, iters);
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
