// String operators: stringify, concatenation, join, tr///, chop and chomp,
// length, substr (four-argument and lvalue forms), vec, index and rindex.
//
// Positions are counted in characters for UTF-8 text and converted to byte
// offsets at the end; all position arithmetic is 64-bit.
#include <cstring>

#include "ops/pp.h"
#include "vm/context.h"
#include "value/gv.h"
#include "value/taint.h"
#include "value/utf8.h"
#include "base/util.h"
#include "base/util_rt.h"
#include "value/fbm.h"

using namespace ppb;

IV ppb::array_base() {
    const COP* c = ZN_curcop;
    if (!c || !(c->hints & HINT_ARYBASE)) return 0;
    SV* v = Zarn_refcounted_he_fetch(c->hints_hash, nullptr, "$[", 2, 0, 0);
    if (!v || v == &ZN_sv_placeholder) return 0;
    return iv_of(v);
}

namespace {

// An op used as an lvalue: OPf_MOD, or a maybe-lvalue inside an lvalue sub.
bool S_lvalue_use(const OP* o) {
    return (o->flags & OPf_MOD) || ((o->op_private & OPpMAYBE_LVSUB) && Zarn_is_lvalue_sub());
}

void S_untaint_target(SV* targ) {
    if (ZN_tainting && SvMAGICAL(targ)) Zarn_sv_untaint(targ);
}

// A string of bytes without magic, UTF-8 or make-normal-first flags.
inline bool plain_byte_string(SV* sv) {
    constexpr U32 watched = SVf_POK | SVf_UTF8 | SVs_MAGIC_MASK | SV_CHECK_THINKFIRST_MASK;
    return (SvFLAGS(sv) & watched) == SVf_POK;
}

// An operand whose bytes can be read as they are: a byte string in its own
// buffer, without get-magic.
inline bool own_byte_string(SV* sv) {
    return (SvFLAGS(sv) & (SVf_POK | SVf_UTF8 | SVs_GMG)) == SVf_POK && SvLEN(sv);
}

// A scalar target that can take a string of need bytes (the NUL included)
// in the buffer it has.
inline bool string_room(SV* targ, STRLEN need) {
    return sv_takes_string_in_place(targ) && SvPVX(targ) && SvLEN(targ) >= need;
}

// left . right of two byte strings into a target that has the room and is
// neither of them; false when the general path must do it.
bool concat_in_place(SV* targ, SV* left, SV* right) {
    if (targ == left || targ == right || (ZN_tainting && ZN_tainted) || !own_byte_string(left))
        return false;
    // A plain number gets its string cached, as the general path would do.
    if (!SvPOK(right) && (SvFLAGS(right) & (SVf_IOK | SVf_NOK)) && !SvMAGICAL(right) && !SvROK(right)) {
        STRLEN len;
        (void)SvPV(right, len);
    }
    if (!own_byte_string(right)) return false;
    const STRLEN llen = SvCUR(left), rlen = SvCUR(right);
    if (rlen > SIZE_MAX - 1 - llen || !string_room(targ, llen + rlen + 1)) return false;
    char* d = SvPVX(targ);
    std::memcpy(d, SvPVX(left), llen);
    std::memcpy(d + llen, SvPVX(right), rlen);
    d[llen + rlen] = '\0';
    SvCUR(targ) = llen + rlen;
    SvFLAGS(targ) = (SvFLAGS(targ) & ~(SVf_OK | SVf_IVisUV | SVf_UTF8)) | SVf_POK | SVp_POK;
    return true;
}

// Reading the value's string can run code: its get magic or overloading.
inline bool S_runs_code(SV* sv) { return SvGMAGICAL(sv) || SvAMAGIC(sv); }

// A mortal copy of bytes with the given UTF-8 state.
SV* S_mortal_bytes(const char* s, STRLEN len, bool utf8) {
    return Zarn_newSVpvn_flags(s, len, SVs_TEMP | (utf8 ? SVf_UTF8 : 0));
}

}  // namespace

// ---------------------------------------------------------------- stringify, concat, join

