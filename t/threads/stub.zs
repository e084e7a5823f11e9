# threads and threads::shared: the native halves boot, check their version
# and register no native sub.
use Checks;
use threads;
use threads::shared;

sub subs_of {
    my ($package) = @_;
    no strict 'refs';
    return sort grep { defined &{"${package}::$_"} } keys %{"${package}::"};
}

for my $case (['threads', '1.75'], ['threads::shared', '1.32']) {
    my ($package, $version) = @$case;
    my @subs = subs_of($package);
    ok("@subs" eq 'bootstrap', "$package registers no native sub") or print "# subs: @subs\n";
    ok(eval { VudoZizove::bootstrap($package, $version); 1 }, "$package boots again at version $version")
        or print "# $@";
    ok(!eval { VudoZizove::bootstrap($package, '9.99'); 1 }
       && $@ =~ /^\Q$package\E object version \Q$version\E does not match bootstrap parameter 9\.99 at /,
       "$package refuses another version") or print "# $@";
    {
        no strict 'refs';
        local ${"${package}::VERSION"} = '0.01';
        ok(!eval { VudoZizove::bootstrap($package); 1 }
           && $@ =~ /^\Q$package\E object version \Q$version\E does not match \$\Q$package\E::VERSION 0\.01 at /,
           "$package checks \$VERSION without a parameter") or print "# $@";
    }
}

done_testing();
