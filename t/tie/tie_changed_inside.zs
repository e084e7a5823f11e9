# A tie changed by the code it encloses: a scope that localizes an element
# and unties or ties the container, a FETCHSIZE that unties its array and
# refills it, a FETCH that ties its own scalar anew.  Each must end with
# the values the rules give and nothing on standard error.
use Checks;

package StoreHash;
sub TIEHASH { bless { d => {} }, shift }
sub FETCH { $_[0]{d}{ $_[1] } }
sub STORE { $_[0]{d}{ $_[1] } = $_[2] }
sub EXISTS { exists $_[0]{d}{ $_[1] } }
sub DELETE { delete $_[0]{d}{ $_[1] } }
sub CLEAR { %{ $_[0]{d} } = () }
sub FIRSTKEY { my @k = sort keys %{ $_[0]{d} }; $_[0]{k} = \@k; shift @k }
sub NEXTKEY { shift @{ $_[0]{k} } }

package StoreArray;
sub TIEARRAY { bless { d => [] }, shift }
sub FETCH { $_[0]{d}[ $_[1] ] }
sub STORE { $_[0]{d}[ $_[1] ] = $_[2] }
sub FETCHSIZE { scalar @{ $_[0]{d} } }
sub STORESIZE { $#{ $_[0]{d} } = $_[1] - 1 }
sub EXTEND { }
sub EXISTS { exists $_[0]{d}[ $_[1] ] }
sub DELETE { delete $_[0]{d}[ $_[1] ] }
sub CLEAR { @{ $_[0]{d} } = () }
sub PUSH { my $o = shift; push @{ $o->{d} }, @_ }

# Reports 100 elements after untying the array and leaving two in it.
package UntieOnSize;
our @ISA = ('StoreArray');
sub FETCHSIZE { untie @main::shrinking; @main::shrinking = (7, 8); 100 }

package ReTie;
our $fetches = 0;
sub TIESCALAR { my ($class, $v) = @_; bless \$v, $class }
sub FETCH {
    my $self = shift;
    tie $main::retied, 'ReTie', 'second' if ++$fetches == 1;
    $$self;
}
sub STORE { ${ $_[0] } = $_[1] }

package main;

sub show { join ',', map { defined $_ ? $_ : 'u' } @_ }

# local on an element, then the container is untied inside the scope: the
# old value goes back into the now plain container.
{
    tie my %h, 'StoreHash';
    $h{a} = 1;
    { local $h{a} = 2; untie %h }
    is(show(%h), 'a,1', 'hash untied inside local: old value restored into the plain hash');
    tie my @a, 'StoreArray';
    @a = (1, 2, 3);
    { local $a[1] = 9; untie @a }
    is(show(@a), 'u,2', 'array untied inside local: old element restored into the plain array');
}

# local on a plain element, then the container is tied inside the scope:
# the old element goes back to the container's own storage, which shows
# again once the tie is gone; the tie saw no store.
{
    my %h = (a => 1);
    my $obj;
    { local $h{a} = 2; $obj = tie %h, 'StoreHash' }
    is(show(%{ $obj->{d} }), '', 'hash tied inside local: nothing stored through the tie');
    untie %h;
    is(show(%h), 'a,1', 'hash tied inside local: the plain element is back after untie');
    my @a = (1, 2, 3);
    { local $a[1] = 9; $obj = tie @a, 'StoreArray' }
    untie @a;
    is(show(@a), '1,2,3', 'array tied inside local: the plain element is back after untie');
}

# A FETCHSIZE that unties: every flattening pushes the plain contents.
{
    our @shrinking;
    my $refill = sub { tie @shrinking, 'UntieOnSize'; push @{ (tied @shrinking)->{d} }, 1 .. 100 };
    my @cases = (
        ['list assignment', sub { my @c = @shrinking; show(@c) }],
        ['join',            sub { join ',', @shrinking }],
        ['sort',            sub { join ',', sort { $b <=> $a } @shrinking }],
        ['sub arguments',   sub { my $n = sub { scalar @_ }->(@shrinking); $n }],
        ['through a reference', sub { my $r = \@shrinking; show(@$r) }],
        ['in-place sort',   sub { @shrinking = sort { $b <=> $a } @shrinking; show(@shrinking) }],
    );
    my %want = ('sort' => '8,7', 'sub arguments' => 2, 'in-place sort' => '8,7');
    for my $case (@cases) {
        my ($name, $code) = @$case;
        $refill->();
        is($code->(), $want{$name} // '7,8', "FETCHSIZE unties: $name");
    }
}

# A FETCH that ties its scalar anew: the new tie's FETCH runs in the same
# read, and later reads go to the new tie only.
{
    our $retied;
    tie $retied, 'ReTie', 'first';
    my $v = $retied;
    is("$v $ReTie::fetches", 'second 2', 'FETCH re-ties: the new record is read in the same read');
    my $w = $retied;
    is("$w $ReTie::fetches", 'second 3', 'FETCH re-ties: later reads use the new tie');
    is(${ tied $retied }, 'second', 'FETCH re-ties: tied() is the new object');
}

done_testing();
