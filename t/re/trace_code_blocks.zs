# The traced matcher with code blocks and called patterns: the trace goes on
# across a block that frees its temporaries and past a called pattern that
# is gone, and the matches give what the untraced matcher gives.
use strict;
use warnings;
use Checks;

my @cases = (
    ['aaab', q{^(?:a(?{ $count++ }))+b}, 'a code block inside a repeated group'],
    ['xaay', q{x(??{ "a" })+y},          'a called pattern, repeated'],
    ['xaaz', q{x(??{ "a" })+y|xa+z},     'a called pattern that fails, then another branch'],
    ['abc',  q{a(?{ my @tmp = (1) x 50; 1 })b(??{ "c" })}, 'temporaries made and freed inside the match'],
);
for my $case (@cases) {
    my ($subject, $pattern, $what) = @$case;
    our $count = 0;
    my $plain = eval qq{ use re 'eval'; local \$count = 0; [scalar(\$subject =~ /$pattern/), \$&, \$count] };
    open my $saved, '>&', \*STDERR or die "dup: $!";
    open STDERR, '>', '/dev/null' or die "null: $!";
    my $traced = eval qq{ use re 'debug'; use re 'eval'; local \$count = 0; [scalar(\$subject =~ /$pattern/), \$&, \$count] };
    my $error = $@;
    open STDERR, '>&', $saved or die "restore: $!";
    ok(defined $plain && defined $traced && "@$plain" eq "@$traced", "$what: @{$plain // []} | @{$traced // []} $error");
}
done_testing();
