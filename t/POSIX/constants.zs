# POSIX constants: this platform's values (checked against python3's errno,
# signal, termios, os, locale, socket and sys.float_info modules), the proxy
# entries behind them, the value kinds, the names this platform lacks, and
# POSIX::constant.
use strict;
use Checks;
use POSIX ();

# Every constant name: the table-installed ones and the fifteen computed at load.
my @names;
open my $list, '<', '../../ext/POSIX/constants.txt' or die "constants.txt: $!";
while (<$list>) { push @names, $1 if /^([A-Za-z_]\w*)/ }
close $list;
push @names, qw(CLK_TCK MB_CUR_MAX SIG_DFL SIG_ERR SIG_IGN FLT_ROUNDS HUGE_VAL DBL_MAX FLT_MAX
                DBL_EPSILON DBL_MIN FLT_EPSILON FLT_MIN SIGRTMAX SIGRTMIN);
my %unique = map { $_ => 1 } @names;
is(scalar(@names), 325, '325 constant names');
is(scalar(keys %unique), 325, 'no name twice');

my $missing = $ExtUtils::Constant::ProxySubs::Missing{POSIX};
ok(ref $missing eq 'HASH', 'the missing-name hash is registered under POSIX');

# Entries (checked before any code names these): a proxy constant is a
# reference to a read-only value until code names it; a missing name is a declaration with the empty prototype.
is(ref \$POSIX::{ETIMEDOUT}, 'REF', 'an unnamed constant is a proxy entry');
is(${$POSIX::{ETIMEDOUT}}, 110, 'the proxy refers to the value');
ok(!eval { ${$POSIX::{ETIMEDOUT}} = 1; 1 } && scalar($@ =~ /^Modification of a read-only value attempted/),
   'the value is read-only');
is(ref \$POSIX::{TZNAME_MAX}, 'SCALAR', 'a missing name is a plain entry');
is($POSIX::{TZNAME_MAX}, '', 'holding the empty prototype');

# The reference values, printed by python3 as "NAME VALUE" lines.
my $python = <<'PY';
import errno, signal, termios, os, locale, socket, sys, ctypes, struct
names = open(sys.argv[1]).read().split()
fi = sys.float_info
extra = {
    'DBL_DIG': fi.dig, 'DBL_MANT_DIG': fi.mant_dig, 'DBL_MAX_10_EXP': fi.max_10_exp,
    'DBL_MAX_EXP': fi.max_exp, 'DBL_MIN_10_EXP': fi.min_10_exp, 'DBL_MIN_EXP': fi.min_exp,
    'FLT_RADIX': fi.radix, 'FLT_ROUNDS': fi.rounds, 'DBL_MAX': repr(fi.max),
    'DBL_MIN': repr(fi.min), 'DBL_EPSILON': repr(fi.epsilon),
    'FLT_MAX': repr(struct.unpack('<f', b'\xff\xff\x7f\x7f')[0]),
    'FLT_MIN': repr(struct.unpack('<f', b'\x00\x00\x80\x00')[0]),
    'FLT_EPSILON': repr(struct.unpack('<f', b'\x00\x00\x00\x34')[0]),
    'CLK_TCK': os.sysconf('SC_CLK_TCK'), 'CHAR_MAX': locale.CHAR_MAX,
    'MB_CUR_MAX': ctypes.CDLL(None).__ctype_get_mb_cur_max(),
    'PIPE_BUF': os.fpathconf(os.pipe()[0], 'PC_PIPE_BUF'),
    'SIGRTMIN': int(signal.SIGRTMIN), 'SIGRTMAX': int(signal.SIGRTMAX),
    'SIG_DFL': int(signal.SIG_DFL), 'SIG_IGN': int(signal.SIG_IGN),
}
for name in names:
    value = extra.get(name)
    if value is None and name.startswith(('_PC_', '_SC_')):
        table = os.pathconf_names if name.startswith('_PC_') else os.sysconf_names
        value = table.get(name[1:])
    if value is None:
        for module in (errno, signal, termios, os, locale, socket):
            if hasattr(module, name) and isinstance(getattr(module, name), int):
                value = int(getattr(module, name))
                break
    if value is not None:
        print(name, value)
