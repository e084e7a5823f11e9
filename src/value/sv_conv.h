// Conversions of values: setting and reading numbers, string forms and the
// UTF-8 flag, truth, comparison, the record reader, ++ and --.
#ifndef ZARN_SV_CONV_H
#define ZARN_SV_CONV_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include "base/zarn_types.h"
#include "value/sv.h"

extern "C" {
// ---------------------------------------------------------------- numbers
void Zarn_sv_setiv(SV* sv, IV i);
void Zarn_sv_setuv(SV* sv, UV u);
void Zarn_sv_setnv(SV* sv, NV n);
void Zarn_sv_setiv_mg(SV* sv, IV i);
void Zarn_sv_setuv_mg(SV* sv, UV u);
void Zarn_sv_setnv_mg(SV* sv, NV n);
IV Zarn_sv_2iv_flags(SV* sv, I32 flags);
UV Zarn_sv_2uv_flags(SV* sv, I32 flags);
NV Zarn_sv_2nv(SV* sv);
SV* Zarn_sv_2num(SV* sv);
I32 Zarn_looks_like_number(SV* sv);

// ---------------------------------------------------------------- strings and UTF-8
char* Zarn_sv_2pv_flags(SV* sv, STRLEN* lp, I32 flags);
void Zarn_sv_copypv(SV* dsv, SV* ssv);
char* Zarn_sv_2pvbyte(SV* sv, STRLEN* lp);
char* Zarn_sv_2pvutf8(SV* sv, STRLEN* lp);
bool Zarn_sv_2bool(SV* sv);
STRLEN Zarn_sv_utf8_upgrade_flags_grow(SV* sv, I32 flags, STRLEN extra);
bool Zarn_sv_utf8_downgrade(SV* sv, bool fail_ok);
void Zarn_sv_utf8_encode(SV* sv);
bool Zarn_sv_utf8_decode(SV* sv);
void Zarn_sv_set_stash_name(SV* sv, HV* stash);

// ---------------------------------------------------------------- comparison, reading, ++ and --
I32 Zarn_sv_eq(SV* sv1, SV* sv2);
I32 Zarn_sv_cmp(SV* sv1, SV* sv2);
I32 Zarn_sv_cmp_locale(SV* sv1, SV* sv2);
char* Zarn_sv_collxfrm(SV* sv, STRLEN* nxp);
char* Zarn_sv_gets(SV* sv, ZarnIO* fp, I32 append);
void Zarn_sv_inc(SV* sv);
void Zarn_sv_dec(SV* sv);
}

// Fast paths: use the cached public form when there is one.
inline char* SvPV_flags(SV* sv, STRLEN& len, I32 flags) {
    if (SvPOK(sv)) {
        len = SvCUR(sv);
        return SvPVX(sv);
    }
    return Zarn_sv_2pv_flags(sv, &len, flags);
}
inline char* SvPV(SV* sv, STRLEN& len) { return SvPV_flags(sv, len, CONV_GET_MAGIC); }
inline IV SvIV(SV* sv) { return SvIOK(sv) ? SvIVX(sv) : Zarn_sv_2iv_flags(sv, CONV_GET_MAGIC); }
inline UV SvUV(SV* sv) { return SvIOK(sv) ? SvUVX(sv) : Zarn_sv_2uv_flags(sv, CONV_GET_MAGIC); }
inline NV SvNV(SV* sv) { return SvNOK(sv) ? SvNVX(sv) : Zarn_sv_2nv(sv); }

// The truth of a string: false when it is empty or the one character 0.
inline bool SvTRUE_pvn(const char* s, STRLEN len) { return len > 1 || (len == 1 && *s != '0'); }

// The truth of a value: null is false; the public string, integer or float
// form decides when there is one; anything else (undefined, references,
// magic, private forms only) takes the full rule of Zarn_sv_2bool.
inline bool SvTRUE(SV* sv) {
    if (!sv) return false;
    if (SvPOK(sv)) return SvTRUE_pvn(SvPVX(sv), SvCUR(sv));
    if (SvIOK(sv)) return SvIVX(sv) != 0;
    if (SvNOK(sv)) return SvNVX(sv) != 0.0;
    return Zarn_sv_2bool(sv);
}

#endif
