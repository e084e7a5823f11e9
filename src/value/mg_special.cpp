// Special variables: the punctuation and control-character scalars whose
// value is interpreter state, computed when read and pushed back when
// assigned; the capture-offset arrays @- and @+; user-callback magic; and
// the value of ${^OPEN}.
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "compile/cop.h"
#include "value/gv.h"
#include "value/hv.h"
#include "value/io_body.h"
#include "value/locale.h"
#include "value/mg.h"
#include "base/zarn_types.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/sv_format.h"
#include "vm/scope.h"
#include "base/util.h"
#include "value/taint.h"
#include "value/utf8.h"
#include "compile/parser.h"
#include "vm/run.h"
#include "regex/regexp.h"
#include "io/zarnio.h"
#include "value/sv_uninit.h"

namespace {

// The lexer state in which $^S reports the eval state; with a parser in any other state it reads
// as undef.
constexpr U8 LEX_NOT_PARSING = 11;
// Assigning ${^OPEN} sets this bit and the next together; rebuilding its value tests them
// separately, one for each direction.
constexpr U32 HINT_LEXICAL_IO_IN = 0x40000;
constexpr U32 HINT_LEXICAL_IO_OUT = 0x80000;
// Applied when $^D is read. DEBUG_SET_BIT, which an assignment adds, lies outside this mask, so
// the script doesn't see it in the value it reads back.
constexpr U32 DEBUG_READ_MASK = 0x3FEEFFF;
constexpr U32 DEBUG_SET_BIT = 0x80000000;
constexpr STRLEN WARN_MASK_BYTES = 12;
constexpr char WARN_NONE_BYTES[WARN_MASK_BYTES] = {};
// The letter U is 0x55: the low bit of every two-bit category pair is set and none of the
// WARN_FATAL_BITS are. The extra array element holds the terminator, which is not copied because
// callers pass WARN_MASK_BYTES as the length.
constexpr char WARN_ALL_BYTES[WARN_MASK_BYTES + 1] = "UUUUUUUUUUUU";
constexpr U8 WARN_FATAL_BITS = 0xAA;
// Stands in when sysconf reports no limit on the number of supplementary groups.
constexpr long DEFAULT_MAX_GROUPS = 32;

// ---------------------------------------------------------------- small helpers
void set_undef(SV* sv) {
    if (SvOOK(sv)) Zarn_sv_backoff(sv);
    SvOK_off_flags(sv);
}

// A null pointer makes the value undefined, so an unset C string reads as undef and not as an
// empty string.
void set_string(SV* sv, const char* s) {
    if (s)
        Zarn_sv_setpvn(sv, s, std::strlen(s));
    else
        set_undef(sv);
}

// A null source reads as undef, which lets callers pass interpreter pointers that may not be set
// yet.
void set_copy(SV* sv, SV* from) { Zarn_sv_setsv_flags(sv, from ? from : &ZN_sv_undef, static_cast<I32>(SV_GMAGIC)); }

bool is_defined(const SV* sv) { return SvOK(sv); }

IV iv_of(SV* sv) { return SvIV(sv); }

// A new copy of the value, or null when it is undefined.
SV* copy_or_null(SV* sv) { return SvOK(sv) || SvGMAGICAL(sv) ? Zarn_newSVsv(sv) : nullptr; }

// The array base of the current statement: the hints-chain value of "$[".
IV array_base() {
    const COP* cop = ZN_curcop;
    // The hint bit is tested first, so statements that never set an array base skip the chain
    // lookup and get 0.
    if (!cop || !(CopHINTS(cop) & HINT_ARYBASE)) return 0;
    SV* v = Zarn_refcounted_he_fetch(cop->hints_hash, nullptr, "$[", 2, 0, 0);
    // A missing entry and the placeholder both count as no base.
    return v && v != &ZN_sv_placeholder ? SvIV(v) : 0;
}

// The compiled pattern of the last successful match in scope, or null.
REGEXP* current_pattern() { return ZN_curpm ? ZN_curpm->pmpattern : nullptr; }

// The I/O record of a glob, or null.
IO* glob_io(GV* gv) {
    // The type tests must come before GvGP, which has a meaning only for a real glob. A glob
    // without an I/O record still gives null, so callers test the result.
    if (!gv || SvTYPE(gv) != SVt_PVGV || !isGV_with_GP(gv) || !GvGP(gv)) return nullptr;
    return GvIOp(gv);
}

// Stores value into %^H under key and runs its set magic, so the hints
// chain of the compiling statement learns it.
void store_hint(const char* key, I32 klen, SV* value) {
    // Takes over the caller's reference to value: it goes into the hash, or is released here when
    // there is no %^H to hold it.
    HV* hh = ZN_hintgv && GvGP(ZN_hintgv) ? GvHV(ZN_hintgv) : nullptr;
    if (!hh) {
        SvREFCNT_dec(value);
        return;
    }
    SV** slot = hv_store(hh, key, klen, value, 0);
    if (slot && *slot) SvSETMAGIC(*slot);
}

// Group index of a match variable's name: $& 0, $` -2, $' -1, $1 n, and
// the long forms ${^MATCH}, ${^PREMATCH}, ${^POSTMATCH}.
bool match_index(const char* name, I32* index) {
    // Names of the ${^NAME} form store their first letter as a control character, so ${^MATCH}
    // arrives as \015 followed by "ATCH". The index is written only just before a true return,
    // except that a false return leaves it unset; callers must not read it then.
    const char first = name[0];
    const char* rest = name + 1;
    if (first == '&' && !*rest) return *index = RX_BUFF_IDX_FULLMATCH, true;
    if (first == '`' && !*rest) return *index = RX_BUFF_IDX_PREMATCH, true;
    if (first == '\'' && !*rest) return *index = RX_BUFF_IDX_POSTMATCH, true;
    if (first == '\015' && std::strcmp(rest, "ATCH") == 0) return *index = RX_BUFF_IDX_FULLMATCH, true;
    if (first == '\020' && std::strcmp(rest, "REMATCH") == 0) return *index = RX_BUFF_IDX_PREMATCH, true;
    if (first == '\020' && std::strcmp(rest, "OSTMATCH") == 0) return *index = RX_BUFF_IDX_POSTMATCH, true;
    // $0 is the program name and not a group, so digits start at 1 here.
    if (first < '1' || first > '9') return false;
    // Collected in 64 bits so that the range test sees the true value. "12" gives 1, then 1 * 10 +
    // 2 = 12; "2147483648" exceeds I32_MAX and is refused before it could wrap in the narrowing
    // cast.
    I64 n = first - '0';
    for (const char* p = rest; *p; ++p) {
        // A name such as "1x" is not a match variable, even though it starts with a digit.
        if (*p < '0' || *p > '9') return false;
        n = n * 10 + (*p - '0');
        if (n > I32_MAX) return false;
    }
    *index = static_cast<I32>(n);
    return true;
}

// ---------------------------------------------------------------- reading
void get_match_buffer(SV* sv, I32 index) {
    // The text comes from the regex engine that compiled the pattern, through its own callback, so
    // engines may store their captures differently.
    REGEXP* rx = current_pattern();
    if (rx)
        RxBODY(rx)->engine->numbered_buff_fetch(rx, index, sv);
    else
        set_undef(sv);
}

// $+ and $^N: the group that matched last, or closed last.
void get_last_group(SV* sv, bool last_closed) {
    REGEXP* rx = current_pattern();
    // Groups count from 1, so 0 can stand both for no pattern and for a pattern in which no group
    // took part.
    const U32 paren = rx ? (last_closed ? RxBODY(rx)->lastcloseparen : RxBODY(rx)->lastparen) : 0;
    if (paren)
        RxBODY(rx)->engine->numbered_buff_fetch(rx, static_cast<I32>(paren), sv);
    else
        set_undef(sv);
}

bool is_trailing_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// $! and $^E: the number and the message of errno, which is kept.
void get_errno(SV* sv, bool bang) {
    // The calls below may change errno, so it is copied first and put back; reading $! must not
    // alter what the next read reports.
    const int saved = errno;
    Zarn_sv_setnv(sv, static_cast<NV>(saved));
    Zarn_sv_setpv(sv, saved ? std::strerror(saved) : "");
    // When the string is marked valid only privately, $! still gets the public flag. $^E passes
    // false for bang and skips this.
    if (bang && SvPOKp(sv) && !SvPOK(sv)) SvFLAG_on(sv, SVf_POK);
    errno = saved;
    if (SvPOK(sv)) {
        // Message texts may end in white space, which is trimmed in place by shortening the length
        // and writing a new terminator.
        STRLEN cur = SvCUR(sv);
        while (cur && is_trailing_space(SvPVX(sv)[cur - 1])) --cur;
        SvCUR(sv) = cur;
        SvPVX(sv)[cur] = '\0';
    }
    // Setting the string dropped the number's flag, though the number is still stored. Turning it
    // back on gives a dual value: for ENOENT, 2 as a number and the message as a string.
    SvNOK_on(sv);
}

// $( and $): the id as a number, followed by the supplementary groups as a string.
void get_group_ids(SV* sv, U32 id) {
    // Id 1000 with the supplementary groups 4 and 27 reads as "1000 4 27" in string context and
    // 1000 in numeric context. Without supplementary groups it stays a plain integer.
    Zarn_sv_setiv(sv, static_cast<IV>(id));
    // A size of 0 asks just for the count; the second call fills the array. If that one fails it
    // returns -1, and the loop adds nothing.
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        gid_t* groups = zarn_new_array<gid_t>(static_cast<size_t>(count));
        const int got = getgroups(count, groups);
        for (int i = 0; i < got; ++i) Zarn_sv_catpvf(sv, " %ld", static_cast<long>(groups[i]));
        Zarn_safesysfree(groups);
    }
    // Appending text turned the value into a string, so the integer set at the start has to be
    // marked valid again.
    SvIOK_on(sv);
}

