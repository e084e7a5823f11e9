// Core natives that expose interpreter internals to library code: the
// string representation of a scalar (utf8::), flags, reference counts and
// hash seeds (Internals::), the layer list of a handle (ZarnIO::), the last
// successful match's pattern and its named groups (re::), and the tie class
// behind %+ and %- (Tie::Hash::NamedCapture).
#include <cstring>

#include "value/av.h"
#include "vm/context.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "interp/interp.h"
#include "io/io.h"
#include "value/mg.h"
#include "compile/op.h"
#include "regex/regexp.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/sv_format.h"
#include "interp/universal.h"
#include "value/utf8.h"
#include "base/util.h"
#include "base/util_rt.h"
#include "io/zarnio.h"
#include "interp/universal_internal.h"

namespace {

// A caller's request for one name among the named groups.
constexpr U32 NAMED_BUFF_REGNAME = 0x400;
// Flag of a layer in UTF-8 mode.
constexpr IV LAYER_UTF8 = 0x8000;
// A hash switched to re-hashing.
constexpr U32 HASH_REHASHED = 0x1000000;

SV* boolean(bool b) { return b ? &ZN_sv_yes : &ZN_sv_no; }

// Truth of an option or flag argument: a string is false when empty or "0",
// a number when zero, anything else by the general test.
bool truth(SV* sv) { return Zarn_sv_true(sv) != 0; }

// The referent behind a reference argument; a plain value stands for itself.
SV* referent(SV* sv) { return SvROK(sv) ? SvRV(sv) : sv; }

void return_empty(const XsArgs& a) { xs_return(a, 0); }

SV* mortal_or_undef(SV* sv) { return sv ? Zarn_sv_2mortal(sv) : &ZN_sv_undef; }

// ---------------------------------------------------------------- the current pattern
REGEXP* current_pattern() { return ZN_curpm ? ZN_curpm->pmpattern : nullptr; }

SV* named_buff(REGEXP* rx, SV* key, SV* value, U32 flags) {
    return RxBODY(rx)->engine->named_buff(rx, key, value, flags);
}

SV* named_buff_iter(REGEXP* rx, SV* lastkey, U32 flags) {
    return RxBODY(rx)->engine->named_buff_iter(rx, lastkey, flags);
}

// The view flag (one or all values per name) of an optional argument.
U32 view_flag(bool all) { return all ? NAMED_BUFF_ALL : NAMED_BUFF_ONE; }

// The flags a tied named-capture object holds (get-magic runs on its referent).
U32 object_flags(SV* object) { return static_cast<U32>(SvIV(SvRV(object))); }

}  // namespace

// ---------------------------------------------------------------- utf8::

void XS_utf8_is_utf8(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items != 1) Zarn_croak_xs_usage(cv, "sv");
    SV* sv = a[0];
    SvGETMAGIC(sv);
    xs_return_one(a, boolean(SvUTF8(sv)));
}

void XS_utf8_valid(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items != 1) Zarn_croak_xs_usage(cv, "sv");
    SV* sv = a[0];
    STRLEN len = 0;
    const char* s = SvPV(sv, len);
    const bool valid = !SvUTF8(sv) || Zarn_is_utf8_string(reinterpret_cast<const U8*>(s), len);
    xs_return_one(a, boolean(valid));
}

void XS_utf8_encode(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items != 1) Zarn_croak_xs_usage(cv, "sv");
    Zarn_sv_utf8_encode(a[0]);
    return_empty(a);
}

void XS_utf8_decode(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items != 1) Zarn_croak_xs_usage(cv, "sv");
    xs_return_one(a, boolean(Zarn_sv_utf8_decode(a[0])));
}

void XS_utf8_upgrade(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items != 1) Zarn_croak_xs_usage(cv, "sv");
    const STRLEN len = Zarn_sv_utf8_upgrade_flags_grow(a[0], SV_GMAGIC, 0);
    SV* targ = xs_target();
    Zarn_sv_setiv_mg(targ, static_cast<IV>(len));
    xs_return_one(a, targ);
}

