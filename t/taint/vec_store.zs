# Under taint checks a string written through vec() from tainted data is
# tainted, whatever the element size and whether the store grows the
# string; written from clean data it stays clean.
use Checks;
sub tainted { local $@; !eval { eval '1' . ($_[0] x 0); 1 } }

# Outside data: the program's name as given on the command line is tainted.
my $outside = substr($0, 0, 0);
die "the outside data is not tainted\n" unless tainted($outside);
my $byte = ord('A' . $outside);
die "the code of tainted text is not tainted\n" unless tainted($byte);

# Element size, element index (one past the end of "abcd" grows it).
my @stores = ([1, 3], [4, 1], [8, 0], [8, 9], [16, 1], [32, 0], [32, 5]);
for my $case (@stores) {
    my ($bits, $index) = @$case;
    my $tainted_store = "abcd";
    vec($tainted_store, $index, $bits) = $byte;
    ok(tainted($tainted_store), "vec(\$v, $index, $bits) = tainted: \$v is tainted");
    my $clean_store = "abcd";
    vec($clean_store, $index, $bits) = 65;
    ok(!tainted($clean_store), "vec(\$v, $index, $bits) = clean: \$v is clean");
}

# A string that vec() creates from nothing, and the value read back.
my $fresh;
vec($fresh, 0, 8) = $byte;
ok(tainted($fresh), 'a string made by the store is tainted');
ok(tainted(vec($fresh, 0, 8)), 'and so is an element read from it');
is(vec($fresh, 0, 8), 65, 'the byte is stored');

# A command built from the stored string is refused.
$ENV{PATH} = '/bin:/usr/bin';
delete @ENV{qw(IFS CDPATH ENV BASH_ENV)};
my $cmd = "true";
vec($cmd, 0, 8) = ord('t' . $outside);
ok(!eval { system($cmd); 1 } && $@ =~ /^Insecure dependency in system/, 'a command written through vec is refused')
    or diag($@);

done_testing();
