// Node emission and linking for the two passes of the pattern compiler,
// the scanner steps over white space and comments, and the two forms of
// compile-error messages.
#include <cstdarg>
#include <cstdio>

#include "regex/regcomp_internal.h"
#include "regex/regtrace.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/utf8.h"
#include "base/util.h"

using namespace regop;

extern "C" {
// Builds the node program in two passes. While st->emit points at this dummy, the emitters only
// add to st->size; afterwards they write at st->emit, advance it and stop at st->prog_limit. The
// link functions then follow a chain of relative distances to its last node and store the distance
// to the target there. The scanner steps move over text that yields no node, and the error
// functions register the release of the half-built pattern before they raise their message.
struct prog_node ZN_regdummy;
}

// ---------------------------------------------------------------- emitters

namespace {

// One line of the linking trace: a node of the chain, and for the last
// one the node it is linked to.
void trace_tail_link(compile_state* st, const prog_node* node, const prog_node* target, U32 depth) {
    if (!st->rx_value) return;
    SV* const sv = Zarn_sv_2mortal(Zarn_newSVpvn("", 0));
    Zarn_regprop(st->rx_value, sv, node);
    regtrace_parse_prefix(st, "tail", depth);
    regtrace_printf("~ %s (%d) %s %s\n", SvPVX(sv), static_cast<int>(node - st->prog_start), target ? "->" : "",
                    target ? ZN_reg_name[target->type] : "");
}

void S_fill_node(prog_node* n, U8 op) {
    n->flags = 0xDE;
    n->type = op;
    // Distance 0 marks the end of a chain, so a fresh node stays unlinked until S_regtail reaches
    // it.
    n->next = 0;
}

}  // namespace

// In the sizing pass the result is the dummy's address, not a position in a program, so callers
// must not measure distances from it.
prog_node* S_reg_node(compile_state* st, U8 op) {
    if (sizing_pass(st)) {
        st->size += 1;
        return st->emit;
    }
    prog_node* const n = st->emit;
    // prog_limit is one past the last usable unit: with 10 units, a node at unit 9 fits and one at
    // unit 10 panics before anything is written.
    if (n >= st->prog_limit) Zarn_croak("panic: reg_node overrun trying to emit %d", op);
    S_fill_node(n, op);
    st->emit = n + 1;
    if constexpr (RE_TRACED) {
        const U32 at = static_cast<U32>(st->parse - st->text_start) + (op == regop::END ? 1 : 0);
        regtrace_emitted(st, "reg_node", __LINE__, op, n, at, false);
    }
    return n;
}

prog_node* S_reganode(compile_state* st, U8 op, U32 arg) {
    if (sizing_pass(st)) {
        st->size += 2;
        return st->emit;
    }
    prog_node* const n = st->emit;
    // Both the node and its argument unit must fit: with 10 units, n may be at most unit 8.
    if (n + 1 >= st->prog_limit) Zarn_croak("panic: reg_node overrun trying to emit %d", op);
    S_fill_node(n, op);
    node_set_arg(n, arg);
    st->emit = n + 2;
    if constexpr (RE_TRACED)
        regtrace_emitted(st, "reganode", __LINE__, op, n, static_cast<U32>(st->parse - st->text_start), true);
    return n;
}

namespace {

// Must agree with what Zarn_uvuni_to_utf8_flags writes, or the sizing pass reserves the wrong
// space. The limits follow the payload bits, 11 for two bytes and 16 for three, so 0x20AC gives 3.
STRLEN S_utf8_encoded_len(UV uv) {
    if (uv < 0x80) return 1;
    if (uv < 0x800) return 2;
    if (uv < 0x10000) return 3;
    if (uv < 0x200000) return 4;
    if (uv < 0x4000000) return 5;
    if (uv < 0x80000000) return 6;
    if (uv < UV(0x1000000000)) return 7;
    return 13;
}

}  // namespace

