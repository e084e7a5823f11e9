# Under taint checks every result of Cwd is tainted, an undef from abs_path
# included.
BEGIN { my ($lib) = $ENV{ZARN5LIB} =~ /^(.*)$/; unshift @INC, $lib; }
use Cwd qw(abs_path getcwd fastcwd);

my $n = 0;
sub ok { die "ok() takes a result and a name, line " . (caller)[2] . "\n" unless @_ == 2; my ($ok, $what) = @_; ++$n; print $ok ? "ok $n - $what\n" : "not ok $n - $what\n"; $ok }
sub tainted { local $@; !eval { eval '1' . ($_[0] x 0); 1 } }

ok(!tainted('/'), 'a literal is not tainted');
my @results = (
    [getcwd(), 'getcwd'],
    [fastcwd(), 'fastcwd'],
    [abs_path('/'), 'abs_path of a path'],
    [abs_path('/no-such-dir/x'), 'an undef from abs_path'],
);
ok(tainted($_->[0]), "$_->[1] is tainted") for @results;
ok(!defined $results[3][0], 'the failed abs_path is undef');
print "1..$n\n";
