// Replays saved inputs through a fuzz target's entry point, without
// libFuzzer, so that a normal compiler builds it and the test suite runs it:
//   replay_<target> PATH ...
// A file is run as one input; a folder gives its files in name order (names
// starting with '.' and README files are not inputs).  Each input runs in this one process, as under libFuzzer, so
// a fault shows as the process dying with the sanitizer's report or a
// signal; the exit status is 0 when every input ran.
#include <dirent.h>
#include <errno.h>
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

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t put = write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

// The file named by the last "replay: FILE" line that starts before end
// in text, or "".
std::string last_input_named(const std::string& text, size_t end) {
    static const std::string mark = "\nreplay: ";
    const size_t at = end == 0 ? std::string::npos : text.rfind(mark, end - 1);
    if (at == std::string::npos) return "";
    const size_t from = at + mark.size();
    return text.substr(from, text.find('\n', from) - from);
}

// Copies the stream from in to out keeping its first and its last kept
// bytes; what lies between is left out with a line saying how much, and
// which input was running then.  A report that stops the process is the
// end of the stream, so it is always kept.
[[noreturn]] void pass_head_and_tail(int in, int out) {
    constexpr size_t kept = 256 * 1024;
    size_t head = 0, dropped = 0;
    std::string tail, running;
    char buf[65536];
    for (;;) {
        const ssize_t got = read(in, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        size_t at = 0;
        if (head < kept) {
            at = std::min(static_cast<size_t>(got), kept - head);
            write_all(out, buf, at);
            head += at;
        }
        tail.append(buf + at, static_cast<size_t>(got) - at);
        if (tail.size() > 2 * kept) {
            const size_t cut = tail.size() - kept;
            const std::string named = last_input_named(tail, cut);
            if (!named.empty()) running = named;
            dropped += cut;
            tail.erase(0, cut);
        }
    }
    if (dropped > 0) {
        const std::string note = "\nreplay: " + std::to_string(dropped) + " bytes of output left out" +
                                 (running.empty() ? "" : " (the last input named there: " + running + ")") +
                                 "\n";
        write_all(out, note.data(), note.size());
    }
    write_all(out, tail.data(), tail.size());
    _exit(0);
}

// The target's standard output and error, and the replay's own lines, go
// through a process that keeps the start and the end of them
// (pass_head_and_tail): an input that makes the interpreter warn millions
// of times would otherwise fill the test log.  Returns false when that
// cannot be set up, leaving the output as it was.
bool cap_target_output() {
    int ends[2];
    std::fflush(stdout);
    std::fflush(stderr);
    if (pipe(ends) != 0) return false;
#ifdef F_SETPIPE_SZ
    fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);  // fewer switches to the reader
#endif
    const pid_t pid = fork();
    if (pid < 0) {
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    if (pid == 0) {
        close(ends[1]);
        pass_head_and_tail(ends[0], 2);
    }
    close(ends[0]);
    dup2(ends[1], 1);
    dup2(ends[1], 2);
    close(ends[1]);
    return true;
}

// As in the fuzz runs (tools/fuzz.sh closes the target's output), the
// target's standard output and error go to /dev/null: the interpreter's
// warnings would otherwise take the time.  Under the sanitizers they are
// kept, capped, so that every runtime's report reaches standard error.
// Returns where the replay's own lines go.
FILE* quiet_target_output() {
    if (__sanitizer_set_report_fd) {
        cap_target_output();
        return stderr;
    }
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
