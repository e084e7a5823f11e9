# Data::Dumper: texts written by hand from the dumping rules, each checked
# to evaluate back to the value it came from (dumping the rebuilt value
# again gives the same text).
use Checks;
use Data::Dumper;

# A pattern's text without the flag groups that each rebuilding adds, and
# with "\/" (which a pattern reads as "/") written "/".
sub unwrapped {
    my ($text) = @_;
    1 while $text =~ s/^\(\?-xism:(.*)\)$/$1/s;
    $text =~ s{((?:^|[^\\])(?:\\\\)*)\\/}{$1/}g for 1, 2;
    return $text;
}

# Structural equality of acyclic data.
sub same {
    my ($x, $y) = @_;
    return !defined $y if !defined $x;
    return 0 if !defined $y || ref $x ne ref $y;
    my $type = ref $x;
    return $x eq $y if !$type;
    return "$x" eq "$y" if $type eq 'CODE';
    return unwrapped("$x") eq unwrapped("$y") if $type eq 'Regexp' || "$x" =~ /^\(\?/;
    my $base = "$x" =~ /=?(ARRAY|HASH|SCALAR|REF|GLOB)\(/ ? $1 : $type;
    if ($base eq 'ARRAY') {
        return 0 unless @$x == @$y;
        same($x->[$_], $y->[$_]) || return 0 for 0 .. $#$x;
        return 1;
    }
    if ($base eq 'HASH') {
        return 0 unless join("\0", sort keys %$x) eq join("\0", sort keys %$y);
        same($x->{$_}, $y->{$_}) || return 0 for keys %$x;
        return 1;
    }
    return same($$x, $$y) if $base eq 'SCALAR' || $base eq 'REF';
    return "$x" eq "$y";
}

# Each case: [what, settings, values, names, text, rebuild], where rebuild is
# 'same' (the rebuilt values equal the originals and dump the same text),
# 'values' (they are equal: a rebuilt string below 256 is no longer UTF-8, a
# rebuilt pattern wraps its flags once more), 'text' (they dump the same
# text) or 'none' (the text evaluates).
# Settings are method calls on the dumper object.
my $shared = [1];
my $cycle = []; push @$cycle, $cycle;
my $num = '007'; my $numeric = $num + 0;
my $utf = "caf\x{e9}"; utf8::upgrade($utf);
my $ascii_utf = 'plain'; utf8::upgrade($ascii_utf);
my $smile = "\x{263a}\$x\@y\"\\";
my @cases = (
    ['sorted hash of an array', [], [{a => 1, b => [1, 2]}], undef, <<'T', 'same'],
$VAR1 = {
          'a' => 1,
          'b' => [
                   1,
                   2
                 ]
        };
T
    ['names *a *b z', [], [[1, 2], 5, 7], [qw(*a *b z)], <<'T', 'same'],
@a = (
       1,
       2
     );
$b = 5;
$z = 7;
T
    ['terse leaves out the names', [Terse => 1], [[1, 2], 5], [qw(*a b)], <<'T', 'none'],
(
       1,
       2
     )
5
T
    ['*name of a hash and of code', [], [{x => 1}, \&same], [qw(*h *c)], <<'T', 'none'],
%h = (
       'x' => 1
     );
*c = sub { "DUMMY" };
T
    ['repeated reference', [], [{a => $shared, b => $shared}], undef, <<'T', 'none'],
$VAR1 = {
          'a' => [
                   1
                 ],
          'b' => $VAR1->{'a'}
        };
T
    ['repeated reference with purity', [Purity => 1], [{a => $shared, b => $shared}], undef, <<'T', 'same'],
$VAR1 = {
          'a' => [
                   1
                 ],
          'b' => []
        };
$VAR1->{'b'} = $VAR1->{'a'};
T
    ['repeated reference with deepcopy', [Deepcopy => 1], [[$shared, $shared]], undef, <<'T', 'same'],
$VAR1 = [
          [
            1
          ],
          [
            1
          ]
        ];
T
    ['cyclic array', [], [$cycle], undef, <<'T', 'none'],
$VAR1 = [
          $VAR1
        ];
T
    ['cyclic array with purity', [Purity => 1], [$cycle], undef, <<'T', 'text'],
$VAR1 = [
          []
        ];
$VAR1->[0] = $VAR1;
T
    ['numbers and numeric strings', [Indent => 0],
     [12345678901, 1234567890, -123456789, -1234567890, $num, 3.5, 0, ~0], undef,
     q{$VAR1 = '12345678901';$VAR2 = 1234567890;$VAR3 = -123456789;$VAR4 = '-1234567890';}
     . q{$VAR5 = '007';$VAR6 = '3.5';$VAR7 = 0;$VAR8 = '18446744073709551615';}, 'same'],
    ['byte strings stay raw', [Indent => 0], ["a\nb\x{e9}", "it's a \\", ''], undef,
     "\$VAR1 = 'a\nb\x{e9}';\$VAR2 = 'it\\'s a \\\\';\$VAR3 = '';", 'same'],
    ['UTF-8 strings', [Indent => 0], [$utf, $ascii_utf, $smile], undef,
     q{$VAR1 = "caf\x{e9}";$VAR2 = 'plain';$VAR3 = "\x{263a}\$x\@y\"\\\\";}, 'values'],
    ['undef and references to scalars', [Indent => 0], [undef, \'x', \\1, \undef], undef,
     q{$VAR1 = undef;$VAR2 = \'x';$VAR3 = \\\\1;$VAR4 = \undef;}, 'same'],
    ['keys without quotes', [Quotekeys => 0, Indent => 0],
     [{abc => 1, 'Foo::Bar' => 2, '::x' => 3, '1abc' => 4, 'a:b' => 5, 'a::' => 6, '' => 7, 'a b' => 8}], undef,
     q{$VAR1 = {'' => 7,'1abc' => 4,::x => 3,Foo::Bar => 2,'a b' => 8,'a::' => 6,'a:b' => 5,abc => 1};}, 'same'],
    ['UTF-8 key aligns by its byte length', [], [{"\x{263a}" => [1]}], undef, <<'T', 'same'],
$VAR1 = {
          "\x{263a}" => [
                   1
                 ]
        };
T
    ['globs', [Indent => 0], [*x, \*x, *{'main::a b'}, *Foo::bar], undef,
     q{$VAR1 = *::x;$VAR2 = \*::x;$VAR3 = *{'::a b'};$VAR4 = *Foo::bar;}, 'same'],
    ['patterns', [Indent => 0], [qr/a\/b/, qr{a\/b}, qr{c/d}, bless(qr/x/, 'Foo')], undef,
     q{$VAR1 = qr/(?-xism:a\/b)/;$VAR2 = qr/(?-xism:a\/b)/;$VAR3 = qr/(?-xism:c\/d)/;}
     . q{$VAR4 = bless( qr/(?-xism:x)/, 'Foo' );}, 'values'],
    ['objects', [], [bless({a => bless(\(my $o = 3), "It's")}, 'Foo::Bar')], undef, <<'T', 'same'],
$VAR1 = bless( {
                 'a' => bless( do{\(my $o = 3)}, 'It\'s' )
               }, 'Foo::Bar' );
T
    ['index comments at indent 3', [Indent => 3], [[1, [2]]], undef, <<'T', 'same'],
$VAR1 = [
          #0
          1,
          #1
          [
            #0
            2
          ]
        ];
T
    ['indent 1', [Indent => 1], [{a => [1, {}], b => []}], undef, <<'T', 'same'],
$VAR1 = {
  'a' => [
    1,
    {}
  ],
  'b' => []
};
T
    ['pad, varname, pair and bless', [Pad => '# ', Varname => 'X', Pair => ': ', Bless => 'Foo::mk', Indent => 1],
     [{k => bless([], 'C')}], undef, <<'T', 'none'],
# $X1 = {
#   'k': Foo::mk( [], 'C' )
# };
T
    ['a named value reached twice', [], [[\$num, \$num]], ['list'], <<'T', 'none'],
$list = [
          \'007',
          $list->[0]
        ];
T
    ['a named value reached twice with deepcopy', [Deepcopy => 1], [[\$num, \$num]], ['list'], <<'T', 'same'],
$list = [
          \'007',
          \'007'
        ];
T
    ['a plain value reached by name and by reference', [], [$shared, \$shared->[0]], undef, <<'T', 'same'],
$VAR1 = [
          1
        ];
$VAR2 = \$VAR1->[0];
T
);

sub dumper_for {
    my ($settings, $values, $names) = @_;
    my $d = Data::Dumper->new($values, $names)->Sortkeys(1);
    for (my $i = 0; $i < @$settings; $i += 2) {
        my $method = $settings->[$i];
        $d->$method($settings->[$i + 1]);
    }
    return $d;
}

my $package = 0;
for my $case (@cases) {
    my ($what, $settings, $values, $names, $want, $rebuild) = @$case;
    my $got = dumper_for($settings, $values, $names)->Dump;
    is($got, $want, "text of $what");
    # The code placeholder and a bless name of our own do not rebuild; terse
    # text has no names to rebuild into.
    next if $got =~ /DUMMY|Foo::mk/ || grep { $_ eq 'Terse' } @$settings;
    my @stmt_names = $got =~ /(?:^|;)([\$\@%]\w+) = /mg;
    ++$package;
    my $ok = eval "no strict; package DDT$package; $got; 1";
    ok($ok, "text of $what evaluates") or print "# $@\n";
    my @rebuilt = map {
        my ($sigil, $word) = /^(.)(.*)$/;
        no strict 'refs';
        my $full = "DDT${package}::$word";
        $sigil eq '$' ? ${$full} : $sigil eq '@' ? \@{$full} : \%{$full};
    } @stmt_names;
    next if $rebuild eq 'none';
    ok(same(\@rebuilt, $values), "$what rebuilds equal values") if $rebuild eq 'same' || $rebuild eq 'values';
    next if $rebuild eq 'values';
    my @plain_names = map { /^\$(.*)/ ? $1 : '*' . substr($_, 1) } @stmt_names;
    is(scalar dumper_for($settings, \@rebuilt, \@plain_names)->Dump, $got, "$what dumps the same when rebuilt");
}

# Round trips: the rebuilt values equal the originals and dump the same.
my @trips = (
    ['nested data', {a => [1, 'two', {three => 3.5}], 'b c' => \"d", e => undef, f => ''}],
    ['quotes and backslashes', ["it's", 'back\\slash', "\\'", "'\\", 'trailing\\']],
    ['patterns with slashes', [qr/a\/b/, qr{a\/b}, qr{c/d}, qr{\\/}, qr/x\\\/y/]],
    ['UTF-8 text', [$utf, $smile, "\x{10ffff}", "\x{100}\n\t\$", {"\x{263a}k" => "v\x{263a}"}]],
    ['bytes', [join('', map { chr } 0 .. 255)]],
    ['objects', [bless({x => [bless(\(my $z = 'q'), 'S')]}, 'O::P')]],
);
for my $trip (@trips) {
    my ($what, $value) = @$trip;
    for my $indent (0, 1, 2) {
        my $text = Data::Dumper->new([$value])->Indent($indent)->Sortkeys(1)->Dump;
        my $VAR1;
        my $back = eval "$text; \$VAR1";
        ok(!$@ && same($back, $value), "$what round-trips at indent $indent") or print "# $@# $text";
        next if $what =~ /UTF-8|pattern/;
        my $text2 = Data::Dumper->new([$back])->Indent($indent)->Sortkeys(1)->Dump;
        is($text2, $text, "$what dumps the same again at indent $indent");
    }
}

# A rebuilt pattern matches what the original matches.
{
    my $VAR1;
    my $back = eval(Data::Dumper->new([[qr/a\/b/, qr{\\/}, qr{x\/y}]])->Dump . '; $VAR1');
    ok($back && 'a/b' =~ $back->[0] && '\\/' =~ $back->[1] && 'x/y' =~ $back->[2] && 'x\\/y' !~ $back->[2],
       'rebuilt patterns match as the originals did') or print "# $@";
}

# Shared and cyclic data rebuilt under purity.
{
    my $r = {name => 'r'};
    my $data = {a => $r, b => [$r, $r], c => {self => undef}};
    $data->{c}{self} = $data;
    my $text = Data::Dumper->new([$data])->Purity(1)->Sortkeys(1)->Dump;
    my $VAR1;
    my $back = eval "$text; \$VAR1";
    ok(!$@ && ref $back eq 'HASH', 'cyclic data with purity evaluates') or print "# $@";
    ok($back->{a} == $back->{b}[0] && $back->{b}[1] == $back->{a}, 'shared references are shared again');
    ok($back->{c}{self} == $back, 'the cycle is rebuilt');
    is(Data::Dumper->new([$back])->Purity(1)->Sortkeys(1)->Dump, $text, 'the rebuilt data dumps the same');
    $data->{c}{self} = undef;
}

done_testing();
