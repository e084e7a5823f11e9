// B: the interpreter's own records (ops, values, magic records, hints
// entries) shown to scripts as read-only objects.
//
// An object is a reference to an integer scalar holding a record's address,
// blessed into the record's class.  Objects carry bare addresses and hold no
// count on the record.  Before an accessor reads through an address it checks
// that the address names a record it can read: a value must be a live head in
// the value arenas (or an immortal) whose body has the field read; an op, a
// magic record or a hints entry must be one this module handed out.  Anything
// else croaks instead of reading foreign memory.
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

#include "zarn.h"
#include "xsub.h"

namespace {

// Lets scripts look at the interpreter's internal records through blessed integers that hold
// addresses. The make_ functions turn a record into an object of a class chosen from the record
// itself, and the decode_ functions turn an object back into an address and check it before it is
// read. Most accessors pass one decoder and one reading lambda to accessor, so a failed check
// croaks before the read starts. Ops, magic records and hints entries are checked against sets
// filled when their objects are made, values and hash entries against the live arenas. The boot
// function installs the subs, the table of special values and the exported constants.
constexpr char MODULE_FILE[] = "B.cpp";
constexpr char MODULE_VERSION[] = "1.23";
constexpr char PACKAGE[] = "B";

// ---------------------------------------------------------------- classes
const char* const svclassnames[SVt_LAST] = {
    "B::NULL",   "B::BIND", "B::IV",   "B::NV", "B::PV", "B::PVIV", "B::PVNV", "B::PVMG",
    "B::REGEXP", "B::GV",   "B::PVLV", "B::AV", "B::HV", "B::CV",   "B::FM",   "B::IO",
};

// Indexes both opclassnames and opsizes, so the three must keep the same order. The numbers in the
// switch of cc_opclass belong to the opcode table and are not these.
enum OpClass : U8 {
    OPc_NULL,
    OPc_BASEOP,
    OPc_UNOP,
    OPc_BINOP,
    OPc_LOGOP,
    OPc_LISTOP,
    OPc_PMOP,
    OPc_SVOP,
    OPc_PADOP,
    OPc_PVOP,
    OPc_LOOP,
    OPc_COP,
    OPc_COUNT
};
const char* const opclassnames[OPc_COUNT] = {
    "B::NULL", "B::OP",   "B::UNOP",  "B::BINOP", "B::LOGOP", "B::LISTOP",
    "B::PMOP", "B::SVOP", "B::PADOP", "B::PVOP",  "B::LOOP",  "B::COP",
};
// Bytes of an op record of each class in this build.
const size_t opsizes[OPc_COUNT] = {
    0,
    sizeof(OP),
    sizeof(UNOP),
    sizeof(BINOP),
    sizeof(LOGOP),
    sizeof(LISTOP),
    sizeof(PMOP),
    sizeof(SVOP),
    sizeof(PADOP),
    sizeof(PVOP),
    sizeof(LOOP),
    sizeof(COP),
};

// ---------------------------------------------------------------- module state
constexpr int SPECIAL_COUNT = 7;
struct ModuleState {
    // Set to 1 by B::walkoptree_debug; walkoptree then calls an additional method on each op.
    int walkoptree_debug = 0;
    // The position in this array is what a B::SPECIAL object holds. Filled at boot by
    // fill_special_values.
    SV* special_values[SPECIAL_COUNT] = {};
};
ModuleState my_cxt;

// The records other than values that objects were made for, by kind: an
// accessor reads only an address handed out for its own kind.
enum RecordKind { REC_OP, REC_MAGIC, REC_HINTS, REC_KINDS };
// One set for each kind, so an address given out as a magic record is not accepted where an op is
// expected.
std::unordered_set<uintptr_t> handed_out_records[REC_KINDS];

void remember(RecordKind kind, const void* record) {
    // Null is left out, so handed_out refuses it; functions that accept a null object test for it
    // themselves.
    if (record) handed_out_records[kind].insert(reinterpret_cast<uintptr_t>(record));
}
bool handed_out(RecordKind kind, const void* record) {
    return record && handed_out_records[kind].count(reinterpret_cast<uintptr_t>(record)) != 0;
}

// ---------------------------------------------------------------- object makers
SV* bless_address(SV* result, const char* cls, const void* address) {
    // Makes result a reference to a new scalar blessed into cls and stores the address there as a
    // signed integer; decode_address casts the same way back, so high addresses survive the round
    // trip.
    Zarn_sv_setiv(Zarn_newSVrv(result, cls), static_cast<IV>(reinterpret_cast<uintptr_t>(address)));
    return result;
}

// The class of a value by its body type; "B::SV" for a head that has none
// (a freed one).
const char* value_class(const SV* sv) {
    const U32 type = sv->sv_flags & SVTYPEMASK;
    return type < SVt_LAST ? svclassnames[type] : "B::SV";
}

// Values in the special table become B::SPECIAL objects holding their index instead of an address.
// A null value matches entry 0, so value_class below is not reached with null.
SV* make_sv_object(SV* result, SV* value) {
    for (int i = 0; i < SPECIAL_COUNT; ++i) {
        if (value == my_cxt.special_values[i]) {
            Zarn_sv_setiv(Zarn_newSVrv(result, "B::SPECIAL"), i);
            return result;
        }
    }
    return bless_address(result, value_class(value), value);
}

// Wraps a value that was made just for this object and takes over the caller's count on it.
SV* make_temp_object(SV* result, SV* temp) {
    SV* inner = Zarn_newSVrv(result, value_class(temp));
    Zarn_sv_setiv(inner, static_cast<IV>(reinterpret_cast<uintptr_t>(temp)));
    // Ties temp to the inner scalar before the count is dropped on the next line. In the other
    // order temp could be freed while the object still holds its address.
    Zarn_sv_magicext(inner, temp, 0, nullptr, nullptr, 0);
    SvREFCNT_dec(temp);
    return result;
}

// mask is either one of the marker pointers in the special table or a buffer whose first STRLEN is
// its length in bytes.
SV* make_warnings_object(SV* result, STRLEN* mask) {
    SV* as_value = reinterpret_cast<SV*>(mask);
    // The comparison must come before the buffer is read, because a marker is not a buffer. A null
    // mask ends at index 0.
    for (int i = SPECIAL_COUNT - 1; i >= 0; --i) {
        if (as_value == my_cxt.special_values[i]) {
            Zarn_sv_setiv(Zarn_newSVrv(result, "B::SPECIAL"), i);
            return result;
        }
    }
    // Copies *mask bytes starting just behind the length word, so a stored length of 12 gives a
    // string of 12 bytes without the length itself.
    return make_temp_object(result, Zarn_newSVpvn(reinterpret_cast<const char*>(mask + 1), *mask));
}

bool value_defined(SV* sv) {
    // A value of type SVt_BIND is judged by the value it refers to.
    if (SvTYPE(sv) == SVt_BIND && SvRV(sv)) sv = SvRV(sv);
    return (SvFLAGS(sv) & 0xFF00) != 0;
}

SV* make_cop_io_object(SV* result, const COP* cop) {
    // The settings are written into a scratch value first; if that stays undefined the result is
    // the null object, B::SPECIAL 0.
    SV* scratch = Zarn_newSV(0);
    Zarn_emulate_cop_io(cop, scratch);
    if (value_defined(scratch))
        make_temp_object(result, Zarn_newSVsv(scratch));
    else
        make_sv_object(result, nullptr);
    // Can go now, since the object holds a copy made by Zarn_newSVsv.
    SvREFCNT_dec(scratch);
    return result;
}

SV* make_mg_object(SV* result, MAGIC* mg) {
    // Recording the address here is what lets the B::MAGIC accessors accept the object later.
    remember(REC_MAGIC, mg);
    return bless_address(result, "B::MAGIC", mg);
}

// ---------------------------------------------------------------- op classes
int cc_opclass(const OP* o) {
    // Tells which record layout an op has, from its type and flags as they are now. The decoders
    // rely on it to decide which fields exist, so a wrong answer would have them read past the end
    // of a smaller record.
    if (!o) return OPc_NULL;
    const unsigned type = OpTYPE(o);
    // A nulled op has no class of its own left, so the presence of children decides.
    if (type == OP_NULL) return (o->flags & OPf_KIDS) ? OPc_UNOP : OPc_BASEOP;
    if (type == OP_SASSIGN) return (o->op_private & OPpASSIGN_BACKWARDS) ? OPc_UNOP : OPc_BINOP;
    if (type == OP_AELEMFAST) return (o->flags & OPf_SPECIAL) ? OPc_BASEOP : OPc_SVOP;
    // Must stand before the switch, since types from MAXO on have no entry in ZN_opargs.
    if (type >= MAXO) return OPc_BASEOP;
    switch (OA_class_of(ZN_opargs[type])) {
        case 0: return OPc_BASEOP;
        case 1: return OPc_UNOP;
        case 2: return OPc_BINOP;
        case 3: return OPc_LOGOP;
        case 4: return OPc_LISTOP;
        case 5: return OPc_PMOP;
        case 6: return OPc_SVOP;
        case 7: return OPc_PADOP;
        case 8:
            // The same opcode keeps a value in its slot when either UTF flag is set and a plain
            // byte table otherwise.
            return (o->op_private & (OPpTRANS_FROM_UTF | OPpTRANS_TO_UTF)) ? OPc_SVOP : OPc_PVOP;
        case 9: return OPc_LOOP;
        case 10: return OPc_COP;
        // Such an opcode comes with or without an operand; with children it is laid out as a UNOP.
        case 11: return (o->flags & OPf_KIDS) ? OPc_UNOP : OPc_BASEOP;
        case 12:
            // Three layouts share this class number: children mean a UNOP, the reference flag
            // without children means an SVOP, and neither means a bare op.
            if (o->flags & OPf_KIDS) return OPc_UNOP;
            return (o->flags & OPf_REF) ? OPc_SVOP : OPc_BASEOP;
        case 13:
            // Here the stacked flag tells of an operand; without it the special flag separates a
            // bare op from one that carries a string.
            if (o->flags & OPf_STACKED) return OPc_UNOP;
            return (o->flags & OPf_SPECIAL) ? OPc_BASEOP : OPc_PVOP;
        // Falls back on the smallest record, whose fields the other classes have as well.
        default:
            Zarn_warn("can't determine class of operator %s, assuming BASEOP\n", ZN_op_name[type]);
            return OPc_BASEOP;
    }
}

const char* cc_opclassname(const OP* o) { return opclassnames[cc_opclass(o)]; }

// A null op becomes a B::NULL object with address 0 and is not remembered, so the field accessors
// croak on it.
SV* make_op_object(SV* result, const OP* o) {
    remember(REC_OP, o);
    return bless_address(result, cc_opclassname(o), o);
}

SV* new_op_object(const OP* o) { return make_op_object(Zarn_sv_newmortal(), o); }
SV* new_sv_object(SV* value) { return make_sv_object(Zarn_sv_newmortal(), value); }

// ---------------------------------------------------------------- decoding
void* decode_address(SV* arg, const char* param) {
    // Gets back the number in an object without judging it; each caller has to check the address
    // before reading through it.
    if (!SvROK(arg)) Zarn_croak("%s is not a reference", param);
    SV* inner = SvRV(arg);
    // A scalar that already holds an integer is read directly, anything else is converted as a
    // number.
    const IV iv = SvIOK(inner) ? SvIVX(inner) : Zarn_sv_2iv_flags(inner, SV_GMAGIC);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(iv));
}

// Marked noreturn, so that the decoders may end with this call and need no return value after it.
[[noreturn]] void croak_invalid(const char* param) {
    Zarn_croak("%s is not a valid B object", param);
}

bool is_immortal(const SV* sv) {
    return sv == &ZN_sv_undef || sv == &ZN_sv_yes || sv == &ZN_sv_no || sv == &ZN_sv_placeholder;
}

// A live value head: an immortal, or a used slot of a head arena.
bool is_live_value(const SV* sv) {
    // The immortals are variables of the interpreter and lie in no arena, so they are compared
    // first.
    if (is_immortal(sv)) return true;
    const uintptr_t p = reinterpret_cast<uintptr_t>(sv);
    // Slot 0 of an arena is its header: sv_any links to the next arena and sv_refcnt holds the
    // number of slots, header included. Values therefore begin at arena + 1.
    for (const SV* arena = ZN_sv_arenaroot; arena; arena = static_cast<const SV*>(arena->sv_any)) {
        const uintptr_t first = reinterpret_cast<uintptr_t>(arena + 1);
        const uintptr_t end = reinterpret_cast<uintptr_t>(arena + arena->sv_refcnt);
        if (p < first || p >= end) continue;
        // An address inside an arena that is not on a slot boundary points into the middle of a
        // head. No other arena can hold it, so the search ends.
        if ((p - first) % sizeof(SV) != 0) return false;
        // A slot whose type bits are all set is free. sv is read only here, once it is known to be
        // a slot.
        return (sv->sv_flags & SVTYPEMASK) != SVTYPEMASK;
    }
    return false;
}

SV* decode_value(SV* arg, const char* param) {
    SV* sv = static_cast<SV*>(decode_address(arg, param));
    // Both tests come before sv is read, which makes this the gate that the decoders of value
    // objects pass through.
    if (!sv || !is_live_value(sv)) croak_invalid(param);
    return sv;
}

// Does the value's body hold `width` bytes at `offset` of the body prefix?
bool has_body_field(const SV* sv, size_t offset, size_t width) {
    const svtype type = SvTYPE(sv);
    // A plain integer has no body of its own; its number sits in the head where the integer field
    // can still reach it. A reference of the same type uses that slot for its target, so it is
    // refused.
    if (type == SVt_IV) return offset == offsetof(XPVMG, xiv_u) && !SvROK(sv);
    // sv_any is the pointer to the body; without it there is nothing to read, whatever the type.
    if (type >= SVt_LAST || !sv->sv_any) return false;
    const body_details& bd = bodies_by_type[type];
    if (bd.body_size == 0) return false;
    // Bodies are allocated without the leading fields their type does not use, and bd.offset tells
    // where the stored part begins. With offset 16 and size 16, bytes 16 to 31 exist: a field of 8
    // at 24 passes, one at 32 fails.
    return offset >= bd.offset && offset + width <= size_t(bd.offset) + bd.body_size;
}

SV* decode_with_field(SV* arg, const char* param, size_t offset, size_t width) {
    SV* sv = decode_value(arg, param);
    if (!has_body_field(sv, offset, width)) croak_invalid(param);
    return sv;
}

// For fields that belong to particular types: the type must match one in the list and the body
// must be present.
SV* decode_typed(SV* arg, const char* param, std::initializer_list<svtype> types) {
    SV* sv = decode_value(arg, param);
    for (svtype t : types)
        if (SvTYPE(sv) == t && sv->sv_any) return sv;
    croak_invalid(param);
}

OP* decode_op(SV* arg) {
    OP* o = static_cast<OP*>(decode_address(arg, "o"));
    // Refuses null too, since it was never remembered. The set answers without touching the memory
    // at o.
    if (!handed_out(REC_OP, o)) croak_invalid("o");
    return o;
}

// An op whose class is one of `classes`, so that its record has the field.
OP* decode_op_of(SV* arg, std::initializer_list<int> classes) {
    OP* o = decode_op(arg);
    // The class is worked out from the op itself, not from the package the object is blessed into,
    // so reblessing an object opens no further fields.
    const int cls = cc_opclass(o);
    for (int c : classes)
        if (c == cls) return o;
    croak_invalid("o");
}

// The classes whose records have `first`. OPc_COP and the value and string classes are missing
// because they have no child pointer.
constexpr std::initializer_list<int> UNOP_FAMILY = {OPc_UNOP,   OPc_BINOP, OPc_LOGOP,
                                                    OPc_LISTOP, OPc_PMOP,  OPc_LOOP};
// OPc_LOGOP is absent: after `first` its record has `other` where these have `last`.
constexpr std::initializer_list<int> LAST_FAMILY = {OPc_BINOP, OPc_LISTOP, OPc_PMOP, OPc_LOOP};

