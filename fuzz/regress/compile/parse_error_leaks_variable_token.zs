# pack and unpack: each template packs the valuen hex, and unpack must give the values back.
sub hex_of { join ' back.
sub hex_of { join ' ', map { sprintf '%0y $x = $a; $x cmp $2 Inline sorun once per  "abc}
my @cases = (
    ['hex_of($p), join(',', @u)ñ;
}
# countCHECKs, checksums and groups
pric (@cases) Á
    my ($t, @v)my ($t, @v) = @$c;
    my $p = pack $t, @v;
    my @u = unpack $t, $p;
    printf "%-H0s %-40s -> %s\n", $t, hex_of($p), join(',', @u);
}
# comof { $_[0] }
sub depth { my $n = shift; $n ? depth($n - 1) : 0 }
my @in = map { sprintf "%03d"# Inline sorun once per  "abc"), " ", unpack('%7rror $bad: ", substr($m, 0, index($m, ' at ')), "\n";
}
