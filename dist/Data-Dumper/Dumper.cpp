// Data::Dumper's native half: Dumpxs turns a list of values into text of
// the language that rebuilds them when it is evaluated.
//
// The dumper object (a hash built by the script half) holds the values,
// their names, the style settings and the seen table.  The seen table maps
// the 8 address bytes of a referent (or of a named plain value) to an
// entry [name, thing, done mark]; it makes repeated and cyclic references
// come out as the name that first reached them.  An object without a seen
// table gets a private one for the call, so cyclic data always ends.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zarn.h"
#include "xsub.h"

namespace {

constexpr char MODULE_FILE[] = "Dumper.cpp";
constexpr char MODULE_VERSION[] = "2.125";
constexpr char PACKAGE[] = "Data::Dumper";

// Nesting beyond this croaks instead of exhausting the native stack.
constexpr int MAX_NESTING = 1000;

// ---------------------------------------------------------------- settings
struct Style {
    IV indent = 2;
    IV purity = 0;
    bool terse = false;
    std::string pad, xpad, apad, sep, pair, varname;
    std::string freezer, toaster;  // empty: none
    bool deepcopy = false;
    bool quotekeys = true;
    std::string bless;
    IV maxdepth = 0;
    SV* sortkeys = nullptr;  // null: iteration order
    bool sort_by_sub = false;
};

// The state of one Dumpxs call.
struct Dumper {
    Style style;
    HV* seen;
    std::vector<std::string>* post;  // fix-up statements of the current value
};

// Depth of dd_dump calls on the native stack, across nested Dumpxs calls
// (a freezer or sort sub may dump again).
int nesting = 0;

void check_nesting() {
    if (nesting >= MAX_NESTING) Zarn_croak("Data::Dumper: data nested more than %d levels deep", MAX_NESTING);
    if (c_stack_low()) Zarn_croak("Data::Dumper: nesting too deep for the native stack");
}

std::string bytes_of(SV* sv) {
    if (!sv || !SvOK(sv)) return std::string();
    STRLEN len = 0;
    const char* p = SvPV(sv, len);
    return std::string(p, len);
}

SV* setting(HV* obj, const char* key) {
    SV** svp = hv_fetch(obj, key, static_cast<I32>(std::strlen(key)), false);
    return svp ? *svp : nullptr;
}

void read_string(HV* obj, const char* key, std::string& into) {
    if (SV* sv = setting(obj, key)) into = bytes_of(sv);
}

void read_integer(HV* obj, const char* key, IV& into) {
    if (SV* sv = setting(obj, key)) into = SvIV(sv);
}

void read_truth(HV* obj, const char* key, bool& into) {
    if (SV* sv = setting(obj, key)) into = Zarn_sv_true(sv) != 0;
}

Style read_style(HV* obj) {
    Style s;
    read_integer(obj, "indent", s.indent);
    read_integer(obj, "purity", s.purity);
    read_truth(obj, "terse", s.terse);
    read_string(obj, "pad", s.pad);
    read_string(obj, "xpad", s.xpad);
    read_string(obj, "apad", s.apad);
    read_string(obj, "sep", s.sep);
    read_string(obj, "pair", s.pair);
    read_string(obj, "varname", s.varname);
    read_string(obj, "freezer", s.freezer);
    read_string(obj, "toaster", s.toaster);
    read_truth(obj, "deepcopy", s.deepcopy);
    read_truth(obj, "quotekeys", s.quotekeys);
    read_string(obj, "bless", s.bless);
    read_integer(obj, "maxdepth", s.maxdepth);
    if (SV* sk = setting(obj, "sortkeys"); sk && Zarn_sv_true(sk)) {
        s.sortkeys = sk;
        s.sort_by_sub = SvROK(sk) && SvTYPE(SvRV(sk)) == SVt_PVCV;
    }
    return s;
}

// ---------------------------------------------------------------- quoting
bool is_word_start(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_word_char(unsigned char c) { return is_word_start(c) || (c >= '0' && c <= '9'); }

// False for a bare name: segments joined by "::", optionally with a
// leading "::", each an ASCII letter or "_" followed by letters, digits, "_".
bool needs_quote(const std::string& s) {
    size_t i = 0;
    const size_t n = s.size();
    if (n >= 2 && s[0] == ':' && s[1] == ':') i = 2;
    for (;;) {
        if (i >= n || !is_word_start(static_cast<unsigned char>(s[i]))) return true;
        ++i;
        while (i < n && is_word_char(static_cast<unsigned char>(s[i]))) ++i;
        if (i == n) return false;
        if (s[i] != ':' || i + 1 >= n || s[i + 1] != ':') return true;
        i += 2;
    }
}

// The bytes with a backslash before each single quote and backslash.
std::string esc_q(const char* p, STRLEN len) {
    std::string out;
    out.reserve(len + 8);
    for (STRLEN i = 0; i < len; ++i) {
        if (p[i] == '\'' || p[i] == '\\') out += '\\';
        out += p[i];
    }
    return out;
}

std::string single_quoted(const char* p, STRLEN len) { return "'" + esc_q(p, len) + "'"; }

// UTF-8 text: double-quoted with \x{...} escapes when it holds a character
// above 127, else single-quoted.  Malformed bytes count as their byte value.
std::string esc_q_utf8(const char* p, STRLEN len) {
    struct Char { UV cp; STRLEN at, len; };
    std::vector<Char> chars;
    bool wide = false;
    for (STRLEN i = 0; i < len;) {
        STRLEN got = 0;
        UV cp = Zarn_utf8n_to_uvchr(reinterpret_cast<const U8*>(p + i), len - i, &got,
                                    UTF8_ACCEPT_ANY | UTF8_QUIET_CHECK);
        if (got == 0 || got == UTF8_BAD_LENGTH || got > len - i) {
            cp = static_cast<unsigned char>(p[i]);
            got = 1;
        }
        chars.push_back({cp, i, got});
        if (cp > 127) wide = true;
        i += got;
    }
    if (!wide) return single_quoted(p, len);
    std::string out = "\"";
    for (const Char& c : chars) {
        if (c.cp > 127) {
            char hex[32];
            std::snprintf(hex, sizeof hex, "\\x{%lx}", static_cast<unsigned long>(c.cp));
            out += hex;
            continue;
        }
        const char ch = static_cast<char>(c.cp);
        if (ch == '"' || ch == '\\' || ch == '$' || ch == '@') out += '\\';
        out += ch;
    }
    out += '"';
    return out;
}

// A string value as text: UTF-8 text by esc_q_utf8, bytes single-quoted.
std::string quoted_value(SV* sv) {
    STRLEN len = 0;
    const char* p = SvPV(sv, len);
    if (SvUTF8(sv) && !IN_BYTES()) return esc_q_utf8(p, len);
    return single_quoted(p, len);
}

// The text of a pattern between qr/ and /: a "/" gets a backslash unless a
// backslash already escapes it (an odd run of backslashes before it).
std::string escape_slashes(const std::string& text) {
    std::string out;
    size_t backslashes = 0;
    for (char c : text) {
        if (c == '/' && backslashes % 2 == 0) out += '\\';
        backslashes = c == '\\' ? backslashes + 1 : 0;
        out += c;
    }
    return out;
}

std::string blanks(size_t n) { return std::string(n, ' '); }

std::string repeated(const std::string& unit, IV count) {
    std::string out;
    for (IV i = 0; i < count; ++i) out += unit;
    return out;
}

// ---------------------------------------------------------------- the seen table
// The key of a thing: its address as a native-order unsigned 64-bit integer.
struct AddressKey {
    char bytes[8];
    explicit AddressKey(const void* thing) {
        const uint64_t addr = reinterpret_cast<uintptr_t>(thing);
        std::memcpy(bytes, &addr, sizeof bytes);
    }
};

// The seen entry of a thing, or null (an entry that is no array reference
// counts as none).
AV* seen_entry(HV* seen, const AddressKey& key) {
    SV** svp = hv_fetch(seen, key.bytes, 8, false);
    if (!svp || !*svp || !SvROK(*svp) || SvTYPE(SvRV(*svp)) != SVt_PVAV) return nullptr;
    return SvRV(*svp);
}

SV* entry_element(AV* entry, I32 index) {
    SV** svp = Zarn_av_fetch(entry, index, 0);
    return svp ? *svp : nullptr;
}

AV* new_seen_entry(HV* seen, const AddressKey& key, const std::string& name, SV* thing) {
    AV* entry = Zarn_newAV();
    Zarn_av_push(entry, Zarn_newSVpvn(name.data(), name.size()));
    Zarn_av_push(entry, thing);
    hv_store(seen, key.bytes, 8, Zarn_newRV_noinc(entry), 0);
    return entry;
}

void mark_done(AV* entry) { Zarn_av_store(entry, 2, Zarn_newSViv(1)); }

// After a dump: with deepcopy the entry goes, so a later occurrence is
// dumped in full again; otherwise the entry is marked done.
void finish_entry(Dumper& d, const AddressKey& key, AV* entry) {
    if (d.style.deepcopy)
        hv_delete(d.seen, key.bytes, 8, ACT_DISCARD);
    else if (entry)
        mark_done(entry);
}

// ---------------------------------------------------------------- calls into script code
bool error_pending() {
    SV* err = GvSV(ZN_errgv);
    return err && Zarn_sv_true(err);
}

void call_freezer(SV* val, const std::string& method) {
    Zarn_push_scope();
    save_tmps();
    SV** sp = stack_extend(ZN_stack_sp, 1);
    push_mark(sp);
    *++sp = val;
    ZN_stack_sp = sp;
    Zarn_call_method(method.c_str(), G_EVAL | G_VOID | G_DISCARD);
    if (error_pending()) Zarn_warn("WARNING(Freezer method call failed): %-p", GvSV(ZN_errgv));
    free_tmps();
    Zarn_pop_scope();
}

// The keys the sortkeys sub chooses (a new mortal array), or null with the
// warning when it returns no array reference.
AV* keys_from_sub(SV* sub, HV* hv) {
    Zarn_push_scope();
    save_tmps();
    SV** sp = stack_extend(ZN_stack_sp, 1);
    push_mark(sp);
    *++sp = Zarn_sv_2mortal(Zarn_newRV(hv));
    ZN_stack_sp = sp;
    const I32 count = Zarn_call_sv(sub, G_SCALAR | G_EVAL);
    SV* result = count > 0 ? *ZN_stack_sp : &ZN_sv_undef;
    ZN_stack_sp -= count;
    AV* keys = nullptr;
    if (SvROK(result) && SvTYPE(SvRV(result)) == SVt_PVAV) keys = SvREFCNT_inc(SvRV(result));
    free_tmps();
    Zarn_pop_scope();
    if (!keys) {
        Zarn_warn("Sortkeys subroutine did not return ARRAYREF\n");
        return nullptr;
    }
    return Zarn_sv_2mortal(keys);
}

// All keys of a hash in its own order (a new mortal array).
AV* iteration_keys(HV* hv) {
    AV* keys = Zarn_sv_2mortal(Zarn_newAV());
    Zarn_hv_iterinit(hv);
    while (HE* entry = hv_iternext(hv)) Zarn_av_push(keys, SvREFCNT_inc(Zarn_hv_iterkeysv(entry)));
    return keys;
}

AV* sorted_keys(HV* hv) {
    AV* keys = iteration_keys(hv);
    const SSize_t n = AvFILLp(keys) + 1;
    if (n > 1) Zarn_sortsv(AvARRAY(keys), static_cast<size_t>(n), IN_LOCALE() ? Zarn_sv_cmp_locale : Zarn_sv_cmp);
    return keys;
}

// ---------------------------------------------------------------- the dumper
bool dd_dump(Dumper& d, SV* val, const std::string& name, std::string& out, IV& level, const std::string& apad);

// Element names take an arrow after a name that does not already end in a
// subscript, after ${...} and \${...} forms, and after glob slot names.
bool needs_arrow(const std::string& name) {
    const size_t n = name.size();
    if (n > 0 && name[n - 1] != ']' && name[n - 1] != '}') return true;
    if (n > 4 && (name[1] == '{' || (name[0] == '\\' && name[2] == '{'))) return true;
    if (n >= 8 && name[0] == '*' && name[n - 1] == '}') {
        for (const char* slot : {"{SCALAR}", "{ARRAY}", "{HASH}"}) {
            const size_t len = std::strlen(slot);
            if (n >= len && name.compare(n - len, len, slot) == 0) return true;
        }
    }
    return false;
}

// Writes the opening bracket of an array or hash (a parenthesis for a name
// of its own sigil) and returns the stem of its element names.
std::string element_stem(const std::string& name, char sigil, char bracket, std::string& out) {
    std::string stem;
    if (!name.empty() && name[0] == sigil) {
        out += '(';
        stem = "$" + name.substr(1);
    } else {
        out += bracket;
        stem = name;
        if (needs_arrow(name)) stem += "->";
    }
    stem += bracket;
    return stem;
}

void dump_array(Dumper& d, AV* av, const std::string& name, std::string& out, IV& level,
                const std::string& apad) {
    const std::string stem = element_stem(name, '@', '[', out);
    const bool parens = !name.empty() && name[0] == '@';
    const std::string totpad = d.style.sep + d.style.pad + apad;
    const std::string ipad = repeated(d.style.xpad, level);
    const SSize_t last = Zarn_av_len(av);
    for (SSize_t ix = 0; ix <= last; ++ix) {
        SV** svp = Zarn_av_fetch(av, static_cast<I32>(ix), 0);
        SV* elem = svp && *svp ? *svp : &ZN_sv_undef;
        const std::string index = std::to_string(ix);
        if (d.style.indent >= 3) out += totpad + ipad + "#" + index;
        out += totpad + ipad;
        dd_dump(d, elem, stem + index + "]", out, level, apad);
        if (ix < last) out += ',';
    }
    if (last >= 0) out += totpad + repeated(d.style.xpad, level - 1);
    out += parens ? ')' : ']';
}

// A hash key as written, and the width its value's alignment adds.
std::string key_as_written(const Dumper& d, SV* keysv, size_t& width) {
    STRLEN len = 0;
    const char* p = SvPV(keysv, len);
    width = len;
    const std::string key(p, len);
    if (!d.style.quotekeys && !needs_quote(key)) return key;
    if (SvUTF8(keysv) && !IN_BYTES()) return esc_q_utf8(p, len);
    std::string written = single_quoted(p, len);
    width = written.size();
    return written;
}

void dump_hash(Dumper& d, HV* hv, const std::string& name, std::string& out, IV& level,
               const std::string& apad) {
    const std::string stem = element_stem(name, '%', '{', out);
    const bool parens = !name.empty() && name[0] == '%';
    const std::string totpad = d.style.sep + d.style.pad + apad;
    const std::string ipad = repeated(d.style.xpad, level);
    AV* keys = !d.style.sortkeys ? iteration_keys(hv)
               : d.style.sort_by_sub ? keys_from_sub(d.style.sortkeys, hv)
                                     : sorted_keys(hv);
    SSize_t pairs = 0;
    const SSize_t nkeys = keys ? Zarn_av_len(keys) + 1 : 0;
    for (SSize_t i = 0; i < nkeys; ++i) {
        SV** kp = Zarn_av_fetch(keys, static_cast<I32>(i), 0);
        SV* keysv = kp && *kp ? *kp : &ZN_sv_undef;
        SV** vp = static_cast<SV**>(Zarn_hv_common(hv, keysv, nullptr, 0, 0, ACT_RETURN_SLOT, nullptr, 0));
        SV* value = vp && *vp ? *vp : &ZN_sv_undef;
        if (pairs++) out += ',';
        size_t width = 0;
        const std::string written = key_as_written(d, keysv, width);
        out += totpad + ipad + written + d.style.pair;
        const std::string value_apad = d.style.indent >= 2 ? apad + blanks(width + 4) : apad;
        dd_dump(d, value, stem + written + "}", out, level, value_apad);
    }
    if (pairs > 0) out += totpad + repeated(d.style.xpad, level - 1);
    out += parens ? ')' : '}';
}

// The text that reaches an already seen thing from a name of the given sigil.
std::string seen_reference(const std::string& name, const std::string& othername) {
    if (!name.empty() && (name[0] == '@' || name[0] == '%')) {
        if (othername.size() > 1 && othername[0] == '\\' && othername[1] == name[0]) return othername.substr(1);
        return std::string(1, name[0]) + "{" + othername + "}";
    }
    return othername;
}

// The name stored for a newly seen referent.
std::string stored_name(const std::string& name, svtype type) {
    if (!name.empty() && (name[0] == '@' || name[0] == '%')) return "\\" + name;
    if (type == SVt_PVCV && !name.empty() && name[0] == '*') return "\\&" + name;
    return name;
}

const char* placeholder_for(svtype type) {
    if (type == SVt_PVHV) return "{}";
    if (type == SVt_PVAV) return "[]";
    return "do{my $o}";
}

bool dd_dump_plain(Dumper& d, SV* val, const std::string& name, std::string& out, IV& level,
                   const std::string& apad);

bool dd_dump_ref(Dumper& d, SV* val, const std::string& name, std::string& out, IV& level,
                 const std::string& apad) {
    const Style& st = d.style;
    SV* ival = SvRV(val);
    if (SvOBJECT(ival) && !st.freezer.empty() &&
        Zarn_gv_fetchmethod_autoload(SvSTASH(ival), st.freezer.c_str(), 0)) {
        call_freezer(val, st.freezer);
        // A freezer may replace its argument, even by something that is no
        // reference any more.
        if (!SvROK(val)) return dd_dump_plain(d, val, name, out, level, apad);
        ival = SvRV(val);
    }
    const svtype realtype = SvTYPE(ival);
    const char* realpack = SvOBJECT(ival) && SvSTASH(ival) ? HvNAME_get(SvSTASH(ival)) : nullptr;
    const AddressKey key(ival);
    AV* made = nullptr;
    if (!name.empty()) {
        if (AV* entry = seen_entry(d.seen, key)) {
            SV* other = entry_element(entry, 0);
            if (!other || !SvOK(other)) {
                Zarn_warn("ref name not found for 0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(ival)));
                return false;
            }
            const std::string othername = bytes_of(other);
            if (st.purity && level > 0) {
                out += placeholder_for(realtype);
                d.post->push_back(name + " = " + othername);
            } else {
                out += seen_reference(name, othername);
            }
            return true;
        }
        made = new_seen_entry(d.seen, key, stored_name(name, realtype), SvREFCNT_inc(val));
    }

    const bool is_regex = realtype == SVt_REGEXP;
    const bool wrapped = realpack && !(is_regex && std::strcmp(realpack, "Regexp") == 0);

    // Beyond the depth limit a reference is written as its string form.  An
    // overloaded string form may hold any text, so it is quoted like any
    // other string and cannot end the literal early.
    if (!st.purity && st.maxdepth > 0 && level >= st.maxdepth) {
        const std::string text = bytes_of(val);
        out += single_quoted(text.data(), text.size());
        return true;
    }

    std::string inner_apad = apad;
    if (wrapped) {
        out += st.bless + "( ";
        if (st.indent >= 2) inner_apad = apad + blanks(st.bless.size() + 2);
    }

    ++level;
    if (is_regex) {
        out += "qr/" + escape_slashes(bytes_of(val)) + "/";
    } else if (realtype <= SVt_PVMG) {
        const std::string inner = "${" + name + "}";
        if (realpack) {
            out += "do{\\(my $o = ";
            dd_dump(d, ival, inner, out, level, inner_apad);
            out += ")}";
        } else {
            out += "\\";
            dd_dump(d, ival, inner, out, level, inner_apad);
        }
    } else if (realtype == SVt_PVGV) {
        out += "\\";
        dd_dump(d, ival, "*{" + name + "}", out, level, inner_apad);
    } else if (realtype == SVt_PVAV) {
        dump_array(d, ival, name, out, level, inner_apad);
    } else if (realtype == SVt_PVHV) {
        dump_hash(d, ival, name, out, level, inner_apad);
    } else if (realtype == SVt_PVCV) {
        out += "sub { \"DUMMY\" }";
        if (st.purity) Zarn_warn("Encountered CODE ref, using dummy placeholder");
    } else {
        Zarn_warn("cannot handle ref type %ld", static_cast<long>(realtype));
    }

    if (wrapped) {
        out += ", '" + esc_q(realpack, std::strlen(realpack)) + "' )";
        if (!st.toaster.empty()) out += "->" + st.toaster + "()";
    }
    --level;
    if (!name.empty()) finish_entry(d, key, made);
    return true;
}

// A glob as written: *name, *::name for package main, *{'...'} when the
// name is no bare name.
std::string glob_as_written(SV* glob) {
    std::string gname = bytes_of(glob);
    if (!gname.empty() && gname[0] == '*') gname.erase(0, 1);
    if (gname.size() >= 6 && gname.compare(0, 6, "main::") == 0) gname.erase(0, 4);
    if (needs_quote(gname)) return "*{'" + esc_q(gname.data(), gname.size()) + "'}";
    return "*" + gname;
}

// With purity, each slot of a glob gets a fix-up statement of its own.
void glob_slot_statements(Dumper& d, GV* gv, const std::string& written) {
    struct Slot { SV* thing; const char* suffix; };
    const Slot slots[] = {
        {GvSV(gv) && SvOK(GvSV(gv)) ? GvSV(gv) : nullptr, "{SCALAR}"},
        {GvAV(gv), "{ARRAY}"},
        {GvHV(gv), "{HASH}"},
    };
    for (const Slot& slot : slots) {
        if (!slot.thing) continue;
        const size_t index = d.post->size();
        d.post->push_back(std::string());
        std::string text = written + " = ";
        const std::string apad = d.style.indent >= 2 ? blanks(text.size()) : std::string();
        IV own_level = 0;
        SV* ref = Zarn_sv_2mortal(Zarn_newRV(slot.thing));
        dd_dump(d, ref, written + slot.suffix, text, own_level, apad);
        (*d.post)[index] = text;
    }
}

bool dd_dump_plain(Dumper& d, SV* val, const std::string& name, std::string& out, IV& level,
                   const std::string& apad) {
    (void)level;
    (void)apad;
    const AddressKey key(val);
    AV* entry = nullptr;
    if (!name.empty()) {
        entry = seen_entry(d.seen, key);
        if (entry) {
            SV* other = entry_element(entry, 0);
            SV* mark = entry_element(entry, 2);
            if (other && SvOK(other) && mark && SvIV(mark) > 0) {
                out += "${" + bytes_of(other) + "}";
                return true;
            }
        } else if (val != &ZN_sv_undef) {
            entry = new_seen_entry(d.seen, key, "\\" + name, Zarn_newRV(val));
        }
    }

    if (SvIOK(val)) {
        char num[32];
        if (SvIsUV(val))
            std::snprintf(num, sizeof num, "%lu", static_cast<unsigned long>(SvUVX(val)));
        else
            std::snprintf(num, sizeof num, "%ld", static_cast<long>(SvIVX(val)));
        const bool string_differs = SvPOK(val) && (SvCUR(val) != std::strlen(num) || std::memcmp(SvPVX(val), num, SvCUR(val)) != 0);
        if (string_differs)
            out += quoted_value(val);
        else if (std::strlen(num) > 10)
            out += std::string("'") + num + "'";
        else
            out += num;
    } else if (isGV_with_GP(val)) {
        const std::string written = glob_as_written(val);
        out += written;
        if (d.style.purity && GvGP(val)) glob_slot_statements(d, val, written);
    } else if (val == &ZN_sv_undef || !SvOK(val)) {
        out += "undef";
    } else {
        out += quoted_value(val);
    }

    if (!name.empty() && entry) {
        if (d.style.deepcopy)
            hv_delete(d.seen, key.bytes, 8, ACT_DISCARD);
        else
            mark_done(entry);
    }
    return true;
}

bool dd_dump(Dumper& d, SV* val, const std::string& name, std::string& out, IV& level, const std::string& apad) {
    if (!val) return false;
    check_nesting();
    struct Depth {
        Depth() { ++nesting; }
        ~Depth() { --nesting; }
    } depth;
    SvGETMAGIC(val);
    if (SvROK(val)) return dd_dump_ref(d, val, name, out, level, apad);
    return dd_dump_plain(d, val, name, out, level, apad);
}

// ---------------------------------------------------------------- Dumpxs
// The name of value i: the given one with its sigil fixed, or $VARn.
std::string statement_name(const Style& st, AV* names, SSize_t i, SV* val) {
    SV* given = nullptr;
    if (names) {
        SV** svp = Zarn_av_fetch(names, static_cast<I32>(i), 1);
        given = svp ? *svp : nullptr;
    }
    if (!given || !SvOK(given)) return "$" + st.varname + std::to_string(i + 1);
    std::string name = bytes_of(given);
    if (!name.empty() && name[0] == '*') {
        char sigil = '$';
        if (SvROK(val)) {
            const svtype t = SvTYPE(SvRV(val));
            sigil = t == SVt_PVAV ? '@' : t == SVt_PVHV ? '%' : t == SVt_PVCV ? '*' : '$';
        }
        name[0] = sigil;
    } else if (name.empty() || name[0] != '$') {
        name = "$" + name;
    }
    return name;
}

// The dumper object: href itself, or what CLASS->new(values, names) makes.
HV* dumper_object(const XsArgs& args) {
    SV* href = args[0];
    SV* obj = href;
    if (!SvROK(href)) {
        if (args.items < 2) Zarn_croak("Usage: Data::Dumper::Dumpxs(PACKAGE, VAL_ARY_REF, [NAME_ARY_REF])");
        SV** sp = stack_extend(ZN_stack_sp, 3);
        push_mark(sp);
        *++sp = href;
        *++sp = Zarn_sv_mortalcopy(args[1]);
        if (args.items >= 3) *++sp = Zarn_sv_mortalcopy(args[2]);
        ZN_stack_sp = sp;
        const I32 count = Zarn_call_method("new", G_SCALAR);
        obj = Zarn_sv_mortalcopy(count > 0 ? *ZN_stack_sp : &ZN_sv_undef);
        ZN_stack_sp -= count;
    }
    if (!SvROK(obj) || SvTYPE(SvRV(obj)) != SVt_PVHV) Zarn_croak("Call to new() method failed to return HASH ref");
    return SvRV(obj);
}

AV* array_setting(HV* obj, const char* key) {
    SV* sv = setting(obj, key);
    return sv && SvROK(sv) && SvTYPE(SvRV(sv)) == SVt_PVAV ? SvRV(sv) : nullptr;
}

void append_statement(std::string& result, const Style& st, const std::string& name, const std::string& text,
                      const std::vector<std::string>& post) {
    result += st.pad;
    if (!post.empty() || !st.terse)
        result += name + " = " + text + ";";
    else
        result += text;
    result += st.sep;
    for (const std::string& fix : post) result += st.pad + fix + ";" + st.sep;
}

SV* new_text(const std::string& s) { return Zarn_sv_2mortal(Zarn_newSVpvn(s.data(), s.size())); }

void XS_Data__Dumper_Dumpxs(CV*) {
    const XsArgs args = xs_begin();
    const U8 want = OpWANT(ZN_op) ? OpWANT(ZN_op) : static_cast<U8>(Zarn_block_gimme());
    HV* obj = dumper_object(args);

    Dumper d;
    d.style = read_style(obj);
    SV* seen = setting(obj, "seen");
    d.seen = seen && SvROK(seen) && SvTYPE(SvRV(seen)) == SVt_PVHV ? SvRV(seen) : Zarn_sv_2mortal(Zarn_newHV());
    AV* todump = array_setting(obj, "todump");
    AV* names = array_setting(obj, "names");
    std::vector<std::string> post;
    d.post = &post;

    std::vector<SV*> texts;
    std::string result;
    const SSize_t count = todump ? Zarn_av_len(todump) + 1 : 0;
    for (SSize_t i = 0; i < count; ++i) {
        post.clear();
        SV** svp = Zarn_av_fetch(todump, static_cast<I32>(i), 0);
        SV* val = svp && *svp ? *svp : &ZN_sv_undef;
        const std::string name = statement_name(d.style, names, i, val);
        const std::string apad = d.style.indent >= 2 ? d.style.apad + blanks(name.size() + 3) : d.style.apad;
        std::string text;
        IV level = 0;
        dd_dump(d, val, name, text, level, apad);
        append_statement(result, d.style, name, text, post);
        if (want == G_ARRAY) {
            texts.push_back(new_text(result));
            result.clear();
        }
    }
    if (want != G_ARRAY) return xs_return_one(args, new_text(result));
    XsResults out(args);
    for (SV* text : texts) out.push(text);
    out.done();
}

}  // namespace

constexpr XsSub SUBS[] = {
    {"Data::Dumper::Dumpxs", XS_Data__Dumper_Dumpxs, "$;$$", {1, XS_UNBOUNDED, "href, ..."}},
};

extern "C" void boot_Data__Dumper(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<SUBS>(MODULE_FILE);
    xs_boot_end(args);
}
