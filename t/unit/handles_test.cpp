// Handles: the open forms and what they leave in the I/O body, closing
// (pipes and their child status), reopening a low descriptor, the ARGV loop
// and in-place editing, print's encoding rules, the permission test, the
// text/binary test, the byte-level read and write operators, the select bit
// vectors and the exec layer's choice between the shell and a direct exec.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "io/doio_internal.h"
#include "support.h"

namespace {

class Handles : public ::testing::Test {
protected:
    COP cop{};
    std::string dir;
    SV* pad[4] = {};
    SV** saved_pad = nullptr;

    void SetUp() override {
        zarn_test_interpreter();
        Zarn_init_op_tables();
        zarn_test_statement(cop, 1, "handles.zs");
        // Warnings are on for all tests here, because several of them look for warning texts on
        // stderr.
        ZN_dowarn = DOWARN_SWITCH;
        ZN_op = nullptr;
        ZN_inplace = nullptr;
        // mkdtemp writes the final name over the X characters, so the template has to be a
        // writable array.
        char tmpl[] = "/tmp/zarn-handles-XXXXXX";
        dir = mkdtemp(tmpl);
        for (SV*& p : pad) p = Zarn_newSV(0);
        // The interpreter's pad is replaced by a member array. TearDown puts the old one back so
        // that no pointer into the finished fixture remains.
        saved_pad = ZN_curpad;
        ZN_curpad = pad;
        // The scope is closed first in TearDown, while the test pad is still current, so whatever
        // was saved during the test is undone in the same surroundings.
        Zarn_push_scope();
    }
    void TearDown() override {
        Zarn_pop_scope();
        ZN_curpad = saved_pad;
        std::string cmd = "rm -rf '" + dir + "'";
        (void)!system(cmd.c_str());
    }

