// Replays saved inputs through a fuzz target's entry point, without
// libFuzzer, so that a normal compiler builds it and the test suite runs it:
//   replay_<target> PATH ...
// A file is run as one input; a folder gives its files in name order (names
// starting with '.' and README files are not inputs).  Each input runs in this one process, as under libFuzzer, so
// a fault shows as the process dying with the sanitizer's report or a
// signal; the exit status is 0 when every input ran.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Defined when a sanitizer runtime is linked in.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace {

bool is_folder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_input_name(const char* name) { return name[0] != '.' && std::strncmp(name, "README", 6) != 0; }

// The input files of a folder in name order.
bool folder_inputs(const std::string& folder, std::vector<std::string>& out) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        if (is_input_name(entry->d_name)) names.emplace_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) out.push_back(folder + "/" + name);
    return true;
}

// The path made absolute: a target may change the working directory.
std::string absolute(const std::string& path) {
    char* full = realpath(path.c_str(), nullptr);
    if (!full) return path;
    std::string result(full);
    std::free(full);
    return result;
}

bool read_file(const std::string& path, std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bytes.clear();
    uint8_t buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + got);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// As in the fuzz runs (tools/fuzz.sh closes the target's output), the
// target's standard output and error go to /dev/null: an input that makes
// the interpreter warn millions of times would otherwise spend its time
// writing.  Under the sanitizers they stay, so that every runtime's report
// reaches standard error.  Returns where the replay's own lines go.
FILE* quiet_target_output() {
    if (__sanitizer_set_report_fd) return stderr;
    const int saved = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    FILE* log = saved < 0 || null < 0 ? nullptr : fdopen(saved, "w");
    if (!log) return stderr;
    setvbuf(log, nullptr, _IONBF, 0);
    std::fflush(stdout);
    dup2(null, 1);
    dup2(null, 2);
    close(null);
    return log;
}

int usage() {
    std::fprintf(stderr, "usage: replay FILE|FOLDER ...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = absolute(argv[i]);
        if (is_folder(arg)) {
            if (!folder_inputs(arg, inputs)) {
                std::fprintf(stderr, "replay: cannot read the folder %s\n", arg.c_str());
                return 1;
            }
        } else {
            inputs.push_back(arg);
        }
    }
    if (inputs.empty()) return usage();
    FILE* log = quiet_target_output();
    std::vector<uint8_t> bytes;
    for (const std::string& path : inputs) {
        if (!read_file(path, bytes)) {
            std::fprintf(log, "replay: cannot read %s\n", path.c_str());
            return 1;
        }
        // A copy of exactly the input's size, so that a read past its end
        // is one the address sanitizer sees.
        std::vector<uint8_t> input(bytes);
        static const uint8_t nothing = 0;
        std::fprintf(log, "replay: %s\n", path.c_str());
        LLVMFuzzerTestOneInput(input.empty() ? &nothing : input.data(), input.size());
    }
    std::fprintf(log, "replay: %zu inputs ran\n", inputs.size());
    return 0;
}
