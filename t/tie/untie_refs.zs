use warnings;
# untie while the object is still referenced and the class has no UNTIE
package Plain;
sub TIESCALAR { my $v; bless \$v, shift }
sub FETCH { 1 }
sub STORE { }
package main;
my $obj = tie my $s, 'Plain';
untie $s;
print defined tied($s) ? "still tied\n" : "untied\n";
# tied() hands back a copy: dropping it does not untie
tie my $t, 'Plain';
my $copy = tied $t;
undef $copy;
print defined tied($t) ? "still tied\n" : "untied\n";
