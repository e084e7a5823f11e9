// Exported entry points kept for extension modules built against the older
// names of the interface.  Each calls the current function with fixed
// extra arguments, or is the run function of an op type that now shares
// another type's run function.  Nothing in the interpreter calls them,
// except that start-up installs Zarn_sv_nounlocking as the unlock hook.
//
// Some older names are defined where their current forms live: the short
// value functions (Zarn_sv_setsv, Zarn_sv_catpvn ..., Zarn_newAV, Zarn_newHV,
// Zarn_newIO) in sv.cpp, Zarn_uvuni_to_utf8 in utf8.cpp and Zarn_ref in
// op.cpp.
#include <cmath>
#include <limits>

#include "value/gv.h"
#include "value/hv.h"
#include "interp/interp.h"
#include "value/locale.h"
#include "value/mg.h"
#include "base/zarn_types.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "vm/scope.h"
#include "base/util.h"
#include "value/utf8.h"
#include "vm/run.h"
#include "io/io.h"
#include "io/zarnio.h"
#include "compat/mathoms.h"
#include "ops/doop.h"
#include "compile/op.h"

// ---------------------------------------------------------------- values
extern "C" IV Zarn_sv_2iv(SV* sv) { return Zarn_sv_2iv_flags(sv, CONV_GET_MAGIC); }
extern "C" UV Zarn_sv_2uv(SV* sv) { return Zarn_sv_2uv_flags(sv, CONV_GET_MAGIC); }
extern "C" char* Zarn_sv_2pv(SV* sv, STRLEN* lp) { return Zarn_sv_2pv_flags(sv, lp, CONV_GET_MAGIC); }
// A null length pointer goes down, so the caller gets no length and cannot tell an embedded NUL
// from the end of the string.
extern "C" char* Zarn_sv_2pv_nolen(SV* sv) { return Zarn_sv_2pv_flags(sv, nullptr, CONV_GET_MAGIC); }
extern "C" char* Zarn_sv_2pvbyte_nolen(SV* sv) { return Zarn_sv_2pvbyte(sv, nullptr); }
extern "C" char* Zarn_sv_2pvutf8_nolen(SV* sv) { return Zarn_sv_2pvutf8(sv, nullptr); }

// A value already flagged as an integer is read straight from its slot, without a conversion call
// and so without the get magic that the slow path requests.
extern "C" IV Zarn_sv_iv(SV* sv) { return SvIOK(sv) ? SvIVX(sv) : Zarn_sv_2iv_flags(sv, CONV_GET_MAGIC); }
extern "C" UV Zarn_sv_uv(SV* sv) { return SvIOK(sv) ? SvUVX(sv) : Zarn_sv_2uv_flags(sv, CONV_GET_MAGIC); }
// The conversion to a float takes no flags here, unlike the integer and string ones.
extern "C" NV Zarn_sv_nv(SV* sv) { return SvNOK(sv) ? SvNVX(sv) : Zarn_sv_2nv(sv); }

// The length is stored through lp without a test on the fast path, so lp must point at real
// storage, even though the conversion function itself is called with null elsewhere in this group.
extern "C" char* Zarn_sv_pvn(SV* sv, STRLEN* lp) {
    if (SvPOK(sv)) {
        *lp = SvCUR(sv);
        return SvPVX(sv);
    }
    return Zarn_sv_2pv_flags(sv, lp, CONV_GET_MAGIC);
}

// Differs from Zarn_sv_pvn only in passing 0 for the flags, so this call does not request get
// magic. It suits a caller that has already run the magic and must not trigger it twice.
extern "C" char* Zarn_sv_pvn_nomg(SV* sv, STRLEN* lp) {
    if (SvPOK(sv)) {
        *lp = SvCUR(sv);
        return SvPVX(sv);
    }
    return Zarn_sv_2pv_flags(sv, lp, 0);
}

// Gives the bytes without their length; a caller whose data may hold NUL bytes needs Zarn_sv_pvn.
extern "C" char* Zarn_sv_pv(SV* sv) {
    return SvPOK(sv) ? SvPVX(sv) : Zarn_sv_2pv_flags(sv, nullptr, CONV_GET_MAGIC);
}

