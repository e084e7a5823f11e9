// Globs and their bodies, stashes, the symbol-lookup engine with the magic
// of special names, full names, the debugger's file globs, the
// used-only-once check and the compaction of globs into placeholders.
#include <cstring>
#include <initializer_list>

#include "value/av.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "interp/interp.h"
#include "value/io_body.h"
#include "value/mg.h"
#include "value/mro.h"
#include "compile/cop.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/sv_format.h"
#include "base/util.h"
#include "value/cv.h"
#include "value/mg.h"
#include "value/mro.h"
#include "value/overload.h"
#include "vm/run.h"
#include "value/sv_conv.h"
#include "value/unicode.h"
#include "interp/universal.h"
#include "base/util.h"

extern "C" {
// Zarn_newGVgen puts this number into the name and then adds one, so two calls with "main" give
// "main::_GEN_0" and "main::_GEN_1". The counter is shared by all packages.
I32 ZN_gensym = 0;
}

namespace {

// ---------------------------------------------------------------- small helpers
constexpr size_t SMALL_KEY = 128;  // local buffer for "name::" style keys

bool is_ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
// XOR with 64 flips a single bit, so it maps a capital letter to its control character and back:
// 'T' (84) gives 20, and 20 gives 84.
char ctrl(char c) { return static_cast<char>(c ^ 64); }

// The length is compared first, so memcmp stays inside the name and the name needs no terminator.
bool name_is(const char* name, STRLEN len, const char* lit) {
    return std::strlen(lit) == len && std::memcmp(name, lit, len) == 0;
}

U32 name_hash(const char* name, STRLEN len) {
    return zarn_hash_bytes(static_cast<U32>(ZN_hash_seed), name, len);
}

// True only for a glob that still has its body. A placeholder entry of a stash fails the flag
// test, and a glob that went through Zarn_gp_free fails the pointer test.
bool is_glob(const SV* sv) { return SvTYPE(sv) == SVt_PVGV && isGV_with_GP(sv) && sv->sv_u.gp; }

// A key made of a prefix and a suffix, built in a local buffer unless long.
class joined_key {
public:
    // small_ has one byte more than SMALL_KEY, so a key of exactly 128 bytes still fits with its
    // terminator; 129 bytes go to the heap. Neither part needs to be terminated, as only the given
    // lengths are copied.
    joined_key(const char* a, STRLEN alen, const char* b, STRLEN blen) : len_(alen + blen) {
        buf_ = len_ <= SMALL_KEY ? small_ : static_cast<char*>(Zarn_safesysmalloc(len_ + 1));
        std::memcpy(buf_, a, alen);
        std::memcpy(buf_ + alen, b, blen);
        buf_[len_] = '\0';
    }
    ~joined_key() {
        if (buf_ != small_) Zarn_safesysfree(buf_);
    }
    // A copied object would hold a buf_ that points into the other object's small_, or would free
    // the same heap block twice.
    joined_key(const joined_key&) = delete;
    joined_key& operator=(const joined_key&) = delete;
    const char* data() const { return buf_; }
    STRLEN size() const { return len_; }

private:
    char small_[SMALL_KEY + 1];
    char* buf_;
    STRLEN len_;
};

// Without add a missing name gives null. Callers that do not add must test the returned slot
// before they read it.
SV** stash_slot(HV* stash, const char* name, STRLEN len, bool add) {
    return hv_fetch(stash, name, static_cast<I32>(len), add);
}

// Like its three siblings below, this fills the slot on first use and returns what is there
// afterwards. The glob must have a body, because the slot lives in it.
SV* glob_scalar(GV* gv) {
    if (!GvSV(gv)) GvSV(gv) = Zarn_newSV(0);
    return GvSV(gv);
}
AV* glob_array(GV* gv) {
    if (!GvAV(gv)) GvAV(gv) = Zarn_newAV();
    return GvAV(gv);
}
HV* glob_hash(GV* gv) {
    if (!GvHV(gv)) GvHV(gv) = Zarn_newHV();
    return GvHV(gv);
}
IO* glob_io(GV* gv) {
    if (!GvIOp(gv)) GvIOp(gv) = Zarn_newIO();
    return GvIOp(gv);
}

// The file name of a statement: the string in its file glob's scalar.
const char* cop_file(const COP* cop, STRLEN* len) {
    *len = 0;
    // Every failure returns an empty string with length 0, so callers can hash or store the result
    // without a null test. On success the pointer borrows the scalar's own buffer and lasts only
    // as long as that.
    if (!cop) return "";
    GV* filegv = cop->filegv;
    if (!filegv || !is_glob(filegv)) return "";
    SV* sv = GvSV(filegv);
    if (!sv || !SvPOK(sv)) return "";
    *len = SvCUR(sv);
    return SvPVX(sv);
}

// A name starts like an identifier (the byte-semantics hint keeps UTF-8
// lead bytes from counting as letters).
bool starts_identifier(const char* name) {
    const U8 first = static_cast<U8>(*name);
    const bool bytes_hint = ZN_curcop && (ZN_curcop->hints & 0x8);
    // This range covers the lead bytes of multi-byte characters. Such a character starts an
    // identifier if it is alphanumeric but not a digit: the bytes C3 A9 (e with an acute accent)
    // pass. With the hint set, the same name falls through to the ASCII test and fails.
    if (!bytes_hint && first >= 0xC0 && first <= 0xFD) {
        const U8* p = reinterpret_cast<const U8*>(name);
        return Zarn_is_utf8_alnum(p) && !Zarn_is_utf8_digit(p);
    }
    return is_ascii_alpha(*name) || *name == '_';
}

// Unqualified names that always live in main::.
bool forced_into_main(const char* name, STRLEN len) {
    // The lookup asks this only for names without a package part, so "ENV" goes to main:: from any
    // package while "Foo::ENV" stays in Foo.
    switch (len) {
    case 1: return *name == '_';
    case 3: return name_is(name, len, "INC") || name_is(name, len, "ENV") || name_is(name, len, "SIG");
    case 4: return name_is(name, len, "ARGV");
    case 5: return name_is(name, len, "STDIN");
    case 6: return name_is(name, len, "STDOUT") || name_is(name, len, "STDERR");
    case 7: return name_is(name, len, "ARGVOUT");
    default: return false;
    }
}

// The NUL for other kinds makes unqualified_error_stash print an empty sigil. passes_strict_vars
// does not get that far with such a kind, since its import flag is 0.
char sigil_of(svtype type) {
    switch (type) {
    case SVt_PV: return '$';
    case SVt_PVAV: return '@';
    case SVt_PVHV: return '%';
    default: return '\0';
    }
}

U32 imported_flag_of(svtype type) {
    switch (type) {
    case SVt_PV: return GVf_IMPORTED_SV;
    case SVt_PVAV: return GVf_IMPORTED_AV;
    case SVt_PVHV: return GVf_IMPORTED_HV;
    default: return 0;
    }
}

// Only lookups that may create a name are checked, and globs, subs, formats and handles are
// exempt. The scalars $a and $b are exempt too, but @a or %b is not.
bool strict_vars_applies(const char* name, STRLEN len, svtype type, bool add) {
    if (!add || !(ZN_hints & 0x400)) return false;
    if (type == SVt_PVGV || type == SVt_PVCV || type == SVt_PVFM || type == SVt_PVIO) return false;
    if (type == SVt_PV && len == 1 && (*name == 'a' || *name == 'b')) return false;
    return true;
}

// Strict vars: the name must be a glob of the current package whose slot
// of that kind was imported.
bool passes_strict_vars(const char* name, STRLEN len, svtype type) {
    SV** gvp = stash_slot(ZN_curstash, name, len, false);
    if (!gvp || !is_glob(*gvp)) return false;
    GV* gv = *gvp;
    const U32 need = imported_flag_of(type);
    // A kind without an import flag needs only the glob itself. For the others the flag must match
    // the kind: an imported $x does not make @x acceptable.
    if (!need || (GvFLAGS(gv) & need)) return true;
    // Reached when the glob exists but this kind of variable was not imported. The warning comes
    // in addition to the error that the caller queues, and the second line is printed when a sub
    // of that name exists.
    Zarn_warn("Variable \"%c%.*s\" is not imported", sigil_of(type), static_cast<int>(len), name);
    if (GvCVu(gv))
        Zarn_warn("\t(Did you mean &%.*s instead?)\n", static_cast<int>(len), name);
    return false;
}

// Queues the strict-vars error and hands back the stash of "<none>::".
HV* unqualified_error_stash(const char* name, STRLEN len, svtype type) {
    const char sigil[2] = {sigil_of(type), '\0'};
    // a mortal carrying the file and line, like every other compile error
    SV* err = Zarn_mess("Global symbol \"%s%.*s\" requires explicit package name", sigil,
                        static_cast<int>(len), name);
    if (ZN_hints & 0x800000) SvUTF8_on(err);
    Zarn_qerror(err);
    // This name ends in a separator, so the nested lookup returns from its package loop before it
    // gets to the strict check. That keeps the error path from calling itself again.
    GV* gv = Zarn_gv_fetchpvn_flags("<none>::", 8, GVFETCH_ADDMULTI, SVt_PVHV);
    return gv && is_glob(gv) ? GvHV(gv) : nullptr;
}

// The scalar slot gets the special-variable callbacks.
void scalar_magic(GV* gv, const char* name, STRLEN len) {
    // The glob goes along as the magic's object and the name as its key, so the callbacks can tell
    // which variable they serve. For names such as $^T the key starts with the raw control
    // character.
    Zarn_sv_magic(glob_scalar(gv), gv, ZARN_MAGIC_sv, name, static_cast<I32>(len));
}

void readonly_scalar_magic(GV* gv, const char* name, STRLEN len) {
    SvFLAG_on(glob_scalar(gv), SVf_READONLY);
    scalar_magic(gv, name, len);
}

// Takes over the caller's reference to sv. The new scalar is in place before the old one is
// released, because the release may run code that looks at the glob.
void replace_scalar(GV* gv, SV* sv) {
    SV* old = GvSV(gv);
    GvSV(gv) = sv;
    SvREFCNT_dec(old);
}

// Tells a mention that can reach the hash, such as %! or *!, from a plain $!. Only the former is
// worth loading a tie module for.
bool wants_hash_or_glob(svtype type) { return type == SVt_PVHV || type == SVt_PVGV; }

}  // namespace

