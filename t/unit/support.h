// A constructed interpreter for unit tests: the state a script sees once
// start-up is done (stacks, immortals, a main stash with its well-known
// globs, the compile-time statement current).  Every test program runs
// each test case in its own process, so a fixture calls this once.
#ifndef ZARN_TEST_SUPPORT_H
#define ZARN_TEST_SUPPORT_H

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "zarn.h"

#include "interp/zarn_internal.h"

inline void zarn_test_interpreter() {
    static void* handle = nullptr;
    if (handle) return;
    handle = zarn_alloc();
    zarn_construct(handle);
    S_init_main_stash();
    ZN_curcop = &ZN_compiling;
}

// `cop` made the current statement: in main at `line` of `file` (null: no
// file) under the standard warnings, with no handle or hook for warnings
// and dies.
inline void zarn_test_statement(COP& cop, U32 line, const char* file = nullptr) {
    cop.stash = ZN_defstash;
    cop.line = line;
    if (file) cop.filegv = Zarn_gv_fetchfile(file);
    cop.warnings = COPWARN_special(COPWARN_STD);
    ZN_curcop = &cop;
    ZN_stderrgv = nullptr;
    ZN_warnhook = ZN_diehook = nullptr;
}

// A constructed interpreter with nothing but a main package (its stash under
// main::, and the reverse-isa registry): for fixtures that build the rest of
// the state a test needs themselves.
inline void zarn_test_bare_interpreter() {
    zarn_construct(nullptr);
    ZN_defstash = ZN_curstash = Zarn_newHV();
    Zarn_hv_name_set(ZN_defstash, "main", 4, 0);
    GV* maingv = Zarn_gv_fetchpv("main::", GV_ADD, SVt_PVHV);
    SvREFCNT_dec(GvHV(maingv));
    GvHV(maingv) = SvREFCNT_inc(ZN_defstash);
    ZN_isarev = Zarn_newHV();
}

// Fresh stacks for a fixture that sets up the rest of the state itself:
// the stacks at their construction sizes, and the bottom catch point.
inline void zarn_test_stacks() {
    Zarn_init_stacks();
    if (!ZN_top_env) ZN_top_env = &ZN_start_env;
}

// The bytes of a value's string.
inline std::string zarn_test_bytes(SV* sv) {
    STRLEN len = 0;
    const char* p = sv ? Zarn_sv_2pv_flags(sv, &len, 0) : "";
    return std::string(p, len);
}

// The message of a die inside f, or "" when it does not die: f runs inside
// an eval scope under a catch point, as an eval block would run it.
inline std::string zarn_test_die_message(const std::function<void()>& f) {
    std::string msg;
    SV** base = ZN_stack_sp;
    I32* mark = ZN_markstack_ptr;
    Zarn_jmpenv_catch([&](JMPENV&, int code) {
        if (code == JMP_FIRST) {
            Zarn_create_eval_scope(0);
            f();
            Zarn_delete_eval_scope();
        } else if (code == JMP_DIE) {
            msg = zarn_test_bytes(GvSV(ZN_errgv));
        }
    });
    ZN_stack_sp = base;
    ZN_markstack_ptr = mark;
    return msg;
}

// What f writes to standard error.
inline std::string zarn_test_stderr_of(const std::function<void()>& f) {
    std::fflush(stderr);
    FILE* tmp = std::tmpfile();
    const int saved = dup(2);
    dup2(fileno(tmp), 2);
    f();
    Zarn_ZarnIO_flush(Zarn_ZarnIO_stderr());
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    std::rewind(tmp);
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) text.append(buf, n);
    std::fclose(tmp);
    return text;
}

// Test programs whose cases all want a constructed interpreter include this
// after support.h: construction then happens before the first case runs.
#ifdef ZARN_TEST_CONSTRUCT_AT_START
inline const bool zarn_test_constructed = (zarn_test_interpreter(), true);
#endif

#endif
