# Hash element lookups by every kind of key: byte strings, keys taken from
# the hash itself, numbers, UTF-8 text that can and cannot be stored as
# bytes, in plain, restricted and tied hashes.
use Hash::Util qw(lock_keys unlock_keys);
print "1..8\n";

{
    my %h = (apple => 1, pear => 2);
    my @got = ($h{apple}, $h{pear}, defined $h{plum} ? 'def' : 'undef', exists $h{pear} ? 1 : 0,
               exists $h{plum} ? 1 : 0);
    $h{apple}++;
    $h{plum} .= 'x';
    print "@got $h{apple} $h{plum}" eq "1 2 undef 1 0 2 x" ? "ok 1 - byte keys\n" : "not ok 1 # @got\n";
}

{
    my %h = map { ("k$_" => $_) } 1 .. 200;
    $h{$_} *= 2 for keys %h;
    my $sum = 0;
    $sum += $h{$_} for keys %h;
    print $sum == 200 * 201 && keys %h == 200 ? "ok 2 - keys from the hash\n" : "not ok 2 # $sum\n";
}

{
    my %h;
    $h{$_}++ for 1, 2, 2, 3.0, "3";
    print join(",", map { "$_=$h{$_}" } sort keys %h) eq "1=1,2=2,3=2" ? "ok 3 - number keys\n" : "not ok 3\n";
}

{
    # Text that fits in bytes is one key whether or not it came as UTF-8;
    # text that does not is a key of its own.
    my %h;
    my $wide = "caf\x{e9}";
    utf8::upgrade($wide);
    $h{$wide} = 1;
    my $bytes = "caf\x{e9}";
    $h{$bytes}++;
    $h{"\x{100}"} = 'wide';
    my @keys = sort keys %h;
    print keys %h == 2 && $h{$bytes} == 2 && $h{"\x{100}"} eq 'wide'
        ? "ok 4 - UTF-8 keys\n" : "not ok 4 # @keys\n";
}

{
    my %h = (a => 1, b => 2);
    lock_keys(%h);
    delete $h{b};
    my $fetched = $h{b};
    my $exists = exists $h{b} ? 1 : 0;
    my $lv = eval { $h{zz} = 1; 1 } ? 'stored' : $@;
    print !defined $fetched && !$exists && $lv =~ /^Attempt to access disallowed key 'zz' in a restricted hash/
        ? "ok 5 - restricted hash\n" : "not ok 5 # $lv\n";
    $h{b} = 5;
    print $h{b} == 5 ? "ok 6 - allowed key stored again\n" : "not ok 6\n";
    unlock_keys(%h);
}

{
    package Counting;
    my @seen;
    sub TIEHASH { bless {}, shift }
    sub FETCH { push @seen, "F:$_[1]"; uc $_[1] }
    sub STORE { push @seen, "S:$_[1]" }
    sub EXISTS { push @seen, "E:$_[1]"; 1 }
    tie my %t, 'Counting';
    my $v = $t{abc};
    my $e = exists $t{def};
    $t{ghi} = 1;
    print "$v $e @seen" eq "ABC 1 F:abc E:def S:ghi" ? "ok 7 - tied hash\n" : "not ok 7 # $v @seen\n";
}

{
    # Elements by lvalue: a missing one is made once, a present one kept.
    my %h;
    my $r1 = \$h{x};
    my $r2 = \$h{x};
    $$r1 = 'set';
    print $r1 == $r2 && $h{x} eq 'set' && keys %h == 1 ? "ok 8 - lvalue elements\n" : "not ok 8\n";
}
