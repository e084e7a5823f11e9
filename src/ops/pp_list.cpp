// Array modification (splice, push, unshift, shift, pop), reverse of
// lists, arrays and strings, and the grep and map iteration ops.
#include <algorithm>
#include <cstring>

#include "value/av.h"
#include "compile/cop.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "value/mg.h"
#include "ops/pp.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "regex/regexp.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/utf8.h"
#include "base/util.h"

namespace {

constexpr char OUT_OF_MEMORY_EXTEND[] = "Out of memory during array extend";

// The tie magic of an array, or null.
inline MAGIC* tied_magic(AV* av) { return SvRMAGICAL(av) ? Zarn_mg_find(av, ZARN_MAGIC_tied) : nullptr; }

// Calls a method of a tied array with the stack items above the array as
// arguments; the array's slot (just above the mark) becomes the tie object.
void call_tied_method(I32 markix, AV* av, MAGIC* mg, const char* method, I32 flags) {
    SV* obj = mg->mg_obj ? mg->mg_obj : Zarn_sv_2mortal(Zarn_newRV(av));
    ZN_stack_base[markix + 1] = obj;
    push_mark(ZN_stack_base + markix);
    Zarn_push_scope();
    Zarn_call_method(method, flags);
    Zarn_pop_scope();
}

inline I32 checked_index(SSize_t ix) {
    if (ix > I32_MAX) Zarn_croak("%s", OUT_OF_MEMORY_EXTEND);
    return static_cast<I32>(ix);
}

// Makes room on the temps stack for n more mortals at once.
inline void tmps_room(SSize_t n) {
    if (n > 0 && ZN_tmps_ix + n >= ZN_tmps_max) Zarn_tmps_grow(checked_index(n));
}

// The count step of push and unshift.
OP* push_count(I32 markix, AV* av) {
    SV** sp = ZN_stack_base + markix;
    if (OpWANT(ZN_op) != OPf_WANT_VOID) {
        SV* targ = ZN_curpad[ZN_op->targ];
        Zarn_sv_setiv(targ, pp_array_count(av));
        SvSETMAGIC(targ);
        sp = stack_extend(sp, 1);
        *++sp = targ;
    }
    ZN_stack_sp = sp;
    return ZN_op->next;
}

// The deferral of an array's set-magic ends with the operator, also when a
// die leaves it early.
struct delaymagic_scope {
    delaymagic_scope() { ZN_delaymagic = DM_ACTIVE; }
    ~delaymagic_scope() { ZN_delaymagic = 0; }
    delaymagic_scope(const delaymagic_scope&) = delete;
    delaymagic_scope& operator=(const delaymagic_scope&) = delete;
};

// Removed elements of splice: mortal when the array owned them.
inline SV* removed_result(AV* av, SV* sv) {
    if (!sv) return &ZN_sv_undef;
    return AvREAL(av) ? Zarn_sv_2mortal(sv) : sv;
}

}  // namespace

// ---------------------------------------------------------------- splice
struct splice_args {
    SSize_t offset;
    SSize_t length;
    SSize_t after;  // elements behind the removed region
};

