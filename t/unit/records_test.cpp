// Layouts and numberings of the shared records: globs, magic, contexts,
// I/O bodies, layers, compiled patterns, method resolution, overloading.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vm/context.h"
#include "value/gv.h"
#include "io/io.h"
#include "value/mg.h"
#include "value/mro.h"
#include "value/overload.h"
#include "regex/regexp.h"
#include "io/zarnio.h"

// ---------------------------------------------------------------- fixed layouts
// Records that modules and stored data see.
static_assert(sizeof(struct gp) == 80);
static_assert(sizeof(struct magic) == 40);
// The table is counted in pointers, so it must hold exactly eight pointer-sized entries; adding or
// dropping a callback fails here at compile time.
static_assert(sizeof(struct magic_vtbl) == 8 * sizeof(void*));
static_assert(sizeof(BlockContext) == 80);
static_assert(offsetof(struct cx_block, old_sp) == 4, "second 32-bit field is the stack offset");
// Four eight-byte units of leading fields plus 24 more make 224 bytes, so inserting an entry
// anywhere changes the size and breaks the build.
static_assert(sizeof(struct zarnio_layer_table) == 4 * 8 + 24 * 8);
static_assert(sizeof(struct regexp_engine) == 11 * 8);
// The 69 is the same number as AMG_COUNT, checked further down: a 24-byte header and one
// eight-byte entry per overload slot, 576 bytes in all. A new slot means changing both assertions.
static_assert(sizeof(struct amg_table) == 24 + 69 * 8);
static_assert(sizeof(UVAR_FUNCS) == 24);
// Every value body starts with the common six-field prefix.
static_assert(offsetof(struct xpvio, mg) == 0 && offsetof(struct regexp_body, mg) == 0);
// The first field of its own must start right where struct xpvmg ends. Together with the zero
// offset of mg, this lets code handle either body through the shared prefix.
static_assert(offsetof(struct xpvio, xio_ifp) == sizeof(struct xpvmg));
static_assert(offsetof(struct regexp_body, engine) == sizeof(struct xpvmg));

// ---------------------------------------------------------------- flag values
// Glob flags and lookup flags.
static_assert(GVf_INTRO == 1 && GVf_MULTI == 2 && GVf_ASSUMECV == 4 && GVf_IN_PAD == 8);
// The four import bits are adjacent, so one mask covers them: 0x10 + 0x20 + 0x40 + 0x80 = 0xF0.
static_assert(GVf_IMPORTED_SV == 0x10 && GVf_IMPORTED_AV == 0x20 && GVf_IMPORTED_HV == 0x40 &&
              GVf_IMPORTED_CV == 0x80 && GVf_IMPORTED == 0xF0);
static_assert(GVFETCH_ADD == 0x01 && GVFETCH_ADDMULTI == 0x02 && GVFETCH_ADDWARN == 0x04 &&
              GVFETCH_NOINIT == 0x10 && GVFETCH_NOADD_NOINIT == 0x20 && GVFETCH_NOEXPAND == 0x40 &&
              GVFETCH_NOTQUAL == 0x80 && GVFETCH_AUTOLOAD == 0x100 && GVFETCH_CROAK == 0x200 &&
              GVFETCH_UTF8 == 0x20000000);
// Magic record flags.
static_assert(MGf_TAINTEDDIR == 1 && MGf_MINMATCH == 1 && MGf_REFCOUNTED == 2 && MGf_GSKIP == 4 &&
              MGf_COPY == 8 && MGf_DUP == 0x10 && MGf_LOCAL == 0x20);
// Context types and flags.
static_assert(CXt_NULL == 0 && CXt_WHEN == 1 && CXt_BLOCK == 2 && CXt_GIVEN == 3 &&
              CXt_LOOP_FOR == 4 && CXt_LOOP_PLAIN == 5 && CXt_LOOP_LAZYSV == 6 &&
              CXt_LOOP_LAZYIV == 7 && CXt_SUB == 8 && CXt_FORMAT == 9 && CXt_EVAL == 10 &&
              CXt_SUBST == 11);
