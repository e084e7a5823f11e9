// The parse driver's helpers: switches, @INC, the start-up state, the call
// API with the special-block runner, and the loader's natives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "value/av.h"
#include "base/config.h"
#include "compile/cop.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "interp/interp.h"
#include "value/mg.h"
#include "compile/op.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "base/util.h"
#include "io/zarnio.h"
#include "interp/zarn_internal.h"

namespace {

// The length comes back with the pointer, so a value holding NUL bytes, such as the record
// separator "\0" or a preamble using q\0a,b\0, is copied whole and not cut at the first NUL.
std::string text_of(SV* sv) {
    STRLEN len = 0;
    const char* p = Zarn_sv_2pv_flags(sv, &len, 0);
    return std::string(p, len);
}

// AvFILLp is the index of the last element, so the loop runs up to and including it. With no array
// behind the glob the result is an empty list.
std::vector<std::string> inc_entries() {
    std::vector<std::string> out;
    AV* inc = GvAV(ZN_incgv);
    for (SSize_t i = 0; inc && i <= AvFILLp(inc); ++i) out.push_back(text_of(AvARRAY(inc)[i]));
    return out;
}

// S_incpush adds to whatever @INC holds, so table-driven tests call this before each row to see
// that row's entries alone.
void clear_inc() { Zarn_av_clear(GvAV(ZN_incgv)); }

// A temporary directory tree, removed at the end of the test.
struct temp_tree {
    std::string root;
    std::vector<std::string> made;
    temp_tree() {
        char pattern[] = "/tmp/startup_testXXXXXX";
        // mkdtemp replaces the X characters in pattern itself and returns that same local array,
        // so the name has to be copied into root before the constructor ends.
        root = mkdtemp(pattern);
    }
    // Makes each leading part of rel in turn, because mkdir creates one level at a time. For "a/b"
    // the first pass makes root/a and the second root/a/b, and the pass that finds no further
    // slash ends the loop.
    void add(const std::string& rel) {
        std::string path = root;
        size_t start = 0;
        while (start <= rel.size()) {
            size_t slash = rel.find('/', start);
            path = root + "/" + rel.substr(0, slash == std::string::npos ? rel.size() : slash);
            // A directory that already exists makes mkdir fail and is not recorded again, so two
            // calls to add that share a parent list it once.
            if (mkdir(path.c_str(), 0700) == 0) made.push_back(path);
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
    }
    ~temp_tree() {
        // Parents are recorded before their children, and rmdir removes nothing but empty
        // directories, so the list is walked backwards.
        for (auto it = made.rbegin(); it != made.rend(); ++it) rmdir(it->c_str());
        rmdir(root.c_str());
    }
};

// Runs code inside a native sub called with G_EVAL; returns $@.
std::function<void()> S_body;
// A native sub receives no closure, so the body is taken from S_body. The mark is popped and the
// stack cut back to it first, which makes the sub return an empty list whatever the body does with
// its own marks.
void XS_life2_body(CV*) {
    const I32 mark = pop_mark();
    ZN_stack_sp = ZN_stack_base + mark;
    S_body();
}

// Makes a new sub on each call and puts it in the code slot of the named glob, replacing what the
// slot held. The glob holds the sub's reference, so code that stores the result elsewhere takes
// another with SvREFCNT_inc.
CV* native_sub(const char* name, XSUBADDR_t f) {
    GV* gv = Zarn_gv_fetchpv(name, GV_ADDMULTI, SVt_PVCV);
    CV* cv = Zarn_newSV_type(SVt_PVCV);
    CvFLAG_on(cv, CVf_ISXSUB);
    CvXSUB(cv) = f;
    CvGV(cv) = gv;
    CvSTASH(cv) = GvSTASH(gv);
    GvCV(gv) = cv;
    return cv;
}

SV* errsv() { return GvSV(Zarn_gv_add_by_type(ZN_errgv, SVt_NULL)); }

// Runs body through XS_life2_body so that a die inside it ends up in $@ and does not leave the
// test. An empty result means the body returned normally. There is a single S_body, so a body must
// not call error_of itself.
std::string error_of(std::function<void()> body) {
    S_body = std::move(body);
    CV* cv = native_sub("main::life2_body", XS_life2_body);
    push_mark(ZN_stack_sp);
    Zarn_call_sv(cv, G_EVAL | G_DISCARD);
    return text_of(errsv());
}

// The jump code that ends body (0 when it returns normally).
int jump_code_of(const std::function<void()>& body) {
    // The callback starts the body on JMP_FIRST and otherwise just hands the code back, so a jump
    // out of the body becomes the return value and the body is not started a second time.
    return Zarn_jmpenv_catch([&](JMPENV&, int code) -> int {
        if (code == JMP_FIRST) body();
        return code;
    });
}

class Life2 : public ::testing::Test {
protected:
    void SetUp() override {
        // The interpreter must exist before anything below can fill in its op table, main stash or
        // compile state.
        zarn_construct(zarn_alloc());
        // The run functions the one-op programs start with.
        ZN_ppaddr[OP_ENTERSUB] = Zarn_pp_entersub;
        ZN_ppaddr[OP_METHOD] = Zarn_pp_method;
        ZN_ppaddr[OP_ENTEREVAL] = Zarn_pp_entereval;
        S_init_main_stash();
        ZN_compiling.filegv = SvREFCNT_inc(Zarn_gv_fetchfile("life2.zs"));
        ZN_compiling.line = 7;
        clear_inc();
    }
};

// ---------------------------------------------------------------- @INC

TEST_F(Life2, IncpushAddsExistingSubdirectoriesInOrder) {
    // The first tree has both the version/arch and the plain arch directory, the second a version
    // directory without an arch below it. Comparing them shows that missing subdirectories are
    // left out.
    temp_tree tree;
    tree.add("5.12.3/" ZARN_ARCHNAME);
    tree.add(ZARN_ARCHNAME);
    temp_tree only_version;
    only_version.add("5.12.3");
    const std::string d = tree.root, v = only_version.root;
    const std::string va = "/5.12.3/" ZARN_ARCHNAME, ve = "/5.12.3", ar = "/" ZARN_ARCHNAME;

    // The full order is version/arch, version, arch, then the directory itself, and
    // INCPUSH_NOT_BASEDIR drops that last one. Existence is tested for the subdirectories but not
    // for the directory named: "/nonexistent/dir" is still added.
    struct row {
        std::string dir;
        U32 flags;
        std::vector<std::string> expected;
    } rows[] = {
        {d, 0, {d}},
        {d, INCPUSH_VERSION_DIRS | INCPUSH_ARCH_DIR, {d + va, d + ve, d + ar, d}},
        {d, INCPUSH_ARCH_DIR, {d + ar, d}},
        {d, INCPUSH_SUBDIRS | INCPUSH_NOT_BASEDIR, {d + va, d + ve, d + ar}},
        {v, INCPUSH_VERSION_DIRS | INCPUSH_ARCH_DIR, {v + ve, v}},
        {"/nonexistent/dir", INCPUSH_SUBDIRS, {"/nonexistent/dir"}},
    };
    for (const row& r : rows) {
        clear_inc();
        // A length of 0 means the string is taken up to its NUL.
        S_incpush(r.dir.c_str(), 0, r.flags);
        EXPECT_EQ(inc_entries(), r.expected) << r.dir << " flags " << r.flags;
    }
}

// The entries of one call go in front as a block that keeps its own order. After the second call
// the list is 5.12.3, root, /old, and the third puts /front before all three.
TEST_F(Life2, IncpushInFrontKeepsSubdirectoriesBeforeTheirDirectory) {
    temp_tree tree;
    tree.add("5.12.3");
    S_incpush("/old", 0, 0);
    S_incpush(tree.root.c_str(), 0, INCPUSH_UNSHIFT | INCPUSH_SUBDIRS);
    S_incpush("/front", 0, INCPUSH_UNSHIFT);
    EXPECT_EQ(inc_entries(), (std::vector<std::string>{"/front", tree.root + "/5.12.3", tree.root, "/old"}));
}

TEST_F(Life2, IncpushUseSepSkipsEmptyPieces) {
    // Splits into five pieces: empty, /a, empty, /b, empty. An empty piece must not become an @INC
    // entry.
    S_incpush_use_sep(":/a::/b:", 0, 0);
    EXPECT_EQ(inc_entries(), (std::vector<std::string>{"/a", "/b"}));
    clear_inc();
    S_incpush_use_sep("/c:/d", 2, 0);  // a length cuts the list
    EXPECT_EQ(inc_entries(), (std::vector<std::string>{"/c"}));
}

// A leading "..." stands for the directory of $^X, and each "../" after it removes one more
// component. For /opt/bin/zarn and .../../lib, "zarn" is cut off to give /opt/bin, then "bin",
// which leaves /opt/lib. A $^X without a slash has no directory, so just "lib" remains.
TEST_F(Life2, RelocatableEntriesFollowCaretX) {
    struct row {
        const char* caret_x;
        const char* entry;
        const char* expected;
    } rows[] = {
        {"/opt/bin/zarn", ".../lib", "/opt/bin/lib"},
        {"/opt/bin/zarn", ".../../lib", "/opt/lib"},
        {"/opt/bin/zarn", ".../../../../lib", "/../lib"},  // no "/" left to climb
        {"zarn", ".../lib", "lib"},
        {"/opt/bin/zarn", "/plain/lib", "/plain/lib"},
    };
    for (const row& r : rows) {
        clear_inc();
        // "\030" is octal for 24, the control-X character that names $^X. It is set before the
        // push because the entry is resolved when it is added.
        Zarn_sv_setpv(Zarn_get_sv("\030", GV_ADD), r.caret_x);
        S_incpush(r.entry, 0, INCPUSH_CAN_RELOCATE);
        EXPECT_EQ(inc_entries(), std::vector<std::string>{r.expected}) << r.caret_x << " " << r.entry;
    }
}

TEST_F(Life2, InitZarnlibOrderAndTaint) {
    // Both variables are set at first, to show that ZARN5LIB wins and ZARNLIB is not read at all.
    // Once ZARN5LIB is gone, ZARNLIB takes its place at the front.
    setenv("ZARN5LIB", "/five:/six", 1);
    setenv("ZARNLIB", "/ignored", 1);
    S_init_zarnlib();
    EXPECT_EQ(inc_entries(), (std::vector<std::string>{"/five", "/six", ZARN_SITEARCH, ZARN_SITELIB,
                                                       ZARN_ARCHLIB, ZARN_PRIVLIB, "."}));
    clear_inc();
    unsetenv("ZARN5LIB");
    S_init_zarnlib();
    EXPECT_EQ(inc_entries().front(), "/ignored");
    clear_inc();
    // ZARNLIB is still set here, so its absence from the result shows that tainting shuts out the
    // environment. The "." at the end is dropped as well.
    ZN_tainting = true;
    S_init_zarnlib();
    EXPECT_EQ(inc_entries(), (std::vector<std::string>{ZARN_SITEARCH, ZARN_SITELIB, ZARN_ARCHLIB, ZARN_PRIVLIB}));
    // The environment belongs to the process and outlives the fixture, so the variable is taken
    // out again for the tests that follow.
    unsetenv("ZARNLIB");
}

// ---------------------------------------------------------------- switches

TEST_F(Life2, RecordSeparatorSwitch) {
    // Digits are octal, so 012 is 10, a newline, while 00 gives the empty string and 0777 the
    // undefined value. After 0x they are hexadecimal and the result is UTF-8: 0x1FF becomes the
    // bytes C7 BF. With no hex digit after the x, as in 0xZ, the value is 0 and the x is left in
    // the rest.
    struct row {
        const char* text;
        bool undefined;
        std::string value;
        bool utf8;
        const char* rest;
    } rows[] = {
        {"0", false, std::string(1, '\0'), false, ""},
        {"00", false, "", false, ""},
        {"012", false, "\n", false, ""},
        {"0777", true, "", false, ""},
        {"0x1FF", false, "\xC7\xBF", true, ""},
        {"0xZ", false, std::string(1, '\0'), true, "xZ"},
        {"012w", false, "\n", false, "w"},
    };
    for (const row& r : rows) {
        const char* rest = Zarn_moreswitches(r.text);
        ASSERT_NE(rest, nullptr) << r.text;
        EXPECT_STREQ(rest, r.rest) << r.text;
        if (r.undefined) {
            EXPECT_EQ(ZN_rs, &ZN_sv_undef) << r.text;
            // The undefined separator is the shared ZN_sv_undef itself, compared by address above,
            // so there is no text or UTF-8 flag left to check.
            continue;
        }
        EXPECT_EQ(text_of(ZN_rs), r.value) << r.text;
        EXPECT_EQ(SvUTF8(ZN_rs), r.utf8) << r.text;
        EXPECT_EQ(text_of(Zarn_get_sv("/", 0)), r.value) << "$/ follows " << r.text;
    }
}

// Without digits, -l takes its output separator from the current record separator, and the empty
// one set by -00 turns into two newlines. With digits it uses their octal value: l015 is 13, a
// carriage return, and l0 is a NUL even after 012.
TEST_F(Life2, LineEndingSwitch) {
    struct row {
        const char* before;  // a -0 switch given first, or null
        const char* text;
        std::string ors;
    } rows[] = {
        {nullptr, "l", "\n"},
        {"00", "l", "\n\n"},
        {"012", "l0", std::string(1, '\0')},
        {nullptr, "l015", "\r"},
        {"0", "l", std::string(1, '\0')},
    };
    for (const row& r : rows) {
        // The separator set by one row would otherwise carry over into the next and change what a
        // bare "l" picks up.
        Zarn_moreswitches("012");  // back to a newline
        if (r.before) Zarn_moreswitches(r.before);
        Zarn_moreswitches(r.text);
        EXPECT_TRUE(ZN_minus_l);
        EXPECT_EQ(text_of(ZN_ors_sv), r.ors) << r.text;
    }
}

TEST_F(Life2, ModuleSwitchesComposePreamble) {
    // The text after "=" is wrapped in q with NUL as the delimiter, so the import list may hold
    // any quote character. The expected strings therefore need explicit lengths: "use Foo
    // split(/,/,q" is 19 bytes, and NUL, "a,b", NUL and ")" bring it to 25. Lower-case m without
    // "=" adds "()", an empty import list.
    struct row {
        const char* text;
        std::string code;
    } rows[] = {
        {"MFoo", "use Foo"},
        {"M-Foo", " no Foo"},
        {"MFoo=a,b", std::string("use Foo split(/,/,q\0a,b\0)", 25)},
        {"mFoo", "use Foo ()"},
        {"mFoo::Bar=x", std::string("use Foo::Bar split(/,/,q\0x\0)", 28)},
        {"MFoo qw(x y)", "use Foo qw(x y)"},
    };
    for (const row& r : rows) {
        const char* rest = Zarn_moreswitches(r.text);
        EXPECT_EQ(*rest, '\0');
        ASSERT_TRUE(ZN_preambleav);
        // Each row adds one entry to the same preamble array, so the last element belongs to the
        // row just run.
        EXPECT_EQ(text_of(AvARRAY(ZN_preambleav)[AvFILLp(ZN_preambleav)]), r.code) << r.text;
    }
}

TEST_F(Life2, SwitchRefusals) {
    struct row {
        const char* text;
        const char* message;
    } rows[] = {
        {"m", "Missing argument to -m"},
        {"M=x", "Module name required with -M option"},
        {"mFoo:Bar", "Invalid module name Foo:Bar with -m option: contains single ':'"},
        {"mFoo;", "Can't use ';' after -mname"},
        {"x", "Can't emulate -x on #! line"},
        {"T", "\"-T\" is on the #! line, it must also be used on the command line"},
        {"I", "No directory specified for -I"},
        {"CX", "Unknown Unicode option letter 'X'"},
    };
    for (const row& r : rows) {
        const std::string err = error_of([&] { Zarn_moreswitches(r.text); });
        // rfind with position 0 can match nowhere but at the start, which makes this a prefix
        // test. The location that follows the message stays out of the comparison.
        EXPECT_EQ(err.rfind(r.message, 0), 0u) << r.text << ": " << err;
    }
}

TEST_F(Life2, SimpleSwitchesSetTheirFlags) {
    // One call handles one switch letter and returns a pointer to the rest, so a cluster is worked
    // off by calling again with the result, as the loop below does until it meets the NUL or a
    // null pointer.
    EXPECT_STREQ(Zarn_moreswitches("anpcsuU"), "npcsuU");
    for (const char* s = "npcsuU"; s && *s;) s = Zarn_moreswitches(s);
    EXPECT_TRUE(ZN_minus_a && ZN_minus_n && ZN_minus_p && ZN_minus_c);
    EXPECT_TRUE(ZN_doswitches && ZN_do_undump && ZN_unsafe);

    // The -F pattern runs up to the first white space, so ":+" is stored and " -w" comes back
    // untouched.
    EXPECT_STREQ(Zarn_moreswitches("F:+ -w"), " -w");
    EXPECT_TRUE(ZN_minus_F);
    EXPECT_STREQ(ZN_splitstr, ":+");
    // White space followed by "-" leads on to the next switch, and the return value points past
    // the dash. White space followed by anything else ends the switches with a null pointer.
    EXPECT_STREQ(Zarn_moreswitches(" -w"), "w");
    EXPECT_EQ(Zarn_moreswitches("  x"), nullptr);
    for (const char* end : {"-", "", "\t", "\n", "\r"}) EXPECT_EQ(Zarn_moreswitches(end), nullptr);
}

TEST_F(Life2, InplaceSwitchStopsAtTheArgumentEnd) {
    const char text[] = "i.bak";
    const char* rest = Zarn_moreswitches(text);
    EXPECT_STREQ(ZN_inplace, ".bak");
    EXPECT_EQ(rest, text + 5);  // the terminating NUL, not past it
    // The suffix ends at white space, and the call also steps over the " -" so that the caller
    // continues with "w".
    EXPECT_STREQ(Zarn_moreswitches("i.orig -w"), "w");
    EXPECT_STREQ(ZN_inplace, ".orig");
    Zarn_moreswitches("i");
    // A bare -i leaves an empty string and not a null pointer.
    EXPECT_STREQ(ZN_inplace, "");
}

// A later -w does not weaken -W: the value stays at 3. -X replaces the setting instead of adding
// to it, so 3 becomes 4.
TEST_F(Life2, WarningSwitches) {
    Zarn_moreswitches("W");
    Zarn_moreswitches("w");
    EXPECT_EQ(ZN_dowarn, 3);
    // The warnings pointer can hold a marker constant in place of an address, so it is compared as
    // a number and must not be dereferenced here.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ZN_compiling.warnings), COPWARN_ALL);
    Zarn_moreswitches("X");
    EXPECT_EQ(ZN_dowarn, 4);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ZN_compiling.warnings), COPWARN_NONE);
    // Clears what W and X left behind, so that the value 1 below comes from "w" alone.
    ZN_dowarn = 0;
    Zarn_moreswitches("w");
    EXPECT_EQ(ZN_dowarn, 1);
}

