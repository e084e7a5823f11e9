// Runtime utilities: string search and compiled search strings, pipes to
// child processes and signal installation, system helpers, broken-down
// time, start-up options and seeds, taint checks.
#include <gtest/gtest.h>

#define ZARN_TEST_CONSTRUCT_AT_START
#include "support.h"
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include "value/av.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "interp/interp.h"
#include "io/io.h"
#include "value/mg.h"
#include "zarn.h"
#include "compile/op.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/taint.h"
#include "base/util.h"
#include "base/util_rt.h"
#include "value/fbm.h"
#include "io/zarnio.h"

namespace {

// Accepts a normal exit with a nonzero status. A child that dies from a signal does not satisfy
// it.
bool failed(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

// Copies by the stored length and not up to a NUL, so text with embedded zero bytes compares in
// full.
std::string text(SV* sv) { return std::string(SvPVX(sv), SvCUR(sv)); }

SV* new_string(const std::string& s) { return Zarn_newSVpvn(s.data(), s.size()); }

// A statement with every warning category on, or every one off.
COP warn_cop;
// Warnings are looked up through the current statement, so the switch is made by pointing
// ZN_curcop at a static one. Being static, it stays valid between tests.
void set_warnings(uintptr_t which) {
    warn_cop.warnings = COPWARN_special(which);
    ZN_curcop = &warn_cop;
}

class UtilRt : public ::testing::Test {
   protected:
    // Resets the globals that earlier tests may have changed: warnings on, hooks and error holder
    // empty, taint state off. The real and effective ids are made equal, because a difference
    // between them is what the taint messages call setuid or setgid.
    void SetUp() override {
        set_warnings(COPWARN_ALL);
        ZN_dirty = false;
        ZN_stderrgv = nullptr;
        ZN_warnhook = nullptr;
        ZN_diehook = nullptr;
        ZN_errors = nullptr;
        ZN_tainting = false;
        ZN_tainted = false;
        ZN_taint_warn = false;
        ZN_unsafe = false;
        ZN_uid = ZN_euid = 1000;
        ZN_gid = ZN_egid = 1000;
        ZN_signals = 0;
        ZN_sig_pending = 0;
        ZN_sv_undef.sv_refcnt = SvREFCNT_IMMORTAL;  // as construction leaves it
        ZN_sv_undef.sv_flags = SVt_NULL | SVf_READONLY;
        // The array that maps a pipe's descriptor to its child's pid is created once and then
        // shared by the later tests.
        if (!ZN_fdpid) ZN_fdpid = Zarn_newAV();
    }
};

// ================================================================ string search

TEST_F(UtilRt, DelimcpyStopsAtUnescapedDelimiterAndCountsDroppedBytes) {
    // In the first source the escaped slash at offset 2 is copied without its backslash, so
    // copying stops at offset 4 with 3 bytes counted. With room for 2 bytes the reported length is
    // still 3: it counts what the text needs, and a length not below the room tells the caller
    // that the copy was cut and has no terminator.
    struct Case {
        std::string src;
        size_t room;           // destination bytes
        std::string written;   // bytes that land in the destination
        bool nul;              // a terminator fits
        I32 len;               // reported length
        size_t stop;           // source offset where copying stopped
    } cases[] = {
        {"a\\/b/c", 16, "a/b", true, 3, 4},
        {"a\\/b/c", 2, "a/", false, 3, 4},
        {"a\\xb/c", 16, "a\\xb", true, 4, 4},   // other escapes keep the backslash
        {"abc\\", 16, "abc\\", true, 4, 4},     // a final backslash is a plain byte
        {"abc", 16, "abc", true, 3, 3},          // no delimiter: the whole range
        {"/x", 16, "", true, 0, 0},
    };
    for (const Case& c : cases) {
        char dst[16];
        // The '#' filling makes a missing terminator visible, since the byte after the written
        // text then still reads '#'.
        memset(dst, '#', sizeof dst);
        I32 len = -1;
        const char* end = Zarn_delimcpy(dst, dst + c.room, c.src.data(), c.src.data() + c.src.size(), '/', &len);
        EXPECT_EQ(std::string(dst, c.written.size()), c.written) << c.src;
        EXPECT_EQ(dst[c.written.size()], c.nul ? '\0' : '#') << c.src;
        EXPECT_EQ(len, c.len) << c.src;
        EXPECT_EQ(end - c.src.data(), static_cast<ptrdiff_t>(c.stop)) << c.src;
    }
}

// The three searches share one table. An empty needle is found at the start going forward and at
// the end going backward, so in "abc" it gives 0 and 3. Overlapping matches count, which is why
// the last "aa" in "aaaa" is at 2.
TEST_F(UtilRt, PlainSearchesFindFirstAndLastOccurrence) {
    struct Case {
        const char* big;
        const char* little;
        int first;  // -1: none
        int last;
    } cases[] = {
        {"abcabc", "bc", 1, 4}, {"abcabc", "abcabc", 0, 0}, {"abcabc", "abcabcd", -1, -1},
        {"aaaa", "aa", 0, 2},   {"abc", "", 0, 3},           {"", "", 0, 0},
        {"abc", "d", -1, -1},   {"xyz", "z", 2, 2},
    };
    for (const Case& c : cases) {
        const char* big = c.big;
        const char* bigend = big + strlen(big);
        const char* little = c.little;
        const char* lend = little + strlen(little);
        const char* f = Zarn_ninstr(big, bigend, little, lend);
        const char* l = Zarn_rninstr(big, bigend, little, lend);
        const char* i = Zarn_instr(big, little);
        EXPECT_EQ(f ? f - big : -1, c.first) << big << " / " << little;
        EXPECT_EQ(i ? i - big : -1, c.first) << big << " / " << little;
        EXPECT_EQ(l ? l - big : -1, c.last) << big << " / " << little;
    }
    const char* s = "abc";
    // A null needle is treated as found at the start of the subject.
    EXPECT_EQ(Zarn_instr(s, nullptr), s);
    // instr stops at the subject's terminator, ninstr at the given end.
    const char embedded[] = "ab\0cd";
    EXPECT_EQ(Zarn_instr(embedded, "cd"), nullptr);
    EXPECT_EQ(Zarn_ninstr(embedded, embedded + 5, "cd", "cd" + 2), embedded + 3);
}

TEST_F(UtilRt, FoldTablesAndCaseInsensitiveComparison) {
    // Each entry holds the other case of a letter, or the byte itself if it has no case. Both
    // tables must agree here because the program runs in the C locale.
    for (int c = 0; c < 256; ++c) {
        const int other = isupper(c) ? tolower(c) : islower(c) ? toupper(c) : c;  // C locale
        EXPECT_EQ(ZN_fold[c], other) << c;
        EXPECT_EQ(ZN_fold_locale[c], other) << c;
    }
    EXPECT_EQ(Zarn_ibcmp("Ab", "aB", 2), 0);
    EXPECT_EQ(Zarn_ibcmp("a", "[", 1), 1);  // only letters fold
    // The length limits the comparison to "ab" in both strings, so the differing third byte is not
    // seen. A length of 0 compares equal whatever the bytes are.
    EXPECT_EQ(Zarn_ibcmp("abc", "abd", 2), 0);
    EXPECT_EQ(Zarn_ibcmp("x", "y", 0), 0);
    EXPECT_EQ(Zarn_ibcmp_locale("HeLLo", "hello", 5), 0);
}

// Compiling alters the value itself. An empty string without the tail flag is left alone.
// Otherwise the value takes the PVGV type without a glob body, gets the VALID mark and carries bm
// magic.
TEST_F(UtilRt, CompilingKeepsEmptyStringsAndMarksShortOnes) {
    SV* empty = new_string("");
    const U32 before = SvFLAGS(empty);
    Zarn_fbm_compile(empty, 0);
    EXPECT_EQ(SvFLAGS(empty), before);

    SV* ab = new_string("ab");
    Zarn_fbm_compile(ab, 0);
    EXPECT_EQ(SvTYPE(ab), SVt_PVGV);
    EXPECT_FALSE(isGV_with_GP(ab));
    EXPECT_TRUE(SvVALID(ab));
    EXPECT_FALSE(SvTAIL(ab));
    EXPECT_EQ(text(ab), "ab");
    EXPECT_NE(Zarn_mg_find(ab, ZARN_MAGIC_bm), nullptr);

    // The tail flag appends a newline to the text. The integer flag set here beforehand must be
    // gone afterwards.
    SV* tail = new_string("ab");
    SvIOK_on(tail);
    Zarn_fbm_compile(tail, FBMcf_TAIL_DOLLAR);
    EXPECT_EQ(text(tail), "ab\n");
    EXPECT_TRUE(SvTAIL(tail));
    EXPECT_FALSE(SvIOK(tail) || SvIOKp(tail));
    EXPECT_GE(SvLEN(tail), SvCUR(tail) + 257);  // three bytes: a table follows
    // Entries give the distance from a byte to the end of the text. In "ab\n" the newline is last,
    // so 0, and 'a' is two places before it, so 2.
    EXPECT_EQ(BmTABLE(tail)['\n'], 0);
    EXPECT_EQ(BmTABLE(tail)['a'], 2);
    EXPECT_EQ(BmFLAGS(tail), FBMcf_TAIL_DOLLAR);
    EXPECT_EQ(BmUSEFUL(tail), 100);
}

// BmPREVIOUS is the offset of the rare byte in the text, the first one if it occurs more than
// once: "eee" gives 0, and the text with two \x01 bytes gives 1. That literal is written in two
// parts because "\x01b" would be read as a single escape.
TEST_F(UtilRt, CompilingFindsTheRareByteAndBuildsTheSkipTable) {
    struct Case {
        const char* s;
        char rare;
        U32 previous;
    } cases[] = {{"hello", 'h', 0}, {"aab", 'b', 2}, {"eee", 'e', 0}, {"a\x01" "b\x01", '\x01', 1}};
    for (const Case& c : cases) {
        SV* sv = new_string(c.s);
        Zarn_fbm_compile(sv, 0);
        EXPECT_EQ(BmRARE(sv), static_cast<U8>(c.rare)) << c.s;
        EXPECT_EQ(BmPREVIOUS(sv), c.previous) << c.s;
    }

    // In "abcab" the last 'b' is at distance 0, the last 'a' at 1 and 'c' at 2. A byte that
    // doesn't occur gets 5, the whole length, since the search may then move past it entirely.
    SV* sv = new_string("abcab");
    Zarn_fbm_compile(sv, 0);
    const U8* table = BmTABLE(sv);
    for (int v = 0; v < 256; ++v) {
        const int expected = v == 'b' ? 0 : v == 'a' ? 1 : v == 'c' ? 2 : 5;
        EXPECT_EQ(table[v], expected) << v;
    }

    // Long texts: distances come from the last 255 bytes only.
    std::string lng = "z" + std::string(299, 'a') + "b";
    // The text is 301 bytes long and 'z' is 300 places from its end. That lies outside the part
    // the table covers, so 'z' gets 255, the largest value a table byte can hold.
    SV* big = new_string(lng);
    Zarn_fbm_compile(big, 0);
    EXPECT_EQ(BmTABLE(big)['b'], 0);
    EXPECT_EQ(BmTABLE(big)['a'], 1);
    EXPECT_EQ(BmTABLE(big)['z'], 255);
}

// Turns the returned pointer into an offset, or -1 for no match, so that results can stand in
// tables. The search is given its end pointer and doesn't depend on the subject's terminator.
int search(SV* little, const std::string& big, U32 flags = 0) {
    unsigned char* b = reinterpret_cast<unsigned char*>(const_cast<char*>(big.data()));
    const char* r = Zarn_fbm_instr(b, b + big.size(), little, flags);
    return r ? static_cast<int>(r - big.data()) : -1;
}

// A literal compiled with the tail flag ends in a newline, but a subject that simply ends there
// matches as well: "xabc" and "xabc\n" both give 1. With FBMrf_MULTILINE a newline in the middle
// will also do, so "xa\nb" matches "a" at 1, while "xab" has neither a newline nor an end after
// the 'a' and fails.
TEST_F(UtilRt, TailLiteralsMatchOnlyAtTheEnd) {
    struct Case {
        const char* literal;
        const char* subject;
        U32 flags;
        int at;
    } cases[] = {
        {"abc", "xabc\n", 0, 1},
        {"abc", "xabc", 0, 1},
        {"abc", "abcx", 0, -1},
        {"abc", "abc", 0, 0},           // one byte shorter than the text
        {"abc", "ab", 0, -1},
        {"abc", "abc\nxyz", FBMrf_MULTILINE, 0},
        {"abc", "xyzabc", FBMrf_MULTILINE, 3},  // end of the range, no newline
        {"", "xy\n", 0, 2},              // just the newline
        {"", "xy", 0, 2},
        {"a", "ba\n", 0, 1},
        {"a", "ab", 0, -1},
        {"a", "xab", FBMrf_MULTILINE, -1},
        {"a", "xa\nb", FBMrf_MULTILINE, 1},
        {"a", "xxa", FBMrf_MULTILINE, 2},
        {"a", "xyz", FBMrf_MULTILINE, -1},
    };
    for (const Case& c : cases) {
        SV* sv = new_string(c.literal);
        Zarn_fbm_compile(sv, FBMcf_TAIL_DOLLAR);
        EXPECT_EQ(search(sv, c.subject, c.flags), c.at) << c.literal << " in " << c.subject;
    }
}

TEST_F(UtilRt, CompiledSearchAgreesWithPlainSearch) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(12345);
    auto random_text = [&](size_t n, int alphabet) {
        std::string s(n, 'a');
        for (char& ch : s) ch = static_cast<char>('a' + rng() % alphabet);
        return s;
    };
    for (int round = 0; round < 2000; ++round) {
        // Two to five letters, literals of 1 to 6 bytes and subjects of 0 to 39 bytes. So few
        // letters produce many repeats, partial matches and overlaps, and some subjects are
        // shorter than the literal or empty.
        const int alphabet = 2 + static_cast<int>(rng() % 4);
        const std::string lit = random_text(1 + rng() % 6, alphabet);
        const std::string big = random_text(rng() % 40, alphabet);
        SV* sv = new_string(lit);
        Zarn_fbm_compile(sv, 0);
        // The C library's search is the reference. These literals have no tail, so the multiline
        // flag must not change the answer.
        const void* m = memmem(big.data(), big.size(), lit.data(), lit.size());
        const int expected = m ? static_cast<int>(static_cast<const char*>(m) - big.data()) : -1;
        ASSERT_EQ(search(sv, big), expected) << lit << " in " << big;
        ASSERT_EQ(search(sv, big, FBMrf_MULTILINE), expected) << lit << " in " << big;
    }
}

TEST_F(UtilRt, UncompiledOrInvalidatedValuesUsePlainSearch) {
    SV* sv = new_string("abcd");
    Zarn_fbm_compile(sv, 0);
    // A new text of the same length with the table left behind but VALID
    // gone, as after an assignment: the stale table must not be used.
    memcpy(SvPVX(sv), "wxyz", 4);
    SvFLAG_off(sv, SVpbm_VALID);
    // The old text stands at 0 and the new one at 4, so the answer shows which of them was
    // searched for.
    EXPECT_EQ(search(sv, "abcdwxyz"), 4);

    // A value that was never compiled can be passed as it is. The result is the same, so compiling
    // is a matter of speed.
    SV* plain = new_string("needle");
    EXPECT_EQ(search(plain, "haystack with a needle"), 16);
    EXPECT_EQ(search(plain, "haystack"), -1);
}

// Builds the study index of a subject the way the study operator does.
struct StudyIndex {
    // For each byte value, the offset of its first occurrence, or -1 if the subject lacks it.
    std::vector<I32> first = std::vector<I32>(256, -1);
    // For each position, the distance to the next occurrence of the same byte. The last one of a
    // chain holds minus its own offset, so a value that isn't positive ends the chain.
    std::vector<I32> next;
    // Runs from the end so that the following occurrence is already known. For "abab", position 3
    // gets -3 and position 2 gets -2, then positions 1 and 0 each get 2, and the first offsets end
    // up as a = 0 and b = 1.
    explicit StudyIndex(const std::string& s) : next(s.size()) {
        for (I32 p = static_cast<I32>(s.size()) - 1; p >= 0; --p) {
            I32& f = first[static_cast<U8>(s[p])];
            next[p] = f >= 0 ? f - p : -p;
            f = p;
        }
        // The globals point into these vectors, so the index has to stay alive for as long as the
        // subject is searched. Building a second index redirects them.
        ZN_screamfirst = first.data();
        ZN_screamnext = next.data();
    }
};

// The three matches start at 0, 13 and 26. The 'h' inside "there", at offset 20, is on the same
// chain and has to be rejected by comparing the rest of the text.
TEST_F(UtilRt, StudiedSearchWalksTheRareByteChain) {
    const std::string subject = "hello world, hello there, hello";
    SV* big = new_string(subject);
    StudyIndex index(subject);
    SV* little = new_string("hello");
    Zarn_fbm_compile(little, 0);

    // A cursor of -1 starts at the head of the chain. The search stores its position there, so
    // repeating the call with the same variable continues after the previous match. Each new
    // search below therefore sets it back to -1.
    I32 cursor = -1;
    std::vector<int> found;
    while (const char* r = Zarn_screaminstr(big, little, 0, 0, &cursor, 0)) found.push_back(static_cast<int>(r - SvPVX(big)));
    EXPECT_EQ(found, (std::vector<int>{0, 13, 26}));

    cursor = -1;
    // The final argument asks for the last match instead of the next one.
    const char* last = Zarn_screaminstr(big, little, 0, 0, &cursor, 1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last - SvPVX(big), 26);

    cursor = -1;
    // A start shift of 1 rules out the match at offset 0, so the one at 13 is the first allowed.
    const char* shifted = Zarn_screaminstr(big, little, 1, 0, &cursor, 0);
    ASSERT_NE(shifted, nullptr);
    EXPECT_EQ(shifted - SvPVX(big), 13);

    // The subject has no x, y or z, so there is no chain to follow.
    SV* absent = new_string("xyz");
    Zarn_fbm_compile(absent, 0);
    cursor = -1;
    EXPECT_EQ(Zarn_screaminstr(big, absent, 0, 0, &cursor, 0), nullptr);
}

TEST_F(UtilRt, StudiedSearchChecksTailLiteralsAtTheEnd) {
    const std::string subject = "abc xyz";
    SV* big = new_string(subject);
    StudyIndex index(subject);
    SV* little = new_string("xyz");
    Zarn_fbm_compile(little, FBMcf_TAIL_DOLLAR);  // "xyz\n": no such text in the subject
    I32 cursor = -1;
    const char* r = Zarn_screaminstr(big, little, 0, 0, &cursor, 0);
    ASSERT_NE(r, nullptr);
    // The match at 4 takes the three bytes up to the subject's end, and the end stands in for the
    // newline.
    EXPECT_EQ(r - SvPVX(big), 4);
    cursor = -1;
    EXPECT_EQ(Zarn_screaminstr(big, little, 0, 1, &cursor, 0), nullptr);  // tail needs end shift <= 0
}

// ================================================================ processes and signals

std::string read_all(int fd) {
    std::string out;
    char buf[256];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        // An interrupted read is repeated. Any other error ends the loop like end of file, so a
        // failure shows up as missing text in the caller's comparison.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// ECHILD means that no child exists, running or finished. A running child makes the call return 0
// and a finished one returns its pid, so either gives false. WNOHANG keeps the check from
// blocking.
bool no_children_left() { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

// The status is in the form wait reports, with the exit code in the upper byte: exit 3 gives 3 <<
// 8 = 768.
TEST_F(UtilRt, PopenReadsACommandsOutputAndPcloseReturnsItsStatus) {
    struct Case {
        const char* cmd;
        const char* out;
        int status;
    } cases[] = {
        {"echo hello", "hello\n", 0},
        {"printf 'a b' ; exit 3", "a b", 3 << 8},
        {"/bin/echo one two", "one two\n", 0},
    };
    for (const Case& c : cases) {
        ZarnIO* f = Zarn_my_popen(c.cmd, "r");
        ASSERT_NE(f, nullptr) << c.cmd;
        EXPECT_EQ(read_all(Zarn_ZarnIO_fileno(f)), c.out) << c.cmd;
        // A marker value. After a command that failed, closing must have replaced it with 0. For a
        // successful command nothing is asserted about errno.
        errno = 1234;
        EXPECT_EQ(Zarn_my_pclose(f), c.status) << c.cmd;
        if (c.status) {
            EXPECT_EQ(errno, 0);
        }
    }
    EXPECT_TRUE(no_children_left());
}

TEST_F(UtilRt, PopenWritesToACommandThroughTheLowerDescriptor) {
    char path[] = "/tmp/utilrt_popen_XXXXXX";
    const int tmp = mkstemp(path);
    ASSERT_GE(tmp, 0);
    close(tmp);
    // The descriptor is closed again right away, so the next one opened in this process gets the
    // same number. The check on fd below depends on nothing being opened in between.
    const int probe = dup(0);  // the lowest free descriptor
    close(probe);

    const std::string cmd = std::string("tr a-z A-Z > ") + path;
    ZarnIO* f = Zarn_my_popen(cmd.c_str(), "w");
    ASSERT_NE(f, nullptr);
    const int fd = Zarn_ZarnIO_fileno(f);
    EXPECT_EQ(fd, probe);  // the child's read end had the lower number
    // The array is indexed by descriptor and holds the child's pid. Closing the pipe looks the pid
    // up there, so it has to be stored under the descriptor the parent finally keeps.
    SV** slot = Zarn_av_fetch(ZN_fdpid, fd, 0);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(SvTYPE(*slot), SVt_IV);
    EXPECT_EQ(SvIVX(*slot), ZN_forkprocess);
    ASSERT_EQ(write(fd, "piped text\n", 11), 11);
    // Closing sends end of file to the command and waits for it to finish. The output file must
    // not be read before that.
    EXPECT_EQ(Zarn_my_pclose(f), 0);
    EXPECT_EQ(Zarn_av_fetch(ZN_fdpid, fd, 0), nullptr);  // the slot holds undef again

    const int in = open(path, O_RDONLY);
    EXPECT_EQ(read_all(in), "PIPED TEXT\n");
    close(in);
    unlink(path);
}

// The exec fails in the child, yet the parent gets null and the errno value, so the error has to
// travel back before the call returns. The second command has arguments but nothing that needs a
// shell. A shell would have started successfully and hidden the error.
TEST_F(UtilRt, PopenOfAMissingProgramFailsWithTheExecError) {
    for (const char* cmd : {"/nonexistent/program", "/nonexistent/program with args"}) {
        errno = 0;
        EXPECT_EQ(Zarn_my_popen(cmd, "r"), nullptr) << cmd;
        EXPECT_EQ(errno, ENOENT) << cmd;
    }
    SV* args[] = {new_string("/nonexistent/program"), new_string("x")};
    errno = 0;
    EXPECT_EQ(Zarn_my_popen_list("r", 2, args), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // The failed calls must also have collected their children, or finished processes would be
    // left over.
    EXPECT_TRUE(no_children_left());
}

// The printf command repeats its format for each remaining argument, which gives "a;b|" and
// "$HOME|". A shell would have split the command at the semicolon and expanded the variable.
TEST_F(UtilRt, PopenListRunsTheArgumentsWithoutAShell) {
    SV* args[] = {new_string("printf"), new_string("%s|"), new_string("a;b"), new_string("$HOME")};
    ZarnIO* f = Zarn_my_popen_list("r", 4, args);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_all(Zarn_ZarnIO_fileno(f)), "a;b|$HOME|");
    EXPECT_EQ(Zarn_my_pclose(f), 0);
}

// Does nothing on purpose. A handler, unlike an ignored signal, interrupts a blocking call, and
// its address serves to recognise the installed action in the signal test.
void count_signal(int, siginfo_t*, void*) {}

// A timer that keeps interrupting system calls of this process.
struct Interrupter {
    // The action that was in force before, put back by the destructor.
    struct sigaction old;
    // The handler is installed before the timer starts, because the default action of SIGALRM
    // would end the process. The interval is given in microseconds and has to stay below one
    // second, the limit of that field.
    explicit Interrupter(long usec) {
        struct sigaction act;
        memset(&act, 0, sizeof act);
        act.sa_sigaction = count_signal;
        act.sa_flags = SA_SIGINFO;  // no SA_RESTART: calls fail with EINTR
        sigaction(SIGALRM, &act, &old);
        itimerval t{{0, usec}, {0, usec}};
        setitimer(ITIMER_REAL, &t, nullptr);
    }
    ~Interrupter() {
        itimerval off{};
        // The timer stops before the old action returns. In the other order a late alarm could
        // meet the default action and end the test program.
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &old, nullptr);
    }
};

// An alarm every 200 microseconds hits the calls in which the parent waits for the exec result and
// for the child. An interruption that wasn't retried would show up as a wrong errno or a wrong
// status.
TEST_F(UtilRt, InterruptedStatusReadsAndWaitsAreRetried) {
    Interrupter alarm(200);
    for (int i = 0; i < 20; ++i) {
        errno = 0;
        ASSERT_EQ(Zarn_my_popen("/nonexistent/program", "r"), nullptr) << i;
        ASSERT_EQ(errno, ENOENT) << i;
    }
    // The child sleeps for 0.2 seconds, long enough for many alarms during the wait. The exit code
    // must still arrive, as 7 << 8.
    ZarnIO* f = Zarn_my_popen("sleep 0.2; exit 7", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Zarn_my_pclose(f), 7 << 8);
    EXPECT_TRUE(no_children_left());
}

TEST_F(UtilRt, Wait4pidReportsInterruptionsAndRefusesProcessZero) {
    // Process 0 is refused before any system call, so the marker in errno survives.
    errno = 4321;
    int status = 0;
    EXPECT_EQ(Zarn_wait4pid(0, &status, 0), -1);
    EXPECT_EQ(errno, 4321);

    // The child exits only once the parent closes its end of the pipe, so
    // the first wait is still waiting when the timer interrupts it.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The child must drop its own copy of the write end. While it held one, its read would
        // never see end of file.
        close(gate[1]);
        char byte;
        while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
        }
        // Leaves without running exit handlers or returning into the test framework, which belong
        // to the parent.
        _exit(5);
    }
    close(gate[0]);
    {
        Interrupter alarm(50000);
        // The alarm comes after 50 milliseconds while the child is still held back. Unlike closing
        // a pipe, this call doesn't retry by itself: the caller gets -1 with EINTR and may wait
        // again.
        EXPECT_EQ(Zarn_wait4pid(child, &status, 0), -1);
        EXPECT_EQ(errno, EINTR);
    }
    // Releases the child. The second wait runs without the timer and gets exit code 5.
    close(gate[1]);
    EXPECT_EQ(Zarn_wait4pid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 5);
}

