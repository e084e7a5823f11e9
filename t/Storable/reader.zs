# The reader against the reference images of images.txt (built by
# gen_images.py with python3's struct, independently of the writer): what
# each image rebuilds, and the diagnostic of each bad one.
use strict;
use warnings;
use Checks;
use Storable ();
use Scalar::Util qw(blessed reftype isweak readonly);

my %image;
open(my $fh, '<', 'images.txt') or die "images.txt: $!";
while (<$fh>) {
    chomp;
    my ($name, $hex) = split /\t/;
    $image{$name} = pack('H*', $hex);
}
close $fh;

sub thawed { my ($name) = @_; die "no image $name" unless exists $image{$name}; Storable::mretrieve($image{$name}) }

package Foo;
package Ov;
use overload '""' => sub { 'ov' }, fallback => 1;
package TH;
sub TIEHASH { bless [], shift }
sub FETCH { "fetched $_[1]" }
package TA;
sub TIEARRAY { bless [], shift }
sub FETCH { "index $_[1]" }
package TS;
sub TIESCALAR { bless [], shift }
sub FETCH { 'scalar' }
package Hk;
sub STORABLE_freeze { my ($self) = @_; return ($self->{s}, ($self) x $self->{n}) }
sub STORABLE_thaw { my ($self, $cloning, $s, @refs) = @_; $self->{s} = $s; $self->{refs} = \@refs }
package Hs;
sub STORABLE_freeze { return ('ok', $_[0]{sub}) }
sub STORABLE_thaw { my ($self, $cloning, $s, $sub) = @_; $self->{sub} = $sub; $self->{s} = $s }
package Hl;
sub STORABLE_thaw { my ($self, $cloning, $s, @refs) = @_; $self->{s} = $s; $self->{refs} = \@refs }
package Ht;
our $tied_during_thaw;
sub STORABLE_thaw { my ($self) = @_; $tied_during_thaw = tied(%$self) ? 1 : 0; $self->{k} = 1 if 0 }
package At;
our $calls = 0;
sub STORABLE_attach { my ($class, $cloning, $frozen) = @_; $calls++; return bless { v => $frozen }, $class }
package main;

# Values of the writer table read back, in both modes.
my @values = (
    [undef      => sub { !defined ${$_[0]} }],
    [int_m129   => sub { ${$_[0]} == -129 }],
    [int_128    => sub { ${$_[0]} == 128 }],
    [int_big    => sub { ${$_[0]} == 2**40 }],
    [int_min    => sub { ${$_[0]} eq '-9223372036854775808' }],
    [nv_3_5     => sub { ${$_[0]} == 3.5 }],
    [nv_m0_25   => sub { ${$_[0]} == -0.25 }],
    [uv_max     => sub { ${$_[0]} eq '18446744073709551615' }],
    [str_empty  => sub { defined ${$_[0]} && ${$_[0]} eq '' }],
    [str_255    => sub { ${$_[0]} eq 'a' x 255 }],
    [str_256    => sub { ${$_[0]} eq 'a' x 256 }],
    [utf8_255   => sub { ${$_[0]} eq "\x{100}" x 127 . 'a' && length(${$_[0]}) == 128 }],
    [utf8_256   => sub { ${$_[0]} eq "\x{100}" x 128 }],
    [array_mixed => sub { my $r = shift; @$r == 3 && $r->[0] == 1 && $r->[1] eq 'ab' && !defined $r->[2] && exists $r->[2] }],
    [array_gap  => sub { my $r = shift; @$r == 3 && !exists $r->[0] && !exists $r->[1] && $r->[2] == 1 }],
    [bless_twice => sub { my $r = shift; ref($r->[0]) eq 'Foo' && ref($r->[1]) eq 'Foo' && $r->[0] != $r->[1] }],
    [class_128  => sub { ref($_[0]) eq 'A' x 128 }],
    [class_200  => sub { ref($_[0]) eq 'A' x 200 }],
    [cycle      => sub { my $r = shift; $r->[0] == $r }],
    [shared     => sub { my $r = shift; $r->[0] == $r->[1] }],
    [canonical  => sub { my $r = shift; join(',', map { "$_=$r->{$_}" } sort keys %$r) eq 'a=2,b=1,c=3' }],
    [utf8_key   => sub { my ($k) = keys %{$_[0]}; $k eq "\x{100}" && $_[0]{"\x{100}"} == 1 }],
    [wasutf8_key => sub { $_[0]{"\x{e9}"} == 1 }],
    [weak       => sub { my $r = shift; !isweak($r->[0]) && isweak($r->[1]) && $r->[0] == $r->[1] && $r->[1][0] == 1 }],
    [overloaded => sub { "$_[0][0]" eq 'ov' && ref($_[0][0]) eq 'Ov' }],
    [weak_overloaded => sub { isweak($_[0][1]) && "$_[0][1]" eq 'ov' && Scalar::Util::refaddr($_[0][0]) == Scalar::Util::refaddr($_[0][1]) }],
    [tied_hash  => sub { ref(tied %{$_[0]}) eq 'TH' && $_[0]{zz} eq 'fetched zz' }],
    [tied_array => sub { ref(tied @{$_[0]}) eq 'TA' && $_[0][4] eq 'index 4' }],
    [tied_scalar => sub { ref(tied ${$_[0]}) eq 'TS' && ${$_[0]} eq 'scalar' }],
    [hook_twice => sub { my $r = shift; ref($r->[1]) eq 'Hk' && $r->[0]{s} eq 'x' && $r->[1]{s} eq 'x' }],
    [hook_255   => sub { my $o = $_[0][0]; @{$o->{refs}} == 255 && !grep { $_ != $o } @{$o->{refs}} }],
    [hook_256   => sub { my $o = $_[0][0]; @{$o->{refs}} == 256 && $o->{refs}[255] == $o }],
    [hook_subobject => sub { my $o = $_[0][0]; $o->{s} eq 'ok' && ref($o->{sub}) eq 'ARRAY' && $o->{sub}[0] == 7 }],
);
for my $row (@values) {
    my ($name, $check) = @$row;
    for my $suffix ('nat', 'net') {
        my $r = thawed("$name.$suffix");
        ok($r && $check->($r), "$name.$suffix");
    }
}

