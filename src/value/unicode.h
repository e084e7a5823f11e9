// Unicode character properties, case mapping and swashes.
//
// Every property test and case mapping is answered by a swash: a table object
// built once, on first use, by the script-level constructor utf8::SWASHNEW
// from a named property or mapping, and then consulted through swatches (bit
// or value vectors of 128 or 64 consecutive code points) cached inside it.
#ifndef ZARN_UNICODE_H
#define ZARN_UNICODE_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include "value/utf8.h"
#include "base/zarn_types.h"

// Room for one case-mapping result: the longest special-casing value this
// system accepts (three characters of the longest encoding).  A special
// mapping longer than this croaks instead of overrunning the caller's buffer.
constexpr STRLEN UTF8_MAXBYTES_CASE = 3 * UTF8_MAXBYTES;

// Display flags of Zarn_pv_uni_display.
constexpr UV UNI_DISPLAY_ISPRINT = 0x1;    // printable ASCII as it is
constexpr UV UNI_DISPLAY_BACKSLASH = 0x2;  // \n \r \t \f \a \\ in backslash form
constexpr UV UNI_DISPLAY_QQ = UNI_DISPLAY_ISPRINT | UNI_DISPLAY_BACKSLASH;

// Longest swatch key: the leading bytes of a 13-byte character.
constexpr unsigned SWASH_KEY_MAX = UTF8_MAXBYTES - 1;

