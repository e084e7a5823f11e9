# Every field of caller, for a sub, a string eval, an eval block and a
# require; @DB::args from package DB.
sub show {
    my $level = shift;
    my @c = caller($level);
    return 'none' unless @c;
    # the text of a string eval is shown by its start only
    $c[6] = 'text:' . substr($c[6], 0, 7) if defined $c[6];
    join '|', map { defined $_ ? $_ : 'u' } @c[0 .. 7];
}
sub plain { show(1) }
my @l = plain(1, 2);
my $s = plain();
plain();
print "list:   $l[0]\n";
print "scalar: $s\n";
sub void_ctx { print "void:   ", show(1), "\n" }
void_ctx();
&plain_noargs;
sub plain_noargs { print "noargs: ", show(1), "\n" }
my $e = eval "show(1)";
print "eval string: $e\n";
$e = eval { show(1) };
print "eval block: $e\n";
print "top: ", show(0), "\n";
print "beyond: ", show(5), "\n";
print "scalar caller: ", scalar(caller(0)) // 'undef', "\n";
sub pkg_only { my @c = caller; scalar(@c) . ":" . join('|', @c) }
print "no arg: ", pkg_only(), "\n";
package DB;
sub args_of { my @c = caller(1); "@DB::args" }
package main;
sub with_args { DB::args_of() }
print "DB::args: ", with_args('x', 'y', 3), "\n";
# a sub called through a reference and an anonymous sub
my $anon = sub { (caller(0))[3] };
print "anon: ", $anon->(), "\n";
*Named::alias = sub { (caller(0))[3] };
print "glob-assigned: ", Named::alias(), "\n";
