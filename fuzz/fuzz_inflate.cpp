// Fuzzes the inflate and scan streams of Compress::Raw::Zlib: arbitrary
// bytes, fed in pieces under every combination of the stream flags and
// with each kind of wrapper, must give a status, never a crash.
//
// The first two bytes choose the window bits, the flags, the piece size,
// the growth step and whether a dictionary is given; the rest is the
// compressed input.  Links the interpreter core, the module's sources
// (dual/Compress-Raw-Zlib/*.cpp) and zlib.
#include <cstddef>
#include <cstdint>

#include "zarn.h"

extern "C" void boot_Compress__Raw__Zlib(CV* cv);

namespace {

void xs_init() { Zarn_newXS("Compress::Raw::Zlib::bootstrap", boot_Compress__Raw__Zlib, "fuzz_inflate"); }

// One round: inflate and scan the input in pieces, sync over it, and
// continue the scanned data with a deflate stream.
const char PROGRAM[] = R"ZS(
BEGIN { Compress::Raw::Zlib::bootstrap("Compress::Raw::Zlib") }
our $data;
sub fuzz_one {
    my $input = $data;
    return if length $input < 2;
    my $ctl = ord(substr($input, 0, 1, ''));
    my $ctl2 = ord(substr($input, 0, 1, ''));
    my @wbits = (15, -15, 31, 47, 8, -8, 9, 0);
    my $wb = $wbits[$ctl & 7];
    my $flags = ($ctl >> 3) & 31;
    my $piece = 1 + ($ctl2 & 63) * 37;
    my $bufsize = ($ctl2 & 0x40) ? 1 : 4096;
    my $dict = ($ctl2 & 0x80) ? "a dictionary of some words" : "";
    my ($i) = Compress::Raw::Zlib::_inflateInit($flags, $wb, $bufsize, $dict);
    my ($s) = Compress::Raw::Zlib::_inflateScanInit($flags, $wb, $bufsize, $dict);
    my $out;
    for (my $at = 0; $at < length $input; $at += $piece) {
        my $chunk = substr($input, $at, $piece);
        $i->inflate($chunk, $out) if $i;
        my $again = substr($input, $at, $piece);
        $s->scan($again) if $s;
    }
    if ($i) {
        my $copy = $input;
        $i->inflateSync($copy);
        $i->inflate($copy, $out);
        $i->inflateReset;
        $i->inflate($input, \$out);
    }
    if ($s) {
        my $byte = substr($input, 0, 1);
        $s->resetLastBlockByte($byte);
        my ($d) = $s->_createDeflateStream(0, 6, 8, -15, 8, 0, 4096);
        if ($d) {
            my $o;
            $d->deflate("more data", $o);
            $d->flush($o);
        }
        $s->getLastBlockOffset;
        $s->getEndOffset;
    }
}
1;
)ZS";

void start_interpreter() {
    void* zarn = zarn_alloc();
    zarn_construct(zarn);
    static char name[] = "fuzz_inflate";
    static char e[] = "-e";
    static char* argv[] = {name, e, const_cast<char*>(PROGRAM), nullptr};
    if (zarn_parse(zarn, xs_init, 3, argv, nullptr) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = false;
    if (!started) {
        start_interpreter();
        started = true;
    }
    SV* holder = Zarn_get_sv("main::data", GV_ADD);
    Zarn_sv_setpvn(holder, reinterpret_cast<const char*>(data), size);
    Zarn_push_scope();
    save_tmps();
    push_mark(ZN_stack_sp);
    Zarn_call_pv("main::fuzz_one", G_DISCARD | G_EVAL | G_NOARGS);
    free_tmps();
    Zarn_pop_scope();
    return 0;
}