extern "C" OP* Zarn_pp_stringify(void) {
    OP* o = ZN_op;
    SV* targ = pad_target(o);
    Zarn_sv_copypv(targ, *ZN_stack_sp);
    SvSETMAGIC(targ);
    return unary_result(o, targ);
}

namespace {

// left . right into targ, which may be left itself (an append) or right.
OP* S_concat_into(OP* o, SV* targ, SV* left, SV* right) {
    if (targ == left && left != right && plain_byte_string(left) && plain_byte_string(right)) {
        // $x .= 'bytes': a straight append.
        Zarn_sv_catpvn_flags(targ, SvPVX(right), SvCUR(right), 0);
        return binary_result(o, targ);
    }
    if (concat_in_place(targ, left, right)) return binary_result(o, targ);

    const char* rpv = nullptr;
    STRLEN rlen = 0;
    bool rbyte = true;
    bool rcopied = false;
    if (targ == right && right != left) {
        // $x = $y . $x: keep the right operand's bytes before TARG is overwritten.
        rpv = SvPV(right, rlen);
        rbyte = !is_utf8_text(right);
        right = S_mortal_bytes(rpv, rlen, !rbyte);
        rpv = SvPVX(right);
        rcopied = true;
    }
    bool lbyte;
    if (targ != left) {
        STRLEN llen;
        const char* lpv = SvPV(left, llen);
        lbyte = !is_utf8_text(left);
        Zarn_sv_setpvn(targ, lpv, llen);
        if (lbyte)
            SvUTF8_off(targ);
        else
            SvUTF8_on(targ);
    } else {
        SvGETMAGIC(left);
        if (!SvOK(left)) {
            if (left == right && Zarn_ckwarn(WARN_UNINITIALIZED)) Zarn_report_uninit(right);
            Zarn_sv_setpvn(left, "", 0);
        }
        STRLEN llen;
        (void)SvPV_flags(left, llen, 0);
        lbyte = !is_utf8_text(left);
        if (IN_BYTES()) SvUTF8_off(targ);
    }
    if (!rcopied) {
        rpv = SvPV(right, rlen);
        rbyte = !is_utf8_text(right);
    }
    if (lbyte != rbyte) {
        if (lbyte) {
            Zarn_sv_utf8_upgrade_flags_grow(targ, 0, rlen + 1);
        } else {
            if (!rcopied) right = S_mortal_bytes(rpv, rlen, false);
            Zarn_sv_utf8_upgrade_flags_grow(right, 0, 0);
            rpv = SvPVX(right);
            rlen = SvCUR(right);
        }
    }
    Zarn_sv_catpvn_flags(targ, rpv, rlen, 0);
    SvSETMAGIC(targ);
    return binary_result(o, targ);
}

// `$G = $G . EXPR` may append to $G in place when that is all the two steps
// would do: $G is still the glob's scalar, a string without get magic, and
// reading EXPR runs no code (no magic, overloading or warning).  Set magic
// (a position or offset cache) still runs, once, as the assignment would.
bool S_appends_to_glob_scalar(OP* o, SV* left, SV* right) {
    if (left == right || ZN_tainting) return false;
    OP* left_op = cBINOPx(o)->first;
    if (OpTYPE(left_op) == OP_NULL) left_op = cUNOPx(left_op)->first;
    GV* gv = reinterpret_cast<GV*>(cSVOPx(left_op)->sv);
    if (!gv || !isGV_with_GP(gv) || GvSV(gv) != left) return false;
    if (SvTYPE(left) > SVt_PVMG || (SvFLAGS(left) & (SVf_POK | SVf_READONLY | SVs_GMG | SVs_RMG)) != SVf_POK)
        return false;
    return SvOK(right) && !SvROK(right) && !SvGMAGICAL(right);
}

}  // namespace

extern "C" OP* Zarn_pp_concat(void) {
    if (amagic_binary(AMG_CONCAT, true)) return ZN_op->next;
    OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    return S_concat_into(o, binary_target(o, sp[-1]), sp[-1], sp[0]);
}