// Decoders of op objects, by the classes whose records have the field read.
OP* op_any(SV* arg) {
    // Lists each class except OPc_NULL, for the fields that the basic op record has.
    return decode_op_of(arg, {OPc_BASEOP, OPc_UNOP, OPc_BINOP, OPc_LOGOP, OPc_LISTOP, OPc_PMOP,
                              OPc_SVOP, OPc_PADOP, OPc_PVOP, OPc_LOOP, OPc_COP});
}
OP* op_unop_family(SV* arg) { return decode_op_of(arg, UNOP_FAMILY); }
OP* op_last_family(SV* arg) { return decode_op_of(arg, LAST_FAMILY); }
OP* op_logop(SV* arg) { return decode_op_of(arg, {OPc_LOGOP}); }
OP* op_pmop(SV* arg) { return decode_op_of(arg, {OPc_PMOP}); }
OP* op_svop(SV* arg) { return decode_op_of(arg, {OPc_SVOP}); }
OP* op_padop(SV* arg) { return decode_op_of(arg, {OPc_PADOP}); }
OP* op_pvop(SV* arg) { return decode_op_of(arg, {OPc_PVOP}); }
OP* op_loop(SV* arg) { return decode_op_of(arg, {OPc_LOOP}); }
OP* op_cop(SV* arg) { return decode_op_of(arg, {OPc_COP}); }

// ---------------------------------------------------------------- results
void return_pvn(const XsArgs& args, const char* s, STRLEN len) {
    // Copies the bytes into the sub's target value, so s need not outlive the call.
    SV* targ = xs_target();
    Zarn_sv_setpvn(targ, s, len);
    SvSETMAGIC(targ);
    xs_return_one(args, targ);
}
// A NUL-terminated string, or undef for a null pointer.
void return_cstr(const XsArgs& args, const char* s) {
    // A fresh mortal is undefined, which is how a missing name reaches the script.
    if (!s) return xs_return_one(args, Zarn_sv_newmortal());
    return_pvn(args, s, strlen(s));
}
void return_new(const XsArgs& args, SV* fresh) { xs_return_one(args, Zarn_sv_2mortal(fresh)); }
void return_yes_no(const XsArgs& args, bool yes) {
    xs_return_one(args, yes ? &ZN_sv_yes : &ZN_sv_no);
}

// An accessor of its one object argument: decode the object into the record
// it names, read the record.
template <typename Decode, typename Read>
void accessor(Decode decode, Read read) {
    // The shared body of most accessors. decode croaks on a bad object, so read gets a checked
    // record, and it must itself place the result through one of the return functions.
    const XsArgs args = xs_begin();
    read(args, decode(args[0]));
}

// ---------------------------------------------------------------- walks
void call_method_on(SV* invocant, const char* method) {
    // The pointer is taken from stack_extend because making room can move the stack.
    SV** sp = stack_extend(ZN_stack_sp, 1);
    // The mark goes below the invocant, so the method sees exactly one argument.
    push_mark(sp);
    *++sp = invocant;
    ZN_stack_sp = sp;
    // G_DISCARD drops whatever the method returns, which leaves the stack as it was.
    Zarn_call_method(method, G_DISCARD);
}

// Makes an existing reference stand for another op. Going through make_op_object also records that
// op, without which the check in the next walkoptree call would croak.
void repoint(SV* copy, const OP* o) { make_op_object(copy, o); }

// Bounds the recursion of walkoptree and oplist, so that a very deep or circular structure ends in
// a croak and not in an exhausted C stack.
constexpr int MAX_WALK_DEPTH = 10000;

// Visits an op before its children and calls the named method on an object for each. Children are
// taken in sibling order, and a pattern op's replacement tree follows them.
void walkoptree(SV* opsv, const char* method, int depth) {
    if (!SvROK(opsv)) Zarn_croak("opsv is not a reference");
    if (depth > MAX_WALK_DEPTH) Zarn_croak("op tree too deep to walk");
    // The walk repoints its object from child to child; working on a copy keeps the caller's
    // variable on its own op.
    opsv = Zarn_sv_mortalcopy(opsv);
    OP* o = static_cast<OP*>(decode_address(opsv, "opsv"));
    // A null op is let through: the method is still called on the B::NULL object, and the walk
    // returns right after.
    if (o && !handed_out(REC_OP, o)) croak_invalid("opsv");
    // The debug method runs ahead of the real one, on the same object.
    if (my_cxt.walkoptree_debug) call_method_on(opsv, "walkoptree_debug");
    call_method_on(opsv, method);
    if (!o) return;
    if (o->flags & OPf_KIDS) {
        for (OP* kid = cUNOPx(o)->first; kid; kid = kid->sibling) {
            repoint(opsv, kid);
            walkoptree(opsv, method, depth + 1);
        }
    }
    // For OP_PUSHRE that place holds a glob and not an op, as pmreplroot_object shows, so it must
    // not be walked.
    if (cc_opclass(o) == OPc_PMOP && OpTYPE(o) != OP_PUSHRE && cPMOPx(o)->pmreplroot) {
        repoint(opsv, cPMOPx(o)->pmreplroot);
        walkoptree(opsv, method, depth + 1);
    }
}

// Lists ops in the order they run, by following `next` and descending into side branches. The
// objects of a branch come right after the op that leads to it, before the main chain goes on.
void oplist(OP* o, XsResults& out, int depth) {
    if (depth > MAX_WALK_DEPTH) Zarn_croak("op tree too deep to walk");
    for (; o; o = o->next) {
        // The flag doubles as the mark for ops not yet listed. Chains that meet again or loop back
        // stop here at the first op already seen.
        if (!OpOPT(o)) break;
        // Cleared before descending, so a branch that leads back to this op ends. It is not set
        // again afterwards.
        OpTWBIT_set(o, OPtw_OPT, false);
        out.push(new_op_object(o));
        const unsigned type = OpTYPE(o);
        if (type == OP_SUBST) {
            oplist(cPMOPx(o)->pmreplstart, out, depth + 1);
        } else if (type == OP_SORT &&
                   (o->flags & (OPf_STACKED | OPf_SPECIAL)) == (OPf_STACKED | OPf_SPECIAL)) {
            // Each step down tests for a child first, so an unusual shape yields null and the
            // block is left out.
            OP* block = cUNOPx(o)->first ? cUNOPx(o)->first->sibling : nullptr;
            OP* inner = block && (block->flags & OPf_KIDS) ? cUNOPx(block)->first : nullptr;
            inner = inner && (inner->flags & OPf_KIDS) ? cUNOPx(inner)->first : nullptr;
            if (inner) oplist(inner->next, out, depth + 1);
        } else if (type < MAXO) {
            const unsigned cls = OA_class_of(ZN_opargs[type]);
            if (cls == OC_LOGOP) {
                oplist(cLOGOPx(o)->other, out, depth + 1);
            } else if (cls == OC_LOOP) {
                // A loop has three ways on: leaving it, going to the next round and starting the
                // round again. Each may reach ops that the main chain does not.
                oplist(cLOOPx(o)->lastop, out, depth + 1);
                oplist(cLOOPx(o)->nextop, out, depth + 1);
                oplist(cLOOPx(o)->redoop, out, depth + 1);
            }
        }
    }
}

void XS_B_walkoptree(CV*) {
    const XsArgs args = xs_begin();
    STRLEN len = 0;
    const char* name = SvPV(args[1], len);
    // Copied because name points into the argument's buffer, and the walk runs script code that
    // could change that value.
    const std::string method(name, len);
    walkoptree(args[0], method.c_str(), 0);
    xs_return_empty(args);
}

// With one argument, that argument is the switch; with more, the second is.
void XS_B_walkoptree_debug(CV*) {
    const XsArgs args = xs_begin();
    const int before = my_cxt.walkoptree_debug;
    if (args.items >= 1) {
        SV* flag = args.items >= 2 ? args[1] : args[0];
        // A false argument changes nothing: the switch can be turned on here but not off. The
        // value returned is the one from before the call.
        if (Zarn_sv_true(flag)) my_cxt.walkoptree_debug = 1;
    }
    xs_return_iv(args, before);
}

void XS_B__OP_oplist(CV*) {
    const XsArgs args = xs_begin();
    OP* o = decode_op(args[0]);
    // oplist pushes onto the result list as it goes, and out.done closes the list after the whole
    // walk.
    XsResults out(args);
    oplist(o, out, 0);
    out.done();
}

// ---------------------------------------------------------------- globals
// A global shown as a value object; the functions take no argument.
void return_global(SV* value) {
    // Each caller passes the global's value at the time of the call. A null global comes out as
    // B::SPECIAL 0.
    const XsArgs args = xs_begin();
    xs_return_one(args, new_sv_object(value));
}

void XS_B_init_av(CV*) { return_global(reinterpret_cast<SV*>(ZN_initav)); }
void XS_B_check_av(CV*) { return_global(reinterpret_cast<SV*>(ZN_checkav_save)); }
void XS_B_unitcheck_av(CV*) { return_global(reinterpret_cast<SV*>(ZN_unitcheckav_save)); }
void XS_B_begin_av(CV*) { return_global(reinterpret_cast<SV*>(ZN_beginav_save)); }
void XS_B_end_av(CV*) { return_global(reinterpret_cast<SV*>(ZN_endav)); }
void XS_B_inc_gv(CV*) { return_global(reinterpret_cast<SV*>(ZN_incgv)); }
void XS_B_main_cv(CV*) { return_global(reinterpret_cast<SV*>(ZN_main_cv)); }
void XS_B_sv_undef(CV*) { return_global(reinterpret_cast<SV*>(&ZN_sv_undef)); }
void XS_B_sv_yes(CV*) { return_global(reinterpret_cast<SV*>(&ZN_sv_yes)); }
void XS_B_sv_no(CV*) { return_global(reinterpret_cast<SV*>(&ZN_sv_no)); }
void XS_B_curstash(CV*) { return_global(reinterpret_cast<SV*>(ZN_curstash)); }
void XS_B_defstash(CV*) { return_global(reinterpret_cast<SV*>(ZN_defstash)); }
void XS_B_formfeed(CV*) { return_global(reinterpret_cast<SV*>(ZN_formfeed)); }
void XS_B_warnhook(CV*) { return_global(reinterpret_cast<SV*>(ZN_warnhook)); }
void XS_B_diehook(CV*) { return_global(reinterpret_cast<SV*>(ZN_diehook)); }

void XS_B_comppadlist(CV*) {
    const XsArgs args = xs_begin();
    // Takes the main program's code value when there is one, else the one being compiled; with
    // neither, the null object is returned.
    CV* code = ZN_main_cv ? ZN_main_cv : ZN_compcv;
    SV* padlist = code ? reinterpret_cast<SV*>(CvPADLIST(code)) : nullptr;
    xs_return_one(args, new_sv_object(padlist));
}

void XS_B_main_root(CV*) {
    const XsArgs args = xs_begin();
    // Before there is a main program the root is null and the script gets a B::NULL object.
    xs_return_one(args, new_op_object(ZN_main_root));
}
void XS_B_main_start(CV*) {
    const XsArgs args = xs_begin();
    xs_return_one(args, new_op_object(ZN_main_start));
}
void XS_B_amagic_generation(CV*) {
    const XsArgs args = xs_begin();
    xs_return_iv(args, static_cast<IV>(ZN_amagic_generation));
}
void XS_B_sub_generation(CV*) {
    const XsArgs args = xs_begin();
    xs_return_iv(args, static_cast<IV>(ZN_sub_generation));
}
void XS_B_dowarn(CV*) {
    const XsArgs args = xs_begin();
    xs_return_uv(args, ZN_dowarn);
}
void XS_B_minus_c(CV*) {
    const XsArgs args = xs_begin();
    // Sets the interpreter's own switch, not a setting of this module, and returns nothing.
    ZN_minus_c = 1;
    xs_return_empty(args);
}
void XS_B_save_BEGINs(CV*) {
    const XsArgs args = xs_begin();
    // Asks the interpreter to keep BEGIN blocks; B::begin_av reads a separate saved list.
    ZN_savebegin = true;
    xs_return_empty(args);
}
void XS_B_threadsv_names(CV*) {
    const XsArgs args = xs_begin();
    // Takes no argument and gives back an empty list.
    xs_return_empty(args);
}

void XS_B_address(CV*) {
    const XsArgs args = xs_begin();
    SV* sv = args[0];
    // This is the address of the scalar passed in, not of what it refers to; for the referent use
    // B::svref_2object.
    xs_return_iv(args, static_cast<IV>(reinterpret_cast<uintptr_t>(sv)));
}

void XS_B_svref_2object(CV*) {
    const XsArgs args = xs_begin();
    SV* sv = args[0];
    // Without a reference there is no referent to show, so a plain value croaks instead of
    // yielding an object for itself.
    if (!SvROK(sv)) Zarn_croak("argument is not a reference");
    xs_return_one(args, new_sv_object(SvRV(sv)));
}

void XS_B_opnumber(CV*) {
    const XsArgs args = xs_begin();
    SV* sv = args[0];
    STRLEN len = 0;
    const char* name = SvPV(sv, len);
    // The prefix is optional, so "pp_const" and "const" find the same number. The length test
    // comes first, so memcmp does not read past a shorter name.
    if (len >= 3 && std::memcmp(name, "pp_", 3) == 0) name += 3;
    // Stays -1 when no opcode has that name, so a script can tell a miss from opcode 0.
    IV found = -1;
    for (unsigned i = 0; i < MAXO; ++i) {
        if (std::strcmp(name, ZN_op_name[i]) == 0) {
            found = i;
            break;
        }
    }
    return_new(args, Zarn_newSViv(found));
}

void XS_B_ppname(CV*) {
    const XsArgs args = xs_begin();
    SV* sv = args[0];
    // Keeps the low 32 bits, going through unsigned types so that the cut is well defined:
    // 4294967297 is looked up as 1.
    const I32 opnum = static_cast<I32>(static_cast<U32>(static_cast<UV>(SvIV(sv))));
    SV* result = Zarn_sv_newmortal();
    // Both bounds are needed, because the cut to 32 bits can give a negative number. Outside the
    // table the result stays undefined.
    if (opnum >= 0 && opnum < static_cast<I32>(MAXO))
        Zarn_sv_setpvf(result, "pp_%s", ZN_op_name[opnum]);
    xs_return_one(args, result);
}

void XS_B_hash(CV*) {
    const XsArgs args = xs_begin();
    SV* sv = args[0];
    STRLEN len = 0;
    const char* s = SvPV(sv, len);
    // Uses the interpreter's own hash seed, so the same string can give another result in a
    // process with another seed.
    const U32 h = zarn_hash_bytes(static_cast<U32>(ZN_hash_seed), s, len);
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%lx", static_cast<unsigned long>(h));
    return_new(args, Zarn_newSVpv(buf, 0));
}

void XS_B_cast_I32(CV*) {
    const XsArgs args = xs_begin();
    SV* sv = args[0];
    const IV v = SvIV(sv);
    // Keeps the low 32 bits and reads them as signed: 4294967295 gives -1 and 2147483648 gives
    // -2147483648.
    xs_return_iv(args, static_cast<I32>(static_cast<U32>(static_cast<UV>(v))));
}

// ---------------------------------------------------------------- quoting
void append_octal(std::string& out, U8 b) {
    char buf[8];
    // Three digits are written every time, so a digit that follows in the text cannot be taken as
    // part of the escape: byte 1 followed by "2" becomes \0012.
    std::snprintf(buf, sizeof buf, "\\%03o", b);
    out += buf;
}

// Backslash form of the control characters both quoting styles share.
const char* short_escape(U8 b) {
    switch (b) {
        case '\n': return "\\n";
        case '\r': return "\\r";
        case '\t': return "\\t";
        case '\a': return "\\a";
        case '\b': return "\\b";
        case '\f': return "\\f";
        // Null sends the caller on to its other forms. The vertical tab is missing because just
        // the C style has a short form for it; script-style text gets \013.
        default: return nullptr;
    }
}

