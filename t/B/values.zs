# Value accessors: scalars, magic records, globs and handles, arrays and
# hashes, code values.
use strict;
use Checks;
use B qw(svref_2object class);

sub dies_with { my ($code, $re, $name) = @_; eval { $code->(); 1 } and return ok(0, $name); ok(scalar($@ =~ $re), $name) or print "# died: $@" }
sub special { my $o = shift; ref($o) eq 'B::SPECIAL' ? "SPECIAL $$o" : ref($o) }

# ---- any value
my %hash = (a => 1);
my @array = (1);
my $string = "text";
for my $case ([\%hash, 12], [\*STDOUT, 9], [\@array, 11], [sub { 1 }, 13], [\$string, 4], [\7, 2]) {
    is(svref_2object($case->[0])->SvTYPE, $case->[1], "SvTYPE of " . ref($case->[0]));
}
is(svref_2object(\$string)->POK, 1024, 'POK of a string is the flag bit');
is(svref_2object(\\1)->ROK, 2048, 'ROK of a reference');
is(svref_2object(\7)->POK, 0, 'a number is not a string');
is(svref_2object(\7)->FLAGS & B::SVf_IOK, B::SVf_IOK, 'FLAGS of an integer');
my $counted = "c";
# The reference handed to svref_2object holds a count of its own.
is(svref_2object(\$counted)->REFCNT, 2, 'a lexical has one count');
my $extra = \$counted;
is(svref_2object(\$counted)->REFCNT, 3, 'a reference adds one');
my $back = svref_2object(\$counted)->object_2svref;
$$back = "changed";
is($counted, "changed", 'object_2svref leads back to the value');
is(svref_2object(\$string)->MAGICAL, 0, 'plain value has no magic');
tie my $tied, 'Tied';
sub Tied::TIESCALAR { bless {}, 'Tied' } sub Tied::FETCH { 5 } sub Tied::STORE { }
ok(svref_2object(\$tied)->MAGICAL != 0, 'a tied scalar is magical');

# ---- integers and numbers
for my $case ([2147483647, 0], [-2147483648, 0], [2147483648, 1], [-2147483649, 1], [0, 0]) {
    my $v = $case->[0];
    is(svref_2object(\$v)->needs64bits, $case->[1], "needs64bits $case->[0]");
}
for my $case ([1, "0000000000000001"], [-1, "ffffffffffffffff"], [0x0102030405060708, "0102030405060708"]) {
    my $v = $case->[0];
    is(unpack("H*", svref_2object(\$v)->packiv), $case->[1], "packiv $case->[0]");
}
my $iv = -5;
is(svref_2object(\$iv)->IVX, -5, 'IVX');
is(svref_2object(\$iv)->UVX, 18446744073709551611, 'UVX reads the slot unsigned');
my $numeric_string = "42";
$numeric_string .= "";
my $nso = svref_2object(\$numeric_string);
is($nso->FLAGS & B::SVf_IOK, 0, 'a string is not yet an integer');
is(B::IV::IV($nso), 42, 'IV converts');
is($nso->FLAGS & B::SVf_IOK, B::SVf_IOK, '... and leaves the integer in the value');
my $nv = 1.5;
is(svref_2object(\$nv)->NVX, 1.5, 'NVX');
is(B::NV::NV(svref_2object(\"2.25")), 2.25, 'NV converts a string');
dies_with(sub { svref_2object(\$iv)->RV }, qr/^argument is not SvROK/, 'RV of a number');
my $to_undef = \undef;
is(special(svref_2object(\$to_undef)->RV), 'SPECIAL 1', 'RV of a reference to the immortal undef');
my $to_string = \$string;
is(svref_2object(\$to_string)->RV->PV, 'text', 'RV leads to the referent');

