// Filter::Util::Call: source filters written in script code.  Each
// installed filter puts one callback, filter_call, into the lexer's filter
// chain; the callback hands the lexer text that the filter's "filter"
// method (or closure) produced in $_, a line or a block at a time.
#include <climits>
#include <cstdint>
#include <cstring>

#include "zarn.h"
#include "xsub.h"

namespace {

constexpr char MODULE_FILE[] = "Call.cpp";
constexpr char MODULE_VERSION[] = "1.08";
constexpr char PACKAGE[] = "Filter::Util::Call";

// Flags of a filter, in its record's private word.
constexpr U16 FILTER_CODE = 0x1;    // the object is code, called as a sub
constexpr U16 FILTER_ACTIVE = 0x2;  // cleared by filter_del: text passes unchanged
constexpr U16 FILTER_ENDED = 0x4;   // ended while filters nearer the file remain

// The chain index of the filter whose script code is running.
int S_current_idx = 0;

I32 filter_call(int idx, SV* buf_sv, int maxlen);

// The data value of one filter is the chain entry itself (an I/O-typed
// value): its string holds text produced but not yet handed on, starting
// at the buffer offset (its lines count) and as long as its current
// length; a record of extension magic holds the object (a counted copy),
// the module name and the flags.
MAGIC* S_record(SV* data) { return Zarn_mg_find(data, ZARN_MAGIC_ext); }
IV& S_offset(SV* data) { return IoLINES(reinterpret_cast<IO*>(data)); }

// The chain entry at idx when it is one of this module's filters.
SV* S_filter_at(int idx) {
    if (!ZN_parser || !ZN_parser->filters) return nullptr;
    AV* chain = ZN_parser->filters;
    if (idx < 0 || idx > AvFILLp(chain)) return nullptr;
    SV* data = AvARRAY(chain)[idx];
    if (!data || SvTYPE(data) != SVt_PVIO) return nullptr;
    if (IoBODY(reinterpret_cast<IO*>(data))->xio_dirpu.any != reinterpret_cast<void*>(filter_call)) return nullptr;
    return S_record(data) ? data : nullptr;
}

// True when data is the chain's last entry, the one nearest the file.
bool S_is_last(SV* data) {
    AV* chain = ZN_parser ? ZN_parser->filters : nullptr;
    return chain && AvFILLp(chain) >= 0 && AvARRAY(chain)[AvFILLp(chain)] == data;
}

void S_clear_text(SV* data) {
    if (!SvPVX(data)) Zarn_sv_grow(data, 1);
    SvCUR(data) = 0;
    SvPVX(data)[0] = '\0';
    S_offset(data) = 0;
}

// Hands out text held by the filter: in block mode up to maxlen bytes, in
// line mode up to and including a newline.  Returns true when the read is
// answered; false when all held text went to the buffer without a newline.
bool S_hand_out(SV* data, SV* buf_sv, int maxlen) {
    const STRLEN held = SvCUR(data);
    if (held == 0) return false;
    const char* start = SvPVX(data) + S_offset(data);
    if (maxlen > 0) {
        const STRLEN take = held < static_cast<STRLEN>(maxlen) ? held : static_cast<STRLEN>(maxlen);
        Zarn_sv_catpvn_flags(buf_sv, start, take, 0);
        if (take == held) {
            S_clear_text(data);
        } else {
            S_offset(data) += static_cast<IV>(take);
            SvCUR(data) = held - take;
        }
        return true;
    }
    if (const char* nl = static_cast<const char*>(memchr(start, '\n', held))) {
        const STRLEN take = static_cast<STRLEN>(nl + 1 - start);
        Zarn_sv_catpvn_flags(buf_sv, start, take, 0);
        S_offset(data) += static_cast<IV>(take);
        SvCUR(data) = held - take;
        return true;
    }
    Zarn_sv_catpvn_flags(buf_sv, start, held, 0);
    return false;
}

// A status as the filter chain counts it: a large one stays positive.
I32 S_status_of(IV value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<I32>(value);
}

// Runs the filter's script code with a new empty $_ and keeps what it left
// in $_.  Returns the status it returned.
I32 S_run_filter(int idx, SV* data, MAGIC* rec) {
    Zarn_push_scope();
    save_tmps();
    Zarn_save_int(&S_current_idx);
    S_current_idx = idx;
    Zarn_save_generic_svref(&GvSV(ZN_defgv));
    GvSV(ZN_defgv) = Zarn_newSVpvn("", 0);

    SV* obj = rec->mg_obj;
    SV** sp = ZN_stack_sp;
    push_mark(sp);
    const bool is_code = (rec->mg_private & FILTER_CODE) != 0;
    if (!is_code) {
        sp = stack_extend(sp, 1);
        *++sp = obj;
    }
    ZN_stack_sp = sp;
    const I32 count = is_code ? Zarn_call_sv(obj, G_SCALAR) : Zarn_call_method("filter", G_SCALAR);
    if (count != 1)
        Zarn_croak("Filter::Util::Call - %s::filter returned %d values, 1 was expected \n", rec->mg_ptr ? rec->mg_ptr : "",
                   static_cast<int>(count));
    SV* result = *ZN_stack_sp--;
    const I32 status = S_status_of(SvIV(result));
    if (SV* text = GvSV(ZN_defgv)) {
        STRLEN len = 0;
        const char* bytes = SvOK(text) ? SvPV(text, len) : "";
        if (len) {
            Zarn_sv_setpvn(data, bytes, len);
            S_offset(data) = 0;
        }
    }
    free_tmps();
    Zarn_pop_scope();
    return status;
}

// A filter that has ended leaves the chain when it is the entry nearest
// the file; with filters still beyond it, it stays and reports the end on
// every later read (taking the last entry would remove another filter).
void S_end_filter(SV* data, MAGIC* rec) {
    if (S_is_last(data))
        Zarn_filter_del(filter_call);
    else
        rec->mg_private |= FILTER_ENDED;
}

I32 S_filter_body(int idx, SV* data, SV* buf_sv, int maxlen) {
    MAGIC* rec = S_record(data);
    if (rec->mg_private & FILTER_ENDED) {
        S_end_filter(data, rec);
        return SvCUR(buf_sv) > 0 ? static_cast<I32>(SvCUR(buf_sv)) : 0;
    }
    for (;;) {
        if (S_hand_out(data, buf_sv, maxlen)) return static_cast<I32>(SvCUR(buf_sv));
        S_clear_text(data);
        I32 status;
        if (rec->mg_private & FILTER_ACTIVE)
            status = S_run_filter(idx, data, rec);
        else
            status = Zarn_filter_read(idx + 1, data, maxlen);
        if (status <= 0) {
            S_end_filter(data, rec);
            if (status < 0) return status;
            return SvCUR(buf_sv) > 0 ? static_cast<I32>(SvCUR(buf_sv)) : 0;
        }
    }
}

// The lexer's callback for every filter of this module.
I32 filter_call(int idx, SV* buf_sv, int maxlen) {
    SV* data = S_filter_at(idx);
    if (!data) return -1;
    if (!SvPOK(buf_sv)) Zarn_sv_setpvn(buf_sv, "", 0);
    // The filter's own code may take it out of the chain while it runs.
    Zarn_push_scope();
    Zarn_save_freesv(SvREFCNT_inc(data));
    const I32 status = S_filter_body(idx, data, buf_sv, maxlen);
    Zarn_pop_scope();
    return status;
}

// ---------------------------------------------------------------- native subs

// real_import(object, module, coderef): installs a filter in front of the
// chain of the source being compiled.
void XS_Filter__Util__Call_real_import(CV*) {
    const XsArgs args = xs_begin();
    SV* object = args[0];
    STRLEN len;
    const char* module = SvPV(args[1], len);
    const bool is_code = Zarn_sv_true(args[2]) != 0;
    SV* data = Zarn_newSVpvn("", 0);
    if (!Zarn_filter_add(filter_call, data)) {
        // Nothing is being compiled: there is no source to filter.
        SvREFCNT_dec(data);
        xs_return_empty(args);
        return;
    }
    SV* copy = Zarn_newSVsv(object);
    MAGIC* rec = Zarn_sv_magicext(data, copy, ZARN_MAGIC_ext, nullptr, module, static_cast<I32>(len));
    SvREFCNT_dec(copy);
    rec->mg_private = static_cast<U16>(FILTER_ACTIVE | (is_code ? FILTER_CODE : 0));
    S_offset(data) = 0;
    xs_return_empty(args);
}

// filter_read([size]): appends the next line (size 0) or block of at most
// size bytes from the filters nearer the file to $_; returns the status.
void XS_Filter__Util__Call_filter_read(CV*) {
    const XsArgs args = xs_begin();
    IV size = args.items == 1 ? SvIV(args[0]) : 0;
    if (size > INT_MAX) size = INT_MAX;
    if (size < 0) size = 0;
    SV* buffer = GvSV(ZN_defgv);
    if (!buffer) buffer = GvSV(ZN_defgv) = Zarn_newSV(0);
    const I32 status = Zarn_filter_read(S_current_idx + 1, buffer, static_cast<int>(size));
    xs_return_one(args, Zarn_sv_2mortal(Zarn_newSViv(status)));
}

// filter_del(): the running filter passes the rest of the source through
// unchanged.
void XS_Filter__Util__Call_filter_del(CV*) {
    const XsArgs args = xs_begin();
    if (SV* data = S_filter_at(S_current_idx)) S_record(data)->mg_private &= static_cast<U16>(~FILTER_ACTIVE);
    xs_return_empty(args);
}

// unimport(...): takes this module's filter nearest the file out of the chain.
void XS_Filter__Util__Call_unimport(CV* cv) {
    (void)cv;
    const XsArgs args = xs_begin();
    Zarn_filter_del(filter_call);
    xs_return_empty(args);
}

constexpr XsSub SUBS[] = {
    {"Filter::Util::Call::real_import", XS_Filter__Util__Call_real_import, "$$$",
     {3, 3, "object, zarnmodule, coderef"}},
    {"Filter::Util::Call::filter_read", XS_Filter__Util__Call_filter_read, ";$", {0, 1, "size=0"}},
    {"Filter::Util::Call::filter_del", XS_Filter__Util__Call_filter_del, "", {0, 0, ""}},
    {"Filter::Util::Call::unimport", XS_Filter__Util__Call_unimport, ";$@"},
};

}  // namespace

extern "C" void boot_Filter__Util__Call(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<SUBS>(MODULE_FILE);
    xs_boot_end(args);
}
