// Fuzz target: a pattern compiled at run time and matched against a subject.
// Input: one flags byte, then the pattern, a NUL byte, and the subject; the
// subject ends at a second NUL byte, if any, which is followed by a second
// flags byte and a replacement text.
// Flags: 1 pattern is UTF-8 text, 2 subject upgraded to UTF-8, 4 /i, 8 /m,
// 16 /s, 32 /x, 64 also s///g, 128 also split.
// Second flags: 1 code blocks allowed (use re 'eval'), 2 also s/// with the
// replacement, 4 also s///g with it.
// With code blocks allowed, the input runs under an operation mask that
// refuses the operators reaching outside the process and exit.
#include "fuzz_support.h"

namespace {

const char* const helper = R"(
sub fz_compile_with_code {
    BEGIN { $^H |= 0x200000 }  # what use re 'eval' sets; its native half is not linked in
    my ($p, $mods) = @_;
    return $mods ne "" ? qr/(?$mods)$p/ : qr/$p/;
}
sub fz {
    my ($p, $s, $f, $g, $r) = ($main::fz_p, $main::fz_s, $main::fz_f, $main::fz_g, $main::fz_r);
    utf8::decode($p) if $f & 1;
    utf8::upgrade($s) if $f & 2;
    my $mods = "";
    $mods .= "i" if $f & 4;
    $mods .= "m" if $f & 8;
    $mods .= "s" if $f & 16;
    $mods .= "x" if $f & 32;
    my $re = $g & 1 ? fz_compile_with_code($p, $mods) : $mods ne "" ? qr/(?$mods)$p/ : qr/$p/;
    my @captures = $s =~ $re;
    my $n = 0;
    while ($s =~ /$re/g) { last if ++$n > 64 }
    if ($f & 64) { (my $t = $s) =~ s/$re/<$&>/g }
    if ($g & 2) { (my $t = $s) =~ s/$re/$r/ }
    if ($g & 4) { (my $t = $s) =~ s/$re/$r/g }
    if ($f & 128) { my @parts = split $re, $s }
    my @all = $s =~ /$re/g;
}
1;
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::boot(helper);
    static char* const code_mask = fuzz::operation_mask({"exit"});
    if (size < 1 || size > 4096) return 0;
    const uint8_t flags = data[0];
    const uint8_t* rest = data + 1;
    const size_t rest_size = size - 1;
    const void* nul = std::memchr(rest, 0, rest_size);
    const size_t pat_size = nul ? static_cast<const uint8_t*>(nul) - rest : rest_size;
    if (fuzz::has_long_number(rest, pat_size, 5)) return 0;  // {n,m} counts that only take time
    fuzz::set_var("main::fz_p", rest, pat_size);
    const size_t subj_at = nul ? pat_size + 1 : rest_size;
    const void* nul2 = std::memchr(rest + subj_at, 0, rest_size - subj_at);
    const size_t subj_end = nul2 ? static_cast<const uint8_t*>(nul2) - rest : rest_size;
    fuzz::set_var("main::fz_s", rest + subj_at, subj_end - subj_at);
    fuzz::set_var("main::fz_f", flags);
    const size_t more_at = nul2 ? subj_end + 1 : rest_size;
    const uint8_t more_flags = more_at < rest_size ? rest[more_at] : 0;
    fuzz::set_var("main::fz_g", more_flags);
    const size_t repl_at = more_at < rest_size ? more_at + 1 : rest_size;
    fuzz::set_var("main::fz_r", rest + repl_at, rest_size - repl_at);
    ZN_op_mask = more_flags & 1 ? code_mask : nullptr;  // also for code compiled while the blocks run
    fuzz::run_helper();
    ZN_op_mask = nullptr;
    return 0;
}
