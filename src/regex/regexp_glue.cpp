// The layer between the interpreter and its pattern engines: choosing the
// engine that compiles a pattern, freeing compiled patterns, lightweight
// copies that share another pattern's program, saving the matcher's global
// state around nested script code, and the few routines both engines share
// (brace quantifiers, the walk to the next program node, class swashes and
// the trace colours).
#include <cstdlib>
#include <cstring>

#include "value/av.h"
#include "value/gv.h"
#include "value/hv.h"
#include "interp/interp.h"
#include "base/zarn_types.h"
#include "value/sv.h"
#include "value/mg.h"
#include "vm/scope.h"
#include "base/util.h"
#include "value/unicode.h"
#include "regex/regexp.h"
#include "compile/op.h"

extern "C" {
struct matcher_state ZN_reg_state;
PMOP* ZN_curpm = nullptr;
I32 ZN_reginterp_cnt = 0;
const char* ZN_colors[6] = {"", "", "", "", "", ""};
U8 ZN_colorset = 0;
}

namespace {

// Node types whose distance to the next node lives in the 32-bit argument
// (look-arounds, independent groups, conditionals and the long-jump forms).
constexpr unsigned REG_NODE_TYPES = 131;
constexpr auto reg_off_by_arg = [] {
    struct table { U8 v[REG_NODE_TYPES]; } t{};
    t.v[50] = 2;  // IFMATCH
    t.v[51] = 2;  // UNLESSM
    t.v[52] = 1;  // SUSPEND
    t.v[53] = 1;  // IFTHEN
    t.v[55] = 1;  // LONGJMP
    t.v[56] = 1;  // BRANCHJ
    t.v[60] = 1;  // RENUM
    return t;
}();

inline I32 S_node_arg(const struct prog_node* node) {
    I32 arg;
    std::memcpy(&arg, node + 1, sizeof arg);
    return arg;
}

inline bool S_is_digit(char c) { return c >= '0' && c <= '9'; }

// The engine table stored under "regcomp" in a hint hash value, or null.
inline const reg_engine* S_engine_of(SV* value) {
    if (!value || !SvIOK(value) || SvIVX(value) == 0) return nullptr;
    return reinterpret_cast<const reg_engine*>(SvIVX(value));
}

void S_release_substrings(struct must_substrings* subs) {
    for (int i = MUST_ANCHORED; i <= MUST_FLOATING; ++i) {
        SvREFCNT_dec(subs->data[i].substr);
        SvREFCNT_dec(subs->data[i].utf8_substr);
    }
}

}  // namespace

// ---------------------------------------------------------------- compiling and matching
extern "C" REGEXP* Zarn_pregcomp(SV* pattern, U32 flags) {
    HV* hints = ZN_hintgv && GvGP(ZN_hintgv) ? GvHV(ZN_hintgv) : nullptr;
    if (hints) {
        SV** slot = hv_fetch(hints, "regcomp", 7, false);
        if (const reg_engine* engine = S_engine_of(slot ? *slot : nullptr))
            return engine->comp(pattern, flags);
    }
    return Zarn_re_compile(pattern, flags);
}

extern "C" I32 Zarn_pregexec(REGEXP* prog, char* stringarg, char* strend, char* strbeg, I32 minend,
                             SV* screamer, U32 nosave) {
    return Zarn_regexec_flags(prog, stringarg, strend, strbeg, minend, screamer, nullptr,
                              nosave ? 0 : EXEC_COPY_SUBJECT);
}

// ---------------------------------------------------------------- freeing
extern "C" void Zarn_pregfree(REGEXP* rx) { SvREFCNT_dec(rx); }

