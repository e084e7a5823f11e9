# Hash::Util::Keyward: field hashes keyed by object identity, entries that
# go with their object in the safe mode, ids, the registry and the uvar
# test hooks.
use Checks;
use Hash::Util::Keyward qw(fieldhash idhash id id_2obj register);
use Scalar::Util qw(refaddr);

my $K = 'Hash::Util::Keyward';

fieldhash my %safe;
fieldhash my %other;
idhash my %byid;
my %plain;

# Keys: two references to one object are one entry, keyed by the id.
{
    my $obj = bless [], 'Thing';
    my $alias = $obj;
    $safe{$obj} = 'first';
    $safe{$alias} = 'second';
    is(scalar keys %safe, 1, 'two references to one object are one key');
    is((keys %safe)[0], refaddr($obj), 'the key is the address in decimal');
    is(id($obj), refaddr($obj), 'id is the address');
    ok(\(id($obj)) == \(id($alias)) || id($obj) == id($alias), 'id of the same object twice is the same');
    is($safe{refaddr $obj}, 'second', 'the entry is reached by the plain id too');
    ok(exists $safe{$alias} && !exists $safe{[]}, 'exists by reference');
    $byid{$obj} = 1;
    $other{$obj} = 2;
    $plain{refaddr $obj} = 3;
    my $id = id($obj);
    is(id_2obj($id), $obj, 'id_2obj gives the object back');
    is(join(',', sort map { $_ == \%safe ? 'safe' : $_ == \%other ? 'other' : '?' } Hash::Util::Keyward::_active_fields($obj)),
       'other,safe', '_active_fields lists the safe field hashes holding the object');
    undef $obj;
    ok(exists $safe{$alias}, 'the entry stays while a reference remains');
    undef $alias;
    ok(!exists $safe{$id} && !exists $other{$id}, 'the entries go with the object');
    ok(exists $byid{$id}, 'an id hash keeps the entry');
    is(id_2obj($id), undef, 'id_2obj of a dead object is undef');
    delete $byid{$id};
}
is(scalar keys %safe, 0, 'the safe hash is empty again');

# Plain keys: an id of a registered object marks the hash; other numbers stay.
{
    my $obj = bless {}, 'Thing';
    my $id = refaddr $obj;
    register($obj);
    $safe{$id} = 'by id';
    $safe{12345} = 'just a number';
    is(scalar keys %safe, 2, 'plain keys are stored as given');
    undef $obj;
    ok(!exists $safe{$id}, 'an entry under the id of a registered object goes with it');
    is($safe{12345}, 'just a number', 'an entry under a plain number stays');
    delete $safe{12345};
}
{
    my $obj = {};
    my $id = refaddr $obj;
    $safe{$id} = 'unregistered';
    undef $obj;
    ok(exists $safe{$id}, 'an id of an object that was never registered is a plain key');
    delete $safe{$id};
}

# register marks the hashes it is given and passes over anything else.
{
    my %marked;
    my $obj = [];
    my $id = refaddr $obj;
    my $got = register($obj, \%marked, 'word', [], \%plain);
    ok(ref $got eq 'ARRAY' && $got == $obj, 'register returns a reference to the object');
    $marked{$id} = 1;
    $plain{$id} = 1;
    undef $obj;
    undef $got;
    ok(!exists $marked{$id} && !exists $plain{$id}, 'the registered hashes lose the entry');
    ok(!eval { register('not a ref'); 1 } && $@ =~ /^Attempt to register a non-ref at /, 'register of a non-reference dies');
}

# Many objects, in several hashes.
{
    my @objects = map { bless { n => $_ }, 'Thing' } 1 .. 500;
    $safe{$_} = $_->{n} for @objects;
    $other{$_} = -$_->{n} for @objects[0 .. 249];
    is(scalar keys %safe, 500, 'five hundred objects');
    splice @objects, 0, 250;
    is(scalar keys %safe, 250, 'half of them die');
    is(scalar keys %other, 0, 'with their entries in the other hash');
    ok(!grep({ $safe{$_} != $_->{n} } @objects), 'the others keep their values');
    @objects = ();
    is(scalar keys %safe, 0, 'all gone');
}

