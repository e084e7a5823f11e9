// Callbacks of the smaller magic types: @ISA and %OVERLOAD notifications,
// keys(%h) as an lvalue, debugger breakpoints, $#array, pos(), the lvalues
// of substr() and vec(), the taint mark, deferred elements, back-reference
// cleanup, cache invalidations and the compile-time hints hash %^H.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "value/av.h"
#include "compile/cop.h"
#include "value/gv.h"
#include "value/hv.h"
#include "value/sv_utf8cache.h"
#include "value/mg.h"
#include "value/mro.h"
#include "base/zarn_types.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/overload.h"
#include "vm/scope.h"
#include "base/util.h"
#include "value/utf8.h"
#include "vm/run.h"
#include "ops/doop.h"

namespace {

constexpr U32 FORMAT_COMPILED = 0x80000000;
// This bit sits in an op's own flags byte. Zarn_magic_setdbline sets or clears it and leaves the
// other seven bits alone.
constexpr U8 OP_BREAKPOINT = 0x80;

// Both accessors return references, so callers assign through them. The meaning of the two fields
// depends on the lvalue kind: start and length for substr(), the two numbers handed to
// Zarn_do_vecget for vec(), and an array index plus a "still deferred" mark for deferred elements.
STRLEN& LvTARGOFF(SV* sv) { return SvLVBODY(sv)->xlv_targoff; }
STRLEN& LvTARGLEN(SV* sv) { return SvLVBODY(sv)->xlv_targlen; }

// Makes a value undefined by dropping its OK flags while it keeps its type and body. A string
// whose start was shifted forward is moved back first.
void set_undef(SV* sv) {
    if (SvOOK(sv)) Zarn_sv_backoff(sv);
    SvOK_off_flags(sv);
}

// The array base of the current statement: the hints-chain value of "$[".
IV array_base() {
    // Yields 0 without a current statement or without the hint bit, so the chain lookup is paid
    // for only where "$[" was set. A placeholder entry marks a deleted hint and also counts as 0.
    const COP* cop = ZN_curcop;
    if (!cop || !(CopHINTS(cop) & HINT_ARYBASE)) return 0;
    SV* v = Zarn_refcounted_he_fetch(cop->hints_hash, nullptr, "$[", 2, 0, 0);
    return v && v != &ZN_sv_placeholder ? SvIV(v) : 0;
}

// The arithmetic goes through UV because signed overflow is undefined in C++, while unsigned
// wraps. Indices and offsets here come from script values and can be extreme.
IV iv_sub(IV a, IV b) { return static_cast<IV>(static_cast<UV>(a) - static_cast<UV>(b)); }
IV iv_add(IV a, IV b) { return static_cast<IV>(static_cast<UV>(a) + static_cast<UV>(b)); }

// Highest index of an array, through its size magic when it has any.
I32 highest_index(AV* av) { return SvRMAGICAL(av) ? Zarn_mg_size(av) : static_cast<I32>(AvFILLp(av)); }

// A hint key: the key value, or a mortal string of the record's bytes.
SV* hint_key(const MAGIC* mg) {
    // The caller must not release the result on either path: here it belongs to the record, below
    // it is mortal. A record without key bytes gives an empty key.
    if (mg->mg_len == MGLEN_SVKEY) return reinterpret_cast<SV*>(mg->mg_ptr);
    const STRLEN len = mg->mg_len > 0 ? static_cast<STRLEN>(mg->mg_len) : 0;
    return Zarn_sv_2mortal(Zarn_newSVpvn(len ? mg->mg_ptr : "", len));
}

// Makes elem (counted) the target of a deferred-element lvalue in place of
// the aggregate, and drops the key the record held.
void settle_defelem(SV* sv, MAGIC* mg, SV* elem) {
    // The new reference is taken before the aggregate's is dropped, since releasing the aggregate
    // could free the element with it. Setting LvTARGLEN to 0 marks the lvalue as settled: from
    // then on LvTARG is the element itself, not its container.
    SV* aggregate = LvTARG(sv);
    LvTARG(sv) = SvREFCNT_inc(elem);
    LvTARGLEN(sv) = 0;
    SvREFCNT_dec(aggregate);
    SV* key = mg->mg_obj;
    mg->mg_obj = nullptr;
    if (mg->mg_flags & MGf_REFCOUNTED) {
        mg->mg_flags &= ~MGf_REFCOUNTED;
        SvREFCNT_dec(key);
    }
}

}  // namespace