// The sizing pass never touches s; in the emit pass s must have room for the whole encoding, whose
// length is the returned end minus the start.
STRLEN S_reguni(const compile_state* st, UV uv, char* s) {
    if (sizing_pass(st)) return S_utf8_encoded_len(uv);
    U8* const d = reinterpret_cast<U8*>(s);
    return static_cast<STRLEN>(Zarn_uvuni_to_utf8_flags(d, uv, 0) - d);
}

// Puts an operator in front of an operand that is already emitted, by moving the operand up. Links
// are relative, so those between moved nodes stay right, and a link to opnd now reaches the new
// operator.
void S_reginsert(compile_state* st, U8 op, prog_node* opnd, U32 depth) {
    if (regtrace_flags() & TRACE_PARSE) {
        regtrace_parse_prefix(st, "inst", depth);
        regtrace_printf(" - %s\n", ZN_reg_name[op]);
    }
    const int size = 1 + regarglen[op];
    if (sizing_pass(st)) {
        st->size += size;
        return;
    }
    prog_node* const old_end = st->emit;
    if (old_end + size > st->prog_limit) Zarn_croak("panic: reg_node overrun trying to emit %d", op);
    st->emit += size;
    if (st->group_opens) {
        for (I32 i = 0; i < st->next_group; i++) {
            // Group positions are stored as pointers and must follow their nodes: with opnd at
            // unit 5 and size 2, an open at unit 7 becomes 9. Null entries are left alone.
            if (st->group_opens[i] && st->group_opens[i] >= opnd) {
                st->group_opens[i] += size;
                if (st->group_closes[i] && st->group_closes[i] >= opnd) st->group_closes[i] += size;
            }
        }
    }
    // The ranges overlap when the operand is longer than size, hence memmove. The length comes
    // from old_end because st->emit has already advanced.
    std::memmove(opnd + size, opnd, static_cast<size_t>(old_end - opnd) * sizeof(prog_node));
    if constexpr (RE_TRACED) {
        regtrace_move_offsets(st, __LINE__, op, opnd, old_end, size);
        regtrace_emitted(st, "reginsert", __LINE__, op, opnd, static_cast<U32>(st->parse - st->text_start), true);
    }
    opnd->type = op;
    opnd->next = 0;
    if (size > 1) std::memset(opnd + 1, 0, static_cast<size_t>(size - 1) * sizeof(prog_node));
}

namespace {

// Points the last node of a chain at val, in its argument unit for the
// types that keep long offsets there.
U32 S_link_last(prog_node* last, const prog_node* val) {
    const U32 dist = static_cast<U32>(val - last);
    // node_next_distance picks the field by the same table, so reader and writer must stay in
    // step.
    if (reg_off_by_arg[last->type])
        node_set_arg(last, dist);
    else
        last->next = static_cast<U16>(dist);
    return dist;
}

}  // namespace

// Only the chain's last node is changed, so repeated calls extend the chain. If it already ends at
// val, the distance is 0 and val stays the end.
void S_regtail(compile_state* st, prog_node* p, const prog_node* val, U32 depth) {
    if (sizing_pass(st)) return;
    const bool traced = (regtrace_flags() & TRACE_PARSE) != 0;
    prog_node* scan = p;
    for (;;) {
        prog_node* const n = next_node(scan);
        if (traced) trace_tail_link(st, scan, n ? nullptr : val, depth);
        if (!n) break;
        scan = n;
    }
    S_link_last(scan, val);
}