// The command "-" forks without running a program, so this call returns twice: null in the child,
// a handle in the parent. In the child standard output is the pipe, and what it writes there is
// read back below.
TEST_F(UtilRt, ForkOnlyOpenGivesTheChildNullAndItsOwnPid) {
    ZarnIO* f = Zarn_my_popen("-", "r");
    if (!f) {
        // The child: report what it sees on the pipe and leave.
        GV* gv = Zarn_gv_fetchpv("$", GV_ADD | GV_NOTQUAL, SVt_PV);
        // The pid variable must hold the child's own number, not the parent's, and still be
        // read-only after the update.
        const bool pid_ok = GvSV(gv) && SvIOK(GvSV(gv)) && SvIVX(GvSV(gv)) == getpid() && SvREADONLY(GvSV(gv));
        const std::string report = std::string(ZN_forkprocess == 0 ? "fork0 " : "forkX ") + (pid_ok ? "pid" : "nopid");
        if (write(1, report.data(), report.size()) < 0) _exit(2);
        // Without this the child would go on and run the rest of the tests as a second process.
        _exit(0);
    }
    EXPECT_GT(ZN_forkprocess, 0);
    EXPECT_EQ(read_all(Zarn_ZarnIO_fileno(f)), "fork0 pid");
    EXPECT_EQ(Zarn_my_pclose(f), 0);
}

