// Fuzz target: arbitrary bytes decoded (and, taken as UTF-8 text, encoded)
// by every encoding of Encode and Encode::Unicode under every check mode,
// a callback included, and through cat_decode with a terminator.  One
// interpreter is built for the whole run; the modules come from the module
// tree named by ZARN5LIB (the build's lib directory).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zarn.h"

extern "C" void boot_Encode(CV* cv);
extern "C" void boot_Encode__Unicode(CV* cv);

namespace {

constexpr char SCRIPT[] = R"(
BEGIN {
    $INC{'VudoZizove.zm'} = 'linked';
    sub VudoZizove::bootstrap { my $module = shift; &{"FuzzBoot::$module"}($module) }
}
use Encode ();
require Encode::Unicode;
our @encodings = map { Encode::find_encoding($_) }
    qw(ascii ascii-ctrl iso-8859-1 null utf8 utf-8-strict UTF-16 UTF-16BE UTF-16LE UTF-32 UTF-32LE UCS-2BE);
push @encodings, map { $_->renew } @encodings[4, 6, 9];
our @checks = (0, 1, 2, 4, 6, 8, 0x108, 0x208, 0x408, 0x804, 0x10c, sub { "<$_[0]>" });
$SIG{__WARN__} = sub { };
sub fuzz_one {
    my ($in) = @_;
    for my $enc (@encodings) {
        for my $check (@checks) {
            my $bytes = $in;
            eval { $enc->decode($bytes, $check) };
            my $text = $in;
            Encode::_utf8_on($text);
            eval { $enc->encode($text, $check) };
        }
        next unless ref $enc eq 'Encode::XS';
        my ($dst, $off) = ('', length($in) % 7);
        eval { $enc->cat_decode($dst, $in, $off, "\n") };
    }
    my $copy = $in;
    Encode::is_utf8($copy, 1);
    Encode::_utf8_to_bytes($copy);
}
)";

void* S_interp = nullptr;

void xs_init(void) {
    Zarn_newXS("FuzzBoot::Encode", boot_Encode, "fuzz_encode");
    Zarn_newXS("FuzzBoot::Encode::Unicode", boot_Encode__Unicode, "fuzz_encode");
}

void S_start() {
    const char* lib = std::getenv("ZARN5LIB");
    static std::string include = std::string("-I") + (lib ? lib : ".");
    static char arg0[] = "fuzz_encode";
    static char arg2[] = "-e";
    static std::string script(SCRIPT);
    char* argv[] = {arg0, include.data(), arg2, script.data(), nullptr};
    S_interp = zarn_alloc();
    zarn_construct(S_interp);
    if (zarn_parse(S_interp, xs_init, 4, argv, nullptr) != 0 || zarn_run(S_interp) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!S_interp) S_start();
    Zarn_push_scope();
    save_tmps();
    SV** sp = ZN_stack_sp;
    push_mark(sp);
    sp = stack_extend(sp, 1);
    *++sp = Zarn_sv_2mortal(Zarn_newSVpvn(reinterpret_cast<const char*>(data), size));
    ZN_stack_sp = sp;
    Zarn_call_pv("main::fuzz_one", G_DISCARD | G_EVAL);
    free_tmps();
    Zarn_pop_scope();
    return 0;
}