# _keyward: modes, the first mode stays.
my @modes = (
    ['mode 0 changes nothing', sub { my %h; [$K->can('_keyward')->(\%h, 0), $K->can('_keyward')->(\%h, 1)] }, '0 1'],
    ['a second mode keeps the first', sub { my %h; [Hash::Util::Keyward::_keyward(\%h, 2), Hash::Util::Keyward::_keyward(\%h, 1)] }, '2 2'],
    ['an unknown mode leaves a plain hash', sub { my %h; [Hash::Util::Keyward::_keyward(\%h, 3), Hash::Util::Keyward::_keyward(\%h, 1)] }, '0 0'],
    ['not a hash', sub { [Hash::Util::Keyward::_keyward([], 2), Hash::Util::Keyward::_keyward('x', 2)] }, '0 0'],
);
is("@{$_->[1]->()}", $_->[2], "_keyward: $_->[0]") for @modes;
{
    my %h;
    Hash::Util::Keyward::_keyward(\%h, 3);
    my $r = [];
    $h{$r} = 1;
    is((keys %h)[0], "$r", 'a hash with an unknown mode keys references by their text');
}

# id of a non-reference is the argument itself.
my $word = 'plain';
ok(\$_ == \$word, 'id of a non-reference is that very argument') for id($word);
is(id(undef), undef, 'id of undef');

# CLONE: only for this class; re-keying keeps every entry reachable.
{
    my $obj = bless [], 'Thing';
    $safe{$obj} = 'kept';
    Hash::Util::Keyward::CLONE('Other::Class');
    Hash::Util::Keyward::CLONE($K);
    is($safe{$obj}, 'kept', 'entries survive re-keying');
    my $id = id($obj);
    undef $obj;
    ok(!exists $safe{$id}, 'and still go with their object');
    no warnings 'redefine';
    local *Hash::Util::Keyward::_ob_reg = sub { [] };
    ok(!eval { Hash::Util::Keyward::CLONE($K); 1 } && $@ =~ /^Can't get object registry hash at /,
       'a registry that is no hash dies') or print "# $@";
}

# The uvar test hooks count what the magic sees.
{
    my %h = (a => 1);
    my $count;
    Hash::Util::Keyward::_test_uvar_get(\%h, \$count);
    my $x = $h{a};
    $h{b} = 2;
    my $e = exists $h{c};
    is($count, 3, '_test_uvar_get counts hash accesses');
    my $s = 5;
    Hash::Util::Keyward::_test_uvar_set(\$s, \$count);
    $s = 6; $s = 7;
    my $read = $s;
    is($count, 2, '_test_uvar_set counts writes');
    my $t = 1;
    Hash::Util::Keyward::_test_uvar_same(\$t, \$count);
    $t = 2;
    $read = $t;
    is($count, 2, '_test_uvar_same counts reads and writes');
    Hash::Util::Keyward::_test_uvar_get('x', \$count);
    Hash::Util::Keyward::_test_uvar_get(\%h, 'x');
    is($count, 2, 'the hooks do nothing without two references');
}

my @usage = (
    ['_keyward', sub { &Hash::Util::Keyward::_keyward({}) }, 'href, mode'],
    ['id', sub { &Hash::Util::Keyward::id() }, 'ref'],
    ['id_2obj', sub { &Hash::Util::Keyward::id_2obj(1, 2) }, 'id'],
    ['register', sub { &Hash::Util::Keyward::register() }, 'obj, ...'],
    ['CLONE', sub { Hash::Util::Keyward::CLONE() }, 'classname'],
    ['_active_fields', sub { Hash::Util::Keyward::_active_fields() }, 'obj'],
    ['_test_uvar_same', sub { Hash::Util::Keyward::_test_uvar_same(1) }, 'svref, countref'],
);
for my $case (@usage) {
    my ($sub, $code, $params) = @$case;
    ok(!eval { $code->(); 1 } && $@ =~ /^Usage: Hash::Util::Keyward::\Q$sub($params)\E at /, "usage of $sub") or print "# $@";
}

# Objects alive at the end go during global destruction without trouble.
our $survivor = bless {}, 'Thing';
$safe{$survivor} = 'to the end';
our %global_safe;
fieldhash %global_safe;
$global_safe{$survivor} = 1;

done_testing();
