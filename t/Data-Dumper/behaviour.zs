# Data::Dumper: freezer and toaster methods, sort subs, depth limits, glob
# slots under purity, warnings, list context, usage errors, objects without
# a seen table and data nested too deeply.
use Checks;
use Data::Dumper;

my @warnings;
$SIG{__WARN__} = sub { push @warnings, $_[0] };
sub dumped { my $d = Data::Dumper->new(@_)->Indent(0)->Sortkeys(1); $d }
our $num;
use Scalar::Util ();

{
    package Frosty;
    sub freeze { $_[0]{frozen} = 1 }
    sub replace { $_[0] = [bless {}, 'Other'] }
    sub to_plain { $_[0] = 'plain now' }
    sub fail { die "no freezing\n" }
    package Other;
}
# [what, freezer method, toaster method, text]
my @freezers = (
    ['freezer changes the object', 'freeze', '', q{$VAR1 = bless( {'frozen' => 1,'x' => 1}, 'Frosty' );}],
    ['freezer replaces its argument', 'replace', '', q{$VAR1 = [bless( {}, 'Other' )];}],
    ['freezer leaves no reference', 'to_plain', '', q{$VAR1 = 'plain now';}],
    ['class without the method', 'nonesuch', '', q{$VAR1 = bless( {'x' => 1}, 'Frosty' );}],
    ['toaster', '', 'thaw', q{$VAR1 = bless( {'x' => 1}, 'Frosty' )->thaw();}],
);
for my $case (@freezers) {
    my ($what, $freezer, $toaster, $want) = @$case;
    is(scalar dumped([bless {x => 1}, 'Frosty'])->Freezer($freezer)->Toaster($toaster)->Dump, $want, $what);
}
@warnings = ();
is(scalar dumped([bless {x => 1}, 'Frosty'])->Freezer('fail')->Dump, q{$VAR1 = bless( {'x' => 1}, 'Frosty' );},
   'a failing freezer leaves the object as it was');
ok(@warnings == 1 && $warnings[0] eq "WARNING(Freezer method call failed): no freezing\n",
   'and warns with its error, which ends in a newline and so gets no location')
    or print "# @warnings";
ok($@ eq "no freezing\n", 'the error stays in $@');

# Sort subs: the keys and order they choose; a wrong result warns.
my %h = (a => 1, b => 2, c => 3);
is(scalar dumped([\%h])->Sortkeys(sub { [reverse sort keys %{$_[0]}] })->Dump, q{$VAR1 = {'c' => 3,'b' => 2,'a' => 1};},
   'a sort sub chooses the order');
is(scalar dumped([\%h])->Sortkeys(sub { ['b', 'zz'] })->Dump, q{$VAR1 = {'b' => 2,'zz' => undef};},
   'keys of a sort sub that the hash lacks dump as undef');
@warnings = ();
is(scalar dumped([\%h])->Sortkeys(sub { 'b' })->Dump, q{$VAR1 = {};}, 'a sort sub without an array writes no pairs');
ok(@warnings == 1 && $warnings[0] eq "Sortkeys subroutine did not return ARRAYREF\n", 'and warns') or print "# @warnings";
@warnings = ();
is(scalar dumped([\%h])->Sortkeys(sub { die "sorry\n" })->Dump, q{$VAR1 = {};}, 'a dying sort sub writes no pairs');
ok(@warnings == 1 && $@ eq "sorry\n", 'and its error stays in $@');

# Depth limit: deeper references are written as their string form.
my $deep = {a => [1], b => 2};
my $text = dumped([$deep])->Maxdepth(1)->Dump;
ok(scalar($text =~ /^\$VAR1 = \{'a' => 'ARRAY\(0x[0-9a-f]+\)','b' => 2\};$/), 'maxdepth writes deeper references as strings')
    or print "# $text\n";
{
    package Talker;
    use overload '""' => sub { "it's \\ 'quoted'; die 'evaluated'" }, fallback => 1;
}
$text = dumped([[bless {}, 'Talker']])->Maxdepth(1)->Dump;
is($text, q{$VAR1 = ['it\'s \\\\ \'quoted\'; die \'evaluated\''];}, 'a string form beyond the depth limit is quoted');
{
    my $VAR1;
    ok(eval("$text; 1") && $VAR1->[0] eq "it's \\ 'quoted'; die 'evaluated'", 'and evaluates to that text') or print "# $@";
}
is(scalar dumped([$deep])->Maxdepth(1)->Purity(1)->Dump, q{$VAR1 = {'a' => [1],'b' => 2};}, 'purity overrides maxdepth');