TEST_F(Life2, DebuggerSwitchSetsItsEnvironment) {
    // Both variables are removed first, so what getenv finds later was put there by the switch.
    unsetenv("ZARN5DB");
    unsetenv("ZARN5DB_THREADED");
    // The part after "=" becomes a split list closed with a semicolon. The form without "=",
    // tested below, gets neither, and it still replaces the ZARN5DB value set here.
    Zarn_moreswitches("d:Trace=x,y");
    EXPECT_STREQ(getenv("ZARN5DB"), "use Devel::Trace split(/,/,q{x,y});");
    EXPECT_EQ(ZN_zarndb, 0x73Fu);
    EXPECT_TRUE(ZN_DBsingle && ZN_DBsub && ZN_dbargs);
    Zarn_moreswitches("dt:Prof");
    EXPECT_STREQ(getenv("ZARN5DB"), "use Devel::Prof");
    EXPECT_STREQ(getenv("ZARN5DB_THREADED"), "1");
}

TEST_F(Life2, IncludeSwitchOfTheShebangLinePutsInFront) {
    // An entry is put in beforehand, since the difference between adding in front and at the end
    // cannot be seen in an empty list.
    S_incpush("/later", 0, 0);
    EXPECT_STREQ(Zarn_moreswitches("I /first -w"), "w");
    EXPECT_EQ(inc_entries(), (std::vector<std::string>{"/first", "/later"}));
}