void XS_utf8_downgrade(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items < 1 || a.items > 2) Zarn_croak_xs_usage(cv, "sv, failok=0");
    const bool failok = a.items > 1 && SvIV(a[1]) != 0;
    xs_return_one(a, boolean(Zarn_sv_utf8_downgrade(a[0], failok)));
}

// Native and Unicode code points coincide on this platform.
namespace {

void same_code_point(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items != 1) Zarn_croak_xs_usage(cv, "sv");
    xs_return_one(a, Zarn_sv_2mortal(Zarn_newSVuv(SvUV(a[0]))));
}

}  // namespace

void XS_utf8_native_to_unicode(CV* cv) { same_code_point(cv); }
void XS_utf8_unicode_to_native(CV* cv) { same_code_point(cv); }

// ---------------------------------------------------------------- Internals::

void XS_Internals_SvREADONLY(CV*) {
    XsArgs a = xs_begin();
    if (a.items < 1 || a.items > 2) {
        xs_return_one(a, &ZN_sv_undef);
        return;
    }
    SV* sv = referent(a[0]);
    if (a.items == 1) {
        xs_return_one(a, boolean(SvREADONLY(sv)));
        return;
    }
    const bool on = truth(a[1]);
    if (on)
        SvFLAG_on(sv, SVf_READONLY);
    else
        SvFLAG_off(sv, SVf_READONLY);
    xs_return_one(a, boolean(on));
}

void XS_Internals_SvREFCNT(CV*) {
    XsArgs a = xs_begin();
    if (a.items < 1 || a.items > 2) {
        xs_return_one(a, &ZN_sv_undef);
        return;
    }
    SV* sv = referent(a[0]);
    if (a.items == 1) {
        // The reference passed in holds one count.
        xs_return_one(a, Zarn_sv_2mortal(Zarn_newSViv(static_cast<IV>(SvREFCNT(sv)) - 1)));
        return;
    }
    const U32 count = static_cast<U32>(SvUV(a[1]));
    SvREFCNT(sv) = count;
    xs_return_one(a, Zarn_sv_2mortal(Zarn_newSViv(static_cast<IV>(count))));
}

void XS_Internals_hv_clear_placehold(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items != 1) Zarn_croak_xs_usage(cv, "hv");
    Zarn_hv_clear_placeholders(referent(a[0]));
    return_empty(a);
}

void XS_Internals_hash_seed(CV*) {
    XsArgs a = xs_begin();
    xs_return_one(a, Zarn_sv_2mortal(Zarn_newSVuv(ZN_hash_seed)));
}

void XS_Internals_rehash_seed(CV*) {
    XsArgs a = xs_begin();
    xs_return_one(a, Zarn_sv_2mortal(Zarn_newSVuv(ZN_rehash_seed)));
}

void XS_Internals_HvREHASH(CV*) {
    XsArgs a = xs_begin();
    // The count first: with no argument there is no slot to look at.
    if (a.items != 1 || !SvROK(a[0]) || SvTYPE(SvRV(a[0])) != SVt_PVHV) Zarn_croak("Internals::HvREHASH $hashref");
    xs_return_one(a, boolean((SvFLAGS(SvRV(a[0])) & HASH_REHASHED) != 0));
}

// ---------------------------------------------------------------- ZarnIO::

namespace {

// The glob a handle argument names: a glob, a reference to one, or the name
// of one (not created).
GV* handle_glob(SV* sv) {
    if (isGV_with_GP(sv) && SvTYPE(sv) == SVt_PVGV) return sv;
    if (SvROK(sv) && isGV_with_GP(SvRV(sv)) && SvTYPE(SvRV(sv)) == SVt_PVGV) return SvRV(sv);
    if (SvFLAGS(sv) & (SVf_POK | SVp_POK)) return Zarn_gv_fetchsv(sv, 0, SVt_PVIO);
    return nullptr;
}

bool option_is(const char* key, STRLEN len, const char* name) {
    return len == std::strlen(name) && std::memcmp(key, name, len) == 0;
}

}  // namespace

