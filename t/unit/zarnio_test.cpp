// The layered I/O system: handle table, layer lists and specifications,
// opening and stacking layers, dispatch, and the unix, zarnio, pending,
// crlf, mmap and stdio layers, with the stream API on top.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "value/av.h"
#include "value/hv.h"
#include "vm/context.h"
#include "interp/interp.h"
#include "value/mg.h"
#include "compile/op.h"
#include "io/zarnio_builtin.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "base/util.h"
#include "io/zarnio.h"
#include "io/zarnio_internal.h"
#include "support.h"

namespace {

// Exit predicate for EXPECT_EXIT. The child must end by itself with a nonzero status; death by a
// signal does not count, so a crash cannot pass for a reported panic.
bool failed(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

// Reads through a separate file stream, so it sees what has reached the file and not what a ZarnIO
// still holds in its buffer. The flush and buffering tests rest on that difference. A file that
// cannot be opened gives an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is destroyed on return, so the bytes are in the file before the caller opens it.
// Truncating keeps the same file, which lets a test change the content under an open descriptor.
void spit(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// F_GETFD changes nothing and fails on a closed number, which makes it a plain test for whether a
// descriptor is open.
bool fd_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Layer names of a stream, bottom layer first, joined by commas.
std::string layers_of(ZarnIO* f) {
    std::vector<std::string> names;
    // The handle points to the top layer and next leads downwards, so inserting at the front turns
    // the order round. An empty handle gives an empty string.
    for (ZarnIOl* l = ZarnIOValid(f) ? *f : nullptr; l; l = l->next) names.insert(names.begin(), l->tab->name);
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
    return out;
}

// Every byte a stream yields until end of file.
std::string read_all(ZarnIO* f) {
    std::string out;
    // The result is kept in an int so that byte 0xff, returned as 255, is not mistaken for the -1
    // that ends the loop.
    for (int c; (c = ZarnIO_getc(f)) != -1;) out += static_cast<char>(c);
    return out;
}

// Returns the count from the write call, which the tests compare with the length of the
// untranslated text.
SSize_t write_str(ZarnIO* f, const std::string& s) { return Zarn_ZarnIO_write(f, s.data(), s.size()); }

class ZarnIOTest : public ::testing::Test {
protected:
    std::string dir;

    // Puts the interpreter globals these tests touch into a known state, since a previous test may
    // have changed them. The argument stacks come first because open_path creates mortal values.
    void SetUp() override {
        zarn_test_stacks();
        for (SV* immortal : {&ZN_sv_undef, &ZN_sv_placeholder}) {
            immortal->sv_any = nullptr;
            // The layer lists use undef as the argument of layers that have none, so its count
            // must not run down to zero when lists are freed.
            immortal->sv_refcnt = SvREFCNT_IMMORTAL;
            immortal->sv_flags = SVt_NULL | SVf_READONLY;
        }
        // Static, because ZN_curcop keeps pointing at it after SetUp has returned.
        static COP statement{};  // no file, no lexical warnings
        ZN_curcop = &statement;
        ZN_tainting = false;
        ZN_dowarn = 0;
        ZN_stderrgv = nullptr;
        ZN_warnhook = nullptr;
        ZN_mmap_page_size = sysconf(_SC_PAGESIZE);
        // -1 keeps tracing off. With 0 the next debug call would consult ZARNIO_DEBUG, as the
        // trace test shows.
        ZN_zarnio_debug_fd = -1;
        // A value inherited from the shell would change the default layers and with them nearly
        // all expected stacks.
        unsetenv("ZARNIO");
        // A local array and not a pointer to a literal, because mkdtemp writes the chosen name
        // over the X characters.
        char tmpl[] = "/tmp/zarnio_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }

    void TearDown() override {
        // Runs before the directory is removed, so streams a test left open are flushed and closed
        // while their files still exist. It also drops the handle table, so the next test starts
        // by building a new one.
        ZarnIO_cleanup();
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    std::string path(const char* name) const { return dir + "/" + name; }

    // Opens by name: descriptor -1 and one argument holding the path. Null layers leave the choice
    // to the defaults or to the hints of the current statement. The name is mortal, so the caller
    // has nothing to free.
    static ZarnIO* open_path(const std::string& p, const char* mode, const char* layers = nullptr) {
        SV* name = Zarn_sv_2mortal(Zarn_newSVpvn(p.data(), p.size()));
        return ZarnIO_openn(layers, mode, -1, 0, 0, nullptr, 1, &name);
    }

    // Runs fn with standard error going to a file; returns what it wrote.
    std::string stderr_of(const std::function<void()>& fn) {
        const std::string p = path("stderr.txt");
        // A duplicate of the real standard error, needed to put descriptor 2 back afterwards.
        const int saved = dup(2);
        const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
        fn();
        // Must come before descriptor 2 is restored; bytes still buffered would otherwise go to
        // the real standard error and be missing from the result.
        Zarn_ZarnIO_flush(Zarn_ZarnIO_stderr());
        dup2(saved, 2);
        close(saved);
        return slurp(p);
    }
};

// A minimal module layer: a record head only; Flush and Write as given.
IV test_pushed(ZarnIO* f, const char* mode, SV* arg, const ZarnIO_layer_table* tab) {
    // Leaves the mode parsing and flag setting to the base layer, so a test layer behaves like a
    // real one apart from the operations it lacks.
    return ZarnIOBase_pushed(f, mode, arg, tab);
}
// Used to check that flushing all streams reports a failure and still carries on.
IV failing_flush(ZarnIO*) { return -1; }

ZarnIO_layer_table test_table(const char* name, U32 kind) {
    // Zeroing leaves the operations null except the ones set here or by a test, which is how the
    // dispatch of missing operations gets exercised.
    ZarnIO_layer_table t{};
    // ZarnIO_push compares this with the size of its own table type, so it must be the true size
    // for the push to succeed.
    t.fsize = sizeof t;
    t.name = name;
    // The size of the per-stream record. A bare record head is the least a layer can have; the
    // push test shows a smaller size being refused.
    t.size = sizeof(ZarnIO_layer_rec);
    t.kind = kind;
    t.Pushed = test_pushed;
    return t;
}

// ================================================================ handle table and lists

TEST_F(ZarnIOTest, StandardStreamsAreTheFirstThreeSlots) {
    // Asking for a standard stream builds the handle table, so this has to come before ZN_zarnio
    // is indexed.
    ASSERT_NE(Zarn_ZarnIO_stderr(), nullptr);
    // Cell 0 holds no stream, so descriptor n sits in cell n + 1: standard output, descriptor 1,
    // is cell 2.
    EXPECT_EQ(Zarn_ZarnIO_stdin(), &ZN_zarnio[1]);
    EXPECT_EQ(Zarn_ZarnIO_stdout(), &ZN_zarnio[2]);
    EXPECT_EQ(Zarn_ZarnIO_stderr(), &ZN_zarnio[3]);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(layers_of(&ZN_zarnio[i]), "unix,zarnio");
        EXPECT_EQ(Zarn_ZarnIO_fileno(&ZN_zarnio[i]), i - 1);
    }
    // Standard error starts unbuffered; the "I" mode is what makes it so.
    EXPECT_TRUE(zarnio_flags(Zarn_ZarnIO_stderr()) & ZARNIO_F_UNBUFFERED);
    EXPECT_FALSE(zarnio_flags(Zarn_ZarnIO_stdout()) & ZARNIO_F_UNBUFFERED);
    const int fd = dup(2);
    ASSERT_GE(dup2(fd, 2), 0);
    // The same descriptor opened with plain "w" stays buffered, so the flag follows from the mode
    // and not from the number 2.
    ZarnIO* plain = ZarnIO_fdopen(2, "w");
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(zarnio_flags(plain) & ZARNIO_F_UNBUFFERED);
    Zarn_ZarnIO_close(plain);
    close(fd);
}

// A chunk has 64 cells. Cell 0 links to the next chunk and cells 1 to 3 are the standard streams,
// so 60 more streams fill cells 4 to 63 and the one after them needs a new chunk.
TEST_F(ZarnIOTest, SixtyFourthStreamOpensASecondChunkAndClosedSlotsAreReused) {
    Zarn_ZarnIO_stdout();
    std::vector<ZarnIO*> streams;
    // All of these share descriptor 0 and merely raise its count, so the test uses up no
    // descriptors and closing one stream leaves 0 open.
    for (int i = 0; i < 60; ++i) streams.push_back(ZarnIO_fdopen(0, "r"));
    ASSERT_EQ(streams.back(), &ZN_zarnio[63]);
    ZarnIO* next = ZarnIO_fdopen(0, "r");
    // Cell 0 is read as a pointer to the next chunk. That chunk keeps its own cell 0 for the same
    // purpose, so its first stream is in cell 1.
    ZarnIO* chunk2 = reinterpret_cast<ZarnIO*>(ZN_zarnio[0]);
    ASSERT_NE(chunk2, nullptr);
    EXPECT_EQ(next, &chunk2[1]);
    ZarnIO* old = streams[10];
    EXPECT_EQ(Zarn_ZarnIO_close(old), 0);
    // The stale handle is an empty cell now.
    errno = 0;
    EXPECT_EQ(Zarn_ZarnIO_write(old, "x", 1), -1);
    EXPECT_EQ(errno, EBADF);
    // The public call answers -1 for an empty handle, while the base method reports end of file.
    // Callers that treat the result as a truth value see true in both cases.
    EXPECT_EQ(Zarn_ZarnIO_eof(old), -1);
    EXPECT_EQ(ZarnIOBase_eof(old), 1);
    // streams[10] was cell 14. The search starts at the front, so this gap is filled before the
    // free cells of the second chunk.
    EXPECT_EQ(ZarnIO_fdopen(0, "r"), old);
}

TEST_F(ZarnIOTest, ListFetchAndReferenceCounts) {
    ZarnIO_list* list = ZarnIO_list_alloc();
    ZarnIO_list_push(list, &ZarnIO_unix, &ZN_sv_undef);
    EXPECT_EQ(ZarnIO_layer_fetch(list, 0, nullptr), &ZarnIO_unix);
    // An index outside the list, past the end or negative, yields the fallback layer. With a null
    // fallback the same index is a panic.
    EXPECT_EQ(ZarnIO_layer_fetch(list, 1, &ZarnIO_crlf), &ZarnIO_crlf);
    EXPECT_EQ(ZarnIO_layer_fetch(list, -1, &ZarnIO_crlf), &ZarnIO_crlf);
    EXPECT_EXIT(ZarnIO_layer_fetch(list, 1, nullptr), failed, "^panic: ZarnIO layer array corrupt");
    // Simulates a second holder: the next free takes the count from 2 to 1 and must leave the
    // entries alone.
    ++list->refcnt;
    ZarnIO_list_free(list);
    EXPECT_EQ(list->refcnt, 1);
    EXPECT_EQ(list->cur, 1);
    SV* arg = Zarn_newSVpvn("a", 1);
    // The copy has its own array, so pushing onto it does not lengthen the original.
    ZarnIO_list* copy = ZarnIO_clone_list(list, nullptr);
    ZarnIO_list_push(copy, &ZarnIO_crlf, arg);
    // The list takes a reference of its own: 1 held by the test plus 1 held by the entry. Freeing
    // the copy brings it back to 1, and the test still has to drop its own.
    EXPECT_EQ(SvREFCNT(arg), 2u);
    ZarnIO_list_free(copy);
    EXPECT_EQ(SvREFCNT(arg), 1u);
    ZarnIO_list_free(list);
    SvREFCNT_dec(arg);
}

TEST_F(ZarnIOTest, PushRefusesATableOfAnotherBuild) {
    ZarnIO* f = ZarnIO_fdopen(0, "r");
    ZarnIO_layer_table wrong = test_table("wrong", 0);
    // One pointer smaller, as if the table had been built with one operation fewer.
    wrong.fsize -= sizeof(void*);
    // The push runs in a child process, so f is unchanged here and can be used again for the
    // second table.
    EXPECT_EXIT(ZarnIO_push(f, &wrong, "r", nullptr), failed, "^Layer does not match this zarn");
    ZarnIO_layer_table tiny = test_table("tiny", 0);
    // Eight bytes cannot hold the record head with its next and table pointers, so the push has to
    // stop before it allocates such a record.
    tiny.size = 8;
    EXPECT_EXIT(ZarnIO_push(f, &tiny, "r", nullptr), failed, "^Layer does not match this zarn");
}

// ================================================================ specifications and defaults

TEST_F(ZarnIOTest, ParsesLayerSpecifications) {
    ZarnIO_layer_table via = test_table("via", 0);
    ZarnIO_default_layers();
    // The parser looks names up among the known layers, so via has to be registered before a
    // specification can mention it.
    ZarnIO_define_layer(&via);
    struct Case {
        const char* spec;
        const char* parsed;  // name or name(arg) per entry
    } cases[] = {
        {":raw :crlf", "raw crlf"},
        {"raw:crlf", "raw crlf"},
        {" \t:utf8\n ", "utf8"},
        {":via(My::Class)", "via(My::Class)"},
        {"via(a(b)c)", "via(a(b)c)"},
        {"via(a\\)b)", "via(a\\)b)"},
        {"utf8(x)raw", "utf8(x) raw"},
        {"", ""},
    };
    // The cases fix the grammar. The colon is optional and blanks separate too. Parentheses inside
    // an argument are balanced, so via(a(b)c) has the argument a(b)c. A backslash shields the next
    // character and stays in the argument: a\)b. A closing parenthesis ends the entry, so raw may
    // follow it directly.
    for (const Case& c : cases) {
        ZarnIO_list* list = ZarnIO_list_alloc();
        EXPECT_EQ(ZarnIO_parse_layers(list, c.spec), 0) << c.spec;
        std::string got;
        for (IV i = 0; i < list->cur; ++i) {
            if (i) got += " ";
            got += list->array[i].funcs->name;
            SV* arg = list->array[i].arg;
            // The address of undef marks an entry without an argument, so identity is tested here
            // and not the content.
            if (arg != &ZN_sv_undef) got += "(" + std::string(SvPVX(arg), SvCUR(arg)) + ")";
        }
        EXPECT_EQ(got, c.parsed) << c.spec;
        ZarnIO_list_free(list);
    }
}

TEST_F(ZarnIOTest, ReportsBadLayerSpecifications) {
    ZarnIO_default_layers();
    // The statement from SetUp has no warning settings of its own, so the global switch decides
    // whether the messages appear.
    ZN_dowarn = DOWARN_SWITCH;
    struct Case {
        const char* spec;
        const char* warning;
    } cases[] = {
        {":foo(bar", "Argument list not closed for ZarnIO layer \"foo(bar\""},
        {":raw(x\\", "Argument list not closed for ZarnIO layer \"raw(x\\\""},
        {":9raw", "Invalid separator character '9' in ZarnIO layer specification 9raw"},
        {"'", "Invalid separator character \"'\" in ZarnIO layer specification '"},
        {"raw)", "Invalid separator character ')' in ZarnIO layer specification )"},
        {":nosuch", "Unknown ZarnIO layer \"nosuch\""},
    };
    // An unclosed argument is quoted to the end of the specification, also when the last character
    // is a backslash with nothing left to shield. A bad separator quotes the rest from that point:
    // in "raw)" the name raw is already consumed, so just the parenthesis is shown.
    for (const Case& c : cases) {
        ZarnIO_list* list = ZarnIO_list_alloc();
        int code = 0;
        const std::string err = stderr_of([&] { code = ZarnIO_parse_layers(list, c.spec); });
        EXPECT_EQ(code, -1) << c.spec;
        // Finding the text at position 0 makes this a prefix check; whatever follows it in the
        // message is left open.
        EXPECT_EQ(err.rfind(c.warning, 0), 0u) << c.spec << " gave " << err;
        ZarnIO_list_free(list);
    }
    // Without the warning category the result is the same, silently.
    ZN_dowarn = 0;
    ZarnIO_list* list = ZarnIO_list_alloc();
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(ZarnIO_parse_layers(list, ":9raw"), -1); }), "");
    ZarnIO_list_free(list);
}

TEST_F(ZarnIOTest, DefaultLayersFollowTheEnvironment) {
    struct Case {
        const char* env;  // null: unset
        bool tainting;
        const char* layers;
        const char* std_stack;  // what the standard streams get
    } cases[] = {
        {nullptr, false, "unix zarnio", "unix,zarnio"},
        {"", false, "unix zarnio", "unix,zarnio"},
        {":stdio", false, "unix stdio", "stdio"},
        {":raw", false, "unix raw", "unix"},
        {":nosuch", false, "unix zarnio", "unix,zarnio"},
        {":raw", true, "unix zarnio", "unix,zarnio"},
    };
    for (const Case& c : cases) {
        // The default list is built once and kept, so it has to be dropped before a changed
        // environment can have an effect.
        ZarnIO_cleanup();
        if (c.env)
            setenv("ZARNIO", c.env, 1);
        else
            unsetenv("ZARNIO");
        ZN_tainting = c.tainting;
        ZarnIO_list* list = ZarnIO_default_layers();
        std::string got;
        // The list and the resulting stack differ. The list for :raw is "unix raw", but raw leaves
        // no layer behind, so the stream is just unix. For :stdio the list still starts with unix,
        // yet the stream has stdio alone. With tainting on, ZARNIO is ignored.
        for (IV i = 0; i < list->cur; ++i) got += std::string(i ? " " : "") + list->array[i].funcs->name;
        EXPECT_EQ(got, c.layers) << (c.env ? c.env : "(unset)") << c.tainting;
        // A negative index counts from the end, so -1 is the last entry. An index past the end,
        // such as 7, falls back to the stdio layer.
        EXPECT_EQ(ZarnIO_default_layer(-1), list->array[list->cur - 1].funcs);
        EXPECT_EQ(ZarnIO_default_layer(7), &ZarnIO_stdio);
        for (ZarnIO* f : {Zarn_ZarnIO_stdin(), Zarn_ZarnIO_stdout(), Zarn_ZarnIO_stderr()})
            EXPECT_EQ(layers_of(f), c.std_stack) << (c.env ? c.env : "(unset)");
        EXPECT_EQ(Zarn_ZarnIO_flush(Zarn_ZarnIO_stderr()), 0);
    }
    unsetenv("ZARNIO");
}

TEST_F(ZarnIOTest, ExplicitLayersStackOnTheDefaults) {
    const std::string p = path("f");
    spit(p, "data");
    struct Case {
        const char* layers;
        const char* stack;
    } cases[] = {
        {nullptr, "unix,zarnio"}, {":raw", "unix"},         {":crlf", "unix,zarnio,crlf"},
        {":raw:crlf", "unix,crlf"}, {":stdio", "stdio"},     {":mmap", "unix,zarnio,mmap"},
        {":crlf:crlf", "unix,zarnio,crlf"}, {":pop", "unix"}, {":utf8", "unix,zarnio"},
    };
    // Starting from unix,zarnio, :raw takes zarnio off and a following :crlf lands directly on
    // unix. A second :crlf finds one on top and adds nothing, :pop removes the top layer, and
    // :utf8 sets a flag without adding a layer. The file content reads the same through every
    // stack.
    for (const Case& c : cases) {
        ZarnIO* f = open_path(p, "r", c.layers);
        ASSERT_NE(f, nullptr) << c.layers;
        EXPECT_EQ(layers_of(f), c.stack) << c.layers;
        EXPECT_EQ(read_all(f), "data") << c.layers;
        EXPECT_EQ(Zarn_ZarnIO_close(f), 0);
        EXPECT_FALSE(ZarnIOValid(f));
    }
    ZarnIO* f = open_path(p, "r", ":utf8");
    EXPECT_EQ(ZarnIO_isutf8(f), 1);
    // :bytes clears the flag that :utf8 had set on the top layer; the stack itself does not
    // change.
    EXPECT_EQ(ZarnIO_apply_layers(f, nullptr, ":bytes"), 0);
    EXPECT_EQ(ZarnIO_isutf8(f), 0);
    // The listing: top layer first, three values per layer.
    AV* av = ZarnIO_get_layers(f);
    // AvFILLp is the last index, not the count: two layers with three values each give 6 values,
    // so 5.
    ASSERT_EQ(AvFILLp(av), 5);
    EXPECT_STREQ(SvPVX(AvARRAY(av)[0]), "zarnio");
    // The second value is the layer argument, undefined for a layer that has none; the third holds
    // its flags.
    EXPECT_FALSE(SvOK(AvARRAY(av)[1]));
    EXPECT_EQ(SvIV(AvARRAY(av)[2]), static_cast<IV>((*f)->flags));
    EXPECT_STREQ(SvPVX(AvARRAY(av)[3]), "unix");
    SvREFCNT_dec(av);
    Zarn_ZarnIO_close(f);
    errno = 0;
    EXPECT_EQ(open_path(path("missing"), "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(ZarnIOTest, OpenPragmaLayersApplyPerDirection) {
    const std::string p = path("f");
    spit(p, "a\r\n");
    SV* key_in = Zarn_newSVpvn("open<", 5);
    SV* key_out = Zarn_newSVpvn("open>", 5);
    SV* crlf = Zarn_newSVpvn(":crlf", 5);
    SV* utf8 = Zarn_newSVpvn(":utf8", 5);
    // Two chained hint entries, one for the input direction and one for the output direction, so a
    // stream shows by its layers which of them was used.
    RHE* hints = Zarn_refcounted_he_new(Zarn_refcounted_he_new(nullptr, key_in, crlf), key_out, utf8);
    COP statement{};
    // The hash takes effect through these bits: further down they are cleared, and the same hash
    // no longer adds any layers.
    statement.hints = 0x40000 | 0x80000;
    statement.hints_hash = hints;
    ZN_curcop = &statement;
    ZarnIO* f = open_path(p, "r");
    EXPECT_EQ(layers_of(f), "unix,zarnio,crlf");
    EXPECT_EQ(read_all(f), "a\n");
    Zarn_ZarnIO_close(f);
    // Explicit layers win; a numeric open counts as output even for reading.
    f = open_path(p, "r", ":raw");
    EXPECT_EQ(layers_of(f), "unix");
    Zarn_ZarnIO_close(f);
    SV* name = Zarn_sv_2mortal(Zarn_newSVpvn(p.data(), p.size()));
    f = ZarnIO_openn(nullptr, "#r", -1, O_RDONLY, 0, nullptr, 1, &name);
    EXPECT_EQ(ZarnIO_isutf8(f), 1);
    Zarn_ZarnIO_close(f);
    statement.hints = 0;
    f = open_path(p, "r");
    EXPECT_EQ(layers_of(f), "unix,zarnio");
    Zarn_ZarnIO_close(f);
    // statement is a local variable, so the global pointer must let go of it before the test ends.
    // It also checks that having no current statement means having no context layers.
    ZN_curcop = nullptr;
    EXPECT_EQ(Zarn_ZarnIO_context_layers("r"), nullptr);
    // Freed after ZN_curcop has been cleared, so nothing can still reach the hash through the
    // current statement.
    Zarn_refcounted_he_free(hints);
    for (SV* sv : {key_in, key_out, crlf, utf8}) SvREFCNT_dec(sv);
}

TEST_F(ZarnIOTest, ReopenKeepsTheStreamAndItsLayers) {
    const std::string a = path("a"), b = path("b");
    spit(b, "from b");
    ZarnIO* f = open_path(a, "w", ":crlf");
    EXPECT_EQ(write_str(f, "to a\n"), 5);
    // Reopening has to write out what the old file is still owed before it moves the stream, which
    // is why a contains the translated line afterwards.
    EXPECT_EQ(ZarnIO_reopen(b.c_str(), "r", f), f);
    EXPECT_EQ(layers_of(f), "unix,zarnio,crlf");
    EXPECT_EQ(slurp(a), "to a\r\n");
    EXPECT_EQ(read_all(f), "from b");
    // A count of 1 shows that the reopened stream holds its descriptor once and that no reference
    // from the earlier open is left on this number.
    EXPECT_EQ(ZN_zarnio_fd_refcnt[Zarn_ZarnIO_fileno(f)], 1);
}

TEST_F(ZarnIOTest, AnUndefinedArgumentOpensAnAnonymousTemporaryFile) {
    // The argument is present but undefined, which asks for a temporary file; leaving the argument
    // out would not say the same.
    SV* undef = &ZN_sv_undef;
    ZarnIO* f = ZarnIO_openn(nullptr, "w+", -1, 0, 0, nullptr, 1, &undef);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(zarnio_flags(f) & ZARNIO_F_TEMPORARY);
    EXPECT_EQ(write_str(f, "temp"), 4);
    // The write left the position at 4, so without the rewind the read would find nothing.
    ZarnIO_rewind(f);
    EXPECT_EQ(read_all(f), "temp");
}

TEST_F(ZarnIOTest, TemporaryFilesFallBackToTmpAndHaveNoName) {
    // The directory does not exist, so creating the file there fails and the fallback is used. The
    // variable is removed again before the first assertion, so a failure cannot pass it on to
    // later tests.
    setenv("TMPDIR", path("no/such/dir").c_str(), 1);
    ZarnIO* f = ZarnIO_tmpfile();
    unsetenv("TMPDIR");
    ASSERT_NE(f, nullptr);
    // readlink adds no terminator; the zeroed array, passed as one byte shorter, supplies it.
    char link[PATH_MAX] = {};
    const std::string proc = "/proc/self/fd/" + std::to_string(Zarn_ZarnIO_fileno(f));
    ASSERT_GT(readlink(proc.c_str(), link, sizeof link - 1), 0);
    const std::string target = link;
    EXPECT_EQ(target.rfind("/tmp/ZarnIO_", 0), 0u) << target;
    // The system appends this mark to the link target once the name has been unlinked while the
    // descriptor is still open.
    EXPECT_NE(target.find("(deleted)"), std::string::npos) << target;
    char modebuf[8];
    EXPECT_STREQ(ZarnIO_modestr(f, modebuf), "r+");
}

// ================================================================ dispatch and base defaults

TEST_F(ZarnIOTest, MissingOperationsAndModeStrings) {
    ZarnIO_layer_table bare = test_table("bare", 0);
    ZarnIO* f = ZarnIO_fdopen(0, "r");
    // bare has no Write or Tell of its own. A missing write fails with EINVAL, unlike the EBADF of
    // a closed handle, a missing flush counts as success, and the descriptor is asked from the
    // layer below.
    ASSERT_NE(ZarnIO_push(f, &bare, "w", nullptr), nullptr);
    errno = 0;
    EXPECT_EQ(Zarn_ZarnIO_write(f, "x", 1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(Zarn_ZarnIO_tell(f), -1);
    EXPECT_EQ(Zarn_ZarnIO_get_ptr(f), nullptr);
    EXPECT_EQ(Zarn_ZarnIO_flush(f), 0);
    EXPECT_EQ(Zarn_ZarnIO_fileno(f), 0);  // through the layer below
    EXPECT_FALSE(ZarnIO_fast_gets(f));
    struct Case {
        const char* mode;
        const char* modestr;
    } cases[] = {{"r", "r"}, {"r+", "r+"}, {"w", "w"}, {"w+", "r+"}, {"a", "a"}, {"a+", "a+"},
                 {"Ir", "r"}, {"#w", "w"}, {"rb", "r"}, {"rt", "r"}};
    for (const Case& c : cases) {
        EXPECT_EQ(ZarnIOBase_pushed(f, c.mode, nullptr, &bare), 0) << c.mode;
        char buf[8];
        EXPECT_STREQ(ZarnIO_modestr(f, buf), c.modestr) << c.mode;
    }
    EXPECT_EQ(ZarnIOBase_pushed(f, "rt", nullptr, &bare), 0);
    EXPECT_TRUE(zarnio_flags(f) & ZARNIO_F_CRLF);
    errno = 0;
    // The r is accepted before the x is refused, so the call fails with the readable flag already
    // set, as the check below shows.
    EXPECT_EQ(ZarnIOBase_pushed(f, "rx", nullptr, &bare), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(zarnio_flags(f) & ZARNIO_F_READABLE);
    EXPECT_EQ(ZarnIOBase_pushed(f, "x", nullptr, &bare), -1);
    EXPECT_EQ(Zarn_ZarnIO_close(f), 0);
    char buf[8];
    EXPECT_STREQ(ZarnIO_modestr(f, buf), "");
    EXPECT_EQ(Zarn_ZarnIO_fileno(nullptr), -1);
    EXPECT_EQ(ZarnIO_isutf8(nullptr), -1);
}

TEST_F(ZarnIOTest, FlushingEveryStreamGoesOnPastAFailure) {
    ZarnIO_layer_table bad = test_table("bad", 0);
    bad.Flush = failing_flush;
    // Opened before the good stream so that it takes the earlier cell: the walk over the table
    // meets the failure first and must still reach out.
    ZarnIO* broken = ZarnIO_fdopen(0, "r");
    ASSERT_NE(ZarnIO_push(broken, &bad, "r", nullptr), nullptr);
    const std::string p = path("out");
    ZarnIO* out = open_path(p, "w");
    EXPECT_EQ(write_str(out, "kept"), 4);
    // Empty at this point because the four bytes are still in the buffer, so their later arrival
    // proves the flush.
    EXPECT_EQ(slurp(p), "");
    EXPECT_EQ(Zarn_ZarnIO_flush(nullptr), -1);
    EXPECT_EQ(slurp(p), "kept");
    Zarn_ZarnIO_close(broken);
}

TEST_F(ZarnIOTest, RawKeepsRawCapableLayersAndPseudoLayersChangeTheTop) {
    const std::string p = path("f");
    spit(p, "x");
    ZarnIO* f = open_path(p, "r", ":crlf:utf8");
    EXPECT_EQ(layers_of(f), "unix,zarnio,crlf");
    (*ZarnIONext(f))->flags |= ZARNIO_F_UTF8;
    // No layer text means raw. crlf is popped because it translates; zarnio can pass bytes
    // unchanged and stays.
    EXPECT_TRUE(ZarnIO_binmode(f, '<', 0, nullptr));
    EXPECT_EQ(layers_of(f), "unix,zarnio");
    // The flag was set by hand on zarnio, which became the top when crlf went. Without clearing
    // the kept layers too, this would be 1.
    EXPECT_EQ(ZarnIO_isutf8(f), 0);
    EXPECT_TRUE(ZarnIO_binmode(f, '<', 0, ":utf8"));
    EXPECT_EQ(ZarnIO_isutf8(f), 1);
    EXPECT_TRUE(ZarnIO_binmode(f, '<', 0, ":pop"));
    EXPECT_EQ(layers_of(f), "unix");
    EXPECT_FALSE(ZarnIO_binmode(f, '<', 0, ":nosuch"));
    // The failed request above must leave a working stream behind.
    EXPECT_EQ(read_all(f), "x");
}

// ================================================================ unix layer and descriptor counts

TEST_F(ZarnIOTest, ModesMapToOpenFlags) {
    struct Case {
        const char* mode;
        int flags;
    } cases[] = {
        {"r", O_RDONLY},
        {"rb", O_RDONLY},
        {"Ir", O_RDONLY},
        {"r+", O_RDWR},
        {"#r+t", O_RDWR},
        {"w", O_CREAT | O_TRUNC | O_WRONLY},
        {"w+", O_CREAT | O_TRUNC | O_RDWR},
        {"a", O_CREAT | O_APPEND | O_WRONLY},
        {"a+", O_CREAT | O_APPEND | O_RDWR},
        {"rw", -1},
        {"b", -1},
        {"r+b+", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(ZarnIOUnix_oflags(c.mode), c.flags) << c.mode;
        if (c.flags == -1) {
            EXPECT_EQ(errno, EINVAL) << c.mode;
        }
    }
}

TEST_F(ZarnIOTest, DescriptorCountTableGrowsInSixteens) {
    // Drops the table left by earlier use, so the sizes below start from nothing.
    ZarnIO_teardown();
    struct Step {
        int fd;
        int size;
    } steps[] = {{20, 32}, {31, 32}, {32, 48}, {3, 48}};
    // The size is the descriptor plus one, rounded up to a multiple of 16: 20 needs 21 and gets
    // 32, 31 just fits, and 32 needs 33 and gets 48. A lower number such as 3 does not shrink the
    // table.
    for (const Step& s : steps) {
        ZarnIOUnix_refcnt_inc(s.fd);
        EXPECT_EQ(ZN_zarnio_fd_refcnt_size, s.size) << s.fd;
        EXPECT_EQ(ZN_zarnio_fd_refcnt[s.fd], 1);
    }
    EXPECT_EQ(ZarnIOUnix_refcnt_dec(20), 0);
    // The count for 20 is already 0, so one more decrease would mean an unpaired close and stops
    // the program. 100 lies outside the table and negative numbers are refused before any lookup.
    EXPECT_EXIT(ZarnIOUnix_refcnt_dec(20), failed, "^refcnt_dec: fd 20: 0 <= 0\n$");
    EXPECT_EXIT(ZarnIOUnix_refcnt_dec(100), failed, "^refcnt_dec: fd 100 >= refcnt_size 48\n$");
    EXPECT_EXIT(ZarnIOUnix_refcnt_dec(-1), failed, "^refcnt_dec: fd -1 < 0\n$");
    EXPECT_EXIT(ZarnIOUnix_refcnt_inc(-2), failed, "^refcnt_inc: fd -2 < 0\n$");
    // The return value is the size the table had before it was freed.
    EXPECT_EQ(ZarnIO_teardown(), 48);
    EXPECT_EQ(ZN_zarnio_fd_refcnt, nullptr);
}

TEST_F(ZarnIOTest, SharedDescriptorClosesWithItsLastHolder) {
    const std::string p = path("f");
    spit(p, "shared");
    ZarnIO* f = open_path(p, "r");
    const int fd = Zarn_ZarnIO_fileno(f);
    ZarnIO* g = ZarnIO_fdupopen(f, nullptr, 0);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(layers_of(g), "unix,zarnio");
    EXPECT_EQ(Zarn_ZarnIO_fileno(g), fd);
    // The duplicate shares the descriptor number and adds one to its count. The first close takes
    // it from 2 to 1 and leaves the descriptor open; the second reaches 0 and closes it.
    EXPECT_EQ(ZN_zarnio_fd_refcnt[fd], 2);
    EXPECT_EQ(Zarn_ZarnIO_close(f), 0);
    EXPECT_TRUE(fd_open(fd));
    // f never read anything, so the shared file position is still at the start and g gets the
    // whole text.
    EXPECT_EQ(read_all(g), "shared");
    EXPECT_EQ(Zarn_ZarnIO_close(g), 0);
    EXPECT_FALSE(fd_open(fd));
    // With the descriptor flag the copy gets a descriptor of its own.
    f = open_path(p, "r", ":utf8");
    g = ZarnIO_fdupopen(f, nullptr, ZARNIO_DUP_FD);
    ASSERT_NE(g, nullptr);
    EXPECT_NE(Zarn_ZarnIO_fileno(g), Zarn_ZarnIO_fileno(f));
    EXPECT_EQ(ZarnIO_isutf8(g), 1);
    errno = 0;
    Zarn_ZarnIO_close(f);
    // The source handle is an empty cell by now, so there is nothing to copy.
    EXPECT_EQ(ZarnIO_fdupopen(f, nullptr, 0), nullptr);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(ZarnIOTest, EndOfFileStaysUntilSeekOrClearerr) {
    const std::string p = path("f");
    spit(p, "ab");
    ZarnIO* f = open_path(p, "r", ":raw");
    char buf[8];
    // A request for nothing returns 0 as end of file does, but must not set the end-of-file flag.
    EXPECT_EQ(Zarn_ZarnIO_read(f, buf, 0), 0);
    EXPECT_FALSE(Zarn_ZarnIO_eof(f));
    EXPECT_EQ(Zarn_ZarnIO_read(f, buf, sizeof buf), 2);
    EXPECT_EQ(Zarn_ZarnIO_read(f, buf, sizeof buf), 0);
    EXPECT_TRUE(Zarn_ZarnIO_eof(f));
    // The same file grows to four bytes while the descriptor stays at offset 2, so a real read
    // would now return "cd". The flag set earlier has to prevent it.
    spit(p, "abcd");
    EXPECT_EQ(Zarn_ZarnIO_read(f, buf, sizeof buf), 0);  // read(2) is not asked again
    Zarn_ZarnIO_clearerr(f);
    EXPECT_EQ(Zarn_ZarnIO_read(f, buf, sizeof buf), 2);
    EXPECT_EQ(Zarn_ZarnIO_read(f, buf, sizeof buf), 0);
    EXPECT_EQ(Zarn_ZarnIO_seek(f, 1, SEEK_SET), 0);
    EXPECT_FALSE(Zarn_ZarnIO_eof(f));
    // From offset 1 three bytes are left, "bcd".
    EXPECT_EQ(Zarn_ZarnIO_read(f, buf, sizeof buf), 3);
}

TEST_F(ZarnIOTest, AppendModeStartsAtTheEndAndTellFlushes) {
    const std::string p = path("f");
    spit(p, "abc");
    ZarnIO* f = open_path(p, "a");
    EXPECT_EQ(Zarn_ZarnIO_tell(f), 3);
    EXPECT_EQ(write_str(f, "de"), 2);
    {
        ZarnIO* other = open_path(p, "a", ":raw");
        // This reaches the file at once because :raw leaves no buffer, while "de" still waits in
        // f.
        EXPECT_EQ(write_str(other, "XY"), 2);
        Zarn_ZarnIO_close(other);
    }
    // Appending writers share the file: Tell writes out and asks the file.
    EXPECT_EQ(Zarn_ZarnIO_tell(f), 7);
    EXPECT_EQ(slurp(p), "abcXYde");
}

TEST_F(ZarnIOTest, CleanupClosesStreamsButKeepsTheStandardDescriptors) {
    // Builds the standard streams, so that the cleanup has them to deal with.
    Zarn_ZarnIO_stdout();
    const std::string p = path("f");
    ZarnIO* f = open_path(p, "w");
    const int fd = Zarn_ZarnIO_fileno(f);
    EXPECT_EQ(write_str(f, "last words"), 10);
    ZarnIO_cleanup();
    // Both globals must be null again, because a later use relies on that to build the table and
    // the default list anew.
    EXPECT_EQ(ZN_zarnio, nullptr);
    EXPECT_EQ(ZN_def_layerlist, nullptr);
    EXPECT_FALSE(fd_open(fd));
    EXPECT_EQ(slurp(p), "last words");
    for (int std_fd = 0; std_fd <= 2; ++std_fd) EXPECT_TRUE(fd_open(std_fd));
    // A later use builds everything again.
    EXPECT_EQ(layers_of(Zarn_ZarnIO_stderr()), "unix,zarnio");
}

// ================================================================ buffering and pending layers

TEST_F(ZarnIOTest, WritesGoDownInWholeBuffers) {
    const std::string p = path("f");
    ZarnIO* f = open_path(p, "w");
    const std::string data(10000, 'z');
    EXPECT_EQ(write_str(f, data), 10000);
    // One full buffer of 8192 went down and 1808 bytes wait in the next. The position on the
    // following line counts both parts.
    EXPECT_EQ(slurp(p).size(), 8192u);
    EXPECT_EQ(Zarn_ZarnIO_tell(f), 10000);
    EXPECT_EQ(Zarn_ZarnIO_close(f), 0);
    EXPECT_EQ(slurp(p), data);
}

TEST_F(ZarnIOTest, LineBufferingWritesUpToTheLastNewline) {
    const std::string p = path("f");
    ZarnIO* f = open_path(p, "w");
    Zarn_ZarnIO_setlinebuf(f);
    EXPECT_EQ(write_str(f, "a\nb"), 3);
    EXPECT_EQ(slurp(p), "a\n");
    // The b left from the first call is joined by "c\nd\ne". Everything up to the newline after d
    // goes out, and the e stays until the flush.
    EXPECT_EQ(write_str(f, "c\nd\ne"), 5);
    EXPECT_EQ(slurp(p), "a\nbc\nd\n");
    EXPECT_EQ(Zarn_ZarnIO_flush(f), 0);
    EXPECT_EQ(slurp(p), "a\nbc\nd\ne");
}

TEST_F(ZarnIOTest, WritingAfterReadingLandsAtTheLogicalPosition) {
    const std::string p = path("f");
    spit(p, "line1\nline2\n");
    ZarnIO* f = open_path(p, "r+");
    EXPECT_EQ(ZarnIO_getc(f), 'l');
    char buf[5];
    EXPECT_EQ(Zarn_ZarnIO_read(f, buf, 5), 5);
    EXPECT_EQ(Zarn_ZarnIO_tell(f), 6);
    // The buffer has read all 12 bytes, so the descriptor is at the end of the file. The write has
    // to give up the unread part and seek back to 6, or XY would land after line2.
    EXPECT_EQ(write_str(f, "XY"), 2);
    EXPECT_EQ(Zarn_ZarnIO_tell(f), 8);
    EXPECT_EQ(Zarn_ZarnIO_close(f), 0);
    EXPECT_EQ(slurp(p), "line1\nXYne2\n");
}

TEST_F(ZarnIOTest, FastGetsProtocolOverTheBuffer) {
    const std::string p = path("f");
    spit(p, "one\ntwo\n");
    ZarnIO* f = open_path(p, "r");
    ASSERT_TRUE(ZarnIO_fast_gets(f));
    // Opening reads nothing yet, so the buffer is empty until the first fill.
    EXPECT_EQ(Zarn_ZarnIO_get_cnt(f), 0);
    EXPECT_EQ(Zarn_ZarnIO_fill(f), 0);
    ASSERT_EQ(Zarn_ZarnIO_get_cnt(f), 8);
    U8* ptr = Zarn_ZarnIO_get_ptr(f);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ptr), 4), "one\n");
    EXPECT_EQ(Zarn_ZarnIO_get_base(f), ptr);
    // The size reported while reading is the filled part, 8 bytes, not the capacity of the buffer.
    EXPECT_EQ(Zarn_ZarnIO_get_bufsiz(f), 8);
    // This is how a line reader consumes bytes without a read call: it passes the new pointer and
    // what is left after it. The two must agree with the end of the buffer: 4 used, 4 left.
    Zarn_ZarnIO_set_ptrcnt(f, ptr + 4, 4);
    EXPECT_EQ(Zarn_ZarnIO_tell(f), 4);
    // A count alone moves the pointer as well: 1 left means the last byte, the second newline.
    Zarn_ZarnIO_set_cnt(f, 1);
    EXPECT_EQ(ZarnIO_getc(f), '\n');
    EXPECT_EQ(Zarn_ZarnIO_fill(f), -1);
    EXPECT_TRUE(Zarn_ZarnIO_eof(f));
    EXPECT_FALSE(Zarn_ZarnIO_error(f));
}

TEST_F(ZarnIOTest, StackedBufferTakesWhatIsThereWithoutWaiting) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "0123456789", 10), 10);
    SV* none = nullptr;
    // Opens on an existing descriptor, so there are no name arguments. The extra :zarnio goes on
    // top of the default one and gives a buffer that reads from another buffer.
    ZarnIO* f = ZarnIO_openn(":zarnio", "r", fds[0], 0, 0, nullptr, 0, &none);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(layers_of(f), "unix,zarnio,zarnio");
    // The writer end stays open: a read that waited for a full buffer would hang.
    EXPECT_EQ(Zarn_ZarnIO_fill(f), 0);
    EXPECT_EQ(Zarn_ZarnIO_get_cnt(f), 10);
    close(fds[1]);
}

TEST_F(ZarnIOTest, ReadAheadOnAPipeSurvivesAFlush) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "abcdef", 6), 6);
    // Closed before reading, or read_all would wait for more data instead of finding the end.
    close(fds[1]);
    ZarnIO* f = ZarnIO_fdopen(fds[0], "r");
    EXPECT_EQ(ZarnIO_getc(f), 'a');
    // On a file a flush can seek back and drop the read-ahead. A pipe cannot seek, so the five
    // unread bytes have to stay in the buffer.
    EXPECT_EQ(Zarn_ZarnIO_flush(f), 0);
    EXPECT_EQ(read_all(f), "bcdef");
}

