# A line-anchored pattern whose floating check substring keeps standing
# where a match could start anyway: the pre-check gives that substring up
# part way through the scan of the line starts, and the scan must go on to
# the later lines without it.  Expected offsets from python3's
# re.search(pat, subject, re.M).
use strict;
use Checks;

my @cases = (
    # subject,                  pattern,           start, end (undef: no match)
    [("a\n" x 150) . 'zc',      '^\w+?[cz]+$',     300, 302],
    [("a\n" x 150) . "zc\n",    '^\w+?[cz]+$',     300, 302],
    [("ab\n" x 120) . "zzc\n",  '^\w+?[cz]+$',     360, 363],
    [("\n" x 200) . 'zc',       '^\w+?[cz]+$',     200, 202],
    [("a\n" x 150) . 'zd',      '^\w+?[cz]+$',     undef, undef],
);
for my $case (@cases) {
    my ($subject, $pattern, @want) = @$case;
    my @got = $subject =~ /$pattern/m ? ($-[0], $+[0]) : (undef, undef);
    my $show = join ',', map { defined $_ ? $_ : 'undef' } @got;
    ok($show eq join(',', map { defined $_ ? $_ : 'undef' } @want), "/$pattern/m: $show");
}

# The same pattern used again and again finds every matching line.
{
    my $subject = ("a\n" x 150) . "zc\nzz";
    my $re = qr/^\w+?[cz]+$/m;
    my $all = 0;
    for (1 .. 5) { my @m = $subject =~ /$re/g; $all += @m }
    ok($all == 10, "two matches on each of five runs: $all");
}
done_testing();
