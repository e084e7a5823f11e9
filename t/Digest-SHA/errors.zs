# Argument checks: usage messages, handles of the wrong type, closed
# handles, and objects that are not Digest::SHA objects.
use strict;
use Checks;
use Digest::SHA ();

# Calls Digest::SHA::name past its prototype; returns the error text.
sub error_of {
    my ($name, @args) = @_;
    no strict 'refs';
    eval { &{"Digest::SHA::$name"}(@args); 1 } ? "" : $@;
}

my $h = Digest::SHA::shaopen(1);
my @usage = (
    ["shaclose", "s"], ["shadup", "s"], ["sharewind", "s"], ["shadump", "file, s", "x"],
    ["shaload", "file"], ["shaopen", "alg"], ["shawrite", "bitstr, bitcnt, s", "a", 8],
    ["hashsize", "self"], ["algorithm", "self"], ["digest", "self"], ["Hexdigest", "self"],
    ["B64digest", "self"], ["add", "self, ..."],
);
for my $u (@usage) {
    my ($name, $params, @args) = @$u;
    ok(index(error_of($name, @args), "Usage: Digest::SHA::$name($params) at ") == 0, "usage of $name");
}

my $other = bless \(my $x = 0), "NotSHAPtr";
my @handle_subs = (["shaclose"], ["shadup"], ["sharewind"], ["shadump", "-"], ["shawrite", "a", 8]);
for my $bad ("a string", $other) {
    for my $c (@handle_subs) {
        my ($name, @before) = @$c;
        ok(index(error_of($name, @before, $bad), "Digest::SHA::$name: s is not of type SHAPtr at ") == 0,
           "$name refuses " . (ref $bad ? "another class" : "a string"));
    }
}

for my $alg (0, 2, -1, 160, 4294967297) {
    ok(!defined Digest::SHA::shaopen($alg), "shaopen($alg) is undef");
}

# A closed handle: a second close does nothing, any other use is refused.
my $closed = Digest::SHA::shaopen(256);
ok(Digest::SHA::shaclose($closed) == 0, "shaclose returns 0");
ok(Digest::SHA::shaclose($closed) == 0, "closing twice is harmless");
ok(index(error_of("shawrite", "a", 8, $closed), "Digest::SHA::shawrite: s is not of type SHAPtr") == 0,
   "a closed handle is refused");

for my $self ("text", [], \"text", \$closed) {
    for my $name (qw(add digest Hexdigest B64digest hashsize algorithm)) {
        ok(index(error_of($name, $self), "Digest::SHA::$name: self is not of type Digest::SHA at ") == 0,
           "$name refuses " . (ref $self || "a string"));
    }
}

done_testing();