# Code references and other referents.
@warnings = ();
is(scalar dumped([sub { 1 }])->Dump, q{$VAR1 = sub { "DUMMY" };}, 'code is a placeholder');
ok(!@warnings, 'without purity code is not warned about');
is(scalar dumped([sub { 1 }])->Purity(1)->Dump, q{$VAR1 = sub { "DUMMY" };}, 'code under purity');
ok(@warnings == 1 && scalar($warnings[0] =~ /^Encountered CODE ref, using dummy placeholder at /), 'warns under purity');
@warnings = ();
is(scalar dumped([*STDERR{IO}])->Dump, q{$VAR1 = bless( , 'ZarnIO::Handle' );}, 'an I/O handle has no text')
    if ref *STDERR{IO} eq 'ZarnIO::Handle';
is(scalar dumped([[*STDERR{IO}]])->Dump =~ /^\$VAR1 = \[bless\( , '[\w:]+' \)\];$/ ? 1 : 0, 1, 'an I/O handle inside data');
ok(@warnings >= 1 && scalar($warnings[-1] =~ /^cannot handle ref type 15 at /), 'and warns with its type') or print "# @warnings";

# Tied aggregates are read through their ties.
{
    package Tied::Hash;
    sub TIEHASH { bless {data => {a => 1, b => [2]}}, shift }
    sub FETCH { $_[0]{data}{$_[1]} }
    sub EXISTS { exists $_[0]{data}{$_[1]} }
    sub FIRSTKEY { 'a' }
    sub NEXTKEY { $_[1] eq 'a' ? 'b' : undef }
    package Tied::Array;
    sub TIEARRAY { bless [], shift }
    sub FETCHSIZE { 3 }
    sub FETCH { $_[1] * 10 }
}
tie my %tied_hash, 'Tied::Hash';
tie my @tied_array, 'Tied::Array';
is(scalar dumped([\%tied_hash, \@tied_array])->Dump, q{$VAR1 = {'a' => 1,'b' => [2]};$VAR2 = ['0','10','20'];},
   'tied hash and array (a tied value is a string: its number is not public)');

# Glob slots under purity.
our ($gx, @gx, %gx) = ('s');
@gx = (1);
%gx = (k => 'v');
is(scalar Data::Dumper->new([*gx])->Purity(1)->Sortkeys(1)->Dump, <<'T', 'purity writes the slots of a glob');
$VAR1 = *::gx;
*::gx = \'s';
*::gx = [
          1
        ];
*::gx = {
          'k' => 'v'
        };
T

# List context: one text per value; scalar context: all of them.
my @texts = Data::Dumper->new([1, [2]], ['a'])->Indent(0)->Dump;
ok(@texts == 2 && $texts[0] eq '$a = 1;' && $texts[1] eq '$VAR2 = [2];', 'list context gives one text per value')
    or print "# @texts\n";
my @none = Data::Dumper->new([])->Dump;
ok(@none == 0, 'no values give no texts in list context');
is(scalar Data::Dumper->new([])->Dump, '', 'and an empty text in scalar context');
is(scalar Dumper(1, 'x'), "\$VAR1 = 1;\n\$VAR2 = 'x';\n", 'Dumper');
{
    local $Data::Dumper::Sortkeys = 1;
    local $Data::Dumper::Indent = 1;
    is(scalar Dumper({b => [1], a => 'x'}), <<'T', 'the package settings shape Dumper');
$VAR1 = {
  'a' => 'x',
  'b' => [
    1
  ]
};
T
    is(scalar Data::Dumper->new([{b => [1], a => 'x'}], ['name'])->Terse(1)->Dump, <<'T', 'and new objects');
{
  'a' => 'x',
  'b' => [
    1
  ]
}
T
}
is(scalar Data::Dumper->new([[1]])->Dump, "\$VAR1 = [\n          1\n        ];\n", 'local settings end with their block');

# The seen table outlives a call: a later Dump reaches earlier values by name.
my $shared = [1];
my $d = Data::Dumper->new([$shared], ['first'])->Indent(0);
$d->Dump;
$d->Values([[$shared]])->Names([]);
is(scalar $d->Dump, q{$VAR1 = [$first];}, 'a later dump names what an earlier one saw');
is(scalar $d->Reset->Dump, q{$VAR1 = [[1]];}, 'Reset forgets it');
# A seen entry without a name is warned about.
my $obj = Data::Dumper->new([$shared])->Indent(0);
$obj->{seen}{pack 'Q', Scalar::Util::refaddr($shared)} = [undef, $shared] if eval { require Scalar::Util; 1 };
@warnings = ();
is(scalar $obj->Dump, q{$VAR1 = ;}, 'a seen entry without a name writes nothing');
ok(@warnings == 1 && scalar($warnings[0] =~ /^ref name not found for 0x[0-9a-f]+ at /), 'and warns') or print "# @warnings";

