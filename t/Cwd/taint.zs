# Under taint checks every result of Cwd is tainted, an undef from abs_path
# included.
use Checks;
BEGIN { my ($lib) = $ENV{ZARN5LIB} =~ /^(.*)$/; unshift @INC, $lib; }
use Cwd qw(abs_path getcwd fastcwd);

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
done_testing();
