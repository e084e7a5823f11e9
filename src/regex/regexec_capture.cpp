// Reading the captures of a pattern's last successful match ($1, $&, %+,
// %- ...), the package of qr// objects and the check substring.
#include "value/av.h"
#include "value/hv.h"
#include "interp/interp.h"
#include "value/sv_uninit.h"
#include "value/mg.h"
#include "regex/regexec_internal.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "base/util.h"

namespace {

// Whether group n holds a capture, within limit.
inline bool group_set(const XPVREGEXP* rx, I32 n, U32 limit) {
    // The sign test comes first because the cast would turn a negative index into a huge unsigned
    // one. The limit is inclusive, since slot 0 is the whole match, and -1 in either offset marks
    // a group that is not set.
    return n >= 0 && static_cast<U32>(n) <= limit && rx->offs[n].start != -1 && rx->offs[n].end != -1;
}

// The group-number list of a name, or null.
SV* name_groups(REGEXP* rx, SV* name) {
    HV* names = RxPAREN_NAMES(rx);
    if (!names || !name) return nullptr;
    STRLEN len;
    const char* key = SvPV(name, len);
    // A negative length tells hv_fetch that the key is UTF-8, so a 4-byte UTF-8 name is looked up
    // with -4.
    const I32 klen = SvUTF8(name) ? -static_cast<I32>(len) : static_cast<I32>(len);
    SV** slot = hv_fetch(names, key, klen, false);
    return slot ? *slot : nullptr;
}

// Whether any group of a name's list counts as set against lastparen.
bool any_group_set(REGEXP* rx, SV* groups) {
    const XPVREGEXP* body = RxBODY(rx);
    // A name's list is one scalar doing two jobs: its string buffer holds an array of I32 group
    // numbers and its integer slot holds how many there are.
    const I32* nums = reinterpret_cast<const I32*>(SvPVX(groups));
    for (IV i = 0; i < SvIVX(groups); ++i)
        if (group_set(body, nums[i], body->lastparen)) return true;
    return false;
}

// Without NAMED_BUFF_ALL the first set group in list order wins: for groups 1 and 3 with only 3
// set, the result is the text of group 3, and null if neither is set. With the flag the result is
// an array reference with one entry per group, undefined where a group is unset, and an unknown
// name gives an empty array, not null.
SV* named_fetch(REGEXP* rx, SV* name, U32 flags) {
    const bool all = (flags & NAMED_BUFF_ALL) != 0;
    AV* list = all ? Zarn_newAV() : nullptr;
    if (SV* groups = name_groups(rx, name)) {
        const XPVREGEXP* body = RxBODY(rx);
        const I32* nums = reinterpret_cast<const I32*>(SvPVX(groups));
        for (IV i = 0; i < SvIVX(groups); ++i) {
            const I32 n = nums[i];
            if (group_set(body, n, body->nparens)) {
                SV* value = Zarn_newSVpvn("", 0);
                // The text is read through the engine's table, not by a direct call, so a pattern
                // with its own fetch routine is honoured.
                body->engine->numbered_buff_fetch(rx, n, value);
                if (!all) return value;
                Zarn_av_push(list, value);
            } else if (all) {
                Zarn_av_push(list, Zarn_newSV(0));
            }
        }
    }
    // The reference takes over the list's only count, so the caller frees both by dropping the
    // reference.
    return all ? Zarn_newRV_noinc(list) : nullptr;
}

bool named_exists(REGEXP* rx, SV* key, U32 flags) {
    HV* names = RxPAREN_NAMES(rx);
    if (!names) return false;
    // With NAMED_BUFF_ALL it is enough that the pattern defines the name; otherwise a real fetch
    // below decides whether some group of that name is set.
    if (flags & NAMED_BUFF_ALL) return name_groups(rx, key) != nullptr;
    SV* value = RxBODY(rx)->engine->named_buff(rx, key, nullptr, flags | NAMED_BUFF_FETCH);
    if (!value) return false;
    // The fetched value served only as a test, so its count is dropped here.
    SvREFCNT_dec(value);
    return true;
}

// The position lives in the name hash's own iterator, which the FIRSTKEY branch of
// Zarn_reg_named_buff_iter resets. Names without a set group are skipped unless NAMED_BUFF_ALL is
// given.
SV* named_nextkey(REGEXP* rx, U32 flags) {
    HV* names = RxPAREN_NAMES(rx);
    if (!names) return nullptr;
    while (HE* e = Zarn_hv_iternext_flags(names, 0)) {
        if ((flags & NAMED_BUFF_ALL) || any_group_set(rx, HeVAL(e))) return Zarn_newSVhek(HeKEY_hek(e));
    }
    return nullptr;
}

SV* named_all(REGEXP* rx, U32 flags) {
    AV* list = Zarn_newAV();
    if (HV* names = RxPAREN_NAMES(rx)) {
        // This resets the same iterator that named_nextkey advances, so calling it in the middle
        // of a key walk restarts that walk.
        Zarn_hv_iterinit(names);
        while (HE* e = Zarn_hv_iternext_flags(names, 0)) {
            if ((flags & NAMED_BUFF_ALL) || any_group_set(rx, HeVAL(e)))
                Zarn_av_push(list, Zarn_newSVhek(HeKEY_hek(e)));
        }
    }
    return Zarn_newRV_noinc(list);
}

SV* named_scalar(REGEXP* rx, U32 flags) {
    HV* names = RxPAREN_NAMES(rx);
    if (!names) return &ZN_sv_undef;
    if (flags & (NAMED_BUFF_ALL | NAMED_BUFF_REGNAMES_COUNT)) {
        IV count = 0;
        Zarn_hv_iterinit(names);
        while (Zarn_hv_iternext_flags(names, 0)) ++count;
        return Zarn_newSViv(count);
    }
    if (flags & NAMED_BUFF_ONE) {
        // NAMED_BUFF_ALL was handled above, so this list holds just the names with a set group.
        SV* ref = RxBODY(rx)->engine->named_buff(rx, nullptr, nullptr, flags | NAMED_BUFF_REGNAMES);
        AV* list = SvRV(ref);
        // AvFILLp is the last index, so two names give 1 + 1 = 2. The length is read before the
        // reference is dropped, because the list may go with it.
        SV* result = Zarn_newSViv(AvFILLp(list) + 1);
        SvREFCNT_dec(ref);
        return result;
    }
    Zarn_croak("panic: Unknown flags %d in named_buff_scalar", static_cast<int>(flags));
}

// Adds taint magic to sv without disturbing the magic record a fetch runs through.
void taint_target(SV* sv) {
    ZN_tainted = true;
    if (SvMAGICAL(sv) && SvMAGIC(sv)) {
        // The head record is unlinked while the taint record is added and then put back in front.
        // A chain A, B becomes A, taint, B, so a caller working through A still finds it at the
        // head.
        MAGIC* first = SvMAGIC(sv);
        SvMAGIC(sv) = first->mg_next;
        Zarn_sv_magic(sv, nullptr, 't', nullptr, 0);
        first->mg_next = SvMAGIC(sv);
        SvMAGIC(sv) = first;
    } else {
        Zarn_sv_magic(sv, nullptr, 't', nullptr, 0);
    }
}

}  // namespace

