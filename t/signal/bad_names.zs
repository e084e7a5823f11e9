use warnings;
# an entry that names no signal warns; an unknown hook dies
$SIG{NOPE} = 'IGNORE';
eval { $SIG{__NOPE__} = sub { } };
print $@;
print "done\n";
