// Operator overloading: the per-class overload table, its slot numbering
// and method names, and the dispatch entry points.
#ifndef ZARN_OVERLOAD_H
#define ZARN_OVERLOAD_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include <array>

#include "base/zarn_types.h"

// ---------------------------------------------------------------- slots
enum amg_slot : int {
    AMG_FALLBACK = 0,  // "()": the fallback setting; never holds a method
    AMG_DEREF_SV = 1,
    AMG_DEREF_AV = 2,
    AMG_DEREF_HV = 3,
    AMG_DEREF_GV = 4,
    AMG_DEREF_CV = 5,
    AMG_INC = 6,
    AMG_DEC = 7,
    AMG_BOOL = 8,
    AMG_NUMER = 9,
    AMG_STRING = 10,
    AMG_NOT = 11,
    AMG_COPY = 12,
    AMG_ABS = 13,
    AMG_NEG = 14,
    AMG_ITER = 15,
    AMG_INT = 16,
    AMG_LT = 17,
    AMG_LE = 18,
    AMG_GT = 19,
    AMG_GE = 20,
    AMG_EQ = 21,
    AMG_NE = 22,
    AMG_SLT = 23,
    AMG_SLE = 24,
    AMG_SGT = 25,
    AMG_SGE = 26,
    AMG_SEQ = 27,
    AMG_SNE = 28,
    AMG_NOMETHOD = 29,
    AMG_ADD = 30,
    AMG_ADD_ASSIGN = 31,
    AMG_SUBTRACT = 32,
    AMG_SUBTRACT_ASSIGN = 33,
    AMG_MULT = 34,
    AMG_MULT_ASSIGN = 35,
    AMG_DIV = 36,
    AMG_DIV_ASSIGN = 37,
    AMG_MOD = 38,
    AMG_MOD_ASSIGN = 39,
    AMG_POW = 40,
    AMG_POW_ASSIGN = 41,
    AMG_LSHIFT = 42,
    AMG_LSHIFT_ASSIGN = 43,
    AMG_RSHIFT = 44,
    AMG_RSHIFT_ASSIGN = 45,
    AMG_BAND = 46,
    AMG_BAND_ASSIGN = 47,
    AMG_BOR = 48,
    AMG_BOR_ASSIGN = 49,
    AMG_BXOR = 50,
    AMG_BXOR_ASSIGN = 51,
    AMG_NCMP = 52,
    AMG_SCMP = 53,
    AMG_COMPL = 54,
    AMG_ATAN2 = 55,
    AMG_COS = 56,
    AMG_SIN = 57,
    AMG_EXP = 58,
    AMG_LOG = 59,
    AMG_SQRT = 60,
    AMG_REPEAT = 61,
    AMG_REPEAT_ASSIGN = 62,
    AMG_CONCAT = 63,
    AMG_CONCAT_ASSIGN = 64,
    AMG_SMART = 65,
    AMG_FTEST = 66,
    AMG_REGEXP = 67,
    AMG_DESTROY = 68,
};
constexpr int AMG_COUNT = 69;

// ---------------------------------------------------------------- the table
struct amg_table {
    U32 state_flags;  // AMTF_ bits
    U32 sub_gen;      // class generation when built
    I64 am_gen;       // ZN_amagic_generation when built
    I64 fallback_mode;  // FALLBACK_ value
    SV* methods[AMG_COUNT];  // slot 0 unused; each filled slot owns one reference
};
// A table with no slot filled is stored with only its first three fields.
constexpr size_t AMG_TABLE_SHORT_SIZE = offsetof(struct amg_table, fallback_mode);
static_assert(offsetof(struct amg_table, am_gen) == 8 && AMG_TABLE_SHORT_SIZE == 16 &&
              offsetof(struct amg_table, methods) == 24 &&
              sizeof(struct amg_table) == 24 + AMG_COUNT * sizeof(SV*),
              "overload table layout");

constexpr U32 AMTF_ANY = 1;        // at least one slot is filled
constexpr U32 AMTF_OPERATORS = 2;  // a slot other than DESTROY holds a sub

constexpr I64 FALLBACK_NEVER = 1;
constexpr I64 FALLBACK_UNDEF = 2;
constexpr I64 FALLBACK_YES = 3;

// Flags of Zarn_amagic_call.
constexpr int OVL_NO_RIGHT = 1;
constexpr int OVL_NO_LEFT = 2;
constexpr int OVL_ASSIGN = 4;
constexpr int OVL_UNARY = 8;

// Statement hint that switches overloading off lexically.
constexpr U32 HINT_NO_AMAGIC = 0x1000000;

// ---------------------------------------------------------------- method names
extern "C" {
inline constexpr const char* const ZN_AMG_names[AMG_COUNT] = {
    "()",     "(${}",  "(@{}",  "(%{}",   "(*{}",   "(&{}",   "(++",    "(--",   "(bool",
    "(0+",    "(\"\"", "(!",    "(=",     "(abs",   "(neg",   "(<>",    "(int",  "(<",
    "(<=",    "(>",    "(>=",   "(==",    "(!=",    "(lt",    "(le",    "(gt",   "(ge",
    "(eq",    "(ne",   "(nomethod", "(+", "(+=",    "(-",     "(-=",    "(*",    "(*=",
    "(/",     "(/=",   "(%",    "(%=",    "(**",    "(**=",   "(<<",    "(<<=",  "(>>",
    "(>>=",   "(&",    "(&=",   "(|",     "(|=",    "(^",     "(^=",    "(<=>",  "(cmp",
    "(~",     "(atan2", "(cos", "(sin",   "(exp",   "(log",   "(sqrt",  "(x",    "(x=",
    "(.",     "(.=",   "(~~",   "(-X",    "(qr",    "DESTROY",
};
}

namespace amg_detail {
constexpr U8 name_length(const char* s) {
    U8 n = 0;
    while (s[n] != '\0') ++n;
    return n;
}
constexpr std::array<U8, AMG_COUNT> name_lengths() {
    std::array<U8, AMG_COUNT> lens{};
    for (int i = 0; i < AMG_COUNT; ++i) lens[i] = name_length(ZN_AMG_names[i]);
    return lens;
}
}  // namespace amg_detail

extern "C" {
// Length of each method name, one byte per slot.
inline constexpr std::array<U8, AMG_COUNT> ZN_AMG_namelens = amg_detail::name_lengths();

// Raised whenever overloading is declared anywhere; older tables are stale.
extern I64 ZN_amagic_generation;

int Zarn_Gv_AMupdate(HV* stash, bool destructing);
CV* Zarn_gv_handler(HV* stash, I32 id);
SV* Zarn_amagic_call(SV* left, SV* right, int method, int flags);
int Zarn_magic_freeovrld(SV* sv, MAGIC* mg);
}

// The operator name used in messages: the method name without "(".
inline const char* AMG_operator_name(int slot) {
    const char* n = ZN_AMG_names[slot];
    return n[0] == '(' ? n + 1 : n;
}

#endif
