// Fused run functions for assignments into elements of one array: a slice
// of it assigned from a slice of itself (a swap, a shift, a reversal), and
// a plain number stored into an existing element.  Each is chosen by the
// peephole optimiser for the exact run of ops it replaces and does at once
// what those ops would do; anything the shortcut does not serve runs the
// ops one by one from the first of them.
#include <algorithm>

#include "value/av.h"
#include "value/gv.h"
#include "ops/pp.h"
#include "compile/op.h"
#include "vm/run.h"
#include "value/sv.h"
#include "value/sv_fast.h"

namespace {

inline OP* first_kid(const OP* o) { return static_cast<const UNOP*>(o)->first; }

// The array of a slice: a lexical, or the array of a glob (none yet gives
// null).
AV* slice_array(const OP* slice) {
    const OP* array_op = static_cast<const LISTOP*>(slice)->last;
    if (OpTYPE(array_op) == OP_PADAV) return ZN_curpad[array_op->targ];
    GV* gv = static_cast<const SVOP*>(first_kid(array_op))->sv;
    return isGV_with_GP(gv) ? GvAV(gv) : nullptr;
}

// A plain signed integer without get-magic: its value is the subscript.
inline bool plain_subscript(SV* sv) {
    return (SvFLAGS(sv) & (SVf_IOK | SVf_IVisUV | SVs_GMG | SVf_ROK)) == SVf_IOK;
}

// The subscripts of a slice as written: two (`@a[A, B]`) or the ends of a
// range (`@a[A .. B]`).
struct Subscripts {
    bool range;
    IV a;
    IV b;
};

// Reads the subscripts of a slice whose subscripts are constants or lexical
// reads; false when one needs converting.
[[gnu::always_inline]] inline bool read_subscripts(const OP* slice, Subscripts& out) {
    const OP* after_mark = first_kid(slice)->next;  // the range, or the mark of the list
    out.range = OpTYPE(after_mark) == OP_RANGE;
    const OP* first = out.range ? first_kid(after_mark) : after_mark->next;
    SV* a = pp_constant_or_lexical(first);
    SV* b = pp_constant_or_lexical(first->sibling);
    if (!plain_subscript(a) || !plain_subscript(b)) return false;
    out.a = SvIVX(a);
    out.b = SvIVX(b);
    return true;
}

// The element of a plain array at an index (a negative one counting from
// the end): its slot's content, null when it lies outside.
inline SV* element_at(AV* av, IV index) {
    const IV fill = AvFILLp(av);
    if (index < 0) index += fill + 1;
    return index >= 0 && index <= fill ? AvARRAY(av)[index] : nullptr;
}

// The elements a slice names into out: the count, or -1 when one of them
// does not exist or there are too many.
SSize_t slice_elements(AV* av, const Subscripts& at, SV** out) {
    if (!at.range) {
        out[0] = element_at(av, at.a);
        out[1] = element_at(av, at.b);
        return out[0] && out[1] ? 2 : -1;
    }
    const IV lo = at.a;
    const IV hi = at.b;
    if (hi < lo) return 0;
    if (static_cast<UV>(hi) - static_cast<UV>(lo) >= static_cast<UV>(PP_PLAIN_NUMBERS_MOST)) return -1;
    const IV fill = AvFILLp(av);
    if (hi > fill || lo < -(fill + 1)) return -1;
    SV** elements = AvARRAY(av);
    for (IV i = lo; i <= hi; ++i)
        if (!(*out++ = elements[i < 0 ? i + fill + 1 : i])) return -1;
    return hi - lo + 1;
}

// The left side names the elements of the right side in reverse order:
// a swap of two, or a reversal of a range in place.
bool mirrors(const Subscripts& left, const Subscripts& right, bool reversed) {
    if (left.range != right.range) return false;
    if (left.range) return reversed && left.a == right.a && left.b == right.b;
    return reversed ? left.a == right.a && left.b == right.b : left.a == right.b && left.b == right.a;
}

// A body-less signed or unsigned integer that is neither read-only nor
// magical (the element of an array, or the undefined value, are none):
// it is copied, and takes a copy, as its value alone.  (A body-less value
// takes an integer in place when nothing blocks it: one test of the flags.)
inline bool plain_integer_element(SV* sv) {
    constexpr U32 looked_at = SVTYPEMASK | SVf_IOK | SV_CHECK_THINKFIRST_MASK | SVs_MAGIC_MASK | SVf_OOK;
    return (SvFLAGS(sv) & looked_at) == (SVt_IV | SVf_IOK);
}

// Sets a plain integer element to an integer (its unsigned flag given) as
// the general copy of a plain integer sets its target.
inline void set_integer(SV* target, IV iv, U32 unsigned_flag) {
    SvIVX(target) = iv;
    SvFLAGS(target) = (SvFLAGS(target) & ~(SVf_OK | SVf_IVisUV | SVf_UTF8)) | SVf_IOK | SVp_IOK | unsigned_flag;
}

// The integers of a list assignment, read before any target is set.
struct Integers {
    IV iv[PP_PLAIN_NUMBERS_MOST];
    U32 unsigned_flag[PP_PLAIN_NUMBERS_MOST];

