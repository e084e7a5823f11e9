// The op-tree dumper: execution-order numbers for ops, the indented dump
// of an op and its kids with their flags and private bits, the pattern
// block of pattern ops, and the dumps of whole programs, packages, subs
// and formats.
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "compile/cop.h"
#include "value/cv.h"
#include "interp/dump.h"
#include "value/gv.h"
#include "value/hv.h"
#include "interp/interp.h"
#include "compile/op.h"
#include "regex/regexp.h"
#include "value/sv_conv.h"
#include "value/sv_format.h"
#include "io/zarnio.h"
#include "interp/dump_support.h"

extern "C" {
// Prints op trees as indented text in which each arrow names its target by an execution-order
// number. Zarn_do_op_dump first has sequence() number the chain that starts at the op, then prints
// the op's block and calls itself for the kids, so the numbers exist before an arrow needs them.
// The numbers stay in ZN_op_sequence and later dumps go on counting from ZN_op_seq. Pattern ops
// add a block from Zarn_do_pmop_dump, which can lead back into the op dump for a replacement tree.
// The package walk reaches subs and formats through their globs and hands their root ops to the
// same op dump.
HV* ZN_op_sequence = nullptr;
// Raised before use, so the first op gets 1 and 0 stays free to mean "no number".
UV ZN_op_seq = 0;
}