// The concatenation of `$G = $G . EXPR`, chosen by the optimiser.
extern "C" OP* Zarn_pp_concat_glob_append(void) {
    OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    SV* left = sp[-1];
    SV* right = sp[0];
    if (!S_appends_to_glob_scalar(o, left, right)) return Zarn_pp_concat();
    return S_concat_into(o, left, left, right);
}

extern "C" OP* Zarn_pp_join(void) {
    OP* o = ZN_op;
    SV** mark = ZN_stack_base + pop_mark() + 1;  // the separator
    SV* targ = pad_target(o);
    Zarn_do_join(targ, *mark, mark, ZN_stack_sp);
    *mark = targ;
    ZN_stack_sp = mark;
    return o->next;
}

// ---------------------------------------------------------------- tr///, chop, chomp

extern "C" OP* Zarn_pp_trans(void) {
    OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    SV* sv;
    if (o->flags & OPf_STACKED) {
        sv = *sp--;
    } else if (o->op_private & OPpTARGET_MY) {
        sv = pad_target(o);
    } else {
        if (!GvSV(ZN_defgv)) Zarn_gv_add_by_type(ZN_defgv, SVt_NULL);
        sv = GvSV(ZN_defgv);
        sp = stack_extend(sp, 1);
    }
    ZN_stack_sp = sp;
    SV* count = Zarn_sv_2mortal(Zarn_newSViv(Zarn_do_trans(sv)));
    SvSETMAGIC(count);
    sp = ZN_stack_sp;
    *++sp = count;
    ZN_stack_sp = sp;
    return o->next;
}

extern "C" OP* Zarn_pp_chop(void) {
    OP* o = ZN_op;
    SV** mark = ZN_stack_base + pop_mark();
    SV* targ = pad_target(o);
    for (SV** p = mark + 1; p <= ZN_stack_sp; ++p) Zarn_do_chop(targ, *p);
    SvSETMAGIC(targ);
    *++mark = targ;
    ZN_stack_sp = mark;
    return o->next;
}

extern "C" OP* Zarn_pp_schop(void) {
    OP* o = ZN_op;
    SV* targ = pad_target(o);
    Zarn_do_chop(targ, *ZN_stack_sp);
    SvSETMAGIC(targ);
    return unary_result(o, targ);
}

extern "C" OP* Zarn_pp_chomp(void) {
    OP* o = ZN_op;
    const I32 mark = pop_mark();
    SV* targ = pad_target(o);
    IV count = 0;
    while (ZN_stack_sp > ZN_stack_base + mark) {
        SV* sv = *ZN_stack_sp--;
        count += Zarn_do_chomp(sv);
    }
    store_iv(targ, count);
    SV** sp = ZN_stack_sp;
    *++sp = targ;
    ZN_stack_sp = sp;
    return o->next;
}

extern "C" OP* Zarn_pp_schomp(void) {
    OP* o = ZN_op;
    SV* targ = pad_target(o);
    const I32 removed = Zarn_do_chomp(*ZN_stack_sp);
    store_iv(targ, removed);
    return unary_result(o, targ);
}

// ---------------------------------------------------------------- length

extern "C" OP* Zarn_pp_length(void) {
    OP* o = ZN_op;
    SV* sv = *ZN_stack_sp;
    SV* targ = pad_target(o);
    if (SvGMAGICAL(sv) || SvAMAGIC(sv)) {
        // One string fetch: magic and overloading run once.
        STRLEN len;
        const char* p = Zarn_sv_2pv_flags(sv, &len, SV_GMAGIC | SV_UNDEF_RETURNS_NULL);
        if (!p)
            make_undef(targ);
        else if (is_utf8_text(sv))
            Zarn_sv_setuv(targ, Zarn_utf8_length(reinterpret_cast<const U8*>(p),
                                                 reinterpret_cast<const U8*>(p) + len));
        else
            Zarn_sv_setuv(targ, len);
    } else if (SvOK(sv)) {
        Zarn_sv_setuv(targ, is_utf8_text(sv) ? Zarn_sv_len_utf8(sv) : Zarn_sv_len(sv));
    } else {
        make_undef(targ);
    }
    SvSETMAGIC(targ);
    return unary_result(o, targ);
}

