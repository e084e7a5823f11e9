# Under taint checks every value cloned from a tainted value is tainted,
# at any depth and whatever holds it; a clone of clean values is clean.
use Checks;
BEGIN { my ($lib) = $ENV{ZARN5LIB} =~ /^(.*)$/; unshift @INC, $lib; }
use Storable qw(dclone);

sub tainted { local $@; !eval { eval '1' . ($_[0] x 0); 1 } }

my $outside = substr($0, 0, 0);   # tainted, empty
die "the outside data is not tainted\n" unless tainted($outside);
my $word = "word$outside";
my $number = 0 + "42$outside";
die "the number is not tainted\n" unless tainted($number);

package Holder;
sub STORABLE_freeze { my ($self, $cloning) = @_; return ($self->{text}) }
sub STORABLE_thaw { my ($self, $cloning, $text) = @_; $self->{text} = $text }
package main;

# Name, the value cloned, the cloned value found in the clone.
for my $row (
    ['the referenced string', \$word, sub { ${ $_[0] } }],
    ['an element of an array', [$word], sub { $_[0][0] }],
    ['a number in an array', [$number], sub { $_[0][0] }],
    ['a value of a hash three levels down', { a => [{ b => $word }] }, sub { $_[0]{a}[0]{b} }],
    ['a field of an object', [bless({ text => $word }, 'Plain')], sub { $_[0][0]{text} }],
    ['the text a hook froze', [bless({ text => $word }, 'Holder')], sub { $_[0][0]{text} }],
) {
    my ($name, $value, $find) = @$row;
    my $clone = dclone($value);
    my $got = $find->($clone);
    ok($got eq $find->($value) && tainted($got), "a clone of $name that is tainted is tainted");
}

my $clean = dclone({ a => ['word', 42] });
ok(!tainted($clean->{a}[0]) && !tainted($clean->{a}[1]), 'a clone of clean values is clean');

done_testing();
