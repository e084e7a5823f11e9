// libFuzzer target: trawk translating one awk program per input.
//
// An input whose first line starts with '-' gives the options on that line
// (separated by spaces, e.g. "-o -F: -3"); the program is the rest.  Every
// input is translated from a fresh state, in this one process, on a thread
// with a large stack as trawk itself uses.
#include "trawk.h"

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr size_t translator_stack = size_t(512) << 20;

struct FatalStop {};

[[noreturn]] void stop_translation() { throw FatalStop{}; }

struct Job {
    std::string text;
};

// Splits the option line into words that live as long as the job.
std::vector<std::string> option_words(std::string &text) {
    std::vector<std::string> words;
    if (text.empty() || text[0] != '-')
        return words;
    size_t nl = text.find('\n');
    std::string first = text.substr(0, nl);
    text.erase(0, nl == std::string::npos ? text.size() : nl + 1);
    size_t at = 0;
    while (at < first.size()) {
        size_t end = first.find(' ', at);
        if (end == std::string::npos)
            end = first.size();
        if (end > at)
            words.push_back(first.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

void *translate_job(void *p) {
    Job *job = static_cast<Job *>(p);
    nest_stack(translator_stack);
    trawk_reset();
    std::vector<std::string> words = option_words(job->text);
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    try {
        trawk_options(static_cast<int>(words.size()), argv.data());
        if (job->text.empty())
            job->text.assign(1, '\n');
        rsfp = fmemopen(job->text.data(), job->text.size(), "r");
        if (rsfp) {
            filename = "fuzz.awk";
            translate();
        }
    } catch (const FatalStop &) {
    }
    trawk_reset();   // closes the program and frees what the translation kept
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fatal_hook = stop_translation;
    Job job{std::string(reinterpret_cast<const char *>(data), size)};
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, translator_stack) != 0 ||
        pthread_create(&thread, &attr, translate_job, &job) != 0)
        return 0;
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    return 0;
}