    void read(SSize_t k, SV* value) {
        iv[k] = SvIVX(value);
        unsigned_flag[k] = SvFLAGS(value) & SVf_IVisUV;
    }
    void write(SSize_t k, SV* target) const { set_integer(target, iv[k], unsigned_flag[k]); }
};

// The n slots of an array that owns its elements, from the first, take the
// values of their mirrors in place, when every element is a plain integer
// that nothing else holds: no value is then in two slots, so swapping the
// pairs from both ends gives what reading every value first gives.  False,
// with nothing changed, for anything else.
bool reverse_integers_in_place(SV** slots, SSize_t n) {
    for (SSize_t k = 0; k < n; ++k) {
        SV* sv = slots[k];
        if (!sv || !plain_integer_element(sv) || SvREFCNT(sv) != 1) return false;
    }
    SSize_t i = 0;
    SSize_t j = n - 1;
    for (; i < j; ++i, --j) {
        SV* low = slots[i];
        SV* high = slots[j];
        const IV low_iv = SvIVX(low);
        const U32 low_unsigned = SvFLAGS(low) & SVf_IVisUV;
        set_integer(low, SvIVX(high), SvFLAGS(high) & SVf_IVisUV);
        set_integer(high, low_iv, low_unsigned);
    }
    if (i == j) set_integer(slots[i], SvIVX(slots[i]), SvFLAGS(slots[i]) & SVf_IVisUV);
    ZN_tainted = false;
    return true;
}

// Two elements (or one, named twice) trade their values in place when
// both are plain integers that nothing else holds: what the general
// reversal above does for a pair, without its loops.
inline bool swap_integers_in_place(SV* low, SV* high) {
    if (!low || !high || !plain_integer_element(low) || !plain_integer_element(high) || SvREFCNT(low) != 1 ||
        SvREFCNT(high) != 1)
        return false;
    const IV low_iv = SvIVX(low);
    const U32 low_unsigned = SvFLAGS(low) & SVf_IVisUV;
    set_integer(low, SvIVX(high), SvFLAGS(high) & SVf_IVisUV);
    set_integer(high, low_iv, low_unsigned);
    ZN_tainted = false;
    return true;
}

// A reversal or swap of elements of an array that owns them, done in place
// (above) when the elements named are present and qualify; false for
// anything else.
bool mirror_in_place(AV* av, const Subscripts& at) {
    if (!AvREAL(av)) return false;
    if (!at.range) return swap_integers_in_place(element_at(av, at.a), element_at(av, at.b));
    const IV fill = AvFILLp(av);
    SV** elements = AvARRAY(av);
    IV lo = at.a;
    IV hi = at.b;
    if (lo < 0 && hi < 0) {
        lo += fill + 1;
        hi += fill + 1;
    }
    if (lo < 0 || hi < lo || hi > fill) return false;
    return reverse_integers_in_place(elements + lo, hi - lo + 1);
}

// Each of the n elements takes the value its mirror had, when every one is
// a plain integer; false, with nothing changed, for anything else.
bool mirror_plain_integers(SV** elements, SSize_t n) {
    for (SSize_t k = 0; k < n; ++k)
        if (!plain_integer_element(elements[k])) return false;
    Integers values;
    for (SSize_t k = 0; k < n; ++k) values.read(k, elements[n - 1 - k]);
    for (SSize_t k = 0; k < n; ++k) values.write(k, elements[k]);
    ZN_tainted = false;
    return true;
}

// The list assignment of n plain integers to as many plain integers; false,
// with nothing changed, for anything else.
bool assign_plain_integers(SV** targets, SV** items, SSize_t n) {
    for (SSize_t k = 0; k < n; ++k)
        if (!plain_integer_element(items[k]) || !plain_integer_element(targets[k])) return false;
    Integers values;
    for (SSize_t k = 0; k < n; ++k) values.read(k, items[k]);
    for (SSize_t k = 0; k < n; ++k) values.write(k, targets[k]);
    ZN_tainted = false;
    return true;
}

// The elements of the left slice take the values of the right one's (in
// reverse order when reversed), all read first, when both name the same
// number of existing elements holding plain numbers that take them
// plainly; false, with nothing changed, for anything else.
bool assign_elements(AV* av, const Subscripts& left, const Subscripts& right, bool reversed) {
    SV* items[PP_PLAIN_NUMBERS_MOST];
    const SSize_t n = slice_elements(av, right, items);
    if (n <= 0) return n == 0 && slice_elements(av, left, items) == 0;
    if (mirrors(left, right, reversed) && mirror_plain_integers(items, n)) return true;
    SV* targets[PP_PLAIN_NUMBERS_MOST];
    if (slice_elements(av, left, targets) != n) return false;
    if (reversed) std::reverse(items, items + n);
    return assign_plain_integers(targets, items, n) ||
           pp_assign_plain_numbers(targets, targets + n - 1, items, items + n - 1);
}

// The two subscripts of a slice written `@a[A, B]`: false for a range or
// a subscript that needs converting.
inline bool read_pair(const OP* slice, IV& a, IV& b) {
    const OP* mark = first_kid(slice)->next;
    if (OpTYPE(mark) == OP_RANGE) return false;
    SV* first = pp_constant_or_lexical(mark->next);
    SV* second = pp_constant_or_lexical(mark->next->sibling);
    if (!plain_subscript(first) || !plain_subscript(second)) return false;
    a = SvIVX(first);
    b = SvIVX(second);
    return true;
}

// The swap `@a[A, B] = @a[B, A]` (the commonest of these assignments) of
// two present plain integers that nothing else holds, done in place as the
// general paths below would do it: the op after the assignment, or null
// for anything else, which those paths then take as they find it.
inline const OP* swapped_pair(const OP* right_mark) {
    const OP* right_slice = right_mark->sibling;
    if (OpTYPE(right_slice) == OP_REVERSE) return nullptr;
    const OP* left_slice = right_slice->next->sibling;
    IV a, b, c, d;
    if (!read_pair(right_slice, a, b) || !read_pair(left_slice, c, d) || a != d || b != c) return nullptr;
    AV* av = slice_array(left_slice);
    if (!av || (SvFLAGS(av) & (SVTYPEMASK | SVs_MAGIC_MASK)) != SVt_PVAV || !AvREAL(av)) return nullptr;
    if (!swap_integers_in_place(element_at(av, a), element_at(av, b))) return nullptr;
    return left_slice->next->next;
}

}  // namespace

