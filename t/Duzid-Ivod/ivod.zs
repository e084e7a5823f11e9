# Duzid::Ivod: dumps to standard error (string limit, nesting, op trees,
# indentation), reference counts, CvGV, the run-loop switch, the memory
# statistics that are not built in, and the pad report.
use strict;
use Checks;
use Duzid::Ivod qw(Dump DumpArray DumpProg SvREFCNT SvREFCNT_inc SvREFCNT_dec CvGV
                   runops_debug mstat fill_mstats mstats_fillhash mstats2hash DeadCode);

# Runs code with standard error going to a file; returns what it wrote.
my $errfile = "/tmp/ivod-test-$$.err";
sub stderr_of {
    my ($code) = @_;
    open(my $saved, '>&', \*STDERR) or die "dup: $!";
    open(STDERR, '>', $errfile) or die "$errfile: $!";
    my $ok = eval { $code->(); 1 };
    my $err = $@;
    open(STDERR, '>&', $saved) or die "restore: $!";
    die $err unless $ok;
    open(my $fh, '<', $errfile) or die "$errfile: $!";
    local $/;
    my $text = <$fh>;
    close $fh;
    unlink $errfile;
    return defined $text ? $text : '';
}

# String limit: $Duzid::Ivod::pv_limit when it exists, else the whole string.
my $long = 'x' x 100;
my $limited = do { no strict 'vars'; local $Duzid::Ivod::pv_limit = 5; stderr_of(sub { Dump($long) }) };
like($limited, qr/^  PV = 0x[0-9a-f]+ "xxxxx"\.\.\.\\0$/m, 'pv_limit 5 shows five characters');
my $whole = stderr_of(sub { Dump($long) });
like($whole, qr/^  PV = 0x[0-9a-f]+ "x{100}"\\0$/m, 'without pv_limit the whole string');
like($whole, qr/^  CUR = 100$/m, 'the dump gives the length');

