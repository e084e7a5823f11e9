// IPC::SysV: the System V control records packed from and unpacked into the
// stat objects of IPC::Msg, IPC::Semaphore and IPC::SharedMem, key making
// with ftok, attaching and detaching shared memory, raw copies in and out
// of an attached segment, and the module's constants by name.  The records
// are this platform's own structures, field for field.
#include <errno.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "zarn.h"
#include "xs_name_lookup.h"

namespace {

constexpr char MODULE_FILE[] = "SysV.cpp";
constexpr char MODULE_VERSION[] = "2.01";
constexpr char PACKAGE[] = "IPC::SysV";

IV page_size() { return static_cast<IV>(sysconf(_SC_PAGESIZE)); }

#include "names.inc"

constexpr XsNameTable<std::size(NAME_ROWS)> NAMES(NAME_ROWS);
static_assert(NAMES.sound());
static_assert(std::size(NAME_ROWS) == 91);

// One field of a control record: where it lies, how wide it is and whether
// it is signed.
struct RecordField {
    std::size_t offset;
    std::size_t size;
    bool is_signed;
};

template <typename T>
constexpr RecordField record_field(std::size_t offset) {
    static_assert(std::is_integral_v<T> && (sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8));
    return {offset, sizeof(T), std::is_signed_v<T>};
}

#define IPC_FIELD(record, member) \
    record_field<decltype(record::member)>(offsetof(record, member))
// The owner, group, creator, creator's group and mode of the permission part.
#define IPC_PERM_FIELDS(record, perm)                                                       \
    record_field<decltype(ipc_perm::uid)>(offsetof(record, perm) + offsetof(ipc_perm, uid)),   \
        record_field<decltype(ipc_perm::gid)>(offsetof(record, perm) + offsetof(ipc_perm, gid)), \
        record_field<decltype(ipc_perm::cuid)>(offsetof(record, perm) + offsetof(ipc_perm, cuid)), \
        record_field<decltype(ipc_perm::cgid)>(offsetof(record, perm) + offsetof(ipc_perm, cgid)), \
        record_field<decltype(ipc_perm::mode)>(offsetof(record, perm) + offsetof(ipc_perm, mode))

// The fields of each stat object, in element order.
constexpr RecordField MSG_FIELDS[] = {
    IPC_PERM_FIELDS(msqid_ds, msg_perm),
    IPC_FIELD(msqid_ds, msg_qnum),
    IPC_FIELD(msqid_ds, msg_qbytes),
    IPC_FIELD(msqid_ds, msg_lspid),
    IPC_FIELD(msqid_ds, msg_lrpid),
    IPC_FIELD(msqid_ds, msg_stime),
    IPC_FIELD(msqid_ds, msg_rtime),
    IPC_FIELD(msqid_ds, msg_ctime),
};
constexpr RecordField SEM_FIELDS[] = {
    IPC_PERM_FIELDS(semid_ds, sem_perm),
    IPC_FIELD(semid_ds, sem_ctime),
    IPC_FIELD(semid_ds, sem_otime),
    IPC_FIELD(semid_ds, sem_nsems),
};
constexpr RecordField SHM_FIELDS[] = {
    IPC_PERM_FIELDS(shmid_ds, shm_perm),
    IPC_FIELD(shmid_ds, shm_segsz),
    IPC_FIELD(shmid_ds, shm_lpid),
    IPC_FIELD(shmid_ds, shm_cpid),
    IPC_FIELD(shmid_ds, shm_nattch),
    IPC_FIELD(shmid_ds, shm_atime),
    IPC_FIELD(shmid_ds, shm_dtime),
    IPC_FIELD(shmid_ds, shm_ctime),
};
#undef IPC_PERM_FIELDS
#undef IPC_FIELD

static_assert(std::size(MSG_FIELDS) == 12 && std::size(SEM_FIELDS) == 8 && std::size(SHM_FIELDS) == 12);

// A stat class: its name, the size of its record and its fields.
struct StatClass {
    const char* name;
    std::size_t record_size;
    const RecordField* fields;
    std::size_t field_count;
};

constexpr StatClass STAT_CLASSES[] = {
    {"IPC::Msg::stat", sizeof(msqid_ds), MSG_FIELDS, std::size(MSG_FIELDS)},
    {"IPC::Semaphore::stat", sizeof(semid_ds), SEM_FIELDS, std::size(SEM_FIELDS)},
    {"IPC::SharedMem::stat", sizeof(shmid_ds), SHM_FIELDS, std::size(SHM_FIELDS)},
};

const StatClass& stat_class_of(CV* cv) {
    const IV index = CvXSUBANY(cv).any_iv;
    return STAT_CLASSES[index >= 0 && index < IV(std::size(STAT_CLASSES)) ? index : 0];
}

// The array behind obj, which must be an object of exactly this class.
AV* stat_array(SV* obj, const StatClass& cls, const char* method) {
    if (!Zarn_sv_isa(obj, cls.name) || SvTYPE(SvRV(obj)) != SVt_PVAV)
        Zarn_croak("Method %s not called a %s object", method, cls.name);
    return reinterpret_cast<AV*>(SvRV(obj));
}

void store_field(char* record, const RecordField& field, SV* value) {
    const std::uint64_t bits =
        field.is_signed ? static_cast<std::uint64_t>(SvIV(value)) : static_cast<std::uint64_t>(SvUV(value));
    if (field.size == 2) {
        const auto word = static_cast<std::uint16_t>(bits);
        std::memcpy(record + field.offset, &word, sizeof word);
    } else if (field.size == 4) {
        const auto word = static_cast<std::uint32_t>(bits);
        std::memcpy(record + field.offset, &word, sizeof word);
    } else {
        std::memcpy(record + field.offset, &bits, sizeof bits);
    }
}

SV* fetch_field(const char* record, const RecordField& field) {
    if (field.size == 2) {
        std::uint16_t word;
        std::memcpy(&word, record + field.offset, sizeof word);
        return field.is_signed ? Zarn_newSViv(static_cast<std::int16_t>(word)) : Zarn_newSVuv(word);
    }
    if (field.size == 4) {
        std::uint32_t word;
        std::memcpy(&word, record + field.offset, sizeof word);
        return field.is_signed ? Zarn_newSViv(static_cast<std::int32_t>(word)) : Zarn_newSVuv(word);
    }
    std::uint64_t word;
    std::memcpy(&word, record + field.offset, sizeof word);
    return field.is_signed ? Zarn_newSViv(static_cast<IV>(word)) : Zarn_newSVuv(word);
}

// pack(obj): the record built from the object's elements; a missing element
// leaves its field 0.
void XS_IPC__SysV__stat_pack(CV* cv) {
    const XsArgs args = xs_begin();
    const StatClass& cls = stat_class_of(cv);
    AV* list = stat_array(args[0], cls, "pack");
    SV* result = Zarn_sv_2mortal(Zarn_newSV(cls.record_size));
    Zarn_sv_setpvn(result, "", 0);
    Zarn_sv_grow(result, cls.record_size + 1);
    char* record = SvPVX(result);
    std::memset(record, 0, cls.record_size + 1);
    for (std::size_t i = 0; i < cls.field_count; ++i) {
        SV** element = Zarn_av_fetch(list, static_cast<I32>(i), 0);
        if (element && *element) store_field(record, cls.fields[i], *element);
    }
    SvCUR(result) = cls.record_size;
    xs_return_one(args, result);
}

// unpack(obj, ds): fills the object's elements from a record of the exact
// size and returns the object.
void XS_IPC__SysV__stat_unpack(CV* cv) {
    const XsArgs args = xs_begin();
    const StatClass& cls = stat_class_of(cv);
    SV* obj = args[0];
    STRLEN len = 0;
    const char* record = SvPV(args[1], len);
    AV* list = stat_array(obj, cls, "unpack");
    if (len != cls.record_size)
        Zarn_croak("Bad arg length for %s, length is %d, should be %d", cls.name, static_cast<int>(len),
                   static_cast<int>(cls.record_size));
    for (std::size_t i = 0; i < cls.field_count; ++i) {
        SV* value = fetch_field(record, cls.fields[i]);
        if (!Zarn_av_store(list, static_cast<I32>(i), value)) SvREFCNT_dec(value);
    }
    xs_return_one(args, obj);
}

// The address an address value holds: a string of exactly a pointer's size.
void* address_of(SV* sv) {
    if (!SvPOK(sv) || SvCUR(sv) != sizeof(void*)) Zarn_croak("invalid address value");
    void* address;
    std::memcpy(&address, SvPVX(sv), sizeof address);
    return address;
}

SV* address_value(const void* address) {
    return Zarn_sv_2mortal(Zarn_newSVpvn(reinterpret_cast<const char*>(&address), sizeof address));
}

// The project id of ftok: 1 for undef, an integer as it is, the byte of a
// one-character string.
int project_id(SV* id) {
    if (!SvOK(id)) return 1;
    if (SvIOK(id)) return static_cast<int>(SvIVX(id));
    if (SvPOK(id) && SvCUR(id) == 1) return static_cast<signed char>(SvPVX(id)[0]);
    Zarn_croak("invalid project id");
}

void XS_IPC__SysV_ftok(CV*) {
    const XsArgs args = xs_begin();
    STRLEN len = 0;
    const char* path = SvPV(args[0], len);
    const int id = project_id(args.items > 1 ? args[1] : &ZN_sv_undef);
    const key_t key = ftok(path, id);
    xs_return_one(args, key == static_cast<key_t>(-1) ? &ZN_sv_undef
                                                      : Zarn_sv_2mortal(Zarn_newSViv(key)));
}

void XS_IPC__SysV_shmat(CV*) {
    const XsArgs args = xs_begin();
    const int id = static_cast<int>(SvIV(args[0]));
    const void* wanted = SvOK(args[1]) ? address_of(args[1]) : nullptr;
    const int flag = static_cast<int>(SvIV(args[2]));
    void* attached = shmat(id, wanted, flag);
    xs_return_one(args, attached == reinterpret_cast<void*>(-1) ? &ZN_sv_undef : address_value(attached));
}

void XS_IPC__SysV_shmdt(CV*) {
    const XsArgs args = xs_begin();
    const int status = shmdt(address_of(args[0]));
    xs_return_one(args, status == -1 ? &ZN_sv_undef : Zarn_sv_2mortal(Zarn_newSViv(status)));
}

// pos and size of memread and memwrite: a negative count names no bytes
// that could be copied.
void check_span(IV pos, IV size, const char* sub) {
    if (pos < 0 || size < 0) Zarn_croak("Negative position or size for IPC::SysV::%s", sub);
}

// memread(addr, sv, pos, size): size bytes from addr + pos into sv.
void XS_IPC__SysV_memread(CV*) {
    const XsArgs args = xs_begin();
    const char* base = static_cast<const char*>(address_of(args[0]));
    SV* sv = args[1];
    const IV pos = SvIV(args[2]);
    const IV size = SvIV(args[3]);
    check_span(pos, size, "memread");
    Zarn_sv_setpvn(sv, base + pos, static_cast<STRLEN>(size));
    SvUTF8_off(sv);
    SvSETMAGIC(sv);
    if (ZN_tainting) Zarn_sv_taint(sv);
    xs_return_one(args, &ZN_sv_yes);
}

// memwrite(addr, sv, pos, size): exactly size bytes to addr + pos: the
// string, cut or padded with zero bytes.
void XS_IPC__SysV_memwrite(CV*) {
    const XsArgs args = xs_begin();
    char* base = static_cast<char*>(address_of(args[0]));
    const IV pos = SvIV(args[2]);
    const IV size = SvIV(args[3]);
    check_span(pos, size, "memwrite");
    STRLEN len = 0;
    const char* bytes = SvPV(args[1], len);
    const auto want = static_cast<STRLEN>(size);
    char* to = base + pos;
    if (want <= len) {
        std::memcpy(to, bytes, want);
    } else {
        std::memcpy(to, bytes, len);
        std::memset(to + len, 0, want - len);
    }
    xs_return_one(args, &ZN_sv_yes);
}

void XS_IPC__SysV__constant(CV*) { xs_name_constant_reply(NAMES, PACKAGE); }

constexpr XsSub SUBS[] = {
    {"IPC::Msg::stat::pack", XS_IPC__SysV__stat_pack, "$", {1, 1, "obj"}, 0},
    {"IPC::Msg::stat::unpack", XS_IPC__SysV__stat_unpack, "$$", {2, 2, "obj, ds"}, 0},
    {"IPC::Semaphore::stat::pack", XS_IPC__SysV__stat_pack, "$", {1, 1, "obj"}, 1},
    {"IPC::Semaphore::stat::unpack", XS_IPC__SysV__stat_unpack, "$$", {2, 2, "obj, ds"}, 1},
    {"IPC::SharedMem::stat::pack", XS_IPC__SysV__stat_pack, "$", {1, 1, "obj"}, 2},
    {"IPC::SharedMem::stat::unpack", XS_IPC__SysV__stat_unpack, "$$", {2, 2, "obj, ds"}, 2},
    {"IPC::SysV::ftok", XS_IPC__SysV_ftok, "$;$", {1, 2, "path, id = &ZN_sv_undef"}},
    {"IPC::SysV::shmat", XS_IPC__SysV_shmat, "$$$", {3, 3, "id, addr, flag"}},
    {"IPC::SysV::shmdt", XS_IPC__SysV_shmdt, "$", {1, 1, "addr"}},
    {"IPC::SysV::memread", XS_IPC__SysV_memread, "$$$$", {4, 4, "addr, sv, pos, size"}},
    {"IPC::SysV::memwrite", XS_IPC__SysV_memwrite, "$$$$", {4, 4, "addr, sv, pos, size"}},
    {"IPC::SysV::_constant", XS_IPC__SysV__constant, "$", {1, 1, "sv"}},
};

}  // namespace

extern "C" void boot_IPC__SysV(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<SUBS>(MODULE_FILE);
    xs_boot_end(args);
}