namespace {

HV* S_require_tie_mod(GV* gv, char varname, SV* namesv, const char* methpv, U32 flags);
void S_gv_init_sv(GV* gv, svtype type);

}  // namespace

namespace {

// %SIG: the per-signal tables, the container magic and one entry per signal.
void prepare_signals(GV* gv) {
    // One allocation serves two tables of ZARN_SIG_SLOTS pointers each: the names in the first
    // half and ZN_psig_ptr in the second, so ZN_psig_ptr[n] is ZN_psig_name[ZARN_SIG_SLOTS + n].
    // Don't free ZN_psig_ptr on its own.
    const size_t slots = 2 * ZARN_SIG_SLOTS;
    if (!ZN_psig_name) {
        ZN_psig_name = zarn_new_zeroed_array<SV*>(slots);
        ZN_psig_pend = zarn_new_zeroed_array<I32>(ZARN_SIG_SLOTS);
    } else {
        std::memset(ZN_psig_name, 0, slots * sizeof(SV*));
        std::memset(ZN_psig_pend, 0, ZARN_SIG_SLOTS * sizeof(I32));
    }
    ZN_psig_ptr = ZN_psig_name + ZARN_SIG_SLOTS;
    GvMULTI_on(gv);
    HV* hv = glob_hash(gv);
    Zarn_sv_magic(hv, nullptr, ZARN_MAGIC_sig, nullptr, 0);
    // Slot 0 is skipped, and the walk ends at the first null name or at the table size. Storing an
    // undefined value for each signal makes its name show up among the keys of %SIG before a
    // handler is set.
    for (int n = 1; n < ZARN_SIG_SLOTS && ZN_sig_name[n]; ++n) {
        const char* sig = ZN_sig_name[n];
        hv_store(hv, sig, static_cast<I32>(std::strlen(sig)), Zarn_newSV(0), 0);
    }
}

// @ISA: isa magic, and the default parents of Anytie on its first lookup.
void prepare_isa(GV* gv, const char* fullname, STRLEN fulllen, I32 flags) {
    GvMULTI_on(gv);
    AV* av = glob_array(gv);
    Zarn_sv_magic(av, gv, ZARN_MAGIC_isa, nullptr, 0);
    // The comparison uses the string the caller passed to the lookup, so a plain "ISA" looked up
    // from inside the package does not match. AvFILLp of -1 means an empty array: parents that are
    // already there are left alone.
    if (!(flags & GVFETCH_ADDMULTI) || !name_is(fullname, fulllen, "Anytie::ISA") || AvFILLp(av) != -1)
        return;
    static const char* const parents[] = {"Unixtie", "Berktie", "Freetie", "Pagetie", "Classictie"};
    for (const char* parent : parents) {
        const STRLEN plen = std::strlen(parent);
        Zarn_av_push(av, Zarn_newSVpvn(parent, plen));
        // Makes the parent's package exist as well, so that the name in @ISA refers to a stash.
        Zarn_gv_stashpvn(parent, static_cast<U32>(plen), GVFETCH_ADD);
    }
}

// Special names of two or more characters.
void magicalize_long(GV* gv, const char* name, STRLEN len, const char* fullname, STRLEN fulllen,
                     I32 flags) {
    if (name_is(name, len, "ARGV")) {
        IoFLAGS(glob_io(gv)) |= IOf_ARGV | IOf_START;
    } else if (name_is(name, len, "ARGVOUT") || name_is(name, len, "VERSION") ||
               (len >= 6 && std::memcmp(name, "EXPORT", 6) == 0)) {
        // These names are often set but not read in the same program. Marking them as used more
        // than once keeps Zarn_gv_check quiet. The EXPORT test is a prefix match, so EXPORT_OK and
        // EXPORT_TAGS are covered too.
        GvMULTI_on(gv);
    } else if (name_is(name, len, "ISA")) {
        prepare_isa(gv, fullname, fulllen, flags);
    } else if (name_is(name, len, "OVERLOAD")) {
        GvMULTI_on(gv);
        Zarn_sv_magic(glob_hash(gv), nullptr, ZARN_MAGIC_overload, nullptr, 0);
    } else if (name_is(name, len, "SIG")) {
        prepare_signals(gv);
    } else if (*name < ' ') {
        const char* rest = name + 1;
        const STRLEN rlen = len - 1;
        // XOR 64 turns the leading control character back into its letter, and the rest is
        // compared as text: byte 20 followed by "AINT" takes the 'T' case. AINT, NICODE and
        // TF8LOCALE also become read-only.
        switch (*name ^ 64) {
        case 'C': if (name_is(rest, rlen, "HILD_ERROR_NATIVE")) scalar_magic(gv, name, len); break;
        case 'E': if (name_is(rest, rlen, "NCODING")) scalar_magic(gv, name, len); break;
        case 'M': if (name_is(rest, rlen, "ATCH")) scalar_magic(gv, name, len); break;
        case 'O': if (name_is(rest, rlen, "PEN")) scalar_magic(gv, name, len); break;
        case 'P':
            if (name_is(rest, rlen, "REMATCH") || name_is(rest, rlen, "OSTMATCH")) scalar_magic(gv, name, len);
            break;
        case 'T': if (name_is(rest, rlen, "AINT")) readonly_scalar_magic(gv, name, len); break;
        case 'U':
            if (name_is(rest, rlen, "TF8CACHE"))
                scalar_magic(gv, name, len);
            else if (name_is(rest, rlen, "NICODE") || name_is(rest, rlen, "TF8LOCALE"))
                readonly_scalar_magic(gv, name, len);
            break;
        case 'W': if (name_is(rest, rlen, "ARNING_BITS")) scalar_magic(gv, name, len); break;
        default: break;
        }
    } else if (*name >= '1' && *name <= '9') {
        // Capture variables must be digits throughout: "12" gets the callbacks, "1a" is an
        // ordinary name. A name starting with 0 does not enter this branch.
        for (STRLEN i = 1; i < len; ++i)
            if (!is_ascii_digit(name[i])) return;
        scalar_magic(gv, name, len);
    }
}

// $] : the numified version of the interpreter.
void magicalize_version_number(GV* gv) {
    // ZN_patchlevel is upgraded to a version object in place the first time, so later calls skip
    // this step. Zarn_vnumify needs the object behind the reference, hence SvRV.
    if (!Zarn_sv_derived_from(ZN_patchlevel, "version")) Zarn_upg_version(ZN_patchlevel, true);
    SV* num = Zarn_vnumify(SvRV(ZN_patchlevel));
    SvFLAG_on(num, SVf_READONLY);
    replace_scalar(gv, num);
}

// $^V : a version object of the interpreter.
void magicalize_version_object(GV* gv) {
    // The glob gets a new object of its own, so the read-only flag below lands on that and not on
    // ZN_patchlevel.
    SV* ver = Zarn_new_version(ZN_patchlevel);
    SvFLAG_on(ver, SVf_READONLY);
    replace_scalar(gv, ver);
}

// Special names of length 0 or 1.
void magicalize_short(GV* gv, const char* name, STRLEN len, svtype sv_type) {
    // An empty name is treated as NUL and falls to the default case, so it gets no magic. The
    // octal labels are letters XOR 64: \024 is 20, that is 'T', for $^T.
    const char c = len ? *name : '\0';
    switch (c) {
    case '\001': case '\003': case '\004': case '\005': case '\006': case '\011': case '\016':
    case '\017': case '\020': case '\024': case '\027':
    case '%': case '(': case ')': case '.': case '/':
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
    case '<': case '=': case '>': case '?': case '[': case '\\': case '^': case '~':
        scalar_magic(gv, name, len);
        break;
    case '\010':  // $^H and %^H
        Zarn_sv_magic(glob_hash(gv), nullptr, ZARN_MAGIC_hints, nullptr, 0);
        scalar_magic(gv, name, len);
        break;
    case '\014': {  // $^L
        SV* sv = glob_scalar(gv);
        Zarn_sv_setpvn(sv, "\f", 1);
        // ZN_formfeed points at the very scalar in the glob and takes no reference of its own, so
        // assignments to $^L are seen through it at once.
        ZN_formfeed = sv;
        break;
    }
    case '\023':  // $^S
        readonly_scalar_magic(gv, name, len);
        break;
    case '\026':  // $^V
        magicalize_version_object(gv);
        break;
    case '!':
        GvMULTI_on(gv);
        scalar_magic(gv, name, len);
        // The module is loaded only when the hash may be used. The last argument, 1, asks for the
        // scalar $! to be saved while the module loads, since loading can change it.
        if (wants_hash_or_glob(sv_type)) S_require_tie_mod(gv, '!', Zarn_newSVpvn("Errno", 5), "TIEHASH", 1);
        break;
    case '#': case '*':
        if (sv_type == SVt_PV)
            Zarn_ck_warner_d(packWARN2(WARN_DEPRECATED, WARN_SYNTAX), "$%c is no longer supported", c);
        break;
    case '&': case '\'': case '`':
        // This range test relies on the order of the svtype values. Mentions such as @& or %& must
        // not set ZN_sawampersand, which is a flag for the whole interpreter and is not cleared
        // here.
        if (sv_type >= SVt_PVAV && sv_type <= SVt_PVIO) break;
        ZN_sawampersand = true;
        scalar_magic(gv, name, len);
        break;
    case '+': case '-': {
        GvMULTI_on(gv);
        AV* av = glob_array(gv);
        // @+ and @- share one kind of magic. The object tells them apart: the array itself for @+,
        // null for @-.
        Zarn_sv_magic(av, c == '+' ? av : nullptr, ZARN_MAGIC_regdata, nullptr, 0);
        scalar_magic(gv, name, len);
        // Of the two scalars only $+ becomes read-only; $- stays assignable. Both arrays are
        // read-only.
        if (c == '+') SvFLAG_on(GvSV(gv), SVf_READONLY);
        SvFLAG_on(av, SVf_READONLY);
        if (wants_hash_or_glob(sv_type))
            S_require_tie_mod(gv, c, Zarn_newSVpvn("Tie::Hash::NamedCapture", 23), "TIEHASH", 0);
        break;
    }
    case ':':
        Zarn_sv_setpv(glob_scalar(gv), ZN_chopset ? ZN_chopset : "");
        scalar_magic(gv, name, len);
        break;
    case ';':
        Zarn_sv_setpvn(glob_scalar(gv), "\034", 1);
        break;
    case ']':
        magicalize_version_number(gv);
        break;
    case '|': {
        // $| starts from the flush flag of the currently selected output handle, as 1 or 0.
        // Without a selected handle, or when its glob has no IO body, it starts as 0.
        IO* io = ZN_defoutgv && is_glob(ZN_defoutgv) ? GvIOp(ZN_defoutgv) : nullptr;
        Zarn_sv_setiv(glob_scalar(gv), io && (IoFLAGS(io) & IOf_FLUSH) ? 1 : 0);
        scalar_magic(gv, name, len);
        break;
    }
    default:
        break;
    }
}

void magicalize(GV* gv, const char* name, STRLEN len, const char* fullname, STRLEN fulllen, I32 flags,
                svtype sv_type) {
    // The cast to unsigned matters: where char is signed, a UTF-8 lead byte would count as less
    // than ' ' and be taken for a control character in magicalize_long. The long names handled
    // there start at or below 'V', the first letter of VERSION.
    if (len <= 1)
        magicalize_short(gv, name, len, sv_type);
    else if (static_cast<U8>(*name) <= 'V')
        magicalize_long(gv, name, len, fullname, fulllen, flags);
}

// The glob of a package-name part ("Foo::") in a stash, made when needed.
GV* package_glob(HV* stash, const char* part, STRLEN partlen, I32 flags, bool add) {
    // Nested packages are stored under their name plus "::", so "Foo" is looked up as "Foo::" in
    // the parent. This suffix is also how Zarn_gv_check recognises them.
    joined_key key(part, partlen, "::", 2);
    SV** gvp = stash_slot(stash, key.data(), key.size(), add);
    if (!gvp || !*gvp || *gvp == &ZN_sv_undef) return nullptr;
    GV* gv = *gvp;
    // An existing package glob counts as used more than once from its second mention on. An entry
    // that is not a glob yet is turned into one, and is marked only if the caller's flags ask for
    // it.
    if (is_glob(gv))
        GvMULTI_on(gv);
    else
        Zarn_gv_init(gv, stash, key.data(), key.size(), flags & GVFETCH_ADDMULTI);
    return gv;
}

GV* main_glob() {
    SV** gvp = stash_slot(ZN_defstash, "main::", 6, true);
    if (!gvp) return nullptr;
    GV* gv = *gvp;
    if (!is_glob(gv)) Zarn_gv_init(gv, ZN_defstash, "main::", 6, true);
    return gv;
}

}  // namespace

