// Shared set-up of the fuzz targets: one interpreter, constructed once,
// with a helper sub compiled into it; each input is handed over in package
// variables and the helper runs under an eval, so a die in one input leaves
// nothing behind for the next.
#ifndef ZARN_FUZZ_SUPPORT_H
#define ZARN_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/util.h"
#include "compile/op.h"
#include "value/gv.h"
#include "interp/interp.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"

namespace fuzz {

inline void* interpreter = nullptr;

// Constructs the interpreter and compiles `helper` (which defines the sub
// main::fz) as the program, without running it.
inline void boot(const char* helper) {
    if (interpreter) return;
    static char arg0[] = "zarn";
    static char arg1[] = "-e";
    std::vector<char> code(helper, helper + std::strlen(helper) + 1);
    char* argv[] = {arg0, arg1, code.data(), nullptr};
    interpreter = zarn_alloc();
    zarn_construct(interpreter);
    ZN_zarn_destruct_level = DESTRUCT_NONE;
    if (zarn_parse(interpreter, nullptr, 3, argv, nullptr) != 0) __builtin_trap();
}

// Sets $main::<name> to the given bytes.
inline void set_var(const char* name, const uint8_t* data, size_t size) {
    SV* sv = Zarn_get_sv(name, GV_ADD);
    Zarn_sv_setpvn(sv, reinterpret_cast<const char*>(data), size);
}

inline void set_var(const char* name, IV value) { Zarn_sv_setiv(Zarn_get_sv(name, GV_ADD), value); }

// Calls main::fz in void context under an eval and frees its mortals.
inline void run_helper() {
    CV* cv = Zarn_get_cv("main::fz", 0);
    if (!cv) __builtin_trap();
    Zarn_push_scope();
    save_tmps();
    push_mark(ZN_stack_sp);
    Zarn_call_sv(reinterpret_cast<SV*>(cv), G_VOID | G_DISCARD | G_EVAL);
    free_tmps();
    Zarn_pop_scope();
}

// The operators that reach outside the process (files, processes, sockets,
// sleeping), refused by the operation mask of a target that compiles or
// runs script code from its input.
inline const char* const outside_ops[] = {
    "backtick", "glob",     "open",      "close",    "pipe_op",  "umask",    "binmode",  "dbmopen",
    "sselect",  "read",     "sysopen",   "sysread",  "syswrite", "send",     "recv",     "truncate",
    "fcntl",    "ioctl",    "flock",     "socket",   "sockpair", "bind",     "connect",  "listen",
    "accept",   "shutdown", "chdir",     "chown",    "chroot",   "unlink",   "chmod",    "utime",
    "rename",   "link",     "symlink",   "mkdir",    "rmdir",    "open_dir", "fork",     "wait",
    "waitpid",  "system",   "exec",      "kill",     "setpgrp",  "setpriority", "alarm", "sleep",
    "shmget",   "shmctl",   "shmread",   "shmwrite", "msgget",   "msgctl",   "msgsnd",   "msgrcv",
    "semop",    "semget",   "semctl",    "dofile",   "dump",     "syscall",  "dbmclose", "tie",
};

// An operation mask (for ZN_op_mask) that refuses outside_ops and the
// given operators in code compiled while it is set.
inline char* operation_mask(std::initializer_list<const char*> also = {}) {
    char* mask = static_cast<char*>(Zarn_safesyscalloc(MAXO, 1));
    auto refuse = [mask](const char* name) {
        for (unsigned type = 0; type < MAXO; ++type)
            if (std::strcmp(ZN_op_name[type], name) == 0) mask[type] = 1;
    };
    for (const char* name : outside_ops) refuse(name);
    for (const char* name : also) refuse(name);
    return mask;
}

// True when the bytes hold a run of `digits` or more decimal digits: a count
// that large only measures the allocator.
inline bool has_long_number(const uint8_t* data, size_t size, size_t digits) {
    size_t run = 0;
    for (size_t i = 0; i < size; ++i) {
        run = (data[i] >= '0' && data[i] <= '9') ? run + 1 : 0;
        if (run >= digits) return true;
    }
    return false;
}

}  // namespace fuzz

#endif