// The byte forms croak on characters above 255.
extern "C" char* Zarn_sv_pvbyte(SV* sv) {
    // The downgrade has to come before the pointer is fetched, since it can rewrite the bytes in
    // the value; a pointer taken earlier could describe the old form.
    Zarn_sv_utf8_downgrade(sv, false);
    return Zarn_sv_pv(sv);
}
extern "C" char* Zarn_sv_pvbyten(SV* sv, STRLEN* lp) {
    // Here the length depends on the order too: a character from 128 to 255 takes two bytes in
    // UTF-8 and one after the downgrade.
    Zarn_sv_utf8_downgrade(sv, false);
    return Zarn_sv_pvn(sv, lp);
}

extern "C" char* Zarn_sv_pvutf8(SV* sv) {
    // The value itself is converted, not a copy, so the caller's value stays in UTF-8 form
    // afterwards. As in the byte forms, the pointer is read only after the conversion.
    Zarn_sv_utf8_upgrade_flags_grow(sv, CONV_GET_MAGIC, 0);
    return Zarn_sv_pv(sv);
}
extern "C" char* Zarn_sv_pvutf8n(SV* sv, STRLEN* lp) {
    // The length read afterwards counts UTF-8 bytes, not characters.
    Zarn_sv_utf8_upgrade_flags_grow(sv, CONV_GET_MAGIC, 0);
    return Zarn_sv_pvn(sv, lp);
}

extern "C" STRLEN Zarn_sv_utf8_upgrade(SV* sv) {
    // The closing 0 is the growth argument: no additional room is requested. The length returned
    // is whatever the full function reports.
    return Zarn_sv_utf8_upgrade_flags_grow(sv, CONV_GET_MAGIC, 0);
}

// The magic is attached with no object and no name, so its kind is all that it carries.
extern "C" void Zarn_sv_taint(SV* sv) { Zarn_sv_magic(sv, nullptr, ZARN_MAGIC_taint, nullptr, 0); }

// There are no threads: locking a value does nothing.
extern "C" void Zarn_sv_nolocking(SV*) {}
extern "C" void Zarn_sv_nounlocking(SV*) {}

// This is IEEE infinity, not the largest finite double, so arithmetic on it follows the rules for
// infinities.
extern "C" NV Zarn_huge(void) { return std::numeric_limits<NV>::infinity(); }

// ---------------------------------------------------------------- hashes
namespace {

// A key length below 0 stands for UTF-8 key bytes of length -klen.
struct key_bytes {
    STRLEN len;
    int flags;
};
// Splits the signed length into a byte count and key flags: 5 becomes length 5 with no flag, -5
// becomes length 5 with KEY_UTF8, and 0 is an empty key without the flag.
key_bytes S_key_bytes(I32 klen) {
    // Widening to 64 bits before the negation matters for the lowest I32: -2147483648 has no
    // positive counterpart in 32 bits, but gives 2147483648 here.
    if (klen < 0) return {static_cast<STRLEN>(-static_cast<I64>(klen)), static_cast<int>(KEY_UTF8)};
    return {static_cast<STRLEN>(klen), 0};
}

// Common path of the functions that take key bytes. The key value is null, and the flag derived
// from the length is added to the caller's flags. The untyped result means different things for
// different actions, so each caller must cast it to match the action it passed.
void* S_hv_bytes(HV* hv, const char* key, I32 klen, int flags, int action, SV* val, U32 hash) {
    const key_bytes k = S_key_bytes(klen);
    return Zarn_hv_common(hv, nullptr, key, k.len, flags | k.flags, action, val, hash);
}

}  // namespace

extern "C" HE* Zarn_hv_store_ent(HV* hv, SV* keysv, SV* val, U32 hash) {
    // A key given as a value leaves the byte pointer null and the length 0. Without
    // ACT_RETURN_SLOT the result is the entry, which is why the cast is to HE and not to a value
    // slot.
    return static_cast<HE*>(Zarn_hv_common(hv, keysv, nullptr, 0, 0, ACT_STORE, val, hash));
}

extern "C" bool Zarn_hv_exists_ent(HV* hv, SV* keysv, U32 hash) {
    // The result serves only as a yes or no; it is compared with null and never followed.
    return Zarn_hv_common(hv, keysv, nullptr, 0, 0, ACT_EXISTS, nullptr, hash) != nullptr;
}