// Offset and length of a splice on a plain array, clamped to the array.
namespace {

splice_args S_splice_range(AV* av, SV** first_arg, SV** sp) {
    const SSize_t fill = AvFILLp(av);
    SV** p = first_arg;
    IV offset = 0;
    IV length = static_cast<IV>(AvMAX(av)) + 1;
    if (p <= sp) {
        const IV given = pp_item_iv(*p++);
        offset = given < 0 ? pp_iv_add(given, fill + 1) : pp_iv_sub(given, pp_array_base());
        if (offset < 0) Zarn_croak(ZN_no_aelem, static_cast<int>(std::max<IV>(given, I32_MIN)));
        if (p <= sp) {
            length = pp_item_iv(*p);
            if (length < 0) length = std::max<IV>(pp_iv_add(length, fill - std::min<IV>(offset, fill + 1) + 1), 0);
        }
    }
    if (offset > fill + 1) {
        Zarn_ck_warner(packWARN(WARN_MISC), "splice() offset past end of array");
        offset = fill + 1;
    }
    splice_args r{static_cast<SSize_t>(offset), 0, 0};
    const SSize_t room = fill + 1 - r.offset;
    if (length >= room) {
        r.length = room;
        if (length > room && !AvALLOC(av)) Zarn_av_extend(av, 0);
    } else {
        r.length = static_cast<SSize_t>(length);
        r.after = room - r.length;
    }
    return r;
}

// Writes the removed elements as the results: all of them in list context,
// else the last one (the others are released).  Returns the new top.
SV** S_splice_results(AV* av, I32 markix, SV** removed, SSize_t length, bool list) {
    SV** sp = ZN_stack_base + markix;
    if (list) {
        if (AvREAL(av)) tmps_room(length);
        for (SSize_t i = 0; i < length; ++i) *++sp = removed_result(av, removed[i]);
        return sp;
    }
    if (length == 0) {
        *++sp = &ZN_sv_undef;
        return sp;
    }
    *++sp = removed_result(av, removed[length - 1]);
    if (AvREAL(av))
        for (SSize_t i = 0; i < length - 1; ++i) SvREFCNT_dec(removed[i]);
    return sp;
}

// Stores the replacement items at offset.
void S_splice_store(AV* av, SSize_t offset, SV** items, SSize_t n) {
    if (n > 0) std::memcpy(AvARRAY(av) + offset, items, static_cast<size_t>(n) * sizeof(SV*));
}

}  // namespace

extern "C" OP* Zarn_pp_splice(void) {
    SV** sp = ZN_stack_sp;
    const I32 markix = pop_mark();
    AV* av = ZN_stack_base[markix + 1];
    if (MAGIC* mg = tied_magic(av)) {
        ZN_stack_sp = sp;
        call_tied_method(markix, av, mg, "SPLICE", pp_gimme_block());
        return ZN_op->next;
    }
    SV** mark = ZN_stack_base + markix;
    const splice_args range = S_splice_range(av, mark + 2, sp);
    SSize_t offset = range.offset;
    SSize_t length = range.length;
    const SSize_t after = range.after;
    SV** newitems = std::min(mark + 4, sp + 1);
    const SSize_t newlen = sp - newitems + 1;
    const SSize_t diff = newlen - length;
    if (newlen > 0 && AvREIFY(av) && !AvREAL(av)) Zarn_av_reify(av);
    for (SV** p = newitems; p <= sp; ++p) *p = *p ? Zarn_newSVsv(*p) : Zarn_newSV(0);
    const bool list = pp_gimme_want() == G_ARRAY;

    // The replacement items leave the stack first: the results may need
    // more room than the arguments took.
    SV** saved_new = zarn_new_array<SV*>(static_cast<size_t>(newlen > 0 ? newlen : 1));
    if (newlen > 0) std::memcpy(saved_new, newitems, static_cast<size_t>(newlen) * sizeof(SV*));
    SV** removed = zarn_new_array<SV*>(static_cast<size_t>(length > 0 ? length : 1));
    if (length > 0) std::memcpy(removed, AvARRAY(av) + offset, static_cast<size_t>(length) * sizeof(SV*));
    ZN_stack_sp = mark;
    stack_extend(mark, length + 1);

    SSize_t fill = AvFILLp(av);
    if (diff < 0) {
        const SSize_t gap = -diff;
        SV** ary = AvARRAY(av);
        fill += diff;
        if (offset < after) {
            // Move the front part up: the freed slots become front space.
            std::memmove(ary + gap, ary, static_cast<size_t>(offset) * sizeof(SV*));
            for (SSize_t i = 0; i < gap; ++i) ary[i] = &ZN_sv_undef;
            AvARRAY(av) = ary + gap;
            AvMAX(av) -= gap;
        } else {
            std::memmove(ary + offset + newlen, ary + offset + length, static_cast<size_t>(after) * sizeof(SV*));
            for (SSize_t i = 1; i <= gap; ++i) ary[fill + i] = &ZN_sv_undef;
        }
        AvFILLp(av) = fill;
        S_splice_store(av, offset, saved_new, newlen);
    } else {
        if (diff > 0) {
            if (offset < after && AvFRONT(av) >= diff) {
                SV** ary = AvARRAY(av);
                std::memmove(ary - diff, ary, static_cast<size_t>(offset) * sizeof(SV*));
                AvARRAY(av) = ary - diff;
                AvMAX(av) += diff;
                AvFILLp(av) = fill + diff;
            } else {
                const I32 newfill = checked_index(fill + diff);
                if (newfill >= AvMAX(av)) Zarn_av_extend(av, newfill);
                SV** ary = AvARRAY(av);
                std::memmove(ary + offset + newlen, ary + offset + length, static_cast<size_t>(after) * sizeof(SV*));
                AvFILLp(av) = newfill;
            }
        }
        S_splice_store(av, offset, saved_new, newlen);
    }
    Zarn_safesysfree(saved_new);
    sp = S_splice_results(av, markix, removed, length, list);
    Zarn_safesysfree(removed);
    if (list && length == 0) sp = ZN_stack_base + markix;
    ZN_stack_sp = sp;
    return ZN_op->next;
}