// The low four bits hold the type and the flags sit above them, so 0x0A with 0x20 gives 0x2A. Flag
// bits are reused between types: 0x20 is CXp_REAL on an eval but CXp_HASARGS on a sub, so a flag
// means nothing until the type is known.
static_assert((CXt_EVAL) == 0x0A && (CXt_EVAL | CXp_REAL) == 0x2A &&
              (CXt_EVAL | CXp_TRYBLOCK) == 0x4A && (CXt_SUB | CXp_HASARGS) == 0x28 &&
              (CXt_NULL | CXp_MULTICALL) == 0x10 && (CXt_SUB | CXp_MULTICALL | CXp_HASARGS) == 0x38 &&
              (CXt_LOOP_FOR | CXp_FOR_DEF) == 0x14 && (CXt_SUBST | CXp_ONCE) == 0x1B,
              "type bytes that occur");
// I/O handle flags and type codes.
static_assert(IOf_ARGV == 1 && IOf_START == 2 && IOf_FLUSH == 4 && IOf_DIDTOP == 8 &&
              IOf_UNTAINT == 0x10 && IOf_NOLINE == 0x20 && IOf_FAKE_DIRP == 0x40);
// Layer record flags and table kinds.
static_assert(ZARNIO_F_AT_EOF == 0x100 && ZARNIO_F_UTF8 == 0x8000 && ZARNIO_F_FAST_GETS == 0x400000 &&
              ZARNIO_F_NOT_REGULAR == 0x1000000);
// ZARNIO_KIND_UTF8 has the same value as ZARNIO_F_UTF8 above, 0x8000, so the table kind and the
// record flag must move together.
static_assert(ZARNIO_KIND_RAW_OK == 1 && ZARNIO_KIND_UTF8 == 0x8000 &&
              ZARNIO_KIND_POP_AT_DESTRUCT == 0x10000 && ZARNIO_KIND_MULTI_ARG == 0x20000);
// Pattern flags: the modifier bits under both spellings, the bits other
// subsystems test, and the exec flags.
static_assert(RXf_PMf_MULTILINE == RXf_MULTILINE && RXf_PMf_LOCALE == 0x20 &&
              RXf_PMf_COMPILETIME == 0x3F);
static_assert(RXf_NOSCAN == 0x20000 && RXf_CHECK_ALL == 0x40000 && RXf_MATCH_UTF8 == 0x100000 &&
              RXf_SPLIT == 0x1000000 && RXf_TAINTED == 0x8000000 && RXf_SKIPWHITE == 0x20000000 &&
              RXf_NULL == 0x80000000);
static_assert(EXEC_COPY_SUBJECT == 1 && EXEC_CHECKED == 2 && EXEC_STUDIED == 4 &&
              EXEC_IGNORE_POS == 8 && EXEC_NOT_FIRST == 0x10);
// Overload slots that other parts name by number.
static_assert(AMG_STRING == 10 && AMG_NOMETHOD == 29 && AMG_ADD == 30 && AMG_NCMP == 52 &&
              AMG_SCMP == 53 && AMG_DESTROY == 68 && AMG_COUNT == 69);

