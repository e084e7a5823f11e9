# A sub called in void context and an eval block in void context keep no
# value: the temporaries of their last statement are released before their
# `local` values are undone, as for a bare block (void_block_release.zs),
# so a destructor run then still sees the local value.  A call whose value
# is taken keeps it until the caller is done with it.
use strict;
use warnings;
use Checks;

our $G = 'global';
my @log;
package Obj;
sub new { my ($class, $name) = @_; return bless { name => $name }, $class }
sub DESTROY { push @log, "$_[0]{name}:$G" }
package main;

sub lexical_last   { local $G = 'local'; my $o = Obj->new('lex') }
sub temporary_last { local $G = 'local'; Obj->new('tmp') }
sub list_last      { local $G = 'local'; (Obj->new('l1'), Obj->new('l2')) }
sub returned       { local $G = 'local'; return Obj->new('ret') }
sub returned_list  { local $G = 'local'; return (Obj->new('r1'), Obj->new('r2')) }
sub nested         { local $G = 'outer'; inner(); push @log, "back:$G"; 1 }
sub inner          { local $G = 'inner'; Obj->new('in') }
sub method_call    { local $G = 'local'; $_[0]->name_it }
sub Obj::name_it   { Obj->new('meth') }

my @cases = (
    ['void call, lexical last',     'lex:local',         sub { lexical_last(); 1 }],
    ['void call, temporary last',   'tmp:local',         sub { temporary_last(); 1 }],
    ['void call, list last',        'l1:local,l2:local', sub { list_last(); 1 }],
    ['void call, return',           'ret:local',         sub { returned(); 1 }],
    ['void call, return of a list', 'r1:local,r2:local', sub { returned_list(); 1 }],
    ['void call inside a void call','in:inner,back:outer', sub { nested(); 1 }],
    ['void method call',            'meth:local',        sub { method_call('Obj'); 1 }],
    ['void call by reference',      'tmp:local',         sub { my $f = \&temporary_last; $f->(); 1 }],
    ['void call in a loop',         'tmp:local,tmp:local', sub { temporary_last() for 1 .. 2; 1 }],
    ['eval block, temporary last',  'e:local',           sub { eval { local $G = 'local'; Obj->new('e') }; 1 }],
    ['eval block, lexical last',    'e:local',           sub { eval { local $G = 'local'; my $o = Obj->new('e') }; 1 }],
);
for my $case (@cases) {
    my ($name, $want, $code) = @$case;
    @log = ();
    $code->();
    # The values of one list go in no set order among themselves.
    @log = sort @log if $name =~ /list/;
    is(join(',', @log, 'after'), "$want,after", $name);
}

# Values taken by the caller are kept past the call's scope.
@log = ();
{
    my $kept = temporary_last();
    push @log, 'assigned';
}
is(join(',', @log), 'assigned,tmp:global', 'a scalar call keeps its value');

@log = ();
{
    my @kept = list_last();
    push @log, 'assigned:' . scalar(@kept);
}
is(join(',', $log[0], sort @log[1 .. $#log]), 'assigned:2,l1:global,l2:global', 'a list call keeps its values');

@log = ();
{
    my $kept = eval { local $G = 'local'; Obj->new('ek') };
    push @log, 'assigned';
}
is(join(',', @log), 'assigned,ek:global', 'an eval block whose value is kept');

# A die out of the call still undoes everything.
@log = ();
eval { (sub { local $G = 'local'; my $o = Obj->new('d'); die "out\n" })->(); };
is($@, "out\n", 'die out of a void call');
is(join(',', @log), 'd:local', 'its lexical goes as the die unwinds');

is($G, 'global', 'the global is back');
done_testing();
