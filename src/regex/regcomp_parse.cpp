// The upper levels of the pattern parser: groups and extended constructs,
// alternation, quantifiers and group names.
#include "compile/cop.h"
#include "value/hv.h"
#include "compile/op.h"
#include "vm/context.h"
#include "compile/pad.h"
#include "regex/regcomp_internal.h"
#include "regex/regtrace.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/unicode.h"
#include "base/util.h"
#include "interp/interp.h"
#include "base/stack_guard.h"

using namespace regop;

namespace {

bool at_end(const compile_state* st) { return st->parse >= st->text_end; }
// Past the end this yields '\0', which equals none of the delimiters the parsers test for, so a
// missing ")" or ">" fails the same comparison as a wrong one. The ahead argument lets
// parse_conditional inspect "?<=" without moving parse.
char peek(const compile_state* st, int ahead = 0) {
    return st->parse + ahead < st->text_end ? st->parse[ahead] : '\0';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads decimal digits at parse; the value saturates instead of overflowing.
I32 read_number(compile_state* st) {
    // The 64-bit accumulator leaves room for one multiplication past the limit. For "99999999999"
    // the tenth digit takes n to 9999999999, the eleventh is consumed but no longer added, and the
    // result is 0x7FFFFFFF. With no digit at parse the result is 0 and parse stays put.
    I64 n = 0;
    while (!at_end(st) && is_digit(*st->parse)) {
        if (n < 0x7FFFFFFF) n = n * 10 + (*st->parse - '0');
        st->parse++;
    }
    return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<I32>(n);
}

// "Sequence (%.*s...) not recognized" quoting from `from` up to parse.
[[noreturn]] void fail_not_recognized(compile_state* st, const char* from) {
    regcomp_fail_fmt(st, "Sequence (%.*s...) not recognized", static_cast<int>(st->parse - from), from);
}

// First group number listed for a name value, 0 for none.
I32 first_group_of(SV* list) {
    // The integer slot of a name value holds the number of entries and its string buffer holds
    // that many packed I32 group numbers. They are copied out with memcpy because a string buffer
    // promises no I32 alignment.
    if (!list || SvIVX(list) < 1) return 0;
    I32 n;
    std::memcpy(&n, SvPVX(list), sizeof n);
    return n;
}

// Called in the sizing pass, so the table is complete before the emitting pass looks names up;
// that is what lets a pattern refer to a group named further to the right. A name can own several
// groups: (?<a>x)(?<a>y) ends with count 2 and the numbers 1, 2.
void register_group_name(compile_state* st, SV* name, I32 group) {
    if (!name) Zarn_croak("panic: reg_scan_name returned NULL");
    if (!st->paren_names) {
        // The table is mortal and is not owned by the finished pattern. Nodes that need a name
        // list at match time therefore take their own reference on the entry.
        st->paren_names = reinterpret_cast<HV*>(Zarn_sv_2mortal(Zarn_newSV_type(SVt_PVHV)));
    }
    // A negative key length marks the key as UTF-8. S_reg_scan_name builds its lookup key by the
    // same convention, and the two must agree or a name would not be found.
    const I32 klen = SvUTF8(name) ? -static_cast<I32>(SvCUR(name)) : static_cast<I32>(SvCUR(name));
    SV** const slot = hv_fetch(st->paren_names, SvPVX(name), klen, true);
    if (!slot) Zarn_croak("panic: paren_name hash element allocation failed");
    SV* const entry = *slot;
    if (SvPOK(entry)) {
        const I32 count = static_cast<I32>(SvIVX(entry));
        for (I32 i = 0; i < count; i++) {
            I32 n;
            std::memcpy(&n, SvPVX(entry) + i * sizeof(I32), sizeof n);
            // The same number turns up twice when a branch reset reuses it, as in
            // (?|(?<a>x)|(?<a>y)), where both groups are number 1. The list then keeps a single
            // entry.
            if (n == group) return;
        }
        Zarn_sv_catpvn(entry, reinterpret_cast<const char*>(&group), sizeof group);
        SvIVX(entry) = count + 1;
    } else {
        // A fresh entry is upgraded to a type with room for both a string and an integer before
        // either is stored, since the entry uses both at once.
        if (SvTYPE(entry) < SVt_PVIV) Zarn_sv_upgrade(entry, SVt_PVIV);
        Zarn_sv_setpvn(entry, reinterpret_cast<const char*>(&group), sizeof group);
        SvIVX(entry) = 1;
        SvIOK_on(entry);
    }
}

void set_group_open(compile_state* st, I32 group, prog_node* node) {
    // Groups count from 1 and the table from 0, hence group - 1. The first OPEN recorded for a
    // number is kept, so when a branch reset reuses a number, recursion refers to the leftmost
    // group carrying it.
    if (sizing_pass(st) || !(st->seen & SEEN_RECURSE) || !st->group_opens) return;
    if (!st->group_opens[group - 1]) st->group_opens[group - 1] = node;
}

// ---------------------------------------------------------------- verbs

struct verb_def {
    const char* name;
    U8 op;
    char arg;  // 'o' optional, 'n' none allowed, 'm' mandatory, 'a' accept
};
// Names are compared by exact length as well as by bytes, so "F" cannot match the start of "FAIL".
// The empty name makes (*:NAME) another spelling of (*MARK:NAME).
constexpr verb_def VERBS[] = {
    {"ACCEPT", ACCEPT, 'a'}, {"COMMIT", COMMIT, 'o'}, {"FAIL", OPFAIL, 'n'},
    {"F", OPFAIL, 'n'},      {"MARK", MARKPOINT, 'm'}, {"", MARKPOINT, 'm'},
    {"PRUNE", PRUNE, 'o'},   {"SKIP", SKIP, 'o'},      {"THEN", CUTGROUP, 'o'},
};

// The storing places of this file in the offsets bookkeeping trace.
constexpr int SPAN_PLACE = 1000;

// Gives node the source span of a construct that ends at the first ")"
// after its "(": a verb, a recursion, a named back-reference, (?R), (?!).
prog_node* with_span_to_close(compile_state* st, prog_node* node, const char* open, int place) {
    // The node is handed back unchanged in every case, so callers can wrap a return expression in
    // this. Nothing is recorded in the sizing pass or for a null node.
    if constexpr (RE_TRACED) {
        if (node && !sizing_pass(st) && open >= st->text_start && open < st->text_end) {
            const void* const close = std::memchr(open, ')', static_cast<size_t>(st->text_end - open));
            if (close) regtrace_set_span(st, node, open, static_cast<const char*>(close) + 1, place);
        }
    }
    return node;
}

// Parses "*VERB)" or "*VERB:ARG)" and consumes the ")" itself, so S_reg returns the result
// directly without its own group-end handling. For (*MARK:foo) verb_len is 4 and arg_len is 3.
prog_node* parse_verb(compile_state* st, U32* flagp) {
    char* const start_verb = ++st->parse;  // after "*"
    while (!at_end(st) && *st->parse != ':' && *st->parse != ')') st->parse++;
    const int verb_len = static_cast<int>(st->parse - start_verb);
    char* start_arg = nullptr;
    int arg_len = 0;
    if (!at_end(st) && *st->parse == ':') {
        start_arg = ++st->parse;
        while (!at_end(st) && *st->parse != ')') st->parse++;
        arg_len = static_cast<int>(st->parse - start_arg);
        if (at_end(st)) regcomp_fail_at(st, "Unterminated verb pattern argument");
        // An empty argument counts as no argument: (*PRUNE:) behaves like (*PRUNE), while (*MARK:)
        // is rejected below because its argument is mandatory.
        if (arg_len == 0) start_arg = nullptr;
    } else if (at_end(st)) {
        regcomp_fail_at(st, "Unterminated verb pattern");
    }
    const verb_def* verb = nullptr;
    for (const verb_def& v : VERBS) {
        if (static_cast<int>(std::strlen(v.name)) == verb_len &&
            std::memcmp(v.name, start_verb, static_cast<size_t>(verb_len)) == 0) {
            verb = &v;
            break;
        }
    }
    if (!verb) {
        st->parse++;  // marker after the ")"
        regcomp_fail_fmt(st, "Unknown verb pattern '%.*s'", verb_len, start_verb);
    }
    if (verb->arg == 'n' && start_arg)
        regcomp_fail_fmt(st, "Verb pattern '%.*s' may not have an argument", verb_len, start_verb);
    if (verb->arg == 'm' && !start_arg)
        regcomp_fail_fmt(st, "Verb pattern '%.*s' has a mandatory argument", verb_len, start_verb);
    prog_node* ret;
    if (verb->op == OPFAIL) {
        ret = S_reg_node(st, OPFAIL);
    } else if (verb->arg == 'a' && st->outer_group) {
        if (start_arg)
            regcomp_fail_fmt(st, "Verb pattern '%.*s' may not have an argument", verb_len, start_verb);
        ret = S_reganode(st, ACCEPT, static_cast<U32>(st->outer_group));
    } else {
        ret = S_reganode(st, verb->op, 0);
        if (!sizing_pass(st)) {
            // flags tells how to read the operand: 0 means the argument is a data slot holding the
            // name, 1 means no name was given. The slot takes over the reference of the newly
            // created string.
            if (start_arg) {
                const U32 slot = S_add_data(st, 1, "S");
                SV* const name = Zarn_newSVpvn(start_arg, static_cast<STRLEN>(arg_len));
                if (st->utf8) SvUTF8_on(name);
                st->rx_private->data->data[slot] = name;
                node_set_arg(ret, slot);
                ret->flags = 0;
            } else {
                ret->flags = 1;
            }
        }
        st->seen |= SEEN_VERBARG;
    }
    if (verb->arg == 'a') st->seen |= SEEN_VERBARG;
    if (verb->op == CUTGROUP) st->seen |= SEEN_CUTGROUP;
    S_nextchar(st);  // over the ")"
    *flagp = 0;
    return ret;
}

// ---------------------------------------------------------------- inline modifiers

constexpr U32 WASTED_O = 0x1, WASTED_G = 0x2, WASTED_C = 0x4;

// Reads the modifier letters at parse (after "(?").  Returns the byte that
// ended them: ')' or ':' (consumed) or 0 at the end of the pattern.
char parse_modifiers(compile_state* st, const char* seqstart, U32* on, U32* off) {
    // cur points at the set being filled: on until a "-" is read, off afterwards. The caller
    // applies both together, so nothing in st->flags changes while letters are still being read.
    U32* cur = on;
    U32 wasted = 0;
    bool negated = false;
    for (;;) {
        if (at_end(st)) return 0;
        const char c = *st->parse++;
        switch (c) {
        case 'i': *cur |= RXf_FOLD; break;
        case 'm': *cur |= RXf_MULTILINE; break;
        case 's': *cur |= RXf_SINGLELINE; break;
        case 'x': *cur |= RXf_EXTENDED; break;
        case 'p':
            // This flag can be switched on but not off. A negated p changes nothing and draws its
            // warning in the sizing pass only, so it is not repeated when the pattern is parsed
            // again for emission.
            if (negated) {
                if (sizing_pass(st))
                    regcomp_warn_at(st, packWARN(WARN_REGEXP), "Useless use of (?-p)");
            } else {
                *on |= RXf_KEEPCOPY;
            }
            break;
        case 'o':
        case 'g': {
            // The wasted bits limit each useless letter to one warning on either side of the "-".
            // Warning only in the sizing pass keeps the second parse silent.
            const U32 mark = c == 'o' ? WASTED_O : WASTED_G;
            if (sizing_pass(st) && !(wasted & mark) && Zarn_ckwarn(packWARN(WARN_REGEXP))) {
                regcomp_warn_at(st, packWARN(WARN_REGEXP), "Useless (%s%c) - %suse /%c modifier",
                                negated ? "?-" : "?", c, negated ? "don't " : "", c);
            }
            wasted |= mark;
            break;
        }
        case 'c':
            if (sizing_pass(st) && !(wasted & WASTED_C) && Zarn_ckwarn(packWARN(WARN_REGEXP))) {
                regcomp_warn_at(st, packWARN(WARN_REGEXP), "Useless (%sc) - %suse /gc modifier",
                                negated ? "?-" : "?", negated ? "don't " : "");
            }
            // c marks g as reported too, since its message already names /gc. So (?cg) warns once,
            // while (?gc) warns for g and then for c.
            wasted |= WASTED_C | WASTED_G;
            break;
        case '-':
            if (negated) fail_not_recognized(st, seqstart);
            negated = true;
            cur = off;
            wasted = 0;
            break;
        case ')':
        case ':':
            return c;
        default:
            // parse is already past the offending letter, so the quoted text includes it: (?iz)
            // reports "Sequence (?iz...) not recognized".
            fail_not_recognized(st, seqstart);
        }
    }
}

// ---------------------------------------------------------------- code blocks

prog_node* parse_code_block(compile_state* st, bool pattern_result, U32* flagp, char* seqstart) {
    // parse is at the "{"
    char* const code_start = st->parse;
    // Finds the end of the block by counting braces; for "{ a{b} }" depth runs 1, 2, 1, 0. A
    // backslash hides the byte after it. Braces inside the code's own strings or comments are
    // counted like any others, so they have to balance as well.
    int depth = 0;
    char* p = st->parse;
    while (p < st->text_end) {
        const char c = *p;
        if (c == '\\' && p + 1 < st->text_end) {
            p += 2;
            continue;
        }
        if (c == '{') depth++;
        if (c == '}' && --depth == 0) break;
        p++;
    }
    // The balancing "}" must be followed directly by ")". On failure parse goes back to the
    // opening brace so that the error marker points at the block rather than at the end of the
    // pattern.
    if (p >= st->text_end || p + 1 >= st->text_end || p[1] != ')') {
        st->parse = code_start;
        regcomp_fail_at(st, "Sequence (?{...}) not terminated or not {}-balanced");
    }
    st->zero_width_count++;
    st->seen |= SEEN_EVAL;
    // What the returned pattern will match is unknown until it runs. DEFERRED carries that upward
    // and keeps S_regpiece from warning that a quantified block matches the null string.
    if (pattern_result) *flagp |= DEFERRED;
    U32 slot = 0;
    if (sizing_pass(st)) {
        st->code_block_count++;
        // Blocks beyond ZN_reginterp_cnt are refused when the pattern is compiled at run time, and
        // also when tainting is on and the current data is tainted. The check belongs to the
        // sizing pass, so a refused pattern has none of its code compiled.
        if (st->code_block_count > ZN_reginterp_cnt) {
            if (ZN_curcop != &ZN_compiling)
                regcomp_fail(st, "Eval-group not allowed at runtime, use re 'eval'");
            if (ZN_tainting && ZN_tainted) regcomp_fail(st, "Eval-group in insecure regular expression");
        }
        if (ZN_curcop == &ZN_compiling) ZN_cv_has_eval = true;
    } else {
        // The code string leaves out both braces: for "{x}" p - code_start is 2 and the length is
        // 1. It is compiled only in the emitting pass, so each block is compiled once, and the
        // temporary string is freed below.
        SV* const code = Zarn_newSVpvn(code_start + 1, static_cast<STRLEN>(p - code_start - 1));
        Zarn_push_scope();
        Zarn_save_re_context();
        OP* root = nullptr;
        AV* pad = nullptr;
        OP* const start = Zarn_sv_compile_2op(code, &root, "re", &pad);
        Zarn_pop_scope();
        if (root) {
            root->op_private |= OPpREFCOUNTED;  // the pattern owns one count
            root->targ = 1;
        }
        // Three neighbouring slots hold the start op, the op tree root and the pad. The EVAL
        // operand is the index of the first, so their order must stay fixed.
        slot = S_add_data(st, 3, "nop");
        st->rx_private->data->data[slot] = start;
        st->rx_private->data->data[slot + 1] = root;
        st->rx_private->data->data[slot + 2] = pad;
        Zarn_sv_free(code);
    }
    st->parse = p + 1;  // at the ")"
    prog_node* ret;
    // From the "(" in front of seqstart's "?" to the ")".
    const char* const construct = seqstart - 1;
    if (pattern_result) {
        ret = S_reg_node(st, LOGICAL);
        if (!sizing_pass(st)) ret->flags = 2;
        prog_node* const ev = S_reganode(st, EVAL, slot);
        S_regtail(st, ret, ev, 0);
        regtrace_set_span(st, ev, construct, st->parse + 1, SPAN_PLACE + __LINE__);
    } else {
        ret = S_reganode(st, EVAL, slot);
    }
    regtrace_set_span(st, ret, construct, st->parse + 1, SPAN_PLACE + __LINE__);
    S_nextchar(st);
    return ret;
}

// ---------------------------------------------------------------- recursion

prog_node* emit_gosub(compile_state* st, I32 num, U32* flagp) {
    // The total number of groups is known only after the sizing pass, so the upper bound is
    // checked while emitting. This allows (?2) to stand in front of the group it calls.
    if (!sizing_pass(st) && num > static_cast<I32>(st->rx->nparens))
        regcomp_fail_at(st, "Reference to nonexistent group");
    prog_node* const ret = S_reganode(st, GOSUB, static_cast<U32>(num));
    // GOSUB carries a second argument that S_reganode does not allocate. Both passes add one unit
    // for it by hand and must stay in step, or later nodes would land outside the measured space.
    // The second argument numbers the recursions in order of emission.
    if (sizing_pass(st)) {
        st->size += 1;
    } else {
        if (st->emit >= st->prog_limit) Zarn_croak("panic: reg_node overrun trying to emit %d", GOSUB);
        node_set_arg2(ret, st->recursion_count++);
        st->emit += 1;
    }
    st->seen |= SEEN_RECURSE;
    *flagp |= DEFERRED;
    S_nextchar(st);  // over the ")"
    return ret;
}

prog_node* parse_numbered_recursion(compile_state* st, char how, U32* flagp) {
    // parse at the first digit
    I32 num = read_number(st);
    // Relative numbers count from the next group to be opened. With two groups already opened
    // next_group is 3, so (?-1) gives 3 - 1 = 2, the latest group, and (?+1) gives 1 + 3 - 1 = 3,
    // the next one.
    if (how == '-') num = st->next_group - num;
    else if (how == '+') num = num + st->next_group - 1;
    if (peek(st) != ')') regcomp_fail_at(st, "Expecting close bracket");
    if (how == '-' && num < 1) {
        st->parse++;
        regcomp_fail_at(st, "Reference to nonexistent group");
    }
    return emit_gosub(st, num, flagp);
}

prog_node* parse_named_recursion(compile_state* st, U32* flagp) {
    // While sizing, the name is only stepped over, because its group may not have been seen yet.
    // While emitting it is looked up, and the first group registered under the name is the one
    // called.
    SV* const list = S_reg_scan_name(st, sizing_pass(st) ? 0 : 2);
    const I32 num = sizing_pass(st) ? 0 : first_group_of(list);
    return emit_gosub(st, num, flagp);  // the byte after the name closes it
}

// ---------------------------------------------------------------- conditionals

prog_node* parse_conditional(compile_state* st, U32* flagp, U32 depth) {
    // parse is after "(?("
    char* const cond_start = st->parse;
    // Builds condition, IFTHEN, yes-branch, LONGJMP, then optionally a second IFTHEN with the
    // no-branch, and a closing TAIL. The function also consumes the conditional's final ")", so
    // S_reg returns its result as it is.
    prog_node* ret = nullptr;
    bool logical = false;
    bool is_define = false;
    const char c = peek(st);
    if (c == '<' || c == '\'') {
        const char term = c == '<' ? '>' : '\'';
        st->parse++;
        char* const name_start = st->parse;
        SV* const list = S_reg_scan_name(st, sizing_pass(st) ? 0 : 2);
        if (st->parse == name_start || peek(st) != term)
            regcomp_fail_fmt(st, "Sequence (?(%c... not terminated", c);
        st->parse++;
        U32 slot = 0;
        if (!sizing_pass(st)) {
            slot = S_add_data(st, 1, "S");
            // The entry still belongs to the mortal name table, so the pattern's data slot needs a
            // reference of its own to keep the list alive after compilation.
            st->rx_private->data->data[slot] = SvREFCNT_inc(list);
        }
        ret = S_reganode(st, NGROUPP, slot);
    } else if (c == '?') {
        const char d = peek(st, 1);
        // Only look-ahead, look-behind and code blocks may serve as an extended condition. Other
        // constructs, such as (?:...), are refused here before S_reg could accept them.
        const bool ok = d == '=' || d == '!' || d == '{' ||
                        (d == '<' && (peek(st, 2) == '=' || peek(st, 2) == '!'));
        if (!ok) {
            st->parse += 2;
            regcomp_fail_at(st, "Sequence (? incomplete");
        }
        ret = S_reg_node(st, LOGICAL);
        if (!sizing_pass(st)) ret->flags = 1;
        U32 f = 0;
        // parse is at the "?" just after the inner "(", which is where S_reg expects a group to
        // begin. S_reg consumes the matching ")" too, so logical skips the closing check that the
        // other conditions go through.
        prog_node* const sub = S_reg(st, 1, &f, depth + 1);
        S_regtail(st, ret, sub, depth);
        logical = true;
    } else if (st->text_end - st->parse >= 6 && std::memcmp(st->parse, "DEFINE", 6) == 0) {
        st->parse += 6;
        ret = S_reganode(st, DEFINEP, 0);
        is_define = true;
    } else if (c == 'R') {
        st->parse++;
        // 0 stays for a bare R, which names no particular group. R1 stores 1, and R&name stores
        // the first group registered under that name.
        I32 num = 0;
        if (peek(st) == '&') {
            st->parse++;
            SV* const list = S_reg_scan_name(st, sizing_pass(st) ? 0 : 2);
            num = sizing_pass(st) ? 0 : first_group_of(list);
        } else if (is_digit(peek(st))) {
            num = read_number(st);
        }
        ret = S_reganode(st, INSUBP, static_cast<U32>(num));
    } else if (c >= '1' && c <= '9') {
        const I32 num = read_number(st);
        ret = S_reganode(st, GROUPP, static_cast<U32>(num));
    } else {
        regcomp_fail_fmt(st, "Unknown switch condition (?(%.2s", st->parse);
    }
    if (!logical) {
        if (peek(st) != ')') regcomp_fail_at(st, "Switch condition not recognized");
        // The condition from its "(" to its ")".
        regtrace_set_span(st, ret, cond_start - 1, st->parse + 1, SPAN_PLACE + __LINE__);
        S_nextchar(st);
    }
    // yes-branch
    prog_node* const ifthen = S_reganode(st, IFTHEN, 0);
    S_regtail(st, ret, ifthen, depth);
    U32 f = 0;
    // first is 1, so S_regbranch emits no BRANCH: the IFTHEN just before already heads the
    // alternative.
    prog_node* const yes = S_regbranch(st, &f, 1, depth + 1);
    if (!yes) return nullptr;
    U32 consumes = f & CONSUMES;
    prog_node* const lj = S_reganode(st, LONGJMP, 0);
    S_regtail(st, yes, lj, depth);
    if (sizing_pass(st)) st->size += 1;  // spare unit of every conditional
    // The terminator is saved before S_nextchar moves past it, because the checks below need to
    // know whether "|", ")" or the end of the pattern stopped the branch.
    char nextc = at_end(st) ? '\0' : *st->parse;
    if (nextc) S_nextchar(st);
    prog_node* no_ifthen = nullptr;
    if (nextc == '|') {
        if (is_define) regcomp_fail_at(st, "(?(DEFINE)....) does not allow branches");
        no_ifthen = S_reganode(st, IFTHEN, 0);
        // The chain from ret ends at the first IFTHEN, so this links that IFTHEN to the second
        // one. That link is the route taken when the condition is false.
        S_regtail(st, ret, no_ifthen, depth);
        U32 f2 = 0;
        if (!S_regbranch(st, &f2, 1, depth + 1)) return nullptr;
        consumes |= f2 & CONSUMES;
        nextc = at_end(st) ? '\0' : *st->parse;
        if (nextc) S_nextchar(st);
    }
    // After two branches the terminator must be ")". In (?(1)a|b|c) it is the second "|", which is
    // reported here; a pattern that ends early arrives with '\0' and gets the same message.
    if (nextc != ')') regcomp_fail_at(st, "Switch (?(condition)... contains too many branches");
    prog_node* const tail = S_reg_node(st, TAIL);
    if (no_ifthen) {
        S_regtail(st, yes, tail, depth);
        S_regtail(st, no_ifthen, tail, depth);
        // IFTHEN occupies two units, so no_ifthen + 2 is the first node of the no-branch. Its body
        // needs a link to TAIL separate from the one of the IFTHEN in front of it.
        if (!sizing_pass(st)) S_regtail(st, no_ifthen + 2, tail, depth);
    } else {
        S_regtail(st, yes, tail, depth);
        // Without a no-branch, the first IFTHEN leads straight to TAIL, so a false condition
        // matches nothing and goes on.
        S_regtail(st, ret, tail, depth);
    }
    *flagp = consumes;
    return ret;
}

}  // namespace

// ---------------------------------------------------------------- names

SV* S_reg_scan_name(compile_state* st, U32 mode) {
    // Mode 0 only moves parse over the name, mode 1 returns the name as a new string, and mode 2
    // returns its entry in the name table. The first two return null for an empty name, which
    // callers can also detect by parse not having moved.
    if (mode > 2) Zarn_croak("panic: bad flag in reg_scan_name");
    char* const name_start = st->parse;
    const bool bytes_only = IN_BYTES();
    auto ascii_word = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    if (!at_end(st)) {
        const U8 c0 = static_cast<U8>(*st->parse);
        // A name cannot begin with a digit, though digits may follow. This keeps names distinct
        // from group numbers in constructs such as (?(R1)...).
        if ((c0 >= 'a' && c0 <= 'z') || (c0 >= 'A' && c0 <= 'Z') || c0 == '_') {
            st->parse++;
            if (st->utf8 && !bytes_only) {
                while (!at_end(st)) {
                    const U8 c = static_cast<U8>(*st->parse);
                    if (c < 0x80) {
                        if (!ascii_word(static_cast<char>(c))) break;
                        st->parse++;
                    } else if (Zarn_is_utf8_alnum(reinterpret_cast<const U8*>(st->parse))) {
                        st->parse += ZN_utf8skip[c];
                    } else {
                        break;
                    }
                }
            } else {
                while (!at_end(st) && ascii_word(*st->parse)) st->parse++;
            }
        } else if (st->utf8 && c0 >= 0xC0 && !bytes_only &&
                   Zarn_is_utf8_idcont(reinterpret_cast<const U8*>(st->parse)) &&
                   !Zarn_is_utf8_digit(reinterpret_cast<const U8*>(st->parse))) {
            st->parse += ZN_utf8skip[c0];
            while (!at_end(st)) {
                const U8 c = static_cast<U8>(*st->parse);
                if (c < 0x80) {
                    if (!ascii_word(static_cast<char>(c))) break;
                    st->parse++;
                } else if (Zarn_is_utf8_alnum(reinterpret_cast<const U8*>(st->parse))) {
                    st->parse += ZN_utf8skip[c];
                } else {
                    break;
                }
            }
        }
    }
    // A UTF-8 character cut off at the end of the pattern still advances parse by its full nominal
    // length, so the position is pulled back before the name's length is computed.
    if (st->parse > st->text_end) st->parse = st->text_end;
    const STRLEN len = static_cast<STRLEN>(st->parse - name_start);
    if (mode == 0) return nullptr;
    if (mode == 1) {
        if (!len) return nullptr;
        return Zarn_newSVpvn_flags(name_start, len, 0x80000 | (st->utf8 ? 0x20000000u : 0u));
    }
    if (!len) Zarn_croak("panic: no svname in reg_scan_name");
    SV** const slot = st->paren_names
                          ? hv_fetch(st->paren_names, name_start,
                                     st->utf8 ? -static_cast<I32>(len) : static_cast<I32>(len), false)
                          : nullptr;
    // Lookup does not create entries, so an unknown name has no slot. Callers use this mode only
    // while emitting, when every group has been registered, so a miss here is final.
    if (!slot || !*slot) regcomp_fail_at(st, "Reference to nonexistent named group");
    return *slot;
}

// ---------------------------------------------------------------- groups

prog_node* S_reg(compile_state* st, I32 paren, U32* flagp, U32 depth) {
    // Every group nests the parse one level deeper on the machine stack.
    if (c_stack_low()) regcomp_fail(st, "Groups nested too deeply");
    if (regtrace_flags() & TRACE_PARSE) regtrace_parse_step(st, "reg ", depth);
    *flagp = 0;
    // Saved so that modifiers set inside a group end with it. The paths for (?i) and (?#...)
    // return before the restore, which is why (?i) stays in force until the enclosing group
    // closes.
    const U32 oregflags = st->flags;
    char* const open_pos = st->parse;  // just after "(" for a group
    prog_node* ret = nullptr;
    I32 parno = 0;
    char kind = paren ? '1' : 0;      // '1' capture, ':' plain, '=', '!', '<' (with lb), '>', '|'
    bool lookbehind = false;
    I32 reset_start = 0, reset_max = 0;

    if (paren) {
        if (peek(st) == '*') return with_span_to_close(st, parse_verb(st, flagp), open_pos - 1, SPAN_PLACE + __LINE__);
        if (peek(st) == '?') {
            char* const seqstart = st->parse;  // at "?"
            st->parse++;
            if (at_end(st)) regcomp_fail_at(st, "Sequence (? incomplete");
            const char c = *st->parse++;
            switch (c) {
            case '#': {
                while (!at_end(st) && *st->parse != ')') st->parse++;
                if (at_end(st)) regcomp_fail(st, "Sequence (?#... not terminated");
                S_nextchar(st);
                *flagp = RETRY;
                // A null node with RETRY means that text was consumed but nothing was produced.
                // S_regpiece passes the flag up and S_regbranch goes on with the next piece; null
                // without RETRY abandons the branch.
                return nullptr;
            }
            case '$':
            case '@':
                regcomp_fail_fmt(st, "Sequence (?%c...) not implemented", c);
            case '!':
                st->zero_width_count++;
                // An empty body matches everywhere, so its negation fails everywhere, and a single
                // OPFAIL replaces the whole look-ahead.
                if (peek(st) == ')') {
                    ret = S_reg_node(st, OPFAIL);
                    S_nextchar(st);
                    return with_span_to_close(st, ret, open_pos - 1, SPAN_PLACE + __LINE__);
                }
                kind = '!';
                break;
            case '=':
                st->zero_width_count++;
                kind = '=';
                break;
            case '<':
                // "(?<" opens either a look-behind or a named group. Only "=" or "!" selects the
                // look-behind; anything else falls through and is read as a name.
                if (peek(st) == '=' || peek(st) == '!') {
                    kind = *st->parse++ == '=' ? '=' : '!';
                    lookbehind = true;
                    st->seen |= SEEN_LOOKBEHIND;
                    st->zero_width_count++;
                    break;
                }
                [[fallthrough]];
            case '\'': {
            named_group:
                const char open_c = c == 'P' ? '<' : c;
                const char term = open_c == '<' ? '>' : '\'';
                char* const name_start = st->parse;
                SV* const name = S_reg_scan_name(st, sizing_pass(st) ? 1 : 0);
                if (st->parse == name_start) {
                    if (!at_end(st)) st->parse++;
                    fail_not_recognized(st, seqstart);
                }
                if (peek(st) != term) regcomp_fail_fmt(st, "Sequence (?%c... not terminated", open_c);
                // next_group is the number this group receives at the capture label below, so
                // registration has to come before the increment there.
                if (sizing_pass(st)) register_group_name(st, name, st->next_group);
                st->parse++;
                kind = '1';
                goto capture;
            }
            case ':':
                kind = ':';
                break;
            case '>':
                kind = '>';
                break;
            case '|':
                kind = '|';
                // Each alternative of a branch reset starts numbering again from reset_start, and
                // reset_max keeps the highest next_group reached. For (?|(a)(b)|(c)) at the start
                // of a pattern the first alternative ends at 3 and the second at 2, so numbering
                // resumes at 3.
                reset_start = reset_max = st->next_group;
                break;
            case '{':
                st->parse--;
                return parse_code_block(st, false, flagp, seqstart);
            case '?':
                if (peek(st) == '{') return parse_code_block(st, true, flagp, seqstart);
                if (!at_end(st)) st->parse++;
                fail_not_recognized(st, seqstart);
            case '(':
                return parse_conditional(st, flagp, depth);
            case 'R':
            case '0':
                if (peek(st) != ')') regcomp_fail(st, "Sequence (?R) not terminated");
                ret = S_reg_node(st, GOSTART);
                *flagp |= DEFERRED;
                S_nextchar(st);
                return with_span_to_close(st, ret, open_pos - 1, SPAN_PLACE + __LINE__);
            case '1': case '2': case '3': case '4': case '5':
            case '6': case '7': case '8': case '9':
                st->parse--;
                return with_span_to_close(st, parse_numbered_recursion(st, 0, flagp), open_pos - 1,
                                          SPAN_PLACE + __LINE__);
            case '+':
                if (!(peek(st) >= '1' && peek(st) <= '9')) {
                    st->parse++;
                    regcomp_fail_at(st, "Illegal pattern");
                }
                return with_span_to_close(st, parse_numbered_recursion(st, '+', flagp), open_pos - 1,
                                          SPAN_PLACE + __LINE__);
            case '-':
                // A digit after "-" means relative recursion, as in (?-1). Otherwise this is a
                // list of modifiers to switch off, and parse steps back so that parse_modifiers
                // sees the "-" itself.
                if (peek(st) >= '1' && peek(st) <= '9')
                    return with_span_to_close(st, parse_numbered_recursion(st, '-', flagp), open_pos - 1,
                                              SPAN_PLACE + __LINE__);
                st->parse--;
                goto modifiers;
            case '&':
                return with_span_to_close(st, parse_named_recursion(st, flagp), open_pos - 1, SPAN_PLACE + __LINE__);
            case 'P': {
                const char p2 = peek(st);
                if (p2 == '<') {
                    st->parse++;
                    goto named_group;
                }
                if (p2 == '>') {
                    st->parse++;
                    return with_span_to_close(st, parse_named_recursion(st, flagp), open_pos - 1,
                                              SPAN_PLACE + __LINE__);
                }
                if (p2 == '=') {
                    st->parse++;
                    char* const name_start = st->parse;
                    SV* const list = S_reg_scan_name(st, sizing_pass(st) ? 0 : 2);
                    if (st->parse == name_start || peek(st) != ')')
                        regcomp_fail_fmt(st, "Sequence %.3s... not terminated", seqstart);
                    U32 slot = 0;
                    if (!sizing_pass(st)) {
                        slot = S_add_data(st, 1, "S");
                        st->rx_private->data->data[slot] = SvREFCNT_inc(list);
                    }
                    // The opcode is fixed by the modifiers in force at this spot: exact comparison
                    // without folding, otherwise folding with or without locale rules.
                    const U8 op = !(st->flags & RXf_FOLD) ? NREF
                                  : (st->flags & RXf_LOCALE) ? NREFFL : NREFF;
                    ret = S_reganode(st, op, slot);
                    st->backref_seen = 1;
                    *flagp |= CONSUMES;
                    S_nextchar(st);
                    return with_span_to_close(st, ret, open_pos - 1, SPAN_PLACE + __LINE__);
                }
                if (!at_end(st)) st->parse++;
                fail_not_recognized(st, seqstart);
            }
            default: {
                st->parse--;
            modifiers:
                U32 on = 0, off = 0;
                const char end = parse_modifiers(st, seqstart, &on, &off);
                // Letters after "-" win, so (?i-i) leaves folding off. The new flags are in place
                // before S_nextchar runs and before the body is parsed.
                st->flags = (st->flags | on) & ~off;
                if (end == ')') {
                    st->parse--;
                    S_nextchar(st);
                    *flagp = RETRY;
                    return nullptr;
                }
                kind = ':';
                if (end == 0) break;  // fails below with "Unmatched ("
                break;
            }
            }
        } else {
        capture:
            // Numbers are given out at the opening parenthesis, so an outer group has a lower
            // number than the groups inside it.
            parno = st->next_group++;
            ret = S_reganode(st, OPEN, static_cast<U32>(parno));
            regtrace_set_span(st, ret, open_pos - 1, open_pos, SPAN_PLACE + __LINE__);
            if (!sizing_pass(st)) {
                // Only the outermost open capture group is remembered; nested groups leave it
                // alone, and it is cleared when the CLOSE with the same number is emitted.
                // parse_verb uses it as the operand of ACCEPT.
                if (!st->outer_group) st->outer_group = parno;
                set_group_open(st, parno, ret);
            }
            kind = '1';
        }
    }

    // The alternatives.
    {
        U32 flags = 0;
        // Whether there are alternatives is not known yet, so the first one is parsed without a
        // BRANCH. If a "|" follows, the BRANCH is inserted in front of it afterwards.
        prog_node* br = S_regbranch(st, &flags, 1, depth + 1);
        if (!br) return nullptr;
        prog_node* lastbr = nullptr;
        const bool has_alts = !at_end(st) && *st->parse == '|';
        if (has_alts) {
            if (!sizing_pass(st) && st->long_jump_units) S_reginsert(st, BRANCHJ, br, depth + 1);
            else S_reginsert(st, BRANCH, br, depth + 1);
            // The first alternative's BRANCH stands at the group's start.
            const char* const group_start = paren ? open_pos - 1 : open_pos;
            regtrace_set_span(st, br, group_start, group_start + 1, SPAN_PLACE + __LINE__);
            // The sizing pass counts the extra space that long jumps would take. Here it is 1,
            // since BRANCHJ is one unit larger than BRANCH. A nonzero total in the emitting pass
            // selects the long forms throughout.
            if (sizing_pass(st)) st->long_jump_units += 1;
            if (!sizing_pass(st) && ret == br) {
                // nothing: an inserted node keeps the group's first address
            }
            lastbr = br;
        }
        if (!ret) ret = br;
        else if (!has_alts || ret != br) S_regtail(st, ret, br, depth);
        *flagp |= flags & (CONSUMES | STAR_START | DEFERRED);
        // A plain group with one simple node stays simple, so (?:a)* gets the same compact loop as
        // a*. A capture group does not, because OPEN and CLOSE must run on each repetition.
        if (!has_alts && kind == ':') *flagp |= flags & SIMPLE_NODE;
        prog_node* first_br = has_alts ? br : nullptr;
        while (!at_end(st) && *st->parse == '|') {
            if (!sizing_pass(st) && st->long_jump_units) {
                prog_node* const lj = S_reganode(st, LONGJMP, 0);
                // BRANCHJ is two units long, so lastbr + 2 is where the alternative's body starts.
                // The body is linked to the LONGJMP, which then carries the long offset out of the
                // group.
                S_regtail(st, lastbr + 2, lj, depth);
            }
            if (sizing_pass(st)) st->long_jump_units += 2;
            const char* const bar = S_nextchar(st);
            if (kind == '|') {
                if (st->next_group > reset_max) reset_max = st->next_group;
                st->next_group = reset_start;
            }
            U32 f2 = 0;
            br = S_regbranch(st, &f2, 0, depth + 1);
            if (!br) return nullptr;
            regtrace_set_span(st, br, bar, bar + 1, SPAN_PLACE + __LINE__);
            // BRANCH nodes are chained to each other, so a failed alternative leads to the next.
            // Their bodies are linked separately once the closing node exists.
            S_regtail(st, lastbr, br, depth);
            lastbr = br;
            *flagp |= f2 & (CONSUMES | STAR_START | DEFERRED);
        }
        if (kind == '|' && st->next_group > reset_max) reset_max = st->next_group;

        // The closing node.
        prog_node* ender = nullptr;
        // A plain group without alternatives needs no closing node, because its caller can link
        // the body's tail directly. All other kinds need one place where their paths meet or end.
        if (has_alts || kind != ':') {
            switch (kind) {
            case ':':
            case '|':
                ender = S_reg_node(st, TAIL);
                break;
            case '1':
                ender = S_reganode(st, CLOSE, static_cast<U32>(parno));
                if (!sizing_pass(st)) {
                    // As with the opening nodes, the first CLOSE recorded for a number is kept
                    // when a branch reset uses the number again.
                    if ((st->seen & SEEN_RECURSE) && st->group_closes && !st->group_closes[parno - 1])
                        st->group_closes[parno - 1] = ender;
                    if (st->outer_group == parno) st->outer_group = 0;
                }
                break;
            case '=':
            case '!':
            case '>':
                // An assertion matches no text; an independent group does.
                ender = S_reg_node(st, SUCCEED);
                // A look-around reports no consumed text even when its body has some, so a
                // quantified one such as (?=a)* is recognised as matching the null string.
                if (kind != '>') *flagp &= ~CONSUMES;
                break;
            case 0:
                if (st->opend) Zarn_croak("panic: opend already set");
                ender = S_reg_node(st, END);
                st->opend = ender;
                break;
            }
            if (paren && !at_end(st) && *st->parse == ')')
                regtrace_set_span(st, ender, st->parse, st->parse + 1, SPAN_PLACE + __LINE__);
            S_regtail(st, has_alts ? lastbr : ret, ender, depth + 1);
            if (has_alts && !sizing_pass(st)) {
                if (depth == 1) st->seen |= SEEN_TOP_BRANCHES;
                // Sends the body of each alternative to the closing node. The walk follows the
                // BRANCH chain and stops at the first node of another type, which is the closing
                // node itself. The body begins one unit after BRANCH and two after BRANCHJ.
                for (prog_node* b = first_br; b; b = next_node(b)) {
                    if (b->type != BRANCH && b->type != BRANCHJ) break;
                    S_regtail_study(st, b->type == BRANCH ? b + 1 : b + 2, ender, depth + 1);
                }
            }
        }

        // Look-around and independent groups get their opening node.
        if (kind == '=' || kind == '!' || kind == '>') {
            const U8 op = kind == '>' ? SUSPEND : kind == '!' ? UNLESSM : IFMATCH;
            // The opening node is inserted only after the body is complete. S_reginsert moves the
            // body up, so ret now addresses the new node and its flags can be set there.
            S_reginsert(st, op, ret, depth + 1);
            if (!sizing_pass(st)) ret->flags = lookbehind ? 1 : 0;
            prog_node* const tail = S_reg_node(st, TAIL);
            // The look-around stands for the whole group, its TAIL for the ")".
            if (!at_end(st) && *st->parse == ')') {
                regtrace_set_span(st, ret, open_pos - 1, st->parse + 1, SPAN_PLACE + __LINE__);
                regtrace_set_span(st, tail, st->parse, st->parse + 1, SPAN_PLACE + __LINE__);
            }
            // The body ends at SUCCEED, so the path that continues after the group has to be given
            // separately, from the opening node to TAIL.
            S_regtail_study(st, ret, tail, depth);
        }
    }

    // Group end.
    if (paren) {
        st->flags = oregflags;
        if (at_end(st) || *st->parse != ')') {
            // The error marker is moved back to the opening parenthesis, since the end of the
            // pattern says nothing about which group was left open.
            st->parse = open_pos;
            regcomp_fail_at(st, "Unmatched (");
        }
        S_nextchar(st);
    } else if (!at_end(st)) {
        if (*st->parse == ')') {
            st->parse++;
            regcomp_fail_at(st, "Unmatched )");
        }
        regcomp_fail(st, "Junk on end of regexp");
    }
    // Numbering resumes after the alternative with the most groups, so later groups cannot collide
    // with a number used in any of them.
    if (kind == '|') st->next_group = reset_max;
    return ret;
}

// ---------------------------------------------------------------- one alternative

prog_node* S_regbranch(compile_state* st, U32* flagp, I32 first, U32 depth) {
    if (regtrace_flags() & TRACE_PARSE) regtrace_parse_step(st, "brnc", depth);
    prog_node* ret = nullptr;
    *flagp = 0;
    // A later alternative brings its own BRANCH. Its pieces are not linked from that node; they
    // lie directly behind it, which is why S_reg finds them by offset.
    if (!first) {
        if (!sizing_pass(st) && st->long_jump_units) ret = S_reganode(st, BRANCHJ, 0);
        else ret = S_reg_node(st, BRANCH);
        if (sizing_pass(st)) st->long_jump_units += 1;
    }
    // Stepping back one byte and calling S_nextchar returns to the same place, but also passes
    // over ignorable text that stands before the first piece.
    st->parse--;
    S_nextchar(st);
    prog_node* chain = nullptr;
    prog_node* latest = nullptr;
    prog_node* previous_piece = nullptr;
    int pieces = 0;
    U32 last_flags = 0;
    while (!at_end(st) && *st->parse != '|' && *st->parse != ')') {
        U32 f = 0;
        latest = S_regpiece(st, &f, depth + 1);
        if (!latest) {
            if (f & RETRY) continue;
            return nullptr;
        }
        *flagp |= f & (CONSUMES | DEFERRED);
        // Only the first piece decides whether the branch starts with a star; later pieces add to
        // the naughtiness count instead.
        if (pieces == 0) *flagp |= f & STAR_START;
        else add_naughtiness(st, 1);
        // Linked from the piece before, whose tail ends the chain so far:
        // walking from the chain's start each time would be quadratic.  The
        // parse trace shows the whole chain, so a traced parse walks it.
        if (previous_piece) {
            const bool show_chain = RE_TRACED && (regtrace_flags() & TRACE_PARSE);
            S_regtail(st, show_chain ? chain : previous_piece, latest, depth);
        }
        if (!chain) chain = latest;
        previous_piece = latest;
        pieces++;
        last_flags = f;
    }
    if (pieces == 0) {
        // An empty alternative, as after the "|" in "a|", still yields a node, so callers always
        // have something to link.
        chain = S_reg_node(st, NOTHING);
    } else if (pieces == 1) {
        *flagp |= last_flags & SIMPLE_NODE;
    }
    return ret ? ret : chain;
}

// ---------------------------------------------------------------- quantifiers

prog_node* S_regpiece(compile_state* st, U32* flagp, U32 depth) {
    if (regtrace_flags() & TRACE_PARSE) regtrace_parse_step(st, "piec", depth);
    char* const origparse = st->parse;
    U32 flags = 0;
    prog_node* const ret = S_regatom(st, &flags, depth + 1);
    if (!ret) {
        *flagp = flags & RETRY;
        return nullptr;
    }
    if (at_end(st)) {
        *flagp = flags;
        return ret;
    }
    char op = *st->parse;
    // The quantifier's own text, for the offsets table.
    const char* const quant_start = st->parse;
    const char* quant_end = quant_start + 1;
    // Zarn_regcurly accepts only a well-formed quantifier, which is why the digits, the "," and
    // the "}" are read below without end checks. Any other "{" is left for the next piece to read
    // as text.
    if (op == '{' && Zarn_regcurly(st->parse)) {
        char* const maxpos_start = st->parse;
        st->parse++;
        I32 min = read_number(st);
        I32 max = min;
        if (*st->parse == ',') {
            st->parse++;
            if (*st->parse == '}') {
                // {3} keeps max equal to min, {3,} sets max to REG_INFTY, and {2,5} reads both.
                // REG_INFTY stands for "no limit", so an explicit bound must stay below it.
                max = REG_INFTY;
            } else {
                char* const max_start = st->parse;
                max = read_number(st);
                if (max >= REG_INFTY) {
                    st->parse = max_start;
                    regcomp_fail_fmt(st, "Quantifier in {,} bigger than %d", REG_INFTY - 1);
                }
            }
        } else if (min >= REG_INFTY) {
            regcomp_fail_fmt(st, "Quantifier in {,} bigger than %d", REG_INFTY - 1);
        }
        (void)maxpos_start;
        if (min >= REG_INFTY) regcomp_fail_fmt(st, "Quantifier in {,} bigger than %d", REG_INFTY - 1);
        // Taken before S_nextchar, which may skip further text after the "}" that does not belong
        // to the quantifier.
        quant_end = st->parse + 1;
        S_nextchar(st);  // over the "}"
        if (max < min) regcomp_fail_at(st, "Can't do {n,m} with n > m");
        op = '{';
        goto do_curly_minmax;
    do_curly_minmax:
        if (flags & SIMPLE_NODE) {
            add_naughtiness(st, st->naughtiness / 2 + 2);
            // S_reginsert places the quantifier at the operand's address and moves the operand
            // behind it. ret therefore keeps its value but now denotes the quantifier, and links
            // made earlier to this piece stay valid.
            S_reginsert(st, CURLY, ret, depth + 1);
            if (!sizing_pass(st)) ret->flags = 0;
        } else {
            // An operand that is not simple becomes a loop: CURLYX in front, the body, WHILEM at
            // the body's end, and NOTHING after it as the exit that CURLYX links to.
            prog_node* const w = S_reg_node(st, WHILEM);
            if (!sizing_pass(st)) w->flags = 0;
            S_regtail(st, ret, w, depth);
            if (!sizing_pass(st) && st->long_jump_units) {
                S_reginsert(st, LONGJMP, ret, depth + 1);
                S_reginsert(st, NOTHING, ret, depth + 1);
                // ret is the NOTHING here. It takes one unit and the LONGJMP behind it two, so an
                // offset of 3 reaches the body.
                ret->next = 3;
            }
            S_reginsert(st, CURLYX, ret, depth + 1);
            if (!sizing_pass(st)) {
                ret->flags = 0;
                // ret is now CURLYX, two units long. Adding the one-unit NOTHING gives 3, the
                // distance to the LONGJMP that holds the long exit link.
                if (st->long_jump_units) ret->next = 3;
            }
            prog_node* const nothing = S_reg_node(st, NOTHING);
            S_regtail(st, ret, nothing, depth);
            if (sizing_pass(st)) {
                st->loop_count++;
                // Room for the optional LONGJMP and NOTHING, 2 + 1 units, which are emitted only
                // if long jumps turn out to be needed.
                st->long_jump_units += 3;
            }
            // A complex loop doubles the count and adds 4, so nesting makes it grow quickly: 0, 4,
            // 12, 28. The product is formed in 64 bits so that the doubling cannot overflow.
            set_naughtiness(st, 2 * I64(st->naughtiness) + 4);
        }
        if (!sizing_pass(st)) {
            ret->flags = 0;
            node_set_minmax(ret, static_cast<U16>(min), static_cast<U16>(max));
        }
        *flagp = max > 0 ? CONSUMES : 0;
        // Warns when an operand that may match nothing is repeated without a practical limit.
        // DEFERRED operands are exempt because their width is unknown until the match runs.
        if (!sizing_pass(st) && !(flags & (CONSUMES | DEFERRED)) && max > REG_INFTY / 3) {
            regcomp_warn_at(st, packWARN(WARN_REGEXP), "%.*s matches null string many times",
                            static_cast<int>(st->parse - origparse), origparse);
        }
        goto quantifier_done;
    }
    if (op != '*' && op != '+' && op != '?') {
        *flagp = flags;
        return ret;
    }
    S_nextchar(st);
    {
        I32 min = 0, max = REG_INFTY;
        if (op == '*') {
            // A simple operand gets the dedicated STAR node, which needs no bounds and no WHILEM.
            // Other operands drop through to the general form with min 0 and max REG_INFTY.
            if (flags & SIMPLE_NODE) {
                S_reginsert(st, STAR, ret, depth + 1);
                if (!sizing_pass(st)) ret->flags = 0;
                add_naughtiness(st, 4);
                *flagp = CONSUMES | STAR_START;
                if (!sizing_pass(st) && !(flags & (CONSUMES | DEFERRED)))
                    regcomp_warn_at(st, packWARN(WARN_REGEXP), "%.*s matches null string many times",
                                    static_cast<int>(st->parse - origparse), origparse);
                goto quantifier_done;
            }
            min = 0;
        } else if (op == '+') {
            if (flags & SIMPLE_NODE) {
                S_reginsert(st, PLUS, ret, depth + 1);
                if (!sizing_pass(st)) ret->flags = 0;
                add_naughtiness(st, 3);
                *flagp = CONSUMES;
                if (!sizing_pass(st) && !(flags & (CONSUMES | DEFERRED)))
                    regcomp_warn_at(st, packWARN(WARN_REGEXP), "%.*s matches null string many times",
                                    static_cast<int>(st->parse - origparse), origparse);
                goto quantifier_done;
            }
            min = 1;
        } else {
            min = 0;
            max = 1;
        }
        // General {min,max} form of *, + and ?.
        if (flags & SIMPLE_NODE) {
            add_naughtiness(st, st->naughtiness / 2 + 2);
            S_reginsert(st, CURLY, ret, depth + 1);
        } else {
            prog_node* const w = S_reg_node(st, WHILEM);
            if (!sizing_pass(st)) w->flags = 0;
            S_regtail(st, ret, w, depth);
            if (!sizing_pass(st) && st->long_jump_units) {
                S_reginsert(st, LONGJMP, ret, depth + 1);
                S_reginsert(st, NOTHING, ret, depth + 1);
                ret->next = 3;
            }
            S_reginsert(st, CURLYX, ret, depth + 1);
            if (!sizing_pass(st) && st->long_jump_units) ret->next = 3;
            prog_node* const nothing = S_reg_node(st, NOTHING);
            S_regtail(st, ret, nothing, depth);
            if (sizing_pass(st)) {
                st->loop_count++;
                st->long_jump_units += 3;
            }
            set_naughtiness(st, 2 * I64(st->naughtiness) + 4);
        }
        if (!sizing_pass(st)) {
            ret->flags = 0;
            node_set_minmax(ret, static_cast<U16>(min), static_cast<U16>(max));
        }
        *flagp = (op == '+') ? CONSUMES : CONSUMES | STAR_START;
        if (!sizing_pass(st) && !(flags & (CONSUMES | DEFERRED)) && max > REG_INFTY / 3)
            regcomp_warn_at(st, packWARN(WARN_REGEXP), "%.*s matches null string many times",
                            static_cast<int>(st->parse - origparse), origparse);
    }
quantifier_done:
    regtrace_set_span(st, ret, quant_start, quant_end, SPAN_PLACE + __LINE__);
    // A trailing "?" makes the quantifier minimal. MINMOD is one unit long and is inserted in
    // front, so ret + 1 is the quantifier it modifies.
    if (!at_end(st) && *st->parse == '?') {
        const char* const mod = S_nextchar(st);
        S_reginsert(st, MINMOD, ret, depth + 1);
        regtrace_set_span(st, ret, mod, mod + 1, SPAN_PLACE + __LINE__);
        S_regtail(st, ret, ret + 1, depth);
    } else if (!at_end(st) && *st->parse == '+') {
        const char* const mod = S_nextchar(st);
        // A trailing "+" wraps the quantifier the way S_reg builds (?>...), so a*+ compiles like
        // (?>a*). SUCCEED has to be linked to the body before SUSPEND is inserted, because
        // afterwards ret denotes the SUSPEND.
        prog_node* const succeed = S_reg_node(st, SUCCEED);
        S_regtail(st, ret, succeed, depth);
        S_reginsert(st, SUSPEND, ret, depth + 1);
        regtrace_set_span(st, ret, mod, mod + 1, SPAN_PLACE + __LINE__);
        if (!sizing_pass(st)) ret->flags = 0;
        prog_node* const tail = S_reg_node(st, TAIL);
        S_regtail(st, ret, tail, depth);
    }
    // One quantifier and one modifier have been consumed by now, so a further quantifier, as in
    // a** or a{2}{3}, is an error. A "{" that does not form a quantifier is let through as text.
    if (!at_end(st) &&
        (*st->parse == '*' || *st->parse == '+' || *st->parse == '?' ||
         (*st->parse == '{' && Zarn_regcurly(st->parse)))) {
        st->parse++;
        regcomp_fail_at(st, "Nested quantifiers");
    }
    return ret;
}