TEST_F(ZarnIOTest, UnreadBeyondTheBufferPushesPendingLayers) {
    const std::string p = path("f");
    spit(p, "tail");
    ZarnIO* f = open_path(p, "r");
    EXPECT_EQ(ZarnIO_getc(f), 't');
    // The byte just read goes back into the buffer itself.
    EXPECT_EQ(ZarnIO_ungetc(f, 't'), 't');
    EXPECT_EQ(layers_of(f), "unix,zarnio");
    // Longer than the room in front of the current position, so the buffer cannot take it all. The
    // different first and last bytes reveal a wrong order or a lost end.
    std::string pushed(5000, 'p');
    pushed[0] = 'P';
    pushed[4999] = 'Q';
    EXPECT_EQ(Zarn_ZarnIO_unread(f, pushed.data(), pushed.size()), 5000);
    // Checked as a prefix, so more than one pending layer may have been stacked to hold the 5000
    // bytes.
    EXPECT_EQ(layers_of(f).rfind("unix,zarnio,pending", 0), 0u);
    EXPECT_EQ(read_all(f), pushed + "tail");
    // A pending layer removes itself once it is empty, so the stack is back to what it was.
    EXPECT_EQ(layers_of(f), "unix,zarnio");
    // -1 is the end-of-file value and not a byte, so nothing is pushed back.
    EXPECT_EQ(ZarnIO_ungetc(f, -1), -1);
}