// ---------------------------------------------------------------- the lookup engine
extern "C" GV* Zarn_gv_fetchpvn_flags(const char* nambeg, STRLEN full_len, I32 flags, svtype sv_type) {
    // The lookup has three stages. The loop walks the package parts and leaves name at the last
    // component, the next block picks a stash for a name without a package, and the rest finds or
    // creates the entry. An existing glob is returned early, a new one gets its body, its slot and
    // then its magic.
    const char* name = nambeg;
    const char* const name_end = nambeg + full_len;
    const bool add = GVFETCH_adds(flags);
    HV* stash = nullptr;
    GV* gv = nullptr;

    // With GVFETCH_NOTQUAL the whole string is one name, and quotes or colons in it are ordinary
    // characters.
    if (!(flags & GVFETCH_NOTQUAL)) {
        // "*main::x" loses its star, but "*" alone or a star before punctuation is kept, since the
        // star is itself a variable name.
        if (full_len > 2 && *name == '*' && is_ascii_alpha(name[1])) ++name;  // a stringified glob
        // Kept so that a new stash gets its full name. For "Foo::Bar::x" the second separator is
        // at offset 8, which names the inner stash "Foo::Bar" and not just "Bar".
        const char* const qualified = name;
        for (const char* cursor = name; cursor < name_end; ++cursor) {
            STRLEN seplen;
            // A quote separates only if something follows it. That keeps the variable $' itself,
            // or a trailing quote, as part of the name.
            if (*cursor == '\'' && cursor + 1 < name_end)
                seplen = 1;
            else if (*cursor == ':' && cursor + 1 < name_end && cursor[1] == ':')
                seplen = 2;
            else
                continue;
            // The first separator starts the walk at the top-level stash. "::x" has an empty first
            // part, so it stays there and means the x of main.
            if (!stash) stash = ZN_defstash;
            if (!stash || !SvREFCNT(stash)) return nullptr;
            const STRLEN partlen = static_cast<STRLEN>(cursor - name);
            if (partlen) {
                gv = package_glob(stash, name, partlen, flags, add);
                if (!gv) return nullptr;
                stash = glob_hash(gv);
                if (!HvNAME_get(stash))
                    Zarn_hv_name_set(stash, qualified, static_cast<U32>(cursor - qualified), flags & GVFETCH_UTF8);
            }
            // Leaves cursor on the last byte of the separator, and the loop's increment then moves
            // it to the next part. In "Foo::x" the cursor goes from 3 to 4, name becomes 5, and
            // scanning resumes at 5.
            cursor += seplen - 1;
            name = cursor + 1;
            // The string ended in a separator, so the package's own glob is wanted: "Foo::" gives
            // the glob of Foo, and a bare "::" gives that of main. Zarn_gv_stashpvn depends on
            // this.
            if (name == name_end) return gv ? gv : main_glob();
        }
    }
    const STRLEN len = static_cast<STRLEN>(name_end - name);

    if (!stash) {
        // The empty test comes first because starts_identifier reads the first byte. Punctuation
        // and digit variables go to main:: whatever the current package.
        if (!len || !starts_identifier(name) || forced_into_main(name, len)) {
            stash = ZN_defstash;
        } else if (ZN_curcop == &ZN_compiling) {
            stash = ZN_curstash;
            if (strict_vars_applies(name, len, sv_type, add) && !passes_strict_vars(name, len, sv_type))
                stash = nullptr;
        } else {
            // At run time the package is that of the statement being executed, not the one the
            // compiler was last in.
            stash = ZN_curcop ? ZN_curcop->stash : ZN_defstash;
        }
    }
    if (!stash) {
        if (!add) return nullptr;
        // The name is then created in the error stash, so the caller still gets a glob and
        // compilation can go on to queue further errors.
        stash = unqualified_error_stash(name, len, sv_type);
        if (!stash) return nullptr;
    }
    // A stash with no references left is being destroyed, so nothing may be looked up or added in
    // it.
    if (!SvREFCNT(stash)) return nullptr;

    SV** gvp = stash_slot(stash, name, len, add);
    if (!gvp || !*gvp || *gvp == &ZN_sv_undef) return nullptr;
    gv = *gvp;

    if (SvTYPE(gv) == SVt_PVGV) {
        if (!add) return gv;
        // A second adding lookup is what clears a name of the used-only-once suspicion. Lookups
        // that do not add return above and leave the glob untouched.
        GvMULTI_on(gv);
        if (GvGP(gv)) {
            S_gv_init_sv(gv, sv_type);
            // magicalize runs only when a glob is created. If $! was mentioned first and %!
            // follows, the module has to be loaded here.
            if (len == 1 && wants_hash_or_glob(sv_type)) {
                if (*name == '!')
                    S_require_tie_mod(gv, '!', Zarn_newSVpvn("Errno", 5), "TIEHASH", 1);
                else if (*name == '+' || *name == '-')
                    S_require_tie_mod(gv, *name, Zarn_newSVpvn("Tie::Hash::NamedCapture", 23), "TIEHASH", 0);
            }
        }
        return gv;
    }

    // A placeholder or a new entry.
    if (flags & (GVFETCH_NOINIT | GVFETCH_NOADD_NOINIT)) return gv;
    if ((flags & GVFETCH_NOEXPAND) && SvROK(gv)) return gv;

    // Must be read before Zarn_gv_init, which empties the placeholder. Defined content means the
    // entry stood for a sub, and passing SVt_PVCV then keeps S_gv_init_sv from making a scalar
    // nobody asked for. A SVt_BIND value is judged by what it refers to.
    const U32 content_flags = SvTYPE(gv) == SVt_BIND && SvRV(gv) ? SvFLAGS(SvRV(gv)) : SvFLAGS(gv);
    const bool was_defined = (content_flags & SVf_OK) != 0;
    if (flags & GVFETCH_ADDWARN)
        Zarn_ck_warner_d(WARN_INTERNAL, "Had to create %.*s unexpectedly", static_cast<int>(full_len), nambeg);
    Zarn_gv_init(gv, stash, name, len, flags & GVFETCH_ADDMULTI);
    S_gv_init_sv(gv, was_defined ? SVt_PVCV : sv_type);
    // If the warning is off when the name first appears, the glob is marked now, so a later
    // Zarn_gv_check does not report it.
    if (len && is_ascii_alpha(*name) && !Zarn_ckwarn(WARN_ONCE)) GvMULTI_on(gv);

    magicalize(gv, name, len, nambeg, full_len, flags, sv_type);
    return gv;
}