namespace {

using dump_support::addr;
using dump_support::Scratch;

// The key of an op in the sequence hash: its address in decimal.
struct op_key {
    // Room for the longest 64-bit address in decimal, 20 digits, and its terminator.
    char text[24];
    I32 len;
    explicit op_key(const OP* o) {
        len = static_cast<I32>(std::snprintf(text, sizeof text, "%lu", addr(o)));
    }
};

// Makes the hash on first use. Numbering goes through here, while a plain lookup reads the global
// itself and leaves it null.
HV* sequence_hash() {
    if (!ZN_op_sequence) ZN_op_sequence = Zarn_newHV();
    return ZN_op_sequence;
}

bool is_numbered(const OP* o) {
    const op_key key(o);
    return hv_exists(sequence_hash(), key.text, key.len);
}

// Gives a fresh number on each call, so the op must be known to be unnumbered; sequence() checks
// that in its loop condition.
void number_op(const OP* o) {
    const op_key key(o);
    hv_store(sequence_hash(), key.text, key.len, Zarn_newSVuv(++ZN_op_seq), 0);
}

// Declared ahead because sequence_tail and sequence call each other.
void sequence(const OP* o);

// A branch walk: null ops at its head are passed over.
void sequence_tail(const OP* o) {
    while (o && OpTYPE(o) == OP_NULL) o = o->next;
    sequence(o);
}

// The ops whose second path hangs off the LOGOP field `other`. A type listed here is cast to LOGOP
// by sequence(), so it must really have that layout.
bool has_other_branch(unsigned type) {
    switch (type) {
    case OP_AND:
    case OP_OR:
    case OP_DOR:
    case OP_ANDASSIGN:
    case OP_ORASSIGN:
    case OP_DORASSIGN:
    case OP_COND_EXPR:
    case OP_RANGE:
    case OP_MAPWHILE:
    case OP_GREPWHILE: return true;
    default: return false;
    }
}

// Numbers the ops of an execution chain that have no number yet.
void sequence(const OP* o) {
    // Stays null until an op of this chain has been handled without being skipped; this is how the
    // head of a chain is told from its middle.
    const OP* previous = nullptr;
    // Stopping at a numbered op ends the walk where a branch rejoins the main path or a loop leads
    // back to its start.
    for (; o && !is_numbered(o); o = o->next) {
        unsigned type = OpTYPE(o);
        // A stub in list context follows the rule for OP_SCALAR below: in mid-chain it is passed
        // over without a number.
        if (type == OP_STUB && OpWANT(o) == OPf_WANT_LIST) type = OP_SCALAR;
        switch (type) {
        case OP_NULL:
            // A null op gets no number either way. Leaving by the break only records it as
            // previous, so that a scope op right after a null head counts as mid-chain.
            if (previous && o->next) continue;
            break;
        case OP_SCALAR:
        case OP_LINESEQ:
        case OP_SCOPE:
            // Grouping ops are numbered only at the head or the end of a chain. In const, scope,
            // print the const gets 1, the scope nothing and the print 2.
            if (previous && o->next) continue;
            number_op(o);
            break;
        case OP_MATCH:
        case OP_QR:
        case OP_HELEM: break;
        case OP_ENTERLOOP:
        case OP_ENTERITER: {
            // The loop op is numbered before its branches are walked, so a branch that leads back
            // to it stops there. The branches are followed to their ends before the main chain
            // goes on, so ops first reached through them get the lower numbers.
            number_op(o);
            const LOOP* loop = static_cast<const LOOP*>(o);
            sequence_tail(loop->redoop);
            sequence_tail(loop->nextop);
            sequence_tail(loop->lastop);
            break;
        }
        case OP_SUBST:
            number_op(o);
            // The replacement code is a chain of its own, not reached through next, and needs a
            // walk to get numbers.
            sequence_tail(static_cast<const PMOP*>(o)->pmreplstart);
            break;
        default:
            number_op(o);
            // The other path is numbered before the fall-through. If an op numbered 1 has the
            // other path x, y, join and its next is join, then x, y and join get 2, 3 and 4, and
            // the main walk stops at join.
            if (has_other_branch(type)) sequence_tail(static_cast<const LOGOP*>(o)->other);
            break;
        }
        previous = o;
    }
}

// Finishes a line whose label the caller has written. A target without a number shows as 0, and a
// null target ends the chain.
void print_successor(ZarnIO* file, const OP* target) {
    if (target)
        ZarnIO_printf(file, "%lu\n", static_cast<unsigned long>(dump_op_sequence_num(target)));
    else
        ZarnIO_puts(file, "DONE\n");
}

const char* op_name_of(const OP* o) {
    const unsigned type = OpTYPE(o);
    if (type == OP_CUSTOM) return Zarn_custom_op_name(o);
    // The bound keeps a type outside the table from reading past the end of ZN_op_name.
    return type < MAXO ? ZN_op_name[type] : "UNKNOWN";
}

// ---------------------------------------------------------------- flag names
// Private bit 0x2 of entersub and the dereferencing ops: compiled under
// strict refs.
constexpr U8 OPpSTRICT_REFS = 0x2;

struct bit_name {
    U8 bit;
    const char* name;
};

// Names are appended in list order. A mask of several bits would match on any one of them, so a
// multi-bit value such as the dereference kind needs add_deref_kind instead.
void add_bits(std::string& out, U8 priv, std::initializer_list<bit_name> bits) {
    for (const bit_name& b : bits)
        if (priv & b.bit) out += b.name;
}

// The masked bits form one value, compared as a whole; no kind set adds nothing.
void add_deref_kind(std::string& out, U8 priv) {
    switch (priv & OPpDEREF) {
    case OPpDEREF_SV: out += ",SV"; break;
    case OPpDEREF_AV: out += ",AV"; break;
    case OPpDEREF_HV: out += ",HV"; break;
    default: break;
    }
}

// The meaning of a private bit depends on the op type, so each type has its own list; a set bit
// missing from the list is silently left out.
void private_names_by_type(std::string& out, unsigned type, U8 p) {
    switch (type) {
    case OP_LEAVESUB:
    case OP_LEAVE:
    case OP_LEAVESUBLV:
    case OP_LEAVEWRITE: add_bits(out, p, {{OPpREFCOUNTED, ",REFCOUNTED"}}); break;
    case OP_AASSIGN: add_bits(out, p, {{OPpASSIGN_COMMON, ",COMMON"}}); break;
    case OP_SASSIGN: add_bits(out, p, {{OPpASSIGN_BACKWARDS, ",BACKWARDS"}}); break;
    case OP_TRANS:
        add_bits(out, p, {{OPpTRANS_SQUASH, ",SQUASH"}, {OPpTRANS_DELETE, ",DELETE"},
                          {OPpTRANS_COMPLEMENT, ",COMPLEMENT"}, {OPpTRANS_IDENTICAL, ",IDENTICAL"},
                          {OPpTRANS_GROWS, ",GROWS"}});
        break;
    case OP_REPEAT: add_bits(out, p, {{OPpREPEAT_DOLIST, ",DOLIST"}}); break;
    case OP_ENTERSUB:
        add_bits(out, p, {{OPpENTERSUB_AMPER, ",AMPER"}, {OPpENTERSUB_DB, ",DB"},
                          {OPpENTERSUB_HASTARG, ",HASTARG"}, {OPpENTERSUB_NOPAREN, ",NOPAREN"},
                          {OPpENTERSUB_INARGS, ",INARGS"}, {OPpENTERSUB_NOMOD, ",NOMOD"},
                          {OPpSTRICT_REFS, ",STRICT_REFS"}, {OPpOUR_INTRO, ",OUR_INTRO"}});
        break;
    case OP_RV2SV:
    case OP_GVSV:
    case OP_RV2AV:
    case OP_RV2HV:
    case OP_RV2GV:
        add_deref_kind(out, p);
        add_bits(out, p, {{OPpMAYBE_LVSUB, ",MAYBE_LVSUB"}, {OPpSTRICT_REFS, ",STRICT_REFS"},
                          {OPpOUR_INTRO, ",OUR_INTRO"}});
        break;
    case OP_AELEM:
    case OP_HELEM:
        add_deref_kind(out, p);
        add_bits(out, p, {{OPpMAYBE_LVSUB, ",MAYBE_LVSUB"}, {OPpLVAL_DEFER, ",LVAL_DEFER"}});
        break;
    case OP_CONST:
        add_bits(out, p, {{OPpCONST_BARE, ",BARE"}, {OPpCONST_STRICT, ",STRICT"},
                          {OPpCONST_ARYBASE, ",ARYBASE"}, {OPpCONST_WARNING, ",WARNING"},
                          {OPpCONST_ENTERED, ",ENTERED"}});
        break;
    case OP_FLIP:
    case OP_FLOP: add_bits(out, p, {{OPpFLIP_LINENUM, ",LINENUM"}}); break;
    case OP_RV2CV: add_bits(out, p, {{OPpLVAL_INTRO, ",INTRO"}}); break;
    case OP_GV: add_bits(out, p, {{OPpEARLY_CV, ",EARLY_CV"}}); break;
    case OP_LIST: add_bits(out, p, {{OPpLIST_GUESSED, ",GUESSED"}}); break;
    case OP_DELETE: add_bits(out, p, {{OPpSLICE, ",SLICE"}}); break;
    case OP_EXISTS: add_bits(out, p, {{OPpEXISTS_SUB, ",EXISTS_SUB"}}); break;
    case OP_SORT:
        add_bits(out, p, {{OPpSORT_NUMERIC, ",NUMERIC"}, {OPpSORT_INTEGER, ",INTEGER"},
                          {OPpSORT_REVERSE, ",REVERSE"}});
        break;
    case OP_OPEN:
    case OP_BACKTICK:
        add_bits(out, p, {{OPpOPEN_IN_RAW, ",IN_RAW"}, {OPpOPEN_IN_CRLF, ",IN_CRLF"},
                          {OPpOPEN_OUT_RAW, ",OUT_RAW"}, {OPpOPEN_OUT_CRLF, ",OUT_CRLF"}});
        break;
    case OP_EXIT: add_bits(out, p, {{OPpEXIT_VMSISH, ",EXIT_VMSISH"}, {OPpHUSH_VMSISH, ",HUSH_VMSISH"}}); break;
    case OP_DIE: add_bits(out, p, {{OPpHUSH_VMSISH, ",HUSH_VMSISH"}}); break;
    default:
        // Relies on the file-test opcodes lying together between OP_LSTAT and OP_FTBINARY, with
        // the access tests a run inside them. Reordering the opcodes would change which names are
        // printed.
        if (type >= OP_LSTAT && type <= OP_FTBINARY) {
            const bool access_test = type >= OP_FTRREAD && type <= OP_FTEEXEC;
            if (access_test) add_bits(out, p, {{OPpFT_ACCESS, ",FT_ACCESS"}});
            add_bits(out, p, {{OPpFT_STACKED, ",FT_STACKED"}});
        }
        break;
    }
}

// The private byte's names, each with a leading comma.
std::string private_names(const OP* o) {
    std::string out;
    const U8 p = o->op_private;
    const unsigned type = OpTYPE(o);
    // For ops whose table entry has OA_TARGLEX, only TARGET_MY is decoded and the lists by type
    // are passed over. The type is checked against MAXO first because it indexes the table.
    if (type < MAXO && (ZN_opargs[type] & OA_TARGLEX)) {
        if (p & OPpTARGET_MY) out += ",TARGET_MY";
    } else {
        private_names_by_type(out, type, p);
    }
    // The intro bit is named here only when the op is also flagged MOD, whichever branch was taken
    // above.
    if ((o->flags & OPf_MOD) && (p & OPpLVAL_INTRO)) out += ",INTRO";
    return out;
}

std::string op_flag_names(const OP* o) {
    // Indexed by the want value, which must be 0 to 3 in this order. A want name is always added,
    // so the result is never just the comma and the caller can skip its first character.
    static constexpr const char* const want_names[] = {"UNKNOWN", "VOID", "SCALAR", "LIST"};
    std::string out = ",";
    out += want_names[OpWANT(o)];
    const U8 f = o->flags;
    add_bits(out, f, {{OPf_KIDS, ",KIDS"}, {OPf_PARENS, ",PARENS"}, {OPf_STACKED, ",STACKED"},
                      {OPf_REF, ",REF"}, {OPf_MOD, ",MOD"}, {OPf_SPECIAL, ",SPECIAL"}});
    if (OpLATEFREE(o)) out += ",LATEFREE";
    if (OpLATEFREED(o)) out += ",LATEFREED";
    if (OpATTACHED(o)) out += ",ATTACHED";
    return out;
}

// LINE, PACKAGE and LABEL of a statement op.
void statement_lines(I32 level, ZarnIO* file, const COP* cop) {
    if (CopLINE(cop)) Zarn_dump_indent(level, file, "LINE = %lu\n", static_cast<unsigned long>(CopLINE(cop)));
    if (HV* stash = CopSTASH(cop)) {
        if (const char* name = HvNAME_get(stash)) Zarn_dump_indent(level, file, "PACKAGE = \"%s\"\n", name);
    }
    if (const char* label = Zarn_fetch_cop_label(cop->hints_hash, nullptr, nullptr))
        Zarn_dump_indent(level, file, "LABEL = \"%s\"\n", label);
}

// The glob's full name (with "main::"), or its effective glob's.
const char* glob_full_name(SV* into, GV* gv, bool effective) {
    if (effective)
        Zarn_gv_efullname4(into, gv, nullptr, true);
    else
        Zarn_gv_fullname4(into, gv, nullptr, true);
    // The result points into the buffer of `into`: print it before that value is filled again or
    // freed. A failed name becomes an empty string, which is fit for %s.
    return SvPOK(into) && SvPVX(into) ? SvPVX(into) : "";
}

void dump_op_by_type(I32 level, ZarnIO* file, OP* o) {
    switch (OpTYPE(o)) {
    case OP_CONST:
    case OP_HINTSEVAL:
    case OP_METHOD_NAMED:
        Zarn_dump_indent(level, file, "SV = %s\n", Zarn_sv_peek(cSVOPx(o)->sv));
        break;
    case OP_GVSV:
    case OP_GV:
    case OP_AELEMFAST:
        // With OPf_SPECIAL set the sv field is not read as a glob and no GV line appears.
        if (!(o->flags & OPf_SPECIAL)) {
            GV* gv = cSVOPx(o)->sv;
            if (gv) {
                Scratch name;
                Zarn_dump_indent(level, file, "GV = %s\n", glob_full_name(name.get(), gv, false));
            } else {
                Zarn_dump_indent(level, file, "GV = NULL\n");
            }
        }
        break;
    case OP_NEXTSTATE:
    case OP_DBSTATE: statement_lines(level, file, cCOPx(o)); break;
    case OP_ENTERLOOP: {
        const LOOP* loop = cLOOPx(o);
        Zarn_dump_indent(level, file, "REDO ===> ");
        // sequence() walked these three branches when it numbered the loop, so the numbers are
        // there to print. A target that is itself a null op has none and shows as 0.
        print_successor(file, loop->redoop);
        Zarn_dump_indent(level, file, "NEXT ===> ");
        print_successor(file, loop->nextop);
        Zarn_dump_indent(level, file, "LAST ===> ");
        print_successor(file, loop->lastop);
        break;
    }
    case OP_COND_EXPR:
    case OP_RANGE:
    case OP_MAPWHILE:
    case OP_GREPWHILE:
    case OP_OR:
    case OP_AND:
        Zarn_dump_indent(level, file, "OTHER ===> ");
        print_successor(file, cLOGOPx(o)->other);
        break;
    case OP_PUSHRE:
    case OP_MATCH:
    case OP_QR:
    case OP_SUBST: Zarn_do_pmop_dump(level, file, cPMOPx(o)); break;
    case OP_LEAVE:
    case OP_LEAVEEVAL:
    case OP_LEAVESUB:
    case OP_LEAVESUBLV:
    case OP_LEAVEWRITE:
    case OP_SCOPE:
        // With this bit set, targ is read as a reference count rather than a pad offset.
        if (o->op_private & OPpREFCOUNTED)
            Zarn_dump_indent(level, file, "REFCNT = %lu\n", static_cast<unsigned long>(o->targ));
        break;
    default: break;
    }
}

// The pattern op's flags and its pattern's, each with a leading separator.
std::string pm_description(const PMOP* pm) {
    // The separators let the caller drop the first character. The colon makes a used once-only
    // pattern read ONCE:USED.
    std::string out;
    const U32 f = pm->pmflags;
    if (f & PMf_ONCE) out += ",ONCE";
    if (f & PMf_USED) out += ":USED";
    // These names come from the compiled pattern, not from the op, and are missing while there is
    // no pattern.
    if (REGEXP* rx = pm->pmpattern) {
        const U32 ext = RxBODY(rx)->extflags;
        if (ext & RXf_TAINTED) out += ",TAINTED";
        // Both names describe the check substring, so they are left out when the pattern has none.
        if (RxCHECK_SUBSTR(rx)) {
            if (!(ext & RXf_NOSCAN)) out += ",SCANFIRST";
            if (ext & RXf_CHECK_ALL) out += ",ALL";
        }
        if (ext & RXf_SKIPWHITE) out += ",SKIPWHITE";
    }
    static constexpr struct {
        U32 bit;
        const char* name;
    } names[] = {{PMf_CONST, ",CONST"},       {PMf_KEEP, ",KEEP"},       {PMf_GLOBAL, ",GLOBAL"},
                 {PMf_CONTINUE, ",CONTINUE"}, {PMf_RETAINT, ",RETAINT"}, {PMf_EVAL, ",EVAL"}};
    for (const auto& n : names)
        if (f & n.bit) out += n.name;
    return out;
}

}  // namespace