TEST_F(UtilRt, RsignalInstallsActionsWithTheRightFlags) {
    // The standard constants have the type of a one-argument handler, while Sighandler_t takes
    // three. The cast goes through a function type without arguments.
    const Sighandler_t ign = reinterpret_cast<Sighandler_t>(reinterpret_cast<void (*)(void)>(SIG_IGN));
    const Sighandler_t dfl = reinterpret_cast<Sighandler_t>(reinterpret_cast<void (*)(void)>(SIG_DFL));
    struct sigaction now;

    ZN_signals = 0;
    // Ignoring SIGCHLD must also set SA_NOCLDWAIT, so that finished children don't stay behind as
    // zombies.
    Zarn_rsignal(SIGCHLD, ign);
    sigaction(SIGCHLD, nullptr, &now);
    EXPECT_TRUE(now.sa_flags & SA_NOCLDWAIT);
    EXPECT_FALSE(now.sa_flags & SA_RESTART);
    EXPECT_EQ(Zarn_rsignal_state(SIGCHLD), ign);
    // Each call returns the action it replaced. Going back to the default here matters to other
    // tests too, because an ignored SIGCHLD would discard the exit statuses they wait for.
    EXPECT_EQ(Zarn_rsignal(SIGCHLD, dfl), ign);

    Zarn_rsignal(SIGUSR1, count_signal);
    sigaction(SIGUSR1, nullptr, &now);
    EXPECT_FALSE(now.sa_flags & (SA_NOCLDWAIT | SA_RESTART));

    // The signal mode is read when the handler is installed, so the same handler has to be
    // installed again before SA_RESTART shows up.
    ZN_signals = 1;  // immediate delivery
    Zarn_rsignal(SIGUSR1, count_signal);
    sigaction(SIGUSR1, nullptr, &now);
    EXPECT_TRUE(now.sa_flags & SA_RESTART);
    EXPECT_EQ(Zarn_rsignal_state(SIGUSR1), count_signal);

    Sigsave_t saved;
    // Saving installs the new action and keeps the full old one in the caller's structure. The
    // pair must use the same signal number.
    EXPECT_EQ(Zarn_rsignal_save(SIGUSR1, ign, &saved), 0);
    EXPECT_EQ(Zarn_rsignal_state(SIGUSR1), ign);
    EXPECT_EQ(Zarn_rsignal_restore(SIGUSR1, &saved), 0);
    EXPECT_EQ(Zarn_rsignal_state(SIGUSR1), count_signal);

    // A number that isn't a signal gives the error value instead of a previous handler.
    EXPECT_EQ(Zarn_rsignal(-5, ign), reinterpret_cast<Sighandler_t>(reinterpret_cast<void (*)(void)>(SIG_ERR)));
}