extern "C" GV* Zarn_gv_fetchpv(const char* name, I32 flags, svtype sv_type) {
    return Zarn_gv_fetchpvn_flags(name, std::strlen(name), flags, sv_type);
}

extern "C" GV* Zarn_gv_fetchsv(SV* name, I32 flags, svtype sv_type) {
    STRLEN len;
    const char* p = SvPV(name, len);
    // The flag is read after SvPV, because turning the value into a string can change it.
    if (SvUTF8(name)) flags |= GVFETCH_UTF8;
    return Zarn_gv_fetchpvn_flags(p, len, flags, sv_type);
}

// ---------------------------------------------------------------- stashes
extern "C" HV* Zarn_gv_stashpvn(const char* name, U32 len, I32 flags) {
    GV* gv;
    {
        // The added "::" makes the engine return the package glob itself: "Foo" is fetched as
        // "Foo::". The key is copied, so name needs no terminator.
        joined_key key(name, len, "::", 2);
        gv = Zarn_gv_fetchpvn_flags(key.data(), key.size(), flags, SVt_PVHV);
    }
    if (!gv || !is_glob(gv)) return nullptr;
    HV* stash = glob_hash(gv);
    if (!HvNAME_get(stash)) Zarn_hv_name_set(stash, name, len, flags & GVFETCH_UTF8);
    return stash;
}

