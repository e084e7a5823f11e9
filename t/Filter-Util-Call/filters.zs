# Source filters written in script code.  Each *_src.zm file in lib/ is a
# source read through the filter modules beside it; requiring it compiles
# it through them.
use strict;
use warnings;
use Checks;
use lib 'lib';

our (@said, @seen, @multi, @once, $held);

# ---- a method filter, and taking it out with no
require 'shout_src.zm';
ok("@said" eq 'first second', 'the filter method rewrites the lines after the use');
ok("@seen" eq 'plain after no', 'other lines pass unchanged');
ok($Shout::calls == 4, 'after "no Shout" the filter is no longer called');

# ---- one call producing three lines
require 'multi_src.zm';
ok(join(',', @multi) eq 'alpha 1 call 1,alpha 2 call 1,alpha 3 call 1,beta 1 call 2,beta 2 call 2,beta 3 call 2',
      'three lines from one call reach the compiler one by one before the next call');

# ---- reading in blocks through a filter holding 25 bytes
require 'blocks_src.zm';
ok(join(',', @Blocks::log[0 .. 2]) eq '10/2,10/2,5/2', 'blocks of 10, 10 and 5 bytes, all from one call');
ok(defined $held && $held == 25, 'the line assembled from the blocks compiles');

# ---- filter_del: the rest passes through unchanged
require 'once_src.zm';
ok("@once" eq 'YY XX XX', 'only the line before filter_del is changed');
ok($Once::calls == 1, 'the filter code is not called after filter_del');
ok($Once::destroyed == 1, 'at the end of the source the filter leaves the chain');

# ---- a filter that ends the source
@seen = ();
require 'stops_at_once.zm';
ok("@seen" eq 'same line', 'a filter ending at its first call ends the source there');
@seen = ();
require 'stops_later.zm';
ok("@seen" eq 'before the stop', 'text put into $_ by the call that ends is dropped');

@seen = ();
require 'big_src.zm';
ok("@seen" eq 'kept', 'a status too large for 32 bits still means there is text');

# ---- a filter that dies
my $loaded = eval { require 'dies.zm' };
ok(!$loaded && $@ =~ /^the filter died\n/, 'a die in the filter stops the compile with its message');

# ---- a plain value as the filter object
require 'plain_src.zm';
ok($Plain::seen eq 'Plain the value', 'a plain value becomes an object of the calling package');

# ---- a filter ending before the -e source ends: the -e reader stays
my $out = qx{$^X -Ilib -e "use Stop;" -e "print qq{before\\n};" -e STOP -e "print qq{after\\n};" 2>&1};
ok($? == 0 && $out eq "before\n", 'a script filter ending early leaves the other filters alone')
    or print map { "# $_\n" } split /\n/, $out;

# ---- wrong argument counts
my @usage = (
    [sub { &Filter::Util::Call::real_import(1, 2) }, 'Filter::Util::Call::real_import(object, zarnmodule, coderef)'],
    [sub { &Filter::Util::Call::filter_read(1, 2) }, 'Filter::Util::Call::filter_read(size=0)'],
    [sub { &Filter::Util::Call::filter_del(1) },     'Filter::Util::Call::filter_del()'],
);
for my $case (@usage) {
    my ($code, $want) = @$case;
    eval { $code->() };
    ok(index($@, "Usage: $want at ") == 0, "usage of $want") or print "# $@";
}

# ---- outside a compile nothing is filtered
require Shout;
my $before = $Shout::calls;
Shout->import;
ok($Shout::calls == $before && eval('2 + 3') == 5, 'filter_add at run time installs nothing');
done_testing();
