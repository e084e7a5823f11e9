# Strings and numbers released in each of their states: a string moved
# forward in its buffer, a copy of a hash key sharing the key's text, a
# number with its text cached, a value grown from empty, and values
# released with the array or hash that holds them.  Each value read back
# before its release is whole.
use Checks;
plan(7);

{
    my @ok;
    for my $len (3, 300) {
        my $s = "x" x $len . "tail";
        $s =~ s/^x+//;
        push @ok, $s eq "tail";
        my $t = "y" x $len . "end";
        substr($t, 0, $len) = "";
        push @ok, $t eq "end";
        undef $s;
        $t = "other";
    }
    is("@ok", "1 1 1 1", 'strings moved forward in their buffers');
}

{
    my %h = (alpha => 1, beta => 2, gamma => 3);
    my @copies;
    for my $k (sort keys %h) {
        my $c = $k;
        $c .= "!";
        push @copies, $c, $k;
    }
    %h = ();
    is("@copies", "alpha! alpha beta! beta gamma! gamma", 'copies of hash keys');
}

{
    my @texts;
    for my $v (1.5, -2, 1e20, 7) {
        my $n = $v * 1;
        push @texts, "$n";
        $n = undef;
    }
    is("@texts", "1.5 -2 1e+20 7", 'numbers with cached text');
}

{
    my $grown;
    $grown .= $_ for 'a' .. 'e';
    my $num;
    $num += $_ for 1 .. 4;
    my $float;
    $float = 0.25;
    is("$grown $num $float", "abcde 10 0.25", 'values grown from empty');
}

{
    my @a = map { ("s$_", $_, $_ / 4) } 1 .. 1000;
    my $check = join ",", @a[0 .. 5];
    @a = ();
    my %h = map { ("k$_" => "v$_") } 1 .. 1000;
    my $hv = $h{k500};
    undef %h;
    ok($check eq "s1,1,0.25,s2,2,0.5" && $hv eq "v500", 'released with their containers') or diag("$check $hv");
}

{
    # A value revived by a destructor after its last reference went.
    my @kept;
    {
        package Reviver;
        sub DESTROY { push @kept, $_[0]{text} }
    }
    {
        my $obj = bless { text => "t" x 50 }, 'Reviver';
    }
    ok(@kept == 1 && $kept[0] eq "t" x 50, 'text kept by a destructor');
}

{
    # Integers taking a text or a float keep their value and its sign.
    my @r;
    for my $v (0, -5, 9223372036854775807, 18446744073709551615) {
        my $x = $v;
        my $t = "$x";
        my $y = $v;
        $y .= "!";
        push @r, "$t|$y";
    }
    for my $v (0, -5) {
        my $z = $v;
        $z += 0.5;
        push @r, $z;
    }
    is("@r", "0|0! -5|-5! 9223372036854775807|9223372036854775807! 18446744073709551615|18446744073709551615! 0.5 -4.5",
       'integers taking text');
}
