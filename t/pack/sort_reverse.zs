# sort with default, numeric, named, prototyped and stable comparators;
# reverse in list and scalar context.
use Checks;
sub j { join ',', @_ }

ok(j(sort qw(pear Apple banana apple)) eq 'Apple,apple,banana,pear', 'string order');
ok(j(sort { $a <=> $b } 10, 9, 100, -1, 2.5) eq '-1,2.5,9,10,100', 'numeric');
ok(j(sort { $b <=> $a } 1 .. 5) eq '5,4,3,2,1', 'descending');
ok(j(reverse sort { $a <=> $b } 3, 1, 2) eq '3,2,1', 'reverse sort');
sub by_len { length($a) <=> length($b) or $a cmp $b }
ok(j(sort by_len qw(ccc a bb aa b)) eq 'a,b,aa,bb,ccc', 'named comparator');
my $cmp = sub { $b cmp $a };
ok(j(sort $cmp qw(a c b)) eq 'c,b,a', 'comparator in a variable');
sub proto($$) { my ($x, $y) = @_; $x <=> $y }
ok(j(sort proto 3, 11, 2) eq '2,3,11', 'prototyped comparator');
# stability: equal keys keep their input order (merge sort)
my @recs = map { [ $_, int($_ / 10) ] } 31, 12, 35, 17, 33, 10;
ok(j(map { $_->[0] } sort { $a->[1] <=> $b->[1] } @recs) eq '12,17,10,31,35,33', 'stable');
# sort in place and of an empty list
my @arr = (3, 1, 2);
@arr = sort { $a <=> $b } @arr;
ok(j(@arr) eq '1,2,3', 'in place');
ok(j(sort()) eq '', 'empty');
# $a and $b are set in the package that calls sort
package Other;
sub cmp_own { $a <=> $b }
sub cmp_main { $main::a <=> $main::b }
package main;
ok(j(sort Other::cmp_main 2, 1, 3) eq '1,2,3', 'caller package variables');
ok(j(sort Other::cmp_own 2, 1, 3) eq '2,1,3', 'comparator package variables untouched');
# numeric sort of mixed strings warns only under warnings; undef sorts first
{ no warnings; ok(j(map { defined $_ ? $_ : 'u' } sort { $a cmp $b } 'b', undef, 'a') eq 'u,a,b', 'undef first'); }
# scalar reverse
ok(scalar(reverse 'hello') eq 'olleh', 'scalar reverse');
ok(scalar(reverse 'ab', 'cd') eq 'dcba', 'scalar reverse of a list');
{ local $_ = 'topic'; ok(scalar(reverse) eq 'cipot', 'reverse of $_'); }
my %h = (a => 1, b => 2);
my %inv = reverse %h;
ok($inv{1} eq 'a' && $inv{2} eq 'b', 'hash inversion');
ok(j(reverse 1 .. 4) eq '4,3,2,1', 'list reverse');
# sort returning from a sub and numeric sort of large values
sub sorted { return sort { $a <=> $b } @_ }
ok(j(sorted(3, 2, 1)) eq '1,2,3', 'sort as return value');
ok(j(sort { $a <=> $b } 18446744073709551615, 1, 9223372036854775807) eq '1,9223372036854775807,18446744073709551615', 'large integers');
done_testing();
