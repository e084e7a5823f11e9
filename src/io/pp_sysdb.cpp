// The system databases (hosts, networks, protocols, services, passwords,
// groups) and getlogin, and the raw system call.
//
// Each database family has one run function for its by-name, by-number and
// next-entry operators, told apart by the op type; what they add to the
// system library is the shape of the result in list and scalar context.
#include <arpa/inet.h>
#include <grp.h>
#include <netdb.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "compile/cop.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "value/taint.h"
#include "base/util.h"
#include "base/zarn_types.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/mg.h"

namespace {

// ---------------------------------------------------------------- stack and result helpers
inline SV* S_target() { return ZN_curpad[ZN_op->targ]; }

// Any context other than list, void included, takes the scalar branch of the run functions.
inline bool S_list_wanted() { return pp_gimme_want() == G_ARRAY; }

// Run functions move a local sp; nothing they pop or push takes effect for the next operator until
// this stores it in ZN_stack_sp.
inline OP* S_done(SV** sp) {
    ZN_stack_sp = sp;
    return ZN_op->next;
}
inline OP* S_push(SV** sp, SV* sv) {
    // The returned pointer must replace the old sp, since growing the stack may move it.
    sp = stack_extend(sp, 1);
    *++sp = sv;
    return S_done(sp);
}

// A null C string becomes the empty string, so fields from the library records can be passed
// without a check.
inline SV* S_mortal_pv(const char* s) { return Zarn_sv_2mortal(Zarn_newSVpv(s ? s : "", 0)); }
inline SV* S_mortal_pvn(const char* s, STRLEN len) { return Zarn_sv_2mortal(Zarn_newSVpvn(s, len)); }
inline SV* S_mortal_iv(IV v) { return Zarn_sv_2mortal(Zarn_newSViv(v)); }
inline SV* S_mortal_uv(UV v) { return Zarn_sv_2mortal(Zarn_newSVuv(v)); }
inline SV* S_mortal_undef() { return Zarn_sv_newmortal(); }

inline void S_taint(SV* sv) {
    // With tainting off no magic is attached and the value stays plain.
    if (ZN_tainting) Zarn_sv_magic(sv, nullptr, ZARN_MAGIC_taint, nullptr, 0);
}

// A name argument as NUL-terminated bytes.
inline const char* S_name_arg(SV* sv) {
    // The length is dropped because the C lookups take a terminated string; a name with an
    // embedded NUL is therefore looked up only as far as that NUL.
    STRLEN len;
    return Zarn_sv_2pvbyte(sv, &len);
}

// The entries of a null-terminated name list joined by single blanks.
SV* S_space_join_names_mortal(char* const* names) {
    // A null list and an empty one give the same result, a fresh mortal copy rather than the
    // shared ZN_sv_no itself.
    if (!names || !*names) return Zarn_sv_mortalcopy(&ZN_sv_no);
    SV* sv = Zarn_sv_2mortal(Zarn_newSVpv(*names, 0));
    // The first name is already in sv, so a blank goes in front of each later one and none trails:
    // the list "a", "b" gives "a b".
    while (*++names) {
        Zarn_sv_catpvn(sv, " ", 1);
        Zarn_sv_catpvn(sv, *names, std::strlen(*names));
    }
    return sv;
}

// $? after a failed host or network lookup: the resolver's error number.
void S_set_resolver_status() {
    const int err = h_errno;
    // An error of -1 is kept as it is; other values are cut to their low 16 bits. The host and
    // network operators come here whenever the library returns null, which includes the end of a
    // next-entry walk.
    ZN_statusvalue = err == -1 ? -1 : (err & 0xffff);
}

}  // namespace

