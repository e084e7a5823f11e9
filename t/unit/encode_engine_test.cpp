// The table engine of the Encode module over its own compiled tables:
// result codes, consumed and written counts, the per-character terminator,
// counting without a destination, and the page layout of the four tables.
// The module is loaded from the build's module tree; its engine and table
// records are looked up by their exported names.  Expected bytes come from
// the definitions of UTF-8 and ISO 8859-1, not from the module's output.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../../dual/Encode/encode.h"

namespace {

using do_encode_fn = int (*)(const encode_page*, const U8*, size_t*, U8*, size_t, size_t*, int, const U8*, size_t);

struct Engine {
    void* handle = nullptr;
    do_encode_fn run = nullptr;
    const encode_table* ascii = nullptr;
    const encode_table* ascii_ctrl = nullptr;
    const encode_table* latin1 = nullptr;
    const encode_table* null = nullptr;
};

// The first call loads the module and looks up its symbols; later calls return the same static
// record. Nothing here closes the handle, so the tables and pages reached through it stay usable
// for the rest of the process.
const Engine& engine() {
    static Engine e;
    if (!e.handle) {
        const std::string path = std::string(ZARN_BUILD_LIB) + "/auto/Encode/Encode.so";
        e.handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
        // gtest's ASSERT macros need a function returning void, so the failure is just recorded
        // here; the ASSERT_TRUE in SetUp is what stops a test on a null pointer.
        if (!e.handle) ADD_FAILURE() << dlerror();
        e.run = reinterpret_cast<do_encode_fn>(dlsym(e.handle, "do_encode"));
        e.ascii = static_cast<const encode_table*>(dlsym(e.handle, "ascii_encoding"));
        e.ascii_ctrl = static_cast<const encode_table*>(dlsym(e.handle, "ascii_ctrl_encoding"));
        e.latin1 = static_cast<const encode_table*>(dlsym(e.handle, "iso_8859_1_encoding"));
        e.null = static_cast<const encode_table*>(dlsym(e.handle, "null_encoding"));
    }
    return e;
}

// consumed is the source length as the engine left it, and out holds just the bytes it reported as
// written, not the whole buffer.
struct Result {
    int code;
    size_t consumed;
    std::string out;
};

Result convert(const encode_page* page, const std::string& src, size_t room = 4096, int approx = 0,
               const char* term = nullptr, size_t tlen = 0) {
    // The spare byte keeps dst.data() non-null even for a room of 0, because a null destination
    // makes the engine count instead of write. The engine itself is told room, without the spare
    // byte.
    std::vector<U8> dst(room + 1);
    // Goes in as the length of the source and comes back as the number of bytes consumed.
    size_t slen = src.size();
    size_t written = 0;
    const int code = engine().run(page, reinterpret_cast<const U8*>(src.data()), &slen, dst.data(), room, &written,
                                  approx, reinterpret_cast<const U8*>(term), tlen);
    return {code, slen, std::string(reinterpret_cast<char*>(dst.data()), written)};
}

std::string utf8_of(unsigned cp) {
    if (cp < 0x80) return std::string(1, static_cast<char>(cp));
    // Two bytes reach up to U+07FF, more than the callers' 0xFF needs. For 0xE9 the upper bits are
    // 3 and the low six bits 0x29, which gives C3 A9.
    return {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
}

class EncodeEngine : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can dereference these
    // pointers without checking them again.
    void SetUp() override {
        const Engine& e = engine();
        ASSERT_TRUE(e.run && e.ascii && e.ascii_ctrl && e.latin1 && e.null);
    }
};

TEST_F(EncodeEngine, RecordsCarryNamesAndReplacement) {
    const Engine& e = engine();
    const std::pair<const encode_table*, const char*> tables[] = {
        {e.ascii, "ascii"}, {e.ascii_ctrl, "ascii-ctrl"}, {e.latin1, "iso-8859-1"}, {e.null, "null"}};
    for (const auto& [t, name] : tables) {
        EXPECT_STREQ(t->names[0], name);
        // The name list ends at a null pointer, so this also pins that the table has a single
        // name.
        EXPECT_EQ(t->names[1], nullptr);
        EXPECT_EQ(t->rep_length, 1);
        EXPECT_EQ(t->rep_character[0], '?');
        EXPECT_EQ(t->min_octets, 1);
        EXPECT_EQ(t->max_octets, 1);
    }
}

TEST_F(EncodeEngine, PageInvariantsHold) {
    const Engine& e = engine();
    // Walks every page reachable from a first page.
    std::vector<const encode_page*> todo;
    for (const encode_table* t : {e.ascii, e.ascii_ctrl, e.latin1, e.null}) {
        todo.push_back(t->to_utf8);
        todo.push_back(t->from_utf8);
    }
    std::vector<const encode_page*> seen;
    while (!todo.empty()) {
        const encode_page* page = todo.back();
        todo.pop_back();
        // A page can be reached from several entries or tables. Skipping those already seen keeps
        // the walk finite if next pointers form a cycle, and makes the final count one of distinct
        // pages.
        if (std::find(seen.begin(), seen.end(), page) != seen.end()) continue;
        seen.push_back(page);
        // Below any byte value, so that a first entry starting at 0x00 passes the strict
        // comparisons.
        int last = -1;
        const encode_page* entry = page;
        // A page carries no length: its entries are sorted by byte range and the one whose
        // max_byte is 0xFF is the last. Ranges may not overlap, but gaps between them are allowed,
        // and a byte in a gap is unmapped.
        for (;; ++entry) {
            EXPECT_GT(static_cast<int>(entry->max_byte), last);
            EXPECT_LE(entry->min_byte, entry->max_byte);
            EXPECT_GT(static_cast<int>(entry->min_byte), last);
            // in_length packs a byte count with the fallback flag, so the flag has to be masked
            // off before the count is compared. None of the compiled tables uses the flag;
            // fold_page below does.
            const int in = entry->in_length & ENCODE_IN_COUNT_MASK;
            EXPECT_EQ(entry->in_length & ENCODE_FALLBACK_ONLY, 0);
            // A count of 0 marks an unmapped range, and a count above 1 a byte with more of its
            // character to come. Neither has output of its own: for C3 A9 the output belongs to
            // the entry that matches A9 on the next page.
            if (in == 0 || in > 1) {
                EXPECT_EQ(entry->out_length, 0);
            }
            if (entry->out_length == 0) {
                EXPECT_EQ(entry->output, nullptr);
            }
            if (in > 1) todo.push_back(entry->next);
            last = entry->max_byte;
            if (entry->max_byte == 0xFF) break;
        }
    }
    EXPECT_EQ(seen.size(), 10u);
}

// The module's output array: the UTF-8 forms of U+0080..U+00FF, then the
// bytes 0x00..0xFF.  The high entry of the latin-1 decoding page starts it.
TEST_F(EncodeEngine, SharedOutputArray) {
    const encode_page* high = engine().latin1->to_utf8 + 1;
    ASSERT_EQ(high->min_byte, 0x80);
    std::string want;
    for (unsigned cp = 0x80; cp <= 0xFF; ++cp) want += utf8_of(cp);
    for (unsigned b = 0; b <= 0xFF; ++b) want += static_cast<char>(b);
    // 128 characters of two bytes each, then 256 single bytes.
    ASSERT_EQ(want.size(), 512u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(high->output), 512), want);
    // Every page of the four tables points into it.
    const U8* base = high->output;
    for (const encode_page* p : {engine().ascii->to_utf8, engine().ascii->from_utf8, engine().latin1->to_utf8}) {
        EXPECT_GE(p->output, base);
        // An entry stores out_length bytes for each byte of its range, one after another, so its
        // output ends at out_length times the size of the range. In the high latin-1 entry, 0xE9
        // is 105 places after 0x80 and its two bytes start at offset 210.
        EXPECT_LE(p->output + p->out_length * (p->max_byte - p->min_byte + 1), base + 512);
    }
}

