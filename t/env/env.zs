# %ENV mirrors the process environment: changes reach child processes,
# local entries are undone, and deleted entries disappear.
my $n = 0;
sub check { die "check() takes a result and a name, line " . (caller)[2] . "\n" unless @_ == 2; my ($ok, $what) = @_; $n++; print $ok ? "ok $n\n" : "not ok $n # $what\n" }

my $inherited = `ZARN_TEST_IN='outside value' $^X -e 'print \$ENV{ZARN_TEST_IN}'`;
check($inherited eq 'outside value', "inherited: $inherited");
check($ENV{PATH} eq `printf %s "\$PATH"`, 'PATH as the shell has it');
$ENV{ZARN_TEST_SET} = 'set here';
check(`echo \$ZARN_TEST_SET` eq "set here\n", 'child sees an assignment');
$ENV{ZARN_TEST_NUM} = 42;
check(`echo \$ZARN_TEST_NUM` eq "42\n", 'number stringified for the child');
{
    local $ENV{ZARN_TEST_SET} = 'localised';
    check(`echo \$ZARN_TEST_SET` eq "localised\n", 'local value reaches the child');
}
check(`echo \$ZARN_TEST_SET` eq "set here\n", 'local undone');
delete $ENV{ZARN_TEST_SET};
check(!exists $ENV{ZARN_TEST_SET}, 'deleted');
check(`echo "[\$ZARN_TEST_SET]"` eq "[]\n", 'child no longer sees it');
check((grep { $_ eq 'ZARN_TEST_NUM' } keys %ENV) == 1, 'keys list the new entry');
{
    local %ENV = (ZARN_ONLY => 'x', PATH => $ENV{PATH});
    check(`echo "\$ZARN_ONLY/\$ZARN_TEST_NUM/"` eq "x//\n", 'whole %ENV localised');
}
check(`echo "\$ZARN_TEST_NUM"` eq "42\n" && !exists $ENV{ZARN_ONLY}, 'whole %ENV restored');
$ENV{ZARN_TEST_EMPTY} = '';
check(exists $ENV{ZARN_TEST_EMPTY} && $ENV{ZARN_TEST_EMPTY} eq '', 'empty value');
check(system('test "${ZARN_TEST_EMPTY+set}" = set') == 0, 'empty value exported');
my %copy = %ENV;
check($copy{ZARN_TEST_NUM} == 42, 'copy of %ENV');
print "1..$n\n";
