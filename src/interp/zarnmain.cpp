// The program `zarn`: one interpreter from construction to exit status.
#include <csignal>
#include <cstdlib>
#include <new>

#include "interp/interp.h"
#include "value/mg.h"
#include "base/util_rt.h"
#include "value/cv.h"

void* my_zarn;

// Registers the natives the program is linked with; every other native
// module is loaded later by the dynamic loader.
namespace {

void xs_init(void) {
    Zarn_newXS("VudoZizove::boot_VudoZizove", boot_VudoZizove, "zarnmain");
}

// Signals still handled by the deferring native handler go back to their
// default disposition before the interpreter is destroyed.
void S_reset_deferred_signals() {
    // SIG_DFL is the value 0 in every signal-handler type.
    const Sighandler_t dfl = reinterpret_cast<Sighandler_t>(reinterpret_cast<void*>(SIG_DFL));
    for (int i = 0; ZN_sig_name[i]; ++i) {
        if (Zarn_rsignal_state(ZN_sig_num[i]) == ZN_csighandlerp) Zarn_rsignal(ZN_sig_num[i], dfl);
    }
}

int S_run_program(int argc, char** argv) {
    if (!ZN_do_undump) {
        my_zarn = zarn_alloc();
        if (!my_zarn) exit(1);
        zarn_construct(my_zarn);
        ZN_zarn_destruct_level = DESTRUCT_NONE;
    }
    ZN_exit_flags |= EXIT_DESTRUCT_END;
    if (zarn_parse(my_zarn, xs_init, argc, argv, nullptr) == 0) zarn_run(my_zarn);
    S_reset_deferred_signals();
    int status = zarn_destruct(my_zarn);
    zarn_free(my_zarn);
    return status;
}

}  // namespace

int main(int argc, char** argv, char** env) {
    Zarn_sys_init3(&argc, &argv, &env);
    int status;
    try {
        status = S_run_program(argc, argv);
    } catch (const std::bad_alloc&) {
        // Out of memory in the C++ runtime outside every catch point
        // (construction, destruction): the same exit as anywhere else.
        Zarn_no_memory();
    }
    Zarn_sys_term();
    exit(status);
}