// ---------------------------------------------------------------- @ISA, %OVERLOAD
namespace {

// Finds the package whose inheritance changed and reports it. The record's object is either the
// glob itself or, for an element, a value whose own isa record leads to the glob. With no glob or
// no stash nothing is reported.
int S_isa_changed(SV* sv, MAGIC* mg, bool clear) {
    if (ZN_dirty) return 0;
    // The array is emptied before the report below, so whatever is recomputed there sees the empty
    // list.
    if (clear) Zarn_av_clear(sv);
    SV* obj = mg->mg_obj;
    GV* gv = nullptr;
    if (obj && SvTYPE(obj) == SVt_PVGV) {
        gv = obj;
    } else if (obj && SvTYPE(obj) >= SVt_PVMG) {
        if (MAGIC* isa = Zarn_mg_find(obj, ZARN_MAGIC_isa)) gv = isa->mg_obj;
    }
    HV* stash = gv && SvTYPE(gv) == SVt_PVGV ? GvSTASH(gv) : nullptr;
    if (stash) Zarn_mro_isa_changed_in(stash);
    return 0;
}

}  // namespace

extern "C" int Zarn_magic_setisa(SV* sv, MAGIC* mg) {
    // An element set inside a list assignment waits for the whole-array set.
    if (mg->mg_type == ZARN_MAGIC_isaelem && (ZN_delaymagic & DM_DELAY)) return 0;
    return S_isa_changed(sv, mg, false);
}

// Unlike the set callback, this one does not look at ZN_delaymagic: a clear is reported at once,
// even inside a list assignment.
extern "C" int Zarn_magic_clearisa(SV* sv, MAGIC* mg) { return S_isa_changed(sv, mg, true); }

extern "C" int Zarn_magic_setamagic(SV*, MAGIC*) {
    ++ZN_amagic_generation;
    return 0;
}

// ---------------------------------------------------------------- keys(%h) as an lvalue
extern "C" int Zarn_magic_getnkeys(SV* sv, MAGIC*) {
    // Reading the count also resets the hash's iterator, so it disturbs an each() loop in
    // progress. A tied hash has to be walked key by key, because its own storage does not know the
    // count.
    HV* hv = LvTARG(sv);
    IV count = 0;
    if (hv) {
        Zarn_hv_iterinit(hv);
        if (SvRMAGICAL(hv) && Zarn_mg_find(hv, ZARN_MAGIC_tied)) {
            while (hv_iternext(hv)) ++count;
        } else {
            count = static_cast<IV>(HvKEYS_total(hv));
            // The total includes placeholder entries, which are not visible keys: a total of 5
            // with 2 placeholders gives 3.
            if (SvMAGICAL(hv)) count -= Zarn_hv_placeholders_get(hv);
        }
    }
    Zarn_sv_setiv(sv, count);
    return 0;
}

extern "C" int Zarn_magic_setnkeys(SV* sv, MAGIC*) {
    if (HV* hv = LvTARG(sv)) Zarn_hv_ksplit(hv, SvIV(sv));
    return 0;
}