extern "C" {

// ---------------------------------------------------------------- swash cache slots
extern SV* ZN_utf8_alnum;
extern SV* ZN_utf8_idstart;
extern SV* ZN_utf8_idcont;
extern SV* ZN_utf8_alpha;
extern SV* ZN_utf8_ascii;
extern SV* ZN_utf8_space;
extern SV* ZN_utf8_zarn_space;
extern SV* ZN_utf8_zarn_word;
extern SV* ZN_utf8_digit;
extern SV* ZN_utf8_posix_digit;
extern SV* ZN_utf8_upper;
extern SV* ZN_utf8_lower;
extern SV* ZN_utf8_cntrl;
extern SV* ZN_utf8_graph;
extern SV* ZN_utf8_print;
extern SV* ZN_utf8_punct;
extern SV* ZN_utf8_xdigit;
extern SV* ZN_utf8_mark;
extern SV* ZN_utf8_X_begin;
extern SV* ZN_utf8_X_extend;
extern SV* ZN_utf8_X_prepend;
extern SV* ZN_utf8_X_non_hangul;
extern SV* ZN_utf8_X_L;
extern SV* ZN_utf8_X_LV;
extern SV* ZN_utf8_X_LVT;
extern SV* ZN_utf8_X_T;
extern SV* ZN_utf8_X_V;
extern SV* ZN_utf8_X_LV_LVT_V;
extern SV* ZN_utf8_toupper;
extern SV* ZN_utf8_totitle;
extern SV* ZN_utf8_tolower;
extern SV* ZN_utf8_tofold;

// ---------------------------------------------------------------- one-entry swatch cache
extern HV* ZN_last_swash_hv;                 // swash of the last lookup, or null
extern U8 ZN_last_swash_klen;                // length of its key
extern U8 ZN_last_swash_key[SWASH_KEY_MAX];  // the key bytes
extern const U8* ZN_last_swash_tmps;         // the swatch bytes
extern STRLEN ZN_last_swash_slen;            // the swatch length

// ---------------------------------------------------------------- swashes
SV* Zarn_swash_init(const char* pkg, const char* name, SV* listsv, I32 minbits, I32 none);
UV Zarn_swash_fetch(SV* swash, const U8* ptr, bool do_utf8);

// ---------------------------------------------------------------- property tests
bool Zarn_is_utf8_alnum(const U8* p);
bool Zarn_is_utf8_idfirst(const U8* p);
bool Zarn_is_utf8_idcont(const U8* p);
bool Zarn_is_utf8_alpha(const U8* p);
bool Zarn_is_utf8_ascii(const U8* p);
bool Zarn_is_utf8_space(const U8* p);
bool Zarn_is_utf8_zarn_space(const U8* p);
bool Zarn_is_utf8_zarn_word(const U8* p);
bool Zarn_is_utf8_digit(const U8* p);
bool Zarn_is_utf8_posix_digit(const U8* p);
bool Zarn_is_utf8_upper(const U8* p);
bool Zarn_is_utf8_lower(const U8* p);
bool Zarn_is_utf8_cntrl(const U8* p);
bool Zarn_is_utf8_graph(const U8* p);
bool Zarn_is_utf8_print(const U8* p);
bool Zarn_is_utf8_punct(const U8* p);
bool Zarn_is_utf8_xdigit(const U8* p);
bool Zarn_is_utf8_mark(const U8* p);
bool Zarn_is_utf8_X_begin(const U8* p);
bool Zarn_is_utf8_X_extend(const U8* p);
bool Zarn_is_utf8_X_prepend(const U8* p);
bool Zarn_is_utf8_X_non_hangul(const U8* p);
bool Zarn_is_utf8_X_L(const U8* p);
bool Zarn_is_utf8_X_LV(const U8* p);
bool Zarn_is_utf8_X_LVT(const U8* p);
bool Zarn_is_utf8_X_T(const U8* p);
bool Zarn_is_utf8_X_V(const U8* p);
bool Zarn_is_utf8_X_LV_LVT_V(const U8* p);

// Code-point forms: encode, then the UTF-8 test.  The _lc forms are the same
// (no locale rules apply beyond the byte range).
bool Zarn_is_uni_alnum(UV c);
bool Zarn_is_uni_idfirst(UV c);
bool Zarn_is_uni_alpha(UV c);
bool Zarn_is_uni_ascii(UV c);
bool Zarn_is_uni_space(UV c);
bool Zarn_is_uni_digit(UV c);
bool Zarn_is_uni_upper(UV c);
bool Zarn_is_uni_lower(UV c);
bool Zarn_is_uni_cntrl(UV c);
bool Zarn_is_uni_graph(UV c);
bool Zarn_is_uni_print(UV c);
bool Zarn_is_uni_punct(UV c);
bool Zarn_is_uni_xdigit(UV c);
bool Zarn_is_uni_alnum_lc(UV c);
bool Zarn_is_uni_idfirst_lc(UV c);
bool Zarn_is_uni_alpha_lc(UV c);
bool Zarn_is_uni_ascii_lc(UV c);
bool Zarn_is_uni_space_lc(UV c);
bool Zarn_is_uni_digit_lc(UV c);
bool Zarn_is_uni_upper_lc(UV c);
bool Zarn_is_uni_lower_lc(UV c);
bool Zarn_is_uni_cntrl_lc(UV c);
bool Zarn_is_uni_graph_lc(UV c);
bool Zarn_is_uni_print_lc(UV c);
bool Zarn_is_uni_punct_lc(UV c);
bool Zarn_is_uni_xdigit_lc(UV c);

// ---------------------------------------------------------------- case mapping
// The result buffers must hold UTF8_MAXBYTES_CASE + 1 bytes.
UV Zarn_to_utf8_case(const U8* p, U8* ustrp, STRLEN* lenp, SV** swashp, const char* normal,
                     const char* special);
UV Zarn_to_utf8_upper(const U8* p, U8* ustrp, STRLEN* lenp);
UV Zarn_to_utf8_title(const U8* p, U8* ustrp, STRLEN* lenp);
UV Zarn_to_utf8_lower(const U8* p, U8* ustrp, STRLEN* lenp);
UV Zarn_to_utf8_fold(const U8* p, U8* ustrp, STRLEN* lenp);
UV Zarn_to_uni_upper(UV c, U8* p, STRLEN* lenp);
UV Zarn_to_uni_title(UV c, U8* p, STRLEN* lenp);
UV Zarn_to_uni_lower(UV c, U8* p, STRLEN* lenp);
UV Zarn_to_uni_fold(UV c, U8* p, STRLEN* lenp);
U32 Zarn_to_uni_upper_lc(U32 c);
U32 Zarn_to_uni_title_lc(U32 c);
U32 Zarn_to_uni_lower_lc(U32 c);

// ---------------------------------------------------------------- display and comparison
char* Zarn_pv_uni_display(SV* dsv, const U8* spv, STRLEN len, STRLEN pvlim, UV flags);
char* Zarn_sv_uni_display(SV* dsv, SV* ssv, STRLEN pvlim, UV flags);
I32 Zarn_ibcmp_utf8(const char* s1, char** pe1, UV l1, bool u1, const char* s2, char** pe2, UV l2,
                    bool u2);

}  // extern "C"

extern "C" {
extern const U8 ZN_latin1_lc[256];      // lower case under the Latin-1 rules
extern const U8 ZN_mod_latin1_uc[256];  // upper case under the Latin-1 rules; 0xFF marks the special bytes
}

#endif