UV dump_op_sequence_num(const OP* o) {
    // Asking before anything was numbered gives 0 without creating the hash.
    if (!o || !ZN_op_sequence) return 0;
    const op_key key(o);
    SV** svp = hv_fetch(ZN_op_sequence, key.text, key.len, false);
    return svp && *svp ? SvUV(*svp) : 0;
}

extern "C" void Zarn_do_op_dump(I32 level, ZarnIO* file, OP* o) {
    if (!o) return;
    // Must come before any output, since the arrows look up ops further along the chain. Repeating
    // it for each kid costs little, as it stops at once on a numbered op, and it reaches kids that
    // lie on no chain walked so far.
    sequence(o);
    Zarn_dump_indent(level, file, "{\n");
    const UV seq = dump_op_sequence_num(o);
    // The number is padded to four columns, and an unnumbered op gets four spaces, so TYPE lines
    // up either way.
    if (seq)
        ZarnIO_printf(file, "%-4lu", static_cast<unsigned long>(seq));
    else
        ZarnIO_puts(file, "    ");
    // Pads to the inner indentation, less the four columns used by the number. With 4 spaces per
    // level, level 1 gives 4 * 2 - 4 = 4. With 1 space per level, level 0 gives -3, raised to 0
    // because printf takes a negative width as left-justified and would still print 3 spaces.
    const long width = static_cast<long>(ZN_dumpindent) * (level + 1) - 4;
    ZarnIO_printf(file, "%*sTYPE = %s  ===> ", static_cast<int>(width > 0 ? width : 0), "", op_name_of(o));
    // Parentheses mark an op that has no number of its own: a null op followed by op 7 shows (7).
    if (!o->next)
        ZarnIO_puts(file, "DONE\n");
    else if (seq)
        ZarnIO_printf(file, "%lu\n", static_cast<unsigned long>(dump_op_sequence_num(o->next)));
    else
        ZarnIO_printf(file, "(%lu)\n", static_cast<unsigned long>(dump_op_sequence_num(o->next)));

    const I32 inner = level + 1;
    if (o->targ) {
        // On a null op a nonzero targ is read as the type the op had before, not as a pad offset.
        if (OpTYPE(o) == OP_NULL) {
            const PADOFFSET was = o->targ;
            Zarn_dump_indent(inner, file, "  (was %s)\n", was < MAXO ? ZN_op_name[was] : "UNKNOWN");
            // Casts the null op to a COP, which holds as long as a statement op keeps its fields
            // when it is turned into a null op.
            if (was == OP_NEXTSTATE) statement_lines(inner, file, cCOPx(o));
        } else {
            Zarn_dump_indent(inner, file, "TARG = %ld\n", static_cast<long>(o->targ));
        }
    }
    // The late-free and attached marks are tested besides the flags byte. With that byte 0 and
    // only LATEFREE set, the line reads UNKNOWN,LATEFREE.
    if (o->flags || OpLATEFREE(o) || OpLATEFREED(o) || OpATTACHED(o))
        Zarn_dump_indent(inner, file, "FLAGS = (%s)\n", op_flag_names(o).c_str() + 1);
    if (o->op_private) {
        // Bits without a name for this op type give an empty string; the line is then dropped, and
        // skipping the first character is not attempted.
        const std::string priv = private_names(o);
        if (!priv.empty()) Zarn_dump_indent(inner, file, "PRIVATE = (%s)\n", priv.c_str() + 1);
    }
    dump_op_by_type(inner, file, o);
    // OPf_KIDS must be tested before the cast, because an op without kids need not have a `first`
    // field.
    if (o->flags & OPf_KIDS)
        for (OP* kid = cUNOPx(o)->first; kid; kid = kid->sibling) Zarn_do_op_dump(inner, file, kid);
    Zarn_dump_indent(level, file, "}\n");
}

