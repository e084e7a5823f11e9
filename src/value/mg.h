// Magic: records attached to values, their callback tables, the type
// letters, the dispatch routines and the callbacks of the built-in tables.
//
// A value of body type PVMG or higher carries a chain of MAGIC records,
// newest first.  GMG, SMG and RMG in the value's flags word summarise the
// chain: readers call Zarn_mg_get when GMG is set, writers Zarn_mg_set when
// SMG is set, aggregate code Zarn_mg_clear / Zarn_mg_size / Zarn_mg_copy
// when RMG is set.
#ifndef ZARN_MG_H
#define ZARN_MG_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include <signal.h>

#include "base/zarn_types.h"
#include "base/util_rt.h"
#include "value/sv.h"

// ---------------------------------------------------------------- callback table
struct magic_vtbl {
    int (*svt_get)(SV* sv, MAGIC* mg);
    int (*svt_set)(SV* sv, MAGIC* mg);
    U32 (*svt_len)(SV* sv, MAGIC* mg);  // length, or highest index as signed 32-bit
    int (*svt_clear)(SV* sv, MAGIC* mg);
    int (*svt_free)(SV* sv, MAGIC* mg);
    int (*svt_copy)(SV* sv, MAGIC* mg, SV* nsv, const char* key, I32 klen);
    int (*svt_dup)(MAGIC* mg, void* param);  // never called: no interpreter cloning
    int (*svt_local)(SV* nsv, MAGIC* mg);
};
static_assert(sizeof(struct magic_vtbl) == 64, "eight callback slots");
static_assert(offsetof(struct magic_vtbl, svt_copy) == 40 &&
              offsetof(struct magic_vtbl, svt_local) == 56, "callback slot order");

// ---------------------------------------------------------------- the record
struct magic {
    MAGIC* mg_next;                 // next record of the same value
    const MAGIC_VTBL* mg_vtbl;      // callback table, or null
    U16 mg_private;                 // per-type word
    char mg_type;                   // type letter
    U8 mg_flags;                    // MGf_ bits
    I32 mg_len;                     // length of mg_ptr (see MGLEN_ below)
    SV* mg_obj;                     // object
    char* mg_ptr;                   // name or private data
};
static_assert(offsetof(struct magic, mg_vtbl) == 8 && offsetof(struct magic, mg_private) == 16 &&
              offsetof(struct magic, mg_type) == 18 && offsetof(struct magic, mg_flags) == 19 &&
              offsetof(struct magic, mg_len) == 20 && offsetof(struct magic, mg_obj) == 24 &&
              offsetof(struct magic, mg_ptr) == 32 && sizeof(struct magic) == 40,
              "magic record layout");

// Meanings of mg_len: > 0 an owned NUL-terminated copy of that many bytes;
// -2 mg_ptr is a value holding one counted reference; 0 or other negative
// values a borrowed pointer.
constexpr I32 MGLEN_SVKEY = -2;

// ---------------------------------------------------------------- record flags
constexpr U8 MGf_TAINTEDDIR = 0x01;  // envelem: PATH holds an unsafe directory
constexpr U8 MGf_MINMATCH = 0x01;    // regex_global: kept by the match operators
constexpr U8 MGf_REFCOUNTED = 0x02;  // mg_obj holds a counted reference
constexpr U8 MGf_GSKIP = 0x04;       // skip this record's get callback
constexpr U8 MGf_COPY = 0x08;        // Zarn_mg_copy calls the table's copy slot
constexpr U8 MGf_DUP = 0x10;         // never set
constexpr U8 MGf_LOCAL = 0x20;       // Zarn_mg_localize calls the table's local slot