TEST_F(Life2, CommandLineLoop) {
    // -e takes the following argument as its code and adds a newline to it. With the program given
    // that way, "arg" is an ordinary argument and not a script name. The "--" ends the switches
    // and is itself dropped, so one argument is left.
    char a0[] = "zarn", a1[] = "-w", a2[] = "-e", a3[] = "print 1", a4[] = "-Ilib", a5[] = "--", a6[] = "arg";
    char* argv[] = {a0, a1, a2, a3, a4, a5, a6, nullptr};
    command_line cl = S_command_line_switches(7, argv);
    EXPECT_EQ(cl.argc, 1);
    EXPECT_STREQ(cl.argv[0], "arg");
    EXPECT_TRUE(cl.script_is_null);
    EXPECT_EQ(ZN_dowarn, 1);
    EXPECT_EQ(text_of(ZN_e_script), "print 1\n");
    EXPECT_EQ(inc_entries(), std::vector<std::string>{"lib"});

    char b1[] = "-w-", b2[] = "-x", b3[] = "script";
    char* ended[] = {a0, b1, b2, b3, nullptr};
    cl = S_command_line_switches(4, ended);  // a "-" in a cluster ends the switches like "--"
    ASSERT_EQ(cl.argc, 2);
    // "-x" comes after the end of the switches, so it is handed back as it stands and not
    // interpreted.
    EXPECT_STREQ(cl.argv[0], "-x");

    struct row {
        std::vector<std::string> args;
        const char* message;
    } refusals[] = {
        {{"zarn", "-e"}, "No code specified for -e"},
        {{"zarn", "-I"}, "No directory specified for -I"},
        {{"zarn", "-z"}, "Unrecognized switch: -z  (-h will show valid options)"},
        {{"zarn", "--bogus"}, "Unrecognized switch: --bogus  (-h will show valid options)"},
        {{"zarn", "-w-x"}, "Unrecognized switch: --x  (-h will show valid options)"},
    };
    for (const row& r : refusals) {
        // Builds an argv that points into the row's strings, which live as long as the row. The
        // null pointer at the end is not part of the count passed on.
        std::vector<char*> v;
        for (const std::string& s : r.args) v.push_back(const_cast<char*>(s.c_str()));
        v.push_back(nullptr);
        const std::string err =
            error_of([&] { S_command_line_switches(static_cast<int>(r.args.size()), v.data()); });
        EXPECT_EQ(err.rfind(r.message, 0), 0u) << err;
    }
}

