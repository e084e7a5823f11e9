// Interpreters made and destroyed completely, one after another in one
// process, as an embedding program does: the final sweep must cope with
// subs, stashes and objects that go in any order, and nothing may be left
// for the next interpreter to trip over.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "interp/interp.h"
#include "value/av.h"
#include "value/sv_conv.h"
#include "zarn.h"

namespace {

// Compiles (with -c) or runs one script in a fresh interpreter and destroys
// it completely; returns the exit status of the destruction.  `inspect`,
// when given, looks at what the script left just before the destruction.
int life_of(const char* code, bool compile_only, const std::function<void()>& inspect = {}) {
    std::vector<std::string> args = {"zarn", "-I" ZARN_BUILD_LIB};
    if (compile_only) args.push_back("-c");
    args.push_back("-e");
    args.push_back(code);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    void* handle = zarn_alloc();
    zarn_construct(handle);
    ZN_zarn_destruct_level = DESTRUCT_FULL;
    if (zarn_parse(handle, nullptr, static_cast<int>(args.size()), argv.data(), nullptr) == 0 && !compile_only)
        zarn_run(handle);
    if (inspect) inspect();
    const int status = zarn_destruct(handle);
    zarn_free(handle);
    return status;
}

const char* const scripts[] = {
    // a class with DESTROY and an object still held by a package hash
    "sub Tracked::DESTROY { ++$main::n } our %o = (k => bless([], 'Tracked'));",
    // constant subs, whose globs may be turned into plain references
    "use constant ANSWER => 42; sub twice { ANSWER * 2 } our $x = twice();",
    "sub PI () { 3 } sub f { PI + 1 } package Other; sub g { main::PI }",
    // subs reached through several globs, and nested packages
    "sub foo { 1 } *bar = \\&foo; package A::B; sub c { 2 } *d = \\&c;",
    // objects of several classes referring to each other
    "package P; sub DESTROY {} package Q; sub DESTROY {} package main;"
    " our $p = bless { q => bless([], 'Q') }, 'P'; our $q = bless { p => $p }, 'Q';",
    // a deep structure left for the final sweep
    "our $deep = []; $deep = [$deep] for 1 .. 50000;",
};

TEST(FullDestruct, CompiledScriptsOneAfterAnother) {
    for (const char* code : scripts) {
        EXPECT_EQ(life_of(code, true), 0) << code;
        EXPECT_EQ(life_of(code, true), 0) << code;
    }
}

TEST(FullDestruct, RunScriptsOneAfterAnother) {
    for (const char* code : scripts) {
        EXPECT_EQ(life_of(code, false), 0) << code;
        EXPECT_EQ(life_of(code, false), 0) << code;
    }
}

// The line a BEGIN block of the -e program sees, and the error text of a
// failing -e program, from a fresh interpreter destroyed afterwards.
struct LineSeen {
    IV begin_line;
    std::string error;
};

LineSeen lines_of_e_program(const char* first_line = "BEGIN { $main::line = __LINE__ }") {
    std::vector<std::string> args = {"zarn", "-c", "-e", first_line, "-e",
                                     "BEGIN { eval { die 'x' }; $main::error = $@ }"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    void* handle = zarn_alloc();
    zarn_construct(handle);
    ZN_zarn_destruct_level = DESTRUCT_FULL;
    LineSeen seen{-1, ""};
    if (zarn_parse(handle, nullptr, static_cast<int>(args.size()), argv.data(), nullptr) == 0) {
        seen.begin_line = SvIV(Zarn_get_sv("main::line", GV_ADD));
        STRLEN len = 0;
        const char* text = SvPV(Zarn_get_sv("main::error", GV_ADD), len);
        seen.error.assign(text, len);
    }
    zarn_destruct(handle);
    zarn_free(handle);
    return seen;
}

// Every interpreter counts the lines of its -e program from 1.
TEST(FullDestruct, LaterInterpretersCountLinesFromOne) {
    lines_of_e_program("\"unterminated");
    for (int round = 0; round < 3; ++round) {
        const LineSeen seen = lines_of_e_program();
        EXPECT_EQ(seen.begin_line, 1) << "interpreter " << round;
        EXPECT_EQ(seen.error, "x at -e line 2.\n") << "interpreter " << round;
    }
}

// Whatever way a script moves an array's start or grows and shrinks it, the
// slots the array counts in its block (front space and MAX + 1) never reach
// past the block the allocator gave it: a given-up small block is handed to
// the next array of that many slots, which would otherwise write past it.
// The blocks kept for reuse go with each interpreter.
void expect_kept_arrays_inside_their_blocks(const char* code) {
    SSize_t checked = 0;
    EXPECT_EQ(life_of(code, false, [&] {
                  AV* kept = Zarn_get_av("main::kept", 0);
                  if (!kept) return;
                  for (SSize_t i = 0; i <= AvFILLp(kept); ++i) {
                      SV* ref = AvARRAY(kept)[i];
                      if (!SvROK(ref) || SvTYPE(SvRV(ref)) != SVt_PVAV) continue;
                      AV* av = reinterpret_cast<AV*>(SvRV(ref));
                      ++checked;
                      if (!AvALLOC(av)) continue;
                      const size_t counted = static_cast<size_t>(AvFRONT(av) + AvMAX(av) + 1) * sizeof(SV*);
                      EXPECT_LE(counted, malloc_usable_size(AvALLOC(av))) << code << ": array " << i;
                  }
              }),
              0)
        << code;
    EXPECT_GT(checked, 10) << code;
}

TEST(FullDestruct, ArraysCountOnlyTheSlotsOfTheirBlocks) {
    const char* const scripts[] = {
        // shift, unshift into front space and beyond it, pop
        "for my $n (1 .. 12) { my @a = (1 .. $n); shift @a; push @kept, \\@a;"
        " my @b = (1 .. $n); shift @b for 1 .. $n; unshift @b, 1, 2, 3; push @kept, \\@b;"
        " my @c = (1 .. $n); pop @c; unshift @c, 0; push @kept, \\@c }",
        // splice removing from the front, inserting into front space, growing
        "for my $n (3 .. 12) { my @a = (1 .. $n); splice @a, 0, 2; push @kept, \\@a;"
        " my @b = (1 .. $n); shift @b; shift @b; splice @b, 1, 0, 'x'; push @kept, \\@b;"
        " my @c = (1 .. $n); splice @c, 1, 0, 1 .. 9; push @kept, \\@c }",
        // extension after shifts, $#array, clear, undef
        "for my $n (1 .. 12) { my @a = (1 .. 20); shift @a for 1 .. 15; $a[$n] = 1; push @kept, \\@a;"
        " my @b = (1 .. $n); $#b = 30; $#b = 0; push @kept, \\@b;"
        " my @c = (1 .. $n); shift @c; @c = (); push @kept, \\@c;"
        " my @d = (1 .. $n); undef @d; push @d, 1; push @kept, \\@d }",
        // @_ of calls shifted into lexicals, and of a sort comparator that
        // leaves it with no block for the next comparison
        "sub f { my $x = shift; push @kept, \\@_ } f(1 .. $_) for 1 .. 12;"
        " my $by = sub ($$) { push @kept, \\@_; my $r = $_[0] <=> $_[1]; undef @_; $r };"
        " my @s = sort $by reverse 1 .. 12;",
        // local arrays, shifted inside their scope
        "our @g = (1 .. 5); for my $n (1 .. 12) { local @g = (1 .. $n); shift @g; push @kept, \\@g }",
    };
    for (const char* code : scripts) expect_kept_arrays_inside_their_blocks(code);
}

}  // namespace