extern "C" HV* Zarn_gv_stashpv(const char* name, I32 flags) {
    return Zarn_gv_stashpvn(name, static_cast<U32>(std::strlen(name)), flags);
}

extern "C" HV* Zarn_gv_stashsv(SV* sv, I32 flags) {
    STRLEN len;
    const char* p = SvPV(sv, len);
    return Zarn_gv_stashpvn(p, static_cast<U32>(len), flags | (SvUTF8(sv) ? GVFETCH_UTF8 : 0));
}

// ---------------------------------------------------------------- glob initialisation
namespace {

// Fills only an empty slot. Globs, subs and formats get nothing here, and any other type,
// including plain numbers, falls to the scalar slot.
void S_gv_init_sv(GV* gv, svtype type) {
    switch (type) {
    case SVt_PVAV: glob_array(gv); break;
    case SVt_PVHV: glob_hash(gv); break;
    case SVt_PVIO: glob_io(gv); break;
    case SVt_NULL: case SVt_PVGV: case SVt_PVCV: case SVt_PVFM: break;
    default: glob_scalar(gv); break;
    }
}

}  // namespace

namespace {

// What a placeholder held before it became a glob.
struct placeholder_content {
    // Set for any entry that was not SVt_NULL, even one with neither prototype nor constant.
    // Zarn_gv_init then makes a sub for it.
    bool had_content = false;
    char* proto = nullptr;  // an owned, NUL-terminated prototype
    STRLEN protolen = 0;
    SV* constant = nullptr;  // the referent of a compact constant sub (owned)
    bool imported = false;
};

// Takes the prototype or constant out of a placeholder and empties it.
placeholder_content take_content(GV* gv) {
    placeholder_content c;
    c.had_content = SvTYPE(gv) != SVt_NULL;
    if (SvROK(gv)) {
        SV* ref = SvRV(gv);
        const svtype rtype = SvTYPE(ref);
        // These references cannot be constants of a sub. The check comes before any change, so the
        // entry is intact when the error is raised.
        if (rtype == SVt_PVAV || rtype == SVt_PVHV || rtype == SVt_PVCV || rtype == SVt_PVFM ||
            rtype == SVt_PVIO)
            Zarn_croak("Cannot convert a reference to %s to typeglob", Zarn_sv_reftype(ref, 0));
        c.imported = (SvFLAGS(gv) & (SVf_ROK | SVpcs_IMPORTED)) == (SVf_ROK | SVpcs_IMPORTED);
        // The reference count moves along with the pointer. SvRV and the flag are cleared so that
        // the upgrade to a glob does not release the referent a second time.
        c.constant = ref;
        SvRV(gv) = nullptr;
        SvFLAG_off(gv, SVf_ROK | SVpcs_IMPORTED);
    }
    if (SvTYPE(gv) >= SVt_PV && !SvROK(gv)) {
        const bool has_proto = SvPOK(gv);
        // Moves the string back to the start of its allocation. The buffer is handed on or freed
        // below, and that works only with the pointer that was allocated.
        if (SvOOK(gv)) Zarn_sv_backoff(gv);
        char* buf = SvPVX(gv);
        // A non-zero SvLEN means the value owns its buffer, so a prototype is taken over without
        // copying. With SvLEN 0 the text belongs to someone else and must be copied, and a shared
        // key also gives back its count, after the copy.
        if (buf && SvLEN(gv)) {
            if (has_proto) {
                c.proto = buf;
                c.protolen = SvCUR(gv);
            } else {
                Zarn_safesysfree(buf);
            }
        } else if (buf && has_proto) {
            c.proto = Zarn_savepvn(buf, static_cast<I32>(SvCUR(gv)));
            c.protolen = SvCUR(gv);
            if (SvFAKE(gv) && SvREADONLY(gv)) Zarn_unshare_hek(hek_from_key_buffer(buf));
        }
        SvPVX(gv) = nullptr;
        SvCUR(gv) = 0;
        SvLEN(gv) = 0;
    }
    SvFLAG_off(gv, SVf_OK | SVf_IVisUV | SVf_UTF8 | SVf_READONLY | SVf_FAKE);
    return c;
}

// The sub a placeholder stood for: a constant sub or an empty declared one.
CV* make_placeholder_sub(GV* gv, HV* stash, const char* name, STRLEN len, placeholder_content& c) {
    CV* cv;
    Zarn_push_scope();
    if (c.constant) {
        // Zarn_newCONSTSUB gets no length, so a name that is followed by more text is copied
        // first. The test reads name[len], so that byte must be readable even if it is not a NUL.
        char* copy = name[len] != '\0' ? Zarn_savepvn(name, static_cast<I32>(len)) : nullptr;
        cv = Zarn_newCONSTSUB(stash, copy ? copy : name, c.constant);
        // The constant now belongs to the new sub.
        c.constant = nullptr;
        if (copy) Zarn_safesysfree(copy);
        if (c.imported) GvFLAGS(gv) |= GVf_IMPORTED_CV;
    } else {
        Zarn_start_subparse(0, 0);
        // Zarn_start_subparse leaves the new sub in ZN_compcv. It is picked up here, before the
        // scope is popped.
        cv = ZN_compcv;
    }
    Zarn_pop_scope();
    return cv;
}

}  // namespace