// ---------------------------------------------------------------- push, unshift, shift, pop
extern "C" OP* Zarn_pp_push(void) {
    SV** sp = ZN_stack_sp;
    const I32 markix = pop_mark();
    AV* av = ZN_stack_base[markix + 1];
    if (MAGIC* mg = tied_magic(av)) {
        ZN_stack_sp = sp;
        call_tied_method(markix, av, mg, "PUSH", G_SCALAR | G_DISCARD);
        return push_count(markix, av);
    }
    {
        delaymagic_scope deferral;
        // A dying mortal becomes the element itself, but a magical array
        // (@ISA) gives its elements magic of their own.
        const bool plain = !SvMAGICAL(av);
        for (SV** p = ZN_stack_base + markix + 2; p <= sp; ++p) {
            SV* element;
            if (*p && plain && SvTAKEABLE_MORTAL(*p)) {
                element = SvTAKE_MORTAL(*p);
            } else {
                element = Zarn_newSV(0);
                if (*p) Zarn_sv_setsv_flags(element, *p, SV_COPY_STD);
            }
            Zarn_av_store(av, checked_index(AvFILLp(av) + 1), element);
        }
        if (ZN_delaymagic & DM_DELAY) Zarn_mg_set(av);
    }
    return push_count(markix, av);
}

extern "C" OP* Zarn_pp_unshift(void) {
    SV** sp = ZN_stack_sp;
    const I32 markix = pop_mark();
    AV* av = ZN_stack_base[markix + 1];
    if (MAGIC* mg = tied_magic(av)) {
        ZN_stack_sp = sp;
        call_tied_method(markix, av, mg, "UNSHIFT", G_SCALAR | G_DISCARD);
        return push_count(markix, av);
    }
    SV** first = ZN_stack_base + markix + 2;
    const SSize_t n = sp - first + 1;
    if (n > 0) {
        Zarn_av_unshift(av, checked_index(n));
        for (SSize_t i = 0; i < n; ++i)
            Zarn_av_store(av, static_cast<I32>(i), first[i] ? Zarn_newSVsv(first[i]) : Zarn_newSV(0));
    }
    return push_count(markix, av);
}

namespace {

// The end element of an array with elements, no magic and writable, taken
// as the array functions take it; null when the array needs them.
inline SV* S_take_plain_end(AV* av, bool first) {
    if ((SvFLAGS(av) & (SVf_READONLY | SVs_MAGIC_MASK)) || AvFILLp(av) < 0) return nullptr;
    SV** ary = AvARRAY(av);
    if (!first) {
        SV* sv = ary[AvFILLp(av)];
        ary[AvFILLp(av)--] = &ZN_sv_undef;
        return sv ? sv : &ZN_sv_undef;
    }
    SV* sv = ary[0];
    if (AvREAL(av)) ary[0] = &ZN_sv_undef;
    AvARRAY(av) = ary + 1;
    --AvMAX(av);
    --AvFILLp(av);
    return sv ? sv : &ZN_sv_undef;
}

}  // namespace

