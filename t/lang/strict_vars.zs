# Undeclared variables under strict vars: each error names the place it was
# found, and compilation goes on to report the next one.
use Checks;
plan(3);
my $r = eval q{BEGIN { $^H |= 0x400 } $x = 1; @y = (2); 1};
my $want = "Global symbol \"\$x\" requires explicit package name at (eval 1) line 1.\n"
         . "Global symbol \"\@y\" requires explicit package name at (eval 1) line 1.\n";
ok(!defined $r && $@ eq $want, 'each undeclared variable reported') or diag($@);
$r = eval qq{BEGIN { \$^H |= 0x400 }\nmy \$fine = 1;\n\n%undeclared = ();\n1};
ok(!defined $r && $@ eq "Global symbol \"%undeclared\" requires explicit package name at (eval 2) line 4.\n",
   'the error names its line') or diag($@);
$r = eval q{BEGIN { $^H |= 0x400 } our $declared = 3; $main::qualified = 4; $declared + $main::qualified};
ok($r == 7, 'declared and qualified names allowed') or diag($@);
