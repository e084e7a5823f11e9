// The pattern operators (match, qr, run-time compilation, pos, study,
// reset, substitution and split) and the engine glue, run against a small
// engine of the test's own: a backtracking matcher of literal bytes, '.',
// '\s', the repeats '*' and '+', capture groups (optionally '?'), and '^'.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support.h"
#include "op_fixture.h"
#include "zarn.h"
#include "ops/pp.h"
#include "regex/regexp.h"
#include "zarn.h"

// ---------------------------------------------------------------- the test engine
extern const reg_engine pattern_test_engine;

namespace {

// One parsed pattern element. Groups are not nested objects: the items form a flat list, and an
// OPEN finds its CLOSE by index, so skipping a group is a jump to close + 1.
struct fake_item {
    // The order matters: CHAR, ANY and SPACE, the kinds that consume one byte, come first because
    // fake_comp tests kind <= SPACE to decide whether a repeat sign applies and whether minlen
    // grows.
    enum kind_t { CHAR, ANY, SPACE, OPEN, CLOSE, BOL } kind;
    char c = 0;
    char repeat = 0;        // 0, '*' or '+'
    bool optional = false;  // OPEN of a group followed by '?'
    U32 group = 0;
    size_t close = 0;       // OPEN: index of its CLOSE
};

// The compiled form of a pattern. It is allocated in fake_comp, hangs off the regexp body's
// engine_data and is deleted in fake_free.
struct fake_prog {
    std::vector<fake_item> items;
    bool always_empty = false;  // matches nothing at the start position, whatever the minimum end
};

// Counters the tests read to see which engine hooks ran. SetUp clears the exec and free counts but
// not g_comp_calls, so tests of compilation compare it with an earlier reading.
int g_exec_calls = 0;
int g_free_calls = 0;
int g_comp_calls = 0;
// Value of ZN_reginterp_cnt at the latest call of fake_comp, kept because the operator may change
// it again once the compilation is over.
I32 g_interp_cnt_seen = 0;

// The body declares engine_data as a prog_private pointer; this engine stores a fake_prog there
// under a cast, so the result is meaningful only for patterns built by fake_comp.
fake_prog* prog_of(const REGEXP* rx) { return reinterpret_cast<fake_prog*>(RxBODY(rx)->engine_data); }

// One matching attempt over a subject. It matches by recursion: each item tries the rest of the
// pattern before it returns, so a false result sends the caller on to its next alternative.
struct matcher {
    const fake_prog& p;
    const char* strbeg;
    const char* strend;
    // A match that ends before this point is refused, which makes the search backtrack or move to
    // a later start. This is how an empty match at the same place is ruled out.
    const char* min_end;
    capture_span* caps;