# ---- strings
my $with_nul = "ab\0cd";
my $wo = svref_2object(\$with_nul);
is($wo->PVX, "ab", 'PVX stops at a NUL');
is($wo->PV, "ab\0cd", 'PV keeps the whole string');
is($wo->CUR, 5, 'CUR');
ok($wo->LEN > 5, 'LEN covers the terminator');
my $never_string = 17;
is(B::PV::PV(svref_2object(\$never_string)), undef, 'PV of a number never used as a string');
my $wide = "\x{263a}x";
my $wide_pv = svref_2object(\$wide)->PV;
ok(utf8::is_utf8($wide_pv) && $wide_pv eq $wide, 'PV of a UTF-8 string keeps the flag');
# An accessor applied to a value of another kind is called by its full name:
# the object's own class does not have it (a reference is a B::IV object).
dies_with(sub { B::PV::PVX(svref_2object(\\1)) }, qr/^sv is not a valid B object/, 'PVX of a reference is refused');

# ---- blessed values and patterns
my $object = bless \(my $inner = 1), 'Some::Class';
is(svref_2object($object)->SvSTASH->NAME, 'Some::Class', 'SvSTASH of a blessed value');
my $plain_mg = "x";
pos($plain_mg) = 1;
is(special(svref_2object(\$plain_mg)->SvSTASH), 'SPECIAL 0', 'SvSTASH of an unblessed value');
my @no_magic = svref_2object($object)->MAGIC;
is(scalar(@no_magic), 0, 'a blessed scalar without magic lists none');
my $re = qr/abc/i;
my $reo = svref_2object($re);
is(class($reo), 'REGEXP', 'a compiled pattern');
is($reo->precomp, 'abc', 'precomp of qr/abc/i');
is($reo->REGEX, $$reo, 'REGEX is its own address');

# ---- magic records
my @tie_magic = svref_2object(\$tied)->MAGIC;
is(join(",", map { $_->TYPE } @tie_magic), 'q', 'a tied scalar has one q record');
is($tie_magic[0]->MOREMAGIC, undef, 'MOREMAGIC at the end of the chain');
is(ref($tie_magic[0]->OBJ), 'B::IV', 'the tie object');
is($tie_magic[0]->PTR, undef, 'no pointer');
dies_with(sub { $tie_magic[0]->REGEX }, qr/^REGEX is only meaningful on r-magic/, 'REGEX of q magic');
dies_with(sub { $tie_magic[0]->precomp }, qr/^precomp is only meaningful on r-magic/, 'precomp of q magic');
my $both = "x";
tie $both, 'Tied';
pos($both) = 0;
my @two = svref_2object(\$both)->MAGIC;
is(join(",", map { $_->TYPE } @two), 'g,q', 'newest record first');
is($two[0]->MOREMAGIC->TYPE, 'q', 'MOREMAGIC goes down the chain');
$ENV{B_VALUES_TEST} = "v";
my $env_element = \$ENV{B_VALUES_TEST};
my ($env_magic) = svref_2object($env_element)->MAGIC;
is($env_magic->TYPE . " " . $env_magic->LENGTH . " " . $env_magic->PTR, 'e 13 B_VALUES_TEST',
   'an environment element keeps its key in the pointer');
my %tied_hash;
tie %tied_hash, 'TiedHash';
sub TiedHash::TIEHASH { bless {}, 'TiedHash' } sub TiedHash::FETCH { 1 } sub TiedHash::STORE { }
my $element = \$tied_hash{"key\0x"};
my ($element_magic) = svref_2object($element)->MAGIC;
is($element_magic->TYPE . " " . $element_magic->LENGTH, 'p -2', 'a tied element keeps its key value');
is($element_magic->PTR->PV, "key\0x", 'PTR of a key value is its object');
dies_with(sub { (bless \(my $v = 99), 'B::MAGIC')->TYPE }, qr/^mg is not a valid B object/, 'forged magic');

# ---- lvalues and compiled search strings
my $subject = "hello";
my $lvalue = \substr($subject, 1, 2);
my $lvo = svref_2object($lvalue);
is(class($lvo) . " " . $lvo->TYPE . " " . $lvo->TARGOFF . " " . $lvo->TARGLEN, 'PVLV x 1 2', 'substr lvalue');
is(${$lvo->TARG}, ${svref_2object(\$subject)}, 'its target');
sub search { index($_[0], "abcdefghij") }
my $bm;
sub B::OP::find_const { $bm = $_[0]->sv if $_[0]->name eq 'const' }
B::walkoptree(svref_2object(\&search)->ROOT, "find_const");
is(class($bm), 'GV', 'a compiled search string has the glob body type');
ok(!$bm->isGV_with_GP, '... but no glob body');
is(length($bm->PVBM), 10 + 257, 'PVBM: the string, its terminator and the table');
my $as_bm = bless \(my $address = $$bm), 'B::BM';
is(length($as_bm->TABLE), 256, 'TABLE');
is($as_bm->PREVIOUS, 9, 'the rarest character is the last');
is($as_bm->RARE, ord("j"), '... j');
sub short_search { index($_[0], "ab") }
undef $bm;
B::walkoptree(svref_2object(\&short_search)->ROOT, "find_const");
is(length($bm->PVBM), 2, 'a short string has no table to show');
is((bless \(my $short = $$bm), 'B::BM')->TABLE, undef, '... TABLE undef');

