// Buffer arguments, status values, live records and the hex dump shared by
// the zlib and bzip2 bindings.
#include "buffer_args.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace compress_args {

namespace {

// Values a buffer may be: scalars (a substr or vec lvalue included), never
// an aggregate, code, glob, format, handle or compiled pattern, whose bodies
// have other uses for the string fields.
bool is_scalar_buffer(SV* sv) {
    const svtype type = SvTYPE(sv);
    // PVLV sorts above PVMG in the type order, so it needs its own test. One that holds a glob
    // uses its fields for the glob and is refused.
    if (type == SVt_PVLV) return !isGV_with_GP(sv);
    return type <= SVt_PVMG;
}

// Follows a reference argument to the scalar it names.
SV* follow_reference(SV* sv, const char* name) {
    sv = SvRV(sv);
    // The referent has magic of its own, apart from that of the reference, so a tied scalar is
    // fetched before its type and value are tested.
    SvGETMAGIC(sv);
    if (!is_scalar_buffer(sv)) Zarn_croak("%s: buffer parameter is not a SCALAR reference", name);
    if (SvROK(sv)) Zarn_croak("%s: buffer parameter is a reference to a reference", name);
    return sv;
}

// A string borrowed from the shared hash key table carries both flags although the program may
// assign to it, so is_read_only does not count it and deRef_l unshares it.
bool is_shared_key_string(SV* sv) {
    return SvREADONLY(sv) && SvFAKE(sv) && SvTYPE(sv) >= SVt_PV && SvTYPE(sv) <= SVt_PVMG;
}

std::unordered_map<const void*, int>& live_records() {
    // Never destroyed: objects may still be freed while the process exits.
    static auto* live = new std::unordered_map<const void*, int>;
    return *live;
}

STRLEN saturating_add(STRLEN a, uint64_t b) {
    // Comparing with the space left avoids the wrap: with a at SIZE_MAX - 3 and b at 10, a plain
    // sum would give 6, while this gives SIZE_MAX.
    return b > SIZE_MAX - a ? SIZE_MAX : a + static_cast<STRLEN>(b);
}

}  // namespace

SV* deRef(SV* sv, const char* name) {
    SvGETMAGIC(sv);
    if (SvROK(sv))
        sv = follow_reference(sv, name);
    else if (!is_scalar_buffer(sv))
        Zarn_croak("%s: buffer parameter is not a SCALAR reference", name);
    // An undefined buffer reads as zero bytes through a temporary, leaving the caller's variable
    // undefined.
    if (!SvOK(sv)) return Zarn_sv_2mortal(Zarn_newSVpvn("", 0));
    return sv;
}

// Returns the caller's own scalar, even when undefined, because results are written into it. The
// steps turn it in place into a plain, owned string.
SV* deRef_l(SV* sv, const char* name) {
    SvGETMAGIC(sv);
    // Remembered because an undefined scalar can still carry the length of an earlier string,
    // which is zeroed below once the body is known to have a length field.
    bool undefined = !SvOK(sv);
    if (!undefined && SvROK(sv)) {
        sv = follow_reference(sv, name);
        undefined = !SvOK(sv);
    } else if (!is_scalar_buffer(sv)) {
        Zarn_croak("%s: buffer parameter is not a SCALAR reference", name);
    }
    if (SvREADONLY(sv) && ZN_curcop != &ZN_compiling) {
        if (!is_shared_key_string(sv)) Zarn_croak("%s: buffer parameter is read-only", name);
        Zarn_sv_force_normal_flags(sv, 0);
    }
    // Bodies below PV have no string fields, so this must come before any use of SvCUR or SvPVX.
    if (SvTYPE(sv) < SVt_PV) Zarn_sv_upgrade(sv, SVt_PV);
    if (undefined) SvCUR(sv) = 0;
    // Text chopped from the front leaves the string pointer inside its allocation. Moving the text
    // back makes SvPVX and SvLEN describe the whole block.
    if (SvOOK(sv)) Zarn_sv_backoff(sv);
    // A private buffer with room for the terminating zero, so that what the
    // library writes never lands in a borrowed one.
    if (SvLEN(sv) == 0 || !SvPVX(sv)) {
        const STRLEN cur = SvPVX(sv) ? SvCUR(sv) : 0;
        Zarn_sv_grow(sv, cur + 1);
        SvCUR(sv) = cur;
        SvPVX(sv)[cur] = '\0';
    }
    // The old value flags are cleared before the string flag is set, so a number cached earlier is
    // not taken for the value of the new bytes.
    SvOK_off_flags(sv);
    SvPOK_on(sv);
    return sv;
}

// The input has already been through deRef but the output argument has not, so it may be the
// scalar itself or a reference to it.
bool same_buffer(SV* input, SV* output_arg) {
    return output_arg == input || (SvROK(output_arg) && SvRV(output_arg) == input);
}

