// Socket: conversion between textual and packed Internet addresses, the
// socket address records the socket operators hand to the system, and the
// socket constants, installed at boot as proxy constants of %Socket::.
#include <arpa/inet.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zarn.h"
#include "xs_proxy_constants.h"

namespace {

constexpr char MODULE_FILE[] = "Socket.cpp";
constexpr char MODULE_VERSION[] = "1.87_01";
constexpr char PACKAGE[] = "Socket";

#include "constants.inc"

constexpr STRLEN IPV4_SIZE = 4;
constexpr STRLEN IPV6_SIZE = 16;
constexpr STRLEN SUN_PATH_SIZE = sizeof(sockaddr_un::sun_path);
constexpr STRLEN SUN_PATH_OFFSET = offsetof(sockaddr_un, sun_path);

static_assert(sizeof(sockaddr_in) == 16 && offsetof(sockaddr_in, sin_port) == 2 &&
              offsetof(sockaddr_in, sin_addr) == 4);
static_assert(sizeof(sockaddr_un) == 110 && SUN_PATH_OFFSET == 2 && SUN_PATH_SIZE == 108);
static_assert(sizeof(in_addr) == IPV4_SIZE && sizeof(in6_addr) == IPV6_SIZE);

SV* mortal_bytes(const void* bytes, STRLEN len) {
    return Zarn_sv_2mortal(Zarn_newSVpvn(static_cast<const char*>(bytes), len));
}

// The bytes of an address argument: a value with the UTF-8 flag (outside
// the bytes pragma) is downgraded first, in a copy so that the caller's
// value stays as it was; one with characters above 255 croaks.
const char* address_bytes(SV* sv, STRLEN& len, const char* sub) {
    if (SvUTF8(sv) && !IN_BYTES()) {
        SV* copy = Zarn_sv_mortalcopy(sv);
        if (!Zarn_sv_utf8_downgrade(copy, true)) Zarn_croak("Wide character in %s", sub);
        sv = copy;
    }
    return SvPV(sv, len);
}

[[noreturn]] void bad_length(const char* sub, STRLEN len, STRLEN want) {
    Zarn_croak("Bad arg length for %s, length is %d, should be %d", sub, static_cast<int>(len),
               static_cast<int>(want));
}

// The argument of an unpack sub: exactly one `Address`, whose family
// (`family_field`) must be `family`.
template <typename Address>
Address unpack_arg(SV* sv, const char* sub, sa_family_t Address::*family_field, int family) {
    STRLEN len = 0;
    const char* bytes = SvPV(sv, len);
    if (len != sizeof(Address)) bad_length(sub, len, sizeof(Address));
    Address address;
    std::memcpy(&address, bytes, sizeof address);
    if (address.*family_field != family)
        Zarn_croak("Bad address family for %s, got %d, should be %d", sub, static_cast<int>(address.*family_field),
                   family);
    return address;
}

// af for inet_ntop and inet_pton: the size of its addresses.
STRLEN family_address_size(IV af, const char* sub) {
    if (af == AF_INET) return IPV4_SIZE;
    if (af == AF_INET6) return IPV6_SIZE;
    Zarn_croak("Bad address family for %s, got %d, should be either AF_INET or AF_INET6", sub,
               static_cast<int>(af));
}

void XS_Socket_constant(CV*) { xs_proxy_constant_reply(PACKAGE); }

// inet_aton(host): the 4-byte address of a dotted text or a host name, or
// undef when neither gives one.
void XS_Socket_inet_aton(CV*) {
    const XsArgs args = xs_begin();
    STRLEN len = 0;
    const char* host = SvPV(args[0], len);
    in_addr ip{};
    if (len > 0 && inet_aton(host, &ip)) return xs_return_one(args, mortal_bytes(&ip, sizeof ip));
    const hostent* entry = gethostbyname(host);
    if (entry && entry->h_addrtype == AF_INET && entry->h_length == static_cast<int>(IPV4_SIZE) &&
        entry->h_addr_list && entry->h_addr_list[0])
        return xs_return_one(args, mortal_bytes(entry->h_addr_list[0], IPV4_SIZE));
    xs_return_one(args, Zarn_sv_newmortal());
}

// inet_ntoa(ip_address_sv): the dotted text of a 4-byte address.
void XS_Socket_inet_ntoa(CV*) {
    const XsArgs args = xs_begin();
    STRLEN len = 0;
    const auto* ip = reinterpret_cast<const unsigned char*>(
        address_bytes(args[0], len, "Socket::inet_ntoa"));
    if (len != IPV4_SIZE) bad_length("Socket::inet_ntoa", len, IPV4_SIZE);
    SV* text = Zarn_newSVpvf("%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
    xs_return_one(args, Zarn_sv_2mortal(text));
}

// sockaddr_family(sockaddr): the family word of any socket address.
void XS_Socket_sockaddr_family(CV*) {
    const XsArgs args = xs_begin();
    STRLEN len = 0;
    const char* bytes = SvPV(args[0], len);
    if (len < sizeof(sa_family_t))
        Zarn_croak("Bad arg length for %s, length is %d, should be at least %d",
                   "Socket::sockaddr_family", static_cast<int>(len),
                   static_cast<int>(sizeof(sa_family_t)));
    sa_family_t family = 0;
    std::memcpy(&family, bytes, sizeof family);
    xs_return_one(args, Zarn_sv_2mortal(Zarn_newSViv(family)));
}

// pack_sockaddr_un(pathname): a local socket address.  A path longer than
// the record holds is refused: cut short it would name another socket.
void XS_Socket_pack_sockaddr_un(CV*) {
    const XsArgs args = xs_begin();
    STRLEN len = 0;
    const char* path = SvPV(args[0], len);
    if (len > SUN_PATH_SIZE)
        Zarn_croak("Bad arg length for %s, length is %d, should be at most %d",
                   "Socket::pack_sockaddr_un", static_cast<int>(len),
                   static_cast<int>(SUN_PATH_SIZE));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path, len);
    const bool abstract = len >= 2 && path[0] == '\0';
    const STRLEN size = abstract ? SUN_PATH_OFFSET + len : sizeof address;
    xs_return_one(args, mortal_bytes(&address, size));
}

// unpack_sockaddr_un(sun_sv): the path of a local socket address; an
// abstract name (a leading NUL) keeps all its bytes.
void XS_Socket_unpack_sockaddr_un(CV*) {
    const XsArgs args = xs_begin();
    const auto address = unpack_arg(args[0], "Socket::unpack_sockaddr_un", &sockaddr_un::sun_family, AF_UNIX);
    const STRLEN path_len = address.sun_path[0] == '\0'
                                ? SUN_PATH_SIZE
                                : strnlen(address.sun_path, SUN_PATH_SIZE);
    xs_return_one(args, mortal_bytes(address.sun_path, path_len));
}

// pack_sockaddr_in(port, ip_address_sv): an Internet socket address.
void XS_Socket_pack_sockaddr_in(CV*) {
    const XsArgs args = xs_begin();
    const auto port = static_cast<std::uint16_t>(SvUV(args[0]));
    STRLEN len = 0;
    const char* ip = address_bytes(args[1], len, "Socket::pack_sockaddr_in");
    if (len != IPV4_SIZE) bad_length("Socket::pack_sockaddr_in", len, IPV4_SIZE);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    std::memcpy(&address.sin_addr, ip, IPV4_SIZE);
    xs_return_one(args, mortal_bytes(&address, sizeof address));
}

// unpack_sockaddr_in(sin_sv): (port, 4-byte address) in every context.
void XS_Socket_unpack_sockaddr_in(CV*) {
    const XsArgs args = xs_begin();
    const auto address = unpack_arg(args[0], "Socket::unpack_sockaddr_in", &sockaddr_in::sin_family, AF_INET);
    XsResults out(args);
    out.push(Zarn_sv_2mortal(Zarn_newSViv(ntohs(address.sin_port))));
    out.push(mortal_bytes(&address.sin_addr, IPV4_SIZE));
    out.done();
}

// inet_ntop(af, ip_address_sv): the text of an IPv4 or IPv6 address, or the
// empty string when the system cannot write it.  A string shorter than the
// family's address croaks rather than being read past its end.
void XS_Socket_inet_ntop(CV*) {
    const XsArgs args = xs_begin();
    const IV af = SvIV(args[0]);
    const STRLEN size = family_address_size(af, "Socket::inet_ntop");
    STRLEN len = 0;
    const char* ip = SvPV(args[1], len);
    if (len < size)
        Zarn_croak("Bad arg length for %s, length is %d, should be at least %d", "Socket::inet_ntop",
                   static_cast<int>(len), static_cast<int>(size));
    unsigned char packed[IPV6_SIZE] = {};
    std::memcpy(packed, ip, size);
    char text[INET6_ADDRSTRLEN] = "";
    static_assert(INET6_ADDRSTRLEN == 46);
    if (!inet_ntop(static_cast<int>(af), packed, text, sizeof text)) text[0] = '\0';
    xs_return_one(args, Zarn_sv_2mortal(Zarn_newSVpv(text, 0)));
}

// inet_pton(af, host): a 16-byte string holding the packed address at its
// start (4 bytes for AF_INET, the rest zero), or undef.
void XS_Socket_inet_pton(CV*) {
    const XsArgs args = xs_begin();
    const IV af = SvIV(args[0]);
    family_address_size(af, "Socket::inet_pton");
    STRLEN len = 0;
    const char* host = SvPV(args[1], len);
    unsigned char packed[IPV6_SIZE] = {};
    if (len > 0 && inet_pton(static_cast<int>(af), host, packed) == 1)
        return xs_return_one(args, mortal_bytes(packed, sizeof packed));
    xs_return_one(args, Zarn_sv_newmortal());
}

constexpr XsSub SUBS[] = {
    {"Socket::constant", XS_Socket_constant, nullptr, {1, 1, "sv"}},
    {"Socket::inet_aton", XS_Socket_inet_aton, nullptr, {1, 1, "host"}},
    {"Socket::inet_ntoa", XS_Socket_inet_ntoa, nullptr, {1, 1, "ip_address_sv"}},
    {"Socket::sockaddr_family", XS_Socket_sockaddr_family, nullptr, {1, 1, "sockaddr"}},
    {"Socket::pack_sockaddr_un", XS_Socket_pack_sockaddr_un, nullptr, {1, 1, "pathname"}},
    {"Socket::unpack_sockaddr_un", XS_Socket_unpack_sockaddr_un, nullptr, {1, 1, "sun_sv"}},
    {"Socket::pack_sockaddr_in", XS_Socket_pack_sockaddr_in, nullptr, {2, 2, "port, ip_address_sv"}},
    {"Socket::unpack_sockaddr_in", XS_Socket_unpack_sockaddr_in, nullptr, {1, 1, "sin_sv"}},
    {"Socket::inet_ntop", XS_Socket_inet_ntop, nullptr, {2, 2, "af, ip_address_sv"}},
    {"Socket::inet_pton", XS_Socket_inet_pton, nullptr, {2, 2, "af, host"}},
};

// The packed-address constants: 4-byte strings in network order.
void install_packed_addresses(HV* stash) {
    struct Row {
        const char* name;
        in_addr_t host_order;
    };
    constexpr Row ROWS[] = {
        {"INADDR_ANY", INADDR_ANY},
        {"INADDR_LOOPBACK", INADDR_LOOPBACK},
        {"INADDR_NONE", INADDR_NONE},
        {"INADDR_BROADCAST", INADDR_BROADCAST},
    };
    for (const Row& row : ROWS) {
        const in_addr_t network = htonl(row.host_order);
        SV* value = Zarn_newSVpvn(reinterpret_cast<const char*>(&network), IPV4_SIZE);
        xs_constant_add_symbol(stash, PACKAGE, row.name, static_cast<I32>(std::strlen(row.name)),
                               value);
    }
}

}  // namespace

extern "C" void boot_Socket(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<SUBS>(MODULE_FILE);
    XsConstantTables tables;
    tables.iv = IV_ROWS;
    tables.missing = MISSING_ROWS;
    HV* stash = xs_install_constant_tables(PACKAGE, tables);
    install_packed_addresses(stash);
    ++ZN_sub_generation;
    xs_boot_end(args);
}
