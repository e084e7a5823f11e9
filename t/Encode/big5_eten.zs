# big5-eten's ETEN extension rows F9D6-F9FE: each code decodes as python3's
# cp950 decodes it, and each character encodes back to the code that cp950's
# encoder gives (the box-drawing characters that also have a code in row A2
# go back there).
use strict;
use Checks;
use Encode ();

sub python { my ($code, @args) = @_; open my $py, '-|', 'python3', '-c', $code, @args or die; local $/; my $out = <$py>; close $py; $out }

# Lines of "code character-code encoded-back" from python3's cp950.
my @rows = split /\n/, python(<<'PY');
for code in range(0xF9D6, 0xF9FF):
    text = code.to_bytes(2, 'big').decode('cp950')
    print('%04X %04X %s' % (code, ord(text), text.encode('cp950').hex().upper()))
PY
ok(@rows == 41, 'python3 gives the 41 codes F9D6 to F9FE');

my $big5 = Encode::find_encoding('big5-eten');
ok($big5 && $big5->name eq 'big5-eten', 'big5-eten is found');
my (@decode_faults, @encode_faults);
for my $row (@rows) {
    my ($code, $char, $back) = split ' ', $row;
    my $bytes = pack 'H*', $code;
    my $text = eval { $big5->decode($bytes, Encode::FB_CROAK()) };
    push @decode_faults, "$code gave " . (defined $text ? join(' ', map { sprintf 'U+%04X', ord } split //, $text) : 'undef')
        unless defined $text && $text eq chr hex $char;
    my $copy = chr hex $char;
    my $encoded = eval { $big5->encode($copy, Encode::FB_CROAK()) };
    push @encode_faults, sprintf('U+%s gave %s', $char, defined $encoded ? uc unpack('H*', $encoded) : 'an error')
        unless defined $encoded && uc unpack('H*', $encoded) eq $back;
}
ok(!@decode_faults, 'every code of the rows decodes as cp950 has it') or print map { "# $_\n" } @decode_faults;
ok(!@encode_faults, 'every character encodes back as cp950 has it') or print map { "# $_\n" } @encode_faults;

# A run of the rows between plain text survives the round trip when only
# the row's own characters are in it.
my $run = "A\xF9\xD6\xF9\xFEB\xF9\xDD";
my $copy = $run;
ok($big5->encode($big5->decode($copy)) eq $run, 'a mixed run comes back unchanged');

done_testing();