// `@a[...] = @a[...]` and `@a[...] = reverse @a[...]` in void context, each
// slice of two plain subscripts or of a range with plain ends, chosen by
// the optimiser for the right side's mark when the ops of both sides follow
// it each on its own run function.  Existing elements of a plain array
// that hold plain numbers and take them plainly are assigned at once, every
// value read before the first element is set, as the list assignment does
// it.  Anything else (an element to create, $[, magic, strings, taint
// checks, a run traced by -D) takes the ops one by one from the mark on.
extern "C" OP* Zarn_pp_slice_assign_within_array(void) {
    const OP* right_mark = ZN_op;
    if (ZN_debug || ZN_tainting || (ZN_curcop && (ZN_curcop->hints & HINT_ARYBASE))) return Zarn_pp_pushmark();
    if (const OP* after = swapped_pair(right_mark)) return const_cast<OP*>(after);
    const OP* source = right_mark->sibling;
    const bool reversed = OpTYPE(source) == OP_REVERSE;
    const OP* right_slice = reversed ? first_kid(source)->sibling : source;
    const OP* left_slice = source->next->sibling;
    AV* av = slice_array(left_slice);
    if (!av || (SvFLAGS(av) & (SVTYPEMASK | SVs_MAGIC_MASK)) != SVt_PVAV) return Zarn_pp_pushmark();
    Subscripts left;
    Subscripts right;
    if (!read_subscripts(right_slice, right) || !read_subscripts(left_slice, left)) return Zarn_pp_pushmark();
    if (!(mirrors(left, right, reversed) && mirror_in_place(av, right)) && !assign_elements(av, left, right, reversed))
        return Zarn_pp_pushmark();
    return left_slice->next->next;
}

