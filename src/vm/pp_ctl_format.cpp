// Report formats (the picture compiler, formline, write) and the warn and
// die operators.
#include <cstdio>
#include <cstring>

#include "value/av.h"
#include "vm/context.h"
#include "compile/cop.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "value/locale.h"
#include "io/io.h"
#include "value/mg.h"
#include "vm/pp_ctl_internal.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/sv_format.h"
#include "value/utf8.h"
#include "base/util.h"
#include "base/util_rt.h"
#include "io/zarnio.h"

// ================================================================ form codes
enum form_code : U32 {
    FC_END = 0,
    FC_LINE_START = 1,
    FC_LITERAL = 2,
    FC_SKIP = 3,
    FC_FETCH = 4,
    FC_MEASURE_LINE = 5,
    FC_MEASURE_CHOP = 6,
    FC_PAD = 7,
    FC_HALF_PAD = 8,
    FC_ITEM = 9,
    FC_CHOP = 10,
    FC_ALL_LINES = 11,
    FC_NUMBER = 12,
    FC_NEWLINE = 13,
    FC_SUPPRESS = 14,
    FC_ELLIPSIS = 15,
    FC_ZERO_NUMBER = 16,
    FC_ONE_LINE = 17,
};
constexpr U32 FORM_NUM_POINT = 0x100;  // the field has a decimal point
constexpr U32 FORM_NUM_BLANK = 0x200;  // ^ field: blank when undefined
constexpr U32 SVpfm_COMPILED = 0x80000000;  // picture carries its compiled codes

// Offset of the codes after a picture of len bytes.
namespace {

inline STRLEN S_codes_offset(STRLEN len) { return len + (4 - len % 4); }

inline U32 S_code_at(const char* base, size_t i) {
    U32 c;
    std::memcpy(&c, base + 4 * i, 4);
    return c;
}

}  // namespace

// ---------------------------------------------------------------- picture compiler
struct code_buffer {
    U32* codes;
    size_t n = 0;
    void put(U32 c) { codes[n++] = c; }
};