    // Tests one byte, not one character, so a two-byte UTF-8 character needs two '.' items. At
    // strend it fails without reading.
    bool one(const fake_item& it, const char* s) const {
        if (s >= strend) return false;
        switch (it.kind) {
        case fake_item::CHAR: return *s == it.c;
        case fake_item::ANY: return *s != '\n';
        case fake_item::SPACE: return *s == ' ' || *s == '\t' || *s == '\n';
        default: return false;
        }
    }
    // Matches items i onwards from s. Success is decided only when the items run out, where *end
    // is written; on failure the captures changed on the way are put back.
    bool at(size_t i, const char* s, const char** end) const {
        if (i == p.items.size()) {
            if (s < min_end) return false;
            *end = s;
            return true;
        }
        const fake_item& it = p.items[i];
        switch (it.kind) {
        case fake_item::OPEN: {
            // The old span is kept because a failed attempt must leave no trace. For "(q)?(b)" on
            // "ab" group 1 returns to -1 before the optional path is taken, so it reads as unset
            // and not as empty.
            const capture_span saved = caps[it.group];
            caps[it.group].start = static_cast<I32>(s - strbeg);
            if (at(i + 1, s, end)) return true;
            caps[it.group] = saved;
            // The group could not take part, so matching goes on just after its CLOSE if a '?'
            // followed it.
            return it.optional && at(it.close + 1, s, end);
        }
        case fake_item::CLOSE: {
            const I32 saved = caps[it.group].end;
            caps[it.group].end = static_cast<I32>(s - strbeg);
            if (at(i + 1, s, end)) return true;
            caps[it.group].end = saved;
            return false;
        }
        case fake_item::BOL:
            // The test against strbeg comes first, so s[-1] is not read at the start of the
            // subject. A newline also counts as a line start, with no multi-line flag needed.
            return (s == strbeg || s[-1] == '\n') && at(i + 1, s, end);
        default:
            break;
        }
        if (!it.repeat) return one(it, s) && at(i + 1, s + 1, end);
        // Greedy repeat: count the longest run, then give bytes back one at a time until the rest
        // of the pattern fits.
        size_t n = 0;
        while (one(it, s + n)) ++n;
        // k runs from n down to the minimum. With n = 2, '*' tries 2, 1, 0 and '+' tries 2, 1;
        // with n = 0, '+' tries nothing and fails.
        for (size_t k = n + 1; k-- > (it.repeat == '+' ? 1u : 0u);)
            if (at(i + 1, s + k, end)) return true;
        return false;
    }
};

// True if the pattern is a plain run of bytes, so that finding the substring is the same as
// matching. The empty pattern is excluded, as it has no substring to look for.
bool is_literal(const fake_prog& p) {
    if (p.items.empty() || p.always_empty) return false;
    for (const fake_item& it : p.items)
        if (it.kind != fake_item::CHAR || it.repeat) return false;
    return true;
}

// Parses the text into items in one pass, then builds the regexp SV around them. Parentheses must
// be balanced, since ')' takes its group from the top of the open list.
REGEXP* fake_comp(SV* pattern, U32 flags) {
    // Read on entry, while the caller's setting for code blocks is still in force.
    g_interp_cnt_seen = ZN_reginterp_cnt;
    ++g_comp_calls;
    STRLEN len = 0;
    const char* text = SvPV(pattern, len);
    auto* p = new fake_prog;
    U32 groups = 0;
    I32 minlen = 0;
    // Stack of item indexes of the groups not yet closed; the innermost is at the back, so nested
    // groups pair up correctly.
    std::vector<size_t> open;
    std::string literal;
    // A reserved pattern text that makes an engine which reports an empty match wherever it is
    // started, to provoke the loop guards of substitution and split.
    if (std::string(text, len) == "!loop") {
        p->always_empty = true;
    } else {
        for (STRLEN i = 0; i < len; ++i) {
            const char c = text[i];
            fake_item it{fake_item::CHAR};
            if (c == '(') {
                it.kind = fake_item::OPEN;
                it.group = ++groups;
                // The item is appended at the end of the loop body, so the current size is the
                // index it will get. The ')' branch relies on the same fact for close.
                open.push_back(p->items.size());
            } else if (c == ')') {
                it.kind = fake_item::CLOSE;
                it.group = p->items[open.back()].group;
                p->items[open.back()].close = p->items.size();
                // The '?' is consumed here, together with the parenthesis; otherwise the next
                // round would add it as a literal byte.
                if (i + 1 < len && text[i + 1] == '?') {
                    p->items[open.back()].optional = true;
                    ++i;
                }
                open.pop_back();
            } else if (c == '^') {
                it.kind = fake_item::BOL;
            } else if (c == '.') {
                it.kind = fake_item::ANY;
            } else if (c == '\\' && i + 1 < len && text[i + 1] == 's') {
                it.kind = fake_item::SPACE;
                ++i;
            } else {
                it.c = c;
                literal += c;
            }
            if (it.kind <= fake_item::SPACE && i + 1 < len && (text[i + 1] == '*' || text[i + 1] == '+'))
                it.repeat = text[++i];
            // Minimum length in bytes: a single item or a '+' item counts one, a '*' item none.
            // "abc" gives 3, "\s+" gives 1 and "x*" gives 0.
            if (it.kind <= fake_item::SPACE && it.repeat != '*') ++minlen;
            p->items.push_back(it);
        }
    }

    REGEXP* rx = Zarn_newSV_type(SVt_REGEXP);
    // The stored text carries a wrapper, as a stringified pattern does: "ab" is kept as "(?:ab)",
    // 6 bytes with a prefix of 3. The prefix length set below must agree with this string.
    const std::string wrapped = "(?:" + std::string(text, len) + ")";
    SvPVX(rx) = Zarn_savepvn(wrapped.data(), static_cast<I32>(wrapped.size()));
    SvCUR(rx) = wrapped.size();
    SvLEN(rx) = wrapped.size() + 1;
    SvPOK_on(rx);
    if (SvUTF8(pattern)) SvUTF8_on(rx);
    XPVREGEXP* r = RxBODY(rx);
    r->engine = &pattern_test_engine;
    r->engine_data = reinterpret_cast<prog_private*>(p);
    // Flags outside the compile-time set are dropped here, so RXf_SPLIT has to be tested on the
    // flags argument further down and not on extflags.
    r->extflags = flags & RXf_PMf_COMPILETIME;
    RxPREFIX_LEN_set(rx, 3);
    r->capture_count = groups;
    r->minlen = r->min_match_length = minlen;
    // Slot 0 holds the whole match and slots 1 to groups the captures, hence the extra element. A
    // start of -1 means unset.
    r->offs = zarn_new_array<capture_span>(groups + 1);
    for (U32 i = 0; i <= groups; ++i) r->offs[i] = {-1, -1};

    const std::string src(text, len);
    // The special forms are recognised by their source text. A single space means "split on white
    // space" only when compiled for split; in a match it stays an ordinary byte.
    if ((flags & RXf_SPLIT) && src == " ") r->extflags |= RXf_SKIPWHITE | RXf_WHITE;
    if (src.empty()) r->extflags |= RXf_NULL;
    if (src == "^") r->extflags |= RXf_START_ONLY;
    if (src == "\\s+") r->extflags |= RXf_WHITE;
    // For a literal the two flags let the match operator accept the answer of fake_intuit without
    // running fake_exec.
    if (is_literal(*p)) {
        r->extflags |= RXf_USE_INTUIT_NOML | RXf_CHECK_ALL;
        r->must_substrings = zarn_new_array<struct must_substrings>(1);
        // Zeroed so that the entries not filled below hold null pointers.
        std::memset(r->must_substrings, 0, sizeof(struct must_substrings));
        SV* check = Zarn_newSVpvn(literal.data(), literal.size());
        // Both entries refer to the same SV and no second reference is taken, so the two must not
        // be released separately.
        r->must_substrings->data[MUST_FLOATING].substr = check;
        r->must_substrings->data[MUST_CHECK].substr = check;
    }
    return rx;
}

// Offsets are from strbeg; a first match takes the subject (copied when asked).
I32 fake_exec(REGEXP* rx, char* stringarg, char* strend, char* strbeg, I32 minend, SV*, void*, U32 flags) {
    // Counted before any early return, so a test can tell a match that failed in the engine from
    // one that never reached it.
    ++g_exec_calls;
    const fake_prog& p = *prog_of(rx);
    XPVREGEXP* r = RxBODY(rx);
    std::vector<capture_span> caps(r->capture_count + 1, capture_span{-1, -1});
    const char* end = nullptr;
    const char* start = nullptr;
    // The minimum end is ignored on purpose, so a caller that loops on empty matches gets the same
    // position back without end.
    if (p.always_empty) {
        start = end = stringarg;
    } else {
        // minend is relative to stringarg, not strbeg: with a start at offset 1 and minend 1, a
        // match must end at offset 2 or later.
        const matcher m{p, strbeg, strend, stringarg + minend, caps.data()};
        // strend itself is tried as a start, so that an empty match at the end of the subject is
        // found.
        for (const char* s = stringarg; s <= strend && !start; ++s) {
            for (capture_span& c : caps) c = {-1, -1};
            if (m.at(0, s, &end)) start = s;
        }
        // A failed match leaves the pattern's earlier offsets and subject as they were.
        if (!start) return 0;
    }
    caps[0] = {static_cast<I32>(start - strbeg), static_cast<I32>(end - strbeg)};
    for (U32 i = 0; i <= r->capture_count; ++i) r->offs[i] = caps[i];
    // Set to the number of groups in the pattern, even if some took no part; those are recognised
    // by their offset of -1.
    r->lastparen = r->lastcloseparen = r->capture_count;
    // With EXEC_NOT_FIRST the subject recorded by an earlier match is kept, and only the offsets
    // change.
    if (!(flags & EXEC_NOT_FIRST)) {
        // subbeg is owned only while RXf_COPY_DONE is set. Without the flag it points into
        // somebody else's buffer, so it must not be freed; the old copy has to go before the
        // pointer is overwritten.
        if (r->extflags & RXf_COPY_DONE) Zarn_safesysfree(r->subbeg);
        r->extflags &= ~RXf_COPY_DONE;
        if (flags & EXEC_COPY_SUBJECT) {
            r->subbeg = Zarn_savepvn(strbeg, static_cast<I32>(strend - strbeg));
            r->extflags |= RXf_COPY_DONE;
        } else {
            r->subbeg = strbeg;
        }
        r->sublen = static_cast<I32>(strend - strbeg);
    }
    return 1;
}

// Looks for the literal from strpos on and returns where it starts, or null. It writes no offsets,
// so when it stands in for a full match the caller must fill them in.
char* fake_intuit(REGEXP* rx, SV*, char* strpos, char* strend, U32, void*) {
    SV* check = RxBODY(rx)->must_substrings->data[MUST_CHECK].substr;
    const void* at = memmem(strpos, static_cast<size_t>(strend - strpos), SvPVX(check), SvCUR(check));
    return static_cast<char*>(const_cast<void*>(at));
}

// Hands out the pattern's own SV without adding a reference.
SV* fake_checkstr(REGEXP* rx) { return RxBODY(rx)->must_substrings->data[MUST_CHECK].substr; }

// Releases just the engine's part of the pattern. Copies share engine_data, so this must run once
// per program, which LightweightCopyHasItsOwnCapturesAndKeepsTheProgramAlive counts.
void fake_free(REGEXP* rx) {
    ++g_free_calls;
    delete prog_of(rx);
    RxBODY(rx)->engine_data = nullptr;
}

// Copies a capture's text into sv. A group number out of range, an unset group or a pattern with
// no subject gives undef, which differs from a group that matched the empty string.
void fake_fetch(REGEXP* rx, I32 paren, SV* sv) {
    const XPVREGEXP* r = RxBODY(rx);
    if (paren < 0 || static_cast<U32>(paren) > r->capture_count || r->offs[paren].start < 0 || !r->subbeg) {
        Zarn_sv_setsv_flags(sv, &ZN_sv_undef, 0);
        return;
    }
    Zarn_sv_setpvn(sv, r->subbeg + r->offs[paren].start,
                   static_cast<STRLEN>(r->offs[paren].end - r->offs[paren].start));
}

// Assignments to capture variables are ignored; the table just needs a function in this place.
void fake_store(REGEXP*, I32, SV*) {}
// Length in bytes. An unset group gives 0, the same as an empty one, so this alone cannot tell
// them apart.
I32 fake_length(REGEXP* rx, SV*, I32 paren) {
    const XPVREGEXP* r = RxBODY(rx);
    if (paren < 0 || static_cast<U32>(paren) > r->capture_count || r->offs[paren].start < 0) return 0;
    return r->offs[paren].end - r->offs[paren].start;
}

// Names the package that qr blesses its result into; QrPushesABlessedLightweightCopy checks for
// it.
SV* fake_qr_package(REGEXP*) { return Zarn_newSVpvn("Regexp", 6); }

}  // namespace

// Defined outside the unnamed namespace to match the declaration at the top, which fake_comp needs
// to take its address. extern is required because a const object at namespace scope would
// otherwise have internal linkage. The entries are positional and must follow the member order of
// reg_engine.
extern const reg_engine pattern_test_engine = {fake_comp,  fake_exec, fake_intuit, fake_checkstr,
                                               fake_free,  fake_fetch, fake_store, fake_length,
                                               nullptr,    nullptr,   fake_qr_package};

namespace {

// ---------------------------------------------------------------- fixture
class Pattern : public ::testing::Test {
protected:
    COP cop{};