// Turns a stash entry into a full glob in place, so pointers to the entry stay valid. The old
// content must be taken out first, because the same head and body are then reused for the glob. If
// there was content, it comes back as a sub in the code slot.
extern "C" void Zarn_gv_init(GV* gv, HV* stash, const char* name, STRLEN len, int multi) {
    placeholder_content content = take_content(gv);

    if (SvTYPE(gv) != SVt_PVGV) Zarn_sv_upgrade(gv, SVt_PVGV);
    SvFLAG_on(gv, SVpgv_GP);
    GvFLAGS(gv) = 0;
    GvNAME_HEK(gv) = nullptr;
    GvGP(gv) = Zarn_newGP(gv);
    GvSTASH(gv) = stash;
    // GvSTASH does not count as a reference. The back-reference lets the stash find this glob when
    // it goes away.
    if (stash) Zarn_sv_add_backref(stash, gv);
    Zarn_gv_name_set(gv, name, static_cast<U32>(len), GVFETCH_ADD);
    if (multi || content.had_content) GvMULTI_on(gv);
    if (!content.had_content) return;

    CV* cv = make_placeholder_sub(gv, stash, name, len, content);
    // Creating a constant sub by name may have stored it in this glob already. Storing it again
    // would release the sub that is in use.
    if (GvCV(gv) != cv) {
        CV* old = GvCV(gv);
        GvCV(gv) = cv;
        // Zero marks a real sub. Any other value would make Zarn_gp_ref treat it as a method-cache
        // entry and drop it.
        GvCVGEN(gv) = 0;
        SvREFCNT_dec(old);
    }
    // The package gained a sub, so method lookups cached for it are out of date.
    if (GvSTASH(gv)) Zarn_mro_method_changed_in(GvSTASH(gv));
    CvGV(cv) = gv;
    STRLEN flen;
    CvFILE(cv) = const_cast<char*>(cop_file(ZN_curcop, &flen));
    CvSTASH(cv) = ZN_curstash;
    // The prototype is kept as the string value of the sub. Its buffer is handed over, not copied,
    // and already ends in a NUL.
    if (content.proto) Zarn_sv_usepvn_flags(cv, content.proto, content.protolen, SV_HAS_TRAILING_NUL);
}

extern "C" GV* Zarn_gv_add_by_type(GV* gv, svtype type) {
    if (!gv || (SvTYPE(gv) != SVt_PVGV && SvTYPE(gv) != SVt_PVLV) || !isGV_with_GP(gv) || !GvGP(gv)) {
        const char* what = "scalar";
        if (type == SVt_PVAV) what = "array";
        else if (type == SVt_PVHV) what = "hash";
        else if (type == SVt_PVIO) {
            what = "filehandle";
            // Handles serve files and directories alike, so the running op's name decides the
            // wording: "readdir" gives "dirhandle".
            if (ZN_op) {
                const char* op = ZN_op_name[OpTYPE(ZN_op)];
                for (const char* dirop : {"readdir", "telldir", "seekdir", "rewinddir", "closedir"})
                    if (std::strcmp(op, dirop) == 0) what = "dirhandle";
            }
        }
        Zarn_croak("Bad symbol for %s", what);
    }
    switch (type) {
    case SVt_PVAV: glob_array(gv); break;
    case SVt_PVHV: glob_hash(gv); break;
    case SVt_PVIO: glob_io(gv); break;
    default: glob_scalar(gv); break;
    }
    return gv;
}

// ---------------------------------------------------------------- bodies
extern "C" GP* Zarn_newGP(GV* gv) {
    // Zeroed memory leaves every slot empty. The line and file of the current statement are stored
    // for the used-only-once warning; without a current statement they are 0 and an empty string.
    GP* gp = static_cast<GP*>(Zarn_safesyscalloc(1, sizeof(GP)));
    gp->gp_refcnt = 1;
    gp->gp_egv = gv;
    gp->gp_line = ZN_curcop ? ZN_curcop->line : 0;
    STRLEN len;
    const char* file = cop_file(ZN_curcop, &len);
    gp->gp_file_hek = Zarn_share_hek(file, static_cast<I32>(len), name_hash(file, len));
    return gp;
}

extern "C" GP* Zarn_gp_ref(GP* gp) {
    if (!gp) return nullptr;
    if (gp->gp_cvgen) {
        // A new sharer must not inherit a method-cache entry.
        CV* cached = gp->gp_cv;
        gp->gp_cv = nullptr;
        gp->gp_cvgen = 0;
        SvREFCNT_dec(cached);
    }
    // The count is the number of globs that share this body. Each of them gives its share back
    // through Zarn_gp_free.
    ++gp->gp_refcnt;
    return gp;
}

namespace {
template <class T>
void release_slot(T*& slot) {
    // The slot is emptied before the value is released, so a destructor that comes back to this
    // glob does not find a dying value.
    T* value = slot;
    slot = nullptr;
    SvREFCNT_dec(value);
}
}  // namespace

extern "C" void Zarn_gp_free(GV* gv) {
    if (!gv || (SvTYPE(gv) != SVt_PVGV && SvTYPE(gv) != SVt_PVLV)) return;
    if ((SvFLAGS(gv) & (SVpgv_GP | SVp_POK)) != SVpgv_GP) return;
    GP* gp = GvGP(gv);
    if (!gp) return;
    if (gp->gp_refcnt == 0) {
        Zarn_ck_warner_d(WARN_INTERNAL, "Attempt to free unreferenced glob pointers");
        return;
    }
    if (--gp->gp_refcnt > 0) {
        // The body lives on in other globs. If it named this one as its effective glob, that
        // pointer would dangle, and Zarn_gv_efullname4 falls back to the glob it was given when it
        // is null.
        if (gp->gp_egv == gv) gp->gp_egv = nullptr;
        GvGP(gv) = nullptr;
        return;
    }
    if (gp->gp_file_hek) {
        Zarn_unshare_hek(gp->gp_file_hek);
        gp->gp_file_hek = nullptr;
    }
    release_slot(gp->gp_sv);
    release_slot(gp->gp_av);
    if (HV* hv = gp->gp_hv; hv && SvTYPE(hv) == SVt_PVHV) {
        // If the hash is a stash, its entry in the stash cache has to go first. The name used as
        // the key belongs to the stash and is gone once the hash is released.
        if (HEK* name = gv_stash_hek(hv); name && ZN_stashcache)
            hv_delete(ZN_stashcache, HEK_KEY(name), HEK_LEN(name), ACT_DISCARD);
        release_slot(gp->gp_hv);
    }
    release_slot(gp->gp_io);
    release_slot(gp->gp_cv);
    release_slot(gp->gp_form);
    Zarn_safesysfree(gp);
    // Cleared last, so code that runs during the releases above still sees a body, with some of
    // its slots already empty.
    GvGP(gv) = nullptr;
}

