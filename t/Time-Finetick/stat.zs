# Time::Finetick::stat: the core stat's thirteen values with the access,
# modification and change times carrying their nanoseconds, checked against
# python3's os.stat; the caller's context, $_, handles and missing files.
use strict;
use Checks;
use Time::Finetick ();

sub python { my ($code, @args) = @_; open my $py, '-|', 'python3', '-c', $code, @args or die; local $/; my $out = <$py>; close $py; $out }

my $file = "/tmp/zarn-finetick-stat-$$";
END { unlink $file if defined $file }
open my $fh, '>', $file or die "$file: $!";
print $fh "twelve bytes";
close $fh;

# Times with nanoseconds set and read back by python3.
my ($atime_ns, $mtime_ns, $ctime_ns) = split ' ', python(<<'PY', $file);
import os, sys
os.utime(sys.argv[1], ns=(1500000000123456789, 1600000000987654321))
st = os.stat(sys.argv[1])
print(st.st_atime_ns, st.st_mtime_ns, st.st_ctime_ns)
PY
my @core = CORE::stat($file);
my @fine = Time::Finetick::stat($file);
is(scalar(@fine), 13, 'thirteen values in list context');
is("@fine[0..7]", "@core[0..7]", 'the values before the times are the core stat\'s');
is("@fine[11,12]", "@core[11,12]", 'and so are the block size and count');
for my $case ([8, 'access', $atime_ns], [9, 'modification', $mtime_ns], [10, 'change', $ctime_ns]) {
    my ($i, $what, $ns) = @$case;
    my $want = int($ns / 1e9) + ($ns % 1_000_000_000) * 1e-9;
    ok(abs($fine[$i] - $want) < 1e-6, "the $what time has python3's nanoseconds") or print "# got $fine[$i], want $want\n";
    is(int($fine[$i]), $core[$i], "its whole seconds are the core's");
}
ok($fine[9] != int $fine[9], 'the modification time is fractional');

# Whole-second times stay integers.
python('import os, sys; os.utime(sys.argv[1], ns=(1400000000000000000, 1300000000000000000))', $file);
@fine = Time::Finetick::stat($file);
is("$fine[8] $fine[9]", '1400000000 1300000000', 'times without nanoseconds stay whole');

# Context, $_ and handles.
ok(scalar(Time::Finetick::stat($file)), 'in scalar context a true value for a file');
ok(!(my @none = Time::Finetick::stat("$file.missing")), 'a missing file gives an empty list');
ok(!defined scalar(Time::Finetick::stat("$file.missing")), 'and undef in scalar context');
{
    local $_ = $file;
    my @from_default = Time::Finetick::stat();
    is($from_default[7], 12, 'with no argument $_ is stat-ed');
}
open my $handle, '<', $file or die;
my @by_handle = Time::Finetick::stat($handle);
is("$by_handle[1] $by_handle[7]", "$core[1] 12", 'a handle is stat-ed through its descriptor');
my @by_glob = Time::Finetick::stat(*STDIN);
is(scalar(@by_glob), 13, 'a glob names its handle');
close $handle;
my $name = $file;
Time::Finetick::stat($name);
is($name, $file, 'the argument itself is left as it was');
ok(-e _ && (stat _)[7] == 12, 'the stat cache holds the last file for _');

# Nested in expressions and lists, the results stay in place.
my @pair = (Time::Finetick::stat($file))[7, 9];
is($pair[0], 12, 'a slice of the results');
my @two = (Time::Finetick::stat($file), 'after');
is(scalar(@two) . " $two[-1]", '14 after', 'the results are a list among others');

done_testing();
