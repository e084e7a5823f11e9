// Fuzz target: compiling a script, as `zarn -c` does.  Each input is a
// script file, compiled by an interpreter constructed for it and destroyed
// completely afterwards, so nothing carries over between inputs.  BEGIN
// blocks run as they do under -c; the operation mask refuses the operators
// that reach outside the process (files, processes, sockets, sleeping), and
// the process works in a directory of its own.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "fuzz_support.h"

namespace {

std::string private_directory;
std::string script_path;

// The directory and its script file go when the process exits.
void remove_private_directory() {
    unlink(script_path.c_str());
    rmdir(private_directory.c_str());
}

void enter_private_directory() {
    char dir[] = "/tmp/zarn-fuzz-compile-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) __builtin_trap();
    private_directory = dir;
    script_path = private_directory + "/input.zs";
    std::atexit(remove_private_directory);
}

// A "#!" first line with -u among its switches makes the process dump core
// at the end of the compilation, as asked: such inputs are not run.
bool asks_for_core_dump(const uint8_t* data, size_t size) {
    if (size < 2 || data[0] != '#' || data[1] != '!') return false;
    bool in_switches = false;
    for (size_t i = 2; i < size && data[i] != '\n'; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '-') in_switches = true;
        else if (c == ' ' || c == '\t') in_switches = false;
        else if (in_switches && c == 'u') return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (script_path.empty()) enter_private_directory();
    if (size > 8192 || asks_for_core_dump(data, size)) return 0;
    // The -u request of an earlier input that died first must not carry over.
    ZN_do_undump = false;
    FILE* f = std::fopen(script_path.c_str(), "wb");
    if (!f) __builtin_trap();
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    static char arg0[] = "zarn";
    static char arg1[] = "-c";
    char* argv[] = {arg0, arg1, script_path.data(), nullptr};
    void* handle = zarn_alloc();
    zarn_construct(handle);
    ZN_zarn_destruct_level = DESTRUCT_FULL;
    ZN_op_mask = fuzz::operation_mask();
    zarn_parse(handle, nullptr, 3, argv, nullptr);
    zarn_destruct(handle);
    zarn_free(handle);
    return 0;
}