// ---------------------------------------------------------------- names
extern "C" void Zarn_gv_name_set(GV* gv, const char* name, U32 len, U32 flags) {
    // The length is stored as a signed 32-bit number, so 0x80000000 and above would turn negative.
    if (static_cast<I32>(len) < 0)
        Zarn_croak("panic: gv name too long (%lu)", static_cast<unsigned long>(len));
    // GVFETCH_ADD says the glob has no earlier name to give back, as in Zarn_gv_init, which has
    // just set it to null. To rename a glob, leave the flag out, or the old shared key keeps its
    // count.
    if (!(flags & GVFETCH_ADD) && GvNAME_HEK(gv)) Zarn_unshare_hek(GvNAME_HEK(gv));
    GvNAME_HEK(gv) = Zarn_share_hek(name, static_cast<I32>(len), name_hash(name, len));
}

extern "C" void Zarn_gv_fullname4(SV* sv, const GV* cgv, const char* prefix, bool keepmain) {
    GV* gv = const_cast<GV*>(cgv);
    HV* stash = GvSTASH(gv);
    // A glob without a stash has no full name, so sv becomes undefined and not an empty string.
    if (!stash) {
        if (SvOOK(sv)) Zarn_sv_backoff(sv);
        SvOK_off_flags(sv);
        return;
    }
    Zarn_sv_setpv(sv, prefix ? prefix : "");
    const HEK* stashname = gv_stash_hek(stash);
    const char* pkg = stashname ? HEK_KEY(stashname) : "__ANON__";
    const STRLEN pkglen = stashname ? static_cast<STRLEN>(HEK_LEN(stashname)) : 8;
    // Only main can be left out. With prefix "*" and keepmain false, x in main gives "*x" and x in
    // Foo gives "*Foo::x"; with keepmain true the first becomes "*main::x".
    if (keepmain || !name_is(pkg, pkglen, "main")) {
        Zarn_sv_catpvn_flags(sv, pkg, pkglen, 0);
        Zarn_sv_catpvn_flags(sv, "::", 2, 0);
    }
    if (const HEK* name = GvNAME_HEK(gv))
        Zarn_sv_catpvn_flags(sv, HEK_KEY(name), static_cast<STRLEN>(HEK_LEN(name)), 0);
}

extern "C" void Zarn_gv_efullname4(SV* sv, const GV* cgv, const char* prefix, bool keepmain) {
    GV* gv = const_cast<GV*>(cgv);
    // After aliasing, several globs share one body, and this reports the glob recorded in the
    // body. A glob without a body, or with that record cleared, is named after itself.
    GV* egv = GvGP(gv) ? GvEGV(gv) : nullptr;
    Zarn_gv_fullname4(sv, egv ? egv : gv, prefix, keepmain);
}

// ---------------------------------------------------------------- debugger file globs
extern "C" GV* Zarn_gv_fetchfile(const char* name) {
    return Zarn_gv_fetchfile_flags(name, std::strlen(name), 0);
}

extern "C" GV* Zarn_gv_fetchfile_flags(const char* name, STRLEN len, U32 flags) {
    (void)flags;
    if (!ZN_defstash) return nullptr;
    // The prefix keeps file globs apart from variables in the same stash: "foo.pl" is stored as
    // "_<foo.pl".
    joined_key key("_<", 2, name, len);
    SV** gvp = stash_slot(ZN_defstash, key.data(), key.size(), true);
    if (!gvp) return nullptr;
    GV* gv = *gvp;
    if (!is_glob(gv)) {
        Zarn_gv_init(gv, ZN_defstash, key.data(), key.size(), 0);
        // cop_file reads the file name from this scalar, without the "_<" prefix.
        replace_scalar(gv, Zarn_newSVpvn(name, len));
        if (ZN_zarndb & (0x2 | 0x400)) {
            glob_array(gv);
            Zarn_sv_magic(glob_hash(gv), nullptr, ZARN_MAGIC_dbfile, nullptr, 0);
        }
    }
    return gv;
}

// ---------------------------------------------------------------- small queries
extern "C" SV* Zarn_gv_const_sv(GV* gv) {
    if (SvTYPE(gv) == SVt_PVGV) {
        if (!isGV_with_GP(gv) || !GvGP(gv)) return nullptr;
        CV* cv = GvCVu(gv);
        return cv ? Zarn_cv_const_sv(cv) : nullptr;
    }
    // In the compact form the entry is simply a reference to the constant. No reference is added
    // for the caller.
    return SvROK(gv) ? SvRV(gv) : nullptr;
}

extern "C" GV* Zarn_newGVgen(const char* pack) {
    // The name is mortal, so it is freed later even if the lookup raises an error.
    SV* name = Zarn_sv_2mortal(Zarn_newSVpvf("%s::_GEN_%ld", pack, static_cast<long>(ZN_gensym++)));
    return Zarn_gv_fetchpvn_flags(SvPVX(name), SvCUR(name), GVFETCH_ADD, SVt_PVGV);
}

// ---------------------------------------------------------------- used-only-once check
extern "C" void Zarn_gv_check(const HV* cstash) {
    HV* stash = const_cast<HV*>(cstash);
    if (!HvARRAY(stash)) return;
    for (SSize_t i = 0; i <= HvMAX(stash); ++i) {
        for (HE* entry = HvARRAY(stash)[i]; entry; entry = HeNEXT(entry)) {
            const HEK* key = HeKEY_hek(entry);
            const I32 klen = HEK_LEN(key);
            SV* value = HeVAL(entry);
            if (!value || !is_glob(value)) continue;
            GV* gv = value;
            if (klen > 0 && HEK_KEY(key)[klen - 1] == ':') {
                HV* inner = GvHV(gv);
                // The top-level stash can contain itself under "main::", so following it, or the
                // stash being walked, would recurse without end.
                if (inner && inner != ZN_defstash && inner != stash) Zarn_gv_check(inner);
            } else if (klen > 0 && is_ascii_alpha(*HEK_KEY(key)) && !GvMULTI(gv)) {
                if (!ZN_curcop) continue;
                // The warning takes its place from the current statement, so line and file are
                // overwritten with those of the glob's first mention. They are not put back, so
                // callers must not rely on them afterwards.
                ZN_curcop->line = GvLINE(gv);
                const HEK* file = GvFILE_HEK(gv);
                GV* filegv = file ? Zarn_gv_fetchfile_flags(HEK_KEY(file), HEK_LEN(file), 0) : nullptr;
                if (filegv != ZN_curcop->filegv) {
                    GV* old = ZN_curcop->filegv;
                    // The new glob gains its reference before the old one loses its own, so
                    // ZN_curcop does not point at a freed glob.
                    ZN_curcop->filegv = SvREFCNT_inc(filegv);
                    SvREFCNT_dec(old);
                }
                const HEK* stashname = gv_stash_hek(stash);
                Zarn_ck_warner(WARN_ONCE, "Name \"%s::%s\" used only once: possible typo",
                               stashname ? HEK_KEY(stashname) : "__ANON__", HEK_KEY(GvNAME_HEK(gv)));
            }
        }
    }
}

