// Fuzz target: Storable's image reader.  Input: the bytes of a memory
// image, read with Storable::mretrieve (every third input, by length, is
// written after the file magic to a file and read with pretrieve);
// whatever it rebuilds is cloned and written again, so that the writer
// walks every value the reader made.
// Storable's native half is linked into the target (its boot function is
// registered under a name of its own), so the reader runs instrumented.
// No module is loaded by class name (@INC is empty) and code records are
// handed back as text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zarn.h"

extern "C" void boot_Storable(CV* cv);

namespace {

const char* const helper = R"(
BEGIN { Storable::boot_linked('Storable') }
@INC = ();
$Storable::Eval = 0;
$Storable::forgive_me = 1;
$Storable::accept_future_minor = 1;
my $file = "/tmp/fuzz_storable_$$";
sub fz {
    my $r;
    if (length($main::fz_d) % 3 == 0) {
        # Every third input is read from a file, as a file image.
        open(my $out, '>', $file) or return;
        binmode $out;
        print $out 'zrb0', $main::fz_d;
        close $out;
        open(my $in, '<', $file) or return;
        binmode $in;
        $r = eval { Storable::pretrieve($in) };
        close $in;
    } else {
        $r = eval { Storable::mretrieve($main::fz_d) };
    }
    return unless ref $r;
    my $c = eval { Storable::dclone($r) };
    eval { Storable::net_mstore($r) };
    eval { Storable::mstore($c) } if ref $c;
}
1;
)";

void* interpreter = nullptr;

void xs_init() { Zarn_newXS("Storable::boot_linked", boot_Storable, __FILE__); }

void boot() {
    if (interpreter) return;
    static char arg0[] = "zarn";
    static char arg1[] = "-e";
    std::vector<char> code(helper, helper + std::strlen(helper) + 1);
    char* argv[] = {arg0, arg1, code.data(), nullptr};
    interpreter = zarn_alloc();
    zarn_construct(interpreter);
    ZN_zarn_destruct_level = DESTRUCT_NONE;
    if (zarn_parse(interpreter, xs_init, 3, argv, nullptr) != 0) __builtin_trap();
}

void run_helper() {
    CV* cv = Zarn_get_cv("main::fz", 0);
    if (!cv) __builtin_trap();
    Zarn_push_scope();
    save_tmps();
    push_mark(ZN_stack_sp);
    Zarn_call_sv(reinterpret_cast<SV*>(cv), G_VOID | G_DISCARD | G_EVAL);
    free_tmps();
    Zarn_pop_scope();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    boot();
    if (size > 65536) return 0;
    Zarn_sv_setpvn(Zarn_get_sv("main::fz_d", GV_ADD), reinterpret_cast<const char*>(data), size);
    run_helper();
    return 0;
}