void XS_ZarnIO_get_layers(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items == 0 || a.items % 2 == 0) Zarn_croak_xs_usage(cv, "filehandle[,args]");

    bool input = true;
    bool details = false;
    for (I32 i = 1; i + 1 < a.items; i += 2) {
        STRLEN len = 0;
        const char* key = SvPV(a[i], len);
        SV* value = a[i + 1];
        if (option_is(key, len, "input"))
            input = truth(value);
        else if (option_is(key, len, "output"))
            input = !truth(value);
        else if (option_is(key, len, "details"))
            details = truth(value);
        else
            Zarn_croak("get_layers: unknown argument '%s'", key);
    }

    GV* gv = handle_glob(a[0]);
    IO* io = gv && isGV_with_GP(gv) ? GvIOp(gv) : nullptr;
    if (!io) {
        return_empty(a);
        return;
    }
    AV* layers = ZarnIO_get_layers(input ? IoIFP(io) : IoOFP(io));
    Zarn_sv_2mortal(layers);  // released with the mortals, also when a format croaks

    const I32 last = Zarn_av_len(layers);
    xs_room(a, last + 1);
    I32 n = 0;
    // Triples from the top layer down; listed from the bottom layer up.
    for (I32 i = last - 2; i >= 0; i -= 3) {
        SV** namep = Zarn_av_fetch(layers, i, 0);
        SV** argp = Zarn_av_fetch(layers, i + 1, 0);
        SV** flagsp = Zarn_av_fetch(layers, i + 2, 0);
        SV* name = namep && SvPOK(*namep) ? *namep : nullptr;
        SV* arg = argp && SvPOK(*argp) ? *argp : nullptr;
        SV* flags = flagsp && SvIOK(*flagsp) ? *flagsp : nullptr;
        if (details) {
            a[n++] = name ? Zarn_sv_2mortal(SvREFCNT_inc(name)) : &ZN_sv_undef;
            a[n++] = arg ? Zarn_newSVpvn_flags(SvPVX(arg), SvCUR(arg), SVs_TEMP | (SvFLAGS(arg) & SVf_UTF8))
                         : &ZN_sv_undef;
            a[n++] = flags ? Zarn_sv_2mortal(SvREFCNT_inc(flags)) : &ZN_sv_undef;
            continue;
        }
        if (name && arg)
            a[n++] = Zarn_sv_2mortal(Zarn_newSVpvf("%-p(%-p)", name, arg));
        else if (name)
            a[n++] = Zarn_sv_2mortal(SvREFCNT_inc(name));
        else
            a[n++] = &ZN_sv_undef;
        if (flags && (SvIVX(flags) & LAYER_UTF8)) a[n++] = Zarn_newSVpvn_flags("utf8", 4, SVs_TEMP);
    }
    xs_return(a, n);
}

// ---------------------------------------------------------------- re::

void XS_re_is_regexp(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items != 1) Zarn_croak_xs_usage(cv, "sv");
    xs_return_one(a, boolean(Zarn_get_re_arg(a[0]) != nullptr));
}

void XS_re_regname(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items < 1 || a.items > 2) Zarn_croak_xs_usage(cv, "name[, all ]");
    REGEXP* rx = current_pattern();
    if (!rx) {
        xs_return_one(a, &ZN_sv_undef);
        return;
    }
    const U32 flags = view_flag(a.items == 2 && truth(a[1])) | NAMED_BUFF_REGNAME | NAMED_BUFF_FETCH;
    xs_return_one(a, mortal_or_undef(named_buff(rx, a[0], nullptr, flags)));
}

