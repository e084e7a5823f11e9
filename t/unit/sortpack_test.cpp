// The sorting engine and the sort operator's built-in comparisons, pack and
// unpack, and the string-operator helpers (join, vec, chop, chomp, the
// bitwise string operators, transliteration, keys).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support.h"
#include "ops/doop.h"
#include "zarn.h"

namespace {

// The three helpers that end in a mortal call, and utf8 below with SVs_TEMP, hand out temporaries,
// so the tests don't release these values by hand.
SV* iv(IV i) { return Zarn_sv_2mortal(Zarn_newSViv(i)); }
SV* nv(NV n) { return Zarn_sv_2mortal(Zarn_newSVnv(n)); }
SV* str(const std::string& s) { return Zarn_sv_2mortal(Zarn_newSVpvn(s.data(), s.size())); }
// Sets the UTF-8 flag on the bytes as given, without checking them here. ChopAndChomp relies on
// this to build a string with a broken last character.
SV* utf8(const std::string& s) { return Zarn_newSVpvn_flags(s.data(), s.size(), SVs_TEMP | SVf_UTF8); }

// Copies by length rather than up to a null byte, so packed data with embedded nulls compares in
// full.
std::string bytes(SV* sv) {
    STRLEN len;
    const char* s = SvPV_flags(sv, len, 0);
    return std::string(s, len);
}

// Iterates as unsigned char so that the shift yields 0 to 15 even for high bytes: 0xe9 gives
// digits[14] and digits[9], "e9". With a signed char the index could be negative.
std::string hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Reads two digits at a time, so "8100" becomes the bytes 0x81 and 0x00. A last digit without a
// partner is ignored, and std::stoi throws if a pair doesn't start with a hex digit.
std::string unhex(const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// Text of a value as a script would print it.
std::string text(SV* sv) {
    // An undefined value gets a text of its own, so a whole result list can be compared as
    // strings. A defined string "undef" would look the same.
    if (!SvOK(sv)) return "undef";
    return bytes(sv);
}

// Gives each test a freshly constructed interpreter with just enough global state to call the
// engine directly, plus wrappers that turn pack, unpack and captured warnings into plain C++
// values.
class SortPack : public ::testing::Test {
  protected:
    // Has to live as long as the fixture, because ZN_curcop points at it while the test runs.
    COP cop{};
    // Stands in for the pad of a running sub. Tests use pad[1] as the target of string operators,
    // and the keys test selects slot 2 through the op's targ.
    SV* pad[4] = {};

    void SetUp() override {
        // Comes first, since every allocation and global set below belongs to the interpreter this
        // call sets up.
        zarn_construct(nullptr);
        ZN_defstash = ZN_curstash = Zarn_newHV();
        Zarn_hv_name_set(ZN_defstash, "main", 4, 0);
        ZN_errgv = Zarn_gv_fetchpv("@", GV_ADD, SVt_PV);
        Zarn_gv_add_by_type(ZN_errgv, SVt_NULL);
        cop.stash = ZN_defstash;
        // Starts with the standard warning set. A test that expects an optional warning calls
        // all_warnings first, which changes this same cop.
        cop.warnings = COPWARN_special(COPWARN_STD);
        ZN_curcop = &cop;
        ZN_dowarn = 0;
        // Every slot gets a real, empty scalar before ZN_curpad is pointed at the array, so an op
        // that writes to its target finds one there.
        for (SV*& p : pad) p = Zarn_newSV(0);
        ZN_curpad = pad;
    }

    // The message of a die inside f, or "" when it does not die.
    std::string die_message(const std::function<void()>& f) { return zarn_test_die_message(f); }

    // Standard error written while f runs.
    std::string warnings(const std::function<void()>& f) {
        // Pushes out text already buffered for the real standard error, which would otherwise land
        // in the temporary file and be taken for output of f.
        std::fflush(stderr);
        // A writable array rather than a pointer to a literal, because mkstemp replaces the X
        // characters in place with the name it chose.
        char path[] = "/tmp/sortpack_warnXXXXXX";
        const int fd = mkstemp(path);
        // Keeps a second descriptor for the real standard error, so that it can be put back after
        // descriptor 2 has been redirected.
        const int saved = dup(2);
        dup2(fd, 2);
        f();
        // Must run while descriptor 2 still refers to the temporary file. Flushed after the second
        // dup2, the buffered warnings would go to the real standard error and be lost to the test.
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        std::string out;
        char buf[512];
        // Descriptors made by dup2 share one file offset, so the writes through descriptor 2 left
        // fd at the end of the file. Without the rewind the loop would read nothing.
        lseek(fd, 0, SEEK_SET);
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
        close(fd);
        unlink(path);
        return out;
    }

    // The running cop is changed in place, so the setting holds for all later calls in the same
    // test. The next test gets a new fixture.
    void all_warnings() { cop.warnings = COPWARN_special(COPWARN_ALL); }

    // Passes the template and the items as begin and one-past-end pointers and appends to an empty
    // string. utf8_out reports whether the result carries the UTF-8 flag, which the returned bytes
    // alone can't show.
    std::string pack(const std::string& tmpl, std::vector<SV*> items, bool* utf8_out = nullptr) {
        SV* cat = Zarn_sv_2mortal(Zarn_newSVpvn("", 0));
        Zarn_packlist(cat, tmpl.data(), tmpl.data() + tmpl.size(), items.data(), items.data() + items.size());
        if (utf8_out) *utf8_out = SvUTF8(cat);
        return bytes(cat);
    }

    std::vector<SV*> unpack(const std::string& tmpl, const std::string& data, U32 flags = 0) {
        SV** base = ZN_stack_sp;
        const I32 n = Zarn_unpackstring(tmpl.data(), tmpl.data() + tmpl.size(), data.data(),
                                        data.data() + data.size(), flags);
        // The results sit directly above the old stack top, n of them, so they are at base + 1 to
        // base + n.
        std::vector<SV*> out(base + 1, base + 1 + n);
        // Drops the results from the stack, so that one call leaves nothing behind for the next.
        ZN_stack_sp = base;
        return out;
    }

    // Goes through text, so numbers, strings and undefined results can all be listed as strings in
    // one table.
    std::vector<std::string> unpack_text(const std::string& tmpl, const std::string& data, U32 flags = 0) {
        std::vector<std::string> out;
        for (SV* sv : unpack(tmpl, data, flags)) out.push_back(text(sv));
        return out;
    }
};

// ================================================================ the sorting engine

int g_comparisons = 0;
// Counts its calls so that tests can prove a sort made no comparison. It compares instead of
// subtracting, because the difference of two far-apart IVs could overflow and would not fit the
// I32 result.
I32 cmp_iv(SV* a, SV* b) {
    ++g_comparisons;
    const IV x = SvIVX(a), y = SvIVX(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// Creates a separate scalar for each key, also for equal keys. Stability can therefore be checked
// by comparing pointers: two scalars that both hold 1 are still told apart.
std::vector<SV*> ivs(const std::vector<IV>& v) {
    std::vector<SV*> out;
    for (IV i : v) out.push_back(iv(i));
    return out;
}

// The merge sort on the shapes its run detection tells apart: ascending and
// descending stretches just under and over the length of a long run, runs
// with equal keys, alternating and single-element inputs.  The result must be
// std::stable_sort's (equal keys keep their input order), ascending and with
// the descending flag; a list of at most one element runs no comparison.
TEST_F(SortPack, MergeSortOrdersEveryRunShapeStably) {
    std::vector<std::vector<IV>> shapes = {{}, {5}, {2, 1}, {1, 1}, {1, 2}, {3, 1, 2}};
    for (IV n : {15, 16, 17, 18, 19, 20, 33, 40}) {
        std::vector<IV> asc, desc, asc_ties, desc_ties, zigzag, pipe;
        // With n = 16, asc_ties runs 0,0,0,1,1,1 and so on, desc_ties runs 5,5,4,4,4,3, zigzag
        // runs 0,1,-2,3,-4, and pipe climbs from 0 to 7 and then falls from 8 to 1.
        for (IV i = 0; i < n; ++i) {
            asc.push_back(i);
            desc.push_back(n - i);
            asc_ties.push_back(i / 3);
            desc_ties.push_back((n - i) / 3);
            zigzag.push_back(i % 2 ? i : -i);
            pipe.push_back(i < n / 2 ? i : n - i);
        }
        for (auto* v : {&asc, &desc, &asc_ties, &desc_ties, &zigzag, &pipe}) shapes.push_back(*v);
        // An ascending run with a descending tail, and the other way round.
        std::vector<IV> tail = asc, head = desc;
        // For n = 15 the tail ends in 11, 14, 13, 12, so a long ascending run is followed by a
        // short descending one.
        std::reverse(tail.end() - 3, tail.end());
        // For n = 15 the list starts 13, 14, 15 and then falls from 12, so a short ascending run
        // precedes a long descending one.
        std::reverse(head.begin(), head.begin() + 3);
        shapes.push_back(tail);
        shapes.push_back(head);
    }
    for (const std::vector<IV>& keys : shapes) {
        const std::vector<SV*> base = ivs(keys);
        for (U32 flags : {0u, static_cast<U32>(SORTf_DESC)}) {
            // Each flag value sorts its own copy. Reusing the result of the previous round would
            // feed the engine sorted input and lose the shape under test.
            std::vector<SV*> a = base;
            g_comparisons = 0;
            Zarn_sortsv_flags(a.data(), a.size(), cmp_iv, flags);
            std::vector<SV*> want = base;
            const bool desc = flags & SORTf_DESC;
            // The descending reference flips the key comparison and does not reverse the result,
            // so equal keys are expected in input order for both directions.
            std::stable_sort(want.begin(), want.end(), [desc](SV* x, SV* y) {
                return desc ? SvIVX(x) > SvIVX(y) : SvIVX(x) < SvIVX(y);
            });
            // Compares scalar pointers, not keys, so two equal keys that changed places count as a
            // failure.
            EXPECT_EQ(a, want) << "n=" << keys.size() << " flags=" << flags;
            if (keys.size() <= 1) {
                EXPECT_EQ(g_comparisons, 0);
            }
        }
    }
}

// Every engine variant against std::stable_sort on (key, position) pairs.
TEST_F(SortPack, EnginesAgreeWithStableSort) {
    // A fixed seed makes each run sort the same data, so a failure can be repeated.
    std::mt19937 rng(12345);
    // The quicksort variants listed here ask for stability and are therefore held to the exact
    // order. The plain quicksort is checked more loosely below.
    const U32 variants[] = {0, SORTf_DESC, SORTf_QSORT | SORTf_STABLE, SORTf_QSORT | SORTf_STABLE | SORTf_DESC};
    for (size_t n : {2u, 3u, 7u, 17u, 18u, 40u, 199u, 200u, 201u, 256u, 1000u, 3000u}) {
        for (int shape = 0; shape < 4; ++shape) {
            std::vector<IV> keys(n);
            for (size_t i = 0; i < n; ++i) {
                switch (shape) {
                case 0: keys[i] = static_cast<IV>(rng() % 10); break;       // many ties
                case 1: keys[i] = static_cast<IV>(rng()); break;            // distinct
                case 2: keys[i] = static_cast<IV>(i / 3); break;            // presorted with ties
                default: keys[i] = static_cast<IV>((n - i) / 5); break;     // reversed with ties
                }
            }
            std::vector<SV*> base = ivs(keys);
            for (U32 flags : variants) {
                std::vector<SV*> a = base;
                Zarn_sortsv_flags(a.data(), a.size(), cmp_iv, flags);
                std::vector<SV*> want = base;
                const bool desc = flags & SORTf_DESC;
                std::stable_sort(want.begin(), want.end(), [desc](SV* x, SV* y) {
                    return desc ? SvIVX(x) > SvIVX(y) : SvIVX(x) < SvIVX(y);
                });
                EXPECT_EQ(a, want) << "n=" << n << " shape=" << shape << " flags=" << flags;
            }
            // The plain quicksort orders, without promising stability.
            std::vector<SV*> q = base;
            Zarn_sortsv_flags(q.data(), q.size(), cmp_iv, SORTf_QSORT);
            // Looks at the keys alone, so any order among equal keys passes.
            EXPECT_TRUE(std::is_sorted(q.begin(), q.end(), [](SV* x, SV* y) { return SvIVX(x) < SvIVX(y); }));
            std::vector<SV*> qs = q, bs = base;
            // Sorting both lists by address turns them into comparable sets: they match when the
            // engine neither lost nor duplicated a scalar, whatever order it left ties in.
            std::sort(qs.begin(), qs.end());
            std::sort(bs.begin(), bs.end());
            EXPECT_EQ(qs, bs);
        }
    }
}

// A comparator that sorts something of its own does not disturb the outer sort.
std::vector<SV*>* g_inner = nullptr;
// Runs a complete sort inside each comparison, with another comparator and often another
// direction. If the engine kept its comparator or its direction flag in shared state without
// restoring it, the outer order would come out wrong.
I32 cmp_nesting(SV* a, SV* b) {
    // Sorts a copy, so g_inner keeps its unsorted order and each comparison repeats the same work.
    std::vector<SV*> copy = *g_inner;
    Zarn_sortsv_flags(copy.data(), copy.size(), cmp_iv, SORTf_DESC);
    return cmp_iv(a, b);
}

TEST_F(SortPack, NestedSortsKeepTheirComparators) {
    std::vector<SV*> inner = ivs({3, 1, 2, 9, 4});
    // The comparator signature has no room for extra data, so the inner list reaches it through a
    // global that must be set before the sort starts.
    g_inner = &inner;
    for (U32 flags : {SORTf_DESC, SORTf_QSORT | SORTf_STABLE, SORTf_QSORT | SORTf_DESC}) {
        std::vector<SV*> a = ivs({5, 3, 8, 1, 9, 2, 7});
        Zarn_sortsv_flags(a.data(), a.size(), cmp_nesting, flags);
        std::vector<IV> got;
        for (SV* sv : a) got.push_back(SvIVX(sv));
        if (flags & SORTf_DESC)
            EXPECT_EQ(got, (std::vector<IV>{9, 8, 7, 5, 3, 2, 1}));
        else
            EXPECT_EQ(got, (std::vector<IV>{1, 2, 3, 5, 7, 8, 9}));
    }
}

// A comparator that dies leaves every element in the array exactly once.
int g_die_after = 0;
// Counts down and dies on the call that reaches zero: with g_die_after at 1 that is the first
// comparison, with 40 the fortieth. It has to be set again before each sort.
I32 cmp_dying(SV* a, SV* b) {
    if (--g_die_after == 0) Zarn_croak("comparison died");
    return cmp_iv(a, b);
}

TEST_F(SortPack, DyingComparatorKeepsEveryElement) {
    for (U32 flags : {0u, SORTf_DESC, SORTf_QSORT, SORTf_QSORT | SORTf_STABLE}) {
        // Sorting 300 elements by comparison takes at least 299 comparisons, so even the largest
        // value here is reached and each sort does die partway.
        for (int after : {1, 5, 40, 200}) {
            std::vector<SV*> a;
            std::mt19937 rng(after);
            for (int i = 0; i < 300; ++i) a.push_back(iv(static_cast<IV>(rng() % 50)));
            // Remembers the scalars themselves, so the later check can tell a lost element from a
            // duplicated one even where keys are equal.
            const std::vector<SV*> before = a;
            g_die_after = after;
            // Starts from a known value, so the check after the die shows that the engine put the
            // global back although the comparator never returned to it.
            ZN_sort_RealCmp = nullptr;
            const std::string msg =
                die_message([&] { Zarn_sortsv_flags(a.data(), a.size(), cmp_dying, flags); });
            // rfind with position 0 can match only at the start of the string, so this is a prefix
            // test. It is used for the error messages throughout, which leaves the text after the
            // prefix open.
            EXPECT_EQ(msg.rfind("comparison died", 0), 0u);
            std::vector<SV*> x = a, y = before;
            std::sort(x.begin(), x.end());
            std::sort(y.begin(), y.end());
            EXPECT_EQ(x, y) << "flags=" << flags << " after=" << after;
            EXPECT_EQ(ZN_sort_RealCmp, nullptr);
        }
    }
}

// ================================================================ the sort operator

class SortOp : public SortPack {
  protected:
    // The op and its neighbours are fixture members because ZN_op and the links between them hold
    // their addresses. They start zeroed in each test.
    LISTOP sortop{};
    OP pushmark{};
    OP after{};

    // Runs sort over the items with the given private bits; returns the result.
    std::vector<SV*> run_sort(std::vector<SV*> items, U8 priv, U8 want = OPf_WANT_LIST) {
        OpTYPE_set(&sortop, OP_SORT);
        sortop.ppaddr = Zarn_pp_sort;
        sortop.flags = static_cast<U8>(want | OPf_KIDS);
        // The private bits choose the comparison, the direction and the engine, so one helper
        // covers the built-in orders without a comparison block.
        sortop.op_private = priv;
        sortop.first = &pushmark;
        sortop.next = &after;
        // Zarn_pp_sort takes no argument and learns which op it runs from this global, so it must
        // be set before the call.
        ZN_op = &sortop;
        SV** sp = ZN_stack_sp;
        // The mark records where the list begins and therefore has to be pushed before the items.
        // The op works on everything between the mark and the stack top.
        push_mark(sp);
        sp = stack_extend(sp, static_cast<SSize_t>(items.size()));
        // Taken from the pointer that stack_extend returned, so base belongs to the stack the
        // items are pushed on.
        SV** base = sp;
        for (SV* sv : items) *++sp = sv;
        ZN_stack_sp = sp;
        // An op function returns the op to run next, so a sort that finishes normally hands back
        // the address stored in next.
        EXPECT_EQ(Zarn_pp_sort(), &after);
        std::vector<SV*> out(base + 1, ZN_stack_sp + 1);
        // Takes the results off again, so repeated runs in one test start from the same stack
        // height.
        ZN_stack_sp = base;
        return out;
    }

    static std::vector<std::string> texts(const std::vector<SV*>& v) {
        std::vector<std::string> out;
        for (SV* sv : v) out.push_back(text(sv));
        return out;
    }
};

TEST_F(SortOp, BuiltInComparisons) {
    struct Case {
        U8 priv;
        std::vector<std::string> want;
    };
    // The input is 2, abc, 10, b, 2.5. As strings "10" sorts before "2". As numbers abc and b both
    // count as 0 and keep their input order, also when descending. With integer comparison 2 and
    // 2.5 are equal and stay in input order as well.
    const Case cases[] = {
        {0, {"10", "2", "2.5", "abc", "b"}},
        {OPpSORT_NUMERIC, {"abc", "b", "2", "2.5", "10"}},
        {OPpSORT_NUMERIC | OPpSORT_DESCEND, {"10", "2.5", "2", "abc", "b"}},
        {OPpSORT_NUMERIC | OPpSORT_INTEGER, {"abc", "b", "2", "2.5", "10"}},
        {OPpSORT_REVERSE, {"b", "abc", "2.5", "2", "10"}},
        {OPpSORT_QSORT | OPpSORT_STABLE | OPpSORT_NUMERIC, {"abc", "b", "2", "2.5", "10"}},
    };
    for (const Case& c : cases) {
        std::vector<SV*> items = {str("2"), str("abc"), str("10"), str("b"), str("2.5")};
        EXPECT_EQ(texts(run_sort(items, c.priv)), c.want) << int(c.priv);
    }
}

TEST_F(SortOp, LargeIntegersKeepTheirOrder) {
    // All signed integers: compared as integers, so values that one double
    // cannot tell apart keep their order.
    const IV big = (IV(1) << 62) + 1;
    // Doubles hold 53 significant bits, so 2**62 + 1 and 2**62 become the same double. The larger
    // value comes first in the input: compared as doubles the two would tie and stay in that
    // order, and the checks below would fail.
    std::vector<SV*> r = run_sort({iv(big), iv(big - 1), iv(3)}, OPpSORT_NUMERIC);
    EXPECT_EQ(SvIVX(r[0]), 3);
    EXPECT_EQ(SvIVX(r[1]), big - 1);
    EXPECT_EQ(SvIVX(r[2]), big);
    // NaN compares equal to everything: the merge sort keeps it where it is.
    std::vector<SV*> n = run_sort({nv(2), nv(NAN), nv(1)}, OPpSORT_NUMERIC);
    // Checks the number of results and leaves their order open.
    EXPECT_EQ(n.size(), 3u);
}

// a and b tie on 1 and c is 0. Descending keeps the tie in input order and gives a, b, c. Reverse
// first sorts ascending to c, a, b and then turns the whole list round to b, a, c, which swaps the
// tie.
TEST_F(SortOp, ReverseAndDescendTreatTiesDifferently) {
    SV* a = iv(1);
    SV* b = iv(1);
    SV* c = iv(0);
    std::vector<SV*> desc = run_sort({a, b, c}, OPpSORT_NUMERIC | OPpSORT_DESCEND);
    EXPECT_EQ(desc, (std::vector<SV*>{a, b, c}));
    std::vector<SV*> rev = run_sort({a, b, c}, OPpSORT_NUMERIC | OPpSORT_REVERSE);
    EXPECT_EQ(rev, (std::vector<SV*>{b, a, c}));
}

TEST_F(SortOp, ScalarContextGivesUndefWithoutSorting) {
    std::vector<SV*> r = run_sort({str("b"), str("a")}, 0, OPf_WANT_SCALAR);
    ASSERT_EQ(r.size(), 1u);
    // Compares addresses: the result is the shared undefined value itself and not a new empty
    // scalar.
    EXPECT_EQ(r[0], &ZN_sv_undef);
}

TEST_F(SortOp, InPlaceSortOfAnArray) {
    AV* av = Zarn_newAV();
    Zarn_av_store(av, 0, Zarn_newSVpvn("c", 1));
    Zarn_av_store(av, 2, Zarn_newSVpvn("a", 1));  // index 1 is missing
    Zarn_av_store(av, 3, Zarn_newSVpvn("b", 1));
    push_mark(ZN_stack_sp);  // the assignment's mark
    // The array itself is the single item on the stack. The sorted values stay in it, so the op
    // leaves no results behind.
    std::vector<SV*> r = run_sort({av}, OPpSORT_INPLACE);
    EXPECT_TRUE(r.empty());
    // Four slots with one missing become three elements, so the last index falls from 3 to 2.
    ASSERT_EQ(Zarn_av_len(av), 2);  // the hole is dropped
    EXPECT_EQ(bytes(*Zarn_av_fetch(av, 0, 0)), "a");
    EXPECT_EQ(bytes(*Zarn_av_fetch(av, 2, 0)), "c");
    EXPECT_FALSE(SvREADONLY(av));

    // A read-only array must be refused with the usual modification error. The second run needs a
    // mark of its own, pushed inside the lambda.
    SvFLAG_on(av, SVf_READONLY);
    const std::string msg = die_message([&] {
        push_mark(ZN_stack_sp);
        run_sort({av}, OPpSORT_INPLACE);
    });
    EXPECT_EQ(msg.rfind(ZN_no_modify, 0), 0u);
}

// An inline comparison block, standing in for compiled ops: compares $a and
// $b numerically, or leaves a chosen number of values.
int g_block_results = 1;
// Multiplies the comparison result, so a test can make the block return values beyond 32 bits.
IV g_block_scale = 1;
// Takes no arguments from the stack: the sort places the two elements in the scalars of ZN_firstgv
// and ZN_secondgv. Returning a null pointer ends the op chain, and the pushed values are the
// block's result.
OP* pp_compare_ab(void) {
    SV** sp = ZN_stack_sp;
    const IV a = SvIV(GvSV(ZN_firstgv)), b = SvIV(GvSV(ZN_secondgv));
    // Pushes the same result as often as g_block_results says. One is the normal case, and any
    // other number breaks the rule that a comparison yields a single value.
    for (int i = 0; i < g_block_results; ++i) {
        sp = stack_extend(sp, 1);
        *++sp = Zarn_sv_2mortal(Zarn_newSViv((a < b ? -1 : a > b ? 1 : 0) * g_block_scale));
    }
    ZN_stack_sp = sp;
    return nullptr;
}

TEST_F(SortOp, ComparisonBlockSeesAAndB) {
    UNOP wrapper{};
    OP block{};
    block.ppaddr = pp_compare_ab;
    // The sort reaches the block through the op tree: pushmark's sibling is the wrapper, and the
    // wrapper's first child is the op to run.
    wrapper.first = &block;
    wrapper.flags = OPf_KIDS;
    pushmark.sibling = &wrapper;
    OpTYPE_set(&sortop, OP_SORT);
    sortop.ppaddr = Zarn_pp_sort;
    sortop.first = &pushmark;
    sortop.next = &after;
    // Makes sure that $a exists and has a scalar before the sort, so its address can be compared
    // afterwards.
    GV* agv = Zarn_gv_fetchpvn_flags("a", 1, GV_ADD | GV_NOTQUAL, SVt_PV);
    Zarn_gv_add_by_type(agv, SVt_NULL);
    SV* old_a = GvSV(agv);
    // Does the same stack work as run_sort but cannot use it, because run_sort rewrites the flags
    // without OPf_STACKED and OPf_SPECIAL, which make the sort use the block.
    auto run_block = [&](std::vector<SV*> items) {
        sortop.flags = OPf_WANT_LIST | OPf_KIDS | OPf_STACKED | OPf_SPECIAL;
        ZN_op = &sortop;
        SV** sp = ZN_stack_sp;
        push_mark(sp);
        SV** base = sp;
        sp = stack_extend(sp, static_cast<SSize_t>(items.size()));
        for (SV* sv : items) *++sp = sv;
        ZN_stack_sp = sp;
        EXPECT_EQ(Zarn_pp_sort(), &after);
        std::vector<SV*> out(base + 1, ZN_stack_sp + 1);
        ZN_stack_sp = base;
        return texts(out);
    };
    g_block_results = 1;
    g_block_scale = 1;
    // The expected order is numeric. The default string comparison would put 20 before 3, so this
    // result also shows that the block was used.
    EXPECT_EQ(run_block({iv(3), iv(-1), iv(20), iv(3)}), (std::vector<std::string>{"-1", "3", "3", "20"}));
    EXPECT_EQ(GvSV(agv), old_a);  // $a is put back
    // A result of 2**32 narrows to 0: everything compares equal.
    g_block_scale = IV(1) << 32;
    EXPECT_EQ(run_block({iv(3), iv(1), iv(2)}), (std::vector<std::string>{"3", "1", "2"}));
    g_block_scale = 1;
    // Two values per comparison make the sort die, and the list has two elements so that a
    // comparison is needed.
    g_block_results = 2;
    const std::string msg = die_message([&] { run_block({iv(2), iv(1)}); });
    EXPECT_EQ(msg.rfind("Sort subroutine didn't return single value", 0), 0u) << msg;
    g_block_results = 1;
    // A list of one element runs no comparison.
    g_block_results = 0;
    // The block would leave no value at all if it ran, so getting the element back without an
    // error shows it was not called.
    EXPECT_EQ(run_block({iv(9)}), (std::vector<std::string>{"9"}));
    g_block_results = 1;
}

// A native comparison sub: compares the two arguments numerically.
void XS_cmp_numbers(CV*) {
    SV** sp = ZN_stack_sp;
    // The popped mark is an offset from the stack base, and the arguments start one slot above it:
    // mark[1] is the first and mark[2] the second.
    SV** mark = ZN_stack_base + pop_mark();
    const IV a = SvIV(mark[1]), b = SvIV(mark[2]);
    (void)sp;
    // The result takes the place of the first argument. The signs are swapped against the usual
    // order, so a smaller first argument sorts later.
    mark[1] = Zarn_sv_2mortal(Zarn_newSViv(a < b ? 1 : a > b ? -1 : 0));  // descending
    // Leaves the stack top on the single result, which drops the second argument.
    ZN_stack_sp = mark + 1;
}

TEST_F(SortOp, NativeComparisonSub) {
    CV* cv = Zarn_newXS("main::bynum", XS_cmp_numbers, __FILE__);
    SV* ref = Zarn_sv_2mortal(Zarn_newRV(cv));
    OpTYPE_set(&sortop, OP_SORT);
    // The reference to the sub goes first on the stack, ahead of the values. The sort takes it off
    // as its comparator, so three results come back from four items.
    std::vector<SV*> items = {ref, iv(3), iv(10), iv(7)};
    OpTYPE_set(&sortop, OP_SORT);
    sortop.ppaddr = Zarn_pp_sort;
    sortop.first = &pushmark;
    sortop.next = &after;
    // OPf_STACKED without OPf_SPECIAL marks the comparator as a value on the stack, unlike the
    // inline block, which sets both.
    sortop.flags = OPf_WANT_LIST | OPf_KIDS | OPf_STACKED;
    ZN_op = &sortop;
    SV** sp = ZN_stack_sp;
    push_mark(sp);
    SV** base = sp;
    sp = stack_extend(sp, 4);
    for (SV* sv : items) *++sp = sv;
    ZN_stack_sp = sp;
    EXPECT_EQ(Zarn_pp_sort(), &after);
    // The descending order can come only from the native sub, since neither the private bits nor
    // the default string order would give 10, 7, 3.
    std::vector<SV*> out(base + 1, ZN_stack_sp + 1);
    ZN_stack_sp = base;
    EXPECT_EQ(texts(out), (std::vector<std::string>{"10", "7", "3"}));
}

// ================================================================ the template reader and pack errors

TEST_F(SortPack, TemplateErrors) {
    struct Case {
        const char* tmpl;
        const char* message;
    };
    // Most entries fail while the template is read. The last one fails on its value, as "w" cannot
    // encode a negative number.
    const Case cases[] = {
        {"(3a)", "()-group starts with a count in pack"},
        {"a2147483640", "pack/unpack repeat count overflow"},
        {"x[X]", "'X' outside of string in pack"},
        {"x[a*]", "Within []-length '*' not allowed in pack"},
        {"x[U]", "Within []-length 'U' not allowed in pack"},
        {"x[3 ]", "Malformed integer in [] in pack"},
        {"s<>", "Can't use both '<' and '>' after type 's' in pack"},
        {"(s<)>", "Can't use '<' in a group with different byte-order in pack"},
        {"a<", "'<' allowed only after types sSiIlLqQjJfFdDpP( in pack"},
        {"a!", "'!' allowed only after types sSiIlLxXnNvV@. in pack"},
        {"n/3a", "'/' does not take a repeat count in pack"},
        {"(a", "No group ending character ')' found in template"},
        {"a[2", "No group ending character ']' found in template"},
        {"%", "'%' may not be used in pack"},
        {"a/", "Code missing after '/' in pack"},
        {"D", "Invalid type 'D' in pack"},
        {"( 3a)", "Invalid type '3' in pack"},
        {"X5", "'X' outside of string in pack"},
        {"w", "Cannot compress negative numbers in pack"},
    };
    for (const Case& c : cases) {
        // The same single item, -1, serves all cases. It matters for "w", which needs a negative
        // value to fail.
        const std::string msg = die_message([&] { pack(c.tmpl, {iv(-1)}); });
        EXPECT_EQ(msg.rfind(c.message, 0), 0u) << c.tmpl << ": " << msg;
    }
    // Builds 100 nested groups, which is still accepted. The check after it adds one more pair and
    // expects the nesting error, so the two together fix the limit.
    std::string deep;
    for (int i = 0; i < 100; ++i) deep += "(";
    deep += "a";
    for (int i = 0; i < 100; ++i) deep += ")";
    EXPECT_EQ(hex(pack(deep, {str("z")})), "7a");
    EXPECT_EQ(die_message([&] { pack("(" + deep + ")", {str("z")}); }).rfind("Too deeply nested ()-groups in pack", 0),
              0u);
}

TEST_F(SortPack, BracketCountsMeasureTemplates) {
    struct Case {
        const char* tmpl;
        size_t size;
    };
    // A template in brackets counts as its packed size, and x writes that many null bytes. "(sC)2"
    // is 2 * (2 + 1) = 6, "a3 X2" goes forward 3 and back 2 for 1, "d x!16" pads 8 up to 16, and
    // "b9 H3" needs 2 bytes each, as partly filled bytes count whole.
    const Case cases[] = {{"x[N]", 4}, {"x[(sC)2]", 6}, {"x[a3 X2]", 1}, {"x[W2]", 2}, {"x[3]", 3},
                          {"x[d x!16]", 16}, {"x[l!]", 8}, {"x[b9 H3]", 4}};
    // No items are needed, because the bracketed template is measured and not packed.
    for (const Case& c : cases) EXPECT_EQ(pack(c.tmpl, {}).size(), c.size) << c.tmpl;
}

TEST_F(SortPack, CommaAndModifierWarnings) {
    all_warnings();
    std::string out;
    const std::string w = warnings([&] { out = pack("a,a,a", {str("x"), str("y"), str("z")}); });
    EXPECT_EQ(out, "xyz");
    // The first and the last occurrence are at the same place, so two commas do not give two
    // warnings. The next check rules out that both searches simply found nothing.
    EXPECT_EQ(w.find("Invalid type ',' in pack"), w.rfind("Invalid type ',' in pack"));  // once
    EXPECT_NE(w.find("Invalid type ',' in pack"), std::string::npos);
    const std::string d = warnings([&] { pack("s<<", {iv(1)}); });
    EXPECT_NE(d.find("Duplicate modifier '<' after 's' in pack"), std::string::npos);
}

// ================================================================ pack and unpack of numbers

// Vectors from python3's struct module (this machine's order for native letters).
TEST_F(SortPack, NumbersMatchStructModule) {
    struct Case {
        const char* tmpl;
        std::vector<const char*> values;
        const char* hexbytes;
    };
    // In "s2", -2 is 0xfffe and is stored low byte first as feff, and 1000 is 0x03e8, stored as
    // e803. A '>' stores the high byte first. The '!' after n and V makes them signed, so -2 comes
    // back as -2 and not as a large positive number.
    const Case cases[] = {
        {"s2", {"-2", "1000"}, "feffe803"},
        {"S2", {"65535", "1"}, "ffff0100"},
        {"s>1", {"-300"}, "fed4"},
        {"S<1", {"258"}, "0201"},
        {"l2", {"-2", "70000"}, "feffffff70110100"},
        {"L1", {"4000000000"}, "00286bee"},
        {"l>1", {"-123456"}, "fffe1dc0"},
        {"i1", {"-5"}, "fbffffff"},
        {"I>1", {"305419896"}, "12345678"},
        {"q1", {"-9000000000000000000"}, "00007c1daf931983"},
        {"Q>1", {"18446744073709551615"}, "ffffffffffffffff"},
        {"j<1", {"-1"}, "ffffffffffffffff"},
        {"J1", {"12345678901234"}, "f22fce733a0b0000"},
        {"n1", {"4660"}, "1234"},
        {"N1", {"1"}, "00000001"},
        {"v1", {"4660"}, "3412"},
        {"V1", {"1"}, "01000000"},
        {"n!1", {"-2"}, "fffe"},
        {"V!1", {"-2"}, "feffffff"},
        {"l!1", {"-7"}, "f9ffffffffffffff"},
        {"L!>1", {"7"}, "0000000000000007"},
        {"f1", {"1.5"}, "0000c03f"},
        {"f>1", {"-0.25"}, "be800000"},
        {"d1", {"3.14159265358979"}, "112d4454fb210940"},
        {"d>1", {"1e+100"}, "54b249ad2594c37d"},
        {"F<1", {"-2.5"}, "00000000000004c0"},
    };
    for (const Case& c : cases) {
        std::vector<SV*> items;
        // Values go in as strings and come back through text, so each case checks the conversion
        // in both directions against one list.
        for (const char* v : c.values) items.push_back(str(v));
        const std::string packed = pack(c.tmpl, items);
        EXPECT_EQ(hex(packed), c.hexbytes) << c.tmpl;
        std::vector<std::string> back = unpack_text(c.tmpl, packed);
        std::vector<std::string> want(c.values.begin(), c.values.end());
        EXPECT_EQ(back, want) << c.tmpl;
    }
    // Groups pass their byte order on.
    EXPECT_EQ(hex(pack("(sl)>", {iv(1), iv(2)})), "000100000002");
    // Out-of-range values keep their low bytes; 'c' warns about them.
    EXPECT_EQ(hex(pack("s", {iv(70000)})), "7011");
    all_warnings();
    std::string out;
    // 200 lies outside the signed range of -128 to 127, so a warning is due, yet the byte c8 is
    // still written.
    const std::string w = warnings([&] { out = pack("c", {iv(200)}); });
    EXPECT_EQ(hex(out), "c8");
    EXPECT_NE(w.find("Character in 'c' format wrapped in pack"), std::string::npos);
}

TEST_F(SortPack, UnpackCountsAndScalarContext) {
    // Three bytes cannot fill a 4-byte value, so the result is an empty list rather than an error
    // or a padded number.
    EXPECT_TRUE(unpack("N", "abc").empty());
    // Nine bytes hold two whole values, and the ninth byte is left unread.
    EXPECT_EQ(unpack("N*", std::string(9, 'x')).size(), 2u);
    // The flag stops after the first value although the template and the data hold two.
    EXPECT_EQ(unpack_text("N N", unhex("0000000100000002"), FLAG_UNPACK_ONLY_ONE), (std::vector<std::string>{"1"}));
    EXPECT_EQ(unpack_text("c C", "\xff\xff"), (std::vector<std::string>{"-1", "255"}));
    // The second value has no item, and pack writes a 0 for it.
    EXPECT_EQ(unpack_text("N2", pack("N2", {iv(5)})), (std::vector<std::string>{"5", "0"}));
}

// ================================================================ strings, bits and hex

TEST_F(SortPack, PackStrings) {
    struct Case {
        const char* tmpl;
        std::vector<std::string> items;
        std::string want;
    };
    // Z5 cuts to four characters to leave room for the null, and n/Z* counts that null, giving 4
    // for "abc". In "a4 @2 a1" the @2 cuts abcd back to ab before x is added. B3 fills bits from
    // the top, so 111 gives 0xe0, and x!4 pads 5 bytes to 8 but leaves 8 as they are.
    const Case cases[] = {
        {"A3", {"hello"}, "hel"},
        {"A5", {"hi"}, std::string("hi   ")},
        {"a5", {"hi"}, std::string("hi\0\0\0", 5)},
        {"Z5", {"hello"}, std::string("hell\0", 5)},
        {"Z*", {"hi"}, std::string("hi\0", 3)},
        {"Z0", {"hi"}, ""},
        {"n/a*", {"abc"}, std::string("\0\3abc", 5)},
        {"n/Z*", {"abc"}, std::string("\0\4abc\0", 6)},
        {"C/a3", {"abcdef"}, "\3abc"},
        {"B8", {"10000000"}, "\x80"},
        {"b8", {"10000000"}, "\x01"},
        {"B3", {"111"}, "\xe0"},
        {"H4", {"a1"}, std::string("\xa1\0", 2)},
        {"h*", {"1f"}, "\xf1"},
        {"a4 @2 a1", {"abcd", "x"}, "abx"},
        {"a2 @4", {"ab"}, std::string("ab\0\0", 4)},
        {"(a1 @2)2", {"a", "b"}, std::string("a\0b\0", 4)},
        {"a3 X2 a1", {"abc", "z"}, "az"},
        {"a5 x!4", {"abcde"}, std::string("abcde\0\0\0", 8)},
        {"a8 x!4", {"abcdefgh"}, "abcdefgh"},
        {"u", {"abc"}, "#86)C\n"},
    };
    for (const Case& c : cases) {
        std::vector<SV*> items;
        for (const std::string& s : c.items) items.push_back(str(s));
        // Compares in hex so that a failure shows null and control bytes legibly.
        EXPECT_EQ(hex(pack(c.tmpl, items)), hex(c.want)) << c.tmpl;
    }
}

TEST_F(SortPack, UnpackStrings) {
    struct Case {
        const char* tmpl;
        std::string data;
        std::vector<std::string> want;
    };
    // After "x3 (a2 ." the position is 5: plain '.' counts from the group start and gives 2, ".*"
    // counts from the string start and gives 5, ".0" counts from the current position and gives 0.
    // "%32C*" adds 255 + 255 + 1 = 511, while "%8b*" counts set bits, 8 + 1 = 9. "X!4" does not
    // move at position 4, which is already aligned.
    const Case cases[] = {
        {"a3", "ab", {"ab"}},
        {"A*", std::string("x  \0", 4), {"x"}},
        {"Z* a*", std::string("ab\0cd", 5), {"ab", "cd"}},
        {"n/a*", std::string("\0\3abcdef", 8), {"abc"}},
        {"(a1)*", "abc", {"a", "b", "c"}},
        {"x4 X!4 a1", "abcdefgh", {"e"}},
        {"a1 x!4 a1", "abcdefgh", {"a", "e"}},
        {"x3 (a2 .)", "abcdefgh", {"de", "2"}},
        {"x3 (a2 .*)", "abcdefgh", {"de", "5"}},
        {"x3 (a2 .0)", "abcdefgh", {"de", "0"}},
        {"H*", "AB", {"4142"}},
        {"h*", "AB", {"1424"}},
        {"b3", "A", {"100"}},
        {"B3", "A", {"010"}},
        {"%32C*", "\xff\xff\x01", {"511"}},
        {"%8b*", "\xff\x01", {"9"}},
        {"%C*", "\x01\x02", {"3"}},
        {"u", "#86)C\n", {"abc"}},
        {"u", "#86)CX\n", {"abc"}},
    };
    for (const Case& c : cases) EXPECT_EQ(unpack_text(c.tmpl, c.data), c.want) << c.tmpl;
    EXPECT_EQ(text(unpack("%65C*", "\x01\x02")[0]), "3");
    // A 65-bit checksum is wider than a 64-bit integer, so the sum comes back as a floating-point
    // value.
    EXPECT_TRUE(SvNOK(unpack("%65C*", "\x01\x02")[0]));
}

TEST_F(SortPack, UnpackErrors) {
    struct Case {
        const char* tmpl;
        std::string data;
        const char* message;
    };
    // The "w" case ends on 0x80, whose high bit promises another byte. Data is given with an
    // explicit length where it contains nulls, which would otherwise end the string early.
    const Case cases[] = {
        {"n/a*", "", "'/' must follow a numeric type in unpack"},
        {"n/a3", std::string("\0\1a", 3), "Count after length/code in unpack"},
        {"w", "\x80", "Unterminated compressed integer in unpack"},
        {"x5", "abc", "'x' outside of string in unpack"},
        {"X", "", "'X' outside of string in unpack"},
        {"@4", "abc", "'@' outside of string in unpack"},
        {"P*", std::string(8, '\0'), "'P' must have an explicit size in unpack"},
        {"D", "abcdefgh", "Invalid type 'D' in unpack"},
    };
    for (const Case& c : cases) {
        const std::string msg = die_message([&] { unpack(c.tmpl, c.data); });
        EXPECT_EQ(msg.rfind(c.message, 0), 0u) << c.tmpl << ": " << msg;
    }
    // A checksum of a huge negative float ends (it used to be reduced by
    // repeated additions).
    EXPECT_EQ(unpack("%16d", pack("d", {nv(-1e300)})).size(), 1u);
}

// ================================================================ BER and uuencoding

TEST_F(SortPack, CompressedIntegers) {
    struct Case {
        SV* value;
        const char* hexbytes;
    };
    // The encoding uses base-128 digits, highest first, with the high bit set on all but the last
    // byte. 128 is 1 * 128 + 0, giving 81 00. 2**64 is 2 * 128**9, giving 82, eight times 80, and
    // 00. Given as a string, it is encoded exactly although it does not fit 64 bits. Fractions are
    // dropped.
    const Case cases[] = {
        {iv(0), "00"},
        {iv(127), "7f"},
        {iv(128), "8100"},
        {iv(16384), "818000"},
        {nv(12.9), "0c"},
        {str("18446744073709551616"), "82808080808080808000"},
        {str("18446744073709551616.9"), "82808080808080808000"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(pack("w", {c.value})), c.hexbytes) << c.hexbytes;
    EXPECT_EQ(unpack_text("w", unhex("8100")), (std::vector<std::string>{"128"}));
    EXPECT_EQ(unpack_text("w", unhex("82808080808080808000")), (std::vector<std::string>{"18446744073709551616"}));
    EXPECT_EQ(die_message([&] { pack("w", {str("-5")}); }).rfind("Cannot compress negative numbers in pack", 0), 0u);
    EXPECT_EQ(die_message([&] { pack("w", {str("1e30")}); }).rfind("Can only compress unsigned integers in pack", 0),
              0u);
    // Infinity and NaN have no integer digits to encode, so both must be refused with this
    // message.
    EXPECT_EQ(die_message([&] { pack("w", {nv(INFINITY)}); }).rfind("Cannot compress integer in pack", 0), 0u);
    EXPECT_EQ(die_message([&] { pack("w", {nv(NAN)}); }).rfind("Cannot compress integer in pack", 0), 0u);
}

TEST_F(SortPack, UuencodingLines) {
    const std::string text46(46, 'q');
    const std::string packed = pack("u", {str(text46)});
    EXPECT_EQ(packed.find('\n'), 61u);  // a line of 45 bytes: length char, 60, newline
    // The 46th byte needs a second line: a length character, four characters for the padded group
    // of three, and a newline, 6 in all.
    EXPECT_EQ(packed.size(), 62u + 6u);
    EXPECT_EQ(unpack_text("u", packed), (std::vector<std::string>{text46}));
    all_warnings();
    // The count is rounded down to a multiple of 3, so u64 puts 63 bytes on a line: 1 + 63 / 3 * 4
    // + 1 = 86 characters. This widest line gives no warning.
    const std::string w64 = warnings([&] { EXPECT_EQ(pack("u64", {str(std::string(63, 'a'))}).size(), 86u); });
    EXPECT_EQ(w64, "");
    // 66 bytes per line is past that limit, so pack warns about the width.
    const std::string w66 = warnings([&] { pack("u66", {str("abc")}); });
    EXPECT_NE(w66.find("Field too wide in 'u' format in pack"), std::string::npos);
}

// ================================================================ characters

TEST_F(SortPack, UnicodeLetters) {
    bool is_utf8 = false;
    // Code point 0x263A takes three bytes in UTF-8. The flag is checked as well, because the same
    // bytes without it would be three separate characters.
    EXPECT_EQ(hex(pack("U", {iv(0x263A)}, &is_utf8)), "e298ba");
    EXPECT_TRUE(is_utf8);
    EXPECT_EQ(hex(pack("a1 U", {str("x"), iv(0x263A)}, &is_utf8)), "78e298ba");
    // 300 does not fit a byte, so the string becomes UTF-8 partway through and the x written
    // before it stays one character.
    EXPECT_EQ(hex(pack("a1 W", {str("x"), iv(300)}, &is_utf8)), "78c4ac");
    EXPECT_TRUE(is_utf8);
    // A UTF-8 string: 'U*' decodes, 'U0 C*' gives the encoding's bytes,
    // 'C*' gives the characters.
    const std::string smiley = "\xe2\x98\xba" "a";
    // 9786 is 0x263A, the first character as one number, followed by 97 for the a.
    EXPECT_EQ(unpack_text("U*", smiley, FLAG_UNPACK_DO_UTF8), (std::vector<std::string>{"9786", "97"}));
    EXPECT_EQ(unpack_text("U0 C*", smiley, FLAG_UNPACK_DO_UTF8),
              (std::vector<std::string>{"226", "152", "186", "97"}));
    EXPECT_EQ(unpack_text("C*", smiley, FLAG_UNPACK_DO_UTF8), (std::vector<std::string>{"9786", "97"}));
    // A byte string read by a template that begins with 'U' is upgraded first.
    EXPECT_EQ(unpack_text("U*", "\xe9"), (std::vector<std::string>{"233"}));
}

TEST_F(SortPack, PointersAndPositions) {
    // Addresses handed out by pack are read back; others are refused.
    SV* kept = Zarn_newSVpvn("kept text", 9);
    // The packed bytes hold addresses and not the text, so kept must stay alive until they are
    // unpacked. It is not a mortal for that reason.
    const std::string packed = pack("p P", {kept, kept});
    // "P4" reads four bytes at the address, while "p" reads up to the null.
    EXPECT_EQ(unpack_text("p P4", packed), (std::vector<std::string>{"kept text", "kept"}));
    EXPECT_EQ(unpack_text("p", unhex("0102030405060708")), (std::vector<std::string>{"undef"}));
    EXPECT_EQ(unpack_text("p", std::string(8, '\0')), (std::vector<std::string>{"undef"}));
    // '.' takes its offset from the next item; '@' counts from the group start.
    EXPECT_EQ(hex(pack("a3 .", {str("abc"), iv(1)})), "61");
    // The inner @2 counts from offset 1, where the group starts, so y is followed by one null: 78
    // 79 00. Counted from the string start it would add nothing.
    EXPECT_EQ(hex(pack("a1 (a1 @2)", {str("x"), str("y")})), "787900");
    // Character mode: 'U0' writes the encoding's bytes, 'C0' goes back.
    bool is_utf8 = false;
    // Under U0 the two values are written as raw bytes of one encoded character, c4 ac. As
    // characters of their own they would take two bytes each.
    EXPECT_EQ(hex(pack("U0 C2", {iv(0xc4), iv(0xac)}, &is_utf8)), "c4ac");
    EXPECT_TRUE(is_utf8);
    // The first two bytes form one character, so X must step back over both. A step of one byte
    // would land inside the character.
    EXPECT_EQ(unpack_text("a1 X a1", "\xc4\xac" "b", FLAG_UNPACK_DO_UTF8).size(), 2u);
    EXPECT_EQ(unpack_text("x a1", "\xc4\xac" "b", FLAG_UNPACK_DO_UTF8), (std::vector<std::string>{"b"}));
}

// ================================================================ join, vec, chop, chomp

TEST_F(SortPack, Join) {
    SV* targ = pad[1];
    // The flag is set beforehand to prove that join clears it when neither the separator nor the
    // items are UTF-8.
    SvUTF8_on(targ);
    // The slot before the first item plays the part of the stack mark. Zarn_do_join gets a pointer
    // to it and a pointer to the last item.
    SV* items[] = {nullptr, str("a"), iv(2), str("c")};
    Zarn_do_join(targ, str("-"), items, items + 3);
    EXPECT_EQ(bytes(targ), "a-2-c");
    EXPECT_FALSE(SvUTF8(targ));
    Zarn_do_join(targ, str(""), items, items + 3);
    EXPECT_EQ(bytes(targ), "a2c");
    // With mark and last item the same the list is empty. The target must be emptied and not keep
    // the text of the join before.
    Zarn_do_join(targ, str(","), items, items);
    EXPECT_EQ(bytes(targ), "");
    // One UTF-8 item turns the whole result into UTF-8, so the byte e9 is upgraded to c3 a9 and
    // the separator stays 2b.
    SV* wide[] = {nullptr, str("\xe9"), utf8("\xc4\xac")};
    Zarn_do_join(targ, str("+"), wide, wide + 2);
    EXPECT_TRUE(SvUTF8(targ));
    EXPECT_EQ(hex(bytes(targ)), "c3a92bc4ac");
}

TEST_F(SortPack, VecReadsAndWrites) {
    SV* one = str("\x01");
    // A field that runs past the end reads its missing bytes as zero: 0x01 followed by 0x00, high
    // byte first, is 0x0100 = 256.
    EXPECT_EQ(Zarn_do_vecget(one, 0, 16), 256u);
    EXPECT_EQ(Zarn_do_vecget(one, 1, 16), 0u);
    SV* s = str("\xa5\x0f");
    struct Case {
        I32 offset, size;
        UV want;
    };
    // Offsets count fields of the given size. Within a byte they start at the low bits: 0xa5 has
    // nibble 0 = 5 and nibble 1 = a, and its 2-bit field 2 is 10 in binary. Wider fields take the
    // high byte first, so 16 bits give 0xa50f. A negative offset reads as 0.
    const Case cases[] = {{0, 4, 0x5}, {1, 4, 0xa}, {0, 1, 1}, {1, 1, 0}, {2, 2, 2},
                          {0, 8, 0xa5}, {1, 8, 0x0f}, {0, 16, 0xa50f}, {0, 32, 0xa50f0000}, {-1, 8, 0}};
    for (const Case& c : cases) EXPECT_EQ(Zarn_do_vecget(s, c.offset, c.size), c.want) << c.offset << "/" << c.size;
    EXPECT_EQ(die_message([&] { Zarn_do_vecget(s, 0, 3); }).rfind("Illegal number of bits in vec", 0), 0u);

    // Stores go through a vec proxy.
    SV* target = Zarn_sv_2mortal(Zarn_newSVpvn("", 0));
    // The proxy carries the target string, the field offset and the field size. A store puts the
    // value into the proxy first, and Zarn_do_vecset then moves it into the target.
    SV* proxy = Zarn_sv_2mortal(Zarn_newSV(0));
    Zarn_sv_upgrade(proxy, SVt_PVLV);
    LvTARG(proxy) = target;
    auto store = [&](IV offset, IV size, UV value) {
        SvLVBODY(proxy)->xlv_targoff = static_cast<STRLEN>(offset);
        SvLVBODY(proxy)->xlv_targlen = static_cast<STRLEN>(size);
        Zarn_sv_setuv(proxy, value);
        Zarn_do_vecset(proxy);
    };
    // Nibble 1 is the high half of byte 0, so the string grows to one byte, f0.
    store(1, 4, 0xf);
    EXPECT_EQ(hex(bytes(target)), "f0");
    // Field 1 of 16 bits covers bytes 2 and 3. Byte 1 is created on the way and is zero.
    store(1, 16, 0x1234);
    EXPECT_EQ(hex(bytes(target)), "f0001234");
    store(0, 128, 1);  // grows by 16 bytes, stores nothing
    EXPECT_EQ(bytes(target).size(), 16u);
    store(1, 64, 0x0102030405060708);
    // Field 1 of 64 bits begins at byte 8, which is hex digit 16.
    EXPECT_EQ(hex(bytes(target)).substr(16), "0102030405060708");
    EXPECT_EQ(die_message([&] { store(-1, 8, 1); }).rfind("Negative offset to vec in lvalue context", 0), 0u);
    // The assignment above took no reference count on target, so the link is cut before the two
    // temporaries are released.
    LvTARG(proxy) = nullptr;
}

TEST_F(SortPack, ChopAndChomp) {
    SV* removed = pad[1];
    SV* s = str("abc");
    Zarn_do_chop(removed, s);
    EXPECT_EQ(bytes(s), "ab");
    EXPECT_EQ(bytes(removed), "c");
    // The last character takes two bytes. Chop must remove both, and the removed text must carry
    // the UTF-8 flag.
    SV* u = utf8("a\xc4\xac");
    Zarn_do_chop(removed, u);
    EXPECT_EQ(bytes(u), "a");
    EXPECT_EQ(hex(bytes(removed)), "c4ac");
    EXPECT_TRUE(SvUTF8(removed));
    SV* bad = utf8("a\xc4");
    Zarn_do_chop(removed, bad);
    EXPECT_EQ(hex(bytes(bad)), "61c4");  // an invalid tail stays

    SV* rs_newline = str("\n");
    SV* rs_para = str("");
    SV* rs_multi = str("--");
    // An undefined separator turns chomp off, so the last table entry keeps its newline and counts
    // 0.
    SV* rs_undef = Zarn_sv_newmortal();
    struct Case {
        SV* rs;
        std::string value, after;
        I32 count;
    };
    // The count is the number of characters removed, not of separators: "--" counts 2 and three
    // trailing newlines in the rs_para case count 3. A partial match such as a single "-" removes
    // nothing.
    const Case cases[] = {
        {rs_newline, "line\n", "line", 1},
        {rs_newline, "line", "line", 0},
        {rs_para, "text\n\n\n", "text", 3},
        {rs_para, "text", "text", 0},
        {rs_multi, "a--", "a", 2},
        {rs_multi, "a-", "a-", 0},
        {rs_undef, "x\n", "x\n", 0},
    };
    for (const Case& c : cases) {
        ZN_rs = c.rs;
        SV* v = str(c.value);
        EXPECT_EQ(Zarn_do_chomp(v), c.count) << c.value;
        EXPECT_EQ(bytes(v), c.after) << c.value;
    }
    // The loop left ZN_rs at the undefined separator, which would make the array check below
    // remove nothing.
    ZN_rs = rs_newline;
    AV* av = Zarn_newAV();
    Zarn_av_push(av, Zarn_newSVpvn("a\n", 2));
    Zarn_av_push(av, Zarn_newSVpvn("b\n", 2));
    // Chomping an array works on each element and returns the sum, 1 + 1.
    EXPECT_EQ(Zarn_do_chomp(av), 2);
    SV* ro = str("x\n");
    SvFLAG_on(ro, SVf_READONLY);
    EXPECT_EQ(die_message([&] { Zarn_do_chomp(ro); }).rfind(ZN_no_modify, 0), 0u);
}

// ================================================================ bitwise strings

TEST_F(SortPack, BitwiseStrings) {
    // The same target is used throughout, so each call must also replace the length and the flag
    // the previous one left.
    SV* targ = pad[1];
    // OR keeps the length of the longer string and copies its tail, while AND below stops at the
    // shorter one.
    Zarn_do_vop(OP_BIT_OR, targ, str("ab"), str("abcd"));
    EXPECT_EQ(bytes(targ), "abcd");
    Zarn_do_vop(OP_BIT_AND, targ, str("ab"), str("abcd"));
    EXPECT_EQ(bytes(targ), "ab");
    // XOR with a space flips bit 0x20, so 0x41 becomes 0x61 and AB turns into ab.
    Zarn_do_vop(OP_BIT_XOR, targ, str("AB"), str("  "));
    EXPECT_EQ(bytes(targ), "ab");
    // Long enough to involve many bytes and of unequal length: the first 90 combine to 0x0f | 0xf0
    // = 0xff, and the last 10 are copied.
    const std::string longer(100, '\x0f'), other(90, '\xf0');
    Zarn_do_vop(OP_BIT_OR, targ, str(longer), str(other));
    EXPECT_EQ(bytes(targ), std::string(90, '\xff') + std::string(10, '\x0f'));
    // One UTF-8 operand: the other is upgraded and characters combine.
    Zarn_do_vop(OP_BIT_OR, targ, utf8("\xc4\x80"), str("\x01"));  // U+0100 | U+0001
    EXPECT_TRUE(SvUTF8(targ));
    EXPECT_EQ(hex(bytes(targ)), "c481");
    // The result can need more bytes than either operand.
    Zarn_do_vop(OP_BIT_OR, targ, utf8("\xc2\x80" "a"), utf8("a\xc2\x80"));
    // U+0080 | U+0061 is U+00E1 at both positions, two bytes each. The result takes 4 bytes where
    // each operand had 3.
    EXPECT_EQ(hex(bytes(targ)), "c3a1c3a1");
    // The assignment form on an undefined left operand.
    SV* left = Zarn_sv_newmortal();
    // The left value is both target and operand, and being undefined it counts as an empty string,
    // so the right one comes through unchanged.
    Zarn_do_vop(OP_BIT_XOR, left, left, str("xy"));
    EXPECT_EQ(bytes(left), "xy");
    // An op type that is not one of the three bitwise operators must end in a panic.
    EXPECT_EQ(die_message([&] { Zarn_do_vop(OP_ADD, targ, str("a"), str("b")); }).rfind("panic: do_vop called for op", 0),
              0u);
}

// ================================================================ transliteration

class Trans : public SortPack {
  protected:
    PVOP op{};
    // Owns the memory that op.pv points into, so it has to stay unchanged while the op runs.
    std::vector<I16> table;

    // tr/from/to/ with the given modifiers, built the way the compiler builds it.
    void build(const std::string& from, const std::string& to, U8 priv) {
        // The table is indexed by byte value: -1 leaves a byte alone, -2 deletes it, and anything
        // from 0 up is the replacement.
        table.assign(258, -1);
        const bool del = priv & OPpTRANS_DELETE;
        std::vector<bool> seen(256, false);
        for (size_t i = 0; i < from.size(); ++i) {
            const U8 c = static_cast<U8>(from[i]);
            // When a character is listed twice in from, its first mapping wins.
            if (seen[c]) continue;
            seen[c] = true;
            // For from "abc" and to "x", a maps to x, and b and c repeat the last character and
            // give x too. With the delete flag b and c become -2. An empty to maps each character
            // to itself.
            if (i < to.size())
                table[c] = static_cast<U8>(to[i]);
            else if (del)
                table[c] = -2;
            else
                table[c] = to.empty() ? c : static_cast<U8>(to.back());
        }
        // An ASCII character mapped to 0x80 or above takes two bytes in UTF-8 instead of one, so
        // the result can outgrow the input. Mapping a to 0xe9 sets the flag.
        for (int c = 0; c < 256; ++c)
            if (table[c] >= 0x80 && c < 0x80) priv |= OPpTRANS_GROWS;
        OpTYPE_set(&op, OP_TRANS);
        op.op_private = priv;
        // Set after the table is filled, because assign may move its storage.
        op.pv = reinterpret_cast<char*>(table.data());
        ZN_op = &op;
    }
};

TEST_F(Trans, ByteTables) {
    struct Case {
        std::string from, to;
        U8 priv;
        std::string input;
        bool utf8_input;
        std::string want;
        I32 count;
    };
    // Deleted characters are counted as well, so aabbaa counts 6. With squash, the byte string
    // joins the x on both sides of the deleted b's into one, while the UTF-8 string keeps two. In
    // the last case 0xe9 is written as its two-byte encoding.
    const Case cases[] = {
        {"abc", "xyz", 0, "aabbcd", false, "xxyyzd", 5},
        {"abc", "x", 0, "abcd", false, "xxxd", 3},
        {"abc", "x", OPpTRANS_DELETE, "abcd", false, "xd", 3},
        {"ab", "x", OPpTRANS_SQUASH | OPpTRANS_DELETE, "aabbaa", false, "x", 6},
        {"ab", "x", OPpTRANS_SQUASH | OPpTRANS_DELETE, "aabbaa", true, "xx", 6},
        {"a", "a", OPpTRANS_IDENTICAL, "banana", false, "banana", 3},
        {"a", "\xe9", 0, "abc", true, "\xc3\xa9" "bc", 1},
    };
    for (const Case& c : cases) {
        build(c.from, c.to, c.priv);
        SV* sv = c.utf8_input ? utf8(c.input) : str(c.input);
        EXPECT_EQ(Zarn_do_trans(sv), c.count) << c.input;
        EXPECT_EQ(hex(bytes(sv)), hex(c.want)) << c.input;
    }
    // Counting works on read-only values; an empty target is not looked at.
    build("a", "a", OPpTRANS_IDENTICAL);
    SV* ro = str("aaa");
    // The identical table changes nothing, so counting must succeed. The next build replaces a
    // with b, and the same value is then refused.
    SvFLAG_on(ro, SVf_READONLY);
    EXPECT_EQ(Zarn_do_trans(ro), 3);
    build("a", "b", 0);
    EXPECT_EQ(die_message([&] { Zarn_do_trans(ro); }).rfind(ZN_no_modify, 0), 0u);
    // Without a table a lookup would follow a null pointer, so 0 has to be returned before the
    // table is used.
    op.pv = nullptr;
    EXPECT_EQ(Zarn_do_trans(str("")), 0);
}

// ================================================================ keys and values

TEST_F(SortPack, KeysAndValues) {
    HV* hv = Zarn_newHV();
    hv_store(hv, "a", 1, Zarn_newSViv(1), 0);
    hv_store(hv, "b", 1, Zarn_newSViv(2), 0);
    UNOP kop{};
    OP after{};
    kop.next = &after;
    // Selects the pad slot that the op uses as its target. SetUp has already put a scalar there.
    kop.targ = 2;
    ZN_op = &kop;
    // Runs one op type in one context. The hash is the only item pushed, and whatever lies above
    // base afterwards is the result.
    auto run = [&](unsigned type, U8 want) {
        OpTYPE_set(&kop, type);
        kop.flags = want;
        SV** base = ZN_stack_sp;
        SV** sp = stack_extend(base, 1);
        *++sp = hv;
        ZN_stack_sp = sp;
        EXPECT_EQ(Zarn_do_kv(), &after);
        std::vector<SV*> out(base + 1, ZN_stack_sp + 1);
        ZN_stack_sp = base;
        return out;
    };
    std::vector<SV*> keys = run(OP_KEYS, OPf_WANT_LIST);
    std::vector<std::string> names;
    for (SV* k : keys) names.push_back(bytes(k));
    // A hash gives its keys in no fixed order, so they are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    std::vector<SV*> both = run(OP_RV2HV, OPf_WANT_LIST);
    // This op type returns keys and values together, 2 * 2 = 4 items.
    EXPECT_EQ(both.size(), 4u);
    std::vector<SV*> count = run(OP_KEYS, OPf_WANT_SCALAR);
    ASSERT_EQ(count.size(), 1u);
    // In scalar context a single number is left, the count of keys.
    EXPECT_EQ(SvIV(count[0]), 2);
    // In void context the hash is taken off the stack and nothing replaces it.
    EXPECT_TRUE(run(OP_VALUES, OPf_WANT_VOID).empty());
}

}  // namespace
