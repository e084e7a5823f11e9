# Devel::Shimkit string access: the twenty fetch forms against the test word
# "qiv" and other strings, get-magic by flag, forcing to a plain string,
# direct buffer reads, buffer renewal, and making strings.
use strict;
use Checks;
use Devel::Shimkit;

# A scalar tie that counts its fetches.
package Counted;
sub TIESCALAR { my ($class, $value) = @_; bless { value => $value, fetches => 0 }, $class }
sub FETCH { my $self = shift; ++$self->{fetches}; $self->{value} }
sub STORE { my ($self, $value) = @_; $self->{value} = $value }
package main;

# name => [form, bonus, get-magic], form: len (length + bonus when equal,
# else length), nolen (bonus when equal, else 0), byte (length or -1).
my @fetches = (
    [SvPVbyte => 'byte', 0, 1],                 [SvPV_nolen => 'nolen', 42, 1],
    [SvPV_const => 'len', 40, 1],               [SvPV_mutable => 'len', 41, 1],
    [SvPV_flags => 'len', 42, 1],               [SvPV_flags_const => 'len', 43, 1],
    [SvPV_flags_const_nolen => 'nolen', 47, 1], [SvPV_flags_mutable => 'len', 45, 1],
    [SvPV_force => 'len', 46, 1],               [SvPV_force_nolen => 'nolen', 50, 1],
    [SvPV_force_mutable => 'len', 48, 1],       [SvPV_force_nomg => 'len', 49, 0],
    [SvPV_force_nomg_nolen => 'nolen', 53, 0],  [SvPV_force_flags => 'len', 51, 1],
    [SvPV_force_flags_nolen => 'nolen', 55, 1], [SvPV_force_flags_mutable => 'len', 53, 1],
    [SvPV_nolen_const => 'nolen', 57, 1],       [SvPV_nomg => 'len', 55, 0],
    [SvPV_nomg_const => 'len', 56, 0],          [SvPV_nomg_const_nolen => 'nolen', 60, 0],
);

sub expected {
    my ($form, $bonus, $equal, $length) = @_;
    return $equal ? $length : -1 if $form eq 'byte';
    return $equal ? $bonus : 0 if $form eq 'nolen';
    return $equal ? $length + $bonus : $length;
}

# Inputs: [value, equal to the test word, byte length].
my @inputs = (
    ['qiv', 1, 3], ['hello', 0, 5], ['qivx', 0, 4], ['qi', 0, 2], ['', 0, 0],
    ["qiv\0zz", 1, 6], [42, 0, 2], [-1.5, 0, 4],
);
my %qiv_answer;
for my $f (@fetches) {
    my ($name, $form, $bonus, $magic) = @$f;
    my $code = \&{"Devel::Shimkit::$name"};
    for my $in (@inputs) {
        my ($value, $equal, $length) = @$in;
        my $arg = $value;    # a fresh variable: the force forms rewrite it
        my $got = $code->($arg);
        $qiv_answer{$name} = $got if $value eq 'qiv';
        is($got, expected($form, $bonus, $equal, $length), "$name(" . join('\0', split /\0/, $value) . ")");
    }
    # A tied argument: get-magic runs for the flag-2 forms only.
    tie my $tied, 'Counted', 'qiv';
    my $got = $code->($tied);
    is((tied $tied)->{fetches}, $magic, "$name: get-magic " . ($magic ? 'runs' : 'does not run'));
    is($got, expected($form, $bonus, 1, 3), "$name: tied value seen") if $magic;
}
# The answers for the test word run 3, 42 .. 60.
is(join(',', map { $qiv_answer{$_->[0]} } @fetches), join(',', 3, 42 .. 60), 'qiv answers in table order');

# A UTF-8 test word downgrades for the byte form; a wide character cannot.
my $upgraded = 'qiv';
utf8::upgrade($upgraded);
is(Devel::Shimkit::SvPVbyte($upgraded), 3, 'SvPVbyte downgrades an upgraded string');
my $wide = "q\x{100}v";
ok(!eval { Devel::Shimkit::SvPVbyte($wide); 1 } && $@ =~ /^Wide character/, 'SvPVbyte on a wide character croaks');

# The force forms leave the argument a plain string.
my $number = 42;
Devel::Shimkit::SvPV_force($number);
ok(!utf8::is_utf8($number) && $number eq '42', 'forced number is the string 42');
my $ref = [];
my $shown = "$ref";
is(Devel::Shimkit::SvPV_force_nomg($ref), length $shown, 'forcing a reference');
ok(!ref $ref && $ref eq $shown, 'the reference became its string');
ok(!eval { Devel::Shimkit::SvPV_force('qiv'); 1 } && $@ =~ /^Modification of a read-only value attempted/,
   'forcing a read-only value croaks');

