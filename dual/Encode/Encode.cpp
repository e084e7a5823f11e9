// Encode: character-set conversion.  This file holds the Encode::XS objects
// over compiled tables and the conversion driver that runs the table engine
// with the caller's error policy, the check-flag constants and the boot
// function; the UTF-8 codec and the UTF8-flag utilities are in encode_utf8.cpp.
#include <cmath>
#include <cstring>

#include "zarn.h"
#include "xsub.h"
#include "encode_internal.h"
#include "encode_xs.h"

extern "C" const encode_table* const encode_tables[];

namespace {

constexpr char MODULE_FILE[] = "Encode.cpp";
constexpr char MODULE_VERSION[] = "2.39";
constexpr char PACKAGE[] = "Encode";

constexpr U8 REPLACEMENT_UTF8[] = {0xEF, 0xBF, 0xBD};  // U+FFFD
constexpr U32 DECODE_ANY_MALFORMATION = UTF8_QUIET_CHECK | UTF8_ACCEPT_ANY;  // 0x2FF

constexpr char XS_CLASS[] = "Encode::XS";

// The table of an Encode::XS object: a blessed reference to a scalar holding
// the address of a registered table.  Anything else (a plain string, a
// reference of the class to an aggregate, to no address or to an address no
// table was registered at) croaks before the table is used.
const encode_table* table_of(SV* obj, const char* sub) {
    IV value = 0;
    if (SvROK(obj) && Zarn_sv_derived_from(obj, XS_CLASS)) {
        SV* address = SvRV(obj);
        if (SvTYPE(address) < SVt_PVAV && !SvROK(address)) value = SvIV(address);
    }
    const auto* table = reinterpret_cast<const encode_table*>(static_cast<intptr_t>(value));
    if (!value || !encode_table_known(table)) Zarn_croak("%s: %s is not of type %s", sub, "obj", XS_CLASS);
    return table;
}

// The result's first `len` bytes as a plain string (no UTF8 flag).
void set_plain_length(SV* dst, STRLEN len) {
    SvCUR(dst) = len;
    SvOK_off_flags(dst);
    SvPOK_on(dst);
}

// Appends a substitute's bytes to the result as they are.
void append_bytes(SV* dst, SV* piece) {
    STRLEN len = 0;
    const char* s = SvPV(piece, len);
    Zarn_sv_catpvn_flags(dst, s, len, 0);
}

// Appends a substitute as UTF-8 text: a byte string is upgraded first.
void append_text(SV* dst, SV* piece) {
    STRLEN len = 0;
    const char* s = SvPV(piece, len);
    if (SvUTF8(piece)) {
        Zarn_sv_catpvn_flags(dst, s, len, 0);
        return;
    }
    U8* up = Zarn_bytes_to_utf8(reinterpret_cast<const U8*>(s), &len);
    Zarn_sv_catpvn_flags(dst, reinterpret_cast<const char*>(up), len, 0);
    Zarn_safesysfree(up);
}

// Grows the result after a no-room stop, by the output still expected at
// the ratio seen so far plus a reserve.
void grow_result(SV* dst, STRLEN sdone, STRLEN tlen, STRLEN ddone) {
    const STRLEN sleft = tlen - sdone;
    double estimate = sdone ? (static_cast<double>(SvLEN(dst)) + 1.0) / static_cast<double>(sdone) *
                                  static_cast<double>(sleft)
                            : 0.0;
    constexpr double LIMIT = static_cast<double>(SIZE_MAX / 4);
    if (!(estimate < LIMIT)) estimate = LIMIT;
    const STRLEN more = static_cast<STRLEN>(estimate) + 13;
    const STRLEN want = SvLEN(dst) > SIZE_MAX / 2 - more ? SIZE_MAX / 2 : SvLEN(dst) + more;
    Zarn_sv_grow(dst, want);
    if (ddone >= SvLEN(dst)) Zarn_croak("Destination couldn't be grown.");
}

struct Conversion {
    const encode_table* table;
    const encode_page* network;
    bool encoding;  // UTF-8 to the table's bytes
    int check;
    SV* fallback;   // code value, or ZN_sv_undef
};

// What became of an unmappable character: the source bytes it took (0 when
// the conversion stops before it), and whether it was cut off at the end.
struct Unmapped {
    STRLEN took;
    bool cut_off;
};

// Handles an unmappable character in the encoding direction.
Unmapped unmapped_character(const Conversion& c, SV* dst, const U8* at, STRLEN left) {
    STRLEN clen = 0;
    const UV ch = Zarn_utf8n_to_uvuni(at, left, &clen, DECODE_ANY_MALFORMATION);
    if (clen > left) return {0, true};  // cut off (or rejected outright)
    const char* name = c.table->names[0];
    if (c.check & ENCODE_DIE_ON_ERR)
        Zarn_croak("\"\\x{%04lx}\" does not map to %s", static_cast<unsigned long>(ch), name);
    if (c.check & ENCODE_WARN_ON_ERR)
        Zarn_warner(packWARN(WARN_UTF8), "\"\\x{%04lx}\" does not map to %s", static_cast<unsigned long>(ch), name);
    if (c.check & ENCODE_RETURN_ON_ERR) return {0, false};
    if (c.check & (ENCODE_ZARNQQ | ENCODE_HTMLCREF | ENCODE_XMLCREF)) {
        SV* sub;
        if (SvOK(c.fallback))
            sub = encode_fallback_cb(ch, c.fallback);
        else if (c.check & ENCODE_ZARNQQ)
            sub = Zarn_newSVpvf("\\x{%04lx}", static_cast<unsigned long>(ch));
        else if (c.check & ENCODE_HTMLCREF)
            sub = Zarn_newSVpvf("&#%lu;", static_cast<unsigned long>(ch));
        else
            sub = Zarn_newSVpvf("&#x%lx;", static_cast<unsigned long>(ch));
        Zarn_sv_2mortal(sub);
        SvUTF8_off(sub);
        append_bytes(dst, sub);
    } else {
        Zarn_sv_catpvn_flags(dst, reinterpret_cast<const char*>(c.table->rep_character),
                             static_cast<STRLEN>(c.table->rep_length > 0 ? c.table->rep_length : 0), 0);
    }
    return {clen, false};
}

// Handles an unmappable byte in the decoding direction.
Unmapped unmapped_byte(const Conversion& c, SV* dst, U8 byte) {
    const char* name = c.table->names[0];
    const unsigned long value = byte;
    if (c.check & ENCODE_DIE_ON_ERR) Zarn_croak("%s \"\\x%02lX\" does not map to Unicode", name, value);
    if (c.check & ENCODE_WARN_ON_ERR)
        Zarn_warner(packWARN(WARN_UTF8), "%s \"\\x%02lX\" does not map to Unicode", name, value);
    if (c.check & ENCODE_RETURN_ON_ERR) return {0, false};
    if (c.check & (ENCODE_ZARNQQ | ENCODE_HTMLCREF | ENCODE_XMLCREF)) {
        SV* sub = SvOK(c.fallback) ? encode_fallback_cb(value, c.fallback) : Zarn_newSVpvf("\\x%02lX", value);
        Zarn_sv_2mortal(sub);
        append_text(dst, sub);
    } else {
        Zarn_sv_catpvn_flags(dst, reinterpret_cast<const char*>(REPLACEMENT_UTF8), sizeof REPLACEMENT_UTF8, 0);
    }
    return {1, false};
}

}  // namespace

