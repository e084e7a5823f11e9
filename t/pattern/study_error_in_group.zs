# A compile error found while the optimiser walks the body of an
# independent group: the pattern is refused with the error, and nothing
# of the walk is left behind (the sanitizer build checks the leak).
use strict;
use warnings;
use Checks;

for my $pattern ('(?>(?<=a*)b)', 'x(?>a|(?<!b+))', '(?>(?>(?<=c|bb*)))') {
    my $re = eval { qr/$pattern/ };
    like($re ? 'compiled' : $@, qr/^Variable length lookbehind not implemented in regex m\/\Q$pattern\E\//,
         "/$pattern/ is refused");
}
# A pattern whose quantified independent group always takes text is no
# null-string loop.
{
    my @warnings;
    local $SIG{__WARN__} = sub { push @warnings, $_[0] };
    my $re = eval q{ use warnings; qr/(?:(?>b+))+/ };
    ok($re && 'abbb' =~ $re && $& eq 'bbb', 'a quantified independent group matches');
    is(join('', @warnings), '', 'and gives no warning');
    @warnings = ();
    eval q{ use warnings; qr/(?:(?=b))+/ };
    like(join('', @warnings), qr/^\(\?:\(\?=b\)\)\+ matches null string many times in regex/,
         'a quantified assertion warns');
}
done_testing();