// Lets the interpreter render wide characters as escapes, then quotes what it produced so that it
// can stand inside double quotes.
std::string zarn_quote_utf8(SV* sv) {
    STRLEN len = 0;
    // Called for the length alone, which sets the display limit on the second line below.
    SvPV(sv, len);
    SV* shown = Zarn_sv_2mortal(Zarn_newSVpvn("", 0));
    Zarn_sv_uni_display(shown, sv, 8 * len, UNI_DISPLAY_QQ);
    STRLEN n = 0;
    const char* s = SvPV(shown, n);
    std::string out = "\"";
    for (STRLEN i = 0; i < n; ++i) {
        const char c = s[i];
        // These end the string or start interpolation, so each gets a backslash.
        if (c == '"' || c == '$' || c == '@') {
            out += '\\';
            out += c;
        } else if (c == '\\') {
            // A backslash followed by one of these letters is an escape that the display step
            // wrote and must not be doubled. The test for '\0' is needed since strchr also finds
            // the terminator of its list.
            if (i + 1 < n && std::strchr("nrftax\\", s[i + 1]) && s[i + 1] != '\0') {
                out += c;
                // Takes the second character along with the first, so an escaped backslash is not
                // examined again as the start of a new escape.
                out += s[++i];
            } else {
                out += "\\\\";
            }
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string cstring(SV* sv, bool zarn_style) {
    // An undefined value gives a bare 0 without quotes, which C source reads as a null pointer.
    if (!value_defined(sv)) return "0";
    if (zarn_style && SvUTF8(sv)) return zarn_quote_utf8(sv);
    STRLEN len = 0;
    const U8* s = reinterpret_cast<const U8*>(SvPV(sv, len));
    std::string out = "\"";
    for (STRLEN i = 0; i < len; ++i) {
        const U8 b = s[i];
        if (b == '"')
            out += "\\\"";
        else if (b == '\\')
            out += "\\\\";
        else if (!zarn_style && b == '?' && len - i >= 3 && s[i + 1] == '?')
            out += "\\077";
        else if (zarn_style && (b == '$' || b == '@')) {
            out += '\\';
            out += static_cast<char>(b);
        } else if (b >= 0x20 && b <= 0x7E)
            out += static_cast<char>(b);
        else if (const char* e = short_escape(b))
            out += e;
        else if (!zarn_style && b == 0x0B)
            out += "\\v";
        else
            append_octal(out, b);
    }
    return out + "\"";
}

// Quotes the first byte as a C character constant and ignores the rest of the string.
std::string cchar(SV* sv) {
    STRLEN len = 0;
    const char* s = SvPV(sv, len);
    // An empty string counts as byte 0, so the result is '\000'.
    const U8 b = len ? static_cast<U8>(s[0]) : 0;
    std::string out = "'";
    if (b == '\'')
        out += "\\'";
    else if (b == '\\')
        out += "\\\\";
    else if (b >= 0x20 && b <= 0x7E)
        out += static_cast<char>(b);
    else if (const char* e = short_escape(b))
        out += e;
    else if (b == 0x0B)
        out += "\\v";
    else
        append_octal(out, b);
    return out + "'";
}

void return_string(const XsArgs& args, const std::string& s) {
    // The length is passed on, so a NUL inside the string does not cut it short.
    return_new(args, Zarn_newSVpvn(s.data(), s.size()));
}
void XS_B_cstring(CV*) {
    const XsArgs args = xs_begin();
    return_string(args, cstring(args[0], false));
}
void XS_B_zarnstring(CV*) {
    const XsArgs args = xs_begin();
    return_string(args, cstring(args[0], true));
}
void XS_B_cchar(CV*) {
    const XsArgs args = xs_begin();
    return_string(args, cchar(args[0]));
}

// ---------------------------------------------------------------- op accessors

void XS_B__OP_size(CV*) {
    const XsArgs args = xs_begin();
    SV* arg = args[0];
    OP* o = static_cast<OP*>(decode_address(arg, "o"));
    // Null is allowed here, unlike in decode_op: a B::NULL object has class OPc_NULL and size 0.
    if (o && !handed_out(REC_OP, o)) croak_invalid("o");
    xs_return_uv(args, opsizes[cc_opclass(o)]);
}

// Builds the C expression for the op's function by upper-casing its name, so "const" gives
// ZN_ppaddr[OP_CONST]. Just a to z are changed; digits and underscores stay.
std::string ppaddr_text(const OP* o) {
    std::string s = "ZN_ppaddr[OP_";
    for (const char* p = ZN_op_name[OpTYPE(o)]; *p; ++p)
        s += (*p >= 'a' && *p <= 'z') ? static_cast<char>(*p - 'a' + 'A') : *p;
    return s + "]";
}

void XS_B__OP_next(CV*) {
    // At the end of the chain `next` is null and the script gets a B::NULL object, which it can
    // test for by class.
    accessor(op_any,
             [](const XsArgs& args, OP* o) { xs_return_one(args, new_op_object(o->next)); });
}
void XS_B__OP_sibling(CV*) {
    accessor(op_any,
             [](const XsArgs& args, OP* o) { xs_return_one(args, new_op_object(o->sibling)); });
}
void XS_B__OP_name(CV*) {
    accessor(op_any,
             [](const XsArgs& args, OP* o) { return_cstr(args, ZN_op_name[OpTYPE(o)]); });
}
void XS_B__OP_ppaddr(CV*) {
    accessor(op_any,
             [](const XsArgs& args, OP* o) { return_string(args, ppaddr_text(o)); });
}
void XS_B__OP_desc(CV*) {
    accessor(op_any,
             [](const XsArgs& args, OP* o) { return_cstr(args, ZN_op_desc[OpTYPE(o)]); });
}
void XS_B__OP_targ(CV*) {
    accessor(op_any, [](const XsArgs& args, OP* o) { xs_return_uv(args, o->targ); });
}
void XS_B__OP_type(CV*) {
    accessor(op_any, [](const XsArgs& args, OP* o) { xs_return_uv(args, OpTYPE(o)); });
}
void XS_B__OP_opt(CV*) {
    // The flag is brought down to exactly 1 or 0; the raw bit is not shown.
    accessor(op_any, [](const XsArgs& args, OP* o) { xs_return_uv(args, OpOPT(o) ? 1 : 0); });
}
void XS_B__OP_flags(CV*) {
    accessor(op_any, [](const XsArgs& args, OP* o) { xs_return_uv(args, o->flags); });
}
void XS_B__OP_private(CV*) {
    accessor(op_any, [](const XsArgs& args, OP* o) { xs_return_uv(args, o->op_private); });
}
void XS_B__OP_spare(CV*) {
    accessor(op_any, [](const XsArgs& args, OP* o) { xs_return_uv(args, OpSPARE(o)); });
}
void XS_B__UNOP_first(CV*) {
    // The family decoder is needed because `first` lies beyond the basic op record: a bare op
    // croaks here.
    accessor(op_unop_family, [](const XsArgs& args, OP* o) {
        xs_return_one(args, new_op_object(cUNOPx(o)->first));
    });
}
void XS_B__BINOP_last(CV*) {
    accessor(op_last_family, [](const XsArgs& args, OP* o) {
        xs_return_one(args, new_op_object(cBINOPx(o)->last));
    });
}
void XS_B__LOGOP_other(CV*) {
    // Takes the LOGOP class alone, because no other class has `other` in this place.
    accessor(op_logop, [](const XsArgs& args, OP* o) {
        xs_return_one(args, new_op_object(cLOGOPx(o)->other));
    });
}

// Counts by following the siblings from the first child, so the cost grows with their number. No
// child gives 0.
UV count_children(OP* o) {
    UV n = 0;
    for (OP* kid = cUNOPx(o)->first; kid; kid = kid->sibling) ++n;
    return n;
}
void XS_B__LISTOP_children(CV*) {
    // The child chain works alike for the whole family, so more than list ops are accepted.
    accessor(op_unop_family,
             [](const XsArgs& args, OP* o) { xs_return_uv(args, count_children(o)); });
}

SV* pmreplroot_object(PMOP* pm) {
    // The field has two uses: a tree of replacement ops in general, and a target glob for
    // OP_PUSHRE, which is read through pmtargetgv.
    if (OpTYPE(pm) != OP_PUSHRE) return new_op_object(pm->pmreplroot);
    SV* result = Zarn_sv_newmortal();
    GV* target = pm->pmtargetgv;
    // Without a glob the result is a B::SV object with address 0 and not B::SPECIAL; reading
    // through it croaks.
    if (!target) return bless_address(result, "B::SV", nullptr);
    return bless_address(result, value_class(target), target);
}

// The stored string is the pattern in its wrapping: a prefix of known length in front and one byte
// behind. With 12 bytes and a prefix of 8, the 3 bytes between them are returned.
SV* precomp_of(REGEXP* rx) {
    const STRLEN cur = SvCUR(rx);
    const STRLEN prefix = RxPREFIX_LEN(rx);
    // Lengths are unsigned, so a string shorter than its wrapping would make the subtraction below
    // wrap to a huge number; it gives an empty string instead.
    if (!SvPVX(rx) || cur < prefix + 1) return Zarn_newSVpvn("", 0);
    return Zarn_newSVpvn(SvPVX(rx) + prefix, cur - prefix - 1);
}

void XS_B__PMOP_pmreplroot(CV*) {
    accessor(op_pmop,
             [](const XsArgs& args, OP* o) { xs_return_one(args, pmreplroot_object(cPMOPx(o))); });
}
void XS_B__PMOP_pmreplstart(CV*) {
    accessor(op_pmop, [](const XsArgs& args, OP* o) {
        // The field is read for OP_SUBST alone; other pattern ops give a B::NULL object without a
        // look at it.
        xs_return_one(args,
                      new_op_object(OpTYPE(o) == OP_SUBST ? cPMOPx(o)->pmreplstart : nullptr));
    });
}
void XS_B__PMOP_pmstash(CV*) {
    accessor(op_pmop, [](const XsArgs& args, OP* o) {
        // The stash is shown just when PMf_ONCE is set; otherwise the result is the null object.
        xs_return_one(args, new_sv_object((cPMOPx(o)->pmflags & PMf_ONCE)
                                              ? reinterpret_cast<SV*>(cPMOPx(o)->pmstash)
                                              : nullptr));
    });
}
void XS_B__PMOP_pmflags(CV*) {
    accessor(op_pmop,
             [](const XsArgs& args, OP* o) { xs_return_uv(args, cPMOPx(o)->pmflags); });
}
void XS_B__PMOP_precomp(CV*) {
    accessor(op_pmop, [](const XsArgs& args, OP* o) {
        REGEXP* rx = cPMOPx(o)->pmpattern;
        // An op without a compiled pattern gives undef, which differs from the empty string of an
        // empty pattern.
        return_new(args, rx ? precomp_of(rx) : Zarn_newSV(0));
    });
}
void XS_B__PMOP_reflags(CV*) {
    accessor(op_pmop, [](const XsArgs& args, OP* o) {
        REGEXP* rx = cPMOPx(o)->pmpattern;
        return_new(args, rx ? Zarn_newSVuv(RxBODY(rx)->extflags) : Zarn_newSV(0));
    });
}
void XS_B__SVOP_sv(CV*) {
    accessor(op_svop,
             [](const XsArgs& args, OP* o) { xs_return_one(args, new_sv_object(cSVOPx(o)->sv)); });
}
void XS_B__SVOP_gv(CV*) {
    // Reads the same slot as B::SVOP::sv. Whether it is a glob shows in the class of the object
    // returned.
    accessor(op_svop,
             [](const XsArgs& args, OP* o) { xs_return_one(args, new_sv_object(cSVOPx(o)->sv)); });
}

// Entry padix of the running pad, or null when there is none to read.
SV* pad_entry(const PADOP* op) {
    // Index 0 counts as no entry. The pad is the one in use at the moment, so the answer depends
    // on when the script asks.
    if (op->padix == 0 || !ZN_curpad) return nullptr;
    return ZN_curpad[op->padix];
}
void XS_B__PADOP_padix(CV*) {
    accessor(op_padop,
             [](const XsArgs& args, OP* o) { xs_return_uv(args, cPADOPx(o)->padix); });
}
void XS_B__PADOP_sv(CV*) {
    accessor(op_padop, [](const XsArgs& args, OP* o) {
        xs_return_one(args, new_sv_object(pad_entry(cPADOPx(o))));
    });
}
void XS_B__PADOP_gv(CV*) {
    accessor(op_padop, [](const XsArgs& args, OP* o) {
        SV* entry = pad_entry(cPADOPx(o));
        // An entry that is not a glob is shown as the null object, where B::PADOP::sv would show
        // it as it is.
        xs_return_one(args, new_sv_object(entry && SvTYPE(entry) == SVt_PVGV ? entry : nullptr));
    });
}

SV* pvop_bytes(const PVOP* op) {
    const char* pv = op->pv;
    if (!pv) return Zarn_newSV(0);
    // Outside OP_TRANS the pointer is an ordinary string and ends at its NUL; a translation table
    // can hold zero bytes and needs the computed lengths below.
    if (OpTYPE(op) != OP_TRANS) return Zarn_newSVpvn(pv, strlen(pv));
    // A complemented table without the delete flag has a longer layout: 256 entries of two bytes,
    // a count, and then that many more.
    if ((op->op_private & (OPpTRANS_COMPLEMENT | OPpTRANS_DELETE)) == OPpTRANS_COMPLEMENT) {
        I16 extra = 0;
        // Copied with memcpy because pv is a char pointer, which promises no alignment for a
        // two-byte read.
        std::memcpy(&extra, pv + 2 * 256, sizeof extra);
        // The 256 basic entries, the count itself and the extra ones: a count of 3 gives 260
        // entries, or 520 bytes. A negative total yields an empty string.
        const I16 entries = static_cast<I16>(257 + extra);
        return Zarn_newSVpvn(pv, entries > 0 ? 2 * static_cast<STRLEN>(entries) : 0);
    }
    return Zarn_newSVpvn(pv, 2 * 256);
}
void XS_B__PVOP_pv(CV*) {
    accessor(op_pvop,
             [](const XsArgs& args, OP* o) { return_new(args, pvop_bytes(cPVOPx(o))); });
}
void XS_B__LOOP_redoop(CV*) {
    accessor(op_loop, [](const XsArgs& args, OP* o) {
        xs_return_one(args, new_op_object(cLOOPx(o)->redoop));
    });
}
void XS_B__LOOP_nextop(CV*) {
    accessor(op_loop, [](const XsArgs& args, OP* o) {
        xs_return_one(args, new_op_object(cLOOPx(o)->nextop));
    });
}
void XS_B__LOOP_lastop(CV*) {
    accessor(op_loop, [](const XsArgs& args, OP* o) {
        xs_return_one(args, new_op_object(cLOOPx(o)->lastop));
    });
}

void return_label(const XsArgs& args, COP* c) {
    STRLEN len = 0;
    U32 flags = 0;
    // The label comes with its length and is returned by it, so no terminator is needed. Without a
    // label the result is undef.
    const char* label = Zarn_fetch_cop_label(c->hints_hash, &len, &flags);
    if (!label) return xs_return_one(args, Zarn_sv_newmortal());
    return_pvn(args, label, len);
}

const char* stash_name(HV* stash) {
    // The name lives in the auxiliary part behind the hash's slots, and SvOOK tells whether that
    // part exists; the test has to come before HvAUX.
    if (!stash || !SvOOK(stash)) return nullptr;
    HEK* name = HvAUX(stash)->xhv_name;
    return name ? HEK_KEY(name) : nullptr;
}

// The file glob's scalar, when it holds a string buffer.
const char* cop_file(const COP* c) {
    GV* gv = c->filegv;
    if (!gv || !isGV_with_GP(gv) || !GvGP(gv)) return nullptr;
    SV* sv = GvSV(gv);
    // Leaves just the types whose head slot can be a string pointer. Smaller types, globs and
    // aggregates use that slot for something else.
    if (!sv || SvTYPE(sv) < SVt_PV || SvTYPE(sv) == SVt_PVGV || SvTYPE(sv) > SVt_PVLV)
        return nullptr;
    return SvPVX(sv);
}

IV cop_arybase(const COP* c) {
    // The hint bit says whether an array base was set in this scope; without it 0 is returned and
    // the hints chain is not searched.
    if (!(c->hints & HINT_ARYBASE)) return 0;
    SV* v = Zarn_refcounted_he_fetch(c->hints_hash, nullptr, "$[", 2, 0, 0);
    if (!v) return 0;
    return static_cast<I32>(static_cast<U32>(static_cast<UV>(SvIV(v))));
}

SV* hints_hash_object(COP* c) {
    // Remembered so that B::RHE::HASH accepts the address. A null chain is not remembered but
    // still gets an object, which that accessor allows.
    remember(REC_HINTS, c->hints_hash);
    return bless_address(Zarn_sv_newmortal(), "B::RHE", c->hints_hash);
}

void XS_B__COP_label(CV*) {
    accessor(op_cop, [](const XsArgs& args, OP* o) { return_label(args, cCOPx(o)); });
}
void XS_B__COP_stashpv(CV*) {
    accessor(op_cop,
             [](const XsArgs& args, OP* o) { return_cstr(args, stash_name(cCOPx(o)->stash)); });
}
void XS_B__COP_stash(CV*) {
    accessor(op_cop, [](const XsArgs& args, OP* o) {
        xs_return_one(args, new_sv_object(reinterpret_cast<SV*>(cCOPx(o)->stash)));
    });
}
void XS_B__COP_file(CV*) {
    accessor(op_cop,
             [](const XsArgs& args, OP* o) { return_cstr(args, cop_file(cCOPx(o))); });
}
void XS_B__COP_filegv(CV*) {
    accessor(op_cop, [](const XsArgs& args, OP* o) {
        xs_return_one(args, new_sv_object(reinterpret_cast<SV*>(cCOPx(o)->filegv)));
    });
}
void XS_B__COP_cop_seq(CV*) {
    accessor(op_cop,
             [](const XsArgs& args, OP* o) { xs_return_uv(args, cCOPx(o)->cop_seq); });
}
void XS_B__COP_arybase(CV*) {
    accessor(op_cop,
             [](const XsArgs& args, OP* o) { xs_return_iv(args, cop_arybase(cCOPx(o))); });
}
void XS_B__COP_line(CV*) {
    accessor(op_cop, [](const XsArgs& args, OP* o) { xs_return_uv(args, cCOPx(o)->line); });
}
void XS_B__COP_warnings(CV*) {
    accessor(op_cop, [](const XsArgs& args, OP* o) {
        // Yields B::SPECIAL for the marker settings and an object holding a copy of the mask for
        // the rest.
        xs_return_one(args, make_warnings_object(Zarn_sv_newmortal(), cCOPx(o)->warnings));
    });
}
void XS_B__COP_io(CV*) {
    accessor(op_cop, [](const XsArgs& args, OP* o) {
        xs_return_one(args, make_cop_io_object(Zarn_sv_newmortal(), cCOPx(o)));
    });
}
void XS_B__COP_hints_hash(CV*) {
    accessor(op_cop,
             [](const XsArgs& args, OP* o) { xs_return_one(args, hints_hash_object(cCOPx(o))); });
}
void XS_B__COP_hints(CV*) {
    accessor(op_cop, [](const XsArgs& args, OP* o) { xs_return_uv(args, cCOPx(o)->hints); });
}

// ---------------------------------------------------------------- value accessors
constexpr size_t NV_FIELD = offsetof(XPVMG, xnv_u);
// These offsets are measured in the XPVMG layout, whatever the value's type is; has_body_field
// uses the same measure to see which part a body stores.
constexpr size_t CUR_FIELD = offsetof(XPVMG, xcur_u);
constexpr size_t LEN_FIELD = offsetof(XPVMG, xlen_u);
constexpr size_t IV_FIELD = offsetof(XPVMG, xiv_u);
constexpr size_t MAGIC_FIELD = offsetof(XPVMG, xmg_magic);
constexpr size_t STASH_FIELD = offsetof(XPVMG, xmg_stash);
constexpr U32 SEARCH_TABLE_FLAG = 0x40000000;
constexpr STRLEN SEARCH_TABLE_SIZE = 256;
// Strings below this length are taken to have no table even when the flag is set.
constexpr STRLEN SEARCH_TABLE_MIN_STRING = 3;

// The head slot holds a string buffer pointer (not a reference, a glob
// body or an aggregate's slots).
bool has_string_buffer(SV* sv) {
    // References and globs keep other pointers in the slot, even in types that are listed below,
    // so they are turned away first.
    if (SvROK(sv) || isGV_with_GP(sv)) return false;
    switch (SvTYPE(sv)) {
        case SVt_PV:
        case SVt_PVIV:
        case SVt_PVNV:
        case SVt_PVMG:
        case SVt_REGEXP:
        case SVt_PVGV:
        case SVt_PVLV: return true;
        default: return false;
    }
}

SV* decode_string(SV* arg, const char* param) {
    SV* sv = decode_value(arg, param);
    // Asks for 16 bytes and not 8, since readers of a string need the length field and the field
    // behind it together.
    if (!has_string_buffer(sv) || !has_body_field(sv, CUR_FIELD, 16)) croak_invalid(param);
    return sv;
}

// Decoders of value objects for the scalar classes, by the field read.
SV* sv_any(SV* arg) { return decode_value(arg, "sv"); }
// The decoders from here on differ in the field they demand; each lets through whatever type
// stores that field.
SV* sv_iv_field(SV* arg) { return decode_with_field(arg, "sv", IV_FIELD, 8); }
SV* sv_nv_field(SV* arg) { return decode_with_field(arg, "sv", NV_FIELD, 8); }
SV* sv_cur_field(SV* arg) { return decode_with_field(arg, "sv", CUR_FIELD, 8); }
SV* sv_len_field(SV* arg) { return decode_with_field(arg, "sv", LEN_FIELD, 8); }
SV* sv_stash_field(SV* arg) { return decode_with_field(arg, "sv", STASH_FIELD, 8); }
SV* sv_string(SV* arg) { return decode_string(arg, "sv"); }
SV* sv_regexp(SV* arg) { return decode_typed(arg, "sv", {SVt_REGEXP}); }
SV* sv_lvalue(SV* arg) { return decode_typed(arg, "sv", {SVt_PVLV}); }

// The compiled search table after a string's terminating byte, or null
// when the string has none (not compiled, or too short to get one).
const char* search_table(SV* sv) {
    if (!(SvFLAGS(sv) & SEARCH_TABLE_FLAG) || !SvPVX(sv)) return nullptr;
    const STRLEN cur = SvCUR(sv);
    // The buffer must have room for string, terminator and table. A string of 5 bytes needs 5 + 1
    // + 256 = 262 bytes, and its table starts at byte 6.
    if (cur < SEARCH_TABLE_MIN_STRING || SvLEN(sv) < cur + 1 + SEARCH_TABLE_SIZE) return nullptr;
    return SvPVX(sv) + cur + 1;
}

void XS_B__SV_SvTYPE(CV*) {
    accessor(sv_any,
             [](const XsArgs& args, SV* sv) { xs_return_uv(args, SvFLAGS(sv) & 0xFF); });
}
void XS_B__SV_object_2svref(CV*) {
    accessor(sv_any,
             [](const XsArgs& args, SV* sv) { return_new(args, Zarn_newRV(sv)); });
}
void XS_B__SV_REFCNT(CV*) {
    accessor(sv_any, [](const XsArgs& args, SV* sv) { xs_return_uv(args, SvREFCNT(sv)); });
}
void XS_B__SV_FLAGS(CV*) {
    accessor(sv_any, [](const XsArgs& args, SV* sv) { xs_return_uv(args, SvFLAGS(sv)); });
}
void XS_B__SV_POK(CV*) {
    accessor(sv_any,
             [](const XsArgs& args, SV* sv) { xs_return_uv(args, SvFLAGS(sv) & SVf_POK); });
}
void XS_B__SV_ROK(CV*) {
    accessor(sv_any,
             [](const XsArgs& args, SV* sv) { xs_return_uv(args, SvFLAGS(sv) & SVf_ROK); });
}
void XS_B__SV_MAGICAL(CV*) {
    accessor(sv_any,
             [](const XsArgs& args, SV* sv) { xs_return_uv(args, SvFLAGS(sv) & SVs_MAGIC_MASK); });
}

void pack_network_iv(IV iv, char out[8]) {
    // Shifting happens on an unsigned copy, so negative numbers keep their bit pattern. The
    // highest byte is written first: 258 gives six zero bytes, then 1 and 2.
    const U64 u = static_cast<U64>(iv);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((u >> (56 - 8 * i)) & 0xFF);
}
SV* packiv_of(SV* sv) {
    char bytes[8];
    pack_network_iv(SvIVX(sv), bytes);
    return Zarn_newSVpvn(bytes, sizeof bytes);
}
bool needs64bits(IV iv) {
    // True when cutting to 32 signed bits changes the number: 2147483647 and -1 fit, 2147483648
    // does not.
    return iv != static_cast<IV>(static_cast<I32>(static_cast<U32>(static_cast<U64>(iv))));
}

SV* referent_object(SV* sv) {
    // The slot holds a target just for references; for another value it is a number or a buffer,
    // so this croaks before SvRV.
    if (!SvROK(sv)) Zarn_croak("argument is not SvROK");
    return new_sv_object(SvRV(sv));
}

void XS_B__IV_IV(CV*) {
    // Converts like ordinary script code, so it works on each class of value. IVX below reads the
    // stored field and therefore needs a value that has one.
    accessor(sv_any, [](const XsArgs& args, SV* sv) { xs_return_iv(args, SvIV(sv)); });
}
void XS_B__IV_IVX(CV*) {
    accessor(sv_iv_field, [](const XsArgs& args, SV* sv) { xs_return_iv(args, SvIVX(sv)); });
}
void XS_B__IV_UVX(CV*) {
    accessor(sv_iv_field, [](const XsArgs& args, SV* sv) { xs_return_uv(args, SvUVX(sv)); });
}
void XS_B__IV_needs64bits(CV*) {
    accessor(sv_iv_field,
             [](const XsArgs& args, SV* sv) { xs_return_iv(args, needs64bits(SvIVX(sv)) ? 1 : 0); });
}
void XS_B__IV_packiv(CV*) {
    accessor(sv_iv_field,
             [](const XsArgs& args, SV* sv) { return_new(args, packiv_of(sv)); });
}
void XS_B__IV_RV(CV*) {
    accessor(sv_any,
             [](const XsArgs& args, SV* sv) { xs_return_one(args, referent_object(sv)); });
}

U32 nv_half(SV* sv, int which) {
    U32 halves[2];
    // Some values keep two 32-bit numbers where others keep a floating-point one. memcpy reads
    // them in memory order without treating the double as an integer.
    std::memcpy(halves, &SvBODY(sv)->xnv_u, sizeof halves);
    return halves[which];
}
void XS_B__NV_NV(CV*) {
    accessor(sv_any, [](const XsArgs& args, SV* sv) { xs_return_nv(args, SvNV(sv)); });
}
void XS_B__NV_NVX(CV*) {
    accessor(sv_nv_field, [](const XsArgs& args, SV* sv) { xs_return_nv(args, SvNVX(sv)); });
}
void XS_B__NV_COP_SEQ_RANGE_LOW(CV*) {
    accessor(sv_nv_field,
             [](const XsArgs& args, SV* sv) { xs_return_uv(args, nv_half(sv, 0)); });
}
void XS_B__NV_COP_SEQ_RANGE_HIGH(CV*) {
    accessor(sv_nv_field,
             [](const XsArgs& args, SV* sv) { xs_return_uv(args, nv_half(sv, 1)); });
}
void XS_B__NV_PARENT_PAD_INDEX(CV*) {
    // The same half as COP_SEQ_RANGE_LOW: which name fits depends on what the value is used for,
    // and that is not checked here.
    accessor(sv_nv_field,
             [](const XsArgs& args, SV* sv) { xs_return_uv(args, nv_half(sv, 0)); });
}
void XS_B__NV_PARENT_FAKELEX_FLAGS(CV*) {
    accessor(sv_nv_field,
             [](const XsArgs& args, SV* sv) { xs_return_uv(args, nv_half(sv, 1)); });
}

SV* pv_copy(SV* sv) {
    SV* result = Zarn_newSV(0);
    // Values without a string give undef, including those marked as strings whose slot holds no
    // string buffer.
    if (!SvPOK(sv) || !has_string_buffer(sv) || !SvPVX(sv)) return result;
    const STRLEN cur = SvCUR(sv);
    const STRLEN len = SvLEN(sv);
    // A buffer size of 0 means the value does not own its buffer, so the length alone counts. If
    // an owned buffer is no longer than the claimed length, the copy ends at the first NUL or at
    // the buffer's end.
    if (len == 0 || cur < len)
        Zarn_sv_setpvn(result, SvPVX(sv), cur);
    else
        Zarn_sv_setpvn(result, SvPVX(sv), strnlen(SvPVX(sv), len));
    if (SvUTF8(sv)) SvUTF8_on(result);
    return result;
}
SV* pvbm_copy(SV* sv) {
    if (!SvPVX(sv)) return Zarn_newSV(0);
    // With a table present the copy also takes the terminator and the 256 table bytes, so a string
    // of 5 bytes yields 262.
    const STRLEN extra = search_table(sv) ? 1 + SEARCH_TABLE_SIZE : 0;
    return Zarn_newSVpvn(SvPVX(sv), SvCUR(sv) + extra);
}
void XS_B__PV_PVX(CV*) {
    // Reads up to the first NUL, unlike B::PV::PV, which goes by the stored length.
    accessor(sv_string, [](const XsArgs& args, SV* sv) { return_cstr(args, SvPVX(sv)); });
}
void XS_B__PV_RV(CV*) {
    accessor(sv_any,
             [](const XsArgs& args, SV* sv) { xs_return_one(args, referent_object(sv)); });
}
void XS_B__PV_PV(CV*) {
    accessor(sv_any, [](const XsArgs& args, SV* sv) { return_new(args, pv_copy(sv)); });
}
void XS_B__PV_PVBM(CV*) {
    accessor(sv_string,
             [](const XsArgs& args, SV* sv) { return_new(args, pvbm_copy(sv)); });
}
void XS_B__PV_LEN(CV*) {
    accessor(sv_len_field,
             [](const XsArgs& args, SV* sv) { xs_return_uv(args, SvLEN(sv)); });
}
void XS_B__PV_CUR(CV*) {
    accessor(sv_cur_field,
             [](const XsArgs& args, SV* sv) { xs_return_uv(args, SvCUR(sv)); });
}

void XS_B__PVMG_SvSTASH(CV*) {
    accessor(sv_stash_field, [](const XsArgs& args, SV* sv) {
        // An unblessed value has a null stash and gives B::SPECIAL 0.
        xs_return_one(args, new_sv_object(reinterpret_cast<SV*>(SvSTASH(sv))));
    });
}
// A pad name keeps no magic chain: an `our` name holds its package in the
// chain's field.
bool is_pad_name(SV* sv) {
    return (SvTYPE(sv) == SVt_PVNV || SvTYPE(sv) == SVt_PVMG) && (SvFLAGS(sv) & SVpad_NAME);
}

void XS_B__PVMG_MAGIC(CV*) {
    const XsArgs args = xs_begin();
    SV* sv = decode_with_field(args[0], "sv", MAGIC_FIELD, 8);
    // For a pad name the field is not a chain, so following it would read a package as a magic
    // record.
    MAGIC* chain = is_pad_name(sv) ? nullptr : SvMAGIC(sv);
    XsResults out(args);
    // Each record on the chain becomes one result, in chain order, and is remembered on the way;
    // no magic gives an empty list.
    for (MAGIC* mg = chain; mg; mg = mg->mg_next) out.push(make_mg_object(Zarn_sv_newmortal(), mg));
    out.done();
}

void XS_B__REGEXP_REGEX(CV*) {
    accessor(sv_regexp, [](const XsArgs& args, SV* sv) {
        xs_return_iv(args, static_cast<IV>(reinterpret_cast<uintptr_t>(sv)));
    });
}
void XS_B__REGEXP_precomp(CV*) {
    accessor(sv_regexp,
             [](const XsArgs& args, SV* sv) { return_new(args, precomp_of(sv)); });
}

void XS_B__PVLV_TARGOFF(CV*) {
    accessor(sv_lvalue, [](const XsArgs& args, SV* sv) {
        // Cut to 32 bits before it is returned, as TARGLEN is too.
        xs_return_uv(args, static_cast<U32>(SvLVBODY(sv)->xlv_targoff));
    });
}
void XS_B__PVLV_TARGLEN(CV*) {
    accessor(sv_lvalue, [](const XsArgs& args, SV* sv) {
        xs_return_uv(args, static_cast<U32>(SvLVBODY(sv)->xlv_targlen));
    });
}
void XS_B__PVLV_TYPE(CV*) {
    accessor(sv_lvalue,
             [](const XsArgs& args, SV* sv) { return_pvn(args, &SvLVBODY(sv)->xlv_type, 1); });
}
void XS_B__PVLV_TARG(CV*) {
    accessor(sv_lvalue, [](const XsArgs& args, SV* sv) {
        xs_return_one(args, new_sv_object(SvLVBODY(sv)->xlv_targ));
    });
}

I32 bm_useful(SV* sv) {
    I32 v = 0;
    // Takes the first four bytes of the integer field in memory order; the other half is ignored.
    std::memcpy(&v, &SvBODY(sv)->xiv_u, sizeof v);
    return v;
}
// One byte out of the field whose first four bytes B::BM::PREVIOUS returns.
U8 bm_rare(SV* sv) { return reinterpret_cast<const U8*>(&SvBODY(sv)->xnv_u)[5]; }
SV* bm_table(SV* sv) {
    const char* table = search_table(sv);
    // Gives the table alone, without string or terminator, and undef when search_table finds none.
    return table ? Zarn_newSVpvn(table, SEARCH_TABLE_SIZE) : Zarn_newSV(0);
}
void XS_B__BM_USEFUL(CV*) {
    accessor(sv_iv_field,
             [](const XsArgs& args, SV* sv) { xs_return_iv(args, bm_useful(sv)); });
}
void XS_B__BM_PREVIOUS(CV*) {
    accessor(sv_nv_field,
             [](const XsArgs& args, SV* sv) { xs_return_uv(args, nv_half(sv, 0)); });
}
void XS_B__BM_RARE(CV*) {
    accessor(sv_nv_field,
             [](const XsArgs& args, SV* sv) { xs_return_uv(args, bm_rare(sv)); });
}
void XS_B__BM_TABLE(CV*) {
    accessor(sv_string,
             [](const XsArgs& args, SV* sv) { return_new(args, bm_table(sv)); });
}

// ---------------------------------------------------------------- magic records
MAGIC* mg_record(SV* arg) {
    MAGIC* mg = static_cast<MAGIC*>(decode_address(arg, "mg"));
    // Accepts addresses that make_mg_object recorded, whether they came from B::PVMG::MAGIC or
    // from following MOREMAGIC.
    if (!handed_out(REC_MAGIC, mg)) croak_invalid("mg");
    return mg;
}

SV* mg_ptr_value(const MAGIC* mg) {
    if (!mg->mg_ptr) return Zarn_sv_newmortal();
    // The length also says what mg_ptr is: 0 or more is a count of bytes, HEf_SVKEY marks a
    // pointer to a value, and other negative lengths give undef because the size is unknown.
    if (mg->mg_len >= 0)
        return Zarn_sv_2mortal(Zarn_newSVpvn(mg->mg_ptr, static_cast<STRLEN>(mg->mg_len)));
    if (mg->mg_len == HEf_SVKEY) return new_sv_object(reinterpret_cast<SV*>(mg->mg_ptr));
    return Zarn_sv_newmortal();
}

REGEXP* r_magic_pattern(const MAGIC* mg, const char* what) {
    // Just magic of type 'r' keeps a pattern in mg_obj, so for other types the field must not be
    // read as one.
    if (mg->mg_type != 'r') Zarn_croak("%s is only meaningful on r-magic", what);
    return mg->mg_obj;
}

void XS_B__MAGIC_MOREMAGIC(CV*) {
    accessor(mg_record, [](const XsArgs& args, MAGIC* mg) {
        // The end of the chain is undef here and not a null object, so a script can loop while the
        // result is true.
        xs_return_one(
            args, mg->mg_next ? make_mg_object(Zarn_sv_newmortal(), mg->mg_next) : &ZN_sv_undef);
    });
}
void XS_B__MAGIC_PRIVATE(CV*) {
    accessor(mg_record,
             [](const XsArgs& args, MAGIC* mg) { xs_return_uv(args, mg->mg_private); });
}
void XS_B__MAGIC_TYPE(CV*) {
    accessor(mg_record,
             [](const XsArgs& args, MAGIC* mg) { return_pvn(args, &mg->mg_type, 1); });
}
void XS_B__MAGIC_FLAGS(CV*) {
    accessor(mg_record,
             [](const XsArgs& args, MAGIC* mg) { xs_return_uv(args, mg->mg_flags); });
}
void XS_B__MAGIC_OBJ(CV*) {
    accessor(mg_record,
             [](const XsArgs& args, MAGIC* mg) { xs_return_one(args, new_sv_object(mg->mg_obj)); });
}
void XS_B__MAGIC_REGEX(CV*) {
    accessor(mg_record, [](const XsArgs& args, MAGIC* mg) {
        REGEXP* rx = r_magic_pattern(mg, "REGEX");
        xs_return_iv(args, static_cast<IV>(reinterpret_cast<uintptr_t>(rx)));
    });
}
void XS_B__MAGIC_precomp(CV*) {
    accessor(mg_record, [](const XsArgs& args, MAGIC* mg) {
        REGEXP* rx = r_magic_pattern(mg, "precomp");
        // The object could be of another type, so it is checked before precomp_of looks for a
        // pattern's prefix in it.
        return_new(args, rx && SvTYPE(rx) == SVt_REGEXP ? precomp_of(rx) : Zarn_newSV(0));
    });
}
void XS_B__MAGIC_LENGTH(CV*) {
    accessor(mg_record,
             [](const XsArgs& args, MAGIC* mg) { xs_return_iv(args, mg->mg_len); });
}
void XS_B__MAGIC_PTR(CV*) {
    accessor(mg_record,
             [](const XsArgs& args, MAGIC* mg) { xs_return_one(args, mg_ptr_value(mg)); });
}

// ---------------------------------------------------------------- globs and handles
// A glob with a body (is_empty no, isGV_with_GP yes).
GV* gv_body(SV* arg) {
    GV* gv = decode_value(arg, "gv");
    // The accessors of a glob's slots go through here. Otherwise a glob without a body would have
    // them follow a null pointer.
    if (!isGV_with_GP(gv) || !GvGP(gv) || !gv->sv_any) croak_invalid("gv");
    return gv;
}
// Accepts globs that have no slots yet, because its users ask exactly whether those are there.
SV* gv_globlike(SV* arg) { return decode_typed(arg, "gv", {SVt_PVGV, SVt_PVLV}); }
GV* gv_any(SV* arg) { return decode_value(arg, "gv"); }
IO* io_handle(SV* arg) { return decode_typed(arg, "io", {SVt_PVIO}); }

bool is_gv_with_gp(SV* sv) {
    // Both bits are tested in one comparison: the glob flag must be set and the private string
    // flag clear. The type is checked as well, since the flag bit alone does not prove a glob.
    return (SvFLAGS(sv) & (SVpgv_GP | SVp_POK)) == SVpgv_GP &&
           (SvTYPE(sv) == SVt_PVGV || SvTYPE(sv) == SVt_PVLV);
}

SV* gv_name(GV* gv) {
    HEK* name = GvNAME_HEK(gv);
    return name ? Zarn_newSVhek(name) : Zarn_newSV(0);
}
const char* gp_file(GV* gv) { return GvFILE_HEK(gv) ? HEK_KEY(GvFILE_HEK(gv)) : nullptr; }
SV* gp_filegv(GV* gv) {
    const char* file = gp_file(gv);
    // Looks the file's glob up by name through the interpreter; a glob without a file name gives
    // the null object.
    return new_sv_object(file ? reinterpret_cast<SV*>(Zarn_gv_fetchfile(file)) : nullptr);
}
SV* gv_io(SV* sv) {
    GV* gv = sv;
    // Takes any value and answers with the null object where there is no handle to show, so a
    // script may ask without checking first.
    if (SvTYPE(gv) != SVt_PVGV || !is_gv_with_gp(gv) || !GvGP(gv)) return new_sv_object(nullptr);
    return new_sv_object(reinterpret_cast<SV*>(GvIOp(gv)));
}
// Casts the various record pointers to the one type new_sv_object takes. It changes no count and
// checks nothing.
SV* as_value(const void* p) { return static_cast<SV*>(const_cast<void*>(p)); }

void XS_B__GV_NAME(CV*) {
    accessor(gv_body, [](const XsArgs& args, GV* gv) { return_new(args, gv_name(gv)); });
}
void XS_B__GV_is_empty(CV*) {
    accessor(gv_globlike, [](const XsArgs& args, GV* gv) {
        // Empty means either that the value is no glob with slots or that the slot pointer is
        // null.
        return_yes_no(args, !is_gv_with_gp(gv) || !GvGP(gv));
    });
}
void XS_B__GV_isGV_with_GP(CV*) {
    accessor(gv_any,
             [](const XsArgs& args, GV* gv) { return_yes_no(args, is_gv_with_gp(gv)); });
}
void XS_B__GV_GP(CV*) {
    accessor(gv_globlike, [](const XsArgs& args, GV* gv) {
        xs_return_iv(args,
                  is_gv_with_gp(gv) ? static_cast<IV>(reinterpret_cast<uintptr_t>(GvGP(gv))) : 0);
    });
}
void XS_B__GV_STASH(CV*) {
    accessor(gv_body, [](const XsArgs& args, GV* gv) {
        xs_return_one(args, new_sv_object(as_value(GvSTASH(gv))));
    });
}
void XS_B__GV_SV(CV*) {
    accessor(gv_body,
             [](const XsArgs& args, GV* gv) { xs_return_one(args, new_sv_object(GvSV(gv))); });
}
void XS_B__GV_IO(CV*) {
    accessor(gv_any, [](const XsArgs& args, GV* gv) { xs_return_one(args, gv_io(gv)); });
}
void XS_B__GV_FORM(CV*) {
    accessor(gv_body, [](const XsArgs& args, GV* gv) {
        xs_return_one(args, new_sv_object(as_value(GvFORM(gv))));
    });
}
void XS_B__GV_AV(CV*) {
    accessor(gv_body, [](const XsArgs& args, GV* gv) {
        xs_return_one(args, new_sv_object(as_value(GvAV(gv))));
    });
}
void XS_B__GV_HV(CV*) {
    accessor(gv_body, [](const XsArgs& args, GV* gv) {
        xs_return_one(args, new_sv_object(as_value(GvHV(gv))));
    });
}
void XS_B__GV_EGV(CV*) {
    accessor(gv_body, [](const XsArgs& args, GV* gv) {
        xs_return_one(args, new_sv_object(as_value(GvEGV(gv))));
    });
}
void XS_B__GV_CV(CV*) {
    accessor(gv_body, [](const XsArgs& args, GV* gv) {
        xs_return_one(args, new_sv_object(as_value(GvCV(gv))));
    });
}
void XS_B__GV_CVGEN(CV*) {
    accessor(gv_body, [](const XsArgs& args, GV* gv) { xs_return_uv(args, GvCVGEN(gv)); });
}
void XS_B__GV_LINE(CV*) {
    accessor(gv_body, [](const XsArgs& args, GV* gv) { xs_return_uv(args, GvLINE(gv)); });
}
void XS_B__GV_FILE(CV*) {
    accessor(gv_body, [](const XsArgs& args, GV* gv) { return_cstr(args, gp_file(gv)); });
}
void XS_B__GV_FILEGV(CV*) {
    accessor(gv_body,
             [](const XsArgs& args, GV* gv) { xs_return_one(args, gp_filegv(gv)); });
}
void XS_B__GV_GvREFCNT(CV*) {
    accessor(gv_body, [](const XsArgs& args, GV* gv) { xs_return_uv(args, GvREFCNT(gv)); });
}
void XS_B__GV_GvFLAGS(CV*) {
    // Masked down to the glob's own flag bits before it is shown.
    accessor(gv_body,
             [](const XsArgs& args, GV* gv) { xs_return_uv(args, GvFLAGS(gv) & GVf_FLAGS_MASK); });
}

void XS_B__IO_LINES(CV*) {
    accessor(io_handle,
             [](const XsArgs& args, IO* io) { xs_return_iv(args, IoBODY(io)->xio_lines); });
}
void XS_B__IO_PAGE(CV*) {
    accessor(io_handle,
             [](const XsArgs& args, IO* io) { xs_return_iv(args, IoBODY(io)->xio_page); });
}
void XS_B__IO_PAGE_LEN(CV*) {
    accessor(io_handle,
             [](const XsArgs& args, IO* io) { xs_return_iv(args, IoBODY(io)->xio_page_len); });
}
void XS_B__IO_LINES_LEFT(CV*) {
    accessor(io_handle,
             [](const XsArgs& args, IO* io) { xs_return_iv(args, IoBODY(io)->xio_lines_left); });
}
void XS_B__IO_TOP_NAME(CV*) {
    accessor(io_handle,
             [](const XsArgs& args, IO* io) { return_cstr(args, IoBODY(io)->xio_top_name); });
}
void XS_B__IO_TOP_GV(CV*) {
    accessor(io_handle, [](const XsArgs& args, IO* io) {
        xs_return_one(args, new_sv_object(as_value(IoBODY(io)->xio_top_gv)));
    });
}
void XS_B__IO_FMT_NAME(CV*) {
    accessor(io_handle,
             [](const XsArgs& args, IO* io) { return_cstr(args, IoBODY(io)->xio_fmt_name); });
}
void XS_B__IO_FMT_GV(CV*) {
    accessor(io_handle, [](const XsArgs& args, IO* io) {
        xs_return_one(args, new_sv_object(as_value(IoBODY(io)->xio_fmt_gv)));
    });
}
void XS_B__IO_BOTTOM_NAME(CV*) {
    accessor(io_handle,
             [](const XsArgs& args, IO* io) { return_cstr(args, IoBODY(io)->xio_bottom_name); });
}
void XS_B__IO_BOTTOM_GV(CV*) {
    accessor(io_handle, [](const XsArgs& args, IO* io) {
        xs_return_one(args, new_sv_object(as_value(IoBODY(io)->xio_bottom_gv)));
    });
}
void XS_B__IO_IoTYPE(CV*) {
    // One character, passed by address with length 1 because no terminator follows it in the
    // record.
    accessor(io_handle,
             [](const XsArgs& args, IO* io) { return_pvn(args, &IoBODY(io)->xio_type, 1); });
}
void XS_B__IO_IoFLAGS(CV*) {
    accessor(io_handle,
             [](const XsArgs& args, IO* io) { xs_return_uv(args, IoBODY(io)->xio_flags); });
}

void XS_B__IO_IsSTD(CV*) {
    const XsArgs args = xs_begin();
    SV* name_sv = args[1];
    STRLEN len = 0;
    // A plain string is read directly and anything else is converted; in the first case the length
    // is set on the next line, since SvPVX gives none.
    const char* text = SvPOK(name_sv) ? SvPVX(name_sv) : SvPV(name_sv, len);
    if (SvPOK(name_sv)) len = SvCUR(name_sv);
    // Copied before the handle is decoded, so the name no longer depends on the argument's buffer.
    const std::string name(text, len);
    IO* io = decode_typed(args[0], "io", {SVt_PVIO});
    ZarnIO* stream = nullptr;
    // The names must match exactly, in lower case; another name croaks rather than answering no.
    if (name == "stdin")
        stream = Zarn_ZarnIO_stdin();
    else if (name == "stdout")
        stream = Zarn_ZarnIO_stdout();
    else if (name == "stderr")
        stream = Zarn_ZarnIO_stderr();
    else
        Zarn_croak("Invalid value '%s'", name.c_str());
    // Compares the handle's input stream with the standard stream by pointer, not by file
    // descriptor.
    return_yes_no(args, IoIFP(io) == stream);
}

// ---------------------------------------------------------------- arrays, hashes, entries
I32 av_fill_of(AV* av) {
    // An array with magic may keep its elements elsewhere, so the magic is asked. Either way this
    // is the last index and not the count: -1 for an empty array, 2 for three elements.
    if (SvRMAGICAL(av)) return Zarn_mg_size(av);
    return static_cast<I32>(AvFILLp(av));
}

// The value of slot i, or null past the slots the array itself stores.
SV* av_slot(AV* av, SSize_t i) {
    // The index can be valid for av_fill_of and still lie past the stored slots when magic
    // supplies the size, so the real slot array is checked again.
    if (i < 0 || i > AvFILLp(av) || !AvARRAY(av)) return nullptr;
    return AvARRAY(av)[i];
}

AV* decode_av(SV* arg) { return decode_typed(arg, "av", {SVt_PVAV}); }

void XS_B__AV_FILL(CV*) {
    const XsArgs args = xs_begin();
    AV* av = decode_av(args[0]);
    xs_return_iv(args, av_fill_of(av));
}
void XS_B__AV_MAX(CV*) {
    const XsArgs args = xs_begin();
    AV* av = decode_av(args[0]);
    xs_return_iv(args, AvMAX(av));
}
void XS_B__AV_ARRAY(CV*) {
    const XsArgs args = xs_begin();
    AV* av = decode_av(args[0]);
    XsResults out(args);
    if (av_fill_of(av) >= 0) {
        // The size is asked anew in each round. Slots that store nothing are pushed as null
        // objects, so positions in the list match the array's indexes.
        for (SSize_t i = 0; i <= av_fill_of(av); ++i) out.push(new_sv_object(av_slot(av, i)));
    }
    out.done();
}
void XS_B__AV_ARRAYelt(CV*) {
    const XsArgs args = xs_begin();
    // Cut to 32 signed bits like the other index arguments. Negative indexes do not count from the
    // end; they give the null object.
    const I32 idx = static_cast<I32>(static_cast<U32>(static_cast<UV>(SvIV(args[1]))));
    AV* av = decode_av(args[0]);
    SV* elt = nullptr;
    if (idx >= 0 && av_fill_of(av) >= 0 && idx <= av_fill_of(av)) elt = av_slot(av, idx);
    xs_return_one(args, new_sv_object(elt));
}

void XS_B__FM_LINES(CV*) {
    const XsArgs args = xs_begin();
    CV* form = decode_typed(args[0], "form", {SVt_PVFM});
    xs_return_iv(args, FmLINES(form));
}

HV* decode_hv(SV* arg) { return decode_typed(arg, "hv", {SVt_PVHV}); }

// Placeholders are kept through magic, so a hash without magic has none and the lookup is skipped.
I32 hv_placeholders(HV* hv) { return SvMAGIC(hv) ? Zarn_hv_placeholders_get(hv) : 0; }

void XS_B__HV_FILL(CV*) {
    const XsArgs args = xs_begin();
    HV* hv = decode_hv(args[0]);
    xs_return_uv(args, static_cast<UV>(HvFILL(hv)));
}
void XS_B__HV_MAX(CV*) {
    const XsArgs args = xs_begin();
    HV* hv = decode_hv(args[0]);
    xs_return_uv(args, static_cast<UV>(HvMAX(hv)));
}
void XS_B__HV_KEYS(CV*) {
    const XsArgs args = xs_begin();
    HV* hv = decode_hv(args[0]);
    // The total includes places held for deleted keys of a restricted hash, so those come off: 5
    // entries with 2 placeholders are 3 keys.
    const U32 keys = static_cast<U32>(HvKEYS_total(hv)) - static_cast<U32>(hv_placeholders(hv));
    xs_return_iv(args, static_cast<I32>(keys));
}
void XS_B__HV_RITER(CV*) {
    const XsArgs args = xs_begin();
    HV* hv = decode_hv(args[0]);
    xs_return_iv(args, *Zarn_hv_riter_p(hv));
}
void XS_B__HV_NAME(CV*) {
    const XsArgs args = xs_begin();
    HV* hv = decode_hv(args[0]);
    return_cstr(args, stash_name(hv));
}
void XS_B__HV_ARRAY(CV*) {
    const XsArgs args = xs_begin();
    HV* hv = decode_hv(args[0]);
    XsResults out(args);
    const IV count = static_cast<IV>(HvKEYS_total(hv)) - hv_placeholders(hv);
    // A hash without visible keys is not iterated, which leaves its iterator where it was.
    if (count > 0) {
        // Starts the hash's own iterator over, so a loop the script has running on this hash loses
        // its place.
        Zarn_hv_iterinit(hv);
        char* key = nullptr;
        I32 keylen = 0;
        while (SV* val = Zarn_hv_iternextsv(hv, &key, &keylen)) {
            out.push(
                Zarn_sv_2mortal(Zarn_newSVpvn(key, static_cast<STRLEN>(keylen < 0 ? 0 : keylen))));
            // Keys and values alternate in the result: the key is a plain string, the value an
            // object.
            out.push(new_sv_object(val));
        }
    }
    out.done();
}

// Is `he` an entry of a live hash (the shared key table's entries, which
// hold counts instead of values, excepted)?
bool hash_has_entry(HV* hv, const HE* he) {
    if (!HvARRAY(hv)) return false;
    // HvMAX is the last bucket's index, so the bound is inclusive.
    for (SSize_t bucket = 0; bucket <= HvMAX(hv); ++bucket)
        for (HE* entry = HvARRAY(hv)[bucket]; entry; entry = HeNEXT(entry))
            if (entry == he) return true;
    return false;
}
// Finds out whether he belongs to some hash by comparing addresses and never reads through he. It
// goes over the hashes in all arenas, so the cost grows with the program's data.
bool is_live_entry(const HE* he) {
    for (SV* arena = ZN_sv_arenaroot; arena; arena = static_cast<SV*>(arena->sv_any)) {
        // Slot 0 is the arena's header and is skipped; sv_refcnt there is the number of slots.
        for (U32 i = 1; i < arena->sv_refcnt; ++i) {
            SV* sv = arena + i;
            if (SvTYPE(sv) != SVt_PVHV) continue;
            if (sv != ZN_strtab && sv->sv_any && hash_has_entry(sv, he)) return true;
        }
    }
    return false;
}

HE* decode_he(SV* arg) {
    HE* he = static_cast<HE*>(decode_address(arg, "he"));
    // The search runs again for each call, since an entry can be deleted between two uses of the
    // same object.
    if (!he || !is_live_entry(he)) croak_invalid("he");
    return he;
}
// The key as a value; a key of bytes becomes a string the object owns.
SV* he_key_object(HE* he) {
    HEK* hek = HeKEY_hek(he);
    // This length is a marker and not a size: the key is then a value and is shown as such.
    if (HEK_LEN(hek) == HEf_SVKEY) return new_sv_object(HEK_SVKEY(hek));
    return make_temp_object(Zarn_sv_newmortal(),
                            Zarn_newSVpvn(HEK_KEY(hek), static_cast<STRLEN>(HEK_LEN(hek))));
}
void XS_B__HE_VAL(CV*) {
    const XsArgs args = xs_begin();
    HE* he = decode_he(args[0]);
    xs_return_one(args, new_sv_object(HeVAL(he)));
}
void XS_B__HE_HASH(CV*) {
    const XsArgs args = xs_begin();
    HE* he = decode_he(args[0]);
    xs_return_uv(args, HeHASH(he));
}
void XS_B__HE_SVKEY_force(CV*) {
    const XsArgs args = xs_begin();
    HE* he = decode_he(args[0]);
    xs_return_one(args, he_key_object(he));
}

void XS_B__RHE_HASH(CV*) {
    const XsArgs args = xs_begin();
    SV* arg = args[0];
    RHE* chain = static_cast<RHE*>(decode_address(arg, "h"));
    // Null is let through, as a scope without hints has an empty chain.
    if (chain && !handed_out(REC_HINTS, chain)) croak_invalid("h");
    HV* hv = Zarn_refcounted_he_chain_2hv(chain);
    // The hash was built for this call and its one count passes to the reference, so it goes away
    // with the reference.
    return_new(args, Zarn_newRV_noinc(reinterpret_cast<SV*>(hv)));
}

// ---------------------------------------------------------------- code values
CV* cv_code(SV* arg) { return decode_typed(arg, "cv", {SVt_PVCV, SVt_PVFM}); }
// Native subs have no ops, so they are answered with null, which becomes a B::NULL object.
OP* cv_start(CV* code) { return CvISXSUB(code) ? nullptr : CvSTART(code); }
OP* cv_root(CV* code) { return CvISXSUB(code) ? nullptr : CvROOT(code); }
// The constant of a constant native sub; a script sub marked constant keeps
// an op in that slot, which is not a value.
SV* cv_constant(CV* code) {
    // Both flags are needed before the slot may be read as a value; otherwise null is returned and
    // shows as B::SPECIAL 0.
    return CvCONST(code) && CvISXSUB(code) ? CvXSUBANY(code).any_sv : nullptr;
}
SV* xsubany_value(CV* code) {
    // A constant sub gives the constant as an object, another native sub the integer stored with
    // it, and a script sub 0.
    if (CvCONST(code)) return new_sv_object(cv_constant(code));
    return Zarn_sv_2mortal(Zarn_newSViv(CvISXSUB(code) ? CvXSUBANY(code).any_iv : 0));
}
IV xsub_address(CV* code) {
    // The native function's address as a number; 0 tells a script that the sub is written in
    // script code.
    return CvISXSUB(code) ? static_cast<IV>(reinterpret_cast<uintptr_t>(CvXSUB(code))) : 0;
}
void XS_B__CV_CONST(CV*) {
    accessor(cv_code,
             [](const XsArgs& args, CV* code) { xs_return_uv(args, CvFLAGS(code) & CVf_CONST); });
}
void XS_B__CV_STASH(CV*) {
    accessor(cv_code, [](const XsArgs& args, CV* code) {
        xs_return_one(args, new_sv_object(as_value(CvSTASH(code))));
    });
}
void XS_B__CV_START(CV*) {
    accessor(cv_code, [](const XsArgs& args, CV* code) {
        // The wrapper test sits in cv_start, so format and script subs give their first op to run
        // and native ones a B::NULL object.
        xs_return_one(args, new_op_object(cv_start(code)));
    });
}
void XS_B__CV_ROOT(CV*) {
    accessor(cv_code, [](const XsArgs& args, CV* code) {
        xs_return_one(args, new_op_object(cv_root(code)));
    });
}
void XS_B__CV_GV(CV*) {
    accessor(cv_code, [](const XsArgs& args, CV* code) {
        xs_return_one(args, new_sv_object(as_value(CvGV(code))));
    });
}
void XS_B__CV_FILE(CV*) {
    accessor(cv_code,
             [](const XsArgs& args, CV* code) { return_cstr(args, CvFILE(code)); });
}
void XS_B__CV_DEPTH(CV*) {
    accessor(cv_code,
             [](const XsArgs& args, CV* code) { xs_return_iv(args, CvDEPTH(code)); });
}
void XS_B__CV_PADLIST(CV*) {
    accessor(cv_code, [](const XsArgs& args, CV* code) {
        xs_return_one(args, new_sv_object(as_value(CvPADLIST(code))));
    });
}
void XS_B__CV_OUTSIDE(CV*) {
    accessor(cv_code, [](const XsArgs& args, CV* code) {
        xs_return_one(args, new_sv_object(as_value(CvOUTSIDE(code))));
    });
}
void XS_B__CV_OUTSIDE_SEQ(CV*) {
    accessor(cv_code,
             [](const XsArgs& args, CV* code) { xs_return_uv(args, CvOUTSIDE_SEQ(code)); });
}
void XS_B__CV_XSUB(CV*) {
    accessor(cv_code, [](const XsArgs& args, CV* code) {
        return_new(args, Zarn_newSViv(xsub_address(code)));
    });
}
void XS_B__CV_XSUBANY(CV*) {
    accessor(cv_code,
             [](const XsArgs& args, CV* code) { xs_return_one(args, xsubany_value(code)); });
}
void XS_B__CV_CvFLAGS(CV*) {
    accessor(cv_code,
             [](const XsArgs& args, CV* code) { xs_return_uv(args, CvFLAGS(code)); });
}
void XS_B__CV_const_sv(CV*) {
    accessor(cv_code, [](const XsArgs& args, CV* code) {
        // Gives the same constant as B::CV::XSUBANY does for constant subs, but never an integer
        // for the others.
        xs_return_one(args, new_sv_object(cv_constant(code)));
    });
}

// ---------------------------------------------------------------- start-up
constexpr XsSub SUBS[] = {
    {"B::init_av", XS_B_init_av, nullptr, {0, 0, ""}},
    {"B::check_av", XS_B_check_av, nullptr, {0, 0, ""}},
    {"B::unitcheck_av", XS_B_unitcheck_av, nullptr, {0, 0, ""}},
    {"B::begin_av", XS_B_begin_av, nullptr, {0, 0, ""}},
    {"B::end_av", XS_B_end_av, nullptr, {0, 0, ""}},
    {"B::inc_gv", XS_B_inc_gv, nullptr, {0, 0, ""}},
    {"B::main_cv", XS_B_main_cv, nullptr, {0, 0, ""}},
    {"B::main_root", XS_B_main_root, nullptr, {0, 0, ""}},
    {"B::main_start", XS_B_main_start, nullptr, {0, 0, ""}},
    {"B::amagic_generation", XS_B_amagic_generation, nullptr, {0, 0, ""}},
    {"B::sub_generation", XS_B_sub_generation, nullptr, {0, 0, ""}},
    {"B::comppadlist", XS_B_comppadlist, nullptr, {0, 0, ""}},
    {"B::sv_undef", XS_B_sv_undef, nullptr, {0, 0, ""}},
    {"B::sv_yes", XS_B_sv_yes, nullptr, {0, 0, ""}},
    {"B::sv_no", XS_B_sv_no, nullptr, {0, 0, ""}},
    {"B::curstash", XS_B_curstash, nullptr, {0, 0, ""}},
    {"B::defstash", XS_B_defstash, nullptr, {0, 0, ""}},
    {"B::dowarn", XS_B_dowarn, nullptr, {0, 0, ""}},
    {"B::formfeed", XS_B_formfeed, nullptr, {0, 0, ""}},
    {"B::warnhook", XS_B_warnhook, nullptr, {0, 0, ""}},
    {"B::diehook", XS_B_diehook, nullptr, {0, 0, ""}},
    {"B::walkoptree", XS_B_walkoptree, nullptr, {2, 2, "opsv, method"}},
    {"B::walkoptree_debug", XS_B_walkoptree_debug},
    {"B::address", XS_B_address, nullptr, {1, 1, "sv"}},
    {"B::svref_2object", XS_B_svref_2object, nullptr, {1, 1, "sv"}},
    {"B::opnumber", XS_B_opnumber, nullptr, {1, 1, "name"}},
    {"B::ppname", XS_B_ppname, nullptr, {1, 1, "opnum"}},
    {"B::hash", XS_B_hash, nullptr, {1, 1, "sv"}},
    {"B::cast_I32", XS_B_cast_I32, nullptr, {1, 1, "i"}},
    {"B::minus_c", XS_B_minus_c, nullptr, {0, 0, ""}},
    {"B::save_BEGINs", XS_B_save_BEGINs, nullptr, {0, 0, ""}},
    {"B::cstring", XS_B_cstring, nullptr, {1, 1, "sv"}},
    {"B::zarnstring", XS_B_zarnstring, nullptr, {1, 1, "sv"}},
    {"B::cchar", XS_B_cchar, nullptr, {1, 1, "sv"}},
    {"B::threadsv_names", XS_B_threadsv_names, nullptr, {0, 0, ""}},
    {"B::OP::size", XS_B__OP_size, nullptr, {1, 1, "o"}},
    {"B::OP::next", XS_B__OP_next, nullptr, {1, 1, "o"}},
    {"B::OP::sibling", XS_B__OP_sibling, nullptr, {1, 1, "o"}},
    {"B::OP::name", XS_B__OP_name, nullptr, {1, 1, "o"}},
    {"B::OP::ppaddr", XS_B__OP_ppaddr, nullptr, {1, 1, "o"}},
    {"B::OP::desc", XS_B__OP_desc, nullptr, {1, 1, "o"}},
    {"B::OP::targ", XS_B__OP_targ, nullptr, {1, 1, "o"}},
    {"B::OP::type", XS_B__OP_type, nullptr, {1, 1, "o"}},
    {"B::OP::opt", XS_B__OP_opt, nullptr, {1, 1, "o"}},
    {"B::OP::flags", XS_B__OP_flags, nullptr, {1, 1, "o"}},
    {"B::OP::private", XS_B__OP_private, nullptr, {1, 1, "o"}},
    {"B::OP::spare", XS_B__OP_spare, nullptr, {1, 1, "o"}},
    {"B::OP::oplist", XS_B__OP_oplist, nullptr, {1, 1, "o"}},
    {"B::UNOP::first", XS_B__UNOP_first, nullptr, {1, 1, "o"}},
    {"B::BINOP::last", XS_B__BINOP_last, nullptr, {1, 1, "o"}},
    {"B::LOGOP::other", XS_B__LOGOP_other, nullptr, {1, 1, "o"}},
    {"B::LISTOP::children", XS_B__LISTOP_children, nullptr, {1, 1, "o"}},
    {"B::PMOP::pmreplroot", XS_B__PMOP_pmreplroot, nullptr, {1, 1, "o"}},
    {"B::PMOP::pmreplstart", XS_B__PMOP_pmreplstart, nullptr, {1, 1, "o"}},
    {"B::PMOP::pmstash", XS_B__PMOP_pmstash, nullptr, {1, 1, "o"}},
    {"B::PMOP::pmflags", XS_B__PMOP_pmflags, nullptr, {1, 1, "o"}},
    {"B::PMOP::precomp", XS_B__PMOP_precomp, nullptr, {1, 1, "o"}},
    {"B::PMOP::reflags", XS_B__PMOP_reflags, nullptr, {1, 1, "o"}},
    {"B::SVOP::sv", XS_B__SVOP_sv, nullptr, {1, 1, "o"}},
    {"B::SVOP::gv", XS_B__SVOP_gv, nullptr, {1, 1, "o"}},
    {"B::PADOP::padix", XS_B__PADOP_padix, nullptr, {1, 1, "o"}},
    {"B::PADOP::sv", XS_B__PADOP_sv, nullptr, {1, 1, "o"}},
    {"B::PADOP::gv", XS_B__PADOP_gv, nullptr, {1, 1, "o"}},
    {"B::PVOP::pv", XS_B__PVOP_pv, nullptr, {1, 1, "o"}},
    {"B::LOOP::redoop", XS_B__LOOP_redoop, nullptr, {1, 1, "o"}},
    {"B::LOOP::nextop", XS_B__LOOP_nextop, nullptr, {1, 1, "o"}},
    {"B::LOOP::lastop", XS_B__LOOP_lastop, nullptr, {1, 1, "o"}},
    {"B::COP::label", XS_B__COP_label, nullptr, {1, 1, "o"}},
    {"B::COP::stashpv", XS_B__COP_stashpv, nullptr, {1, 1, "o"}},
    {"B::COP::stash", XS_B__COP_stash, nullptr, {1, 1, "o"}},
    {"B::COP::file", XS_B__COP_file, nullptr, {1, 1, "o"}},
    {"B::COP::filegv", XS_B__COP_filegv, nullptr, {1, 1, "o"}},
    {"B::COP::cop_seq", XS_B__COP_cop_seq, nullptr, {1, 1, "o"}},
    {"B::COP::arybase", XS_B__COP_arybase, nullptr, {1, 1, "o"}},
    {"B::COP::line", XS_B__COP_line, nullptr, {1, 1, "o"}},
    {"B::COP::warnings", XS_B__COP_warnings, nullptr, {1, 1, "o"}},
    {"B::COP::io", XS_B__COP_io, nullptr, {1, 1, "o"}},
    {"B::COP::hints_hash", XS_B__COP_hints_hash, nullptr, {1, 1, "o"}},
    {"B::COP::hints", XS_B__COP_hints, nullptr, {1, 1, "o"}},
    {"B::SV::SvTYPE", XS_B__SV_SvTYPE, nullptr, {1, 1, "sv"}},
    {"B::SV::object_2svref", XS_B__SV_object_2svref, nullptr, {1, 1, "sv"}},
    {"B::SV::REFCNT", XS_B__SV_REFCNT, nullptr, {1, 1, "sv"}},
    {"B::SV::FLAGS", XS_B__SV_FLAGS, nullptr, {1, 1, "sv"}},
    {"B::SV::POK", XS_B__SV_POK, nullptr, {1, 1, "sv"}},
    {"B::SV::ROK", XS_B__SV_ROK, nullptr, {1, 1, "sv"}},
    {"B::SV::MAGICAL", XS_B__SV_MAGICAL, nullptr, {1, 1, "sv"}},
    {"B::IV::IV", XS_B__IV_IV, nullptr, {1, 1, "sv"}},
    {"B::IV::IVX", XS_B__IV_IVX, nullptr, {1, 1, "sv"}},
    {"B::IV::UVX", XS_B__IV_UVX, nullptr, {1, 1, "sv"}},
    {"B::IV::needs64bits", XS_B__IV_needs64bits, nullptr, {1, 1, "sv"}},
    {"B::IV::packiv", XS_B__IV_packiv, nullptr, {1, 1, "sv"}},
    {"B::IV::RV", XS_B__IV_RV, nullptr, {1, 1, "sv"}},
    {"B::NV::NV", XS_B__NV_NV, nullptr, {1, 1, "sv"}},
    {"B::NV::NVX", XS_B__NV_NVX, nullptr, {1, 1, "sv"}},
    {"B::NV::COP_SEQ_RANGE_LOW", XS_B__NV_COP_SEQ_RANGE_LOW, nullptr, {1, 1, "sv"}},
    {"B::NV::COP_SEQ_RANGE_HIGH", XS_B__NV_COP_SEQ_RANGE_HIGH, nullptr, {1, 1, "sv"}},
    {"B::NV::PARENT_PAD_INDEX", XS_B__NV_PARENT_PAD_INDEX, nullptr, {1, 1, "sv"}},
    {"B::NV::PARENT_FAKELEX_FLAGS", XS_B__NV_PARENT_FAKELEX_FLAGS, nullptr, {1, 1, "sv"}},
    {"B::PV::PVX", XS_B__PV_PVX, nullptr, {1, 1, "sv"}},
    {"B::PV::RV", XS_B__PV_RV, nullptr, {1, 1, "sv"}},
    {"B::PV::PV", XS_B__PV_PV, nullptr, {1, 1, "sv"}},
    {"B::PV::PVBM", XS_B__PV_PVBM, nullptr, {1, 1, "sv"}},
    {"B::PV::LEN", XS_B__PV_LEN, nullptr, {1, 1, "sv"}},
    {"B::PV::CUR", XS_B__PV_CUR, nullptr, {1, 1, "sv"}},
    {"B::PVMG::MAGIC", XS_B__PVMG_MAGIC, nullptr, {1, 1, "sv"}},
    {"B::PVMG::SvSTASH", XS_B__PVMG_SvSTASH, nullptr, {1, 1, "sv"}},
    {"B::REGEXP::REGEX", XS_B__REGEXP_REGEX, nullptr, {1, 1, "sv"}},
    {"B::REGEXP::precomp", XS_B__REGEXP_precomp, nullptr, {1, 1, "sv"}},
    {"B::MAGIC::MOREMAGIC", XS_B__MAGIC_MOREMAGIC, nullptr, {1, 1, "mg"}},
    {"B::MAGIC::PRIVATE", XS_B__MAGIC_PRIVATE, nullptr, {1, 1, "mg"}},
    {"B::MAGIC::TYPE", XS_B__MAGIC_TYPE, nullptr, {1, 1, "mg"}},
    {"B::MAGIC::FLAGS", XS_B__MAGIC_FLAGS, nullptr, {1, 1, "mg"}},
    {"B::MAGIC::OBJ", XS_B__MAGIC_OBJ, nullptr, {1, 1, "mg"}},
    {"B::MAGIC::REGEX", XS_B__MAGIC_REGEX, nullptr, {1, 1, "mg"}},
    {"B::MAGIC::precomp", XS_B__MAGIC_precomp, nullptr, {1, 1, "mg"}},
    {"B::MAGIC::LENGTH", XS_B__MAGIC_LENGTH, nullptr, {1, 1, "mg"}},
    {"B::MAGIC::PTR", XS_B__MAGIC_PTR, nullptr, {1, 1, "mg"}},
    {"B::PVLV::TARGOFF", XS_B__PVLV_TARGOFF, nullptr, {1, 1, "sv"}},
    {"B::PVLV::TARGLEN", XS_B__PVLV_TARGLEN, nullptr, {1, 1, "sv"}},
    {"B::PVLV::TYPE", XS_B__PVLV_TYPE, nullptr, {1, 1, "sv"}},
    {"B::PVLV::TARG", XS_B__PVLV_TARG, nullptr, {1, 1, "sv"}},
    {"B::BM::USEFUL", XS_B__BM_USEFUL, nullptr, {1, 1, "sv"}},
    {"B::BM::PREVIOUS", XS_B__BM_PREVIOUS, nullptr, {1, 1, "sv"}},
    {"B::BM::RARE", XS_B__BM_RARE, nullptr, {1, 1, "sv"}},
    {"B::BM::TABLE", XS_B__BM_TABLE, nullptr, {1, 1, "sv"}},
    {"B::GV::NAME", XS_B__GV_NAME, nullptr, {1, 1, "gv"}},
    {"B::GV::is_empty", XS_B__GV_is_empty, nullptr, {1, 1, "gv"}},
    {"B::GV::isGV_with_GP", XS_B__GV_isGV_with_GP, nullptr, {1, 1, "gv"}},
    {"B::GV::GP", XS_B__GV_GP, nullptr, {1, 1, "gv"}},
    {"B::GV::STASH", XS_B__GV_STASH, nullptr, {1, 1, "gv"}},
    {"B::GV::SV", XS_B__GV_SV, nullptr, {1, 1, "gv"}},
    {"B::GV::IO", XS_B__GV_IO, nullptr, {1, 1, "gv"}},
    {"B::GV::FORM", XS_B__GV_FORM, nullptr, {1, 1, "gv"}},
    {"B::GV::AV", XS_B__GV_AV, nullptr, {1, 1, "gv"}},
    {"B::GV::HV", XS_B__GV_HV, nullptr, {1, 1, "gv"}},
    {"B::GV::EGV", XS_B__GV_EGV, nullptr, {1, 1, "gv"}},
    {"B::GV::CV", XS_B__GV_CV, nullptr, {1, 1, "gv"}},
    {"B::GV::CVGEN", XS_B__GV_CVGEN, nullptr, {1, 1, "gv"}},
    {"B::GV::LINE", XS_B__GV_LINE, nullptr, {1, 1, "gv"}},
    {"B::GV::FILE", XS_B__GV_FILE, nullptr, {1, 1, "gv"}},
    {"B::GV::FILEGV", XS_B__GV_FILEGV, nullptr, {1, 1, "gv"}},
    {"B::GV::GvREFCNT", XS_B__GV_GvREFCNT, nullptr, {1, 1, "gv"}},
    {"B::GV::GvFLAGS", XS_B__GV_GvFLAGS, nullptr, {1, 1, "gv"}},
    {"B::IO::LINES", XS_B__IO_LINES, nullptr, {1, 1, "io"}},
    {"B::IO::PAGE", XS_B__IO_PAGE, nullptr, {1, 1, "io"}},
    {"B::IO::PAGE_LEN", XS_B__IO_PAGE_LEN, nullptr, {1, 1, "io"}},
    {"B::IO::LINES_LEFT", XS_B__IO_LINES_LEFT, nullptr, {1, 1, "io"}},
    {"B::IO::TOP_NAME", XS_B__IO_TOP_NAME, nullptr, {1, 1, "io"}},
    {"B::IO::TOP_GV", XS_B__IO_TOP_GV, nullptr, {1, 1, "io"}},
    {"B::IO::FMT_NAME", XS_B__IO_FMT_NAME, nullptr, {1, 1, "io"}},
    {"B::IO::FMT_GV", XS_B__IO_FMT_GV, nullptr, {1, 1, "io"}},
    {"B::IO::BOTTOM_NAME", XS_B__IO_BOTTOM_NAME, nullptr, {1, 1, "io"}},
    {"B::IO::BOTTOM_GV", XS_B__IO_BOTTOM_GV, nullptr, {1, 1, "io"}},
    {"B::IO::IsSTD", XS_B__IO_IsSTD, nullptr, {2, 2, "io, name"}},
    {"B::IO::IoTYPE", XS_B__IO_IoTYPE, nullptr, {1, 1, "io"}},
    {"B::IO::IoFLAGS", XS_B__IO_IoFLAGS, nullptr, {1, 1, "io"}},
    {"B::AV::FILL", XS_B__AV_FILL, nullptr, {1, 1, "av"}},
    {"B::AV::MAX", XS_B__AV_MAX, nullptr, {1, 1, "av"}},
    {"B::AV::ARRAY", XS_B__AV_ARRAY, nullptr, {1, 1, "av"}},
    {"B::AV::ARRAYelt", XS_B__AV_ARRAYelt, nullptr, {2, 2, "av, idx"}},
    {"B::FM::LINES", XS_B__FM_LINES, nullptr, {1, 1, "form"}},
    {"B::CV::CONST", XS_B__CV_CONST, nullptr, {1, 1, "cv"}},
    {"B::CV::STASH", XS_B__CV_STASH, nullptr, {1, 1, "cv"}},
    {"B::CV::START", XS_B__CV_START, nullptr, {1, 1, "cv"}},
    {"B::CV::ROOT", XS_B__CV_ROOT, nullptr, {1, 1, "cv"}},
    {"B::CV::GV", XS_B__CV_GV, nullptr, {1, 1, "cv"}},
    {"B::CV::FILE", XS_B__CV_FILE, nullptr, {1, 1, "cv"}},
    {"B::CV::DEPTH", XS_B__CV_DEPTH, nullptr, {1, 1, "cv"}},
    {"B::CV::PADLIST", XS_B__CV_PADLIST, nullptr, {1, 1, "cv"}},
    {"B::CV::OUTSIDE", XS_B__CV_OUTSIDE, nullptr, {1, 1, "cv"}},
    {"B::CV::OUTSIDE_SEQ", XS_B__CV_OUTSIDE_SEQ, nullptr, {1, 1, "cv"}},
    {"B::CV::XSUB", XS_B__CV_XSUB, nullptr, {1, 1, "cv"}},
    {"B::CV::XSUBANY", XS_B__CV_XSUBANY, nullptr, {1, 1, "cv"}},
    {"B::CV::CvFLAGS", XS_B__CV_CvFLAGS, nullptr, {1, 1, "cv"}},
    {"B::CV::const_sv", XS_B__CV_const_sv, nullptr, {1, 1, "cv"}},
    {"B::HV::FILL", XS_B__HV_FILL, nullptr, {1, 1, "hv"}},
    {"B::HV::MAX", XS_B__HV_MAX, nullptr, {1, 1, "hv"}},
    {"B::HV::KEYS", XS_B__HV_KEYS, nullptr, {1, 1, "hv"}},
    {"B::HV::RITER", XS_B__HV_RITER, nullptr, {1, 1, "hv"}},
    {"B::HV::NAME", XS_B__HV_NAME, nullptr, {1, 1, "hv"}},
    {"B::HV::ARRAY", XS_B__HV_ARRAY, nullptr, {1, 1, "hv"}},
    {"B::HE::VAL", XS_B__HE_VAL, nullptr, {1, 1, "he"}},
    {"B::HE::HASH", XS_B__HE_HASH, nullptr, {1, 1, "he"}},
    {"B::HE::SVKEY_force", XS_B__HE_SVKEY_force, nullptr, {1, 1, "he"}},
    {"B::RHE::HASH", XS_B__RHE_HASH, nullptr, {1, 1, "h"}},
};

// One exported constant: the name serves as sub name and export name alike.
struct NamedConstant {
    const char* name;
    IV value;
};
// Exported in this order, which @B::EXPORT_OK keeps.
const NamedConstant CONSTANTS[] = {
    {"CVf_ANON", CVf_ANON},
    {"CVf_CLONE", CVf_CLONE},
    {"CVf_CLONED", CVf_CLONED},
    {"CVf_CONST", CVf_CONST},
    {"CVf_LVALUE", CVf_LVALUE},
    {"CVf_METHOD", CVf_METHOD},
    {"CVf_NODEBUG", CVf_NODEBUG},
    {"CVf_UNIQUE", CVf_UNIQUE},
    {"CVf_WEAKOUTSIDE", CVf_WEAKOUTSIDE},
    {"GVf_IMPORTED_AV", GVf_IMPORTED_AV},
    {"GVf_IMPORTED_CV", GVf_IMPORTED_CV},
    {"GVf_IMPORTED_HV", GVf_IMPORTED_HV},
    {"GVf_IMPORTED_SV", GVf_IMPORTED_SV},
    {"HEf_SVKEY", HEf_SVKEY},
    {"SVTYPEMASK", SVTYPEMASK},
    {"SVf_FAKE", SVf_FAKE},
    {"SVf_IOK", SVf_IOK},
    {"SVf_IVisUV", SVf_IVisUV},
    {"SVf_NOK", SVf_NOK},
    {"SVf_POK", SVf_POK},
    {"SVf_READONLY", SVf_READONLY},
    {"SVf_ROK", SVf_ROK},
    {"SVp_IOK", SVp_IOK},
    {"SVp_NOK", SVp_NOK},
    {"SVp_POK", SVp_POK},
    {"SVpad_OUR", SVpad_OUR},
    {"SVs_RMG", SVs_RMG},
    {"SVs_SMG", SVs_SMG},
    {"SVt_PVGV", SVt_PVGV},
    {"SVt_PVHV", SVt_PVHV},
    {"PAD_FAKELEX_ANON", PAD_FAKELEX_ANON},
    {"PAD_FAKELEX_MULTI", PAD_FAKELEX_MULTI},
    {"CVf_ISXSUB", CVf_ISXSUB},
    {"OPf_WANT", OPf_WANT},
    {"OPf_WANT_VOID", OPf_WANT_VOID},
    {"OPf_WANT_SCALAR", OPf_WANT_SCALAR},
    {"OPf_WANT_LIST", OPf_WANT_LIST},
    {"OPf_KIDS", OPf_KIDS},
    {"OPf_PARENS", OPf_PARENS},
    {"OPf_REF", OPf_REF},
    {"OPf_MOD", OPf_MOD},
    {"OPf_STACKED", OPf_STACKED},
    {"OPf_SPECIAL", OPf_SPECIAL},
    {"OPpLVAL_INTRO", OPpLVAL_INTRO},
    {"OPpREFCOUNTED", OPpREFCOUNTED},
    {"OPpASSIGN_COMMON", OPpASSIGN_COMMON},
    {"OPpASSIGN_BACKWARDS", OPpASSIGN_BACKWARDS},
    {"OPpASSIGN_CV_TO_GV", OPpASSIGN_CV_TO_GV},
    {"OPpRUNTIME", OPpRUNTIME},
    {"OPpTRANS_FROM_UTF", OPpTRANS_FROM_UTF},
    {"OPpTRANS_TO_UTF", OPpTRANS_TO_UTF},
    {"OPpTRANS_IDENTICAL", OPpTRANS_IDENTICAL},
    {"OPpTRANS_SQUASH", OPpTRANS_SQUASH},
    {"OPpTRANS_COMPLEMENT", OPpTRANS_COMPLEMENT},
    {"OPpTRANS_GROWS", OPpTRANS_GROWS},
    {"OPpTRANS_DELETE", OPpTRANS_DELETE},
    {"OPpREPEAT_DOLIST", OPpREPEAT_DOLIST},
    {"OPpDEREF", OPpDEREF},
    {"OPpDEREF_AV", OPpDEREF_AV},
    {"OPpDEREF_HV", OPpDEREF_HV},
    {"OPpDEREF_SV", OPpDEREF_SV},
    {"OPpENTERSUB_DB", OPpENTERSUB_DB},
    {"OPpENTERSUB_HASTARG", OPpENTERSUB_HASTARG},
    {"OPpENTERSUB_NOMOD", OPpENTERSUB_NOMOD},
    {"OPpENTERSUB_AMPER", OPpENTERSUB_AMPER},
    {"OPpENTERSUB_NOPAREN", OPpENTERSUB_NOPAREN},
    {"OPpENTERSUB_INARGS", OPpENTERSUB_INARGS},
    {"OPpEARLY_CV", OPpEARLY_CV},
    {"OPpLVAL_DEFER", OPpLVAL_DEFER},
    {"OPpOUR_INTRO", OPpOUR_INTRO},
    {"OPpMAYBE_LVSUB", OPpMAYBE_LVSUB},
    {"OPpPAD_STATE", OPpPAD_STATE},
    {"OPpDONT_INIT_GV", OPpDONT_INIT_GV},
    {"OPpMAY_RETURN_CONSTANT", OPpMAY_RETURN_CONSTANT},
    {"OPpTARGET_MY", OPpTARGET_MY},
    {"OPpITER_REVERSED", OPpITER_REVERSED},
    {"OPpITER_DEF", OPpITER_DEF},
    {"OPpCONST_NOVER", OPpCONST_NOVER},
    {"OPpCONST_SHORTCIRCUIT", OPpCONST_SHORTCIRCUIT},
    {"OPpCONST_STRICT", OPpCONST_STRICT},
    {"OPpCONST_ENTERED", OPpCONST_ENTERED},
    {"OPpCONST_ARYBASE", OPpCONST_ARYBASE},
    {"OPpCONST_BARE", OPpCONST_BARE},
    {"OPpCONST_WARNING", OPpCONST_WARNING},
    {"OPpFLIP_LINENUM", OPpFLIP_LINENUM},
    {"OPpLIST_GUESSED", OPpLIST_GUESSED},
    {"OPpSLICE", OPpSLICE},
    {"OPpEXISTS_SUB", OPpEXISTS_SUB},
    {"OPpSORT_NUMERIC", OPpSORT_NUMERIC},
    {"OPpSORT_INTEGER", OPpSORT_INTEGER},
    {"OPpSORT_REVERSE", OPpSORT_REVERSE},
    {"OPpSORT_INPLACE", OPpSORT_INPLACE},
    {"OPpSORT_DESCEND", OPpSORT_DESCEND},
    {"OPpSORT_QSORT", OPpSORT_QSORT},
    {"OPpSORT_STABLE", OPpSORT_STABLE},
    {"OPpREVERSE_INPLACE", OPpREVERSE_INPLACE},
    {"OPpOPEN_IN_RAW", OPpOPEN_IN_RAW},
    {"OPpOPEN_IN_CRLF", OPpOPEN_IN_CRLF},
    {"OPpOPEN_OUT_RAW", OPpOPEN_OUT_RAW},
    {"OPpOPEN_OUT_CRLF", OPpOPEN_OUT_CRLF},
    {"OPpHUSH_VMSISH", OPpHUSH_VMSISH},
    {"OPpEXIT_VMSISH", OPpEXIT_VMSISH},
    {"OPpFT_ACCESS", OPpFT_ACCESS},
    {"OPpFT_STACKED", OPpFT_STACKED},
    {"OPpGREP_LEX", OPpGREP_LEX},
    {"OPpEVAL_HAS_HH", OPpEVAL_HAS_HH},
    {"PMf_RETAINT", PMf_RETAINT},
    {"PMf_ONCE", PMf_ONCE},
    {"PMf_UNUSED", PMf_UNUSED},
    {"PMf_MAYBE_CONST", PMf_MAYBE_CONST},
    {"PMf_USED", PMf_USED},
    {"PMf_CONST", PMf_CONST},
    {"PMf_KEEP", PMf_KEEP},
    {"PMf_GLOBAL", PMf_GLOBAL},
    {"PMf_CONTINUE", PMf_CONTINUE},
    {"PMf_EVAL", PMf_EVAL},
    {"PMf_MULTILINE", PMf_MULTILINE},
    {"PMf_SINGLELINE", PMf_SINGLELINE},
    {"PMf_FOLD", PMf_FOLD},
    {"PMf_EXTENDED", PMf_EXTENDED},
    {"PMf_KEEPCOPY", PMf_KEEPCOPY},
    {"PMf_LOCALE", PMf_LOCALE},
    {"OA_MARK", OA_MARK},
    {"OA_FOLDCONST", OA_FOLDCONST},
    {"OA_RETSCALAR", OA_RETSCALAR},
    {"OA_TARGET", OA_TARGET},
    {"OA_RETINTEGER", OA_RETINTEGER},
    {"OA_OTHERINT", OA_OTHERINT},
    {"OA_DANGEROUS", OA_DANGEROUS},
    {"OA_DEFGV", OA_DEFGV},
    {"OA_TARGLEX", OA_TARGLEX},
    {"OCSHIFT", OCSHIFT},
    {"OASHIFT", OASHIFT},
    {"OA_SCALAR", OA_SCALAR},
    {"OA_LIST", OA_LIST},
    {"OA_AVREF", OA_AVREF},
    {"OA_HVREF", OA_HVREF},
    {"OA_CVREF", OA_CVREF},
    {"OA_FILEREF", OA_FILEREF},
    {"OA_SCALARREF", OA_SCALARREF},
    {"OA_OPTIONAL", OA_OPTIONAL},
    {"ZARN_LOADMOD_DENY", LOAD_MODULE_DENY},
    {"ZARN_LOADMOD_NOIMPORT", LOAD_MODULE_NOIMPORT},
    {"ZARN_LOADMOD_IMPORT_OPS", LOAD_MODULE_IMPORTOPS},
    {"CXt_NULL", CXt_NULL},
    {"CXt_WHEN", CXt_WHEN},
    {"CXt_BLOCK", CXt_BLOCK},
    {"CXt_GIVEN", CXt_GIVEN},
    {"CXt_LOOP_FOR", CXt_LOOP_FOR},
    {"CXt_LOOP_PLAIN", CXt_LOOP_PLAIN},
    {"CXt_LOOP_LAZYSV", CXt_LOOP_LAZYSV},
    {"CXt_LOOP_LAZYIV", CXt_LOOP_LAZYIV},
    {"CXt_SUB", CXt_SUB},
    {"CXt_FORMAT", CXt_FORMAT},
    {"CXt_EVAL", CXt_EVAL},
    {"CXt_SUBST", CXt_SUBST},
    {"CXp_MULTICALL", CXp_MULTICALL},
    {"CXp_HASARGS", CXp_HASARGS},
    {"CXp_REAL", CXp_REAL},
    {"CXp_TRYBLOCK", CXp_TRYBLOCK},
    {"CXp_FOR_DEF", CXp_FOR_DEF},
    {"CXp_ONCE", CXp_ONCE},
    {"G_SCALAR", G_SCALAR},
    {"G_ARRAY", G_ARRAY},
    {"G_VOID", G_VOID},
    {"G_WANT", G_WANT},
    {"G_DISCARD", G_DISCARD},
    {"G_EVAL", G_EVAL},
    {"G_NOARGS", G_NOARGS},
    {"G_KEEPERR", G_KEEPERR},
    {"G_NODEBUG", G_NODEBUG},
    {"G_METHOD", G_METHOD},
    {"G_FAKINGEVAL", G_FAKINGEVAL},
    {"EVAL_NULL", EVAL_NULL},
    {"EVAL_INEVAL", EVAL_INEVAL},
    {"EVAL_WARNONLY", EVAL_WARNONLY},
    {"EVAL_KEEPERR", EVAL_KEEPERR},
    {"EVAL_INREQUIRE", EVAL_INREQUIRE},
    {"ZARNSI_UNDEF", ZARNSI_UNDEF},
    {"ZARNSI_MAIN", ZARNSI_MAIN},
    {"ZARNSI_MAGIC", ZARNSI_MAGIC},
    {"ZARNSI_SORT", ZARNSI_SORT},
    {"ZARNSI_SIGNAL", ZARNSI_SIGNAL},
    {"ZARNSI_OVERLOAD", ZARNSI_OVERLOAD},
    {"ZARNSI_DESTROY", ZARNSI_DESTROY},
    {"ZARNSI_WARNHOOK", ZARNSI_WARNHOOK},
    {"ZARNSI_DIEHOOK", ZARNSI_DIEHOOK},
    {"ZARNSI_REQUIRE", ZARNSI_REQUIRE},
    {"RXf_PMf_MULTILINE", RXf_PMf_MULTILINE},
    {"RXf_PMf_SINGLELINE", RXf_PMf_SINGLELINE},
    {"RXf_PMf_FOLD", RXf_PMf_FOLD},
    {"RXf_PMf_EXTENDED", RXf_PMf_EXTENDED},
    {"RXf_PMf_KEEPCOPY", RXf_PMf_KEEPCOPY},
    {"RXf_PMf_LOCALE", RXf_PMf_LOCALE},
    {"RXf_PMf_STD_PMMOD_SHIFT", RXf_PMf_STD_PMMOD_SHIFT},
    {"RXf_ANCH_BOL", RXf_ANCH_BOL},
    {"RXf_ANCH_MBOL", RXf_ANCH_MBOL},
    {"RXf_ANCH_SBOL", RXf_ANCH_SBOL},
    {"RXf_ANCH_GPOS", RXf_ANCH_GPOS},
    {"RXf_GPOS_SEEN", RXf_GPOS_SEEN},
    {"RXf_GPOS_FLOAT", RXf_GPOS_FLOAT},
    {"RXf_LOOKBEHIND_SEEN", RXf_LOOKBEHIND_SEEN},
    {"RXf_EVAL_SEEN", RXf_EVAL_SEEN},
    {"RXf_CANY_SEEN", RXf_CANY_SEEN},
    {"RXf_NOSCAN", RXf_NOSCAN},
    {"RXf_CHECK_ALL", RXf_CHECK_ALL},
    {"RXf_MATCH_UTF8", RXf_MATCH_UTF8},
    {"RXf_USE_INTUIT_NOML", RXf_USE_INTUIT_NOML},
    {"RXf_USE_INTUIT_ML", RXf_USE_INTUIT_ML},
    {"RXf_INTUIT_TAIL", RXf_INTUIT_TAIL},
    {"RXf_SPLIT", RXf_SPLIT},
    {"RXf_COPY_DONE", RXf_COPY_DONE},
    {"RXf_TAINTED_SEEN", RXf_TAINTED_SEEN},
    {"RXf_TAINTED", RXf_TAINTED},
    {"RXf_START_ONLY", RXf_START_ONLY},
    {"RXf_SKIPWHITE", RXf_SKIPWHITE},
    {"RXf_WHITE", RXf_WHITE},
    {"RXf_NULL", RXf_NULL},
};

void install_constants() {
    // The size without its terminator is the name's length. GV_ADD creates the package if it is
    // not there yet.
    HV* stash = Zarn_gv_stashpvn(PACKAGE, sizeof PACKAGE - 1, GV_ADD);
    AV* export_ok = Zarn_get_av("B::EXPORT_OK", GV_ADD);
    for (const NamedConstant& c : CONSTANTS) {
        // Makes each constant a sub of package B that returns a fixed integer; the value created
        // here is handed over to it.
        Zarn_newCONSTSUB(stash, c.name, Zarn_newSViv(c.value));
        // The same name goes onto the export list, so adding a row to CONSTANTS is enough to
        // define and export it.
        Zarn_av_push(export_ok, Zarn_newSVpv(c.name, 0));
    }
}

// The indexes are what scripts see in B::SPECIAL objects, so entries may not change places.
void fill_special_values() {
    SV** sv = my_cxt.special_values;
    sv[0] = nullptr;
    sv[1] = &ZN_sv_undef;
    sv[2] = &ZN_sv_yes;
    sv[3] = &ZN_sv_no;
    // The last three are the marker pointers for warning settings, not real values. They are kept
    // for comparison with a mask and must not be read through.
    sv[4] = reinterpret_cast<SV*>(COPWARN_ALL);
    sv[5] = reinterpret_cast<SV*>(COPWARN_NONE);
    sv[6] = reinterpret_cast<SV*>(COPWARN_STD);
}

}  // namespace

// Runs when the module loads. It installs the subs, fills the special values and defines the
// constants, all between the opening and closing boot calls.
extern "C" void boot_B(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<SUBS>(MODULE_FILE);
    // Has to happen before the first object is made: with an empty table, undef and the two truth
    // values would come out as ordinary addresses.
    fill_special_values();
    install_constants();
    xs_boot_end(args);
}
