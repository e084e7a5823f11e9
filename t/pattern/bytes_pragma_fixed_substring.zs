# Under the bytes pragma a UTF-8 subject is matched byte by byte, also by
# patterns whose fixed substring lets the pre-check run first.  Expected
# offsets from python3's re over the subject's UTF-8 bytes.
use strict;
use warnings;
use Checks;

my @cases = (
    # subject,        pattern,              start, end (-1: no match)
    [ "\x{100}",      qr/\xc4/,                 0, 1 ],
    [ "\x{100}",      qr/\x80/,                 1, 2 ],
    [ "\x{100}",      qr/^\xc4\x80\z/,          0, 2 ],
    [ "a\x{100}b",    qr/a\xc4/,                0, 2 ],
    [ "a\x{100}b",    qr/\x80b/,                2, 4 ],
    [ "x\x{263a}y",   qr/\x98\xbay/,            2, 5 ],
    [ "\x{100}\x{100}", qr/\x80\xc4/,           1, 3 ],
    [ "\x{100}",      qr/\xc4\x81/,            -1, -1 ],
);

for my $case (@cases) {
    my ($subject, $re, $start, $end) = @$case;
    my $name = "bytes: $re";
    use bytes;
    my $got = $subject =~ $re ? "$-[0] $+[0]" : "-1 -1";
    is($got, "$start $end", "$name: m//");
    my $copy = $subject;
    is(scalar($copy =~ s/$re//), $start < 0 ? "" : 1, "$name: s/// count");
}

{
    my $u = "a\x{100}b";
    use bytes;
    my @fields = split /\x80/, $u;
    is(scalar(@fields), 2, "bytes: split on a continuation byte");
    is($fields[1], "b", "bytes: the field after it");
    my $n = () = $u =~ /\xc4/g;
    is($n, 1, "bytes: list /g");
}

# Without the pragma the same subject is text: no byte of it matches.
ok(!("\x{100}" =~ /\xc4/), "characters: \\xc4 is not in \\x{100}");

done_testing();
