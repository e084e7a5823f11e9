# Walks over compiled op trees: walkoptree (tree order, parents first) and
# oplist (execution order, branches at once, destructive), checked against
# what the source of each sub says the compiler built.
use strict;
use Checks;
use B qw(svref_2object class walkoptree);

my @visited;
sub B::OP::visit { push @visited, $_[0] }
sub B::NULL::visit { push @visited, $_[0] }
sub walk_names {
    my ($root) = @_;
    @visited = ();
    walkoptree($root, "visit");
    return map { $_->name } @visited;
}
# The same tree read through first/sibling, parents first.
sub tree_names {
    my ($op) = @_;
    my @names = ($op->name);
    if ($op->flags & B::OPf_KIDS) {
        for (my $kid = $op->first; $$kid; $kid = $kid->sibling) { push @names, tree_names($kid) }
    }
    if (class($op) eq 'PMOP' && $op->name ne 'pushre' && ${$op->pmreplroot}) {
        push @names, tree_names($op->pmreplroot);
    }
    return @names;
}

# A sub body: leavesub over the statements of its block.
sub answer { 42 }
is(join(" ", walk_names(svref_2object(\&answer)->ROOT)), "leavesub lineseq nextstate const",
   'tree of a one-constant sub');
is(join(" ", map { class($_) } @visited), "UNOP LISTOP COP SVOP", 'classes of its ops');
is(${$visited[3]->sv->object_2svref}, 42, 'the constant holds the literal');

sub work {
    my ($first, $second) = @_;
    my $joined = $first . "-" . $second;
    $joined =~ s/(a)/uc $1/e;
    my @parts = split /,/, $joined;
    my @sorted = sort { lc($a) cmp lc($b) } @parts;
    while ($sorted[0]) { shift @sorted; next if 1; }
    return "done";
}
my $work = svref_2object(\&work);
my @walked = walk_names($work->ROOT);
my @walk_objects = @visited;
is(join(" ", @walked), join(" ", tree_names($work->ROOT)), 'walkoptree visits first/sibling order');
is($walked[0], 'leavesub', 'the root comes first');

# The statements are the source's, line by line.
my @cops = grep { class($_) eq 'COP' } @walk_objects;
my $first_line = $cops[0]->line;
is(join(",", map { $_->line - $first_line } @cops), "0,1,2,3,4,5,5,5,6", 'statement lines follow the source');
is($cops[0]->file, "walk.zs", 'statement file');
is($cops[0]->stashpv, "main", 'statement package');

# Constants and lexicals named in the source.
my @consts = map { ${$_->sv->object_2svref} } grep { $_->name eq 'const' } @walk_objects;
# The pattern is no constant and "next if 1" folds to "next".
is(join("|", @consts), "-|0|done", 'constants are the source literals');
my $names = $work->PADLIST->ARRAYelt(0);
my %lexical;
for my $op (grep { $_->name =~ /^pad[sa]v$/ } @walk_objects) {
    my $name = $names->ARRAYelt($op->targ);
    $lexical{$name->PVX} = 1 if class($name) ne 'SPECIAL';
}
is(join(" ", sort keys %lexical), '$first $joined $second @parts @sorted', 'pad entries of the lexicals');

# The callback's argument stays valid after the walk moved on.
is(join(" ", map { $_->name } @walk_objects), join(" ", @walked), 'kept objects still name their ops');

