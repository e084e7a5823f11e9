# Undeclared variables under strict vars: each error names the place it was
# found, and compilation goes on to report the next one.
print "1..3\n";
my $r = eval q{BEGIN { $^H |= 0x400 } $x = 1; @y = (2); 1};
my $want = "Global symbol \"\$x\" requires explicit package name at (eval 1) line 1.\n"
         . "Global symbol \"\@y\" requires explicit package name at (eval 1) line 1.\n";
print !defined $r && $@ eq $want ? "ok 1\n" : "not ok 1 # $@";
$r = eval qq{BEGIN { \$^H |= 0x400 }\nmy \$fine = 1;\n\n%undeclared = ();\n1};
print !defined $r && $@ eq "Global symbol \"%undeclared\" requires explicit package name at (eval 2) line 4.\n"
    ? "ok 2\n" : "not ok 2 # $@";
$r = eval q{BEGIN { $^H |= 0x400 } our $declared = 3; $main::qualified = 4; $declared + $main::qualified};
print $r == 7 ? "ok 3\n" : "not ok 3 # $@";
