// Text::Soundex: the four-character Soundex code of names.  One native sub,
// soundex_xs, codes each of its arguments; an argument without a coded
// letter yields the variable $Text::Soundex::nocode itself.
#include "zarn.h"
#include "xsub.h"

namespace {

constexpr char MODULE_FILE[] = "Soundex.cpp";
constexpr char MODULE_VERSION[] = "3.03_01";
constexpr char PACKAGE[] = "Text::Soundex";
constexpr char NOCODE_NAME[] = "Text::Soundex::nocode";

constexpr STRLEN CODE_LENGTH = 4;
constexpr char NO_CODE = 0;     // skipped, and does not separate two equal codes
constexpr char SEPARATOR = '0';  // never written, but separates two equal codes

// ---------------------------------------------------------------- code table
struct CodeTable {
    char code[256];
};

constexpr void set_letters(CodeTable& t, const char* letters, char code) {
    for (; *letters; ++letters) {
        const U8 upper = static_cast<U8>(*letters);
        t.code[upper] = code;
        t.code[upper | 0x20] = code;  // the lower-case letter
    }
}

// Only the ASCII letters have codes, in either case.
constexpr CodeTable sv_soundex_initialize() {
    CodeTable t{};
    set_letters(t, "AEHIOUWY", '0');
    set_letters(t, "BFPV", '1');
    set_letters(t, "CGJKQSXZ", '2');
    set_letters(t, "DT", '3');
    set_letters(t, "L", '4');
    set_letters(t, "MN", '5');
    set_letters(t, "R", '6');
    return t;
}
constexpr CodeTable soundex_table = sv_soundex_initialize();

constexpr char code_of(UV c) { return c > 0xFF ? NO_CODE : soundex_table.code[c]; }

// Only coded characters, all ASCII letters, are ever upper-cased.
constexpr char ascii_upper(UV c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c); }

// ---------------------------------------------------------------- coding
// The code is built by feeding the characters one at a time.
class CodeBuilder {
public:
    // Returns false once the code is complete and nothing more is wanted.
    bool feed(UV c) {
        const char code = code_of(c);
        if (code == NO_CODE) return true;
        if (written_ == 0) {
            out_[written_++] = ascii_upper(c);
        } else if (code != last_ && code != SEPARATOR) {
            out_[written_++] = code;
        }
        last_ = code;
        return written_ < CODE_LENGTH;
    }

    // A new string holding the code, or $Text::Soundex::nocode (with a count
    // taken) when no coded character was fed.
    SV* result() {
        if (written_ == 0) return nocode();
        while (written_ < CODE_LENGTH) out_[written_++] = SEPARATOR;
        return Zarn_newSVpvn(out_, CODE_LENGTH);
    }

private:
    static SV* nocode() {
        SV* sv = Zarn_get_sv(NOCODE_NAME, 0);
        return sv ? SvREFCNT_inc(sv) : &ZN_sv_undef;
    }

    char out_[CODE_LENGTH] = {};
    STRLEN written_ = 0;
    char last_ = NO_CODE;
};

SV* sv_soundex(const U8* s, STRLEN len) {
    CodeBuilder builder;
    for (const U8* end = s + len; s < end && builder.feed(*s); ++s) {
    }
    return builder.result();
}

// Decodes one character at a time; a malformed sequence decodes to 0 (no
// code) and is stepped over by the length the decoder reports.
SV* sv_soundex_utf8(const U8* s, STRLEN len) {
    CodeBuilder builder;
    while (len > 0) {
        STRLEN step = 0;
        const UV c = Zarn_utf8n_to_uvuni(s, len, &step, 0);
        if (step == 0 || step > len) break;
        if (!builder.feed(c)) break;
        s += step;
        len -= step;
    }
    return builder.result();
}

// Fetches the string form first, so the UTF-8 flag seen is the one that
// string carries after any get magic.
SV* soundex_of(SV* sv) {
    STRLEN len = 0;
    const U8* s = reinterpret_cast<const U8*>(SvPV(sv, len));
    return SvUTF8(sv) && !IN_BYTES() ? sv_soundex_utf8(s, len) : sv_soundex(s, len);
}

// soundex_xs(...): one code per argument, in place.  The stack is indexed
// afresh for each argument: get magic may run code that moves it.
void XS_Text__Soundex_soundex_xs(CV* cv) {
    (void)cv;
    const XsArgs args = xs_begin();
    for (I32 i = 0; i < args.items; ++i) args[i] = Zarn_sv_2mortal(soundex_of(args[i]));
    xs_return(args, args.items);
}

}  // namespace

constexpr XsSub SUBS[] = {
    {"Text::Soundex::soundex_xs", XS_Text__Soundex_soundex_xs},
};

extern "C" void boot_Text__Soundex(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<SUBS>(MODULE_FILE);
    xs_boot_end(args);
}
