// Storable's native half: value graphs to binary images and back.
//
// An image is a header and one record, the record of the root value; the
// records of everything the root references follow depth first.  Shared
// and cyclic references come back shared: every record takes an object
// number and a value met again is written as a back reference to it.
//
// One store, retrieve or deep clone runs in a context record that lives in
// the string buffer of a scalar blessed into Storable::Cxt.  A hook that
// stores or retrieves again from inside an operation gets a nested context;
// the enclosing one becomes current again when the nested one ends.
//
// Images come from files and the network, so the reader treats every byte
// as untrusted: lengths and counts are checked before anything is
// allocated, numbers naming earlier values are range checked, modules are
// loaded by class name only when the name is a valid package name, and
// nesting is bounded.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zarn.h"
#include "xsub.h"
#include "image_file.h"

namespace {

constexpr char MODULE_FILE[] = "Storable.cpp";
constexpr char MODULE_VERSION[] = "2.22";
constexpr char PACKAGE[] = "Storable";

// Integers and doubles go into native images by memcpy, and the header declares their layout as
// BYTEORDER_STRING. A big-endian build would write bytes that contradict that declaration, so it
// is stopped at compile time.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "native images are written in little-endian order");

// ---------------------------------------------------------------- format constants
constexpr int BIN_MAJOR = 2;
// Highest minor version the reader accepts without Storable::accept_future_minor. BIN_WRITE_MINOR
// is the one magic_write puts into new images, kept apart so that the reader can learn a newer
// layout before the writer starts to produce it.
constexpr int BIN_MINOR = 7;
constexpr int BIN_WRITE_MINOR = 7;

constexpr const char* FILE_MAGIC = IMAGE_FILE_MAGIC;
constexpr size_t FILE_MAGIC_LEN = IMAGE_FILE_MAGIC_LEN;
// Magic of the older file layout. magic_check looks for it after FILE_MAGIC has failed to match,
// reading on until it has these 10 bytes and the version byte behind them. The length leaves out
// the terminating NUL, which is not in the file.
constexpr char OLD_FILE_MAGIC[] = "zarn-store";
constexpr size_t OLD_FILE_MAGIC_LEN = 10;
// Rank of significance of each byte of an 8-byte integer in memory order.
constexpr char BYTEORDER_STRING[] = "12345678";
constexpr int BYTEORDER_LEN = 8;
// Sizes that a native image declares after its byte order. magic_check compares them one by one
// and croaks on a difference, because integers and doubles are copied raw and would be misread
// under other sizes. Network images leave them out.
constexpr U8 SIZE_INT = 4, SIZE_LONG = 8, SIZE_PTR = 8, SIZE_DOUBLE = 8;

// Type byte that opens a record. The numbers are part of the image format and also the index into
// sv_retrieve and sv_old_retrieve, so a renumbered or inserted entry breaks existing images and
// both tables. REC_BACKREF is handled by retrieve before the table is consulted. REC_NET_INT is
// accepted by the reader, while the writer puts integers outside -128..127 into network images as
// strings.
enum RecordType : int {
    REC_BACKREF = 0,
    REC_LONG_BYTES = 1,
    REC_ARRAY = 2,
    REC_HASH = 3,
    REC_REF = 4,
    REC_UNDEF = 5,
    REC_NATIVE_INT = 6,
    REC_NATIVE_DOUBLE = 7,
    REC_SMALL_INT = 8,
    REC_NET_INT = 9,
    REC_SHORT_BYTES = 10,
    REC_TIED_ARRAY = 11,
    REC_TIED_HASH = 12,
    REC_TIED_SCALAR = 13,
    REC_IMMORTAL_UNDEF = 14,
    REC_IMMORTAL_YES = 15,
    REC_IMMORTAL_NO = 16,
    REC_BLESS_NAME = 17,
    REC_BLESS_INDEX = 18,
    REC_HOOK = 19,
    REC_OVERLOADED_REF = 20,
    REC_TIED_KEY = 21,
    REC_TIED_INDEX = 22,
    REC_SHORT_UTF8 = 23,
    REC_LONG_UTF8 = 24,
    REC_FLAGGED_HASH = 25,
    REC_CODE = 26,
    REC_WEAK_REF = 27,
    REC_WEAK_OVERLOADED_REF = 28,
    REC_OTHER = 29,  // reader slot of every type above the last
};
// Must follow the highest real record type. retrieve uses it to tell an unknown type of a newer
// minor version from plain corruption.
constexpr int LAST_RECORD_TYPE = 28;
// One slot for each of the types 0 to 28 plus the REC_OTHER slot at 29. Larger type bytes are
// clamped to 29 before indexing, so any byte value finds a slot.
constexpr int READER_SLOTS = 30;

// Bit of the hash flag byte that follows REC_FLAGGED_HASH: the hash itself was read-only. Without
// it the reader ignores FKEY_LOCKED on the entries.
constexpr U8 FHASH_RESTRICTED = 0x01;

// Bits of the flag byte written before each key of a flagged hash. UTF8 means the key bytes are
// UTF-8; WAS_UTF8 means they were converted down to single bytes and the key must be marked so
// again. IS_VALUE replaces length and bytes by a whole record, and PLACEHOLDER marks a key that a
// restricted hash reserves without a value.
constexpr U8 FKEY_UTF8 = 0x01;
constexpr U8 FKEY_WAS_UTF8 = 0x02;
constexpr U8 FKEY_LOCKED = 0x04;
constexpr U8 FKEY_IS_VALUE = 0x08;
constexpr U8 FKEY_PLACEHOLDER = 0x10;

// Layout of the flag byte of a hook record: the low two bits give the kind of the object, the
// other bits say how wide the later fields are and which of them are present. A hash with a new
// short class name, a short frozen string and one reference gives 0x02 | 0x80 = 0x82; when its
// class was written before, HOOK_CLASS_INDEX makes it 0xA2.
constexpr U8 HOOK_KIND_MASK = 0x03;
constexpr U8 HOOK_SCALAR = 0, HOOK_ARRAY = 1, HOOK_HASH = 2, HOOK_EXTRA = 3;
constexpr U8 HOOK_LARGE_CLASS = 0x04;
constexpr U8 HOOK_LARGE_FROZEN = 0x08;
constexpr U8 HOOK_LARGE_LIST = 0x10;
constexpr U8 HOOK_CLASS_INDEX = 0x20;
constexpr U8 HOOK_SUBOBJECT = 0x40;
constexpr U8 HOOK_HAS_LIST = 0x80;
// Values of the extra byte that follows the flags when the kind is HOOK_EXTRA. They start above
// the four kinds that fit the mask, and tell the reader which container to make and which magic to
// attach.
constexpr U8 HOOK_TIED_SCALAR = 4, HOOK_TIED_ARRAY = 5, HOOK_TIED_HASH = 6;

// Marker bytes of images below major 2. The item, value and key markers stand in front of array
// elements and hash parts; the class markers and the end marker form the bless notes that follow a
// record.
constexpr U8 OLD_END_NOTES = 'X';
constexpr U8 OLD_CLASS = 'b';
constexpr U8 OLD_LONG_CLASS = 'B';
constexpr U8 OLD_ITEM = 'i';
constexpr U8 OLD_ITEM_UNDEF = 'I';
constexpr U8 OLD_VALUE = 'v';
constexpr U8 OLD_VALUE_UNDEF = 'V';
constexpr U8 OLD_KEY = 'k';

// Bits of StorableContext::operation. CXT_CLONING is combined with one of the other two and
// outlives the store half, since reset_context clears just the storing and retrieving bits;
// do_store relies on that to leave a nested clone context alive.
constexpr int CXT_STORING = 1;
constexpr int CXT_RETRIEVING = 2;
constexpr int CXT_CLONING = 4;

// Value kinds of the writer.
enum Kind : int {
    KIND_REF = 0,
    KIND_SCALAR = 1,
    KIND_ARRAY = 2,
    KIND_HASH = 3,
    KIND_TIED = 4,
    KIND_TIED_ELEMENT = 5,
    KIND_CODE = 6,
    KIND_OTHER = 7,
};

// Growth step of the image buffer. It must stay a power of two, because buffer_reserve rounds with
// a bit mask.
constexpr STRLEN MEM_CHUNK = 8192;
constexpr STRLEN KEY_BUFFER_START = 128;
constexpr I32 CLASS_TABLE_BUCKETS = 4096;
// What a reader pre-extends an array or presizes a hash to, at most, before
// its entries have shown that the image really holds them: a chain of
// nested records that each claim a large count must not reserve memory
// for all of them.  Beyond this the containers grow as entries arrive.
constexpr I32 PRESIZE_LIMIT = 64;
// Strings from a stream are read in pieces of this size, so that a length
// field alone never allocates more than the data that follows.
constexpr STRLEN STREAM_PIECE = 65536;
constexpr int MAX_NESTING = 100000;

// Magic letters.
constexpr char MG_TIED = 'P';
constexpr char MG_TIEDSCALAR = 'q';
constexpr char MG_TIEDELEM = 'p';

// ---------------------------------------------------------------- the context
struct GrowBuffer {
    // A writer has its bytes in base..pos and free room in pos..end. A reader has consumed
    // base..pos and still has pos..end to read. The same record serves both halves of a clone,
    // which is why dclone moves pos and end between them.
    char* base;
    STRLEN size;
    char* pos;
    char* end;
};

// The writer's table of the values written so far: address to object
// number plus 1, kept in 32 bits as the image's back references are.  The
// entries lie in one array in the order they were
// added, chained per bucket by index, so that growing the table relinks
// them in one pass over the array and freeing it is two frees.  Values
// made one after the other lie close together in memory, and the bucket
// hash keeps them in nearby buckets: a walk over them stays in the cache.
struct SeenTable {
    // Links are indices and not pointers because entries moves when it is reallocated. They are
    // stored plus 1, so that a zero-filled heads array means empty buckets without further setup.
    struct Entry {
        const void* key;
        uint32_t value;
        uint32_t next;  // index + 1 of the next entry of the bucket, 0 for none
    };
    uint32_t* heads;  // per bucket: index + 1 of its first entry, 0 for none
    size_t mask;      // buckets - 1, a power of two minus 1
    Entry* entries;
    size_t count;
    size_t room;
};

// Starting size of both the bucket array and the entry array. It must be a power of two, since
// mask is derived from it by subtracting 1.
constexpr size_t SEEN_INITIAL_BUCKETS = 1024;

SeenTable* seen_new() {
    auto* t = static_cast<SeenTable*>(Zarn_safesysmalloc(sizeof(SeenTable)));
    t->heads = static_cast<uint32_t*>(Zarn_safesyscalloc(SEEN_INITIAL_BUCKETS, sizeof(uint32_t)));
    t->mask = SEEN_INITIAL_BUCKETS - 1;
    t->entries = static_cast<SeenTable::Entry*>(Zarn_safesysmalloc(SEEN_INITIAL_BUCKETS * sizeof(SeenTable::Entry)));
    t->count = 0;
    t->room = SEEN_INITIAL_BUCKETS;
    return t;
}

void seen_free(SeenTable* t) {
    Zarn_safesysfree(t->heads);
    Zarn_safesysfree(t->entries);
    Zarn_safesysfree(t);
}

// Drops the low three address bits, which carry little information for aligned values, and folds
// higher bits in. With mask 1023, address 0x1000 gives 512 ^ 4 = 516 and 0x1018 gives 515 ^ 4 =
// 519, so neighbours in memory land in neighbouring buckets.
size_t seen_bucket(const void* key, size_t mask) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(key);
    return static_cast<size_t>((a >> 3) ^ (a >> 10) ^ (a >> 20)) & mask;
}

// Follows the bucket chain, turning each stored index + 1 back into an index. Null means the
// address has not been added yet. The pointer returned goes stale with the next addition, as the
// entry array may move.
SeenTable::Entry* seen_lookup(const SeenTable* t, const void* key) {
    for (uint32_t e = t->heads[seen_bucket(key, t->mask)]; e; e = t->entries[e - 1].next)
        if (t->entries[e - 1].key == key) return &t->entries[e - 1];
    return nullptr;
}

// Doubles the buckets and relinks every entry.
void seen_split(SeenTable* t) {
    const size_t old_size = t->mask + 1;
    if (old_size > SIZE_MAX / 2 / sizeof(uint32_t)) Zarn_croak("%s", ZN_memory_wrap);
    // The old chains are not needed for the move: the entry array alone holds each key, so the
    // buckets can be dropped first and every next link rebuilt below. Relinking in array order
    // puts the latest entry at the front of its chain.
    Zarn_safesysfree(t->heads);
    t->heads = static_cast<uint32_t*>(Zarn_safesyscalloc(old_size * 2, sizeof(uint32_t)));
    t->mask = old_size * 2 - 1;
    for (size_t i = 0; i < t->count; ++i) {
        uint32_t& head = t->heads[seen_bucket(t->entries[i].key, t->mask)];
        t->entries[i].next = head;
        head = static_cast<uint32_t>(i + 1);
    }
}

// The entry of key, added (with number 0, *added set) when it has none.
// The entry stays where it is only until the next addition.
SeenTable::Entry* seen_find_or_add(SeenTable* t, const void* key, bool* added) {
    *added = false;
    if (SeenTable::Entry* e = seen_lookup(t, key)) return e;
    *added = true;
    // The entry array grows before the slot is taken, since the reallocation moves it. The limit
    // on room keeps index + 1 within the 32 bits of heads and next.
    if (t->count == t->room) {
        if (t->room >= UINT32_MAX / 2 || t->room > SIZE_MAX / 2 / sizeof(SeenTable::Entry))
            Zarn_croak("%s", ZN_memory_wrap);
        t->room *= 2;
        t->entries = static_cast<SeenTable::Entry*>(
            Zarn_safesysrealloc(t->entries, t->room * sizeof(SeenTable::Entry)));
    }
    uint32_t& head = t->heads[seen_bucket(key, t->mask)];
    SeenTable::Entry* e = &t->entries[t->count];
    *e = {key, 0, head};
    head = static_cast<uint32_t>(++t->count);
    // Buckets double once there are more entries than buckets, so chains stay about one entry
    // long. With 1024 buckets this happens on adding entry 1025. The split frees the old bucket
    // array, so head must not be used after it.
    if (t->count > t->mask + 1) {
        seen_split(t);
        e = &t->entries[t->count - 1];
    }
    return e;
}

struct StorableContext;
// A reader consumes the body of one record, the type byte being read already, and returns the
// value with a reference counted for the caller, or null when the data ended or the value could
// not be recorded. cname, when not null, is the class the new value is to be blessed into.
typedef SV* (*Reader)(StorableContext* cxt, const char* cname);

// Plain data only: it lives zero-filled in a scalar's string buffer.
struct StorableContext {
    // Zero when the context is idle. enter_operation takes a context with any other value as busy
    // and makes a nested one, so each way out of an operation has to pass through reset_context.
    int32_t entry_level;
    int32_t operation;
    // Exists while storing. Its keys are addresses, so a value entered here must stay alive until
    // the store ends, or a new value could take over its address and be written as a back
    // reference to the wrong object.
    SeenTable* seen_table;
    // Not null just while an image of major 0 or -1 is read. retrieve takes its presence as the
    // sign that each record starts with an old tag, so it has to be set up before the root record
    // is read.
    HV* old_tag_map;
    // Holds the sub-objects returned by freeze hooks until the store ends, so that their addresses
    // in seen_table stay theirs.
    AV* hook_keepalive;
    // The reader's counterpart of seen_table: object number to value. Its counted references keep
    // half-built values alive while a reader gives up or a hook runs.
    AV* values_by_number;
    // Number of the first shared undef read, or -1. value_numbered reports a shared undef as
    // missing, so the reference list of a hook record needs this to recognise one.
    int64_t undef_number;
    // Writer's side of the class numbering: name to number. class_list is the reader's side,
    // number to name. Both count from 0 in the order in which names appear in the image.
    HV* class_table;
    AV* class_list;
    HV* method_cache;
    // While storing, the number of the last object, starting at -1; while retrieving, the number
    // the next object will get, starting at 0. Writer and reader must advance it for exactly the
    // same records, or back references point at the wrong values.
    int64_t object_count;
    int64_t class_count;
    int32_t network_order;
    int32_t input_tainted;
    // Cached truth of a package variable: -1 until first asked for, then 0 or 1. deparse and
    // canonical work the same way, which spares a variable lookup for each value or hash.
    int32_t forgive_me;
    int32_t deparse;
    SV* eval_setting;
    int32_t canonical;
    int32_t accept_future_minor;
    // Set by cxt_croak before it throws. A context that is still marked when the next operation
    // starts is cleaned by enter_operation before it is used.
    int32_t dirty;
    // Nonzero while mem_buffer points into source_copy and the context's own buffer waits in
    // saved_buffer. Freeing or growing mem_buffer in that state would hit memory owned by a
    // scalar.
    int32_t buffer_borrowed;
    GrowBuffer key_buffer;
    GrowBuffer mem_buffer;
    GrowBuffer saved_buffer;
    ZarnIO* stream;
    int32_t image_major;
    int32_t image_minor;
    // Chosen by magic_check from the major version of the image: sv_retrieve above 0,
    // sv_old_retrieve otherwise. do_retrieve also reads from it whether the old tag map is needed.
    const Reader* reader_table;
    // The reference to the enclosing context, not counted; null for the root. A nested context is
    // freed when its operation ends, before the enclosing one can go away.
    SV* parent;
    // The one counted reference that keeps this record alive, since the record lives in the buffer
    // of the scalar it refers to. Releasing it in free_context ends the life of the record itself.
    SV* self;
    // A private copy of the string being retrieved, which mem_buffer points
    // into: script code run by hooks cannot change or free it.
    SV* source_copy;
};

