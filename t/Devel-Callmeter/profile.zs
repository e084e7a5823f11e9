# Devel::Callmeter: programs run under -d:Callmeter and the profile files
# they leave.  Every file is read against the documented layout of the
# profile format: the header lines, the 240-byte totals slot, the empty line
# and PART2, then records of the documented forms that declare, enter and
# leave subs in a consistent order; a file that departs from it fails.
use strict;
use Checks;

my $dir = "/tmp/callmeter-test-$$";
mkdir $dir or die "mkdir $dir: $!";
my $runs = 0;

# Runs a program under the profiler; returns the profile's name, the exit
# status and what the program wrote to standard error.
sub profile_run {
    my ($program, %env) = @_;
    my $base = "$dir/run" . ++$runs;
    open(my $fh, '>', "$base.zs") or die $!;
    print $fh $program;
    close $fh;
    local $ENV{ZARN_CALLMETER_OUT_FILE_NAME} = "$base.out";
    local $ENV{ZARN_CALLMETER_BUFFER} = exists $env{buffer} ? $env{buffer} : undef;
    delete $ENV{ZARN_CALLMETER_BUFFER} unless defined $ENV{ZARN_CALLMETER_BUFFER};
    my $switch = exists $env{switch} ? $env{switch} : '-d:Callmeter';
    system("$^X $switch $base.zs >$base.stdout 2>$base.stderr");
    my $status = $? >> 8;
    return ("$base.out", $status, slurp("$base.stderr"), slurp("$base.stdout"));
}

sub slurp {
    my ($file) = @_;
    open(my $fh, '<', $file) or return undef;
    local $/;
    my $text = <$fh>;
    return defined $text ? $text : '';
}

# The reader: parses a profile, dies "tmon: ..." when the file is corrupt.
# A run that did not end normally leaves the totals slot blank: the file
# then reads as incomplete, and its last line may be cut short.
sub read_profile {
    my ($text) = @_;
    die "tmon: no file\n" unless defined $text;
    my @lines = split /\n/, $text, -1;
    my %p = (records => []);
    my @header = (
        qr/^#fOrTyTwO$/,
        qr/^\$hz=(\d+);$/,
        qr/^\$XS_VERSION='Callmeter ([\d.]+)';$/,
        qr/^# All values are given in HZ$/,
        qr/^\$over_utime=(-?\d+); \$over_stime=(-?\d+); \$over_rtime=(-?\d+);$/,
        qr/^\$over_tests=(\d+);$/,
    );
    for my $i (0 .. $#header) {
        die "tmon: line " . ($i + 1) . " of the header is wrong\n" unless defined $lines[$i] && $lines[$i] =~ $header[$i];
        $p{hz} = $1 if $i == 1;
        $p{version} = $1 if $i == 2;
        $p{over} = [$1, $2, $3] if $i == 4;
        $p{over_tests} = $1 if $i == 5;
    }
    my $slot_start = 0;
    $slot_start += length($lines[$_]) + 1 for 0 .. 5;
    die "tmon: the totals slot is cut short\n" if length($text) < $slot_start + 241;
    my $slot = substr($text, $slot_start, 241);
    if ($slot eq (' ' x 240) . "\n") {
        $p{complete} = 0;
    } elsif ($slot =~ /\A\$rrun_utime=(-?\d+); \$rrun_stime=(-?\d+); \$rrun_rtime=(-?\d+);\n\$total_marks=(\d+) *\n\z/) {
        @p{qw(complete run_user run_system run_real total_marks)} = (1, $1, $2, $3, $4);
    } else {
        die "tmon: the totals slot is corrupt\n";
    }
    my $rest = substr($text, $slot_start + 241);
    die "tmon: no PART2 line\n" unless $rest =~ s/\A\nPART2\n//;
    my @records = split /\n/, $rest, -1;
    my $last = pop @records;
    if ($last ne '') {
        die "tmon: the last record is cut short\n" if $p{complete};
        $p{cut_short} = 1;
    }
    my (%names, @stack, $marks, $in_write);
    for my $record (@records) {
        if ($record =~ /^& ([0-9a-f]+) (\S+) (\S+)$/) {
            die "tmon: identifier $1 declared twice\n" if $names{$1};
            $names{$1} = "$2::$3";
        } elsif ($record =~ /^([+\-*\/]) ([0-9a-f]+)$/) {
            my ($kind, $id) = ($1, $2);
            die "tmon: identifier $id used before it is declared\n" unless $names{$id};
            if ($kind eq '+') { push @stack, $id; }
            elsif ($kind eq '-' || $kind eq '/') {
                die "tmon: '$record' leaves a sub that was not entered\n" unless @stack;
                pop @stack;
            }
            ++$marks;
            push @{ $p{records} }, "$kind $names{$id}";
        } elsif ($record =~ /^\@ (\d+) (\d+) (\d+)$/) {
            die "tmon: a time record of all zeros\n" if $1 == 0 && $2 == 0 && $3 == 0;
            ++$p{time_records};
        } elsif ($record eq '+ & Devel::Callmeter::write' || $record eq '- & Devel::Callmeter::write') {
            $in_write = $record =~ /^\+/;
            ++$p{write_records} unless $in_write;
        } else {
            die "tmon: unknown record '$record'\n";
        }
    }
    $marks ||= 0;
    die "tmon: \$total_marks is $p{total_marks}, the file holds $marks\n" if $p{complete} && $p{total_marks} != $marks;
    $p{open_calls} = scalar @stack;
    $p{names} = \%names;
    return \%p;
}