# Entries the caller puts in the seen table name those things.
{
    my $preset = [1];
    my @pair = (1, 2);
    my $d = Data::Dumper->new([[$preset, \$num, \@pair]])->Indent(0);
    $d->{seen}{pack 'Q', Scalar::Util::refaddr($preset)} = ['$PRESET', $preset];
    $d->{seen}{pack 'Q', Scalar::Util::refaddr(\$num)} = ['$NUM', \$num];
    $d->{seen}{pack 'Q', Scalar::Util::refaddr(\$pair[0])} = ['\\$FIRST', \$pair[0], 1];
    $d->{seen}{pack 'Q', Scalar::Util::refaddr(\$pair[1])} = ['\\$SECOND', \$pair[1]];
    is(scalar $d->Dump, q{$VAR1 = [$PRESET,$NUM,[${\\$FIRST},2]];},
       'seen entries made by the caller; a plain value is reached by name once its dump is done');
}
our $num = '1';

# Names: the list grows to the values; a name that is no string is made one.
{
    my $d = Data::Dumper->new([1, 2, 3], [5])->Indent(0);
    is(scalar $d->Dump, q{$5 = 1;$VAR2 = 2;$VAR3 = 3;}, 'a number as a name');
    is(scalar @{$d->{names}}, 3, 'the names list grows to the number of values');
    is(scalar Data::Dumper::Dumpxs({todump => [[1]], names => [undef], apad => '> ', sep => "\n", xpad => ' ', varname => 'V'}),
       "\$V1 = [\n>        1\n>       ];\n", 'the alignment pad follows every line separator');
}

# Usage errors and bad objects.
{
    package Bad;
    sub new { [] }
}
my @errors = (
    ['no arguments', sub { &Data::Dumper::Dumpxs() }, qr/^Usage: Data::Dumper::Dumpxs\(href, \.\.\.\) at /],
    ['a class and no values', sub { Data::Dumper::Dumpxs('Data::Dumper') },
     qr/^Usage: Data::Dumper::Dumpxs\(PACKAGE, VAL_ARY_REF, \[NAME_ARY_REF\]\) at /],
    ['new returns no hash', sub { Data::Dumper::Dumpxs('Bad', [1]) }, qr/^Call to new\(\) method failed to return HASH ref at /],
    ['an array as object', sub { Data::Dumper::Dumpxs([1]) }, qr/^Call to new\(\) method failed to return HASH ref at /],
);
for my $case (@errors) {
    my ($what, $code, $want) = @$case;
    ok(!eval { $code->(); 1 } && scalar($@ =~ $want), "Dumpxs: $what") or print "# $@";
}
is(scalar Data::Dumper::Dumpxs('Data::Dumper', [5], ['five']), "\$five = 5;\n", 'Dumpxs with a class name calls new');

# A bare object: settings absent take their defaults, and without a seen
# table cyclic data still ends.
my $cycle = {};
$cycle->{me} = $cycle;
is(scalar Data::Dumper::Dumpxs({todump => [$cycle, [$cycle]], indent => 0, pair => ':'}), q{$1 = {'me':$1};$2 = [$1];},
   'cyclic data without a seen table');
is(scalar Data::Dumper::Dumpxs({todump => [[1, {}]], names => ['x']}), q{$x = [     1,     {}     ];},
   'absent settings take their defaults');
is(scalar Data::Dumper::Dumpxs({todump => [1], names => ['x'], terse => 1, sep => '|'}), '1|', 'terse with a separator');
is(scalar Data::Dumper::Dumpxs({todump => [[1]], names => 'not an array', indent => 0, varname => 'V'}), '$V1 = [1];',
   'a names setting that is no array is no names list');

# Data nested too deeply is an error, not a crash.
my $nest = 0;
$nest = [$nest] for 1 .. 5000;
ok(!eval { Dumper($nest); 1 } && scalar($@ =~ /^Data::Dumper: data nested more than \d+ levels deep at /), 'deep nesting croaks')
    or print "# $@";
{
    package Recursive;
    sub freeze { my $text = Data::Dumper->new([$_[0]])->Freezer('freeze')->Dump }
}
@warnings = ();
is(scalar dumped([bless {}, 'Recursive'])->Freezer('freeze')->Dump, q{$VAR1 = bless( {}, 'Recursive' );},
   'a freezer that dumps its object again ends');
# Which limit ends it depends on the native stack a level takes: the
# dumper's own or the interpreter's guard of nested calls.
ok(@warnings == 1 && scalar($warnings[0] =~ /^WARNING\(Freezer method call failed\): (?:Data::Dumper: (?:data nested more than \d+ levels deep|nesting too deep for the native stack)|Recursion too deep: out of C stack) at /),
   'with one warning from the innermost dump') or print "# @warnings";
$nest = 0;
$nest = [$nest] for 1 .. 500;
ok(eval { Dumper($nest); 1 }, 'moderate nesting dumps');
undef $nest;

done_testing();