TEST_F(Life2, ReadEScriptGivesOneLinePerCall) {
    ZN_e_script = Zarn_newSVpvn("a;\nb;\nc", 7);
    SV* buffer = Zarn_newSVpvn("", 0);
    std::vector<std::string> lines;
    // A result of 0 or less means the text is used up. Without the reset of the buffer, a line
    // could be recorded together with what an earlier call left there. The last piece has no
    // newline and is still delivered, as "c".
    while (read_e_script(0, buffer, 0) > 0) {
        lines.push_back(text_of(buffer));
        Zarn_sv_setpvn(buffer, "", 0);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"a;\n", "b;\n", "c"}));
}

// ---------------------------------------------------------------- start-up state

TEST_F(Life2, SwitchVariablesAndArgv) {
    // Switch parsing of the script's own arguments depends on this flag. "-flag" then sets $flag
    // to 1 and "-x=a=b" is split at the first "=". Parsing stops at "--", which is dropped, so
    // "-kept" stays in @ARGV as text. argv[0] is skipped.
    ZN_doswitches = true;
    char a0[] = "script", a1[] = "-foo=bar", a2[] = "-flag", a3[] = "-x=a=b", a4[] = "--", a5[] = "-kept", a6[] = "z";
    char* argv[] = {a0, a1, a2, a3, a4, a5, a6, nullptr};
    Zarn_init_argv_symbols(7, argv);
    EXPECT_EQ(text_of(Zarn_get_sv("foo", 0)), "bar");
    EXPECT_EQ(SvIV(Zarn_get_sv("flag", 0)), 1);
    EXPECT_EQ(text_of(Zarn_get_sv("x", 0)), "a=b");
    AV* av = GvAV(ZN_argvgv);
    ASSERT_EQ(AvFILLp(av), 1);
    EXPECT_EQ(text_of(AvARRAY(av)[0]), "-kept");
    EXPECT_EQ(text_of(AvARRAY(av)[1]), "z");
}

