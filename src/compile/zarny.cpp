// The grammar driver and the rule actions.
//
// Zarn_yyparse runs the packed LALR(1) tables of grammar_tables.h (made from
// tools/grammar.y by tools/gen_grammar.py) as a shift-reduce automaton.  The
// parse stack lives in the parser state record; each frame keeps the value
// of its grammar symbol, the state it entered, the save-stack height and the
// sub being compiled when it was pushed (one count held).  S_reduce holds
// the action of every rule, numbered as in the grammar file.
#include <cstring>

#include "compile/cop.h"
#include "value/cv.h"
#include "grammar_tables.h"
#include "compile/op_internal.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "compile/parser.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "compile/toke.h"
#include "base/util.h"
#include "compile/zarny.h"

using namespace grammar;

extern "C" {
I32 ZN_subline = 0;
}

namespace {

constexpr int KIND_OP = 2;
constexpr int KIND_PV = 3;
constexpr int TERMINAL_ERROR = 1;
constexpr int TERMINAL_UNDEFINED = 2;

inline int S_terminal_of(int code) {
    if (code <= 0) return 0;
    return code < static_cast<int>(sizeof grammar_token_map) ? grammar_token_map[code]
                                                            : TERMINAL_UNDEFINED;
}

inline int S_frame_kind(const parse_stack_frame* f) {
    return grammar_value_kind[grammar_accessing_symbol[f->state]];
}

// Frees a token's value that no frame took: its op, or its saved text (a label).
void S_free_token_value(int terminal, parse_value value) {
    const int kind = grammar_value_kind[terminal];
    if (kind == KIND_OP) Zarn_op_free(value.opval);
    else if (kind == KIND_PV) Zarn_safesysfree(value.pval);
}

// Makes the sub a frame was pushed under the one being compiled again, so
// that freeing the frame's ops releases their pad entries in the right pad.
void S_restore_compcv(CV* cv) {
    if (!cv || cv == ZN_compcv) return;
    ZN_compcv = cv;
    PADLIST* padlist = CvPADLIST(cv);
    if (!padlist) return;
    AV* pad = reinterpret_cast<AV*>(AvARRAY(PadlistAV(padlist))[1]);
    ZN_comppad = pad;
    ZN_curpad = pad ? AvARRAY(pad) : nullptr;
}

// Tokens queued by an interpolation level that the parser abandoned while
// they were pending: leaving the level's scope gave the lexer its outer
// state back, in which the queue is empty.
void S_drop_tokens_of_left_level(parser_state* parser) {
    if (!parser || parser->forced_count == 0 || parser->lex_state == LS_FORCED) return;
    for (I32 i = 0; i < parser->forced_count; ++i)
        S_free_token_value(S_terminal_of(parser->forced_types[i]), parser->forced_values[i]);
    parser->forced_count = 0;
    parser->deferred_state = LS_CODE;
}

// Releases one frame being abandoned: what its text opened on the save
// stack, its op, its count of the compiling sub.
void S_discard_frame(parse_stack_frame* f, bool clear_latefree) {
    if (ZN_savestack_ix > f->savestack_ix) {
        Zarn_leave_scope(f->savestack_ix);
        S_drop_tokens_of_left_level(ZN_parser);
    }
    const int kind = S_frame_kind(f);
    if (kind == KIND_OP && f->val.opval) {
        S_restore_compcv(f->compcv);
        if (clear_latefree) OpTWBIT_set(f->val.opval, OPtw_LATEFREE, false);
        Zarn_op_free(f->val.opval);
    } else if (kind == KIND_PV) {
        Zarn_safesysfree(f->val.pval);
    }
    SvREFCNT_dec(f->compcv);
}

void S_push_frame(parser_state* parser, I16 state, parse_value value) {
    parse_stack_frame* f = ++parser->stack_top;
    f->val = value;
    f->state = state;
    f->savestack_ix = ZN_savestack_ix;
    f->compcv = SvREFCNT_inc(ZN_compcv);
}

void S_grow_stack(parser_state* parser) {
    const I32 top = static_cast<I32>(parser->stack_top - parser->stack_base);
    if (parser->frame_capacity > I32_MAX / 2) Zarn_croak("%s", ZN_memory_wrap);
    const I32 capacity = parser->frame_capacity * 2;
    parser->stack_base = zarn_renew_array(parser->stack_base, static_cast<size_t>(capacity));
    parser->stack_top = parser->stack_base + top;
    parser->frame_capacity = capacity;
}

// Pops every frame above the bottom one, releasing only the counts of the
// compiling sub.
void S_release_all_frames(parser_state* parser) {
    while (parser->stack_top > parser->stack_base) {
        SvREFCNT_dec(parser->stack_top->compcv);
        --parser->stack_top;
    }
}

void S_mark_special(CV* cv) {
    if (!cv) return;
    CvFLAG_on(cv, CVf_UNIQUE);
    SvFLAG_on(cv, SVf_FAKE);
}

bool S_names_special_block(OP* name) {
    if (!name || OpTYPE(name) != OP_CONST || !cSVOPx(name)->sv) return false;
    STRLEN len = 0;
    const char* s = Zarn_sv_2pv_flags(cSVOPx(name)->sv, &len, SV_GMAGIC);
    static constexpr const char* special[] = {"BEGIN", "END", "INIT", "CHECK", "UNITCHECK"};
    for (const char* word : special)
        if (std::strlen(word) == len && std::memcmp(word, s, len) == 0) return true;
    return false;
}

void S_warn_do_sub() {
    Zarn_ck_warner_d(packWARN(WARN_DEPRECATED), "Use of \"do\" to call subroutines is deprecated");
}

OP* S_new_method_call(OP* invocant_and_args, OP* method) {
    return Zarn_convert(OP_ENTERSUB, OPf_STACKED,
                        Zarn_append_elem(OP_LIST, invocant_and_args,
                                         Zarn_newUNOP(OP_METHOD, 0, method)));
}

// An element through a reference: the container is built before the
// subscript is taken, so a croak on the container frees the subscript too.
OP* S_deref_elem(I32 type, OP* ref, OP* subscript) {
    held_op held(subscript);
    OP* container = type == OP_AELEM ? Zarn_doref(Zarn_newAVREF(ref), OP_RV2AV, true)
                                     : Zarn_doref(Zarn_newHVREF(ref), OP_RV2HV, true);
    OP* key = type == OP_AELEM ? Zarn_scalar(held.take()) : Zarn_jmaybe(held.take());
    return Zarn_newBINOP(type, 0, container, key);
}

OP* S_call_through_ref(OP* args, OP* ref) {
    return Zarn_newUNOP(OP_ENTERSUB, OPf_STACKED,
                        Zarn_append_elem(OP_LIST, args, Zarn_newCVREF(0, Zarn_scalar(ref))));
}

OP* S_slice(I32 type, OP* subscripts, OP* container) {
    return Zarn_prepend_elem(type, Zarn_newOP(OP_PUSHMARK, 0),
                             Zarn_newLISTOP(type, 0, Zarn_list(subscripts), container));
}

// Runs the action of rule r.  top is the frame of the rule's last symbol;
// $k of a rule of length n is top[k - n].  result starts as $1.
void S_reduce(parser_state* parser, int r, parse_stack_frame* top, parse_value& result) {
    const int n = grammar_rule_length[r];
    auto V = [&](int k) -> parse_value& { return top[k - n].val; };
    auto O = [&](int k) { return V(k).opval; };
    auto I = [&](int k) { return V(k).ival; };
    auto& out = result.opval;

    switch (r) {
    // ---------------------------------------------------------------- programs and blocks
    case 2:
        Zarn_newPROG(Zarn_block_end(I(1), O(2)));
        result.ival = I(1);
        break;
    case 3: case 7:
        if (parser->statement_line > static_cast<U32>(I(1)))
            parser->statement_line = static_cast<U32>(I(1));
        out = Zarn_block_end(I(2), O(3));
        break;
    case 4: result.ival = Zarn_block_start(1); break;
    case 5: result.ival = static_cast<I32>(Zarn_allocmy("$_", 2, 0)); break;
    case 6:
        parser->expectation = EXP_STATEMENT;
        result.ival = Zarn_block_start(1);
        break;
    case 8: result.ival = Zarn_block_start(0); break;

    // ---------------------------------------------------------------- statements
    case 9: out = nullptr; break;
    case 10: out = O(1); break;
    case 11: {
        OP* list = O(1);
        OP* statement = O(2);
        out = Zarn_append_list(OP_LINESEQ, list, statement);
        ZN_pad_reset_pending = true;
        if (list && statement) ZN_hints |= HINT_BLOCK_SCOPE;
        break;
    }
    case 12: case 15: case 18: out = Zarn_newSTATEOP(0, V(1).pval, O(2)); break;
    case 13: break;
    case 14: out = O(1); break;
    case 16:
        if (V(1).pval) {
            out = Zarn_newSTATEOP(0, V(1).pval, Zarn_newOP(OP_NULL, 0));
        } else {
            out = nullptr;
            parser->statement_line = PARSER_NO_LINE;
        }
        parser->expectation = EXP_STATEMENT;
        break;
    case 17:
        out = Zarn_newSTATEOP(0, V(1).pval, O(2));
        parser->expectation = EXP_STATEMENT;
        break;
    case 19: out = nullptr; break;
    case 20: out = O(1); break;
    case 21: out = Zarn_newLOGOP(OP_AND, 0, O(3), O(1)); break;
    case 22: out = Zarn_newLOGOP(OP_OR, 0, O(3), O(1)); break;
    case 23: out = Zarn_newLOOPOP(OPf_PARENS, 1, Zarn_scalar(O(3)), O(1)); break;
    case 24: out = Zarn_newLOOPOP(OPf_PARENS, 1, O(3), O(1)); break;
    case 25: out = Zarn_newFOROP(0, nullptr, I(2), nullptr, O(3), O(1), nullptr); break;
    case 26: out = Zarn_newWHENOP(O(3), Zarn_scope(O(1))); break;

    // ---------------------------------------------------------------- compound statements
    case 27: out = nullptr; break;
    case 28:
        if (O(2)) O(2)->flags |= OPf_PARENS;
        out = Zarn_scope(O(2));
        break;
    case 29:
        parser->statement_line = static_cast<U32>(I(1));
        out = Zarn_newCONDOP(0, Zarn_newSTATEOP(OPf_SPECIAL, nullptr, O(3)), Zarn_scope(O(5)),
                             O(6));
        ZN_hints |= HINT_BLOCK_SCOPE;
        break;
    case 30: case 31:
        parser->statement_line = static_cast<U32>(I(1));
        out = Zarn_block_end(I(3), Zarn_newCONDOP(0, O(4), Zarn_scope(O(6)), O(7)));
        break;
    case 32: out = Zarn_block_end(I(3), Zarn_newWHENOP(O(4), Zarn_scope(O(6)))); break;
    case 33: out = Zarn_newWHENOP(nullptr, Zarn_scope(O(2))); break;
    case 34: out = nullptr; break;
    case 35: out = Zarn_scope(O(2)); break;
    case 36: case 37:
        parser->statement_line = static_cast<U32>(I(2));
        out = Zarn_block_end(I(4), Zarn_newSTATEOP(0, V(1).pval,
                                                   Zarn_newWHILEOP(0, 1, nullptr, I(2), O(5),
                                                                   O(8), O(9), I(7))));
        break;
    case 38:
        out = Zarn_block_end(I(4), Zarn_newFOROP(0, V(1).pval, I(2), O(5), O(7), O(9), O(10)));
        break;
    case 39:
        out = Zarn_block_end(I(5), Zarn_newFOROP(0, V(1).pval, I(2),
                                                 Zarn_mod(O(3), OP_ENTERLOOP), O(6), O(8),
                                                 O(9)));
        break;
    case 40:
        out = Zarn_block_end(I(4), Zarn_newFOROP(0, V(1).pval, I(2), nullptr, O(5), O(7), O(8)));
        break;
    case 41: {
        char* label = V(1).pval;
        parser->statement_line = static_cast<U32>(I(2));
        OP* loop = Zarn_newSTATEOP(0, label,
                                   Zarn_newWHILEOP(0, 1, nullptr, I(2), Zarn_scalar(O(7)),
                                                   O(12), O(10), I(9)));
        if (O(5))
            loop = Zarn_append_elem(OP_LINESEQ,
                                    Zarn_newSTATEOP(0, label ? Zarn_savepv(label) : nullptr, O(5)),
                                    loop);
        out = Zarn_block_end(I(4), loop);
        break;
    }
    case 42:
        out = Zarn_newSTATEOP(0, V(1).pval,
                              Zarn_newWHILEOP(0, 1, nullptr, -1, nullptr, O(2), O(3), 0));
        break;
    case 43:
        parser->statement_line = static_cast<U32>(I(2));
        out = Zarn_block_end(I(4), Zarn_newSTATEOP(0, V(1).pval,
                                                   Zarn_newGIVENOP(O(6), Zarn_scope(O(8)),
                                                                   static_cast<PADOFFSET>(I(5)))));
        break;

    // ---------------------------------------------------------------- expression wrappers
    case 44:
        result.ival = (ZN_min_intro_pending && ZN_max_intro_pending >= ZN_min_intro_pending) ? 1 : 0;
        Zarn_intro_my();
        break;
    case 45: out = nullptr; break;
    case 46: break;
    case 47: {
        parse_value one{};
        Zarn_scan_num("1", &one);
        out = one.opval;
        break;
    }
    case 48: break;
    case 49: out = Zarn_invert(Zarn_scalar(O(1))); break;
    case 50: case 51: case 52:
        out = O(1);
        Zarn_intro_my();
        break;
    case 53: result.pval = nullptr; break;
    case 54: break;

    // ---------------------------------------------------------------- declarations
    case 55: case 56: case 57: case 58: case 59: case 60: out = O(1); break;
    case 61: out = Zarn_newOP(OP_NULL, 0); break;
    case 62: {
        CV* format = SvREFCNT_inc(ZN_compcv);
        Zarn_newFORM(I(2), O(3), O(4));
        out = nullptr;
        CV* outside = format ? CvOUTSIDE(format) : nullptr;
        if (outside && !CvUNIQUE(outside)) {
            SvREFCNT_inc(format);
            Zarn_pad_add_anon(format, OP_NULL);
        }
        break;
    }
    case 63: out = O(1); break;
    case 64: out = nullptr; break;
    case 65:
        SvREFCNT_inc(ZN_compcv);
        Zarn_newMYSUB(I(2), O(3), O(4), O(5), O(6));
        out = nullptr;
        break;
    case 66:
        SvREFCNT_inc(ZN_compcv);
        Zarn_newATTRSUB(I(2), O(3), O(4), O(5), O(6));
        out = nullptr;
        break;
    case 67: case 68: case 69:
        result.ival = Zarn_start_subparse(r == 69 ? 1 : 0, r == 68 ? CVf_ANON : 0);
        Zarn_save_pushptr(ZN_compcv, SK_FREE_SV);
        break;
    case 70:
        if (S_names_special_block(O(1))) S_mark_special(ZN_compcv);
        out = O(1);
        break;
    case 71: out = nullptr; break;
    case 72: break;
    case 73: out = nullptr; break;
    case 74: out = O(2); break;
    case 75: out = nullptr; break;
    case 76: out = O(2); break;
    case 77: out = nullptr; break;
    case 78: out = O(1); break;
    case 79:
        out = nullptr;
        parser->expectation = EXP_STATEMENT;
        break;
    case 80:
        Zarn_package(O(3));
        if (O(2)) Zarn_package_version(O(2));
        out = nullptr;
        break;
    case 81: S_mark_special(ZN_compcv); break;
    case 82:
        SvREFCNT_inc(ZN_compcv);
        Zarn_utilize(I(1), I(2), O(4), O(5), O(6));
        out = nullptr;
        break;

    // ---------------------------------------------------------------- expressions and lists
    case 83: out = Zarn_newLOGOP(OP_AND, 0, O(1), O(3)); break;
    case 84: out = Zarn_newLOGOP(I(2), 0, O(1), O(3)); break;
    case 85: out = Zarn_newLOGOP(OP_DOR, 0, O(1), O(3)); break;
    case 86: break;
    case 87: out = O(1); break;
    case 88: out = Zarn_append_elem(OP_LIST, O(1), O(3)); break;
    case 89: break;

    // ---------------------------------------------------------------- list operators, methods
    case 90:
        out = Zarn_convert(I(1), OPf_STACKED,
                           Zarn_prepend_elem(OP_LIST, Zarn_newGVREF(I(1), O(2)), O(3)));
        break;
    case 91:
        out = Zarn_convert(I(1), OPf_STACKED,
                           Zarn_prepend_elem(OP_LIST, Zarn_newGVREF(I(1), O(3)), O(4)));
        break;
    case 92:
        out = S_new_method_call(Zarn_prepend_elem(OP_LIST, Zarn_scalar(O(1)), O(5)), O(3));
        break;
    case 93: out = S_new_method_call(Zarn_scalar(O(1)), O(3)); break;
    case 94: out = S_new_method_call(Zarn_prepend_elem(OP_LIST, O(2), O(3)), O(1)); break;
    case 95: out = S_new_method_call(Zarn_prepend_elem(OP_LIST, O(2), O(4)), O(1)); break;
    case 96: out = Zarn_convert(I(1), 0, O(2)); break;
    case 97: out = Zarn_convert(I(1), 0, O(3)); break;
    case 98: {
        // Inside rule 99, after its block: top is the block, top[-1] the
        // anon_sub_start frame.  The block now belongs to the new sub, so
        // its frame lets go of it.
        SvREFCNT_inc(ZN_compcv);
        out = Zarn_newANONATTRSUB(top[-1].val.ival, nullptr, nullptr, top[0].val.opval);
        top[0].val.opval = nullptr;
        break;
    }
    case 99:
        out = Zarn_newUNOP(OP_ENTERSUB, OPf_STACKED,
                           Zarn_append_elem(OP_LIST, Zarn_prepend_elem(OP_LIST, O(4), O(5)), O(1)));
        break;
    case 100: case 101: break;

    // ---------------------------------------------------------------- subscripts
    case 102:
        out = Zarn_newBINOP(OP_GELEM, 0, O(1), Zarn_scalar(O(3)));
        parser->expectation = EXP_OPERATOR;
        break;
    case 103: out = Zarn_newBINOP(OP_AELEM, 0, Zarn_oopsAV(O(1)), Zarn_scalar(O(3))); break;
    case 104: out = S_deref_elem(OP_AELEM, O(1), O(4)); break;
    case 105: out = S_deref_elem(OP_AELEM, O(1), O(3)); break;
    case 106:
        out = Zarn_newBINOP(OP_HELEM, 0, Zarn_oopsHV(O(1)), Zarn_jmaybe(O(3)));
        parser->expectation = EXP_OPERATOR;
        break;
    case 107:
        out = S_deref_elem(OP_HELEM, O(1), O(4));
        parser->expectation = EXP_OPERATOR;
        break;
    case 108:
        out = S_deref_elem(OP_HELEM, O(1), O(3));
        parser->expectation = EXP_OPERATOR;
        break;
    case 109: case 112:
        out = Zarn_newUNOP(OP_ENTERSUB, OPf_STACKED, Zarn_newCVREF(0, Zarn_scalar(O(1))));
        break;
    case 110: out = S_call_through_ref(O(4), O(1)); break;
    case 111: out = S_call_through_ref(O(3), O(1)); break;
    case 113: out = Zarn_newSLICEOP(0, O(5), O(2)); break;
    case 114: out = Zarn_newSLICEOP(0, O(4), nullptr); break;

    // ---------------------------------------------------------------- infix operators
    case 115: out = Zarn_newASSIGNOP(OPf_STACKED, O(1), I(2), O(3)); break;
    case 116: case 118: case 119: case 120: case 121: case 122: case 123:
        out = Zarn_newBINOP(I(2), 0, Zarn_scalar(O(1)), Zarn_scalar(O(3)));
        break;
    case 117: {
        OP* left = I(2) == OP_REPEAT ? O(1) : Zarn_scalar(O(1));
        out = Zarn_newBINOP(I(2), 0, left, Zarn_scalar(O(3)));
        break;
    }
    case 124: out = Zarn_newRANGE(I(2), Zarn_scalar(O(1)), Zarn_scalar(O(3))); break;
    case 125: out = Zarn_newLOGOP(OP_AND, 0, O(1), O(3)); break;
    case 126: out = Zarn_newLOGOP(OP_OR, 0, O(1), O(3)); break;
    case 127: out = Zarn_newLOGOP(OP_DOR, 0, O(1), O(3)); break;
    case 128: out = Zarn_bind_match(I(2), O(1), O(3)); break;

    // ---------------------------------------------------------------- unary operators, constructors
    case 129: out = Zarn_newUNOP(OP_NEGATE, 0, Zarn_scalar(O(2))); break;
    case 130: out = O(2); break;
    case 131: out = Zarn_newUNOP(OP_NOT, 0, Zarn_scalar(O(2))); break;
    case 132: out = Zarn_newUNOP(OP_COMPLEMENT, 0, Zarn_scalar(O(2))); break;
    case 133: out = Zarn_newUNOP(OP_POSTINC, 0, S_mod_owned(Zarn_scalar(O(1)), OP_POSTINC)); break;
    case 134: out = Zarn_newUNOP(OP_POSTDEC, 0, S_mod_owned(Zarn_scalar(O(1)), OP_POSTDEC)); break;
    case 135: out = Zarn_newUNOP(OP_PREINC, 0, S_mod_owned(Zarn_scalar(O(2)), OP_PREINC)); break;
    case 136: out = Zarn_newUNOP(OP_PREDEC, 0, S_mod_owned(Zarn_scalar(O(2)), OP_PREDEC)); break;
    case 137: out = Zarn_newANONLIST(O(2)); break;
    case 138: out = Zarn_newANONLIST(nullptr); break;
    case 139: out = Zarn_newANONHASH(O(2)); break;
    case 140: out = Zarn_newANONHASH(nullptr); break;
    case 141:
        SvREFCNT_inc(ZN_compcv);
        out = Zarn_newANONATTRSUB(I(2), O(3), O(4), O(5));
        break;

    // ---------------------------------------------------------------- do
    case 142: out = Zarn_dofile(O(2), I(1)); break;
    case 143: out = Zarn_newUNOP(OP_NULL, OPf_SPECIAL, Zarn_scope(O(2))); break;
    case 144: case 146: {
        S_warn_do_sub();
        OP* sub = Zarn_scalar(Zarn_newCVREF(r == 144 ? 0x800 : 0, Zarn_scalar(O(2))));
        out = Zarn_newUNOP(OP_ENTERSUB, OPf_SPECIAL | OPf_STACKED,
                           Zarn_prepend_elem(OP_LIST, sub, nullptr));
        break;
    }
    case 145: {
        S_warn_do_sub();
        OP* sub = Zarn_scalar(Zarn_newCVREF(0x800, Zarn_scalar(O(2))));
        out = Zarn_newUNOP(OP_ENTERSUB, OPf_SPECIAL | OPf_STACKED,
                           Zarn_append_elem(OP_LIST, O(4), sub));
        break;
    }
    case 147: {
        S_warn_do_sub();
        OP* sub = Zarn_scalar(Zarn_newCVREF(0, Zarn_scalar(O(2))));
        out = Zarn_newUNOP(OP_ENTERSUB, OPf_SPECIAL | OPf_STACKED,
                           Zarn_prepend_elem(OP_LIST, O(4), sub));
        break;
    }

    // ---------------------------------------------------------------- terms
    case 148: case 149: case 150: case 151: break;
    case 152: out = Zarn_newCONDOP(0, O(1), O(3), O(5)); break;
    case 153: out = Zarn_newUNOP(OP_REFGEN, 0, Zarn_mod(O(2), OP_REFGEN)); break;
    case 154: out = O(1); break;
    case 155: out = Zarn_localize(O(2), I(1)); break;
    case 156: out = Zarn_sawparens(O(2)); break;
    case 157: out = Zarn_sawparens(Zarn_newNULLLIST()); break;
    case 158: case 159: case 160: case 161: out = O(1); break;
    case 162:
        out = Zarn_newUNOP(OP_AV2ARYLEN, 0, Zarn_doref(O(1), OP_AV2ARYLEN, true));
        break;
    case 163: out = O(1); break;
    case 164: out = S_slice(OP_ASLICE, O(3), Zarn_doref(O(1), OP_ASLICE, true)); break;
    case 165:
        out = S_slice(OP_HSLICE, O(3), Zarn_doref(Zarn_oopsHV(O(1)), OP_HSLICE, true));
        parser->expectation = EXP_OPERATOR;
        break;
    case 166: out = O(1); break;
    case 167: out = Zarn_newUNOP(OP_ENTERSUB, 0, Zarn_scalar(O(1))); break;
    case 168: out = Zarn_newUNOP(OP_ENTERSUB, OPf_STACKED, Zarn_scalar(O(1))); break;
    case 169:
        out = Zarn_newUNOP(OP_ENTERSUB, OPf_STACKED,
                           Zarn_append_elem(OP_LIST, O(3), Zarn_scalar(O(1))));
        break;
    case 170:
        out = Zarn_newUNOP(OP_ENTERSUB, OPf_STACKED,
                           Zarn_append_elem(OP_LIST, O(3), Zarn_scalar(O(2))));
        break;
    case 171:
        out = Zarn_newOP(I(1), OPf_SPECIAL);
        ZN_hints |= HINT_BLOCK_SCOPE;
        break;
    case 172: out = Zarn_newLOOPEX(I(1), O(2)); break;
    case 173: out = Zarn_newUNOP(OP_NOT, 0, Zarn_scalar(O(2))); break;
    case 174: out = Zarn_newOP(I(1), 0); break;
    case 175: case 176: out = Zarn_newUNOP(I(1), 0, O(2)); break;
    case 177: out = Zarn_newOP(OP_REQUIRE, I(1) ? OPf_SPECIAL : 0); break;
    case 178: out = Zarn_newUNOP(OP_REQUIRE, I(1) ? OPf_SPECIAL : 0, O(2)); break;
    case 179: out = Zarn_newUNOP(OP_ENTERSUB, OPf_STACKED, Zarn_scalar(O(1))); break;
    case 180:
        out = Zarn_newUNOP(OP_ENTERSUB, OPf_STACKED,
                           Zarn_append_elem(OP_LIST, O(2), Zarn_scalar(O(1))));
        break;
    case 181: case 182: out = Zarn_newOP(I(1), 0); break;
    case 183: out = Zarn_newUNOP(OP_ENTERSUB, OPf_STACKED, Zarn_scalar(O(1))); break;
    case 184:
        if (I(1) == OP_NOT)
            out = Zarn_newUNOP(OP_NOT, 0, Zarn_newSVOP(OP_CONST, 0, Zarn_newSViv(0)));
        else
            out = Zarn_newOP(I(1), OPf_SPECIAL);
        break;
    case 185: out = Zarn_newUNOP(I(1), 0, O(3)); break;
    case 186: out = Zarn_pmruntime(O(1), O(3), true); break;
    case 187: case 188: break;
    case 189:
        out = Zarn_newLISTOP(OP_DIE, 0, Zarn_newOP(OP_PUSHMARK, 0),
                             Zarn_newSVOP(OP_CONST, 0, Zarn_newSVpvn("Unimplemented", 13)));
        break;
    case 190: break;

    // ---------------------------------------------------------------- declarations as terms
    case 191: out = Zarn_my_attrs(O(2), O(3)); break;
    case 192: out = Zarn_localize(O(2), I(1)); break;
    case 193: out = Zarn_sawparens(O(2)); break;
    case 194: out = Zarn_sawparens(Zarn_newNULLLIST()); break;
    case 195: case 196: case 197: out = O(1); break;
    case 198: out = nullptr; break;
    case 199: out = O(1); break;
    case 200: out = nullptr; break;
    case 201: case 202: out = O(1); break;
    case 203:
        parser->declaring = 0;
        out = Zarn_my_attrs(O(1), nullptr);
        break;
    case 204: out = Zarn_newCVREF(I(1), O(2)); break;
    case 205: out = Zarn_newSVREF(O(2)); break;
    case 206: case 208: out = Zarn_newAVREF(O(2)); break;
    case 207: out = Zarn_newHVREF(O(2)); break;
    case 209: out = Zarn_newGVREF(0, O(2)); break;
    case 210: case 211: out = Zarn_scalar(O(1)); break;
    case 212: out = Zarn_scope(O(1)); break;
    case 213: break;
    default:
        break;
    }
}

// The ops of tokens read but not yet shifted: the lookahead and the tokens
// the lexer has queued.
void S_discard_pending_tokens(parser_state* parser) {
    if (parser->lookahead > 0) S_free_token_value(S_terminal_of(parser->lookahead), parser->token_value);
    parser->lookahead = PARSER_NO_LOOKAHEAD;
    for (I32 i = 0; i < parser->forced_count; ++i)
        S_free_token_value(S_terminal_of(parser->forced_types[i]), parser->forced_values[i]);
    parser->forced_count = 0;
}

// Frees what the parse stack still holds when a die unwinds the parse.
// Also run when the parse ends normally (the stack is then empty): a token
// read ahead but never shifted goes with it.
void S_clear_yystack(void* arg) {
    auto* parser = static_cast<parser_state*>(arg);
    if (!parser->stack_base) return;
    S_drop_deferred_die(parser);  // another die overtook it
    S_discard_pending_tokens(parser);
    if (parser->stack_top == parser->stack_base) return;
    parse_stack_frame* f = parser->stack_top;
    // The frames of the reduction in progress: their values already belong
    // to the action that was running.
    for (I32 i = 0; i < parser->reduce_length && f > parser->stack_base; ++i, --f)
        SvREFCNT_dec(f->compcv);
    for (; f > parser->stack_base; --f) S_discard_frame(f, false);
}

// The state after reducing to nonterminal lhs from the state below.
I16 S_goto_state(int lhs, int below) {
    const int nt = lhs - YYNTOKENS;
    const int i = grammar_goto_base[nt] + below;
    if (i >= 0 && i <= YYLAST && grammar_check[i] == below) return grammar_packed[i];
    return grammar_default_goto[nt];
}

// The state that shifts the error token from state s, or 0.
int S_error_shift(int s) {
    int n = grammar_action_base[s];
    if (n == YYPACT_NINF) return 0;
    n += TERMINAL_ERROR;
    if (n < 0 || n > YYLAST || grammar_check[n] != TERMINAL_ERROR) return 0;
    return grammar_packed[n] > 0 ? grammar_packed[n] : 0;
}

}  // namespace