void get_warning_bits(SV* sv) {
    // The pointer is either one of the COPWARN sentinels, which must not be dereferenced, or a
    // real mask whose first word is its byte count and whose bits follow. The sentinels are
    // therefore compared first.
    const STRLEN* mask = ZN_compiling.warnings;
    if (mask == COPWARN_special(COPWARN_NONE)) {
        Zarn_sv_setpvn(sv, WARN_NONE_BYTES, WARN_MASK_BYTES);
    } else if (mask == COPWARN_special(COPWARN_ALL)) {
        // The second argument keeps the lookup from creating the hash. Once it exists its "all"
        // entry is preferred to the built-in bytes, so the result agrees with the script-level
        // tables.
        HV* bits = Zarn_get_hv("warnings::Bits", 0);
        if (bits) {
            SV** all = hv_fetch(bits, "all", 3, false);
            if (!all) return;
            set_copy(sv, *all);
        } else {
            Zarn_sv_setpvn(sv, WARN_ALL_BYTES, WARN_MASK_BYTES);
        }
    } else if (mask == COPWARN_special(COPWARN_STD)) {
        // With no lexical setting in force, the answer follows the global $^W switch.
        Zarn_sv_setpvn(sv, (ZN_dowarn & DOWARN_SWITCH) ? WARN_ALL_BYTES : WARN_NONE_BYTES, WARN_MASK_BYTES);
    } else {
        Zarn_sv_setpvn(sv, reinterpret_cast<const char*>(mask + 1), mask[0]);
    }
    // A plain string: no number forms.
    SvFLAG_off(sv, SVf_OK & ~(SVf_POK | SVp_POK));
    // Clears the unsigned marker too, since it would otherwise outlive the integer it describes.
    SvFLAG_off(sv, SVf_IVisUV);
}

