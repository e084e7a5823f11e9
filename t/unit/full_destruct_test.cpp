// Interpreters made and destroyed completely, one after another in one
// process, as an embedding program does: the final sweep must cope with
// subs, stashes and objects that go in any order, and nothing may be left
// for the next interpreter to trip over.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "interp/interp.h"
#include "value/sv_conv.h"
#include "zarn.h"

namespace {

// Compiles (with -c) or runs one script in a fresh interpreter and destroys
// it completely; returns the exit status of the destruction.
int life_of(const char* code, bool compile_only) {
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

}  // namespace
