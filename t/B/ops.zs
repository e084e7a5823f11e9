# Op accessors, class by class, on the ops the compiler built for the subs
# below.
use strict;
use Checks;
use B qw(svref_2object class walkoptree);

sub dies_with { my ($code, $re, $name) = @_; eval { $code->(); 1 } and return ok(0, $name); ok(scalar($@ =~ $re), $name) or print "# died: $@" }

my @ops;
sub B::OP::gather { push @ops, $_[0] }
sub ops_of {
    my ($code) = @_;
    @ops = ();
    walkoptree(svref_2object($code)->ROOT, "gather");
    return @ops;
}
sub first_op { my ($name, @list) = @_; (grep { $_->name eq $name } @list)[0] }

our $global = 1;
sub sample {
    my ($x, @y) = @_;
    print $x, $global;
    $x = $x && $y[1];
    my $m = $x =~ /abc/i;
    (my $t = $x) =~ tr/a-c/A-C/;
    $t =~ tr/\x00-\xfc/abcdef/c;
    LABEL: for my $i (1 .. 3) { next }
    return $m;
}
my @sample = ops_of(\&sample);

# Record sizes of this build, by class.
for my $case (['nextstate', 'COP', 88], ['match', 'PMOP', 88], ['pushmark', 'OP', 40],
              ['leavesub', 'UNOP', 48], ['print', 'LISTOP', 56], ['gvsv', 'SVOP', 48],
              ['and', 'LOGOP', 56], ['enteriter', 'LOOP', 80], ['sassign', 'BINOP', 56],
              ['trans', 'PVOP', 48]) {
    my ($name, $class, $size) = @$case;
    my $op = first_op($name, @sample);
    is(class($op), $class, "$name is a $class");
    is($op->size, $size, "size of $class");
}
is((bless \(my $zero = 0), 'B::OP')->size, 0, 'size of an object holding 0');

# Names, descriptions and run-function names from the op table.
my ($null) = grep { $_->type == 0 } @sample;
is($null->name, 'null', 'type 0 is null');
is($null->desc, 'null operation', 'its description');
is($null->ppaddr, 'ZN_ppaddr[OP_NULL]', 'its run function name');
is(first_op('gvsv', @sample)->ppaddr, 'ZN_ppaddr[OP_GVSV]', 'gvsv run function name');
is(first_op('leavesub', @sample)->ppaddr, 'ZN_ppaddr[OP_LEAVESUB]', 'underscores and case');
is(first_op('gvsv', @sample)->desc, 'scalar variable', 'gvsv description');
# sample() has nine statements (one in the loop), each with its nextstate.
is(scalar(grep { $_->name eq 'nextstate' } @sample), 9, 'the walk saw every statement of sample()');
is(join(' ', map { $_->name } grep { $_->type != B::opnumber($_->name) } @sample), '',
   'every op type matches the op number of its name');
ok(!grep({ $_->spare > 7 || $_->opt > 1 } @sample), 'spare and opt are small fields');

# Children, kids and branches.
my $print = first_op('print', @sample);
is($print->children, 3, 'print with a pushmark and two arguments has three children');
is($print->first->name, 'pushmark', 'its first kid');
# $global is a nulled rv2sv over the gvsv that replaced it.
is($print->last->name . " " . $print->last->first->name, 'null gvsv', 'its last kid');
is($print->first->sibling->name, 'padsv', 'the sibling of the first kid');
my $and = first_op('and', @sample);
is($and->other->name, 'aelemfast', 'the other branch of && is its right side, $y[1]');
my $loop = first_op('enteriter', @sample);
is(join(" ", map { $_->name } $loop->redoop, $loop->nextop, $loop->lastop), "nextstate unstack leaveloop",
   'loop redo, next and last ops');
is(first_op('gvsv', @sample)->gv->NAME, 'global', 'a gvsv op holds its glob');
is(first_op('gvsv', @sample)->sv->NAME, 'global', '... also as sv');
is($print->first->next->name, 'padsv', 'print runs its pushmark, then $x');
is(ref(first_op('leavesub', @sample)->next), 'B::NULL', 'nothing runs after leavesub');
is(${first_op('leavesub', @sample)->sibling}, 0, 'the root has no sibling');

# Patterns.
my $match = first_op('match', @sample);
is($match->precomp, 'abc', 'precomp of /abc/i');
is($match->reflags & B::RXf_PMf_FOLD, B::RXf_PMf_FOLD, 'reflags have the fold flag');
is($match->pmflags & B::PMf_ONCE, 0, 'no match-once flag');
is(ref($match->pmstash) . " " . ${$match->pmstash}, "B::SPECIAL 0", 'pmstash without match-once');
is(ref($match->pmreplroot), 'B::NULL', 'a match has no replacement');
sub once { $_[0] =~ m?x? }
my $once = first_op('match', ops_of(\&once));
is($once->pmstash->NAME, 'main', 'a match-once pattern knows its package');
sub runtime { my $re = shift; "a" =~ $re }
my $runtime = first_op('match', ops_of(\&runtime));
is($runtime->precomp, undef, 'no pattern compiled yet: precomp undef');
is($runtime->reflags, undef, '... and reflags undef');