TEST_F(UtilRt, SetenvAndByteReversal) {
    Zarn_my_setenv("UTILRT_VAR", "one");
    EXPECT_STREQ(getenv("UTILRT_VAR"), "one");
    // A null value removes the variable, while an empty string keeps it with no content.
    Zarn_my_setenv("UTILRT_VAR", nullptr);
    EXPECT_EQ(getenv("UTILRT_VAR"), nullptr);
    Zarn_my_setenv("UTILRT_VAR", "");
    EXPECT_STREQ(getenv("UTILRT_VAR"), "");

    struct Case {
        std::string in, out;
    } cases[] = {{"\1\2\3\4\5", "\5\4\3\2\1"}, {"ab", "ba"}, {"x", "x"}, {"", ""}};
    // Takes a copy of each row because the bytes are reversed in place. Odd lengths keep their
    // middle byte, and lengths 0 and 1 stay as they are.
    for (Case c : cases) {
        Zarn_my_swabn(c.in.data(), static_cast<int>(c.in.size()));
        EXPECT_EQ(c.in, c.out);
    }
}

// ================================================================ system helpers

TEST_F(UtilRt, RepeatcpyEqualsPlainRepetition) {
    for (const std::string from : {"a", "xy", "abc", "1234567"}) {
        for (I32 count = 0; count <= 40; ++count) {
            std::string expected;
            for (I32 i = 0; i < count; ++i) expected += from;
            // Eight filler bytes follow the expected text. They must be intact afterwards, which
            // shows that nothing is written past the end and that no terminator is added. For a
            // count of 0 the filler is all there is.
            std::string to(expected.size() + 8, '#');
            Zarn_repeatcpy(to.data(), from.data(), static_cast<I32>(from.size()), count);
            EXPECT_EQ(to, expected + std::string(8, '#')) << from << " x " << count;
        }
    }
}