// 0 means that taint checks are off, 1 that they are on, and -1 that they are on while
// ZN_taint_warn or ZN_unsafe is set.
void get_taint_mode(SV* sv) {
    IV mode = 0;
    if (ZN_tainting) mode = (ZN_taint_warn || ZN_unsafe) ? -1 : 1;
    Zarn_sv_setiv(sv, mode);
}

// Here first is the control character and rest the remaining letters: ${^TAINT} is \024 plus
// "AINT". A name that matches no case leaves the stored value alone.
void get_control(SV* sv, char first, const char* rest) {
    switch (first) {
        case '\001':  // $^A
            if (!*rest) set_copy(sv, ZN_bodytarget);
            break;
        case '\003':  // $^C, ${^CHILD_ERROR_NATIVE}
            if (!*rest)
                Zarn_sv_setiv(sv, ZN_minus_c);
            else if (std::strcmp(rest, "HILD_ERROR_NATIVE") == 0)
                Zarn_sv_setiv(sv, ZN_statusvalue_posix);
            break;
        case '\004':  // $^D
            if (!*rest) Zarn_sv_setiv(sv, static_cast<IV>(ZN_debug & DEBUG_READ_MASK));
            break;
        case '\005':  // $^E, ${^ENCODING}
            if (!*rest)
                get_errno(sv, false);
            else if (std::strcmp(rest, "NCODING") == 0)
                set_copy(sv, ZN_encoding);
            break;
        case '\006':  // $^F
            if (!*rest) Zarn_sv_setiv(sv, ZN_maxsysfd);
            break;
        case '\010':  // $^H
            if (!*rest) Zarn_sv_setiv(sv, static_cast<IV>(ZN_hints));
            break;
        case '\011':  // $^I
            if (!*rest) set_string(sv, ZN_inplace);
            break;
        case '\016':  // $^N
            if (!*rest) get_last_group(sv, true);
            break;
        case '\017':  // $^O, ${^OPEN}
            if (!*rest) {
                set_string(sv, ZN_osname);
                // The system name comes from the interpreter, so under taint mode its mark is
                // removed after the copy.
                if (ZN_tainting) Zarn_sv_untaint(sv);
            } else if (std::strcmp(rest, "PEN") == 0) {
                // Reads the statement being compiled, not the one running, because that is where
                // an assignment to ${^OPEN} records its hints.
                Zarn_emulate_cop_io(&ZN_compiling, sv);
            }
            break;
        case '\020':  // $^P
            if (!*rest) Zarn_sv_setiv(sv, static_cast<IV>(ZN_zarndb));
            break;
        case '\023':  // $^S
            if (*rest) break;
            // While code is still being parsed $^S is undef. Otherwise it is the eval state with
            // the bit of value 8 masked out.
            if (ZN_parser && ZN_parser->lex_state != LEX_NOT_PARSING)
                set_undef(sv);
            else
                Zarn_sv_setiv(sv, ZN_in_eval & ~8);
            break;
        case '\024':  // $^T, ${^TAINT}
            if (!*rest)
                Zarn_sv_setiv(sv, static_cast<IV>(ZN_basetime));
            else if (std::strcmp(rest, "AINT") == 0)
                get_taint_mode(sv);
            break;
        case '\025':  // ${^UNICODE}, ${^UTF8LOCALE}, ${^UTF8CACHE}
            if (std::strcmp(rest, "NICODE") == 0)
                Zarn_sv_setuv(sv, ZN_unicode);
            else if (std::strcmp(rest, "TF8LOCALE") == 0)
                Zarn_sv_setuv(sv, ZN_utf8locale);
            else if (std::strcmp(rest, "TF8CACHE") == 0)
                Zarn_sv_setiv(sv, ZN_utf8cache);
            break;
        case '\027':  // $^W, ${^WARNING_BITS}
            if (!*rest)
                Zarn_sv_setiv(sv, (ZN_dowarn & DOWARN_SWITCH) ? 1 : 0);
            else if (std::strcmp(rest, "ARNING_BITS") == 0)
                get_warning_bits(sv);
            break;
        default:
            break;
    }
}

// The format variables of the selected output handle.
void get_format(SV* sv, char which) {
    // Without an I/O record on the selected handle, the variable keeps its stored value.
    GV* gv = ZN_defoutgv;
    IO* io = glob_io(gv);
    if (!io) return;
    switch (which) {
        case '%': Zarn_sv_setiv(sv, IoPAGE(io)); break;
        case '=': Zarn_sv_setiv(sv, IoPAGE_LEN(io)); break;
        case '-': Zarn_sv_setiv(sv, IoLINES_LEFT(io)); break;
        case '|': Zarn_sv_setiv(sv, (IoFLAGS(io) & IOf_FLUSH) ? 1 : 0); break;
        case '~':
            // An unset format name falls back on the handle's own name: for STDOUT, $~ reads
            // "STDOUT" and $^ reads "STDOUT_TOP".
            if (IoFMT_NAME(io))
                set_string(sv, IoFMT_NAME(io));
            else
                Zarn_sv_setpvn(sv, GvNAME(gv), static_cast<STRLEN>(GvNAMELEN(gv)));
            break;
        case '^':
            if (IoTOP_NAME(io)) {
                set_string(sv, IoTOP_NAME(io));
            } else {
                Zarn_sv_setpvn(sv, GvNAME(gv), static_cast<STRLEN>(GvNAMELEN(gv)));
                Zarn_sv_catpvn_flags(sv, "_TOP", 4, 0);
            }
            break;
        default: break;
    }
}

