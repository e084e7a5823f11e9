# format and write: text fields, numeric fields, multi-line fields, the
# top-of-page format and $~ / $^.
our ($name, $amount, $text);
format STDOUT_TOP =
Name       Amount
---------- -------
.
format STDOUT =
@<<<<<<<<< @##.##
$name,     $amount
.
format CENTRED =
[@|||||||||] [@>>>>>]
$name,        $name
.
format WRAPPED =
^<<<<<<<<<<~~
$text
.
for (['apple', 1.5], ['banana', 22.333], ['cherry-long-name', -3]) {
    ($name, $amount) = @$_;
    write;
}
$~ = 'CENTRED';
$name = 'mid';
write;
print "format now: $~, top: ", $^, "\n";
$~ = 'WRAPPED';
$text = 'the quick brown fox jumps over the lazy dog';
write;
print "text left: [$text]\n";
my $acc = formline('@<<< @>>>', 'ab', 'cd');
print "formline: [$^A]\n";
