// Bit, shift, logical-not and repetition operators.
//
// & | ^ and ~ work on numbers when an operand has ever been used as a
// number, else byte by byte on the strings; private bit 0x01 (integer hint
// at compile time) makes the numbers signed.
#include <cmath>
#include <cstring>

#include "ops/pp.h"
#include "base/util.h"
#include "value/utf8.h"
#include "vm/context.h"

using namespace ppb;

namespace {

constexpr U8 OPpBIT_INTEGER = 0x01;
// The string routines run only when neither operand has one of these flags, so a single numeric
// operand is enough to select the numeric path.
constexpr U32 NUMERIC_FORM = SVp_IOK | SVp_NOK;

bool S_signed_bits(const OP* o) { return (o->op_private & OPpBIT_INTEGER) != 0; }

// Integer reads without a second get-magic.
IV S_iv_nomg(SV* sv) { return SvIOK(sv) ? SvIVX(sv) : Zarn_sv_2iv_flags(sv, 0); }
UV S_uv_nomg(SV* sv) { return SvIOK(sv) ? SvUVX(sv) : Zarn_sv_2uv_flags(sv, 0); }

// binary_target may hand back the left operand itself, so both the count and the left value are
// read before the result is stored. A true return from amagic_binary means the operation is
// already done and only the next op is left to run.
OP* S_shift(int slot, bool left_shift) {
    if (amagic_binary(slot, true)) return ZN_op->next;
    OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    SV* left = sp[-1];
    SV* targ = binary_target(o, left);
    // Masking keeps the count in 0..63, because shifting a 64-bit value by 64 or more is undefined
    // in C++. A count of 65 shifts by 1, and -1 shifts by 63.
    const unsigned count = static_cast<unsigned>(iv_of(sp[0])) & 63;  // the count modulo 64
    if (S_signed_bits(o)) {
        const IV v = iv_of(left);
        // The left shift goes through UV so that a negative value is shifted as a bit pattern. The
        // right shift stays on IV and keeps the sign: -8 >> 1 gives -4.
        store_iv(targ, left_shift ? static_cast<IV>(static_cast<UV>(v) << count) : v >> count);
    } else {
        const UV v = uv_of(left);
        store_uv(targ, left_shift ? v << count : v >> count);
    }
    return binary_result(o, targ);
}

// Get-magic runs here, once for each operand, and the later reads use the _nomg helpers so that it
// does not run again. The flag test has to come after it, since magic can change what form a value
// has.
OP* S_bitwise(int slot, unsigned optype) {
    if (amagic_binary(slot, true)) return ZN_op->next;
    OP* o = ZN_op;
    SV** sp = ZN_stack_sp;
    SV* left = sp[-1];
    SV* right = sp[0];
    SV* targ = binary_target(o, left);
    SvGETMAGIC(left);
    SvGETMAGIC(right);

    if (!((SvFLAGS(left) | SvFLAGS(right)) & NUMERIC_FORM)) {
        Zarn_do_vop(static_cast<I32>(optype), targ, left, right);
        SvSETMAGIC(targ);
        return binary_result(o, targ);
    }
    // | and ^ take an undefined left of |= and ^= as 0 without reading it.
    const bool useleft = optype == OP_BIT_AND || left_is_read(o, left);
    // Works on bit patterns only. For 6 and 3 it gives 2 for &, 7 for | and 5 for ^. The signed
    // branch can share it because casting IV to UV and back keeps the bits.
    auto apply = [optype](UV l, UV r) -> UV {
        return optype == OP_BIT_AND ? (l & r) : optype == OP_BIT_OR ? (l | r) : (l ^ r);
    };
    if (S_signed_bits(o)) {
        const IV l = useleft ? S_iv_nomg(left) : 0;
        const IV r = S_iv_nomg(right);
        store_iv(targ, static_cast<IV>(apply(static_cast<UV>(l), static_cast<UV>(r))));
    } else {
        const UV l = useleft ? S_uv_nomg(left) : 0;
        const UV r = S_uv_nomg(right);
        store_uv(targ, apply(l, r));
    }
    return binary_result(o, targ);
}

// Complement of every byte, whole words once the pointer is aligned.
void S_complement_bytes(U8* s, STRLEN len) {
    // Steps byte by byte to an 8-byte boundary: an address ending in 5 takes three steps. Testing
    // len first keeps a short string from being overrun.
    while (len && (reinterpret_cast<uintptr_t>(s) & 7)) {
        *s = static_cast<U8>(~*s);
        ++s, --len;
    }
    for (; len >= 8; s += 8, len -= 8) {
        U64 w;
        // memcpy moves the word without breaking the aliasing rules that a cast to U64* would.
        std::memcpy(&w, s, 8);
        w = ~w;
        std::memcpy(s, &w, 8);
    }
    // At most seven bytes are left here.
    for (; len; ++s, --len) *s = static_cast<U8>(~*s);
}

// One character of a UTF-8 string, decoded with any value accepted; a
// malformation still advances by one byte.
UV S_next_char(const U8*& s, const U8* send) {
    STRLEN l = 0;
    const UV c = Zarn_utf8n_to_uvuni(s, static_cast<STRLEN>(send - s), &l, UTF8_ACCEPT_ANY_VALUE);
    // The step is at least 1 and never passes send, so loops over this function always end. A
    // length of 0, the bad-length marker or a length beyond the buffer all count as one byte.
    s += (l == 0 || l == UTF8_BAD_LENGTH || l > static_cast<STRLEN>(send - s)) ? 1 : l;
    return c;
}

// Character-wise complement of a UTF-8 target.
void S_complement_utf8(SV* targ, const U8* s, STRLEN len) {
    const U8* const send = s + len;
    // The first pass only measures: total is the UTF-8 size of the complemented characters, chars
    // is their number, and wide records whether some source character is above 0xFF.
    STRLEN chars = 0, total = 0;
    bool wide = false;
    for (const U8* p = s; p < send; ++chars) {
        const UV c = S_next_char(p, send);
        total += UNISKIP(~c);
        if (c > 0xFF) wide = true;
    }
    if (wide) {
        // The result is built in a new buffer because s points into targ's own string, which must
        // stay readable until the second pass ends. targ then takes over the new buffer, and s
        // must not be used after that.
        U8* buf = static_cast<U8*>(Zarn_safesysmalloc(total + 1));
        U8* d = buf;
        // Decodes exactly as the measuring pass did, so the output fits in total bytes.
        for (const U8* p = s; p < send;) d = Zarn_uvchr_to_utf8_flags(d, ~S_next_char(p, send), 15);
        *d = '\0';
        Zarn_sv_usepvn_flags(targ, reinterpret_cast<char*>(buf), static_cast<STRLEN>(d - buf),
                             SV_HAS_TRAILING_NUL);
        SvUTF8_on(targ);
    } else {
        // With no character above 0xFF the result is a byte string, one byte for each character.
        // Only the low byte of the complement is kept: 0x41 becomes 0xBE.
        U8* buf = static_cast<U8*>(Zarn_safesysmalloc(chars + 1));
        U8* d = buf;
        for (const U8* p = s; p < send;) *d++ = static_cast<U8>(~S_next_char(p, send));
        *d = '\0';
        Zarn_sv_usepvn_flags(targ, reinterpret_cast<char*>(buf), chars, SV_HAS_TRAILING_NUL);
        SvUTF8_off(targ);
    }
}

}  // namespace