extern "C" void Zarn_pregfree2(REGEXP* rx) {
    XPVREGEXP* r = RxBODY(rx);
    if (r->parent_pattern) {
        REGEXP* parent = r->parent_pattern;
        r->parent_pattern = nullptr;
        SvREFCNT_dec(parent);
    } else {
        if (r->engine && r->engine->free) r->engine->free(rx);
        HV* names = RxPAREN_NAMES(rx);
        RxPAREN_NAMES_set(rx, nullptr);
        SvREFCNT_dec(names);
    }
    if (r->must_substrings) {
        S_release_substrings(r->must_substrings);
        Zarn_safesysfree(r->must_substrings);
        r->must_substrings = nullptr;
    }
    if (r->extflags & RXf_COPY_DONE) {
        Zarn_safesysfree(r->subbeg);
        r->extflags &= ~RXf_COPY_DONE;
    }
    r->subbeg = nullptr;
    Zarn_reg_forget_subject(rx);
    Zarn_safesysfree(r->offs);
    r->offs = nullptr;
}

// ---------------------------------------------------------------- lightweight copies
extern "C" REGEXP* Zarn_reg_temp_copy(REGEXP* ret_x, REGEXP* rx) {
    REGEXP* ret = ret_x ? ret_x : Zarn_newSV_type(SVt_REGEXP);
    SvREFCNT_inc(rx);
    XPVREGEXP* src = RxBODY(rx);
    XPVREGEXP* dst = RxBODY(ret);

    // The wrapped pattern text is shared, never freed by the copy.
    SvPVX(ret) = SvPVX(rx);
    SvFLAGS(ret) |= SvFLAGS(rx) & (SVf_POK | SVp_POK | SVf_UTF8);
    constexpr size_t from = offsetof(XPVREGEXP, mg.xcur_u);
    std::memcpy(reinterpret_cast<char*>(dst) + from, reinterpret_cast<const char*>(src) + from,
                sizeof(XPVREGEXP) - from);
    SvLEN(ret) = 0;
    SvMAGIC(ret) = nullptr;
    SvSTASH(ret) = nullptr;
    SvFLAGS(ret) &= ~(SVs_MAGIC_MASK | SVs_OBJECT);

    const size_t spans = static_cast<size_t>(src->capture_count) + 1;
    dst->offs = zarn_new_array<capture_span>(spans);
    if (src->offs)
        std::memcpy(dst->offs, src->offs, spans * sizeof(capture_span));
    else
        for (size_t i = 0; i < spans; ++i) dst->offs[i] = {-1, -1};

    if (src->must_substrings) {
        dst->must_substrings = zarn_new_array<struct must_substrings>(1);
        *dst->must_substrings = *src->must_substrings;
        for (int i = MUST_ANCHORED; i <= MUST_FLOATING; ++i) {
            SvREFCNT_inc(dst->must_substrings->data[i].substr);
            SvREFCNT_inc(dst->must_substrings->data[i].utf8_substr);
        }
    }
    dst->extflags &= ~RXf_COPY_DONE;
    dst->parent_pattern = rx;
    return ret;
}

// ---------------------------------------------------------------- program walking
extern "C" struct prog_node* Zarn_regnext(struct prog_node* node) {
    if (!node) return nullptr;
    const I32 offset = node->type < REG_NODE_TYPES && reg_off_by_arg.v[node->type]
                           ? S_node_arg(node)
                           : static_cast<I32>(node->next);
    return offset ? node + offset : nullptr;
}

extern "C" I32 Zarn_regcurly(const char* s) {
    if (*s++ != '{' || !S_is_digit(*s)) return 0;
    while (S_is_digit(*s)) ++s;
    if (*s == ',') {
        ++s;
        while (S_is_digit(*s)) ++s;
    }
    return *s == '}';
}