void get_punctuation(SV* sv, char first) {
    switch (first) {
        case '+': get_last_group(sv, false); break;
        case '.':
            // Before any handle has been read there is no line counter, and $. keeps the value it
            // has.
            if (IO* io = glob_io(ZN_last_in_gv)) Zarn_sv_setiv(sv, IoLINES(io));
            break;
        case '?': Zarn_sv_setiv(sv, ZN_statusvalue); break;
        case '%':
        case '=':
        case '-':
        case '~':
        case '^':
        case '|': get_format(sv, first); break;
        case '[': Zarn_sv_setiv(sv, array_base()); break;
        case '\\':
            if (ZN_ors_sv) set_copy(sv, ZN_ors_sv);
            break;
        case '!': get_errno(sv, true); break;
        case '<': Zarn_sv_setiv(sv, static_cast<IV>(ZN_uid)); break;
        case '>': Zarn_sv_setiv(sv, static_cast<IV>(ZN_euid)); break;
        case '(': get_group_ids(sv, ZN_gid); break;
        case ')': get_group_ids(sv, ZN_egid); break;
        default: break;  // $/, $:, $0 and the rest keep their stored value
    }
}

// ---------------------------------------------------------------- assigning
void set_match_buffer(SV* sv, I32 index) {
    // The engine decides what an assignment to a capture does. With no pattern the assignment
    // dies, except while ZN_localizing is set, because localizing the variable runs this callback
    // too and must get through.
    REGEXP* rx = current_pattern();
    if (rx)
        RxBODY(rx)->engine->numbered_buff_store(rx, index, sv);
    else if (!ZN_localizing)
        Zarn_croak("%s", ZN_no_modify);
}

void free_real_mask() {
    // The COPWARN sentinels were never allocated, so only a real mask may be freed. The pointer
    // dangles afterwards; callers overwrite it at once.
    if (!COPWARN_is_special(ZN_compiling.warnings)) Zarn_safesysfree(ZN_compiling.warnings);
}

bool mask_has_category(const STRLEN* mask, unsigned category) {
    // Two bits per category, the lower one meaning enabled. Category 5 is at bit 10, so byte 1 is
    // tested with 1 << 2. A mask too short to hold the category counts as not enabling it.
    const STRLEN byte = (2 * category) / 8;
    return mask[0] > byte && (reinterpret_cast<const U8*>(mask + 1)[byte] & (1u << ((2 * category) % 8)));
}

void set_warning_bits(SV* sv) {
    // A global setting that forces all warnings on or off outranks the lexical mask, so the
    // assignment is ignored.
    if (ZN_dowarn & (DOWARN_ALL_ON | DOWARN_ALL_OFF)) return;
    // While localizing, a value that is not a string is not read as a mask; it becomes the
    // all-clear one.
    if (ZN_localizing && !SvPOK(sv)) {
        Zarn_sv_setpvn(sv, WARN_NONE_BYTES, WARN_MASK_BYTES);
        ZN_compiling.warnings = COPWARN_special(COPWARN_NONE);
        return;
    }
    STRLEN len;
    const char* p = SvPV(sv, len);
    const U8* bytes = reinterpret_cast<const U8*>(p);
    // One pass picks the cheapest form. All bytes zero, or no bytes, gives the NONE sentinel; the
    // lowest bit set without fatal bits gives ALL; the rest is stored as a real mask. A first byte
    // of 0x55 can give ALL, while 0x57 holds a fatal bit and so keeps its mask. The empty case
    // must be caught first, since the next test reads bytes[0].
    bool all_zero = true, any_fatal = false;
    for (STRLEN i = 0; i < len; ++i) {
        all_zero = all_zero && bytes[i] == 0;
        any_fatal = any_fatal || (bytes[i] & WARN_FATAL_BITS);
    }
    if (all_zero) {
        free_real_mask();
        ZN_compiling.warnings = COPWARN_special(COPWARN_NONE);
    } else if ((bytes[0] & 1) && !any_fatal) {
        free_real_mask();
        ZN_compiling.warnings = COPWARN_special(COPWARN_ALL);
        ZN_dowarn |= DOWARN_ONCE;
    } else {
        // The old mask is handed over here and not freed beforehand, unlike in the two branches
        // above.
        ZN_compiling.warnings = Zarn_new_warnings_bitfield(ZN_compiling.warnings, p, len);
        // DOWARN_ONCE is a global flag, so it has to be raised when the new mask contains that
        // category. Nothing here clears it again.
        if (mask_has_category(ZN_compiling.warnings, WARN_ONCE)) ZN_dowarn |= DOWARN_ONCE;
    }
}