// Reads the check argument: a code reference means ZARNQQ|LEAVE_SRC with
// the reference as fallback callback.
int encode_check_of(SV* check_sv, SV** fallback) {
    if (SvROK(check_sv)) {
        *fallback = check_sv;
        return ENCODE_ZARNQQ | ENCODE_LEAVE_SRC;
    }
    *fallback = &ZN_sv_undef;
    return static_cast<int>(SvIV(check_sv));
}

// The conversion driver: runs the network over the source value (from
// *offset on when given, stopping after the terminator when given) and
// applies the check policy at every unmappable character.  Returns a new
// mortal plain string; the caller flags text results UTF8.
SV* encode_method(const encode_table* table, const encode_page* network, SV* src, int check, STRLEN* offset,
                  SV* term, int* retcode, SV* fallback) {
    STRLEN slen = 0;
    const U8* s = reinterpret_cast<const U8*>(SvPV(src, slen));
    STRLEN tlen = slen;
    SV* dst = Zarn_sv_2mortal(Zarn_newSV(slen + 1));
    const U8* tstr = nullptr;
    STRLEN termlen = 0;
    if (term) tstr = reinterpret_cast<const U8*>(SvPV(term, termlen));
    if (offset) {
        if (slen > *offset) {
            s += *offset;
            slen -= *offset;
            tlen -= *offset;
        } else {
            slen = 0;
        }
    }
    if (slen == 0) {
        set_plain_length(dst, 0);
        *SvPVX(dst) = '\0';
        if (retcode) *retcode = ENCODE_OK;
        return dst;
    }
    const U8* const start = s;
    const Conversion c{table, network, network == table->from_utf8, check, fallback};
    STRLEN sdone = 0, ddone = 0;
    STRLEN dlen = SvLEN(dst) - 1;
    U8* d = reinterpret_cast<U8*>(SvPVX(dst));
    int code;
    for (;;) {
        code = do_encode(network, s, &slen, d, dlen, &dlen, check == 0, tstr, tstr ? termlen : 0);
        if (code == ENCODE_OK) break;
        set_plain_length(dst, ddone + dlen);
        if (code == ENCODE_PARTIAL || code == ENCODE_FALLBACK || code == ENCODE_FOUND_TERM) break;
        if (code == ENCODE_NOSPACE) {
            sdone += slen;
            ddone += dlen;
            grow_result(dst, sdone, tlen, ddone);
            dlen = SvLEN(dst) - ddone - 1;
            d = reinterpret_cast<U8*>(SvPVX(dst)) + ddone;
            s += slen;
            slen = tlen - sdone;
            continue;
        }
        if (code != ENCODE_NOREP)
            Zarn_croak("Unexpected code %d converting %s %s", code, c.encoding ? "to" : "from", table->names[0]);
        const U8* at = s + slen;
        const STRLEN left = tlen - sdone - slen;
        const Unmapped u = c.encoding ? unmapped_character(c, dst, at, left) : unmapped_byte(c, dst, *at);
        if (u.cut_off) {
            // Convert what precedes the cut-off character, as if the
            // source ended before it.
            const STRLEN room = SvLEN(dst) - ddone - 1;
            code = do_encode(network, s, &slen, d, room, &dlen, check == 0, tstr, tstr ? termlen : 0);
            set_plain_length(dst, ddone + dlen);
        }
        if (u.took == 0) break;
        const STRLEN took = u.took;
        sdone += slen + took;
        ddone = SvCUR(dst);
        d = reinterpret_cast<U8*>(SvPVX(dst)) + ddone;
        dlen = SvLEN(dst) - ddone - 1;
        s = start + sdone;
        slen = tlen - sdone;
    }
    // The source keeps what was not converted, unless asked to stay intact
    // or converted from an offset (the offset then tells where it stopped).
    if (check && !(check & ENCODE_LEAVE_SRC) && !offset) {
        const U8* rest = s + slen;
        const STRLEN rest_len = static_cast<STRLEN>(start + tlen - rest);
        if (rest_len) {
            Zarn_sv_setpvn(src, reinterpret_cast<const char*>(rest), rest_len);
        } else if (SvPOK(src) && SvPVX(src)) {
            SvCUR(src) = 0;
            *SvPVX(src) = '\0';
        } else {
            Zarn_sv_setpvn(src, "", 0);
        }
        SvSETMAGIC(src);
    }
    set_plain_length(dst, ddone + dlen);
    if (offset) *offset += sdone + slen;
    SvPVX(dst)[SvCUR(dst)] = '\0';
    if (retcode) *retcode = code;
    return dst;
}