# Restricted hashes: locked values, allowed but absent keys.
for my $name ('restricted.net', 'restricted') {
    my $r = thawed($name);
    ok(Internals::SvREADONLY(%$r), "$name: hash is read-only");
    ok(!exists $r->{b}, "$name: placeholder key absent");
    ok(eval { $r->{b} = 5; 1 }, "$name: placeholder key may be stored");
    ok(!eval { $r->{zz} = 1; 1 } && $@ =~ /disallowed key 'zz'/, "$name: other keys refused");
    ok($name eq 'restricted.net' || readonly($r->{a}), "$name: locked value is read-only");
}
ok(Internals::SvREADONLY(%{thawed('restricted_empty')}), 'empty restricted hash is read-only');

# Single records.
my @records = (
    [netint            => sub { ${$_[0]} == -2 }],
    [netint_big        => sub { ${$_[0]} == 2147483647 }],
    [native_int        => sub { ${$_[0]} == -5000000000 }],
    [native_double     => sub { ${$_[0]} == 1.5e300 }],
    [yes_no            => sub { $_[0][0] eq '1' && $_[0][1] eq '' && defined $_[0][1] }],
    [immortal_in_array => sub { !exists $_[0][0] && $_[0][1] == 1 }],
    [key_is_value      => sub { $_[0]{kv} == 1 }],
    [minor1_no_double  => sub { ${$_[0]} == 1 }],
    [smallest          => sub { !defined ${$_[0]} }],
    [tied_key          => sub { ${$_[0]} eq 'fetched k' }],
    [tied_idx          => sub { ${$_[0]} eq 'index 3' }],
    [overloaded_weak   => sub { isweak($_[0][1]) && "$_[0][1]" eq 'ov' }],
    [overloaded_root   => sub { ref($_[0]) eq 'Ov' && "$_[0]" eq 'ov' }],
    [blessed_undef     => sub { !defined $_[0][0] && !blessed(\undef) }],
    [hook_list         => sub { my $o = $_[0][1]; $o->{s} eq 's' && ${$o->{refs}[0]} == 7 && $o->{refs}[1] == $_[0] }],
    [hook_list_undef   => sub { my $o = $_[0][1]; $o->{s} eq 'u' && $o->{refs}[0] == \undef }],
);
for my $row (@records) {
    my ($name, $check) = @$row;
    my $r = eval { thawed($name) };
    ok($r && $check->($r), $name) or print "# $@";
}

# A hook for a blessed tied hash: thawed untied, tied afterwards.
{
    my $r = thawed('hook_tied_hash');
    ok($Ht::tied_during_thaw == 0 && ref(tied %$r) eq 'TH' && ref($r) eq 'Ht', 'hook object tied after thaw');
}

# An attached object is the value of its number: a later back reference
# names the same object.
{
    my $r = thawed('attach_shared');
    ok(ref($r->[0]) eq 'At' && $r->[0]{v} eq 'abc' && $r->[0] == $r->[1] && $At::calls == 1, 'attach: back reference is the attached object');
}