// ================================================================ hosts
extern "C" OP* Zarn_pp_ghostent(void) {
    SV** sp = ZN_stack_sp;
    const unsigned which = OpTYPE(ZN_op);
    struct hostent* hent = nullptr;
    if (which == OP_GHBYNAME) {
        hent = gethostbyname(S_name_arg(*sp--));
    } else if (which == OP_GHBYADDR) {
        // Operands come off in reverse order of pushing: the address type is on top, the address
        // below it.
        const int addrtype = static_cast<int>(SvIV(*sp--));
        STRLEN addrlen;
        const char* addr = Zarn_sv_2pvbyte(*sp--, &addrlen);
        hent = gethostbyaddr(addr, static_cast<socklen_t>(addrlen), addrtype);
    } else {
        hent = gethostent();
    }
    if (!hent) S_set_resolver_status();

    // Ten slots cover the four fixed fields and a few addresses; the address loop extends the
    // stack further by itself.
    sp = stack_extend(sp, 10);
    if (!S_list_wanted()) {
        SV* sv = S_mortal_undef();
        if (hent) {
            // In scalar context a lookup by name answers with the first packed address, the other
            // two forms with the host name. A failed lookup, or a host found by name without an
            // address, leaves sv undefined.
            if (which == OP_GHBYNAME) {
                if (hent->h_addr_list && hent->h_addr_list[0])
                    Zarn_sv_setpvn(sv, hent->h_addr_list[0], static_cast<STRLEN>(hent->h_length));
            } else {
                Zarn_sv_setpv(sv, hent->h_name);
            }
        }
        return S_push(sp, sv);
    }
    // Failure in list context is an empty list; the operands are already popped from sp, so
    // storing it is enough.
    if (!hent) return S_done(sp);
    *++sp = S_mortal_pv(hent->h_name);
    *++sp = S_space_join_names_mortal(hent->h_aliases);
    *++sp = S_mortal_iv(hent->h_addrtype);
    // A negative length is made 0 before the cast, which would otherwise turn it into a huge
    // unsigned size for every address copied below.
    const STRLEN len = hent->h_length > 0 ? static_cast<STRLEN>(hent->h_length) : 0;
    *++sp = S_mortal_iv(static_cast<IV>(len));
    if (hent->h_addr_list) {
        for (char** addr = hent->h_addr_list; *addr; ++addr) {
            // The number of addresses is open-ended, so room is made one slot at a time: twelve
            // addresses after four fields need sixteen slots, more than were reserved.
            sp = stack_extend(sp, 1);
            *++sp = S_mortal_pvn(*addr, len);
        }
    }
    return S_done(sp);
}

// ================================================================ networks
extern "C" OP* Zarn_pp_gnetent(void) {
    SV** sp = ZN_stack_sp;
    const unsigned which = OpTYPE(ZN_op);
    struct netent* nent = nullptr;
    if (which == OP_GNBYNAME) {
        nent = getnetbyname(S_name_arg(*sp--));
    } else if (which == OP_GNBYADDR) {
        // The type is popped before the network number, which was pushed first.
        const int addrtype = static_cast<int>(SvIV(*sp--));
        const uint32_t net = static_cast<uint32_t>(SvUV(*sp--));
        // getnetbyaddr takes the number in host byte order and n_net comes back in the same order,
        // so neither direction needs the swap that service ports do.
        nent = getnetbyaddr(net, addrtype);
    } else {
        nent = getnetent();
    }
    if (!nent) S_set_resolver_status();

    sp = stack_extend(sp, 4);
    if (!S_list_wanted()) {
        SV* sv = S_mortal_undef();
        if (nent) {
            // Scalar context returns the half the caller did not supply: the number for a name,
            // the name for a number. The next-entry form also gives the name.
            if (which == OP_GNBYNAME)
                Zarn_sv_setuv(sv, nent->n_net);
            else
                Zarn_sv_setpv(sv, nent->n_name);
        }
        return S_push(sp, sv);
    }
    if (!nent) return S_done(sp);
    *++sp = S_mortal_pv(nent->n_name);
    *++sp = S_space_join_names_mortal(nent->n_aliases);
    *++sp = S_mortal_iv(nent->n_addrtype);
    *++sp = S_mortal_uv(nent->n_net);
    return S_done(sp);
}

// ================================================================ protocols
extern "C" OP* Zarn_pp_gprotoent(void) {
    SV** sp = ZN_stack_sp;
    const unsigned which = OpTYPE(ZN_op);
    struct protoent* pent = nullptr;
    if (which == OP_GPBYNAME)
        pent = getprotobyname(S_name_arg(*sp--));
    else if (which == OP_GPBYNUMBER)
        pent = getprotobynumber(static_cast<int>(SvIV(*sp--)));
    else
        pent = getprotoent();

    // Unlike hosts and networks, a failed protocol lookup leaves ZN_statusvalue untouched, as
    // h_errno belongs to the resolver calls.
    sp = stack_extend(sp, 3);
    if (!S_list_wanted()) {
        SV* sv = S_mortal_undef();
        if (pent) {
            // By name the scalar result is the protocol number, for example 6 for tcp; otherwise
            // it is the name.
            if (which == OP_GPBYNAME)
                Zarn_sv_setiv(sv, pent->p_proto);
            else
                Zarn_sv_setpv(sv, pent->p_name);
        }
        return S_push(sp, sv);
    }
    if (!pent) return S_done(sp);
    *++sp = S_mortal_pv(pent->p_name);
    *++sp = S_space_join_names_mortal(pent->p_aliases);
    *++sp = S_mortal_iv(pent->p_proto);
    return S_done(sp);
}