extern "C" OP* Zarn_pp_left_shift(void) { return S_shift(AMG_LSHIFT, true); }
extern "C" OP* Zarn_pp_right_shift(void) { return S_shift(AMG_RSHIFT, false); }

extern "C" OP* Zarn_pp_bit_and(void) { return S_bitwise(AMG_BAND, OP_BIT_AND); }

extern "C" OP* Zarn_pp_bit_or(void) {
    // This one function serves both | and ^, so the op type decides which overload slot and which
    // operation are used.
    const bool xor_op = OpTYPE(ZN_op) == OP_BIT_XOR;
    return S_bitwise(xor_op ? AMG_BXOR : AMG_BOR, xor_op ? OP_BIT_XOR : OP_BIT_OR);
}

// The numeric path stores a new number in the pad target. The string path copies the operand there
// first and flips the copy in place, so the operand keeps its value.
extern "C" OP* Zarn_pp_complement(void) {
    if (amagic_unary(AMG_COMPL, true)) return ZN_op->next;
    OP* o = ZN_op;
    SV* sv = *ZN_stack_sp;
    SV* targ = pad_target(o);
    SvGETMAGIC(sv);
    if (SvFLAGS(sv) & NUMERIC_FORM) {
        // The same bits read differently by mode: ~5 is -6 when signed and 18446744073709551610
        // when unsigned.
        if (S_signed_bits(o))
            store_iv(targ, ~S_iv_nomg(sv));
        else
            store_uv(targ, ~S_uv_nomg(sv));
        return unary_result(o, targ);
    }
    STRLEN len;
    (void)SvPV_flags(sv, len, SV_CONST_RETURN);  // the uninitialized warning, if any
    Zarn_sv_setsv_flags(targ, sv, COPY_NOMAGIC);
    // Gives targ a string buffer that may be written to, and sets len to the length of the copy,
    // which the complement below relies on.
    U8* s = reinterpret_cast<U8*>(Zarn_sv_pvn_force_flags(targ, &len, SV_GMAGIC));
    if (SvUTF8(targ))
        S_complement_utf8(targ, s, len);
    else
        S_complement_bytes(s, len);
    SvSETMAGIC(targ);
    return unary_result(o, targ);
}