TEST_F(EncodeEngine, EveryLatin1ByteBothWays) {
    const Engine& e = engine();
    for (unsigned b = 0; b <= 0xFF; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const Result dec = convert(e.latin1->to_utf8, byte);
        EXPECT_EQ(dec.code, ENCODE_OK) << b;
        EXPECT_EQ(dec.out, utf8_of(b)) << b;
        const Result enc = convert(e.latin1->from_utf8, utf8_of(b));
        EXPECT_EQ(enc.code, ENCODE_OK) << b;
        EXPECT_EQ(enc.out, byte) << b;
        const Result asc = convert(e.ascii->to_utf8, byte);
        EXPECT_EQ(asc.code, b < 0x80 ? ENCODE_OK : ENCODE_NOREP) << b;
        // The control table stops at 0x1F, so 0x7F is expected to be unmapped here although the
        // plain ascii table accepts it.
        const Result ctl = convert(e.ascii_ctrl->to_utf8, byte);
        EXPECT_EQ(ctl.code, b < 0x20 ? ENCODE_OK : ENCODE_NOREP) << b;
    }
}

struct Case {
    const char* what;
    // A pointer to member names the table without holding its address, which is known only after
    // the module is loaded; the loop applies it to engine().
    const encode_table* Engine::*table;
    bool encoding;
    std::string src;
    size_t room;
    int code;
    size_t consumed;
    std::string out;
};