void XS_re_regnames(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items > 1) Zarn_croak_xs_usage(cv, "[all]");
    REGEXP* rx = current_pattern();
    if (!rx) {
        xs_return_one(a, &ZN_sv_undef);
        return;
    }
    const U32 flags = view_flag(a.items == 1 && truth(a[0])) | NAMED_BUFF_REGNAMES;
    SV* names = named_buff(rx, nullptr, nullptr, flags);
    if (!names) {
        xs_return_one(a, &ZN_sv_undef);
        return;
    }
    Zarn_sv_2mortal(names);  // the reference is released; its elements are pushed
    if (!SvROK(names) || SvTYPE(SvRV(names)) != SVt_PVAV) {
        xs_return_one(a, &ZN_sv_undef);
        return;
    }
    AV* av = SvRV(names);
    const I32 last = Zarn_av_len(av);
    xs_room(a, last + 1);
    for (I32 i = 0; i <= last; ++i) {
        SV** entry = Zarn_av_fetch(av, i, 0);
        if (!entry || !*entry) Zarn_croak("NULL array element in re::regnames()");
        a[i] = Zarn_sv_2mortal(SvREFCNT_inc(*entry));
    }
    xs_return(a, last + 1);
}

void XS_re_regnames_count(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items != 0) Zarn_croak_xs_usage(cv, "");
    REGEXP* rx = current_pattern();
    SV* count = rx ? named_buff(rx, nullptr, nullptr, NAMED_BUFF_REGNAMES_COUNT) : nullptr;
    xs_return_one(a, mortal_or_undef(count));
}

void XS_re_regexp_pattern(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items != 1) Zarn_croak_xs_usage(cv, "sv");
    REGEXP* rx = Zarn_get_re_arg(a[0]);
    I32 gimme = ZN_op ? OpWANT(ZN_op) : 0;
    if (gimme == 0) gimme = Zarn_block_gimme();

    if (!rx) {
        xs_return_one(a, gimme == G_ARRAY ? &ZN_sv_undef : &ZN_sv_no);
        return;
    }
    if (gimme != G_ARRAY) {
        xs_return_one(a, Zarn_sv_2mortal(Zarn_newSVsv(rx)));
        return;
    }
    // The source: the stored string without its wrapping prefix and its
    // closing character.
    const STRLEN stored = SvCUR(rx);
    const STRLEN prefix = RxPREFIX_LEN(rx);
    const STRLEN len = stored > prefix ? stored - prefix - 1 : 0;
    SV* source = Zarn_newSVpvn_flags(SvPVX(rx) + (stored > prefix ? prefix : stored), len,
                                     SVs_TEMP | (SvFLAGS(rx) & SVf_UTF8));

    constexpr struct {
        U32 bit;
        char letter;
    } modifiers[] = {{RXf_PMf_MULTILINE, 'm'}, {RXf_PMf_SINGLELINE, 's'}, {RXf_PMf_FOLD, 'i'},
                     {RXf_PMf_EXTENDED, 'x'}, {RXf_PMf_KEEPCOPY, 'p'}};
    char letters[sizeof modifiers / sizeof modifiers[0]];
    STRLEN count = 0;
    const U32 extflags = RxBODY(rx)->extflags;
    for (const auto& m : modifiers)
        if (extflags & m.bit) letters[count++] = m.letter;

    xs_room(a, 2);
    a[0] = source;
    a[1] = Zarn_newSVpvn_flags(letters, count, SVs_TEMP);
    xs_return(a, 2);
}

// ---------------------------------------------------------------- Tie::Hash::NamedCapture

namespace {

// The pattern an accessor reads, or null when there is none or the object is
// not a reference.
REGEXP* capture_pattern(SV* object) {
    REGEXP* rx = current_pattern();
    return rx && SvROK(object) ? rx : nullptr;
}

// The pattern a modifier works on; without one %+ and %- are read-only.
REGEXP* modifiable_pattern(SV* object) {
    REGEXP* rx = capture_pattern(object);
    if (!rx) Zarn_croak("%s", ZN_no_modify);
    return rx;
}

}  // namespace

