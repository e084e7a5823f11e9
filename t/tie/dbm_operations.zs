# Every hash operation on a dbmopen hash, whichever DBM binding the any-DBM
# class stands on: the same table of operations runs over each binding.
# The bindings without a native EXISTS (Unixtie, Classictie) answer it from
# their script halves; CLEAR comes from the script halves of all four.
use strict;
use warnings;
use Checks;

my $tmp = "/tmp/dbm_operations-$$";
mkdir $tmp or die "$tmp: $!";
END { system('rm', '-rf', $tmp) if defined $tmp }

sub contents { my ($h) = @_; join ',', map { "$_=$h->{$_}" } sort keys %$h }
sub yes_no { $_[0] ? 'yes' : 'no' }

# The operation, what it gives; each runs on the hash as the rows before
# it left it.
my @operations = (
    ['store and fetch',              sub { $_[0]{a} = 1; $_[0]{b} = ''; $_[0]{"n\0ul"} = "x\0y"; $_[0]{a} }, '1'],
    ['fetch an absent key',          sub { $_[0]{zz} // 'undef' }, 'undef'],
    ['exists of a stored key',       sub { yes_no(exists $_[0]{a}) }, 'yes'],
    ['exists of an empty value',     sub { yes_no(exists $_[0]{b}) }, 'yes'],
    ['exists of a key with a NUL',   sub { yes_no(exists $_[0]{"n\0ul"}) }, 'yes'],
    ['exists of an absent key',      sub { yes_no(exists $_[0]{zz}) }, 'no'],
    ['the keys',                     sub { join '|', sort keys %{$_[0]} }, "a|b|n\0ul"],
    ['each walks every pair',        sub { my %seen; while (my ($k, $v) = each %{$_[0]}) { $seen{$k} = $v } contents(\%seen) }, "a=1,b=,n\0ul=x\0y"],
    ['scalar of a full hash',        sub { yes_no(scalar %{$_[0]}) }, 'yes'],
    ['delete of a stored key',       sub { delete $_[0]{a} }, '0'],
    ['delete of an absent key',      sub { delete $_[0]{a} }, '-1'],
    ['exists after delete',          sub { yes_no(exists $_[0]{a}) }, 'no'],
    ['delete of a slice',            sub { delete @{$_[0]}{'b', "n\0ul"}; contents($_[0]) }, ''],
    ['scalar of an empty hash',      sub { yes_no(scalar %{$_[0]}) }, 'no'],
    ['list assignment clears first', sub { $_[0]{old} = 1; %{$_[0]} = (x => 1, y => 2); contents($_[0]) }, 'x=1,y=2'],
    ['clear',                        sub { %{$_[0]} = (); contents($_[0]) . yes_no(scalar %{$_[0]}) }, 'no'],
    ['exists through a key filter',  sub {
         $_[0]{k} = 'v';
         tied(%{$_[0]})->filter_store_key(sub { $_ = lc });
         my $found = yes_no(exists $_[0]{K}) . ' ' . yes_no(exists $_[0]{Q});
         tied(%{$_[0]})->filter_store_key(undef);
         $found }, 'yes no'],
    ['exists is not fooled by a value filter', sub {
         my $db = tied(%{$_[0]});
         $db->filter_fetch_value(sub { $_ //= 'default' });
         my $found = yes_no(exists $_[0]{absent}) . ' ' . yes_no(exists $_[0]{k});
         my $fetched = $_[0]{absent};
         $db->filter_fetch_value(undef);
         "$found $fetched" }, 'no yes default'],
    ['a filter that dies in exists', sub {
         my $db = tied(%{$_[0]});
         $db->filter_store_key(sub { die "no keys today\n" });
         $@ = '';
         my $ok = eval { exists $_[0]{k}; 1 };
         my $error = $@;
         $db->filter_store_key(undef);
         ($ok ? 'lived' : $error) . yes_no(exists $_[0]{k}) }, "no keys today\nyes"],
);

require Anytie;
for my $binding (qw(Unixtie Pagetie Freetie Classictie)) {
    require "$binding.zm";
    @Anytie::ISA = ($binding);
    my $base = "$tmp/$binding";
    my %h;
    ok(dbmopen(%h, $base, 0644) && tied(%h)->isa($binding), "$binding: dbmopen ties through it");
    for my $row (@operations) {
        my ($what, $code, $want) = @$row;
        is(scalar $code->(\%h), $want, "$binding: $what");
    }
    dbmclose(%h);
    ok(dbmopen(%h, $base, 0644), "$binding: dbmopen again");
    is(contents(\%h) . ' ' . yes_no(exists $h{k}) . yes_no(exists $h{x}), 'k=v yesno', "$binding: what was stored stays");
    dbmclose(%h);
}

done_testing();
