// The via layer's Open for a descriptor (FDOPEN) and for a numeric open
// mode (SYSOPEN), which no script reaches while the default layers hold no
// via layer.  The module is loaded from the build's module tree; the layer
// class's methods are native subs defined here.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <fcntl.h>

#include <string>

#include "support.h"
#include "xs_frame.h"

namespace {

// Each native method appends its name and arguments, ended by a semicolon, so one string
// comparison checks which methods ran, in what order and with what values.
std::string g_calls;
bool g_accept = true;

// args[1] is the open mode. After the returned 0 the layer goes on to its open method, as the
// expected logs show.
void XS_pushed(CV*) {
    const XsArgs args = xs_begin();
    g_calls += "PUSHED " + zarn_test_bytes(args[1]) + ";";
    xs_return_one(args, Zarn_sv_2mortal(Zarn_newSViv(0)));
}

void XS_fdopen(CV*) {
    const XsArgs args = xs_begin();
    g_calls += "FDOPEN " + zarn_test_bytes(args[1]) + ";";
    xs_return_one(args, g_accept ? &ZN_sv_yes : &ZN_sv_no);
}

// The arguments are logged as path, open flags and permissions, with the numbers in decimal.
void XS_sysopen(CV*) {
    const XsArgs args = xs_begin();
    g_calls += "SYSOPEN " + zarn_test_bytes(args[1]) + " " + zarn_test_bytes(args[2]) + " " +
               zarn_test_bytes(args[3]) + ";";
    xs_return_one(args, g_accept ? &ZN_sv_yes : &ZN_sv_no);
}

class ViaOpen : public ::testing::Test {
protected:
    void SetUp() override {
        zarn_test_interpreter();
        // The handle is never closed, so the table found through dlsym stays valid for the whole
        // test.
        void* module = dlopen(ZARN_BUILD_LIB "/auto/ZarnIO/via/via.so", RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(module, nullptr) << dlerror();
        tab = static_cast<const ZarnIO_layer_table*>(dlsym(module, "ZarnIO_object"));
        ASSERT_NE(tab, nullptr);
        Zarn_newXS("Opener::PUSHED", XS_pushed, __FILE__);
        Zarn_newXS("Opener::FDOPEN", XS_fdopen, __FILE__);
        Zarn_newXS("Opener::SYSOPEN", XS_sysopen, __FILE__);
        list = ZarnIO_list_alloc();
        SV* cls = Zarn_newSVpvn("Opener", 6);
        ZarnIO_list_push(list, tab, cls);
        // The list still needs the class name when Open runs, so SetUp gives up only its own
        // reference here.
        SvREFCNT_dec(cls);
        g_calls.clear();
    }
    void TearDown() override { ZarnIO_list_free(list); }

    const ZarnIO_layer_table* tab = nullptr;
    ZarnIO_list* list = nullptr;
};

TEST_F(ViaOpen, DescriptorGoesToFdopen) {
    // Descriptor 7 needn't be open, since FDOPEN here only logs the number.
    ZarnIO* f = tab->Open(tab, list, 0, "r", 7, 0, 0, nullptr, 0, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(g_calls, "PUSHED r;FDOPEN 7;");
    EXPECT_EQ((*f)->tab, tab);
    Zarn_ZarnIO_close(f);
}

TEST_F(ViaOpen, NumericModeGoesToSysopen) {
    SV* path = Zarn_sv_2mortal(Zarn_newSVpvn("some/path", 9));
    // With -1 for the descriptor, the "#" mode selects SYSOPEN. Permissions 0640 are 6 * 64 + 4 *
    // 8, logged as 416.
    ZarnIO* f = tab->Open(tab, list, 0, "#w", -1, O_WRONLY | O_CREAT, 0640, nullptr, 1, &path);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(g_calls, "PUSHED #w;SYSOPEN some/path " + std::to_string(O_WRONLY | O_CREAT) + " 416;");
    Zarn_ZarnIO_close(f);
}

TEST_F(ViaOpen, RefusedOpenLeavesNoLayer) {
    g_accept = false;
    ZarnIO* slot = ZarnIO_allocate();
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(tab->Open(tab, list, 0, "r", 3, 0, 0, slot, 0, nullptr), nullptr);
    EXPECT_EQ(g_calls, "PUSHED r;FDOPEN 3;");
    // PUSHED had already run when FDOPEN refused, so the layer must be taken off the caller's slot
    // again.
    EXPECT_EQ(*slot, nullptr);
}

}  // namespace