void downgrade_input(SV* buf, const char* wide_message) {
    // The true argument makes a failed downgrade return false, so the binding's own message is
    // raised. The conversion changes the scalar in place.
    if (SvUTF8(buf) && !IN_BYTES() && !Zarn_sv_utf8_downgrade(buf, true)) Zarn_croak("%s", wide_message);
}

const char* input_bytes(SV* buf, STRLEN& len) {
    if (SvPOK(buf) && !SvUTF8(buf) && !SvGMAGICAL(buf)) {
        len = SvCUR(buf);
        return SvPVX(buf);
    }
    return Zarn_sv_2pvbyte(buf, &len);
}

bool is_read_only(SV* sv) { return SvREADONLY(sv) && !is_shared_key_string(sv); }

SV* stream_input_arg(SV* arg, SV* output_arg, const char* name, const char* wide_message,
                     const char* read_only_message) {
    SV* buf = deRef(arg, name);
    if (read_only_message && is_read_only(buf)) Zarn_croak("%s", read_only_message);
    // Preparing the output may truncate it, which would empty an input held in the same scalar.
    // The copy comes after the read-only test, so that test judges the caller's scalar.
    if (output_arg && same_buffer(buf, output_arg)) buf = Zarn_sv_mortalcopy(buf);
    downgrade_input(buf, wide_message);
    return buf;
}

const char* decompress_input(SV* buf, STRLEN& len, bool& writable) {
    writable = !is_read_only(buf);
    if (!writable) return input_bytes(buf, len);
    // Direct use also needs an allocation owned by the scalar, since keep_unconsumed may later
    // shift these bytes in place. Other writable scalars are forced to a byte string first.
    if (SvPOK(buf) && !SvUTF8(buf) && !SvGMAGICAL(buf) && SvLEN(buf) != 0) {
        len = SvCUR(buf);
        return SvPVX(buf);
    }
    return Zarn_sv_pvbyten_force(buf, &len);
}

DecompressInput decompress_input_arg(SV* arg, SV* output_arg, const char* name, const char* wide_message,
                                     const char* read_only_message) {
    DecompressInput input{stream_input_arg(arg, output_arg, name, wide_message, read_only_message), nullptr, 0,
                          false};
    input.bytes = decompress_input(input.buf, input.len, input.writable);
    return input;
}

SV* stream_output_arg(SV* arg, const char* name, bool append) {
    SV* out = deRef_l(arg, name);
    // Only the length is dropped, so the allocation is reused. An input sharing this scalar must
    // have passed through stream_input_arg before this.
    if (!append) SvCUR(out) = 0;
    return out;
}

void finish_decompress_buffers(SV* out, SV* buf, bool keep, STRLEN consumed, STRLEN left) {
    // Bytes are shifted before any set magic runs, so a tied buffer stores its final contents.
    if (keep) keep_unconsumed(buf, consumed, left);
    SvSETMAGIC(out);
    if (keep) SvSETMAGIC(buf);
}

SV* status_value(int code, const char* text) {
    SV* sv = Zarn_sv_newmortal();
    Zarn_sv_upgrade(sv, SVt_PVNV);
    Zarn_sv_setnv(sv, static_cast<NV>(code));
    Zarn_sv_setpv(sv, code == 0 ? "" : text);
    // Setting the string drops the numeric flag, so it is turned on again to make both values
    // valid. Code -3 with text "data error" reads as either, while code 0 pairs with an empty
    // string and is false both ways.
    SvNOK_on(sv);
    return sv;
}

bool want_list() {
    const U8 want = ZN_op ? OpWANT(ZN_op) : 0;
    // Zero means the context was not fixed at compile time, so it is asked of the running call
    // instead.
    if (want) return want == OPf_WANT_LIST;
    return Zarn_dowantarray() == G_ARRAY;
}

SV* unsigned_result(UV value) { return xs_put_uv(xs_target(), value); }

SV* signed_result(IV value) { return xs_put_iv(xs_target(), value); }

const char* optional_message(const XsArgs& args, I32 index) {
    // The count is tested first so that an argument that was not passed is never read.
    if (args.items <= index || !SvOK(args[index])) return nullptr;
    STRLEN len = 0;
    return Zarn_sv_2pvbyte(args[index], &len);
}

void return_library_version(const char* version) {
    const XsArgs args = xs_begin();
    SV* target = xs_target();
    Zarn_sv_setpv(target, version);
    SvSETMAGIC(target);
    xs_return_one(args, target);
}

void DispHex(const void* bytes, long count) {
    // Unsigned bytes keep 0x8b printing as 8b instead of sign-extending to ffffff8b.
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (long i = 0; i < count; ++i) std::printf(" %02x", p[i]);
}

namespace {

void DispWindow(const char* label, const void* bytes) {
    std::printf("           %s0x%lx", label, address(bytes));
    if (bytes) {
        std::printf(" =>");
        DispHex(bytes, 4);
    }
    std::printf("\n");
}

}  // namespace

