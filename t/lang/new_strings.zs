# New string values made from a run of bytes (split fields, copies of
# parts of a string): each holds its own copy in a buffer of whole 8-byte
# words with room for the terminator, is a string and nothing else, and
# grows, shrinks and goes away like any other string.
use Checks;
use B;
plan(9);

sub rounded { my $n = shift; ($n + 1 + 7) & ~7 }   # length + terminator, to 8

{
    my $text = join ",", map { "x" x $_ } 0 .. 40;
    my @fields = split /,/, $text, -1;
    my @bad = grep {
        my $o = B::svref_2object(\$fields[$_]);
        $o->CUR != $_ || $o->LEN != rounded($_) || $fields[$_] ne "x" x $_
    } 0 .. 40;
    is("@bad", "", 'split fields: their own buffers, sized to whole words');

    my @blank = split ' ', "  a bb ccccccc dddddddd " . "e" x 23 . " ";
    my @lens = map { B::svref_2object(\$_)->LEN } @blank;
    is("@lens", "8 8 8 16 24", "split ' ' fields sized the same way");
}

{
    # flags as a fresh string has them: POK and pPOK, no number, no UTF-8
    my @fields = split /:/, "12:ab:-3.5";
    my @flags = map { sprintf "%x", B::svref_2object(\$_)->FLAGS & 0xff00 } @fields;
    is("@flags", "4400 4400 4400", 'fields are strings only, numbers not parsed yet');
    my $sum = $fields[0] + $fields[2];
    is("$sum $fields[0] $fields[2]", "8.5 12 -3.5", 'and read as numbers on demand');
}

{
    my @fields = split /,/, "ab,cdefghi,\0x\0,";
    $_ .= "+" x 20 for @fields;
    $fields[1] .= $fields[1];
    chop $fields[0];
    substr($fields[2], 0, 1, "");
    is(join("|", @fields), "ab" . "+" x 19 . "|" . ("cdefghi" . "+" x 20) x 2 . "|x\0" . "+" x 20,
       'fields grow, shrink and lose their front like any string');
}

{
    # values from python3: "caf\xe9 \u263a x".split(" ")
    my $wide = "caf\x{e9} \x{263a} x";
    my @fields = split / /, $wide;
    is(join(",", map { length } @fields), "4,1,1", 'fields of a wide string count characters');
    ok(utf8::is_utf8($fields[1]) && $fields[1] eq "\x{263a}", 'and keep the UTF-8 flag');
}

{
    # copies of parts of a string into values that held nothing yet
    my @parts;
    my $source = "0123456789abcdef";
    for my $n (0, 1, 7, 8, 15) {
        my $v;
        $v = substr($source, 0, $n);
        push @parts, B::svref_2object(\$v)->CUR . "/" . length($v) . "/$v";
    }
    is("@parts", "0/0/ 1/1/0 7/7/0123456 8/8/01234567 15/15/0123456789abcde",
       'substrings copied into empty values');
}

{
    # many fields made and dropped in turn: each released whole
    my ($count, $chars) = (0, 0);
    for my $round (1 .. 200) {
        my @f = split ' ', join " ", map { "w$_" x ($_ % 5) } 1 .. $round % 37;
        $count += @f;
        $chars += length for @f;
    }
    # values from python3: sum over the same generator
    is("$count $chars", "2837 17325", 'fields made and released in turn');
}
