# I18N::Langinfo: the item names and their values on this platform, the
# lookup's messages, the texts of the C locale, and the usage checks.
use strict;
use Checks;
use I18N::Langinfo qw(langinfo CODESET ABMON_12 DAY_1);

sub show { join ', ', map { defined($_) ? "'$_'" : 'undef' } @_ }

# Item codes of this platform (glibc on x86-64), one or more of every name length.
my @codes = (
    [ERA => 131116], [DAY_1 => 131079], [DAY_7 => 131085], [MON_9 => 131106], [D_FMT => 131113],
    [T_FMT => 131114], [NOSTR => 327683], [MON_12 => 131109], [YESSTR => 327682],
    [AM_STR => 131110], [PM_STR => 131111], [NOEXPR => 327681], [ABDAY_1 => 131072],
    [ABMON_9 => 131094], [THOUSEP => 65537], [D_T_FMT => 131112], [CODESET => 14],
    [YESEXPR => 327680], [ABMON_10 => 131095], [ABMON_12 => 131097], [CRNCYSTR => 262159],
    [RADIXCHAR => 65536], [ERA_D_FMT => 131118], [ERA_T_FMT => 131121], [T_FMT_AMPM => 131115],
    [ALT_DIGITS => 131119], [ERA_D_T_FMT => 131120],
);
for my $row (@codes) {
    my ($name, $want) = @$row;
    my @r = I18N::Langinfo::constant($name);
    ok(@r == 2 && !defined $r[0] && $r[1] == $want, "constant $name is (undef, $want)")
        or print "# got (", show(@r), ")\n";
}

# Every exported item name is known to the lookup.
my @unknown = grep { my @r = I18N::Langinfo::constant($_); @r != 2 || defined $r[0] }
    @I18N::Langinfo::EXPORT_OK;
ok(@I18N::Langinfo::EXPORT_OK == 57 && !@unknown, 'all 57 item names are found')
    or print "# not found: @unknown\n";

# Names that are not item names: the message, never a croak.
for my $case (
    ['MON_13', 'MON_13'],     ['', ''],                  ['abmon_12', 'abmon_12'],
    ['XBMON_12', 'XBMON_12'], ['ERA_D_T_FMTX', 'ERA_D_T_FMTX'], ["DAY_1\0", 'DAY_1'],
    ['D_FMX', 'D_FMX'],       ['QQQQQQ', 'QQQQQQ'],
) {
    my ($name, $shown) = @$case;
    my @r = I18N::Langinfo::constant($name);
    (my $label = $name) =~ s/\0/\\0/g;
    ok(@r == 1 && $r[0] eq "$shown is not a valid I18N::Langinfo macro", "constant '$label' is not found")
        or print "# got (", show(@r), ")\n";
}

# The lookup runs on the name's bytes whatever their UTF-8 flag.
my $wide = "DAY_1";
utf8::upgrade($wide);
is((I18N::Langinfo::constant($wide))[1], 131079, 'an upgraded name is found');

# Constants made on first use.
is(ABMON_12, 131097, 'an imported name gives its code');
ok(defined &I18N::Langinfo::ABMON_12 && prototype('I18N::Langinfo::ABMON_12') eq '',
   'its constant sub is defined with the empty prototype');
ok(!eval { I18N::Langinfo::MON_13(); 1 } && $@ =~ /^MON_13 is not a valid I18N::Langinfo macro at /,
   'an unknown name dies with the message') or print "# $@";

# The texts follow the locale; in the C locale they are fixed.
{
    local $ENV{LC_ALL} = 'C';
    my @items = qw(CODESET DAY_1 ABDAY_7 MON_12 ABMON_1 D_T_FMT D_FMT T_FMT T_FMT_AMPM
                   AM_STR PM_STR RADIXCHAR THOUSEP YESEXPR NOEXPR ERA);
    my $code = 'use I18N::Langinfo qw(:all); print join("|", map { langinfo(&{"I18N::Langinfo::$_"}()) } @ARGV)';
    my $out = `$^X -e '$code' @items`;
    is($?, 0, 'a child in the C locale runs');
    my @want = ('ANSI_X3.4-1968', 'Sunday', 'Sat', 'December', 'Jan', '%a %b %e %H:%M:%S %Y',
                '%m/%d/%y', '%H:%M:%S', '%I:%M:%S %p', 'AM', 'PM', '.', '', '^[yY]', '^[nN]', '');
    my @got = split /\|/, $out, -1;
    for my $i (0 .. $#items) { is($got[$i], $want[$i], "langinfo($items[$i]) in the C locale") }
}

# Here, in whatever locale the process runs in.
my $mon = langinfo(ABMON_12);
ok(defined $mon && length $mon, 'langinfo(ABMON_12) gives a text');
ok(length langinfo(CODESET), 'langinfo(CODESET) names a code set');
is(langinfo(99999999), '', 'a code the system does not know gives the empty string');
is(langinfo(-1), '', 'so does a negative code');

# Usage checks.
for my $case (['langinfo', 'code', []], ['langinfo', 'code', [1, 2]], ['constant', 'sv', []],
              ['constant', 'sv', ['DAY_1', 'DAY_2']]) {
    my ($sub, $params, $args) = @$case;
    no strict 'refs';
    my $full = "I18N::Langinfo::$sub";
    ok(!eval { &$full(@$args); 1 } && $@ =~ /^Usage: \Q$full($params)\E at /,
       "$sub with " . @$args . " arguments croaks with its usage") or print "# $@";
}

done_testing();