PY
my $names_file = "/tmp/posix-constants-$$";
open my $out, '>', $names_file or die;
print $out "$_\n" for @names;
close $out;
my %reference;
open my $py, '-|', 'python3', '-c', $python, $names_file or die "python3: $!";
while (<$py>) { my ($name, $value) = split; $reference{$name} = $value }
close $py;
unlink $names_file;
ok(keys(%reference) > 200, 'python3 knows most of the names');

# Each name python3 knows has python3's value; a name it knows is never
# declared missing here.
my @wrong;
for my $name (sort keys %reference) {
    if ($missing->{$name}) { push @wrong, "$name missing"; next }
    no strict 'refs';
    my $got = &{"POSIX::$name"}();
    my $want = $reference{$name};
    push @wrong, "$name=$got, want $want" unless $got == $want;
}
ok(!@wrong, 'values agree with python3') or print map { "# $_\n" } @wrong;

# Facts of this platform's C types and library that python3 does not list.
my @facts = (
    [CHAR_BIT => 8], [CHAR_MIN => -128], [SCHAR_MAX => 127], [SCHAR_MIN => -128],
    [UCHAR_MAX => 255], [SHRT_MAX => 32767], [SHRT_MIN => -32768], [USHRT_MAX => 65535],
    [INT_MAX => 2147483647], [INT_MIN => -2147483648], [UINT_MAX => 4294967295],
    [LONG_MAX => 9223372036854775807], [LONG_MIN => -9223372036854775808],
    [ULONG_MAX => 18446744073709551615], [SSIZE_MAX => 9223372036854775807],
    [EOF => -1], [NULL => 0], [EXIT_SUCCESS => 0], [EXIT_FAILURE => 1], [SIG_ERR => -1],
    [RAND_MAX => 2147483647], [STDIN_FILENO => 0], [STDOUT_FILENO => 1], [STDERR_FILENO => 2],
    [SA_SIGINFO => 4], [SA_RESTART => 0x10000000], [SA_NOCLDSTOP => 1],
    [NAME_MAX => 255], [PATH_MAX => 4096], [LDBL_MANT_DIG => 64],
);
for my $row (@facts) {
    my ($name, $want) = @$row;
    no strict 'refs';
    is(&{"POSIX::$name"}(), $want, "$name is $want");
}
is(POSIX::HUGE_VAL(), 9**9**9, 'HUGE_VAL is infinity');

# Every name is either installed or recorded as missing, never both; the
# missing ones are the names these headers do not define.
my @neither = grep { !$missing->{$_} && !defined ${ \$POSIX::{$_} } } @names;
ok(!@neither, 'every name is installed or missing') or print "# @neither\n";
is(join(' ', sort keys %$missing),
   'ARG_MAX CHILD_MAX EPROCLIM LDBL_EPSILON LDBL_MAX LDBL_MIN LINK_MAX L_tmpname OPEN_MAX STREAM_MAX TZNAME_MAX',
   'the names this platform lacks');

# Value kinds: NV rows are numbers even when whole, yes rows the true value.
is(POSIX::DBL_DIG() . '', '15', 'DBL_DIG prints as 15');
is(POSIX::_POSIX_JOB_CONTROL(), 1, '_POSIX_JOB_CONTROL is true');
ok(\POSIX::_POSIX_JOB_CONTROL() == \POSIX::_POSIX_SAVED_IDS(), 'both feature names are the one true value');
is(POSIX::SIGRTMAX() - POSIX::SIGRTMIN(), $reference{SIGRTMAX} - $reference{SIGRTMIN},
   'the real-time signal range');

# constant() explains names that are not available; calling one croaks.
is(POSIX::constant('LINK_MAX'), 'Your vendor has not defined POSIX macro LINK_MAX, used',
   'constant() on a missing name');
is(POSIX::constant('FOO'), 'FOO is not a valid POSIX macro', 'constant() on an unknown name');
ok(!eval { POSIX::LINK_MAX(); 1 } && scalar($@ =~ /^Your vendor has not defined POSIX macro LINK_MAX, used at /),
   'calling a missing constant croaks with the reason') or print "# $@";
ok(!eval { POSIX::NO_SUCH_THING(); 1 }
   && scalar($@ =~ /^Unimplemented: POSIX::NO_SUCH_THING\(\) is not a function POSIX provides at /),
   'calling an unknown name croaks: no such function') or print "# $@";
ok(!eval { POSIX::constant(); 1 } && scalar($@ =~ /^Usage: POSIX::constant\(sv\)/), 'constant() usage');
done_testing();