# Translation tables.
my @trans = grep { $_->name eq 'trans' } @sample;
is(length($trans[0]->pv), 512, 'a plain translation table has 256 entries');
is(length($trans[1]->pv), 520, 'a complemented one has 257 plus 3');
is(unpack("s", substr($trans[1]->pv, 512, 2)), 3, 'entry 256 counts the extra entries');
is(unpack("s", substr($trans[0]->pv, 2 * ord("b"), 2)), ord("B"), 'the table maps b to B');

# Statements.
my @cops = grep { class($_) eq 'COP' } @sample;
my $cop = $cops[0];
is($cop->file, 'ops.zs', 'file of a statement');
is($cop->filegv->NAME, '_<ops.zs', 'its file glob');
is($cop->line, 21, 'line of the first statement of sample');
is($cops[1]->line, 22, 'the next statement');
is($cop->stashpv, 'main', 'package name');
is($cop->stash->NAME, 'main', 'package stash');
is($cop->arybase, 0, 'no array base');
is(ref($cop->warnings) . " " . ${$cop->warnings}, "B::SPECIAL 6", 'no lexical warnings');
is(ref($cop->hints_hash) . " " . ${$cop->hints_hash}, "B::RHE 0", 'no hints hash');
is($cop->hints & 0x602, 0x602, 'strict is in the hints');
is(ref($cop->io), 'B::SPECIAL', 'no I/O hints');
is($cop->label, undef, 'no label');
my ($labelled) = grep { defined $_->label } @cops;
is($labelled->label, 'LABEL', 'a labelled statement');
ok($cops[1]->cop_seq > $cops[0]->cop_seq, 'sequence numbers grow');
{
    package Other;
    sub in_other { 1 }
}
is((grep { class($_) eq 'COP' } main::ops_of(\&Other::in_other))[0]->stashpv, 'Other', 'statement in package Other');

{
    use warnings;
    sub warned { 1 }
    no warnings;
    sub silent { 1 }
}
is(${(grep { class($_) eq 'COP' } ops_of(\&warned))[0]->warnings}, 4, 'use warnings: all on');
is(${(grep { class($_) eq 'COP' } ops_of(\&silent))[0]->warnings}, 5, 'no warnings: all off');
{
    use warnings 'void';
    sub some { 1 }
}
my $mask = (grep { class($_) eq 'COP' } ops_of(\&some))[0]->warnings;
is(class($mask), 'PV', 'a real mask is a string');
ok(length($mask->PV) > 0, '... of the mask bytes');
is($mask->REFCNT, 1, 'the copy is held by its object alone');
my $hinted;
{
    BEGIN { $^H{key} = 1; $^H{key} = 2; $^H{other} = 'x' }
    sub hinted { 1 }
}
{
    BEGIN { ${^OPEN} = ":raw\0:crlf" }
    sub with_io { 1 }
}
my $io = (grep { class($_) eq 'COP' } ops_of(\&with_io))[0]->io;
is(class($io), 'PV', 'I/O hints are shown as a string');
is($io->PV, ":raw\0:crlf", '... input and output layers, NUL between');
my $rhe = (grep { class($_) eq 'COP' } ops_of(\&hinted))[0]->hints_hash;
is(ref($rhe), 'B::RHE', 'hints hash object');
my $h = $rhe->HASH;
is(join(",", map { "$_=$h->{$_}" } sort keys %$h), "key=2,other=x", 'hints hash: the later value wins');

# Bad arguments.
dies_with(sub { B::OP::name("op") }, qr/^o is not a reference/, 'non-reference');
dies_with(sub { B::OP::name() }, qr/^Usage: B::OP::name\(o\)/, 'usage');
dies_with(sub { B::COP::line($cop, 1) }, qr/^Usage: B::COP::line\(o\)/, 'usage with two arguments');
dies_with(sub { (bless \(my $v = 1234567), 'B::OP')->name }, qr/^o is not a valid B object/, 'forged address');
dies_with(sub { (bless \(my $v = 0), 'B::OP')->name }, qr/^o is not a valid B object/, 'null op');
dies_with(sub { B::COP::line($print) }, qr/^o is not a valid B object/, 'a list op read as a statement');
dies_with(sub { B::PADOP::padix($print) }, qr/^o is not a valid B object/, 'no op is a pad op');

done_testing();