// ---------------------------------------------------------------- numbered captures
extern "C" void Zarn_reg_numbered_buff_fetch(REGEXP* rx, I32 paren, SV* sv) {
    const XPVREGEXP* body = RxBODY(rx);
    const char* text = Zarn_reg_match_text(rx);
    if (!text) {
        Zarn_sv_setsv(sv, &ZN_sv_undef);
        return;
    }
    // Both values stay -1 unless a branch finds its offsets, and the range check below turns that
    // into undef. For "abcde" matched at 1 to 3, the prematch is from 0, length 1 ("a"), and the
    // postmatch is from 3, length 5 - 3 = 2 ("de").
    I32 from = -1, len = -1;
    if (paren == RX_BUFF_IDX_PREMATCH) {
        if (body->offs[0].start != -1) {
            from = 0;
            len = body->offs[0].start;
        }
    } else if (paren == RX_BUFF_IDX_POSTMATCH) {
        if (body->offs[0].end != -1) {
            from = body->offs[0].end;
            len = body->sublen - body->offs[0].end;
        }
    } else if (group_set(body, paren, body->nparens)) {
        from = body->offs[paren].start;
        len = body->offs[paren].end - from;
    }
    // The sum is taken in 64 bits so that a large offset plus a length cannot wrap round and pass
    // the check.
    if (from < 0 || len < 0 || static_cast<I64>(from) + len > body->sublen) {
        Zarn_sv_setsv(sv, &ZN_sv_undef);
        return;
    }
    const char* s = text + from;
    const bool was_tainted = ZN_tainted;
    // The copy runs with the taint flag off and the old state is restored after it; whether sv is
    // tainted is decided separately at the end, from the match's own flag.
    ZN_tainted = false;
    Zarn_sv_setpvn(sv, s, static_cast<STRLEN>(len));
    ZN_tainted = was_tainted;
    bool utf8 = (body->extflags & RXf_MATCH_UTF8) != 0;
    // A CANY node consumes single bytes, so a capture can start or end inside a character. Such
    // text keeps the UTF-8 flag only if it is well formed by itself.
    if (utf8 && (body->extflags & RXf_CANY_SEEN) && len > 0)
        utf8 = Zarn_is_utf8_string(reinterpret_cast<const U8*>(s), static_cast<STRLEN>(len));
    if (utf8)
        SvUTF8_on(sv);
    else
        sv->sv_flags &= ~SVf_UTF8;
    if (ZN_tainting) {
        if (body->extflags & RXf_TAINTED_SEEN)
            taint_target(sv);
        else
            Zarn_sv_untaint(sv);
    }
}