# Direct buffer reads: a value without a string buffer never matches.
my @direct = (['qiv', 43, 44], ['qix', -1, -1], ["qiv\0x", 43, 44], [undef, -1, -1], [7, -1, -1], [\'qiv', -1, -1]);
for my $case (@direct) {
    my ($value, $const, $mutable) = @$case;
    my $label = defined $value ? (ref $value ? 'reference' : "'" . join('\0', split /\0/, $value) . "'") : 'undef';
    is(Devel::Shimkit::TestSvPVX_const($value), $const, "TestSvPVX_const($label)");
    is(Devel::Shimkit::TestSvPVX_mutable($value), $mutable, "TestSvPVX_mutable($label)");
}

# Buffer renewal.
my $buffer = 'a string with its own buffer';
my @renewed = Devel::Shimkit::SvPV_renew($buffer, 81, 'Hello');
is(scalar(@renewed), 3, 'SvPV_renew returns three values');
is($renewed[0], 'Hello', 'first result is the variable itself');
ok($renewed[1] > length('a string with its own buffer'), 'old allocated length');
is($renewed[2], 81, 'new allocated length');
is($buffer, 'Hello', 'variable holds the new text');
$buffer .= ' world';
is($buffer, 'Hello world', 'the renewed buffer takes further text');
my $self = 'abcdef';
Devel::Shimkit::SvPV_renew($self, 10, $self);
is($self, 'abcdef', 'renewing from its own text');
my $chopped = 'abcdefghij';
substr($chopped, 0, 3, '');    # leaves the buffer's start offset
Devel::Shimkit::SvPV_renew($chopped, 12, $chopped);
is($chopped, 'defghij', 'renewing a front-chopped string from its own text');
$chopped = 'abcdefghij';
$chopped =~ s/^abc//;
my @chopped = Devel::Shimkit::SvPV_renew($chopped, 4, 'xyz');
ok($chopped eq 'xyz' && $chopped[1] >= 11 && $chopped[2] == 4, 'renewing a front-chopped string smaller');
my %keys = (key => 1);
for my $key (keys %keys) {
    ok(!eval { Devel::Shimkit::SvPV_renew($key, 10, 'x'); 1 } && $@ =~ /^SvPV_renew: sv does not own a string buffer/,
       'SvPV_renew refuses a shared hash key') or print "# $@";
}
my @renew_errors = (
    [sub { my $s = 'abc'; Devel::Shimkit::SvPV_renew($s, 5, 'Hello') }, qr/^SvPV_renew: nlen 5 is too small for 5 bytes/],
    [sub { my $s = 'abc'; Devel::Shimkit::SvPV_renew($s, -1, '') }, qr/^SvPV_renew: nlen -1 is too small/],
    [sub { my $s = 12; Devel::Shimkit::SvPV_renew($s, 81, 'x') }, qr/^SvPV_renew: sv does not own a string buffer/],
    [sub { my $s; Devel::Shimkit::SvPV_renew($s, 81, 'x') }, qr/^SvPV_renew: sv does not own a string buffer/],
    [sub { my $s = []; Devel::Shimkit::SvPV_renew($s, 81, 'x') }, qr/^SvPV_renew: sv does not own a string buffer/],
    [sub { Devel::Shimkit::SvPV_renew('lit', 81, 'x') }, qr/^SvPV_renew: sv does not own a string buffer/],
);
for my $i (0 .. $#renew_errors) {
    my ($code, $pattern) = @{ $renew_errors[$i] };
    ok(!eval { $code->(); 1 } && scalar($@ =~ $pattern), "SvPV_renew refuses bad input $i") or print "# $@";
}

# Making strings.
for my $name (qw(newSVpvn newSVpvn_flags)) {
    my @made = (\&{"Devel::Shimkit::$name"})->();
    is(scalar(@made), 5, "$name: five values");
    is(join('|', map { defined $_ ? "'$_'" : 'undef' } @made), "'test'|'te'|''|undef|undef", "$name: values");
}
my ($utf8) = Devel::Shimkit::newSVpvn_utf8();
ok($utf8 eq 'test' && utf8::is_utf8($utf8), 'newSVpvn_utf8: UTF-8 test');
is(Devel::Shimkit::newSVpvs(), 'newSVpvs', 'newSVpvs');
is(Devel::Shimkit::newSVpvs_flags(), 'newSVpvs_flags', 'newSVpvs_flags');
my $cat = 'a';
my @nothing = Devel::Shimkit::sv_catpvs($cat);
ok($cat eq 'asv_catpvs' && !@nothing, 'sv_catpvs appends, returns nothing');
tie my $tied_cat, 'Counted', 'x';
Devel::Shimkit::sv_catpvs($tied_cat);
is((tied $tied_cat)->{fetches}, 1, 'sv_catpvs runs get-magic first');
my $set = [1, 2];
Devel::Shimkit::sv_setpvs($set);
is($set, 'sv_setpvs', 'sv_setpvs replaces a reference');
is(Devel::Shimkit::newSVpvn_share(), 6, 'shared keys: text, length and hash');
done_testing();
