// The System V IPC operators: msgget, semget, shmget; msgctl, semctl,
// shmctl; msgsnd, msgrcv, semop, shmread and shmwrite.  Three run
// functions dispatch on their op type to the routines below, which convert
// the operands and call the system.  Scripts pass the system's records
// (message buffers, semaphore operations, control records) as strings.
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "compile/cop.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "base/util.h"
#include "base/zarn_types.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/mg.h"
#include "io/io.h"

namespace {

// The argument union of semctl, which the caller declares.
union semun_arg {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
    void* any;
};

// A message buffer starts with the message type, a native long.
constexpr STRLEN MSG_TYPE_SIZE = sizeof(long);
// A semaphore operation: three shorts (number, operation, flags).
constexpr STRLEN SEMOP_SIZE = 3 * sizeof(short);
static_assert(SEMOP_SIZE == 6, "semaphore operation record");

// Returned by Zarn_pp_semctl for a result of 0, so that success stays true in a condition and
// still counts as zero in arithmetic.
constexpr char ZERO_BUT_TRUE[] = "0 but true";

inline I32 S_i32(SV* sv) { return static_cast<I32>(SvIV(sv)); }

// The integer part of a number as a key, without undefined conversions.
key_t S_key_of(SV* sv) {
    const double d = SvNV(sv);
    if (std::isnan(d)) return 0;
    // Values out of range are clamped, not wrapped: 4294967295 gives 2147483647, and 3.9 is cut to
    // 3.
    if (d >= 2147483647.0) return static_cast<key_t>(I32_MAX);
    if (d <= -2147483648.0) return static_cast<key_t>(I32_MIN);
    return static_cast<key_t>(d);
}

inline void S_taint(SV* sv) {
    if (ZN_tainting) Zarn_sv_magic(sv, nullptr, ZARN_MAGIC_taint, nullptr, 0);
}

// Makes sv a plain byte string with room for size + 1 bytes; its buffer.
char* S_force_buffer(SV* sv, STRLEN size) {
    // The string's length is not updated here; callers use S_set_length once the system has filled
    // the buffer. The pointer comes from the final grow, since growing may move the bytes.
    STRLEN len;
    (void)Zarn_sv_pvn_force(sv, &len);
    SvOK_off_flags(sv);
    SvPOK_on(sv);
    return Zarn_sv_grow(sv, size + 1);
}
// The string's length set to len, zero-terminated.
void S_set_length(SV* sv, STRLEN len) {
    // len must not exceed the size given to S_force_buffer, whose one extra byte holds the
    // terminator.
    SvCUR(sv) = len;
    SvPVX(sv)[len] = '\0';
}

inline SV* S_target() { return ZN_curpad[ZN_op->targ]; }

// Replaces the operands above mark with one result.
inline OP* S_result(I32 markix, SV* sv) {
    // The mark is kept as an index, so it still holds if the stack was moved while the operands
    // were being converted.
    SV** sp = stack_extend(ZN_stack_base + markix, 1);
    *++sp = sv;
    ZN_stack_sp = sp;
    return ZN_op->next;
}

}  // namespace

// ================================================================ the routines
extern "C" I32 Zarn_do_ipcget(I32 optype, SV** mark) {
    const key_t key = S_key_of(mark[1]);
    errno = 0;
    switch (optype) {
    case OP_MSGGET:
        return msgget(key, S_i32(mark[2]));
    case OP_SEMGET:
        return semget(key, S_i32(mark[2]), S_i32(mark[3]));
    case OP_SHMGET:
        return shmget(key, static_cast<size_t>(SvUV(mark[2])), S_i32(mark[3]));
    default:
        return -1;
    }
}

