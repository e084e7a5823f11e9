# '@' in pack and unpack moves to an offset from the start of the innermost
# group (of the whole call at the top level), also after data was written or
# read.  Expected strings are worked out by hand from that rule.
use Checks;
sub shown { join '|', map { (my $x = $_) =~ s/\0/\\0/g; $x } @_ }

# [template, values, packed string]
my @packs = (
    ['a4 @2 a1',   ['abcd', 'x'], "abx"],          # cut back, then write
    ['a2 @4',      ['ab'],        "ab\0\0"],       # padded with NULs
    ['a2 @2 a1',   ['ab', 'c'],   "abc"],          # already there
    ['(a1 @2)2',   ['a', 'b'],    "a\0b\0"],       # each group starts afresh
    ['a1 (a2 @1)', ['x', 'yz'],   "xy"],           # relative to the group
    ['@3 a1',      ['q'],         "\0\0\0q"],
    ['a3 @0 a1',   ['abc', 'z'],  "z"],
);
for my $c (@packs) {
    my ($t, $vals, $want) = @$c;
    my $got = pack $t, @$vals;
    ok($got eq $want, "pack '$t': " . shown($got));
}

# pack appends to what the caller already holds: '@' counts from there.
my $held = 'pre';
$held .= pack 'a1 @3', 'x';
ok($held eq "prex\0\0", 'pack after earlier text: ' . shown($held));

# [template, data, values unpacked]
my @unpacks = (
    ['a1 @3 a1',      'abcdef',  ['a', 'd']],
    ['a2 (a1 @2 a1)', 'abcdefg', ['ab', 'c', 'e']],
    ['a3 @1 a2',      'abcdef',  ['abc', 'bc']],
    ['(a1 @2)2 a1',   'abcdef',  ['a', 'c', 'e']],
    ['@6 a*',         'abcdef',  ['']],
    ['x2 a2 @0 a1',   'abcdef',  ['cd', 'a']],
);
for my $c (@unpacks) {
    my ($t, $data, $want) = @$c;
    my @got = unpack $t, $data;
    ok(shown(@got) eq shown(@$want), "unpack '$t': " . shown(@got));
}

# Beyond the end of the data is an error, not a read past it.
for my $t ('@7', 'a2 @9 a1', 'a4 (a1 @3)') {
    my @got = eval { unpack $t, 'abcdef' };
    ok(scalar($@ =~ /^'\@' outside of string in unpack/), "unpack '$t': $@");
}
done_testing();