extern "C" I32 Zarn_start_subparse(I32 is_format, U32 flags) {
    const I32 floor = ZN_savestack_ix;
    CV* outside = ZN_compcv;
    Zarn_save_I32(&ZN_subline);
    if (ZN_subname) Zarn_save_item(ZN_subname);
    Zarn_save_sptr(&ZN_compcv);
    ZN_compcv = Zarn_newSV_type(is_format ? SVt_PVFM : SVt_PVCV);
    CvFLAG_on(ZN_compcv, static_cast<U16>(flags));
    ZN_subline = static_cast<I32>(ZN_curcop->line);
    CvPADLIST(ZN_compcv) = Zarn_pad_new(NEWPAD_SAVE_OUTER | NEWPAD_SAVE_SUB_STATE);
    CvOUTSIDE(ZN_compcv) = SvREFCNT_inc(outside);
    CvOUTSIDE_SEQ(ZN_compcv) = ZN_cop_seqmax;
    return floor;
}

extern "C" int Zarn_yyparse(void) {
    parser_state* const parser = ZN_parser;
    Zarn_push_scope();
    Zarn_save_destructor_x(S_clear_yystack, parser);

    int terminal = 0;  // terminal of the lookahead
    for (;;) {
        parser->reduce_length = 0;
        if (parser->stack_top - parser->stack_base + 1 >= parser->frame_capacity - 1)
            S_grow_stack(parser);

        const int state = parser->stack_top->state;
        int rule = 0;
        int action = grammar_action_base[state];
        if (action != YYPACT_NINF) {
            if (parser->lookahead == PARSER_NO_LOOKAHEAD) parser->lookahead = Zarn_yylex();
            if (parser->lookahead <= 0) parser->lookahead = 0;
            terminal = S_terminal_of(parser->lookahead);
            action += terminal;
            if (action >= 0 && action <= YYLAST && grammar_check[action] == terminal) {
                const int entry = grammar_packed[action];
                if (entry == 0 || entry == YYTABLE_NINF) goto syntax_error;
                if (entry < 0) {
                    rule = -entry;
                } else {
                    if (entry == YYFINAL) goto accept;
                    if (parser->lookahead != 0) parser->lookahead = PARSER_NO_LOOKAHEAD;
                    S_push_frame(parser, static_cast<I16>(entry), parser->token_value);
                    if (parser->error_recovery) parser->error_recovery--;
                    continue;
                }
            }
        }
        if (!rule) {
            rule = grammar_default_action[state];
            if (!rule) goto syntax_error;
        }

        {   // Reduce by rule.
            const int len = grammar_rule_length[rule];
            parser->reduce_length = len;
            parse_value result{};
            if (len) result = parser->stack_top[1 - len].val;
            S_reduce(parser, rule, parser->stack_top, result);
            for (int i = 0; i < len; ++i) {
                SvREFCNT_dec(parser->stack_top->compcv);
                --parser->stack_top;
            }
            parser->reduce_length = 0;
            const I16 next = S_goto_state(grammar_rule_lhs[rule], parser->stack_top->state);
            S_push_frame(parser, next, result);
            // A die the action's constant lists met goes on now that the
            // parse stack holds what the action built.
            S_raise_deferred_die(parser);
            continue;
        }

    syntax_error:
        if (parser->error_recovery == 0) Zarn_yyerror("syntax error");
        if (parser->error_recovery == 3) {
            if (parser->lookahead == 0) {
                // Nothing shifted since the last error, and the input is over.
                SvREFCNT_dec(parser->stack_top->compcv);
                --parser->stack_top;
                while (parser->stack_top > parser->stack_base) {
                    S_discard_frame(parser->stack_top, true);
                    --parser->stack_top;
                }
                Zarn_pop_scope();
                return 1;
            }
            S_free_token_value(terminal, parser->token_value);
            parser->lookahead = PARSER_NO_LOOKAHEAD;
        }
        parser->error_recovery = 3;
        {
            int target;
            while (!(target = S_error_shift(parser->stack_top->state))) {
                if (parser->stack_top == parser->stack_base) {
                    Zarn_pop_scope();
                    return 1;
                }
                S_discard_frame(parser->stack_top, true);
                --parser->stack_top;
            }
            if (target == YYFINAL) goto accept;
            S_push_frame(parser, static_cast<I16>(target), parser->token_value);
        }
    }

accept:
    S_release_all_frames(parser);
    Zarn_pop_scope();
    return 0;
}