// ---------------------------------------------------------------- substr

namespace {

// A position as the operators carry it: 64 bits and whether they are unsigned.
struct position {
    IV iv;
    bool is_uv;
    bool negative() const { return !is_uv && iv < 0; }
    UV uv() const { return static_cast<UV>(iv); }
};

// Start and end of the selected text in characters of a string of curlen
// characters; false when the start lies outside the string.
bool S_substr_range(position pos1, bool have_len, position len, IV arybase, STRLEN curlen,
                    UV& start, UV& end) {
    if (pos1.is_uv || pos1.iv >= arybase) {
        const UV p = pos1.uv() - static_cast<UV>(arybase);
        if (arybase < 0 && p < pos1.uv()) return false;  // wrapped past the top
        pos1 = {static_cast<IV>(p), true};
    } else if (pos1.iv > 0) {
        return false;
    } else if (pos1.iv == 0) {
        pos1 = {static_cast<IV>(curlen), true};
    } else if (curlen) {
        const bool nonneg = curlen - 1 > ~pos1.uv();
        pos1 = {static_cast<IV>(pos1.uv() + curlen), nonneg};
    }
    if ((pos1.is_uv || pos1.iv > 0) && pos1.uv() > curlen) return false;

    position pos2;
    if (!have_len) {
        pos2 = {static_cast<IV>(curlen), true};
    } else if (len.negative()) {
        pos2 = {static_cast<IV>(curlen + len.uv()), curlen && curlen - 1 > ~len.uv()};
    } else if (pos1.negative()) {
        pos2 = {static_cast<IV>(pos1.uv() + len.uv()), len.uv() > static_cast<UV>(IV_MAX)};
    } else {
        const UV room = curlen - pos1.uv();
        pos2 = {static_cast<IV>(len.uv() > room ? curlen : pos1.uv() + len.uv()), true};
    }

    if (pos2.negative()) {
        if (pos1.negative()) return false;
        pos2 = {0, true};
    } else if (pos1.negative()) {
        pos1 = {0, true};
    }
    start = pos1.uv();
    end = pos2.uv();
    if (end < start) end = start;
    if (end > curlen) end = curlen;
    return true;
}

// A reused pad target may be the wrong kind of value for this use.
bool S_needs_fresh_result(SV* targ, bool lvalue) {
    if (SvTYPE(targ) == SVt_NULL) return false;
    if (SvTYPE(targ) == SVt_PVLV) return !lvalue || SvREFCNT(targ) > 1;
    return lvalue;
}

// Points an lvalue proxy of the given kind at its target.
void S_make_proxy(SV* ret, char kind, SV* target, STRLEN off, STRLEN len) {
    if (SvTYPE(ret) < SVt_PVLV) {
        Zarn_sv_upgrade(ret, SVt_PVLV);
        Zarn_sv_magic(ret, nullptr, kind, nullptr, 0);
    }
    LvTYPE(ret) = kind;
    if (LvTARG(ret) != target) {
        SV* old = LvTARG(ret);
        LvTARG(ret) = SvREFCNT_inc(target);
        SvREFCNT_dec(old);
    }
    SvLVBODY(ret)->xlv_targoff = off;
    SvLVBODY(ret)->xlv_targlen = len;
}

// Sets ret to the len bytes at p, which may lie in its own buffer: in place
// when its buffer has the room and it has nothing else to attend to.
void S_set_bytes(SV* ret, const char* p, STRLEN len) {
    if ((ZN_tainting && ZN_tainted) || len == ~STRLEN(0) || !string_room(ret, len + 1)) {
        Zarn_sv_setpvn(ret, p, len);
        return;
    }
    char* d = SvPVX(ret);
    std::memmove(d, p, len);
    d[len] = '\0';
    SvCUR(ret) = len;
    SvFLAGS(ret) = (SvFLAGS(ret) & ~(SVf_OK | SVf_IVisUV)) | SVf_POK | SVp_POK;
}

// Prepares the string of an lvalue substr for assignment through the proxy.
void S_substr_lvalue_target(SV* sv) {
    if (SvGMAGICAL(sv)) return;
    STRLEN n;
    if (SvROK(sv)) {
        Zarn_sv_pvn_force_flags(sv, &n, 0);
        Zarn_ck_warner(WARN_SUBSTR, "Attempt to use reference as lvalue in substr");
    } else if (isGV_with_GP(sv)) {
        Zarn_sv_pvn_force_flags(sv, &n, 0);
    } else if (SvOK(sv)) {
        string_only(sv, SvUTF8(sv));
    } else {
        Zarn_sv_setpvn(sv, "", 0);
    }
}

}  // namespace

