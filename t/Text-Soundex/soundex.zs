# Text::Soundex: codes of byte and character strings, skipped and
# separating characters, $Text::Soundex::nocode, argument lists, get magic
# and the boot version check.
use strict;
use Checks;
use Text::Soundex;

# [name, code]
my @codes = (
    ['Robert', 'R163'], ['Rupert', 'R163'], ['robert', 'R163'],
    ['Tymczak', 'T522'], ['Pfister', 'P236'], ['Lloyd', 'L300'],
    ['Ashcraft', 'A226'],      # H separates S and C like a vowel
    ['Washington', 'W252'], ['Honeyman', 'H555'], ['Jackson', 'J250'],
    ['Gutierrez', 'G362'], ['Lee', 'L000'], ['Bb', 'B000'], ['BPFV', 'B000'],
    ['123 go', 'G000'],        # leading non-letters are skipped
    ["O'Hara", 'O600'],
    ['S1S', 'S000'],           # a digit does not separate
    ['SaS', 'S200'],           # a vowel does
    ["x\0z", 'X000'],
    ['Mississippi River', 'M221'],
);
for my $case (@codes) {
    my ($name, $code) = @$case;
    (my $shown = $name) =~ s/\0/\\0/g;
    is(Text::Soundex::soundex_xs($name), $code, "bytes: $shown");
    my $wide = $name;
    utf8::upgrade($wide);
    is(Text::Soundex::soundex_xs($wide), $code, "characters: $shown");
}

# Letters outside ASCII have no code, whether bytes or characters.
is(Text::Soundex::soundex_xs("\xe9Ros\xe9"), 'R200', 'byte letters above 0x7f skipped');
my $latin = "\xe9Ros\xe9";
utf8::upgrade($latin);
is(Text::Soundex::soundex_xs($latin), 'R200', 'character letters above 0x7f skipped');
is(Text::Soundex::soundex_xs("\x{3a9}mega"), 'M200', 'characters above 0xff skipped');
is(Text::Soundex::soundex_xs("S\x{3a9}S"), 'S000', 'characters above 0xff do not separate');
{
    BEGIN { $^H |= 0x8 }    # byte semantics, as the bytes pragma sets them
    is(Text::Soundex::soundex_xs("\x{3a9}Robert"), 'R163', 'UTF-8 string under byte semantics');
}

# Arguments without a coded letter give $Text::Soundex::nocode.
for my $none ('', '42', ' -!', "\xe9", 12) {
    is(Text::Soundex::soundex_xs($none), undef, "no code for '$none', nocode unset");
}
{
    local $Text::Soundex::nocode = 'Z000';
    is(Text::Soundex::soundex_xs(''), 'Z000', 'nocode set');
    my @refs = \(Text::Soundex::soundex_xs('', 'Ab'));
    ok($refs[0] == \$Text::Soundex::nocode, 'the variable itself is returned');
    ok($refs[1] != \$Text::Soundex::nocode, 'a code is a new string');
    Text::Soundex::soundex_xs('') for 1 .. 1000;
    is($Text::Soundex::nocode, 'Z000', 'nocode survives many returns');
    is(scalar soundex('', 'Robert'), 'Z000', 'soundex in scalar context: the first');
}

# Argument lists.
my @none = Text::Soundex::soundex_xs();
is(scalar @none, 0, 'no arguments, no results');
my @three = Text::Soundex::soundex_xs('Lloyd', '', 'Robert');
is(scalar @three, 3, 'three arguments, three results');
is(join(',', map { defined $_ ? $_ : 'undef' } @three), 'L300,undef,R163', 'results in order');
is(join(',', soundex('Tymczak', 'Pfister')), 'T522,P236', 'soundex in list context');
my @many = Text::Soundex::soundex_xs(('Robert') x 300);
is(scalar(grep { $_ eq 'R163' } @many), 300, 'many arguments');

# An argument's get magic runs once, before it is coded.
{
    package Counted;
    sub TIESCALAR { my ($class, $value) = @_; bless { value => $value, fetches => 0 }, $class }
    sub FETCH { my $self = shift; ++$self->{fetches}; $self->{value} }
}
my $tied_obj = tie my $tied, 'Counted', 'Pfister';
is(Text::Soundex::soundex_xs($tied), 'P236', 'tied argument');
is($tied_obj->{fetches}, 1, 'fetched once');

# The boot function checks its version.
ok(!eval { VudoZizove::bootstrap('Text::Soundex', '9.99'); 1 }, 'wrong version refused');
like_version($@);
sub like_version {
    my $err = shift;
    ok($err =~ /^Text::Soundex object version 3\.03_01 does not match bootstrap parameter 9\.99 at /,
        'version mismatch message') or print "# $err";
}

done_testing();
