# Devel::Shimkit formatting: the argument-list and set-magic forms of the
# format functions, the C library's formatting, %-p, croaks, warnings by
# category (misc), the display functions and the bounded copy and append.
use strict;
use Checks;
use Devel::Shimkit;

package Stores;
sub TIESCALAR { my ($class, $value) = @_; bless { value => $value, stores => 0, fetches => 0 }, $class }
sub FETCH { my $self = shift; ++$self->{fetches}; $self->{value} }
sub STORE { my ($self, $value) = @_; ++$self->{stores}; $self->{value} = $value }
package main;

my @warnings;
$SIG{__WARN__} = sub { push @warnings, $_[0] };

is(Devel::Shimkit::vnewSVpvf(), 'Zarn-42', 'vnewSVpvf');
my $x = 'x';
is(Devel::Shimkit::sv_vcatpvf($x), 'xZarn-42', 'sv_vcatpvf appends to a copy');
is(Devel::Shimkit::sv_vsetpvf($x), 'Zarn-42', 'sv_vsetpvf sets a copy');
is($x, 'x', 'the argument is unchanged');

# Appending and setting with set-magic, on the argument itself.
my $grow = 'x';
my @appends = ([sv_catpvf_mg => 'xZarn-42'], [Zarn_sv_catpvf_mg => 'xZarn-42-Zarn-43'],
               [sv_catpvf_mg_nocontext => 'xZarn-42-Zarn-43-Zarn-44']);
for my $case (@appends) {
    my ($name, $want) = @$case;
    my @r = (\&{"Devel::Shimkit::$name"})->($grow);
    ok(!@r && $grow eq $want, "$name") or print "# got '$grow'\n";
}
my @sets = ([sv_setpvf_mg => 'qiv-42'], [Zarn_sv_setpvf_mg => 'foo-43'], [sv_setpvf_mg_nocontext => 'bar-44']);
for my $case (@sets) {
    my ($name, $want) = @$case;
    for my $start ('old', 17, 2.5, [1], {}) {
        my $v = $start;
        (\&{"Devel::Shimkit::$name"})->($v);
        is($v, $want, "$name replaces " . (ref $start || $start));
    }
    tie my $t, 'Stores', 'old';
    (\&{"Devel::Shimkit::$name"})->($t);
    my $self = tied $t;
    ok($self->{stores} == 1 && $self->{value} eq $want, "$name stores once through a tie");
}
tie my $tc, 'Stores', 'x';
Devel::Shimkit::sv_catpvf_mg($tc);
is((tied $tc)->{value}, 'xZarn-42', 'sv_catpvf_mg stores through a tie');

# The C library's formatting.
is(join(',', Devel::Shimkit::my_snprintf()), '8,foobar42', 'my_snprintf');
is(join(',', Devel::Shimkit::my_sprintf()), '8,foobar42', 'my_sprintf');