extern "C" void Zarn_op_dump(OP* o) { Zarn_do_op_dump(0, Zarn_ZarnIO_stderr(), o); }

extern "C" void Zarn_do_pmop_dump(I32 level, ZarnIO* file, PMOP* pm) {
    if (!pm) {
        Zarn_dump_indent(level, file, "{}\n");
        return;
    }
    Zarn_dump_indent(level, file, "{\n");
    REGEXP* rx = pm->pmpattern;
    if (rx) {
        // A match-once pattern is shown between question marks, as it is written in source.
        const char delim = (pm->pmflags & PMf_ONCE) ? '?' : '/';
        const STRLEN prefix = RxPREFIX_LEN(rx);
        // The stored text is the prefix, the pattern and one closing character. With 12 characters
        // and a prefix of 8, printing starts at offset 8 and takes 12 - 8 - 1 = 3. If the text is
        // no longer than the prefix, the start is held at its end and the length is 0.
        const STRLEN wrapped = SvPVX(rx) ? SvCUR(rx) : 0;
        const char* text = SvPVX(rx) ? SvPVX(rx) + (prefix <= wrapped ? prefix : wrapped) : "";
        const int len = wrapped > prefix ? static_cast<int>(wrapped - prefix - 1) : 0;
        Zarn_dump_indent(level + 1, file, "PMf_PRE %c%.*s%c%s\n", delim, len, text, delim,
                         (pm->op_private & OPpRUNTIME) ? " (RUNTIME)" : "");
    } else {
        Zarn_dump_indent(level + 1, file, "PMf_PRE (RUNTIME)\n");
    }
    // On OP_PUSHRE this field is not followed as an op tree. For the others the tree starts again
    // at level 0, so it is not indented under this block.
    if (OpTYPE(pm) != OP_PUSHRE && pm->pmreplroot) {
        Zarn_dump_indent(level + 1, file, "PMf_REPL = ");
        // The replacement tree goes to the same stream as the rest of the block.
        Zarn_do_op_dump(0, file, pm->pmreplroot);
    }
    // A check substring alone is reason enough for the line, since it can add SCANFIRST or ALL.
    // The description may still be empty, which prints empty parentheses.
    if (pm->pmflags || (rx && RxCHECK_SUBSTR(rx))) {
        const std::string desc = pm_description(pm);
        Zarn_dump_indent(level + 1, file, "PMFLAGS = (%s)\n", desc.empty() ? "" : desc.c_str() + 1);
    }
    Zarn_dump_indent(level, file, "}\n");
}

