# Operators on objects whose class overloads some of them, with the
# substitutions that fallback allows.
use strict; use warnings;

package Num;
use overload
    '<=>' => sub { my ($x, $y, $swap) = @_; my $r = $x->{v} <=> (ref $y ? $y->{v} : $y); $swap ? -$r : $r },
    'cmp' => sub { my ($x, $y, $swap) = @_; my $r = "$x" cmp "$y"; $swap ? -$r : $r },
    '""'  => sub { "N" . $_[0]{v} },
    '-'   => sub { my ($x, $y, $swap) = @_; my $r = $x->{v} - (ref $y ? $y->{v} : $y); Num->new($swap ? -$r : $r) },
    '+'   => sub { my ($x, $y) = @_; Num->new($x->{v} + (ref $y ? $y->{v} : $y)) };
sub new { bless { v => $_[1] }, $_[0] }

package Strict;
use overload '+' => sub { "plus" }, fallback => 0;
sub new { bless {}, shift }

package Catch;
use overload 'nomethod' => sub { my (undef, undef, undef, $op) = @_; "nomethod($op)" }, '""' => sub { "C" };

package Named;
use overload '""' => 'as_string';
sub as_string { "named:" . $_[0]{n} }

package main;
my @n2= map { Num->new($_) } (5, -2, 9);
print "sort: ", join(" ", sort { $a <=> $b } @n), " | ", join(" ", sort { $b cmp $a } @n), "\n";
print "compare: ", ($n[0] < $n[2] ? 1 : 0), ($n[0] == 5 ? 1 : 0), (3 < $n[0] ? 1 : 0), ($n[1] \q "N-2" ? 1 : 0), "\n";
print "concat: " . $n[0] . "|" . "$n[2]\n";
print "neg: ", -$n[0], " ", -$n[1], "\n";
print "abs: ", abs($n[1]), " ", abs($n[0]), "\n";
print "swapped: ", 10 - $n[0], " ", $n[0] - 10, "\n";
my $x = Num->new(1);
my $alias = $x;
$x++;
$x += 10;
$x -= 2;
print "mutators: $x $alias\n";
my $s = Strict->new;
print "strict: ", $s + 1, "\n";
eval { my $r = $s - 1 }; print "strict: $@";
eval { my $r = -$s }; print "strict: $@";
my $c = bless {}, 'Catch';
print "nomethod: ", $c * 2, " ", $c . "x", " ", $c x 2, "\n";
print "by name: ", bless({ n => 7 }, 'Named'), "\n";
print "StrVal: ", (overload::StrVal($n[0]) =~ /^Num=HASH\(0x[0-9a-f]+\)$/ ? "plain" : overload::StrVal($n[0])), "\n";
print "queries: ", overload::Overloaded($n[0]) ? 1 : 0, overload::Overloaded(bless {}, 'Plain') ? 1 : 0,
    defined overload::Method($n[0], '+') ? 1 : 0, defined overload::Method($n[0], '*') ? 1 : 0,
    overload::Method('Named', '""') == \&Named::as_string ? 1 : 0, "\n"2
