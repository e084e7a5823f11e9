# Long runs of ASCII between other characters and errors: UTF-8 decoding
# with each error mode, UTF-16 and UTF-32 in both directions.  The byte
# vectors are python3's utf-8 (errors="replace"), utf-16-be and utf-32-le.
use strict;
use Checks;
use Encode qw(decode encode find_encoding);

my $lax = find_encoding('utf8');
my $run = 'long ascii run ' x 5;
is(decode('UTF-8', "plain text then \xff more text"), "plain text then \x{fffd} more text",
   'a bad byte inside ASCII runs is replaced');
is(decode('UTF-8', "$run\xc3\xa9\xe6\x97\xa5tail"), "$run\x{e9}\x{65e5}tail", 'runs around well-formed characters');
{
    my $src = "$run\xffrest";
    is($lax->decode($src, Encode::FB_QUIET), $run, 'FB_QUIET keeps the run before the error');
    is($src, "\xffrest", 'and leaves the rest from the error on');
}
{
    my @warnings;
    local $SIG{__WARN__} = sub { push @warnings, $_[0] };
    is($lax->decode("$run\x80$run", Encode::FB_WARN), $run, 'FB_WARN returns the run before the error');
    ok(@warnings == 1, 'and warns once');
}
ok(!eval { $lax->decode("$run\x80", Encode::FB_CROAK); 1 } && $@ =~ /does not map to Unicode/, 'FB_CROAK dies after a run');

my $text = "ascii run of some length " x 3 . "\x{e9}\x{65e5}\x{1f600}" . 'x' x 20;
my $be16 = unpack 'H*', encode('UTF-16BE', $text);
is($be16, '0061' . '0073006300690069002000720075006e0020006f006600200073006f006d00650020006c0065006e0067007400680020'
         . ('0061' . '0073006300690069002000720075006e0020006f006600200073006f006d00650020006c0065006e0067007400680020') x 2
         . '00e965e5d83dde00' . '0078' x 20,
   'UTF-16BE of runs and a surrogate pair');
my $le32 = unpack 'H*', encode('UTF-32LE', $text);
my $asc = join '', map { sprintf '%02x000000', ord } split //, "ascii run of some length " x 3;
is($le32, $asc . 'e9000000e5650000' . '00f60100' . '78000000' x 20, 'UTF-32LE of runs');
for my $e ('UTF-16BE', 'UTF-16LE', 'UTF-32BE', 'UTF-32LE', 'UTF-16') {
    is(decode($e, encode($e, $text)), $text, "$e round trip");
}
done_testing();
