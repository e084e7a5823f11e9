# Carp: where croak and carp report, the backtraces of confess and cluck,
# trust through @ISA and @CARP_NOT, the package variables and the imports.
use strict;
use warnings;
use Checks;

our %AT;    # the lines of the calls made below
sub error_of { my ($code) = @_; return eval { $code->(); 1 } ? '' : $@ } $AT{error_of} = __LINE__;

my @warnings;
$SIG{__WARN__} = sub { push @warnings, $_[0] };

package Inner;
use Carp qw(croak carp confess cluck);
sub deep   { middle(@_) }
sub middle { croak "bad ", "thing" }
sub warned { carp "careful" }
sub lost   { confess "lost" } $main::AT{lost} = __LINE__;
sub noisy  { cluck "noisy" } $main::AT{noisy} = __LINE__;
sub object { croak { code => 42 } }

package Heir;
our @ISA = ('Inner');
sub call { Inner::deep() }

package Friend;
our @CARP_NOT = ('Inner');
sub call { Inner::deep() }

package Stranger;
sub call { Inner::deep() } $main::AT{stranger} = __LINE__;

package main;
my $file = __FILE__;

# croak and carp name the first caller outside the package.
my $line = __LINE__; my $err = error_of(sub { Inner::deep(1) });
is($err, "bad thing at $file line $line.\n", 'croak two subs deep names the outside caller');
$line = __LINE__; Inner::warned();
is(shift(@warnings), "careful at $file line $line.\n", 'carp likewise');
is(ref error_of(sub { Inner::object() }), 'HASH', 'croak passes an object unchanged');

# Trust: @ISA, @CARP_NOT and neither.
$line = __LINE__; $err = error_of(sub { Heir::call() });
is($err, "bad thing at $file line $line.\n", 'a subclass is trusted: its frame is passed over');
$line = __LINE__; $err = error_of(sub { Friend::call() });
is($err, "bad thing at $file line $line.\n", '@CARP_NOT is trusted');
is(error_of(sub { Stranger::call() }), "bad thing at $file line $AT{stranger}.\n", 'an unrelated package is the caller');

# confess and cluck: the place, then one line per frame, innermost first.
$line = __LINE__; $err = error_of(sub { Inner::lost('a', 2, undef, "it's", -1.5, "x\ty", "\x{263a}") });
my @lines = split /\n/, $err;
is($lines[0], "lost at $file line $AT{lost}.", 'confess: the place of the call');
is($lines[1], "\tInner::lost('a', 2, undef, 'it\\'s', -1.5, 'x\\x{9}y', '\\x{263a}') called at $file line $line",
   'confess: the sub with its arguments');
is($lines[2], "\tmain::__ANON__() called at $file line $AT{error_of}", 'confess: an anonymous sub');
is($lines[3], "\teval {...} called at $file line $AT{error_of}", 'confess: an eval block');
like($lines[4], qr/^\tmain::error_of\('CODE\(0x[0-9a-f]+\)'\) called at \Q$file\E line $line$/, 'confess: a reference argument');
is(scalar @lines, 5, 'confess: one line per frame');
$line = __LINE__; Inner::noisy();
is(shift(@warnings), "noisy at $file line $AT{noisy}.\n\tInner::noisy() called at $file line $line\n", 'cluck');

# Long arguments and long argument lists are cut.
sub many { Carp::confess("many") }
$err = error_of(sub { many(1 .. 12) });
like($err, qr/\tmain::many\(1, 2, 3, 4, 5, 6, 7, 8, \.\.\.\) called/, 'at most 8 arguments shown');
$err = error_of(sub { many('x' x 100) });
like($err, qr/\tmain::many\('x{61}\.\.\.'\) called/, 'an argument is cut to 64 characters');
sub bare { Carp::confess("bare") }
$line = __LINE__; $err = error_of(sub { &bare });
like($err, qr/\tmain::bare called at \Q$file\E line $line\n/, 'a call without its own arguments shows none');

# eval text and require in a backtrace.
$err = error_of(sub { eval "Inner::lost(3)\n; 1" or die $@ });
like($err, qr/\tInner::lost\(3\) called at \(eval \d+\) line 1\n\teval 'Inner::lost\(3\)\n; 1\n;' called at /,
     'an eval string frame shows its text');

# Every frame in the croaking package: a full backtrace.
sub top_croak { Carp::croak("top") }
$line = __LINE__; $err = error_of(sub { top_croak(7) });
like($err, qr/^top at \Q$file\E line \d+\.\n\tmain::top_croak\(7\) called at \Q$file\E line $line\n/,
     'croak with no outside caller falls back to a backtrace');
$line = __LINE__; $err = eval { Carp::croak("plain") } ? '' : $@;
is($err, "plain at $file line $line.\n\teval {...} called at $file line $line\n", 'croak in an eval at the top level');
$line = __LINE__; Carp::carp("top warning");
is(shift(@warnings), "top warning at $file line $line.\n", 'carp at the top level');
$line = __LINE__; $err = error_of(sub { Carp::croak("line\n") });
like($err, qr/^line\n at \Q$file\E line $line\.\n/, 'a message ending in a newline still gets the place');

# $Carp::CarpLevel and $Carp::Verbose.
sub via_level { local $Carp::CarpLevel = 1; Stranger::call() } $AT{via_level} = __LINE__;
$err = error_of(sub { via_level() });
is($err, "bad thing at $file line $AT{via_level}.\n", 'CarpLevel passes over one more frame');
{
    local $Carp::Verbose = 1;
    $err = error_of(sub { Inner::deep(5) });
    like($err, qr/^bad thing at \Q$file\E line \d+\.\n\tInner::middle\(5\) called at .*\n\tInner::deep\(5\) called at /,
         'Verbose makes croak confess');
}

# longmess and shortmess as messages; longmess called from outside Carp
# starts at the caller of the sub that asks.
sub ask_long { return Carp::longmess("long") }
$line = __LINE__; my $mess = ask_long();
is($mess, "long at $file line $line.\n", 'longmess from a sub: the place of its call');
sub ask_short { return Inner::short_of() }
{ package Inner; sub short_of { return Carp::shortmess("short") } }
$line = __LINE__; $mess = ask_short();
like($mess, qr/^short at \Q$file\E line \d+\.\n/, 'shortmess');

# Imports: the three by default, the others on request, verbose sets the
# flag, an unknown name croaks.
{
    package DefaultImport;
    Carp->import;
    main::is(join(',', map { defined &{"DefaultImport::$_"} ? $_ : () } qw(croak carp confess cluck longmess shortmess)),
             'croak,carp,confess', 'croak, carp and confess by default');
    package AskedImport;
    Carp->import(qw(cluck longmess shortmess));
    main::is(join(',', map { defined &{"AskedImport::$_"} ? $_ : () } qw(croak cluck longmess shortmess)),
             'cluck,longmess,shortmess', 'the others when named');
}
{
    local $Carp::Verbose = 0;
    Carp->import('verbose');
    is($Carp::Verbose, 1, 'verbose sets $Carp::Verbose');
}
$line = __LINE__; $err = error_of(sub { Carp->import('nonesuch') });
like($err, qr/^"nonesuch" is not exported by the Carp module at \Q$file\E line $line\.\n/, 'an unknown import croaks');

is(scalar @warnings, 0, 'no stray warnings');

done_testing();