extern "C" HE* Zarn_hv_fetch_ent(HV* hv, SV* keysv, I32 lval, U32 hash) {
    // Any nonzero lval selects ACT_LVALUE; zero leaves the action at 0, a plain lookup.
    return static_cast<HE*>(
        Zarn_hv_common(hv, keysv, nullptr, 0, 0, lval ? ACT_LVALUE : 0, nullptr, hash));
}

extern "C" SV* Zarn_hv_delete_ent(HV* hv, SV* keysv, I32 flags, U32 hash) {
    // The caller's flags travel in the action argument beside ACT_DELETE, while the key flags
    // argument stays 0. Swapping the two would turn delete options into key flags.
    return static_cast<SV*>(Zarn_hv_common(hv, keysv, nullptr, 0, 0, flags | ACT_DELETE, nullptr, hash));
}

// The key length and flags go through as given; only a negative length,
// which no byte count can be, is read as a UTF-8 key.
extern "C" SV** Zarn_hv_store_flags(HV* hv, const char* key, I32 klen, SV* val, U32 hash, int flags) {
    // ACT_RETURN_SLOT and the cast to SV** belong together: dropping the bit would make the cast
    // treat an entry as a value slot.
    return static_cast<SV**>(S_hv_bytes(hv, key, klen, flags, ACT_STORE | ACT_RETURN_SLOT, val, hash));
}

extern "C" SV** Zarn_hv_store(HV* hv, const char* key, I32 klen, SV* val, U32 hash) {
    // The key flags start at 0, so KEY_UTF8 can come only from a negative length.
    return static_cast<SV**>(S_hv_bytes(hv, key, klen, 0, ACT_STORE | ACT_RETURN_SLOT, val, hash));
}

extern "C" bool Zarn_hv_exists(HV* hv, const char* key, I32 klen) {
    return S_hv_bytes(hv, key, klen, 0, ACT_EXISTS, nullptr, 0) != nullptr;
}

extern "C" SV** Zarn_hv_fetch(HV* hv, const char* key, I32 klen, I32 lval) {
    // The slot is requested in both cases, so the result type does not depend on lval; only the
    // lvalue bit does.
    const int action = lval ? (ACT_LVALUE | ACT_RETURN_SLOT) : ACT_RETURN_SLOT;
    return static_cast<SV**>(S_hv_bytes(hv, key, klen, 0, action, nullptr, 0));
}

extern "C" SV* Zarn_hv_delete(HV* hv, const char* key, I32 klen, I32 flags) {
    // No slot is requested here, because the result is the value itself rather than the place that
    // held it.
    return static_cast<SV*>(S_hv_bytes(hv, key, klen, 0, flags | ACT_DELETE, nullptr, 0));
}

extern "C" HE* Zarn_hv_iternext(HV* hv) { return Zarn_hv_iternext_flags(hv, 0); }

// The glob becomes the object of the magic, and how selects its kind. A hash passes as a plain
// value without a cast because both names stand for the same struct.
extern "C" void Zarn_hv_magic(HV* hv, GV* gv, int how) { Zarn_sv_magic(hv, gv, how, nullptr, 0); }

// ---------------------------------------------------------------- save stack
namespace {

// Hands out the next slot and advances the index, so two calls never give the same slot. There is
// no bounds check: save_room must have reserved the full record beforehand.
inline SaveSlot& S_next_slot() { return ZN_savestack[ZN_savestack_ix++]; }
// Finishes a record. The kind goes in last, above its operands, so the top slot tells how to read
// the ones below it.
inline void S_push_kind(I32 kind) {
    SaveSlot& slot = S_next_slot();
    // The whole slot is cleared first because the kind fills only 32 bits; otherwise the remaining
    // bits could keep part of an earlier record.
    slot.any_iv = 0;
    slot.any_i32 = kind;
}

// Assignment flags of the copies Zarn_save_list makes.
constexpr I32 SAVE_LIST_COPY_FLAGS = 0x602;

}  // namespace

// Pushes the current value, its address and the kind, so it must be called before the variable is
// changed. The address is kept, not a copy of the variable, so the variable must still exist when
// the record is undone.
extern "C" void Zarn_save_long(long* longp) {
    // The count must equal the number of slots pushed below: two operands and the kind.
    save_room(3);
    S_next_slot().any_long = *longp;
    S_next_slot().any_ptr = longp;
    S_push_kind(SK_LONG);
}

