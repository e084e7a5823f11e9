// What the dumpers (dump.cpp, dump_op.cpp) share: an address as the number
// they print, and a scratch string value owned by one function call.
#ifndef ZARN_DUMP_SUPPORT_H
#define ZARN_DUMP_SUPPORT_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

#include <cstdint>

#include "value/sv.h"

namespace dump_support {

inline unsigned long addr(const void* p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); }

// A scratch string value owned by one function call.
class Scratch {
public:
    Scratch() : sv_(Zarn_newSVpvn("", 0)) {}
    ~Scratch() { SvREFCNT_dec(sv_); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    SV* get() const { return sv_; }

private:
    SV* sv_;
};

}  // namespace dump_support

#endif