TEST_F(ZarnIOTest, PendingBytesComeBeforeFreshDataInOneRead) {
    const std::string p = path("f");
    spit(p, "0123");
    ZarnIO* f = open_path(p, "r", ":raw");
    EXPECT_EQ(ZarnIO_getc(f), '0');
    EXPECT_EQ(ZarnIO_getc(f), '1');
    EXPECT_EQ(Zarn_ZarnIO_unread(f, "xy", 2), 2);
    EXPECT_EQ(layers_of(f), "unix,pending");
    // Two bytes were read from the file and two are waiting to be read again: 2 - 2 = 0.
    EXPECT_EQ(Zarn_ZarnIO_tell(f), 0);
    char buf[8] = {};
    // One call takes "xy" from the pending layer and goes on below for "23". The pending layer is
    // gone when it returns.
    EXPECT_EQ(Zarn_ZarnIO_read(f, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "xy23");
    EXPECT_EQ(layers_of(f), "unix");
    // A seek drops what is still pending.
    EXPECT_EQ(Zarn_ZarnIO_unread(f, "zz", 2), 2);
    EXPECT_EQ(Zarn_ZarnIO_seek(f, 0, SEEK_SET), 0);
    EXPECT_EQ(layers_of(f), "unix");
    EXPECT_EQ(read_all(f), "0123");
}

// ================================================================ crlf

TEST_F(ZarnIOTest, CrlfReadsCrLfAsLf) {
    // Puts the carriage return at offset 4095 and whatever follows it at 4096. The layer must look
    // past the end of its data before it can tell a pair from a lone carriage return.
    const std::string x4095(4095, 'x');
    struct Case {
        std::string file;
        std::string text;
    } cases[] = {
        {"a\r\nb", "a\nb"},
        {"a\rb", "a\rb"},
        {"ab\r", "ab\r"},
        {"\r", "\r"},
        {"\r\r\n\n", "\r\n\n"},
        {x4095 + "\r\ny", x4095 + "\ny"},      // the pair split across two fills
        {x4095 + "\rz", x4095 + "\rz"},
        {x4095 + "\r", x4095 + "\r"},
    };
    const std::string p = path("f");
    for (const Case& c : cases) {
        spit(p, c.file);
        ZarnIO* f = open_path(p, "r", ":crlf");
        EXPECT_EQ(read_all(f), c.text) << c.file.size();
        Zarn_ZarnIO_close(f);
        // Reading through the buffer directly gives the same bytes.
        f = open_path(p, "r", ":crlf");
        std::string direct;
        // The second condition accepts bytes that are available although the fill reported
        // failure, which matters for a last carriage return with nothing after it.
        while (Zarn_ZarnIO_fill(f) == 0 || Zarn_ZarnIO_get_cnt(f) > 0) {
            SSize_t n;
            // The count is asked for again after each piece, so text that one fill hands out in
            // several pieces is taken completely.
            while ((n = Zarn_ZarnIO_get_cnt(f)) > 0) {
                U8* ptr = Zarn_ZarnIO_get_ptr(f);
                direct.append(reinterpret_cast<char*>(ptr), static_cast<size_t>(n));
                Zarn_ZarnIO_set_ptrcnt(f, ptr + n, 0);
            }
        }
        EXPECT_EQ(direct, c.text) << c.file.size();
        Zarn_ZarnIO_close(f);
        // The translation must stay in memory; reading may not change the file.
        EXPECT_EQ(slurp(p), c.file);
    }
}

TEST_F(ZarnIOTest, CrlfPositionsAreFilePositions) {
    const std::string p = path("f");
    spit(p, "ab\r\ncd\r\n");
    ZarnIO* f = open_path(p, "r+", ":crlf");
    char buf[3];
    ASSERT_EQ(Zarn_ZarnIO_read(f, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "ab\n");
    // Three characters were delivered, but the newline stands for two bytes in the file, so the
    // position is 4 and not 3.
    EXPECT_EQ(Zarn_ZarnIO_tell(f), 4);
    // A write after a read lands at the logical position, not after the read-ahead.
    EXPECT_EQ(write_str(f, "X"), 1);
    EXPECT_EQ(Zarn_ZarnIO_close(f), 0);
    // X replaces the c at offset 4. Counting characters instead would have overwritten the line
    // feed at offset 3.
    EXPECT_EQ(slurp(p), "ab\r\nXd\r\n");
}

TEST_F(ZarnIOTest, CrlfWritesLfAsCrLf) {
    const std::string p = path("f");
    ZarnIO* f = open_path(p, "w", ":crlf");
    // The result counts the caller's bytes, 3, although 4 go to the file.
    EXPECT_EQ(write_str(f, "a\nb"), 3);
    Zarn_ZarnIO_setlinebuf(f);
    // Line buffering sends everything up to the newline after c; the d stays behind, as the file
    // content below confirms.
    EXPECT_EQ(write_str(f, "\nc\nd"), 4);
    EXPECT_EQ(slurp(p), "a\r\nb\r\nc\r\n");
    const std::string lines(3000, '\n');  // more than one buffer once translated
    Zarn_ZarnIO_flush(f);
    // Turned off so that the 3000 newlines, 6000 bytes once translated, go out as buffers fill and
    // not line by line.
    zarnio_flags(f) &= ~ZARNIO_F_LINE_BUFFERED;
    EXPECT_EQ(write_str(f, lines), 3000);
    EXPECT_EQ(Zarn_ZarnIO_close(f), 0);
    std::string expect = "a\r\nb\r\nc\r\nd";
    for (int i = 0; i < 3000; ++i) expect += "\r\n";
    EXPECT_EQ(slurp(p), expect);
}

TEST_F(ZarnIOTest, CrlfUnreadAndBinmode) {
    const std::string p = path("f");
    spit(p, "a\r\nb");
    ZarnIO* f = open_path(p, "r", ":crlf");
    EXPECT_EQ(ZarnIO_getc(f), 'a');
    EXPECT_EQ(ZarnIO_getc(f), '\n');
    // One newline put back has to step over both bytes of the pair: the position goes from 3 to 1,
    // not to 2.
    EXPECT_EQ(Zarn_ZarnIO_unread(f, "\n", 1), 1);
    EXPECT_EQ(Zarn_ZarnIO_tell(f), 1);
    EXPECT_EQ(read_all(f), "\nb");
    Zarn_ZarnIO_close(f);
    // With translation off the layer stays; pushing crlf again turns it on.
    f = open_path(p, "rb", ":crlf");
    EXPECT_EQ(layers_of(f), "unix,zarnio,crlf");
    EXPECT_FALSE(zarnio_flags(f) & ZARNIO_F_CRLF);
    EXPECT_EQ(ZarnIO_apply_layers(f, nullptr, ":crlf"), 0);
    EXPECT_EQ(layers_of(f), "unix,zarnio,crlf");
    EXPECT_TRUE(zarnio_flags(f) & ZARNIO_F_CRLF);
    EXPECT_EQ(read_all(f), "a\nb");
    EXPECT_TRUE(ZarnIO_binmode(f, '<', 0, nullptr));
    EXPECT_EQ(layers_of(f), "unix,zarnio");
}

// ================================================================ mmap

TEST_F(ZarnIOTest, MmapReadsThroughAMapping) {
    const std::string p = path("f");
    std::string data;
    for (int i = 0; i < 3000; ++i) data += std::to_string(i) + ",";
    spit(p, data);
    ZarnIO* f = open_path(p, "r", ":mmap");
    // Past the first page, so the mapping cannot begin at offset 0.
    ASSERT_EQ(Zarn_ZarnIO_seek(f, 5000, SEEK_SET), 0);
    EXPECT_EQ(ZarnIO_getc(f), data[5000]);
    ZarnIOMmap* m = zarnio_self<ZarnIOMmap>(f);
    ASSERT_NE(m->mptr, nullptr);
    // Mapped from the page boundary below the position.
    EXPECT_EQ(m->len, data.size() - 4096);
    // A mapping has to start on a page boundary, so the buffer begins 904 bytes into it.
    EXPECT_EQ(m->base.buf - static_cast<U8*>(m->mptr), 5000 - 4096);
    EXPECT_EQ(read_all(f), data.substr(5001));
    // Going back to the start lies before the mapped part, so the file must be mapped anew from
    // offset 0.
    ZarnIO_rewind(f);
    EXPECT_EQ(read_all(f), data);
    EXPECT_EQ(Zarn_ZarnIO_close(f), 0);

    // A mapping of length zero is not possible, so an empty file has to be answered as end of file
    // before mmap is tried.
    spit(p, "");
    f = open_path(p, "r", ":mmap");
    EXPECT_EQ(ZarnIO_getc(f), -1);
    EXPECT_TRUE(Zarn_ZarnIO_eof(f));
    Zarn_ZarnIO_close(f);
}

TEST_F(ZarnIOTest, MmapWritesThroughAHeapBufferAtTheReadPosition) {
    const std::string p = path("f");
    spit(p, "hello world");
    ZarnIO* f = open_path(p, "r+", ":mmap");
    char buf[5];
    ASSERT_EQ(Zarn_ZarnIO_read(f, buf, 5), 5);
    EXPECT_NE(zarnio_self<ZarnIOMmap>(f)->mptr, nullptr);
    EXPECT_EQ(ZarnIO_ungetc(f, 'o'), 'o');  // what was just read steps back
    EXPECT_EQ(ZarnIO_getc(f), 'o');
    // The write gives up the mapping and continues in a heap buffer at offset 5, behind what was
    // read, so it replaces the blank and the w.
    EXPECT_EQ(write_str(f, "XY"), 2);
    EXPECT_EQ(zarnio_self<ZarnIOMmap>(f)->mptr, nullptr);
    // Reading resumes after the two written bytes, at offset 7.
    EXPECT_EQ(read_all(f), "orld");
    EXPECT_EQ(Zarn_ZarnIO_close(f), 0);
    EXPECT_EQ(slurp(p), "helloXYorld");
}

// ================================================================ stdio

TEST_F(ZarnIOTest, StdioStreamsWrapAFile) {
    const std::string p = path("f");
    ZarnIO* f = open_path(p, "w+", ":stdio");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(layers_of(f), "stdio");
    EXPECT_FALSE(ZarnIO_fast_gets(f));
    // A second :stdio must not put another FILE on top; the stack stays at one layer.
    EXPECT_EQ(ZarnIO_apply_layers(f, nullptr, ":stdio"), 0);
    EXPECT_EQ(layers_of(f), "stdio");
    EXPECT_EQ(write_str(f, "abc"), 3);
    ZarnIO_rewind(f);
    EXPECT_EQ(Zarn_ZarnIO_fill(f), 0);
    EXPECT_EQ(ZarnIO_getc(f), 'a');
    // Not the byte that was read, so it needs a pending layer to hold it. The file itself keeps
    // its small a.
    EXPECT_EQ(ZarnIO_ungetc(f, 'A'), 'A');
    EXPECT_EQ(layers_of(f), "stdio,pending");
    EXPECT_EQ(read_all(f), "Abc");
    char one;
    EXPECT_EQ(Zarn_ZarnIO_read(f, &one, 1), 0);
    EXPECT_TRUE(Zarn_ZarnIO_eof(f));
    const int fd = Zarn_ZarnIO_fileno(f);
    EXPECT_EQ(ZN_zarnio_fd_refcnt[fd], 1);
    EXPECT_EQ(Zarn_ZarnIO_close(f), 0);
    EXPECT_FALSE(fd_open(fd));
}

TEST_F(ZarnIOTest, StdioCloseSparesADescriptorOthersHold) {
    const std::string p = path("f");
    ZarnIO* raw = open_path(p, "w", ":raw");
    const int fd = Zarn_ZarnIO_fileno(raw);
    // Wraps a descriptor that raw already holds, without any name, so both streams now count it.
    ZarnIO* st = ZarnIO_openn(":stdio", "w", fd, 0, 0, nullptr, 0, nullptr);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(layers_of(st), "stdio");
    EXPECT_EQ(ZN_zarnio_fd_refcnt[fd], 2);
    EXPECT_EQ(write_str(st, "via FILE;"), 9);
    // Closing a FILE normally closes its descriptor too. Here the count falls from 2 to 1, so the
    // descriptor has to survive for raw.
    EXPECT_EQ(Zarn_ZarnIO_close(st), 0);
    EXPECT_TRUE(fd_open(fd));
    EXPECT_EQ(write_str(raw, "via unix"), 8);
    EXPECT_EQ(Zarn_ZarnIO_close(raw), 0);
    EXPECT_FALSE(fd_open(fd));
    // Both streams share one file position, so the unix text follows what the FILE wrote. It works
    // because the FILE was emptied at its close, before raw wrote.
    EXPECT_EQ(slurp(p), "via FILE;via unix");
}

TEST_F(ZarnIOTest, FilesLentToNativeCodeKeepTheCountsBalanced) {
    const std::string p = path("f");
    ZarnIO* f = open_path(p, "w");
    const int fd = Zarn_ZarnIO_fileno(f);
    EXPECT_EQ(write_str(f, "1;"), 2);
    FILE* fp = ZarnIO_findFILE(f);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(layers_of(f), "unix,zarnio,stdio");
    EXPECT_EQ(slurp(p), "1;");  // flushed before the FILE took over
    // A second request finds the stdio layer already there and returns its FILE, so repeated calls
    // do not stack up.
    EXPECT_EQ(ZarnIO_findFILE(f), fp);
    fputs("2;", fp);
    // The "2;" may still be in the FILE's own buffer. Releasing has to write it out before the
    // stream continues, or the order "1;2;3" would be lost.
    ZarnIO_releaseFILE(f, fp);
    EXPECT_EQ(layers_of(f), "unix,zarnio");
    // The count the FILE had added is gone again, so the close below really closes the descriptor.
    EXPECT_EQ(ZN_zarnio_fd_refcnt[fd], 1);
    EXPECT_EQ(write_str(f, "3"), 1);
    EXPECT_EQ(Zarn_ZarnIO_close(f), 0);
    EXPECT_FALSE(fd_open(fd));
    EXPECT_EQ(slurp(p), "1;2;3");
    // Closing a stream whose FILE was never released closes everything.
    f = open_path(p, "r");
    const int fd2 = Zarn_ZarnIO_fileno(f);
    ASSERT_NE(ZarnIO_findFILE(f), nullptr);
    EXPECT_EQ(Zarn_ZarnIO_close(f), 0);
    EXPECT_FALSE(fd_open(fd2));
}

TEST_F(ZarnIOTest, ImportingAFileFindsItsMode) {
    const std::string p = path("f");
    FILE* fp = fopen(p.c_str(), "w");
    // A null mode makes the call find out how the FILE was opened. The stream takes the FILE over:
    // closing f writes it out, and the test does not call fclose.
    ZarnIO* f = ZarnIO_importFILE(fp, nullptr);
    ASSERT_NE(f, nullptr);
    char mode[8];
    EXPECT_STREQ(ZarnIO_modestr(f, mode), "w");
    EXPECT_EQ(write_str(f, "imported"), 8);
    EXPECT_EQ(Zarn_ZarnIO_close(f), 0);
    EXPECT_EQ(slurp(p), "imported");
    EXPECT_EQ(ZarnIO_importFILE(nullptr, "r"), nullptr);
}

// ================================================================ stream API

TEST_F(ZarnIOTest, ErrorOutputBeforeAnyScriptIsUnbuffered) {
    const std::string p = path("err");
    const int saved = dup(2);
    const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
    // The stream table must not exist yet, as the point is that the first use of standard error
    // builds it.
    ASSERT_EQ(ZN_zarnio, nullptr);
    EXPECT_EQ(ZarnIO_printf(Zarn_ZarnIO_stderr(), "%s %d|", "error", 42), 9);
    // 4 is the text alone: no newline is added. putc likewise returns the number of bytes written
    // and not the character.
    EXPECT_EQ(ZarnIO_puts(Zarn_ZarnIO_stderr(), "line"), 4);
    EXPECT_EQ(ZarnIO_putc(Zarn_ZarnIO_stderr(), '\n'), 1);
    // Read before any flush or close, so the text can be there only if each call wrote through.
    const std::string got = slurp(p);
    dup2(saved, 2);
    close(saved);
    EXPECT_EQ(got, "error 42|line\n");
}

TEST_F(ZarnIOTest, BytesAndPositions) {
    const std::string p = path("f");
    spit(p, std::string("\xff\x01xyz", 5));
    ZarnIO* f = open_path(p, "r");
    // Byte 0xff must come back as 255 and not as -1, which would look like end of file.
    EXPECT_EQ(ZarnIO_getc(f), 255);
    SV* pos = Zarn_newSV(0);
    EXPECT_EQ(ZarnIO_getpos(f, pos), 0);
    // A saved position is a string of exactly 8 raw bytes. The loop below tries 7 and 9 bytes, and
    // both are refused by their length.
    EXPECT_EQ(SvCUR(pos), 8u);
    EXPECT_EQ(ZarnIO_getc(f), 1);
    EXPECT_EQ(ZarnIO_getc(f), 'x');
    EXPECT_EQ(ZarnIO_setpos(f, pos), 0);
    // The position was saved after the first byte, so the second byte comes again.
    EXPECT_EQ(ZarnIO_getc(f), 1);
    for (size_t len : {7u, 9u}) {
        Zarn_sv_setpvn(pos, "12345678x", len);
        errno = 0;
        EXPECT_EQ(ZarnIO_setpos(f, pos), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(ZarnIO_setpos(f, &ZN_sv_undef), -1);
    EXPECT_EQ(ZarnIO_setpos(nullptr, pos), -1);
    SvREFCNT_dec(pos);
}

TEST_F(ZarnIOTest, SystemFormattingIntoFixedBuffers) {
    char buf[8];
    EXPECT_EQ(ZarnIO_sprintf(buf, sizeof buf, "%d-%s", 12, "ab"), 5);
    EXPECT_STREQ(buf, "12-ab");
    EXPECT_EQ(ZarnIO_sprintf(buf, -1, "%s", "long text"), 9);
    // A limit of 4 leaves room for three characters and the terminator. "abcd" needs five bytes,
    // and that ends in a panic instead of a shortened string.
    EXPECT_EXIT(ZarnIO_sprintf(buf, 4, "%s", "abcd"), failed, "^panic: my_vsnprintf overflow in ZarnIO_vsprintf\n$");
    EXPECT_EXIT(ZarnIO_getname(nullptr, buf), failed, "^Don't know how to get file name");
}

// ================================================================ destruct and trace

TEST_F(ZarnIOTest, DestructPopsOnlyMarkedLayers) {
    ZarnIO_layer_table marked = test_table("marked", ZARNIO_KIND_POP_AT_DESTRUCT);
    const std::string p = path("f");
    ZarnIO* f = open_path(p, "w");
    ASSERT_NE(ZarnIO_push(f, &marked, nullptr, nullptr), nullptr);
    // crlf goes on top of the marked layer, so the destruct step has to take a layer out of the
    // middle of the stack. The null mode lets both layers follow the stream below them.
    ASSERT_NE(ZarnIO_push(f, &ZarnIO_crlf, nullptr, nullptr), nullptr);
    EXPECT_EQ(write_str(f, "x\n"), 2);
    EXPECT_EQ(layers_of(f), "unix,zarnio,marked,crlf");
    ZarnIO_destruct();
    EXPECT_EQ(layers_of(f), "unix,zarnio,crlf");
    EXPECT_EQ(Zarn_ZarnIO_close(f), 0);
    // The two bytes written before the destruct were not lost when the stack changed, and they
    // were still translated.
    EXPECT_EQ(slurp(p), "x\r\n");
}

TEST_F(ZarnIOTest, TraceFileNamedByTheEnvironment) {
    const std::string trace = path("trace");
    setenv("ZARNIO_DEBUG", trace.c_str(), 1);
    ZN_tainting = true;
    // 0 means not decided yet: the next debug call looks at the environment. With tainting on it
    // ignores the variable and stores -1.
    ZN_zarnio_debug_fd = 0;
    ZarnIO_debug("hidden %d\n", 1);
    EXPECT_EQ(ZN_zarnio_debug_fd, -1);
    ZN_tainting = false;
    // Needed because the -1 from the first part would keep tracing off whatever the environment
    // says.
    ZN_zarnio_debug_fd = 0;
    ZarnIO_debug("shown %d\n", 2);
    // Produces trace lines from the layer push and from the descriptor count, both searched for
    // below.
    ZarnIO* f = open_path(path("f"), "w");
    Zarn_ZarnIO_close(f);
    close(ZN_zarnio_debug_fd);
    // Set at once after closing, so the cleanup in TearDown does not trace to a descriptor that is
    // gone.
    ZN_zarnio_debug_fd = -1;
    unsetenv("ZARNIO_DEBUG");
    const std::string text = slurp(trace);
    EXPECT_EQ(text.rfind("(none):0 shown 2\n", 0), 0u) << text;
    EXPECT_NE(text.find("ZarnIO_push f="), std::string::npos);
    EXPECT_NE(text.find("refcnt_dec: fd "), std::string::npos);
    EXPECT_EQ(text.find("hidden"), std::string::npos);
}

}  // namespace
