// Fuzz target: a pattern compiled at run time and matched against a subject.
// Input: one flags byte, then the pattern, a NUL byte, and the subject.
// Flags: 1 pattern is UTF-8 text, 2 subject upgraded to UTF-8, 4 /i, 8 /m,
// 16 /s, 32 /x, 64 also s///g, 128 also split.
#include "fuzz_support.h"

namespace {

const char* const helper = R"(
sub fz {
    my ($p, $s, $f) = ($main::fz_p, $main::fz_s, $main::fz_f);
    utf8::decode($p) if $f & 1;
    utf8::upgrade($s) if $f & 2;
    my $mods = "";
    $mods .= "i" if $f & 4;
    $mods .= "m" if $f & 8;
    $mods .= "s" if $f & 16;
    $mods .= "x" if $f & 32;
    my $re = $mods ne "" ? qr/(?$mods)$p/ : qr/$p/;
    my @captures = $s =~ $re;
    my $n = 0;
    while ($s =~ /$re/g) { last if ++$n > 64 }
    if ($f & 64) { (my $t = $s) =~ s/$re/<$&>/g }
    if ($f & 128) { my @parts = split $re, $s }
    my @all = $s =~ /$re/g;
}
1;
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::boot(helper);
    if (size < 1 || size > 4096) return 0;
    const uint8_t flags = data[0];
    const uint8_t* rest = data + 1;
    const size_t rest_size = size - 1;
    const void* nul = std::memchr(rest, 0, rest_size);
    const size_t pat_size = nul ? static_cast<const uint8_t*>(nul) - rest : rest_size;
    if (fuzz::has_long_number(rest, pat_size, 5)) return 0;  // {n,m} counts that only take time
    fuzz::set_var("main::fz_p", rest, pat_size);
    const size_t subj_at = nul ? pat_size + 1 : rest_size;
    fuzz::set_var("main::fz_s", rest + subj_at, rest_size - subj_at);
    fuzz::set_var("main::fz_f", flags);
    fuzz::run_helper();
    return 0;
}
