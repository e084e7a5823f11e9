# Stores killed at random moments while they replace an image: each leaves
# the old image or the new one, whole, and no file of its own for long (a
# new file named for the moment before its rename is cleared by the next
# store of the image).  Once with unnamed new files, once with new files
# named from the start, as where the file system makes no unnamed files.
use strict;
use warnings;
use Checks;
use POSIX ();
use Storable qw(store retrieve);
use Time::Finetick ();

my $dir = "/tmp/storable_killed_$$";
mkdir $dir or die "$dir: $!";
END { system('rm', '-rf', $dir) if defined $dir }
my $image = "$dir/image";

sub others { opendir(my $dh, $dir) or die "$dir: $!"; return grep { !/^\.\.?$/ && $_ ne 'image' } readdir $dh }

my $body = [map { "line $_ " . ('x' x 60) } 1 .. 3000];
sub value { my ($name) = @_; return [$name, $body] }
sub whole_value {
    my $back = eval { retrieve($image) };
    return '' unless ref $back eq 'ARRAY' && ref $back->[1] eq 'ARRAY' && @{ $back->[1] } == @$body
        && $back->[1][-1] eq $body->[-1];
    return $back->[0];
}

# How long a store takes here: the kills fall in the first 1.5 times that.
my $started = Time::Finetick::time();
store(value('first'), $image) for 1 .. 5;
my $span = 1.5 * (Time::Finetick::time() - $started) / 5;

my $open = \&Storable::_image_open;
for my $mode (['unnamed new files', 0, 200], ['named new files', 1, 100]) {
    my ($kind, $named, $runs) = @$mode;
    no warnings 'redefine';
    *Storable::_image_open = sub { $open->($_[0], $named) };
    my ($previous, $bad, $strays) = (whole_value(), 0, 0);
    my %seen;
    for my $run (1 .. $runs) {
        my $pid = fork;
        die "fork: $!" unless defined $pid;
        unless ($pid) {
            store(value("run $run"), $image);
            POSIX::_exit(0);
        }
        select(undef, undef, undef, rand $span);
        kill 'KILL', $pid;
        waitpid($pid, 0);
        my $now = whole_value();
        my @others = others();
        # A named new file of a killed store stays until the next store.
        my @strange = grep { !/^image\.zarn-new-[0-9a-f]{16}-[0-9a-f]{8}$/ } @others;
        $strays = @others if @others > $strays;
        ++$seen{ $? == 0 ? 'finished' : $now eq $previous ? 'killed, old image' : 'killed, new image' };
        unless (($now eq $previous || $now eq "run $run") && !@strange && @others <= 1) {
            diag("run $run: image '$now', beside it: @others") if ++$bad <= 5;
        }
        $previous = $now if $now ne '';
    }
    ok(!$bad, "$kind: $runs stores killed at random moments leave a whole image, old or new");
    ok(store(value('last'), $image) && whole_value() eq 'last' && !others(),
       "$kind: the next store leaves nothing beside it");
    diag("$kind: " . join(', ', map { "$_ $seen{$_}" } sort keys %seen) . "; strays at most $strays");
}

done_testing();