# A class without STORABLE_thaw is loaded by name once (LateThaw.zm beside
# this test); a name that is no package name is never loaded (Evil.zm).
{
    local @INC = ('.', @INC);
    my $r = thawed('thaw_late');
    ok(ref($r) eq 'LateThaw' && $r->{thawed} eq 'hi', 'class loaded for STORABLE_thaw');
    $Evil::loaded = 0;
    my $err = eval { thawed('thaw_evil'); 1 } ? '' : $@;
    ok($err =~ /^No STORABLE_thaw defined for objects of class \.\/Evil \(even after a "require \.\/Evil;"\)/ && !$Evil::loaded,
        'hook class that is no package name is not loaded') or print "# $err";
    $err = eval { thawed('overload_evil'); 1 } ? '' : $@;
    ok($err =~ /^Cannot restore overloading on HASH\(0x[0-9a-f]+\) \(package \.\/Evil\) \(even after a "require \.\/Evil;"\)/ && !$Evil::loaded,
        'overloaded class that is no package name is not loaded') or print "# $err";
    $err = eval { thawed('thaw_missing'); 1 } ? '' : $@;
    ok($err =~ /^No STORABLE_thaw defined for objects of class NoOverload \(even after a "require NoOverload;"\) at /,
        'class loaded and still without STORABLE_thaw') or print "# $err";
    $err = eval { thawed('overloaded_no_overload'); 1 } ? '' : $@;
    ok($err =~ /^Cannot restore overloading on HASH\(0x[0-9a-f]+\) \(package NoOverload\) \(even after a "require NoOverload;"\)/ && $NoOverload::loaded,
        'class without overloading, loaded and refused') or print "# $err";
}

