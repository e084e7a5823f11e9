// Terminal attributes: POSIX::Termios objects over a struct termios.
#include <termios.h>

#include "posix_internal.h"

namespace posix {
namespace {

// Every method here except new and DESTROY reaches its struct through this call, and the setters
// write through the returned pointer, so it has to address the object's own record and not a copy.
struct termios* termios_arg(SV* arg, const char* sub) {
    return record_arg<struct termios>(arg, sub, "termios_ref", TERMIOS_CLASS);
}

// The flag words are 32-bit unsigned; a larger value keeps its low 32 bits.
tcflag_t flag_arg(SV* sv) { return static_cast<tcflag_t>(static_cast<uint32_t>(SvIV(sv))); }

// A control-character index; negative indices wrap to large ones and are
// refused with the rest.
uint32_t cc_index(SV* sv, const char* message) {
    const uint32_t index = static_cast<uint32_t>(SvUV(sv));
    // Valid indices are 0 to NCCS - 1, the bounds of c_cc. Both callers index the array with the
    // result and make no further test, so this check has to stay ahead of the access.
    if (index >= NCCS) Zarn_croak("%s", message);
    return index;
}

// Picks one of the four flag words, so that the eight flag subs can share get_flag and set_flag.
enum class Flag { input, output, control, local };

// Returns a reference into *t, so the same lookup serves the read in get_flag and the assignment
// in set_flag.
tcflag_t& flag_field(struct termios* t, Flag which) {
    switch (which) {
        case Flag::input: return t->c_iflag;
        case Flag::output: return t->c_oflag;
        case Flag::control: return t->c_cflag;
        // Leaves the switch for the final return, so that every path returns a field.
        case Flag::local: break;
    }
    return t->c_lflag;
}

void get_flag(const char* sub, Flag which) {
    const XsArgs args = xs_begin();
    struct termios* t = termios_arg(args[0], sub);
    // Going through uint32_t keeps a word with its top bit set positive: 0x80000000 comes out as
    // 2147483648.
    xs_return_one(args, iv_result(static_cast<IV>(static_cast<uint32_t>(flag_field(t, which)))));
}

void set_flag(const char* sub, Flag which) {
    const XsArgs args = xs_begin();
    // The value is converted before the object is checked. With flag_arg, -1 becomes 0xFFFFFFFF,
    // which sets every bit.
    const tcflag_t value = flag_arg(args[1]);
    struct termios* t = termios_arg(args[0], sub);
    // Only the record in memory changes; the terminal is not affected until setattr is called.
    flag_field(t, which) = value;
    xs_return_empty(args);
}

}  // namespace

void XS_POSIX__Termios_new(CV* cv) {
    (void)cv;
    const XsArgs args = xs_begin();
    // The class name is converted but not used further: the object is made in TERMIOS_CLASS
    // whatever name was passed.
    if (args.items > 0) str_arg(args[0]);
    // Zero-filled, so that reading fields before getattr gives no stale bytes.
    xs_return_one(args, new_record_object<struct termios>(TERMIOS_CLASS));
}

void XS_POSIX__Termios_DESTROY(CV*) {
    destroy_record("POSIX::Termios::DESTROY", "termios_ref", TERMIOS_CLASS);
}

void XS_POSIX__Termios_getattr(CV*) {
    const XsArgs args = xs_begin();
    struct termios* t = termios_arg(args[0], "POSIX::Termios::getattr");
    const int fd = args.items > 1 ? int_arg(args[1]) : 0;
    // Fills the record in place, replacing flags, speeds and control characters set on the object
    // before. A descriptor that is not a terminal fails with ENOTTY.
    xs_return_one(args, syscall_result(tcgetattr(fd, t)));
}

void XS_POSIX__Termios_setattr(CV*) {
    const XsArgs args = xs_begin();
    struct termios* t = termios_arg(args[0], "POSIX::Termios::setattr");
    const int fd = args.items > 1 ? int_arg(args[1]) : 0;
    const int actions = args.items > 2 ? int_arg(args[2]) : 0;
    // This step applies the edits to the terminal. The whole record is sent, so call getattr first
    // and change single fields after it; a fresh object would send zeros. tcsetattr reports
    // success when any of the changes could be made, so only another getattr shows whether all of
    // them were.
    xs_return_one(args, syscall_result(tcsetattr(fd, actions, t)));
}

void XS_POSIX__Termios_getispeed(CV*) {
    const XsArgs args = xs_begin();
    struct termios* t = termios_arg(args[0], "POSIX::Termios::getispeed");
    // Reads the record, not the line. The result is a speed_t code to compare with the B
    // constants.
    xs_return_one(args, iv_result(static_cast<IV>(static_cast<uint32_t>(cfgetispeed(t)))));
}

void XS_POSIX__Termios_getospeed(CV*) {
    const XsArgs args = xs_begin();
    struct termios* t = termios_arg(args[0], "POSIX::Termios::getospeed");
    xs_return_one(args, iv_result(static_cast<IV>(static_cast<uint32_t>(cfgetospeed(t)))));
}

void XS_POSIX__Termios_getiflag(CV*) { get_flag("POSIX::Termios::getiflag", Flag::input); }
void XS_POSIX__Termios_getoflag(CV*) { get_flag("POSIX::Termios::getoflag", Flag::output); }
void XS_POSIX__Termios_getcflag(CV*) { get_flag("POSIX::Termios::getcflag", Flag::control); }
void XS_POSIX__Termios_getlflag(CV*) { get_flag("POSIX::Termios::getlflag", Flag::local); }

void XS_POSIX__Termios_getcc(CV*) {
    const XsArgs args = xs_begin();
    SV* index_sv = args[1];
    struct termios* t = termios_arg(args[0], "POSIX::Termios::getcc");
    const uint32_t index = cc_index(index_sv, "Bad getcc subscript");
    xs_return_one(args, iv_result(static_cast<U8>(t->c_cc[index])));
}

void XS_POSIX__Termios_setispeed(CV*) {
    const XsArgs args = xs_begin();
    const speed_t speed = static_cast<speed_t>(static_cast<uint32_t>(SvIV(args[1])));
    struct termios* t = termios_arg(args[0], "POSIX::Termios::setispeed");
    // Like the flag setters, this edits the record only, but it reports a result, since the
    // library can refuse a speed.
    xs_return_one(args, syscall_result(cfsetispeed(t, speed)));
}

void XS_POSIX__Termios_setospeed(CV*) {
    const XsArgs args = xs_begin();
    const speed_t speed = static_cast<speed_t>(static_cast<uint32_t>(SvIV(args[1])));
    struct termios* t = termios_arg(args[0], "POSIX::Termios::setospeed");
    xs_return_one(args, syscall_result(cfsetospeed(t, speed)));
}

void XS_POSIX__Termios_setiflag(CV*) {
    set_flag("POSIX::Termios::setiflag", Flag::input);
}
void XS_POSIX__Termios_setoflag(CV*) {
    set_flag("POSIX::Termios::setoflag", Flag::output);
}
void XS_POSIX__Termios_setcflag(CV*) {
    set_flag("POSIX::Termios::setcflag", Flag::control);
}
void XS_POSIX__Termios_setlflag(CV*) {
    set_flag("POSIX::Termios::setlflag", Flag::local);
}

void XS_POSIX__Termios_setcc(CV*) {
    const XsArgs args = xs_begin();
    SV* index_sv = args[1];
    const IV cc = SvIV(args[2]);
    struct termios* t = termios_arg(args[0], "POSIX::Termios::setcc");
    const uint32_t index = cc_index(index_sv, "Bad setcc subscript");
    // Keeps the low 8 bits: 259 is stored as 3 and -1 as 255.
    t->c_cc[index] = static_cast<cc_t>(static_cast<uint64_t>(cc) & 0xFF);
    xs_return_empty(args);
}

}  // namespace posix