namespace {

void S_doparseform(SV* sv) {
    STRLEN len;
    char* s = Zarn_sv_pvn_force(sv, &len);
    if (!len) Zarn_croak("Null picture in formline");
    size_t maxops = 12;
    for (STRLEN i = 0; i < len; ++i)
        if (s[i] == '\n' || s[i] == '@' || s[i] == '^') maxops += 10;
    code_buffer out{zarn_new_array<U32>(maxops)};
    Zarn_save_freepv(reinterpret_cast<char*>(out.codes));

    char* const send = s + len;
    char* base = s;
    size_t linepc = 0;
    STRLEN skipspaces = 0;
    bool noblank = false, repeat = false, postspace = false, unchopnum = false;
    out.put(FC_LINE_START);
    while (s <= send) {
        const char c = *s++;
        switch (c) {
        default:
            skipspaces = 0;
            continue;
        case '~':
            if (*s == '~') {
                repeat = true;
                *s = ' ';
            }
            noblank = true;
            s[-1] = ' ';
            [[fallthrough]];
        case ' ':
        case '\t':
            ++skipspaces;
            continue;
        case '\0':
            if (s <= send) {  // a NUL inside the text is ordinary
                skipspaces = 0;
                continue;
            }
            [[fallthrough]];
        case '\n': {
            const bool newline = c == '\n';
            const STRLEN lit = static_cast<STRLEN>(s - 1 - base) - skipspaces;
            if (lit) {
                if (postspace) out.put(FC_PAD);
                out.put(FC_LITERAL);
                out.put(static_cast<U32>(lit));
            }
            postspace = false;
            const STRLEN skip = skipspaces + (newline ? 0 : 1);
            if (skip) {
                out.put(FC_SKIP);
                out.put(static_cast<U32>(skip));
            }
            if (newline) out.put(FC_NEWLINE);
            if (noblank) {
                out.put(FC_SUPPRESS);
                out.put(repeat ? static_cast<U32>(out.n + 1 - linepc) : 0);
            }
            if (s < send) {
                linepc = out.n;
                out.put(FC_LINE_START);
                noblank = repeat = false;
            } else if (newline) {
                // Only the terminating NUL follows: it starts no line of its
                // own, so the suppression of the line just ended is not
                // emitted (and uncounted) a second time.
                ++s;
            }
            base = s;
            skipspaces = 0;
            continue;
        }
        case '@':
        case '^': {
            const bool ischop = c == '^';
            if (postspace) {
                out.put(FC_PAD);
                postspace = false;
            }
            const STRLEN lit = static_cast<STRLEN>(s - 1 - base);
            if (lit) {
                out.put(FC_LITERAL);
                out.put(static_cast<U32>(lit));
            }
            base = s - 1;
            out.put(FC_FETCH);
            const size_t width_at = out.n;
            out.put(0);
            if (*s == '*') {
                ++s;
                out.codes[width_at] = 2;
                if (ischop) {
                    out.put(FC_ONE_LINE);
                    out.put(FC_CHOP);
                } else {
                    out.put(FC_ALL_LINES);
                }
            } else if (*s == '#' || (*s == '.' && s[1] == '#') || (*s == '0' && s[1] == '#')) {
                const bool zero = *s == '0';
                if (zero) ++s;
                U32 flags = ischop ? FORM_NUM_BLANK : 0;
                if (!ischop) unchopnum = true;
                while (*s == '#') ++s;
                if (*s == '.') {
                    const char* frac = ++s;
                    while (*s == '#') ++s;
                    flags |= FORM_NUM_POINT + static_cast<U32>(s - frac);
                }
                out.codes[width_at] = static_cast<U32>(s - base);
                out.put(zero ? FC_ZERO_NUMBER : FC_NUMBER);
                out.put(flags);
            } else {
                U32 prespace = 0;
                if (*s == '>') {
                    while (*s == '>') ++s;
                    prespace = FC_PAD;
                } else if (*s == '|') {
                    while (*s == '|') ++s;
                    prespace = FC_HALF_PAD;
                    postspace = true;
                } else {
                    while (*s == '<') ++s;
                    postspace = true;
                }
                bool ismore = false;
                if (s[0] == '.' && s[1] == '.' && s[2] == '.') {
                    s += 3;
                    ismore = true;
                }
                out.codes[width_at] = static_cast<U32>(s - base);
                out.put(ischop ? FC_MEASURE_CHOP : FC_MEASURE_LINE);
                if (prespace) out.put(prespace);
                out.put(FC_ITEM);
                if (ismore) out.put(FC_ELLIPSIS);
                if (ischop) out.put(FC_CHOP);
            }
            base = s;
            skipspaces = 0;
            continue;
        }
        }
    }
    out.put(FC_END);

    const STRLEN at = S_codes_offset(len);
    char* buf = Zarn_sv_grow(sv, at + 4 * out.n + 4);
    std::memset(buf + len, 0, at - len);
    std::memcpy(buf + at, out.codes, 4 * out.n);
    Zarn_sv_magic(sv, nullptr, ZARN_MAGIC_fm, nullptr, 0);
    SvFLAG_on(sv, SVpfm_COMPILED);
    if (unchopnum && repeat) Zarn_die("Repeated format line will never terminate (~~ and @#)");
}

// ---------------------------------------------------------------- formline
IV& S_accum_lines(SV* t) {
    if (SvTYPE(t) < SVt_PVIV) Zarn_sv_upgrade(t, SVt_PVIV);
    return SvIVX(t);
}

bool S_num_overflow(NV value, I32 width, U32 flags) {
    const int decimals = static_cast<int>(flags & 0xFF);
    int digits = width - (value < 0 ? 1 : 0) - ((flags & FORM_NUM_POINT) ? 1 : 0) - decimals;
    NV pow = 1;
    for (int i = 0; i < digits; ++i) pow *= 10;
    for (int i = 0; i > digits; --i) pow /= 10;
    NV half = 0.5;
    for (int i = 0; i < decimals; ++i) half /= 10;
    return value >= 0 ? value + half >= pow : value - half <= -pow;
}

inline bool S_is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

}  // namespace