# --- the header is written before the program runs ---
# The program's first statement reads its own profile: the six header lines,
# the totals slot still blank (240 spaces), the empty line and PART2, each
# line ending in a newline, and no record yet.
my $header = qr/\A#fOrTyTwO\n\$hz=\d+;\n\$XS_VERSION='Callmeter 20080331\.00';\n# All values are given in HZ\n/
           . qr/\$over_utime=-?\d+; \$over_stime=-?\d+; \$over_rtime=-?\d+;\n\$over_tests=10000;\n/
           . qr/ {240}\n\nPART2\n\z/;
{
    my ($file, $status, $err, $out) = profile_run(
        'open(my $fh, "<", $ENV{ZARN_CALLMETER_OUT_FILE_NAME}) or die; local $/; print <$fh>;', buffer => 0);
    ok($status == 0 && $err eq '' && scalar($out =~ $header), 'the whole header is in the file before the first statement')
        or print "# status $status, err '$err', file so far:\n", map { "# $_\n" } split /\n/, $out;
}

# --- a plain run: the exact header and records ---
# The clock rate of the header is the system's (getconf CLK_TCK).
chomp(my $clk_tck = `getconf CLK_TCK`);
my ($file, $status, $err) = profile_run('sub f { 1 } f() for 1 .. 2;');
is($status, 0, 'a profiled run ends normally');
is($err, '', 'with nothing on standard error');
my $text = slurp($file);
my $p = eval { read_profile($text) } or print "# $@";
ok($p && $p->{complete}, 'its profile is complete');
is($p->{hz}, $clk_tck, 'the clock rate is the system\'s');
is($p->{version}, '20080331.00', 'the version line');
is($p->{over_tests}, 10000, 'the calibration counts 10000 calls');
is(join(',', @{ $p->{records} }), '+ main::f,- main::f,+ main::f,- main::f', 'two calls, one declaration');
is(join(',', map { "$_=$p->{names}{$_}" } sort keys %{ $p->{names} }), '2=main::f', 'the first sub is identifier 2');
is($p->{total_marks}, 4, '$total_marks counts the call records');
my @lines = split /\n/, $text;
like_line($lines[6], qr/^\$rrun_utime=\d+; \$rrun_stime=\d+; \$rrun_rtime=\d+;$/, 'line 7 holds the run times');
like_line($lines[7], qr/^\$total_marks=4 +$/, 'line 8 the number of records, padded');
is(length($lines[6]) + 1 + length($lines[7]), 240, 'the totals keep their 240-byte slot');
is($lines[8], '', 'line 9 is empty');
is($lines[9], 'PART2', 'line 10 starts the records');

