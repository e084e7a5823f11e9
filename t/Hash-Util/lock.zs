# The script half of Hash::Util: locking keys, values and whole hashes.
use strict;
use Checks;
use Hash::Util qw(lock_keys unlock_keys lock_keys_plus lock_value unlock_value lock_hash unlock_hash
                  lock_ref_keys lock_hashref unlock_hashref hash_locked hash_unlocked hashref_locked
                  legal_keys hidden_keys);

print "1..16\n";
sub error_of { my ($code) = @_; eval { $code->(); 1 } ? "" : $@ }
my $DISALLOWED = qr/^Attempt to access disallowed key 'w' in a restricted hash/;
my $READONLY = qr/^Modification of a read-only value attempted/;

# lock_keys with no list: the existing keys are the allowed set.
my %h = (a => 1, b => 2);
lock_keys(%h);
ok(error_of(sub { $h{w} = 1 }) =~ $DISALLOWED, "a locked key set refuses new keys");
$h{a} = 10;
delete $h{b};
is(join(",", sort(legal_keys(%h))) . "|" . join(",", hidden_keys(%h)), "a,b|b",
   "values change and deleted keys stay allowed");
$h{b} = 20;
is("$h{a} $h{b}", "10 20", "a deleted allowed key can be stored again");
ok(hash_locked(%h) && !hash_unlocked(%h), "hash_locked");
unlock_keys(%h);
$h{w} = 1;
ok(!hash_locked(%h) && $h{w} == 1, "unlock_keys allows new keys again");

# lock_keys with a list: allowed keys without an entry become placeholders.
my %k = (x => 1);
lock_keys(%k, qw(x y z));
is(join(",", sort keys %k), "x", "keys() skips the placeholders");
is(join(",", sort(hidden_keys(%k))), "y,z", "the other allowed keys are hidden");
$k{y} = 2;
ok(error_of(sub { $k{w} = 1 }) =~ $DISALLOWED && $k{y} == 2, "allowed keys store, others are refused");
my %extra = (x => 1, q => 2);
lock_keys(%extra, qw(x q r));
ok(error_of(sub { lock_keys(%extra, qw(x y)) }) =~ /^Hash has key 'q' which is not in the new key set/
       && hash_locked(%extra) && join(",", sort(legal_keys(%extra))) eq "q,r,x",
   "a key outside the new set is refused and the old lock stays");

# lock_keys_plus keeps the existing keys and adds more.
my %p = (a => 1);
lock_keys_plus(%p, qw(b c));
is(join(",", sort(legal_keys(%p))), "a,b,c", "lock_keys_plus");

# Relocking a locked hash replaces its key set.
lock_keys(%k, qw(x y v));
is(join(",", sort(legal_keys(%k))), "v,x,y", "relocking with a new key set");

# Values.
my %v = (a => 1, b => 2);
lock_value(%v, "a");
ok(error_of(sub { $v{a} = 5 }) =~ $READONLY && $v{a} == 1, "lock_value makes one value read-only");
$v{b} = 3;
unlock_value(%v, "a");
$v{a} = 4;
is("$v{a} $v{b}", "4 3", "the other value stays writable; unlock_value");

# Whole hashes.
my %all = (a => 1, b => 2);
lock_hash(%all);
ok(error_of(sub { $all{a} = 5 }) =~ $READONLY && error_of(sub { $all{w} = 1 }) =~ $DISALLOWED,
   "lock_hash locks the keys and every value");
unlock_hash(%all);
$all{a} = 5;
$all{w} = 6;
is(join(",", map { "$_=$all{$_}" } sort keys %all), "a=5,b=2,w=6", "unlock_hash");

# The reference forms return the reference they were given.
my $ref = {x => 1};
ok(lock_hashref($ref) == $ref && hashref_locked($ref) && unlock_hashref($ref) == $ref && !hashref_locked($ref),
   "lock_hashref and unlock_hashref");