// The accumulator being written, with its output position as an offset:
// every write grows the buffer for exactly what it writes.
struct accumulator {
    SV* t;
    STRLEN pos;
    STRLEN linemark;

    char* room(STRLEN n) { return Zarn_sv_grow(t, pos + n + 1) + pos; }
    void blanks(STRLEN n, char c = ' ') {
        if (!n) return;
        std::memset(room(n), c, n);
        pos += n;
    }
    void finish() {
        SvCUR(t) = pos;
        SvPVX(t)[pos] = '\0';
    }
    // Turns the accumulator into UTF-8, keeping the line start in place.
    void upgrade() {
        STRLEN high = 0;
        for (STRLEN i = 0; i < linemark; ++i)
            if (static_cast<U8>(SvPVX(t)[i]) >= 0x80) ++high;
        finish();
        Zarn_sv_utf8_upgrade_flags_grow(t, 0, 0);
        pos = SvCUR(t);
        linemark += high;
    }
    // Appends bytes (UTF-8 when src_utf8), upgrading whichever side needs it.
    void append(const char* s, STRLEN n, bool src_utf8, bool blank_controls) {
        if (src_utf8 && !SvUTF8(t)) upgrade();
        const bool widen = !src_utf8 && SvUTF8(t);
        char* d = room(widen ? 2 * n : n);
        for (STRLEN i = 0; i < n; ++i) {
            U8 c = static_cast<U8>(s[i]);
            if (blank_controls && c < 32) c = ' ';
            if (widen && c >= 0x80) {
                *d++ = static_cast<char>(0xC0 | (c >> 6));
                *d++ = static_cast<char>(0x80 | (c & 0x3F));
            } else {
                *d++ = static_cast<char>(c);
            }
        }
        pos = static_cast<STRLEN>(d - SvPVX(t));
    }
};

// Bytes of the first `chars` characters of s (at most len bytes).
namespace {

inline STRLEN S_char_step(const char* s, bool utf8) {
    return utf8 ? UTF8SKIP(reinterpret_cast<const U8*>(s)) : 1;
}

}  // namespace