    // Clears the globals by which one test could influence the next: ZN_curpm decides what an
    // empty pattern stands for, and ZN_sawampersand whether a literal may be matched by intuit
    // alone.
    void SetUp() override {
        zarn_test_op_state(cop, 1);
        ZN_curpm = nullptr;
        ZN_sawampersand = false;
        g_exec_calls = g_free_calls = 0;
    }

    // Calls the engine table directly, so the pattern belongs to the test engine whatever the
    // hints say.
    static REGEXP* compile(const char* pat, U32 flags = 0) {
        return pattern_test_engine.comp(Zarn_sv_2mortal(Zarn_newSVpv(pat, 0)), flags);
    }
    static OP* op(unsigned type, Zarn_ppaddr_t fn, U8 flags = 0, U8 priv = 0, PADOFFSET targ = 0) {
        return zarn_test_op(type, fn, flags, priv, targ);
    }
    // Builds a pattern operator by hand. The op takes over the caller's reference to rx; none is
    // added.
    static PMOP* pmop(unsigned type, Zarn_ppaddr_t fn, REGEXP* rx, U32 pmflags, U8 flags) {
        PMOP* pm = cPMOPx(op(type, fn, flags));
        pm->pmpattern = rx;
        pm->pmflags = pmflags;
        return pm;
    }
    // OPf_STACKED tells the operator to take its subject from the stack, where match() pushes it.
    // Without it the target is $_, as in ExpressionReplacementRunsOncePerMatch.
    static PMOP* match_op(const char* pat, U32 pmflags = 0, U8 want = OPf_WANT_SCALAR) {
        return pmop(OP_MATCH, Zarn_pp_match, compile(pat), pmflags, OPf_STACKED | want);
    }

    static void push(SV* sv) {
        // Room is made before the write, and the returned pointer is stored because extending may
        // move the stack.
        ZN_stack_sp = stack_extend(ZN_stack_sp, 1);
        *++ZN_stack_sp = sv;
    }
    // Runs one run function on the prepared stack; returns what it left.
    static std::vector<SV*> call(OP* o, Zarn_ppaddr_t fn) {
        SV** base = ZN_stack_base;
        ZN_op = o;
        fn();
        // The slot at the base holds no value, so the results run from base + 1 up to and
        // including the stack pointer.
        std::vector<SV*> out(base + 1, ZN_stack_sp + 1);
        // Empties the stack, so the next call sees only what it pushes itself.
        ZN_stack_sp = ZN_stack_base;
        return out;
    }
    static std::vector<SV*> match(PMOP* pm, SV* subject) {
        push(subject);
        return call(pm, Zarn_pp_match);
    }

    static SV* str(const char* s) { return Zarn_newSVpv(s, 0); }
    // Sets the flag without converting anything, so s must already be encoded as UTF-8.
    static SV* utf8(const char* s) {
        SV* sv = str(s);
        SvUTF8_on(sv);
        return sv;
    }
    // Undef gets a visible marker, so expected values can tell it from an empty string.
    static std::string text(SV* sv) {
        if (!sv || !SvOK(sv)) return "<undef>";
        STRLEN len;
        const char* p = SvPV(sv, len);
        return std::string(p, len);
    }
    static std::string texts(const std::vector<SV*>& v) {
        std::string out;
        for (size_t i = 0; i < v.size(); ++i) out += (i ? "|" : "") + text(v[i]);
        return out;
    }
    // Magic can hang only on a body of type SVt_PVMG or above, so simpler values are not searched.
    // Magic with a negative mg_len is left behind when a position is dropped and counts as no
    // position.
    static IV pos_of(SV* sv) {
        MAGIC* mg = SvTYPE(sv) >= SVt_PVMG ? Zarn_mg_find(sv, ZARN_MAGIC_regex_global) : nullptr;
        return mg && mg->mg_len >= 0 ? mg->mg_len : -1;  // -1: no position
    }
    // Undoes the wrapper: "(?:ab)" has 6 bytes, and 6 - 3 - 1 leaves the 2 bytes "ab".
    static std::string pattern_text(REGEXP* rx) {
        return std::string(SvPVX(rx) + RxPREFIX_LEN(rx), SvCUR(rx) - RxPREFIX_LEN(rx) - 1);
    }
    // Reads through subbeg, so it shows what the pattern recorded as its subject, not what the
    // subject variable holds now.
    static std::string capture(const REGEXP* rx, U32 i) {
        const XPVREGEXP* r = RxBODY(rx);
        if (r->offs[i].start < 0) return "<unset>";
        return std::string(r->subbeg + r->offs[i].start, r->subbeg + r->offs[i].end);
    }