# The substitution's replacement tree comes after the pattern op's kids.
my ($subst) = grep { $_->name eq 'subst' } @walk_objects;
is($subst->pmreplroot->name, 'substcont', 'replacement root');
my @subst_walk = walk_names($subst);
is(join(" ", @subst_walk[1 .. $#subst_walk]), "padsv substcont null scope null uc null gvsv",
   'the target first, then the replacement code');

# The pushre op's target slot is not followed as an op.
my ($pushre) = grep { $_->name eq 'pushre' } @walk_objects;
is(ref($pushre->pmreplroot) . " " . ${$pushre->pmreplroot}, "B::SV 0", 'pushre without a target glob');
our @global;
sub to_global { my $text = shift; @global = split /;/, $text; return }
walk_names(svref_2object(\&to_global)->ROOT);
my ($pushre2) = grep { $_->name eq 'pushre' } @visited;
is(class($pushre2->pmreplroot), 'GV', 'pushre with a target glob gives the glob');
is($pushre2->pmreplroot->NAME, 'global', '... named as in the source');

# Execution order: every listed op is in the tree, and the first run is the
# first statement.
my %in_tree = map { $$_ => 1 } @walk_objects;
my @run = $work->START->oplist;
ok(@run > 20, 'oplist lists the sub');
ok(!grep({ !$in_tree{$$_} } @run), 'every listed op is in the tree');
is($run[0]->name, 'nextstate', 'the first op run is a statement');
is(join(" ", map { $_->name } @run[0 .. 6]), "nextstate pushmark gv rv2av pushmark padsv padsv",
   'my (...) = @_ runs the right side first');
my %listed;
ok(!grep({ $listed{$$_}++ } @run), 'no op is listed twice');
ok(!grep({ $_->opt } @run), 'listed ops lose their mark');
my @again = $work->START->oplist;
is(scalar(@again), 0, 'a second oplist lists nothing');

# Branches are listed where they start: the substitution's replacement right
# after subst, the sort block right after sort, a loop's last, next and redo
# chains right after the loop op.
my @run_names = map { $_->name } @run;
my $joined_run = join(" ", @run_names);
ok($joined_run =~ /\bsubst (\w+ )*?uc substcont\b/, 'replacement listed after subst');
ok($joined_run =~ /\bsort gvsv lc gvsv lc scmp\b/, 'sort block listed after sort');
ok($joined_run =~ /\benterloop leaveloop\b/, 'loop exit chain listed after the loop op');
my ($loop) = grep { $_->name eq 'enterloop' } @run;
is(class($loop), 'LOOP', 'the loop op is a LOOP');
is($loop->lastop->name, 'leaveloop', 'its lastop');

# A null op object is visited once, alone.
@visited = ();
walkoptree(svref_2object(\&answer)->ROOT->first->first->sibling->sibling, "visit");
is(scalar(@visited) . " " . ref($visited[0]) . " " . ${$visited[0]}, "1 B::NULL 0", 'walking a null op object');

# Deep trees: each "+" level adds an add op and a padsv.
for my $case ([3000, 1], [12000, 0]) {
    my ($depth, $walks) = @$case;
    my $source = 'sub { my $v = 1; ' . ('$v + (' x $depth) . '$v' . (')' x $depth) . ' }';
    my $deep = eval $source or die $@;
    my $count = 0;
    no warnings 'redefine';
    local *B::OP::count = sub { $count++ };
    my $ok = eval { walkoptree(svref_2object($deep)->ROOT, "count"); 1 };
    if ($walks) {
        ok($ok && $count == 2 * $depth + 8, "a tree $depth levels deep is walked");
        is(scalar(my @all = svref_2object($deep)->START->oplist), 2 * $depth + 7, '... and listed');
    } else {
        ok(!$ok && $@ =~ /^op tree too deep to walk/, "a tree $depth levels deep is refused, not overflowed");
    }
}

# A callback that dies ends the walk.
my $calls = 0;
sub B::OP::stop { $calls++; die "stopped\n" }
eval { walkoptree($work->ROOT, "stop") };
is("$calls $@", "1 stopped\n", 'a dying callback ends the walk');

eval { walkoptree(1, "visit") };
ok($@ =~ /^opsv is not a reference/, 'walkoptree needs a reference');
eval { B::walkoptree($work->ROOT) };
ok($@ =~ /^Usage: B::walkoptree\(opsv, method\)/, 'walkoptree usage');
eval { B::OP::oplist("x") };
ok($@ =~ /^o is not a reference/, 'oplist needs a reference');

# The trace flag: off at load, switched on for good by a true switch.
is(B::walkoptree_debug(), 0, 'trace flag starts off');
is(B::walkoptree_debug(0), 0, 'a false switch leaves it off');
is(B::walkoptree_debug('B', ''), 0, 'a false switch in the second place leaves it off');
is(B::walkoptree_debug('B', 1), 0, 'the call that sets it returns the old value');
is(B::walkoptree_debug(0), 1, 'it stays on');
my @trace;
{
    no warnings 'redefine';
    *B::OP::walkoptree_debug = sub { push @trace, "debug " . $_[0]->name };
}
sub B::OP::trace { push @trace, "visit " . $_[0]->name }
walkoptree(svref_2object(\&answer)->ROOT, "trace");
is(join(",", @trace), "debug leavesub,visit leavesub,debug lineseq,visit lineseq,"
   . "debug nextstate,visit nextstate,debug const,visit const", 'each op is traced before its visit');

done_testing();