// A directory of candidate scripts for the -S search.
struct ScriptDir {
    std::string dir;
    std::string old_cwd;
    std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    // Creates a private directory and notes the current one. PATH was saved by the member
    // initialiser before any test changes it.
    ScriptDir() {
        char tmpl[] = "/tmp/utilrt_path_XXXXXX";
        dir = mkdtemp(tmpl);
        char cwd[4096];
        old_cwd = getcwd(cwd, sizeof cwd);
    }
    void file(const std::string& name, mode_t mode) const {
        const std::string p = dir + "/" + name;
        const int fd = open(p.c_str(), O_CREAT | O_WRONLY, mode);
        close(fd);
        // The mode given to open is reduced by the process's umask, so it is set again to get
        // exactly the bits the test relies on.
        chmod(p.c_str(), mode);
    }
    void subdir(const std::string& name) const { mkdir((dir + "/" + name).c_str(), 0755); }
    // PATH is restored and the directory left before it is deleted, since a test may have made it
    // the current one. If changing back fails, the directory is left in place.
    ~ScriptDir() {
        setenv("PATH", old_path.c_str(), 1);
        if (chdir(old_cwd.c_str()) != 0) return;
        const std::string cmd = "/bin/rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) return;
    }
};

// Passes 0 as the last argument, so a failed search returns null and not an error message, and
// this turns null into "(null)". The result belongs to the caller and is freed after copying.
std::string found(const char* name, bool search = true) {
    char* p = Zarn_find_script(name, search, nullptr, 0);
    std::string s = p ? p : "(null)";
    Zarn_safesysfree(p);
    return s;
}

TEST_F(UtilRt, FindScriptSearchesPathForRunnableFiles) {
    ScriptDir d;
    d.file("runme", 0755);
    d.file("readonly", 0644);
    d.subdir("adir");
    // An entry far longer than usual must be passed over without ending the search, since the real
    // directory comes after it.
    const std::string longentry(1023, 'x');
    setenv("PATH", ("/nonexistent:" + longentry + ":" + d.dir).c_str(), 1);

    EXPECT_EQ(found("runme"), d.dir + "/runme");
    EXPECT_EQ(found("runme", false), "runme");
    EXPECT_EQ(found("sub/runme"), "sub/runme");  // a name with a slash is not searched
    // A file without execute permission and a directory are passed over even though the name
    // exists. For "runme" with searching turned off, the name came back unchanged.
    EXPECT_EQ(found("readonly"), "(null)");
    EXPECT_EQ(found("adir"), "(null)");
    EXPECT_EQ(found(nullptr), "(null)");

    // An empty entry is the current directory.
    ASSERT_EQ(chdir(d.dir.c_str()), 0);
    // The result carries no directory in front, because an empty entry adds neither a dot nor a
    // slash.
    setenv("PATH", "/nonexistent::", 1);
    EXPECT_EQ(found("runme"), "runme");
}

// Here the last argument is 1, so failure ends the process with a message. A file found but not
// runnable is named with its full path. The hint about '.' appears when the file lies in the
// current directory and PATH doesn't include it; "." and an empty entry both count as including
// it.
TEST_F(UtilRt, FindScriptFailuresExplainThemselves) {
    ScriptDir d;
    d.file("readonly", 0644);
    d.file("here", 0755);
    d.subdir("adir");
    ASSERT_EQ(chdir(d.dir.c_str()), 0);
    struct Case {
        std::string path;
        const char* name;
        std::string message;
    } cases[] = {
        {d.dir, "readonly", "Can't execute " + d.dir + "/readonly"},
        {"/nonexistent", "here", "Can't find here on PATH, '.' not in PATH"},
        {"/nonexistent", "absent", "Can't find absent on PATH"},   // nothing here either
        {"/nonexistent", "adir", "Can't find adir on PATH"},       // a directory does not count
        {"/nonexistent:.", "absent", "Can't find absent on PATH"},
        {"/nonexistent:", "absent", "Can't find absent on PATH"},
    };
    for (const Case& c : cases) {
        setenv("PATH", c.path.c_str(), 1);
        EXPECT_EXIT(Zarn_find_script(c.name, true, nullptr, 1), failed, "^" + c.message + "\\.\n$") << c.name;
    }
}

TEST_F(UtilRt, TableAccessorsAndEnvironmentLookups) {
    EXPECT_EQ(Zarn_get_vtbl(0), &ZN_vtbl_sv);
    EXPECT_EQ(Zarn_get_vtbl(10), &ZN_vtbl_arylen);
    EXPECT_EQ(Zarn_get_vtbl(18), &ZN_vtbl_bm);
    EXPECT_EQ(Zarn_get_vtbl(29), &ZN_vtbl_utf8);
    // Number 11 is a gap inside the range, and the others lie outside it. All four give null and
    // not an error.
    for (int n : {11, 30, -1, 1000}) EXPECT_EQ(Zarn_get_vtbl(n), nullptr) << n;
    EXPECT_STREQ(Zarn_get_no_modify(), "Modification of a read-only value attempted");
    EXPECT_EQ(Zarn_get_context(), nullptr);

    setenv("UTILRT_EMPTY", "", 1);
    unsigned long len = 99;
    const char* v = Zarn_getenv_len("UTILRT_EMPTY", &len);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(len, 0u);
    unsetenv("UTILRT_EMPTY");
    // The marker shows that the length is left alone when the variable doesn't exist. A variable
    // that is set but empty gives a non-null pointer and 0, so the two cases can be told apart.
    len = 99;
    EXPECT_EQ(Zarn_getenv_len("UTILRT_EMPTY", &len), nullptr);
    EXPECT_EQ(len, 99u);
}