// ---------------------------------------------------------------- overload names
TEST(OverloadNames, SlotsCarryTheirMethodNames) {
    struct Case {
        int slot;
        const char* name;
    };
    // Names carry a leading parenthesis, so the string slot reads as a parenthesis and two quote
    // marks. DESTROY is the exception and is stored bare.
    const Case cases[] = {
        {AMG_FALLBACK, "()"},      {AMG_DEREF_SV, "(${}"},  {AMG_DEREF_CV, "(&{}"},
        {AMG_INC, "(++"},          {AMG_BOOL, "(bool"},     {AMG_STRING, "(\"\""},
        {AMG_COPY, "(="},          {AMG_ITER, "(<>"},       {AMG_LT, "(<"},
        {AMG_NE, "(!="},           {AMG_SLT, "(lt"},        {AMG_SNE, "(ne"},
        {AMG_NOMETHOD, "(nomethod"}, {AMG_ADD, "(+"},       {AMG_POW_ASSIGN, "(**="},
        {AMG_BXOR_ASSIGN, "(^="},  {AMG_NCMP, "(<=>"},      {AMG_COMPL, "(~"},
        {AMG_ATAN2, "(atan2"},     {AMG_SQRT, "(sqrt"},     {AMG_REPEAT, "(x"},
        {AMG_CONCAT_ASSIGN, "(.="}, {AMG_SMART, "(~~"},     {AMG_FTEST, "(-X"},
        {AMG_REGEXP, "(qr"},       {AMG_DESTROY, "DESTROY"},
    };
    for (const Case& c : cases) EXPECT_STREQ(ZN_AMG_names[c.slot], c.name) << "slot " << c.slot;
}

TEST(OverloadNames, AssignmentFormFollowsEachBinaryOperator) {
    // From AMG_ADD on, operators and their assignment forms alternate, which is why the step is
    // two: slot 30 holds "(+" and slot 31 "(+=". A single slot inserted inside this run would
    // shift every later pair.
    for (int slot = AMG_ADD; slot <= AMG_BXOR_ASSIGN; slot += 2) {
        EXPECT_EQ(std::string(ZN_AMG_names[slot]) + "=", ZN_AMG_names[slot + 1]) << "slot " << slot;
    }
    // Repeat and concat are checked through their own assignment constants, without assuming that
    // the two slots are neighbours.
    EXPECT_EQ(std::string(ZN_AMG_names[AMG_REPEAT]) + "=", ZN_AMG_names[AMG_REPEAT_ASSIGN]);
    EXPECT_EQ(std::string(ZN_AMG_names[AMG_CONCAT]) + "=", ZN_AMG_names[AMG_CONCAT_ASSIGN]);
}

TEST(OverloadNames, LengthsMatchNamesAndOperatorNamesDropTheParenthesis) {
    for (int slot = 0; slot < AMG_COUNT; ++slot) {
        // The lengths form a parallel table that must be edited along with the names. The
        // parenthesis counts and the terminator does not, so "(+" has length 2.
        EXPECT_EQ(ZN_AMG_namelens[slot], std::strlen(ZN_AMG_names[slot])) << "slot " << slot;
    }
    EXPECT_STREQ(AMG_operator_name(AMG_BOOL), "bool");
    EXPECT_STREQ(AMG_operator_name(AMG_STRING), "\"\"");
    // There is no parenthesis to drop here; skipping the first character unconditionally would
    // give "ESTROY".
    EXPECT_STREQ(AMG_operator_name(AMG_DESTROY), "DESTROY");
}

// ---------------------------------------------------------------- lookup flags
TEST(LookupFlags, OnlyTheNonAddingBitsDoNotCreate) {
    EXPECT_FALSE(GVFETCH_adds(0));
    EXPECT_FALSE(GVFETCH_adds(GVFETCH_NOADD_NOINIT | GVFETCH_NOEXPAND | GVFETCH_NOTQUAL | GVFETCH_UTF8));
    // Each of these bits must be enough by itself to request creation, GVFETCH_NOINIT included.
    // GVFETCH_NOTQUAL is mixed in to show that a non-adding bit does not cancel the answer.
    for (I32 bit : {GVFETCH_ADD, GVFETCH_ADDMULTI, GVFETCH_ADDWARN, GVFETCH_ADDINEVAL, GVFETCH_NOINIT,
                    GVFETCH_AUTOLOAD, GVFETCH_CROAK}) {
        EXPECT_TRUE(GVFETCH_adds(bit | GVFETCH_NOTQUAL)) << std::hex << bit;
    }
}