// ---------------------------------------------------------------- magical-name test
extern "C" bool Zarn_is_gv_magical_sv(SV* namesv, U32 flags) {
    (void)flags;
    STRLEN len;
    // Answers from the name alone, without creating a glob. The list is kept by hand beside the
    // magicalize functions, so a new special name may need an entry in both places.
    const char* name = SvPV(namesv, len);
    if (len > 1) {
        if (name_is(name, len, "ISA") || name_is(name, len, "SIG") || name_is(name, len, "OVERLOAD"))
            return true;
        const char* rest = name + 1;
        const STRLEN rlen = len - 1;
        if (*name == ctrl('O')) return name_is(rest, rlen, "PEN");
        if (*name == ctrl('T')) return name_is(rest, rlen, "AINT");
        if (*name == ctrl('U')) return name_is(rest, rlen, "NICODE") || name_is(rest, rlen, "TF8LOCALE");
        if (*name == ctrl('W')) return name_is(rest, rlen, "ARNING_BITS");
        if (*name < '1' || *name > '9') return false;
        for (STRLEN i = 1; i < len; ++i)
            if (!is_ascii_digit(name[i])) return false;
        return true;
    }
    const char c = len ? *name : '\0';
    if (c >= '1' && c <= '9') return true;
    // c > 0 also keeps out bytes from 0x80 up where char is signed. Byte 15 becomes 'O' and is
    // found; byte 2 becomes 'B' and is not.
    if (c > 0 && c < ' ') return std::strchr("ACDEFHILNOPSTVW", c ^ 64) != nullptr;
    // strchr finds the terminator when asked for NUL, so without the test of c an empty name would
    // count as magical.
    return c && std::strchr("!#%&'()+-./:;<=>?[\\]^`|~", c) != nullptr;
}

// ---------------------------------------------------------------- compaction
extern "C" void Zarn_gv_try_downgrade(GV* gv) {
    // Undoes Zarn_gv_init where nothing is lost: an empty glob is deleted from its stash, and one
    // that holds only a plain constant sub shrinks to a reference to the value. A count of 1 means
    // that no one but the stash can notice.
    if (SvREFCNT(gv) != 1) return;
    const U32 f = SvFLAGS(gv);
    if (!(f & SVpgv_GP) ||
        (f & (SVf_READONLY | SVf_FAKE | SVs_OBJECT | SVs_GMG | SVs_SMG | SVs_RMG | SVp_POK)))
        return;
    GP* gp = GvGP(gv);
    if (!gp || gp->gp_refcnt != 1 || GvINTRO(gv) || gp->gp_sv || gp->gp_av || gp->gp_hv || gp->gp_io ||
        gp->gp_form || gp->gp_egv != gv || !GvSTASH(gv))
        return;
    HV* stash = GvSTASH(gv);
    const HEK* name = GvNAME_HEK(gv);
    // The hash call takes a negative length as the sign of a UTF-8 key.
    const I32 klen = HEK_UTF8(name) ? -HEK_LEN(name) : HEK_LEN(name);
    CV* cv = gp->gp_cv;
    if (!cv) {
        // This drops the last reference, so gv must not be touched afterwards.
        Zarn_hv_common_key_len(stash, HEK_KEY(name), klen, ACT_DELETE | ACT_DISCARD, nullptr, 0);
        return;
    }
    if (!GvMULTI(gv)) return;
    // in global destruction the sub may be gone already (its head freed)
    if (SvTYPE(cv) != SVt_PVCV) return;
    if (SvFLAGS(cv) & (SVf_READONLY | SVs_OBJECT | SVs_GMG | SVs_SMG | SVs_RMG)) return;
    if (CvSTASH(cv) != stash || CvGV(cv) != gv || (CvFLAGS(cv) & 0x7E5) != CVf_CONST) return;
    SV** gvp = static_cast<SV**>(Zarn_hv_common_key_len(stash, HEK_KEY(name), klen, ACT_RETURN_SLOT, nullptr, 0));
    // The stash may hold another value under this name by now. Only the entry that is this very
    // glob may be rewritten.
    if (!gvp || *gvp != gv) return;
    SV* value = Zarn_cv_const_sv(cv);
    if (!value) return;  // a constant sub without a value has no compact form
    // Clearing the glob releases the sub, and the sub's value with it. The extra reference keeps
    // the value alive and then becomes the one held by the new reference.
    SvREFCNT_inc(value);
    // The body is cleared but the head is kept, because the stash slot still points at it. The
    // count is set back to 1 for that slot.
    SvREFCNT(gv) = 0;
    Zarn_sv_clear(gv);
    SvREFCNT(gv) = 1;
    SvFLAGS(gv) = SVt_IV | SVf_ROK;
    SvIV_please_bodyless(gv);
    SvRV(gv) = value;
}

// ---------------------------------------------------------------- tie modules
namespace {

HV* S_require_tie_mod(GV* gv, char varname, SV* namesv, const char* methpv, U32 flags) {
    Zarn_sv_2mortal(namesv);  // loading the module can die
    // Looked up without adding. If the package is there and has the method, nothing is loaded.
    HV* stash = Zarn_gv_stashsv(namesv, 0);
    if (!stash || !Zarn_gv_fetchmethod_autoload(stash, methpv, 1)) {
        Zarn_push_scope();
        if (flags & 1) Zarn_save_scalar(gv);
        push_stackinfo(ZARNSI_MAGIC);
        // A copy of the name is handed over, since namesv is still needed for the second lookup
        // and the messages.
        Zarn_load_module(LOAD_MODULE_NOIMPORT, Zarn_newSVsv(namesv), nullptr);
        pop_stackinfo();
        Zarn_pop_scope();
        // Loading may have created the stash, so the earlier result is out of date. A missing
        // package and a missing method both end in an error, so callers always get a usable stash.
        stash = Zarn_gv_stashsv(namesv, 0);
        if (!stash) Zarn_croak("panic: Can't use %%%c because %-p is not available", varname, namesv);
        if (!Zarn_gv_fetchmethod_autoload(stash, methpv, 1))
            Zarn_croak("panic: Can't use %%%c because %-p does not support method %s", varname, namesv, methpv);
    }
    return stash;
}

}  // namespace