// Same layout as Zarn_save_long, but the kind differs so that the value is put back through the
// matching pointer type.
extern "C" void Zarn_save_iv(IV* ivp) {
    save_room(3);
    S_next_slot().any_iv = *ivp;
    S_next_slot().any_ptr = ivp;
    S_push_kind(SK_IV);
}

// The record holds only the pointer and the kind, so there is no old content to put back. No
// reference is added here; the caller has to account for the one the record relies on.
extern "C" void Zarn_save_nogv(GV* gv) {
    save_room(2);
    S_next_slot().any_sv = gv;
    S_push_kind(SK_CLEAR_VALUE);
}

extern "C" void Zarn_save_list(SV** sarg, I32 maxsarg) {
    // Counting starts at 1, so sarg points one place before the first item, as a stack mark does.
    // With maxsarg 3, items 1 to 3 are saved and sarg[0] is not touched; zero or less saves
    // nothing.
    for (I32 i = 1; i <= maxsarg; ++i) {
        SV* copy = Zarn_newSV(0);
        // The copy is filled before any room is reserved, so no other call falls between the
        // reservation and the three pushes, and nothing can land in the middle of the record.
        Zarn_sv_setsv_flags(copy, sarg[i], SAVE_LIST_COPY_FLAGS);
        save_room(3);
        // The original goes below its copy. Both are stored as plain value pointers, so their
        // order is the only thing that tells them apart.
        S_next_slot().any_sv = sarg[i];
        S_next_slot().any_sv = copy;
        S_push_kind(SK_ITEM_COPY);
    }
}

// Saves the op pointer as it is at the time of the call, so it has to run before ZN_op is moved
// on.
extern "C" void Zarn_save_op(void) { Zarn_save_pushptr(ZN_op, SK_OP); }

// This and the next three differ only in the kind. The pointer's type is lost on the stack, so the
// kind alone decides how it is released, and a wrong one would release it as the wrong sort of
// object.
extern "C" void Zarn_save_freesv(SV* sv) { Zarn_save_pushptr(sv, SK_FREE_SV); }
extern "C" void Zarn_save_mortalizesv(SV* sv) { Zarn_save_pushptr(sv, SK_MORTALIZE); }
extern "C" void Zarn_save_freeop(OP* o) { Zarn_save_pushptr(o, SK_FREE_OP); }
extern "C" void Zarn_save_freepv(char* pv) { Zarn_save_pushptr(pv, SK_FREE_PV); }

// ---------------------------------------------------------------- globs and methods
extern "C" GV* Zarn_gv_SVadd(GV* gv) { return Zarn_gv_add_by_type(gv, SVt_NULL); }
// The type argument selects which part of the glob is added; this and its neighbours differ in
// nothing else.
extern "C" GV* Zarn_gv_AVadd(GV* gv) { return Zarn_gv_add_by_type(gv, SVt_PVAV); }
extern "C" GV* Zarn_gv_HVadd(GV* gv) { return Zarn_gv_add_by_type(gv, SVt_PVHV); }
extern "C" GV* Zarn_gv_IOadd(GV* gv) { return Zarn_gv_add_by_type(gv, SVt_PVIO); }

// Written into the glob itself, the name gets the glob's "*".
namespace {

// Compares addresses, not contents: a different value holding an equal name gets the empty prefix,
// not a null one.
const char* S_glob_prefix(const SV* sv, const GV* gv) { return sv == gv ? "*" : ""; }

}  // namespace

extern "C" void Zarn_gv_fullname(SV* sv, const GV* gv) {
    // The final true is fixed; a caller that needs the other setting has to use the four-argument
    // function.
    Zarn_gv_fullname4(sv, gv, S_glob_prefix(sv, gv), true);
}
extern "C" void Zarn_gv_efullname(SV* sv, const GV* gv) {
    Zarn_gv_efullname4(sv, gv, S_glob_prefix(sv, gv), true);
}
// The prefix is the caller's, passed on without the test for writing into the glob itself.
extern "C" void Zarn_gv_fullname3(SV* sv, const GV* gv, const char* prefix) {
    Zarn_gv_fullname4(sv, gv, prefix, true);
}
extern "C" void Zarn_gv_efullname3(SV* sv, const GV* gv, const char* prefix) {
    Zarn_gv_efullname4(sv, gv, prefix, true);
}

extern "C" GV* Zarn_gv_fetchmethod(HV* stash, const char* name) {
    // The fixed 1 is the autoload argument; a lookup that must do without it has to go through the
    // longer function.
    return Zarn_gv_fetchmethod_autoload(stash, name, 1);
}