// ---------------------------------------------------------------- type letters
constexpr char ZARN_MAGIC_sv = '\0';
constexpr char ZARN_MAGIC_arylen = '#';
constexpr char ZARN_MAGIC_rhash = '%';
constexpr char ZARN_MAGIC_pos = '.';
constexpr char ZARN_MAGIC_symtab = ':';
constexpr char ZARN_MAGIC_backref = '<';
constexpr char ZARN_MAGIC_arylen_p = '@';
constexpr char ZARN_MAGIC_overload = 'A';
constexpr char ZARN_MAGIC_bm = 'B';
constexpr char ZARN_MAGIC_regdata = 'D';
constexpr char ZARN_MAGIC_env = 'E';
constexpr char ZARN_MAGIC_hints = 'H';
constexpr char ZARN_MAGIC_isa = 'I';
constexpr char ZARN_MAGIC_dbfile = 'L';
constexpr char ZARN_MAGIC_shared = 'N';         // known to the dumper only
constexpr char ZARN_MAGIC_tied = 'P';
constexpr char ZARN_MAGIC_sig = 'S';
constexpr char ZARN_MAGIC_uvar = 'U';
constexpr char ZARN_MAGIC_vstring = 'V';
constexpr char ZARN_MAGIC_overload_elem = 'a';
constexpr char ZARN_MAGIC_overload_table = 'c';
constexpr char ZARN_MAGIC_regdatum = 'd';
constexpr char ZARN_MAGIC_envelem = 'e';
constexpr char ZARN_MAGIC_fm = 'f';
constexpr char ZARN_MAGIC_regex_global = 'g';
constexpr char ZARN_MAGIC_hintselem = 'h';
constexpr char ZARN_MAGIC_isaelem = 'i';
constexpr char ZARN_MAGIC_nkeys = 'k';
constexpr char ZARN_MAGIC_dbline = 'l';
constexpr char ZARN_MAGIC_shared_scalar = 'n';  // known to the dumper only
constexpr char ZARN_MAGIC_collxfrm = 'o';
constexpr char ZARN_MAGIC_tiedelem = 'p';
constexpr char ZARN_MAGIC_tiedscalar = 'q';
constexpr char ZARN_MAGIC_qr = 'r';
constexpr char ZARN_MAGIC_sigelem = 's';
constexpr char ZARN_MAGIC_taint = 't';
constexpr char ZARN_MAGIC_uvar_elem = 'u';      // known to the dumper only
constexpr char ZARN_MAGIC_vec = 'v';
constexpr char ZARN_MAGIC_utf8 = 'w';
constexpr char ZARN_MAGIC_substr = 'x';
constexpr char ZARN_MAGIC_defelem = 'y';
constexpr char ZARN_MAGIC_ext = '~';

// Container magic of an aggregate gives each element the lower-case form.
constexpr char ZARN_MAGIC_element_of(char container) { return static_cast<char>(container + 32); }

// ---------------------------------------------------------------- auxiliary records
// The save record of one dispatch, reserved on the save stack.
struct magic_state {
    SV* mgs_sv;          // the value; null once restored
    I32 mgs_ss_ix;       // save-stack index after the destructor entry
    U32 mgs_flags;       // GMG/SMG/RMG as they were; 0: recompute
    bool mgs_readonly;   // the value was READONLY
};
typedef struct magic_state MGS;

// Function record of uvar magic ('U'), pointed to by mg_ptr.  A record
// whose set function is null acts as a key filter for the hash engine.
struct uvar_funcs {
    I32 (*uf_val)(IV index, SV* sv);
    I32 (*uf_set)(IV index, SV* sv);
    IV uf_index;
};
typedef struct uvar_funcs UVAR_FUNCS;
static_assert(sizeof(struct uvar_funcs) == 24, "uvar function record");

constexpr int ZARN_SIG_SLOTS = 76;  // per-signal arrays, indexed by signal number

