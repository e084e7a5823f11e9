// Op-type tables, op records and their helpers, pad names, code bodies and
// the parser state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "value/cv.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "compile/parser.h"

namespace {

// The rows sample the tables from the first type to the last, so an entry dropped or inserted
// shifts everything after it: one missing ahead of 173 fails the rows from entersub on. The
// constants are checked apart from the rows because the enum and the tables can drift
// independently.
TEST(OpTable, NamesAndDescriptionsByNumber) {
    struct Row {
        unsigned type;
        const char* name;
        const char* desc;
    };
    const Row rows[] = {
        {0, "null", "null operation"},
        {5, "const", "constant item"},
        {24, "backtick", "quoted execution (``, qx)"},
        {26, "readline", "<HANDLE>"},
        {35, "trans", "transliteration (tr///)"},
        {93, "bit_or", "bitwise or (|)"},
        {173, "entersub", "subroutine entry"},
        {181, "nextstate", "next statement"},
        {251, "ftrread", "-R"},
        {325, "dofile", "do \"file\""},
        {328, "leaveeval", "eval \"string\" exit"},
        {365, "custom", "unknown custom operator"},
    };
    for (const Row& r : rows) {
        EXPECT_STREQ(ZN_op_name[r.type], r.name) << r.type;
        EXPECT_STREQ(ZN_op_desc[r.type], r.desc) << r.type;
    }
    EXPECT_EQ(OP_CONST, 5);
    EXPECT_EQ(OP_ENTERSUB, 173);
    EXPECT_EQ(OP_CUSTOM, 365);
    // MAXO is one past the highest type, 365 + 1, and so serves as an exclusive loop bound.
    EXPECT_EQ(MAXO, 366u);
}

// Each type has one word holding flags in the low bits, then its class, then operands in groups of
// four bits. For add, 0x400 is 2 << 9 and 0x22000 is (2 << 12) | (2 << 16), which with 0x12E gives
// 0x2252E.
TEST(OpTable, ArgumentWordsDecode) {
    // add: F S T O L (0x12E), class 2 (0x400), operands S S (0x22000).
    EXPECT_EQ(ZN_opargs[OP_ADD], 0x2252Eu);
    EXPECT_EQ(OpCLASS_of_type(OP_ADD), unsigned(OC_BINOP));

    // substr: S S S? S?, then nothing.
    const unsigned substr[] = {OA_SCALAR, OA_SCALAR, OA_SCALAR | OA_OPTIONAL,
                               OA_SCALAR | OA_OPTIONAL, 0};
    for (unsigned i = 0; i < 5; i++)
        EXPECT_EQ(OpOPERAND_of_type(OP_SUBSTR, i), substr[i]) << i;

    // socketpair uses the fifth, highest group; nothing lies beyond it.
    const unsigned sockpair[] = {OA_FILEREF, OA_FILEREF, OA_SCALAR, OA_SCALAR, OA_SCALAR};
    for (unsigned i = 0; i < 5; i++)
        EXPECT_EQ(OpOPERAND_of_type(OP_SOCKPAIR, i), sockpair[i]) << i;
    // A sixth group would start at bit 12 + 4 * 5 = 32. Shifting a 32-bit word that far is
    // undefined in C++, so the accessor has to answer 0 by itself for such an index.
    EXPECT_EQ(OpOPERAND_of_type(OP_SOCKPAIR, 5), 0u);
    EXPECT_EQ(OpOPERAND_of_type(OP_SOCKPAIR, 40), 0u);

    struct ClassRow {
        unsigned type;
        opclass cls;
    };
    // Some classes, such as OC_PVOP_OR_SVOP and OC_OP_OR_UNOP, leave the record open. For those
    // the op's flags or private bits decide, as RecordDependsOnFlagsForMixedClasses shows.
    const ClassRow classes[] = {
        {OP_NULL, OC_OP},          {OP_CONST, OC_SVOP},        {OP_MATCH, OC_PMOP},
        {OP_TRANS, OC_PVOP_OR_SVOP}, {OP_ENTERLOOP, OC_LOOP},  {OP_NEXTSTATE, OC_COP},
        {OP_SCALAR, OC_OP_OR_UNOP},  {OP_STAT, OC_FILETEST},   {OP_GOTO, OC_LOOPEXIT},
        {OP_AND, OC_LOGOP},        {OP_LIST, OC_LISTOP},       {OP_RV2SV, OC_UNOP},
    };
    for (const ClassRow& c : classes)
        EXPECT_EQ(OpCLASS_of_type(c.type), unsigned(c.cls)) << ZN_op_name[c.type];

    // Private bit 16 is OPpTARGET_MY only where the type has OA_TARGLEX.
    EXPECT_TRUE(ZN_opargs[OP_ADD] & OA_TARGLEX);
    EXPECT_FALSE(ZN_opargs[OP_RV2SV] & OA_TARGLEX);
    EXPECT_FALSE(ZN_opargs[OP_AELEM] & OA_TARGLEX);
}

// OA_OTHERINT promises that the integer form is the very next type, add then i_add, so one can be
// reached from the other by adding 1. Types therefore can't be inserted between such a pair.
TEST(OpTable, IntegerVariantFollowsItsGeneralForm) {
    for (unsigned type = 0; type < MAXO; type++) {
        if (ZN_opargs[type] & OA_OTHERINT) {
            // ASSERT leaves the test here, before the next line could read past the end of the
            // name table.
            ASSERT_LT(type + 1, MAXO);
            EXPECT_EQ(std::string(ZN_op_name[type + 1]), std::string("i_") + ZN_op_name[type]);
        }
        // OA_TARGLEX implies OA_TARGET, so code that has tested the first need not test the
        // second.
        if (ZN_opargs[type] & OA_TARGLEX) {
            EXPECT_TRUE(ZN_opargs[type] & OA_TARGET) << ZN_op_name[type];
        }
    }
    EXPECT_EQ(OP_I_ADD, OP_ADD + 1);
}

TEST(OpRecord, TypeWordPacking) {
    OP o{};
    // 0x5A80 is 181 << 7: the type lies above the low seven bits, which hold four flags and the
    // spare bits.
    o.type_word = 0x5A80;
    EXPECT_EQ(OpTYPE(&o), unsigned(OP_NEXTSTATE));
    EXPECT_FALSE(OpOPT(&o) || OpLATEFREE(&o) || OpLATEFREED(&o) || OpATTACHED(&o));
    EXPECT_EQ(OpSPARE(&o), 0u);

    // Changing the type keeps every other bit of the word.
    OpTWBIT_set(&o, OPtw_OPT, true);
    OpTWBIT_set(&o, OPtw_ATTACHED, true);
    o.type_word |= 5;  // spare bits
    // Going from 181 to 365 both sets and clears type bits, so a setter that merely ORs the new
    // type in would fail here.
    OpTYPE_set(&o, OP_CUSTOM);
    EXPECT_EQ(OpTYPE(&o), unsigned(OP_CUSTOM));
    EXPECT_TRUE(OpOPT(&o) && OpATTACHED(&o));
    EXPECT_FALSE(OpLATEFREE(&o));
    EXPECT_EQ(OpSPARE(&o), 5u);
    // Type 0 adds no bits of its own, so comparing the whole word also reveals any remnant of the
    // old type.
    OpTYPE_set(&o, OP_NULL);
    EXPECT_EQ(o.type_word, OPtw_OPT | OPtw_ATTACHED | 5);
}

OP* fake_run(void) { return nullptr; }

// OpTYPE_set changes the type alone, while OpCHANGE_TYPE must also reload ppaddr from ZN_ppaddr
// and keep the flags. The table is global, so the entry is put back at the end; the checks are
// EXPECT, which carry on after a failure, so the restore is still reached.
TEST(OpRecord, ChangingTypeLoadsItsRunFunction) {
    Zarn_ppaddr_t saved = ZN_ppaddr[OP_I_ADD];
    ZN_ppaddr[OP_I_ADD] = fake_run;
    BINOP b{};
    OpTYPE_set(&b, OP_ADD);
    OpTWBIT_set(&b, OPtw_OPT, true);
    OpCHANGE_TYPE(&b, OP_I_ADD);
    EXPECT_EQ(OpTYPE(&b), unsigned(OP_I_ADD));
    EXPECT_EQ(b.ppaddr, &fake_run);
    EXPECT_TRUE(OpOPT(&b));
    ZN_ppaddr[OP_I_ADD] = saved;
}

TEST(OpRecord, RecordDependsOnFlagsForMixedClasses) {
    struct Case {
        unsigned type;
        U8 flags;
        U8 priv;
        oprecord rec;
    };
    // For trans either UTF bit selects the SVOP record, and OPpTRANS_SQUASH beside it makes no
    // difference. A file test has three possible records, picked by OPf_KIDS, OPf_REF or neither.
    // Reading an op through the wrong record would misinterpret the fields behind the head.
    const Case cases[] = {
        {OP_TRANS, 0, 0, OPREC_PVOP},
        {OP_TRANS, 0, OPpTRANS_FROM_UTF, OPREC_SVOP},
        {OP_TRANS, 0, OPpTRANS_TO_UTF | OPpTRANS_SQUASH, OPREC_SVOP},
        {OP_FTIS, OPf_KIDS, 0, OPREC_UNOP},
        {OP_FTIS, OPf_REF, 0, OPREC_SVOP},  // the handle's glob in sv
        {OP_FTIS, 0, 0, OPREC_OP},
        {OP_RV2SV, OPf_REF | OPf_KIDS, 0, OPREC_UNOP},  // REF elsewhere means no glob
        {OP_LAST, OPf_SPECIAL, 0, OPREC_OP},
        {OP_NEXT, OPf_STACKED | OPf_KIDS, 0, OPREC_UNOP},
        {OP_GOTO, 0, 0, OPREC_PVOP},
        {OP_SCALAR, OPf_KIDS, 0, OPREC_UNOP},
        {OP_SCALAR, 0, 0, OPREC_OP},
        {OP_NEXTSTATE, 0, 0, OPREC_COP},
        {OP_ENTERITER, 0, 0, OPREC_LOOP},
    };
    for (const Case& c : cases) {
        OP o{};
        OpTYPE_set(&o, c.type);
        o.flags = c.flags;
        o.op_private = c.priv;
        // The cast prints the flags as a number; a U8 would be streamed as a character.
        EXPECT_EQ(OpRECORD(&o), c.rec) << ZN_op_name[c.type] << " flags " << int(c.flags);
    }
    EXPECT_EQ(op_record_size(OPREC_PVOP), sizeof(PVOP));
    EXPECT_EQ(op_record_size(OPREC_COP), sizeof(COP));
}

// Nulling clears the type but not the record, so the former type kept in targ is the one clue to
// which fields follow the head. Line, hints and warnings must stay readable through it.
TEST(OpRecord, NulledStatementKeepsItsRecord) {
    COP cop{};
    OpTYPE_set(&cop, OP_NEXTSTATE);
    cop.line = 42;
    cop.hints = 0x602;
    cop.warnings = COPWARN_special(COPWARN_ALL);
    EXPECT_TRUE(OpIS_STATEMENT(&cop));

    // What nulling does to the head: former type to targ, type 0.
    cop.targ = OpTYPE(&cop);
    cop.type_word = 0;
    EXPECT_EQ(OpTYPE(&cop), unsigned(OP_NULL));
    EXPECT_TRUE(OpIS_STATEMENT(&cop));
    // The second argument replaces the type in the head, which is 0 by now, with the 181 saved in
    // targ.
    EXPECT_EQ(OpRECORD(&cop, static_cast<unsigned>(cop.targ)), OPREC_COP);
    EXPECT_EQ(cCOPx(static_cast<OP*>(&cop))->line, 42u);
    EXPECT_EQ(cop.hints, 0x602u);
    EXPECT_TRUE(COPWARN_is_special(cop.warnings));

    OP other{};
    other.targ = OP_NEXTSTATE;  // a live op's targ is a pad slot, not a type
    OpTYPE_set(&other, OP_PADSV);
    EXPECT_FALSE(OpIS_STATEMENT(&other));

    LISTOP list{};
    // The zeroed head already has type 0, so this targ makes it a nulled list. OPf_SPECIAL then
    // tells a do block from an ordinary list.
    list.targ = OP_LIST;
    EXPECT_TRUE(OpIS_LIST(&list));
    EXPECT_FALSE(OpIS_DO_BLOCK(&list));
    list.flags = OPf_SPECIAL;
    EXPECT_TRUE(OpIS_DO_BLOCK(&list));
}

TEST(OpRecord, ClassFieldsFollowTheHeadInOrder) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    EXPECT_EQ(offsetof(UNOP, first), sizeof(OP));
    // BINOP's last and LOGOP's other occupy the same second word after the head, so that word can
    // be interpreted only once the class is known.
    EXPECT_EQ(offsetof(BINOP, last), sizeof(OP) + 8);
    EXPECT_EQ(offsetof(LOGOP, other), sizeof(OP) + 8);
    EXPECT_EQ(offsetof(PMOP, pmpattern), sizeof(OP) + 16);
    EXPECT_LT(offsetof(PMOP, pmflags), offsetof(PMOP, pmreplroot));
    // These pairs overlay each other: writing pmtargetgv destroys pmreplroot, and pmstash does the
    // same to pmreplstart.
    EXPECT_EQ(offsetof(PMOP, pmreplroot), offsetof(PMOP, pmtargetgv));
    EXPECT_EQ(offsetof(PMOP, pmreplstart), offsetof(PMOP, pmstash));
    EXPECT_EQ(offsetof(PMOP, pmreplstart), sizeof(PMOP) - 8);
    EXPECT_EQ(offsetof(LOOP, lastop), sizeof(LOOP) - 8);
    EXPECT_EQ(offsetof(COP, line), sizeof(OP));
    EXPECT_EQ(offsetof(COP, hints_hash), sizeof(COP) - 8);
#pragma GCC diagnostic pop
}