// ---------------------------------------------------------------- debugger breakpoints
extern "C" int Zarn_magic_setdbline(SV* sv, MAGIC* mg) {
    const char* key;
    if (mg->mg_len == MGLEN_SVKEY) {
        STRLEN len;
        key = SvPV(reinterpret_cast<SV*>(mg->mg_ptr), len);
    } else {
        key = mg->mg_len > 0 && mg->mg_ptr ? mg->mg_ptr : "";
    }
    const long line = std::strtol(key, nullptr, 10);
    if (line < 0 || line > I32_MAX) return 0;
    GV* dbline = ZN_DBline;
    AV* lines = dbline && SvTYPE(dbline) == SVt_PVGV && GvGP(dbline) ? GvAV(dbline) : nullptr;
    SV** slot = lines ? Zarn_av_fetch(lines, static_cast<I32>(line), 0) : nullptr;
    // Only a line whose slot holds an integer can carry a breakpoint. For other lines the
    // assignment is silently dropped.
    if (!slot || !*slot || !SvIOKp(*slot)) return 0;
    // The slot's integer is the address of the op to mark.
    OP* o = reinterpret_cast<OP*>(static_cast<uintptr_t>(SvIVX(*slot)));
    if (!o) return 0;
    if (Zarn_sv_true(sv))
        o->flags |= OP_BREAKPOINT;
    else
        o->flags &= static_cast<U8>(~OP_BREAKPOINT);
    return 0;
}

// ---------------------------------------------------------------- $#array
extern "C" int Zarn_magic_getarylen(SV* sv, MAGIC* mg) {
    AV* av = mg->mg_obj;
    if (!av) {
        set_undef(sv);
        return 0;
    }
    // With "$[" at 1, an array of three elements has highest index 2 and reports 3. An empty array
    // reports one less than the base.
    Zarn_sv_setiv(sv, iv_add(highest_index(av), array_base()));
    return 0;
}

extern "C" int Zarn_magic_setarylen(SV* sv, MAGIC* mg) {
    AV* av = mg->mg_obj;
    if (!av) {
        Zarn_ck_warner(packWARN(WARN_MISC), "Attempt to set length of freed array");
        return 0;
    }
    // Undoes the base that the getter adds: with "$[" at 1, assigning 4 gives a fill of 3, which
    // is four elements. The result is clamped to the I32 range before narrowing, so a huge number
    // cannot turn into a small index.
    const IV fill = iv_sub(SvIV(sv), array_base());
    Zarn_av_fill(av, fill < I32_MIN ? I32_MIN : fill > I32_MAX ? I32_MAX : static_cast<I32>(fill));
    return 0;
}

extern "C" int Zarn_magic_freearylen_p(SV*, MAGIC* mg) {
    if (ZN_in_clean_all) return 0;
    // The $#array scalar outlives its array: it must not point at it.
    SV* arylen = mg->mg_obj;
    if (arylen && SvTYPE(arylen) >= SVt_PVMG)
        if (MAGIC* back = Zarn_mg_find(arylen, ZARN_MAGIC_arylen)) back->mg_obj = nullptr;
    return 0;
}

// ---------------------------------------------------------------- pos()
extern "C" int Zarn_magic_getpos(SV* sv, MAGIC*) {
    SV* target = LvTARG(sv);
    MAGIC* found = target && SvTYPE(target) >= SVt_PVMG ? Zarn_mg_find(target, ZARN_MAGIC_regex_global) : nullptr;
    // A negative mg_len means no position is set, which reads as undefined, just like a missing
    // record.
    if (!found || found->mg_len < 0) {
        set_undef(sv);
        return 0;
    }
    // The record keeps the position in bytes. For a UTF-8 target it is turned into characters,
    // unless the code runs under byte semantics.
    I32 pos = found->mg_len;
    if (SvUTF8(target) && !IN_BYTES()) Zarn_sv_pos_b2u(target, &pos);
    Zarn_sv_setiv(sv, iv_add(pos, array_base()));
    return 0;
}