OP* Zarn_pp_formline(void) {
    SV** const sp = ZN_stack_sp;
    SV** const base_mark = ZN_stack_base + pop_mark();
    SV** mark = base_mark;
    SV* form = *++mark;
    if (!SvMAGICAL(form) || !(SvFLAGS(form) & SVpfm_COMPILED)) {
        const bool ro = SvREADONLY(form);
        SvFLAG_off(form, SVf_READONLY);
        S_doparseform(form);
        if (ro) SvFLAG_on(form, SVf_READONLY);
    }
    const char* f = SvPVX(form);
    const bool form_utf8 = SvUTF8(form);
    const char* codes = f + S_codes_offset(SvCUR(form));
    SV* t = ZN_formtarget;
    STRLEN tlen;
    Zarn_sv_pvn_force(t, &tlen);
    IV& total_lines = S_accum_lines(t);
    accumulator acc{t, SvCUR(t), 0};
    Zarn_sv_grow(t, acc.pos + SvCUR(form) * (IN_BYTES() ? 1 : 3) + 2);

    const bool chopspace_default = ZN_chopset && std::strchr(ZN_chopset, ' ') != nullptr;
    bool chopspace = chopspace_default;
    SV* sv = &ZN_sv_no;
    const char* item = "";
    STRLEN item_bytes = 0, item_chars = 0, value_len = 0;
    bool item_utf8 = false;
    const char* chophere = nullptr;
    STRLEN fieldsize = 0;
    bool gotsome = false;
    IV lines = 0;

    for (size_t pc = 0;;) {
        const U32 code = S_code_at(codes, pc++);
        switch (code) {
        case FC_LINE_START:
            acc.linemark = acc.pos;
            ++lines;
            gotsome = false;
            break;
        case FC_LITERAL: {
            const U32 n = S_code_at(codes, pc++);
            acc.append(f, n, form_utf8, false);
            f += n;
            break;
        }
        case FC_SKIP:
            f += S_code_at(codes, pc++);
            break;
        case FC_FETCH:
            fieldsize = S_code_at(codes, pc++);
            f += fieldsize;
            if (mark < sp) {
                sv = *++mark;
            } else {
                sv = &ZN_sv_no;
                Zarn_ck_warner(packWARN(WARN_SYNTAX), "Not enough format arguments");
            }
            break;
        case FC_MEASURE_LINE: {
            item = SvPV(sv, value_len);
            item_utf8 = SvUTF8(sv);
            STRLEN p = 0, chars = 0;
            while (p < value_len && chars < fieldsize && item[p] != '\n') {
                if (static_cast<U8>(item[p]) > 31) gotsome = true;
                p += S_char_step(item + p, item_utf8);
                ++chars;
            }
            item_bytes = p < value_len ? p : value_len;
            item_chars = chars;
            chophere = item + item_bytes;
            break;
        }
        case FC_MEASURE_CHOP: {
            item = SvPV(sv, value_len);
            item_utf8 = SvUTF8(sv);
            STRLEN chars_total = item_utf8 ? Zarn_utf8_length(reinterpret_cast<const U8*>(item),
                                                               reinterpret_cast<const U8*>(item) + value_len)
                                           : value_len;
            if (chars_total <= fieldsize) {
                STRLEN p = 0, chars = 0;
                while (p < value_len && item[p] != '\r') {
                    if (static_cast<U8>(item[p]) > 31) gotsome = true;
                    p += S_char_step(item + p, item_utf8);
                    ++chars;
                }
                item_bytes = p < value_len ? p : value_len;
                item_chars = chars;
                chophere = item + item_bytes;
                break;
            }
            chophere = nullptr;
            STRLEN p = 0, chars = 0, chop_chars = 0;
            while (p < value_len && (chars < fieldsize || (chars == fieldsize && S_is_space(item[p])))) {
                const char c = item[p];
                if (S_is_space(c)) {
                    if (chopspace) {
                        chophere = item + p;
                        chop_chars = chars;
                    }
                    if (c == '\r') break;
                } else {
                    if (static_cast<U8>(c) > 31) gotsome = true;
                    if (ZN_chopset && std::strchr(ZN_chopset, c)) {
                        chophere = item + p + 1;
                        chop_chars = chars + 1;
                    }
                }
                p += S_char_step(item + p, item_utf8);
                ++chars;
            }
            if (!chophere) {
                STRLEN q = 0, n = 0;
                while (q < value_len && n < fieldsize) {
                    q += S_char_step(item + q, item_utf8);
                    ++n;
                }
                chophere = item + (q < value_len ? q : value_len);
                chop_chars = n;
            }
            item_bytes = static_cast<STRLEN>(chophere - item);
            item_chars = chop_chars;
            break;
        }
        case FC_PAD:
        case FC_HALF_PAD: {
            STRLEN arg = fieldsize > item_chars ? fieldsize - item_chars : 0;
            if (code == FC_HALF_PAD) arg /= 2;
            acc.blanks(arg);
            fieldsize -= arg;
            break;
        }
        case FC_ITEM:
            acc.append(item, item_bytes, item_utf8, true);
            break;
        case FC_CHOP: {
            const char* s = chophere;
            const char* end = item + value_len;
            if (chopspace)
                while (s < end && S_is_space(*s)) ++s;
            // A read-only value croaks in the chop, so that a repeated line
            // cannot run on over a value it never uses up.
            if (sv != &ZN_sv_no && s > item) {
                Zarn_sv_chop(sv, s);
                if (SvSMAGICAL(sv)) Zarn_mg_set(sv);
            }
            break;
        }
        case FC_ONE_LINE:
            chopspace = false;
            [[fallthrough]];
        case FC_ALL_LINES: {
            item = SvPV(sv, value_len);
            item_utf8 = SvUTF8(sv);
            if (value_len) gotsome = true;
            STRLEN n = value_len;
            if (code == FC_ONE_LINE) {
                const char* nl = static_cast<const char*>(std::memchr(item, '\n', value_len));
                n = nl ? static_cast<STRLEN>(nl - item) : value_len;
                chophere = item + (nl ? n + 1 : n);
            } else {
                if (n && item[n - 1] == '\n') --n;
                for (STRLEN i = 0; i < n; ++i)
                    if (item[i] == '\n') ++lines;
                chophere = item + value_len;
            }
            acc.append(item, n, item_utf8, false);
            break;
        }
        case FC_NUMBER:
        case FC_ZERO_NUMBER: {
            const U32 flags = S_code_at(codes, pc++);
            if ((flags & FORM_NUM_BLANK) && !SvOK(sv)) {
                acc.blanks(fieldsize);
                break;
            }
            gotsome = true;
            const NV value = SvNV(sv);
            if (S_num_overflow(value, static_cast<I32>(fieldsize), flags)) {
                acc.blanks(fieldsize, '#');
                break;
            }
            const bool point = flags & FORM_NUM_POINT;
            const char* fmt = code == FC_ZERO_NUMBER ? (point ? "%#0*.*f" : "%0*.*f") : (point ? "%#*.*f" : "%*.*f");
            const int w = static_cast<int>(fieldsize);
            const int prec = static_cast<int>(flags & 0xFF);
            // Under use locale the field takes the locale's decimal point.
            const bool local_radix = IN_LOCALE_RUNTIME() && ZN_numeric_standard;
            if (local_radix) Zarn_set_numeric_local();
            const int n = std::snprintf(nullptr, 0, fmt, w, prec, value);
            if (n > 0) {
                std::snprintf(acc.room(static_cast<STRLEN>(n)), static_cast<size_t>(n) + 1, fmt, w, prec, value);
                acc.pos += static_cast<STRLEN>(n);
            }
            if (local_radix) Zarn_set_numeric_standard();
            break;
        }
        case FC_NEWLINE:
            ++f;
            while (acc.pos > acc.linemark && SvPVX(t)[acc.pos - 1] == ' ') --acc.pos;
            acc.blanks(1, '\n');
            break;
        case FC_SUPPRESS: {
            const U32 arg = S_code_at(codes, pc++);
            if (gotsome) {
                if (arg) {
                    acc.finish();
                    total_lines += lines;
                    ZN_stack_sp = base_mark;
                    return cLISTOPx(ZN_op)->first;
                }
            } else {
                acc.pos = acc.linemark;
                --lines;
            }
            break;
        }
        case FC_ELLIPSIS: {
            const char* s = chophere;
            const char* end = item + value_len;
            if (chopspace)
                while (s < end && S_is_space(*s)) ++s;
            if (s < end) {
                const STRLEN arg = fieldsize > item_chars ? fieldsize - item_chars : 0;
                acc.blanks(arg);
                fieldsize -= arg;
                if (acc.pos >= 3) {
                    char* buf = SvPVX(t);
                    STRLEN at = acc.pos - 3;
                    if (std::memcmp(buf + at, "   ", 3) == 0)
                        while (at > 0 && S_is_space(buf[at - 1])) --at;
                    std::memcpy(buf + at, "...", 3);
                    if (at + 3 > acc.pos) acc.pos = at + 3;
                }
            }
            break;
        }
        case FC_END:
        default:
            acc.finish();
            total_lines += lines;
            base_mark[1] = &ZN_sv_yes;
            ZN_stack_sp = base_mark + 1;
            return ZN_op->next;
        }
    }
}

