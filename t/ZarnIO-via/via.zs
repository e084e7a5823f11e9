# Layers written as classes: :via(Name) finds the class, calls its methods
# for the layer operations and falls back to the layers below for what the
# class leaves out.  Error numbers are the C library's (python3's errno
# module agrees).
use warnings;
use Checks;

my ($EIO, $EINVAL, $ENOSYS) = (5, 22, 38);
my @warnings;
$SIG{__WARN__} = sub { push @warnings, $_[0] };
my @calls;

my $file = ($ENV{TMPDIR} || '/tmp') . "/zarn-via-$$.txt";
END { unlink $file if defined $file }
sub write_file { open(my $fh, '>', $file) or die "$file: $!"; print $fh @_; close $fh or die }
sub read_file { open(my $fh, '<', $file) or die "$file: $!"; local $/; my $all = <$fh>; $all // '' }

# Reads through FILL, upper-casing; writes lower-cased through WRITE.
package Upper;
sub PUSHED { my ($class, $mode) = @_; push @calls, "PUSHED $class $mode"; bless {}, $class }
sub FILL { my ($self, $below) = @_; my $line = <$below>; defined $line ? uc $line : undef }
sub WRITE { my ($self, $buf, $below) = @_; print $below lc $buf; length $buf }
sub POPPED { push @calls, 'POPPED' }

# Reads through READ, reporting whatever count it is told to.
# Wraps each line it reads in brackets.
package Tag;
sub PUSHED { bless {}, $_[0] }
sub FILL { my ($self, $below) = @_; my $line = <$below>; defined $line ? '[' . substr($line, 0, -1) . "]\n" : undef }

package Reporter;
our $report;
sub PUSHED { bless {}, $_[0] }
sub READ { my ($self, undef, $len) = @_; $_[1] = 'abc'; push @calls, "READ $len"; $report }

# Two classes for one layer name: the ZarnIO::via:: one wins.
package ZarnIO::via::Twin;
sub PUSHED { push @calls, 'long name'; bless {}, $_[0] }
package Twin;
sub PUSHED { push @calls, 'short name'; bless {}, $_[0] }

package NoPushed;
sub FILL { 'x' }

package Refuses;
sub PUSHED { -1 }

# Only pushes: everything else falls back.
package Bare;
sub PUSHED { bless {}, $_[0] }

package WithMethods;
sub PUSHED { bless { pos => 0 }, $_[0] }
sub FILL { my ($self, $below) = @_; scalar <$below> }
sub BINMODE { push @calls, 'BINMODE'; 0 }
sub FILENO { fileno(STDERR) }
sub SEEK { my ($self, $off, $whence, $below) = @_; push @calls, "SEEK $off $whence"; seek($below, $off, $whence) ? 0 : -1 }
sub TELL { 12.75 }
sub CLOSE { push @calls, 'CLOSE'; $main::close_status }
sub UTF8 { 1 }

package Opener;
sub PUSHED { bless {}, $_[0] }
sub OPEN { my ($self, $path) = @_; push @calls, "OPEN $path"; $path eq 'yes' ? bless({ path => $path }, 'Opener') : 0 }
sub FILL { my ($self) = @_; my $text = $self->{path} && !$self->{done}++ ? "opened $self->{path}\n" : undef; $text }

package Dies;
sub PUSHED { bless {}, $_[0] }
sub FILL { die "boom in FILL\n" }

# Closes its own handle while filling it.
package Closes;
our $handle;
sub PUSHED { bless {}, $_[0] }
sub FILL { close $handle; "never used\n" }

package Recurses;
our $handle;
sub PUSHED { bless {}, $_[0] }
sub FILL { scalar readline($handle) }

package main;

# ---- reading and writing a file
write_file("Hello\nWorld\n");
@calls = ();
open(my $up, '<:via(Upper)', $file) or die "open: $!";
my @lines = <$up>;
ok("@lines" eq "HELLO\n WORLD\n" && eof($up), 'FILL supplies the lines, upper-cased, then the end');
close $up;
ok("@calls" eq 'PUSHED Upper r POPPED', 'PUSHED gets the mode; close pops the layer');

open(my $down, '>:via(Upper)', $file) or die "open: $!";
print $down "MiXeD\n";
close $down;
ok(read_file() eq "mixed\n", 'WRITE writes through the handle of the layer below');

open(my $plain, '<', $file) or die;
@calls = ();
binmode($plain, ':via(Upper)') or die "binmode: $!";
ok("@calls" eq 'PUSHED Upper r' && scalar(<$plain>) eq "MIXED\n", 'binmode pushes the layer with the mode of the handle');

write_file("one\ntwo\n");
open(my $stacked, '<:via(Upper):via(Tag)', $file) or die "open: $!";
@lines = <$stacked>;
ok("@lines" eq "[ONE]\n [TWO]\n", 'a via layer reads through another one below it');

# ---- finding the class
@calls = ();
my $text = "t";
open(my $twin, '<:via(Twin)', \$text) or die;
ok("@calls" eq 'long name', 'ZarnIO::via::Twin is preferred over Twin');

@warnings = ();
my $ok = open(my $none, '<:via(NoSuchClass)', \$text);
my $errno = $! + 0;
ok(!$ok && $errno == $ENOSYS, 'an unknown class fails with ENOSYS');
ok(@warnings == 1 && $warnings[0] =~ /^Cannot find package 'NoSuchClass' at /, 'and warns naming the class');
{
    no warnings 'layer';
    @warnings = ();
    open(my $quiet, '<:via(NoSuchClass)', \$text);
    ok(@warnings == 0, 'no warning with the layer category off');
}

@warnings = ();
$ok = open(my $nopush, '<:via(NoPushed)', \$text);
$errno = $! + 0;
ok(!$ok && $errno == $ENOSYS && @warnings == 0, 'a class without PUSHED fails with ENOSYS and no warning');

ok(!open(my $refused, '<:via(Refuses)', \$text), 'a non-zero PUSHED result refuses the push');

{
    open(my $plain, '<', \$text) or die;
    @warnings = ();
    my $pushed = binmode($plain, ':via');
    $errno = $! + 0;
    ok(!$pushed && $errno == $EINVAL, 'a via layer without a class fails with EINVAL');
    ok(@warnings == 1 && $warnings[0] =~ /^No package specified at /, 'and warns');
    @warnings = ();
}

# ---- READ and the count it reports
{
    my $t = 'ignored';
    open(my $fh, '<:via(Reporter)', \$t) or die;
    for my $case ([2, 'ab'], [100, 'abc'], [0, '']) {
        my ($report, $want) = @$case;
        $Reporter::report = $report;
        my $got = read($fh, my $buf, 5);
        ok($got == length($want) && $buf eq $want, "READ reporting $report gives '$want'");
    }
    $Reporter::report = 100;
    read($fh, my $two, 2);
    ok($two eq 'ab', 'no more bytes than asked for, whatever READ reports');
    $Reporter::report = -1;
    my $got = read($fh, my $buf, 5);
    $errno = $! + 0;
    ok(!defined $got && $errno == $EIO, 'a negative count is a read error');
}

# ---- what falls back to the layer below
{
    write_file("one\ntwo\n");
    open(my $bare, '<:via(Bare)', $file) or die;
    open(my $plain, '<', $file) or die;
    ok(fileno($bare) >= 0 && fileno($bare) != fileno($plain), 'without FILENO the descriptor is the layer below');
    my $t = 'x';
    open(my $on_scalar, '<:via(Bare)', \$t) or die;
    ok(fileno($on_scalar) == -1, 'over a scalar that is -1');
    my $printed;
    { no warnings; $printed = print $bare 'x' }
    ok(!$printed, 'printing to a handle opened for reading fails');
    open(my $wbare, '>:via(Bare)', $file) or die;
    ok(!print($wbare 'x'), 'without WRITE every write fails');
    close $wbare;

    write_file("one\ntwo\n");
    open(my $fh, '<:via(Bare)', $file) or die;
    binmode($fh) or die;
    ok(join(',', ZarnIO::get_layers($fh)) !~ /via/, 'binmode without BINMODE removes the layer');
    ok(scalar(<$fh>) eq "one\n", 'and the layers below go on reading');
}

# ---- methods that answer
{
    my $t = "line1\nline2\n";
    open(my $fh, '<:via(WithMethods)', \$t) or die;
    ok(fileno($fh) == 2, 'FILENO answers fileno');
    ok(tell($fh) == 12, 'a fractional TELL is truncated');
    @calls = ();
    ok(binmode($fh) && "@calls" eq 'BINMODE', 'binmode calls BINMODE');
    ok(join(',', ZarnIO::get_layers($fh)) =~ /via/, 'a defined BINMODE result keeps the layer');
    my $first = <$fh>;
    @calls = ();
    seek($fh, 0, 0);
    my $again = <$fh>;
    ok("@calls" eq 'SEEK 0 0' && $first eq "line1\n" && $again eq "line1\n",
          'after SEEK the lines read ahead are dropped');
    $main::close_status = 0;
    ok(close($fh), 'CLOSE returning 0 keeps the close a success');

    open($fh, '<:via(WithMethods)', \$t) or die;
    $main::close_status = -1;
    ok(!close($fh), 'a non-zero CLOSE result fails the close');

    my $bytes = "\xc4\x80\n";
    open(my $wide, '<:via(WithMethods)', \$bytes) or die;
    my $char = <$wide>;
    ok(length($char) == 2 && ord($char) == 0x100, 'a true UTF8 makes the layer read characters');
}

# ---- OPEN
{
    @calls = ();
    open(my $yes, '<:via(Opener)', 'yes') or die "open: $!";
    ok("@calls" eq 'OPEN yes' && scalar(<$yes>) eq "opened yes\n", 'OPEN opens; the object it returns is the layer\'s');
    ok(!open(my $no, '<:via(Opener)', 'no'), 'a false OPEN result fails the open');
}

# ---- input kept when every handle is flushed
{
    write_file("a\nb\nc\n");
    open(my $fh, '<:via(Upper)', $file) or die;
    my $first = <$fh>;
    system('true') == 0 or die "system: $?";
    my @rest = <$fh>;
    ok($first eq "A\n" && "@rest" eq "B\n C\n", 'flushing every handle (before a command) loses no input');
}

# ---- methods that die or nest too deeply
{
    my $t = 'x';
    open(my $fh, '<:via(Dies)', \$t) or die;
    my $line = eval { <$fh> };
    ok(!defined $line && $@ eq "boom in FILL\n", 'a die in a method reaches the caller');

    open($Recurses::handle, '<:via(Recurses)', \$t) or die;
    my $got = eval { readline($Recurses::handle) };
    ok(!defined $got && $@ =~ /^Too deep nesting of via layer methods \(in Recurses::FILL\)/,
          'a method reading its own handle stops with an error');

    open($Closes::handle, '<:via(Closes)', \$t) or die;
    $got = eval { readline($Closes::handle) };
    ok(!defined $got && $@ =~ /^A FILL method removed its own via layer at /,
          'a method closing its own handle stops the read with an error');
}

# ---- method lookups are cached per handle
{
    my $t = 'x';
    open(my $before, '<:via(Bare)', \$t) or die;
    my $was = fileno($before);
    no warnings 'once';
    *Bare::FILENO = sub { fileno(STDERR) };
    open(my $after, '<:via(Bare)', \$t) or die;
    ok($was == -1 && fileno($before) == -1 && fileno($after) == 2,
          'a method added later is seen by new handles only');
}

{
    write_file("a\nb\n");
    open(my $fh, '<:via(Upper)', $file) or die;
    my $first = <$fh>;
    my $old = \&Upper::FILL;
    {
        no warnings 'redefine';
        *Upper::FILL = sub { "replaced\n" };
    }
    undef $old;
    my $second = <$fh>;
    open(my $fresh, '<:via(Upper)', $file) or die;
    ok($first eq "A\n" && $second eq "B\n" && scalar(<$fresh>) eq "replaced\n",
          'a method redefined after a handle looked it up runs on for that handle');
}

ok(@warnings == 0, 'no stray warnings') or print map { "# $_" } @warnings;
done_testing();