extern "C" int Zarn_magic_setpos(SV* sv, MAGIC*) {
    SV* target = LvTARG(sv);
    if (!target) return 0;
    MAGIC* found = SvTYPE(target) >= SVt_PVMG ? Zarn_mg_find(target, ZARN_MAGIC_regex_global) : nullptr;
    if (!found) {
        // Assigning undef to a value that has no position attaches no record. If a record exists
        // it stays attached and is marked with -1.
        if (!SvOK(sv)) return 0;
        found = Zarn_sv_magicext(target, nullptr, ZARN_MAGIC_regex_global, &ZN_vtbl_mglob, nullptr, 0);
    } else if (!SvOK(sv)) {
        found->mg_len = -1;
        return 0;
    }

    IV len = static_cast<IV>(SvPOK(target) ? SvCUR(target) : Zarn_sv_len(target));
    IV pos = iv_sub(SvIV(sv), array_base());
    STRLEN chars = 0;
    if (SvUTF8(target) && !IN_BYTES()) {
        chars = Zarn_sv_len_utf8(target);
        // For an empty string chars stays 0 and len is already 0, so the position ends up as 0 and
        // the conversion to bytes below can be skipped.
        if (chars) len = static_cast<IV>(chars);
    }
    // A negative position counts from the end, and both ends are clamped. With length 10, -3
    // becomes 7, -12 becomes 0 and 15 becomes 10.
    if (pos < 0) {
        pos = iv_add(pos, len);
        if (pos < 0) pos = 0;
    } else if (pos > len) {
        pos = len;
    }
    I32 stored = pos > I32_MAX ? I32_MAX : static_cast<I32>(pos);
    // Conversion comes after clamping, because len and pos are in characters up to here while the
    // record stores bytes. In a string starting with a two-byte character, position 1 is stored as
    // 2.
    if (chars) Zarn_sv_pos_u2b(target, &stored, nullptr);
    found->mg_len = stored;
    found->mg_flags &= ~MGf_MINMATCH;
    return 0;
}

// ---------------------------------------------------------------- substr() as an lvalue
extern "C" int Zarn_magic_getsubstr(SV* sv, MAGIC*) {
    SV* target = LvTARG(sv);
    if (!target) {
        set_undef(sv);
        return 0;
    }
    STRLEN len;
    const char* s = SvPV(target, len);
    STRLEN offset = LvTARGOFF(sv);
    STRLEN rem = LvTARGLEN(sv);
    // The stored offset and length count characters. For a UTF-8 target both become bytes here,
    // the length through &rem, so that they can be compared with len.
    if (SvUTF8(target)) offset = Zarn_sv_pos_u2b_flags(target, offset, &rem, 0);
    // The offset is clamped first so that len - offset cannot wrap below zero. With len 5, offset
    // 3 and rem 10, rem becomes 2.
    if (offset > len) offset = len;
    if (rem > len - offset) rem = len - offset;
    Zarn_sv_setpvn(sv, s + offset, rem);
    if (SvUTF8(target))
        SvUTF8_on(sv);
    else
        SvUTF8_off(sv);
    return 0;
}

extern "C" int Zarn_magic_setsubstr(SV* sv, MAGIC*) {
    SV* target = LvTARG(sv);
    if (!target) return 0;
    STRLEN len;
    const char* s = SvPV(sv, len);
    STRLEN offset = LvTARGOFF(sv);
    STRLEN span = LvTARGLEN(sv);
    if (SvUTF8(sv) && !IN_BYTES()) {
        // The target must be UTF-8 before the offsets are converted, since upgrading changes where
        // each character starts in bytes.
        Zarn_sv_utf8_upgrade_flags_grow(target, CONV_GET_MAGIC, 0);
        offset = Zarn_sv_pos_u2b_flags(target, offset, &span, 0);
        Zarn_sv_insert_flags(target, offset, span, s, len, SV_GMAGIC);
        const U8* u = reinterpret_cast<const U8*>(s);
        // The lvalue now spans what was just written, counted in characters, so a later read
        // returns the new text even when its length differs from the old one.
        LvTARGLEN(sv) = Zarn_utf8_length(u, u + len);
        SvUTF8_on(target);
    } else if (SvUTF8(target)) {
        offset = Zarn_sv_pos_u2b_flags(target, offset, &span, 0);
        // The replacement holds one character per byte, so its character count is len. The length
        // of the converted copy, ulen, would be too large wherever a byte became two.
        LvTARGLEN(sv) = len;
        STRLEN ulen = len;
        U8* copy = Zarn_bytes_to_utf8(reinterpret_cast<const U8*>(s), &ulen);
        Zarn_sv_insert_flags(target, offset, span, reinterpret_cast<const char*>(copy), ulen, SV_GMAGIC);
        Zarn_safesysfree(copy);
    } else {
        Zarn_sv_insert_flags(target, offset, span, s, len, SV_GMAGIC);
        LvTARGLEN(sv) = len;
    }
    return 0;
}