extern "C" I32 Zarn_do_ipcctl(I32 optype, SV** mark) {
    const I32 id = S_i32(mark[1]);
    // semctl takes a semaphore number between the id and the command, so its command and argument
    // sit one place higher than those of msgctl and shmctl.
    const I32 semnum = optype == OP_SEMCTL ? S_i32(mark[2]) : 0;
    SV** args = optype == OP_SEMCTL ? mark + 3 : mark + 2;
    const I32 cmd = S_i32(args[0]);
    SV* astr = args[1];

    // getinfo means the system fills the buffer. A nonzero infosize means the last operand is a
    // record; zero means it is a plain number.
    bool getinfo = cmd == IPC_STAT;
    STRLEN infosize = 0;
    if (cmd == IPC_STAT || cmd == IPC_SET) {
        infosize = optype == OP_MSGCTL   ? sizeof(struct msqid_ds)
                   : optype == OP_SHMCTL ? sizeof(struct shmid_ds)
                                         : sizeof(struct semid_ds);
    } else if (optype == OP_SEMCTL && (cmd == GETALL || cmd == SETALL)) {
        // The array for GETALL and SETALL has one short per semaphore, so the set is asked for its
        // count first: 5 semaphores need 10 bytes. If that query fails, its errno is left for the
        // script.
        struct semid_ds semds;
        semun_arg arg;
        arg.buf = &semds;
        if (semctl(id, 0, IPC_STAT, arg) == -1) return -1;
        infosize = static_cast<STRLEN>(semds.sem_nsems) * sizeof(short);
        getinfo = cmd == GETALL;
    }

    char* a;
    if (infosize) {
        if (getinfo) {
            a = S_force_buffer(astr, infosize);
        } else {
            STRLEN len;
            a = SvPV(astr, len);
            // The system is given no length and reads a full record from the pointer, so a string
            // of another size must be refused before the call.
            if (len != infosize)
                Zarn_croak("Bad arg length for %s, is %lu, should be %ld", OP_DESC(ZN_op),
                           static_cast<unsigned long>(len), static_cast<long>(infosize));
        }
    } else {
        // For the remaining commands the operand's integer value itself travels in the pointer
        // argument, as SETVAL needs.
        a = reinterpret_cast<char*>(static_cast<intptr_t>(SvIV(astr)));
    }

    errno = 0;
    I32 ret = -1;
    switch (optype) {
    case OP_MSGCTL:
        ret = msgctl(id, cmd, reinterpret_cast<struct msqid_ds*>(a));
        break;
    case OP_SEMCTL: {
        semun_arg arg;
        arg.any = a;
        ret = semctl(id, semnum, cmd, arg);
        break;
    }
    case OP_SHMCTL:
        ret = shmctl(id, cmd, reinterpret_cast<struct shmid_ds*>(a));
        break;
    default:
        break;
    }
    // Only a successful call sets the new length and runs set-magic on the script's variable.
    if (getinfo && ret >= 0) {
        S_set_length(astr, infosize);
        SvSETMAGIC(astr);
    }
    return ret;
}

extern "C" I32 Zarn_do_msgsnd(SV** mark) {
    const I32 id = S_i32(mark[1]);
    STRLEN len;
    const char* mbuf = SvPV(mark[2], len);
    const I32 flags = S_i32(mark[3]);
    // The system's size argument excludes the leading type. With an 8-byte long, a 13-byte string
    // sends 5 bytes of text; a string shorter than the type would make the subtraction wrap.
    if (len < MSG_TYPE_SIZE) Zarn_croak("Arg too short for msgsnd");
    errno = 0;
    return msgsnd(id, mbuf, len - MSG_TYPE_SIZE, flags);
}

extern "C" I32 Zarn_do_msgrcv(SV** mark) {
    const I32 id = S_i32(mark[1]);
    SV* mstr = mark[2];
    if (!SvOK(mstr)) Zarn_sv_setpvn(mstr, "", 0);
    const I32 msize = S_i32(mark[3]);
    const long mtype = static_cast<long>(SvIV(mark[4]));
    const I32 flags = S_i32(mark[5]);
    // A negative size would ask the system to write past the buffer.
    if (msize < 0) {
        errno = EINVAL;
        return -1;
    }
    // msize counts the text alone, so room for the type is added. The returned count excludes the
    // type too, which is why it is added again for the final length.
    char* mbuf = S_force_buffer(mstr, MSG_TYPE_SIZE + static_cast<STRLEN>(msize));
    errno = 0;
    const ssize_t ret = msgrcv(id, mbuf, static_cast<size_t>(msize), mtype, flags);
    if (ret >= 0) {
        S_set_length(mstr, MSG_TYPE_SIZE + static_cast<STRLEN>(ret));
        S_taint(mstr);
    }
    return static_cast<I32>(ret);
}

extern "C" I32 Zarn_do_semop(SV** mark) {
    const I32 id = S_i32(mark[1]);
    SV* opstr = mark[2];
    STRLEN len;
    char* opbuf = SvPV(opstr, len);
    // The string must hold at least one whole 6-byte record: 12 bytes are two operations, while 0
    // or 14 bytes fail with EINVAL.
    if (len < SEMOP_SIZE || len % SEMOP_SIZE != 0) {
        errno = EINVAL;
        return -1;
    }
    errno = 0;
    const STRLEN nsops = len / SEMOP_SIZE;
    // Records are copied field by field, so the script's packed layout does not depend on how
    // struct sembuf is laid out. memcpy is used because the string bytes need not be aligned for
    // short.
    auto* ops = static_cast<struct sembuf*>(Zarn_safesyscalloc(nsops, sizeof(struct sembuf)));
    for (STRLEN i = 0; i < nsops; ++i) {
        short f[3];
        std::memcpy(f, opbuf + i * SEMOP_SIZE, SEMOP_SIZE);
        ops[i].sem_num = static_cast<unsigned short>(f[0]);
        ops[i].sem_op = f[1];
        ops[i].sem_flg = f[2];
    }
    const I32 ret = semop(id, ops, nsops);
    for (STRLEN i = 0; i < nsops; ++i) {
        const short f[3] = {static_cast<short>(ops[i].sem_num), ops[i].sem_op, ops[i].sem_flg};
        // Written back only where the system changed a record: the buffer may be a shared constant.
        if (std::memcmp(opbuf + i * SEMOP_SIZE, f, SEMOP_SIZE) != 0) std::memcpy(opbuf + i * SEMOP_SIZE, f, SEMOP_SIZE);
    }
    Zarn_safesysfree(ops);
    return ret;
}