bool DispHeading(const void* record, const char* message, const char* separator) {
    std::printf("DispStream 0x%lx", address(record));
    if (message) std::printf("%s%s \n", separator, message);
    std::printf("\n");
    if (record) return true;
    std::printf("    stream pointer is NULL\n");
    return false;
}

void DispFlag(const char* label, int32_t flags, int32_t bit) {
    std::printf("           %s%s\n", label, (flags & bit) ? "Enabled" : "Disabled");
}

bool is_null_object(SV* obj, const char* klass) {
    return SvROK(obj) && Zarn_sv_derived_from(obj, klass) && SvIV(SvRV(obj)) == 0;
}

void DispWindows(const void* next_in, const void* next_out, unsigned long avail_in, unsigned long avail_out) {
    DispWindow("next_in   ", next_in);
    DispWindow("next_out  ", next_out);
    std::printf("           avail_in  %lu\n", avail_in);
    std::printf("           avail_out %lu\n", avail_out);
}

// ---------------------------------------------------------------- records
void register_record(const void* record, int kind) { live_records()[record] = kind; }

void forget_record(const void* record) { live_records().erase(record); }

bool is_live_record(const void* record, int kind) {
    // Looking up with find keeps a query from inserting an entry for an unknown address.
    const auto found = live_records().find(record);
    return found != live_records().end() && found->second == kind;
}

namespace {

void* record_address(SV* obj) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(SvIV(SvRV(obj))));
}

}  // namespace

void* object_record(SV* obj, int kind, const char* method, const char* param, const char* klass) {
    if (SvROK(obj) && Zarn_sv_derived_from(obj, klass)) {
        void* record = record_address(obj);
        // The class alone does not prove that the stored address still names a record, so the
        // registry must know it under the same kind before it is handed out.
        if (is_live_record(record, kind)) {
            // Held until the statement ends, so that magic run on a buffer
            // argument cannot free the record while the method uses it.
            Zarn_sv_2mortal(SvREFCNT_inc(SvRV(obj)));
            return record;
        }
    }
    Zarn_croak("%s: %s is not of type %s", method, param, klass);
}

void* destroy_record(SV* obj, int kind, const char* method) {
    if (!SvROK(obj)) Zarn_croak("%s: %s is not a reference", method, "s");
    void* record = record_address(obj);
    // A record no longer registered gives nullptr instead of an error, unlike object_record.
    return is_live_record(record, kind) ? record : nullptr;
}

// ---------------------------------------------------------------- output
OutputBuffer::OutputBuffer(SV* out, uint64_t first_step)
    : out_(out), prefix_(SvCUR(out)), pos_(prefix_), step_(first_step ? first_step : 1) {}

void OutputBuffer::ensure_room(uint64_t want) {
    if (room() >= want) return;
    // The extra byte is for the terminating zero: at position 10, a want of 100 asks for 111.
    Zarn_sv_grow(out_, saturating_add(pos_ + 1, want));
}

void OutputBuffer::grow() {
    const STRLEN used = SvLEN(out_) > pos_ + 1 ? SvLEN(out_) : pos_ + 1;
    Zarn_sv_grow(out_, saturating_add(used, step_));
    // Steps double so that large outputs need few reallocations: 4096 is followed by 8192.
    // Doubling stops before it could overflow.
    if (step_ <= UINT64_MAX / 2) step_ *= 2;
}

void OutputBuffer::append(const char* bytes, STRLEN len) {
    if (len == 0) return;
    ensure_room(len);
    // The string pointer is read after ensure_room, because growing may move the buffer.
    std::memcpy(SvPVX(out_) + pos_, bytes, len);
    pos_ += len;
}

void OutputBuffer::finish() {
    if (SvLEN(out_) <= pos_) Zarn_sv_grow(out_, pos_ + 1);
    SvOK_off_flags(out_);
    SvPOK_on(out_);
    // The bytes written become part of the scalar's value here, when its length catches up with
    // pos_.
    SvCUR(out_) = pos_;
    SvPVX(out_)[pos_] = '\0';
}

void keep_unconsumed(SV* buf, STRLEN offset, STRLEN left) {
    if (SvTYPE(buf) < SVt_PV || !SvPVX(buf)) return;
    if (SvLEN(buf) <= SvCUR(buf)) Zarn_sv_grow(buf, SvCUR(buf) + 1);
    const STRLEN cur = SvCUR(buf);
    // Clamping offset first keeps the subtraction below from wrapping. With 10 bytes held, offset
    // 12 becomes 10 and left becomes 0.
    if (offset > cur) offset = cur;
    if (left > cur - offset) left = cur - offset;
    char* p = SvPVX(buf);
    // The ranges may overlap: with 10 bytes, offset 4 and left 6, bytes 4 to 9 move to 0 to 5.
    std::memmove(p, p + offset, left);
    SvCUR(buf) = left;
    p[left] = '\0';
}

}  // namespace compress_args