// ---------------------------------------------------------------- the taint mark
extern "C" int Zarn_magic_gettaint(SV*, MAGIC* mg) {
    // Only the lowest bit of mg_len is the mark. Reading a marked value taints the running
    // expression, except while a fresh local is being set up.
    if ((mg->mg_len & 1) && ZN_localizing != 1) ZN_tainted = true;
    return 0;
}

extern "C" int Zarn_magic_settaint(SV*, MAGIC* mg) {
    if (ZN_tainted)
        mg->mg_len |= 1;
    else
        mg->mg_len &= ~1;
    return 0;
}

// ---------------------------------------------------------------- vec() as an lvalue
extern "C" int Zarn_magic_getvec(SV* sv, MAGIC*) {
    SV* target = LvTARG(sv);
    if (!target) {
        set_undef(sv);
        return 0;
    }
    Zarn_sv_setuv(sv, Zarn_do_vecget(target, static_cast<I32>(LvTARGOFF(sv)), static_cast<I32>(LvTARGLEN(sv))));
    return 0;
}

extern "C" int Zarn_magic_setvec(SV* sv, MAGIC*) {
    Zarn_do_vecset(sv);
    return 0;
}

// ---------------------------------------------------------------- deferred elements
namespace {
// The entry of key in hv, made when lval and absent.
HE* hash_entry(HV* hv, SV* key, bool lval) {
    // A lookup without lval returns null for an absent key and creates nothing, which is what lets
    // reads of a deferred element leave the hash untouched.
    return static_cast<HE*>(Zarn_hv_common(hv, key, nullptr, 0, 0, lval ? ACT_LVALUE : 0, nullptr, 0));
}
}  // namespace

extern "C" int Zarn_magic_getdefelem(SV* sv, MAGIC* mg) {
    SV* elem = nullptr;
    // A nonzero LvTARGLEN means still deferred: LvTARG is the aggregate, and the element is named
    // by the key in mg_obj for a hash or by LvTARGOFF for an array. Zero means LvTARG is the
    // element.
    if (LvTARGLEN(sv)) {
        // Deferred: somebody may have created the element meanwhile.
        if (mg->mg_obj) {
            HE* he = LvTARG(sv) ? hash_entry(LvTARG(sv), mg->mg_obj, false) : nullptr;
            if (he) elem = HeVAL(he);
        } else if (AV* av = LvTARG(sv)) {
            const STRLEN index = LvTARGOFF(sv);
            // Only slots the array holds itself (a tied array holds none).
            if (index <= static_cast<STRLEN>(I32_MAX) && static_cast<I32>(index) <= highest_index(av) &&
                static_cast<SSize_t>(index) <= AvFILLp(av))
                elem = AvARRAY(av)[index];
        }
        // The shared undef value stands for an empty slot, so it is treated as absent and the
        // lvalue stays deferred.
        if (elem && elem != &ZN_sv_undef) settle_defelem(sv, mg, elem);
        else elem = nullptr;
    } else {
        elem = LvTARG(sv);
    }
    Zarn_sv_setsv_flags(sv, elem ? elem : &ZN_sv_undef, static_cast<I32>(SV_GMAGIC));
    return 0;
}

extern "C" void Zarn_vivify_defelem(SV* sv) {
    MAGIC* mg;
    // Does nothing for an lvalue that is already settled, so callers may repeat the call.
    if (!LvTARGLEN(sv) || !(mg = Zarn_mg_find(sv, ZARN_MAGIC_defelem))) return;
    SV* elem = nullptr;
    if (mg->mg_obj) {
        HE* he = hash_entry(LvTARG(sv), mg->mg_obj, true);
        elem = he ? HeVAL(he) : nullptr;
        if (!elem || elem == &ZN_sv_undef) Zarn_croak(ZN_no_helem_sv, mg->mg_obj);
    } else {
        AV* av = LvTARG(sv);
        const I32 index = static_cast<I32>(LvTARGOFF(sv));
        if (static_cast<SSize_t>(LvTARGLEN(sv)) < 0 && index > highest_index(av)) {
            // An element before the array's start: it cannot be made.
            LvTARG(sv) = nullptr;
            SvREFCNT_dec(av);
            return;
        }
        SV** slot = Zarn_av_fetch(av, index, 1);
        if (!slot || !*slot || *slot == &ZN_sv_undef) Zarn_croak(ZN_no_aelem, index);
        elem = *slot;
    }
    settle_defelem(sv, mg, elem);
}

