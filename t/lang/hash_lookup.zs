# Hash element lookups by every kind of key: byte strings, keys taken from
# the hash itself, numbers, UTF-8 text that can and cannot be stored as
# bytes, in plain, restricted and tied hashes.
use Checks;
use Hash::Util qw(lock_keys unlock_keys);
plan(8);

{
    my %h = (apple => 1, pear => 2);
    my @got = ($h{apple}, $h{pear}, defined $h{plum} ? 'def' : 'undef', exists $h{pear} ? 1 : 0,
               exists $h{plum} ? 1 : 0);
    $h{apple}++;
    $h{plum} .= 'x';
    is("@got $h{apple} $h{plum}", "1 2 undef 1 0 2 x", 'byte keys');
}

{
    my %h = map { ("k$_" => $_) } 1 .. 200;
    $h{$_} *= 2 for keys %h;
    my $sum = 0;
    $sum += $h{$_} for keys %h;
    ok($sum == 200 * 201 && keys %h == 200, 'keys from the hash') or diag($sum);
}

{
    my %h;
    $h{$_}++ for 1, 2, 2, 3.0, "3";
    is(join(",", map { "$_=$h{$_}" } sort keys %h), "1=1,2=2,3=2", 'number keys');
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
    ok(keys %h == 2 && $h{$bytes} == 2 && $h{"\x{100}"} eq 'wide', 'UTF-8 keys') or diag("@keys");
}

{
    my %h = (a => 1, b => 2);
    lock_keys(%h);
    delete $h{b};
    my $fetched = $h{b};
    my $exists = exists $h{b} ? 1 : 0;
    my $lv = eval { $h{zz} = 1; 1 } ? 'stored' : $@;
    ok(!defined $fetched && !$exists && $lv =~ /^Attempt to access disallowed key 'zz' in a restricted hash/,
       'restricted hash') or diag($lv);
    $h{b} = 5;
    ok($h{b} == 5, 'allowed key stored again');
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
    package main;
    is("$v $e @seen", "ABC 1 F:abc E:def S:ghi", 'tied hash');
}

{
    # Elements by lvalue: a missing one is made once, a present one kept.
    my %h;
    my $r1 = \$h{x};
    my $r2 = \$h{x};
    $$r1 = 'set';
    ok($r1 == $r2 && $h{x} eq 'set' && keys %h == 1, 'lvalue elements');
}