TEST_F(Life2, ArgvUtf8MarksOnlyWellFormedText) {
    ZN_unicode = 0x20;  // A
    // C3 A9 is a complete two-byte sequence, while C3 alone is a lead byte with nothing after it.
    // Marking the second one as UTF-8 would produce a malformed string.
    char a0[] = "s", good[] = "\xC3\xA9", bad[] = "\xC3";
    char* argv[] = {a0, good, bad, nullptr};
    Zarn_init_argv_symbols(3, argv);
    AV* av = GvAV(ZN_argvgv);
    EXPECT_TRUE(SvUTF8(AvARRAY(av)[0]));
    EXPECT_FALSE(SvUTF8(AvARRAY(av)[1]));
}

TEST_F(Life2, PostdumpSymbols) {
    // An entry without "=" has no value and is left out of %ENV. One with several is split at the
    // first, so MANY gets "a=b=c".
    char e1[] = "PLAIN=1", e2[] = "NOEQUALS", e3[] = "=LEADING", e4[] = "MANY=a=b=c";
    char* env[] = {e1, e2, e3, e4, nullptr};
    char a0[] = "script";
    char* argv[] = {a0, nullptr};
    // $0 is taken from this name and not from argv[0], which is why the two differ here.
    ZN_origfilename = Zarn_savepv("script.zs");
    S_init_postdump_symbols(1, argv, env);
    HV* envhv = GvHV(ZN_envgv);
    EXPECT_EQ(text_of(*hv_fetch(envhv, "PLAIN", 5, false)), "1");
    EXPECT_EQ(text_of(*hv_fetch(envhv, "MANY", 4, false)), "a=b=c");
    EXPECT_FALSE(hv_exists(envhv, "NOEQUALS", 8));
    EXPECT_TRUE(Zarn_mg_find(envhv, ZARN_MAGIC_env));
    EXPECT_EQ(text_of(Zarn_get_sv("0", 0)), "script.zs");
    SV* pid = Zarn_get_sv("$", 0);
    EXPECT_EQ(SvIV(pid), getpid());
    EXPECT_TRUE(SvREADONLY(pid));
    EXPECT_FALSE(ZN_tainted);
}

TEST_F(Life2, DoingTaint) {
    char a0[] = "zarn", t[] = "-T", tw[] = "-tw", w[] = "-w";
    char* with_T[] = {a0, t, nullptr};
    char* with_t[] = {a0, tw, nullptr};
    char* plain[] = {a0, w, nullptr};
    // The answer without a -t or -T switch depends on who runs the test: 1 when the real user is
    // not root and the real and effective ids differ, otherwise 0.
    const int expected_base = (getuid() && (geteuid() != getuid() || getegid() != getgid())) ? 1 : 0;
    EXPECT_EQ(Zarn_doing_taint(2, with_T, nullptr), 1);
    EXPECT_EQ(Zarn_doing_taint(2, with_t, nullptr), 1);
    EXPECT_EQ(Zarn_doing_taint(2, plain, nullptr), expected_base);
    // The same argv with a count of 1 puts -T outside the range, so it must not be seen.
    EXPECT_EQ(Zarn_doing_taint(1, with_T, nullptr), expected_base);
}

TEST_F(Life2, ForbidSetidNamesTheSwitch) {
    // These are the interpreter's own copies of the ids, so the test needs no real setuid process.
    ZN_uid = 1000;
    ZN_euid = 0;
    EXPECT_EQ(error_of([] { S_forbid_setid('e', false); }).rfind("No -e allowed while running setuid", 0), 0u);
    // The user ids are made equal again before the group ids are set apart, because the message
    // has to name setgid this time. Switch 0 selects the wording for a program read from stdin.
    ZN_euid = ZN_uid;
    ZN_gid = 5;
    ZN_egid = 6;
    EXPECT_EQ(error_of([] { S_forbid_setid(0, false); }).rfind("No program input from stdin allowed while running setgid", 0), 0u);
    ZN_egid = ZN_gid;
    // The second argument alone is enough for a refusal: both pairs of ids match by now.
    EXPECT_EQ(error_of([] { S_forbid_setid('x', true); }).rfind("No -x allowed with (suid) fdscript", 0), 0u);
    EXPECT_EQ(error_of([] { S_forbid_setid('x', false); }), "");
}

// A temporary file with the given text, removed at the end of the test.
struct temp_file {
    std::string path;
    explicit temp_file(const std::string& text) {
        char pattern[] = "/tmp/life2_scriptXXXXXX";
        const int fd = mkstemp(pattern);
        // mkstemp writes the final name into pattern, so the path is copied after the call.
        path = pattern;
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
    }
    ~temp_file() { unlink(path.c_str()); }
};