# %-p prints a value argument.
for my $case ([42, '[42]'], ['text', '[text]'], [1.5, '[1.5]'], ['', '[]'], [undef, '[]']) {
    my ($value, $want) = @$case;
    is(Devel::Shimkit::SVf($value), $want, 'SVf ' . ($value // 'undef'));
}

# Croaks.  The %.20g texts are those of python3's "%.20g" % num.
for my $case ([0.1, "0.10000000000000000555\n"], [3, "3\n"], [-2.5, "-2.5\n"], [1e300, "1.0000000000000000525e+300\n"]) {
    my ($num, $want) = @$case;
    ok(!eval { Devel::Shimkit::croak_NVgf($num); 1 } && $@ eq $want, "croak_NVgf($num)") or print "# $@";
}
ok(!eval { Devel::Shimkit::with_THX_arg("boom\n"); 1 } && $@ eq "boom\n", 'with_THX_arg: text ending in newline');
ok(!eval { Devel::Shimkit::with_THX_arg('boom'); 1 } && $@ =~ /^boom at .* line \d+\.\n\z/, 'with_THX_arg: position added');
ok(!eval { Devel::Shimkit::with_THX_arg('50%s %d'); 1 } && $@ =~ /^50%s %d at /, 'with_THX_arg: the text is not a format');

# Warnings in category misc: the first three warn whatever the scope says,
# ckWARN only where the category is on; where it is fatal they die.
my @warners = ([warner => 'warner bar:42'], [Zarn_warner => 'Zarn_warner bar:42'],
               [Zarn_warner_nocontext => 'Zarn_warner_nocontext bar:42']);
for my $case (@warners) {
    my ($name, $text) = @$case;
    my $code = \&{"Devel::Shimkit::$name"};
    @warnings = ();
    { no warnings; $code->() }
    ok(@warnings == 1 && $warnings[0] =~ /^\Q$text\E at .* line \d+\.\n\z/, "$name warns with warnings off")
        or print "# @warnings";
    @warnings = ();
    { use warnings 'misc'; $code->() }
    ok(@warnings == 1 && $warnings[0] =~ /^\Q$text\E at /, "$name warns with misc on");
    my $died = !eval { use warnings FATAL => 'misc'; $code->(); 1 };
    ok($died && $@ =~ /^\Q$text\E at /, "$name dies where misc is fatal") or print "# $@";
}
@warnings = ();
{ no warnings; Devel::Shimkit::ckWARN() }
is(scalar(@warnings), 0, 'ckWARN silent with warnings off');
{ use warnings; no warnings 'misc'; Devel::Shimkit::ckWARN() }
is(scalar(@warnings), 0, 'ckWARN silent with only misc off');
{ use warnings 'misc'; Devel::Shimkit::ckWARN() }
ok(@warnings == 1 && $warnings[0] =~ /^ckWARN bar:42 at /, 'ckWARN warns with misc on');
ok(!eval { use warnings FATAL => 'misc'; Devel::Shimkit::ckWARN(); 1 } && $@ =~ /^ckWARN bar:42 at /,
   'ckWARN dies where misc is fatal');

# Display.  Expected texts follow the escaping rules: octal for bytes
# outside 0x20-0x7E (characters up to 255 after UTF-8 decoding), C escapes
# for \r and \n, a limit on written characters, "..." when cut, and "\0"
# after the quotes when the buffer's next byte is a NUL.
my $yes = Devel::Shimkit::pv_escape_can_unicode();
ok($yes && $yes eq '1', 'pv_escape_can_unicode');
my @pretty = Devel::Shimkit::pv_pretty();
is(scalar(@pretty), 8, 'pv_pretty: eight results');
my @pretty_want = ('foobarbaz', '<leftpv_p\retty\nright>', 'N\375 Batter\355', '\301g\346tis Byrju...');
for my $i (0 .. 3) {
    is($pretty[2 * $i], $pretty_want[$i], "pv_pretty $i: the value");
    is($pretty[2 * $i + 1], $pretty_want[$i], "pv_pretty $i: the returned buffer");
}
my @display = Devel::Shimkit::pv_display();
is(scalar(@display), 4, 'pv_display: four results');
my @display_want = ('"foob\0rbaz"\0', '"pv_di"...\0');
for my $i (0 .. 1) {
    is($display[2 * $i], $display_want[$i], "pv_display $i: the value");
    is($display[2 * $i + 1], $display_want[$i], "pv_display $i: the returned buffer");
}

# Bounded copy and append on an 8-byte buffer; the counts are the lengths
# the calls tried to make.  Values from libbsd's strlcpy/strlcat, called on
# an 8-byte buffer through python3's ctypes.
is(join(',', Devel::Shimkit::my_strlfunc()), '3,foo,6,foobar,9,foobarb,10,1234567,4,1234,16,1234567', 'my_strlfunc');
@warnings = ();
done_testing();