TEST_F(UtilRt, GetcwdSvMatchesTheSystem) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    SV* sv = Zarn_newSV(0);
    EXPECT_TRUE(Zarn_getcwd_sv(sv));
    EXPECT_EQ(text(sv), cwd);
    EXPECT_EQ(Zarn_my_dirfd(nullptr), -1);
    DIR* dir = opendir(".");
    EXPECT_EQ(Zarn_my_dirfd(dir), dirfd(dir));
    closedir(dir);
}

// The pattern may be passed directly or through a reference. A plain string or a null pointer
// gives null, so the result can serve as the test for "is this a pattern".
TEST_F(UtilRt, GetReArgFindsThePatternBehindAReference) {
    SV* rx = Zarn_newSV_type(SVt_REGEXP);
    SV* ref = Zarn_newRV(rx);
    EXPECT_EQ(Zarn_get_re_arg(ref), rx);
    EXPECT_EQ(Zarn_get_re_arg(rx), rx);
    EXPECT_EQ(Zarn_get_re_arg(new_string("abc")), nullptr);
    EXPECT_EQ(Zarn_get_re_arg(nullptr), nullptr);
}

// A glob named `name` with an I/O handle of type code `type`, built on the
// record layouts (no symbol table needed).
struct FakeHandle {
    SV gv{};
    XPVGV gvbody{};
    GP gp{};
    SV io{};
    XPVIO iobody{};
    // Storage for the name record, aligned for its header. The header, the name and its terminator
    // must fit in these 64 bytes.
    alignas(HEK) char hekbuf[64]{};
    // Links the parts to each other by address, so an object must not be copied or moved once
    // built. The counts are immortal because the values are members here and must never be
    // released through a falling reference count.
    FakeHandle(const char* name, char type) {
        HEK* hek = reinterpret_cast<HEK*>(hekbuf);
        hek->hek_len = static_cast<I32>(strlen(name));
        memcpy(hek->hek_key, name, strlen(name) + 1);
        gv.sv_any = &gvbody;
        gv.sv_flags = SVt_PVGV | SVpgv_GP;
        gv.sv_refcnt = SvREFCNT_IMMORTAL;
        gv.sv_u.gp = &gp;
        gvbody.xiv_u.namehek = hek;
        io.sv_any = &iobody;
        io.sv_flags = SVt_PVIO;
        io.sv_refcnt = SvREFCNT_IMMORTAL;
        iobody.xio_type = type;
        gp.gp_io = &io;
    }
};

// Collects the message of one report. It is empty when the warning category is off.
std::string evil_fh(const GV* gv, const IO* io, I32 op) {
    testing::internal::CaptureStderr();
    Zarn_report_evil_fh(gv, io, op);
    return testing::internal::GetCapturedStderr();
}

// A null handle or a type other than closed reads as "unopened". The word "socket" comes from the
// socket type or from an operation such as send. An empty name is left out together with its
// space, and file tests are named without parentheses. Codes -1 and -2 are not operations but the
// two wrong-direction reports.
TEST_F(UtilRt, ReportEvilFhNamesTheOperationAndTheHandle) {
    FakeHandle closed("FH", IoTYPE_CLOSED);
    FakeHandle sock("S", IoTYPE_SOCKET);
    FakeHandle empty("", IoTYPE_RDONLY);
    IO* cio = GvIOp(&closed.gv);
    struct Case {
        const GV* gv;
        const IO* io;
        I32 op;
        std::string out;
    } cases[] = {
        {&closed.gv, cio, OP_PRINT, "print() on closed filehandle FH.\n"},
        {&closed.gv, nullptr, OP_FTEREAD, "-r on unopened filehandle FH.\n"},
        {nullptr, nullptr, OP_READLINE, "readline() on unopened filehandle.\n"},
        {&closed.gv, cio, OP_LEAVEWRITE, "write() on closed filehandle FH.\n"},
        {&closed.gv, cio, OP_SEND, "send() on closed socket FH.\n"},
        {&sock.gv, GvIOp(&sock.gv), OP_PRINT, "print() on unopened socket S.\n"},
        {&empty.gv, GvIOp(&empty.gv), OP_PRINT, "print() on unopened filehandle.\n"},
        {&closed.gv, cio, -1, "Filehandle FH opened only for input.\n"},
        {&closed.gv, cio, -2, "Filehandle FH opened only for output.\n"},
        {nullptr, nullptr, -2, "Filehandle opened only for output.\n"},
        {&closed.gv, cio, -3, "() on closed filehandle FH.\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(evil_fh(c.gv, c.io, c.op), c.out) << c.op;

    DIR* dir = opendir(".");
    // An open directory on the same handle adds a second line with a hint. The IOf_FAKE_DIRP flag
    // below takes the hint away again although the pointer is still set.
    IoDIRP(cio) = dir;
    EXPECT_EQ(evil_fh(&closed.gv, cio, OP_PRINT),
              "print() on closed filehandle FH.\n\t(Are you trying to call print() on dirhandle FH?)\n");
    IoFLAGS(cio) |= IOf_FAKE_DIRP;
    EXPECT_EQ(evil_fh(&closed.gv, cio, OP_PRINT), "print() on closed filehandle FH.\n");
    // The handle only borrows the directory, so the pointer is cleared before the directory is
    // closed.
    IoDIRP(cio) = nullptr;
    closedir(dir);

    set_warnings(COPWARN_NONE);
    EXPECT_EQ(evil_fh(&closed.gv, cio, OP_PRINT), "");
    EXPECT_EQ(evil_fh(&closed.gv, cio, -1), "");
}

TEST_F(UtilRt, GetDbSubGivesTheDebuggerAnAddressOrAReference) {
    // The scope calls below save values on the interpreter's stacks, which have to exist first.
    Zarn_init_stacks();
    FakeHandle db("sub", IoTYPE_CLOSED);
    ZN_DBsub = &db.gv;
    SV* dbsv = new_string("before");
    db.gp.gp_sv = dbsv;
    CV* cv = Zarn_newSV_type(SVt_PVCV);
    FakeHandle owner("anon", IoTYPE_CLOSED);
    CvGV(cv) = &owner.gv;

    Zarn_push_scope();
    // With this value the debugger's scalar receives the address of the sub as an integer. The
    // change is tied to the enclosing scope.
    ZN_zarndb = 0x40;
    Zarn_get_db_sub(nullptr, cv);
    EXPECT_TRUE(SvIOK(dbsv));
    EXPECT_EQ(SvIVX(dbsv), reinterpret_cast<intptr_t>(cv));
    Zarn_pop_scope();
    // Read through the glob and not through dbsv, because the glob's scalar is what the debugger
    // sees and what the scope has to restore.
    EXPECT_EQ(text(GvSV(&db.gv)), "before");  // restored at scope exit

    Zarn_push_scope();
    ZN_zarndb = 0;
    // An anonymous sub can't be looked up by name, so the scalar must hold a reference to the sub
    // itself.
    CvFLAGS(cv) |= CVf_ANON;
    SV* slot = new_string("x");
    Zarn_get_db_sub(&slot, cv);
    SV* now = GvSV(&db.gv);
    EXPECT_TRUE(SvROK(now));
    EXPECT_EQ(SvRV(now), cv);
    Zarn_pop_scope();
}

// ================================================================ broken-down time

struct tm make_tm(int year, int mon, int mday, int hour = 0, int min = 0, int sec = 0, int wday = 7,
                  int yday = -1) {
    // The default weekday 7 and day of year -1 lie outside their ranges, which tells the
    // normaliser to work them out. A caller who passes valid values tests the cases where they are
    // kept or take precedence.
    struct tm t;
    memset(&t, 0, sizeof t);
    t.tm_year = year - 1900;
    t.tm_mon = mon;
    t.tm_mday = mday;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    t.tm_wday = wday;
    t.tm_yday = yday;
    return t;
}

// Puts the date, the time, the weekday and the day of year into one string, so that a single
// comparison covers them and a failure shows them all.
std::string ymd(const struct tm& t) {
    char buf[64];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d w%d y%d", t.tm_year + 1900, t.tm_mon + 1,
             t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_wday, t.tm_yday);
    return buf;
}

// January 32 becomes February 1, and month 18 of 2010 is July 2011. Month -14 counts back from
// January 2010 to November 2008. February 29 stays in 2000 but turns into March 1 in 1900, which
// is no leap year. Weekday 3 is kept for 2012-12-31 though that day was a Monday, while 9 is out
// of range and is replaced by 1.
TEST_F(UtilRt, MiniMktimeNormalisesOutOfRangeFields) {
    struct Case {
        struct tm in;
        const char* out;
    } cases[] = {
        {make_tm(2010, 0, 32), "2010-02-01 00:00:00 w1 y31"},
        {make_tm(2012, 2, 0), "2012-02-29 00:00:00 w3 y59"},
        {make_tm(2011, 2, 0), "2011-02-28 00:00:00 w1 y58"},
        {make_tm(2012, 0, 0, 0, 0, 0, 7, 59), "2012-02-29 00:00:00 w3 y59"},  // the day of year governs
        {make_tm(2000, 0, 1, 0, 0, 60), "2000-01-01 00:00:60 w6 y0"},        // a leap second stays
        {make_tm(2000, 0, 1, 0, 0, 61), "2000-01-01 00:01:01 w6 y0"},
        {make_tm(2000, 0, 1, -1), "1999-12-31 23:00:00 w5 y364"},
        {make_tm(2000, 0, 1, 0, -1440), "1999-12-31 00:00:00 w5 y364"},      // a whole negative day
        {make_tm(2012, 11, 31, 0, 0, 0, 3), "2012-12-31 00:00:00 w3 y365"},  // a valid weekday stays
        {make_tm(2012, 11, 31, 0, 0, 0, 9), "2012-12-31 00:00:00 w1 y365"},
        {make_tm(1900, 1, 29), "1900-03-01 00:00:00 w4 y59"},
        {make_tm(2000, 1, 29), "2000-02-29 00:00:00 w2 y59"},
        {make_tm(2010, 18, 13), "2011-07-13 00:00:00 w3 y193"},  // months beyond the year
        {make_tm(2010, -14, 13), "2008-11-13 00:00:00 w4 y317"},
    };
    for (Case& c : cases) {
        Zarn_mini_mktime(&c.in);
        EXPECT_EQ(ymd(c.in), c.out);
    }
}

// Compares 20000 random dates with timegm and gmtime_r. Seconds start at 61 because 60 is kept as
// a leap second here, while the C library would carry it into the minute.
TEST_F(UtilRt, MiniMktimeAgreesWithTheCLibraryInUtc) {
    std::mt19937 rng(777);
    auto between = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); };
    for (int i = 0; i < 20000; ++i) {
        struct tm t = make_tm(between(1600, 2400), between(-30, 40), between(-60, 90), between(-50, 70),
                              between(-5000, 5000), between(61, 100000));
        struct tm ref = t;
        ref.tm_isdst = 0;
        const time_t when = timegm(&ref);
        struct tm expected;
        gmtime_r(&when, &expected);
        // Saved beforehand, because the call overwrites its argument and a failure should show the
        // original fields.
        const std::string given = ymd(t);
        Zarn_mini_mktime(&t);
        ASSERT_EQ(ymd(t), ymd(expected)) << given;
    }
}