# Indentation 2 during Dump, nested values down to the limit.
# Each reference and each array is one level: the string of [['deep']] is at
# level 4, that of [[['deep']]] at level 6.
my $nested = stderr_of(sub { Dump([['deep']]) });
like($nested, qr/^SV = IV\(0x[0-9a-f]+\) at 0x[0-9a-f]+\n  REFCNT = 1\n  FLAGS = \(/, 'a reference dumped with indentation 2');
like($nested, qr/"deep"/, 'the default limit of 4 reaches four levels down');
my $deeper = stderr_of(sub { Dump([[['deep']]]) });
ok(scalar($deeper =~ /^      SV = PVAV/m) && $deeper !~ /"deep"/, 'but not six levels down');
my $shallow = stderr_of(sub { Dump([['deep']], 0) });
ok($shallow !~ /"deep"/ && length($shallow) < length($nested), 'limit 0 stops at the value itself');

# Op trees of code values only when $Duzid::Ivod::dump_ops is true.
sub with_body { my $v = shift; return $v + 1; }
my $no_ops = stderr_of(sub { Dump(\&with_body) });
my $ops = do { no strict 'vars'; local $Duzid::Ivod::dump_ops = 1; stderr_of(sub { Dump(\&with_body) }) };
ok($no_ops !~ /TYPE = add/, 'no op tree by default');
like($ops, qr/TYPE = add/, 'dump_ops adds the op tree');

# DumpArray: a numbered line with each value's address, then its dump.
my ($first, $second) = (42, 'ab');
my $array = stderr_of(sub { DumpArray(1, $first, $second) });
my @elts = $array =~ /^Elt No\. (\d+)  0x([0-9a-f]+)\n\S+ = \S+ at 0x([0-9a-f]+)$/mg;
is(scalar(@elts), 6, 'DumpArray numbers each value');
ok($elts[0] eq '0' && $elts[3] eq '1', 'from 0');
ok($elts[1] eq $elts[2] && $elts[4] eq $elts[5], 'the line gives the address the dump shows');

# DumpProg warns the indentation Dump restored, then dumps the main program.
my $prog = stderr_of(sub { DumpProg() });
like($prog, qr/\Adumpindent is 4 at \S+ line \d+\.\n/, 'DumpProg warns the indentation with the location');
like($prog, qr/TYPE = leave/, 'and dumps the main op tree');

# Reference counts.
my $fresh = 'value';
is(SvREFCNT($fresh), 1, 'a lexical has one reference');
SvREFCNT_inc($fresh);
is(SvREFCNT($fresh), 2, 'SvREFCNT_inc raises it');
my $back = SvREFCNT_dec($fresh);
is(SvREFCNT($fresh), 1, 'SvREFCNT_dec lowers it');
is($back, 'value', 'and returns the value');
my $held = [1];
my $copy = $held;
is(SvREFCNT(@$held ? $$held[0] : 0), 1, 'an element has one reference');
ok(!eval { SvREFCNT_dec($fresh); 1 } && scalar($@ =~ /last reference/), 'the last reference is never dropped');
is(SvREFCNT($fresh), 1, 'and stays');

# CvGV: the glob of a named sub, undef for anything else.
sub named_sub { 1 }
is(CvGV(\&named_sub), '*main::named_sub', 'CvGV of a named sub');
ok(\CvGV(\&named_sub) == \*main::named_sub, 'is that very glob');
for my $case ([1, 'a number'], ['named_sub', 'a name'], [[], 'an array reference'], [undef, 'undef']) {
    ok(!defined CvGV($case->[0]), "CvGV of $case->[1] is undef");
}

# The run loop: the result tells what was in force before the call.
my @loops = (
    [[], 0, 'no flag only reports'],
    [[1], 0, 'switching on reports the standard loop'],
    [[1], 1, 'and then the debugging loop'],
    [[-1], 1, 'a negative flag changes nothing'],
    [[], 1, 'still the debugging loop'],
    [[0], 1, 'switching off reports the debugging loop'],
    [[], 0, 'back on the standard loop'],
);
for my $case (@loops) {
    my ($args, $want, $what) = @$case;
    is(runops_debug(@$args) ? 1 : 0, $want, "runops_debug: $what");
}

# Memory statistics are not built in.
is(stderr_of(sub { mstat() }), "Duzid::Ivod::mstat: : zarn not compiled with MYMALLOC\n", 'mstat with its default');
is(stderr_of(sub { mstat('here') }), "here: zarn not compiled with MYMALLOC\n", 'mstat with a string');
my %stats;
for my $case ([sub { fill_mstats(1) }, 'fill_mstats'], [sub { mstats_fillhash(%stats) }, 'mstats_fillhash'],
              [sub { mstats2hash(1, %stats, 2) }, 'mstats2hash']) {
    my ($code, $what) = @$case;
    ok(!eval { $code->(); 1 } && index($@, 'Cannot report mstats without Zarn malloc') == 0, "$what croaks");
}

# The pad report: a line per level of each compiled sub, a running sub is
# busy, and the final line adds up the levels.
sub padded { my $text = 'y' x 50; my @list = (1); return length $text; }
padded();
my ($busy_report, $result);
sub running { $busy_report = stderr_of(sub { $result = DeadCode() }); }
running();
is(ref $result, 'ARRAY', 'DeadCode returns an array reference');
is(scalar(@$result), 0, 'of an empty array');
like($busy_report, qr/^GVGV::GV = 0x[0-9a-f]+\t"main" :: "running"\n  busy$/m, 'a running sub is busy');
like($busy_report, qr/^GVGV::GV = 0x[0-9a-f]+\t"main" :: "padded"\n    level 1: refs: \d+, strings: \d+ in \d+,\targsarray: \d+, argsstrings: \d+$/m,
     'a sub that ran has its level line');
my @sum = (0) x 5;
while ($busy_report =~ /^    level \d+: refs: (\d+), strings: (\d+) in (\d+),\targsarray: (\d+), argsstrings: (\d+)$/mg) {
    my @level = ($1, $2, $3, $4, $5);
    $sum[$_] += $level[$_] for 0 .. 4;
}
like($busy_report, qr/\ntotal: refs: $sum[0], strings: $sum[1] in $sum[2]\targsarray: $sum[3], argsstrings: $sum[4]\n\z/,
     'the total line adds up the levels and comes last');

# Usage messages.
my @usage = (
    ['&Duzid::Ivod::Dump()', 'Usage: Duzid::Ivod::Dump(sv, lim=4)'],
    ['&Duzid::Ivod::DumpArray()', 'Usage: Duzid::Ivod::DumpArray(lim, ...)'],
    ['&Duzid::Ivod::DumpProg(1)', 'Usage: Duzid::Ivod::DumpProg()'],
    ['&Duzid::Ivod::DeadCode(1)', 'Usage: Duzid::Ivod::DeadCode()'],
    ['&Duzid::Ivod::SvREFCNT()', 'Usage: Duzid::Ivod::SvREFCNT(sv)'],
    ['&Duzid::Ivod::SvREFCNT_inc(1, 2)', 'Usage: Duzid::Ivod::SvREFCNT_inc(sv)'],
    ['&Duzid::Ivod::SvREFCNT_dec()', 'Usage: Duzid::Ivod::SvREFCNT_dec(sv)'],
    ['&Duzid::Ivod::CvGV()', 'Usage: Duzid::Ivod::CvGV(cv)'],
    ['&Duzid::Ivod::runops_debug(1, 2)', 'Usage: Duzid::Ivod::runops_debug(flag= -1)'],
    ['&Duzid::Ivod::mstat(1, 2)', 'Usage: Duzid::Ivod::mstat(str="Duzid::Ivod::mstat: ")'],
    ['&Duzid::Ivod::fill_mstats()', 'Usage: Duzid::Ivod::fill_mstats(sv, level= 0)'],
    ['&Duzid::Ivod::mstats_fillhash()', 'Usage: Duzid::Ivod::mstats_fillhash(sv, level= 0)'],
    ['&Duzid::Ivod::mstats2hash(1)', 'Usage: Duzid::Ivod::mstats2hash(sv, rv, level= 0)'],
);
for my $case (@usage) {
    my ($call, $want) = @$case;
    ok(!eval "$call; 1" && index($@, $want) == 0, "usage of $call") or print "# got '$@'\n";
}
done_testing();
