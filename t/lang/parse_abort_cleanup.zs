# A compilation that stops part way frees what it had built: a die in a
# BEGIN block while the next token has been read (a word, a number, a
# pattern, a string), and map or grep without a list.  The leak check of the
# sanitizer build watches this script; here the errors are checked.
my $n = 0;
sub ok { my ($good, $what) = @_; $n++; print $good ? "ok $n\n" : "not ok $n # $what\n" }

my @after_begin = ('foo', '42', '/pat/', '"text $x"', 'Foo::Bar->new', '$x');
for my $next (@after_begin) {
    my $ok = eval "BEGIN { die qq{stop\\n} } $next; 1";
    ok(!$ok && $@ =~ /^stop\nBEGIN failed--compilation aborted at \(eval \d+\) line 1\.$/,
       "BEGIN dies before [$next]: $@");
}

for my $code ('my @x = map 37;', 'my @x = grep 1;', 'my @x = map { 1 };') {
    ok(!eval "$code 1" && $@ =~ /^(Not enough arguments for (map|grep)|syntax error)/, "$code: $@");
}
print "1..$n\n";
