// Time::Finetick's published time functions: once the module has booted,
// the interpreter's table of module data holds their addresses under
// "Time::NVtime" and "Time::U2time", for native modules built elsewhere.
// The module is loaded from the build's module tree; the C library's
// gettimeofday is the reference.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sys/time.h>

#include <cstring>

#include "support.h"
#include "xs_frame.h"

namespace {

using NVtimeFn = NV (*)();
using U2timeFn = int (*)(UV*);

class FinetickPublished : public ::testing::Test {
protected:
    void SetUp() override {
        zarn_test_interpreter();
        void* module = dlopen(ZARN_BUILD_LIB "/auto/Time/Finetick/Finetick.so", RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(module, nullptr) << dlerror();
        auto boot = reinterpret_cast<void (*)(CV*)>(dlsym(module, "boot_Time__Finetick"));
        ASSERT_NE(boot, nullptr);
        push_mark(ZN_stack_sp);
        boot(nullptr);
    }

    // The address stored under key, or 0 when there is none.
    static IV published(const char* key) {
        SV** slot = hv_fetch(ZN_modglobal, key, static_cast<I32>(std::strlen(key)), false);
        return slot && *slot && SvIOK(*slot) ? SvIVX(*slot) : 0;
    }

    static double now() {
        timeval tv;
        gettimeofday(&tv, nullptr);
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
    }
};

TEST_F(FinetickPublished, NVtimeIsTheTimeOfDayInSeconds) {
    const IV address = published("Time::NVtime");
    ASSERT_NE(address, 0);
    const auto nv_time = reinterpret_cast<NVtimeFn>(address);
    const double before = now();
    const NV got = nv_time();
    const double after = now();
    EXPECT_GE(got, before - 1e-6);
    EXPECT_LE(got, after + 1e-6);
}

TEST_F(FinetickPublished, U2timeFillsSecondsAndMicroseconds) {
    const IV address = published("Time::U2time");
    ASSERT_NE(address, 0);
    const auto u2_time = reinterpret_cast<U2timeFn>(address);
    UV parts[2] = {0, 0};
    const double before = now();
    EXPECT_EQ(u2_time(parts), 0);
    const double after = now();
    EXPECT_LT(parts[1], 1000000u);
    const double got = static_cast<double>(parts[0]) + static_cast<double>(parts[1]) / 1e6;
    EXPECT_GE(got, before - 1e-6);
    EXPECT_LE(got, after + 1e-6);
}

}  // namespace
