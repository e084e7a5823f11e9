# The boot check refuses a native half built for another version, and names
# both versions; a matching version boots.
print "1..2\n";
package Zarn::Testboot;
our $VERSION = '9.99';
package main;
require VudoZizove;
eval { VudoZizove::bootstrap('Zarn::Testboot', '9.99') };
print $@ =~ /^Zarn::Testboot object version 0\.01 does not match bootstrap parameter 9\.99 / ? "ok 1\n" : "not ok 1 # $@";
$Zarn::Testboot::VERSION = '0.01';
eval { VudoZizove::bootstrap('Zarn::Testboot', '0.01') };
print $@ eq '' && Zarn::Testboot::add(1, 2) == 3 ? "ok 2\n" : "not ok 2 # $@";