// Uses the fixed time 03:04:05 and leaves the weekday and day of year to be worked out. The
// returned buffer belongs to the caller.
std::string strftime_text(const char* fmt, int year, int mon, int mday) {
    char* s = Zarn_my_strftime(fmt, 5, 4, 3, mday, mon, year - 1900, 7, -1, 0);
    std::string r = s ? s : "(null)";
    Zarn_safesysfree(s);
    return r;
}

TEST_F(UtilRt, StrftimeFormatsNormalisedFieldsAndGrowsItsBuffer) {
    // The same day, already normalised: the calls below pass January 32, and this holds February 1
    // with its weekday and day of year filled in by hand. The C library formats it for comparison.
    struct tm t = make_tm(2010, 1, 1, 3, 4, 5);
    t.tm_wday = 1;
    t.tm_yday = 31;
    const char* formats[] = {"%Y-%m-%d %H:%M:%S", "%a %b %e %j", "%A %B", "%%", "plain"};
    for (const char* fmt : formats) {
        char expected[256];
        strftime(expected, sizeof expected, fmt, &t);
        EXPECT_EQ(strftime_text(fmt, 2010, 0, 32), expected) << fmt;
    }
    // The C function returns 0 both for an empty result and for a buffer that is too small, so an
    // empty format must not be taken for a reason to keep growing.
    EXPECT_EQ(strftime_text("", 2010, 0, 1), "");

    // With its terminator the first text takes 64 bytes and the second 65, which tests both sides
    // of that size. The 1000 characters need more than one small step, and the last format shows
    // that an expansion at the very end isn't lost.
    const std::string fits(63, 'x');
    const std::string grows(64, 'y');
    const std::string huge(1000, 'z');
    for (const std::string& s : {fits, grows, huge, huge + "%Y"}) {
        const std::string expected = s.back() == 'Y' ? huge + "2010" : s;
        EXPECT_EQ(strftime_text(s.c_str(), 2010, 0, 1), expected) << s.size();
    }
}

// ================================================================ options and seeds

TEST_F(UtilRt, UnicodeOptionsFromLettersAndNumbers) {
    // Letters add bits: "SD" is 0x1F, L adds 0x40 and A adds 0x20, so "IOEioAL" is 0x7F, the same
    // as "SDAL". Without any text the value is 0x5F. Line ends among letters are skipped and
    // counted as consumed. After a number they are left for the caller, so "24\n" consumes 2.
    struct Case {
        const char* text;
        U32 value;
        size_t consumed;
    } cases[] = {
        {"", 0x5F, 0},     {"SD", 0x1F, 2},  {"SDL", 0x5F, 3}, {"0", 0, 1},
        {"511", 511, 3},   {"A", 0x20, 1},   {"a", 0x100, 1},  {"IOEioAL", 0x7F, 7},
        {"SD\n", 0x1F, 3}, {"S\r\nD", 0x1F, 4}, {"24\n", 24, 2},  {"7\r", 7, 1},
    };
    for (const Case& c : cases) {
        const char* p = c.text;
        EXPECT_EQ(Zarn_parse_unicode_opts(&p), c.value) << c.text;
        EXPECT_EQ(static_cast<size_t>(p - c.text), c.consumed) << c.text;
    }
}

// The message for a number names the unknown bits and not the whole value: 513 is 512 + 1, and
// just the 512 is reported. A space is not skipped the way a line end is.
TEST_F(UtilRt, UnicodeOptionErrors) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"512", "Unknown Unicode option value 512"}, {"513", "Unknown Unicode option value 512"},
        {"7x", "Unknown Unicode option letter 'x'"},  {"X", "Unknown Unicode option letter 'X'"},
        {"S D", "Unknown Unicode option letter ' '"},
    };
    for (const Case& c : cases) {
        const char* p = c.text;
        EXPECT_EXIT(Zarn_parse_unicode_opts(&p), failed, std::string("^") + c.message + "\\.\n$") << c.text;
    }
}