extern "C" {
// ---------------------------------------------------------------- built-in tables
extern const MAGIC_VTBL ZN_vtbl_sv;
extern const MAGIC_VTBL ZN_vtbl_env;
extern const MAGIC_VTBL ZN_vtbl_envelem;
extern const MAGIC_VTBL ZN_vtbl_sig;
extern const MAGIC_VTBL ZN_vtbl_sigelem;
extern const MAGIC_VTBL ZN_vtbl_pack;
extern const MAGIC_VTBL ZN_vtbl_packelem;
extern const MAGIC_VTBL ZN_vtbl_dbline;
extern const MAGIC_VTBL ZN_vtbl_isa;
extern const MAGIC_VTBL ZN_vtbl_isaelem;
extern const MAGIC_VTBL ZN_vtbl_arylen;
extern const MAGIC_VTBL ZN_vtbl_arylen_p;
extern const MAGIC_VTBL ZN_vtbl_mglob;
extern const MAGIC_VTBL ZN_vtbl_nkeys;
extern const MAGIC_VTBL ZN_vtbl_taint;
extern const MAGIC_VTBL ZN_vtbl_substr;
extern const MAGIC_VTBL ZN_vtbl_vec;
extern const MAGIC_VTBL ZN_vtbl_pos;
extern const MAGIC_VTBL ZN_vtbl_bm;
extern const MAGIC_VTBL ZN_vtbl_fm;
extern const MAGIC_VTBL ZN_vtbl_uvar;
extern const MAGIC_VTBL ZN_vtbl_defelem;
extern const MAGIC_VTBL ZN_vtbl_regexp;
extern const MAGIC_VTBL ZN_vtbl_regdata;
extern const MAGIC_VTBL ZN_vtbl_regdatum;
extern const MAGIC_VTBL ZN_vtbl_amagic;
extern const MAGIC_VTBL ZN_vtbl_amagicelem;
extern const MAGIC_VTBL ZN_vtbl_backref;
extern const MAGIC_VTBL ZN_vtbl_ovrld;
extern const MAGIC_VTBL ZN_vtbl_utf8;
extern const MAGIC_VTBL ZN_vtbl_collxfrm;
extern const MAGIC_VTBL ZN_vtbl_hintselem;
extern const MAGIC_VTBL ZN_vtbl_hints;

// 0 normally; 1 while Zarn_mg_localize runs set magic of a fresh local;
// 2 while the save stack restores a localized value.
extern U8 ZN_localizing;

// ---------------------------------------------------------------- attaching and dispatch
MAGIC* Zarn_sv_magicext(SV* sv, SV* obj, int how, const MAGIC_VTBL* vtbl, const char* name,
                        I32 namlen);
void Zarn_sv_magic(SV* sv, SV* obj, int how, const char* name, I32 namlen);
int Zarn_sv_unmagic(SV* sv, int type);
MAGIC* Zarn_mg_find(const SV* sv, int type);
void Zarn_mg_magical(SV* sv);
int Zarn_mg_get(SV* sv);
int Zarn_mg_set(SV* sv);
int Zarn_mg_clear(SV* sv);
U32 Zarn_mg_length(SV* sv);
I32 Zarn_mg_size(SV* sv);
int Zarn_mg_copy(SV* sv, SV* nsv, const char* key, I32 klen);
void Zarn_mg_localize(SV* sv, SV* nsv, bool setmagic);
int Zarn_mg_free(SV* sv);

// ---------------------------------------------------------------- special variables, capture data
int Zarn_magic_get(SV* sv, MAGIC* mg);
int Zarn_magic_set(SV* sv, MAGIC* mg);
U32 Zarn_magic_len(SV* sv, MAGIC* mg);
U32 Zarn_magic_regdata_cnt(SV* sv, MAGIC* mg);
int Zarn_magic_regdatum_get(SV* sv, MAGIC* mg);
int Zarn_magic_regdatum_set(SV* sv, MAGIC* mg);
int Zarn_magic_getuvar(SV* sv, MAGIC* mg);
int Zarn_magic_setuvar(SV* sv, MAGIC* mg);
void Zarn_emulate_cop_io(const COP* cop, SV* sv);

// ---------------------------------------------------------------- environment
int Zarn_magic_setenv(SV* sv, MAGIC* mg);
int Zarn_magic_clearenv(SV* sv, MAGIC* mg);
int Zarn_magic_set_all_env(SV* sv, MAGIC* mg);
int Zarn_magic_clear_all_env(SV* sv, MAGIC* mg);

// ---------------------------------------------------------------- signals
extern const char* const ZN_sig_name[];  // 76 names without "SIG", null-terminated
extern const int ZN_sig_num[];           // the parallel signal numbers
extern SV** ZN_psig_ptr;                 // per signal: the %SIG value (counted), or null
extern SV** ZN_psig_name;                // per signal: its name as a read-only value
extern I32* ZN_psig_pend;                // per signal: arrivals not yet delivered
extern volatile sig_atomic_t ZN_sig_pending;  // total of arrivals not yet delivered
extern Sighandler_t ZN_csighandlerp;     // the deferring native handler
extern Sighandler_t ZN_sighandlerp;      // the delivering native handler
extern SV* ZN_sig_sv;                    // signal name held by a running handler
extern SV* ZN_diehook;                   // $SIG{__DIE__}
extern SV* ZN_warnhook;                  // $SIG{__WARN__}

I32 Zarn_whichsig(const char* sig);
int Zarn_magic_getsig(SV* sv, MAGIC* mg);
int Zarn_magic_setsig(SV* sv, MAGIC* mg);
int Zarn_magic_clearsig(SV* sv, MAGIC* mg);
void Zarn_despatch_signals(void);
void Zarn_sighandler(int sig, siginfo_t* info, void* context);
void Zarn_csighandler(int sig, siginfo_t* info, void* context);

// ---------------------------------------------------------------- ties
int Zarn_magic_getpack(SV* sv, MAGIC* mg);
int Zarn_magic_setpack(SV* sv, MAGIC* mg);
int Zarn_magic_clearpack(SV* sv, MAGIC* mg);
U32 Zarn_magic_sizepack(SV* sv, MAGIC* mg);
int Zarn_magic_wipepack(SV* sv, MAGIC* mg);
int Zarn_magic_existspack(SV* sv, const MAGIC* mg);
int Zarn_magic_nextpack(SV* sv, MAGIC* mg, SV* key);
SV* Zarn_magic_scalarpack(HV* hv, MAGIC* mg);

// ---------------------------------------------------------------- per-kind callbacks
int Zarn_magic_setisa(SV* sv, MAGIC* mg);
int Zarn_magic_clearisa(SV* sv, MAGIC* mg);
int Zarn_magic_setamagic(SV* sv, MAGIC* mg);
int Zarn_magic_getnkeys(SV* sv, MAGIC* mg);
int Zarn_magic_setnkeys(SV* sv, MAGIC* mg);
int Zarn_magic_setdbline(SV* sv, MAGIC* mg);
int Zarn_magic_getarylen(SV* sv, MAGIC* mg);
int Zarn_magic_setarylen(SV* sv, MAGIC* mg);
int Zarn_magic_freearylen_p(SV* sv, MAGIC* mg);
int Zarn_magic_getpos(SV* sv, MAGIC* mg);
int Zarn_magic_setpos(SV* sv, MAGIC* mg);
int Zarn_magic_getsubstr(SV* sv, MAGIC* mg);
int Zarn_magic_setsubstr(SV* sv, MAGIC* mg);
int Zarn_magic_gettaint(SV* sv, MAGIC* mg);
int Zarn_magic_settaint(SV* sv, MAGIC* mg);
int Zarn_magic_getvec(SV* sv, MAGIC* mg);
int Zarn_magic_setvec(SV* sv, MAGIC* mg);
int Zarn_magic_getdefelem(SV* sv, MAGIC* mg);
int Zarn_magic_setdefelem(SV* sv, MAGIC* mg);
int Zarn_magic_killbackrefs(SV* sv, MAGIC* mg);
int Zarn_magic_setmglob(SV* sv, MAGIC* mg);
int Zarn_magic_setregexp(SV* sv, MAGIC* mg);
int Zarn_magic_setcollxfrm(SV* sv, MAGIC* mg);
int Zarn_magic_setutf8(SV* sv, MAGIC* mg);
int Zarn_magic_sethint(SV* sv, MAGIC* mg);
int Zarn_magic_clearhint(SV* sv, MAGIC* mg);
int Zarn_magic_clearhints(SV* sv, MAGIC* mg);
void Zarn_vivify_defelem(SV* sv);
}

// ---------------------------------------------------------------- conveniences
inline void SvGETMAGIC(SV* sv) {
    if (SvGMAGICAL(sv)) Zarn_mg_get(sv);
}
inline void SvSETMAGIC(SV* sv) {
    if (SvSMAGICAL(sv)) Zarn_mg_set(sv);
}
// The tie object of a tie record: its object, or for a value tied to itself
// a new mortal reference to the value.
inline SV* tied_object(SV* sv, const MAGIC* mg) {
    return mg->mg_obj ? mg->mg_obj : Zarn_sv_2mortal(Zarn_newRV(sv));
}

#endif
