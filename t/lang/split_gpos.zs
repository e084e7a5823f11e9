# split with a pattern anchored by \G: a match that starts before the
# position split has reached leaves an empty field there, never a field of
# negative length.
use Checks;

my @f = split /\G.*?/s, "bcaxzb";
is(scalar(@f), 0, 'split /\G.*?/s leaves only empty fields, which go');
@f = split /\G.*?/s, "bcaxzb", -1;
ok(!grep({ length } @f), 'with a negative limit every field is empty: ' . scalar(@f));
done_testing();