// ================================================================ services
extern "C" OP* Zarn_pp_gservent(void) {
    SV** sp = ZN_stack_sp;
    const unsigned which = OpTYPE(ZN_op);
    struct servent* sent = nullptr;
    // Both keyed forms take two operands with the protocol on top, so it is popped here once,
    // before the name or port.
    if (which == OP_GSBYNAME || which == OP_GSBYPORT) {
        const char* proto = S_name_arg(*sp--);
        if (proto && !*proto) proto = nullptr;  // any protocol
        if (which == OP_GSBYNAME) {
            sent = getservbyname(S_name_arg(*sp--), proto);
        } else {
            const uint16_t port = static_cast<uint16_t>(SvUV(*sp--));
            // The library keeps ports in network byte order. Port 80 is 0x0050, which a
            // little-endian host must pass as 0x5000; the ntohs calls below turn s_port back into
            // 80.
            sent = getservbyport(htons(port), proto);
        }
    } else {
        sent = getservent();
    }

    sp = stack_extend(sp, 4);
    if (!S_list_wanted()) {
        SV* sv = S_mortal_undef();
        if (sent) {
            // A lookup by name yields the port in host order; by port or next entry yields the
            // service name.
            if (which == OP_GSBYNAME)
                Zarn_sv_setiv(sv, ntohs(static_cast<uint16_t>(sent->s_port)));
            else
                Zarn_sv_setpv(sv, sent->s_name);
        }
        return S_push(sp, sv);
    }
    if (!sent) return S_done(sp);
    *++sp = S_mortal_pv(sent->s_name);
    *++sp = S_space_join_names_mortal(sent->s_aliases);
    *++sp = S_mortal_iv(ntohs(static_cast<uint16_t>(sent->s_port)));
    *++sp = S_mortal_pv(sent->s_proto);
    return S_done(sp);
}

// ================================================================ set and end of the network databases
namespace {
// Pops the stay-open flag, hands it to the library call, leaves yes in its place.
template <void (*SetFn)(int)>
OP* S_set_stayopen() {
    // The result overwrites the flag's slot, so the stack depth is unchanged and ZN_stack_sp needs
    // no store. The flag must be read before that slot is replaced.
    SV** sp = ZN_stack_sp;
    SetFn(static_cast<int>(SvIV(*sp)));
    *sp = &ZN_sv_yes;
    return ZN_op->next;
}
// Calls the library and pushes yes.
template <void (*Fn)()>
OP* S_call_push_yes() {
    // The library function returns nothing, so yes is pushed whatever happened. No operand is
    // consumed and the stack grows by one.
    Fn();
    return S_push(ZN_stack_sp, &ZN_sv_yes);
}
}  // namespace

extern "C" OP* Zarn_pp_shostent(void) { return S_set_stayopen<sethostent>(); }
extern "C" OP* Zarn_pp_snetent(void) { return S_set_stayopen<setnetent>(); }
// The set calls also rewind the database, so the next-entry branch of the matching get operator
// starts again at the first entry.
extern "C" OP* Zarn_pp_sprotoent(void) { return S_set_stayopen<setprotoent>(); }
extern "C" OP* Zarn_pp_sservent(void) { return S_set_stayopen<setservent>(); }
extern "C" OP* Zarn_pp_ehostent(void) { return S_call_push_yes<endhostent>(); }
extern "C" OP* Zarn_pp_enetent(void) { return S_call_push_yes<endnetent>(); }
// After an end call the library has closed the database; a later next-entry call opens it again
// from the start.
extern "C" OP* Zarn_pp_eprotoent(void) { return S_call_push_yes<endprotoent>(); }
extern "C" OP* Zarn_pp_eservent(void) { return S_call_push_yes<endservent>(); }