extern "C" void Zarn_pmop_dump(PMOP* pm) { Zarn_do_pmop_dump(0, Zarn_ZarnIO_stderr(), pm); }

extern "C" void Zarn_gv_dump(GV* gv) {
    ZarnIO* file = Zarn_ZarnIO_stderr();
    if (!gv) {
        Zarn_dump_indent(0, file, "{}\n");
        return;
    }
    Scratch name;
    Zarn_dump_indent(0, file, "{\n");
    Zarn_dump_indent(1, file, "GV_NAME = %s", glob_full_name(name.get(), gv, false));
    // The effective glob is shown only where it differs. The scratch value can be used again here
    // because the first name has already been printed.
    if (isGV_with_GP(gv) && GvGP(gv) && GvEGV(gv) != gv)
        ZarnIO_printf(file, "-> %s", glob_full_name(name.get(), gv, true));
    ZarnIO_putc(file, '\n');
    Zarn_dump_indent(0, file, "}\n");
}

// ---------------------------------------------------------------- whole programs
extern "C" void Zarn_dump_all(void) { Zarn_dump_all_zarn(false); }

// Line buffering is set before any output. The main program comes first, then the packages from
// the main stash down; either part is skipped while its root is null.
extern "C" void Zarn_dump_all_zarn(bool justzarn) {
    Zarn_ZarnIO_setlinebuf(Zarn_ZarnIO_stderr());
    if (ZN_main_root) Zarn_op_dump(ZN_main_root);
    if (ZN_defstash) Zarn_dump_packsubs_zarn(ZN_defstash, justzarn);
}