    // Runs f under a catch point; returns the message a die printed, or "".
    static std::string die_message(const std::function<void()>& f) {
        bool died = false;
        // The catch point calls the function with code 0 to run the body, and again with another
        // code after a die. A die that printed nothing still yields "<died>", so an empty result
        // means f returned normally.
        const std::string out = zarn_test_stderr_of([&] {
            Zarn_jmpenv_catch([&](JMPENV&, int code) {
                if (code == 0)
                    f();
                else
                    died = true;
            });
        });
        return died ? (out.empty() ? "<died>" : out) : "";
    }
};

// ---------------------------------------------------------------- glue
TEST_F(Pattern, RegcurlyRecognisesBraceQuantifiers) {
    // A quantifier needs a digit right after the brace, so "{,5}" is none. The text must begin
    // with the brace, and what follows the closing one does not matter: "{12,}x" counts.
    const struct { const char* text; I32 want; } cases[] = {
        {"{3}", 1}, {"{3,}", 1}, {"{3,5}", 1}, {"{12,}x", 1}, {"{,5}", 0},
        {"{}", 0},  {"{3", 0},   {"{a}", 0},   {"{,}", 0},    {"x{3}", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Zarn_regcurly(c.text), c.want) << c.text;
}

TEST_F(Pattern, TraceColoursComeFromTheEnvironment) {
    // Tabs separate the six colours. Missing ones become empty strings, and the sixth takes the
    // rest of the text, so seven fields leave "f\tg" in the last slot.
    const struct { const char* env; std::vector<std::string> want; } cases[] = {
        {nullptr, {"", "", "", "", "", ""}},
        {"", {"", "", "", "", "", ""}},
        {"one\ttwo", {"one", "two", "", "", "", ""}},
        {"a\tb\tc\td\te\tf\tg", {"a", "b", "c", "d", "e", "f\tg"}},
    };
    for (const auto& c : cases) {
        if (c.env)
            setenv("ZARN_RE_COLORS", c.env, 1);
        else
            unsetenv("ZARN_RE_COLORS");
        // Cleared so that the check after the call proves that the call set it.
        ZN_colorset = 0;
        Zarn_reginitcolors();
        EXPECT_EQ(ZN_colorset, 1);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(ZN_colors[i], c.want[i]) << (c.env ? c.env : "unset") << " " << i;
    }
}

TEST_F(Pattern, PregcompUsesTheEngineNamedUnderRegcomp) {
    // The name is the single control character with code 8; its hash carries the compile-time
    // hints.
    ZN_hintgv = Zarn_gv_fetchpv("\x08", GV_ADD, SVt_PVHV);
    if (!GvHV(ZN_hintgv)) GvHV(ZN_hintgv) = Zarn_newHV();
    HV* hh = GvHV(ZN_hintgv);
    SV* address = Zarn_newSViv(reinterpret_cast<IV>(&pattern_test_engine));
    // "absent" has to come first: the later cases store the key and nothing removes it in between.
    // An address counts only as a non-zero integer; the string "123" falls back to the built-in
    // engine.
    const struct { const char* what; SV* value; const reg_engine* want; } cases[] = {
        {"absent", nullptr, &ZN_core_reg_engine},
        {"address", address, &pattern_test_engine},
        {"zero", Zarn_newSViv(0), &ZN_core_reg_engine},
        {"string 123", str("123"), &ZN_core_reg_engine},
    };
    for (const auto& c : cases) {
        // The hash takes over a reference, so one is added; address is stored again after the
        // loop.
        if (c.value) hv_store(hh, "regcomp", 7, SvREFCNT_inc(c.value), 0);
        REGEXP* rx = Zarn_pregcomp(Zarn_sv_2mortal(str("abc")), 0);
        EXPECT_EQ(RxBODY(rx)->engine, c.want) << c.what;
        SvREFCNT_dec(rx);
    }

    // Compiled under the module's engine, the pattern keeps it afterwards.
    hv_store(hh, "regcomp", 7, SvREFCNT_inc(address), 0);
    PMOP* pm = pmop(OP_MATCH, Zarn_pp_match, Zarn_pregcomp(Zarn_sv_2mortal(str("(b)")), 0), 0,
                    OPf_STACKED | OPf_WANT_SCALAR);
    // The hint is removed before matching, so a run of the test engine can only come from the
    // pattern itself. The group in "(b)" keeps it from being a literal, which would be matched
    // without fake_exec.
    hv_delete(hh, "regcomp", 7, G_DISCARD);
    EXPECT_EQ(match(pm, str("abc")), std::vector<SV*>{&ZN_sv_yes});
    EXPECT_EQ(g_exec_calls, 1);
}

TEST_F(Pattern, LightweightCopyHasItsOwnCapturesAndKeepsTheProgramAlive) {
    REGEXP* parent = compile("(a)(b)(c)");
    REGEXP* copy = Zarn_reg_temp_copy(nullptr, parent);
    const XPVREGEXP* c = RxBODY(copy);
    EXPECT_EQ(c->parent_pattern, parent);
    EXPECT_EQ(c->engine_data, RxBODY(parent)->engine_data) << "the program is shared";
    EXPECT_EQ(SvPVX(copy), SvPVX(parent)) << "the pattern text is shared";
    // A buffer length of 0 marks the text as borrowed, so freeing the copy leaves the parent's
    // string alone.
    EXPECT_EQ(SvLEN(copy), 0u);
    EXPECT_NE(c->offs, RxBODY(parent)->offs);

    PMOP* pm = pmop(OP_MATCH, Zarn_pp_match, copy, 0, OPf_STACKED | OPf_WANT_SCALAR);
    EXPECT_EQ(match(pm, str("xabc")), std::vector<SV*>{&ZN_sv_yes});
    EXPECT_EQ(capture(copy, 3), "c");
    EXPECT_EQ(RxBODY(parent)->offs[0].start, -1) << "the parent's captures are untouched";

    // The parent is released first on purpose. The copy's reference must keep the shared program
    // until the copy goes too, and it must then be freed exactly once.
    SvREFCNT_dec(parent);
    EXPECT_EQ(g_free_calls, 0) << "the copy holds the parent";
    SvREFCNT_dec(copy);
    EXPECT_EQ(g_free_calls, 1);
}

TEST_F(Pattern, PregexecCopiesTheSubjectUnlessAskedNotTo) {
    REGEXP* rx = Zarn_re_compile(Zarn_sv_2mortal(str("b")), 0);
    char subject[] = "abc";
    // With nosave 0 the pattern owns a copy of the subject. With 1 it points straight into the
    // caller's buffer, which must then outlive any use of the captures.
    for (U32 nosave : {0u, 1u}) {
        ASSERT_TRUE(Zarn_pregexec(rx, subject, subject + 3, subject, 0, str("abc"), nosave));
        const XPVREGEXP* r = RxBODY(rx);
        EXPECT_EQ(r->subbeg == subject, nosave != 0) << nosave;
        EXPECT_EQ((r->extflags & RXf_COPY_DONE) != 0, nosave == 0) << nosave;
    }
}

TEST_F(Pattern, SaveReContextSavesTheMatcherAndLocalisesCaptures) {
    // The last match has two groups, but only the variable $1 is created below. The test needs
    // this difference to show that $2 is not made just to be localised.
    PMOP* last = match_op("(a)(b)");
    ASSERT_EQ(match(last, str("ab")), std::vector<SV*>{&ZN_sv_yes});
    GV* one = Zarn_gv_fetchpv("1", GV_ADD, SVt_PV);
    if (!GvSV(one)) Zarn_gv_add_by_type(one, SVt_NULL);
    SV* outer_one = GvSV(one);
    // Arbitrary non-zero values, so that both the clearing on save and the restoring at scope exit
    // can be seen.
    U8 cache[4];
    ZN_reg_state.whilem_cache = cache;
    ZN_reg_state.whilem_iter_left = 7;
    ZN_reg_state.saved_sublen = 9;

    Zarn_push_scope();
    Zarn_save_re_context();
    EXPECT_EQ(ZN_reg_state.whilem_cache, nullptr);
    EXPECT_EQ(ZN_reg_state.whilem_iter_left, 0);
    EXPECT_EQ(ZN_reg_state.saved_sublen, 0u);
    EXPECT_NE(GvSV(one), outer_one) << "$1 is localised";
    EXPECT_EQ(hv_fetch(ZN_defstash, "2", 1, false), nullptr) << "a name never made is left alone";
    Zarn_pop_scope();

    EXPECT_EQ(ZN_reg_state.whilem_cache, cache);
    EXPECT_EQ(ZN_reg_state.whilem_iter_left, 7);
    EXPECT_EQ(GvSV(one), outer_one);
}

TEST_F(Pattern, RegnextFollowsTheNextFieldOrTheArgument) {
    // unit: 0 plain node (next 2), 2 BRANCHJ (next in arg: 3), 5 node with no next.
    U32 units[8] = {};
    // The nodes are laid over 32-bit units, and the third field is the distance to the next node
    // in units: from 0 a distance of 2 leads to unit 2.
    auto* nodes = reinterpret_cast<prog_node*>(units);
    nodes[0] = {0, 1, 2};
    // The next field is 0, yet this is not the end of the chain: for this node type the distance
    // is the 32-bit argument in the following unit, and 2 + 3 gives unit 5.
    nodes[2] = {0, 56, 0};
    const I32 arg = 3;
    std::memcpy(&units[3], &arg, sizeof arg);
    nodes[5] = {0, 1, 0};
    EXPECT_EQ(Zarn_regnext(&nodes[0]), &nodes[2]);
    EXPECT_EQ(Zarn_regnext(&nodes[2]), &nodes[5]);
    EXPECT_EQ(Zarn_regnext(&nodes[5]), nullptr);
    EXPECT_EQ(Zarn_regnext(nullptr), nullptr);
}

TEST_F(Pattern, RegclassSwashReadsTheClassDataSlot) {
    REGEXP* rx = compile("a");
    // The fake program is set aside because the function under test needs a real prog_private in
    // engine_data. It goes back at the end, as fake_free would otherwise delete the wrong type.
    fake_prog* fake = prog_of(rx);
    auto* program = static_cast<prog_private*>(std::calloc(1, sizeof(prog_private) + 16));
    // One more pointer than the struct declares is allocated, since data[1] is used.
    auto* data = static_cast<reg_data*>(std::calloc(1, sizeof(reg_data) + sizeof(void*)));
    char kinds[2] = {'n', 's'};
    AV* entry = Zarn_newAV();
    SV* description = str("0100\t01FF\n");
    AV* alternatives = Zarn_newAV();
    // Layout of a class entry: the textual description at 0, the built swash at 1 and the
    // alternatives at 2. Here slot 1 is a plain string, which stands for a swash that has not been
    // built.
    Zarn_av_store(entry, 0, description);
    Zarn_av_store(entry, 1, str("not built"));
    Zarn_av_store(entry, 2, alternatives);
    data->count = 2;
    data->what = kinds;
    data->data[1] = Zarn_newRV(entry);
    program->data = data;
    RxBODY(rx)->engine_data = program;

    U32 node[2] = {};
    // The unit after the node names the slot in the data table, so the class is found in data[1].
    const I32 index = 1;
    std::memcpy(&node[1], &index, sizeof index);
    SV* list = nullptr;
    SV* alt = nullptr;
    // With initialisation off and no reference in slot 1 the result is null, but the description
    // and the alternatives are still reported.
    EXPECT_EQ(Zarn_regclass_swash(rx, reinterpret_cast<prog_node*>(node), false, &list, &alt), nullptr);
    EXPECT_EQ(list, description);
    EXPECT_EQ(alt, alternatives);

    SV* built = Zarn_newRV(Zarn_newHV());
    // A reference in slot 1 is returned as it is, even with initialisation allowed, so nothing is
    // built twice. The null output pointers show that those results are optional.
    Zarn_av_store(entry, 1, built);
    EXPECT_EQ(Zarn_regclass_swash(rx, reinterpret_cast<prog_node*>(node), true, nullptr, nullptr), built);
    RxBODY(rx)->engine_data = reinterpret_cast<prog_private*>(fake);
}

// ---------------------------------------------------------------- match
TEST_F(Pattern, MatchResultsByContext) {
    // Without groups a list match returns 1, and a failed one returns nothing, where scalar
    // context gives an empty string. In "(a)(x*)(b)" group 2 matched nothing and is "", while the
    // skipped "(q)?" is undef.
    const struct { const char* pat; const char* subject; U8 want; const char* result; } cases[] = {
        {"b", "abc", OPf_WANT_SCALAR, "1"},
        {"x", "abc", OPf_WANT_SCALAR, ""},
        {"b", "abc", OPf_WANT_LIST, "1"},
        {"x", "abc", OPf_WANT_LIST, "<none>"},
        {"(a)(x*)(b)", "zab", OPf_WANT_LIST, "a||b"},
        {"(q)?(b)", "ab", OPf_WANT_LIST, "<undef>|b"},
    };
    for (const auto& c : cases) {
        const std::vector<SV*> got = match(match_op(c.pat, 0, c.want), str(c.subject));
        EXPECT_EQ(got.empty() ? "<none>" : texts(got), c.result) << c.pat << " on " << c.subject;
    }
}

TEST_F(Pattern, GlobalListMatchCollectsEveryMatch) {
    // A list match runs until it fails, and that failure drops the position. PMf_CONTINUE keeps it
    // at the end of the last match, here 3.
    const struct { const char* pat; U32 flags; const char* result; IV pos; } cases[] = {
        {"a", PMf_GLOBAL, "a|a|a", -1},
        {"(a)", PMf_GLOBAL, "a|a|a", -1},
        {"a", PMf_GLOBAL | PMf_CONTINUE, "a|a|a", 3},
    };
    for (const auto& c : cases) {
        SV* subject = str("aaa");
        EXPECT_EQ(texts(match(match_op(c.pat, c.flags, OPf_WANT_LIST), subject)), c.result) << c.pat;
        EXPECT_EQ(pos_of(subject), c.pos) << c.pat << " flags " << c.flags;
    }
}

TEST_F(Pattern, GlobalScalarMatchSteps) {
    // On "aba" the matches end at 1 and 3, and the third call fails. That removes the position, or
    // leaves it at 3 with PMf_CONTINUE.
    for (bool cont : {false, true}) {
        PMOP* pm = match_op("a", PMf_GLOBAL | (cont ? PMf_CONTINUE : 0));
        SV* subject = str("aba");
        std::vector<IV> positions;
        std::vector<bool> results;
        for (int i = 0; i < 3; ++i) {
            results.push_back(match(pm, subject)[0] == &ZN_sv_yes);
            positions.push_back(pos_of(subject));
        }
        EXPECT_EQ(results, (std::vector<bool>{true, true, false}));
        EXPECT_EQ(positions, (std::vector<IV>{1, 3, cont ? 3 : -1})) << "with /c: " << cont;
    }
}

TEST_F(Pattern, ZeroLengthGlobalMatchMovesOn) {
    PMOP* pm = match_op("x*", PMf_GLOBAL);
    SV* subject = str("ab");
    std::vector<IV> positions;
    while (match(pm, subject)[0] == &ZN_sv_yes) positions.push_back(pos_of(subject));
    EXPECT_EQ(positions, (std::vector<IV>{0, 1, 2}));
    // The failure that ended the loop dropped the position, so this match starts over from the
    // beginning.
    match(pm, subject);
    PMOP* again = match_op("x*", PMf_GLOBAL);
    MAGIC* mg = Zarn_mg_find(subject, ZARN_MAGIC_regex_global);
    // Sets up by hand the state after an empty match at 1. The next match must end beyond 1, so
    // "x*" is refused there and found empty at 2.
    mg->mg_len = 1;
    mg->mg_flags |= MGf_MINMATCH;
    ASSERT_EQ(match(again, subject)[0], &ZN_sv_yes);
    EXPECT_EQ(pos_of(subject), 2) << "an empty match at pos is not repeated there";
}

TEST_F(Pattern, ShortSubjectFailsWithoutTouchingPos) {
    SV* subject = str("ab");
    // Gives the subject a position of 1 directly. "abc" needs 3 bytes and the subject has 2, so
    // the operator gives up on the length alone, before the step that would drop the position.
    Zarn_sv_magicext(subject, nullptr, ZARN_MAGIC_regex_global, &ZN_vtbl_mglob, nullptr, 0)->mg_len = 1;
    const I32 before = g_exec_calls;
    EXPECT_EQ(match(match_op("abc", PMf_GLOBAL), subject)[0], &ZN_sv_no);
    EXPECT_EQ(pos_of(subject), 1);
    EXPECT_EQ(g_exec_calls, before) << "the engine is not asked";
}

TEST_F(Pattern, OnceMatchSucceedsOnlyOnce) {
    // The "used" mark sits on the operator and not on the subject, so a different string with the
    // same content fails too.
    PMOP* pm = match_op("b", PMf_ONCE);
    EXPECT_EQ(match(pm, str("abc"))[0], &ZN_sv_yes);
    EXPECT_TRUE(pm->pmflags & PMf_USED);
    EXPECT_EQ(match(pm, str("abc"))[0], &ZN_sv_no);
    pm->pmflags &= ~PMf_USED;  // what reset does
    EXPECT_EQ(match(pm, str("abc"))[0], &ZN_sv_yes);
}

TEST_F(Pattern, EmptyPatternStandsForTheLastSuccessfulMatch) {
    PMOP* empty = match_op("");
    EXPECT_EQ(match(empty, str("xyz"))[0], &ZN_sv_yes) << "with no earlier match it matches as empty";
    PMOP* b = match_op("b");
    ASSERT_EQ(match(b, str("abc"))[0], &ZN_sv_yes);
    // "xyz" would match an empty pattern; it fails because the pattern "b" is used in its place.
    EXPECT_EQ(match(empty, str("xyz"))[0], &ZN_sv_no);
    EXPECT_EQ(match(empty, str("xbz"))[0], &ZN_sv_yes);
    // The successful match through the empty operator leaves the operator with the real pattern as
    // the last one. Otherwise the next empty pattern would refer to an empty one.
    EXPECT_EQ(ZN_curpm, b);
}

TEST_F(Pattern, CapturesOfANonGlobalMatchSurviveAChangeOfTheSubject) {
    PMOP* pm = match_op("(b)");
    SV* subject = str("abc");
    ASSERT_EQ(match(pm, subject)[0], &ZN_sv_yes);
    // Overwrites the buffer the match ran on. The capture still reads "b" because the pattern kept
    // a copy of the subject.
    Zarn_sv_setpvn(subject, "zzz", 3);
    EXPECT_EQ(capture(pm->pmpattern, 1), "b");
}

TEST_F(Pattern, LiteralPatternIsConfirmedByIntuitAlone) {
    PMOP* pm = match_op("abc");
    EXPECT_EQ(match(pm, str("xxabc"))[0], &ZN_sv_yes);
    EXPECT_EQ(g_exec_calls, 0);
    // The offsets come from the match operator, since fake_intuit reports just a start: 2, plus
    // the 3 bytes of the literal, gives 5.
    EXPECT_EQ(RxBODY(pm->pmpattern)->offs[0].start, 2);
    EXPECT_EQ(RxBODY(pm->pmpattern)->offs[0].end, 5);
    EXPECT_EQ(texts(match(match_op("ab", PMf_GLOBAL, OPf_WANT_LIST), str("abxab"))), "ab|ab");
    EXPECT_EQ(g_exec_calls, 0);
    ZN_sawampersand = true;
    EXPECT_EQ(match(pm, str("abc"))[0], &ZN_sv_yes);
    EXPECT_EQ(g_exec_calls, 1) << "$& seen: the engine runs";
}

TEST_F(Pattern, CapturesOfUtf8TextAreUtf8) {
    // The group has two dots because '.' takes one byte and the character has two. The string
    // literal is split because the 'b' would otherwise be read as part of the hex escape.
    std::vector<SV*> got = match(match_op("a(..)b", 0, OPf_WANT_LIST), utf8("a\xC3\xA9" "b"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(SvUTF8(got[0]));
    EXPECT_EQ(text(got[0]), "\xC3\xA9");
}

// ---------------------------------------------------------------- qr and run-time compilation
TEST_F(Pattern, QrPushesABlessedLightweightCopy) {
    PMOP* pm = pmop(OP_QR, Zarn_pp_qr, compile("a(b)"), 0, OPf_WANT_SCALAR);
    std::vector<SV*> got = call(pm, Zarn_pp_qr);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(SvROK(got[0]));
    REGEXP* copy = SvRV(got[0]);
    EXPECT_EQ(SvTYPE(copy), SVt_REGEXP);
    // The operator's own pattern becomes the parent and is not handed out, so each qr value can
    // hold captures of its own.
    EXPECT_EQ(RxBODY(copy)->parent_pattern, pm->pmpattern);
    EXPECT_TRUE(SvOBJECT(copy));
    EXPECT_STREQ(HvNAME_get(SvSTASH(copy)), "Regexp");
}

// Wires a small op chain, reset to comp to after, with comp->other naming the match op that
// receives the pattern. call() runs pp_regcomp alone, so the links matter only where a test checks
// how they are rewired.
class PatternRuntime : public Pattern {
protected:
    PMOP* target = nullptr;
    LOGOP* comp = nullptr;
    OP* reset = nullptr;
    OP* after = nullptr;

    void SetUp() override {
        Pattern::SetUp();
        target = pmop(OP_MATCH, Zarn_pp_match, nullptr, 0, OPf_STACKED | OPf_WANT_SCALAR);
        reset = op(OP_REGCRESET, Zarn_pp_regcreset);
        after = op(OP_NULL, Zarn_pp_null);
        comp = cLOGOPx(op(OP_REGCOMP, Zarn_pp_regcomp, OPf_KIDS));
        comp->first = reset;
        comp->other = target;
        comp->next = after;
        reset->next = comp;
    }
    // The operator leaves its result in the target op and not on the stack. The pointer is still
    // owned by that op, so it may be replaced on the next call.
    REGEXP* compile_runtime(SV* value) {
        push(value);
        call(comp, Zarn_pp_regcomp);
        return target->pmpattern;
    }
};

TEST_F(PatternRuntime, SameTextCompilesOnce) {
    ZN_curcop->hints_hash = Zarn_refcounted_he_new(
        nullptr, str("regcomp"), Zarn_newSViv(reinterpret_cast<IV>(&pattern_test_engine)));
    REGEXP* first = compile_runtime(str("ab"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(RxBODY(first)->engine, &pattern_test_engine) << "the engine named in the statement's hints";
    // Taken as a baseline, because the counter is not cleared between tests.
    const int compiles = g_comp_calls;
    EXPECT_EQ(compile_runtime(str("ab")), first);
    EXPECT_EQ(g_comp_calls, compiles);
    EXPECT_EQ(pattern_text(compile_runtime(str("cd"))), "cd");
    EXPECT_EQ(g_comp_calls, compiles + 1);
}

TEST_F(PatternRuntime, WithoutHintsTheBuiltInEngineCompiles) {
    EXPECT_EQ(RxBODY(compile_runtime(str("ab")))->engine, &ZN_core_reg_engine);
}

TEST_F(PatternRuntime, KeepOnceCutsTheCompilationOut) {
    // With PMf_KEEP the first compilation is final: the reset op is linked past comp to the op
    // after it, so later passes do not reach the compile step.
    target->pmflags |= PMf_KEEP;
    target->op_private |= OPpRUNTIME;
    compile_runtime(str("ab"));
    EXPECT_EQ(reset->next, after);
    EXPECT_FALSE(target->op_private & OPpRUNTIME);
}

TEST_F(PatternRuntime, CodeBlocksAreAllowedOnlyWhenTheOpSaysSo) {
    // The test engine records what the compile call saw.
    ZN_curcop->hints_hash = Zarn_refcounted_he_new(
        nullptr, str("regcomp"), Zarn_newSViv(reinterpret_cast<IV>(&pattern_test_engine)));
    compile_runtime(str("ab"));
    EXPECT_EQ(g_interp_cnt_seen, 0);
    comp->flags |= OPf_SPECIAL;
    // The text must differ from the first one. With "ab" again nothing would be compiled, and the
    // recorded value would stay at 0.
    compile_runtime(str("cd"));
    EXPECT_EQ(g_interp_cnt_seen, I32_MAX);
    // The permission covers just that compilation; left at its maximum it would let later patterns
    // run code as well.
    EXPECT_EQ(ZN_reginterp_cnt, 0);
}

TEST_F(PatternRuntime, InterpolatedQrBecomesACopy) {
    REGEXP* qr = compile("x(y)");
    REGEXP* got = compile_runtime(Zarn_sv_2mortal(Zarn_newRV(qr)));
    EXPECT_EQ(RxBODY(got)->parent_pattern, qr);
    // Unlike equal text, an equal qr object is not cached, since each copy needs its own captures.
    REGEXP* again = compile_runtime(Zarn_sv_2mortal(Zarn_newRV(qr)));
    EXPECT_NE(again, got) << "always a fresh copy";
}

TEST_F(PatternRuntime, StackedPiecesAreJoined) {
    comp->flags |= OPf_STACKED;
    // Pad slot that takes the joined text.
    comp->targ = 3;
    // The mark sits below the first piece, so the operator knows how many of the stacked values to
    // join.
    push_mark(ZN_stack_sp);
    push(str("a"));
    push(str("b"));
    push(str("c"));
    call(comp, Zarn_pp_regcomp);
    EXPECT_EQ(pattern_text(target->pmpattern), "abc");
}

// ---------------------------------------------------------------- pos, study, reset
TEST_F(Pattern, PosReportsCharactersPlusTheArrayBase) {
    // Positions are stored in bytes and reported in characters: byte 2 of a two-byte character
    // followed by "x" is character 1. An array base of 1 is added on top, 2 + 1 = 3.
    const struct { bool utf8; IV base; I32 bytes; IV want; } cases[] = {
        {false, 0, 2, 2}, {true, 0, 2, 1}, {false, 1, 2, 3},
    };
    for (const auto& c : cases) {
        SV* sv = c.utf8 ? utf8("\xC3\xA9x") : str("abc");
        Zarn_sv_magicext(sv, nullptr, ZARN_MAGIC_regex_global, &ZN_vtbl_mglob, nullptr, 0)->mg_len = c.bytes;
        if (c.base) {
            // The base takes both parts: the hint bit says that one is in force, and the hints
            // hash holds its value.
            cop.hints |= HINT_ARYBASE;
            cop.hints_hash = Zarn_refcounted_he_new(nullptr, str("$["), Zarn_newSViv(c.base));
        }
        push(sv);
        std::vector<SV*> got = call(op(OP_POS, Zarn_pp_pos, 0, 0, 2), Zarn_pp_pos);
        EXPECT_EQ(SvIV(got[0]), c.want);
        cop.hints = 0;
    }
    push(str("no pos"));
    EXPECT_EQ(call(op(OP_POS, Zarn_pp_pos, 0, 0, 2), Zarn_pp_pos)[0], &ZN_sv_undef);
}

TEST_F(Pattern, PosAsAnLvalueIsAProxy) {
    SV* sv = str("abc");
    push(sv);
    std::vector<SV*> got = call(op(OP_POS, Zarn_pp_pos, OPf_MOD, 0, 4), Zarn_pp_pos);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(SvTYPE(got[0]), SVt_PVLV);
    EXPECT_EQ(LvTYPE(got[0]), ZARN_MAGIC_pos);
    EXPECT_EQ(LvTARG(got[0]), sv);
    // Assigning changes only the proxy's own value; the set magic called next carries it over to
    // the position of the target.
    Zarn_sv_setiv(got[0], 2);
    Zarn_mg_set(got[0]);
    EXPECT_EQ(pos_of(sv), 2);
}

TEST_F(Pattern, StudyIndexesTheBytesOfAString) {
    SV* sv = str("abca");
    push(sv);
    EXPECT_EQ(call(op(OP_STUDY, Zarn_pp_study), Zarn_pp_study)[0], &ZN_sv_yes);
    EXPECT_EQ(ZN_lastscream, sv);
    EXPECT_TRUE(SvFLAGS(sv) & SVp_SCREAM);
    // Each byte value maps to the index of its first occurrence, or -1 if it does not occur.
    EXPECT_EQ(ZN_screamfirst['a'], 0);
    EXPECT_EQ(ZN_screamfirst['c'], 2);
    EXPECT_EQ(ZN_screamfirst['z'], -1);
    // Each entry is the distance to the next equal byte, so the 'a' at 0 holds 3. Where no equal
    // byte follows, the entry is the negated index: -1 for 'b', -2 for 'c', -3 for the last 'a'.
    EXPECT_EQ(std::vector<I32>(ZN_screamnext, ZN_screamnext + 4), (std::vector<I32>{3, -1, -2, -3}));
    EXPECT_EQ(pos_of(sv), -1) << "position magic without a position";
    push(sv);
    EXPECT_EQ(call(op(OP_STUDY, Zarn_pp_study), Zarn_pp_study)[0], &ZN_sv_yes);

    const struct { const char* what; SV* value; } refused[] = {
        {"empty", str("")}, {"utf8", utf8("\xC3\xA9")}, {"reference", Zarn_newRV(str("x"))},
    };
    for (const auto& r : refused) {
        push(r.value);
        EXPECT_EQ(call(op(OP_STUDY, Zarn_pp_study), Zarn_pp_study)[0], &ZN_sv_no) << r.what;
    }
}

TEST_F(Pattern, ResetWithLettersClearsThosePackageVariables) {
    GV* x = Zarn_gv_fetchpv("xray", GV_ADD, SVt_PV);
    GV* y = Zarn_gv_fetchpv("yank", GV_ADD, SVt_PV);
    Zarn_sv_setpvn(GvSV(x), "1", 1);
    Zarn_sv_setpvn(GvSV(y), "2", 1);
    // The letter selects variables by the first character of their names, so "xray" is cleared and
    // "yank" is not.
    push(str("x"));
    EXPECT_EQ(call(op(OP_RESET, Zarn_pp_reset, 0, 1), Zarn_pp_reset), std::vector<SV*>{&ZN_sv_yes});
    EXPECT_FALSE(SvOK(GvSV(x)));
    EXPECT_EQ(text(GvSV(y)), "2");
}

// ---------------------------------------------------------------- substitution
class Subst : public Pattern {
protected:
    // s/pat/repl/ with a constant replacement on target; returns the result.
    std::vector<SV*> subst(const char* pat, SV* repl, SV* targ, U32 pmflags = 0) {
        // PMf_CONST means the replacement is a ready value on the stack, above the target, which
        // fixes the order of the two pushes.
        PMOP* pm = pmop(OP_SUBST, Zarn_pp_subst, compile(pat), pmflags | PMf_CONST, OPf_STACKED | OPf_WANT_SCALAR);
        push(targ);
        push(repl);
        return call(pm, Zarn_pp_subst);
    }
};

TEST_F(Subst, ConstantReplacements) {
    // The rows cover replacements that keep, grow and shrink the length. "x*" on "abc" matches
    // empty before each letter and at the end, four times. Failure returns an empty string, not 0.
    const struct { const char* pat; const char* repl; const char* subject; bool global; const char* result; const char* ret; } cases[] = {
        {"o", "0", "hello world", false, "hell0 world", "1"},
        {"x", "yy", "axbx", true, "ayybyy", "2"},
        {"xx", "y", "xxaxx", true, "yay", "2"},
        {"x*", "-", "abc", true, "-a-b-c-", "4"},
        {"(b)", "", "abc", false, "ac", "1"},
        {"q", "z", "abc", false, "abc", ""},
        {"q", "z", "abc", true, "abc", ""},
    };
    for (const auto& c : cases) {
        SV* targ = str(c.subject);
        std::vector<SV*> got = subst(c.pat, str(c.repl), targ, c.global ? PMf_GLOBAL : 0);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(text(got[0]), c.ret) << c.pat << " on " << c.subject;
        EXPECT_EQ(text(targ), c.result) << c.pat << " on " << c.subject;
    }
}

TEST_F(Subst, SingleInPlaceReplacementMovesTheShorterSide) {
    // The long tail makes one side of the match far cheaper to move. After "abb" it is cheaper to
    // shift the single 'a' forward and cut the start; in the second half only the final "b" moves
    // down.
    const std::string tail(200, 't');
    SV* near_start = str(("abb" + tail).c_str());
    subst("bb", str("c"), near_start);
    EXPECT_EQ(text(near_start), "ac" + tail);
    EXPECT_TRUE(SvOOK(near_start)) << "the front is chopped, the tail stays";

    SV* near_end = str((tail + "ab").c_str());
    subst("a", str(""), near_end);
    EXPECT_EQ(text(near_end), tail + "b");
    EXPECT_FALSE(SvOOK(near_end));
}

TEST_F(Subst, FailureLeavesTheTargetAlone) {
    // Matching needs the number as text, but a failed substitution must not turn the target itself
    // into a string.
    SV* targ = Zarn_newSViv(42);
    std::vector<SV*> got = subst("x", str("y"), targ);
    EXPECT_EQ(got[0], &ZN_sv_no);
    EXPECT_TRUE(SvIOK(targ));
}

TEST_F(Subst, NumberTargetBecomesAPlainString) {
    SV* targ = Zarn_newSViv(123);
    subst("2", str("x"), targ);
    EXPECT_EQ(text(targ), "1x3");
    EXPECT_TRUE(SvPOK(targ));
    EXPECT_FALSE(SvIOK(targ));
}

TEST_F(Subst, ReadOnlyAndContainerTargetsDie) {
    SV* ro = str("abc");
    SvFLAG_on(ro, SVf_READONLY);
    // An array as target is refused with the same message as a read-only scalar.
    for (SV* targ : {ro, static_cast<SV*>(Zarn_newAV())}) {
        EXPECT_NE(die_message([&] { subst("a", str("b"), targ); })
                      .find("Modification of a read-only value attempted"),
                  std::string::npos);
    }
}

TEST_F(Subst, Utf8AndByteSidesMeetAsUtf8) {
    SV* targ = utf8("a\xC3\xA9");
    // The replacement byte is converted to two bytes before it is inserted; copied as it is, it
    // would make the flagged string malformed.
    subst("a", str("\xE9"), targ);  // Latin-1 e-acute in a byte string
    EXPECT_TRUE(SvUTF8(targ));
    EXPECT_EQ(text(targ), "\xC3\xA9\xC3\xA9");

    // The opposite case: the byte target must be converted because the replacement is UTF-8,
    // including the pieces between matches.
    SV* bytes = str("\xE9x\xE9x");
    subst("x", utf8("\xC3\xBC"), bytes, PMf_GLOBAL);
    EXPECT_TRUE(SvUTF8(bytes));
    EXPECT_EQ(text(bytes), "\xC3\xA9\xC3\xBC\xC3\xA9\xC3\xBC") << "every byte piece is upgraded";
}

TEST_F(Subst, EmptyPatternUsesTheLastSuccessfulMatch) {
    ASSERT_EQ(match(match_op("b"), str("abc"))[0], &ZN_sv_yes);
    SV* targ = str("abc");
    subst("", str("X"), targ);
    EXPECT_EQ(text(targ), "aXc");
}

TEST_F(Subst, EndlessMatchingIsASubstitutionLoop) {
    SV* targ = str("abc");
    // The test engine returns the same empty match each time, so without a limit on the number of
    // iterations this call would not end.
    EXPECT_NE(die_message([&] { subst("!loop", str("-"), targ, PMf_GLOBAL); }).find("Substitution loop"),
              std::string::npos);
}

// The replacement expression: "<pos>", after disturbing the pattern's captures.
REGEXP* g_disturb = nullptr;
// Stands for the code of a replacement expression. It pushes the position visible at that moment,
// which is the start of the current match: 1 and then 3 in "abcbd".
OP* pp_replacement(void) {
    SV* targ = GvSV(ZN_defgv);
    MAGIC* mg = Zarn_mg_find(targ, ZARN_MAGIC_regex_global);
    char other[] = "zzbzz";
    // Runs on the very pattern the substitution is using. It leaves offsets 2 to 3 and a subject
    // pointer into this local buffer, so the substitution must restore its own saved captures
    // before it goes on.
    fake_exec(g_disturb, other, other + 5, other, 0, nullptr, nullptr, 0);  // a nested match
    SV* value = Zarn_sv_2mortal(Zarn_newSVpvf("<%d>", static_cast<int>(mg->mg_len)));
    ZN_stack_sp = stack_extend(ZN_stack_sp, 1);
    *++ZN_stack_sp = value;
    return ZN_op->next;
}

TEST_F(Subst, ExpressionReplacementRunsOncePerMatch) {
    const struct { U32 pmflags; const char* result; const char* ret; } cases[] = {
        {PMf_GLOBAL, "a<1>c<3>d", "2"},
        {0, "a<1>cbd", "1"},
    };
    for (const auto& c : cases) {
        REGEXP* rx = compile("b");
        g_disturb = rx;
        // Without OPf_STACKED the target is $_, and without PMf_CONST the replacement is run as
        // code for each match.
        PMOP* pm = pmop(OP_SUBST, Zarn_pp_subst, rx, c.pmflags, OPf_WANT_SCALAR);
        LOGOP* cont = cLOGOPx(op(OP_SUBSTCONT, Zarn_pp_substcont));
        OP* repl = op(OP_NULL, pp_replacement);
        cont->other = pm;
        repl->next = cont;
        // These links form the loop: the substitution enters at pmreplstart, the replacement leads
        // to substcont, and that goes back to the replacement while matches remain.
        pm->pmreplroot = cont;
        pm->pmreplstart = repl;
        if (!GvSV(ZN_defgv)) Zarn_gv_add_by_type(ZN_defgv, SVt_NULL);
        SV* targ = GvSV(ZN_defgv);
        Zarn_sv_setpvn(targ, "abcbd", 5);
        // The loop keeps its state in a context entry; the depth is noted to check that the entry
        // is popped at the end.
        const I32 depth = ZN_curstackinfo->context_ix;

        ZN_op = pm;
        // The whole op chain must run here, because control passes between the operators; call()
        // would run just one of them.
        Zarn_runops_standard();
        EXPECT_EQ(text(targ), c.result);
        ASSERT_EQ(ZN_stack_sp - ZN_stack_base, 1);
        EXPECT_EQ(text(*ZN_stack_sp), c.ret);
        EXPECT_EQ(ZN_curstackinfo->context_ix, depth) << "the substitution context is gone";
        ZN_stack_sp = ZN_stack_base;
    }
}

// ---------------------------------------------------------------- split
class Split : public Pattern {
protected:
    // RXf_SPLIT is needed for the pattern " " to get its special meaning in fake_comp.
    PMOP* pushre(const char* pat) {
        return pmop(OP_PUSHRE, Zarn_pp_pushre, compile(pat, RXf_SPLIT), 0, 0);
    }
    std::vector<SV*> split(PMOP* re, SV* subject, IV limit, U8 want = OPf_WANT_LIST, PADOFFSET targ = 5) {
        // The operator expects the pattern op itself, cast to an SV pointer, then the subject and
        // the limit, in this order.
        push(reinterpret_cast<SV*>(re));
        push(subject);
        push(Zarn_sv_2mortal(Zarn_newSViv(limit)));
        return call(op(OP_SPLIT, Zarn_pp_split, want, 0, targ), Zarn_pp_split);
    }
};

TEST_F(Split, FieldsByPatternKind) {
    // Limit 0 drops trailing empty fields, -1 keeps them, and a positive limit caps the count:
    // "a,b,,," with 2 gives "a" and "b,,,". Captures appear between the fields, undef if unset.
    // The pattern " " skips leading white space, while "\s+" yields an empty first field.
    const struct { const char* pat; const char* subject; IV limit; const char* fields; } cases[] = {
        {" ", "  a b  c  ", 0, "a|b|c"},
        {" ", "  a b  c  ", -1, "a|b|c|"},
        {"\\s+", " a b", 0, "|a|b"},
        {",", "a,b,,,", 0, "a|b"},
        {",", "a,b,,,", -1, "a|b|||"},
        {",", "a,b,,,", 2, "a|b,,,"},
        {",", "", 0, "<none>"},
        {"::", "a::b::c", 0, "a|b|c"},
        {"(1)", "a1b", 0, "a|1|b"},
        {"(x)?1", "a1b", 0, "a|<undef>|b"},
        {"(x)?1", "a1", 0, "a"},
        {"^", "a\nb\nc", 0, "a\n|b\n|c"},
        {"", "abc", 0, "a|b|c"},
        {"", "abcd", 3, "a|b|cd"},
        {"x*", "ab", 0, "a|b"},
    };
    for (const auto& c : cases) {
        std::vector<SV*> got = split(pushre(c.pat), str(c.subject), c.limit);
        EXPECT_EQ(got.empty() ? "<none>" : texts(got), c.fields) << "/" << c.pat << "/ on " << c.subject
                                                                 << " limit " << c.limit;
    }
}

TEST_F(Split, Utf8TextSplitsIntoCharacters) {
    // Three bytes but two characters: an empty pattern must step by whole characters in UTF-8
    // text, not by bytes.
    std::vector<SV*> got = split(pushre(""), utf8("\xC3\xA9z"), 0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(text(got[0]), "\xC3\xA9");
    EXPECT_TRUE(SvUTF8(got[0]));
}

TEST_F(Split, ScalarContextCountsWithoutMakingValues) {
    PMOP* re = pushre(",");
    // Read after the pattern is built, because compile() makes a mortal of its own.
    const I32 tmps = ZN_tmps_ix;
    std::vector<SV*> got = split(re, str("a,b,,,"), 0, OPf_WANT_SCALAR);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(SvIV(got[0]), 2);
    // The count is returned in the operator's pad slot, 5 by default in split(), and not in a new
    // value.
    EXPECT_EQ(got[0], ZN_curpad[5]);
    EXPECT_EQ(ZN_tmps_ix, tmps + 1) << "only the limit's mortal";
}

TEST_F(Split, FoldedArrayAssignmentFillsTheArray) {
    GV* gv = Zarn_gv_fetchpv("parts", GV_ADD, SVt_PVAV);
    for (bool list : {false, true}) {
        PMOP* re = pushre(",");
        // Naming an array on the pattern op makes split store its fields there directly, without a
        // separate assignment.
        re->pmtargetgv = gv;
        if (list) re->pmflags |= PMf_ONCE;
        // An old element at index 7 shows that the array is emptied first: afterwards the last
        // index must be 2.
        Zarn_av_store(GvAV(gv), 7, str("old"));
        std::vector<SV*> got = split(re, str("a,b,c"), 0, list ? OPf_WANT_LIST : OPf_WANT_SCALAR);
        AV* av = GvAV(gv);
        ASSERT_EQ(AvFILLp(av), 2);
        EXPECT_EQ(text(AvARRAY(av)[0]) + text(AvARRAY(av)[1]) + text(AvARRAY(av)[2]), "abc");
        EXPECT_FALSE(SvTEMP(AvARRAY(av)[0])) << "fields are made in the array's slots";
        if (list)
            EXPECT_EQ(texts(got), "a|b|c");
        else
            EXPECT_EQ(text(got[0]), "3");
        // Filling the array involves a switch to another stack. If it were not switched back,
        // later operators would push onto the wrong one.
        EXPECT_EQ(ZN_curstack, ZN_mainstack) << "the argument stack is back";
    }
}

TEST_F(Split, EndlessMatchingIsASplitLoop) {
    // As with substitution, the repeated empty match makes no progress, so split has to give up by
    // dying.
    EXPECT_NE(die_message([&] { split(pushre("!loop"), str("abc"), 0); }).find("Split loop"), std::string::npos);
}

}  // namespace
