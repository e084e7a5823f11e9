# The open pragma: default layers for the handles opened in its lexical
# scope, ${^OPEN} as input layers, NUL, output layers, the standard handles
# with :std, and refused arguments.  UTF-8 bytes of the texts from python3's
# str.encode.
use strict;
use warnings;
use Checks;

sub hex_of { join ' ', map { sprintf '%02x', ord } split //, $_[0] }
sub slurp_bytes { my ($file) = @_; open my $fh, '<:raw', $file or die "$file: $!"; local $/; my $b = <$fh>; $b }
my @warnings;
$SIG{__WARN__} = sub { push @warnings, $_[0] };

my $file = "/tmp/zarn-open-pragma-$$";
my $text = "\x{263A} caf\x{E9}\n";
my $utf8 = "\xE2\x98\xBA caf\xC3\xA9\n";    # python3: '\u263a caf\xe9\n'.encode('utf-8')

# Writing under OUT: the characters go out as UTF-8, without a warning.
{
    use open OUT => ':encoding(UTF-8)';
    open my $fh, '>', $file or die "$file: $!";
    print $fh $text;
    close $fh;
}
is(hex_of(slurp_bytes($file)), hex_of($utf8), 'OUT => :encoding(UTF-8) writes UTF-8');
ok(!@warnings, 'no wide-character warning') or print "# @warnings";

# Reading under IN decodes; outside the scope a handle reads bytes again.
my ($in_scope, $outside);
{
    use open IN => ':encoding(UTF-8)';
    open my $fh, '<', $file or die "$file: $!";
    $in_scope = <$fh>;
}
{
    open my $fh, '<', $file or die "$file: $!";
    $outside = <$fh>;
}
is($in_scope, $text, 'IN => :encoding(UTF-8) reads characters');
is(hex_of($outside), hex_of($utf8), 'the layers end with the scope');

# IO and a bare layer set both directions; :utf8 as well.
for my $case (['IO', sub { use open IO => ':utf8'; open my $o, '>', $file or die; print $o $text; close $o; open my $i, '<', $file or die; scalar <$i> }],
              ['bare layer', sub { use open ':encoding(UTF-8)'; open my $o, '>', $file or die; print $o $text; close $o; open my $i, '<', $file or die; scalar <$i> }]) {
    my ($what, $code) = @$case;
    @warnings = ();
    is($code->(), $text, "$what: written and read back as characters");
    is(hex_of(slurp_bytes($file)), hex_of($utf8), "$what: the file holds UTF-8");
    ok(!@warnings, "$what: no warning") or print "# @warnings";
}

# A layer given to open itself wins over the defaults.
{
    use open IO => ':encoding(UTF-8)';
    open my $fh, '<:raw', $file or die;
    is(hex_of(scalar <$fh>), hex_of($utf8), 'explicit layers win');
}

# :crlf as a default, both ways.
{
    use open OUT => ':crlf';
    open my $fh, '>', $file or die;
    print $fh "a\nb\n";
    close $fh;
}
is(hex_of(slurp_bytes($file)), hex_of("a\r\nb\r\n"), 'OUT => :crlf writes CR LF');
{
    use open IN => ':crlf';
    open my $fh, '<', $file or die;
    is(hex_of(scalar <$fh>), hex_of("a\n"), 'IN => :crlf reads CR LF as a newline');
}

# ${^OPEN} where the statements are compiled: input layers, NUL, output
# layers; a direction not named keeps its layers.
my @open_values;
BEGIN { push @open_values, ${^OPEN} }
{
    use open IN => ':raw :encoding(UTF-8)';
    BEGIN { push @open_values, ${^OPEN} }
    {
        use open OUT => ':crlf';
        BEGIN { push @open_values, ${^OPEN} }
        use open ':utf8';
        BEGIN { push @open_values, ${^OPEN} }
    }
    BEGIN { push @open_values, ${^OPEN} }
}
BEGIN { push @open_values, ${^OPEN} }
ok(!defined $open_values[0], '${^OPEN} is undefined before the pragma');
my @want_open = (":raw :encoding(UTF-8)\0", ":raw :encoding(UTF-8)\0:crlf", ":utf8\0:utf8", ":raw :encoding(UTF-8)\0");
for my $i (0 .. $#want_open) {
    is(defined $open_values[$i + 1] ? join('|', split /\0/, $open_values[$i + 1], -1) : undef,
       join('|', split /\0/, $want_open[$i], -1), "\${^OPEN} in scope $i");
}
ok(!defined $open_values[-1], '${^OPEN} is undefined again after the block');

# :std: the standard handles get the layers at once.
my $kid = "/tmp/zarn-open-pragma-kid-$$";
open my $script, '>', $kid or die;
print $script 'use warnings; use open qw(:std :encoding(UTF-8)); print "\x{263A}\n"; print STDERR "caf\x{E9}\n";';
close $script;
my $out = `$^X $kid 2>$file`;
is(hex_of($out), 'e2 98 ba 0a', ':std: STDOUT writes UTF-8');
is(hex_of(slurp_bytes($file)), '63 61 66 c3 a9 0a', ':std: STDERR writes UTF-8, with no warning');
open $script, '>', $kid or die;
print $script 'use open IN => ":encoding(UTF-8)", ":std"; my $l = <STDIN>; print length($l), " ", sprintf("%x", ord $l);';
close $script;
is(scalar `printf '\\342\\230\\272\\n' | $^X $kid`, '2 263a', ':std: STDIN decodes UTF-8');
open $script, '>', $kid or die;
print $script 'use open OUT => ":utf8"; print "caf\x{E9}";';
close $script;
is(hex_of(scalar `$^X $kid`), '63 61 66 e9', 'without :std STDOUT keeps its layers');
unlink $kid, $file;

# Refused arguments, at compile time.
my @refused = (
    ['use open;', qr/^use open needs an explicit list of layers at /],
    ['use open ":std";', qr/^use open needs an explicit list of layers at /],
    ['use open "FOO";', qr/^Unknown direction 'FOO' for use open \(IN, OUT or IO\) at /],
    ['use open "IN";', qr/^use open IN needs a list of layers at /],
    ['use open IN => ":nosuch";', qr/^Unknown layer 'nosuch' for use open at /],
    ['use open IN => ":encoding(no-such-set)";', qr/^Unknown encoding 'no-such-set' for use open at /],
    ['use open IN => ":encoding";', qr/^The layer :encoding needs the name of an encoding at /],
    ['use open OUT => ":raw(";', qr/^Invalid layer list ':raw\(' for use open at /],
);
for my $case (@refused) {
    my ($code, $want) = @$case;
    ok(!eval "$code 1" && $@ =~ $want, "refused: $code") or print "# $@";
}

done_testing();