// ${^OPEN}: "input layers\0output layers" into %^H.
void set_open_layers(SV* sv) {
    STRLEN len;
    const char* s = SvPV(sv, len);
    // The first NUL splits the value: ":utf8\0:raw" has length 10, so in_len is 5 and the output
    // part gets 10 - 5 - 1 = 4 bytes. Without a NUL, the whole value is the input part and the
    // output part is empty.
    const char* nul = static_cast<const char*>(std::memchr(s, '\0', len));
    // Both hint words are updated, so the current hints and those of the statement being compiled
    // agree.
    ZN_hints |= HINT_LEXICAL_IO_IN | HINT_LEXICAL_IO_OUT;
    ZN_compiling.hints |= HINT_LEXICAL_IO_IN | HINT_LEXICAL_IO_OUT;
    const STRLEN in_len = nul ? static_cast<STRLEN>(nul - s) : len;
    SV* out = nul ? Zarn_newSVpvn(nul + 1, len - in_len - 1) : Zarn_newSVpvn("", 0);
    SV* in = Zarn_newSVpvn(s, in_len);
    // The split works on bytes, so both halves must inherit the encoding flag or wide characters
    // in a layer name would be misread.
    if (SvUTF8(sv)) {
        SvUTF8_on(out);
        SvUTF8_on(in);
    }
    // store_hint takes over both new values; they must not be released here.
    store_hint("open>", 5, out);
    store_hint("open<", 5, in);
}

void set_array_base(SV* sv) {
    const IV base = iv_of(sv);
    // Setting 0 where no base was ever set changes nothing and is skipped. Once the hint bit is
    // on, 0 must be stored, or the earlier base would stay in force.
    if (!base && !(ZN_compiling.hints & HINT_ARYBASE)) return;
    ZN_compiling.hints |= HINT_ARYBASE;
    store_hint("$[", 2, Zarn_newSViv(base));
    ZN_hints |= HINT_ARYBASE;
}

// $0: the new name goes into the argument area the process started with.
void set_program_name(SV* sv) {
    if (ZN_origalen <= 1 || !ZN_origargv || !ZN_origargv[0]) return;
    STRLEN len;
    const char* s = SvPV(sv, len);
    char* area = ZN_origargv[0];
    // One byte of the area is kept back for the final terminator.
    const STRLEN room = ZN_origalen - 1;
    // With 20 bytes and the name "job", room is 19: bytes 0 to 2 hold the name, 3 a NUL, 4 to 18
    // spaces and 19 the last NUL. With 5 bytes, "worker" is cut to "work".
    if (len < room) {
        std::memcpy(area, s, len);
        area[len] = '\0';
        if (len + 1 < room) std::memset(area + len + 1, ' ', room - len - 1);
    } else {
        std::memcpy(area, s, room);
    }
    area[room] = '\0';
    // The other argument pointers may lead into the area just overwritten, so they are cleared.
    for (int i = 1; i < ZN_origargc; ++i) ZN_origargv[i] = nullptr;
}

// Taint checks start when the real user is not root and the ids differ.
void check_id_taint() {
    // This only ever turns tainting on; bringing the ids back together does not turn it off.
    if (ZN_uid && (ZN_uid != ZN_euid || ZN_gid != ZN_egid)) ZN_tainting = true;
}

// $) as a string: the effective gid, then the supplementary groups.
void set_effective_groups(SV* sv) {
    STRLEN len;
    const char* p = SvPV(sv, len);
    const char* end = p + len;
    auto skip_space = [&]() {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f')) ++p;
    };
    auto number = [&](long* out) {
        char* stop;
        *out = std::strtol(p, &stop, 10);
        // strtol leaves stop at the start when it finds no digits; p then stays put, and the
        // caller knows that the list has ended.
        if (stop == p) return false;
        p = stop;
        return true;
    };
    skip_space();
    long id = 0;
    number(&id);
    // The gid is only recorded here. The caller runs change_id next, which applies it or defers
    // it.
    ZN_egid = static_cast<U32>(id);

    long maxgroups = sysconf(_SC_NGROUPS_MAX);
    if (maxgroups < 0) maxgroups = DEFAULT_MAX_GROUPS;
    // A number takes at least one digit and a separator, so len / 2 + 1 bounds how many the string
    // can hold: "0 4 27" has 6 bytes and allows at most 4. This keeps the array small when the
    // system limit is large.
    const size_t room = std::min<size_t>(static_cast<size_t>(maxgroups), len / 2 + 1);
    gid_t* groups = zarn_new_array<gid_t>(room ? room : 1);
    size_t count = 0;
    while (count < room) {
        skip_space();
        long g;
        // The list ends at the first text that is not a number; the groups read before it still
        // count.
        if (p >= end || !number(&g)) break;
        groups[count++] = static_cast<gid_t>(g);
    }
    // With a gid alone, the supplementary groups stay as they are.
    if (count) setgroups(count, groups);
    Zarn_safesysfree(groups);
}

// One of $<, $>, $(, $): apply the change now, or leave it to the list
// assignment that is running.
void change_id(char which) {
    U16 bit = 0;
    switch (which) {
        case '<': bit = DM_RUID; break;
        case '>': bit = DM_EUID; break;
        case '(': bit = DM_RGID; break;
        default: bit = DM_EGID; break;
    }
    // The caller has already stored the wanted id in its ZN_ variable. During a list assignment
    // just the bit is recorded, so that swapping $< and $> takes effect as one step and not
    // through a half-changed state.
    if (ZN_delaymagic) {
        ZN_delaymagic |= bit;
        return;
    }
    switch (which) {
        case '<':
            (void)setreuid(static_cast<uid_t>(ZN_uid), static_cast<uid_t>(-1));
            // The id is read back from the system, as in the other cases, so after a refused
            // change the variable shows the id really in force. The -1 passed above leaves the
            // effective id alone.
            ZN_uid = getuid();
            break;
        case '>':
            (void)seteuid(static_cast<uid_t>(ZN_euid));
            ZN_euid = geteuid();
            break;
        case '(':
            (void)setregid(static_cast<gid_t>(ZN_gid), static_cast<gid_t>(-1));
            ZN_gid = getgid();
            break;
        default:
            (void)setegid(static_cast<gid_t>(ZN_egid));
            ZN_egid = getegid();
            break;
    }
    // Must follow the calls above, because it compares the ids they have just refreshed.
    check_id_taint();
}

