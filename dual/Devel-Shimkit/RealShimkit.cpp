// Devel::Shimkit: native subs that each call one piece of the exported
// interface (string access, formatting, values and magic, the argument
// stack, calls, symbol tables) with fixed inputs or the caller's arguments,
// and return what a script can compare with a known answer.
//
// This is the main unit: the boot function and every sub.  module2.cpp and
// module3.cpp hold the functions that show the interface is the same in
// every unit of one module.
#include <cfloat>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <source_location>

#include "zarn.h"
#include "xsub.h"
#include "shimkit.h"

namespace {

constexpr char MODULE_FILE[] = "RealShimkit.cpp";
constexpr char MODULE_VERSION[] = "3.19";
constexpr char PACKAGE[] = "Devel::Shimkit";
constexpr char TEST_WORD[] = "qiv";
// The ckWARN test passes this value both to the check and to the warning, so the category asked
// about is the one that is emitted.
constexpr U32 WARN_CATEGORY = 12;
// These two are indexes into ZN_ppaddr, used by run_function_test. They have to agree with the op
// numbering of the interpreter in use, or the function of another op would run.
constexpr int OPTYPE_UC = 123;
constexpr int OPTYPE_LC = 124;

// The module context: one counter, 42 after boot.
I32 my_cxt = 0;

// Absorbs parser-field accesses made while nothing is being compiled.
parser_state DSHK_dummy_ZN_parser;

// One access to a field of the current parser record, or silently of the
// stand-in when no parser is active.
template <class T>
T& parser_field(T parser_state::*field) {
    parser_state* parser = ZN_parser;
    return parser ? parser->*field : DSHK_dummy_ZN_parser.*field;
}

// ---------------------------------------------------------------- frame

const char* arg_string(SV* sv) {
    // The length is dropped here, so a caller that treats the result as a C string stops at the
    // first NUL byte. Subs that must keep embedded NULs fetch the string with its length
    // themselves.
    STRLEN len = 0;
    return SvPV(sv, len);
}

// The single-result forms: the calling op's target, or a new mortal.
void return_string(const XsArgs& args, const char* text) {
    // A null text becomes undef rather than an empty string, which is how hash_name and the Cop
    // subs report that there is no name. Set-magic runs after the value is stored, so that it sees
    // the new value.
    SV* target = xs_target();
    if (text) Zarn_sv_setpv(target, text);
    else Zarn_sv_setsv_flags(target, &ZN_sv_undef, 0);
    SvSETMAGIC(target);
    xs_return_one(args, target);
}

// Hands the caller's reference to the interpreter's temporaries and returns the same pointer, so
// it can wrap a constructor call directly. It must be applied once per owned reference; a value
// created with SVs_TEMP is already mortal and must not pass through here.
SV* mortal(SV* sv) { return Zarn_sv_2mortal(sv); }
SV* mortal_iv(IV value) { return mortal(Zarn_newSViv(value)); }
// A length of 0 asks for the length of the C string, so the text is copied up to its first NUL.
SV* mortal_pv(const char* text) { return mortal(Zarn_newSVpv(text, 0)); }

// The comparison ends at the first NUL, so a value of "qiv", a NUL and more bytes also counts as
// the test word. Null is accepted and compares unequal.
bool is_test_word(const char* p) { return p && std::strcmp(p, TEST_WORD) == 0; }

// The referent of a hash reference, or a croak.
HV* hash_argument(SV* sv) {
    // SvROK is tested first because SvRV means something only for a reference. Just the type of
    // the referent is examined, so a blessed hash passes too.
    if (!SvROK(sv) || SvTYPE(SvRV(sv)) != SVt_PVHV) Zarn_croak("hv is not a hash reference");
    return reinterpret_cast<HV*>(SvRV(sv));
}

// ---------------------------------------------------------------- units

void XS_Devel__Shimkit_call_newCONSTSUB_1(CV*) {
    // The three call_newCONSTSUB subs are thin wrappers: each runs the C function of one unit and
    // returns an empty list, and the script then looks for the constant sub that was created.
    const XsArgs args = xs_begin();
    call_newCONSTSUB_1();
    xs_return_empty(args);
}

void XS_Devel__Shimkit_call_newCONSTSUB_2(CV*) {
    const XsArgs args = xs_begin();
    call_newCONSTSUB_2();
    xs_return_empty(args);
}

void XS_Devel__Shimkit_call_newCONSTSUB_3(CV*) {
    const XsArgs args = xs_begin();
    call_newCONSTSUB_3();
    xs_return_empty(args);
}

void XS_Devel__Shimkit_compare_ZN_signals(CV*) {
    const XsArgs args = xs_begin();
    // Two comparisons against the first unit's value are enough, since equality with it makes the
    // other two equal as well. The result is 1 or 0.
    bool same = get_ZN_signals_1() == get_ZN_signals_2();
    if (same) same = get_ZN_signals_1() == get_ZN_signals_3();
    xs_return_iv(args, same);
}

void XS_Devel__Shimkit_MY_CXT_1(CV*) {
    const XsArgs args = xs_begin();
    // Answers 1 when the counter is still at its boot value, then advances it. The first call
    // after boot sees 42, returns 1 and leaves 43; a second call sees 43, returns 0 and leaves 44.
    // At INT32_MAX the counter stays put, because a signed increment there would be undefined.
    const I32 seen = my_cxt;
    my_cxt = seen == INT32_MAX ? seen : seen + 1;
    xs_return_iv(args, seen == 42);
}

void XS_Devel__Shimkit_MY_CXT_2(CV*) {
    const XsArgs args = xs_begin();
    // Depends on call order: the result is 1 after exactly one MY_CXT_1 call since boot, and 0
    // before it or after a second one. Reading does not change the counter.
    xs_return_iv(args, my_cxt == 43);
}

void XS_Devel__Shimkit_MY_CXT_CLONE(CV*) {
    const XsArgs args = xs_begin();
    // A fixed answer. The counter is neither read nor reset, so a later MY_CXT_2 still sees what
    // MY_CXT_1 left.
    xs_return_iv(args, 42);
}

void XS_Devel__Shimkit_exception(CV*) {
    const XsArgs args = xs_begin();
    const int throw_e = static_cast<int>(SvIV(args[0]));
    xs_return_iv(args, exception(throw_e));
}

void XS_Devel__Shimkit_no_dummy_parser_vars(CV*) {
    const XsArgs args = xs_begin();
    const int check = static_cast<int>(SvIV(args[0]));
    xs_return_iv(args, no_dummy_parser_vars(check));
}

void XS_Devel__Shimkit_dummy_parser_warning(CV*) {
    const XsArgs args = xs_begin();
    xs_return_iv(args, dummy_parser_warning());
}

// ---------------------------------------------------------------- string fetches

enum class Fetch { plain, byte, force };

// One member of the fetch family: how the string is taken, the flags, and
// what the result adds when the string is the test word.
struct FetchCase {
    Fetch how;
    // When false, the conversion call gets a null length pointer, and fetch_test builds the result
    // without a length.
    bool with_length;
    // Passed on by the plain and force conversions when the direct path does not apply. The byte
    // conversion takes no flags.
    I32 flags;
    IV bonus;  // SvPVbyte: unused (its result is the length or -1)
};

// A string can be used in place for a forced fetch if, of these four bits, SVf_POK alone is set.
// Comparing the masked flags with SVf_POK therefore tests one required bit and three forbidden
// ones at once.
constexpr U32 FORCE_UNSUITABLE = SVf_POK | SVf_ROK | SVf_FAKE | SVf_READONLY;

// Every kind has a direct path, which reads the buffer and length from the value, and a conversion
// path, which calls the interpreter. The direct path sets len even for the cases without a length,
// while the conversion path leaves it at the caller's 0 for them; fetch_test ignores len in those
// cases.
const char* fetch_string(SV* sv, const FetchCase& c, STRLEN& len) {
    STRLEN* lenp = c.with_length ? &len : nullptr;
    switch (c.how) {
    case Fetch::plain:
        if (SvPOK(sv)) {
            len = SvCUR(sv);
            return SvPVX(sv);
        }
        return Zarn_sv_2pv_flags(sv, lenp, c.flags);
    case Fetch::byte:
        // A string marked UTF-8 takes the conversion, since its stored bytes are not its byte
        // form. A plain byte string can be read as it stands.
        if (SvPOK(sv) && !SvUTF8(sv)) {
            len = SvCUR(sv);
            return SvPVX(sv);
        }
        return Zarn_sv_2pvbyte(sv, &len);
    case Fetch::force:
        // A shared, read-only or reference value goes to the conversion call, because the caller
        // of a forced fetch may write to the buffer it gets.
        if ((SvFLAGS(sv) & FORCE_UNSUITABLE) == SVf_POK) {
            len = SvCUR(sv);
            return SvPVX(sv);
        }
        return Zarn_sv_pvn_force_flags(sv, lenp, c.flags);
    }
    // Reached only for a value outside the enumeration; is_test_word treats the null as unequal.
    return nullptr;
}

// The case is a reference template parameter, so each constant below yields a separate function
// with the signature the table needs, and no data has to be attached to the sub at run time.
template <const FetchCase& C>
void fetch_test(CV*) {
    const XsArgs args = xs_begin();
    STRLEN len = 0;
    // The fetch must finish before len is read on the next line, as it fills len through the
    // reference.
    const bool equal = is_test_word(fetch_string(args[0], C, len));
    const IV length = static_cast<IV>(len);
    IV result;
    // For the word "qiv" the byte form gives 3, a form without length gives its bonus, and any
    // other form gives 3 plus its bonus. For "abcd" these are -1, 0 and 4. A script can so tell a
    // wrong string from a wrong length.
    if (C.how == Fetch::byte) result = equal ? length : -1;
    else if (!C.with_length) result = equal ? C.bonus : 0;
    else result = equal ? length + C.bonus : length;
    xs_return_iv(args, result);
}

constexpr FetchCase SvPVbyte_case{Fetch::byte, true, 0, 0};
// With the three-byte test word, this case and those after it give the consecutive results 42 to
// 60 in order of declaration: 42 here, then 3 + 40 = 43, 3 + 41 = 44, up to 60. A sub bound to the
// wrong case therefore shows up as a different number. A new case needs a bonus that keeps its
// result distinct.
constexpr FetchCase SvPV_nolen_case{Fetch::plain, false, 2, 42};
constexpr FetchCase SvPV_const_case{Fetch::plain, true, 0x22, 40};
constexpr FetchCase SvPV_mutable_case{Fetch::plain, true, 0x42, 41};
constexpr FetchCase SvPV_flags_case{Fetch::plain, true, 2, 42};
constexpr FetchCase SvPV_flags_const_case{Fetch::plain, true, 0x22, 43};
constexpr FetchCase SvPV_flags_const_nolen_case{Fetch::plain, false, 0x22, 47};
constexpr FetchCase SvPV_flags_mutable_case{Fetch::plain, true, 0x42, 45};
constexpr FetchCase SvPV_force_case{Fetch::force, true, 2, 46};
constexpr FetchCase SvPV_force_nolen_case{Fetch::force, false, 2, 50};
constexpr FetchCase SvPV_force_mutable_case{Fetch::force, true, 0x42, 48};
constexpr FetchCase SvPV_force_nomg_case{Fetch::force, true, 0, 49};
constexpr FetchCase SvPV_force_nomg_nolen_case{Fetch::force, false, 0, 53};
constexpr FetchCase SvPV_force_flags_case{Fetch::force, true, 2, 51};
constexpr FetchCase SvPV_force_flags_nolen_case{Fetch::force, false, 2, 55};
constexpr FetchCase SvPV_force_flags_mutable_case{Fetch::force, true, 0x42, 53};
constexpr FetchCase SvPV_nolen_const_case{Fetch::plain, false, 0x22, 57};
constexpr FetchCase SvPV_nomg_case{Fetch::plain, true, 0, 55};
constexpr FetchCase SvPV_nomg_const_case{Fetch::plain, true, 0x20, 56};
constexpr FetchCase SvPV_nomg_const_nolen_case{Fetch::plain, false, 0x20, 60};

// The string buffer read directly; a value without one compares unequal.
IV direct_buffer_test(SV* sv, IV when_equal) {
    // SvPVX is read without any conversion, so the value must already hold a string. A number,
    // undef or reference is turned away with -1 before its buffer pointer is touched.
    if (!SvPOKp(sv) || SvROK(sv)) return -1;
    return is_test_word(SvPVX(sv)) ? when_equal : -1;
}

void XS_Devel__Shimkit_TestSvPVX_const(CV*) {
    const XsArgs args = xs_begin();
    xs_return_iv(args, direct_buffer_test(args[0], 43));
}

void XS_Devel__Shimkit_TestSvPVX_mutable(CV*) {
    const XsArgs args = xs_begin();
    xs_return_iv(args, direct_buffer_test(args[0], 44));
}

// A value whose string buffer is its own to reallocate.
bool owns_plain_buffer(SV* sv) {
    // The type range covers the scalars that carry a string body. SvLEN above 0 means the value
    // allocated its buffer; a shared-key string has SvLEN 0, as shared_key_points expects, and
    // reallocating that buffer would damage the key it is part of.
    const svtype type = SvTYPE(sv);
    const bool string_type = (type >= SVt_PV && type <= SVt_PVMG) || type == SVt_PVLV;
    return string_type && !SvROK(sv) && !SvREADONLY(sv) && SvPVX(sv) && SvLEN(sv) > 0;
}

void XS_Devel__Shimkit_SvPV_renew(CV*) {
    const XsArgs args = xs_begin();
    SV* sv = args[0];
    const IV nlen = SvIV(args[1]);
    STRLEN inlen = 0;
    // The comma expression sets inlen as a side effect on the direct path; the conversion call
    // fills it through the pointer on the other. Both leave the byte count, so embedded NULs are
    // kept.
    const char* in = SvPOK(args[2]) ? (inlen = SvCUR(args[2]), SvPVX(args[2]))
                                    : Zarn_sv_2pv_flags(args[2], &inlen, 0x22);
    // The source may be sv's own buffer: copy it out before sv's buffer
    // moves (by the backoff below or the reallocation).
    SV* source = mortal(Zarn_newSVpvn(in, inlen));
    // The checks come before anything in sv is changed, so a refusal leaves it as it was. The copy
    // made above is mortal and is released by the interpreter after a croak.
    if (!owns_plain_buffer(sv)) Zarn_croak("SvPV_renew: sv does not own a string buffer");
    // The new size must exceed the string length by at least one for the terminator: 3 bytes need
    // an nlen of 4 or more. The sign is tested first, because a negative number cast to unsigned
    // would look huge and pass.
    if (nlen < 0 || static_cast<UV>(nlen) <= inlen)
        Zarn_croak("SvPV_renew: nlen %lld is too small for %llu bytes", static_cast<long long>(nlen),
                   static_cast<unsigned long long>(inlen));
    // With an offset in use, SvPVX points past the start of the allocated block. The string has to
    // be moved back to the start, since the reallocation accepts only the block's own address.
    if (SvOOK(sv)) Zarn_sv_backoff(sv);
    XsResults out(args);
    out.push(sv);
    // The old size is recorded before the field is overwritten. The script gets three values: sv
    // itself, the size before and the size after.
    out.push(mortal(Zarn_newSVuv(SvLEN(sv))));
    SvLEN(sv) = static_cast<STRLEN>(nlen);
    SvPVX(sv) = static_cast<char*>(Zarn_safesysrealloc(SvPVX(sv), static_cast<size_t>(nlen)));
    // One byte more than the length is copied, which brings the terminator of the mortal copy
    // along. The size check above guarantees room for it.
    std::memcpy(SvPVX(sv), SvPVX(source), inlen + 1);
    // Set after the copy, so that the length describes bytes that are already in the new buffer.
    SvCUR(sv) = inlen;
    out.push(mortal(Zarn_newSVuv(SvLEN(sv))));
    out.done();
}

void push_five_strings(const XsArgs& args, bool with_flags) {
    struct Piece { const char* text; STRLEN len; };
    // The lengths decide the content, not the terminator: "test" with 4, 2 and 0 stands for
    // "test", "te" and the empty string. The last two rows pass a null pointer with and without a
    // length.
    static constexpr Piece pieces[] = {{"test", 4}, {"test", 2}, {"test", 0}, {nullptr, 2}, {nullptr, 0}};
    XsResults out(args);
    // A value made with SVs_TEMP is mortal from birth and is pushed as it is; the plain
    // constructor returns an owned value that mortal() has to take over. Wrapping the first kind
    // as well would release it twice.
    for (const Piece& p : pieces)
        out.push(with_flags ? Zarn_newSVpvn_flags(p.text, p.len, SVs_TEMP) : mortal(Zarn_newSVpvn(p.text, p.len)));
    out.done();
}

void XS_Devel__Shimkit_newSVpvn(CV*) {
    const XsArgs args = xs_begin();
    push_five_strings(args, false);
}

void XS_Devel__Shimkit_newSVpvn_flags(CV*) {
    const XsArgs args = xs_begin();
    push_five_strings(args, true);
}

void XS_Devel__Shimkit_newSVpvn_utf8(CV*) {
    const XsArgs args = xs_begin();
    // SVs_TEMP and SVf_UTF8 are combined in one call, so the result is mortal and marked as UTF-8.
    // The bytes are plain ASCII, so the text is the same either way.
    xs_return_one(args, Zarn_newSVpvn_flags("test", 4, SVs_TEMP | SVf_UTF8));
}

void XS_Devel__Shimkit_newSVpvs(CV*) {
    const XsArgs args = xs_begin();
    // The length is written out beside the literal, here and in the next subs, and must be changed
    // together with the text.
    xs_return_one(args, mortal(Zarn_newSVpvn("newSVpvs", 8)));
}

void XS_Devel__Shimkit_newSVpvs_flags(CV*) {
    const XsArgs args = xs_begin();
    xs_return_one(args, Zarn_newSVpvn_flags("newSVpvs_flags", 14, SVs_TEMP));
}

void XS_Devel__Shimkit_sv_catpvs(CV*) {
    const XsArgs args = xs_begin();
    // Changes the caller's own scalar and returns nothing. Get-magic is requested but set-magic is
    // not, unlike in the _mg subs further down.
    Zarn_sv_catpvn_flags(args[0], "sv_catpvs", 9, SV_GMAGIC);
    xs_return_empty(args);
}

void XS_Devel__Shimkit_sv_setpvs(CV*) {
    const XsArgs args = xs_begin();
    Zarn_sv_setpvn(args[0], "sv_setpvs", 9);
    xs_return_empty(args);
}

// Points for a shared-key string: its text, its length, its stored hash.
int shared_key_points(SV* sv, const char* text, STRLEN len, U32 hash) {
    // Gives up to three points. They are counted separately so that a partly right string scores
    // lower than a right one instead of failing outright.
    STRLEN got = 0;
    const char* p = SvPOK(sv) ? SvPVX(sv) : Zarn_sv_2pv_flags(sv, &got, 0x22);
    int points = (p && std::strcmp(p, text) == 0) ? 1 : 0;
    if (SvPOKp(sv) && SvCUR(sv) == len) ++points;
    // SvLEN 0 shows that the buffer is not the value's own but lies inside a key entry. Only then
    // may hek_from_key_buffer step from the text to the entry that holds the hash, so this test
    // must stay in front of it.
    if (SvPOKp(sv) && SvPVX(sv) && SvLEN(sv) == 0 && HEK_HASH(hek_from_key_buffer(SvPVX(sv))) == hash) ++points;
    return points;
}

void XS_Devel__Shimkit_newSVpvn_share(CV*) {
    const XsArgs args = xs_begin();
    // The key hash works with a 32-bit seed, and the expected hashes below must be computed with
    // the same seed as the interpreter's or the third point is lost.
    const U32 seed = static_cast<U32>(ZN_hash_seed);
    const U32 qiv_hash = zarn_hash_bytes(seed, "qiv", 3);
    // Hash 0 leaves the computation to the interpreter, and the result is compared with the one
    // computed here. The second string is given its hash ready-made.
    SV* sv = Zarn_newSVpvn_share("qiv", 3, 0);
    int points = shared_key_points(sv, "qiv", 3, qiv_hash);
    Zarn_sv_free(sv);
    const U32 foobar_hash = zarn_hash_bytes(seed, "foobar", 6);
    // The negative length is the interface's way to mark a UTF-8 key; the text is still 6 bytes
    // long. Both strings together give 6 points when everything matches.
    sv = Zarn_newSVpvn_share("foobar", -6, foobar_hash);
    points += shared_key_points(sv, "foobar", 6, foobar_hash);
    Zarn_sv_free(sv);
    xs_return_iv(args, points);
}

// ---------------------------------------------------------------- formatting

SV* test_vnewSVpvf(const char* pat, ...) {
    // The v-forms take a pointer to a va_list, which needs a variadic function to create it. This
    // wrapper and the two after it supply one; va_end has to follow the call, as the list is
    // consumed during it.
    va_list list;
    va_start(list, pat);
    SV* sv = Zarn_vnewSVpvf(pat, &list);
    va_end(list);
    return sv;
}

void test_sv_vcatpvf(SV* sv, const char* pat, ...) {
    va_list list;
    va_start(list, pat);
    Zarn_sv_vcatpvf(sv, pat, &list);
    va_end(list);
}

void test_sv_vsetpvf(SV* sv, const char* pat, ...) {
    va_list list;
    va_start(list, pat);
    Zarn_sv_vsetpvf(sv, pat, &list);
    va_end(list);
}

void XS_Devel__Shimkit_vnewSVpvf(CV*) {
    const XsArgs args = xs_begin();
    // Gives "Zarn-42".
    xs_return_one(args, mortal(test_vnewSVpvf("%s-%d", "Zarn", 42)));
}

void XS_Devel__Shimkit_sv_vcatpvf(CV*) {
    const XsArgs args = xs_begin();
    // Works on a copy, so the caller's scalar is not touched. With the argument "abc" this sub
    // returns "abcZarn-42", while the set form below returns "Zarn-42".
    SV* copy = Zarn_newSVsv(args[0]);
    test_sv_vcatpvf(copy, "%s-%d", "Zarn", 42);
    xs_return_one(args, mortal(copy));
}

void XS_Devel__Shimkit_sv_vsetpvf(CV*) {
    const XsArgs args = xs_begin();
    SV* copy = Zarn_newSVsv(args[0]);
    test_sv_vsetpvf(copy, "%s-%d", "Zarn", 42);
    xs_return_one(args, mortal(copy));
}

// Text and Count are template parameters, so one body serves three script names that differ in
// what they append. The change is made in the caller's scalar, with set-magic.
template <const char* Text, int Count>
void catpvf_mg_test(CV*) {
    const XsArgs args = xs_begin();
    Zarn_sv_catpvf_mg(args[0], "%s-%d", Text, Count);
    xs_return_empty(args);
}

template <const char* Text, int Count>
void setpvf_mg_test(CV*) {
    const XsArgs args = xs_begin();
    Zarn_sv_setpvf_mg(args[0], "%s-%d", Text, Count);
    xs_return_empty(args);
}

// These are named arrays because a string literal cannot be a template argument. The one with the
// leading dash yields "-Zarn-43" or "-Zarn-44", so successive appends to one scalar stay readable.
constexpr char ZARN_TEXT[] = "Zarn";
constexpr char DASH_ZARN_TEXT[] = "-Zarn";
constexpr char QIV_TEXT[] = "qiv";
constexpr char FOO_TEXT[] = "foo";
constexpr char BAR_TEXT[] = "bar";

void push_count_and_buffer(const XsArgs& args, int count, const char* buffer) {
    XsResults out(args);
    out.push(mortal_iv(count));
    out.push(mortal_pv(buffer));
    out.done();
}

void XS_Devel__Shimkit_my_snprintf(CV*) {
    const XsArgs args = xs_begin();
    char buffer[128];
    // Count is 8 and the buffer holds "foobar42". The script gets both, so that the returned
    // length can be checked against the text.
    const int count = std::snprintf(buffer, sizeof buffer, "foo%s%d", "bar", 42);
    push_count_and_buffer(args, count, buffer);
}

void XS_Devel__Shimkit_my_sprintf(CV*) {
    const XsArgs args = xs_begin();
    char buffer[128];
    // The unbounded form can be used because the input is fixed: 8 characters and a terminator in
    // 128 bytes. It must not be given a caller's string.
    const int count = std::sprintf(buffer, "foo%s%d", "bar", 42);
    push_count_and_buffer(args, count, buffer);
}

void XS_Devel__Shimkit_SVf(CV*) {
    const XsArgs args = xs_begin();
    // To this formatter "%-p" means the text of the scalar passed, not an address, so the argument
    // "abc" gives "[abc]".
    xs_return_one(args, mortal(Zarn_newSVpvf("[%-p]", args[0])));
}

void XS_Devel__Shimkit_croak_NVgf(CV*) {
    const XsArgs args = xs_begin();
    // Does not return, hence no xs_return. The newline at the end of the message keeps the
    // interpreter from adding the script position.
    Zarn_croak("%.20g\n", SvNV(args[0]));
}

void XS_Devel__Shimkit_with_THX_arg(CV*) {
    const XsArgs args = xs_begin();
    // The message goes in as an argument of "%s", so a percent sign in the caller's text is
    // printed and not read as a format.
    Zarn_croak("%s", arg_string(args[0]));
}

template <const char* Pattern>
void warner_test(CV*) {
    const XsArgs args = xs_begin();
    // Issues the warning without asking whether the category is enabled. The ckWARN sub below
    // makes that check first and stays silent when the category is off.
    Zarn_warner(WARN_CATEGORY, Pattern, "bar", 42);
    xs_return_empty(args);
}

constexpr char WARNER_PAT[] = "warner %s:%d";
constexpr char ZARN_WARNER_PAT[] = "Zarn_warner %s:%d";
constexpr char ZARN_WARNER_NOCONTEXT_PAT[] = "Zarn_warner_nocontext %s:%d";

void XS_Devel__Shimkit_ckWARN(CV*) {
    const XsArgs args = xs_begin();
    if (Zarn_ckwarn(WARN_CATEGORY)) Zarn_warner(WARN_CATEGORY, "ckWARN %s:%d", "bar", 42);
    xs_return_empty(args);
}

void XS_Devel__Shimkit_pv_escape_can_unicode(CV*) {
    const XsArgs args = xs_begin();
    xs_return_one(args, &ZN_sv_yes);
}

void XS_Devel__Shimkit_pv_pretty(CV*) {
    const XsArgs args = xs_begin();
    struct Display { const char* text; STRLEN count; STRLEN max; const char* start; const char* end; U32 flags; };
    // The counts are in bytes, not characters: the third text has 10 characters but 12 bytes, as
    // two of them take two bytes each. A changed text needs its count adapted.
    static constexpr Display displays[] = {
        {"foobarbaz", 9, 40, nullptr, nullptr, 0},
        {"pv_p\retty\n", 10, 40, "left", "right", 4},
        {"N\xC3\xBD Batter\xC3\xAD", 12, 20, nullptr, nullptr, 0x200},
        {"\xC3\x81g\xC3\xA6tis Byrjun", 15, 18, nullptr, nullptr, 0x202},
    };
    XsResults out(args);
    for (const Display& d : displays) {
        // Each row yields two results, the destination scalar and a copy of the returned text, so
        // a script can see that both agree. Four rows make eight values.
        SV* dest = Zarn_sv_newmortal();
        const char* shown = Zarn_pv_pretty(dest, d.text, d.count, d.max, d.start, d.end, d.flags);
        out.push(dest);
        out.push(mortal_pv(shown));
    }
    out.done();
}

void XS_Devel__Shimkit_pv_display(CV*) {
    const XsArgs args = xs_begin();
    struct Display { const char* text; STRLEN cur; STRLEN len; STRLEN limit; };
    // The first text has a NUL in its middle, so its length has to be given: 9 bytes in a buffer
    // of 10. The second has a limit of 5, shorter than its 10 bytes. Each row again gives two
    // results.
    static constexpr Display displays[] = {{"foob\0rbaz", 9, 10, 20}, {"pv_display", 10, 11, 5}};
    XsResults out(args);
    for (const Display& d : displays) {
        SV* dest = Zarn_sv_newmortal();
        const char* shown = Zarn_pv_display(dest, d.text, d.cur, d.len, d.limit);
        out.push(dest);
        out.push(mortal_pv(shown));
    }
    out.done();
}

// The bounded copy and append of the BSD C libraries: the result is the
// length of the string they tried to make; the buffer always ends in NUL.
size_t bounded_copy(char* dst, const char* src, size_t size) {
    const size_t len = std::strlen(src);
    // With size 0 nothing is written, not even a terminator, and size - 1 below would wrap around.
    // The length is still returned.
    if (size > 0) {
        // At most size - 1 bytes are copied, to leave room for the terminator. For "1234567890"
        // and size 8 this is 7: the buffer becomes "1234567" and the result is 10, which tells the
        // caller that text was cut.
        const size_t n = len < size - 1 ? len : size - 1;
        std::memcpy(dst, src, n);
        dst[n] = '\0';
    }
    return len;
}

size_t bounded_append(char* dst, const char* src, size_t size) {
    // The scan stops at size, so a buffer without a terminator is not read beyond its end. In that
    // case there is no room and the buffer is left alone.
    const size_t have = strnlen(dst, size);
    if (have == size) return size + std::strlen(src);
    // The rest of the buffer is treated as a smaller one. With "1234" in 8 bytes and
    // "567890123456" to add, 4 bytes remain, 3 are copied, the buffer reads "1234567" and the
    // result is 4 + 12 = 16.
    return have + bounded_copy(dst + have, src, size - have);
}

void XS_Devel__Shimkit_my_strlfunc(CV*) {
    const XsArgs args = xs_begin();
    struct Step { bool append; const char* text; };
    static constexpr Step steps[] = {{false, "foo"}, {true, "bar"}, {true, "baz"},
                                     {false, "1234567890"}, {false, "1234"}, {true, "567890123456"}};
    // One buffer goes through all the steps, so their order matters. They leave 3 "foo", 6
    // "foobar", 9 "foobarb", 10 "1234567", 4 "1234" and 16 "1234567"; a result of 8 or more marks
    // a cut.
    char buffer[8] = {};
    XsResults out(args);
    for (const Step& s : steps) {
        const size_t n = s.append ? bounded_append(buffer, s.text, sizeof buffer)
                                  : bounded_copy(buffer, s.text, sizeof buffer);
        out.push(mortal_iv(static_cast<IV>(n)));
        out.push(mortal_pv(buffer));
    }
    out.done();
}

// ---------------------------------------------------------------- setting with set-magic

void XS_Devel__Shimkit_sv_catpv_mg(CV*) {
    const XsArgs args = xs_begin();
    // The text is taken as a C string and ends at its first NUL. The catpvn form below passes a
    // length and so keeps the bytes after one.
    Zarn_sv_catpv_mg(args[0], arg_string(args[1]));
    xs_return_empty(args);
}

void XS_Devel__Shimkit_sv_catpvn_mg(CV*) {
    const XsArgs args = xs_begin();
    STRLEN len = 0;
    const char* bytes = SvPV(args[1], len);
    // SV_GMAGIC reads a magical target before the append and SV_SMAGIC announces the new value
    // after it. Leaving out the second would turn this into the plain append.
    Zarn_sv_catpvn_flags(args[0], bytes, len, SV_GMAGIC | SV_SMAGIC);
    xs_return_empty(args);
}

void XS_Devel__Shimkit_sv_catsv_mg(CV*) {
    const XsArgs args = xs_begin();
    Zarn_sv_catsv_flags(args[0], args[1], SV_GMAGIC | SV_SMAGIC);
    xs_return_empty(args);
}

void XS_Devel__Shimkit_sv_setiv_mg(CV*) {
    const XsArgs args = xs_begin();
    Zarn_sv_setiv_mg(args[0], SvIV(args[1]));
    xs_return_empty(args);
}

void XS_Devel__Shimkit_sv_setnv_mg(CV*) {
    const XsArgs args = xs_begin();
    Zarn_sv_setnv_mg(args[0], SvNV(args[1]));
    xs_return_empty(args);
}

void XS_Devel__Shimkit_sv_setpv_mg(CV*) {
    const XsArgs args = xs_begin();
    Zarn_sv_setpv_mg(args[0], arg_string(args[1]));
    xs_return_empty(args);
}

void XS_Devel__Shimkit_sv_setpvn_mg(CV*) {
    const XsArgs args = xs_begin();
    STRLEN len = 0;
    const char* bytes = SvPV(args[1], len);
    Zarn_sv_setpvn_mg(args[0], bytes, len);
    xs_return_empty(args);
}

void XS_Devel__Shimkit_sv_setsv_mg(CV*) {
    const XsArgs args = xs_begin();
    Zarn_sv_setsv_mg(args[0], args[1]);
    xs_return_empty(args);
}

void XS_Devel__Shimkit_sv_setuv_mg(CV*) {
    const XsArgs args = xs_begin();
    Zarn_sv_setuv_mg(args[0], SvUV(args[1]));
    xs_return_empty(args);
}

void XS_Devel__Shimkit_sv_usepvn_mg(CV*) {
    const XsArgs args = xs_begin();
    STRLEN len = 0;
    const char* bytes = SvPV(args[1], len);
    // Refused before the buffer exists, so that the refusal loses nothing.
    if (SvREADONLY(args[0])) Zarn_croak("%s", ZN_no_modify);
    // The scalar takes over this buffer instead of copying it, so it must come from the
    // interpreter's allocator and must not be freed here. A private copy is needed because the
    // source bytes still belong to the second argument. An empty string still gets one byte for
    // its terminator.
    char* buffer = static_cast<char*>(Zarn_safesysmalloc(len + 1));
    std::memcpy(buffer, bytes, len);
    buffer[len] = '\0';
    Zarn_sv_usepvn_flags(args[0], buffer, len, SV_SMAGIC);
    xs_return_empty(args);
}

// ---------------------------------------------------------------- magic and slots

void XS_Devel__Shimkit_SvVSTRING_mg(CV*) {
    const XsArgs args = xs_begin();
    SV* sv = args[0];
    // The flag test avoids the search for values that have no magic at all. 'V' is the type letter
    // of the magic that v-string literals carry.
    const bool found = SvMAGICAL(sv) && Zarn_mg_find(sv, 'V');
    xs_return_iv(args, found);
}

void XS_Devel__Shimkit_sv_magic_portable(CV*) {
    const XsArgs args = xs_begin();
    SV* sv = args[0];
    // With length 0 the magic keeps this very pointer instead of a copy, and the test is that the
    // same address comes back. The array is static so that the pointer stays valid for as long as
    // the magic may hold it.
    static const char foo[] = "foo";
    Zarn_sv_magic(sv, nullptr, '~', foo, 0);
    const MAGIC* mg = Zarn_mg_find(sv, '~');
    // Evaluated before the magic is removed, because removal frees the record that mg points to.
    const bool same = mg && mg->mg_ptr == foo;
    Zarn_sv_unmagic(sv, '~');
    xs_return_iv(args, same);
}

// Makes sure sv is a plain scalar with an integer slot of its own.
void need_integer_slot(SV* sv) {
    // Called before SvUVX is written, since that macro addresses the body directly and relies on
    // the slot being there. Arrays, hashes, code, references and globs are refused; read-only
    // values are refused with the interpreter's usual message.
    const svtype type = SvTYPE(sv);
    const bool scalar = type <= SVt_PVMG || type == SVt_PVLV;
    if (!scalar || type == SVt_BIND || SvROK(sv) || isGV_with_GP(sv))
        Zarn_croak("sv is not a scalar with an integer slot");
    if (SvREADONLY(sv)) Zarn_croak("%s", ZN_no_modify);
    // An empty scalar becomes a plain integer. A number or string moves to a type that has room
    // for string, integer and float, so its present value is kept. The other accepted types have
    // an integer slot already and pass unchanged.
    if (type == SVt_NULL) Zarn_sv_upgrade(sv, SVt_IV);
    else if (type == SVt_NV || type == SVt_PV) Zarn_sv_upgrade(sv, SVt_PVNV);
}

void XS_Devel__Shimkit_TestSvUV_set(CV*) {
    const XsArgs args = xs_begin();
    SV* sv = args[0];
    // The number is taken before the target is upgraded, so a croak from need_integer_slot comes
    // with both arguments already read and nothing written.
    const UV val = SvUV(args[1]);
    need_integer_slot(sv);
    // Writes the slot itself; the flags that say which kind of value is current are not changed.
    // The result is 42 when the slot reads back the same number and -1 otherwise.
    SvUVX(sv) = val;
    xs_return_iv(args, SvUVX(sv) == val ? 42 : -1);
}

void XS_Devel__Shimkit_TestSvSTASH_set(CV*) {
    const XsArgs args = xs_begin();
    SV* sv = args[0];
    if (!SvROK(sv) || !SvOBJECT(SvRV(sv))) Zarn_croak("sv is not a reference to an object");
    const char* name = arg_string(args[1]);
    // The 0 means that an unknown package is not created, so a misspelt name gives null and is
    // refused below.
    HV* stash = Zarn_gv_stashpv(name, 0);
    // An object without a package would break every later method call on it.
    if (!stash) Zarn_croak("Can't find package %s", name);
    SV* object = SvRV(sv);
    // The new package gets its reference before the old one loses its own. If both are the same
    // package, dropping first could free it while it is still needed.
    ZN_Sv = reinterpret_cast<SV*>(stash);
    SvREFCNT_inc(ZN_Sv);
    HV* old = SvSTASH(object);
    SvSTASH(object) = reinterpret_cast<HV*>(ZN_Sv);
    if (old) SvREFCNT_dec(reinterpret_cast<SV*>(old));
    xs_return_empty(args);
}

// ---------------------------------------------------------------- reference counts

void XS_Devel__Shimkit_SvREFCNT(CV*) {
    const XsArgs args = xs_begin();
    SV* sv = Zarn_newSV(0);
    XsResults out(args);
    // Turns each check into a pushed 1 or 0. There are 14 of them, all expected to be 1, and the
    // count of sv climbs from 1 to 9 on the way. Checks with a literal true stand for a step that
    // merely has to run.
    auto test = [&](bool holds) { out.push(mortal_iv(holds)); };
    test(SvREFCNT(sv) == 1);
    ZN_Sv = sv;  // the forms that pass their argument through the scratch pointer
    test(SvREFCNT_inc(ZN_Sv) == sv);
    test(SvREFCNT(sv) == 2);
    SvREFCNT_inc(sv);
    test(true);
    test(SvREFCNT(sv) == 3);
    ZN_Sv = sv;
    SvREFCNT_inc(ZN_Sv);
    test(true);
    test(SvREFCNT(sv) == 4);
    // A direct increment of the count field, without a detour through a pointer that might be
    // null. sv is known to exist here.
    ++SvREFCNT(sv);
    test(true);
    test(SvREFCNT(sv) == 5);
    ZN_Sv = sv;
    SvREFCNT_inc(ZN_Sv);
    test(SvREFCNT(sv) == 6);
    SvREFCNT_inc(sv);
    test(SvREFCNT(sv) == 7);
    ++SvREFCNT(sv);
    test(SvREFCNT(sv) == 8);
    ++SvREFCNT(sv);
    test(SvREFCNT(sv) == 9);
    while (SvREFCNT(sv) > 1) Zarn_sv_free(sv);
    // The loop above has brought the count back to one. The free after this check releases the
    // scalar, so sv must not be used beyond it.
    test(SvREFCNT(sv) == 1);
    Zarn_sv_free(sv);
    out.done();
}

void XS_Devel__Shimkit_newRV_inc_REFCNT(CV*) {
    const XsArgs args = xs_begin();
    SV* sv = Zarn_newSViv(42);
    // The reference takes a count of its own, which makes two. Dropping the creator's count leaves
    // one, held by rv, and that is the expected result.
    SV* rv = Zarn_newRV(sv);
    Zarn_sv_free(sv);
    const UV count = SvREFCNT(sv);
    // rv becomes mortal rather than being freed, and its release later takes the integer with it.
    mortal(rv);
    xs_return_uv(args, count);
}

void XS_Devel__Shimkit_newRV_noinc_REFCNT(CV*) {
    const XsArgs args = xs_begin();
    SV* sv = Zarn_newSViv(42);
    // This form takes over the creator's count instead of adding one, so the count is 1 without
    // any free. Freeing sv here as well would leave rv pointing at a released scalar.
    SV* rv = Zarn_newRV_noinc(sv);
    const UV count = SvREFCNT(sv);
    mortal(rv);
    xs_return_uv(args, count);
}

// ---------------------------------------------------------------- creation and conversion

void XS_Devel__Shimkit_newSV_type(CV*) {
    const XsArgs args = xs_begin();
    // Covers an empty scalar, a scalar with a body, a hash and an array. The result is 4 when each
    // new value reports the type asked for.
    static constexpr svtype types[] = {SVt_NULL, SVt_PVIV, SVt_PVHV, SVt_PVAV};
    IV matched = 0;
    for (const svtype type : types) {
        SV* sv = Zarn_newSV_type(type);
        if (SvTYPE(sv) == type) ++matched;
        Zarn_sv_free(sv);
    }
    xs_return_iv(args, matched);
}

void XS_Devel__Shimkit_sv_setuv(CV*) {
    const XsArgs args = xs_begin();
    const UV uv = SvUV(args[0]);
    // Starts as a signed 1, so that the unsigned store has to replace an existing integer.
    SV* v = Zarn_newSViv(1);
    Zarn_sv_setuv(v, uv);
    xs_return_one(args, mortal(v));
}

void XS_Devel__Shimkit_newSVuv(CV*) {
    const XsArgs args = xs_begin();
    xs_return_one(args, mortal(Zarn_newSVuv(SvUV(args[0]))));
}

void XS_Devel__Shimkit_sv_2uv(CV*) {
    const XsArgs args = xs_begin();
    xs_return_uv(args, Zarn_sv_2uv_flags(args[0], SV_GMAGIC));
}

void XS_Devel__Shimkit_SvUVx(CV*) {
    const XsArgs args = xs_begin();
    // The scratch pointer merely borrows the argument; no count is taken, so it must not be relied
    // on after the sub returns.
    ZN_Sv = args[0];
    xs_return_uv(args, SvUV(ZN_Sv));
}

void XS_Devel__Shimkit_no_THX_arg(CV*) {
    const XsArgs args = xs_begin();
    const IV iv = Zarn_sv_2iv_flags(args[0], SV_GMAGIC);
    // Wraps as the machine word does, without the undefined signed overflow.
    xs_return_iv(args, static_cast<IV>(static_cast<UV>(iv) + 1));
}

void XS_Devel__Shimkit_boolSV(CV*) {
    const XsArgs args = xs_begin();
    // The low 32 bits decide: -1 gives yes, while 4294967296 has them all zero and gives no.
    const U32 low = static_cast<U32>(static_cast<UV>(SvIV(args[0])));
    // A copy is returned, because the yes and no values are shared by the whole interpreter.
    xs_return_one(args, mortal(Zarn_newSVsv(low ? &ZN_sv_yes : &ZN_sv_no)));
}

// ---------------------------------------------------------------- memory and pointers

void XS_Devel__Shimkit_checkmem(CV*) {
    const XsArgs args = xs_begin();
    // Five letters and the terminator make six bytes, the size used for every block and comparison
    // here.
    static const char hello[6] = "Hello";
    static const char zeros[6] = {};
    // One point each for the copy, the zero fill, the nonzero fill and the zeroed allocation, so a
    // full run returns 4.
    int points = 0;
    char* block = static_cast<char*>(Zarn_safesysmalloc(6));
    std::memcpy(block, hello, 6);
    if (std::memcmp(block, hello, 6) == 0) ++points;
    std::memset(block, 0, 6);
    if (std::memcmp(block, zeros, 6) == 0) ++points;
    std::memset(block, 0xEF, 6);
    if (std::memcmp(block, zeros, 6) != 0) ++points;
    Zarn_safesysfree(block);
    block = static_cast<char*>(Zarn_safesyscalloc(6, 1));
    if (std::memcmp(block, zeros, 6) == 0) ++points;
    Zarn_safesysfree(block);
    const size_t items = 3;
    // Guards the multiplication below: a product that wrapped would ask for far too small a block.
    // With 3 items it passes and 6 bytes are requested and given back.
    if (items > SIZE_MAX / 2) Zarn_croak("%s", ZN_memory_wrap);
    Zarn_safesysfree(Zarn_safesysmalloc(items * 2));
    xs_return_iv(args, points);
}

void XS_Devel__Shimkit_ptrtests(CV*) {
    const XsArgs args = xs_begin();
    int local = 0;
    int* p = &local;
    // Each conversion of the pointer adds its own power of two, so the sum names the ones that
    // failed. 63 means that every check held; 59 would point to the one worth 4.
    IV sum = 0;
    if (reinterpret_cast<uintptr_t>(p) != 0) sum += 1;
    if (reinterpret_cast<unsigned long>(p) != 0) sum += 2;
    if (static_cast<UV>(reinterpret_cast<uintptr_t>(p)) != 0) sum += 4;
    if (static_cast<IV>(reinterpret_cast<intptr_t>(p)) != 0) sum += 8;
    if (static_cast<NV>(reinterpret_cast<uintptr_t>(p)) != 0.0) sum += 16;
    if (reinterpret_cast<uintptr_t>(p) > reinterpret_cast<uintptr_t>(static_cast<int*>(nullptr))) sum += 32;
    xs_return_iv(args, sum);
}

// ---------------------------------------------------------------- pushing results

enum class Kind { pv, pvn, nv, iv, uv };

// The three values a push test leaves: fixed per kind.
SV* push_value(Kind kind, int i) {
    // The index has to be 0, 1 or 2, since it selects directly from arrays of three. Each branch
    // returns a mortal, so the push tests can store the result without further care.
    switch (kind) {
    case Kind::pv: {
        if (i == 0) return mortal(Zarn_newSVpv("foo", 0));
        // The explicit length cuts the text to "bar".
        if (i == 1) return mortal(Zarn_newSVpv("bar13", 3));
        return mortal(Zarn_newSViv(42));
    }
    case Kind::pvn: {
        static constexpr const char* words[] = {"one", "two", "three"};
        return Zarn_newSVpvn_flags(words[i], std::strlen(words[i]), SVs_TEMP);
    }
    case Kind::nv: {
        // These fractions are exact in binary, so a script can compare them for equality without
        // rounding trouble.
        static constexpr NV numbers[] = {0.5, -0.25, 0.125};
        SV* sv = Zarn_sv_newmortal();
        Zarn_sv_setnv(sv, numbers[i]);
        return sv;
    }
    case Kind::iv: {
        static constexpr IV numbers[] = {-1, 2, -3};
        SV* sv = Zarn_sv_newmortal();
        Zarn_sv_setiv(sv, numbers[i]);
        return sv;
    }
    case Kind::uv: {
        SV* sv = Zarn_sv_newmortal();
        Zarn_sv_setuv(sv, static_cast<UV>(i + 1));
        return sv;
    }
    }
    return &ZN_sv_undef;
}

// Room for all three first.
template <Kind K>
void push_three(CV*) {
    const XsArgs args = xs_begin();
    // The sub is called without arguments, so there are no slots to reuse. Without this request
    // the three direct stores could run past the end of the stack.
    xs_room(args, 3);
    for (int i = 0; i < 3; ++i) args[i] = push_value(K, i);
    xs_return(args, 3);
}

// Room for one more before each.
template <Kind K>
void extend_push_three(CV*) {
    const XsArgs args = xs_begin();
    XsResults out(args);
    for (int i = 0; i < 3; ++i) out.push(push_value(K, i));
    out.done();
}

void XS_Devel__Shimkit_dXSTARG(CV* cv) {
    (void)cv;
    const XsArgs args = xs_begin();
    // The table sets no argument limits for this sub and dAXMARK, so the count is checked before
    // the slot is read. A call without arguments behaves like one with 0 and returns 1.
    const IV value = args.items > 0 ? SvIV(args[0]) : 0;
    xs_return_iv(args, static_cast<IV>(static_cast<UV>(value) + 1));
}

void XS_Devel__Shimkit_dAXMARK(CV* cv) {
    (void)cv;
    const XsArgs args = xs_begin();
    const IV value = args.items > 0 ? SvIV(args[0]) : 0;
    SV* result = Zarn_sv_newmortal();
    // The subtraction is done unsigned, so the smallest integer wraps to the largest instead of
    // overflowing. Called without arguments, the sub returns -1.
    Zarn_sv_setiv(result, static_cast<IV>(static_cast<UV>(value) - 1));
    xs_return_one(args, result);
}

void XS_Devel__Shimkit_XSRETURN_UV(CV*) {
    const XsArgs args = xs_begin();
    xs_return_one(args, mortal(Zarn_newSVuv(42)));
}

void XS_Devel__Shimkit_PUSHu(CV*) {
    const XsArgs args = xs_begin();
    SV* target = Zarn_sv_newmortal();
    // Room is secured before the direct store, which takes the place of the pushing that
    // xs_return_one does in XPUSHu.
    xs_room(args, 1);
    Zarn_sv_setuv(target, 42);
    args[0] = target;
    xs_return(args, 1);
}

void XS_Devel__Shimkit_XPUSHu(CV*) {
    const XsArgs args = xs_begin();
    SV* target = Zarn_sv_newmortal();
    Zarn_sv_setuv(target, 43);
    xs_return_one(args, target);
}

void XS_Devel__Shimkit_prepush(CV*) {
    const XsArgs args = xs_begin();
    xs_return_iv(args, 42);
}

void XS_Devel__Shimkit_xsreturn(CV*) {
    const XsArgs args = xs_begin();
    // Read before the first result is pushed, since results and arguments live in the same stretch
    // of the stack. Zero gives one string, anything else two.
    const IV two = SvIV(args[0]);
    XsResults out(args);
    out.push(Zarn_newSVpvn_flags("test1", 5, SVs_TEMP));
    if (two) out.push(Zarn_newSVpvn_flags("test2", 5, SVs_TEMP));
    out.done();
}

// The value is fixed at compile time. Comparisons such as CONFIGURED_IVSIZE == sizeof(IV) can be
// passed as well and arrive as 1 or 0.
template <IV Value>
void constant_test(CV*) {
    const XsArgs args = xs_begin();
    xs_return_iv(args, Value);
}

constexpr IV CONFIGURED_IVSIZE = 8;  // the configuration's ivsize and uvsize
// Stricter than a size check: long and long long are different types even where both have 64 bits,
// so this can be false while iv_size is 1.
constexpr bool IV_IS_INT64 = std::is_same_v<IV, int64_t>;
constexpr bool UV_IS_UINT64 = std::is_same_v<UV, uint64_t>;

void XS_Devel__Shimkit_ZARN_ABS(CV*) {
    const XsArgs args = xs_begin();
    // The argument is cut to 32 bits first, so 4294967295 becomes -1 and the result is 1.
    const I32 a = static_cast<I32>(static_cast<U32>(static_cast<UV>(SvIV(args[0]))));
    // Widened before the sign is changed. The smallest 32-bit value has no positive partner in 32
    // bits, but as a wide integer it gives 2147483648.
    const IV wide = a;
    xs_return_iv(args, wide < 0 ? -wide : wide);
}

// ---------------------------------------------------------------- number parsing

const char* grok_source(const XsArgs& args, STRLEN& len) { return SvPV(args[0], len); }

void grok_number_test(CV*) {
    const XsArgs args = xs_begin();
    STRLEN len = 0;
    const char* bytes = grok_source(args, len);
    UV value = 0;
    // A return of 0 means that the text is no number and yields undef. Any other return counts as
    // success, and the details it encodes about the number are not passed on.
    if (!Zarn_grok_number(bytes, len, &value)) {
        xs_return_one(args, &ZN_sv_undef);
        return;
    }
    xs_return_uv(args, value);
}

using GrokFn = UV (*)(const char*, STRLEN*, I32*, NV*);

template <GrokFn Parse>
void grok_radix_test(CV*) {
    const XsArgs args = xs_begin();
    STRLEN len = 0;
    const char* bytes = grok_source(args, len);
    I32 flags = 0;  // the plain parse
    // The length is handed over by address and may be changed by the parser, as may the flags, so
    // both are locals. The null pointer says that no floating-point result is wanted for numbers
    // too large for an integer.
    xs_return_uv(args, Parse(bytes, &len, &flags, nullptr));
}

// ---------------------------------------------------------------- calls

// Makes the arguments after the first two the argument list of a call made
// from here: they move down to the first argument slot behind a new mark.
void prepare_call_arguments(const XsArgs& args) {
    // For (callee, flags, a, b) the values a and b move to the first two slots and the stack
    // pointer ends on b. This overwrites callee and flags, so each caller must have them in locals
    // beforehand.
    for (I32 i = 0; i + 2 < args.items; ++i) args[i] = args[i + 2];
    SV** mark = ZN_stack_base + args.ax - 1;
    ZN_stack_sp = mark;
    // The mark sits just below the first argument; the called sub takes everything between it and
    // the stack pointer as its arguments.
    push_mark(mark);
    // With just the two leading arguments the pointer stays on the mark, which makes an empty
    // argument list.
    ZN_stack_sp = mark + (args.items > 2 ? args.items - 2 : 0);
}

// Leaves the results of the call and pushes its count.
void finish_call(const XsArgs& args, I32 count) {
    // Counted from the stack base and the index of the first slot, not from a saved pointer,
    // because the call may have moved the stack. The results lie where the arguments were.
    const I32 results = static_cast<I32>(ZN_stack_sp - (ZN_stack_base + args.ax - 1));
    xs_room(args, results + 1);
    // The count reported by the call goes behind its results: two results occupy slots 0 and 1,
    // the count slot 2, and three values are returned. This lets a script compare the report with
    // what arrived.
    args[results] = mortal_iv(count);
    xs_return(args, results + 1);
}

// A copy of a string argument that outlives the slot it came from.
const char* kept_string(SV* sv) { return SvPVX(mortal(Zarn_newSVpv(arg_string(sv), 0))); }

void XS_Devel__Shimkit_call_sv(CV*) {
    const XsArgs args = xs_begin();
    // Held in a local because the next helper overwrites its slot.
    SV* callee = args[0];
    const I32 flags = static_cast<I32>(SvIV(args[1]));
    prepare_call_arguments(args);
    // The call is an argument of finish_call and so completes before that function looks at the
    // stack pointer.
    finish_call(args, Zarn_call_sv(callee, flags));
}

void XS_Devel__Shimkit_call_sv_G_METHOD(CV*) {
    const XsArgs args = xs_begin();
    SV* callee = args[0];
    const I32 flags = static_cast<I32>(SvIV(args[1]));
    prepare_call_arguments(args);
    // The added flag makes the callee a method name, looked up on the first of the moved
    // arguments.
    finish_call(args, Zarn_call_sv(callee, flags | G_METHOD));
}

void XS_Devel__Shimkit_call_pv(CV*) {
    const XsArgs args = xs_begin();
    // A copied string is needed: moving the arguments replaces the slot, and the called code could
    // change the original scalar.
    const char* name = kept_string(args[0]);
    const I32 flags = static_cast<I32>(SvIV(args[1]));
    prepare_call_arguments(args);
    finish_call(args, Zarn_call_pv(name, flags));
}

void XS_Devel__Shimkit_call_method(CV*) {
    const XsArgs args = xs_begin();
    const char* name = kept_string(args[0]);
    const I32 flags = static_cast<I32>(SvIV(args[1]));
    prepare_call_arguments(args);
    finish_call(args, Zarn_call_method(name, flags));
}

// Counts the name and the flags too, so at most six strings can be passed on.
constexpr I32 CALL_ARGV_MAX_ITEMS = 8;

void XS_Devel__Shimkit_call_argv(CV*) {
    const XsArgs args = xs_begin();
    // A longer list is answered with undef and no call is made, as the strings would not fit the
    // array below.
    if (args.items > CALL_ARGV_MAX_ITEMS) {
        xs_return_one(args, &ZN_sv_undef);
        return;
    }
    const char* name = kept_string(args[0]);
    const I32 flags = static_cast<I32>(SvIV(args[1]));
    // Seven entries for at most six strings. All start as null, so the list ends in a null
    // pointer, as the interface requires, even when it is full.
    char* strings[CALL_ARGV_MAX_ITEMS - 1] = {};
    for (I32 i = 2; i < args.items; ++i) strings[i - 2] = const_cast<char*>(kept_string(args[i]));
    // Lowered after every argument has been read. No mark is pushed here, as call_argv places the
    // strings on the stack itself.
    ZN_stack_sp = ZN_stack_base + args.ax - 1;
    finish_call(args, Zarn_call_argv(name, flags, strings));
}

void XS_Devel__Shimkit_eval_sv(CV*) {
    const XsArgs args = xs_begin();
    SV* code = args[0];
    const I32 flags = static_cast<I32>(SvIV(args[1]));
    // The evaluated code gets no arguments, so its results start at the first slot, where
    // finish_call looks for them.
    ZN_stack_sp = ZN_stack_base + args.ax - 1;
    finish_call(args, Zarn_eval_sv(code, flags));
}

void XS_Devel__Shimkit_eval_pv(CV*) {
    const XsArgs args = xs_begin();
    const char* code = kept_string(args[0]);
    const I32 croak_on_error = static_cast<I32>(SvIV(args[1]));
    ZN_stack_sp = ZN_stack_base + args.ax - 1;
    // Returns a single scalar, so there is no count to report. With a nonzero croak_on_error a
    // failure in the code leaves this sub as an exception.
    SV* result = Zarn_eval_pv(code, croak_on_error);
    xs_return_one(args, result);
}

void XS_Devel__Shimkit_load_module(CV*) {
    const XsArgs args = xs_begin();
    const U32 flags = static_cast<U32>(SvUV(args[0]));
    // Loading consumes one reference to the name and one to the version. The extra counts keep the
    // caller's scalars alive.
    SV* name = SvREFCNT_inc(args[1]);
    SV* version = SvREFCNT_inc(args[2]);
    // The empty result is set up first, which takes the arguments off the stack before the load
    // runs other code on it. The name and version stay usable through the counts taken above.
    xs_return_empty(args);
    Zarn_load_module(flags, name, version, nullptr);
    // Set again after the load, from the base, as the module's code may have moved the stack or
    // left it at another height.
    ZN_stack_sp = ZN_stack_base + args.ax - 1;
}

// Restores the current pad and op on every way out of a run-function call.
struct RunFunctionFrame {
    // The initialisers take the snapshot at construction, so the frame has to be created before
    // either global is changed.
    SV** pad = ZN_curpad;
    OP* op = ZN_op;
    ~RunFunctionFrame() {
        ZN_curpad = pad;
        ZN_op = op;
    }
};

// Calls the run function of one op type on a copy of the argument's string.
// When the calling op has no pad target, the run function gets a stand-in op
// whose target is a new mortal, so that it never writes into a pad slot that
// is not a target.
void run_function_test(const XsArgs& args, int optype) {
    // The text is fetched before the slot it came from is replaced by the copy.
    const char* text = arg_string(args[0]);
    SV** mark = ZN_stack_base + args.ax - 1;
    ZN_stack_sp = mark;
    push_mark(mark);
    xs_room(args, 1);
    args[0] = mortal(Zarn_newSVpv(text, 0));
    // Computed afresh because the request for room may have moved the stack, which would make the
    // earlier pointer stale. It now points at the copy, the operand the run function finds on top.
    ZN_stack_sp = ZN_stack_base + args.ax;
    const Zarn_ppaddr_t run = ZN_ppaddr[optype];
    Zarn_push_scope();
    {
        RunFunctionFrame frame;
        OP stand_in;
        SV* stand_in_pad[1];
        if (!ZN_op || !(ZN_op->op_private & OPpENTERSUB_HASTARG) || !ZN_curpad) {
            std::memset(static_cast<void*>(&stand_in), 0, sizeof stand_in);
            // The current op is copied so that its flags, such as the calling context, still
            // apply. The memset covers the case in which there is no current op.
            if (ZN_op) std::memcpy(static_cast<void*>(&stand_in), ZN_op, sizeof stand_in);
            stand_in.targ = 0;
            stand_in_pad[0] = Zarn_sv_newmortal();
            ZN_curpad = stand_in_pad;
            ZN_op = &stand_in;
        }
        (void)run();
    }
    Zarn_pop_scope();
    (void)pop_mark();
    xs_return(args, 1);
}

void XS_Devel__Shimkit_ZN_ppaddr(CV*) {
    const XsArgs args = xs_begin();
    run_function_test(args, OPTYPE_UC);
}

void XS_Devel__Shimkit_Zarn_ppaddr_t(CV*) {
    const XsArgs args = xs_begin();
    run_function_test(args, OPTYPE_LC);
}

// ---------------------------------------------------------------- symbol tables

template <void* (*Lookup)(const char*, I32)>
void named_lookup_test(CV*) {
    const XsArgs args = xs_begin();
    const char* name = arg_string(args[0]);
    // A nonzero value lets the lookup create what is missing, which stays in the symbol table
    // afterwards. The result is 1 when something was found or created, else 0.
    const I32 create = static_cast<I32>(SvIV(args[1]));
    xs_return_iv(args, Lookup(name, create) != nullptr);
}

// These adapters give five functions with different return types one signature, which the template
// parameter above needs. The pointer is merely compared with null there.
void* lookup_sv(const char* name, I32 create) { return Zarn_get_sv(name, create); }
void* lookup_av(const char* name, I32 create) { return Zarn_get_av(name, create); }
void* lookup_hv(const char* name, I32 create) { return Zarn_get_hv(name, create); }
void* lookup_cv(const char* name, I32 create) { return Zarn_get_cv(name, create); }
void* lookup_stash(const char* name, I32 create) { return Zarn_gv_stashpvn(name, std::strlen(name), create); }

constexpr char VERSION_NAME[] = "Devel::Shimkit::VERSION";
constexpr char GVTEST_NAME[] = "Devel::Shimkit::GvTest";

// A new mortal reference to a thing, or undef when there is none.
SV* mortal_ref(void* thing) {
    // The new reference takes its own count, so its release as a mortal leaves the entry in the
    // symbol table untouched.
    return thing ? mortal(Zarn_newRV(static_cast<SV*>(thing))) : &ZN_sv_undef;
}

void XS_Devel__Shimkit_gv_fetchpvn_flags(CV*) {
    const XsArgs args = xs_begin();
    // sizeof includes the terminator, hence the - 1. With flags 0 a missing name is not created,
    // and the result is then undef.
    xs_return_one(args, mortal_ref(Zarn_gv_fetchpvn_flags(VERSION_NAME, sizeof VERSION_NAME - 1, 0, SVt_PV)));
}

void XS_Devel__Shimkit_gv_fetchpvs(CV*) {
    const XsArgs args = xs_begin();
    xs_return_one(args, mortal_ref(Zarn_gv_fetchpvn_flags(VERSION_NAME, sizeof VERSION_NAME - 1, 0, SVt_PV)));
}

void XS_Devel__Shimkit_gv_stashpvs(CV*) {
    const XsArgs args = xs_begin();
    xs_return_one(args, mortal_ref(Zarn_gv_stashpvn(PACKAGE, sizeof PACKAGE - 1, 0)));
}

GV* gvtest_glob() {
    // Creates the glob at first use and marks it as used more than once, so no warning about a
    // name used once appears. Both tests below rely on the glob being there.
    return Zarn_gv_fetchpvn_flags(GVTEST_NAME, sizeof GVTEST_NAME - 1, GV_ADDMULTI, SVt_PVGV);
}

void XS_Devel__Shimkit_GvSVn(CV*) {
    const XsArgs args = xs_begin();
    GV* glob = gvtest_glob();
    // A new glob may lack a scalar. It is added before the slot is read, so the result is 1 on the
    // first call as on later ones.
    if (!GvSV(glob)) Zarn_gv_add_by_type(glob, SVt_NULL);
    xs_return_iv(args, GvSV(glob) != nullptr);
}

void XS_Devel__Shimkit_isGV_with_GP(CV*) {
    const XsArgs args = xs_begin();
    GV* glob = gvtest_glob();
    // Of the two bits, the glob-body bit has to be set and the string bit clear. Testing both in
    // one comparison excludes a value that uses the flag while it holds a string.
    const U32 shape = SvFLAGS(glob) & (SVp_POK | SVpgv_GP);
    const bool with_body = shape == SVpgv_GP && (SvTYPE(glob) == SVt_PVGV || SvTYPE(glob) == SVt_PVLV);
    // The expected sum is 2: one for the glob that has a body, one for undef, which must not be
    // taken for a glob.
    xs_return_iv(args, (with_body ? 1 : 0) + (SvTYPE(&ZN_sv_undef) != SVt_PVGV ? 1 : 0));
}

void XS_Devel__Shimkit_hv_fetchs(CV*) {
    const XsArgs args = xs_begin();
    HV* hash = hash_argument(args[0]);
    xs_room(args, 1);
    SV** slot = static_cast<SV**>(Zarn_hv_common(hash, nullptr, "hv_fetchs", 9, 0, ACT_RETURN_SLOT, nullptr, 0));
    // A copy is returned, so the script cannot change the element through the result. A missing
    // key and an empty slot both give undef.
    xs_return_one(args, slot && *slot ? mortal(Zarn_newSVsv(*slot)) : &ZN_sv_undef);
}

void XS_Devel__Shimkit_hv_stores(CV*) {
    const XsArgs args = xs_begin();
    HV* hash = hash_argument(args[0]);
    // A successful store hands this count to the hash. If the store returns null the hash did not
    // keep the value, and the count has to be given back, or the scalar would leak.
    SV* value = SvREFCNT_inc(args[1]);
    if (!Zarn_hv_common(hash, nullptr, "hv_stores", 9, 0, 0x24, value, 0)) Zarn_sv_free(value);
    xs_return_empty(args);
}

const char* hash_name(SV* sv, I32& len) {
    HV* hash = hash_argument(sv);
    len = 0;
    // The name is kept in the auxiliary part of a hash, which ordinary hashes lack, so it must not
    // be read before this test. Length is already 0 by then, so a hash without a name gives undef
    // in one sub and 0 in the other.
    if (!HvHAS_AUX(hash)) return nullptr;
    const char* name = HvNAME_get(hash);
    if (name) len = static_cast<I32>(std::strlen(name));
    return name;
}

void XS_Devel__Shimkit_HvNAME_get(CV*) {
    const XsArgs args = xs_begin();
    I32 len = 0;
    return_string(args, hash_name(args[0], len));
}

void XS_Devel__Shimkit_HvNAMELEN_get(CV*) {
    const XsArgs args = xs_begin();
    I32 len = 0;
    // Called for the length alone; the returned text is not needed.
    hash_name(args[0], len);
    xs_return_iv(args, len);
}

void XS_Devel__Shimkit_CopSTASHPV(CV*) {
    const XsArgs args = xs_begin();
    // Each link may be missing: there may be no current statement, and its package may lack the
    // part that holds the name. Either gives undef.
    HV* stash = ZN_curcop ? CopSTASH(ZN_curcop) : nullptr;
    return_string(args, stash && HvHAS_AUX(stash) ? HvNAME_get(stash) : nullptr);
}

void XS_Devel__Shimkit_CopFILE(CV*) {
    const XsArgs args = xs_begin();
    GV* file = ZN_curcop ? CopFILEGV(ZN_curcop) : nullptr;
    // The file is recorded as a glob whose scalar holds the file name, so the glob's body is
    // checked before its scalar is read.
    SV* name = file && GvGP(file) ? GvSV(file) : nullptr;
    return_string(args, name && SvPOKp(name) ? SvPVX(name) : nullptr);
}

SV* global_defsv() {
    // The slot can be empty, for instance after a local change. Filling it first means that
    // callers get a scalar they can copy without a test.
    if (!GvSV(ZN_defgv)) Zarn_gv_add_by_type(ZN_defgv, SVt_NULL);
    return GvSV(ZN_defgv);
}

void XS_Devel__Shimkit_DEFSV(CV*) {
    const XsArgs args = xs_begin();
    xs_return_one(args, mortal(Zarn_newSVsv(global_defsv())));
}

void XS_Devel__Shimkit_DEFSV_modify(CV*) {
    const XsArgs args = xs_begin();
    XsResults out(args);
    // Returns three copies: the value before, "DEFSV" and the value after. They must be copies
    // taken at once, since the slot points to different scalars as the sub proceeds. The first and
    // third should agree.
    out.push(mortal(Zarn_newSVsv(global_defsv())));
    Zarn_push_scope();
    // Saves the pointer in the slot, not the scalar's content, and has to come before the slot is
    // overwritten. Closing the scope puts the old pointer back.
    Zarn_save_sptr(&GvSV(ZN_defgv));
    // Mortal, so that it goes once the saved value is back.
    GvSV(ZN_defgv) = mortal(Zarn_newSVpvn("DEFSV", 5));
    out.push(mortal(Zarn_newSVsv(global_defsv())));
    Zarn_pop_scope();
    out.push(mortal(Zarn_newSVsv(global_defsv())));
    out.done();
}

void XS_Devel__Shimkit_ERRSV(CV*) {
    const XsArgs args = xs_begin();
    // The same filling of an empty slot as in global_defsv, here for the error variable, so that
    // the truth test has a scalar to look at.
    if (!GvSV(ZN_errgv)) Zarn_gv_add_by_type(ZN_errgv, SVt_NULL);
    SV* err = GvSV(ZN_errgv);
    xs_return_iv(args, SvTRUE(err));
}

// A name counts as an `our` declaration when both bits are set, so users compare the masked flags
// with the whole mask instead of testing for nonzero.
constexpr U32 PADNAME_OUR_MARK = 0x40000000 | 0x40000;

// The pad names of the running sub (or main program), whose pad ZN_curpad
// is; the names being compiled when nothing runs.
AV* running_pad_names() {
    // The lookup wants a place for a sequence number; the value is not used here.
    U32 seq = 0;
    CV* running = Zarn_find_runcv(&seq);
    PADLIST* padlist = running ? CvPADLIST(running) : nullptr;
    if (!padlist) return ZN_comppad_name;
    // Entry 0 of a pad list holds the names, and the pads themselves follow. If the entry is no
    // array the function returns null, and UNDERBAR falls back to the global variable.
    SV** names = Zarn_av_fetch(PadlistAV(padlist), 0, false);
    return names && *names && SvTYPE(*names) == SVt_PVAV ? reinterpret_cast<AV*>(*names) : nullptr;
}

void XS_Devel__Shimkit_UNDERBAR(CV*) {
    const XsArgs args = xs_begin();
    const PADOFFSET offset = Zarn_find_rundefsvoffset();
    SV* taken = nullptr;
    // The offset is checked against the current pad before it is used as an index. Offset 0 is
    // excluded as well, since it does not belong to a named variable.
    if (offset != NOT_IN_PAD && offset > 0 && ZN_curpad && ZN_comppad &&
        static_cast<SSize_t>(offset) <= AvFILLp(ZN_comppad)) {
        AV* names = running_pad_names();
        SV** found = names ? Zarn_av_fetch(names, static_cast<SSize_t>(offset), false) : nullptr;
        SV* name = found ? *found : nullptr;
        // Only a slot of the running pad that is named $_ is the lexical
        // $_; the lookup also reports one the running sub never captured.
        const bool is_underbar = name && SvPOKp(name) && std::strcmp(SvPVX(name), "$_") == 0;
        const bool is_our = is_underbar && (SvFLAGS(name) & PADNAME_OUR_MARK) == PADNAME_OUR_MARK;
        // An `our $_` is just another name for the package variable, so it is left to the fallback
        // below. A true lexical is read from the running pad at the same offset as its name.
        if (is_underbar && !is_our) taken = ZN_curpad[offset];
    }
    if (!taken) taken = global_defsv();
    xs_return_one(args, mortal(Zarn_newSVsv(taken)));
}

template <SV* Immortal>
void immortal_copy_test(CV*) {
    const XsArgs args = xs_begin();
    xs_return_one(args, mortal(Zarn_newSVsv(Immortal)));
}

void XS_Devel__Shimkit_ZN_na(CV*) {
    const XsArgs args = xs_begin();
    // Stores the length in the interpreter's scratch variable and returns what is read back,
    // narrowed to 32 bits.
    ZN_na = std::strlen(arg_string(args[0]));
    xs_return_iv(args, static_cast<I32>(static_cast<U32>(ZN_na)));
}

void XS_Devel__Shimkit_ZN_Sv(CV*) {
    const XsArgs args = xs_begin();
    ZN_Sv = Zarn_newSVpv("qiv", 0);
    // The mortal takes over the one reference. ZN_Sv still points at the scalar but does not keep
    // it alive.
    xs_return_one(args, mortal(ZN_Sv));
}

void XS_Devel__Shimkit_ZN_tokenbuf(CV*) {
    const XsArgs args = xs_begin();
    const signed char first = static_cast<signed char>(parser_field(&parser_state::token_buffer)[0]);
    xs_return_one(args, mortal_iv(first));
}

void XS_Devel__Shimkit_ZN_parser(CV*) {
    const XsArgs args = xs_begin();
    xs_return_one(args, mortal_iv(ZN_parser != nullptr));
}

void XS_Devel__Shimkit_ZN_hexdigit(CV*) {
    const XsArgs args = xs_begin();
    xs_return_one(args, mortal(Zarn_newSVpv(ZN_hexdigit, 0)));
}

void XS_Devel__Shimkit_ZN_hints(CV*) {
    const XsArgs args = xs_begin();
    xs_return_one(args, mortal_iv(static_cast<IV>(ZN_hints)));
}

// Reads a parser field, takes its address, writes it back, takes the address
// again: each a fresh access.
template <class T>
bool touch_parser_field(T parser_state::*field) {
    // The value is saved and written back unchanged, so a compile in progress is not disturbed by
    // the test.
    const T value = parser_field(field);
    T* where = &parser_field(field);
    (void)where;
    parser_field(field) = value;
    where = &parser_field(field);
    return where != nullptr;
}

void XS_Devel__Shimkit_other_variables(CV*) {
    const XsArgs args = xs_begin();
    // The script gets 36 values: this many fixed ones first, then one for each of the 12 parser
    // fields. A field added to the list below changes the total the script must expect.
    constexpr int GLOBALS = 24;
    XsResults out(args);
    for (int i = 0; i < GLOBALS; ++i) out.push(mortal_iv(1));
    const bool fields[] = {
        touch_parser_field(&parser_state::expectation),  touch_parser_field(&parser_state::statement_line),
        touch_parser_field(&parser_state::source_handle), touch_parser_field(&parser_state::filters),
        touch_parser_field(&parser_state::line_buffer),   touch_parser_field(&parser_state::read_pos),
        touch_parser_field(&parser_state::buffer_end),    touch_parser_field(&parser_state::lex_state),
        touch_parser_field(&parser_state::quote_text),    touch_parser_field(&parser_state::error_count),
        touch_parser_field(&parser_state::declaring),     touch_parser_field(&parser_state::declared_class),
    };
    for (const bool reached : fields) out.push(mortal_iv(reached));
    out.done();
}

// ---------------------------------------------------------------- the table

constexpr XsSub SUBS[] = {
    {"Devel::Shimkit::call_newCONSTSUB_1", XS_Devel__Shimkit_call_newCONSTSUB_1, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::call_newCONSTSUB_2", XS_Devel__Shimkit_call_newCONSTSUB_2, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::call_newCONSTSUB_3", XS_Devel__Shimkit_call_newCONSTSUB_3, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::compare_ZN_signals", XS_Devel__Shimkit_compare_ZN_signals, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::MY_CXT_1", XS_Devel__Shimkit_MY_CXT_1, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::MY_CXT_2", XS_Devel__Shimkit_MY_CXT_2, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::MY_CXT_CLONE", XS_Devel__Shimkit_MY_CXT_CLONE, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::exception", XS_Devel__Shimkit_exception, nullptr, {1, 1, "throw_e"}},
    {"Devel::Shimkit::no_dummy_parser_vars", XS_Devel__Shimkit_no_dummy_parser_vars, nullptr, {1, 1, "check"}},
    {"Devel::Shimkit::dummy_parser_warning", XS_Devel__Shimkit_dummy_parser_warning, nullptr, {0, 0, ""}},
    // string fetches
    {"Devel::Shimkit::SvPVbyte", fetch_test<SvPVbyte_case>, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::SvPV_nolen", fetch_test<SvPV_nolen_case>, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::SvPV_const", fetch_test<SvPV_const_case>, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::SvPV_mutable", fetch_test<SvPV_mutable_case>, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::SvPV_flags", fetch_test<SvPV_flags_case>, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::SvPV_flags_const", fetch_test<SvPV_flags_const_case>, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::SvPV_flags_const_nolen", fetch_test<SvPV_flags_const_nolen_case>, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::SvPV_flags_mutable", fetch_test<SvPV_flags_mutable_case>, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::SvPV_force", fetch_test<SvPV_force_case>, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::SvPV_force_nolen", fetch_test<SvPV_force_nolen_case>, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::SvPV_force_mutable", fetch_test<SvPV_force_mutable_case>, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::SvPV_force_nomg", fetch_test<SvPV_force_nomg_case>, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::SvPV_force_nomg_nolen", fetch_test<SvPV_force_nomg_nolen_case>, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::SvPV_force_flags", fetch_test<SvPV_force_flags_case>, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::SvPV_force_flags_nolen", fetch_test<SvPV_force_flags_nolen_case>, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::SvPV_force_flags_mutable", fetch_test<SvPV_force_flags_mutable_case>, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::SvPV_nolen_const", fetch_test<SvPV_nolen_const_case>, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::SvPV_nomg", fetch_test<SvPV_nomg_case>, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::SvPV_nomg_const", fetch_test<SvPV_nomg_const_case>, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::SvPV_nomg_const_nolen", fetch_test<SvPV_nomg_const_nolen_case>, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::TestSvPVX_const", XS_Devel__Shimkit_TestSvPVX_const, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::TestSvPVX_mutable", XS_Devel__Shimkit_TestSvPVX_mutable, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::SvPV_renew", XS_Devel__Shimkit_SvPV_renew, nullptr, {3, 3, "sv, nlen, insv"}},
    {"Devel::Shimkit::newSVpvn", XS_Devel__Shimkit_newSVpvn, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::newSVpvn_flags", XS_Devel__Shimkit_newSVpvn_flags, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::newSVpvn_utf8", XS_Devel__Shimkit_newSVpvn_utf8, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::newSVpvs", XS_Devel__Shimkit_newSVpvs, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::newSVpvs_flags", XS_Devel__Shimkit_newSVpvs_flags, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::sv_catpvs", XS_Devel__Shimkit_sv_catpvs, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::sv_setpvs", XS_Devel__Shimkit_sv_setpvs, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::newSVpvn_share", XS_Devel__Shimkit_newSVpvn_share, nullptr, {0, 0, ""}},
    // formatting, warnings, display
    {"Devel::Shimkit::vnewSVpvf", XS_Devel__Shimkit_vnewSVpvf, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::sv_vcatpvf", XS_Devel__Shimkit_sv_vcatpvf, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::sv_vsetpvf", XS_Devel__Shimkit_sv_vsetpvf, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::sv_catpvf_mg", catpvf_mg_test<ZARN_TEXT, 42>, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::Zarn_sv_catpvf_mg", catpvf_mg_test<DASH_ZARN_TEXT, 43>, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::sv_catpvf_mg_nocontext", catpvf_mg_test<DASH_ZARN_TEXT, 44>, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::sv_setpvf_mg", setpvf_mg_test<QIV_TEXT, 42>, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::Zarn_sv_setpvf_mg", setpvf_mg_test<FOO_TEXT, 43>, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::sv_setpvf_mg_nocontext", setpvf_mg_test<BAR_TEXT, 44>, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::my_snprintf", XS_Devel__Shimkit_my_snprintf, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::my_sprintf", XS_Devel__Shimkit_my_sprintf, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::SVf", XS_Devel__Shimkit_SVf, nullptr, {1, 1, "x"}},
    {"Devel::Shimkit::croak_NVgf", XS_Devel__Shimkit_croak_NVgf, nullptr, {1, 1, "num"}},
    {"Devel::Shimkit::with_THX_arg", XS_Devel__Shimkit_with_THX_arg, nullptr, {1, 1, "error"}},
    {"Devel::Shimkit::warner", warner_test<WARNER_PAT>, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::Zarn_warner", warner_test<ZARN_WARNER_PAT>, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::Zarn_warner_nocontext", warner_test<ZARN_WARNER_NOCONTEXT_PAT>, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::ckWARN", XS_Devel__Shimkit_ckWARN, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::pv_escape_can_unicode", XS_Devel__Shimkit_pv_escape_can_unicode, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::pv_pretty", XS_Devel__Shimkit_pv_pretty, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::pv_display", XS_Devel__Shimkit_pv_display, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::my_strlfunc", XS_Devel__Shimkit_my_strlfunc, nullptr, {0, 0, ""}},
    // values, magic, counts, memory
    {"Devel::Shimkit::sv_catpv_mg", XS_Devel__Shimkit_sv_catpv_mg, nullptr, {2, 2, "sv, string"}},
    {"Devel::Shimkit::sv_catpvn_mg", XS_Devel__Shimkit_sv_catpvn_mg, nullptr, {2, 2, "sv, sv2"}},
    {"Devel::Shimkit::sv_catsv_mg", XS_Devel__Shimkit_sv_catsv_mg, nullptr, {2, 2, "sv, sv2"}},
    {"Devel::Shimkit::sv_setiv_mg", XS_Devel__Shimkit_sv_setiv_mg, nullptr, {2, 2, "sv, iv"}},
    {"Devel::Shimkit::sv_setnv_mg", XS_Devel__Shimkit_sv_setnv_mg, nullptr, {2, 2, "sv, nv"}},
    {"Devel::Shimkit::sv_setpv_mg", XS_Devel__Shimkit_sv_setpv_mg, nullptr, {2, 2, "sv, pv"}},
    {"Devel::Shimkit::sv_setpvn_mg", XS_Devel__Shimkit_sv_setpvn_mg, nullptr, {2, 2, "sv, sv2"}},
    {"Devel::Shimkit::sv_setsv_mg", XS_Devel__Shimkit_sv_setsv_mg, nullptr, {2, 2, "sv, sv2"}},
    {"Devel::Shimkit::sv_setuv_mg", XS_Devel__Shimkit_sv_setuv_mg, nullptr, {2, 2, "sv, uv"}},
    {"Devel::Shimkit::sv_usepvn_mg", XS_Devel__Shimkit_sv_usepvn_mg, nullptr, {2, 2, "sv, sv2"}},
    {"Devel::Shimkit::SvVSTRING_mg", XS_Devel__Shimkit_SvVSTRING_mg, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::sv_magic_portable", XS_Devel__Shimkit_sv_magic_portable, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::TestSvUV_set", XS_Devel__Shimkit_TestSvUV_set, nullptr, {2, 2, "sv, val"}},
    {"Devel::Shimkit::TestSvSTASH_set", XS_Devel__Shimkit_TestSvSTASH_set, nullptr, {2, 2, "sv, name"}},
    {"Devel::Shimkit::SvREFCNT", XS_Devel__Shimkit_SvREFCNT, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::newRV_inc_REFCNT", XS_Devel__Shimkit_newRV_inc_REFCNT, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::newRV_noinc_REFCNT", XS_Devel__Shimkit_newRV_noinc_REFCNT, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::newSV_type", XS_Devel__Shimkit_newSV_type, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::sv_setuv", XS_Devel__Shimkit_sv_setuv, nullptr, {1, 1, "uv"}},
    {"Devel::Shimkit::newSVuv", XS_Devel__Shimkit_newSVuv, nullptr, {1, 1, "uv"}},
    {"Devel::Shimkit::sv_2uv", XS_Devel__Shimkit_sv_2uv, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::SvUVx", XS_Devel__Shimkit_SvUVx, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::no_THX_arg", XS_Devel__Shimkit_no_THX_arg, nullptr, {1, 1, "sv"}},
    {"Devel::Shimkit::boolSV", XS_Devel__Shimkit_boolSV, nullptr, {1, 1, "value"}},
    {"Devel::Shimkit::checkmem", XS_Devel__Shimkit_checkmem, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::ptrtests", XS_Devel__Shimkit_ptrtests, nullptr, {0, 0, ""}},
    // stack, returns, context, numbers
    {"Devel::Shimkit::mPUSHs", push_three<Kind::pv>, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::mPUSHp", push_three<Kind::pvn>, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::mPUSHn", push_three<Kind::nv>, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::mPUSHi", push_three<Kind::iv>, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::mPUSHu", push_three<Kind::uv>, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::mXPUSHs", extend_push_three<Kind::pv>, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::mXPUSHp", extend_push_three<Kind::pvn>, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::mXPUSHn", extend_push_three<Kind::nv>, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::mXPUSHi", extend_push_three<Kind::iv>, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::mXPUSHu", extend_push_three<Kind::uv>, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::dXSTARG", XS_Devel__Shimkit_dXSTARG},
    {"Devel::Shimkit::dAXMARK", XS_Devel__Shimkit_dAXMARK},
    {"Devel::Shimkit::XSRETURN_UV", XS_Devel__Shimkit_XSRETURN_UV, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::PUSHu", XS_Devel__Shimkit_PUSHu, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::XPUSHu", XS_Devel__Shimkit_XPUSHu, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::prepush", XS_Devel__Shimkit_prepush, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::xsreturn", XS_Devel__Shimkit_xsreturn, nullptr, {1, 1, "two"}},
    {"Devel::Shimkit::G_SCALAR", constant_test<G_SCALAR>, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::G_ARRAY", constant_test<G_ARRAY>, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::G_DISCARD", constant_test<G_DISCARD>, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::iv_size", constant_test<CONFIGURED_IVSIZE == sizeof(IV)>, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::uv_size", constant_test<CONFIGURED_IVSIZE == sizeof(UV)>, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::iv_type", constant_test<IV_IS_INT64>, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::uv_type", constant_test<UV_IS_UINT64>, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::ZARN_ABS", XS_Devel__Shimkit_ZARN_ABS, nullptr, {1, 1, "a"}},
    {"Devel::Shimkit::grok_number", grok_number_test, nullptr, {1, 1, "string"}},
    {"Devel::Shimkit::grok_bin", grok_radix_test<Zarn_grok_bin>, nullptr, {1, 1, "string"}},
    {"Devel::Shimkit::grok_hex", grok_radix_test<Zarn_grok_hex>, nullptr, {1, 1, "string"}},
    {"Devel::Shimkit::grok_oct", grok_radix_test<Zarn_grok_oct>, nullptr, {1, 1, "string"}},
    {"Devel::Shimkit::Zarn_grok_number", grok_number_test, nullptr, {1, 1, "string"}},
    {"Devel::Shimkit::Zarn_grok_bin", grok_radix_test<Zarn_grok_bin>, nullptr, {1, 1, "string"}},
    {"Devel::Shimkit::Zarn_grok_hex", grok_radix_test<Zarn_grok_hex>, nullptr, {1, 1, "string"}},
    {"Devel::Shimkit::Zarn_grok_oct", grok_radix_test<Zarn_grok_oct>, nullptr, {1, 1, "string"}},
    // calls, eval, loading, run functions
    {"Devel::Shimkit::call_sv", XS_Devel__Shimkit_call_sv, nullptr, {2, XS_UNBOUNDED, "sv, flags, ..."}},
    {"Devel::Shimkit::call_pv", XS_Devel__Shimkit_call_pv, nullptr, {2, XS_UNBOUNDED, "subname, flags, ..."}},
    {"Devel::Shimkit::call_method", XS_Devel__Shimkit_call_method, nullptr, {2, XS_UNBOUNDED, "methname, flags, ..."}},
    {"Devel::Shimkit::call_sv_G_METHOD", XS_Devel__Shimkit_call_sv_G_METHOD, nullptr,
     {2, XS_UNBOUNDED, "sv, flags, ..."}},
    {"Devel::Shimkit::call_argv", XS_Devel__Shimkit_call_argv, nullptr, {2, XS_UNBOUNDED, "subname, flags, ..."}},
    {"Devel::Shimkit::eval_sv", XS_Devel__Shimkit_eval_sv, nullptr, {2, 2, "sv, flags"}},
    {"Devel::Shimkit::eval_pv", XS_Devel__Shimkit_eval_pv, nullptr, {2, 2, "p, croak_on_error"}},
    {"Devel::Shimkit::load_module", XS_Devel__Shimkit_load_module, nullptr,
     {3, XS_UNBOUNDED, "flags, name, version, ..."}},
    {"Devel::Shimkit::ZN_ppaddr", XS_Devel__Shimkit_ZN_ppaddr, nullptr, {1, 1, "string"}},
    {"Devel::Shimkit::Zarn_ppaddr_t", XS_Devel__Shimkit_Zarn_ppaddr_t, nullptr, {1, 1, "string"}},
    // symbol tables, interpreter variables
    {"Devel::Shimkit::get_sv", named_lookup_test<lookup_sv>, nullptr, {2, 2, "name, create"}},
    {"Devel::Shimkit::get_av", named_lookup_test<lookup_av>, nullptr, {2, 2, "name, create"}},
    {"Devel::Shimkit::get_hv", named_lookup_test<lookup_hv>, nullptr, {2, 2, "name, create"}},
    {"Devel::Shimkit::get_cv", named_lookup_test<lookup_cv>, nullptr, {2, 2, "name, create"}},
    {"Devel::Shimkit::gv_stashpvn", named_lookup_test<lookup_stash>, nullptr, {2, 2, "name, create"}},
    {"Devel::Shimkit::gv_fetchpvn_flags", XS_Devel__Shimkit_gv_fetchpvn_flags, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::gv_fetchpvs", XS_Devel__Shimkit_gv_fetchpvs, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::gv_stashpvs", XS_Devel__Shimkit_gv_stashpvs, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::GvSVn", XS_Devel__Shimkit_GvSVn, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::isGV_with_GP", XS_Devel__Shimkit_isGV_with_GP, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::hv_fetchs", XS_Devel__Shimkit_hv_fetchs, nullptr, {1, 1, "hv"}},
    {"Devel::Shimkit::hv_stores", XS_Devel__Shimkit_hv_stores, nullptr, {2, 2, "hv, sv"}},
    {"Devel::Shimkit::HvNAME_get", XS_Devel__Shimkit_HvNAME_get, nullptr, {1, 1, "hv"}},
    {"Devel::Shimkit::HvNAMELEN_get", XS_Devel__Shimkit_HvNAMELEN_get, nullptr, {1, 1, "hv"}},
    {"Devel::Shimkit::CopSTASHPV", XS_Devel__Shimkit_CopSTASHPV, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::CopFILE", XS_Devel__Shimkit_CopFILE, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::DEFSV", XS_Devel__Shimkit_DEFSV, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::DEFSV_modify", XS_Devel__Shimkit_DEFSV_modify, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::ERRSV", XS_Devel__Shimkit_ERRSV, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::UNDERBAR", XS_Devel__Shimkit_UNDERBAR, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::ZN_sv_undef", immortal_copy_test<&ZN_sv_undef>, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::ZN_sv_yes", immortal_copy_test<&ZN_sv_yes>, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::ZN_sv_no", immortal_copy_test<&ZN_sv_no>, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::ZN_na", XS_Devel__Shimkit_ZN_na, nullptr, {1, 1, "string"}},
    {"Devel::Shimkit::ZN_Sv", XS_Devel__Shimkit_ZN_Sv, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::ZN_tokenbuf", XS_Devel__Shimkit_ZN_tokenbuf, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::ZN_parser", XS_Devel__Shimkit_ZN_parser, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::ZN_hexdigit", XS_Devel__Shimkit_ZN_hexdigit, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::ZN_hints", XS_Devel__Shimkit_ZN_hints, nullptr, {0, 0, ""}},
    {"Devel::Shimkit::other_variables", XS_Devel__Shimkit_other_variables, nullptr, {0, 0, ""}},
};
// Adding or removing a row needs the same change here. A row lost in an edit stops the build
// instead of leaving a script name undefined.
static_assert(sizeof SUBS / sizeof SUBS[0] == 162, "one entry per test sub");

}  // namespace

// Adds a sub named test_value_1 that returns 1. The package is looked up without being created, so
// it has to exist already. C linkage outside the unnamed namespace makes the function visible to
// the other units.
extern "C" void call_newCONSTSUB_1(void) {
    Zarn_newCONSTSUB(Zarn_gv_stashpv("Devel::Shimkit", 0), "test_value_1", Zarn_newSViv(1));
}

extern "C" U32 get_ZN_signals_1(void) { return ZN_signals; }

// The subs are installed before the counter gets its start value, and xs_boot_end comes last to
// close the frame opened by xs_boot_begin. MY_CXT_1 and MY_CXT_2 depend on the 42 set here, and a
// repeated boot would start them afresh.
extern "C" void boot_Devel__Shimkit(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<SUBS>(MODULE_FILE);
    my_cxt = 42;
    xs_boot_end(args);
}