extern "C" OP* Zarn_pp_substr(void) {
    OP* o = ZN_op;
    const bool lvalue = S_lvalue_use(o);
    const IV arybase = array_base();
    SV* targ = pad_target(o);
    S_untaint_target(targ);
    SvUTF8_off(targ);
    const unsigned num_args = o->op_private & 7;

    SV** sp = ZN_stack_sp;
    SV* repl_sv = nullptr;
    const char* repl = nullptr;
    STRLEN repl_len = 0;
    bool repl_is_utf8 = false;
    if (num_args > 3) {
        repl_sv = *sp--;
        repl = SvPV(repl_sv, repl_len);
        repl_is_utf8 = is_utf8_text(repl_sv) && repl_len;
        // Reading the length, the position or the string may run code that
        // moves or frees the replacement's bytes: they are copied first then.
        if (S_runs_code(sp[0]) || S_runs_code(sp[-1]) || S_runs_code(sp[-2]))
            repl = SvPVX(S_mortal_bytes(repl, repl_len, false));
    }
    position len{0, true};
    if (num_args > 2) {
        SV* len_sv = *sp--;
        len.iv = iv_of(len_sv);
        len.is_uv = SvIOK(len_sv) && SvIsUV(len_sv);
    }
    SV* pos_sv = *sp--;
    position pos1{iv_of(pos_sv), false};
    pos1.is_uv = SvIOK(pos_sv) && SvIsUV(pos_sv);
    SV* sv = *sp;
    ZN_stack_sp = sp - 1;

    bool repl_needs_upgrade = false;
    if (repl_sv) {
        if (repl_is_utf8 && !is_utf8_text(sv))
            Zarn_sv_utf8_upgrade_flags_grow(sv, SV_GMAGIC, 0);
        else if (is_utf8_text(sv) && !repl_is_utf8)
            repl_needs_upgrade = true;
    }

    STRLEN curlen;
    const char* tmps = SvPV(sv, curlen);
    bool in_chars = false;
    const bool counted_chars = is_utf8_text(sv) && !SvGMAGICAL(sv);
    if (is_utf8_text(sv)) {
        const STRLEN chars = SvGMAGICAL(sv) ? Zarn_utf8_length(reinterpret_cast<const U8*>(tmps),
                                                               reinterpret_cast<const U8*>(tmps) + curlen)
                                            : Zarn_sv_len_utf8(sv);
        if (chars != curlen) {
            in_chars = true;
            curlen = chars;
        }
    }

    UV start = 0, end = 0;
    if (!S_substr_range(pos1, num_args > 2, len, arybase, curlen, start, end)) {
        if (lvalue || repl_sv) Zarn_croak("substr outside of string");
        Zarn_ck_warner(WARN_SUBSTR, "substr outside of string");
        sp = ZN_stack_sp;
        *++sp = &ZN_sv_undef;
        ZN_stack_sp = sp;
        return o->next;
    }
    STRLEN byte_pos = start, byte_len = end - start;
    if (in_chars) byte_pos = Zarn_sv_pos_u2b_flags(sv, start, &byte_len, SV_CONST_RETURN);

    SV* ret = S_needs_fresh_result(targ, lvalue) ? Zarn_sv_newmortal() : targ;
    S_set_bytes(ret, tmps + byte_pos, byte_len);
    if (SvTYPE(ret) >= SVt_PVMG && SvMAGIC(ret)) Zarn_sv_unmagic(ret, ZARN_MAGIC_collxfrm);
    if (in_chars) SvUTF8_on(ret);

    if (repl_sv) {
        SV* copy = nullptr;
        if (repl_needs_upgrade || repl_sv == sv) {
            // A private copy: upgraded when needed, and never the buffer being edited.
            copy = Zarn_newSVpvn_flags(repl, repl_len, repl_is_utf8 ? SVf_UTF8 : 0);
            if (repl_needs_upgrade) Zarn_sv_utf8_upgrade_flags_grow(copy, 0, 0);
            repl = SvPVX(copy);
            repl_len = SvCUR(copy);
            repl_is_utf8 = SvUTF8(copy) && repl_len;
        }
        if (!SvOK(sv)) Zarn_sv_setpvn(sv, "", 0);
        Zarn_sv_insert_flags(sv, byte_pos, byte_len, repl, repl_len, 0);
        if (repl_is_utf8) SvUTF8_on(sv);
        if (counted_chars) {
            // The new length follows from the old: a loop editing the string
            // need not count it again.
            const U8* r = reinterpret_cast<const U8*>(repl);
            const STRLEN repl_chars = repl_is_utf8 ? Zarn_utf8_length(r, r + repl_len) : repl_len;
            Zarn_sv_utf8_length_known(sv, curlen - (end - start) + repl_chars);
        }
        SvREFCNT_dec(copy);
    } else if (lvalue) {
        S_substr_lvalue_target(sv);
        S_make_proxy(ret, ZARN_MAGIC_substr, sv, start, end - start);
    }
    sp = ZN_stack_sp;
    *++sp = ret;
    ZN_stack_sp = sp;
    return o->next;
}

