# The boot check refuses a native half built for another version, and names
# both versions; a matching version boots.
use Checks;
plan(2);
package Zarn::Testboot;
our $VERSION = '9.99';
package main;
require VudoZizove;
eval { VudoZizove::bootstrap('Zarn::Testboot', '9.99') };
like($@, qr/^Zarn::Testboot object version 0\.01 does not match bootstrap parameter 9\.99 /,
     'a native half of another version is refused');
$Zarn::Testboot::VERSION = '0.01';
eval { VudoZizove::bootstrap('Zarn::Testboot', '0.01') };
ok($@ eq '' && Zarn::Testboot::add(1, 2) == 3, 'a matching version boots') or diag($@);