// ---------------------------------------------------------------- Unicode, locale, pack
extern "C" bool Zarn_is_utf8_string_loc(const U8* s, STRLEN len, const U8** ep) {
    // The position output is passed on, while the additional output of the longer function is
    // declined with null.
    return Zarn_is_utf8_string_loclen(s, len, ep, nullptr);
}

// The two names differ by one character near the end; argument and result are the same.
extern "C" int Zarn_init_i18nl14n(int printwarn) { return Zarn_init_i18nl10n(printwarn); }

// The unnamed parameters are accepted and dropped. They must stay in the signature, because
// modules built against it still pass them and the later arguments would otherwise arrive in the
// wrong places.
extern "C" I32 Zarn_unpack_str(const char* pat, const char* patend, const char* s, const char*,
                               const char* strend, char**, I32, U32 flags) {
    return Zarn_unpackstring(pat, patend, s, strend, flags);
}

// The last two arguments are ignored, but keep their places for the same reason as in
// Zarn_unpack_str.
extern "C" void Zarn_pack_cat(SV* cat, const char* pat, const char* patend, SV** beglist, SV** endlist,
                              SV***, U32) {
    Zarn_packlist(cat, pat, patend, beglist, endlist);
}

// ---------------------------------------------------------------- I/O and processes
extern "C" bool Zarn_do_open(GV* gv, const char* name, I32 len, int as_raw, int rawmode, int rawperm,
                             ZarnIO* supplied_fp) {
    // The null pointer and the zero count say that there are no additional values.
    return Zarn_do_openn(gv, name, len, as_raw, rawmode, rawperm, supplied_fp, nullptr, 0);
}

// Exactly one extra value, whatever num says.
extern "C" bool Zarn_do_open9(GV* gv, const char* name, I32 len, int as_raw, int rawmode, int rawperm,
                              ZarnIO* supplied_fp, SV* svs, I32) {
    // The address of the parameter serves as a one-element array. It lives only until this
    // function returns, so the pointer is good just for the duration of the call.
    return Zarn_do_openn(gv, name, len, as_raw, rawmode, rawperm, supplied_fp, &svs, 1);
}

extern "C" int Zarn_do_binmode(ZarnIO* fp, int iotype, int mode) {
    // The layer name is fixed; the caller's mode is passed beside it and not checked against it.
    return ZarnIO_binmode(fp, iotype, mode, ":raw");
}

extern "C" bool Zarn_do_aexec(SV* really, SV** mark, SV** sp) {
    // The two zeros fill the parameters that only the longer form offers; Zarn_do_exec below does
    // the same for a single command string.
    return Zarn_do_aexec5(really, mark, sp, 0, 0);
}

extern "C" bool Zarn_do_exec(const char* cmd) { return Zarn_do_exec3(cmd, 0, 0); }

extern "C" int Zarn_fprintf_nocontext(ZarnIO* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The result is held in a variable because va_end must run in this same function, after the
    // list is used and before the return.
    const int result = ZarnIO_vprintf(stream, format, args);
    va_end(args);
    return result;
}

extern "C" int Zarn_printf_nocontext(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The output handle is asked for on each call rather than remembered, so a change of standard
    // output takes effect at the next call.
    const int result = ZarnIO_vprintf(Zarn_ZarnIO_stdout(), format, args);
    va_end(args);
    return result;
}