// `@a[$i, $j] = @a[$j, $i]`, chosen by the optimiser for the right side's
// mark in place of the run function above when the array is a lexical and
// the left slice names the right one's two lexical subscripts crossed:
// two present plain integers that nothing else holds trade their values
// here, read straight from the pad.  Anything else takes the run function
// above, which finds the same shape again and serves the rest.
extern "C" OP* Zarn_pp_lexical_pair_swap(void) {
    const OP* right_mark = ZN_op;
    if (ZN_debug || ZN_tainting || (ZN_curcop && (ZN_curcop->hints & HINT_ARYBASE)))
        return Zarn_pp_slice_assign_within_array();
    const OP* right_slice = right_mark->sibling;
    const OP* first = first_kid(right_slice)->next->next;  // past the marks of the slice and of its list
    SV* a = ZN_curpad[first->targ];
    SV* b = ZN_curpad[first->sibling->targ];
    AV* av = ZN_curpad[static_cast<const LISTOP*>(right_slice)->last->targ];
    if (!plain_subscript(a) || !plain_subscript(b) || (SvFLAGS(av) & (SVTYPEMASK | SVs_MAGIC_MASK)) != SVt_PVAV ||
        !AvREAL(av) || !swap_integers_in_place(element_at(av, SvIVX(a)), element_at(av, SvIVX(b))))
        return Zarn_pp_slice_assign_within_array();
    const OP* left_slice = right_slice->next->sibling;
    return left_slice->next->next;
}

namespace {

// Stores a plain number into an element as the scalar assignment would
// (an element that is the value itself is left alone); false, with nothing
// changed, for anything that needs the general copy.
inline bool store_plain_number(SV* element, SV* value) {
    return element == value || sv_copy_plain_number(element, value);
}

}  // namespace

// `$a[I] = VALUE`, chosen by the optimiser for the element op when the
// scalar assignment follows it: a plain number stored into an existing
// element of a plain array is done at once, the element left as the
// assignment's result.  Anything else (and taint checks, a run traced by
// -D) takes the element op and the assignment one by one.
extern "C" OP* Zarn_pp_aelem_store(void) {
    const OP* aelem_op = ZN_op;
    SV** sp = ZN_stack_sp;
    if (ZN_debug || ZN_tainting) return Zarn_pp_aelem();
    SV* element = pp_present_plain_element(aelem_op, sp[-1], sp[0]);
    if (!element || !store_plain_number(element, sp[-2])) return Zarn_pp_aelem();
    sp[-2] = element;
    ZN_stack_sp = sp - 2;
    return aelem_op->next->next;
}

// `$a[$i] = VALUE` of a lexical array at a lexical subscript, chosen by the
// optimiser for the array's push when the subscript's push, the element op
// and the assignment follow it each on its own run function: as above,
// with the subscript read in place.  Anything else takes the ops one by
// one from the array's push on (which still finds the element at once).
extern "C" OP* Zarn_pp_padav_padsv_aelem_store(void) {
    const OP* array_op = ZN_op;
    const OP* index_op = array_op->next;
    const OP* aelem_op = index_op->next;
    SV** sp = ZN_stack_sp;
    if (ZN_debug || ZN_tainting) return Zarn_pp_padav_padsv_aelem();
    SV* element = pp_present_plain_element(aelem_op, ZN_curpad[array_op->targ], ZN_curpad[index_op->targ]);
    if (!element || !store_plain_number(element, *sp)) return Zarn_pp_padav_padsv_aelem();
    *sp = element;
    return aelem_op->next->next;
}