void set_control(SV* sv, char first, const char* rest) {
    switch (first) {
        case '\001':  // $^A
            if (*rest) break;
            // The accumulator is created on first use; until then reading $^A gives undef.
            if (!ZN_bodytarget) ZN_bodytarget = Zarn_newSV(0);
            Zarn_sv_setsv_flags(ZN_bodytarget, sv, static_cast<I32>(SV_GMAGIC));
            break;
        case '\003':  // $^C
            // Only the low byte counts, so 256 reads as off and 1 as on.
            if (!*rest) ZN_minus_c = (iv_of(sv) & 0xFF) != 0;
            break;
        case '\004':  // $^D
            if (!*rest) ZN_debug = static_cast<U32>(iv_of(sv)) | DEBUG_SET_BIT;
            break;
        case '\005':  // $^E, ${^ENCODING}
            if (!*rest) {
                errno = static_cast<int>(iv_of(sv));
            } else if (std::strcmp(rest, "NCODING") == 0) {
                // The new value is in place before the old one is released, since releasing may
                // run script code that must not find a freed ZN_encoding.
                SV* old = ZN_encoding;
                ZN_encoding = copy_or_null(sv);
                SvREFCNT_dec(old);
            }
            break;
        case '\006':  // $^F
            if (!*rest) ZN_maxsysfd = static_cast<I32>(iv_of(sv));
            break;
        case '\010':  // $^H
            if (!*rest) ZN_hints = static_cast<U32>(iv_of(sv));
            break;
        case '\011':  // $^I
            if (*rest) break;
            Zarn_safesysfree(ZN_inplace);
            // An undefined value leaves ZN_inplace null, which reads back as undef.
            ZN_inplace = is_defined(sv) ? Zarn_savesvpv(sv) : nullptr;
            break;
        case '\017':  // $^O, ${^OPEN}
            if (!*rest) {
                Zarn_safesysfree(ZN_osname);
                // Cleared before the taint check, which may die; the freed name would otherwise
                // stay reachable through ZN_osname.
                ZN_osname = nullptr;
                if (!is_defined(sv)) break;
                if (ZN_tainting) {
                    // The taint state is taken from this one value, so that the check judges it
                    // and not what the statement touched earlier.
                    ZN_tainted = Zarn_sv_tainted(sv);
                    Zarn_taint_proper(nullptr, "assigning to $^O");
                }
                ZN_osname = Zarn_savesvpv(sv);
            } else if (std::strcmp(rest, "PEN") == 0) {
                set_open_layers(sv);
            }
            break;
        case '\020':  // $^P
            if (*rest) break;
            ZN_zarndb = static_cast<U32>(iv_of(sv));
            // The debugger's variables are set up on first use; an existing ZN_DBsingle shows that
            // this has been done.
            if (ZN_zarndb && !ZN_DBsingle) Zarn_init_debugger();
            break;
        case '\024':  // $^T
            if (!*rest) ZN_basetime = static_cast<time_t>(iv_of(sv));
            break;
        case '\025':  // ${^UTF8CACHE}
            if (std::strcmp(rest, "TF8CACHE") == 0) ZN_utf8cache = static_cast<I8>(iv_of(sv));
            break;
        case '\027':  // $^W, ${^WARNING_BITS}
            if (!*rest) {
                // As with the lexical mask, a global all-on or all-off setting cannot be changed
                // by the script.
                if (ZN_dowarn & (DOWARN_ALL_ON | DOWARN_ALL_OFF)) break;
                if (iv_of(sv))
                    ZN_dowarn |= DOWARN_SWITCH;
                else
                    ZN_dowarn &= static_cast<U8>(~DOWARN_SWITCH);
            } else if (std::strcmp(rest, "ARNING_BITS") == 0) {
                set_warning_bits(sv);
            }
            break;
        default:
            break;
    }
}

void set_format(SV* sv, char which) {
    IO* io = glob_io(ZN_defoutgv);
    if (!io) return;
    switch (which) {
        case '%': IoPAGE(io) = iv_of(sv); break;
        case '=': IoPAGE_LEN(io) = iv_of(sv); break;
        case '-': {
            const IV left = iv_of(sv);
            // The number of lines left never goes below 0: assigning -3 stores 0.
            IoLINES_LEFT(io) = left < 0 ? 0 : left;
            break;
        }
        case '~':
            Zarn_safesysfree(IoFMT_NAME(io));
            // The name and the glob are set together and must stay in step. GV_ADD creates the
            // glob if needed, so a format can be selected before it is defined.
            IoFMT_NAME(io) = Zarn_savesvpv(sv);
            IoFMT_GV(io) = Zarn_gv_fetchsv(sv, GV_ADD, SVt_PVFM);
            break;
        case '^':
            Zarn_safesysfree(IoTOP_NAME(io));
            IoTOP_NAME(io) = Zarn_savesvpv(sv);
            IoTOP_GV(io) = Zarn_gv_fetchsv(sv, GV_ADD, SVt_PVFM);
            break;
        case '|':
            if (iv_of(sv) == 0) {
                IoFLAGS(io) &= static_cast<U8>(~IOf_FLUSH);
            } else if (!(IoFLAGS(io) & IOf_FLUSH)) {
                // Output buffered so far is written when flushing is switched on, so it doesn't
                // wait for the next print. If the flag is already set, nothing is done.
                if (IoOFP(io)) Zarn_ZarnIO_flush(IoOFP(io));
                IoFLAGS(io) |= IOf_FLUSH;
            }
            break;
        default: break;
    }
}