extern "C" I32 Zarn_do_shmio(I32 optype, SV** mark) {
    const I32 id = S_i32(mark[1]);
    SV* mstr = mark[2];
    const I32 mpos = S_i32(mark[3]);
    const I32 msize = S_i32(mark[4]);
    errno = 0;
    struct shmid_ds shmds;
    // The segment's real size is fetched before attaching, to bound the script's position and
    // size.
    if (shmctl(id, IPC_STAT, &shmds) == -1) return -1;
    // Negative values are rejected before the casts, and the 64-bit sum of two 32-bit values
    // cannot overflow. In a 100-byte segment position 90 with size 10 is accepted, and size 11
    // gives EFAULT.
    if (mpos < 0 || msize < 0 ||
        static_cast<U64>(mpos) + static_cast<U64>(msize) > static_cast<U64>(shmds.shm_segsz)) {
        errno = EFAULT;
        return -1;
    }
    // Reading attaches read-only, so it needs no write permission on the segment.
    void* seg = shmat(id, nullptr, optype == OP_SHMREAD ? SHM_RDONLY : 0);
    if (seg == reinterpret_cast<void*>(-1)) return -1;
    char* shm = static_cast<char*>(seg) + mpos;
    if (optype == OP_SHMREAD) {
        if (!SvOK(mstr)) Zarn_sv_setpvn(mstr, "", 0);
        char* buf = S_force_buffer(mstr, static_cast<STRLEN>(msize));
        std::memcpy(buf, shm, static_cast<size_t>(msize));
        S_set_length(mstr, static_cast<STRLEN>(msize));
        SvSETMAGIC(mstr);
        S_taint(mstr);
    } else {
        STRLEN len;
        const char* mbuf = SvPV(mstr, len);
        // Exactly msize bytes are written: a longer string is cut and a shorter one is padded with
        // zeros. "abc" with size 5 stores the three letters and two zero bytes.
        const STRLEN n = len < static_cast<STRLEN>(msize) ? len : static_cast<STRLEN>(msize);
        std::memcpy(shm, mbuf, n);
        std::memset(shm + n, 0, static_cast<size_t>(msize) - n);
    }
    // shmdt gives 0 on success, which Zarn_pp_shmwrite turns into 1.
    return shmdt(seg);
}

// ================================================================ run functions
extern "C" OP* Zarn_pp_semget(void) {
    const I32 markix = pop_mark();
    const I32 id = Zarn_do_ipcget(static_cast<I32>(OpTYPE(ZN_op)), ZN_stack_base + markix);
    // Only -1 means failure. An id of 0 is valid and is returned as a plain 0, so scripts must
    // test for definedness.
    if (id == -1) return S_result(markix, &ZN_sv_undef);
    SV* targ = S_target();
    Zarn_sv_setiv(targ, id);
    SvSETMAGIC(targ);
    return S_result(markix, targ);
}

extern "C" OP* Zarn_pp_semctl(void) {
    const I32 markix = pop_mark();
    const I32 ret = Zarn_do_ipcctl(static_cast<I32>(OpTYPE(ZN_op)), ZN_stack_base + markix);
    if (ret == -1) return S_result(markix, &ZN_sv_undef);
    SV* targ = S_target();
    if (ret == 0)
        Zarn_sv_setpvn(targ, ZERO_BUT_TRUE, sizeof ZERO_BUT_TRUE - 1);
    else
        Zarn_sv_setiv(targ, ret);
    SvSETMAGIC(targ);
    return S_result(markix, targ);
}

extern "C" OP* Zarn_pp_shmwrite(void) {
    // Serves the message, semop and shared memory operators; the default case covers both shmread
    // and shmwrite.
    const I32 markix = pop_mark();
    SV** mark = ZN_stack_base + markix;
    const unsigned optype = OpTYPE(ZN_op);
    I32 value;
    switch (optype) {
    case OP_MSGSND:
        value = Zarn_do_msgsnd(mark);
        break;
    case OP_MSGRCV:
        value = Zarn_do_msgrcv(mark);
        break;
    case OP_SEMOP:
        value = Zarn_do_semop(mark);
        break;
    default:
        value = Zarn_do_shmio(static_cast<I32>(optype), mark);
        break;
    }
    SV* targ = S_target();
    // The result is reduced to 1 or 0. msgrcv may return 0 for a message with no text, which still
    // counts as success; the script learns the received size from its buffer's length.
    Zarn_sv_setiv(targ, value >= 0 ? 1 : 0);
    SvSETMAGIC(targ);
    return S_result(markix, targ);
}