// ---------------------------------------------------------------- vec

extern "C" OP* Zarn_pp_vec(void) {
    OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    const IV size = iv_of(sp[0]);
    const IV offset = iv_of(sp[-1]);
    SV* src = sp[-2];
    ZN_stack_sp = sp - 3;
    SV* targ = pad_target(o);
    S_untaint_target(targ);

    SV* ret = targ;
    if (S_lvalue_use(o)) {
        if (SvREFCNT(targ) > 1) ret = Zarn_sv_newmortal();
        S_make_proxy(ret, ZARN_MAGIC_vec, src, static_cast<STRLEN>(offset), static_cast<STRLEN>(size));
    }
    // The element reader takes 32-bit arguments: an offset beyond them lies
    // past the end of any string it can address, a size beyond them is no
    // size it accepts.
    UV value = 0;
    const bool size_fits = size >= I32_MIN && size <= I32_MAX;
    const I32 size32 = size_fits ? static_cast<I32>(size) : (size > 0 && (size & (size - 1)) == 0 ? 1 << 30 : 3);
    if (offset <= I32_MAX)
        value = Zarn_do_vecget(src, offset < 0 ? -1 : static_cast<I32>(offset), size32);
    else
        value = Zarn_do_vecget(src, -1, size32);  // still checks the size
    Zarn_sv_setuv(ret, value);
    sp = ZN_stack_sp;
    *++sp = ret;
    ZN_stack_sp = sp;
    return o->next;
}

// ---------------------------------------------------------------- index and rindex

namespace {

// A plain byte string of ASCII characters reads the same as UTF-8: a search
// for it in a UTF-8 string needs no upgraded copy.
bool S_same_as_utf8(SV* little, const char* p, STRLEN len, bool little_utf8) {
    if (little_utf8 || ZN_encoding || !SvPOK(little) || S_runs_code(little)) return false;
    for (const char* e = p + len; p < e; ++p)
        if (!UTF8_IS_INVARIANT(static_cast<U8>(*p))) return false;
    return true;
}

}  // namespace