// ---------------------------------------------------------------- run functions of shared op types
extern "C" OP* Zarn_pp_read(void) { return Zarn_pp_sysread(); }
// The functions of this group take no arguments and do not tell the shared function which name was
// called. Where op types must behave differently, the shared function has to find that out from
// the current op, so ZN_op must be set before the call.
extern "C" OP* Zarn_pp_recv(void) { return Zarn_pp_sysread(); }
extern "C" OP* Zarn_pp_seek(void) { return Zarn_pp_sysseek(); }
extern "C" OP* Zarn_pp_syswrite(void) { return Zarn_pp_send(); }
extern "C" OP* Zarn_pp_fcntl(void) { return Zarn_pp_ioctl(); }
extern "C" OP* Zarn_pp_gsockopt(void) { return Zarn_pp_ssockopt(); }
extern "C" OP* Zarn_pp_getsockname(void) { return Zarn_pp_getpeername(); }
extern "C" OP* Zarn_pp_lstat(void) { return Zarn_pp_stat(); }
// The size test and the three file time tests below it share one function.
extern "C" OP* Zarn_pp_ftsize(void) { return Zarn_pp_ftis(); }
extern "C" OP* Zarn_pp_ftmtime(void) { return Zarn_pp_ftis(); }
extern "C" OP* Zarn_pp_ftatime(void) { return Zarn_pp_ftis(); }
extern "C" OP* Zarn_pp_ftctime(void) { return Zarn_pp_ftis(); }
// The read, write and execute tests, in both their r and e forms, end in the same function.
extern "C" OP* Zarn_pp_ftrwrite(void) { return Zarn_pp_ftrread(); }
extern "C" OP* Zarn_pp_ftrexec(void) { return Zarn_pp_ftrread(); }
extern "C" OP* Zarn_pp_fteread(void) { return Zarn_pp_ftrread(); }
extern "C" OP* Zarn_pp_ftewrite(void) { return Zarn_pp_ftrread(); }
extern "C" OP* Zarn_pp_fteexec(void) { return Zarn_pp_ftrread(); }
extern "C" OP* Zarn_pp_fteowned(void) { return Zarn_pp_ftrowned(); }
extern "C" OP* Zarn_pp_ftzero(void) { return Zarn_pp_ftrowned(); }
extern "C" OP* Zarn_pp_ftsock(void) { return Zarn_pp_ftrowned(); }
extern "C" OP* Zarn_pp_ftchr(void) { return Zarn_pp_ftrowned(); }
extern "C" OP* Zarn_pp_ftblk(void) { return Zarn_pp_ftrowned(); }
extern "C" OP* Zarn_pp_ftfile(void) { return Zarn_pp_ftrowned(); }
extern "C" OP* Zarn_pp_ftdir(void) { return Zarn_pp_ftrowned(); }
extern "C" OP* Zarn_pp_ftpipe(void) { return Zarn_pp_ftrowned(); }
extern "C" OP* Zarn_pp_ftsuid(void) { return Zarn_pp_ftrowned(); }
extern "C" OP* Zarn_pp_ftsgid(void) { return Zarn_pp_ftrowned(); }
extern "C" OP* Zarn_pp_ftsvtx(void) { return Zarn_pp_ftrowned(); }
extern "C" OP* Zarn_pp_ftbinary(void) { return Zarn_pp_fttext(); }
// Operations that work through a list of targets share one function, although one removes files
// and another signals processes.
extern "C" OP* Zarn_pp_unlink(void) { return Zarn_pp_chown(); }
extern "C" OP* Zarn_pp_chmod(void) { return Zarn_pp_chown(); }
extern "C" OP* Zarn_pp_utime(void) { return Zarn_pp_chown(); }
extern "C" OP* Zarn_pp_kill(void) { return Zarn_pp_chown(); }
extern "C" OP* Zarn_pp_symlink(void) { return Zarn_pp_link(); }
extern "C" OP* Zarn_pp_localtime(void) { return Zarn_pp_gmtime(); }
extern "C" OP* Zarn_pp_shmget(void) { return Zarn_pp_semget(); }
extern "C" OP* Zarn_pp_msgget(void) { return Zarn_pp_semget(); }
extern "C" OP* Zarn_pp_shmctl(void) { return Zarn_pp_semctl(); }
extern "C" OP* Zarn_pp_msgctl(void) { return Zarn_pp_semctl(); }
// Reading and writing shared memory, both message operations and the semaphore operation go to one
// function, so even the direction of the transfer has to come from the op.
extern "C" OP* Zarn_pp_shmread(void) { return Zarn_pp_shmwrite(); }
extern "C" OP* Zarn_pp_msgsnd(void) { return Zarn_pp_shmwrite(); }
extern "C" OP* Zarn_pp_msgrcv(void) { return Zarn_pp_shmwrite(); }
extern "C" OP* Zarn_pp_semop(void) { return Zarn_pp_shmwrite(); }
// Lookups by name or by key share the function that also serves the plain entry op; the same
// pattern holds for the network, protocol, service, user and group lookups that follow.
extern "C" OP* Zarn_pp_ghbyname(void) { return Zarn_pp_ghostent(); }
extern "C" OP* Zarn_pp_ghbyaddr(void) { return Zarn_pp_ghostent(); }
extern "C" OP* Zarn_pp_gnbyname(void) { return Zarn_pp_gnetent(); }
extern "C" OP* Zarn_pp_gnbyaddr(void) { return Zarn_pp_gnetent(); }
extern "C" OP* Zarn_pp_gpbyname(void) { return Zarn_pp_gprotoent(); }
extern "C" OP* Zarn_pp_gpbynumber(void) { return Zarn_pp_gprotoent(); }
extern "C" OP* Zarn_pp_gsbyname(void) { return Zarn_pp_gservent(); }
extern "C" OP* Zarn_pp_gsbyport(void) { return Zarn_pp_gservent(); }
extern "C" OP* Zarn_pp_gpwnam(void) { return Zarn_pp_gpwent(); }
extern "C" OP* Zarn_pp_gpwuid(void) { return Zarn_pp_gpwent(); }
extern "C" OP* Zarn_pp_ggrnam(void) { return Zarn_pp_ggrent(); }
extern "C" OP* Zarn_pp_ggrgid(void) { return Zarn_pp_ggrent(); }
extern "C" OP* Zarn_pp_dbmclose(void) { return Zarn_pp_untie(); }
extern "C" OP* Zarn_pp_dump(void) { return Zarn_pp_goto(); }
extern "C" OP* Zarn_pp_dofile(void) { return Zarn_pp_require(); }
// The defined-or operator and its assigning form go to the function that tests definedness, while
// the and/or assignments below go to their own plain operators.
extern "C" OP* Zarn_pp_dor(void) { return Zarn_pp_defined(); }
extern "C" OP* Zarn_pp_dorassign(void) { return Zarn_pp_defined(); }
extern "C" OP* Zarn_pp_andassign(void) { return Zarn_pp_and(); }
extern "C" OP* Zarn_pp_orassign(void) { return Zarn_pp_or(); }
// The target is not itself named as a run function, but it has the same shape: no arguments, and
// the next op as the result.
extern "C" OP* Zarn_pp_keys(void) { return Zarn_do_kv(); }
extern "C" OP* Zarn_pp_values(void) { return Zarn_do_kv(); }
extern "C" OP* Zarn_pp_rv2hv(void) { return Zarn_pp_rv2av(); }
// Removal from either end of an array is one function; which end is meant depends on the op.
extern "C" OP* Zarn_pp_pop(void) { return Zarn_pp_shift(); }
extern "C" OP* Zarn_pp_cos(void) { return Zarn_pp_sin(); }
extern "C" OP* Zarn_pp_exp(void) { return Zarn_pp_sin(); }
extern "C" OP* Zarn_pp_log(void) { return Zarn_pp_sin(); }
extern "C" OP* Zarn_pp_sqrt(void) { return Zarn_pp_sin(); }
extern "C" OP* Zarn_pp_hex(void) { return Zarn_pp_oct(); }
extern "C" OP* Zarn_pp_bit_xor(void) { return Zarn_pp_bit_or(); }
extern "C" OP* Zarn_pp_rindex(void) { return Zarn_pp_index(); }
extern "C" OP* Zarn_pp_lcfirst(void) { return Zarn_pp_ucfirst(); }
// The string order comparisons share one function, so the op type has to supply the direction and
// whether equality counts.
extern "C" OP* Zarn_pp_slt(void) { return Zarn_pp_sle(); }
extern "C" OP* Zarn_pp_sgt(void) { return Zarn_pp_sle(); }
extern "C" OP* Zarn_pp_sge(void) { return Zarn_pp_sle(); }

// ---------------------------------------------------------------- run functions never run on their own
extern "C" OP* Zarn_pp_scalar(void) { return ZN_op->next; }
// Does nothing but hand on the following op: the value stack is untouched, and ZN_op must not be
// null.
extern "C" OP* Zarn_pp_regcmaybe(void) { return ZN_op->next; }
extern "C" OP* Zarn_pp_lineseq(void) { return ZN_op->next; }
extern "C" OP* Zarn_pp_scope(void) { return ZN_op->next; }
extern "C" OP* Zarn_pp_padany(void) { return Zarn_die("NOT IMPL LINE %d", 686); }
// Fails with a fixed message instead of passing control on, unlike the do-nothing functions above,
// so reaching it is reported at once.
extern "C" OP* Zarn_pp_mapstart(void) { return Zarn_die("panic: mapstart"); }
