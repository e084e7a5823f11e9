# Run with -w.  The compiler's own lookup of the override of glob (and the
# csh-style glob it installs) creates no name used only once; an override
# the script installs later is still the one called.
my @none = glob("*.no-such-extension");
my @also = <*.no-such-extension>;
print scalar(@none) + scalar(@also), "\n";
eval q{
    BEGIN { no warnings 'redefine'; *CORE::GLOBAL::glob = sub { "override($_[0])" } }
    print glob("*.zs"), "\n";
    print <*.x>, "\n";
    1;
} or print $@;