// ================================================================ passwords
namespace {
// The password of an entry: the shadow database's when it answers (errno
// is kept, so a refused lookup leaves no trace), else the passwd field.
SV* S_password_of(const struct passwd* pw) {
    const int saved_errno = errno;
    // The caller goes on reading pw after this returns, and pw lies in storage that the getpw
    // functions reuse. The shadow lookup has its own record; another getpw call here could
    // overwrite the entry.
    const struct spwd* spw = pw->pw_name ? getspnam(pw->pw_name) : nullptr;
    errno = saved_errno;
    // A shadow entry without a password string falls back just as a missing entry does; if the
    // passwd field is null too, the result is an empty string.
    const char* pass = spw && spw->sp_pwdp ? spw->sp_pwdp : pw->pw_passwd;
    SV* sv = S_mortal_pv(pass);
    S_taint(sv);
    return sv;
}
}  // namespace

extern "C" OP* Zarn_pp_gpwent(void) {
    SV** sp = ZN_stack_sp;
    const unsigned which = OpTYPE(ZN_op);
    struct passwd* pw = nullptr;
    if (which == OP_GPWNAM)
        pw = getpwnam(S_name_arg(*sp--));
    else if (which == OP_GPWUID)
        pw = getpwuid(static_cast<uid_t>(SvUV(*sp--)));
    else
        pw = getpwent();

    // The list form pushes nine values. Only that form reads the shadow database, through
    // S_password_of; the scalar form never needs it.
    sp = stack_extend(sp, 10);
    if (!S_list_wanted()) {
        SV* sv = S_mortal_undef();
        if (pw) {
            // A user name gives the numeric id, while an id or the next entry gives the name.
            if (which == OP_GPWNAM)
                Zarn_sv_setuv(sv, pw->pw_uid);
            else
                Zarn_sv_setpv(sv, pw->pw_name);
        }
        return S_push(sp, sv);
    }
    if (!pw) return S_done(sp);
    *++sp = S_mortal_pv(pw->pw_name);
    *++sp = S_password_of(pw);
    *++sp = S_mortal_uv(pw->pw_uid);
    *++sp = S_mortal_uv(pw->pw_gid);
    // This system's passwd records have no age or comment field.
    *++sp = S_mortal_pv("");
    *++sp = S_mortal_pv("");
    // The gecos and shell fields are tainted because users can commonly change their own, with
    // chfn and chsh; the home directory is pushed untainted.
    SV* gecos = S_mortal_pv(pw->pw_gecos);
    S_taint(gecos);
    *++sp = gecos;
    *++sp = S_mortal_pv(pw->pw_dir);
    SV* shell = S_mortal_pv(pw->pw_shell);
    S_taint(shell);
    *++sp = shell;
    return S_done(sp);
}

// setpwent takes no stay-open flag, unlike its network counterparts, so there is no operand to
// replace and the result is pushed.
extern "C" OP* Zarn_pp_spwent(void) { return S_call_push_yes<setpwent>(); }
extern "C" OP* Zarn_pp_epwent(void) { return S_call_push_yes<endpwent>(); }

// ================================================================ groups
extern "C" OP* Zarn_pp_ggrent(void) {
    SV** sp = ZN_stack_sp;
    const unsigned which = OpTYPE(ZN_op);
    struct group* gr = nullptr;
    if (which == OP_GGRNAM)
        gr = getgrnam(S_name_arg(*sp--));
    else if (which == OP_GGRGID)
        gr = getgrgid(static_cast<gid_t>(SvUV(*sp--)));
    else
        gr = getgrent();

    // Four slots suffice however large the group is, since its members are joined into one string.
    sp = stack_extend(sp, 4);
    if (!S_list_wanted()) {
        SV* sv = S_mortal_undef();
        if (gr) {
            // As with users, a name yields the id and the other forms yield the name.
            if (which == OP_GGRNAM)
                Zarn_sv_setuv(sv, gr->gr_gid);
            else
                Zarn_sv_setpv(sv, gr->gr_name);
        }
        return S_push(sp, sv);
    }
    if (!gr) return S_done(sp);
    *++sp = S_mortal_pv(gr->gr_name);
    *++sp = S_mortal_pv(gr->gr_passwd);
    *++sp = S_mortal_uv(gr->gr_gid);
    *++sp = S_space_join_names_mortal(gr->gr_mem);
    return S_done(sp);
}

// Rewinds the walk that the next-entry branch of Zarn_pp_ggrent makes with getgrent.
extern "C" OP* Zarn_pp_sgrent(void) { return S_call_push_yes<setgrent>(); }
extern "C" OP* Zarn_pp_egrent(void) { return S_call_push_yes<endgrent>(); }