namespace {

// The literal type a chain has in common so far, after node: PSEUDO while
// no literal was seen, 0 once the chain holds anything but one kind of
// literal and empty nodes.
U8 S_common_literal(U8 so_far, U8 type) {
    // A 0 is final: EXACT, NOTHING, EXACT gives EXACT, but EXACT, EXACTF gives 0 whatever follows.
    if (type == EXACT || type == EXACTF || type == EXACTFL) {
        if (so_far == PSEUDO) return type;
        return so_far == type ? so_far : 0;
    }
    if (type == NOTHING) return so_far;
    return 0;
}

void trace_study_link(compile_state* st, const prog_node* node, U8 common, U32 depth) {
    SV* const sv = Zarn_sv_2mortal(Zarn_newSVpvn("", 0));
    Zarn_regprop(st->rx_value, sv, node);
    regtrace_parse_prefix(st, "tsdy", depth);
    regtrace_printf("~ %s (%d) -> %s\n", SvPVX(sv), static_cast<int>(node - st->prog_start), ZN_reg_name[common]);
}

void trace_study_attach(compile_state* st, const prog_node* val, long distance, U32 depth) {
    SV* const sv = Zarn_sv_2mortal(Zarn_newSVpvn("", 0));
    Zarn_regprop(st->rx_value, sv, val);
    regtrace_parse_prefix(st, "", depth);
    regtrace_printf("~ attach to %s (%ld) offset to %ld\n", SvPVX(sv), static_cast<long>(val - st->prog_start),
                    distance);
}

}  // namespace

// A result of 0 can mean an untraced build, the sizing pass or a mixed chain; PSEUDO means the
// chain held only NOTHING nodes. The type of val is not counted.
U8 S_regtail_study(compile_state* st, prog_node* p, const prog_node* val, U32 depth) {
    if constexpr (!RE_TRACED) {
        S_regtail(st, p, val, depth);
        return 0;
    }
    if (sizing_pass(st)) return 0;
    const bool traced = (regtrace_flags() & TRACE_PARSE) && st->rx_value;
    U8 common = PSEUDO;
    prog_node* scan = p;
    for (;;) {
        common = S_common_literal(common, scan->type);
        if (traced) trace_study_link(st, scan, common, depth);
        prog_node* const n = next_node(scan);
        if (!n) break;
        scan = n;
    }
    const U32 dist = S_link_last(scan, val);
    if (traced) trace_study_attach(st, val, static_cast<long>(dist), depth);
    return common;
}

// ---------------------------------------------------------------- scanner steps