extern "C" SV* Zarn_regclass_swash(const REGEXP* prog, const struct prog_node* node, bool doinit,
                                   SV** listsvp, SV** altsvp) {
    SV* swash = nullptr;
    SV* list = nullptr;
    SV* alternatives = nullptr;
    const struct prog_private* program = RxBODY(prog)->engine_data;
    const struct reg_data* data = program ? program->data : nullptr;
    if (data && data->count) {
        const U32 n = static_cast<U32>(S_node_arg(node));
        if (n < data->count && data->what[n] == 's') {
            AV* av = SvRV(static_cast<SV*>(data->data[n]));
            SV** ary = AvARRAY(av);
            const SSize_t fill = AvFILLp(av);
            list = fill >= 0 ? ary[0] : nullptr;
            if (fill >= 2 && ary[2] && SvTYPE(ary[2]) == SVt_PVAV) alternatives = ary[2];
            if (fill >= 1 && ary[1] && SvROK(ary[1])) {
                swash = ary[1];
            } else if (list && doinit) {
                swash = Zarn_swash_init("utf8", "", list, 1, 0);
                Zarn_av_store(av, 1, swash);
            }
        }
    }
    if (listsvp) *listsvp = list;
    if (altsvp) *altsvp = alternatives;
    return swash;
}

// ---------------------------------------------------------------- trace colours
extern "C" void Zarn_reginitcolors(void) {
    for (const char*& colour : ZN_colors) colour = "";
    if (const char* env = std::getenv("ZARN_RE_COLORS")) {
        char* text = Zarn_savepv(env);  // kept for the life of the process
        ZN_colors[0] = text;
        for (int i = 1; i < 6; ++i) {
            char* tab = std::strchr(text, '\t');
            if (!tab) break;
            *tab = '\0';
            text = tab + 1;
            ZN_colors[i] = text;
        }
    }
    ZN_colorset = 1;
}

// ---------------------------------------------------------------- nested matches
extern "C" void Zarn_save_re_context(void) {
    Zarn_save_vptr(&ZN_curcop);

    static_assert(sizeof(struct matcher_state) <= MATCH_STATE_SLOTS * sizeof(SaveSlot),
                  "the matcher state fits its save-stack slots");
    if (ZN_savestack_ix + MATCH_STATE_SLOTS + 1 > ZN_savestack_max)
        Zarn_savestack_grow_cnt(MATCH_STATE_SLOTS + 1);
    SaveSlot* slots = &ZN_savestack[ZN_savestack_ix];
    std::memset(slots, 0, MATCH_STATE_SLOTS * sizeof(SaveSlot));
    std::memcpy(slots, &ZN_reg_state, sizeof ZN_reg_state);
    ZN_savestack_ix += MATCH_STATE_SLOTS;
    ZN_savestack[ZN_savestack_ix++].any_i32 = SK_MATCH_STATE;
    regexp_detach_match_buffers();

    if (!ZN_curpm || !ZN_defstash) return;
    for (U32 i = 1;; ++i) {
        REGEXP* rx = ZN_curpm->pmpattern;
        if (!rx || i > RxBODY(rx)->capture_count) break;
        char name[22];
        const int len = Zarn_my_snprintf(name, sizeof name, "%lu", static_cast<unsigned long>(i));
        SV** slot = hv_fetch(ZN_defstash, name, len, false);
        GV* gv = slot ? *slot : nullptr;
        if (gv && SvTYPE(gv) == SVt_PVGV && isGV_with_GP(gv) && GvSV(gv)) Zarn_save_scalar(gv);
    }
}

// ---------------------------------------------------------------- the subject of a match
// A code block may change or free the subject while the match runs: a
// pattern with code blocks is matched against a copy of the subject's text,
// freed when the caller's scope ends.  Other patterns get the text itself.
extern "C" char* Zarn_reg_subject_text(const REGEXP* rx, char* text, STRLEN len) {
    if (!(RxBODY(rx)->extflags & RXf_EVAL_SEEN)) return text;
    char* copy = static_cast<char*>(Zarn_safesysmalloc(len + 1));
    std::memcpy(copy, text, len);
    copy[len] = '\0';
    Zarn_save_freepv(copy);
    return copy;
}

// ---------------------------------------------------------------- the pattern behind a value
extern "C" REGEXP* Zarn_get_re_arg(SV* sv) {
    if (!sv) return nullptr;
    if (SvMAGICAL(sv)) Zarn_mg_get(sv);
    if (SvROK(sv)) sv = SvRV(sv);
    return SvTYPE(sv) == SVt_REGEXP ? sv : nullptr;
}
