// Bracketed character classes, \p{...} and \P{...}, and the POSIX forms.
#include <cstdio>

#include "value/av.h"
#include "interp/interp.h"
#include "value/locale.h"
#include "value/numeric.h"
#include "regex/regcomp_internal.h"
#include "regex/regtrace.h"
#include "value/sv.h"
#include "value/unicode.h"
#include "value/utf8.h"
#include "base/util.h"
#include "base/util_rt.h"

using namespace regop;

namespace {

bool at_end(const compile_state* st) { return st->parse >= st->text_end; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Covers ASCII only. Bytes 128 to 255 are not word characters here, so \w leaves them out of the
// bitmap and \W puts them in.
bool is_word_byte(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Named classes: the bitmap rule and the list line of each number.
bool named_member(int n, int c) {
    // Numbers 0 to 29 come in pairs, the even one for the class and the odd one for its negation.
    // From 33 on the pairs start at an odd number, so 33 and 35 are the positive forms and 34 and
    // 36 the negated ones.
    const bool pos = (n & 1) == 0 || n >= 33;
    bool in = false;
    // Clearing the low bit lets both halves of a pair share a case. For \D, n is 5, the digit test
    // of case 4 runs, and the last line of the function inverts the result. Numbers above 29 can't
    // be paired this way and are listed one by one.
    switch (n <= 29 ? n & ~1 : n) {
    case 0: in = is_word_byte(c); break;
    // \s leaves out vertical tab (11). The POSIX space class, case 26, takes the whole run 9 to 13
    // and so includes it. The two must stay separate.
    case 2: in = c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; break;
    case 4: in = c >= '0' && c <= '9'; break;
    case 6: in = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); break;
    case 8: in = is_ascii_letter(static_cast<char>(c)); break;
    case 10: in = c < 128; break;
    case 12: in = c < 32 || c == 127; break;
    case 14: in = c >= 33 && c <= 126; break;
    case 16: in = c >= 'a' && c <= 'z'; break;
    case 18: in = c >= 32 && c <= 126; break;
    case 20: in = (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126); break;
    case 22: in = c >= 'A' && c <= 'Z'; break;
    case 24: in = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); break;
    case 26: in = (c >= 9 && c <= 13) || c == ' '; break;
    case 28: in = c == '\t' || c == ' '; break;
    case 33: case 34: in = (c >= 10 && c <= 13) || c == 0x85; break;
    case 35: case 36: in = c == 9 || c == 32 || c == 0xA0; break;
    default: break;
    }
    const bool positive = n >= 33 ? (n == 33 || n == 35) : pos;
    return positive ? in : !in;
}

// The table is indexed by pair, so its order must follow the case order in named_member: 26 and 27
// both give entry 13, "Space". Only 0 to 29 and 33 up are valid here. The number 32 that marks a
// property must not be passed in.
const char* named_list_name(int n) {
    static const char* const names[] = {"Word",  "SpaceZarn", "Digit", "Alnum", "Alpha",
                                         "ASCII", "Cntrl",     "Graph", "Lower", "Print",
                                         "Punct", "Upper",     "XDigit", "Space", "Blank"};
    if (n >= 33) return n <= 34 ? "VertSpace" : "HorizSpace";
    return names[n / 2];
}
char named_list_sign(int n) { return n >= 33 ? ((n == 33 || n == 35) ? '+' : '!') : ((n & 1) ? '!' : '+'); }

struct posix_name {
    const char* name;
    int num;
};
// Holds just the positive, even numbers. S_regpposixcc adds 1 for a leading '^'. A new entry also
// needs a case in named_member and a slot in named_list_name.
constexpr posix_name POSIX_NAMES[] = {
    {"word", 0},   {"digit", 4},  {"alnum", 6},  {"alpha", 8},  {"ascii", 10},
    {"cntrl", 12}, {"graph", 14}, {"lower", 16}, {"print", 18}, {"punct", 20},
    {"upper", 22}, {"xdigit", 24}, {"space", 26}, {"blank", 28},
};

// State of one class being built in the emit pass.
struct class_build {
    prog_node* node = nullptr;
    U8 flags = 0;
    U8 bitmap[ANYOF_BITMAP_BYTES] = {};
    U8 classflags[4] = {};
    // One entry per line: a hex code point, two of them separated by a tab for a range, or a '+'
    // or '!' followed by a utf8:: property name.
    SV* list = nullptr;      // text list
    // Created on demand by store_range, for characters whose case fold is longer than one
    // character. Stays null otherwise.
    AV* multi_fold = nullptr;
    // Counts bitmap bits that were newly set, plus 2 for each call that also writes to the list.
    // Named classes don't add to it, so the value alone does not prove that the class is a single
    // character.
    int stored = 0;          // characters stored
    UV single = 0;           // the last stored character
    bool named_seen = false;
    bool large = false;
};

void list_add(class_build& cb, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void list_add(class_build& cb, const char* fmt, ...) {
    if (!cb.list) return;
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted to write, which can exceed the buffer, so the append
    // is clamped to the 255 characters that buf can hold.
    if (n > 0) Zarn_sv_catpvn(cb.list, buf, static_cast<STRLEN>(std::min<int>(n, sizeof buf - 1)));
}

// Puts the part of the range below 256 in the bitmap, and writes the whole range to the list when
// it reaches past 255 or the pattern is UTF-8. Both ends are inclusive, and start must not exceed
// end.
void store_range(compile_state* st, class_build& cb, UV start, UV end) {
    for (UV c = start; c <= end && c < 256; c++) {
        // Counting only new bits keeps duplicates from mattering: [aa] ends with stored at 1 and
        // can still become a plain literal.
        if (!bit_test(cb.bitmap, static_cast<unsigned>(c))) {
            bit_set(cb.bitmap, static_cast<unsigned>(c));
            cb.stored++;
            cb.single = c;
        }
    }
    if (end > 255 || st->utf8) {
        cb.flags |= CLASS_WIDE;
        // Adding 2 keeps stored from being 1 for a class that has list entries, so S_regclass
        // won't reduce such a class to one literal byte.
        cb.stored += 2;
        if (start == end) list_add(cb, "%04lx\n", static_cast<unsigned long>(start));
        else list_add(cb, "%04lx\t%04lx\n", static_cast<unsigned long>(start), static_cast<unsigned long>(end));
        // Only single characters are folded into the list here. A range such as a-z gets no
        // per-character fold entries.
        if (start == end && (st->flags & RXf_FOLD)) {
            U8 buf[UTF8_MAXBYTES_CASE + 1];
            STRLEN l = 0;
            const UV f = Zarn_to_uni_fold(start, buf, &l);
            const STRLEN first_len = static_cast<STRLEN>(ZN_utf8skip[buf[0]]);
            // The fold is longer than its own first character, so it is a sequence and can't be a
            // code point line in the list. U+00DF folds to "ss": l is 2 and first_len is 1, so the
            // string goes to multi_fold.
            if (l > first_len) {
                if (!cb.multi_fold) cb.multi_fold = reinterpret_cast<AV*>(Zarn_newSV_type(SVt_PVAV));
                SV* const s = Zarn_newSVpvn(reinterpret_cast<char*>(buf), l);
                SvUTF8_on(s);
                Zarn_av_push(cb.multi_fold, s);
            } else if (f != start) {
                list_add(cb, "%04lx\n", static_cast<unsigned long>(f));
            }
            // The three sigmas share one fold, U+03C3, so the fold alone would not lead from final
            // sigma U+03C2 to capital U+03A3. The extra lines may repeat an entry already written.
            if (start == 0x3C2) {
                list_add(cb, "%04lx\n", 0x3A3ul);
                list_add(cb, "%04lx\n", 0x3C3ul);
            } else if (start == 0x3A3) {
                list_add(cb, "%04lx\n", 0x3C3ul);
            }
        }
    }
}

void apply_named(compile_state* st, class_build& cb, int n) {
    if (!cb.named_seen) std::memset(cb.classflags, 0, sizeof cb.classflags);
    cb.named_seen = true;
    // Under locale rules the membership of classes 0 to 29 is not worked out here. Only the class
    // number is recorded, as a bit in the 32 bits of classflags. Numbers 33 to 36 would not fit
    // there and go into the bitmap even under locale.
    if ((st->flags & RXf_LOCALE) && n <= 29) {
        bit_set(cb.classflags, static_cast<unsigned>(n));
    } else {
        for (int c = 0; c < 256; c++)
            if (named_member(n, c)) bit_set(cb.bitmap, static_cast<unsigned>(c));
    }
    list_add(cb, "%cutf8::Is%s\n", named_list_sign(n), named_list_name(n));
    if (st->flags & RXf_LOCALE) cb.flags |= CLASS_NAMED;
}

// Property name of \p or \P at parse (after the letter); returns its span.
void read_property(compile_state* st, char letter, const char** name, int* name_len) {
    // The returned span points into the pattern text and is not null-terminated, so callers must
    // use the length. For \p{ Lu } it is "Lu" with length 2. For \pL it is the one letter. A '^'
    // inside the braces is left for the caller.
    if (!at_end(st) && *st->parse == '{') {
        char* const open = st->parse;
        char* const close =
            static_cast<char*>(std::memchr(open, '}', static_cast<size_t>(st->text_end - open)));
        if (!close) {
            // The parse position is moved before each failure here, because the error report works
            // from the state in st.
            st->parse = open + 1;
            regcomp_fail_fmt(st, "Missing right brace on \\%c{}", letter);
        }
        const char* b = open + 1;
        const char* e = close;
        auto ws = [](char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; };
        while (b < e && ws(*b)) b++;
        while (e > b && ws(e[-1])) e--;
        // Reached for {} and also for braces that hold only whitespace, since both ends have been
        // trimmed by now.
        if (b == e) {
            st->parse = close + 1;
            regcomp_fail_fmt(st, "Empty \\%c{}", letter);
        }
        *name = b;
        *name_len = static_cast<int>(e - b);
        st->parse = close + 1;
    } else {
        if (at_end(st)) regcomp_fail_fmt(st, "Empty \\%c{}", letter);
        *name = st->parse;
        *name_len = 1;
        st->parse++;
    }
}

}  // namespace

namespace {

int S_regpposixcc(compile_state* st, char value) {
    // parse at the opener after "["
    (void)value;
    // Returns the class number, or -1 with the parse position put back at the opener. On -1 the
    // caller keeps '[' as an ordinary character and reads the following text as further members.
    const char opener = *st->parse;
    char* const start = st->parse;
    char* p = start + 1;
    while (p < st->text_end && *p != opener) p++;
    // The next opener must be followed directly by ']'. In [[:alpha] there is no second ':', so
    // this is not a POSIX class at all and no error is raised.
    if (p >= st->text_end || p + 1 >= st->text_end || p[1] != ']') {
        st->parse = start;
        return -1;
    }
    st->parse = p + 2;
    if (opener == ':') {
        const char* name = start + 1;
        int add = 0;
        if (*name == '^') {
            add = 1;
            name++;
        }
        // The length excludes the '^', which has been skipped. [:^digit:] has length 5, matches
        // "digit" with number 4 and returns 5, the same number as \D.
        const int len = static_cast<int>(p - name);
        for (const posix_name& pn : POSIX_NAMES) {
            if (static_cast<int>(std::strlen(pn.name)) == len && std::memcmp(pn.name, name, static_cast<size_t>(len)) == 0)
                return pn.num + add;
        }
        regcomp_fail_fmt(st, "POSIX class [:%.*s:] unknown", static_cast<int>(p - start - 1), start + 1);
    }
    // The = and . forms are rejected in the emit pass only. During sizing they are read as plain
    // members.
    if (sizing_pass(st)) {
        st->parse = start;
        return -1;
    }
    char* const close = static_cast<char*>(std::memchr(st->parse - 1, ']', static_cast<size_t>(st->text_end - st->parse + 1)));
    if (close) st->parse = close + 1;
    regcomp_fail_fmt(st, "POSIX syntax [%c %c] is reserved for future extensions", opener, opener);
}

void S_checkposixcc(compile_state* st) {
    // Catches a POSIX form written without the outer brackets, such as [:alpha:] used as a whole
    // class. With ':' this is just a warning: the parse position stays put and the text is then
    // read as a set of single characters.
    const char opener = *st->parse;
    char* p = st->parse + 1;
    while (p < st->text_end && is_word_byte(static_cast<U8>(*p))) p++;
    if (p + 1 < st->text_end && *p == opener && p[1] == ']') {
        regcomp_warn_at(st, packWARN(WARN_REGEXP), "POSIX syntax [%c %c] belongs inside character classes",
                        opener, opener);
        if (opener != ':') {
            char* const close = static_cast<char*>(std::memchr(p, ']', static_cast<size_t>(st->text_end - p)));
            if (close) st->parse = close + 1;
            regcomp_fail_fmt(st, "POSIX syntax [%c %c] is reserved for future extensions", opener, opener);
        }
    }
}

}  // namespace

prog_node* S_regclass(compile_state* st, U32 depth) {
    if (regtrace_flags() & TRACE_PARSE) regtrace_parse_step(st, "clas", depth);
    // The same parse runs in both passes. Sizing only counts units, while emit fills in the node,
    // so each branch that changes the size must take the same decision in both.
    const bool emit = !sizing_pass(st);
    char* const class_start = st->parse;
    prog_node* const ret = S_reganode(st, ANYOF, 0);
    if (emit) {
        st->emit += ANYOF_UNITS - 2;
    } else {
        st->size += ANYOF_UNITS - 2;
    }
    class_build cb;
    cb.node = ret;
    if (emit) {
        if (st->flags & RXf_FOLD) cb.flags |= CLASS_FOLD;
        if (st->flags & RXf_LOCALE) cb.flags |= CLASS_LOCALE;
        cb.list = Zarn_newSVpvn("# comment\n", 10);
    }
    // Must be read before the member loop, where '^' is an ordinary character.
    if (!at_end(st) && *st->parse == '^') {
        if (emit) cb.flags |= CLASS_INVERT;
        add_naughtiness(st, 1);
        st->parse++;
    }
    if (emit && !at_end(st) && (*st->parse == ':' || *st->parse == '=' || *st->parse == '.'))
        S_checkposixcc(st);
    bool first = true;
    bool range = false;
    UV range_start = 0;
    char* range_text = nullptr;
    // A ']' in first place is a member, so []a] holds ']' and 'a'. The test comes after the '^' is
    // skipped, so [^]a] works the same way. The closing ']' is not consumed by this loop.
    while (!at_end(st) && (first || *st->parse != ']')) {
        first = false;
        char* const member_start = st->parse;
        STRLEN clen = 0;
        UV value = regcomp_char_at(st, st->parse, &clen);
        st->parse += clen;
        int named = -1;
        bool property = false;
        if (value == '[' && !at_end(st) && (*st->parse == ':' || *st->parse == '=' || *st->parse == '.')) {
            const int n = S_regpposixcc(st, static_cast<char>(value));
            if (n >= 0) named = n;
        } else if (value == '\\') {
            if (at_end(st)) break;
            const char e = *st->parse++;
            switch (e) {
            case 'w': named = 0; break;
            case 'W': named = 1; break;
            case 's': named = 2; break;
            case 'S': named = 3; break;
            case 'd': named = 4; break;
            case 'D': named = 5; break;
            case 'v': named = 33; break;
            case 'V': named = 34; break;
            case 'h': named = 35; break;
            case 'H': named = 36; break;
            case 'p':
            case 'P': {
                const char* name;
                int name_len;
                read_property(st, e, &name, &name_len);
                if (emit) {
                    char sign = e == 'p' ? '+' : '!';
                    // A '^' inside the braces flips the sign set by the letter, so \P{^Lu} is
                    // written to the list as "+utf8::Lu".
                    if (*name == '^') {
                        sign = sign == '+' ? '!' : '+';
                        name++;
                        name_len--;
                        while (name_len > 0 && (*name == ' ' || *name == '\t' || *name == '\n' ||
                                                *name == '\f' || *name == '\r')) {
                            name++;
                            name_len--;
                        }
                    }
                    list_add(cb, "%cutf8::%.*s\n", sign, name_len, name);
                    cb.flags |= CLASS_WIDE;
                }
                property = true;
                // Any value of 0 or more sends the member down the named path below, where it
                // can't be a range end. The property flag then keeps 32 away from apply_named,
                // which has no rule for it.
                named = 32;
                break;
            }
            case 'N': {
                U32 f = 0;
                UV v = 0;
                if (S_reg_namedseq(st, &v, &f)) continue;
                value = v;
                break;
            }
            case 'a': value = 7; break;
            // Inside a class \b is the backspace character, not a word boundary.
            case 'b': value = 8; break;
            case 'e': value = 27; break;
            case 'f': value = 12; break;
            case 'n': value = 10; break;
            case 'r': value = 13; break;
            case 't': value = 9; break;
            case 'c': {
                char x = at_end(st) ? '\0' : *st->parse++;
                if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
                // Flipping bit 64 maps letters to control codes: \ca is raised to 'A', 65, and
                // gives 1. \c? is 63 and gives 127.
                value = static_cast<U8>(x) ^ 64;
                break;
            }
            case 'x': {
                if (!at_end(st) && *st->parse == '{') {
                    char* const close = static_cast<char*>(
                        std::memchr(st->parse, '}', static_cast<size_t>(st->text_end - st->parse)));
                    if (!close) {
                        st->parse++;
                        regcomp_fail_at(st, "Missing right brace on \\x{}");
                    }
                    STRLEN n = static_cast<STRLEN>(close - st->parse - 1);
                    I32 gflags = 0x1 | 0x4;
                    value = Zarn_grok_hex(st->parse + 1, &n, &gflags, nullptr);
                    st->parse = close + 1;
                } else {
                    // Takes at most two hex digits, so \x414 is 'A' followed by a separate member
                    // '4'. With no digit the value is 0 and the next character is read as its own
                    // member.
                    STRLEN n = 0;
                    while (n < 2 && st->parse + n < st->text_end && std::isxdigit(static_cast<U8>(st->parse[n]))) n++;
                    I32 gflags = 0x4;
                    value = n ? Zarn_grok_hex(st->parse, &n, &gflags, nullptr) : 0;
                    st->parse += n;
                }
                if (ZN_encoding && value < 256) {
                    SV* enc = ZN_encoding;
                    value = S_reg_recode(static_cast<char>(value), &enc);
                    // Warning in the sizing pass only gives one message, although the escape is
                    // parsed in both passes.
                    if (!enc && !emit)
                        regcomp_warn_at(st, packWARN(WARN_REGEXP), "Invalid escape in the specified encoding");
                }
                break;
            }
            case '0': case '1': case '2': case '3':
            case '4': case '5': case '6': case '7': {
                // Steps back so that the digit which chose this case is part of the number. At
                // most three octal digits are used: \1014 is 'A' followed by '4'.
                st->parse--;
                STRLEN n = 0;
                while (n < 3 && st->parse + n < st->text_end && st->parse[n] >= '0' && st->parse[n] <= '7') n++;
                I32 gflags = 0;
                value = Zarn_grok_oct(st->parse, &n, &gflags, nullptr);
                st->parse += n;
                if (ZN_encoding && value < 256) {
                    SV* enc = ZN_encoding;
                    value = S_reg_recode(static_cast<char>(value), &enc);
                    if (!enc && !emit)
                        regcomp_warn_at(st, packWARN(WARN_REGEXP), "Invalid escape in the specified encoding");
                }
                break;
            }
            default:
                if (st->utf8 && static_cast<U8>(e) >= 0x80) {
                    STRLEN l = 0;
                    // The escaped character is multibyte and e holds only its first byte, so it is
                    // decoded again from there. That byte has already been passed, hence the
                    // advance by l - 1.
                    value = regcomp_char_at(st, st->parse - 1, &l);
                    st->parse += l - 1;
                } else {
                    if (emit && is_ascii_letter(e))
                        regcomp_warn_at(st, packWARN(WARN_REGEXP),
                                        "Unrecognized escape \\%c in character class passed through", e);
                    value = static_cast<U8>(e);
                }
            }
        }

        if (named >= 0) {
            // Set in both passes so that they agree on the extra unit added after the loop.
            cb.large = true;
            if (emit) {
                // A named class can't end a range, so in [a-\d] the 'a' and the '-' are both
                // stored as ordinary characters before the digits are added.
                if (range) {
                    regcomp_warn_at(st, packWARN(WARN_REGEXP), "False [] range \"%*.*s\"",
                                    static_cast<int>(st->parse - range_text),
                                    static_cast<int>(st->parse - range_text), range_text);
                    if (range_start > 255) {
                        list_add(cb, "%04lx\n%04lx\n", static_cast<unsigned long>(range_start), 0x2Dul);
                        cb.flags |= CLASS_WIDE;
                    } else {
                        store_range(st, cb, range_start, range_start);
                        store_range(st, cb, '-', '-');
                    }
                    range = false;
                }
                if (!property) apply_named(st, cb, named);
                // Handles a '-' after a named class, as in [\w-x]. Sizing warns and steps over the
                // '-'. The emit pass doesn't take this branch, so it reads the '-' as a normal
                // member and stores it.
                cb.named_seen = true;
            } else if (st->parse + 1 < st->text_end && *st->parse == '-' && st->parse[1] != ']') {
                st->parse++;
                regcomp_warn_at(st, packWARN(WARN_REGEXP), "False [] range \"%*.*s\"",
                                static_cast<int>(st->parse - member_start),
                                static_cast<int>(st->parse - member_start), member_start);
            }
            range = false;
            continue;
        }

        if (range) {
            // Equal ends are allowed. The check runs in both passes, so a reversed range such as
            // z-a already stops the sizing pass.
            if (value < range_start) {
                const int len = static_cast<int>(st->parse - range_text);
                regcomp_fail_fmt(st, "Invalid [] range \"%*.*s\"", len, len, range_text);
            }
            if (emit) store_range(st, cb, range_start, value);
            range = false;
            // The end of one range can't start another: [a-c-e] holds a to c, then '-' and 'e'.
            continue;
        }
        // A '-' directly before the closing ']' is a literal, so [a-] holds two characters. The
        // start is only remembered here and is stored once the next member is known.
        if (st->parse + 1 < st->text_end && *st->parse == '-' && st->parse[1] != ']') {
            range = true;
            range_start = value;
            range_text = member_start;
            st->parse++;
            continue;
        }
        if (emit) store_range(st, cb, value, value);
    }
    (void)class_start;

    if (cb.large) {
        if (emit) {
            st->emit += 1;
            // Set before the shortcuts below, which compare flags exactly. It keeps classes with a
            // named member or a property out of them.
            cb.flags |= CLASS_LARGE;
        } else {
            st->size += 1;
        }
    }
    if (!emit) return ret;

    // Single-character reduction.
    if (cb.stored == 1 && (cb.flags & ~CLASS_FOLD) == 0 && (cb.single < 128 || (!st->utf8 && cb.single < 256))) {
        Zarn_sv_free(cb.list);
        if (cb.multi_fold) Zarn_sv_free(reinterpret_cast<SV*>(cb.multi_fold));
        // Rewinds over the class node and writes a literal node in its place, so [.] costs no more
        // than an escaped dot. The space counted in sizing is larger than what is used. The list
        // is freed here because this path never hands it to the data array.
        st->emit = ret;
        prog_node* const lit = S_reg_node(st, (cb.flags & CLASS_FOLD) ? EXACTF : EXACT);
        lit->flags = 1;
        node_string(lit)[0] = static_cast<char>(cb.single);
        st->emit += 1;
        return lit;
    }
    // With no wide, locale or named part, case folding can be settled now: [ab] under /i gains 'A'
    // and 'B' in the bitmap and the fold flag is dropped. This has to come before the inversion
    // below. The complement of {a, b} contains 'A', and folding that would bring 'a' back.
    if (cb.flags == CLASS_FOLD || cb.flags == (CLASS_FOLD | CLASS_INVERT)) {
        U8 folded[ANYOF_BITMAP_BYTES];
        std::memcpy(folded, cb.bitmap, sizeof folded);
        for (unsigned c = 0; c < 256; c++)
            if (bit_test(cb.bitmap, c)) bit_set(folded, ZN_fold[c]);
        std::memcpy(cb.bitmap, folded, sizeof folded);
        cb.flags &= static_cast<U8>(~CLASS_FOLD);
    }
    // Resolves a plain negated class by flipping the bitmap. The bitmap can't describe characters
    // above 255, and none were listed or CLASS_WIDE would be set, so the flag that replaces
    // CLASS_INVERT covers them all.
    if (!cb.named_seen && cb.flags == CLASS_INVERT) {
        for (U8& b : cb.bitmap) b = static_cast<U8>(~b);
        cb.flags = CLASS_WIDE_ALL;
    }
    // The order is fixed: the text list at index 0, an empty value at 1, and the multi-character
    // folds, or an empty value, at 2. The array takes over cb.list and cb.multi_fold, so they must
    // not be freed after this.
    AV* const data = reinterpret_cast<AV*>(Zarn_newSV_type(SVt_PVAV));
    Zarn_av_push(data, cb.list);
    Zarn_av_push(data, Zarn_newSV(0));
    Zarn_av_push(data, cb.multi_fold ? Zarn_newRV_noinc(reinterpret_cast<SV*>(cb.multi_fold)) : Zarn_newSV(0));
    const U32 slot = S_add_data(st, 1, "s");
    st->rx_private->data->data[slot] = Zarn_newRV_noinc(reinterpret_cast<SV*>(data));
    // Written last, because the steps above still change cb.flags and the bitmap. The node's
    // argument is the slot number through which its data array is found.
    ret->flags = cb.flags;
    node_set_arg(ret, slot);
    std::memcpy(anyof_bitmap(ret), cb.bitmap, ANYOF_BITMAP_BYTES);
    std::memcpy(anyof_classflags(ret), cb.classflags, 4);
    return ret;
}
