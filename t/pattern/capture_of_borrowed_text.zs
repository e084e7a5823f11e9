# The match variables after a /g match on a value whose text is made for
# the match (a reference, a blessed object, a code reference, a glob): the
# text is gone when the statement ends, and the captures must still read
# what was matched.  Between the match and the reads, enough strings are
# made to take the freed text's place.  (No $& here: seeing it anywhere
# makes every match keep a copy.)
use strict;
use warnings;
use Checks;

sub churn { my @junk = map { "Y" x 20 } 1 .. 100; scalar @junk }

our $glob_target;
my @subjects = (
    [ "array reference", [] ],
    [ "hash reference",  {} ],
    [ "code reference",  sub { 1 } ],
    [ "blessed object",  bless({}, "Some::Class") ],
    [ "scalar reference", \"text" ],
    [ "glob",            *glob_target ],
);

for my $row (@subjects) {
    my ($name, $subject) = @$row;
    my $text = "$subject";
    my ($first, $second) = (substr($text, 0, 1), substr($text, 1, 1));

    $subject =~ /(?<n>.)(.)/g;
    churn();
    is("$1|$2|$+{n}|$+|$^N|$-[0]|$+[0]", "$first|$second|$first|$second|$second|0|2",
       "$name: captures after a scalar /g match");

    pos($subject) = undef;
    my @all = ($subject =~ /(.)/g);
    churn();
    is($1, substr($text, -1), "$name: capture after a list /g match");
    is(scalar(@all), length($text), "$name: the list /g match saw every character");

    $subject =~ /(.)$/;
    churn();
    is($1, substr($text, -1), "$name: capture after a match without /g");
}

done_testing();
