# %ENV mirrors the process environment: changes reach child processes,
# local entries are undone, and deleted entries disappear.
use Checks;

my $inherited = `ZARN_TEST_IN='outside value' $^X -e 'print \$ENV{ZARN_TEST_IN}'`;
ok($inherited eq 'outside value', "inherited: $inherited");
ok($ENV{PATH} eq `printf %s "\$PATH"`, 'PATH as the shell has it');
$ENV{ZARN_TEST_SET} = 'set here';
ok(`echo \$ZARN_TEST_SET` eq "set here\n", 'child sees an assignment');
$ENV{ZARN_TEST_NUM} = 42;
ok(`echo \$ZARN_TEST_NUM` eq "42\n", 'number stringified for the child');
{
    local $ENV{ZARN_TEST_SET} = 'localised';
    ok(`echo \$ZARN_TEST_SET` eq "localised\n", 'local value reaches the child');
}
ok(`echo \$ZARN_TEST_SET` eq "set here\n", 'local undone');
delete $ENV{ZARN_TEST_SET};
ok(!exists $ENV{ZARN_TEST_SET}, 'deleted');
ok(`echo "[\$ZARN_TEST_SET]"` eq "[]\n", 'child no longer sees it');
ok((grep { $_ eq 'ZARN_TEST_NUM' } keys %ENV) == 1, 'keys list the new entry');
{
    local %ENV = (ZARN_ONLY => 'x', PATH => $ENV{PATH});
    ok(`echo "\$ZARN_ONLY/\$ZARN_TEST_NUM/"` eq "x//\n", 'whole %ENV localised');
}
ok(`echo "\$ZARN_TEST_NUM"` eq "42\n" && !exists $ENV{ZARN_ONLY}, 'whole %ENV restored');
$ENV{ZARN_TEST_EMPTY} = '';
ok(exists $ENV{ZARN_TEST_EMPTY} && $ENV{ZARN_TEST_EMPTY} eq '', 'empty value');
ok(system('test "${ZARN_TEST_EMPTY+set}" = set') == 0, 'empty value exported');
my %copy = %ENV;
ok($copy{ZARN_TEST_NUM} == 42, 'copy of %ENV');
done_testing();
