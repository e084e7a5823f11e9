# Storable's entry points: files, nesting of operations inside hooks,
# contexts after errors, hook diagnostics and the package variables.
use strict;
use warnings;
use Checks;
use Storable qw(store nstore retrieve lock_store lock_nstore lock_retrieve store_fd nstore_fd fd_retrieve
                freeze nfreeze thaw dclone);

sub error_of { my ($code) = @_; return eval { $code->(); 1 } ? '' : $@ }

my $file = "/tmp/storable_behaviour_$$";
END { unlink $file if defined $file }

sub write_file {
    my ($bytes) = @_;
    open(my $out, '>', $file) or die "$file: $!";
    binmode $out;
    print $out $bytes;
    close $out or die;
}

# ---------------------------------------------------------------- files
{
    my $data = { list => [1 .. 5], text => "caf\x{e9}", wide => "\x{263a}", nested => { deep => [undef, \'s'] } };
    for my $row ([\&store, 0, 'store'], [\&nstore, 1, 'nstore'], [\&lock_store, 0, 'lock_store'], [\&lock_nstore, 1, 'lock_nstore']) {
        my ($writer, $net, $name) = @$row;
        ok($writer->($data, $file), "$name returns true");
        my $back = $name =~ /lock/ ? lock_retrieve($file) : retrieve($file);
        ok($back && "@{$back->{list}}" eq '1 2 3 4 5' && $back->{text} eq "caf\x{e9}" && $back->{wide} eq "\x{263a}"
            && ${$back->{nested}{deep}[1]} eq 's' && !defined $back->{nested}{deep}[0], "$name then retrieve");
        ok(Storable::last_op_in_netorder() == $net, "$name: last_op_in_netorder $net");
    }
    open(my $out, '>', $file) or die;
    ok(store_fd([7, 8], $out), 'store_fd');
    ok(nstore_fd({a => 1}, $out), 'nstore_fd after it on the same handle');
    close $out;
    open(my $in, '<', $file) or die;
    my $first = fd_retrieve($in);
    my $second = fd_retrieve($in);
    close $in;
    ok("@$first" eq '7 8' && $second->{a} == 1, 'two images read back from one handle');

    # A truncated file gives undef; a foreign one the header diagnostics.
    store([1 .. 100], $file);
    open($in, '<', $file) or die;
    binmode $in;
    my $bytes = do { local $/; <$in> };
    close $in;
    write_file(substr($bytes, 0, length($bytes) - 3));
    my $r = eval { retrieve($file) };
    ok(!$@ && !defined $r, 'truncated file: undef');
    write_file(substr($bytes, 0, 12));
    ok(error_of(sub { retrieve($file) }) =~ /^Magic number checking on storable file failed at /, 'truncated header in a file');
    write_file("zrbXjunkjunkjunk");
    ok(error_of(sub { retrieve($file) }) =~ /^File is not a zarn storable at /, 'not an image');
    write_file('');
    ok(error_of(sub { retrieve($file) }) =~ /^Magic number checking on storable file failed at /, 'empty file');
    write_file(pack('H*', '7a7262300507') . "\x1d");
    ok(error_of(sub { retrieve($file) }) =~ /^Corrupted storable file \(binary v2\.7\) at /, 'corrupt record in a file');
    # The oldest layout and old-magic major 0 files (images built byte by byte
    # in gen_images.py).
    my %image;
    open(my $fh, '<', 'images.txt') or die;
    while (<$fh>) { chomp; my ($k, $v) = split /\t/; $image{$k} = pack('H*', $v) }
    close $fh;
    write_file($image{file_oldest});
    $r = retrieve($file);
    ok($r && $$r eq 'hi', 'oldest layout file');
    write_file($image{file_old0});
    $r = retrieve($file);
    ok($r && $$r eq 'ho', 'old magic, major 0 file');
    # Lengths far beyond the file's bytes: undef, read as far as the data goes.
    for my $record ("\x03\x00\x00\x00\x01\x05\x7f\xff\xff\xffab", "\x01\x7f\xff\xff\xffab",
                    "\x02\x7f\xff\xff\xff\x05\x05", "\x11\x80\x7f\xff\xff\xffab") {
        write_file("zrb0\x05\x07" . $record);
        my $r = eval { retrieve($file) };
        ok(!$@ && !defined $r, 'file record longer than the file: ' . unpack('H8', $record));
    }
    ok(error_of(sub { retrieve("$file.missing") }) =~ /^can't open \Q$file\E\.missing: /, 'missing file');
    ok(error_of(sub { store([1], "/nonexistent-dir/x") }) =~ m{^can't create /nonexistent-dir/x: }, 'unwritable file');
    ok(error_of(sub { store(1, $file) }) =~ /^Not a reference at /, 'store of a non-reference');
}

# A handle without the stream the operation needs croaks.
{
    open(my $in, '<', '/dev/null') or die;
    ok(error_of(sub { Storable::pstore($in, [1]) }) =~ /not open for writing/, 'pstore on an input handle');
    close $in;
    open(my $out, '>', $file) or die;
    ok(error_of(sub { Storable::pretrieve($out) }) =~ /not open for reading/, 'pretrieve on an output handle');
    close $out;
    ok(error_of(sub { Storable::pretrieve($out) }) =~ /not open for reading/, 'pretrieve on a closed handle');
}

# ---------------------------------------------------------------- memory images
{
    ok(error_of(sub { Storable::mstore(1) }) =~ /^Not a reference at /, 'mstore of a non-reference');
    ok(thaw(freeze([3]))->[0] == 3, 'the next mstore works');
    ok(error_of(sub { Storable::mretrieve(42) }) =~ /^Not a scalar string at /, 'mretrieve of a number');
    my $img = freeze(["\x{e9}t\x{e9}"]);
    my $wide = $img;
    utf8::upgrade($wide);
    ok(thaw($wide)->[0] eq "\x{e9}t\x{e9}", 'image in an upgraded string read from its bytes');
    ok(error_of(sub { thaw($img . "\x{100}") }) =~ /^Frozen string corrupt - contains characters outside 0-255 at /, 'wide character in an image');
    ok(Storable::last_op_in_netorder() == 0, 'last_op_in_netorder 0 after freeze');
    nfreeze([1]);
    ok(Storable::last_op_in_netorder() == 1, 'last_op_in_netorder 1 after nfreeze');
    thaw(freeze([1]));
    ok(Storable::last_op_in_netorder() == 0, 'last_op_in_netorder follows the image read');
    # Images larger than the buffer's first allocation, then a small one.
    my $big = [map { "item $_" x 20 } 1 .. 2000];
    my $back = thaw(freeze($big));
    ok(@$back == 2000 && $back->[1999] eq 'item 2000' x 20, 'image of several buffer chunks');
    ok(thaw(freeze(['small']))->[0] eq 'small', 'small image after a big one');
    ok(Storable::BIN_MAJOR() == 2 && Storable::BIN_MINOR() == 7 && Storable::BIN_WRITE_MINOR() == 7, 'version constants');
}

# Wrong argument counts name the parameters.
for my $row ([\&Storable::pstore, 'Storable::pstore(f, obj)', 1], [\&Storable::mstore, 'Storable::mstore(obj)'],
             [\&Storable::mretrieve, 'Storable::mretrieve(sv)', 1, 2], [\&Storable::dclone, 'Storable::dclone(sv)'],
             [\&Storable::is_storing, 'Storable::is_storing()', 1]) {
    my ($sub, $usage, @args) = @$row;
    ok(error_of(sub { $sub->(@args) }) =~ /^Usage: \Q$usage\E at /, "usage of $usage");
}

# ---------------------------------------------------------------- canonical order
{
    my (%a, %b);
    $a{$_} = $_ for 1 .. 50;
    $b{$_} = $_ for reverse 1 .. 50;
    local $Storable::canonical = 1;
    ok(freeze(\%a) eq freeze(\%b), 'canonical images of equal hashes are equal');
    my $c = dclone(\%a);
    ok(join(',', map { "$_=$c->{$_}" } sort keys %$c) eq join(',', map { "$_=$_" } sort keys %a), 'dclone of a hash');
}

# ---------------------------------------------------------------- hooks and nesting
package Nest;
our ($inner_image, $storing_inside, $retrieving_inside);
sub STORABLE_freeze {
    my ($self, $cloning) = @_;
    $storing_inside = Storable::is_storing();
    $inner_image = Storable::freeze([$self->{v}, 'inner']);
    return ("v=$self->{v}");
}
sub STORABLE_thaw {
    my ($self, $cloning, $frozen) = @_;
    $retrieving_inside = Storable::is_retrieving();
    my $inner = Storable::thaw($inner_image);
    ($self->{v}) = $frozen =~ /v=(.*)/;
    $self->{inner} = $inner->[1];
}
package main;
{
    my $img = freeze([bless({v => 9}, 'Nest'), 'after']);
    ok($Nest::storing_inside == 1 && Storable::is_storing() == 0, 'is_storing inside the hook and not after');
    ok(thaw($Nest::inner_image)->[1] eq 'inner', 'image written inside a hook is complete');
    my $r = thaw($img);
    ok($r->[0]{v} == 9 && $r->[0]{inner} eq 'inner' && $r->[1] eq 'after', 'outer store and retrieve unaffected');
    ok($Nest::retrieving_inside == 1 && Storable::is_retrieving() == 0, 'is_retrieving inside the hook and not after');
    my $c = dclone([bless({v => 4}, 'Nest')]);
    ok($c->[0]{v} == 4 && $c->[0]{inner} eq 'inner', 'dclone with nested operations in its hooks');
}

# A die inside a hook leaves no operation busy.
package Dies;
sub STORABLE_freeze { die "freeze died\n" }
sub STORABLE_thaw { die "thaw died\n" }
package Plain;
sub STORABLE_freeze { return ('p') }
package main;
{
    ok(error_of(sub { freeze([bless {}, 'Dies']) }) eq "freeze died\n", 'die in STORABLE_freeze passes');
    ok(Storable::is_storing() == 0, 'not storing after the die');
    ok(thaw(freeze([5]))->[0] == 5, 'next operation works');
    my $img = freeze([bless {}, 'Plain']);
    {
        no warnings 'once';
        *Plain::STORABLE_thaw = sub { die "thaw died\n" };
    }
    ok(error_of(sub { thaw($img) }) eq "thaw died\n", 'die in STORABLE_thaw passes');
    ok(Storable::is_retrieving() == 0, 'not retrieving after the die');
    ok(thaw(freeze({k => 'v'}))->{k} eq 'v', 'next operation works');
}

# A nested operation that dies inside an eval of a hook leaves the outer
# operation running on its own context.
package EvalInner;
our ($inner_error, $still_storing, $still_retrieving);
sub STORABLE_freeze {
    eval { Storable::freeze([bless {}, 'Dies']) };
    $inner_error = $@;
    $still_storing = Storable::is_storing();
    return ('e', $_[0]{list});
}
sub STORABLE_thaw {
    my ($self, $cloning, $frozen, $list) = @_;
    eval { Storable::thaw(Storable::freeze([bless {}, 'Dies'])) };
    $still_retrieving = Storable::is_retrieving();
    $self->{list} = $list;
}
package main;
{
    my $img = freeze([bless({list => [1, 2]}, 'EvalInner'), 'end']);
    ok($EvalInner::inner_error eq "freeze died\n" && $EvalInner::still_storing == 1, 'nested store died inside the hook');
    my $r = thaw($img);
    ok($EvalInner::still_retrieving == 1 && "@{$r->[0]{list}}" eq '1 2' && $r->[1] eq 'end', 'outer operations complete');
    ok(Storable::is_storing() == 0 && Storable::is_retrieving() == 0, 'nothing busy afterwards');
}

# The string being read may change under a hook: the reader keeps its own copy.
package Changer;
our $source;
sub STORABLE_freeze { return ('c') }
sub STORABLE_thaw { my ($self) = @_; $source = 'x' x 100000; undef $source; $self->{ok} = 1 }
package main;
{
    $Changer::source = freeze([bless({}, 'Changer'), 'tail' x 10, [1, 2, 3]]);
    my $r = thaw($Changer::source);
    ok($r->[0]{ok} && $r->[1] eq 'tail' x 10 && "@{$r->[2]}" eq '1 2 3', 'source string replaced by a hook');
}

# Hook results the writer refuses.
package NoHook;
our $calls = 0;
sub STORABLE_freeze { $calls++; return $calls == 1 ? ('first') : () }
sub STORABLE_thaw { $_[0]{thawed} = $_[2] }
package Skip;
sub STORABLE_freeze { return }
package Attach;
sub STORABLE_freeze { return ('a', [1]) }
sub STORABLE_attach { return bless {}, $_[0] }
package NotRef;
sub STORABLE_freeze { return ('s', 1) }
package RefHook;
sub STORABLE_freeze { return ('r') }
package main;
{
    my $err = error_of(sub { freeze([bless({}, 'NoHook'), bless({}, 'NoHook')]) });
    ok($err =~ /^Too late to ignore hooks for storing class "NoHook" at /, 'too late to ignore hooks') or print "# $err";
    $NoHook::calls = 0;
    $err = error_of(sub { dclone([bless({}, 'NoHook'), bless({}, 'NoHook')]) });
    ok($err =~ /^Too late to ignore hooks for cloning class "NoHook" at /, 'too late to ignore hooks while cloning');
    my $r = thaw(freeze([bless({a => 1}, 'Skip'), bless({b => 2}, 'Skip')]));
    ok(ref($r->[0]) eq 'Skip' && $r->[0]{a} == 1 && $r->[1]{b} == 2, 'empty freeze result: plain blessed values');
    ok(error_of(sub { freeze(bless({}, 'Attach')) }) =~ /^Freeze cannot return references if Attach class is using STORABLE_attach at /,
        'attach with references');
    ok(error_of(sub { freeze(bless({}, 'NotRef')) }) =~ /^Item #1 returned by STORABLE_freeze for NotRef is not a reference at /,
        'hook item that is not a reference');
    my $inner = [];
    ok(error_of(sub { freeze([bless(\$inner, 'RefHook')]) }) =~ /^Unexpected object type \(0\) in store_hook\(\) at /,
        'blessed reference to a reference with a hook');
    # Without STORABLE_thaw the class's module is required, which fails here.
    ok(error_of(sub { thaw(freeze([bless {}, 'RefHook'])) }) =~ /^Can't locate RefHook\.zm in \@INC/, 'no STORABLE_thaw, no module');
}

# Tied aggregates and their elements.
package TieH;
sub TIEHASH { bless { store => { k => [1, 2] } }, shift }
sub FETCH { $_[0]{store}{$_[1]} }
sub STORE { $_[0]{store}{$_[1]} = $_[2] }
package main;
{
    tie my %h, 'TieH';
    my $c = dclone(\%h);
    ok(ref(tied %$c) eq 'TieH' && "@{$c->{k}}" eq '1 2', 'dclone of a tied hash keeps it tied');
    my $elem = dclone($h{k});
    ok(ref($elem) eq 'ARRAY' && "@$elem" eq '1 2', 'dclone of an element of a tied hash clones its value');
}

# Code references and other values that cannot be stored.
{
    my $err = error_of(sub { freeze([sub { 1 }]) });
    ok($err =~ /^Can't store CODE items at /, 'code refused');
    ok(error_of(sub { freeze([\*STDOUT]) }) =~ /^Can't store GLOB items at /, 'glob refused');
    local $Storable::forgive_me = 1;
    my $warning = '';
    local $SIG{__WARN__} = sub { $warning .= $_[0] };
    my $code = sub { 1 };
    my $r = thaw(freeze([$code]));
    my $addr = sprintf('0x%x', 0 + $code);
    ok($warning =~ /^Can't store item CODE\(\Q$addr\E\)/, 'warning for a forgiven value') or print "# $warning";
    ok(${$r->[0]} eq "You lost CODE($addr)", 'forgiven value written as a placeholder string') or print "# ${$r->[0]}";
}

# The context class's DESTROY frees nothing it did not make.
{
    my $forged = 'A' x 512;
    Storable::Cxt::DESTROY(\$forged);
    ok(thaw(freeze(['still']))->[0] eq 'still', 'DESTROY of a forged context does nothing');
}

# Rebuilt values are freed when the last reference goes: every object of
# the graph is destroyed once.
package Counted;
our $destroyed = 0;
sub DESTROY { $destroyed++ }
sub TIEHASH { bless {}, shift }
sub TIESCALAR { bless {}, shift }
sub FETCH { 1 }
package CountedHook;
sub STORABLE_freeze { return ('f', $_[0]{inner}) }
sub STORABLE_thaw { $_[0]{inner} = $_[3] }
sub DESTROY { $Counted::destroyed++ }
package main;
{
    my $x = 5;
    my $graph = [
        \(bless {}, 'Counted'), bless([], 'Counted'), \\(bless \$x, 'Counted'),
        bless({inner => bless([], 'Counted')}, 'CountedHook'),
    ];
    push @$graph, $graph->[1];
    tie my %th, 'Counted';
    tie my $ts, 'Counted';
    push @$graph, \%th, \$ts;
    for my $row (['thaw', sub { thaw(freeze($graph)) }], ['dclone', sub { dclone($graph) }],
                 ['nthaw', sub { thaw(nfreeze($graph)) }]) {
        my ($name, $copy) = @$row;
        $Counted::destroyed = 0;
        { my $c = $copy->(); }
        ok($Counted::destroyed == 7, "$name: every rebuilt object destroyed once") or print "# $Counted::destroyed\n";
    }
}

done_testing();