// ================================================================ write
namespace {

OP* S_doform(CV* cv, GV* gv, OP* retop) {
    const U8 w = OpWANT(ZN_op);
    const U8 gimme = w ? w : static_cast<U8>(Zarn_block_gimme());
    Zarn_push_scope();
    save_tmps();
    BlockContext* cx = context_push(CXt_FORMAT, ZN_stack_sp, gimme);
    struct cx_format_part& fp = cx->cx_u.blk.u.fmt;
    fp.called_cv = cv;
    fp.format_gv = gv;
    fp.return_op = retop;
    fp.saved_defout = SvREFCNT_inc(ZN_defoutgv);
    Zarn_save_pushptr(ZN_comppad, SK_PAD);
    if (CvPADLIST(cv)) {
        AV* pad = reinterpret_cast<AV*>(AvARRAY(PadlistAV(CvPADLIST(cv)))[1]);
        ZN_comppad = pad;
        ZN_curpad = AvARRAY(pad);
    }
    Zarn_setdefout(gv);
    return CvSTART(cv);
}

SV* S_glob_full_name(GV* gv) {
    SV* name = Zarn_sv_newmortal();
    Zarn_gv_efullname4(name, gv, nullptr, true);
    return name;
}

OP* S_push_result(SV* sv) {
    SV** sp = stack_extend(ZN_stack_sp, 1);
    *++sp = sv;
    ZN_stack_sp = sp;
    return ZN_op->next;
}

}  // namespace

