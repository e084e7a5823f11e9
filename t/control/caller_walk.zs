# caller asked for frame after frame, the way a backtrace walks them, with
# calls, blocks and string evals between the questions: each answer is the
# frame of that number as the stack stands at the time.  From package DB,
# @DB::args of a frame whose @_ was emptied, or after @DB::args was shifted.
use Checks;

sub subs { join ',', map { my @c = caller($_); @c ? $c[3] : '-' } @_ }
sub inner { subs(@_) }
sub outer { my @r = (subs(1, 2, 3), inner(1, 2, 3, 4)); { push @r, subs(3, 2, 1) } push @r, eval q{subs(1, 2, 3)}; @r }
sub top { outer() }
my @got = top();
my @want = ('main::outer,main::top,-',
            'main::inner,main::outer,main::top,-',
            '-,main::top,main::outer',
            '(eval),main::outer,main::top');
ok("@got" eq "@want", "frames by number: @got");

# Walking down, then asking again for a frame nearer the top.
sub walk { my @r; for my $i (0 .. 4) { my @c = caller($i); push @r, @c ? $c[3] : '-' } push @r, (caller(1))[3]; "@r" }
sub w1 { w2() }
sub w2 { walk() }
ok(w1() eq 'main::walk main::w2 main::w1 - - main::w2', 'a walk, then a frame nearer the top: ' . w1());

# Recursion: the same sub at every level, its line told apart.
sub depth { my $d = shift; return $d ? depth($d - 1) : join ',', map { (caller($_))[3] // '-' } 0 .. 3 }
ok(depth(2) eq 'main::depth,main::depth,main::depth,-', 'recursion: ' . depth(2));

sub emptied { undef @_; package DB; my @c = caller(0); scalar(@DB::args) }
ok(emptied(1, 2) == 0, 'an emptied @_ gives no @DB::args');
sub shifted_db {
    package DB;
    my @c = caller(0);
    shift @DB::args;
    @c = caller(0);
    join ',', @DB::args;
}
ok(shifted_db(1, 2, 3) eq '1,2,3', 'after a shift of @DB::args the next caller fills it whole: ' . shifted_db(1, 2, 3));
done_testing();