TEST_F(EncodeEngine, ResultCodes) {
    // On a stop, consumed and out end at the last whole character: "caf\xc3" consumes 3 bytes, not
    // 4, and 0xE9 with one byte of room left writes nothing rather than half its output. The
    // literal "ab\x80" "cd" is split because a hex escape would otherwise swallow the c and d, and
    // the NUL source needs an explicit length.
    const Case cases[] = {
        {"empty source", &Engine::ascii, false, "", 16, ENCODE_OK, 0, ""},
        {"latin-1 text", &Engine::latin1, true, "caf\xc3\xa9", 16, ENCODE_OK, 5, "caf\xe9"},
        {"cut after the lead byte", &Engine::latin1, true, "caf\xc3", 16, ENCODE_PARTIAL, 3, "caf"},
        {"unmapped byte in the middle", &Engine::ascii, false, std::string("ab\x80" "cd"), 16, ENCODE_NOREP, 2, "ab"},
        {"no room for the fourth", &Engine::ascii, false, "abcd", 3, ENCODE_NOSPACE, 3, "abc"},
        {"no room inside a two-byte output", &Engine::latin1, false, "a\xe9", 2, ENCODE_NOSPACE, 1, "a"},
        {"bad continuation", &Engine::latin1, true, "\xc3\x41", 16, ENCODE_NOREP, 0, ""},
        {"beyond latin-1", &Engine::latin1, true, "x\xc4\x80", 16, ENCODE_NOREP, 1, "x"},
        {"gap before the 0xC2 entry", &Engine::latin1, true, "\x80", 16, ENCODE_NOREP, 0, ""},
        {"null table, NUL byte", &Engine::null, false, std::string("\0", 1), 16, ENCODE_NOREP, 0, ""},
        {"null table, encoding", &Engine::null, true, "a", 16, ENCODE_NOREP, 0, ""},
    };
    for (const Case& c : cases) {
        const encode_table* t = engine().*c.table;
        const Result r = convert(c.encoding ? t->from_utf8 : t->to_utf8, c.src, c.room);
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(r.consumed, c.consumed) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
    }
}

TEST_F(EncodeEngine, TerminatorPerCharacter) {
    const Engine& e = engine();
    Result r = convert(e.ascii->to_utf8, "ab\ncd", 16, 0, "\n", 1);
    EXPECT_EQ(r.code, ENCODE_FOUND_TERM);
    // The terminator itself is consumed and written before the engine stops, so the count is 3 and
    // "cd" stays unread.
    EXPECT_EQ(r.consumed, 3u);
    EXPECT_EQ(r.out, "ab\n");
    // The terminator is the output of one character.
    r = convert(e.latin1->to_utf8, "x\xe9y", 16, 0, "\xc3\xa9", 2);
    EXPECT_EQ(r.code, ENCODE_FOUND_TERM);
    EXPECT_EQ(r.consumed, 2u);
    // Spanning two characters' outputs it is never found.
    r = convert(e.ascii->to_utf8, "abab", 16, 0, "ab", 2);
    EXPECT_EQ(r.code, ENCODE_OK);
    EXPECT_EQ(r.consumed, 4u);
    // An empty terminator matches only a character without output.
    r = convert(e.ascii->to_utf8, "ab", 16, 0, "", 0);
    EXPECT_EQ(r.code, ENCODE_OK);
}

TEST_F(EncodeEngine, CountsWithoutDestination) {
    const std::string src = "\xe9\xe9z";
    size_t slen = src.size();
    size_t counted = 0;
    // Called directly because convert() hands over a buffer. With a null destination a room of 0
    // is no shortage: the two 0xE9 bytes count 2 each and the z counts 1, which makes 5.
    const int code = engine().run(engine().latin1->to_utf8, reinterpret_cast<const U8*>(src.data()), &slen, nullptr,
                                  0, &counted, 0, nullptr, 0);
    EXPECT_EQ(code, ENCODE_OK);
    EXPECT_EQ(slen, 3u);
    EXPECT_EQ(counted, 5u);
}

// A hand-made page: 'a'-'z' map to themselves, 'A'-'Z' map to lower case
// but only when approximating, the rest is unmapped.
extern const encode_page fold_page[4];
const U8 fold_out[] = "abcdefghijklmnopqrstuvwxyz";
// The ranges follow the order the engine needs and end at 0xFF; 0x5B to 0x60 fall in a gap and are
// unmapped too. Both letter entries name fold_page as next, so the following character starts on
// the same page again. 'C' is third in its range and takes the third byte of fold_out.
const encode_page fold_page[4] = {
    {nullptr, nullptr, 0x00, 0x40, 0, 0},
    {fold_out, fold_page, 'A', 'Z', 1, 1 | ENCODE_FALLBACK_ONLY},
    {fold_out, fold_page, 'a', 'z', 1, 1},
    {nullptr, nullptr, 0x7B, 0xFF, 0, 0},
};

TEST_F(EncodeEngine, FallbackOnlyEntries) {
    // Without approx a fallback-only entry counts as unmapped, so the engine stops in front of the
    // 'C'.
    Result r = convert(fold_page, "abC");
    EXPECT_EQ(r.code, ENCODE_NOREP);
    EXPECT_EQ(r.consumed, 2u);
    r = convert(fold_page, "abCd", 16, 1);
    // Using a fallback entry does not stop the conversion: the 'd' after it is still converted,
    // and the code is reported at the end.
    EXPECT_EQ(r.code, ENCODE_FALLBACK);
    EXPECT_EQ(r.consumed, 4u);
    EXPECT_EQ(r.out, "abcd");
    // A later stop replaces the fallback code.
    r = convert(fold_page, "Ab!", 16, 1);
    EXPECT_EQ(r.code, ENCODE_NOREP);
    EXPECT_EQ(r.consumed, 2u);
    EXPECT_EQ(r.out, "ab");
}

}  // namespace