SV* encode_fallback_cb(UV value, SV* callback) {
    SV* result = Zarn_newSVpvn("", 0);
    Zarn_push_scope();
    save_tmps();
    SV** sp = ZN_stack_sp;
    push_mark(sp);
    sp = stack_extend(sp, 1);
    *++sp = Zarn_sv_2mortal(Zarn_newSVnv(static_cast<NV>(value)));
    ZN_stack_sp = sp;
    const I32 count = Zarn_call_sv(callback, G_SCALAR);
    if (count != 1) {
        SvREFCNT_dec(result);
        Zarn_croak("fallback sub must return scalar!");
    }
    SV* returned = *ZN_stack_sp--;
    Zarn_sv_catsv_flags(result, returned, CONV_GET_MAGIC);
    free_tmps();
    Zarn_pop_scope();
    return result;
}

extern "C" void Encode_XSEncoding(const encode_table* table) { encode_register_table(table); }

namespace {

// The check argument at index i, ZN_sv_no when omitted.
SV* check_arg(const XsArgs& args, I32 i) { return args.items > i ? args[i] : &ZN_sv_no; }

void XS_Encode__XS_renew(CV*) {
    const XsArgs args = xs_begin();
    table_of(args[0], "Encode::XS::renew");
    xs_return_one(args, args[0]);
}

void XS_Encode__XS_renewed(CV*) {
    const XsArgs args = xs_begin();
    table_of(args[0], "Encode::XS::renewed");
    xs_return_one(args, Zarn_sv_2mortal(Zarn_newSViv(0)));
}

void XS_Encode__XS_name(CV*) {
    const XsArgs args = xs_begin();
    const encode_table* table = table_of(args[0], "Encode::XS::name");
    xs_return_one(args, Zarn_sv_2mortal(Zarn_newSVpv(table->names[0], 0)));
}

// cat_decode(obj, dst, src, off, term, check): decodes src from offset off
// up to and including the character that decodes to term, appending to dst;
// true when the terminator was found.
void XS_Encode__XS_cat_decode(CV*) {
    const XsArgs args = xs_begin();
    const encode_table* table = table_of(args[0], "Encode::XS::cat_decode");
    SV* dst = args[1];
    SV* src = args[2];
    SV* off = args[3];
    SV* term = args[4];
    SV* fallback = nullptr;
    const int check = encode_check_of(check_arg(args, 5), &fallback);
    const IV given = SvIV(off);
    STRLEN offset = given < 0 ? SIZE_MAX : static_cast<STRLEN>(given);
    if (SvUTF8(src)) Zarn_sv_utf8_downgrade(src, false);
    int code = 0;
    SV* decoded = encode_method(table, table->to_utf8, src, check, &offset, term, &code, fallback);
    SvUTF8_on(decoded);
    Zarn_sv_catsv_flags(dst, decoded, CONV_GET_MAGIC);
    SvSETMAGIC(dst);
    if (offset != (given < 0 ? SIZE_MAX : static_cast<STRLEN>(given))) {
        // The integer slot alone, where the value has one of its own.
        const svtype type = SvTYPE(off);
        if ((type == SVt_IV || (type >= SVt_PVIV && type <= SVt_PVMG)) && SvIOK(off) && !SvREADONLY(off))
            SvIVX(off) = static_cast<IV>(offset);
        else
            Zarn_sv_setiv(off, static_cast<IV>(offset));
    }
    xs_return_one(args, code == ENCODE_FOUND_TERM ? &ZN_sv_yes : &ZN_sv_no);
}

void XS_Encode__XS_decode(CV*) {
    const XsArgs args = xs_begin();
    const encode_table* table = table_of(args[0], "Encode::XS::decode");
    SV* src = args[1];
    SV* fallback = nullptr;
    const int check = encode_check_of(check_arg(args, 2), &fallback);
    if (SvUTF8(src)) Zarn_sv_utf8_downgrade(src, false);
    SV* decoded = encode_method(table, table->to_utf8, src, check, nullptr, nullptr, nullptr, fallback);
    SvUTF8_on(decoded);
    xs_return_one(args, decoded);
}

void XS_Encode__XS_encode(CV*) {
    const XsArgs args = xs_begin();
    const encode_table* table = table_of(args[0], "Encode::XS::encode");
    SV* src = args[1];
    SV* fallback = nullptr;
    const int check = encode_check_of(check_arg(args, 2), &fallback);
    Zarn_sv_utf8_upgrade_flags_grow(src, CONV_GET_MAGIC, 0);
    xs_return_one(args, encode_method(table, table->from_utf8, src, check, nullptr, nullptr, nullptr, fallback));
}

void XS_Encode__XS_needs_lines(CV*) {
    const XsArgs args = xs_begin();
    table_of(args[0], "Encode::XS::needs_lines");
    xs_return_one(args, &ZN_sv_no);
}

// True when $@ holds an error after an eval.
bool eval_failed() {
    SV* err = ZN_errgv ? GvSV(ZN_errgv) : nullptr;
    return err && Zarn_sv_true(err);
}

void XS_Encode__XS_zarnio_ok(CV*) {
    const XsArgs args = xs_begin();
    table_of(args[0], "Encode::XS::zarnio_ok");
    Zarn_eval_pv("require ZarnIO::encoding", 0);
    xs_return_one(args, eval_failed() ? &ZN_sv_no : &ZN_sv_yes);
}

void XS_Encode__XS_mime_name(CV*) {
    const XsArgs args = xs_begin();
    const encode_table* table = table_of(args[0], "Encode::XS::mime_name");
    Zarn_eval_pv("require Encode::MIME::Name", 0);
    if (eval_failed()) {
        xs_return_one(args, &ZN_sv_undef);
        return;
    }
    Zarn_push_scope();
    save_tmps();
    SV** sp = ZN_stack_sp;
    push_mark(sp);
    sp = stack_extend(sp, 1);
    *++sp = Zarn_sv_2mortal(Zarn_newSVpv(table->names[0], 0));
    ZN_stack_sp = sp;
    const I32 count = Zarn_call_pv("Encode::MIME::Name::get_mime_name", G_SCALAR);
    SV* name = count > 0 ? Zarn_newSVsv(*ZN_stack_sp) : Zarn_newSV(0);
    ZN_stack_sp -= count > 0 ? count : 0;
    free_tmps();
    Zarn_pop_scope();
    xs_return_one(args, Zarn_sv_2mortal(name));
}

// The check-flag constants, one function told apart by the value kept in
// each sub's extra slot.
void XS_Encode_constant(CV* cv) {
    const XsArgs args = xs_begin();
    SV* target = xs_target();
    Zarn_sv_setiv(target, CvXSUBANY(cv).any_iv);
    SvSETMAGIC(target);
    xs_return_one(args, target);
}

constexpr XsSub XS_SUBS[] = {
    {"Encode::XS::renew", XS_Encode__XS_renew, "$", {1, 1, "obj"}},
    {"Encode::XS::renewed", XS_Encode__XS_renewed, "$", {1, 1, "obj"}},
    {"Encode::XS::name", XS_Encode__XS_name, "$", {1, 1, "obj"}},
    {"Encode::XS::cat_decode", XS_Encode__XS_cat_decode, "$$$$$;$",
     {5, 6, "obj, dst, src, off, term, check_sv = &ZN_sv_no"}},
    {"Encode::XS::decode", XS_Encode__XS_decode, "$$;$", {2, 3, "obj, src, check_sv = &ZN_sv_no"}},
    {"Encode::XS::encode", XS_Encode__XS_encode, "$$;$", {2, 3, "obj, src, check_sv = &ZN_sv_no"}},
    {"Encode::XS::needs_lines", XS_Encode__XS_needs_lines, "$", {1, 1, "obj"}},
    {"Encode::XS::zarnio_ok", XS_Encode__XS_zarnio_ok, "$", {1, 1, "obj"}},
    {"Encode::XS::mime_name", XS_Encode__XS_mime_name, "$", {1, 1, "obj"}},
};

constexpr XsSub CONSTANT_SUBS[] = {
    {"Encode::DIE_ON_ERR", XS_Encode_constant, "", {0, 0, ""}, ENCODE_DIE_ON_ERR},
    {"Encode::WARN_ON_ERR", XS_Encode_constant, "", {0, 0, ""}, ENCODE_WARN_ON_ERR},
    {"Encode::LEAVE_SRC", XS_Encode_constant, "", {0, 0, ""}, ENCODE_LEAVE_SRC},
    {"Encode::RETURN_ON_ERR", XS_Encode_constant, "", {0, 0, ""}, ENCODE_RETURN_ON_ERR},
    {"Encode::ZARNQQ", XS_Encode_constant, "", {0, 0, ""}, ENCODE_ZARNQQ},
    {"Encode::HTMLCREF", XS_Encode_constant, "", {0, 0, ""}, ENCODE_HTMLCREF},
    {"Encode::XMLCREF", XS_Encode_constant, "", {0, 0, ""}, ENCODE_XMLCREF},
    {"Encode::STOP_AT_PARTIAL", XS_Encode_constant, "", {0, 0, ""}, ENCODE_STOP_AT_PARTIAL},
    {"Encode::FB_DEFAULT", XS_Encode_constant, "", {0, 0, ""}, 0},
    {"Encode::FB_CROAK", XS_Encode_constant, "", {0, 0, ""}, ENCODE_DIE_ON_ERR},
    {"Encode::FB_QUIET", XS_Encode_constant, "", {0, 0, ""}, ENCODE_RETURN_ON_ERR},
    {"Encode::FB_WARN", XS_Encode_constant, "", {0, 0, ""}, ENCODE_RETURN_ON_ERR | ENCODE_WARN_ON_ERR},
    {"Encode::FB_ZARNQQ", XS_Encode_constant, "", {0, 0, ""}, ENCODE_ZARNQQ | ENCODE_LEAVE_SRC},
    {"Encode::FB_HTMLCREF", XS_Encode_constant, "", {0, 0, ""}, ENCODE_HTMLCREF | ENCODE_LEAVE_SRC},
    {"Encode::FB_XMLCREF", XS_Encode_constant, "", {0, 0, ""}, ENCODE_XMLCREF | ENCODE_LEAVE_SRC},
};

}  // namespace

extern "C" void boot_Encode(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    encode_install_utf8_codec(MODULE_FILE);
    xs_install<XS_SUBS>(MODULE_FILE);
    encode_install_utilities(MODULE_FILE);
    xs_install<CONSTANT_SUBS>(MODULE_FILE);
    for (const encode_table* const* table = encode_tables; *table; ++table) Encode_XSEncoding(*table);
    xs_boot_end(args);
}