extern "C" OP* Zarn_pp_shift(void) {
    SV** sp = ZN_stack_sp;
    AV* av = *sp;
    const bool first = OpTYPE(ZN_op) == OP_SHIFT;
    SV* sv = S_take_plain_end(av, first);
    if (!sv) sv = first ? Zarn_av_shift(av) : Zarn_av_pop(av);
    if (!sv) sv = &ZN_sv_undef;
    if (AvREAL(av) && sv != &ZN_sv_undef) Zarn_sv_2mortal(sv);
    *sp = sv;
    return ZN_op->next;
}

// rv2av chosen by the optimiser where the operator yields the array itself
// (no local, no lvalue-sub check): an array reference without overloading
// or a glob that has an array is served here, anything else by the general
// operator.
extern "C" OP* Zarn_pp_rv2av_container(void) {
    SV** sp = ZN_stack_sp;
    SV* sv = *sp;
    AV* av = nullptr;
    if (SvROK(sv)) {
        if (!SvAMAGIC(sv) && SvTYPE(SvRV(sv)) == SVt_PVAV) av = SvRV(sv);
    } else if (isGV_with_GP(sv)) {
        av = GvAV(sv);
    }
    if (!av) return Zarn_pp_rv2av();
    *sp = av;
    return ZN_op->next;
}

// ---------------------------------------------------------------- reverse
// Reverses a magical array element by element; with EXISTS and DELETE
// available, holes stay holes.
namespace {

void S_reverse_magical_array(AV* av) {
    SV* tmp = Zarn_sv_newmortal();
    const bool preserve = pp_can_preserve_existence(av, false);
    auto move_element = [av](I32 from, I32 to) {
        SV* value = Zarn_av_delete(av, from, 0);
        SV** svp = Zarn_av_fetch(av, to, 1);
        if (svp && *svp) Zarn_sv_setsv_mg(*svp, value ? value : &ZN_sv_undef);
    };
    for (I32 i = 0, j = Zarn_av_len(av); i < j; ++i, --j) {
        if (preserve && !Zarn_av_exists(av, i)) {
            if (Zarn_av_exists(av, j)) move_element(j, i);
            continue;
        }
        if (preserve && !Zarn_av_exists(av, j)) {
            move_element(i, j);
            continue;
        }
        SV** ip = Zarn_av_fetch(av, i, 1);
        if (!ip || !*ip) continue;
        SV* left = *ip;
        Zarn_sv_setsv_mg(tmp, left);
        SV** jp = Zarn_av_fetch(av, j, 1);
        if (!jp || !*jp) continue;
        Zarn_sv_setsv_mg(left, *jp);
        Zarn_sv_setsv_mg(*jp, tmp);
    }
}

void S_reverse_in_place(AV* av) {
    // The assignment it stands for refuses a read-only array.
    if (SvREADONLY(av)) Zarn_croak("%s", ZN_no_modify);
    if (SvMAGICAL(av)) {
        S_reverse_magical_array(av);
        return;
    }
    SV** ary = AvARRAY(av);
    if (ary) std::reverse(ary, ary + AvFILLp(av) + 1);
}

// $_ of the running code: its lexical $_ unless that is an `our` name, else
// the global one.
SV* S_current_defsv() {
    const PADOFFSET off = Zarn_find_rundefsvoffset();
    if (off != NOT_IN_PAD) {
        CV* cv = Zarn_find_runcv(nullptr);
        AV* padlist = cv && CvPADLIST(cv) ? PadlistAV(CvPADLIST(cv)) : nullptr;
        AV* names = padlist && AvFILLp(padlist) >= 0 ? AvARRAY(padlist)[0] : nullptr;
        SV* name = names && off <= static_cast<PADOFFSET>(AvFILLp(names)) ? AvARRAY(names)[off] : nullptr;
        if (!name || !SvPAD_OUR(name)) return ZN_curpad[off];
    }
    if (!GvSV(ZN_defgv)) Zarn_gv_add_by_type(ZN_defgv, SVt_NULL);
    return GvSV(ZN_defgv);
}

// Reverses the characters of a string in place: the bytes of each
// multi-byte character first, then the whole string.
void S_reverse_string(SV* targ) {
    STRLEN len = 0;
    char* s = Zarn_sv_pvn_force_flags(targ, &len, SV_GMAGIC);
    if (len > 1) {
        if (SvUTF8(targ) && !IN_BYTES()) {
            U8* p = reinterpret_cast<U8*>(s);
            U8* const end = p + len;
            while (p < end) {
                if (*p < 0x80) {
                    ++p;
                    continue;
                }
                STRLEN clen = 0;
                if (!Zarn_utf8_to_uvchr(p, &clen) || clen == 0 || clen > static_cast<STRLEN>(end - p)) break;
                std::reverse(p, p + clen);
                p += clen;
            }
        }
        std::reverse(s, s + len);
    }
    const bool utf8 = SvUTF8(targ);
    SvOK_off_flags(targ);
    SvPOK_on(targ);
    if (utf8) SvUTF8_on(targ);
}

}  // namespace

