# A /g match with groups keeps no copy of its subject.  When the subject's
# text is then replaced, the offsets of a UTF-8 match can no longer be
# counted in characters and read as undefined, and so do the groups; the
# traced engine of the re module follows the same notes of which text a
# match saw as the built-in one.
use strict;
use warnings;
use Checks;

sub after_change {
    my ($s) = @_;
    my $before = "$-[1] $+[2] $1";
    $_[0] = "\x{102}" x 300;  # a new, larger buffer
    return join ' ', $before, '|', map { $_ // 'u' } $-[1], $+[2], $1;
}

my $subject = "\x{100}ab\x{101}cd" x 2;
my $plain = do {
    my $s = $subject;
    $s =~ /(b)(\x{101})/g;
    after_change($s);
};
my $traced = do {
    use re 'debug';
    BEGIN { ${^RE_DEBUG_FLAGS} = 0 }
    my $s = $subject;
    $s =~ /(b)(\x{101})/g;
    after_change($s);
};
is($plain, '2 4 b | u u u', 'built-in engine');
is($traced, '2 4 b | u u u', 'traced engine');
done_testing();