OP* Zarn_pp_enterwrite(void) {
    GV* gv = ZN_defoutgv;
    if (ZN_op->flags & OPf_KIDS) {
        GV* popped = *ZN_stack_sp--;
        if (popped) gv = popped;
    }
    IO* io = gv && isGV_with_GP(gv) ? GvIOp(gv) : nullptr;
    if (!io) return S_push_result(&ZN_sv_no);
    GV* fgv = IoFMT_GV(io) ? IoFMT_GV(io) : gv;
    CV* cv = GvFORM(fgv);
    if (!cv) {
        SV* name = S_glob_full_name(fgv);
        if (SvCUR(name)) Zarn_die("Undefined format \"%s\" called", SvPVX(name));
        Zarn_die("Not a format reference");
    }
    if (CvCLONE(cv)) cv = Zarn_sv_2mortal(Zarn_cv_clone(cv));
    IoFLAGS(io) &= static_cast<U8>(~IOf_DIDTOP);
    return S_doform(cv, gv, ZN_op->next);
}

// Resolves the top-of-page glob of a handle; null when it has no top format.
namespace {

GV* S_top_format_glob(IO* io, GV* gv) {
    if (IoTOP_GV(io)) return IoTOP_GV(io);
    if (!IoTOP_NAME(io)) {
        if (!IoFMT_NAME(io)) IoFMT_NAME(io) = Zarn_savepv(GvNAME(gv));
        SV* topname = Zarn_sv_2mortal(Zarn_newSVpvf("%s_TOP", GvNAME(gv)));
        GV* topgv = Zarn_gv_fetchpvn_flags(SvPVX(topname), SvCUR(topname), 0, SVt_PVFM);
        if ((topgv && GvFORM(topgv)) || !Zarn_gv_fetchpvn_flags("top", 3, 0, SVt_PVFM))
            IoTOP_NAME(io) = Zarn_savepv(SvPVX(topname));
        else
            IoTOP_NAME(io) = Zarn_savepv("top");
    }
    GV* topgv = Zarn_gv_fetchpvn_flags(IoTOP_NAME(io), std::strlen(IoTOP_NAME(io)), 0, SVt_PVFM);
    if (!topgv || !GvFORM(topgv)) return nullptr;
    IoTOP_GV(io) = topgv;
    return topgv;
}

// Prints the first n lines of the accumulator and removes them from it.
void S_flush_lines(SV* t, ZarnIO* ofp, IV n) {
    const char* s = SvPVX(t);
    const char* end = s + SvCUR(t);
    const char* p = s;
    for (IV i = 0; i < n && p < end; ++i) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        p = nl ? nl + 1 : end;
    }
    Zarn_ZarnIO_write(ofp, s, static_cast<Size_t>(p - s));
    Zarn_sv_chop(t, p);
    S_accum_lines(t) -= n;
}

}  // namespace