extern "C" OP* Zarn_pp_reverse(void) {
    const OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    const I32 markix = pop_mark();
    SV** mark = ZN_stack_base + markix;
    if (pp_gimme_want() == G_ARRAY) {
        if (o->op_private & OPpREVERSE_INPLACE) {
            AV* av = *sp;
            const I32 outer = pop_mark();
            S_reverse_in_place(av);
            ZN_stack_sp = ZN_stack_base + outer;
            return o->next;
        }
        std::reverse(mark + 1, sp + 1);
        ZN_stack_sp = sp;
        return o->next;
    }
    SV* targ = ZN_curpad[o->targ];
    SvUTF8_off(targ);
    const SSize_t items = sp - mark;
    if (items > 1) {
        Zarn_do_join(targ, &ZN_sv_no, mark, sp);
    } else {
        SV* src = items == 1 ? mark[1] : S_current_defsv();
        Zarn_sv_setsv_flags(targ, src ? src : &ZN_sv_undef, SV_COPY_STD);
    }
    if (!SvOK(targ) && Zarn_ckwarn(packWARN(WARN_UNINITIALIZED))) Zarn_report_uninit(targ);
    S_reverse_string(targ);
    SvSETMAGIC(targ);
    sp = stack_extend(ZN_stack_base + markix, 1);
    *++sp = targ;
    ZN_stack_sp = sp;
    return o->next;
}

// ---------------------------------------------------------------- grep and map
namespace {

// The $_ slot a grep or map aliases: the lexical at targ, or the global one.
inline SV** alias_slot(const OP* o) {
    return (o->op_private & OPpGREP_LEX) ? &ZN_curpad[o->targ] : &GvSV(ZN_defgv);
}

// Makes the item at stack index src the current $_, inside an inner scope.
[[gnu::always_inline]] inline void alias_item(const OP* o, I32 src) {
    SV* item = ZN_stack_base[src];
    if (!item) item = &ZN_sv_undef;
    SvFLAG_off(item, SVs_TEMP);
    *alias_slot(o) = item;
}

void set_current_item(const OP* o, I32 src) {
    scope_push();
    save_void_ptr(&ZN_curpm);
    alias_item(o, src);
}

// set_current_item after the scope of the item before is left, done in
// place when that scope holds only the last match it saved: the match is
// put back and the same entry serves the next item.  False (nothing done)
// when the scope holds more.
inline bool next_item_in_same_scope(const OP* o, I32 src) {
    const I32 base = ZN_scopestack[ZN_scopestack_ix - 1];
    if (ZN_savestack_ix != base + 3) return false;
    const SaveSlot* slot = ZN_savestack + base;
    if (slot[2].any_i32 != SK_VOID_PTR || slot[1].any_ptr != &ZN_curpm) return false;
    ZN_curpm = static_cast<PMOP*>(slot[0].any_ptr);
    alias_item(o, src);
    return true;
}

// Final results of grep and map: count kept items (dst - 1 - list mark),
// then the kept items in list context or the count in scalar context.
OP* finish_iteration(const OP* o, I32 dst, I32 listmark) {
    const IV count = static_cast<IV>(dst) - 1 - listmark;
    SV** sp = ZN_stack_base + listmark;
    const I32 gimme = pp_gimme_block();
    if (gimme == G_SCALAR) {
        SV* result;
        if (o->op_private & OPpGREP_LEX) {
            result = Zarn_sv_2mortal(Zarn_newSViv(count));
        } else {
            result = ZN_curpad[o->targ];
            Zarn_sv_setiv(result, count);
            SvSETMAGIC(result);
        }
        sp = stack_extend(sp, 1);
        *++sp = result;
    } else if (gimme == G_ARRAY) {
        sp += count;
    }
    ZN_stack_sp = sp;
    return o->next;
}

}  // namespace

