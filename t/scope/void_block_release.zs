# A block whose value nobody takes keeps none: the values its last
# statement made are released as its scope ends, newest first, so that a
# destructor still sees the block's own `local` values, and lexicals go
# in the reverse of their declaration.
use strict;
use warnings;
use Checks;

our $G = 'global';
my @log;
package Obj;
sub new { my ($class, $name) = @_; return bless { name => $name }, $class }
sub DESTROY { push @log, "$_[0]{name}:$G" }
package main;

my $yes = 1;
my @cases = (
    ['bare block, lexical last',  'o:local',
        sub { { local $G = 'local'; my $o = Obj->new('o') } }],
    ['if block, lexical last',    'o:local',
        sub { if ($yes) { local $G = 'local'; my $o = Obj->new('o') } }],
    ['do block in void context',  'o:local',
        sub { do { local $G = 'local'; my $o = Obj->new('o') }; 1 }],
    ['bare block, temporary last', 't:local',
        sub { { local $G = 'local'; Obj->new('t') } }],
    ['two lexicals, newest first', 'b:global,a:global',
        sub { { my $a = Obj->new('a'); my $b = Obj->new('b') } }],
    ['three lexicals under local', 'c:local,b:local,a:local',
        sub { if ($yes) { local $G = 'local'; my $a = Obj->new('a'); my $b = Obj->new('b'); my $c = Obj->new('c') } }],
    ['nested blocks',              'i:inner,o:outer',
        sub { { local $G = 'outer'; my $o = Obj->new('o'); { local $G = 'inner'; my $i = Obj->new('i') } } }],
    ['while body',                 'w:local',
        sub { my $n = 0; while ($n++ < 1) { local $G = 'local'; my $o = Obj->new('w') } }],
    ['foreach body',               'f1:local,f2:local',
        sub { for my $k (1, 2) { local $G = 'local'; my $o = Obj->new("f$k") } }],
);
for my $case (@cases) {
    my ($name, $want, $code) = @$case;
    @log = ();
    $code->();
    push @log, 'after';
    is(join(',', @log), "$want,after", $name);
}

# A block whose value is taken keeps it alive.
@log = ();
{
    my $kept = do { local $G = 'local'; my $o = Obj->new('k') };
    push @log, 'assigned';
}
is(join(',', @log), 'assigned,k:global', 'a do block whose value is kept');

@log = ();
my @list = map { do { local $G = 'local'; Obj->new("m$_") } } 1 .. 2;
push @log, 'mapped';
@list = ();
is(join(',', $log[0], sort @log[1 .. $#log]), 'mapped,m1:global,m2:global', 'blocks whose values a map collects');

is($G, 'global', 'the global is back');
done_testing();
