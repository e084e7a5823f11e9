# The writer's images, byte for byte, against the reference images of
# images.txt, which gen_images.py builds with python3's struct from the
# record layouts alone.  Every value is written in native and network mode.
use strict;
use warnings;
use Checks;
use Storable ();
use Scalar::Util qw(weaken);
use Hash::Util qw(lock_keys lock_hash);

my %image;
open(my $fh, '<', 'images.txt') or die "images.txt: $!";
while (<$fh>) {
    chomp;
    my ($name, $hex) = split /\t/;
    $image{$name} = $hex;
}
close $fh;

package Foo;
package Ov;
use overload '""' => sub { 'ov' }, fallback => 1;
package TH;
sub TIEHASH { bless [], shift }
package TA;
sub TIEARRAY { bless [], shift }
package TS;
sub TIESCALAR { bless [], shift }
package Hk;
# Freezes to its string and n references to itself.
sub STORABLE_freeze { my ($self) = @_; return ($self->{s}, ($self) x $self->{n}) }
package Hs;
sub STORABLE_freeze { my ($self) = @_; return ('ok', $self->{sub}) }
package main;

# Each value is built afresh for every image: writing a number as text
# gives the value a string form.
my @cases = (
    [undef            => sub { \my $x }],
    [int_m129         => sub { my $x = -129; \$x }],
    [int_m128         => sub { my $x = -128; \$x }],
    [int_127          => sub { my $x = 127; \$x }],
    [int_128          => sub { my $x = 128; \$x }],
    [int_big          => sub { my $x = 2**40 + 0; \$x }],
    [int_min          => sub { my $x = -9223372036854775807 - 1; \$x }],
    [nv_3_0           => sub { my $x = 3.0; \$x }],
    [nv_3_5           => sub { my $x = 3.5; \$x }],
    [nv_m0_25         => sub { my $x = -0.25; \$x }],
    [uv_max           => sub { my $x = 18446744073709551615; \$x }],
    [str_empty        => sub { \'' }],
    [str_255          => sub { \('a' x 255) }],
    [str_256          => sub { \('a' x 256) }],
    [utf8_255         => sub { \("\x{100}" x 127 . 'a') }],
    [utf8_256         => sub { \("\x{100}" x 128) }],
    [string_and_number => sub { my $x = '12abc'; { no warnings; my $n = $x + 0; } \$x }],
    [array_mixed      => sub { [1, 'ab', undef] }],
    [array_undefs     => sub { [undef, undef] }],
    [array_gap        => sub { my @a; $a[2] = 1; \@a }],
    [array_empty      => sub { [] }],
    [bless_twice      => sub { [bless([], 'Foo'), bless([], 'Foo')] }],
    [class_127        => sub { bless [], 'A' x 127 }],
    [class_128        => sub { bless [], 'A' x 128 }],
    [class_200        => sub { bless [], 'A' x 200 }],
    [cycle            => sub { my $a = []; push @$a, $a; $a }],
    [shared           => sub { my $x = []; [$x, $x] }],
    [canonical        => sub { my %h; $h{c} = 3; $h{a} = 2; $h{b} = 1; \%h }],
    [hash_empty       => sub { +{} }],
    [restricted       => sub { my %h = (a => 1, b => 2); lock_keys(%h); delete $h{b}; \%h }],
    [locked           => sub { my %h = (a => 1, b => 2); lock_hash(%h); \%h }],
    [restricted_empty => sub { my %h; lock_keys(%h); \%h }],
    [utf8_key         => sub { +{ "\x{100}" => 1 } }],
    [wasutf8_key      => sub { my $k = "\x{e9}"; utf8::upgrade($k); +{ $k => 1 } }],
    [weak             => sub { my $x = [1]; my $r = [$x, $x]; weaken($r->[1]); $r }],
    [overloaded       => sub { [bless {}, 'Ov'] }],
    [weak_overloaded  => sub { my $o = bless {}, 'Ov'; my $r = [$o, $o]; weaken($r->[1]); $r }],
    [tied_hash        => sub { tie my %h, 'TH'; \%h }],
    [tied_array       => sub { tie my @a, 'TA'; \@a }],
    [tied_scalar      => sub { tie my $s, 'TS'; \$s }],
    [tied_element_key => sub { tie my %h, 'TH'; \$h{k} }],
    [tied_element_index => sub { tie my @a, 'TA'; \$a[3] }],
    [hook_twice       => sub { [bless({s => 'x', n => 0}, 'Hk'), bless({s => 'x', n => 0}, 'Hk')] }],
    [hook_255         => sub { [bless {s => '', n => 255}, 'Hk'] }],
    [hook_256         => sub { [bless {s => '', n => 256}, 'Hk'] }],
    [hook_subobject   => sub { [bless {sub => [7]}, 'Hs'] }],
);

# Hashes of several keys are written in a fixed order only when canonical;
# every other image is the same in both orders.
my %several_keys = map { $_ => 1 } qw(canonical restricted locked);
for my $canonical (1, 0) {
    local $Storable::canonical = $canonical;
    for my $case (@cases) {
        my ($name, $make) = @$case;
        next if !$canonical && $several_keys{$name};
        for my $mode (['nat', \&Storable::mstore], ['net', \&Storable::net_mstore]) {
            my ($suffix, $writer) = @$mode;
            my $want = $image{"$name.$suffix"};
            my $got = unpack('H*', $writer->($make->()));
            ok(defined $want && $got eq $want, "$name.$suffix canonical=$canonical")
                or diag("got  $got\nwant ", $want // '(none)');
        }
    }
}

# A file image of a reference to 42: magic, header body, the referenced
# value's record; the outer reference is not written.
for my $row (['file_ref42', \&Storable::store], ['file_ref42_net', \&Storable::nstore]) {
    my ($name, $writer) = @$row;
    my $file = "/tmp/storable_writer_$$";
    $writer->(\42, $file) or die;
    open(my $in, '<', $file) or die;
    binmode $in;
    local $/;
    my $bytes = <$in>;
    close $in;
    unlink $file;
    ok(unpack('H*', $bytes) eq $image{$name}, $name);
}
done_testing();
