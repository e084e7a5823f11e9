// trawk's entry point: the translation runs on a thread with a large stack,
// so that the deepest program the op array can hold is walked safely.
#include "trawk.h"

#include <pthread.h>
#include <sys/resource.h>

namespace {

constexpr size_t translator_stack = size_t(512) << 20;

struct Args {
    int argc;
    char **argv;
    int status;
};

void *run(void *p) {
    Args *a = static_cast<Args *>(p);
    nest_stack(translator_stack);
    a->status = trawk_main(a->argc, a->argv);
    return nullptr;
}

// Without a thread of our own the main stack is used, within its limit.
int main_thread_fallback(int argc, char **argv) {
    rlimit lim{};
    if (getrlimit(RLIMIT_STACK, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
        nest_stack(lim.rlim_cur);
    else
        nest_stack(size_t(8) << 20);
    return trawk_main(argc, argv);
}

}  // namespace

int main(int argc, char **argv) {
    Args a{argc, argv, 1};
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, translator_stack) != 0 ||
        pthread_create(&thread, &attr, run, &a) != 0)
        return main_thread_fallback(argc, argv);
    pthread_join(thread, nullptr);
    return a.status;
}