extern "C" void Zarn_dump_packsubs(HV* stash) { Zarn_dump_packsubs_zarn(stash, false); }

extern "C" void Zarn_dump_packsubs_zarn(HV* stash, bool justzarn) {
    // A stash without a bucket array has no entries to walk.
    if (!stash || !HvARRAY(stash)) return;
    // HvMAX is the highest bucket index, not the count, hence the inclusive bound.
    for (SSize_t i = 0; i <= HvMAX(stash); ++i) {
        for (HE* entry = HvARRAY(stash)[i]; entry; entry = HeNEXT(entry)) {
            GV* gv = HeVAL(entry);
            // A stash value need not be a full glob; the sub and format slots are read only when
            // the glob has its body.
            if (!gv || !isGV_with_GP(gv) || !GvGP(gv)) continue;
            // justzarn reaches only the subs; formats below are dumped whatever its value.
            if (GvCVu(gv)) Zarn_dump_sub_zarn(gv, justzarn);
            if (GvFORM(gv)) Zarn_dump_form(gv);
            const HEK* key = HeKEY_hek(entry);
            // A key ending in a colon, such as Foo::, names a nested package. The length test
            // keeps an empty key from being read at index -1.
            if (key->hek_len > 0 && HEK_KEY(key)[key->hek_len - 1] == ':') {
                HV* hv = GvHV(gv);
                // An entry leading straight back to the main stash or to this one is not followed,
                // which would otherwise recurse without end.
                if (hv && hv != ZN_defstash && hv != stash) Zarn_dump_packsubs_zarn(hv, justzarn);
            }
        }
    }
}