extern "C" OP* Zarn_pp_index(void) {
    OP* o = ZN_op;
    const bool forward = OpTYPE(o) == OP_INDEX;
    const IV arybase = array_base();
    SV** sp = ZN_stack_sp;
    const bool have_pos = (o->op_private & 15) >= 3;
    IV offset = 0;
    if (have_pos) offset = static_cast<IV>(static_cast<UV>(iv_of(*sp--)) - static_cast<UV>(arybase));
    SV* little = *sp--;
    SV* big = *sp;
    ZN_stack_sp = sp - 1;
    SV* targ = pad_target(o);

    STRLEN biglen, llen;
    const char* big_p = SvPV(big, biglen);
    // Values whose magic or overloading could run again are read once: the
    // string is copied before the needle is read, which can run code.
    if (S_runs_code(big)) {
        big = S_mortal_bytes(big_p, biglen, SvUTF8(big));
        big_p = SvPVX(big);
    }
    const char* little_p = SvPV(little, llen);
    if (S_runs_code(little) && SvPOK(big)) {
        // That code may have given the string new bytes.
        big_p = SvPVX(big);
        biglen = SvCUR(big);
    }
    const bool big_utf8 = is_utf8_text(big);
    const bool little_utf8 = is_utf8_text(little);
    SV* temp = nullptr;
    IV retval = -1;

    if (big_utf8 != little_utf8 && !S_same_as_utf8(little, little_p, llen, little_utf8)) {
        if (little_utf8 && !ZN_encoding) {
            STRLEN l = llen;
            bool still_utf8 = true;
            U8* bytes = Zarn_bytes_from_utf8(reinterpret_cast<const U8*>(little_p), &l, &still_utf8);
            if (still_utf8) goto done;  // a character above 255 is in no byte string
            temp = Zarn_newSV(0);
            Zarn_sv_usepvn_flags(temp, reinterpret_cast<char*>(bytes), l, 0);
            little = temp;
            little_p = SvPVX(temp);
            llen = l;
        } else {
            temp = little_utf8 ? Zarn_newSVpvn(big_p, biglen) : Zarn_newSVpvn(little_p, llen);
            if (ZN_encoding)
                Zarn_sv_recode_to_utf8(temp, ZN_encoding);
            else
                Zarn_sv_utf8_upgrade_flags_grow(temp, 0, 0);
            if (little_utf8) {
                big = temp;
                big_p = SvPVX(temp);
                biglen = SvCUR(temp);
            } else {
                little = temp;
                little_p = SvPVX(temp);
                llen = SvCUR(temp);
            }
        }
    }
    if (S_runs_code(little) || (forward && !SvOK(little))) {
        little = S_mortal_bytes(little_p, llen, SvUTF8(little));
        little_p = SvPVX(little);
    }

    {
        const bool big_chars = is_utf8_text(big);
        if (!have_pos) {
            offset = forward ? 0 : static_cast<IV>(biglen);
        } else {
            if (big_chars && offset > 0)
                offset = static_cast<IV>(Zarn_sv_pos_u2b_flags(big, static_cast<STRLEN>(offset), nullptr,
                                                              SV_CONST_RETURN));
            if (!forward) offset += static_cast<IV>(llen);
        }
        if (offset < 0) offset = 0;
        if (offset > static_cast<IV>(biglen)) offset = static_cast<IV>(biglen);

        const char* found =
            forward ? Zarn_fbm_instr(reinterpret_cast<unsigned char*>(const_cast<char*>(big_p)) + offset,
                                     reinterpret_cast<unsigned char*>(const_cast<char*>(big_p)) + biglen,
                                     little, 0)
                    : Zarn_rninstr(big_p, big_p + offset, little_p, little_p + llen);
        if (found) {
            retval = found - big_p;
            if (retval > 0 && big_chars)
                retval = static_cast<IV>(Zarn_sv_pos_b2u_flags(big, static_cast<STRLEN>(retval), SV_CONST_RETURN));
        }
    }
done:
    SvREFCNT_dec(temp);
    store_iv(targ, retval + arybase);
    sp = ZN_stack_sp;
    *++sp = targ;
    ZN_stack_sp = sp;
    return o->next;
}
