// Fuzz target: pack and unpack templates with data.  Input: the template,
// a NUL byte, then the data.  The data is unpacked with the template, the
// values found are packed again, and the data's comma-separated fields are
// packed as the list of values; a flags byte (the data's first) upgrades the
// data to UTF-8 when its low bit is set.
#include "fuzz_support.h"

namespace {

const char* const helper = R"(
sub fz {
    my ($t, $d) = ($main::fz_t, $main::fz_d);
    utf8::upgrade($d) if length $d && ord($d) & 1;
    my @v = eval { unpack($t, $d) };
    # values that become counts or offsets stay small
    for (@v) { my $n = 0 + (defined $_ ? $_ : 0); return if $n != $n || $n > 100000 || $n < -100000 }
    my $p = eval { pack($t, @v) };
    my @fields = split /,/, $d, -1;
    for (@fields) { my $n = 0 + $_; return if $n != $n || $n > 100000 || $n < -100000 }
    my $q = eval { pack($t, @fields) };
    my @w = eval { unpack($t, $q) } if defined $q;
}
1;
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::boot(helper);
    if (size > 4096) return 0;
    const void* nul = std::memchr(data, 0, size);
    const size_t t_size = nul ? static_cast<const uint8_t*>(nul) - data : size;
    if (fuzz::has_long_number(data, t_size, 6)) return 0;  // repeat counts that only measure the allocator
    fuzz::set_var("main::fz_t", data, t_size);
    const size_t d_at = nul ? t_size + 1 : size;
    fuzz::set_var("main::fz_d", data + d_at, size - d_at);
    fuzz::run_helper();
    return 0;
}