OP* Zarn_pp_leavewrite(void) {
    BlockContext* cx = cx_top();
    GV* gv = cx->cx_u.blk.u.fmt.format_gv;
    IO* io = GvIOp(gv);
    ZarnIO* ofp = io ? IoOFP(io) : nullptr;
    SV* t = ZN_formtarget;
    if (ofp && S_accum_lines(t) > IoLINES_LEFT(io) && t != ZN_toptarget) {
        GV* topgv = S_top_format_glob(io, gv);
        if (!topgv) {
            IoLINES_LEFT(io) = IoPAGE_LEN(io);
        } else if (!(IoFLAGS(io) & IOf_DIDTOP) || IoLINES_LEFT(io) > 0) {
            if (IoFLAGS(io) & IOf_DIDTOP) S_flush_lines(t, ofp, IoLINES_LEFT(io));
            if (IoLINES_LEFT(io) >= 0 && IoPAGE(io) > 0) Zarn_do_print(ZN_formfeed, ofp);
            IoLINES_LEFT(io) = IoPAGE_LEN(io);
            ++IoPAGE(io);
            ZN_formtarget = ZN_toptarget;
            IoFLAGS(io) |= IOf_DIDTOP;
            GV* fgv = IoTOP_GV(io);
            if (!fgv) Zarn_die("bad top format reference");
            CV* cv = GvFORM(fgv);
            if (!cv) {
                SV* name = S_glob_full_name(fgv);
                if (SvCUR(name)) Zarn_die("Undefined top format \"%s\" called", SvPVX(name));
                Zarn_die("Undefined top format called");
            }
            if (CvCLONE(cv)) cv = Zarn_sv_2mortal(Zarn_cv_clone(cv));
            return S_doform(cv, gv, ZN_op);
        }
    }

    SV** newsp;
    PMOP* old_curpm;
    context_pop(&newsp, nullptr, &old_curpm);
    format_context_release(cx);
    OP* retop = cx->cx_u.blk.u.fmt.return_op;
    ZN_stack_sp = newsp;
    ZN_curpm = old_curpm;
    Zarn_pop_scope();
    SV* result = &ZN_sv_no;
    if (!io || !ofp) {
        if (Zarn_ckwarn(packWARN(WARN_CLOSED)) || Zarn_ckwarn(packWARN(WARN_IO))) {
            if (io && IoIFP(io))
                Zarn_report_evil_fh(gv, io, -1);
            else if (Zarn_ckwarn(packWARN(WARN_CLOSED)))
                Zarn_report_evil_fh(gv, io, static_cast<I32>(OpTYPE(ZN_op)));
        }
    } else {
        t = ZN_formtarget;
        IoLINES_LEFT(io) -= S_accum_lines(t);
        if (IoLINES_LEFT(io) < 0) Zarn_ck_warner(packWARN(WARN_IO), "page overflow");
        if (Zarn_do_print(t, ofp)) {
            SvCUR(t) = 0;
            if (SvPVX(t)) SvPVX(t)[0] = '\0';
            S_accum_lines(t) = 0;
            if (IoFLAGS(io) & IOf_FLUSH) Zarn_ZarnIO_flush(ofp);
            result = &ZN_sv_yes;
        }
    }
    ZN_formtarget = ZN_bodytarget;
    SV** sp = stack_extend(ZN_stack_sp, 1);
    *++sp = result;
    ZN_stack_sp = sp;
    return retop;
}

// ================================================================ warn and die
// The operator's pad target, or a mortal when it has none.
namespace {

SV* S_target() {
    return ZN_op->targ ? ZN_curpad[ZN_op->targ] : Zarn_sv_newmortal();
}

void S_make_string_capable(SV* sv) {
    if (SvTYPE(sv) < SVt_PV) Zarn_sv_upgrade(sv, SVt_PV);
}

}  // namespace