sub like_line { my ($got, $re, $what) = @_; ok(defined $got && scalar($got =~ $re), $what) or print "# got '$got'\n"; }

# --- which records each program leaves ---
my @programs = (
    ['1;', '', 'a run without sub calls has no records'],
    ['sub a { b() } sub b { c() } sub c { die "deep\n" } eval { a() }; sub after { 1 } after();',
     '+ main::a,+ main::b,+ main::c,/ main::c,/ main::b,/ main::a,+ main::after,- main::after',
     'an exception three levels deep leaves three die records'],
    ['sub g { goto &h } sub h { 5 } g();', '+ main::g,* main::h,- main::g', 'a goto into a sub'],
    ['sub f { 1 } f(); eval "sub f { 2 }"; f();',
     '+ main::f,- main::f,+ main::f,- main::f', 'a redefined sub'],
    ['sub outer { inner() } sub inner { 1 } outer(); outer();',
     '+ main::outer,+ main::inner,- main::inner,- main::outer,+ main::outer,+ main::inner,- main::inner,- main::outer',
     'nested calls'],
    ['package Pkg; sub m { 1 } package main; Pkg->m;', '+ Pkg::m,- Pkg::m', 'a method call names its package'],
    ['sub f { 1 } END { f() } f();', '+ main::f,- main::f,+ main::END,+ main::f,- main::f,- main::END',
     'an END block of the program runs before the profile is closed'],
    ['my $pid = fork; if (!$pid) { kid() for 1 .. 3; exit 0 } waitpid($pid, 0); parent(); sub kid { 1 } sub parent { 1 }',
     '+ main::parent,- main::parent', 'a forked child\'s calls stay out of the file'],
);
for my $case (@programs) {
    my ($program, $want, $what) = @$case;
    my ($file, $status, $err) = profile_run($program);
    my $p = eval { read_profile(slurp($file)) };
    ok($p && $status == 0 && $err eq '' && $p->{complete} && join(',', @{ $p->{records} }) eq $want, $what)
        or print "# status $status, err '$err', reader '$@', records ", $p ? join(',', @{ $p->{records} }) : '', "\n";
}
{
    my ($file) = profile_run('sub f { 1 } f(); f();');
    my @decl = grep /^& /, split /\n/, slurp($file);
    is(scalar(@decl), 1, 'a sub called twice is declared once');
}

# The redefined sub gets an identifier of its own.
{
    my ($file) = profile_run('sub f { 1 } f(); eval "sub f { 2 }"; f();');
    my @decl = grep /^& /, split /\n/, slurp($file);
    is(join(',', @decl), '& 2 main f,& 3 main f', 'a redefined sub is a new identifier');
}

# --- writing at once, and in batches ---
# With ZARN_CALLMETER_BUFFER=0 each record is in the file as soon as it is
# made: the program sees its own call in the file while it runs.
my $live = 'sub f { 1 } f(); open(my $fh, "<", $ENV{ZARN_CALLMETER_OUT_FILE_NAME}) or die; '
         . 'my @l = <$fh>; print scalar(grep /^- 2$/, @l), "\n";';
($file, $status, $err, my $out) = profile_run($live, buffer => 0);
is($out, "1\n", 'unbuffered: a record is in the file at once');
$p = eval { read_profile(slurp($file)) };
ok($p && $p->{complete} && !$p->{write_records}, 'and no write-time records appear');