// ---------------------------------------------------------------- magic letters
TEST(MagicLetters, ContainerLettersGiveTheirElementForms) {
    const char pairs[][2] = {{ZARN_MAGIC_tied, ZARN_MAGIC_tiedelem},    {ZARN_MAGIC_env, ZARN_MAGIC_envelem},
                             {ZARN_MAGIC_sig, ZARN_MAGIC_sigelem},      {ZARN_MAGIC_isa, ZARN_MAGIC_isaelem},
                             {ZARN_MAGIC_overload, ZARN_MAGIC_overload_elem},
                             {ZARN_MAGIC_regdata, ZARN_MAGIC_regdatum}, {ZARN_MAGIC_hints, ZARN_MAGIC_hintselem},
                             {ZARN_MAGIC_dbfile, ZARN_MAGIC_dbline}};
    for (const auto& p : pairs) EXPECT_EQ(ZARN_MAGIC_element_of(p[0]), p[1]) << p[0];
    // This type is the NUL character, so a list of magic letters that includes it cannot be
    // measured or searched as a C string.
    EXPECT_EQ(ZARN_MAGIC_sv, '\0');
    EXPECT_EQ(ZARN_MAGIC_tiedscalar, 'q');
    EXPECT_EQ(ZARN_MAGIC_ext, '~');
}

// ---------------------------------------------------------------- contexts
TEST(ContextRecord, TypeTestsSeeOnlyTheirOwnBits) {
    BlockContext cx{};
    for (U8 type = CXt_NULL; type <= CXt_SUBST; ++type) {
        // A flag is set on every type to prove that it is masked off: 4 | 0x10 is stored as 0x14
        // and must still read back as type 4. The loop test depends on the four loop types staying
        // consecutive, 4 to 7.
        cx.cx_u.blk.cx_type = type | CXp_MULTICALL;
        EXPECT_EQ(CxTYPE(&cx), type);
        EXPECT_EQ(CxTYPE_is_LOOP(&cx), type >= CXt_LOOP_FOR && type <= CXt_LOOP_LAZYIV) << int(type);
    }
    cx.cx_u.blk.cx_type = CXt_EVAL | CXp_TRYBLOCK;
    EXPECT_TRUE(CxTRYBLOCK(&cx));
    EXPECT_FALSE(CxREALEVAL(&cx));
    // The byte is 0x28, so testing bit 0x20 alone would report a real eval; the type has to be
    // compared as well.
    cx.cx_u.blk.cx_type = CXt_SUB | CXp_HASARGS;  // same bit as REAL on an eval
    EXPECT_TRUE(CxHASARGS(&cx));
    EXPECT_FALSE(CxREALEVAL(&cx));
    cx.cx_u.blk.cx_type = CXt_LOOP_PLAIN | CXp_FOR_DEF;  // a plain loop is never a topicalizer
    EXPECT_FALSE(CxFOREACHDEF(&cx));
    cx.cx_u.blk.cx_type = CXt_LOOP_LAZYIV | CXp_FOR_DEF;
    EXPECT_TRUE(CxFOREACHDEF(&cx));
}

TEST(ContextRecord, EvalExtraKeepsOpTypeAndOldEvalState) {
    BlockContext cx{};
    // The low seven bits hold the old eval state and the nine above them the op type, so 324 << 7
    // is 0xA200 and the whole word 0xA20B. Bit 15 is set, so reading the field as signed would
    // spoil the shifted op type.
    cx.cx_u.blk.cx_extra = static_cast<U16>((324 << 7) | 0x0B);  // require, old in_eval 0x0B
    EXPECT_EQ(CxOLD_OP_TYPE(&cx), 324);
    EXPECT_EQ(CxOLD_IN_EVAL(&cx), 0x0B);
}

TEST(ContextRecord, SubstitutionSharesOnlyTheTypeByte) {
    BlockContext cx{};
    // The type is written through the substitution view and read back with the general accessor,
    // so cx_type must lie at the same place in both union members.
    cx.cx_u.sbst.cx_type = CXt_SUBST | CXp_ONCE;
    EXPECT_EQ(CxTYPE(&cx), CXt_SUBST);
    // Both spellings of a field name the same storage.
    cx.cx_u.sbst.subst_oldsave = 77;
    EXPECT_EQ(cx.cx_u.sbst.subst_save_ix, 77);
    char text[] = "abc";
    cx.cx_u.sbst.subst_s = text + 1;
    EXPECT_EQ(cx.cx_u.sbst.subst_cursor, text + 1);
}