extern "C" int Zarn_magic_setdefelem(SV* sv, MAGIC*) {
    if (LvTARGLEN(sv)) Zarn_vivify_defelem(sv);
    if (SV* target = LvTARG(sv)) {
        // Copied without SV_GMAGIC, because running sv's own get callback here would overwrite the
        // newly assigned value with the element's old content. The element's set magic then runs,
        // so that a magical element sees the write.
        Zarn_sv_setsv_flags(target, sv, 0);
        SvSETMAGIC(target);
    }
    return 0;
}

// ---------------------------------------------------------------- cleanup and caches
extern "C" int Zarn_magic_killbackrefs(SV* sv, MAGIC* mg) { return Zarn_sv_kill_backrefs(sv, mg->mg_obj); }

extern "C" int Zarn_magic_setmglob(SV* sv, MAGIC* mg) {
    // A write to the string makes its old match position meaningless. The record stays attached,
    // and Zarn_magic_getpos reads -1 as undefined.
    mg->mg_len = -1;
    if (!(SvTYPE(sv) == SVt_PVGV && isGV_with_GP(sv))) SvFLAG_off(sv, SVp_SCREAM);
    return 0;
}

extern "C" int Zarn_magic_setregexp(SV* sv, MAGIC* mg) {
    // The type is copied out first because the unmagic call at the end removes the records of this
    // type, including mg itself.
    const char type = mg->mg_type;
    if (type == ZARN_MAGIC_bm)
        SvFLAG_off(sv, SVpbm_TAIL | SVpbm_VALID);
    else if (type == ZARN_MAGIC_fm)
        SvFLAG_off(sv, FORMAT_COMPILED);
    return Zarn_sv_unmagic(sv, type);
}

namespace {

// The record stays attached but empty. With a null pointer and a length of -1 nothing is left for
// the record to own, so the buffer cannot be freed twice.
int S_drop_cache(MAGIC* mg) {
    Zarn_safesysfree(mg->mg_ptr);
    mg->mg_ptr = nullptr;
    mg->mg_len = -1;
    return 0;
}

}  // namespace

extern "C" int Zarn_magic_setcollxfrm(SV*, MAGIC* mg) { return S_drop_cache(mg); }

extern "C" int Zarn_magic_setutf8(SV*, MAGIC* mg) { return S_drop_cache(mg); }

// ---------------------------------------------------------------- %^H
extern "C" int Zarn_magic_sethint(SV* sv, MAGIC* mg) {
    SV* key = hint_key(mg);
    ZN_hints |= HINT_LOCALIZE_HH;
    // The chain head is replaced by the one returned for the added pair, so each write to %^H
    // extends what is being compiled at that moment.
    ZN_compiling.hints_hash = Zarn_refcounted_he_new(ZN_compiling.hints_hash, key, sv);
    return 0;
}

extern "C" int Zarn_magic_clearhint(SV*, MAGIC* mg) {
    SV* key = hint_key(mg);
    ZN_hints |= HINT_LOCALIZE_HH;
    // A delete is recorded as a placeholder for the key instead of taking an entry out. Readers
    // must treat it as absent, as array_base does.
    ZN_compiling.hints_hash = Zarn_refcounted_he_new(ZN_compiling.hints_hash, key, &ZN_sv_placeholder);
    return 0;
}

extern "C" int Zarn_magic_clearhints(SV*, MAGIC*) {
    if (ZN_compiling.hints_hash) {
        Zarn_refcounted_he_free(ZN_compiling.hints_hash);
        // Reset after the release, so that the next hint starts a new chain instead of building on
        // a freed one.
        ZN_compiling.hints_hash = nullptr;
    }
    return 0;
}