StorableContext* Context_ptr = nullptr;

StorableContext* context_of(SV* self) { return reinterpret_cast<StorableContext*>(SvPVX(SvRV(self))); }

// Croaks on behalf of an operation, marking its context dirty first. The finished text goes
// through a plain "%s", so that percent signs that come from class names or script errors are not
// taken as format directives.
[[noreturn]] void cxt_croak(StorableContext* cxt, const char* pat, ...) __attribute__((format(printf, 2, 3)));
void cxt_croak(StorableContext* cxt, const char* pat, ...) {
    cxt->dirty = 1;
    va_list args;
    va_start(args, pat);
    SV* message = Zarn_sv_2mortal(Zarn_newSVpvn("", 0));
    Zarn_sv_vcatpvf(message, pat, &args);
    va_end(args);
    Zarn_croak("%s", SvPVX(message));
}

unsigned long address_of(const void* p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); }

// ---------------------------------------------------------------- nesting bound
// Depth of store and retrieve calls on the native stack; nesting beyond the
// depth, or until the native stack runs low, croaks.
int nesting = 0;

// Counts one level for as long as it is in scope. The check comes before the increment because a
// constructor that throws gets no destructor call; counting first would leave the total one too
// high after each refusal. The counter is global, so nested operations started by hooks add to the
// same depth.
struct NestingGuard {
    explicit NestingGuard(StorableContext* cxt) {
        if (nesting >= MAX_NESTING || c_stack_low())
            cxt_croak(cxt, "Max. recursion depth with nested structures exceeded");
        ++nesting;
    }
    ~NestingGuard() { --nesting; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
};

// ---------------------------------------------------------------- buffers
void buffer_free(GrowBuffer& b) {
    if (b.base) Zarn_safesysfree(b.base);
    b = GrowBuffer{};
}

// Makes room for n more bytes at pos: the size grows to a multiple of
// MEM_CHUNK, in 64-bit arithmetic.
void buffer_reserve(StorableContext* cxt, GrowBuffer& b, STRLEN n) {
    // The offset is taken before the reallocation, which may move the block and make pos and end
    // stale.
    const STRLEN used = b.base ? static_cast<STRLEN>(b.pos - b.base) : 0;
    if (b.base && n <= static_cast<STRLEN>(b.end - b.pos)) return;
    if (n > SIZE_MAX - b.size - (MEM_CHUNK - 1)) cxt_croak(cxt, "Out of memory while storing");
    // Rounds up to whole chunks. A full buffer of 8192 bytes asked for 10 more gives (8192 + 10 +
    // 8191) & ~8191 = 16384. The check above keeps this sum from wrapping around.
    const STRLEN new_size = (b.size + n + (MEM_CHUNK - 1)) & ~static_cast<STRLEN>(MEM_CHUNK - 1);
    b.base = static_cast<char*>(Zarn_safesysrealloc(b.base, new_size));
    b.size = new_size;
    b.pos = b.base + used;
    b.end = b.base + new_size;
}

// Makes room for len key bytes and a closing NUL, which is why a length equal to the size does not
// fit. Existing bytes are kept, so read_key can call it again for each further piece of a long
// key.
void key_buffer_reserve(GrowBuffer& b, STRLEN len) {
    if (len < b.size && b.base) return;
    b.base = static_cast<char*>(Zarn_safesysrealloc(b.base, len + 1));
    b.size = len + 1;
    b.pos = b.base;
    b.end = b.base + b.size;
}

// ---------------------------------------------------------------- byte primitives
// Writers return false when the bytes could not be written; readers when
// the data ended first.
bool put_byte(StorableContext* cxt, U8 c) {
    if (cxt->stream) return ZarnIO_putc(cxt->stream, c) != -1;
    buffer_reserve(cxt, cxt->mem_buffer, 1);
    *cxt->mem_buffer.pos++ = static_cast<char>(c);
    return true;
}

bool put_bytes(StorableContext* cxt, const void* p, STRLEN n) {
    if (n == 0) return true;
    if (cxt->stream) return Zarn_ZarnIO_write(cxt->stream, p, n) == static_cast<SSize_t>(n);
    buffer_reserve(cxt, cxt->mem_buffer, n);
    std::memcpy(cxt->mem_buffer.pos, p, n);
    cxt->mem_buffer.pos += n;
    return true;
}

// A 4-byte integer: big-endian in network mode, this machine's order else.
bool put_int4(StorableContext* cxt, int32_t v) {
    U8 b[4];
    // The value 258 is written as 00 00 01 02 in network mode and as 02 01 00 00 in native mode.
    if (cxt->network_order) {
        const uint32_t u = static_cast<uint32_t>(v);
        b[0] = static_cast<U8>(u >> 24);
        b[1] = static_cast<U8>(u >> 16);
        b[2] = static_cast<U8>(u >> 8);
        b[3] = static_cast<U8>(u);
    } else {
        std::memcpy(b, &v, 4);
    }
    return put_bytes(cxt, b, 4);
}

// Gives the byte as 0..255 in c. From memory the end is checked first; from a stream, -1 is the
// sign of the end, so c holds no usable byte when the result is false.
bool get_byte(StorableContext* cxt, int& c) {
    if (cxt->stream) {
        c = ZarnIO_getc(cxt->stream);
        return c != -1;
    }
    GrowBuffer& b = cxt->mem_buffer;
    if (b.pos >= b.end) return false;
    c = static_cast<U8>(*b.pos++);
    return true;
}

bool get_bytes(StorableContext* cxt, void* p, STRLEN n) {
    if (n == 0) return true;
    if (cxt->stream) return Zarn_ZarnIO_read(cxt->stream, p, n) == static_cast<SSize_t>(n);
    GrowBuffer& b = cxt->mem_buffer;
    // The whole request is checked before anything is copied, so a short image leaves pos where it
    // was. Comparing against the remaining length also avoids forming a pointer past the end of
    // the buffer.
    if (n > static_cast<STRLEN>(b.end - b.pos)) return false;
    std::memcpy(p, b.pos, n);
    b.pos += n;
    return true;
}

bool get_int4(StorableContext* cxt, int32_t& v) {
    U8 b[4];
    if (!get_bytes(cxt, b, 4)) return false;
    if (cxt->network_order) {
        const uint32_t u = (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
                           (static_cast<uint32_t>(b[2]) << 8) | b[3];
        v = static_cast<int32_t>(u);
    } else {
        std::memcpy(&v, b, 4);
    }
    return true;
}

// Whether n more bytes can still be in the image: always for a stream,
// whose end is unknown; for a memory image when that many are left.
bool may_hold(StorableContext* cxt, uint64_t n) {
    if (cxt->stream) return true;
    return n <= static_cast<uint64_t>(cxt->mem_buffer.end - cxt->mem_buffer.pos);
}

// ---------------------------------------------------------------- package variables
int truth_of(const char* name) {
    SV* sv = Zarn_get_sv(name, GV_ADD);
    return sv && Zarn_sv_true(sv) ? 1 : 0;
}

// ---------------------------------------------------------------- context life cycle
// The bodies of the contexts this module made: DESTROY frees the buffers of
// these only, never of a string that merely looks like one.
std::vector<SV*> live_contexts;

bool forget_context(SV* body) {
    for (size_t i = 0; i < live_contexts.size(); ++i) {
        if (live_contexts[i] != body) continue;
        // Removes by moving the last entry into the gap; the order of the list carries no meaning.
        // Because a body is found here once, a second DESTROY call on the same context does
        // nothing.
        live_contexts[i] = live_contexts.back();
        live_contexts.pop_back();
        return true;
    }
    return false;
}

SV* new_context_object() {
    // The scalar's buffer is the context record. It is zeroed before anything reads it, and the
    // length and string flag are set so that the scalar is a well-formed string of that size.
    // Registering the body lets DESTROY recognise it as one of this module's own.
    SV* body = Zarn_newSV(sizeof(StorableContext));
    live_contexts.push_back(body);
    std::memset(SvPVX(body), 0, sizeof(StorableContext));
    SvCUR(body) = sizeof(StorableContext);
    SvPOK_on(body);
    SV* self = Zarn_newRV_noinc(body);
    Zarn_sv_bless(self, Zarn_gv_stashpv("Storable::Cxt", GV_ADD));
    context_of(self)->self = self;
    return self;
}

// Makes a root context, one without a parent, and makes it current. The cached settings start at
// -1, since the zero fill would otherwise read as an already known false.
void init_perinterp() {
    SV* self = new_context_object();
    StorableContext* cxt = context_of(self);
    cxt->forgive_me = -1;
    cxt->accept_future_minor = -1;
    cxt->network_order = 0;
    Context_ptr = cxt;
}

// Makes a context for an operation started while another is running, and makes it current. The
// parent link is what later lets free_context give control back to the interrupted operation.
StorableContext* allocate_context(StorableContext* parent) {
    SV* self = new_context_object();
    StorableContext* cxt = context_of(self);
    cxt->parent = parent->self;
    Context_ptr = cxt;
    return cxt;
}

void free_context(StorableContext* cxt) {
    // The enclosing context becomes current before the reference is dropped: dropping it can run
    // DESTROY, which clears Context_ptr when it still points at the dying context. The parent must
    // also be read while the record still exists.
    Context_ptr = cxt->parent ? context_of(cxt->parent) : nullptr;
    SvREFCNT_dec(cxt->self);
}

// Marks the context idle. CXT_CLONING and the buffers are left as they are: the retrieve half of a
// clone reads the image from mem_buffer.
void reset_context(StorableContext* cxt) {
    cxt->entry_level = 0;
    cxt->dirty = 0;
    cxt->operation &= ~(CXT_STORING | CXT_RETRIEVING);
}

// Detaches a table from the record before releasing it, so that a second
// clean (or a release that runs script code) finds nothing.
template <typename T>
void release_field(T*& field) {
    T* held = field;
    field = nullptr;
    if (held) SvREFCNT_dec(held);
}

// Prepares the tables for one store. The counters start at -1 and are incremented before use, so
// the root becomes object 0 and the first class becomes class 0. The image buffer is not touched
// here; do_store has rewound it already.
void init_store_context(StorableContext* cxt, ZarnIO* stream, int operation, int network) {
    cxt->network_order = network;
    cxt->forgive_me = -1;
    cxt->deparse = -1;
    cxt->canonical = -1;
    cxt->eval_setting = nullptr;
    cxt->object_count = -1;
    cxt->class_count = -1;
    cxt->stream = stream;
    cxt->operation = operation;
    cxt->entry_level = 1;
    cxt->seen_table = seen_new();
    cxt->old_tag_map = nullptr;
    cxt->class_table = Zarn_newHV();
    Zarn_hv_ksplit(cxt->class_table, CLASS_TABLE_BUCKETS);
    cxt->method_cache = Zarn_newHV();
    cxt->hook_keepalive = Zarn_newAV();
    cxt->input_tainted = 0;
}

// Releases what one store built, but keeps mem_buffer and key_buffer allocated for the next
// operation. The cached settings go back to -1, so the next store looks at the package variables
// again.
void clean_store_context(StorableContext* cxt) {
    if (SeenTable* seen = cxt->seen_table) {
        cxt->seen_table = nullptr;
        seen_free(seen);
    }
    release_field(cxt->class_table);
    release_field(cxt->method_cache);
    release_field(cxt->hook_keepalive);
    cxt->forgive_me = -1;
    cxt->deparse = -1;
    cxt->canonical = -1;
    release_field(cxt->eval_setting);
    reset_context(cxt);
}

// Prepares the tables for one retrieve. It runs after magic_check, which decides whether the image
// uses old tags, and leaves alone what that check has set: the reader table, the version numbers
// and the byte order.
void init_retrieve_context(StorableContext* cxt, int operation, int tainted, bool old_image) {
    cxt->method_cache = Zarn_newHV();
    cxt->seen_table = nullptr;
    cxt->old_tag_map = old_image ? Zarn_newHV() : nullptr;
    cxt->values_by_number = Zarn_newAV();
    cxt->class_list = Zarn_newAV();
    cxt->undef_number = -1;
    cxt->object_count = 0;
    cxt->class_count = 0;
    cxt->operation = operation;
    cxt->input_tainted = tainted;
    cxt->entry_level = 1;
    cxt->accept_future_minor = -1;
    // The package variables are read afresh by every retrieve, so that a
    // change (or a local) between two retrieves takes effect.
    cxt->forgive_me = -1;
    release_field(cxt->eval_setting);
}

// Puts the context's own buffer back before the copy is released, as mem_buffer points into that
// copy. Without a borrowed string it does nothing, so do_retrieve and clean_context may both call
// it.
void restore_own_buffer(StorableContext* cxt) {
    if (!cxt->buffer_borrowed) return;
    cxt->mem_buffer = cxt->saved_buffer;
    cxt->saved_buffer = GrowBuffer{};
    cxt->buffer_borrowed = 0;
    release_field(cxt->source_copy);
}

void clean_retrieve_context(StorableContext* cxt) {
    release_field(cxt->values_by_number);
    cxt->undef_number = -1;
    release_field(cxt->class_list);
    release_field(cxt->method_cache);
    release_field(cxt->old_tag_map);
    cxt->accept_future_minor = -1;
    reset_context(cxt);
}

// Cleans up whatever state the context was left in. The borrowed string goes first, since neither
// of the two cleaners knows about it. When the failure came before the operation was set up there
// are no tables to release, and the reset alone is enough.
void clean_context(StorableContext* cxt) {
    restore_own_buffer(cxt);
    if (cxt->operation & CXT_RETRIEVING)
        clean_retrieve_context(cxt);
    else if (cxt->operation & CXT_STORING)
        clean_store_context(cxt);
    else
        reset_context(cxt);
}

// Takes the current context for a new operation: cleaned when an earlier
// one failed, a nested one when an operation is running.
StorableContext* current_context() {
    // The root context is freed at global destruction; a DESTROY method run
    // after that gets a new one.
    if (!Context_ptr) init_perinterp();
    return Context_ptr;
}

// Entry point shared by do_store and do_retrieve. A context with entry_level 0 is reused along
// with its buffers; a busy one belongs to an operation whose hook has called back in, and gets a
// nested context on top.
StorableContext* enter_operation() {
    StorableContext* cxt = current_context();
    if (cxt->dirty) clean_context(cxt);
    if (cxt->entry_level != 0) cxt = allocate_context(cxt);
    return cxt;
}

// An operation left by a die (from the module or from a hook's script
// code): its context is cleaned at once and a nested one is freed, so that
// nothing stays busy or held.
void abandon_operation(StorableContext* cxt) {
    if (Context_ptr != cxt) {
        // The die passed through a nested operation first; it has already
        // made this context current again, or left its own nested one.
        while (Context_ptr && Context_ptr != cxt && Context_ptr->parent) {
            StorableContext* inner = Context_ptr;
            clean_context(inner);
            free_context(inner);
        }
    }
    clean_context(cxt);
    if (cxt->parent && Context_ptr == cxt) free_context(cxt);
}

// ---------------------------------------------------------------- hooks: method cache and calls
// The name of a class; a stash that lost its name counts as "__ANON__".
const char* stash_name(HV* stash) {
    const char* name = stash ? HvNAME_get(stash) : nullptr;
    return name ? name : "__ANON__";
}

// Looks a method up and caches the answer under the class name: a reference to the code, or an
// undefined scalar for a miss, so that a class without the hook is searched once per operation.
// The name of the method is not part of the key, so one cache must serve one method:
// STORABLE_freeze while storing, STORABLE_thaw while retrieving.
SV* pkg_fetchmeth(HV* cache, HV* stash, const char* method) {
    GV* gv = Zarn_gv_fetchmethod_autoload(stash, method, 0);
    SV* answer = gv && SvTYPE(gv) == SVt_PVGV && GvCV(gv) ? Zarn_newRV(reinterpret_cast<SV*>(GvCV(gv)))
                                                        : Zarn_newSV(0);
    const char* name = stash_name(stash);
    hv_store(cache, name, static_cast<I32>(std::strlen(name)), answer, 0);
    return SvOK(answer) ? answer : nullptr;
}

// Answers from the cache when the class is in it, including the cached miss, and searches
// otherwise. The scalar returned belongs to the cache; a caller that runs script code while still
// using it has to take its own reference.
SV* pkg_can(HV* cache, HV* stash, const char* method) {
    const char* name = stash_name(stash);
    if (SV** svp = hv_fetch(cache, name, static_cast<I32>(std::strlen(name)), false); svp && *svp)
        return SvOK(*svp) ? *svp : nullptr;
    return pkg_fetchmeth(cache, stash, method);
}

// Records a miss for a class that does have the hook. store_hook uses it when freeze returns an
// empty list, so that this and later objects of the class are written as ordinary blessed values.
void pkg_hide(HV* cache, HV* stash) {
    const char* name = stash_name(stash);
    hv_store(cache, name, static_cast<I32>(std::strlen(name)), Zarn_newSV(0), 0);
}

// Forgets the cached answer. retrieve_hook needs this after loading the module, because the miss
// found before would otherwise hide the method just defined.
void pkg_uncache(HV* cache, HV* stash) {
    const char* name = stash_name(stash);
    hv_delete(cache, name, static_cast<I32>(std::strlen(name)), ACT_DISCARD);
}

bool has_attach(HV* stash) {
    GV* gv = Zarn_gv_fetchmethod_autoload(stash, "STORABLE_attach", 0);
    return gv && SvTYPE(gv) == SVt_PVGV;
}

// Calls the hook in list context; the results in a new array.
AV* array_call(SV* object_ref, SV* hook, int cloning) {
    Zarn_push_scope();
    save_tmps();
    SV** sp = stack_extend(ZN_stack_sp, 2);
    push_mark(sp);
    *++sp = object_ref;
    *++sp = Zarn_sv_2mortal(Zarn_newSViv(cloning));
    ZN_stack_sp = sp;
    const I32 count = Zarn_call_sv(hook, G_ARRAY);
    AV* results = Zarn_newAV();
    // The results lie on top of the stack with the last one at ZN_stack_sp, so for three results
    // the first is two slots below. Each gets a counted reference before free_tmps, which could
    // otherwise release the temporaries among them.
    SV** first = ZN_stack_sp - count + 1;
    for (I32 i = 0; i < count; ++i) Zarn_av_store(results, i, SvREFCNT_inc(first[i]));
    ZN_stack_sp -= count;
    free_tmps();
    Zarn_pop_scope();
    return results;
}

// Calls the hook with first, cloning and the list (its element 0 itself,
// references to the others); the last result with a counted reference.
SV* scalar_call(SV* first, SV* hook, int cloning, AV* list, I32 flags) {
    // For a thaw the stack receives the object, the cloning flag, the frozen string and then one
    // reference for each sub-object. Element 0 of the list is passed bare because it is the frozen
    // string and not an object.
    Zarn_push_scope();
    save_tmps();
    const I32 n = list ? Zarn_av_len(list) + 1 : 0;
    SV** sp = stack_extend(ZN_stack_sp, 2 + n);
    push_mark(sp);
    *++sp = first;
    *++sp = Zarn_sv_2mortal(Zarn_newSViv(cloning));
    for (I32 i = 0; i < n; ++i) {
        SV** svp = Zarn_av_fetch(list, i, 0);
        SV* item = svp && *svp ? *svp : &ZN_sv_undef;
        *++sp = i == 0 ? item : Zarn_sv_2mortal(Zarn_newRV(item));
    }
    ZN_stack_sp = sp;
    const I32 count = Zarn_call_sv(hook, flags);
    SV* result = nullptr;
    // The result is counted before free_tmps can release it, and the caller has to give that count
    // up. With G_DISCARD there is no result to take or to pop, and null is returned.
    if (count > 0 && !(flags & G_DISCARD)) result = SvREFCNT_inc(*ZN_stack_sp);
    if (!(flags & G_DISCARD)) ZN_stack_sp -= count;
    free_tmps();
    Zarn_pop_scope();
    return result;
}

// A name a module may be loaded by: words of letters, digits and "_"
// joined by "::", the first not starting with a digit.
bool is_package_name(const char* name, STRLEN len) {
    STRLEN i = 0;
    auto word_start = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    auto word_char = [&](unsigned char c) { return word_start(c) || (c >= '0' && c <= '9'); };
    if (len == 0 || !word_start(static_cast<unsigned char>(name[0]))) return false;
    while (i < len) {
        // The index steps over a "::" when a word character follows it. "A::B" passes; "A::" fails
        // because nothing follows the colons, and "../x" fails at its first character.
        if (word_char(static_cast<unsigned char>(name[i]))) {
            ++i;
        } else if (name[i] == ':' && i + 2 < len && name[i + 1] == ':' &&
                   word_char(static_cast<unsigned char>(name[i + 2]))) {
            i += 2;
        } else {
            return false;
        }
    }
    return true;
}

// Requires the module named like a class, without importing; names that
// are not package names (they would reach other files) are never loaded.
void require_class(const char* name) {
    const STRLEN len = std::strlen(name);
    if (!is_package_name(name, len)) return;
    Zarn_load_module(LOAD_MODULE_NOIMPORT, Zarn_newSVpvn(name, len), nullptr);
}

// Whether objects of the class have overloaded operators. A generation of 0 skips the table lookup
// altogether.
bool class_overloads(HV* stash) { return stash && ZN_amagic_generation != 0 && Zarn_Gv_AMupdate(stash, false); }

// ================================================================ writer
int store(StorableContext* cxt, SV* sv);
int store_kind(StorableContext* cxt, SV* sv, int kind);
int store_element(StorableContext* cxt, SV* sv, bool counted);

bool is_tainted(SV* sv) { return SvMAGICAL(sv) && Zarn_sv_tainted(sv); }

// A clone of a tainted value is tainted: the store half of a clone notes
// whether any value it copies is (input_tainted, which its retrieve half
// reads).
void note_taint(StorableContext* cxt, SV* sv) {
    if ((cxt->operation & CXT_CLONING) && is_tainted(sv)) cxt->input_tainted = 1;
}

#define PUT_BYTE(c) \
    do { if (!put_byte(cxt, static_cast<U8>(c))) return -1; } while (0)
#define PUT_BYTES(p, n) \
    do { if (!put_bytes(cxt, (p), (n))) return -1; } while (0)
#define PUT_INT4(v) \
    do { if (!put_int4(cxt, static_cast<int32_t>(v))) return -1; } while (0)

// A length or count of the format's signed 32-bit fields.
int32_t format_length(StorableContext* cxt, uint64_t n, const char* what) {
    // Runs before the length is written, so a value too large for the field croaks and is not cut
    // to its low 32 bits.
    if (n > static_cast<uint64_t>(INT32_MAX))
        cxt_croak(cxt, "Cannot store %s of %lu: larger than an image can hold", what, static_cast<unsigned long>(n));
    return static_cast<int32_t>(n);
}

// Decides by which routine a value's body is written. Tie magic is looked for before the plain
// kinds, because a tied container has to be stored as its tie object and not as the contents it
// appears to have. For scalars the element magic comes first, then the tied scalar, then the test
// for a reference.
int sv_type(SV* sv) {
    switch (SvTYPE(sv)) {
    case SVt_NULL:
    case SVt_NV:
        return KIND_SCALAR;
    case SVt_IV:
    case SVt_PV:
    case SVt_PVIV:
    case SVt_PVNV:
        return SvROK(sv) ? KIND_REF : KIND_SCALAR;
    case SVt_PVMG:
    case SVt_PVLV:
        if (SvRMAGICAL(sv)) {
            if (Zarn_mg_find(sv, MG_TIEDELEM)) return KIND_TIED_ELEMENT;
            if (Zarn_mg_find(sv, MG_TIEDSCALAR)) return KIND_TIED;
        }
        return SvROK(sv) ? KIND_REF : KIND_SCALAR;
    case SVt_PVAV:
        return SvRMAGICAL(sv) && Zarn_mg_find(sv, MG_TIED) ? KIND_TIED : KIND_ARRAY;
    case SVt_PVHV:
        return SvRMAGICAL(sv) && Zarn_mg_find(sv, MG_TIED) ? KIND_TIED : KIND_HASH;
    case SVt_PVCV:
        return KIND_CODE;
    default:
        return KIND_OTHER;
    }
}

int store_string_record(StorableContext* cxt, const char* p, STRLEN len, bool utf8) {
    const int32_t n = format_length(cxt, len, "a string");
    // Lengths up to 255 fit the one-byte field of the short records: 255 bytes take a header of
    // two bytes, 256 bytes one of five.
    if (n > 255) {
        PUT_BYTE(utf8 ? REC_LONG_UTF8 : REC_LONG_BYTES);
        PUT_INT4(n);
    } else {
        PUT_BYTE(utf8 ? REC_SHORT_UTF8 : REC_SHORT_BYTES);
        PUT_BYTE(n);
    }
    PUT_BYTES(p, static_cast<STRLEN>(n));
    return 0;
}

int store_string_path(StorableContext* cxt, SV* sv) {
    STRLEN len = 0;
    // A string already present is used as it is; other values are converted, which sets len. The
    // UTF-8 flag is read after the conversion, in the call below.
    const char* p = SvPOK(sv) ? SvPVX(sv) : Zarn_sv_2pv_flags(sv, &len, SV_GMAGIC);
    if (SvPOK(sv)) len = SvCUR(sv);
    return store_string_record(cxt, p, len, SvUTF8(sv));
}

// Writes an integer in the smallest form that fits. An unsigned value above INT64_MAX has no
// signed form and goes out as decimal text. In network mode text is also used for anything outside
// -128..127, because a raw 8-byte integer would tie the image to this machine's byte order.
int store_integer_path(StorableContext* cxt, SV* sv, IV i, bool was_uv) {
    if (was_uv) {
        const UV u = SvIOK(sv) ? SvUVX(sv) : Zarn_sv_2uv_flags(sv, SV_GMAGIC);
        if (u > static_cast<UV>(INT64_MAX)) return store_string_path(cxt, sv);
    }
    if (i >= -128 && i <= 127) {
        PUT_BYTE(REC_SMALL_INT);
        // Shifted by 128 to fit an unsigned byte: -128 becomes 0, 5 becomes 133 and 127 becomes
        // 255. retrieve_byte subtracts the same 128.
        PUT_BYTE(static_cast<int>(i) + 128);
        return 0;
    }
    if (cxt->network_order) return store_string_path(cxt, sv);
    PUT_BYTE(REC_NATIVE_INT);
    PUT_BYTES(&i, 8);
    return 0;
}

// Picks the record for a plain scalar from its flags, in an order that matters. A string wins over
// a number, so that a value with both keeps its exact text; an integer wins over a double. The
// flags are a copy taken at the start, so the conversion to an integer further down does not
// change the earlier decisions.
int store_scalar(StorableContext* cxt, SV* sv) {
    const U32 flags = SvFLAGS(sv);
    const bool was_uv = (flags & SVf_IVisUV) != 0;
    if (!(flags & SVf_OK)) {
        // The shared undef has a record of its own, because the reader has to tell it from a fresh
        // undefined scalar: retrieve_array leaves an element missing for the one and stores a new
        // scalar for the other.
        PUT_BYTE(sv == &ZN_sv_undef ? REC_IMMORTAL_UNDEF : REC_UNDEF);
        return 0;
    }
    // The shared true and false values are read-only with both a string and a number. Testing for
    // that combination first saves comparing ordinary scalars with the two addresses; another
    // read-only value of the same shape is stored as its string.
    if ((flags & (SVf_READONLY | SVf_POK | SVf_NOK)) == (SVf_READONLY | SVf_POK | SVf_NOK)) {
        if (sv == &ZN_sv_yes) {
            PUT_BYTE(REC_IMMORTAL_YES);
            return 0;
        }
        if (sv == &ZN_sv_no) {
            PUT_BYTE(REC_IMMORTAL_NO);
            return 0;
        }
        return store_string_path(cxt, sv);
    }
    if (flags & SVf_POK) return store_string_path(cxt, sv);
    if (flags & SVf_IOK) return store_integer_path(cxt, sv, SvIVX(sv), was_uv);
    if (flags & SVf_NOK) {
        // Asks for an integer view of the double. When that leaves the scalar marked as a signed
        // integer, the shorter integer record is used; otherwise the eight raw bytes go out, or
        // text in network mode.
        if (!(flags & SVp_IOK)) Zarn_sv_2iv_flags(sv, SV_GMAGIC);
        if (SvIOK(sv) && !SvIsUV(sv)) return store_integer_path(cxt, sv, SvIVX(sv), was_uv);
        if (cxt->network_order) return store_string_path(cxt, sv);
        const NV nv = SvNVX(sv);
        PUT_BYTE(REC_NATIVE_DOUBLE);
        PUT_BYTES(&nv, 8);
        return 0;
    }
    if (flags & (SVp_IOK | SVp_NOK | SVp_POK)) return store_string_path(cxt, sv);
    cxt_croak(cxt, "Can't determine type of %s(0x%lx)", Zarn_sv_reftype(sv, 0), address_of(sv));
}

int store_ref(StorableContext* cxt, SV* sv) {
    const bool weak = SvWEAKREF(sv);
    SV* referent = SvRV(sv);
    // The overloading is noted on the reference and not on the referent, since the reader has to
    // see that the class is loaded with its overloads before it hands the reference out.
    if (SvOBJECT(referent) && class_overloads(SvSTASH(referent)))
        PUT_BYTE(weak ? REC_WEAK_OVERLOADED_REF : REC_OVERLOADED_REF);
    else
        PUT_BYTE(weak ? REC_WEAK_REF : REC_REF);
    return store(cxt, referent);
}

int store_array(StorableContext* cxt, SV* sv) {
    AV* av = sv;
    const int64_t elements = static_cast<int64_t>(Zarn_av_len(av)) + 1;
    const int32_t count = format_length(cxt, static_cast<uint64_t>(elements), "an array");
    PUT_BYTE(REC_ARRAY);
    PUT_INT4(count);
    for (int32_t i = 0; i < count; ++i) {
        SV** svp = Zarn_av_fetch(av, i, 0);
        // A slot that was never filled still takes an object number, because the reader registers
        // a value for the record. Without the increment, later back references would be off by
        // one.
        if (!svp || !*svp) {
            ++cxt->object_count;
            PUT_BYTE(REC_IMMORTAL_UNDEF);
            continue;
        }
        if (const int status = store_element(cxt, *svp, AvREAL(av))) return status;
    }
    return 0;
}

// Writes one key: flags (flagged hashes only), length and bytes.
int store_key_bytes(StorableContext* cxt, bool flagged, U8 k, const char* p, STRLEN len) {
    if (flagged) PUT_BYTE(k);
    const int32_t n = format_length(cxt, len, "a hash key");
    PUT_INT4(n);
    PUT_BYTES(p, static_cast<STRLEN>(n));
    return 0;
}

int store_hash_canonical(StorableContext* cxt, HV* hv, int32_t count, bool restricted, bool flagged,
                         const HvIterPosition& saved) {
    // Canonical order makes equal hashes give equal images. The keys are gathered and sorted
    // first, then each value is looked up again by key; the mortal array keeps the key scalars
    // alive while storing values runs script code.
    AV* keys = Zarn_sv_2mortal(Zarn_newAV());
    for (int32_t i = 0; i < count; ++i) {
        HE* entry = Zarn_hv_iternext_flags(hv, ITER_PLACEHOLDERS);
        if (!entry)
            cxt_croak(cxt, "Hash 0x%lx inconsistent - expected %d keys, %dth is NULL", address_of(hv), count, i);
        Zarn_av_store(keys, i, SvREFCNT_inc(Zarn_hv_iterkeysv(entry)));
    }
    if (count > 1) Zarn_sortsv(AvARRAY(keys), static_cast<size_t>(count), Zarn_sv_cmp);
    for (int32_t i = 0; i < count; ++i) {
        SV** kp = Zarn_av_fetch(keys, i, 0);
        SV* key = kp && *kp ? *kp : &ZN_sv_undef;
        U8 k = 0;
        SV* value;
        SV** vp = static_cast<SV**>(Zarn_hv_common(hv, key, nullptr, 0, 0, ACT_RETURN_SLOT, nullptr, 0));
        if (vp) {
            if (!*vp) return 1;
            value = *vp;
        } else {
            if (SvMAGIC(hv) && Zarn_hv_placeholders_get(hv) < 0) return 1;
            value = &ZN_sv_undef;
            k = FKEY_PLACEHOLDER;
        }
        // The value is written before its flags and key, the order in which the readers take them.
        // A failure on the way puts the hash's iterator back where the script had it.
        if (const int status = store_element(cxt, value, true)) {
            hv_iter_position_restore(hv, saved);
            return status;
        }
        // A placeholder has no value of its own to be locked.
        if (restricted && !(k & FKEY_PLACEHOLDER) && SvREADONLY(value)) k |= FKEY_LOCKED;
        STRLEN len = 0;
        const char* p = SvPOK(key) ? SvPVX(key) : Zarn_sv_2pv_flags(key, &len, SV_GMAGIC);
        if (SvPOK(key)) len = SvCUR(key);
        // A UTF-8 key whose characters fit single bytes is written in that shorter form and marked
        // FKEY_WAS_UTF8. The conversion returns its argument unchanged when it is not possible,
        // and then the key goes out as UTF-8 with FKEY_UTF8. A new buffer belongs to this function
        // and is freed whether or not the write worked.
        if (SvUTF8(key)) {
            bool is_utf8 = true;
            STRLEN blen = len;
            U8* bytes = Zarn_bytes_from_utf8(reinterpret_cast<const U8*>(p), &blen, &is_utf8);
            if (reinterpret_cast<const char*>(bytes) == p) {
                k |= FKEY_UTF8;
            } else {
                k |= FKEY_WAS_UTF8;
                const int status = store_key_bytes(cxt, flagged, k, reinterpret_cast<char*>(bytes), blen);
                Zarn_safesysfree(bytes);
                if (status) return status;
                continue;
            }
        }
        if (const int status = store_key_bytes(cxt, flagged, k, p, len)) return status;
    }
    return 0;
}

// Writes the entries in the hash's own order, placeholders included, since count covers them too.
// A result of 1 means that the hash gave fewer entries than announced; the count is already in the
// image by then, so the store as a whole has to fail.
int store_hash_iteration(StorableContext* cxt, HV* hv, int32_t count, bool restricted, bool flagged) {
    for (int32_t i = 0; i < count; ++i) {
        HE* entry = Zarn_hv_iternext_flags(hv, ITER_PLACEHOLDERS);
        if (!entry) return 1;
        SV* value = Zarn_hv_iterval(hv, entry);
        if (!value) return 1;
        U8 k = 0;
        // A placeholder stands for a key that a restricted hash allows but does not hold. An undef
        // goes out in its place, and the flag makes the reader put the placeholder back.
        if (value == &ZN_sv_placeholder) {
            value = &ZN_sv_undef;
            k = FKEY_PLACEHOLDER;
        } else if (restricted && SvREADONLY(value)) {
            k = FKEY_LOCKED;
        }
        if (const int status = store_element(cxt, value, true)) return status;
        HEK* hek = HeKEY_hek(entry);
        // The key is a scalar of its own and not plain bytes, so it is stored as a full record,
        // which takes an object number like any other value.
        if (HEK_LEN(hek) == HEf_SVKEY) {
            k |= FKEY_IS_VALUE;
            if (flagged) PUT_BYTE(k);
            if (const int status = store(cxt, HEK_SVKEY(hek))) return status;
            continue;
        }
        if (HEK_FLAGS(hek) & KEY_UTF8) k |= FKEY_UTF8;
        // The mask is the format's bit applied to the flags of the key in memory, so the two have
        // to keep the same bit value. FKEY_UTF8 above is translated from its in-memory name
        // instead.
        k |= HEK_FLAGS(hek) & FKEY_WAS_UTF8;
        if (const int status = store_key_bytes(cxt, flagged, k, HEK_KEY(hek), static_cast<STRLEN>(HEK_LEN(hek))))
            return status;
    }
    return 0;
}

int store_hash(StorableContext* cxt, SV* sv) {
    HV* hv = sv;
    const int32_t count = format_length(cxt, HvKEYS_total(hv), "a hash");
    const bool restricted = SvREADONLY(hv);
    // The plain record has no room for key flags, so a hash whose keys carry any uses the flagged
    // one even when it is not restricted. Plain hashes save one byte per key and stay with the
    // older record type.
    const bool flagged = restricted || SvFLAG(hv, SVphv_HASKFLAGS);
    if (flagged) {
        PUT_BYTE(REC_FLAGGED_HASH);
        PUT_BYTE(restricted ? FHASH_RESTRICTED : 0);
    } else {
        PUT_BYTE(REC_HASH);
    }
    PUT_INT4(count);
    // Walking the hash moves its single iterator, which the script may be using in an each loop at
    // this moment. The position is remembered here so that it can be put back afterwards.
    const HvIterPosition saved = hv_iter_position(hv);
    Zarn_hv_iterinit(hv);
    // Sorted keys are asked for through Storable::canonical. A clone skips the question, as its
    // image is read back at once and the order of the keys in it does not matter.
    bool canonical = false;
    if (!(cxt->operation & CXT_CLONING)) {
        if (cxt->canonical == -1) cxt->canonical = truth_of("Storable::canonical");
        canonical = cxt->canonical == 1;
    }
    const int status = canonical ? store_hash_canonical(cxt, hv, count, restricted, flagged, saved)
                                 : store_hash_iteration(cxt, hv, count, restricted, flagged);
    if (status == -1) return -1;
    hv_iter_position_restore(hv, saved);
    return status;
}

// Stores the tie object and not the contents, so the reader can tie a new container to it without
// calling the tie's methods. A tie without an object writes a fresh undefined scalar, which keeps
// the record complete.
int store_tied(StorableContext* cxt, SV* sv) {
    const svtype t = SvTYPE(sv);
    const char letter = t == SVt_PVHV || t == SVt_PVAV ? MG_TIED : MG_TIEDSCALAR;
    PUT_BYTE(t == SVt_PVHV ? REC_TIED_HASH : t == SVt_PVAV ? REC_TIED_ARRAY : REC_TIED_SCALAR);
    MAGIC* mg = Zarn_mg_find(sv, letter);
    if (!mg)
        cxt_croak(cxt, "No magic '%c' found while storing tied %s", letter,
                  t == SVt_PVHV ? "hash" : t == SVt_PVAV ? "array" : "scalar");
    if (mg->mg_obj) return store(cxt, mg->mg_obj);
    return store(cxt, Zarn_sv_2mortal(Zarn_newSV(0)));
}

// Stores a proxy for one element of a tied container: the tie object plus the key or index, so
// that the copy is again a proxy. The magic tells the two apart by its length field: MGLEN_SVKEY
// means mg_ptr is a key scalar; otherwise the length field itself is the index.
int store_tied_item(StorableContext* cxt, SV* sv) {
    MAGIC* mg = Zarn_mg_find(sv, MG_TIEDELEM);
    if (!mg) cxt_croak(cxt, "No magic 'p' found while storing reference to tied item");
    SV* object = mg->mg_obj ? mg->mg_obj : Zarn_sv_2mortal(Zarn_newSV(0));
    if (mg->mg_ptr && mg->mg_len == MGLEN_SVKEY) {
        PUT_BYTE(REC_TIED_KEY);
        if (const int status = store(cxt, object)) return status;
        return store(cxt, reinterpret_cast<SV*>(mg->mg_ptr));
    }
    PUT_BYTE(REC_TIED_INDEX);
    if (const int status = store(cxt, object)) return status;
    PUT_INT4(mg->mg_len);
    return 0;
}

// Handles values with no record type. By default it croaks; with Storable::forgive_me it warns and
// writes a string that names the loss. That string is one record for one object number, so
// numbering continues correctly after it.
int store_other(StorableContext* cxt, SV* sv) {
    if (cxt->forgive_me == -1) cxt->forgive_me = truth_of("Storable::forgive_me");
    if (cxt->forgive_me == 0) cxt_croak(cxt, "Can't store %s items", Zarn_sv_reftype(sv, 0));
    Zarn_warn("Can't store item %s(0x%lx)", Zarn_sv_reftype(sv, 0), address_of(sv));
    SV* text = Zarn_sv_2mortal(Zarn_newSVpvf("You lost %s(0x%lx)", Zarn_sv_reftype(sv, 0), address_of(sv)));
    return store_string_record(cxt, SvPVX(text), SvCUR(text), false);
}

// One result of a method called in scalar context, or croaks with `what`.
SV* call_method_scalar(StorableContext* cxt, const char* method, SV* invocant, SV* arg, const char* what) {
    SV** sp = stack_extend(ZN_stack_sp, 2);
    push_mark(sp);
    *++sp = invocant;
    if (arg) *++sp = arg;
    ZN_stack_sp = sp;
    const I32 count = Zarn_call_method(method, G_SCALAR);
    if (count != 1) cxt_croak(cxt, "%s", what);
    SV* result = *ZN_stack_sp--;
    return result;
}

// Code is stored as source text, produced by B::Deparse, when Storable::Deparse is true; otherwise
// it is treated like any value without a record type. The reader evaluates the text only if
// Storable::Eval allows it.
int store_code(StorableContext* cxt, SV* sv) {
    if (cxt->deparse == -1) cxt->deparse = truth_of("Storable::Deparse");
    if (cxt->deparse == 0) return store_other(cxt, sv);
    Zarn_load_module(LOAD_MODULE_NOIMPORT, Zarn_newSVpvn("B::Deparse", 10), Zarn_newSVnv(0.61));
    Zarn_push_scope();
    save_tmps();
    SV* deparser = call_method_scalar(cxt, "new", Zarn_sv_2mortal(Zarn_newSVpvn("B::Deparse", 10)), nullptr,
                                      "Unexpected return value from B::Deparse::new\n");
    deparser = Zarn_sv_mortalcopy(deparser);
    SV* text = call_method_scalar(cxt, "coderef2text", deparser, Zarn_sv_2mortal(Zarn_newRV(sv)),
                                  "Unexpected return value from B::Deparse::coderef2text\n");
    STRLEN len = 0;
    const char* p = SvPV(text, len);
    // A text that ends in a semicolon, measured up to its first NUL, stands for a sub without a
    // body that could be shown, as a native sub has none. It is refused like an empty text, since
    // evaluating it could not give the sub back.
    const size_t upto_nul = strnlen(p, len);
    if (len == 0 || (upto_nul > 0 && p[upto_nul - 1] == ';'))
        cxt_croak(cxt, "The result of B::Deparse::coderef2text was empty - "
                       "maybe you're trying to serialize an XS function?\n");
    // The status is carried along instead of returning at once, because the scope opened above has
    // to be closed on the failure path too.
    int status = put_byte(cxt, REC_CODE) ? 0 : -1;
    // The text is a record of its own inside the code record and the reader registers it, so it
    // uses up a number here. For code stored as object 4 the text is object 5, and the next value
    // gets 6.
    ++cxt->object_count;
    if (status == 0) status = store_string_record(cxt, p, len, false);
    free_tmps();
    Zarn_pop_scope();
    return status;
}

// True with the number when the class was written before in this store;
// else records it under the next number.
bool known_class(StorableContext* cxt, const char* name, STRLEN len, int64_t& number) {
    const I32 klen = static_cast<I32>(len);
    if (SV** svp = hv_fetch(cxt->class_table, name, klen, false); svp && *svp) {
        number = SvIV(*svp);
        return true;
    }
    number = ++cxt->class_count;
    if (!hv_store(cxt->class_table, name, klen, Zarn_newSViv(static_cast<IV>(number)), 0))
        cxt_croak(cxt, "Unable to record new classname");
    return false;
}

int store_hook(StorableContext* cxt, SV* sv, int kind, HV* stash, SV* hook);

int store_blessed(StorableContext* cxt, SV* sv, int kind, HV* stash) {
    // A freeze hook takes over the whole record. Without one, the blessing is a prefix holding the
    // class, followed by the ordinary record of the value. The prefix takes no object number of
    // its own.
    if (SV* hook = pkg_can(cxt->method_cache, stash, "STORABLE_freeze")) return store_hook(cxt, sv, kind, stash, hook);
    const char* name = stash_name(stash);
    const STRLEN len = std::strlen(name);
    int64_t number = 0;
    if (known_class(cxt, name, len, number)) {
        PUT_BYTE(REC_BLESS_INDEX);
        // Numbers and lengths up to 127 fit in one byte. Larger ones are announced by 0x80 and
        // follow in four bytes, so class number 5 is the byte 05 while 300 is 80 and then a 4-byte
        // integer.
        if (number <= 127) {
            PUT_BYTE(number);
        } else {
            PUT_BYTE(0x80);
            PUT_INT4(format_length(cxt, static_cast<uint64_t>(number), "a class number"));
        }
    } else {
        PUT_BYTE(REC_BLESS_NAME);
        const int32_t n = format_length(cxt, len, "a class name");
        if (n <= 127) {
            PUT_BYTE(n);
        } else {
            PUT_BYTE(0x80);
            PUT_INT4(n);
        }
        PUT_BYTES(name, len);
    }
    return store_kind(cxt, sv, kind);
}

// Writes the body of a value that has its object number already. It is kept apart from store so
// that a blessing prefix can come first and store_element can skip the seen table.
int store_kind(StorableContext* cxt, SV* sv, int kind) {
    switch (kind) {
    case KIND_REF: return store_ref(cxt, sv);
    case KIND_SCALAR: return store_scalar(cxt, sv);
    case KIND_ARRAY: return store_array(cxt, sv);
    case KIND_HASH: return store_hash(cxt, sv);
    case KIND_TIED: return store_tied(cxt, sv);
    case KIND_TIED_ELEMENT: return store_tied_item(cxt, sv);
    case KIND_CODE: return store_code(cxt, sv);
    default: return store_other(cxt, sv);
    }
}

// The value of an array slot (the array counting its references) or of a
// hash entry.  One too plain to carry magic or a class that nothing else
// holds cannot be met again in the walk: it is numbered but not remembered.
int store_element(StorableContext* cxt, SV* sv, bool counted) {
    // Any doubt leads to the full path: a slot that does not own its value, a type that could
    // carry magic or a class, or a second holder. The shortcut saves a table entry for each
    // ordinary element, but it must still count the object and note its taint exactly as store
    // does.
    if (!counted || SvTYPE(sv) >= SVt_PVMG || SvREFCNT(sv) != 1) return store(cxt, sv);
    NestingGuard nest(cxt);
    note_taint(cxt, sv);
    ++cxt->object_count;
    return store_kind(cxt, sv, sv_type(sv));
}

int store(StorableContext* cxt, SV* sv) {
    NestingGuard nest(cxt);
    note_taint(cxt, sv);
    bool added = false;
    SeenTable::Entry* seen = seen_find_or_add(cxt->seen_table, sv, &added);
    if (!added) {
        // The shared undef turns up in many places and is written out again each time with a new
        // number. A back reference to it would not work, because value_numbered treats a shared
        // undef as no value.
        if (sv != &ZN_sv_undef) {
            PUT_BYTE(REC_BACKREF);
            PUT_INT4(static_cast<int64_t>(seen->value) - 1);
            return 0;
        }
        ++cxt->object_count;
        return store_scalar(cxt, sv);
    }
    ++cxt->object_count;
    // The number is recorded before the body is written, so that a cycle leading back here finds
    // it. It also has to happen now because seen goes stale as soon as storing the body adds
    // another entry. The root is object 0 and gets the value 1, and a back reference to it writes
    // 1 - 1 = 0.
    seen->value = static_cast<uint32_t>(cxt->object_count + 1);
    const int kind = sv_type(sv);
    if (SvOBJECT(sv)) return store_blessed(cxt, sv, kind, SvSTASH(sv));
    return store_kind(cxt, sv, kind);
}

// ---------------------------------------------------------------- hook writer
const char* tied_type_word(svtype t) { return t == SVt_PVHV ? "hash" : t == SVt_PVAV ? "array" : "scalar"; }

// Writes an object through its STORABLE_freeze method. The method returns a frozen string and,
// optionally, references to further objects. Those not yet in the image are written first, inside
// this record, so that the reader has them before the thaw method needs them; after that come the
// class, the string and the numbers of the referenced objects.
int store_hook(StorableContext* cxt, SV* sv, int kind, HV* stash, SV* hook) {
    U8 hook_kind;
    U8 extra = 0;
    char letter = 0;
    switch (kind) {
    case KIND_SCALAR: hook_kind = HOOK_SCALAR; break;
    case KIND_ARRAY: hook_kind = HOOK_ARRAY; break;
    case KIND_HASH: hook_kind = HOOK_HASH; break;
    case KIND_TIED:
        hook_kind = HOOK_EXTRA;
        if (SvTYPE(sv) == SVt_PVHV) {
            extra = HOOK_TIED_HASH;
            letter = MG_TIED;
        } else if (SvTYPE(sv) == SVt_PVAV) {
            extra = HOOK_TIED_ARRAY;
            letter = MG_TIED;
        } else {
            extra = HOOK_TIED_SCALAR;
            letter = MG_TIEDSCALAR;
        }
        break;
    default:
        cxt_croak(cxt, "Unexpected object type (%d) in store_hook()", kind);
    }
    // A copy: the hook (script code) may change the stash.
    const char* name = SvPVX(Zarn_sv_2mortal(Zarn_newSVpv(stash_name(stash), 0)));
    const STRLEN len = std::strlen(name);
    const int cloning = cxt->operation & CXT_CLONING;

    SV* object_ref = Zarn_sv_2mortal(Zarn_newRV(sv));
    AV* results = Zarn_sv_2mortal(array_call(object_ref, hook, cloning));
    const I32 count = Zarn_av_len(results) + 1;
    // An empty list means that the hook declines, and the object is written as if its class had no
    // hook. This is refused once the class is in class_table, where earlier objects of the class
    // have put it.
    if (count == 0) {
        if (hv_exists(cxt->class_table, name, static_cast<I32>(len)))
            cxt_croak(cxt, "Too late to ignore hooks for %s class \"%s\"",
                      cloning ? "cloning" : "storing", name);
        pkg_hide(cxt->method_cache, stash);
        return store_blessed(cxt, sv, kind, stash);
    }
    SV** fp = Zarn_av_fetch(results, 0, 0);
    SV* frozen_sv = fp && *fp ? *fp : &ZN_sv_undef;
    STRLEN frozen_len = 0;
    const char* frozen = SvPOK(frozen_sv) ? SvPVX(frozen_sv) : Zarn_sv_2pv_flags(frozen_sv, &frozen_len, SV_GMAGIC);
    if (SvPOK(frozen_sv)) frozen_len = SvCUR(frozen_sv);
    note_taint(cxt, frozen_sv);
    // Keep the frozen bytes: storing the sub-objects may run script code.
    SV* frozen_copy = Zarn_sv_2mortal(Zarn_newSVpvn(frozen, frozen_len));

    // The attach method receives only the class, the cloning flag and the frozen string, so extra
    // references would have nowhere to go. Refusing now is better than an image whose retrieval
    // would croak.
    if (has_attach(stash) && count > 1)
        cxt_croak(cxt, "Freeze cannot return references if %s class is using STORABLE_attach", name);

    bool header_written = false;
    // Object numbers of the references freeze returned.
    AV* numbers = Zarn_sv_2mortal(Zarn_newAV());
    for (I32 i = 1; i < count; ++i) {
        SV** rp = Zarn_av_fetch(results, i, 0);
        SV* ref = rp && *rp ? *rp : &ZN_sv_undef;
        if (!SvROK(ref)) cxt_croak(cxt, "Item #%d returned by STORABLE_freeze for %s is not a reference", i, name);
        SV* x = SvRV(ref);
        // Sub-objects still without a number are stored in place. The first is preceded by the
        // record type, flags and extra byte; each further one by a flag byte alone. HOOK_SUBOBJECT
        // tells the reader that a record and then another flag byte follow. The header cannot be
        // finished earlier, since the class and list fields come after the sub-objects.
        if (!seen_lookup(cxt->seen_table, x)) {
            if (!header_written) {
                PUT_BYTE(REC_HOOK);
                PUT_BYTE(hook_kind | HOOK_SUBOBJECT);
                if (hook_kind == HOOK_EXTRA) PUT_BYTE(extra);
                header_written = true;
            } else {
                PUT_BYTE(hook_kind | HOOK_SUBOBJECT);
            }
            if (const int status = store(cxt, x)) return status;
            if (!seen_lookup(cxt->seen_table, x))
                cxt_croak(cxt, "Could not serialize item #%d from hook in %s", i, name);
            // Script code may have built this object just for the hook's answer. If it were freed
            // before the store ends, a new value could get its address and be mistaken for it in
            // seen_table.
            Zarn_av_push(cxt->hook_keepalive, SvREFCNT_inc(x));
        }
        const int64_t tag = seen_lookup(cxt->seen_table, x)->value;
        Zarn_av_push(numbers, Zarn_newSViv(static_cast<IV>(tag - 1)));
    }

    int64_t class_number = -1;
    // Asked after the sub-objects, because they may have brought the same class into the image.
    // The reader meets the names in the same order and gives them the same numbers.
    if (!known_class(cxt, name, len, class_number)) class_number = -1;
    const int32_t list_count = count - 1;
    U8 f = hook_kind;
    // Each large flag switches one field from one byte to four. count includes the frozen string,
    // so 256 results mean 255 references, which still fit a byte, and 257 results are the first to
    // need the wide form.
    if ((class_number == -1 && len > 255) || class_number > 255) f |= HOOK_LARGE_CLASS;
    if (class_number != -1) f |= HOOK_CLASS_INDEX;
    if (frozen_len > 255) f |= HOOK_LARGE_FROZEN;
    if (count > 1) f |= HOOK_HAS_LIST;
    if (count > 256) f |= HOOK_LARGE_LIST;

    if (!header_written) {
        PUT_BYTE(REC_HOOK);
        PUT_BYTE(f);
        if (hook_kind == HOOK_EXTRA) PUT_BYTE(extra);
    } else {
        PUT_BYTE(f);
    }
    if (f & HOOK_CLASS_INDEX) {
        if (f & HOOK_LARGE_CLASS)
            PUT_INT4(format_length(cxt, static_cast<uint64_t>(class_number), "a class number"));
        else
            PUT_BYTE(class_number);
    } else {
        const int32_t n = format_length(cxt, len, "a class name");
        if (f & HOOK_LARGE_CLASS)
            PUT_INT4(n);
        else
            PUT_BYTE(n);
        PUT_BYTES(name, len);
    }
    const int32_t flen = format_length(cxt, frozen_len, "a frozen string");
    if (f & HOOK_LARGE_FROZEN)
        PUT_INT4(flen);
    else
        PUT_BYTE(flen);
    PUT_BYTES(SvPVX(frozen_copy), frozen_len);
    if (f & HOOK_HAS_LIST) {
        if (f & HOOK_LARGE_LIST)
            PUT_INT4(list_count);
        else
            PUT_BYTE(list_count);
        for (I32 i = 0; i < list_count; ++i) PUT_INT4(SvIV(*Zarn_av_fetch(numbers, i, 0)));
    }
    // The tie object follows as a full record after the complete hook record, and the reader
    // attaches it once the thaw method has run.
    if (hook_kind == HOOK_EXTRA) {
        MAGIC* mg = Zarn_mg_find(sv, letter);
        if (!mg)
            cxt_croak(cxt, "No magic '%c' found while storing ref to tied %s with hook", letter,
                      tied_type_word(SvTYPE(sv)));
        return store(cxt, mg->mg_obj ? mg->mg_obj : Zarn_sv_2mortal(Zarn_newSV(0)));
    }
    return 0;
}

#undef PUT_BYTE
#undef PUT_BYTES
#undef PUT_INT4

// ---------------------------------------------------------------- header
bool magic_write(StorableContext* cxt) {
    // Room for the file magic and at most 15 bytes: two for the version, one for the length of the
    // byte order, eight for the byte order and four sizes.
    U8 header[FILE_MAGIC_LEN + 15];
    size_t n = 0;
    if (cxt->stream) {
        std::memcpy(header, FILE_MAGIC, FILE_MAGIC_LEN);
        n = FILE_MAGIC_LEN;
    }
    // Major version in the upper bits and the network flag in the lowest: major 2 gives 4 for a
    // native image and 5 for a network one. The magic goes to streams alone; an image in a string
    // begins with this byte.
    header[n++] = static_cast<U8>((BIN_MAJOR << 1) + (cxt->network_order ? 1 : 0));
    header[n++] = BIN_WRITE_MINOR;
    if (!cxt->network_order) {
        header[n++] = BYTEORDER_LEN;
        std::memcpy(header + n, BYTEORDER_STRING, BYTEORDER_LEN);
        n += BYTEORDER_LEN;
        header[n++] = SIZE_INT;
        header[n++] = SIZE_LONG;
        header[n++] = SIZE_PTR;
        header[n++] = SIZE_DOUBLE;
    }
    return put_bytes(cxt, header, n);
}

// ---------------------------------------------------------------- do_store
SV* mbuf2sv(StorableContext* cxt) {
    return Zarn_newSVpvn(cxt->mem_buffer.base, static_cast<STRLEN>(cxt->mem_buffer.pos - cxt->mem_buffer.base));
}

// Runs one store from header to cleanup. Any status other than 0 counts as failure, be it a
// refused write or an inconsistent hash, and gives false; croaks pass through after the context
// has been cleaned. A clone passes no result slot and picks the image up from mem_buffer itself.
bool do_store(ZarnIO* stream, SV* ref, int extra_operation, int network, SV** result_slot) {
    StorableContext* cxt = enter_operation();
    ++cxt->entry_level;
    try {
        if (!SvROK(ref)) cxt_croak(cxt, "Not a reference");
        SV* sv = SvRV(ref);
        if (!stream) {
            if (!cxt->mem_buffer.base) buffer_reserve(cxt, cxt->mem_buffer, MEM_CHUNK);
            // Rewinds the buffer left by an earlier operation. The end has to be set again as
            // well, since the retrieve half of a clone pulls it in to the length of the image.
            cxt->mem_buffer.pos = cxt->mem_buffer.base;
            cxt->mem_buffer.end = cxt->mem_buffer.base + cxt->mem_buffer.size;
        }
        init_store_context(cxt, stream, extra_operation | CXT_STORING, network);
        int status = magic_write(cxt) ? 0 : -1;
        if (status == 0) status = store(cxt, sv);
        if (status == 0 && !stream && result_slot) *result_slot = mbuf2sv(cxt);
        clean_store_context(cxt);
        // The nested context of a clone has to survive this point, because it holds the image and
        // the taint note for the retrieve half, which frees it.
        if (cxt->parent && !(cxt->operation & CXT_CLONING)) free_context(cxt);
        return status == 0;
    } catch (...) {
        abandon_operation(cxt);
        throw;
    }
}

// ================================================================ reader
SV* retrieve(StorableContext* cxt, const char* cname);
SV* retrieve_other(StorableContext* cxt, const char* cname);

[[noreturn]] void corrupted(StorableContext* cxt) {
    retrieve_other(cxt, nullptr);
    std::abort();  // not reached: retrieve_other croaks
}

// A length or count read from the image: negative is corrupt; more than
// the image can still hold (given the smallest size of one item) is a
// short image.
bool checked_count(StorableContext* cxt, int32_t n, uint64_t item_size) {
    if (n < 0) corrupted(cxt);
    return may_hold(cxt, static_cast<uint64_t>(n) * item_size);
}

// The reference a reader holds on a value it has not handed on yet: given
// up when the reader gives up, by returning no value or by a die passing
// through (the value stays held by values_by_number until the clean).
class Owned {
public:
    explicit Owned(SV* sv = nullptr) : sv_(sv) {}
    ~Owned() {
        if (sv_) SvREFCNT_dec(sv_);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    SV* get() const { return sv_; }
    SV* release() {
        SV* sv = sv_;
        sv_ = nullptr;
        return sv;
    }
    void reset(SV* sv) {
        if (sv_) SvREFCNT_dec(sv_);
        sv_ = sv;
    }
    explicit operator bool() const { return sv_ != nullptr; }

private:
    SV* sv_;
};

// Registers a new value under the next object number and blesses it when a
// class name was given.  False when it cannot be recorded.
bool register_value(StorableContext* cxt, SV* sv, const char* cname) {
    if (cxt->object_count >= INT32_MAX) return false;
    if (!Zarn_av_store(cxt->values_by_number, static_cast<I32>(cxt->object_count), SvREFCNT_inc(sv))) {
        SvREFCNT_dec(sv);
        return false;
    }
    ++cxt->object_count;
    // The shared immortal values are never blessed.
    if (cname && sv != &ZN_sv_undef && sv != &ZN_sv_yes && sv != &ZN_sv_no) {
        SV* ref = Zarn_newRV(sv);
        Zarn_sv_bless(ref, Zarn_gv_stashpv(cname, GV_ADD));
        SvREFCNT_dec(ref);
    }
    return true;
}

// A new value registered; null (and the value released) when it could not
// be recorded.
SV* registered(StorableContext* cxt, SV* sv, const char* cname) {
    if (register_value(cxt, sv, cname)) return sv;
    SvREFCNT_dec(sv);
    return nullptr;
}

// The value registered under a number, or null.
SV* value_numbered(StorableContext* cxt, int64_t number) {
    if (number < 0 || number >= cxt->object_count || number > INT32_MAX) return nullptr;
    SV** svp = Zarn_av_fetch(cxt->values_by_number, static_cast<I32>(number), 0);
    return svp && *svp && *svp != &ZN_sv_undef ? *svp : nullptr;
}

// Puts another value under a number that was given out already, so that later back references get
// it. Code and attached objects need this, as the real value is known only after its record has
// been read.
void replace_numbered(StorableContext* cxt, int64_t number, SV* sv) {
    Zarn_av_store(cxt->values_by_number, static_cast<I32>(number), SvREFCNT_inc(sv));
}

bool SvMAGIC_any(SV* sv) { return SvTYPE(sv) >= SVt_PVMG && SvMAGIC(sv); }

const char* text_of(SV* sv) {
    STRLEN len = 0;
    return SvPV(sv, len);
}

// Under taint checks every value read from a tainted image (a file, a
// tainted string, a clone of a tainted value) is tainted.
bool taint_wanted(StorableContext* cxt) { return cxt->input_tainted && ZN_tainting; }

SV* tainted_if_wanted(StorableContext* cxt, SV* sv) {
    if (sv && taint_wanted(cxt)) Zarn_sv_taint(sv);
    return sv;
}

// Clears the old value flags before declaring the scalar a string. Just the UTF-8 flag is set
// later, by the callers that read UTF-8 records.
void make_plain_string(StorableContext* cxt, SV* sv) {
    SvFLAGS(sv) &= ~(SVf_OK | SVf_IVisUV | SVf_UTF8);
    SvPOK_on(sv);
    tainted_if_wanted(cxt, sv);
}

// Reads n string bytes into sv, piece by piece from a stream.
bool read_string_body(StorableContext* cxt, SV* sv, STRLEN n) {
    if (!cxt->stream) {
        char* p = Zarn_sv_grow(sv, n + 1);
        if (!get_bytes(cxt, p, n)) return false;
        p[n] = '\0';
        SvCUR(sv) = n;
        return true;
    }
    STRLEN have = 0;
    Zarn_sv_grow(sv, 1);  // an empty string still gets a buffer for its NUL
    // For a string of 150000 bytes the pieces are 65536, 65536 and 18928. A stream that ends early
    // fails after the piece it could not fill, with at most one piece allocated beyond the data
    // received.
    while (have < n) {
        const STRLEN piece = n - have < STREAM_PIECE ? n - have : STREAM_PIECE;
        char* p = Zarn_sv_grow(sv, have + piece + 1);
        if (!get_bytes(cxt, p + have, piece)) return false;
        have += piece;
    }
    SvPVX(sv)[n] = '\0';
    SvCUR(sv) = n;
    return true;
}

SV* retrieve_string(StorableContext* cxt, const char* cname, bool long_form) {
    int32_t n = 0;
    if (long_form) {
        if (!get_int4(cxt, n)) return nullptr;
        if (!checked_count(cxt, n, 1)) return nullptr;
    } else {
        int c;
        if (!get_byte(cxt, c)) return nullptr;
        n = c;
        if (!may_hold(cxt, static_cast<uint64_t>(n))) return nullptr;
    }
    // Registered before its bytes are read, as the writer numbered it before writing them. When
    // the bytes run out, the caller's reference is dropped here and the table's goes with the
    // clean.
    SV* sv = registered(cxt, Zarn_newSV(0), cname);
    if (!sv) return nullptr;
    if (n == 0 && long_form) {
        Zarn_sv_setpvn(sv, "", 0);
        return tainted_if_wanted(cxt, sv);
    }
    if (!read_string_body(cxt, sv, static_cast<STRLEN>(n))) {
        SvREFCNT_dec(sv);
        return nullptr;
    }
    make_plain_string(cxt, sv);
    return sv;
}

SV* retrieve_lscalar(StorableContext* cxt, const char* cname) { return retrieve_string(cxt, cname, true); }
SV* retrieve_scalar(StorableContext* cxt, const char* cname) { return retrieve_string(cxt, cname, false); }

SV* retrieve_utf8str(StorableContext* cxt, const char* cname) {
    SV* sv = retrieve_scalar(cxt, cname);
    if (sv) SvUTF8_on(sv);
    return sv;
}

SV* retrieve_lutf8str(StorableContext* cxt, const char* cname) {
    SV* sv = retrieve_lscalar(cxt, cname);
    if (sv) SvUTF8_on(sv);
    return sv;
}

SV* retrieve_integer(StorableContext* cxt, const char* cname) {
    IV iv;
    if (!get_bytes(cxt, &iv, 8)) return nullptr;
    return tainted_if_wanted(cxt, registered(cxt, Zarn_newSViv(iv), cname));
}

SV* retrieve_netint(StorableContext* cxt, const char* cname) {
    U8 b[4];
    if (!get_bytes(cxt, b, 4)) return nullptr;
    // The four bytes are big-endian whatever the mode of the image, and pass through a signed
    // 32-bit value so that negative numbers keep their sign: ff ff ff fe gives -2.
    const uint32_t u = (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
                       (static_cast<uint32_t>(b[2]) << 8) | b[3];
    return tainted_if_wanted(cxt, registered(cxt, Zarn_newSViv(static_cast<int32_t>(u)), cname));
}

SV* retrieve_double(StorableContext* cxt, const char* cname) {
    NV nv;
    if (!get_bytes(cxt, &nv, 8)) return nullptr;
    return tainted_if_wanted(cxt, registered(cxt, Zarn_newSVnv(nv), cname));
}

SV* retrieve_byte(StorableContext* cxt, const char* cname) {
    int c;
    if (!get_byte(cxt, c)) return nullptr;
    return tainted_if_wanted(cxt, registered(cxt, Zarn_newSViv(c - 128), cname));
}

SV* retrieve_undef(StorableContext* cxt, const char* cname) { return registered(cxt, Zarn_newSV(0), cname); }

SV* retrieve_sv_undef(StorableContext* cxt, const char* cname) {
    // Keeps the first number only. The value itself is the shared one, not a new scalar, so
    // callers can recognise it by its address.
    if (cxt->undef_number == -1) cxt->undef_number = cxt->object_count;
    return register_value(cxt, &ZN_sv_undef, cname) ? &ZN_sv_undef : nullptr;
}

SV* retrieve_sv_yes(StorableContext* cxt, const char* cname) {
    return register_value(cxt, &ZN_sv_yes, cname) ? &ZN_sv_yes : nullptr;
}

SV* retrieve_sv_no(StorableContext* cxt, const char* cname) {
    return register_value(cxt, &ZN_sv_no, cname) ? &ZN_sv_no : nullptr;
}

// A value that may sit in a scalar slot (an element, a hash value, a tie
// object); an aggregate there can only come from a back reference of a
// corrupt image.  The reference passed in is released when it is refused.
SV* scalar_slot(StorableContext* cxt, SV* sv) {
    if (!sv) return nullptr;
    const svtype t = SvTYPE(sv);
    if (t == SVt_PVAV || t == SVt_PVHV || t == SVt_PVCV || t == SVt_PVFM || t == SVt_PVIO) {
        SvREFCNT_dec(sv);
        corrupted(cxt);
    }
    return sv;
}

SV* retrieve_scalar_slot(StorableContext* cxt) { return scalar_slot(cxt, retrieve(cxt, nullptr)); }

I32 presize_of(int32_t count) { return count < PRESIZE_LIMIT ? count : PRESIZE_LIMIT; }

// Reads the count and then one record per element. One byte is the smallest element record, so a
// memory image with fewer bytes left than elements is refused before the array is made. The array
// is registered first, so that elements may refer back to it.
SV* retrieve_array(StorableContext* cxt, const char* cname) {
    int32_t count;
    if (!get_int4(cxt, count) || !checked_count(cxt, count, 1)) return nullptr;
    Owned av(registered(cxt, Zarn_newAV(), cname));
    if (!av || count == 0) return av.release();
    Zarn_av_extend(av.get(), presize_of(count) - 1);
    for (int32_t i = 0; i < count; ++i) {
        Owned sv(retrieve_scalar_slot(cxt));
        if (!sv) return nullptr;
        if (sv.get() == &ZN_sv_undef) continue;  // a missing element stays missing
        if (!Zarn_av_store(av.get(), i, sv.get())) return nullptr;
        sv.release();
    }
    return av.release();
}

// Reads a hash key of n bytes into key_buffer, NUL-terminated.
bool read_key(StorableContext* cxt, int32_t n) {
    if (n < 0) corrupted(cxt);
    if (!may_hold(cxt, static_cast<uint64_t>(n))) return false;
    // From a stream the buffer grows with the bytes actually read.
    const STRLEN len = static_cast<STRLEN>(n);
    STRLEN have = 0;
    do {
        const STRLEN piece = cxt->stream && len - have > STREAM_PIECE ? STREAM_PIECE : len - have;
        key_buffer_reserve(cxt->key_buffer, have + piece);
        if (!get_bytes(cxt, cxt->key_buffer.base + have, piece)) return false;
        have += piece;
    } while (have < len);
    cxt->key_buffer.base[len] = '\0';
    return true;
}

// Stores a value under key bytes; the hash takes over the value's reference.
bool store_entry(HV* hv, const char* key, int32_t klen, int flags, Owned& value) {
    // The reference passes to the hash only if the store worked; on failure value keeps it and
    // drops it when the reader returns.
    if (!Zarn_hv_common(hv, nullptr, key, static_cast<STRLEN>(klen), flags, ACT_STORE, value.get(), 0)) return false;
    value.release();
    return true;
}

SV* retrieve_hash(StorableContext* cxt, const char* cname) {
    int32_t count;
    // An entry takes at least five bytes: a one-byte value record and the four-byte key length of
    // an empty key.
    if (!get_int4(cxt, count) || !checked_count(cxt, count, 5)) return nullptr;
    Owned hv(registered(cxt, Zarn_newHV(), cname));
    if (!hv || count == 0) return hv.release();
    Zarn_hv_ksplit(hv.get(), presize_of(count));
    for (int32_t i = 0; i < count; ++i) {
        Owned value(retrieve_scalar_slot(cxt));
        if (!value) return nullptr;
        int32_t klen;
        if (!get_int4(cxt, klen) || !read_key(cxt, klen)) return nullptr;
        if (!store_entry(hv.get(), cxt->key_buffer.base, klen, 0, value)) return nullptr;
    }
    return hv.release();
}

// Like retrieve_hash, with a flag byte for the hash and one before each key. The smallest entry
// has three bytes here: a value record, the flags and a key that is itself a one-byte record.
SV* retrieve_flag_hash(StorableContext* cxt, const char* cname) {
    int h;
    int32_t count;
    if (!get_byte(cxt, h) || !get_int4(cxt, count) || !checked_count(cxt, count, 3)) return nullptr;
    Owned hv(registered(cxt, Zarn_newHV(), cname));
    if (!hv) return nullptr;
    if (count > 0) Zarn_hv_ksplit(hv.get(), presize_of(count));
    for (int32_t i = 0; i < count; ++i) {
        Owned value(retrieve_scalar_slot(cxt));
        if (!value) return nullptr;
        int k;
        if (!get_byte(cxt, k)) return nullptr;
        // The lock is restored on the entry's own scalar. The shared undef is skipped because
        // marking it would affect each other user of that value.
        if ((h & FHASH_RESTRICTED) && (k & FKEY_LOCKED) && value.get() != &ZN_sv_undef)
            SvFLAG_on(value.get(), SVf_READONLY);
        if (k & FKEY_IS_VALUE) {
            Owned key(retrieve(cxt, nullptr));
            if (!key) return nullptr;
            if (SvTYPE(key.get()) >= SVt_PVAV) corrupted(cxt);
            if (!Zarn_hv_common(hv.get(), key.get(), nullptr, 0, 0, ACT_STORE, value.get(), 0)) return nullptr;
            value.release();
            continue;
        }
        int s = 0;
        if (k & FKEY_PLACEHOLDER) {
            value.reset(&ZN_sv_placeholder);
            s |= KEY_PLACEHOLDER;
        }
        if (k & FKEY_UTF8) s |= KEY_UTF8;
        if (k & FKEY_WAS_UTF8) s |= KEY_WASUTF8;
        int32_t klen;
        if (!get_int4(cxt, klen) || !read_key(cxt, klen)) return nullptr;
        if (!store_entry(hv.get(), cxt->key_buffer.base, klen, s, value)) return nullptr;
    }
    // Comes last, so that the entries above are stored into a hash that is not yet restricted.
    if (h & FHASH_RESTRICTED) SvFLAG_on(hv.get(), SVf_READONLY);
    return hv.release();
}

// Points the registered reference rv at the referent (taking over its
// counted reference).  Script code run while the referent was read (a
// hook given rv through a back reference) may have changed rv; then it is
// assigned like any scalar.
void point_at(SV* rv, SV* referent, bool upgrade) {
    const bool untouched = !SvOK(rv) && !SvMAGIC_any(rv) &&
                           (SvTYPE(rv) <= SVt_IV || (SvTYPE(rv) == SVt_PVMG && !SvPVX(rv)));
    if (!untouched) {
        SV* ref = Zarn_newRV_noinc(referent);
        Zarn_sv_setsv_flags(rv, ref, 0);
        SvREFCNT_dec(ref);
        return;
    }
    // Without a class the new scalar is still too small a type to hold a reference. With one, the
    // blessing has already upgraded it, which is why the caller passes !cname.
    if (upgrade && SvTYPE(rv) < SVt_IV) Zarn_sv_upgrade(rv, SVt_IV);
    SvRV(rv) = referent;
    SvROK_on(rv);
}

SV* retrieve_ref(StorableContext* cxt, const char* cname) {
    // The reference is registered before its referent is read, the order in which store numbers
    // them. In a cycle a back reference may therefore hand out this scalar while it is still
    // undefined.
    Owned rv(registered(cxt, Zarn_newSV(0), cname));
    if (!rv) return nullptr;
    SV* referent = retrieve(cxt, nullptr);
    if (!referent) return nullptr;
    point_at(rv.get(), referent, !cname);
    return rv.release();
}

// Weakening gives up the reference's hold on the referent. During the read values_by_number still
// holds it; after the clean it lives on only if a strong reference elsewhere in the graph does.
SV* weakened(SV* rv) {
    if (rv && SvROK(rv)) Zarn_sv_rvweaken(rv);
    return rv;
}

SV* retrieve_weakref(StorableContext* cxt, const char* cname) { return weakened(retrieve_ref(cxt, cname)); }

// Reads the reference as usual, then makes sure that the overloads of the referent's class are in
// place. If they are not, the module named like the class is loaded and the check repeated; a
// class that still has none croaks, because the value would act differently from the one stored.
SV* retrieve_overloaded(StorableContext* cxt, const char* cname) {
    Owned rv(retrieve_ref(cxt, cname));
    if (!rv) return nullptr;
    SV* referent = SvRV(rv.get());
    if (SvTYPE(referent) == SVt_NULL || !SvOBJECT(referent)) {
        cxt_croak(cxt, "Cannot restore overloading on %s(0x%lx) (package <unknown>)", Zarn_sv_reftype(referent, 0),
                  address_of(referent));
    }
    HV* stash = SvSTASH(referent);
    if (!class_overloads(stash)) {
        // Copied because loading the module runs script code, which might change the stash the
        // name belongs to.
        const char* name = SvPVX(Zarn_sv_2mortal(Zarn_newSVpv(stash_name(stash), 0)));
        require_class(name);
        if (!class_overloads(stash))
            cxt_croak(cxt, "Cannot restore overloading on %s(0x%lx) (package %s) (even after a \"require %s;\")",
                      Zarn_sv_reftype(referent, 0), address_of(referent), name, name);
    }
    SvFLAG_on(referent, SVf_AMAGIC);
    return rv.release();
}

SV* retrieve_weakoverloaded(StorableContext* cxt, const char* cname) {
    return weakened(retrieve_overloaded(cxt, cname));
}

// Whether a new scalar is still as it was made (blessed at most): script
// code that reached it through a back reference may have changed it.
bool untouched_scalar(SV* sv) {
    return !SvOK(sv) && (SvTYPE(sv) == SVt_NULL || (SvTYPE(sv) == SVt_PVMG && !SvMAGIC(sv) && !SvPVX(sv)));
}

// A registered scalar that becomes a tied value; the tie object is read
// after it, so that the object's graph can refer back to it.
SV* retrieve_tied_value(StorableContext* cxt, const char* cname, svtype type, char letter) {
    Owned tv(registered(cxt, Zarn_newSV(0), cname));
    if (!tv) return nullptr;
    Owned object(retrieve_scalar_slot(cxt));
    if (!object) return nullptr;
    if (!untouched_scalar(tv.get())) corrupted(cxt);
    Zarn_sv_upgrade(tv.get(), type);
    // The array is a facade for the tie object, so it is marked as not counting references to
    // elements of its own.
    if (type == SVt_PVAV) SvFLAG_off(tv.get(), SVpav_REAL);
    // An undefined tie object is what store_tied writes for a tied scalar without one, so the
    // magic is attached without an object again.
    if (type == SVt_PVMG && SvTYPE(object.get()) == SVt_NULL)
        Zarn_sv_magic(tv.get(), nullptr, letter, nullptr, 0);
    else
        Zarn_sv_magic(tv.get(), object.get(), letter, nullptr, 0);
    return tv.release();
}

SV* retrieve_tied_array(StorableContext* cxt, const char* cname) {
    return retrieve_tied_value(cxt, cname, SVt_PVAV, MG_TIED);
}
SV* retrieve_tied_hash(StorableContext* cxt, const char* cname) {
    return retrieve_tied_value(cxt, cname, SVt_PVHV, MG_TIED);
}
SV* retrieve_tied_scalar(StorableContext* cxt, const char* cname) {
    return retrieve_tied_value(cxt, cname, SVt_PVMG, MG_TIEDSCALAR);
}

// Rebuilds the proxy for one element of a tied hash. Object and key are read before the scalar is
// upgraded, and the checks come after both reads, since hooks running inside them could reach the
// scalar. The key travels in the pointer field of the magic, marked by MGLEN_SVKEY.
SV* retrieve_tied_key(StorableContext* cxt, const char* cname) {
    Owned tv(registered(cxt, Zarn_newSV(0), cname));
    if (!tv) return nullptr;
    Owned object(retrieve_scalar_slot(cxt));
    if (!object) return nullptr;
    Owned key(retrieve(cxt, nullptr));
    if (!key) return nullptr;
    if (SvTYPE(key.get()) >= SVt_PVAV || !untouched_scalar(tv.get())) corrupted(cxt);
    Zarn_sv_upgrade(tv.get(), SVt_PVMG);
    Zarn_sv_magic(tv.get(), object.get(), MG_TIEDELEM, reinterpret_cast<const char*>(key.get()), MGLEN_SVKEY);
    return tv.release();
}

SV* retrieve_tied_idx(StorableContext* cxt, const char* cname) {
    Owned tv(registered(cxt, Zarn_newSV(0), cname));
    if (!tv) return nullptr;
    Owned object(retrieve_scalar_slot(cxt));
    if (!object) return nullptr;
    int32_t index;
    if (!get_int4(cxt, index)) return nullptr;
    if (!untouched_scalar(tv.get())) corrupted(cxt);
    Zarn_sv_upgrade(tv.get(), SVt_PVMG);
    // The index is kept in the length field of the magic with a null pointer, the form
    // store_tied_item recognises as an index.
    Zarn_sv_magic(tv.get(), object.get(), MG_TIEDELEM, nullptr, index);
    return tv.release();
}

// Reads a class name of n bytes into a new mortal string.
SV* read_class_name(StorableContext* cxt, int32_t n) {
    if (n < 0) corrupted(cxt);
    if (!may_hold(cxt, static_cast<uint64_t>(n))) return nullptr;
    SV* name = Zarn_sv_2mortal(Zarn_newSV(0));
    if (!read_string_body(cxt, name, static_cast<STRLEN>(n))) return nullptr;
    SvPOK_on(name);
    return name;
}

// Stores a copy under the next class number. It must be called once for each name that appears in
// the image and before the object's contents are read, so that classes inside them get the numbers
// the writer gave them.
bool record_class(StorableContext* cxt, SV* name) {
    if (cxt->class_count >= INT32_MAX) return false;
    if (!Zarn_av_store(cxt->class_list, static_cast<I32>(cxt->class_count), Zarn_newSVsv(name))) return false;
    ++cxt->class_count;
    return true;
}

SV* class_numbered(StorableContext* cxt, int64_t number) {
    if (number < 0 || number >= cxt->class_count) return nullptr;
    SV** svp = Zarn_av_fetch(cxt->class_list, static_cast<I32>(number), 0);
    return svp && *svp && SvPOK(*svp) ? *svp : nullptr;
}

SV* retrieve_blessed(StorableContext* cxt, const char*) {
    int c;
    if (!get_byte(cxt, c)) return nullptr;
    int32_t n = c;
    // The top bit announces a four-byte length. Without it the byte is the length itself, 0 to
    // 127.
    if (c & 0x80) {
        if (!get_int4(cxt, n)) return nullptr;
    }
    SV* name = read_class_name(cxt, n);
    if (!name || !record_class(cxt, name)) return nullptr;
    // The class goes down to the reader of the following record, which blesses the value when it
    // registers it. The mortal keeps the name alive while that record is read.
    return retrieve(cxt, SvPVX(name));
}

SV* retrieve_idx_blessed(StorableContext* cxt, const char*) {
    int c;
    if (!get_byte(cxt, c)) return nullptr;
    int32_t number = c;
    if (c & 0x80) {
        if (!get_int4(cxt, number)) return nullptr;
    }
    SV* name = class_numbered(cxt, number);
    if (!name) cxt_croak(cxt, "Class name #%ld should have been seen already", static_cast<long>(number));
    // The name stays alive in class_list while the object is read.
    return retrieve(cxt, SvPVX(name));
}

// Rebuilds an object through its class's STORABLE_attach or STORABLE_thaw. An empty value of the
// right kind is registered first, so that sub-objects can refer back to it; then the fields are
// read in the order store_hook writes them. Attach returns the finished object, which replaces the
// empty one; thaw fills the empty one in.
SV* retrieve_hook(StorableContext* cxt, const char*) {
    int f;
    if (!get_byte(cxt, f)) return nullptr;
    const int kind = f & HOOK_KIND_MASK;
    int extra = 0;
    char letter = 0;
    SV* sv;
    switch (kind) {
    case HOOK_SCALAR: sv = Zarn_newSV(0); break;
    case HOOK_ARRAY: sv = Zarn_newAV(); break;
    case HOOK_HASH: sv = Zarn_newHV(); break;
    default:
        if (!get_byte(cxt, extra)) return nullptr;
        switch (extra) {
        case HOOK_TIED_SCALAR: sv = Zarn_newSV(0); letter = MG_TIEDSCALAR; break;
        case HOOK_TIED_ARRAY: sv = Zarn_newAV(); letter = MG_TIED; break;
        case HOOK_TIED_HASH: sv = Zarn_newHV(); letter = MG_TIED; break;
        default: return retrieve_other(cxt, nullptr);
        }
    }
    // Remembered because the sub-objects below advance the count, and an attached object must
    // later be put under this very number.
    const int64_t number = cxt->object_count;
    if (!registered(cxt, sv, nullptr)) return nullptr;
    // From here on the caller's counted reference is held by this mortal
    // until the record is complete.
    Zarn_sv_2mortal(sv);

    // Each round reads one sub-object and the flag byte behind it; the last flag byte describes
    // the remaining fields. The reader's reference is dropped at once, because values_by_number
    // keeps the sub-object until the list below picks it up by number.
    while (f & HOOK_SUBOBJECT) {
        SV* sub = retrieve(cxt, nullptr);
        if (!sub) return nullptr;
        SvREFCNT_dec(sub);
        if (!get_byte(cxt, f)) return nullptr;
    }

    SV* name;
    if (f & HOOK_CLASS_INDEX) {
        int32_t idx;
        if (f & HOOK_LARGE_CLASS) {
            if (!get_int4(cxt, idx)) return nullptr;
        } else {
            int c;
            if (!get_byte(cxt, c)) return nullptr;
            idx = c;
        }
        name = class_numbered(cxt, idx);
        if (!name) cxt_croak(cxt, "Class name #%ld should have been seen already", static_cast<long>(idx));
    } else {
        int32_t n;
        if (f & HOOK_LARGE_CLASS) {
            if (!get_int4(cxt, n)) return nullptr;
        } else {
            int c;
            if (!get_byte(cxt, c)) return nullptr;
            n = c;
        }
        name = read_class_name(cxt, n);
        if (!name || !record_class(cxt, name)) return nullptr;
    }
    // A copy the hooks cannot change.
    name = Zarn_sv_2mortal(Zarn_newSVsv(name));
    const char* classname = SvPVX(name);

    int32_t flen;
    if (f & HOOK_LARGE_FROZEN) {
        if (!get_int4(cxt, flen)) return nullptr;
    } else {
        int c;
        if (!get_byte(cxt, c)) return nullptr;
        flen = c;
    }
    if (!checked_count(cxt, flen, 1)) return nullptr;
    SV* frozen = Zarn_sv_2mortal(Zarn_newSV(0));
    if (!read_string_body(cxt, frozen, static_cast<STRLEN>(flen))) return nullptr;
    make_plain_string(cxt, frozen);

    AV* list = nullptr;
    if (f & HOOK_HAS_LIST) {
        int32_t n;
        if (f & HOOK_LARGE_LIST) {
            if (!get_int4(cxt, n)) return nullptr;
        } else {
            int c;
            if (!get_byte(cxt, c)) return nullptr;
            n = c;
        }
        if (!checked_count(cxt, n, 4)) return nullptr;
        if (n > 0) {
            list = Zarn_sv_2mortal(Zarn_newAV());
            Zarn_av_extend(list, n);
            // Counting starts at 1 because slot 0 is kept for the frozen string, which scalar_call
            // passes ahead of the references. The numbers must name values that have been read
            // already, as the writer puts each sub-object in front of the list.
            for (int32_t i = 1; i <= n; ++i) {
                int32_t tag;
                if (!get_int4(cxt, tag)) return nullptr;
                SV* item = value_numbered(cxt, tag);
                if (!item) {
                    if (tag >= 0 && tag == cxt->undef_number)
                        item = &ZN_sv_undef;
                    else
                        cxt_croak(cxt, "Object #%ld should have been retrieved already", static_cast<long>(tag));
                }
                Zarn_av_store(list, i, SvREFCNT_inc(item));
            }
        }
    }

    HV* stash = Zarn_gv_stashpvn(classname, static_cast<U32>(SvCUR(name)), GV_ADD);
    {
        // The object is blessed only now, since the class name follows the sub-objects in the
        // record. The temporary reference exists just because blessing works through one.
        SV* ref = Zarn_newRV(sv);
        Zarn_sv_bless(ref, stash);
        SvREFCNT_dec(ref);
    }
    const int cloning = cxt->operation & CXT_CLONING;

    // Attach is tried before thaw. It is called on the class name, not on the empty object, and
    // has to return an object of that class or of one derived from it.
    if (GV* attach = Zarn_gv_fetchmethod_autoload(stash, "STORABLE_attach", 0);
        attach && SvTYPE(attach) == SVt_PVGV) {
        if (list) cxt_croak(cxt, "STORABLE_attach called with unexpected references");
        AV* args = Zarn_sv_2mortal(Zarn_newAV());
        Zarn_av_store(args, 0, SvREFCNT_inc(frozen));
        SV* method = Zarn_sv_2mortal(Zarn_newRV(reinterpret_cast<SV*>(GvCV(attach))));
        SV* result = scalar_call(Zarn_sv_2mortal(Zarn_newSVsv(name)), method, cloning, args, G_SCALAR);
        if (result) Zarn_sv_2mortal(result);
        if (result && SvROK(result) && Zarn_sv_derived_from(result, classname)) {
            SV* attached = SvRV(result);
            // Later back references to this number name the attached object.
            replace_numbered(cxt, number, attached);
            if (kind == HOOK_EXTRA) {
                // The tie object's record still follows; it is not used.
                SV* object = retrieve(cxt, nullptr);
                if (!object) return nullptr;
                SvREFCNT_dec(object);
            }
            return SvREFCNT_inc(attached);
        }
        cxt_croak(cxt, "STORABLE_attach did not return a %s object", classname);
    }

    SV* thaw = pkg_can(cxt->method_cache, stash, "STORABLE_thaw");
    if (!thaw) {
        require_class(classname);
        pkg_uncache(cxt->method_cache, stash);
        thaw = pkg_can(cxt->method_cache, stash, "STORABLE_thaw");
        if (!thaw)
            cxt_croak(cxt, "No STORABLE_thaw defined for objects of class %s (even after a \"require %s;\")",
                      classname, classname);
    }
    // Held for the length of the call, because the cache owns the code reference and script code
    // run by the hook could lead to its release.
    thaw = Zarn_sv_2mortal(SvREFCNT_inc(thaw));
    if (!list) list = Zarn_sv_2mortal(Zarn_newAV());
    Zarn_av_store(list, 0, SvREFCNT_inc(frozen));
    scalar_call(Zarn_sv_2mortal(Zarn_newRV(sv)), thaw, cloning, list, G_SCALAR | G_DISCARD);

    if (kind == HOOK_EXTRA) {
        SV* object = retrieve_scalar_slot(cxt);
        if (!object) return nullptr;
        const svtype want = extra == HOOK_TIED_SCALAR ? SVt_PVMG : extra == HOOK_TIED_ARRAY ? SVt_PVAV : SVt_PVHV;
        // Upgraded after the thaw method has run, and only when the type is still below the one
        // the tie needs. The magic then binds the container to the object just read.
        if (SvTYPE(sv) < want) Zarn_sv_upgrade(sv, want);
        if (want == SVt_PVAV) SvFLAG_off(sv, SVpav_REAL);
        Zarn_sv_magic(sv, object, letter, nullptr, 0);
        SvREFCNT_dec(object);
    }
    return SvREFCNT_inc(sv);
}

// Takes two numbers, like store_code: one for the sub and one for its text. A dummy integer holds
// the first until the sub exists. What replaces it depends on Storable::Eval: a code reference
// there is called with the text, another true value has the text evaluated, and with a false one
// forgive_me decides between a croak and returning the text.
SV* retrieve_code(StorableContext* cxt, const char* cname) {
    const int64_t n = cxt->object_count;
    if (!registered(cxt, Zarn_newSViv(0), cname)) return nullptr;
    SvREFCNT_dec(*Zarn_av_fetch(cxt->values_by_number, static_cast<I32>(n), 0));  // only the table holds it
    int type;
    if (!get_byte(cxt, type)) return nullptr;
    SV* text;
    if (type == REC_SHORT_BYTES)
        text = retrieve_scalar(cxt, cname);
    else if (type == REC_LONG_BYTES)
        text = retrieve_lscalar(cxt, cname);
    else
        cxt_croak(cxt, "Unexpected type %d in retrieve_code\n", type);
    if (!text) return nullptr;
    SV* sub = Zarn_sv_2mortal(Zarn_newSVpvn("sub ", 4));
    Zarn_sv_catpv(sub, SvPVX(text));
    tainted_if_wanted(cxt, sub);  // a callback sees the text as tainted
    SvREFCNT_dec(text);

    // Looked up once per retrieve and kept as a reference to the variable's scalar, so that many
    // subs in an image need one lookup.
    if (!cxt->eval_setting) cxt->eval_setting = SvREFCNT_inc(Zarn_get_sv("Storable::Eval", GV_ADD));
    SV* setting = cxt->eval_setting;
    if (!Zarn_sv_true(setting)) {
        if (cxt->forgive_me == -1) cxt->forgive_me = truth_of("Storable::forgive_me");
        if (cxt->forgive_me == 0) cxt_croak(cxt, "Can't eval, please set $Storable::Eval to a true value");
        SV* copy = Zarn_newSVsv(sub);
        replace_numbered(cxt, n, copy);
        return copy;
    }
    Zarn_push_scope();
    save_tmps();
    SV* compiled;
    if (SvROK(setting) && SvTYPE(SvRV(setting)) == SVt_PVCV) {
        // The error variable is emptied before the callback, since it is inspected afterwards and
        // an older error would be taken for one from this call.
        Zarn_sv_setpvn(GvSV(ZN_errgv), "", 0);
        SV** sp = stack_extend(ZN_stack_sp, 1);
        push_mark(sp);
        *++sp = Zarn_sv_2mortal(Zarn_newSVsv(sub));
        ZN_stack_sp = sp;
        const I32 count = Zarn_call_sv(setting, G_SCALAR);
        if (count != 1) cxt_croak(cxt, "Unexpected return value from $Storable::Eval callback\n");
        compiled = *ZN_stack_sp--;
        if (Zarn_sv_true(GvSV(ZN_errgv)))
            cxt_croak(cxt, "code %s caused an error: %s", SvPVX(sub), text_of(GvSV(ZN_errgv)));
    } else {
        if (taint_wanted(cxt)) ZN_tainted = true;  // eval refuses code from a tainted image
        compiled = Zarn_eval_pv(SvPVX(sub), 1);
    }
    if (!compiled || !SvROK(compiled) || SvTYPE(SvRV(compiled)) != SVt_PVCV)
        cxt_croak(cxt, "code %s did not evaluate to a subroutine reference\n", SvPVX(sub));
    // The code itself is counted before the scope is closed, because the reference returned by the
    // evaluation may be a temporary that free_tmps releases.
    SV* code = SvREFCNT_inc(SvRV(compiled));
    free_tmps();
    Zarn_pop_scope();
    replace_numbered(cxt, n, code);
    return code;
}

// Reader of invalid type bytes and common exit for corrupt data. It does not return: both branches
// croak, naming the version of the image, so magic_check has to have set it by then.
SV* retrieve_other(StorableContext* cxt, const char*) {
    const char* what = cxt->stream ? "file" : "string";
    if (cxt->image_major != 2 && cxt->image_minor != 7)
        cxt_croak(cxt, "Corrupted storable %s (binary v%d.%d), current is v%d.%d", what, cxt->image_major,
                  cxt->image_minor, BIN_MAJOR, BIN_MINOR);
    cxt_croak(cxt, "Corrupted storable %s (binary v%d.%d)", what, cxt->image_major, cxt->image_minor);
}

// ---------------------------------------------------------------- old layouts
SV* old_retrieve_array(StorableContext* cxt, const char*) {
    int32_t count;
    if (!get_int4(cxt, count) || !checked_count(cxt, count, 1)) return nullptr;
    Owned av(registered(cxt, Zarn_newAV(), nullptr));
    if (!av || count == 0) return av.release();
    Zarn_av_extend(av.get(), presize_of(count) - 1);
    for (int32_t i = 0; i < count; ++i) {
        int marker;
        if (!get_byte(cxt, marker)) return nullptr;
        if (marker == OLD_ITEM_UNDEF) continue;
        if (marker != OLD_ITEM) corrupted(cxt);
        Owned sv(retrieve_scalar_slot(cxt));
        if (!sv) return nullptr;
        if (!Zarn_av_store(av.get(), i, sv.get())) return nullptr;
        sv.release();
    }
    return av.release();
}

SV* old_retrieve_hash(StorableContext* cxt, const char*) {
    int32_t count;
    // Six bytes is the smallest entry: the marker of an undefined value, the key marker and a
    // four-byte length of 0.
    if (!get_int4(cxt, count) || !checked_count(cxt, count, 6)) return nullptr;
    Owned hv(registered(cxt, Zarn_newHV(), nullptr));
    if (!hv || count == 0) return hv.release();
    Zarn_hv_ksplit(hv.get(), presize_of(count));
    // The hash's one undefined value, shared by its undefined entries.
    Owned shared_undef;
    for (int32_t i = 0; i < count; ++i) {
        int marker;
        if (!get_byte(cxt, marker)) return nullptr;
        Owned value;
        if (marker == OLD_VALUE_UNDEF) {
            if (!shared_undef) shared_undef.reset(Zarn_newSVsv(&ZN_sv_undef));
            value.reset(SvREFCNT_inc(shared_undef.get()));
        } else if (marker == OLD_VALUE) {
            value.reset(retrieve_scalar_slot(cxt));
            if (!value) return nullptr;
        } else {
            corrupted(cxt);
        }
        if (!get_byte(cxt, marker)) return nullptr;
        if (marker != OLD_KEY) corrupted(cxt);
        int32_t klen;
        if (!get_int4(cxt, klen) || !read_key(cxt, klen)) return nullptr;
        if (!store_entry(hv.get(), cxt->key_buffer.base, klen, 0, value)) return nullptr;
    }
    return hv.release();
}

// Bless notes after a record of an image below major 2.
SV* read_bless_notes(StorableContext* cxt, SV* sv) {
    for (;;) {
        int c;
        if (!get_byte(cxt, c)) c = -1;
        if (c == OLD_END_NOTES) return sv;
        int32_t n;
        if (c == OLD_CLASS) {
            int len;
            if (!get_byte(cxt, len)) break;
            n = len;
        } else if (c == OLD_LONG_CLASS) {
            if (!get_int4(cxt, n)) break;
        } else {
            break;
        }
        // Class names go through the key buffer, which read_key closes with a NUL, as the stash
        // lookup needs a terminated string. No key is pending at this point, so nothing is
        // overwritten that is still needed.
        if (!read_key(cxt, n)) break;
        SV* ref = Zarn_newRV(sv);
        if (sv != &ZN_sv_undef && sv != &ZN_sv_yes && sv != &ZN_sv_no)
            Zarn_sv_bless(ref, Zarn_gv_stashpv(cxt->key_buffer.base, GV_ADD));
        SvREFCNT_dec(ref);
    }
    SvREFCNT_dec(sv);
    return nullptr;
}

// The old tag before a record of a major 0 or -1 image: the value of a back
// reference, no value (the data ended), or the type byte to dispatch on.
enum class OldTag { Short, Backref, Record };

OldTag old_tag_step(StorableContext* cxt, int& type, SV*& value) {
    int64_t tag;
    // Old tags are arbitrary numbers and not a running count, so they are translated through
    // old_tag_map. Network images carry them in four bytes; they are widened to eight here, so
    // that the hash key has one length in both modes.
    if (cxt->network_order) {
        int32_t t4;
        if (!get_int4(cxt, t4)) return OldTag::Short;
        tag = t4;
    } else if (!get_bytes(cxt, &tag, 8)) {
        return OldTag::Short;
    }
    if (!get_byte(cxt, type)) return OldTag::Short;
    const char* key = reinterpret_cast<const char*>(&tag);
    if (type == REC_BACKREF) {
        SV** svp = hv_fetch(cxt->old_tag_map, key, 8, false);
        if (!svp || !*svp)
            cxt_croak(cxt, "Old tag 0x%lx should have been mapped already", static_cast<unsigned long>(tag));
        const IV number = SvIV(*svp);
        SV* sv = value_numbered(cxt, number);
        if (!sv) cxt_croak(cxt, "Object #%ld should have been retrieved already", static_cast<long>(number));
        value = SvREFCNT_inc(sv);
        return OldTag::Backref;
    }
    // The reader has not run yet, so object_count is the number the value is about to get. Mapping
    // it now lets records inside the value refer back to its tag.
    if (!hv_store(cxt->old_tag_map, key, 8, Zarn_newSViv(static_cast<IV>(cxt->object_count)), 0))
        return OldTag::Short;
    return OldTag::Record;
}

// ---------------------------------------------------------------- reader tables
const Reader sv_retrieve[READER_SLOTS] = {
    retrieve_other,       retrieve_lscalar,     retrieve_array,      retrieve_hash,
    retrieve_ref,         retrieve_undef,       retrieve_integer,    retrieve_double,
    retrieve_byte,        retrieve_netint,      retrieve_scalar,     retrieve_tied_array,
    retrieve_tied_hash,   retrieve_tied_scalar, retrieve_sv_undef,   retrieve_sv_yes,
    retrieve_sv_no,       retrieve_blessed,     retrieve_idx_blessed, retrieve_hook,
    retrieve_overloaded,  retrieve_tied_key,    retrieve_tied_idx,   retrieve_utf8str,
    retrieve_lutf8str,    retrieve_flag_hash,   retrieve_code,       retrieve_weakref,
    retrieve_weakoverloaded, retrieve_other,
};

// Table for major 0 and -1. Arrays and hashes have their marked layouts here, and the types from
// REC_IMMORTAL_UNDEF on did not exist, so they lead to the corruption error.
const Reader sv_old_retrieve[READER_SLOTS] = {
    retrieve_other,     retrieve_lscalar,     old_retrieve_array, old_retrieve_hash,
    retrieve_ref,       retrieve_undef,       retrieve_integer,   retrieve_double,
    retrieve_byte,      retrieve_netint,      retrieve_scalar,    retrieve_tied_array,
    retrieve_tied_hash, retrieve_tied_scalar, retrieve_other,     retrieve_other,
    retrieve_other,     retrieve_other,       retrieve_other,     retrieve_other,
    retrieve_other,     retrieve_other,       retrieve_other,     retrieve_other,
    retrieve_other,     retrieve_other,       retrieve_other,     retrieve_other,
    retrieve_other,     retrieve_other,
};

// Reads one record of any type and returns its value with a counted reference, or null for a short
// image. A back reference gives another count on the value already registered; other types go to
// the table. A back reference in an image below major 2 returns before the bless notes are looked
// for, as they belong to full records.
SV* retrieve(StorableContext* cxt, const char* cname) {
    NestingGuard nest(cxt);
    int type;
    if (cxt->old_tag_map) {
        SV* back = nullptr;
        switch (old_tag_step(cxt, type, back)) {
        case OldTag::Short: return nullptr;
        case OldTag::Backref: return back;
        case OldTag::Record: break;
        }
    } else {
        if (!get_byte(cxt, type)) return nullptr;
        if (type == REC_BACKREF) {
            int32_t number;
            if (!get_int4(cxt, number)) return nullptr;
            SV* sv = value_numbered(cxt, number);
            if (!sv) cxt_croak(cxt, "Object #%ld should have been retrieved already", static_cast<long>(number));
            return SvREFCNT_inc(sv);
        }
    }
    // An image from a newer minor version was let in by accept_future_minor. Meeting a type it
    // added calls for a message that says so, rather than one about corruption.
    if (type > LAST_RECORD_TYPE && cxt->image_minor > BIN_MINOR) {
        if (cxt->accept_future_minor == -1) cxt->accept_future_minor = truth_of("Storable::accept_future_minor");
        if (cxt->accept_future_minor == 1)
            cxt_croak(cxt,
                      "Storable binary image v%d.%d contains data of type %d. This Storable is v%d.%d and can only "
                      "handle data types up to %d",
                      cxt->image_major, cxt->image_minor, type, BIN_MAJOR, BIN_MINOR, LAST_RECORD_TYPE);
    }
    const int slot = type < REC_OTHER ? type : REC_OTHER;
    SV* sv = cxt->reader_table[slot](cxt, cname);
    if (!sv) return nullptr;
    if (cxt->image_major < 2) return read_bless_notes(cxt, sv);
    return sv;
}

// ---------------------------------------------------------------- header check
// False when the header is cut short; croaks on a bad one.
bool magic_check(StorableContext* cxt) {
    int b;
    bool old_magic = false;
    if (cxt->stream) {
        char buf[OLD_FILE_MAGIC_LEN + 1];
        // Reads the new magic and the version byte in one go. If the magic does not match, these
        // bytes are the start of the longer old magic, and the rest is added to them up to its
        // version byte.
        if (!get_bytes(cxt, buf, FILE_MAGIC_LEN + 1)) return false;
        if (std::memcmp(buf, FILE_MAGIC, FILE_MAGIC_LEN) == 0) {
            b = static_cast<U8>(buf[FILE_MAGIC_LEN]);
        } else {
            if (!get_bytes(cxt, buf + FILE_MAGIC_LEN + 1, OLD_FILE_MAGIC_LEN - FILE_MAGIC_LEN)) return false;
            if (std::memcmp(buf, OLD_FILE_MAGIC, OLD_FILE_MAGIC_LEN) != 0)
                cxt_croak(cxt, "File is not a zarn storable");
            b = static_cast<U8>(buf[OLD_FILE_MAGIC_LEN]);
            old_magic = true;
        }
    } else if (!get_byte(cxt, b)) {
        return false;
    }
    // Normally the upper bits hold the major version: 5 gives major 2 with the network flag. The
    // oldest files have no version at all; there the byte after the old magic is already the
    // length of the byte order, such as 8, which is larger than 1 and is treated as major -1.
    const int major = old_magic && b > 1 ? -1 : b >> 1;
    cxt->reader_table = major > 0 ? sv_retrieve : sv_old_retrieve;
    int minor = 0;
    if (major > 1 && !get_byte(cxt, minor)) return false;
    cxt->image_major = major;
    cxt->image_minor = minor;
    if (major > BIN_MAJOR || (major == BIN_MAJOR && minor > BIN_MINOR)) {
        bool let_through = false;
        if (major == BIN_MAJOR) {
            if (cxt->accept_future_minor == -1) cxt->accept_future_minor = truth_of("Storable::accept_future_minor");
            let_through = cxt->accept_future_minor == 1;
        }
        if (!let_through)
            cxt_croak(cxt, "Storable binary image v%d.%d more recent than I am (v%d.%d)", major, minor, BIN_MAJOR,
                      BIN_MINOR);
    }
    cxt->network_order = b & 1;
    if (cxt->network_order) return true;
    // The size of a double was added to the header with version 2.2, so older native images have
    // three sizes instead of four.
    const bool double_size = major >= 2 && minor >= 2;
    int len = b;
    if (major >= 0 && !get_byte(cxt, len)) return false;
    // The length is one byte from the image, so 255 plus four sizes is the most that can be asked
    // for. The whole block is read before its length is judged.
    U8 rest[255 + 4];
    const STRLEN want = static_cast<STRLEN>(len) + 3 + (double_size ? 1 : 0);
    if (!get_bytes(cxt, rest, want)) return false;
    if (len != BYTEORDER_LEN || std::memcmp(rest, BYTEORDER_STRING, BYTEORDER_LEN) != 0)
        cxt_croak(cxt, "Byte order is not compatible");
    const U8* sizes = rest + len;
    if (sizes[0] != SIZE_INT) cxt_croak(cxt, "Integer size is not compatible");
    if (sizes[1] != SIZE_LONG) cxt_croak(cxt, "Long integer size is not compatible");
    if (sizes[2] != SIZE_PTR) cxt_croak(cxt, "Pointer size is not compatible");
    if (double_size && sizes[3] != SIZE_DOUBLE) cxt_croak(cxt, "Double size is not compatible");
    return true;
}

// ---------------------------------------------------------------- do_retrieve
// Points mem_buffer at a private copy of the string's bytes (downgraded
// from UTF-8 when it is flagged so).
void borrow_string(StorableContext* cxt, SV* string) {
    STRLEN len = 0;
    const char* p = SvPOKp(string) ? SvPVX(string) : nullptr;
    if (SvPOKp(string)) len = SvCUR(string);
    SV* copy = nullptr;
    if (p && SvUTF8(string)) {
        bool is_utf8 = true;
        STRLEN blen = len;
        U8* bytes = Zarn_bytes_from_utf8(reinterpret_cast<const U8*>(p), &blen, &is_utf8);
        // The flag is still set when the conversion was not possible. Image bytes are 0 to 255, so
        // a wider character cannot belong to an image.
        if (is_utf8) cxt_croak(cxt, "Frozen string corrupt - contains characters outside 0-255");
        copy = Zarn_newSVpvn(reinterpret_cast<char*>(bytes), blen);
        Zarn_safesysfree(bytes);
    }
    cxt->saved_buffer = cxt->mem_buffer;
    cxt->mem_buffer = GrowBuffer{};
    cxt->buffer_borrowed = 1;
    if (!SvPOKp(string)) cxt_croak(cxt, "Not a scalar string");
    if (!copy) copy = Zarn_newSVpvn(p, len);
    cxt->source_copy = copy;
    cxt->mem_buffer.base = SvPVX(copy);
    cxt->mem_buffer.pos = cxt->mem_buffer.base;
    cxt->mem_buffer.size = SvCUR(copy);
    cxt->mem_buffer.end = cxt->mem_buffer.base + SvCUR(copy);
}

// Runs one retrieve from a stream, a string or, with both null, the image a clone left in
// mem_buffer. The header comes first because init_retrieve_context needs its result. A short image
// gives undef, while a corrupt one croaks after the context has been cleaned.
SV* do_retrieve(ZarnIO* stream, SV* string, int extra_operation) {
    StorableContext* cxt = enter_operation();
    ++cxt->entry_level;
    try {
        if (!cxt->key_buffer.base) key_buffer_reserve(cxt->key_buffer, KEY_BUFFER_START - 1);
        if (string) borrow_string(cxt, string);
        cxt->stream = stream;
        if (!magic_check(cxt))
            cxt_croak(cxt, "Magic number checking on storable %s failed", stream ? "file" : "string");
        int tainted;
        if (stream)
            tainted = 1;
        else if (string)
            tainted = is_tainted(string) ? 1 : 0;
        else
            tainted = cxt->input_tainted;
        init_retrieve_context(cxt, extra_operation | CXT_RETRIEVING, tainted, cxt->reader_table == sv_old_retrieve);
        SV* root = retrieve(cxt, nullptr);
        if (string) restore_own_buffer(cxt);
        // Has to be asked before the clean, which releases the map.
        const bool old_image = cxt->old_tag_map != nullptr;
        clean_retrieve_context(cxt);
        if (cxt->parent) free_context(cxt);
        if (!root) return &ZN_sv_undef;
        // An old image may have a reference to an object as its root. It is returned as it is,
        // since wrapping it would give the caller a reference to a reference.
        if (old_image && SvROK(root) && SvOBJECT(SvRV(root))) return Zarn_sv_2mortal(root);
        SV* rv = Zarn_sv_2mortal(Zarn_newRV_noinc(root));
        if (SvOBJECT(root) && class_overloads(SvSTASH(root))) SvFLAG_on(root, SVf_AMAGIC);
        return rv;
    } catch (...) {
        abandon_operation(cxt);
        throw;
    }
}

// Deep copy by storing to memory and reading the image straight back, both halves in one context.
// The context between the halves is idle but still current, so do_retrieve picks it up together
// with its buffer.
SV* dclone(SV* sv) {
    if (current_context()->dirty) clean_context(Context_ptr);
    // A proxy for an element of a tied container gets its value fetched first; until then it does
    // not show the reference that is to be cloned.
    if (SvTYPE(sv) == SVt_PVLV && SvRMAGICAL(sv) && Zarn_mg_find(sv, MG_TIEDELEM)) Zarn_mg_get(sv);
    StorableContext* before = Context_ptr;
    if (!do_store(nullptr, sv, CXT_CLONING, 0, nullptr)) {
        // A nested context the failed store left for the retrieve half.
        if (Context_ptr != before && Context_ptr->parent) free_context(Context_ptr);
        return &ZN_sv_undef;
    }
    StorableContext* cxt = Context_ptr;
    try {
        // Turns the written buffer into one to read: the end moves to where writing stopped and
        // the position back to the start, so the reader cannot run into leftover bytes behind the
        // image.
        const STRLEN size = static_cast<STRLEN>(cxt->mem_buffer.pos - cxt->mem_buffer.base);
        cxt->mem_buffer.pos = cxt->mem_buffer.base;
        cxt->mem_buffer.end = cxt->mem_buffer.base + size;
        if (is_tainted(sv)) cxt->input_tainted = 1;
    } catch (...) {
        abandon_operation(cxt);
        throw;
    }
    // The nested context a clone from inside a hook left current is taken
    // up (and freed) by the retrieve half: it is idle now.
    return do_retrieve(nullptr, nullptr, CXT_CLONING);
}

// ---------------------------------------------------------------- native subs
ZarnIO* stream_of(SV* handle, bool output) {
    IO* io = Zarn_sv_2io(handle);
    ZarnIO* f = io ? (output ? IoOFP(io) : IoIFP(io)) : nullptr;
    // An output handle keeps its stream in the input slot too.
    if (f && !output && (IoTYPE(io) == IoTYPE_WRONLY || IoTYPE(io) == IoTYPE_APPEND)) f = nullptr;
    if (!f) Zarn_croak("Storable: the handle is not open for %s", output ? "writing" : "reading");
    return f;
}

void XS_Storable_init_perinterp(CV*) {
    const XsArgs args = xs_begin();
    init_perinterp();
    xs_return_empty(args);
}

void pstore_common(int network) {
    const XsArgs args = xs_begin();
    ZarnIO* f = stream_of(args[0], true);
    const bool ok = do_store(f, args[1], 0, network, nullptr);
    xs_return_one(args, Zarn_sv_2mortal(Zarn_newSViv(ok ? 1 : 0)));
}

void XS_Storable_pstore(CV*) { pstore_common(0); }
void XS_Storable_net_pstore(CV*) { pstore_common(1); }

// Stores to a string. The scalar from mbuf2sv belongs to this function and becomes mortal; a
// failed store returns undef.
void mstore_common(int network) {
    const XsArgs args = xs_begin();
    SV* image = nullptr;
    SV* result = &ZN_sv_undef;
    if (do_store(nullptr, args[0], 0, network, &image) && image) result = Zarn_sv_2mortal(image);
    xs_return_one(args, result);
}

void XS_Storable_mstore(CV*) { mstore_common(0); }
void XS_Storable_net_mstore(CV*) { mstore_common(1); }

void XS_Storable_pretrieve(CV*) {
    const XsArgs args = xs_begin();
    ZarnIO* f = stream_of(args[0], false);
    xs_return_one(args, do_retrieve(f, nullptr, 0));
}

void XS_Storable_mretrieve(CV*) {
    const XsArgs args = xs_begin();
    // Keeps the argument alive for the whole retrieve, as a hook may drop the script's last
    // reference to it while the image is being read.
    SV* held = Zarn_sv_2mortal(SvREFCNT_inc(args[0]));
    xs_return_one(args, do_retrieve(nullptr, held, 0));
}

void XS_Storable_dclone(CV*) {
    const XsArgs args = xs_begin();
    xs_return_one(args, dclone(args[0]));
}

void XS_Storable_last_op_in_netorder(CV*) {
    const XsArgs args = xs_begin();
    // The flag stays in the context after the operation, so it describes the last store or
    // retrieve done in the current one. Nested operations had contexts of their own and do not
    // disturb it.
    xs_return_one(args, Zarn_sv_2mortal(Zarn_newSViv(current_context()->network_order)));
}

// Backs the is_storing and is_retrieving queries, which hooks can use. The current context is that
// of the innermost operation, so inside a nested retrieve of a store hook the answer is retrieving
// and not storing.
bool busy_with(int operation) {
    StorableContext* cxt = current_context();
    return cxt->entry_level != 0 && (cxt->operation & operation) != 0;
}

void XS_Storable_is_storing(CV*) {
    const XsArgs args = xs_begin();
    xs_return_one(args, Zarn_sv_2mortal(Zarn_newSViv(busy_with(CXT_STORING) ? 1 : 0)));
}

void XS_Storable_is_retrieving(CV*) {
    const XsArgs args = xs_begin();
    xs_return_one(args, Zarn_sv_2mortal(Zarn_newSViv(busy_with(CXT_RETRIEVING) ? 1 : 0)));
}

// Frees the raw buffers, which no reference count covers. The check against live_contexts makes a
// call on a foreign object, or a second call on the same one, do nothing.
void XS_Storable__Cxt_DESTROY(CV*) {
    const XsArgs args = xs_begin();
    SV* self = args[0];
    if (SvROK(self) && forget_context(SvRV(self))) {
        StorableContext* cxt = context_of(self);
        buffer_free(cxt->key_buffer);
        // A borrowed mem_buffer points into source_copy and must not be freed here; the context's
        // own memory is then in saved_buffer. The copy is released further down through its
        // reference count.
        if (!cxt->buffer_borrowed) {
            buffer_free(cxt->mem_buffer);
        } else {
            buffer_free(cxt->saved_buffer);
            cxt->mem_buffer = GrowBuffer{};
        }
        if (cxt->source_copy) {
            SV* copy = cxt->source_copy;
            cxt->source_copy = nullptr;
            SvREFCNT_dec(copy);
        }
        // Leaves no pointer to the freed record behind. The next use goes through current_context,
        // which makes a new root context when the pointer is null.
        if (Context_ptr == cxt) Context_ptr = nullptr;
    }
    xs_return_empty(args);
}

// Each row has the script name, the native function, the prototype and the argument limits with
// the usage text. DESTROY has no prototype because the interpreter calls it itself.
constexpr XsSub SUBS[] = {
    {"Storable::init_perinterp", XS_Storable_init_perinterp, "", {0, 0, ""}},
    {"Storable::pstore", XS_Storable_pstore, "$$", {2, 2, "f, obj"}},
    {"Storable::net_pstore", XS_Storable_net_pstore, "$$", {2, 2, "f, obj"}},
    {"Storable::mstore", XS_Storable_mstore, "$", {1, 1, "obj"}},
    {"Storable::net_mstore", XS_Storable_net_mstore, "$", {1, 1, "obj"}},
    {"Storable::pretrieve", XS_Storable_pretrieve, "$", {1, 1, "f"}},
    {"Storable::mretrieve", XS_Storable_mretrieve, "$", {1, 1, "sv"}},
    {"Storable::dclone", XS_Storable_dclone, "$", {1, 1, "sv"}},
    {"Storable::last_op_in_netorder", XS_Storable_last_op_in_netorder, "", {0, 0, ""}},
    {"Storable::is_storing", XS_Storable_is_storing, "", {0, 0, ""}},
    {"Storable::is_retrieving", XS_Storable_is_retrieving, "", {0, 0, ""}},
    {"Storable::Cxt::DESTROY", XS_Storable__Cxt_DESTROY, nullptr, {1, 1, "self"}},
};

}  // namespace

// Runs when the module is loaded: installs the subs, including those for image files, publishes
// the version numbers as constants for the script half and makes the root context, so that the
// first operation finds one.
extern "C" void boot_Storable(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<SUBS>(MODULE_FILE);
    install_image_file_subs();
    HV* stash = Zarn_gv_stashpvn(PACKAGE, sizeof PACKAGE - 1, GV_ADD);
    Zarn_newCONSTSUB(stash, "BIN_MAJOR", Zarn_newSViv(BIN_MAJOR));
    Zarn_newCONSTSUB(stash, "BIN_MINOR", Zarn_newSViv(BIN_MINOR));
    Zarn_newCONSTSUB(stash, "BIN_WRITE_MINOR", Zarn_newSViv(BIN_WRITE_MINOR));
    init_perinterp();
    GV* drop = Zarn_gv_fetchpv("Storable::drop_utf8", GV_ADDMULTI, SVt_PV);
    (void)drop;
    xs_boot_end(args);
}
