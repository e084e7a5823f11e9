# `$h{KEY}` and `$h{KEY}++` of a lexical hash at a lexical, package-scalar,
# `$_` or constant key: the value `++` leaves for every kind of value (the
# integer limits, floats, strings that count as text or as numbers), new
# keys, tied and restricted hashes, a tied key, read-only values, the
# uninitialized-key warning, elements under local; the word count of
# `split ' '` through a foreach and its sort by count.
use strict;
use warnings;
use Checks;
use Hash::Util qw(lock_keys);
plan(14);

# What ++ leaves, by the language's rules (increment of a string that looks
# like a number is numeric, of a letters-then-digits string is by
# character; an integer at the top of the signed range moves on as
# unsigned, at the top of the unsigned range as a float, printed with 15
# significant digits as python3's '%.15g' gives it).
{
    my @cases = (
        [undef, "1"], [0, "1"], [-1, "0"], [41, "42"],
        [9223372036854775806, "9223372036854775807"], [9223372036854775807, "9223372036854775808"],
        [18446744073709551615, "1.84467440737096e+19"], [-9223372036854775808, "-9223372036854775807"],
        [1.5, "2.5"], [-0.0, "1"], ["9", "10"], ["a9", "b0"], ["Az", "Ba"], ["zz", "aaa"], ["", "1"],
        ["1e3", "1001"], [" 12", "13"],
    );
    my (%h, @bad);
    for my $case (@cases) {
        my ($start, $want) = @$case;
        my $k = "key";
        $h{$k} = $start;
        $h{$k}++;
        push @bad, (defined $start ? $start : "undef") . " -> $h{$k}" if "$h{$k}" ne $want;
    }
    ok(!@bad, "++ of every kind of value") or diag("@bad");
}

# The kinds of key, the count of new and old keys, keys() afterwards.
our $pkg = "p";
{
    my %h;
    my $lex = "l";
    $h{$lex}++ for 1 .. 3;
    $h{$pkg}++ for 1 .. 2;
    $h{const}++;
    $h{$_}++ for qw(l p x x);
    is(join(",", map { "$_=$h{$_}" } sort keys %h), "const=1,l=4,p=3,x=2", "lexical, package, constant and \$_ keys");
    is(scalar(keys %h), 4, "keys count");
    my @read = ($h{$lex}, $h{$pkg}, $h{const}, defined $h{missing} ? 1 : 0);
    ok("@read" eq "4 3 1 0" && !exists $h{missing}, "reads create nothing");
}

# The uninitialized key warning names the variable.
{
    my (%h, @warned);
    local $SIG{__WARN__} = sub { push @warned, $_[0] };
    my $u;
    $h{$u}++;
    my $x = $h{$u};
    ok(@warned == 2 && !grep({ !/^Use of uninitialized value \$u in hash element/ } @warned) && $h{""} == 1,
       "uninitialized key warning")
        or diag("@warned");
}

# A read-only value refuses ++; a restricted hash refuses a new key.
{
    my %h = (a => 1, b => 5);
    Internals::SvREADONLY($h{a}, 1);
    ok(!eval { $h{a}++; 1 } && $@ =~ /^Modification of a read-only value attempted/ && $h{a} == 1,
       "read-only value");
    lock_keys(%h);
    $h{b}++;
    ok(!eval { my $k = "c"; $h{$k}++; 1 } && $@ =~ /^Attempt to access disallowed key 'c' in a restricted hash/
       && $h{b} == 6, "restricted hash");
}

# A tied hash hears FETCH and STORE for ++, FETCH for a read; a tied key
# is fetched for each lookup.
{
    package Logged;
    our @log;
    sub TIEHASH { bless {}, shift }
    sub FETCH { push @log, "F$_[1]"; $_[0]{$_[1]} }
    sub STORE { push @log, "S$_[1]=$_[2]"; $_[0]{$_[1]} = $_[2] }
    sub EXISTS { exists $_[0]{$_[1]} }
    package Key;
    our $fetched = 0;
    sub TIESCALAR { my $v = $_[1]; bless \$v }
    sub FETCH { $fetched++; ${$_[0]} }
    package main;
    tie my %t, "Logged";
    my $k = "a";
    $t{$k}++;
    $t{$k}++;
    my $v = $t{$k};
    is("@Logged::log $v", "Fa Sa=1 Fa Sa=2 Fa 2", "tied hash");
    tie my $key, "Key", "w";
    my %h;
    $h{$key}++;
    $h{$key}++;
    ok($h{w} == 2 && $Key::fetched == 2, "tied key fetched once a lookup") or diag($Key::fetched);
}

# local on an element and the value after the scope.
{
    my %h = (a => 1);
    {
        local $h{a} = 10;
        $h{a}++;
        is($h{a}, 11, "++ of a localized element");
    }
    $h{a}++;
    is($h{a}, 2, "the element restored");
}

# The word count: split ' ' skips leading whitespace, cuts at runs of
# whitespace (Unicode spaces on a UTF-8 string), hands the foreach copies
# that it may change; the sort orders by count down, then by word.
{
    my %count;
    my @lines = ("  the cat\tsat  on\nthe mat ", "the\x{2003}cat\x{3000}ran", "", "   ");
    for my $line (@lines) {
        $count{$_}++ for split ' ', $line;
        $_ = "changed" for split ' ', $line;
    }
    ok($lines[0] eq "  the cat\tsat  on\nthe mat " && !exists $count{changed}, "fields are copies");
    my @top = sort { $count{$b} <=> $count{$a} || $a cmp $b } keys %count;
    is(join(",", map { "$_=$count{$_}" } @top), "the=3,cat=2,mat=1,on=1,ran=1,sat=1", "counted and sorted");
    my @refs;
    push @refs, \$_ for split ' ', "x y z";
    ${ $refs[1] } .= "!";
    is(join(",", map { $$_ } @refs), "x,y!,z", "fields outlive the loop through references");
}
