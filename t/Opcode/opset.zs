# Opcode: op sets built from names, tags and other sets; inverting, listing
# and describing them; the checks on sets and on names.
use strict;
use Checks;
use Opcode qw(opset opset_to_ops opdesc invert_opset verify_opset define_optag
              empty_opset full_opset opcodes);

sub dies_like {
    my ($code, $want, $what) = @_;
    my $ok = eval { $code->(); 1 };
    ok(!$ok && index($@, $want) == 0, $what) or print "# got '$@', want '$want'\n";
}

# 366 op types: 46 bytes a set, op n is bit n % 8 of byte n / 8.
my $maxo = opcodes();
is($maxo, 366, 'opcodes counts the op types');
is(length(empty_opset()), 46, 'a set has a bit per op type');
is(unpack('H*', empty_opset()), '00' x 46, 'the empty set has no bit');
is(unpack('H*', full_opset()), ('ff' x 45) . '3f', 'the full set stops at the last op');
is(invert_opset(empty_opset()), full_opset(), 'the empty set inverted is the full set');
is(invert_opset(full_opset()), empty_opset(), 'the full set inverted is empty');
is(opset(':all'), full_opset(), ':all is the full set');
is(opset(':none'), empty_opset(), ':none is the empty set');

# Listing: the names of the op-type table in op-number order.
my @all = opset_to_ops(full_opset());
is(scalar(@all), 366, 'the full set lists every op');
my @names = @all;
is(join(',', @all[0 .. 2]), 'null,stub,scalar', 'names come in op-number order');
is(scalar(my @none = opset_to_ops(empty_opset())), 0, 'the empty set lists nothing');
my %number;
@number{@all} = (0 .. $#all);

# Bit positions: op n sets bit n % 8 of byte n / 8 (vec counts the same way).
for my $name (qw(null print entersub time custom)) {
    my $set = opset($name);
    my $op = $number{$name};
    ok(vec($set, $op, 1) == 1 && unpack('%32b*', $set) == 1, "$name is bit $op alone");
    is(join(',', opset_to_ops($set)), $name, "$name lists itself");
}

# Names, tags, sets and negation in one argument list, applied in order.
my @sets = (
    [['print', '!print'], [], 'a name and its negation cancel'],
    [['!print', 'print'], ['print'], 'negation first, then the name'],
    [[':none', '!:none'], [], 'negating the empty tag removes nothing'],
    [['print', 'time', 'print'], ['print', 'time'], 'a name twice counts once'],
    [[opset('print', 'time'), '!time'], ['print'], 'a set then a negated name'],
    [['time', 'print'], ['print', 'time'], 'the listing is in op order'],
);
for my $case (@sets) {
    my ($args, $want, $what) = @$case;
    is(join(',', opset_to_ops(opset(@$args))), join(',', @$want), $what);
}
my @most = opset_to_ops(opset(':all', '!print'));
ok(@most == 365 && !grep($_ eq 'print', @most), ':all less print lacks exactly print');

# Descriptions: of a name, of a tag, with opset_to_ops's flag.
# (descriptions from the op-type table)
is(join('|', opdesc('add', 'null', 'print')), 'addition (+)|null operation|print', 'opdesc gives descriptions');
my ($print_desc) = opdesc('print');
is(join('|', opset_to_ops(opset('print', 'time'), 1)), join('|', opdesc('print', 'time')),
   'opset_to_ops with desc agrees with opdesc');
is(scalar(my @d = opdesc(':all')), 366, 'opdesc of a tag describes each op');
is(join('|', opdesc('print', 'print')), "$print_desc|$print_desc", 'opdesc keeps its arguments apart');

# Tags defined by scripts: they name a set, can't be redefined.
ok(define_optag(':printing', opset('print', 'say')), 'define_optag defines a tag');
is(join(',', opset_to_ops(opset(':printing'))), 'print,say', 'a defined tag stands for its set');
is(join(',', opset_to_ops(opset(':all', '!:printing'))) =~ /\bprint\b|\bsay\b/ ? 1 : 0, 0,
   'a negated tag removes its ops');
my $tagged = opset('time');
define_optag(':clock', $tagged);
vec($tagged, $number{print}, 1) = 1;
is(join(',', opset_to_ops(opset(':clock'))), 'time', 'a tag keeps a copy of its set');

# verify_opset: 1 or 0, or a croak with the reason.
my @verify = (
    [empty_opset(), 1, 'the empty set'],
    ['x' x 46, 1, 'any 46-byte string'],
    ['abc', 0, 'a three-byte string'],
    ['x' x 45, 0, 'a 45-byte string'],
    [undef, 0, 'undef'],
    [12345, 0, 'a number'],
);
for my $case (@verify) {
    my ($value, $want, $what) = @$case;
    is(verify_opset($value), $want, "verify_opset of $what");
}
dies_like(sub { verify_opset(undef, 1) }, 'Invalid opset: undefined', 'fatal verify of undef');
dies_like(sub { verify_opset('x' x 45, 1) }, 'Invalid opset: wrong size', 'fatal verify of a short string');
dies_like(sub { verify_opset(42, 1) }, 'Invalid opset: wrong type', 'fatal verify of a number');
ok(verify_opset('abc', 0) == 0, 'fatal false reports through the result');

# Errors: unknown names chosen by their first character, bad sets, counts.
my @croaks = (
    [sub { opset(':nosuchtag') }, 'Unknown operator tag ":nosuchtag"', 'an unknown tag'],
    [sub { opset('nosuchop') }, 'Unknown operator name "nosuchop"', 'an unknown name'],
    [sub { opset('Zprint') }, 'Unknown operator name "Zprint"', 'an unknown capitalised name'],
    [sub { opset('9lives') }, 'Unknown operator prefix "9lives"', 'a name starting with a digit'],
    [sub { opset('') }, 'Unknown operator prefix ""', 'an empty name'],
    [sub { opset('!!print') }, 'Can\'t negate operators here ("!print")', 'a double negation'],
    [sub { opdesc('!print') }, 'Can\'t negate operators here ("!print")', 'opdesc refuses negation'],
    [sub { opdesc(empty_opset()) }, 'Unknown operator prefix', 'opdesc takes no sets'],
    [sub { opset_to_ops('abc') }, 'Invalid opset: wrong size', 'listing a bad set'],
    [sub { invert_opset(undef) }, 'Invalid opset: undefined', 'inverting undef'],
    [sub { define_optag(':none', empty_opset()) }, 'Opcode tag ":none" already defined', 'redefining :none'],
    [sub { define_optag(':clock', empty_opset()) }, 'Opcode tag ":clock" already defined', 'redefining a script tag'],
    [sub { define_optag(':short', 'abc') }, 'Invalid opset: wrong size', 'a tag for a bad set'],
    [sub { define_optag('print', empty_opset()) }, 'Opcode tag "print" already defined', 'a tag over an op name'],
    [sub { my @l = opcodes() }, 'opcodes in list context not yet implemented', 'opcodes in list context'],
);
for my $case (@croaks) {
    my ($code, $want, $what) = @$case;
    dies_like($code, $want, $what);
}

# Usage messages for wrong argument counts.
my @usage = (
    ['Opcode::opset_to_ops()', 'Usage: Opcode::opset_to_ops(opset, desc = 0)'],
    ['Opcode::invert_opset()', 'Usage: Opcode::invert_opset(opset)'],
    ['Opcode::verify_opset()', 'Usage: Opcode::verify_opset(opset, fatal = 0)'],
    ['Opcode::define_optag(1)', 'Usage: Opcode::define_optag(optagsv, mask)'],
    ['Opcode::empty_opset(1)', 'Usage: Opcode::empty_opset()'],
    ['Opcode::full_opset(1)', 'Usage: Opcode::full_opset()'],
    ['Opcode::opcodes(1)', 'Usage: Opcode::opcodes()'],
    ['Opcode::opmask(1)', 'Usage: Opcode::opmask()'],
    ['Opcode::opmask_add()', 'Usage: Opcode::opmask_add(opset)'],
    ['Opcode::permit()', 'Usage: Opcode::permit(zozo, ...)'],
    ['Opcode::_zozo_pkg_prep()', 'Usage: Opcode::_zozo_pkg_prep(Package)'],
    ['Opcode::_zozo_call_sv(1, 2)', 'Usage: Opcode::_zozo_call_sv(Package, mask, codesv)'],
);
for my $case (@usage) {
    my ($call, $want) = @$case;
    # &name(...) skips the prototypes, so the count reaches the sub.
    (my $amp = $call) =~ s/^/&/;
    my $ok = eval "$amp; 1";
    ok(!$ok && index($@, $want) == 0, "usage of $call") or print "# got '$@'\n";
}

# A set a script builds is used as it is: its bits are not checked.
my $own = "\0" x 46;
vec($own, $number{time}, 1) = 1;
is(join(',', opset_to_ops($own)), 'time', 'a hand-made set is a set');
is(join(',', opset_to_ops(opset($own, 'print'))), 'print,time', 'a hand-made set inside opset');
my $high = ("\0" x 45) . "\xff";
is(join(',', opset_to_ops($high)), join(',', @names[360 .. 365]), 'bits past the last op are ignored');
is(unpack('H*', substr(invert_opset($high), -1)), '00', 'inverting clears the bits past the last op');
done_testing();