TEST(OpRecord, WarningsSpecialValues) {
    EXPECT_TRUE(COPWARN_is_special(COPWARN_special(COPWARN_STD)));
    EXPECT_TRUE(COPWARN_is_special(COPWARN_special(COPWARN_ALL)));
    EXPECT_TRUE(COPWARN_is_special(COPWARN_special(COPWARN_NONE)));
    STRLEN mask[2] = {1, 0};
    // The address of a real mask must not be mistaken for one of the three special values, which
    // are kept in the same pointer field.
    EXPECT_FALSE(COPWARN_is_special(mask));
}

TEST(PadName, RangeWordsAndFlags) {
    XPVMG body{};
    SV name{};
    name.sv_any = &body;
    name.sv_flags = SVt_PVMG;

    COP_SEQ_RANGE_LOW(&name) = PAD_SEQ_PENDING_LOW;
    COP_SEQ_RANGE_HIGH(&name) = 7;
    // LOW is the first word in memory, whatever the machine's byte order.
    U32 words[2];
    std::memcpy(words, &body.xnv_u, sizeof words);
    EXPECT_EQ(words[0], 0x7FFFFFFFu);
    EXPECT_EQ(words[1], 7u);
    // The same two words have a second pair of names, used for captured entries: the parent's pad
    // index in place of LOW and the capture flags in place of HIGH. Setting one view overwrites
    // the other.
    EXPECT_EQ(PARENT_PAD_INDEX(&name), 0x7FFFFFFFu);
    EXPECT_EQ(PARENT_FAKELEX_FLAGS(&name), 7u);

    // A slot value with PADMY alone is not an our name: the marker bit counts.
    name.sv_flags |= SVs_PADMY;
    EXPECT_FALSE(SvPAD_OUR(&name));
    SvPAD_OUR_on(&name);
    EXPECT_TRUE(SvPAD_OUR(&name));
    EXPECT_FALSE(SvPAD_TYPED(&name));
    EXPECT_FALSE(SvPAD_STATE(&name));

    HV* pkg = reinterpret_cast<HV*>(&body);  // any distinct address
    SvOURSTASH_set(&name, pkg);
    EXPECT_EQ(SvOURSTASH(&name), pkg);
    // The name isn't typed, so the package stored for our must not come back as its type's
    // package.
    EXPECT_EQ(SvPAD_TYPESTASH(&name), nullptr);
}