void set_punctuation(SV* sv, char first) {
    switch (first) {
        case '.':
            // While $. is being localized with ZN_localizing at 1, the last-read handle goes on
            // the save stack, so leaving the scope brings that handle back. No line counter is
            // written then, nor for other nonzero values of ZN_localizing.
            if (ZN_localizing == 1) {
                Zarn_save_sptr(&ZN_last_in_gv);
            } else if (!ZN_localizing && is_defined(sv)) {
                if (IO* io = glob_io(ZN_last_in_gv)) IoLINES(io) = iv_of(sv);
            }
            break;
        case '%':
        case '=':
        case '-':
        case '~':
        case '^':
        case '|': set_format(sv, first); break;
        case '?': {
            const IV status = iv_of(sv);
            // -1 is kept as it is; everything else is cut to 16 bits, so 256 stays 256 and 65541
            // becomes 5.
            ZN_statusvalue = status == -1 ? -1 : static_cast<I32>(status & 0xFFFF);
            break;
        }
        case '!':
            // A value that already holds an integer is used directly; an undefined one sets errno
            // to 0 without a numeric conversion.
            errno = static_cast<int>(SvIOK(sv) ? SvIVX(sv) : is_defined(sv) ? iv_of(sv) : 0);
            break;
        case '<':
            ZN_uid = static_cast<U32>(iv_of(sv));
            change_id(first);
            break;
        case '>':
            ZN_euid = static_cast<U32>(iv_of(sv));
            change_id(first);
            break;
        case '(':
            ZN_gid = static_cast<U32>(iv_of(sv));
            change_id(first);
            break;
        case ')':
            // The supplementary groups are set first, even inside a list assignment; the effective
            // gid follows through change_id, which may defer it.
            set_effective_groups(sv);
            change_id(first);
            break;
        case '[': set_array_base(sv); break;
        case '\\': {
            SV* old = ZN_ors_sv;
            // An undefined value becomes a null pointer, meaning no output separator.
            ZN_ors_sv = copy_or_null(sv);
            SvREFCNT_dec(old);
            break;
        }
        case '/': {
            SV* old = ZN_rs;
            // Unlike the output separator, an undefined value is kept as an undefined copy here,
            // so ZN_rs is not null after undef is assigned.
            ZN_rs = Zarn_newSVsv(sv);
            SvREFCNT_dec(old);
            break;
        }
        case ':': {
            STRLEN len;
            ZN_chopset = Zarn_sv_pvn_force_flags(sv, &len, 0);
            break;
        }
        case '0': set_program_name(sv); break;
        default: break;
    }
}

// The name of a special variable's record, or null.
const char* variable_name(const MAGIC* mg) { return mg->mg_len > 0 ? mg->mg_ptr : nullptr; }

}  // namespace

// ---------------------------------------------------------------- the callbacks
extern "C" int Zarn_magic_get(SV* sv, MAGIC* mg) {
    const char* name = variable_name(mg);
    // A record without a positive name length names no special variable and is left alone.
    if (!name) return 0;
    I32 index;
    // Match variables are tried first because ${^MATCH} and its relatives also start with a
    // control character and would otherwise go to get_control. A longer name with an ordinary
    // first character, such as a group number out of range, falls through untouched.
    if (match_index(name, &index))
        get_match_buffer(sv, index);
    else if (static_cast<U8>(name[0]) < 32)
        get_control(sv, name[0], name + 1);
    else if (!name[1])
        get_punctuation(sv, name[0]);
    return 0;
}

// Uses the same order of tests as reading, so a name reaches the matching pair of get and set
// functions. Errors are raised by dying, not through the return value.
extern "C" int Zarn_magic_set(SV* sv, MAGIC* mg) {
    const char* name = variable_name(mg);
    if (!name) return 0;
    I32 index;
    if (match_index(name, &index))
        set_match_buffer(sv, index);
    else if (static_cast<U8>(name[0]) < 32)
        set_control(sv, name[0], name + 1);
    else if (!name[1])
        set_punctuation(sv, name[0]);
    return 0;
}

namespace {

U32 match_length(SV* sv, REGEXP* rx, I32 index) {
    const I32 len = RxBODY(rx)->engine->numbered_buff_length(rx, sv, index);
    // A negative length would turn into a huge unsigned one in the cast below, so it stops the
    // program here.
    if (len < 0) Zarn_croak("panic: magic_len: %ld", static_cast<long>(len));
    return static_cast<U32>(len);
}

}  // namespace