extern "C" void Zarn_reg_numbered_buff_store(REGEXP*, I32, SV*) {
    // Storing is refused except while a value is being localized, when the call quietly does
    // nothing.
    if (!ZN_localizing) Zarn_croak("%s", ZN_no_modify);
}

// The result counts characters for a UTF-8 match and bytes otherwise. An unset numbered group
// warns and gives 0, while a missing prematch or postmatch gives 0 silently.
extern "C" I32 Zarn_reg_numbered_buff_length(REGEXP* rx, SV* sv, I32 paren) {
    const XPVREGEXP* body = RxBODY(rx);
    I32 from = 0, len = 0;
    if (paren == RX_BUFF_IDX_PREMATCH) {
        if (body->offs[0].start == -1 || body->offs[0].start <= 0) return 0;
        len = body->offs[0].start;
    } else if (paren == RX_BUFF_IDX_POSTMATCH) {
        if (body->offs[0].end == -1) return 0;
        from = body->offs[0].end;
        len = body->sublen - from;
        if (len <= 0) return 0;
    } else if (group_set(body, paren, body->nparens)) {
        from = body->offs[paren].start;
        len = body->offs[paren].end - from;
    } else {
        if (Zarn_ckwarn(WARN_UNINITIALIZED)) Zarn_report_uninit(sv);
        return 0;
    }
    const char* text = len > 0 && (body->extflags & RXf_MATCH_UTF8) ? Zarn_reg_match_text(rx) : nullptr;
    if (text) {
        const U8* s = reinterpret_cast<const U8*>(text + from);
        STRLEN chars;
        // Two bytes C3 A9 count as one character. If the bytes are not well-formed UTF-8, the byte
        // length stands.
        if (Zarn_is_utf8_string_loclen(s, static_cast<STRLEN>(len), nullptr, &chars)) len = static_cast<I32>(chars);
    }
    return len;
}

// ---------------------------------------------------------------- named captures
extern "C" SV* Zarn_reg_named_buff(REGEXP* rx, SV* key, SV*, U32 flags) {
    if (flags & NAMED_BUFF_FETCH) return named_fetch(rx, key, flags);
    if (flags & (NAMED_BUFF_STORE | NAMED_BUFF_DELETE | NAMED_BUFF_CLEAR)) Zarn_croak("%s", ZN_no_modify);
    if (flags & NAMED_BUFF_EXISTS) return named_exists(rx, key, flags) ? &ZN_sv_yes : &ZN_sv_no;
    // This test must stay ahead of the scalar one: named_scalar calls back with its own flags plus
    // NAMED_BUFF_REGNAMES, and would otherwise re-enter itself without end.
    if (flags & NAMED_BUFF_REGNAMES) return named_all(rx, flags);
    if (flags & (NAMED_BUFF_SCALAR | NAMED_BUFF_REGNAMES_COUNT)) return named_scalar(rx, flags);
    Zarn_croak("panic: Unknown flags %d in named_buff", static_cast<int>(flags));
}

extern "C" SV* Zarn_reg_named_buff_iter(REGEXP* rx, SV*, U32 flags) {
    if (flags & NAMED_BUFF_FIRSTKEY) {
        HV* names = RxPAREN_NAMES(rx);
        if (!names) return nullptr;
        Zarn_hv_iterinit(names);
        // The first key is simply the next key after a reset, so FIRSTKEY is swapped for NEXTKEY
        // and the other flags pass through unchanged.
        return RxBODY(rx)->engine->named_buff_iter(rx, nullptr,
                                                   (flags & ~NAMED_BUFF_FIRSTKEY) | NAMED_BUFF_NEXTKEY);
    }
    if (flags & NAMED_BUFF_NEXTKEY) return named_nextkey(rx, flags);
    Zarn_croak("panic: Unknown flags %d in named_buff_iter", static_cast<int>(flags));
}

extern "C" SV* Zarn_reg_qr_package(REGEXP*) { return Zarn_newSVpvn("Regexp", 6); }

// The scalar returned is the one stored in the pattern, with no count added, so the caller must
// not release it. The byte form is preferred when both exist.
extern "C" SV* Zarn_re_intuit_string(REGEXP* rx) {
    const must_substrings* subs = RxBODY(rx)->substrs;
    if (!subs) return nullptr;
    return subs->data[MUST_CHECK].substr ? subs->data[MUST_CHECK].substr : subs->data[MUST_CHECK].utf8_substr;
}