# Code records.
{
    local $Storable::Eval = 1;
    my $r = thawed('code_short');
    ok(ref($r) eq 'CODE' && $r->() == 42, 'code compiled with $Storable::Eval');
    $r = thawed('code_long');
    ok(ref($r) eq 'CODE' && $r->() eq 'z' x 300, 'long code text');
    my $seen;
    local $Storable::Eval = sub { $seen = $_[0]; return sub { 'by callback' } };
    $r = thawed('code_short');
    ok($seen eq 'sub { 6 * 7 }' && $r->() eq 'by callback', 'code compiled by the $Storable::Eval callback');
    local $Storable::Eval = sub { $@ = "bad code\n"; return sub { 1 } };
    ok(!eval { thawed('code_short'); 1 } && $@ =~ /^code sub \{ 6 \* 7 \} caused an error: bad code/, 'callback error reported');
    local $Storable::Eval = sub { return 5 };
    ok(!eval { thawed('code_short'); 1 } && $@ eq "code sub { 6 * 7 } did not evaluate to a subroutine reference\n", 'callback without code');
}
{
    local $Storable::Eval = 0;
    local $Storable::forgive_me = 1;
    my $r = thawed('code_short');
    ok(ref($r) eq 'SCALAR' && $$r eq 'sub { 6 * 7 }', 'code text handed back with $Storable::forgive_me');
    local $Storable::forgive_me = 0;
    ok(!eval { thawed('code_short'); 1 } && $@ =~ /^Can't eval, please set \$Storable::Eval to a true value at /, 'code refused');
}

# Diagnostics of bad images: a table of image and message.
my @errors = (
    [backref_forward      => qr/^Object #5 should have been retrieved already at /],
    [backref_negative     => qr/^Object #-1 should have been retrieved already at /],
    # An array as its own element: only scalars fill element slots.
    [backref_self         => qr/^Corrupted storable string \(binary v2\.7\) at /],
    [future_minor         => qr/^Storable binary image v2\.8 more recent than I am \(v2\.7\) at /],
    [type_29              => qr/^Corrupted storable string \(binary v2\.7\) at /],
    [major_3              => qr/^Storable binary image v3\.7 more recent than I am \(v2\.7\) at /],
    [byteorder            => qr/^Byte order is not compatible at /],
    [intsize              => qr/^Integer size is not compatible at /],
    [longsize             => qr/^Long integer size is not compatible at /],
    [ptrsize              => qr/^Pointer size is not compatible at /],
    [doublesize           => qr/^Double size is not compatible at /],
    [code_bad_type        => qr/^Unexpected type 8 in retrieve_code\n\z/],
    [overloaded_unblessed => qr/^Cannot restore overloading on HASH\(0x[0-9a-f]+\) \(package <unknown>\) at /],
    [attach_with_list     => qr/^STORABLE_attach called with unexpected references at /],
    [hook_list_missing    => qr/^Object #9 should have been retrieved already at /],
    [hook_class_missing   => qr/^Class name #4 should have been seen already at /],
    [hook_bad_extra       => qr/^Corrupted storable string \(binary v2\.7\) at /],
    [class_index_missing  => qr/^Class name #5 should have been seen already at /],
    [class_index_negative => qr/^Class name #-1 should have been seen already at /],
    [neg_string           => qr/^Corrupted storable string \(binary v2\.7\) at /],
    [neg_array            => qr/^Corrupted storable string \(binary v2\.7\) at /],
    [neg_hash             => qr/^Corrupted storable string \(binary v2\.7\) at /],
    [neg_key              => qr/^Corrupted storable string \(binary v2\.7\) at /],
    [neg_class            => qr/^Corrupted storable string \(binary v2\.7\) at /],
    [neg_frozen           => qr/^Corrupted storable string \(binary v2\.7\) at /],
    ['old0_bad_marker.nat' => qr/^Corrupted storable string \(binary v0\.0\), current is v2\.7 at /],
    ['old0_unmapped.nat'  => qr/^Old tag 0x9 should have been mapped already at /],
    ['old0_type14.nat'    => qr/^Corrupted storable string \(binary v0\.0\), current is v2\.7 at /],
);
for my $row (@errors) {
    my ($name, $want) = @$row;
    my $err = eval { thawed($name); 1 } ? 'no error' : $@;
    ok($err =~ $want, "error: $name") or print "# $err";
}

# Values rebuilt before a bad or short record are freed with the context.
package Counted;
our $destroyed = 0;
sub DESTROY { $destroyed++ }
package main;
for my $name (qw(corrupt_after_object short_after_object)) {
    $Counted::destroyed = 0;
    my $r = eval { thawed($name) };
    ok(!defined $r && $Counted::destroyed == 1, "$name: object rebuilt before the failure destroyed");
}

# Newer minor versions are read only on request; their unknown types then
# croak with their own message.
{
    local $Storable::accept_future_minor = 1;
    my $r = eval { thawed('future_minor') };
    ok($r && !defined $$r, 'future minor accepted');
    my $err = eval { thawed('future_type'); 1 } ? '' : $@;
    ok($err =~ /^Storable binary image v2\.8 contains data of type 29\. This Storable is v2\.7 and can only handle data types up to 28 at /,
        'unknown type in a future minor') or print "# $err";
}

# Lengths and counts larger than the image: no value, nothing allocated.
for my $name (qw(huge_string huge_array huge_hash huge_hook_list)) {
    my $r = eval { thawed($name) };
    ok(!$@ && !defined $r, "$name: undef");
}

# Nesting deeper than the reader allows croaks instead of overflowing.
{
    my $err = eval { Storable::mretrieve("\x05\x07" . "\x04" x 300000 . "\x05"); 1 } ? '' : $@;
    ok($err =~ /^Max\. recursion depth with nested structures exceeded/, 'deep nesting refused') or print "# $err";
    my $r = Storable::mretrieve("\x05\x07" . "\x04" x 1000 . "\x05");
    my $depth = 0;
    $r = $$r, $depth++ while ref $r eq 'REF' || ref $r eq 'SCALAR';
    ok($depth == 1001, 'nesting of 1000 read (and the root reference)');
}

# Old layouts.
for my $name ('old0_shared.nat', 'old0_shared.net') {
    my $r = thawed($name);
    ok($r && @$r == 2 && $r->[0] eq 'x' && \$r->[0] == \$r->[1], "$name: shared element");
}
{
    my $r = thawed('old0_hash.nat');
    ok($r && $r->{a} == 1 && exists $r->{b} && !defined $r->{b}, 'old hash');
    $r = thawed('old0_blessed_root.nat');
    ok(ref($r) eq 'Foo' && reftype($r) eq 'HASH', 'old image: blessed root reference returned itself');
    $r = thawed('old1_blessed.nat');
    ok(ref($r) eq 'Foo' && $r->[0] eq 'x', 'major 1: bless note');
    $r = thawed('old1_long_class.net');
    ok(ref($r) eq 'Bar' && @$r == 0, 'major 1: long bless note');
}

# Every prefix of rich images ends in undef or the header diagnostic.
{
    my $bad = 0;
    for my $name (qw(hook_subobject.nat canonical.net old0_shared.nat bless_twice.nat restricted.net)) {
        my $img = $image{$name};
        for my $len (0 .. length($img) - 1) {
            my $r = eval { Storable::mretrieve(substr($img, 0, $len)) };
            next if !$@ && !defined $r;
            next if $@ =~ /^Magic number checking on storable string failed at /;
            $bad++;
            print "# $name cut at $len: ", ($@ || 'a value'), "\n";
        }
    }
    ok($bad == 0, 'truncated images');
}
done_testing();