namespace {

bool S_is_x_space(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

}  // namespace

// Returns 1 with parse just behind the newline, or 0 with parse at text_end.
int S_reg_skipcomment(compile_state* st) {
    while (st->parse < st->text_end) {
        if (*st->parse++ == '\n') return 1;
    }
    st->parse = st->text_end;
    // Without a closing newline, text appended directly to the pattern would fall inside the
    // comment.
    st->seen |= SEEN_RUN_ON_COMMENT;
    return 0;
}

// Steps over the current character and returns its address, leaving parse at the next significant
// one. Under RXf_EXTENDED, from the a of "a #x\nb" it returns a and leaves parse at b.
char* S_nextchar(compile_state* st) {
    char* const retval = st->parse++;
    for (;;) {
        // This form is skipped with or without RXf_EXTENDED. The first ')' ends it, and the loop
        // restarts because more comments or white space may follow.
        if (st->text_end - st->parse >= 3 && st->parse[0] == '(' && st->parse[1] == '?' &&
            st->parse[2] == '#') {
            char* p = st->parse + 3;
            while (p < st->text_end && *p != ')') p++;
            if (p >= st->text_end) regcomp_fail(st, "Sequence (?#... not terminated");
            st->parse = p + 1;
            continue;
        }
        if (st->flags & RXf_EXTENDED) {
            if (st->parse < st->text_end && S_is_x_space(*st->parse)) {
                st->parse++;
                continue;
            }
            if (st->parse < st->text_end && *st->parse == '#') {
                S_reg_skipcomment(st);
                continue;
            }
        }
        return retval;
    }
}

// Works on p alone and leaves st->parse where it is. It does not test RXf_EXTENDED, so the caller
// must, and it does not skip "(?#" comments.
char* S_regwhite(compile_state* st, char* p) {
    char* const e = st->text_end;
    while (p < e) {
        if (S_is_x_space(*p)) {
            p++;
        } else if (*p == '#') {
            bool ended = false;
            while (p < e) {
                if (*p++ == '\n') {
                    ended = true;
                    break;
                }
            }
            if (!ended) st->seen |= SEEN_RUN_ON_COMMENT;
        } else {
            break;
        }
    }
    return p;
}

// ---------------------------------------------------------------- errors

void clear_re(void* value) { Zarn_sv_free(static_cast<SV*>(value)); }

void regcomp_prepare_croak(compile_state* st) {
    if (!sizing_pass(st) && st->rx_value) {
        // Zarn_croak does not return, so the reference is handed to the scope's cleanup
        // beforehand.
        Zarn_save_destructor_x(clear_re, st->rx_value);
        st->rx_value = nullptr;  // registered once
    }
}

int regcomp_marker_len(const compile_state* st) {
    const char* p = st->parse;
    // Clamping keeps the length between 0 and the pattern's size; S_nextchar, for one, can leave
    // parse one past text_end.
    if (p < st->pattern) p = st->pattern;
    if (p > st->text_end) p = st->text_end;
    return static_cast<int>(p - st->pattern);
}

void regcomp_fail(compile_state* st, const char* msg) {
    regcomp_prepare_croak(st);
    I32 len = static_cast<I32>(st->text_end - st->pattern);
    const char* ellipsis = "";
    // A pattern of 127 bytes is shown whole; one of 128 is cut to its first 117 and an ellipsis.
    if (len > 127) {
        len = 117;
        ellipsis = "...";
    }
    Zarn_croak("%s in regex m/%.*s%s/", msg, static_cast<int>(len), st->pattern, ellipsis);
}

// With parse behind the parenthesis of "ab(c", the text reads m/ab( <-- HERE c/. The tail is
// printed with %s, so the pattern must be NUL-terminated.
void regcomp_fail_at(compile_state* st, const char* msg) {
    regcomp_prepare_croak(st);
    const int off = regcomp_marker_len(st);
    Zarn_croak("%s in regex; marked by <-- HERE in m/%.*s <-- HERE %s/", msg, off, st->pattern,
               st->pattern + off);
}

void regcomp_vwarn_at(compile_state* st, U32 category, bool default_on, const char* fmt, ...) {
    if (default_on ? !Zarn_ckwarn_d(category) : !Zarn_ckwarn(category)) return;
    char msg[512];
    va_list ap;
    va_start(ap, fmt);
    // An overlong message is cut here, before the marker part is added, so the position is still
    // shown.
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    const int off = regcomp_marker_len(st);
    Zarn_warner(category, "%s in regex; marked by <-- HERE in m/%.*s <-- HERE %s/", msg, off,
                st->pattern, st->pattern + off);
}

// Joins both formats into one so that a single argument list serves them: the arguments of pat1
// come first, then those of pat2.
void S_re_croak2(const char* pat1, const char* pat2, ...) {
    char buf[512];
    const STRLEN l1 = std::min<STRLEN>(std::strlen(pat1), 510);
    // The two parts share 510 bytes, which leaves room for the newline and the NUL: with 60 bytes
    // from pat1, pat2 may use 450.
    const STRLEN l2 = std::min<STRLEN>(std::strlen(pat2), 510 - l1);
    std::memcpy(buf, pat1, l1);
    std::memcpy(buf + l1, pat2, l2);
    buf[l1 + l2] = '\n';
    buf[l1 + l2 + 1] = '\0';
    va_list ap;
    va_start(ap, pat2);
    SV* const msv = Zarn_vmess(buf, &ap);
    va_end(ap);
    STRLEN len = SvCUR(msv);
    if (len > 512) len = 512;
    std::memcpy(buf, SvPVX(msv), len);
    // The terminator replaces the last copied byte, which is the final newline or, in a cut
    // message, byte 512.
    if (len) buf[len - 1] = '\0';
    else buf[0] = '\0';
    // The text may quote a pattern containing percent signs, so it is passed as an argument and
    // not as the format.
    Zarn_croak("%s", buf);
}