void XS_Tie_Hash_NamedCapture_FETCH(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items != 2) Zarn_croak_xs_usage(cv, "$key, $flags");
    REGEXP* rx = capture_pattern(a[0]);
    SV* value = rx ? named_buff(rx, a[1], nullptr, object_flags(a[0]) | NAMED_BUFF_FETCH) : nullptr;
    xs_return_one(a, mortal_or_undef(value));
}

void XS_Tie_Hash_NamedCapture_STORE(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items != 3) Zarn_croak_xs_usage(cv, "$key, $value, $flags");
    if (!capture_pattern(a[0]) && ZN_localizing) {
        // Setting up or undoing a local value: nothing to refuse.
        xs_return_one(a, &ZN_sv_undef);
        return;
    }
    REGEXP* rx = modifiable_pattern(a[0]);
    named_buff(rx, a[1], a[2], object_flags(a[0]) | NAMED_BUFF_STORE);
    return_empty(a);
}

void XS_Tie_Hash_NamedCapture_DELETE(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items != 2) Zarn_croak_xs_usage(cv, "$key, $flags");
    REGEXP* rx = modifiable_pattern(a[0]);
    named_buff(rx, a[1], nullptr, object_flags(a[0]) | NAMED_BUFF_DELETE);
    return_empty(a);
}

void XS_Tie_Hash_NamedCapture_CLEAR(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items != 1) Zarn_croak_xs_usage(cv, "$flags");
    REGEXP* rx = modifiable_pattern(a[0]);
    named_buff(rx, nullptr, nullptr, object_flags(a[0]) | NAMED_BUFF_CLEAR);
    return_empty(a);
}

void XS_Tie_Hash_NamedCapture_EXISTS(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items != 2) Zarn_croak_xs_usage(cv, "$key, $flags");
    REGEXP* rx = capture_pattern(a[0]);
    SV* exists = rx ? named_buff(rx, a[1], nullptr, object_flags(a[0]) | NAMED_BUFF_EXISTS) : nullptr;
    // The engine answers with an immortal yes or no; anything else is ours to release.
    if (exists && SvREFCNT(exists) != SvREFCNT_IMMORTAL) Zarn_sv_2mortal(exists);
    xs_return_one(a, exists ? exists : &ZN_sv_undef);
}

void XS_Tie_Hash_NamedCapture_FIRSTK(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items != 1) Zarn_croak_xs_usage(cv, "");
    REGEXP* rx = capture_pattern(a[0]);
    SV* key = rx ? named_buff_iter(rx, nullptr, object_flags(a[0]) | NAMED_BUFF_FIRSTKEY) : nullptr;
    xs_return_one(a, mortal_or_undef(key));
}

void XS_Tie_Hash_NamedCapture_NEXTK(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items != 2) Zarn_croak_xs_usage(cv, "$lastkey");
    REGEXP* rx = capture_pattern(a[0]);
    SV* key = rx ? named_buff_iter(rx, a[1], object_flags(a[0]) | NAMED_BUFF_NEXTKEY) : nullptr;
    xs_return_one(a, mortal_or_undef(key));
}

void XS_Tie_Hash_NamedCapture_SCALAR(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items != 1) Zarn_croak_xs_usage(cv, "");
    REGEXP* rx = capture_pattern(a[0]);
    SV* count = rx ? named_buff(rx, nullptr, nullptr, object_flags(a[0]) | NAMED_BUFF_SCALAR) : nullptr;
    xs_return_one(a, mortal_or_undef(count));
}

void XS_Tie_Hash_NamedCapture_flags(CV* cv) {
    XsArgs a = xs_begin();
    if (a.items != 0) Zarn_croak_xs_usage(cv, "");
    xs_room(a, 2);
    a[0] = Zarn_sv_2mortal(Zarn_newSVuv(NAMED_BUFF_ONE));
    a[1] = Zarn_sv_2mortal(Zarn_newSVuv(NAMED_BUFF_ALL));
    xs_return(a, 2);
}