// ================================================================ getlogin
extern "C" OP* Zarn_pp_getlogin(void) {
    const char* name = getlogin();
    // getlogin returns null when no login name is known, for instance without a controlling
    // terminal; that becomes undef.
    if (!name) return S_push(ZN_stack_sp, &ZN_sv_undef);
    SV* targ = S_target();
    Zarn_sv_setpv(targ, name);
    // Set magic runs only after the new value is stored, so that whatever is attached to the
    // target sees that value.
    SvSETMAGIC(targ);
    return S_push(ZN_stack_sp, targ);
}

// ================================================================ syscall
namespace {
constexpr int SYSCALL_MAX_WORDS = 16;
// The count includes the call number, which leaves seven arguments for the call itself.
constexpr SSize_t SYSCALL_MAX_ARGS = 8;

// The word an operand passes: its integer when it holds an integer or a
// number (always for the call number), 0 for undef itself, else the
// address of its string buffer, which the call may write into.
long S_syscall_word(SV* sv, bool first) {
    // The call number is converted even from a string: "39" in first place passes 39, while the
    // same string as a later operand passes the address of its characters.
    if (first || (SvFLAGS(sv) & (SVf_IOK | SVf_NOK))) return static_cast<long>(SvIV(sv));
    // This compares addresses, so only the shared undef value passes 0; an undefined variable goes
    // on to the string branch.
    if (sv == &ZN_sv_undef) return 0;
    STRLEN len;
    // The length found here is dropped and only an address is passed. When a call writes into the
    // buffer, the program must have made the string long enough beforehand.
    char* buf = SvPOK(sv) ? SvPVX(sv) : Zarn_sv_pvn_force(sv, &len);
    return reinterpret_cast<long>(buf);
}
}  // namespace

extern "C" OP* Zarn_pp_syscall(void) {
    // The mark is kept as an index as well as a pointer, because an index stays valid if the stack
    // is moved.
    const I32 markix = pop_mark();
    SV** mark = ZN_stack_base + markix;
    const SSize_t items = ZN_stack_sp - mark;

    if (ZN_tainting) {
        for (SV** p = mark + 1; p <= ZN_stack_sp; ++p) {
            // One tainted operand settles the matter, so the scan stops there. This and the check
            // below come before any operand is converted or the call is made.
            if (SvMAGICAL(*p) && Zarn_sv_tainted(*p)) {
                ZN_tainted = true;
                break;
            }
        }
        Zarn_taint_proper(nullptr, "syscall");
    }

    long a[SYSCALL_MAX_WORDS] = {};
    // Conversion runs before the count is judged, so it is capped to the array: twenty operands
    // fill sixteen words and then reach the croak in the default case.
    const SSize_t nwords = items < SYSCALL_MAX_WORDS ? items : SYSCALL_MAX_WORDS;
    // mark is the slot below the first operand, hence i + 1.
    for (SSize_t i = 0; i < nwords; ++i) a[i] = S_syscall_word(mark[i + 1], i == 0);

    long retval;
    // syscall is variadic, so every accepted count is spelled out to pass exactly the words
    // supplied.
    switch (items) {
    case 0:
        // There is no break: Zarn_croak must not return, or control would run into the next case.
        Zarn_croak("Too few args to syscall");
    case 1:
        retval = syscall(a[0]);
        break;
    case 2:
        retval = syscall(a[0], a[1]);
        break;
    case 3:
        retval = syscall(a[0], a[1], a[2]);
        break;
    case 4:
        retval = syscall(a[0], a[1], a[2], a[3]);
        break;
    case 5:
        retval = syscall(a[0], a[1], a[2], a[3], a[4]);
        break;
    case 6:
        retval = syscall(a[0], a[1], a[2], a[3], a[4], a[5]);
        break;
    case 7:
        retval = syscall(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
        break;
    case SYSCALL_MAX_ARGS:
        retval = syscall(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
        break;
    default:
        Zarn_croak("Too many args to syscall");
    }

    SV* targ = S_target();
    // The result is narrowed to 32 bits; the -1 that reports failure stays -1.
    Zarn_sv_setiv(targ, static_cast<I32>(retval));
    SvSETMAGIC(targ);
    // mark is rebuilt from its index because the conversions and magic above may have moved the
    // stack. The result takes the first operand's slot, which exists since zero operands have
    // croaked, so no extension is needed.
    mark = ZN_stack_base + markix;
    *++mark = targ;
    return S_done(mark);
}