# ---- globs and handles
our @imported_array = (1);
my $gv = svref_2object(\*STDOUT);
is($gv->NAME, 'STDOUT', 'glob name');
ok(!$gv->is_empty && $gv->isGV_with_GP && $gv->GP != 0, 'a glob with a body');
is($gv->STASH->NAME, 'main', 'its package');
is(class($gv->IO), 'IO', 'its handle');
is(special(svref_2object(\*no_handle_here)->IO), 'SPECIAL 0', 'a glob without a handle');
my $agv = svref_2object(\*imported_array);
is(class($agv->AV), 'AV', 'array slot');
is(special($agv->HV), 'SPECIAL 0', 'empty hash slot');
is($agv->FILE, 'values.zs', 'the file the glob was first seen in');
is($agv->FILEGV->NAME, '_<values.zs', 'its file glob');
my $seen_line = __LINE__ - 12;  # the line of "our @imported_array" above
is($agv->LINE, $seen_line, 'the line it was first seen on');
is($agv->EGV->NAME, 'imported_array', 'the effective glob is itself');
is($agv->CVGEN, 0, 'no cached method');
ok($agv->GvREFCNT >= 1, 'the body is counted');
my $imported = svref_2object(\*class);
is($imported->GvFLAGS & B::GVf_IMPORTED_CV, B::GVf_IMPORTED_CV, 'an imported sub is flagged');
is($imported->CV->GV->NAME, 'class', 'its code');
for my $case ([*STDIN{IO}, 'stdin', 1], [*STDIN{IO}, 'stdout', 0], [*STDIN{IO}, 'stderr', 0],
              [*STDOUT{IO}, 'stdin', 0]) {
    is(svref_2object($case->[0])->IsSTD($case->[1]) ? 1 : 0, $case->[2], "IsSTD $case->[1]");
}
dies_with(sub { svref_2object(*STDIN{IO})->IsSTD('STDIN') }, qr/^Invalid value 'STDIN'/, 'IsSTD needs a lower-case name');
dies_with(sub { svref_2object(*STDIN{IO})->IsSTD("stdin\0x") }, qr/^Invalid value 'stdin/, 'IsSTD compares the whole name');
dies_with(sub { svref_2object(*STDIN{IO})->IsSTD }, qr/^Usage: B::IO::IsSTD\(io, name\)/, 'IsSTD usage');
my $out = svref_2object(*STDOUT{IO});
is($out->IoTYPE, '>', 'IoTYPE of STDOUT');
is($out->PAGE_LEN, 60, 'page length');
is($out->TOP_NAME, undef, 'no top format name yet');
dies_with(sub { B::GV::NAME(svref_2object(\$string)) }, qr/^gv is not a valid B object/, 'a string is no glob');

# ---- arrays
my @empty;
is(svref_2object(\@empty)->FILL, -1, 'FILL of an empty array');
my @none = svref_2object(\@empty)->ARRAY;
is(scalar(@none), 0, 'ARRAY of an empty array');
my @three = (1, undef, "x");
my $ao = svref_2object(\@three);
is($ao->FILL, 2, 'FILL');
ok($ao->MAX >= 2, 'MAX');
is(join(",", map { special($_) } $ao->ARRAY), 'B::IV,B::NULL,B::PV', 'ARRAY');
is(special($ao->ARRAYelt(-1)), 'SPECIAL 0', 'ARRAYelt -1');
is(special($ao->ARRAYelt(3)), 'SPECIAL 0', 'ARRAYelt past the end');
is(class($ao->ARRAYelt("1")), 'NULL', 'ARRAYelt with the string "1"');
is(${$ao->ARRAYelt(2)->object_2svref}, 'x', 'ARRAYelt 2');
my @holes;
$#holes = 2;
is(join(",", map { special($_) } svref_2object(\@holes)->ARRAY), 'SPECIAL 1,SPECIAL 1,SPECIAL 1',
   'slots that were never set hold the immortal undef');
tie my @tied_array, 'TiedArray';
my $sizes = 0;
sub TiedArray::TIEARRAY { bless {}, 'TiedArray' } sub TiedArray::FETCHSIZE { $sizes++; 4 }
is(svref_2object(\@tied_array)->FILL, 3, 'FILL of a tied array asks its size');
is($sizes, 1, '... once');
is(join(",", map { special($_) } svref_2object(\@tied_array)->ARRAY), 'SPECIAL 0,SPECIAL 0,SPECIAL 0,SPECIAL 0',
   'slots the tied array does not store');
dies_with(sub { B::AV::ARRAYelt(svref_2object(\%hash), 0) }, qr/^av is not a valid B object/, 'a hash is no array');
dies_with(sub { B::AV::ARRAYelt(svref_2object(\@three)) }, qr/^Usage: B::AV::ARRAYelt\(av, idx\)/, 'ARRAYelt usage');

# ---- hashes
is(svref_2object(\%main::)->NAME, 'main', 'NAME of the main stash');
is(svref_2object(\%hash)->NAME, undef, 'NAME of a plain hash');
my %fresh = (x => 1, y => 2);
is(svref_2object(\%fresh)->RITER, -1, 'RITER of a hash never iterated');
my $ho = svref_2object(\%fresh);
is($ho->KEYS, 2, 'KEYS');
ok($ho->MAX >= 1 && $ho->FILL >= 1 && $ho->FILL <= $ho->MAX + 1, 'FILL and MAX');
my %pairs = $ho->ARRAY;
is(join(",", map { "$_=" . ${$pairs{$_}->object_2svref} } sort keys %pairs), 'x=1,y=2', 'ARRAY pairs');
my $wide_key = "\x{263a}";
my %wide = ($wide_key => 1);
my ($key) = svref_2object(\%wide)->ARRAY;
ok($key eq "\xe2\x98\xba" && !utf8::is_utf8($key), 'a UTF-8 key comes back as its bytes');
my ($first_key) = each %fresh;
my @again = svref_2object(\%fresh)->ARRAY;
my @keys_after;
while (my ($k) = each %fresh) { push @keys_after, $k }
is(scalar(@keys_after), 2, 'ARRAY restarts the hash iterator');
use Hash::Util qw(lock_keys);
my %restricted = (gone => 1, kept => 2);
lock_keys(%restricted);
delete $restricted{gone};
my $ro = svref_2object(\%restricted);
is($ro->KEYS, 1, 'KEYS of a restricted hash leaves out the deleted key');
my @live_pairs = $ro->ARRAY;
is(join(",", $live_pairs[0], scalar(@live_pairs)), 'kept,2', 'ARRAY lists the live key only');
my @empty_pairs = svref_2object({})->ARRAY;
is(scalar(@empty_pairs), 0, 'ARRAY of an empty hash');

# ---- code values
sub plain_sub { my $local = 1; $local }
my $cv = svref_2object(\&plain_sub);
is(class($cv->ROOT) . " " . class($cv->START), 'UNOP COP', 'ROOT and START');
is($cv->FILE, 'values.zs', 'FILE');
is($cv->GV->NAME, 'plain_sub', 'GV');
is($cv->STASH->NAME, 'main', 'STASH');
is($cv->DEPTH, 0, 'DEPTH of a sub not running');
is($cv->CONST . " " . $cv->XSUBANY . " " . $cv->XSUB, '0 0 0', 'CONST, XSUBANY and XSUB of a script sub');
is(special($cv->const_sv), 'SPECIAL 0', 'const_sv of a script sub');
is(class($cv->PADLIST), 'AV', 'PADLIST');
my @pads = $cv->PADLIST->ARRAY;
is(join(",", map { class($_) } @pads), 'AV,AV', 'pad names, then the pad');
ok(grep({ class($_) ne 'SPECIAL' && $_->PVX eq '$local' } $pads[0]->ARRAY), 'the pad names hold $local');
# Pad names of our, typed and state declarations: an our name keeps its
# package where other values keep their magic chain, so it lists no magic.
package Typed; package main;
use feature "state";
sub declarations { our $global; our @globals; my Typed $typed; state $kept; my $plain; $global }
my %padname = map { $_->PVX => $_ } grep { class($_) ne 'SPECIAL' } svref_2object(\&declarations)->PADLIST->ARRAYelt(0)->ARRAY;
is(join(",", sort keys %padname), '$global,$kept,$plain,$typed,@globals', 'the pad names of the declarations');
my @pad_magic = map { $_->can('MAGIC') ? $_->MAGIC : () } values %padname;
$_->OBJ for @pad_magic;
is(scalar @pad_magic, 0, 'pad names list no magic');
is($padname{'$typed'}->SvSTASH->NAME, 'Typed', 'a typed name keeps its type stash');
is(special($padname{'$global'}->SvSTASH), 'SPECIAL 0', 'an our name has no type stash');
sub recurse { my $k = shift; return svref_2object(\&recurse)->DEPTH if $k == 0; recurse($k - 1) }
is(recurse(2), 3, 'DEPTH inside a call of itself');
sub declared;
my $decl = svref_2object(\&declared);
is(ref($decl->START) . " " . ${$decl->START} . " " . ref($decl->ROOT), 'B::NULL 0 B::NULL', 'a declared sub has no ops');
use constant ANSWER => 42;
my $const = svref_2object(\&ANSWER);
is($const->CONST, 1024, 'CONST of a constant sub');
is($const->XSUBANY->IV . " " . $const->const_sv->IV, '42 42', 'XSUBANY and const_sv give the constant');
my $captured = 5;
my $closure_code = sub () { $captured };
my $constant_closure = svref_2object($closure_code);
is($constant_closure->CvFLAGS & (B::CVf_CONST | B::CVf_ISXSUB), B::CVf_CONST | B::CVf_ISXSUB,
   'a constant closure becomes a constant native sub');
is($constant_closure->const_sv->IV, 5, '... holding the captured value');
my $native = svref_2object(\&B::cstring);
ok($native->XSUB != 0, 'XSUB of a native sub');
is($native->CvFLAGS & B::CVf_ISXSUB, B::CVf_ISXSUB, 'its flags');
is(ref($native->START) . " " . ref($native->ROOT), 'B::NULL B::NULL', 'a native sub has no ops');
my $closure = do { my $v = 1; sub { $v } };
my $co = svref_2object($closure);
is($co->CvFLAGS & B::CVf_ANON, B::CVf_ANON, 'an anonymous sub');
is(class($co->OUTSIDE), 'CV', 'its enclosing code');
format REPORT =
@<<<
$string
.
is(class(svref_2object(*REPORT{FORMAT})), 'FM', 'a format');
ok(defined svref_2object(*REPORT{FORMAT})->LINES, 'LINES of a format');
dies_with(sub { B::CV::ROOT(svref_2object(\@three)) }, qr/^cv is not a valid B object/, 'an array is no code');

# ---- bad arguments
dies_with(sub { B::SV::REFCNT(svref_2object(\1), 2) }, qr/^Usage: B::SV::REFCNT\(sv\)/, 'usage with two arguments');
dies_with(sub { B::SV::REFCNT(5) }, qr/^sv is not a reference/, 'a number is no object');
dies_with(sub { B::GV::NAME(5) }, qr/^gv is not a reference/, 'gv parameter');
dies_with(sub { B::HV::KEYS("x") }, qr/^hv is not a reference/, 'hv parameter');
dies_with(sub { B::CV::ROOT([]) }, qr/^cv is not a valid B object/, 'a plain array reference');
dies_with(sub { B::HE::VAL(\1) }, qr/^he is not a valid B object/, 'a forged hash entry');
dies_with(sub { B::RHE::HASH(5) }, qr/^h is not a reference/, 'h parameter');
dies_with(sub { B::IV::IVX(B::sv_undef()) }, qr/^sv is not a valid B object/, 'a special object is no value address');

done_testing();
