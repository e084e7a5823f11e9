# Source filters written in script code.  Each *_src.zm file in lib/ is a
# source read through the filter modules beside it; requiring it compiles
# it through them.
use strict;
use warnings;
use lib 'lib';

my $n = 0;
sub check { die "check() takes a result and a name, line " . (caller)[2] . "\n" unless @_ == 2; my ($ok, $name) = @_; $n++; print $ok ? "ok $n - $name\n" : "not ok $n - $name\n"; $ok }

our (@said, @seen, @multi, @once, $held);

# ---- a method filter, and taking it out with no
require 'shout_src.zm';
check("@said" eq 'first second', 'the filter method rewrites the lines after the use');
check("@seen" eq 'plain after no', 'other lines pass unchanged');
check($Shout::calls == 4, 'after "no Shout" the filter is no longer called');

# ---- one call producing three lines
require 'multi_src.zm';
check(join(',', @multi) eq 'alpha 1 call 1,alpha 2 call 1,alpha 3 call 1,beta 1 call 2,beta 2 call 2,beta 3 call 2',
      'three lines from one call reach the compiler one by one before the next call');

# ---- reading in blocks through a filter holding 25 bytes
require 'blocks_src.zm';
check(join(',', @Blocks::log[0 .. 2]) eq '10/2,10/2,5/2', 'blocks of 10, 10 and 5 bytes, all from one call');
check(defined $held && $held == 25, 'the line assembled from the blocks compiles');

# ---- filter_del: the rest passes through unchanged
require 'once_src.zm';
check("@once" eq 'YY XX XX', 'only the line before filter_del is changed');
check($Once::calls == 1, 'the filter code is not called after filter_del');
check($Once::destroyed == 1, 'at the end of the source the filter leaves the chain');

# ---- a filter that ends the source
@seen = ();
require 'stops_at_once.zm';
check("@seen" eq 'same line', 'a filter ending at its first call ends the source there');
@seen = ();
require 'stops_later.zm';
check("@seen" eq 'before the stop', 'text put into $_ by the call that ends is dropped');

@seen = ();
require 'big_src.zm';
check("@seen" eq 'kept', 'a status too large for 32 bits still means there is text');

# ---- a filter that dies
my $loaded = eval { require 'dies.zm' };
check(!$loaded && $@ =~ /^the filter died\n/, 'a die in the filter stops the compile with its message');

# ---- a plain value as the filter object
require 'plain_src.zm';
check($Plain::seen eq 'Plain the value', 'a plain value becomes an object of the calling package');

# ---- a filter ending before the -e source ends: the -e reader stays
my $out = qx{$^X -Ilib -e "use Stop;" -e "print qq{before\\n};" -e STOP -e "print qq{after\\n};" 2>&1};
check($? == 0 && $out eq "before\n", 'a script filter ending early leaves the other filters alone')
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
    check(index($@, "Usage: $want at ") == 0, "usage of $want") or print "# $@";
}

# ---- outside a compile nothing is filtered
require Shout;
my $before = $Shout::calls;
Shout->import;
check($Shout::calls == $before && eval('2 + 3') == 5, 'filter_add at run time installs nothing');
