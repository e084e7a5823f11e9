# <> opens every name in @ARGV as a file to read ("-" is standard input):
# a trailing '|' or a leading '<' or '>' is part of the file name, so no
# name runs a command and none is opened for writing.
use Checks;

my $dir = "/tmp/zarn-argv-literal-$$";
mkdir $dir or die "$dir: $!";
chdir $dir or die "$dir: $!";

# Files whose names look like two-argument open modes, each with one line.
my %content = (
    'data|'      => "bar\n",
    '>target'    => "gt\n",
    '<source'    => "lt\n",
    'touch ran|' => "cmd\n",
);
for my $name (sort keys %content) {
    open(my $fh, '>', $name) or die "$name: $!";
    print $fh $content{$name};
    close $fh;
}

my @warnings;
local $SIG{__WARN__} = sub { push @warnings, $_[0] };

sub read_argv {
    @ARGV = @_;
    my @lines;
    while (my $line = <>) { push @lines, "$ARGV=$line" }
    return join '', @lines;
}

# [names given, lines expected]
my @cases = (
    [['data|'],      "data|=bar\n"],
    [['>target'],    ">target=gt\n"],
    [['<source'],    "<source=lt\n"],
    [['touch ran|'], "touch ran|=cmd\n"],
    [['data|', '>target'], "data|=bar\n>target=gt\n"],
);
for my $c (@cases) {
    my ($names, $want) = @$c;
    is(read_argv(@$names), $want, "read @$names as files");
}
is(join('', @warnings), '', 'no warnings for existing files');
ok(!-e 'ran', 'a name ending in | runs no command');
ok(!-e 'target', 'a name starting with > writes no file');
is(-s '>target', 3, 'the file named >target is left as it was');

# Names that are no file: each warns and is passed over; nothing runs and
# nothing is created.
@warnings = ();
is(read_argv('echo cmd|', '>made', 'touch made2|', 'data|'), "data|=bar\n",
   'missing names are passed over');
s/ at .*// for @warnings;
is(join('', @warnings),
   "Can't open echo cmd|: No such file or directory\n"
   . "Can't open >made: No such file or directory\n"
   . "Can't open touch made2|: No such file or directory\n",
   'each missing name warns once, naming the file');
ok(!-e 'made' && !-e 'made2', 'no file was created');

chdir '/';
unlink map { "$dir/$_" } keys %content;
rmdir $dir;
done_testing();
