// The machine-stack guard: measured against the real stack limit, it says
// "low" before recursion runs the stack out, and dies with the message.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <string>

#include "support.h"
#include "base/stack_guard.h"

namespace {

constexpr size_t frame_bytes = 16 * 1024;

// Recurses with big frames until the guard reports a low stack; returns the
// depth reached.  The buffer is used after the call so that every level
// keeps its frame.
__attribute__((noinline)) long depth_until_low(long depth, long limit) {
    if (c_stack_low() || depth >= limit) return depth;
    volatile char frame[frame_bytes];
    std::memset(const_cast<char*>(frame), static_cast<int>(depth), sizeof frame);
    const long reached = depth_until_low(depth + 1, limit);
    (void)frame[0];  // keeps the frame live across the call
    return reached;
}

std::string die_at_depth(long depth) {
    if (depth > 0) {
        volatile char frame[frame_bytes];
        frame[0] = 1;
        const std::string m = die_at_depth(c_stack_low() ? 0 : depth - 1);
        (void)frame[0];
        return m;
    }
    return zarn_test_die_message([] { c_stack_check(STACK_MSG_RECURSION); });
}

long stack_limit_bytes() {
    struct rlimit rl {};
    getrlimit(RLIMIT_STACK, &rl);
    return rl.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(rl.rlim_cur);
}

TEST(StackGuard, RoomyAtTheStart) { EXPECT_FALSE(c_stack_low()); }

TEST(StackGuard, ReportsLowBeforeTheStackRunsOut) {
    const long limit_levels = 1L << 20;  // far beyond any stack
    const long depth = depth_until_low(0, limit_levels);
    EXPECT_LT(depth, limit_levels);
    // Well over a megabyte of frames fits before the reserve is reached.
    if (stack_limit_bytes() >= (8L << 20)) {
        EXPECT_GT(depth * static_cast<long>(frame_bytes), 1L << 20);
    }
}

TEST(StackGuard, FollowsALoweredLimit) {
    // Measured at the first check, so the lowered limit counts.
    struct rlimit rl {};
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &rl), 0);
    rl.rlim_cur = 2L << 20;
    ASSERT_EQ(setrlimit(RLIMIT_STACK, &rl), 0);
    const long depth = depth_until_low(0, 1L << 20);
    EXPECT_LT(depth * static_cast<long>(frame_bytes), 2L << 20);
}

TEST(StackGuard, DiesWithTheMessageWhenLow) {
    zarn_test_interpreter();
    EXPECT_EQ(zarn_test_die_message([] { c_stack_check(STACK_MSG_RECURSION); }), "");
    const std::string msg = die_at_depth(1L << 20);
    EXPECT_EQ(msg.rfind(STACK_MSG_RECURSION, 0), 0u) << msg;
}

}  // namespace