TEST_F(Life2, FindBeginningSkipsToTheShebangLineAndTakesItsSwitches) {
    // The first line is no "#!" line and the second names another interpreter, so both are
    // skipped. In the third, the version suffix after "zarn" does not prevent the match, and the
    // switches behind it take effect.
    temp_file script("junk\n#!/bin/sh\n#!/usr/local/bin/zarn5.12.3 -w -l\nprint 1;\n");
    ZarnIO* f = ZarnIO_open(script.path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    ZN_doextract = true;
    SV* line = Zarn_newSVpvn("", 0);
    S_find_beginning(line, f);
    EXPECT_FALSE(ZN_doextract);
    EXPECT_EQ(ZN_dowarn, 1);
    EXPECT_TRUE(ZN_minus_l);
    ASSERT_TRUE(Zarn_sv_gets(line, f, 0));
    EXPECT_EQ(text_of(line), "\n");  // the pushed-back newline keeps the line count
    ASSERT_TRUE(Zarn_sv_gets(line, f, 0));
    EXPECT_EQ(text_of(line), "print 1;\n");
    Zarn_ZarnIO_close(f);

    temp_file plain("no interpreter line\n");
    ZarnIO* g = ZarnIO_open(plain.path.c_str(), "r");
    ASSERT_NE(g, nullptr);
    // The message ends in a newline, so no location is added and the whole text can be compared.
    EXPECT_EQ(error_of([&] { S_find_beginning(line, g); }), "No Zarn script found in input\n");
    Zarn_ZarnIO_close(g);
}

TEST_F(Life2, OpenScript) {
    temp_file script("1;\n");
    // Starts as true so that the check below proves the call wrote false into it.
    bool suid = true;
    ZarnIO* f = nullptr;
    // The return value is -1 when the name does not refer to an open descriptor through /dev/fd.
    EXPECT_EQ(S_open_script(script.path.c_str(), false, &suid, &f), -1);
    EXPECT_FALSE(suid);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(ZN_origfilename, script.path.c_str());
    EXPECT_STREQ(CopFILE(ZN_curcop), script.path.c_str());
    Zarn_ZarnIO_close(f);

    EXPECT_EQ(S_open_script("-", false, &suid, &f), -1);
    EXPECT_EQ(f, Zarn_ZarnIO_stdin());

    // After the /dev/fd/ number either nothing or a slash and a script name may follow: "9x"
    // breaks the first rule, and "9/" has the slash but no name.
    struct row {
        const char* name;
        std::string message;
    } refusals[] = {
        {"/dev/fd/9x", "Wrong syntax (suid) fd script name \"x\"\n"},
        {"/dev/fd/9/", "Missing (suid) fd script name\n"},
        {"/no/such/script", "Can't open zarn script \"/no/such/script\": No such file or directory\n"},
    };
    for (const row& r : refusals)
        EXPECT_EQ(error_of([&] { S_open_script(r.name, false, &suid, &f); }), r.message) << r.name;
}

// ---------------------------------------------------------------- call API and queues

std::vector<std::string> S_ran;
// The name is read from the glob of the sub being called, so one native can stand behind several
// names and S_ran shows the order in which they ran.
void XS_record(CV* cv) {
    const I32 mark = pop_mark();
    ZN_stack_sp = ZN_stack_base + mark;
    S_ran.push_back(GvNAME(CvGV(cv)));
}
// This one and the next leave by a jump and not by returning, so they set up no result list.
void XS_die(CV*) { Zarn_croak("block died"); }
void XS_exit3(CV*) { Zarn_my_exit(3); }
void XS_two_results(CV*) {
    const I32 mark = pop_mark();
    // Extending may move the stack, so the results are written through the returned pointer and
    // not through one taken earlier. They start one above the mark, and the stack pointer ends on
    // the last of them.
    SV** sp = stack_extend(ZN_stack_base + mark, 2);
    sp[1] = Zarn_sv_2mortal(Zarn_newSViv(1));
    sp[2] = Zarn_sv_2mortal(Zarn_newSViv(2));
    ZN_stack_sp = sp + 2;
}
void XS_nothing(CV*) {
    const I32 mark = pop_mark();
    ZN_stack_sp = ZN_stack_base + mark;
}

// Calls without arguments: the mark is placed at the current stack top, so nothing lies between
// the two.
I32 call_with(CV* cv, I32 flags) {
    push_mark(ZN_stack_sp);
    return Zarn_call_sv(cv, flags);
}

TEST_F(Life2, CallSvCountsFollowTheContext) {
    CV* two = native_sub("main::two", XS_two_results);
    CV* none = native_sub("main::none", XS_nothing);
    CV* dies = native_sub("main::dies", XS_die);
    // Flags of 0 mean scalar context, which yields exactly one value: the last of two results is
    // kept, and a missing one is filled with undef, also after a caught die. List context returns
    // what is there, and G_DISCARD leaves nothing.
    struct row {
        CV* cv;
        I32 flags;
        I32 count;
        bool error;
    } rows[] = {
        {two, G_ARRAY, 2, false},   {two, 0, 1, false},           {none, G_SCALAR, 1, false},
        {none, G_ARRAY, 0, false},  {dies, G_EVAL | G_SCALAR, 1, true}, {dies, G_EVAL | G_ARRAY, 0, true},
        {two, G_ARRAY | G_DISCARD, 0, false},
    };
    for (const row& r : rows) {
        Zarn_sv_setpvn(errsv(), "old", 3);
        const I32 base = static_cast<I32>(ZN_stack_sp - ZN_stack_base);
        const I32 count = call_with(r.cv, r.flags);
        EXPECT_EQ(count, r.count) << GvNAME(CvGV(r.cv)) << " flags " << r.flags;
        // The count returned must agree with how far the stack pointer really moved, or the caller
        // would pop too much or too little.
        EXPECT_EQ(static_cast<I32>(ZN_stack_sp - ZN_stack_base), base + r.count);
        if (r.count == 1 && r.error) {
            EXPECT_EQ(*ZN_stack_sp, &ZN_sv_undef);
        }
        if (r.flags & G_EVAL) {
            EXPECT_EQ(text_of(errsv()).rfind(r.error ? "block died" : "", 0), 0u);
        }
        // Drops the results, so the next row starts from the same stack height.
        ZN_stack_sp = ZN_stack_base + base;
    }
}

TEST_F(Life2, CallSvErrorVariable) {
    CV* none = native_sub("main::none", XS_nothing);
    Zarn_sv_setpvn(errsv(), "old", 3);
    // A successful eval call clears an old $@. With G_KEEPERR, further down, the old text stays.
    call_with(none, G_EVAL | G_SCALAR);
    EXPECT_EQ(text_of(errsv()), "");
    Zarn_sv_setpvn(errsv(), "old", 3);
    call_with(none, G_EVAL | G_KEEPERR | G_DISCARD);
    EXPECT_EQ(text_of(errsv()), "old");
}

TEST_F(Life2, ExitInsideAnEvalCallIsNotCaught) {
    CV* exits = native_sub("main::exits", XS_exit3);
    // G_EVAL catches a die but not an exit. The jump goes through the eval to the outer jump
    // level, which sees JMP_EXIT, with the status kept in ZN_statusvalue.
    const int code = jump_code_of([&] { call_with(exits, G_EVAL | G_DISCARD); });
    EXPECT_EQ(code, JMP_EXIT);
    EXPECT_EQ(ZN_statusvalue, 3);
}

TEST_F(Life2, CallListRunsAndEmptiesTheQueue) {
    S_ran.clear();
    // The queue needs a reference of its own for each sub, hence the SvREFCNT_inc below, since the
    // glob keeps the one it has.
    AV* queue = Zarn_newAV();
    for (const char* name : {"main::A", "main::B", "main::C"})
        Zarn_av_push(queue, SvREFCNT_inc(native_sub(name, XS_record)));
    Zarn_call_list(ZN_scopestack_ix, queue);
    EXPECT_EQ(S_ran, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(Zarn_av_len(queue), -1);
}

TEST_F(Life2, CallListFailureNamesTheQueue) {
    // Zarn_call_list is handed just the array, so the block name in its message depends on which
    // of the interpreter's queues that array is. The row therefore holds the address of the real
    // queue variable, and a free-standing array would not do.
    struct row {
        AV** queue;
        const char* suffix;
    } rows[] = {
        {&ZN_beginav, "BEGIN failed--compilation aborted at "},
        {&ZN_checkav, "CHECK failed--call queue aborted at "},
        {&ZN_initav, "INIT failed--call queue aborted at "},
        {&ZN_unitcheckav, "UNITCHECK failed--call queue aborted at "},
        {&ZN_endav, "END failed--call queue aborted at "},
    };
    for (const row& r : rows) {
        S_ran.clear();
        *r.queue = Zarn_newAV();
        Zarn_av_push(*r.queue, SvREFCNT_inc(native_sub("main::D", XS_die)));
        Zarn_av_push(*r.queue, SvREFCNT_inc(native_sub("main::later", XS_record)));
        const std::string err = error_of([&] { Zarn_call_list(ZN_scopestack_ix, *r.queue); });
        // The block's own message with its location comes first, and the line naming the queue is
        // appended to it.
        EXPECT_EQ(err.rfind(std::string("block died at life2.zs line 7.\n"), 0), 0u) << err;
        EXPECT_NE(err.find(r.suffix), std::string::npos) << err;
        EXPECT_TRUE(S_ran.empty());
        // A last index of 0 means one element: the failed block was taken off before it ran, and
        // "later" is still there.
        EXPECT_EQ(Zarn_av_len(*r.queue), 0) << "the block not yet run stays queued";
    }
}

TEST_F(Life2, CallListPassesAnExitOn) {
    S_ran.clear();
    ZN_endav = Zarn_newAV();
    Zarn_av_push(ZN_endav, SvREFCNT_inc(native_sub("main::E", XS_exit3)));
    Zarn_av_push(ZN_endav, SvREFCNT_inc(native_sub("main::F", XS_record)));
    // The exit status passes through the queue runner unchanged. E is already off the queue by
    // then, so a second run does not meet it again.
    EXPECT_EQ(jump_code_of([] { Zarn_call_list(ZN_scopestack_ix, ZN_endav); }), JMP_EXIT);
    EXPECT_EQ(ZN_statusvalue, 3);
    Zarn_call_list(ZN_scopestack_ix, ZN_endav);  // a second run goes on with the rest
    EXPECT_EQ(S_ran, std::vector<std::string>{"F"});
}

void XS_invocant_name(CV*) {
    const I32 mark = pop_mark();
    // The first argument lies one above the mark. Its slot is reused for the single result, a
    // mortal copy, so the stack pointer ends exactly there.
    SV** args = ZN_stack_base + mark + 1;
    args[0] = Zarn_sv_2mortal(Zarn_newSVsv(args[0]));
    ZN_stack_sp = args;
}

TEST_F(Life2, CallMethodResolvesOnTheInvocant) {
    native_sub("Foo::who", XS_invocant_name);
    SV** sp = ZN_stack_sp;
    // The mark goes on before the invocant is pushed, so that the invocant counts as the first
    // argument. The class name "Foo" decides where "who" is looked up.
    push_mark(sp);
    *++sp = Zarn_sv_2mortal(Zarn_newSVpvn("Foo", 3));
    ZN_stack_sp = sp;
    ASSERT_EQ(Zarn_call_method("who", G_SCALAR), 1);
    EXPECT_EQ(text_of(*ZN_stack_sp), "Foo");
    --ZN_stack_sp;
}

TEST_F(Life2, InternalsVReturnsThreeStrings) {
    CV* cv = native_sub("Internals::V", XS_Internals_V);
    push_mark(ZN_stack_sp);
    ASSERT_EQ(Zarn_call_sv(cv, G_ARRAY), 3);
    // The three results are read back from the stack top, so index -2 is the first. The last one
    // contains the build time, so just its beginning is compared.
    EXPECT_EQ(text_of(ZN_stack_sp[-2]), " USE_64_BIT_ALL USE_64_BIT_INT USE_LARGE_FILES USE_ZARNIO");
    EXPECT_EQ(text_of(ZN_stack_sp[-1]), " ZARN_DONT_CREATE_GVSV ZARN_MALLOC_WRAP ZARN_USE_ZOZO_PUTENV USE_ZARN_ATOF");
    EXPECT_EQ(text_of(ZN_stack_sp[0]).rfind("Compiled at ", 0), 0u);
    ZN_stack_sp -= 3;
}

TEST_F(Life2, GetFunctions) {
    // With flags of 0 a lookup creates nothing and gives a null pointer for an unknown name.
    // GV_ADD creates the variable, and later lookups return that same one.
    EXPECT_EQ(Zarn_get_sv("main::nothing_here", 0), nullptr);
    SV* made = Zarn_get_sv("main::made", GV_ADD);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(Zarn_get_sv("main::made", 0), made);
    EXPECT_EQ(Zarn_get_av("main::no_array", 0), nullptr);
    AV* av = Zarn_get_av("main::arr", GV_ADD);
    ASSERT_NE(av, nullptr);
    EXPECT_EQ(SvTYPE(av), SVt_PVAV);
    EXPECT_EQ(Zarn_get_av("main::arr", 0), av);
    HV* hv = Zarn_get_hv("main::h", GV_ADD);
    ASSERT_NE(hv, nullptr);
    EXPECT_EQ(SvTYPE(hv), SVt_PVHV);
    CV* cv = native_sub("main::known", XS_nothing);
    EXPECT_EQ(Zarn_get_cv("main::known", 0), cv);
    EXPECT_EQ(Zarn_get_cv("main::unknown", 0), nullptr);
}

// ---------------------------------------------------------------- loader natives

struct native_call {
    std::vector<SV*> args;
    I32 count = 0;
    // Points at a result that the struct does not own, so a test that needs the value for longer
    // makes a copy. It stays null when the call returns nothing.
    SV* first = nullptr;
};

// Passes args as the argument list and takes the results off the stack again, so calls can follow
// one another freely. The named sub must exist already, because the lookup does not create it.
native_call call_native(const char* name, std::vector<SV*> args, I32 flags = G_SCALAR) {
    native_call out;
    SV** sp = ZN_stack_sp;
    push_mark(sp);
    sp = stack_extend(sp, static_cast<SSize_t>(args.size()));
    for (SV* a : args) *++sp = a;
    ZN_stack_sp = sp;
    // Kept as an index and not as a pointer, since the stack may be moved while the call runs. The
    // first result is then at base + 1.
    const I32 base = top_mark();
    out.count = Zarn_call_sv(Zarn_get_cv(name, 0), flags);
    if (out.count > 0) out.first = ZN_stack_base[base + 1];
    ZN_stack_sp = ZN_stack_base + base;
    return out;
}

class Loader : public Life2 {
protected:
    void SetUp() override {
        Life2::SetUp();
        // Cleared before the boot call, so that a value in the environment of the test run does
        // not reach the loader.
        unsetenv("ZARN_DL_NONLAZY");
        // The boot sub has to run first, because the tests look up the loader's natives by name.
        // Its first argument is the package whose version is checked.
        call_native_boot({Zarn_newSVpvn("VudoZizove", 10)});
    }
    static void call_native_boot(std::vector<SV*> args) {
        native_sub("VudoZizove::boot_VudoZizove", boot_VudoZizove);
        call_native("VudoZizove::boot_VudoZizove", std::move(args));
    }
};

TEST_F(Loader, LoadFindAndUnload) {
    native_call lib = call_native("VudoZizove::dl_load_file", {Zarn_newSVpvn("libm.so.6", 9)});
    ASSERT_EQ(lib.count, 1);
    ASSERT_TRUE(SvOK(lib.first));
    // The result belongs to the finished call, and the handle is needed in three more calls, so it
    // is copied.
    SV* handle = Zarn_newSVsv(lib.first);
    native_call sym = call_native("VudoZizove::dl_find_symbol", {handle, Zarn_newSVpvn("cos", 3)});
    EXPECT_TRUE(SvOK(sym.first));
    // An unknown symbol is no die: the result is undefined and the reason is kept for dl_error,
    // which is asked right after.
    native_call missing = call_native("VudoZizove::dl_find_symbol", {handle, Zarn_newSVpvn("no_such_symbol", 14)});
    EXPECT_FALSE(SvOK(missing.first));
    EXPECT_NE(text_of(call_native("VudoZizove::dl_error", {}).first).find("no_such_symbol"), std::string::npos);
    EXPECT_EQ(SvIV(call_native("VudoZizove::dl_unload_file", {handle}).first), 1);
    EXPECT_EQ(call_native("VudoZizove::dl_undef_symbols", {}, G_ARRAY).count, 0);
}

TEST_F(Loader, FailedLoadSavesTheMessageWithItsLocation) {
    native_call lib = call_native("VudoZizove::dl_load_file", {Zarn_newSVpvn("/no/such/lib.so", 15)});
    EXPECT_FALSE(SvOK(lib.first));
    const std::string err = text_of(call_native("VudoZizove::dl_error", {}).first);
    EXPECT_NE(err.find("/no/such/lib.so"), std::string::npos) << err;
    // The location set up in Life2::SetUp is appended to the system's message.
    EXPECT_NE(err.find(" at life2.zs line 7.\n"), std::string::npos) << err;
}

TEST_F(Loader, UsageErrors) {
    struct row {
        const char* sub;
        std::vector<SV*> args;
        const char* usage;
    } rows[] = {
        {"VudoZizove::dl_undef_symbols", {&ZN_sv_undef}, "Usage: VudoZizove::dl_undef_symbols()"},
        {"VudoZizove::dl_load_file", {}, "Usage: VudoZizove::dl_load_file(filename, flags=0)"},
        {"VudoZizove::dl_find_symbol", {&ZN_sv_undef}, "Usage: VudoZizove::dl_find_symbol(libhandle, symbolname)"},
        {"VudoZizove::dl_unload_file", {}, "Usage: VudoZizove::dl_unload_file(libref)"},
    };
    for (const row& r : rows) {
        // Each row passes a wrong number of arguments. The count is checked before any of them is
        // used, so undef will do as a filler.
        const std::string err = error_of([&] { call_native(r.sub, r.args); });
        EXPECT_EQ(err.rfind(r.usage, 0), 0u) << err;
    }
}

TEST_F(Loader, InstallXsubFilesTheSub) {
    // The native expects the function's address as an integer and turns it back into a function
    // pointer, so the cast goes through uintptr_t to keep every bit.
    SV* address = Zarn_newSViv(static_cast<IV>(reinterpret_cast<uintptr_t>(&XS_two_results)));
    native_call made = call_native("VudoZizove::dl_install_xsub", {Zarn_newSVpvn("Foo::two", 8), address});
    ASSERT_TRUE(SvROK(made.first));
    CV* cv = Zarn_get_cv("Foo::two", 0);
    ASSERT_NE(cv, nullptr);
    // The result is a reference to the very sub now found under the name, not to a copy. Calling
    // it below shows that the address arrived intact.
    EXPECT_EQ(SvRV(made.first), cv);
    EXPECT_STREQ(CvFILE(cv), "VudoZizove");
    EXPECT_EQ(call_with(cv, G_ARRAY), 2);
}

TEST_F(Loader, BootChecksTheVersion) {
    // A version given as the second argument is what gets compared with 1.10, and the message
    // calls it the bootstrap parameter.
    EXPECT_EQ(error_of([] { call_native_boot({Zarn_newSVpvn("Foo", 3), Zarn_newSVpvn("1.09", 4)}); })
                  .rfind("Foo object version 1.10 does not match bootstrap parameter 1.09", 0),
              0u);
    // Without that argument the package's own variables decide, and the message names the variable
    // that was used.
    Zarn_sv_setpv(Zarn_get_sv("Bar::VERSION", GV_ADD), "1.09");
    EXPECT_EQ(error_of([] { call_native_boot({Zarn_newSVpvn("Bar", 3)}); })
                  .rfind("Bar object version 1.10 does not match $Bar::VERSION 1.09", 0),
              0u);
    // XS_VERSION is looked at before VERSION, so the matching 1.10 is accepted although VERSION
    // says 9.99. A package with neither variable, as in the last check, passes without a
    // comparison.
    Zarn_sv_setpv(Zarn_get_sv("Baz::XS_VERSION", GV_ADD), "1.10");
    Zarn_sv_setpv(Zarn_get_sv("Baz::VERSION", GV_ADD), "9.99");
    EXPECT_EQ(error_of([] { call_native_boot({Zarn_newSVpvn("Baz", 3)}); }), "");
    EXPECT_EQ(error_of([] { call_native_boot({Zarn_newSVpvn("Nothing", 7)}); }), "");
}

}  // namespace
