// Checked allocation, string copies, bounded formatting, messages, die and warn.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstring>
#include <new>
#include <string>

#include "support.h"
#include "zarn.h"
#include "value/sv_format.h"
#include "base/util.h"

namespace {

// The length comes from SvCUR, not from a terminator, so an embedded NUL can't shorten the text
// under comparison.
std::string text(SV* sv) { return std::string(SvPVX(sv), SvCUR(sv)); }

// WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first. A child
// killed by a signal therefore doesn't count as failed, and neither does one that exits with 0.
bool failed(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

// Tests in one process share the interpreter's globals, and some bodies change them, as with
// ZN_dirty and ZN_nomemok. SetUp puts them back before each test, so that no statement, handle,
// hook or queued error left behind alters a message.
class Util : public ::testing::Test {
   protected:
    void SetUp() override {
        zarn_test_interpreter();
        ZN_curcop = nullptr;
        ZN_op = nullptr;
        ZN_dirty = false;
        ZN_last_in_gv = nullptr;
        ZN_stderrgv = nullptr;
        ZN_warnhook = nullptr;
        ZN_diehook = nullptr;
        ZN_errors = nullptr;
        ZN_nomemok = 0;
    }
};

TEST_F(Util, AllocatorsTakeZeroAsOne) {
    void* a = Zarn_safesysmalloc(0);
    void* b = Zarn_safesysmalloc(0);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    Zarn_safesysfree(a);
    Zarn_safesysfree(b);
    Zarn_safesysfree(nullptr);

    void* p = Zarn_safesysmalloc(16);
    EXPECT_EQ(Zarn_safesysrealloc(p, 0), nullptr);  // frees p
    EXPECT_EQ(Zarn_safesysrealloc(nullptr, 0), nullptr);
    char* q = static_cast<char*>(Zarn_safesysrealloc(nullptr, 4));
    memcpy(q, "abc", 4);
    q = static_cast<char*>(Zarn_safesysrealloc(q, 4096));
    EXPECT_STREQ(q, "abc");
    Zarn_safesysfree(q);

    // A count of 0 is raised to 1, so the block has 8 zeroed bytes and the loop may read them.
    auto* z = static_cast<unsigned char*>(Zarn_safesyscalloc(0, 8));
    for (int i = 0; i < 8; i++) EXPECT_EQ(z[i], 0);
    Zarn_safesysfree(z);
}

TEST_F(Util, FailedAllocationWithNomemokReturnsNull) {
    ZN_nomemok = 1;
    // The size is far beyond what an allocator can supply, yet adding a small header wouldn't wrap
    // it round to a small number.
    EXPECT_EQ(Zarn_safesysmalloc(SIZE_MAX - 4096), nullptr);
    void* p = Zarn_safesysmalloc(8);
    EXPECT_EQ(Zarn_safesysrealloc(p, SIZE_MAX - 4096), nullptr);
    Zarn_safesysfree(p);  // the old block stays valid
    ZN_nomemok = 0;
}

TEST_F(Util, OutOfMemoryExits) {
    EXPECT_EXIT(Zarn_safesysmalloc(SIZE_MAX - 4096), testing::ExitedWithCode(1), "^Out of memory!\n$");
    // The copy needs one more byte for its terminator. SIZE_MAX - 1 plus 1 is SIZE_MAX, which
    // doesn't wrap to 0, so the request reaches the allocator and fails there.
    EXPECT_EXIT(Zarn_savesharedpvn("x", SIZE_MAX - 1), testing::ExitedWithCode(1), "^Out of memory!\n$");
}

// The C++ runtime's exception for a failed allocation, thrown under a catch
// point, takes the same exit; so does a failure while that exit runs.
void throw_bad_alloc_under_catch_point() {
    Zarn_jmpenv_catch([](JMPENV& env, int code) {
        if (code == JMP_FIRST) throw std::bad_alloc();
        Zarn_jmpenv_pop(&env);
        Zarn_jmpenv_jump(code);
    });
}

TEST_F(Util, RuntimeOutOfMemoryExits) {
    EXPECT_EXIT(throw_bad_alloc_under_catch_point(), testing::ExitedWithCode(1), "^Out of memory!\n$");
    // The anchored pattern must match all of the child's stderr, so the second bad_alloc, thrown
    // by the destructor, may not print the message again.
    EXPECT_EXIT(
        {
            Zarn_save_destructor_x([](void*) { throw std::bad_alloc(); }, nullptr);
            throw_bad_alloc_under_catch_point();
        },
        testing::ExitedWithCode(1), "^Out of memory!\n$");
}

TEST_F(Util, CountOverflowCroaks) {
    EXPECT_EXIT(Zarn_safesyscalloc(5, 0), failed, "panic: memory wrap");
    // The product doesn't fit: (2^63 - 1) * 4 is 2^65 - 4 with a 64-bit size_t. The next line
    // overflows the same way, with 8-byte elements: (2^62 - 1) * 8.
    EXPECT_EXIT(Zarn_safesyscalloc(SIZE_MAX / 2, 4), failed, "panic: memory wrap");
    EXPECT_EXIT(zarn_new_array<U64>(SIZE_MAX / 4), failed, "panic: memory wrap");
    char* bytes = zarn_new_array<char>(3);  // element size 1 is not checked
    Zarn_safesysfree(bytes);
}

TEST_F(Util, StringCopies) {
    EXPECT_EQ(Zarn_savepv(nullptr), nullptr);
    EXPECT_EQ(Zarn_savesharedpv(nullptr), nullptr);
    char* s = Zarn_savepv("abc");
    EXPECT_STREQ(s, "abc");
    Zarn_safesysfree(s);

    char* n = Zarn_savepvn("abc", 0);
    EXPECT_EQ(n[0], '\0');
    Zarn_safesysfree(n);
    // A null source with a length gives a zeroed block: 4 bytes plus the terminator, hence the
    // comparison over 5.
    n = Zarn_savepvn(nullptr, 4);
    EXPECT_EQ(memcmp(n, "\0\0\0\0\0", 5), 0);
    Zarn_safesysfree(n);
    n = Zarn_savepvn("a\0c", 3);
    EXPECT_EQ(memcmp(n, "a\0c\0", 4), 0);
    Zarn_safesysfree(n);

    // Shared copies are released with plain free, unlike the Zarn_savepv family, which goes back
    // through Zarn_safesysfree.
    char* sh = Zarn_savesharedpvn("hello", 4);
    EXPECT_STREQ(sh, "hell");
    free(sh);
    sh = Zarn_savesharedpv("x");
    EXPECT_STREQ(sh, "x");
    free(sh);

    SV* sv = Zarn_newSVpvn("sv\0text", 7);
    char* c = Zarn_savesvpv(sv);
    EXPECT_EQ(memcmp(c, "sv\0text\0", 8), 0);
    Zarn_safesysfree(c);
}

TEST_F(Util, BoundedFormatting) {
    char buf[4];
    // Three characters and the terminator exactly fill buf. "abcd" below needs 5 bytes and panics,
    // while a null buffer of size 0 only measures the result.
    EXPECT_EQ(Zarn_my_snprintf(buf, sizeof buf, "%s", "abc"), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(Zarn_my_snprintf(nullptr, 0, "%d", 12345), 5);
    EXPECT_EXIT(Zarn_my_snprintf(buf, sizeof buf, "%s", "abcd"), failed, "panic: my_snprintf buffer overflow");
    EXPECT_EXIT(
        [] {
            char small[2];
            // va_start works only inside a variadic function, so this lambda exists to make a
            // va_list. "10" needs 3 bytes with its terminator and small has 2.
            auto call = [&](const char* f, ...) {
                va_list ap;
                va_start(ap, f);
                Zarn_my_vsnprintf(small, sizeof small, f, ap);
                va_end(ap);
            };
            call("%d", 10);
        }(),
        failed, "panic: my_vsnprintf buffer overflow");
}

TEST_F(Util, MessagesWithoutStatementGetOnlyTheFullStop) {
    // A message that ends in a newline is left alone; otherwise ".\n" is added, even to an empty
    // one.
    EXPECT_EQ(text(Zarn_mess("as is\n")), "as is\n");
    EXPECT_EQ(text(Zarn_mess("no newline %d", 1)), "no newline 1.\n");
    EXPECT_EQ(text(Zarn_mess("%s", "")), ".\n");
    EXPECT_STREQ(Zarn_form("%s-%d", "a", 2), "a-2");
}

TEST_F(Util, DuringGlobalDestructionOneValueIsReused) {
    ZN_dirty = true;
    SV* first = Zarn_mess("first");
    // The text must be checked before the next Zarn_mess call, which overwrites this same value.
    EXPECT_EQ(text(first), "first during global destruction.\n");
    // With a count this high, ordinary releases by callers don't bring the shared value to zero
    // and free it.
    EXPECT_EQ(SvREFCNT(first), 1u << 30);
    EXPECT_EQ(SvTYPE(first), SVt_PVMG);
    SV* second = Zarn_mess("second\n");
    EXPECT_EQ(second, first);
    EXPECT_EQ(text(second), "second\n");
    EXPECT_EQ(ZN_mess_sv, first);
}

TEST_F(Util, WarnWritesToStandardError) {
    testing::internal::CaptureStderr();
    Zarn_warn("exact\n");
    Zarn_warn("with %s", "suffix");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "exact\nwith suffix.\n");
}

TEST_F(Util, CroakPrintsAndFails) {
    EXPECT_EXIT(Zarn_croak("boom %d", 5), failed, "^boom 5\\.\n$");
    EXPECT_EXIT(Zarn_die("gone\n"), failed, "^gone\n$");
}

TEST_F(Util, QueuedCompileErrorsComeFirst) {
    // The queue is set inside the statement, which runs in the child process, so the parent's
    // ZN_errors stays null.
    EXPECT_EXIT(
        {
            ZN_errors = Zarn_newSVpvn("syntax error.\n", 14);
            Zarn_croak("then this");
        },
        failed, "^syntax error\\.\nthen this\\.\n$");
}

}  // namespace
