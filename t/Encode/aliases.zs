# Other names of the encodings.  A name as users write it finds the table it
# stands for, in any case; a table's own name is never taken for an alias.
# Expected names are those of the IANA character-set registry and the
# vendors' code-page names.  What every alias of the module's table means is
# checked against python3's codecs and, for names python3 does not know, the
# C library's iconv: bytes of the table decode under the alias there as they
# decode under the table's name here.
use strict;
use Checks;
use Encode ();

sub hex_of { join ' ', map { sprintf '%X', ord } split //, $_[0] }

# [name as written, the table it stands for]
my @names = (
    ['UTF-8', 'utf-8-strict'], ['utf-8', 'utf-8-strict'], ['utf8', 'utf8'], ['UTF8', 'utf8'],
    ['US-ASCII', 'ascii'], ['ANSI_X3.4-1968', 'ascii'], ['ISO646-US', 'ascii'],
    ['latin1', 'iso-8859-1'], ['Latin-1', 'iso-8859-1'], ['ISO_8859-1', 'iso-8859-1'],
    ['iso8859-1', 'iso-8859-1'], ['ISO-8859-1', 'iso-8859-1'], ['ISO_8859-1:1987', 'iso-8859-1'],
    ['iso_8859_1', 'iso-8859-1'], ['ISO8859-15', 'iso-8859-15'], ['latin9', 'iso-8859-15'],
    ['ISO_8859-2', 'iso-8859-2'], ['latin2', 'iso-8859-2'], ['ISO_8859-5', 'iso-8859-5'],
    ['greek', 'iso-8859-7'], ['hebrew', 'iso-8859-8'], ['latin10', 'iso-8859-16'],
    ['UTF-16', 'UTF-16'], ['utf16', 'UTF-16'], ['UTF-16LE', 'UTF-16LE'], ['UTF-16BE', 'UTF-16BE'],
    ['UTF-32', 'UTF-32'], ['UCS-2', 'UCS-2BE'], ['UCS-2LE', 'UCS-2LE'],
    ['windows-1250', 'cp1250'], ['windows-1251', 'cp1251'], ['windows-1252', 'cp1252'],
    ['Windows-1253', 'cp1253'], ['windows-1254', 'cp1254'], ['windows-1255', 'cp1255'],
    ['windows-1256', 'cp1256'], ['windows-1257', 'cp1257'], ['windows-1258', 'cp1258'],
    ['CP1252', 'cp1252'], ['windows-874', 'cp874'], ['IBM437', 'cp437'], ['IBM850', 'cp850'],
    ['IBM866', 'cp866'], ['IBM037', 'cp37'], ['cp037', 'cp37'], ['IBM500', 'cp500'],
    ['KOI8-R', 'koi8-r'], ['KOI8-U', 'koi8-u'], ['macintosh', 'MacRoman'], ['MacRoman', 'MacRoman'],
    ['macroman', 'MacRoman'], ['x-mac-cyrillic', 'MacCyrillic'], ['roman8', 'hp-roman8'],
    ['Shift_JIS', 'shiftjis'], ['sjis', 'shiftjis'], ['SJIS', 'shiftjis'], ['shiftjis', 'shiftjis'],
    ['MS932', 'cp932'], ['Windows-31J', 'cp932'], ['cp932', 'cp932'],
    ['EUC-JP', 'euc-jp'], ['eucJP', 'euc-jp'], ['ujis', 'euc-jp'],
    ['GB2312', 'euc-cn'], ['EUC-CN', 'euc-cn'], ['GBK', 'cp936'], ['CP936', 'cp936'], ['MS936', 'cp936'],
    ['EUC-KR', 'euc-kr'], ['ksc5601', 'euc-kr'], ['KS_C_5601-1987', 'euc-kr'],
    ['cp949', 'cp949'], ['UHC', 'cp949'], ['johab', 'johab'],
    ['Big5', 'big5-eten'], ['big-5', 'big5-eten'], ['BIG5-HKSCS', 'big5-hkscs'], ['MS950', 'cp950'],
);
for my $row (@names) {
    my ($name, $table) = @$row;
    is(Encode::resolve_alias($name), $table, "$name is $table");
    my $enc = Encode::find_encoding(uc $name);
    is($enc && $enc->name, $table, uc($name) . ' finds its object');
    is(Encode::find_encoding(lc $name) && Encode::find_encoding(lc $name)->name, $table, lc($name) . ' too');
}

# Names that stand for nothing here.
for my $name ('no-such-set', 'iso-8859-12', 'windows-1259', 'iso-2022-jp', '') {
    ok(!Encode::resolve_alias($name), "'$name' is unknown");
}
ok(!eval { Encode::decode('windows-1259', 'x'); 1 } && $@ =~ /^Unknown encoding 'windows-1259' at /,
   'decode under an unknown name croaks');

# Every table answers to its own name, in any case; an alias spelled like a
# table's name does not take its place.
my @tables = Encode->encodings(':all');
ok(scalar(grep { $_ eq 'cp1252' } @tables) && scalar(grep { $_ eq 'euc-jp' } @tables), ':all lists the tables of the modules');
my @wrong = grep { (Encode::resolve_alias($_) || '') ne $_ || (Encode::resolve_alias(uc $_) || '') ne $_ } @tables;
ok(!@wrong, 'every table name resolves to itself') or print "# @wrong\n";
my %is_table = map { lc($_) => 1 } @tables;
my @shadowing = grep { $is_table{lc $_->[0]} } @Encode::Alias::ROWS;
ok(!@shadowing, 'no alias is spelled like a table') or print "# ", join(' ', map { $_->[0] } @shadowing), "\n";
Encode::define_alias('cp1252' => 'iso-8859-1', 'my-latin' => 'latin1');
is(Encode::find_encoding('CP1252')->name, 'cp1252', 'an alias does not shadow a table name');
is(Encode::resolve_alias('My-Latin'), 'iso-8859-1', 'an alias of an alias');

# Each alias against the outside converters.  The bytes: every byte from
# 0x20 for a single-byte table, else a text in the table's encoding.
my $sample = "A~\\\x{A5}\x{203E}\x{3042}\x{30A2}\x{4E9C}\x{6F22}\x{4E2D}\x{8BED}\x{D55C}\x{AD6D}\x{81FA}\x{7063}\x{20AC}\x{E9}\x{416}";
# Where iconv's table for a name is another version than the registry's
# (UCS-2 in the machine's byte order, MAC with older code points for 0xBD
# and 0xF0, BIG5 without the ETEN rows), the name's registry synonym is
# asked of python3.
my %oracle_name = (
    'UCS-2' => 'utf-16-be', 'UCS2' => 'utf-16-be', 'csUnicode' => 'utf-16-be',
    'mac' => 'macintosh', 'csMacintosh' => 'macintosh', 'big-5' => 'big5', 'cn-big5' => 'big5',
);
my @oracle_in;
for my $row (@Encode::Alias::ROWS) {
    my ($alias, $table) = @$row;
    next unless Encode::find_encoding($table);
    my $bytes = join '', map { chr } 0x20 .. 0xFF;
    my $single = eval { length(Encode::decode($table, $bytes)) == length $bytes };
    $bytes = Encode::encode($table, $sample) unless $single;
    my $text = Encode::decode($alias, $bytes);
    push @oracle_in, [$oracle_name{$alias} || $alias, $bytes, $text];
}
my $oracle = <<'PY';
import codecs, subprocess, sys
for line in open(sys.argv[1]):
    alias, data = line.rstrip('\n').split('\t')
    data = bytes.fromhex(data)
    try:
        codecs.lookup(alias)
        print(alias, 'python3', data.decode(alias, 'replace').encode('utf-32-be').hex(), sep='\t')
        continue
    except LookupError:
        pass
    r = subprocess.run(['iconv', '-f', alias, '-t', 'UTF-32BE'], input=data, capture_output=True)
    print(alias, 'iconv' if r.returncode == 0 else '-', r.stdout.hex(), sep='\t')
PY
my $input = "/tmp/encode-aliases-$$";
open my $fh, '>', $input or die "$input: $!";
print $fh join("\t", $_->[0], unpack('H*', $_->[1])), "\n" for @oracle_in;
close $fh;
open my $py, '-|', 'python3', '-c', $oracle, $input or die "python3: $!";
my %answer = map { chomp; my @f = split /\t/, $_, -1; ($f[0] => [@f[1, 2]]) } <$py>;
close $py;
unlink $input;
my (@unchecked, @differ);
for my $case (@oracle_in) {
    my ($alias, $bytes, $text) = @$case;
    my ($who, $hex) = @{$answer{$alias} || ['-']};
    if ($who eq '-') { push @unchecked, $alias; next }
    my $theirs = Encode::decode('UTF-32BE', pack 'H*', $hex);
    # iconv stops at a byte its table lacks: compare what it decoded.
    $text = substr($text, 0, length $theirs) if $who eq 'iconv' && length $theirs < length $text && $text =~ /\x{FFFD}/;
    push @differ, "$alias ($who): [" . hex_of($theirs) . "] not [" . hex_of($text) . "]" unless $theirs eq $text;
}
ok(!@differ, 'every alias means its table to python3 or iconv') or print map { "# $_\n" } @differ;
ok(@oracle_in - @unchecked > 200, 'python3 or iconv answered for most aliases')
    or print "# ", scalar(@oracle_in), " aliases, unchecked: @unchecked\n";
print "# not known to python3 or iconv: @unchecked\n";

done_testing();
