# A lexical declared in a block is released when the block is left, also
# when its declaration is the block's only statement; a state variable
# keeps its value.
use strict;
use warnings;
use Checks;

my @log;
package Guard;
sub new { my ($class, $name) = @_; return bless { name => $name }, $class }
sub DESTROY { push @log, "free $_[0]{name}" }
package main;

my $yes = 1;
my @cases = (
    ['if block',            sub { if ($yes) { my $g = Guard->new('a') } push @log, 'after' }],
    ['unless block',        sub { unless (!$yes) { my $g = Guard->new('a') } push @log, 'after' }],
    ['else block',          sub { if (!$yes) { 1 } else { my $g = Guard->new('a') } push @log, 'after' }],
    ['list declaration',    sub { if ($yes) { my ($g) = (Guard->new('a')) } push @log, 'after' }],
    ['array declaration',   sub { if ($yes) { my @g = (Guard->new('a')) } push @log, 'after' }],
    ['hash declaration',    sub { if ($yes) { my %g = (k => Guard->new('a')) } push @log, 'after' }],
    ['two statements',      sub { if ($yes) { my $g = Guard->new('a'); 1 } push @log, 'after' }],
    ['nested blocks',       sub { if ($yes) { if ($yes) { my $g = Guard->new('a') } push @log, 'inner' } push @log, 'after' }],
);
for my $case (@cases) {
    my ($name, $code) = @$case;
    @log = ();
    $code->();
    my $want = $name eq 'nested blocks' ? 'free a,inner,after' : 'free a,after';
    is(join(",", @log), $want, "$name: released at the block's end");
}

@log = ();
for my $round (1 .. 2) {
    if ($yes) { my $g = Guard->new($round) }
    push @log, "round $round";
}
is(join(",", @log), "free 1,round 1,free 2,round 2", 'in a loop: released before the rest of the pass');

@log = ();
if ($yes) { my $g = Guard->new('top') }
push @log, 'after top';
is(join(",", @log), "free top,after top", 'at the top level of the file');

use feature 'state';
sub counter { if ($yes) { state $n = 0; return ++$n } }
counter() for 1 .. 2;
is(counter(), 3, 'a state variable keeps its value');

done_testing();