# Buffered: nothing until more slots are used than the limit, then a batch.
my $batches = 'sub f { 1 } sub seen { open(my $fh, "<", $ENV{ZARN_CALLMETER_OUT_FILE_NAME}) or die; '
            . 'my @l = <$fh>; return scalar grep /^[+-] /, @l } f() for 1 .. 5; my $early = seen(); '
            . 'f() for 1 .. 200; my $later = seen(); print "$early $later\n";';
($file, $status, $err, $out) = profile_run($batches, buffer => 100);
my ($early, $later) = split ' ', $out;
ok(defined $early && $early == 0, 'buffered: no record before the limit is passed') or print "# got '$out'\n";
ok(defined $later && $later > 0, 'buffered: a batch once it is passed') or print "# got '$out'\n";
$p = eval { read_profile(slurp($file)) };
ok($p && $p->{complete} && @{ $p->{records} } == 2 * (5 + 200 + 2), 'every record reaches the file by the end')
    or print "# $@";

# --- an interrupted run ---
# The header is complete before the program's first statement; a run that
# is killed leaves the totals slot blank, and the reader says so.
($file, $status) = profile_run('sub f { 1 } f(); kill 9, $$;', buffer => 0);
$p = eval { read_profile(slurp($file)) } or print "# $@";
ok($p && !$p->{complete}, 'a killed run leaves the totals blank');
is($p ? join(',', @{ $p->{records} }) : '', '+ main::f,- main::f', 'with the records made before');

# --- failures ---
($file, $status, $err) = profile_run('1;', switch => '-MDevel::Callmeter');
is($err, "Callmeter: run zarn with -d to use Callmeter.\nCompilation failed in require.\nBEGIN failed--compilation aborted.\n",
   'loading without -d croaks');
ok(!-e $file, 'and writes no file');
{
    local $ENV{ZARN_CALLMETER_OUT_FILE_NAME} = "$dir/no/such/dir/tmon.out";
    my $base = "$dir/unwritable";
    system("$^X -d:Callmeter -e 1 2>$base.err");
    like_line(slurp("$base.err"), qr/\ACallmeter: unable to write '\Q$dir\E\/no\/such\/dir\/tmon.out', errno = 2\n/,
              'an unwritable file croaks with its name and errno');
}
my @bad_sub = (
    ['$DB::sub = 12345; eval { DB::sub() }; print $@;', 'a number that is no sub'],
    ['$DB::sub = [1]; eval { DB::sub() }; print $@;', 'a reference to an array'],
    ['$DB::sub = undef; eval { DB::sub() }; print $@;', 'undef'],
);
for my $case (@bad_sub) {
    my ($program, $what) = @$case;
    my ($file, $status, $err, $out) = profile_run($program);
    ok($status == 0 && index($out, "Callmeter: don't know what subroutine to profile at ") == 0,
       "\$DB::sub holding $what") or print "# status $status, out '$out', err '$err'\n";
}
($file, $status, $err, $out) = profile_run('eval { &Devel::Callmeter::NONESUCH(1) }; print $@;');
like_line($out, qr/\AUsage: Devel::Callmeter::NONESUCH\(\) at /, 'NONESUCH takes no arguments');

# Calls nested deeper than the native stack allows give an error: the
# profiler's own, or the interpreter's guard of the machine stack when that
# comes first.
($file, $status, $err, $out) = profile_run('sub r { $_[0] ? r($_[0] - 1) : 0 } eval { r(1000000) }; print $@;');
ok($status == 0 && $out =~ /\A(?:Callmeter: subroutine calls nested too deeply to profile|Recursion too deep: out of C stack) at /,
   'too deep a nesting is an error') or print "# status $status, out '$out'\n";
$p = eval { read_profile(slurp($file)) };
ok($p && $p->{complete} && $p->{open_calls} == 0, 'and the file records every level unwound') or print "# $@";

unlink glob("$dir/*");
rmdir $dir;
done_testing();