extern "C" void Zarn_dump_sub(GV* gv) { Zarn_dump_sub_zarn(gv, false); }

extern "C" void Zarn_dump_sub_zarn(GV* gv, bool justzarn) {
    if (!gv || !isGV_with_GP(gv) || !GvGP(gv)) return;
    CV* cv = GvCV(gv);
    // Returns before the heading, so with justzarn set a sub without an op tree leaves no trace in
    // the output.
    if (justzarn && (!cv || CvISXSUB(cv) || !CvROOT(cv))) return;
    ZarnIO* file = Zarn_ZarnIO_stderr();
    Scratch name;
    Zarn_dump_indent(0, file, "\nSUB %s = ", glob_full_name(name.get(), gv, false));
    // The XSUB case is decided first, so the root is dumped as an op tree only for a sub that has
    // one. An XSUB shows its function address and its attached integer instead.
    if (cv && CvISXSUB(cv))
        Zarn_dump_indent(0, file, "(xsub 0x%lx %d)\n", addr(reinterpret_cast<void*>(CvXSUB(cv))),
                         static_cast<int>(CvXSUBANY(cv).any_iv));
    else if (cv && CvROOT(cv))
        Zarn_op_dump(CvROOT(cv));
    else
        Zarn_dump_indent(0, file, "<undef>\n");
}

extern "C" void Zarn_dump_form(GV* gv) {
    if (!gv || !isGV_with_GP(gv) || !GvGP(gv)) return;
    ZarnIO* file = Zarn_ZarnIO_stderr();
    Scratch name;
    Zarn_dump_indent(0, file, "\nFORMAT %s = ", glob_full_name(name.get(), gv, false));
    // A format has no XSUB form: it is either an op tree or shown as undefined.
    CV* form = GvFORM(gv);
    if (form && CvROOT(form))
        Zarn_op_dump(CvROOT(form));
    else
        Zarn_dump_indent(0, file, "<undef>\n");
}

// Prints nothing when there is no eval root, as the op dump returns at once on null.
extern "C" void Zarn_dump_eval(void) { Zarn_op_dump(ZN_eval_root); }