extern "C" U32 Zarn_magic_len(SV* sv, MAGIC* mg) {
    const char* name = variable_name(mg);
    if (!name) return 0;
    I32 index;
    if (match_index(name, &index)) {
        // Captures are measured by the engine without copying their text into sv.
        if (REGEXP* rx = current_pattern()) return match_length(sv, rx, index);
        // No string is fetched on this path, so the warning for an undefined value has to be
        // raised here.
        if (Zarn_ckwarn(packWARN(WARN_UNINITIALIZED))) Zarn_report_uninit(sv);
        return 0;
    }
    const bool last_paren = name[0] == '+' && !name[1];
    const bool last_close = name[0] == '\016' && !name[1];
    if (last_paren || last_close) {
        REGEXP* rx = current_pattern();
        const U32 paren = rx ? (last_close ? RxBODY(rx)->lastcloseparen : RxBODY(rx)->lastparen) : 0;
        return paren ? match_length(sv, rx, static_cast<I32>(paren)) : 0;
    }
    // The other variables have no shortcut: the value is computed, and a plain number is converted
    // to a string, because the length wanted is that of its text. $$-style values such as 1234
    // would give 4; an undefined value gives 0.
    Zarn_magic_get(sv, mg);
    if (!SvPOK(sv) && (SvIOK(sv) || SvNOK(sv))) {
        STRLEN len;
        Zarn_sv_2pv_flags(sv, &len, 0);
    }
    return SvPOK(sv) ? static_cast<U32>(SvCUR(sv)) : 0;
}

// ---------------------------------------------------------------- @- and @+
extern "C" U32 Zarn_magic_regdata_cnt(SV*, MAGIC* mg) {
    REGEXP* rx = current_pattern();
    // The result is the highest index, not a count, so -1 makes the array empty; 0 means that just
    // the whole match is present.
    if (!rx) return static_cast<U32>(-1);
    const XPVREGEXP* body = RxBODY(rx);
    // A set mg_obj marks the record as belonging to @+, which spans all groups of the pattern,
    // matched or not.
    if (mg->mg_obj) return body->nparens;  // @+
    // @- ends at the last group that took part. With lastparen 3 and groups 2 and 3 unset, the
    // loop steps back to 1.
    I32 paren = static_cast<I32>(body->lastparen);
    while (paren >= 0 && (body->offs[paren].start == -1 || body->offs[paren].end == -1)) --paren;
    return static_cast<U32>(paren);
}

extern "C" int Zarn_magic_regdatum_get(SV* sv, MAGIC* mg) {
    REGEXP* rx = current_pattern();
    // For an element of @- or @+, mg_len carries the index and not a name length.
    const I32 index = mg->mg_len;
    if (!rx || index < 0) return 0;
    const XPVREGEXP* body = RxBODY(rx);
    if (static_cast<U32>(index) > body->nparens) return 0;
    const I32 start = body->offs[index].start;
    const I32 end = body->offs[index].end;
    // A group that took no part has no offsets, so the element keeps the value it came with.
    if (start == -1 || end == -1) return 0;
    I32 offset = mg->mg_obj ? end : start;
    // Offsets are stored in bytes but reported in characters. If the text starts with a two-byte
    // character, byte offset 2 becomes 1. Offset 0 is the same in both, so it needs no text.
    if (offset > 0 && (body->extflags & RXf_MATCH_UTF8) && body->subbeg) {
        // The character count needs the matched text; a subject whose
        // buffer has since gone gives no offset at all.
        const U8* text = reinterpret_cast<const U8*>(Zarn_reg_match_text(rx));
        if (!text) return 0;
        offset = static_cast<I32>(Zarn_utf8_length(text, text + offset));
    }
    Zarn_sv_setiv(sv, offset);
    return 0;
}

// The offsets describe a finished match, so assigning to an element dies.
extern "C" int Zarn_magic_regdatum_set(SV*, MAGIC*) { Zarn_croak("%s", ZN_no_modify); }

// ---------------------------------------------------------------- user callbacks
extern "C" int Zarn_magic_getuvar(SV* sv, MAGIC* mg) {
    // mg_ptr holds a callback table here, not a name. The table and its reading callback may both
    // be null, and then the stored value is returned unchanged.
    const UVAR_FUNCS* uf = reinterpret_cast<const UVAR_FUNCS*>(mg->mg_ptr);
    if (uf && uf->uf_val) uf->uf_val(uf->uf_index, sv);
    return 0;
}

extern "C" int Zarn_magic_setuvar(SV* sv, MAGIC* mg) {
    // Runs after the script has assigned, so the callback finds the new value in sv; without one
    // the assignment simply stands.
    const UVAR_FUNCS* uf = reinterpret_cast<const UVAR_FUNCS*>(mg->mg_ptr);
    if (uf && uf->uf_set) uf->uf_set(uf->uf_index, sv);
    return 0;
}

// ---------------------------------------------------------------- ${^OPEN}
extern "C" void Zarn_emulate_cop_io(const COP* cop, SV* sv) {
    const U32 hints = CopHINTS(cop);
    // With neither direction set the result is undef, which a script can tell from layers that
    // were set but are empty.
    if (!(hints & (HINT_LEXICAL_IO_IN | HINT_LEXICAL_IO_OUT))) {
        set_undef(sv);
        return;
    }
    // Built up from an empty byte string, so that flags or text left in sv from an earlier read do
    // not carry over.
    Zarn_sv_setpvn(sv, "", 0);
    SvUTF8_off(sv);
    auto append_layers = [&](const char* key) {
        SV* v = Zarn_refcounted_he_fetch(cop->hints_hash, nullptr, key, 5, 0, 0);
        // A direction without an entry adds nothing, leaving its side of the separator empty.
        if (v && v != &ZN_sv_placeholder) Zarn_sv_catsv_flags(sv, v, static_cast<I32>(SV_GMAGIC));
    };
    if (hints & HINT_LEXICAL_IO_IN) append_layers("open<");
    // The separator is written even if one side is missing: input layers ":utf8" alone give
    // ":utf8\0". That lets set_open_layers split the value again when a script saves it and
    // assigns it back.
    Zarn_sv_catpvn_flags(sv, "\0", 1, 0);
    if (hints & HINT_LEXICAL_IO_OUT) append_layers("open>");
}
