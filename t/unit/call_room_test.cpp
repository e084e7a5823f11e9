// A call's save entries and the room it checks for them: a sub entered at
// its first depth with the save stack filled to each offset below its
// limit writes no entry past the stack's end (the sanitizer build reports
// any slot written past it).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "support.h"
#include "interp/interp.h"
#include "vm/scope.h"
#include "zarn.h"

namespace {

// Parses a program given with -e: its subs are defined afterwards.
void parse_program(const char* code) {
    void* handle = zarn_alloc();
    zarn_construct(handle);
    std::vector<const char*> args = {"zarn", "-e", code, nullptr};
    ASSERT_EQ(zarn_parse(handle, nullptr, 3, const_cast<char**>(args.data()), nullptr), 0);
}

// Pushes harmless save entries until the save stack holds `target` slots:
// 2-slot entries, and one of 3 slots for an odd gap.  The gap is not 1.
void fill_save_stack_to(I32 target) {
    static int dummy = 0;
    I32 gap = target - ZN_savestack_ix;
    ASSERT_TRUE(gap >= 0 && gap != 1) << gap;
    if (gap % 2) Zarn_save_int(&dummy);
    while (ZN_savestack_ix < target) Zarn_save_freesv(SvREFCNT_inc(&ZN_sv_undef));
    ASSERT_EQ(ZN_savestack_ix, target);
}

// Calls the sub `name` with one number and gives back its number.
IV call_with(const char* name, IV arg) {
    SV** sp = ZN_stack_sp;
    push_mark(sp);
    sp = stack_extend(sp, 1);
    *++sp = Zarn_sv_2mortal(Zarn_newSViv(arg));
    ZN_stack_sp = sp;
    EXPECT_EQ(Zarn_call_sv(reinterpret_cast<SV*>(Zarn_get_cv(name, 0)), G_SCALAR), 1);
    SV* result = *ZN_stack_sp--;
    return SvIV(result);
}

}  // namespace

// For every offset k below the limit (up to more than the slots a call and
// the call it makes push before their first statement), the stack is filled
// to k slots short of its limit and the outer sub is called; the inner call,
// at its sub's first depth with the first lexical bound from an argument,
// lands its entries right at the limit for one k, the outer call for another.
TEST(CallRoom, FirstDepthCallAtEveryOffsetBelowTheLimit) {
    parse_program(
        "sub leaf { my $x = shift; $x }\n"
        "sub outer { my $n = shift; leaf($n) + 1 }\n");
    ASSERT_NE(Zarn_get_cv("main::outer", 0), nullptr);
    int cases = 0;
    for (I32 k = 0; k <= 64; ++k) {
        Zarn_push_scope();
        save_tmps();
        if (ZN_savestack_max - k - ZN_savestack_ix < 2) Zarn_savestack_grow();
        const I32 limit = ZN_savestack_max;
        fill_save_stack_to(limit - k);
        EXPECT_EQ(call_with("main::outer", k), k + 1) << "k = " << k;
        EXPECT_EQ(CvDEPTH(Zarn_get_cv("main::leaf", 0)), 0);
        free_tmps();
        Zarn_pop_scope();
        ++cases;
    }
    EXPECT_EQ(cases, 65);
}