// A sub's depth uses just the first 32 bits of the integer field, while a format's line count uses
// all of it: 1 << 40 would not fit in the half.
TEST(CodeBody, DepthAndLineCountShareTheIntegerField) {
    XPVCV body{};
    SV cv{};
    cv.sv_any = &body;
    cv.sv_flags = SVt_PVCV;

    CvDEPTH(&cv) = -3;
    I32 first_half;
    std::memcpy(&first_half, &body.mg.xiv_u, sizeof first_half);
    EXPECT_EQ(first_half, -3);

    CvFLAGS(&cv) = CVf_ANON | CVf_CLONE;
    // An anonymous prototype has both ANON and CLONE but not CLONED; adding CLONED marks a
    // finished closure.
    EXPECT_TRUE(CvIS_ANON_PROTO(&cv));
    CvFLAG_on(&cv, CVf_CLONED);
    EXPECT_FALSE(CvIS_ANON_PROTO(&cv));
    EXPECT_FALSE(CvIS_FORMAT(&cv));

    // A native sub's function and word sit where the root and start ops go.
    CvXSUB(&cv) = nullptr;
    CvXSUBANY(&cv).any_iv = 17;
    // The integer 17 reads back as the start op's address, so CvSTART is meaningless on a native
    // sub and must not be followed.
    EXPECT_EQ(reinterpret_cast<void*>(CvSTART(&cv)), reinterpret_cast<void*>(IV(17)));

    XPVFM fbody{};
    SV fm{};
    fm.sv_any = &fbody;
    fm.sv_flags = SVt_PVFM;
    FmLINES(&fm) = IV(1) << 40;
    EXPECT_EQ(fbody.mg.xiv_u.iv, IV(1) << 40);
    EXPECT_TRUE(CvIS_FORMAT(&fm));
    // An allocated code body is eight bytes shorter than its struct, so the whole of XPVCV can't
    // be copied or cleared through one. The bodies on the stack here are full size.
    EXPECT_EQ(CV_BODY_ALLOC, sizeof(XPVCV) - 8);
    EXPECT_EQ(FM_BODY_ALLOC, sizeof(XPVCV));
}

TEST(ParserState, TokenValueIntegerIsTheFirstHalf) {
    // The integer member of a token value is the first half of the word.
    parse_value v{};
    // Four different byte values make a swapped or shifted read visible.
    v.ival = 0x11223344;
    I32 first;
    std::memcpy(&first, &v, sizeof first);
    EXPECT_EQ(first, 0x11223344);
}

}  // namespace