OP* Zarn_pp_warn(void) {
    SV** sp = ZN_stack_sp;
    SV** mark = ZN_stack_base + pop_mark();
    const SSize_t items = sp - mark;
    SV* msg;
    if (items > 1) {
        msg = S_target();
        Zarn_do_join(msg, &ZN_sv_no, mark, sp);
    } else {
        msg = items ? sp[0] : &ZN_sv_no;
    }
    STRLEN len = 0;
    const char* text = SvOK(msg) ? SvPV(msg, len) : nullptr;
    if ((!text || !len) && ZN_errgv && GvGP(ZN_errgv) && GvSV(ZN_errgv)) {
        SV* err = GvSV(ZN_errgv);
        S_make_string_capable(err);
        if (SvPOK(err) && SvCUR(err)) Zarn_sv_catpvn_flags(err, "\t...caught", 10, 0);
        msg = err;
        text = SvOK(err) ? SvPV(err, len) : nullptr;
    }
    if (!text || !len) msg = Zarn_newSVpvn_flags("Warning: something's wrong", 26, 0x80000);
    Zarn_warn("%-p", msg);
    sp = stack_extend(mark, 1);
    sp[1] = &ZN_sv_yes;
    ZN_stack_sp = sp + 1;
    return ZN_op->next;
}

// Calls $@'s PROPAGATE method, if it has one, and puts its result into $@.
namespace {

void S_propagate(SV* err) {
    HV* stash = SvSTASH(SvRV(err));
    GV* gv = stash ? Zarn_gv_fetchmethod_autoload(stash, "PROPAGATE", true) : nullptr;
    if (!gv || !isGV_with_GP(gv) || !GvCV(gv)) return;
    const char* file = CopFILE(ZN_curcop);
    SV** sp = ZN_stack_sp;
    push_mark(sp);
    sp = stack_extend(sp, 3);
    *++sp = err;
    *++sp = Zarn_newSVpvn_flags(file ? file : "", file ? std::strlen(file) : 0, 0x80000);
    *++sp = Zarn_sv_2mortal(Zarn_newSVuv(CopLINE(ZN_curcop)));
    ZN_stack_sp = sp;
    const I32 count = Zarn_call_sv(GvCV(gv), G_SCALAR | G_EVAL | G_KEEPERR);
    if (count > 0) {
        SV* result = *ZN_stack_sp--;
        Zarn_sv_setsv_flags(err, result, SV_GMAGIC);
    }
}

}  // namespace

OP* Zarn_pp_die(void) {
    SV** sp = ZN_stack_sp;
    SV** mark = ZN_stack_base + pop_mark();
    const SSize_t items = sp - mark;
    SV* exsv;
    STRLEN len = 0;
    const char* text = nullptr;
    const bool list_call = items != 1;
    if (!list_call) {
        exsv = sp[0];
        if (!SvROK(exsv)) text = SvOK(exsv) ? SvPV(exsv, len) : nullptr;
    } else {
        exsv = S_target();
        Zarn_do_join(exsv, &ZN_sv_no, mark, sp);
        text = SvPV(exsv, len);
    }
    ZN_stack_sp = mark;
    if (!text || !len) {
        SV* err = ctl_errsv();
        S_make_string_capable(err);
        if (!list_call && SvROK(exsv)) {
            if (exsv != err) Zarn_sv_setsv_flags(err, exsv, SV_GMAGIC);
            return Zarn_die(nullptr);
        }
        if (list_call && SvROK(err)) {
            if (SvOBJECT(SvRV(err))) S_propagate(err);
            return Zarn_die(nullptr);
        }
        if (SvPOK(err) && SvCUR(err)) Zarn_sv_catpvn_flags(err, "\t...propagated", 14, 0);
        exsv = err;
        text = SvOK(err) ? SvPV(err, len) : nullptr;
    }
    if (!text || !len) exsv = Zarn_newSVpvn_flags("Died", 4, 0x80000);
    return Zarn_die("%-p", exsv);
}