// ---------------------------------------------------------------- !

extern "C" OP* Zarn_pp_not(void) {
    if (amagic_unary(AMG_NOT, false)) return ZN_op->next;
    OP* o = ZN_op;
    // Pushes one of the two shared constants, so no target is needed.
    return unary_result(o, SvTRUE(*ZN_stack_sp) ? &ZN_sv_no : &ZN_sv_yes);
}

// ---------------------------------------------------------------- x

namespace {

// Writes copies - 1 further copies of the len bytes at block right after it.
void S_repeat_block(char* block, size_t len, size_t copies) {
    // Besides saving work, the len test keeps the doubling loop from running forever, as a prefix
    // of 0 bytes never grows. The caller must have made room for len * copies bytes and checked
    // that the product does not overflow.
    if (copies <= 1 || len == 0) return;
    if (len == 1) {
        std::memset(block + 1, *block, copies - 1);
        return;
    }
    const size_t total = len * copies;
    size_t done = len;
    // For 3 bytes and 5 copies, done goes 3, 6, 12 of 15, and the last memcpy adds the other 3.
    // Source and destination never overlap, because each copy starts where the written prefix
    // ends. Comparing with total - done avoids overflow in done * 2.
    while (done <= total - done) {  // double the written prefix while it fits
        std::memcpy(block + done, block, done);
        done *= 2;
    }
    std::memcpy(block + done, block, total - done);
}

// The repeat count, a signed 64-bit number (get-magic has run).
IV S_repeat_count(SV* sv) {
    if (SvIOKp(sv)) {
        // Unsigned values too large for IV are clamped, not wrapped to a negative count.
        if (SvIsUV(sv)) return SvUVX(sv) > static_cast<UV>(IV_MAX) ? IV_MAX : static_cast<IV>(SvUVX(sv));
        return SvIVX(sv) < 0 ? 0 : SvIVX(sv);
    }
    if (SvNOKp(sv)) {
        const NV n = SvNVX(sv);
        if (n < 0.0) return 0;
        // The constant is 2^63, the first value that does not fit in IV. Converting it or a NaN
        // would be undefined, so both are caught before the cast. Smaller values are truncated:
        // 3.9 gives 3.
        if (std::isnan(n) || n >= 9223372036854775808.0) return IV_MAX;
        return static_cast<IV>(n);
    }
    // Get-magic has already run: a second fetch would call a tied FETCH twice.
    return Zarn_sv_2iv_flags(sv, 0);
}

// Repeats the items above the mark on the stack itself. A count of 1 leaves them as they are, and
// a count of 0 or less removes them.
OP* S_repeat_list(OP* o, IV count) {
    SV** sp = ZN_stack_sp;
    const I32 mark = pop_mark();
    SV** base = ZN_stack_base + mark;
    const I32 items = static_cast<I32>(sp - base);
    if (count > 1) {
        // The argument stack is indexed by 32-bit marks: refuse before multiplying.
        if (items > 0 && count > static_cast<IV>(I32_MAX / items))
            Zarn_croak("Out of memory during list extend");
        const SSize_t total = static_cast<SSize_t>(items) * count;
        // Extending can move the stack, so base is worked out again from the mark, which is an
        // index and stays right. Three items repeated 4 times make a total of 12 and ask for 9
        // more slots.
        sp = stack_extend(sp, total - items);
        base = ZN_stack_base + mark;
        // The copies are pointers to the same SVs. Left marked as temporaries, they could be
        // reused by an operator that changes such values in place, and the change would show in
        // every copy.
        for (I32 i = 1; i <= items; ++i) SvFLAG_off(base[i], SVs_TEMP);
        S_repeat_block(reinterpret_cast<char*>(base + 1), static_cast<size_t>(items) * sizeof(SV*),
                       static_cast<size_t>(count));
        sp = base + total;
    } else if (count <= 0) {
        sp = base;
    }
    ZN_stack_sp = sp;
    return o->next;
}

OP* S_repeat_string(OP* o, IV count) {
    SV** sp = ZN_stack_sp;
    SV* tmpstr = *sp--;
    ZN_stack_sp = sp;
    // In the assignment form the operand is its own target, so the setsv below is skipped and the
    // string grows in place.
    SV* targ = (o->flags & OPf_STACKED) ? tmpstr : pad_target(o);
    if (tmpstr != targ) Zarn_sv_setsv_flags(targ, tmpstr, COPY_ORDINARY);
    STRLEN len;
    Zarn_sv_pvn_force_flags(targ, &len, SV_GMAGIC);
    // Saved now because string_only below is told which kind of string to leave.
    const bool utf8 = is_utf8_text(targ);
    if (count != 1) {
        // A count converted from a string can still be negative here, so the test is for less than
        // 1 and not for 0.
        if (count < 1) {
            SvCUR(targ) = 0;
        } else {
            const size_t n = static_cast<size_t>(count);
            // Makes sure len * n + 1 fits in size_t. The division form cannot overflow itself.
            if (len && len > (SIZE_MAX - 1) / n) Zarn_croak("Out of memory during string extend");
            char* buf = Zarn_sv_grow(targ, len * n + 1);
            S_repeat_block(buf, len, n);
            SvCUR(targ) = len * n;
        }
        *SvEND(targ) = '\0';
    }
    string_only(targ, utf8);
    sp = ZN_stack_sp;
    if (o->op_private & OPpREPEAT_DOLIST) sp = ZN_stack_base + pop_mark();  // keep only the last item
    SvSETMAGIC(targ);
    *++sp = targ;
    ZN_stack_sp = sp;
    return o->next;
}

}  // namespace

extern "C" OP* Zarn_pp_repeat(void) {
    if (amagic_binary(AMG_REPEAT, true)) return ZN_op->next;
    OP* o = ZN_op;
    // Pops the count first, so both helpers find the value or list to repeat on top of the stack.
    SV* countsv = *ZN_stack_sp--;
    SvGETMAGIC(countsv);
    const IV count = S_repeat_count(countsv);
    const I32 gimme = OpWANT(o) ? OpWANT(o) : Zarn_dowantarray();
    // List repetition needs both list context and the op's list flag. With the flag but another
    // context, S_repeat_string removes the mark.
    if (gimme == G_ARRAY && (o->op_private & OPpREPEAT_DOLIST)) return S_repeat_list(o, count);
    return S_repeat_string(o, count);
}
