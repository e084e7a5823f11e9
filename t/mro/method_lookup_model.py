#!/usr/bin/env python3
"""Method lookup against a model of its rules, over random programs.

Each program defines and deletes methods (named subs and anonymous subs
assigned to globs, sometimes while a reference keeps the glob alive),
rewires @ISA, and after every step calls the method on an object of each
class through one call site, through a method name in a variable, through
can(), and through SUPER:: from each class's package with an object of
every class.  The model resolves each call
with the depth-first, left-to-right linearisation (each class once, at its
first place) and says which definition answers; the program's output must
match it line for line.

Usage: method_lookup_model.py ZARN [PROGRAMS [SEED]]   (default 150 programs)
"""
import random
import subprocess
import sys

CLASSES = ["A", "B", "C", "D", "E"]


def linearise(cls, isa):
    order = []

    def walk(c):
        if c in order:
            return
        order.append(c)
        for parent in isa[c]:
            walk(parent)
    walk(cls)
    return order


def acyclic(isa):
    state = {}

    def visit(c):
        if state.get(c) == 1:
            return False
        if state.get(c) == 2:
            return True
        state[c] = 1
        ok = all(visit(p) for p in isa[c])
        state[c] = 2
        return ok
    return all(visit(c) for c in CLASSES)


def resolve(order, methods):
    for c in order:
        if c in methods:
            return methods[c]
    return "none"


def observe(isa, methods):
    """The line each probe prints, in the order the program prints them."""
    line = []
    for c in CLASSES:
        line.append(resolve(linearise(c, isa), methods))   # call site
        line.append(resolve(linearise(c, isa), methods))   # $o->$name
        line.append(resolve(linearise(c, isa), methods))   # can
    for c in CLASSES:
        # SUPER:: from c's package, whatever the invocant's class
        line.extend([resolve(linearise(c, isa)[1:], methods)] * len(CLASSES))
    return " ".join(line)


PRELUDE = r'''no strict; no warnings;
my @objs = map { bless {}, $_ } qw(%s);
my @keep;
sub site { my $o = shift; my $r = eval { $o->m }; defined $r ? $r : "none" }
sub by_name { my ($o, $n) = @_; my $r = eval { $o->$n }; defined $r ? $r : "none" }
sub by_can { my $c = $_[0]->can("m"); $c ? $c->() : "none" }
%s
sub probe {
    my @seen = map { my $o = $_; (site($o), by_name($o, "m"), by_can($o)) } @objs;
    for my $k (qw(%s)) { push @seen, map { &{"${k}::sup"}($_) } @objs }
    print join(" ", @seen), "\n";
}
''' % (" ".join(CLASSES), "\n".join(
    'package %s; sub sup { my $s = shift; my $r = eval { $s->SUPER::m }; '
    'defined $r ? $r : "none" } package main;' % c for c in CLASSES), " ".join(CLASSES))


def program(rng, steps):
    isa = {c: [] for c in CLASSES}
    methods = {}
    version = 0
    code = [PRELUDE]
    expected = []
    for _ in range(steps):
        kind = rng.random()
        cls = rng.choice(CLASSES)
        if kind < 0.35:
            version += 1
            tag = "%s%d" % (cls, version)
            if rng.random() < 0.5:
                code.append('*{"%s::m"} = sub { "%s" };' % (cls, tag))
            else:
                code.append('eval q{sub %s::m { "%s" }};' % (cls, tag))
            methods[cls] = tag
        elif kind < 0.6:
            if rng.random() < 0.5:
                code.append('push @keep, \\*{"%s::m"} if exists $%s::{m};' % (cls, cls))
            code.append('delete $%s::{m};' % cls)
            methods.pop(cls, None)
        else:
            others = [c for c in CLASSES if c != cls]
            parents = rng.sample(others, rng.randint(0, 2))
            trial = dict(isa)
            trial[cls] = parents
            if not acyclic(trial):
                continue
            isa = trial
            code.append('@%s::ISA = (%s);' % (cls, ", ".join('"%s"' % p for p in parents)))
        code.append("probe();")
        expected.append(observe(isa, methods))
    return "\n".join(code) + "\n", expected


def main():
    zarn = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 150
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 20261228
    rng = random.Random(seed)
    failures = 0
    for n in range(count):
        text, expected = program(rng, rng.randint(4, 14))
        proc = subprocess.run([zarn, "-e", text], capture_output=True, text=True, timeout=60)
        got = proc.stdout.splitlines()
        if got != expected or proc.returncode != 0 or proc.stderr:
            failures += 1
            if failures <= 3:
                print("program %d differs from the model:\n%s" % (n, text))
                for i, (e, g) in enumerate(zip(expected, got + [""] * len(expected))):
                    if e != g:
                        print("  step %d: expected %s\n          got      %s" % (i, e, g))
                        break
                if proc.stderr:
                    print("  stderr: " + proc.stderr[:500])
    print("%d programs, %d differ" % (count, failures))
    if count < 1:
        print("no program ran")
    sys.exit(1 if failures or count < 1 else 0)


if __name__ == "__main__":
    main()