extern "C" OP* Zarn_pp_grepstart(void) {
    const OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    if (ZN_stack_base + top_mark() == sp) {
        pop_mark();
        if (pp_gimme_block() == G_SCALAR) {
            sp = stack_extend(sp, 1);
            *++sp = Zarn_sv_2mortal(Zarn_newSViv(0));
        }
        ZN_stack_sp = sp;
        return o->next->next;
    }
    const I32 topix = static_cast<I32>(sp - ZN_stack_base);
    SV** first = ZN_stack_base + top_mark() + 1;
    push_mark(first);  // dst
    push_mark(first);  // src
    Zarn_push_scope();
    save_tmps();
    Zarn_save_sptr(alias_slot(o));
    set_current_item(o, *ZN_markstack_ptr);
    ZN_stack_sp = ZN_stack_base + topix;
    if (OpTYPE(o) == OP_MAPSTART) push_mark(ZN_stack_sp);  // top
    return cLOGOPx(o->next)->other;
}

extern "C" OP* Zarn_pp_grepwhile(void) {
    const OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    const bool keep = SvTRUE(*sp--);
    I32* marks = ZN_markstack_ptr;  // [0] src, [-1] dst, [-2] the list mark
    if (keep) ZN_stack_base[marks[-1]++] = ZN_stack_base[marks[0]];
    ++marks[0];
    ZN_stack_sp = sp;
    scope_pop();
    if (*ZN_markstack_ptr > ZN_stack_sp - ZN_stack_base) {
        scope_pop();
        pop_mark();
        const I32 dst = pop_mark();
        const I32 listmark = pop_mark();
        return finish_iteration(o, dst, listmark);
    }
    set_current_item(o, *ZN_markstack_ptr);
    return cLOGOPx(const_cast<OP*>(o))->other;
}

extern "C" OP* Zarn_pp_mapwhile(void) {
    const OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    const I32 gimme = pp_gimme_block();
    I32* marks = ZN_markstack_ptr;  // [0] top, [-1] src, [-2] dst, [-3] the list mark
    const SSize_t items = (sp - ZN_stack_base) - marks[0];
    ++marks[-1];
    if (items > 0 && gimme != G_VOID) {
        const SSize_t room = marks[-1] - marks[-2];
        if (items > room) {
            // Open the gap by at least the rest of the list, so that
            // long results rarely move the stack again.
            const I32 from = marks[-1] - 1;
            const SSize_t count = (sp - ZN_stack_base) - from + 1;
            const SSize_t shift = std::max(items - room, count);
            sp = stack_extend(sp, shift);
            marks = ZN_markstack_ptr;
            std::memmove(ZN_stack_base + from + shift, ZN_stack_base + from, static_cast<size_t>(count) * sizeof(SV*));
            sp += shift;
            marks[-1] = checked_index(marks[-1] + shift);
            marks[0] = checked_index(marks[0] + shift);
        }
        marks[-2] = checked_index(marks[-2] + items);
        SV** to = ZN_stack_base + marks[-2] - 1;
        for (SSize_t k = 0; k < items; ++k) {
            SV* v = *sp--;
            if (gimme == G_ARRAY)
                *to-- = v && !SvTEMP(v) ? Zarn_sv_mortalcopy(v) : v;
            else
                *to-- = &ZN_sv_undef;
        }
    }
    ZN_stack_sp = ZN_stack_base + marks[0];
    if (marks[-1] <= marks[0] && next_item_in_same_scope(o, marks[-1])) return cLOGOPx(const_cast<OP*>(o))->other;
    scope_pop();
    marks = ZN_markstack_ptr;
    if (marks[-1] > marks[0]) {
        pop_mark();
        scope_pop();
        pop_mark();
        const I32 dst = pop_mark();
        const I32 listmark = pop_mark();
        return finish_iteration(o, dst, listmark);
    }
    set_current_item(o, marks[-1]);
    return cLOGOPx(const_cast<OP*>(o))->other;
}
