# Memory that runs out ends the program with "Out of memory!" and status 1,
# through the normal exit (END blocks, flushed output), however deep the
# program is: growing evals that each compile more code, and a sub that
# recurses through eval BLOCK.  The children run under a memory limit: the
# shell's in the plain build; in the sanitizer build, whose own address
# space needs no limit, the sanitizer's allocator limit (an allocation
# failing in the C++ runtime there is the sanitizer's own report).
use Checks;

my $sanitized = do { open my $maps, '<', '/proc/self/maps' or die "maps: $!"; grep { /libasan/ } <$maps> };
my $dir = "/tmp/out-of-memory-$$";
mkdir $dir or die "$dir: $!";
END { unlink map { "$dir/$_" } 'grow.zs', 'out', 'err'; rmdir $dir }
# Each case: what it shows, its code, what it prints before it ends.
my @cases = (
    ['evals compiling evals', q{our $e = q{our $d; $d++ < 1e6 ? eval $e : $d}; eval $e;}, "before\nend\n"],
    ['recursion through eval BLOCK', q{my $f; $f = sub { eval { $f->() } }; $f->();}, "before\nend\n"],
    # Constant folding while the program compiles: nothing has run yet.
    ['folding a constant', q{my $s = sprintf("%1000000000s", "x");}, "end\n"],
    # Out of memory again in an END block: the process ends at once, but
    # what it had printed still comes out.
    ['again in END', q{END { my $y = "y" x 1e9 } my $x = "x" x 1e9;}, "before\n"],
);
for my $case (@cases) {
    my ($what, $code, $printed) = @$case;
    open my $script, '>', "$dir/grow.zs" or die "grow.zs: $!";
    print $script qq{print "before\\n"; END { print "end\\n" }\n$code\n};
    close $script;
    my $run = "$^X $dir/grow.zs >$dir/out 2>$dir/err";
    $run = $sanitized ? "ASAN_OPTIONS=\$ASAN_OPTIONS:allocator_may_return_null=1:soft_rss_limit_mb=400:detect_leaks=0 $run"
                      : "ulimit -v 500000; $run";
    system('/bin/sh', '-c', $run);
    my $status = $? & 0x7f ? "signal " . ($? & 0x7f) : $? >> 8;
    my ($out, $err) = map { local $/; open my $fh, '<', "$dir/$_" or die "$_: $!"; scalar <$fh> } 'out', 'err';
    if ($sanitized) {
        # There the limit watches the resident size, which memory given back
        # does not lower: the exit itself may run out and stop short, or end
        # in the sanitizer's report of an allocation failing in the C++
        # runtime.  Any other report is a fault.
        (my $rest = $err) =~ s/^==\d+==AddressSanitizer: soft rss limit exhausted.*\n//m;
        my $reports = join ' ', $rest =~ /(ERROR: AddressSanitizer: [a-z -]*[a-z]|runtime error)/g;
        ok($status eq '1' && $rest =~ /\A(?:Out of memory!\n|=+\n==\d+==ERROR: AddressSanitizer: allocator is out of memory)/ &&
           scalar($reports =~ /\A(?:|ERROR: AddressSanitizer: allocator is out of memory trying to allocate)\z/),
           "$what: status $status, $err");
        next;
    }
    ok($status eq '1' && $err eq "Out of memory!\n" && $out eq $printed,
       "$what: status $status, out [$out], err [$err]");
}
done_testing();
