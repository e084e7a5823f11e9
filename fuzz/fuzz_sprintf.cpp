// Fuzz target: sprintf formats.  Input: the format, then the arguments,
// separated by NUL bytes.  An argument that starts with '#' is passed as a
// number (the rest numified), one that starts with '@' as a UTF-8 string,
// any other as bytes.
#include "fuzz_support.h"

namespace {

const char* const helper = R"(
sub fz {
    my @a = split /\0/, $main::fz_in, -1;
    my $format = shift @a;
    for (@a) {
        if (s/^#//) { $_ = 0 + $_ }
        elsif (s/^\@//) { utf8::decode($_) }
    }
    # widths and precisions from the arguments stay small
    for (@a) { my $n = 0 + $_; return if $n != $n || $n > 100000 || $n < -100000 }
    local $^W = 1;
    local $SIG{__WARN__} = sub { };
    my $r = sprintf($format, @a);
    utf8::decode($format);
    $r = sprintf($format, @a);
}
1;
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::boot(helper);
    if (size > 4096) return 0;
    if (fuzz::has_long_number(data, size, 6)) return 0;  // output sizes that only measure the allocator
    fuzz::set_var("main::fz_in", data, size);
    fuzz::run_helper();
    return 0;
}