// ---------------------------------------------------------------- compiled patterns
TEST(CompiledPattern, PrefixLengthAndCodeBlocksShareOneWord) {
    struct regexp_body body{};
    SV rx{};
    rx.sv_any = &body;
    // This is the largest value that fits in 28 bits, so any overlap with the four-bit prefix
    // length above it would show up in the next checks.
    RxCODE_BLOCKS_set(&rx, 0x0FFFFFFF);
    RxPREFIX_LEN_set(&rx, 9);
    EXPECT_EQ(RxPREFIX_LEN(&rx), 9u);
    EXPECT_EQ(RxCODE_BLOCKS(&rx), 0x0FFFFFFFu);
    // Going from all ones down to 3 shows that the setter clears the old bits before storing, and
    // leaves the prefix length of 9 alone. The final word is 0x90000003.
    RxCODE_BLOCKS_set(&rx, 3);
    EXPECT_EQ(RxPREFIX_LEN(&rx), 9u);
    EXPECT_EQ(RxCODE_BLOCKS(&rx), 3u);
    EXPECT_EQ(body.prefix_code, (9u << 28) | 3u);
}

TEST(CompiledPattern, CheckSubstringPrefersTheByteForm) {
    struct regexp_body body{};
    SV rx{};
    rx.sv_any = &body;
    // With no substring table attached, the accessor must return null rather than follow the null
    // substrs pointer.
    EXPECT_EQ(RxCHECK_SUBSTR(&rx), nullptr);
    struct must_substrings subs{};
    SV bytes{}, utf8{};
    body.substrs = &subs;
    // Only the UTF-8 form is present, so it is returned as the fallback; once both are set, the
    // byte form wins.
    subs.data[MUST_CHECK].utf8_substr = &utf8;
    EXPECT_EQ(RxCHECK_SUBSTR(&rx), &utf8);
    subs.data[MUST_CHECK].substr = &bytes;
    EXPECT_EQ(RxCHECK_SUBSTR(&rx), &bytes);
}

TEST(CompiledPattern, NameHashLivesInTheIntegerSlot) {
    struct regexp_body body{};
    SV rx{}, names{};
    rx.sv_any = &body;
    EXPECT_EQ(RxPAREN_NAMES(&rx), nullptr);
    RxPAREN_NAMES_set(&rx, &names);
    EXPECT_EQ(RxPAREN_NAMES(&rx), &names);
    // The pointer is kept as an integer in the shared prefix, so a zeroed body reads as having no
    // names, and other code must not use that slot as a number on a pattern.
    EXPECT_EQ(body.mg.xiv_u.uv, reinterpret_cast<UV>(&names));
}

// ---------------------------------------------------------------- stream handles
TEST(StreamHandle, NextFieldIsTheHandleOfTheStackBelow) {
    ZarnIO_layer_rec bottom{};
    ZarnIO_layer_rec top{};
    top.next = &bottom;
    // A handle is the address of a cell that points to a layer, not the address of the layer
    // itself. Since next is such a cell, its address serves as a handle for the layers below.
    ZarnIO cell = &top;
    ZarnIO* f = &cell;
    EXPECT_TRUE(ZarnIOValid(f));
    EXPECT_EQ(ZarnIOBase(ZarnIONext(f)), &bottom);
    // Here the handle itself is not null, but the cell it points to is, because bottom was
    // zero-initialized. Validity therefore needs both tests, and the null handle is checked next.
    EXPECT_FALSE(ZarnIOValid(ZarnIONext(ZarnIONext(f))));  // the bottom layer's empty cell
    EXPECT_FALSE(ZarnIOValid(nullptr));
}
