// The calling frame of a native sub: where its arguments lie on the value
// stack and how it leaves its results.  Shared by the core's own natives and,
// through xsub.h, by every extension module.
#ifndef ZARN_XS_FRAME_H
#define ZARN_XS_FRAME_H

#include "compile/op.h"
#include "compile/pad.h"
#include "value/mg.h"
#include "value/sv.h"
#include "vm/run.h"
#include "vm/scope.h"

// The argument slots of a native call, kept as an offset from the stack base
// so that a call that grows the stack (a method call, a tie) leaves them valid.
// A native that switches to a stack of its own (to run a block many times)
// reads its arguments through slots(), captured before the switch, until it
// switches back.
struct XsArgs {
    I32 ax;     // slot of the first argument
    I32 items;  // number of arguments
    SV*& operator[](I32 i) const { return ZN_stack_base[ax + i]; }
    // The first argument slot, for code that walks the arguments as an array.
    SV** slots() const { return ZN_stack_base + ax; }
};

// Pops the mark of the call and describes its arguments.
inline XsArgs xs_begin() {
    const I32 mark = pop_mark();
    return {mark + 1, static_cast<I32>(ZN_stack_sp - ZN_stack_base) - mark};
}

// Makes room for `count` results from the first argument slot on.
inline void xs_room(const XsArgs& a, I32 count) {
    const SSize_t have = (ZN_stack_sp - ZN_stack_base) - (a.ax - 1);
    if (count > have) ZN_stack_sp = stack_extend(ZN_stack_sp, count - have);
}

// Ends the call with `count` results in the slots from the first argument on
// (made room for by xs_room).
inline void xs_return(const XsArgs& a, I32 count) {
    ZN_stack_sp = ZN_stack_base + a.ax + count - 1;
}

// Ends the call with no result (an empty list, undef in scalar context).
inline void xs_return_empty(const XsArgs& a) { xs_return(a, 0); }

// Ends the call with one result.
inline void xs_return_one(const XsArgs& a, SV* result) {
    xs_room(a, 1);
    a[0] = result;
    xs_return(a, 1);
}

// The value a native returns one computed result in: the calling op's pad
// target when it has one, else a new mortal.
inline SV* xs_target() {
    const OP* op = ZN_op;
    if (op && (op->op_private & OPpENTERSUB_HASTARG) && ZN_curpad) return ZN_curpad[op->targ];
    return Zarn_sv_newmortal();
}

// A computed number set into a result value (xs_target(), an op's pad
// target) with its set-magic run; the value back.
inline SV* xs_put_iv(SV* targ, IV v) {
    Zarn_sv_setiv(targ, v);
    SvSETMAGIC(targ);
    return targ;
}
inline SV* xs_put_uv(SV* targ, UV v) {
    Zarn_sv_setuv(targ, v);
    SvSETMAGIC(targ);
    return targ;
}
inline SV* xs_put_nv(SV* targ, NV v) {
    Zarn_sv_setnv(targ, v);
    SvSETMAGIC(targ);
    return targ;
}

// One number as the whole result, in the calling op's target (or a new mortal).
inline void xs_return_iv(const XsArgs& a, IV v) { xs_return_one(a, xs_put_iv(xs_target(), v)); }
inline void xs_return_uv(const XsArgs& a, UV v) { xs_return_one(a, xs_put_uv(xs_target(), v)); }
inline void xs_return_nv(const XsArgs& a, NV v) { xs_return_one(a, xs_put_nv(xs_target(), v)); }

// Builds a list of results from the first argument slot on, growing the
// stack as it goes:  XsResults out(args); out.push(v); ... out.done();
// Arguments not yet read must be read before the first push overwrites them.
class XsResults {
public:
    explicit XsResults(const XsArgs& a) : args_(a) {}
    void push(SV* value) {
        xs_room(args_, count_ + 1);
        args_[count_++] = value;
    }
    I32 count() const { return count_; }
    void done() const { xs_return(args_, count_); }

private:
    XsArgs args_;
    I32 count_ = 0;
};

#endif