    std::string path(const char* name) const { return dir + "/" + name; }
    static void write_file(const std::string& p, const std::string& text) {
        // The temporary stream is destroyed at the end of the statement, so the text is on disk
        // before the code under test opens the file.
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string read_file(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

    // The same name gives the same glob each time, so tests that reuse "F" also exercise opening a
    // handle that was used before.
    static GV* glob(const char* name) { return Zarn_gv_fetchpv(name, GV_ADD, SVt_PVIO); }
    // Two-argument form: mode and name come in one string and the open code has to split them, so
    // no separate name is passed.
    static bool open2(GV* gv, const std::string& text) {
        return Zarn_do_openn(gv, text.data(), static_cast<I32>(text.size()), 0, 0, 0, nullptr, nullptr, 0);
    }
    // Three-argument form: the string holds only the mode and layers, and the name travels as one
    // value beside it.
    static bool open3(GV* gv, const std::string& mode, const std::string& arg) {
        SV* sv = Zarn_sv_2mortal(Zarn_newSVpvn(arg.data(), arg.size()));
        return Zarn_do_openn(gv, mode.data(), static_cast<I32>(mode.size()), 0, 0, 0, nullptr, &sv, 1);
    }
    static std::string read_all(GV* gv) {
        std::string out;
        // c is an int so that the byte 0xFF stays distinct from EOF.
        for (int c; (c = ZarnIO_getc(IoIFP(GvIOp(gv)))) != EOF;) out += static_cast<char>(c);
        return out;
    }
    static bool print(GV* gv, const std::string& s) {
        return Zarn_do_print(Zarn_sv_2mortal(Zarn_newSVpvn(s.data(), s.size())), IoOFP(GvIOp(gv)));
    }

    // A run of one op: the operands are pushed (after a mark when the op
    // takes a list), the run function is called, the results are returned.
    std::vector<SV*> run(unsigned type, U8 flags, U8 priv, const std::vector<SV*>& operands,
                         bool with_mark, Zarn_ppaddr_t fn) {
        // The ops are static, so pointers to them stay valid after the call. The op is reset each
        // time so that no flag from an earlier run remains.
        static OP ops[2];
        OP* o = &ops[0];
        *o = OP{};
        OpTYPE_set(o, type);
        o->flags = flags;
        o->op_private = priv;
        // A result returned in the op's target is pad[1], which a later run may overwrite, so such
        // results are to be read before the next run.
        o->targ = 1;
        o->next = &ops[1];
        SV** base = ZN_stack_sp;
        // The mark has to be pushed before the operands, because it records the position just
        // below the first of them.
        if (with_mark) push_mark(ZN_stack_sp);
        SV** sp = stack_extend(ZN_stack_sp, static_cast<SSize_t>(operands.size()));
        for (SV* sv : operands) *++sp = sv;
        ZN_stack_sp = sp;
        ZN_op = o;
        fn();
        ZN_op = nullptr;
        // Whatever the op left above the starting point is its result, which also shows when an op
        // returns too many or too few values.
        std::vector<SV*> results(base + 1, ZN_stack_sp + 1);
        ZN_stack_sp = base;
        return results;
    }

    static SV* mortal(const std::string& s) { return Zarn_sv_2mortal(Zarn_newSVpvn(s.data(), s.size())); }
    static SV* mortal_iv(IV v) { return Zarn_sv_2mortal(Zarn_newSViv(v)); }
    static std::string bytes(SV* sv) { return zarn_test_bytes(sv); }
};

// ---------------------------------------------------------------- open forms
TEST_F(Handles, TwoArgumentFormsSetTheTypeCode) {
    // The read forms need an existing file, while the write forms create theirs. White space
    // around the name is not part of it, and "-" stands for a standard stream.
    write_file(path("in"), "data\n");
    struct {
        std::string text;
        char type;
    } cases[] = {
        {"  " + path("in") + " \t", IoTYPE_RDONLY},
        {"<" + path("in"), IoTYPE_RDONLY},
        {">" + path("out"), IoTYPE_WRONLY},
        {">> " + path("out"), IoTYPE_APPEND},
        {"+<" + path("in"), IoTYPE_RDWR},
        {"-", IoTYPE_STD},
        {"echo hi|", IoTYPE_PIPE},
    };
    for (const auto& c : cases) {
        GV* gv = glob("F");
        ASSERT_TRUE(open2(gv, c.text)) << c.text;
        EXPECT_EQ(IoTYPE(GvIOp(gv)), c.type) << c.text;
        // Closed with false, so this is not an explicit close and the exit status of the echo pipe
        // is left alone.
        Zarn_do_close(gv, false);
    }
    GV* gv = glob("F");
    ASSERT_TRUE(open2(gv, " " + path("in") + " "));
    EXPECT_EQ(read_all(gv), "data\n");
    // The handle is still open on the file here, so this open also has to replace the earlier
    // stream.
    ASSERT_TRUE(open2(gv, "echo hi|"));
    EXPECT_EQ(read_all(gv), "hi\n");
}

TEST_F(Handles, UnknownModesDie) {
    // Some of these strings mean something in the two-argument form, "-" for one, but none of them
    // is a mode when the name is given separately.
    for (const char* mode : {"|x", "+<|", "&", "<>", "-"}) {
        const std::string msg = zarn_test_die_message([&] { open3(glob("F"), mode, "x"); });
        EXPECT_NE(msg.find(std::string("Unknown open() mode '") + mode + "'"), std::string::npos) << msg;
    }
}

TEST_F(Handles, PipeWithoutCommandFailsWithEpipe) {
    GV* gv = glob("F");
    // Starts as true so that the check after the lambda proves that the open set it to false.
    bool ok = true;
    const std::string err = zarn_test_stderr_of([&] {
        // errno is cleared first, so EPIPE must stem from this call.
        errno = 0;
        ok = open2(gv, "| ");
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_NE(err.find("Missing command in piped open"), std::string::npos);
    EXPECT_EQ(IoTYPE(GvIOp(gv)), IoTYPE_CLOSED);
}

TEST_F(Handles, FailedOpenOfNameWithNewlineWarns) {
    // The newline is placed in the middle of the name, because white space at the ends does not
    // count as part of it.
    const std::string err = zarn_test_stderr_of([&] { EXPECT_FALSE(open2(glob("F"), path("no\nsuch"))); });
    EXPECT_NE(err.find("Unsuccessful open on filename containing newline"), std::string::npos);
}

TEST_F(Handles, ThreeArgumentOpenWithLayers) {
    write_file(path("in"), "abc");
    GV* gv = glob("F");
    // A layer follows the access mode in the same string, and the type code must still be that of
    // the bare mode.
    ASSERT_TRUE(open3(gv, "<:raw", path("in")));
    EXPECT_EQ(IoTYPE(GvIOp(gv)), IoTYPE_RDONLY);
    EXPECT_EQ(read_all(gv), "abc");
    ASSERT_TRUE(open3(gv, "+<", path("in")));
    EXPECT_EQ(IoTYPE(GvIOp(gv)), IoTYPE_RDWR);
    // A file opened for both directions uses one stream for input and output.
    EXPECT_EQ(IoIFP(GvIOp(gv)), IoOFP(GvIOp(gv)));
}

TEST_F(Handles, DuplicationAndSharing) {
    write_file(path("in"), "xyz");
    GV* src = glob("SRC");
    ASSERT_TRUE(open2(src, "<" + path("in")));
    GV* dup = glob("DUP");
    // "<&" duplicates, so the new handle has a descriptor number of its own. Nothing has been read
    // through SRC yet, so all three characters are still to come.
    ASSERT_TRUE(open2(dup, "<&SRC"));
    EXPECT_NE(Zarn_ZarnIO_fileno(IoIFP(GvIOp(dup))), Zarn_ZarnIO_fileno(IoIFP(GvIOp(src))));
    EXPECT_EQ(read_all(dup), "xyz");

    const int fd = Zarn_ZarnIO_fileno(IoIFP(GvIOp(src)));
    GV* shared = glob("SHARED");
    // "<&=" takes the number as it is, so both handles use the same descriptor.
    ASSERT_TRUE(open2(shared, "<&=" + std::to_string(fd)));
    EXPECT_EQ(Zarn_ZarnIO_fileno(IoIFP(GvIOp(shared))), fd);
}

TEST_F(Handles, ReopenKeepsALowDescriptorAndItsStream) {
    const I32 saved = ZN_maxsysfd;
    ZN_maxsysfd = 1000;  // every descriptor counts as a standard one
    GV* gv = glob("OUT");
    ASSERT_TRUE(open2(gv, ">" + path("a")));
    ZarnIO* first = IoIFP(GvIOp(gv));
    const int fd = Zarn_ZarnIO_fileno(first);
    ASSERT_TRUE(open2(gv, ">" + path("b")));
    // The stream object and the descriptor number both survive the second open, so code holding
    // either one now writes to the new file. That is what reopening a standard handle relies on.
    EXPECT_EQ(IoIFP(GvIOp(gv)), first);
    EXPECT_EQ(Zarn_ZarnIO_fileno(IoIFP(GvIOp(gv))), fd);
    EXPECT_TRUE(print(gv, "to b"));
    // Printed text may still sit in the stream's buffer, so it is flushed before the file is read
    // from outside.
    Zarn_ZarnIO_flush(IoOFP(GvIOp(gv)));
    EXPECT_EQ(read_file(path("b")), "to b");
    EXPECT_EQ(read_file(path("a")), "");
    // The limit is interpreter-wide and would change how later opens treat their descriptors.
    ZN_maxsysfd = saved;
}

// ---------------------------------------------------------------- close
TEST_F(Handles, ClosingAPipeSetsTheChildStatus) {
    // The status is the raw wait status: exit code 3 is 3 * 256 = 768, and death by signal 9 is
    // plain 9. Only an explicit close reports it; the other kind succeeds and leaves the old
    // status.
    struct {
        const char* cmd;
        bool explicit_close;
        bool result;
        I32 status;
    } cases[] = {
        {"sh -c 'exit 3'|", true, false, 768},
        {"sh -c 'exit 3'|", false, true, 4242},
        {"kill -9 $$|", true, false, 9},
        {"true;|", true, true, 0},
    };
    for (const auto& c : cases) {
        GV* gv = glob("P");
        ASSERT_TRUE(open2(gv, c.cmd)) << c.cmd;
        // Reading up to the end lets the command finish its output before the handle is closed.
        read_all(gv);
        // A value that none of the commands produces, so the check tells whether close wrote the
        // status: "true" must replace it with 0.
        ZN_statusvalue = 4242;
        EXPECT_EQ(Zarn_do_close(gv, c.explicit_close), c.result) << c.cmd;
        EXPECT_EQ(ZN_statusvalue, c.status) << c.cmd;
    }
}

TEST_F(Handles, SecondCloseFailsWithEbadf) {
    GV* gv = glob("F");
    ASSERT_TRUE(open2(gv, ">" + path("x")));
    EXPECT_TRUE(Zarn_do_close(gv, true));
    // The first close succeeded, so errno is cleared to tie EBADF to the second one.
    errno = 0;
    EXPECT_FALSE(Zarn_do_close(gv, true));
    EXPECT_EQ(errno, EBADF);
}

TEST_F(Handles, EofTellAndSysseek) {
    write_file(path("in"), "0123456789");
    GV* gv = glob("F");
    ASSERT_TRUE(open2(gv, path("in")));
    EXPECT_FALSE(Zarn_do_eof(gv));
    EXPECT_EQ(ZarnIO_getc(IoIFP(GvIOp(gv))), '0');
    // Tell gives the position of the reader, one byte in, whatever the buffer holds.
    EXPECT_EQ(Zarn_do_tell(gv), 1);
    // The layers read ahead: the descriptor is past what tell reports.
    EXPECT_GT(Zarn_do_sysseek(gv, 0, SEEK_CUR), 1);
    // Seeking through the handle has to discard the bytes read ahead; otherwise the end-of-file
    // test would still find buffered data.
    EXPECT_TRUE(Zarn_do_seek(gv, 0, SEEK_END));
    EXPECT_TRUE(Zarn_do_eof(gv));
    // A handle that was never opened has no position: the result is -1 with EBADF.
    GV* never = glob("NEVER");
    errno = 0;
    EXPECT_EQ(Zarn_do_tell(never), -1);
    EXPECT_EQ(errno, EBADF);
}

// ---------------------------------------------------------------- ARGV and -i
class ArgvLoop : public Handles {
protected:
    GV* argv = nullptr;
    void SetUp() override {
        Handles::SetUp();
        argv = Zarn_gv_fetchpv("ARGV", GV_ADD | GV_NOTQUAL, SVt_PVAV);
        IO* io = handles::glob_io_add(argv);
        // IOf_START makes the next Zarn_nextargv begin a new pass over @ARGV, and the loop sets it
        // again when the list is used up.
        IoFLAGS(io) |= IOf_ARGV | IOf_START;
        ZN_argvgv = argv;
    }
    void set_argv(const std::vector<std::string>& names) {
        AV* av = GvAV(argv);
        // The array slot may still be empty, so it is created on demand. Clearing it drops names
        // left from an earlier round.
        if (!av) av = GvAV(Zarn_gv_add_by_type(argv, SVt_PVAV));
        Zarn_av_clear(av);
        for (const auto& n : names) Zarn_av_push(av, Zarn_newSVpvn(n.data(), n.size()));
    }
};

TEST_F(ArgvLoop, NamesAreFilesNeverCommands) {
    write_file(path("real"), "line\n");
    const std::string marker = path("ran");
    // As a two-argument open the first entry would run a command and create the marker. Here it
    // has to be taken as a file name that does not exist.
    set_argv({"touch " + marker + " |", path("real")});
    ZarnIO* fp = nullptr;
    // One call reports the name that cannot be opened, moves on and returns the stream of the
    // second entry.
    const std::string err = zarn_test_stderr_of([&] { fp = Zarn_nextargv(argv); });
    ASSERT_NE(fp, nullptr);
    EXPECT_FALSE(exists(marker));
    EXPECT_NE(err.find("Can't open touch"), std::string::npos) << err;
    EXPECT_EQ(read_all(argv), "line\n");
    // The scalar of the same glob holds the name of the file being read.
    EXPECT_EQ(bytes(GvSV(argv)), path("real"));
    EXPECT_EQ(Zarn_nextargv(argv), nullptr);
    EXPECT_TRUE(IoFLAGS(GvIOp(argv)) & IOf_START);
}

TEST_F(ArgvLoop, InplaceEditReplacesTheOriginalOnlyWhenComplete) {
    // Without a star the text is a suffix: "f" and ".bak" give f.bak. With a star, the name takes
    // its place: "orig_*" gives orig_f. An empty text asks for no backup, and "*" yields the name
    // itself, so there is no second file.
    struct {
        const char* inplace;
        const char* backup;  // expected backup file, or null
    } cases[] = {{".bak", "f.bak"}, {"orig_*", "orig_f"}, {"", nullptr}, {"*", nullptr}};
    // @ARGV holds the bare name "f", so the work is done in the test directory, and the backup
    // names come out relative to it too.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    for (const auto& c : cases) {
        const std::string target = path("f");
        write_file(target, "old\n");
        ZN_inplace = const_cast<char*>(c.inplace);
        set_argv({"f"});
        ASSERT_NE(Zarn_nextargv(argv), nullptr) << c.inplace;
        // While a file is edited, a print without a handle has to go to the new version of that
        // file.
        EXPECT_EQ(ZN_defoutgv, ZN_argvoutgv);
        EXPECT_TRUE(print(ZN_argvoutgv, "new\n"));
        Zarn_ZarnIO_flush(IoOFP(GvIOp(ZN_argvoutgv)));
        EXPECT_EQ(read_file(target), "old\n") << "original kept while the edit runs";
        // Asking for the next file completes the current one: the new text takes over the name,
        // and null follows because the list is empty.
        EXPECT_EQ(Zarn_nextargv(argv), nullptr);
        EXPECT_EQ(read_file(target), "new\n") << c.inplace;
        if (c.backup) {
            EXPECT_EQ(read_file(path(c.backup)), "old\n") << c.inplace;
            // Removed so that the next round starts without a backup file from this one.
            unlink(path(c.backup).c_str());
        }
        EXPECT_NE(ZN_defoutgv, ZN_argvoutgv);
        // Each round needs the loop to start afresh with the array just filled.
        IoFLAGS(GvIOp(argv)) |= IOf_START;
    }
    ZN_inplace = nullptr;
}

// ---------------------------------------------------------------- print
TEST_F(Handles, PrintOfWideCharactersWarnsAndWritesUtf8) {
    GV* gv = glob("F");
    ASSERT_TRUE(open2(gv, ">" + path("out")));
    // The bytes C4 80 are one character above 255 once the UTF-8 flag is on. It cannot be written
    // as a single byte, so it goes out as UTF-8 with a warning.
    SV* wide = mortal("a\xc4\x80");
    SvUTF8_on(wide);
    SV* latin = mortal("\xc3\xa9");  // e-acute, downgradable
    SvUTF8_on(latin);
    const std::string err = zarn_test_stderr_of([&] {
        EXPECT_TRUE(Zarn_do_print(wide, IoOFP(GvIOp(gv))));
        EXPECT_TRUE(Zarn_do_print(latin, IoOFP(GvIOp(gv))));
        EXPECT_TRUE(Zarn_do_print(mortal_iv(-42), IoOFP(GvIOp(gv))));
    });
    EXPECT_NE(err.find("Wide character in print"), std::string::npos);
    Zarn_do_close(gv, true);
    // The second string, C3 A9 in memory, fits in one byte and arrives as E9. The integer is
    // written in its decimal form.
    EXPECT_EQ(read_file(path("out")), "a\xc4\x80\xe9-42");
}

TEST_F(Handles, PrintSeparatorsAndSay) {
    // The glob of the field separator and its scalar are created on demand, so they may be absent
    // in a fresh interpreter.
    if (!ZN_ofsgv) ZN_ofsgv = Zarn_gv_fetchpv(",", GV_ADD | GV_NOTQUAL, SVt_PV);
    if (!GvSV(ZN_ofsgv)) Zarn_gv_add_by_type(ZN_ofsgv, SVt_NULL);
    Zarn_sv_setpv(GvSV(ZN_ofsgv), "-");
    SV* saved_ors = ZN_ors_sv;
    ZN_ors_sv = mortal("!\n");
    GV* gv = glob("F");
    ASSERT_TRUE(open2(gv, ">" + path("out")));
    // With OPf_STACKED the first operand is the handle and not something to print. The separator
    // goes between the items and the record separator after them: "a-b-c!" and a newline.
    auto r = run(OP_PRINT, OPf_STACKED, 0, {gv, mortal("a"), mortal("b"), mortal("c")}, true, Zarn_pp_print);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], &ZN_sv_yes);
    r = run(OP_SAY, OPf_STACKED, 0, {gv, mortal("x")}, true, Zarn_pp_print);
    EXPECT_EQ(r[0], &ZN_sv_yes);
    Zarn_do_close(gv, true);
    EXPECT_EQ(read_file(path("out")), "a-b-c!\nx\n") << "say ends with a newline and never prints $\\";
    // Both separators are global, so they are put back before the failing print below and for
    // later tests.
    Zarn_sv_setsv_flags(GvSV(ZN_ofsgv), &ZN_sv_undef, 0);
    ZN_ors_sv = saved_ors;

    write_file(path("in"), "r");
    GV* in = glob("IN");
    ASSERT_TRUE(open2(in, path("in")));
    std::string err = zarn_test_stderr_of([&] {
        errno = 0;
        // The handle is open, but only for reading. The op answers undef, not a false value, and
        // the warning names the handle.
        r = run(OP_PRINT, OPf_STACKED, 0, {in, mortal("a")}, true, Zarn_pp_print);
    });
    EXPECT_FALSE(SvOK(r[0]));
    EXPECT_EQ(errno, EBADF);
    EXPECT_NE(err.find("Filehandle IN opened only for input"), std::string::npos) << err;
}

TEST_F(Handles, SlurpingAnEmptyFileGivesOneEmptyString) {
    write_file(path("empty"), "");
    SV* saved_rs = ZN_rs;
    // An undefined record separator asks for the whole file in one read.
    ZN_rs = Zarn_sv_2mortal(Zarn_newSV(0));
    GV* gv = glob("F");
    ASSERT_TRUE(open2(gv, path("empty")));
    auto first = run(OP_READLINE, OPf_WANT_SCALAR, 0, {gv}, false, Zarn_pp_readline);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(SvOK(first[0]));
    EXPECT_EQ(bytes(first[0]), "");
    // The first read gave a defined empty string and only the second gives undef, so a loop over
    // an empty file runs once and then ends.
    auto second = run(OP_READLINE, OPf_WANT_SCALAR, 0, {gv}, false, Zarn_pp_readline);
    EXPECT_FALSE(SvOK(second[0]));
    ZN_rs = saved_rs;

    // The usual separator is back in force, so list context splits the file at newlines and
    // returns each line with its newline.
    write_file(path("lines"), "a\nb\n");
    gv = glob("LINES");
    ASSERT_TRUE(open2(gv, path("lines")));
    auto all = run(OP_READLINE, OPf_WANT_LIST, 0, {gv}, false, Zarn_pp_readline);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(bytes(all[0]), "a\n");
    EXPECT_EQ(bytes(all[1]), "b\n");
    EXPECT_EQ(IoLINES(GvIOp(gv)), 2);
}

// ---------------------------------------------------------------- permissions
TEST_F(Handles, CandoByOwnerGroupAndOthers) {
    // The process ids that the check compares with are changed for the test and restored at its
    // end. The stat record is filled by hand, so no file is involved.
    const U32 saved_uid = ZN_uid, saved_gid = ZN_gid;
    struct stat st{};
    st.st_uid = 1000;
    st.st_gid = 5555;
    ZN_uid = 1000;
    ZN_gid = 5555;
    // Only the first class that matches counts. The owner matches here and has no read bit, so the
    // matching group is never consulted.
    st.st_mode = S_IFREG | 0040;  // only the group may read: the owner may not
    EXPECT_FALSE(Zarn_cando(S_IRUSR, false, &st));
    // No longer the owner, so the group decides: 5555 matches and 0040 lets it read.
    ZN_uid = 2000;
    EXPECT_TRUE(Zarn_cando(S_IRUSR, false, &st));
    ZN_gid = 7777;
    // The process may belong to supplementary groups that the check also accepts, so the refusal
    // is demanded only when it has none.
    EXPECT_FALSE(Zarn_cando(S_IRUSR, false, &st) && getgroups(0, nullptr) == 0);
    st.st_mode = S_IFREG | 0004;
    // Neither the owner nor the group id is meant to match now, which leaves the bit for all
    // others.
    st.st_gid = 987654;
    EXPECT_TRUE(Zarn_cando(S_IRUSR, false, &st));
    // Uid 0 may read and write whatever the mode says, but may execute a file only if some execute
    // bit is set. A directory is exempt from that, as the last check shows.
    ZN_uid = 0;
    st.st_mode = S_IFREG | 0000;
    EXPECT_TRUE(Zarn_cando(S_IWUSR, false, &st));
    EXPECT_FALSE(Zarn_cando(S_IXUSR, false, &st));
    st.st_mode = S_IFDIR | 0000;
    EXPECT_TRUE(Zarn_cando(S_IXUSR, false, &st));
    ZN_uid = saved_uid;
    ZN_gid = saved_gid;
}

// ---------------------------------------------------------------- file tests
TEST_F(Handles, TextAndBinaryTests) {
    std::string mostly_text(512, 'a');
    // Sets the bytes 0, 3, 6 up to 507, which makes 170 odd ones among 512. The limit is one
    // third: 170 * 3 = 510 still counts as text, while 171 * 3 = 513 does not.
    for (int i = 0; i < 170; ++i) mostly_text[i * 3] = '\x01';
    std::string one_more = mostly_text;
    // Index 511 is not a multiple of 3, so this changes a byte that was still 'a' and adds exactly
    // one odd byte.
    one_more[511] = '\x02';
    // An empty file passes both tests. A single NUL makes a file binary regardless of the share of
    // odd bytes, while a valid UTF-8 sequence counts as text.
    struct {
        const char* name;
        std::string content;
        bool text, binary;
    } cases[] = {
        {"empty", "", true, true},
        {"plain", "hello world\n", true, false},
        {"nul", std::string("\0abc", 4), false, true},
        {"utf8", "caf\xc3\xa9\n", true, false},
        {"odd170", mostly_text, true, false},
        {"odd171", one_more, false, true},
    };
    for (const auto& c : cases) {
        write_file(path(c.name), c.content);
        // One function serves both operators and tells them apart by the type of the current op.
        auto t = run(OP_FTTEXT, OPf_KIDS, 0, {mortal(path(c.name))}, false, Zarn_pp_fttext);
        auto b = run(OP_FTBINARY, OPf_KIDS, 0, {mortal(path(c.name))}, false, Zarn_pp_fttext);
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(Zarn_sv_true(t[0]) != 0, c.text) << c.name;
        EXPECT_EQ(Zarn_sv_true(b[0]) != 0, c.binary) << c.name;
    }
    // A directory has no text to look at, so the answer is false.
    auto d = run(OP_FTTEXT, OPf_KIDS, 0, {mortal(dir)}, false, Zarn_pp_fttext);
    EXPECT_FALSE(Zarn_sv_true(d[0]));
}

TEST_F(Handles, StatCacheAndUnderscore) {
    write_file(path("empty"), "");
    auto s = run(OP_FTSIZE, OPf_KIDS, 0, {mortal(path("empty"))}, false, Zarn_pp_ftis);
    EXPECT_FALSE(Zarn_sv_true(s[0]));
    // A size of zero is false but defined. A missing file, below, gives undef, and that is how a
    // script can tell them apart.
    EXPECT_TRUE(SvOK(s[0]));
    // -z _ reuses the cache of the stat just made.
    auto z = run(OP_FTZERO, OPf_KIDS, 0, {ZN_defgv}, false, Zarn_pp_ftrowned);
    EXPECT_TRUE(Zarn_sv_true(z[0]));
    auto missing = run(OP_FTIS, OPf_KIDS, 0, {mortal(path("none"))}, false, Zarn_pp_ftis);
    EXPECT_FALSE(SvOK(missing[0]));
    // The failure itself is cached: "_" must not fall back to the last stat that worked.
    auto again = run(OP_FTIS, OPf_KIDS, 0, {ZN_defgv}, false, Zarn_pp_ftis);
    EXPECT_FALSE(SvOK(again[0])) << "a failed stat leaves _ failing";
    // -l _ after a plain stat dies.
    ASSERT_EQ(symlink(path("empty").c_str(), path("link").c_str()), 0);
    // A plain stat follows the link and caches its target, so the cache cannot tell whether the
    // name was a link.
    auto st = run(OP_STAT, OPf_KIDS | OPf_WANT_SCALAR, 0, {mortal(path("link"))}, false, Zarn_pp_stat);
    EXPECT_TRUE(Zarn_sv_true(st[0]));
    const std::string msg = zarn_test_die_message([&] {
        // This operand is carried by the op itself and not by the stack, so run() does not fit.
        // The op is static because ZN_op still points to it after the die.
        static SVOP o;
        o = SVOP{};
        OpTYPE_set(&o, OP_FTLINK);
        o.flags = OPf_REF;
        o.sv = ZN_defgv;
        ZN_op = &o;
        Zarn_pp_ftlink();
    });
    EXPECT_NE(msg.find("The stat preceding -l _ wasn't an lstat"), std::string::npos) << msg;
}

// ---------------------------------------------------------------- raw reads and writes
TEST_F(Handles, SysreadOffsets) {
    write_file(path("in"), "ABCDEFGHIJKLMNOP");
    // An offset past the end pads with zero bytes: 20 of them, then ABCD. A negative one counts
    // from the end: 10 - 3 = 7, so seven characters stay. The buffer always ends after the new
    // bytes, so a read of 3 at offset 0 drops the old rest.
    struct {
        std::string buf;
        IV length, offset;
        std::string expect;
    } cases[] = {
        {"", 4, 20, std::string(20, '\0') + "ABCD"},
        {"0123456789", 5, -3, "0123456ABCDE"},
        {"0123456789", 3, 0, "ABC"},
    };
    for (const auto& c : cases) {
        GV* gv = glob("F");
        // Opened anew for each case so that every read starts at "A".
        ASSERT_TRUE(open2(gv, path("in")));
        SV* buf = mortal(c.buf);
        auto r = run(OP_SYSREAD, 0, 0, {gv, buf, mortal_iv(c.length), mortal_iv(c.offset)}, true,
                     Zarn_pp_sysread);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(SvIV(r[0]), c.length);
        EXPECT_EQ(bytes(buf), c.expect);
    }
    GV* gv = glob("F");
    ASSERT_TRUE(open2(gv, path("in")));
    const std::string msg = zarn_test_die_message([&] {
        // Eleven back from the end of ten characters lies before the start, which is fatal and not
        // merely a failed read.
        run(OP_SYSREAD, 0, 0, {gv, mortal("0123456789"), mortal_iv(2), mortal_iv(-11)}, true,
            Zarn_pp_sysread);
    });
    EXPECT_NE(msg.find("Offset outside string"), std::string::npos);
    // At the end of the file: 0, the buffer cut at the offset.
    ASSERT_TRUE(Zarn_do_seek(gv, 0, SEEK_END));
    SV* buf = mortal("xyz");
    // Nothing is read, yet the buffer is still cut to the offset: "xyz" with offset 1 becomes "x".
    auto r = run(OP_READ, 0, 0, {gv, buf, mortal_iv(5), mortal_iv(1)}, true, Zarn_pp_sysread);
    EXPECT_EQ(SvIV(r[0]), 0);
    EXPECT_EQ(bytes(buf), "x");
}

TEST_F(Handles, ReadOnAUtf8HandleCountsCharacters) {
    write_file(path("in"), "\xc4\x80z");
    GV* gv = glob("F");
    ASSERT_TRUE(open3(gv, "<:utf8", path("in")));
    SV* buf = mortal("");
    // With the utf8 layer the length 1 means one character, so two bytes are taken and the count
    // returned is still 1. "z" stays unread.
    auto r = run(OP_READ, 0, 0, {gv, buf, mortal_iv(1)}, true, Zarn_pp_sysread);
    EXPECT_EQ(SvIV(r[0]), 1);
    EXPECT_EQ(bytes(buf), "\xc4\x80");
    // Without the flag the two bytes in the buffer would be taken as two characters.
    EXPECT_TRUE(SvUTF8(buf));
}

TEST_F(Handles, SyswriteLengthAndOffset) {
    // A length beyond the text is cut to it, so 10 writes 3. Offset 3 equals the length and is
    // allowed, writing nothing, while 4 is an error. Offset -2 starts at position 3 - 2 = 1 and
    // writes "bc".
    struct {
        std::vector<IV> extra;  // length, offset
        IV written;
        std::string file;
        const char* dies;
    } cases[] = {
        {{10}, 3, "abc", nullptr},
        {{1, 3}, 0, "", nullptr},
        {{2, -2}, 2, "bc", nullptr},
        {{1, 4}, 0, "", "Offset outside string"},
        {{-1}, 0, "", "Negative length"},
    };
    for (const auto& c : cases) {
        GV* gv = glob("W");
        // The ">" form empties the file, so each case is compared with its own output only.
        ASSERT_TRUE(open2(gv, ">" + path("w")));
        std::vector<SV*> ops = {gv, mortal("abc")};
        for (IV v : c.extra) ops.push_back(mortal_iv(v));
        if (c.dies) {
            const std::string msg = zarn_test_die_message([&] { run(OP_SYSWRITE, 0, 0, ops, true, Zarn_pp_send); });
            EXPECT_NE(msg.find(c.dies), std::string::npos) << msg;
            continue;
        }
        auto r = run(OP_SYSWRITE, 0, 0, ops, true, Zarn_pp_send);
        EXPECT_EQ(SvIV(r[0]), c.written);
        Zarn_do_close(gv, true);
        EXPECT_EQ(read_file(path("w")), c.file);
    }
    GV* in = glob("R");
    write_file(path("r"), "x");
    ASSERT_TRUE(open2(in, path("r")));
    errno = 0;
    // Writing to a handle opened for reading is not fatal: it gives undef and sets EBADF.
    auto r = run(OP_SYSWRITE, 0, 0, {in, mortal("abc")}, true, Zarn_pp_send);
    EXPECT_FALSE(SvOK(r[0]));
    EXPECT_EQ(errno, EBADF);
}

TEST_F(Handles, SelectGrowsBitVectorsKeepingTheirLength) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // One waiting byte makes the read end ready, so select returns at once and does not use up the
    // time limit.
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    // Descriptor fds[0] set in a vector of 3 bytes (fds[0] < 24).
    ASSERT_LT(fds[0], 24);
    std::string bits(3, '\0');
    // The vector has one bit per descriptor, lowest bit first within a byte: descriptor 9 is bit 1
    // of byte 1, the value 2.
    bits[fds[0] / 8] = static_cast<char>(1 << (fds[0] % 8));
    SV* rbits = Zarn_sv_2mortal(Zarn_newSVpvn(bits.data(), bits.size()));
    auto r = run(OP_SSELECT, OPf_WANT_SCALAR, 0, {rbits, &ZN_sv_undef, &ZN_sv_undef, Zarn_sv_2mortal(Zarn_newSVnv(0.25))},
                 false, Zarn_pp_sselect);
    EXPECT_EQ(SvIV(r[0]), 1);
    // The system call works on larger units than 3 bytes, so the buffer is enlarged and padded,
    // but the length that the script sees must stay 3.
    EXPECT_EQ(SvCUR(rbits), 3u);
    EXPECT_GE(SvLEN(rbits), 8u);
    // The answer is written back into the same vector. The one descriptor asked for is ready, so
    // the bits come out unchanged.
    EXPECT_EQ(bytes(rbits), bits);
    close(fds[0]);
    close(fds[1]);
}

// ---------------------------------------------------------------- exec layer
// Runs the exec layer in a child and returns its wait status; a failed exec
// exits with 99.
int exec_in_child(const char* cmd) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        // Messages about the failed exec are expected in some cases and are kept out of the test
        // output.
        dup2(devnull, 2);
        Zarn_do_exec3(cmd, 0, 0);
        // Reached only when no program was started. _exit leaves out exit handlers and the
        // flushing of buffers copied from the parent.
        _exit(99);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST_F(Handles, ExecUsesTheShellOnlyWhenNeeded) {
    // The exit codes show which way was taken. "exit" exists only inside a shell, so 3 means that
    // a shell ran the command and 99 that a direct exec failed.
    struct {
        const char* cmd;
        int exit_code;
    } cases[] = {
        {"exit 3", 99},         // no shell character: there is no program named exit
        {"exit 3;", 3},         // the shell runs it
        {"FOO=bar exit 4", 4},  // an assignment always goes to the shell
        {"   ", 99},            // nothing to run
        {"true", 0},
        {"sh -c 'exit 5'", 5},
    };
    for (const auto& c : cases) {
        const int status = exec_in_child(c.cmd);
        // Checked first because the exit code has a meaning only if the child was not ended by a
        // signal.
        ASSERT_TRUE(WIFEXITED(status)) << c.cmd;
        EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << c.cmd;
    }
}

TEST_F(Handles, FailedExecReportsErrnoThroughThePipe) {
    int pp[2];
    ASSERT_EQ(pipe(pp), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pp[0]);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        // The last two arguments name the write end of the pipe and ask for the error to be
        // reported through it, as the raw bytes of an int.
        Zarn_do_exec3("/no/such/program", pp[1], 1);
        // The child ends with 0 even on failure, so the parent can learn of the error only from
        // the pipe.
        _exit(0);
    }
    // The parent gives up its copy of the write end; with it open, the read below would wait
    // forever if the child sent nothing.
    close(pp[1]);
    int reported = 0;
    EXPECT_EQ(read(pp[0], &reported, sizeof reported), static_cast<ssize_t>(sizeof reported));
    EXPECT_EQ(reported, ENOENT);
    close(pp[0]);
    // Collects the child so that no finished process stays behind.
    waitpid(pid, nullptr, 0);
}

}  // namespace