// Leading space is skipped and the number ends at the first non-digit, so "42abc" gives 42. A
// number too large for the type gives UV_MAX.
TEST_F(UtilRt, HashSeedFromTheEnvironmentOrRandom) {
    struct Case {
        const char* env;
        UV seed;
    } cases[] = {
        {" 42", 42}, {"42abc", 42}, {"\t\n\f\r 7", 7}, {"0", 0}, {"99999999999999999999999", UV_MAX},
    };
    for (const Case& c : cases) {
        setenv("ZARN_HASH_SEED", c.env, 1);
        // Cleared before each call, so a true value afterwards was set by that call.
        ZN_rehash_seed_set = false;
        EXPECT_EQ(Zarn_get_hash_seed(), c.seed) << c.env;
        EXPECT_TRUE(ZN_rehash_seed_set);
    }
    // No number there: a random seed (two equal ones would be a wonder).
    for (const char* env : {"abc", "", "\v42"}) {
        setenv("ZARN_HASH_SEED", env, 1);
        ZN_rehash_seed_set = false;
        const UV a = Zarn_get_hash_seed();
        const UV b = Zarn_get_hash_seed();
        EXPECT_NE(a, b) << env;
        EXPECT_TRUE(ZN_rehash_seed_set);
    }
    unsetenv("ZARN_HASH_SEED");
    EXPECT_NE(Zarn_get_hash_seed(), Zarn_get_hash_seed());
    EXPECT_NE(Zarn_seed(), Zarn_seed());
}

// ================================================================ taint checks

TEST_F(UtilRt, TaintProperReportsOnlyTaintedData) {
    // Runs in the test process itself, so if it died here the whole program would stop.
    Zarn_taint_proper(nullptr, "eval_sv()");  // not tainted: nothing happens
    ZN_tainted = true;
    EXPECT_EXIT(Zarn_taint_proper(nullptr, "eval_sv()"), failed,
                "^Insecure dependency in eval_sv\\(\\) while running with -T switch\\.\n$");
    // The effective user now differs from the real one, and that reason takes the place of the -T
    // switch in the message. It is set back before the group is changed, so that the setgid
    // wording is tested on its own.
    ZN_euid = 0;
    EXPECT_EXIT(Zarn_taint_proper(nullptr, "kill"), failed, "^Insecure dependency in kill while running setuid\\.\n$");
    ZN_euid = ZN_uid;
    ZN_egid = 0;
    // The format takes two strings: the name and the clause about how the program is running,
    // which starts with its own space.
    EXPECT_EXIT(Zarn_taint_proper("Insecure %s%s", "EXEC"), failed, "^Insecure EXEC while running setgid\\.\n$");
    ZN_egid = ZN_gid;

    // Either flag alone turns the fatal error into a warning and lets the call return. Only
    // ZN_taint_warn changes the switch named in the text to -t.
    for (bool* warn_only : {&ZN_taint_warn, &ZN_unsafe}) {
        *warn_only = true;
        testing::internal::CaptureStderr();
        Zarn_taint_proper(nullptr, "chdir");
        const std::string suffix = ZN_taint_warn ? "-t" : "-T";
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Insecure dependency in chdir while running with " + suffix + " switch.\n");
        *warn_only = false;
    }
}

// %ENV as an ENV glob whose hash has environment magic.
struct FakeEnv {
    FakeHandle glob{"ENV", IoTYPE_CLOSED};
    // Starts out as a plain hash. The environment magic added in the constructor is what marks it
    // as the real environment.
    HV* hv = Zarn_newHV();
    explicit FakeEnv(bool magical = true) {
        if (magical) Zarn_sv_magic(hv, nullptr, ZARN_MAGIC_env, nullptr, 0);
        glob.gp.gp_hv = hv;
        // The global points at a member of this object, so it must not be used once the object is
        // gone. Each new FakeEnv redirects it.
        ZN_envgv = &glob.gv;
    }
    void set(const char* name, const char* value, bool tainted) {
        SV* sv = Zarn_newSVpvn(value, strlen(value));
        if (tainted) {
            Zarn_sv_upgrade(sv, SVt_PVMG);
            // A value counts as tainted when it carries taint magic with a nonzero length. It
            // needs a body type that can hold magic, hence the upgrade first.
            Zarn_sv_magicext(sv, nullptr, ZARN_MAGIC_taint, nullptr, nullptr, 0)->mg_len = 1;
        }
        hv_store(hv, name, static_cast<I32>(strlen(name)), sv, 0);
    }
};

// A tainted PATH, IFS, CDPATH, ENV or BASH_ENV is refused whatever it contains. TERM is judged by
// its characters: the long name with '-', '+', '.' and '_' passes, a slash or a space does not.
// HOME is not among the checked names.
TEST_F(UtilRt, TaintEnvRefusesTaintedVariables) {
    struct Case {
        const char* name;
        const char* value;
        const char* message;  // null: accepted
    } cases[] = {
        {"PATH", "/bin", "Insecure \\$ENV\\{PATH\\} while running with -T switch"},
        {"TERM", "vt100", nullptr},
        {"TERM", "xterm-256color+x.y_z", nullptr},
        {"TERM", "../evil", "Insecure \\$ENV\\{TERM\\} while running with -T switch"},
        {"TERM", "vt 100", "Insecure \\$ENV\\{TERM\\} while running with -T switch"},
        {"IFS", " ", "Insecure \\$ENV\\{IFS\\} while running with -T switch"},
        {"CDPATH", "/", "Insecure \\$ENV\\{CDPATH\\} while running with -T switch"},
        {"ENV", "x", "Insecure \\$ENV\\{ENV\\} while running with -T switch"},
        {"BASH_ENV", "x", "Insecure \\$ENV\\{BASH_ENV\\} while running with -T switch"},
        {"HOME", "/root", nullptr},
    };
    for (const Case& c : cases) {
        FakeEnv env;
        env.set(c.name, c.value, true);
        env.set("SAFE", "x", false);
        if (c.message)
            EXPECT_EXIT(Zarn_taint_env(), failed, std::string("^") + c.message + "\\.\n$") << c.name;
        else
            Zarn_taint_env();
    }

    // The value would fail the TERM check if it were tainted. Untainted, it is accepted under all
    // six names, so the content alone is never the reason.
    FakeEnv clean;
    for (const char* name : {"PATH", "TERM", "IFS", "CDPATH", "ENV", "BASH_ENV"}) clean.set(name, "../x y", false);
    Zarn_taint_env();
    EXPECT_FALSE(ZN_tainted);
}

TEST_F(UtilRt, TaintEnvChecksPathDirectoriesAndAliasing) {
    {
        FakeEnv env;
        env.set("PATH", "relative:/bin", false);
        SV* path = *hv_fetch(env.hv, "PATH", 4, false);
        Zarn_sv_upgrade(path, SVt_PVMG);
        // PATH itself is not tainted here. The flag on its element magic says that one of its
        // directories is insecure, and that gives a different message.
        Zarn_sv_magicext(path, nullptr, ZARN_MAGIC_envelem, nullptr, nullptr, 0)->mg_flags |= MGf_TAINTEDDIR;
        EXPECT_EXIT(Zarn_taint_env(), failed, "^Insecure directory in \\$ENV\\{PATH\\} while running with -T switch\\.\n$");
    }
    {
        // A hash without environment magic means that %ENV now refers to some other variable. The
        // check stops there, before looking at any name.
        FakeEnv aliased(false);
        EXPECT_EXIT(Zarn_taint_env(), failed, "^%ENV is aliased to another variable while running with -T switch\\.\n$");
    }
    {
        // Under -t every problem is reported and the check returns.
        ZN_taint_warn = true;
        FakeEnv env;
        env.set("PATH", "/bin", true);
        env.set("IFS", " ", true);
        // Two bad variables, so the output also shows that the check goes on after the first and
        // reports PATH before IFS.
        testing::internal::CaptureStderr();
        Zarn_taint_env();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Insecure $ENV{PATH} while running with -t switch.\n"
                  "Insecure $ENV{IFS} while running with -t switch.\n");
    }
    // The object it pointed to has just gone out of scope. The call after it shows that a missing
    // %ENV is accepted without a report.
    ZN_envgv = nullptr;
    Zarn_taint_env();
}

}  // namespace
